/*
 * Carries out the view rules declared in view.h. Host events become Delivery nodes queued on the
 * view's thread record, and DeliverToHost later turns each node back into a host callback, a
 * script answer, a creation or process failure, or a dispatch. In this file a view's phase moves
 * through EndCreation (Pending to Failed or ControllerOnly), MarkProcessFailed (Ready or Pending
 * to ProcessFailed) and LetGoOfView (back to Idle), and PhaseRefusal reads that phase to answer
 * view calls. ActOnView calls the runtime through references of its own, and LetGoOfView empties
 * the record before it calls out, so host code run inside those calls finds a consistent view.
 */
#include "embedding/view.h"

#include <new>
#include <utility>

#include "embedding/environment.h"
#include "embedding/script_requests.h"
#include "embedding/thread_context.h"
#include "norvale_webview2.h"

#include "common/com_ref.h"

namespace embedding {
namespace {

void QueueFailed(View& view, int what, int code) { QueueHostEvent(view, DeliveryKind::Failed, what, code); }

}  // namespace

// Nothing is queued without a current creation, or when the host gave no callback for the kind.
// Any other kind counts as unwanted, so Message and ScriptDone never come through here. A failed
// allocation drops the event without a word.
void QueueHostEvent(View& view, DeliveryKind kind, int first, int second) {
  if (!view.creation) return;
  const HostCallbacks& callbacks = view.creation->Callbacks();
  const bool wanted = kind == DeliveryKind::Ready                 ? callbacks.on_ready != nullptr
                      : kind == DeliveryKind::Failed              ? callbacks.on_failed != nullptr
                      : kind == DeliveryKind::NavigationCompleted ? callbacks.on_navigation_completed != nullptr
                                                                  : false;
  if (!wanted) return;
  auto* node = new (std::nothrow) Delivery();
  if (node == nullptr) return;
  node->kind = kind;
  node->first = first;
  node->second = second;
  node->view = &view;
  view.thread->Queue(node);
}

// A ScriptDone node stays with its request, which frees it. A handed-over answer gives back the
// request hold it carried, and a node naming an environment gives back that hold before the node
// is freed.
void DiscardDelivery(Delivery* node) {
  if (node->kind == DeliveryKind::ScriptDone) return;  // owned by its request
  if (node->kind == DeliveryKind::RemoteScriptDone && node->request != nullptr) node->request->DropHold();
  if (node->environment != nullptr) DropEnvironmentHold(node->environment);
  delete node;
}

// An environment node fails the whole environment with `first` and ends there. Otherwise the view
// is the node's own or, for a node handed over from another thread, the view of its creation; a
// node whose creation is no longer current is dropped.
void DeliverToHost(Delivery* node) {
  if (node->environment != nullptr) {
    FailEnvironment(*node->environment, node->first);
    DiscardDelivery(node);
    return;
  }
  View* view = node->view;
  if (view == nullptr) {
    // Handed over from another thread: only for the creation as it still is.
    if (!node->creation || !node->creation->Current()) {
      DiscardDelivery(node);
      return;
    }
    view = node->creation->OwnView();
  }
  switch (node->kind) {
    case DeliveryKind::ScriptDone:
      // The node is not freed here: its request owns it.
      AnswerScript(*view, node->request);
      return;
    case DeliveryKind::RemoteScriptDone:
      AcceptHandedOverAnswer(*view, node->request, node->first, node->text);
      DiscardDelivery(node);
      return;
    case DeliveryKind::RemoteFailure:
      // A handed-over failure acts only while the view is still in the phase it applied to, so a
      // destroy or a newer creation in between turns it into a no-op.
      if (view->phase == Phase::Pending) EndCreation(*view, node->first);
      DiscardDelivery(node);
      return;
    case DeliveryKind::RemoteProcessFailed:
      if (view->phase == Phase::Ready) FailProcess(*view, node->first);
      DiscardDelivery(node);
      return;
    case DeliveryKind::Dispatch: {
      const webview2_dispatch_fn fn = node->fn;
      void* context = node->context;
      // The node is freed before `fn` runs, so host code inside it may destroy the view without
      // touching a freed node.
      delete node;
      fn(context, S_OK);
      return;
    }
    default:
      break;
  }
  // The callbacks are copied by value, so a callback that ends the creation does not pull them out
  // from under the call. A view with no creation gets empty callbacks, and nothing is called.
  const HostCallbacks callbacks = view->creation ? view->creation->Callbacks() : HostCallbacks();
  const int first = node->first;
  const int second = node->second;
  switch (node->kind) {
    case DeliveryKind::Ready:
      if (callbacks.on_ready != nullptr) callbacks.on_ready(callbacks.context);
      break;
    case DeliveryKind::Failed:
      if (callbacks.on_failed != nullptr) callbacks.on_failed(callbacks.context, first, second);
      break;
    case DeliveryKind::NavigationCompleted:
      if (callbacks.on_navigation_completed != nullptr) {
        callbacks.on_navigation_completed(callbacks.context, first, second);
      }
      break;
    case DeliveryKind::Message:
      if (callbacks.on_message != nullptr) {
        const auto* source = static_cast<const wchar_t*>(node->source.Get());
        const auto* message = static_cast<const wchar_t*>(node->message.Get());
        // Null strings from the runtime reach the host as empty strings. The node, which owns
        // both, is freed only after the callback returns.
        callbacks.on_message(callbacks.context, source != nullptr ? source : L"", message != nullptr ? message : L"");
      }
      break;
    default:
      break;
  }
  delete node;
}

HRESULT PhaseRefusal(View& view, bool placement, HRESULT notYet) {
  // A failure another thread left is taken up first, so a Pending view may turn Failed before its
  // phase is read. For example, ControllerOnly with `placement` true answers S_OK, and with it
  // false answers the stored failure.
  TakeRemoteFailure(view);
  switch (view.phase) {
    case Phase::Ready:
      return S_OK;
    case Phase::ControllerOnly:
      // Without a view the controller places nothing visible, but the
      // host's choice is kept.
      return placement ? S_OK : view.failure;
    case Phase::Failed:
      return view.failure;
    case Phase::ProcessFailed:
      return WEBVIEW2_E_PROCESS_FAILED;
    case Phase::Idle:
    case Phase::Pending:
      break;
  }
  return notYet;
}

void JoinThread(View& view, ThreadContext* thread) {
  view.thread = thread;
  // This hold on the record is the one LeaveThread gives back.
  thread->Hold();
  thread->ViewAdded();
  view.next_on_thread = thread->first_view;
  thread->first_view = &view;
}

void LeaveThread(View& view) {
  ThreadContext* thread = view.thread;
  if (thread == nullptr) return;
  // The loop walks link pointers, so the head and inner entries are unlinked the same way. A view
  // not on the list leaves the list as it was.
  for (View** link = &thread->first_view; *link != nullptr; link = &(*link)->next_on_thread) {
    if (*link == &view) {
      *link = view.next_on_thread;
      break;
    }
  }
  view.next_on_thread = nullptr;
  view.thread = nullptr;
  // ViewRemoved comes before Drop, because the drop may be the record's last hold.
  thread->ViewRemoved();
  thread->Drop();
}

void EndCreation(View& view, HRESULT result, common::ComRef<ICoreWebView2Controller>* controller) {
  if (view.phase != Phase::Pending) return;
  // A success code here means the object was missing. For example, S_OK becomes E_UNEXPECTED,
  // which is then both the stored failure and the code the host is told.
  const HRESULT failure = FAILED(result) ? result : E_UNEXPECTED;
  view.failure = failure;
  if (controller != nullptr) {
    view.controller.Attach(controller->Detach());
    view.phase = Phase::ControllerOnly;
  } else {
    view.phase = Phase::Failed;
  }
  QueueFailed(view, WEBVIEW2_FAILED_CREATION, failure);
}

void MarkProcessFailed(View& view, int kind) {
  // This acts once only: a view already Failed, ControllerOnly, ProcessFailed or Idle is left as
  // it is, and the host is not told again.
  if (view.phase != Phase::Ready && view.phase != Phase::Pending) return;
  view.phase = Phase::ProcessFailed;
  QueueFailed(view, WEBVIEW2_FAILED_PROCESS, kind);
  FailScripts(view, WEBVIEW2_E_PROCESS_FAILED);
}

void FailProcess(View& view, int kind) {
  MarkProcessFailed(view, kind);
  // The browser's own process (kind 0) is the environment's: every view on
  // it fails, and the environment is never used again.
  if (kind == 0 && view.environment != nullptr) FailEnvironmentProcess(*view.environment, kind);
}

void TakeRemoteFailure(View& view) {
  if (view.phase != Phase::Pending || !view.creation) return;
  HRESULT failure = view.creation->RemoteFailure();
  if (SUCCEEDED(failure) && view.environment != nullptr) failure = view.environment->RemoteFailure();
  if (FAILED(failure)) EndCreation(view, failure);
}

SRWLOCK& ViewsLock() {
  static SRWLOCK lock = SRWLOCK_INIT;
  return lock;
}

void EndDispatches(Delivery* list, HRESULT status) {
  // The next pointer is read and the node freed before `fn` runs, so host code in `fn` never
  // reaches the list.
  while (Delivery* node = list) {
    list = node->next;
    const webview2_dispatch_fn fn = node->fn;
    void* context = node->context;
    delete node;
    fn(context, status);
  }
}

HRESULT ActOnView(View& view, Act act, const ActArguments& arguments, HRESULT notYet, bool placeWithoutView) {
  // This relies on the order of Act: Place, Show and Focus come after every other act. Any refusal
  // other than S_OK is returned as it is.
  const bool placement = act >= Act::Place;
  if (const HRESULT refusal = PhaseRefusal(view, placement && placeWithoutView, notYet)) return refusal;
  if (placement) {
    common::ComRef<ICoreWebView2Controller> controller;
    // A reference of its own keeps the controller alive even if host code run inside the runtime's
    // call destroys the view.
    controller.Copy(view.controller.Get());
    switch (act) {
      case Act::Place:
        return controller->put_Bounds(RECT{arguments.a, arguments.b, arguments.c, arguments.d});
      case Act::Show:
        return controller->put_IsVisible(arguments.a != 0 ? TRUE : FALSE);
      default:
        // 0: a programmatic move, not to the next or previous element.
        return controller->MoveFocus(0);
    }
  }
  common::ComRef<ICoreWebView2> webview;
  webview.Copy(view.webview.Get());
  switch (act) {
    case Act::Navigate:
      return webview->Navigate(arguments.text);
    case Act::NavigateToString:
      return webview->NavigateToString(arguments.text);
    case Act::ExecuteScript:
      // With a null handler the script runs and no answer is asked for.
      return webview->ExecuteScript(arguments.text, nullptr);
    case Act::ScriptWithResult: {
      // The answer may have to wait for the message loop: the window that
      // carries it is made before the request goes out.
      const HRESULT windowResult = view.thread->EnsureWindow();
      if (FAILED(windowResult)) return windowResult;
      return SubmitScript(view, webview.Get(), arguments.text, arguments.done, arguments.context);
    }
    default:
      return webview->PostWebMessageAsJson(arguments.text);
  }
}

Delivery* LetGoOfView(View& view, Ending ending) {
  if (view.creation) {
    view.creation->Abandon();
    view.creation.Reset();
  }
  // Every member is taken out of the record before the runtime, the environment or the scripts are
  // called.
  common::ComRef<ICoreWebView2> webview(std::move(view.webview));
  common::ComRef<ICoreWebView2Controller> controller(std::move(view.controller));
  const ViewEvents events = view.events;
  view.events = ViewEvents();
  Delivery* queued = view.thread != nullptr ? view.thread->TakeQueuedFor(&view) : nullptr;
  ScriptRequest* scripts = TakeScripts(view);
  SharedEnvironment* environment = view.environment;
  view.environment = nullptr;
  view.phase = Phase::Idle;
  view.failure = S_OK;

  if (ending == Ending::kAbandon) {
    // The view's thread ended: what it held lived in its apartment, which
    // ended with it. Nothing of the runtime is called; the references are
    // left as they are, on purpose.
    (void)webview.Detach();
    (void)controller.Detach();
  } else {
    UnsubscribeViewEvents(events, webview.Get());
    webview.Reset();
    controller.Reset();
  }
  // Callbacks queued for the view are dropped; dispatches still queued go
  // back to the caller, in the order they were made.
  Delivery* dispatches = nullptr;
  Delivery** dispatchTail = &dispatches;
  // Queued nodes are sorted here. ScriptDone stays for AbortScripts with its request, dispatches
  // keep their order through the tail pointer, handed-over answers give back their request hold,
  // and the rest are freed.
  while (Delivery* node = queued) {
    queued = node->next;
    node->next = nullptr;
    switch (node->kind) {
      case DeliveryKind::ScriptDone:
        break;  // answered below with its request
      case DeliveryKind::Dispatch:
        *dispatchTail = node;
        dispatchTail = &node->next;
        break;
      case DeliveryKind::RemoteScriptDone:
        node->request->DropHold();
        delete node;
        break;
      default:
        delete node;
        break;
    }
  }
  // The environment is told whether the runtime may still be called, which is false for kAbandon.
  // Only kDestroy passes true to AbortScripts.
  if (environment != nullptr) ReleaseEnvironment(environment, ending != Ending::kAbandon);
  AbortScripts(scripts, ending == Ending::kDestroy);
  return dispatches;
}

}  // namespace embedding
