#include "tests/embedding/stand_in_entry.h"

#include "locator/create_environment.h"
#include "tests/support/test_paths.h"

namespace embedding_test {
namespace {

EntryMode mode = EntryMode::Forward;
HRESULT configuredResult = S_OK;
std::vector<EntryCall> calls;
// The one reference owned here in Capture mode; only ReleaseCaptured gives it up.
ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* captured = nullptr;

CreateWebViewEnvironmentWithOptionsInternalFn StandInCreationExport() {
  // Loaded once and kept for the process: objects it hands out may outlive any test.
  static const CreateWebViewEnvironmentWithOptionsInternalFn function = [] {
    // The lambda runs once, so a failed load is not retried: the null function then makes every
    // forwarded call return ERROR_MOD_NOT_FOUND.
    HMODULE module = LoadLibraryW(testing_support::StandInPath().c_str());
    return module == nullptr
               ? static_cast<CreateWebViewEnvironmentWithOptionsInternalFn>(nullptr)
               : reinterpret_cast<CreateWebViewEnvironmentWithOptionsInternalFn>(reinterpret_cast<void (*)()>(
                     GetProcAddress(module, "CreateWebViewEnvironmentWithOptionsInternal")));
  }();
  return function;
}

}  // namespace

void LocatorEntry::Reset() {
  mode = EntryMode::Forward;
  configuredResult = S_OK;
  calls.clear();
  ReleaseCaptured();
}

void LocatorEntry::Set(EntryMode newMode, HRESULT result) {
  mode = newMode;
  configuredResult = result;
}

const std::vector<EntryCall>& LocatorEntry::Calls() { return calls; }

ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* LocatorEntry::Captured() { return captured; }

void LocatorEntry::ReleaseCaptured() {
  if (captured != nullptr) {
    auto* handler = captured;
    // Cleared before Release, so code that this Release runs and that reaches ReleaseCaptured
    // again finds nothing left to release.
    captured = nullptr;
    handler->Release();
  }
}

}  // namespace embedding_test

namespace locator {

HRESULT CreateEnvironmentWithOptions(
    const wchar_t* browserExecutableFolder, const wchar_t* userDataFolder, IUnknown* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCompletedHandler) {
  using namespace embedding_test;
  EntryCall call;
  call.browserFolderWasNull = browserExecutableFolder == nullptr;
  call.userDataFolderWasNull = userDataFolder == nullptr;
  // A null folder leaves the text empty; userDataFolderWasNull tells that case apart from an empty
  // string.
  if (userDataFolder != nullptr) call.userDataFolder = userDataFolder;
  call.optionsWasNull = environmentOptions == nullptr;
  call.handler = environmentCompletedHandler;
  calls.push_back(call);

  // The locator's own contract for a missing handler.
  if (environmentCompletedHandler == nullptr) return E_POINTER;
  switch (mode) {
    case EntryMode::FailAtOnce:
      return configuredResult;
    case EntryMode::Capture:
      // A second capture lets go of the first, so at most one handler is ever held.
      LocatorEntry::ReleaseCaptured();
      environmentCompletedHandler->AddRef();
      captured = environmentCompletedHandler;
      return configuredResult;
    case EntryMode::Forward:
      break;
  }
  const CreateWebViewEnvironmentWithOptionsInternalFn create = StandInCreationExport();
  if (create == nullptr) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  // The browser folder given to the entry is not passed on.
  return create(true, 0, userDataFolder, environmentOptions, environmentCompletedHandler);
}

}  // namespace locator
