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
class DelegateInvokeHelper final : public common::ComObject<Interface, kInterfaceId> {
  using Base = common::ComObject<Interface, kInterfaceId>;

 public:
  // A new object whose one reference belongs to the caller, or null when
  // memory is short.
  static DelegateInvokeHelper* Make() { return new (std::nothrow) DelegateInvokeHelper(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object != nullptr && IsEqualIID(iid, locator::IID_IEnvironmentResultWanted) &&
        IsEqualIID(kInterfaceId, IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler)) {
      locator::IEnvironmentResultWanted* answer = new (std::nothrow) ResultWantedAnswer(this);
      *object = answer;
      return answer != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    return Base::QueryInterface(iid, object);
  }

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

  // The locator's question, answered by a small object of its own made
  // when asked (the question is rare; the handler stays small). It holds a
  // reference on the handler.
  class ResultWantedAnswer final : public locator::IEnvironmentResultWanted {
   public:
    explicit ResultWantedAnswer(DelegateInvokeHelper* owner) : owner_(owner) { owner_->AddRef(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
      if (object == nullptr) return E_POINTER;
      if (!IsEqualIID(iid, locator::IID_IEnvironmentResultWanted)) return owner_->QueryInterface(iid, object);
      *object = static_cast<locator::IEnvironmentResultWanted*>(this);
      AddRef();
      return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&count_)); }
    ULONG STDMETHODCALLTYPE Release() override {
      const LONG remaining = InterlockedDecrement(&count_);
      if (remaining == 0) {
        owner_->Release();
        delete this;
      }
      return static_cast<ULONG>(remaining);
    }
    BOOL STDMETHODCALLTYPE ResultWanted() override {
      return owner_->invoked_ == 0 && !owner_->step_.Abandoned();
    }

   private:
    DelegateInvokeHelper* owner_;
    volatile LONG count_ = 1;
  };

  volatile LONG invoked_ = 0;
  Step step_;
};

}  // namespace embedding
