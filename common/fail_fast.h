// The one stop for conditions that only a programming error, or an
// allocation the code cannot do without, can cause.
#pragma once

namespace common {

// Ends the process at once by a fail-fast, which no host exception handler
// can catch or swallow.
[[noreturn]] void FailFast();

}  // namespace common
