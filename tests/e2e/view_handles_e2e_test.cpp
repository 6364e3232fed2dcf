// Several views through handles in one process, as a host drives them: each
// view hears only what its own page and its own calls caused, exactly once,
// on its own thread from its message dispatch and never inside the call that
// caused it, and nothing after it was destroyed; the host may destroy or
// create views from inside any callback; the thread's COM apartment is
// entered once for all of the library's views and balanced when the last of
// them goes. Handles are values the library checks, never memory it follows:
// a bad one gets E_HANDLE from every function. The default view lives beside
// the handle views and leaves them alone.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "include/norvale_webview2.h"
#include "tests/e2e/stand_in_host.h"
#include "tests/e2e/view_host.h"

using namespace testing_support;

namespace {

constexpr HRESULT kControllerFailure = static_cast<HRESULT>(0x800705B4);

// The stand-in installed, the DLL loaded, and a view factory.
class ViewHandles : public ViewFixture {
 protected:
  ViewHandles() : ViewFixture(L"view-handles") {}

  // Starts a view with `log`'s callbacks; null when the create failed.
  webview2_view Start(ViewLog& log, HWND window = nullptr, const wchar_t* url = L"https://views.example/") {
    // The create result is checked with EXPECT, not ASSERT, because gtest's ASSERT macros only
    // work in functions returning void; callers must test the returned handle for null themselves.
    webview2_options options = log.Options();
    webview2_view view = nullptr;
    // A null window means the fixture's own host window, so most views in these tests share one
    // parent window.
    const HRESULT created = api_.Create(window != nullptr ? window : host_.window.Get(), url, &options, &view);
    EXPECT_EQ(created, S_OK);
    return view;
  }
  // A view that is ready, its first navigation over.
  webview2_view Ready(ViewLog& log, HWND window = nullptr) {
    webview2_view view = Start(log, window);
    // Exactly one ready callback and one navigation mark the first navigation as finished; if the
    // wait times out, the failure is recorded and the handle is still returned so the caller can
    // clean it up.
    EXPECT_TRUE(StandInPumpUntil([&] { return log.ready == 1 && log.navigations.size() == 1; }))
        << "the view never became ready";
    return view;
  }

};

// ---------------------------------------------------------------------------
// What a call on one view, or its page, causes reaches that view alone, once.

// The page's echo of a posted message is the page of that view speaking.
enum class Cause { PostMessage, Navigate, NavigateToString, ScriptWithResult };

// The name is used both by PrintTo and by the instantiation's name generator, so each row appears
// as its cause in test output.
struct CauseRow {
  const char* name;
  Cause cause;
};
void PrintTo(const CauseRow& row, std::ostream* os) { *os << row.name; }

class OwnViewOnly : public ViewHandles, public ::testing::WithParamInterface<CauseRow> {};

// Each row makes one kind of request on one of two ready views and checks that only that view's
// log moves, by exactly the expected count.
TEST_P(OwnViewOnly, ReachesOnlyTheViewItConcerns) {
  ViewLog logs[2];
  // Two views in one window, on one environment.
  const webview2_view views[2] = {Ready(logs[0]), Ready(logs[1])};
  ASSERT_TRUE(views[0] && views[1]);
  ASSERT_NE(views[0], views[1]);
  // Two views were created but the creation export ran once, so the second view reused the first
  // view's environment.
  ASSERT_EQ(standIn_.Journal().exportCalls, 1);

  // Both views take the target role in turn, so a leak in either direction between the two views
  // is caught.
  for (int target = 0; target < 2; ++target) {
    SCOPED_TRACE(target == 0 ? "the first view" : "the second view");
    const int other = 1 - target;
    // Both counts are captured before the request, so the later comparisons count only what this
    // one request caused.
    const auto before = logs[target].Callbacks();
    const auto otherBefore = logs[other].Callbacks();
    Answer answer;
    // The text is a JSON string literal, for example "for view 0" in quotes, so it can be posted
    // as a JSON message and also run as a script.
    const std::wstring text = L"\"for view " + std::to_wstring(target) + L"\"";
    switch (GetParam().cause) {
      case Cause::PostMessage:
        ASSERT_EQ(api_.PostMessage(views[target], text.c_str()), S_OK);
        break;
      case Cause::Navigate:
        ASSERT_EQ(api_.Navigate(views[target], L"https://views.example/next"), S_OK);
        break;
      case Cause::NavigateToString:
        ASSERT_EQ(api_.NavigateToString(views[target], L"<p>text</p>"), S_OK);
        break;
      case Cause::ScriptWithResult:
        ASSERT_EQ(api_.ExecuteScript(views[target], text.c_str(), &Answer::Script, &answer), S_OK);
        break;
    }
    // A script's answer arrives through Answer, not through the view's log, so ScriptWithResult
    // expects no new log callback; each other cause expects exactly one, either the echoed message
    // or the finished navigation.
    const int expected = GetParam().cause == Cause::ScriptWithResult ? 0 : 1;
    // The wait accepts at least the expected count; exactness is checked only after the extra
    // pumping below, so a duplicate that arrives late still fails the test.
    ASSERT_TRUE(StandInPumpUntil([&] {
      return logs[target].Callbacks() >= before + expected &&
             (GetParam().cause != Cause::ScriptWithResult || answer.calls > 0);
    }));
    StandInPumpFor(100);  // anything else on its way arrives now
    EXPECT_EQ(logs[target].Callbacks(), before + expected);
    EXPECT_EQ(logs[other].Callbacks(), otherBefore) << "the other view heard of it";
    switch (GetParam().cause) {
      case Cause::PostMessage:
        EXPECT_EQ(logs[target].messages.back(), text);
        break;
      case Cause::Navigate:
      case Cause::NavigateToString:
        // A Navigate and a NavigateToString must both end in the same recorded pair as the latest
        // navigation.
        EXPECT_EQ(logs[target].navigations.back(), std::make_pair(1, 0));
        break;
      case Cause::ScriptWithResult:
        EXPECT_EQ(answer.calls, 1);
        EXPECT_EQ(answer.status, S_OK);
        // The answer is the script text encoded as a JSON string; for target 0 the script "for
        // view 0" (with its quotes) comes back as "\"for view 0\"", with the inner quotes escaped.
        EXPECT_EQ(answer.result, L"\"\\\"for view " + std::to_wstring(target) + L"\\\"\"");
        // The answer must run on the test's own thread, and outside the ExecuteScript call that
        // asked for it.
        EXPECT_EQ(answer.thread, GetCurrentThreadId());
        EXPECT_FALSE(answer.inside);
        break;
    }
  }
  // These checks run over every row, so no cause may produce a callback off the thread, inside a
  // call, or with a recorded failure.
  for (const ViewLog& log : logs) {
    EXPECT_EQ(log.offThread, 0);
    EXPECT_EQ(log.insideCall, 0);
    EXPECT_TRUE(log.failures.empty());
  }
  EXPECT_EQ(api_.Destroy(views[0]), S_OK);
  EXPECT_EQ(api_.Destroy(views[1]), S_OK);
}

// Four rows, one per cause, each named by its row name.
INSTANTIATE_TEST_SUITE_P(Causes, OwnViewOnly,
                         ::testing::Values(CauseRow{"PostMessage", Cause::PostMessage},
                                           CauseRow{"Navigate", Cause::Navigate},
                                           CauseRow{"NavigateToString", Cause::NavigateToString},
                                           CauseRow{"ScriptWithResult", Cause::ScriptWithResult}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Never inside the call that caused it, whatever the runtime does inside
// that call.

enum class Inside {
  CreationAnsweredInsideCreate,     // the whole chain answered inside webview2_view_create
  ScriptAnsweredInsideTheRequest,   // a script's answer inside webview2_view_execute_script
  OtherViewsMessageInsideACall,     // the runtime dispatches another view's message inside a call
  DispatchDrainedInsideACall,       // ... and the library's own drain message
};

struct InsideRow {
  const char* name;
  Inside inside;
};
void PrintTo(const InsideRow& row, std::ostream* os) { *os << row.name; }

class NeverInside : public ViewHandles, public ::testing::WithParamInterface<InsideRow> {};

// Each row makes the runtime misbehave in one way; the loop at the end checks that no callback ran
// inside any of the host's calls.
TEST_P(NeverInside, CallbacksComeFromTheMessageDispatchAfterTheCall) {
  ViewLog logs[2];
  Answer answer;
  StandInConfig config = {};
  switch (GetParam().inside) {
    case Inside::CreationAnsweredInsideCreate: {
      // The runtime completes every request inside the request call itself, so the whole creation
      // chain finishes before Start returns.
      config.invokeInsideRequestCount = kStandInAlways;
      standIn_.Configure(config);
      const webview2_view view = Start(logs[0]);
      ASSERT_NE(view, nullptr);
      // Nothing may have been called back yet, even though the runtime has already answered; the
      // ready callback may only arrive through later pumping.
      EXPECT_EQ(logs[0].Callbacks(), 0) << "a callback ran inside the create";
      EXPECT_TRUE(StandInPumpUntil([&] { return logs[0].ready == 1 && logs[0].navigations.size() == 1; }));
      EXPECT_EQ(api_.Destroy(view), S_OK);
      break;
    }
    case Inside::ScriptAnsweredInsideTheRequest: {
      const webview2_view view = Ready(logs[0]);
      config.invokeInsideRequestCount = kStandInAlways;
      // misbehaveKinds is a bitmask with one bit per kind; only the execute-script completion is
      // set, so creation in Ready above went normally.
      config.misbehaveKinds = 1 << kStandInExecuteScriptInvoke;
      standIn_.Configure(config);
      ASSERT_EQ(api_.ExecuteScript(view, L"6 * 7", &Answer::Script, &answer), S_OK);
      // The runtime answered inside the request, but the host's function must not be called until
      // the call has returned.
      EXPECT_EQ(answer.calls, 0) << "answered inside the request";
      EXPECT_TRUE(StandInPumpUntil([&] { return answer.calls == 1; }));
      EXPECT_FALSE(answer.inside);
      EXPECT_EQ(api_.Destroy(view), S_OK);
      break;
    }
    case Inside::OtherViewsMessageInsideACall:
    case Inside::DispatchDrainedInsideACall: {
      const webview2_view first = Ready(logs[0]);
      const webview2_view second = Ready(logs[1]);
      if (GetParam().inside == Inside::OtherViewsMessageInsideACall) {
        // Work is queued for the second view before the runtime is set to dispatch inside calls,
        // so the first view's calls below have the second view's delivery pending to dispatch.
        ASSERT_EQ(api_.PostMessage(second, L"\"waiting\""), S_OK);
      } else {
        ASSERT_EQ(api_.Dispatch(second, &Answer::Dispatched, &answer), S_OK);
      }
      // The runtime dispatches the thread's messages inside these calls.
      config.dispatchInside = kStandInDispatchNavigate | kStandInDispatchPutBounds | kStandInDispatchExecuteScript;
      standIn_.Configure(config);
      EXPECT_EQ(api_.Navigate(first, L"https://views.example/inside"), S_OK);
      EXPECT_EQ(api_.SetBounds(first, 0, 0, 50, 50), S_OK);
      EXPECT_EQ(api_.ExecuteScript(first, L"1"), S_OK);
      // Without at least one dispatch inside a call, the row would prove nothing, so this check
      // guards the premise of the test.
      EXPECT_GT(standIn_.Journal().dispatchedInside, 0) << "the runtime dispatched nothing inside";
      // The configuration is reset before pumping, so the queued delivery arrives through the
      // normal message dispatch.
      standIn_.Configure(StandInConfig{});
      // Each branch queued only one of these two deliveries, so the wait accepts whichever one its
      // row made.
      EXPECT_TRUE(StandInPumpUntil([&] { return logs[1].messages.size() == 1 || answer.calls == 1; }));
      EXPECT_FALSE(answer.inside);
      EXPECT_EQ(api_.Destroy(first), S_OK);
      EXPECT_EQ(api_.Destroy(second), S_OK);
      break;
    }
  }
  for (const ViewLog& log : logs) EXPECT_EQ(log.insideCall, 0) << "a callback ran inside a call of the host's";
}

INSTANTIATE_TEST_SUITE_P(
    RuntimeBehaviours, NeverInside,
    ::testing::Values(InsideRow{"CreationAnsweredInsideCreate", Inside::CreationAnsweredInsideCreate},
                      InsideRow{"ScriptAnsweredInsideTheRequest", Inside::ScriptAnsweredInsideTheRequest},
                      InsideRow{"OtherViewsMessageInsideACall", Inside::OtherViewsMessageInsideACall},
                      InsideRow{"DispatchDrainedInsideACall", Inside::DispatchDrainedInsideACall}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Destroy ends one view: what was on its way to it never arrives, its scripts
// out and its dispatches queued are answered E_ABORT inside the destroy,
// once; the other view goes on as before.

TEST_F(ViewHandles, DestroyEndsOneViewAndLeavesTheOtherAlone) {
  // doomed and kept get the same requests; only doomed is destroyed, and kept's results are
  // checked afterwards.
  ViewLog logs[2];
  const webview2_view doomed = Ready(logs[0]);
  const webview2_view kept = Ready(logs[1]);
  StandInConfig config = {};
  // With completions held and the execute-script bit set, the scripts' answers are kept back, so
  // both views have scripts still out when doomed is destroyed.
  config.holdCompletions = TRUE;
  config.misbehaveKinds = 1 << kStandInExecuteScriptInvoke;
  standIn_.Configure(config);

  Answer doomedScript, keptScript, doomedDispatch, keptDispatch;
  // Each doomed answer takes the next value of order when it runs, so a positive value shows that
  // its callback ran.
  int order = 0;
  int doomedScriptOrder = 0, doomedDispatchOrder = 0;
  doomedScript.then = [&] { doomedScriptOrder = ++order; };
  doomedDispatch.then = [&] {
    doomedDispatchOrder = ++order;
    // The handle is invalid before the first of them runs.
    EXPECT_EQ(api_.Navigate(doomed, L"https://views.example/late"), E_HANDLE);
    // This dispatch is refused, so keptDispatch is never called from here; had it been,
    // keptDispatch.calls would end at 2, not 1.
    EXPECT_EQ(api_.Dispatch(doomed, &Answer::Dispatched, &keptDispatch), E_HANDLE);
  };
  // Four requests per view, in the same order: a script, a posted message, a navigation and a
  // dispatch.
  for (webview2_view view : {doomed, kept}) {
    Answer& script = view == doomed ? doomedScript : keptScript;
    Answer& dispatch = view == doomed ? doomedDispatch : keptDispatch;
    ASSERT_EQ(api_.ExecuteScript(view, L"'answer'", &Answer::Script, &script), S_OK);
    ASSERT_EQ(api_.PostMessage(view, L"\"echo\""), S_OK);
    ASSERT_EQ(api_.Navigate(view, L"https://views.example/more"), S_OK);
    ASSERT_EQ(api_.Dispatch(view, &Answer::Dispatched, &dispatch), S_OK);
  }
  // This count is taken before the destroy, so any callback the destroyed view hears afterwards
  // shows up as a difference.
  const int doomedCallbacks = logs[0].Callbacks();
  ASSERT_EQ(api_.Destroy(doomed), S_OK);
  EXPECT_EQ(doomedScript.calls, 1);
  EXPECT_EQ(doomedScript.status, E_ABORT);
  EXPECT_TRUE(doomedScript.inside);
  // An aborted script gets a null result, not an empty string.
  EXPECT_TRUE(doomedScript.resultWasNull);
  EXPECT_EQ(doomedDispatch.calls, 1);
  EXPECT_EQ(doomedDispatch.status, E_ABORT);
  EXPECT_TRUE(doomedDispatch.inside);
  EXPECT_GT(doomedScriptOrder, 0);
  EXPECT_GT(doomedDispatchOrder, 0);
  // The destroy answers only the doomed view's pending work; kept's answers must still be waiting.
  EXPECT_EQ(keptScript.calls + keptDispatch.calls, 0) << "the other view was answered inside the destroy";

  // Everything held is released, including what was meant for doomed, which must now be dropped.
  ASSERT_TRUE(StandInDeliverEverything(standIn_));
  ASSERT_TRUE(StandInPumpUntil([&] { return keptScript.calls == 1 && logs[1].messages.size() == 1; }));
  StandInPumpFor(100);
  EXPECT_EQ(logs[0].Callbacks(), doomedCallbacks) << "the destroyed view heard more";
  EXPECT_EQ(doomedScript.calls, 1);
  EXPECT_EQ(doomedDispatch.calls, 1);
  EXPECT_EQ(keptScript.status, S_OK);
  // As in the cause test, the answer is the script text wrapped as a JSON string: the script
  // 'answer' gives "'answer'" inside quotes.
  EXPECT_EQ(keptScript.result, L"\"'answer'\"");
  EXPECT_EQ(keptDispatch.calls, 1);
  EXPECT_EQ(keptDispatch.status, S_OK);
  EXPECT_FALSE(keptDispatch.inside);
  // Two navigations: the first one awaited by Ready, and the one to /more.
  EXPECT_EQ(logs[1].navigations.size(), 2u);
  EXPECT_EQ(logs[1].messages.back(), L"\"echo\"");
  EXPECT_EQ(api_.Navigate(kept, L"https://views.example/still"), S_OK);
  // Only kept's controller is left, so the destroy released doomed's controller even though its
  // completions were still held.
  EXPECT_EQ(standIn_.Journal().liveControllers, 1);
  EXPECT_EQ(api_.Destroy(kept), S_OK);
  EXPECT_EQ(standIn_.Journal().liveControllers, 0);
}

TEST_F(ViewHandles, AScriptAnsweredTwiceByTheRuntimeIsAnsweredOnce) {
  ViewLog logs[2];
  const webview2_view views[2] = {Ready(logs[0]), Ready(logs[1])};
  StandInConfig config = {};
  // The runtime invokes each script completion twice; each view's Answer must still be called
  // exactly once.
  config.invokeTwiceCount = kStandInAlways;
  config.misbehaveKinds = 1 << kStandInExecuteScriptInvoke;
  standIn_.Configure(config);
  Answer answers[2];
  for (int i = 0; i < 2; ++i) ASSERT_EQ(api_.ExecuteScript(views[i], L"'x'", &Answer::Script, &answers[i]), S_OK);
  ASSERT_TRUE(StandInPumpUntil([&] { return answers[0].calls > 0 && answers[1].calls > 0; }));
  // The extra pumping gives any second invoke time to arrive before the counts are checked.
  StandInPumpFor(100);
  EXPECT_EQ(answers[0].calls, 1);
  EXPECT_EQ(answers[1].calls, 1);
  for (webview2_view view : views) EXPECT_EQ(api_.Destroy(view), S_OK);
}

// ---------------------------------------------------------------------------
// Host code inside any callback of one view may destroy the other view,
// create a new one, or destroy the view itself.

enum class Trigger { Ready, Failed, Navigation, Message, ScriptDone, Dispatch };
enum class Action { DestroyOther, CreateNew, DestroyItself };

// Gives the short names used in test names; the "?" after the switch covers a value outside the
// enum and gives the function a return on every path.
const char* TriggerName(Trigger trigger) {
  switch (trigger) {
    case Trigger::Ready: return "Ready";
    case Trigger::Failed: return "Failed";
    case Trigger::Navigation: return "Navigation";
    case Trigger::Message: return "Message";
    case Trigger::ScriptDone: return "ScriptDone";
    case Trigger::Dispatch: return "Dispatch";
  }
  return "?";
}
const char* ActionName(Action action) {
  switch (action) {
    case Action::DestroyOther: return "DestroyTheOther";
    case Action::CreateNew: return "CreateANewOne";
    case Action::DestroyItself: return "DestroyItself";
  }
  return "?";
}

// These overloads let gtest print a failing parameter by name instead of as a number.
void PrintTo(Trigger trigger, std::ostream* os) { *os << TriggerName(trigger); }
void PrintTo(Action action, std::ostream* os) { *os << ActionName(action); }

class InsideACallback : public ViewHandles, public ::testing::WithParamInterface<std::tuple<Trigger, Action>> {};

// Runs every pairing of trigger and action: one callback of the acting view calls the host's code,
// which destroys the other view, creates a new one, or destroys the acting view.
TEST_P(InsideACallback, TheHostMayDestroyOrCreateViews) {
  const Trigger trigger = std::get<0>(GetParam());
  const Action action = std::get<1>(GetParam());
  ViewLog acting, other, made;
  const webview2_view otherView = Ready(other);
  // The Ready and Failed triggers need control over the acting view's creation, so that view is
  // started later; every other trigger starts from a ready acting view.
  webview2_view actingView = trigger == Trigger::Ready || trigger == Trigger::Failed ? nullptr : Ready(acting);
  webview2_view madeView = nullptr;
  Answer otherDispatch, scriptAnswer, dispatchAnswer;
  // The acted flag makes the action run only once, even if its trigger fires again.
  bool acted = false;
  // The result starts at S_FALSE, not S_OK, so an action that never ran cannot pass the S_OK
  // check.
  HRESULT actionResult = S_FALSE;
  const std::function<void()> act = [&] {
    if (acted) return;
    acted = true;
    // The other view's count is taken first, so the last check of the action shows that none of
    // its callbacks ran inside this one.
    const int otherCallbacks = other.Callbacks();
    switch (action) {
      case Action::DestroyOther:
        actionResult = api_.Destroy(otherView);
        // Its dispatch queued behind this callback is answered inside.
        EXPECT_EQ(otherDispatch.calls, 1);
        EXPECT_EQ(otherDispatch.status, E_ABORT);
        break;
      case Action::CreateNew: {
        webview2_options options = made.Options();
        actionResult = api_.Create(host_.window.Get(), L"https://views.example/made", &options, &madeView);
        EXPECT_NE(madeView, nullptr);
        // The new view must not hear anything inside its create, even though the create runs from
        // inside a callback.
        EXPECT_EQ(made.Callbacks(), 0);
        break;
      }
      case Action::DestroyItself:
        actionResult = api_.Destroy(actingView);
        // The handle stops working as soon as the destroy returns, even inside its own callback.
        EXPECT_EQ(api_.Navigate(actingView, L"https://views.example/x"), E_HANDLE);
        break;
    }
    EXPECT_EQ(other.Callbacks(), otherCallbacks) << "a callback of the other view ran inside";
  };

  // The other view has something queued that comes after the acting callback.
  const auto queueForOther = [&] {
    ASSERT_EQ(api_.PostMessage(otherView, L"\"for the other\""), S_OK);
    ASSERT_EQ(api_.Dispatch(otherView, &Answer::Dispatched, &otherDispatch), S_OK);
  };
  switch (trigger) {
    case Trigger::Ready:
    case Trigger::Failed: {
      // The acting view's controller completion is held, then let through
      // just before the other view's deliveries are queued.
      StandInConfig config = {};
      config.holdCompletions = TRUE;
      config.misbehaveKinds = 1 << kStandInControllerInvoke;
      if (trigger == Trigger::Ready) {
        acting.onReady = act;
      } else {
        acting.onFailed = act;
        // The controller completion reports failure once, with kControllerFailure, so the acting
        // view gets on_failed instead of on_ready.
        config.controllerReportFailCount = 1;
        config.controllerReportResult = kControllerFailure;
      }
      standIn_.Configure(config);
      actingView = Start(acting);
      ASSERT_NE(actingView, nullptr);
      // The ticket identifies the held controller completion; zero means nothing was held, and the
      // row could not go on.
      const LONG ticket = StandInHeldTicket(standIn_.Journal(), kStandInControllerInvoke);
      ASSERT_NE(ticket, 0);
      // The acting view's completion is released first, so it is queued ahead of the other view's
      // deliveries that the action depends on.
      ASSERT_EQ(standIn_.ReleaseHeld(ticket), S_OK);
      queueForOther();
      break;
    }
    case Trigger::Navigation:
      acting.onNavigation = act;
      // In each row the acting view's request is made before queueForOther, so its callback comes
      // ahead of the other view's work.
      ASSERT_EQ(api_.Navigate(actingView, L"https://views.example/go"), S_OK);
      queueForOther();
      break;
    case Trigger::Message:
      acting.onMessage = act;
      ASSERT_EQ(api_.PostMessage(actingView, L"\"go\""), S_OK);
      queueForOther();
      break;
    case Trigger::ScriptDone:
      scriptAnswer.then = act;
      ASSERT_EQ(api_.ExecuteScript(actingView, L"'go'", &Answer::Script, &scriptAnswer), S_OK);
      queueForOther();
      break;
    case Trigger::Dispatch:
      dispatchAnswer.then = act;
      ASSERT_EQ(api_.Dispatch(actingView, &Answer::Dispatched, &dispatchAnswer), S_OK);
      queueForOther();
      break;
  }
  ASSERT_TRUE(StandInPumpUntil([&] { return acted; })) << "the acting callback never ran";
  EXPECT_EQ(actionResult, S_OK);
  // Reset and full release let every held or queued delivery arrive, so the checks below see the
  // final state.
  standIn_.Configure(StandInConfig{});
  ASSERT_TRUE(StandInDeliverEverything(standIn_));
  if (action == Action::CreateNew) {
    EXPECT_TRUE(StandInPumpUntil([&] { return made.ready == 1 && made.navigations.size() == 1; }))
        << "the view created inside a callback never became ready";
  }
  // Counts are taken after everything settles; the extra pumping then shows that a destroyed view
  // stays silent.
  const int actingAfter = acting.Callbacks();
  const int otherAfter = other.Callbacks();
  StandInPumpFor(150);
  if (action == Action::DestroyItself) {
    EXPECT_EQ(acting.Callbacks(), actingAfter) << "the view heard more after it destroyed itself";
  }
  if (action == Action::DestroyOther) {
    EXPECT_EQ(other.Callbacks(), otherAfter) << "the destroyed view heard more";
    EXPECT_TRUE(other.messages.empty()) << "its message was delivered after its destroy";
  } else {
    // When the other view survives, its queued message and dispatch arrive normally, once each.
    EXPECT_EQ(other.messages.size(), 1u);
    EXPECT_EQ(otherDispatch.calls, 1);
    EXPECT_EQ(otherDispatch.status, S_OK);
  }
  for (const ViewLog* log : {&acting, &other, &made}) {
    EXPECT_EQ(log->insideCall, 0);
    EXPECT_EQ(log->offThread, 0);
  }
  // Cleanup destroys only the views the action did not already destroy, plus any view the action
  // made.
  if (action != Action::DestroyOther) {
    EXPECT_EQ(api_.Destroy(otherView), S_OK);
  }
  if (action != Action::DestroyItself) {
    EXPECT_EQ(api_.Destroy(actingView), S_OK);
  }
  if (madeView != nullptr) {
    EXPECT_EQ(api_.Destroy(madeView), S_OK);
  }
  // Every controller and view the runtime made must be released once all handles are gone.
  EXPECT_TRUE(StandInPumpUntil([&] {
    const StandInJournal j = standIn_.Journal();
    return j.liveControllers == 0 && j.liveViews == 0;
  }));
}

// Combine gives 6 × 3 = 18 cases, named like "Ready_DestroyTheOther".
INSTANTIATE_TEST_SUITE_P(Callbacks, InsideACallback,
                         ::testing::Combine(::testing::Values(Trigger::Ready, Trigger::Failed, Trigger::Navigation,
                                                              Trigger::Message, Trigger::ScriptDone,
                                                              Trigger::Dispatch),
                                            ::testing::Values(Action::DestroyOther, Action::CreateNew,
                                                              Action::DestroyItself)),
                         [](const auto& info) {
                           return std::string(TriggerName(std::get<0>(info.param))) + "_" +
                                  ActionName(std::get<1>(info.param));
                         });

// ---------------------------------------------------------------------------
// COM: entered once per thread for all of the library's views, balanced when
// the thread's last view of either kind goes, never below a frame of the
// runtime, and never where the library did not initialise it.

enum class Ending {
  HandleViewsInTurn,          // two handle views, destroyed one after the other
  DefaultViewFirst,           // the default view and a handle view; webview2_destroy first
  HandleViewFirst,            // ... the handle view first
  LastViewInsideItsCallback,  // the last view destroyed inside its on_message, below the runtime's call
  LastViewInsideADispatch,    // ... inside a dispatch
};

struct ComRow {
  const char* name;
  Apartment before;  // what the host made of the thread itself
  Ending ending;
};
void PrintTo(const ComRow& row, std::ostream* os) { *os << row.name; }

class ComApartment : public ViewHandles, public ::testing::WithParamInterface<ComRow> {};

// Checks that the library's COM initialisation is balanced exactly when the thread's last view
// goes, whatever the host did to the thread first.
TEST_P(ComApartment, IsBalancedWhenTheThreadsLastViewGoes) {
  const ComRow& row = GetParam();
  // In some rows the host enters an apartment before any view exists; the library must then leave
  // the host's own initialisation as it was.
  if (row.before != Apartment::None) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, row.before == Apartment::SingleThreaded
                                                         ? COINIT_APARTMENTTHREADED
                                                         : COINIT_MULTITHREADED)));
  }
  ASSERT_EQ(ApartmentOfThisThread(), row.before);
  // While views exist the thread is single-threaded, unless the host had already made it
  // multithreaded: None gives SingleThreaded, SingleThreaded stays, MultiThreaded stays.
  const Apartment during = row.before == Apartment::MultiThreaded ? Apartment::MultiThreaded
                                                                  : Apartment::SingleThreaded;
  ViewLog first, second;
  // second's callbacks serve whichever second view the row makes, either the default view or a
  // second handle view.
  webview2_options defaultOptions = second.Options();
  const webview2_view view = Ready(first);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(ApartmentOfThisThread(), during);
  webview2_view secondView = nullptr;
  const bool withDefault = row.ending == Ending::DefaultViewFirst || row.ending == Ending::HandleViewFirst;
  if (withDefault) {
    // The default-view functions report success as 0, not as S_OK.
    ASSERT_EQ(api_.CreateDefault(host_.window.Get(), L"https://views.example/default", &defaultOptions), 0);
    ASSERT_TRUE(StandInPumpUntil([&] { return second.ready == 1; }));
  } else if (row.ending == Ending::HandleViewsInTurn) {
    secondView = Ready(second);
  }
  EXPECT_EQ(ApartmentOfThisThread(), during);

  Apartment insideCallback = Apartment::None;
  switch (row.ending) {
    case Ending::HandleViewsInTurn:
      ASSERT_EQ(api_.Destroy(view), S_OK);
      EXPECT_EQ(ApartmentOfThisThread(), during) << "balanced while a view remained";
      ASSERT_EQ(api_.Destroy(secondView), S_OK);
      break;
    case Ending::DefaultViewFirst:
      api_.DestroyDefault();
      EXPECT_EQ(ApartmentOfThisThread(), during) << "webview2_destroy balanced while a handle view remained";
      ASSERT_EQ(api_.Destroy(view), S_OK);
      break;
    case Ending::HandleViewFirst:
      ASSERT_EQ(api_.Destroy(view), S_OK);
      EXPECT_EQ(ApartmentOfThisThread(), during) << "balanced while the default view remained";
      api_.DestroyDefault();
      break;
    case Ending::LastViewInsideItsCallback:
    case Ending::LastViewInsideADispatch: {
      bool done = false;
      const auto destroy = [&] {
        EXPECT_EQ(api_.Destroy(view), S_OK);
        // The apartment is read inside the callback, right after the last destroy, while frames of
        // the library and the runtime are still on the stack, so it must still be the apartment in
        // use during the views.
        insideCallback = ApartmentOfThisThread();
        done = true;
      };
      Answer dispatch;
      if (row.ending == Ending::LastViewInsideItsCallback) {
        first.onMessage = destroy;
        ASSERT_EQ(api_.PostMessage(view, L"\"bye\""), S_OK);
      } else {
        dispatch.then = destroy;
        ASSERT_EQ(api_.Dispatch(view, &Answer::Dispatched, &dispatch), S_OK);
      }
      ASSERT_TRUE(StandInPumpUntil([&] { return done; }));
      EXPECT_EQ(insideCallback, during) << "balanced below a frame of the library or the runtime";
      // Balancing may happen after the callback returns, so the thread is pumped before the final
      // check.
      StandInPumpFor(50);  // what the library left to do after the callback
      break;
    }
  }
  // With every view gone, the thread must be back to what the host made of it, no more and no
  // less.
  EXPECT_EQ(ApartmentOfThisThread(), row.before) << "not balanced, or balanced once too often";
  if (row.before != Apartment::None) {
    CoUninitialize();
    // Once the host balances its own initialisation, any apartment still left would be one the
    // library entered and never balanced.
    EXPECT_EQ(ApartmentOfThisThread(), Apartment::None) << "the library left an initialisation of its own";
  }
}

// Nine rows: five endings on a bare thread, then four where the host entered a single-threaded or
// multithreaded apartment first.
INSTANTIATE_TEST_SUITE_P(
    Rows, ComApartment,
    ::testing::Values(
        ComRow{"HandleViewsInTurn", Apartment::None, Ending::HandleViewsInTurn},
        ComRow{"DefaultViewFirst", Apartment::None, Ending::DefaultViewFirst},
        ComRow{"HandleViewFirst", Apartment::None, Ending::HandleViewFirst},
        ComRow{"LastViewInsideItsCallback", Apartment::None, Ending::LastViewInsideItsCallback},
        ComRow{"LastViewInsideADispatch", Apartment::None, Ending::LastViewInsideADispatch},
        ComRow{"HostsSingleThreadedApartment_HandleViewsInTurn", Apartment::SingleThreaded,
               Ending::HandleViewsInTurn},
        ComRow{"HostsSingleThreadedApartment_DefaultViewFirst", Apartment::SingleThreaded, Ending::DefaultViewFirst},
        ComRow{"HostsMultithreadedApartment_HandleViewsInTurn", Apartment::MultiThreaded, Ending::HandleViewsInTurn},
        ComRow{"HostsMultithreadedApartment_HandleViewFirst", Apartment::MultiThreaded, Ending::HandleViewFirst}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Handles that cannot hurt.

// Every function with a handle, called with otherwise good arguments.
struct HandleCall {
  const char* name;
  // Each entry makes one handle-taking call; the Answer is passed to the calls that take a
  // callback, so the test can see whether that callback ran.
  HRESULT (*call)(const ViewApi& api, webview2_view view, Answer& answer);
};

// Ten entries covering destroy, navigate, navigate_to_string, execute_script with and without a
// done callback, post_message, set_bounds, set_visible, focus and dispatch.
const HandleCall kHandleCalls[] = {
    {"destroy", [](const ViewApi& api, webview2_view v, Answer&) { return api.Destroy(v); }},
    {"navigate", [](const ViewApi& api, webview2_view v, Answer&) { return api.Navigate(v, L"https://x.example/"); }},
    {"navigate_to_string", [](const ViewApi& api, webview2_view v, Answer&) { return api.NavigateToString(v, L"<p>"); }},
    {"execute_script", [](const ViewApi& api, webview2_view v, Answer&) { return api.ExecuteScript(v, L"1"); }},
    {"execute_script with done",
     [](const ViewApi& api, webview2_view v, Answer& a) { return api.ExecuteScript(v, L"1", &Answer::Script, &a); }},
    {"post_message", [](const ViewApi& api, webview2_view v, Answer&) { return api.PostMessage(v, L"1"); }},
    {"set_bounds", [](const ViewApi& api, webview2_view v, Answer&) { return api.SetBounds(v, 0, 0, 10, 10); }},
    {"set_visible", [](const ViewApi& api, webview2_view v, Answer&) { return api.SetVisible(v, 0); }},
    {"focus", [](const ViewApi& api, webview2_view v, Answer&) { return api.Focus(v); }},
    {"dispatch", [](const ViewApi& api, webview2_view v, Answer& a) { return api.Dispatch(v, &Answer::Dispatched, &a); }},
};

// The offset is applied as integer arithmetic, so a handle that was never issued can be made
// without reading any memory.
webview2_view Offset(webview2_view view, std::intptr_t by) {
  return reinterpret_cast<webview2_view>(reinterpret_cast<std::intptr_t>(view) + by);
}

TEST_F(ViewHandles, EveryFunctionRefusesAHandleItDidNotIssueOrThatWasDestroyed) {
  ViewLog liveLog, destroyedLog;
  const webview2_view live = Ready(liveLog);
  const webview2_view destroyed = Ready(destroyedLog);
  ASSERT_EQ(api_.Destroy(destroyed), S_OK);
  // Host memory that looks like anything the library might keep.
  std::vector<std::uintptr_t> hostMemory(64, 0);
  // Every word holds live plus its index, so none is zero at the start and the final check catches
  // any word the library zeroed.
  for (size_t i = 0; i < hostMemory.size(); ++i) hostMemory[i] = reinterpret_cast<std::uintptr_t>(live) + i;
  struct Value {
    const char* name;
    webview2_view value;
  };
  const Value values[] = {
      {"null", nullptr},
      {"host memory", reinterpret_cast<webview2_view>(hostMemory.data())},
      {"the host's own stack", reinterpret_cast<webview2_view>(&liveLog)},
      {"live + 1", Offset(live, 1)},
      {"live - 1", Offset(live, -1)},
      {"live + 8", Offset(live, 8)},
      {"live - 8", Offset(live, -8)},
      {"live + 0x1000", Offset(live, 0x1000)},
      {"live + 0x1000000", Offset(live, 0x1000000)},
      {"live - 0x1000000", Offset(live, -0x1000000)},
      {"live with the top bit flipped",
       reinterpret_cast<webview2_view>(reinterpret_cast<std::uintptr_t>(live) ^ (std::uintptr_t{1} << 63))},
      {"all bits set", reinterpret_cast<webview2_view>(~std::uintptr_t{0})},
      {"one", reinterpret_cast<webview2_view>(std::uintptr_t{1})},
      {"destroyed", destroyed},
  };
  const StandInJournal before = standIn_.Journal();
  for (const Value& value : values) {
    // This skips any value that happens to equal the live handle, so every value tried is one the
    // library did not issue or has destroyed.
    if (value.value == live) continue;
    for (const HandleCall& call : kHandleCalls) {
      SCOPED_TRACE(std::string(value.name) + ", " + call.name);
      Answer answer;
      EXPECT_EQ(call.call(api_, value.value, answer), E_HANDLE);
      // A pump with zero time lets any wrongly queued callback run before answer.calls is checked.
      StandInPumpFor(0);
      EXPECT_EQ(answer.calls, 0) << "a refused call's function was called";
    }
  }
  StandInPumpFor(100);
  const StandInJournal after = standIn_.Journal();
  // The runtime's call counts must be unchanged, so none of the refused calls reached the runtime.
  EXPECT_EQ(after.navigateCalls, before.navigateCalls);
  EXPECT_EQ(after.executeScriptCalls, before.executeScriptCalls);
  EXPECT_EQ(after.postWebMessageAsJsonCalls, before.postWebMessageAsJsonCalls);
  EXPECT_EQ(after.putBoundsCalls, before.putBoundsCalls);
  EXPECT_EQ(after.putIsVisibleCalls, before.putIsVisibleCalls);
  EXPECT_EQ(after.moveFocusCalls, before.moveFocusCalls);
  for (std::uintptr_t word : hostMemory) EXPECT_NE(word, 0u);  // not written to
  // The live view was not touched by any of it.
  EXPECT_EQ(liveLog.Callbacks(), 2);
  EXPECT_EQ(api_.Navigate(live, L"https://views.example/after"), S_OK);
  EXPECT_EQ(api_.Destroy(live), S_OK);
}

TEST_F(ViewHandles, ADestroyedHandlesValueIsNeverIssuedAgain) {
  // One view keeps the environment, so that each new view is quick to make.
  ViewLog anchorLog;
  // While the anchor lives, the environment stays up, and the export count at the end shows that
  // it was reused.
  const webview2_view anchor = Ready(anchorLog);
  std::set<webview2_view> issued = {anchor};
  // 300 views, each destroyed and then destroyed again.
  constexpr int kViews = 300;
  for (int i = 0; i < kViews; ++i) {
    webview2_view view = nullptr;
    ASSERT_EQ(api_.Create(host_.window.Get(), L"https://views.example/", nullptr, &view), S_OK);
    // insert reports false for a value already in the set, which means a destroyed handle's value
    // was issued again.
    ASSERT_TRUE(issued.insert(view).second) << "view " << i << " got a handle issued before";
    // Destroyed at once, or after it became ready.
    if (i % 3 == 0) {
      // Every third view (0, 3, 6, …) is waited for until two views are live, the anchor and this
      // one; the others are destroyed while their creation is still pending.
      ASSERT_TRUE(StandInPumpUntil([&] { return standIn_.Journal().liveViews == 2; }));
    }
    ASSERT_EQ(api_.Destroy(view), S_OK);
    // A second destroy of the same handle is refused.
    ASSERT_EQ(api_.Destroy(view), E_HANDLE);
  }
  EXPECT_EQ(standIn_.Journal().exportCalls, 1);
  EXPECT_EQ(api_.Destroy(anchor), S_OK);
  // Nor after the thread's last view went and its record was made anew.
  ViewLog next;
  const webview2_view again = Ready(next);
  EXPECT_EQ(issued.count(again), 0u);
  EXPECT_EQ(api_.Destroy(again), S_OK);
}

// webview2_view_create writes *view before it returns, NULL when it failed,
// and never runs a callback inside.
struct CreateRow {
  const char* name;
  bool nullWindow, nullUrl, smallOptions;
  LONG exportFails;         // the creation export fails at once
  bool answersThenFails;    // the creation export answers inside, then fails
  HRESULT expected;         // S_OK, or E_INVALIDARG; 0x1 any failure
};
void PrintTo(const CreateRow& row, std::ostream* os) { *os << row.name; }

// A positive value is a success HRESULT, so it cannot be mistaken for any failure code a row might
// expect.
constexpr HRESULT kAnyFailure = 1;

class CreateWritesTheHandle : public ViewHandles, public ::testing::WithParamInterface<CreateRow> {};

TEST_P(CreateWritesTheHandle, BeforeItReturnsAndNullWhenItFails) {
  const CreateRow& row = GetParam();
  StandInConfig config = {};
  config.exportFailCount = row.exportFails;
  config.exportFailResult = E_ACCESSDENIED;
  config.exportAnswerThenFailCount = row.answersThenFails ? kStandInAlways : 0;
  config.exportAnswerThenFailResult = E_FAIL;
  // Only the succeeding row has the runtime answer inside every request, so that row also shows
  // that nothing is called back inside the create.
  config.invokeInsideRequestCount = row.expected == S_OK ? kStandInAlways : 0;
  standIn_.Configure(config);
  ViewLog log;
  webview2_options options = log.Options();
  // One byte short of the struct is enough to be refused with E_INVALIDARG.
  if (row.smallOptions) options.size = sizeof(options) - 1;
  // The handle starts as a non-null value, so the test can tell whether a failed create wrote NULL
  // into it.
  webview2_view view = reinterpret_cast<webview2_view>(std::uintptr_t{0xBAD});
  const HRESULT created = api_.Create(row.nullWindow ? nullptr : host_.window.Get(),
                                      row.nullUrl ? nullptr : L"https://views.example/", &options, &view);
  EXPECT_EQ(log.Callbacks(), 0) << "a callback ran inside the create";
  if (row.expected == S_OK) {
    ASSERT_EQ(created, S_OK);
    ASSERT_NE(view, nullptr);
    EXPECT_NE(view, reinterpret_cast<webview2_view>(std::uintptr_t{0xBAD}));
    EXPECT_TRUE(StandInPumpUntil([&] { return log.ready == 1; }));
    EXPECT_EQ(api_.Destroy(view), S_OK);
  } else {
    if (row.expected == kAnyFailure) {
      EXPECT_TRUE(FAILED(created)) << std::hex << created;
    } else {
      EXPECT_EQ(created, row.expected);
    }
    EXPECT_EQ(view, nullptr) << "*view not written with NULL";
    StandInPumpFor(200);
    EXPECT_EQ(log.Callbacks(), 0) << "a create that failed made a callback";
    // The next create works.
    standIn_.Configure(StandInConfig{});
    ViewLog next;
    const webview2_view nextView = Ready(next);
    EXPECT_NE(nextView, nullptr);
    EXPECT_EQ(api_.Destroy(nextView), S_OK);
  }
  EXPECT_EQ(log.insideCall, 0);
  // No controller may outlive the row, whether the create succeeded or failed.
  EXPECT_TRUE(StandInPumpUntil([&] { return standIn_.Journal().liveControllers == 0; }));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CreateWritesTheHandle,
    ::testing::Values(CreateRow{"Made_TheRuntimeAnsweringInsideEveryRequest", false, false, false, 0, false, S_OK},
                      CreateRow{"NullWindow", true, false, false, 0, false, E_INVALIDARG},
                      CreateRow{"NullAddress", false, true, false, 0, false, E_INVALIDARG},
                      CreateRow{"OptionsTooSmall", false, false, true, 0, false, E_INVALIDARG},
                      CreateRow{"CreationExportFailsAtOnce", false, false, false, kStandInAlways, false, kAnyFailure},
                      CreateRow{"CreationExportAnswersThenFails", false, false, false, 0, true, kAnyFailure}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ViewHandles, CreateWithoutAPlaceForTheHandleIsRefused) {
  // Without a place to write the handle, the create is refused before the runtime's creation
  // export is called at all.
  EXPECT_EQ(api_.Create(host_.window.Get(), L"https://views.example/", nullptr, nullptr), E_INVALIDARG);
  StandInPumpFor(50);
  EXPECT_EQ(standIn_.Journal().exportCalls, 0);
}

// ---------------------------------------------------------------------------
// The default view is unchanged and coexists with handle views.

TEST_F(ViewHandles, TheDefaultViewAndHandleViewsLeaveEachOtherAlone) {
  ViewLog handleLog, defaultLog;
  // This handle view is left pending on purpose, so the default view is created while a handle
  // view is still being made.
  const webview2_view pendingView = Start(handleLog);  // still on its way
  webview2_options options = defaultLog.Options();
  EXPECT_EQ(api_.CreateDefault(host_.window.Get(), L"https://views.example/default", &options), 0)
      << "refused while a handle view was pending";
  ASSERT_TRUE(StandInPumpUntil([&] { return handleLog.ready == 1 && defaultLog.ready == 1; }));
  EXPECT_EQ(api_.NavigateDefault(L"https://views.example/default-next"), 0);

  // webview2_destroy leaves the handle view alone.
  api_.DestroyDefault();
  // After webview2_destroy, the default view's functions report WEBVIEW2_NOT_READY.
  EXPECT_EQ(api_.NavigateDefault(L"https://views.example/gone"), WEBVIEW2_NOT_READY);
  // The one remaining controller is the handle view's, so destroying the default view left it
  // alone.
  EXPECT_EQ(standIn_.Journal().liveControllers, 1);
  const int handleCallbacks = handleLog.Callbacks();
  ASSERT_EQ(api_.PostMessage(pendingView, L"\"still here\""), S_OK);
  ASSERT_TRUE(StandInPumpUntil([&] { return handleLog.messages.size() == 1; }));
  // Exactly one new callback, the echoed message, so the default view's destroy sent nothing to
  // the handle view.
  EXPECT_EQ(handleLog.Callbacks(), handleCallbacks + 1);

  // A new default view beside a ready handle view; destroying the handle
  // view leaves it alone.
  ViewLog secondDefault;
  options = secondDefault.Options();
  EXPECT_EQ(api_.CreateDefault(host_.window.Get(), L"https://views.example/default2", &options), 0)
      << "refused while a handle view was ready";
  ASSERT_TRUE(StandInPumpUntil([&] { return secondDefault.ready == 1; }));
  EXPECT_EQ(api_.Destroy(pendingView), S_OK);
  EXPECT_EQ(api_.NavigateDefault(L"https://views.example/default2-next"), 0);
  // Two navigations for the second default view: its first one and the one to default2-next, which
  // arrive after the handle view is destroyed.
  ASSERT_TRUE(StandInPumpUntil([&] { return secondDefault.navigations.size() == 2; }));
  // The remaining controller belongs to the second default view.
  EXPECT_EQ(standIn_.Journal().liveControllers, 1);
  api_.DestroyDefault();
  for (const ViewLog* log : {&handleLog, &defaultLog, &secondDefault}) {
    EXPECT_EQ(log->insideCall, 0);
    EXPECT_TRUE(log->failures.empty());
  }
  EXPECT_EQ(standIn_.Journal().liveControllers, 0);
}

}  // namespace
