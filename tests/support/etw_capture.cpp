/*
 * Replaces a module's imported ETW calls with fakes that record each call, in order, in the active
 * capture instead of reaching ETW. The fakes are static and find their capture through a global
 * that the constructor sets and the destructor restores, so captures nest and must end in reverse
 * order. Registration hands out increasing handles, can be made to fail with a preset error, and
 * calls the enable callback before returning when the settings say enabled. Events keep every data
 * descriptor's type, size and bytes, and EtwEvent's readers count fields from the third descriptor
 * on, the second holding event metadata.
 */
#include "tests/support/etw_capture.h"

#include <cstring>

namespace testing_support {
namespace {

// The import library names the ETW functions' DLL this way (matched without
// regard to case).
constexpr char kEtwDll[] = "ADVAPI32.dll";

// The fakes record into this capture; with none active they return ERROR_INVALID_PARAMETER.
EtwCapture* g_active = nullptr;

const EtwDataItem* FieldItem(const std::vector<EtwDataItem>& data, size_t index) {
  // Field 0 is data[2]; past the end this returns null.
  const size_t item = index + 2;
  return item < data.size() ? &data[item] : nullptr;
}

template <typename T>
T ReadField(const std::vector<EtwDataItem>& data, size_t index) {
  const EtwDataItem* item = FieldItem(data, index);
  T value{};
  // The item's size must equal T's exactly, or the result is zero: Int32Field on a one-byte item
  // gives 0.
  if (item != nullptr && item->bytes.size() == sizeof(T)) memcpy(&value, item->bytes.data(), sizeof(T));
  return value;
}

}  // namespace

std::string EtwEvent::Name() const {
  // Event metadata: 16-bit size, one tag byte, then the name with its NUL.
  if (data.size() < 2 || data[1].bytes.size() < 4) return {};
  const auto& bytes = data[1].bytes;
  std::string name;
  for (size_t i = 3; i < bytes.size() && bytes[i] != 0; ++i) name.push_back(static_cast<char>(bytes[i]));
  return name;
}

int32_t EtwEvent::Int32Field(size_t index) const { return ReadField<int32_t>(data, index); }
uint8_t EtwEvent::UInt8Field(size_t index) const { return ReadField<uint8_t>(data, index); }
uint64_t EtwEvent::UInt64Field(size_t index) const { return ReadField<uint64_t>(data, index); }

std::string EtwEvent::AnsiField(size_t index) const {
  const EtwDataItem* item = FieldItem(data, index);
  std::string text;
  if (item == nullptr) return text;
  // Stops at the first NUL or at the end; a missing field gives an empty string.
  for (uint8_t byte : item->bytes) {
    if (byte == 0) break;
    text.push_back(static_cast<char>(byte));
  }
  return text;
}

std::wstring EtwEvent::WideField(size_t index) const {
  const EtwDataItem* item = FieldItem(data, index);
  std::wstring text;
  if (item == nullptr) return text;
  // Bytes pair up low byte first; an odd last byte is dropped, so 41 00 42 00 00 00 gives L"AB".
  for (size_t i = 0; i + 1 < item->bytes.size(); i += 2) {
    const wchar_t unit = static_cast<wchar_t>(item->bytes[i] | (item->bytes[i + 1] << 8));
    if (unit == L'\0') break;
    text.push_back(unit);
  }
  return text;
}

EtwCapture::EtwCapture(HMODULE module) : previous_(g_active) {
  g_active = this;
  hooks_[0] = std::make_unique<ScopedImportHook>(module, kEtwDll, "EventRegister",
                                                 reinterpret_cast<void*>(&FakeRegister));
  hooks_[1] = std::make_unique<ScopedImportHook>(module, kEtwDll, "EventSetInformation",
                                                 reinterpret_cast<void*>(&FakeSetInformation));
  hooks_[2] = std::make_unique<ScopedImportHook>(module, kEtwDll, "EventWriteTransfer",
                                                 reinterpret_cast<void*>(&FakeWriteTransfer));
  hooks_[3] = std::make_unique<ScopedImportHook>(module, kEtwDll, "EventUnregister",
                                                 reinterpret_cast<void*>(&FakeUnregister));
}

EtwCapture::~EtwCapture() {
  // Hooks come off before the outer capture becomes active again.
  for (auto& hook : hooks_) hook.reset();
  g_active = previous_;
}

bool EtwCapture::Installed() const {
  for (const auto& hook : hooks_) {
    // True only when all four hooks were installed.
    if (!hook->Installed()) return false;
  }
  return true;
}

void EtwCapture::Clear() {
  // Registration error, enable settings and the next handle are kept, so handles go on counting
  // after Clear.
  registrations_.clear();
  setInformations_.clear();
  events_.clear();
  unregistrations_.clear();
  calls_.clear();
}

ULONG WINAPI EtwCapture::FakeRegister(LPCGUID providerId, PENABLECALLBACK callback, PVOID context,
                                       PREGHANDLE handle) {
  EtwCapture* self = g_active;
  if (self == nullptr) return ERROR_INVALID_PARAMETER;
  self->calls_.push_back(EtwCallKind::Register);
  EtwRegistration record{};
  if (providerId != nullptr) record.providerId = *providerId;
  record.callback = callback;
  record.context = context;
  // Records what the caller's handle slot held before the call.
  record.handleSlotBefore = handle != nullptr ? *handle : 0;
  // A failing registration is still recorded, with handle 0, and the caller's slot is set to 0.
  if (self->registerError_ != 0) {
    if (handle != nullptr) *handle = 0;
    self->registrations_.push_back(record);
    return self->registerError_;
  }
  // Each successful registration takes the next handle, one above the last.
  record.handle = self->nextHandle_++;
  if (handle != nullptr) *handle = record.handle;
  self->registrations_.push_back(record);
  // ETW reports the current enablement before EventRegister returns.
  const EtwEnableSettings settings = self->settings_;
  if (settings.enabled && callback != nullptr) {
    callback(providerId, 1 /* enable */, settings.level, settings.matchAnyKeyword,
             settings.matchAllKeyword, nullptr, context);
  }
  return ERROR_SUCCESS;
}

ULONG WINAPI EtwCapture::FakeSetInformation(REGHANDLE handle, EVENT_INFO_CLASS informationClass,
                                             PVOID information, ULONG length) {
  EtwCapture* self = g_active;
  if (self == nullptr) return ERROR_INVALID_PARAMETER;
  self->calls_.push_back(EtwCallKind::SetInformation);
  // The class is kept as an int; bytes are copied only for non-null information, with the caller's
  // length taken as given.
  EtwSetInformation record{handle, static_cast<int>(informationClass), {}};
  if (information != nullptr) {
    const auto* bytes = static_cast<const uint8_t*>(information);
    record.bytes.assign(bytes, bytes + length);
  }
  self->setInformations_.push_back(std::move(record));
  return ERROR_SUCCESS;
}

ULONG WINAPI EtwCapture::FakeWriteTransfer(REGHANDLE handle, PCEVENT_DESCRIPTOR descriptor,
                                            LPCGUID activityId, LPCGUID relatedActivityId, ULONG count,
                                            PEVENT_DATA_DESCRIPTOR data) {
  EtwCapture* self = g_active;
  if (self == nullptr) return ERROR_INVALID_PARAMETER;
  self->calls_.push_back(EtwCallKind::Write);
  EtwEvent event{};
  event.handle = handle;
  if (descriptor != nullptr) event.descriptor = *descriptor;
  event.activityIdNull = activityId == nullptr;
  event.relatedActivityIdNull = relatedActivityId == nullptr;
  // The caller's count is kept even when data is null and no descriptors are read.
  event.count = count;
  for (ULONG i = 0; data != nullptr && i < count; ++i) {
    EtwDataItem item;
    // The descriptor's type is the low byte of its reserved word.
    item.type = static_cast<uint8_t>(data[i].Reserved & 0xFF);
    item.size = data[i].Size;
    // The descriptor's pointer is held as a 64-bit integer; a null pointer leaves the bytes empty
    // while its size is still recorded.
    const auto* bytes = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(data[i].Ptr));
    if (bytes != nullptr) item.bytes.assign(bytes, bytes + data[i].Size);
    event.data.push_back(std::move(item));
  }
  self->events_.push_back(std::move(event));
  return ERROR_SUCCESS;
}

ULONG WINAPI EtwCapture::FakeUnregister(REGHANDLE handle) {
  EtwCapture* self = g_active;
  if (self == nullptr) return ERROR_INVALID_PARAMETER;
  self->calls_.push_back(EtwCallKind::Unregister);
  // Every handle is recorded, whether or not a registration gave it out.
  self->unregistrations_.push_back(handle);
  return ERROR_SUCCESS;
}

}  // namespace testing_support
