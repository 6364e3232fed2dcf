// Names and plain words used in both forms of the report, so that the text
// and the JSON say the same thing.
#pragma once

#include <windows.h>

#include <string>

#include "diagnosis.h"

namespace doctor {

const char* SeverityName(Severity severity);       // "error", "warning", "note"
const char* SourceKindName(SourceKind kind);        // "environment", "machinePolicy", "userPolicy"
const char* SourceStatusName(SourceStatus status);  // "counts", "notDefined", ...
const char* RootStateName(RootState state);         // "notProbed", "present", "absent", "knownAbsent"
const char* CandidateSourceName(CandidateSource source);
const char* OutcomeName(CandidateOutcome outcome);
// "downgradeVersionFolder", else "browserExecutableFolder" (an explicit folder
// has no other source).
const char* FolderSourceName(locator::ClientLibrarySource source);
// The words of a reported setting; a setting outside the rows is a
// programming error and stops the tool.
const SettingWords& SettingWordsOf(const SettingReport& setting);
// Display names of the release channels, by index; "unknown" outside them.
const char* ChannelDisplayName(int channel);
// The place of a source as one text: the variable, or the key and the value
// name in brackets ("(Default)" for the key's default value).
std::wstring Place(const SourceRead& read);
std::wstring Place(const std::wstring& where, const std::optional<std::wstring>& valueName);
// The oldest runtime version the locator accepts, as text: "86.0.616.0".
std::wstring MinimumVersionText();
// A verdict's result in plain words.
const char* ResultMeaning(HRESULT hr);
// "0x%08X"
std::string HresultText(HRESULT hr);
// The channels a mask selects, by name: "stable, dev"; "none" for none.
std::string ChannelNames(int32_t mask);

}  // namespace doctor
