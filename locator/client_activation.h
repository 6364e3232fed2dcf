// Loads a runtime's client library and hands it the request.
#pragma once

#include <windows.h>

#include <cstdint>

#include "locator/wide_string.h"
#include "runtime/webview2_interfaces.h"

namespace locator {

// Loads the client library at `path` and hands it the request through its
// creation export; the export's result, or the load's or look-up's failure.
HRESULT ActivateClientLibrary(const wchar_t* path, bool flag, int32_t runtimeKind,
                              const wchar_t* userDataFolder, IUnknown* environmentOptions,
                              ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// 2 x count uppercase hex digits into `out`; `reversed` writes the last byte first.
bool FormatHexBytes(const void* bytes, size_t count, bool reversed, WideStringBuffer& out);

}  // namespace locator
