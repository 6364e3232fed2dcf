#include "locator/client_activation.h"

#include "common/fail_fast.h"
#include "common/hresult.h"
#include "common/unique_owner.h"
#include "locator/path_text.h"

namespace locator {
namespace {

using common::HresultFromWin32;

constexpr wchar_t kHexDigits[] = L"0123456789ABCDEF";

// The HRESULT as eight hex digits, most significant first; empty when no
// storage could be had.
void WriteHresultDigits(HRESULT hr) {
  WideStringBuffer digits;
  const uint32_t value = static_cast<uint32_t>(hr);
  (void)FormatHexBytes(&value, sizeof(value), true, digits);
  OutputDebugStringW(digits.Data() != nullptr ? digits.Data() : L"");
}

// The converted last error of a call that failed. A failure that leaves no
// error code would convert to a success, and the attempt would then wait for
// a report that never comes: it is reported as E_FAIL instead.
HRESULT FailureFromLastError() {
  const HRESULT hr = HresultFromWin32(GetLastError());
  return FAILED(hr) ? hr : E_FAIL;
}

}  // namespace

bool FormatHexBytes(const void* bytes, size_t count, bool reversed, WideStringBuffer& out) {
  const uint64_t digits = 2 * static_cast<uint64_t>(count);
  const bool ok = out.Reserve(digits);
  // Refused when the reservation failed, so nothing below is written then.
  (void)out.SetLength(digits);
  const auto* in = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < count; ++i) {
    const size_t p = reversed ? count - 1 - i : i;
    (void)out.SetAt(2 * p, kHexDigits[in[i] >> 4]);
    (void)out.SetAt(2 * p + 1, kHexDigits[in[i] & 0x0F]);
  }
  return ok;
}

HRESULT ActivateClientLibrary(const wchar_t* path, bool flag, int32_t runtimeKind,
                              const wchar_t* userDataFolder, IUnknown* environmentOptions,
                              ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // The attempt always hands over the absolute path that CheckClientLibrary
  // tested; a missing or relative one is a caller's bug. A relative path
  // would go to the loader's search and could load another file than the
  // one that was tested.
  if (path == nullptr || !IsAbsolutePath(WideStringView(path))) common::FailFast();

  // A full path is loaded from exactly there: no search order applies.
  common::UniqueModule module(LoadLibraryW(path));
  if (!module) {
    const HRESULT hr = FailureFromLastError();
    OutputDebugStringW(L"WebView2: CoreWebView2Environment failed when trying to LoadLibrary: hr=0x");
    WriteHresultDigits(hr);
    OutputDebugStringW(L" path=");
    OutputDebugStringW(path);
    if (hr == HresultFromWin32(ERROR_MOD_NOT_FOUND)) {
      OutputDebugStringW(
          L"\nWebView2: This error (0x8007007E) typically indicates missing binaries or an "
          L"architecture mismatch. Please ensure the correct binaries (norvale_webview2.dll, "
          L"EmbeddedBrowserWebView.dll, etc.) for the target architecture (x86/x64/ARM64) are "
          L"deployed");
    }
    OutputDebugStringW(L"\n");
    return hr;
  }

  HRESULT hr;
  const auto entry = reinterpret_cast<CreateWebViewEnvironmentWithOptionsInternalFn>(
      reinterpret_cast<void*>(GetProcAddress(module.Get(), "CreateWebViewEnvironmentWithOptionsInternal")));
  if (entry != nullptr) {
    hr = entry(flag, runtimeKind, userDataFolder, environmentOptions, handler);
  } else {
    hr = FailureFromLastError();
    OutputDebugStringW(
        L"WebView2: CoreWebView2Environment failed when trying to call into "
        L"EmbeddedBrowserWebView.dll. hr=0x");
    WriteHresultDigits(hr);
    OutputDebugStringW(L"\n");
  }

  // Our reference goes back only when the library itself says it can be
  // unloaded now: it may be running work it started for the request, and a
  // library that counts on its clients asking first does not keep itself
  // loaded meanwhile. One that cannot tell, or says not yet, stays loaded
  // for the process.
  using CanUnloadNowFn = HRESULT(STDAPICALLTYPE*)();
  const auto canUnloadNow = reinterpret_cast<CanUnloadNowFn>(
      reinterpret_cast<void*>(GetProcAddress(module.Get(), "DllCanUnloadNow")));
  if (canUnloadNow == nullptr || canUnloadNow() != S_OK) (void)module.Detach();
  return hr;
}

}  // namespace locator
