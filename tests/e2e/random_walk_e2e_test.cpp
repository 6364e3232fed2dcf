// A long seeded walk of host actions against a runtime that answers in any
// order: creates on two windows, destroys, view operations, message pumps
// that let one held completion through (chosen at random, sometimes with a
// failure injected), and unloading and reloading the DLL after destroy. The
// runtime sometimes runs the host's code inside its own calls (the host then
// destroys, destroys and creates, or calls a view operation from its window
// procedure) and sometimes lets go of handlers late, from another thread. A
// model of the library's rules predicts every result; scripts run with a
// result are answered in any order, and each exactly once, never inside a
// call of the host's (but E_ABORT inside destroy); after every step the
// stand-in must hold at most the one controller and view of the newest live
// creation, and no object may be freed while its own method runs.
//
// Beside the default view, views through handles come and go on two threads
// (the test's and a worker's), sharing environments by their folders: their
// calls are made from their own thread and from the wrong one, with handles
// destroyed or never issued and with null arguments, and dispatches go to
// them from both threads. Each view's callbacks say what phase it is in, and
// every result must follow from that phase and the order of the checks;
// every dispatch and script accepted is answered exactly once on the view's
// thread, E_ABORT only inside its destroy.
//
// The host also frees the DLL without destroying anything, in whatever state
// the walk is in, pumps, sends a message straight to every window the
// library made, loads it again, destroys the default view and makes a full
// create. Whatever the library left behind when its image went (another
// thread's objects stay in place) is counted once and expected from then on.
// Set NORVALE_WALK_SEED to replay a seed; every failure names it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "include/norvale_webview2.h"
#include "tests/e2e/stand_in_host.h"
#include "tests/e2e/view_host.h"
#include "tests/stand_in_runtime/stand_in_control.h"
#include "tests/support/built_dll.h"
#include "tests/support/probe_window.h"
#include "tests/support/runtime_layout.h"
#include "tests/support/test_paths.h"

using namespace testing_support;

namespace {

constexpr int kSteps = 2500;
constexpr LONG kMostHeld = 24;  // below the stand-in's room, so no request is refused
constexpr HRESULT kEnvironmentFailure = static_cast<HRESULT>(0x80070005);
constexpr HRESULT kControllerFailure = static_cast<HRESULT>(0x800705B4);
constexpr HRESULT kRequestRefused = static_cast<HRESULT>(0x80070008);
constexpr HRESULT kNoView = static_cast<HRESULT>(0x80004002);
// Handle views kept alive at once on each thread.
constexpr int kMostHandleViews = 3;
constexpr LONG kChainCalls =
    kStandInDispatchCreateController | kStandInDispatchGetCoreWebView2 | kStandInDispatchPutBounds |
    kStandInDispatchNavigate;

// What the model knows of one creation the library started.
struct LibraryCreation {
  HWND window;
  std::wstring url;
  bool retried = false;  // the locator's one retry after a reported failure is used
};

enum class Phase { None, EnvironmentPending, ControllerPending, Ready, ControllerOnly, Failed };

// The library as its rules say it must behave.
struct Model {
  std::vector<LibraryCreation> creations;
  std::map<LONG, int> creationOfChain;  // stand-in creation number -> library creation
  bool owned = false;
  int current = -1;
  Phase phase = Phase::None;
  HRESULT failure = S_OK;    // the late failure the view operations report
  LONG viewChain = 0;        // stand-in creation whose view is stored

  int CreateResult() const {
    if (!owned) return 0;
    // Every late failure (Failed, ControllerOnly) lets a new creation start.
    const bool exists =
        phase == Phase::EnvironmentPending || phase == Phase::ControllerPending || phase == Phase::Ready;
    return exists ? -2 : 0;
  }
  int ResizeResult() const {
    if (!owned) return -1;
    if (phase == Phase::Ready || phase == Phase::ControllerOnly) return S_OK;
    return FAILED(failure) ? failure : -1;
  }
  int ViewResult() const {
    if (!owned) return -1;
    if (phase == Phase::Ready) return S_OK;
    return FAILED(failure) ? failure : -1;
  }
  bool ControllerStored() const { return owned && (phase == Phase::Ready || phase == Phase::ControllerOnly); }
};

// Scripts run with a result: each accepted one is answered exactly once,
// never inside a call of the host's (but E_ABORT inside destroy), and so
// never after the destroy that answered it.
struct ScriptBook {
  std::vector<int> answers;  // per accepted request
  int hostCalls = 0;         // the host is inside an export
  bool abortsAllowed = false;
  int twice = 0, insideCall = 0;
  int Outstanding() const {
    int n = 0;
    for (int a : answers) n += a == 0;
    return n;
  }
} scripts;

// A script of the default view whose answer went with an image that went:
// it must never be answered.
constexpr int kNeverAnswered = 1000;

void OnScriptDone(void* context, HRESULT error, const wchar_t*) {
  int& answers = scripts.answers[reinterpret_cast<size_t>(context)];
  if (++answers > 1) ++scripts.twice;
  if ((scripts.hostCalls > 0 || HostCallDepth() > 0) && !(error == E_ABORT && scripts.abortsAllowed)) {
    ++scripts.insideCall;
  }
}

// A view made through a handle: on the test's thread (0) or the worker's (1).
// Its callbacks say which phase it is in; what they record is read only on
// its own thread.
struct HandleView {
  webview2_view value = nullptr;
  int thread = 0;
  ViewLog log;
  bool alive = true;
};

// What a view's callbacks have told of its phase.
enum class HandlePhase { Pending, Ready, ControllerOnly, Failed };

HandlePhase PhaseOf(const HandleView& view, HRESULT& failure) {
  failure = S_OK;
  if (!view.log.failures.empty()) {
    failure = view.log.failures.back().second;
    // A view the runtime did not give (or gave null): the controller stays.
    return failure == kNoView || failure == E_UNEXPECTED ? HandlePhase::ControllerOnly : HandlePhase::Failed;
  }
  return view.log.ready > 0 ? HandlePhase::Ready : HandlePhase::Pending;
}

// A dispatch or a script with a result that the library accepted: answered
// exactly once on its view's thread (at most once when the library's image
// went with it).
struct Promise {
  Answer answer;
  HandleView* view = nullptr;
  bool refused = false;       // the call was refused: never answered
  bool mayBeDropped = false;  // its view went with the library's image
};

// The creation the n-th call of the creation export (from 0) started, while
// the journal still keeps that call.
LONG CreationOfExport(const StandInJournal& journal, LONG n) {
  const LONG first = journal.exportCalls - StandInKept(journal.exportCalls);
  return n >= first ? journal.exports[n - first].creation : 0;
}

class Walk {
 public:
  Walk(unsigned seed, const StandInClient& standIn, HWND a, HWND b, Worker& worker, HWND workerWindow)
      : random_(seed),
        standIn_(standIn),
        windows_{a, b},
        dll_(new BuiltDll()),
        api_(new ViewApi(dll_->Module())),
        worker_(worker),
        workerWindow_(workerWindow) {
    actor_.during = [this] { ActInside(); };
  }
  ~Walk() {
    actor_.during = nullptr;
    delete dll_;
  }

  bool Ok() const { return dll_->Ok() && api_->Ok() && actor_.Get() != nullptr; }

  // The host's window procedure, run when the runtime dispatches messages
  // inside one of its calls. It acts only while the call it was meant for
  // still runs; a message that arrives after it is dropped.
  void ActInside() {
    if (!armed_ || (armedInvokes_ >= 0 && standIn_.Journal().invokesDelivered != armedInvokes_)) return;
    armed_ = false;
    ++tally_.inside;
    actingInside_ = true;
    const int roll = Roll(10);
    if (roll < 3) {
      Destroy();
    } else if (roll < 5) {
      Destroy();
      Create();
    } else if (roll < 7) {
      Create();
    } else {
      ViewOperation();
    }
    actingInside_ = false;
  }

  void CheckScriptsAnsweredOnce() const {
    ASSERT_EQ(scripts.twice, 0) << "a script was answered twice";
    ASSERT_EQ(scripts.insideCall, 0) << "a script was answered inside a call of the host's";
  }

  void CheckNothingFreedUnderItsOwnCall() const {
    ASSERT_FALSE(standIn_.Journal().releasedDuringCall) << "an object was released to zero while its method ran";
  }

  // What the walk went through, so a reader can see that it reached each case.
  void PrintTally() const {
    std::printf(
        "creations %d, views %d, late failures %d, abandoned completions %d, retries %d, reloads %d, host actions "
        "inside runtime calls %d (creations given up inside %d), scripts with a result %d\n",
        static_cast<int>(model_.creations.size()), tally_.views, tally_.lateFailures, tally_.abandoned, tally_.retries,
        tally_.reloads, tally_.inside, tally_.givenUpInside, tally_.scripts);
    std::printf(
        "handle views %d (ready %d, failed %d) on the worker %d, calls refused by the checks %d, dispatches %d, "
        "handle scripts %d\n",
        tally_.handleViews, tally_.handlesReady, tally_.handlesFailed, tally_.workerViews, tally_.refused,
        tally_.dispatches, tally_.handleScripts);
    std::printf("unloads without destroy %d (the image went %d times), with the default view", tally_.unloads,
                tally_.unmapped);
    static const char* const kPhaseNames[] = {"none",  "waiting for its environment", "waiting for its controller",
                                              "ready", "with a controller only",      "failed"};
    for (int phase = 0; phase < 6; ++phase) std::printf(" %s %d;", kPhaseNames[phase], tally_.unloadsIn[phase]);
    std::printf(" objects left behind by an image that went: %ld controllers\n", leaked_.controllers);
  }

  // One random host action and its checks.
  void Step() {
    ++steps_;
    if (standIn_.Journal().heldCount >= kMostHeld) return Pump();
    const int roll = Roll(100);
    if (roll < 15) return Create();
    if (roll < 21) return Destroy();
    if (roll < 24) return UnloadAndReload();
    if (roll < 26) return UnloadWithoutDestroy();
    if (roll < 44) return ViewOperation();
    if (roll < 52) return CreateHandleView();
    if (roll < 57) return DestroyHandleView();
    if (roll < 65) return HandleOperation();
    if (roll < 69) return MisuseHandles();
    if (roll < 75) return Dispatch();
    return Pump();
  }

  // Destroys every view and lets every held completion through; then every
  // promise was kept.
  void Finish() {
    Destroy();
    DestroyAllHandleViews();
    if (::testing::Test::HasFatalFailure()) return;
    for (int round = 0; round < 64 && standIn_.Journal().heldCount > 0; ++round) {
      Pump();
      if (::testing::Test::HasFatalFailure()) return;
    }
    worker_.Run([] { StandInPumpFor(50); });
    StandInPumpFor(50);
    CheckPromisesKept(true);
  }

  // What an image that went left behind, and nothing else, outlives the walk.
  bool NothingLeftButWhatWasLeftBehind() const {
    return StandInPumpUntil([&] {
      const StandInJournal j = standIn_.Journal();
      return j.heldCount == 0 && j.pendingInvokes == 0 && j.heldHandlers == 0 &&
             j.liveControllers == leaked_.controllers && j.liveViews == leaked_.views &&
             j.liveEnvironments == leaked_.environments;
    });
  }

  std::string WhatIsLeft() const {
    const StandInJournal j = standIn_.Journal();
    return "held " + std::to_string(j.heldCount) + ", on their way " + std::to_string(j.pendingInvokes) +
           ", handlers held " + std::to_string(j.heldHandlers) + ", controllers " + std::to_string(j.liveControllers) +
           ", views " + std::to_string(j.liveViews) + ", environments " + std::to_string(j.liveEnvironments) +
           " (left behind: " + std::to_string(leaked_.controllers) + ", " + std::to_string(leaked_.views) + ", " +
           std::to_string(leaked_.environments) + ")";
  }

  void CheckStoredObjects() {
    const StandInJournal j = standIn_.Journal();
    LONG handleControllers = 0;
    for (const auto& [view, phase] : Phases()) {
      handleControllers += phase.first == HandlePhase::Ready || phase.first == HandlePhase::ControllerOnly;
    }
    const LONG expected = (model_.ControllerStored() ? 1 : 0) + handleControllers + leaked_.controllers;
    ASSERT_EQ(j.liveControllers, expected) << "controllers alive (" << handleControllers << " of handle views, "
                                           << leaked_.controllers << " left behind)";
  }

  // Every callback of a handle view came on its own thread, outside every
  // call of the host's.
  void CheckHandleCallbacks() {
    for (const auto& view : handles_) {
      On(view->thread, [&] {
        ASSERT_EQ(view->log.offThread, 0) << "a handle view's callback on another thread";
        ASSERT_EQ(view->log.insideCall, 0) << "a handle view's callback inside a call of the host's";
      });
    }
  }

 private:
  int Roll(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }

  void Configure(const StandInConfig& config) const { standIn_.Configure(config); }
  StandInConfig Holding() {
    StandInConfig config = {};
    config.holdCompletions = TRUE;
    // Now and then the runtime lets go of its handlers late, from another thread.
    config.releaseHandlersLateMs = lateReleases_ ? 3 : 0;
    return config;
  }

  // The host's code runs inside the next runtime call(s) of `calls`, if any
  // is made before Disarm; `invokes` ties it to the completion under way
  // (-1: to the export call under way).
  void Arm(StandInConfig& config, LONG calls, LONG invokes) {
    config.dispatchInside = calls;
    armed_ = true;
    armedInvokes_ = invokes;
    actor_.Post();
  }
  void Disarm() {
    armed_ = false;
    actor_.DropPending();
  }

  void Create(bool mayFail = true) {
    const int w = Roll(2);
    const std::wstring url = L"https://walk.example/" + std::to_wstring(steps_);
    StandInConfig config = Holding();
    // Sometimes the runtime reports failure (the locator retries once; a
    // pump may make the retry fail too).
    config.environmentReportFailCount = mayFail && Roll(6) == 0 ? 1 : 0;
    config.environmentReportResult = kEnvironmentFailure;
    // Inside a runtime call the switches of the step under way stay as they are.
    if (!actingInside_) Configure(config);
    const LONG exportsBefore = standIn_.Journal().exportCalls;
    const int expected = model_.CreateResult();
    const bool aborts = scripts.abortsAllowed;
    ++scripts.hostCalls;
    scripts.abortsAllowed = true;
    const int created = dll_->Create(windows_[w], url.c_str());
    --scripts.hostCalls;
    scripts.abortsAllowed = aborts;
    ASSERT_EQ(created, expected) << "webview2_create";
    const StandInJournal j = standIn_.Journal();
    if (expected != 0) {
      ASSERT_EQ(j.exportCalls, exportsBefore);
      return;
    }
    ASSERT_EQ(j.exportCalls, exportsBefore + 1);
    model_.creations.push_back(LibraryCreation{windows_[w], url});
    model_.current = static_cast<int>(model_.creations.size()) - 1;
    model_.creationOfChain[StandInClient::LastExport(j).creation] = model_.current;
    model_.owned = true;
    model_.phase = Phase::EnvironmentPending;
    model_.failure = S_OK;
    model_.viewChain = 0;
  }

  void Destroy() {
    const bool aborts = scripts.abortsAllowed;
    ++scripts.hostCalls;
    scripts.abortsAllowed = true;
    dll_->Destroy();
    --scripts.hostCalls;
    scripts.abortsAllowed = aborts;
    // Every script still out was answered before destroy returned.
    ASSERT_EQ(scripts.Outstanding(), 0) << "webview2_destroy left a script unanswered";
    model_.owned = false;
    model_.current = -1;
    model_.phase = Phase::None;
    model_.failure = S_OK;
  }

  // Whatever the runtime still owes keeps arriving after this: some of it
  // while the DLL is not loaded by the host at all.
  void UnloadAndReload() {
    Destroy();
    DestroyAllHandleViews();
    if (::testing::Test::HasFatalFailure()) return;
    delete dll_;
    dll_ = nullptr;
    for (int deliveries = Roll(4); deliveries > 0; --deliveries) {
      Pump();
      if (::testing::Test::HasFatalFailure()) return;
    }
    Reload();
    // The image may have gone meanwhile: a new load may issue any value again.
    destroyedValues_.clear();
  }

  void Reload() {
    dll_ = new BuiltDll();
    ASSERT_TRUE(dll_->Ok()) << "reload";
    api_.reset(new ViewApi(dll_->Module()));
    ASSERT_TRUE(api_->Ok());
    ++tally_.reloads;
  }

  // The host frees the DLL whatever is alive and on its way, pumps, sends a
  // message straight to each window the library made, loads the DLL again,
  // destroys the default view and makes a full create. Where the image
  // stayed (the runtime holds something of it) everything goes on as it
  // was; where it went, the views of this thread went with it and another
  // thread's were left in place.
  void UnloadWithoutDestroy() {
    ++tally_.unloads;
    ++tally_.unloadsIn[static_cast<int>(model_.phase)];
    // Nothing of the runtime runs on another thread meanwhile: whether the
    // image went is then settled when it is looked at.
    lateReleases_ = false;
    Configure(Holding());
    ASSERT_TRUE(StandInPumpUntil([&] { return standIn_.Journal().lateReleasesPending == 0; }));
    {
      // Nothing of the host's may run inside the unload.
      HostCall call;
      const bool aborts = scripts.abortsAllowed;
      ++scripts.hostCalls;
      scripts.abortsAllowed = false;
      delete dll_;
      dll_ = nullptr;
      --scripts.hostCalls;
      scripts.abortsAllowed = aborts;
    }
    const auto settle = [&] {
      StandInPumpFor(Roll(3) * 10);
      worker_.Run([] { StandInPumpFor(10); });
      StandInPumpFor(0);
    };
    settle();
    for (HWND window : LibraryMessageWindows()) SendMessageW(window, WM_NULL, 0, 0);
    settle();
    const bool mapped = GetModuleHandleW(BuiltDllPath().c_str()) != nullptr;
    ASSERT_NO_FATAL_FAILURE(Reload());
    if (!mapped) {
      ++tally_.unmapped;
      // A fresh load: no handle of the last one is known to it, and each
      // value may be issued again. What went with the image is never
      // answered; what another thread held stays in place.
      for (auto& view : handles_) view->alive = false;
      destroyedValues_.clear();
      for (auto& promise : promises_) promise->mayBeDropped = promise->mayBeDropped || promise->answer.calls == 0;
      for (int& answers : scripts.answers) {
        if (answers == 0) answers = kNeverAnswered;
      }
      const StandInJournal j = standIn_.Journal();
      leaked_.controllers = j.liveControllers;
      // Each controller left behind keeps its view; other views may still be
      // kept for a while by events on their way.
      leaked_.views = j.liveControllers;
      leaked_.environments = j.liveEnvironments;
    }
    Destroy();
    if (::testing::Test::HasFatalFailure()) return;
    FullCreate();
  }

  // A create of the default view whose completions are let through, without
  // failures, until it is ready.
  void FullCreate() {
    Create(false);
    if (::testing::Test::HasFatalFailure() || !model_.owned) return;
    const int creation = model_.current;
    for (int round = 0; round < 16 && model_.owned && model_.current == creation && model_.phase != Phase::Ready;
         ++round) {
      const StandInJournal j = standIn_.Journal();
      const StandInHeld* mine = nullptr;
      for (LONG i = 0; i < j.heldCount && mine == nullptr; ++i) {
        const auto of = model_.creationOfChain.find(j.held[i].creation);
        if (of != model_.creationOfChain.end() && of->second == creation) mine = &j.held[i];
      }
      ASSERT_NE(mine, nullptr) << "the full create waits for nothing held";
      const StandInHeld held = *mine;
      Pump(&held);
      if (::testing::Test::HasFatalFailure()) return;
    }
    ASSERT_EQ(model_.phase, Phase::Ready) << "the full create after the reload never became ready";
  }

  void ViewOperation() {
    ++scripts.hostCalls;
    ViewOperationInside();
    --scripts.hostCalls;
  }

  void ViewOperationInside() {
    // Expectations are taken before the call: the host's code may run inside
    // it and change what the model says afterwards.
    const int resizeResult = model_.ResizeResult();
    const int viewResult = model_.ViewResult();
    const LONG viewChain = model_.viewChain;
    const int which = Roll(4);
    // Sometimes the host's code runs inside the call (never nested twice).
    const bool inside = !actingInside_ && which != 3 && Roll(4) == 0;
    if (inside) {
      StandInConfig config = Holding();
      Arm(config, which == 0 ? kStandInDispatchPutBounds
                             : which == 1 ? kStandInDispatchNavigate : kStandInDispatchExecuteScript,
          -1);
      Configure(config);
    }
    switch (which) {
      case 0: {
        const int result = dll_->Resize(100 + Roll(100), 100);
        if (inside) Disarm(), Configure(Holding());
        ASSERT_EQ(result, resizeResult) << "webview2_resize";
        break;
      }
      case 1: {
        const int result = dll_->Navigate(L"https://walk.example/elsewhere");
        const LONG navigated = standIn_.Journal().lastNavigateCreation;
        if (inside) Disarm(), Configure(Holding());
        ASSERT_EQ(result, viewResult) << "webview2_navigate";
        if (viewResult == S_OK && !inside) {
          ASSERT_EQ(navigated, viewChain);
        }
        break;
      }
      case 3: {
        ASSERT_TRUE(dll_->HasExecuteScriptWithResult());
        const size_t id = scripts.answers.size();
        const int result = dll_->ExecuteScriptWithResult(L"2 + 2", OnScriptDone, reinterpret_cast<void*>(id));
        ASSERT_EQ(result, viewResult) << "webview2_execute_script_with_result";
        if (result == 0) {
          scripts.answers.push_back(0);
          ++tally_.scripts;
        }
        break;
      }
      default: {
        const int result = dll_->ExecuteScript(L"1 + 1");
        if (inside) Disarm(), Configure(Holding());
        ASSERT_EQ(result, viewResult) << "webview2_execute_script";
        if (viewResult == S_OK && !inside) {
          ASSERT_EQ(standIn_.Journal().lastScriptCreation, viewChain);
        }
        break;
      }
    }
  }

  // Lets one held completion through, chosen at random (or the one given,
  // without failures), sometimes with the next controller step set to fail.
  void Pump(const StandInHeld* chosen = nullptr) {
    const StandInJournal before = standIn_.Journal();
    if (before.heldCount == 0) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      return;
    }
    const StandInHeld held = chosen != nullptr ? *chosen : before.held[Roll(before.heldCount)];
    if (chosen == nullptr && Roll(20) == 0) lateReleases_ = !lateReleases_;
    // What the worker's thread asked for is delivered there: the worker runs
    // it while the test waits.
    const bool onWorker = held.threadId == worker_.Id();
    const auto delivered = [&] {
      const StandInJournal j = standIn_.Journal();
      return j.invokesDelivered > before.invokesDelivered && j.pendingInvokes == j.heldCount;
    };
    if (held.kind == kStandInExecuteScriptInvoke) {
      // A script's answer, in any order and at any time, also long after
      // its creation was given up.
      ASSERT_EQ(standIn_.ReleaseHeld(held.ticket), S_OK);
      if (onWorker) {
        worker_.Run([&] { EXPECT_TRUE(StandInPumpUntil(delivered)); });
      } else {
        ASSERT_TRUE(StandInPumpUntil([&] { return standIn_.Journal().invokesDelivered > before.invokesDelivered; }));
      }
      return;
    }
    if (handleChains_.count(held.creation) != 0) return PumpHandleChain(held, before, onWorker);
    ASSERT_FALSE(onWorker) << "a completion of the default view on the worker's thread";
    StandInConfig config = Holding();
    // Whether the completion's creation is the live one as it starts: the
    // host's code may give it up inside the step's runtime calls.
    const auto heldOf = model_.creationOfChain.find(held.creation);
    const bool liveBefore =
        heldOf != model_.creationOfChain.end() && model_.owned && heldOf->second == model_.current;
    HRESULT viewResult = S_OK;
    bool viewNull = false;
    switch (chosen != nullptr ? 11 : Roll(12)) {
      case 0: config.controllerCreateFailCount = 1, config.controllerCreateFailResult = kRequestRefused; break;
      case 1: config.controllerReportFailCount = 1, config.controllerReportResult = kControllerFailure; break;
      case 2: config.getCoreWebView2Result = viewResult = kNoView; break;
      case 3: config.getCoreWebView2GivesNull = viewNull = TRUE; break;
      case 4: config.environmentReportFailCount = 1, config.environmentReportResult = kEnvironmentFailure; break;
      default: break;
    }
    const bool inside = chosen == nullptr && Roll(4) == 0;
    ASSERT_EQ(standIn_.ReleaseHeld(held.ticket), S_OK);
    // Posted after the completion, so it waits until the step calls into the runtime.
    if (inside) Arm(config, kChainCalls, before.invokesDelivered);
    Configure(config);
    ASSERT_TRUE(StandInPumpUntil([&] {
      const StandInJournal j = standIn_.Journal();
      return j.invokesDelivered > before.invokesDelivered && j.pendingInvokes == j.heldCount;
    })) << "the released completion never ran";
    if (inside) Disarm();
    if (::testing::Test::HasFatalFailure()) return;
    const StandInJournal after = standIn_.Journal();
    Configure(Holding());
    ASSERT_EQ(after.invokesDelivered, before.invokesDelivered + 1);
    const StandInInvoke& invoke = StandInClient::LastInvoke(after);
    ASSERT_EQ(invoke.ticket, held.ticket);
    const LONG newExports = after.exportCalls - before.exportCalls;
    const LONG newControllers = after.controllerCalls - before.controllerCalls;

    const auto found = model_.creationOfChain.find(invoke.creation);
    ASSERT_NE(found, model_.creationOfChain.end()) << "a completion of an unknown creation";
    const int library = found->second;
    LibraryCreation& creation = model_.creations[library];
    const bool live = model_.owned && library == model_.current;
    if (liveBefore && !live) {
      // Given up inside one of the step's runtime calls: the step stopped
      // there and keeps nothing; what the host did inside stands.
      ++tally_.givenUpInside;
      if (invoke.kind == kStandInControllerInvoke) {
        ASSERT_EQ(invoke.handlerResult, E_ABORT);
      }
      return;
    }

    if (invoke.kind == kStandInEnvironmentInvoke) {
      // The locator's wrapper answers the runtime; its own result says nothing.
      // It retries once, and only for a creation the host still waits for.
      if (FAILED(invoke.errorCode) && !creation.retried && live) {
        creation.retried = true;
        ++tally_.retries;
        ASSERT_EQ(newExports, 1) << "the locator retries once after a reported failure";
        ASSERT_EQ(newControllers, 0);
        model_.creationOfChain[StandInClient::LastExport(after).creation] = library;
        return;
      }
      ASSERT_EQ(newExports, 0);
      if (!live) {
        ASSERT_EQ(newControllers, 0) << "an abandoned creation asked for a controller";
        ++tally_.abandoned;
        return;
      }
      if (FAILED(invoke.errorCode) || invoke.objectWasNull) {
        ASSERT_EQ(newControllers, 0);
        ++tally_.lateFailures;
        model_.phase = Phase::Failed;
        model_.failure = FAILED(invoke.errorCode) ? invoke.errorCode : E_UNEXPECTED;
        return;
      }
      ASSERT_EQ(newControllers, 1);
      const StandInControllerCall& call = StandInClient::LastController(after);
      ASSERT_EQ(call.parentWindow, creation.window) << "the controller was asked for another creation's window";
      ASSERT_EQ(call.creation, invoke.creation);
      if (FAILED(call.result)) {
        ++tally_.lateFailures;
        model_.phase = Phase::Failed;
        model_.failure = call.result;
      } else {
        model_.phase = Phase::ControllerPending;
      }
      return;
    }

    ASSERT_EQ(newExports + newControllers, 0);
    if (!live) {
      ASSERT_EQ(invoke.handlerResult, E_ABORT) << "an abandoned creation's controller completion";
      ++tally_.abandoned;
      return;
    }
    ++tally_.lateFailures;  // taken back below when the view arrives
    if (FAILED(invoke.errorCode) || invoke.objectWasNull) {
      ASSERT_EQ(invoke.handlerResult, invoke.errorCode);
      model_.phase = Phase::Failed;
      model_.failure = FAILED(invoke.errorCode) ? invoke.errorCode : E_UNEXPECTED;
      return;
    }
    if (FAILED(viewResult) || viewNull) {
      ASSERT_EQ(invoke.handlerResult, viewResult);
      model_.phase = Phase::ControllerOnly;
      model_.failure = FAILED(viewResult) ? viewResult : E_UNEXPECTED;
      return;
    }
    ASSERT_EQ(invoke.handlerResult, S_OK);
    ASSERT_EQ(after.navigateCalls, before.navigateCalls + 1);
    ASSERT_EQ(std::wstring(after.lastUri.text), creation.url) << "navigated to another creation's address";
    ASSERT_EQ(after.lastNavigateCreation, invoke.creation);
    ASSERT_EQ(after.lastBoundsCreation, invoke.creation);
    --tally_.lateFailures;
    ++tally_.views;
    model_.phase = Phase::Ready;
    model_.viewChain = invoke.creation;
  }


  // ---- Views through handles.

  // Runs `fn` on the thread of the given index: the test's own, or the
  // worker's (which the test waits for).
  template <typename Fn>
  void On(int thread, Fn&& fn) {
    if (thread == 0) {
      fn();
    } else {
      worker_.Run(std::function<void()>(fn));
    }
  }

  std::vector<HandleView*> Live(int thread = -1) const {
    std::vector<HandleView*> live;
    for (const auto& view : handles_) {
      if (view->alive && (thread < 0 || view->thread == thread)) live.push_back(view.get());
    }
    return live;
  }

  // The phase of each live view, read on its own thread.
  std::map<const HandleView*, std::pair<HandlePhase, HRESULT>> Phases() {
    std::map<const HandleView*, std::pair<HandlePhase, HRESULT>> phases;
    const auto read = [&](int thread) {
      for (HandleView* view : Live(thread)) {
        HRESULT failure = S_OK;
        const HandlePhase phase = PhaseOf(*view, failure);
        phases[view] = {phase, failure};
      }
    };
    read(0);
    worker_.Run([&] { read(1); });
    return phases;
  }

  Promise* NewPromise(HandleView* view) {
    promises_.push_back(std::make_unique<Promise>());
    promises_.back()->view = view;
    return promises_.back().get();
  }

  void CreateHandleView() {
    const int thread = Roll(2);
    if (static_cast<int>(Live(thread).size()) >= kMostHandleViews) return DestroyHandleView();
    // Views of one thread with equal folders share their environment.
    static const wchar_t* const kFolders[] = {nullptr, L"C:\\walk\\one", L"c:\\WALK\\ONE", L"C:\\walk\\two"};
    const wchar_t* folder = kFolders[Roll(4)];
    const HWND window = thread == 0 ? windows_[Roll(2)] : workerWindow_;
    const std::wstring url = L"https://walk.example/handle/" + std::to_wstring(steps_);
    StandInConfig config = Holding();
    config.environmentReportFailCount = Roll(6) == 0 ? 1 : 0;
    config.environmentReportResult = kEnvironmentFailure;
    Configure(config);
    handles_.push_back(std::make_unique<HandleView>());
    HandleView* made = handles_.back().get();
    made->thread = thread;
    const LONG exportsBefore = standIn_.Journal().exportCalls;
    On(thread, [&] {
      made->log.thread = GetCurrentThreadId();
      webview2_options options = made->log.Options(folder);
      ASSERT_EQ(api_->Create(window, url.c_str(), &options, &made->value), S_OK) << "webview2_view_create";
      ASSERT_NE(made->value, nullptr);
      ASSERT_EQ(made->log.Callbacks(), 0) << "a callback ran inside webview2_view_create";
    });
    Configure(Holding());
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(destroyedValues_.count(made->value), 0u) << "a destroyed handle's value was issued again";
    for (const HandleView* other : Live()) {
      if (other != made) {
        ASSERT_NE(other->value, made->value) << "a live handle's value was issued again";
      }
    }
    const StandInJournal j = standIn_.Journal();
    for (LONG n = exportsBefore; n < j.exportCalls; ++n) handleChains_.insert(CreationOfExport(j, n));
    ++tally_.handleViews;
    tally_.workerViews += thread;
  }

  // Destroys the view on its own thread: every promise made for it is kept
  // by the time destroy returns, and its handle is refused from then on.
  void DestroyHandle(HandleView& view) {
    On(view.thread, [&] {
      HRESULT failure;
      const HandlePhase phase = PhaseOf(view, failure);
      tally_.handlesReady += phase == HandlePhase::Ready;
      tally_.handlesFailed += phase == HandlePhase::Failed || phase == HandlePhase::ControllerOnly;
      ASSERT_EQ(api_->Destroy(view.value), S_OK) << "webview2_view_destroy";
      for (const auto& promise : promises_) {
        if (promise->view != &view || promise->refused) continue;
        ASSERT_LE(promise->answer.calls, 1) << "answered twice";
        if (!promise->mayBeDropped) {
          ASSERT_EQ(promise->answer.calls, 1) << "a dispatch or a script still unanswered after destroy";
        }
      }
      ASSERT_EQ(api_->Navigate(view.value, L"https://walk.example/gone"), E_HANDLE);
    });
    view.alive = false;
    destroyedValues_.insert(view.value);
  }

  void DestroyHandleView() {
    const std::vector<HandleView*> live = Live();
    if (live.empty()) return;
    HandleView& view = *live[Roll(static_cast<int>(live.size()))];
    if (Roll(3) == 0) {
      // From the wrong thread first: refused, nothing changes.
      On(1 - view.thread, [&] { ASSERT_EQ(api_->Destroy(view.value), RPC_E_WRONG_THREAD); });
      ++tally_.refused;
      if (::testing::Test::HasFatalFailure()) return;
    }
    DestroyHandle(view);
  }

  void DestroyAllHandleViews() {
    for (HandleView* view : Live()) {
      DestroyHandle(*view);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }

  // A call on a live view, from its own thread (the result follows from the
  // phase its callbacks told) or from the other one (refused).
  void HandleOperation() {
    const std::vector<HandleView*> live = Live();
    if (live.empty()) return CreateHandleView();
    HandleView& view = *live[Roll(static_cast<int>(live.size()))];
    const bool wrongThread = Roll(5) == 0;
    const int which = Roll(6);
    const bool placement = which >= 3;
    const int visible = Roll(2);
    Promise* promise = which == 1 ? NewPromise(&view) : nullptr;
    On(wrongThread ? 1 - view.thread : view.thread, [&] {
      HRESULT failure = S_OK;
      const HandlePhase phase = wrongThread ? HandlePhase::Pending : PhaseOf(view, failure);
      HRESULT result = E_FAIL;
      switch (which) {
        case 0: result = api_->Navigate(view.value, L"https://walk.example/handle/next"); break;
        case 1: result = api_->ExecuteScript(view.value, L"'h'", &Answer::Script, &promise->answer); break;
        case 2: result = api_->PostMessage(view.value, L"\"h\""); break;
        case 3: result = api_->SetBounds(view.value, 0, 0, 120, 80); break;
        case 4: result = api_->SetVisible(view.value, visible); break;
        default: result = api_->Focus(view.value); break;
      }
      if (promise != nullptr) {
        promise->refused = result != S_OK;
        ASSERT_EQ(promise->answer.calls, 0) << "answered inside the call";
      }
      if (wrongThread) {
        ASSERT_EQ(result, RPC_E_WRONG_THREAD);
        return;
      }
      switch (phase) {
        case HandlePhase::Pending: ASSERT_EQ(result, WEBVIEW2_E_PENDING); break;
        case HandlePhase::Ready: ASSERT_EQ(result, S_OK); break;
        case HandlePhase::Failed: ASSERT_EQ(result, failure); break;
        case HandlePhase::ControllerOnly:
          // Placing a controller without a view is its own case: the
          // controller takes it, or the creation's failure is the answer.
          if (placement) {
            ASSERT_TRUE(result == S_OK || result == failure) << std::hex << result;
          } else {
            ASSERT_EQ(result, failure);
          }
          break;
      }
    });
    if (wrongThread) ++tally_.refused;
    tally_.handleScripts += promise != nullptr && !promise->refused;
  }

  // A value that names no view of this load: never issued, or destroyed.
  webview2_view BadHandle() {
    const std::vector<HandleView*> live = Live();
    const auto nextTo = [&](std::intptr_t by) {
      if (live.empty()) return reinterpret_cast<webview2_view>(by);
      return reinterpret_cast<webview2_view>(reinterpret_cast<std::intptr_t>(live[0]->value) + by);
    };
    switch (Roll(7)) {
      case 0: return nullptr;
      case 1: return reinterpret_cast<webview2_view>(~std::uintptr_t{0});
      case 2: return nextTo(1);
      case 3: return nextTo(-1);
      case 4: return reinterpret_cast<webview2_view>(this);  // host memory
      case 5:
        if (!live.empty()) {
          return reinterpret_cast<webview2_view>(reinterpret_cast<std::uintptr_t>(live[0]->value) ^
                                                 (std::uintptr_t{1} << 63));
        }
        return nullptr;
      default:
        if (destroyedValues_.empty()) return nullptr;
        return *std::next(destroyedValues_.begin(), Roll(static_cast<int>(destroyedValues_.size())));
    }
  }

  // Handles that cannot be used, and null arguments: the checks answer in
  // their order, from either thread, and nothing is ever called back.
  void MisuseHandles() {
    const int caller = Roll(2);
    const std::vector<HandleView*> live = Live();
    const bool nullArgument = !live.empty() && Roll(2) == 0;
    HandleView* view = nullArgument ? live[Roll(static_cast<int>(live.size()))] : nullptr;
    const webview2_view value = view != nullptr ? view->value : BadHandle();
    for (const HandleView* other : live) {
      if (!nullArgument && other->value == value) return;  // not bad after all
    }
    const int which = Roll(nullArgument ? 5 : 10);
    // Refused: its promise must never be kept.
    Promise* promise = NewPromise(view != nullptr ? view : live.empty() ? nullptr : live[0]);
    promise->refused = true;
    if (promise->view == nullptr) promises_.pop_back(), promise = nullptr;
    Answer unused;
    Answer& answer = promise != nullptr ? promise->answer : unused;
    On(caller, [&] {
      HRESULT result = E_FAIL;
      HRESULT expected = E_HANDLE;
      if (nullArgument) {
        // The thread is checked before the arguments, except by dispatch.
        expected = which == 4 || caller == view->thread ? E_INVALIDARG : RPC_E_WRONG_THREAD;
        switch (which) {
          case 0: result = api_->Navigate(value, nullptr); break;
          case 1: result = api_->NavigateToString(value, nullptr); break;
          case 2: result = api_->ExecuteScript(value, nullptr, &Answer::Script, &answer); break;
          case 3: result = api_->PostMessage(value, nullptr); break;
          default: result = api_->Dispatch(value, nullptr, nullptr); break;
        }
      } else {
        switch (which) {
          case 0: result = api_->Navigate(value, L"https://walk.example/bad"); break;
          case 1: result = api_->NavigateToString(value, L"<p>"); break;
          case 2: result = api_->ExecuteScript(value, L"1", &Answer::Script, &answer); break;
          case 3: result = api_->PostMessage(value, L"1"); break;
          case 4: result = api_->Dispatch(value, &Answer::Dispatched, &answer); break;
          case 5: result = api_->SetBounds(value, 0, 0, 1, 1); break;
          case 6: result = api_->SetVisible(value, 1); break;
          case 7: result = api_->Focus(value); break;
          case 8: result = api_->Destroy(value); break;
          default: result = api_->ExecuteScript(value, L"1"); break;
        }
      }
      ASSERT_EQ(result, expected) << "a misused call, function " << which;
    });
    ++tally_.refused;
    StandInPumpFor(0);
    ASSERT_EQ(unused.calls, 0) << "a refused call's function was called";
  }

  // A dispatch from either thread to a view of either thread, or to a
  // destroyed one.
  void Dispatch() {
    const int caller = Roll(2);
    const std::vector<HandleView*> live = Live();
    if (live.empty() || (Roll(6) == 0 && !destroyedValues_.empty())) {
      const webview2_view gone = destroyedValues_.empty() ? nullptr : *destroyedValues_.begin();
      Answer never;
      On(caller, [&] { ASSERT_EQ(api_->Dispatch(gone, &Answer::Dispatched, &never), E_HANDLE); });
      StandInPumpFor(0);
      ASSERT_EQ(never.calls, 0);
      ++tally_.refused;
      return;
    }
    HandleView* view = live[Roll(static_cast<int>(live.size()))];
    Promise* promise = NewPromise(view);
    for (int n = 1 + Roll(3); n > 0; --n) {
      Promise* made = n == 1 ? promise : NewPromise(view);
      On(caller, [&] { ASSERT_EQ(api_->Dispatch(view->value, &Answer::Dispatched, &made->answer), S_OK); });
      ++tally_.dispatches;
    }
  }

  // A completion, or an event, of a handle view's environment: let through
  // on the thread that asked, sometimes with the next controller step set
  // to fail. The views' callbacks say what became of it.
  void PumpHandleChain(const StandInHeld& held, const StandInJournal& before, bool onWorker) {
    StandInConfig config = Holding();
    switch (Roll(10)) {
      case 0: config.controllerCreateFailCount = 1, config.controllerCreateFailResult = kRequestRefused; break;
      case 1: config.controllerReportFailCount = 1, config.controllerReportResult = kControllerFailure; break;
      case 2: config.getCoreWebView2Result = kNoView; break;
      case 3: config.getCoreWebView2GivesNull = TRUE; break;
      case 4: config.environmentReportFailCount = 1, config.environmentReportResult = kEnvironmentFailure; break;
      default: break;
    }
    // Set first: the worker may deliver it as soon as it is released.
    Configure(config);
    ASSERT_EQ(standIn_.ReleaseHeld(held.ticket), S_OK);
    // Over when nothing released is still on its way (an event for a view
    // that went is delivered to nobody: no Invoke shows it).
    const auto delivered = [&] {
      const StandInJournal j = standIn_.Journal();
      return j.pendingInvokes == j.heldCount;
    };
    if (onWorker) {
      worker_.Run([&] {
        EXPECT_TRUE(StandInPumpUntil(delivered)) << "the released completion never ran on the worker";
        StandInPumpFor(0);
      });
    } else {
      ASSERT_TRUE(StandInPumpUntil(delivered)) << "the released completion never ran";
    }
    StandInPumpFor(0);
    Configure(Holding());
    // The locator's retry after a failure belongs to the same views.
    const StandInJournal after = standIn_.Journal();
    for (LONG n = before.exportCalls; n < after.exportCalls; ++n) handleChains_.insert(CreationOfExport(after, n));
  }

 public:
  // Every promise so far: kept at most once, on its view's thread, E_ABORT
  // only inside a destroy; at the end, each kept exactly once.
  void CheckPromisesKept(bool final) {
    const auto check = [&](int thread) {
      for (const auto& promise : promises_) {
        if (promise->view->thread != thread) continue;
        const Answer& answer = promise->answer;
        if (promise->refused) {
          ASSERT_EQ(answer.calls, 0) << "a refused call was answered";
          continue;
        }
        ASSERT_LE(answer.calls, 1) << "answered twice";
        if (final && !promise->mayBeDropped) {
          ASSERT_EQ(answer.calls, 1) << "never answered";
        }
        if (answer.calls == 0) continue;
        ASSERT_EQ(answer.thread, promise->view->log.thread) << "answered on another thread";
        if (answer.status == E_ABORT) {
          ASSERT_TRUE(answer.inside) << "E_ABORT outside a destroy";
        } else {
          ASSERT_EQ(answer.status, S_OK);
          ASSERT_FALSE(answer.inside) << "answered inside a call of the host's";
        }
      }
    };
    check(0);
    worker_.Run([&] { check(1); });
  }

 private:
  std::mt19937 random_;
  const StandInClient& standIn_;
  HWND windows_[2];
  BuiltDll* dll_;
  std::unique_ptr<ViewApi> api_;
  Worker& worker_;
  HWND workerWindow_;
  Model model_;
  int steps_ = 0;
  struct {
    int views = 0, lateFailures = 0, abandoned = 0, retries = 0, reloads = 0, inside = 0, givenUpInside = 0,
        scripts = 0;
    int handleViews = 0, workerViews = 0, handlesReady = 0, handlesFailed = 0, refused = 0, dispatches = 0,
        handleScripts = 0, unloads = 0, unmapped = 0;
    int unloadsIn[6] = {};
  } tally_;
  // Handle views ever made (dead ones kept: their logs stay where callbacks
  // were pointed), promises made to the host, and the values of handles
  // destroyed within the current load of the library.
  std::vector<std::unique_ptr<HandleView>> handles_;
  std::vector<std::unique_ptr<Promise>> promises_;
  std::set<webview2_view> destroyedValues_;
  // Stand-in creations that belong to handle views' environments.
  std::set<LONG> handleChains_;
  struct {
    LONG controllers = 0, views = 0, environments = 0;
  } leaked_;
  ProbeWindow actor_;
  bool armed_ = false;
  bool actingInside_ = false;
  LONG armedInvokes_ = -1;
  bool lateReleases_ = false;
};

unsigned ChosenSeed() {
  if (const char* text = std::getenv("NORVALE_WALK_SEED")) return static_cast<unsigned>(std::strtoul(text, nullptr, 0));
  return static_cast<unsigned>(GetTickCount64() ^ (GetCurrentProcessId() << 16));
}

TEST(RandomWalk, AnyOrderOfHostActionsAndCompletionsFollowsTheRules) {
  const unsigned seed = ChosenSeed();
  std::printf("random walk seed %u (replay: NORVALE_WALK_SEED=%u)\n", seed, seed);
  std::fflush(stdout);

  StandInHost host(L"walk");
  ASSERT_FALSE(host.folder.empty());
  StandInClient& standIn = host.standIn;
  ASSERT_TRUE(standIn.Ok());
  standIn.Reset();
  const HostWindow& first = host.window;
  HostWindow second(200, 100);
  // The worker's views live in a window of its own thread.
  Worker worker;
  std::unique_ptr<HostWindow> workerWindow;
  worker.Run([&] { workerWindow = std::make_unique<HostWindow>(250, 150); });

  {
    Walk walk(seed, standIn, first.Get(), second.Get(), worker, workerWindow->Get());
    ASSERT_TRUE(walk.Ok());
    for (int step = 0; step < kSteps; ++step) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", step " + std::to_string(step));
      walk.Step();
      if (HasFatalFailure()) return;
      walk.CheckStoredObjects();
      if (HasFatalFailure()) return;
      walk.CheckNothingFreedUnderItsOwnCall();
      if (HasFatalFailure()) return;
      walk.CheckScriptsAnsweredOnce();
      if (HasFatalFailure()) return;
      if (step % 50 == 0) {
        walk.CheckHandleCallbacks();
        if (HasFatalFailure()) return;
        walk.CheckPromisesKept(false);
        if (HasFatalFailure()) return;
      }
    }
    SCOPED_TRACE("seed " + std::to_string(seed) + ", final destroy");
    walk.PrintTally();
    walk.Finish();
    ASSERT_FALSE(HasFatalFailure());
    walk.CheckScriptsAnsweredOnce();
    walk.CheckHandleCallbacks();
    EXPECT_TRUE(walk.NothingLeftButWhatWasLeftBehind()) << "stand-in objects outlived the final destroy: "
                                                        << walk.WhatIsLeft();
  }
  standIn.Configure(StandInConfig{});
  worker.Run([&] { workerWindow.reset(); });
}

}  // namespace
