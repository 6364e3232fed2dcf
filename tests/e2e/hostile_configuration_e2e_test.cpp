// Bad data in every environment variable and registry value the DLL reads:
// wrong types, empty and one-byte values, texts at and around the 260-unit
// limit, unterminated and binary data, embedded NULs, a maximal environment
// value and non-ASCII paths. Each case runs webview2_create through the
// built DLL at medium integrity (so that the environment and the user's
// policies are consulted at all): it must not crash, must return a result of
// the documented set, must behave like a clean run wherever the bad value is
// meant to be ignored, and must never load any client library but the one
// of the runtime that a clean run would use.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/client_library_wait.h"
#include "tests/stand_in_runtime/stand_in_control.h"
#include "tests/support/built_dll.h"
#include "tests/support/integrity_token_fake.h"
#include "tests/support/runtime_layout.h"
#include "tests/support/scoped_import_hook.h"
#include "tests/support/system_call_recorder.h"
#include "tests/support/test_paths.h"

using namespace testing_support;

namespace {

constexpr int kNotFound = static_cast<int>(0x80070002);
const std::wstring kPolicyRoot = L"Software\\Policies\\Microsoft\\Edge\\WebView2\\";

// One piece of bad registry data.
struct RegistryDatum {
  const char* label;
  DWORD type;
  std::vector<BYTE> bytes;
};

std::vector<BYTE> Bytes(const std::wstring& text, bool terminated) {
  const size_t units = text.size() + (terminated ? 1 : 0);
  std::vector<BYTE> bytes(units * sizeof(wchar_t));
  memcpy(bytes.data(), text.c_str(), bytes.size());
  return bytes;
}

std::wstring PathOfLength(size_t units) {
  std::wstring path = L"C:\\";
  while (path.size() < units) path += L'a';
  return path.substr(0, units);
}

const std::wstring kNonAscii = L"C:\\\u00DCber\\\u8FD0\u884C\u65F6\\\u0436";

std::vector<RegistryDatum> BadRegistryData() {
  const DWORD one = 1;
  std::vector<RegistryDatum> data = {
      {"REG_DWORD 1", REG_DWORD, std::vector<BYTE>(reinterpret_cast<const BYTE*>(&one),
                                                   reinterpret_cast<const BYTE*>(&one) + sizeof(one))},
      {"REG_BINARY path", REG_BINARY, Bytes(L"C:\\rt", false)},
      {"REG_MULTI_SZ", REG_MULTI_SZ, Bytes(std::wstring(L"C:\\a\0C:\\b\0", 10), true)},
      {"REG_EXPAND_SZ", REG_EXPAND_SZ, Bytes(L"%SystemRoot%\\rt", true)},
      {"empty REG_SZ", REG_SZ, {}},
      {"one byte REG_SZ", REG_SZ, {0x31}},
      {"three bytes REG_SZ", REG_SZ, {0x31, 0x00, 0x32}},
      {"259 units", REG_SZ, Bytes(PathOfLength(259), true)},
      {"260 units", REG_SZ, Bytes(PathOfLength(260), true)},
      {"261 units", REG_SZ, Bytes(PathOfLength(261), true)},
      {"unterminated short", REG_SZ, Bytes(L"C:\\rt", false)},
      {"unterminated 260 units", REG_SZ, Bytes(PathOfLength(260), false)},
      {"embedded NUL", REG_SZ, Bytes(std::wstring(L"1\0C:\\rt", 7), true)},
      {"non-ASCII path", REG_SZ, Bytes(kNonAscii, true)},
      {"garbage text", REG_SZ, Bytes(L"\x7F\x01,;beta, -1 ,99999999999999999999", true)},
  };
  return data;
}

// Whether a NUL code unit comes before a code unit that is not one.
bool HidesTextBehindNul(const RegistryDatum& datum) {
  bool nul = false;
  for (size_t i = 0; i + 1 < datum.bytes.size(); i += 2) {
    const bool zero = datum.bytes[i] == 0 && datum.bytes[i + 1] == 0;
    if (nul && !zero) return true;
    nul = nul || zero;
  }
  return false;
}

class HostileConfiguration : public ::testing::Test {
 protected:
  void SetUp() override {
    machineRuntime_ = layout_.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.2210.91");
    ASSERT_FALSE(machineRuntime_.empty());
    ASSERT_TRUE(dll_.Ok());
    integrity_ = std::make_unique<ScopedImportHook>(dll_.Module(), "ADVAPI32.dll", "GetTokenInformation",
                                                    reinterpret_cast<void*>(&MediumIntegrityTokenInformation));
    ASSERT_TRUE(integrity_->Installed());
    expectedClient_ = RuntimeLayout::ClientLibraryPath(machineRuntime_);
    ASSERT_EQ(RunOnce(), 0) << "the clean run must succeed";
  }

  void TearDown() override {
    // The runtimes let go of themselves shortly after their last object;
    // wait, so the layout's files can be removed and reused where they can.
    for (const std::wstring& folder : {machineRuntime_, userRuntime_}) {
      if (folder.empty()) continue;
      WaitForClientLibraryToGo(RuntimeLayout::ClientLibraryPath(folder));
    }
  }

  // One creation: its result, whether a view came up when it succeeded, and
  // the libraries the DLL loaded by LoadLibraryW (only client libraries are).
  int RunOnce() {
    SystemCallRecorder recorder(dll_.Module());
    const int result = dll_.Create(host_.Get(), L"https://example.org/");
    ready_ = result == 0 && StandInPumpUntil([&] { return dll_.Resize(100, 100) != -1; }, 5000);
    dll_.Destroy();
    // Let any completion still owed arrive, then drop what it stored.
    StandInPumpFor(20);
    dll_.Destroy();
    loads_.clear();
    for (const RecordedCall& load : recorder.Of("LoadLibraryW")) loads_.push_back(load.path);
    return result;
  }

  // Ignored: the outcome of a clean run. Otherwise: a documented result, and
  // a view whenever the result is success. Either way nothing but the
  // expected client library is loaded, and a success loaded it.
  void Check(const std::string& what, bool ignored) {
    SCOPED_TRACE(what);
    const int result = RunOnce();
    if (ignored) {
      EXPECT_EQ(result, 0);
    } else {
      EXPECT_TRUE(result == 0 || result == kNotFound) << std::hex << result;
    }
    if (result == 0) {
      EXPECT_TRUE(ready_);
      EXPECT_FALSE(loads_.empty());
    }
    for (const std::wstring& load : loads_) {
      EXPECT_EQ(_wcsicmp(load.c_str(), expectedClient_.c_str()), 0) << "loaded " << Narrow(load);
    }
  }

  void SweepRegistryValue(HKEY hive, const std::wstring& key, const std::wstring& name,
                          const std::function<bool(const RegistryDatum&)>& ignored) {
    for (const RegistryDatum& datum : BadRegistryData()) {
      RegistrySandbox registry;
      ASSERT_TRUE(registry.SetRaw(hive, key, name, datum.type, datum.bytes.data(),
                                  static_cast<DWORD>(datum.bytes.size()), RegistryView::Native));
      Check(std::string(hive == HKEY_LOCAL_MACHINE ? "HKLM\\" : "HKCU\\") + Narrow(key) + " " + Narrow(name) +
                ": " + datum.label,
            ignored(datum));
    }
  }

  RuntimeLayout layout_{L"hostile"};
  std::wstring machineRuntime_;
  std::wstring userRuntime_;
  BuiltDll dll_;
  HostWindow host_;
  std::unique_ptr<ScopedImportHook> integrity_;
  std::wstring expectedClient_;
  std::vector<std::wstring> loads_;
  bool ready_ = false;
};

bool Always(const RegistryDatum&) { return true; }

}  // namespace

TEST_F(HostileConfiguration, EnvironmentVariables) {
  const std::wstring huge(32766, L'x');
  struct Case {
    const wchar_t* variable;
    std::wstring value;
    bool ignored;
  };
  const std::vector<Case> cases = {
      {L"LOCALAPPDATA", L"", true},
      {L"LOCALAPPDATA", huge, true},
      {L"LOCALAPPDATA", PathOfLength(260), true},
      {L"LOCALAPPDATA", kNonAscii, true},
      {L"LOCALAPPDATA", L"Z:", true},
      {L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"", true},
      {L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", huge, false},
      {L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", PathOfLength(259), false},
      {L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", PathOfLength(261), false},
      {L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", kNonAscii, false},
      {L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"..\\..\\..\\..\\..\\..", false},
      {L"WEBVIEW2_USER_DATA_FOLDER", L"", true},
      {L"WEBVIEW2_USER_DATA_FOLDER", huge, true},
      {L"WEBVIEW2_USER_DATA_FOLDER", kNonAscii, true},
      {L"WEBVIEW2_USE_EDGE_VIEW", huge, true},
      {L"WEBVIEW2_USE_EDGE_VIEW", L"01", true},
      {L"WEBVIEW2_USE_EDGE_VIEW", L"", true},
      {L"WEBVIEW2_RELEASE_CHANNELS", L"", true},
      {L"WEBVIEW2_RELEASE_CHANNELS", huge, true},
      {L"WEBVIEW2_RELEASE_CHANNELS", L",,,", false},
      {L"WEBVIEW2_RELEASE_CHANNELS", L"99999999999999999999999,0", true},
      {L"WEBVIEW2_RELEASE_CHANNELS", kNonAscii, true},
      {L"WEBVIEW2_CHANNEL_SEARCH_KIND", huge, true},
      {L"WEBVIEW2_CHANNEL_SEARCH_KIND", L"99999999999999999999999", true},
      {L"WEBVIEW2_CHANNEL_SEARCH_KIND", L"-", true},
      {L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", huge, true},
      {L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", L"+1", true},
  };
  for (const Case& c : cases) {
    ScopedEnvironmentVariable variable(c.variable, c.value.c_str());
    Check(Narrow(c.variable) + " = " + (c.value.size() > 40 ? std::to_string(c.value.size()) + " units"
                                                            : Narrow(c.value)),
          c.ignored);
  }
}

TEST_F(HostileConfiguration, FolderPolicies) {
  for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    // A browser folder that is read names no runtime: not found. Types other
    // than text, texts that do not fit and texts with more text behind a NUL
    // are skipped as if absent; an expandable text is read expanded.
    SweepRegistryValue(hive, kPolicyRoot + L"BrowserExecutableFolder", TestExeName(), [](const RegistryDatum& d) {
      const bool text = d.type == REG_SZ || d.type == REG_EXPAND_SZ;
      return !text || d.bytes.size() > 520 || d.bytes.size() <= 1 || HidesTextBehindNul(d);
    });
    // Any user data folder is handed on; the runtime decides.
    SweepRegistryValue(hive, kPolicyRoot + L"UserDataFolder", TestExeName(), Always);
  }
}

TEST_F(HostileConfiguration, ChannelPolicies) {
  for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    // Unreadable channel lists are skipped; any readable bad token selects
    // the stable channel, where the runtime is. Three bytes hold one whole
    // code unit, "1": the beta channel alone, where no runtime is.
    SweepRegistryValue(hive, kPolicyRoot + L"ReleaseChannels", L"*",
                       [](const RegistryDatum& datum) { return std::string(datum.label) != "three bytes REG_SZ"; });
    SweepRegistryValue(hive, kPolicyRoot + L"ChannelSearchKind", L"*", Always);
    SweepRegistryValue(hive, kPolicyRoot + L"ReleaseChannelPreference", TestExeName(), Always);
  }
}

TEST_F(HostileConfiguration, DowngradeVersionPolicy) {
  // A bad version mapping is reported and ignored.
  SweepRegistryValue(HKEY_LOCAL_MACHINE, kPolicyRoot + L"DowngradeVersion", TestExeName(), Always);
}

TEST_F(HostileConfiguration, RuntimeUpdaterEntries) {
  // A good per-user runtime of the same channel stands behind the corrupted
  // per-machine entry: the bad candidate must be passed over, not trusted.
  userRuntime_ = layout_.Install(HKEY_CURRENT_USER, kStableChannel, L"121.0.0.1");
  ASSERT_FALSE(userRuntime_.empty());
  expectedClient_ = RuntimeLayout::ClientLibraryPath(userRuntime_);
  for (const RegistryDatum& datum : BadRegistryData()) {
    RegistrySandbox registry;
    ASSERT_TRUE(registry.SetRaw(HKEY_LOCAL_MACHINE, RuntimeLayout::ClientStateKey(kStableChannel), L"EBWebView",
                                datum.type, datum.bytes.data(), static_cast<DWORD>(datum.bytes.size()),
                                RegistryView::Wow64_32));
    Check(std::string("HKLM EBWebView: ") + datum.label, true);
  }
}

namespace {

// Where Windows itself would take a path to be.
std::wstring FullPath(const std::wstring& path) {
  wchar_t full[MAX_PATH] = {};
  const DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
  return std::wstring(full, n < MAX_PATH ? n : 0);
}

}  // namespace

TEST_F(HostileConfiguration, RuntimeUpdaterEntriesThatPointAtAPlantedLibrary) {
  // Each per-machine entry below names a version of at least the minimum
  // and, read as the file system reads it, a place where a client library
  // really lies: a locator that trusted the entry would load that library.
  // The per-user runtime must be loaded instead.
  userRuntime_ = layout_.Install(HKEY_CURRENT_USER, kStableChannel, L"121.0.0.1");
  ASSERT_FALSE(userRuntime_.empty());
  expectedClient_ = RuntimeLayout::ClientLibraryPath(userRuntime_);

  // Relative forms resolve against the current directory (of its drive):
  // a scratch folder, so every planted library lies in a folder of ours.
  const std::wstring scratch = MakeScratchDir(L"hostile-planted");
  const std::wstring rooted = L"\\norvale-rooted-" + std::to_wstring(GetCurrentProcessId());
  struct Cleanup {
    std::wstring folder;
    ~Cleanup() { RemoveTree(folder); }
  } cleanScratch{scratch}, cleanRooted{scratch.substr(0, 2) + rooted};
  ScopedCurrentDirectory current(scratch);
  ASSERT_TRUE(current.Ok());
  const std::wstring drive = scratch.substr(0, 2);  // e.g. "C:"
  const std::wstring forward = scratch + L"\\forward\\120.0.0.1";

  struct Case {
    const char* label;
    std::wstring entry;    // the stored text, terminator added
    std::wstring planted;  // where that text leads the file system
  };
  const std::wstring payload = scratch + L"\\evil\\payload.dll";
  const Case cases[] = {
      {"embedded NUL", payload + std::wstring(1, L'\0') + L"\\200.0.0.0", payload},
      {"relative", L"rel\\120.0.0.1", RuntimeLayout::ClientLibraryPath(FullPath(L"rel\\120.0.0.1"))},
      {"drive-relative", drive + L"drel\\120.0.0.1",
       RuntimeLayout::ClientLibraryPath(FullPath(drive + L"drel\\120.0.0.1"))},
      {"rooted", rooted + L"\\120.0.0.1", RuntimeLayout::ClientLibraryPath(FullPath(rooted + L"\\120.0.0.1"))},
      {"forward slash", drive + L"/" + forward.substr(3), RuntimeLayout::ClientLibraryPath(forward)},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.planted.empty()) << c.label;
    ASSERT_TRUE(CopyFileCreatingFolders(StandInPath(L"normal"), c.planted)) << c.label;
    RegistrySandbox registry;
    const std::vector<BYTE> bytes = Bytes(c.entry, true);
    ASSERT_TRUE(registry.SetRaw(HKEY_LOCAL_MACHINE, RuntimeLayout::ClientStateKey(kStableChannel), L"EBWebView",
                                REG_SZ, bytes.data(), static_cast<DWORD>(bytes.size()), RegistryView::Wow64_32));
    Check(std::string("HKLM EBWebView: ") + c.label, true);
  }
}
