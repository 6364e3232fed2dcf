// An administrator pins an application to an exact runtime version that is
// already installed beside the stable runtime. Once the policy key exists,
// every outcome is reported as one event, since a pin that silently does
// nothing is hard to diagnose otherwise.
#include "locator/downgrade_version.h"

#include <windows.h>

#include <cstdint>

#include "common/reg_key.h"
#include "common/updater_registry.h"
#include "locator/app_identity.h"
#include "locator/configuration_overrides.h"
#include "locator/debug_output.h"
#include "locator/locator_observer.h"
#include "locator/path_text.h"
#include "locator/runtime_version.h"
#include "locator/telemetry.h"

namespace locator {
namespace {

using common::RegKey;

// `tested`: the exact-version folder, once it has been built.
void Report(DowngradeOutcome outcome, const char* message, const wchar_t* detail = nullptr,
            WideStringView tested = {}) {
  if (LocatorObserver* observer = CurrentLocatorObserver()) {
    observer->DowngradeVersionOutcome(outcome, message, detail, tested, false);
  }
  TraceDowngradeVersionPolicy(message, detail, false);
}

// Builds the exact-version folder beside the installed stable runtime into
// `folder`. True when it exists as a directory; every other outcome has been
// reported by the time this returns.
bool FindExactVersionFolder(const WideStringBuffer& version, WideStringBuffer& folder) {
  RegKey clientState;
  if (clientState.Open(HKEY_LOCAL_MACHINE, common::kStableClientStateKey, KEY_WOW64_32KEY | KEY_QUERY_VALUE) !=
      ERROR_SUCCESS) {
    Report(DowngradeOutcome::ClientStateMissing, "ClientState key not found");
    return false;
  }

  common::RegistryText installed;
  if (clientState.ReadText(L"EBWebView", installed) != ERROR_SUCCESS) {
    Report(DowngradeOutcome::InstalledPathMissing, "EBWebView value not found");
    return false;
  }
  if (installed.Bytes() <= 1) {
    Report(DowngradeOutcome::InstalledPathEmpty, "EBWebView is empty");
    return false;
  }
  // A NUL with more text after it makes the value unreadable: the folder
  // built from it would not be the folder it names.
  WideStringView installedPath;
  if (!TakePathText(WideStringView(installed.Data(), installed.Length()), installedPath)) {
    Report(DowngradeOutcome::InstalledPathMissing, "EBWebView value not found");
    return false;
  }
  const wchar_t* path = installedPath.data;
  const uint64_t pathLength = installedPath.length;
  if (pathLength == 0) {
    Report(DowngradeOutcome::InstalledPathNoText, "EBWebView path is empty");
    return false;
  }

  // The versions of a runtime live side by side in one folder: the one the
  // installed version's path names up to its last backslash. Like every
  // folder of an updater entry it must be absolute: a relative one would be
  // anchored at the executable's folder, far from any installed runtime.
  uint64_t prefixLength = pathLength;
  while (prefixLength > 0 && path[prefixLength - 1] != L'\\') --prefixLength;
  if (prefixLength == 0 || !IsAbsolutePath(installedPath)) {
    Report(DowngradeOutcome::InstalledPathInvalid, "Invalid EBWebView path format");
    return false;
  }
  if (prefixLength + version.Length() >= MAX_PATH) {
    Report(DowngradeOutcome::ExactPathTooLong, "Exact path would exceed MAX_PATH");
    return false;
  }

  // A failed copy leaves a shorter path, which the attribute test rejects.
  (void)folder.Assign(WideStringView(path, prefixLength));
  (void)folder.Append(version.View());
  const DWORD attributes = GetFileAttributesW(folder.Data());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    Report(DowngradeOutcome::ExactFolderMissing, "Exact version folder not found", version.Data(), folder.View());
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    Report(DowngradeOutcome::ExactPathNotDirectory, "Exact version path is not a directory", folder.Data(),
           folder.View());
    return false;
  }
  return true;
}

// Looks the application up in the policy and reports the outcome; true when
// the exact-version folder is in `pinned`. Every key and buffer it took is
// released by the time it returns.
bool ResolvePinnedFolder(RequestText& pinned) {
  WideStringBuffer fileName;
  GetExecutableFileName(fileName);
  if (fileName.IsEmpty()) return false;
  LocatorObserver* observer = CurrentLocatorObserver();
  if (observer != nullptr) observer->DowngradeVersionStarted();

  // Machine policy only: neither the user nor the environment can pin it.
  RegKey policy;
  const LSTATUS opened = policy.Open(HKEY_LOCAL_MACHINE, kDowngradeVersionPolicyKey, KEY_QUERY_VALUE);
  if (observer != nullptr) observer->PolicyKeyOpened(HKEY_LOCAL_MACHINE, kDowngradeVersionPolicyKey, opened);
  if (opened != ERROR_SUCCESS) return false;

  WideStringBuffer appId;
  (void)QueryAppUserModelId(appId);

  // A value under the ID ends the search, even an empty or invalid one; the
  // key's default value is never an entry here.
  WideStringBuffer version;
  const wchar_t* versionText = nullptr;
  bool found = !appId.IsEmpty() && ReadRegistryString(policy.Get(), appId.Data(), &versionText, version);
  if (!found) found = ReadRegistryString(policy.Get(), fileName.Data(), &versionText, version);

  if (!found) {
    Report(DowngradeOutcome::NoVersionMapping, "No version mapping found");
    return false;
  }
  if (version.IsEmpty()) {
    Report(DowngradeOutcome::VersionEmpty, "Version value is empty");
    return false;
  }
  if (!CheckVersionText(version.View())) {
    Report(DowngradeOutcome::VersionInvalid, "Invalid version format", version.Data());
    return false;
  }
  WideStringBuffer folder;
  if (!FindExactVersionFolder(version, folder)) return false;

  pinned = folder.Data();
  DebugWriteLine("WebView2: DowngradeVersion policy applied (exact match), redirecting to ", pinned);
  if (observer != nullptr) {
    observer->DowngradeVersionOutcome(DowngradeOutcome::Applied, "Policy applied (exact)", folder.Data(), folder.View(),
                                      true);
  }
  TraceDowngradeVersionPolicy("Policy applied (exact)", folder.Data(), true);
  return true;
}

}  // namespace

void ApplyDowngradeVersionPolicy(LocatorRequest& request) {
  if (!ResolvePinnedFolder(request.downgradeVersionFolder)) return;
  DebugWrite("WebView2: DowngradeVersion policy resolved\n");
}

}  // namespace locator
