#include "common/runtime_object.h"

namespace common {
namespace {

constexpr LONG64 kOwnUnit = LONG64{1} << 32;

LONG ComCount(LONG64 counts) { return static_cast<LONG>(counts & 0xFFFFFFFF); }

// Changes the counts by `delta` unless the COM count is pinned (or would go
// below zero); returns the counts before the change, or as they are when
// nothing changed.
LONG64 Change(RuntimeObject* object, LONG64 delta) {
  for (;;) {
    const LONG64 counts = object->counts_;
    if (ComCount(counts) == kPinnedReferenceCount) return counts;
    // A Release nobody's reference paid for changes nothing.
    if (delta == -1 && ComCount(counts) == 0) return counts;
    if (InterlockedCompareExchange64(&object->counts_, counts + delta, counts) == counts) return counts;
  }
}

}  // namespace

RuntimeObject::RuntimeObject(const void* table, const RuntimeObjectKind* kind) : table_(table), kind_(kind) {
  EnterRuntimeShare();
}

HRESULT STDMETHODCALLTYPE QueryRuntimeObject(RuntimeObject* object, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, *object->kind_->interfaceId)) {
    object->AddRef();
    *out = object;
    return S_OK;
  }
  return object->kind_->queryOther != nullptr ? object->kind_->queryOther(object, iid, out) : E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE AddRefRuntimeObject(RuntimeObject* object) {
  if (ComCount(object->counts_) == kPinnedReferenceCount) return kPinnedReferenceCount;
  // The share counts before the reference exists, so that whoever it is
  // handed to can never give back a count that was not taken yet.
  EnterRuntimeShare();
  const LONG64 before = Change(object, 1);
  if (ComCount(before) == kPinnedReferenceCount) {
    // Pinned meanwhile by another thread: this reference was never added.
    LeaveRuntimeShareNow();
    return kPinnedReferenceCount;
  }
  return static_cast<ULONG>(ComCount(before) + 1);
}

void RuntimeObject::Hold() { InterlockedAdd64(&counts_, kOwnUnit); }

void RuntimeObject::Drop() {
  if (InterlockedAdd64(&counts_, -kOwnUnit) == 0) kind_->destroy(this);
}

}  // namespace common

extern "C" HMODULE ReleaseRuntimeObject(common::RuntimeObject* object, void*, void*, void*, LONG_PTR* result) {
  using namespace common;
  const RuntimeObjectKind* kind = object->kind_;
  const LONG64 before = Change(object, -1);
  const LONG count = ComCount(before);
  if (count == kPinnedReferenceCount) {
    // Never reported as zero, so no caller takes a pinned object for gone.
    *result = kPinnedReferenceCount - 1;
    return nullptr;
  }
  if (count == 0) {
    *result = 0;
    return nullptr;
  }
  if (before - 1 == 0) kind->destroy(object);
  *result = count - 1;
  // ImageExit's frame: the result slot, then its own return address two
  // slots above it (see image_exit.S).
  return LeaveRuntimeShare(reinterpret_cast<void**>(result)[2], true);
}
