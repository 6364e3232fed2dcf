/*
 * Holds the host's pending callbacks in a singly linked first-in, first-out queue in the shared
 * EmbeddingState. Queue and QueueEvent fill it, and Drain empties it. Drain runs when the
 * outermost runtime-call LibraryFrame ends, or when the message-only window receives
 * kDrainMessage. state.depth counts nested library frames, and drain_posted keeps at most one
 * drain message outstanding. Without a delivery window PostDrain does nothing, so queued nodes
 * wait until a runtime-call frame ends.
 */
#include "embedding/host_delivery.h"

#include <objbase.h>

#include <new>

#include "embedding/embedding_state.h"
#include "embedding/script_requests.h"

namespace embedding {
namespace {

constexpr UINT kDrainMessage = WM_APP + 0x21;

// Makes each queued callback, oldest first, until the queue is empty. A
// callback may call every export: the node is unlinked before it runs, and
// nothing read before it is used after it.
void Drain(EmbeddingState& state) {
  while (Delivery* node = state.queue_head) {
    state.queue_head = node->next;
    // Clearing the tail along with the head keeps Queue from linking new nodes after one that is
    // about to be freed.
    if (state.queue_head == nullptr) state.queue_tail = nullptr;
    node->next = nullptr;
    // A script answer belongs to its request, so AnswerScript handles it and it is not deleted
    // here.
    if (node->request != nullptr) {
      AnswerScript(state, node->request);
      continue;
    }
    // Callbacks are read again for each node, so a callback that ends or replaces the creation
    // changes what later nodes reach. With no creation every pointer is null and the node is only
    // freed.
    const HostCallbacks callbacks = state.creation ? state.creation->Callbacks() : HostCallbacks();
    const int first = node->first;
    const int second = node->second;
    switch (node->kind) {
      case DeliveryKind::Ready:
        if (callbacks.on_ready != nullptr) callbacks.on_ready(callbacks.context);
        break;
      case DeliveryKind::Failed:
        if (callbacks.on_failed != nullptr) callbacks.on_failed(callbacks.context, first, second);
        break;
      case DeliveryKind::NavigationCompleted:
        if (callbacks.on_navigation_completed != nullptr) {
          callbacks.on_navigation_completed(callbacks.context, first, second);
        }
        break;
      case DeliveryKind::Message:
        if (callbacks.on_message != nullptr) {
          // Null texts from the runtime are passed as empty strings, so the host never receives a
          // null pointer here.
          callbacks.on_message(callbacks.context, node->source != nullptr ? node->source : L"",
                               node->message != nullptr ? node->message : L"");
        }
        break;
      case DeliveryKind::ScriptDone:
        break;
    }
    delete node;
  }
}

void PostDrain(EmbeddingState& state) {
  if (state.drain_posted || state.delivery_window == nullptr) return;
  // A failed post leaves drain_posted false, so the next Queue at depth zero tries again.
  state.drain_posted = PostMessageW(state.delivery_window, kDrainMessage, 0, 0) != FALSE;
}

LRESULT CALLBACK DeliveryWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != kDrainMessage) return DefWindowProcW(window, message, wParam, lParam);
  EmbeddingState& state = State();
  // The flag is cleared before draining, so a callback that queues more work can post a new
  // message.
  state.drain_posted = false;
  // Dispatched inside a call of ours (a runtime that dispatches messages
  // there): the outermost frame posts again as it ends.
  if (state.depth == 0 && state.delivery_window == window) Drain(state);
  return 0;
}

}  // namespace

Delivery::~Delivery() {
  CoTaskMemFree(source);
  CoTaskMemFree(message);
}

LibraryFrame::LibraryFrame(Kind kind) : kind_(kind) { ++State().depth; }

LibraryFrame::~LibraryFrame() {
  EmbeddingState& state = State();
  // Only the outermost frame acts. For example, an export called inside a runtime handler takes
  // depth from 2 to 1 and does nothing; the handler's end reaches 0 and drains.
  if (--state.depth != 0 || state.queue_head == nullptr) return;
  if (kind_ == kRuntimeCall) {
    Drain(state);
  } else {
    PostDrain(state);
  }
}

HRESULT EnsureDeliveryWindow(EmbeddingState& state) {
  if (state.delivery_window != nullptr) return S_OK;
  // The system's own class for message-only windows, with our procedure put
  // in: no class of ours outlives an unload or meets the next load.
  const HWND window = CreateWindowExW(0, L"Message", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (window == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  // The procedure is swapped after creation, so messages sent while the window is being made go to
  // the system class's own procedure.
  SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DeliveryWindowProc));
  state.delivery_window = window;
  // A new window has no drain message waiting for it, so the flag starts false.
  state.drain_posted = false;
  return S_OK;
}

void DestroyDeliveryWindow(HWND window) {
  if (window != nullptr) DestroyWindow(window);
}

void Queue(EmbeddingState& state, Delivery* node) {
  node->next = nullptr;
  if (state.queue_tail != nullptr) {
    state.queue_tail->next = node;
  } else {
    state.queue_head = node;
  }
  state.queue_tail = node;
  // Inside a frame the post is left to the frame's destructor, which avoids one message per node.
  if (state.depth == 0) PostDrain(state);
}

void QueueEvent(EmbeddingState& state, DeliveryKind kind, int first, int second) {
  if (!state.creation) return;
  const HostCallbacks& callbacks = state.creation->Callbacks();
  // Message and ScriptDone evaluate to false here, so those kinds are never queued through this
  // function.
  const bool wanted = kind == DeliveryKind::Ready                 ? callbacks.on_ready != nullptr
                      : kind == DeliveryKind::Failed              ? callbacks.on_failed != nullptr
                      : kind == DeliveryKind::NavigationCompleted ? callbacks.on_navigation_completed != nullptr
                                                                  : false;
  if (!wanted) return;
  Delivery* node = new (std::nothrow) Delivery();
  // If allocation fails, the event is dropped without a report.
  if (node == nullptr) return;
  node->kind = kind;
  node->first = first;
  node->second = second;
  Queue(state, node);
}

void DropQueued(EmbeddingState& state) {
  Delivery* node = state.queue_head;
  state.queue_head = nullptr;
  state.queue_tail = nullptr;
  while (node != nullptr) {
    Delivery* next = node->next;
    node->next = nullptr;
    // Request-owned nodes are unlinked but not deleted, because their requests free them.
    if (node->request == nullptr) delete node;
    node = next;
  }
}

}  // namespace embedding
