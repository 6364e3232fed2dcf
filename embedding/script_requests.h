// Scripts run with a result: each accepted request gets exactly one answer
// for the host, whatever the runtime does. The answer is the runtime's first
// report; or the view's failure when the creation or the browser's process
// fails first; or E_ABORT, made inside destroy or a newer create before they
// return. A second report, a report after the answer and a report that never
// comes change nothing.
//
// The view keeps its requests still out in a list linked both ways: adding
// one and answering one cost the same however many are out and in whatever
// order the runtime answers. A request the list keeps is held by the
// library's own count, which never keeps the image mapped.
#pragma once

#include <windows.h>

#include "common/runtime_object.h"
#include "embedding/thread_context.h"
#include "embedding/wide_text.h"
#include "runtime/webview2_interfaces.h"

namespace embedding {

struct View;

class ScriptRequest final : public common::RuntimeObject {
 public:
  // A hold of the library's own, taken for a node handed over from another
  // thread; the node gives it back.
  void DropHold() { Drop(); }

  // The runtime's call with the answer, and the end of the object.
  static HRESULT STDMETHODCALLTYPE Invoke(common::RuntimeObject* object, HRESULT errorCode, LPCWSTR json);
  static void Destroy(common::RuntimeObject* object);

 private:
  friend HRESULT SubmitScript(View&, ICoreWebView2*, const wchar_t*, webview2_script_done_fn, void*);
  friend void FailScripts(View&, HRESULT);
  friend void AnswerScript(View&, ScriptRequest*);
  friend void AcceptHandedOverAnswer(View&, ScriptRequest*, HRESULT, WideText&);
  friend void AbortScripts(ScriptRequest*, bool);
  friend ScriptRequest* TakeScripts(View&);

  enum class Stage : unsigned char {
    Submitting,  // inside ExecuteScript: not accepted yet
    Pending,     // accepted, waiting for the runtime
    Queued,      // its answer waits in the delivery queue
    Finished,    // answered, or never accepted
  };

  ScriptRequest();
  // Keeps the first answer: a result is borrowed from the runtime for the
  // length of its call, or copied; a failure carries no text. Memory short
  // for the copy: the answer becomes E_OUTOFMEMORY.
  void Record(HRESULT result, const wchar_t* json, bool borrow);
  // Ends borrowing: copies the borrowed text, once the runtime's call ends
  // before the answer reached the host.
  void KeepBorrowedText();
  void Unlink(View& view);
  const wchar_t* Text() const { return borrowed_ != nullptr ? borrowed_ : answer_.text.Get(); }

  common::ComRef<Creation> creation_;
  webview2_script_done_fn done_ = nullptr;
  void* context_ = nullptr;
  Stage stage_ = Stage::Submitting;
  bool answeredInside_ = false;
  ScriptRequest* prev_ = nullptr;  // the view's list of requests still out
  ScriptRequest* next_ = nullptr;
  const wchar_t* borrowed_ = nullptr;
  Delivery answer_;
};

// Runs `script` on `view`'s web view `webview` (held by the caller) for its
// current creation. S_OK once accepted: `done` (when not null) is then called
// exactly once. Otherwise it never is, and the result says why:
// E_OUTOFMEMORY, the runtime's refusal, E_ABORT when the host destroyed or
// re-created inside the request, or the view's failure when it failed there.
HRESULT SubmitScript(View& view, ICoreWebView2* webview, const wchar_t* script, webview2_script_done_fn done,
                     void* context);
// Every request still waiting for the runtime is answered `failure`, queued.
void FailScripts(View& view, HRESULT failure);
// Makes the queued answer of `request` to the host (from the drain).
void AnswerScript(View& view, ScriptRequest* request);
// An answer the runtime gave on another thread, taken up on the view's own.
void AcceptHandedOverAnswer(View& view, ScriptRequest* request, HRESULT result, WideText& text);
// Takes the list of requests still out from the view (its queued answers
// must have been taken first); the caller ends them with AbortScripts.
ScriptRequest* TakeScripts(View& view);
// Answers each request of `list` E_ABORT at once, oldest first, when
// `callHost`; otherwise (at unload) lets them go without a word.
void AbortScripts(ScriptRequest* list, bool callHost);

}  // namespace embedding
