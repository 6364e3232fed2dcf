// The user data folder: which base is used, how the two components are
// joined to it, which directories are created, and what happens when no base
// can be had at all.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "tests/embedding/view_fixture.h"
#include "embedding/user_data_folder.h"
#include "norvale_webview2.h"
#include "tests/embedding/stand_in_entry.h"
#include "tests/support/scoped_import_hook.h"
#include "tests/support/test_paths.h"

using embedding::GetUserDataFolder;
using embedding::WideText;
using testing_support::ScopedEnvironmentVariable;
using testing_support::ScopedImportHook;

namespace {

// Returns the temporary path as GetTempPathW reports it, trailing backslash included, which is why
// the expected folders append "Norvale\\WebView2" with no separator of their own. The 261-unit
// buffer is MAX_PATH plus the terminator. If the call fails, n is 0 and the string is empty; the
// test asserts against that.
std::wstring TempDirectory() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  return std::wstring(buffer, n);
}

// True only for an existing directory: a missing path gives INVALID_FILE_ATTRIBUTES, and a plain
// file lacks the directory bit.
bool IsDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Calls GetUserDataFolder once and hands its HRESULT back through result. A folder left without
// storage becomes an empty string, so a failed call compares equal to L"".
std::wstring FolderOrError(HRESULT& result) {
  WideText folder;
  result = GetUserDataFolder(folder);
  return folder.Get() == nullptr ? std::wstring() : std::wstring(folder.Get(), folder.Length());
}

// Each test gets a fresh scratch folder that is also the current directory. TearDown restores the
// previous directory before removing the tree, because Windows will not delete a directory that is
// a process's current directory.
class UserDataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = testing_support::MakeScratchDir(L"user-data-folder");
    // Relative and drive-relative bases land below the scratch folder.
    wchar_t previous[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, previous);
    previousDirectory_ = previous;
    ASSERT_TRUE(SetCurrentDirectoryW(scratch_.c_str()));
  }
  void TearDown() override {
    SetCurrentDirectoryW(previousDirectory_.c_str());
    testing_support::RemoveTree(scratch_);
  }
  std::wstring scratch_;
  std::wstring previousDirectory_;
};

TEST_F(UserDataFolder, JoinsTheComponentsToTheBaseAndCreatesEveryLevel) {
  // A drive-relative "C:" resolves against the current directory on drive C, which is the scratch
  // folder only when the scratch folder sits on C:.
  ASSERT_EQ(scratch_.substr(0, 2), L"C:") << "the drive-relative rows expect the scratch folder on C:";
  const std::wstring temp = TempDirectory();
  ASSERT_FALSE(temp.empty());
  struct Case {
    const char* name;
    std::optional<std::wstring> base;  // none: "LOCALAPPDATA" unset
    std::wstring expected;             // the path returned
    std::wstring created;              // where that path lands, as an absolute path
  };
  // The base is joined verbatim, adding a backslash only when it lacks a trailing separator. For
  // example, "scratch\\fwd/" returns "scratch\\fwd/Norvale\\WebView2", and "C:" returns
  // "C:Norvale\\WebView2", which lands in the scratch folder. The created column is the absolute
  // place, since the file system accepts either separator. Both empty and unset fall back to the
  // temporary directory.
  const Case cases[] = {
      {"ordinary", scratch_ + L"\\local", scratch_ + L"\\local\\Norvale\\WebView2",
       scratch_ + L"\\local\\Norvale\\WebView2"},
      {"trailing backslash", scratch_ + L"\\back\\", scratch_ + L"\\back\\Norvale\\WebView2",
       scratch_ + L"\\back\\Norvale\\WebView2"},
      {"trailing slash", scratch_ + L"\\fwd/", scratch_ + L"\\fwd/Norvale\\WebView2",
       scratch_ + L"\\fwd\\Norvale\\WebView2"},
      {"doubled separators kept", scratch_ + L"\\two\\\\levels", scratch_ + L"\\two\\\\levels\\Norvale\\WebView2",
       scratch_ + L"\\two\\levels\\Norvale\\WebView2"},
      {"drive designator", L"C:", L"C:Norvale\\WebView2", scratch_ + L"\\Norvale\\WebView2"},
      {"lower-case drive designator", L"c:", L"c:Norvale\\WebView2", scratch_ + L"\\Norvale\\WebView2"},
      {"relative", L"rel\\base", L"rel\\base\\Norvale\\WebView2", scratch_ + L"\\rel\\base\\Norvale\\WebView2"},
      {"empty", L"", temp + L"Norvale\\WebView2", temp + L"Norvale\\WebView2"},
      {"unset", std::nullopt, temp + L"Norvale\\WebView2", temp + L"Norvale\\WebView2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the tree left by the previous row so that this row's creation is observed from
    // nothing; rows under the temporary directory are cleaned after the loop.
    testing_support::RemoveTree(scratch_ + L"\\Norvale");
    // nullptr unsets the variable for this row.
    ScopedEnvironmentVariable variable(L"LOCALAPPDATA", c.base ? c.base->c_str() : nullptr);
    HRESULT result = E_FAIL;
    EXPECT_EQ(FolderOrError(result), c.expected);
    EXPECT_EQ(result, S_OK);
    EXPECT_TRUE(IsDirectory(c.created));
    // Asking again finds everything in place and answers the same.
    EXPECT_EQ(FolderOrError(result), c.expected);
  }
  // The empty and unset rows created folders under the real temporary directory. They are removed
  // innermost first, since RemoveDirectoryW removes only empty directories.
  RemoveDirectoryW((temp + L"Norvale\\WebView2").c_str());
  RemoveDirectoryW((temp + L"Norvale").c_str());
}

// The base lies below a plain file, so no level can be created, yet the call still answers S_OK
// with the joined path.
TEST_F(UserDataFolder, ABaseWhereNothingCanBeCreatedStillGivesThePath) {
  const std::wstring file = scratch_ + L"\\a-file";
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  const std::wstring base = file + L"\\below";
  ScopedEnvironmentVariable variable(L"LOCALAPPDATA", base.c_str());
  HRESULT result = E_FAIL;
  EXPECT_EQ(FolderOrError(result), base + L"\\Norvale\\WebView2");
  EXPECT_EQ(result, S_OK);
  EXPECT_FALSE(IsDirectory(base));
}

// ---------------------------------------------------------------------------
// The environment read, through a hook that answers for "LOCALAPPDATA".

using GetEnvironmentVariableWFn = DWORD(WINAPI*)(LPCWSTR, LPWSTR, DWORD);
// Taken from the hook's original so that every other variable name reads the real environment.
GetEnvironmentVariableWFn realGetEnvironmentVariableW = nullptr;
DWORD environmentAnswer = 0;    // the count the hook returns
DWORD environmentSizeSeen = 0;  // the buffer size the library announced

// As the system does, a fitting value returns its count without the terminator. Here the same
// answer is returned when it does not fit, so with a 32768-unit buffer an answer of 32768 means
// "too long".
DWORD WINAPI FakeGetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  if (wcscmp(name, L"LOCALAPPDATA") != 0) return realGetEnvironmentVariableW(name, buffer, size);
  environmentSizeSeen = size;
  // A value that fits is stored as the system would; one that does not is
  // only reported by its size.
  if (environmentAnswer < size) {
    for (DWORD i = 0; i < environmentAnswer; ++i) buffer[i] = L'a';
    buffer[environmentAnswer] = L'\0';
  }
  return environmentAnswer;
}

// With a 32768-unit buffer, 32767 fits (32767 < 32768) and yields 32767 'a's plus the components.
// 32768 and 40000 are reported as not fitting, and the library falls back to the temporary
// directory.
TEST_F(UserDataFolder, AValueThatDoesNotFitTheBufferSwitchesToTheTemporaryDirectory) {
  ScopedImportHook hook(nullptr, "kernel32.dll", "GetEnvironmentVariableW",
                        reinterpret_cast<void*>(&FakeGetEnvironmentVariableW));
  ASSERT_TRUE(hook.Installed());
  realGetEnvironmentVariableW = hook.Original<GetEnvironmentVariableWFn>();
  struct Case {
    DWORD answer;
    std::wstring expected;
  };
  const Case cases[] = {
      {32767, std::wstring(32767, L'a') + L"\\Norvale\\WebView2"},
      {32768, TempDirectory() + L"Norvale\\WebView2"},
      {40000, TempDirectory() + L"Norvale\\WebView2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    environmentAnswer = c.answer;
    HRESULT result = E_FAIL;
    EXPECT_EQ(FolderOrError(result), c.expected);
    // The library announces the same 32768-unit buffer on every read.
    EXPECT_EQ(environmentSizeSeen, 32768u);
  }
}

// ---------------------------------------------------------------------------
// No usable "LOCALAPPDATA" and no temporary directory: a failure, not a path.

std::wstring tempValue;   // stored when it fits
DWORD tempAnswer = 0;     // the count the hook returns
DWORD tempError = 0;      // the last error it leaves
DWORD tempSizeSeen = 0;   // the buffer size the library announced
// Reset in SetUp; zero after a query means the library never called GetTempPathW, because it used
// the newer query instead.
int tempCalls = 0;

// Copies tempValue only when it fits with its terminator, but returns tempAnswer regardless. A row
// can therefore report a count with no text stored, as a too-long answer does.
DWORD WINAPI FakeGetTempPathW(DWORD size, LPWSTR buffer) {
  ++tempCalls;
  tempSizeSeen = size;
  if (tempValue.size() < size) wcscpy(buffer, tempValue.c_str());
  SetLastError(tempError);
  return tempAnswer;
}

// Combines an unset "LOCALAPPDATA" with a hooked GetTempPathW, so the temporary directory is the
// only base left. The hook is installed after the base SetUp and removed before the base TearDown.
class NoTemporaryDirectory : public UserDataFolder {
 protected:
  void SetUp() override {
    UserDataFolder::SetUp();
    hook_ = std::make_unique<ScopedImportHook>(nullptr, "kernel32.dll", "GetTempPathW",
                                               reinterpret_cast<void*>(&FakeGetTempPathW));
    ASSERT_TRUE(hook_->Installed());
    tempCalls = 0;
  }
  void TearDown() override {
    hook_.reset();
    UserDataFolder::TearDown();
  }
  ScopedEnvironmentVariable unset_{L"LOCALAPPDATA", nullptr};
  std::unique_ptr<ScopedImportHook> hook_;
};

TEST_F(NoTemporaryDirectory, TheQuerysErrorBecomesTheResult) {
  // A temporary directory of exactly 260 units, the most that fits.
  const std::wstring longest = scratch_ + L"\\" + std::wstring(259 - scratch_.size() - 1, L'b') + L"\\";
  ASSERT_EQ(longest.size(), 260u);
  struct Case {
    const char* name;
    DWORD answer;
    DWORD error;
    HRESULT result;
  };
  // 260 units fit the 261-unit buffer with the terminator; 261 and 300 do not and give E_FAIL. A
  // zero answer becomes HRESULT_FROM_WIN32 of the last error, or E_FAIL when that error is 0.
  const Case cases[] = {
      {"fails with an error", 0, ERROR_ACCESS_DENIED, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)},
      {"fails without an error", 0, 0, E_FAIL},
      {"does not fit", 300, 0, E_FAIL},
      {"one unit too long", 261, 0, E_FAIL},
      {"just fits", 260, 0, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the row that fits stores text; the other rows report a count alone.
    tempValue = c.answer == 260 ? longest : L"";
    tempAnswer = c.answer;
    tempError = c.error;
    HRESULT result = S_OK;
    const std::wstring folder = FolderOrError(result);
    if (tempCalls == 0) GTEST_SKIP() << "this system has its newer temporary-directory query";
    // MAX_PATH + 1.
    EXPECT_EQ(tempSizeSeen, 261u);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(folder, SUCCEEDED(c.result) ? longest + L"Norvale\\WebView2" : L"");
  }
}

TEST_F(NoTemporaryDirectory, CreateReturnsTheFailureAndEndsTheCreation) {
  using embedding_test::LocatorEntry;
  tempValue.clear();
  tempAnswer = 0;
  tempError = ERROR_PATH_NOT_FOUND;
  LocatorEntry::Reset();
  // The create fails before the window is touched, so any non-null value serves.
  const HWND window = reinterpret_cast<HWND>(static_cast<INT_PTR>(0x1234));  // never used on this path
  EXPECT_EQ(webview2_create(window, L"https://x.example/"), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  if (tempCalls == 0) GTEST_SKIP() << "this system has its newer temporary-directory query";
  EXPECT_FALSE(embedding_test::Snapshot().creation_pending);
  EXPECT_TRUE(embedding_test::Snapshot().com_initialized) << "balanced by webview2_destroy, not here";
  // The failure ends creation before the locator entry is ever called.
  EXPECT_TRUE(LocatorEntry::Calls().empty());
  // Nothing is under way, so a new creation is not refused with -2.
  EXPECT_EQ(webview2_create(window, L"https://x.example/"), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  // Releases the apartment the failed creates initialized, which the next check confirms.
  webview2_destroy();
  EXPECT_FALSE(embedding_test::Snapshot().com_initialized);
}

}  // namespace
