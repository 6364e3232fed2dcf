// Every call of the handle API in every state of a view, in one table. The
// library's own checks answer in this order: the handle (E_HANDLE), the
// view's thread (RPC_E_DISCONNECTED once it ended, then RPC_E_WRONG_THREAD),
// the arguments (E_INVALIDARG), the view's state (WEBVIEW2_E_PENDING, the
// creation's failure, WEBVIEW2_E_PROCESS_FAILED). Dispatch skips only the
// wrong-thread check; destroy of a view whose thread ended succeeds from any
// thread. A call the checks refuse changes nothing: the runtime hears
// nothing of it and its function is never called; one they let through
// reaches the runtime once.
#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "include/norvale_webview2.h"
#include "tests/e2e/stand_in_host.h"
#include "tests/e2e/view_host.h"

using namespace testing_support;

namespace {

constexpr HRESULT kCreationFailure = static_cast<HRESULT>(0x800705B4);

enum State { kPending, kReady, kFailed, kProcessFailed, kWrongThread, kThreadEnded, kDestroyed, kNull, kStates };

const char* const kStateNames[kStates] = {"Pending",     "Ready",       "Failed",    "ProcessFailed",
                                          "WrongThread", "ThreadEnded", "Destroyed", "Null"};

// Which count of the stand-in's journal a call that gets through raises.
using Counter = LONG StandInJournal::*;

struct CallRow {
  const char* name;
  HRESULT (*call)(const ViewApi& api, webview2_view view, Answer& answer);
  Counter reaches;  // null: never reaches the runtime
  bool answers;     // S_OK promises a call of `answer`
  HRESULT expected[kStates];
};

constexpr HRESULT OK = S_OK;
constexpr HRESULT PEND = WEBVIEW2_E_PENDING;
constexpr HRESULT FAIL = kCreationFailure;
constexpr HRESULT PROC = WEBVIEW2_E_PROCESS_FAILED;
constexpr HRESULT WRONG = RPC_E_WRONG_THREAD;
constexpr HRESULT ENDED = RPC_E_DISCONNECTED;
constexpr HRESULT HAND = E_HANDLE;
constexpr HRESULT ARG = E_INVALIDARG;

// clang-format off
const CallRow kCalls[] = {
  //                                                                                                  Pending Ready Failed Process Wrong  Ended  Destroyed Null
  {"navigate", [](const ViewApi& a, webview2_view v, Answer&) { return a.Navigate(v, L"https://order.example/"); },
   &StandInJournal::navigateCalls, false,                                                           {PEND,   OK,   FAIL,  PROC,   WRONG, ENDED, HAND,     HAND}},
  {"navigate null", [](const ViewApi& a, webview2_view v, Answer&) { return a.Navigate(v, nullptr); },
   &StandInJournal::navigateCalls, false,                                                           {ARG,    ARG,  ARG,   ARG,    WRONG, ENDED, HAND,     HAND}},
  {"navigate_to_string", [](const ViewApi& a, webview2_view v, Answer&) { return a.NavigateToString(v, L"<p>"); },
   &StandInJournal::navigateToStringCalls, false,                                                   {PEND,   OK,   FAIL,  PROC,   WRONG, ENDED, HAND,     HAND}},
  {"navigate_to_string null", [](const ViewApi& a, webview2_view v, Answer&) { return a.NavigateToString(v, nullptr); },
   &StandInJournal::navigateToStringCalls, false,                                                   {ARG,    ARG,  ARG,   ARG,    WRONG, ENDED, HAND,     HAND}},
  {"execute_script", [](const ViewApi& a, webview2_view v, Answer&) { return a.ExecuteScript(v, L"1"); },
   &StandInJournal::executeScriptCalls, false,                                                      {PEND,   OK,   FAIL,  PROC,   WRONG, ENDED, HAND,     HAND}},
  {"execute_script with done",
   [](const ViewApi& a, webview2_view v, Answer& r) { return a.ExecuteScript(v, L"2", &Answer::Script, &r); },
   &StandInJournal::executeScriptCalls, true,                                                       {PEND,   OK,   FAIL,  PROC,   WRONG, ENDED, HAND,     HAND}},
  {"execute_script null with done",
   [](const ViewApi& a, webview2_view v, Answer& r) { return a.ExecuteScript(v, nullptr, &Answer::Script, &r); },
   &StandInJournal::executeScriptCalls, true,                                                       {ARG,    ARG,  ARG,   ARG,    WRONG, ENDED, HAND,     HAND}},
  {"post_message", [](const ViewApi& a, webview2_view v, Answer&) { return a.PostMessage(v, L"1"); },
   &StandInJournal::postWebMessageAsJsonCalls, false,                                               {PEND,   OK,   FAIL,  PROC,   WRONG, ENDED, HAND,     HAND}},
  {"post_message null", [](const ViewApi& a, webview2_view v, Answer&) { return a.PostMessage(v, nullptr); },
   &StandInJournal::postWebMessageAsJsonCalls, false,                                               {ARG,    ARG,  ARG,   ARG,    WRONG, ENDED, HAND,     HAND}},
  {"set_bounds", [](const ViewApi& a, webview2_view v, Answer&) { return a.SetBounds(v, 1, 2, 30, 40); },
   &StandInJournal::putBoundsCalls, false,                                                          {PEND,   OK,   FAIL,  PROC,   WRONG, ENDED, HAND,     HAND}},
  {"set_visible", [](const ViewApi& a, webview2_view v, Answer&) { return a.SetVisible(v, 0); },
   &StandInJournal::putIsVisibleCalls, false,                                                       {PEND,   OK,   FAIL,  PROC,   WRONG, ENDED, HAND,     HAND}},
  {"focus", [](const ViewApi& a, webview2_view v, Answer&) { return a.Focus(v); },
   &StandInJournal::moveFocusCalls, false,                                                          {PEND,   OK,   FAIL,  PROC,   WRONG, ENDED, HAND,     HAND}},
  {"dispatch", [](const ViewApi& a, webview2_view v, Answer& r) { return a.Dispatch(v, &Answer::Dispatched, &r); },
   nullptr, true,                                                                                   {OK,     OK,   OK,    OK,     OK,    ENDED, HAND,     HAND}},
  {"dispatch null", [](const ViewApi& a, webview2_view v, Answer&) { return a.Dispatch(v, nullptr, nullptr); },
   nullptr, false,                                                                                  {ARG,    ARG,  ARG,   ARG,    ARG,   ENDED, HAND,     HAND}},
  // Last: it ends the state.
  {"destroy", [](const ViewApi& a, webview2_view v, Answer&) { return a.Destroy(v); },
   nullptr, false,                                                                                  {OK,     OK,   OK,    OK,     WRONG, OK,    HAND,     HAND}},
};
// clang-format on

struct StateRow {
  State state;
};
void PrintTo(const StateRow& row, std::ostream* os) { *os << kStateNames[row.state]; }

class EveryCallInEveryState : public ViewFixture, public ::testing::WithParamInterface<StateRow> {
 protected:
  EveryCallInEveryState() : ViewFixture(L"check-order") {}

  // Makes a view in `state` on the thread the state names; its callbacks
  // go to log_.
  void Enter(State state) {
    webview2_options options = log_.Options();
    const auto create = [&](HWND window) {
      log_.thread = GetCurrentThreadId();
      ASSERT_EQ(api_.Create(window, L"https://order.example/start", &options, &view_), S_OK);
    };
    const auto ready = [&] {
      ASSERT_TRUE(StandInPumpUntil([&] { return log_.ready == 1 && log_.navigations.size() == 1; }));
    };
    StandInConfig config = {};
    switch (state) {
      case kPending:
        config.holdCompletions = TRUE;
        standIn_.Configure(config);
        create(host_.window.Get());
        break;
      case kReady:
      case kDestroyed:
        create(host_.window.Get());
        ready();
        if (state == kDestroyed) {
          ASSERT_EQ(api_.Destroy(view_), S_OK);
        }
        break;
      case kFailed:
        config.controllerReportFailCount = 1;
        config.controllerReportResult = kCreationFailure;
        standIn_.Configure(config);
        create(host_.window.Get());
        ASSERT_TRUE(StandInPumpUntil([&] { return log_.failures.size() == 1; }));
        ASSERT_EQ(log_.failures[0], std::make_pair(WEBVIEW2_FAILED_CREATION, static_cast<int>(kCreationFailure)));
        break;
      case kProcessFailed:
        create(host_.window.Get());
        ready();
        ASSERT_EQ(standIn_.RaiseProcessFailed(1), 1);
        ASSERT_TRUE(StandInPumpUntil([&] { return log_.failures.size() == 1; }));
        break;
      case kWrongThread:
      case kThreadEnded:
        worker_.Run([&] {
          workerWindow_ = new HostWindow(200, 100);
          create(workerWindow_->Get());
          ready();
        });
        if (state == kThreadEnded) {
          worker_.End();  // the window and the view are left as they are
          workerWindow_ = nullptr;
        }
        break;
      case kNull:
        break;
      case kStates:
        break;
    }
    standIn_.Configure(StandInConfig{});
  }

  Worker worker_;
  HostWindow* workerWindow_ = nullptr;
  ViewLog log_;
  webview2_view view_ = nullptr;
};

TEST_P(EveryCallInEveryState, AnswersInTheOrderOfTheChecks) {
  const State state = GetParam().state;
  ASSERT_NO_FATAL_FAILURE(Enter(state));
  // The view's thread: the test's, or the worker's.
  const bool onWorker = state == kWrongThread || state == kThreadEnded;
  const DWORD viewThread = onWorker ? worker_.Id() : GetCurrentThreadId();
  Answer answers[sizeof(kCalls) / sizeof(kCalls[0])];
  const int callbacksBefore = log_.Callbacks();
  for (size_t i = 0; i < sizeof(kCalls) / sizeof(kCalls[0]); ++i) {
    const CallRow& row = kCalls[i];
    SCOPED_TRACE(std::string(row.name) + " in " + kStateNames[state]);
    const StandInJournal before = standIn_.Journal();
    const HRESULT result = row.call(api_, view_, answers[i]);
    EXPECT_EQ(result, row.expected[state]) << std::hex << "0x" << result;
    if (row.reaches != nullptr) {
      const LONG reached = standIn_.Journal().*row.reaches - before.*row.reaches;
      EXPECT_EQ(reached, result == S_OK ? 1 : 0) << "calls that reached the runtime";
    }
    // Nothing is answered inside the call that asked for it. When the view
    // lives on another thread that is still pumping, that thread may answer
    // a dispatch at any moment after it was posted, before this call's
    // caller looks; where it answered is checked below.
    if (state != kWrongThread) {
      EXPECT_EQ(answers[i].calls, 0) << "called inside the call";
    }
  }
  // Whatever was promised arrives once, on the view's thread, from its
  // message dispatch; nothing else does. (The view was destroyed by the last
  // row where it could be; the wrong thread still has its view.)
  const auto promised = [&](size_t i) { return kCalls[i].answers && kCalls[i].expected[state] == S_OK; };
  const auto arrived = [&] {
    // What the worker wrote is read after it ran a task of ours.
    if (state == kWrongThread) worker_.Run([] {});
    for (size_t i = 0; i < sizeof(kCalls) / sizeof(kCalls[0]); ++i) {
      if (promised(i) && answers[i].calls == 0) return false;
    }
    return true;
  };
  EXPECT_TRUE(StandInPumpUntil(arrived)) << "a promised answer never came";
  StandInPumpFor(100);
  if (state == kWrongThread) worker_.Run([] {});
  for (size_t i = 0; i < sizeof(kCalls) / sizeof(kCalls[0]); ++i) {
    SCOPED_TRACE(std::string(kCalls[i].name) + " in " + kStateNames[state]);
    if (!promised(i)) {
      EXPECT_EQ(answers[i].calls, 0) << "a refused call's function was called";
      continue;
    }
    EXPECT_EQ(answers[i].calls, 1);
    EXPECT_EQ(answers[i].thread, viewThread);
    // Destroyed by the last row on its own thread: what was still queued
    // was answered E_ABORT inside that destroy; otherwise S_OK from the
    // message dispatch.
    if (answers[i].status == E_ABORT) {
      EXPECT_TRUE(answers[i].inside);
      EXPECT_NE(kCalls[i].expected[state], WRONG);
    } else {
      EXPECT_EQ(answers[i].status, S_OK);
      EXPECT_FALSE(answers[i].inside);
    }
  }
  EXPECT_EQ(log_.Callbacks(), callbacksBefore) << "a refused call caused a callback";
  EXPECT_EQ(log_.insideCall, 0);

  if (state == kWrongThread) {
    // Its own thread still has the view as it was, and destroys it.
    worker_.Run([&] {
      EXPECT_EQ(api_.Navigate(view_, L"https://order.example/own"), S_OK);
      EXPECT_EQ(api_.Destroy(view_), S_OK);
      delete workerWindow_;
    });
  }
  if (state == kPending) {
    EXPECT_TRUE(StandInDeliverEverything(standIn_));
  }
  EXPECT_EQ(log_.offThread, 0);
}

INSTANTIATE_TEST_SUITE_P(States, EveryCallInEveryState,
                         ::testing::Values(StateRow{kPending}, StateRow{kReady}, StateRow{kFailed},
                                           StateRow{kProcessFailed}, StateRow{kWrongThread}, StateRow{kThreadEnded},
                                           StateRow{kDestroyed}, StateRow{kNull}),
                         [](const auto& info) { return std::string(kStateNames[info.param.state]); });

}  // namespace
