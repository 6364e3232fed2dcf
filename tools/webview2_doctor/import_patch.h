// Redirects one function that the doctor's own executable imports, by
// rewriting its import address table slot; the original is put back when the
// patch goes out of scope. The locator is linked into the doctor, so its
// Win32 calls go through these slots too: this is how the doctor watches and
// steers the locator without a single change to the locator's code.
#pragma once

#include <windows.h>

namespace doctor {

class ImportPatch {
 public:
  // `dllName` is compared without regard to case. Inactive (Installed() is
  // false) when the executable does not import the function.
  ImportPatch(const char* dllName, const char* functionName, void* replacement);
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

}  // namespace doctor
