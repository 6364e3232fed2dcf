// The DowngradeVersion policy: every outcome is one event with its own
// message, detail and applied flag; only a pinned folder that exists as a
// directory reaches the request, with its two debugger lines.
#include "locator/downgrade_version.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/updater_registry.h"
#include "tests/locator/overrides_fakes.h"
#include "tests/support/debug_output_capture.h"
#include "tests/support/etw_capture.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/scoped_import_hook.h"
#include "tests/support/system_call_recorder.h"
#include "tests/support/test_paths.h"

using testing_support::DebugOutputCapture;
using testing_support::EtwCapture;
using testing_support::RegistrySandbox;
using testing_support::RegistryView;
using testing_support::SystemCallRecorder;

namespace {

// Runs once during static initialization, before any test; SetUp asserts the result, so a failed
// install stops each test at its start instead of letting it read the real identity.
const bool kIdentityFaked = overrides_fakes::InstallIdentityFakes();

// Used as a policy entry name only in cases with hasId, where SetPackageAppId makes the policy see
// this ID.
constexpr wchar_t kAppId[] = L"Norvale.Tests_8x2!App";
// The pinned version, written as the executable's policy entry and also used as the name of the
// folder the policy should redirect to.
constexpr wchar_t kPinned[] = L"119.0.2151.97";
// The two debugger lines of a successful run: the redirect line is followed by the folder and a
// newline, then the resolved line and a newline.
constexpr wchar_t kRedirectLine[] = L"WebView2: DowngradeVersion policy applied (exact match), redirecting to ";
constexpr wchar_t kResolvedLine[] = L"WebView2: DowngradeVersion policy resolved";


using testing_support::Raw;
using testing_support::StoredValue;
using testing_support::Sz;

// A machine with the stable runtime installed at <scratch>\Application\<installed>
// and the exact version's folder beside it.
class DowngradeVersion : public testing::Test {
 protected:
  // Each test starts from a fresh scratch tree holding only the Application folder; installed_ and
  // pinned_ are sibling paths, for example <scratch>\Application\120.0.2210.91 and
  // <scratch>\Application\119.0.2151.97, and cases decide which of them exist.
  void SetUp() override {
    ASSERT_TRUE(kIdentityFaked);
    // Drops any ID left by an earlier test, so the executable name is the only entry the policy
    // can match unless a case sets an ID.
    overrides_fakes::ClearAppIds();
    scratch_ = testing_support::MakeScratchDir(L"downgrade");
    application_ = scratch_ + L"\\Application\\";
    installed_ = application_ + L"120.0.2210.91";
    pinned_ = application_ + kPinned;
    ASSERT_TRUE(CreateDirectoryW((scratch_ + L"\\Application").c_str(), nullptr));
  }
  // Removes the whole scratch tree, including whatever folders or files the cases put under
  // Application.
  void TearDown() override { testing_support::RemoveTree(scratch_); }

  // The name is the executable name, the ID, or empty for the key's default value, depending on
  // the case.
  bool SetPolicy(RegistrySandbox& sandbox, const std::wstring& name, const StoredValue& value) {
    return sandbox.Set(HKEY_LOCAL_MACHINE, locator::kDowngradeVersionPolicyKey, name, value);
  }
  // Written to the 32-bit registry view, the same view the policy opens with KEY_WOW64_32KEY in
  // the recorder test below.
  bool SetInstalledPath(RegistrySandbox& sandbox, const StoredValue& value) {
    return sandbox.Set(HKEY_LOCAL_MACHINE, common::kStableClientStateKey, L"EBWebView", value, RegistryView::Wow64_32);
  }

  std::wstring scratch_, application_, installed_, pinned_;
  const std::wstring exe_ = testing_support::TestExeName();
};

// What one run of the policy produced.
struct Outcome {
  // folder is only ever compared with null after the run; folderText is the copy taken while the
  // request still held the text.
  std::vector<testing_support::EtwEvent> events;
  const wchar_t* folder = nullptr;
  std::wstring folderText;
  std::wstring debugText;
};

// Both captures start before the request exists, so every event and debugger line the policy
// writes is seen; the ETW session is enabled with every keyword bit set.
Outcome RunPolicy() {
  EtwCapture etw;
  EXPECT_TRUE(etw.Installed());
  etw.EnableAll(5, ~0ull);
  DebugOutputCapture debug;
  locator::LocatorRequest request;
  locator::ApplyDowngradeVersionPolicy(request);
  Outcome outcome;
  outcome.events = etw.Events();
  outcome.folder = request.downgradeVersionFolder;
  if (request.downgradeVersionFolder != nullptr) outcome.folderText = request.downgradeVersionFolder;
  outcome.debugText = debug.Text();
  return outcome;
}

// Chooses the expected event detail: empty, the case's version text, or the folder path the case
// computed.
enum class Detail { None, Version, Folder };
enum class AtPinned { Nothing, Folder, File };

// Every case builds its own registry and folders, runs the policy once and expects exactly one
// event; only the "Policy applied (exact)" message must also set the folder and write the two
// debugger lines.
TEST_F(DowngradeVersion, EachOutcomeIsOneEvent) {
  struct Case {
    const char* name;
    // The defaults describe the applied case: the executable's entry holds kPinned, ClientState
    // exists, EBWebView holds installed_ and the pinned folder exists, so each case states only
    // what differs.
    std::optional<StoredValue> byExecutable = Sz(kPinned);
    std::optional<StoredValue> byId;    // written only with an ID
    bool hasId = false;
    std::optional<StoredValue> byDefault;
    bool clientState = true;
    // The "EBWebView" value; none: the installed folder's path.
    std::optional<StoredValue> installedPath;
    // With a trailing backslash stored, the expected folder becomes installed_ + "\" + kPinned
    // instead of the sibling path.
    bool trailingBackslash = false;
    AtPinned atPinned = AtPinned::Folder;
    const char* message = "Policy applied (exact)";
    Detail detail = Detail::Folder;
    std::wstring version = kPinned;  // the detail when it is the version
  };
  // "C:\" plus 257 code units is 260 in all; the case expects such a value to be reported as not
  // found.
  const std::wstring tooLong = L"C:\\" + std::wstring(257, L'p');
  const Case cases[] = {
      {.name = "applied", .message = "Policy applied (exact)", .detail = Detail::Folder},
      {.name = "applied beside a path with a trailing backslash", .trailingBackslash = true},
      {.name = "no entry for the application", .byExecutable = std::nullopt, .message = "No version mapping found",
       .detail = Detail::None},
      {.name = "a number instead of a version text", .byExecutable = Raw(REG_DWORD, {119, 0, 0, 0}),
       .message = "No version mapping found", .detail = Detail::None},
      {.name = "an empty version", .byExecutable = Sz(L""), .message = "Version value is empty",
       .detail = Detail::None},
      {.name = "a version of three parts", .byExecutable = Sz(L"1.2.3"), .message = "Invalid version format",
       .detail = Detail::Version, .version = L"1.2.3"},
      {.name = "no ClientState key", .clientState = false, .message = "ClientState key not found",
       .detail = Detail::None},
      {.name = "no EBWebView value", .installedPath = StoredValue{REG_NONE, {}}, .message = "EBWebView value not found",
       .detail = Detail::None},
      {.name = "EBWebView as a number", .installedPath = Raw(REG_DWORD, {1, 0, 0, 0}),
       .message = "EBWebView value not found", .detail = Detail::None},
      {.name = "EBWebView too long to read", .installedPath = Sz(tooLong), .message = "EBWebView value not found",
       .detail = Detail::None},
      {.name = "EBWebView of no bytes", .installedPath = Raw(REG_SZ, {}), .message = "EBWebView is empty",
       .detail = Detail::None},
      {.name = "EBWebView of one byte", .installedPath = Raw(REG_SZ, {'C'}), .message = "EBWebView is empty",
       .detail = Detail::None},
      {.name = "EBWebView of only its terminator", .installedPath = Sz(L""), .message = "EBWebView path is empty",
       .detail = Detail::None},
      // Read whole: the one code unit counts, the odd byte after it does not.
      {.name = "EBWebView of three bytes", .installedPath = Raw(REG_SZ, {'C', 0, 'D'}),
       .message = "Invalid EBWebView path format", .detail = Detail::None},
      {.name = "EBWebView without a backslash", .installedPath = Sz(L"C:Application"),
       .message = "Invalid EBWebView path format", .detail = Detail::None},
      // The path ends at its first NUL: padding is harmless, more text after
      // it makes the value unreadable.
      {.name = "EBWebView padded with NULs", .installedPath = Sz(installed_ + std::wstring(2, L'\0'))},
      {.name = "EBWebView with a NUL before more text",
       .installedPath = Sz(installed_ + std::wstring(1, L'\0') + L"\\x"), .message = "EBWebView value not found",
       .detail = Detail::None},
      {.name = "EBWebView relative", .installedPath = Sz(L"Application\\120.0.2210.91"),
       .message = "Invalid EBWebView path format", .detail = Detail::None},
      {.name = "EBWebView rooted at the current drive", .installedPath = Sz(installed_.substr(2)),
       .message = "Invalid EBWebView path format", .detail = Detail::None},
      {.name = "no exact-version folder", .atPinned = AtPinned::Nothing, .message = "Exact version folder not found",
       .detail = Detail::Version},
      {.name = "a file instead of a folder", .atPinned = AtPinned::File,
       .message = "Exact version path is not a directory", .detail = Detail::Folder},
      {.name = "the ID's invalid entry hides the executable's", .byId = Sz(L"1.2.3"), .hasId = true,
       .message = "Invalid version format", .detail = Detail::Version, .version = L"1.2.3"},
      {.name = "the ID's empty entry hides the executable's", .byId = Sz(L""), .hasId = true,
       .message = "Version value is empty", .detail = Detail::None},
      {.name = "the executable's entry when the ID has none", .hasId = true},
      {.name = "the default value is nobody's entry", .byExecutable = std::nullopt, .byDefault = Sz(kPinned),
       .message = "No version mapping found", .detail = Detail::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RegistrySandbox sandbox;
    // The policy key exists in every case, so even a case with no entry yields an event, unlike
    // WithoutThePolicyKeyNothingIsReported.
    ASSERT_TRUE(sandbox.CreateKey(HKEY_LOCAL_MACHINE, locator::kDowngradeVersionPolicyKey));
    if (c.byExecutable) {
      ASSERT_TRUE(SetPolicy(sandbox, exe_, *c.byExecutable));
    }
    if (c.byId) {
      ASSERT_TRUE(SetPolicy(sandbox, kAppId, *c.byId));
    }
    if (c.byDefault) {
      ASSERT_TRUE(SetPolicy(sandbox, L"", *c.byDefault));
    }
    // The ID is set or cleared in each case, so an ID from the previous iteration never leaks into
    // the next.
    if (c.hasId) {
      overrides_fakes::SetPackageAppId(kAppId);
    } else {
      overrides_fakes::ClearAppIds();
    }

    // folder is the one path used for the expected detail, the applied folder and the cleanup at
    // the end of the iteration.
    std::wstring folder = pinned_;
    if (c.clientState) {
      ASSERT_TRUE(sandbox.CreateKey(HKEY_LOCAL_MACHINE, common::kStableClientStateKey, RegistryView::Wow64_32));
      // An unset installedPath means the real installed path; REG_NONE marks a case that keeps the
      // key but writes no EBWebView value.
      if (!c.installedPath) {
        ASSERT_TRUE(SetInstalledPath(sandbox, Sz(c.trailingBackslash ? installed_ + L"\\" : installed_)));
        if (c.trailingBackslash) folder = installed_ + L"\\" + kPinned;
      } else if (c.installedPath->type != REG_NONE) {
        ASSERT_TRUE(SetInstalledPath(sandbox, *c.installedPath));
      }
    }
    if (c.atPinned == AtPinned::Folder) {
      // Needed only when the pinned folder lies inside installed_; the result is not checked
      // because the cleanup below removes only folder, so installed_ can remain from an earlier
      // case.
      CreateDirectoryW(installed_.c_str(), nullptr);
      ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    } else if (c.atPinned == AtPinned::File) {
      // CREATE_NEW puts a plain file at the exact path, so the policy finds an entry there that is
      // not a directory.
      HANDLE file = CreateFileW(folder.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(file, INVALID_HANDLE_VALUE);
      CloseHandle(file);
    }

    const Outcome outcome = RunPolicy();

    ASSERT_EQ(outcome.events.size(), 1u);
    const auto& event = outcome.events[0];
    EXPECT_EQ(event.Name(), "DowngradeVersionPolicy");
    EXPECT_EQ(event.Message(), c.message);
    const std::wstring detail = c.detail == Detail::None ? L"" : c.detail == Detail::Version ? c.version : folder;
    EXPECT_EQ(event.Detail(), detail);
    // The applied flag is the event's UInt8 field 2, and it must be 1 exactly when the message is
    // the applied one.
    const bool applied = std::string(c.message) == "Policy applied (exact)";
    EXPECT_EQ(event.UInt8Field(2), applied ? 1 : 0);
    if (applied) {
      EXPECT_EQ(outcome.folderText, folder);
      // For the default case: the redirect line, then <scratch>\Application\119.0.2151.97, a
      // newline, the resolved line and a final newline.
      EXPECT_EQ(outcome.debugText, kRedirectLine + folder + L"\n" + kResolvedLine + L"\n");
    } else {
      EXPECT_EQ(outcome.folder, nullptr);
      EXPECT_EQ(outcome.debugText, L"") << "failures reach only the event";
    }

    // Both removals run so that a folder or a file left at the exact path is gone before the next
    // case.
    testing_support::RemoveTree(folder);
    DeleteFileW(folder.c_str());
  }
  overrides_fakes::ClearAppIds();
}

TEST_F(DowngradeVersion, TheExactPathMustStayBelowMaxPath) {
  // "EBWebView" whose folder part, backslash included, is 250 code units.
  const std::wstring prefix = L"C:\\" + std::wstring(246, L'p') + L"\\";
  ASSERT_EQ(prefix.size(), 250u);
  struct Case {
    const wchar_t* version;
    const char* message;
  };
  const Case cases[] = {
      {L"1.2.3.456", "Exact version folder not found"},     // 259 code units
      {L"1.2.3.4567", "Exact path would exceed MAX_PATH"},  // 260 code units
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::wstring(c.version).c_str());
    RegistrySandbox sandbox;
    ASSERT_TRUE(SetPolicy(sandbox, exe_, Sz(c.version)));
    ASSERT_TRUE(SetInstalledPath(sandbox, Sz(prefix + L"120.0.0.0")));
    const Outcome outcome = RunPolicy();
    ASSERT_EQ(outcome.events.size(), 1u);
    EXPECT_EQ(outcome.events[0].Message(), c.message);
  }
}

// Exactly two RegOpenKeyExW calls are expected, both under HKEY_LOCAL_MACHINE and in this order:
// the policy key with query rights only, then ClientState with the 32-bit view flag added.
TEST_F(DowngradeVersion, ReadsTheMachinePolicyAndTheStableRuntimeOfThe32BitView) {
  RegistrySandbox sandbox;
  ASSERT_TRUE(SetPolicy(sandbox, exe_, Sz(kPinned)));
  ASSERT_TRUE(SetInstalledPath(sandbox, Sz(installed_)));
  ASSERT_TRUE(CreateDirectoryW(pinned_.c_str(), nullptr));
  SystemCallRecorder recorder;
  const Outcome outcome = RunPolicy();
  EXPECT_EQ(outcome.folderText, pinned_);
  std::vector<std::pair<std::wstring, DWORD>> opens;
  for (const auto& call : recorder.Of("RegOpenKeyExW")) {
    EXPECT_EQ(call.root, HKEY_LOCAL_MACHINE);
    opens.emplace_back(call.path, call.flags);
  }
  EXPECT_EQ(opens, (std::vector<std::pair<std::wstring, DWORD>>{
                       {locator::kDowngradeVersionPolicyKey, KEY_QUERY_VALUE},
                       {common::kStableClientStateKey, KEY_WOW64_32KEY | KEY_QUERY_VALUE}}));
}

// Without the policy key the run is silent: no event, no folder and no debugger text, even though
// the runtime and its pinned neighbour exist.
TEST_F(DowngradeVersion, WithoutThePolicyKeyNothingIsReported) {
  // The stable runtime and its pinned neighbour exist; only the policy is missing.
  RegistrySandbox sandbox;
  ASSERT_TRUE(SetInstalledPath(sandbox, Sz(installed_)));
  ASSERT_TRUE(CreateDirectoryW(pinned_.c_str(), nullptr));
  const Outcome outcome = RunPolicy();
  EXPECT_TRUE(outcome.events.empty());
  EXPECT_EQ(outcome.folder, nullptr);
  EXPECT_EQ(outcome.debugText, L"");
}

// The executable's path as the system reports it, for the one case below.
DWORD WINAPI PathEndingInBackslash(HMODULE, LPWSTR buffer, DWORD size) {
  // Behaves like GetModuleFileNameW: it returns 0 when the buffer cannot hold the path and its
  // terminator, and otherwise returns the length without the terminator, 7.
  const wchar_t path[] = L"C:\\app\\";
  if (size < ARRAYSIZE(path)) return 0;
  memcpy(buffer, path, sizeof(path));
  return ARRAYSIZE(path) - 1;
}

// The hooked import returns a path that ends in a backslash, so there is no file name to look up;
// even with a default-value entry present, no key is opened and no event is written.
TEST_F(DowngradeVersion, WithoutAnExecutableNameThePolicyIsNotOpened) {
  RegistrySandbox sandbox;
  ASSERT_TRUE(SetPolicy(sandbox, L"", Sz(kPinned)));
  ASSERT_TRUE(SetInstalledPath(sandbox, Sz(installed_)));
  testing_support::ScopedImportHook hook(nullptr, "KERNEL32.dll", "GetModuleFileNameW",
                                         reinterpret_cast<void*>(&PathEndingInBackslash));
  ASSERT_TRUE(hook.Installed());
  SystemCallRecorder recorder;
  const Outcome outcome = RunPolicy();
  EXPECT_TRUE(outcome.events.empty());
  EXPECT_EQ(recorder.Count("RegOpenKeyExW"), 0);
}

}  // namespace
