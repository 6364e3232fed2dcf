// Minimal identity; replaced by the application identity work.
#include "locator/app_identity.h"
namespace locator {
HRESULT QueryAppUserModelId(WideStringBuffer& buffer) { buffer.Clear(); return E_NOTIMPL; }
void GetExecutableFileName(WideStringBuffer& buffer) { buffer.Clear(); }
bool IsHighIntegrityProcess() { return true; }
}  // namespace locator
