// The locator's entry: one request record built from the caller's arguments,
// the overrides and the options object; a retry wrapper around the caller's
// handler; and at most two synchronous attempts, each of which finds a client
// library (explicit folder or installed runtime) and hands it the request.
#include "locator/create_environment.h"

#include <new>
#include <utility>

#include "common/runtime_object.h"
#include "common/com_ref.h"
#include "locator/client_activation.h"
#include "locator/configuration_overrides.h"
#include "locator/explicit_folder.h"
#include "locator/runtime_discovery.h"
#include "locator/telemetry.h"

namespace locator {

namespace {

using EnvironmentHandler = ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;

// The retry wrapper. Like every object handed to the runtime it is a
// RuntimeObject, whose Release leaves through the shared exit.
//
// A report made inside an attempt's call of the client library is held until
// that call returns: if the call failed, the attempt never started and its
// report is let go of unused (no retry, nothing forwarded); if it succeeded,
// the report is acted on then, as if it had come a moment later.
class EnvironmentCompletedRetryHandler final : public common::RuntimeObject {
 public:
  EnvironmentCompletedRetryHandler() : RuntimeObject(&kTable, &kKind) {}

  // Keeps a copy of the request, texts and all, and references of its own on
  // the options object the copy names and on the caller's handler.
  void Adopt(const LocatorRequest& request, EnvironmentHandler* callerHandler) {
    request_ = request;
    options_.Copy(request_.environmentOptions);
    callerHandler_.Copy(callerHandler);
  }

  // One attempt with this wrapper; its report, when made inside the call,
  // is acted on only if the call succeeded.
  HRESULT Attempt(const LocatorRequest& request) {
    InterlockedExchange(&reportExpected_, 1);
    attemptDepth_++;
    const HRESULT hr = TryCreateEnvironment(request, As<EnvironmentHandler>());
    attemptDepth_--;
    if (FAILED(hr)) InterlockedExchange(&reportExpected_, 0);
    if (!held_) return hr;
    held_ = false;
    common::ComRef<ICoreWebView2Environment> created(std::move(heldObject_));
    if (SUCCEEDED(hr)) Act(heldCode_, created.Get());
    return hr;
  }

 private:
  static HRESULT STDMETHODCALLTYPE Invoke(common::RuntimeObject* object, HRESULT errorCode,
                                          ICoreWebView2Environment* created) {
    auto* self = static_cast<EnvironmentCompletedRetryHandler*>(object);
    // One report per accepted attempt: a report nobody asked for is the
    // client library's fault and must not start or forward anything.
    if (InterlockedExchange(&self->reportExpected_, 0) == 0) return E_UNEXPECTED;
    if (self->attemptDepth_ > 0) {
      self->held_ = true;
      self->heldCode_ = errorCode;
      self->heldObject_.Copy(created);
      return S_OK;
    }
    self->Act(errorCode, created);
    return S_OK;
  }

  void Act(HRESULT errorCode, ICoreWebView2Environment* created) {
    // One failure reported by the client library earns one more attempt with
    // the same request, if the caller still waits for it; the caller hears of
    // it only if that attempt cannot even start. An accepted attempt reports
    // back here again later (or even inside the attempt).
    if (FAILED(errorCode) && retriesLeft_ > 0 && CallerWantsResult()) {
      --retriesLeft_;
      const HRESULT hr = Attempt(request_);
      if (FAILED(hr)) callerHandler_->Invoke(hr, nullptr);
      return;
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
  }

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

  static void Destroy(common::RuntimeObject* object) { delete static_cast<EnvironmentCompletedRetryHandler*>(object); }

  static constexpr common::HandlerTable<HRESULT, ICoreWebView2Environment*> kTable =
      common::MakeHandlerTable<HRESULT, ICoreWebView2Environment*>(&Invoke);
  static constexpr common::RuntimeObjectKind kKind = {
      &IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, nullptr, &Destroy};

  LocatorRequest request_;
  common::ComRef<IUnknown> options_;  // keeps request_.environmentOptions alive
  common::ComRef<EnvironmentHandler> callerHandler_;
  LONG retriesLeft_ = 1;
  // An attempt made with this wrapper was accepted (or is being made) and
  // has not reported yet.
  volatile LONG reportExpected_ = 1;
  // Attempts of this wrapper under way on the stack, and the report one of
  // them received inside its call.
  int attemptDepth_ = 0;
  bool held_ = false;
  HRESULT heldCode_ = S_OK;
  common::ComRef<ICoreWebView2Environment> heldObject_;
};

}  // namespace

ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* CreateRetryHandler(
    const LocatorRequest& request,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* callerHandler) {
  if (callerHandler == nullptr) return nullptr;
  auto* wrapper = new (std::nothrow) EnvironmentCompletedRetryHandler();
  if (wrapper == nullptr) return nullptr;
  wrapper->Adopt(request, callerHandler);
  return wrapper->As<EnvironmentHandler>();
}

LocatorRequest BuildLocatorRequest(const wchar_t* browserExecutableFolder, const wchar_t* userDataFolder,
                                   IUnknown* environmentOptions) {
  LocatorRequest request;
  request.browserExecutableFolder = browserExecutableFolder;
  request.userDataFolder = userDataFolder;
  request.environmentOptions = environmentOptions;
  // The options object speaks first for the edge-view flag; a defined
  // environment variable then replaces it in the override pass. For the
  // channel settings it is the other way round: overrides win, so the
  // options object only fills what they left unset.
  request.useEdgeView = ReadEdgeViewOption(environmentOptions);
  ApplyConfigurationOverrides(request);
  ReadChannelOptions(environmentOptions, request);
  return request;
}

HRESULT CreateEnvironmentWithOptions(
    const wchar_t* browserExecutableFolder, const wchar_t* userDataFolder,
    IUnknown* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCompletedHandler) {
  if (environmentCompletedHandler == nullptr) return E_POINTER;

  const LocatorRequest request = BuildLocatorRequest(browserExecutableFolder, userDataFolder, environmentOptions);

  // Without a wrapper the attempts still run; the client library then gets
  // no handler and its result is all the caller learns. Once this returns the
  // wrapper lives only as long as the client library holds it.
  auto* wrapper = reinterpret_cast<EnvironmentCompletedRetryHandler*>(
      CreateRetryHandler(request, environmentCompletedHandler));
  if (wrapper == nullptr) {
    HRESULT hr = TryCreateEnvironment(request, nullptr);
    if (FAILED(hr)) hr = TryCreateEnvironment(request, nullptr);
    return hr;
  }
  HRESULT hr = wrapper->Attempt(request);
  if (FAILED(hr)) hr = wrapper->Attempt(request);
  wrapper->Release();
  return hr;
}

HRESULT LocateClientLibrary(const LocatorRequest& request, ClientLibrary& library, WideStringBuffer* versionText,
                            WideStringBuffer* channelName) {
  library.source = ClientLibrarySourceOf(request);
  if (library.source != ClientLibrarySource::InstalledRuntime) {
    library.kind = request.useEdgeView ? RuntimeKind::EdgeView : RuntimeKind::ExplicitFolder;
    const bool pinned = library.source == ClientLibrarySource::DowngradeVersionFolder;
    return ResolveExplicitBrowserFolder(pinned ? request.downgradeVersionFolder : request.browserExecutableFolder,
                                        library.path);
  }
  library.kind = request.useEdgeView ? RuntimeKind::EdgeView : RuntimeKind::InstalledRuntime;
  return FindInstalledRuntime(request, library.path, versionText, channelName);
}

HRESULT TryCreateEnvironment(const LocatorRequest& request,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  ClientLibrary library;
  const HRESULT status = LocateClientLibrary(request, library);
  HRESULT hr = status;
  if (status == S_OK) {
    hr = ActivateClientLibrary(library.path.Data(), true, static_cast<int32_t>(library.kind), request.userDataFolder,
                               request.environmentOptions, handler);
    if (SUCCEEDED(hr)) return hr;
  }
  if (!request.useEdgeView) {
    TraceCreateEnvironmentError(hr, status == S_OK, library.kind == RuntimeKind::InstalledRuntime);
  }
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
