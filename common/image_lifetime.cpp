#include "common/image_lifetime.h"

#include "common/fail_fast.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace common {
namespace {

volatile LONG share = 0;

// The last exit through ImageExit that gave the share's last count back: on
// which thread, and where FreeLibrary returns to from there.
volatile DWORD exitThread = 0;
void* volatile exitReturnAddress = nullptr;

HMODULE Image() { return reinterpret_cast<HMODULE>(&__ImageBase); }

}  // namespace

void EnterRuntimeShare() {
  if (InterlockedIncrement(&share) != 1) return;
  HMODULE module = nullptr;
  // Cannot fail for an address inside a loaded image; if the loader says
  // otherwise, going on would unmap the image under running code later.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(Image()), &module)) {
    FailFast();
  }
}

HMODULE LeaveRuntimeShare(void* returnAddress, bool byRuntime) {
  if (InterlockedDecrement(&share) != 0) return nullptr;
  exitReturnAddress = byRuntime ? returnAddress : nullptr;
  InterlockedExchange(reinterpret_cast<volatile LONG*>(&exitThread), static_cast<LONG>(GetCurrentThreadId()));
  return Image();
}

void LeaveRuntimeShareNow() {
  if (InterlockedDecrement(&share) == 0) FreeLibrary(Image());
}

bool UnloadCausedByRuntimeRelease() {
  if (exitThread != GetCurrentThreadId() || exitReturnAddress == nullptr) return false;
  // The detach runs inside FreeLibrary. Reached through ImageExit's jump,
  // FreeLibrary's own frame returns to the address the exit recorded; reached
  // from the host, that frame returns into the host. A record left by an
  // earlier exit whose FreeLibrary did not unload is not on the stack any more.
  void* frames[62];
  const USHORT count = RtlCaptureStackBackTrace(0, 62, frames, nullptr);
  for (USHORT i = 0; i < count; ++i) {
    if (frames[i] == exitReturnAddress) return true;
  }
  return false;
}

}  // namespace common
