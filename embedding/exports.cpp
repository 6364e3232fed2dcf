// The exports of the default view. Every outcome is the returned integer:
// nothing is logged and nothing unwinds across the boundary.
//
// The thread whose create starts a creation owns the default view until
// webview2_destroy, or until it ends. Other threads are refused before
// anything of the view is read: they see only which thread owns it, which
// they may claim when there is none (or it has ended). The owner is known
// by its own thread-local record, without a call to the system.
#include "norvale_webview2.h"

#include <cwchar>

#include "embedding/default_view.h"
#include "embedding/environment.h"
#include "embedding/thread_context.h"
#include "embedding/view.h"

namespace embedding {
namespace {

// Storage whose destructor never runs: the record must outlive the
// runtime's static destruction, which comes at unload whatever the thread
// or the reason.
union UnloadSafeView {
  constexpr UnloadSafeView() : value() {}
  ~UnloadSafeView() {}
  View value;
};

constinit UnloadSafeView defaultView;
// The record of the thread that owns the default view; null when none.
ThreadContext* volatile defaultOwner = nullptr;

enum class Caller { Nobody, Owner, Other };

// What is left of an owner that ended without webview2_destroy belongs to
// an apartment that is gone: let go of without a single call into it, and
// the default view has no owner again. Under the views' lock.
void ForgetEndedOwner(View& view) {
  ThreadContext* thread = view.thread;
  EndDispatches(LetGoOfView(view, Ending::kAbandon), RPC_E_DISCONNECTED);
  LeaveThread(view);
  thread->ForgetIfEnded();
  defaultOwner = nullptr;
}

Caller IdentifyCaller() {
  ThreadContext::RetireLeftover();
  ThreadContext* owner = defaultOwner;
  if (owner != nullptr && ThreadContext::Current() == owner) return Caller::Owner;
  if (owner == nullptr) return Caller::Nobody;
  AcquireSRWLockExclusive(&ViewsLock());
  Caller caller = Caller::Nobody;
  owner = defaultOwner;
  if (owner != nullptr) {
    if (owner->Ended()) {
      ForgetEndedOwner(defaultView.value);
    } else {
      caller = Caller::Other;
    }
  }
  ReleaseSRWLockExclusive(&ViewsLock());
  return caller;
}

// Makes the calling thread the owner. False when another thread got there
// first; E_OUTOFMEMORY in `result` when the thread's record cannot be had.
bool ClaimOwnership(HRESULT& result) {
  ThreadContext* thread = ThreadContext::Acquire();
  if (thread == nullptr) {
    result = E_OUTOFMEMORY;
    return false;
  }
  AcquireSRWLockExclusive(&ViewsLock());
  const bool claimed = defaultOwner == nullptr;
  if (claimed) {
    JoinThread(defaultView.value, thread);
    defaultOwner = thread;
  }
  ReleaseSRWLockExclusive(&ViewsLock());
  result = claimed ? S_OK : WEBVIEW2_BUSY;
  return claimed;
}

// The owner lets go of the default view; any thread may claim it next.
// Outside a frame, the thread's record retires at once when that was its
// last view; inside one, as the outermost frame ends.
void EndOwnership() {
  AcquireSRWLockExclusive(&ViewsLock());
  defaultOwner = nullptr;
  ReleaseSRWLockExclusive(&ViewsLock());
  ThreadContext* thread = defaultView.value.thread;
  LeaveThread(defaultView.value);
  thread->RetireIfDone();
}

// Every view call: refuses other threads and calls without their text, and
// otherwise acts on the view as its phase allows.
int ActOnDefaultView(Act act, const ActArguments& arguments) {
  switch (IdentifyCaller()) {
    case Caller::Owner: break;
    case Caller::Nobody: return WEBVIEW2_NOT_READY;
    case Caller::Other: return RPC_E_WRONG_THREAD;
  }
  View& view = defaultView.value;
  LibraryFrame frame(view.thread, LibraryFrame::kExport);
  const bool needsText = act < Act::Place;
  if (needsText && (arguments.text == nullptr || (act == Act::ScriptWithResult && arguments.done == nullptr))) {
    return WEBVIEW2_NOT_READY;
  }
  return ActOnView(view, act, arguments, WEBVIEW2_NOT_READY, true);
}

}  // namespace

View& DefaultView() { return defaultView.value; }

ThreadContext* DefaultViewOwner() { return defaultOwner; }

}  // namespace embedding

using embedding::Act;
using embedding::ActArguments;

extern "C" {

int webview2_create(HWND host_window, const wchar_t* url) {
  return webview2_create_with_options(host_window, url, nullptr);
}

int webview2_create_with_options(HWND host_window, const wchar_t* url, const webview2_options* options) {
  using namespace embedding;
  if (host_window == nullptr || url == nullptr) return WEBVIEW2_NOT_READY;
  // A record from an older header than this library's first one is not
  // read; a newer one is read as far as this library knows it.
  if (options != nullptr && options->size < sizeof(webview2_options)) return E_INVALIDARG;
  View& view = defaultView.value;

  bool claimed = false;
  for (;;) {
    const Caller caller = IdentifyCaller();
    if (caller == Caller::Other) return WEBVIEW2_BUSY;
    if (caller == Caller::Nobody) {
      HRESULT claim = S_OK;
      if (!ClaimOwnership(claim)) return claim;
      claimed = true;
    }
    if (view.phase == Phase::Pending || view.phase == Phase::Ready) return WEBVIEW2_BUSY;
    if (view.phase == Phase::Idle) break;
    // What the failed creation left goes first; the host's answers to its
    // scripts may change the view, so it is looked at again.
    LibraryFrame frame(view.thread, LibraryFrame::kExport);
    EndDispatches(LetGoOfView(view, Ending::kDestroy), E_ABORT);
  }
  ThreadContext* thread = view.thread;
  HRESULT prepared = options != nullptr ? thread->EnsureWindow() : S_OK;
  if (SUCCEEDED(prepared)) prepared = thread->EnterApartment();
  if (FAILED(prepared)) {
    if (claimed) EndOwnership();
    return prepared;
  }
  LibraryFrame frame(thread, LibraryFrame::kExport);
  view.phase = Phase::Pending;

  // A creation that cannot be made is passed on as a null handler; the
  // locator refuses it.
  Creation* creation = Creation::Make(&view, thread, host_window, url, wcslen(url));
  if (creation != nullptr && options != nullptr && !creation->TakeOptions(*options)) {
    creation->Release();
    creation = nullptr;
  }
  view.creation.Attach(creation);
  const HRESULT result = StartCreation(view, creation, options != nullptr ? options->browser_folder : nullptr,
                                       options != nullptr ? options->user_data_folder : nullptr, false);
  // A create that returned a failure is over: nothing is pending, and no
  // callback is ever made for it. The host's code may have run inside and
  // created anew; that creation stands.
  if (FAILED(result) && view.creation.Get() == creation) {
    EndDispatches(LetGoOfView(view, Ending::kDestroy), E_ABORT);
  }
  return FAILED(result) ? result : 0;
}

int webview2_resize(int width, int height) {
  return embedding::ActOnDefaultView(Act::Place, ActArguments{.c = width, .d = height});
}

int webview2_set_bounds(int x, int y, int width, int height) {
  // The far edges wrap like 32-bit arithmetic instead of overflowing: sizes
  // are passed on unchecked, as webview2_resize does.
  return embedding::ActOnDefaultView(
      Act::Place, ActArguments{.a = x,
                               .b = y,
                               .c = static_cast<LONG>(static_cast<UINT32>(x) + static_cast<UINT32>(width)),
                               .d = static_cast<LONG>(static_cast<UINT32>(y) + static_cast<UINT32>(height))});
}

int webview2_set_visible(int visible) { return embedding::ActOnDefaultView(Act::Show, ActArguments{.a = visible}); }

int webview2_focus(void) { return embedding::ActOnDefaultView(Act::Focus, ActArguments{}); }

int webview2_navigate(const wchar_t* url) { return embedding::ActOnDefaultView(Act::Navigate, ActArguments{.text = url}); }

int webview2_navigate_to_string(const wchar_t* html) {
  return embedding::ActOnDefaultView(Act::NavigateToString, ActArguments{.text = html});
}

int webview2_execute_script(const wchar_t* script) {
  return embedding::ActOnDefaultView(Act::ExecuteScript, ActArguments{.text = script});
}

int webview2_execute_script_with_result(const wchar_t* script, webview2_script_done_fn done, void* context) {
  return embedding::ActOnDefaultView(Act::ScriptWithResult,
                                     ActArguments{.text = script, .done = done, .context = context});
}

int webview2_post_message(const wchar_t* message_json) {
  return embedding::ActOnDefaultView(Act::PostMessage, ActArguments{.text = message_json});
}

const char* webview2_version(void) { return NORVALE_WEBVIEW2_VERSION_STRING; }

void webview2_destroy(void) {
  using namespace embedding;
  // Another thread neither owns what is held nor the apartment to balance.
  if (IdentifyCaller() != Caller::Owner) return;
  View& view = defaultView.value;
  ThreadContext* thread = view.thread;
  // The view is Idle before anything is called out: host code run from there
  // (the answers to scripts still out, or a runtime dispatching messages)
  // finds no view, and may create again. The view goes before the
  // controller that hosts it, and releasing our references is the whole
  // teardown. When the thread's last view has gone, its window is destroyed
  // and the COM initialisation balanced as this frame ends.
  LibraryFrame frame(thread, LibraryFrame::kExport);
  EndDispatches(LetGoOfView(view, Ending::kDestroy), E_ABORT);
  // Unless the host created again from inside, nobody owns the view now.
  if (view.phase == Phase::Idle && view.thread == thread && IdentifyCaller() == Caller::Owner) EndOwnership();
}

}  // extern "C"
