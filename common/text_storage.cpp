/*
 * Allocates terminated UTF-16 storage under one of two out-of-memory policies and frees it with
 * the matching global delete.
 */
#include "common/text_storage.h"

#include <cstddef>
#include <new>

namespace common {

wchar_t* AllocateText(uint64_t units, TextStorage policy) {
  // Adding the terminator to the all-ones count would wrap it to zero.
  if (units == UINT64_MAX) return nullptr;
  const uint64_t withTerminator = units + 1;
  // storable is false when the units plus terminator, in bytes, exceed PTRDIFF_MAX.
  const bool storable = withTerminator <= static_cast<uint64_t>(PTRDIFF_MAX) / sizeof(wchar_t);
  if (policy == TextStorage::kRefuse) {
    if (!storable) return nullptr;
    return static_cast<wchar_t*>(
        ::operator new(static_cast<size_t>(withTerminator * sizeof(wchar_t)), std::nothrow));
  }
  const size_t bytes = storable ? static_cast<size_t>(withTerminator * sizeof(wchar_t))
                                : static_cast<size_t>(PTRDIFF_MAX);
  return static_cast<wchar_t*>(::operator new(bytes));
}

void FreeText(wchar_t* storage) { ::operator delete(storage); }

}  // namespace common
