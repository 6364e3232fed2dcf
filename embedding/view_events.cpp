#include "embedding/view_events.h"

#include <objbase.h>

#include <new>

#include "common/com_ref.h"
#include "common/runtime_object.h"
#include "embedding/runtime_call.h"
#include "embedding/thread_context.h"
#include "embedding/view.h"
#include "norvale_webview2.h"

namespace embedding {
namespace {

// What an event's delivery makes of its arguments: on the view's own thread
// a queued callback (or the view's failure); on another thread a node handed
// over to the view's thread, or null when there is nothing to hand over.
using OwnThreadAction = void (*)(View& view, void* args);
using HandOverAction = Delivery* (*)(void* args);

struct EventRow {
  const IID* handlerId;
  HRESULT (*add)(ICoreWebView2* webview, IUnknown* handler, EventRegistrationToken* token);
  HRESULT (*remove)(ICoreWebView2* webview, EventRegistrationToken token);
  bool (*wanted)(const Creation& creation);
  // A refused registration fails the view (the host asked for the event).
  bool required;
  OwnThreadAction act;
  HandOverAction handOver;
};

void NavigationNumbers(void* args, int& success, int& status) {
  auto* event = static_cast<ICoreWebView2NavigationCompletedEventArgs*>(args);
  BOOL succeeded = FALSE;
  INT32 webErrorStatus = 0;
  event->get_IsSuccess(&succeeded);
  event->get_WebErrorStatus(&webErrorStatus);
  success = succeeded ? 1 : 0;
  status = webErrorStatus;
}

// The texts come from the page: passed on exactly as the runtime gave them,
// whatever their length or content, and freed with the node. Null when the
// runtime gave none.
Delivery* MessageNode(void* args) {
  auto* event = static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args);
  auto* node = new (std::nothrow) Delivery();
  if (node == nullptr) return nullptr;
  node->kind = DeliveryKind::Message;
  LPWSTR source = nullptr;
  LPWSTR message = nullptr;
  const bool read = SUCCEEDED(event->get_Source(&source)) && SUCCEEDED(event->get_WebMessageAsJson(&message));
  node->source.Attach(source);
  node->message.Attach(message);
  if (!read) {
    delete node;
    return nullptr;
  }
  return node;
}

int ProcessFailedKind(void* args) {
  INT32 kind = 0;
  // A kind the runtime cannot tell is not taken for the browser's exit.
  if (FAILED(static_cast<ICoreWebView2ProcessFailedEventArgs*>(args)->get_ProcessFailedKind(&kind))) {
    return WEBVIEW2_PROCESS_KIND_UNKNOWN;
  }
  return kind;
}

const EventRow kRows[kViewEventCount] = {
    // kNavigationCompletedEvent
    {&IID_ICoreWebView2NavigationCompletedEventHandler,
     [](ICoreWebView2* w, IUnknown* h, EventRegistrationToken* t) {
       return w->add_NavigationCompleted(reinterpret_cast<ICoreWebView2NavigationCompletedEventHandler*>(h), t);
     },
     [](ICoreWebView2* w, EventRegistrationToken t) { return w->remove_NavigationCompleted(t); },
     [](const Creation& c) { return c.Callbacks().on_navigation_completed != nullptr; }, true,
     [](View& view, void* args) {
       int success = 0;
       int status = 0;
       NavigationNumbers(args, success, status);
       QueueHostEvent(view, DeliveryKind::NavigationCompleted, success, status);
     },
     [](void* args) -> Delivery* {
       auto* node = new (std::nothrow) Delivery();
       if (node == nullptr) return nullptr;
       node->kind = DeliveryKind::NavigationCompleted;
       NavigationNumbers(args, node->first, node->second);
       return node;
     }},
    // kWebMessageReceivedEvent
    {&IID_ICoreWebView2WebMessageReceivedEventHandler,
     [](ICoreWebView2* w, IUnknown* h, EventRegistrationToken* t) {
       return w->add_WebMessageReceived(reinterpret_cast<ICoreWebView2WebMessageReceivedEventHandler*>(h), t);
     },
     [](ICoreWebView2* w, EventRegistrationToken t) { return w->remove_WebMessageReceived(t); },
     [](const Creation& c) { return c.Callbacks().on_message != nullptr; }, true,
     [](View& view, void* args) {
       Delivery* node = MessageNode(args);
       if (node == nullptr) return;
       node->view = &view;
       view.thread->Queue(node);
     },
     &MessageNode},
    // kProcessFailedEvent
    {&IID_ICoreWebView2ProcessFailedEventHandler,
     [](ICoreWebView2* w, IUnknown* h, EventRegistrationToken* t) {
       return w->add_ProcessFailed(reinterpret_cast<ICoreWebView2ProcessFailedEventHandler*>(h), t);
     },
     [](ICoreWebView2* w, EventRegistrationToken t) { return w->remove_ProcessFailed(t); },
     [](const Creation& c) { return c.HasOptions(); }, false,
     [](View& view, void* args) { FailProcess(view, ProcessFailedKind(args)); },
     [](void* args) -> Delivery* {
       auto* node = new (std::nothrow) Delivery();
       if (node == nullptr) return nullptr;
       node->kind = DeliveryKind::RemoteProcessFailed;
       node->first = ProcessFailedKind(args);
       return node;
     }},
};

void DestroyEventHandler(common::RuntimeObject* object);

const common::RuntimeObjectKind kKinds[kViewEventCount] = {
    {&IID_ICoreWebView2NavigationCompletedEventHandler, nullptr, &DestroyEventHandler},
    {&IID_ICoreWebView2WebMessageReceivedEventHandler, nullptr, &DestroyEventHandler},
    {&IID_ICoreWebView2ProcessFailedEventHandler, nullptr, &DestroyEventHandler},
};

// The handler of one registration: its row and its creation. It acts only
// while that creation is the current one of its view.
class EventHandler final : public common::RuntimeObject {
 public:
  static EventHandler* Make(int event, Creation* creation) {
    auto* handler = new (std::nothrow) EventHandler(event);
    if (handler != nullptr) handler->creation_.Copy(creation);
    return handler;
  }

 private:
  friend void DestroyEventHandler(common::RuntimeObject* object);
  explicit EventHandler(int event) : RuntimeObject(&kTable, &kKinds[event]), row_(kRows[event]) {}

  static HRESULT STDMETHODCALLTYPE Invoke(common::RuntimeObject* object, ICoreWebView2*, void* args) {
    auto* self = static_cast<EventHandler*>(object);
    Creation& creation = *self->creation_.Get();
    if (args == nullptr) return S_OK;
    RuntimeCall call(creation);
    if (!call.OnOwnThread()) {
      if (RuntimeCall::Retired(creation)) return S_OK;
      Delivery* node = self->row_.handOver(args);
      if (node == nullptr) return S_OK;
      node->creation.Copy(&creation);
      if (!creation.Thread()->HandOver(node)) delete node;
      return S_OK;
    }
    // A view whose process failed hears nothing more of its page.
    const Phase phase = creation.OwnView()->phase;
    if (!creation.Current() || (phase != Phase::Ready && phase != Phase::Pending)) return S_OK;
    self->row_.act(*creation.OwnView(), args);
    return S_OK;
  }
  static constexpr common::HandlerTable<ICoreWebView2*, void*> kTable =
      common::MakeHandlerTable<ICoreWebView2*, void*>(&Invoke);

  const EventRow& row_;
  common::ComRef<Creation> creation_;
};

void DestroyEventHandler(common::RuntimeObject* object) { delete static_cast<EventHandler*>(object); }

}  // namespace

HRESULT SubscribeViewEvents(Creation* creation, ICoreWebView2* webview, ViewEvents& added) {
  added = ViewEvents();
  // The process failure first: without it the view still works, only its
  // failure goes unnoticed. The others the host asked for, in row order.
  static constexpr int kOrder[kViewEventCount] = {kProcessFailedEvent, kNavigationCompletedEvent,
                                                  kWebMessageReceivedEvent};
  HRESULT result = S_OK;
  for (const int event : kOrder) {
    const EventRow& row = kRows[event];
    if (!row.wanted(*creation)) continue;
    EventHandler* handler = EventHandler::Make(event, creation);
    HRESULT added_result = E_OUTOFMEMORY;
    if (handler != nullptr) {
      added_result = row.add(webview, reinterpret_cast<IUnknown*>(handler), &added.tokens[event]);
      // The registration holds its own reference when it took one.
      reinterpret_cast<common::RuntimeObject*>(handler)->Release();
    }
    added.added[event] = SUCCEEDED(added_result);
    if (!creation->Current()) break;
    if (FAILED(added_result) && row.required) {
      result = added_result;
      break;
    }
  }
  if (!creation->Current()) {
    // Destroyed or replaced inside a call: what was let go of there did not
    // know of these registrations.
    UnsubscribeViewEvents(added, webview);
    added = ViewEvents();
    return E_ABORT;
  }
  if (FAILED(result)) return result;
  if (const wchar_t* script = creation->DocumentScript()) {
    result = webview->AddScriptToExecuteOnDocumentCreated(script, nullptr);
    if (!creation->Current()) return E_ABORT;
  }
  return result;
}

void UnsubscribeViewEvents(const ViewEvents& events, ICoreWebView2* webview) {
  if (webview == nullptr) return;
  for (int event = 0; event < kViewEventCount; ++event) {
    if (events.added[event]) kRows[event].remove(webview, events.tokens[event]);
  }
}

}  // namespace embedding
