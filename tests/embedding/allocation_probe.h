// A test-only replacement of the non-throwing operator new (and of operator
// delete, so that frees of those blocks are seen): counts the blocks it handed
// out and not yet freed, and refuses chosen allocations so that a test can
// run the code under test out of memory.
#pragma once

#include <cstddef>

namespace embedding_test {

struct AllocationProbe {
  // Blocks from the non-throwing operator new that are still allocated.
  static int Live();
  // Refuses the next `count` non-throwing allocations of exactly `size` bytes.
  static void RefuseNext(size_t size, int count = 1);
  // How many allocations were refused since the last Reset.
  static int Refused();
  // Stops refusing and clears the refusal count (live blocks stay counted).
  static void Reset();
};

}  // namespace embedding_test
