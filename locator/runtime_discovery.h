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
  const wchar_t* clientStateGuid;    // the channel's key name below the updater's ClientState key
  const wchar_t* packageFamilyName;
};

inline constexpr size_t kReleaseChannelCount = 5;
extern const ReleaseChannel kReleaseChannels[kReleaseChannelCount];

// The channels to search, in search order.
struct ChannelOrder {
  int channels[kReleaseChannelCount];
  size_t count = 0;
};

// Searches the channels in order, each through its machine entry, its user
// entry and its package: 0 with the client library path in `path`, or
// 0x80070002. `versionText` and `channelName` are optional outputs.
HRESULT FindInstalledRuntime(const LocatorRequest& request, WideStringBuffer& path,
                             WideStringBuffer* versionText, WideStringBuffer* channelName);
// The request's channels (all five when none are named) in its search order.
ChannelOrder ChannelSearchOrder(const LocatorRequest& request);
// Reads one updater entry of `hive` ("location" and "pv" when `readLocation`,
// else "EBWebView") and accepts its runtime folder; true with the client
// library path in `path`.
bool ReadRegistryCandidate(const wchar_t* keyPath, bool readLocation, HKEY hive,
                           WideStringBuffer* versionText, WideStringBuffer& path);

}  // namespace locator
