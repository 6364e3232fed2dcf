#include "embedding/embedding_state.h"

#include "embedding/script_requests.h"

namespace embedding {
namespace {

// Storage whose destructor never runs: the record must outlive the
// runtime's static destruction, which comes at unload whatever the thread
// or the reason.
union UnloadSafeState {
  constexpr UnloadSafeState() : value() {}
  ~UnloadSafeState() {}
  EmbeddingState value;
};

constinit UnloadSafeState state;

volatile LONG modulePinned = 0;

// Keeps this library's image mapped until the process exits.
void PinModule() {
  if (InterlockedCompareExchange(&modulePinned, 1, 0) != 0) return;
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&PinModule), &self)) {
    InterlockedExchange(&modulePinned, 0);
  }
}

}  // namespace

EmbeddingState& State() { return state.value; }

void AbandonCreation(EmbeddingState& s) {
  if (s.creation) {
    s.creation->Abandon();
    s.creation.Reset();
  }
  // Whatever is still alive is held by a handler the runtime may call.
  if (Creation::Alive() != 0) PinModule();
}

namespace {

// What LetGoOfView and the unload take out of the state before calling out.
struct Leftovers {
  common::ComRef<ICoreWebView2> webview;
  common::ComRef<ICoreWebView2Controller> controller;
  ViewEvents events;
  ScriptRequest* scripts = nullptr;

  explicit Leftovers(EmbeddingState& s) : events(s.events) {
    webview.Attach(s.webview.Detach());
    controller.Attach(s.controller.Detach());
    s.events = ViewEvents();
    DropQueued(s);
    scripts = TakeScripts(s);
    s.process_failed = false;
  }

  // Registrations go before the view, the view before its controller.
  void Release(bool callHost) {
    UnsubscribeViewEvents(events, webview.Get());
    webview.Reset();
    controller.Reset();
    AbortScripts(scripts, callHost);
    scripts = nullptr;
  }
};

}  // namespace

void LetGoOfView(EmbeddingState& s) {
  AbandonCreation(s);
  Leftovers leftovers(s);
  leftovers.Release(true);
}

void ReleaseAtUnload(EmbeddingState& s, bool processExit) {
  if (processExit) return;
  if (s.owner_thread.load(std::memory_order_acquire) == GetCurrentThreadId()) {
    // Script requests still out are let go of without a word: the host's
    // code is not called from the loader.
    if (s.creation) {
      s.creation->Abandon();
      s.creation.Reset();
    }
    Leftovers leftovers(s);
    leftovers.Release(false);
    DestroyDeliveryWindow(s.delivery_window);
    s.delivery_window = nullptr;
  }
}

}  // namespace embedding
