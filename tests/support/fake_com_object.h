// The IUnknown part of the tests' small fakes of runtime objects and
// handlers. A fake lives on the test's stack: it counts its references from
// the test's own one without ever deleting itself, so a test can read the
// balance afterwards, and it answers IUnknown and its own interface unless it
// says otherwise.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include "runtime/webview2_interfaces.h"

namespace testing_support {

template <typename Interface, const IID& kInterfaceId>
class FakeUnknown : public Interface {
 public:
  FakeUnknown() = default;
  FakeUnknown(const FakeUnknown&) = delete;
  FakeUnknown& operator=(const FakeUnknown&) = delete;

  LONG References() const { return references_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!Answers(iid)) return E_NOINTERFACE;
    *object = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(InterlockedDecrement(&references_)); }

 protected:
  ~FakeUnknown() = default;
  // Which interfaces QueryInterface hands out.
  virtual bool Answers(REFIID iid) const { return IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kInterfaceId); }

 private:
  volatile LONG references_ = 1;  // the test's own reference
};

// An environment whose every slot beyond IUnknown answers E_NOTIMPL; a fake
// overrides the ones its test reaches.
class FakeEnvironmentBase : public FakeUnknown<ICoreWebView2Environment, IID_ICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(void*, int, LPCWSTR, LPCWSTR, void**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(void*, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(INT64) override { return E_NOTIMPL; }

 protected:
  ~FakeEnvironmentBase() = default;
};

// An environment-completed handler; the fake supplies Invoke.
using FakeEnvironmentHandlerBase =
    FakeUnknown<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>;

}  // namespace testing_support
