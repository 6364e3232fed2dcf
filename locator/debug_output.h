// Debugger output of the locator. Every line starts "WebView2: "; the fixed
// text goes out narrow, a path or number as a separate wide write, and the
// line end as its own "\n". Nothing here can fail or change a result.
#pragma once

#include <windows.h>

namespace locator {

inline void DebugWrite(const char* text) { OutputDebugStringA(text); }
inline void DebugWrite(const wchar_t* text) { OutputDebugStringW(text); }

// "<prefix><path>\n" as three writes: narrow, wide, narrow.
inline void DebugWriteLine(const char* prefix, const wchar_t* path) {
  OutputDebugStringA(prefix);
  OutputDebugStringW(path != nullptr ? path : L"");
  OutputDebugStringA("\n");
}

}  // namespace locator
