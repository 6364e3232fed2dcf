// Minimal telemetry; replaced by the diagnostics and telemetry work.
#include "locator/telemetry.h"
namespace locator {
void TraceCreateEnvironmentError(HRESULT, bool, bool) {}
void TraceDowngradeVersionPolicy(const char*, const wchar_t*, bool) {}
void NTAPI ProviderEnableCallback(LPCGUID, ULONG, UCHAR, ULONGLONG, ULONGLONG, PEVENT_FILTER_DESCRIPTOR, PVOID) {}
}  // namespace locator
