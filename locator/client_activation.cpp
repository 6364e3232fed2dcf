// Minimal activation; replaced by the client library activation work.
#include "locator/client_activation.h"
namespace locator {
HRESULT ActivateClientLibrary(const wchar_t*, bool, int32_t, const wchar_t*, IUnknown*,
                              ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*) {
  return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
}
bool FormatHexBytes(const void*, size_t, bool, WideStringBuffer& out) { out.Clear(); return false; }
}  // namespace locator
