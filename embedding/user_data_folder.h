// The per-user folder in which the browser runtime keeps its data for this
// library: "LOCALAPPDATA" (else the temporary directory), then "Norvale",
// then "WebView2". The path is the locator's (locator/user_data_folder.h),
// which the doctor reports too; making the folder is the embedding's own step.
#pragma once

#include <windows.h>

#include "embedding/wide_text.h"

namespace embedding {

// Fills `folder` with the path, then creates the missing directories of the
// path, ignoring any that cannot be created. Fails only when "LOCALAPPDATA"
// is unusable and the temporary directory cannot be determined, or when
// memory is short; `folder` is then empty.
HRESULT GetUserDataFolder(WideText& folder);

// Tries CreateDirectoryW on every level of `path` below its root, from the
// top down; a level that fails does not stop the ones below it.
void CreateFolderLevels(WideText& path);

}  // namespace embedding
