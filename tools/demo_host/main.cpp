// demo_host: a small Win32 host that shows one view through norvale_webview2
// and talks with its page. `demo_host --help` lists its options and commands
// (kUsage below).
//
// It creates its window (client area WxH, default 1024x768) and starts the
// view with webview2_create_with_options, which tells it when the view is
// ready or has failed instead of being asked. Once ready it sizes the view to
// the window, navigates (--navigate) and then shows a page of its own, made
// from HTML text (webview2_navigate_to_string). When every navigation it
// asked for has completed, it has a conversation with that page: it runs a
// script and prints the result (webview2_execute_script_with_result, script
// --script, default document.title) and posts a message (--message, default
// {"hello":"page"}), which the page answers with a message of its own. The
// host trusts messages only from its own page's address. It prints every call
// with its result and every callback with what it carried; "exchange done"
// once the result and the page's answer have arrived (--exit-when-done then
// closes the window). The exit status is 0 when the view came up, otherwise
// the failure that stopped it (the creation's result, or 1 when the view
// never appeared).
//
// With --commands it also takes commands from standard input, one a line,
// and closes the window at the end of the input; each command prints its
// result, and where the window's client area lies on the screen, so a script
// driving the host knows where to look.
//
// --fail-creation and --fail-process ask the stand-in runtime, through the
// environment variables it reads (docs/test-double.md), for a creation that
// fails after the create call returned 0 and for a browser process failure,
// so that on_failed can be seen at work; a real runtime ignores them.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "norvale_webview2.h"

namespace {

constexpr UINT_PTR kExitTimer = 2;
constexpr UINT kCommandMessage = WM_APP + 1;
// The host's own background, dark so that the light view stands out.
constexpr COLORREF kHostBackground = RGB(0x3A, 0x3F, 0x47);

// The page the host shows, made from text: short, because the view shows it.
constexpr wchar_t kPageHtml[] =
    L"<!doctype html><title>Demo page</title><h1>Made from HTML text</h1>"
    L"<button id=hello>Say hello to the host</button>";
// The address of a page made from text: the only source whose messages the
// host believes.
constexpr wchar_t kPageSource[] = L"about:blank";
// Runs on every document before the page's own scripts: it wires the page to
// the runtime's page messaging object, the one that offers postMessage and
// addEventListener under a `webview` member of a window property. The page
// answers each message from the host with the same message, and the button
// says hello.
constexpr wchar_t kDocumentScript[] =
    L"(function(){var port=Object.keys(window).map(function(k){var o=window[k];return o&&o.webview;})"
    L".filter(function(w){return w&&w.postMessage&&w.addEventListener;})[0];if(!port)return;"
    L"port.addEventListener('message',function(e){port.postMessage(e.data);});"
    L"document.addEventListener('DOMContentLoaded',function(){var b=document.getElementById('hello');"
    L"if(b)b.onclick=function(){port.postMessage({hello:'host'});};});})();";

constexpr wchar_t kUsage[] =
    L"usage: demo_host [options]\n"
    L"\n"
    L"Shows one view in a window of its own through norvale_webview2 and talks with\n"
    L"its page: once the view is ready it sizes it, navigates (--navigate), shows a\n"
    L"page made from HTML text, runs a script and prints its result, and posts a\n"
    L"message that the page answers. It prints every call with its result and every\n"
    L"callback with what it carried.\n"
    L"\n"
    L"  --url URL              the address the view starts at (default https://example.org/)\n"
    L"  --navigate URL         an address to navigate to once the view is ready, before\n"
    L"                         the page made from HTML text is shown\n"
    L"  --script TEXT          the script run on that page; its result is printed\n"
    L"                         (default document.title)\n"
    L"  --message JSON         the message posted to that page, which answers it\n"
    L"                         (default {\"hello\":\"page\"})\n"
    L"  --size WxH             the window's client area in pixels (default 1024x768)\n"
    L"  --exit-after MS        closes the window after MS milliseconds\n"
    L"  --exit-when-done       closes the window once the script's result and the\n"
    L"                         page's answer have arrived (it prints \"exchange done\")\n"
    L"  --commands             also takes commands from standard input, one a line (below);\n"
    L"                         the end of the input closes the window\n"
    L"  --fail-creation HRESULT\n"
    L"                         asks the stand-in runtime to fail the creation after the\n"
    L"                         create call returned 0, with HRESULT (0x... or decimal);\n"
    L"                         on_failed prints it (sets NORVALE_STAND_IN_CREATION_FAILURE)\n"
    L"  --fail-process KIND    asks the stand-in runtime to report a browser process failure\n"
    L"                         of KIND (0 the browser process exited, 1 a page's process\n"
    L"                         exited, 2 a page's process stopped answering) after the\n"
    L"                         first navigation; on_failed prints it\n"
    L"                         (sets NORVALE_STAND_IN_PROCESS_FAILURE)\n"
    L"  -h, --help             prints this and exits\n"
    L"\n"
    L"Commands (--commands), each printing its result and the client area's place:\n"
    L"  resize-view W H        webview2_resize(W, H): the view no longer fills the window\n"
    L"  resize-window W H      gives the window a client area of W x H (the view follows)\n"
    L"  navigate URL           webview2_navigate(URL)\n"
    L"  script TEXT            webview2_execute_script(TEXT), result thrown away\n"
    L"  eval TEXT              webview2_execute_script_with_result(TEXT), result printed\n"
    L"  post JSON              webview2_post_message(JSON)\n"
    L"  close                  closes the window\n"
    L"\n"
    L"Exit status: 0 when the view came up; otherwise the failure that stopped it (the\n"
    L"create call's result, a late creation failure's HRESULT, 0x8007042B after a\n"
    L"browser process failure), 1 when the view never appeared, 64 for a bad option.\n";

struct Options {
  const wchar_t* url = L"https://example.org/";
  const wchar_t* navigate = nullptr;
  const wchar_t* script = L"document.title";
  const wchar_t* message = L"{\"hello\":\"page\"}";
  unsigned exitAfterMs = 0;
  int width = 1024;
  int height = 768;
  bool commands = false;
  bool exitWhenDone = false;
  bool help = false;
  const wchar_t* failCreation = nullptr;  // for the stand-in runtime: see kUsage
  const wchar_t* failProcess = nullptr;
};

struct HostState {
  Options options;
  HWND window = nullptr;
  bool viewReady = false;
  int failure = 0;              // what stopped the view after the create call returned 0
  int navigationsOutstanding = 0;  // asked for (the start address included) and not yet completed
  bool conversationStarted = false;
  bool resultArrived = false;
  bool answerArrived = false;
};

HostState g_host;

void Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  fflush(stdout);
}

unsigned Hex(int result) { return static_cast<unsigned>(result); }

void PrintClientArea(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  Print("client area: screen %ld,%ld size %ldx%ld\n", origin.x, origin.y, client.right, client.bottom);
}

void CheckConversationDone() {
  if (!g_host.resultArrived || !g_host.answerArrived) return;
  Print("exchange done\n");
  PrintClientArea(g_host.window);
  // Closing from inside a callback is allowed; posting it lets this callback
  // finish first, as any window message would.
  if (g_host.options.exitWhenDone) PostMessageW(g_host.window, WM_CLOSE, 0, 0);
}

// A script's one answer. The result text is the page's, untrusted, and lives
// only for this call: printed here, kept nowhere.
void OnScriptDone(void* context, HRESULT error, const wchar_t* resultJson) {
  auto* host = static_cast<HostState*>(context);
  Print("script result: 0x%08X %ls\n", Hex(error), resultJson != nullptr ? resultJson : L"(none)");
  if (error == E_ABORT) return;  // the view went before the page answered
  host->resultArrived = true;
  CheckConversationDone();
}

// Asks for `script`'s result, which comes to OnScriptDone, and prints the call.
void EvaluateScript(const wchar_t* script) {
  Print("webview2_execute_script_with_result(%ls) -> 0x%08X\n", script,
        Hex(webview2_execute_script_with_result(script, OnScriptDone, &g_host)));
}

void PostToPage(const wchar_t* messageJson) {
  Print("webview2_post_message(%ls) -> 0x%08X\n", messageJson, Hex(webview2_post_message(messageJson)));
}

void StartConversation() {
  g_host.conversationStarted = true;
  EvaluateScript(g_host.options.script);
  PostToPage(g_host.options.message);
}

void OnReady(void* context) {
  auto* host = static_cast<HostState*>(context);
  HWND window = host->window;
  RECT client{};
  GetClientRect(window, &client);
  host->viewReady = true;
  host->navigationsOutstanding = 1;  // the start address, under way now
  Print("view ready: bounds %ldx%ld, webview2_resize -> 0x%08X\n", client.right, client.bottom,
        Hex(webview2_resize(client.right, client.bottom)));
  if (host->options.navigate != nullptr) {
    const int navigated = webview2_navigate(host->options.navigate);
    Print("webview2_navigate(%ls) -> 0x%08X\n", host->options.navigate, Hex(navigated));
    if (navigated == 0) ++host->navigationsOutstanding;
  }
  const int shown = webview2_navigate_to_string(kPageHtml);
  Print("webview2_navigate_to_string(%u characters of HTML) -> 0x%08X\n",
        static_cast<unsigned>(wcslen(kPageHtml)), Hex(shown));
  if (shown == 0) ++host->navigationsOutstanding;
  PrintClientArea(window);
}

void OnFailed(void* context, int what, int code) {
  auto* host = static_cast<HostState*>(context);
  if (what == WEBVIEW2_FAILED_PROCESS) {
    Print("browser process failed: kind %d\n", code);
    host->failure = WEBVIEW2_E_PROCESS_FAILED;
  } else {
    Print("view creation failed: 0x%08X\n", Hex(code));
    host->failure = code;
  }
  PostMessageW(host->window, WM_CLOSE, 0, 0);
}

void OnNavigationCompleted(void* context, int success, int webErrorStatus) {
  auto* host = static_cast<HostState*>(context);
  Print("navigation completed: %s, web error status %d\n", success ? "success" : "failure", webErrorStatus);
  if (host->navigationsOutstanding > 0) --host->navigationsOutstanding;
  // The last navigation asked for is the page from text: talk to it once it is there.
  if (host->navigationsOutstanding == 0 && !host->conversationStarted && host->viewReady) StartConversation();
}

// A message from the page. Anything may post one: believe it only when it
// comes from the host's own page.
void OnMessage(void* context, const wchar_t* source, const wchar_t* messageJson) {
  auto* host = static_cast<HostState*>(context);
  if (wcscmp(source, kPageSource) != 0) {
    Print("message ignored: from %ls\n", source);
    return;
  }
  Print("message from the page (%ls): %ls\n", source, messageJson);
  if (!host->conversationStarted) return;
  host->answerArrived = true;
  CheckConversationDone();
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
    Print("webview2_resize(%d, %d) -> 0x%08X\n", width, height, Hex(webview2_resize(width, height)));
    PrintClientArea(window);
  } else if (StartsWith(line, L"resize-window", &rest) && ParseSize(rest, width, height)) {
    SizeClientArea(window, width, height);
    PrintClientArea(window);
  } else if (StartsWith(line, L"navigate", &rest)) {
    Print("webview2_navigate(%ls) -> 0x%08X\n", rest, Hex(webview2_navigate(rest)));
  } else if (StartsWith(line, L"script", &rest)) {
    Print("webview2_execute_script(%ls) -> 0x%08X\n", rest, Hex(webview2_execute_script(rest)));
  } else if (StartsWith(line, L"eval", &rest)) {
    EvaluateScript(rest);
  } else if (StartsWith(line, L"post", &rest)) {
    PostToPage(rest);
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
              Hex(webview2_resize(LOWORD(lparam), HIWORD(lparam))));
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
    if (wcscmp(arg, L"--exit-when-done") == 0) {
      options.exitWhenDone = true;
      continue;
    }
    if (wcscmp(arg, L"--help") == 0 || wcscmp(arg, L"-h") == 0) {
      options.help = true;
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
    } else if (wcscmp(arg, L"--message") == 0) {
      options.message = value;
    } else if (wcscmp(arg, L"--fail-creation") == 0) {
      options.failCreation = value;
    } else if (wcscmp(arg, L"--fail-process") == 0) {
      options.failProcess = value;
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
    fwprintf(stderr, L"%ls", kUsage);
    return 64;
  }
  if (g_host.options.help) {
    wprintf(L"%ls", kUsage);
    return 0;
  }
  // Read by the stand-in runtime in this process at each request.
  const struct {
    const wchar_t* value;
    const wchar_t* variable;
  } standInFailures[] = {
      {g_host.options.failCreation, L"NORVALE_STAND_IN_CREATION_FAILURE"},
      {g_host.options.failProcess, L"NORVALE_STAND_IN_PROCESS_FAILURE"},
  };
  for (const auto& failure : standInFailures) {
    if (failure.value == nullptr) continue;
    SetEnvironmentVariableW(failure.variable, failure.value);
    Print("asked the stand-in runtime to fail: %ls=%ls\n", failure.variable, failure.value);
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

  // The callbacks come from this thread's message dispatch below, never
  // from inside this call.
  webview2_options options{};
  options.size = sizeof(options);
  options.context = &g_host;
  options.document_script = kDocumentScript;
  options.on_ready = OnReady;
  options.on_failed = OnFailed;
  options.on_navigation_completed = OnNavigationCompleted;
  options.on_message = OnMessage;
  const int created = webview2_create_with_options(window, g_host.options.url, &options);
  Print("webview2_create_with_options(%ls, options with a document script and callbacks) -> 0x%08X\n",
        g_host.options.url, Hex(created));
  if (created != 0) {
    DestroyWindow(window);
    webview2_destroy();
    return created;
  }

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
