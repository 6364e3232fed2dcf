/*
 * Converts UTF-16 text to UTF-8 by hand and writes UTF-8 text to standard output or error.
 * Utf8FromWide pairs surrogates into code points and AppendCodePoint encodes each one, while
 * WidenBytes maps each byte to one unit. Write checks whether the handle is a console. A console
 * gets the text converted back to UTF-16 through WriteConsoleW, so characters show independently
 * of the code page. A file or pipe gets the UTF-8 bytes as they are.
 */
#include "output.h"

#include <windows.h>

namespace doctor {
namespace {

// Uses 1 to 4 bytes by range, e.g. U+00E9 becomes C3 A9, and U+20AC becomes E2 82 AC.
void AppendCodePoint(std::string& out, unsigned long cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void Write(DWORD stream, const std::string& utf8) {
  const HANDLE handle = GetStdHandle(stream);
  // With no handle (a process without a console or redirection) or empty text, nothing is written;
  // this also skips a zero-length conversion.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || utf8.empty()) return;
  DWORD mode = 0;
  // GetConsoleMode succeeds only for a console handle; redirected output takes the byte path
  // below.
  if (GetConsoleMode(handle, &mode)) {
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), units);
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  // A pipe may take less than asked at a time.
  size_t offset = 0;
  while (offset < utf8.size()) {
    DWORD written = 0;
    // Stops on a failure or when no bytes are taken, so a broken pipe cannot loop forever.
    if (!WriteFile(handle, utf8.data() + offset, static_cast<DWORD>(utf8.size() - offset), &written, nullptr) ||
        written == 0) {
      return;
    }
    offset += written;
  }
}

}  // namespace

std::wstring WidenBytes(const std::string& text) {
  std::wstring wide;
  wide.reserve(text.size());
  // Each byte becomes the unit with the same value (0 to 255), which leaves ASCII unchanged.
  for (char byte : text) wide.push_back(static_cast<unsigned char>(byte));
  return wide;
}

std::string Utf8FromWide(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned long unit = static_cast<unsigned short>(text[i]);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size()) {
      const unsigned long low = static_cast<unsigned short>(text[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // E.g. D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        AppendCodePoint(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    // A surrogate without its partner becomes U+FFFD, so the output is always valid UTF-8.
    AppendCodePoint(out, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
  }
  return out;
}

void WriteStdout(const std::string& utf8) { Write(STD_OUTPUT_HANDLE, utf8); }
void WriteStderr(const std::string& utf8) { Write(STD_ERROR_HANDLE, utf8); }

}  // namespace doctor
