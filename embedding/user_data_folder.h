// The per-user folder in which the browser runtime keeps its data for this
// library: "LOCALAPPDATA" (else the temporary directory), then "Norvale",
// then "WebView2".
#pragma once

#include <windows.h>

#include "embedding/wide_text.h"

namespace embedding {

// Fills `folder` with the path; creates nothing. Fails only when
// "LOCALAPPDATA" is unusable and the temporary directory cannot be
// determined, or when memory is short; `folder` is then empty.
HRESULT ComputeUserDataFolder(WideText& folder);

// As ComputeUserDataFolder, then creates the missing directories of the path,
// ignoring any that cannot be created.
HRESULT GetUserDataFolder(WideText& folder);

// Adds `component` to `path` with a backslash in between, unless `path` is
// empty, is a bare drive designator ("D:") or already ends in a separator.
[[nodiscard]] bool AppendPathComponent(WideText& path, const wchar_t* component, size_t length);

// Tries CreateDirectoryW on every level of `path` below its root, from the
// top down; a level that fails does not stop the ones below it.
void CreateFolderLevels(WideText& path);

}  // namespace embedding
