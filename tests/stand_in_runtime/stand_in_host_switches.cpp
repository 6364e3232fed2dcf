// Failures a host can ask of the stand-in without its journal or switches:
// environment variables of the host's process, read at each request, so a
// host author can see what the host does when a creation fails late or the
// browser's process fails (docs/test-double.md says how).
#include "tests/stand_in_runtime/stand_in_runtime.h"

#include <stdlib.h>

namespace stand_in {
namespace {

// The variable's value as a number (decimal, or hexadecimal after 0x);
// false when it is not set or not exactly a number.
bool ReadNumber(const wchar_t* name, unsigned long* value) {
  wchar_t text[32];
  const DWORD length = GetEnvironmentVariableW(name, text, ARRAYSIZE(text));
  if (length == 0 || length >= ARRAYSIZE(text)) return false;
  wchar_t* end = nullptr;
  *value = wcstoul(text, &end, 0);
  return end != text && *end == L'\0';
}

}  // namespace

HRESULT HostCreationFailure() {
  unsigned long value = 0;
  if (!ReadNumber(kStandInCreationFailureVariable, &value)) return S_OK;
  const auto result = static_cast<HRESULT>(value);
  return FAILED(result) ? result : S_OK;
}

bool HostProcessFailure(INT32* kind) {
  unsigned long value = 0;
  if (!ReadNumber(kStandInProcessFailureVariable, &value)) return false;
  *kind = static_cast<INT32>(value);
  return true;
}

}  // namespace stand_in
