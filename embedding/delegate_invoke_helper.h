// A completion-handler COM object that carries one step of the creation
// chain. The runtime (or the locator) holds it by reference and calls Invoke
// once with the outcome of a request; Invoke hands that outcome to the step
// and returns the step's result unchanged.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <new>

#include "common/com_object.h"

namespace embedding {

// `Interface` is the handler interface (its one method is
// Invoke(HRESULT, Created*)); `kInterfaceId` its identifier; `Step` a function
// object callable as HRESULT(HRESULT, Created*).
template <typename Interface, typename Created, const IID& kInterfaceId, typename Step>
class DelegateInvokeHelper final : public common::ComObject<Interface, kInterfaceId> {
 public:
  // A new object whose one reference belongs to the caller, or null when
  // memory is short.
  static DelegateInvokeHelper* Make() { return new (std::nothrow) DelegateInvokeHelper(); }

  HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, Created* created) override {
    return step_(errorCode, created);
  }

  Step& GetStep() { return step_; }

 private:
  DelegateInvokeHelper() = default;
  // Reached only through Release; frees the step and what it owns.
  ~DelegateInvokeHelper() override = default;

  Step step_;
};

}  // namespace embedding
