// A host for norvale_webview2.dll written in JavaScript, for the Windows
// build of Node.js, calling the DLL's C functions through koffi and hearing
// from it through koffi callbacks.
//
//   node host.js [path\to\norvale_webview2.dll] [start address]
//
// The DLL defaults to the one beside host.js. A folder named `runtime` beside
// host.js, when it holds a runtime's client library (runtime\EBWebView\x64\),
// is given to the library as the runtime folder; without one the library
// looks for an installed runtime.
//
// It creates a window and, on that window's thread (the main JavaScript
// thread), two views side by side in it through view handles, "left" and
// "right", each with its own callbacks for ready, failed, navigation
// completed and messages from its page. Once a view is ready it places the
// view in its half, navigates, and shows a page of its own made from HTML
// text; when every navigation of that view has completed it runs a script
// and prints its result, and posts a message to the page, which answers.
// Once both views have talked with their pages, a worker thread (a
// worker_threads Worker, its own JavaScript thread) asks for work on the
// window's thread with webview2_view_dispatch; the dispatched function runs
// on the window's thread and says so. Then it resizes the window once (the
// views follow on WM_SIZE), destroys the views and unregisters the callbacks,
// printing each call with its result and each callback with what it carried.
// The exit status is 0 when every call succeeded, both pages answered and
// every dispatch ran on the window's thread.
//
// Its output goes to standard output with plain writes, so it can be piped or
// redirected (`node host.js | cat`): the Windows build of Node.js under Wine
// cannot open its console stream on a pipe.
'use strict';

const fs = require('fs');
const path = require('path');
const { Worker, isMainThread, workerData } = require('worker_threads');
const koffi = require('koffi');

function print(line) {
  fs.writeSync(1, line + '\n');
}
const hex = (result) => '0x' + (result >>> 0).toString(16).toUpperCase().padStart(8, '0');

// --- The worker thread --------------------------------------------------------
// It never touches a view itself: a view's calls from any thread but its own
// are refused with RPC_E_WRONG_THREAD, which it shows once. It asks for work
// on the window's thread with webview2_view_dispatch, the one call made for
// other threads. Handles and the function to run come from the main thread as
// addresses; the worker declares them as pointer-sized integers, the same
// thing at the call. The function is one the main thread registered: koffi
// runs a JavaScript callback on the thread that registered it, and the
// library calls it on the window's thread, which is that thread.
if (!isMainThread) {
  const kernel32 = koffi.load('kernel32.dll');
  const GetCurrentThreadId = kernel32.func('uint32 __stdcall GetCurrentThreadId()');
  const library = koffi.load(workerData.dllPath);
  const webview2_view_navigate = library.func('int32 webview2_view_navigate(uintptr view, str16 url)');
  const webview2_view_dispatch = library.func(
    'int32 webview2_view_dispatch(uintptr view, uintptr fn, uintptr context)');
  const [left, right] = workerData.views;
  print(`worker thread ${GetCurrentThreadId()}: started`);
  print(`worker: webview2_view_navigate(left, https://example.org/) -> ${hex(
    webview2_view_navigate(left, 'https://example.org/'))}`);
  for (const [name, view, context] of [['left', left, 1n], ['right', right, 2n], ['left', left, 3n]]) {
    print(`worker: webview2_view_dispatch(${name}, work ${context}) -> ${hex(
      webview2_view_dispatch(view, workerData.dispatchFn, context))}`);
  }
  return;
}

const dllPath = process.argv[2] || path.join(__dirname, 'norvale_webview2.dll');
const startUrl = process.argv[3] || 'https://example.org/';
const runtimeFolder = path.join(__dirname, 'runtime');
const browserFolder = fs.existsSync(path.join(runtimeFolder, 'EBWebView', 'x64', 'EmbeddedBrowserWebView.dll'))
  ? runtimeFolder
  : null;

// --- The Windows functions the host needs (user32, kernel32) ---------------
const HWND = koffi.pointer('HWND', koffi.opaque());
const WNDPROC = koffi.proto('intptr __stdcall WNDPROC(HWND hwnd, uint32 message, uintptr wParam, intptr lParam)');
const WNDCLASSEXW = koffi.struct('WNDCLASSEXW', {
  cbSize: 'uint32',
  style: 'uint32',
  lpfnWndProc: koffi.pointer(WNDPROC),
  cbClsExtra: 'int',
  cbWndExtra: 'int',
  hInstance: 'void *',
  hIcon: 'void *',
  hCursor: 'void *',
  hbrBackground: 'void *',
  lpszMenuName: 'str16',
  lpszClassName: 'str16',
  hIconSm: 'void *',
});
const POINT = koffi.struct('POINT', { x: 'int32', y: 'int32' });
const RECT = koffi.struct('RECT', { left: 'int32', top: 'int32', right: 'int32', bottom: 'int32' });
const MSG = koffi.struct('MSG', {
  hwnd: HWND,
  message: 'uint32',
  wParam: 'uintptr',
  lParam: 'intptr',
  time: 'uint32',
  pt: POINT,
  lPrivate: 'uint32',
});

const user32 = koffi.load('user32.dll');
const kernel32 = koffi.load('kernel32.dll');
const GetModuleHandleW = kernel32.func('void * __stdcall GetModuleHandleW(str16 name)');
const GetCurrentProcess = kernel32.func('void * __stdcall GetCurrentProcess()');
const GetCurrentThreadId = kernel32.func('uint32 __stdcall GetCurrentThreadId()');
const TerminateProcess = kernel32.func('int __stdcall TerminateProcess(void *process, uint32 exitCode)');
const RegisterClassExW = user32.func('uint16 __stdcall RegisterClassExW(const WNDCLASSEXW *windowClass)');
const CreateWindowExW = user32.func(
  'HWND __stdcall CreateWindowExW(uint32 exStyle, str16 className, str16 title, uint32 style, ' +
    'int x, int y, int width, int height, HWND parent, void *menu, void *instance, void *param)');
const DefWindowProcW = user32.func('intptr __stdcall DefWindowProcW(HWND hwnd, uint32 message, uintptr wParam, intptr lParam)');
const ShowWindow = user32.func('int __stdcall ShowWindow(HWND hwnd, int show)');
const DestroyWindow = user32.func('int __stdcall DestroyWindow(HWND hwnd)');
const GetClientRect = user32.func('int __stdcall GetClientRect(HWND hwnd, _Out_ RECT *rect)');
const SetWindowPos = user32.func(
  'int __stdcall SetWindowPos(HWND hwnd, HWND after, int x, int y, int width, int height, uint32 flags)');
const PostMessageW = user32.func('int __stdcall PostMessageW(HWND hwnd, uint32 message, uintptr wParam, intptr lParam)');
const PostQuitMessage = user32.func('void __stdcall PostQuitMessage(int code)');
const GetMessageW = user32.func('int __stdcall GetMessageW(_Out_ MSG *msg, HWND hwnd, uint32 min, uint32 max)');
const TranslateMessage = user32.func('int __stdcall TranslateMessage(const MSG *msg)');
const DispatchMessageW = user32.func('intptr __stdcall DispatchMessageW(const MSG *msg)');

const WM_DESTROY = 0x0002;
const WM_SIZE = 0x0005;
const WM_CLOSE = 0x0010;
const WS_OVERLAPPEDWINDOW = 0x00cf0000;
const CW_USEDEFAULT = 0x80000000 | 0;
const SW_SHOW = 5;
const SWP_NOMOVE = 0x0002;
const SWP_NOZORDER = 0x0004;

// --- The library: its C functions and the callbacks it makes ----------------
// Callbacks run on this thread, from inside DispatchMessageW, never inside
// the library call that caused them and never after the view's destroy.
// Texts they get are valid for the call only: koffi copies them into JS
// strings, which is all this host keeps. Results are HRESULTs, declared as
// int32; a view handle is an opaque pointer.
const ReadyFn = koffi.proto('void webview2_ready_fn(void *context)');
const FailedFn = koffi.proto('void webview2_failed_fn(void *context, int what, int code)');
const NavigationCompletedFn = koffi.proto(
  'void webview2_navigation_completed_fn(void *context, int success, int web_error_status)');
const MessageFn = koffi.proto('void webview2_message_fn(void *context, str16 source, str16 message_json)');
const ScriptDoneFn = koffi.proto('void webview2_script_done_fn(void *context, int32 error, str16 result_json)');
const DispatchFn = koffi.proto('void webview2_dispatch_fn(void *context, int32 status)');
const Options = koffi.struct('webview2_options', {
  size: 'uint32',
  context: 'void *',
  document_script: 'str16',
  user_data_folder: 'str16',
  browser_folder: 'str16',
  on_ready: koffi.pointer(ReadyFn),
  on_failed: koffi.pointer(FailedFn),
  on_navigation_completed: koffi.pointer(NavigationCompletedFn),
  on_message: koffi.pointer(MessageFn),
});
const View = koffi.pointer('webview2_view', koffi.opaque());
const WEBVIEW2_FAILED_PROCESS = 2;

const library = koffi.load(dllPath);
const webview2_view_create = library.func(
  'int32 webview2_view_create(HWND host_window, str16 url, const webview2_options *options, _Out_ webview2_view *view)');
const webview2_view_destroy = library.func('int32 webview2_view_destroy(webview2_view view)');
const webview2_view_set_bounds = library.func(
  'int32 webview2_view_set_bounds(webview2_view view, int x, int y, int width, int height)');
const webview2_view_navigate = library.func('int32 webview2_view_navigate(webview2_view view, str16 url)');
const webview2_view_navigate_to_string = library.func(
  'int32 webview2_view_navigate_to_string(webview2_view view, str16 html)');
const webview2_view_execute_script = library.func(
  'int32 webview2_view_execute_script(webview2_view view, str16 script, webview2_script_done_fn *done, void *context)');
const webview2_view_post_message = library.func('int32 webview2_view_post_message(webview2_view view, str16 message_json)');

// Each page's address is the only source this host believes.
const PAGE_SOURCE = 'about:blank';
const GAP = 8; // the host's background between the two views, in pixels
const DISPATCHES = 3; // asked for by the worker

let failures = 0;
function report(call, result) {
  print(`${call} -> ${hex(result)}`);
  if (result !== 0) failures++;
  return result;
}

let hwnd = null;
const mainThread = GetCurrentThreadId();
let worker = null;
let dispatchesRan = 0;
let dispatchesOnWindowThread = 0;

function makeView(name, title) {
  return {
    name,
    html: `<!doctype html><title>${title}</title><h1>The ${name} view, made from HTML text in Node.js</h1>`,
    title,
    message: `{"from":"node","view":"${name}"}`,
    handle: null,
    ready: false,
    navigationsOutstanding: 0,
    conversationStarted: false,
    resultArrived: false,
    answerArrived: false,
    pointers: [],
  };
}
const views = [makeView('left', 'Left page'), makeView('right', 'Right page')];

// The view's half of the window's client area.
function place(view) {
  const client = {};
  GetClientRect(hwnd, client);
  const leftWidth = Math.max(0, Math.floor((client.right - GAP) / 2));
  const x = view === views[0] ? 0 : leftWidth + GAP;
  const width = view === views[0] ? leftWidth : Math.max(0, client.right - x);
  report(`${view.name}: webview2_view_set_bounds(${x}, 0, ${width}, ${client.bottom})`,
    webview2_view_set_bounds(view.handle, x, 0, width, client.bottom));
}

function finishWhenDispatched() {
  if (dispatchesRan < DISPATCHES) return;
  // The window changes size as a user would make it: WM_SIZE places the views.
  SetWindowPos(hwnd, null, 0, 0, 640, 480, SWP_NOMOVE | SWP_NOZORDER);
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
}

// Runs on the window's thread, from its message dispatch, once per dispatch
// the worker asked for, in the order asked.
function onDispatch(context, status) {
  const work = koffi.address(context);
  const here = GetCurrentThreadId();
  print(`dispatched work ${work}: status ${hex(status)}, on the window's thread: ${here === mainThread ? 'yes' : 'no'}`);
  dispatchesRan++;
  if (status === 0 && here === mainThread) dispatchesOnWindowThread++;
  finishWhenDispatched();
}
const dispatchPointer = koffi.register(onDispatch, koffi.pointer(DispatchFn));

function startWorker() {
  print('exchange done');
  // A thread of its own, started from inside this callback: it asks for work
  // on this thread while this thread keeps dispatching its messages.
  // Its standard streams are left unpiped (stdout, stderr: true): piping them
  // would open this process's own stream objects, which the Windows build of
  // Node.js under Wine cannot do on a pipe. The worker prints with plain
  // writes instead, as this thread does.
  worker = new Worker(__filename, {
    stdout: true,
    stderr: true,
    workerData: {
      dllPath,
      views: views.map((view) => koffi.address(view.handle)),
      dispatchFn: koffi.address(dispatchPointer),
    },
  });
}

function finishWhenAnswered(view) {
  if (!view.resultArrived || !view.answerArrived) return;
  print(`${view.name}: exchange done`);
  if (views.every((each) => each.resultArrived && each.answerArrived)) startWorker();
}

function closeOnFailure() {
  failures++;
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
}

// Each view's callbacks, with the view they belong to; registered once, for
// the life of the view, and unregistered only after its destroy.
function registerCallbacks(view) {
  const onReady = () => {
    view.ready = true;
    view.navigationsOutstanding = 1; // the start address, under way now
    print(`${view.name}: view ready`);
    place(view);
    if (report(`${view.name}: webview2_view_navigate(https://example.org/next)`,
      webview2_view_navigate(view.handle, 'https://example.org/next')) === 0) {
      view.navigationsOutstanding++;
    }
    if (report(`${view.name}: webview2_view_navigate_to_string(page)`,
      webview2_view_navigate_to_string(view.handle, view.html)) === 0) {
      view.navigationsOutstanding++;
    }
  };
  const onFailed = (context, what, code) => {
    if (what === WEBVIEW2_FAILED_PROCESS) {
      print(`${view.name}: browser process failed: kind ${code}`);
    } else {
      print(`${view.name}: view creation failed: ${hex(code)}`);
    }
    closeOnFailure();
  };
  const onScriptDone = (context, error, resultJson) => {
    print(`${view.name}: script result: ${hex(error)} ${resultJson === null ? '(none)' : resultJson}`);
    if (error !== 0) {
      failures++;
      return;
    }
    view.resultArrived = true;
    finishWhenAnswered(view);
  };
  const scriptDonePointer = koffi.register(onScriptDone, koffi.pointer(ScriptDoneFn));
  const onNavigationCompleted = (context, success, webErrorStatus) => {
    print(`${view.name}: navigation completed: ${success ? 'success' : 'failure'}, web error status ${webErrorStatus}`);
    if (view.navigationsOutstanding > 0) view.navigationsOutstanding--;
    if (view.navigationsOutstanding > 0 || view.conversationStarted) return;
    // Every navigation asked for is done: the page from text is showing.
    view.conversationStarted = true;
    report(`${view.name}: webview2_view_execute_script(document.title)`,
      webview2_view_execute_script(view.handle, 'document.title', scriptDonePointer, null));
    report(`${view.name}: webview2_view_post_message(${view.message})`,
      webview2_view_post_message(view.handle, view.message));
  };
  // Anything can post a message: believe only the host's own page.
  const onMessage = (context, source, messageJson) => {
    if (source !== PAGE_SOURCE) {
      print(`${view.name}: message ignored: from ${source}`);
      return;
    }
    print(`${view.name}: message from the page (${source}): ${messageJson}`);
    if (!view.conversationStarted) return;
    view.answerArrived = true;
    finishWhenAnswered(view);
  };
  const pointers = {
    on_ready: koffi.register(onReady, koffi.pointer(ReadyFn)),
    on_failed: koffi.register(onFailed, koffi.pointer(FailedFn)),
    on_navigation_completed: koffi.register(onNavigationCompleted, koffi.pointer(NavigationCompletedFn)),
    on_message: koffi.register(onMessage, koffi.pointer(MessageFn)),
  };
  view.pointers = [...Object.values(pointers), scriptDonePointer];
  return pointers;
}

function destroyViews() {
  for (const view of views) {
    if (view.handle === null) continue;
    report(`${view.name}: webview2_view_destroy`, webview2_view_destroy(view.handle));
    view.handle = null;
    view.ready = false;
  }
  print('views destroyed');
}

function windowProc(hwnd, message, wParam, lParam) {
  switch (message) {
    case WM_SIZE:
      for (const view of views) {
        if (view.ready) place(view);
      }
      return 0;
    case WM_CLOSE:
      // The views go before the window they live in.
      destroyViews();
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

const windowProcPointer = koffi.register(windowProc, koffi.pointer(WNDPROC));
const instance = GetModuleHandleW(null);
RegisterClassExW({
  cbSize: koffi.sizeof(WNDCLASSEXW),
  style: 0,
  lpfnWndProc: windowProcPointer,
  cbClsExtra: 0,
  cbWndExtra: 0,
  hInstance: instance,
  hIcon: null,
  hCursor: null,
  hbrBackground: null,
  lpszMenuName: null,
  lpszClassName: 'NorvaleNodeHost',
  hIconSm: null,
});
hwnd = CreateWindowExW(0, 'NorvaleNodeHost', 'norvale_webview2 from Node.js', WS_OVERLAPPEDWINDOW,
  CW_USEDEFAULT, CW_USEDEFAULT, 800, 600, null, null, instance, null);
if (!hwnd) {
  print('CreateWindowExW failed');
  process.exit(1);
}
ShowWindow(hwnd, SW_SHOW);
print(`host window created on thread ${mainThread}`);

print(`runtime folder: ${browserFolder || '(an installed runtime)'}`);
// Both views with the same folders: they share one runtime environment.
let created = true;
for (const view of views) {
  const options = {
    size: koffi.sizeof(Options),
    context: null,
    document_script: null,
    user_data_folder: null,
    browser_folder: browserFolder,
    ...registerCallbacks(view),
  };
  const out = [null];
  if (report(`${view.name}: webview2_view_create(${startUrl})`, webview2_view_create(hwnd, startUrl, options, out)) !== 0) {
    created = false;
    break;
  }
  view.handle = out[0];
}
if (!created) {
  destroyViews();
  DestroyWindow(hwnd);
} else {
  const msg = {};
  while (GetMessageW(msg, null, 0, 0) > 0) {
    TranslateMessage(msg);
    DispatchMessageW(msg);
  }
}
// Every view is destroyed (WM_CLOSE, or a failed create): no callback comes
// any more, so the library no longer holds these.
for (const view of views) {
  for (const pointer of view.pointers) koffi.unregister(pointer);
}
koffi.unregister(dispatchPointer);
koffi.unregister(windowProcPointer);
const answered = views.every((view) => view.resultArrived && view.answerArrived);
for (const view of views) {
  if (!view.resultArrived || !view.answerArrived) print(`${view.name}: the page did not answer`);
}
if (dispatchesOnWindowThread !== DISPATCHES) print(`${dispatchesOnWindowThread} of ${DISPATCHES} dispatches ran on the window's thread`);
// Everything is printed and the views are gone: the process ends here, with
// its status. It ends through TerminateProcess because koffi flushes a
// standard output stream of its own when the process exits the usual way,
// and under Wine that flush fails on a pipe (the host would end with "Failed
// to sync '<stdout>'" and status 9). The worker has nothing left to do.
TerminateProcess(GetCurrentProcess(), answered && dispatchesOnWindowThread === DISPATCHES && failures === 0 ? 0 : 1);
