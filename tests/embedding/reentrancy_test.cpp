// The runtime runs the host's code inside its own calls: it creates and
// moves windows there, and every window procedure of the calling thread runs
// while it dispatches messages. Each row takes one runtime call the library
// makes (in the creation chain, or for an export) and one host action taken
// inside it, from a test window's procedure, and says what the library must
// make of it: a destroy or a destroy and create inside is final, the step
// that made the call keeps nothing, no object is freed while its own method
// runs, and the view operations answer as the state stands.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "tests/embedding/view_fixture.h"
#include "tests/support/probe_window.h"

using namespace embedding_test;

namespace {

constexpr wchar_t kFirstUrl[] = L"https://first.example/";
constexpr wchar_t kSecondUrl[] = L"https://second.example/";

// The runtime call inside which the host acts.
enum class Call {
  CreateController,  // asked by the environment step
  GetCoreWebView2,   // the controller step's calls
  PutBoundsInChain,
  NavigateInChain,
  Resize,            // the exports' calls, in Ready
  Navigate,
  ExecuteScript,
};

enum class Action { Destroy, DestroyAndCreate, Resize, Navigate, Script };

const char* Name(Call call) {
  switch (call) {
    case Call::CreateController: return "CreateController";
    case Call::GetCoreWebView2: return "GetCoreWebView2";
    case Call::PutBoundsInChain: return "PutBoundsInChain";
    case Call::NavigateInChain: return "NavigateInChain";
    case Call::Resize: return "ResizeExport";
    case Call::Navigate: return "NavigateExport";
    case Call::ExecuteScript: return "ExecuteScriptExport";
  }
  return "?";
}

const char* Name(Action action) {
  switch (action) {
    case Action::Destroy: return "Destroy";
    case Action::DestroyAndCreate: return "DestroyAndCreate";
    case Action::Resize: return "Resize";
    case Action::Navigate: return "Navigate";
    case Action::Script: return "Script";
  }
  return "?";
}

LONG DispatchBit(Call call) {
  switch (call) {
    case Call::CreateController: return kStandInDispatchCreateController;
    case Call::GetCoreWebView2: return kStandInDispatchGetCoreWebView2;
    case Call::PutBoundsInChain:
    case Call::Resize: return kStandInDispatchPutBounds;
    case Call::NavigateInChain:
    case Call::Navigate: return kStandInDispatchNavigate;
    case Call::ExecuteScript: return kStandInDispatchExecuteScript;
  }
  return 0;
}

bool InChain(Call call) { return call < Call::Resize; }

struct InsideRow {
  Call call;
  Action action;
  HRESULT callResult;  // the step's handler result (chain) or the export's result
  int actionResult;    // what the resize, navigate or script inside returned
  int viewOf;          // creation whose view is stored at the end, 0 for none
  bool refuseRequest = false;  // the controller request is then refused at once
};

void PrintTo(const InsideRow& row, std::ostream* os) { *os << Name(row.call) << "_" << Name(row.action); }

class HostActsInside : public ViewTest, public ::testing::WithParamInterface<InsideRow> {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    ASSERT_NE(actor_.Get(), nullptr);
    second_ = CreateHostWindow(200, 100);
    ASSERT_NE(second_, nullptr);
  }
  void TearDown() override {
    actor_.during = nullptr;
    ViewTest::TearDown();
    DestroyWindow(second_);
  }

  void Hold(LONG dispatchInside = 0, bool refuseRequest = false) {
    StandInConfig config = {};
    config.holdCompletions = TRUE;
    config.dispatchInside = dispatchInside;
    if (refuseRequest) config.controllerCreateFailCount = 1, config.controllerCreateFailResult = E_ACCESSDENIED;
    Configure(config);
  }

  // Posts the oldest held completion of `kind` and, when `act` is set, the
  // host's action right after it, so that the action waits in the queue
  // until the completion's step calls into the runtime. Returns the Invoke.
  StandInInvoke Complete(INT32 kind, bool act = false) {
    const StandInJournal j = Journal();
    const LONG ticket = StandInHeldTicket(j, kind);
    EXPECT_NE(ticket, 0) << "no such completion is held";
    EXPECT_EQ(standIn_.ReleaseHeld(ticket), S_OK);
    if (act) actor_.Post();
    EXPECT_TRUE(StandInPumpUntil([&] { return Journal().invokesDelivered > j.invokesDelivered; }));
    return StandInClient::LastInvoke(Journal());
  }

  // Lets every held completion through until none is left.
  void CompleteEverything() {
    for (int round = 0; round < 8 && Journal().heldCount > 0; ++round) {
      ReleaseAllHeld();
      EXPECT_TRUE(StandInPumpUntil([&] { return Journal().pendingInvokes == Journal().heldCount; }));
    }
  }

  // The host's window procedure: its `during` is the host's action.
  testing_support::ProbeWindow actor_;
  HWND second_ = nullptr;
};

TEST_P(HostActsInside, WhatTheHostDidInsideIsFinalAndNothingIsFreedUnderItsOwnCall) {
  const InsideRow& row = GetParam();
  Hold();
  ASSERT_EQ(webview2_create(window_, kFirstUrl), 0);
  LONG creation[3] = {0, StandInClient::LastExport(Journal()).creation, 0};

  int actionResult = 0;
  int createdInside = 1;
  actor_.during = [&] {
    switch (row.action) {
      case Action::Destroy: webview2_destroy(); break;
      case Action::DestroyAndCreate:
        webview2_destroy();
        createdInside = webview2_create(second_, kSecondUrl);
        if (createdInside == 0) creation[2] = StandInClient::LastExport(Journal()).creation;
        break;
      case Action::Resize: actionResult = webview2_resize(50, 40); break;
      case Action::Navigate: actionResult = webview2_navigate(L"https://inside.example/"); break;
      case Action::Script: actionResult = webview2_execute_script(L"inside()"); break;
    }
  };

  HRESULT callResult = E_FAIL;
  if (InChain(row.call)) {
    if (row.call != Call::CreateController) Complete(kStandInEnvironmentInvoke);
    Hold(DispatchBit(row.call), row.refuseRequest);
    callResult = Complete(row.call == Call::CreateController ? kStandInEnvironmentInvoke : kStandInControllerInvoke,
                          /*act=*/true)
                     .handlerResult;
  } else {
    Complete(kStandInEnvironmentInvoke);
    Complete(kStandInControllerInvoke);
    Hold(DispatchBit(row.call));
    actor_.Post();
    switch (row.call) {
      case Call::Resize: callResult = webview2_resize(300, 200); break;
      case Call::Navigate: callResult = webview2_navigate(L"https://outside.example/"); break;
      default: callResult = webview2_execute_script(L"outside()"); break;
    }
  }
  Hold();
  EXPECT_EQ(actor_.received, 1) << "the host's action did not run inside the call";
  EXPECT_GE(Journal().dispatchedInside, 1);
  actor_.during = nullptr;
  EXPECT_EQ(callResult, row.callResult);
  if (row.action == Action::Resize || row.action == Action::Navigate || row.action == Action::Script) {
    EXPECT_EQ(actionResult, row.actionResult);
  }
  if (row.action == Action::DestroyAndCreate) {
    EXPECT_EQ(createdInside, 0);
  }

  // Whatever is still owed arrives; a creation given up inside keeps nothing.
  CompleteEverything();
  const StandInJournal j = Journal();
  EXPECT_FALSE(j.releasedDuringCall) << "an object was released to zero while its own method ran";
  EXPECT_EQ(j.liveControllers, row.viewOf == 0 ? 0 : 1);
  EXPECT_EQ(j.liveViews, row.viewOf == 0 ? 0 : 1);
  if (row.viewOf == 0) {
    EXPECT_EQ(Snapshot(), kEmptyState);
  } else {
    // The view stored is the row's creation's, and no other creation's
    // failure is recorded against it.
    EXPECT_EQ(Snapshot().late_failure, S_OK);
    EXPECT_EQ(webview2_navigate(L"https://probe.example/"), S_OK);
    EXPECT_EQ(Journal().lastNavigateCreation, creation[row.viewOf]);
    EXPECT_EQ(webview2_create(window_, kFirstUrl), -2);
  }
}

// In the chain the creation is still pending while the step makes its calls:
// a create is refused and the view operations answer "not yet". In Ready,
// the exports' calls are nested inside each other like any host code.
constexpr HRESULT kAbandoned = E_ABORT;
INSTANTIATE_TEST_SUITE_P(
    Table, HostActsInside,
    ::testing::Values(
        InsideRow{Call::CreateController, Action::Destroy, kAbandoned, 0, 0},
        InsideRow{Call::CreateController, Action::DestroyAndCreate, kAbandoned, 0, 2},
        InsideRow{Call::CreateController, Action::Resize, S_OK, -1, 1},
        InsideRow{Call::CreateController, Action::Navigate, S_OK, -1, 1},
        InsideRow{Call::CreateController, Action::Script, S_OK, -1, 1},
        InsideRow{Call::GetCoreWebView2, Action::Destroy, kAbandoned, 0, 0},
        InsideRow{Call::GetCoreWebView2, Action::DestroyAndCreate, kAbandoned, 0, 2},
        InsideRow{Call::GetCoreWebView2, Action::Resize, S_OK, -1, 1},
        InsideRow{Call::GetCoreWebView2, Action::Navigate, S_OK, -1, 1},
        InsideRow{Call::GetCoreWebView2, Action::Script, S_OK, -1, 1},
        InsideRow{Call::PutBoundsInChain, Action::Destroy, kAbandoned, 0, 0},
        InsideRow{Call::PutBoundsInChain, Action::DestroyAndCreate, kAbandoned, 0, 2},
        InsideRow{Call::PutBoundsInChain, Action::Resize, S_OK, -1, 1},
        InsideRow{Call::PutBoundsInChain, Action::Navigate, S_OK, -1, 1},
        InsideRow{Call::PutBoundsInChain, Action::Script, S_OK, -1, 1},
        InsideRow{Call::NavigateInChain, Action::Destroy, kAbandoned, 0, 0},
        InsideRow{Call::NavigateInChain, Action::DestroyAndCreate, kAbandoned, 0, 2},
        InsideRow{Call::NavigateInChain, Action::Resize, S_OK, -1, 1},
        InsideRow{Call::NavigateInChain, Action::Navigate, S_OK, -1, 1},
        InsideRow{Call::NavigateInChain, Action::Script, S_OK, -1, 1},
        InsideRow{Call::Resize, Action::Destroy, S_OK, 0, 0},
        InsideRow{Call::Resize, Action::DestroyAndCreate, S_OK, 0, 2},
        InsideRow{Call::Resize, Action::Resize, S_OK, S_OK, 1},
        InsideRow{Call::Resize, Action::Navigate, S_OK, S_OK, 1},
        InsideRow{Call::Resize, Action::Script, S_OK, S_OK, 1},
        InsideRow{Call::Navigate, Action::Destroy, S_OK, 0, 0},
        InsideRow{Call::Navigate, Action::DestroyAndCreate, S_OK, 0, 2},
        InsideRow{Call::Navigate, Action::Resize, S_OK, S_OK, 1},
        InsideRow{Call::Navigate, Action::Navigate, S_OK, S_OK, 1},
        InsideRow{Call::Navigate, Action::Script, S_OK, S_OK, 1},
        InsideRow{Call::ExecuteScript, Action::Destroy, S_OK, 0, 0},
        InsideRow{Call::ExecuteScript, Action::DestroyAndCreate, S_OK, 0, 2},
        InsideRow{Call::ExecuteScript, Action::Resize, S_OK, S_OK, 1},
        InsideRow{Call::ExecuteScript, Action::Navigate, S_OK, S_OK, 1},
        InsideRow{Call::ExecuteScript, Action::Script, S_OK, S_OK, 1},
        // The request given up inside is then refused: its failure belongs
        // to nobody, least of all to the creation started inside.
        InsideRow{Call::CreateController, Action::DestroyAndCreate, kAbandoned, 0, 2, /*refuseRequest=*/true}),
    [](const ::testing::TestParamInfo<InsideRow>& info) {
      return std::string(Name(info.param.call)) + "_" + Name(info.param.action) +
             (info.param.refuseRequest ? "_ThenRefused" : "");
    });

}  // namespace
