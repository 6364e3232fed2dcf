// A completion-handler COM object that carries one step of the creation
// chain. The runtime (or the locator) holds it by reference and calls Invoke
// once with the outcome of a request; Invoke hands that outcome to the step
// and returns the step's result unchanged.
//
// The handler answers once. A second Invoke is a fault of whoever calls it:
// it changes nothing and gets E_UNEXPECTED. An Invoke for a creation the host
// has abandoned gets E_ABORT and leaves the object it was handed untouched:
// that object is only borrowed, and nothing of it is kept.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <new>

#include "common/com_object.h"
#include "common/image_reference.h"
#include "locator/create_environment.h"

namespace embedding {

// `Interface` is the handler interface (its one method is
// Invoke(HRESULT, Created*)); `kInterfaceId` its identifier; `Step` a function
// object callable as HRESULT(HRESULT, Created*) that also answers
// `bool Abandoned() const`.
template <typename Interface, typename Created, const IID& kInterfaceId, typename Step>
class DelegateInvokeHelper final : public common::ComObject<Interface, kInterfaceId>,
                                   public locator::IEnvironmentResultWanted {
  using Base = common::ComObject<Interface, kInterfaceId>;

 public:
  // A new object whose one reference belongs to the caller, or null when
  // memory is short.
  static DelegateInvokeHelper* Make() { return new (std::nothrow) DelegateInvokeHelper(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object != nullptr && IsEqualIID(iid, locator::IID_IEnvironmentResultWanted) &&
        IsEqualIID(kInterfaceId, IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler)) {
      *object = static_cast<locator::IEnvironmentResultWanted*>(this);
      Base::AddRef();
      return S_OK;
    }
    return Base::QueryInterface(iid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return Base::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return Base::Release(); }

  BOOL STDMETHODCALLTYPE ResultWanted() override { return invoked_ == 0 && !step_.Abandoned(); }

  HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, Created* created) override {
    // The runtime holds this handler while it calls: references owed by
    // handlers it let go of earlier can go back safely now.
    common::GiveBackOwedImageReferences();
    if (InterlockedExchange(&invoked_, 1) != 0) return E_UNEXPECTED;
    if (step_.Abandoned()) return E_ABORT;
    return step_(errorCode, created);
  }

  Step& GetStep() { return step_; }

 private:
  DelegateInvokeHelper() = default;
  // Reached only through Release; frees the step and what it owns.
  ~DelegateInvokeHelper() override = default;

  volatile LONG invoked_ = 0;
  Step step_;
};

}  // namespace embedding
