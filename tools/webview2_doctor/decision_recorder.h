// The doctor's observer of the locator: turns the locator's reports of its
// own decisions into the diagnosis's settings, request, DowngradeVersion
// outcome and candidates. It reads nothing itself.
#pragma once

#include <string>

#include "diagnosis.h"
#include "locator/locator_observer.h"

namespace doctor {

class DecisionRecorder final : public locator::LocatorObserver {
 public:
  // Reports of the override pass go to `diagnosis`; those of the search to
  // `search` (its `explicitFolder` tells where a client library test belongs).
  DecisionRecorder(Diagnosis& diagnosis, SearchReport& search) : d_(diagnosis), search_(&search) {}

  // Sends the search's reports elsewhere, for a search run on the side.
  void SetSearch(SearchReport& search) {
    search_ = &search;
    channel_ = 0;
  }

  void SettingStarted(const locator::SettingDescriptor& descriptor, bool highIntegrity, bool noWildcard) override;
  void EnvironmentVariableRead(const wchar_t* name, bool defined, locator::WideStringView value) override;
  void PolicyRootProbed(HKEY hive, bool present) override;
  void PolicyRootKnownAbsent() override;
  void PolicyKeyOpened(HKEY hive, locator::WideStringView keyPath, LSTATUS status) override;
  void RegistryTextRead(const wchar_t* valueName, LSTATUS status, locator::WideStringView text) override;
  void PathTextRejected() override;
  void RegistryNumberRead(const wchar_t* valueName, LSTATUS status, DWORD number) override;
  void PolicyValueDecided(const wchar_t* valueName, bool counts) override;
  void WildcardSkipped(HKEY hive) override;
  void SearchKindStored(int32_t kind) override;
  void ChannelListItem(locator::WideStringView item, int channel) override;
  void DowngradeVersionStarted() override;
  void DowngradeVersionOutcome(locator::DowngradeOutcome outcome, const char* message, const wchar_t* detail,
                               locator::WideStringView testedFolder, bool applied) override;
  void OverridesApplied(const locator::LocatorRequest& request) override;

  void ChannelOrderChosen(const int* channels, size_t count) override;
  void ChannelStarted(int channel) override;
  void RegistryCandidateRead(HKEY hive, locator::CandidateEntry entry, locator::WideStringView folder,
                             locator::WideStringView versionText) override;
  void PackageCandidateRead(locator::PackageLookup lookup, locator::WideStringView folder) override;
  void CandidateVersionChecked(const locator::RuntimeVersion& version, bool supported) override;
  void ClientLibraryChecked(locator::WideStringView path, locator::ClientLibraryState state) override;

 private:
  SettingReport* CurrentSetting();
  SourceRead NewRead(const wchar_t* valueName) const;

  Diagnosis& d_;
  SearchReport* search_;
  bool inDowngrade_ = false;
  HKEY hive_ = nullptr;
  std::wstring keyPath_;  // below the hive
  std::optional<SourceRead> pending_;
  int channel_ = 0;
  bool candidatePending_ = false;
};

// "HKLM" or "HKCU" and the path below it, as an administrator types it.
std::wstring RegistryPlace(HKEY hive, const std::wstring& path);

}  // namespace doctor
