// demo_host: a small Win32 host that shows one view through norvale_webview2.
//
//   demo_host [--url URL] [--navigate URL] [--script TEXT] [--exit-after MS]
//
// It creates its window, starts the view with webview2_create, dispatches
// messages, keeps the view sized to the window, navigates and runs script
// once the view exists, and prints every step with its result. The exit
// status is 0 when the view came up, otherwise the failing result of
// webview2_create (or 1 when the view never appeared).
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "norvale_webview2.h"

namespace {

constexpr UINT_PTR kPollTimer = 1;
constexpr UINT_PTR kExitTimer = 2;

struct Options {
  const wchar_t* url = L"https://example.org/";
  const wchar_t* navigate = nullptr;
  const wchar_t* script = nullptr;
  unsigned exitAfterMs = 0;
};

struct HostState {
  Options options;
  bool viewReady = false;
};

HostState g_host;

void Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  fflush(stdout);
}

// The view is usable once webview2_resize stops answering -1: the library
// reports that moment no other way.
void OnViewMaybeReady(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  const int result = webview2_resize(client.right, client.bottom);
  if (result == -1) return;
  g_host.viewReady = true;
  KillTimer(window, kPollTimer);
  Print("view ready: bounds %ldx%ld, webview2_resize -> 0x%08X\n", client.right, client.bottom,
        static_cast<unsigned>(result));
  if (g_host.options.navigate != nullptr) {
    Print("webview2_navigate(%ls) -> 0x%08X\n", g_host.options.navigate,
          static_cast<unsigned>(webview2_navigate(g_host.options.navigate)));
  }
  if (g_host.options.script != nullptr) {
    Print("webview2_execute_script(%ls) -> 0x%08X\n", g_host.options.script,
          static_cast<unsigned>(webview2_execute_script(g_host.options.script)));
  }
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_TIMER:
      if (wparam == kPollTimer) OnViewMaybeReady(window);
      if (wparam == kExitTimer) {
        Print("exit-after elapsed\n");
        PostMessageW(window, WM_CLOSE, 0, 0);
      }
      return 0;
    case WM_CLOSE:
      // The view goes before the window it lives in.
      webview2_destroy();
      Print("webview2_destroy done\n");
      DestroyWindow(window);
      return 0;
    case WM_SIZE:
      if (g_host.viewReady) {
        Print("webview2_resize(%d, %d) -> 0x%08X\n", LOWORD(lparam), HIWORD(lparam),
              static_cast<unsigned>(webview2_resize(LOWORD(lparam), HIWORD(lparam))));
      }
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

bool ParseOptions(int argc, wchar_t** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const wchar_t* arg = argv[i];
    const wchar_t* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (value == nullptr) return false;
    if (wcscmp(arg, L"--url") == 0) {
      options.url = value;
    } else if (wcscmp(arg, L"--navigate") == 0) {
      options.navigate = value;
    } else if (wcscmp(arg, L"--script") == 0) {
      options.script = value;
    } else if (wcscmp(arg, L"--exit-after") == 0) {
      options.exitAfterMs = static_cast<unsigned>(wcstoul(value, nullptr, 10));
    } else {
      return false;
    }
    ++i;
  }
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (!ParseOptions(argc, argv, g_host.options)) {
    fwprintf(stderr, L"usage: demo_host [--url URL] [--navigate URL] [--script TEXT] [--exit-after MS]\n");
    return 64;
  }

  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.lpszClassName = L"NorvaleDemoHost";
  RegisterClassExW(&windowClass);
  HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"norvale_webview2 demo host", WS_OVERLAPPEDWINDOW,
                                CW_USEDEFAULT, CW_USEDEFAULT, 1024, 768, nullptr, nullptr, windowClass.hInstance,
                                nullptr);
  if (window == nullptr) {
    Print("CreateWindowExW failed: %lu\n", GetLastError());
    return 1;
  }
  ShowWindow(window, SW_SHOWDEFAULT);
  Print("host window created\n");

  const int created = webview2_create(window, g_host.options.url);
  Print("webview2_create(%ls) -> 0x%08X\n", g_host.options.url, static_cast<unsigned>(created));
  if (created != 0) {
    DestroyWindow(window);
    webview2_destroy();
    return created;
  }

  SetTimer(window, kPollTimer, 10, nullptr);
  if (g_host.options.exitAfterMs != 0) SetTimer(window, kExitTimer, g_host.options.exitAfterMs, nullptr);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }

  if (!g_host.viewReady) {
    Print("the view did not come up\n");
    return 1;
  }
  return 0;
}
