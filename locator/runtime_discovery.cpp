// Minimal discovery; replaced by the installed runtime discovery work.
#include "locator/runtime_discovery.h"
namespace locator {
const ReleaseChannel kReleaseChannels[kReleaseChannelCount] = {};
HRESULT FindInstalledRuntime(const LocatorRequest&, WideStringBuffer&, WideStringBuffer*, WideStringBuffer*) {
  return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}
ChannelOrder ChannelSearchOrder(const LocatorRequest&) { return {}; }
bool ReadRegistryCandidate(const wchar_t*, bool, HKEY, WideStringBuffer*, WideStringBuffer&) { return false; }
bool AcceptRuntimeCandidate(const RuntimeVersion&, WideStringBuffer&) { return false; }
}  // namespace locator
