// Redirects one function that a module imports, by rewriting that module's
// import address table slot; the original is put back when the patch goes out
// of scope. Code under observation keeps its plain Win32 calls: only the slot
// it calls through changes. The doctor steers the locator linked into it this
// way, and tests stand in for what the system cannot be made to answer.
#pragma once

#include <windows.h>

namespace common {

class ImportPatch {
 public:
  // `module`: the importing module (null: the process's executable).
  // `dllName` is compared without regard to case. Inactive (Installed() is
  // false) when the module does not import the function, or when its slot
  // could not be written.
  ImportPatch(HMODULE module, const char* dllName, const char* functionName, void* replacement);
  ~ImportPatch();
  ImportPatch(const ImportPatch&) = delete;
  ImportPatch& operator=(const ImportPatch&) = delete;

  bool Installed() const { return slot_ != nullptr; }
  // What the slot held before: the real function.
  template <typename Fn>
  Fn Original() const {
    return reinterpret_cast<Fn>(original_);
  }

 private:
  void** slot_ = nullptr;
  void* original_ = nullptr;
};

// The import address table slot of `functionName` from `dllName` in `module`
// (null: the executable), or null when the module does not import it by name.
void** FindImportSlot(HMODULE module, const char* dllName, const char* functionName);

}  // namespace common
