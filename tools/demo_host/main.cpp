// demo_host: a small Win32 host that shows one view through norvale_webview2.
//
//   demo_host [--url URL] [--navigate URL] [--script TEXT] [--size WxH]
//             [--exit-after MS] [--commands]
//
// It creates its window (client area WxH, default 1024x768), starts the view
// with webview2_create, dispatches messages, keeps the view sized to the
// window, navigates and runs script once the view exists, and prints every
// step with its result. The exit status is 0 when the view came up,
// otherwise the failing result of the creation (or 1 when the view never
// appeared).
//
// With --commands it also takes commands from standard input, one a line,
// and closes the window at the end of the input:
//   resize-view W H      webview2_resize(W, H): the view no longer fills the window
//   resize-window W H    gives the window a client area of W x H (the view follows)
//   navigate URL         webview2_navigate(URL)
//   script TEXT          webview2_execute_script(TEXT)
//   close                closes the window
// Each command prints its result, and where the window's client area lies on
// the screen, so a script driving the host knows where to look.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "norvale_webview2.h"

namespace {

constexpr UINT_PTR kPollTimer = 1;
constexpr UINT_PTR kExitTimer = 2;
constexpr UINT kCommandMessage = WM_APP + 1;
// The host's own background, dark so that the light view stands out.
constexpr COLORREF kHostBackground = RGB(0x3A, 0x3F, 0x47);

struct Options {
  const wchar_t* url = L"https://example.org/";
  const wchar_t* navigate = nullptr;
  const wchar_t* script = nullptr;
  unsigned exitAfterMs = 0;
  int width = 1024;
  int height = 768;
  bool commands = false;
};

struct HostState {
  Options options;
  HWND window = nullptr;
  bool viewReady = false;
  int failure = 0;  // a creation that failed after webview2_create returned 0
};

HostState g_host;

void Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  fflush(stdout);
}

void PrintClientArea(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  Print("client area: screen %ld,%ld size %ldx%ld\n", origin.x, origin.y, client.right, client.bottom);
}

// The readiness rule of the library: webview2_resize answers -1 while the
// creation is still under way, any other negative value once it has failed,
// and the result of sizing the view once the view exists.
void OnViewMaybeReady(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  const int result = webview2_resize(client.right, client.bottom);
  if (result == -1) return;
  KillTimer(window, kPollTimer);
  if (result < 0) {
    g_host.failure = result;
    Print("view creation failed: 0x%08X\n", static_cast<unsigned>(result));
    PostMessageW(window, WM_CLOSE, 0, 0);
    return;
  }
  g_host.viewReady = true;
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
  PrintClientArea(window);
}

// Gives the window a client area of width x height.
void SizeClientArea(HWND window, int width, int height) {
  RECT frame{0, 0, width, height};
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)));
  SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Two numbers after a command word.
bool ParseSize(const wchar_t* text, int& width, int& height) {
  wchar_t* end = nullptr;
  width = static_cast<int>(wcstol(text, &end, 10));
  if (end == text) return false;
  const wchar_t* rest = end;
  height = static_cast<int>(wcstol(rest, &end, 10));
  return end != rest && width >= 0 && height >= 0;
}

bool StartsWith(const wchar_t* text, const wchar_t* word, const wchar_t** rest) {
  const size_t length = wcslen(word);
  if (wcsncmp(text, word, length) != 0 || (text[length] != L' ' && text[length] != L'\0')) return false;
  *rest = text[length] == L' ' ? text + length + 1 : text + length;
  return true;
}

void RunCommand(HWND window, const wchar_t* line) {
  const wchar_t* rest = nullptr;
  int width = 0;
  int height = 0;
  if (StartsWith(line, L"resize-view", &rest) && ParseSize(rest, width, height)) {
    Print("webview2_resize(%d, %d) -> 0x%08X\n", width, height,
          static_cast<unsigned>(webview2_resize(width, height)));
    PrintClientArea(window);
  } else if (StartsWith(line, L"resize-window", &rest) && ParseSize(rest, width, height)) {
    SizeClientArea(window, width, height);
    PrintClientArea(window);
  } else if (StartsWith(line, L"navigate", &rest)) {
    Print("webview2_navigate(%ls) -> 0x%08X\n", rest, static_cast<unsigned>(webview2_navigate(rest)));
  } else if (StartsWith(line, L"script", &rest)) {
    Print("webview2_execute_script(%ls) -> 0x%08X\n", rest, static_cast<unsigned>(webview2_execute_script(rest)));
  } else if (StartsWith(line, L"close", &rest)) {
    PostMessageW(window, WM_CLOSE, 0, 0);
  } else if (line[0] != L'\0') {
    Print("unknown command: %ls\n", line);
  }
}

// Reads standard input on a thread of its own and hands each line to the
// window's thread, which owns the view; the end of the input closes the window.
DWORD WINAPI ReadCommands(void* window) {
  char line[4096];
  while (fgets(line, sizeof(line), stdin) != nullptr) {
    size_t length = strlen(line);
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = '\0';
    const int units = MultiByteToWideChar(CP_UTF8, 0, line, -1, nullptr, 0);
    auto* text = static_cast<wchar_t*>(malloc(sizeof(wchar_t) * (units > 0 ? units : 1)));
    if (text == nullptr) break;
    text[0] = L'\0';
    if (units > 0) MultiByteToWideChar(CP_UTF8, 0, line, -1, text, units);
    if (!PostMessageW(static_cast<HWND>(window), kCommandMessage, 0, reinterpret_cast<LPARAM>(text))) free(text);
  }
  PostMessageW(static_cast<HWND>(window), WM_CLOSE, 0, 0);
  return 0;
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
    case kCommandMessage: {
      auto* line = reinterpret_cast<wchar_t*>(lparam);
      RunCommand(window, line);
      free(line);
      return 0;
    }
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
    if (wcscmp(arg, L"--commands") == 0) {
      options.commands = true;
      continue;
    }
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
    } else if (wcscmp(arg, L"--size") == 0) {
      if (swscanf(value, L"%dx%d", &options.width, &options.height) != 2 || options.width <= 0 ||
          options.height <= 0) {
        return false;
      }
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
    fwprintf(stderr,
             L"usage: demo_host [--url URL] [--navigate URL] [--script TEXT] [--size WxH] [--exit-after MS] "
             L"[--commands]\n");
    return 64;
  }

  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = CreateSolidBrush(kHostBackground);
  windowClass.lpszClassName = L"NorvaleDemoHost";
  RegisterClassExW(&windowClass);
  RECT frame{0, 0, g_host.options.width, g_host.options.height};
  AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
  HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"norvale_webview2 demo host", WS_OVERLAPPEDWINDOW,
                                CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top,
                                nullptr, nullptr, windowClass.hInstance, nullptr);
  if (window == nullptr) {
    Print("CreateWindowExW failed: %lu\n", GetLastError());
    return 1;
  }
  g_host.window = window;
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
  if (g_host.options.commands) {
    HANDLE reader = CreateThread(nullptr, 0, ReadCommands, window, 0, nullptr);
    if (reader != nullptr) CloseHandle(reader);
  }

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }

  if (g_host.failure != 0) return g_host.failure;
  if (!g_host.viewReady) {
    Print("the view did not come up\n");
    return 1;
  }
  return 0;
}
