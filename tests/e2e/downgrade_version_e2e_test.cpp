// A machine policy that pins this executable to an exact runtime version,
// seen from a host of the built DLL: the creation goes to the pinned
// version's folder beside the installed stable runtime, as an explicit
// runtime (kind 1), and the debugger output says so.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/stand_in_runtime/stand_in_control.h"
#include "tests/support/built_dll.h"
#include "tests/support/debug_output_capture.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/runtime_layout.h"
#include "tests/support/test_paths.h"

using namespace testing_support;

namespace {

constexpr wchar_t kPolicyRoot[] = L"Software\\Policies\\Microsoft\\Edge\\WebView2\\";
constexpr wchar_t kPinnedVersion[] = L"119.0.2151.97";


std::wstring ParentOf(const std::wstring& folder) { return folder.substr(0, folder.find_last_of(L'\\')); }

TEST(DowngradeVersionEndToEnd, ThePolicyRedirectsCreationToThePinnedVersion) {
  struct Case {
    const char* name;
    bool browserFolderPolicy;  // a machine BrowserExecutableFolder policy names the installed runtime too
  };
  const Case cases[] = {
      {"the policy alone", false},
      {"the pinned version wins over a browser folder", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring pinnedClient;
    std::wstring installedClient;
    {
      // No variable of the caller's environment may steer this run.
      ScopedEnvironmentVariable folderVariable(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", nullptr);
      ScopedEnvironmentVariable edgeView(L"WEBVIEW2_USE_EDGE_VIEW", nullptr);

      // A folder of its own per case: the client library answered "not yet"
      // when asked whether it can be unloaded, so it stays loaded for the
      // process and its files stay in place.
      RuntimeLayout layout(L"downgrade-e2e-" + std::to_wstring(c.browserFolderPolicy));
      const std::wstring installed = layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.2210.91");
      ASSERT_FALSE(installed.empty());
      const std::wstring install = ParentOf(installed).substr(layout.Root().size() + 1);
      const std::wstring pinned = layout.AddRuntimeFolder(kPinnedVersion, install);
      ASSERT_EQ(pinned, ParentOf(installed) + L"\\" + kPinnedVersion);
      pinnedClient = RuntimeLayout::ClientLibraryPath(pinned);
      installedClient = RuntimeLayout::ClientLibraryPath(installed);

      RegistrySandbox policies;
      ASSERT_TRUE(policies.SetString(HKEY_LOCAL_MACHINE, std::wstring(kPolicyRoot) + L"DowngradeVersion",
                                     testing_support::TestExeName(), kPinnedVersion));
      if (c.browserFolderPolicy) {
        ASSERT_TRUE(policies.SetString(HKEY_LOCAL_MACHINE, std::wstring(kPolicyRoot) + L"BrowserExecutableFolder",
                                       testing_support::TestExeName(), installed));
      }

      BuiltDll dll;
      ASSERT_TRUE(dll.Ok());
      HostWindow host;
      {
        StandInClient pinnedRuntime(pinnedClient.c_str());
        StandInClient installedRuntime(installedClient.c_str());
        ASSERT_TRUE(pinnedRuntime.Ok());
        ASSERT_TRUE(installedRuntime.Ok());
        pinnedRuntime.Reset();
        installedRuntime.Reset();
        DebugOutputCapture debug(dll.Module());

        ASSERT_EQ(dll.Create(host.Get(), L"https://example.org/"), 0);
        EXPECT_TRUE(StandInPumpUntil([&] { return dll.Resize(100, 100) != -1; }))
            << "the pinned runtime brings the view up";

        const StandInJournal pinnedJournal = pinnedRuntime.Journal();
        ASSERT_EQ(pinnedJournal.exportCalls, 1);
        EXPECT_EQ(StandInClient::LastExport(pinnedJournal).runtimeKind, 1) << "an exact folder is an explicit runtime";
        EXPECT_EQ(installedRuntime.Journal().exportCalls, 0);
        EXPECT_EQ(debug.CountLines(L"WebView2: DowngradeVersion policy applied (exact match), redirecting to " + pinned),
                  1);
        EXPECT_EQ(debug.CountLines(L"WebView2: DowngradeVersion policy resolved"), 1);

        dll.Destroy();
      }
    }
  }
}

}  // namespace
