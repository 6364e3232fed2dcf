// Environment variables and per-application group policies that override the
// request: browser folder, user data folder, edge view, release channels and
// channel search kind.
#pragma once

#include <windows.h>

#include <cstdint>

#include "locator/locator_request.h"
#include "locator/wide_string.h"

namespace locator {

// One setting of the override pass.
struct SettingDescriptor {
  const wchar_t* environmentVariable = nullptr;
  const wchar_t* policyName = nullptr;
  const wchar_t** textSlot = nullptr;          // where the found text's pointer goes
  WideStringBuffer* buffer = nullptr;          // receives the found text
  int32_t* searchKindSlot = nullptr;           // set: the setting is a search kind
  int32_t* channelMask = nullptr;              // set: the setting is a channel list
  bool* channelsSetFlag = nullptr;
  bool* kindSetFlag = nullptr;
  bool first = false;                          // true only for the first setting of a pass
  bool noWildcard = false;                     // the "*" value name is not tried
};

inline constexpr wchar_t kPolicyRootPath[] = L"Software\\Policies\\Microsoft\\Edge\\WebView2\\";

void ApplyConfigurationOverrides(LocatorRequest& request, OverrideStorage& storage);
void ResolveSetting(const SettingDescriptor& setting);
bool ReadEnvironmentVariable(const wchar_t* name, WideStringBuffer& buffer);
bool PolicyRootExists(HKEY hive);
bool LookupPolicy(HKEY hive, const SettingDescriptor& setting);
bool ReadPolicyValue(HKEY key, const wchar_t* valueName, const SettingDescriptor& setting);
// REG_SZ through a 520-byte array: at most 259 code units of text.
bool ReadRegistryString(HKEY key, const wchar_t* valueName, const wchar_t** textSlot,
                        WideStringBuffer& buffer);
void ParseReleaseChannelList(int32_t& mask, WideStringView text, bool& channelsSet);

}  // namespace locator
