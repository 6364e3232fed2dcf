#include "embedding/creation_chain.h"

#include "embedding/embedding_state.h"
#include "norvale_webview2.h"

namespace embedding {
namespace {

template <typename Handler>
Handler* MakeHandler(Creation* creation) {
  Handler* handler = Handler::Make();
  if (handler == nullptr) return nullptr;
  handler->GetStep().creation.Reset(creation);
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
  // creation_pending stays set after an immediate failure: no completion will
  // clear it, and the host must call webview2_destroy. A runtime that
  // answered inside the request has already cleared it, and then the
  // controller's own outcome is what counts.
  if (FAILED(result) && state.creation_pending) RecordLateFailure(state, result);
  return result;
}

HRESULT ControllerStep::operator()(HRESULT errorCode, ICoreWebView2Controller* createdController) {
  EmbeddingState& state = State();
  LibraryFrame frame(LibraryFrame::kRuntimeCall);
  state.creation_pending = false;
  if (FAILED(errorCode) || createdController == nullptr) {
    RecordLateFailure(state, errorCode);
    return errorCode;
  }

  if (state.controller.Get() != createdController) state.controller.Reset(createdController);
  // The slot is emptied before the controller fills it, so a view from an
  // earlier completion is never leaked.
  const HRESULT viewResult = createdController->get_CoreWebView2(state.webview.Put());
  if (FAILED(viewResult) || !state.webview) {
    // The controller stays: resizing still works, the view operations report
    // why there is no view.
    RecordLateFailure(state, viewResult);
    return viewResult;
  }

  // A window whose client area cannot be read gets the empty rectangle;
  // webview2_resize can still size the view later.
  RECT bounds = {};
  GetClientRect(creation->HostWindow(), &bounds);
  createdController->put_Bounds(bounds);

  // Events and the document script go on before the first navigation, so
  // the host hears of it and its script runs on its first document.
  common::ComRef<ICoreWebView2> view;
  view.Reset(state.webview.Get());
  const HRESULT subscribed = SubscribeViewEvents(state, creation.Get(), view.Get());
  if (creation->Abandoned()) return E_ABORT;
  if (FAILED(subscribed)) {
    RecordLateFailure(state, subscribed);
    return subscribed;
  }
  // Ready is told before the navigation starts, so that it comes before
  // anything the navigation reports.
  QueueEvent(state, DeliveryKind::Ready, 0, 0);
  const HRESULT navigated = view->Navigate(creation->StartUrl().Get());
  if (FAILED(navigated) && !creation->Abandoned()) {
    QueueEvent(state, DeliveryKind::Failed, WEBVIEW2_FAILED_CREATION, navigated);
  }
  return navigated;
}

}  // namespace embedding
