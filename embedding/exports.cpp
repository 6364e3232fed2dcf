// The exports. Every outcome is the returned integer: nothing is logged
// and nothing unwinds across the boundary.
//
// The thread whose webview2_create starts a creation owns the library until
// webview2_destroy. Other threads are refused before anything of the state
// is read: they see only `owner_thread`, which they may claim when it is 0.
#include "norvale_webview2.h"

#include <objbase.h>

#include <cwchar>

#include "embedding/creation_chain.h"
#include "embedding/embedding_state.h"
#include "embedding/user_data_folder.h"
#include "locator/create_environment.h"

namespace {

using embedding::EmbeddingState;

// 0 when the calling thread owns the library; otherwise what a view
// operation answers: -1 when nobody does, RPC_E_WRONG_THREAD when another
// thread does.
int RefuseOtherThreads(const EmbeddingState& state) {
  const DWORD owner = state.owner_thread.load(std::memory_order_acquire);
  if (owner == 0) return WEBVIEW2_NOT_READY;
  return owner == GetCurrentThreadId() ? 0 : RPC_E_WRONG_THREAD;
}

// What a view operation answers while there is nothing to act on: the late
// failure of the creation when there was one, else -1 ("not yet").
int NotReady(const EmbeddingState& state) {
  return FAILED(state.late_failure) ? state.late_failure : WEBVIEW2_NOT_READY;
}

}  // namespace

extern "C" {

int webview2_create(HWND host_window, const wchar_t* url) {
  return webview2_create_with_options(host_window, url, nullptr);
}

int webview2_create_with_options(HWND host_window, const wchar_t* url, const webview2_options* options) {
  using namespace embedding;
  if (host_window == nullptr || url == nullptr) return WEBVIEW2_NOT_READY;
  // Not built yet: only the plain creation.
  if (options != nullptr) return E_NOTIMPL;
  EmbeddingState& state = State();

  const DWORD self = GetCurrentThreadId();
  DWORD owner = 0;
  const bool claimed = state.owner_thread.compare_exchange_strong(owner, self, std::memory_order_acquire);
  if (!claimed && owner != self) return WEBVIEW2_BUSY;
  if (state.controller || state.creation_pending) return WEBVIEW2_BUSY;

  if (!state.com_initialized) {
    const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(result) && result != RPC_E_CHANGED_MODE) {
      if (claimed) state.owner_thread.store(0, std::memory_order_release);
      return result;
    }
    // A thread already in another kind of apartment is used as it is, and
    // is not ours to uninitialise later.
    state.com_initialized = SUCCEEDED(result);
  }
  // Whatever an earlier creation on this thread left (a failure the host
  // has seen) is given up: its completions no longer count.
  AbandonCreation(state);
  state.late_failure = S_OK;
  state.host_window = host_window;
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
  // before it returns.
  const HRESULT result = locator::CreateEnvironmentWithOptions(nullptr, userDataFolder.Get(), nullptr, handler);
  if (handler != nullptr) handler->Release();
  return FAILED(result) ? result : 0;
}

int webview2_resize(int width, int height) {
  EmbeddingState& state = embedding::State();
  if (const int refusal = RefuseOtherThreads(state)) return refusal;
  // The controller alone is enough: without a view it still places nothing
  // visible, but the host's sizing is kept.
  if (!state.controller) return NotReady(state);
  const RECT bounds = {0, 0, width, height};
  return state.controller->put_Bounds(bounds);
}

int webview2_navigate(const wchar_t* url) {
  EmbeddingState& state = embedding::State();
  if (const int refusal = RefuseOtherThreads(state)) return refusal;
  if (url == nullptr) return WEBVIEW2_NOT_READY;
  if (!state.webview) return NotReady(state);
  return state.webview->Navigate(url);
}

int webview2_execute_script(const wchar_t* script) {
  EmbeddingState& state = embedding::State();
  if (const int refusal = RefuseOtherThreads(state)) return refusal;
  if (script == nullptr) return WEBVIEW2_NOT_READY;
  if (!state.webview) return NotReady(state);
  return state.webview->ExecuteScript(script, nullptr);
}

int webview2_execute_script_with_result(const wchar_t* script, webview2_script_done_fn done, void* context) {
  // Not built yet: nothing is accepted, so `done` is never called.
  EmbeddingState& state = embedding::State();
  if (const int refusal = RefuseOtherThreads(state)) return refusal;
  if (script == nullptr || done == nullptr) return WEBVIEW2_NOT_READY;
  if (!state.webview) return NotReady(state);
  return E_NOTIMPL;
}

int webview2_post_message(const wchar_t* message_json) {
  EmbeddingState& state = embedding::State();
  if (const int refusal = RefuseOtherThreads(state)) return refusal;
  if (message_json == nullptr) return WEBVIEW2_NOT_READY;
  if (!state.webview) return NotReady(state);
  return state.webview->PostWebMessageAsJson(message_json);
}

int webview2_navigate_to_string(const wchar_t* html) {
  EmbeddingState& state = embedding::State();
  if (const int refusal = RefuseOtherThreads(state)) return refusal;
  if (html == nullptr) return WEBVIEW2_NOT_READY;
  if (!state.webview) return NotReady(state);
  return state.webview->NavigateToString(html);
}

int webview2_set_bounds(int x, int y, int width, int height) {
  EmbeddingState& state = embedding::State();
  if (const int refusal = RefuseOtherThreads(state)) return refusal;
  if (!state.controller) return NotReady(state);
  // The far edges wrap like 32-bit arithmetic instead of overflowing: sizes
  // are passed on unchecked, as webview2_resize does.
  const RECT bounds = {x, y, static_cast<LONG>(static_cast<UINT32>(x) + static_cast<UINT32>(width)),
                       static_cast<LONG>(static_cast<UINT32>(y) + static_cast<UINT32>(height))};
  return state.controller->put_Bounds(bounds);
}

int webview2_set_visible(int visible) {
  EmbeddingState& state = embedding::State();
  if (const int refusal = RefuseOtherThreads(state)) return refusal;
  if (!state.controller) return NotReady(state);
  return state.controller->put_IsVisible(visible != 0 ? TRUE : FALSE);
}

int webview2_focus(void) {
  EmbeddingState& state = embedding::State();
  if (const int refusal = RefuseOtherThreads(state)) return refusal;
  if (!state.controller) return NotReady(state);
  // 0: a programmatic move, not to the next or previous element.
  return state.controller->MoveFocus(0);
}

void webview2_destroy(void) {
  EmbeddingState& state = embedding::State();
  // Another thread neither owns what is held nor the apartment to balance.
  if (state.owner_thread.load(std::memory_order_acquire) != GetCurrentThreadId()) return;
  // Completions still to come for the current creation change nothing now.
  embedding::AbandonCreation(state);
  // The view before the controller that hosts it; releasing our references
  // is the whole teardown.
  state.webview.Reset();
  state.controller.Reset();
  state.host_window = nullptr;
  state.creation_pending = false;
  state.late_failure = S_OK;
  if (state.com_initialized) {
    state.com_initialized = false;
    CoUninitialize();
  }
  state.owner_thread.store(0, std::memory_order_release);
}

}  // extern "C"
