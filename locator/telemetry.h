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

void TraceCreateEnvironmentError(HRESULT hr, bool clientDllFound, bool installedRuntime);
void TraceDowngradeVersionPolicy(const char* message, const wchar_t* detail, bool applied);

void NTAPI ProviderEnableCallback(LPCGUID sourceId, ULONG controlCode, UCHAR level,
                                  ULONGLONG matchAnyKeyword, ULONGLONG matchAllKeyword,
                                  PEVENT_FILTER_DESCRIPTOR filterData, PVOID context);

}  // namespace locator
