// The embedding tests' replacement for the locator entry. By default it hands
// the request to the stand-in runtime's creation export, as the locator does
// once it has found a runtime; a test can instead make it fail at once or
// keep the handler without anyone ever invoking it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "runtime/webview2_interfaces.h"

namespace embedding_test {

enum class EntryMode {
  Forward,     // call the stand-in's creation export and return its result
  FailAtOnce,  // return the configured result and keep nothing
  Capture,     // keep one reference on the handler and return the configured result
};

struct EntryCall {
  bool browserFolderWasNull = false;
  bool userDataFolderWasNull = false;
  std::wstring userDataFolder;
  bool optionsWasNull = false;
  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler = nullptr;  // not referenced
};

struct LocatorEntry {
  // Back to Forward, no calls recorded, the captured handler released.
  static void Reset();
  static void Set(EntryMode mode, HRESULT result = S_OK);
  static const std::vector<EntryCall>& Calls();
  // The handler kept in Capture mode (one reference owned by the entry), or null.
  static ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* Captured();
  static void ReleaseCaptured();
};

}  // namespace embedding_test
