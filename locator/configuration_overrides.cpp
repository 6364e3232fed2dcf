// Minimal pass; replaced by the configuration overrides work.
#include "locator/configuration_overrides.h"
namespace locator {
void ApplyConfigurationOverrides(LocatorRequest&, OverrideStorage&) {}
}  // namespace locator
