/*
 * Replaces the non-throwing operator new and both operator delete forms: chosen sizes are refused
 * a set number of times, other requests come from malloc and enter a fixed table that delete
 * clears before freeing. AllocationProbe only reads and resets these globals.
 */
#include "tests/embedding/allocation_probe.h"

#include <cstdlib>
#include <new>

namespace {

// The blocks handed out by the non-throwing operator new, so that operator
// delete can tell them from the blocks of every other allocation.
constexpr int kTracked = 256;
void* tracked[kTracked];
int liveCount = 0;
size_t refuseSize = 0;
int refuseRemaining = 0;
int refusedCount = 0;

// Takes the first empty slot; with all 256 taken the block goes uncounted.
void Track(void* block) {
  for (void*& slot : tracked) {
    if (slot == nullptr) {
      slot = block;
      ++liveCount;
      return;
    }
  }
}

// Blocks from other forms of new match no slot and leave the count unchanged.
void Untrack(void* block) {
  if (block == nullptr || liveCount == 0) return;
  for (void*& slot : tracked) {
    if (slot == block) {
      slot = nullptr;
      --liveCount;
      return;
    }
  }
}

}  // namespace

namespace embedding_test {

int AllocationProbe::Live() { return liveCount; }

void AllocationProbe::RefuseNext(size_t size, int count) {
  refuseSize = size;
  refuseRemaining = count;
}

int AllocationProbe::Refused() { return refusedCount; }

void AllocationProbe::Reset() {
  refuseSize = 0;
  refuseRemaining = 0;
  refusedCount = 0;
}

}  // namespace embedding_test

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // Only exact sizes are refused: RefuseNext(24, 2) nulls the next two 24-byte requests.
  if (refuseRemaining > 0 && size == refuseSize) {
    --refuseRemaining;
    ++refusedCount;
    return nullptr;
  }
  // Zero bytes still get one, so a distinct non-null block is tracked.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr) Track(block);
  return block;
}

void operator delete(void* block) noexcept {
  Untrack(block);
  std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
  Untrack(block);
  std::free(block);
}
