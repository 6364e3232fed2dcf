// The override pass: environment variables first, then the machine's and the
// user's group policy, each keyed by the application's identity. Every source
// is optional; whatever cannot be read simply gives no override.
#include "locator/configuration_overrides.h"

#include <cwchar>
#include <cwctype>

#include "common/once_value.h"
#include "common/reg_key.h"
#include "locator/app_identity.h"
#include "locator/downgrade_version.h"
#include "locator/locator_observer.h"
#include "locator/path_text.h"

namespace locator {
namespace {

using common::RegKey;
using common::RegistryText;
using common::RegistryValueKind;

// Whether the last probe found the policy root in a hive we consult. A
// machine without any WebView2 policy then skips the per-setting key opens
// for the rest of the pass; the first setting of each pass probes afresh.
bool policyRootPresent = true;

// The token does not change its integrity level under us, so one answer per
// process is enough; its initialisation is safe against concurrent first use.
bool ProcessIsHighIntegrity() {
  static common::OnceValue<bool> high;
  return high.Get([] { return IsHighIntegrityProcess(); });
}

constexpr uint64_t kPolicyRootLength = (sizeof(kPolicyRootPath) / sizeof(wchar_t)) - 1;

// The text of a buffer, or the empty text when it has no storage; as a value
// name the empty text selects the key's default value.
const wchar_t* TextOrEmpty(const WideStringBuffer& buffer) {
  return buffer.Data() != nullptr ? buffer.Data() : L"";
}

// The C library's wide-text-to-integer rule: blanks, one sign, decimal digits;
// no digits give 0 and an out-of-range number saturates, so only a true 1 is 1.
int32_t SearchKindFromText(const WideStringBuffer& text) {
  if (text.Data() == nullptr) return 0;
  return std::wcstol(text.Data(), nullptr, 10) == 1 ? 1 : 0;
}

void ApplySearchKind(const SettingTarget& target, int32_t kind) {
  if (LocatorObserver* observer = CurrentLocatorObserver()) observer->SearchKindStored(kind);
  *target.number = kind;
  *target.numberSet = true;
}

// A REG_SZ value into `buffer`; untouched when there is none, or with
// `pathText` when the text hides more text behind a NUL.
bool ReadPolicyText(HKEY key, const wchar_t* valueName, WideStringBuffer& buffer, bool pathText = false) {
  RegistryText text;
  const LSTATUS status = RegKey::ReadText(key, valueName, text);
  const WideStringView stored(text.Data(), status == ERROR_SUCCESS ? text.Length() : 0);
  WideStringView path;
  const bool usable = !pathText || TakePathText(stored, path);
  if (LocatorObserver* observer = CurrentLocatorObserver()) {
    observer->RegistryTextRead(valueName, status, stored);
    if (status == ERROR_SUCCESS && !usable) observer->PathTextRejected();
  }
  if (status != ERROR_SUCCESS || !usable) return false;
  // A path ends at its first NUL: the padding after it is no part of it.
  (void)buffer.Assign(pathText ? path : stored);
  return true;
}

// A folder text that hides more text behind a NUL is no value: the path
// used would not be the text that was set.
bool IsUsableSettingText(SettingKind kind, const WideStringBuffer& text) {
  WideStringView path;
  if (kind != SettingKind::Text || TakePathText(text.View(), path)) return true;
  if (LocatorObserver* observer = CurrentLocatorObserver()) observer->PathTextRejected();
  return false;
}

// A policy value's effect on the setting; true when it counts.
bool ApplyPolicyValue(HKEY key, const wchar_t* valueName, SettingKind kind, const SettingTarget& target);

bool NoteVariable(const wchar_t* name, bool defined, WideStringView value) {
  if (LocatorObserver* observer = CurrentLocatorObserver()) observer->EnvironmentVariableRead(name, defined, value);
  return defined;
}

bool WildcardTried(const SettingDescriptor& setting, bool useEdgeView) {
  return setting.wildcard == Wildcard::Tried || (setting.wildcard == Wildcard::NotForEdgeView && !useEdgeView);
}

// Whether the policy root key opens in `hive`.
bool PolicyRootExists(HKEY hive) {
  RegKey root;
  const bool present = root.Open(hive, kPolicyRootPath, KEY_READ) == ERROR_SUCCESS;
  if (LocatorObserver* observer = CurrentLocatorObserver()) observer->PolicyRootProbed(hive, present);
  return present;
}

// Resolves one setting: its variable below high integrity, else the machine
// policy, else (below high integrity) the user policy. Policies are not looked
// at once an earlier setting of the same pass found no policy root. A switch
// is its variable alone, read at every integrity level.
void ResolveSetting(const SettingDescriptor& setting, bool useEdgeView, const SettingTarget& target) {
  const bool high = ProcessIsHighIntegrity();
  if (LocatorObserver* observer = CurrentLocatorObserver()) {
    observer->SettingStarted(setting, high, !WildcardTried(setting, useEdgeView));
  }

  // Only the one-unit text "1" turns it on: "true", "01" or an empty value
  // turn it off. Undefined, it keeps what the request held.
  if (setting.kind == SettingKind::Switch) {
    if (ReadEnvironmentVariable(setting.environmentVariable, *target.buffer)) *target.on = target.buffer->Equals(L"1");
    return;
  }

  // Below high integrity a variable decides alone, even when it is empty
  // (though a folder that hides text behind a NUL counts as undefined). At
  // high integrity another user could have planted the environment.
  if (!high && ReadEnvironmentVariable(setting.environmentVariable, *target.buffer) &&
      IsUsableSettingText(setting.kind, *target.buffer)) {
    switch (setting.kind) {
      case SettingKind::Text:
        *target.text = target.buffer->Data();
        break;
      case SettingKind::ChannelList:
        if (!target.buffer->IsEmpty()) ParseReleaseChannelList(*target.number, target.buffer->View(), *target.numberSet);
        break;
      case SettingKind::SearchKind:
        ApplySearchKind(target, SearchKindFromText(*target.buffer));
        break;
      case SettingKind::Switch:
        break;
    }
    return;
  }

  if (!policyRootPresent) {
    if (LocatorObserver* observer = CurrentLocatorObserver()) observer->PolicyRootKnownAbsent();
    return;
  }
  bool present = PolicyRootExists(HKEY_LOCAL_MACHINE);
  if (!present && !high) present = PolicyRootExists(HKEY_CURRENT_USER);
  policyRootPresent = present;
  if (!present) return;

  if (!LookupPolicy(HKEY_LOCAL_MACHINE, setting, useEdgeView, target) && !high) {
    (void)LookupPolicy(HKEY_CURRENT_USER, setting, useEdgeView, target);
  }
}

}  // namespace

void ApplyConfigurationOverrides(LocatorRequest& request) {
  // The first setting of each pass probes the policy root afresh.
  policyRootPresent = true;
  // A folder's text reaches the request only once its setting counts.
  WideStringBuffer folderBuffer;
  ResolveSetting(kSettings[kBrowserExecutableFolderSetting], request.useEdgeView,
                 SettingTarget::Text(folderBuffer, request.browserExecutableFolder));

  // Runs whatever the browser folder step found: a pinned version wins later.
  ApplyDowngradeVersionPolicy(request);

  ResolveSetting(kSettings[kUserDataFolderSetting], request.useEdgeView,
                 SettingTarget::Text(folderBuffer, request.userDataFolder));

  // Before the channel settings, whose "*" values it can rule out.
  WideStringBuffer edgeView;
  ResolveSetting(kSettings[kEdgeViewSetting], request.useEdgeView,
                 SettingTarget::Switch(edgeView, request.useEdgeView));

  // The channel settings' texts are the temporaries' business: only the
  // derived mask, kind and flags reach the request.
  WideStringBuffer channelBuffer;
  ResolveSetting(kSettings[kReleaseChannelsSetting], request.useEdgeView,
                 SettingTarget::Number(channelBuffer, request.releaseChannels, request.releaseChannelsSet));

  WideStringBuffer kindBuffer;
  const SettingTarget kindTarget =
      SettingTarget::Number(kindBuffer, request.channelSearchKind, request.channelSearchKindSet);
  ResolveSetting(kSettings[kChannelSearchKindSetting], request.useEdgeView, kindTarget);
  // The older name counts only when the newer one gave nothing.
  if (!request.channelSearchKindSet) {
    ResolveSetting(kSettings[kReleaseChannelPreferenceSetting], request.useEdgeView, kindTarget);
  }
  if (LocatorObserver* observer = CurrentLocatorObserver()) observer->OverridesApplied(request);
}

bool ReadEnvironmentVariable(const wchar_t* name, WideStringBuffer& buffer) {
  if (name == nullptr) return false;
  // The size counts the terminator, so 0 can only mean "not defined".
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0 || !buffer.Reserve(size)) return NoteVariable(name, false, {});
  // A count that does not fit is the size the variable grew to meanwhile;
  // nothing was copied then, and the storage holds stale text.
  const DWORD count = GetEnvironmentVariableW(name, buffer.Data(), size);
  if (count >= size) {
    buffer.Clear();
    return NoteVariable(name, false, {});
  }
  const bool defined = buffer.SetLength(count);
  return NoteVariable(name, defined, buffer.View());
}

bool LookupPolicy(HKEY hive, const SettingDescriptor& setting, bool useEdgeView, const SettingTarget& target) {
  // The identity is asked afresh each time: nothing about it is cached.
  WideStringBuffer appId;
  (void)QueryAppUserModelId(appId);
  WideStringBuffer fileName;
  GetExecutableFileName(fileName);

  if (setting.policyName == nullptr || setting.policyName[0] == L'\0') return false;

  const WideStringView policyName(setting.policyName);
  WideStringBuffer path;
  (void)path.Reserve(kPolicyRootLength + policyName.length);
  (void)path.Assign(WideStringView(kPolicyRootPath, kPolicyRootLength));
  (void)path.Append(policyName);

  RegKey key;
  const LSTATUS opened = key.Open(hive, TextOrEmpty(path), KEY_QUERY_VALUE);
  if (LocatorObserver* observer = CurrentLocatorObserver()) observer->PolicyKeyOpened(hive, path.View(), opened);
  if (opened != ERROR_SUCCESS) return false;

  // Without an ID the empty name reads the key's default value, which thus
  // serves as the entry of every application that has none.
  if (ReadPolicyValue(key.Get(), TextOrEmpty(appId), setting.kind, target)) return true;
  if (ReadPolicyValue(key.Get(), TextOrEmpty(fileName), setting.kind, target)) return true;
  if (!WildcardTried(setting, useEdgeView)) {
    if (LocatorObserver* observer = CurrentLocatorObserver()) observer->WildcardSkipped(hive);
    return false;
  }
  return ReadPolicyValue(key.Get(), L"*", setting.kind, target);
}

bool ReadPolicyValue(HKEY key, const wchar_t* valueName, SettingKind kind, const SettingTarget& target) {
  const bool counts = ApplyPolicyValue(key, valueName, kind, target);
  if (LocatorObserver* observer = CurrentLocatorObserver()) observer->PolicyValueDecided(valueName, counts);
  return counts;
}

namespace {

bool ApplyPolicyValue(HKEY key, const wchar_t* valueName, SettingKind kind, const SettingTarget& target) {
  WideStringBuffer& buffer = *target.buffer;
  switch (kind) {
    case SettingKind::Text:
      // An empty text is an entry too: it ends the lookup and leaves the
      // field with no text at all (not the empty text), whatever an earlier
      // read left in the buffer's storage. The text settings are folders,
      // read as paths.
      {
        const wchar_t* text = nullptr;
        if (!ReadRegistryString(key, valueName, &text, buffer, /*pathText=*/true)) return false;
        *target.text = buffer.IsEmpty() ? nullptr : text;
        return true;
      }

    case SettingKind::ChannelList:
      // An empty list is no entry at all: the next name or hive may have one.
      if (!ReadPolicyText(key, valueName, buffer) || buffer.IsEmpty()) return false;
      ParseReleaseChannelList(*target.number, buffer.View(), *target.numberSet);
      return true;

    case SettingKind::SearchKind: {
      DWORD number = 0;
      RegistryText text;
      switch (RegKey::ReadTextOrDword(key, valueName, number, text)) {
        case RegistryValueKind::Number:
          if (LocatorObserver* observer = CurrentLocatorObserver()) {
            observer->RegistryNumberRead(valueName, ERROR_SUCCESS, number);
          }
          ApplySearchKind(target, number == 1 ? 1 : 0);
          return true;
        case RegistryValueKind::Text:
          if (LocatorObserver* observer = CurrentLocatorObserver()) {
            observer->RegistryTextRead(valueName, ERROR_SUCCESS, WideStringView(text.Data(), text.Length()));
          }
          (void)buffer.Assign(WideStringView(text.Data(), text.Length()));
          ApplySearchKind(target, SearchKindFromText(buffer));
          return true;
        case RegistryValueKind::None:
          break;
      }
      return false;
    }

    case SettingKind::Switch:
      // No policy holds a switch.
      return false;
  }
  return false;
}

}  // namespace

bool ReadRegistryString(HKEY key, const wchar_t* valueName, const wchar_t** textSlot, WideStringBuffer& buffer,
                        bool pathText) {
  if (!ReadPolicyText(key, valueName, buffer, pathText)) return false;
  *textSlot = buffer.Data();
  return true;
}

void ParseReleaseChannelList(int32_t& mask, WideStringView text, bool& channelsSet) {
  uint64_t start = 0;
  while (start < text.length) {
    uint64_t end = start;
    while (end < text.length && text.data[end] != L',') ++end;

    uint64_t first = start;
    uint64_t last = end;
    while (first < last && std::iswspace(text.data[first])) ++first;
    while (last > first && std::iswspace(text.data[last - 1])) --last;

    if (first < last) {
      // Channels are 0 to 4. Anything else that is still a token, a larger
      // number, a sign or a word, selects channel 0 rather than nothing.
      uint32_t number = 0;
      bool digitsOnly = true;
      for (uint64_t i = first; i < last; ++i) {
        const wchar_t unit = text.data[i];
        if (unit < L'0' || unit > L'9') {
          digitsOnly = false;
          break;
        }
        // Saturates above the channel range, so a long number cannot wrap
        // back into it.
        if (number <= 4) number = number * 10 + static_cast<uint32_t>(unit - L'0');
      }
      const bool channel = digitsOnly && number <= 4;
      mask |= channel ? (1 << number) : 1;
      if (LocatorObserver* observer = CurrentLocatorObserver()) {
        observer->ChannelListItem(WideStringView(text.data + first, last - first),
                                  channel ? static_cast<int>(number) : -1);
      }
    }
    start = end + 1;
  }
  channelsSet = true;
}

}  // namespace locator
