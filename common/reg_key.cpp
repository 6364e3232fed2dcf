/*
 * Reads registry values into a RegistryText's fixed buffer and then measures the byte count the
 * read reported, so every text read keeps one length rule; DWORD reads hand a four-byte buffer
 * straight to RegGetValueW.
 */
#include "common/reg_key.h"

namespace common {

bool RegistryText::Measure(DWORD bytes) {
  bytes_ = bytes;
  // The text never reaches past the array, whatever size came back.
  uint64_t units = bytes / sizeof(wchar_t);
  // A reported size larger than the buffer is clamped to its 260 units, so the terminator check
  // below never reads past the array.
  if (units > kBytes / sizeof(wchar_t)) units = kBytes / sizeof(wchar_t);
  // For example, 520 bytes ending in a NUL give 260 units, less the terminator 259, which is
  // accepted; 520 bytes with no NUL stay at 260 and fail. A count of 7 bytes gives 3 units.
  if (units > 0 && units_[units - 1] == L'\0') --units;
  length_ = units;
  return units <= kMaxLength;
}

LSTATUS RegKey::Open(HKEY root, const wchar_t* subkey, REGSAM access) {
  // Any key held before is closed first, so a failed open leaves the object holding nothing.
  Reset();
  HKEY key = nullptr;
  const LSTATUS status = RegOpenKeyExW(root, subkey, 0, access, &key);
  if (status == ERROR_SUCCESS) Attach(key);
  return status;
}

LSTATUS RegKey::ReadText(HKEY key, const wchar_t* name, RegistryText& text) {
  DWORD size = RegistryText::kBytes;
  const LSTATUS status = RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, text.units_, &size);
  if (status != ERROR_SUCCESS) return status;
  return text.Measure(size) ? ERROR_SUCCESS : ERROR_MORE_DATA;
}

LSTATUS RegKey::ReadAnyAsText(HKEY key, const wchar_t* name, RegistryText& text) {
  DWORD size = RegistryText::kBytes;
  const LSTATUS status =
      RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text.units_), &size);
  if (status != ERROR_SUCCESS) return status;
  // A reported size beyond the buffer is refused outright rather than clamped by Measure.
  if (size > RegistryText::kBytes) return ERROR_MORE_DATA;
  return text.Measure(size) ? ERROR_SUCCESS : ERROR_MORE_DATA;
}

LSTATUS RegKey::ReadDword(HKEY key, const wchar_t* name, DWORD& number) {
  DWORD size = sizeof(number);
  return RegGetValueW(key, nullptr, name, RRF_RT_REG_DWORD, nullptr, &number, &size);
}

RegistryValueKind RegKey::ReadTextOrDword(HKEY key, const wchar_t* name, DWORD& number, RegistryText& text) {
  // The DWORD read comes first; any failure there, a value of another type included, falls through
  // to the text read, and None means neither succeeded.
  if (ReadDword(key, name, number) == ERROR_SUCCESS) return RegistryValueKind::Number;
  if (ReadText(key, name, text) == ERROR_SUCCESS) return RegistryValueKind::Text;
  return RegistryValueKind::None;
}

}  // namespace common
