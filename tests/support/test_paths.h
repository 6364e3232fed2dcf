// Where the build put the binaries a test needs, as Windows paths.
#pragma once

#include <string>
#include <string_view>

namespace testing_support {

// The folder of the running test executable, without a trailing backslash.
std::wstring TestBinDir();
// The file name of the running test executable (for example x_test.exe): the
// name that policies keyed by executable see.
std::wstring TestExeName();
// The built norvale_webview2.dll.
std::wstring BuiltDllPath();
// The stand-in client library of one variant: "normal", "no_unload", "no_export" or
// "unload_contract" (leaves its lifetime to DllCanUnloadNow, holding no reference on itself).
std::wstring StandInPath(const std::wstring& variant = L"normal");
// A fresh, empty scratch folder unique to this process and `tag`; removed by
// RemoveTree.
std::wstring MakeScratchDir(const std::wstring& tag);
void RemoveTree(const std::wstring& folder);
// Copies a file, creating the folders above the destination.
bool CopyFileCreatingFolders(const std::wstring& from, const std::wstring& to);
// A wide text in a test's messages: each unit kept as its low byte, which
// is exact for the ASCII the tests' paths and names are made of.
inline std::string Narrow(std::wstring_view text) { return std::string(text.begin(), text.end()); }

// Sets (or with null, removes) an environment variable for the scope.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(const wchar_t* name, const wchar_t* value);
  ~ScopedEnvironmentVariable();
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

 private:
  std::wstring name_;
  std::wstring old_;
  bool had_ = false;
};

// Makes `folder` the process's current directory for the scope.
class ScopedCurrentDirectory {
 public:
  explicit ScopedCurrentDirectory(const std::wstring& folder);
  ~ScopedCurrentDirectory();
  ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
  ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

  // The folder did become the current directory.
  bool Ok() const { return ok_; }

 private:
  std::wstring old_;
  bool ok_ = false;
};

}  // namespace testing_support
