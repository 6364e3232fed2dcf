#include "common/image_reference.h"

#include <windows.h>

namespace common {
namespace {

// How long the thread pool waits before it gives owed references back by
// itself. Long enough that the object's own Release, which owed the last
// one, has returned to its caller well before.
constexpr LONGLONG kGiveBackDelay100ns = 100 * 10000;

HMODULE image = nullptr;
volatile LONG owed = 0;
SRWLOCK timerLock = SRWLOCK_INIT;
// The armed give-back timer, which holds one reference of its own; null when
// none is armed.
PTP_TIMER armed = nullptr;

void GiveBackOwed() {
  for (LONG n = InterlockedExchange(&owed, 0); n > 0; --n) FreeLibrary(image);
}

void CALLBACK GiveBackFromThreadPool(PTP_CALLBACK_INSTANCE instance, PVOID, PTP_TIMER timer) {
  AcquireSRWLockExclusive(&timerLock);
  const bool stillArmed = armed == timer;
  if (stillArmed) armed = nullptr;
  ReleaseSRWLockExclusive(&timerLock);
  // Disarmed by a host call, which waits for this callback before it closes
  // the timer and gives its reference back.
  if (!stillArmed) return;
  GiveBackOwed();
  CloseThreadpoolTimer(timer);
  // The timer's own reference goes only once this callback has returned.
  FreeLibraryWhenCallbackReturns(instance, image);
}

}  // namespace

bool TakeImageReference() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&TakeImageReference),
                          &module)) {
    return false;
  }
  image = module;
  return true;
}

void OweImageReference() {
  InterlockedIncrement(&owed);
  AcquireSRWLockExclusive(&timerLock);
  if (armed == nullptr) {
    PTP_TIMER timer = CreateThreadpoolTimer(GiveBackFromThreadPool, nullptr, nullptr);
    if (timer != nullptr && TakeImageReference()) {
      ULARGE_INTEGER due;
      due.QuadPart = static_cast<ULONGLONG>(-kGiveBackDelay100ns);
      FILETIME dueTime = {due.LowPart, due.HighPart};
      SetThreadpoolTimer(timer, &dueTime, 0, 0);
      armed = timer;
    } else if (timer != nullptr) {
      // Without a timer the references wait for the next host call.
      CloseThreadpoolTimer(timer);
    }
  }
  ReleaseSRWLockExclusive(&timerLock);
}

void GiveBackOwedImageReferences() {
  AcquireSRWLockExclusive(&timerLock);
  PTP_TIMER timer = armed;
  armed = nullptr;
  ReleaseSRWLockExclusive(&timerLock);
  if (timer != nullptr) {
    SetThreadpoolTimer(timer, nullptr, 0, 0);
    WaitForThreadpoolTimerCallbacks(timer, TRUE);
    CloseThreadpoolTimer(timer);
    FreeLibrary(image);
  }
  GiveBackOwed();
}

}  // namespace common
