#include "embedding/script_requests.h"

#include <cwchar>
#include <new>

#include "embedding/runtime_call.h"
#include "embedding/view.h"

namespace embedding {
namespace {

constexpr common::HandlerTable<HRESULT, LPCWSTR> kTable =
    common::MakeHandlerTable<HRESULT, LPCWSTR>(&ScriptRequest::Invoke);
constexpr common::RuntimeObjectKind kKind = {&IID_ICoreWebView2ExecuteScriptCompletedHandler, nullptr,
                                             &ScriptRequest::Destroy};

// A copy of a result, or why there is none: failures carry no text.
HRESULT CopyResult(HRESULT result, const wchar_t* json, WideText& text) {
  text.Reset();
  if (FAILED(result)) return result;
  if (json == nullptr) json = L"";
  return text.Assign(json, wcslen(json)) ? result : E_OUTOFMEMORY;
}

}  // namespace

ScriptRequest::ScriptRequest() : RuntimeObject(&kTable, &kKind) {}

void ScriptRequest::Destroy(common::RuntimeObject* object) { delete static_cast<ScriptRequest*>(object); }

void ScriptRequest::Record(HRESULT result, const wchar_t* json, bool borrow) {
  borrowed_ = nullptr;
  if (borrow && SUCCEEDED(result)) {
    answer_.first = result;
    answer_.text.Reset();
    borrowed_ = json != nullptr ? json : L"";
    return;
  }
  answer_.first = CopyResult(result, json, answer_.text);
}

void ScriptRequest::KeepBorrowedText() {
  const wchar_t* text = borrowed_;
  borrowed_ = nullptr;
  answer_.first = CopyResult(answer_.first, text, answer_.text);
}

void ScriptRequest::Unlink(View& view) {
  (prev_ != nullptr ? prev_->next_ : view.scripts_head) = next_;
  (next_ != nullptr ? next_->prev_ : view.scripts_tail) = prev_;
  prev_ = next_ = nullptr;
}

HRESULT STDMETHODCALLTYPE ScriptRequest::Invoke(common::RuntimeObject* object, HRESULT errorCode, LPCWSTR json) {
  auto* self = static_cast<ScriptRequest*>(object);
  Creation& creation = *self->creation_.Get();
  bool keepText = false;
  {
    RuntimeCall call(creation);
    if (!call.OnOwnThread()) {
      if (RuntimeCall::Retired(creation)) return S_OK;
      // On a wrong thread nothing of the request is read: a copy of the
      // answer goes to the view's thread, which decides there.
      auto* node = new (std::nothrow) Delivery();
      if (node == nullptr) return S_OK;
      node->kind = DeliveryKind::RemoteScriptDone;
      node->first = CopyResult(errorCode, json, node->text);
      node->creation.Copy(&creation);
      node->request = self;
      self->Hold();
      if (!creation.Thread()->HandOver(node)) {
        self->Drop();
        delete node;
      }
      return S_OK;
    }
    // Answered already (twice, late), or given up by the host: destroy or a
    // newer create have answered it, or it was never accepted.
    if (self->answeredInside_ || (self->stage_ != Stage::Submitting && self->stage_ != Stage::Pending) ||
        creation.Abandoned()) {
      return S_OK;
    }
    ThreadContext& thread = *call.Thread();
    if (self->stage_ == Stage::Submitting) {
      // Inside the request: the export queues the answer once it has accepted.
      self->Record(errorCode, json, false);
      self->answeredInside_ = true;
      return S_OK;
    }
    // Made from the runtime's own message dispatch with nothing of ours
    // below: the answer reaches the host as this call ends, so the runtime's
    // text is handed over as it is, without a copy.
    const bool borrow = thread.depth == 1 && thread.draining == 0;
    self->Record(errorCode, json, borrow);
    self->stage_ = Stage::Queued;
    thread.Queue(&self->answer_);
    keepText = true;
  }
  // Still waiting once the call ends (a callback before it kept the drain
  // from reaching it): the text must outlive the runtime's.
  if (keepText && self->stage_ == Stage::Queued && self->borrowed_ != nullptr) self->KeepBorrowedText();
  return S_OK;
}

HRESULT SubmitScript(View& view, ICoreWebView2* webview, const wchar_t* script, webview2_script_done_fn done,
                     void* context) {
  auto* request = new (std::nothrow) ScriptRequest();
  if (request == nullptr) return E_OUTOFMEMORY;
  Creation* creation = view.creation.Get();
  request->creation_.Copy(creation);
  request->done_ = done;
  request->context_ = context;
  request->answer_.kind = DeliveryKind::ScriptDone;
  request->answer_.request = request;
  request->answer_.view = &view;

  HRESULT result = webview->ExecuteScript(script, request->As<ICoreWebView2ExecuteScriptCompletedHandler>());
  // Host code may have run inside the request: what the host did there
  // stands, and a request it overtook is not accepted (no callback).
  if (SUCCEEDED(result)) {
    if (!creation->Current()) {
      result = E_ABORT;
    } else if (view.phase != Phase::Ready) {
      result = PhaseRefusal(view, false, E_ABORT);
    }
  }
  if (FAILED(result)) {
    request->stage_ = ScriptRequest::Stage::Finished;
    request->Release();
    return result;
  }
  // The view's list keeps it by the library's own count; the maker's
  // reference goes.
  request->Hold();
  request->prev_ = view.scripts_tail;
  (view.scripts_tail != nullptr ? view.scripts_tail->next_ : view.scripts_head) = request;
  view.scripts_tail = request;
  if (request->answeredInside_) {
    request->stage_ = ScriptRequest::Stage::Queued;
    view.thread->Queue(&request->answer_);
  } else {
    request->stage_ = ScriptRequest::Stage::Pending;
  }
  request->Release();
  return S_OK;
}

void FailScripts(View& view, HRESULT failure) {
  for (ScriptRequest* request = view.scripts_head; request != nullptr; request = request->next_) {
    if (request->stage_ != ScriptRequest::Stage::Pending) continue;
    request->Record(failure, nullptr, false);
    request->stage_ = ScriptRequest::Stage::Queued;
    view.thread->Queue(&request->answer_);
  }
}

void AnswerScript(View& view, ScriptRequest* request) {
  // Off the list first: the host's callback may destroy, and the request
  // must not be answered twice.
  request->Unlink(view);
  request->stage_ = ScriptRequest::Stage::Finished;
  request->done_(request->context_, request->answer_.first, request->Text());
  request->borrowed_ = nullptr;
  request->Drop();
}

void AcceptHandedOverAnswer(View& view, ScriptRequest* request, HRESULT result, WideText& text) {
  if (request->stage_ != ScriptRequest::Stage::Pending || !request->creation_->Current()) return;
  request->answer_.first = result;
  request->answer_.text.Swap(text);
  AnswerScript(view, request);
}

ScriptRequest* TakeScripts(View& view) {
  ScriptRequest* list = view.scripts_head;
  view.scripts_head = view.scripts_tail = nullptr;
  return list;
}

void AbortScripts(ScriptRequest* list, bool callHost) {
  while (list != nullptr) {
    ScriptRequest* request = list;
    list = request->next_;
    request->prev_ = request->next_ = nullptr;
    request->stage_ = ScriptRequest::Stage::Finished;
    request->borrowed_ = nullptr;
    if (callHost) request->done_(request->context_, E_ABORT, nullptr);
    request->Drop();
  }
}

}  // namespace embedding
