/*
 * norvale_webview2: one browser view inside a window the host owns.
 *
 * Results: 0 (WEBVIEW2_OK) is success; -1 (WEBVIEW2_NOT_READY) means a
 * missing argument or "not yet" (the view is still being created, or nothing
 * was created); -2 (WEBVIEW2_BUSY) means a view exists or a creation is under
 * way; any other value is a failing HRESULT passed through unchanged. All are
 * negative on failure, so a host may test them with FAILED().
 *
 * Readiness and failure: the view is created asynchronously after
 * webview2_create returned 0. While it is on its way, the view calls
 * (webview2_resize, webview2_navigate, webview2_execute_script and the calls
 * after them below) return -1. Once it is ready they act on it. If the
 * creation fails after webview2_create returned 0, they return that
 * failure's HRESULT instead (E_UNEXPECTED when the runtime reported success
 * without what it promised) until the next webview2_create or
 * webview2_destroy; after the browser's process failed they return
 * WEBVIEW2_E_PROCESS_FAILED the same way (the library listens for that
 * failure only in a creation given options; after a plain webview2_create
 * it does not hear of it). So: -1 means "not yet"; any other
 * negative value means the view failed with that code. A host that gives
 * options to webview2_create_with_options is told both moments instead.
 *
 * Callbacks: every callback runs on the owning thread, from its message
 * dispatch, never inside the library call that caused it, and never after
 * webview2_destroy returned. The one exception: script completions still
 * out are answered with E_ABORT inside webview2_destroy and inside a newer
 * create, before those return. A callback may call every function here,
 * webview2_destroy and a new create included. Texts handed to a callback
 * are valid for that call only.
 *
 * Threading: the thread whose webview2_create starts a creation owns the
 * library until webview2_destroy. That thread is put into a single-threaded
 * COM apartment and must keep dispatching its window messages: the view is
 * created, and callbacks arrive, through messages delivered to it. From any
 * other thread the view calls return RPC_E_WRONG_THREAD (0x8001010E), a
 * create returns -2, and webview2_destroy does nothing; none of them changes
 * anything. If the owning thread ends without webview2_destroy, the next
 * call from any thread finds that out: what it left is abandoned with its
 * apartment (not released, its callbacks never made), and a create works
 * again. A later thread that happens to get the same thread ID is not the
 * owner.
 *
 * Reentrancy: the runtime runs the host's window procedure inside some of
 * its calls. Any export may be called from there; webview2_destroy and a
 * new create made there are final for the creation under way. While the
 * view is being put in place the creation counts as pending.
 *
 * Unloading: the library's image stays mapped exactly while any of its code
 * can still run. Besides the host's own reference, only what the runtime
 * holds keeps it: all objects the library handed to the runtime share one
 * reference, dropped when the runtime lets go of the last of them, as the
 * very last act of the code that lets go. So after webview2_destroy (and
 * webview2_view_destroy of every handle view), FreeLibrary is always safe,
 * whatever the runtime still delivers; the image goes once the runtime has
 * let go. Freeing the library on the owning thread with a ready view (or a
 * controller without a view) and no webview2_destroy releases them at
 * unload; that runs the runtime's Release under the loader lock, so destroy
 * first (a runtime whose Release waits for another thread would hang
 * FreeLibrary). Freeing it while a creation is pending, or while a view made
 * with options still has its event handlers registered, is an error of the
 * host that never crashes it: the library stays mapped while the runtime
 * holds its objects. A handle view keeps the library mapped until its
 * webview2_view_destroy, also when its thread ended without one. When the
 * runtime's last release unloads the library, nothing of the runtime is
 * called from the unload and no window of another thread
 * is destroyed: what the owning thread still holds stays in place. Windows
 * of the library never outlive its code: a window of another thread is made
 * inert before the image goes.
 */
#ifndef NORVALE_WEBVIEW2_H
#define NORVALE_WEBVIEW2_H

/* The library's version, as its version resource carries it (file and
   product version MAJOR.MINOR.PATCH.0). */
#define NORVALE_WEBVIEW2_VERSION_MAJOR 0
#define NORVALE_WEBVIEW2_VERSION_MINOR 1
#define NORVALE_WEBVIEW2_VERSION_PATCH 0
#define NORVALE_WEBVIEW2_VERSION_STRING "0.1.0"

#include <windows.h>

#if defined(NORVALE_WEBVIEW2_EXPORTS)
#define NORVALE_WEBVIEW2_API __declspec(dllexport)
#else
#define NORVALE_WEBVIEW2_API __declspec(dllimport)
#endif

/* Results. */
#define WEBVIEW2_OK 0
/* A missing argument, or "not yet": no view to act on. */
#define WEBVIEW2_NOT_READY (-1)
/* A view exists or a creation is under way, or another thread owns the
   library. */
#define WEBVIEW2_BUSY (-2)
/* What the view calls return after the browser's process failed, until the
   next create or webview2_destroy: HRESULT_FROM_WIN32(ERROR_PROCESS_ABORTED). */
#define WEBVIEW2_E_PROCESS_FAILED ((int)0x8007042B)

/* What a failed callback reports in `what`. */
/* The creation failed after the create call returned 0; `code` is its
   HRESULT (E_UNEXPECTED when the runtime gave no object). */
#define WEBVIEW2_FAILED_CREATION 1
/* The browser's process failed; `code` is the runtime's kind: 0 the browser
   process exited, 1 a page's process exited, 2 a page's process stopped
   answering, later values other processes, or WEBVIEW2_PROCESS_KIND_UNKNOWN
   when the runtime could not tell which. */
#define WEBVIEW2_FAILED_PROCESS 2
/* A process failure whose kind the runtime could not give: a value no kind
   of the runtime takes. */
#define WEBVIEW2_PROCESS_KIND_UNKNOWN (-2147483647 - 1)

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Starts creating the view in `host_window`, then navigates it to `url`
 * (NUL-terminated UTF-16). Returns 0 once the creation has started; the view
 * is ready when the other calls stop returning -1. Returns -1 when an
 * argument is null, -2 when a view exists or a creation is pending (call
 * webview2_destroy first) or another thread owns the library, or a failing
 * HRESULT. When it returns a failure nothing is pending and no callback is
 * ever made for it; the next create works. After a creation failed late, or
 * the view's browser process failed, it may be called again at once; the failed creation and its view
 * are given up first (scripts still out are answered E_ABORT before it
 * returns). The window is never destroyed or changed by the library.
 */
NORVALE_WEBVIEW2_API int webview2_create(HWND host_window, const wchar_t* url);

/*
 * Places the view at the top-left corner of the host window's client area
 * with the given size in client coordinates. Returns -1 before the view is
 * ready, the failure of a creation that failed, otherwise the HRESULT of the
 * operation. Works also when the runtime gave a controller but no view.
 */
NORVALE_WEBVIEW2_API int webview2_resize(int width, int height);

/*
 * Navigates the view to `url` (NUL-terminated UTF-16). Returns -1 before the
 * view is ready or when `url` is null, the failure of a creation that failed,
 * otherwise the HRESULT of the request.
 */
NORVALE_WEBVIEW2_API int webview2_navigate(const wchar_t* url);

/*
 * Runs `script` (NUL-terminated UTF-16) in the current page. The script's own
 * result is not returned; the HRESULT only says whether the request was
 * accepted. Returns -1 before the view is ready or when `script` is null, or
 * the failure of a creation that failed.
 */
NORVALE_WEBVIEW2_API int webview2_execute_script(const wchar_t* script);

/*
 * Releases the view, gives up a creation still under way for good (its late
 * completions change nothing), and balances the COM initialisation made by
 * webview2_create when no handle view remains on the thread (else the last
 * webview2_view_destroy does). Before it returns, every script still out is
 * answered E_ABORT, and no other callback of this creation runs afterwards,
 * whatever the runtime still delivers. Harmless when nothing exists; may be
 * repeated; does nothing on a thread other than the owner. Required before a
 * new webview2_create once a view exists.
 */
NORVALE_WEBVIEW2_API void webview2_destroy(void);

/* The view exists and is navigating to the start address. */
typedef void (*webview2_ready_fn)(void* context);
/* `what` is WEBVIEW2_FAILED_CREATION or WEBVIEW2_FAILED_PROCESS; `code` as
   described there. */
typedef void (*webview2_failed_fn)(void* context, int what, int code);
/* After every navigation: `success` nonzero when it succeeded;
   `web_error_status` the runtime's status (0 unknown). */
typedef void (*webview2_navigation_completed_fn)(void* context, int success, int web_error_status);
/* A message the page posted. `source` is the address of the page that posted
   it ("about:blank" for a page made from HTML text): it tells where the page
   came from, not who wrote the message. `message_json` is the message as
   JSON. Both are untrusted text, passed through exactly, valid for the call
   only. */
typedef void (*webview2_message_fn)(void* context, const wchar_t* source, const wchar_t* message_json);
/* A script's one answer: `error` S_OK with `result_json` the script's result
   as JSON, or a failing HRESULT with `result_json` NULL. `result_json` is
   valid for the call only. */
typedef void (*webview2_script_done_fn)(void* context, HRESULT error, const wchar_t* result_json);

typedef struct webview2_options {
  /* sizeof(webview2_options). Smaller than this first version: the create
     returns E_INVALIDARG; larger (a newer header): accepted, the fields it
     adds are ignored. */
  UINT32 size;
  /* Handed back to every callback below. */
  void* context;
  /* Optional: runs on every new document before the page's own scripts. */
  const wchar_t* document_script;
  /* Optional: the user data folder, instead of the derived per-user one. */
  const wchar_t* user_data_folder;
  /* Optional: an explicit runtime folder. Settings of the machine (policies,
     variables) still win where they win over the host's own choice. */
  const wchar_t* browser_folder;
  webview2_ready_fn on_ready;                               /* optional */
  webview2_failed_fn on_failed;                             /* optional */
  webview2_navigation_completed_fn on_navigation_completed; /* optional */
  webview2_message_fn on_message;                           /* optional */
} webview2_options;

/* A record of this version with its size set and every option off (NULL),
   with a value for each field, so that it compiles without a
   missing-initializer warning in C and in C++ alike:
     webview2_options options = WEBVIEW2_OPTIONS_INIT;
   Rebuilt against a newer header, the same line gives that version's record. */
#define WEBVIEW2_OPTIONS_INIT \
  { sizeof(webview2_options), NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL }

/*
 * Like webview2_create, with options; NULL options is exactly
 * webview2_create. The options and their texts are copied: they may be freed
 * once the call returns. The callbacks belong to this creation only and end
 * with webview2_destroy or the next create.
 */
NORVALE_WEBVIEW2_API int webview2_create_with_options(HWND host_window, const wchar_t* url,
                                                      const webview2_options* options);

/*
 * Runs `script` (NUL-terminated UTF-16) in the current page and reports its
 * result to `done` with `context`. When 0 is returned, `done` is called
 * exactly once: with the result, with the runtime's failure, with E_ABORT
 * from inside webview2_destroy or a newer create, or with the view's failure
 * when the creation or the browser's process fails. When anything else is
 * returned, `done` is never called. Returns -1 before the view is ready or
 * when `script` or `done` is null.
 */
NORVALE_WEBVIEW2_API int webview2_execute_script_with_result(const wchar_t* script, webview2_script_done_fn done,
                                                             void* context);

/*
 * Posts `message_json` (JSON text) to the page, which receives it as a
 * message event. Returns -1 before the view is ready or when `message_json`
 * is null, otherwise the HRESULT of the request.
 */
NORVALE_WEBVIEW2_API int webview2_post_message(const wchar_t* message_json);

/*
 * Navigates the view to the HTML text `html` itself instead of an address.
 * Returns -1 before the view is ready or when `html` is null, otherwise the
 * HRESULT of the request.
 */
NORVALE_WEBVIEW2_API int webview2_navigate_to_string(const wchar_t* html);

/*
 * Places the view at (x, y) with the given size, in the host window's client
 * coordinates; no checking of sign or size. Returns -1 before the view is
 * ready, otherwise the HRESULT of the operation. Like webview2_resize, works
 * also when the runtime gave a controller but no view.
 */
NORVALE_WEBVIEW2_API int webview2_set_bounds(int x, int y, int width, int height);

/*
 * Shows (nonzero) or hides (0) the view. Returns -1 before the view is
 * ready, otherwise the HRESULT of the operation.
 */
NORVALE_WEBVIEW2_API int webview2_set_visible(int visible);

/*
 * Gives the view the keyboard focus. Returns -1 before the view is ready,
 * otherwise the HRESULT of the operation.
 */
NORVALE_WEBVIEW2_API int webview2_focus(void);

/*
 * The library's own version, MAJOR.MINOR.PATCH: what is loaded at run time,
 * where NORVALE_WEBVIEW2_VERSION_STRING says what a host was compiled
 * against. A static text; never NULL.
 */
NORVALE_WEBVIEW2_API const char* webview2_version(void);

/*
 * Views through handles: any number of views, on any number of threads,
 * beside the default view above (which they leave alone, and which leaves
 * them alone). Each view belongs to the thread that created it, which must
 * dispatch its window messages; every promise above for the default view
 * (callbacks on that thread from its message dispatch, never inside the call
 * that caused them, exactly once, nothing after destroy, E_ABORT for scripts
 * out inside destroy, any call from inside any callback) holds per view.
 * COM is initialised once per thread for all of the library's views and
 * balanced when the thread's last view (of either kind) goes.
 *
 * Views made on one thread with equal browser_folder and user_data_folder
 * (compared as given, without regard to case; NULL equals NULL) share one
 * runtime environment, made once for them. A failure of that environment
 * fails every view waiting for it; a failure of its browser process reaches
 * every view on it once (WEBVIEW2_FAILED_PROCESS, kind 0), and the next view
 * with those folders gets a new one.
 *
 * Results are HRESULTs (a 32-bit signed integer; FFI hosts declare it as
 * int32 and the handle as a pointer). The library's own checks answer, in
 * this order:
 *   E_HANDLE            the handle is null, was never issued or was destroyed
 *   RPC_E_DISCONNECTED  the view's thread ended without destroying it
 *   RPC_E_WRONG_THREAD  called from a thread other than the view's
 *   E_INVALIDARG        a null argument, or options too small
 *   WEBVIEW2_E_PENDING  the view is not ready yet
 *   the creation's failure, after it failed; WEBVIEW2_E_PROCESS_FAILED after
 *   the browser's process failed.
 * Otherwise the runtime's HRESULT passes through. A call refused by these
 * checks changes nothing.
 */
typedef struct webview2_view_t* webview2_view; /* opaque: never memory the host may use */
/* Not ready yet: HRESULT_FROM_WIN32(ERROR_NOT_READY). */
#define WEBVIEW2_E_PENDING ((HRESULT)0x80070015)
typedef void (*webview2_dispatch_fn)(void* context, HRESULT status);

/*
 * Starts creating a view in `host_window` on the calling thread, then
 * navigates it to `url`; `options` as for webview2_create_with_options (NULL
 * allowed). `*view` is written before it returns: the new handle, or NULL
 * when it fails (E_INVALIDARG, E_OUTOFMEMORY, or the locator's or the
 * environment's synchronous failure). No callback runs inside it.
 */
NORVALE_WEBVIEW2_API HRESULT webview2_view_create(HWND host_window, const wchar_t* url, const webview2_options* options,
                                                  webview2_view* view);
/*
 * Destroys the view: scripts still out are answered E_ABORT and queued
 * dispatches called with E_ABORT before it returns; no callback of the view
 * runs afterwards; the handle is invalid from then on and its value is not
 * issued again while the library stays loaded. From a wrong thread of a live
 * view: RPC_E_WRONG_THREAD, nothing changes. A view whose thread ended is
 * destroyed from any thread with S_OK (its runtime objects are left alone;
 * queued dispatches are called with RPC_E_DISCONNECTED inside this call).
 */
NORVALE_WEBVIEW2_API HRESULT webview2_view_destroy(webview2_view view);
NORVALE_WEBVIEW2_API HRESULT webview2_view_navigate(webview2_view view, const wchar_t* url);
NORVALE_WEBVIEW2_API HRESULT webview2_view_navigate_to_string(webview2_view view, const wchar_t* html);
/*
 * Runs `script`; when S_OK is returned and `done` is not NULL, `done` is
 * called exactly once with the result, the runtime's failure, E_ABORT from
 * inside webview2_view_destroy, or the view's failure. NULL `done`: no result
 * is wanted.
 */
NORVALE_WEBVIEW2_API HRESULT webview2_view_execute_script(webview2_view view, const wchar_t* script,
                                                          webview2_script_done_fn done, void* context);
NORVALE_WEBVIEW2_API HRESULT webview2_view_post_message(webview2_view view, const wchar_t* message_json);
/* (x, y, width, height) in the host window's client coordinates; unchecked. */
NORVALE_WEBVIEW2_API HRESULT webview2_view_set_bounds(webview2_view view, int x, int y, int width, int height);
NORVALE_WEBVIEW2_API HRESULT webview2_view_set_visible(webview2_view view, int visible);
NORVALE_WEBVIEW2_API HRESULT webview2_view_focus(webview2_view view);
/*
 * From any thread, in any live phase of the view (pending and failed
 * included; it never touches the runtime). After S_OK, `fn` runs exactly
 * once: on the view's thread from its message dispatch with S_OK; or with
 * E_ABORT inside webview2_view_destroy when the view goes first; or with
 * RPC_E_DISCONNECTED inside the webview2_view_destroy of a view whose thread
 * ended. Dispatches from one thread run in the order made; one posted message
 * serves every dispatch queued. A bad handle: E_HANDLE, and `fn` is never
 * called.
 */
NORVALE_WEBVIEW2_API HRESULT webview2_view_dispatch(webview2_view view, webview2_dispatch_fn fn, void* context);

#ifdef __cplusplus
}
#endif

#endif /* NORVALE_WEBVIEW2_H */
