// A system without either identity export: no package query, and a shell
// library that does not load. The lookups are kept per process, so this runs
// in its own executable with both hidden from the first use on.
#include "locator/app_identity.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/locator/overrides_fakes.h"
#include "tests/support/scoped_import_hook.h"

using overrides_fakes::g_identity;

namespace {

int g_shellLoads = 0;
HMODULE(WINAPI* g_realLoadLibraryExW)(LPCWSTR, HANDLE, DWORD) = nullptr;

HMODULE WINAPI FailingShellLoad(LPCWSTR path, HANDLE file, DWORD flags) {
  if (path != nullptr && _wcsicmp(path, L"shell32.dll") == 0) {
    ++g_shellLoads;
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return g_realLoadLibraryExW(path, file, flags);
}

bool HideIdentityExports() {
  static testing_support::ScopedImportHook load(nullptr, "KERNEL32.dll", "LoadLibraryExW",
                                                reinterpret_cast<void*>(&FailingShellLoad));
  g_realLoadLibraryExW = load.Original<decltype(g_realLoadLibraryExW)>();
  g_identity.packageExportPresent = false;
  return overrides_fakes::InstallIdentityFakes() && load.Installed();
}

const bool kHidden = HideIdentityExports();

TEST(QueryAppUserModelId, WithoutEitherExportIsNotFoundAndTriesOnlyOnce) {
  ASSERT_TRUE(kHidden);
  for (int i = 0; i < 2; ++i) {
    locator::WideStringBuffer buffer;
    EXPECT_EQ(locator::QueryAppUserModelId(buffer), static_cast<HRESULT>(0x80070490));
    EXPECT_TRUE(buffer.IsEmpty());
  }
  EXPECT_EQ(g_identity.packageLookups, 1);
  EXPECT_EQ(g_shellLoads, 1) << "a failed load counts as a missing export for the rest of the process";
  EXPECT_EQ(g_identity.explicitLookups, 0);
}

}  // namespace
