// The two forms of the doctor's report; both carry the same facts.
#pragma once

#include <string>

#include "diagnosis.h"

namespace doctor {

// Readable text: the findings first, one line each, then the verdict and
// the sections that explain it.
std::wstring TextReport(const Diagnosis& diagnosis);

// One JSON object for scripts, followed by a line end. Its fields are listed
// in the doctor's --help text.
std::string JsonReport(const Diagnosis& diagnosis);

// The --version facts as one JSON object of the same format, followed by a
// line end: the tool's version and that of the library whose locator it runs.
std::string JsonVersionReport(const std::string& toolVersion, const std::string& libraryVersion);

}  // namespace doctor
