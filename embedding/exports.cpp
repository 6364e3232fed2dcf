// The exports. Every outcome is the returned integer: nothing is logged
// and nothing unwinds across the boundary.
//
// The thread whose webview2_create starts a creation owns the library until
// webview2_destroy, or until it ends. Other threads are refused before
// anything of the state is read: they see only the owner's identity, which
// they may claim when there is no owner (or it has ended).
//
// Each export calls through its own reference to the runtime object it uses:
// the runtime may run host code inside the call, and that code may destroy.
// Callbacks the runtime causes inside an export are delivered after it
// returned (see LibraryFrame).
#include "norvale_webview2.h"

#include <objbase.h>

#include <cwchar>

#include "common/com_ref.h"
#include "common/image_reference.h"
#include "embedding/creation_chain.h"
#include "embedding/embedding_state.h"
#include "embedding/host_delivery.h"
#include "embedding/script_requests.h"
#include "embedding/user_data_folder.h"
#include "locator/create_environment.h"

namespace {

using common::ComRef;
using embedding::Caller;
using embedding::EmbeddingState;
using embedding::LibraryFrame;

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
    case Caller::Nobody: return WEBVIEW2_NOT_READY;
    case Caller::Other: break;
  }
  return RPC_E_WRONG_THREAD;
}

// What a view operation answers while there is nothing to act on: the late
// failure of the creation when there was one, else -1 ("not yet").
int NotReady(const EmbeddingState& state) {
  return FAILED(state.late_failure) ? state.late_failure : WEBVIEW2_NOT_READY;
}

// What the view calls do; the placement calls need only the controller.
enum class Act : unsigned char { Navigate, NavigateToString, ExecuteScript, ScriptWithResult, PostMessage, Place, Show, Focus };

// Every view call: refuses other threads and calls without their text,
// answers for a view that is not there or failed, and otherwise calls the
// runtime through a reference of its own.
int ActOnView(Act act, const wchar_t* text, LONG a = 0, LONG b = 0, LONG c = 0, LONG d = 0,
              webview2_script_done_fn done = nullptr, void* context = nullptr) {
  EmbeddingState& state = Enter();
  if (const int refusal = RefuseOtherThreads(state)) return refusal;
  LibraryFrame frame(LibraryFrame::kExport);
  const bool placement = act >= Act::Place;
  if (!placement && (text == nullptr || (act == Act::ScriptWithResult && done == nullptr))) return WEBVIEW2_NOT_READY;
  if (state.process_failed) return WEBVIEW2_E_PROCESS_FAILED;
  if (placement) {
    // Without a view the controller places nothing visible, but the host's
    // choice is kept.
    if (!state.controller) return NotReady(state);
    ComRef<ICoreWebView2Controller> controller;
    controller.Copy(state.controller.Get());
    switch (act) {
      case Act::Place:
        return controller->put_Bounds(RECT{a, b, c, d});
      case Act::Show:
        return controller->put_IsVisible(a != 0 ? TRUE : FALSE);
      default:
        // 0: a programmatic move, not to the next or previous element.
        return controller->MoveFocus(0);
    }
  }
  if (!state.webview || FAILED(state.late_failure)) return NotReady(state);
  ComRef<ICoreWebView2> view;
  view.Copy(state.webview.Get());
  switch (act) {
    case Act::Navigate:
      return view->Navigate(text);
    case Act::NavigateToString:
      return view->NavigateToString(text);
    case Act::ExecuteScript:
      return view->ExecuteScript(text, nullptr);
    case Act::ScriptWithResult: {
      // The answer may have to wait for the message loop: the window that
      // carries it is made before the request goes out.
      const HRESULT windowResult = embedding::EnsureDeliveryWindow(state);
      if (FAILED(windowResult)) return windowResult;
      return embedding::SubmitScript(state, view.Get(), text, done, context);
    }
    default:
      return view->PostWebMessageAsJson(text);
  }
}

}  // namespace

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
  EmbeddingState& state = Enter();

  bool claimed = false;
  for (;;) {
    const Caller caller = IdentifyCaller(state);
    if (caller == Caller::Other) return WEBVIEW2_BUSY;
    if (caller == Caller::Nobody) {
      if (!ClaimOwnership(state)) return WEBVIEW2_BUSY;
      claimed = true;
    }
    // A creation that failed late, or whose browser process failed, is
    // over, even when it left a controller: the new one gives it up.
    if (state.creation_pending || (state.controller && SUCCEEDED(state.late_failure) && !state.process_failed)) {
      return WEBVIEW2_BUSY;
    }
    if (!state.controller && !state.webview && state.scripts == nullptr && state.queue_head == nullptr) break;
    // What the failed creation left goes first; the host's answers to its
    // scripts may change the state, so it is looked at again.
    LetGoOfView(state);
  }

  if (options != nullptr) {
    const HRESULT windowResult = EnsureDeliveryWindow(state);
    if (FAILED(windowResult)) {
      if (claimed) EndOwnership(state);
      return windowResult;
    }
  }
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
  LibraryFrame frame(LibraryFrame::kExport);
  // Whatever an earlier creation on this thread left (a failure the host
  // has seen) is given up: its completions no longer count.
  AbandonCreation(state);
  state.late_failure = S_OK;
  state.creation_pending = true;

  // The host's folder is taken as given; the runtime makes it when needed.
  const wchar_t* userDataFolder = options != nullptr ? options->user_data_folder : nullptr;
  WideText derivedFolder;
  if (userDataFolder == nullptr) {
    const HRESULT folderResult = GetUserDataFolder(derivedFolder);
    if (FAILED(folderResult)) {
      // Nothing was requested, so nothing will end the creation: end it here.
      state.creation_pending = false;
      return folderResult;
    }
    userDataFolder = derivedFolder.Get();
  }

  // A creation or handler that cannot be made is passed on as a null
  // handler; the locator refuses it, and creation_pending stays set as after
  // any immediate failure.
  Creation* creation = Creation::Make(host_window, url, wcslen(url));
  if (creation != nullptr && options != nullptr && !creation->TakeOptions(*options)) {
    creation->Release();
    creation = nullptr;
  }
  state.creation.Attach(creation);
  EnvironmentCompletedHandler* handler = creation != nullptr ? MakeEnvironmentCompletedHandler(creation) : nullptr;
  // The runtime may answer inside this call: the whole chain can be over
  // before it returns, and the host's code may have run. Nothing of the
  // state is touched after it.
  const HRESULT result = locator::CreateEnvironmentWithOptions(
      options != nullptr ? options->browser_folder : nullptr, userDataFolder, nullptr, handler);
  if (handler != nullptr) handler->Release();
  return FAILED(result) ? result : 0;
}

int webview2_resize(int width, int height) { return ActOnView(Act::Place, nullptr, 0, 0, width, height); }

int webview2_set_bounds(int x, int y, int width, int height) {
  // The far edges wrap like 32-bit arithmetic instead of overflowing: sizes
  // are passed on unchecked, as webview2_resize does.
  return ActOnView(Act::Place, nullptr, x, y, static_cast<LONG>(static_cast<UINT32>(x) + static_cast<UINT32>(width)),
                   static_cast<LONG>(static_cast<UINT32>(y) + static_cast<UINT32>(height)));
}

int webview2_set_visible(int visible) { return ActOnView(Act::Show, nullptr, visible); }

int webview2_focus(void) { return ActOnView(Act::Focus, nullptr); }

int webview2_navigate(const wchar_t* url) { return ActOnView(Act::Navigate, url); }

int webview2_navigate_to_string(const wchar_t* html) { return ActOnView(Act::NavigateToString, html); }

int webview2_execute_script(const wchar_t* script) { return ActOnView(Act::ExecuteScript, script); }

int webview2_execute_script_with_result(const wchar_t* script, webview2_script_done_fn done, void* context) {
  return ActOnView(Act::ScriptWithResult, script, 0, 0, 0, 0, done, context);
}

int webview2_post_message(const wchar_t* message_json) { return ActOnView(Act::PostMessage, message_json); }

void webview2_destroy(void) {
  EmbeddingState& state = Enter();
  // Another thread neither owns what is held nor the apartment to balance.
  if (embedding::IdentifyCaller(state) != Caller::Owner) return;
  const bool uninitialize = state.com_initialized;
  {
    LibraryFrame frame(LibraryFrame::kExport);
    // The state is empty before anything is called out: host code run from
    // there (the answers to scripts still out, or a runtime dispatching
    // messages) finds no view, and may create again.
    state.creation_pending = false;
    state.late_failure = S_OK;
    state.com_initialized = false;
    const HWND window = state.delivery_window;
    state.delivery_window = nullptr;
    state.drain_posted = false;
    // Completions still to come for the current creation change nothing
    // now; the view goes before the controller that hosts it, and
    // releasing our references is the whole teardown.
    embedding::LetGoOfView(state);
    embedding::DestroyDeliveryWindow(window);
  }
  if (uninitialize) CoUninitialize();
  // The handlers the runtime let go of above owe their references on the
  // image; the host's own reference keeps it mapped while this call runs.
  common::GiveBackOwedImageReferences();
  // Unless the host created again from inside, nobody owns the library now.
  if (!state.creation && !state.creation_pending && embedding::IdentifyCaller(state) == Caller::Owner) {
    embedding::EndOwnership(state);
  }
}

}  // extern "C"
