#include "locator/explicit_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/debug_output_capture.h"
#include "tests/support/runtime_layout.h"
#include "tests/support/scoped_import_hook.h"
#include "tests/support/system_call_recorder.h"
#include "tests/support/test_paths.h"

namespace locator {
namespace {

using testing_support::DebugOutputCapture;
using testing_support::DebugPiece;
using testing_support::Narrow;
using testing_support::RuntimeLayout;
using testing_support::ScopedImportHook;

constexpr HRESULT kFileNotFound = static_cast<HRESULT>(0x80070002);
constexpr wchar_t kRelativeClientLibrary[] = L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";

// Plays GetModuleFileNameW for an executable at a chosen path, as Windows
// does: a path that does not fit is truncated, the size is returned and the
// last error is ERROR_INSUFFICIENT_BUFFER.
class FakeExecutablePath {
 public:
  // `failError`: the error of a failing call (empty path); `truncationError`:
  // the error that a truncated read leaves.
  explicit FakeExecutablePath(std::wstring path, DWORD failError = ERROR_SUCCESS,
                              DWORD truncationError = ERROR_INSUFFICIENT_BUFFER)
      : hook_(nullptr, "KERNEL32.dll", "GetModuleFileNameW", reinterpret_cast<void*>(&Fake)) {
    path_ = std::move(path);
    failError_ = failError;
    truncationError_ = truncationError;
    sizes_.clear();
  }
  bool Installed() const { return hook_.Installed(); }
  // The sizes that the code under test offered, one per call.
  static const std::vector<DWORD>& Sizes() { return sizes_; }

 private:
  static DWORD WINAPI Fake(HMODULE module, LPWSTR buffer, DWORD size) {
    sizes_.push_back(size);
    if (path_.empty()) {
      SetLastError(failError_);
      return 0;
    }
    const DWORD length = static_cast<DWORD>(path_.size());
    if (length < size) {
      path_.copy(buffer, length);
      buffer[length] = L'\0';
      return length;
    }
    if (size > 0) {
      path_.copy(buffer, size - 1);
      buffer[size - 1] = L'\0';
    }
    SetLastError(truncationError_);
    return size;
  }

  ScopedImportHook hook_;
  static inline std::wstring path_;
  static inline DWORD failError_ = 0;
  static inline DWORD truncationError_ = 0;
  static inline std::vector<DWORD> sizes_;
};

std::vector<DebugPiece> NotFoundPieces(const std::wstring& path) {
  return {{false, L"WebView2: Failed to find the WebView2 client dll at: "}, {true, path}, {false, L"\n"}};
}

std::vector<DebugPiece> InaccessiblePieces(const std::wstring& path) {
  return {{false, L"WebView2: skipped inaccessible "}, {true, path}, {false, L"\n"}};
}

class ExplicitFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(layout_.AddRuntimeFolder(L"rt", L"abs").empty());
    ASSERT_FALSE(layout_.AddRuntimeFolder(L"rt", L"app").empty());
  }

  // <root>\abs\rt and <root>\app\rt hold a client library; the fake
  // executable lives in <root>\app.
  RuntimeLayout layout_{L"explicit-folder"};
  const std::wstring root_ = layout_.Root();
  const std::wstring appFolder_ = root_ + L"\\app\\";
  const std::wstring exePath_ = appFolder_ + L"host.exe";
};

TEST_F(ExplicitFolder, ResolvesAbsoluteAndRelativeFolders) {
  struct Case {
    std::wstring folder;
    bool consultsExecutable;
    std::wstring testedFolder;  // the folder part of the path tested
    HRESULT result;
  };
  const Case cases[] = {
      {root_ + L"\\abs\\rt", false, root_ + L"\\abs\\rt", S_OK},
      {L"rt", true, appFolder_ + L"rt", S_OK},
      {L"..\\abs\\rt", true, appFolder_ + L"..\\abs\\rt", S_OK},
      // Two leading backslashes: a device path reaches the same files.
      {L"\\\\?\\" + root_ + L"\\abs\\rt", false, L"\\\\?\\" + root_ + L"\\abs\\rt", S_OK},
      {L"\\\\server\\share\\rt", false, L"\\\\server\\share\\rt", kFileNotFound},
      // Relative after all: placed after the executable's folder as written.
      {L"C:rt", true, appFolder_ + L"C:rt", kFileNotFound},
      {L"c:/rt", true, appFolder_ + L"c:/rt", kFileNotFound},
      {L"\\missing", true, appFolder_ + L"\\missing", kFileNotFound},
      {L"rt2", true, appFolder_ + L"rt2", kFileNotFound},
      {L"1:\\rt", true, appFolder_ + L"1:\\rt", kFileNotFound},
      {L"C:", true, appFolder_ + L"C:", kFileNotFound},
      // A trailing backslash stays, and the separator is added all the same.
      {root_ + L"\\absent\\", false, root_ + L"\\absent\\", kFileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.folder));
    FakeExecutablePath exe(exePath_);
    ASSERT_TRUE(exe.Installed());
    DebugOutputCapture output;
    WideStringBuffer path;

    EXPECT_EQ(ResolveExplicitBrowserFolder(c.folder.c_str(), path), c.result);

    const std::wstring tested = c.testedFolder + L"\\" + kRelativeClientLibrary;
    ASSERT_NE(path.Data(), nullptr);
    EXPECT_EQ(std::wstring(path.Data(), path.Length()), tested);
    EXPECT_EQ(FakeExecutablePath::Sizes().empty(), !c.consultsExecutable);
    EXPECT_EQ(output.Pieces(), c.result == S_OK ? std::vector<DebugPiece>{} : NotFoundPieces(tested));
  }
}

TEST_F(ExplicitFolder, AnExistingButUnopenableClientLibraryIsReportedTwice) {
  // Held open without sharing, the client library exists but cannot be
  // opened; a folder in its place passes the attribute test, not the open.
  const std::wstring held = root_ + L"\\abs\\rt";
  const std::wstring folderInPlace = root_ + L"\\dir\\rt";
  ASSERT_TRUE(CreateDirectoryW((root_ + L"\\dir").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(folderInPlace.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((folderInPlace + L"\\EBWebView").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((folderInPlace + L"\\EBWebView\\x64").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(RuntimeLayout::ClientLibraryPath(folderInPlace).c_str(), nullptr));

  HANDLE exclusive = CreateFileW(RuntimeLayout::ClientLibraryPath(held).c_str(), GENERIC_READ, 0, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);

  for (const std::wstring& folder : {held, folderInPlace}) {
    SCOPED_TRACE(Narrow(folder));
    DebugOutputCapture output;
    WideStringBuffer path;
    EXPECT_EQ(ResolveExplicitBrowserFolder(folder.c_str(), path), kFileNotFound);
    const std::wstring library = RuntimeLayout::ClientLibraryPath(folder);
    std::vector<DebugPiece> expected = InaccessiblePieces(library);
    for (const DebugPiece& piece : NotFoundPieces(library)) expected.push_back(piece);
    EXPECT_EQ(output.Pieces(), expected);
  }
  CloseHandle(exclusive);
  RemoveDirectoryW(RuntimeLayout::ClientLibraryPath(folderInPlace).c_str());
}

TEST_F(ExplicitFolder, CheckClientLibraryOpensAlongsideOtherUsersAndIsSilentWhenTheFileIsMissing) {
  // Another process reading, writing or deleting the library must not make it
  // inaccessible: the test opens with every kind of sharing and asks only
  // for the rights that loading needs.
  const std::wstring library = RuntimeLayout::ClientLibraryPath(root_ + L"\\abs\\rt");
  HANDLE other = CreateFileW(library.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  DebugOutputCapture output;
  testing_support::SystemCallRecorder calls;

  WideStringBuffer present;
  (void)present.Assign((root_ + L"\\abs\\rt").c_str());
  EXPECT_TRUE(CheckClientLibrary(present));
  WideStringBuffer missing;
  (void)missing.Assign((root_ + L"\\nothing").c_str());
  EXPECT_FALSE(CheckClientLibrary(missing));
  EXPECT_EQ(std::wstring(missing.Data()), root_ + L"\\nothing\\" + kRelativeClientLibrary);

  EXPECT_TRUE(output.Pieces().empty());
  const auto opens = calls.Of("CreateFileW");
  ASSERT_EQ(opens.size(), 1u) << "a missing file is never opened";
  EXPECT_EQ(opens[0].path, library);
  EXPECT_EQ(opens[0].flags, 0x00100021u);
  CloseHandle(other);
}

TEST_F(ExplicitFolder, AnExecutablePathThatIsUnreadableOrNotAbsoluteEndsTheResolution) {
  struct Case {
    const char* name;
    std::wstring exePath;  // empty: GetModuleFileNameW fails with `error`
    DWORD error;
    HRESULT result;
    std::vector<DebugPiece> output;
  };
  const Case cases[] = {
      {"access denied", L"", ERROR_ACCESS_DENIED, static_cast<HRESULT>(0x80070005),
       {{false, L"WebView2: Failed to find the app exe path.\n"}}},
      {"no count and no error", L"", ERROR_SUCCESS, E_FAIL, {}},
      {"no backslash", L"host.exe", ERROR_SUCCESS, E_FAIL, {}},
      // The folder anchored at it is relative too: never tested, although
      // a client library lies there as seen from the current directory.
      {"relative", L"app\\host.exe", ERROR_SUCCESS, kFileNotFound,
       NotFoundPieces(std::wstring(L"app\\rt\\") + kRelativeClientLibrary)},
  };
  const testing_support::ScopedCurrentDirectory current(root_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeExecutablePath exe(c.exePath, c.error);
    DebugOutputCapture output;
    WideStringBuffer path;
    EXPECT_EQ(ResolveExplicitBrowserFolder(L"rt", path), c.result);
    EXPECT_EQ(output.Pieces(), c.output);
  }
}

TEST(GetModulePath, RetriesOnceWithRoomForLongPaths) {
  struct Case {
    size_t length;  // 0: GetModuleFileNameW fails with `error`
    DWORD error;    // else the error a truncated read leaves
    std::vector<DWORD> sizes;
    HRESULT result;
  };
  const Case cases[] = {
      {259, ERROR_INSUFFICIENT_BUFFER, {260}, S_OK},
      {260, ERROR_INSUFFICIENT_BUFFER, {260, 4096}, S_OK},
      {4095, ERROR_INSUFFICIENT_BUFFER, {260, 4096}, S_OK},
      {4096, ERROR_INSUFFICIENT_BUFFER, {260, 4096}, static_cast<HRESULT>(0x8007007A)},
      // A truncated read that names no error is not retried, and yields no path.
      {260, ERROR_SUCCESS, {260}, S_OK},
      {0, ERROR_ACCESS_DENIED, {260}, static_cast<HRESULT>(0x80070005)},
      {0, ERROR_SUCCESS, {260}, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::wstring exePath;
    if (c.length > 0) exePath = L"C:\\" + std::wstring(c.length - 3, L'a');
    FakeExecutablePath exe(exePath, c.error, c.error);
    WideStringBuffer path;
    (void)path.Assign(L"stale");

    EXPECT_EQ(GetModulePath(nullptr, path), c.result);

    EXPECT_EQ(FakeExecutablePath::Sizes(), c.sizes);
    const bool whole = c.result == S_OK && c.sizes.back() > c.length;
    const std::wstring expected = whole ? exePath : L"";
    ASSERT_NE(path.Data(), nullptr);
    EXPECT_EQ(path.Length(), expected.size());
    EXPECT_TRUE(std::wstring(path.Data()) == expected);
  }
}

TEST(GetModulePath, ReadsTheRealExecutablePath) {
  WideStringBuffer path;
  ASSERT_EQ(GetModulePath(nullptr, path), S_OK);
  EXPECT_EQ(std::wstring(path.Data(), path.Length()), testing_support::TestBinDir() + L"\\explicit_folder_test.exe");
}

}  // namespace
}  // namespace locator
