// What the DLL trusts, observed through its own imports: at high integrity
// (Wine's own answer) the process environment and the user's policies cannot
// steer it, system libraries come only from the system folder, and the
// client library is only ever loaded by a full path.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>

#include "tests/stand_in_runtime/stand_in_control.h"
#include "tests/support/built_dll.h"
#include "tests/support/runtime_layout.h"
#include "tests/support/system_call_recorder.h"
#include "tests/support/test_paths.h"

using namespace testing_support;

namespace {

const wchar_t kPolicyRoot[] = L"Software\\Policies\\Microsoft\\Edge\\WebView2";

std::wstring Lower(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return towlower(c); });
  return text;
}

bool StartsWith(const std::wstring& text, const std::wstring& prefix) {
  return Lower(text).compare(0, prefix.size(), Lower(prefix)) == 0;
}

bool IsFullPath(const std::wstring& path) {
  const bool drive = path.size() >= 3 && iswalpha(path[0]) && path[1] == L':' && path[2] == L'\\';
  const bool unc = path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\';
  return drive || unc;
}


// Creates a view and waits until it navigated, or returns the failure.
int CreateAndSettle(const BuiltDll& dll, const HostWindow& host, const StandInClient* standIn) {
  const LONG before = standIn != nullptr ? standIn->Journal().navigateCalls : 0;
  const int result = dll.Create(host.Get(), L"https://example.org/");
  if (result == 0 && standIn != nullptr) {
    StandInPumpUntil([&] { return standIn->Journal().navigateCalls > before; });
  }
  return result;
}

}  // namespace

TEST(HighIntegrity, OnlyTheEdgeViewVariableIsReadAndNoUserPolicyKeyIsOpened) {
  RuntimeLayout layout(L"security-env");
  // Only a per-user runtime: discovery must still read the per-user entries.
  const std::wstring folder = layout.Install(HKEY_CURRENT_USER, kStableChannel, L"120.0.2210.91");
  ASSERT_FALSE(folder.empty());
  // Everything below would redirect the DLL if it were consulted.
  ScopedEnvironmentVariable browser(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"C:\\nowhere");
  ScopedEnvironmentVariable userData(L"WEBVIEW2_USER_DATA_FOLDER", L"C:\\elsewhere");
  ScopedEnvironmentVariable channels(L"WEBVIEW2_RELEASE_CHANNELS", L"2");
  ScopedEnvironmentVariable kind(L"WEBVIEW2_CHANNEL_SEARCH_KIND", L"1");
  ScopedEnvironmentVariable preference(L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", L"1");
  RegistrySandbox policies;
  const std::wstring root = kPolicyRoot;
  ASSERT_TRUE(policies.SetString(HKEY_CURRENT_USER, root + L"\\BrowserExecutableFolder", L"*", L"C:\\nowhere"));
  ASSERT_TRUE(policies.SetString(HKEY_CURRENT_USER, root + L"\\UserDataFolder", L"*", L"C:\\elsewhere"));
  // A machine policy root, so that settings are looked up at all.
  ASSERT_TRUE(policies.SetString(HKEY_LOCAL_MACHINE, root + L"\\ReleaseChannels", L"other.exe", L"3"));

  BuiltDll dll;
  ASSERT_TRUE(dll.Ok());
  StandInClient standIn(RuntimeLayout::ClientLibraryPath(folder).c_str());
  ASSERT_TRUE(standIn.Ok());
  HostWindow host;
  SystemCallRecorder recorder(dll.Module());

  ASSERT_EQ(CreateAndSettle(dll, host, &standIn), 0);
  dll.Destroy();

  std::vector<std::wstring> webviewVariables;
  for (const auto& name : recorder.EnvironmentReads()) {
    if (StartsWith(name, L"WEBVIEW2_")) webviewVariables.push_back(name);
  }
  EXPECT_EQ(webviewVariables, std::vector<std::wstring>(webviewVariables.size(), L"WEBVIEW2_USE_EDGE_VIEW"));
  EXPECT_FALSE(webviewVariables.empty());

  bool readUserUpdaterEntry = false;
  for (const auto& open : recorder.OpensUnder(HKEY_CURRENT_USER)) {
    EXPECT_FALSE(StartsWith(open.path, L"Software\\Policies")) << "opened HKCU\\" << open.path.c_str();
    readUserUpdaterEntry |= StartsWith(open.path, L"Software\\Microsoft\\EdgeUpdate\\ClientState");
  }
  EXPECT_TRUE(readUserUpdaterEntry);

  const StandInJournal journal = standIn.Journal();
  ASSERT_GE(journal.exportCalls, 1);
  EXPECT_EQ(StandInClient::LastExport(journal).runtimeKind, 0);
  EXPECT_EQ(std::wstring(StandInClient::LastExport(journal).userDataFolder.text).find(L"elsewhere"),
            std::wstring::npos);
}

TEST(SystemLibraries, AreLoadedOnlyFromTheSystemFolder) {
  // No runtime at all (each failed attempt writes an event, which needs
  // ADVAPI32) and a policy root (each lookup asks for the application's
  // identity, which needs shell32).
  RegistrySandbox policies;
  ASSERT_TRUE(policies.SetString(HKEY_LOCAL_MACHINE, std::wstring(kPolicyRoot) + L"\\BrowserExecutableFolder",
                                 L"other.exe", L"C:\\rt"));
  BuiltDll dll;
  ASSERT_TRUE(dll.Ok());
  HostWindow host;
  SystemCallRecorder recorder(dll.Module());

  EXPECT_EQ(dll.Create(host.Get(), L"https://example.org/"), static_cast<int>(0x80070002));
  dll.Destroy();

  int advapi = 0, shell = 0;
  for (const auto& load : recorder.Of("LoadLibraryExW")) {
    const std::wstring name = Lower(load.path);
    if (name.find(L"advapi32") == std::wstring::npos && name.find(L"shell32") == std::wstring::npos) continue;
    advapi += name.find(L"advapi32") != std::wstring::npos;
    shell += name.find(L"shell32") != std::wstring::npos;
    EXPECT_EQ(load.flags, static_cast<DWORD>(LOAD_LIBRARY_SEARCH_SYSTEM32)) << load.path.c_str();
    EXPECT_EQ(load.path.find_first_of(L"\\/"), std::wstring::npos) << load.path.c_str();
  }
  EXPECT_GE(advapi, 1);
  EXPECT_GE(shell, 1);
  for (const auto& load : recorder.Of("LoadLibraryW")) {
    const std::wstring name = Lower(load.path);
    EXPECT_EQ(name.find(L"advapi32"), std::wstring::npos);
    EXPECT_EQ(name.find(L"shell32"), std::wstring::npos);
  }
}

TEST(ClientLibrary, IsLoadedOnlyByAFullPath) {
  // A machine policy names a folder relative to the executable: the DLL must
  // anchor it, never hand a relative name to the loader's search.
  const std::wstring relative = L"rt-" + std::to_wstring(GetCurrentProcessId());
  const std::wstring anchored = TestBinDir() + L"\\" + relative;
  ASSERT_TRUE(CopyFileCreatingFolders(StandInPath(L"normal"), RuntimeLayout::ClientLibraryPath(anchored)));
  struct Cleanup {
    std::wstring folder;
    ~Cleanup() { RemoveTree(folder); }
  } cleanup{anchored};
  RegistrySandbox policies;
  ASSERT_TRUE(policies.SetString(HKEY_LOCAL_MACHINE, std::wstring(kPolicyRoot) + L"\\BrowserExecutableFolder",
                                 TestExeName(), relative));

  BuiltDll dll;
  ASSERT_TRUE(dll.Ok());
  StandInClient standIn(RuntimeLayout::ClientLibraryPath(anchored).c_str());
  ASSERT_TRUE(standIn.Ok());
  HostWindow host;
  SystemCallRecorder recorder(dll.Module());

  ASSERT_EQ(CreateAndSettle(dll, host, &standIn), 0);
  dll.Destroy();

  const auto loads = recorder.Of("LoadLibraryW");
  ASSERT_FALSE(loads.empty());
  for (const auto& load : loads) EXPECT_TRUE(IsFullPath(load.path)) << load.path.c_str();
  EXPECT_EQ(StandInClient::LastExport(standIn.Journal()).runtimeKind, 1);
}
