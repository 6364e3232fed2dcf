// A stand-in for GetTokenInformation that answers medium integrity (0x2000),
// as the token of an ordinary user does. Wine's tokens are always at high
// integrity; a test patches this into the import table of the module under
// test to see what an ordinary application sees.
#pragma once

#include <windows.h>

namespace testing_support {

// TokenIntegrityLevel gets a label with the medium integrity level, laid out
// as the system lays it out; every other class goes to the real function.
BOOL WINAPI MediumIntegrityTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS type, LPVOID info, DWORD size,
                                            PDWORD needed);

}  // namespace testing_support
