// Whatever order the host and the runtime take: webview2_destroy and a newer
// webview2_create abandon a creation for good, creations never depend on
// each other, each handler answers once (also inside the request), and
// threads other than the owner are refused.
#include <windows.h>

#include <gtest/gtest.h>

#include <objbase.h>

#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/embedding/view_fixture.h"

using namespace embedding_test;

namespace {

constexpr wchar_t kFirstUrl[] = L"https://first.example/";
constexpr wchar_t kSecondUrl[] = L"https://second.example/";

// ---------------------------------------------------------------------------
// Host orders against completion orders. The stand-in holds every
// completion; a row's script says when the host acts and which completion
// arrives next:
//   C1, C2  webview2_create (creation 1 on window A and kFirstUrl, creation 2
//           on window B and kSecondUrl)
//   D       webview2_destroy
//   E1, K2  the environment completion of creation 1, the controller
//           completion of creation 2 (and so on)

struct OrderRow {
  const char* name;
  const char* script;
  const char* createResults;      // what each C returned, in order
  const char* controllerWindows;  // the window of each controller request, in order
  int viewOf;                     // creation whose view is stored and was navigated, 0 for none
  int abortedCompletions;         // completions answered E_ABORT
};

void PrintTo(const OrderRow& row, std::ostream* os) { *os << row.name; }

class Orders : public ViewTest, public ::testing::WithParamInterface<OrderRow> {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    second_ = CreateHostWindow(200, 100);
    ASSERT_NE(second_, nullptr);
    StandInConfig config = {};
    config.holdCompletions = TRUE;
    Configure(config);
  }
  void TearDown() override {
    ViewTest::TearDown();
    DestroyWindow(second_);
  }

  // Posts the held completion of `kind` for the stand-in creation `creation`
  // and dispatches messages until it has run.
  void Complete(INT32 kind, LONG creation) {
    const StandInJournal j = Journal();
    LONG ticket = 0;
    for (LONG i = 0; i < j.heldCount; ++i) {
      if (j.held[i].kind == kind && j.held[i].creation == creation) ticket = j.held[i].ticket;
    }
    ASSERT_NE(ticket, 0) << "no such completion is held";
    const LONG before = j.invokesDelivered;
    ASSERT_EQ(standIn_.ReleaseHeld(ticket), S_OK);
    ASSERT_TRUE(StandInPumpUntil([&] { return Journal().invokesDelivered > before; }));
  }

  HWND second_ = nullptr;
};

TEST_P(Orders, TheNewestLiveCreationAloneReachesTheState) {
  const OrderRow& row = GetParam();
  LONG standInCreation[3] = {};
  std::string createResults;
  std::istringstream script(row.script);
  std::string step;
  while (script >> step) {
    SCOPED_TRACE(step);
    const int n = step.size() > 1 ? step[1] - '0' : 0;
    if (step[0] == 'C') {
      const int result = webview2_create(n == 1 ? window_ : second_, n == 1 ? kFirstUrl : kSecondUrl);
      if (!createResults.empty()) createResults += ' ';
      createResults += std::to_string(result);
      if (result == 0) standInCreation[n] = StandInClient::LastExport(Journal()).creation;
    } else if (step[0] == 'D') {
      webview2_destroy();
    } else {
      Complete(step[0] == 'E' ? kStandInEnvironmentInvoke : kStandInControllerInvoke, standInCreation[n]);
    }
  }

  const StandInJournal j = Journal();
  EXPECT_EQ(createResults, row.createResults);
  std::string windows;
  for (int i = 0; i < StandInKept(j.controllerCalls); ++i) {
    const HWND parent = j.controllers[i].parentWindow;
    windows += parent == window_ ? "A" : parent == second_ ? "B" : "?";
  }
  EXPECT_EQ(windows, row.controllerWindows);
  int aborted = 0;
  for (int i = 0; i < StandInKept(j.invokesDelivered); ++i) aborted += j.invokes[i].handlerResult == E_ABORT;
  EXPECT_EQ(aborted, row.abortedCompletions);

  // At most one view: the one of the row's creation, navigated to its own address.
  EXPECT_EQ(j.liveViews, row.viewOf == 0 ? 0 : 1);
  EXPECT_EQ(j.liveControllers, row.viewOf == 0 ? 0 : 1);
  if (row.viewOf == 0) {
    EXPECT_EQ(j.navigateCalls, 0);
    EXPECT_NE(webview2_navigate(L"https://probe.example/"), S_OK);
  } else {
    EXPECT_EQ(std::wstring(j.lastUri.text), row.viewOf == 1 ? kFirstUrl : kSecondUrl);
    EXPECT_EQ(j.lastNavigateCreation, standInCreation[row.viewOf]);
    EXPECT_EQ(webview2_navigate(L"https://probe.example/"), S_OK);
    EXPECT_EQ(Journal().lastNavigateCreation, standInCreation[row.viewOf]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Orders,
    ::testing::Values(
        OrderRow{"DestroyBeforeTheEnvironment", "C1 D E1", "0", "", 0, 1},
        OrderRow{"DestroyBeforeTheController", "C1 E1 D K1", "0", "A", 0, 1},
        OrderRow{"DestroyThenCreateCompletionsInOrder", "C1 D C2 E1 E2 K2", "0 0", "B", 2, 1},
        OrderRow{"DestroyThenCreateCompletionsReversed", "C1 D C2 E2 E1 K2", "0 0", "B", 2, 1},
        OrderRow{"OldControllerArrivesWhileTheNewIsPending", "C1 E1 D C2 E2 K1 K2", "0 0", "AB", 2, 1},
        OrderRow{"OldControllerArrivesAfterTheNewIsReady", "C1 E1 D C2 E2 K2 K1", "0 0", "AB", 2, 1},
        OrderRow{"CreateInReadyIsRefused", "C1 E1 K1 C2", "0 -2", "A", 1, 0},
        OrderRow{"CreateWhilePendingIsRefused", "C1 C2 E1 K1", "0 -2", "A", 1, 0},
        OrderRow{"DestroyInReadyThenCreate", "C1 E1 K1 D C2 E2 K2", "0 0", "AB", 2, 0},
        OrderRow{"ThreeCreationsOutstandingTheNewestWins", "C1 D C2 D C1 E2 E1 K1", "0 0 0", "A", 1, 1}),
    [](const ::testing::TestParamInfo<OrderRow>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Runtimes that answer inside the request, or twice.

struct MisbehaviourRow {
  const char* name;
  void (*configure)(StandInConfig&);
  int navigateBeforePumping;  // right after webview2_create returned 0
  LONG invokes;               // Invokes made in all
  HRESULT repeatedAnswer;     // what a second Invoke got (S_OK: none was made)
};

void PrintTo(const MisbehaviourRow& row, std::ostream* os) { *os << row.name; }

class Misbehaving : public ViewTest, public ::testing::WithParamInterface<MisbehaviourRow> {};

TEST_P(Misbehaving, TheChainCompletesOnceAndTheHostSeesItsOutcome) {
  const MisbehaviourRow& row = GetParam();
  StandInConfig config = {};
  row.configure(config);
  Configure(config);
  ASSERT_EQ(webview2_create(window_, kStartUrl), 0);
  EXPECT_EQ(webview2_navigate(L"https://probe.example/"), row.navigateBeforePumping);
  ASSERT_TRUE(PumpUntilInvokes(row.invokes));

  const StandInJournal j = Journal();
  EXPECT_EQ(j.invokesDelivered, row.invokes);
  EXPECT_LE(j.controllerCalls, 1);
  EXPECT_LE(j.liveControllers, 1);
  for (int i = 0; i < StandInKept(j.invokesDelivered); ++i) {
    if (j.invokes[i].repeated) {
      EXPECT_EQ(j.invokes[i].handlerResult, row.repeatedAnswer);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Misbehaving,
    ::testing::Values(
        MisbehaviourRow{"BothAnswersInsideTheRequest", [](StandInConfig& c) { c.invokeInsideRequestCount = 2; },
                        S_OK, 2, S_OK},
        MisbehaviourRow{"EnvironmentInsideTheRequest", [](StandInConfig& c) { c.invokeInsideRequestCount = 1; },
                        -1, 2, S_OK},
        MisbehaviourRow{"FailureInsideTheRequest",
                        [](StandInConfig& c) {
                          c.invokeInsideRequestCount = 1;
                          c.environmentReportFailCount = 1, c.environmentReportResult = E_ACCESSDENIED;
                        },
                        E_ACCESSDENIED, 1, S_OK},
        MisbehaviourRow{"EveryAnswerTwice", [](StandInConfig& c) { c.invokeTwiceCount = 2; }, -1, 4, E_UNEXPECTED},
        MisbehaviourRow{"TwiceAndInsideTheRequest",
                        [](StandInConfig& c) { c.invokeTwiceCount = 2, c.invokeInsideRequestCount = 2; }, S_OK, 4,
                        E_UNEXPECTED}),
    [](const ::testing::TestParamInfo<MisbehaviourRow>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Calls from a thread other than the owner.

enum class Reached { Idle, Pending, Ready, Failed };

const char* Name(Reached r) {
  switch (r) {
    case Reached::Idle: return "Idle";
    case Reached::Pending: return "Pending";
    case Reached::Ready: return "Ready";
    case Reached::Failed: return "Failed";
  }
  return "?";
}

struct ThreadRow {
  Reached state;
  int create;  // webview2_create from the other thread
  int view;    // each view operation from the other thread
};

void PrintTo(const ThreadRow& row, std::ostream* os) { *os << Name(row.state); }

class OtherThread : public ViewTest, public ::testing::WithParamInterface<ThreadRow> {};

TEST_P(OtherThread, IsRefusedAndChangesNothing) {
  const ThreadRow& row = GetParam();
  StandInConfig config = {};
  if (row.state == Reached::Failed) config.environmentReportFailCount = 1, config.environmentReportResult = E_FAIL;
  Configure(config);
  if (row.state != Reached::Idle) {
    ASSERT_EQ(webview2_create(window_, kStartUrl), 0);
    if (row.state != Reached::Pending) {
      ASSERT_TRUE(PumpUntilInvokes(row.state == Reached::Ready ? 2 : 1));
    }
  }
  const StateSnapshot before = Snapshot();
  const LONG viewCallsBefore = Journal().navigateCalls + Journal().putBoundsCalls + Journal().executeScriptCalls;

  struct Results {
    int resize, navigate, script, create;
  } results = {};
  const HWND window = window_;
  std::thread([&] {
    results.resize = webview2_resize(10, 10);
    results.navigate = webview2_navigate(L"https://other.example/");
    results.script = webview2_execute_script(L"1");
    webview2_destroy();
    results.create = row.state == Reached::Idle ? 0 : webview2_create(window, kStartUrl);
  }).join();

  EXPECT_EQ(results.resize, row.view);
  EXPECT_EQ(results.navigate, row.view);
  EXPECT_EQ(results.script, row.view);
  EXPECT_EQ(results.create, row.create);
  EXPECT_EQ(Snapshot(), before);
  const StandInJournal j = Journal();
  EXPECT_EQ(j.navigateCalls + j.putBoundsCalls + j.executeScriptCalls, viewCallsBefore);
  EXPECT_EQ(j.exportCalls, row.state == Reached::Idle ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    States, OtherThread,
    ::testing::Values(ThreadRow{Reached::Idle, 0, -1}, ThreadRow{Reached::Pending, -2, RPC_E_WRONG_THREAD},
                      ThreadRow{Reached::Ready, -2, RPC_E_WRONG_THREAD},
                      ThreadRow{Reached::Failed, -2, RPC_E_WRONG_THREAD}),
    [](const ::testing::TestParamInfo<ThreadRow>& info) { return std::string(Name(info.param.state)); });

// The owner is whichever thread starts a creation from Idle; after
// webview2_destroy another thread may take over.
using Ownership = ViewTest;

TEST_F(Ownership, AfterDestroyAnotherThreadMayOwnTheLibrary) {
  ASSERT_EQ(webview2_create(window_, kStartUrl), 0);
  webview2_destroy();
  // The abandoned creation's completion is queued on this thread: let it
  // arrive, so every completion still to come below is the other thread's.
  ASSERT_TRUE(StandInPumpUntil([&] { return Journal().pendingInvokes == 0; }));
  int created = 1, resized = 1;
  bool navigated = false, settled = false;
  HWND window = window_;
  std::thread([&] {
    created = webview2_create(window, kStartUrl);
    navigated = StandInPumpUntil([&] { return Journal().navigateCalls == 1; });
    resized = webview2_resize(5, 5);
    webview2_destroy();
    settled = StandInPumpUntil([&] { return Journal().pendingInvokes == 0; });
  }).join();
  EXPECT_EQ(created, 0);
  EXPECT_TRUE(navigated) << "the other thread's creation did not complete";
  EXPECT_EQ(resized, S_OK);
  EXPECT_TRUE(settled) << "completions were left over on the other thread";
  EXPECT_EQ(Snapshot(), kEmptyState);
}

// ---------------------------------------------------------------------------
// An owner thread that ends without webview2_destroy. Its objects lived in
// its apartment, which ended with it: the next call from any thread finds
// that out, leaves them alone (never released from another thread) and
// clears the state, and create works again. A thread that later gets the
// same thread ID is not the owner.

class EndedOwner : public ViewTest {
 protected:
  // Runs a thread that creates the view, waits until it is ready and ends
  // without webview2_destroy. Returns its thread ID.
  DWORD RunOwnerThatEndsWithoutDestroy() {
    DWORD id = 0;
    bool ready = false;
    const HWND window = window_;
    std::thread([&] {
      id = GetCurrentThreadId();
      if (webview2_create(window, kStartUrl) != 0) return;
      ready = StandInPumpUntil([&] { return Journal().navigateCalls == 1 && Journal().pendingInvokes == 0; });
    }).join();
    EXPECT_TRUE(ready) << "the owner thread's creation did not complete";
    left_ = Snapshot();
    return id;
  }

  // What the ended owner left is the test's to let go of: the library never
  // touches it again.
  void TearDown() override {
    if (left_.webview != nullptr) static_cast<IUnknown*>(left_.webview)->Release();
    if (left_.controller != nullptr) static_cast<IUnknown*>(left_.controller)->Release();
    ViewTest::TearDown();
  }

  StateSnapshot left_ = kEmptyState;
};

TEST_F(EndedOwner, TheNextCallFromAnyThreadClearsTheStateAndLeavesTheObjectsAlone) {
  RunOwnerThatEndsWithoutDestroy();
  ASSERT_NE(left_.controller, nullptr);
  const LONG boundsCalls = Journal().putBoundsCalls;

  EXPECT_EQ(webview2_resize(10, 10), -1) << "nobody owns the library any more";
  EXPECT_EQ(Snapshot(), kEmptyState);
  StandInJournal j = Journal();
  EXPECT_EQ(j.putBoundsCalls, boundsCalls);
  EXPECT_EQ(j.liveControllers, 1) << "the ended owner's controller was released from another thread";
  EXPECT_EQ(j.liveViews, 1);

  ASSERT_EQ(webview2_create(window_, kSecondUrl), 0);
  ASSERT_TRUE(StandInPumpUntil([&] { return Journal().navigateCalls == 2; }));
  EXPECT_EQ(webview2_navigate(L"https://probe.example/"), S_OK);
  j = Journal();
  EXPECT_EQ(j.lastNavigateCreation, StandInClient::LastExport(j).creation);
}

struct ThreadProbe {
  std::function<void()> work;
  bool chosen = false;
};

DWORD WINAPI ThreadProbeMain(void* context) {
  auto* probe = static_cast<ThreadProbe*>(context);
  if (probe->chosen) probe->work();
  return 0;
}

// Makes threads, at most `bound` of them and for at most `seconds`, until one
// gets the thread ID `id`, and runs `work` on that one. False when none got it.
bool RunOnThreadWithId(DWORD id, int bound, int seconds, const std::function<void()>& work) {
  const ULONGLONG deadline = GetTickCount64() + 1000ull * seconds;
  for (int i = 0; i < bound && GetTickCount64() < deadline; ++i) {
    ThreadProbe probe{work};
    DWORD threadId = 0;
    const HANDLE thread = CreateThread(nullptr, 0, ThreadProbeMain, &probe, CREATE_SUSPENDED, &threadId);
    if (thread == nullptr) return false;
    probe.chosen = threadId == id;
    ResumeThread(thread);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    if (probe.chosen) return true;
  }
  return false;
}

TEST_F(EndedOwner, ALaterThreadWithTheSameIdIsNotTheOwner) {
  constexpr int kBound = 2000;
  constexpr int kSeconds = 60;
  const DWORD ownerId = RunOwnerThatEndsWithoutDestroy();
  ASSERT_NE(left_.controller, nullptr);
  const LONG boundsCalls = Journal().putBoundsCalls;

  struct Seen {
    int resize = 0, navigate = 0;
    HRESULT apartmentAfterDestroy = E_FAIL;
  } seen;
  const auto asTheSameId = [&] {
    // The thread has an apartment of its own, which the library must not end.
    if (CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) != S_OK) return;
    seen.resize = webview2_resize(10, 10);
    seen.navigate = webview2_navigate(L"https://impostor.example/");
    webview2_destroy();
    seen.apartmentAfterDestroy = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    CoUninitialize();
    CoUninitialize();
  };
  // A thread's ID is not handed out again while a handle on the thread is
  // open, and the library holds one on its owner until a call finds the
  // owner gone: this one, from another thread, which must not be obeyed or
  // refused as if the owner lived.
  EXPECT_EQ(webview2_navigate(L"https://probe.example/"), -1);
  if (!RunOnThreadWithId(ownerId, kBound, kSeconds, asTheSameId)) {
    GTEST_SKIP() << "no thread got the ended owner's ID " << ownerId << " within " << kBound << " threads or "
                 << kSeconds << " s; Wine hands an ID out again only after a few hundred others";
  }

  EXPECT_EQ(seen.resize, -1);
  EXPECT_EQ(seen.navigate, -1);
  EXPECT_EQ(seen.apartmentAfterDestroy, S_FALSE) << "webview2_destroy ended the thread's own apartment";
  EXPECT_EQ(Snapshot(), kEmptyState);
  const StandInJournal j = Journal();
  EXPECT_EQ(j.putBoundsCalls, boundsCalls);
  EXPECT_EQ(j.navigateCalls, 1);
  EXPECT_EQ(j.liveControllers, 1);
  EXPECT_EQ(webview2_create(window_, kSecondUrl), 0);
}

}  // namespace
