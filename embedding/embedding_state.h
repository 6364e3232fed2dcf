// The library's one view state, shared by the exports and the completion
// handlers. Apart from the owner's identity, it is plain memory used only
// from the thread that owns the library; nothing guards it.
#pragma once

#include <windows.h>

#include <atomic>

#include "common/com_ref.h"
#include "embedding/creation.h"
#include "embedding/host_delivery.h"
#include "embedding/view_events.h"
#include "runtime/webview2_interfaces.h"

namespace embedding {

struct EmbeddingState {
  // One reference each, or null.
  common::ComRef<ICoreWebView2Controller> controller;
  common::ComRef<ICoreWebView2> webview;
  // Our own CoInitializeEx succeeded and still awaits its CoUninitialize.
  bool com_initialized = false;
  // A creation was started and has not ended yet.
  bool creation_pending = false;
  // The thread whose webview2_create started the current creation, 0 when
  // none. It owns the library until webview2_destroy or its own end; other
  // threads read it only to be refused, and claim it only when it is 0.
  std::atomic<DWORD> owner_thread{0};
  // The owner thread itself (SYNCHRONIZE), so that a later thread given the
  // same ID is never taken for it. Null when there is no owner.
  HANDLE owner_handle = nullptr;
  // The current creation (one reference), null when none. Older ones have
  // been abandoned.
  common::ComRef<Creation> creation;
  // Why the current creation failed after webview2_create returned 0; S_OK
  // while it has not failed.
  HRESULT late_failure = S_OK;
  // The browser's process failed under the current view: the view calls
  // answer WEBVIEW2_E_PROCESS_FAILED until the next create or destroy.
  bool process_failed = false;
  // The current view's event registrations, removed before it is released.
  ViewEvents events;
  // Script requests still out (accepted, not yet answered to the host),
  // oldest first; one reference each.
  ScriptRequest* scripts = nullptr;
  // Callbacks waiting for the owning thread's message dispatch, oldest first.
  Delivery* queue_head = nullptr;
  Delivery* queue_tail = nullptr;
  // The owning thread's message-only window for the drain message, and
  // whether that message is on its way.
  HWND delivery_window = nullptr;
  bool drain_posted = false;
  // Library frames on the owning thread's stack (see LibraryFrame).
  int depth = 0;
};

// The record itself: constant-initialised, so it is empty before any export
// can run, and never destroyed by the runtime's static destruction: what it
// holds is let go by webview2_destroy, or at unload by ReleaseAtUnload.
EmbeddingState& State();

// Who the calling thread is to the library. An owner that ended without
// webview2_destroy is found out here, whichever thread asks: what it left
// belongs to an apartment that is gone, so it is let go of without a single
// call into it (kept, not released; its callbacks are never made), and the
// library has no owner again.
enum class Caller { Nobody, Owner, Other };
Caller IdentifyCaller(EmbeddingState& state);

// Makes the calling thread the owner. False when another thread got there
// first.
bool ClaimOwnership(EmbeddingState& state);

// The owner lets go of the library; any thread may claim it next.
void EndOwnership(EmbeddingState& state);

// Everything of the current view and creation is let go of, for
// webview2_destroy and a newer create: the creation is abandoned, queued
// callbacks are dropped, event registrations are removed before the view is
// released, then the controller; last, every script request still out is
// answered E_ABORT. All is taken out of the state before the first call out,
// so host code run by those calls (or by the answers) finds the state empty
// and may create again. The delivery window is kept.
void LetGoOfView(EmbeddingState& state);

// Marks the current creation abandoned and lets go of it.
void AbandonCreation(EmbeddingState& state);

// The library is being unloaded. Runtime objects still held are released,
// the view before the controller, only where that is safe: when the host
// frees the library on the owning thread. At process exit the runtime may be
// gone already, and on another thread the objects belong to an apartment
// that is not the caller's; then nothing is touched. The apartment is never
// uninitialised here.
void ReleaseAtUnload(EmbeddingState& state, bool processExit);

}  // namespace embedding
