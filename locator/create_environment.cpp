// Minimal entry; replaced by the locator entry work.
#include "locator/create_environment.h"
namespace locator {
HRESULT CreateEnvironmentWithOptions(const wchar_t*, const wchar_t*, IUnknown*,
                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  return handler == nullptr ? E_POINTER : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}
}  // namespace locator
