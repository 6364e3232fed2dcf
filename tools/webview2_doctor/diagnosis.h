// What the doctor finds out about one machine and user: the identity the
// policies key on, what each source of each setting held and whether it
// counted, the DowngradeVersion outcome, every runtime candidate with its
// fate, the user data folder, the client library's file, the verdict, and
// the findings an administrator acts on. Everything about the locator's
// choices comes from the locator's own reports (locator/locator_observer.h);
// the doctor adds only what those choices leave unread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "finding_codes.h"
#include "locator/create_environment.h"
#include "locator/locator_observer.h"
#include "setting_words.h"

namespace doctor {

// The results a host gets when no usable client library is there: none
// found, or the loader's answer to a file that is no loadable 64-bit library,
// or to one without the creation export (Win32 errors 2, 193 and 127).
inline constexpr HRESULT kNoClientLibrary = static_cast<HRESULT>(0x80070002);
inline constexpr HRESULT kNotALoadableLibrary = static_cast<HRESULT>(0x800700C1);
inline constexpr HRESULT kNoCreationExport = static_cast<HRESULT>(0x8007007F);

// What the caller asked the doctor to assume.
struct WhatIf {
  std::wstring executablePath;  // empty: the doctor's own
  std::optional<std::wstring> appUserModelId;
  std::optional<bool> highIntegrity;  // none: as the token says
};

struct ProcessIdentity {
  std::wstring executablePath;        // as the locator reads it
  std::wstring executableName;        // the value name policies look for
  bool executableOverridden = false;  // --exe is in effect
  std::wstring appUserModelId;        // empty: none
  bool appUserModelIdGiven = false;   // --aumid is in effect
  bool highIntegrity = false;         // environment and user policies are skipped
  bool integrityAssumed = false;      // --integrity is in effect
};

enum class SourceKind { Environment, MachinePolicy, UserPolicy };

enum class SourceStatus {
  Counts,                  // the value decides the setting
  NotDefined,              // environment variable not defined
  NoKey,                   // the setting's policy key does not exist
  Missing,                 // no value of that name
  WrongType,
  TooLong,
  EmptyList,               // a channel list without text: the lookup goes on
  Unreadable,              // any other read failure
  HiddenText,              // a folder text with a NUL before more text
  SkippedAtHighIntegrity,  // read by the doctor: the locator does not look
  WildcardNotHonoured,     // read by the doctor: the locator does not look
};

// One source of a setting, in the order the locator consulted it; sources it
// did not consult but that hold something come last, read by the doctor.
struct SourceRead {
  SourceKind kind = SourceKind::Environment;
  std::wstring where;                     // variable name, or the key as HKLM\... / HKCU\...
  std::optional<std::wstring> valueName;  // registry only; empty: the key's (Default) value
  SourceStatus status = SourceStatus::Missing;
  std::optional<std::wstring> value;      // the data as text, when there is any
  DWORD registryType = REG_NONE;          // the type the data has (doctor's own read), or REG_NONE
};

struct ChannelItem {
  std::wstring text;
  int channel = 0;  // -1: not a channel (counts as 0)
};

enum class RootState { NotProbed, Present, Absent, KnownAbsent };

// A registry key as the locator opened it.
struct KeyRef {
  HKEY hive = nullptr;
  std::wstring path;  // below the hive
};

struct SettingReport {
  size_t setting = kReportedSettingCount;  // the row of kSettingWords
  const wchar_t* variable = nullptr;
  const wchar_t* policyName = nullptr;  // null for edgeView
  bool wildcardTried = true;
  RootState policyRoot = RootState::NotProbed;
  std::vector<SourceRead> sources;
  std::optional<size_t> decidedBy;      // index into sources
  std::vector<ChannelItem> channelItems;
  std::optional<int32_t> searchKind;
  std::vector<KeyRef> wildcardSkipped;  // keys whose "*" value the locator left out
};

struct RequestSnapshot {
  std::optional<std::wstring> browserExecutableFolder;
  std::optional<std::wstring> downgradeVersionFolder;
  std::optional<std::wstring> userDataFolder;
  bool useEdgeView = false;
  int32_t releaseChannels = 0;
  bool releaseChannelsSet = false;
  int32_t channelSearchKind = 0;
  bool channelSearchKindSet = false;
};

struct DowngradeReport {
  bool consulted = false;   // the step had an executable name to look up
  bool policyKey = false;   // HKLM ...\DowngradeVersion exists
  std::vector<SourceRead> reads;
  bool hasOutcome = false;
  locator::DowngradeOutcome outcome = locator::DowngradeOutcome::NoVersionMapping;
  std::string message;
  std::wstring detail;
  std::wstring testedFolder;
  bool applied = false;
};

enum class CandidateSource { Machine, User, Package };

enum class CandidateOutcome {
  Accepted,
  NoEntry,          // no updater entry, or no folder in it
  FolderUnusable,   // the folder's last component names no version
  FolderNotAbsolute,// the folder is not absolute, so its client library is not looked at
  BelowMinimum,     // version below the locator's kMinimumRuntimeVersion
  ClientMissing,    // no client library in the folder
  Inaccessible,     // client library present but cannot be opened
  PackageNotFound,  // no package of the channel in the process's package graph
  NoPackageSupport, // the system has no package dependency functions
};

struct Candidate {
  int channel = 0;
  CandidateSource source = CandidateSource::Machine;
  CandidateOutcome outcome = CandidateOutcome::NoEntry;
  std::wstring folder;      // the runtime folder read
  std::wstring version;     // its version text, when it has one
  std::wstring clientPath;  // the client library path tested, when it got that far
};

struct SearchReport {
  bool explicitFolder = false;
  // Which field of the request named the explicit folder; read only with
  // explicitFolder.
  locator::ClientLibrarySource folderSource = locator::ClientLibrarySource::BrowserExecutableFolder;
  std::wstring folder;            // as the request holds it
  std::wstring testedPath;        // the client library path tested for the explicit folder
  bool folderExists = false;      // the doctor's own look at the explicit folder
  std::vector<int> channelOrder;
  std::vector<Candidate> candidates;
};

// The chosen client library as a file, read by the doctor without loading it.
struct ClientImage {
  bool checked = false;
  bool loadable = false;     // a 64-bit x86-64 DLL image
  std::string problem;       // why not, in plain words
  bool creationExport = false;

  // What the library's load asks of the file: a 64-bit DLL with the export.
  bool Usable() const { return loadable && creationExport; }
};

struct UserDataFolderReport {
  std::optional<std::wstring> path;  // none: the client library is given no folder
  std::string origin;                // "environment", "machinePolicy", "userPolicy", "LOCALAPPDATA", "temp"
  bool exists = false;
  bool canBeCreated = false;
  std::wstring existingAncestor;     // the deepest level that exists
  std::wstring problem;              // why it cannot be used or created, in plain words
};

struct Finding {
  FindingCode code = FindingCode::NoRuntime;
  std::wstring where;                     // a variable, a file or folder, or a registry key
  std::optional<std::wstring> valueName;  // with a key: its value's name; empty: the (Default) value
  std::optional<std::wstring> value;      // a stored value whole, or what the finding is about
  DWORD registryType = REG_NONE;          // the stored value's type; REG_NONE for any other text
  std::wstring message;
};

struct Diagnosis {
  ProcessIdentity process;
  std::vector<SettingReport> settings;
  RequestSnapshot request;
  DowngradeReport downgrade;
  UserDataFolderReport userDataFolder;
  SearchReport search;
  std::optional<Candidate> passedOver;  // what discovery would have found when an explicit folder failed
  ClientImage passedOverImage;          // its client library as a file

  HRESULT result = S_OK;                // of the search alone (0x80070002: nothing found)
  std::wstring clientPath;              // empty unless the search found one
  std::optional<std::wstring> version;  // discovery only
  std::optional<int> channel;           // discovery only
  ClientImage image;

  std::vector<std::wstring> locatorOutput;  // the locator's debugger lines
  std::vector<Finding> findings;

  // What the library would return for this machine: the search's failure,
  // else the loader's answer to the client library's file, else S_OK.
  HRESULT Verdict() const {
    if (result != S_OK) return result;
    if (image.Usable()) return S_OK;
    return image.loadable ? kNoCreationExport : kNotALoadableLibrary;
  }
  // A runtime would be used: found, and its client library is a usable file.
  bool Found() const { return Verdict() == S_OK; }
};

// The folder part of a client library path the locator tested; a path that
// does not end in the client library's place below its folder, as it is.
std::wstring FolderOfClientPath(const std::wstring& clientPath);

// Runs the locator's override pass and search under the doctor's observer,
// then the doctor's own reads around them. Reads only; loads no client library.
Diagnosis Diagnose(const WhatIf& whatIf);

}  // namespace doctor
