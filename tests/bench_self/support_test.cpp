// The bench's own tools: import hooks, debugger-output capture and the
// registry sandbox.
#include <windows.h>

#include <gtest/gtest.h>

#include "tests/support/debug_output_capture.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/scoped_import_hook.h"

using namespace testing_support;

namespace {

DWORD WINAPI FakeGetCurrentProcessId() { return 4242; }

// Called through the import table, as production code calls it.
DWORD __attribute__((noinline)) CallGetCurrentProcessId() { return GetCurrentProcessId(); }

bool ValueExists(HKEY hive, const wchar_t* key, REGSAM view) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(hive, key, 0, KEY_READ | view, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}

}  // namespace

TEST(ScopedImportHook, ReplacesTheImportAndRestoresIt) {
  const DWORD real = CallGetCurrentProcessId();
  ASSERT_NE(real, 4242u);
  {
    ScopedImportHook hook(nullptr, "kernel32.dll", "GetCurrentProcessId",
                          reinterpret_cast<void*>(&FakeGetCurrentProcessId));
    ASSERT_TRUE(hook.Installed());
    EXPECT_EQ(CallGetCurrentProcessId(), 4242u);
    EXPECT_EQ(hook.Original<DWORD(WINAPI*)()>()(), real);
  }
  EXPECT_EQ(CallGetCurrentProcessId(), real);
}

TEST(ScopedImportHook, IsInactiveForAFunctionTheModuleDoesNotImport) {
  ScopedImportHook hook(nullptr, "kernel32.dll", "NoSuchFunctionAnywhere", nullptr);
  EXPECT_FALSE(hook.Installed());
}

TEST(DebugOutputCapture, KeepsNarrowAndWidePiecesApart) {
  DebugOutputCapture capture;
  OutputDebugStringA("WebView2: a ");
  OutputDebugStringW(L"C:\\path");
  OutputDebugStringA("\n");
  const std::vector<DebugPiece> expected{{false, L"WebView2: a "}, {true, L"C:\\path"}, {false, L"\n"}};
  EXPECT_EQ(capture.Pieces(), expected);
  EXPECT_EQ(capture.CountLines(L"WebView2: a C:\\path"), 1);
}

TEST(RegistrySandbox, WritesToTheRequestedViewAndRemovesWhatItCreated) {
  const wchar_t* key = L"Software\\NorvaleBenchTest\\Inner";
  {
    RegistrySandbox sandbox;
    ASSERT_TRUE(sandbox.SetString(HKEY_LOCAL_MACHINE, key, L"v", L"x", RegistryView::Wow64_32));
    EXPECT_TRUE(ValueExists(HKEY_LOCAL_MACHINE, key, KEY_WOW64_32KEY));
    EXPECT_FALSE(ValueExists(HKEY_LOCAL_MACHINE, key, KEY_WOW64_64KEY));
    EXPECT_TRUE(ValueExists(HKEY_LOCAL_MACHINE, L"Software\\Wow6432Node\\NorvaleBenchTest\\Inner", KEY_WOW64_64KEY));
  }
  EXPECT_FALSE(ValueExists(HKEY_LOCAL_MACHINE, L"Software\\NorvaleBenchTest", KEY_WOW64_32KEY));
}

TEST(RegistrySandbox, LeavesKeysThatExistedBefore) {
  {
    RegistrySandbox sandbox;
    ASSERT_TRUE(sandbox.SetDword(HKEY_CURRENT_USER, L"Software", L"NorvaleBenchValue", 7));
  }
  EXPECT_TRUE(ValueExists(HKEY_CURRENT_USER, L"Software", 0));
  DWORD data = 0, size = sizeof(data);
  EXPECT_NE(RegGetValueW(HKEY_CURRENT_USER, L"Software", L"NorvaleBenchValue", RRF_RT_REG_DWORD, nullptr, &data, &size),
            ERROR_SUCCESS);
}
