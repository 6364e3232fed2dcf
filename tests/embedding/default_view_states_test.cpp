// Every call of the default view in every state it can be in, in one table:
// idle, a creation pending, ready, a controller without a view, a creation
// that failed late, a browser process that failed, and destroyed. Each state
// is reached by a plain create and by a create with options (every callback
// set); the answers do not depend on which. While there is nothing to act
// on, the library answers itself: -1 (not yet, or a missing argument), -2 (a
// view exists or is on its way), the creation's failure, or the process
// failure. Otherwise the runtime's result is passed through. A call the
// library answers itself changes nothing: the state is as it was, the
// runtime hears nothing of it, and no callback follows from it.
#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/embedding/page_test_host.h"

using namespace embedding_test;

namespace {

enum State { kIdle, kPending, kReady, kControllerOnly, kLateFailure, kProcessFailed, kDestroyed, kStates };

const char* const kStateNames[kStates] = {"Idle",        "Pending",       "Ready",    "ControllerOnly",
                                          "LateFailure", "ProcessFailed", "Destroyed"};

constexpr HRESULT kCreationFailure = HRESULT_FROM_WIN32(ERROR_TIMEOUT);

// The library's own answers.
constexpr int OK = WEBVIEW2_OK;
constexpr int NOT = WEBVIEW2_NOT_READY;
constexpr int BUSY = WEBVIEW2_BUSY;
constexpr int FAIL = kCreationFailure;
constexpr int NOVIEW = E_UNEXPECTED;  // the creation's failure: a controller came without a view
constexpr int PROC = WEBVIEW2_E_PROCESS_FAILED;

// What the stand-in answers each runtime call once a state is reached:
// distinct from each other and from the library's own answers, so that
// passing them through is visible.
constexpr int BOUNDS = E_INVALIDARG;  // put_Bounds
constexpr int SHOW = E_HANDLE;        // put_IsVisible
constexpr int FOCUS = E_PENDING;      // MoveFocus
constexpr int NAV = E_ABORT;          // Navigate
constexpr int HTML = E_ACCESSDENIED;  // NavigateToString
constexpr int SCRIPT = S_FALSE;       // ExecuteScript: a success other than S_OK, which a result request reports as 0
constexpr int POST = E_NOTIMPL;       // PostWebMessageAsJson

bool AnsweredByTheLibrary(int result) {
  return result == NOT || result == BUSY || result == FAIL || result == NOVIEW || result == PROC;
}

// Which count of the stand-in's journal a call that gets through raises.
using Counter = LONG StandInJournal::*;

struct CallRow {
  const char* name;
  int (*call)(HWND window, PageHost& host);
  Counter reaches;  // null: not a call on the runtime's view
  int expected[kStates];
};

// Every call goes through PageHost::Call, so that a callback made inside it
// is seen; a create may answer scripts still out with E_ABORT inside.
// clang-format off
const CallRow kCalls[] = {
  //                                                                                                   Idle  Pending Ready   Controller Late  Process Destroyed
  {"create", [](HWND w, PageHost&) { return PageHost::Call([&] { return webview2_create(w, kStartUrl); }, true); },
   nullptr,                                                                                           {OK,   BUSY,   BUSY,   OK,        OK,   OK,     OK}},
  {"create without window", [](HWND, PageHost&) { return PageHost::Call([] { return webview2_create(nullptr, kStartUrl); }, true); },
   nullptr,                                                                                           {NOT,  NOT,    NOT,    NOT,       NOT,  NOT,    NOT}},
  {"create without url", [](HWND w, PageHost&) { return PageHost::Call([&] { return webview2_create(w, nullptr); }, true); },
   nullptr,                                                                                           {NOT,  NOT,    NOT,    NOT,       NOT,  NOT,    NOT}},
  {"create_with_options", [](HWND w, PageHost& h) {
     const webview2_options options = h.Options();
     return PageHost::Call([&] { return webview2_create_with_options(w, kStartUrl, &options); }, true); },
   nullptr,                                                                                           {OK,   BUSY,   BUSY,   OK,        OK,   OK,     OK}},
  {"resize", [](HWND, PageHost&) { return PageHost::Call([] { return webview2_resize(640, 480); }); },
   &StandInJournal::putBoundsCalls,                                                                   {NOT,  NOT,    BOUNDS, BOUNDS,    FAIL, PROC,   NOT}},
  {"set_bounds", [](HWND, PageHost&) { return PageHost::Call([] { return webview2_set_bounds(1, 2, 3, 4); }); },
   &StandInJournal::putBoundsCalls,                                                                   {NOT,  NOT,    BOUNDS, BOUNDS,    FAIL, PROC,   NOT}},
  {"set_visible", [](HWND, PageHost&) { return PageHost::Call([] { return webview2_set_visible(1); }); },
   &StandInJournal::putIsVisibleCalls,                                                                {NOT,  NOT,    SHOW,   SHOW,      FAIL, PROC,   NOT}},
  {"focus", [](HWND, PageHost&) { return PageHost::Call([] { return webview2_focus(); }); },
   &StandInJournal::moveFocusCalls,                                                                   {NOT,  NOT,    FOCUS,  FOCUS,     FAIL, PROC,   NOT}},
  {"navigate", [](HWND, PageHost&) { return PageHost::Call([] { return webview2_navigate(L"https://next.example/"); }); },
   &StandInJournal::navigateCalls,                                                                    {NOT,  NOT,    NAV,    NOVIEW,    FAIL, PROC,   NOT}},
  {"navigate without url", [](HWND, PageHost&) { return PageHost::Call([] { return webview2_navigate(nullptr); }); },
   &StandInJournal::navigateCalls,                                                                    {NOT,  NOT,    NOT,    NOT,       NOT,  NOT,    NOT}},
  {"navigate_to_string", [](HWND, PageHost&) { return PageHost::Call([] { return webview2_navigate_to_string(L"<p>"); }); },
   &StandInJournal::navigateToStringCalls,                                                            {NOT,  NOT,    HTML,   NOVIEW,    FAIL, PROC,   NOT}},
  {"navigate_to_string without text", [](HWND, PageHost&) { return PageHost::Call([] { return webview2_navigate_to_string(nullptr); }); },
   &StandInJournal::navigateToStringCalls,                                                            {NOT,  NOT,    NOT,    NOT,       NOT,  NOT,    NOT}},
  {"execute_script", [](HWND, PageHost&) { return PageHost::Call([] { return webview2_execute_script(L"document.title"); }); },
   &StandInJournal::executeScriptCalls,                                                               {NOT,  NOT,    SCRIPT, NOVIEW,    FAIL, PROC,   NOT}},
  {"execute_script without script", [](HWND, PageHost&) { return PageHost::Call([] { return webview2_execute_script(nullptr); }); },
   &StandInJournal::executeScriptCalls,                                                               {NOT,  NOT,    NOT,    NOT,       NOT,  NOT,    NOT}},
  // Accepted, its answer comes later (E_ABORT inside the destroy that ends the case, if not before).
  {"execute_script_with_result", [](HWND, PageHost& h) { return h.Script(L"1 + 1", "s"); },
   &StandInJournal::executeScriptCalls,                                                               {NOT,  NOT,    OK,     NOVIEW,    FAIL, PROC,   NOT}},
  {"execute_script_with_result without script", [](HWND, PageHost& h) { return h.Script(nullptr, "n"); },
   &StandInJournal::executeScriptCalls,                                                               {NOT,  NOT,    NOT,    NOT,       NOT,  NOT,    NOT}},
  {"execute_script_with_result without completion",
   [](HWND, PageHost&) { return PageHost::Call([] { return webview2_execute_script_with_result(L"1", nullptr, nullptr); }); },
   &StandInJournal::executeScriptCalls,                                                               {NOT,  NOT,    NOT,    NOT,       NOT,  NOT,    NOT}},
  {"post_message", [](HWND, PageHost&) { return PageHost::Call([] { return webview2_post_message(L"{}"); }); },
   &StandInJournal::postWebMessageAsJsonCalls,                                                        {NOT,  NOT,    POST,   NOVIEW,    FAIL, PROC,   NOT}},
  {"post_message without text", [](HWND, PageHost&) { return PageHost::Call([] { return webview2_post_message(nullptr); }); },
   &StandInJournal::postWebMessageAsJsonCalls,                                                        {NOT,  NOT,    NOT,    NOT,       NOT,  NOT,    NOT}},
};
// clang-format on

// How the state's creation was made.
enum class Made { Plain, WithOptions };

struct StateRow {
  State state;
  Made made;
};

std::string Name(const StateRow& row) {
  if (row.state == kIdle) return kStateNames[kIdle];
  return std::string(kStateNames[row.state]) + (row.made == Made::Plain ? "_ByPlainCreate" : "_WithOptions");
}

void PrintTo(const StateRow& row, std::ostream* os) { *os << Name(row); }

class DefaultViewInState : public PageTest, public ::testing::WithParamInterface<StateRow> {
 protected:
  // Brings the default view into the row's state, then has the stand-in give
  // each runtime call its own result.
  void Arrive(const StateRow& row) {
    StandInConfig config = {};
    config.getCoreWebView2GivesNull = row.state == kControllerOnly;
    if (row.state == kLateFailure) {
      config.controllerReportFailCount = 1;
      config.controllerReportResult = kCreationFailure;
    }
    Configure(config);
    if (row.state == kIdle) return;

    const bool withOptions = row.made == Made::WithOptions;
    const webview2_options options = host_.Options();
    ASSERT_EQ(PageHost::Call(
                  [&] {
                    return withOptions ? webview2_create_with_options(window_, kStartUrl, &options)
                                       : webview2_create(window_, kStartUrl);
                  },
                  true),
              0);
    if (row.state == kPending) return;

    // The creation ends: with the view, or with the failure it reports (and,
    // with options, tells the host).
    const bool fails = row.state == kControllerOnly || row.state == kLateFailure;
    const embedding::Phase ended = row.state == kControllerOnly ? embedding::Phase::ControllerOnly
                                   : row.state == kLateFailure  ? embedding::Phase::Failed
                                                                : embedding::Phase::Ready;
    const char* told = fails ? "failed" : "navigation";
    const int toldBefore = host_.Count(told);
    ASSERT_TRUE(StandInPumpUntil([&] {
      return embedding::DefaultView().phase == ended && Journal().pendingInvokes == 0 &&
             (!withOptions || host_.Count(told) > toldBefore);
    })) << host_.Joined();
    if (withOptions && fails) {
      const HRESULT failure = row.state == kLateFailure ? kCreationFailure : E_UNEXPECTED;
      EXPECT_EQ(host_.Log().back(), "failed 1 " + PageHost::Hex(failure));
    }

    if (row.state == kProcessFailed) {
      // The library hears of it through the handler it registers for a view
      // made with options.
      ASSERT_TRUE(withOptions);
      const int failedBefore = host_.Count("failed");
      ASSERT_EQ(standIn_.RaiseProcessFailed(2), 1);
      ASSERT_TRUE(StandInPumpUntil([&] { return host_.Count("failed") > failedBefore; }));
      EXPECT_EQ(host_.Log().back(), "failed 2 00000002");
      ASSERT_EQ(embedding::DefaultView().phase, embedding::Phase::ProcessFailed);
    }
    if (row.state == kDestroyed) PageHost::Destroy();

    config = {};
    config.putBoundsResult = BOUNDS;
    config.putIsVisibleResult = SHOW;
    config.moveFocusResult = FOCUS;
    config.navigateResult = NAV;
    config.navigateToStringResult = HTML;
    config.executeScriptResult = SCRIPT;
    config.postWebMessageResult = POST;
    Configure(config);
  }
};

TEST_P(DefaultViewInState, EachCallGivesTheResultOfTheStateAndRefusalsChangeNothing) {
  const StateRow row = GetParam();
  for (const CallRow& call : kCalls) {
    SCOPED_TRACE(std::string(call.name) + " in " + Name(row));
    ASSERT_NO_FATAL_FAILURE(Arrive(row));
    const int expected = call.expected[row.state];
    const bool refused = AnsweredByTheLibrary(expected);
    const PageSnapshot before = TakePageSnapshot();
    const StandInJournal journal = Journal();
    const size_t logged = host_.Log().size();

    const int result = call.call(window_, host_);
    EXPECT_EQ(result, expected) << std::hex << "0x" << result;
    if (call.reaches != nullptr) {
      EXPECT_EQ(Journal().*call.reaches - journal.*call.reaches, refused ? 0 : 1) << "calls that reached the runtime";
    }
    if (refused) {
      EXPECT_EQ(TakePageSnapshot(), before) << "a refused call changed the state";
      // (While pending, the creation under way goes on to call back.)
      if (row.state != kPending) {
        Settle();
        EXPECT_EQ(host_.Log().size(), logged) << "a refused call led to a callback:\n" << host_.Joined();
      }
    }
    PageHost::Destroy();
    Drain();
  }
}

TEST_P(DefaultViewInState, DestroyReturnsToIdleFromWhichCreateStartsAgain) {
  ASSERT_NO_FATAL_FAILURE(Arrive(GetParam()));
  PageHost::Destroy();
  EXPECT_EQ(Snapshot(), kEmptyState);
  EXPECT_EQ(PageHost::Call([&] { return webview2_create(window_, kStartUrl); }, true), 0);
}

// A plain create registers no event handler, so the browser's process
// failing is reached only with options.
INSTANTIATE_TEST_SUITE_P(States, DefaultViewInState,
                         ::testing::Values(StateRow{kIdle, Made::Plain},
                                           StateRow{kPending, Made::Plain}, StateRow{kPending, Made::WithOptions},
                                           StateRow{kReady, Made::Plain}, StateRow{kReady, Made::WithOptions},
                                           StateRow{kControllerOnly, Made::Plain},
                                           StateRow{kControllerOnly, Made::WithOptions},
                                           StateRow{kLateFailure, Made::Plain},
                                           StateRow{kLateFailure, Made::WithOptions},
                                           StateRow{kProcessFailed, Made::WithOptions},
                                           StateRow{kDestroyed, Made::Plain}, StateRow{kDestroyed, Made::WithOptions}),
                         [](const ::testing::TestParamInfo<StateRow>& info) { return Name(info.param); });

}  // namespace
