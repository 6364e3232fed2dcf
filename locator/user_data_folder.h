// The per-user folder that the library offers the runtime for its browser
// data: "LOCALAPPDATA" (else the temporary directory), then "Norvale", then
// "WebView2". Only the path is made here: the embedding creates the folder
// before each creation, and the doctor reports the same path without
// creating anything.
#pragma once

#include <windows.h>

#include "locator/wide_string.h"

namespace locator {

// Fills `folder` with the path; creates nothing. Fails only when
// "LOCALAPPDATA" is unusable and the temporary directory cannot be
// determined; `folder` is then empty.
HRESULT ComputeUserDataFolder(WideStringBuffer& folder);

// Adds `component` to `path` with a backslash in between, unless `path` is
// empty, is a bare drive designator ("D:") or already ends in a separator.
[[nodiscard]] bool AppendPathComponent(WideStringBuffer& path, WideStringView component);

}  // namespace locator
