// A host for norvale_webview2.dll written in JavaScript, for the Windows
// build of Node.js, calling the DLL's five C functions through koffi.
//
//   node host.js [path\to\norvale_webview2.dll] [start address]
//
// It creates a window, embeds the view in it, keeps the view sized to the
// window on WM_SIZE, navigates, runs a script, resizes the window once and
// destroys the view, printing each call with its result. The exit status is
// 0 when every call succeeded.
'use strict';

const path = require('path');
const koffi = require('koffi');

const dllPath = process.argv[2] || path.join(__dirname, 'norvale_webview2.dll');
const startUrl = process.argv[3] || 'https://example.org/';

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
const SetTimer = user32.func('uintptr __stdcall SetTimer(HWND hwnd, uintptr id, uint32 ms, void *callback)');
const KillTimer = user32.func('int __stdcall KillTimer(HWND hwnd, uintptr id)');
const PostMessageW = user32.func('int __stdcall PostMessageW(HWND hwnd, uint32 message, uintptr wParam, intptr lParam)');
const PostQuitMessage = user32.func('void __stdcall PostQuitMessage(int code)');
const GetMessageW = user32.func('int __stdcall GetMessageW(_Out_ MSG *msg, HWND hwnd, uint32 min, uint32 max)');
const TranslateMessage = user32.func('int __stdcall TranslateMessage(const MSG *msg)');
const DispatchMessageW = user32.func('intptr __stdcall DispatchMessageW(const MSG *msg)');

const WM_DESTROY = 0x0002;
const WM_SIZE = 0x0005;
const WM_CLOSE = 0x0010;
const WM_TIMER = 0x0113;
const WS_OVERLAPPEDWINDOW = 0x00cf0000;
const CW_USEDEFAULT = 0x80000000 | 0;
const SW_SHOW = 5;
const SWP_NOMOVE = 0x0002;
const SWP_NOZORDER = 0x0004;
const READY_TIMER = 1;

// --- The library: five C functions ------------------------------------------
const library = koffi.load(dllPath);
const webview2_create = library.func('int webview2_create(HWND host_window, str16 url)');
const webview2_resize = library.func('int webview2_resize(int width, int height)');
const webview2_navigate = library.func('int webview2_navigate(str16 url)');
const webview2_execute_script = library.func('int webview2_execute_script(str16 script)');
const webview2_destroy = library.func('void webview2_destroy()');

const hex = (result) => '0x' + (result >>> 0).toString(16).toUpperCase().padStart(8, '0');
let failures = 0;
function report(call, result) {
  console.log(`${call} -> ${hex(result)}`);
  if (result !== 0) failures++;
  return result;
}

let viewReady = false;

// The readiness rule: -1 means the creation is still under way; any other
// negative value means it failed with that HRESULT.
function onReadyTimer(hwnd) {
  const client = {};
  GetClientRect(hwnd, client);
  const result = webview2_resize(client.right, client.bottom);
  if (result === -1) return;
  KillTimer(hwnd, READY_TIMER);
  if (result < 0) {
    report('view creation', result);
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
    return;
  }
  viewReady = true;
  report(`view ready: webview2_resize(${client.right}, ${client.bottom})`, result);
  report('webview2_navigate(https://example.org/next)', webview2_navigate('https://example.org/next'));
  report('webview2_execute_script(document.title)', webview2_execute_script('document.title'));
  // The window changes size as a user would make it: WM_SIZE resizes the view.
  SetWindowPos(hwnd, null, 0, 0, 640, 480, SWP_NOMOVE | SWP_NOZORDER);
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
}

function windowProc(hwnd, message, wParam, lParam) {
  switch (message) {
    case WM_TIMER:
      if (Number(wParam) === READY_TIMER) onReadyTimer(hwnd);
      return 0;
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
      console.log('webview2_destroy done');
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
const hwnd = CreateWindowExW(0, 'NorvaleNodeHost', 'norvale_webview2 from Node.js', WS_OVERLAPPEDWINDOW,
  CW_USEDEFAULT, CW_USEDEFAULT, 800, 600, null, null, instance, null);
if (!hwnd) {
  console.log('CreateWindowExW failed');
  process.exit(1);
}
ShowWindow(hwnd, SW_SHOW);
console.log('host window created');

if (report(`webview2_create(${startUrl})`, webview2_create(hwnd, startUrl)) !== 0) {
  DestroyWindow(hwnd);
  webview2_destroy();
} else {
  SetTimer(hwnd, READY_TIMER, 10, null);
  const msg = {};
  while (GetMessageW(msg, null, 0, 0) > 0) {
    TranslateMessage(msg);
    DispatchMessageW(msg);
  }
}
koffi.unregister(windowProcPointer);
if (!viewReady) console.log('the view did not come up');
process.exitCode = viewReady && failures === 0 ? 0 : 1;
