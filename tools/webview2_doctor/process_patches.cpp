#include "locator_observer.h"

#include <cstdint>
#include <cstring>
#include <cwchar>

namespace doctor {
namespace {

LocatorObserver* g_observer = nullptr;

using GetModuleFileNameFn = DWORD(WINAPI*)(HMODULE, LPWSTR, DWORD);
GetModuleFileNameFn g_realGetModuleFileName = nullptr;

// Any non-zero value: the locator only hands it back to the patched calls.
constexpr REGHANDLE kObserverRegistration = 0xD0C70;
constexpr ULONG kEnableProvider = 1;

constexpr char kPolicyEventName[] = "DowngradeVersionPolicy";

const void* PointerOf(const EVENT_DATA_DESCRIPTOR& item) {
  return reinterpret_cast<const void*>(static_cast<uintptr_t>(item.Ptr));
}

// Event metadata: a 16-bit size, one tag byte, then the event name.
std::string EventName(const EVENT_DATA_DESCRIPTOR& metadata) {
  const auto* bytes = static_cast<const char*>(PointerOf(metadata));
  if (bytes == nullptr || metadata.Size <= 3) return {};
  return std::string(bytes + 3, strnlen(bytes + 3, metadata.Size - 3));
}

}  // namespace

LocatorObserver::LocatorObserver(const std::wstring& executablePath) : executablePath_(executablePath) {
  g_observer = this;
  debugPatches_.push_back(std::make_unique<ImportPatch>("KERNEL32.dll", "OutputDebugStringA",
                                                        reinterpret_cast<void*>(&OutputDebugStringAHook)));
  debugPatches_.push_back(std::make_unique<ImportPatch>("KERNEL32.dll", "OutputDebugStringW",
                                                        reinterpret_cast<void*>(&OutputDebugStringWHook)));
  // ETW writes an event only while a trace enables the provider. Playing the
  // part of a trace that wants everything makes every outcome visible, and
  // nothing reaches the real event system.
  eventPatches_.push_back(
      std::make_unique<ImportPatch>("ADVAPI32.dll", "EventRegister", reinterpret_cast<void*>(&EventRegisterHook)));
  eventPatches_.push_back(std::make_unique<ImportPatch>("ADVAPI32.dll", "EventSetInformation",
                                                        reinterpret_cast<void*>(&EventSetInformationHook)));
  eventPatches_.push_back(std::make_unique<ImportPatch>("ADVAPI32.dll", "EventWriteTransfer",
                                                        reinterpret_cast<void*>(&EventWriteTransferHook)));
  eventPatches_.push_back(std::make_unique<ImportPatch>("ADVAPI32.dll", "EventUnregister",
                                                        reinterpret_cast<void*>(&EventUnregisterHook)));
  if (!executablePath_.empty()) {
    modulePathPatch_ = std::make_unique<ImportPatch>("KERNEL32.dll", "GetModuleFileNameW",
                                                     reinterpret_cast<void*>(&GetModuleFileNameHook));
    g_realGetModuleFileName = modulePathPatch_->Original<GetModuleFileNameFn>();
  }
}

LocatorObserver::~LocatorObserver() {
  modulePathPatch_.reset();
  eventPatches_.clear();
  debugPatches_.clear();
  g_observer = nullptr;
}

bool LocatorObserver::EventsObservable() const {
  for (const auto& patch : eventPatches_) {
    if (!patch->Installed()) return false;
  }
  return true;
}

bool LocatorObserver::ExecutableOverridden() const {
  return modulePathPatch_ != nullptr && modulePathPatch_->Installed();
}

std::vector<std::wstring> LocatorObserver::TakeDebugLines() {
  std::vector<std::wstring> lines;
  lines.swap(lines_);
  return lines;
}

std::vector<PolicyEvent> LocatorObserver::TakePolicyEvents() {
  std::vector<PolicyEvent> events;
  events.swap(policyEvents_);
  return events;
}

// Answers for the executable as the system would for a file at the chosen
// path: the same truncation and the same error when the buffer is short.
DWORD WINAPI LocatorObserver::GetModuleFileNameHook(HMODULE module, LPWSTR buffer, DWORD size) {
  if ((module != nullptr && module != GetModuleHandleW(nullptr)) || g_observer == nullptr) {
    return g_realGetModuleFileName(module, buffer, size);
  }
  const std::wstring& path = g_observer->executablePath_;
  if (size == 0 || buffer == nullptr) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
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

void WINAPI LocatorObserver::OutputDebugStringAHook(LPCSTR text) {
  if (g_observer == nullptr || text == nullptr) return;
  // The locator's fixed texts are ASCII.
  std::wstring wide;
  for (const char* unit = text; *unit != '\0'; ++unit) wide.push_back(static_cast<unsigned char>(*unit));
  g_observer->AddDebugText(wide);
}

void WINAPI LocatorObserver::OutputDebugStringWHook(LPCWSTR text) {
  if (g_observer == nullptr || text == nullptr) return;
  g_observer->AddDebugText(text);
}

void LocatorObserver::AddDebugText(const std::wstring& text) {
  // A line arrives in pieces (prefix, path, line end); it is complete at "\n".
  pendingLine_ += text;
  for (size_t end = pendingLine_.find(L'\n'); end != std::wstring::npos; end = pendingLine_.find(L'\n')) {
    lines_.push_back(pendingLine_.substr(0, end));
    pendingLine_.erase(0, end + 1);
  }
}

ULONG WINAPI LocatorObserver::EventRegisterHook(LPCGUID /*providerId*/, PENABLECALLBACK callback, PVOID context,
                                                PREGHANDLE handle) {
  if (handle == nullptr) return ERROR_INVALID_PARAMETER;
  *handle = kObserverRegistration;
  // As ETW does, report the enablement before registration returns: every
  // level (0), every keyword, nothing required.
  if (callback != nullptr) callback(nullptr, kEnableProvider, 0, ~0ull, 0, nullptr, context);
  return ERROR_SUCCESS;
}

ULONG WINAPI LocatorObserver::EventSetInformationHook(REGHANDLE, EVENT_INFO_CLASS, PVOID, ULONG) {
  return ERROR_SUCCESS;
}

ULONG WINAPI LocatorObserver::EventUnregisterHook(REGHANDLE) { return ERROR_SUCCESS; }

ULONG WINAPI LocatorObserver::EventWriteTransferHook(REGHANDLE, PCEVENT_DESCRIPTOR, LPCGUID, LPCGUID, ULONG count,
                                                     PEVENT_DATA_DESCRIPTOR data) {
  if (g_observer != nullptr) g_observer->DecodeEvent(count, data);
  return ERROR_SUCCESS;
}

// Six descriptors: provider metadata, event metadata, then the four fields.
void LocatorObserver::DecodeEvent(ULONG count, const EVENT_DATA_DESCRIPTOR* data) {
  if (data == nullptr || count < 6) return;
  const std::string name = EventName(data[1]);
  if (name == kPolicyEventName) {
    PolicyEvent event;
    if (const auto* message = static_cast<const char*>(PointerOf(data[2]))) {
      event.message.assign(message, strnlen(message, data[2].Size));
    }
    if (const auto* detail = static_cast<const wchar_t*>(PointerOf(data[3]))) {
      event.detail.assign(detail, wcsnlen(detail, data[3].Size / sizeof(wchar_t)));
    }
    const auto* applied = static_cast<const unsigned char*>(PointerOf(data[4]));
    event.applied = applied != nullptr && data[4].Size >= 1 && *applied != 0;
    policyEvents_.push_back(std::move(event));
  }
}

}  // namespace doctor
