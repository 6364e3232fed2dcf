// ETW events of the locator, in the self-describing TraceLogging format, sent
// through a provider registered just before and unregistered right after each.
#pragma once

#include <windows.h>
#include <evntprov.h>

#include <cstdint>

namespace locator {

// Process-wide provider record, in the published TraceLogging layout.
struct TelemetryProvider {
  uint32_t levelPlusOne;
  const char* metadata;
  uint64_t keywordAny;
  uint64_t keywordAll;
  REGHANDLE registrationHandle;
  void* chainedCallback;
  void* chainedContext;
};

// The provider "Microsoft.MSEdgeWebView.Loader": the name-based ETW GUID of
// that name, {951DDD7E-F2FF-5B3F-7137-E2F1A0DD9804}.
inline constexpr GUID kTelemetryProviderId = {
    0x951DDD7E, 0xF2FF, 0x5B3F, {0x71, 0x37, 0xE2, 0xF1, 0xA0, 0xDD, 0x98, 0x04}};

// One event for a failed attempt: its result, whether a client library path
// had been found, and whether discovery (not an explicit folder) found it.
void TraceCreateEnvironmentError(HRESULT hr, bool clientDllFound, bool installedRuntime);
// One event for each outcome of the DowngradeVersion policy. A null message
// or detail goes out as an empty string.
void TraceDowngradeVersionPolicy(const char* message, const wchar_t* detail, bool applied);

// The enable callback given to EventRegister; `context` is the provider record.
void NTAPI ProviderEnableCallback(LPCGUID sourceId, ULONG controlCode, UCHAR level,
                                  ULONGLONG matchAnyKeyword, ULONGLONG matchAllKeyword,
                                  PEVENT_FILTER_DESCRIPTOR filterData, PVOID context);

}  // namespace locator
