// What the DLL trusts, observed through its own imports: at high integrity
// (Wine's own answer) the process environment and the user's policies cannot
// steer it, system libraries come only from the system folder, and on every
// route to a runtime the client library is loaded by its full path, exactly
// the one that route chose.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/client_library_wait.h"
#include "tests/stand_in_runtime/stand_in_control.h"
#include "tests/support/built_dll.h"
#include "tests/support/package_graph_fake.h"
#include "tests/support/runtime_layout.h"
#include "tests/support/scoped_import_hook.h"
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

namespace {

// The DLL's GetProcAddress answers the package functions from the fake
// package graph: Wine has none, and the DLL looks them up once, at the first
// packaged step of the process.
FARPROC WINAPI PackageGraphLookup(HMODULE module, LPCSTR name);
ScopedImportHook* g_dllGetProcAddress = nullptr;

FARPROC WINAPI PackageGraphLookup(HMODULE module, LPCSTR name) {
  return PackageGraphGetProcAddress(g_dllGetProcAddress->Original<FARPROC(WINAPI*)(HMODULE, LPCSTR)>(), module,
                                    name);
}

// One way to a runtime: what it lays out and configures, and the client
// library the DLL must then load.
struct Route {
  const char* name;
  int runtimeKind;
  // Lays the route out in `layout` and `registry`, which undo it when they
  // go; returns the client library's full path, or an empty text on failure.
  std::function<std::wstring(RuntimeLayout& layout, RegistrySandbox& registry)> arrange;
};

}  // namespace

TEST(ClientLibrary, EveryRouteLoadsExactlyTheChosenLibraryByItsFullPath) {
  const std::wstring policyRoot = std::wstring(kPolicyRoot) + L"\\";
  const std::wstring exe = TestExeName();
  // A folder named relative to the executable: the DLL must anchor it, never
  // hand a relative name to the loader's search.
  const std::wstring relative = L"rt-" + std::to_wstring(GetCurrentProcessId());
  const std::wstring anchored = TestBinDir() + L"\\" + relative;
  struct Cleanup {
    std::wstring folder;
    ~Cleanup() { RemoveTree(folder); }
  } cleanup{anchored};

  const Route routes[] = {
      {"explicit folder, absolute (machine policy)", 1,
       [&](RuntimeLayout& layout, RegistrySandbox& registry) {
         const std::wstring folder = layout.AddRuntimeFolder(L"rt", L"explicit");
         if (folder.empty() || !registry.SetString(HKEY_LOCAL_MACHINE, policyRoot + L"BrowserExecutableFolder", exe,
                                                   folder)) {
           return std::wstring();
         }
         return RuntimeLayout::ClientLibraryPath(folder);
       }},
      {"explicit folder, relative to the executable (machine policy)", 1,
       [&](RuntimeLayout&, RegistrySandbox& registry) {
         const std::wstring client = RuntimeLayout::ClientLibraryPath(anchored);
         if (!CopyFileCreatingFolders(StandInPath(L"normal"), client) ||
             !registry.SetString(HKEY_LOCAL_MACHINE, policyRoot + L"BrowserExecutableFolder", exe, relative)) {
           return std::wstring();
         }
         return client;
       }},
      {"DowngradeVersion", 1,
       [&](RuntimeLayout& layout, RegistrySandbox& registry) {
         // The pinned version lies beside the installed stable runtime,
         // which would be found by discovery otherwise.
         const std::wstring installed = layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.2210.91");
         const std::wstring install = installed.substr(layout.Root().size() + 1);
         const std::wstring pinned =
             layout.AddRuntimeFolder(L"119.0.2151.97", install.substr(0, install.find_last_of(L'\\')));
         if (installed.empty() || pinned.empty() ||
             !registry.SetString(HKEY_LOCAL_MACHINE, policyRoot + L"DowngradeVersion", exe, L"119.0.2151.97")) {
           return std::wstring();
         }
         return RuntimeLayout::ClientLibraryPath(pinned);
       }},
      {"per-machine", 0,
       [&](RuntimeLayout& layout, RegistrySandbox&) {
         // A per-user runtime of the same channel comes second.
         const std::wstring folder = layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.2210.91");
         if (folder.empty() || layout.Install(HKEY_CURRENT_USER, kStableChannel, L"121.0.0.1").empty()) {
           return std::wstring();
         }
         return RuntimeLayout::ClientLibraryPath(folder);
       }},
      {"per-user", 0,
       [&](RuntimeLayout& layout, RegistrySandbox&) {
         const std::wstring folder = layout.Install(HKEY_CURRENT_USER, kStableChannel, L"120.0.2210.91");
         return folder.empty() ? folder : RuntimeLayout::ClientLibraryPath(folder);
       }},
      {"packaged", 0,
       [&](RuntimeLayout& layout, RegistrySandbox&) {
         const std::wstring folder = layout.AddRuntimeFolder(L"stable", L"packages");
         g_packageGraph.packages = {{L"Microsoft.WebView2Runtime.Stable_8wekyb3d8bbwe", folder,
                                     PackVersion(120, 0, 2210, 91), false}};
         return folder.empty() ? folder : RuntimeLayout::ClientLibraryPath(folder);
       }},
  };

  BuiltDll dll;
  ASSERT_TRUE(dll.Ok());
  ScopedImportHook packageFunctions(dll.Module(), "KERNEL32.dll", "GetProcAddress",
                                    reinterpret_cast<void*>(&PackageGraphLookup));
  g_dllGetProcAddress = &packageFunctions;
  ASSERT_TRUE(packageFunctions.Installed());
  HostWindow host;

  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    g_packageGraph = PackageGraph{};
    std::wstring client;
    {
      RuntimeLayout layout(L"security-route");
      RegistrySandbox registry;
      client = route.arrange(layout, registry);
      ASSERT_FALSE(client.empty());
      StandInClient standIn(client.c_str());
      ASSERT_TRUE(standIn.Ok());
      standIn.Reset();
      SystemCallRecorder recorder(dll.Module());

      ASSERT_EQ(CreateAndSettle(dll, host, &standIn), 0);
      dll.Destroy();

      std::vector<std::wstring> loads;
      for (const auto& load : recorder.Of("LoadLibraryW")) loads.push_back(Lower(load.path));
      EXPECT_EQ(loads, std::vector<std::wstring>{Lower(client)});
      const StandInJournal journal = standIn.Journal();
      EXPECT_EQ(journal.exportCalls, 1);
      EXPECT_EQ(StandInClient::LastExport(journal).runtimeKind, route.runtimeKind);
    }
    // The stand-in lets go of itself shortly after its last object; wait, so
    // the next route starts from a clean slate where it can.
    WaitForClientLibraryToGo(client);
    RemoveTree(anchored);
  }
  g_packageGraph = PackageGraph{};
  g_dllGetProcAddress = nullptr;
}
