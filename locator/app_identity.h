// What the policies key on: the application user model ID, the executable's
// file name, and whether the process runs at high integrity.
#pragma once

#include <windows.h>

#include "locator/wide_string.h"

namespace locator {

// The package's application ID, else the explicit ID the process set; every
// failure leaves the buffer empty.
HRESULT QueryAppUserModelId(WideStringBuffer& buffer);
// Last component of the executable's path; empty on failure.
void GetExecutableFileName(WideStringBuffer& buffer);
// True at integrity 0x3000 or above, and whenever the level cannot be read.
// Asks the token at every call; the override pass keeps its own answer.
bool IsHighIntegrityProcess();

}  // namespace locator
