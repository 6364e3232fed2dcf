/*
 * Maps the diagnosis's enumerations, settings, channels, places and results to the fixed names and
 * sentences that both report forms use. Most functions are pure lookups. SettingWordsOf stops the
 * process on an index outside the words table, and the text helpers build strings from registry
 * places, the locator's minimum version and channel masks.
 */
#include "report_names.h"

#include <cstdio>

#include "common/fail_fast.h"
#include "locator/runtime_discovery.h"
#include "locator/runtime_version.h"

namespace doctor {

const char* SeverityName(Severity severity) {
  switch (severity) {
    case Severity::Error: return "error";
    case Severity::Warning: return "warning";
    // The last enumerator breaks out and shares the return after the switch, so a value outside
    // the enumeration still gets a name; the functions below follow the same pattern.
    case Severity::Note: break;
  }
  return "note";
}

const char* SourceKindName(SourceKind kind) {
  switch (kind) {
    case SourceKind::Environment: return "environment";
    case SourceKind::MachinePolicy: return "machinePolicy";
    case SourceKind::UserPolicy: break;
  }
  return "userPolicy";
}

const char* SourceStatusName(SourceStatus status) {
  switch (status) {
    case SourceStatus::Counts: return "counts";
    case SourceStatus::NotDefined: return "notDefined";
    case SourceStatus::NoKey: return "noKey";
    case SourceStatus::Missing: return "missing";
    case SourceStatus::WrongType: return "wrongType";
    case SourceStatus::TooLong: return "tooLong";
    case SourceStatus::EmptyList: return "emptyList";
    case SourceStatus::Unreadable: return "unreadable";
    case SourceStatus::HiddenText: return "hiddenText";
    case SourceStatus::SkippedAtHighIntegrity: return "skippedAtHighIntegrity";
    case SourceStatus::WildcardNotHonoured: break;
  }
  return "wildcardNotHonoured";
}

const char* RootStateName(RootState state) {
  switch (state) {
    case RootState::NotProbed: return "notProbed";
    case RootState::Present: return "present";
    case RootState::Absent: return "absent";
    case RootState::KnownAbsent: break;
  }
  return "knownAbsent";
}

const char* CandidateSourceName(CandidateSource source) {
  switch (source) {
    case CandidateSource::Machine: return "machine";
    case CandidateSource::User: return "user";
    case CandidateSource::Package: break;
  }
  return "package";
}

const char* OutcomeName(CandidateOutcome outcome) {
  switch (outcome) {
    case CandidateOutcome::Accepted: return "accepted";
    case CandidateOutcome::NoEntry: return "noEntry";
    case CandidateOutcome::FolderUnusable: return "folderUnusable";
    case CandidateOutcome::FolderNotAbsolute: return "folderNotAbsolute";
    case CandidateOutcome::BelowMinimum: return "belowMinimum";
    case CandidateOutcome::ClientMissing: return "clientMissing";
    case CandidateOutcome::Inaccessible: return "inaccessible";
    case CandidateOutcome::PackageNotFound: return "packageNotFound";
    case CandidateOutcome::NoPackageSupport: break;
  }
  return "noPackageSupport";
}

const char* FolderSourceName(locator::ClientLibrarySource source) {
  switch (source) {
    case locator::ClientLibrarySource::DowngradeVersionFolder: return "downgradeVersionFolder";
    case locator::ClientLibrarySource::BrowserExecutableFolder:
    // InstalledRuntime shares the final name with the browser executable folder.
    case locator::ClientLibrarySource::InstalledRuntime: break;
  }
  return "browserExecutableFolder";
}

const SettingWords& SettingWordsOf(const SettingReport& setting) {
  // An index at or past the row count stops the process, so kSettingWords is never read out of
  // range.
  if (setting.setting >= kReportedSettingCount) common::FailFast();
  return kSettingWords[setting.setting];
}

const char* ChannelDisplayName(int channel) {
  static const char* const kNames[] = {"stable", "beta", "dev", "canary", "internal"};
  // Ties the names to the locator's channel count, so a new channel fails to compile until it has
  // a name.
  static_assert(std::size(kNames) == locator::kReleaseChannelCount, "one name per channel");
  // A negative channel or one past the names gives "unknown" rather than an out-of-range read.
  return channel >= 0 && static_cast<size_t>(channel) < std::size(kNames) ? kNames[channel] : "unknown";
}

std::wstring Place(const std::wstring& where, const std::optional<std::wstring>& valueName) {
  if (!valueName.has_value()) return where;
  // An empty value name is the key's default: key K with name "" gives "K [(Default)]", and with
  // no name at all just "K", as for an environment variable.
  return where + L" [" + (valueName->empty() ? std::wstring(L"(Default)") : *valueName) + L"]";
}

std::wstring Place(const SourceRead& read) { return Place(read.where, read.valueName); }

std::wstring MinimumVersionText() {
  locator::WideStringBuffer text;
  locator::FormatRuntimeVersion(locator::kMinimumRuntimeVersion, text);
  // The buffer's own length is used, not a search for a terminator.
  return std::wstring(text.Data(), static_cast<size_t>(text.Length()));
}

const char* ResultMeaning(HRESULT hr) {
  switch (hr) {
    case S_OK: return "a usable client library was found";
    case kNoClientLibrary: return "no client library was found";
    case kNotALoadableLibrary: return "the client library found is not a loadable 64-bit library";
    case kNoCreationExport:
      return "the client library found does not export CreateWebViewEnvironmentWithOptionsInternal";
    case E_FAIL: return "the executable's folder, which anchors a relative folder, could not be determined";
    default: break;
  }
  // Every result not listed above, whatever its value, gets this last meaning.
  return "the executable's path could not be read";
}

std::string HresultText(HRESULT hr) {
  // Sixteen bytes hold "0x", eight hex digits and the terminator; E_FAIL prints as "0x80004005".
  char text[16];
  snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

std::string ChannelNames(int32_t mask) {
  std::string names;
  for (int channel = 0; channel < static_cast<int>(locator::kReleaseChannelCount); ++channel) {
    // Bit i selects channel i, so mask 5 (bits 0 and 2) gives "stable, dev"; bits at or above the
    // channel count are never looked at.
    if ((mask & (1 << channel)) == 0) continue;
    if (!names.empty()) names += ", ";
    names += ChannelDisplayName(channel);
  }
  // A mask that selects no known channel, zero included, reads "none".
  return names.empty() ? "none" : names;
}

}  // namespace doctor
