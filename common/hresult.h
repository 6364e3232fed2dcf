// The one rule by which Win32 error codes become HRESULTs.
#pragma once

#include <windows.h>

namespace common {

// A value above 0 becomes 0x80070000 with its low 16 bits; 0 or a negative
// value (as a signed 32-bit number) is used unchanged.
inline HRESULT HresultFromWin32(DWORD error) {
  const auto value = static_cast<LONG>(error);
  return value <= 0 ? static_cast<HRESULT>(value)
                    : static_cast<HRESULT>((error & 0x0000FFFFu) | 0x80070000u);
}

}  // namespace common
