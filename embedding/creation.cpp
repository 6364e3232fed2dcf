#include "embedding/creation.h"

#include <cwchar>
#include <new>

namespace embedding {
namespace {

volatile LONG alive = 0;

}  // namespace

Creation* Creation::Make(HWND hostWindow, const wchar_t* url, size_t length) {
  Creation* creation = new (std::nothrow) Creation();
  if (creation == nullptr) return nullptr;
  InterlockedIncrement(&alive);
  creation->host_window_ = hostWindow;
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
  return script == nullptr || document_script_.Assign(script, wcslen(script));
}

Creation::~Creation() { InterlockedDecrement(&alive); }

void Creation::AddRef() { InterlockedIncrement(&references_); }

void Creation::Release() {
  if (InterlockedDecrement(&references_) == 0) delete this;
}

LONG Creation::Alive() { return InterlockedCompareExchange(&alive, 0, 0); }

}  // namespace embedding
