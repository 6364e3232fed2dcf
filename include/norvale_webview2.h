/*
 * norvale_webview2: one browser view inside a window the host owns.
 *
 * Results: 0 is success; -1 means a missing argument or "not yet" (the view
 * is still being created, or nothing was created); -2 means a view exists or
 * a creation is under way; any other value is a failing HRESULT passed
 * through unchanged. All are negative on failure, so a host may test them
 * with FAILED().
 *
 * Readiness and failure: the view is created asynchronously after
 * webview2_create returned 0. While it is on its way, webview2_resize,
 * webview2_navigate and webview2_execute_script return -1. Once it is ready
 * they act on it. If the creation fails after webview2_create returned 0,
 * they return that failure's HRESULT instead (E_UNEXPECTED when the runtime
 * reported success without what it promised) until the next webview2_create
 * or webview2_destroy. So: -1 means "not yet"; any other negative value
 * means the creation failed with that code.
 *
 * Threading: the thread whose webview2_create starts a creation owns the
 * library until webview2_destroy. That thread is put into a single-threaded
 * COM apartment and must keep dispatching its window messages: the view is
 * created through messages delivered to it. From any other thread,
 * webview2_resize, webview2_navigate and webview2_execute_script return
 * RPC_E_WRONG_THREAD (0x8001010E), webview2_create returns -2, and
 * webview2_destroy does nothing; none of them changes anything. If the
 * owning thread ends without webview2_destroy, the next call from any
 * thread finds that out: what it left is abandoned with its apartment (not
 * released), and webview2_create works again. A later thread that happens
 * to get the same thread ID is not the owner.
 *
 * Reentrancy: the runtime runs the host's window procedure inside some of
 * its calls. Any export may be called from there; webview2_destroy and a
 * new webview2_create made there are final for the creation under way.
 * While the view is being put in place the creation counts as pending.
 *
 * Unloading: call webview2_destroy on the owning thread before FreeLibrary.
 * After that, unloading is always safe, whatever the runtime still delivers.
 * The library stays mapped while the runtime still holds any object of it,
 * and goes once it has let go of all of them. Freeing the library with a
 * ready view and no webview2_destroy releases the view at once when the
 * runtime holds nothing of the library any more (make one call into the
 * library after the view became ready first); freeing it while a creation
 * is pending, without webview2_destroy, is an error of the host that does
 * not crash it.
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

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Starts creating the view in `host_window`, then navigates it to `url`
 * (NUL-terminated UTF-16). Returns 0 once the creation has started; the view
 * is ready when the other calls stop returning -1. Returns -1 when an
 * argument is null, -2 when a view exists or a creation is pending (call
 * webview2_destroy first) or another thread owns the library, or a failing
 * HRESULT. After a creation failed late, it may be called again at once; the
 * failed creation is given up. The window is never destroyed or changed by
 * the library.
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
 * webview2_create. Harmless when nothing exists; may be repeated; does
 * nothing on a thread other than the owner. Required before a new
 * webview2_create once a view exists or a creation failed at once.
 */
NORVALE_WEBVIEW2_API void webview2_destroy(void);

#ifdef __cplusplus
}
#endif

#endif /* NORVALE_WEBVIEW2_H */
