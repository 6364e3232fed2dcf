// The doctor's words for each setting, one row per row of the locator's
// settings table, in its order. A setting is known by its index in these
// rows, so a setting added to the locator's table fails to compile here until
// it has its words, and no setting borrows another's.
#pragma once

#include <cstddef>
#include <iterator>

#include "locator/configuration_overrides.h"

namespace doctor {

// The rows are the locator's own setting indexes.
inline constexpr size_t kReportedSettingCount = std::size(locator::kSettings);

struct SettingWords {
  const wchar_t* variable;  // the row's environment variable, as the locator names it
  const char* key;          // the setting's name in the JSON report
  const wchar_t* title;     // its name in the text report
  const wchar_t* noun;      // what a source gives it, in a finding's sentence
  const char* whenUnset;    // what the setting is when no source gives it
};

inline constexpr SettingWords kSettingWords[] = {
    {L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "browserFolder", L"browser folder", L"browser folder",
     "installed runtimes are searched"},
    {L"WEBVIEW2_USER_DATA_FOLDER", "userDataFolder", L"user data folder", L"user data folder",
     "the embedding's own folder is used"},
    {L"WEBVIEW2_USE_EDGE_VIEW", "edgeView", L"edge view", L"edge view switch", "off"},
    {L"WEBVIEW2_RELEASE_CHANNELS", "releaseChannels", L"release channels", L"release channel list",
     "every channel is searched"},
    {L"WEBVIEW2_CHANNEL_SEARCH_KIND", "channelSearchKind", L"channel search kind", L"channel search kind",
     "most stable channel first"},
    {L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", "releaseChannelPreference", L"release channel preference",
     L"channel search kind", "most stable channel first"},
};
static_assert(std::size(kSettingWords) == kReportedSettingCount,
              "one row of words per row of the locator's settings table");

namespace setting_words_detail {
constexpr bool SameText(const wchar_t* a, const wchar_t* b) {
  while (*a != L'\0' && *a == *b) ++a, ++b;
  return *a == *b;
}
constexpr bool RowsMatchTheLocator() {
  for (size_t i = 0; i < kReportedSettingCount; ++i) {
    if (!SameText(kSettingWords[i].variable, locator::kSettings[i].environmentVariable)) return false;
  }
  return true;
}
}  // namespace setting_words_detail
static_assert(setting_words_detail::RowsMatchTheLocator(), "the rows follow the locator's settings table");

// The locator's description of a reported setting; null outside the rows.
inline const locator::SettingDescriptor* LocatorSetting(size_t setting) {
  return setting < kReportedSettingCount ? &locator::kSettings[setting] : nullptr;
}

}  // namespace doctor
