// Freeing the DLL with handle views. After every view was destroyed the
// image goes once the runtime has let go of what it held; with a handle view
// alive, or one whose thread ended without destroy, it stays mapped, and
// neither pumping messages nor a message sent straight to the library's
// windows crashes the host. Each case runs in a process of its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>

#include "include/norvale_webview2.h"
#include "tests/e2e/stand_in_host.h"
#include "tests/e2e/view_host.h"

using namespace testing_support;

namespace {

enum class Before {
  AllDestroyedWhenReady,            // two ready views on this thread, destroyed
  AllDestroyedWhilePending,         // destroyed while their environment was on its way
  AllDestroyedOnTwoThreads,         // one view here, one on another thread, each destroyed on its own
  ReadyViewAlive,                   // a ready view with callbacks, not destroyed
  ReadyViewWithoutOptionsAlive,     // a ready view without options, not destroyed
  PendingViewAlive,                 // a view still waiting for its environment, not destroyed
  ViewOnALiveThreadAlive,           // another thread's ready view, that thread still running
  ViewOfAnEndedThread,              // another thread's view, that thread ended without destroy
};

struct UnloadRow {
  const char* name;
  Before before;
  bool goes;  // the image is unmapped once the runtime has let go
};
void PrintTo(const UnloadRow& row, std::ostream* os) { *os << row.name; }

// Sends a message straight to every window the library made, as a probe
// that knows nothing of the library would.
void ProbeLibraryWindows() {
  for (HWND window : LibraryMessageWindows()) SendMessageW(window, WM_NULL, 0, 0);
}

int RunCase(const UnloadRow& row) {
  StandInHost host(L"view-unload");
  CHECK(!host.folder.empty());
  StandInClient& standIn = host.standIn;
  CHECK(standIn.Ok());
  const std::wstring dllPath = BuiltDllPath();
  Worker worker;
  std::unique_ptr<HostWindow> workerWindow;
  ViewLog logs[2];
  bool workerFailed = false;
  {
    BuiltDll dll;
    CHECK(dll.Ok());
    ViewApi api(dll.Module());
    CHECK(api.Ok());
    const auto ready = [&](ViewLog& log, HWND window, bool withOptions) -> webview2_view {
      log.thread = GetCurrentThreadId();
      webview2_options options = log.Options();
      webview2_view view = nullptr;
      if (api.Create(window, L"https://unload.example/", withOptions ? &options : nullptr, &view) != S_OK) {
        return nullptr;
      }
      const bool made = StandInPumpUntil([&] {
        return withOptions ? log.ready == 1 && log.navigations.size() == 1 : standIn.Journal().navigateCalls > 0;
      });
      return made ? view : nullptr;
    };
    const auto onWorker = [&](bool destroyAfter) {
      worker.Run([&] {
        workerWindow = std::make_unique<HostWindow>(200, 100);
        const webview2_view view = ready(logs[1], workerWindow->Get(), true);
        workerFailed = view == nullptr || (destroyAfter && api.Destroy(view) != S_OK);
      });
    };
    switch (row.before) {
      case Before::AllDestroyedWhenReady: {
        const webview2_view first = ready(logs[0], host.window.Get(), true);
        const webview2_view second = ready(logs[1], host.window.Get(), true);
        CHECK(first != nullptr && second != nullptr);
        CHECK(api.Dispatch(first, &Answer::Dispatched, new Answer()) == S_OK);  // answered E_ABORT inside
        CHECK(api.Destroy(first) == S_OK && api.Destroy(second) == S_OK);
        break;
      }
      case Before::AllDestroyedWhilePending: {
        StandInConfig config = {};
        config.holdCompletions = TRUE;
        standIn.Configure(config);
        webview2_options options = logs[0].Options();
        webview2_view first = nullptr, second = nullptr;
        CHECK(api.Create(host.window.Get(), L"https://unload.example/", &options, &first) == S_OK);
        CHECK(api.Create(host.window.Get(), L"https://unload.example/", &options, &second) == S_OK);
        CHECK(api.Destroy(first) == S_OK && api.Destroy(second) == S_OK);
        break;
      }
      case Before::AllDestroyedOnTwoThreads: {
        const webview2_view mine = ready(logs[0], host.window.Get(), true);
        CHECK(mine != nullptr);
        onWorker(true);
        CHECK(!workerFailed);
        CHECK(api.Destroy(mine) == S_OK);
        break;
      }
      case Before::ReadyViewAlive:
        CHECK(ready(logs[0], host.window.Get(), true) != nullptr);
        break;
      case Before::ReadyViewWithoutOptionsAlive:
        CHECK(ready(logs[0], host.window.Get(), false) != nullptr);
        break;
      case Before::PendingViewAlive: {
        StandInConfig config = {};
        config.holdCompletions = TRUE;
        standIn.Configure(config);
        webview2_options options = logs[0].Options();
        webview2_view view = nullptr;
        CHECK(api.Create(host.window.Get(), L"https://unload.example/", &options, &view) == S_OK);
        break;
      }
      case Before::ViewOnALiveThreadAlive:
      case Before::ViewOfAnEndedThread:
        onWorker(false);
        CHECK(!workerFailed);
        if (row.before == Before::ViewOfAnEndedThread) {
          worker.End();
          workerWindow.release();  // went with its thread
        }
        break;
    }
    standIn.Configure(StandInConfig{});
    // FreeLibrary here, with nothing of the library on the stack.
  }
  const int callbacksAtFree = logs[0].Callbacks();
  // Whatever the runtime still owes arrives, and it lets go where it can.
  CHECK(StandInDeliverEverything(standIn));
  StandInPumpFor(200);
  ProbeLibraryWindows();
  if (row.goes) {
    CHECK(StandInPumpUntil([&] { return GetModuleHandleW(dllPath.c_str()) == nullptr; }));
  } else {
    CHECK(GetModuleHandleW(dllPath.c_str()) != nullptr);
  }
  ProbeLibraryWindows();
  StandInPumpFor(200);
  if (row.before == Before::ViewOnALiveThreadAlive) worker.Run([] { StandInPumpFor(200); });
  ProbeLibraryWindows();
  CHECK((GetModuleHandleW(dllPath.c_str()) == nullptr) == row.goes);
  // A view that was destroyed heard nothing after its destroy.
  if (row.goes) CHECK(logs[0].Callbacks() == callbacksAtFree);
  if (row.goes) {
    CHECK(StandInPumpUntil([&] {
      const StandInJournal j = standIn.Journal();
      return j.liveControllers == 0 && j.liveViews == 0 && j.liveEnvironments == 0;
    }));
  }
  if (row.before == Before::ViewOnALiveThreadAlive) {
    worker.Run([&] { workerWindow.reset(); });
  }
  return 0;
}

class ViewUnload : public ::testing::TestWithParam<UnloadRow> {};

TEST_P(ViewUnload, NeverCrashesTheHost) { ExpectPassesInAChild(RunCase, GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Rows, ViewUnload,
    ::testing::Values(UnloadRow{"AfterEveryViewWasDestroyed", Before::AllDestroyedWhenReady, true},
                      UnloadRow{"AfterViewsWereDestroyedWhilePending", Before::AllDestroyedWhilePending, true},
                      UnloadRow{"AfterViewsOnTwoThreadsWereDestroyed", Before::AllDestroyedOnTwoThreads, true},
                      UnloadRow{"WithAReadyViewAlive", Before::ReadyViewAlive, false},
                      // No handler of the view is held by the runtime here: the live
                      // handle view itself keeps the image.
                      UnloadRow{"WithAReadyViewWithoutOptionsAlive", Before::ReadyViewWithoutOptionsAlive, false},
                      UnloadRow{"WithAPendingViewAlive", Before::PendingViewAlive, false},
                      UnloadRow{"WithAViewOfAnotherRunningThread", Before::ViewOnALiveThreadAlive, false},
                      UnloadRow{"WithAViewWhoseThreadEnded", Before::ViewOfAnEndedThread, false}),
    [](const ::testing::TestParamInfo<UnloadRow>& info) { return std::string(info.param.name); });

}  // namespace
