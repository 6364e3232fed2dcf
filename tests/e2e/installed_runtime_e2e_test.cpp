// A host of the built DLL on a machine where the runtime is installed per
// machine in the stable channel, as the updater lays it out: the view comes
// up through installed-runtime discovery and every export then reaches the
// runtime's objects. With nothing installed, creation fails synchronously.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/client_library_wait.h"
#include "tests/stand_in_runtime/stand_in_control.h"
#include "tests/support/built_dll.h"
#include "tests/support/debug_output_capture.h"
#include "tests/support/runtime_layout.h"
#include "tests/support/test_paths.h"

using namespace testing_support;

namespace {

constexpr wchar_t kStartAddress[] = L"https://example.org/start";
constexpr wchar_t kStableClientStateKey[] =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

std::wstring Text(const StandInText& text) { return text.wasNull ? L"<null>" : std::wstring(text.text); }

std::wstring EnvironmentValue(const wchar_t* name) {
  wchar_t value[MAX_PATH * 2] = {};
  const DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH * 2);
  return n > 0 && n < MAX_PATH * 2 ? std::wstring(value, n) : std::wstring();
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Variables that would steer the locator away from the installed runtime.
class NoSteeringVariables {
 private:
  ScopedEnvironmentVariable folder_{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", nullptr};
  ScopedEnvironmentVariable userData_{L"WEBVIEW2_USER_DATA_FOLDER", nullptr};
  ScopedEnvironmentVariable edgeView_{L"WEBVIEW2_USE_EDGE_VIEW", nullptr};
  ScopedEnvironmentVariable channels_{L"WEBVIEW2_RELEASE_CHANNELS", nullptr};
  ScopedEnvironmentVariable searchKind_{L"WEBVIEW2_CHANNEL_SEARCH_KIND", nullptr};
  ScopedEnvironmentVariable preference_{L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", nullptr};
};

TEST(InstalledRuntimeEndToEnd, APerMachineStableRuntimeBringsTheViewUp) {
  NoSteeringVariables noSteering;
  std::wstring clientPath;
  {
    RuntimeLayout layout(L"installed-e2e");
    const std::wstring folder = layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.2210.91");
    ASSERT_FALSE(folder.empty());
    clientPath = folder + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
    ASSERT_EQ(RuntimeLayout::ClientLibraryPath(folder), clientPath);
    // The updater's entry, where it writes it: the 32-bit view of the machine hive.
    wchar_t registered[MAX_PATH * 2] = {};
    DWORD size = sizeof registered;
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kStableClientStateKey, L"EBWebView", RRF_RT_REG_SZ | RRF_SUBKEY_WOW6432KEY,
                           nullptr, registered, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(registered), folder);

    BuiltDll dll;
    ASSERT_TRUE(dll.Ok());
    HostWindow host(640, 480);
    {
      StandInClient runtime(clientPath.c_str());
      ASSERT_TRUE(runtime.Ok());
      runtime.Reset();

      ASSERT_EQ(dll.Create(host.Get(), kStartAddress), 0);
      ASSERT_TRUE(StandInPumpUntil([&] { return runtime.Journal().navigateCalls == 1; }))
          << "the view is created and navigated from the host's message loop";

      StandInJournal journal = runtime.Journal();
      ASSERT_EQ(journal.exportCalls, 1);
      const StandInExportCall& creation = StandInClient::LastExport(journal);
      EXPECT_EQ(creation.runtimeKind, 0) << "an installed runtime";
      const std::wstring userDataFolder = EnvironmentValue(L"LOCALAPPDATA") + L"\\Norvale\\WebView2";
      EXPECT_EQ(Text(creation.userDataFolder), userDataFolder);
      const DWORD attributes = GetFileAttributesW(userDataFolder.c_str());
      EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
      ASSERT_EQ(journal.controllerCalls, 1);
      EXPECT_EQ(StandInClient::LastController(journal).parentWindow, host.Get());
      EXPECT_EQ(journal.putBoundsCalls, 1);
      EXPECT_TRUE(SameRect(journal.lastBounds, host.ClientRect()));
      EXPECT_EQ(Text(journal.lastUri), kStartAddress);
      EXPECT_EQ(journal.liveControllers, 1);
      EXPECT_EQ(journal.liveViews, 1);

      // The exports now act on the runtime's objects.
      EXPECT_EQ(dll.Resize(300, 200), 0);
      EXPECT_EQ(dll.Navigate(L"https://example.org/next"), 0);
      EXPECT_EQ(dll.ExecuteScript(L"document.title = 'ready'"), 0);
      journal = runtime.Journal();
      EXPECT_EQ(journal.putBoundsCalls, 2);
      EXPECT_TRUE(SameRect(journal.lastBounds, RECT{0, 0, 300, 200}));
      EXPECT_EQ(journal.navigateCalls, 2);
      EXPECT_EQ(Text(journal.lastUri), L"https://example.org/next");
      EXPECT_EQ(journal.executeScriptCalls, 1);
      EXPECT_EQ(Text(journal.lastScript), L"document.title = 'ready'");

      dll.Destroy();
      EXPECT_TRUE(StandInPumpUntil([&] {
        const StandInJournal j = runtime.Journal();
        return j.liveEnvironments == 0 && j.liveControllers == 0 && j.liveViews == 0 && j.heldHandlers == 0 &&
               j.pendingInvokes == 0;
      })) << "destroy leaves nothing of the runtime alive";
      EXPECT_EQ(dll.Resize(10, 10), -1);
    }
    // The stand-in lets go of itself shortly after its last object; wait, so
    // that the layout's files can be removed where they can.
    WaitForClientLibraryToGo(clientPath);
  }
}

TEST(InstalledRuntimeEndToEnd, WithoutAnInstalledRuntimeCreationFailsAtOnce) {
  NoSteeringVariables noSteering;
  BuiltDll dll;
  ASSERT_TRUE(dll.Ok());
  HostWindow host;
  DebugOutputCapture debug(dll.Module());
  const std::wstring notFound =
      L"WebView2: Failed to find an installed WebView2 runtime or non-stable Microsoft Edge installation.";

  // Each creation makes two synchronous attempts, and each attempt searches
  // and reports on its own.
  for (int creation = 1; creation <= 2; ++creation) {
    SCOPED_TRACE(creation);
    EXPECT_EQ(dll.Create(host.Get(), kStartAddress), static_cast<int>(0x80070002));
    EXPECT_EQ(debug.CountLines(notFound), 2 * creation);
    dll.Destroy();
  }
}

}  // namespace
