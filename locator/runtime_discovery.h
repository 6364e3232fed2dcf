// Finds an installed runtime by release channel: per-machine and per-user
// updater entries, then packaged runtimes.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "locator/locator_request.h"
#include "locator/runtime_version.h"
#include "locator/wide_string.h"

namespace locator {

struct ReleaseChannel {
  const wchar_t* name;               // "" for stable
  const wchar_t* clientStateGuid;    // EdgeUpdate ClientState key name
  const wchar_t* packageFamilyName;
};

inline constexpr size_t kReleaseChannelCount = 5;
extern const ReleaseChannel kReleaseChannels[kReleaseChannelCount];

struct ChannelOrder {
  int channels[kReleaseChannelCount];
  size_t count = 0;
};

// 0 with the client library path in `path`, or 0x80070002. `versionText` and
// `channelName` are optional outputs.
HRESULT FindInstalledRuntime(const LocatorRequest& request, WideStringBuffer& path,
                             WideStringBuffer* versionText, WideStringBuffer* channelName);
ChannelOrder ChannelSearchOrder(const LocatorRequest& request);
bool ReadRegistryCandidate(const wchar_t* keyPath, bool readLocation, HKEY hive,
                           WideStringBuffer* versionText, WideStringBuffer& path);
bool AcceptRuntimeCandidate(const RuntimeVersion& version, WideStringBuffer& path);

}  // namespace locator
