// Captures what a module writes to the debugger output, piece by piece, by
// hooking its OutputDebugStringA and OutputDebugStringW imports.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/scoped_import_hook.h"

namespace testing_support {

struct DebugPiece {
  bool wide;          // written with OutputDebugStringW
  std::wstring text;  // narrow pieces are widened byte by byte
  bool operator==(const DebugPiece&) const = default;
};

class DebugOutputCapture {
 public:
  explicit DebugOutputCapture(HMODULE module = nullptr);
  ~DebugOutputCapture();

  const std::vector<DebugPiece>& Pieces() const { return pieces_; }
  // All pieces joined, as the debugger would show them.
  std::wstring Text() const;
  // Number of complete lines equal to `line` (without its "\n").
  int CountLines(const std::wstring& line) const;
  void Clear() { pieces_.clear(); }

 private:
  static void WINAPI CaptureA(LPCSTR text);
  static void WINAPI CaptureW(LPCWSTR text);

  std::vector<DebugPiece> pieces_;
  std::unique_ptr<ScopedImportHook> hookA_;
  std::unique_ptr<ScopedImportHook> hookW_;
  DebugOutputCapture* previous_ = nullptr;
};

}  // namespace testing_support
