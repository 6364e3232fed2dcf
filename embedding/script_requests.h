// Scripts run with a result: each accepted request gets exactly one answer
// for the host, whatever the runtime does. The answer is the runtime's first
// report; or the view's failure when the creation or the browser's process
// fails first; or E_ABORT, made inside webview2_destroy or a newer create
// before they return. A second report, a report after the answer and a
// report that never comes change nothing.
#pragma once

#include <windows.h>

#include "common/com_object.h"
#include "common/com_ref.h"
#include "embedding/creation.h"
#include "embedding/host_delivery.h"
#include "runtime/webview2_interfaces.h"

namespace embedding {

struct EmbeddingState;

class ScriptRequest final
    : public common::ComObject<ICoreWebView2ExecuteScriptCompletedHandler, IID_ICoreWebView2ExecuteScriptCompletedHandler> {
 public:
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, LPCWSTR resultObjectAsJson) override;

 private:
  friend int SubmitScript(EmbeddingState&, ICoreWebView2*, const wchar_t*, webview2_script_done_fn, void*);
  friend void FailScripts(EmbeddingState&, HRESULT);
  friend void AnswerScript(EmbeddingState&, ScriptRequest*);
  friend void AbortScripts(ScriptRequest*, bool);

  enum class Stage : unsigned char {
    Submitting,  // inside ExecuteScript: not accepted yet
    Pending,     // accepted, waiting for the runtime
    Queued,      // its answer waits in the delivery queue
    Finished,    // answered, or never accepted
  };

  ScriptRequest() = default;
  ~ScriptRequest() override = default;
  // Keeps the first answer: a result is copied (empty when the runtime gave
  // none), a failure carries no text. Memory short for the copy: the answer
  // becomes E_OUTOFMEMORY.
  void Record(HRESULT result, const wchar_t* json);

  common::ComRef<Creation> creation_;
  webview2_script_done_fn done_ = nullptr;
  void* context_ = nullptr;
  Stage stage_ = Stage::Submitting;
  bool answeredInside_ = false;
  ScriptRequest* next_ = nullptr;  // the state's list of requests still out
  Delivery answer_;
};

// Runs `script` on `view` (held by the caller) for the current creation.
// 0 once accepted: `done` is then called exactly once. Otherwise `done` is
// never called and the result says why: E_OUTOFMEMORY, the runtime's
// refusal, E_ABORT when the host destroyed or re-created inside the request,
// or the view's failure when it failed inside the request.
int SubmitScript(EmbeddingState& state, ICoreWebView2* view, const wchar_t* script, webview2_script_done_fn done,
                 void* context);
// Every request still waiting for the runtime is answered `failure`, queued.
void FailScripts(EmbeddingState& state, HRESULT failure);
// Makes the queued answer of `request` to the host (from the drain).
void AnswerScript(EmbeddingState& state, ScriptRequest* request);
// Takes the list of requests still out from the state (the queue must have
// been dropped first); the caller ends them with AbortScripts.
ScriptRequest* TakeScripts(EmbeddingState& state);
// Answers each request of `list` E_ABORT at once, oldest first, when
// `callHost`; otherwise (at unload) lets them go without a word.
void AbortScripts(ScriptRequest* list, bool callHost);

}  // namespace embedding
