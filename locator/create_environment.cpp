// The locator's entry: one request record built from the caller's arguments,
// the overrides and the options object; a retry wrapper around the caller's
// handler; and at most two synchronous attempts, each of which finds a client
// library (explicit folder or installed runtime) and hands it the request.
#include "locator/create_environment.h"

#include <new>

#include "common/com_object.h"
#include "locator/client_activation.h"
#include "locator/configuration_overrides.h"
#include "locator/explicit_folder.h"
#include "locator/runtime_discovery.h"
#include "locator/telemetry.h"
#include "locator/wide_string.h"

namespace locator {

namespace {

// Sets `kept` to the text the wrapper keeps for retries made after the entry
// has returned, copied into `copy`. Null stays null and empty stays empty: a
// retry must hand the client library exactly what the first attempt did, and
// it tells no folder from an empty one. An empty buffer has no storage, so
// empty text is served from a constant. False only when the copy could not
// be stored.
bool KeepCopy(const wchar_t* text, WideStringBuffer& copy, const wchar_t*& kept) {
  if (text == nullptr || text[0] == L'\0') {
    kept = text == nullptr ? nullptr : L"";
    return true;
  }
  if (!copy.Assign(WideStringView(text))) return false;
  kept = copy.Data();
  return true;
}

class EnvironmentCompletedRetryHandler final
    : public common::ComObject<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                               IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> {
 public:
  EnvironmentCompletedRetryHandler() = default;

  // Copies the request's texts and points the kept request at the copies,
  // then takes the references. False (nothing referenced) when a copy fails.
  bool Adopt(const LocatorRequest& request,
             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* callerHandler) {
    LocatorRequest kept = request;
    if (!KeepCopy(request.browserExecutableFolder, browserFolder_, kept.browserExecutableFolder) ||
        !KeepCopy(request.downgradeVersionFolder, downgradeFolder_, kept.downgradeVersionFolder) ||
        !KeepCopy(request.userDataFolder, userDataFolder_, kept.userDataFolder)) {
      return false;
    }
    request_ = kept;
    if (request_.environmentOptions != nullptr) request_.environmentOptions->AddRef();
    callerHandler_ = callerHandler;
    callerHandler_->AddRef();
    return true;
  }

  HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2Environment* created) override {
    // One report per accepted attempt: a report nobody asked for is the
    // client library's fault and must not start or forward anything.
    if (InterlockedExchange(&reportExpected_, 0) == 0) return E_UNEXPECTED;
    // One failure reported by the client library earns one more attempt with
    // the same request, if the caller still waits for it; the caller hears of
    // it only if that attempt cannot even start. An accepted attempt reports
    // back here again later (or even inside the attempt).
    if (FAILED(errorCode) && retriesLeft_ > 0 && CallerWantsResult()) {
      --retriesLeft_;
      InterlockedExchange(&reportExpected_, 1);
      const HRESULT hr = TryCreateEnvironment(request_, this);
      if (FAILED(hr)) {
        InterlockedExchange(&reportExpected_, 0);
        callerHandler_->Invoke(hr, nullptr);
      }
      return S_OK;
    }
    // The caller receives the environment interface, so the outcome of
    // asking for it is what counts, not the code that came with the object.
    ICoreWebView2Environment* environment = nullptr;
    HRESULT code = errorCode;
    if (created != nullptr) {
      code = created->QueryInterface(IID_ICoreWebView2Environment, reinterpret_cast<void**>(&environment));
      // Whatever a failing QueryInterface left behind is not a reference.
      if (FAILED(code)) environment = nullptr;
    }
    callerHandler_->Invoke(code, environment);
    if (environment != nullptr) environment->Release();
    return S_OK;
  }

 private:
  // A caller that cannot tell is taken to wait.
  bool CallerWantsResult() const {
    IEnvironmentResultWanted* wanted = nullptr;
    if (FAILED(callerHandler_->QueryInterface(IID_IEnvironmentResultWanted, reinterpret_cast<void**>(&wanted))) ||
        wanted == nullptr) {
      return true;
    }
    const bool result = wanted->ResultWanted() != FALSE;
    wanted->Release();
    return result;
  }

  // Reached only through Release.
  ~EnvironmentCompletedRetryHandler() override {
    if (callerHandler_ != nullptr) {
      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler = callerHandler_;
      callerHandler_ = nullptr;
      handler->Release();
    }
    // Set only once Adopt has taken its reference.
    if (request_.environmentOptions != nullptr) request_.environmentOptions->Release();
  }

  LocatorRequest request_;
  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* callerHandler_ = nullptr;
  LONG retriesLeft_ = 1;
  // An attempt made with this wrapper was accepted (or is being made) and
  // has not reported yet.
  volatile LONG reportExpected_ = 1;
  WideStringBuffer browserFolder_;
  WideStringBuffer downgradeFolder_;
  WideStringBuffer userDataFolder_;
};

}  // namespace

ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* CreateRetryHandler(
    const LocatorRequest& request,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* callerHandler) {
  if (callerHandler == nullptr) return nullptr;
  auto* wrapper = new (std::nothrow) EnvironmentCompletedRetryHandler();
  if (wrapper == nullptr) return nullptr;
  if (!wrapper->Adopt(request, callerHandler)) {
    // Its only reference: this frees it, and it holds nothing yet.
    wrapper->Release();
    return nullptr;
  }
  return wrapper;
}

HRESULT CreateEnvironmentWithOptions(
    const wchar_t* browserExecutableFolder, const wchar_t* userDataFolder,
    IUnknown* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCompletedHandler) {
  if (environmentCompletedHandler == nullptr) return E_POINTER;

  LocatorRequest request;
  request.browserExecutableFolder = browserExecutableFolder;
  request.userDataFolder = userDataFolder;
  request.environmentOptions = environmentOptions;
  // The options object speaks first for the edge-view flag; a defined
  // environment variable then replaces it in the override pass. For the
  // channel settings it is the other way round: overrides win, so the
  // options object only fills what they left unset.
  request.useEdgeView = ReadEdgeViewOption(environmentOptions);

  OverrideStorage storage;
  ApplyConfigurationOverrides(request, storage);
  ReadChannelOptions(environmentOptions, request);

  // Without a wrapper the attempts still run; the client library then gets
  // no handler and its result is all the caller learns.
  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* wrapper =
      CreateRetryHandler(request, environmentCompletedHandler);

  HRESULT hr = TryCreateEnvironment(request, wrapper);
  if (FAILED(hr)) hr = TryCreateEnvironment(request, wrapper);

  // From here the wrapper lives only as long as the client library holds it.
  if (wrapper != nullptr) wrapper->Release();
  storage.Release();
  return hr;
}

HRESULT TryCreateEnvironment(LocatorRequest request,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  WideStringBuffer clientPath;
  // A pinned exact version outranks any browser folder.
  const wchar_t* folder = request.downgradeVersionFolder != nullptr ? request.downgradeVersionFolder
                                                                    : request.browserExecutableFolder;
  const bool explicitFolder = folder != nullptr && folder[0] != L'\0';
  const int32_t edgeView = request.useEdgeView ? 1 : 0;
  int32_t runtimeKind;
  HRESULT status;
  if (explicitFolder) {
    runtimeKind = 1 + edgeView;
    status = ResolveExplicitBrowserFolder(folder, clientPath);
  } else {
    runtimeKind = 2 * edgeView;
    status = FindInstalledRuntime(request, clientPath, nullptr, nullptr);
  }

  HRESULT hr = status;
  if (status == S_OK) {
    hr = ActivateClientLibrary(clientPath.Data(), true, runtimeKind, request.userDataFolder,
                               request.environmentOptions, handler);
    if (SUCCEEDED(hr)) return hr;
  }
  if (!request.useEdgeView) TraceCreateEnvironmentError(hr, status == S_OK, runtimeKind == 0);
  return hr;
}

bool ReadEdgeViewOption(IUnknown* options) {
  if (options == nullptr) return false;
  IEnvironmentOptionsEdgeView* edgeView = nullptr;
  const HRESULT hr = options->QueryInterface(IID_EnvironmentOptionsEdgeView,
                                             reinterpret_cast<void**>(&edgeView));
  // Only a failed call leaves the out pointer unowned; any success hands us a
  // reference, which goes back even when the answer does not count.
  if (FAILED(hr) || edgeView == nullptr) return false;
  INT32 value = 0;
  const bool selected = hr == S_OK && edgeView->get_Value(&value) == S_OK && value == 1;
  edgeView->Release();
  return selected;
}

void ReadChannelOptions(IUnknown* options, LocatorRequest& request) {
  if (options == nullptr || (request.channelSearchKindSet && request.releaseChannelsSet)) return;
  IEnvironmentOptionsChannels* channels = nullptr;
  const HRESULT hr = options->QueryInterface(IID_EnvironmentOptionsChannels,
                                             reinterpret_cast<void**>(&channels));
  if (FAILED(hr) || channels == nullptr) return;
  if (!request.channelSearchKindSet) {
    // Only the reverse order is taken from the options; channelSearchKindSet
    // stays reserved for overrides, which the options never outrank.
    INT32 kind = 0;
    if (SUCCEEDED(channels->get_ChannelSearchKind(&kind)) && kind == 1) request.channelSearchKind = 1;
  }
  if (!request.releaseChannelsSet) {
    INT32 mask = 0;
    if (SUCCEEDED(channels->get_ReleaseChannels(&mask)) && mask != 0) {
      request.releaseChannelsSet = true;
      request.releaseChannels = mask;
    }
  }
  channels->Release();
}

}  // namespace locator
