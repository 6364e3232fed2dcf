// Placeholder exports; replaced by the embedding interface work.
#include <windows.h>
#include "locator/create_environment.h"
extern "C" {
int webview2_create(HWND, const wchar_t*) { return -1; }
int webview2_resize(int, int) { return -1; }
int webview2_navigate(const wchar_t*) { return -1; }
int webview2_execute_script(const wchar_t*) { return -1; }
void webview2_destroy() {}
}
