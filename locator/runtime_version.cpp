// Minimal versions; replaced by the version strings work.
#include "locator/runtime_version.h"
namespace locator {
bool ParseRuntimeVersion(WideStringView, RuntimeVersion&) { return false; }
VersionOrder CompareRuntimeVersion(const RuntimeVersion&, const RuntimeVersion&) { return VersionOrder::Equal; }
void FormatRuntimeVersion(const RuntimeVersion&, WideStringBuffer& text) { text.Clear(); }
bool CheckVersionText(WideStringView) { return false; }
}  // namespace locator
