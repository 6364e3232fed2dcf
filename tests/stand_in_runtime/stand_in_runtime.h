// Inside the stand-in runtime: the shared state (journal, switches, the count
// of work that keeps the module loaded, the per-thread message windows) and
// the objects it hands out.
#pragma once

#include <windows.h>

#include "runtime/webview2_interfaces.h"
#include "tests/stand_in_runtime/stand_in_control.h"

namespace stand_in {

// One SRW lock guards everything in this header's state. It is never held
// while calling out of the stand-in (Invoke, Release of a caller's object,
// window creation or destruction).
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

// Gives back the stand-in's reference on a completion handler (and the
// journal's count of it). After an Invoke (`invoked`) it is released late,
// from a thread-pool timer, when releaseHandlersLateMs says so.
void ReleaseHandler(IUnknown* handler, bool invoked);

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

// One Invoke still to be made. Holds a reference on its handler (and, for a
// controller request, on the environment asked) and one unit of busy work.
struct Delivery {
  StandInInvokeKind kind = kStandInEnvironmentInvoke;
  HRESULT errorCode = S_OK;
  bool makeObject = false;           // pass a new object, or null
  bool answersEnvironment = true;    // environment objects only
  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentHandler = nullptr;
  ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* controllerHandler = nullptr;
  ICoreWebView2Environment* requestingEnvironment = nullptr;
  LONG creation = 0;                 // creation the request belongs to
  LONG ticket = 0;                   // set by Schedule
  bool twice = false;                // set by Schedule: Invoke twice
  HWND parentWindow = nullptr;       // controller requests: the window asked for
};

// Numbers a new creation (never reset).
LONG NextCreation();

// Takes the references and the busy unit for an accepted request and posts it
// to the calling thread's message window. On failure everything taken is
// given back and the delivery is freed; the handler is then never called.
HRESULT Schedule(Delivery* delivery);

// New objects with one reference owned by the caller; null when out of memory.
// Each carries the number of the creation it was made for. A controller's
// view window is a child of `parentWindow`, made on the calling thread; it
// gets none when `parentWindow` is no window.
ICoreWebView2Environment* NewEnvironment(bool answersEnvironment, LONG creation);
ICoreWebView2Controller* NewController(LONG creation, HWND parentWindow = nullptr);

// Posts a held completion (StandIn_ReleaseHeld).
HRESULT ReleaseHeld(LONG ticket);

// Appends to the journal's histories.
void RecordExportCall(const StandInExportCall& call);
void RecordControllerCall(const StandInControllerCall& call);

// Copies a received text into the journal's fixed-size form.
void CopyText(StandInText& to, const wchar_t* from);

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
  StandInText scripts[kShownScripts];   // last scripts, oldest first
  LONG scriptCount;                     // scripts run in all
};
ViewContent* NewViewContent();          // one reference, owned by the caller; null when out of memory
void ReleaseViewContent(ViewContent* content);
// Makes the window showing `content` as a child of `parent` (nothing when it
// is no window or the window cannot be made).
void CreateViewWindow(HWND parent, ViewContent* content);
// Destroys the window of `content`, or asks its thread to when called from
// another one (a window can be destroyed only by its own thread).
void CloseViewWindow(ViewContent* content);
void PlaceViewWindow(ViewContent* content, const RECT& bounds);
void ShowNavigation(ViewContent* content, const wchar_t* uri);
void ShowScript(ViewContent* content, const wchar_t* script);
void UnregisterViewWindowClass(HMODULE module);
HMODULE Module();

}  // namespace stand_in
