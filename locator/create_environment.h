// The locator's single entry: gathers the request and its overrides, wraps the
// caller's handler in a retry handler and makes up to two synchronous attempts.
#pragma once

#include <windows.h>

#include <cstdint>

#include "locator/locator_request.h"
#include "locator/wide_string.h"
#include "runtime/webview2_interfaces.h"

namespace locator {

// The runtime kind the client library is told, by its value there.
enum class RuntimeKind : int32_t {
  InstalledRuntime = 0,  // found by the search of installed runtimes
  ExplicitFolder = 1,    // a folder the caller, an override or a pinned version named
  EdgeView = 2,          // the edge-view runtime, found either way
};

// Where an attempt's client library comes from.
enum class ClientLibrarySource : uint8_t {
  DowngradeVersionFolder,   // the exact-version folder a machine policy pins
  BrowserExecutableFolder,  // the caller's browser folder or its override
  InstalledRuntime,         // the search of installed runtimes
};

// The client library one attempt hands the request to.
struct ClientLibrary {
  WideStringBuffer path;  // set only when found
  RuntimeKind kind = RuntimeKind::InstalledRuntime;
  ClientLibrarySource source = ClientLibrarySource::InstalledRuntime;
};

// Asked of the caller's handler, when it answers it, before the retry
// wrapper starts a new attempt after a reported failure: whether anyone
// still waits for the outcome. A handler whose creation was given up says
// no, and no new attempt (a whole browser start) is made for nobody. The
// locator knows nothing else of its caller.
struct IEnvironmentResultWanted : public IUnknown {
  virtual BOOL STDMETHODCALLTYPE ResultWanted() = 0;
};
// {6B0B1D52-3E0A-4C8F-9A57-2D8E4F1C7A93}
inline constexpr IID IID_IEnvironmentResultWanted = {
    0x6b0b1d52, 0x3e0a, 0x4c8f, {0x9a, 0x57, 0x2d, 0x8e, 0x4f, 0x1c, 0x7a, 0x93}};

// E_POINTER for a null handler (and nothing read); otherwise the result of the
// last synchronous attempt. Non-negative: the client library will report to
// the handler later.
HRESULT CreateEnvironmentWithOptions(
    const wchar_t* browserExecutableFolder, const wchar_t* userDataFolder,
    IUnknown* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCompletedHandler);

// The request as the entry builds it: the caller's arguments, then the
// overrides, then what the options object adds.
LocatorRequest BuildLocatorRequest(const wchar_t* browserExecutableFolder, const wchar_t* userDataFolder,
                                   IUnknown* environmentOptions);

// Where the client library of an attempt with `request` comes from: a pinned
// version outranks a browser folder, and a browser folder that is absent or
// empty leaves the search of installed runtimes. Defined here, so an attempt
// compiles it in place; the doctor asks it before it locates.
inline ClientLibrarySource ClientLibrarySourceOf(const LocatorRequest& request) {
  if (request.downgradeVersionFolder != nullptr) {
    return request.downgradeVersionFolder.Get()[0] != L'\0' ? ClientLibrarySource::DowngradeVersionFolder
                                                               : ClientLibrarySource::InstalledRuntime;
  }
  const wchar_t* folder = request.browserExecutableFolder;
  return folder != nullptr && folder[0] != L'\0' ? ClientLibrarySource::BrowserExecutableFolder
                                                  : ClientLibrarySource::InstalledRuntime;
}

// Finds the client library of one attempt: an explicit folder (a pinned
// version first) or the search of installed runtimes. `library` always says
// which and with what kind; its path is set when this returns S_OK.
// `versionText` and `channelName` are filled by a successful search only.
HRESULT LocateClientLibrary(const LocatorRequest& request, ClientLibrary& library,
                            WideStringBuffer* versionText = nullptr, WideStringBuffer* channelName = nullptr);

// The retry wrapper around `callerHandler`, with a count of 1 owned by the
// caller. It answers the client library once per attempt it started: any
// other Invoke changes nothing and gets E_UNEXPECTED. It keeps its own copy of
// the request and a reference on its options object, so a retry made after the
// entry has returned sees what the first attempt saw. Null when it cannot be
// made (no memory, or no handler to wrap).
ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* CreateRetryHandler(
    const LocatorRequest& request,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* callerHandler);

// One attempt: the client library located, then activated; writes the
// failure event unless useEdgeView is set. `handler` may be null.
HRESULT TryCreateEnvironment(const LocatorRequest& request,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// True only when the edge-view options interface answers exactly S_OK with 1.
bool ReadEdgeViewOption(IUnknown* options);

// Fills the channel settings the overrides left unset from the options object.
void ReadChannelOptions(IUnknown* options, LocatorRequest& request);

}  // namespace locator
