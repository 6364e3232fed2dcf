// Names and plain words used in both forms of the report, so that the text
// and the JSON say the same thing.
#pragma once

#include <windows.h>

#include <string>

#include "diagnosis.h"

namespace doctor {

const char* SourceKindName(SourceKind kind);        // "environment", "machinePolicy", "userPolicy"
const char* SourceStatusName(SourceStatus status);  // "counts", "notDefined", ...
const char* RootStateName(RootState state);         // "notProbed", "present", "absent", "knownAbsent"
const char* CandidateSourceName(CandidateSource source);
const char* OutcomeName(CandidateOutcome outcome);
// What the setting is when no source gives it.
const char* UnsetMeaning(const std::string& settingKey);
// The search's result in plain words.
const char* ResultMeaning(HRESULT hr);
// "0x%08X"
std::string HresultText(HRESULT hr);
// The channels a mask selects, by name: "stable, dev"; "none" for none.
std::string ChannelNames(int32_t mask);

}  // namespace doctor
