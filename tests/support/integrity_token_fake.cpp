#include "tests/support/integrity_token_fake.h"

namespace testing_support {

BOOL WINAPI MediumIntegrityTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS type, LPVOID info, DWORD size,
                                            PDWORD needed) {
  if (type != TokenIntegrityLevel) return GetTokenInformation(token, type, info, size, needed);
  const DWORD total = sizeof(TOKEN_MANDATORY_LABEL) + GetSidLengthRequired(1);
  *needed = total;
  if (info == nullptr || size < total) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto* label = static_cast<TOKEN_MANDATORY_LABEL*>(info);
  auto* sid = reinterpret_cast<PSID>(label + 1);
  SID_IDENTIFIER_AUTHORITY authority = SECURITY_MANDATORY_LABEL_AUTHORITY;
  InitializeSid(sid, &authority, 1);
  *GetSidSubAuthority(sid, 0) = SECURITY_MANDATORY_MEDIUM_RID;
  label->Label.Sid = sid;
  label->Label.Attributes = SE_GROUP_INTEGRITY;
  return TRUE;
}

}  // namespace testing_support
