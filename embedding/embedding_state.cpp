#include "embedding/embedding_state.h"

#include <utility>

#include "embedding/script_requests.h"

namespace embedding {
namespace {

// Storage whose destructor never runs: the record must outlive the
// runtime's static destruction, which comes at unload whatever the thread
// or the reason.
union UnloadSafeState {
  constexpr UnloadSafeState() : value() {}
  ~UnloadSafeState() {}
  EmbeddingState value;
};

constinit UnloadSafeState state;

// Guards the owner's identity while a thread claims it, ends it, or finds
// out that its owner is gone; held only for those few instructions.
SRWLOCK ownerLock = SRWLOCK_INIT;

bool OwnerEnded(const EmbeddingState& s) {
  return s.owner_handle != nullptr && WaitForSingleObject(s.owner_handle, 0) == WAIT_OBJECT_0;
}

void ForgetOwner(EmbeddingState& s) {
  if (s.owner_handle != nullptr) CloseHandle(s.owner_handle);
  s.owner_handle = nullptr;
  s.owner_thread.store(0, std::memory_order_release);
}

// The owner thread ended without webview2_destroy. Its objects lived in its
// apartment, which ended with it: they are left as they are, on purpose.
void ForgetDeadOwner(EmbeddingState& s) {
  (void)s.webview.Detach();
  (void)s.controller.Detach();
  // The page's part: the registrations went with the view, the window with
  // its thread; the host is not called for what was still out.
  s.events = ViewEvents();
  DropQueued(s);
  AbortScripts(TakeScripts(s), false);
  s.process_failed = false;
  s.delivery_window = nullptr;
  s.drain_posted = false;
  s.depth = 0;
  if (s.creation) {
    s.creation->Abandon();
    s.creation.Reset();
  }
  s.com_initialized = false;
  s.creation_pending = false;
  s.late_failure = S_OK;
  ForgetOwner(s);
}

}  // namespace

EmbeddingState& State() { return state.value; }

Caller IdentifyCaller(EmbeddingState& s) {
  AcquireSRWLockExclusive(&ownerLock);
  const DWORD owner = s.owner_thread.load(std::memory_order_acquire);
  Caller caller = Caller::Nobody;
  if (owner != 0) {
    if (OwnerEnded(s)) {
      ForgetDeadOwner(s);
    } else {
      caller = owner == GetCurrentThreadId() ? Caller::Owner : Caller::Other;
    }
  }
  ReleaseSRWLockExclusive(&ownerLock);
  return caller;
}

bool ClaimOwnership(EmbeddingState& s) {
  AcquireSRWLockExclusive(&ownerLock);
  const bool claimed = s.owner_thread.load(std::memory_order_acquire) == 0;
  if (claimed) {
    // Without a handle the owner is known by its ID alone, as before it had
    // one: the library still works, only a reused ID goes unnoticed.
    HANDLE self = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, SYNCHRONIZE, FALSE,
                         0)) {
      self = nullptr;
    }
    s.owner_handle = self;
    s.owner_thread.store(GetCurrentThreadId(), std::memory_order_release);
  }
  ReleaseSRWLockExclusive(&ownerLock);
  return claimed;
}

void EndOwnership(EmbeddingState& s) {
  AcquireSRWLockExclusive(&ownerLock);
  ForgetOwner(s);
  ReleaseSRWLockExclusive(&ownerLock);
}

void AbandonCreation(EmbeddingState& s) {
  if (s.creation) {
    s.creation->Abandon();
    s.creation.Reset();
  }
}

namespace {

// Takes everything of the current view and creation out of the state, then
// lets go of it: the registrations before the view, the view before its
// controller, last the script requests still out, answered E_ABORT when
// `callHost`. Nothing is called out before the state is empty.
void LetGo(EmbeddingState& s, bool callHost) {
  AbandonCreation(s);
  common::ComRef<ICoreWebView2> webview(std::move(s.webview));
  common::ComRef<ICoreWebView2Controller> controller(std::move(s.controller));
  const ViewEvents events = s.events;
  s.events = ViewEvents();
  DropQueued(s);
  ScriptRequest* scripts = TakeScripts(s);
  s.process_failed = false;

  UnsubscribeViewEvents(events, webview.Get());
  webview.Reset();
  controller.Reset();
  AbortScripts(scripts, callHost);
}

}  // namespace

void LetGoOfView(EmbeddingState& s) { LetGo(s, true); }

void ReleaseAtUnload(EmbeddingState& s, bool processExit) {
  if (processExit) return;
  if (IdentifyCaller(s) == Caller::Owner) {
    // Script requests still out are let go of without a word: the host's
    // code is not called from the loader.
    LetGo(s, false);
    DestroyDeliveryWindow(s.delivery_window);
    s.delivery_window = nullptr;
  }
  // No handler of this image is left (each kept the image mapped), so the
  // creation is ours alone; the owner's handle must not outlive the image.
  AbandonCreation(s);
  EndOwnership(s);
}

}  // namespace embedding
