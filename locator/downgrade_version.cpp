// Minimal policy step; replaced by the DowngradeVersion work.
#include "locator/downgrade_version.h"
namespace locator {
void ApplyDowngradeVersionPolicy(LocatorRequest&, OverrideStorage&) {}
}  // namespace locator
