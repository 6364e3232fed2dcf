// The doctor's patches of its own imports, in place for one diagnosis. The
// locator is linked into the doctor, so its Win32 calls go through the
// doctor's import table: this is how the doctor makes the locator answer
// for another executable, application ID or integrity level, and collects
// the locator's debugger lines, without any change to the locator's code.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "common/import_patch.h"
#include "diagnosis.h"

namespace doctor {

class ProcessPatches {
 public:
  // Only one may exist at a time; it must exist before the locator's first
  // use in the process, since the locator keeps its integrity answer and its
  // identity functions for the life of the process.
  explicit ProcessPatches(const WhatIf& whatIf);
  ~ProcessPatches();
  ProcessPatches(const ProcessPatches&) = delete;
  ProcessPatches& operator=(const ProcessPatches&) = delete;

  // Whether each what-if could take effect.
  bool ExecutableOverridden() const;
  bool AppUserModelIdOverridden() const;
  bool IntegrityOverridden() const;

  // Complete debugger lines written since the last call, without their "\n".
  std::vector<std::wstring> TakeDebugLines();

 private:
  static DWORD WINAPI GetModuleFileNameHook(HMODULE module, LPWSTR buffer, DWORD size);
  static BOOL WINAPI GetTokenInformationHook(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID buffer, DWORD size,
                                             PDWORD needed);
  static FARPROC WINAPI GetProcAddressHook(HMODULE module, LPCSTR name);
  static HRESULT WINAPI ExplicitAppIdHook(PWSTR* id);
  static void WINAPI OutputDebugStringAHook(LPCSTR text);
  static void WINAPI OutputDebugStringWHook(LPCWSTR text);

  void AddDebugText(const std::wstring& text);

  WhatIf whatIf_;
  std::wstring pendingLine_;
  std::vector<std::wstring> lines_;
  std::vector<std::unique_ptr<common::ImportPatch>> patches_;
  common::ImportPatch* modulePath_ = nullptr;
  common::ImportPatch* token_ = nullptr;
  common::ImportPatch* procAddress_ = nullptr;
};

}  // namespace doctor
