#include "common/fail_fast.h"

#include <windows.h>

namespace common {

void FailFast() {
#if defined(_MSC_VER)
  __fastfail(7 /* FAST_FAIL_FATAL_APP_EXIT */);
#else
  RaiseFailFastException(nullptr, nullptr, 0);
  // Reached only where the system lacks the fail-fast service.
  TerminateProcess(GetCurrentProcess(), 0xC0000602u /* fail-fast exception */);
  for (;;) {
  }
#endif
}

}  // namespace common
