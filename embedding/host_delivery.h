// Deferred delivery to the host. Every callback the host asked for is queued
// here first and made later on the owning thread, from its message dispatch:
// never inside a library call of the host's, and never for a creation the
// host has given up (the queue only ever holds the current creation's
// callbacks; destroy and a newer create drop it).
//
// The queue is drained in one of two places. When the runtime calls one of
// our handlers from its own message dispatch, with no library call of ours
// below it on the stack, the handler drains the queue as it returns, so a
// page's message reaches the host without a second trip through the message
// queue. Otherwise (the runtime answered inside a library call) a message
// posted to a message-only window of the library drains it once the owning
// thread dispatches it.
#pragma once

#include <windows.h>

#include "embedding/wide_text.h"

namespace embedding {

struct EmbeddingState;
class ScriptRequest;

enum class DeliveryKind : unsigned char { Ready, Failed, NavigationCompleted, Message, ScriptDone };

// One callback waiting to be made.
struct Delivery {
  Delivery() = default;
  // Frees the runtime's texts.
  ~Delivery();
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;

  Delivery* next = nullptr;
  DeliveryKind kind = DeliveryKind::Ready;
  int first = 0;   // Failed: what; NavigationCompleted: success; ScriptDone: the HRESULT
  int second = 0;  // Failed: code; NavigationCompleted: the web error status
  WideText text;   // ScriptDone: the result (null on failure)
  // Message: the source and the message as the runtime allocated them.
  wchar_t* source = nullptr;
  wchar_t* message = nullptr;
  // ScriptDone: the request this node is part of; the request owns the node.
  ScriptRequest* request = nullptr;
};

// Marks a frame of the library on the owning thread's stack: an export
// (made only after the caller was found to own the library) or a handler the
// runtime calls. When the outermost frame ends with callbacks queued, a
// handler drains the queue there and then; an export posts the drain
// message instead, so the callbacks come after it has returned.
class LibraryFrame {
 public:
  enum Kind : bool { kExport = false, kRuntimeCall = true };
  explicit LibraryFrame(Kind kind);
  ~LibraryFrame();
  LibraryFrame(const LibraryFrame&) = delete;
  LibraryFrame& operator=(const LibraryFrame&) = delete;

 private:
  Kind kind_;
};

// The message-only window that receives the drain message, made on the
// calling (owning) thread if it does not exist yet. Needed before anything
// can be queued: made by a create with options and by the first script with
// a result. S_OK, or why the window could not be made.
HRESULT EnsureDeliveryWindow(EmbeddingState& state);
// Destroys the window; a drain message still posted to it is then dropped.
void DestroyDeliveryWindow(HWND window);

// Queues `node` (the caller gives it up) for the current creation's host.
void Queue(EmbeddingState& state, Delivery* node);
// Queues an event with two numbers when the host has the matching callback
// and memory allows; a callback nobody asked for is never queued.
void QueueEvent(EmbeddingState& state, DeliveryKind kind, int first, int second);
// Drops every queued event without calling anybody. Script answers are only
// unlinked: they belong to their requests, which are answered elsewhere.
void DropQueued(EmbeddingState& state);

}  // namespace embedding
