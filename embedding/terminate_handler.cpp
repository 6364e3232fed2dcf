// What ends the process when the C++ runtime gives up (an allocation that
// cannot be satisfied takes this path): a fail-fast, which no host handler can
// intercept. This replaces the runtime's default (verbose) terminate handler,
// which would also drag a symbol demangler and formatted printing into the
// DLL for a message nobody reads.
#include <exception>

#if defined(__GLIBCXX__)
#include <windows.h>

namespace {
[[noreturn]] void FailFast() {
  RaiseFailFastException(nullptr, nullptr, 0);
  TerminateProcess(GetCurrentProcess(), 0xC0000602u /* fail-fast exception */);
  for (;;) {
  }
}
}  // namespace

namespace __gnu_cxx {
void __verbose_terminate_handler() { FailFast(); }
}  // namespace __gnu_cxx
#endif
