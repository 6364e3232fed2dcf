// Names used in both forms of the report.
#pragma once

#include <windows.h>

#include <string>

#include "diagnosis.h"

namespace doctor {

const char* SourceName(SettingSource source);
const char* CandidateSourceName(CandidateSource source);
const char* OutcomeName(CandidateOutcome outcome);
// "0x%08X"
std::string HresultText(HRESULT hr);

}  // namespace doctor
