#include "locator/user_data_folder.h"

#include "common/hresult.h"
#include "common/once_value.h"

namespace locator {
namespace {

// Room the environment may need for one value, terminator included.
constexpr DWORD kEnvironmentValueUnits = 0x8000;
// Room for a temporary directory path, terminator included.
constexpr DWORD kTempPathUnits = MAX_PATH + 1;

constexpr wchar_t kVendorComponent[] = L"Norvale";
constexpr wchar_t kProductComponent[] = L"WebView2";

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsDriveDesignator(WideStringView text) {
  if (text.length != 2 || text.data[1] != L':') return false;
  const wchar_t letter = text.data[0];
  return (letter >= L'A' && letter <= L'Z') || (letter >= L'a' && letter <= L'z');
}

using GetTempPath2WFn = DWORD(WINAPI*)(DWORD, LPWSTR);

// Newer systems have a temporary-directory query of their own for processes
// running as SYSTEM; it is looked up once per process.
GetTempPath2WFn GetTempPath2WIfPresent() {
  static common::OnceValue<GetTempPath2WFn> function;
  return function.Get([] {
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    if (kernel32 == nullptr) return static_cast<GetTempPath2WFn>(nullptr);
    return reinterpret_cast<GetTempPath2WFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "GetTempPath2W")));
  });
}

// The temporary directory as the system reports it, into `base`.
HRESULT ReadTempDirectory(wchar_t (&base)[kTempPathUnits], uint64_t& length) {
  // Cleared first so that a query that fails without saying why is told
  // apart from one that names its error.
  SetLastError(ERROR_SUCCESS);
  const GetTempPath2WFn getTempPath2W = GetTempPath2WIfPresent();
  const DWORD count =
      getTempPath2W != nullptr ? getTempPath2W(kTempPathUnits, base) : GetTempPathW(kTempPathUnits, base);
  if (count == 0 || count >= kTempPathUnits) {
    const HRESULT error = common::HresultFromWin32(GetLastError());
    return FAILED(error) ? error : E_FAIL;
  }
  length = count;
  return S_OK;
}

}  // namespace

bool AppendPathComponent(WideStringBuffer& path, WideStringView component) {
  const WideStringView left = path.View();
  const bool needsSeparator = !left.IsEmpty() && !IsDriveDesignator(left) && !IsSeparator(left.data[left.length - 1]);
  if (needsSeparator && !path.Append(L"\\")) return false;
  return path.Append(component);
}

HRESULT ComputeUserDataFolder(WideStringBuffer& folder) {
  folder.Clear();
  // The whole room a value can take, so that one read settles it: a value
  // that does not fit is reported by its size and counts as unusable.
  WideStringBuffer environmentValue;
  if (!environmentValue.Reserve(kEnvironmentValueUnits - 1)) return E_OUTOFMEMORY;
  const DWORD count = GetEnvironmentVariableW(L"LOCALAPPDATA", environmentValue.Data(), kEnvironmentValueUnits);

  wchar_t tempBase[kTempPathUnits] = {};
  WideStringView base(environmentValue.Data(), count);
  // Missing, empty or too long for the buffer: the temporary directory.
  if (count == 0 || count >= kEnvironmentValueUnits) {
    uint64_t length = 0;
    const HRESULT result = ReadTempDirectory(tempBase, length);
    if (FAILED(result)) return result;
    base = WideStringView(tempBase, length);
  }

  const WideStringView vendor(kVendorComponent);
  const WideStringView product(kProductComponent);
  const bool built = folder.Reserve(base.length + 2 + vendor.length + product.length) && folder.Assign(base) &&
                     AppendPathComponent(folder, vendor) && AppendPathComponent(folder, product);
  if (!built) {
    folder.Clear();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

}  // namespace locator
