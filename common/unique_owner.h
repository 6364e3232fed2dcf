// One move-only owner for every kind of Windows resource the code holds. A
// small traits struct per kind names the value that means "nothing held" and
// the call that gives a held value back; the owner makes that call exactly
// once, on every path. Its verbs are those of ComRef: Attach takes ownership,
// Detach hands it back, Reset closes what is held.
#pragma once

#include <windows.h>
#include <objbase.h>

namespace common {

// `Traits` provides `Type`, `Invalid()` (the empty value), `IsValid(value)`
// and `Close(value)`.
template <typename Traits>
class UniqueOwner {
 public:
  using Type = typename Traits::Type;

  constexpr UniqueOwner() = default;
  explicit UniqueOwner(Type value) : value_(value) {}
  ~UniqueOwner() { Reset(); }
  UniqueOwner(const UniqueOwner&) = delete;
  UniqueOwner& operator=(const UniqueOwner&) = delete;
  UniqueOwner(UniqueOwner&& other) noexcept : value_(other.Detach()) {}
  UniqueOwner& operator=(UniqueOwner&& other) noexcept {
    if (this != &other) Attach(other.Detach());
    return *this;
  }

  // The held value, still owned here.
  Type Get() const { return value_; }
  // True while a valid value is held.
  explicit operator bool() const { return Traits::IsValid(value_); }
  // Hands the held value to the caller, who then closes it; the owner is empty.
  Type Detach() {
    const Type value = value_;
    value_ = Traits::Invalid();
    return value;
  }
  // Takes ownership of `value`, closing what was held (if valid).
  void Attach(Type value) {
    const Type old = value_;
    value_ = value;
    if (Traits::IsValid(old)) Traits::Close(old);
  }
  // Closes what is held (if valid); the owner is empty.
  void Reset() { Attach(Traits::Invalid()); }

 private:
  Type value_ = Traits::Invalid();
};

// A kernel handle: CloseHandle. Functions disagree on how they say "no
// handle", so null and INVALID_HANDLE_VALUE both mean none.
struct HandleTraits {
  using Type = HANDLE;
  static constexpr Type Invalid() { return nullptr; }
  static bool IsValid(Type value) { return value != nullptr && value != INVALID_HANDLE_VALUE; }
  static void Close(Type value) { CloseHandle(value); }
};

// An open registry key: RegCloseKey.
struct RegKeyTraits {
  using Type = HKEY;
  static constexpr Type Invalid() { return nullptr; }
  static bool IsValid(Type value) { return value != nullptr; }
  static void Close(Type value) { RegCloseKey(value); }
};

// A module reference from LoadLibrary: FreeLibrary.
struct ModuleTraits {
  using Type = HMODULE;
  static constexpr Type Invalid() { return nullptr; }
  static bool IsValid(Type value) { return value != nullptr; }
  static void Close(Type value) { FreeLibrary(value); }
};

// Memory from LocalAlloc: LocalFree.
struct LocalMemoryTraits {
  using Type = void*;
  static constexpr Type Invalid() { return nullptr; }
  static bool IsValid(Type value) { return value != nullptr; }
  static void Close(Type value) { LocalFree(value); }
};

// Memory from the COM task allocator: CoTaskMemFree.
struct CoTaskMemoryTraits {
  using Type = void*;
  static constexpr Type Invalid() { return nullptr; }
  static bool IsValid(Type value) { return value != nullptr; }
  static void Close(Type value) { CoTaskMemFree(value); }
};

// Memory from the process heap: HeapFree.
struct ProcessHeapMemoryTraits {
  using Type = void*;
  static constexpr Type Invalid() { return nullptr; }
  static bool IsValid(Type value) { return value != nullptr; }
  static void Close(Type value) { HeapFree(GetProcessHeap(), 0, value); }
};

using UniqueHandle = UniqueOwner<HandleTraits>;
using UniqueModule = UniqueOwner<ModuleTraits>;
using UniqueLocalMemory = UniqueOwner<LocalMemoryTraits>;
using UniqueCoTaskMemory = UniqueOwner<CoTaskMemoryTraits>;
using UniqueProcessHeapMemory = UniqueOwner<ProcessHeapMemoryTraits>;

}  // namespace common
