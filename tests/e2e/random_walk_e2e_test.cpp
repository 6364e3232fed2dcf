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
// creation, and no object may be freed while its own method runs. Set
// NORVALE_WALK_SEED to replay a seed; every failure names it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "include/norvale_webview2.h"
#include "tests/e2e/stand_in_host.h"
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

void OnScriptDone(void* context, HRESULT error, const wchar_t*) {
  int& answers = scripts.answers[reinterpret_cast<size_t>(context)];
  if (++answers > 1) ++scripts.twice;
  if (scripts.hostCalls > 0 && !(error == E_ABORT && scripts.abortsAllowed)) ++scripts.insideCall;
}

class Walk {
 public:
  Walk(unsigned seed, const StandInClient& standIn, HWND a, HWND b)
      : random_(seed), standIn_(standIn), windows_{a, b}, dll_(new BuiltDll()) {
    actor_.during = [this] { ActInside(); };
  }
  ~Walk() {
    actor_.during = nullptr;
    delete dll_;
  }

  bool Ok() const { return dll_->Ok() && actor_.Get() != nullptr; }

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
  }

  // One random host action and its checks.
  void Step() {
    ++steps_;
    if (standIn_.Journal().heldCount >= kMostHeld) return Pump();
    const int roll = Roll(100);
    if (roll < 20) return Create();
    if (roll < 28) return Destroy();
    if (roll < 33) return UnloadAndReload();
    if (roll < 58) return ViewOperation();
    return Pump();
  }

  // Destroys and lets every held completion through.
  void Finish() {
    Destroy();
    for (int round = 0; round < 64 && standIn_.Journal().heldCount > 0; ++round) Pump();
  }

  void CheckStoredObjects() {
    const StandInJournal j = standIn_.Journal();
    const LONG expected = model_.ControllerStored() ? 1 : 0;
    ASSERT_EQ(j.liveControllers, expected) << "controllers alive";
    ASSERT_EQ(j.liveViews, expected) << "views alive";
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

  void Create() {
    const int w = Roll(2);
    const std::wstring url = L"https://walk.example/" + std::to_wstring(steps_);
    StandInConfig config = Holding();
    // Sometimes the runtime reports failure (the locator retries once; a
    // pump may make the retry fail too).
    config.environmentReportFailCount = Roll(6) == 0 ? 1 : 0;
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
    delete dll_;
    dll_ = nullptr;
    for (int deliveries = Roll(4); deliveries > 0; --deliveries) {
      Pump();
      if (::testing::Test::HasFatalFailure()) return;
    }
    dll_ = new BuiltDll();
    ASSERT_TRUE(dll_->Ok()) << "reload";
    ++tally_.reloads;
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

  // Lets one held completion through, chosen at random, sometimes with the
  // next controller step set to fail.
  void Pump() {
    const StandInJournal before = standIn_.Journal();
    if (before.heldCount == 0) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      return;
    }
    const StandInHeld held = before.held[Roll(before.heldCount)];
    if (Roll(20) == 0) lateReleases_ = !lateReleases_;
    if (held.kind == kStandInExecuteScriptInvoke) {
      // A script's answer, in any order and at any time, also long after
      // its creation was given up.
      ASSERT_EQ(standIn_.ReleaseHeld(held.ticket), S_OK);
      ASSERT_TRUE(StandInPumpUntil([&] { return standIn_.Journal().invokesDelivered > before.invokesDelivered; }));
      return;
    }
    StandInConfig config = Holding();
    // Whether the completion's creation is the live one as it starts: the
    // host's code may give it up inside the step's runtime calls.
    const auto heldOf = model_.creationOfChain.find(held.creation);
    const bool liveBefore =
        heldOf != model_.creationOfChain.end() && model_.owned && heldOf->second == model_.current;
    HRESULT viewResult = S_OK;
    bool viewNull = false;
    switch (Roll(12)) {
      case 0: config.controllerCreateFailCount = 1, config.controllerCreateFailResult = kRequestRefused; break;
      case 1: config.controllerReportFailCount = 1, config.controllerReportResult = kControllerFailure; break;
      case 2: config.getCoreWebView2Result = viewResult = kNoView; break;
      case 3: config.getCoreWebView2GivesNull = viewNull = TRUE; break;
      case 4: config.environmentReportFailCount = 1, config.environmentReportResult = kEnvironmentFailure; break;
      default: break;
    }
    const bool inside = Roll(4) == 0;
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

  std::mt19937 random_;
  const StandInClient& standIn_;
  HWND windows_[2];
  BuiltDll* dll_;
  Model model_;
  int steps_ = 0;
  struct {
    int views = 0, lateFailures = 0, abandoned = 0, retries = 0, reloads = 0, inside = 0, givenUpInside = 0,
        scripts = 0;
  } tally_;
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

  Walk walk(seed, standIn, first.Get(), second.Get());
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
  }
  SCOPED_TRACE("seed " + std::to_string(seed) + ", final destroy");
  walk.PrintTally();
  walk.Finish();
  ASSERT_FALSE(HasFatalFailure());
  walk.CheckScriptsAnsweredOnce();
  const bool gone = StandInPumpUntil([&] {
    const StandInJournal j = standIn.Journal();
    return j.heldCount == 0 && j.pendingInvokes == 0 && j.heldHandlers == 0 &&
           j.liveEnvironments + j.liveControllers + j.liveViews == 0;
  });
  EXPECT_TRUE(gone) << "stand-in objects outlived the final destroy";
  standIn.Configure(StandInConfig{});
}

}  // namespace
