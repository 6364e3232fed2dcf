// The five exports. Every outcome is the returned integer: nothing is logged
// and nothing unwinds across the boundary.
#include "norvale_webview2.h"

#include <objbase.h>

#include <cwchar>

#include "embedding/creation_chain.h"
#include "embedding/embedding_state.h"
#include "embedding/user_data_folder.h"
#include "locator/create_environment.h"

namespace {

constexpr int kMissingOrNothing = -1;
constexpr int kAlreadyCreated = -2;

}  // namespace

extern "C" {

int webview2_create(HWND host_window, const wchar_t* url) {
  using namespace embedding;
  if (host_window == nullptr || url == nullptr) return kMissingOrNothing;
  EmbeddingState& state = State();
  if (state.controller || state.creation_pending) return kAlreadyCreated;

  if (!state.com_initialized) {
    const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(result) && result != RPC_E_CHANGED_MODE) return result;
    // A thread already in another kind of apartment is used as it is, and
    // is not ours to uninitialise later.
    state.com_initialized = SUCCEEDED(result);
  }
  state.host_window = host_window;
  state.creation_pending = true;

  WideText userDataFolder;
  const HRESULT folderResult = GetUserDataFolder(userDataFolder);
  if (FAILED(folderResult)) {
    // Nothing was requested, so nothing will end the creation: end it here.
    state.creation_pending = false;
    return folderResult;
  }

  // A handler that cannot be made is passed on as null; the locator refuses
  // it, and creation_pending stays set as after any immediate failure.
  EnvironmentCompletedHandler* handler = MakeEnvironmentCompletedHandler(url, wcslen(url));
  const HRESULT result = locator::CreateEnvironmentWithOptions(nullptr, userDataFolder.Get(), nullptr, handler);
  if (handler != nullptr) handler->Release();
  return FAILED(result) ? result : 0;
}

int webview2_resize(int width, int height) {
  embedding::EmbeddingState& state = embedding::State();
  if (!state.controller) return kMissingOrNothing;
  const RECT bounds = {0, 0, width, height};
  return state.controller->put_Bounds(bounds);
}

int webview2_navigate(const wchar_t* url) {
  embedding::EmbeddingState& state = embedding::State();
  if (!state.webview || url == nullptr) return kMissingOrNothing;
  return state.webview->Navigate(url);
}

int webview2_execute_script(const wchar_t* script) {
  embedding::EmbeddingState& state = embedding::State();
  if (!state.webview || script == nullptr) return kMissingOrNothing;
  return state.webview->ExecuteScript(script, nullptr);
}

void webview2_destroy(void) {
  embedding::EmbeddingState& state = embedding::State();
  // The view before the controller that hosts it; releasing our references
  // is the whole teardown.
  state.webview.Reset();
  state.controller.Reset();
  state.host_window = nullptr;
  state.creation_pending = false;
  if (state.com_initialized) {
    state.com_initialized = false;
    CoUninitialize();
  }
}

}  // extern "C"
