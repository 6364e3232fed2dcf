#include "embedding/view_events.h"

#include <objbase.h>

#include <new>

#include "common/com_object.h"
#include "common/com_ref.h"
#include "common/image_reference.h"
#include "embedding/embedding_state.h"
#include "embedding/script_requests.h"
#include "norvale_webview2.h"

namespace embedding {
namespace {

// The creation is still the one the host has: nothing the host did inside a
// call out has replaced or ended it.
bool Current(const EmbeddingState& state, Creation& creation) {
  return !creation.Abandoned() && state.creation.Get() == &creation;
}

void OnNavigationCompleted(EmbeddingState& state, Creation& creation, ICoreWebView2NavigationCompletedEventArgs* args) {
  BOOL success = FALSE;
  INT32 status = 0;
  args->get_IsSuccess(&success);
  args->get_WebErrorStatus(&status);
  if (!Current(state, creation)) return;
  QueueEvent(state, DeliveryKind::NavigationCompleted, success ? 1 : 0, status);
}

// The texts come from the page: passed on exactly as the runtime gave them,
// whatever their length or content, and freed with the node.
void OnWebMessageReceived(EmbeddingState& state, Creation& creation, ICoreWebView2WebMessageReceivedEventArgs* args) {
  Delivery* node = new (std::nothrow) Delivery();
  if (node == nullptr) return;
  node->kind = DeliveryKind::Message;
  if (SUCCEEDED(args->get_Source(&node->source)) && Current(state, creation) &&
      SUCCEEDED(args->get_WebMessageAsJson(&node->message)) && Current(state, creation)) {
    Queue(state, node);
  } else {
    delete node;
  }
}

void OnProcessFailed(EmbeddingState& state, Creation& creation, ICoreWebView2ProcessFailedEventArgs* args) {
  INT32 kind = 0;
  args->get_ProcessFailedKind(&kind);
  if (!Current(state, creation)) return;
  FailView(state, WEBVIEW2_E_PROCESS_FAILED, WEBVIEW2_FAILED_PROCESS, kind);
}

// The handler of all three events of one creation's view: one object,
// registered once for each event the creation listens to. It holds its
// creation, and acts only while that creation is the current one. Like
// every object handed to the runtime, it keeps the image mapped while it
// lives.
class ViewEventSink final : public ICoreWebView2NavigationCompletedEventHandler,
                            public ICoreWebView2WebMessageReceivedEventHandler,
                            public ICoreWebView2ProcessFailedEventHandler {
 public:
  // A new sink whose one reference belongs to the caller, or null when
  // memory is short.
  static ViewEventSink* Make(Creation* creation) {
    auto* sink = new (std::nothrow) ViewEventSink();
    if (sink != nullptr) sink->creation_.Copy(creation);
    return sink;
  }

  ICoreWebView2NavigationCompletedEventHandler* Navigation() { return this; }
  ICoreWebView2WebMessageReceivedEventHandler* Message() { return this; }
  ICoreWebView2ProcessFailedEventHandler* Process() { return this; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2NavigationCompletedEventHandler)
                  ? static_cast<void*>(Navigation())
              : IsEqualIID(iid, IID_ICoreWebView2WebMessageReceivedEventHandler) ? static_cast<void*>(Message())
              : IsEqualIID(iid, IID_ICoreWebView2ProcessFailedEventHandler)      ? static_cast<void*>(Process())
                                                                                 : nullptr;
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return common::IncrementReferenceCount(&count_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG remaining = common::DecrementReferenceCount(&count_);
    if (remaining == 0) {
      const bool imageHeld = imageHeld_;
      delete this;
      if (imageHeld) common::OweImageReference();
    }
    return remaining;
  }

  HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) override {
    return Act(args, OnNavigationCompleted);
  }
  HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) override {
    return Act(args, OnWebMessageReceived);
  }
  HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) override {
    return Act(args, OnProcessFailed);
  }

 private:
  ViewEventSink() : imageHeld_(common::TakeImageReference()) {}
  ~ViewEventSink() = default;

  template <typename Args>
  HRESULT Act(Args* args, void (*action)(EmbeddingState&, Creation&, Args*)) {
    // The runtime holds this handler while it calls: references owed by
    // objects it let go of earlier can go back safely now.
    common::GiveBackOwedImageReferences();
    EmbeddingState& state = State();
    if (args == nullptr || !Current(state, *creation_.Get())) return S_OK;
    LibraryFrame frame(LibraryFrame::kRuntimeCall);
    action(state, *creation_.Get(), args);
    return S_OK;
  }

  volatile LONG count_ = 1;
  const bool imageHeld_;
  common::ComRef<Creation> creation_;
};

}  // namespace

HRESULT SubscribeViewEvents(EmbeddingState& state, Creation* creation, ICoreWebView2* view, ViewEvents& added) {
  const HostCallbacks& callbacks = creation->Callbacks();
  common::ComRef<ViewEventSink> sink;
  sink.Attach(ViewEventSink::Make(creation));
  if (!sink) return E_OUTOFMEMORY;
  added = ViewEvents();
  HRESULT result = S_OK;
  if (creation->HasOptions()) {
    result = view->add_ProcessFailed(sink->Process(), &added.process);
    // Without it the view still works; only its failure goes unnoticed.
    added.process_added = SUCCEEDED(result);
    result = S_OK;
  }
  if (Current(state, *creation) && callbacks.on_navigation_completed != nullptr) {
    result = view->add_NavigationCompleted(sink->Navigation(), &added.navigation);
    added.navigation_added = SUCCEEDED(result);
  }
  if (SUCCEEDED(result) && Current(state, *creation) && callbacks.on_message != nullptr) {
    result = view->add_WebMessageReceived(sink->Message(), &added.message);
    added.message_added = SUCCEEDED(result);
  }
  if (!Current(state, *creation)) {
    // Destroyed or replaced inside a call: what was let go of there did not
    // know of these registrations.
    UnsubscribeViewEvents(added, view);
    added = ViewEvents();
    return E_ABORT;
  }
  if (FAILED(result)) return result;
  if (const wchar_t* script = creation->DocumentScript()) {
    result = view->AddScriptToExecuteOnDocumentCreated(script, nullptr);
    if (!Current(state, *creation)) return E_ABORT;
  }
  return result;
}

void UnsubscribeViewEvents(const ViewEvents& events, ICoreWebView2* view) {
  if (view == nullptr) return;
  if (events.navigation_added) view->remove_NavigationCompleted(events.navigation);
  if (events.message_added) view->remove_WebMessageReceived(events.message);
  if (events.process_added) view->remove_ProcessFailed(events.process);
}

void FailView(EmbeddingState& state, HRESULT failure, int what, int code) {
  if (what == WEBVIEW2_FAILED_PROCESS) {
    state.process_failed = true;
  } else {
    state.late_failure = failure;
  }
  QueueEvent(state, DeliveryKind::Failed, what, code);
  FailScripts(state, failure);
}

}  // namespace embedding
