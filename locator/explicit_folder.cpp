// Minimal resolution; replaced by the explicit folder work.
#include "locator/explicit_folder.h"
namespace locator {
HRESULT ResolveExplicitBrowserFolder(const wchar_t*, WideStringBuffer&) { return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND); }
bool CheckClientLibrary(WideStringBuffer&) { return false; }
HRESULT GetModulePath(HMODULE, WideStringBuffer& path) { path.Clear(); return E_FAIL; }
}  // namespace locator
