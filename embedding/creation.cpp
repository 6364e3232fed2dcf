/*
 * Builds a creation, copies the host's options into it, counts its references across threads and
 * records a failure reported from another thread. Make takes a hold on the thread context, which
 * the destructor drops once the last reference goes.
 */
#include "embedding/creation.h"

#include <cwchar>
#include <new>

#include "embedding/thread_context.h"
#include "embedding/view.h"

namespace embedding {

Creation* Creation::Make(View* view, ThreadContext* thread, HWND hostWindow, const wchar_t* url, size_t length) {
  Creation* creation = new (std::nothrow) Creation();
  if (creation == nullptr) return nullptr;
  creation->view_ = view;
  creation->thread_ = thread;
  thread->Hold();
  creation->host_window_ = hostWindow;
  // Release frees the half-built creation, and its destructor drops the thread hold taken just
  // above.
  if (!creation->start_url_.Assign(url, length)) {
    creation->Release();
    return nullptr;
  }
  return creation;
}

bool Creation::TakeOptions(const webview2_options& options) {
  has_options_ = true;
  callbacks_.context = options.context;
  callbacks_.on_ready = options.on_ready;
  callbacks_.on_failed = options.on_failed;
  callbacks_.on_navigation_completed = options.on_navigation_completed;
  callbacks_.on_message = options.on_message;
  const wchar_t* script = options.document_script;
  // A null script leaves the copy empty and still succeeds.
  return script == nullptr || document_script_.Assign(script, wcslen(script));
}

Creation::~Creation() {
  if (thread_ != nullptr) thread_->Drop();
}

void Creation::AddRef() { InterlockedIncrement(&references_); }

void Creation::Release() {
  if (InterlockedDecrement(&references_) == 0) delete this;
}

bool Creation::Current() const { return !abandoned_ && view_->creation.Get() == this; }

// Stores only while the value is still S_OK, so a second failure leaves the first in place.
void Creation::SetRemoteFailure(HRESULT failure) { InterlockedCompareExchange(&remote_failure_, failure, S_OK); }

HRESULT Creation::RemoteFailure() const { return remote_failure_; }

}  // namespace embedding
