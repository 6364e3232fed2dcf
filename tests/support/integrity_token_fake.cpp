/*
 * Answers GetTokenInformation as a medium-integrity token would for TokenIntegrityLevel, and
 * passes every other information class to the real function.
 */
#include "tests/support/integrity_token_fake.h"

#include "common/integrity_label.h"

namespace testing_support {

BOOL WINAPI MediumIntegrityTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS type, LPVOID info, DWORD size,
                                            PDWORD needed) {
  if (type != TokenIntegrityLevel) return GetTokenInformation(token, type, info, size, needed);
  return common::WriteIntegrityLabel(SECURITY_MANDATORY_MEDIUM_RID, info, size, needed);
}

}  // namespace testing_support
