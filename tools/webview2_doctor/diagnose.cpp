// Builds the explanation from the locator's own functions, one source and one
// value name at a time, in the order the override pass uses; then runs the
// real pass and the real search, which decide. Where the two disagree the
// report says so and shows the real outcome.
#include <cwchar>

#include "diagnosis.h"
#include "locator/app_identity.h"
#include "locator/configuration_overrides.h"
#include "locator/create_environment.h"
#include "locator/explicit_folder.h"
#include "common/reg_key.h"
#include "common/updater_registry.h"
#include "locator/runtime_discovery.h"

namespace doctor {
namespace {

using locator::WideStringBuffer;

using common::kClientStateKeyPrefix;
using common::kEdgeViewClientsKey;
using common::kUpdaterKeyAccess;

constexpr char kIncompatibleVersionLine[] = "WebView2: skipped an incompatible version ";
constexpr char kInaccessibleLine[] = "WebView2: skipped inaccessible ";

std::wstring TextOf(const WideStringBuffer& buffer) {
  return buffer.Data() != nullptr ? std::wstring(buffer.Data(), buffer.Length()) : std::wstring();
}

std::optional<std::wstring> FieldText(const wchar_t* text) {
  if (text == nullptr) return std::nullopt;
  return std::wstring(text);
}

bool SamePath(const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

bool StartsWith(const std::wstring& line, const char* prefix) {
  size_t i = 0;
  for (; prefix[i] != '\0'; ++i) {
    if (i >= line.size() || line[i] != static_cast<unsigned char>(prefix[i])) return false;
  }
  return true;
}

bool AnyLineStartsWith(const std::vector<std::wstring>& lines, const char* prefix) {
  for (const std::wstring& line : lines) {
    if (StartsWith(line, prefix)) return true;
  }
  return false;
}

void Append(std::vector<std::wstring>& to, std::vector<std::wstring> lines) {
  for (std::wstring& line : lines) to.push_back(std::move(line));
}

ProcessIdentity ReadIdentity(const LocatorObserver& observer) {
  ProcessIdentity identity;
  WideStringBuffer path;
  (void)locator::GetModulePath(nullptr, path);
  identity.executablePath = TextOf(path);
  WideStringBuffer name;
  locator::GetExecutableFileName(name);
  identity.executableName = TextOf(name);
  WideStringBuffer appId;
  identity.appUserModelIdResult = locator::QueryAppUserModelId(appId);
  identity.appUserModelId = TextOf(appId);
  identity.highIntegrity = locator::IsHighIntegrityProcess();
  identity.executableOverridden = observer.ExecutableOverridden();
  return identity;
}

using locator::SettingKind;

struct SettingRow {
  const char* key;
  const wchar_t* variable;
  const wchar_t* policyName;
  SettingKind kind;
};

constexpr SettingRow kBrowserFolder{"browserFolder", L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                                     L"BrowserExecutableFolder", SettingKind::Text};
constexpr SettingRow kUserDataFolder{"userDataFolder", L"WEBVIEW2_USER_DATA_FOLDER", L"UserDataFolder",
                                      SettingKind::Text};
constexpr SettingRow kReleaseChannels{"releaseChannels", L"WEBVIEW2_RELEASE_CHANNELS", L"ReleaseChannels",
                                       SettingKind::ChannelList};
constexpr SettingRow kChannelSearchKind{"channelSearchKind", L"WEBVIEW2_CHANNEL_SEARCH_KIND", L"ChannelSearchKind",
                                         SettingKind::SearchKind};
constexpr SettingRow kReleaseChannelPreference{"releaseChannelPreference", L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE",
                                                L"ReleaseChannelPreference", SettingKind::SearchKind};
constexpr wchar_t kEdgeViewVariable[] = L"WEBVIEW2_USE_EDGE_VIEW";

// Follows one setting through its sources in the order of the override pass
// and applies what it finds to `request`, as the pass would.
class SettingExplainer {
 public:
  explicit SettingExplainer(const ProcessIdentity& identity)
      : identity_(identity),
        // One probe answers for the whole pass: the root either exists in a
        // hive that is consulted or it does not.
        rootPresent_(locator::PolicyRootExists(HKEY_LOCAL_MACHINE) ||
                     (!identity.highIntegrity && locator::PolicyRootExists(HKEY_CURRENT_USER))) {}

  SettingExplanation Explain(const SettingRow& row, bool wildcardAllowed, RequestSnapshot& request,
                             std::optional<std::wstring>* textField) const {
    SettingExplanation explanation;
    explanation.key = row.key;
    explanation.variable = row.variable;
    explanation.policyName = row.policyName;
    explanation.wildcardAllowed = wildcardAllowed;

    WideStringBuffer variable;
    if (locator::ReadEnvironmentVariable(row.variable, variable)) {
      if (identity_.highIntegrity) {
        explanation.ignoredEnvironmentValue = TextOf(variable);
      } else {
        explanation.source = SettingSource::Environment;
        explanation.value = TextOf(variable);
        ApplyEnvironmentValue(row.kind, variable, request, textField);
        return explanation;
      }
    }
    if (!rootPresent_) return explanation;

    const HKEY hives[] = {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER};
    const size_t hiveCount = identity_.highIntegrity ? 1 : 2;
    for (size_t h = 0; h < hiveCount; ++h) {
      WideStringBuffer keyPath;
      keyPath.Assign(locator::kPolicyRootPath);
      keyPath.Append(row.policyName);
      common::RegKey key;
      if (key.Open(hives[h], keyPath.Data(), KEY_QUERY_VALUE) != ERROR_SUCCESS) continue;

      // Without an application ID the empty name reads the key's default value.
      const std::wstring* names[] = {&identity_.appUserModelId, &identity_.executableName, &kWildcard};
      const size_t nameCount = wildcardAllowed ? 3 : 2;
      for (size_t n = 0; n < nameCount; ++n) {
        WideStringBuffer text;
        const wchar_t* slot = nullptr;
        locator::SettingTarget target = locator::SettingTarget::Text(text, slot);
        if (row.kind == SettingKind::ChannelList) {
          target = locator::SettingTarget::Number(text, request.releaseChannels, request.releaseChannelsSet);
        } else if (row.kind == SettingKind::SearchKind) {
          target = locator::SettingTarget::Number(text, request.channelSearchKind, request.channelSearchKindSet);
        }
        if (!locator::ReadPolicyValue(key.get(), names[n]->c_str(), row.kind, target)) continue;

        explanation.source = h == 0 ? SettingSource::MachinePolicy : SettingSource::UserPolicy;
        explanation.valueName = *names[n];
        // An empty text value leaves no text at all: the field becomes null.
        if (text.Data() != nullptr) explanation.value = TextOf(text);
        if (textField != nullptr) *textField = explanation.value;
        return explanation;
      }
    }
    return explanation;
  }

 private:
  static void ApplyEnvironmentValue(SettingKind kind, const WideStringBuffer& text, RequestSnapshot& request,
                                    std::optional<std::wstring>* textField) {
    switch (kind) {
      case SettingKind::Text:
        // A defined but empty variable is empty text, not "no folder".
        if (textField != nullptr) *textField = TextOf(text);
        break;
      case SettingKind::ChannelList:
        if (!text.IsEmpty()) {
          locator::ParseReleaseChannelList(request.releaseChannels, text.View(), request.releaseChannelsSet);
        }
        break;
      case SettingKind::SearchKind:
        request.channelSearchKind = text.Data() != nullptr && wcstol(text.Data(), nullptr, 10) == 1 ? 1 : 0;
        request.channelSearchKindSet = true;
        break;
    }
  }

  static const std::wstring kWildcard;
  const ProcessIdentity& identity_;
  const bool rootPresent_;
};

const std::wstring SettingExplainer::kWildcard = L"*";

void ExplainSettings(Diagnosis& d) {
  const SettingExplainer explainer(d.process);
  RequestSnapshot& request = d.explained;
  d.settings.push_back(explainer.Explain(kBrowserFolder, true, request, &request.browserExecutableFolder));
  // A folder shared by every application would mix their profiles: no "*".
  d.settings.push_back(explainer.Explain(kUserDataFolder, false, request, &request.userDataFolder));

  // Honoured at every integrity level, and never a policy.
  SettingExplanation edgeView;
  edgeView.key = "edgeView";
  edgeView.variable = kEdgeViewVariable;
  WideStringBuffer edgeText;
  if (locator::ReadEnvironmentVariable(kEdgeViewVariable, edgeText)) {
    edgeView.source = SettingSource::Environment;
    edgeView.value = TextOf(edgeText);
    request.useEdgeView = edgeText.Equals(L"1");
  }
  d.settings.push_back(std::move(edgeView));

  const bool wildcard = !request.useEdgeView;
  d.settings.push_back(explainer.Explain(kReleaseChannels, wildcard, request, nullptr));
  d.settings.push_back(explainer.Explain(kChannelSearchKind, wildcard, request, nullptr));
  if (request.channelSearchKindSet) {
    SettingExplanation preference;
    preference.key = kReleaseChannelPreference.key;
    preference.variable = kReleaseChannelPreference.variable;
    preference.policyName = kReleaseChannelPreference.policyName;
    preference.wildcardAllowed = wildcard;
    preference.source = SettingSource::NotConsulted;
    d.settings.push_back(std::move(preference));
  } else {
    d.settings.push_back(explainer.Explain(kReleaseChannelPreference, wildcard, request, nullptr));
  }
}

RequestSnapshot Snapshot(const locator::LocatorRequest& request) {
  RequestSnapshot snapshot;
  snapshot.browserExecutableFolder = FieldText(request.browserExecutableFolder);
  snapshot.downgradeVersionFolder = FieldText(request.downgradeVersionFolder);
  snapshot.userDataFolder = FieldText(request.userDataFolder);
  snapshot.useEdgeView = request.useEdgeView;
  snapshot.releaseChannels = request.releaseChannels;
  snapshot.releaseChannelsSet = request.releaseChannelsSet;
  snapshot.channelSearchKind = request.channelSearchKind;
  snapshot.channelSearchKindSet = request.channelSearchKindSet;
  return snapshot;
}

void CompareRequests(Diagnosis& d) {
  const RequestSnapshot& a = d.explained;
  const RequestSnapshot& b = d.actual;
  if (a.browserExecutableFolder != b.browserExecutableFolder) d.disagreements.push_back("browserExecutableFolder");
  if (a.downgradeVersionFolder != b.downgradeVersionFolder) d.disagreements.push_back("downgradeVersionFolder");
  if (a.userDataFolder != b.userDataFolder) d.disagreements.push_back("userDataFolder");
  if (a.useEdgeView != b.useEdgeView) d.disagreements.push_back("useEdgeView");
  if (a.releaseChannels != b.releaseChannels || a.releaseChannelsSet != b.releaseChannelsSet) {
    d.disagreements.push_back("releaseChannels");
  }
  if (a.channelSearchKind != b.channelSearchKind || a.channelSearchKindSet != b.channelSearchKindSet) {
    d.disagreements.push_back("channelSearchKind");
  }
}

// Whether the hive has the updater entry at all, so that a missing entry is
// told apart from one whose folder text is of no use.
bool UpdaterEntryPresent(HKEY hive, const wchar_t* keyPath, bool edgeView) {
  common::RegKey key;
  if (key.Open(hive, keyPath, kUpdaterKeyAccess) != ERROR_SUCCESS) return false;
  const auto has = [&key](const wchar_t* name) {
    return RegQueryValueExW(key.get(), name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  };
  return edgeView ? has(L"location") && has(L"pv") : has(L"EBWebView");
}

// Reads why a refused candidate was refused from what the search left behind:
// its messages, the version text it got to, and the file it tested.
CandidateOutcome ClassifyRefusal(const std::vector<std::wstring>& lines, const WideStringBuffer& version,
                                 const WideStringBuffer& path, HKEY hive, const wchar_t* keyPath, bool edgeView) {
  if (AnyLineStartsWith(lines, kIncompatibleVersionLine)) return CandidateOutcome::BelowMinimum;
  if (AnyLineStartsWith(lines, kInaccessibleLine)) return CandidateOutcome::Inaccessible;
  // The version text is kept only once the folder named a version; after that
  // only the client library can be at fault.
  if (!version.IsEmpty()) {
    return path.Data() == nullptr || GetFileAttributesW(path.Data()) == INVALID_FILE_ATTRIBUTES
               ? CandidateOutcome::ClientMissing
               : CandidateOutcome::Inaccessible;
  }
  return UpdaterEntryPresent(hive, keyPath, edgeView) ? CandidateOutcome::FolderUnusable : CandidateOutcome::NoEntry;
}

// Walks the candidates in the search's order, one source at a time, and
// stops where the search stops.
void ExplainCandidates(Diagnosis& d, const locator::LocatorRequest& request, LocatorObserver& observer) {
  const locator::ChannelOrder order = locator::ChannelSearchOrder(request);
  bool accepted = false;
  std::wstring acceptedPath;
  for (size_t i = 0; i < order.count; ++i) {
    const int channel = order.channels[i];
    d.channelOrder.push_back(channel);
    if (accepted) continue;

    const bool edgeView = request.useEdgeView && channel == 0;
    const std::wstring keyPath =
        edgeView ? std::wstring(kEdgeViewClientsKey)
                 : std::wstring(kClientStateKeyPrefix) + locator::kReleaseChannels[channel].clientStateGuid;
    const HKEY hives[] = {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER};
    for (HKEY hive : hives) {
      WideStringBuffer path;
      WideStringBuffer version;
      const bool ok = locator::ReadRegistryCandidate(keyPath.c_str(), edgeView, hive, &version, path);
      const std::vector<std::wstring> lines = observer.TakeDebugLines();
      Candidate candidate;
      candidate.channel = channel;
      candidate.source = hive == HKEY_LOCAL_MACHINE ? CandidateSource::Machine : CandidateSource::User;
      candidate.outcome =
          ok ? CandidateOutcome::Accepted : ClassifyRefusal(lines, version, path, hive, keyPath.c_str(), edgeView);
      candidate.path = TextOf(path);
      candidate.version = TextOf(version);
      d.candidates.push_back(candidate);
      if (ok) {
        accepted = true;
        acceptedPath = candidate.path;
        break;
      }
    }
    if (accepted) continue;

    // The packaged step cannot be run on its own; the real search tells
    // whether it found this channel's package.
    Candidate package;
    package.channel = channel;
    package.source = CandidateSource::Package;
    package.outcome = CandidateOutcome::PackageNotFound;
    if (d.Found() && d.channel == channel) {
      package.outcome = CandidateOutcome::Accepted;
      package.path = d.clientPath;
      package.version = d.version.value_or(L"");
      accepted = true;
      acceptedPath = package.path;
    }
    d.candidates.push_back(package);
  }
  d.candidatesAgree = accepted ? d.Found() && SamePath(acceptedPath, d.clientPath) : !d.Found();
}

std::optional<int> ChannelIndex(const WideStringBuffer& name) {
  const wchar_t* text = name.Data() != nullptr ? name.Data() : L"";
  for (size_t i = 0; i < locator::kReleaseChannelCount; ++i) {
    if (wcscmp(locator::kReleaseChannels[i].name, text) == 0) return static_cast<int>(i);
  }
  return std::nullopt;
}

void Resolve(Diagnosis& d, const locator::LocatorRequest& request, LocatorObserver& observer) {
  const wchar_t* folder =
      request.downgradeVersionFolder != nullptr ? request.downgradeVersionFolder : request.browserExecutableFolder;
  if (folder != nullptr && folder[0] != L'\0') {
    d.explicitFolder = true;
    d.explicitFolderSource =
        request.downgradeVersionFolder != nullptr ? "downgradeVersionFolder" : "browserExecutableFolder";
    d.folder = folder;
    WideStringBuffer path;
    d.result = locator::ResolveExplicitBrowserFolder(folder, path);
    if (d.Found()) d.clientPath = TextOf(path);
    Append(d.locatorOutput, observer.TakeDebugLines());
    return;
  }

  WideStringBuffer path;
  WideStringBuffer version;
  WideStringBuffer channel;
  d.result = locator::FindInstalledRuntime(request, path, &version, &channel);
  if (d.Found()) {
    d.clientPath = TextOf(path);
    d.version = TextOf(version);
    d.channel = ChannelIndex(channel);
  }
  Append(d.locatorOutput, observer.TakeDebugLines());
  ExplainCandidates(d, request, observer);
}

}  // namespace

const char* ChannelDisplayName(int channel) {
  static const char* const kNames[] = {"stable", "beta", "dev", "canary", "internal"};
  return channel >= 0 && channel < 5 ? kNames[channel] : "unknown";
}

Diagnosis Diagnose(const std::wstring& executablePathOverride) {
  LocatorObserver observer(executablePathOverride);
  Diagnosis d;
  d.eventsObservable = observer.EventsObservable();
  d.process = ReadIdentity(observer);
  ExplainSettings(d);
  (void)observer.TakeDebugLines();

  // The request as the library's own call builds it: no browser folder, no
  // options object; the user data folder is the caller's business and does
  // not change which runtime is chosen.
  locator::LocatorRequest request;
  request.useEdgeView = locator::ReadEdgeViewOption(nullptr);
  locator::OverrideStorage storage;
  locator::ApplyConfigurationOverrides(request, storage);
  locator::ReadChannelOptions(nullptr, request);
  d.actual = Snapshot(request);
  d.downgradeEvents = observer.TakePolicyEvents();
  d.locatorOutput = observer.TakeDebugLines();

  // The policy outcome is known only from the pass itself.
  for (const PolicyEvent& event : d.downgradeEvents) {
    if (event.applied) d.explained.downgradeVersionFolder = event.detail;
  }
  CompareRequests(d);

  Resolve(d, request, observer);
  storage.Release();
  return d;
}

}  // namespace doctor
