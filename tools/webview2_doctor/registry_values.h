// The doctor's own reads of values the locator did not use: any type, any
// length, shown as a person would want to read them.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace doctor {

struct RawValue {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// The value `name` of the key (no registry view flag, as the policies are
// read); none when the key or the value is missing.
std::optional<RawValue> ReadRawValue(HKEY hive, const std::wstring& keyPath, const std::wstring& name);

// The data as text: the text of a string, the number of a DWORD or QWORD,
// the strings of a multi-string joined by "; ", else hex bytes.
std::wstring DescribeValue(const RawValue& value);

// "REG_SZ", "REG_DWORD", ...
const wchar_t* RegistryTypeName(DWORD type);

// The variable's text; none when it is not defined.
std::optional<std::wstring> EnvironmentValue(const wchar_t* name);

}  // namespace doctor
