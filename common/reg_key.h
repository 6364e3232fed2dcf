// An open registry key and the value reads the code needs. Every read goes
// through one buffer size, 520 bytes: at most 259 code units of text and the
// terminator.
#pragma once

#include <windows.h>

#include <cstdint>

#include "common/unique_owner.h"

namespace common {

// The text of one value read through the 520-byte buffer. Registry data need
// not end in a terminator and a value may fill all 520 bytes, so the text is
// measured by the byte count the read reported, never by a terminator; the
// extra code unit after the 520 bytes keeps the array terminated whatever the
// value held.
class RegistryText {
 public:
  static constexpr DWORD kBytes = 520;
  // The longest text a value may hold, terminated or not.
  static constexpr uint64_t kMaxLength = kBytes / sizeof(wchar_t) - 1;

  // The code units, NUL-terminated somewhere at or after Length().
  const wchar_t* Data() const { return units_; }
  // Every code unit the value stored, less one final NUL when it ends in one
  // (its terminator): a value stored without a terminator counts in full. An
  // odd last byte is no code unit.
  uint64_t Length() const { return length_; }
  // The byte count the read reported.
  DWORD Bytes() const { return bytes_; }

 private:
  friend class RegKey;
  // False when the text is longer than kMaxLength.
  bool Measure(DWORD bytes);

  wchar_t units_[kBytes / sizeof(wchar_t) + 1] = {};
  DWORD bytes_ = 0;
  uint64_t length_ = 0;
};

// What a text-or-number read found.
enum class RegistryValueKind { None, Number, Text };

class RegKey : public UniqueOwner<RegKeyTraits> {
 public:
  // RegOpenKeyExW; returns its status and holds the key on success (and
  // nothing otherwise).
  LSTATUS Open(HKEY root, const wchar_t* subkey, REGSAM access);

  // The reads come in two forms: on a key this object holds, and on any open
  // key the caller lends.

  // The text reads answer ERROR_MORE_DATA for a text longer than
  // RegistryText::kMaxLength, whether it was stored with a terminator or not.

  // A REG_SZ value (RegGetValueW, RRF_RT_REG_SZ).
  LSTATUS ReadText(const wchar_t* name, RegistryText& text) const { return ReadText(Get(), name, text); }
  static LSTATUS ReadText(HKEY key, const wchar_t* name, RegistryText& text);

  // A value of any type taken as text (RegQueryValueExW).
  LSTATUS ReadAnyAsText(const wchar_t* name, RegistryText& text) const { return ReadAnyAsText(Get(), name, text); }
  static LSTATUS ReadAnyAsText(HKEY key, const wchar_t* name, RegistryText& text);

  // A REG_DWORD value (RegGetValueW, RRF_RT_REG_DWORD).
  LSTATUS ReadDword(const wchar_t* name, DWORD& number) const { return ReadDword(Get(), name, number); }
  static LSTATUS ReadDword(HKEY key, const wchar_t* name, DWORD& number);

  // A REG_DWORD value into `number`, else a REG_SZ value into `text`.
  static RegistryValueKind ReadTextOrDword(HKEY key, const wchar_t* name, DWORD& number, RegistryText& text);
};

}  // namespace common
