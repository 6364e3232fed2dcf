// The built norvale_webview2.dll as a host loads it, and a host window.
#pragma once

#include <windows.h>

namespace testing_support {

class BuiltDll {
 public:
  BuiltDll();
  ~BuiltDll();
  BuiltDll(const BuiltDll&) = delete;
  BuiltDll& operator=(const BuiltDll&) = delete;

  bool Ok() const { return create_ != nullptr && destroy_ != nullptr; }
  HMODULE Module() const { return module_; }

  int Create(HWND window, const wchar_t* url) const { return create_(window, url); }
  int Resize(int width, int height) const { return resize_(width, height); }
  int Navigate(const wchar_t* url) const { return navigate_(url); }
  int ExecuteScript(const wchar_t* script) const { return execute_(script); }
  void Destroy() const { destroy_(); }

 private:
  HMODULE module_ = nullptr;
  int(__cdecl* create_)(HWND, const wchar_t*) = nullptr;
  int(__cdecl* resize_)(int, int) = nullptr;
  int(__cdecl* navigate_)(const wchar_t*) = nullptr;
  int(__cdecl* execute_)(const wchar_t*) = nullptr;
  void(__cdecl* destroy_)() = nullptr;
};

// A top-level window of a class of its own, with a known client area.
class HostWindow {
 public:
  explicit HostWindow(int clientWidth = 640, int clientHeight = 480);
  ~HostWindow();
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  HWND Get() const { return window_; }
  RECT ClientRect() const;

 private:
  HWND window_ = nullptr;
};

}  // namespace testing_support
