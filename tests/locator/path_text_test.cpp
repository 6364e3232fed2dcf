// The two rules a text from outside must pass before a path is built from
// it: it is absolute, and it hides no text behind a NUL.
#include "locator/path_text.h"

#include <gtest/gtest.h>

#include <string>

namespace locator {
namespace {

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t unit : text) out += unit == L'\0' ? std::string("\\0") : std::string(1, static_cast<char>(unit));
  return out;
}

TEST(IsAbsolutePath, OnlyADriveRootOrTwoLeadingBackslashesAreAbsolute) {
  const struct {
    std::wstring path;
    bool absolute;
  } cases[] = {
      {L"C:\\", true},
      {L"d:\\rt\\120.0.0.1", true},
      {L"\\\\server\\share\\rt", true},
      {L"\\\\?\\C:\\rt", true},
      {L"\\\\", false},  // too short to name anything
      {L"C:rt", false},
      {L"C:", false},
      {L"c:/rt", false},
      {L"/rt", false},
      {L"\\rt", false},
      {L"rt\\120.0.0.1", false},
      {L"..\\rt", false},
      {L"1:\\rt", false},
      {L"\u00C4:\\rt", false},  // a drive is an ASCII letter
      {L"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsAbsolutePath(WideStringView(c.path.c_str(), c.path.size())), c.absolute) << Narrow(c.path);
  }
}

TEST(TakePathText, EndsAtTheFirstNulAndRefusesTextBehindIt) {
  const struct {
    std::wstring stored;  // as long as the registry or the environment said
    bool usable;
    std::wstring path;
  } cases[] = {
      {L"C:\\rt", true, L"C:\\rt"},
      {L"", true, L""},
      // The terminator and padding after it are no text.
      {std::wstring(L"C:\\rt\0", 6), true, L"C:\\rt"},
      {std::wstring(L"C:\\rt\0\0\0", 8), true, L"C:\\rt"},
      {std::wstring(L"\0\0", 2), true, L""},
      // Anything after a NUL is text the file system would never see.
      {std::wstring(L"C:\\evil\\payload.dll\0\\200.0.0.0", 30), false, L""},
      {std::wstring(L"C:\\rt\0\0x", 8), false, L""},
      {std::wstring(L"\0C:\\rt", 6), false, L""},
      {std::wstring(L"C:\\rt\0 ", 7), false, L""},
  };
  for (const auto& c : cases) {
    WideStringView path(L"unchanged", 9);
    EXPECT_EQ(TakePathText(WideStringView(c.stored.data(), c.stored.size()), path), c.usable) << Narrow(c.stored);
    if (c.usable) {
      EXPECT_EQ(std::wstring(path.data, path.length), c.path) << Narrow(c.stored);
    }
  }
}

}  // namespace
}  // namespace locator
