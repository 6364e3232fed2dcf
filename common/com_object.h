// The one reference-counted COM object base of the library, for objects that
// implement a single interface (the completion handlers of the embedding and
// the locator's retry handler).
//
// The count is changed only by compare-and-swap, and a count that reaches the
// largest signed 32-bit value is pinned there: an object referenced that often
// is leaked on purpose rather than ever wrapping to zero and being freed while
// still in use.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include "common/image_reference.h"

namespace common {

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

// `Interface` derives from IUnknown; `kInterfaceId` is its identifier. The
// object starts with one reference, owned by whoever made it, and deletes
// itself when the last one goes. The count is the first member after the
// interface table. Every such object is handed to code outside this image,
// so while it lives it keeps the image mapped.
template <typename Interface, const IID& kInterfaceId>
class ComObject : public Interface {
 public:
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  // Answers IUnknown and `Interface` only.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, kInterfaceId)) return E_NOINTERFACE;
    *object = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }

  ULONG STDMETHODCALLTYPE AddRef() override { return IncrementReferenceCount(&count_); }

  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG remaining = DecrementReferenceCount(&count_);
    if (remaining == 0) {
      const bool imageHeld = imageHeld_;
      delete this;
      if (imageHeld) OweImageReference();
    }
    return remaining;
  }

 protected:
  ComObject() : imageHeld_(TakeImageReference()) {}
  // Reached only through Release.
  virtual ~ComObject() = default;

 private:
  volatile LONG count_ = 1;
  const bool imageHeld_;
};

}  // namespace common
