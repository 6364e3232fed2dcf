/*
 * Loads the built DLL from the test path and looks up each export by name, leaving any it cannot
 * find null, which Ok and the Has checks report; HostWindow gives that DLL a top-level parent
 * whose client area has the size the test asks for.
 */
#include "tests/support/built_dll.h"

#include "tests/support/test_paths.h"

namespace testing_support {

namespace {
template <typename Fn>
void Resolve(HMODULE module, const char* name, Fn& out) {
  // GetProcAddress returns a generic function pointer, so it goes through void* to become each
  // member's own signature; a missing export leaves `out` null.
  out = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}
}  // namespace

BuiltDll::BuiltDll() : module_(LoadLibraryW(BuiltDllPath().c_str())) {
  // If loading fails, every pointer stays null, so Ok returns false and the destructor frees
  // nothing.
  if (module_ == nullptr) return;
  Resolve(module_, "webview2_create", create_);
  Resolve(module_, "webview2_resize", resize_);
  Resolve(module_, "webview2_navigate", navigate_);
  Resolve(module_, "webview2_execute_script", execute_);
  Resolve(module_, "webview2_destroy", destroy_);
  Resolve(module_, "webview2_create_with_options", createWithOptions_);
  Resolve(module_, "webview2_execute_script_with_result", executeWithResult_);
}

BuiltDll::~BuiltDll() {
  if (module_ != nullptr) FreeLibrary(module_);
}

HostWindow::HostWindow(int clientWidth, int clientHeight) {
  // The class is registered once, on the first construction, and later host windows reuse its
  // atom.
  static const ATOM windowClass = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"NorvaleTestHost";
    return RegisterClassExW(&wc);
  }();
  RECT frame{0, 0, clientWidth, clientHeight};
  // Grows the wanted client size into a frame size, so the client area comes out at the requested
  // size, 640 by 480 by default.
  AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
  window_ = CreateWindowExW(0, MAKEINTATOM(windowClass), L"host", WS_OVERLAPPEDWINDOW, 0, 0, frame.right - frame.left,
                            frame.bottom - frame.top, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

HostWindow::~HostWindow() {
  if (window_ != nullptr) DestroyWindow(window_);
}

RECT HostWindow::ClientRect() const {
  RECT client{};
  GetClientRect(window_, &client);
  return client;
}

}  // namespace testing_support
