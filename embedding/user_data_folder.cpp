#include "embedding/user_data_folder.h"

#include "common/hresult.h"
#include "common/once_value.h"

namespace embedding {
namespace {

// Room the environment may need for one value, terminator included.
constexpr DWORD kEnvironmentValueUnits = 0x8000;
// Room for a temporary directory path, terminator included.
constexpr DWORD kTempPathUnits = MAX_PATH + 1;

constexpr wchar_t kVendorComponent[] = L"Norvale";
constexpr wchar_t kProductComponent[] = L"WebView2";
constexpr size_t kVendorLength = sizeof(kVendorComponent) / sizeof(wchar_t) - 1;
constexpr size_t kProductLength = sizeof(kProductComponent) / sizeof(wchar_t) - 1;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsDriveDesignator(const wchar_t* text, size_t length) {
  if (length != 2 || text[1] != L':') return false;
  const wchar_t letter = text[0];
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
HRESULT ReadTempDirectory(wchar_t (&base)[kTempPathUnits], size_t& length) {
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

bool AppendPathComponent(WideText& path, const wchar_t* component, size_t length) {
  const size_t pathLength = path.Length();
  const wchar_t* text = path.Get();
  const bool needsSeparator = pathLength != 0 && !IsDriveDesignator(text, pathLength) &&
                              !IsSeparator(text[pathLength - 1]);
  if (needsSeparator && !path.Append(L"\\", 1)) return false;
  return path.Append(component, length);
}

void CreateFolderLevels(WideText& path) {
  wchar_t* text = path.Data();
  const size_t length = path.Length();
  if (text == nullptr) return;

  // Usually the folder exists from an earlier creation, or only its last
  // level is missing: one call settles both. Only a deeper gap needs the
  // walk from the top down.
  if (CreateDirectoryW(text, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return;

  // The root is never created: a UNC server and share ("\\server\share\",
  // also "\\?\C:\"), or a drive designator and the separators after it.
  size_t start = 0;
  if (length >= 2 && IsSeparator(text[0]) && IsSeparator(text[1])) {
    start = 2;
    for (int component = 0; component < 2; ++component) {
      while (start < length && !IsSeparator(text[start])) ++start;
      while (start < length && IsSeparator(text[start])) ++start;
    }
  } else {
    if (length >= 2 && text[1] == L':') start = 2;
    while (start < length && IsSeparator(text[start])) ++start;
  }

  // Each level is cut off in place at its separator, so no copy is needed.
  for (size_t i = start + 1; i < length; ++i) {
    if (!IsSeparator(text[i]) || IsSeparator(text[i - 1])) continue;
    const wchar_t separator = text[i];
    text[i] = L'\0';
    CreateDirectoryW(text, nullptr);
    text[i] = separator;
  }
  if (start < length) CreateDirectoryW(text, nullptr);
}

HRESULT ComputeUserDataFolder(WideText& folder) {
  folder.Reset();
  WideText environmentValue;
  if (!environmentValue.Reserve(kEnvironmentValueUnits)) return E_OUTOFMEMORY;
  const DWORD count = GetEnvironmentVariableW(L"LOCALAPPDATA", environmentValue.Data(), kEnvironmentValueUnits);

  wchar_t tempBase[kTempPathUnits] = {};
  const wchar_t* base = environmentValue.Get();
  size_t baseLength = count;
  // Missing, empty or too long for the buffer: the temporary directory.
  if (count == 0 || count >= kEnvironmentValueUnits) {
    environmentValue.Reset();
    const HRESULT result = ReadTempDirectory(tempBase, baseLength);
    if (FAILED(result)) return result;
    base = tempBase;
  }

  const bool built = folder.Reserve(baseLength + 2 + kVendorLength + kProductLength) &&
                     folder.Assign(base, baseLength) &&
                     AppendPathComponent(folder, kVendorComponent, kVendorLength) &&
                     AppendPathComponent(folder, kProductComponent, kProductLength);
  if (!built) {
    folder.Reset();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT GetUserDataFolder(WideText& folder) {
  const HRESULT result = ComputeUserDataFolder(folder);
  if (SUCCEEDED(result)) CreateFolderLevels(folder);
  return result;
}

}  // namespace embedding
