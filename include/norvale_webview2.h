/*
 * norvale_webview2: one browser view inside a window the host owns.
 *
 * Results: 0 is success; -1 means a missing argument or nothing to act on
 * yet; -2 means a view exists or a creation is under way; any other value is
 * a failing HRESULT passed through unchanged. All are negative on failure, so
 * a host may test them with FAILED().
 *
 * Threading: every call must come from the one thread that called
 * webview2_create. That thread is put into a single-threaded COM apartment
 * and must keep dispatching its window messages: the view is created
 * asynchronously, through messages delivered to it.
 */
#ifndef NORVALE_WEBVIEW2_H
#define NORVALE_WEBVIEW2_H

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
 * webview2_destroy first), or a failing HRESULT. The window is never
 * destroyed or changed by the library.
 */
NORVALE_WEBVIEW2_API int webview2_create(HWND host_window, const wchar_t* url);

/*
 * Places the view at the top-left corner of the host window's client area
 * with the given size in client coordinates. Returns -1 before the view is
 * ready, otherwise the HRESULT of the operation.
 */
NORVALE_WEBVIEW2_API int webview2_resize(int width, int height);

/*
 * Navigates the view to `url` (NUL-terminated UTF-16). Returns -1 before the
 * view is ready or when `url` is null, otherwise the HRESULT of the request.
 */
NORVALE_WEBVIEW2_API int webview2_navigate(const wchar_t* url);

/*
 * Runs `script` (NUL-terminated UTF-16) in the current page. The script's own
 * result is not returned; the HRESULT only says whether the request was
 * accepted. Returns -1 before the view is ready or when `script` is null.
 */
NORVALE_WEBVIEW2_API int webview2_execute_script(const wchar_t* script);

/*
 * Releases the view, and balances the COM initialisation made by
 * webview2_create. Harmless when nothing exists; may be repeated. Required
 * before a new webview2_create once a view exists or a creation failed.
 */
NORVALE_WEBVIEW2_API void webview2_destroy(void);

#ifdef __cplusplus
}
#endif

#endif /* NORVALE_WEBVIEW2_H */
