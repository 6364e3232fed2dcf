// Creates the registry keys a test needs, in either hive and either registry
// view, and removes every key it created when it goes out of scope. Keys that
// existed before are left in place; only values written to them are removed.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

enum class RegistryView { Native, Wow64_32 };

// A value as a test stores it: text with its terminator, or raw bytes of any
// type (for malformed data).
struct StoredValue {
  DWORD type;
  std::vector<uint8_t> bytes;
};
StoredValue Sz(const std::wstring& text);
StoredValue Raw(DWORD type, std::vector<uint8_t> bytes);
StoredValue Dword(DWORD number);

class RegistrySandbox {
 public:
  RegistrySandbox() = default;
  ~RegistrySandbox();
  RegistrySandbox(const RegistrySandbox&) = delete;
  RegistrySandbox& operator=(const RegistrySandbox&) = delete;

  // Each returns true on success; the key path is created as needed.
  bool SetString(HKEY hive, const std::wstring& key, const std::wstring& name, const std::wstring& value,
                 RegistryView view = RegistryView::Native);
  bool SetDword(HKEY hive, const std::wstring& key, const std::wstring& name, DWORD value,
                RegistryView view = RegistryView::Native);
  // Raw data of any type, for malformed values (no terminator, odd sizes).
  bool SetRaw(HKEY hive, const std::wstring& key, const std::wstring& name, DWORD type, const void* data,
              DWORD size, RegistryView view = RegistryView::Native);
  bool Set(HKEY hive, const std::wstring& key, const std::wstring& name, const StoredValue& value,
           RegistryView view = RegistryView::Native) {
    return SetRaw(hive, key, name, value.type, value.bytes.data(), static_cast<DWORD>(value.bytes.size()), view);
  }
  bool CreateKey(HKEY hive, const std::wstring& key, RegistryView view = RegistryView::Native);
  // Removes everything created so far.
  void Clear();

 private:
  struct Created {
    HKEY hive;
    std::wstring key;
    RegistryView view;
  };
  struct Written {
    HKEY hive;
    std::wstring key;
    std::wstring name;
    RegistryView view;
  };
  HKEY OpenOrCreate(HKEY hive, const std::wstring& key, RegistryView view);

  std::vector<Created> created_;  // topmost keys this sandbox created
  std::vector<Written> written_;  // values written under keys that existed before
};

}  // namespace testing_support
