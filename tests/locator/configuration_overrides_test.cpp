// The pieces of the override pass that do not depend on the integrity level:
// channel lists, registry string reads, policy values by kind, the order of
// value names inside one policy key, and environment variable reads.
#include "locator/configuration_overrides.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/locator/overrides_fakes.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/system_call_recorder.h"
#include "tests/support/test_paths.h"

using locator::LookupPolicy;
using locator::ParseReleaseChannelList;
using locator::ReadEnvironmentVariable;
using locator::ReadPolicyValue;
using locator::ReadRegistryString;
using locator::SettingDescriptor;
using locator::SettingKind;
using locator::SettingTarget;
using locator::Wildcard;
using locator::WideStringBuffer;
using testing_support::Dword;
using testing_support::Raw;
using testing_support::RegistrySandbox;
using testing_support::StoredValue;
using testing_support::Sz;
using testing_support::ScopedEnvironmentVariable;

namespace {

// Runs during static initialization, before any test. The ordering test asserts the result because
// its cases choose or clear the application ID through overrides_fakes.
const bool kFakesInstalled = overrides_fakes::InstallIdentityFakes();

// A scratch key outside the policy tree, for reads that take an open key.
const std::wstring kScratchKey = L"Software\\NorvaleTests\\ConfigurationOverrides";


// An open key on the scratch key, for the duration of one case.
class ScratchKey {
 public:
  // The key is created through the sandbox before it is opened, so it exists even when a case
  // stores no value, as in AnAbsentValueIsNotFound. The open asks for query rights only, which is
  // all the reads need. Failures are recorded with EXPECT, and the case carries on with whatever
  // handle it got.
  explicit ScratchKey(RegistrySandbox& sandbox) {
    EXPECT_TRUE(sandbox.CreateKey(HKEY_CURRENT_USER, kScratchKey));
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kScratchKey.c_str(), 0, KEY_QUERY_VALUE, &key_), ERROR_SUCCESS);
  }
  // Closes the handle only when one was obtained, so a failed open closes nothing.
  ~ScratchKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  HKEY Get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// Prints a null text as "<null>", so a policy entry found without text can be compared as a string
// against the expected "<null>".
std::wstring Text(const wchar_t* text) { return text != nullptr ? std::wstring(text) : std::wstring(L"<null>"); }

// Each valid token n sets bit 1 << n. For example, "0,2" gives 0x1 | 0x4 = 0x5. A token that is
// out of range, signed, has trailing letters or has an inner blank falls back to channel 0, giving
// 0x1. Blanks around a token, including \r\n\v\f, are trimmed. Empty tokens add nothing, so
// "2,,3," gives 0x4 | 0x8 = 0xC and "," gives 0.
TEST(ParseReleaseChannelList, EachTokenContributesItsChannelBit) {
  struct Case {
    const wchar_t* text;
    int32_t mask;
  };
  const Case cases[] = {
      {L"0,2", 0x5},
      {L" 1 ,\t3 ", 0xA},
      {L"4", 0x10},
      {L"003", 0x8},
      {L"00000000000000000001", 0x2},  // leading zeros do not make a number large
      {L"5", 0x1},                     // beyond the channels: channel 0
      {L"99999999999999999999", 0x1},  // however long, it cannot wrap back into range
      {L"beta", 0x1},
      {L"1 2", 0x1},  // an inner blank is not a separator
      {L"+1", 0x1},
      {L"2x", 0x1},
      {L"2,,3,", 0xC},
      {L",", 0x0},
      {L" , \t", 0x0},
      {L"\r\n2\v\f", 0x4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "text \"" << std::wstring(c.text).c_str() << "\"");
    // The mask starts at zero and `set` starts false, so both results come only from the parse.
    int32_t mask = 0;
    bool set = false;
    ParseReleaseChannelList(mask, c.text, set);
    EXPECT_EQ(mask, c.mask);
    // Holds even for "," and " , \t", which select no channel at all.
    EXPECT_TRUE(set) << "a parsed list marks the channels as set, also when it selects none";
  }
}

// The parse ORs into the mask rather than replacing it. The existing 0x10 survives and "0" adds
// 0x1, giving 0x11.
TEST(ParseReleaseChannelList, OrsIntoTheMaskItIsGiven) {
  int32_t mask = 0x10;
  bool set = false;
  ParseReleaseChannelList(mask, L"0", set);
  EXPECT_EQ(mask, 0x11);
}

bool Store(RegistrySandbox& sandbox, HKEY hive, const std::wstring& key, const std::wstring& name,
           const StoredValue& value) {
  return sandbox.Set(hive, key, name, value);
}

// The code units of `text` as stored bytes, without a terminator.
StoredValue Unterminated(const std::wstring& text) {
  // Reinterprets the string's code units as bytes. The length is size times sizeof(wchar_t) and
  // excludes the terminator, so "ab" becomes four bytes with no trailing zero pair.
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  return Raw(REG_SZ, std::vector<uint8_t>(p, p + text.size() * sizeof(wchar_t)));
}

// 259 code units plus a terminator fill 260 slots. Data with no whole code unit, such as a single
// byte or nothing, is still found, as empty text.
TEST(ReadRegistryString, ReadsTextOfAtMost259CodeUnits) {
  struct Case {
    const char* name;
    StoredValue value;
    bool found;
    std::wstring text;  // expected content when found
  };
  const Case cases[] = {
      {"plain text", Sz(L"C:\\rt"), true, L"C:\\rt"},
      {"259 code units fit with the terminator", Sz(std::wstring(259, L'x')), true, std::wstring(259, L'x')},
      {"260 code units do not fit", Sz(std::wstring(260, L'x')), false, L""},
      {"a number where text is expected", Dword(7), false, L""},
      {"empty text", Sz(L""), true, L""},
      {"no data at all", Raw(REG_SZ, {}), true, L""},
      {"a single byte", Raw(REG_SZ, {'a'}), true, L""},
      // Without a terminator every whole code unit counts; an odd last byte
      // is no code unit.
      {"an odd byte count: the odd last byte is no code unit", Raw(REG_SZ, {'a', 0, 'b', 0, 'c'}), true, L"ab"},
      {"one code unit and a half", Raw(REG_SZ, {'a', 0, 'b'}), true, L"a"},
      {"text stored without its terminator", Raw(REG_SZ, {'a', 0, 'b', 0}), true, L"ab"},
      // A text counts in full whether or not it was stored with its
      // terminator; only one longer than 259 code units is too long.
      {"259 code units without a terminator", Unterminated(std::wstring(259, L'y')), true, std::wstring(259, L'y')},
      {"260 code units without a terminator", Unterminated(std::wstring(260, L'y')), false, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RegistrySandbox sandbox;
    ASSERT_TRUE(Store(sandbox, HKEY_CURRENT_USER, kScratchKey, L"Value", c.value));
    ScratchKey key(sandbox);

    // A failed read must leave what the caller had untouched.
    WideStringBuffer buffer;
    ASSERT_TRUE(buffer.Assign(L"before"));
    // Keeps the buffer's storage address and the slot's pointer. A failed read must leave both the
    // same pointers, not merely the same text.
    const wchar_t* const before = buffer.Data();
    const wchar_t* slot = L"untouched";
    const wchar_t* const untouched = slot;

    EXPECT_EQ(ReadRegistryString(key.Get(), L"Value", &slot, buffer), c.found);
    if (c.found) {
      // On success the slot points straight into the buffer, and the buffer stays NUL-terminated
      // right after its length.
      EXPECT_EQ(slot, buffer.Data());
      EXPECT_EQ(std::wstring(buffer.Data(), buffer.Length()), c.text);
      EXPECT_EQ(buffer.Data()[buffer.Length()], L'\0');
    } else {
      EXPECT_EQ(slot, untouched);
      EXPECT_EQ(buffer.Data(), before);
      EXPECT_EQ(std::wstring(buffer.Data()), L"before");
    }
  }
}

// A folder text is read whole: its last code unit counts when no terminator
// follows it, and a NUL with more text after it makes it no value, wherever
// the stored text ends.
TEST(ReadRegistryString, AFolderTextIsReadWhole) {
  struct Case {
    const char* name;
    StoredValue value;
    bool found;
    std::wstring text;
  };
  const Case cases[] = {
      {"no terminator", Unterminated(L"C:\\rt\\120.0.0.10"), true, L"C:\\rt\\120.0.0.10"},
      {"terminated", Sz(L"C:\\rt\\120.0.0.10"), true, L"C:\\rt\\120.0.0.10"},
      {"a NUL before more text, no terminator", Unterminated(std::wstring(L"C:\\rt\\120.0.0.2\0X", 17)), false,
       L""},
      {"a NUL before more text, terminated", Sz(std::wstring(L"C:\\rt\\120.0.0.2\0X", 17)), false, L""},
      {"padded with NULs", Sz(std::wstring(L"C:\\rt\0\0", 7)), true, L"C:\\rt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RegistrySandbox sandbox;
    ASSERT_TRUE(Store(sandbox, HKEY_CURRENT_USER, kScratchKey, L"Value", c.value));
    ScratchKey key(sandbox);
    WideStringBuffer buffer;
    const wchar_t* slot = L"untouched";
    // pathText=true selects the whole-text rule; the earlier test reads with the default.
    EXPECT_EQ(ReadRegistryString(key.Get(), L"Value", &slot, buffer, /*pathText=*/true), c.found);
    if (c.found) {
      EXPECT_EQ(std::wstring(buffer.Data(), buffer.Length()), c.text);
    } else {
      // A rejected folder text leaves the caller's slot pointing where it did before.
      EXPECT_EQ(std::wstring(slot), L"untouched");
    }
  }
}

// In the 259-unit test the buffer already held "before", and empty text left the slot equal to the
// buffer's data. Here the buffer never held text, and the slot ends null.
TEST(ReadRegistryString, EmptyTextIntoAFreshBufferLeavesTheSlotNull) {
  RegistrySandbox sandbox;
  ASSERT_TRUE(sandbox.SetString(HKEY_CURRENT_USER, kScratchKey, L"Value", L""));
  ScratchKey key(sandbox);
  WideStringBuffer buffer;
  const wchar_t* slot = L"untouched";
  EXPECT_TRUE(ReadRegistryString(key.Get(), L"Value", &slot, buffer));
  EXPECT_EQ(slot, nullptr);
}

TEST(ReadRegistryString, AnAbsentValueIsNotFound) {
  RegistrySandbox sandbox;
  ScratchKey key(sandbox);
  WideStringBuffer buffer;
  // The key exists but holds no value named "Missing", so only the value lookup can fail.
  const wchar_t* slot = nullptr;
  EXPECT_FALSE(ReadRegistryString(key.Get(), L"Missing", &slot, buffer));
}

// A search-kind setting as the pass builds it.
struct SearchKindSetting {
  WideStringBuffer buffer;
  // -7 is a value no read produces. A target left untouched after a failed read is therefore
  // detectable, as the else branch below checks.
  int32_t kind = -7;
  bool kindSet = false;
  // Binds the buffer, kind and kindSet into one target, so the read can fill all three.
  SettingTarget Target() { return SettingTarget::Number(buffer, kind, kindSet); }
};

// The DWORD 1 gives 1, and any other number gives 0. Text is read leniently: leading blanks, a
// plus sign, leading zeros and trailing letters are accepted, so "1x" gives 1. Any other numeric
// result gives 0. The number 4294967297 is 2^32 + 1. Wrapping it would yield 1, but it is expected
// to give 0. Binary and 64-bit values are not found and leave kind at -7.
TEST(ReadPolicyValue, SearchKindIsOneOnlyForTheNumberOne) {
  struct Case {
    const char* name;
    std::optional<StoredValue> value;  // none: absent
    bool found;
    int32_t kind;  // when found
  };
  const Case cases[] = {
      {"number 1", Dword(1), true, 1},
      {"number 0", Dword(0), true, 0},
      {"number 2", Dword(2), true, 0},
      {"text 1", Sz(L"1"), true, 1},
      {"text 01", Sz(L"01"), true, 1},
      {"text +1", Sz(L"+1"), true, 1},
      {"text 1x", Sz(L"1x"), true, 1},
      {"text with leading blanks", Sz(L" \t1"), true, 1},
      {"empty text", Sz(L""), true, 0},
      {"text 0", Sz(L"0"), true, 0},
      {"text 2", Sz(L"2"), true, 0},
      {"text -1", Sz(L"-1"), true, 0},
      {"text yes", Sz(L"yes"), true, 0},
      {"text beyond 32 bits saturates", Sz(L"4294967297"), true, 0},
      {"absent", std::nullopt, false, 0},
      {"binary", Raw(REG_BINARY, {1, 0, 0, 0}), false, 0},
      {"64-bit number", Raw(REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}), false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RegistrySandbox sandbox;
    if (c.value) {
      ASSERT_TRUE(Store(sandbox, HKEY_CURRENT_USER, kScratchKey, L"host.exe", *c.value));
    }
    ScratchKey key(sandbox);
    SearchKindSetting setting;
    EXPECT_EQ(ReadPolicyValue(key.Get(), L"host.exe", SettingKind::SearchKind, setting.Target()), c.found);
    if (c.found) {
      EXPECT_EQ(setting.kind, c.kind);
      EXPECT_TRUE(setting.kindSet);
    } else {
      EXPECT_EQ(setting.kind, -7);
      EXPECT_FALSE(setting.kindSet);
    }
  }
}

// Unlike ParseReleaseChannelList, where "," still marks the channels as set, an empty stored list
// is not found. Here the mask stays 0 and `set` stays false. A number is not a list either.
TEST(ReadPolicyValue, AnEmptyChannelListIsNoEntry) {
  struct Case {
    const char* name;
    StoredValue value;
    bool found;
    int32_t mask;
  };
  const Case cases[] = {
      {"a list", Sz(L"1,3"), true, 0xA},
      {"an empty list", Sz(L""), false, 0},
      {"a number", Dword(2), false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RegistrySandbox sandbox;
    ASSERT_TRUE(Store(sandbox, HKEY_CURRENT_USER, kScratchKey, L"host.exe", c.value));
    ScratchKey key(sandbox);
    WideStringBuffer buffer;
    int32_t mask = 0;
    bool set = false;
    EXPECT_EQ(ReadPolicyValue(key.Get(), L"host.exe", SettingKind::ChannelList, SettingTarget::Number(buffer, mask, set)),
              c.found);
    EXPECT_EQ(mask, c.mask);
    // `set` follows `found` exactly, so it never reports channels that were not read.
    EXPECT_EQ(set, c.found);
  }
}

// Value names inside one setting's policy key. The setting name is the
// tests' own so that no real setting of this prefix is touched.
constexpr wchar_t kPolicyName[] = L"NorvaleValueOrderTest";
// The key path is the root path and the test's setting name joined as they are, with no separator
// added here.
const std::wstring kPolicyKey = std::wstring(locator::kPolicyRootPath) + kPolicyName;
constexpr wchar_t kAppId[] = L"Norvale.Tests_8x2!App";
// Placeholders in a case's value names.
constexpr wchar_t kIdName[] = L"<id>";
constexpr wchar_t kExeName[] = L"<exe>";

struct NamedValue {
  std::wstring name;  // kIdName, kExeName, "" for the default value, "*"
  StoredValue value;
};

// Names are tried in the order ID, executable, then "*", and "*" only when the descriptor allows
// it. Without an ID the default value (empty name) is tried first; with an ID it is ignored. A
// text too long or of the wrong type is skipped and the next name is tried. An empty text stops
// the lookup as found but with no text.
TEST(LookupPolicy, TriesTheIdThenTheExecutableThenTheWildcard) {
  ASSERT_TRUE(kFakesInstalled);
  struct Case {
    const char* name;
    bool hasId;
    std::vector<NamedValue> values;
    bool noWildcard;
    bool found;
    std::wstring text;  // "<null>" for a found entry without text
  };
  // These sit just past and exactly at ReadRegistryString's 259-unit limit.
  const std::wstring tooLong(260, L'L');
  const std::wstring longest(259, L'M');
  const Case cases[] = {
      {"the ID's entry wins", true,
       {{kIdName, Sz(L"by-id")}, {kExeName, Sz(L"by-exe")}, {L"*", Sz(L"any")}}, false, true, L"by-id"},
      {"the executable's entry wins over the wildcard", true,
       {{kExeName, Sz(L"by-exe")}, {L"*", Sz(L"any")}}, false, true, L"by-exe"},
      {"the wildcard when nothing names the application", true, {{L"*", Sz(L"any")}}, false, true, L"any"},
      {"no wildcard for this setting", true, {{L"*", Sz(L"any")}}, true, false, L""},
      {"without an ID the default value comes first", false,
       {{L"", Sz(L"default")}, {kExeName, Sz(L"by-exe")}}, false, true, L"default"},
      {"with an ID the default value is nobody's", true,
       {{L"", Sz(L"default")}, {kExeName, Sz(L"by-exe")}}, false, true, L"by-exe"},
      {"a text too long is skipped", true, {{kIdName, Sz(tooLong)}, {kExeName, Sz(L"by-exe")}}, false, true,
       L"by-exe"},
      {"the longest text is read", true, {{kIdName, Sz(longest)}, {kExeName, Sz(L"by-exe")}}, false, true, longest},
      {"a number where text is expected is skipped", true, {{kIdName, Dword(1)}, {kExeName, Sz(L"by-exe")}}, false,
       true, L"by-exe"},
      {"an empty text ends the lookup with no text", true, {{kIdName, Sz(L"")}, {kExeName, Sz(L"by-exe")}}, false,
       true, L"<null>"},
      {"an empty key", true, {}, false, false, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sets or clears the application ID itself, because the fakes keep it between cases.
    if (c.hasId) {
      overrides_fakes::SetPackageAppId(kAppId);
    } else {
      overrides_fakes::ClearAppIds();
    }
    RegistrySandbox sandbox;
    ASSERT_TRUE(sandbox.CreateKey(HKEY_CURRENT_USER, kPolicyKey));
    for (const auto& v : c.values) {
      // Only exact placeholder names are mapped. The default value "" and "*" are stored under
      // their own names.
      const std::wstring name = v.name == kIdName ? kAppId : v.name == kExeName ? testing_support::TestExeName() : v.name;
      ASSERT_TRUE(Store(sandbox, HKEY_CURRENT_USER, kPolicyKey, name, v.value));
    }

    locator::RequestText text;
    // Preset so that the empty-text case visibly resets it to null.
    text = L"untouched";
    WideStringBuffer buffer;
    const SettingDescriptor setting{L"UNUSED", kPolicyName, SettingKind::Text,
                                    c.noWildcard ? Wildcard::NeverTried : Wildcard::Tried};
    EXPECT_EQ(LookupPolicy(HKEY_CURRENT_USER, setting, false, SettingTarget::Text(buffer, text)), c.found);
    if (c.found) {
      EXPECT_EQ(Text(text), c.text);
    }
  }
  // Leaves no application ID behind for the tests that follow.
  overrides_fakes::ClearAppIds();
}

TEST(LookupPolicy, ReadsTheValueNamesInOrderAndClosesTheKey) {
  overrides_fakes::SetPackageAppId(kAppId);
  RegistrySandbox sandbox;
  ASSERT_TRUE(sandbox.CreateKey(HKEY_LOCAL_MACHINE, kPolicyKey));
  locator::RequestText text;
  WideStringBuffer buffer;
  const SettingDescriptor setting{nullptr, kPolicyName, SettingKind::Text, Wildcard::Tried};

  testing_support::SystemCallRecorder recorder;
  // The key exists but is empty, so every candidate name is read and none is found.
  EXPECT_FALSE(LookupPolicy(HKEY_LOCAL_MACHINE, setting, false, SettingTarget::Text(buffer, text)));

  const auto opens = recorder.Of("RegOpenKeyExW");
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].root, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(opens[0].path, kPolicyKey);
  // The root handle and path are passed as given, and only query rights are requested.
  EXPECT_EQ(opens[0].flags, static_cast<DWORD>(KEY_QUERY_VALUE)) << "no WOW64 view flag, query rights only";
  std::vector<std::wstring> names;
  for (const auto& read : recorder.Of("RegGetValueW")) names.push_back(read.name);
  // Shows the full order when nothing matches. The default value is absent because an ID is set.
  EXPECT_EQ(names, (std::vector<std::wstring>{kAppId, testing_support::TestExeName(), L"*"}));
  overrides_fakes::ClearAppIds();
}

TEST(LookupPolicy, AMissingKeyOrNameIsNoEntry) {
  locator::RequestText text;
  WideStringBuffer buffer;
  testing_support::SystemCallRecorder recorder;
  // Both a null and an empty policy name are rejected before any registry call.
  for (const wchar_t* name : {static_cast<const wchar_t*>(nullptr), L""}) {
    const SettingDescriptor setting{nullptr, name, SettingKind::Text, Wildcard::Tried};
    EXPECT_FALSE(LookupPolicy(HKEY_CURRENT_USER, setting, false, SettingTarget::Text(buffer, text)));
  }
  EXPECT_EQ(recorder.Count("RegOpenKeyExW"), 0) << "no key is opened for a setting without a policy name";

  // The name is valid, but its key does not exist under the hive. The lookup fails and leaves the
  // text null.
  const SettingDescriptor absent{nullptr, L"NorvaleNoSuchPolicy", SettingKind::Text, Wildcard::Tried};
  EXPECT_FALSE(LookupPolicy(HKEY_CURRENT_USER, absent, false, SettingTarget::Text(buffer, text)));
  EXPECT_EQ(text, nullptr);
}

TEST(ReadEnvironmentVariable, ReportsWhetherTheVariableIsDefined) {
  struct Case {
    const char* name;
    const wchar_t* value;  // null: not defined
  };
  // 5000 units is far beyond the 260-slot path length, so it checks that a long value is read
  // whole rather than cut.
  const std::wstring longValue(5000, L'v');
  const Case cases[] = {
      {"a value", L"C:\\Data Folder"},
      {"defined but empty", L""},
      {"a value longer than any path", longValue.c_str()},
      {"not defined", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnvironmentVariable variable(L"NORVALE_TEST_VARIABLE", c.value);
    WideStringBuffer buffer;
    // Defined-but-empty counts as found. Only a variable that is absent fails.
    EXPECT_EQ(ReadEnvironmentVariable(L"NORVALE_TEST_VARIABLE", buffer), c.value != nullptr);
    if (c.value != nullptr) {
      EXPECT_EQ(std::wstring(buffer.Data(), buffer.Length()), c.value);
      ASSERT_NE(buffer.Data(), nullptr) << "a defined variable yields text, even empty text";
      // The buffer is NUL-terminated right after its length, even when the value is empty.
      EXPECT_EQ(buffer.Data()[buffer.Length()], L'\0');
    }
  }
}

}  // namespace
