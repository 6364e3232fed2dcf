// The process's package graph, played through the three application-model
// functions that discovery looks up by name in kernelbase.dll (Wine has
// none of them). A test answers those names with the fakes below from the
// GetProcAddress of the module under test; the fakes serve `g_packageGraph`
// and record how they were called.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace testing_support {

struct FakePackage {
  std::wstring familyName;
  std::wstring path;
  UINT64 version;
  bool staticDependency;  // in the graph from the start, not only once added
};

struct DependencyCall {
  bool userWasNull;
  std::wstring familyName;
  UINT64 minVersion;
  INT32 architectures;
  INT32 lifetimeKind;
  bool artifactWasNull;
  INT32 options;
};

struct AddCall {
  std::wstring id;
  INT32 rank;
  INT32 options;
  bool contextGiven;
  bool fullNameWasNull;
};

struct PackageGraph {
  // Whether GetProcAddress finds each function; the code under test looks
  // them up once, so only the first lookup counts.
  bool tryCreatePresent = true;
  bool addPresent = true;
  bool packageInfoPresent = true;

  HRESULT tryCreateResult = S_OK;
  std::vector<FakePackage> packages;

  std::vector<DependencyCall> dependencyCalls;
  std::vector<AddCall> addCalls;
  std::vector<void*> idsHandedOut;  // allocated on the process heap, as the platform does
  std::vector<void*> idsFreed;      // for a test that watches HeapFree
  std::vector<UINT32> packageInfoFlags;
};

inline PackageGraph g_packageGraph;
// Family names whose dependency was added. Like the process's real package
// graph, this lasts for the whole process: a test never takes it back.
inline std::vector<std::wstring> g_addedPackageFamilies;

inline UINT64 PackVersion(UINT64 major, UINT64 minor, UINT64 build, UINT64 revision) {
  return (major << 48) | (minor << 32) | (build << 16) | revision;
}

// What GetProcAddress(kernelbase.dll, name) answers in a process with this
// package graph: a fake for the three package functions (null when the graph
// says it is absent), else `real`'s answer.
FARPROC PackageGraphGetProcAddress(FARPROC(WINAPI* real)(HMODULE, LPCSTR), HMODULE module, LPCSTR name);

}  // namespace testing_support
