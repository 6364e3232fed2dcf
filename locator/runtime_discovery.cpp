#include "locator/runtime_discovery.h"

#include <cstddef>

#include "common/hresult.h"
#include "common/once_value.h"
#include "common/reg_key.h"
#include "common/unique_owner.h"
#include "common/updater_registry.h"
#include "locator/debug_output.h"
#include "locator/explicit_folder.h"
#include "locator/locator_observer.h"
#include "locator/path_text.h"

namespace locator {

const ReleaseChannel kReleaseChannels[kReleaseChannelCount] = {
    {L"", L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", L"Microsoft.WebView2Runtime.Stable_8wekyb3d8bbwe"},
    {L"beta", L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}", L"Microsoft.WebView2Runtime.Beta_8wekyb3d8bbwe"},
    {L"dev", L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}", L"Microsoft.WebView2Runtime.Dev_8wekyb3d8bbwe"},
    {L"canary", L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}", L"Microsoft.WebView2Runtime.Canary_8wekyb3d8bbwe"},
    {L"internal", L"{BE59E8FD-089A-411B-A3B0-051D9E417818}", L"Microsoft.WebView2Runtime.Internal_8wekyb3d8bbwe"},
};

namespace {

using common::OnceValue;
using common::RegKey;
using common::RegistryText;

constexpr uint64_t kKeyPathUnits = 80;

constexpr uint32_t kAllChannels = 0x1F;
constexpr uint32_t kChannelsBelowInternal = 0xF;

// Static and dynamic dependencies, with the package itself.
constexpr UINT32 kPackageInfoFlags = 0x00180001;

// The application model's package record, as laid out on x64.
struct PackageIdRecord {
  UINT32 reserved;
  UINT32 processorArchitecture;
  UINT64 version;  // 16-bit parts, lowest first: revision, build, minor, major
  PWSTR name;
  PWSTR publisher;
  PWSTR resourceId;
  PWSTR publisherId;
};

struct PackageInfoRecord {
  UINT32 reserved;
  UINT32 flags;
  PWSTR path;
  PWSTR packageFullName;
  PWSTR packageFamilyName;
  PackageIdRecord packageId;
};

static_assert(sizeof(PackageIdRecord) == 48, "PACKAGE_ID is 48 bytes on x64");
static_assert(sizeof(PackageInfoRecord) == 80, "PACKAGE_INFO is 80 bytes on x64");
static_assert(offsetof(PackageInfoRecord, packageId) == 32, "PACKAGE_ID follows the three texts");

using TryCreatePackageDependencyFn = HRESULT(WINAPI*)(PSID user, PCWSTR packageFamilyName, UINT64 minVersion,
                                                      INT32 architectures, INT32 lifetimeKind,
                                                      PCWSTR lifetimeArtifact, INT32 options,
                                                      PWSTR* packageDependencyId);
using AddPackageDependencyFn = HRESULT(WINAPI*)(PCWSTR packageDependencyId, INT32 rank, INT32 options,
                                                void** packageDependencyContext, PWSTR* packageFullName);
using GetCurrentPackageInfoFn = LONG(WINAPI*)(UINT32 flags, UINT32* bufferLength, BYTE* buffer, UINT32* count);

// The package functions exist only on recent systems, so they are looked up
// by name. kernelbase.dll is loaded in every process; it is only found, never
// loaded for this.
template <typename Fn>
Fn LookUpKernelBaseFunction(const char* name) {
  const HMODULE kernelBase = GetModuleHandleW(L"kernelbase.dll");
  if (kernelBase == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(kernelBase, name)));
}

struct PackageDependencyFunctions {
  TryCreatePackageDependencyFn tryCreate;
  AddPackageDependencyFn add;
};

PackageDependencyFunctions DependencyFunctions() {
  static OnceValue<PackageDependencyFunctions> functions;
  return functions.Get([] {
    return PackageDependencyFunctions{
        LookUpKernelBaseFunction<TryCreatePackageDependencyFn>("TryCreatePackageDependency"),
        LookUpKernelBaseFunction<AddPackageDependencyFn>("AddPackageDependency")};
  });
}

GetCurrentPackageInfoFn PackageInfoFunction() {
  static OnceValue<GetCurrentPackageInfoFn> function;
  return function.Get([] { return LookUpKernelBaseFunction<GetCurrentPackageInfoFn>("GetCurrentPackageInfo"); });
}

wchar_t AsciiLower(wchar_t unit) { return unit >= L'A' && unit <= L'Z' ? static_cast<wchar_t>(unit + 32) : unit; }

// Family names are compared as the package manager does, without regard to
// the case of ASCII letters.
bool SameFamilyName(const wchar_t* a, const wchar_t* b) {
  for (;; ++a, ++b) {
    if (AsciiLower(*a) != AsciiLower(*b)) return false;
    if (*a == L'\0') return true;
  }
}

// Per channel: whether its family's dependency is in the process's package
// graph. 0: not yet; 1: being added by some thread; 2: added.
volatile LONG dependencyAdded[kReleaseChannelCount] = {};

// Adds the channel's runtime package to the process's package graph so that
// an installed one shows up below. The dependency stays for the life of the
// process, so it is added once and reused by every later discovery: adding it
// again would only grow the graph. A family whose dependency could not be
// created is tried again next time; one that another thread is adding right
// now is left to it.
void AddRuntimePackageDependency(const PackageDependencyFunctions& functions, size_t channel) {
  volatile LONG& state = dependencyAdded[channel];
  if (InterlockedCompareExchange(&state, 1, 0) != 0) return;
  PWSTR dependencyId = nullptr;
  if (functions.tryCreate(nullptr, kReleaseChannels[channel].packageFamilyName, 0, 0, 0, nullptr, 0,
                          &dependencyId) < 0) {
    InterlockedExchange(&state, 0);
    return;
  }
  void* context = nullptr;
  const common::UniqueProcessHeapMemory dependencyIdMemory(dependencyId);
  (void)functions.add(dependencyId, 0, 0, &context, nullptr);
  InterlockedExchange(&state, 2);
}

// Accepts a runtime folder of at least the minimum version whose client
// library opens; `path` then names that library.
bool AcceptRuntimeCandidate(const RuntimeVersion& version, WideStringBuffer& path) {
  const bool supported = CompareRuntimeVersion(version, kMinimumRuntimeVersion) != VersionOrder::Lower;
  if (LocatorObserver* observer = CurrentLocatorObserver()) observer->CandidateVersionChecked(version, supported);
  if (!supported) {
    DebugWriteLine("WebView2: skipped an incompatible version ", path.Data());
    return false;
  }
  return CheckClientLibrary(path);
}

bool NotePackage(PackageLookup lookup, WideStringView folder = {}) {
  if (LocatorObserver* observer = CurrentLocatorObserver()) observer->PackageCandidateRead(lookup, folder);
  return false;
}

bool FindPackagedRuntime(size_t channel, WideStringBuffer* versionText, WideStringBuffer& path) {
  const PackageDependencyFunctions& functions = DependencyFunctions();
  if (functions.tryCreate == nullptr || functions.add == nullptr) return NotePackage(PackageLookup::FunctionsAbsent);
  const wchar_t* familyName = kReleaseChannels[channel].packageFamilyName;
  AddRuntimePackageDependency(functions, channel);

  const GetCurrentPackageInfoFn getPackageInfo = PackageInfoFunction();
  if (getPackageInfo == nullptr) return NotePackage(PackageLookup::FunctionsAbsent);
  UINT32 length = 0;
  UINT32 count = 0;
  if (getPackageInfo(kPackageInfoFlags, &length, nullptr, &count) != ERROR_INSUFFICIENT_BUFFER || length == 0) {
    return NotePackage(PackageLookup::NotInPackageGraph);
  }
  WideStringBuffer info;
  if (!info.ReserveBytes(length)) return NotePackage(PackageLookup::NotInPackageGraph);
  const UINT32 reservedBytes = length;
  if (getPackageInfo(kPackageInfoFlags, &length, reinterpret_cast<BYTE*>(info.Data()), &count) != ERROR_SUCCESS ||
      count == 0 || count > reservedBytes / sizeof(PackageInfoRecord)) {
    return NotePackage(PackageLookup::NotInPackageGraph);
  }

  const auto* records = reinterpret_cast<const PackageInfoRecord*>(info.Data());
  const PackageInfoRecord* match = nullptr;
  for (UINT32 i = 0; i < count && match == nullptr; ++i) {
    const wchar_t* name = records[i].packageFamilyName;
    if (name != nullptr && SameFamilyName(name, familyName)) match = &records[i];
  }
  if (match == nullptr || match->path == nullptr) return NotePackage(PackageLookup::NotInPackageGraph);

  (void)path.Assign(match->path);
  if (LocatorObserver* observer = CurrentLocatorObserver()) {
    observer->PackageCandidateRead(PackageLookup::Found, path.View());
  }
  const UINT64 packed = match->packageId.version;
  const RuntimeVersion version{static_cast<uint32_t>((packed >> 48) & 0xFFFF),
                               static_cast<uint32_t>((packed >> 32) & 0xFFFF),
                               static_cast<uint32_t>((packed >> 16) & 0xFFFF),
                               static_cast<uint32_t>(packed & 0xFFFF)};
  info.Reset();

  if (!AcceptRuntimeCandidate(version, path)) return false;
  if (versionText != nullptr) FormatRuntimeVersion(version, *versionText);
  return true;
}

// One text value of an updater entry, whatever type the updater gave it, as
// part of a path: `path` ends at the first NUL, so NULs of padding before the
// terminator fall away. False when the value is missing, too long, shorter
// than 3 bytes, or holds a NUL before more text.
bool ReadUpdaterText(const RegKey& key, const wchar_t* name, RegistryText& text, WideStringView& path) {
  return key.ReadAnyAsText(name, text) == ERROR_SUCCESS && text.Bytes() >= 3 &&
         TakePathText(WideStringView(text.Data(), text.Length()), path);
}

}  // namespace

ChannelOrder ChannelSearchOrder(const LocatorRequest& request) {
  uint32_t mask = static_cast<uint32_t>(request.releaseChannels);
  // Naming all four of stable to canary also admits the internal channel.
  if (!request.releaseChannelsSet || (mask & ~0x10u) == kChannelsBelowInternal) mask = kAllChannels;
  ChannelOrder order{};
  for (int step = 0; step < static_cast<int>(kReleaseChannelCount); ++step) {
    const int channel = request.channelSearchKind == 1 ? static_cast<int>(kReleaseChannelCount) - 1 - step : step;
    if ((mask & (1u << channel)) != 0) order.channels[order.count++] = channel;
  }
  return order;
}

bool ReadRegistryCandidate(const wchar_t* keyPath, bool readLocation, HKEY hive, WideStringBuffer* versionText,
                           WideStringBuffer& path) {
  LocatorObserver* const observer = CurrentLocatorObserver();
  const auto note = [observer, hive](CandidateEntry entry, WideStringView folder, WideStringView version) {
    if (observer != nullptr) observer->RegistryCandidateRead(hive, entry, folder, version);
    return false;
  };
  RegKey key;
  if (key.Open(hive, keyPath, common::kUpdaterKeyAccess) != ERROR_SUCCESS) {
    return note(CandidateEntry::KeyMissing, {}, {});
  }
  RegistryText text;
  WideStringView part;
  bool found = ReadUpdaterText(key, readLocation ? L"location" : L"EBWebView", text, part);
  if (found) (void)path.Assign(part);
  if (found && readLocation) {
    // The edge-view entry keeps the install folder and the version apart.
    found = ReadUpdaterText(key, L"pv", text, part);
    if (found) {
      (void)path.Append(L"\\");
      (void)path.Append(part);
    }
  }
  key.Reset();
  if (!found) return note(CandidateEntry::ValueMissing, {}, {});

  // The folder's last component names the runtime's version.
  const WideStringView folder = path.View();
  uint64_t slash = folder.length;
  while (slash > 0 && folder.data[slash - 1] != L'\\') --slash;
  if (slash == 0) return note(CandidateEntry::FolderNamesNoVersion, folder, {});
  const WideStringView versionPart = folder.Sub(slash);
  RuntimeVersion version;
  if (!ParseRuntimeVersion(versionPart, version)) return note(CandidateEntry::FolderNamesNoVersion, folder, {});
  (void)note(CandidateEntry::Read, folder, versionPart);
  if (versionText != nullptr) (void)versionText->Assign(versionPart);
  return AcceptRuntimeCandidate(version, path);
}

HRESULT FindInstalledRuntime(const LocatorRequest& request, WideStringBuffer& path, WideStringBuffer* versionText,
                             WideStringBuffer* channelName) {
  const ChannelOrder order = ChannelSearchOrder(request);
  LocatorObserver* const observer = CurrentLocatorObserver();
  if (observer != nullptr) observer->ChannelOrderChosen(order.channels, order.count);
  WideStringBuffer keyPath(kKeyPathUnits);
  // Every source of a channel is tried before the next channel: a per-user
  // stable runtime is preferred to a per-machine beta one.
  for (size_t i = 0; i < order.count; ++i) {
    const int channel = order.channels[i];
    if (observer != nullptr) observer->ChannelStarted(channel);
    const bool edgeView = request.useEdgeView && channel == 0;
    if (edgeView) {
      (void)keyPath.Assign(common::kEdgeViewClientsKey);
    } else {
      (void)keyPath.Assign(common::kClientStateKeyPrefix);
      (void)keyPath.Append(kReleaseChannels[channel].clientStateGuid);
    }
    if (ReadRegistryCandidate(keyPath.Data(), edgeView, HKEY_LOCAL_MACHINE, versionText, path) ||
        ReadRegistryCandidate(keyPath.Data(), edgeView, HKEY_CURRENT_USER, versionText, path) ||
        FindPackagedRuntime(static_cast<size_t>(channel), versionText, path)) {
      if (channelName != nullptr) (void)channelName->Assign(kReleaseChannels[channel].name);
      return S_OK;
    }
  }
  DebugWrite("WebView2: Failed to find an installed WebView2 runtime or non-stable Microsoft Edge installation.\n");
  return common::HresultFromWin32(ERROR_FILE_NOT_FOUND);
}

}  // namespace locator
