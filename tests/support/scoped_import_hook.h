// Replaces one imported function of one module by patching that module's
// import address table; the original is put back on destruction. Production
// code keeps its plain Win32 calls: only what it imports is redirected.
#pragma once

#include <windows.h>

namespace testing_support {

class ScopedImportHook {
 public:
  // `module`: the importing module (null: the test executable). `dllName` is
  // matched without regard to case. The hook is inactive when the module
  // does not import the function; Installed() tells.
  ScopedImportHook(HMODULE module, const char* dllName, const char* functionName, void* replacement);
  ~ScopedImportHook();
  ScopedImportHook(const ScopedImportHook&) = delete;
  ScopedImportHook& operator=(const ScopedImportHook&) = delete;

  bool Installed() const { return slot_ != nullptr; }
  // The function the slot held before the hook.
  template <typename Fn>
  Fn Original() const { return reinterpret_cast<Fn>(original_); }

 private:
  void** slot_ = nullptr;
  void* original_ = nullptr;
};

// The import slot of `functionName` from `dllName` in `module`, or null.
void** FindImportSlot(HMODULE module, const char* dllName, const char* functionName);

}  // namespace testing_support
