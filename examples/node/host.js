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
// It creates a window and embeds the view in it with callbacks for ready,
// failed, navigation completed and messages from the page. Once ready it
// sizes the view, navigates, and shows a page made from HTML text; when every
// navigation has completed it runs a script and prints its result, and posts
// a message to the page, which answers. Then it resizes the window once (the
// view follows on WM_SIZE), destroys the view and unregisters the callbacks,
// printing each call with its result and each callback with what it carried.
// The exit status is 0 when every call succeeded and the page answered.
//
// Its output goes to standard output with plain writes, so it can be piped or
// redirected (`node host.js | cat`): the Windows build of Node.js under Wine
// cannot open its console stream on a pipe.
'use strict';

const fs = require('fs');
const path = require('path');
const koffi = require('koffi');

const dllPath = process.argv[2] || path.join(__dirname, 'norvale_webview2.dll');
const startUrl = process.argv[3] || 'https://example.org/';
const runtimeFolder = path.join(__dirname, 'runtime');
const browserFolder = fs.existsSync(path.join(runtimeFolder, 'EBWebView', 'x64', 'EmbeddedBrowserWebView.dll'))
  ? runtimeFolder
  : null;

function print(line) {
  fs.writeSync(1, line + '\n');
}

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
// the library call that caused them and never after webview2_destroy.
// Texts they get are valid for the call only: koffi copies them into JS
// strings, which is all this host keeps.
const ReadyFn = koffi.proto('void webview2_ready_fn(void *context)');
const FailedFn = koffi.proto('void webview2_failed_fn(void *context, int what, int code)');
const NavigationCompletedFn = koffi.proto(
  'void webview2_navigation_completed_fn(void *context, int success, int web_error_status)');
const MessageFn = koffi.proto('void webview2_message_fn(void *context, str16 source, str16 message_json)');
const ScriptDoneFn = koffi.proto('void webview2_script_done_fn(void *context, int error, str16 result_json)');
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
const WEBVIEW2_FAILED_PROCESS = 2;

const library = koffi.load(dllPath);
const webview2_create_with_options = library.func(
  'int webview2_create_with_options(HWND host_window, str16 url, const webview2_options *options)');
const webview2_resize = library.func('int webview2_resize(int width, int height)');
const webview2_navigate = library.func('int webview2_navigate(str16 url)');
const webview2_navigate_to_string = library.func('int webview2_navigate_to_string(str16 html)');
const webview2_execute_script_with_result = library.func(
  'int webview2_execute_script_with_result(str16 script, webview2_script_done_fn *done, void *context)');
const webview2_post_message = library.func('int webview2_post_message(str16 message_json)');
const webview2_destroy = library.func('void webview2_destroy()');

// The page, made from text; its address is the only source this host believes.
const PAGE_HTML = '<!doctype html><title>Node page</title><h1>Made from HTML text in Node.js</h1>';
const PAGE_SOURCE = 'about:blank';
const MESSAGE = '{"from":"node","n":1}';

const hex = (result) => '0x' + (result >>> 0).toString(16).toUpperCase().padStart(8, '0');
let failures = 0;
function report(call, result) {
  print(`${call} -> ${hex(result)}`);
  if (result !== 0) failures++;
  return result;
}

let hwnd = null;
let viewReady = false;
let navigationsOutstanding = 0;
let conversationStarted = false;
let resultArrived = false;
let answerArrived = false;

function finishWhenAnswered() {
  if (!resultArrived || !answerArrived) return;
  print('exchange done');
  // The window changes size as a user would make it: WM_SIZE resizes the view.
  SetWindowPos(hwnd, null, 0, 0, 640, 480, SWP_NOMOVE | SWP_NOZORDER);
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
}

function onReady(context) {
  viewReady = true;
  navigationsOutstanding = 1; // the start address, under way now
  const client = {};
  GetClientRect(hwnd, client);
  report(`view ready: webview2_resize(${client.right}, ${client.bottom})`, webview2_resize(client.right, client.bottom));
  if (report('webview2_navigate(https://example.org/next)', webview2_navigate('https://example.org/next')) === 0) {
    navigationsOutstanding++;
  }
  if (report('webview2_navigate_to_string(page)', webview2_navigate_to_string(PAGE_HTML)) === 0) {
    navigationsOutstanding++;
  }
}

function onFailed(context, what, code) {
  if (what === WEBVIEW2_FAILED_PROCESS) {
    print(`browser process failed: kind ${code}`);
  } else {
    report('view creation', code);
  }
  failures++;
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
}

function onScriptDone(context, error, resultJson) {
  print(`script result: ${hex(error)} ${resultJson === null ? '(none)' : resultJson}`);
  if (error !== 0) {
    failures++;
    return;
  }
  resultArrived = true;
  finishWhenAnswered();
}

function onNavigationCompleted(context, success, webErrorStatus) {
  print(`navigation completed: ${success ? 'success' : 'failure'}, web error status ${webErrorStatus}`);
  if (navigationsOutstanding > 0) navigationsOutstanding--;
  if (navigationsOutstanding > 0 || conversationStarted) return;
  // Every navigation asked for is done: the page from text is showing.
  conversationStarted = true;
  report('webview2_execute_script_with_result(document.title)',
    webview2_execute_script_with_result('document.title', scriptDonePointer, null));
  report(`webview2_post_message(${MESSAGE})`, webview2_post_message(MESSAGE));
}

// Anything can post a message: believe only the host's own page.
function onMessage(context, source, messageJson) {
  if (source !== PAGE_SOURCE) {
    print(`message ignored: from ${source}`);
    return;
  }
  print(`message from the page (${source}): ${messageJson}`);
  if (!conversationStarted) return;
  answerArrived = true;
  finishWhenAnswered();
}

// Registered once, for the life of the view, and unregistered only after
// webview2_destroy: the library may call them until destroy returns.
const readyPointer = koffi.register(onReady, koffi.pointer(ReadyFn));
const failedPointer = koffi.register(onFailed, koffi.pointer(FailedFn));
const navigationCompletedPointer = koffi.register(onNavigationCompleted, koffi.pointer(NavigationCompletedFn));
const messagePointer = koffi.register(onMessage, koffi.pointer(MessageFn));
const scriptDonePointer = koffi.register(onScriptDone, koffi.pointer(ScriptDoneFn));

function windowProc(hwnd, message, wParam, lParam) {
  switch (message) {
    case WM_SIZE:
      if (viewReady) {
        const width = Number(lParam) & 0xffff;
        const height = (Number(lParam) >> 16) & 0xffff;
        report(`webview2_resize(${width}, ${height})`, webview2_resize(width, height));
      }
      return 0;
    case WM_CLOSE:
      // The view goes before the window it lives in.
      webview2_destroy();
      print('webview2_destroy done');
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
print('host window created');

print(`runtime folder: ${browserFolder || '(an installed runtime)'}`);
const options = {
  size: koffi.sizeof(Options),
  context: null,
  document_script: null,
  user_data_folder: null,
  browser_folder: browserFolder,
  on_ready: readyPointer,
  on_failed: failedPointer,
  on_navigation_completed: navigationCompletedPointer,
  on_message: messagePointer,
};
if (report(`webview2_create_with_options(${startUrl})`, webview2_create_with_options(hwnd, startUrl, options)) !== 0) {
  DestroyWindow(hwnd);
  webview2_destroy();
} else {
  const msg = {};
  while (GetMessageW(msg, null, 0, 0) > 0) {
    TranslateMessage(msg);
    DispatchMessageW(msg);
  }
}
// webview2_destroy has run (WM_CLOSE, or the failed create): no callback
// comes any more, so the library no longer holds these.
for (const pointer of [readyPointer, failedPointer, navigationCompletedPointer, messagePointer, scriptDonePointer]) {
  koffi.unregister(pointer);
}
koffi.unregister(windowProcPointer);
if (!viewReady) print('the view did not come up');
if (viewReady && !answerArrived) print('the page did not answer');
// Everything is printed and the view is gone: the process ends here, with
// its status. It ends through TerminateProcess because koffi flushes a
// standard output stream of its own when the process exits the usual way,
// and under Wine that flush fails on a pipe (the host would end with "Failed
// to sync '<stdout>'" and status 9).
TerminateProcess(GetCurrentProcess(), viewReady && answerArrived && failures === 0 ? 0 : 1);
