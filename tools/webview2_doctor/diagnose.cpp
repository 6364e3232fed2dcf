// Runs the locator's own override pass and search with the doctor's observer
// in place, exactly as the library's entry runs them but without activation:
// no client library is ever loaded. Around the observed decisions the doctor
// then reads what the locator deliberately left unread (values skipped at
// high integrity, "*" values that are not honoured, the type of a value that
// did not count, the client library's file, the user data folder's place).
#include <cwchar>

#include "decision_recorder.h"
#include "diagnosis.h"
#include "findings.h"
#include "locator/app_identity.h"
#include "locator/configuration_overrides.h"
#include "locator/create_environment.h"
#include "locator/explicit_folder.h"
#include "locator/locator_observer.h"
#include "locator/runtime_discovery.h"
#include "locator/user_data_folder.h"
#include "pe_image.h"
#include "process_patches.h"
#include "registry_values.h"
#include "report_names.h"

namespace doctor {
namespace {

using locator::WideStringBuffer;

constexpr char kCreationExport[] = "CreateWebViewEnvironmentWithOptionsInternal";

std::wstring TextOf(const WideStringBuffer& buffer) {
  return buffer.Data() != nullptr ? std::wstring(buffer.Data(), static_cast<size_t>(buffer.Length()))
                                  : std::wstring();
}

void ReadIdentity(Diagnosis& d, const ProcessPatches& patches) {
  ProcessIdentity& identity = d.process;
  WideStringBuffer path;
  (void)locator::GetModulePath(nullptr, path);
  identity.executablePath = TextOf(path);
  WideStringBuffer name;
  locator::GetExecutableFileName(name);
  identity.executableName = TextOf(name);
  WideStringBuffer appId;
  (void)locator::QueryAppUserModelId(appId);
  identity.appUserModelId = TextOf(appId);
  identity.executableOverridden = patches.ExecutableOverridden();
  identity.appUserModelIdGiven = patches.AppUserModelIdOverridden();
  identity.integrityAssumed = patches.IntegrityOverridden();
}

std::optional<int> ChannelIndex(const WideStringBuffer& name) {
  const wchar_t* text = name.Data() != nullptr ? name.Data() : L"";
  for (size_t i = 0; i < locator::kReleaseChannelCount; ++i) {
    if (wcscmp(locator::kReleaseChannels[i].name, text) == 0) return static_cast<int>(i);
  }
  return std::nullopt;
}

bool IsDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// As one attempt of the library's entry does, by its own code: an explicit
// folder (a pinned version first) or the search of installed runtimes.
void Resolve(Diagnosis& d, const locator::LocatorRequest& request) {
  SearchReport& search = d.search;
  // Known before the locator runs: the recorder files the client library
  // check under the explicit folder only when this says so.
  const locator::ClientLibrarySource source = locator::ClientLibrarySourceOf(request);
  if (source != locator::ClientLibrarySource::InstalledRuntime) {
    const bool pinned = source == locator::ClientLibrarySource::DowngradeVersionFolder;
    search.explicitFolder = true;
    search.folderSource = source;
    search.folder = pinned ? request.downgradeVersionFolder.Get() : request.browserExecutableFolder.Get();
  }
  locator::ClientLibrary library;
  WideStringBuffer version;
  WideStringBuffer channel;
  d.result = locator::LocateClientLibrary(request, library, &version, &channel);
  if (search.explicitFolder) {
    if (d.result == S_OK) d.clientPath = TextOf(library.path);
    return;
  }
  if (d.result == S_OK) {
    d.clientPath = TextOf(library.path);
    d.version = TextOf(version);
    d.channel = ChannelIndex(channel);
  }
}

// The client library at `path` as a file, checked as the library's load
// would find it: a 64-bit x86-64 DLL that exports the creation function.
ClientImage InspectClientLibrary(const std::wstring& path) {
  const PeInspection inspection = InspectImageFile(path, kCreationExport);
  ClientImage image;
  image.checked = true;
  image.loadable = inspection.loadable;
  image.problem = inspection.problem;
  image.creationExport = inspection.hasExport;
  return image;
}

// What the search of installed runtimes would have found had no explicit
// folder stopped it: the locator's own search, on the side.
void FindPassedOver(Diagnosis& d, const locator::LocatorRequest& request, DecisionRecorder& recorder) {
  locator::LocatorRequest plain = request;
  plain.browserExecutableFolder = nullptr;
  plain.downgradeVersionFolder = nullptr;
  SearchReport side;
  recorder.SetSearch(side);
  WideStringBuffer path;
  WideStringBuffer version;
  locator::SetLocatorObserver(&recorder);
  const HRESULT found = locator::FindInstalledRuntime(plain, path, &version, nullptr);
  locator::SetLocatorObserver(nullptr);
  if (found != S_OK || side.candidates.empty()) return;
  d.passedOver = side.candidates.back();
  d.passedOverImage = InspectClientLibrary(TextOf(path));
}

void AddRead(SettingReport& setting, SourceKind kind, const std::wstring& where, std::optional<std::wstring> name,
             SourceStatus status, const RawValue& raw) {
  SourceRead read;
  read.kind = kind;
  read.where = where;
  read.valueName = std::move(name);
  read.status = status;
  read.value = DescribeValue(raw);
  read.registryType = raw.type;
  setting.sources.push_back(std::move(read));
}

bool IsSearchKind(const SettingReport& setting) {
  const locator::SettingDescriptor* descriptor = LocatorSetting(setting.setting);
  return descriptor != nullptr && descriptor->kind == locator::SettingKind::SearchKind;
}

// A value that did not count: its data, and why, from the doctor's own read.
// The locator tells a wrong type or a text too long apart only where its read
// says so; a search kind read as number, then as text, says only "neither".
void ExplainRegistryRead(const SettingReport& setting, const std::wstring& keyPath, SourceRead& read) {
  const bool registry = read.kind != SourceKind::Environment && read.valueName.has_value();
  const bool unexplained = read.status == SourceStatus::Missing || read.status == SourceStatus::WrongType ||
                           read.status == SourceStatus::TooLong || read.status == SourceStatus::Unreadable;
  if (!registry || !unexplained) return;
  const HKEY hive = read.kind == SourceKind::MachinePolicy ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  const std::optional<RawValue> raw = ReadRawValue(hive, keyPath, *read.valueName);
  if (!raw.has_value()) {
    read.status = SourceStatus::Missing;
    return;
  }
  read.value = DescribeValue(*raw);
  read.registryType = raw->type;
  if (read.status != SourceStatus::Missing) return;
  // Text is read through 520 bytes: 259 code units and the terminator.
  const bool text = raw->type == REG_SZ;
  const bool number = raw->type == REG_DWORD && IsSearchKind(setting);
  read.status = text && raw->data.size() > 520 ? SourceStatus::TooLong
                : text || number               ? SourceStatus::Unreadable
                                               : SourceStatus::WrongType;
}

// The sources the locator did not look at because the process is elevated,
// the "*" values it left out, and the data of values that did not count.
void ReadSkippedSources(Diagnosis& d) {
  const std::wstring policyRoot = locator::kPolicyRootPath;
  for (SettingReport& setting : d.settings) {
    if (setting.policyName == nullptr) continue;
    const std::wstring keyPath = policyRoot + setting.policyName;
    if (d.process.highIntegrity) {
      if (std::optional<std::wstring> value = EnvironmentValue(setting.variable)) {
        SourceRead read;
        read.kind = SourceKind::Environment;
        read.where = setting.variable;
        read.status = SourceStatus::SkippedAtHighIntegrity;
        read.value = std::move(value);
        setting.sources.push_back(std::move(read));
      }
      // A machine value that counts would win below high integrity too.
      if (!setting.decidedBy.has_value()) {
        std::vector<std::wstring> names = {d.process.appUserModelId, d.process.executableName};
        if (setting.wildcardTried) names.push_back(L"*");
        for (const std::wstring& name : names) {
          if (std::optional<RawValue> raw = ReadRawValue(HKEY_CURRENT_USER, keyPath, name)) {
            AddRead(setting, SourceKind::UserPolicy, RegistryPlace(HKEY_CURRENT_USER, keyPath), name,
                    SourceStatus::SkippedAtHighIntegrity, *raw);
          }
        }
      }
    }
    for (const KeyRef& key : setting.wildcardSkipped) {
      if (std::optional<RawValue> raw = ReadRawValue(key.hive, key.path, L"*")) {
        AddRead(setting,
                key.hive == HKEY_LOCAL_MACHINE ? SourceKind::MachinePolicy : SourceKind::UserPolicy,
                RegistryPlace(key.hive, key.path), std::wstring(L"*"), SourceStatus::WildcardNotHonoured, *raw);
      }
    }
    for (SourceRead& read : setting.sources) ExplainRegistryRead(setting, keyPath, read);
  }
}

// The deepest existing level of `path`, walking up one component at a time.
std::wstring ExistingAncestor(const std::wstring& path) {
  std::wstring level = path;
  while (!level.empty()) {
    if (GetFileAttributesW(level.c_str()) != INVALID_FILE_ATTRIBUTES) return level;
    const size_t slash = level.find_last_of(L"\\/");
    if (slash == std::wstring::npos || slash == 0) break;
    level.resize(slash);
    // "C:" names the drive's current folder; its root is what exists.
    if (level.size() == 2 && level[1] == L':') level += L'\\';
  }
  return std::wstring();
}

void ExplainUserDataFolder(Diagnosis& d) {
  UserDataFolderReport& u = d.userDataFolder;
  u.origin = EnvironmentValue(L"LOCALAPPDATA").value_or(L"").empty() ? "temp" : "LOCALAPPDATA";
  for (const SettingReport& setting : d.settings) {
    if (setting.setting != locator::kUserDataFolderSetting || !setting.decidedBy.has_value()) continue;
    switch (setting.sources[*setting.decidedBy].kind) {
      case SourceKind::Environment: u.origin = "environment"; break;
      case SourceKind::MachinePolicy: u.origin = "machinePolicy"; break;
      case SourceKind::UserPolicy: u.origin = "userPolicy"; break;
    }
  }
  u.path = d.request.userDataFolder;
  if (!u.path.has_value() || u.path->empty()) {
    u.problem = L"the client library is given no folder, so the runtime picks its own";
    return;
  }
  const DWORD attributes = GetFileAttributesW(u.path->c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    u.exists = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    u.existingAncestor = *u.path;
    if (!u.exists) u.problem = L"a file of that name is in the way";
    return;
  }
  u.existingAncestor = ExistingAncestor(*u.path);
  if (u.existingAncestor.empty()) {
    u.problem = L"no part of the path exists: its drive or share is missing";
  } else if (!IsDirectory(u.existingAncestor)) {
    u.problem = L"a file is in the way at " + u.existingAncestor;
  } else {
    u.canBeCreated = true;
  }
}

}  // namespace

std::wstring FolderOfClientPath(const std::wstring& clientPath) {
  const std::wstring suffix = std::wstring(L"\\") + locator::kClientLibraryRelativePath;
  if (clientPath.size() >= suffix.size() &&
      _wcsicmp(clientPath.c_str() + clientPath.size() - suffix.size(), suffix.c_str()) == 0) {
    return clientPath.substr(0, clientPath.size() - suffix.size());
  }
  return clientPath;
}

Diagnosis Diagnose(const WhatIf& whatIf) {
  // In place before the locator's first use: it keeps its integrity answer
  // and its identity functions for the life of the process.
  ProcessPatches patches(whatIf);
  Diagnosis d;
  ReadIdentity(d, patches);

  // What the embedding offers as the user data folder, computed by the same
  // code without creating anything.
  WideStringBuffer offered;
  const bool haveOffered = SUCCEEDED(locator::ComputeUserDataFolder(offered)) && offered.Data() != nullptr;

  DecisionRecorder recorder(d, d.search);
  locator::SetLocatorObserver(&recorder);
  // The request as the library's entry builds it for the embedding: no
  // browser folder, its user data folder, no options object.
  const locator::LocatorRequest request =
      locator::BuildLocatorRequest(nullptr, haveOffered ? offered.Data() : nullptr, nullptr);
  Resolve(d, request);
  locator::SetLocatorObserver(nullptr);
  d.locatorOutput = patches.TakeDebugLines();

  if (d.search.explicitFolder) {
    d.search.folderExists = IsDirectory(FolderOfClientPath(d.search.testedPath));
  }
  if (d.result == S_OK) d.image = InspectClientLibrary(d.clientPath);
  if (d.search.explicitFolder && !d.Found()) {
    FindPassedOver(d, request, recorder);
    (void)patches.TakeDebugLines();
  }
  ReadSkippedSources(d);
  ExplainUserDataFolder(d);
  d.findings = Findings(d);
  return d;
}

}  // namespace doctor
