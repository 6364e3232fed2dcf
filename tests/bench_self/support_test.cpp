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

// Opens the key for reading in the requested registry view (KEY_WOW64_32KEY, KEY_WOW64_64KEY, or 0
// for the default view). It reports only whether the open succeeded and closes the handle at once.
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
    // The hook lives only for this block. Destroying it must put the real import back, which the
    // check after the block verifies.
    ScopedImportHook hook(nullptr, "kernel32.dll", "GetCurrentProcessId",
                          reinterpret_cast<void*>(&FakeGetCurrentProcessId));
    ASSERT_TRUE(hook.Installed());
    EXPECT_EQ(CallGetCurrentProcessId(), 4242u);
    // Original() calls through the saved real pointer, so it must still give the real process ID
    // while the import is replaced.
    EXPECT_EQ(hook.Original<DWORD(WINAPI*)()>()(), real);
  }
  EXPECT_EQ(CallGetCurrentProcessId(), real);
}

TEST(ScopedImportHook, IsInactiveForAFunctionTheModuleDoesNotImport) {
  // A null replacement is enough here, because the hook must find no import to patch and stay
  // uninstalled.
  ScopedImportHook hook(nullptr, "kernel32.dll", "NoSuchFunctionAnywhere", nullptr);
  EXPECT_FALSE(hook.Installed());
}

TEST(DebugOutputCapture, KeepsNarrowAndWidePiecesApart) {
  DebugOutputCapture capture;
  OutputDebugStringA("WebView2: a ");
  OutputDebugStringW(L"C:\\path");
  OutputDebugStringA("\n");
  // Each call must come back as its own piece, flagged wide or narrow, with narrow text widened.
  // CountLines then joins the three pieces into one line.
  const std::vector<DebugPiece> expected{{false, L"WebView2: a "}, {true, L"C:\\path"}, {false, L"\n"}};
  EXPECT_EQ(capture.Pieces(), expected);
  EXPECT_EQ(capture.CountLines(L"WebView2: a C:\\path"), 1);
}

TEST(RegistrySandbox, WritesToTheRequestedViewAndRemovesWhatItCreated) {
  const wchar_t* key = L"Software\\NorvaleBenchTest\\Inner";
  {
    RegistrySandbox sandbox;
    // On 64-bit Windows the 32-bit view of this hive is redirected under Wow6432Node. So the value
    // must show in the 32-bit view, be absent from the 64-bit view, and appear under Wow6432Node
    // when read through the 64-bit view.
    ASSERT_TRUE(sandbox.SetString(HKEY_LOCAL_MACHINE, key, L"v", L"x", RegistryView::Wow64_32));
    EXPECT_TRUE(ValueExists(HKEY_LOCAL_MACHINE, key, KEY_WOW64_32KEY));
    EXPECT_FALSE(ValueExists(HKEY_LOCAL_MACHINE, key, KEY_WOW64_64KEY));
    EXPECT_TRUE(ValueExists(HKEY_LOCAL_MACHINE, L"Software\\Wow6432Node\\NorvaleBenchTest\\Inner", KEY_WOW64_64KEY));
  }
  // Checks the parent key the sandbox had to create, not only the leaf, so every key it created
  // must be removed on destruction.
  EXPECT_FALSE(ValueExists(HKEY_LOCAL_MACHINE, L"Software\\NorvaleBenchTest", KEY_WOW64_32KEY));
}

TEST(RegistrySandbox, LeavesKeysThatExistedBefore) {
  {
    RegistrySandbox sandbox;
    // Software already exists under HKCU, so on destruction the sandbox must remove only the value
    // it added and leave the key.
    ASSERT_TRUE(sandbox.SetDword(HKEY_CURRENT_USER, L"Software", L"NorvaleBenchValue", 7));
  }
  EXPECT_TRUE(ValueExists(HKEY_CURRENT_USER, L"Software", 0));
  DWORD data = 0, size = sizeof(data);
  // The added value must be gone, so reading it has to fail.
  EXPECT_NE(RegGetValueW(HKEY_CURRENT_USER, L"Software", L"NorvaleBenchValue", RRF_RT_REG_DWORD, nullptr, &data, &size),
            ERROR_SUCCESS);
}

#include "tests/support/system_call_recorder.h"

TEST(SystemCallRecorder, RecordsAndPassesOnRegistryAndEnvironmentCalls) {
  // Set before the recorder exists, so the read below finds the three characters "abc".
  SetEnvironmentVariableW(L"NORVALE_RECORDER_PROBE", L"abc");
  SystemCallRecorder recorder;
  wchar_t value[8] = {};
  // A buffer of 8 holds the text and its terminator, so the call returns the length 3 without the
  // terminator.
  EXPECT_EQ(GetEnvironmentVariableW(L"NORVALE_RECORDER_PROBE", value, 8), 3u);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD size = 0;
  // With no data buffer this only asks for the size. The value does not exist, so the call fails
  // with ERROR_FILE_NOT_FOUND, and the recorder must keep that as the call's result.
  RegQueryValueExW(key, L"NoSuchValue", nullptr, nullptr, nullptr, &size);
  RegCloseKey(key);

  EXPECT_EQ(recorder.EnvironmentReads(), std::vector<std::wstring>{L"NORVALE_RECORDER_PROBE"});
  const auto opens = recorder.OpensUnder(HKEY_CURRENT_USER);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].path, L"Software");
  const auto reads = recorder.Of("RegQueryValueExW");
  ASSERT_EQ(reads.size(), 1u);
  // The query went through the opened handle, yet the record must name the root the key was opened
  // under.
  EXPECT_EQ(reads[0].root, HKEY_CURRENT_USER);
  EXPECT_EQ(reads[0].name, L"NoSuchValue");
  EXPECT_EQ(reads[0].result, ERROR_FILE_NOT_FOUND);
}
