/*
 * Reads registry values and environment variables whole, whatever their type or length, and
 * renders registry data as text. ReadRawValue retries until one read returns all the data.
 * DescribeValue turns the bytes into text by type, and RegistryTypeName names the type for
 * display.
 */
#include "registry_values.h"

#include <cstring>
#include <cwchar>

namespace doctor {

std::optional<RawValue> ReadRawValue(HKEY hive, const std::wstring& keyPath, const std::wstring& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(hive, keyPath.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return std::nullopt;
  RawValue value;
  DWORD size = 0;
  // This first query, with no buffer, only fetches the type and the size needed; a missing value
  // fails here.
  LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &value.type, nullptr, &size);
  // The value may grow between the two reads; a few rounds settle it.
  for (int round = 0; status == ERROR_SUCCESS && round < 4; ++round) {
    value.data.resize(size);
    status = RegQueryValueExW(key, name.c_str(), nullptr, &value.type, value.data.data(), &size);
    // After a successful read, the buffer is trimmed to the bytes actually returned.
    if (status == ERROR_SUCCESS) value.data.resize(size);
    // On ERROR_MORE_DATA the size now holds the new need, and the buffer is grown for another try,
    // up to four tries.
    if (status != ERROR_MORE_DATA) break;
    status = ERROR_SUCCESS;
  }
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::nullopt;
  return value;
}

const wchar_t* RegistryTypeName(DWORD type) {
  switch (type) {
    case REG_SZ: return L"REG_SZ";
    case REG_EXPAND_SZ: return L"REG_EXPAND_SZ";
    case REG_MULTI_SZ: return L"REG_MULTI_SZ";
    case REG_DWORD: return L"REG_DWORD";
    case REG_QWORD: return L"REG_QWORD";
    case REG_BINARY: return L"REG_BINARY";
    case REG_NONE: return L"REG_NONE";
    default: return L"another type";
  }
}

std::wstring DescribeValue(const RawValue& value) {
  // Only whole UTF-16 units are taken, so an odd last byte is dropped from the text forms.
  const size_t units = value.data.size() / sizeof(wchar_t);
  std::wstring text(units, L'\0');
  if (units != 0) memcpy(text.data(), value.data.data(), units * sizeof(wchar_t));
  switch (value.type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      while (!text.empty() && text.back() == L'\0') text.pop_back();
      return text;
    case REG_MULTI_SZ: {
      while (!text.empty() && text.back() == L'\0') text.pop_back();
      for (wchar_t& unit : text) {
        // "a\0b\0\0" becomes "a;b": trailing terminators go first, then each remaining separator
        // becomes ";".
        if (unit == L'\0') unit = L';';
      }
      return text;
    }
    case REG_DWORD:
      // A DWORD or QWORD of any other length falls through to the hex form.
      if (value.data.size() == sizeof(DWORD)) {
        DWORD number = 0;
        memcpy(&number, value.data.data(), sizeof(number));
        return std::to_wstring(number);
      }
      break;
    case REG_QWORD:
      if (value.data.size() == sizeof(ULONGLONG)) {
        ULONGLONG number = 0;
        memcpy(&number, value.data.data(), sizeof(number));
        return std::to_wstring(number);
      }
      break;
    default:
      break;
  }
  std::wstring hex;
  // At most the first 32 bytes are shown, as "0A 1B", with " ..." when more follow; empty data
  // gives empty text.
  for (size_t i = 0; i < value.data.size() && i < 32; ++i) {
    wchar_t pair[4];
    swprintf(pair, 4, L"%02X", value.data[i]);
    hex += (i == 0 ? L"" : L" ") + std::wstring(pair);
  }
  if (value.data.size() > 32) hex += L" ...";
  return hex;
}

std::optional<std::wstring> EnvironmentValue(const wchar_t* name) {
  if (name == nullptr) return std::nullopt;
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD count = GetEnvironmentVariableW(name, value.data(), size);
  // A count not below the size means the variable grew between the two calls, and this is answered
  // as no value.
  if (count >= size) return std::nullopt;
  value.resize(count);
  return value;
}

}  // namespace doctor
