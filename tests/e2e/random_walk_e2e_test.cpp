// A long seeded walk of host actions against a runtime that answers in any
// order: creates on two windows, destroys, view operations, message pumps
// that let one held completion through (chosen at random, sometimes with a
// failure injected), and unloading and reloading the DLL after destroy. A
// model of the library's rules predicts every result; after every step the
// stand-in must hold at most the one controller and view of the newest live
// creation. Set NORVALE_WALK_SEED to replay a seed; every failure names it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/stand_in_runtime/stand_in_control.h"
#include "tests/support/built_dll.h"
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

class Walk {
 public:
  Walk(unsigned seed, const StandInClient& standIn, HWND a, HWND b)
      : random_(seed), standIn_(standIn), windows_{a, b}, dll_(new BuiltDll()) {}
  ~Walk() { delete dll_; }

  bool Ok() const { return dll_->Ok(); }

  // What the walk went through, so a reader can see that it reached each case.
  void PrintTally() const {
    std::printf("creations %d, views %d, late failures %d, abandoned completions %d, retries %d, reloads %d\n",
                static_cast<int>(model_.creations.size()), tally_.views, tally_.lateFailures, tally_.abandoned,
                tally_.retries, tally_.reloads);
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
  static StandInConfig Holding() {
    StandInConfig config = {};
    config.holdCompletions = TRUE;
    return config;
  }

  void Create() {
    const int w = Roll(2);
    const std::wstring url = L"https://walk.example/" + std::to_wstring(steps_);
    StandInConfig config = Holding();
    // Sometimes the runtime reports failure (the locator retries once; a
    // pump may make the retry fail too).
    config.environmentReportFailCount = Roll(6) == 0 ? 1 : 0;
    config.environmentReportResult = kEnvironmentFailure;
    Configure(config);
    const LONG exportsBefore = standIn_.Journal().exportCalls;
    const int expected = model_.CreateResult();
    ASSERT_EQ(dll_->Create(windows_[w], url.c_str()), expected) << "webview2_create";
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
    dll_->Destroy();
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
    switch (Roll(3)) {
      case 0:
        ASSERT_EQ(dll_->Resize(100 + Roll(100), 100), model_.ResizeResult()) << "webview2_resize";
        break;
      case 1:
        ASSERT_EQ(dll_->Navigate(L"https://walk.example/elsewhere"), model_.ViewResult()) << "webview2_navigate";
        if (model_.ViewResult() == S_OK) {
          ASSERT_EQ(standIn_.Journal().lastNavigateCreation, model_.viewChain);
        }
        break;
      default:
        ASSERT_EQ(dll_->ExecuteScript(L"1 + 1"), model_.ViewResult()) << "webview2_execute_script";
        if (model_.ViewResult() == S_OK) {
          ASSERT_EQ(standIn_.Journal().lastScriptCreation, model_.viewChain);
        }
        break;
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
    StandInConfig config = Holding();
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
    Configure(config);
    ASSERT_EQ(standIn_.ReleaseHeld(held.ticket), S_OK);
    ASSERT_TRUE(StandInPumpUntil([&] {
      const StandInJournal j = standIn_.Journal();
      return j.invokesDelivered > before.invokesDelivered && j.pendingInvokes == j.heldCount;
    })) << "the released completion never ran";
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
    int views = 0, lateFailures = 0, abandoned = 0, retries = 0, reloads = 0;
  } tally_;
};

unsigned ChosenSeed() {
  if (const char* text = std::getenv("NORVALE_WALK_SEED")) return static_cast<unsigned>(std::strtoul(text, nullptr, 0));
  return static_cast<unsigned>(GetTickCount64() ^ (GetCurrentProcessId() << 16));
}

TEST(RandomWalk, AnyOrderOfHostActionsAndCompletionsFollowsTheRules) {
  const unsigned seed = ChosenSeed();
  std::printf("random walk seed %u (replay: NORVALE_WALK_SEED=%u)\n", seed, seed);
  std::fflush(stdout);

  RuntimeLayout layout(L"walk");
  const std::wstring folder = layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.2210.91");
  ASSERT_FALSE(folder.empty());
  StandInClient standIn(RuntimeLayout::ClientLibraryPath(folder).c_str());
  ASSERT_TRUE(standIn.Ok());
  standIn.Reset();
  ScopedEnvironmentVariable localAppData(L"LOCALAPPDATA", layout.Root().c_str());
  HostWindow first(300, 200), second(200, 100);

  Walk walk(seed, standIn, first.Get(), second.Get());
  ASSERT_TRUE(walk.Ok());
  for (int step = 0; step < kSteps; ++step) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", step " + std::to_string(step));
    walk.Step();
    if (HasFatalFailure()) return;
    walk.CheckStoredObjects();
    if (HasFatalFailure()) return;
  }
  SCOPED_TRACE("seed " + std::to_string(seed) + ", final destroy");
  walk.PrintTally();
  walk.Finish();
  ASSERT_FALSE(HasFatalFailure());
  const bool gone = StandInPumpUntil([&] {
    const StandInJournal j = standIn.Journal();
    return j.heldCount == 0 && j.pendingInvokes == 0 && j.heldHandlers == 0 &&
           j.liveEnvironments + j.liveControllers + j.liveViews == 0;
  });
  EXPECT_TRUE(gone) << "stand-in objects outlived the final destroy";
  standIn.Configure(StandInConfig{});
}

}  // namespace
