// The pieces of the C++ runtime that the DLL provides itself: global
// allocation, and what ends the process when the runtime gives up.
//
// The library is built without exceptions, so an allocation that cannot be
// satisfied has no one to throw to: it ends the process with a fail-fast,
// which no host handler can intercept, exactly where the runtime's own
// allocator would have terminated. Providing these here also keeps the
// runtime's exception machinery (and the threading library it needs) and its
// verbose terminate handler (with a symbol demangler and formatted printing)
// out of the DLL. They are linked into the DLL only, never into its host, the
// tools or the tests.
#include <cstdlib>
#include <exception>
#include <new>

#include "common/fail_fast.h"

namespace {

void* Allocate(std::size_t size) noexcept { return std::malloc(size != 0 ? size : 1); }

void* AllocateOrFail(std::size_t size) {
  void* block = Allocate(size);
  if (block == nullptr) common::FailFast();
  return block;
}

}  // namespace

void* operator new(std::size_t size) { return AllocateOrFail(size); }
void* operator new[](std::size_t size) { return AllocateOrFail(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

// The tag the non-throwing forms are called with. The runtime defines it
// beside its new-handler, which nothing here uses; defining it here keeps
// that handler, its accessors and its data out of the DLL.
const std::nothrow_t std::nothrow{};

#if defined(__GLIBCXX__)
namespace __gnu_cxx {
void __verbose_terminate_handler() { common::FailFast(); }
}  // namespace __gnu_cxx
#endif
