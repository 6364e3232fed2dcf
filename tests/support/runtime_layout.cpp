/*
 * Builds runtime folders under the scratch root by copying the file StandInPath gives for a
 * variant to the client library path. It writes the updater's registry entries in the 32-bit view
 * through the owned RegistrySandbox. Install chains the two with a folder named after the hive and
 * channel, and the destructor clears the registry before removing the scratch tree.
 */
#include "tests/support/runtime_layout.h"

#include "tests/support/test_paths.h"

namespace testing_support {
namespace {

// Kept apart from the locator's own table on purpose: a wrong key there must
// not be mirrored here.
const wchar_t* const kClientStateGuids[] = {
    L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",
    L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}", L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}",
    L"{BE59E8FD-089A-411B-A3B0-051D9E417818}",
};

}  // namespace

RuntimeLayout::RuntimeLayout(const std::wstring& tag) : root_(MakeScratchDir(tag)) {}

RuntimeLayout::~RuntimeLayout() {
  registry_.Clear();
  RemoveTree(root_);
}

std::wstring RuntimeLayout::AddRuntimeFolder(const std::wstring& version, const std::wstring& install,
                                             const std::wstring& variant) {
  const std::wstring folder = root_ + L"\\" + install + L"\\" + version;
  if (!CopyFileCreatingFolders(StandInPath(variant), ClientLibraryPath(folder))) return L"";
  return folder;
}

bool RuntimeLayout::RegisterClientState(HKEY hive, int channel, const std::wstring& folder) {
  return registry_.SetString(hive, ClientStateKey(channel), L"EBWebView", folder, RegistryView::Wow64_32);
}

bool RuntimeLayout::RegisterEdgeView(HKEY hive, const std::wstring& location, const std::optional<std::wstring>& pv) {
  if (!registry_.SetString(hive, EdgeViewKey(), L"location", location, RegistryView::Wow64_32)) return false;
  // Without pv only location is written; a failed location write returns before pv is tried.
  return !pv || registry_.SetString(hive, EdgeViewKey(), L"pv", *pv, RegistryView::Wow64_32);
}

std::wstring RuntimeLayout::Install(HKEY hive, int channel, const std::wstring& version, const std::wstring& variant) {
  // HKEY_LOCAL_MACHINE with channel 0 gives "machine-0", and any other hive with channel 1 gives
  // "user-1", so each hive and channel pair gets its own folder.
  const std::wstring install =
      std::wstring(hive == HKEY_LOCAL_MACHINE ? L"machine-" : L"user-") + std::to_wstring(channel);
  const std::wstring folder = AddRuntimeFolder(version, install, variant);
  // A registry failure leaves the copied folder in place until the destructor removes the tree.
  if (folder.empty() || !RegisterClientState(hive, channel, folder)) return L"";
  return folder;
}

std::wstring RuntimeLayout::ClientStateKey(int channel) {
  // channel must be 0 to 4, the indices of the table.
  return std::wstring(L"Software\\Microsoft\\EdgeUpdate\\ClientState\\") + kClientStateGuids[channel];
}

std::wstring RuntimeLayout::EdgeViewKey() {
  return L"Software\\Microsoft\\EdgeUpdate\\Clients\\{56EB18F8-B008-4CBD-B6D2-8C97FE7E9062}";
}

std::wstring RuntimeLayout::ClientLibraryPath(const std::wstring& folder) {
  return folder + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
}

}  // namespace testing_support
