#include "embedding/user_data_folder.h"

#include "locator/user_data_folder.h"

namespace embedding {
namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

void CreateFolderLevels(WideText& path) {
  wchar_t* text = path.Data();
  const size_t length = path.Length();
  if (text == nullptr) return;

  // Usually the folder exists from an earlier creation, or only its last
  // level is missing: one call settles both. Only a deeper gap needs the
  // walk from the top down.
  if (CreateDirectoryW(text, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return;

  // The root is never created: a UNC server and share ("\\server\share\",
  // also "\\?\C:\"), or a drive designator and the separators after it.
  size_t start = 0;
  if (length >= 2 && IsSeparator(text[0]) && IsSeparator(text[1])) {
    start = 2;
    for (int component = 0; component < 2; ++component) {
      while (start < length && !IsSeparator(text[start])) ++start;
      while (start < length && IsSeparator(text[start])) ++start;
    }
  } else {
    if (length >= 2 && text[1] == L':') start = 2;
    while (start < length && IsSeparator(text[start])) ++start;
  }

  // Each level is cut off in place at its separator, so no copy is needed.
  for (size_t i = start + 1; i < length; ++i) {
    if (!IsSeparator(text[i]) || IsSeparator(text[i - 1])) continue;
    const wchar_t separator = text[i];
    text[i] = L'\0';
    CreateDirectoryW(text, nullptr);
    text[i] = separator;
  }
  if (start < length) CreateDirectoryW(text, nullptr);
}

HRESULT GetUserDataFolder(WideText& folder) {
  folder.Reset();
  locator::WideStringBuffer path;
  const HRESULT result = locator::ComputeUserDataFolder(path);
  if (FAILED(result)) return result;
  if (!folder.Assign(path.Data(), static_cast<size_t>(path.Length()))) return E_OUTOFMEMORY;
  CreateFolderLevels(folder);
  return S_OK;
}

}  // namespace embedding
