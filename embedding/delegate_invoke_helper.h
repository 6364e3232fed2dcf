// A completion-handler COM object that carries one step of the creation
// chain. The runtime (or the locator) holds it by reference and calls Invoke
// once with the outcome of a request; Invoke hands that outcome to the step
// and returns the step's result unchanged.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <new>

#include "embedding/reference_count.h"

namespace embedding {

// `Interface` is the handler interface (its one method is
// Invoke(HRESULT, Created*)); `kInterfaceId` its identifier; `Step` a function
// object callable as HRESULT(HRESULT, Created*).
template <typename Interface, typename Created, const IID& kInterfaceId, typename Step>
class DelegateInvokeHelper final : public Interface {
 public:
  // A new object whose one reference belongs to the caller, or null when
  // memory is short.
  static DelegateInvokeHelper* Make() { return new (std::nothrow) DelegateInvokeHelper(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, kInterfaceId)) return E_NOINTERFACE;
    *object = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }

  ULONG STDMETHODCALLTYPE AddRef() override { return IncrementReferenceCount(&count_); }

  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG remaining = DecrementReferenceCount(&count_);
    if (remaining == 0) delete this;
    return remaining;
  }

  HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, Created* created) override {
    return step_(errorCode, created);
  }

  Step& GetStep() { return step_; }

 private:
  DelegateInvokeHelper() = default;
  // Reached only through Release; frees the step and what it owns.
  virtual ~DelegateInvokeHelper() = default;

  volatile LONG count_ = 1;
  Step step_;
};

}  // namespace embedding
