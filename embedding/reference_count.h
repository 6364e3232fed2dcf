// Reference counting of the embedding interface's COM objects. The count is
// changed only by compare-and-swap, and a count that reaches the largest
// signed 32-bit value is pinned there: an object referenced that often is
// leaked on purpose rather than ever wrapping to zero and being freed while
// still in use.
#pragma once

#include <windows.h>

namespace embedding {

inline constexpr LONG kPinnedReferenceCount = 0x7FFFFFFF;

// Returns the new count, or kPinnedReferenceCount once pinned.
inline ULONG IncrementReferenceCount(volatile LONG* count) {
  for (;;) {
    const LONG current = *count;
    if (current == kPinnedReferenceCount) return static_cast<ULONG>(kPinnedReferenceCount);
    const LONG next = current + 1;
    if (InterlockedCompareExchange(count, next, current) == current) return static_cast<ULONG>(next);
  }
}

// Returns the new count; once pinned, always kPinnedReferenceCount - 1, so
// no caller ever sees zero for a pinned object.
inline ULONG DecrementReferenceCount(volatile LONG* count) {
  for (;;) {
    const LONG current = *count;
    if (current == kPinnedReferenceCount) return static_cast<ULONG>(kPinnedReferenceCount - 1);
    const LONG next = current - 1;
    if (InterlockedCompareExchange(count, next, current) == current) return static_cast<ULONG>(next);
  }
}

}  // namespace embedding
