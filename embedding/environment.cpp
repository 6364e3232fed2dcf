#include "embedding/environment.h"

#include "embedding/completion_handlers.h"

#include <cwchar>
#include <new>
#include <utility>

#include "common/runtime_object.h"
#include "embedding/runtime_call.h"
#include "embedding/thread_context.h"
#include "embedding/user_data_folder.h"
#include "embedding/view.h"
#include "embedding/view_events.h"
#include "locator/create_environment.h"
#include "norvale_webview2.h"

namespace embedding {
namespace {

using EnvironmentHandlerInterface = ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
using ControllerHandlerInterface = ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;

// The creation still waits for this step: current, and its view not ended
// meanwhile (a browser failure of its environment ends pending views too).
bool StillWaiting(const Creation& creation) {
  return creation.Current() && creation.OwnView()->phase == Phase::Pending;
}

bool SameFolder(const WideText& given, const wchar_t* asked) {
  if (given.Get() == nullptr || asked == nullptr) return given.Get() == nullptr && asked == nullptr;
  return CompareStringOrdinal(given.Get(), -1, asked, -1, TRUE) == CSTR_EQUAL;
}

void Unlist(SharedEnvironment& environment) {
  if (!environment.shared) return;
  for (SharedEnvironment** link = &environment.thread->environments; *link != nullptr; link = &(*link)->next) {
    if (*link == &environment) {
      *link = environment.next;
      break;
    }
  }
  environment.next = nullptr;
  environment.shared = false;
}

SharedEnvironment::Waiting* TakeWaiting(SharedEnvironment& environment) {
  SharedEnvironment::Waiting* waiting = environment.waiting;
  environment.waiting = nullptr;
  // Oldest first: the list was built newest first.
  SharedEnvironment::Waiting* ordered = nullptr;
  while (waiting != nullptr) {
    SharedEnvironment::Waiting* next = waiting->next;
    waiting->next = ordered;
    ordered = waiting;
    waiting = next;
  }
  return ordered;
}

void HoldEnvironment(SharedEnvironment& environment) { InterlockedIncrement(&environment.references); }

void DropEnvironment(SharedEnvironment* environment, bool callOut) {
  if (InterlockedDecrement(&environment->references) != 0) return;
  Unlist(*environment);
  while (SharedEnvironment::Waiting* waiting = environment->waiting) {
    environment->waiting = waiting->next;
    delete waiting;
  }
  if (!callOut) (void)environment->environment.Detach();
  ThreadContext* thread = environment->thread;
  delete environment;
  thread->Drop();
}

// Asks `environment` for the controller of `creation`. A request refused at
// once is returned; a runtime that answered inside the request has already
// ended or completed the creation.
HRESULT RequestController(Creation& creation, ICoreWebView2Environment* environment) {
  // A handler that cannot be made is passed on as null: the environment
  // refuses it, and its result is returned like any immediate failure.
  ControllerHandler* handler = ControllerHandler::Make(&creation);
  const HRESULT result = environment->CreateCoreWebView2Controller(
      creation.HostWindow(), handler != nullptr ? handler->As<ControllerHandlerInterface>() : nullptr);
  if (handler != nullptr) handler->Release();
  return result;
}

void Use(View& view, SharedEnvironment& environment) {
  view.environment = &environment;
  HoldEnvironment(environment);
  ++environment.views;
}

}  // namespace

ControllerHandler* ControllerHandler::Make(Creation* creation) {
  auto* handler = new (std::nothrow) ControllerHandler();
  if (handler != nullptr) handler->creation_.Copy(creation);
  return handler;
}

ControllerHandler::ControllerHandler() : RuntimeObject(&kTable, &kKind) {}

const common::HandlerTable<HRESULT, ICoreWebView2Controller*> ControllerHandler::kTable =
    common::MakeHandlerTable<HRESULT, ICoreWebView2Controller*>(&ControllerHandler::Invoke);
const common::RuntimeObjectKind ControllerHandler::kKind = {
    &IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, nullptr, &ControllerHandler::Destroy};

void ControllerHandler::Destroy(common::RuntimeObject* object) { delete static_cast<ControllerHandler*>(object); }

HRESULT STDMETHODCALLTYPE ControllerHandler::Invoke(common::RuntimeObject* object, HRESULT errorCode,
                                                    ICoreWebView2Controller* created) {
  auto* self = static_cast<ControllerHandler*>(object);
  Creation& creation = *self->creation_.Get();
  RuntimeCall call(creation);
  if (!call.OnOwnThread()) {
    if (RuntimeCall::Retired(creation)) return E_ABORT;
    // The controller belongs to a wrong apartment: the creation ends, on
    // its own thread.
    creation.SetRemoteFailure(RPC_E_WRONG_THREAD);
    if (auto* node = new (std::nothrow) Delivery()) {
      node->kind = DeliveryKind::RemoteFailure;
      node->first = RPC_E_WRONG_THREAD;
      node->creation.Copy(&creation);
      if (!creation.Thread()->HandOver(node)) delete node;
    }
    return RPC_E_WRONG_THREAD;
  }
  // One answer per request: a second is the runtime's fault.
  if (InterlockedExchange(&self->invoked_, 1) != 0) return E_UNEXPECTED;
  if (!StillWaiting(creation)) return E_ABORT;
  return Step(creation, errorCode, created);
}

HRESULT ControllerHandler::Step(Creation& creation, HRESULT errorCode, ICoreWebView2Controller* created) {
  View& view = *creation.OwnView();
  if (FAILED(errorCode) || created == nullptr) {
    EndCreation(view, errorCode);
    return errorCode;
  }
  // Every call below goes into the runtime, which may run the host's code
  // (its window procedure) inside it; that code may give this creation up,
  // or start a newer one. So the step keeps the controller and the view in
  // its own hands, checks after each call that its creation still waits,
  // and stores them only at the end. Until then the creation is pending
  // for the host.
  common::ComRef<ICoreWebView2Controller> controller;
  controller.Copy(created);
  common::ComRef<ICoreWebView2> webview;
  const HRESULT viewResult = controller->get_CoreWebView2(webview.Put());
  if (!StillWaiting(creation)) return E_ABORT;
  if (FAILED(viewResult) || !webview) {
    EndCreation(view, viewResult, &controller);
    return viewResult;
  }
  // A window whose client area cannot be read gets the empty rectangle;
  // the host can still size the view later.
  RECT bounds = {};
  GetClientRect(creation.HostWindow(), &bounds);
  controller->put_Bounds(bounds);
  if (!StillWaiting(creation)) return E_ABORT;

  // Events and the document script go on before the first navigation, so
  // the host hears of it and its script runs on its first document.
  ViewEvents events;
  const HRESULT subscribed = SubscribeViewEvents(&creation, webview.Get(), events);
  if (!StillWaiting(creation)) {
    UnsubscribeViewEvents(events, webview.Get());
    return E_ABORT;
  }
  if (FAILED(subscribed)) {
    // The view cannot serve the host as it asked: it goes, and the
    // controller stays as when there is no view.
    UnsubscribeViewEvents(events, webview.Get());
    webview.Reset();
    if (!StillWaiting(creation)) return E_ABORT;
    EndCreation(view, subscribed, &controller);
    return subscribed;
  }
  // Ready is queued before the navigation starts, so that it comes before
  // anything the navigation reports; it reaches the host only after this
  // step has stored the view.
  QueueHostEvent(view, DeliveryKind::Ready, 0, 0);
  const HRESULT navigated = webview->Navigate(creation.StartUrl().Get());
  if (!StillWaiting(creation)) {
    // What was let go of inside did not know of these registrations.
    UnsubscribeViewEvents(events, webview.Get());
    return E_ABORT;
  }
  view.phase = Phase::Ready;
  view.controller.Attach(controller.Detach());
  view.webview.Attach(webview.Detach());
  view.events = events;
  if (FAILED(navigated)) QueueHostEvent(view, DeliveryKind::Failed, WEBVIEW2_FAILED_CREATION, navigated);
  return navigated;
}

EnvironmentHandler* EnvironmentHandler::Make(SharedEnvironment* environment) {
  auto* handler = new (std::nothrow) EnvironmentHandler();
  if (handler == nullptr) return nullptr;
  handler->environment_ = environment;
  HoldEnvironment(*environment);
  return handler;
}

EnvironmentHandler::EnvironmentHandler() : RuntimeObject(&kTable, &kKind) {}

const common::HandlerTable<HRESULT, ICoreWebView2Environment*> EnvironmentHandler::kTable =
    common::MakeHandlerTable<HRESULT, ICoreWebView2Environment*>(&EnvironmentHandler::Invoke);
const common::RuntimeObjectKind EnvironmentHandler::kKind = {
    &IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, &EnvironmentHandler::QueryOther,
    &EnvironmentHandler::Destroy};

HRESULT STDMETHODCALLTYPE EnvironmentHandler::Invoke(common::RuntimeObject* object, HRESULT errorCode,
                                                     ICoreWebView2Environment* created) {
  auto* self = static_cast<EnvironmentHandler*>(object);
  SharedEnvironment& environment = *self->environment_;
  if (ThreadContext::Current() != environment.thread) {
    if (environment.thread->retired) return E_ABORT;
    // Nothing of the environment's state is touched here: its thread ends
    // the creations waiting for it.
    if (InterlockedExchange(&self->invoked_, 1) != 0) return E_UNEXPECTED;
    InterlockedCompareExchange(&environment.remote_failure, RPC_E_WRONG_THREAD, S_OK);
    if (auto* node = new (std::nothrow) Delivery()) {
      node->kind = DeliveryKind::RemoteFailure;
      node->first = RPC_E_WRONG_THREAD;
      node->environment = &environment;
      HoldEnvironment(environment);
      if (!environment.thread->HandOver(node)) {
        DropEnvironment(&environment, false);
        delete node;
      }
    }
    return RPC_E_WRONG_THREAD;
  }
  LibraryFrame frame(environment.thread, LibraryFrame::kRuntimeCall);
  if (InterlockedExchange(&self->invoked_, 1) != 0) return E_UNEXPECTED;
  if (environment.state != SharedEnvironment::State::Pending || !self->Wanted()) return E_ABORT;
  SharedEnvironment::Waiting* waiting = TakeWaiting(environment);
  HRESULT result = errorCode;
  if (FAILED(errorCode) || created == nullptr) {
    environment.state = SharedEnvironment::State::Failed;
    Unlist(environment);
  } else {
    environment.state = SharedEnvironment::State::Ready;
    // Only a shared environment is kept, for the views still to come.
    if (environment.shared) environment.environment.Copy(created);
  }
  while (SharedEnvironment::Waiting* entry = waiting) {
    waiting = entry->next;
    Creation& creation = *entry->creation.Get();
    if (StillWaiting(creation)) {
      if (environment.state == SharedEnvironment::State::Failed) {
        EndCreation(*creation.OwnView(), errorCode);
      } else {
        result = RequestController(creation, created);
        // The runtime makes windows inside the request, so the host's own
        // code may have run there and given this creation up.
        if (!creation.Current()) {
          result = E_ABORT;
        } else if (FAILED(result) && StillWaiting(creation)) {
          EndCreation(*creation.OwnView(), result);
        }
      }
    }
    delete entry;
  }
  return result;
}

bool EnvironmentHandler::Wanted() const {
  for (const SharedEnvironment::Waiting* entry = environment_->waiting; entry != nullptr; entry = entry->next) {
    if (StillWaiting(*entry->creation.Get())) return true;
  }
  return false;
}

// The locator's question, answered while anyone still waits.
class EnvironmentHandler::ResultWantedAnswer final : public locator::IEnvironmentResultWanted {
 public:
  explicit ResultWantedAnswer(EnvironmentHandler* owner) : owner_(owner) { owner_->Hold(); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(iid, locator::IID_IEnvironmentResultWanted) && !IsEqualIID(iid, IID_IUnknown)) {
      return E_NOINTERFACE;
    }
    *out = static_cast<locator::IEnvironmentResultWanted*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&count_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG remaining = InterlockedDecrement(&count_);
    if (remaining == 0) {
      owner_->Drop();
      delete this;
    }
    return static_cast<ULONG>(remaining);
  }
  BOOL STDMETHODCALLTYPE ResultWanted() override {
    return owner_->invoked_ == 0 && owner_->environment_->state == SharedEnvironment::State::Pending &&
           owner_->Wanted();
  }

 private:
  EnvironmentHandler* owner_;
  volatile LONG count_ = 1;
};

HRESULT EnvironmentHandler::QueryOther(common::RuntimeObject* object, REFIID iid, void** out) {
  if (!IsEqualIID(iid, locator::IID_IEnvironmentResultWanted)) return E_NOINTERFACE;
  locator::IEnvironmentResultWanted* answer =
      new (std::nothrow) ResultWantedAnswer(static_cast<EnvironmentHandler*>(object));
  *out = answer;
  return answer != nullptr ? S_OK : E_OUTOFMEMORY;
}

void EnvironmentHandler::Destroy(common::RuntimeObject* object) {
  auto* self = static_cast<EnvironmentHandler*>(object);
  DropEnvironment(self->environment_, true);
  delete self;
}

HRESULT StartCreation(View& view, Creation* creation, const wchar_t* browserFolder, const wchar_t* userDataFolder,
                      bool share) {
  ThreadContext* thread = view.thread;
  if (share && creation != nullptr) {
    for (SharedEnvironment* environment = thread->environments; environment != nullptr;
         environment = environment->next) {
      if (environment->state == SharedEnvironment::State::Failed ||
          !SameFolder(environment->browser_folder, browserFolder) ||
          !SameFolder(environment->user_data_folder, userDataFolder)) {
        continue;
      }
      if (environment->state == SharedEnvironment::State::Ready) {
        const HRESULT result = RequestController(*creation, environment->environment.Get());
        if (FAILED(result) && StillWaiting(*creation)) return result;
        Use(view, *environment);
        return S_OK;
      }
      auto* entry = new (std::nothrow) SharedEnvironment::Waiting();
      if (entry == nullptr) return E_OUTOFMEMORY;
      entry->creation.Copy(creation);
      entry->next = environment->waiting;
      environment->waiting = entry;
      Use(view, *environment);
      return S_OK;
    }
  }

  // The folder the runtime is given: the host's, or the derived per-user
  // one. The host's is taken as given; the runtime makes it when needed.
  WideText derivedFolder;
  const wchar_t* runtimeFolder = userDataFolder;
  if (runtimeFolder == nullptr) {
    const HRESULT folderResult = GetUserDataFolder(derivedFolder);
    if (FAILED(folderResult)) return folderResult;
    runtimeFolder = derivedFolder.Get();
  }
  auto* environment = new (std::nothrow) SharedEnvironment();
  auto* entry = new (std::nothrow) SharedEnvironment::Waiting();
  const bool copied =
      environment != nullptr &&
      (browserFolder == nullptr || environment->browser_folder.Assign(browserFolder, wcslen(browserFolder))) &&
      (userDataFolder == nullptr || environment->user_data_folder.Assign(userDataFolder, wcslen(userDataFolder)));
  if (!copied || entry == nullptr) {
    delete entry;
    delete environment;
    return E_OUTOFMEMORY;
  }
  environment->thread = thread;
  thread->Hold();
  // A creation or handler that cannot be made is passed on as a null
  // handler, which the locator refuses.
  EnvironmentHandler* handler = creation != nullptr ? EnvironmentHandler::Make(environment) : nullptr;
  if (creation != nullptr) {
    entry->creation.Copy(creation);
    environment->waiting = entry;
  } else {
    delete entry;
  }
  if (share) {
    environment->shared = true;
    environment->next = thread->environments;
    thread->environments = environment;
  }
  Use(view, *environment);
  DropEnvironment(environment, true);  // the views and the handler hold it from here
  // The runtime may answer inside this call: the whole chain can be over
  // before it returns, and the host's code may have run.
  const HRESULT result = locator::CreateEnvironmentWithOptions(
      browserFolder, runtimeFolder, nullptr, handler != nullptr ? handler->As<EnvironmentHandlerInterface>() : nullptr);
  if (handler != nullptr) handler->Release();
  if (FAILED(result) && view.environment == environment) {
    // Nothing will answer: the environment is never used.
    environment->state = SharedEnvironment::State::Failed;
    Unlist(*environment);
  }
  return result;
}

void FailEnvironmentProcess(SharedEnvironment& environment, int kind) {
  environment.state = SharedEnvironment::State::Failed;
  Unlist(environment);
  for (View* view = environment.thread->first_view; view != nullptr; view = view->next_on_thread) {
    if (view->environment == &environment && (view->phase == Phase::Ready || view->phase == Phase::Pending)) {
      MarkProcessFailed(*view, kind);
    }
  }
}

void DropEnvironmentHold(SharedEnvironment* environment) { DropEnvironment(environment, true); }

void FailEnvironment(SharedEnvironment& environment, HRESULT failure) {
  if (environment.state != SharedEnvironment::State::Pending) return;
  environment.state = SharedEnvironment::State::Failed;
  Unlist(environment);
  SharedEnvironment::Waiting* waiting = TakeWaiting(environment);
  while (SharedEnvironment::Waiting* entry = waiting) {
    waiting = entry->next;
    if (StillWaiting(*entry->creation.Get())) EndCreation(*entry->creation->OwnView(), failure);
    delete entry;
  }
}

void ReleaseEnvironment(SharedEnvironment* environment, bool callOut) {
  if (--environment->views == 0) {
    // The last view is gone: the environment goes with it, even while its
    // completion handler is still held somewhere.
    Unlist(*environment);
    if (environment->state == SharedEnvironment::State::Ready) environment->state = SharedEnvironment::State::Failed;
    common::ComRef<ICoreWebView2Environment> held(std::move(environment->environment));
    if (!callOut) (void)held.Detach();
  }
  DropEnvironment(environment, callOut);
}

}  // namespace embedding
