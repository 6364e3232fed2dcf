// demo_host: a small Win32 host that shows two views side by side in one
// window through norvale_webview2's view handles, and talks with each view's
// page. `demo_host --help` lists its options and commands (kUsage below).
//
// It creates its window (client area WxH, default 1024x768) and, on that
// window's thread, starts two views with webview2_view_create: "left" and
// "right", each with its own callbacks and context, which tell it when its
// view is ready or has failed. Both views are made with the same folders, so
// they share one runtime environment. Once a view is ready the host places it
// in its half of the window (a narrow strip of the host's background between
// the two), navigates it (--navigate) and then shows it a page of its own,
// made from HTML text (webview2_view_navigate_to_string). When every
// navigation it asked of that view has completed, it has a conversation with
// that view's page: it runs a script and prints the result
// (webview2_view_execute_script, script --script, default document.title) and
// posts a message (--message, by default one naming the view), which the page
// answers with a message of its own. Messages and results reach only their
// own view's callbacks; the host trusts messages only from its own pages'
// address. It prints every call and every callback with the view's name;
// "NAME: exchange done" once that view's result and answer have arrived, and
// "exchange done" once both views' have (--exit-when-done then closes the
// window). A failure of a view closes the window once the other view has
// failed too or finished its conversation. The exit status is 0 when both
// views came up, otherwise the first failure (the create call's result, a
// late failure's code), or 1 when a view never appeared.
//
// With --commands it also takes commands from standard input, one a line,
// carried out on both views in turn, and closes the window at the end of the
// input; each command prints its results, and where the window's client area
// lies on the screen, so a script driving the host knows where to look.
//
// --fail-creation and --fail-process ask the stand-in runtime, through the
// environment variables it reads (docs/test-double.md), for a creation that
// fails after the create call returned and for a browser process failure, so
// that on_failed can be seen at work; a real runtime ignores them.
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
// The host's own background, dark so that the light views stand out.
constexpr COLORREF kHostBackground = RGB(0x3A, 0x3F, 0x47);
// The strip of the host's background between the two views, in pixels.
constexpr int kGap = 8;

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
    L"Shows two views, left and right, side by side in a window of its own through\n"
    L"norvale_webview2's view handles, and talks with each view's page: once a view\n"
    L"is ready it places it in its half of the window, navigates it (--navigate),\n"
    L"shows it a page of its own made from HTML text, runs a script and prints its\n"
    L"result, and posts a message that the page answers. It prints every call with\n"
    L"its result and every callback with what it carried, each with the view's name.\n"
    L"\n"
    L"  --url URL              the address both views start at (default https://example.org/)\n"
    L"  --navigate URL         an address to navigate each view to once it is ready,\n"
    L"                         before its page made from HTML text is shown\n"
    L"  --script TEXT          the script run on each view's page; its result is printed\n"
    L"                         (default document.title)\n"
    L"  --message JSON         the message posted to each view's page, which answers it\n"
    L"                         (default {\"hello\":\"left\"} and {\"hello\":\"right\"})\n"
    L"  --size WxH             the window's client area in pixels (default 1024x768)\n"
    L"  --exit-after MS        closes the window after MS milliseconds\n"
    L"  --exit-when-done       closes the window once both views' script results and\n"
    L"                         pages' answers have arrived (it prints \"exchange done\")\n"
    L"  --commands             also takes commands from standard input, one a line (below);\n"
    L"                         the end of the input closes the window\n"
    L"  --fail-creation HRESULT\n"
    L"                         asks the stand-in runtime to fail the creations after the\n"
    L"                         create calls returned S_OK, with HRESULT (0x... or decimal);\n"
    L"                         on_failed prints it (sets NORVALE_STAND_IN_CREATION_FAILURE)\n"
    L"  --fail-process KIND    asks the stand-in runtime to report a browser process failure\n"
    L"                         of KIND (0 the browser process exited, 1 a page's process\n"
    L"                         exited, 2 a page's process stopped answering) after the\n"
    L"                         first navigation; on_failed prints it\n"
    L"                         (sets NORVALE_STAND_IN_PROCESS_FAILURE)\n"
    L"  -h, --help             prints this and exits\n"
    L"\n"
    L"Commands (--commands), each carried out on both views and printing their\n"
    L"results and the client area's place:\n"
    L"  resize-view W H        webview2_view_set_bounds: each view W x H at the top-left\n"
    L"                         corner of its half; they no longer fill the window\n"
    L"  resize-window W H      gives the window a client area of W x H (the views follow)\n"
    L"  navigate URL           webview2_view_navigate(URL)\n"
    L"  script TEXT            webview2_view_execute_script(TEXT) without a callback:\n"
    L"                         the result is thrown away\n"
    L"  eval TEXT              webview2_view_execute_script(TEXT), result printed\n"
    L"  post JSON              webview2_view_post_message(JSON)\n"
    L"  close                  closes the window\n"
    L"\n"
    L"After a view fails, the window closes once the other view has failed too or\n"
    L"finished its conversation. Exit status: 0 when both views came up; otherwise the\n"
    L"first failure of a view (a create call's result, a late creation failure's\n"
    L"HRESULT, 0x8007042B after a browser process failure), 1 when a view never\n"
    L"appeared, 64 for a bad option.\n";

struct Options {
  const wchar_t* url = L"https://example.org/";
  const wchar_t* navigate = nullptr;
  const wchar_t* script = L"document.title";
  const wchar_t* message = nullptr;  // null: each view's own default
  unsigned exitAfterMs = 0;
  int width = 1024;
  int height = 768;
  bool commands = false;
  bool exitWhenDone = false;
  bool help = false;
  const wchar_t* failCreation = nullptr;  // for the stand-in runtime: see kUsage
  const wchar_t* failProcess = nullptr;
};

// One view and its own conversation; the context of every callback it gets.
struct View {
  const char* name;
  const wchar_t* pageHtml;        // short, because the view shows it
  const wchar_t* defaultMessage;  // posted unless --message gives another
  webview2_view handle = nullptr;
  bool ready = false;   // ready and not yet destroyed
  bool cameUp = false;  // was ready at some point
  bool failed = false;  // its creation or its browser process failed
  int navigationsOutstanding = 0;  // asked for (the start address included) and not yet completed
  bool conversationStarted = false;
  bool resultArrived = false;
  bool answerArrived = false;
};

struct HostState {
  Options options;
  HWND window = nullptr;
  int failure = 0;  // what stopped a view after its create call returned S_OK
  bool allDone = false;
  View views[2] = {
      {"left",
       L"<!doctype html><title>Left page</title><h1>Left view, made from HTML text</h1>"
       L"<button id=hello>Say hello to the host</button>",
       L"{\"hello\":\"left\"}"},
      {"right",
       L"<!doctype html><title>Right page</title><h1>Right view, made from HTML text</h1>"
       L"<button id=hello>Say hello to the host</button>",
       L"{\"hello\":\"right\"}"},
  };
  // When set (resize-view), each view's size at its half's corner instead of
  // the whole half.
  bool fixedSize = false;
  int fixedWidth = 0;
  int fixedHeight = 0;
};

HostState g_host;

void Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  fflush(stdout);
}

unsigned Hex(HRESULT result) { return static_cast<unsigned>(result); }

void PrintClientArea(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  Print("client area: screen %ld,%ld size %ldx%ld\n", origin.x, origin.y, client.right, client.bottom);
}

// The view's half of a client area of width x height: the left one from the
// left edge, the right one after the gap, both the full height.
RECT HalfOf(const View& view, int width, int height) {
  const int leftWidth = width > kGap ? (width - kGap) / 2 : 0;
  if (&view == &g_host.views[0]) return RECT{0, 0, leftWidth, height};
  const int x = leftWidth + kGap;
  return RECT{x, 0, width > x ? width : x, height};
}

// Places the view in its half of the window (or, after resize-view, at its
// half's corner with the size asked for) and prints the call.
void PlaceView(View& view) {
  RECT client{};
  GetClientRect(g_host.window, &client);
  const RECT half = HalfOf(view, client.right, client.bottom);
  const int width = g_host.fixedSize ? g_host.fixedWidth : half.right - half.left;
  const int height = g_host.fixedSize ? g_host.fixedHeight : half.bottom - half.top;
  Print("%s: webview2_view_set_bounds(%ld, %ld, %d, %d) -> 0x%08X\n", view.name, half.left, half.top, width, height,
        Hex(webview2_view_set_bounds(view.handle, half.left, half.top, width, height)));
}

// After a failure the window closes once no view has anything more to say:
// each has failed or finished its conversation, so every failure is printed.
void CloseOnceSettledAfterFailure() {
  if (g_host.failure == 0) return;
  for (const View& view : g_host.views) {
    if (!view.failed && !(view.resultArrived && view.answerArrived)) return;
  }
  PostMessageW(g_host.window, WM_CLOSE, 0, 0);
}

void CheckConversationDone(View& view) {
  if (!view.resultArrived || !view.answerArrived) return;
  Print("%s: exchange done\n", view.name);
  CloseOnceSettledAfterFailure();
  for (const View& each : g_host.views) {
    if (!each.resultArrived || !each.answerArrived) return;
  }
  if (g_host.allDone) return;
  g_host.allDone = true;
  Print("exchange done\n");
  PrintClientArea(g_host.window);
  // Closing from inside a callback is allowed; posting it lets this callback
  // finish first, as any window message would.
  if (g_host.options.exitWhenDone) PostMessageW(g_host.window, WM_CLOSE, 0, 0);
}

// A script's one answer. The result text is the page's, untrusted, and lives
// only for this call: printed here, kept nowhere.
void OnScriptDone(void* context, HRESULT error, const wchar_t* resultJson) {
  auto* view = static_cast<View*>(context);
  Print("%s: script result: 0x%08X %ls\n", view->name, Hex(error), resultJson != nullptr ? resultJson : L"(none)");
  if (error == E_ABORT) return;  // the view went before the page answered
  view->resultArrived = true;
  CheckConversationDone(*view);
}

// Asks for `script`'s result, which comes to OnScriptDone, and prints the call.
void EvaluateScript(View& view, const wchar_t* script) {
  Print("%s: webview2_view_execute_script(%ls, with a callback) -> 0x%08X\n", view.name, script,
        Hex(webview2_view_execute_script(view.handle, script, OnScriptDone, &view)));
}

void PostToPage(View& view, const wchar_t* messageJson) {
  Print("%s: webview2_view_post_message(%ls) -> 0x%08X\n", view.name, messageJson,
        Hex(webview2_view_post_message(view.handle, messageJson)));
}

void StartConversation(View& view) {
  view.conversationStarted = true;
  EvaluateScript(view, g_host.options.script);
  PostToPage(view, g_host.options.message != nullptr ? g_host.options.message : view.defaultMessage);
}

void OnReady(void* context) {
  auto* view = static_cast<View*>(context);
  view->ready = true;
  view->cameUp = true;
  view->navigationsOutstanding = 1;  // the start address, under way now
  Print("%s: view ready\n", view->name);
  PlaceView(*view);
  if (g_host.options.navigate != nullptr) {
    const HRESULT navigated = webview2_view_navigate(view->handle, g_host.options.navigate);
    Print("%s: webview2_view_navigate(%ls) -> 0x%08X\n", view->name, g_host.options.navigate, Hex(navigated));
    if (navigated == S_OK) ++view->navigationsOutstanding;
  }
  const HRESULT shown = webview2_view_navigate_to_string(view->handle, view->pageHtml);
  Print("%s: webview2_view_navigate_to_string(%u characters of HTML) -> 0x%08X\n", view->name,
        static_cast<unsigned>(wcslen(view->pageHtml)), Hex(shown));
  if (shown == S_OK) ++view->navigationsOutstanding;
  PrintClientArea(g_host.window);
}

void OnFailed(void* context, int what, int code) {
  auto* view = static_cast<View*>(context);
  int failure = code;
  if (what == WEBVIEW2_FAILED_PROCESS) {
    Print("%s: browser process failed: kind %d\n", view->name, code);
    failure = WEBVIEW2_E_PROCESS_FAILED;
  } else {
    Print("%s: view creation failed: 0x%08X\n", view->name, Hex(code));
  }
  // The first failure is the one that stopped the host.
  view->failed = true;
  if (g_host.failure == 0) g_host.failure = failure;
  CloseOnceSettledAfterFailure();
}

void OnNavigationCompleted(void* context, int success, int webErrorStatus) {
  auto* view = static_cast<View*>(context);
  Print("%s: navigation completed: %s, web error status %d\n", view->name, success ? "success" : "failure",
        webErrorStatus);
  if (view->navigationsOutstanding > 0) --view->navigationsOutstanding;
  // The last navigation asked for is the page from text: talk to it once it is there.
  if (view->navigationsOutstanding == 0 && !view->conversationStarted && view->ready) StartConversation(*view);
}

// A message from the view's page. Anything may post one: believe it only
// when it comes from the host's own page.
void OnMessage(void* context, const wchar_t* source, const wchar_t* messageJson) {
  auto* view = static_cast<View*>(context);
  if (wcscmp(source, kPageSource) != 0) {
    Print("%s: message ignored: from %ls\n", view->name, source);
    return;
  }
  Print("%s: message from the page (%ls): %ls\n", view->name, source, messageJson);
  if (!view->conversationStarted) return;
  view->answerArrived = true;
  CheckConversationDone(*view);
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
    g_host.fixedSize = true;
    g_host.fixedWidth = width;
    g_host.fixedHeight = height;
    for (View& view : g_host.views) PlaceView(view);
    PrintClientArea(window);
  } else if (StartsWith(line, L"resize-window", &rest) && ParseSize(rest, width, height)) {
    // The views fill their halves again, following the window.
    g_host.fixedSize = false;
    SizeClientArea(window, width, height);
    PrintClientArea(window);
  } else if (StartsWith(line, L"navigate", &rest)) {
    for (View& view : g_host.views) {
      Print("%s: webview2_view_navigate(%ls) -> 0x%08X\n", view.name, rest,
            Hex(webview2_view_navigate(view.handle, rest)));
    }
  } else if (StartsWith(line, L"script", &rest)) {
    for (View& view : g_host.views) {
      Print("%s: webview2_view_execute_script(%ls, no callback) -> 0x%08X\n", view.name, rest,
            Hex(webview2_view_execute_script(view.handle, rest, nullptr, nullptr)));
    }
  } else if (StartsWith(line, L"eval", &rest)) {
    for (View& view : g_host.views) EvaluateScript(view, rest);
  } else if (StartsWith(line, L"post", &rest)) {
    for (View& view : g_host.views) PostToPage(view, rest);
  } else if (StartsWith(line, L"close", &rest)) {
    PostMessageW(window, WM_CLOSE, 0, 0);
  } else if (line[0] != L'\0') {
    Print("unknown command: %ls\n", line);
  }
}

// Reads standard input on a thread of its own and hands each line to the
// window's thread, which owns the views; the end of the input closes the
// window.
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

// Destroys every view made so far (harmless for one never made: its handle
// is null and gets E_HANDLE, which is not printed).
void DestroyViews() {
  for (View& view : g_host.views) {
    if (view.handle == nullptr) continue;
    Print("%s: webview2_view_destroy -> 0x%08X\n", view.name, Hex(webview2_view_destroy(view.handle)));
    view.handle = nullptr;
    view.ready = false;
  }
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
      // The views go before the window they live in.
      DestroyViews();
      Print("views destroyed\n");
      DestroyWindow(window);
      return 0;
    case WM_SIZE:
      for (View& view : g_host.views) {
        if (view.ready) PlaceView(view);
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

  // Each view on this thread, with its own context; the callbacks come from
  // this thread's message dispatch below, never from inside these calls.
  // Equal folders (none given) make them share one runtime environment.
  for (View& view : g_host.views) {
    webview2_options options = WEBVIEW2_OPTIONS_INIT;
    options.context = &view;
    options.document_script = kDocumentScript;
    options.on_ready = OnReady;
    options.on_failed = OnFailed;
    options.on_navigation_completed = OnNavigationCompleted;
    options.on_message = OnMessage;
    const HRESULT created = webview2_view_create(window, g_host.options.url, &options, &view.handle);
    Print("%s: webview2_view_create(%ls, options with a document script and callbacks) -> 0x%08X\n", view.name,
          g_host.options.url, Hex(created));
    if (created != S_OK) {
      DestroyViews();
      DestroyWindow(window);
      return created;
    }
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
  for (const View& view : g_host.views) {
    if (!view.cameUp) {
      Print("%s: the view did not come up\n", view.name);
      return 1;
    }
  }
  return 0;
}
