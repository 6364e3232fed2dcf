// The application identity that policies key on: which ID wins, what each
// failure yields, the executable's file name, and the integrity level read
// from the token, with every handle and allocation given back.
#include "locator/app_identity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/locator/overrides_fakes.h"
#include "tests/support/scoped_import_hook.h"

using locator::GetExecutableFileName;
using locator::IsHighIntegrityProcess;
using locator::QueryAppUserModelId;
using locator::WideStringBuffer;
using overrides_fakes::g_identity;
using testing_support::ScopedImportHook;

namespace {

// What the process does with shell32 and with the texts it is handed: both
// hooks must be in place before the first identity query.
struct LibraryLoad {
  std::wstring path;
  DWORD flags;
};
// Never cleared: it records every load in the process, the earlier test's loads included.
std::vector<LibraryLoad> g_loads;
// Pointers given to CoTaskMemFree, with null skipped; compared against the texts the fake handed
// out.
std::vector<void*> g_taskMemFreed;
HMODULE(WINAPI* g_realLoadLibraryExW)(LPCWSTR, HANDLE, DWORD) = nullptr;
void(WINAPI* g_realCoTaskMemFree)(LPVOID) = nullptr;

HMODULE WINAPI RecordingLoadLibraryExW(LPCWSTR path, HANDLE file, DWORD flags) {
  g_loads.push_back({path != nullptr ? path : L"", flags});
  return g_realLoadLibraryExW(path, file, flags);
}

void WINAPI RecordingCoTaskMemFree(LPVOID p) {
  if (p != nullptr) g_taskMemFreed.push_back(p);
  g_realCoTaskMemFree(p);
}

// The static hooks last until process exit. Calling this from a namespace-scope initializer puts
// them in place before any test queries the identity. The originals are read only after
// installation, so the recorders can forward to them.
bool InstallProcessHooks() {
  static ScopedImportHook load(nullptr, "KERNEL32.dll", "LoadLibraryExW",
                               reinterpret_cast<void*>(&RecordingLoadLibraryExW));
  static ScopedImportHook free(nullptr, "ole32.dll", "CoTaskMemFree", reinterpret_cast<void*>(&RecordingCoTaskMemFree));
  g_realLoadLibraryExW = load.Original<decltype(g_realLoadLibraryExW)>();
  g_realCoTaskMemFree = free.Original<decltype(g_realCoTaskMemFree)>();
  return overrides_fakes::InstallIdentityFakes() && load.Installed() && free.Installed();
}

const bool kHooksInstalled = InstallProcessHooks();

// An empty string stands for a buffer with no data.
std::wstring Content(const WideStringBuffer& buffer) {
  return buffer.Data() != nullptr ? std::wstring(buffer.Data(), buffer.Length()) : std::wstring();
}

TEST(QueryAppUserModelId, PackageIdThenExplicitId) {
  ASSERT_TRUE(kHooksInstalled);
  struct Case {
    const char* name;
    LONG packageResult;
    std::wstring packageId;
    std::optional<UINT32> packageReportedLength;
    HRESULT explicitResult;
    bool explicitGivesText;
    HRESULT expected;
    std::wstring id;
  };
  // 130 units is the longest ID that fits the 131-unit buffer; the 140-unit ID does not, so that
  // row falls back to the explicit ID.
  const std::wstring longestId(130, L'P');
  const std::wstring tooLongId(140, L'P');
  const LONG none = overrides_fakes::kNoPackageIdentity;
  // Worked rows: with "Pkg!App" (7 units) and a reported length of 500 or 0, the package query
  // counts as answered, so the result is E_UNEXPECTED with no explicit query. S_FALSE from the
  // explicit export passes through unchanged. An explicit success without text gives S_OK and an
  // empty buffer.
  const Case cases[] = {
      {"the package ID wins over an explicit ID", ERROR_SUCCESS, L"Pkg.Family_8x2!App", {}, S_OK, true, S_OK,
       L"Pkg.Family_8x2!App"},
      {"the longest package ID", ERROR_SUCCESS, longestId, {}, S_OK, true, S_OK, longestId},
      {"an explicit ID alone", none, L"", {}, S_OK, true, S_OK, L"Explicit.Id"},
      {"the explicit export's own success value", none, L"", {}, S_FALSE, true, S_FALSE, L"Explicit.Id"},
      {"a package ID that does not fit falls back", ERROR_SUCCESS, tooLongId, {}, S_OK, true, S_OK, L"Explicit.Id"},
      {"neither ID", none, L"", {}, E_FAIL, false, E_FAIL, L""},
      {"an explicit ID call that succeeds without text", none, L"", {}, S_OK, false, S_OK, L""},
      {"a reported length beyond the buffer", ERROR_SUCCESS, L"Pkg!App", 500u, S_OK, true, E_UNEXPECTED, L""},
      {"a reported length of zero", ERROR_SUCCESS, L"Pkg!App", 0u, S_OK, true, E_UNEXPECTED, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_identity.packageResult = c.packageResult;
    g_identity.packageId = c.packageId;
    g_identity.packageReportedLength = c.packageReportedLength;
    g_identity.explicitResult = c.explicitResult;
    g_identity.explicitGivesText = c.explicitGivesText;
    g_identity.explicitId = L"Explicit.Id";
    // The per-row lists are cleared so that the free check below covers only this row's texts.
    g_identity.explicitHandedOut.clear();
    g_taskMemFreed.clear();
    // The counters run across rows and tests, so each row compares against a snapshot.
    const int packageCalls = g_identity.packageCalls;
    const int explicitCalls = g_identity.explicitCalls;

    WideStringBuffer buffer;
    EXPECT_EQ(QueryAppUserModelId(buffer), c.expected);
    EXPECT_EQ(Content(buffer), c.id);

    EXPECT_EQ(g_identity.packageCalls, packageCalls + 1);
    EXPECT_EQ(g_identity.packageLengthOffered, 131u) << "room for 130 code units and the terminator";
    // Success with an ID of at most 130 units; the reported-length rows count as answered too.
    const bool packageAnswered = c.packageResult == ERROR_SUCCESS && c.packageId.size() <= 130;
    EXPECT_EQ(g_identity.explicitCalls, explicitCalls + (packageAnswered ? 0 : 1))
        << "the explicit ID is asked for only when the package query fails";
    // Compared as ordered vectors: each handed-out text is freed exactly once, in order, and
    // nothing else is.
    EXPECT_EQ(g_taskMemFreed, g_identity.explicitHandedOut) << "every text handed out is freed, once";
  }
  overrides_fakes::ClearAppIds();
}

TEST(QueryAppUserModelId, LooksUpEachExportOnceAndLoadsShellFromTheSystemFolder) {
  ASSERT_TRUE(kHooksInstalled);
  overrides_fakes::ClearAppIds();
  for (int i = 0; i < 3; ++i) {
    WideStringBuffer buffer;
    (void)QueryAppUserModelId(buffer);
  }
  // The hooks predate every test, so a count of 1 means one lookup across the whole process, not
  // just these three queries.
  EXPECT_EQ(g_identity.packageLookups, 1);
  EXPECT_EQ(g_identity.explicitLookups, 1);
  const auto shellLoads = std::count_if(g_loads.begin(), g_loads.end(), [](const LibraryLoad& load) {
    return _wcsicmp(load.path.c_str(), L"shell32.dll") == 0;
  });
  EXPECT_EQ(shellLoads, 1);
  for (const auto& load : g_loads) {
    if (_wcsicmp(load.path.c_str(), L"shell32.dll") == 0) {
      // The flags must be exactly the system-folder search, with no other bits set.
      EXPECT_EQ(load.flags, static_cast<DWORD>(LOAD_LIBRARY_SEARCH_SYSTEM32));
    }
  }
}

// The executable's path as GetModuleFileNameW reports it for the process.
struct ModuleFileName {
  std::wstring path;
  DWORD error = 0;  // non-zero: the call fails with it
};
ModuleFileName g_moduleFileName;
DWORD(WINAPI* g_realGetModuleFileNameW)(HMODULE, LPWSTR, DWORD) = nullptr;

// A null module means the executable itself; every other module is forwarded to the real call.
DWORD WINAPI FakeGetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
  if (module != nullptr) return g_realGetModuleFileNameW(module, buffer, size);
  if (g_moduleFileName.error != 0) {
    SetLastError(g_moduleFileName.error);
    return 0;
  }
  // Truncates as the system does: as much as fits, terminated, and the
  // insufficient-buffer error with the full size as the count.
  const std::wstring& path = g_moduleFileName.path;
  // For example, a 302-unit path with size 261 copies 260 units, terminates at index 260 and
  // returns 261 with ERROR_INSUFFICIENT_BUFFER. A size of 0 writes nothing.
  if (path.size() + 1 > size) {
    if (size == 0) return 0;
    path.copy(buffer, size - 1);
    buffer[size - 1] = L'\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  path.copy(buffer, path.size());
  buffer[path.size()] = L'\0';
  // Success clears the last error, so a stale value cannot look like truncation.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}

TEST(GetExecutableFileName, IsTheLastComponentOfTheExecutablePath) {
  struct Case {
    const char* name;
    std::wstring path;
    DWORD error;  // non-zero: the path cannot be read
    std::wstring expected;
  };
  // 3 + 290 + 1 + 8 = 302 units, past MAX_PATH. Expecting "host.exe" shows that the name comes
  // from the whole path; a 260-unit truncation would end in 'd's.
  const std::wstring deep = L"C:\\" + std::wstring(290, L'd') + L"\\host.exe";
  const Case cases[] = {
      {"a full path", L"C:\\app\\host.exe", 0, L"host.exe"},
      {"no backslash at all", L"host.exe", 0, L"host.exe"},
      {"a path that ends in a backslash", L"C:\\app\\", 0, L""},
      {"a path longer than MAX_PATH", deep, 0, L"host.exe"},
      {"the path cannot be read", L"", ERROR_ACCESS_DENIED, L""},
  };
  ScopedImportHook hook(nullptr, "KERNEL32.dll", "GetModuleFileNameW", reinterpret_cast<void*>(&FakeGetModuleFileNameW));
  ASSERT_TRUE(hook.Installed());
  g_realGetModuleFileNameW = hook.Original<decltype(g_realGetModuleFileNameW)>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_moduleFileName = {c.path, c.error};
    WideStringBuffer buffer;
    // Pre-filled so the rows that expect an empty result show the buffer is cleared, not left as
    // it was.
    ASSERT_TRUE(buffer.Assign(L"stale"));
    GetExecutableFileName(buffer);
    EXPECT_EQ(Content(buffer), c.expected);
  }
}

// The token as each case presents it, and what the code under test took
// from the system and gave back.
enum class TokenInfo { Label, NoSize, SecondReadFails };
struct TokenCase {
  const char* name;
  bool openFails;
  TokenInfo info;
  BYTE subAuthorities;
  DWORD rid;
  bool allocationFails;
  bool high;
};
// Points into the test's array only during the loop. FakeLocalAlloc checks for null because
// LocalAlloc may run when no case is active.
const TokenCase* g_token = nullptr;
// Only closes of this handle are counted, so unrelated CloseHandle calls are ignored.
HANDLE g_openedToken = nullptr;
int g_tokenCloses = 0;
std::vector<HLOCAL> g_allocated;
std::vector<HLOCAL> g_freed;
BOOL(WINAPI* g_realOpenProcessToken)(HANDLE, DWORD, PHANDLE) = nullptr;
BOOL(WINAPI* g_realCloseHandle)(HANDLE) = nullptr;
HLOCAL(WINAPI* g_realLocalAlloc)(UINT, SIZE_T) = nullptr;
HLOCAL(WINAPI* g_realLocalFree)(HLOCAL) = nullptr;

BOOL WINAPI FakeOpenProcessToken(HANDLE process, DWORD access, PHANDLE token) {
  if (g_token->openFails) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const BOOL ok = g_realOpenProcessToken(process, access, token);
  if (ok) g_openedToken = *token;
  return ok;
}

// NoSize reports a needed size of 0 and fails. SecondReadFails answers the size query (null
// buffer) but fails the read that follows. Label writes a label whose last sub-authority is the
// case's rid.
BOOL WINAPI FakeTokenInformation(HANDLE, TOKEN_INFORMATION_CLASS kind, LPVOID buffer, DWORD size, PDWORD needed) {
  EXPECT_EQ(kind, TokenIntegrityLevel);
  switch (g_token->info) {
    case TokenInfo::NoSize:
      *needed = 0;
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    case TokenInfo::SecondReadFails:
      if (buffer != nullptr) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
      }
      return overrides_fakes::WriteIntegrityLabel(g_token->rid, nullptr, 0, needed, g_token->subAuthorities);
    case TokenInfo::Label:
      break;
  }
  return overrides_fakes::WriteIntegrityLabel(g_token->rid, buffer, size, needed, g_token->subAuthorities);
}

BOOL WINAPI FakeCloseHandle(HANDLE handle) {
  if (handle != nullptr && handle == g_openedToken) ++g_tokenCloses;
  return g_realCloseHandle(handle);
}

// Successful allocations are recorded so they can be matched against the frees.
HLOCAL WINAPI FakeLocalAlloc(UINT flags, SIZE_T bytes) {
  if (g_token != nullptr && g_token->allocationFails) return nullptr;
  HLOCAL memory = g_realLocalAlloc(flags, bytes);
  g_allocated.push_back(memory);
  return memory;
}

// Every free is recorded, null included, so a stray free breaks the equality check.
HLOCAL WINAPI FakeLocalFree(HLOCAL memory) {
  g_freed.push_back(memory);
  return g_realLocalFree(memory);
}

// The rule is high at SECURITY_MANDATORY_HIGH_RID and above, so HIGH-1 is false and HIGH is true.
// With two sub-authorities and medium last, the answer is false, showing the last one is read.
// Every unreadable case, zero sub-authorities included, answers high.
TEST(IsHighIntegrityProcess, HighFromTheHighLevelUpAndWheneverTheLevelIsUnknown) {
  const TokenCase cases[] = {
      {"low", false, TokenInfo::Label, 1, SECURITY_MANDATORY_LOW_RID, false, false},
      {"medium", false, TokenInfo::Label, 1, SECURITY_MANDATORY_MEDIUM_RID, false, false},
      {"just below high", false, TokenInfo::Label, 1, SECURITY_MANDATORY_HIGH_RID - 1, false, false},
      {"high", false, TokenInfo::Label, 1, SECURITY_MANDATORY_HIGH_RID, false, true},
      {"system", false, TokenInfo::Label, 1, SECURITY_MANDATORY_SYSTEM_RID, false, true},
      {"the level is the last sub-authority", false, TokenInfo::Label, 2, SECURITY_MANDATORY_MEDIUM_RID, false,
       false},
      {"the token cannot be opened", true, TokenInfo::Label, 1, SECURITY_MANDATORY_MEDIUM_RID, false, true},
      {"no size is reported", false, TokenInfo::NoSize, 1, SECURITY_MANDATORY_MEDIUM_RID, false, true},
      {"the label cannot be read", false, TokenInfo::SecondReadFails, 1, SECURITY_MANDATORY_MEDIUM_RID, false, true},
      {"no memory for the label", false, TokenInfo::Label, 1, SECURITY_MANDATORY_MEDIUM_RID, true, true},
      {"a label without sub-authorities", false, TokenInfo::Label, 0, 0, false, true},
  };
  // These hooks last only for this test; their originals are read after every install succeeds.
  ScopedImportHook open(nullptr, "ADVAPI32.dll", "OpenProcessToken", reinterpret_cast<void*>(&FakeOpenProcessToken));
  ScopedImportHook info(nullptr, "ADVAPI32.dll", "GetTokenInformation",
                        reinterpret_cast<void*>(&FakeTokenInformation));
  ScopedImportHook close(nullptr, "KERNEL32.dll", "CloseHandle", reinterpret_cast<void*>(&FakeCloseHandle));
  ScopedImportHook alloc(nullptr, "KERNEL32.dll", "LocalAlloc", reinterpret_cast<void*>(&FakeLocalAlloc));
  ScopedImportHook free(nullptr, "KERNEL32.dll", "LocalFree", reinterpret_cast<void*>(&FakeLocalFree));
  ASSERT_TRUE(open.Installed() && info.Installed() && close.Installed() && alloc.Installed() && free.Installed());
  g_realOpenProcessToken = open.Original<decltype(g_realOpenProcessToken)>();
  g_realCloseHandle = close.Original<decltype(g_realCloseHandle)>();
  g_realLocalAlloc = alloc.Original<decltype(g_realLocalAlloc)>();
  g_realLocalFree = free.Original<decltype(g_realLocalFree)>();

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_token = &c;
    g_openedToken = nullptr;
    g_tokenCloses = 0;
    g_allocated.clear();
    g_freed.clear();

    EXPECT_EQ(IsHighIntegrityProcess(), c.high);

    // A token that was opened is closed exactly once; a failed open closes nothing.
    EXPECT_EQ(g_tokenCloses, g_openedToken != nullptr ? 1 : 0) << "an opened token is closed, once";
    // Ordered equality: each label allocation is freed once, and only those are freed.
    EXPECT_EQ(g_freed, g_allocated) << "the label's memory is freed, once";
  }
  // Cleared so later LocalAlloc calls do not read the array after it is gone.
  g_token = nullptr;
}

}  // namespace
