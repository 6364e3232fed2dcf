#include "embedding/creation.h"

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

Creation::~Creation() { InterlockedDecrement(&alive); }

void Creation::AddRef() { InterlockedIncrement(&references_); }

void Creation::Release() {
  if (InterlockedDecrement(&references_) == 0) delete this;
}

LONG Creation::Alive() { return InterlockedCompareExchange(&alive, 0, 0); }

}  // namespace embedding
