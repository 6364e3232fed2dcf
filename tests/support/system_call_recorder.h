// Records, and passes on to the real functions, the operating-system calls a
// creation costs: environment reads, registry opens and reads, file probes and
// library loads of one module (null: the test executable). Directory creation
// counts as a file-system call too.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/scoped_import_hook.h"

namespace testing_support {

struct RecordedCall {
  std::string function;  // e.g. "RegOpenKeyExW"
  HKEY root = nullptr;   // registry: the predefined hive the key lies under, when known
  std::wstring path;     // registry: key path below the hive; files and libraries: the path
  std::wstring name;     // environment variable or registry value name
  DWORD flags = 0;       // registry: the access mask; LoadLibraryExW: its flags
  LONG result = 0;       // registry: the status; others: 0 on success, else the last error
};

class SystemCallRecorder {
 public:
  explicit SystemCallRecorder(HMODULE module = nullptr);
  ~SystemCallRecorder();
  SystemCallRecorder(const SystemCallRecorder&) = delete;
  SystemCallRecorder& operator=(const SystemCallRecorder&) = delete;

  const std::vector<RecordedCall>& Calls() const { return calls_; }
  int Count(const std::string& function) const;
  std::vector<RecordedCall> Of(const std::string& function) const;
  // Names of the environment variables read, in order.
  std::vector<std::wstring> EnvironmentReads() const;
  // Registry opens under one hive.
  std::vector<RecordedCall> OpensUnder(HKEY hive) const;
  void Clear() { calls_.clear(); }

  // Used by the hooks.
  static SystemCallRecorder* Active();
  void Record(RecordedCall call) { calls_.push_back(std::move(call)); }
  void Remember(HKEY key, HKEY root, const std::wstring& path) { keys_[key] = {root, path}; }
  // The hive and path of an open key (a predefined hive maps to itself).
  std::pair<HKEY, std::wstring> Resolve(HKEY key) const;

 private:
  std::vector<RecordedCall> calls_;
  std::map<HKEY, std::pair<HKEY, std::wstring>> keys_;
  std::vector<std::unique_ptr<ScopedImportHook>> hooks_;
  SystemCallRecorder* previous_ = nullptr;
};

// "HKLM", "HKCU" or "?".
const char* HiveName(HKEY hive);

}  // namespace testing_support
