// Text encoding and the doctor's two output streams.
#pragma once

#include <string>

namespace doctor {

// Byte text (the locator's fixed texts are ASCII) as UTF-16, byte by byte.
std::wstring WidenBytes(const std::string& text);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf8FromWide(const std::wstring& text);

// Writes UTF-8 text to standard output or standard error. A console gets it
// as UTF-16, so non-ASCII paths show correctly whatever its code page is; a
// pipe or file gets the UTF-8 bytes.
void WriteStdout(const std::string& utf8);
void WriteStderr(const std::string& utf8);

}  // namespace doctor
