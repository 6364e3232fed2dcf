// The override pass of a process at high integrity, which is what Wine's
// token says: only the machine's policies and the edge-view variable count,
// and nothing of the user's hive is even opened.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "locator/app_identity.h"
#include "locator/configuration_overrides.h"
#include "tests/locator/overrides_fakes.h"
#include "tests/locator/overrides_pass.h"
#include "tests/support/registry_sandbox.h"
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

// Runs during static initialisation, before any test body, so the locator's first lookup of the
// identity exports already goes through the fake GetProcAddress. No integrity fake is installed in
// this executable, so these tests see whatever the real token says.
const bool kIdentityFaked = overrides_fakes::InstallIdentityFakes();

class HighIntegrity : public testing::Test {
 protected:
  // The hook must have taken, and the real token must read high integrity, or every expectation
  // below would describe the wrong rules. ClearAppIds starts each test as a process with neither a
  // package ID nor an explicit ID.
  void SetUp() override {
    ASSERT_TRUE(kIdentityFaked);
    ASSERT_TRUE(locator::IsHighIntegrityProcess()) << "the bench's token is expected at high integrity";
    overrides_fakes::ClearAppIds();
  }
  CleanEnvironment clean_;
  RegistrySandbox sandbox_;
  // Used as the registry value name of the per-executable policy entries.
  const std::wstring exe_ = TestExeName();
};

// These are the same shared rows the medium-integrity tests run with `false`; here `true` selects
// the high-integrity outcome.
TEST_F(HighIntegrity, MachinePolicyThenCaller) { overrides_pass::RunPrecedenceMatrix(true); }

TEST_F(HighIntegrity, AnEmptyValueKeepsTheRuleOfItsKind) { overrides_pass::RunEmptyValueRows(true); }

// Every listed variable is set to "1", yet only the edge-view variable is read, and the folder,
// channel and kind fields stay unset as if their variables were absent.
TEST_F(HighIntegrity, ReadsNoVariableButTheEdgeView) {
  std::vector<std::unique_ptr<ScopedEnvironmentVariable>> variables;
  for (const wchar_t* name : overrides_pass::kVariables) {
    variables.push_back(std::make_unique<ScopedEnvironmentVariable>(name, L"1"));
  }
  Pass pass;
  SystemCallRecorder recorder;
  pass.Run();
  // Its size, then its text.
  EXPECT_EQ(recorder.EnvironmentReads(),
            (std::vector<std::wstring>{L"WEBVIEW2_USE_EDGE_VIEW", L"WEBVIEW2_USE_EDGE_VIEW"}));
  EXPECT_TRUE(pass.request.useEdgeView);
  EXPECT_EQ(pass.request.browserExecutableFolder, nullptr);
  EXPECT_FALSE(pass.request.releaseChannelsSet);
  EXPECT_FALSE(pass.request.channelSearchKindSet);
}

// Every policy exists only under HKEY_CURRENT_USER. Whether or not a machine policy root exists,
// no key of that hive is opened and none of those values reaches the request.
TEST_F(HighIntegrity, OpensNothingInTheUserHive) {
  for (const wchar_t* policy :
       {L"BrowserExecutableFolder", L"UserDataFolder", L"ReleaseChannels", L"ChannelSearchKind",
        L"ReleaseChannelPreference"}) {
    ASSERT_TRUE(sandbox_.SetString(HKEY_CURRENT_USER, PolicyKey(policy), exe_, L"1"));
  }
  for (const bool machineRoot : {false, true}) {
    SCOPED_TRACE(machineRoot ? "with a machine policy root" : "without a machine policy root");
    RegistrySandbox machine;
    if (machineRoot) {
      ASSERT_TRUE(machine.CreateKey(HKEY_LOCAL_MACHINE, overrides_pass::PolicyRoot()));
    }
    Pass pass;
    SystemCallRecorder recorder;
    pass.Run();
    EXPECT_TRUE(recorder.OpensUnder(HKEY_CURRENT_USER).empty());
    EXPECT_EQ(pass.request.browserExecutableFolder, nullptr);
    EXPECT_FALSE(pass.request.releaseChannelsSet);
  }
}

TEST_F(HighIntegrity, AnEmptyPolicyTextLeavesTheFolderWithNoText) {
  struct Case {
    const wchar_t* policy;
    // A pointer to member, so one loop checks both folder fields.
    locator::RequestText locator::LocatorRequest::*field;
  };
  const Case cases[] = {
      {L"BrowserExecutableFolder", &locator::LocatorRequest::browserExecutableFolder},
      {L"UserDataFolder", &locator::LocatorRequest::userDataFolder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::wstring(c.policy).c_str());
    RegistrySandbox sandbox;
    ASSERT_TRUE(sandbox.SetString(HKEY_LOCAL_MACHINE, PolicyKey(c.policy), exe_, L""));
    ASSERT_TRUE(sandbox.SetString(HKEY_LOCAL_MACHINE, PolicyKey(c.policy), L"*", L"C:\\any"));
    Pass pass;
    pass.request.*c.field = L"C:\\caller";
    // Worked case: the executable's entry is "" and "*" holds C:\any. The caller's C:\caller ends
    // as nullptr, neither "" nor C:\any.
    pass.Run();
    EXPECT_EQ(pass.request.*c.field, nullptr) << "the empty entry ends the lookup and replaces the caller's folder";
  }
}

// The newer policy holds 2, which is neither 0 nor 1. The kind is marked set with 0, overwriting
// the caller's 1, and the older policy's 1 is ignored.
TEST_F(HighIntegrity, ASearchKindPolicyOfAnotherNumberStoresZero) {
  ASSERT_TRUE(sandbox_.SetDword(HKEY_LOCAL_MACHINE, PolicyKey(L"ChannelSearchKind"), exe_, 2));
  ASSERT_TRUE(sandbox_.SetDword(HKEY_LOCAL_MACHINE, PolicyKey(L"ReleaseChannelPreference"), exe_, 1));
  Pass pass;
  pass.request.channelSearchKind = 1;
  pass.Run();
  EXPECT_TRUE(pass.request.channelSearchKindSet);
  EXPECT_EQ(pass.request.channelSearchKind, 0) << "the older name is not consulted once the newer one gave a kind";
}

}  // namespace
