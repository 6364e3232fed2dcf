// Stand-ins for what Wine cannot answer as Windows would: the application
// identity exports and the token's integrity level. Both answers are looked up
// once per process by the locator, so the fakes are installed before the
// first use (from a static initialiser) and stay for the life of the test
// executable; tests change what they hand out through the state below.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/integrity_label.h"
#include "tests/support/scoped_import_hook.h"

namespace overrides_fakes {

// APPMODEL_ERROR_NO_APPLICATION: what an unpackaged process gets from the
// package query.
inline constexpr LONG kNoPackageIdentity = 15703;

struct IdentityState {
  // Whether GetProcAddress finds each export.
  bool packageExportPresent = true;
  bool explicitExportPresent = true;

  // GetCurrentApplicationUserModelId: its result, the ID it writes, and the
  // length it reports (none: the ID's length plus its terminator).
  LONG packageResult = kNoPackageIdentity;
  std::wstring packageId;
  std::optional<UINT32> packageReportedLength;
  UINT32 packageLengthOffered = 0;  // the length the caller offered, last call

  // GetCurrentProcessExplicitAppUserModelID: its result and whether it hands
  // out a text (allocated with CoTaskMemAlloc, as the platform does).
  HRESULT explicitResult = E_FAIL;
  bool explicitGivesText = false;
  std::wstring explicitId;
  std::vector<void*> explicitHandedOut;

  int packageLookups = 0;   // GetProcAddress calls for the package export
  int explicitLookups = 0;  // ... and for the explicit-ID export
  int packageCalls = 0;
  int explicitCalls = 0;
};

inline IdentityState g_identity;
inline FARPROC(WINAPI* g_realGetProcAddress)(HMODULE, LPCSTR) = nullptr;

// The process has the package application ID `id`.
inline void SetPackageAppId(const std::wstring& id) {
  g_identity.packageResult = ERROR_SUCCESS;
  g_identity.packageId = id;
  g_identity.packageReportedLength.reset();
}

// The process has neither a package ID nor an explicit ID.
inline void ClearAppIds() {
  g_identity.packageResult = kNoPackageIdentity;
  g_identity.packageId.clear();
  g_identity.packageReportedLength.reset();
  g_identity.explicitResult = E_FAIL;
  g_identity.explicitGivesText = false;
  g_identity.explicitId.clear();
}

inline LONG WINAPI FakePackageAppId(UINT32* length, PWSTR id) {
  ++g_identity.packageCalls;
  g_identity.packageLengthOffered = *length;
  if (g_identity.packageResult != ERROR_SUCCESS) return g_identity.packageResult;
  const UINT32 needed = static_cast<UINT32>(g_identity.packageId.size() + 1);
  if (*length < needed) {
    *length = needed;
    return ERROR_INSUFFICIENT_BUFFER;
  }
  memcpy(id, g_identity.packageId.c_str(), needed * sizeof(wchar_t));
  *length = g_identity.packageReportedLength.value_or(needed);
  return ERROR_SUCCESS;
}

inline HRESULT WINAPI FakeExplicitAppId(PWSTR* id) {
  ++g_identity.explicitCalls;
  if (FAILED(g_identity.explicitResult) || !g_identity.explicitGivesText) return g_identity.explicitResult;
  const size_t bytes = (g_identity.explicitId.size() + 1) * sizeof(wchar_t);
  *id = static_cast<PWSTR>(CoTaskMemAlloc(bytes));
  memcpy(*id, g_identity.explicitId.c_str(), bytes);
  g_identity.explicitHandedOut.push_back(*id);
  return g_identity.explicitResult;
}

inline FARPROC WINAPI FakeGetProcAddress(HMODULE module, LPCSTR name) {
  // Ordinals are not names; pass them on untouched.
  if (HIWORD(reinterpret_cast<ULONG_PTR>(name)) != 0) {
    if (strcmp(name, "GetCurrentApplicationUserModelId") == 0) {
      ++g_identity.packageLookups;
      return g_identity.packageExportPresent ? reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&FakePackageAppId))
                                             : nullptr;
    }
    if (strcmp(name, "GetCurrentProcessExplicitAppUserModelID") == 0) {
      ++g_identity.explicitLookups;
      return g_identity.explicitExportPresent
                 ? reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&FakeExplicitAppId))
                 : nullptr;
    }
  }
  return g_realGetProcAddress(module, name);
}

// Hooks the test executable's GetProcAddress for the rest of the process.
inline bool InstallIdentityFakes() {
  static testing_support::ScopedImportHook hook(nullptr, "KERNEL32.dll", "GetProcAddress",
                                                reinterpret_cast<void*>(&FakeGetProcAddress));
  if (hook.Installed() && g_realGetProcAddress == nullptr) {
    g_realGetProcAddress = hook.Original<FARPROC(WINAPI*)(HMODULE, LPCSTR)>();
  }
  return hook.Installed();
}

// The token's integrity: a mandatory label whose only sub-authority is `rid`.
struct IntegrityState {
  DWORD rid = SECURITY_MANDATORY_MEDIUM_RID;
  int integrityQueries = 0;  // GetTokenInformation calls for TokenIntegrityLevel
};

inline IntegrityState g_integrity;
inline BOOL(WINAPI* g_realGetTokenInformation)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD) = nullptr;

// The label the system would write for `rid`.
using common::WriteIntegrityLabel;

inline BOOL WINAPI FakeGetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID buffer, DWORD size,
                                           PDWORD needed) {
  if (kind != TokenIntegrityLevel) return g_realGetTokenInformation(token, kind, buffer, size, needed);
  ++g_integrity.integrityQueries;
  return WriteIntegrityLabel(g_integrity.rid, buffer, size, needed);
}

// Hooks the test executable's GetTokenInformation for the rest of the process.
inline bool InstallIntegrityFake(DWORD rid) {
  g_integrity.rid = rid;
  static testing_support::ScopedImportHook hook(nullptr, "ADVAPI32.dll", "GetTokenInformation",
                                                reinterpret_cast<void*>(&FakeGetTokenInformation));
  if (hook.Installed() && g_realGetTokenInformation == nullptr) {
    g_realGetTokenInformation =
        hook.Original<BOOL(WINAPI*)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD)>();
  }
  return hook.Installed();
}

}  // namespace overrides_fakes
