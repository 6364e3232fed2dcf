// The benchmark's bare host: what a host that calls the stand-in runtime
// directly does, with nothing of the library in between. Its handlers read
// what any receiver must and note the time; its waits dispatch the thread's
// messages as a host's message loop does.
#pragma once

#include <windows.h>

#include "runtime/webview2_interfaces.h"
#include "tests/stand_in_runtime/stand_in_control.h"
#include "tests/support/fake_com_object.h"

namespace bench {

// Keeps the object a creation step hands over.
template <typename Interface, const IID& kInterfaceId, typename Created>
struct Keeper final : testing_support::FakeUnknown<Interface, kInterfaceId> {
  Created* created = nullptr;
  HRESULT error = E_PENDING;
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, Created* object) override {
    error = errorCode;
    if (object != nullptr) {
      object->AddRef();
      created = object;
    }
    return S_OK;
  }
};
using EnvironmentKeeper = Keeper<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                 IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                 ICoreWebView2Environment>;
using ControllerKeeper = Keeper<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, ICoreWebView2Controller>;

// A view of the stand-in's own, made on the calling thread through its
// creation export (environment, controller, view), with `messages` (when
// given) registered for the page's messages; gone with the object.
class BareView {
 public:
  BareView(CreateWebViewEnvironmentWithOptionsInternalFn create, HWND window,
           ICoreWebView2WebMessageReceivedEventHandler* messages) {
    wchar_t userData[MAX_PATH];
    GetTempPathW(MAX_PATH, userData);
    if (SUCCEEDED(create(true, 0, userData, nullptr, &environment_)) &&
        StandInPumpUntil([&] { return environment_.error != E_PENDING; }) && environment_.created != nullptr &&
        SUCCEEDED(environment_.created->CreateCoreWebView2Controller(window, &controller_)) &&
        StandInPumpUntil([&] { return controller_.error != E_PENDING; }) && controller_.created != nullptr &&
        SUCCEEDED(controller_.created->get_CoreWebView2(&view_)) && view_ != nullptr) {
      ready_ = messages == nullptr || (registered_ = SUCCEEDED(view_->add_WebMessageReceived(messages, &token_)));
    }
  }
  ~BareView() {
    if (registered_) view_->remove_WebMessageReceived(token_);
    if (view_ != nullptr) view_->Release();
    if (controller_.created != nullptr) controller_.created->Release();
    if (environment_.created != nullptr) environment_.created->Release();
  }
  BareView(const BareView&) = delete;
  BareView& operator=(const BareView&) = delete;

  bool Ready() const { return ready_; }
  ICoreWebView2Environment* Environment() const { return environment_.created; }
  ICoreWebView2* WebView() const { return view_; }

 private:
  EnvironmentKeeper environment_;
  ControllerKeeper controller_;
  ICoreWebView2* view_ = nullptr;
  EventRegistrationToken token_{};
  bool registered_ = false;
  bool ready_ = false;
};

}  // namespace bench
