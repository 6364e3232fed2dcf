// The stand-in's shared state, its message windows and its own lifetime.
//
// Completions are made outside the request, as the runtime does: each
// accepted request posts a message to a message-only window that belongs to
// the requesting thread, and the window procedure makes the Invoke when that
// thread dispatches it. A thread's window lives only while that thread has
// Invokes to come. On request a completion is held back until a test posts
// it, or made inside the request call instead.
//
// The module must outlive everything that can still run its code: objects a
// caller holds and windows with messages queued. It therefore holds a
// reference on itself while busy, and when it becomes idle it hands that
// reference to a short-lived thread that waits a moment (so the code that
// made it idle has returned) before releasing it. A variant that leaves its
// lifetime to DllCanUnloadNow takes no such reference.
//
// A handler released late is released by a thread-pool timer. Its callback
// runs the module's code on a pool thread that no client can see, so the
// pool itself signals a semaphore once each callback has returned, and
// DllCanUnloadNow answers S_OK only when every callback has signalled.
//
// Deliveries chosen to come from elsewhere go to a queue that a thread of the
// stand-in's own works through, oldest first. The thread runs while the queue
// has work and holds a reference on the module of its own, which it gives
// back with FreeLibraryAndExitThread, so no instruction of the module runs
// after the reference is gone.
#include "tests/stand_in_runtime/stand_in_runtime.h"

#include <string.h>

#include <new>

namespace stand_in {
namespace {

constexpr UINT kDeliverMessage = WM_APP + 0x51;
constexpr DWORD kSelfReleaseDelayMs = 50;
constexpr int kMaxThreads = 64;
constexpr wchar_t kWindowClass[] = L"NorvaleStandInRuntimeWindow";

struct ThreadWindow {
  DWORD threadId;
  HWND window;
  LONG pending;
};

SRWLOCK g_lock = SRWLOCK_INIT;
StandInJournal g_journal;
StandInConfig g_config;
LONG g_busy = 0;
bool g_selfReferenceTaken = false;
HMODULE g_module = nullptr;
DWORD g_requestDepthSlot = TLS_OUT_OF_INDEXES;
bool g_classRegistered = false;
ThreadWindow g_windows[kMaxThreads];
LONG g_lastCreation = 0;
LONG g_lastTicket = 0;

// What the journal's `held` list does not show: the delivery and the window
// it will be posted to, in the same order.
struct HeldDelivery {
  Delivery* delivery;
  HWND window;
};
HeldDelivery g_held[kStandInMaxHeld];

// Late releases started and those seen to have left the module's code.
HANDLE g_lateReleasesReturned = nullptr;
LONG g_lateReleasesStarted = 0;
LONG g_lateReleasesConfirmed = 0;
// Bounds the dispatch inside a call, so a window that posts to itself on
// every message cannot keep the call from ever returning.
constexpr int kMaxDispatchedInside = 10000;

struct LateRelease {
  Unknown* handler;
};

// StandIn_SetNextScriptResult's text, until a script completion takes it.
wchar_t* g_nextScriptResult = nullptr;

// Handler references kept by keepHandlers, oldest first.
struct KeptHandler {
  Unknown* handler;
  KeptHandler* next;
};
KeptHandler* g_keptFirst = nullptr;
KeptHandler* g_keptLast = nullptr;

// The queue of the delivering thread, and whether that thread is working
// through it (it clears this, under Lock, when it finds the queue empty).
Delivery* g_elsewhereFirst = nullptr;
Delivery* g_elsewhereLast = nullptr;
bool g_elsewhereRunning = false;

HRESULT LastErrorResult() {
  const DWORD error = GetLastError();
  return error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error);
}

// Appends to a "last N, oldest first" history.
template <typename Record>
void Append(Record (&history)[kStandInHistory], LONG& total, const Record& record) {
  const int kept = StandInKept(total);
  if (kept == kStandInHistory) {
    memmove(&history[0], &history[1], sizeof(Record) * (kStandInHistory - 1));
    history[kStandInHistory - 1] = record;
  } else {
    history[kept] = record;
  }
  ++total;
}

DWORD WINAPI ReleaseSelf(void*) {
  Sleep(kSelfReleaseDelayMs);
  HMODULE module;
  {
    Lock lock;
    --g_journal.selfReferencesOutstanding;
    module = g_module;
  }
  FreeLibraryAndExitThread(module, 0);
}

void Deliver(Delivery* delivery);

// Gives back one pending Invoke of a thread window: after a delivery, or
// when the post failed. The window goes with the last one.
void ReleaseThreadWindow(HWND window) {
  bool destroy = false;
  {
    Lock lock;
    for (ThreadWindow& entry : g_windows) {
      if (entry.window == window) {
        if (--entry.pending == 0) {
          entry = ThreadWindow{};
          --g_journal.messageWindows;
          destroy = true;
        }
        break;
      }
    }
  }
  if (destroy) DestroyWindow(window);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != kDeliverMessage) return DefWindowProcW(window, message, wParam, lParam);
  Deliver(reinterpret_cast<Delivery*>(lParam));

  // The last Invoke this thread was waiting for: its window goes (from its
  // own thread, as windows must), before the busy unit that kept the module
  // loaded is given back.
  ReleaseThreadWindow(window);
  BusyRelease();
  return 0;
}

bool EnsureWindowClass() {
  Lock lock;
  if (g_classRegistered) return true;
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = &WindowProc;
  windowClass.hInstance = g_module;
  windowClass.lpszClassName = kWindowClass;
  g_classRegistered = RegisterClassExW(&windowClass) != 0;
  return g_classRegistered;
}

// The calling thread's window with one more Invoke counted on it, made on
// first need. A window left by a thread that has ended is replaced; what was
// queued on it is lost, and the busy units it held keep the module loaded.
HRESULT AcquireThreadWindow(HWND* window) {
  const DWORD threadId = GetCurrentThreadId();
  {
    Lock lock;
    for (ThreadWindow& entry : g_windows) {
      if (entry.threadId == threadId && entry.window != nullptr) {
        if (IsWindow(entry.window)) {
          ++entry.pending;
          *window = entry.window;
          return S_OK;
        }
        entry = ThreadWindow{};
        --g_journal.messageWindows;
      }
    }
  }
  if (!EnsureWindowClass()) return LastErrorResult();
  HWND created = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, g_module, nullptr);
  if (created == nullptr) return LastErrorResult();
  {
    Lock lock;
    for (ThreadWindow& entry : g_windows) {
      if (entry.window == nullptr) {
        entry = ThreadWindow{threadId, created, 1};
        ++g_journal.messageWindows;
        *window = created;
        return S_OK;
      }
    }
  }
  DestroyWindow(created);
  return E_OUTOFMEMORY;
}

VOID CALLBACK ReleaseLate(PTP_CALLBACK_INSTANCE instance, void* context, PTP_TIMER timer) {
  ReleaseSemaphoreWhenCallbackReturns(instance, g_lateReleasesReturned, 1);
  auto* late = static_cast<LateRelease*>(context);
  late->handler->vtbl->Release(late->handler);
  {
    Lock lock;
    --g_journal.heldHandlers;
    --g_journal.lateReleasesPending;
  }
  delete late;
  CloseThreadpoolTimer(timer);
  BusyRelease();
}

// Starts the timer that releases `handler` after `delayMs`; false when it
// cannot (the caller then releases it at once).
bool ReleaseAfter(Unknown* handler, DWORD delayMs) {
  if (g_lateReleasesReturned == nullptr) return false;
  auto* late = new (std::nothrow) LateRelease{handler};
  if (late == nullptr) return false;
  PTP_TIMER timer = CreateThreadpoolTimer(&ReleaseLate, late, nullptr);
  if (timer == nullptr) {
    delete late;
    return false;
  }
  BusyAcquire();
  {
    Lock lock;
    ++g_journal.lateReleasesPending;
    ++g_lateReleasesStarted;
  }
  // Relative due time, in units of 100 ns.
  ULARGE_INTEGER due;
  due.QuadPart = static_cast<ULONGLONG>(-static_cast<LONGLONG>(delayMs) * 10000);
  FILETIME dueTime = {due.LowPart, due.HighPart};
  SetThreadpoolTimer(timer, &dueTime, 0, 0);
  return true;
}

// Gives back what a delivery holds except its busy unit; `invoked` when its
// Invoke was made.
void FreeDelivery(Delivery* delivery, bool invoked) {
  if (delivery->handler != nullptr) ReleaseHandler(delivery->handler, invoked && !delivery->releaseAtOnce);
  if (delivery->made != nullptr) delivery->made->vtbl->Release(delivery->made);
  if (delivery->requestingEnvironment != nullptr) {
    delivery->requestingEnvironment->vtbl->Release(delivery->requestingEnvironment);
  }
  if (delivery->view != nullptr) delivery->view->vtbl->Release(delivery->view);
  if (delivery->content != nullptr) ReleaseViewContent(delivery->content);
  FreeText(delivery->text);
  FreeText(delivery->event.source);
  FreeText(delivery->event.json);
  FreeText(delivery->event.stringValue);
  {
    Lock lock;
    --g_journal.pendingInvokes;
  }
  delete delivery;
}

// The environment or controller a creation request hands over.
void DeliverCreated(Delivery* delivery, StandInInvoke& record, bool insideRequest) {
  // The object is made once; a second Invoke hands over the same one.
  Unknown* object = delivery->made;
  delivery->made = nullptr;
  if (delivery->makeObject && object == nullptr) {
    object = delivery->kind == kStandInEnvironmentInvoke
                 ? reinterpret_cast<Unknown*>(NewEnvironment(delivery->answersEnvironment, delivery->creation))
                 : reinterpret_cast<Unknown*>(NewController(delivery->creation, delivery->parentWindow));
    if (object == nullptr) record.errorCode = E_OUTOFMEMORY;
  }
  record.objectWasNull = object == nullptr;
  for (int call = 0; call < (delivery->twice ? 2 : 1); ++call) {
    record.repeated = call == 1;
    if (delivery->kind == kStandInEnvironmentInvoke) {
      auto* handler = reinterpret_cast<EnvironmentCompletedHandler*>(delivery->handler);
      record.handlerResult =
          handler->vtbl->Invoke(handler, record.errorCode, reinterpret_cast<Environment*>(object));
    } else {
      auto* handler = reinterpret_cast<ControllerCompletedHandler*>(delivery->handler);
      record.handlerResult = handler->vtbl->Invoke(handler, record.errorCode, reinterpret_cast<Controller*>(object));
    }
    RecordInvoke(record, insideRequest);
  }
  if (object != nullptr) object->vtbl->Release(object);
}

// A script's result or a document script's id.
void DeliverText(Delivery* delivery, StandInInvoke& record, bool insideRequest) {
  record.objectWasNull = delivery->text == nullptr;
  for (int call = 0; call < (delivery->twice ? 2 : 1); ++call) {
    record.repeated = call == 1;
    if (delivery->kind == kStandInExecuteScriptInvoke) {
      {
        Lock lock;
        ++g_journal.scriptResultsDelivered;
        g_journal.lastScriptResultCode = delivery->errorCode;
        CopyText(g_journal.lastScriptResult, delivery->text);
      }
      if (delivery->content != nullptr) ShowText(delivery->content, &ViewContent::lastResult, delivery->text);
      auto* handler = reinterpret_cast<ExecuteScriptCompletedHandler*>(delivery->handler);
      record.handlerResult = handler->vtbl->Invoke(handler, delivery->errorCode, delivery->text);
    } else {
      auto* handler = reinterpret_cast<AddScriptCompletedHandler*>(delivery->handler);
      record.handlerResult = handler->vtbl->Invoke(handler, delivery->errorCode, delivery->text);
    }
    RecordInvoke(record, insideRequest);
  }
}

void Deliver(Delivery* delivery) {
  const bool insideRequest = InsideRequest();
  switch (delivery->kind) {
    case kStandInEnvironmentInvoke:
    case kStandInControllerInvoke:
    case kStandInExecuteScriptInvoke:
    case kStandInAddScriptInvoke: {
      StandInInvoke record = {};
      record.kind = delivery->kind;
      record.errorCode = delivery->errorCode;
      record.threadId = GetCurrentThreadId();
      record.creation = delivery->creation;
      record.ticket = delivery->ticket;
      if (delivery->kind == kStandInEnvironmentInvoke || delivery->kind == kStandInControllerInvoke) {
        DeliverCreated(delivery, record, insideRequest);
      } else {
        DeliverText(delivery, record, insideRequest);
      }
      break;
    }
    default:
      DeliverEvent(delivery, insideRequest);
      break;
  }
  FreeDelivery(delivery, true);
}

// The stand-in's own delivering thread: makes the queued deliveries one by
// one until none is left, then gives back its reference on the module.
DWORD WINAPI DeliverElsewhere(void*) {
  HMODULE module = nullptr;
  for (;;) {
    Delivery* delivery;
    {
      Lock lock;
      delivery = g_elsewhereFirst;
      if (delivery == nullptr) {
        g_elsewhereRunning = false;
        module = g_module;
        break;
      }
      g_elsewhereFirst = delivery->next;
      if (g_elsewhereFirst == nullptr) g_elsewhereLast = nullptr;
      delivery->next = nullptr;
    }
    Deliver(delivery);
    {
      Lock lock;
      ++g_journal.deliveredElsewhere;
    }
    BusyRelease();
  }
  FreeLibraryAndExitThread(module, 0);
}

// Queues a delivery for the delivering thread, starting it when it is not
// running; on failure everything the delivery holds is given back.
HRESULT PostElsewhere(Delivery* delivery) {
  bool start;
  {
    Lock lock;
    if (g_elsewhereLast != nullptr) {
      g_elsewhereLast->next = delivery;
    } else {
      g_elsewhereFirst = delivery;
    }
    g_elsewhereLast = delivery;
    start = !g_elsewhereRunning;
    g_elsewhereRunning = true;
  }
  if (!start) return S_OK;
  HMODULE self = nullptr;
  HRESULT hr = S_OK;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&DeliverElsewhere),
                          &self)) {
    hr = LastErrorResult();
  } else if (HANDLE thread = CreateThread(nullptr, 0, &DeliverElsewhere, nullptr, 0, nullptr)) {
    CloseHandle(thread);
    return S_OK;
  } else {
    hr = LastErrorResult();
    FreeLibrary(self);
  }
  // No thread was running, so the queue held only this delivery.
  {
    Lock lock;
    g_elsewhereFirst = nullptr;
    g_elsewhereLast = nullptr;
    g_elsewhereRunning = false;
  }
  FreeDelivery(delivery, false);
  BusyRelease();
  return hr;
}

// Posts a delivery to the requesting thread's window, which already counts
// it, or to the delivering thread when `window` is null; on failure
// everything it holds is given back.
HRESULT Post(Delivery* delivery, HWND window) {
  if (window == nullptr) return PostElsewhere(delivery);
  if (PostMessageW(window, kDeliverMessage, 0, reinterpret_cast<LPARAM>(delivery))) return S_OK;
  const HRESULT hr = LastErrorResult();
  ReleaseThreadWindow(window);
  FreeDelivery(delivery, false);
  BusyRelease();
  return hr;
}

// Takes the references a delivery holds until it is freed, one unit of busy
// work, and its ticket.
void Take(Delivery* delivery) {
  if (delivery->handler != nullptr) delivery->handler->vtbl->AddRef(delivery->handler);
  if (delivery->requestingEnvironment != nullptr) {
    delivery->requestingEnvironment->vtbl->AddRef(delivery->requestingEnvironment);
  }
  if (delivery->view != nullptr) delivery->view->vtbl->AddRef(delivery->view);
  if (delivery->content != nullptr) AddRefViewContent(delivery->content);
  BusyAcquire();
  Lock lock;
  if (delivery->handler != nullptr) ++g_journal.heldHandlers;
  ++g_journal.pendingInvokes;
  delivery->ticket = ++g_lastTicket;
}

}  // namespace

Lock::Lock() { AcquireSRWLockExclusive(&g_lock); }
Lock::~Lock() { ReleaseSRWLockExclusive(&g_lock); }

StandInJournal& Journal() { return g_journal; }
HMODULE Module() { return g_module; }
StandInConfig& Config() { return g_config; }

bool TakeOne(LONG& count) {
  if (count <= 0) return false;
  if (count != kStandInAlways) --count;
  return true;
}

void BusyAcquire() {
  Lock lock;
  if (g_busy++ != 0 || !kKeepsItselfLoaded) return;
  HMODULE self = nullptr;
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&BusyAcquire), &self)) {
    g_selfReferenceTaken = true;
    g_journal.selfReferenceHeld = TRUE;
    ++g_journal.selfReferencesOutstanding;
  }
}

void BusyRelease() {
  {
    Lock lock;
    if (--g_busy != 0 || !g_selfReferenceTaken) return;
    g_selfReferenceTaken = false;
    g_journal.selfReferenceHeld = FALSE;
  }
  // If no thread can be started the reference is kept: the module then stays
  // loaded for good, which is harmless, where unloading under running code
  // would not be.
  HANDLE thread = CreateThread(nullptr, 0, &ReleaseSelf, nullptr, 0, nullptr);
  if (thread != nullptr) CloseHandle(thread);
}

bool IsIdle() {
  Lock lock;
  return g_busy == 0;
}

bool CanUnloadNow() {
  Lock lock;
  while (g_lateReleasesConfirmed < g_lateReleasesStarted &&
         WaitForSingleObject(g_lateReleasesReturned, 0) == WAIT_OBJECT_0) {
    ++g_lateReleasesConfirmed;
  }
  return g_busy == 0 && g_lateReleasesConfirmed == g_lateReleasesStarted;
}

void ReleaseHandler(Unknown* handler, bool invoked) {
  DWORD delayMs = 0;
  bool keep = false;
  {
    Lock lock;
    if (invoked) {
      delayMs = g_config.releaseHandlersLateMs;
      keep = g_config.keepHandlers != FALSE;
    }
  }
  if (keep) {
    // Kept until StandIn_ReleaseKeptHandlers; it keeps the module busy, as
    // the Release to come runs the module's code.
    if (auto* kept = new (std::nothrow) KeptHandler{handler, nullptr}) {
      BusyAcquire();
      Lock lock;
      if (g_keptLast != nullptr) {
        g_keptLast->next = kept;
      } else {
        g_keptFirst = kept;
      }
      g_keptLast = kept;
      ++g_journal.handlersKept;
      ++g_journal.keptHandlers;
      return;
    }
  }
  if (delayMs > 0 && ReleaseAfter(handler, delayMs)) return;
  handler->vtbl->Release(handler);
  Lock lock;
  --g_journal.heldHandlers;
}

LONG ReleaseKeptHandlers() {
  KeptHandler* kept;
  {
    Lock lock;
    kept = g_keptFirst;
    g_keptFirst = nullptr;
    g_keptLast = nullptr;
  }
  LONG released = 0;
  while (kept != nullptr) {
    KeptHandler* next = kept->next;
    kept->handler->vtbl->Release(kept->handler);
    {
      Lock lock;
      --g_journal.heldHandlers;
      --g_journal.keptHandlers;
    }
    delete kept;
    BusyRelease();
    ++released;
    kept = next;
  }
  return released;
}

void DispatchInside(LONG call) {
  {
    Lock lock;
    if ((g_config.dispatchInside & call) == 0) return;
  }
  MSG message;
  for (int dispatched = 0; dispatched < kMaxDispatchedInside && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);
       ++dispatched) {
    if (message.message == WM_QUIT) {
      // Not ours to take: the caller's loop must still see it.
      PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    {
      Lock lock;
      ++g_journal.dispatchedInside;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

RequestScope::RequestScope() {
  if (g_requestDepthSlot == TLS_OUT_OF_INDEXES) return;
  const auto depth = reinterpret_cast<INT_PTR>(TlsGetValue(g_requestDepthSlot));
  TlsSetValue(g_requestDepthSlot, reinterpret_cast<void*>(depth + 1));
}

RequestScope::~RequestScope() {
  if (g_requestDepthSlot == TLS_OUT_OF_INDEXES) return;
  const auto depth = reinterpret_cast<INT_PTR>(TlsGetValue(g_requestDepthSlot));
  TlsSetValue(g_requestDepthSlot, reinterpret_cast<void*>(depth - 1));
}

bool InsideRequest() {
  return g_requestDepthSlot != TLS_OUT_OF_INDEXES && TlsGetValue(g_requestDepthSlot) != nullptr;
}

LONG NextCreation() { return InterlockedIncrement(&g_lastCreation); }

HRESULT Schedule(Delivery* delivery, Unanswered* unanswered) {
  Take(delivery);
  bool inside;
  bool hold;
  bool never;
  bool elsewhere;
  {
    Lock lock;
    // Switches limited to some kinds are used up only by those.
    const bool applies = g_config.misbehaveKinds == 0 || (g_config.misbehaveKinds & (1L << delivery->kind)) != 0;
    never = applies && unanswered != nullptr && TakeOne(g_config.neverAnswerCount);
    delivery->twice = applies && !never && TakeOne(g_config.invokeTwiceCount);
    inside = applies && !never && TakeOne(g_config.invokeInsideRequestCount);
    hold = applies && !never && !inside && g_config.holdCompletions != FALSE;
    elsewhere = !inside && (g_config.deliverElsewhereKinds & (1L << delivery->kind)) != 0;
    if (never) {
      ++g_journal.neverAnswered;
      --g_journal.pendingInvokes;
      // A request is kept by its view; an event is raised to nobody.
      if (delivery->handler != nullptr && unanswered->count < kStandInMaxUnanswered) {
        unanswered->kept[unanswered->count++] = delivery;
        ++g_journal.unansweredHeld;
        return S_OK;
      }
      ++g_journal.pendingInvokes;  // given back by FreeDelivery below
    }
  }
  if (never) {
    FreeDelivery(delivery, false);
    BusyRelease();
    return S_OK;
  }

  if (inside) {
    Deliver(delivery);
    BusyRelease();
    return S_OK;
  }

  HWND window = nullptr;
  HRESULT hr = S_OK;
  if (elsewhere) {
    // A controller belongs to the thread that asked for it, whose window its
    // view window is a child of: made here, handed over from elsewhere.
    if (delivery->kind == kStandInControllerInvoke && delivery->makeObject) {
      delivery->made = reinterpret_cast<Unknown*>(NewController(delivery->creation, delivery->parentWindow));
    }
  } else {
    hr = AcquireThreadWindow(&window);
  }
  if (SUCCEEDED(hr) && hold) {
    Lock lock;
    const LONG index = g_journal.heldCount;
    if (index < kStandInMaxHeld) {
      g_held[index] = HeldDelivery{delivery, window};
      g_journal.held[index] = StandInHeld{delivery->ticket, delivery->kind, delivery->creation, GetCurrentThreadId()};
      ++g_journal.heldCount;
      return S_OK;
    }
  }
  if (SUCCEEDED(hr) && hold) {
    // No room to hold it: refused like a request that cannot be posted.
    if (window != nullptr) ReleaseThreadWindow(window);
    hr = E_OUTOFMEMORY;
  }
  if (SUCCEEDED(hr)) return Post(delivery, window);
  FreeDelivery(delivery, false);
  BusyRelease();
  return hr;
}

void AnswerNow(Delivery* delivery) {
  Take(delivery);
  Deliver(delivery);
  BusyRelease();
}

void DiscardUnanswered(Delivery* delivery) {
  {
    Lock lock;
    --g_journal.unansweredHeld;
    ++g_journal.pendingInvokes;  // FreeDelivery counts it out again
  }
  // Released as after an Invoke: a late release applies here too.
  FreeDelivery(delivery, true);
  BusyRelease();
}

void RecordInvoke(const StandInInvoke& record, bool insideRequest) {
  Lock lock;
  if (insideRequest) g_journal.invokeDuringRequest = TRUE;
  Append(g_journal.invokes, g_journal.invokesDelivered, record);
}

HRESULT SetNextScriptResult(const wchar_t* resultJson) {
  wchar_t* copy = nullptr;
  if (resultJson != nullptr) {
    copy = NewText(resultJson);
    if (copy == nullptr) return E_OUTOFMEMORY;
  }
  wchar_t* previous;
  {
    Lock lock;
    previous = g_nextScriptResult;
    g_nextScriptResult = copy;
  }
  FreeText(previous);
  return S_OK;
}

wchar_t* TakeNextScriptResult() {
  Lock lock;
  wchar_t* taken = g_nextScriptResult;
  g_nextScriptResult = nullptr;
  return taken;
}

HRESULT ReleaseHeld(LONG ticket) {
  HeldDelivery found = {};
  {
    Lock lock;
    const LONG count = g_journal.heldCount;
    LONG index = 0;
    while (index < count && g_journal.held[index].ticket != ticket) ++index;
    if (index == count) return E_INVALIDARG;
    found = g_held[index];
    memmove(&g_held[index], &g_held[index + 1], sizeof(HeldDelivery) * (count - index - 1));
    memmove(&g_journal.held[index], &g_journal.held[index + 1], sizeof(StandInHeld) * (count - index - 1));
    --g_journal.heldCount;
    g_held[count - 1] = HeldDelivery{};
    g_journal.held[count - 1] = StandInHeld{};
  }
  return Post(found.delivery, found.window);
}

void RecordExportCall(const StandInExportCall& call) {
  Lock lock;
  Append(g_journal.exports, g_journal.exportCalls, call);
}

void RecordControllerCall(const StandInControllerCall& call) {
  Lock lock;
  Append(g_journal.controllers, g_journal.controllerCalls, call);
}

void CopyText(StandInText& to, const wchar_t* from) {
  to = StandInText{};
  if (from == nullptr) {
    to.wasNull = TRUE;
    return;
  }
  const size_t length = wcslen(from);
  const size_t kept = length < kStandInTextCapacity - 1 ? length : kStandInTextCapacity - 1;
  memcpy(to.text, from, kept * sizeof(wchar_t));
  to.text[kept] = L'\0';
  to.length = static_cast<UINT32>(length);
}

void OnProcessAttach(HMODULE module) {
  g_module = module;
  g_requestDepthSlot = TlsAlloc();
  g_lateReleasesReturned = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
  GetModuleFileNameW(module, g_journal.modulePath, MAX_PATH * 2);
  strncpy(g_journal.variant, kVariant, sizeof(g_journal.variant) - 1);
}

void OnProcessDetach(bool unloading) {
  // At process exit nothing needs tidying; on an unload the class must go,
  // since its window procedure goes with the module.
  if (!unloading) return;
  if (g_classRegistered) UnregisterClassW(kWindowClass, g_module);
  UnregisterViewWindowClass(g_module);
  if (g_requestDepthSlot != TLS_OUT_OF_INDEXES) TlsFree(g_requestDepthSlot);
  if (g_lateReleasesReturned != nullptr) CloseHandle(g_lateReleasesReturned);
}

}  // namespace stand_in
