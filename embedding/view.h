// A view: the default view of the first exports, or one made through a
// handle. One record each, with its phase named; every rule about what a
// view call answers, how a creation ends and how a view is let go of is said
// once here.
#pragma once

#include <windows.h>

#include "common/com_ref.h"
#include "embedding/creation.h"
#include "embedding/thread_context.h"
#include "embedding/view_events.h"
#include "runtime/webview2_interfaces.h"

namespace embedding {

struct ThreadContext;
struct SharedEnvironment;
class ScriptRequest;

enum class Phase : unsigned char {
  Idle,            // nothing created (the default view before create and after destroy)
  Pending,         // a creation is on its way
  Ready,           // controller and view in place
  ControllerOnly,  // the creation ended with a controller but no view: placing works, the rest fails
  Failed,          // the creation failed after it was started
  ProcessFailed,   // the browser's process failed under the view
};

struct View {
  Phase phase = Phase::Idle;
  bool is_default = false;
  // The thread the view belongs to, held while the view is not Idle.
  ThreadContext* thread = nullptr;
  View* next_on_thread = nullptr;
  // The current creation (one reference), null when Idle.
  common::ComRef<Creation> creation;
  // Handle views: the environment the view uses (one reference), shared
  // with the thread's other views of the same folders.
  SharedEnvironment* environment = nullptr;
  common::ComRef<ICoreWebView2Controller> controller;
  common::ComRef<ICoreWebView2> webview;
  // Registrations on `webview`, removed before it is released.
  ViewEvents events;
  // Failed and ControllerOnly: why the creation failed.
  HRESULT failure = S_OK;
  // Scripts still out (accepted, not yet answered to the host), oldest first.
  ScriptRequest* scripts_head = nullptr;
  ScriptRequest* scripts_tail = nullptr;
};

// What a view call answers when it cannot act in the view's phase, or S_OK
// when it can. `placement`: the call needs only the controller. `notYet` is
// what "not created yet" reads as for the caller's API.
HRESULT PhaseRefusal(View& view, bool placement, HRESULT notYet);

// Makes `view` a view of the calling thread's record `thread`.
void JoinThread(View& view, ThreadContext* thread);

// Ends the current creation of `view` with `result` (a success code that
// came without its object counts as E_UNEXPECTED): the view is Failed, or
// ControllerOnly when `controller` is given (it keeps it), and the host is
// told when it asked. The one way a creation ends badly.
void EndCreation(View& view, HRESULT result, common::ComRef<ICoreWebView2Controller>* controller = nullptr);

// Queues the host's callback of `kind` (Ready, Failed, NavigationCompleted)
// when the host asked for it.
void QueueHostEvent(View& view, DeliveryKind kind, int first, int second);

// The view (Ready or Pending) is ProcessFailed: the host is told once, and
// its scripts still out are answered WEBVIEW2_E_PROCESS_FAILED.
void MarkProcessFailed(View& view, int kind);

// The browser's process failed under `view`: kind `kind`, or
// WEBVIEW2_PROCESS_KIND_UNKNOWN when the runtime could not say.
void FailProcess(View& view, int kind);

// Takes up a creation failure another thread left (a completion on a wrong
// thread) for a view whose thread has no window to be told through.
void TakeRemoteFailure(View& view);

// Why a view is let go of.
enum class Ending : unsigned char {
  kDestroy,  // destroy or a newer create: scripts out are answered E_ABORT,
             // dispatches queued are called with E_ABORT
  kUnload,   // the host freed the library on the view's thread: no host code runs
  kAbandon,  // the view's thread ended: nothing of the runtime is called,
             // dispatches queued are called with RPC_E_DISCONNECTED
};

// Everything of the view's current creation and view is let go of: the
// creation is abandoned, queued callbacks are dropped, event registrations
// are removed before the view is released, then the controller (all but the
// first step skipped for kAbandon); last, the scripts still out and the
// dispatches queued are ended as `ending` says. All is taken out of the
// record before the first call out, so host code run by those calls finds
// the view Idle. The view stays on its thread.
// Returns the dispatches that were queued for the view, for EndDispatches
// once no lock of the caller is held.
[[nodiscard]] Delivery* LetGoOfView(View& view, Ending ending);

// Calls each dispatch of `list` with `status`, in order, and frees it.
void EndDispatches(Delivery* list, HRESULT status);

// The lock that guards which thread the default view belongs to, the handle
// table, and what is left of a thread that ended.
SRWLOCK& ViewsLock();

// What a view call does, after the caller has checked the thread.
enum class Act : unsigned char { Navigate, NavigateToString, ExecuteScript, ScriptWithResult, PostMessage, Place, Show, Focus };
struct ActArguments {
  const wchar_t* text = nullptr;
  LONG a = 0, b = 0, c = 0, d = 0;
  webview2_script_done_fn done = nullptr;
  void* context = nullptr;
};
// Answers for a view that is not there or failed (`notYet` while it is on
// its way), and otherwise calls the runtime through a reference of its own:
// the runtime may run host code inside the call, and that code may destroy.
// `placeWithoutView`: the placement calls still act when the creation ended
// with a controller but no view (the default view's promise); otherwise they
// answer the creation's failure like every other call.
HRESULT ActOnView(View& view, Act act, const ActArguments& arguments, HRESULT notYet, bool placeWithoutView);

// The view leaves its thread (after LetGoOfView): the thread's record is
// dropped, and retires once its last view has gone.
void LeaveThread(View& view);

}  // namespace embedding
