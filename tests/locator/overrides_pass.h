// What the integrity-level test executables share: a clean environment, one
// override pass over a request, and the precedence matrix of the sources,
// whose expected winner differs between medium and high integrity.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "locator/configuration_overrides.h"
#include "locator/locator_request.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/test_paths.h"

namespace overrides_pass {

inline constexpr const wchar_t* kVariables[] = {
    L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"WEBVIEW2_USER_DATA_FOLDER",    L"WEBVIEW2_USE_EDGE_VIEW",
    L"WEBVIEW2_RELEASE_CHANNELS",          L"WEBVIEW2_CHANNEL_SEARCH_KIND", L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE",
};

// Removes every variable the pass reads for the scope.
class CleanEnvironment {
 public:
  CleanEnvironment() {
    for (const wchar_t* name : kVariables) {
      variables_.push_back(std::make_unique<testing_support::ScopedEnvironmentVariable>(name, nullptr));
    }
  }

 private:
  std::vector<std::unique_ptr<testing_support::ScopedEnvironmentVariable>> variables_;
};


inline std::wstring PolicyKey(const std::wstring& policyName) { return locator::kPolicyRootPath + policyName; }
// The root key's path without its trailing backslash, for creating it.
inline std::wstring PolicyRoot() {
  const std::wstring root = locator::kPolicyRootPath;
  return root.substr(0, root.size() - 1);
}

// One override pass as the entry runs it: a request that holds the caller's
// values.
struct Pass {
  locator::LocatorRequest request;

  Pass() = default;
  Pass(const Pass&) = delete;
  Pass& operator=(const Pass&) = delete;

  void Run() { locator::ApplyConfigurationOverrides(request); }
};

inline std::wstring Text(const wchar_t* text) { return text != nullptr ? std::wstring(text) : L"<null>"; }

inline std::wstring Channels(const locator::LocatorRequest& request) {
  if (!request.releaseChannelsSet) return L"unset";
  wchar_t text[16];
  swprintf(text, 16, L"0x%X", static_cast<unsigned>(request.releaseChannels));
  return text;
}

// A setting as the matrix sees it: where each source puts its value, and
// what the request shows afterwards for each possible winner.
struct MatrixSetting {
  const char* name;
  const wchar_t* variable;
  const wchar_t* policy;
  std::wstring fromEnvironment, fromMachine, fromUser;  // texts the sources hold
  std::function<void(locator::LocatorRequest&)> setCaller;
  std::function<std::wstring(const locator::LocatorRequest&)> read;
  std::wstring shows[4];  // what `read` gives when the winner is env, machine, user, caller
};

enum Winner { kEnvironment, kMachine, kUser, kCaller };

// Which sources hold the setting. The machine hive may hold the setting's key
// with an entry for another application only.
enum class Machine { Absent, OtherApplication, Present };
struct MatrixRow {
  bool environment;
  Machine machine;
  bool user;
  Winner atMedium;
  Winner atHigh;
};

inline const MatrixRow kMatrix[] = {
    {true, Machine::Present, true, kEnvironment, kMachine},
    {true, Machine::Absent, true, kEnvironment, kCaller},
    {true, Machine::Absent, false, kEnvironment, kCaller},
    {false, Machine::Present, true, kMachine, kMachine},
    {false, Machine::Present, false, kMachine, kMachine},
    {false, Machine::Absent, true, kUser, kCaller},
    {false, Machine::OtherApplication, true, kUser, kCaller},
    {false, Machine::Absent, false, kCaller, kCaller},
};

inline std::vector<MatrixSetting> MatrixSettings() {
  return {
      {"browser folder", L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"BrowserExecutableFolder", L"C:\\env\\rt",
       L"C:\\machine\\rt", L"C:\\user\\rt",
       [](locator::LocatorRequest& r) { r.browserExecutableFolder = L"C:\\caller\\rt"; },
       [](const locator::LocatorRequest& r) { return Text(r.browserExecutableFolder); },
       {L"C:\\env\\rt", L"C:\\machine\\rt", L"C:\\user\\rt", L"C:\\caller\\rt"}},
      {"user data folder", L"WEBVIEW2_USER_DATA_FOLDER", L"UserDataFolder", L"C:\\env\\data", L"C:\\machine\\data",
       L"C:\\user\\data", [](locator::LocatorRequest& r) { r.userDataFolder = L"C:\\caller\\data"; },
       [](const locator::LocatorRequest& r) { return Text(r.userDataFolder); },
       {L"C:\\env\\data", L"C:\\machine\\data", L"C:\\user\\data", L"C:\\caller\\data"}},
      {"release channels", L"WEBVIEW2_RELEASE_CHANNELS", L"ReleaseChannels", L"1", L"2", L"3",
       [](locator::LocatorRequest&) {}, Channels, {L"0x2", L"0x4", L"0x8", L"unset"}},
  };
}

// Runs every row of the matrix for every setting; `high` picks the column.
inline void RunPrecedenceMatrix(bool high) {
  const char* sourceNames[] = {"environment", "machine policy", "user policy", "caller"};
  const std::wstring exe = testing_support::TestExeName();
  for (const auto& setting : MatrixSettings()) {
    for (const auto& row : kMatrix) {
      SCOPED_TRACE(testing::Message() << setting.name << ": environment " << row.environment << ", machine "
                                      << static_cast<int>(row.machine) << ", user " << row.user);
      CleanEnvironment clean;
      testing_support::RegistrySandbox sandbox;
      std::unique_ptr<testing_support::ScopedEnvironmentVariable> variable;
      if (row.environment) {
        variable = std::make_unique<testing_support::ScopedEnvironmentVariable>(setting.variable,
                                                                                setting.fromEnvironment.c_str());
      }
      const std::wstring key = PolicyKey(setting.policy);
      if (row.machine == Machine::Present) {
        ASSERT_TRUE(sandbox.SetString(HKEY_LOCAL_MACHINE, key, exe, setting.fromMachine));
      } else if (row.machine == Machine::OtherApplication) {
        ASSERT_TRUE(sandbox.SetString(HKEY_LOCAL_MACHINE, key, L"other.exe", setting.fromMachine));
      }
      if (row.user) {
        ASSERT_TRUE(sandbox.SetString(HKEY_CURRENT_USER, key, exe, setting.fromUser));
      }

      Pass pass;
      setting.setCaller(pass.request);
      pass.Run();
      const Winner winner = high ? row.atHigh : row.atMedium;
      EXPECT_EQ(setting.read(pass.request), setting.shows[winner]) << "expected the " << sourceNames[winner];
    }
  }
}

inline std::wstring SearchKind(const locator::LocatorRequest& request) {
  if (!request.channelSearchKindSet) return L"unset";
  return request.channelSearchKind == 1 ? L"1" : L"0";
}

// An empty value in one hive beside a usable value in the other. Each kind
// keeps its own rule for the empty value: a folder's counts, ends the lookup
// and leaves the field with no text at all (not the empty text); a channel
// list's is no entry, so the lookup goes on; a search kind's counts as 0.
struct EmptyValueRow {
  const char* name;
  const wchar_t* policy;
  bool emptyInMachine;              // else the user hive holds it, and the machine the usable value
  testing_support::StoredValue usable;
  std::function<std::wstring(const locator::LocatorRequest&)> read;
  std::wstring atMedium, atHigh;    // what `read` gives
};

inline std::vector<EmptyValueRow> EmptyValueRows() {
  using testing_support::Dword;
  using testing_support::Sz;
  const auto browserFolder = [](const locator::LocatorRequest& r) { return Text(r.browserExecutableFolder); };
  const auto userDataFolder = [](const locator::LocatorRequest& r) { return Text(r.userDataFolder); };
  return {
      {"browser folder, empty in the machine hive", L"BrowserExecutableFolder", true, Sz(L"C:\\user\\rt"),
       browserFolder, L"<null>", L"<null>"},
      {"browser folder, empty in the user hive", L"BrowserExecutableFolder", false, Sz(L"C:\\machine\\rt"),
       browserFolder, L"C:\\machine\\rt", L"C:\\machine\\rt"},
      {"user data folder, empty in the machine hive", L"UserDataFolder", true, Sz(L"C:\\user\\data"),
       userDataFolder, L"<null>", L"<null>"},
      {"user data folder, empty in the user hive", L"UserDataFolder", false, Sz(L"C:\\machine\\data"),
       userDataFolder, L"C:\\machine\\data", L"C:\\machine\\data"},
      {"release channels, empty in the machine hive", L"ReleaseChannels", true, Sz(L"3"), Channels, L"0x8",
       L"unset"},
      {"release channels, empty in the user hive", L"ReleaseChannels", false, Sz(L"2"), Channels, L"0x4", L"0x4"},
      {"search kind, empty in the machine hive", L"ChannelSearchKind", true, Dword(1), SearchKind, L"0", L"0"},
      {"search kind, empty in the user hive", L"ChannelSearchKind", false, Dword(1), SearchKind, L"1", L"1"},
  };
}

// Runs every empty-value row; `high` picks the column. The caller has given
// both folders, and every row but the browser folder's own runs after the
// pass has found a browser folder by machine policy (as a host pinned to one
// runtime folder has it), so its text went through the pass before the row's.
inline void RunEmptyValueRows(bool high) {
  const std::wstring exe = testing_support::TestExeName();
  for (const auto& row : EmptyValueRows()) {
    SCOPED_TRACE(row.name);
    CleanEnvironment clean;
    testing_support::RegistrySandbox sandbox;
    const std::wstring key = PolicyKey(row.policy);
    const HKEY emptyHive = row.emptyInMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    const HKEY usableHive = row.emptyInMachine ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    ASSERT_TRUE(sandbox.SetString(emptyHive, key, exe, L""));
    ASSERT_TRUE(sandbox.Set(usableHive, key, exe, row.usable));
    if (std::wstring(row.policy) != L"BrowserExecutableFolder") {
      ASSERT_TRUE(sandbox.SetString(HKEY_LOCAL_MACHINE, PolicyKey(L"BrowserExecutableFolder"), exe,
                                    L"C:\\pinned\\rt"));
    }

    Pass pass;
    pass.request.browserExecutableFolder = L"C:\\caller\\rt";
    pass.request.userDataFolder = L"C:\\caller\\data";
    pass.Run();
    EXPECT_EQ(row.read(pass.request), high ? row.atHigh : row.atMedium);
  }
}

}  // namespace overrides_pass
