// What an administrator should change, one finding at a time: a fixed code,
// a severity, where the cause sits, its data, and one sentence with the fix.
#pragma once

#include <vector>

#include "diagnosis.h"

namespace doctor {

// The findings of a diagnosis, in the order of the settings, then of the
// search; each finding's severity is its code's.
std::vector<Finding> Findings(const Diagnosis& diagnosis);

}  // namespace doctor
