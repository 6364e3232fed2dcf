#include "locator/runtime_version.h"

#include <initializer_list>

namespace locator {

namespace {

constexpr uint32_t kLargestPart = 4294967295u;

bool IsAsciiDigit(wchar_t unit) { return unit >= L'0' && unit <= L'9'; }

// Decimal digits of `value`, written backwards from the end of `digits`;
// returns the view of what was written.
WideStringView DecimalText(uint32_t value, wchar_t (&digits)[10]) {
  uint64_t start = 10;
  do {
    digits[--start] = static_cast<wchar_t>(L'0' + value % 10);
    value /= 10;
  } while (value != 0);
  return WideStringView(digits + start, 10 - start);
}

}  // namespace

bool ParseRuntimeVersion(WideStringView text, RuntimeVersion& version) {
  uint32_t parts[4] = {};
  uint64_t position = 0;
  for (int part = 0; part < 4; ++part) {
    const uint64_t runStart = position;
    uint64_t value = 0;
    while (position < text.length && IsAsciiDigit(text.data[position])) {
      // A folder name can carry any number of digits; hold the largest part
      // value instead of letting the number wrap into a small one.
      if (value < kLargestPart) {
        value = value * 10 + static_cast<uint64_t>(text.data[position] - L'0');
        if (value > kLargestPart) value = kLargestPart;
      }
      ++position;
    }
    if (position == runStart) {
      if (part == 0) return false;
      break;
    }
    parts[part] = static_cast<uint32_t>(value);
    if (position >= text.length || text.data[position] != L'.') break;
    ++position;
  }
  version = RuntimeVersion{parts[0], parts[1], parts[2], parts[3]};
  return true;
}

VersionOrder CompareRuntimeVersion(const RuntimeVersion& a, const RuntimeVersion& b) {
  const uint32_t left[4] = {a.major, a.minor, a.build, a.revision};
  const uint32_t right[4] = {b.major, b.minor, b.build, b.revision};
  for (int part = 0; part < 4; ++part) {
    if (left[part] != right[part]) return left[part] < right[part] ? VersionOrder::Lower : VersionOrder::Higher;
  }
  return VersionOrder::Equal;
}

void FormatRuntimeVersion(const RuntimeVersion& version, WideStringBuffer& text) {
  // Room for a common version text at once; a longer one grows the buffer.
  (void)text.Reserve(15);
  wchar_t digits[10];
  (void)text.Assign(DecimalText(version.major, digits));
  for (uint32_t part : {version.minor, version.build, version.revision}) {
    (void)text.Append(L".");
    (void)text.Append(DecimalText(part, digits));
  }
}

bool CheckVersionText(WideStringView text) {
  if (text.IsEmpty() || text.data[0] == L'.' || text.data[text.length - 1] == L'.') return false;
  int dots = 0;
  for (uint64_t i = 0; i < text.length; ++i) {
    const wchar_t unit = text.data[i];
    if (unit == L'.') {
      if (text.data[i - 1] == L'.' || ++dots > 3) return false;
    } else if (!IsAsciiDigit(unit)) {
      return false;
    }
  }
  return dots == 3;
}

}  // namespace locator
