/*
 * Redirects a module's imported OutputDebugStringA and OutputDebugStringW to static functions that
 * append each call's text as one piece to the active capture. Captures nest like a stack: each
 * constructor saves the active capture and takes its place, and each destructor removes its hooks
 * and restores the one before. Destroying them in any other order would leave the globals pointing
 * at a capture that no longer exists.
 */
#include "tests/support/debug_output_capture.h"

namespace testing_support {
namespace {
DebugOutputCapture* g_active = nullptr;
// The capture functions are static and have no `this`, so they write through this pointer, which
// always follows g_active.
std::vector<DebugPiece>* g_sink = nullptr;
}  // namespace

DebugOutputCapture::DebugOutputCapture(HMODULE module) : previous_(g_active) {
  g_active = this;
  g_sink = &pieces_;
  hookA_ = std::make_unique<ScopedImportHook>(module, "KERNEL32.dll", "OutputDebugStringA",
                                              reinterpret_cast<void*>(&CaptureA));
  hookW_ = std::make_unique<ScopedImportHook>(module, "KERNEL32.dll", "OutputDebugStringW",
                                              reinterpret_cast<void*>(&CaptureW));
}

DebugOutputCapture::~DebugOutputCapture() {
  // Hooks come off before the sink moves back to the outer capture.
  hookW_.reset();
  hookA_.reset();
  g_active = previous_;
  g_sink = previous_ != nullptr ? &previous_->pieces_ : nullptr;
}

void WINAPI DebugOutputCapture::CaptureA(LPCSTR text) {
  if (g_sink == nullptr) return;
  std::wstring wide;
  // A null text becomes an empty piece; each byte is widened as it is, not decoded through a code
  // page.
  for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
    wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
  }
  g_sink->push_back({false, wide});
}

void WINAPI DebugOutputCapture::CaptureW(LPCWSTR text) {
  if (g_sink == nullptr) return;
  g_sink->push_back({true, text != nullptr ? text : L""});
}

std::wstring DebugOutputCapture::Text() const {
  std::wstring all;
  for (const auto& piece : pieces_) all += piece.text;
  return all;
}

// Only lines ended by '\n' count; for "a\nb\na" and line "a" the result is 1, as the last "a" has
// no newline.
int DebugOutputCapture::CountLines(const std::wstring& line) const {
  const std::wstring all = Text();
  int count = 0;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find(L'\n', start);
    if (end == std::wstring::npos) break;
    if (all.compare(start, end - start, line) == 0 && end - start == line.size()) ++count;
    start = end + 1;
  }
  return count;
}

}  // namespace testing_support
