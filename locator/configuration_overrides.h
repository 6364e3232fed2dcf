// Environment variables and per-application group policies that override the
// request: browser folder, user data folder, edge view, release channels and
// channel search kind.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "locator/locator_request.h"
#include "locator/wide_string.h"

namespace locator {

// How a setting's text is taken.
enum class SettingKind : uint8_t {
  Text,         // a folder: the text itself
  ChannelList,  // comma-separated channel numbers, added to a mask
  SearchKind,   // 1 selects the reverse order, anything else 0; a policy may hold a number
  Switch,       // on for the text "1" alone; only its variable counts, at every integrity level
};

// Whether the "*" value name of a setting's policy key is tried.
enum class Wildcard : uint8_t {
  Tried,
  NeverTried,      // a user data folder shared by every application would mix their profiles
  NotForEdgeView,  // not tried once the edge-view runtime is selected
};

// One setting of the override pass: where it is found and how it is read.
struct SettingDescriptor {
  const wchar_t* environmentVariable;
  const wchar_t* policyName;
  SettingKind kind;
  Wildcard wildcard;
};

// The settings, one row each, in the order the pass resolves them.
enum SettingIndex : size_t {
  kBrowserExecutableFolderSetting,
  kUserDataFolderSetting,
  kEdgeViewSetting,
  kReleaseChannelsSetting,
  kChannelSearchKindSetting,
  kReleaseChannelPreferenceSetting,
};
inline constexpr SettingDescriptor kSettings[] = {
    {L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"BrowserExecutableFolder", SettingKind::Text, Wildcard::Tried},
    {L"WEBVIEW2_USER_DATA_FOLDER", L"UserDataFolder", SettingKind::Text, Wildcard::NeverTried},
    // It only chooses which of the updater's entries the search reads, so
    // an elevated process takes it too; no policy has it.
    {L"WEBVIEW2_USE_EDGE_VIEW", nullptr, SettingKind::Switch, Wildcard::NeverTried},
    {L"WEBVIEW2_RELEASE_CHANNELS", L"ReleaseChannels", SettingKind::ChannelList, Wildcard::NotForEdgeView},
    {L"WEBVIEW2_CHANNEL_SEARCH_KIND", L"ChannelSearchKind", SettingKind::SearchKind, Wildcard::NotForEdgeView},
    {L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", L"ReleaseChannelPreference", SettingKind::SearchKind,
     Wildcard::NotForEdgeView},
};
static_assert(sizeof(kSettings) / sizeof(kSettings[0]) == kReleaseChannelPreferenceSetting + 1,
              "one row per setting index");

// Where a setting's outcome goes. Every kind reads its text into `buffer`. A
// Text setting copies that text into `*text` (absent for a buffer without
// storage); a ChannelList setting adds its channels to `*number` and a
// SearchKind setting stores 0 or 1 there, and both then set `*numberSet`; a
// Switch setting stores whether it is on in `*on`.
struct SettingTarget {
  WideStringBuffer* buffer;
  RequestText* text;
  int32_t* number;
  bool* numberSet;
  bool* on;

  // The target of a Text setting.
  static SettingTarget Text(WideStringBuffer& buffer, RequestText& text) {
    return {&buffer, &text, nullptr, nullptr, nullptr};
  }
  // The target of a ChannelList or SearchKind setting.
  static SettingTarget Number(WideStringBuffer& buffer, int32_t& number, bool& numberSet) {
    return {&buffer, nullptr, &number, &numberSet, nullptr};
  }
  // The target of a Switch setting.
  static SettingTarget Switch(WideStringBuffer& buffer, bool& on) { return {&buffer, nullptr, nullptr, nullptr, &on}; }
};

inline constexpr wchar_t kPolicyRootPath[] = L"Software\\Policies\\Microsoft\\Edge\\WebView2\\";

// Runs the whole pass: the settings in table order, with the DowngradeVersion
// policy after the browser folder.
void ApplyConfigurationOverrides(LocatorRequest& request);
// Reads a variable into `buffer`; false when it is undefined or cannot be stored.
bool ReadEnvironmentVariable(const wchar_t* name, WideStringBuffer& buffer);
// Looks in the setting's policy key of `hive` under the application's ID,
// its executable's file name, then "*" where the row allows it; true when one
// of them is an entry.
bool LookupPolicy(HKEY hive, const SettingDescriptor& setting, bool useEdgeView, const SettingTarget& target);
// Reads one value of an open policy key as `kind`; true when it is an entry.
bool ReadPolicyValue(HKEY key, const wchar_t* valueName, SettingKind kind, const SettingTarget& target);
// REG_SZ through a 520-byte array: at most 259 code units of text into
// `buffer`, with `*textSlot` pointing at the buffer's text (null for empty
// text read into a buffer that had no storage yet). With `pathText` a text
// that holds a NUL before more text is not read at all.
bool ReadRegistryString(HKEY key, const wchar_t* valueName, const wchar_t** textSlot,
                        WideStringBuffer& buffer, bool pathText = false);
// Adds the channel bit of each token of `text` to `mask` and sets `channelsSet`.
void ParseReleaseChannelList(int32_t& mask, WideStringView text, bool& channelsSet);

}  // namespace locator
