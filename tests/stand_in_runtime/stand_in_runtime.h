// Inside the stand-in runtime: the shared state (journal, switches, the count
// of work that keeps the module loaded, the per-thread message windows) and
// the objects it hands out.
#pragma once

#include <windows.h>

#include "tests/stand_in_runtime/stand_in_control.h"
#include "tests/stand_in_runtime/stand_in_interfaces.h"

namespace stand_in {

using namespace stand_in_abi;

// One SRW lock guards everything in this header's state. It is never held
// while calling out of the stand-in (Invoke, AddRef or Release of a caller's
// object, window creation or destruction).
class Lock {
 public:
  Lock();
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
};

// Valid only under Lock.
StandInJournal& Journal();
StandInConfig& Config();

// Uses up one of a "next N" switch; true while any remain. Under Lock.
bool TakeOne(LONG& count);

// Module lifetime. Every live object and every Invoke still to come counts as
// busy work; while there is any, the module holds a reference on itself
// (except in a variant that leaves its lifetime to DllCanUnloadNow).
void BusyAcquire();
void BusyRelease();
bool IsIdle();
// What DllCanUnloadNow answers: idle, and no late release still running the
// module's code on a pool thread.
bool CanUnloadNow();

// Gives back the stand-in's reference on a handler (and the journal's count
// of it). After an Invoke (`invoked`: also after a token's removal or with
// its view) it is kept when keepHandlers says so, or else released late,
// from a thread-pool timer, when releaseHandlersLateMs says so.
void ReleaseHandler(Unknown* handler, bool invoked);
// StandIn_ReleaseKeptHandlers.
LONG ReleaseKeptHandlers();

// Dispatches the calling thread's pending messages when `call` (a
// StandInDispatchCall bit) is set in dispatchInside.
void DispatchInside(LONG call);

// Marks the calling thread as inside a request for the scope, so an Invoke
// that ever ran inside one would be seen.
class RequestScope {
 public:
  RequestScope();
  ~RequestScope();
  RequestScope(const RequestScope&) = delete;
  RequestScope& operator=(const RequestScope&) = delete;
};
bool InsideRequest();

struct ViewContent;

// What an event's arguments say (owned texts, freed with the delivery).
struct EventData {
  BOOL isSuccess = FALSE;        // NavigationCompleted
  INT32 webErrorStatus = 0;
  UINT64 navigationId = 0;
  wchar_t* source = nullptr;     // WebMessageReceived
  wchar_t* json = nullptr;
  wchar_t* stringValue = nullptr;  // null when the message is not a string
  INT32 processFailedKind = 0;   // ProcessFailed
};

// One Invoke still to be made (or, for an event, one raising of it). Holds a
// reference on its handler (and, for a controller request, on the
// environment asked; for an event, on the view raising it) and one unit of
// busy work.
struct Delivery {
  StandInInvokeKind kind = kStandInEnvironmentInvoke;
  HRESULT errorCode = S_OK;
  bool makeObject = false;           // pass a new object, or null
  bool answersEnvironment = true;    // environment objects only
  Unknown* handler = nullptr;        // a completion handler of the kind's interface; null for events
  Environment* requestingEnvironment = nullptr;
  LONG creation = 0;                 // creation the request belongs to
  LONG ticket = 0;                   // set by Schedule
  bool twice = false;                // set by Schedule: Invoke twice
  HWND parentWindow = nullptr;       // controller requests: the window asked for
  wchar_t* text = nullptr;           // script result or document-script id (owned; null passes null)
  ViewContent* content = nullptr;    // script completions: what shows the result (one reference)
  View* view = nullptr;              // events: the sender (one reference)
  EventData event;
  bool releaseAtOnce = false;        // the handler goes right after Invoke, whatever the switches say
  Unknown* made = nullptr;           // the object to hand over, made ahead (one reference); else made at Invoke
  Delivery* next = nullptr;          // the queue of the stand-in's own delivering thread
};

// A view's never-answered requests, kept until the view goes. Under Lock.
struct Unanswered {
  Delivery* kept[kStandInMaxUnanswered];
  int count;
};

// Numbers a new creation (never reset).
LONG NextCreation();

// Takes the references and the busy unit for an accepted request and posts it
// to the calling thread's message window. On failure everything taken is
// given back and the delivery is freed; the handler is then never called.
// Script, document-script and event deliveries pass their view's list, where
// a request that is never to be answered is kept (or, for an event, dropped).
HRESULT Schedule(Delivery* delivery, Unanswered* unanswered = nullptr);
// Gives back a never-answered request's handler without calling it.
void DiscardUnanswered(Delivery* delivery);
// Takes what Schedule takes and makes the Invoke now, inside the caller's
// request, whatever the switches say; the delivery is freed.
void AnswerNow(Delivery* delivery);

// Made in stand_in_objects.cpp: invokes every handler of an event
// registered on its view now, recording each Invoke.
void DeliverEvent(Delivery* delivery, bool insideRequest);
// Appends one Invoke to the journal.
void RecordInvoke(const StandInInvoke& record, bool insideRequest);

// New objects with one reference owned by the caller; null when out of memory.
// Each carries the number of the creation it was made for. A controller's
// view window is a child of `parentWindow`, made on the calling thread; it
// gets none when `parentWindow` is no window.
Environment* NewEnvironment(bool answersEnvironment, LONG creation);
Controller* NewController(LONG creation, HWND parentWindow = nullptr);

// Posts a held completion (StandIn_ReleaseHeld).
HRESULT ReleaseHeld(LONG ticket);

// The control exports that act on the calling thread's live views: those of
// `creation` (0: any) whose controller or view is `object` (null: any).
LONG PostPageMessageFromViews(LONG creation, const void* object, const wchar_t* json, const wchar_t* source);
LONG RaiseProcessFailedOnViews(LONG creation, const void* object, INT32 kind);
// StandIn_SetNextScriptResult, and its one use (an owned text or null).
HRESULT SetNextScriptResult(const wchar_t* resultJson);
wchar_t* TakeNextScriptResult();

// What the host's environment variables ask for (stand_in_host_switches.cpp),
// read anew at each call: the failure the next controller request reports
// (S_OK: none), and the kind of process failure a new view reports after its
// first navigation (false: none).
HRESULT HostCreationFailure();
bool HostProcessFailure(INT32* kind);

// Appends to the journal's histories.
void RecordExportCall(const StandInExportCall& call);
void RecordControllerCall(const StandInControllerCall& call);

// Copies a received text into the journal's fixed-size form.
void CopyText(StandInText& to, const wchar_t* from);

// Owned texts (stand_in_text.cpp), null when out of memory or given null.
wchar_t* NewText(const wchar_t* from);
void FreeText(wchar_t* text);
// `text` as a JSON string literal (see kStandInFailingScript for the rule).
wchar_t* NewJsonStringLiteral(const wchar_t* text);
// The text of the first <title> element of `html`, as document.title gives
// it; empty when there is none (null only when out of memory).
wchar_t* NewTitleOf(const wchar_t* html);
// The string `json` holds when it is exactly one JSON string literal
// (surrounding white space allowed), else null.
wchar_t* NewStringFromJson(const wchar_t* json);
// A copy the caller frees with CoTaskMemFree.
LPWSTR NewCoTaskText(const wchar_t* from);
bool StartsWith(const wchar_t* text, const wchar_t* prefix);

// "normal", "no_unload", "no_export" or "unload_contract".
extern const char kVariant[];
// Whether the module holds a reference on itself while busy.
extern const bool kKeepsItselfLoaded;

void OnProcessAttach(HMODULE module);
void OnProcessDetach(bool unloading);

// The view windows (stand_in_view_window.cpp). A ViewContent is what one
// view shows; the view and its window each hold a reference on it. Its
// fields are read and written under Lock.
inline constexpr int kShownScripts = 3;
struct ViewContent {
  LONG refs;
  HWND window;                          // set while the window exists
  StandInText uri;                      // last address navigated to
  StandInText html;                     // HTML text of the last NavigateToString (empty after a Navigate)
  StandInText scripts[kShownScripts];   // last scripts, oldest first
  LONG scriptCount;                     // scripts run in all
  StandInText lastResult;               // last script result delivered
  StandInText hostMessage;              // last message the host posted to the page
  StandInText pageMessage;              // last message the page posted to the host
};
ViewContent* NewViewContent();          // one reference, owned by the caller; null when out of memory
void AddRefViewContent(ViewContent* content);
void ReleaseViewContent(ViewContent* content);
// Makes the window showing `content` as a child of `parent` (nothing when it
// is no window or the window cannot be made).
void CreateViewWindow(HWND parent, ViewContent* content);
// Destroys the window of `content`, or asks its thread to when called from
// another one (a window can be destroyed only by its own thread).
void CloseViewWindow(ViewContent* content);
void PlaceViewWindow(ViewContent* content, const RECT& bounds);
void ShowViewWindow(ViewContent* content, bool visible);
void FocusViewWindow(ViewContent* content);
void ShowNavigation(ViewContent* content, const wchar_t* uri);
void ShowHtml(ViewContent* content, const wchar_t* html);
void ShowScript(ViewContent* content, const wchar_t* script);
// The field of `content` to show `text` in, then repaints.
void ShowText(ViewContent* content, StandInText ViewContent::*field, const wchar_t* text);
void UnregisterViewWindowClass(HMODULE module);
HMODULE Module();

}  // namespace stand_in
