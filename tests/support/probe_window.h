// A message-only window of the test's own that stands for the host's window
// procedure. A message posted to it before a call into the runtime waits in
// the thread's queue, so it reaches the window only when the runtime
// dispatches messages inside that call (or the test pumps them itself):
// the test then learns whether the host's code ran there, and `during` is
// the host's code that runs.
#pragma once

#include <windows.h>

#include <functional>

namespace testing_support {

class ProbeWindow {
 public:
  ProbeWindow() {
    static const ATOM windowClass = [] {
      WNDCLASSW wc = {};
      wc.lpfnWndProc = &ProbeWindow::Proc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"NorvaleTestProbe";
      return RegisterClassW(&wc);
    }();
    if (windowClass == 0) return;
    window_ = CreateWindowExW(0, MAKEINTATOM(windowClass), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleW(nullptr), this);
  }
  ~ProbeWindow() {
    if (window_ != nullptr) DestroyWindow(window_);
  }
  ProbeWindow(const ProbeWindow&) = delete;
  ProbeWindow& operator=(const ProbeWindow&) = delete;

  HWND Get() const { return window_; }

  // Queues the message that runs `during` when it is dispatched.
  bool Post() const { return PostMessageW(window_, kProbe, 0, 0) != FALSE; }

  // Takes back the messages posted but not yet dispatched, so a call that
  // did not dispatch inside leaves nothing to run later.
  void DropPending() const {
    MSG msg;
    while (PeekMessageW(&msg, window_, kProbe, kProbe, PM_REMOVE)) {
    }
  }

  int received = 0;
  std::function<void()> during;

 private:
  static constexpr UINT kProbe = WM_APP + 19;

  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      SetWindowLongPtrW(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
    } else if (message == kProbe) {
      auto* probe = reinterpret_cast<ProbeWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
      ++probe->received;
      if (probe->during) probe->during();
      return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  HWND window_ = nullptr;
};

}  // namespace testing_support
