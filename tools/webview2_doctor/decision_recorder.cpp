/*
 * Records what the locator reports about its own decisions, as an observer, into the diagnosis:
 * per-setting source reads, the request it settled on, the DowngradeVersion outcome and the
 * runtime candidates of a search. Calls arrive in the locator's order, and the recorder relies on
 * it: each setting's reports land on the most recent SettingReport, each registry read uses the
 * key last named by PolicyKeyOpened, and each candidate check amends the candidate added last. A
 * registry value read is held as pending until PolicyValueDecided files it, so a rejected path can
 * still mark it. While DowngradeVersion is being consulted, its reads go to the downgrade report
 * instead of the setting.
 */
#include "decision_recorder.h"

#include <cwchar>

namespace doctor {
namespace {

// A view with no data becomes an empty string rather than an error, whatever its length says.
std::wstring Text(locator::WideStringView view) {
  return view.data != nullptr ? std::wstring(view.data, static_cast<size_t>(view.length)) : std::wstring();
}

// Any status other than the four named ones, such as access denied, is reported as Unreadable.
SourceStatus StatusOf(LSTATUS status) {
  switch (status) {
    case ERROR_SUCCESS: return SourceStatus::Counts;
    case ERROR_FILE_NOT_FOUND: return SourceStatus::Missing;
    case ERROR_UNSUPPORTED_TYPE: return SourceStatus::WrongType;
    case ERROR_MORE_DATA: return SourceStatus::TooLong;
    default: return SourceStatus::Unreadable;
  }
}

std::wstring VersionText(const locator::RuntimeVersion& v) {
  wchar_t text[64];
  swprintf(text, 64, L"%u.%u.%u.%u", v.major, v.minor, v.build, v.revision);
  return text;
}

}  // namespace

// Any hive other than HKEY_LOCAL_MACHINE is labelled HKCU.
std::wstring RegistryPlace(HKEY hive, const std::wstring& path) {
  return std::wstring(hive == HKEY_LOCAL_MACHINE ? L"HKLM\\" : L"HKCU\\") + path;
}

SettingReport* DecisionRecorder::CurrentSetting() { return d_.settings.empty() ? nullptr : &d_.settings.back(); }

// The kind and place come from the key last opened, so this is only meaningful after
// PolicyKeyOpened for the current key.
SourceRead DecisionRecorder::NewRead(const wchar_t* valueName) const {
  SourceRead read;
  read.kind = hive_ == HKEY_LOCAL_MACHINE ? SourceKind::MachinePolicy : SourceKind::UserPolicy;
  read.where = RegistryPlace(hive_, keyPath_);
  read.valueName = valueName != nullptr ? valueName : L"";
  return read;
}

// A new setting clears any downgrade state and any pending read from the previous one.
void DecisionRecorder::SettingStarted(const locator::SettingDescriptor& descriptor, bool highIntegrity,
                                      bool noWildcard) {
  inDowngrade_ = false;
  pending_.reset();
  SettingReport setting;
  // The index is the descriptor's offset in locator::kSettings, so the descriptor must be an
  // element of that array.
  setting.setting = static_cast<size_t>(&descriptor - locator::kSettings);
  setting.variable = descriptor.environmentVariable;
  setting.policyName = descriptor.policyName;
  setting.wildcardTried = !noWildcard;
  d_.settings.push_back(std::move(setting));
  // The locator's own answer, which a what-if of the integrity level steers.
  d_.process.highIntegrity = highIntegrity;
}

void DecisionRecorder::EnvironmentVariableRead(const wchar_t* name, bool defined, locator::WideStringView value) {
  SettingReport* setting = CurrentSetting();
  // Variables read while DowngradeVersion is consulted are not part of any setting's report.
  if (setting == nullptr || inDowngrade_) return;
  SourceRead read;
  read.kind = SourceKind::Environment;
  read.where = name != nullptr ? name : L"";
  read.status = defined ? SourceStatus::Counts : SourceStatus::NotDefined;
  if (defined) {
    read.value = Text(value);
    // decidedBy is the index the read is about to take, the size before the push.
    setting->decidedBy = setting->sources.size();
  }
  setting->sources.push_back(std::move(read));
}

void DecisionRecorder::PolicyRootProbed(HKEY hive, bool present) {
  SettingReport* setting = CurrentSetting();
  if (setting == nullptr) return;
  // Machine first, then (below high integrity) user: present in either counts.
  if (present) {
    setting->policyRoot = RootState::Present;
  } else if (hive == HKEY_LOCAL_MACHINE || setting->policyRoot != RootState::Present) {
    setting->policyRoot = RootState::Absent;
  }
}

void DecisionRecorder::PolicyRootKnownAbsent() {
  if (SettingReport* setting = CurrentSetting()) setting->policyRoot = RootState::KnownAbsent;
}

void DecisionRecorder::PolicyKeyOpened(HKEY hive, locator::WideStringView keyPath, LSTATUS status) {
  // Remembered even on failure, because later reads, wildcard skips and NewRead name this key.
  hive_ = hive;
  keyPath_ = Text(keyPath);
  // During DowngradeVersion only whether the key opened is kept, and no source is added.
  if (inDowngrade_) {
    d_.downgrade.policyKey = status == ERROR_SUCCESS;
    return;
  }
  SettingReport* setting = CurrentSetting();
  if (setting == nullptr || status == ERROR_SUCCESS) return;
  SourceRead read = NewRead(nullptr);
  // No value name marks a read of the key itself rather than of a value.
  read.valueName.reset();
  read.status = status == ERROR_FILE_NOT_FOUND ? SourceStatus::NoKey : SourceStatus::Unreadable;
  setting->sources.push_back(std::move(read));
}

void DecisionRecorder::PathTextRejected() {
  // A registry value still pending is the one rejected; it is filed with this status by
  // PolicyValueDecided.
  if (pending_.has_value()) {
    pending_->status = SourceStatus::HiddenText;
    return;
  }
  // A variable: it was taken as the setting's source when it was read.
  SettingReport* setting = CurrentSetting();
  if (setting == nullptr || setting->sources.empty()) return;
  setting->sources.back().status = SourceStatus::HiddenText;
  // A rejected variable no longer decides the setting, so decidedBy is cleared only if it pointed
  // at this last read.
  if (setting->decidedBy == setting->sources.size() - 1) setting->decidedBy.reset();
}

void DecisionRecorder::RegistryNumberRead(const wchar_t* valueName, LSTATUS status, DWORD number) {
  SourceRead read = NewRead(valueName);
  read.status = StatusOf(status);
  if (status == ERROR_SUCCESS) {
    read.value = std::to_wstring(number);
    read.registryType = REG_DWORD;
  }
  // Held until PolicyValueDecided, which decides whether the value counts.
  pending_ = std::move(read);
}

void DecisionRecorder::RegistryTextRead(const wchar_t* valueName, LSTATUS status, locator::WideStringView text) {
  SourceRead read = NewRead(valueName);
  read.status = StatusOf(status);
  if (status == ERROR_SUCCESS) {
    read.value = Text(text);
    read.registryType = REG_SZ;
  }
  // Text read for DowngradeVersion is filed at once; nothing later decides it.
  if (inDowngrade_) {
    d_.downgrade.reads.push_back(std::move(read));
    return;
  }
  pending_ = std::move(read);
}

void DecisionRecorder::PolicyValueDecided(const wchar_t* valueName, bool counts) {
  SettingReport* setting = CurrentSetting();
  if (setting == nullptr) return;
  // Without a pending read, for example when no value was read, a fresh read is built from the
  // current key and the given name.
  SourceRead read = pending_.has_value() ? std::move(*pending_) : NewRead(valueName);
  pending_.reset();
  if (counts) {
    read.status = SourceStatus::Counts;
    // As with variables, the index is the position the read takes on the push below.
    setting->decidedBy = setting->sources.size();
  } else if (read.status == SourceStatus::Counts) {
    // Read, yet it does not count: a channel list without text.
    read.status = SourceStatus::EmptyList;
  }
  setting->sources.push_back(std::move(read));
}

void DecisionRecorder::WildcardSkipped(HKEY hive) {
  // The path is the key last opened, paired with the given hive.
  if (SettingReport* setting = CurrentSetting()) setting->wildcardSkipped.push_back(KeyRef{hive, keyPath_});
}

void DecisionRecorder::SearchKindStored(int32_t kind) {
  if (SettingReport* setting = CurrentSetting()) setting->searchKind = kind;
}

void DecisionRecorder::ChannelListItem(locator::WideStringView item, int channel) {
  // Items append in the order reported, each with the channel index the locator matched it to.
  if (SettingReport* setting = CurrentSetting()) setting->channelItems.push_back(ChannelItem{Text(item), channel});
}

void DecisionRecorder::DowngradeVersionStarted() {
  inDowngrade_ = true;
  d_.downgrade.consulted = true;
}

void DecisionRecorder::DowngradeVersionOutcome(locator::DowngradeOutcome outcome, const char* message,
                                               const wchar_t* detail, locator::WideStringView testedFolder,
                                               bool applied) {
  DowngradeReport& report = d_.downgrade;
  report.hasOutcome = true;
  report.outcome = outcome;
  report.message = message != nullptr ? message : "";
  report.detail = detail != nullptr ? detail : L"";
  report.testedFolder = Text(testedFolder);
  report.applied = applied;
}

void DecisionRecorder::OverridesApplied(const locator::LocatorRequest& request) {
  const auto text = [](const wchar_t* field) -> std::optional<std::wstring> {
    if (field == nullptr) return std::nullopt;
    return std::wstring(field);
  };
  RequestSnapshot& r = d_.request;
  r.browserExecutableFolder = text(request.browserExecutableFolder);
  r.downgradeVersionFolder = text(request.downgradeVersionFolder);
  r.userDataFolder = text(request.userDataFolder);
  r.useEdgeView = request.useEdgeView;
  r.releaseChannels = request.releaseChannels;
  r.releaseChannelsSet = request.releaseChannelsSet;
  r.channelSearchKind = request.channelSearchKind;
  r.channelSearchKindSet = request.channelSearchKindSet;
}

void DecisionRecorder::ChannelOrderChosen(const int* channels, size_t count) {
  // Copies `count` entries from `channels`, which must point at least that many ints.
  search_->channelOrder.assign(channels, channels + count);
}

// Tags every candidate read after this until the next channel starts or SetSearch resets it to 0.
void DecisionRecorder::ChannelStarted(int channel) { channel_ = channel; }

void DecisionRecorder::RegistryCandidateRead(HKEY hive, locator::CandidateEntry entry, locator::WideStringView folder,
                                             locator::WideStringView versionText) {
  Candidate candidate;
  candidate.channel = channel_;
  candidate.source = hive == HKEY_LOCAL_MACHINE ? CandidateSource::Machine : CandidateSource::User;
  candidate.folder = Text(folder);
  candidate.version = Text(versionText);
  switch (entry) {
    case locator::CandidateEntry::KeyMissing:
    // A missing key and a missing value both mean the channel has no entry here.
    case locator::CandidateEntry::ValueMissing: candidate.outcome = CandidateOutcome::NoEntry; break;
    case locator::CandidateEntry::FolderNamesNoVersion: candidate.outcome = CandidateOutcome::FolderUnusable; break;
    case locator::CandidateEntry::Read: candidate.outcome = CandidateOutcome::Accepted; break;
  }
  search_->candidates.push_back(std::move(candidate));
}

void DecisionRecorder::PackageCandidateRead(locator::PackageLookup lookup, locator::WideStringView folder) {
  Candidate candidate;
  candidate.channel = channel_;
  candidate.source = CandidateSource::Package;
  candidate.folder = Text(folder);
  switch (lookup) {
    case locator::PackageLookup::FunctionsAbsent: candidate.outcome = CandidateOutcome::NoPackageSupport; break;
    case locator::PackageLookup::NotInPackageGraph: candidate.outcome = CandidateOutcome::PackageNotFound; break;
    case locator::PackageLookup::Found: candidate.outcome = CandidateOutcome::Accepted; break;
  }
  search_->candidates.push_back(std::move(candidate));
}

void DecisionRecorder::CandidateVersionChecked(const locator::RuntimeVersion& version, bool supported) {
  // A version check applies to the candidate just read; with none recorded it is dropped.
  if (search_->candidates.empty()) return;
  Candidate& candidate = search_->candidates.back();
  // The registry's own version text is kept when present; only otherwise is the checked version
  // formatted.
  if (candidate.version.empty()) candidate.version = VersionText(version);
  // A supported version leaves the outcome as it was.
  if (!supported) candidate.outcome = CandidateOutcome::BelowMinimum;
}

void DecisionRecorder::ClientLibraryChecked(locator::WideStringView path, locator::ClientLibraryState state) {
  // With an explicit folder there are no candidates; the path tested is the only thing kept.
  if (search_->explicitFolder) {
    search_->testedPath = Text(path);
    return;
  }
  if (search_->candidates.empty()) return;
  Candidate& candidate = search_->candidates.back();
  candidate.clientPath = Text(path);
  // The client library state replaces the candidate's outcome, so Openable sets Accepted.
  switch (state) {
    case locator::ClientLibraryState::NotAbsolute: candidate.outcome = CandidateOutcome::FolderNotAbsolute; break;
    case locator::ClientLibraryState::Missing: candidate.outcome = CandidateOutcome::ClientMissing; break;
    case locator::ClientLibraryState::Inaccessible: candidate.outcome = CandidateOutcome::Inaccessible; break;
    case locator::ClientLibraryState::Openable: candidate.outcome = CandidateOutcome::Accepted; break;
  }
}

}  // namespace doctor
