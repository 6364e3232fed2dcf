#include "embedding/creation_chain.h"

#include "embedding/embedding_state.h"

namespace embedding {
namespace {

template <typename Handler>
Handler* MakeHandler(const wchar_t* startUrl, size_t length) {
  Handler* handler = Handler::Make();
  if (handler == nullptr) return nullptr;
  if (!handler->GetStep().start_url.Assign(startUrl, length)) {
    handler->Release();
    return nullptr;
  }
  return handler;
}

}  // namespace

EnvironmentCompletedHandler* MakeEnvironmentCompletedHandler(const wchar_t* startUrl, size_t length) {
  return MakeHandler<EnvironmentCompletedHandler>(startUrl, length);
}

ControllerCompletedHandler* MakeControllerCompletedHandler(const wchar_t* startUrl, size_t length) {
  return MakeHandler<ControllerCompletedHandler>(startUrl, length);
}

HRESULT EnvironmentStep::operator()(HRESULT errorCode, ICoreWebView2Environment* createdEnvironment) {
  EmbeddingState& state = State();
  if (FAILED(errorCode) || createdEnvironment == nullptr) {
    // The creation is over; a later webview2_create may start again.
    state.creation_pending = false;
    return errorCode;
  }
  // A handler that cannot be made is passed on as null: the environment
  // refuses it and its result is returned like any immediate failure.
  ControllerCompletedHandler* handler = MakeControllerCompletedHandler(start_url.Get(), start_url.Length());
  // The window is read now: a webview2_destroy in between has cleared it.
  const HRESULT result = createdEnvironment->CreateCoreWebView2Controller(state.host_window, handler);
  if (handler != nullptr) handler->Release();
  // creation_pending stays set after an immediate failure: no completion will
  // clear it, and the host must call webview2_destroy.
  return result;
}

HRESULT ControllerStep::operator()(HRESULT errorCode, ICoreWebView2Controller* createdController) {
  EmbeddingState& state = State();
  state.creation_pending = false;
  if (FAILED(errorCode) || createdController == nullptr) return errorCode;

  if (state.controller.Get() != createdController) state.controller.Reset(createdController);
  // The slot is emptied before the controller fills it, so a view from an
  // earlier completion is never leaked.
  const HRESULT viewResult = createdController->get_CoreWebView2(state.webview.Put());
  if (FAILED(viewResult) || !state.webview) return viewResult;

  // A window whose client area cannot be read gets the empty rectangle;
  // webview2_resize can still size the view later.
  RECT bounds = {};
  GetClientRect(state.host_window, &bounds);
  createdController->put_Bounds(bounds);
  return state.webview->Navigate(start_url.Get());
}

}  // namespace embedding
