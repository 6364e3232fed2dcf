// The override pass of a process at medium integrity, where environment
// variables and the user's policies count. The integrity answer is kept for
// the life of the process, so the token is made to say 0x2000 before the
// first pass can ask.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "locator/configuration_overrides.h"
#include "tests/locator/overrides_fakes.h"
#include "tests/locator/overrides_pass.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/scoped_import_hook.h"
#include "tests/support/system_call_recorder.h"
#include "tests/support/test_paths.h"

using overrides_pass::CleanEnvironment;
using testing_support::TestExeName;
using overrides_pass::Pass;
using overrides_pass::PolicyKey;
using testing_support::RegistrySandbox;
using testing_support::ScopedEnvironmentVariable;
using testing_support::SystemCallRecorder;

namespace {

// The integrity fake goes first so the locator's once-per-process answer is medium before any pass
// asks. Because of the short-circuit `&&`, the identity fakes are not installed if the integrity
// hook fails, and SetUp then fails every test.
const bool kMediumIntegrity =
    overrides_fakes::InstallIntegrityFake(SECURITY_MANDATORY_MEDIUM_RID) && overrides_fakes::InstallIdentityFakes();

class MediumIntegrity : public testing::Test {
 protected:
  // Needed because some tests set a package ID. That ID lives in the shared identity state and
  // would otherwise carry into later tests.
  void SetUp() override {
    ASSERT_TRUE(kMediumIntegrity);
    overrides_fakes::ClearAppIds();
  }
  CleanEnvironment clean_;
  RegistrySandbox sandbox_;
  const std::wstring exe_ = TestExeName();
};

// Compares each recorded RegOpenKeyExW path with the policy's key case-insensitively, in either
// hive, and returns true on the first match.
bool OpensKeyOf(const SystemCallRecorder& recorder, const std::wstring& policyName) {
  const std::wstring key = PolicyKey(policyName);
  for (const auto& call : recorder.Of("RegOpenKeyExW")) {
    if (_wcsicmp(call.path.c_str(), key.c_str()) == 0) return true;
  }
  return false;
}

TEST_F(MediumIntegrity, EnvironmentThenMachineThenUserThenCaller) { overrides_pass::RunPrecedenceMatrix(false); }

TEST_F(MediumIntegrity, AnEmptyValueKeepsTheRuleOfItsKind) { overrides_pass::RunEmptyValueRows(false); }

// The variable alone decides, so the machine key is never opened even though it holds C:\machine.
TEST_F(MediumIntegrity, AVariableThatDecidesLeavesThePolicyKeyUnopened) {
  ScopedEnvironmentVariable folder(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"C:\\env\\rt");
  ASSERT_TRUE(sandbox_.SetString(HKEY_LOCAL_MACHINE, PolicyKey(L"BrowserExecutableFolder"), exe_, L"C:\\machine"));
  Pass pass;
  SystemCallRecorder recorder;
  pass.Run();
  EXPECT_EQ(overrides_pass::Text(pass.request.browserExecutableFolder), L"C:\\env\\rt");
  EXPECT_FALSE(OpensKeyOf(recorder, L"BrowserExecutableFolder"));
}

// The machine policies hold "2" for both settings. The empty variables win over them: the user
// data folder becomes "" and replaces the caller's folder, while the channels stay unset and 0.
TEST_F(MediumIntegrity, ADefinedButEmptyVariableHidesThePolicies) {
  for (const wchar_t* policy : {L"UserDataFolder", L"ReleaseChannels"}) {
    ASSERT_TRUE(sandbox_.SetString(HKEY_LOCAL_MACHINE, PolicyKey(policy), exe_, L"2"));
  }
  ScopedEnvironmentVariable userData(L"WEBVIEW2_USER_DATA_FOLDER", L"");
  ScopedEnvironmentVariable channels(L"WEBVIEW2_RELEASE_CHANNELS", L"");
  Pass pass;
  pass.request.userDataFolder = L"C:\\caller\\data";
  pass.Run();
  ASSERT_NE(pass.request.userDataFolder, nullptr) << "empty text, not no text";
  EXPECT_EQ(std::wstring(pass.request.userDataFolder), L"");
  EXPECT_FALSE(pass.request.releaseChannelsSet) << "an empty list leaves the channels to the environment options";
  EXPECT_EQ(pass.request.releaseChannels, 0);
}

// Once the newer name yields a kind from either the variable or the policy, the older name's
// variable is not read and its key is not opened. A newer value other than 1, such as 2, is stored
// as 0. Without a newer value, the older variable beats the older policy: 1 over 0 gives kind 1.
TEST_F(MediumIntegrity, TheOlderSearchKindNameCountsOnlyWhenTheNewerGaveNothing) {
  struct Case {
    const char* name;
    const wchar_t* newerVariable;             // null: not defined
    std::optional<DWORD> newerMachinePolicy;  // REG_DWORD
    const wchar_t* olderVariable;
    const wchar_t* olderMachinePolicy;        // REG_SZ
    bool set;
    int32_t kind;
    bool olderConsulted;
  };
  const Case cases[] = {
      {"the newer variable, even with another number", L"2", {}, L"1", L"1", true, 0, false},
      {"the newer variable 1", L"1", {}, L"0", nullptr, true, 1, false},
      {"the newer policy", nullptr, 2, L"1", L"1", true, 0, false},
      {"the older variable", nullptr, {}, L"1", L"0", true, 1, true},
      {"the older policy", nullptr, {}, nullptr, L"1", true, 1, true},
      {"nothing at all", nullptr, {}, nullptr, nullptr, false, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RegistrySandbox sandbox;
    ScopedEnvironmentVariable newer(L"WEBVIEW2_CHANNEL_SEARCH_KIND", c.newerVariable);
    ScopedEnvironmentVariable older(L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", c.olderVariable);
    if (c.newerMachinePolicy) {
      ASSERT_TRUE(sandbox.SetDword(HKEY_LOCAL_MACHINE, PolicyKey(L"ChannelSearchKind"), exe_, *c.newerMachinePolicy));
    }
    if (c.olderMachinePolicy != nullptr) {
      ASSERT_TRUE(
          sandbox.SetString(HKEY_LOCAL_MACHINE, PolicyKey(L"ReleaseChannelPreference"), exe_, c.olderMachinePolicy));
    }
    Pass pass;
    SystemCallRecorder recorder;
    pass.Run();
    EXPECT_EQ(pass.request.channelSearchKindSet, c.set);
    EXPECT_EQ(pass.request.channelSearchKind, c.kind);
    // The older name counts as consulted if it appears anywhere among the recorded environment
    // reads.
    const auto reads = recorder.EnvironmentReads();
    const bool olderRead =
        std::find(reads.begin(), reads.end(), L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE") != reads.end();
    EXPECT_EQ(olderRead, c.olderConsulted);
    // A key open is asserted absent only when the older name is skipped. When it is consulted,
    // whether its key is opened depends on the environment.
    if (!c.olderConsulted) {
      EXPECT_FALSE(OpensKeyOf(recorder, L"ReleaseChannelPreference"));
    }
  }
}

// Only the exact text "1" turns the edge view on. Any other defined value turns it off, including
// "", "01" and padded forms, even when the caller had it on. An undefined variable keeps the
// caller's value either way.
TEST_F(MediumIntegrity, EdgeViewIsSetOnlyByTheTextOne) {
  struct Case {
    const wchar_t* value;  // null: not defined
    bool before;
    bool after;
  };
  const Case cases[] = {
      {L"1", false, true},   {L"true", true, false}, {L"01", true, false},  {L" 1", true, false},
      {L"1 ", true, false},  {L"", true, false},     {nullptr, true, true}, {nullptr, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "value \"" << (c.value ? std::wstring(c.value) : L"<undefined>").c_str()
                                    << "\", before " << c.before);
    ScopedEnvironmentVariable edgeView(L"WEBVIEW2_USE_EDGE_VIEW", c.value);
    Pass pass;
    pass.request.useEdgeView = c.before;
    pass.Run();
    EXPECT_EQ(pass.request.useEdgeView, c.after);
  }
}

// A "*" entry supplies the channels and kind only without the edge view, and never the user data
// folder. With the edge view on, only the executable's own entry applies all three. The channels
// text "2" is reported by Channels as "0x4".
TEST_F(MediumIntegrity, TheWildcardEntryDependsOnTheSettingAndTheEdgeView) {
  struct Case {
    const char* name;
    bool edgeView;
    const wchar_t* valueName;  // null: the executable's file name
    bool channelsApplied;
    bool kindApplied;
    bool userDataApplied;
  };
  const Case cases[] = {
      {"the wildcard without the edge view", false, L"*", true, true, false},
      {"the wildcard with the edge view", true, L"*", false, false, false},
      {"the executable's entry with the edge view", true, nullptr, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RegistrySandbox sandbox;
    const std::wstring name = c.valueName != nullptr ? c.valueName : exe_;
    ASSERT_TRUE(sandbox.SetString(HKEY_LOCAL_MACHINE, PolicyKey(L"ReleaseChannels"), name, L"2"));
    ASSERT_TRUE(sandbox.SetDword(HKEY_LOCAL_MACHINE, PolicyKey(L"ChannelSearchKind"), name, 1));
    ASSERT_TRUE(sandbox.SetDword(HKEY_LOCAL_MACHINE, PolicyKey(L"ReleaseChannelPreference"), name, 1));
    ASSERT_TRUE(sandbox.SetString(HKEY_LOCAL_MACHINE, PolicyKey(L"UserDataFolder"), name, L"C:\\shared"));
    ScopedEnvironmentVariable edgeView(L"WEBVIEW2_USE_EDGE_VIEW", c.edgeView ? L"1" : nullptr);
    Pass pass;
    pass.Run();
    EXPECT_EQ(overrides_pass::Channels(pass.request), c.channelsApplied ? L"0x4" : L"unset");
    EXPECT_EQ(pass.request.channelSearchKindSet, c.kindApplied);
    EXPECT_EQ(pass.request.channelSearchKind, c.kindApplied ? 1 : 0);
    EXPECT_EQ(overrides_pass::Text(pass.request.userDataFolder), c.userDataApplied ? L"C:\\shared" : L"<null>");
  }
}

// Without any ID, the default (empty-name) value beats the executable's entry. Once a package ID
// is set, the executable's entry wins. That ID persists until the next SetUp clears it.
TEST_F(MediumIntegrity, WithoutAnIdTheDefaultValueWinsOverTheExecutableEntry) {
  const std::wstring key = PolicyKey(L"BrowserExecutableFolder");
  ASSERT_TRUE(sandbox_.SetString(HKEY_LOCAL_MACHINE, key, L"", L"C:\\default"));
  ASSERT_TRUE(sandbox_.SetString(HKEY_LOCAL_MACHINE, key, exe_, L"C:\\by-exe"));
  Pass pass;
  pass.Run();
  EXPECT_EQ(overrides_pass::Text(pass.request.browserExecutableFolder), L"C:\\default");

  overrides_fakes::SetPackageAppId(L"Norvale.Tests_8x2!App");
  Pass identified;
  identified.Run();
  EXPECT_EQ(overrides_pass::Text(identified.request.browserExecutableFolder), L"C:\\by-exe");
}

// GetEnvironmentVariableW as the locator sees it, with one variable whose
// value is served by its full length, NULs and all: the platform's own
// environment cannot hold such a value, so it is played here.
struct FakeVariable {
  std::wstring name;
  std::wstring value;
};
// When empty, every lookup passes through to the real function.
std::optional<FakeVariable> g_fakeVariable;
// Declared first because the hook's initialiser below takes this function's address. The hook is a
// namespace-scope object, so it is installed before any test runs.
DWORD WINAPI FakeGetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
testing_support::ScopedImportHook g_environmentHook(nullptr, "KERNEL32.dll", "GetEnvironmentVariableW",
                                                    reinterpret_cast<void*>(&FakeGetEnvironmentVariableW));

// Names match case-insensitively. A null or too small buffer (size not above the length) gets the
// needed size including the terminator; otherwise the value is copied and its length is returned
// without the terminator. Example: for the 8-character padded value, size 8 returns 9, and size 9
// copies 8 characters and returns 8.
DWORD WINAPI FakeGetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  if (!g_fakeVariable || _wcsicmp(name, g_fakeVariable->name.c_str()) != 0) {
    return g_environmentHook.Original<DWORD(WINAPI*)(LPCWSTR, LPWSTR, DWORD)>()(name, buffer, size);
  }
  const std::wstring& value = g_fakeVariable->value;
  if (buffer == nullptr || size <= value.size()) return static_cast<DWORD>(value.size() + 1);
  value.copy(buffer, value.size());
  buffer[value.size()] = L'\0';
  return static_cast<DWORD>(value.size());
}

TEST_F(MediumIntegrity, AFolderTextThatHidesMoreTextBehindANulCountsAsAbsent) {
  ASSERT_TRUE(g_environmentHook.Installed());
  const std::wstring hidden = std::wstring(L"C:\\evil\\payload.dll") + L'\0' + L"\\200.0.0.0";
  const std::wstring browserFolder = L"BrowserExecutableFolder";
  struct Case {
    const char* name;
    std::wstring policy;
    std::optional<std::wstring> environment;
    std::optional<std::wstring> machineByExe;
    std::optional<std::wstring> machineWildcard;
    std::optional<std::wstring> userByExe;
    std::wstring expected;
  };
  const Case cases[] = {
      // The next source is tried: the machine policy, then the next value
      // name, then the user's policy ("*" is never a user data folder).
      {"browser folder variable", browserFolder, hidden, L"C:\\machine", {}, {}, L"C:\\machine"},
      {"user data folder variable", L"UserDataFolder", hidden, L"C:\\machine", {}, {}, L"C:\\machine"},
      {"browser folder policy", browserFolder, {}, hidden, L"C:\\any", L"C:\\user", L"C:\\any"},
      {"user data folder policy", L"UserDataFolder", {}, hidden, L"C:\\any", L"C:\\user", L"C:\\user"},
      // NULs at the very end are the terminator and padding.
      {"padded variable", browserFolder, std::wstring(L"C:\\env\0\0", 8), L"C:\\machine", {}, {}, L"C:\\env"},
      {"padded policy", browserFolder, {}, std::wstring(L"C:\\machine\0\0", 12), {}, L"C:\\user",
       L"C:\\machine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegistrySandbox sandbox;
    const std::wstring key = PolicyKey(c.policy);
    if (c.machineByExe) {
      ASSERT_TRUE(sandbox.SetString(HKEY_LOCAL_MACHINE, key, exe_, *c.machineByExe));
    }
    if (c.machineWildcard) {
      ASSERT_TRUE(sandbox.SetString(HKEY_LOCAL_MACHINE, key, L"*", *c.machineWildcard));
    }
    if (c.userByExe) {
      ASSERT_TRUE(sandbox.SetString(HKEY_CURRENT_USER, key, exe_, *c.userByExe));
    }
    const wchar_t* variable =
        c.policy == browserFolder ? L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER" : L"WEBVIEW2_USER_DATA_FOLDER";
    if (c.environment) {
      g_fakeVariable = FakeVariable{variable, *c.environment};
    } else {
      g_fakeVariable.reset();
    }

    Pass pass;
    pass.Run();
    // Reset right after the pass, before any expectation can fail, so later cases and tests read
    // the real environment.
    g_fakeVariable.reset();

    const wchar_t* folder =
        c.policy == browserFolder ? pass.request.browserExecutableFolder : pass.request.userDataFolder;
    EXPECT_EQ(overrides_pass::Text(folder), c.expected);
  }
}

// Key opens of one pass, by what they open.
struct Opens {
  // Opens of the policy root path itself, counted per hive.
  int machineRoot = 0;
  int userRoot = 0;
  std::vector<std::wstring> settingKeys;  // "HKLM:<Name>" / "HKCU:<Name>", DowngradeVersion left out
};

// A path equal to the root counts as a root probe and must use KEY_READ. A path with the root as a
// case-sensitive prefix, other than DowngradeVersion, is a setting key and must use
// KEY_QUERY_VALUE. It is recorded as the hive tag plus the remainder after the root, e.g.
// HKLM:ReleaseChannels.
Opens CountOpens(const SystemCallRecorder& recorder) {
  Opens opens;
  const std::wstring root = locator::kPolicyRootPath;
  for (const auto& call : recorder.Of("RegOpenKeyExW")) {
    if (call.path == root) {
      EXPECT_EQ(call.flags, static_cast<DWORD>(KEY_READ)) << "no WOW64 view flag";
      (call.root == HKEY_LOCAL_MACHINE ? opens.machineRoot : opens.userRoot)++;
    } else if (call.path.compare(0, root.size(), root) == 0 && call.path != PolicyKey(L"DowngradeVersion")) {
      EXPECT_EQ(call.flags, static_cast<DWORD>(KEY_QUERY_VALUE)) << "no WOW64 view flag";
      opens.settingKeys.push_back(std::wstring(call.root == HKEY_LOCAL_MACHINE ? L"HKLM:" : L"HKCU:") +
                                  call.path.substr(root.size()));
    }
  }
  return opens;
}

// With no root in either hive, each pass probes each hive once and opens no setting key, even when
// the variable decides the first setting. With a user root, there are five probes per hive, one
// per setting, and every setting key is opened machine first then user. The second pass shows that
// nothing carries over between passes.
TEST_F(MediumIntegrity, TheRootProbeSparesTheSettingKeysOnlyWhileNoRootExists) {
  // Two passes each: the first setting of every pass probes afresh.
  struct Case {
    const char* name;
    bool browserVariable;
    bool userRoot;
    int rootProbesPerHive;
    std::vector<std::wstring> settingKeys;  // per pass
  };
  const std::vector<std::wstring> everyKey = {
      L"HKLM:BrowserExecutableFolder", L"HKCU:BrowserExecutableFolder", L"HKLM:UserDataFolder",
      L"HKCU:UserDataFolder",          L"HKLM:ReleaseChannels",         L"HKCU:ReleaseChannels",
      L"HKLM:ChannelSearchKind",       L"HKCU:ChannelSearchKind",       L"HKLM:ReleaseChannelPreference",
      L"HKCU:ReleaseChannelPreference",
  };
  const Case cases[] = {
      {"no root anywhere", false, false, 1, {}},
      {"no root, the first setting from the environment", true, false, 1, {}},
      {"a root in the user hive", false, true, 5, everyKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RegistrySandbox sandbox;
    if (c.userRoot) {
      ASSERT_TRUE(sandbox.CreateKey(HKEY_CURRENT_USER, overrides_pass::PolicyRoot()));
    }
    ScopedEnvironmentVariable folder(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", c.browserVariable ? L"C:\\env" : nullptr);
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(testing::Message() << "pass " << run + 1);
      Pass pass;
      SystemCallRecorder recorder;
      pass.Run();
      const Opens opens = CountOpens(recorder);
      EXPECT_EQ(opens.machineRoot, c.rootProbesPerHive);
      EXPECT_EQ(opens.userRoot, c.rootProbesPerHive);
      EXPECT_EQ(opens.settingKeys, c.settingKeys);
    }
  }
}

// The query count is never reset, so `queries` includes passes from earlier tests in this process.
// The test only needs the count to stay unchanged across a second pass.
TEST_F(MediumIntegrity, TheTokenIsAskedOncePerProcess) {
  Pass first;
  first.Run();
  const int queries = overrides_fakes::g_integrity.integrityQueries;
  EXPECT_GT(queries, 0);
  Pass second;
  second.Run();
  EXPECT_EQ(overrides_fakes::g_integrity.integrityQueries, queries);
}

}  // namespace
