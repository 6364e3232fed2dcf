// The five exports. Every outcome is the returned integer: nothing is logged
// and nothing unwinds across the boundary.
//
// The thread whose webview2_create starts a creation owns the library until
// webview2_destroy, or until it ends. Other threads are refused before
// anything of the state is read: they see only the owner's identity, which
// they may claim when there is no owner (or it has ended).
#include "norvale_webview2.h"

#include <objbase.h>

#include <cwchar>

#include "common/com_ref.h"
#include "common/image_reference.h"
#include "embedding/creation_chain.h"
#include "embedding/embedding_state.h"
#include "embedding/user_data_folder.h"
#include "locator/create_environment.h"

namespace {

using embedding::Caller;
using embedding::EmbeddingState;

constexpr int kMissingOrNothing = -1;
constexpr int kAlreadyCreated = -2;

// Every export starts here. The host holds its own reference on this image
// while it calls, so references owed by objects the runtime let go of can
// go back now.
EmbeddingState& Enter() {
  common::GiveBackOwedImageReferences();
  return embedding::State();
}

// 0 when the calling thread owns the library; otherwise what a view
// operation answers: -1 when nobody does, RPC_E_WRONG_THREAD when another
// thread does.
int RefuseOtherThreads(EmbeddingState& state) {
  switch (embedding::IdentifyCaller(state)) {
    case Caller::Owner: return 0;
    case Caller::Nobody: return kMissingOrNothing;
    case Caller::Other: break;
  }
  return RPC_E_WRONG_THREAD;
}

// What a view operation answers while there is nothing to act on: the late
// failure of the creation when there was one, else -1 ("not yet").
int NotReady(const EmbeddingState& state) {
  return FAILED(state.late_failure) ? state.late_failure : kMissingOrNothing;
}

}  // namespace

// Each export that calls into the runtime holds its own reference on the
// object it calls through: the runtime may run the host's code inside the
// call, and that code may let go of the state's reference (webview2_destroy).
extern "C" {

int webview2_create(HWND host_window, const wchar_t* url) {
  using namespace embedding;
  EmbeddingState& state = Enter();
  if (host_window == nullptr || url == nullptr) return kMissingOrNothing;

  const Caller caller = IdentifyCaller(state);
  if (caller == Caller::Other) return kAlreadyCreated;
  const bool claimed = caller == Caller::Nobody;
  if (claimed && !ClaimOwnership(state)) return kAlreadyCreated;
  // A creation that failed late is over, even when it left a controller:
  // the new one gives it up.
  if (state.creation_pending || (state.controller && SUCCEEDED(state.late_failure))) return kAlreadyCreated;

  if (!state.com_initialized) {
    const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(result) && result != RPC_E_CHANGED_MODE) {
      if (claimed) EndOwnership(state);
      return result;
    }
    // A thread already in another kind of apartment is used as it is, and
    // is not ours to uninitialise later.
    state.com_initialized = SUCCEEDED(result);
  }
  // Whatever an earlier creation on this thread left (a failure the host
  // has seen) is given up: its completions no longer count, and what it
  // left is released once the new creation has started.
  AbandonCreation(state);
  common::ComRef<ICoreWebView2Controller> failedController;
  failedController.Attach(state.controller.Detach());
  common::ComRef<ICoreWebView2> failedView;
  failedView.Attach(state.webview.Detach());
  state.late_failure = S_OK;
  state.creation_pending = true;

  WideText userDataFolder;
  const HRESULT folderResult = GetUserDataFolder(userDataFolder);
  if (FAILED(folderResult)) {
    // Nothing was requested, so nothing will end the creation: end it here.
    state.creation_pending = false;
    return folderResult;
  }

  // A creation or handler that cannot be made is passed on as a null
  // handler; the locator refuses it, and creation_pending stays set as after
  // any immediate failure.
  Creation* creation = Creation::Make(host_window, url, wcslen(url));
  state.creation.Attach(creation);
  EnvironmentCompletedHandler* handler = creation != nullptr ? MakeEnvironmentCompletedHandler(creation) : nullptr;
  // The runtime may answer inside this call: the whole chain can be over
  // before it returns, and the host's code may have run. Nothing of the
  // state is touched after it.
  const HRESULT result = locator::CreateEnvironmentWithOptions(nullptr, userDataFolder.Get(), nullptr, handler);
  if (handler != nullptr) handler->Release();
  return FAILED(result) ? result : 0;
}

int webview2_resize(int width, int height) {
  EmbeddingState& state = Enter();
  if (const int refusal = RefuseOtherThreads(state)) return refusal;
  // The controller alone is enough: without a view it still places nothing
  // visible, but the host's sizing is kept.
  if (!state.controller) return NotReady(state);
  const common::ComRef<ICoreWebView2Controller> controller(state.controller);
  const RECT bounds = {0, 0, width, height};
  return controller->put_Bounds(bounds);
}

int webview2_navigate(const wchar_t* url) {
  EmbeddingState& state = Enter();
  if (const int refusal = RefuseOtherThreads(state)) return refusal;
  if (url == nullptr) return kMissingOrNothing;
  if (!state.webview) return NotReady(state);
  const common::ComRef<ICoreWebView2> view(state.webview);
  return view->Navigate(url);
}

int webview2_execute_script(const wchar_t* script) {
  EmbeddingState& state = Enter();
  if (const int refusal = RefuseOtherThreads(state)) return refusal;
  if (script == nullptr) return kMissingOrNothing;
  if (!state.webview) return NotReady(state);
  const common::ComRef<ICoreWebView2> view(state.webview);
  return view->ExecuteScript(script, nullptr);
}

void webview2_destroy(void) {
  using namespace embedding;
  EmbeddingState& state = Enter();
  // Another thread neither owns what is held nor the apartment to balance.
  if (IdentifyCaller(state) != Caller::Owner) return;
  // Completions still to come for the current creation change nothing now.
  AbandonCreation(state);
  // The state is emptied and the library let go of before the runtime hears
  // of it: releasing may run the host's code, which may start anew.
  common::ComRef<ICoreWebView2Controller> controller;
  controller.Attach(state.controller.Detach());
  common::ComRef<ICoreWebView2> view;
  view.Attach(state.webview.Detach());
  state.creation_pending = false;
  state.late_failure = S_OK;
  const bool uninitialize = state.com_initialized;
  state.com_initialized = false;
  EndOwnership(state);
  // The view before the controller that hosts it; releasing our references
  // is the whole teardown.
  view.Reset();
  controller.Reset();
  if (uninitialize) CoUninitialize();
}

}  // extern "C"
