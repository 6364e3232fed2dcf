// Turns an explicit runtime folder into a tested client library path.
#pragma once

#include <windows.h>

#include "locator/wide_string.h"

namespace locator {

inline constexpr wchar_t kClientLibraryRelativePath[] = L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";

// 0 with the client library's full path in `path`, else a negative HRESULT.
HRESULT ResolveExplicitBrowserFolder(const wchar_t* folder, WideStringBuffer& path);
// Extends the runtime folder in `path` to the client library and tests that
// the file exists and opens.
bool CheckClientLibrary(WideStringBuffer& path);
// Full path of `module` (null: the executable).
HRESULT GetModulePath(HMODULE module, WideStringBuffer& path);

}  // namespace locator
