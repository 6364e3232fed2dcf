/*
 * Installs import-table patches on one module so that each listed Win32 call first runs the real
 * function and then, when a recorder is active, appends a RecordedCall to it. Recorders nest
 * through one global pointer: construction patches every row of kHooks and makes itself active,
 * and destruction releases its patches before restoring the recorder it replaced. Registry hooks
 * remember each key handle they saw opened with its hive and full path, so later reads through
 * that handle report the path below the hive. The query methods only filter the recorded list,
 * keeping call order.
 */
#include "tests/support/system_call_recorder.h"

namespace testing_support {
namespace {

// The recorder the hooks report to; while null the hooks only pass calls through. Each constructor
// saves this value and its destructor puts it back, so recorders must end in reverse order of
// creation.
SystemCallRecorder* g_active = nullptr;

// The real functions, reached without going through any import table: the
// hooks may be installed in the very module that calls them.
template <typename Fn>
Fn Real(const wchar_t* dll, const char* name) {
  // Looks the export up by name in the already loaded DLL, so a hook reaches the function itself
  // rather than a patched import slot that would lead back into the hook.
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(dll), name)));
}
// Each hook holds its real function in a function-local static, resolved once on that hook's first
// call.
#define REAL(dll, fn) static const auto real = Real<decltype(&fn)>(dll, #fn)

std::wstring Text(const wchar_t* s) { return s != nullptr ? std::wstring(s) : std::wstring(); }

// Builds a key path from a remembered base and a subkey: base SOFTWARE\X with subkey Y gives
// SOFTWARE\X\Y. A null or empty subkey leaves the base, and an empty base gives the subkey alone.
std::wstring Join(const std::wstring& a, const wchar_t* b) {
  if (b == nullptr || *b == L'\0') return a;
  if (a.empty()) return b;
  return a + L"\\" + b;
}

DWORD WINAPI HookGetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  REAL(L"kernel32.dll", GetEnvironmentVariableW);
  DWORD n = real(name, buffer, size);
  // The error is saved right after the real call because recording may change it. It is set again
  // before returning, so the caller sees what the real function left.
  DWORD error = GetLastError();
  if (g_active) g_active->Record({"GetEnvironmentVariableW", nullptr, L"", Text(name), 0, n == 0 ? static_cast<LONG>(error) : 0});
  SetLastError(error);
  return n;
}

LSTATUS WINAPI HookRegOpenKeyExW(HKEY key, LPCWSTR subkey, DWORD options, REGSAM access, PHKEY result) {
  REAL(L"advapi32.dll", RegOpenKeyExW);
  LSTATUS status = real(key, subkey, options, access, result);
  if (g_active) {
    // A predefined hive, or any handle never remembered, resolves to itself with an empty path. A
    // top-level open therefore records the hive as root and the subkey as the path.
    auto [root, base] = g_active->Resolve(key);
    const std::wstring path = Join(base, subkey);
    g_active->Record({"RegOpenKeyExW", root, path, L"", access, status});
    // Only successful opens are remembered, mapping the new handle to its hive and full path. A
    // handle value seen again simply overwrites its entry.
    if (status == ERROR_SUCCESS) g_active->Remember(*result, root, path);
  }
  return status;
}

LSTATUS WINAPI HookRegGetValueW(HKEY key, LPCWSTR subkey, LPCWSTR value, DWORD flags, LPDWORD type, PVOID data,
                                LPDWORD size) {
  REAL(L"advapi32.dll", RegGetValueW);
  LSTATUS status = real(key, subkey, value, flags, type, data, size);
  if (g_active) {
    auto [root, base] = g_active->Resolve(key);
    // Here the flags field holds RegGetValueW's own flags argument.
    g_active->Record({"RegGetValueW", root, Join(base, subkey), Text(value), flags, status});
  }
  return status;
}

LSTATUS WINAPI HookRegQueryValueExW(HKEY key, LPCWSTR value, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                    LPDWORD size) {
  REAL(L"advapi32.dll", RegQueryValueExW);
  LSTATUS status = real(key, value, reserved, type, data, size);
  if (g_active) {
    auto [root, base] = g_active->Resolve(key);
    // This call takes no subkey, so the path is the one remembered for the handle.
    g_active->Record({"RegQueryValueExW", root, base, Text(value), 0, status});
  }
  return status;
}

DWORD WINAPI HookGetFileAttributesW(LPCWSTR path) {
  REAL(L"kernel32.dll", GetFileAttributesW);
  DWORD attributes = real(path);
  DWORD error = GetLastError();
  if (g_active)
    g_active->Record({"GetFileAttributesW", nullptr, Text(path), L"", 0,
                      attributes == INVALID_FILE_ATTRIBUTES ? static_cast<LONG>(error) : 0});
  SetLastError(error);
  return attributes;
}

HANDLE WINAPI HookCreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                              DWORD disposition, DWORD attributes, HANDLE templ) {
  REAL(L"kernel32.dll", CreateFileW);
  HANDLE file = real(path, access, share, security, disposition, attributes, templ);
  DWORD error = GetLastError();
  if (g_active)
    g_active->Record({"CreateFileW", nullptr, Text(path), L"", access,
                      file == INVALID_HANDLE_VALUE ? static_cast<LONG>(error) : 0});
  SetLastError(error);
  return file;
}

HMODULE WINAPI HookLoadLibraryW(LPCWSTR path) {
  REAL(L"kernel32.dll", LoadLibraryW);
  HMODULE module = real(path);
  DWORD error = GetLastError();
  if (g_active)
    g_active->Record({"LoadLibraryW", nullptr, Text(path), L"", 0, module == nullptr ? static_cast<LONG>(error) : 0});
  SetLastError(error);
  return module;
}

HMODULE WINAPI HookLoadLibraryExW(LPCWSTR path, HANDLE file, DWORD flags) {
  REAL(L"kernel32.dll", LoadLibraryExW);
  HMODULE module = real(path, file, flags);
  DWORD error = GetLastError();
  if (g_active)
    g_active->Record({"LoadLibraryExW", nullptr, Text(path), L"", flags,
                      module == nullptr ? static_cast<LONG>(error) : 0});
  SetLastError(error);
  return module;
}

BOOL WINAPI HookCreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security) {
  REAL(L"kernel32.dll", CreateDirectoryW);
  BOOL ok = real(path, security);
  DWORD error = GetLastError();
  if (g_active) g_active->Record({"CreateDirectoryW", nullptr, Text(path), L"", 0, ok ? 0 : static_cast<LONG>(error)});
  SetLastError(error);
  return ok;
}

struct HookEntry {
  const char* dll;
  const char* function;
  void* replacement;
};

const HookEntry kHooks[] = {
    {"KERNEL32.dll", "GetEnvironmentVariableW", reinterpret_cast<void*>(&HookGetEnvironmentVariableW)},
    {"ADVAPI32.dll", "RegOpenKeyExW", reinterpret_cast<void*>(&HookRegOpenKeyExW)},
    {"ADVAPI32.dll", "RegGetValueW", reinterpret_cast<void*>(&HookRegGetValueW)},
    {"ADVAPI32.dll", "RegQueryValueExW", reinterpret_cast<void*>(&HookRegQueryValueExW)},
    {"KERNEL32.dll", "GetFileAttributesW", reinterpret_cast<void*>(&HookGetFileAttributesW)},
    {"KERNEL32.dll", "CreateFileW", reinterpret_cast<void*>(&HookCreateFileW)},
    {"KERNEL32.dll", "CreateDirectoryW", reinterpret_cast<void*>(&HookCreateDirectoryW)},
    {"KERNEL32.dll", "LoadLibraryW", reinterpret_cast<void*>(&HookLoadLibraryW)},
    {"KERNEL32.dll", "LoadLibraryExW", reinterpret_cast<void*>(&HookLoadLibraryExW)},
};

}  // namespace

const char* HiveName(HKEY hive) {
  if (hive == HKEY_LOCAL_MACHINE) return "HKLM";
  if (hive == HKEY_CURRENT_USER) return "HKCU";
  return "?";
}

// Patches every row of kHooks in the given module, then becomes the active recorder.
SystemCallRecorder::SystemCallRecorder(HMODULE module) : previous_(g_active) {
  for (const auto& hook : kHooks) {
    hooks_.push_back(std::make_unique<ScopedImportHook>(module, hook.dll, hook.function, hook.replacement));
  }
  g_active = this;
}

SystemCallRecorder::~SystemCallRecorder() {
  // Patches are released before the previous recorder is made active again, so calls through this
  // recorder's patches are never reported to the previous one.
  hooks_.clear();
  g_active = previous_;
}

SystemCallRecorder* SystemCallRecorder::Active() { return g_active; }

std::pair<HKEY, std::wstring> SystemCallRecorder::Resolve(HKEY key) const {
  auto it = keys_.find(key);
  if (it != keys_.end()) return it->second;
  return {key, L""};
}

int SystemCallRecorder::Count(const std::string& function) const {
  int n = 0;
  for (const auto& call : calls_) n += call.function == function ? 1 : 0;
  return n;
}

std::vector<RecordedCall> SystemCallRecorder::Of(const std::string& function) const {
  std::vector<RecordedCall> out;
  for (const auto& call : calls_)
    if (call.function == function) out.push_back(call);
  return out;
}

// Failed reads are listed too; their result field holds the error.
std::vector<std::wstring> SystemCallRecorder::EnvironmentReads() const {
  std::vector<std::wstring> out;
  for (const auto& call : calls_)
    if (call.function == "GetEnvironmentVariableW") out.push_back(call.name);
  return out;
}

// Because root comes from Resolve, opens below a key already seen opened under the hive still
// count under that hive.
std::vector<RecordedCall> SystemCallRecorder::OpensUnder(HKEY hive) const {
  std::vector<RecordedCall> out;
  for (const auto& call : calls_)
    if (call.function == "RegOpenKeyExW" && call.root == hive) out.push_back(call);
  return out;
}

}  // namespace testing_support
