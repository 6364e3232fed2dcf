// Where the system offers its newer temporary-directory query, the user data
// folder is based on it, and it is looked up only once per process. Wine
// lacks the function, so this program supplies one: its GetProcAddress import
// is redirected before anything runs, which is why this is a program of its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "embedding/user_data_folder.h"
#include "tests/support/scoped_import_hook.h"
#include "tests/support/test_paths.h"

using testing_support::ScopedImportHook;

namespace {

using GetProcAddressFn = FARPROC(WINAPI*)(HMODULE, LPCSTR);

GetProcAddressFn realGetProcAddress = nullptr;
int lookups = 0;
int newerQueryCalls = 0;
DWORD newerQuerySizeSeen = 0;
DWORD newerQueryError = 0;
std::wstring newerQueryValue;  // empty: the query fails with newerQueryError

DWORD WINAPI FakeGetTempPath2W(DWORD size, LPWSTR buffer) {
  ++newerQueryCalls;
  newerQuerySizeSeen = size;
  if (newerQueryValue.empty()) {
    SetLastError(newerQueryError);
    return 0;
  }
  wcscpy(buffer, newerQueryValue.c_str());
  return static_cast<DWORD>(newerQueryValue.size());
}

FARPROC WINAPI FakeGetProcAddress(HMODULE module, LPCSTR name) {
  if (HIWORD(reinterpret_cast<ULONG_PTR>(name)) != 0 && strcmp(name, "GetTempPath2W") == 0) {
    ++lookups;
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&FakeGetTempPath2W));
  }
  return realGetProcAddress(module, name);
}

// Installed during static initialisation, before the first lookup can happen.
struct ProcessWideHook {
  ProcessWideHook()
      : hook(nullptr, "kernel32.dll", "GetProcAddress", reinterpret_cast<void*>(&FakeGetProcAddress)) {
    realGetProcAddress = hook.Original<GetProcAddressFn>();
  }
  ScopedImportHook hook;
} processWideHook;

int olderQueryCalls = 0;

DWORD WINAPI CountingGetTempPathW(DWORD, LPWSTR) {
  ++olderQueryCalls;
  return 0;
}

TEST(NewerTemporaryDirectoryQuery, IsPreferredAndLookedUpOnce) {
  ASSERT_TRUE(processWideHook.hook.Installed());
  const std::wstring scratch = testing_support::MakeScratchDir(L"temp-path2");
  testing_support::ScopedEnvironmentVariable unset(L"LOCALAPPDATA", nullptr);
  ScopedImportHook older(nullptr, "kernel32.dll", "GetTempPathW", reinterpret_cast<void*>(&CountingGetTempPathW));
  newerQueryValue = scratch + L"\\";

  for (int call = 0; call < 2; ++call) {
    embedding::WideText folder;
    ASSERT_EQ(embedding::GetUserDataFolder(folder), S_OK);
    EXPECT_EQ(std::wstring(folder.Get()), scratch + L"\\Norvale\\WebView2");
  }
  EXPECT_EQ(newerQueryCalls, 2);
  EXPECT_EQ(newerQuerySizeSeen, 261u);
  EXPECT_EQ(olderQueryCalls, 0);
  EXPECT_EQ(lookups, 1);

  // Its failure is the folder's failure; the older query is not tried instead.
  newerQueryValue.clear();
  newerQueryError = ERROR_ACCESS_DENIED;
  embedding::WideText folder;
  EXPECT_EQ(embedding::GetUserDataFolder(folder), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  EXPECT_EQ(olderQueryCalls, 0);
  testing_support::RemoveTree(scratch);
}

}  // namespace
