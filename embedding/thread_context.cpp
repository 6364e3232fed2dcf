#include "embedding/thread_context.h"

#include <objbase.h>

#include <new>

#include "common/hresult.h"
#include "common/image_lifetime.h"

namespace embedding {
namespace {

constexpr UINT kDrainMessage = WM_APP + 0x21;

// The library's thread-local slot: each thread's record. Taken at first use
// and given back at unload.
volatile DWORD slot = TLS_OUT_OF_INDEXES;

// Every record not yet freed, for the unload.
SRWLOCK recordsLock = SRWLOCK_INIT;
ThreadContext* records = nullptr;

DWORD Slot() {
  if (slot != TLS_OUT_OF_INDEXES) return slot;
  const DWORD index = TlsAlloc();
  if (index == TLS_OUT_OF_INDEXES) return index;
  const DWORD previous = static_cast<DWORD>(InterlockedCompareExchange(
      reinterpret_cast<volatile LONG*>(&slot), static_cast<LONG>(index), static_cast<LONG>(TLS_OUT_OF_INDEXES)));
  if (previous == TLS_OUT_OF_INDEXES) return index;
  TlsFree(index);
  return previous;
}

void Append(Delivery*& head, Delivery*& tail, Delivery* node) {
  node->next = nullptr;
  if (tail != nullptr) {
    tail->next = node;
  } else {
    head = node;
  }
  tail = node;
}

// Unlinks the nodes of `view` from one list into `taken`.
void TakeFrom(Delivery*& head, Delivery*& tail, View* view, Delivery*& takenHead, Delivery*& takenTail) {
  Delivery* kept = nullptr;
  Delivery* keptTail = nullptr;
  for (Delivery* node = head; node != nullptr;) {
    Delivery* next = node->next;
    const bool ours = node->view == view || (node->view == nullptr && node->creation &&
                                             node->creation->OwnView() == view);
    if (ours) {
      Append(takenHead, takenTail, node);
    } else {
      Append(kept, keptTail, node);
    }
    node = next;
  }
  head = kept;
  tail = keptTail;
}

}  // namespace

ThreadContext* ThreadContext::Current() {
  if (slot == TLS_OUT_OF_INDEXES) return nullptr;
  return static_cast<ThreadContext*>(TlsGetValue(slot));
}

ThreadContext* ThreadContext::Acquire() {
  if (ThreadContext* existing = Current()) return existing;
  const DWORD index = Slot();
  if (index == TLS_OUT_OF_INDEXES) return nullptr;
  auto* record = new (std::nothrow) ThreadContext();
  if (record == nullptr) return nullptr;
  record->thread_id = GetCurrentThreadId();
  // Without a handle the thread is known by its record alone: everything
  // works, only its end goes unnoticed by other threads.
  HANDLE self = nullptr;
  if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, SYNCHRONIZE, FALSE, 0)) {
    record->thread_handle.Attach(self);
  }
  if (!TlsSetValue(index, record)) {
    delete record;
    return nullptr;
  }
  AcquireSRWLockExclusive(&recordsLock);
  record->next_record = records;
  records = record;
  ReleaseSRWLockExclusive(&recordsLock);
  return record;
}

void ThreadContext::ForEach(void (*visit)(ThreadContext&, void*), void* argument) {
  AcquireSRWLockExclusive(&recordsLock);
  for (ThreadContext* record = records; record != nullptr; record = record->next_record) visit(*record, argument);
  ReleaseSRWLockExclusive(&recordsLock);
}

void ThreadContext::FreeSlot() {
  if (slot == TLS_OUT_OF_INDEXES) return;
  TlsFree(slot);
  slot = TLS_OUT_OF_INDEXES;
}

void ThreadContext::Hold() { InterlockedIncrement(&references); }

void ThreadContext::Drop() {
  if (InterlockedDecrement(&references) != 0) return;
  AcquireSRWLockExclusive(&recordsLock);
  for (ThreadContext** link = &records; *link != nullptr; link = &(*link)->next_record) {
    if (*link == this) {
      *link = next_record;
      break;
    }
  }
  ReleaseSRWLockExclusive(&recordsLock);
  while (Delivery* node = inbox_head) {
    inbox_head = node->next;
    DiscardDelivery(node);
  }
  delete this;
}

bool ThreadContext::Ended() const {
  return SaidEnded() || (thread_handle && WaitForSingleObject(thread_handle.Get(), 0) == WAIT_OBJECT_0);
}

void ThreadContext::ThreadEnding() {
  if (ThreadContext* thread = Current()) InterlockedExchange(&thread->said_ended, 1);
}

HRESULT ThreadContext::EnterApartment() {
  if (com_entered) return S_OK;
  const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(result) && result != RPC_E_CHANGED_MODE) return result;
  // A thread already in another kind of apartment is used as it is, and is
  // not ours to uninitialise later.
  com_entered = true;
  com_initialized = SUCCEEDED(result);
  return S_OK;
}

HRESULT ThreadContext::EnsureWindow() {
  if (window != nullptr) return S_OK;
  // The system's own class for message-only windows, with our procedure put
  // in: no class of ours outlives an unload or meets the next load.
  const HWND made = CreateWindowExW(0, L"Message", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (made == nullptr) return common::HresultFromWin32(GetLastError());
  SetWindowLongPtrW(made, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(made, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(NorvaleWindowProcedureThroughExit));
  AcquireSRWLockExclusive(&lock);
  window = made;
  drain_posted = false;
  ReleaseSRWLockExclusive(&lock);
  return S_OK;
}

void ThreadContext::PostDrain() {
  if (drain_posted || window == nullptr) return;
  // The message counts in the runtime's share until it has been handled.
  common::EnterRuntimeShare();
  AcquireSRWLockExclusive(&lock);
  const bool post = window != nullptr && !drain_posted;
  if (post) drain_posted = PostMessageW(window, kDrainMessage, 0, 0) != FALSE;
  const bool posted = post && drain_posted;
  ReleaseSRWLockExclusive(&lock);
  if (!posted) common::LeaveRuntimeShareNow();
}

void ThreadContext::Queue(Delivery* node) {
  Append(queue_head, queue_tail, node);
  if (depth == 0) PostDrain();
}

bool ThreadContext::HandOver(Delivery* node) {
  // Called on another thread, inside a call of the runtime on an object it
  // holds: taking a count of the share is safe here.
  common::EnterRuntimeShare();
  AcquireSRWLockExclusive(&lock);
  if (window == nullptr) {
    ReleaseSRWLockExclusive(&lock);
    common::LeaveRuntimeShareNow();
    return false;
  }
  Append(inbox_head, inbox_tail, node);
  bool keepCount = false;
  if (!drain_posted) {
    // When the thread has ended the message cannot be posted: what was on
    // its way stays in the inbox, and its count keeps the image mapped
    // rather than having it go under a record that still names it.
    drain_posted = true;
    PostMessageW(window, kDrainMessage, 0, 0);
    keepCount = true;
  }
  ReleaseSRWLockExclusive(&lock);
  if (!keepCount) common::LeaveRuntimeShareNow();
  return true;
}

Delivery* ThreadContext::TakeQueuedFor(View* view) {
  Delivery* takenHead = nullptr;
  Delivery* takenTail = nullptr;
  TakeFrom(queue_head, queue_tail, view, takenHead, takenTail);
  AcquireSRWLockExclusive(&lock);
  TakeFrom(inbox_head, inbox_tail, view, takenHead, takenTail);
  ReleaseSRWLockExclusive(&lock);
  return takenHead;
}

void ThreadContext::Drain() {
  Hold();
  ++draining;
  for (;;) {
    Delivery* node = queue_head;
    if (node == nullptr) {
      AcquireSRWLockExclusive(&lock);
      queue_head = inbox_head;
      queue_tail = inbox_tail;
      inbox_head = inbox_tail = nullptr;
      ReleaseSRWLockExclusive(&lock);
      node = queue_head;
      if (node == nullptr) break;
    }
    // Unlinked before it runs: the callback may call every export.
    queue_head = node->next;
    if (queue_head == nullptr) queue_tail = nullptr;
    node->next = nullptr;
    DeliverToHost(node);
  }
  --draining;
  Drop();
}

void ThreadContext::ViewRemoved() {
  if (--views == 0) retire_pending = true;
}

void ThreadContext::RetireLeftover() {
  if (ThreadContext* thread = Current()) thread->RetireIfDone();
}

void ThreadContext::ForgetIfEnded() {
  if (views != 0 || retired || !Ended()) return;
  retired = true;
  Drop();
}

void ThreadContext::RetireIfDone() {
  if (!retire_pending || views != 0 || depth != 0 || draining != 0 || retired) return;
  retire_pending = false;
  retired = true;
  AcquireSRWLockExclusive(&lock);
  const HWND ownWindow = window;
  window = nullptr;
  drain_posted = false;
  Delivery* inbox = inbox_head;
  inbox_head = inbox_tail = nullptr;
  ReleaseSRWLockExclusive(&lock);
  if (ownWindow != nullptr) {
    // Drain messages still queued for the window are taken back with their
    // counts; the window goes before the apartment it lives in.
    MSG message;
    while (PeekMessageW(&message, ownWindow, kDrainMessage, kDrainMessage, PM_REMOVE | PM_NOYIELD)) {
      common::LeaveRuntimeShareNow();
    }
    DestroyWindow(ownWindow);
  }
  while (Delivery* node = inbox) {
    inbox = node->next;
    DiscardDelivery(node);
  }
  const bool uninitialize = com_initialized;
  com_entered = false;
  com_initialized = false;
  TlsSetValue(slot, nullptr);
  if (uninitialize) CoUninitialize();
  Drop();
}

LibraryFrame::LibraryFrame(ThreadContext* thread, Kind kind) : thread_(thread), kind_(kind) {
  if (thread_ != nullptr) ++thread_->depth;
}

LibraryFrame::~LibraryFrame() {
  if (thread_ == nullptr) return;
  ThreadContext& thread = *thread_;
  if (--thread.depth != 0) return;
  bool pending = thread.queue_head != nullptr;
  if (!pending) {
    AcquireSRWLockShared(&thread.lock);
    pending = thread.inbox_head != nullptr;
    ReleaseSRWLockShared(&thread.lock);
  }
  if (pending) {
    if (kind_ == kExport) {
      thread.PostDrain();
    } else if (thread.draining == 0) {
      thread.Drain();
    }
  }
  if (!thread.retire_pending || thread.views != 0) return;
  // COM is balanced, and the window destroyed, never below a runtime frame:
  // from there the window procedure finishes the job (a window is made for
  // it when the thread had none), or else the next export.
  if (kind_ == kRuntimeCall) {
    if (SUCCEEDED(thread.EnsureWindow())) thread.PostDrain();
  } else {
    thread.RetireIfDone();
  }
}

}  // namespace embedding

// The window procedure's body, reached through the shared exit. The drain
// message's count in the share is given back by returning the image to the
// exit, its very last act.
extern "C" HMODULE LibraryWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LONG_PTR* result) {
  using namespace embedding;
  if (message != kDrainMessage) {
    *result = DefWindowProcW(window, message, wParam, lParam);
    return nullptr;
  }
  *result = 0;
  auto* thread = reinterpret_cast<ThreadContext*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (thread != nullptr && thread->window == window) {
    AcquireSRWLockExclusive(&thread->lock);
    thread->drain_posted = false;
    ReleaseSRWLockExclusive(&thread->lock);
    // Dispatched inside a call of ours (a runtime that dispatches messages
    // there): the outermost frame posts again as it ends.
    if (thread->depth == 0) {
      LibraryFrame frame(thread, LibraryFrame::kWindow);
    }
  }
  return common::LeaveRuntimeShare(reinterpret_cast<void**>(result)[2], false);
}
