#include "embedding/script_requests.h"

#include <cwchar>
#include <new>

#include "common/image_reference.h"
#include "embedding/embedding_state.h"

namespace embedding {

void ScriptRequest::Record(HRESULT result, const wchar_t* json) {
  answer_.first = result;
  answer_.text.Reset();
  if (FAILED(result)) return;
  if (json == nullptr) json = L"";
  if (!answer_.text.Assign(json, wcslen(json))) answer_.first = E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE ScriptRequest::Invoke(HRESULT errorCode, LPCWSTR resultObjectAsJson) {
  // The runtime holds this handler while it calls: references owed by
  // objects it let go of earlier can go back safely now.
  common::GiveBackOwedImageReferences();
  // Answered already (twice, late), or given up by the host: destroy or a
  // newer create have answered it, or it was never accepted.
  if (answeredInside_ || (stage_ != Stage::Submitting && stage_ != Stage::Pending) || creation_->Abandoned()) {
    return S_OK;
  }
  LibraryFrame frame(LibraryFrame::kRuntimeCall);
  Record(errorCode, resultObjectAsJson);
  if (stage_ == Stage::Submitting) {
    // Inside the request: the export queues the answer once it has accepted.
    answeredInside_ = true;
    return S_OK;
  }
  stage_ = Stage::Queued;
  Queue(State(), &answer_);
  return S_OK;
}

int SubmitScript(EmbeddingState& state, ICoreWebView2* view, const wchar_t* script, webview2_script_done_fn done,
                 void* context) {
  auto* request = new (std::nothrow) ScriptRequest();
  if (request == nullptr) return E_OUTOFMEMORY;
  Creation* creation = state.creation.Get();
  request->creation_.Copy(creation);
  request->done_ = done;
  request->context_ = context;
  request->answer_.kind = DeliveryKind::ScriptDone;
  request->answer_.request = request;

  HRESULT result = view->ExecuteScript(script, request);
  // Host code may have run inside the request: what the host did there
  // stands, and a request it overtook is not accepted (no callback).
  if (SUCCEEDED(result)) {
    if (creation->Abandoned() || state.creation.Get() != creation) {
      result = E_ABORT;
    } else if (state.process_failed) {
      result = WEBVIEW2_E_PROCESS_FAILED;
    } else if (FAILED(state.late_failure)) {
      result = state.late_failure;
    }
  }
  if (FAILED(result)) {
    request->stage_ = ScriptRequest::Stage::Finished;
    request->Release();
    return result;
  }
  // The list of requests still out takes our reference; oldest first.
  ScriptRequest** slot = &state.scripts;
  while (*slot != nullptr) slot = &(*slot)->next_;
  *slot = request;
  if (request->answeredInside_) {
    request->stage_ = ScriptRequest::Stage::Queued;
    Queue(state, &request->answer_);
  } else {
    request->stage_ = ScriptRequest::Stage::Pending;
  }
  return 0;
}

void FailScripts(EmbeddingState& state, HRESULT failure) {
  for (ScriptRequest* request = state.scripts; request != nullptr; request = request->next_) {
    if (request->stage_ != ScriptRequest::Stage::Pending) continue;
    request->Record(failure, nullptr);
    request->stage_ = ScriptRequest::Stage::Queued;
    Queue(state, &request->answer_);
  }
}

void AnswerScript(EmbeddingState& state, ScriptRequest* request) {
  // Off the list first: the host's callback may destroy, and the request
  // must not be answered twice.
  for (ScriptRequest** slot = &state.scripts; *slot != nullptr; slot = &(*slot)->next_) {
    if (*slot != request) continue;
    *slot = request->next_;
    request->next_ = nullptr;
    request->stage_ = ScriptRequest::Stage::Finished;
    request->done_(request->context_, request->answer_.first, request->answer_.text.Get());
    request->Release();
    return;
  }
}

ScriptRequest* TakeScripts(EmbeddingState& state) {
  ScriptRequest* list = state.scripts;
  state.scripts = nullptr;
  return list;
}

void AbortScripts(ScriptRequest* list, bool callHost) {
  while (list != nullptr) {
    ScriptRequest* request = list;
    list = request->next_;
    request->next_ = nullptr;
    request->stage_ = ScriptRequest::Stage::Finished;
    if (callHost) request->done_(request->context_, E_ABORT, nullptr);
    request->Release();
  }
}

}  // namespace embedding
