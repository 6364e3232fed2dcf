// Freeing the DLL, as a host does when it is done with it, whatever the
// runtime still owes: the host never crashes, however late the runtime
// delivers or lets go. The image stays exactly as long as the runtime holds
// something of it and goes once it has let go of everything; without
// webview2_destroy in Ready the DLL goes at once and takes the view and
// controller with it, also after earlier abandoned creations. Each case runs
// in a process of its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

#include "tests/e2e/stand_in_host.h"

using namespace testing_support;

namespace {

enum class Before {
  DestroyWhilePending,
  DestroyBeforeController,
  DestroyInReady,
  ReadyWithoutDestroy,
  ReadyAfterAnAbandonedCreation,  // created, destroyed while pending, created again: Ready, no destroy
};

struct UnloadRow {
  const char* name;
  Before before;
  bool staysUntilLetGo;  // the runtime still holds handlers at FreeLibrary, so the image stays until it lets go
  bool reload;           // loads the DLL again and makes a new creation afterwards
  DWORD lateReleasesMs = 0;  // the runtime lets go of each handler this long after its Invoke
};

void PrintTo(const UnloadRow& row, std::ostream* os) { *os << row.name; }

// The whole case; runs in the child process. 0 when every check held.
int RunCase(const UnloadRow& row) {
  StandInHost host(L"unload");
  CHECK(!host.folder.empty());
  StandInClient& standIn = host.standIn;
  CHECK(standIn.Ok());
  const HostWindow& window = host.window;
  StandInConfig config = {};
  config.holdCompletions = TRUE;
  config.releaseHandlersLateMs = row.lateReleasesMs;
  standIn.Configure(config);

  const std::wstring dllPath = BuiltDllPath();
  const bool ready = row.before == Before::DestroyInReady || row.before == Before::ReadyWithoutDestroy ||
                     row.before == Before::ReadyAfterAnAbandonedCreation;
  const bool destroyed = row.before != Before::ReadyWithoutDestroy && row.before != Before::ReadyAfterAnAbandonedCreation;
  {
    BuiltDll dll;
    CHECK(dll.Ok());
    CHECK(dll.Create(window.Get(), L"https://unload.example/") == 0);
    if (row.before == Before::ReadyAfterAnAbandonedCreation) {
      dll.Destroy();
      CHECK(dll.Create(window.Get(), L"https://unload.example/") == 0);
      // The abandoned creation's environment arrives first and asks for nothing.
      CHECK(StandInDeliverOne(standIn, kStandInEnvironmentInvoke));
    }
    if (row.before != Before::DestroyWhilePending) CHECK(StandInDeliverOne(standIn, kStandInEnvironmentInvoke));
    if (ready) {
      CHECK(StandInDeliverOne(standIn, kStandInControllerInvoke));
      CHECK(dll.Navigate(L"https://unload.example/next") == S_OK);
    }
    if (destroyed) dll.Destroy();
    // FreeLibrary here.
  }
  const StandInJournal afterFree = standIn.Journal();
  CHECK((GetModuleHandleW(dllPath.c_str()) != nullptr) == row.staysUntilLetGo);
  if (ready && !row.staysUntilLetGo) {
    // Let go at once, on this thread, the view before the controller.
    CHECK(afterFree.liveViews == 0 && afterFree.liveControllers == 0);
  }
  // Whatever the runtime still owes arrives now, into the unloaded DLL's
  // handlers if their image were gone, and it lets go of them.
  CHECK(StandInDeliverEverything(standIn));
  CHECK(StandInPumpUntil([&] {
    const StandInJournal j = standIn.Journal();
    return j.heldHandlers == 0 && j.lateReleasesPending == 0;
  }));
  // Once the runtime holds nothing of it, the image goes.
  CHECK(StandInPumpUntil([&] { return GetModuleHandleW(dllPath.c_str()) == nullptr; }));
  CHECK(standIn.Journal().navigateCalls == (ready ? 2 : 0));
  CHECK(!standIn.Journal().releasedDuringCall);

  // A view whose library went while the runtime still held its handlers
  // belongs to this thread's apartment: the library, unloaded on another
  // thread, left it alone.
  const LONG leftAlone = !destroyed && row.staysUntilLetGo ? 1 : 0;
  if (row.reload) {
    BuiltDll dll;
    CHECK(dll.Ok());
    CHECK(dll.Create(window.Get(), L"https://reload.example/") == 0);
    CHECK(StandInDeliverEverything(standIn));
    const StandInJournal j = standIn.Journal();
    CHECK(std::wstring(j.lastUri.text) == L"https://reload.example/");
    CHECK(dll.Navigate(L"https://reload.example/next") == S_OK);
    CHECK(standIn.Journal().lastNavigateCreation == StandInClient::LastExport(j).creation);
    dll.Destroy();
  }
  CHECK(StandInPumpUntil([&] {
    const StandInJournal j = standIn.Journal();
    return j.liveControllers == leftAlone && j.liveViews == leftAlone && j.liveEnvironments == 0 &&
           j.heldHandlers == 0;
  }));
  return 0;
}

class Unload : public ::testing::TestWithParam<UnloadRow> {};

TEST_P(Unload, NeverCrashesTheHost) {
  ExpectPassesInAChild(RunCase, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Unload,
    ::testing::Values(UnloadRow{"AfterDestroyWhilePending", Before::DestroyWhilePending, true, false},
                      UnloadRow{"AfterDestroyWithTheControllerPending", Before::DestroyBeforeController, true, false},
                      UnloadRow{"AfterDestroyInReady", Before::DestroyInReady, false, false},
                      UnloadRow{"ReloadAndCreateAfterDestroyWhilePending", Before::DestroyWhilePending, true, true},
                      UnloadRow{"InReadyWithoutDestroy", Before::ReadyWithoutDestroy, false, false},
                      UnloadRow{"InReadyWithoutDestroyAfterAnAbandonedCreation", Before::ReadyAfterAnAbandonedCreation,
                                false, true},
                      UnloadRow{"InReadyWithoutDestroyWhileTheRuntimeStillHoldsHandlers", Before::ReadyWithoutDestroy,
                                true, true, 300},
                      UnloadRow{"AfterDestroyInReadyWhileTheRuntimeStillHoldsHandlers", Before::DestroyInReady, true,
                                true, 300}),
    [](const ::testing::TestParamInfo<UnloadRow>& info) { return std::string(info.param.name); });

}  // namespace
