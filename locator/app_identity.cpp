// What the policies key on. The two identity functions are optional parts of
// the system (absent on older releases), so they are looked up by name once per
// process instead of being imported.
#include "locator/app_identity.h"

#include <windows.h>
#include <objbase.h>

#include <cstdint>

#include "common/hresult.h"
#include "common/once_value.h"
#include "common/unique_owner.h"
#include "locator/explicit_folder.h"

namespace locator {
namespace {

using common::HresultFromWin32;
using common::OnceValue;

using PackageAppIdFunction = LONG(WINAPI*)(UINT32* length, PWSTR id);
using ExplicitAppIdFunction = HRESULT(WINAPI*)(PWSTR* id);

// An application user model ID has at most 130 code units; one more holds the
// terminator that the package query writes.
constexpr uint64_t kAppIdCapacity = 131;

template <typename Function>
Function AsFunction(FARPROC address) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

PackageAppIdFunction PackageAppIdExport() {
  // Kernel32 is always loaded; no load and no reference are needed.
  static OnceValue<PackageAppIdFunction> function;
  return function.Get([] {
    HMODULE kernel = GetModuleHandleW(L"Kernel32.dll");
    return kernel == nullptr
               ? nullptr
               : AsFunction<PackageAppIdFunction>(GetProcAddress(kernel, "GetCurrentApplicationUserModelId"));
  });
}

ExplicitAppIdFunction ExplicitAppIdExport() {
  // Loaded from the system folder only, and kept loaded for the life of the
  // process so that the address stays valid.
  static OnceValue<ExplicitAppIdFunction> function;
  return function.Get([] {
    HMODULE shell = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return shell == nullptr
               ? nullptr
               : AsFunction<ExplicitAppIdFunction>(GetProcAddress(shell, "GetCurrentProcessExplicitAppUserModelID"));
  });
}

}  // namespace

HRESULT QueryAppUserModelId(WideStringBuffer& buffer) {
  buffer.Clear();

  // A packaged application's ID wins over any explicit ID the process set.
  if (PackageAppIdFunction packageAppId = PackageAppIdExport()) {
    (void)buffer.Reserve(kAppIdCapacity);
    UINT32 length = static_cast<UINT32>(buffer.Capacity());
    if (buffer.Data() != nullptr && packageAppId(&length, buffer.Data()) == ERROR_SUCCESS) {
      // The length counts the terminator; zero would leave nothing to drop.
      if (length == 0 || !buffer.SetLength(length - 1)) {
        buffer.Clear();
        return E_UNEXPECTED;
      }
      return S_OK;
    }
    buffer.Clear();
  }

  ExplicitAppIdFunction explicitAppId = ExplicitAppIdExport();
  if (explicitAppId == nullptr) return HresultFromWin32(ERROR_NOT_FOUND);

  PWSTR id = nullptr;
  HRESULT hr = explicitAppId(&id);
  if (FAILED(hr)) return hr;
  const common::UniqueCoTaskMemory idMemory(id);
  // Success without any text counts as having no explicit ID.
  if (id != nullptr && !buffer.Assign(WideStringView(id))) hr = HresultFromWin32(GetLastError());
  return hr;
}

void GetExecutableFileName(WideStringBuffer& buffer) {
  WideStringBuffer path;
  if (FAILED(GetModulePath(nullptr, path))) {
    buffer.Clear();
    return;
  }
  uint64_t start = path.Length();
  while (start > 0 && path.Data()[start - 1] != L'\\') --start;
  (void)buffer.Assign(path.View().Sub(start));
}

bool IsHighIntegrityProcess() {
  // Whatever cannot be read counts as high integrity: that answer ignores
  // the environment and the user's policies, the safer side to err on.
  HANDLE tokenHandle = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &tokenHandle)) return true;
  const common::UniqueHandle token(tokenHandle);

  DWORD size = 0;
  (void)GetTokenInformation(token.Get(), TokenIntegrityLevel, nullptr, 0, &size);
  if (size == 0) return true;

  const common::UniqueLocalMemory labelMemory(LocalAlloc(LPTR, size));
  void* label = labelMemory.Get();
  if (label == nullptr) return true;

  bool high = true;
  if (GetTokenInformation(token.Get(), TokenIntegrityLevel, label, size, &size)) {
    PSID sid = static_cast<TOKEN_MANDATORY_LABEL*>(label)->Label.Sid;
    const UCHAR* count = sid != nullptr ? GetSidSubAuthorityCount(sid) : nullptr;
    if (count != nullptr && *count != 0) {
      const DWORD* rid = GetSidSubAuthority(sid, *count - 1u);
      if (rid != nullptr) high = *rid >= SECURITY_MANDATORY_HIGH_RID;
    }
  }
  return high;
}

}  // namespace locator
