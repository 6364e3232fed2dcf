// Activation of a client library, against real files under Wine: what is
// loaded and called, what each failure writes to the debugger output, and
// when the library is let go again.
#include "locator/client_activation.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "tests/stand_in_runtime/stand_in_control.h"
#include "tests/support/debug_output_capture.h"
#include "tests/support/fake_com_object.h"
#include "tests/support/test_paths.h"

using namespace testing_support;
using locator::ActivateClientLibrary;

namespace {

constexpr wchar_t kLoadLibraryMessage[] =
    L"WebView2: CoreWebView2Environment failed when trying to LoadLibrary: hr=0x";
constexpr wchar_t kCallIntoMessage[] =
    L"WebView2: CoreWebView2Environment failed when trying to call into EmbeddedBrowserWebView.dll. hr=0x";
constexpr wchar_t kModNotFoundNote[] =
    L"\nWebView2: This error (0x8007007E) typically indicates missing binaries or an architecture mismatch. "
    L"Please ensure the correct binaries (norvale_webview2.dll, EmbeddedBrowserWebView.dll, etc.) for the "
    L"target architecture (x86/x64/ARM64) are deployed";

// An environment-completed handler that counts its Invokes.
class CountingHandler final : public FakeEnvironmentHandlerBase {
 public:
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT, ICoreWebView2Environment*) override {
    ++invokes_;
    return S_OK;
  }

  int Invokes() const { return invokes_; }

 private:
  int invokes_ = 0;
};

// Stands for the caller's environment options: only its address travels,
// so it answers no interface at all.
class OpaqueOptions final : public FakeUnknown<IUnknown, IID_IUnknown> {
 protected:
  bool Answers(REFIID) const override { return false; }
};

std::wstring HexOf(HRESULT hr) {
  wchar_t text[9];
  swprintf(text, 9, L"%08X", static_cast<unsigned>(hr));
  return text;
}

bool WriteTextFile(const std::wstring& path, const char* text) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
  CloseHandle(file);
  return ok != FALSE;
}

// A private copy of one stand-in variant, so that whether it stays loaded
// depends on this test alone.
class PrivateStandIn {
 public:
  PrivateStandIn(const wchar_t* variant, const std::wstring& tag)
      : folder_(MakeScratchDir(L"activation-" + tag)),
        path_(folder_ + L"\\EmbeddedBrowserWebView.dll"),
        copied_(CopyFileCreatingFolders(StandInPath(variant), path_)) {}
  ~PrivateStandIn() {
    // Drop a reference the code under test kept on purpose, so the folder can go.
    while (HMODULE module = GetModuleHandleW(path_.c_str())) {
      if (!FreeLibrary(module)) break;
    }
    RemoveTree(folder_);
  }
  bool Copied() const { return copied_; }
  const std::wstring& Path() const { return path_; }
  bool Loaded() const { return GetModuleHandleW(path_.c_str()) != nullptr; }

 private:
  std::wstring folder_;
  std::wstring path_;
  bool copied_;
};

// --- Failures to load or to find the export ---------------------------------

TEST(ActivateClientLibrary, AMissingFileReportsModNotFoundWithTheNoteOnItsOwnLine) {
  const std::wstring folder = MakeScratchDir(L"activation-missing");
  const std::wstring path = folder + L"\\EmbeddedBrowserWebView.dll";
  DebugOutputCapture capture;
  CountingHandler handler;
  const HRESULT hr = ActivateClientLibrary(path.c_str(), true, 0, nullptr, nullptr, &handler);
  RemoveTree(folder);

  EXPECT_EQ(hr, static_cast<HRESULT>(0x8007007E));
  const std::vector<DebugPiece> expected{{true, kLoadLibraryMessage}, {true, L"8007007E"}, {true, L" path="},
                                         {true, path},                {true, kModNotFoundNote}, {true, L"\n"}};
  EXPECT_EQ(capture.Pieces(), expected);
  EXPECT_EQ(capture.CountLines(std::wstring(kLoadLibraryMessage) + L"8007007E path=" + path), 1);
  EXPECT_EQ(capture.CountLines(std::wstring(kModNotFoundNote + 1)), 1);
  EXPECT_EQ(handler.References(), 1);
}

TEST(ActivateClientLibrary, AFileThatIsNotAnImageReportsItsErrorAndPathWithoutTheNote) {
  const std::wstring folder = MakeScratchDir(L"activation-text");
  const std::wstring path = folder + L"\\x.dll";
  ASSERT_TRUE(WriteTextFile(path, "this is not a library\r\n"));
  DebugOutputCapture capture;
  const HRESULT hr = ActivateClientLibrary(path.c_str(), true, 1, nullptr, nullptr, nullptr);
  RemoveTree(folder);

  // ERROR_BAD_EXE_FORMAT, converted.
  EXPECT_EQ(hr, static_cast<HRESULT>(0x800700C1));
  const std::vector<DebugPiece> expected{{true, kLoadLibraryMessage}, {true, HexOf(hr)}, {true, L" path="},
                                         {true, path},                {true, L"\n"}};
  EXPECT_EQ(capture.Pieces(), expected);
}

TEST(ActivateClientLibrary, ALibraryWithoutTheCreationExportReportsCallIntoAndIsFreed) {
  PrivateStandIn library(L"no_export", L"no-export");
  ASSERT_TRUE(library.Copied());
  DebugOutputCapture capture;
  CountingHandler handler;
  const HRESULT hr = ActivateClientLibrary(library.Path().c_str(), true, 0, nullptr, nullptr, &handler);

  EXPECT_EQ(hr, static_cast<HRESULT>(0x8007007F));
  const std::vector<DebugPiece> expected{{true, kCallIntoMessage}, {true, L"8007007F"}, {true, L"\n"}};
  EXPECT_EQ(capture.Pieces(), expected);
  // It exports "DllCanUnloadNow", so activation gave its reference back.
  EXPECT_FALSE(library.Loaded());
  EXPECT_EQ(handler.References(), 1);
}

// The dying child ends with its exception code instead of waiting for a
// crash debugger to attach.
LONG WINAPI EndWithExceptionCode(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }

// Stopped on purpose, not by a stray read through the null pointer.
bool StoppedOnPurpose(int exitCode) {
  const auto code = static_cast<DWORD>(exitCode);
  return code != 0 && code != STATUS_ACCESS_VIOLATION;
}

TEST(ActivateClientLibraryDeathTest, ANullOrRelativePathIsACallersBug) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each relative form would reach the loader's search, which can find
  // another file than the one that was tested; none is loaded.
  const wchar_t* const paths[] = {nullptr, L"EmbeddedBrowserWebView.dll", L"rt\\EmbeddedBrowserWebView.dll",
                                  L"C:EmbeddedBrowserWebView.dll", L"\\rt\\EmbeddedBrowserWebView.dll",
                                  L"c:/rt/EmbeddedBrowserWebView.dll"};
  for (const wchar_t* path : paths) {
    EXPECT_EXIT(
        {
          SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
          SetUnhandledExceptionFilter(&EndWithExceptionCode);
          ActivateClientLibrary(path, true, 0, nullptr, nullptr, nullptr);
          std::exit(0);
        },
        StoppedOnPurpose, "")
        << (path != nullptr ? std::string(path, path + wcslen(path)) : std::string("null"));
  }
}

// --- Calling the export ------------------------------------------------------

class ActivateWithStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(client_.Ok()) << "stand-in not built";
    client_.Reset();
  }
  void TearDown() override { client_.Reset(); }

  const std::wstring path_ = StandInPath(L"normal");
  StandInClient client_{path_.c_str()};
};

TEST_F(ActivateWithStandIn, HandsTheRequestToTheExportUnchangedAndReturnsItsResult) {
  struct Case {
    const char* label;
    bool flag;
    int32_t runtimeKind;
    const wchar_t* userDataFolder;
    bool withOptions;
  };
  const Case cases[] = {
      {"installed runtime, nothing optional", true, 0, nullptr, false},
      {"explicit folder with data folder and options", true, 1, L"C:\\Users\\u\\AppData\\Local\\Norvale\\WebView2", true},
      {"edge view, flag passed as given", false, 2, L"D:\\d", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    client_.Reset();
    CountingHandler handler;
    OpaqueOptions options;
    IUnknown* optionsArgument = c.withOptions ? &options : nullptr;
    DebugOutputCapture capture;
    const HRESULT hr =
        ActivateClientLibrary(path_.c_str(), c.flag, c.runtimeKind, c.userDataFolder, optionsArgument, &handler);
    EXPECT_EQ(hr, S_OK);
    EXPECT_TRUE(capture.Pieces().empty());

    const StandInJournal journal = client_.Journal();
    ASSERT_EQ(journal.exportCalls, 1);
    const StandInExportCall& call = StandInClient::LastExport(journal);
    EXPECT_EQ(call.flag, c.flag);
    EXPECT_EQ(call.runtimeKind, c.runtimeKind);
    EXPECT_EQ(call.userDataFolder.wasNull != FALSE, c.userDataFolder == nullptr);
    if (c.userDataFolder != nullptr) {
      EXPECT_STREQ(call.userDataFolder.text, c.userDataFolder);
    }
    EXPECT_EQ(call.environmentOptions, static_cast<void*>(optionsArgument));
    EXPECT_FALSE(call.handlerWasNull);
    // No reference is taken on the options on their way through.
    EXPECT_EQ(options.References(), 1);

    // The runtime reports later, on this thread, exactly once.
    EXPECT_TRUE(StandInPumpUntil([&] { return handler.Invokes() > 0 && client_.Journal().heldHandlers == 0; }));
    EXPECT_EQ(handler.Invokes(), 1);
    EXPECT_EQ(handler.References(), 1);
  }
}

TEST_F(ActivateWithStandIn, AFailingExportResultIsReturnedUnchangedWithoutAMessage) {
  StandInConfig config = {};
  config.exportFailCount = 1;
  config.exportFailResult = static_cast<HRESULT>(0x80070005);
  client_.Configure(config);
  CountingHandler handler;
  DebugOutputCapture capture;
  EXPECT_EQ(ActivateClientLibrary(path_.c_str(), true, 0, nullptr, nullptr, &handler),
            static_cast<HRESULT>(0x80070005));
  EXPECT_TRUE(capture.Pieces().empty());
  EXPECT_EQ(client_.Journal().exportCalls, 1);
  EXPECT_EQ(handler.References(), 1);
}

TEST_F(ActivateWithStandIn, ANullHandlerReachesTheExportAsNull) {
  DebugOutputCapture capture;
  const HRESULT hr = ActivateClientLibrary(path_.c_str(), true, 0, nullptr, nullptr, nullptr);
  const StandInJournal journal = client_.Journal();
  ASSERT_EQ(journal.exportCalls, 1);
  EXPECT_TRUE(StandInClient::LastExport(journal).handlerWasNull);
  // The stand-in refuses it, and its answer comes back unchanged.
  EXPECT_EQ(hr, E_POINTER);
  EXPECT_EQ(hr, StandInClient::LastExport(journal).result);
  EXPECT_TRUE(capture.Pieces().empty());
}

// --- Letting the library go ---------------------------------------------------

TEST(ActivateClientLibrary, FreesTheLibraryAfterTheCallExactlyWhenItSaysItCanBeUnloaded) {
  struct Case {
    const wchar_t* variant;
    HRESULT result;
    bool staysLoaded;
  };
  // A null handler is refused at once, so the stand-in has no work pending
  // that would keep it loaded by itself.
  const Case cases[] = {
      {L"normal", E_POINTER, false},
      {L"no_unload", E_POINTER, true},
      {L"no_export", static_cast<HRESULT>(0x8007007F), false},
      {L"unload_contract", E_POINTER, false},
  };
  for (const auto& c : cases) {
    const std::string label(c.variant, c.variant + wcslen(c.variant));
    SCOPED_TRACE(label);
    PrivateStandIn library(c.variant, L"free-" + std::wstring(c.variant));
    ASSERT_TRUE(library.Copied());
    ASSERT_FALSE(library.Loaded());
    EXPECT_EQ(ActivateClientLibrary(library.Path().c_str(), true, 0, nullptr, nullptr, nullptr), c.result);
    EXPECT_EQ(library.Loaded(), c.staysLoaded);
  }
}

// A client library that answers DllCanUnloadNow as the COM contract says, and
// keeps no reference on itself, is asked after the call: with a completion
// still to come it says S_FALSE and stays loaded (for the process), so the
// completion arrives into a mapped library.
TEST(ActivateClientLibrary, AskedAfterTheCallALibraryThatIsNotDoneStaysLoaded) {
  PrivateStandIn library(L"unload_contract", L"contract");
  ASSERT_TRUE(library.Copied());
  CountingHandler handler;
  EXPECT_EQ(ActivateClientLibrary(library.Path().c_str(), true, 0, nullptr, nullptr, &handler), S_OK);
  ASSERT_TRUE(library.Loaded()) << "freed while it said it could not be unloaded";
  EXPECT_TRUE(StandInPumpUntil([&] { return handler.Invokes() == 1; })) << "the completion never arrived";
  EXPECT_TRUE(library.Loaded());
}

// --- Hex digits ----------------------------------------------------------------

TEST(FormatHexBytes, WritesTwoUppercaseDigitsPerByteInTheChosenOrder) {
  struct Case {
    const char* label;
    std::vector<uint8_t> bytes;
    bool reversed;
    const wchar_t* digits;
  };
  auto memoryOrder = [](uint32_t value) {
    std::vector<uint8_t> bytes(4);
    memcpy(bytes.data(), &value, 4);
    return bytes;
  };
  const Case cases[] = {
      {"HRESULT, most significant first", memoryOrder(0x8007007E), true, L"8007007E"},
      {"leading zeros kept", memoryOrder(0x7E), true, L"0000007E"},
      {"HRESULT in memory order", memoryOrder(0x8007007E), false, L"7E000780"},
      {"every digit", {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, false, L"0123456789ABCDEF"},
      {"odd count reversed", {0xAB, 0xCD, 0x01}, true, L"01CDAB"},
      {"nothing", {}, true, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    locator::WideStringBuffer out;
    ASSERT_TRUE(out.Assign(L"previous content, longer than any result"));
    EXPECT_TRUE(locator::FormatHexBytes(c.bytes.data(), c.bytes.size(), c.reversed, out));
    EXPECT_TRUE(out.Equals(c.digits)) << std::wstring(out.Data(), out.Length()).c_str();
    EXPECT_EQ(out.Data()[out.Length()], L'\0');
  }
}

}  // namespace

#include "tests/support/scoped_import_hook.h"

namespace {

HMODULE WINAPI LoadFailsWithoutAnError(LPCWSTR) {
  SetLastError(ERROR_SUCCESS);
  return nullptr;
}

decltype(&GetProcAddress) g_realGetProcAddress = nullptr;

FARPROC WINAPI LookupFailsWithoutAnError(HMODULE module, LPCSTR name) {
  if (strcmp(name, "CreateWebViewEnvironmentWithOptionsInternal") == 0) {
    SetLastError(ERROR_SUCCESS);
    return nullptr;
  }
  return g_realGetProcAddress(module, name);
}

}  // namespace

// A failure that leaves no error code must not pass for an accepted request:
// nothing would ever report to the handler.
TEST(ActivateClientLibrary, AFailureWithoutAnErrorCodeIsStillAFailure) {
  {
    ScopedImportHook load(nullptr, "KERNEL32.dll", "LoadLibraryW", reinterpret_cast<void*>(&LoadFailsWithoutAnError));
    ASSERT_TRUE(load.Installed());
    DebugOutputCapture capture;
    EXPECT_EQ(ActivateClientLibrary(L"C:\\rt\\EmbeddedBrowserWebView.dll", true, 0, nullptr, nullptr, nullptr),
              E_FAIL);
    EXPECT_EQ(capture.Text(),
              L"WebView2: CoreWebView2Environment failed when trying to LoadLibrary: hr=0x80004005"
              L" path=C:\\rt\\EmbeddedBrowserWebView.dll\n");
  }
  {
    PrivateStandIn standIn(L"normal", L"no-error");
    ASSERT_TRUE(standIn.Copied());
    ScopedImportHook lookup(nullptr, "KERNEL32.dll", "GetProcAddress",
                            reinterpret_cast<void*>(&LookupFailsWithoutAnError));
    ASSERT_TRUE(lookup.Installed());
    g_realGetProcAddress = lookup.Original<decltype(&GetProcAddress)>();
    DebugOutputCapture capture;
    EXPECT_EQ(ActivateClientLibrary(standIn.Path().c_str(), true, 0, nullptr, nullptr, nullptr), E_FAIL);
    EXPECT_EQ(capture.Text(),
              L"WebView2: CoreWebView2Environment failed when trying to call into EmbeddedBrowserWebView.dll."
              L" hr=0x80004005\n");
  }
}
