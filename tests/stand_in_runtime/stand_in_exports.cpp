// The stand-in's exports: the runtime's creation export and DllCanUnloadNow
// (each variant's .def file decides which of them it really exports), the
// control functions tests drive it with, and the module entry point.
#include "tests/stand_in_runtime/stand_in_runtime.h"

#include <string.h>

#include <new>

using namespace stand_in;

extern "C" {

// Decides under the lock how this creation request goes, then answers or schedules the handler
// outside the lock, and records the call whatever the outcome. The checks run in order, so a
// forced export failure wins over a null handler: with exportFailCount set and a null handler, the
// result is the configured failure, not E_POINTER.
HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool flag, INT32 runtimeKind, PCWSTR userDataFolder, Unknown* environmentOptions,
    EnvironmentCompletedHandler* handler) {
  RequestScope request;
  Delivery decided;
  // The creation number is taken before any check, so even a failed or rejected call carries one
  // in its record.
  decided.creation = NextCreation();
  HRESULT hr = S_OK;
  // Set when the handler is answered inside this call, which then fails.
  HRESULT failAfterAnswer = S_OK;
  {
    Lock lock;
    StandInConfig& config = Config();
    if (TakeOne(config.exportFailCount)) {
      // A configured result that is not a failure, such as S_OK, falls back to E_FAIL, so a forced
      // export failure always fails.
      hr = FAILED(config.exportFailResult) ? config.exportFailResult : E_FAIL;
    } else if (handler == nullptr) {
      hr = E_POINTER;
    } else {
      if (TakeOne(config.exportAnswerThenFailCount)) {
        failAfterAnswer = FAILED(config.exportAnswerThenFailResult) ? config.exportAnswerThenFailResult : E_FAIL;
      }
      // A forced report failure sends the configured error code, with or without an object as
      // configured. Otherwise the handler gets the default error code and an object is always
      // made.
      if (TakeOne(config.environmentReportFailCount)) {
        decided.errorCode = config.environmentReportResult;
        decided.makeObject = config.environmentReportWithObject != FALSE;
      } else {
        decided.makeObject = true;
      }
      // The no-interface switch is consulted only when an object is to be made, so a report
      // without an object leaves its count unspent.
      if (decided.makeObject) decided.answersEnvironment = !TakeOne(config.environmentNoInterfaceCount);
    }
  }
  if (SUCCEEDED(hr)) {
    // The delivery is a heap copy of the decision so it can outlive this call. If allocation
    // fails, the result is E_OUTOFMEMORY and the handler is never called.
    auto* delivery = new (std::nothrow) Delivery(decided);
    if (delivery == nullptr) {
      hr = E_OUTOFMEMORY;
    } else {
      delivery->kind = kStandInEnvironmentInvoke;
      delivery->handler = reinterpret_cast<Unknown*>(handler);
      // In the answer-then-fail case, the handler is invoked before this export returns. The
      // delivery is marked for immediate release, and the export then returns the failure code
      // anyway.
      if (FAILED(failAfterAnswer)) {
        delivery->releaseAtOnce = true;
        AnswerNow(delivery);
        hr = failAfterAnswer;
      } else {
        // Otherwise the Invoke comes later, and the export's result is whatever Schedule returns.
        hr = Schedule(delivery);
      }
    }
  }

  // The record is several kilobytes: keep it off the caller's stack.
  auto* call = new (std::nothrow) StandInExportCall{};
  // If the record cannot be allocated, the call goes unrecorded, but the caller still gets hr.
  if (call != nullptr) {
    call->flag = flag;
    call->runtimeKind = runtimeKind;
    CopyText(call->userDataFolder, userDataFolder);
    call->environmentOptions = environmentOptions;
    // Only whether the handler was null is recorded, never the pointer itself.
    call->handlerWasNull = handler == nullptr;
    call->threadId = GetCurrentThreadId();
    call->result = hr;
    call->creation = decided.creation;
    RecordExportCall(*call);
    delete call;
  }
  return hr;
}

// The module may go once nothing of it is alive and no Invoke is to come.
HRESULT STDMETHODCALLTYPE DllCanUnloadNow() { return CanUnloadNow() ? S_OK : S_FALSE; }

// Clears the script result before taking the lock, then wipes the journal's records and counts.
// Finally it restores the default switches.
void WINAPI StandIn_Reset() {
  // The next script result is a switch as well.
  SetNextScriptResult(nullptr);
  Lock lock;
  StandInJournal& journal = Journal();
  // Facts about what exists now survive; only records and counts go.
  StandInJournal facts = {};
  memcpy(facts.modulePath, journal.modulePath, sizeof(facts.modulePath));
  memcpy(facts.variant, journal.variant, sizeof(facts.variant));
  facts.liveEnvironments = journal.liveEnvironments;
  facts.liveControllers = journal.liveControllers;
  facts.liveViews = journal.liveViews;
  facts.heldHandlers = journal.heldHandlers;
  facts.pendingInvokes = journal.pendingInvokes;
  facts.messageWindows = journal.messageWindows;
  facts.selfReferenceHeld = journal.selfReferenceHeld;
  facts.selfReferencesOutstanding = journal.selfReferencesOutstanding;
  facts.heldCount = journal.heldCount;
  memcpy(facts.held, journal.held, sizeof(facts.held));
  facts.liveViewWindows = journal.liveViewWindows;
  facts.lateReleasesPending = journal.lateReleasesPending;
  facts.liveDocumentScripts = journal.liveDocumentScripts;
  memcpy(facts.liveEventHandlers, journal.liveEventHandlers, sizeof(facts.liveEventHandlers));
  facts.unansweredHeld = journal.unansweredHeld;
  facts.liveEventArgs = journal.liveEventArgs;
  facts.keptHandlers = journal.keptHandlers;
  journal = facts;
  // Every switch returns to its default, so no pending failure count outlives the reset.
  Config() = StandInConfig{};
}

void WINAPI StandIn_Configure(const StandInConfig* config) {
  Lock lock;
  // A null config restores the defaults rather than being rejected.
  Config() = config != nullptr ? *config : StandInConfig{};
}

void WINAPI StandIn_ReadJournal(StandInJournal* journal) {
  // A null destination is ignored; otherwise the whole journal is copied under the lock.
  if (journal == nullptr) return;
  Lock lock;
  *journal = Journal();
}

HRESULT WINAPI StandIn_ReleaseHeld(LONG ticket) { return ReleaseHeld(ticket); }

HRESULT WINAPI StandIn_SetNextScriptResult(LPCWSTR resultJson) { return SetNextScriptResult(resultJson); }

LONG WINAPI StandIn_PostPageMessage(LPCWSTR json, LPCWSTR source) {
  // Passes creation 0 and no target, and leaves to PostPageMessageFromViews which views that
  // means.
  return PostPageMessageFromViews(0, nullptr, json, source);
}

// Same untargeted form as above, for a process failure of the given kind.
LONG WINAPI StandIn_RaiseProcessFailed(INT32 kind) { return RaiseProcessFailedOnViews(0, nullptr, kind); }

LONG WINAPI StandIn_PostPageMessageTo(LONG creation, const void* controllerOrView, LPCWSTR json, LPCWSTR source) {
  return PostPageMessageFromViews(creation, controllerOrView, json, source);
}

LONG WINAPI StandIn_RaiseProcessFailedOn(LONG creation, const void* controllerOrView, INT32 kind) {
  return RaiseProcessFailedOnViews(creation, controllerOrView, kind);
}

LONG WINAPI StandIn_ReleaseKeptHandlers() { return ReleaseKeptHandlers(); }

// Thread attach and detach notifications are turned off. On process detach, a null reserved
// pointer means the module is being unloaded by FreeLibrary rather than at process exit, and that
// is what OnProcessDetach receives. The function always returns TRUE.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(instance);
    OnProcessAttach(instance);
  } else if (reason == DLL_PROCESS_DETACH) {
    OnProcessDetach(reserved == nullptr);
  }
  return TRUE;
}

}  // extern "C"
