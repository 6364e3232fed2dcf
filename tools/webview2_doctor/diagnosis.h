// What the doctor finds out about one machine and user: the identity the
// policies key on, where each setting comes from, what the DowngradeVersion
// policy did, every runtime candidate looked at, and the verdict.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "locator_observer.h"

namespace doctor {

struct ProcessIdentity {
  std::wstring executablePath;      // as the locator reads it
  std::wstring executableName;      // the value name policies look for
  bool executableOverridden = false;  // --exe was given and is in effect
  std::wstring appUserModelId;      // empty: none
  HRESULT appUserModelIdResult = S_OK;
  bool highIntegrity = false;       // environment and user policies are skipped
};

enum class SettingSource { None, Environment, MachinePolicy, UserPolicy, NotConsulted };

struct SettingExplanation {
  const char* key = "";                // the setting's name in the report
  const wchar_t* variable = nullptr;   // its environment variable
  const wchar_t* policyName = nullptr; // its policy key; null when it has none
  bool wildcardAllowed = false;        // the "*" value name is tried
  SettingSource source = SettingSource::None;
  std::wstring valueName;              // the policy value that matched
  std::optional<std::wstring> value;   // the text found; none for a number or a null text
  // The variable is defined but not consulted at high integrity.
  std::optional<std::wstring> ignoredEnvironmentValue;
};

// The request fields the override pass settles, as plain values.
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

enum class CandidateSource { Machine, User, Package };

enum class CandidateOutcome {
  Accepted,
  NoEntry,          // no updater entry (key or value missing)
  FolderUnusable,   // entry present, but its folder text names no version
  BelowMinimum,     // version below 86.0.616.0
  ClientMissing,    // no client library in the folder
  Inaccessible,     // client library present but cannot be opened
  PackageNotFound,
};

struct Candidate {
  int channel = 0;
  CandidateSource source = CandidateSource::Machine;
  CandidateOutcome outcome = CandidateOutcome::NoEntry;
  std::wstring path;     // the folder read, or the client library path tested
  std::wstring version;  // the version text, when one was read
};

struct Diagnosis {
  ProcessIdentity process;

  std::vector<SettingExplanation> settings;
  RequestSnapshot explained;  // what the settings above add up to
  RequestSnapshot actual;     // what the locator's own pass produced; this is what counts
  std::vector<std::string> disagreements;  // fields where the two differ

  bool eventsObservable = true;
  std::vector<PolicyEvent> downgradeEvents;  // none: no policy key or no executable name

  // Resolution: an explicit folder, or discovery by channel.
  bool explicitFolder = false;
  const char* explicitFolderSource = "";  // "downgradeVersionFolder" or "browserExecutableFolder"
  std::wstring folder;
  std::vector<int> channelOrder;
  std::vector<Candidate> candidates;
  bool candidatesAgree = true;  // the candidate walk ends where the real search ended

  HRESULT result = S_OK;
  std::wstring clientPath;              // empty unless found
  std::optional<std::wstring> version;  // discovery only
  std::optional<int> channel;           // discovery only

  std::vector<std::wstring> locatorOutput;  // debugger lines of the real pass and search

  bool Found() const { return result == S_OK; }
};

// Runs the explanation and the locator's own pass and search. Reads only.
Diagnosis Diagnose(const std::wstring& executablePathOverride);

// Display names of the release channels, by index.
const char* ChannelDisplayName(int channel);

}  // namespace doctor
