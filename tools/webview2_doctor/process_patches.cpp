/*
 * Replaces some of the process's own imported Win32 functions with static hooks for one diagnosis,
 * and gathers debugger text. The constructor records itself in g_patches. It always patches the
 * two debug-output functions, and patches each what-if function only when that option is given,
 * saving that function's original for forwarding. The hooks have no context argument, so they
 * reach the object through g_patches and forward calls they do not answer. Debugger text is split
 * into whole lines for TakeDebugLines.
 */
#include "process_patches.h"

#include <objbase.h>

#include <cstring>
#include <cwchar>

#include "common/integrity_label.h"

namespace doctor {
namespace {

// The one live instance, read by every hook; null outside its lifetime, and each hook checks it
// before use.
ProcessPatches* g_patches = nullptr;

using GetModuleFileNameFn = DWORD(WINAPI*)(HMODULE, LPWSTR, DWORD);
using GetTokenInformationFn = BOOL(WINAPI*)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD);
using GetProcAddressFn = FARPROC(WINAPI*)(HMODULE, LPCSTR);
GetModuleFileNameFn g_realGetModuleFileName = nullptr;
GetTokenInformationFn g_realGetTokenInformation = nullptr;
GetProcAddressFn g_realGetProcAddress = nullptr;

template <typename Fn>
void* Address(Fn function) {
  return reinterpret_cast<void*>(function);
}

}  // namespace

ProcessPatches::ProcessPatches(const WhatIf& whatIf) : whatIf_(whatIf) {
  g_patches = this;
  // patches_ owns each patch; the returned pointer is kept only to ask later whether that patch
  // was installed.
  const auto add = [this](const char* dll, const char* function, void* replacement) {
    patches_.push_back(std::make_unique<common::ImportPatch>(nullptr, dll, function, replacement));
    return patches_.back().get();
  };
  add("KERNEL32.dll", "OutputDebugStringA", Address(&OutputDebugStringAHook));
  add("KERNEL32.dll", "OutputDebugStringW", Address(&OutputDebugStringWHook));
  if (!whatIf_.executablePath.empty()) {
    modulePath_ = add("KERNEL32.dll", "GetModuleFileNameW", Address(&GetModuleFileNameHook));
    g_realGetModuleFileName = modulePath_->Original<GetModuleFileNameFn>();
  }
  if (whatIf_.highIntegrity.has_value()) {
    token_ = add("ADVAPI32.dll", "GetTokenInformation", Address(&GetTokenInformationHook));
    g_realGetTokenInformation = token_->Original<GetTokenInformationFn>();
  }
  if (whatIf_.appUserModelId.has_value()) {
    procAddress_ = add("KERNEL32.dll", "GetProcAddress", Address(&GetProcAddressHook));
    g_realGetProcAddress = procAddress_->Original<GetProcAddressFn>();
  }
}

ProcessPatches::~ProcessPatches() {
  // The patches are destroyed while g_patches still points here, so any hook reached before they
  // are gone still finds the object.
  patches_.clear();
  g_patches = nullptr;
}

bool ProcessPatches::ExecutableOverridden() const { return modulePath_ != nullptr && modulePath_->Installed(); }
bool ProcessPatches::AppUserModelIdOverridden() const { return procAddress_ != nullptr && procAddress_->Installed(); }
bool ProcessPatches::IntegrityOverridden() const { return token_ != nullptr && token_->Installed(); }

std::vector<std::wstring> ProcessPatches::TakeDebugLines() {
  std::vector<std::wstring> lines;
  // The swap empties lines_, while a partial line in pendingLine_ waits for a later call.
  lines.swap(lines_);
  return lines;
}

// Answers for the executable as the system would for a file at the chosen
// path: the same truncation and the same error when the buffer is short.
DWORD WINAPI ProcessPatches::GetModuleFileNameHook(HMODULE module, LPWSTR buffer, DWORD size) {
  // Only the executable's own module, given as null or as its handle, gets the chosen path; other
  // modules are forwarded.
  if ((module != nullptr && module != GetModuleHandleW(nullptr)) || g_patches == nullptr) {
    return g_realGetModuleFileName(module, buffer, size);
  }
  const std::wstring& path = g_patches->whatIf_.executablePath;
  if (size == 0 || buffer == nullptr) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // With a 10-unit path, a size of 11 copies it with its terminator and returns 10. A size of 10
  // copies 9 units and a terminator, and returns 10 with ERROR_INSUFFICIENT_BUFFER.
  if (path.size() < size) {
    wmemcpy(buffer, path.c_str(), path.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
  }
  wmemcpy(buffer, path.c_str(), size - 1);
  buffer[size - 1] = L'\0';
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

BOOL WINAPI ProcessPatches::GetTokenInformationHook(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID buffer,
                                                    DWORD size, PDWORD needed) {
  if (kind != TokenIntegrityLevel || g_patches == nullptr) {
    return g_realGetTokenInformation(token, kind, buffer, size, needed);
  }
  const bool high = g_patches->whatIf_.highIntegrity.value_or(true);
  return common::WriteIntegrityLabel(high ? SECURITY_MANDATORY_HIGH_RID : SECURITY_MANDATORY_MEDIUM_RID, buffer,
                                     size, needed);
}

// The locator looks its identity functions up by name; the explicit ID's
// lookup is answered with the ID given on the command line. The package ID
// function is left alone: an unpackaged process has none, as the doctor is.
FARPROC WINAPI ProcessPatches::GetProcAddressHook(HMODULE module, LPCSTR name) {
  // A value up to 0xFFFF is an ordinal rather than a string pointer, so it must not reach strcmp.
  const bool byName = reinterpret_cast<ULONG_PTR>(name) > 0xFFFF;
  if (g_patches != nullptr && byName && strcmp(name, "GetCurrentProcessExplicitAppUserModelID") == 0) {
    // The module handle is not consulted: this name looked up in any module gets the hook.
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&ExplicitAppIdHook));
  }
  return g_realGetProcAddress(module, name);
}

HRESULT WINAPI ProcessPatches::ExplicitAppIdHook(PWSTR* id) {
  if (id == nullptr) return E_POINTER;
  *id = nullptr;
  if (g_patches == nullptr || !g_patches->whatIf_.appUserModelId.has_value()) return E_FAIL;
  const std::wstring& text = *g_patches->whatIf_.appUserModelId;
  // Allocated with CoTaskMemAlloc because the caller of the explicit ID function frees the string
  // with CoTaskMemFree.
  auto* copy = static_cast<PWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy == nullptr) return E_OUTOFMEMORY;
  wmemcpy(copy, text.c_str(), text.size() + 1);
  *id = copy;
  return S_OK;
}

void WINAPI ProcessPatches::OutputDebugStringAHook(LPCSTR text) {
  if (g_patches == nullptr || text == nullptr) return;
  // The locator's fixed texts are ASCII.
  std::wstring wide;
  // Each byte becomes one unit; the unsigned char cast keeps a byte above 0x7F from
  // sign-extending.
  for (const char* unit = text; *unit != '\0'; ++unit) wide.push_back(static_cast<unsigned char>(*unit));
  g_patches->AddDebugText(wide);
}

void WINAPI ProcessPatches::OutputDebugStringWHook(LPCWSTR text) {
  if (g_patches == nullptr || text == nullptr) return;
  g_patches->AddDebugText(text);
}

void ProcessPatches::AddDebugText(const std::wstring& text) {
  // A line arrives in pieces (prefix, path, line end); it is complete at "\n".
  pendingLine_ += text;
  // Fed "abc" and then "d\nef\n", this yields "abcd" and "ef" and leaves nothing pending; a "\r"
  // before the "\n" stays in the line.
  for (size_t end = pendingLine_.find(L'\n'); end != std::wstring::npos; end = pendingLine_.find(L'\n')) {
    lines_.push_back(pendingLine_.substr(0, end));
    pendingLine_.erase(0, end + 1);
  }
}

}  // namespace doctor
