// Storage for the library's UTF-16 texts, and the one rule for what running
// out of memory means for a text.
//
// Who chose a text's size decides. Text whose size the host chooses (what it
// hands in, or asks the runtime to hand back: addresses, markup, scripts,
// messages, script results) is refused when memory runs out, and the call
// answers E_OUTOFMEMORY. Text of the library's own making, bounded by what
// Windows stores (paths, registry values, versions, environment values), takes
// the allocator's own failure path, which in the DLL ends the process: no
// caller could act on that failure.
#pragma once

#include <cstdint>

namespace common {

enum class TextStorage {
  kRefuse,      // size chosen by the host: running out of memory gives null
  kEndProcess,  // the library's own text: running out of memory ends the process
};

// Uninitialised storage for `units` code units plus the terminator. A count
// with no room for the terminator (the all-ones count) gives null under either
// policy. A count whose bytes do not fit a signed size cannot be stored:
// kRefuse gives null without asking the allocator; kEndProcess asks the
// throwing allocator for the largest signed size, which it refuses on its own
// failure path, never for a wrapped byte count that a copy would then overrun.
// Otherwise kRefuse gives null when the non-throwing allocator refuses, and
// kEndProcess leaves a refusal to the throwing allocator's failure path.
wchar_t* AllocateText(uint64_t units, TextStorage policy);

// Frees storage from AllocateText; null is harmless.
void FreeText(wchar_t* storage);

}  // namespace common
