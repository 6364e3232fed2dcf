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

bool ParseRuntimeVersion(WideStringView text, RuntimeVersion& version);
VersionOrder CompareRuntimeVersion(const RuntimeVersion& a, const RuntimeVersion& b);
void FormatRuntimeVersion(const RuntimeVersion& version, WideStringBuffer& text);
bool CheckVersionText(WideStringView text);

}  // namespace locator
