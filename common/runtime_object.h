// The one base of every object the library hands to the runtime: completion
// handlers, event handlers and the locator's retry handler.
//
// Such an object is laid out as COM requires (its table first) and built by
// hand rather than by the compiler's virtual tables, because its Release is
// not a C++ function: it is the shared exit of image_lifetime.h, which can
// give the runtime's last count on the image back as its very last act.
//
// Two counts, kept in one 64-bit value so that they change together:
// - the COM count (AddRef, Release, QueryInterface): what the runtime holds,
//   and the reference the maker starts with. Each such reference counts in
//   the runtime's share of the image. It is changed by compare-and-swap, and
//   a count that reaches the largest signed 32-bit value is pinned there: an
//   object referenced that often is leaked on purpose rather than ever
//   wrapping to zero and being freed while still in use.
// - the library's own count (Hold, Drop): what the library keeps for itself,
//   for example a request still out. It keeps the object, never the image.
// The object is destroyed when both are zero.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include "common/image_lifetime.h"

namespace common {

inline constexpr LONG kPinnedReferenceCount = 0x7FFFFFFF;

struct RuntimeObject;

// What one kind of object supplies beside its table.
struct RuntimeObjectKind {
  // The one interface it implements besides IUnknown.
  const IID* interfaceId;
  // Answers other identifiers; null when there are none.
  HRESULT (*queryOther)(RuntimeObject* object, REFIID iid, void** out);
  // Frees the object: called once neither count holds it.
  void (*destroy)(RuntimeObject* object);
};

HRESULT STDMETHODCALLTYPE QueryRuntimeObject(RuntimeObject* object, REFIID iid, void** out);
ULONG STDMETHODCALLTYPE AddRefRuntimeObject(RuntimeObject* object);

}  // namespace common

extern "C" {
// Release, through the shared exit (image_exit.S).
ULONG STDMETHODCALLTYPE NorvaleReleaseThroughExit(common::RuntimeObject* object);
// Its body: one COM reference less; destroys the object when nothing holds
// it; gives the reference's count in the share back.
HMODULE ReleaseRuntimeObject(common::RuntimeObject* object, void*, void*, void*, LONG_PTR* result);
}

namespace common {

// The table of a handler interface: IUnknown's three, then its Invoke with
// two arguments (every handler the runtime calls has that shape).
template <typename First, typename Second>
struct HandlerTable {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(RuntimeObject*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(RuntimeObject*);
  ULONG(STDMETHODCALLTYPE* Release)(RuntimeObject*);
  HRESULT(STDMETHODCALLTYPE* Invoke)(RuntimeObject*, First, Second);
};

template <typename First, typename Second>
constexpr HandlerTable<First, Second> MakeHandlerTable(HRESULT(STDMETHODCALLTYPE* invoke)(RuntimeObject*, First,
                                                                                             Second)) {
  return {QueryRuntimeObject, AddRefRuntimeObject, NorvaleReleaseThroughExit, invoke};
}

struct RuntimeObject {
  // Made with one COM reference, owned by the maker; made only while the
  // image is kept mapped otherwise (an export, or a call of the runtime).
  RuntimeObject(const void* table, const RuntimeObjectKind* kind);
  RuntimeObject(const RuntimeObject&) = delete;
  RuntimeObject& operator=(const RuntimeObject&) = delete;

  // The object as the interface the runtime knows it by.
  template <typename Interface>
  Interface* As() {
    return reinterpret_cast<Interface*>(this);
  }

  ULONG AddRef() { return AddRefRuntimeObject(this); }
  // A COM reference less, through the shared exit; safe only where the image
  // is kept mapped otherwise.
  ULONG Release() { return NorvaleReleaseThroughExit(this); }
  // The library's own count.
  void Hold();
  void Drop();

  const void* const table_;
  // Low half (the first field after the table, as COM objects keep their
  // count): the COM count; high half: the library's own.
  volatile LONG64 counts_ = 1;
  const RuntimeObjectKind* const kind_;
};

}  // namespace common
