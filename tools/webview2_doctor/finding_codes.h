// The findings the doctor can report, one row per code: its name, its
// severity and what it means in a line. The rows drive the findings, the
// --help text and the README's list of codes (a test compares them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace doctor {

// Each row of kFindingKinds carries one of these; every row shown uses Error or Warning.
enum class Severity : uint8_t { Error, Warning, Note };

// The order of these codes is the row order of kFindingKinds. A new code needs a row at the same
// position, and NoRuntime must stay last, or the static_asserts below fail.
enum class FindingCode : uint8_t {
  WrongType,
  TooLong,
  HiddenText,
  EmptyValue,
  WildcardNotHonoured,
  DefaultValueAppliesToAll,
  SkippedAtHighIntegrity,
  NotAChannel,
  EmptyChannelList,
  NoChannelSelected,
  SearchKindNotOne,
  FolderMissing,
  ExplicitFolderStopsSearch,
  NotALoadableLibrary,
  MissingCreationExport,
  BelowMinimumVersion,
  ClientLibraryMissing,
  PerUserRuntimeElevated,
  DowngradeFolderMissing,
  NoRuntime,  // stays last: the count of codes
};

// One row of the table, describing a code's printed name, severity and one-line meaning.
struct FindingKind {
  FindingCode code;
  const char* name;  // as the reports print it
  Severity severity;
  const char* summary;
};

// Indexed by a code's numeric value, which KindOf relies on. Row 0 is WrongType and row 19 is
// NoRuntime.
inline constexpr FindingKind kFindingKinds[] = {
    {FindingCode::WrongType, "wrong-type", Severity::Warning, "a value of a type the setting does not read"},
    {FindingCode::TooLong, "too-long", Severity::Warning, "a text longer than the 259 characters read"},
    {FindingCode::HiddenText, "hidden-text", Severity::Warning,
     "a folder text with a NUL before more text, which is ignored"},
    {FindingCode::EmptyValue, "empty-value", Severity::Warning,
     "an empty value that counts and hides the sources after it"},
    {FindingCode::WildcardNotHonoured, "wildcard-not-honoured", Severity::Warning,
     "a \"*\" value the setting does not honour"},
    {FindingCode::DefaultValueAppliesToAll, "default-value-applies-to-all", Severity::Warning,
     "a key's (Default) value, which applies to every application"},
    {FindingCode::SkippedAtHighIntegrity, "skipped-at-high-integrity", Severity::Warning,
     "a variable or user policy that an elevated host ignores"},
    {FindingCode::NotAChannel, "not-a-channel", Severity::Warning,
     "an item of a channel list that is no channel, so it selects stable"},
    {FindingCode::EmptyChannelList, "empty-channel-list", Severity::Warning,
     "an empty channel list, which is skipped as if absent"},
    {FindingCode::NoChannelSelected, "no-channel-selected", Severity::Error,
     "a channel list that selects no channel, so no runtime is searched"},
    {FindingCode::SearchKindNotOne, "search-kind-not-one", Severity::Warning,
     "a channel search kind other than 1 or 0, which counts as 0"},
    {FindingCode::FolderMissing, "folder-missing", Severity::Error, "an explicit runtime folder that does not exist"},
    {FindingCode::ExplicitFolderStopsSearch, "explicit-folder-stops-search", Severity::Warning,
     "an explicit folder that fails, passing over the runtime the search would find"},
    {FindingCode::NotALoadableLibrary, "not-a-loadable-library", Severity::Error,
     "a client library that is no 64-bit x86-64 DLL"},
    {FindingCode::MissingCreationExport, "missing-creation-export", Severity::Error,
     "a client library without the creation export"},
    {FindingCode::BelowMinimumVersion, "below-minimum-version", Severity::Warning,
     "an installed runtime older than the oldest version accepted, which is skipped"},
    {FindingCode::ClientLibraryMissing, "client-library-missing", Severity::Warning,
     "an installed runtime whose folder lacks its client library, which is skipped"},
    {FindingCode::PerUserRuntimeElevated, "per-user-runtime-elevated", Severity::Warning,
     "an elevated host that would load a per-user runtime, which the user can change"},
    {FindingCode::DowngradeFolderMissing, "downgrade-folder-missing", Severity::Warning,
     "a DowngradeVersion pin to a version that is not installed"},
    {FindingCode::NoRuntime, "no-runtime", Severity::Error, "no client library is found"},
};

namespace finding_codes_detail {
// Checks at compile time that row i holds code i. Swapping the first two rows would put code 1 at
// index 0, and the check would return false.
constexpr bool RowsInCodeOrder() {
  for (size_t i = 0; i < std::size(kFindingKinds); ++i) {
    if (static_cast<size_t>(kFindingKinds[i].code) != i) return false;
  }
  return true;
}
}  // namespace finding_codes_detail
// NoRuntime has the value 19, so exactly 20 rows must exist; a missing or extra row stops the
// build.
static_assert(static_cast<size_t>(FindingCode::NoRuntime) + 1 == std::size(kFindingKinds), "one row per code");
static_assert(finding_codes_detail::RowsInCodeOrder(), "the rows follow the codes' order");

// Indexes the table with no bounds check. This is valid for every declared code because the two
// asserts tie codes to rows one for one.
inline const FindingKind& KindOf(FindingCode code) { return kFindingKinds[static_cast<size_t>(code)]; }

}  // namespace doctor
