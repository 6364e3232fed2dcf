#include "locator/explicit_folder.h"

#include "common/hresult.h"
#include "common/unique_owner.h"
#include "locator/debug_output.h"
#include "locator/locator_observer.h"
#include "locator/path_text.h"

namespace locator {

namespace {

using common::HresultFromWin32;

constexpr WideStringView kClientLibraryRelative(kClientLibraryRelativePath,
                                                sizeof(kClientLibraryRelativePath) / sizeof(wchar_t) - 1);

// SYNCHRONIZE | FILE_EXECUTE | FILE_READ_DATA: what loading the library needs.
constexpr DWORD kClientLibraryAccess = 0x00100021;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

constexpr uint64_t kShortPathUnits = 260;
constexpr uint64_t kLongPathUnits = 4096;

// Index of the last backslash, or `length` when there is none.
uint64_t LastBackslash(WideStringView text) {
  for (uint64_t i = text.length; i > 0; --i) {
    if (text.data[i - 1] == L'\\') return i - 1;
  }
  return text.length;
}

}  // namespace

HRESULT ResolveExplicitBrowserFolder(const wchar_t* folder, WideStringBuffer& path) {
  const WideStringView folderText(folder);
  (void)path.Reserve(kShortPathUnits);
  (void)path.Assign(folderText);

  // Anything but an absolute folder, including "C:rt", "c:/rt" and "\rt", is
  // taken as relative to the executable's folder.
  if (!IsAbsolutePath(folderText)) {
    WideStringBuffer executable;
    const HRESULT hr = GetModulePath(nullptr, executable);
    if (hr < 0) {
      DebugWrite("WebView2: Failed to find the app exe path.\n");
      return hr;
    }
    const uint64_t slash = LastBackslash(executable.View());
    if (slash == executable.Length()) return E_FAIL;
    // Kept exactly as written: dot components and doubled separators are the
    // caller's to choose, and the file tests below judge the result.
    (void)path.Assign(executable.View().Sub(0, slash + 1));
    (void)path.Append(folderText);
  }

  if (CheckClientLibrary(path)) return S_OK;
  DebugWriteLine("WebView2: Failed to find the WebView2 client dll at: ", path.Data());
  return HresultFromWin32(ERROR_FILE_NOT_FOUND);
}

bool CheckClientLibrary(WideStringBuffer& path) {
  // The file tested here is the file loaded later, by this very path: only
  // an absolute folder names it independently of the current directory and
  // of the loader's search. A relative one is unusable, whatever lies there.
  const bool absolute = IsAbsolutePath(path.View());
  // The separator goes in unconditionally; a refused append leaves a path
  // that the file tests below reject.
  (void)path.Append(L"\\");
  (void)path.Append(kClientLibraryRelative);
  const wchar_t* libraryPath = path.Data();
  LocatorObserver* const observer = CurrentLocatorObserver();
  if (!absolute || libraryPath == nullptr || GetFileAttributesW(libraryPath) == INVALID_FILE_ATTRIBUTES) {
    if (observer != nullptr) {
      observer->ClientLibraryChecked(path.View(),
                                     absolute ? ClientLibraryState::Missing : ClientLibraryState::NotAbsolute);
    }
    return false;
  }

  // Existing is not enough: the file must open with the rights the loader
  // will ask for, or activation would fail later with a less useful error.
  const common::UniqueHandle file(CreateFileW(libraryPath, kClientLibraryAccess, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (observer != nullptr) {
    observer->ClientLibraryChecked(path.View(), file ? ClientLibraryState::Openable : ClientLibraryState::Inaccessible);
  }
  if (file) return true;
  DebugWriteLine("WebView2: skipped inaccessible ", libraryPath);
  return false;
}

HRESULT GetModulePath(HMODULE module, WideStringBuffer& path) {
  (void)path.Reserve(kShortPathUnits);
  path.Clear();
  DWORD count = GetModuleFileNameW(module, path.Data(), static_cast<DWORD>(path.Capacity()));
  if (count == path.Capacity() && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    (void)path.Reserve(kLongPathUnits);
    count = GetModuleFileNameW(module, path.Data(), static_cast<DWORD>(path.Capacity()));
  }
  if (count != 0 && count < path.Capacity()) {
    (void)path.SetLength(count);
    return S_OK;
  }
  // A truncated text may fill the storage; keep the buffer's terminator where
  // its length says.
  path.Clear();
  return HresultFromWin32(GetLastError());
}

}  // namespace locator
