// The library's one view state, shared by the exports and the completion
// handlers. It is plain memory used from the one thread that called
// webview2_create; nothing guards it.
#pragma once

#include <windows.h>

#include "common/com_ref.h"
#include "runtime/webview2_interfaces.h"

namespace embedding {

struct EmbeddingState {
  // One reference each, or null.
  common::ComRef<ICoreWebView2Controller> controller;
  common::ComRef<ICoreWebView2> webview;
  // The host's window; only ever handed to the platform, never owned.
  HWND host_window = nullptr;
  // Our own CoInitializeEx succeeded and still awaits its CoUninitialize.
  bool com_initialized = false;
  // A creation was started and has not ended yet.
  bool creation_pending = false;

  // At unload a view still held goes first, then the controller that hosts
  // it. The apartment is left alone: the thread that set it up may be gone.
  ~EmbeddingState() {
    webview.Reset();
    controller.Reset();
  }
};

// The record itself: constant-initialised, so it is empty before any export
// can run.
EmbeddingState& State();

}  // namespace embedding
