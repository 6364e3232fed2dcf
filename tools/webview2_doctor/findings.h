// What an administrator should change, one finding at a time: a fixed code,
// a severity, where the cause sits, its data, and one sentence with the fix.
#pragma once

#include <vector>

#include "diagnosis.h"

namespace doctor {

std::vector<Finding> Findings(const Diagnosis& diagnosis);

const char* SeverityName(Severity severity);

}  // namespace doctor
