// webview2_doctor run as an administrator runs it, on runtime layouts and
// policies set up in the test prefix. For each misconfiguration its --json
// output must parse, carry the findings that name the fault, and give the
// verdict the built DLL then lives by in the same layout: the doctor is run
// with --exe naming this test executable, so both see the same policies.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/client_library_wait.h"
#include "tests/stand_in_runtime/stand_in_control.h"
#include "tests/support/built_dll.h"
#include "tests/support/child_process.h"
#include "tests/support/integrity_token_fake.h"
#include "tests/support/runtime_layout.h"
#include "tests/support/scoped_import_hook.h"
#include "tests/support/test_paths.h"
#include "tools/webview2_doctor/finding_codes.h"

using namespace testing_support;

namespace {

// The create result the DLL gives when no client library is found; held as an int because
// dll.Create returns int, so as a value it is negative, and the NothingInstalled layout expects
// the doctor to explain it as "no client library was found".
constexpr int kNotFound = static_cast<int>(0x80070002);
// Ends in a backslash so a setting's name can be appended directly, as in kPolicyRoot +
// L"BrowserExecutableFolder", giving the key that holds one value per application name.
const std::wstring kPolicyRoot = L"Software\\Policies\\Microsoft\\Edge\\WebView2\\";

// ---------------------------------------------------------------------------
// The doctor's output read strictly: the whole text one document, strings
// valid UTF-8 without raw control characters, no key twice in an object.

using Json = nlohmann::json;

// nlohmann's parser already rejects trailing text, bad escapes, raw control characters and broken
// UTF-8; the callback adds the one rule it lets through, a repeated key, by keeping one set of
// seen keys per object that is open. Returning true from the callback keeps every value, so the
// parsed document is whole.
std::optional<Json> ParseJson(const std::string& text) {
  // A stack: nested objects push their own set, so the same key in two different objects is not a
  // repeat.
  std::vector<std::set<std::string>> keys;  // of each object being read
  bool repeatedKey = false;
  const Json::parser_callback_t noteKeys = [&](int, Json::parse_event_t event, Json& parsed) {
    // A key event only arrives between an object's start and its end, so the stack is never empty
    // when the key branch below reads its top.
    if (event == Json::parse_event_t::object_start) keys.emplace_back();
    if (event == Json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
    if (event == Json::parse_event_t::key && !keys.back().insert(parsed.get<std::string>()).second) {
      repeatedKey = true;
    }
    return true;
  };
  // Without exceptions, any syntax error yields a discarded value, checked next, rather than a
  // throw out of the test.
  Json json = Json::parse(text, noteKeys, /*allow_exceptions=*/false);
  // Both ways of failing give the same empty result; callers only learn that the text was not one
  // strict document.
  if (json.is_discarded() || repeatedKey) return std::nullopt;
  return json;
}

// A string member's text; empty for any other value.
std::string Text(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }
// Two passes of MultiByteToWideChar: the first counts UTF-16 units, the second fills a string of
// that size. A non-string value gives empty text, a count of zero and so an empty wide string.
std::wstring Wide(const Json& value) {
  const std::string text = Text(value);
  const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
  return wide;
}
// False for false and for anything that is not a boolean, so a null or a number reads as not set
// rather than failing.
bool Bool(const Json& value) { return value.is_boolean() && value.get<bool>(); }

// Checks the strict reader itself before the doctor's output is judged by it.
TEST(DoctorJsonReader, AcceptsJsonAndRejectsBrokenText) {
  struct Case {
    const char* text;
    bool valid;
  };
  // In the raw strings, \r reaches the parser as a backslash and r, a valid escape, while \x is
  // not an escape at all. The line-break case holds a real newline inside a string. 01 has a
  // leading zero, and \xC3 is a UTF-8 lead byte with no following byte.
  const Case cases[] = {
      {R"({"a":[1,-2.5e3,true,false,null],"b":{"c":"\u00fc\"\\"}})", true},
      {"{\"a\":\"C:\\\\rt\"}\n", true},
      {R"({"a":"C:\rt"})", true},  // \r is an escape
      {R"({"a":"C:\xt"})", false},  // an unknown escape: an unescaped backslash
      {"{\"a\":\"line\nbreak\"}", false},
      {R"({"a":1,})", false},
      {R"({"a":1}{"b":2})", false},
      {R"({"a":1,"a":2})", false},
      {R"({"a":01})", false},
      {R"({"a":"unterminated})", false},
      {"{\"a\":\"\xC3\"}", false},  // a cut UTF-8 sequence
  };
  // Only whether a document came back is compared; the parsed values are not.
  for (const Case& c : cases) EXPECT_EQ(ParseJson(c.text).has_value(), c.valid) << c.text;
}

// ---------------------------------------------------------------------------


std::string Utf8(const std::wstring& text) {
  // The same two-pass pattern as Wide, in the other direction; empty text gives a byte count of
  // zero and an empty string.
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                        nullptr);
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), bytes, nullptr, nullptr);
  return out;
}

// The tool's path is quoted so that a bin folder with spaces stays one argument; the caller's
// arguments follow unquoted.
ProcessResult RunDoctor(const std::wstring& arguments) {
  return RunProcess(L"\"" + TestBinDir() + L"\\webview2_doctor.exe\" " + arguments, 60000);
}

// The doctor's --json run; fails the test when it did not finish or its
// output is not one JSON document.
Json RunDoctorJson(const std::wstring& arguments, DWORD* exitCode = nullptr) {
  // --json goes first, and the caller's options follow it.
  const ProcessResult run = RunDoctor(L"--json " + arguments);
  // EXPECT rather than ASSERT, so a failed run still records its exit code and output.
  EXPECT_TRUE(run.started && run.finished) << "webview2_doctor did not run to its end";
  // The exit code is copied out even when the run did not finish, so callers compare whatever
  // RunProcess left there.
  if (exitCode != nullptr) *exitCode = run.exitCode;
  std::optional<Json> json = ParseJson(run.output);
  // On a parse failure the whole raw output is printed, so the offending text is visible in the
  // test log.
  EXPECT_TRUE(json.has_value()) << "not one JSON document:\n" << run.output;
  // A null document stands in for a failed parse; any at() lookup on it then throws, which gtest
  // reports as a failure of the test.
  return json.value_or(Json{});
}

// Case-insensitive comparison of the whole text only: a trailing backslash, a short name or
// forward slashes make two paths differ.
bool SamePath(const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

// Codes are kept in report order, because the layouts compare them with ElementsAreArray, where
// order counts.
std::vector<std::string> FindingCodes(const Json& doctor) {
  std::vector<std::string> codes;
  for (const Json& finding : doctor.at("findings")) codes.push_back(Text(finding.at("code")));
  return codes;
}

// The source that decided a setting, or a null value.
const Json& DecidingSource(const Json& doctor, const char* setting) {
  // Returned by reference, so it must outlive the call; it is a null Json, and tests check it with
  // is_null().
  static const Json missing;
  for (const Json& s : doctor.at("settings")) {
    // A setting no source decided carries a non-number decidedBy and is passed over; otherwise
    // decidedBy indexes the setting's sources array, and at() throws if it is out of range.
    if (Text(s.at("setting")) == setting && s.at("decidedBy").is_number_unsigned()) {
      return s.at("sources").at(s.at("decidedBy").get<size_t>());
    }
  }
  return missing;
}

// The candidates of the search as "channel source outcome" lines.
std::vector<std::string> CandidateLines(const Json& doctor) {
  // Each candidate becomes one line such as "stable machine accepted", so a whole search can be
  // matched in order with ElementsAre.
  std::vector<std::string> lines;
  for (const Json& c : doctor.at("search").at("candidates")) {
    lines.push_back(Text(c.at("channel")) + " " + Text(c.at("source")) + " " + Text(c.at("outcome")));
  }
  return lines;
}

// A layout's registry, folders and environment for the application `app`,
// all undone when it goes out of scope.
struct Fixture {
  // A reference to the test's RuntimeLayout, which must outlive the Fixture; its registry sandbox
  // and folders carry the arrangement.
  RuntimeLayout& layout;
  // The executable name that per-application policy values are keyed on; the doctor gets the same
  // name through --exe.
  std::wstring app;
  // Each variable set by Variable() stays in place as long as the Fixture exists, so it still
  // holds while the doctor and the DLL run.
  std::vector<std::unique_ptr<ScopedEnvironmentVariable>> variables;

  RegistrySandbox& Registry() { return layout.Registry(); }
  // Writes one string value named `name` under the setting's policy key in the chosen hive; `name`
  // is either an application name, "*" or the empty default-value name.
  bool Policy(HKEY hive, const wchar_t* setting, const std::wstring& name, const std::wstring& text) {
    return Registry().SetString(hive, kPolicyRoot + setting, name, text);
  }
  // Heap-held so that the vector can grow without moving the scoped variables it already owns.
  void Variable(const wchar_t* name, const wchar_t* value) {
    variables.push_back(std::make_unique<ScopedEnvironmentVariable>(name, value));
  }
};

// What the DLL must do in a layout: load `client` and create a view, or
// fail; an empty `client` with a failure means no client library was found.
struct Expected {
  // The client library path the doctor must name; when it is empty, the doctor must name no path
  // at all.
  std::wstring client;
  // Whether the DLL's create returns 0 in this layout; it also sets the doctor's expected "found"
  // and exit code.
  bool dllSucceeds = true;
};

// Found and usable: the doctor names this folder's client library and the DLL creates a view from
// it.
Expected Loads(const std::wstring& folder) { return {RuntimeLayout::ClientLibraryPath(folder), true}; }
// Found but unusable: the doctor still names the path, and the DLL fails with an error other than
// kNotFound.
Expected FailsToLoad(const std::wstring& folder) { return {RuntimeLayout::ClientLibraryPath(folder), false}; }
// No path at all, and the DLL returns kNotFound.
Expected FindsNothing() { return {std::wstring(), false}; }

// One layout of the test prefix, the finding codes the doctor must report
// for it (in order), and further checks of what it explains.
struct Layout {
  // The test's name, given to gtest through PrintTo and the name generator at the end.
  const char* name;
  // Names the RuntimeLayout, so each layout gets folders of its own; the first one holds non-ASCII
  // characters.
  const wchar_t* tag;
  // Sets up the registry, folders and environment, then says what the DLL must do there.
  std::function<Expected(Fixture&)> arrange;
  // The finding codes in the order the doctor reports them; a code can repeat once per offending
  // value.
  std::vector<std::string> codes;
  // Defaults to doing nothing, for layouts whose codes say enough.
  std::function<void(const Json& doctor, Fixture&)> explains = [](const Json&, Fixture&) {};
  // An empty piece matches any output with HasSubstr, so layouts without one check nothing here.
  const char* textShows = "";  // a piece the text report must show
};

// Built fresh on each call. The lambdas capture nothing and get the Fixture as an argument, so
// each test instance arranges its own RuntimeLayout.
std::vector<Layout> Layouts() {
  return {
      {"CleanMachine", L"doctor-\u00FCber-\u8FD0\u884C",  // non-ASCII path: JSON must carry it intact
       [](Fixture& f) { return Loads(f.layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.2210.91")); },
       {},
       [](const Json& doctor, Fixture&) {
         // With no policy set, the stable machine runtime is the only candidate tried, and it is
         // accepted.
         EXPECT_EQ(Text(doctor.at("channel")), "stable");
         EXPECT_EQ(Text(doctor.at("version")), "120.0.2210.91");
         EXPECT_THAT(CandidateLines(doctor), testing::ElementsAre("stable machine accepted"));
         EXPECT_TRUE(Bool(doctor.at("clientLibrary").at("loadable")));
         EXPECT_TRUE(Bool(doctor.at("clientLibrary").at("creationExport")));
         // The folder the embedding offers: below LOCALAPPDATA, created by its first use.
         EXPECT_EQ(Text(doctor.at("userDataFolder").at("origin")), "LOCALAPPDATA");
         // The path goes from JSON through UTF-16 and back to UTF-8 before the match, so
         // characters mangled on the way would show up here.
         EXPECT_THAT(Utf8(Wide(doctor.at("userDataFolder").at("path"))), testing::EndsWith("\\Norvale\\WebView2"));
       }},
      {"BrowserFolderOfWrongType", L"doctor-wrong-type",
       [](Fixture& f) {
         // A DWORD where a folder text belongs; the doctor must report the value's type and still
         // go on to the installed runtime.
         f.Registry().SetDword(HKEY_LOCAL_MACHINE, kPolicyRoot + L"BrowserExecutableFolder", f.app, 1);
         return Loads(f.layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.2210.91"));
       },
       {"wrong-type"},
       [](const Json& doctor, Fixture& f) {
         // The key and the value's name apart.
         EXPECT_EQ(Wide(doctor.at("findings").at(0).at("where")), L"HKLM\\" + kPolicyRoot + L"BrowserExecutableFolder");
         EXPECT_EQ(Wide(doctor.at("findings").at(0).at("valueName")), f.app);
         EXPECT_EQ(Text(doctor.at("findings").at(0).at("value")), "1");
         EXPECT_EQ(Text(doctor.at("findings").at(0).at("type")), "REG_DWORD");
         EXPECT_THAT(Text(doctor.at("findings").at(0).at("message")), testing::HasSubstr("REG_DWORD"));
       },
       // A number is shown as one, with its type, not as the text "1".
       "= REG_DWORD 1)"},
      {"ChannelListWithoutChannels", L"doctor-channels",
       [](Fixture& f) {
         // Two items that are not channel names, so one not-a-channel finding each; both carry the
         // whole list as stored.
         f.Policy(HKEY_LOCAL_MACHINE, L"ReleaseChannels", L"*", L"x,9");
         // Only beta is installed, and the list selects stable alone.
         f.layout.Install(HKEY_LOCAL_MACHINE, kBetaChannel, L"120.0.2210.91");
         // The installed runtime is beta, but the list selects stable only, so the search never
         // looks at it.
         return FindsNothing();
       },
       {"not-a-channel", "not-a-channel", "no-runtime"},
       [](const Json& doctor, Fixture&) {
         // The list whole, as stored, beside each item's own sentence.
         EXPECT_EQ(Text(doctor.at("findings").at(0).at("value")), "x,9");
         EXPECT_EQ(Text(doctor.at("findings").at(1).at("value")), "x,9");
         EXPECT_EQ(Text(doctor.at("findings").at(1).at("type")), "REG_SZ");
         EXPECT_THAT(Text(doctor.at("findings").at(0).at("message")), testing::StartsWith("\"x\""));
         EXPECT_THAT(Text(doctor.at("findings").at(1).at("message")), testing::StartsWith("9 "));
         // The request falls to stable alone, and the candidates below show that beta is never
         // tried.
         EXPECT_EQ(Text(doctor.at("request").at("releaseChannelNames")), "stable");
         EXPECT_THAT(CandidateLines(doctor), testing::Contains(testing::StartsWith("stable")));
         EXPECT_THAT(CandidateLines(doctor), testing::Not(testing::Contains(testing::StartsWith("beta"))));
       }},
      {"UserDataFolderForEveryApplication", L"doctor-udf-wildcard",
       [](Fixture& f) {
         // A "*" entry for the user data folder is reported as not honoured: the folder's origin
         // stays LOCALAPPDATA below.
         f.Policy(HKEY_LOCAL_MACHINE, L"UserDataFolder", L"*", f.layout.Root() + L"\\shared-profile");
         return Loads(f.layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.2210.91"));
       },
       {"wildcard-not-honoured"},
       [](const Json& doctor, Fixture&) {
         EXPECT_EQ(Text(doctor.at("userDataFolder").at("origin")), "LOCALAPPDATA");
       }},
      {"UserSourcesWhileElevated", L"doctor-elevated",
       [](Fixture& f) {
         // Three user-side sources: a user-policy folder, a user-policy channel list and the
         // environment variable. Each is skipped because the test runs elevated, so the machine's
         // stable runtime is still loaded.
         f.Policy(HKEY_CURRENT_USER, L"BrowserExecutableFolder", f.app, f.layout.AddRuntimeFolder(L"121.0.0.1", L"mine"));
         f.Policy(HKEY_CURRENT_USER, L"ReleaseChannels", f.app, L"1");
         f.Variable(L"WEBVIEW2_RELEASE_CHANNELS", L"2");
         return Loads(f.layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.2210.91"));
       },
       {"skipped-at-high-integrity", "skipped-at-high-integrity", "skipped-at-high-integrity"},
       [](const Json& doctor, Fixture& f) {
         // The findings come in the order folder, environment variable, then user-policy channel
         // list, as the values checked below show.
         EXPECT_EQ(Text(doctor.at("process").at("integrity")), "high");
         EXPECT_EQ(Wide(doctor.at("findings").at(0).at("value")), f.layout.Root() + L"\\mine\\121.0.0.1");
         EXPECT_EQ(Text(doctor.at("findings").at(1).at("where")), "WEBVIEW2_RELEASE_CHANNELS");
         EXPECT_EQ(Text(doctor.at("findings").at(1).at("value")), "2");
         EXPECT_EQ(Text(doctor.at("findings").at(2).at("value")), "1");
       }},
      {"DefaultValueOfAKey", L"doctor-default-value",
       [](Fixture& f) {
         const std::wstring folder = f.layout.AddRuntimeFolder(L"121.0.0.1", L"everyone");
         // An empty value name is the key's default value, which applies to every application; the
         // DLL must load this folder instead of the installed stable one.
         f.Policy(HKEY_LOCAL_MACHINE, L"BrowserExecutableFolder", L"", folder);
         f.layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.2210.91");
         return Loads(folder);
       },
       {"default-value-applies-to-all"},
       [](const Json& doctor, Fixture&) {
         EXPECT_TRUE(doctor.at("process").at("appUserModelId").is_null());
         // The deciding source's valueName is the empty string, not null, which tells the default
         // value apart from an absent one.
         EXPECT_EQ(Text(DecidingSource(doctor, "browserFolder").at("valueName")), "");
       }},
      {"TextFileAsClientLibrary", L"doctor-text-file",
       [](Fixture& f) {
         const std::wstring folder = f.layout.Root() + L"\\text-file";
         const std::wstring client = RuntimeLayout::ClientLibraryPath(folder);
         // A copy makes the folders; the file is then made plain text.
         EXPECT_TRUE(CopyFileCreatingFolders(BuiltDllPath(), client));
         // CREATE_ALWAYS truncates the copied DLL, so only the 15 bytes of "not a library\r\n"
         // remain in the file.
         const HANDLE file = CreateFileW(client.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
         DWORD written = 0;
         WriteFile(file, "not a library\r\n", 15, &written, nullptr);
         CloseHandle(file);
         f.Policy(HKEY_LOCAL_MACHINE, L"BrowserExecutableFolder", f.app, folder);
         f.layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.2210.91");
         return FailsToLoad(folder);
       },
       {"not-a-loadable-library", "explicit-folder-stops-search"},
       [](const Json& doctor, Fixture&) {
         // The overall result is a load error, while the search itself reports 0x00000000: the
         // path was found but could not be loaded.
         EXPECT_EQ(Text(doctor.at("result")), "0x800700C1");
         EXPECT_EQ(Text(doctor.at("search").at("result")), "0x00000000");
         // passedOver describes the installed stable runtime that the explicit folder kept out of
         // the search; it would have worked.
         EXPECT_TRUE(Bool(doctor.at("search").at("passedOver").at("usable")));
       }},
      {"LibraryWithoutCreationExport", L"doctor-no-export",
       [](Fixture& f) {
         // The third argument builds this folder's client library without the creation export, and
         // the load fails with the result checked below.
         const std::wstring folder = f.layout.AddRuntimeFolder(L"121.0.0.1", L"partial", L"no_export");
         f.Policy(HKEY_LOCAL_MACHINE, L"BrowserExecutableFolder", f.app, folder);
         return FailsToLoad(folder);
       },
       {"missing-creation-export"},
       [](const Json& doctor, Fixture&) { EXPECT_EQ(Text(doctor.at("result")), "0x8007007F"); }},
      {"BrowserFolderThatDoesNotExist", L"doctor-no-folder",
       [](Fixture& f) {
         // The policy names a folder that was never created under the layout root.
         f.Policy(HKEY_LOCAL_MACHINE, L"BrowserExecutableFolder", f.app, f.layout.Root() + L"\\nowhere");
         // An explicit folder is final: this installed runtime is not a fallback.
         f.layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.2210.91");
         return FindsNothing();
       },
       {"folder-missing", "explicit-folder-stops-search", "no-runtime"},
       [](const Json& doctor, Fixture& f) {
         EXPECT_EQ(Wide(doctor.at("findings").at(0).at("value")), f.layout.Root() + L"\\nowhere");
         // The passed-over runtime's version is reported, and the advice finding names it too.
         EXPECT_EQ(Text(doctor.at("search").at("passedOver").at("version")), "120.0.2210.91");
         EXPECT_THAT(Text(doctor.at("findings").at(1).at("message")), testing::HasSubstr("120.0.2210.91"));
       }},
      {"DowngradeToVersionNotInstalled", L"doctor-downgrade-missing",
       [](Fixture& f) {
         // The stable runtime lives in machine-0, so a downgrade to 119 is looked for in the
         // machine-0 folder beside it, which this layout does not create.
         const std::wstring stable = f.layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.2210.91");
         f.Policy(HKEY_LOCAL_MACHINE, L"DowngradeVersion", f.app, L"119.0.2151.97");
         return Loads(stable);
       },
       {"downgrade-folder-missing"},
       [](const Json& doctor, Fixture& f) {
         // The full folder looked for, beside the stable runtime's folder.
         const std::wstring looked = f.layout.Root() + L"\\machine-0\\119.0.2151.97";
         EXPECT_TRUE(SamePath(Wide(doctor.at("downgradeVersion").at("outcome").at("testedFolder")), looked));
         EXPECT_THAT(Text(doctor.at("findings").at(0).at("message")), testing::HasSubstr(Utf8(looked)));
         // A missing downgrade folder leaves the normal discovery in charge, so the stable runtime
         // is still loaded.
         EXPECT_EQ(Text(doctor.at("search").at("mode")), "discovery");
       }},
      {"DowngradeVersionRedirect", L"doctor-downgrade",
       [](Fixture& f) {
         f.layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.2210.91");
         // Beside the stable runtime's folder, as the policy expects it.
         const std::wstring exact = f.layout.AddRuntimeFolder(L"119.0.2151.97", L"machine-0");
         f.Policy(HKEY_LOCAL_MACHINE, L"DowngradeVersion", f.app, L"119.0.2151.97");
         return Loads(exact);
       },
       {},
       [](const Json& doctor, Fixture&) {
         EXPECT_TRUE(Bool(doctor.at("downgradeVersion").at("outcome").at("applied")));
         // The search reports that the folder came from the downgrade policy.
         EXPECT_EQ(Text(doctor.at("search").at("folderSource")), "downgradeVersionFolder");
       }},
      {"BrowserFolderTooLong", L"doctor-too-long",
       [](Fixture& f) {
         // "C:\\" is 3 characters and 297 are added, giving the 300 checked below; the too-long
         // value is ignored and stable loads.
         f.Policy(HKEY_LOCAL_MACHINE, L"BrowserExecutableFolder", f.app, L"C:\\" + std::wstring(297, L'a'));
         return Loads(f.layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.2210.91"));
       },
       {"too-long"},
       [](const Json& doctor, Fixture&) {
         // The value is reported whole, not cut to a shorter length.
         EXPECT_EQ(Text(doctor.at("findings").at(0).at("value")).size(), 300u);
       }},
      {"EmptyBrowserFolderValue", L"doctor-empty",
       [](Fixture& f) {
         // The empty value ends the lookup: the "*" entry is never reached.
         f.Policy(HKEY_LOCAL_MACHINE, L"BrowserExecutableFolder", f.app, L"");
         // This "*" folder exists, so loading the stable runtime shows that the empty value
         // stopped the lookup before "*" was reached.
         f.Policy(HKEY_LOCAL_MACHINE, L"BrowserExecutableFolder", L"*", f.layout.AddRuntimeFolder(L"121.0.0.1", L"all"));
         return Loads(f.layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.2210.91"));
       },
       {"empty-value"},
       [](const Json& doctor, Fixture&) { EXPECT_TRUE(doctor.at("request").at("browserExecutableFolder").is_null()); }},
      {"SearchKindOtherThanOne", L"doctor-search-kind",
       [](Fixture& f) {
         // A DWORD of 2 where only 1 is expected; stable is still loaded although the newer beta
         // 121 is installed too.
         f.Registry().SetDword(HKEY_LOCAL_MACHINE, kPolicyRoot + L"ChannelSearchKind", f.app, 2);
         f.layout.Install(HKEY_LOCAL_MACHINE, kBetaChannel, L"121.0.0.1");
         return Loads(f.layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.2210.91"));
       },
       {"search-kind-not-one"}},
      {"UnusableCandidatesSkipped", L"doctor-skips",
       [](Fixture& f) {
         // Below the minimum version, so the stable machine candidate is refused.
         f.layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"85.0.0.0");
         // A per-user updater entry for a folder that does not exist; it is reported as
         // clientMissing.
         f.layout.RegisterClientState(HKEY_CURRENT_USER, kStableChannel, f.layout.Root() + L"\\absent\\120.0.2210.91");
         // A folder text with no backslash is unusable as a folder.
         f.layout.RegisterClientState(HKEY_LOCAL_MACHINE, kBetaChannel, L"no-backslash");
         return Loads(f.layout.Install(HKEY_LOCAL_MACHINE, kDevChannel, L"120.0.2210.91"));
       },
       {"below-minimum-version", "client-library-missing"},
       [](const Json& doctor, Fixture& f) {
         EXPECT_EQ(Wide(doctor.at("findings").at(1).at("where")), f.layout.Root() + L"\\absent\\120.0.2210.91");
         // The candidates go channel by channel, and each channel tries machine, user and package.
         // The search stops at the first accepted one, dev machine, so nothing after it is listed.
         EXPECT_THAT(CandidateLines(doctor),
                     testing::ElementsAre("stable machine belowMinimum", "stable user clientMissing",
                                          "stable package noPackageSupport", "beta machine folderUnusable",
                                          "beta user noEntry", "beta package noPackageSupport",
                                          "dev machine accepted"));
         EXPECT_EQ(Text(doctor.at("findings").at(0).at("value")), "85.0.0.0");
         EXPECT_EQ(Text(doctor.at("channel")), "dev");
       }},
      {"PathTextsThatDoNotCount", L"doctor-path-texts",
       [](Fixture& f) {
         // A folder whose text goes on behind a NUL, and an updater entry
         // naming a relative folder: neither counts.
         const std::wstring hidden = std::wstring(L"C:\\rt", 5) + L'\0' + L"\\other";
         // Written raw with a size that includes every character plus the terminating NUL, so the
         // registry value really holds the text after the inner NUL.
         f.Registry().SetRaw(HKEY_LOCAL_MACHINE, kPolicyRoot + L"BrowserExecutableFolder", f.app, REG_SZ,
                             hidden.c_str(), static_cast<DWORD>((hidden.size() + 1) * sizeof(wchar_t)));
         // A relative folder in the updater entry is rejected as not absolute, and the per-user
         // stable install is taken next.
         f.layout.RegisterClientState(HKEY_LOCAL_MACHINE, kStableChannel, L"runtimes\\120.0.2210.91");
         return Loads(f.layout.Install(HKEY_CURRENT_USER, kStableChannel, L"120.0.2210.91"));
       },
       // The runtime taken is a per-user one, and the process is elevated.
       {"hidden-text", "per-user-runtime-elevated"},
       [](const Json& doctor, Fixture&) {
         std::vector<std::string> statuses;
         for (const Json& s : doctor.at("settings")) {
           if (Text(s.at("setting")) != "browserFolder") continue;
           for (const Json& source : s.at("sources")) statuses.push_back(Text(source.at("status")));
         }
         EXPECT_THAT(statuses, testing::Contains("hiddenText"));
         EXPECT_TRUE(doctor.at("request").at("browserExecutableFolder").is_null());
         EXPECT_THAT(CandidateLines(doctor),
                     testing::ElementsAre("stable machine folderNotAbsolute", "stable user accepted"));
         // 5 + 1 + 6 = 12 bytes, so the expected value keeps the inner NUL and the text after it.
         EXPECT_EQ(Text(doctor.at("findings").at(0).at("value")), std::string("C:\\rt\0\\other", 12));
       },
       // Escaped in the text, never a raw NUL.
       "= \"C:\\rt<NUL>\\other\""},
      {"ChannelListsThatSelectNothing", L"doctor-no-channel",
       [](Fixture& f) {
         // The empty list is skipped; the next name's list counts and names
         // no channel, so the installed runtime is never looked for.
         f.Policy(HKEY_LOCAL_MACHINE, L"ReleaseChannels", f.app, L"");
         // A list of blanks and a comma names no channel, so the search gets an empty channel
         // order and tries no candidate at all.
         f.Policy(HKEY_LOCAL_MACHINE, L"ReleaseChannels", L"*", L" , ");
         f.layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.2210.91");
         return FindsNothing();
       },
       {"empty-channel-list", "no-channel-selected", "no-runtime"},
       [](const Json& doctor, Fixture& f) {
         EXPECT_EQ(Wide(doctor.at("findings").at(0).at("valueName")), f.app);
         // The value is reported exactly as stored, spaces included.
         EXPECT_EQ(Text(doctor.at("findings").at(1).at("value")), " , ");
         EXPECT_TRUE(doctor.at("search").at("channelOrder").empty());
       }},
      {"PerUserRuntimeWhileElevated", L"doctor-per-user",
       [](Fixture& f) { return Loads(f.layout.Install(HKEY_CURRENT_USER, kStableChannel, L"120.0.2210.91")); },
       {"per-user-runtime-elevated"},
       [](const Json& doctor, Fixture& f) {
         EXPECT_EQ(Text(doctor.at("process").at("integrity")), "high");
         // The finding points at the runtime's folder, user-0, and has no registry value name.
         EXPECT_TRUE(SamePath(Wide(doctor.at("findings").at(0).at("where")),
                              f.layout.Root() + L"\\user-0\\120.0.2210.91"));
         EXPECT_TRUE(doctor.at("findings").at(0).at("valueName").is_null());
       }},
      {"ExplicitFolderOverAnInstalledRuntimeThatFailsToo", L"doctor-no-fallback",
       [](Fixture& f) {
         // The explicit folder is missing, and the installed runtime behind it is broken too, so
         // the advice must not tell the user to remove the setting.
         f.Policy(HKEY_LOCAL_MACHINE, L"BrowserExecutableFolder", f.app, f.layout.Root() + L"\\nowhere");
         // Without the setting the search would take this one, which lacks
         // the creation export: removing the setting does not help.
         f.layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.2210.91", L"no_export");
         return FindsNothing();
       },
       {"folder-missing", "explicit-folder-stops-search", "no-runtime"},
       [](const Json& doctor, Fixture&) {
         // passedOver is reported but marked not usable.
         EXPECT_FALSE(Bool(doctor.at("search").at("passedOver").at("usable")));
         const std::string advice = Text(doctor.at("findings").at(1).at("message"));
         EXPECT_THAT(advice, testing::HasSubstr("no installed runtime would work"));
         EXPECT_THAT(advice, testing::Not(testing::HasSubstr("remove the setting")));
         EXPECT_THAT(Text(doctor.at("findings").at(2).at("message")),
                     testing::HasSubstr("no installed runtime would work either"));
       }},
      {"InstalledRuntimeWithoutItsClientLibrary", L"doctor-client-missing",
       [](Fixture& f) {
         // Registered, and its folder is there, but the file a host loads is not.
         const std::wstring folder = f.layout.Root() + L"\\machine-0\\120.0.2210.91";
         // The folders are made by hand and registered, but no client library is copied in.
         EXPECT_TRUE(CreateDirectoryW((f.layout.Root() + L"\\machine-0").c_str(), nullptr));
         EXPECT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
         f.layout.RegisterClientState(HKEY_LOCAL_MACHINE, kStableChannel, folder);
         return FindsNothing();
       },
       {"client-library-missing", "no-runtime"},
       [](const Json& doctor, Fixture& f) {
         const std::wstring folder = f.layout.Root() + L"\\machine-0\\120.0.2210.91";
         const Json& missing = doctor.at("findings").at(0);
         EXPECT_TRUE(SamePath(Wide(missing.at("where")), folder));
         EXPECT_TRUE(SamePath(Wide(missing.at("value")), RuntimeLayout::ClientLibraryPath(folder)));
         // The message names the client library's relative path, so a user knows which file to
         // restore.
         EXPECT_THAT(Text(missing.at("message")), testing::HasSubstr("EBWebView\\x64\\EmbeddedBrowserWebView.dll"));
         // No channel list is set, so none is blamed.
         const std::string advice = Text(doctor.at("findings").at(1).at("message"));
         EXPECT_THAT(advice, testing::HasSubstr("repair the runtime whose client library is missing"));
         EXPECT_THAT(advice, testing::Not(testing::HasSubstr("ReleaseChannels")));
       }},
      {"NothingInstalled", L"doctor-nothing", [](Fixture&) { return FindsNothing(); }, {"no-runtime"},
       [](const Json& doctor, Fixture&) {
         // With nothing installed at all, the result is kNotFound, with its plain meaning beside
         // it.
         EXPECT_EQ(Text(doctor.at("result")), "0x80070002");
         EXPECT_EQ(Text(doctor.at("resultMeaning")), "no client library was found");
         // Every candidate that was tried is listed, although each one fails.
         EXPECT_EQ(doctor.at("search").at("candidates").size(), 15u);
       }},
  };
}

// gtest prints the layout by its name instead of dumping the struct's bytes.
void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

class DoctorLayouts : public testing::TestWithParam<Layout> {};

// The findings name the fault, the text report carries the same findings, and
// the verdict is what the DLL then does in the same layout.
TEST_P(DoctorLayouts, FindingsAndVerdictMatchTheDll) {
  const Layout& param = GetParam();
  RuntimeLayout layout(param.tag);
  Fixture fixture{layout, TestExeName(), {}};
  const Expected expected = param.arrange(fixture);
  // The DLL's success is the verdict the doctor must give.
  const bool found = expected.dllSucceeds;

  // A value no run returns, so an exit code never written shows up as a mismatch.
  DWORD exitCode = 0xFFFF;
  const Json doctor = RunDoctorJson(L"--exe \"" + fixture.app + L"\"", &exitCode);
  // The doctor exits 1 whenever nothing usable is found, including a library that was found but
  // failed to load.
  EXPECT_EQ(exitCode, found ? 0u : 1u);
  EXPECT_EQ(doctor.at("formatVersion"), 3);
  EXPECT_EQ(Bool(doctor.at("found")), found);
  // A verdict that finds nothing names the error the host gets.
  EXPECT_EQ(Text(doctor.at("result")) == "0x00000000", found);
  EXPECT_EQ(Wide(doctor.at("process").at("executableName")), fixture.app);
  // The exact list in order, so an extra finding or a reordered one fails the test.
  EXPECT_THAT(FindingCodes(doctor), testing::ElementsAreArray(param.codes));
  for (const Json& finding : doctor.at("findings")) {
    // Every finding, whatever its code, must carry a known severity, a location and a message.
    EXPECT_THAT(Text(finding.at("severity")), testing::AnyOf("error", "warning", "note"));
    EXPECT_FALSE(Text(finding.at("where")).empty());
    EXPECT_FALSE(Text(finding.at("message")).empty());
  }
  // A found library must be named, the same path modulo case; otherwise clientPath must be null
  // rather than absent or empty.
  if (!expected.client.empty()) {
    EXPECT_TRUE(SamePath(Wide(doctor.at("clientPath")), expected.client)) << Utf8(Wide(doctor.at("clientPath")));
  } else {
    EXPECT_TRUE(doctor.at("clientPath").is_null());
  }
  // Layout-specific checks run last, after the shared ones.
  param.explains(doctor, fixture);

  // The text report reaches the same verdict and shows each finding on a line.
  const ProcessResult text = RunDoctor(L"--exe \"" + fixture.app + L"\"");
  EXPECT_EQ(text.exitCode, exitCode);
  for (const Json& finding : doctor.at("findings")) {
    // Each JSON finding must appear in the text report as "severity code: ".
    EXPECT_THAT(text.output, testing::HasSubstr(Text(finding.at("severity")) + " " + Text(finding.at("code")) + ": "));
  }
  if (!expected.client.empty()) {
    EXPECT_THAT(text.output, testing::HasSubstr(Utf8(expected.client)));
  }
  EXPECT_THAT(text.output, testing::HasSubstr(param.textShows));
  // Hidden text such as the NUL layout's must be escaped in the text report, never printed raw.
  EXPECT_EQ(text.output.find('\0'), std::string::npos) << "a raw NUL in the text report";

  // What the DLL actually does in the same layout.
  BuiltDll dll;
  ASSERT_TRUE(dll.Ok());
  HostWindow window;
  const int created = dll.Create(window.Get(), L"about:blank");
  // "0x" plus eight hex digits plus the terminating NUL needs 11 bytes; 16 is enough.
  char createdText[16];
  // Formatted as unsigned, so a negative HRESULT such as kNotFound prints as 0x80070002, the form
  // the doctor writes.
  snprintf(createdText, sizeof(createdText), "0x%08X", static_cast<unsigned>(created));
  EXPECT_EQ(Text(doctor.at("result")), createdText) << "the doctor's verdict is not what the DLL returned";
  if (!found) {
    if (expected.client.empty()) {
      EXPECT_EQ(created, kNotFound);
    } else {
      // Found, but the client library cannot serve.
      EXPECT_LT(created, 0);
      EXPECT_NE(created, kNotFound);
    }
    // After a failed create, no client library may be left loaded in this process.
    EXPECT_EQ(GetModuleHandleW(L"EmbeddedBrowserWebView.dll"), nullptr);
    // Destroy is called even though create failed.
    dll.Destroy();
    return;
  }
  ASSERT_EQ(created, 0);
  // Resize returns -1 until the view exists, so this pumps messages until the asynchronous
  // creation has finished.
  ASSERT_TRUE(StandInPumpUntil([&] { return dll.Resize(10, 10) != -1; }, 10000)) << "the view never arrived";
  const HMODULE loaded = GetModuleHandleW(L"EmbeddedBrowserWebView.dll");
  ASSERT_NE(loaded, nullptr);
  // Twice MAX_PATH, so that long layout paths, such as the non-ASCII one, fit.
  wchar_t loadedPath[MAX_PATH * 2] = {};
  GetModuleFileNameW(loaded, loadedPath, MAX_PATH * 2);
  {
    const StandInClient standIn(loadedPath);
    const StandInJournal journal = standIn.Journal();
    // At least one call reached the library's creation export.
    EXPECT_GE(journal.exportCalls, 1);
    EXPECT_TRUE(SamePath(journal.modulePath, Wide(doctor.at("clientPath"))))
        << "DLL loaded " << Utf8(journal.modulePath) << ", doctor named " << Utf8(Wide(doctor.at("clientPath")));
  }
  dll.Destroy();
  // Waits for the client library to unload, so that its files can be removed with the layout at
  // the end of the test and a later layout can reuse the name.
  WaitForClientLibraryToGo(expected.client);
}

// Each layout becomes a test named after its name field.
INSTANTIATE_TEST_SUITE_P(Layouts, DoctorLayouts, testing::ValuesIn(Layouts()),
                         [](const testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

// An administrator at an elevated prompt asks what an ordinary application
// gets: the user's policy and the environment then count. The answer must be
// what the DLL does when its token says medium integrity.
TEST(Doctor, MediumIntegrityWhatIfMatchesTheDllAtMediumIntegrity) {
  RuntimeLayout layout(L"doctor-medium");
  const std::wstring app = TestExeName();
  const std::wstring stable = layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.2210.91");
  const std::wstring users = layout.AddRuntimeFolder(L"121.0.0.1", L"users");
  // A user-policy folder counts only at medium integrity; elevated, it is skipped, and the
  // machine's stable runtime wins.
  ASSERT_TRUE(layout.Registry().SetString(HKEY_CURRENT_USER, kPolicyRoot + L"BrowserExecutableFolder", app, users));

  DWORD exitCode = 0xFFFF;
  const Json asMedium = RunDoctorJson(L"--integrity medium --exe \"" + app + L"\"", &exitCode);
  EXPECT_EQ(exitCode, 0u);
  EXPECT_EQ(Text(asMedium.at("process").at("integrity")), "medium");
  // The integrity was set by the option, not read from the doctor's own token.
  EXPECT_TRUE(Bool(asMedium.at("process").at("integrityOverridden")));
  EXPECT_EQ(Text(DecidingSource(asMedium, "browserFolder").at("source")), "userPolicy");
  EXPECT_THAT(FindingCodes(asMedium), testing::IsEmpty());
  EXPECT_TRUE(SamePath(Wide(asMedium.at("clientPath")), RuntimeLayout::ClientLibraryPath(users)));

  // Elevated, the same layout gives the machine's runtime and says why.
  const Json asHigh = RunDoctorJson(L"--integrity high --exe \"" + app + L"\"", &exitCode);
  EXPECT_EQ(Text(asHigh.at("process").at("integrity")), "high");
  // The same layout at high integrity reports the skipped user value as the only finding.
  EXPECT_THAT(FindingCodes(asHigh), testing::ElementsAre("skipped-at-high-integrity"));
  EXPECT_TRUE(SamePath(Wide(asHigh.at("clientPath")), RuntimeLayout::ClientLibraryPath(stable)));

  BuiltDll dll;
  ASSERT_TRUE(dll.Ok());
  // Replaces the DLL's imported GetTokenInformation with a fake that reports medium integrity, so
  // the DLL makes the choice the doctor predicted for --integrity medium. Declared after dll, so
  // the hook is removed before the DLL is freed.
  const ScopedImportHook medium(dll.Module(), "ADVAPI32.dll", "GetTokenInformation",
                                reinterpret_cast<void*>(&MediumIntegrityTokenInformation));
  ASSERT_TRUE(medium.Installed());
  HostWindow window;
  ASSERT_EQ(dll.Create(window.Get(), L"about:blank"), 0);
  ASSERT_TRUE(StandInPumpUntil([&] { return dll.Resize(10, 10) != -1; }, 10000)) << "the view never arrived";
  const HMODULE loaded = GetModuleHandleW(L"EmbeddedBrowserWebView.dll");
  ASSERT_NE(loaded, nullptr);
  wchar_t loadedPath[MAX_PATH * 2] = {};
  GetModuleFileNameW(loaded, loadedPath, MAX_PATH * 2);
  // The library the DLL actually loaded must be the user-policy folder's, as asMedium named.
  EXPECT_TRUE(SamePath(loadedPath, Wide(asMedium.at("clientPath")))) << Utf8(loadedPath);
  dll.Destroy();
  // Waits on the path that was actually loaded, which equals the one the doctor predicted when the
  // check above passed.
  WaitForClientLibraryToGo(loadedPath);
}

// The policies are keyed by the executable's name and by the application
// user model ID: --exe and --aumid decide which values apply.
TEST(Doctor, IdentityOptionsKeyThePolicies) {
  RuntimeLayout layout(L"doctor-identity");
  // Two folders with different versions, so the loaded path tells which policy value decided.
  const std::wstring byName = layout.AddRuntimeFolder(L"121.0.0.1", L"by-name");
  const std::wstring byId = layout.AddRuntimeFolder(L"121.0.0.2", L"by-id");
  ASSERT_TRUE(layout.Registry().SetString(HKEY_LOCAL_MACHINE, kPolicyRoot + L"BrowserExecutableFolder", L"host.exe",
                                          byName));
  ASSERT_TRUE(layout.Registry().SetString(HKEY_LOCAL_MACHINE, kPolicyRoot + L"BrowserExecutableFolder",
                                          L"Norvale.Sample.Host", byId));

  DWORD exitCode = 0xFFFF;
  const Json asHost = RunDoctorJson(L"--exe host.exe", &exitCode);
  EXPECT_EQ(exitCode, 0u);
  EXPECT_EQ(Text(asHost.at("process").at("executableName")), "host.exe");
  EXPECT_TRUE(Bool(asHost.at("process").at("executableOverridden")));
  // The value named after the executable decided the folder.
  EXPECT_EQ(Text(DecidingSource(asHost, "browserFolder").at("valueName")), "host.exe");
  EXPECT_TRUE(SamePath(Wide(asHost.at("clientPath")), RuntimeLayout::ClientLibraryPath(byName)));
  // The host is placed beside the tool.
  EXPECT_TRUE(SamePath(Wide(asHost.at("process").at("executablePath")), TestBinDir() + L"\\host.exe"));

  // The ID is tried before the executable's name.
  const Json withId = RunDoctorJson(L"--exe host.exe --aumid Norvale.Sample.Host", &exitCode);
  EXPECT_EQ(Text(withId.at("process").at("appUserModelId")), "Norvale.Sample.Host");
  EXPECT_TRUE(Bool(withId.at("process").at("appUserModelIdOverridden")));
  // Both values exist, and the one named by the ID wins over the executable's name.
  EXPECT_EQ(Text(DecidingSource(withId, "browserFolder").at("valueName")), "Norvale.Sample.Host");
  EXPECT_TRUE(SamePath(Wide(withId.at("clientPath")), RuntimeLayout::ClientLibraryPath(byId)));

  // Without --exe, the doctor keys on its own name; no policy value matches it, and nothing is
  // installed in this layout, so it exits 1.
  const Json asItself = RunDoctorJson(L"", &exitCode);
  EXPECT_EQ(exitCode, 1u);
  EXPECT_EQ(Text(asItself.at("process").at("executableName")), "webview2_doctor.exe");
  EXPECT_FALSE(Bool(asItself.at("process").at("executableOverridden")));
  // No source decided the browser folder, so the null value comes back.
  EXPECT_TRUE(DecidingSource(asItself, "browserFolder").is_null());
}

TEST(Doctor, CommandLine) {
  struct Case {
    std::wstring arguments;
    DWORD exitCode;
    const char* printed;
    // Empty by default, which HasSubstr always matches.
    const char* named = "";  // what the error says is wrong
  };
  // Usage errors exit 2, help and version exit 0. An empty --exe counts as missing, the ID is
  // limited to 130 characters, --integrity accepts only medium or high, --integrity=value is
  // accepted too, and --json turns the version output into JSON.
  const Case cases[] = {
      {L"--help", 0, "Finding codes"},
      {L"--bogus", 2, "Usage:", "webview2_doctor: unknown argument \"--bogus\""},
      {L"--exe", 2, "Usage:", "--exe needs"},
      {L"--exe \"\"", 2, "Usage:", "--exe needs"},
      {L"--aumid", 2, "Usage:", "--aumid needs"},
      {L"--aumid " + std::wstring(131, L'a'), 2, "Usage:", "--aumid takes at most 130 characters, not 131"},
      {L"--integrity", 2, "Usage:", "--integrity takes medium or high, not \"\""},
      {L"--integrity low", 2, "Usage:", "--integrity takes medium or high, not \"low\""},
      {L"--integrity=medium --help", 0, "--integrity LEVEL"},
      {L"--version", 0, "webview2_doctor " NORVALE_VERSION "\n", "norvale_webview2 " NORVALE_VERSION " "},
      {L"--json --version", 0, "\"toolVersion\":\"" NORVALE_VERSION "\"", "\"libraryVersion\":\"" NORVALE_VERSION "\""},
      {L"--version --json", 0, "\"formatVersion\":3", "\"toolVersion\":\"" NORVALE_VERSION "\""},
  };
  for (const Case& c : cases) {
    const ProcessResult run = RunDoctor(c.arguments);
    ASSERT_TRUE(run.finished) << Utf8(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << Utf8(c.arguments);
    // Both pieces must appear in the same run's output, standard output and errors together as
    // RunProcess returns them.
    EXPECT_THAT(run.output, testing::HasSubstr(c.printed)) << Utf8(c.arguments);
    EXPECT_THAT(run.output, testing::HasSubstr(c.named)) << Utf8(c.arguments);
  }

  // The version as JSON is one document, like the report.
  EXPECT_TRUE(ParseJson(RunDoctor(L"--json --version").output).has_value());

  // The usage lists every finding code the tool can report.
  const ProcessResult help = RunDoctor(L"--help");
  // Each finding kind must appear in the help as an indented name followed by " (", so a new kind
  // left out of the usage fails here.
  for (const doctor::FindingKind& kind : doctor::kFindingKinds) {
    EXPECT_THAT(help.output, testing::HasSubstr(std::string("  ") + kind.name + " (")) << kind.name;
  }
}

}  // namespace
