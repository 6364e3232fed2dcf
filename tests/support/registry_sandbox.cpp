/*
 * Records just enough to undo what a test writes: for each key path it creates, the topmost
 * component that did not exist, and for each value written under a key that already existed, that
 * value. Clear removes the values first and then the created keys with all their contents, each
 * list newest first, and the destructor calls Clear. Every operation passes the view's WOW64 flag,
 * so a Wow64_32 key and a Native key with the same path are tracked apart.
 */
#include "tests/support/registry_sandbox.h"

namespace testing_support {
namespace {

// Native asks for the 64-bit view explicitly, so a 32-bit and a 64-bit test process reach the same
// keys.
REGSAM ViewFlag(RegistryView view) { return view == RegistryView::Wow64_32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY; }

bool KeyExists(HKEY hive, const std::wstring& key, RegistryView view) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(hive, key.c_str(), 0, KEY_READ | ViewFlag(view), &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}

}  // namespace

StoredValue Sz(const std::wstring& text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.c_str());
  // The terminator is included: "ab" gives 6 bytes.
  return {REG_SZ, std::vector<uint8_t>(p, p + (text.size() + 1) * sizeof(wchar_t))};
}

StoredValue Raw(DWORD type, std::vector<uint8_t> bytes) { return {type, std::move(bytes)}; }

StoredValue Dword(DWORD number) {
  const auto* p = reinterpret_cast<const uint8_t*>(&number);
  return {REG_DWORD, std::vector<uint8_t>(p, p + sizeof(number))};
}

RegistrySandbox::~RegistrySandbox() { Clear(); }

HKEY RegistrySandbox::OpenOrCreate(HKEY hive, const std::wstring& key, RegistryView view) {
  // Remember the topmost component that does not exist yet: removing it
  // removes everything this sandbox added below it.
  bool recorded = false;
  // Walks the prefixes ending at each backslash, the last being the whole key: "A\B\C" tries "A",
  // then "A\B", then "A\B\C", and stops at the first one that is missing.
  for (size_t pos = 0; pos != std::wstring::npos;) {
    pos = key.find(L'\\', pos + 1);
    const std::wstring prefix = key.substr(0, pos);
    if (!KeyExists(hive, prefix, view)) {
      bool covered = false;
      for (const auto& c : created_) {
        // A record is skipped when an earlier created key of the same hive and view is this prefix
        // or one of its ancestors, so that nothing is deleted twice.
        if (c.hive == hive && c.view == view && prefix.compare(0, c.key.size(), c.key) == 0 &&
            (prefix.size() == c.key.size() || prefix[c.key.size()] == L'\\')) {
          covered = true;
        }
      }
      if (!covered) created_.push_back({hive, prefix, view});
      recorded = true;
      break;
    }
  }
  (void)recorded;
  HKEY h = nullptr;
  if (RegCreateKeyExW(hive, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | ViewFlag(view), nullptr, &h, nullptr) !=
      ERROR_SUCCESS) {
    return nullptr;
  }
  return h;
}

bool RegistrySandbox::CreateKey(HKEY hive, const std::wstring& key, RegistryView view) {
  HKEY h = OpenOrCreate(hive, key, view);
  if (h == nullptr) return false;
  RegCloseKey(h);
  return true;
}

bool RegistrySandbox::SetRaw(HKEY hive, const std::wstring& key, const std::wstring& name, DWORD type,
                             const void* data, DWORD size, RegistryView view) {
  // This is checked before OpenOrCreate, which would create the key. Values under a key this
  // sandbox created go away with that key, so only values under other keys are recorded, whether
  // or not the write succeeds.
  const bool existed = KeyExists(hive, key, view);
  HKEY h = OpenOrCreate(hive, key, view);
  if (h == nullptr) return false;
  const LSTATUS status = RegSetValueExW(h, name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(h);
  if (existed) written_.push_back({hive, key, name, view});
  return status == ERROR_SUCCESS;
}

bool RegistrySandbox::SetString(HKEY hive, const std::wstring& key, const std::wstring& name,
                                const std::wstring& value, RegistryView view) {
  return SetRaw(hive, key, name, REG_SZ, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)),
                view);
}

bool RegistrySandbox::SetDword(HKEY hive, const std::wstring& key, const std::wstring& name, DWORD value,
                               RegistryView view) {
  return SetRaw(hive, key, name, REG_DWORD, &value, sizeof(value), view);
}

void RegistrySandbox::Clear() {
  for (auto it = written_.rbegin(); it != written_.rend(); ++it) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(it->hive, it->key.c_str(), 0, KEY_SET_VALUE | ViewFlag(it->view), &h) == ERROR_SUCCESS) {
      RegDeleteValueW(h, it->name.c_str());
      RegCloseKey(h);
    }
  }
  written_.clear();
  // Deletes the key's contents and then the key itself in its view.
  for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(it->hive, it->key.c_str(), 0, KEY_ALL_ACCESS | ViewFlag(it->view), &h) == ERROR_SUCCESS) {
      RegDeleteTreeW(h, nullptr);
      RegCloseKey(h);
    }
    RegDeleteKeyExW(it->hive, it->key.c_str(), ViewFlag(it->view), 0);
  }
  created_.clear();
}

}  // namespace testing_support
