// The asynchronous creation against the stand-in runtime: the whole chain
// with its exact arguments, each failure of the chain and what it leaves
// behind (and shows the host), and running out of memory for the creation or
// either handler.
#include <windows.h>

#include <gtest/gtest.h>

#include <iterator>
#include <ostream>
#include <string>

#include "embedding/completion_handlers.h"
#include "embedding/environment.h"
#include "tests/embedding/view_fixture.h"

using namespace embedding_test;

namespace {

using CreationChain = ViewTest;

constexpr HRESULT kTimedOut = static_cast<HRESULT>(0x800705B4);

std::wstring Text(const StandInText& text) { return text.wasNull ? L"<null>" : std::wstring(text.text); }

RECT ClientRect(HWND window) {
  RECT r = {};
  GetClientRect(window, &r);
  return r;
}

TEST_F(CreationChain, EndsWithTheViewFittedToTheWindowAndNavigatingToTheStartAddress) {
  // The caller's text may change once webview2_create has returned.
  wchar_t url[] = L"https://start.example/first";
  ASSERT_EQ(webview2_create(window_, url), 0);
  url[8] = L'X';
  ASSERT_TRUE(PumpUntilInvokes(2));

  const StandInJournal j = Journal();
  ASSERT_EQ(j.exportCalls, 1);
  const StandInExportCall& request = StandInClient::LastExport(j);
  EXPECT_TRUE(request.flag);
  EXPECT_EQ(request.runtimeKind, 0);
  EXPECT_EQ(Text(request.userDataFolder), ExpectedUserDataFolder());
  EXPECT_EQ(request.environmentOptions, nullptr);
  EXPECT_FALSE(request.handlerWasNull);
  ASSERT_EQ(LocatorEntry::Calls().size(), 1u);
  EXPECT_TRUE(LocatorEntry::Calls()[0].browserFolderWasNull);

  ASSERT_EQ(j.controllerCalls, 1);
  EXPECT_EQ(StandInClient::LastController(j).parentWindow, window_);
  EXPECT_EQ(StandInClient::LastController(j).threadId, GetCurrentThreadId());
  EXPECT_EQ(j.invokes[0].handlerResult, S_OK);
  EXPECT_EQ(j.invokes[1].handlerResult, S_OK);
  EXPECT_FALSE(j.invokeDuringRequest);

  ASSERT_EQ(j.putBoundsCalls, 1);
  EXPECT_EQ(RectText(j.lastBounds), RectText(ClientRect(window_)));
  EXPECT_EQ(RectText(j.lastBounds), "{0, 0, 321, 203}");
  ASSERT_EQ(j.navigateCalls, 1);
  EXPECT_EQ(Text(j.lastUri), L"https://start.example/first");

  const embedding::View& view = embedding::DefaultView();
  EXPECT_TRUE(view.controller && view.webview);
  EXPECT_EQ(view.phase, embedding::Phase::Ready);
  // The environment was only borrowed.
  EXPECT_TRUE(StandInPumpUntil([&] { return Journal().liveEnvironments == 0; }));
}

TEST_F(CreationChain, TheViewOperationsReachTheViewWithTheirExactArguments) {
  ASSERT_EQ(webview2_create(window_, kStartUrl), 0);
  ASSERT_TRUE(PumpUntilInvokes(2));

  const struct {
    int width, height;
  } sizes[] = {{640, 480}, {0, 0}, {-5, -7}, {INT_MAX, INT_MIN}};
  for (const auto& size : sizes) {
    EXPECT_EQ(webview2_resize(size.width, size.height), S_OK);
    EXPECT_EQ(RectText(Journal().lastBounds), RectText(RECT{0, 0, size.width, size.height}));
  }

  EXPECT_EQ(webview2_navigate(L"https://next.example/a b"), S_OK);
  EXPECT_EQ(Text(Journal().lastUri), L"https://next.example/a b");

  EXPECT_EQ(webview2_execute_script(L"document.title = '\u00e9'"), S_OK);
  const StandInJournal j = Journal();
  EXPECT_EQ(j.executeScriptCalls, 1);
  EXPECT_EQ(Text(j.lastScript), L"document.title = '\u00e9'");
  EXPECT_TRUE(j.lastScriptHandlerWasNull);

  webview2_destroy();
  EXPECT_TRUE(StandInPumpUntil([&] {
    const StandInJournal after = Journal();
    return after.liveControllers == 0 && after.liveViews == 0 && after.liveEnvironments == 0;
  }));
}

// One failure of the chain per row: what each Invoke returns, whether the
// creation still counts as pending, what is stored, and what the host's view
// operations answer afterwards: a creation that failed after webview2_create
// returned 0 shows its failure instead of -1 ("not yet").
struct FailureRow {
  const char* name;
  void (*configure)(StandInConfig&);
  bool closeWindowFirst;  // the host window is gone when the controller arrives
  LONG invokes;           // Invokes the stand-in makes
  HRESULT environmentInvokeResult;
  HRESULT controllerInvokeResult;  // when there are two Invokes
  bool pendingAfter;
  bool controllerStored;
  bool webviewStored;
  HRESULT navigateAfter;  // webview2_navigate, and webview2_execute_script while there is no view
  HRESULT resizeAfter;
};

void PrintTo(const FailureRow& row, std::ostream* os) { *os << row.name; }

class ChainFailure : public ViewTest, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(ChainFailure, LeavesTheStateItsRowSays) {
  const FailureRow& row = GetParam();
  StandInConfig config = {};
  row.configure(config);
  Configure(config);
  ASSERT_EQ(webview2_create(window_, kStartUrl), 0);
  if (row.closeWindowFirst) DestroyWindow(window_);
  ASSERT_TRUE(PumpUntilInvokes(row.invokes));

  const StandInJournal j = Journal();
  ASSERT_EQ(j.invokesDelivered, row.invokes);
  EXPECT_EQ(j.invokes[0].kind, kStandInEnvironmentInvoke);
  EXPECT_EQ(j.invokes[0].handlerResult, row.environmentInvokeResult);
  if (row.invokes == 2) {
    EXPECT_EQ(j.invokes[1].kind, kStandInControllerInvoke);
    EXPECT_EQ(j.invokes[1].handlerResult, row.controllerInvokeResult);
  }
  const embedding::View& view = embedding::DefaultView();
  EXPECT_EQ(view.phase == embedding::Phase::Pending, row.pendingAfter);
  EXPECT_EQ(static_cast<bool>(view.controller), row.controllerStored);
  EXPECT_EQ(static_cast<bool>(view.webview), row.webviewStored);
  EXPECT_EQ(webview2_navigate(L"https://next.example/"), row.navigateAfter);
  if (!row.webviewStored) {
    EXPECT_EQ(webview2_execute_script(L"1"), row.navigateAfter);
  }
  EXPECT_EQ(webview2_resize(10, 10), row.resizeAfter);
  if (row.webviewStored) {
    // put_Bounds failing or GetClientRect failing never stops the navigation.
    EXPECT_EQ(j.navigateCalls, 1);
    EXPECT_EQ(Text(j.lastUri), kStartUrl);
    if (row.closeWindowFirst) {
      EXPECT_EQ(RectText(j.lastBounds), "{0, 0, 0, 0}");
    }
  } else {
    EXPECT_EQ(j.navigateCalls, 0);
  }
  // What the host can tell: a new creation is refused while the flag stays
  // set or a view is ready; after any late failure it starts at once.
  const HWND window = IsWindow(window_) ? window_ : CreateHostWindow(50, 50);
  const bool refused = row.pendingAfter || (row.controllerStored && row.webviewStored);
  EXPECT_EQ(webview2_create(window, kStartUrl), refused ? -2 : 0);
  // A new creation starts with a clean slate: "not yet" again.
  if (!refused) {
    EXPECT_EQ(webview2_navigate(L"https://next.example/"), -1);
  }
  if (window != window_) {
    Drain();
    DestroyWindow(window);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ChainFailure,
    ::testing::Values(
        FailureRow{"EnvironmentReportsFailure",
                   [](StandInConfig& c) { c.environmentReportFailCount = 1, c.environmentReportResult = E_FAIL; },
                   false, 1, E_FAIL, S_OK, false, false, false, E_FAIL, E_FAIL},
        FailureRow{"EnvironmentReportsFailureWithAnEnvironment",
                   [](StandInConfig& c) {
                     c.environmentReportFailCount = 1, c.environmentReportResult = E_FAIL;
                     c.environmentReportWithObject = TRUE;
                   },
                   false, 1, E_FAIL, S_OK, false, false, false, E_FAIL, E_FAIL},
        FailureRow{"EnvironmentReportsSuccessWithoutAnEnvironment",
                   [](StandInConfig& c) { c.environmentReportFailCount = 1, c.environmentReportResult = S_FALSE; },
                   false, 1, S_FALSE, S_OK, false, false, false, E_UNEXPECTED, E_UNEXPECTED},
        FailureRow{"ControllerRequestFailsAtOnce",
                   [](StandInConfig& c) {
                     c.controllerCreateFailCount = 1, c.controllerCreateFailResult = E_ACCESSDENIED;
                   },
                   false, 1, E_ACCESSDENIED, S_OK, false, false, false, E_ACCESSDENIED, E_ACCESSDENIED},
        FailureRow{"ControllerReportsFailure",
                   [](StandInConfig& c) { c.controllerReportFailCount = 1, c.controllerReportResult = kTimedOut; },
                   false, 2, S_OK, kTimedOut, false, false, false, kTimedOut, kTimedOut},
        FailureRow{"ControllerReportsSuccessWithoutAController",
                   [](StandInConfig& c) { c.controllerReportFailCount = 1, c.controllerReportResult = S_OK; },
                   false, 2, S_OK, S_OK, false, false, false, E_UNEXPECTED, E_UNEXPECTED},
        FailureRow{"ViewCannotBeHad", [](StandInConfig& c) { c.getCoreWebView2Result = E_NOINTERFACE; }, false, 2,
                   S_OK, E_NOINTERFACE, false, true, false, E_NOINTERFACE, S_OK},
        FailureRow{"ViewIsNull", [](StandInConfig& c) { c.getCoreWebView2GivesNull = TRUE; }, false, 2, S_OK, S_OK,
                   false, true, false, E_UNEXPECTED, S_OK},
        FailureRow{"BoundsRefused", [](StandInConfig& c) { c.putBoundsResult = E_INVALIDARG; }, false, 2, S_OK, S_OK,
                   false, true, true, S_OK, E_INVALIDARG},
        FailureRow{"HostWindowGone", [](StandInConfig&) {}, true, 2, S_OK, S_OK, false, true, true, S_OK, S_OK},
        FailureRow{"NavigationRefused", [](StandInConfig& c) { c.navigateResult = E_ABORT; }, false, 2, S_OK, E_ABORT,
                   false, true, true, E_ABORT, S_OK}),
    [](const ::testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.name); });

// A create that returned a failure is over: nothing is pending, and the
// next create works without a destroy between.
TEST_F(CreationChain, ARequestRefusedAtOnceEndsTheCreation) {
  LocatorEntry::Set(EntryMode::FailAtOnce, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(webview2_create(window_, kStartUrl), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(Snapshot().creation_pending);
  EXPECT_EQ(webview2_create(window_, kStartUrl), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  LocatorEntry::Set(EntryMode::Forward);
  EXPECT_EQ(webview2_create(window_, kStartUrl), 0);
}

TEST_F(CreationChain, AnySuccessCodeOfTheRequestIsReportedAsZero) {
  LocatorEntry::Set(EntryMode::Capture, S_FALSE);
  EXPECT_EQ(webview2_create(window_, kStartUrl), 0);
}

// Running out of memory for the creation or either handler: the request goes
// out with a null handler and is refused with E_POINTER. Refused inside
// webview2_create, the create fails and nothing is pending; refused in the
// environment step, after webview2_create returned 0, it is a late failure:
// the view operations report it. Either way a new creation starts at once.
TEST_F(CreationChain, AHandlerThatCannotBeMadeIsPassedOnAsNull) {
  const size_t urlBytes = (wcslen(kStartUrl) + 1) * sizeof(wchar_t);
  // Each size refused inside create is allocated once there, so the refusal
  // meets the object it names; the controller's handler is the environment
  // step's one allocation.
  const size_t sizes[] = {urlBytes, sizeof(embedding::EnvironmentHandler), sizeof(embedding::Creation),
                          sizeof(embedding::SharedEnvironment), sizeof(embedding::SharedEnvironment::Waiting),
                          sizeof(embedding::ThreadContext)};
  for (size_t i = 0; i < std::size(sizes); ++i) {
    for (size_t k = i + 1; k < std::size(sizes); ++k) ASSERT_NE(sizes[i], sizes[k]) << i << " and " << k;
  }
  struct Case {
    const char* name;
    bool environmentStep;  // else the controller step
    size_t refusedSize;
  };
  const Case cases[] = {
      {"the creation", true, sizeof(embedding::Creation)},
      {"its copy of the address", true, urlBytes},
      {"environment-completed handler", true, sizeof(embedding::EnvironmentHandler)},
      {"controller-completed handler", false, sizeof(embedding::ControllerHandler)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.environmentStep ? "create: " : "environment step: ") + c.name);
    standIn_.Reset();
    LocatorEntry::Reset();
    if (c.environmentStep) {
      AllocationProbe::RefuseNext(c.refusedSize);
      EXPECT_EQ(webview2_create(window_, kStartUrl), E_POINTER);
      ASSERT_EQ(LocatorEntry::Calls().size(), 1u);
      EXPECT_EQ(LocatorEntry::Calls()[0].handler, nullptr);
      EXPECT_EQ(webview2_navigate(L"https://next.example/"), -1) << "the failure was returned by create";
    } else {
      ASSERT_EQ(webview2_create(window_, kStartUrl), 0);
      AllocationProbe::RefuseNext(c.refusedSize);
      ASSERT_TRUE(PumpUntilInvokes(1));
      const StandInJournal j = Journal();
      ASSERT_EQ(j.controllerCalls, 1);
      EXPECT_TRUE(StandInClient::LastController(j).handlerWasNull);
      EXPECT_EQ(j.invokes[0].handlerResult, E_POINTER);
      EXPECT_EQ(webview2_navigate(L"https://next.example/"), E_POINTER);
    }
    EXPECT_EQ(AllocationProbe::Refused(), 1);
    EXPECT_FALSE(Snapshot().creation_pending);
    EXPECT_EQ(webview2_create(window_, kStartUrl), 0);
    AllocationProbe::Reset();
    Drain();
  }
}

// webview2_destroy is final: the completions of the creation it abandoned
// neither ask for a controller nor store anything, and the next creation
// starts at once.
TEST_F(CreationChain, CompletionsAfterDestroyChangeNothing) {
  for (const LONG invokesBeforeDestroy : {0, 1}) {
    SCOPED_TRACE(invokesBeforeDestroy == 0 ? "destroyed before the environment" : "destroyed before the controller");
    standIn_.Reset();
    StandInConfig config = {};
    config.holdCompletions = TRUE;
    Configure(config);
    ASSERT_EQ(webview2_create(window_, kStartUrl), 0);
    if (invokesBeforeDestroy != 0) {
      ReleaseAllHeld();
      ASSERT_TRUE(StandInPumpUntil([&] { return Journal().invokesDelivered == 1; }));
    }
    webview2_destroy();
    ReleaseAllHeld();
    ASSERT_TRUE(PumpUntilInvokes(invokesBeforeDestroy == 0 ? 1 : 2));
    Configure(StandInConfig{});

    const StandInJournal j = Journal();
    EXPECT_EQ(j.controllerCalls, invokesBeforeDestroy);
    // Through the test's entry there is no retry wrapper: the handler's own answer.
    EXPECT_EQ(StandInClient::LastInvoke(j).handlerResult, E_ABORT);
    EXPECT_EQ(StandInClient::LastInvoke(j).kind,
              invokesBeforeDestroy == 0 ? kStandInEnvironmentInvoke : kStandInControllerInvoke);
    EXPECT_EQ(j.navigateCalls, 0);
    EXPECT_EQ(Snapshot(), kEmptyState);
    EXPECT_TRUE(StandInPumpUntil([&] {
      const StandInJournal after = Journal();
      return after.liveEnvironments + after.liveControllers + after.liveViews == 0;
    })) << "the abandoned creation kept a runtime object";
    EXPECT_EQ(webview2_create(window_, kStartUrl), 0);
    Drain();
  }
}

}  // namespace
