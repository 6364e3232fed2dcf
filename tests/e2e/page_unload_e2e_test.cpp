// Freeing the DLL after webview2_destroy while the runtime still holds one of
// the page's handlers (a script completion, the event handler, an answer
// queued for the host): the host never crashes whatever the runtime
// delivers afterwards, no callback of the destroyed creation runs, every
// script accepted was answered before destroy returned, and the image goes
// once the runtime has let go of everything. Each case runs in a process of
// its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

#include "include/norvale_webview2.h"
#include "tests/e2e/stand_in_host.h"

using namespace testing_support;

namespace {

enum class Held {
  ScriptCompletion,          // held by the runtime, answered after the unload
  ScriptNeverAnswered,       // never answered; released late when the view goes
  EventHandlersReleasedLate, // the view lets go of the event handler a while after its token went
  PageMessageOnItsWay,       // a message raised after the unload, to nobody
  AnswerQueuedForTheHost,    // answered inside the request, waiting for the message loop
};

struct PageUnloadRow {
  const char* name;
  Held held;
};

void PrintTo(const PageUnloadRow& row, std::ostream* os) { *os << row.name; }

// What the host saw; callbacks live in this executable, not in the DLL.
int callbacks = 0;
int scriptAnswers = 0;
HRESULT lastAnswer = S_OK;

void OnReady(void*) { ++callbacks; }
void OnFailed(void*, int, int) { ++callbacks; }
void OnNavigation(void*, int, int) { ++callbacks; }
void OnMessage(void*, const wchar_t*, const wchar_t*) { ++callbacks; }
void OnScript(void*, HRESULT error, const wchar_t*) {
  ++callbacks;
  ++scriptAnswers;
  lastAnswer = error;
}

// The whole case; runs in the child process. 0 when every check held.
int RunCase(const PageUnloadRow& row) {
  StandInHost host(L"page-unload");
  CHECK(!host.folder.empty());
  StandInClient& standIn = host.standIn;
  CHECK(standIn.Ok());
  const HostWindow& window = host.window;
  const std::wstring dllPath = BuiltDllPath();
  {
    BuiltDll dll;
    CHECK(dll.Ok());
    CHECK(dll.HasCreateWithOptions() && dll.HasExecuteScriptWithResult());
    webview2_options options = {};
    options.size = sizeof(options);
    options.on_ready = OnReady;
    options.on_failed = OnFailed;
    options.on_navigation_completed = OnNavigation;
    options.on_message = OnMessage;
    CHECK(dll.CreateWithOptions(window.Get(), L"https://page-unload.example/", &options) == 0);
    CHECK(StandInPumpUntil([] { return callbacks >= 2; }));  // ready, first navigation

    StandInConfig config = {};
    config.misbehaveKinds = 1 << kStandInExecuteScriptInvoke;
    switch (row.held) {
      case Held::ScriptCompletion: config.holdCompletions = TRUE; break;
      case Held::ScriptNeverAnswered:
        config.neverAnswerCount = kStandInAlways;
        config.releaseHandlersLateMs = 300;
        break;
      case Held::EventHandlersReleasedLate: config.releaseHandlersLateMs = 300; break;
      case Held::PageMessageOnItsWay: break;
      case Held::AnswerQueuedForTheHost: config.invokeInsideRequestCount = kStandInAlways; break;
    }
    standIn.Configure(config);
    if (row.held == Held::PageMessageOnItsWay) {
      CHECK(standIn.PostPageMessage(L"\"after the end\"") == 1);
    } else {
      CHECK(dll.ExecuteScriptWithResult(L"work()", OnScript, nullptr) == 0);
    }
    const int before = callbacks;
    dll.Destroy();
    if (row.held != Held::PageMessageOnItsWay) {
      CHECK(scriptAnswers == 1 && lastAnswer == E_ABORT);
      CHECK(callbacks == before + 1);
    }
    // FreeLibrary here.
  }
  const int atUnload = callbacks;
  // Whatever the runtime still owes arrives now.
  StandInDeliverEverything(standIn);
  CHECK(StandInPumpUntil([&] {
    const StandInJournal j = standIn.Journal();
    return j.heldHandlers == 0 && j.lateReleasesPending == 0 && j.liveViews == 0 && j.liveControllers == 0;
  }));
  CHECK(callbacks == atUnload);
  const StandInJournal j = standIn.Journal();
  for (int k = 0; k < kStandInEventKinds; ++k) CHECK(j.eventTokensRemoved[k] == j.eventHandlersAdded[k]);
  CHECK(!j.viewReleasedWithEventHandlers);
  CHECK(!j.releasedDuringCall);
  // Once the runtime holds nothing of it, the image goes.
  CHECK(StandInPumpUntil([&] { return GetModuleHandleW(dllPath.c_str()) == nullptr; }));
  return 0;
}

class PageUnload : public ::testing::TestWithParam<PageUnloadRow> {};

TEST_P(PageUnload, AfterDestroyNeverCrashesAndNothingMoreIsCalled) {
  ExpectPassesInAChild(RunCase, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PageUnload,
    ::testing::Values(PageUnloadRow{"ScriptCompletionStillHeld", Held::ScriptCompletion},
                      PageUnloadRow{"ScriptNeverAnsweredReleasedLate", Held::ScriptNeverAnswered},
                      PageUnloadRow{"EventHandlersReleasedLate", Held::EventHandlersReleasedLate},
                      PageUnloadRow{"PageMessageOnItsWay", Held::PageMessageOnItsWay},
                      PageUnloadRow{"AnswerQueuedForTheHost", Held::AnswerQueuedForTheHost}),
    [](const ::testing::TestParamInfo<PageUnloadRow>& info) { return std::string(info.param.name); });

}  // namespace
