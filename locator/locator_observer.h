// Lets a diagnostic tool follow the locator's own decisions as it takes them:
// which source of a setting it consulted and what that source held, the
// request the override pass produced, the DowngradeVersion outcome, the
// channel order and every runtime candidate with its fate.
//
// The library never sets an observer. Each report site costs one test of a
// null pointer, and a report only hands over what the locator already has in
// hand: nothing is read, opened or probed for the observer's sake. Whatever
// more a tool wants to know (the text of a value that was skipped, the type
// of a value that did not count) it reads itself.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "locator/locator_request.h"
#include "locator/runtime_version.h"
#include "locator/wide_string.h"

namespace locator {

struct SettingDescriptor;

// How the entry of a channel in the updater's registry turned out.
enum class CandidateEntry : uint8_t {
  KeyMissing,            // the hive has no entry for the channel
  ValueMissing,          // no usable folder value: absent, too short or too long, or a NUL before more text
  FolderNamesNoVersion,  // the folder's last component is not a version
  Read,                  // a folder and its version; the checks below follow
};

// How the packaged step of a channel turned out.
enum class PackageLookup : uint8_t {
  FunctionsAbsent,   // the system has no package dependency functions
  NotInPackageGraph, // no package of the channel's family is in the process's graph
  Found,             // a package folder and its version; the checks below follow
};

// What the file test of a client library path found.
enum class ClientLibraryState : uint8_t {
  NotAbsolute,   // the folder is not absolute, so the file is not looked at
  Missing,       // no such file (or folder)
  Inaccessible,  // present, but it cannot be opened as the loader would
  Openable,
};

// How the DowngradeVersion step ended, once its policy key exists. The
// event's message names the same outcome in words.
enum class DowngradeOutcome : uint8_t {
  NoVersionMapping,       // no value under the application's ID or executable name
  VersionEmpty,
  VersionInvalid,         // the value is no version text
  ClientStateMissing,     // no per-machine stable updater entry
  InstalledPathMissing,   // its EBWebView value is absent or unreadable
  InstalledPathEmpty,     // EBWebView holds nothing
  InstalledPathNoText,    // EBWebView holds only its terminator
  InstalledPathInvalid,   // not absolute, or no folder above the version
  ExactPathTooLong,       // the exact-version folder would exceed MAX_PATH
  ExactFolderMissing,
  ExactPathNotDirectory,
  Applied,
};

// Every method has an empty body, so an observer overrides only what it
// follows. All texts are borrowed for the length of the call.
class LocatorObserver {
 public:
  // --- The override pass -------------------------------------------------
  // One setting starts: its row of kSettings (so its index is `&setting -
  // kSettings`), whether the process counts as high integrity (environment
  // variables and user policies are then not consulted) and whether the "*"
  // value name is left out.
  virtual void SettingStarted(const SettingDescriptor& /*setting*/, bool /*highIntegrity*/, bool /*noWildcard*/) {}
  // An environment variable was read: whether it is defined, and its text.
  virtual void EnvironmentVariableRead(const wchar_t* /*name*/, bool /*defined*/, WideStringView /*value*/) {}
  // The policy root was looked for in a hive; or an earlier probe of this
  // pass had found it in no hive, so it is not looked for again.
  virtual void PolicyRootProbed(HKEY /*hive*/, bool /*present*/) {}
  virtual void PolicyRootKnownAbsent() {}
  // A policy key was opened (or not): the hive, the key path, the status.
  virtual void PolicyKeyOpened(HKEY /*hive*/, WideStringView /*keyPath*/, LSTATUS /*status*/) {}
  // A text value was read through the 520-byte array: its status
  // (ERROR_UNSUPPORTED_TYPE: another type; ERROR_MORE_DATA: too long) and,
  // on success, its text.
  virtual void RegistryTextRead(const wchar_t* /*valueName*/, LSTATUS /*status*/, WideStringView /*text*/) {}
  // The folder text just reported (a variable or a value) holds a NUL with
  // more text behind it, so it does not count: the path used would not be
  // the text that was set.
  virtual void PathTextRejected() {}
  // A search kind value was read as a number first.
  virtual void RegistryNumberRead(const wchar_t* /*valueName*/, LSTATUS /*status*/, DWORD /*number*/) {}
  // The value just read counts for the setting (true) or the lookup goes on.
  virtual void PolicyValueDecided(const wchar_t* /*valueName*/, bool /*counts*/) {}
  // The "*" value name is not tried for this setting.
  virtual void WildcardSkipped(HKEY /*hive*/) {}
  // A search kind was stored: 1 reverses the channel order, 0 does not.
  virtual void SearchKindStored(int32_t /*kind*/) {}
  // One item of a channel list: the channel it selects, or -1 when it is no
  // channel number (it then selects channel 0).
  virtual void ChannelListItem(WideStringView /*item*/, int /*channel*/) {}
  // The DowngradeVersion step starts (it has an executable name to look up).
  virtual void DowngradeVersionStarted() {}
  // Its outcome, the message its event carries, the event's detail, the
  // exact-version folder it tested (empty when it did not get that far), and
  // whether the pin is applied.
  virtual void DowngradeVersionOutcome(DowngradeOutcome /*outcome*/, const char* /*message*/,
                                       const wchar_t* /*detail*/, WideStringView /*testedFolder*/,
                                       bool /*applied*/) {}
  // The request as the pass leaves it.
  virtual void OverridesApplied(const LocatorRequest& /*request*/) {}

  // --- The search --------------------------------------------------------
  virtual void ChannelOrderChosen(const int* /*channels*/, size_t /*count*/) {}
  virtual void ChannelStarted(int /*channel*/) {}
  virtual void RegistryCandidateRead(HKEY /*hive*/, CandidateEntry /*entry*/, WideStringView /*folder*/,
                                     WideStringView /*versionText*/) {}
  virtual void PackageCandidateRead(PackageLookup /*lookup*/, WideStringView /*folder*/) {}
  // A candidate's version against the minimum the locator accepts.
  virtual void CandidateVersionChecked(const RuntimeVersion& /*version*/, bool /*supported*/) {}
  // A client library path was tested (candidates and explicit folders alike).
  virtual void ClientLibraryChecked(WideStringView /*path*/, ClientLibraryState /*state*/) {}

 protected:
  ~LocatorObserver() = default;
};

namespace observer_detail {
inline LocatorObserver* current = nullptr;
}  // namespace observer_detail

// The observer for the whole process; null (the library's case) reports
// nothing. Set it before the locator runs and clear it after.
inline void SetLocatorObserver(LocatorObserver* observer) { observer_detail::current = observer; }
inline LocatorObserver* CurrentLocatorObserver() { return observer_detail::current; }

}  // namespace locator
