// Views through handles. A handle is never a pointer the library follows: it
// names a slot of a table and carries the serial number the slot was issued
// with, so a handle that is null, was never issued, or was destroyed finds
// no view. Serial numbers are never reused while the library is loaded.
// The table is read under a shared lock from any thread, and changed under
// the exclusive one.
#include "norvale_webview2.h"

#include <cstdint>
#include <cwchar>
#include <new>

#include "common/image_lifetime.h"
#include "embedding/default_view.h"
#include "embedding/environment.h"
#include "embedding/thread_context.h"
#include "embedding/view.h"

namespace embedding {
namespace {

constexpr int kIndexBits = 24;
constexpr UINT64 kIndexMask = (UINT64{1} << kIndexBits) - 1;
constexpr UINT64 kLastSerial = (UINT64{1} << (64 - kIndexBits)) - 1;

struct Slot {
  View* view;
  UINT64 serial;  // of the handle issued last from this slot; 0 never issued
  UINT32 next_free;
};

Slot* slots = nullptr;
UINT32 slotCount = 0;
UINT32 slotCapacity = 0;
UINT32 firstFree = UINT32_MAX;
UINT64 nextSerial = 1;

UINT64 Value(webview2_view handle) { return reinterpret_cast<UINT64>(handle); }

// The live view a handle names, or null. Under the views' lock.
View* Find(webview2_view handle) {
  const UINT64 value = Value(handle);
  const UINT64 index = value & kIndexMask;
  const UINT64 serial = value >> kIndexBits;
  if (serial == 0 || index >= slotCount || slots[index].serial != serial) return nullptr;
  return slots[index].view;
}

// A new handle for `view`, or null when memory (or the serial numbers) ran
// out. Under the exclusive lock.
webview2_view Issue(View* view) {
  if (nextSerial > kLastSerial) return nullptr;
  UINT32 index = firstFree;
  if (index != UINT32_MAX) {
    firstFree = slots[index].next_free;
  } else {
    if (slotCount > kIndexMask) return nullptr;
    if (slotCount == slotCapacity) {
      const UINT32 capacity = slotCapacity == 0 ? 8 : slotCapacity * 2;
      auto* grown = new (std::nothrow) Slot[capacity];
      if (grown == nullptr) return nullptr;
      for (UINT32 i = 0; i < slotCount; ++i) grown[i] = slots[i];
      delete[] slots;
      slots = grown;
      slotCapacity = capacity;
    }
    index = slotCount++;
  }
  slots[index].view = view;
  slots[index].serial = nextSerial++;
  return reinterpret_cast<webview2_view>((slots[index].serial << kIndexBits) | index);
}

void Retire(webview2_view handle) {
  const UINT32 index = static_cast<UINT32>(Value(handle) & kIndexMask);
  slots[index].view = nullptr;
  slots[index].next_free = firstFree;
  firstFree = index;
}

// The checks every call of a view starts with, in their order: the handle,
// then the view's thread (ended, then wrong). On the view's own thread the
// answer needs no call to the system.
HRESULT Check(webview2_view handle, View*& found, bool anyThread) {
  ThreadContext::RetireLeftover();
  AcquireSRWLockShared(&ViewsLock());
  View* view = Find(handle);
  HRESULT result = S_OK;
  if (view == nullptr) {
    result = E_HANDLE;
  } else if (ThreadContext::Current() != view->thread) {
    if (view->thread->Ended()) {
      result = RPC_E_DISCONNECTED;
    } else if (!anyThread) {
      result = RPC_E_WRONG_THREAD;
    }
  }
  ReleaseSRWLockShared(&ViewsLock());
  found = view;
  return result;
}

HRESULT ActOnHandle(webview2_view handle, Act act, const ActArguments& arguments, bool needsText) {
  View* view = nullptr;
  if (const HRESULT refusal = Check(handle, view, false)) return refusal;
  LibraryFrame frame(view->thread, LibraryFrame::kExport);
  if (needsText && arguments.text == nullptr) return E_INVALIDARG;
  // A handle view that failed answers its failure to every call, placing
  // included.
  return ActOnView(*view, act, arguments, WEBVIEW2_E_PENDING, false);
}

// A view that never got its handle, or whose handle is gone, leaves.
void Discard(View* view, Ending ending, HRESULT dispatchStatus) {
  EndDispatches(LetGoOfView(*view, ending), dispatchStatus);
  LeaveThread(*view);
  delete view;
}

}  // namespace

void ForEachHandleView(void (*visit)(View&, void*), void* argument) {
  for (UINT32 i = 0; i < slotCount; ++i) {
    if (slots[i].view != nullptr) visit(*slots[i].view, argument);
  }
}

}  // namespace embedding

using embedding::Act;
using embedding::ActArguments;

extern "C" {

HRESULT webview2_view_create(HWND host_window, const wchar_t* url, const webview2_options* options,
                             webview2_view* view) {
  using namespace embedding;
  if (view == nullptr) return E_INVALIDARG;
  *view = nullptr;
  if (host_window == nullptr || url == nullptr) return E_INVALIDARG;
  if (options != nullptr && options->size < sizeof(webview2_options)) return E_INVALIDARG;
  ThreadContext::RetireLeftover();
  ThreadContext* thread = ThreadContext::Acquire();
  if (thread == nullptr) return E_OUTOFMEMORY;
  View* made = new (std::nothrow) View();
  if (made == nullptr) return E_OUTOFMEMORY;
  JoinThread(*made, thread);
  LibraryFrame frame(thread, LibraryFrame::kExport);
  // The window carries this view's callbacks and dispatches.
  HRESULT result = thread->EnsureWindow();
  if (SUCCEEDED(result)) result = thread->EnterApartment();
  Creation* creation = nullptr;
  if (SUCCEEDED(result)) {
    creation = Creation::Make(made, thread, host_window, url, wcslen(url));
    if (creation != nullptr && options != nullptr && !creation->TakeOptions(*options)) {
      creation->Release();
      creation = nullptr;
    }
    if (creation == nullptr) result = E_OUTOFMEMORY;
  }
  if (SUCCEEDED(result)) {
    made->phase = Phase::Pending;
    made->creation.Attach(creation);
    result = StartCreation(*made, creation, options != nullptr ? options->browser_folder : nullptr,
                           options != nullptr ? options->user_data_folder : nullptr, true);
  }
  webview2_view handle = nullptr;
  if (SUCCEEDED(result)) {
    AcquireSRWLockExclusive(&ViewsLock());
    handle = Issue(made);
    ReleaseSRWLockExclusive(&ViewsLock());
    if (handle == nullptr) result = E_OUTOFMEMORY;
  }
  if (FAILED(result)) {
    // Nothing was promised: no callback is ever made for it.
    Discard(made, Ending::kUnload, E_ABORT);
    return result;
  }
  // A live handle view keeps the image mapped until it is destroyed: the
  // host may hold its handle past its own FreeLibrary, and the view's
  // window and records are the library's.
  common::EnterRuntimeShare();
  *view = handle;
  return S_OK;
}

HRESULT webview2_view_destroy(webview2_view handle) {
  using namespace embedding;
  ThreadContext::RetireLeftover();
  AcquireSRWLockExclusive(&ViewsLock());
  View* view = Find(handle);
  HRESULT result = S_OK;
  bool ended = false;
  if (view == nullptr) {
    result = E_HANDLE;
  } else if (ThreadContext::Current() != view->thread) {
    ended = view->thread->Ended();
    if (!ended) result = RPC_E_WRONG_THREAD;
  }
  // The handle is invalid before anything of the view ends.
  if (SUCCEEDED(result)) Retire(handle);
  ReleaseSRWLockExclusive(&ViewsLock());
  if (FAILED(result)) return result;
  if (ended) {
    // Its thread ended: its objects are left alone and nothing of it is
    // delivered; the dispatches still queued learn why, here.
    AcquireSRWLockExclusive(&ViewsLock());
    ThreadContext* thread = view->thread;
    Delivery* dispatches = LetGoOfView(*view, Ending::kAbandon);
    LeaveThread(*view);
    thread->ForgetIfEnded();
    ReleaseSRWLockExclusive(&ViewsLock());
    delete view;
    EndDispatches(dispatches, RPC_E_DISCONNECTED);
    // Inside the host's call, which keeps the image mapped.
    common::LeaveRuntimeShareNow();
    return S_OK;
  }
  {
    LibraryFrame frame(view->thread, LibraryFrame::kExport);
    Discard(view, Ending::kDestroy, E_ABORT);
  }
  common::LeaveRuntimeShareNow();
  return S_OK;
}

HRESULT webview2_view_navigate(webview2_view view, const wchar_t* url) {
  return embedding::ActOnHandle(view, Act::Navigate, ActArguments{.text = url}, true);
}

HRESULT webview2_view_navigate_to_string(webview2_view view, const wchar_t* html) {
  return embedding::ActOnHandle(view, Act::NavigateToString, ActArguments{.text = html}, true);
}

HRESULT webview2_view_execute_script(webview2_view view, const wchar_t* script, webview2_script_done_fn done,
                                     void* context) {
  return embedding::ActOnHandle(view, done != nullptr ? Act::ScriptWithResult : Act::ExecuteScript,
                        ActArguments{.text = script, .done = done, .context = context}, true);
}

HRESULT webview2_view_post_message(webview2_view view, const wchar_t* message_json) {
  return embedding::ActOnHandle(view, Act::PostMessage, ActArguments{.text = message_json}, true);
}

HRESULT webview2_view_set_bounds(webview2_view view, int x, int y, int width, int height) {
  return embedding::ActOnHandle(view, Act::Place,
                        ActArguments{.a = x,
                                     .b = y,
                                     .c = static_cast<LONG>(static_cast<UINT32>(x) + static_cast<UINT32>(width)),
                                     .d = static_cast<LONG>(static_cast<UINT32>(y) + static_cast<UINT32>(height))},
                        false);
}

HRESULT webview2_view_set_visible(webview2_view view, int visible) {
  return embedding::ActOnHandle(view, Act::Show, ActArguments{.a = visible}, false);
}

HRESULT webview2_view_focus(webview2_view view) { return embedding::ActOnHandle(view, Act::Focus, ActArguments{}, false); }

HRESULT webview2_view_dispatch(webview2_view handle, webview2_dispatch_fn fn, void* context) {
  using namespace embedding;
  // The lock is held until the dispatch is queued, so that a destroy, which
  // retires the handle first, finds it there.
  AcquireSRWLockShared(&ViewsLock());
  View* view = Find(handle);
  HRESULT result = S_OK;
  if (view == nullptr) {
    result = E_HANDLE;
  } else if (view->thread->SaidEnded()) {
    // Known without a call to the system; a thread cut short without saying
    // so is found by the next destroy, which ends the dispatch then.
    result = RPC_E_DISCONNECTED;
  } else if (fn == nullptr) {
    result = E_INVALIDARG;
  } else {
    auto* node = new (std::nothrow) Delivery();
    if (node == nullptr) {
      result = E_OUTOFMEMORY;
    } else {
      node->kind = DeliveryKind::Dispatch;
      node->view = view;
      node->fn = fn;
      node->context = context;
      if (!view->thread->HandOver(node)) {
        delete node;
        result = RPC_E_DISCONNECTED;
      }
    }
  }
  ReleaseSRWLockShared(&ViewsLock());
  return result;
}

}  // extern "C"
