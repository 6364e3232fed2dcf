// The two steps of the asynchronous creation: once the environment exists,
// ask it for a controller on the host window; once the controller exists,
// keep it and its view, fit the view to the window and navigate it.
#pragma once

#include <windows.h>

#include "embedding/delegate_invoke_helper.h"
#include "embedding/wide_text.h"
#include "runtime/webview2_interfaces.h"

namespace embedding {

struct EnvironmentStep {
  WideText start_url;
  HRESULT operator()(HRESULT errorCode, ICoreWebView2Environment* createdEnvironment);
};

struct ControllerStep {
  WideText start_url;
  HRESULT operator()(HRESULT errorCode, ICoreWebView2Controller* createdController);
};

using EnvironmentCompletedHandler =
    DelegateInvokeHelper<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, ICoreWebView2Environment,
                         IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, EnvironmentStep>;
using ControllerCompletedHandler =
    DelegateInvokeHelper<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, ICoreWebView2Controller,
                         IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, ControllerStep>;

// Each returns a new handler with its own copy of the `length` code units of
// `startUrl` and one reference owned by the caller, or null when memory is
// short for either.
EnvironmentCompletedHandler* MakeEnvironmentCompletedHandler(const wchar_t* startUrl, size_t length);
ControllerCompletedHandler* MakeControllerCompletedHandler(const wchar_t* startUrl, size_t length);

}  // namespace embedding
