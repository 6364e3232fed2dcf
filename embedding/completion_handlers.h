// The completion handlers of the creation chain: the environment's, shared
// by every creation waiting for one environment, and the controller's, one
// per creation. Like every object handed to the runtime they are
// RuntimeObjects: their Release leaves through the shared exit.
//
// A handler answers once. A second Invoke is a fault of whoever calls it: it
// changes nothing and gets E_UNEXPECTED. An Invoke for a creation nobody
// waits for any more gets E_ABORT and leaves the object it was handed
// untouched: that object is only borrowed. An Invoke on a thread other than
// the creation's touches nothing there: the creation ends with
// RPC_E_WRONG_THREAD on its own thread.
#pragma once

#include <windows.h>

#include "common/com_ref.h"
#include "common/runtime_object.h"
#include "embedding/creation.h"
#include "locator/create_environment.h"
#include "runtime/webview2_interfaces.h"

namespace embedding {

struct SharedEnvironment;

class ControllerHandler final : public common::RuntimeObject {
 public:
  // A new handler for `creation` (held), with one reference owned by the
  // caller, or null when memory is short.
  static ControllerHandler* Make(Creation* creation);

 private:
  ControllerHandler();
  static HRESULT STDMETHODCALLTYPE Invoke(common::RuntimeObject* object, HRESULT errorCode,
                                          ICoreWebView2Controller* created);
  // Keeps the controller and its view, fits the view to the window,
  // registers the events and navigates.
  static HRESULT Step(Creation& creation, HRESULT errorCode, ICoreWebView2Controller* created);
  static void Destroy(common::RuntimeObject* object);

  static const common::HandlerTable<HRESULT, ICoreWebView2Controller*> kTable;
  static const common::RuntimeObjectKind kKind;

  common::ComRef<Creation> creation_;
  volatile LONG invoked_ = 0;
};

class EnvironmentHandler final : public common::RuntimeObject {
 public:
  // A new handler for `environment` (held), with one reference owned by the
  // caller, or null when memory is short.
  static EnvironmentHandler* Make(SharedEnvironment* environment);

 private:
  EnvironmentHandler();
  static HRESULT STDMETHODCALLTYPE Invoke(common::RuntimeObject* object, HRESULT errorCode,
                                          ICoreWebView2Environment* created);
  // Someone still waits for the outcome.
  bool Wanted() const;
  // The locator's question before it retries, answered by a small object of
  // its own made when asked (the question is rare; the handler stays small).
  static HRESULT QueryOther(common::RuntimeObject* object, REFIID iid, void** out);
  static void Destroy(common::RuntimeObject* object);
  class ResultWantedAnswer;

  static const common::HandlerTable<HRESULT, ICoreWebView2Environment*> kTable;
  static const common::RuntimeObjectKind kKind;

  SharedEnvironment* environment_ = nullptr;
  volatile LONG invoked_ = 0;
};

}  // namespace embedding
