// Owns one COM reference. Its verbs say what happens to the count: Attach
// takes over a reference the caller already owns, Copy adds one of its own,
// Detach hands the held one back to the caller, and Reset releases it.
// Attach and Reset are compiled in place: each is a few instructions around
// one virtual call, and an out-of-line copy for every interface held costs
// the library more code and unwind data than the calls it saves.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <cstddef>

namespace common {

template <typename T>
class ComRef {
 public:
  constexpr ComRef() = default;
  ~ComRef() { Reset(); }
  // A second owner of the same object, with a reference of its own: what a
  // caller holds across a call that may let go of the original.
  ComRef(const ComRef& other) { Copy(other.ptr_); }
  ComRef& operator=(const ComRef&) = delete;
  ComRef(ComRef&& other) noexcept : ptr_(other.Detach()) {}
  ComRef& operator=(ComRef&& other) noexcept {
    if (this != &other) Attach(other.Detach());
    return *this;
  }

  T* Get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  friend bool operator==(const ComRef& ref, std::nullptr_t) { return ref.ptr_ == nullptr; }
  // Out-parameter form: releases what is held and hands out the empty slot,
  // which the callee fills with a reference of its own.
  T** Put() {
    Reset();
    return &ptr_;
  }
  // Releases what is held.
  [[gnu::always_inline]] void Reset() { Attach(nullptr); }
  // Holds `p` with a new reference of its own (added before the old one goes).
  void Copy(T* p) {
    if (p != nullptr) p->AddRef();
    Attach(p);
  }
  // Hands the reference to the caller without releasing it; empty afterwards.
  T* Detach() {
    T* held = ptr_;
    ptr_ = nullptr;
    return held;
  }
  // Takes over the reference the caller held on `p`, releasing the old one.
  [[gnu::always_inline]] void Attach(T* p) {
    T* old = ptr_;
    ptr_ = p;
    if (old != nullptr) old->Release();
  }

 private:
  T* ptr_ = nullptr;
};

}  // namespace common
