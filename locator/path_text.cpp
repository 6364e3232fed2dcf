/*
 * Tests texts from outside before they become paths: whether a path is absolute, and where its
 * first NUL ends it, refusing text hidden behind that NUL.
 */
#include "locator/path_text.h"

namespace locator {
namespace {

bool IsAsciiLetter(wchar_t unit) { return (unit >= L'A' && unit <= L'Z') || (unit >= L'a' && unit <= L'z'); }

}  // namespace

bool IsAbsolutePath(WideStringView path) {
  // A bare "\\" (two units) is rejected too.
  if (path.length < 3) return false;
  const wchar_t* text = path.data;
  if (IsAsciiLetter(text[0]) && text[1] == L':' && text[2] == L'\\') return true;
  return text[0] == L'\\' && text[1] == L'\\';
}

bool TakePathText(WideStringView stored, WideStringView& path) {
  uint64_t end = 0;
  while (end < stored.length && stored.data[end] != L'\0') ++end;
  // "ab\0\0" yields "ab"; "ab\0c" fails at 'c'.
  for (uint64_t i = end; i < stored.length; ++i) {
    if (stored.data[i] != L'\0') return false;
  }
  path = WideStringView(stored.data, end);
  return true;
}

}  // namespace locator
