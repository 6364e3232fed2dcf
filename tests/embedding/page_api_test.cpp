// The page calls and their callbacks against the stand-in runtime: readiness,
// navigations, messages both ways, scripts with results, other threads
// refused, exactly one answer per script whatever the runtime does,
// callbacks never inside a library call and never after destroy, the host
// calling anything from inside any callback, and event registrations
// removed before the view goes.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/embedding/page_test_host.h"

using namespace embedding_test;

namespace {

// Readiness must be the first log line and come only once, and the document script must be added
// once and already registered when the first document is created, so that document's run counter
// reads 1 rather than 0.
TEST_F(PageTest, ReadyComesFirstAndTheDocumentScriptRunsOnTheFirstDocument) {
  CreateReady();
  ASSERT_GE(host_.Log().size(), 2u);
  EXPECT_EQ(host_.Log()[0], "ready");
  EXPECT_EQ(host_.Log()[1], "navigation 1 0");
  EXPECT_EQ(host_.Count("ready"), 1);
  const StandInJournal j = Journal();
  EXPECT_EQ(j.addScriptCalls, 1);
  EXPECT_EQ(std::wstring(j.lastAddedScript.text), kDocumentScript);
  EXPECT_EQ(j.lastDocumentScriptRuns, 1) << "the script was not there before the first navigation";
  EXPECT_EQ(j.documentsCreated, 1);
}

TEST_F(PageTest, EveryNavigationReportsItsOutcome) {
  CreateReady();
  // A URI with this prefix makes the runtime fail the navigation with
  // kStandInFailingWebErrorStatus, so the log line reads "navigation 0 <status>": a 0 success
  // flag, then that status; the count 2 waits for the navigation after the start page.
  const std::wstring failing = std::wstring(kStandInFailingUriPrefix) + L"page";
  EXPECT_EQ(PageHost::Call([&] { return webview2_navigate(failing.c_str()); }), 0);
  ASSERT_TRUE(PumpUntilLogged("navigation", 2));
  EXPECT_EQ(host_.Log().back(), "navigation 0 " + std::to_string(kStandInFailingWebErrorStatus));

  const wchar_t html[] = L"<html><body><button>hi</button></body></html>";
  // A document built from a string is still a new document, so the journal must hold the HTML
  // exactly as passed, and the document script runs once on it as well.
  EXPECT_EQ(PageHost::Call([&] { return webview2_navigate_to_string(html); }), 0);
  ASSERT_TRUE(PumpUntilLogged("navigation", 3));
  EXPECT_EQ(host_.Log().back(), "navigation 1 0");
  const StandInJournal j = Journal();
  EXPECT_EQ(std::wstring(j.lastHtml.text), html);
  EXPECT_EQ(j.lastDocumentScriptRuns, 1) << "the document script runs on every new document";
}

TEST_F(PageTest, AMessageFromTheHostComesBackFromThePageWithItsAddress) {
  CreateReady();
  const wchar_t json[] = L"{\"say\":\"hello\",\"n\":[1,2]}";
  // The runtime records the posted JSON as given, and the page echoes it back; the source must be
  // kStartUrl because the first document is still loaded.
  EXPECT_EQ(PageHost::Call([&] { return webview2_post_message(json); }), 0);
  EXPECT_EQ(std::wstring(Journal().lastPostedWebMessage.text), json);
  ASSERT_TRUE(PumpUntilLogged("message"));
  EXPECT_EQ(host_.lastSource, kStartUrl);
  EXPECT_EQ(host_.lastMessage, json);
}

// Untrusted text from the page, passed through exactly.
TEST_F(PageTest, PageMessagesOfAnyContentAndSourceArriveExactly) {
  CreateReady();
  // The cases are empty text, an empty JSON string, escapes, non-ASCII characters and 100000
  // characters; SCOPED_TRACE labels a failure by length so the long case does not flood the
  // output.
  const std::wstring texts[] = {
      L"",
      L"\"\"",
      L"\"quote \\\" backslash \\\\ newline \\n unicode \\u00e9\"",
      L"{\"a\":\"\u00e9\u4e2d\",\"b\":null}",
      std::wstring(100000, L'x'),
  };
  int messages = 0;
  for (const std::wstring& text : texts) {
    SCOPED_TRACE(text.size());
    // The source differs from the start URL, so the host must receive the address the runtime
    // reports with the message, not the view's own URL.
    ASSERT_EQ(standIn_.PostPageMessage(text.c_str(), L"https://other.example/frame"), 1);
    // ++messages makes each pass wait for its own message line: the first pass waits for one, the
    // second for two, and so on.
    ASSERT_TRUE(PumpUntilLogged("message", ++messages));
    EXPECT_EQ(host_.lastMessage, text);
    EXPECT_EQ(host_.lastSource, L"https://other.example/frame");
  }
}

TEST_F(PageTest, AScriptGivesItsResultOrItsFailure) {
  CreateReady();
  ASSERT_EQ(host_.Script(L"say(\"hi\")", "a"), 0);
  ASSERT_TRUE(PumpUntilLogged("script a"));
  // With no result set, the runtime answers with the script text as a JSON string, so say("hi")
  // comes back quoted with its inner quotes escaped.
  EXPECT_EQ(host_.lastResult, L"\"say(\\\"hi\\\")\"");

  ASSERT_EQ(host_.Script(kStandInFailingScript, "b"), 0);
  ASSERT_TRUE(PumpUntilLogged("script b"));
  // A failed script is logged as its HRESULT in hex followed by "(null)", and lastResultWasNull
  // keeps a null result apart from an empty one.
  EXPECT_EQ(host_.Log().back(), "script b " + PageHost::Hex(kStandInFailingScriptResult) + " (null)");
  EXPECT_TRUE(host_.lastResultWasNull);

  // The empty result checks that empty text is delivered as text and not as null; 65536 characters
  // checks that a long result is not cut.
  const std::wstring results[] = {L"", L"\"a\\\"b\"", L"{\"deep\":[[[]]]}", std::wstring(65536, L'7')};
  int n = 0;
  for (const std::wstring& result : results) {
    // SetNextScriptResult fixes what the next script is answered with; the tags r0 to r3 keep each
    // answer's log line distinct.
    ASSERT_EQ(standIn_.SetNextScriptResult(result.c_str()), S_OK);
    const std::string tag = "r" + std::to_string(n++);
    ASSERT_EQ(host_.Script(L"anything()", tag), 0);
    ASSERT_TRUE(PumpUntilLogged("script " + tag));
    EXPECT_EQ(host_.lastResult, result);
    EXPECT_FALSE(host_.lastResultWasNull);
  }
}

TEST_F(PageTest, PlacementCallsReachTheController) {
  CreateReady();
  EXPECT_EQ(PageHost::Call([] { return webview2_set_bounds(10, 20, 300, 200); }), 0);
  // set_bounds takes x, y, width and height, while the controller gets left, top, right and
  // bottom: 10+300 gives 310 and 20+200 gives 220.
  EXPECT_EQ(RectText(Journal().lastBounds), RectText(RECT{10, 20, 310, 220}));
  EXPECT_EQ(PageHost::Call([] { return webview2_set_visible(0); }), 0);
  EXPECT_FALSE(Journal().lastIsVisible);
  // Any nonzero value counts as visible: 0 hides the view and 7 shows it.
  EXPECT_EQ(PageHost::Call([] { return webview2_set_visible(7); }), 0);
  EXPECT_TRUE(Journal().lastIsVisible);
  EXPECT_EQ(PageHost::Call([] { return webview2_focus(); }), 0);
  EXPECT_EQ(Journal().moveFocusCalls, 1);
  // A focus call moves focus exactly once, with reason 0.
  EXPECT_EQ(Journal().lastMoveFocusReason, 0);
}

// ---------------------------------------------------------------------------
// Options.

TEST_F(PageTest, OptionsOfAnOlderSizeAreRefusedAndANewerSizeIsRead) {
  webview2_options options = host_.Options();
  options.size = sizeof(options) - 1;
  const PageSnapshot before = TakePageSnapshot();
  // A size one byte short of the structure is refused with E_INVALIDARG before anything happens:
  // the page snapshot is unchanged and the locator is never called.
  EXPECT_EQ(Create(&options), E_INVALIDARG);
  EXPECT_EQ(TakePageSnapshot(), before);
  EXPECT_TRUE(LocatorEntry::Calls().empty());

  // Newer puts an extra field after the known structure and reports the larger size; the create
  // must read the known part and ignore the rest, so the view still becomes ready.
  struct Newer {
    webview2_options known;
    void* later;
  } newer = {host_.Options(), nullptr};
  newer.known.size = sizeof(newer);
  ASSERT_EQ(Create(&newer.known), 0);
  EXPECT_TRUE(PumpUntilLogged("ready"));
}

TEST_F(PageTest, FoldersOfTheOptionsReachTheLocatorAsGiven) {
  // Capture mode records the arguments of each locator call, so the folders can be compared after
  // the create.
  LocatorEntry::Set(EntryMode::Capture);
  webview2_options options = host_.Options(false);
  // The apostrophe and spaces in the folder name check that the path reaches the locator
  // unaltered.
  const std::wstring folder = scratch_ + L"\\host's own data";
  options.user_data_folder = folder.c_str();
  options.browser_folder = L"C:\\runtime";
  ASSERT_EQ(Create(&options), 0);
  ASSERT_EQ(LocatorEntry::Calls().size(), 1u);
  EXPECT_EQ(LocatorEntry::Calls()[0].userDataFolder, folder);
  EXPECT_FALSE(LocatorEntry::Calls()[0].browserFolderWasNull);
  PageHost::Destroy();

  // No options: exactly the plain create.
  ASSERT_EQ(PageHost::Call([&] { return webview2_create_with_options(window_, kStartUrl, nullptr); }), 0);
  ASSERT_EQ(LocatorEntry::Calls().size(), 2u);
  EXPECT_EQ(LocatorEntry::Calls()[1].userDataFolder, ExpectedUserDataFolder());
  EXPECT_TRUE(LocatorEntry::Calls()[1].browserFolderWasNull);
}

// ---------------------------------------------------------------------------
// Other threads.

TEST_F(PageTest, OtherThreadsAreRefusedAndChangeNothing) {
  CreateReady();
  // A script is left out before the other thread calls, so the refusals can be shown not to answer
  // or cancel it.
  ASSERT_EQ(host_.Script(L"held()", "held"), 0);
  const PageSnapshot before = TakePageSnapshot();
  std::vector<int> results;
  // The thread is joined before the results are checked; create reports -2, while every view call
  // reports RPC_E_WRONG_THREAD.
  std::thread([&] {
    webview2_options options = host_.Options();
    results = {webview2_create_with_options(window_, kStartUrl, &options),
               webview2_execute_script_with_result(L"1", [](void*, HRESULT, const wchar_t*) {}, nullptr),
               webview2_post_message(L"{}"),
               webview2_navigate_to_string(L"<p>"),
               webview2_set_bounds(0, 0, 1, 1),
               webview2_set_visible(0),
               webview2_focus()};
  }).join();
  EXPECT_EQ(results, (std::vector<int>{-2, RPC_E_WRONG_THREAD, RPC_E_WRONG_THREAD, RPC_E_WRONG_THREAD,
                                       RPC_E_WRONG_THREAD, RPC_E_WRONG_THREAD, RPC_E_WRONG_THREAD}));
  EXPECT_EQ(TakePageSnapshot(), before);
  ASSERT_TRUE(PumpUntilLogged("script held"));
  // The held script is answered exactly once, later, on the owning thread; nothing the other
  // thread did produced a second answer.
  EXPECT_EQ(host_.Count("script"), 1);
}

// ---------------------------------------------------------------------------
// Exactly one answer per accepted script, whatever the runtime does.

enum class Ending { Nothing, Destroy, ProcessFailure, ProcessFailureThenCreate };

// One misbehaviour case: misbehave adjusts the runtime's config, ending picks what happens after
// three scripts are out, and answer is the HRESULT each script must log.
struct OnceRow {
  const char* name;
  std::function<void(StandInConfig&)> misbehave;
  Ending ending;
  bool releaseHeldInReverse;  // after the ending, the held answers come, newest first
  // What each of the three scripts is answered: S_OK for its result.
  HRESULT answer;
};

// gtest uses this to print a row by its name in failure messages.
void PrintTo(const OnceRow& row, std::ostream* os) { *os << row.name; }

class ExactlyOnce : public PageTest, public ::testing::WithParamInterface<OnceRow> {};

TEST_P(ExactlyOnce, EveryAcceptedScriptIsAnsweredOnce) {
  const OnceRow& row = GetParam();
  CreateReady();
  StandInConfig config = {};
  // misbehaveKinds is a bit mask; only the execute-script completion is made to misbehave, so
  // other calls behave normally.
  config.misbehaveKinds = 1 << kStandInExecuteScriptInvoke;
  row.misbehave(config);
  Configure(config);
  for (const char* tag : {"s1", "s2", "s3"}) ASSERT_EQ(host_.Script(L"work()", tag), 0) << tag;
  // Even when the runtime answers inside the request, the host's callback must not run until the
  // library call has returned.
  EXPECT_EQ(host_.Count("script"), 0) << "answered inside the request";

  switch (row.ending) {
    case Ending::Nothing:
      break;
    case Ending::Destroy:
      PageHost::Destroy();
      // On destroy, every script still out must be answered before destroy returns; the rows
      // expect E_ABORT.
      EXPECT_EQ(host_.Count("script"), 3) << "destroy returned with scripts unanswered";
      break;
    case Ending::ProcessFailure:
    case Ending::ProcessFailureThenCreate:
      ASSERT_EQ(standIn_.RaiseProcessFailed(0), 1);
      ASSERT_TRUE(PumpUntilLogged("failed"));
      // The newer create happens before the held answers are released, so those late answers must
      // not reach or disturb the new view; the scripts still log WEBVIEW2_E_PROCESS_FAILED.
      if (row.ending == Ending::ProcessFailureThenCreate) {
        webview2_options options = host_.Options();
        ASSERT_EQ(Create(&options), 0);
      }
      break;
  }
  if (row.releaseHeldInReverse) {
    const StandInJournal j = Journal();
    // Held answers are released newest first, walking the journal backwards and releasing only
    // execute-script entries; after an ending, these answers must be ignored because the scripts
    // were already answered.
    for (LONG i = j.heldCount - 1; i >= 0; --i) {
      if (j.held[i].kind == kStandInExecuteScriptInvoke) {
        EXPECT_EQ(standIn_.ReleaseHeld(j.held[i].ticket), S_OK);
      }
    }
  }
  ASSERT_TRUE(PumpUntilLogged("script", 3)) << host_.Joined();
  // Settle lets any late or duplicate delivery arrive after the third answer, so a second answer
  // to any script would show up in the count.
  Settle();
  EXPECT_EQ(host_.Count("script"), 3) << host_.Joined();
  for (const char* tag : {"s1", "s2", "s3"}) {
    EXPECT_EQ(host_.Count(std::string("script ") + tag + " "), 1) << tag << "\n" << host_.Joined();
    if (row.answer != S_OK) {
      EXPECT_EQ(host_.Count(std::string("script ") + tag + " " + PageHost::Hex(row.answer) + " (null)"), 1) << tag;
    } else {
      // An S_OK answer is logged as eight zero hex digits followed by the script text echoed as a
      // JSON string.
      EXPECT_EQ(host_.Count(std::string("script ") + tag + " 00000000 \"work()\""), 1) << tag;
    }
  }
}

// Each row's name becomes the test name suffix.
INSTANTIATE_TEST_SUITE_P(
    Misbehaviour, ExactlyOnce,
    ::testing::Values(
        OnceRow{"AnsweredLater", [](StandInConfig&) {}, Ending::Nothing, false, S_OK},
        OnceRow{"HeldAndAnsweredNewestFirst", [](StandInConfig& c) { c.holdCompletions = TRUE; }, Ending::Nothing,
                true, S_OK},
        OnceRow{"AnsweredTwice", [](StandInConfig& c) { c.invokeTwiceCount = kStandInAlways; }, Ending::Nothing,
                false, S_OK},
        OnceRow{"AnsweredInsideTheRequest", [](StandInConfig& c) { c.invokeInsideRequestCount = kStandInAlways; },
                Ending::Nothing, false, S_OK},
        OnceRow{"ReleasedLateFromAnotherThread", [](StandInConfig& c) { c.releaseHandlersLateMs = 30; },
                Ending::Nothing, false, S_OK},
        OnceRow{"NeverAnsweredThenDestroy", [](StandInConfig& c) { c.neverAnswerCount = kStandInAlways; },
                Ending::Destroy, false, E_ABORT},
        OnceRow{"HeldThenDestroyThenAnswered", [](StandInConfig& c) { c.holdCompletions = TRUE; }, Ending::Destroy,
                true, E_ABORT},
        OnceRow{"AnsweredInsideThenDestroyBeforeDelivery",
                [](StandInConfig& c) { c.invokeInsideRequestCount = kStandInAlways; }, Ending::Destroy, false,
                E_ABORT},
        OnceRow{"NeverAnsweredThenProcessFailure", [](StandInConfig& c) { c.neverAnswerCount = kStandInAlways; },
                Ending::ProcessFailure, false, WEBVIEW2_E_PROCESS_FAILED},
        OnceRow{"HeldThenProcessFailureThenAnswered", [](StandInConfig& c) { c.holdCompletions = TRUE; },
                Ending::ProcessFailure, true, WEBVIEW2_E_PROCESS_FAILED},
        OnceRow{"HeldThenProcessFailureThenNewerCreate", [](StandInConfig& c) { c.holdCompletions = TRUE; },
                Ending::ProcessFailureThenCreate, true, WEBVIEW2_E_PROCESS_FAILED}),
    [](const ::testing::TestParamInfo<OnceRow>& info) { return std::string(info.param.name); });

// A process failure met inside a library call is told from the message loop;
// a newer create made before that answers the script still out E_ABORT
// inside the create, and the old view's failure is no longer told.
TEST_F(PageTest, ANewerCreateAnswersScriptsStillOutWithAbortBeforeItReturns) {
  CreateReady();
  StandInConfig config = {};
  config.misbehaveKinds = 1 << kStandInExecuteScriptInvoke;
  config.neverAnswerCount = kStandInAlways;
  // dispatchInside makes the runtime deliver pending events inside post_message, so the process
  // failure reaches the library while the host is still inside its call.
  config.dispatchInside = kStandInDispatchPostWebMessageAsJson;
  Configure(config);
  ASSERT_EQ(host_.Script(L"forever()", "f"), 0);
  ASSERT_EQ(standIn_.RaiseProcessFailed(0), 1);
  EXPECT_EQ(PageHost::Call([] { return webview2_post_message(L"{}"); }), 0);
  // The journal shows the runtime delivered the failure event once, yet the host log must show
  // nothing until the message loop runs.
  ASSERT_EQ(Journal().eventsDelivered[kStandInProcessFailedEvent], 1);
  EXPECT_EQ(host_.Count("script f"), 0) << "answered inside the host's call";
  webview2_options options = host_.Options();
  ASSERT_EQ(Create(&options), 0);
  // The exact log proves the order: the old view's ready and navigation, then the abort given
  // inside the create, with no failed line in between.
  EXPECT_EQ(host_.Joined(), "ready\nnavigation 1 0\nscript f " + PageHost::Hex(E_ABORT) + " (null)\n");
  ASSERT_TRUE(PumpUntilLogged("ready", 2));
  // After the newer view is ready, the old view's failure, which was held for the message loop, is
  // still never reported.
  EXPECT_EQ(host_.Count("failed"), 0);
}

// A process failure whose kind the runtime cannot tell is reported as such,
// never as the browser's exit (kind 0); the view counts as failed all the same.
TEST_F(PageTest, AProcessFailureOfUnknownKindIsToldAsUnknown) {
  CreateReady();
  ASSERT_EQ(standIn_.RaiseProcessFailed(kStandInUnreadableProcessFailedKind), 1);
  ASSERT_TRUE(PumpUntilLogged("failed"));
  // The log line must name WEBVIEW2_PROCESS_KIND_UNKNOWN, not kind 0.
  EXPECT_EQ(host_.Log().back(), "failed 2 " + PageHost::Hex(WEBVIEW2_PROCESS_KIND_UNKNOWN));
  // The view still counts as failed: later calls return WEBVIEW2_E_PROCESS_FAILED.
  EXPECT_EQ(PageHost::Call([] { return webview2_post_message(L"{}"); }), WEBVIEW2_E_PROCESS_FAILED);
}

// ---------------------------------------------------------------------------
// The host's code in any callback: destroy, or destroy and create anew.

struct ReentryRow {
  const char* name;
  // The prefix matches the log line of the callback in which the host acts; "script first" selects
  // the answer to the first script.
  const char* callback;  // the log prefix of the callback that acts
  bool createAgain;
};

void PrintTo(const ReentryRow& row, std::ostream* os) { *os << row.name; }

class Reentry : public PageTest, public ::testing::WithParamInterface<ReentryRow> {};

TEST_P(Reentry, FromInsideACallbackTheHostMayDestroyAndCreateAgain) {
  const ReentryRow& row = GetParam();
  bool acted = false;
  bool secondAccepted = false;
  size_t loggedAtDestroy = 0;
  // OnNext runs this action inside the next callback whose log line starts with row.callback.
  host_.OnNext(row.callback, [&] {
    acted = true;
    // A second request still out is answered inside the destroy (after a
    // process failure it is not accepted at all).
    secondAccepted = host_.Script(L"second()", "second") == 0;
    PageHost::Destroy();
    // The log size right after destroy includes the second script's answer given inside destroy;
    // nothing may be added after this.
    loggedAtDestroy = host_.Log().size();
    if (row.createAgain) {
      webview2_options options = host_.Options();
      EXPECT_EQ(Create(&options), 0);
    }
  });
  webview2_options options = host_.Options();
  ASSERT_EQ(Create(&options), 0);
  // The trigger is the first word of the prefix, so "script first" becomes "script".
  const std::string trigger = std::string(row.callback).substr(0, std::string(row.callback).find(' '));
  // The create itself brings ready and navigation; the other callbacks need an action after the
  // first navigation, and "failed" falls to the last branch, which raises a process failure.
  if (trigger != "ready" && trigger != "navigation") {
    ASSERT_TRUE(PumpUntilLogged("navigation"));
    if (trigger == "message") {
      ASSERT_EQ(PageHost::Call([] { return webview2_post_message(L"\"ping\""); }), 0);
    } else if (trigger == "script") {
      ASSERT_EQ(host_.Script(L"first()", "first"), 0);
    } else {
      ASSERT_EQ(standIn_.RaiseProcessFailed(0), 1);
    }
  }
  // Pumping stops as soon as the action has run; if it never runs, the log is printed.
  ASSERT_TRUE(StandInPumpUntil([&] { return acted; })) << host_.Joined();
  if (row.createAgain) {
    // The second ready comes from the view made inside the callback, and a navigation on it must
    // be accepted.
    ASSERT_TRUE(PumpUntilLogged("ready", 2)) << host_.Joined();
    EXPECT_EQ(PageHost::Call([] { return webview2_navigate(L"https://after.example/"); }), 0);
  } else {
    // Whatever the runtime still delivers, nothing more reaches the host.
    standIn_.PostPageMessage(L"\"late\"");
    Settle();
    EXPECT_EQ(host_.Log().size(), loggedAtDestroy) << host_.Joined();
  }
  // The second script is accepted inside every callback except the failure callback.
  EXPECT_EQ(secondAccepted, std::string(row.callback) != "failed");
  EXPECT_EQ(host_.Count("script second"), secondAccepted ? 1 : 0) << host_.Joined();
}

INSTANTIATE_TEST_SUITE_P(
    Callbacks, Reentry,
    ::testing::Values(ReentryRow{"DestroyInReady", "ready", false}, ReentryRow{"RecreateInReady", "ready", true},
                      ReentryRow{"DestroyInNavigation", "navigation", false},
                      ReentryRow{"RecreateInNavigation", "navigation", true},
                      ReentryRow{"DestroyInMessage", "message", false},
                      ReentryRow{"RecreateInMessage", "message", true},
                      ReentryRow{"DestroyInScript", "script first", false},
                      ReentryRow{"RecreateInScript", "script first", true},
                      ReentryRow{"DestroyInFailed", "failed", false}, ReentryRow{"RecreateInFailed", "failed", true}),
    [](const ::testing::TestParamInfo<ReentryRow>& info) { return std::string(info.param.name); });

TEST_F(PageTest, AFailedCreationIsToldOnceAndTheViewCallsGiveItsFailure) {
  StandInConfig config = {};
  // Making event registration fail turns the create into a failure that is reported
  // asynchronously: the create still returns 0, and the log holds only one failed line, with no
  // ready.
  config.addEventHandlerResult = E_OUTOFMEMORY;
  Configure(config);
  webview2_options options = host_.Options();
  ASSERT_EQ(Create(&options), 0);
  ASSERT_TRUE(PumpUntilLogged("failed"));
  Settle();
  EXPECT_EQ(host_.Joined(), "failed 1 " + PageHost::Hex(E_OUTOFMEMORY) + "\n");
  // Later view calls return the creation's own HRESULT.
  EXPECT_EQ(PageHost::Call([] { return webview2_post_message(L"{}"); }), E_OUTOFMEMORY);
  // No navigation was started, since the host's events were never registered.
  EXPECT_EQ(Journal().navigateCalls, 0) << "navigated without the host's events";
}

TEST_F(PageTest, APlainCreateWorksWithoutAnyCallbackAndAnswersScripts) {
  ASSERT_EQ(PageHost::Call([&] { return webview2_create(window_, kStartUrl); }), 0);
  ASSERT_TRUE(PumpUntilInvokes(2));
  // The loop runs until post_message returns 0, which marks the view usable without any ready
  // callback.
  ASSERT_TRUE(StandInPumpUntil([] { return webview2_post_message(L"1") == 0; }));
  ASSERT_EQ(host_.Script(L"plain()", "p"), 0);
  ASSERT_TRUE(PumpUntilLogged("script p"));
  const StandInJournal j = Journal();
  // Without callbacks, no navigation or message handlers are registered and no document script is
  // added, yet scripts are still answered.
  EXPECT_EQ(j.eventHandlersAdded[kStandInNavigationCompletedEvent], 0);
  EXPECT_EQ(j.eventHandlersAdded[kStandInWebMessageReceivedEvent], 0);
  EXPECT_EQ(j.addScriptCalls, 0);
}

}  // namespace
