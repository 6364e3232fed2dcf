// Driving the stand-in browser runtime from a test.
//
// The stand-in is a DLL named EmbeddedBrowserWebView.dll that plays the
// runtime's client library: its creation export and the environment,
// controller and view objects behind it. Besides the runtime's own exports it
// exports the control functions declared here (StandIn_*). A test loads the very file
// that the code under test loads (same full path = same module, so the same
// journal) through StandInClient, sets failure switches with Configure and
// reads what the stand-in saw with Journal.
//
// What a host sees of the stand-in is told for host authors, in one place,
// in docs/test-double.md; this header gives the exact terms for tests.
//
// How the stand-in behaves:
// - Every request (the creation export, CreateCoreWebView2Controller) returns
//   at once. When it accepts (S_OK), it keeps one reference on the handler and
//   posts a message to a message-only window of the requesting thread; the
//   handler's Invoke runs later from that thread's message loop, exactly once,
//   and the reference is released after it. A refused request keeps nothing
//   and never calls Invoke. A null handler is refused with E_POINTER.
// - Objects passed to Invoke are borrowed: the stand-in releases its own
//   reference after Invoke returns. A pending controller request holds a
//   reference on its environment. A controller holds one reference on its
//   view; get_CoreWebView2 hands out an AddRef'd view.
// - A controller owns a real child window of the window given to
//   CreateCoreWebView2Controller, made on the requesting thread when the
//   controller is handed over, with no size until put_Bounds places it, shown
//   or hidden by put_IsVisible. It paints the address the view was navigated
//   to (and the HTML text of a NavigateToString), the last scripts, the last
//   script result delivered and the last message each way, in dark text on a
//   light background (kStandInViewBackground), and goes when the
//   controller's last reference goes.
// - Methods that the library never calls return E_NOTIMPL.
// - The page. A view starts at kStandInBlankSource. Navigate and
//   NavigateToString each start a navigation (ids 1, 2, ... per view) that
//   makes a new document, on which every document script registered by then
//   runs (counted, not interpreted), and raise NavigationCompleted: success,
//   or for an address that starts with kStandInFailingUriPrefix, failure with
//   kStandInFailingWebErrorStatus. NavigateToString's document has the
//   source kStandInBlankSource. ExecuteScript with a handler answers with the
//   script text as a JSON string literal, kStandInTitleScript with the
//   document's title (see kStandInFailingScript for the one that fails, and
//   StandIn_SetNextScriptResult). PostWebMessageAsJson
//   and PostWebMessageAsString come back from the page as WebMessageReceived
//   with the view's current address as source; StandIn_PostPageMessage makes
//   the page post anything, StandIn_RaiseProcessFailed fails its process.
// - Script and document-script completions are answered like the creation
//   requests (later, on the requesting thread, exactly once, each switch
//   below applying); a call that fails (see the *Result switches) or has a
//   null handler is never answered. Events are raised the same way: a
//   message posted to the thread that made the call (the control exports act
//   only on views made on the calling thread, all of them or the one a
//   targeted form names), never inside the call; each
//   handler registered on the view when the message is dispatched is
//   invoked, in the order registered, unless its token was removed
//   meanwhile. An event raised while no handler of its kind is registered is
//   counted and delivered to nobody. A pending event holds a reference on
//   its view.
// - Each add_ of an event gives a new token (unique across views) and holds a
//   reference on the handler until remove_ with that token, or until the view
//   goes. A null handler or token is refused with E_POINTER; a remove_ whose
//   token is not registered for that event returns S_OK and is counted in
//   unknownTokensRemoved. Event argument objects are lent to Invoke; the
//   texts their getters return are CoTaskMemAlloc'd copies that the caller
//   frees with CoTaskMemFree.
// - It keeps itself loaded while any object is alive or any Invoke is still
//   to come, and lets go of that reference shortly after it becomes idle.
//   The "unload_contract" variant takes no reference on itself: it relies on
//   its client to ask DllCanUnloadNow before FreeLibrary, as the COM contract
//   says. Every variant that exports DllCanUnloadNow answers S_FALSE while any
//   object is alive, any Invoke is still to come or any handler reference is
//   held (late releases included), and S_OK otherwise.
// - An object is never freed while one of its own methods runs: a last
//   Release that comes inside one (from a message dispatched there, or from
//   an Invoke made inside the request) is recorded in releasedDuringCall and
//   the object goes when the method returns.
//
// - On request it misbehaves as a runtime may: it holds completions until a
//   test releases them one by one in the order it chooses (StandIn_ReleaseHeld),
//   calls Invoke inside the request call, or calls Invoke twice; it runs the
//   host's code inside its own calls by dispatching the caller's messages
//   there (dispatchInside), and releases handlers a while after Invoke, from
//   another thread (releaseHandlersLateMs). For tests of where a client's
//   code runs and when it may go, it answers the creation export's handler
//   inside the call and then fails the call (exportAnswerThenFailCount),
//   delivers chosen kinds from a thread of its own (deliverElsewhereKinds),
//   and keeps its handler references until the test releases them on a
//   thread of its choosing (keepHandlers, StandIn_ReleaseKeptHandlers).
// - Several creations may be under way at once, on one thread or many, and
//   one environment may be asked for several controllers: each is answered on
//   its own requesting thread and each controller has a window of its own.
// - Each creation-export call starts a numbered creation (never reset); the
//   environment, controller and view made for it carry that number, and the
//   journal reports it with every Invoke and every view call, so a test can
//   tell which creation a view belongs to.
//
// All switches are off in a zeroed StandInConfig: every step then succeeds.
//
// The stand-in's own declarations of the interfaces are in
// stand_in_interfaces.h (namespace stand_in_abi), apart from the library's.
#pragma once

#include <windows.h>

// A count that never runs out.
inline constexpr LONG kStandInAlways = 0x7FFFFFFF;
// How many of the most recent calls of each kind the journal keeps.
inline constexpr int kStandInHistory = 8;
// Code units kept of each text, including the terminating NUL.
inline constexpr int kStandInTextCapacity = 2048;
// Completions that can be held at once.
inline constexpr int kStandInMaxHeld = 32;
// The colour a view window's empty area is painted in.
inline constexpr COLORREF kStandInViewBackground = RGB(0xF4, 0xF7, 0xFB);

// A navigation to an address that starts with this fails: its
// NavigationCompleted says IsSuccess FALSE and this WebErrorStatus.
inline constexpr wchar_t kStandInFailingUriPrefix[] = L"https://unreachable.invalid/";
inline constexpr INT32 kStandInFailingWebErrorStatus = 13;
// ExecuteScript of exactly this text completes with this failure and a null
// result. Any other script but kStandInTitleScript completes with S_OK and
// its own text as a JSON string literal: in double quotes, with '"' and '\'
// escaped by a backslash, \b \f \n \r \t for those controls and \u00XX
// (upper-case hex) for the other code units below 0x20; all else as it is.
// So `say("hi")` gives `"say(\"hi\")"`.
inline constexpr wchar_t kStandInFailingScript[] = L"standIn.failThisScript()";
inline constexpr HRESULT kStandInFailingScriptResult = static_cast<HRESULT>(0x80020101L);
// ExecuteScript of exactly this text completes with the shown document's
// title (its first <title> element's text, references resolved and white
// space collapsed, as a page's document.title gives it) as a JSON string
// literal, "" when it has none: a document made by NavigateToString has the
// title its HTML text gives, one reached by Navigate has none.
inline constexpr wchar_t kStandInTitleScript[] = L"document.title";
// Failures a host can ask for without the control exports, through
// environment variables of its own process, read at each request (a number:
// decimal, or hexadecimal after 0x; anything else is ignored). A controller
// request made while the first holds a failing HRESULT is accepted and later
// reports that failure without a controller (the test switches above come
// first). A view made while the second holds a number reports a process
// failure of that kind once, right after its first NavigationCompleted.
inline constexpr wchar_t kStandInCreationFailureVariable[] = L"NORVALE_STAND_IN_CREATION_FAILURE";
inline constexpr wchar_t kStandInProcessFailureVariable[] = L"NORVALE_STAND_IN_PROCESS_FAILURE";
// The source of a view that has not navigated, and of a document made by
// NavigateToString.
inline constexpr wchar_t kStandInBlankSource[] = L"about:blank";
// Event registrations one view keeps at once (add_ beyond: E_OUTOFMEMORY),
// document scripts one view keeps, and never-answered handlers one view keeps.
inline constexpr int kStandInMaxRegistrations = 32;
inline constexpr int kStandInMaxDocumentScripts = 16;
inline constexpr int kStandInMaxUnanswered = 32;

// The view's events, indexing the journal's per-event arrays.
enum StandInEventKind : INT32 {
  kStandInNavigationCompletedEvent = 0,
  kStandInWebMessageReceivedEvent = 1,
  kStandInProcessFailedEvent = 2,
  kStandInEventKinds = 3,
};

// Failure switches. Counts are "the next N": they are counted from the
// Configure call and used up one by one.
struct StandInConfig {
  // The creation export returns exportFailResult at once for its next
  // exportFailCount calls.
  LONG exportFailCount;
  HRESULT exportFailResult;
  // The next environmentReportFailCount accepted creations report
  // environmentReportResult to the handler's Invoke ...
  LONG environmentReportFailCount;
  HRESULT environmentReportResult;
  // ... with a null environment, or with a usable environment object when set.
  BOOL environmentReportWithObject;
  // The next environmentNoInterfaceCount environment objects made answer
  // E_NOINTERFACE when asked for ICoreWebView2Environment.
  LONG environmentNoInterfaceCount;
  // CreateCoreWebView2Controller returns controllerCreateFailResult at once
  // for its next controllerCreateFailCount calls.
  LONG controllerCreateFailCount;
  HRESULT controllerCreateFailResult;
  // The next controllerReportFailCount accepted controller requests report
  // controllerReportResult with a null controller.
  LONG controllerReportFailCount;
  HRESULT controllerReportResult;
  // get_CoreWebView2 returns this; when it is a failure the view out is null.
  HRESULT getCoreWebView2Result;
  // get_CoreWebView2 succeeds but stores a null view.
  BOOL getCoreWebView2GivesNull;
  // What put_Bounds, Navigate and ExecuteScript return (they are journalled
  // either way).
  HRESULT putBoundsResult;
  HRESULT navigateResult;
  HRESULT executeScriptResult;
  // While set, accepted requests are not answered: each waits in the
  // journal's `held` list until StandIn_ReleaseHeld posts it.
  BOOL holdCompletions;
  // The next invokeInsideRequestCount accepted requests call Invoke inside
  // the request call, before it returns (this wins over holding).
  LONG invokeInsideRequestCount;
  // The next invokeTwiceCount accepted requests call Invoke twice, with the
  // same arguments.
  LONG invokeTwiceCount;
  // StandInDispatchCall bits: while a call's bit is set, every such call first
  // dispatches the calling thread's pending messages (PeekMessageW,
  // TranslateMessage, DispatchMessageW until none is left) before it does its
  // own work, as the runtime does when it creates or moves windows. The host's
  // window procedures, and Invokes of earlier requests, then run inside the
  // call. A WM_QUIT met there is posted again and ends the dispatch.
  LONG dispatchInside;
  // Above 0: the stand-in's reference on a completion handler is released
  // this many milliseconds after Invoke returned, from a thread-pool timer
  // (another thread), instead of right after Invoke. Until then the handler
  // counts in heldHandlers and lateReleasesPending, and the module counts as
  // busy. A request that is refused is released at once either way. It
  // applies to script and document-script completion handlers as well, and
  // to an event handler's reference when its token is removed or its view
  // goes.
  DWORD releaseHandlersLateMs;
  // The next neverAnswerCount accepted script and document-script requests
  // are never answered: the handler is kept (counted in heldHandlers and
  // unansweredHeld) and released, never invoked, when the view goes. An
  // event it meets is raised to nobody. Creation requests are not affected.
  LONG neverAnswerCount;
  // When not 0, holdCompletions, invokeInsideRequestCount, invokeTwiceCount
  // and neverAnswerCount apply only to deliveries whose kind k (a
  // StandInInvokeKind) has bit (1 << k) set here, and counts are used up only
  // by those.
  LONG misbehaveKinds;
  // What these return when they fail (a success code does the call's work).
  HRESULT navigateToStringResult;
  HRESULT addScriptResult;          // AddScriptToExecuteOnDocumentCreated
  HRESULT postWebMessageResult;     // PostWebMessageAsJson and PostWebMessageAsString
  HRESULT putIsVisibleResult;
  HRESULT moveFocusResult;
  HRESULT addEventHandlerResult;    // every add_ of an event
  // The next exportAnswerThenFailCount calls of the creation export that
  // have a handler answer inside the call and then fail: the export calls the
  // handler's Invoke before it returns (with what the environment* switches
  // above report: S_OK and a usable environment when they are off, and using
  // them up as an accepted request would), releases its reference on the
  // handler at once (releaseHandlersLateMs and keepHandlers do not apply),
  // and then returns exportAnswerThenFailResult (E_FAIL when that is not a
  // failure). exportFailCount is taken first: a call it fails answers
  // nothing. The journal records the Invoke with invokeDuringRequest set,
  // and the export call with the failing result.
  LONG exportAnswerThenFailCount;
  HRESULT exportAnswerThenFailResult;
  // StandInInvokeKind bits, as in misbehaveKinds: while kind k's bit
  // (1 << k) is set, completions and events of that kind are invoked from a
  // thread of the stand-in's own, never from the requesting thread or its
  // message loop, one after another in the order they were accepted (or
  // released from holding). That thread needs no message loop of anybody's,
  // so the requesting thread may have ended meanwhile. It keeps the module
  // loaded while it runs and leaves through FreeLibraryAndExitThread. Each
  // delivery made there counts in the journal's deliveredElsewhere once it is
  // over (Invokes returned and the stand-in's references given back as after
  // any Invoke); the invoke records name the thread. Invoking inside the
  // request wins over this; a held completion goes there when released. A
  // controller handed over that way is made when its request is accepted, on
  // the requesting thread, which then owns its view window as usual.
  LONG deliverElsewhereKinds;
  // While set, the stand-in keeps its reference on a handler where it would
  // release it after an Invoke, when an event token is removed, or when a
  // view goes with handlers still registered or requests never answered
  // (this wins over releaseHandlersLateMs). A refused request still lets go
  // of its handler at once. Kept references count in heldHandlers and
  // keptHandlers, keep the module busy, and are released only by
  // StandIn_ReleaseKeptHandlers, on the thread that calls it; turning the
  // switch off releases none of them.
  BOOL keepHandlers;
};

// Runtime calls inside which the stand-in dispatches the calling thread's
// pending messages (StandInConfig::dispatchInside).
enum StandInDispatchCall : LONG {
  kStandInDispatchCreateController = 1 << 0,  // ICoreWebView2Environment::CreateCoreWebView2Controller
  kStandInDispatchPutBounds = 1 << 1,         // ICoreWebView2Controller::put_Bounds
  kStandInDispatchGetCoreWebView2 = 1 << 2,   // ICoreWebView2Controller::get_CoreWebView2
  kStandInDispatchNavigate = 1 << 3,          // ICoreWebView2::Navigate
  kStandInDispatchExecuteScript = 1 << 4,     // ICoreWebView2::ExecuteScript
  kStandInDispatchNavigateToString = 1 << 5,  // ICoreWebView2::NavigateToString
  kStandInDispatchPostWebMessageAsJson = 1 << 6,
  kStandInDispatchAddScriptOnDocumentCreated = 1 << 7,     // AddScriptToExecuteOnDocumentCreated
  kStandInDispatchPutIsVisible = 1 << 8,      // ICoreWebView2Controller::put_IsVisible
  kStandInDispatchMoveFocus = 1 << 9,         // ICoreWebView2Controller::MoveFocus
  kStandInDispatchAddNavigationCompleted = 1 << 10,
  kStandInDispatchRemoveNavigationCompleted = 1 << 11,
  kStandInDispatchAddWebMessageReceived = 1 << 12,
  kStandInDispatchRemoveWebMessageReceived = 1 << 13,
  kStandInDispatchAddProcessFailed = 1 << 14,
  kStandInDispatchRemoveProcessFailed = 1 << 15,
  kStandInDispatchPostWebMessageAsString = 1 << 16,
  kStandInDispatchRemoveScriptOnDocumentCreated = 1 << 17,  // RemoveScriptToExecuteOnDocumentCreated
};

// A text the stand-in received, copied.
struct StandInText {
  BOOL wasNull;                          // the pointer itself was null
  UINT32 length;                         // full length in code units (may exceed what is kept)
  wchar_t text[kStandInTextCapacity];    // the first code units, always NUL-terminated
};

// One call of the creation export.
struct StandInExportCall {
  bool flag;                   // first argument, as received
  INT32 runtimeKind;           // second argument
  StandInText userDataFolder;  // third argument
  void* environmentOptions;    // fourth argument (pointer only; never used)
  BOOL handlerWasNull;         // fifth argument was null
  DWORD threadId;              // thread that called
  HRESULT result;              // what the export returned
  LONG creation;               // number of the creation this call started
};

// One call of ICoreWebView2Environment::CreateCoreWebView2Controller.
struct StandInControllerCall {
  HWND parentWindow;    // first argument
  BOOL handlerWasNull;  // second argument was null
  DWORD threadId;       // thread that called
  HRESULT result;       // what it returned
  LONG creation;        // creation of the environment asked
};

enum StandInInvokeKind : INT32 {
  kStandInEnvironmentInvoke = 1,
  kStandInControllerInvoke = 2,
  kStandInExecuteScriptInvoke = 3,         // an ExecuteScript completion
  kStandInAddScriptInvoke = 4,             // an AddScriptToExecuteOnDocumentCreated completion
  kStandInNavigationCompletedInvoke = 5,   // a NavigationCompleted event (one record per handler Invoke)
  kStandInWebMessageReceivedInvoke = 6,    // a WebMessageReceived event
  kStandInProcessFailedInvoke = 7,         // a ProcessFailed event
};

// One Invoke the stand-in made.
struct StandInInvoke {
  INT32 kind;              // StandInInvokeKind
  HRESULT errorCode;       // the code passed to Invoke
  BOOL objectWasNull;      // the object passed to Invoke was null
  DWORD threadId;          // thread Invoke ran on
  HRESULT handlerResult;   // what Invoke returned
  LONG creation;           // creation the request belongs to (and the object passed)
  LONG ticket;             // the request's ticket
  BOOL repeated;           // the second Invoke of the same request
};

// A completion that is held back.
struct StandInHeld {
  LONG ticket;     // what StandIn_ReleaseHeld takes
  INT32 kind;      // StandInInvokeKind
  LONG creation;   // creation the request belongs to
  DWORD threadId;  // thread that made the request (and will receive the Invoke, unless it comes from elsewhere)
};

// What the stand-in observed. Call records and counts are cleared by Reset;
// the live counts and the self-reference state are facts and never cleared.
struct StandInJournal {
  wchar_t modulePath[MAX_PATH * 2];  // full path of the stand-in module itself
  char variant[16];                  // "normal", "no_unload", "no_export" or "unload_contract"

  LONG exportCalls;                                   // creation export calls in total
  StandInExportCall exports[kStandInHistory];         // the last ones, oldest first
  LONG controllerCalls;                               // CreateCoreWebView2Controller calls
  StandInControllerCall controllers[kStandInHistory]; // the last ones, oldest first
  LONG invokesDelivered;                              // Invokes made in total
  StandInInvoke invokes[kStandInHistory];             // the last ones, oldest first
  // Set if an Invoke ever ran on a thread that was inside a request
  // (the creation export or CreateCoreWebView2Controller) at the time.
  BOOL invokeDuringRequest;

  LONG putBoundsCalls;
  RECT lastBounds;
  LONG navigateCalls;
  StandInText lastUri;
  LONG executeScriptCalls;
  StandInText lastScript;
  BOOL lastScriptHandlerWasNull;
  LONG getCoreWebView2Calls;

  LONG liveEnvironments;    // environment objects alive now
  LONG liveControllers;     // controller objects alive now
  LONG liveViews;           // view objects alive now
  // Handlers the stand-in holds a reference on now: completions to come (held
  // or never answered included), event registrations, and late releases.
  LONG heldHandlers;
  LONG pendingInvokes;      // Invokes posted but not yet made (an event counts once, however many handlers)
  LONG messageWindows;      // message-only windows alive now (one per thread with pending work)
  BOOL selfReferenceHeld;   // keeps itself loaded now (live objects or pending work)
  LONG selfReferencesOutstanding;  // references on itself taken and not yet released
                                   // (stays above 0 for a short while after going idle)

  LONG heldCount;                      // completions held now (facts, never cleared)
  StandInHeld held[kStandInMaxHeld];   // oldest first
  LONG lastNavigateCreation;           // creation of the view that got the last Navigate
  LONG lastScriptCreation;             // ... the last ExecuteScript
  LONG lastBoundsCreation;             // creation of the controller that got the last put_Bounds

  // Each controller owns a real child window of the parent window it was asked
  // for (none when that is not a window), placed by put_Bounds, showing the
  // address and the last scripts, and destroyed with the controller.
  LONG liveViewWindows;    // view windows alive now
  HWND lastViewWindow;     // window of the most recent controller made (null: it got none)

  // Set when an object's last reference went while one of its own methods
  // was still running (its caller held no reference of its own across the
  // call). The object is then kept until that method returns, so the fault
  // is recorded instead of crashing the stand-in.
  BOOL releasedDuringCall;
  LONG lateReleasesPending;  // handler references waiting for their late release now (a fact)
  LONG dispatchedInside;     // messages dispatched inside runtime calls in all (dispatchInside)

  // The page. Texts are the last ones received or delivered; each call is
  // counted whatever it returned.
  LONG navigateToStringCalls;
  StandInText lastHtml;             // NavigateToString's argument
  UINT64 lastNavigationId;          // id of the last navigation started (per view: 1, 2, ...)
  LONG documentsCreated;            // documents made by navigations in all
  LONG documentScriptRuns;          // document scripts run on them in all
  LONG lastDocumentScriptRuns;      // ... on the last document made
  BOOL lastNavigationSucceeded;     // what the last NavigationCompleted raised says
  INT32 lastWebErrorStatus;         // ... and its WebErrorStatus (0 on success)
  LONG addScriptCalls;              // AddScriptToExecuteOnDocumentCreated
  StandInText lastAddedScript;
  BOOL lastAddScriptHandlerWasNull;
  StandInText lastAddedScriptId;    // id of the last script accepted
  LONG liveDocumentScripts;         // document scripts registered on live views now (a fact)
  LONG removeScriptCalls;           // RemoveScriptToExecuteOnDocumentCreated
  StandInText lastRemovedScriptId;
  LONG scriptResultsDelivered;      // ExecuteScript completion Invokes made
  HRESULT lastScriptResultCode;     // the last one's error code ...
  StandInText lastScriptResult;     // ... and result (wasNull: a null text)
  LONG postWebMessageAsJsonCalls;
  LONG postWebMessageAsStringCalls;
  StandInText lastPostedWebMessage; // argument of the last PostWebMessageAs*
  LONG pageMessagesPosted;          // messages the page posted (echoes and StandIn_PostPageMessage)
  StandInText lastPageMessageJson;  // the last one, as JSON ...
  StandInText lastPageMessageSource;  // ... and its source
  LONG putIsVisibleCalls;
  BOOL lastIsVisible;
  LONG moveFocusCalls;
  INT32 lastMoveFocusReason;
  LONG processFailuresRaised;       // StandIn_RaiseProcessFailed, per view
  INT32 lastProcessFailedKind;
  // Per StandInEventKind.
  LONG eventHandlersAdded[kStandInEventKinds];   // add_ calls accepted
  LONG liveEventHandlers[kStandInEventKinds];    // registrations alive now (a fact)
  LONG eventTokensRemoved[kStandInEventKinds];   // remove_ calls that found their token
  LONG eventsRaised[kStandInEventKinds];         // events raised (delivered to anybody or not)
  LONG eventsDelivered[kStandInEventKinds];      // handler Invokes made for them
  LONG unknownTokensRemoved;        // remove_ calls (any event) whose token was not registered
  INT64 lastRemovedToken;           // token of the last remove_ call (found or not)
  // A view went while an event handler was still registered on it (its
  // caller released it without removing the token first).
  BOOL viewReleasedWithEventHandlers;
  LONG eventHandlersReleasedWithView;  // registrations that went that way in all
  LONG neverAnswered;               // requests never answered (neverAnswerCount) in all
  LONG unansweredHeld;              // their handlers kept now (a fact)
  LONG liveEventArgs;               // event argument objects alive now (a fact)
  LONG deliveredElsewhere;          // deliveries made from the stand-in's own thread (deliverElsewhereKinds), over
  LONG handlersKept;                // handler references kept by keepHandlers in all
  LONG keptHandlers;                // ... kept now, until StandIn_ReleaseKeptHandlers (a fact)
};

// Number of records kept of `total` calls: min(total, kStandInHistory).
inline int StandInKept(LONG total) { return total < kStandInHistory ? static_cast<int>(total) : kStandInHistory; }

extern "C" {
// Clears the call records, the counts and the failure switches.
using StandInResetFn = void(WINAPI*)();
// Replaces the failure switches with a copy of *config (null: all off).
using StandInConfigureFn = void(WINAPI*)(const StandInConfig* config);
// Copies the journal into *journal.
using StandInReadJournalFn = void(WINAPI*)(StandInJournal* journal);
// Posts the held completion with this ticket to its thread (it runs when that
// thread dispatches messages). E_INVALIDARG when no such completion is held.
using StandInReleaseHeldFn = HRESULT(WINAPI*)(LONG ticket);
// The result text the next ExecuteScript completion with S_OK carries
// instead of the script's own literal: exactly this text (any length, may be
// empty, need not be JSON). Used up by one completion; null clears it.
// E_OUTOFMEMORY when it cannot be kept.
using StandInSetNextScriptResultFn = HRESULT(WINAPI*)(LPCWSTR resultJson);
// The page of every live view made on the calling thread posts `json` (sent
// as it is, any text; null sends the text null) with `source` as its origin
// (null: the view's current address): a WebMessageReceived event posted to
// this thread, raised to whichever handlers are registered when it is
// dispatched (a test's own bare handler included, for timing delivery). TryGetWebMessageAsString
// succeeds only when `json` is one JSON string literal. Returns the number
// of views whose page posted.
using StandInPostPageMessageFn = LONG(WINAPI*)(LPCWSTR json, LPCWSTR source);
// Every live view made on the calling thread reports a process failure of
// this kind (0 the browser process exited, 1 a page's process exited, 2 a
// page's process stopped answering, others as given): a ProcessFailed event
// posted to this thread. The views keep answering calls. Returns the number
// of views.
// Raising ProcessFailed with this kind makes the event's get_ProcessFailedKind
// fail (E_FAIL), as a runtime that cannot tell the kind would.
inline constexpr INT32 kStandInUnreadableProcessFailedKind = 0x7FFFFFF0;
using StandInRaiseProcessFailedFn = LONG(WINAPI*)(INT32 kind);
// The same two for one view among those made on the calling thread: the one
// of creation `creation` (0: any creation) whose controller or view is
// `controllerOrView` (the interface pointer the caller was handed; null: any).
// Several controllers asked of one environment share its creation number, so
// only the pointer tells them apart. Return the number of views acted on.
using StandInPostPageMessageToFn = LONG(WINAPI*)(LONG creation, const void* controllerOrView, LPCWSTR json,
                                                 LPCWSTR source);
using StandInRaiseProcessFailedOnFn = LONG(WINAPI*)(LONG creation, const void* controllerOrView, INT32 kind);
// Releases every handler reference kept by keepHandlers, on the calling
// thread, in the order they were kept, and returns how many. A Release that
// runs the caller's code may keep more (when the switch is still set); those
// wait for the next call.
using StandInReleaseKeptHandlersFn = LONG(WINAPI*)();
}

// Loads one stand-in file and reaches its control exports. Holding it keeps
// the module (and so its journal and switches) loaded.
class StandInClient {
 public:
  explicit StandInClient(const wchar_t* path) : module_(LoadLibraryW(path)) {
    if (module_ != nullptr) {
      reset_ = reinterpret_cast<StandInResetFn>(reinterpret_cast<void*>(GetProcAddress(module_, "StandIn_Reset")));
      configure_ = reinterpret_cast<StandInConfigureFn>(
          reinterpret_cast<void*>(GetProcAddress(module_, "StandIn_Configure")));
      read_ = reinterpret_cast<StandInReadJournalFn>(
          reinterpret_cast<void*>(GetProcAddress(module_, "StandIn_ReadJournal")));
      releaseHeld_ = reinterpret_cast<StandInReleaseHeldFn>(
          reinterpret_cast<void*>(GetProcAddress(module_, "StandIn_ReleaseHeld")));
      setNextScriptResult_ = reinterpret_cast<StandInSetNextScriptResultFn>(
          reinterpret_cast<void*>(GetProcAddress(module_, "StandIn_SetNextScriptResult")));
      postPageMessage_ = reinterpret_cast<StandInPostPageMessageFn>(
          reinterpret_cast<void*>(GetProcAddress(module_, "StandIn_PostPageMessage")));
      raiseProcessFailed_ = reinterpret_cast<StandInRaiseProcessFailedFn>(
          reinterpret_cast<void*>(GetProcAddress(module_, "StandIn_RaiseProcessFailed")));
      postPageMessageTo_ = reinterpret_cast<StandInPostPageMessageToFn>(
          reinterpret_cast<void*>(GetProcAddress(module_, "StandIn_PostPageMessageTo")));
      raiseProcessFailedOn_ = reinterpret_cast<StandInRaiseProcessFailedOnFn>(
          reinterpret_cast<void*>(GetProcAddress(module_, "StandIn_RaiseProcessFailedOn")));
      releaseKeptHandlers_ = reinterpret_cast<StandInReleaseKeptHandlersFn>(
          reinterpret_cast<void*>(GetProcAddress(module_, "StandIn_ReleaseKeptHandlers")));
    }
  }
  ~StandInClient() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  StandInClient(const StandInClient&) = delete;
  StandInClient& operator=(const StandInClient&) = delete;

  // The module loaded and exports the control functions.
  bool Ok() const { return reset_ != nullptr && configure_ != nullptr && read_ != nullptr; }
  HMODULE Module() const { return module_; }
  // Looks up one of the stand-in's exports (for example the creation export).
  FARPROC Export(const char* name) const { return module_ != nullptr ? GetProcAddress(module_, name) : nullptr; }

  void Reset() const {
    if (reset_ != nullptr) reset_();
  }
  void Configure(const StandInConfig& config) const {
    if (configure_ != nullptr) configure_(&config);
  }
  // A copy of the journal (zeroed when the stand-in is not reachable).
  StandInJournal Journal() const {
    StandInJournal journal = {};
    if (read_ != nullptr) read_(&journal);
    return journal;
  }
  HRESULT ReleaseHeld(LONG ticket) const { return releaseHeld_ != nullptr ? releaseHeld_(ticket) : E_NOTIMPL; }
  HRESULT SetNextScriptResult(LPCWSTR resultJson) const {
    return setNextScriptResult_ != nullptr ? setNextScriptResult_(resultJson) : E_NOTIMPL;
  }
  LONG PostPageMessage(LPCWSTR json, LPCWSTR source = nullptr) const {
    return postPageMessage_ != nullptr ? postPageMessage_(json, source) : 0;
  }
  LONG RaiseProcessFailed(INT32 kind) const { return raiseProcessFailed_ != nullptr ? raiseProcessFailed_(kind) : 0; }
  LONG PostPageMessageTo(LONG creation, const void* controllerOrView, LPCWSTR json, LPCWSTR source = nullptr) const {
    return postPageMessageTo_ != nullptr ? postPageMessageTo_(creation, controllerOrView, json, source) : 0;
  }
  LONG RaiseProcessFailedOn(LONG creation, const void* controllerOrView, INT32 kind) const {
    return raiseProcessFailedOn_ != nullptr ? raiseProcessFailedOn_(creation, controllerOrView, kind) : 0;
  }
  LONG ReleaseKeptHandlers() const { return releaseKeptHandlers_ != nullptr ? releaseKeptHandlers_() : 0; }
  // The most recent records (valid only when the matching count is above 0).
  static const StandInExportCall& LastExport(const StandInJournal& j) { return j.exports[StandInKept(j.exportCalls) - 1]; }
  static const StandInControllerCall& LastController(const StandInJournal& j) {
    return j.controllers[StandInKept(j.controllerCalls) - 1];
  }
  static const StandInInvoke& LastInvoke(const StandInJournal& j) { return j.invokes[StandInKept(j.invokesDelivered) - 1]; }

 private:
  HMODULE module_ = nullptr;
  StandInResetFn reset_ = nullptr;
  StandInConfigureFn configure_ = nullptr;
  StandInReadJournalFn read_ = nullptr;
  StandInReleaseHeldFn releaseHeld_ = nullptr;
  StandInSetNextScriptResultFn setNextScriptResult_ = nullptr;
  StandInPostPageMessageFn postPageMessage_ = nullptr;
  StandInRaiseProcessFailedFn raiseProcessFailed_ = nullptr;
  StandInPostPageMessageToFn postPageMessageTo_ = nullptr;
  StandInRaiseProcessFailedOnFn raiseProcessFailedOn_ = nullptr;
  StandInReleaseKeptHandlersFn releaseKeptHandlers_ = nullptr;
};

// Dispatches this thread's messages until done() is true or timeoutMs passes.
// Returns done()'s last answer.
template <typename Done>
bool StandInPumpUntil(Done done, DWORD timeoutMs = 5000) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done()) return true;
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now < 20 ? deadline - now : 20),
                              QS_ALLINPUT);
  }
}

// Dispatches whatever arrives for `ms`: for letting what is on its way
// arrive, or for checking that nothing does.
inline void StandInPumpFor(DWORD ms) {
  StandInPumpUntil([] { return false; }, ms);
}

// The ticket of the oldest held completion of `kind`; 0 when none is held
// (the stand-in never hands out ticket 0).
inline LONG StandInHeldTicket(const StandInJournal& journal, INT32 kind) {
  for (LONG i = 0; i < journal.heldCount; ++i) {
    if (journal.held[i].kind == kind) return journal.held[i].ticket;
  }
  return 0;
}

// Releases the oldest held completion of `kind` and dispatches until it ran.
// False when none is held, the release is refused or it never runs.
inline bool StandInDeliverOne(const StandInClient& standIn, INT32 kind) {
  const StandInJournal j = standIn.Journal();
  const LONG ticket = StandInHeldTicket(j, kind);
  if (ticket == 0 || FAILED(standIn.ReleaseHeld(ticket))) return false;
  return StandInPumpUntil([&] { return standIn.Journal().invokesDelivered > j.invokesDelivered; });
}

// Releases every held completion, round after round (a completion may lead
// to new held ones), and dispatches until none is held or pending. False
// when completions still keep coming after the last round.
inline bool StandInDeliverEverything(const StandInClient& standIn) {
  for (int round = 0; round < 16; ++round) {
    const StandInJournal j = standIn.Journal();
    if (j.heldCount == 0 && j.pendingInvokes == 0) return true;
    for (LONG i = 0; i < j.heldCount; ++i) standIn.ReleaseHeld(j.held[i].ticket);
    StandInPumpUntil([&] { return standIn.Journal().pendingInvokes == standIn.Journal().heldCount; });
  }
  return false;
}
