// The locator's request record and the storage its override texts live in.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <cstdint>

#include "locator/wide_string.h"

namespace locator {

// Built zeroed by the entry, filled from the caller's arguments and the
// overrides, then copied by value into each attempt and into the retry handler.
struct LocatorRequest {
  const wchar_t* browserExecutableFolder = nullptr;  // borrowed, may be null
  const wchar_t* downgradeVersionFolder = nullptr;   // borrowed, null unless pinned
  const wchar_t* userDataFolder = nullptr;           // borrowed, may be null
  IUnknown* environmentOptions = nullptr;            // borrowed, no reference taken
  int32_t channelSearchKind = 0;                     // 0 most stable first, 1 reverse
  bool useEdgeView = false;
  bool releaseChannelsSet = false;
  bool channelSearchKindSet = false;
  int32_t releaseChannels = 0;                       // bit n selects channel n
};

// Texts the override pass found; the request's fields point into them, so
// they live exactly as long as the entry call.
struct OverrideStorage {
  WideStringBuffer browserFolder;      // browser folder override
  WideStringBuffer downgradeFolder;    // exact-version folder of the DowngradeVersion policy
  WideStringBuffer userDataFolder;     // user data folder override

  void Release() {
    browserFolder.Reset();
    downgradeFolder.Reset();
    userDataFolder.Reset();
  }
};

}  // namespace locator
