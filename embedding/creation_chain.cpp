#include "embedding/creation_chain.h"

#include "embedding/embedding_state.h"
#include "norvale_webview2.h"

namespace embedding {
namespace {

template <typename Handler>
Handler* MakeHandler(Creation* creation) {
  Handler* handler = Handler::Make();
  if (handler == nullptr) return nullptr;
  handler->GetStep().creation.Copy(creation);
  return handler;
}

// A failure that ends the creation after webview2_create returned 0 stays
// visible to the host through the view operations, and is told to a host
// that asked. A success code that came without the object it promised counts
// as E_UNEXPECTED.
void RecordLateFailure(EmbeddingState& state, HRESULT result) {
  const HRESULT failure = FAILED(result) ? result : E_UNEXPECTED;
  FailView(state, failure, WEBVIEW2_FAILED_CREATION, failure);
}

// The creation ends with a controller but no view: resizing still works,
// the view operations report `failure`, and a new create gives the
// controller up.
HRESULT EndWithoutView(EmbeddingState& state, common::ComRef<ICoreWebView2Controller>& controller,
                       HRESULT failure) {
  state.creation_pending = false;
  state.controller.Attach(controller.Detach());
  RecordLateFailure(state, failure);
  return failure;
}

}  // namespace

EnvironmentCompletedHandler* MakeEnvironmentCompletedHandler(Creation* creation) {
  return MakeHandler<EnvironmentCompletedHandler>(creation);
}

ControllerCompletedHandler* MakeControllerCompletedHandler(Creation* creation) {
  return MakeHandler<ControllerCompletedHandler>(creation);
}

HRESULT EnvironmentStep::operator()(HRESULT errorCode, ICoreWebView2Environment* createdEnvironment) {
  EmbeddingState& state = State();
  LibraryFrame frame(LibraryFrame::kRuntimeCall);
  if (FAILED(errorCode) || createdEnvironment == nullptr) {
    // The creation is over; a later webview2_create may start again.
    state.creation_pending = false;
    RecordLateFailure(state, errorCode);
    return errorCode;
  }
  // A handler that cannot be made is passed on as null: the environment
  // refuses it and its result is returned like any immediate failure.
  ControllerCompletedHandler* handler = MakeControllerCompletedHandler(creation.Get());
  const HRESULT result = createdEnvironment->CreateCoreWebView2Controller(creation->HostWindow(), handler);
  if (handler != nullptr) handler->Release();
  // The runtime makes windows inside the request, so the host's own code may
  // have run there and given this creation up: what it did since is final.
  if (creation->Abandoned()) return E_ABORT;
  // A request refused at once ends the creation, since nothing will complete
  // it; the host may start anew at once. A runtime that answered inside the
  // request has already ended it, and then the controller's own outcome is
  // what counts.
  if (FAILED(result) && state.creation_pending) {
    state.creation_pending = false;
    RecordLateFailure(state, result);
  }
  return result;
}

HRESULT ControllerStep::operator()(HRESULT errorCode, ICoreWebView2Controller* createdController) {
  EmbeddingState& state = State();
  LibraryFrame frame(LibraryFrame::kRuntimeCall);
  if (FAILED(errorCode) || createdController == nullptr) {
    state.creation_pending = false;
    RecordLateFailure(state, errorCode);
    return errorCode;
  }

  // Every call below goes into the runtime, which may run the host's code
  // (its window procedure) inside it; that code may give this creation up,
  // or start a newer one. So the step keeps the controller and the view in
  // its own hands, checks after each call that its creation is still the
  // current one, and stores them only at the end. Until then the creation
  // is still pending for the host: a create is refused and the view
  // operations answer "not yet".
  common::ComRef<ICoreWebView2Controller> controller;
  controller.Copy(createdController);
  common::ComRef<ICoreWebView2> view;
  const HRESULT viewResult = controller->get_CoreWebView2(view.Put());
  if (creation->Abandoned()) return E_ABORT;
  if (FAILED(viewResult) || !view) return EndWithoutView(state, controller, viewResult);

  // A window whose client area cannot be read gets the empty rectangle;
  // webview2_resize can still size the view later.
  RECT bounds = {};
  GetClientRect(creation->HostWindow(), &bounds);
  controller->put_Bounds(bounds);
  if (creation->Abandoned()) return E_ABORT;

  // Events and the document script go on before the first navigation, so
  // the host hears of it and its script runs on its first document.
  ViewEvents events;
  const HRESULT subscribed = SubscribeViewEvents(state, creation.Get(), view.Get(), events);
  if (creation->Abandoned()) return E_ABORT;
  if (FAILED(subscribed)) {
    // The view cannot serve the host as it asked: it goes, and the
    // controller stays as when there is no view.
    UnsubscribeViewEvents(events, view.Get());
    view.Reset();
    if (creation->Abandoned()) return E_ABORT;
    return EndWithoutView(state, controller, subscribed);
  }
  // Ready is queued before the navigation starts, so that it comes before
  // anything the navigation reports; it reaches the host only after this
  // step has stored the view.
  QueueEvent(state, DeliveryKind::Ready, 0, 0);
  const HRESULT navigated = view->Navigate(creation->StartUrl().Get());
  if (creation->Abandoned()) {
    // What was let go of inside did not know of these registrations.
    UnsubscribeViewEvents(events, view.Get());
    return E_ABORT;
  }
  state.creation_pending = false;
  state.controller.Attach(controller.Detach());
  state.webview.Attach(view.Detach());
  state.events = events;
  if (FAILED(navigated)) QueueEvent(state, DeliveryKind::Failed, WEBVIEW2_FAILED_CREATION, navigated);
  return navigated;
}

}  // namespace embedding
