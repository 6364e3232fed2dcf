// What GetTokenInformation writes for TokenIntegrityLevel, for code that must
// answer in its place: the doctor assuming another integrity level, and tests
// of what a process at a given level sees (Wine's tokens are always high).
#pragma once

#include <windows.h>

namespace common {

// Writes a TOKEN_MANDATORY_LABEL whose SID's last sub-authority is `rid`, laid
// out as the system lays it out: the label first, the SID after it in the same
// buffer. `*needed` (when given) receives the size; a missing or short buffer
// fails with ERROR_INSUFFICIENT_BUFFER. A SID of no sub-authorities carries no
// level at all.
BOOL WriteIntegrityLabel(DWORD rid, void* buffer, DWORD size, DWORD* needed, BYTE subAuthorities = 1);

}  // namespace common
