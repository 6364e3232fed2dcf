// The image's lifetime against a careless host and a runtime that misbehaves
// on purpose: no instruction of the library runs after its image can go,
// and nothing the library keeps for itself keeps the image. Each case runs
// in a process of its own, since it frees the DLL.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/stand_in_host.h"

using namespace testing_support;

namespace {

// The calling thread's part of the host: what its callbacks saw.
struct Heard {
  int ready = 0;
  int failed = 0;
  int failedWhat = 0;
  int failedCode = 0;
  int scriptsDone = 0;
  HRESULT scriptResult = E_PENDING;
  std::wstring scriptText;
  int messages = 0;
  DWORD wrongThreadCalls = 0;  // callbacks made on a thread other than the one that created
  DWORD owner = GetCurrentThreadId();

  void Note() {
    if (GetCurrentThreadId() != owner) ++wrongThreadCalls;
  }
};

void OnReady(void* context) {
  auto* heard = static_cast<Heard*>(context);
  heard->Note();
  ++heard->ready;
}
void OnFailed(void* context, int what, int code) {
  auto* heard = static_cast<Heard*>(context);
  heard->Note();
  ++heard->failed;
  heard->failedWhat = what;
  heard->failedCode = code;
}
void OnMessage(void* context, const wchar_t*, const wchar_t*) {
  auto* heard = static_cast<Heard*>(context);
  heard->Note();
  ++heard->messages;
}
void OnScriptDone(void* context, HRESULT error, const wchar_t* json) {
  auto* heard = static_cast<Heard*>(context);
  heard->Note();
  ++heard->scriptsDone;
  heard->scriptResult = error;
  heard->scriptText = json != nullptr ? json : L"(null)";
}

webview2_options OptionsFor(Heard& heard) {
  webview2_options options = {};
  options.size = sizeof(options);
  options.context = &heard;
  options.on_ready = OnReady;
  options.on_failed = OnFailed;
  options.on_message = OnMessage;
  return options;
}

bool Mapped(const std::wstring& path) { return GetModuleHandleW(path.c_str()) != nullptr; }

// The windows the library made: message-only windows of the system's
// "Message" class, of this process.
std::vector<HWND> LibraryWindows() {
  std::vector<HWND> found;
  for (HWND window = nullptr; (window = FindWindowExW(HWND_MESSAGE, window, L"Message", nullptr)) != nullptr;) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId()) found.push_back(window);
  }
  return found;
}

// ---------------------------------------------------------------------------
// A host that frees the library without webview2_destroy, in states a
// misbehaving runtime leads to. Afterwards the host pumps and sends a message
// straight to every window the library had made: none may reach code of an
// unmapped image.

enum class Leftover {
  // The environment's failure reported inside the create, which returned 0:
  // the failed callback is on its way when the host frees the library.
  FailureReportedInsideCreate,
  // A script answered inside the request: its answer is on its way.
  ScriptAnsweredInside,
  // The runtime holds handlers; it lets go of them on another thread after
  // the host freed the library, so the image goes there.
  ImageGoesOnAnotherThread,
};

struct LeftoverRow {
  const char* name;
  Leftover leftover;
  bool releasedAtUnload;  // the view and controller are released when the image goes
};

void PrintTo(const LeftoverRow& row, std::ostream* os) { *os << row.name; }

int RunLeftover(const LeftoverRow& row) {
  StandInHost host(L"leftover");
  CHECK(!host.folder.empty());
  StandInClient& standIn = host.standIn;
  CHECK(standIn.Ok());
  const std::wstring dllPath = BuiltDllPath();
  Heard heard;
  std::vector<HWND> windows;
  {
    BuiltDll dll;
    CHECK(dll.Ok());
    StandInConfig config = {};
    webview2_options options = OptionsFor(heard);
    switch (row.leftover) {
      case Leftover::FailureReportedInsideCreate:
        config.invokeInsideRequestCount = kStandInAlways;
        config.environmentReportFailCount = kStandInAlways;
        config.environmentReportResult = E_ACCESSDENIED;
        standIn.Configure(config);
        CHECK(dll.CreateWithOptions(host.window.Get(), L"https://leftover.example/", &options) == 0);
        break;
      case Leftover::ScriptAnsweredInside:
        CHECK(dll.Create(host.window.Get(), L"https://leftover.example/") == 0);
        CHECK(StandInPumpUntil([&] { return standIn.Journal().navigateCalls == 1; }));
        config.invokeInsideRequestCount = kStandInAlways;
        config.misbehaveKinds = 1 << kStandInExecuteScriptInvoke;
        standIn.Configure(config);
        CHECK(dll.ExecuteScriptWithResult(L"answered()", OnScriptDone, &heard) == 0);
        CHECK(heard.scriptsDone == 0);
        CHECK(dll.Navigate(L"https://leftover.example/next") == 0);
        break;
      case Leftover::ImageGoesOnAnotherThread:
        config.keepHandlers = TRUE;
        standIn.Configure(config);
        CHECK(dll.CreateWithOptions(host.window.Get(), L"https://leftover.example/", &options) == 0);
        CHECK(StandInPumpUntil([&] { return heard.ready == 1; }));
        break;
    }
    windows = LibraryWindows();
    // FreeLibrary here, without webview2_destroy.
  }
  if (row.leftover == Leftover::ImageGoesOnAnotherThread) {
    CHECK(Mapped(dllPath));
    LONG released = 0;
    std::thread([&] { released = standIn.ReleaseKeptHandlers(); }).join();
    CHECK(released > 0);
    // The view's event handlers are still registered: the runtime holds them.
    CHECK(Mapped(dllPath));
  }
  StandInPumpFor(300);
  for (const HWND window : windows) SendMessageW(window, WM_NULL, 0, 0);
  StandInPumpFor(50);
  switch (row.leftover) {
    case Leftover::FailureReportedInsideCreate:
      // Told once, on this thread, then gone with nothing left behind.
      CHECK(heard.failed == 1 && heard.failedWhat == WEBVIEW2_FAILED_CREATION);
      CHECK(!Mapped(dllPath));
      break;
    case Leftover::ScriptAnsweredInside:
      CHECK(heard.scriptsDone == 1 && heard.scriptResult == S_OK);
      CHECK(!Mapped(dllPath));
      break;
    case Leftover::ImageGoesOnAnotherThread:
      break;
  }
  CHECK(heard.wrongThreadCalls == 0);
  const StandInJournal j = standIn.Journal();
  if (row.releasedAtUnload) CHECK(j.liveViews == 0 && j.liveControllers == 0);
  return 0;
}

class LeftoverState : public ::testing::TestWithParam<LeftoverRow> {};

TEST_P(LeftoverState, FreeingWithoutDestroyLeavesNoWindowThatReachesTheImage) {
  ExpectPassesInAChild(&RunLeftover, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LeftoverState,
    ::testing::Values(LeftoverRow{"FailureReportedInsideCreate", Leftover::FailureReportedInsideCreate, true},
                      LeftoverRow{"ScriptAnsweredInside", Leftover::ScriptAnsweredInside, true},
                      LeftoverRow{"ImageGoesOnAnotherThread", Leftover::ImageGoesOnAnotherThread, false}),
    [](const ::testing::TestParamInfo<LeftoverRow>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Unloading with the view's objects held and no destroy: the host's
// FreeLibrary on the owning thread releases them, the controller-only case
// included.

struct HeldRow {
  const char* name;
  bool controllerOnly;
};

void PrintTo(const HeldRow& row, std::ostream* os) { *os << row.name; }

int RunHeld(const HeldRow& row) {
  StandInHost host(L"held");
  CHECK(!host.folder.empty());
  StandInClient& standIn = host.standIn;
  CHECK(standIn.Ok());
  StandInConfig config = {};
  config.getCoreWebView2GivesNull = row.controllerOnly;
  standIn.Configure(config);
  const std::wstring dllPath = BuiltDllPath();
  {
    BuiltDll dll;
    CHECK(dll.Ok());
    CHECK(dll.Create(host.window.Get(), L"https://held.example/") == 0);
    CHECK(StandInPumpUntil([&] { return standIn.Journal().pendingInvokes == 0 && standIn.Journal().invokesDelivered == 2; }));
    CHECK(standIn.Journal().liveControllers == 1);
    CHECK(dll.Resize(20, 20) == S_OK);
  }
  CHECK(!Mapped(dllPath));
  const StandInJournal j = standIn.Journal();
  CHECK(j.liveControllers == 0 && j.liveViews == 0);
  return 0;
}

class HeldAtUnload : public ::testing::TestWithParam<HeldRow> {};

TEST_P(HeldAtUnload, TheHostsFreeLibraryReleasesWhatTheViewHeld) { ExpectPassesInAChild(&RunHeld, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Rows, HeldAtUnload,
                         ::testing::Values(HeldRow{"Ready", false}, HeldRow{"ControllerOnly", true}),
                         [](const ::testing::TestParamInfo<HeldRow>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A create that returned a failure is over: the runtime answered the
// environment inside the creation export and then failed the call; nothing
// is pending, no callback is ever made for it, and the next create works.

struct FailedCreateRow {
  const char* name;
  HRESULT answered;  // what the export reported inside the call before failing
};

void PrintTo(const FailedCreateRow& row, std::ostream* os) { *os << row.name; }

int RunFailedCreate(const FailedCreateRow& row) {
  StandInHost host(L"failedcreate");
  CHECK(!host.folder.empty());
  StandInClient& standIn = host.standIn;
  CHECK(standIn.Ok());
  Heard heard;
  BuiltDll dll;
  CHECK(dll.Ok());
  StandInConfig config = {};
  // Both synchronous attempts answer inside and then fail.
  config.exportAnswerThenFailCount = 2;
  config.exportAnswerThenFailResult = E_FAIL;
  if (FAILED(row.answered)) {
    config.environmentReportFailCount = 2;
    config.environmentReportResult = row.answered;
  }
  standIn.Configure(config);
  webview2_options options = OptionsFor(heard);
  CHECK(dll.CreateWithOptions(host.window.Get(), L"https://failed.example/", &options) == E_FAIL);
  CHECK(standIn.Journal().exportCalls == 2);
  StandInPumpFor(300);
  CHECK(heard.ready == 0 && heard.failed == 0);
  // The answer held for a failed call started no retry.
  CHECK(standIn.Journal().exportCalls == 2);
  CHECK(standIn.Journal().controllerCalls == 0);
  standIn.Configure(StandInConfig{});
  CHECK(dll.CreateWithOptions(host.window.Get(), L"https://failed.example/", &options) == 0);
  CHECK(StandInPumpUntil([&] { return heard.ready == 1; }));
  CHECK(heard.failed == 0);
  dll.Destroy();
  return 0;
}

class FailedCreate : public ::testing::TestWithParam<FailedCreateRow> {};

TEST_P(FailedCreate, NothingIsPendingAndNoCallbackComes) { ExpectPassesInAChild(&RunFailedCreate, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Rows, FailedCreate,
                         ::testing::Values(FailedCreateRow{"AnsweredSuccess", S_OK},
                                           FailedCreateRow{"AnsweredFailure", E_ACCESSDENIED}),
                         [](const ::testing::TestParamInfo<FailedCreateRow>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// The runtime answers or raises events from a thread of its own. Texts go to
// the owning thread and are delivered there, exactly once; a completion that
// carries objects ends its creation with RPC_E_WRONG_THREAD on the owning
// thread; when the owning thread has ended nothing is delivered and the
// image stays mapped.

enum class Elsewhere { ScriptAndEvents, Environment, Controller, EnvironmentWithoutOptions, OwnerEnded };

struct ElsewhereRow {
  const char* name;
  Elsewhere what;
};

void PrintTo(const ElsewhereRow& row, std::ostream* os) { *os << row.name; }

int RunElsewhere(const ElsewhereRow& row) {
  StandInHost host(L"elsewhere");
  CHECK(!host.folder.empty());
  StandInClient& standIn = host.standIn;
  CHECK(standIn.Ok());
  BuiltDll dll;
  CHECK(dll.Ok());
  Heard heard;
  webview2_options options = OptionsFor(heard);
  StandInConfig config = {};
  switch (row.what) {
    case Elsewhere::ScriptAndEvents: {
      CHECK(dll.CreateWithOptions(host.window.Get(), L"https://elsewhere.example/", &options) == 0);
      CHECK(StandInPumpUntil([&] { return heard.ready == 1; }));
      config.deliverElsewhereKinds = (1 << kStandInExecuteScriptInvoke) | (1 << kStandInWebMessageReceivedInvoke);
      standIn.Configure(config);
      CHECK(dll.ExecuteScriptWithResult(L"far()", OnScriptDone, &heard) == 0);
      CHECK(standIn.PostPageMessage(L"{\"far\":1}") > 0);
      CHECK(StandInPumpUntil([&] { return heard.scriptsDone == 1 && heard.messages == 1; }));
      CHECK(standIn.Journal().deliveredElsewhere >= 2);
      CHECK(heard.scriptResult == S_OK && heard.scriptText == L"\"far()\"");
      StandInPumpFor(100);
      CHECK(heard.scriptsDone == 1 && heard.messages == 1);
      break;
    }
    case Elsewhere::Environment:
    case Elsewhere::Controller:
      config.deliverElsewhereKinds =
          1 << (row.what == Elsewhere::Environment ? kStandInEnvironmentInvoke : kStandInControllerInvoke);
      standIn.Configure(config);
      CHECK(dll.CreateWithOptions(host.window.Get(), L"https://elsewhere.example/", &options) == 0);
      CHECK(StandInPumpUntil([&] { return heard.failed == 1; }));
      CHECK(heard.failedWhat == WEBVIEW2_FAILED_CREATION && heard.failedCode == RPC_E_WRONG_THREAD);
      CHECK(dll.Navigate(L"https://elsewhere.example/next") == RPC_E_WRONG_THREAD);
      break;
    case Elsewhere::EnvironmentWithoutOptions:
      config.deliverElsewhereKinds = 1 << kStandInEnvironmentInvoke;
      standIn.Configure(config);
      CHECK(dll.Create(host.window.Get(), L"https://elsewhere.example/") == 0);
      CHECK(StandInPumpUntil([&] { return standIn.Journal().deliveredElsewhere == 1; }));
      CHECK(dll.Navigate(L"https://elsewhere.example/next") == RPC_E_WRONG_THREAD);
      break;
    case Elsewhere::OwnerEnded: {
      std::thread([&] {
        Heard distant;
        webview2_options farOptions = OptionsFor(distant);
        HostWindow window(100, 100);
        if (dll.CreateWithOptions(window.Get(), L"https://elsewhere.example/", &farOptions) != 0) return;
        StandInPumpUntil([&] { return distant.ready == 1; });
        StandInConfig c = {};
        c.deliverElsewhereKinds = 1 << kStandInExecuteScriptInvoke;
        c.holdCompletions = TRUE;
        c.misbehaveKinds = 1 << kStandInExecuteScriptInvoke;
        standIn.Configure(c);
        dll.ExecuteScriptWithResult(L"late()", OnScriptDone, &distant);
        // Ends without webview2_destroy, its answer still held.
      }).join();
      const StandInJournal j = standIn.Journal();
      CHECK(j.heldCount == 1);
      CHECK(standIn.ReleaseHeld(j.held[0].ticket) == S_OK);
      CHECK(StandInPumpUntil([&] { return standIn.Journal().deliveredElsewhere == 1; }));
      // The answer had nowhere to go: nothing was called (checked below). A
      // create from this thread finds the owner gone and works.
      standIn.Configure(StandInConfig{});
      CHECK(dll.CreateWithOptions(host.window.Get(), L"https://elsewhere.example/", &options) == 0);
      CHECK(StandInPumpUntil([&] { return heard.ready == 1; }));
      break;
    }
  }
  CHECK(heard.wrongThreadCalls == 0);
  dll.Destroy();
  return 0;
}

class DeliveredElsewhere : public ::testing::TestWithParam<ElsewhereRow> {};

TEST_P(DeliveredElsewhere, TheOwningThreadAloneHearsAndOnlyOnce) { ExpectPassesInAChild(&RunElsewhere, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Rows, DeliveredElsewhere,
                         ::testing::Values(ElsewhereRow{"ScriptAndEvents", Elsewhere::ScriptAndEvents},
                                           ElsewhereRow{"Environment", Elsewhere::Environment},
                                           ElsewhereRow{"Controller", Elsewhere::Controller},
                                           ElsewhereRow{"EnvironmentWithoutOptions",
                                                        Elsewhere::EnvironmentWithoutOptions},
                                           ElsewhereRow{"OwnerEnded", Elsewhere::OwnerEnded}),
                         [](const ::testing::TestParamInfo<ElsewhereRow>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
