// What the library keeps for one thread that has views: the COM apartment it
// initialised there, the message-only window its callbacks are delivered
// through, the queue of callbacks waiting for that thread's message dispatch,
// the library's frames on the thread's stack, and the environments its views
// share.
//
// Callbacks reach the host only on the view's own thread, from its message
// dispatch, never inside a library call of the host's. Every callback is
// queued here first. When the runtime calls one of the library's handlers
// from its own message dispatch, with no library frame below it, the handler
// drains the queue as it returns; otherwise (the runtime answered inside a
// library call) a message posted to the thread's window drains it once the
// thread dispatches it. What other threads hand over (an answer or an event
// the runtime delivered on a wrong thread, a dispatch) goes into an inbox,
// guarded by a lock, and is drained the same way.
//
// A message the library posts to its window counts in the runtime's share of
// the image until the window procedure has handled it (image_lifetime.h).
#pragma once

#include <windows.h>

#include "common/com_ref.h"
#include "common/unique_owner.h"
#include "embedding/creation.h"
#include "embedding/wide_text.h"
#include "norvale_webview2.h"

namespace embedding {

struct View;
class ScriptRequest;
struct SharedEnvironment;

enum class DeliveryKind : unsigned char {
  Ready,
  Failed,
  NavigationCompleted,
  Message,
  ScriptDone,
  // A dispatch of webview2_view_dispatch.
  Dispatch,
  // Handed over from a wrong thread: a completion that carried objects ended
  // the creation (`first`: the failure), a script's answer (`request` held,
  // the result in `text`), or the process failed (`first`: the kind).
  RemoteFailure,
  RemoteScriptDone,
  RemoteProcessFailed,
};

// One callback waiting to be made.
struct Delivery {
  Delivery() = default;
  ~Delivery() = default;
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;

  Delivery* next = nullptr;
  DeliveryKind kind = DeliveryKind::Ready;
  int first = 0;   // Failed: what; NavigationCompleted: success; ScriptDone: the HRESULT
  int second = 0;  // Failed: code; NavigationCompleted: the web error status
  // The view it is for. Null for what another thread handed over: that names
  // its creation instead, and is dropped unless the creation is still current.
  View* view = nullptr;
  common::ComRef<Creation> creation;
  // Message: the source and the message as the runtime allocated them.
  common::UniqueCoTaskMemory source;
  common::UniqueCoTaskMemory message;
  // ScriptDone: the request this node is part of (the request owns the node);
  // or, handed over from a wrong thread, a request the node holds, with the
  // answer's text copied into `text`.
  ScriptRequest* request = nullptr;
  WideText text;
  // RemoteFailure of an environment's completion: the environment (held).
  SharedEnvironment* environment = nullptr;
  // Dispatch: what to call.
  webview2_dispatch_fn fn = nullptr;
  void* context = nullptr;
};

// Makes the callback of `node` on the view's thread, and frees it (view.cpp:
// what a callback is belongs to the views).
void DeliverToHost(Delivery* node);
// Frees a node that will never be delivered, with what it holds. Dispatches
// are ended by their view's destroy, so none reaches here with its function
// still to be called.
void DiscardDelivery(Delivery* node);

struct ThreadContext {
  // The calling thread's record, or null when it has none (no view, or the
  // library's thread-local slot could not be had). No system call.
  static ThreadContext* Current();
  // The calling thread's record, made when missing. Null when memory or the
  // thread-local slot is short.
  static ThreadContext* Acquire();
  // Every record not yet freed, for the unload (under the records' lock).
  static void ForEach(void (*visit)(ThreadContext&, void*), void* argument);
  // Ends the library's thread-local slot at unload.
  static void FreeSlot();

  // The record lives while views on the thread, their creations and the
  // handlers that may hand something over hold it.
  void Hold();
  void Drop();

  // The thread it belongs to ended (seen from any other thread): it said so
  // as it ended, or, for a thread that was cut short, its handle says so.
  bool Ended() const;
  // Without a call to the system: only what the thread said as it ended.
  bool SaidEnded() const { return said_ended != 0; }
  // The calling thread is ending (its detach notification).
  static void ThreadEnding();
  bool IsCurrentThread() const { return Current() == this; }

  // Initialises COM for the thread's first view (a single-threaded
  // apartment); S_OK when the thread may go on (an apartment of another kind
  // included).
  HRESULT EnterApartment();

  // The message-only window, made on this (the record's own) thread when
  // missing. S_OK, or why it could not be made.
  HRESULT EnsureWindow();

  // Queues `node` (the caller gives it up); a drain follows when no library
  // frame is on the stack.
  void Queue(Delivery* node);
  // From any thread: hands `node` over to the record's own thread. False
  // when the thread cannot take it any more (it ended, or has no window);
  // the node is then the caller's again.
  bool HandOver(Delivery* node);
  // Removes every node of `view` from the queue and the inbox, in order, and
  // returns them as a list: script answers are only unlinked (their requests
  // own them); the rest the caller ends.
  Delivery* TakeQueuedFor(View* view);
  // Makes every queued callback, oldest first.
  void Drain();
  // Posts the drain message unless one is on its way.
  void PostDrain();

  // A view of either kind comes or goes on this thread. When the last goes,
  // the record retires (window destroyed, COM balanced) as soon as no library
  // or runtime frame is below.
  void ViewAdded() { ++views; }
  void ViewRemoved();
  // Retires now when nothing holds it back; called where no frame is below.
  void RetireIfDone();
  // The calling thread's record, when it waits to retire: every export
  // starts here, with nothing of the library below.
  static void RetireLeftover();
  // A record whose thread ended and which has no view left lets go of
  // itself (its window and apartment went with the thread). Under the views'
  // lock, from any thread.
  void ForgetIfEnded();

  DWORD thread_id = 0;
  common::UniqueHandle thread_handle;  // SYNCHRONIZE, for others to see it ended
  volatile LONG references = 1;
  volatile LONG said_ended = 0;
  ThreadContext* next_record = nullptr;

  // Owned by the thread itself.
  int views = 0;
  bool com_entered = false;      // EnterApartment ran for the current views
  bool com_initialized = false;  // and our CoInitializeEx succeeded: ours to balance
  bool retire_pending = false;
  bool retired = false;          // its own reference is given back
  int depth = 0;                 // library frames on the stack
  int draining = 0;              // drains under way on the stack
  Delivery* queue_head = nullptr;
  Delivery* queue_tail = nullptr;
  View* first_view = nullptr;    // the views of this thread (View::next_on_thread)
  SharedEnvironment* environments = nullptr;

  // Guarded by `lock`: touched by other threads too.
  SRWLOCK lock = SRWLOCK_INIT;
  HWND window = nullptr;
  bool drain_posted = false;
  Delivery* inbox_head = nullptr;
  Delivery* inbox_tail = nullptr;
};

// Marks a frame of the library on its thread's stack: an export (made only
// after the caller was found to be the view's thread) or a handler the
// runtime calls. When the outermost frame ends with callbacks queued, a
// handler drains the queue there and then; an export posts the drain message
// instead, so the callbacks come after it has returned. A frame made with a
// null record does nothing.
class LibraryFrame {
 public:
  // An export; a call the runtime makes; the window procedure (from the
  // thread's own message dispatch).
  enum Kind : unsigned char { kExport, kRuntimeCall, kWindow };
  LibraryFrame(ThreadContext* thread, Kind kind);
  ~LibraryFrame();
  LibraryFrame(const LibraryFrame&) = delete;
  LibraryFrame& operator=(const LibraryFrame&) = delete;

 private:
  ThreadContext* thread_;
  Kind kind_;
};

}  // namespace embedding
