// The view's events the host hears of. Each event is one row of a table:
// how it is added to and removed from the web view, whether a creation
// listens to it, and what its delivery does. A new event is a line in the
// header and a row there.
//
// Navigation completed and web message received are registered only when
// the host gave their callback; process failed for every create with
// options (it ends the view and answers the scripts still out). Each
// registration keeps its token, so that it is removed before the view is
// released. A create without options registers nothing: its view makes
// exactly the runtime calls it always made.
#pragma once

#include <windows.h>

#include "runtime/webview2_interfaces.h"

namespace embedding {

struct View;
class Creation;

enum ViewEvent : int { kNavigationCompletedEvent, kWebMessageReceivedEvent, kProcessFailedEvent, kViewEventCount };

struct ViewEvents {
  EventRegistrationToken tokens[kViewEventCount] = {};
  bool added[kViewEventCount] = {};
};

// Registers the events `creation` listens to on `webview` (held by the
// caller) and adds its document script, before the first navigation; `added`
// receives the registrations, which the caller keeps with the view. Returns
// the failure of a registration the host asked for, or S_OK; a process-failed
// registration the runtime refuses is done without. Stops as soon as the
// creation is no longer current after a call out (host code may run there),
// removing what it added itself.
HRESULT SubscribeViewEvents(Creation* creation, ICoreWebView2* webview, ViewEvents& added);

// Removes each registration of `events` from `webview` (held by the caller).
void UnsubscribeViewEvents(const ViewEvents& events, ICoreWebView2* webview);

}  // namespace embedding
