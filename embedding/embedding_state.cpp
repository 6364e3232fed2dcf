#include "embedding/embedding_state.h"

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

void ReleaseAtUnload(EmbeddingState& s, bool processExit) {
  if (processExit || s.owner_thread.load(std::memory_order_acquire) != GetCurrentThreadId()) return;
  s.webview.Reset();
  s.controller.Reset();
  if (s.creation) {
    s.creation->Abandon();
    s.creation.Reset();
  }
}

}  // namespace embedding
