// The built norvale_webview2.dll as a host loads it, and a host window.
#pragma once

#include <windows.h>

#include "include/norvale_webview2.h"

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

  // The exports beside the five; a test checks that they are there first.
  bool HasCreateWithOptions() const { return createWithOptions_ != nullptr; }
  bool HasExecuteScriptWithResult() const { return executeWithResult_ != nullptr; }
  int CreateWithOptions(HWND window, const wchar_t* url, const webview2_options* options) const {
    return createWithOptions_(window, url, options);
  }
  int ExecuteScriptWithResult(const wchar_t* script, webview2_script_done_fn done, void* context) const {
    return executeWithResult_(script, done, context);
  }

 private:
  HMODULE module_ = nullptr;
  int(__cdecl* create_)(HWND, const wchar_t*) = nullptr;
  int(__cdecl* resize_)(int, int) = nullptr;
  int(__cdecl* navigate_)(const wchar_t*) = nullptr;
  int(__cdecl* execute_)(const wchar_t*) = nullptr;
  void(__cdecl* destroy_)() = nullptr;
  decltype(&webview2_create_with_options) createWithOptions_ = nullptr;
  decltype(&webview2_execute_script_with_result) executeWithResult_ = nullptr;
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
