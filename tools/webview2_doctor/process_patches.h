// Watches the locator from inside the doctor's own process: what it writes to
// the debugger, which policy events it sends, and, on request, which
// executable it believes it runs in. Everything goes through import patches
// of the doctor's executable (see import_patch.h); the locator's code is the
// very code the library ships.
#pragma once

#include <windows.h>
#include <evntprov.h>

#include <memory>
#include <string>
#include <vector>

#include "import_patch.h"

namespace doctor {

// One "DowngradeVersionPolicy" event as the locator sent it.
struct PolicyEvent {
  std::string message;
  std::wstring detail;
  bool applied = false;
};

class LocatorObserver {
 public:
  // `executablePath`: what the locator is told the executable's path is;
  // empty leaves the real path alone. Only one observer may exist at a time.
  explicit LocatorObserver(const std::wstring& executablePath);
  ~LocatorObserver();
  LocatorObserver(const LocatorObserver&) = delete;
  LocatorObserver& operator=(const LocatorObserver&) = delete;

  // The event patches are in place, so a policy outcome cannot go unseen.
  bool EventsObservable() const;
  // The executable path the locator sees is the one asked for.
  bool ExecutableOverridden() const;

  // Complete debugger lines written since the last call, without their "\n".
  std::vector<std::wstring> TakeDebugLines();
  std::vector<PolicyEvent> TakePolicyEvents();

 private:
  static DWORD WINAPI GetModuleFileNameHook(HMODULE module, LPWSTR buffer, DWORD size);
  static void WINAPI OutputDebugStringAHook(LPCSTR text);
  static void WINAPI OutputDebugStringWHook(LPCWSTR text);
  static ULONG WINAPI EventRegisterHook(LPCGUID providerId, PENABLECALLBACK callback, PVOID context,
                                        PREGHANDLE handle);
  static ULONG WINAPI EventSetInformationHook(REGHANDLE handle, EVENT_INFO_CLASS informationClass,
                                              PVOID information, ULONG length);
  static ULONG WINAPI EventWriteTransferHook(REGHANDLE handle, PCEVENT_DESCRIPTOR descriptor, LPCGUID activityId,
                                             LPCGUID relatedActivityId, ULONG count,
                                             PEVENT_DATA_DESCRIPTOR data);
  static ULONG WINAPI EventUnregisterHook(REGHANDLE handle);

  void AddDebugText(const std::wstring& text);
  void DecodeEvent(ULONG count, const EVENT_DATA_DESCRIPTOR* data);

  std::wstring executablePath_;
  std::wstring pendingLine_;
  std::vector<std::wstring> lines_;
  std::vector<PolicyEvent> policyEvents_;
  std::vector<std::unique_ptr<ImportPatch>> debugPatches_;
  std::vector<std::unique_ptr<ImportPatch>> eventPatches_;
  std::unique_ptr<ImportPatch> modulePathPatch_;
};

}  // namespace doctor
