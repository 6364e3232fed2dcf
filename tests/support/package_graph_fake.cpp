/*
 * Serves the package graph in g_packageGraph through fakes of three application-model functions,
 * which PackageGraphGetProcAddress hands out when the module under test looks them up in
 * kernelbase.dll. TryCreatePackageDependency makes an id of the form "dependency:<family>",
 * AddPackageDependency turns that id back into a family name kept in g_addedPackageFamilies, and
 * GetCurrentPackageInfo then lists every package that is static or has been added. Each fake
 * records its arguments in the graph before it does anything else.
 */
#include "tests/support/package_graph_fake.h"

#include <cstddef>

namespace testing_support {
namespace {

// The record as the application model lays it out, declared here on its own
// so that a wrong layout in the code under test is not mirrored.
struct PackageRecordLayout {
  UINT32 reserved;
  UINT32 flags;
  PWSTR path;
  PWSTR packageFullName;
  PWSTR packageFamilyName;
  UINT32 idReserved;
  UINT32 processorArchitecture;
  UINT64 version;
  PWSTR name;
  PWSTR publisher;
  PWSTR resourceId;
  PWSTR publisherId;
};
// With 8-byte pointers the fields sit at offsets 0, 4, 8, 16, 24, 32, 36, 40, 48, 56, 64 and 72,
// so the record is 80 bytes; the asserts pin that size and two of those offsets.
static_assert(sizeof(PackageRecordLayout) == 80);
static_assert(offsetof(PackageRecordLayout, packageFamilyName) == 24);
static_assert(offsetof(PackageRecordLayout, version) == 40);

PackageGraph& Graph() { return g_packageGraph; }

HRESULT WINAPI FakeTryCreatePackageDependency(PSID user, PCWSTR familyName, UINT64 minVersion, INT32 architectures,
                                              INT32 lifetimeKind, PCWSTR artifact, INT32 options, PWSTR* id) {
  Graph().dependencyCalls.push_back({user == nullptr, familyName != nullptr ? familyName : L"", minVersion,
                                     architectures, lifetimeKind, artifact == nullptr, options});
  // A failure HRESULT is returned after the call is recorded, and *id is left unwritten.
  if (Graph().tryCreateResult < 0) return Graph().tryCreateResult;
  const std::wstring text = std::wstring(L"dependency:") + familyName;
  // The id lives on the process heap and is listed in idsHandedOut, so a test can match it against
  // what the caller frees; family "Fam" gives "dependency:Fam", 14 characters plus the NUL.
  auto* copy = static_cast<PWSTR>(HeapAlloc(GetProcessHeap(), 0, (text.size() + 1) * sizeof(wchar_t)));
  text.copy(copy, text.size());
  copy[text.size()] = L'\0';
  Graph().idsHandedOut.push_back(copy);
  *id = copy;
  return S_OK;
}

HRESULT WINAPI FakeAddPackageDependency(PCWSTR id, INT32 rank, INT32 options, void** context, PWSTR* fullName) {
  Graph().addCalls.push_back({id != nullptr ? id : L"", rank, options, context != nullptr, fullName == nullptr});
  if (context != nullptr) *context = reinterpret_cast<void*>(0x1234);
  // Drops the 11-character "dependency:" prefix that the create fake puts on each id, which leaves
  // the family name; an entry is never removed.
  if (id != nullptr) g_addedPackageFamilies.push_back(std::wstring(id).substr(11));
  return S_OK;
}

bool InGraph(const FakePackage& package) {
  // Static dependencies are always visible; other packages are visible only once a family name
  // matching theirs, ignoring case, has been added.
  if (package.staticDependency) return true;
  for (const std::wstring& family : g_addedPackageFamilies) {
    if (_wcsicmp(family.c_str(), package.familyName.c_str()) == 0) return true;
  }
  return false;
}

LONG WINAPI FakeGetCurrentPackageInfo(UINT32 flags, UINT32* length, BYTE* buffer, UINT32* count) {
  Graph().packageInfoFlags.push_back(flags);
  std::vector<const FakePackage*> visible;
  for (const FakePackage& package : Graph().packages) {
    if (InGraph(package)) visible.push_back(&package);
  }
  if (visible.empty()) return 15700;  // APPMODEL_ERROR_NO_PACKAGE
  // Each package takes one record plus its path and its family name twice (as family and full
  // name), each with a NUL; path "C:\p" and family "Fam" need 80 + (5 + 2*4) * 2 = 106 bytes.
  size_t needed = visible.size() * sizeof(PackageRecordLayout);
  for (const FakePackage* package : visible) {
    needed += (package->path.size() + 1 + 2 * (package->familyName.size() + 1)) * sizeof(wchar_t);
  }
  *count = static_cast<UINT32>(visible.size());
  // The count is set before the size check, so the too-small answer still reports it along with
  // the byte length needed.
  if (buffer == nullptr || *length < needed) {
    *length = static_cast<UINT32>(needed);
    return ERROR_INSUFFICIENT_BUFFER;
  }
  // Records first, then the texts they point to.
  auto* records = reinterpret_cast<PackageRecordLayout*>(buffer);
  // The texts start right after the last record.
  auto* text = reinterpret_cast<wchar_t*>(buffer + visible.size() * sizeof(PackageRecordLayout));
  const auto place = [&text](const std::wstring& s) {
    PWSTR start = text;
    text += s.copy(text, s.size());
    *text++ = L'\0';
    return start;
  };
  for (size_t i = 0; i < visible.size(); ++i) {
    PackageRecordLayout& r = records[i];
    // Zeroing leaves flags, publisher, resource id and publisher id empty; name shares the full
    // name's text, so that text is not counted twice in the size.
    r = {};
    r.path = place(visible[i]->path);
    r.packageFamilyName = place(visible[i]->familyName);
    r.packageFullName = place(visible[i]->familyName);
    r.name = r.packageFullName;
    r.processorArchitecture = 9;
    r.version = visible[i]->version;
  }
  *length = static_cast<UINT32>(needed);
  return ERROR_SUCCESS;
}

}  // namespace

FARPROC PackageGraphGetProcAddress(FARPROC(WINAPI* real)(HMODULE, LPCSTR), HMODULE module, LPCSTR name) {
  // Only names given as text are intercepted; an ordinal lookup has a zero high word and goes
  // straight to real, as does a lookup in any other module.
  if (module == GetModuleHandleW(L"kernelbase.dll") && HIWORD(reinterpret_cast<ULONG_PTR>(name)) != 0) {
    const std::string function = name;
    // A function whose present flag is false answers null, which the code under test sees as the
    // function being absent.
    const auto answer = [](bool present, auto* fake) {
      return present ? reinterpret_cast<FARPROC>(reinterpret_cast<void*>(fake)) : nullptr;
    };
    if (function == "TryCreatePackageDependency") {
      return answer(Graph().tryCreatePresent, &FakeTryCreatePackageDependency);
    }
    if (function == "AddPackageDependency") return answer(Graph().addPresent, &FakeAddPackageDependency);
    if (function == "GetCurrentPackageInfo") return answer(Graph().packageInfoPresent, &FakeGetCurrentPackageInfo);
  }
  return real(module, name);
}

}  // namespace testing_support
