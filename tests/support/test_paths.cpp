/*
 * Derives test paths from the running executable's full path and gives scratch-folder and
 * scoped-state helpers over plain Win32 calls. MakeScratchDir first removes any leftover folder
 * with the same tag and process id, then creates each missing level with CreateFolders; RemoveTree
 * deletes depth-first. The two scoped classes save the current value in their constructor and put
 * it back in their destructor.
 */
#include "tests/support/test_paths.h"

#include <windows.h>


#include <vector>

namespace testing_support {

namespace {
std::wstring TestExePath() {
  // 32768 wide characters leaves room for the longest extended-length path; the count
  // GetModuleFileNameW returns sets the length.
  std::vector<wchar_t> buffer(32768);
  DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  return std::wstring(buffer.data(), n);
}
}  // namespace

std::wstring TestBinDir() {
  const std::wstring path = TestExePath();
  // find_last_of accepts either separator: C:\bin\x_test.exe gives C:\bin.
  return path.substr(0, path.find_last_of(L"\\/"));
}

std::wstring TestExeName() {
  const std::wstring path = TestExePath();
  return path.substr(path.find_last_of(L"\\/") + 1);
}

std::wstring BuiltDllPath() { return TestBinDir() + L"\\norvale_webview2.dll"; }

std::wstring StandInPath(const std::wstring& variant) {
  return TestBinDir() + L"\\stand_in\\" + variant + L"\\EmbeddedBrowserWebView.dll";
}

static bool CreateFolders(const std::wstring& folder) {
  // The search starts at index 3 to pass a drive root such as C:\. For C:\a\b the first part is
  // C:\a; the next find yields npos, and substr then takes the whole folder before the loop ends.
  for (size_t pos = folder.find(L'\\', 3); ; pos = folder.find(L'\\', pos + 1)) {
    const std::wstring part = folder.substr(0, pos);
    // An existing level is not an error, so repeated calls succeed.
    if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    if (pos == std::wstring::npos) return true;
  }
}

std::wstring MakeScratchDir(const std::wstring& tag) {
  wchar_t temp[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, temp);
  // The process id keeps parallel test processes using the same tag apart.
  std::wstring folder = std::wstring(temp) + L"norvale-tests\\" + tag + L"-" + std::to_wstring(GetCurrentProcessId());
  // Removing first empties a folder left by an earlier process that had the same id.
  RemoveTree(folder);
  CreateFolders(folder);
  return folder;
}

void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = folder + L"\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(child);
      } else {
        // Clearing the attributes first lets read-only files be deleted.
        SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  // The folder itself goes last, once its children are gone.
  RemoveDirectoryW(folder.c_str());
}

bool CopyFileCreatingFolders(const std::wstring& from, const std::wstring& to) {
  const size_t slash = to.find_last_of(L'\\');
  if (slash != std::wstring::npos && !CreateFolders(to.substr(0, slash))) return false;
  return CopyFileW(from.c_str(), to.c_str(), FALSE) != FALSE;
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(const wchar_t* name, const wchar_t* value) : name_(name) {
  // A size query returns the length including the terminator, or 0 when the variable is unset,
  // which counts as having no old value.
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n > 0) {
    std::vector<wchar_t> buffer(n);
    GetEnvironmentVariableW(name, buffer.data(), n);
    old_.assign(buffer.data());
    had_ = true;
  }
  SetEnvironmentVariableW(name, value);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
  // Puts back the old value, or removes the variable when it was unset before.
  SetEnvironmentVariableW(name_.c_str(), had_ ? old_.c_str() : nullptr);
}

ScopedCurrentDirectory::ScopedCurrentDirectory(const std::wstring& folder) {
  wchar_t old[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, old);
  old_ = old;
  ok_ = SetCurrentDirectoryW(folder.c_str()) != FALSE;
}

ScopedCurrentDirectory::~ScopedCurrentDirectory() { SetCurrentDirectoryW(old_.c_str()); }

}  // namespace testing_support
