// Views on several threads, and dispatch. A view belongs to the thread that
// made it: when that thread ends without destroying it, every call on it
// gets RPC_E_DISCONNECTED, nothing of it is released or called back, and any
// thread may destroy it, which calls its queued dispatches with
// RPC_E_DISCONNECTED there and then; other views go on. A dispatch from any
// thread runs its function exactly once on the view's thread from its
// message dispatch, in the order each thread made them, with one posted
// message serving all that are queued; one that loses the race with destroy
// is answered E_ABORT inside it, or refused with E_HANDLE and never called.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "include/norvale_webview2.h"
#include "tests/e2e/stand_in_host.h"
#include "tests/e2e/view_host.h"

using namespace testing_support;

namespace {

class ViewThreads : public ViewFixture {
 protected:
  ViewThreads() : ViewFixture(L"view-threads") {}

  // A ready view on the calling thread, in `window`.
  webview2_view Ready(ViewLog& log, HWND window) {
    log.thread = GetCurrentThreadId();
    webview2_options options = log.Options();
    webview2_view view = nullptr;
    EXPECT_EQ(api_.Create(window, L"https://threads.example/", &options, &view), S_OK);
    EXPECT_TRUE(StandInPumpUntil([&] { return log.ready == 1 && log.navigations.size() == 1; }));
    return view;
  }

};

// ---------------------------------------------------------------------------
// The view's thread ends without destroying it.

enum class Destroyer { AnotherViewsThread, AThreadWithoutViews };

struct EndedRow {
  const char* name;
  Destroyer destroyer;
};
void PrintTo(const EndedRow& row, std::ostream* os) { *os << row.name; }

class AViewsThreadEnds : public ViewThreads, public ::testing::WithParamInterface<EndedRow> {};

TEST_P(AViewsThreadEnds, ItsViewIsLeftAloneAndAnyThreadDestroysIt) {
  ViewLog mineLog, orphanLog;
  const webview2_view mine = Ready(mineLog, host_.window.Get());
  Worker owner;
  webview2_view orphan = nullptr;
  owner.Run([&] {
    // Its window is never destroyed by the host: it goes with the thread.
    const HWND window = (new HostWindow(200, 100))->Get();
    orphan = Ready(orphanLog, window);
  });
  ASSERT_NE(orphan, nullptr);
  ASSERT_EQ(orphanLog.ready, 1);

  // The owner is busy, then ends without destroying its view and without
  // dispatching another message: the page's answer to its last post, and
  // the dispatches queued meanwhile, never reach it.
  HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  owner.Start(
      [&] {
        EXPECT_EQ(api_.PostMessage(orphan, L"\"never heard\""), S_OK);
        WaitForSingleObject(gate, INFINITE);
      },
      true);
  constexpr int kQueued = 3;
  Answer queued[kQueued];
  std::vector<int> order;
  for (int i = 0; i < kQueued; ++i) {
    queued[i].then = [&order, i] { order.push_back(i); };
    ASSERT_EQ(api_.Dispatch(orphan, &Answer::Dispatched, &queued[i]), S_OK);
  }
  SetEvent(gate);
  owner.Join();
  CloseHandle(gate);
  const StandInJournal atEnd = standIn_.Journal();

  // Every call on it now: RPC_E_DISCONNECTED; its dispatches wait.
  Answer refused;
  EXPECT_EQ(api_.Navigate(orphan, L"https://threads.example/x"), RPC_E_DISCONNECTED);
  EXPECT_EQ(api_.ExecuteScript(orphan, L"1", &Answer::Script, &refused), RPC_E_DISCONNECTED);
  EXPECT_EQ(api_.SetBounds(orphan, 0, 0, 1, 1), RPC_E_DISCONNECTED);
  EXPECT_EQ(api_.Dispatch(orphan, &Answer::Dispatched, &refused), RPC_E_DISCONNECTED);
  StandInPumpFor(100);
  for (const Answer& answer : queued) EXPECT_EQ(answer.calls, 0) << "a dispatch ran before the destroy";

  // The other view goes on.
  ASSERT_EQ(api_.PostMessage(mine, L"\"still here\""), S_OK);
  ASSERT_TRUE(StandInPumpUntil([&] { return mineLog.messages.size() == 1; }));

  // Destroyed from another thread: S_OK, the queued dispatches called inside
  // it, there, in order, with RPC_E_DISCONNECTED.
  DWORD destroyingThread = GetCurrentThreadId();
  HRESULT destroyed = E_FAIL;
  if (GetParam().destroyer == Destroyer::AnotherViewsThread) {
    destroyed = api_.Destroy(orphan);
  } else {
    Worker stranger;
    destroyingThread = stranger.Id();
    stranger.Run([&] { destroyed = api_.Destroy(orphan); });
  }
  EXPECT_EQ(destroyed, S_OK);
  for (int i = 0; i < kQueued; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(queued[i].calls, 1);
    EXPECT_EQ(queued[i].status, RPC_E_DISCONNECTED);
    EXPECT_EQ(queued[i].thread, destroyingThread);
    EXPECT_TRUE(queued[i].inside) << "not inside the destroy";
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(api_.Destroy(orphan), E_HANDLE);
  EXPECT_EQ(api_.Navigate(orphan, L"https://threads.example/x"), E_HANDLE);

  // Nothing of it was released from here, and none of its callbacks came.
  StandInPumpFor(100);
  const StandInJournal after = standIn_.Journal();
  EXPECT_EQ(after.liveControllers, atEnd.liveControllers) << "its objects were released from another thread";
  EXPECT_EQ(after.liveViews, atEnd.liveViews);
  EXPECT_EQ(orphanLog.Callbacks(), 2) << "a callback of the ended thread's view was made";
  EXPECT_EQ(refused.calls, 0);
  EXPECT_EQ(orphanLog.offThread, 0);

  // The other view still works, and so does a new one.
  EXPECT_EQ(api_.Navigate(mine, L"https://threads.example/mine"), S_OK);
  ViewLog nextLog;
  const webview2_view next = Ready(nextLog, host_.window.Get());
  EXPECT_EQ(api_.Destroy(next), S_OK);
  EXPECT_EQ(api_.Destroy(mine), S_OK);
  EXPECT_EQ(mineLog.insideCall, 0);
}

INSTANTIATE_TEST_SUITE_P(Destroyers, AViewsThreadEnds,
                         ::testing::Values(EndedRow{"FromAnotherViewsThread", Destroyer::AnotherViewsThread},
                                           EndedRow{"FromAThreadWithoutViews", Destroyer::AThreadWithoutViews}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ViewThreads, ViewsOnTwoThreadsEachHearOnlyTheirOwnOnTheirOwnThread) {
  ViewLog mainLog, workerLog;
  const webview2_view mainView = Ready(mainLog, host_.window.Get());
  Worker worker;
  webview2_view workerView = nullptr;
  std::unique_ptr<HostWindow> workerWindow;
  worker.Run([&] {
    workerWindow = std::make_unique<HostWindow>(200, 100);
    workerView = Ready(workerLog, workerWindow->Get());
  });
  // Each thread's page speaks to its own thread's views only.
  ASSERT_EQ(standIn_.PostPageMessage(L"\"main\""), 1);
  worker.Run([&] { EXPECT_EQ(standIn_.PostPageMessage(L"\"worker\""), 1); });
  ASSERT_TRUE(StandInPumpUntil([&] { return mainLog.messages.size() == 1; }));
  worker.Run([&] { EXPECT_TRUE(StandInPumpUntil([&] { return workerLog.messages.size() == 1; })); });
  StandInPumpFor(100);
  worker.Run([] { StandInPumpFor(100); });
  EXPECT_EQ(mainLog.messages, std::vector<std::wstring>{L"\"main\""});
  EXPECT_EQ(workerLog.messages, std::vector<std::wstring>{L"\"worker\""});
  // A call from the other thread changes nothing for either.
  EXPECT_EQ(api_.Navigate(workerView, L"https://threads.example/wrong"), RPC_E_WRONG_THREAD);
  EXPECT_EQ(api_.Destroy(workerView), RPC_E_WRONG_THREAD);
  worker.Run([&] {
    EXPECT_EQ(api_.Navigate(mainView, L"https://threads.example/wrong"), RPC_E_WRONG_THREAD);
    EXPECT_EQ(api_.Destroy(mainView), RPC_E_WRONG_THREAD);
    EXPECT_EQ(api_.Navigate(workerView, L"https://threads.example/own"), S_OK);
    EXPECT_EQ(api_.Destroy(workerView), S_OK);
    workerWindow.reset();
  });
  EXPECT_EQ(api_.Destroy(mainView), S_OK);
  for (const ViewLog* log : {&mainLog, &workerLog}) {
    EXPECT_EQ(log->offThread, 0);
    EXPECT_EQ(log->insideCall, 0);
  }
  EXPECT_TRUE(StandInPumpUntil([&] { return standIn_.Journal().liveControllers == 0; }));
}

// ---------------------------------------------------------------------------
// Dispatch from anywhere.

enum class Caller {
  TheViewsThread,
  AnotherThread,
  AThreadThatEndsAtOnce,
  InsideTheViewsOwnCallback,
  InsideAnotherViewsCallback,
  InsideADispatch,
};

struct CallerRow {
  const char* name;
  Caller caller;
};
void PrintTo(const CallerRow& row, std::ostream* os) { *os << row.name; }

class DispatchFrom : public ViewThreads, public ::testing::WithParamInterface<CallerRow> {};

TEST_P(DispatchFrom, RunsOnceOnTheViewsThreadFromItsMessageDispatch) {
  ViewLog log, otherLog;
  const webview2_view view = Ready(log, host_.window.Get());
  const webview2_view other = Ready(otherLog, host_.window.Get());
  Answer answer, first;
  HRESULT made = E_FAIL;
  bool dispatched = false;
  const auto dispatch = [&] {
    made = api_.Dispatch(view, &Answer::Dispatched, &answer);
    dispatched = true;
    EXPECT_EQ(answer.calls, 0) << "called inside the dispatch";
  };
  switch (GetParam().caller) {
    case Caller::TheViewsThread:
      dispatch();
      break;
    case Caller::AnotherThread: {
      Worker worker;
      worker.Run(dispatch);
      break;
    }
    case Caller::AThreadThatEndsAtOnce: {
      Worker worker;
      worker.Start(dispatch, true);
      worker.Join();
      break;
    }
    case Caller::InsideTheViewsOwnCallback:
      log.onMessage = dispatch;
      ASSERT_EQ(api_.PostMessage(view, L"1"), S_OK);
      break;
    case Caller::InsideAnotherViewsCallback:
      otherLog.onMessage = dispatch;
      ASSERT_EQ(api_.PostMessage(other, L"1"), S_OK);
      break;
    case Caller::InsideADispatch:
      first.then = dispatch;
      ASSERT_EQ(api_.Dispatch(view, &Answer::Dispatched, &first), S_OK);
      break;
  }
  ASSERT_TRUE(StandInPumpUntil([&] { return dispatched && answer.calls > 0; }));
  StandInPumpFor(100);
  EXPECT_EQ(made, S_OK);
  EXPECT_EQ(answer.calls, 1);
  EXPECT_EQ(answer.status, S_OK);
  EXPECT_EQ(answer.thread, GetCurrentThreadId());
  EXPECT_FALSE(answer.inside) << "ran inside a call of the host's";
  EXPECT_EQ(api_.Destroy(view), S_OK);
  EXPECT_EQ(api_.Destroy(other), S_OK);
  EXPECT_EQ(answer.calls, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Callers, DispatchFrom,
    ::testing::Values(CallerRow{"TheViewsThread", Caller::TheViewsThread},
                      CallerRow{"AnotherThread", Caller::AnotherThread},
                      CallerRow{"AThreadThatEndsAtOnce", Caller::AThreadThatEndsAtOnce},
                      CallerRow{"InsideTheViewsOwnCallback", Caller::InsideTheViewsOwnCallback},
                      CallerRow{"InsideAnotherViewsCallback", Caller::InsideAnotherViewsCallback},
                      CallerRow{"InsideADispatch", Caller::InsideADispatch}),
    [](const auto& info) { return std::string(info.param.name); });

// One record per dispatch, cheap enough for bursts: written on the view's
// thread only.
struct Ran {
  std::atomic<int> calls{0};
  HRESULT status = S_FALSE;
  DWORD thread = 0;
  bool inside = false;
  int position = -1;  // in the order of all dispatches run
};
struct RunOrder {
  std::atomic<int> next{0};
};
struct Slot {
  Ran* ran;
  RunOrder* order;
};
void RecordRun(void* context, HRESULT status) {
  auto* slot = static_cast<Slot*>(context);
  slot->ran->status = status;
  slot->ran->thread = GetCurrentThreadId();
  slot->ran->inside = HostCallDepth() != 0;
  slot->ran->position = slot->order->next++;
  ++slot->ran->calls;
}

// Dispatches this thread's messages until `done`, counting those the library's
// windows got.
template <typename Done>
int PumpCountingLibraryMessages(Done done, DWORD timeoutMs = 20000) {
  const std::vector<HWND> windows = LibraryMessageWindows();
  const std::set<HWND> library(windows.begin(), windows.end());
  int count = 0;
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  while (!done() && GetTickCount64() < deadline) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (library.count(msg.hwnd) != 0) ++count;
      DispatchMessageW(&msg);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return count;
}

struct BurstRow {
  const char* name;
  bool fromAnotherThread;
};
void PrintTo(const BurstRow& row, std::ostream* os) { *os << row.name; }

class ABurstOfDispatches : public ViewThreads, public ::testing::WithParamInterface<BurstRow> {};

TEST_P(ABurstOfDispatches, RunsEachOnceInOrderOnAFewPostedMessages) {
  ViewLog log;
  const webview2_view view = Ready(log, host_.window.Get());
  StandInPumpFor(50);
  constexpr int kBurst = 20000;
  std::vector<Ran> ran(kBurst);
  std::vector<Slot> slots(kBurst);
  RunOrder order;
  int accepted = 0;
  const auto burst = [&] {
    for (int i = 0; i < kBurst; ++i) {
      slots[i] = Slot{&ran[i], &order};
      accepted += api_.Dispatch(view, &RecordRun, &slots[i]) == S_OK ? 1 : 0;
    }
  };
  // The view's thread dispatches no message while the burst is made.
  if (GetParam().fromAnotherThread) {
    Worker worker;
    worker.Run(burst);
  } else {
    burst();
  }
  ASSERT_EQ(accepted, kBurst) << "a dispatch was refused";
  const int libraryMessages = PumpCountingLibraryMessages([&] { return order.next == kBurst; });
  ASSERT_EQ(order.next.load(), kBurst) << "dispatches never ran";
  StandInPumpFor(50);
  int outOfOrder = 0, notOnce = 0, wrong = 0;
  for (int i = 0; i < kBurst; ++i) {
    outOfOrder += ran[i].position != i;
    notOnce += ran[i].calls != 1;
    wrong += ran[i].status != S_OK || ran[i].thread != GetCurrentThreadId() || ran[i].inside;
  }
  EXPECT_EQ(outOfOrder, 0);
  EXPECT_EQ(notOnce, 0);
  EXPECT_EQ(wrong, 0);
  // One posted message serves every dispatch queued: nowhere near one each,
  // so the thread's message queue never fills.
  EXPECT_LE(libraryMessages, 10) << "messages the library posted for the burst";
  EXPECT_EQ(api_.Destroy(view), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Callers, ABurstOfDispatches,
                         ::testing::Values(BurstRow{"FromTheViewsThread", false},
                                           BurstRow{"FromAnotherThread", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ViewThreads, DispatchesFromSeveralThreadsKeepEachThreadsOrder) {
  ViewLog log;
  const webview2_view view = Ready(log, host_.window.Get());
  constexpr int kThreads = 3;
  constexpr int kEach = 2000;
  std::vector<Ran> ran(kThreads * kEach);
  std::vector<Slot> slots(kThreads * kEach);
  RunOrder order;
  std::atomic<int> refused{0};
  std::vector<std::unique_ptr<Worker>> workers;
  for (int t = 0; t < kThreads; ++t) workers.push_back(std::make_unique<Worker>());
  for (int t = 0; t < kThreads; ++t) {
    workers[t]->Start([&, t] {
      for (int i = 0; i < kEach; ++i) {
        Slot& slot = slots[t * kEach + i];
        slot = Slot{&ran[t * kEach + i], &order};
        if (api_.Dispatch(view, &RecordRun, &slot) != S_OK) ++refused;
      }
    });
  }
  // The view's thread runs them while they are still being made.
  ASSERT_TRUE(StandInPumpUntil([&] { return order.next == kThreads * kEach; }, 30000));
  for (auto& worker : workers) worker->Join();
  EXPECT_EQ(refused.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    int outOfOrder = 0;
    for (int i = 1; i < kEach; ++i) outOfOrder += ran[t * kEach + i].position < ran[t * kEach + i - 1].position;
    EXPECT_EQ(outOfOrder, 0) << "one thread's dispatches ran out of their order";
  }
  int notOnce = 0;
  for (const Ran& r : ran) notOnce += r.calls != 1 || r.status != S_OK;
  EXPECT_EQ(notOnce, 0);
  EXPECT_EQ(api_.Destroy(view), S_OK);
}

TEST_F(ViewThreads, ADispatchRacingTheDestroyIsCalledOnceOrRefused) {
  ViewLog log;
  const webview2_view view = Ready(log, host_.window.Get());
  constexpr int kMost = 200000;
  std::vector<Ran> ran(kMost);
  std::vector<Slot> slots(kMost);
  std::vector<HRESULT> results(kMost, S_FALSE);
  RunOrder order;
  std::atomic<int> made{0};
  Worker worker;
  worker.Start([&] {
    // Until well after the view is gone.
    int refusedInARow = 0;
    for (int i = 0; i < kMost && refusedInARow < 1000; ++i) {
      slots[i] = Slot{&ran[i], &order};
      results[i] = api_.Dispatch(view, &RecordRun, &slots[i]);
      refusedInARow = results[i] == E_HANDLE ? refusedInARow + 1 : 0;
      made = i + 1;
    }
  });
  // The view's thread runs some of them, then destroys the view while more
  // keep coming.
  ASSERT_TRUE(StandInPumpUntil([&] { return order.next > 500; }, 20000));
  ASSERT_EQ(api_.Destroy(view), S_OK);
  worker.Join();
  StandInPumpFor(200);
  int accepted = 0, calledOnceOk = 0, abortedInside = 0, wrong = 0;
  bool refusedSeen = false;
  int acceptedAfterRefusal = 0;
  for (int i = 0; i < made; ++i) {
    if (results[i] == S_OK) {
      ++accepted;
      acceptedAfterRefusal += refusedSeen;
      if (ran[i].calls != 1) {
        ++wrong;
      } else if (ran[i].status == S_OK && !ran[i].inside) {
        ++calledOnceOk;
      } else if (ran[i].status == E_ABORT && ran[i].inside) {
        ++abortedInside;
      } else {
        ++wrong;
      }
    } else {
      refusedSeen = true;
      wrong += results[i] != E_HANDLE || ran[i].calls != 0;
    }
  }
  EXPECT_EQ(wrong, 0) << "a dispatch was not called exactly once as S_OK or as E_ABORT inside the destroy, "
                         "or a refused one was called";
  EXPECT_EQ(acceptedAfterRefusal, 0) << "accepted after the handle was refused";
  EXPECT_TRUE(refusedSeen);
  EXPECT_GT(calledOnceOk, 0);
  std::printf("dispatches accepted %d: run %d, aborted inside the destroy %d\n", accepted, calledOnceOk,
              abortedInside);
}

}  // namespace
