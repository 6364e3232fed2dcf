// Captures what a module sends to Event Tracing for Windows, by hooking its
// EventRegister, EventSetInformation, EventWriteTransfer and EventUnregister
// imports. The fake EventRegister plays the part of the ETW sessions: it
// hands out a handle and, when the test says a trace enables the provider,
// calls the provider's enable callback with the test's settings before it
// returns, as ETW does.
#pragma once

#include <windows.h>
#include <evntprov.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/scoped_import_hook.h"

namespace testing_support {

// What the imaginary ETW sessions ask of a provider when it registers.
struct EtwEnableSettings {
  bool enabled = false;  // false: no trace enables it, the callback is not called
  UCHAR level = 0;
  ULONGLONG matchAnyKeyword = 0;
  ULONGLONG matchAllKeyword = 0;
};

enum class EtwCallKind { Register, SetInformation, Write, Unregister };

struct EtwRegistration {
  GUID providerId;
  PENABLECALLBACK callback;
  void* context;
  REGHANDLE handleSlotBefore;  // what *RegHandle held when EventRegister was called
  REGHANDLE handle;            // what the fake handed out (0 when it failed)
};

struct EtwSetInformation {
  REGHANDLE handle;
  int informationClass;
  std::vector<uint8_t> bytes;  // copied from the caller's blob
};

struct EtwDataItem {
  uint8_t type;  // 2 provider metadata, 1 event metadata, 0 field data
  uint32_t size;
  std::vector<uint8_t> bytes;  // `size` bytes copied from Ptr
};

struct EtwEvent {
  REGHANDLE handle;
  EVENT_DESCRIPTOR descriptor;
  bool activityIdNull;
  bool relatedActivityIdNull;
  ULONG count;
  std::vector<EtwDataItem> data;

  // The event name held in the event metadata (item 1), or "" without one.
  std::string Name() const;
  // Field `index` (0 for the first field, which is data item 2) read as a
  // value; a field of another size reads as 0 / "" and fails no assertion by
  // itself: tests compare the sizes separately.
  int32_t Int32Field(size_t index) const;
  uint8_t UInt8Field(size_t index) const;
  uint64_t UInt64Field(size_t index) const;
  // Up to the first NUL (or the end of the data).
  std::string AnsiField(size_t index) const;
  std::wstring WideField(size_t index) const;

  // Shorthands for the locator's two events.
  HRESULT Hresult() const { return Int32Field(0); }
  std::string Message() const { return AnsiField(0); }
  std::wstring Detail() const { return WideField(1); }
};

class EtwCapture {
 public:
  // `module`: the module whose imports are hooked (null: the test executable).
  explicit EtwCapture(HMODULE module = nullptr);
  ~EtwCapture();
  EtwCapture(const EtwCapture&) = delete;
  EtwCapture& operator=(const EtwCapture&) = delete;

  // True when all four imports were found and hooked.
  bool Installed() const;

  void SetEnableSettings(const EtwEnableSettings& settings) { settings_ = settings; }
  // Shorthand: a trace enables the provider at `level` with these keywords.
  void EnableAll(UCHAR level, ULONGLONG matchAny, ULONGLONG matchAll = 0) {
    settings_ = {true, level, matchAny, matchAll};
  }
  // Makes EventRegister fail with `error` (0 restores success).
  void FailRegistration(ULONG error) { registerError_ = error; }

  const std::vector<EtwRegistration>& Registrations() const { return registrations_; }
  const std::vector<EtwSetInformation>& SetInformations() const { return setInformations_; }
  const std::vector<EtwEvent>& Events() const { return events_; }
  const std::vector<REGHANDLE>& Unregistrations() const { return unregistrations_; }
  // Every hooked call in the order it happened.
  const std::vector<EtwCallKind>& Calls() const { return calls_; }
  void Clear();

 private:
  static ULONG WINAPI FakeRegister(LPCGUID providerId, PENABLECALLBACK callback, PVOID context,
                                    PREGHANDLE handle);
  static ULONG WINAPI FakeSetInformation(REGHANDLE handle, EVENT_INFO_CLASS informationClass,
                                          PVOID information, ULONG length);
  static ULONG WINAPI FakeWriteTransfer(REGHANDLE handle, PCEVENT_DESCRIPTOR descriptor,
                                         LPCGUID activityId, LPCGUID relatedActivityId, ULONG count,
                                         PEVENT_DATA_DESCRIPTOR data);
  static ULONG WINAPI FakeUnregister(REGHANDLE handle);

  EtwEnableSettings settings_;
  ULONG registerError_ = 0;
  REGHANDLE nextHandle_ = 0x5E7A0001;
  std::vector<EtwRegistration> registrations_;
  std::vector<EtwSetInformation> setInformations_;
  std::vector<EtwEvent> events_;
  std::vector<REGHANDLE> unregistrations_;
  std::vector<EtwCallKind> calls_;
  std::unique_ptr<ScopedImportHook> hooks_[4];
  EtwCapture* previous_ = nullptr;
};

}  // namespace testing_support
