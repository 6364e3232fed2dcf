#include "locator/telemetry.h"

#include <cstring>
#include <cwchar>

#include "common/once_value.h"

namespace locator {
namespace {

// Provider metadata: total size, the provider name, and one trait that puts
// the provider in its group {4F50731A-89CF-4782-B3E0-DCE8C90476BA}.
constexpr char kProviderMetadata[] =
    "\x34\x00"                                   // total size 52
    "Microsoft.MSEdgeWebView.Loader\0"           // name with its NUL
    "\x13\x00"                                   // trait size 19
    "\x01"                                       // trait type: provider group
    "\x1A\x73\x50\x4F" "\xCF\x89" "\x82\x47"     // group GUID in memory order
    "\xB3\xE0\xDC\xE8\xC9\x04\x76\xBA";

// Event metadata: total size, tag 0, the event name, then per field its name,
// its in-type (high bit: an out-type follows) and the out-type.
constexpr char kCreateEnvironmentErrorMetadata[] =
    "\x5F\x00"                                   // total size 95
    "\x00"                                       // tags
    "CreateWebViewEnvironmentError\0"
    "HRESULT\0" "\x87\x0F"                       // signed 32-bit, shown as HRESULT
    "ClientDllFound\0" "\x84\x03"                // unsigned 8-bit, shown as boolean
    "InstalledRuntime\0" "\x84\x03"
    "PartA_PrivTags\0" "\x0A";                   // unsigned 64-bit

constexpr char kDowngradeVersionPolicyMetadata[] =
    "\x45\x00"                                   // total size 69
    "\x00"                                       // tags
    "DowngradeVersionPolicy\0"
    "Message\0" "\x02"                           // ANSI string
    "Detail\0" "\x01"                            // UTF-16 string
    "Applied\0" "\x84\x03"                       // unsigned 8-bit, shown as boolean
    "PartA_PrivTags\0" "\x0A";                   // unsigned 64-bit

// The literal's own terminating NUL is not part of a blob.
constexpr size_t kProviderMetadataSize = sizeof(kProviderMetadata) - 1;
constexpr size_t kCreateEnvironmentErrorMetadataSize = sizeof(kCreateEnvironmentErrorMetadata) - 1;
constexpr size_t kDowngradeVersionPolicyMetadataSize = sizeof(kDowngradeVersionPolicyMetadata) - 1;

static_assert(kProviderMetadataSize == 52, "provider metadata is 52 bytes");
static_assert(kCreateEnvironmentErrorMetadataSize == 95, "error event metadata is 95 bytes");
static_assert(kDowngradeVersionPolicyMetadataSize == 69, "policy event metadata is 69 bytes");
static_assert(kProviderMetadata[0] == kProviderMetadataSize, "provider metadata states its size");
static_assert(kCreateEnvironmentErrorMetadata[0] == kCreateEnvironmentErrorMetadataSize,
              "error event metadata states its size");
static_assert(kDowngradeVersionPolicyMetadata[0] == kDowngradeVersionPolicyMetadataSize,
              "policy event metadata states its size");

constexpr ULONGLONG kKeyword = 0x0000400000000000ull;
constexpr UCHAR kTraceLoggingChannel = 11;
constexpr UCHAR kLevelError = 2;
constexpr UCHAR kLevelWarning = 3;
constexpr UCHAR kLevelInformational = 4;
// Privacy tag carried by every event of this provider.
constexpr uint64_t kPartAPrivacyTags = 0x0000000001000000ull;

constexpr ULONG kControlCodeDisable = 0;
constexpr ULONG kControlCodeEnable = 1;
constexpr EVENT_INFO_CLASS kProviderTraits = static_cast<EVENT_INFO_CLASS>(2);

constexpr UCHAR kDataProviderMetadata = 2;
constexpr UCHAR kDataEventMetadata = 1;
constexpr UCHAR kDataField = 0;

constexpr EVENT_DESCRIPTOR MakeDescriptor(UCHAR level) {
  return EVENT_DESCRIPTOR{0, 0, kTraceLoggingChannel, level, 0, 0, kKeyword};
}
constexpr EVENT_DESCRIPTOR kCreateEnvironmentErrorEvent = MakeDescriptor(kLevelError);
constexpr EVENT_DESCRIPTOR kPolicyAppliedEvent = MakeDescriptor(kLevelInformational);
constexpr EVENT_DESCRIPTOR kPolicyNotAppliedEvent = MakeDescriptor(kLevelWarning);

// Shared by both events; registered only while one of them is being written.
TelemetryProvider g_provider = {0, kProviderMetadata, 0, 0, 0, nullptr, nullptr};

HMODULE LoadAdvapi32() {
  return LoadLibraryExW(L"ADVAPI32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

EVENT_DATA_DESCRIPTOR DataItem(const void* data, size_t size, UCHAR type) {
  EVENT_DATA_DESCRIPTOR item;
  item.Ptr = static_cast<ULONGLONG>(reinterpret_cast<uintptr_t>(data));
  item.Size = static_cast<ULONG>(size);
  // The type byte is the low byte of the reserved word; the rest stays 0.
  item.Reserved = type;
  return item;
}

bool IsEventEnabled(const TelemetryProvider& provider, UCHAR level) {
  return provider.levelPlusOne > level && (provider.keywordAny & kKeyword) != 0 &&
         (provider.keywordAll & ~kKeyword) == 0;
}

// Registers the provider, writes one event when a trace wants it, and
// unregisters again. `fields` are the event's four values.
void WriteEvent(HMODULE advapi, const EVENT_DESCRIPTOR& descriptor, const char* eventMetadata,
                size_t eventMetadataSize, const EVENT_DATA_DESCRIPTOR (&fields)[4]) {
  // The export lookup only proves that ETW is there; the calls below go
  // through the ordinary imports.
  if (advapi == nullptr || GetProcAddress(advapi, "EventRegister") == nullptr) return;

  TelemetryProvider& provider = g_provider;
  provider.chainedCallback = nullptr;
  provider.chainedContext = nullptr;
  // ETW reports the current enablement through the callback before this
  // returns, so the record's level and keywords are current afterwards.
  if (EventRegister(&kTelemetryProviderId, &ProviderEnableCallback, &provider,
                    &provider.registrationHandle) != ERROR_SUCCESS) {
    // Nothing was registered; keep the record ready for the next event.
    provider.registrationHandle = 0;
    return;
  }
  (void)EventSetInformation(provider.registrationHandle, kProviderTraits,
                            const_cast<char*>(kProviderMetadata), kProviderMetadataSize);

  if (IsEventEnabled(provider, descriptor.Level)) {
    EVENT_DATA_DESCRIPTOR data[6] = {
        DataItem(kProviderMetadata, kProviderMetadataSize, kDataProviderMetadata),
        DataItem(eventMetadata, eventMetadataSize, kDataEventMetadata),
        fields[0], fields[1], fields[2], fields[3],
    };
    (void)EventWriteTransfer(provider.registrationHandle, &descriptor, nullptr, nullptr, 6, data);
  }

  const REGHANDLE handle = provider.registrationHandle;
  provider.levelPlusOne = 0;
  provider.registrationHandle = 0;
  (void)EventUnregister(handle);
}

}  // namespace

void TraceCreateEnvironmentError(HRESULT hr, bool clientDllFound, bool installedRuntime) {
  // Loaded from the system folder on first use and kept for the process.
  static common::OnceValue<HMODULE> advapiOnce;
  const HMODULE advapi = advapiOnce.Get(LoadAdvapi32);

  const int32_t result = hr;
  const uint8_t found = clientDllFound ? 1 : 0;
  const uint8_t installed = installedRuntime ? 1 : 0;
  const uint64_t privacyTags = kPartAPrivacyTags;
  const EVENT_DATA_DESCRIPTOR fields[4] = {
      DataItem(&result, sizeof(result), kDataField),
      DataItem(&found, sizeof(found), kDataField),
      DataItem(&installed, sizeof(installed), kDataField),
      DataItem(&privacyTags, sizeof(privacyTags), kDataField),
  };
  WriteEvent(advapi, kCreateEnvironmentErrorEvent, kCreateEnvironmentErrorMetadata,
             kCreateEnvironmentErrorMetadataSize, fields);
}

void TraceDowngradeVersionPolicy(const char* message, const wchar_t* detail, bool applied) {
  // This operation's own handle, loaded from the system folder on first use.
  static common::OnceValue<HMODULE> advapiOnce;
  const HMODULE advapi = advapiOnce.Get(LoadAdvapi32);

  // An absent text is still a field: the empty string with its NUL.
  const char* messageText = message != nullptr ? message : "";
  const wchar_t* detailText = detail != nullptr ? detail : L"";
  const uint8_t appliedValue = applied ? 1 : 0;
  const uint64_t privacyTags = kPartAPrivacyTags;
  const EVENT_DATA_DESCRIPTOR fields[4] = {
      DataItem(messageText, strlen(messageText) + 1, kDataField),
      DataItem(detailText, (wcslen(detailText) + 1) * sizeof(wchar_t), kDataField),
      DataItem(&appliedValue, sizeof(appliedValue), kDataField),
      DataItem(&privacyTags, sizeof(privacyTags), kDataField),
  };
  WriteEvent(advapi, applied ? kPolicyAppliedEvent : kPolicyNotAppliedEvent,
             kDowngradeVersionPolicyMetadata, kDowngradeVersionPolicyMetadataSize, fields);
}

void NTAPI ProviderEnableCallback(LPCGUID /*sourceId*/, ULONG controlCode, UCHAR level,
                                  ULONGLONG matchAnyKeyword, ULONGLONG matchAllKeyword,
                                  PEVENT_FILTER_DESCRIPTOR /*filterData*/, PVOID context) {
  if (context == nullptr) return;
  auto* provider = static_cast<TelemetryProvider*>(context);
  if (controlCode == kControlCodeEnable) {
    // Level 0 asks for every level.
    provider->levelPlusOne = level != 0 ? level + 1u : 256u;
    provider->keywordAny = matchAnyKeyword;
    provider->keywordAll = matchAllKeyword;
  } else if (controlCode == kControlCodeDisable) {
    provider->levelPlusOne = 0;
  }
  // Other codes (such as a capture-state request) leave the record alone.
}

}  // namespace locator
