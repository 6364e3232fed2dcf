// Runtime version texts: lenient parse of folder names, ordering, the minimum
// supported version, the text form and the strict check of pinned versions.
#pragma once

#include <cstdint>

#include "locator/wide_string.h"

namespace locator {

struct RuntimeVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
  uint32_t revision = 0;
};

inline constexpr RuntimeVersion kMinimumRuntimeVersion{86, 0, 616, 0};

enum class VersionOrder { Lower = -1, Equal = 0, Higher = 1 };

// Up to four leading dotted numbers, missing parts 0 and huge ones held at
// the largest part; false when the text does not start with a digit.
bool ParseRuntimeVersion(WideStringView text, RuntimeVersion& version);
// Orders two versions part by part, major first.
VersionOrder CompareRuntimeVersion(const RuntimeVersion& a, const RuntimeVersion& b);
// Writes the version as "major.minor.build.revision" into `text`.
void FormatRuntimeVersion(const RuntimeVersion& version, WideStringBuffer& text);
// True only for exactly four dotted decimal numbers, as a pinned version must be.
bool CheckVersionText(WideStringView text);

}  // namespace locator
