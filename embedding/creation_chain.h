// The two steps of the asynchronous creation: once the environment exists,
// ask it for a controller on the creation's window; once the controller
// exists, keep it and its view, fit the view to the window and navigate it.
// Each step acts only for a creation that is still the current one.
#pragma once

#include <windows.h>

#include "common/com_ref.h"
#include "embedding/creation.h"
#include "embedding/delegate_invoke_helper.h"
#include "runtime/webview2_interfaces.h"

namespace embedding {

struct EnvironmentStep {
  common::ComRef<Creation> creation;
  bool Abandoned() const { return creation->Abandoned(); }
  HRESULT operator()(HRESULT errorCode, ICoreWebView2Environment* createdEnvironment);
};

struct ControllerStep {
  common::ComRef<Creation> creation;
  bool Abandoned() const { return creation->Abandoned(); }
  HRESULT operator()(HRESULT errorCode, ICoreWebView2Controller* createdController);
};

using EnvironmentCompletedHandler =
    DelegateInvokeHelper<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, ICoreWebView2Environment,
                         IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, EnvironmentStep>;
using ControllerCompletedHandler =
    DelegateInvokeHelper<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, ICoreWebView2Controller,
                         IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, ControllerStep>;

// Each returns a new handler that holds a reference on `creation` and one
// reference of its own owned by the caller, or null when memory is short.
EnvironmentCompletedHandler* MakeEnvironmentCompletedHandler(Creation* creation);
ControllerCompletedHandler* MakeControllerCompletedHandler(Creation* creation);

}  // namespace embedding
