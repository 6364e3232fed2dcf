// The view's events the host hears of: navigation completed and web message
// received (registered only when the host gave the callback), and process
// failed (for every create with options: it ends the view and answers the
// scripts still out). Each registration keeps its token, so that it is
// removed before the view is released on destroy, on a newer create and at
// unload. A plain webview2_create registers nothing: its view makes exactly
// the runtime calls it always made, and a library freed in Ready without
// webview2_destroy still lets go of it at once (a registered handler keeps
// the image mapped, so the view it is registered on would keep it forever).
#pragma once

#include <windows.h>

#include "runtime/webview2_interfaces.h"

namespace embedding {

struct EmbeddingState;
class Creation;

struct ViewEvents {
  EventRegistrationToken navigation = {};
  EventRegistrationToken message = {};
  EventRegistrationToken process = {};
  bool navigation_added = false;
  bool message_added = false;
  bool process_added = false;
};

// Registers the events for the current creation `creation` on `view` (held
// by the caller) and adds the creation's document script, before the first
// navigation; `added` receives the registrations, which the caller keeps
// with the view. Returns the failure of a registration the host asked for,
// or S_OK; a process-failed registration the runtime refuses is done
// without. Stops as soon as the creation is no longer current after a call
// out (host code may run there), removing what it added itself.
HRESULT SubscribeViewEvents(EmbeddingState& state, Creation* creation, ICoreWebView2* view, ViewEvents& added);

// Removes each registration of `events` from `view` (held by the caller).
void UnsubscribeViewEvents(const ViewEvents& events, ICoreWebView2* view);

// The view's failure: the creation's when `what` is WEBVIEW2_FAILED_CREATION
// (the view calls return `failure` afterwards), or the browser's process's.
// Scripts still waiting are answered `failure`, after the host's failed
// callback.
void FailView(EmbeddingState& state, HRESULT failure, int what, int code);

}  // namespace embedding
