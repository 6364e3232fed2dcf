/*
 * Builds the label-then-SID buffer GetTokenInformation fills for TokenIntegrityLevel, reporting
 * the needed size before any check, so callers can ask once for the size and then again with a
 * buffer.
 */
#include "common/integrity_label.h"

namespace common {

BOOL WriteIntegrityLabel(DWORD rid, void* buffer, DWORD size, DWORD* needed, BYTE subAuthorities) {
  const DWORD total = static_cast<DWORD>(sizeof(TOKEN_MANDATORY_LABEL) + GetSidLengthRequired(subAuthorities));
  if (needed != nullptr) *needed = total;
  if (buffer == nullptr || size < total) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto* label = static_cast<TOKEN_MANDATORY_LABEL*>(buffer);
  PSID sid = label + 1;
  SID_IDENTIFIER_AUTHORITY authority = SECURITY_MANDATORY_LABEL_AUTHORITY;
  InitializeSid(sid, &authority, subAuthorities);
  // The level goes into the last sub-authority; with zero sub-authorities there is no slot, so the
  // SID carries no level.
  if (subAuthorities > 0) *GetSidSubAuthority(sid, subAuthorities - 1u) = rid;
  label->Label.Sid = sid;
  label->Label.Attributes = SE_GROUP_INTEGRITY;
  return TRUE;
}

}  // namespace common
