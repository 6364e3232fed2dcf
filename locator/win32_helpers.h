// Small owners for Windows handles and COM references, and the one rule by
// which the locator turns Win32 error codes into HRESULTs.
#pragma once

#include <windows.h>
#include <unknwn.h>

namespace locator {

// A value above 0 becomes 0x80070000 with its low 16 bits; 0 or a negative
// value (as a signed 32-bit number) is used unchanged.
inline HRESULT HresultFromWin32(DWORD error) {
  const auto value = static_cast<LONG>(error);
  return value <= 0 ? static_cast<HRESULT>(value)
                    : static_cast<HRESULT>((error & 0x0000FFFFu) | 0x80070000u);
}

// Owns an open registry key.
class RegKey {
 public:
  RegKey() = default;
  ~RegKey() { Close(); }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;

  // RegOpenKeyExW; returns its status and keeps the key on success.
  LSTATUS Open(HKEY root, const wchar_t* subkey, REGSAM access) {
    Close();
    return RegOpenKeyExW(root, subkey, 0, access, &key_);
  }
  HKEY Get() const { return key_; }
  bool IsOpen() const { return key_ != nullptr; }
  void Close() {
    if (key_ != nullptr) {
      RegCloseKey(key_);
      key_ = nullptr;
    }
  }

 private:
  HKEY key_ = nullptr;
};

// Owns a kernel handle; INVALID_HANDLE_VALUE and null both mean none.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  ~UniqueHandle() { Close(); }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  HANDLE Get() const { return handle_; }
  HANDLE* Put() { Close(); return &handle_; }
  bool IsValid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  void Close() {
    if (IsValid()) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

// Owns one COM reference.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() { Reset(); }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;

  T* Get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  // Out-parameter form: releases what is held and hands out the slot.
  T** Put() { Reset(); return &ptr_; }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }
  void Reset() {
    if (ptr_ != nullptr) {
      T* old = ptr_;
      ptr_ = nullptr;
      old->Release();
    }
  }

 private:
  T* ptr_ = nullptr;
};

}  // namespace locator
