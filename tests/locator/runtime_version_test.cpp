/*
 * Tests the locator's runtime-version helpers, one table of cases per function. A lenient parser
 * reads folder-name text into four unsigned parts. A comparison orders two versions, a formatter
 * writes dotted decimal into a buffer, and a strict checker accepts only four digit runs. The
 * equality and stream operators are declared in the locator namespace so that EXPECT_EQ can
 * compare and print RuntimeVersion values.
 */
#include "locator/runtime_version.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace locator {

// Found by argument-dependent lookup from the assertions below.
inline bool operator==(const RuntimeVersion& a, const RuntimeVersion& b) {
  // All four parts are compared, so versions that differ only in revision are unequal.
  return a.major == b.major && a.minor == b.minor && a.build == b.build && a.revision == b.revision;
}

inline std::ostream& operator<<(std::ostream& out, const RuntimeVersion& v) {
  // Failure messages show the dotted form, e.g. {86, 0, 616, 0} prints as 86.0.616.0.
  return out << v.major << '.' << v.minor << '.' << v.build << '.' << v.revision;
}

namespace {

// When parsed is false, expected is never read.
struct ParseCase {
  std::wstring text;
  bool parsed;
  RuntimeVersion expected;
};

// The parser reads digit runs from the start and stops at the first run that is empty or ends in a
// non-digit. It keeps the parts already read and zeroes the rest, and fails only when the first
// part has no digit. "1.2x.3" gives 1, then 2 up to the x, then stops: {1, 2, 0, 0}. Any value
// above 4294967295 clamps to 4294967295.
TEST(ParseRuntimeVersion, ReadsFolderNamesLeniently) {
  const ParseCase cases[] = {
      {L"120.0.2210.91", true, {120, 0, 2210, 91}},
      {L"7", true, {7, 0, 0, 0}},
      {L"7.", true, {7, 0, 0, 0}},
      {L"7..3", true, {7, 0, 0, 0}},
      {L"1.2.3.4.5", true, {1, 2, 3, 4}},
      {L"1.2x.3", true, {1, 2, 0, 0}},
      {L"120.0.2210.91-beta", true, {120, 0, 2210, 91}},
      {L"0086.000.0616.0", true, {86, 0, 616, 0}},
      // Saturation, not wrap-around: 4294967296 would wrap to 0.
      {L"99999999999", true, {4294967295u, 0, 0, 0}},
      {L"4294967296.1", true, {4294967295u, 1, 0, 0}},
      {L"4294967295.4294967294", true, {4294967295u, 4294967294u, 0, 0}},
      {L"1.42949672950000", true, {1, 4294967295u, 0, 0}},
      {L"", false, {}},
      {L".1", false, {}},
      {L" 1.2.3.4", false, {}},
      {L"+1.2.3.4", false, {}},
      {L"-1", false, {}},
      {L"\xFF11.2.3.4", false, {}},  // a full-width digit is not an ASCII digit
  };
  for (const ParseCase& c : cases) {
    // Seeded with nines, so a parse that leaves unread parts untouched fails the expected zeros.
    RuntimeVersion version{9, 9, 9, 9};
    const bool parsed = ParseRuntimeVersion(WideStringView(c.text.data(), c.text.size()), version);
    EXPECT_EQ(parsed, c.parsed) << "text: " << std::string(c.text.begin(), c.text.end());
    // The parts are checked only when both the table and the parser report success.
    if (c.parsed && parsed) {
      EXPECT_EQ(version, c.expected) << std::string(c.text.begin(), c.text.end());
    }
  }
}

TEST(ParseRuntimeVersion, StopsAtTheViewsEndRatherThanATerminator) {
  // Only "86.0.61" is in view; the digits after it belong to other text.
  const wchar_t text[] = L"86.0.616.0";
  RuntimeVersion version;
  // A length of 7 covers only "86.0.61", so the parser must treat the view's end as the end of the
  // text.
  ASSERT_TRUE(ParseRuntimeVersion(WideStringView(text, 7), version));
  EXPECT_EQ(version, (RuntimeVersion{86, 0, 61, 0}));
}

// Major decides first, and later parts only break ties. {86, 0, 615, 4294967295} is lower than
// kMinimumRuntimeVersion because build 615 < 616 settles it before revision is looked at.
TEST(CompareRuntimeVersion, OrdersPartByPartAsUnsignedNumbers) {
  struct Case {
    RuntimeVersion a;
    RuntimeVersion b;
    VersionOrder order;
  };
  const Case cases[] = {
      {{86, 0, 616, 0}, kMinimumRuntimeVersion, VersionOrder::Equal},
      {{86, 0, 615, 4294967295u}, kMinimumRuntimeVersion, VersionOrder::Lower},
      {{86, 1, 0, 0}, kMinimumRuntimeVersion, VersionOrder::Higher},
      {{87, 0, 0, 0}, kMinimumRuntimeVersion, VersionOrder::Higher},
      {{85, 4294967295u, 4294967295u, 4294967295u}, kMinimumRuntimeVersion, VersionOrder::Lower},
      {{86, 0, 616, 1}, kMinimumRuntimeVersion, VersionOrder::Higher},
      // Parts above 2^31 must not compare as negative numbers.
      {{0x80000000u, 0, 0, 0}, {1, 0, 0, 0}, VersionOrder::Higher},
      {{1, 2, 3, 4}, {1, 2, 3, 5}, VersionOrder::Lower},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareRuntimeVersion(c.a, c.b), c.order) << c.a << " vs " << c.b;
  }
}

TEST(FormatRuntimeVersion, WritesDottedDecimal) {
  struct Case {
    RuntimeVersion version;
    const wchar_t* text;
  };
  const Case cases[] = {
      {{120, 0, 2210, 91}, L"120.0.2210.91"},
      {{0, 0, 0, 0}, L"0.0.0.0"},
      {{65535, 65535, 65535, 65535}, L"65535.65535.65535.65535"},
      {{4294967295u, 10, 100, 1000}, L"4294967295.10.100.1000"},
  };
  for (const Case& c : cases) {
    WideStringBuffer text;
    (void)text.Assign(L"previous content");
    FormatRuntimeVersion(c.version, text);
    EXPECT_TRUE(text.Equals(c.text)) << c.version;
    // Data() must be non-null and zero-terminated for the std::wstring built from it.
    ASSERT_NE(text.Data(), nullptr);
    EXPECT_EQ(std::wstring(text.Data()), c.text);
  }
}

// Stricter than the parser: exactly four non-empty digit runs joined by three dots, with nothing
// before or after. A run's length is not limited, so "99999999999999" passes.
TEST(CheckVersionText, AcceptsExactlyFourDigitRunsSeparatedByDots) {
  struct Case {
    const wchar_t* text;
    bool valid;
  };
  const Case cases[] = {
      {L"1.2.3.4", true},
      {L"01.002.3.40", true},
      {L"1.2.3.99999999999999", true},
      {L"120.0.2210.91", true},
      {L"1.2.3", false},
      {L"1.2.3.4.5", false},
      {L"1..2.3", false},
      {L".1.2.3", false},
      {L"1.2.3.4.", false},
      {L"1.2.3.a", false},
      {L"1.2.3.4 ", false},
      {L"1.2.-3.4", false},
      {L"", false},
      {L".", false},
  };
  for (const Case& c : cases) {
    const std::wstring text = c.text;
    EXPECT_EQ(CheckVersionText(WideStringView(text.data(), text.size())), c.valid)
        << std::string(text.begin(), text.end());
  }
}

}  // namespace
}  // namespace locator
