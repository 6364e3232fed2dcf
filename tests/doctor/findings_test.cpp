// The doctor's findings from diagnoses built by hand: which codes a fact
// gives, in which order, and where each finding points. The end-to-end
// layouts show the same codes from real machines; here each rule is one row,
// including the facts that must give nothing.
#include "tools/webview2_doctor/findings.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_paths.h"
#include "tools/webview2_doctor/report_names.h"

namespace {

using namespace doctor;
using testing_support::Narrow;

// Policy key paths that findings point at. Expected places are compared as exact text, so these
// must match what the findings produce.
const std::wstring kBrowserKey = L"HKLM\\Software\\Policies\\Microsoft\\Edge\\WebView2\\BrowserExecutableFolder";
const std::wstring kChannelsKey = L"HKLM\\Software\\Policies\\Microsoft\\Edge\\WebView2\\ReleaseChannels";
// The failure the cases store as the search's result when no client library was found.
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070002);

// Builds one source read. The registry type defaults to REG_SZ, and environment reads pass
// REG_NONE.
SourceRead Read(SourceKind kind, std::wstring where, std::optional<std::wstring> valueName, SourceStatus status,
                std::optional<std::wstring> value, DWORD type = REG_SZ) {
  SourceRead read;
  read.kind = kind;
  read.where = std::move(where);
  read.valueName = std::move(valueName);
  read.status = status;
  read.value = std::move(value);
  read.registryType = type;
  return read;
}

// A machine policy read of the value `name` under `key`. An empty name stands for the key's
// default value, as the DefaultValueOfAKey case uses it.
SourceRead Machine(const std::wstring& key, const wchar_t* name, SourceStatus status,
                   std::optional<std::wstring> value, DWORD type = REG_SZ) {
  return Read(SourceKind::MachinePolicy, key, std::wstring(name), status, std::move(value), type);
}

// Environment reads have no value name; the variable's name goes in `where`.
SourceRead Variable(const wchar_t* name, SourceStatus status, std::optional<std::wstring> value) {
  return Read(SourceKind::Environment, name, std::nullopt, status, std::move(value), REG_NONE);
}

// Adds a setting with one source; `decides` makes that source the setting's.
SettingReport& AddSetting(Diagnosis& d, size_t setting, SourceRead read, bool decides) {
  // decidedBy = 0 points at the single source pushed below. Without `decides` it keeps its
  // default, so the source is reported but does not decide the setting.
  SettingReport report;
  report.setting = setting;
  report.sources.push_back(std::move(read));
  if (decides) report.decidedBy = 0;
  d.settings.push_back(std::move(report));
  // Returns a reference into d.settings that a later push_back can invalidate, so the cases set
  // searchKind or channelItems on it at once.
  return d.settings.back();
}

Candidate Installed(CandidateOutcome outcome, const wchar_t* version) {
  Candidate c;
  c.outcome = outcome;
  c.folder = std::wstring(L"C:\\rt\\") + version;
  c.version = version;
  return c;
}

// A machine where the search found a usable runtime: no finding of its own.
Diagnosis Healthy() {
  // The client path lies inside the accepted candidate's folder, and the image has no problem text
  // and has the export, so the verdict is success.
  Diagnosis d;
  d.process.executableName = L"host.exe";
  d.result = S_OK;
  d.clientPath = L"C:\\rt\\120.0.2210.91\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
  d.image = ClientImage{true, true, "", true};
  d.search.candidates.push_back(Installed(CandidateOutcome::Accepted, L"120.0.2210.91"));
  return d;
}

// An explicit folder from the browser folder policy that did not lead to a
// client library.
void ExplicitFolderFails(Diagnosis& d) {
  AddSetting(d, locator::kBrowserExecutableFolderSetting,
             Machine(kBrowserKey, L"host.exe", SourceStatus::Counts, L"C:\\nowhere"), true);
  // Drops every candidate, so the explicit folder is the only place tried. Cases that want a
  // passed-over runtime set passedOver after this call.
  d.search = SearchReport{};
  d.search.explicitFolder = true;
  d.search.folder = L"C:\\nowhere";
  d.search.testedPath = L"C:\\nowhere\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
  // With the client path and image cleared, Verdict falls back to this search failure.
  d.result = kNotFound;
  d.clientPath.clear();
  d.image = ClientImage{};
}

// Where a finding points: a key and the name of one of its values, or a
// variable, file or folder alone; and, when given, the data it shows with
// its registry type.
struct Where {
  // Compared with the finding's place as exact text.
  std::wstring where;
  std::optional<std::wstring> valueName;
  std::optional<std::wstring> value;
  DWORD type = REG_NONE;
};

// One table row. `codes` must match the findings' names in order. `first` is checked only when
// there is a finding, and its value and type only when it gives a value.
struct Case {
  const char* name;
  std::function<void(Diagnosis&)> arrange;  // applied to Healthy()
  std::vector<std::string> codes;
  Where first;                   // where the first finding points, when there is one
  // The default empty word matches any message, because find("") returns 0.
  const char* messageWord = "";  // a word of the sentence of finding `wordOf`
  size_t wordOf = 0;
};

std::vector<Case> Cases() {
  // The browser folder value itself, with no data or type to compare.
  const Where browserValue{kBrowserKey, L"host.exe"};
  return {
      {"HealthyMachine", [](Diagnosis&) {}, {}, {}},
      {"BrowserFolderOfWrongType",
       [](Diagnosis& d) {
         // A wrong-type source that decides nothing still gives a finding, and the expected place
         // carries its data "1" and type REG_DWORD.
         AddSetting(d, locator::kBrowserExecutableFolderSetting,
                    Machine(kBrowserKey, L"host.exe", SourceStatus::WrongType, L"1", REG_DWORD), false);
       },
       {"wrong-type"}, Where{kBrowserKey, L"host.exe", L"1", REG_DWORD}, "REG_DWORD"},
      {"SearchKindOfWrongTypeAsksForANumber",
       [](Diagnosis& d) {
         // Binary data where a number is wanted. The message must ask for REG_DWORD 1 or 0, and no
         // data or type is compared.
         AddSetting(d, locator::kChannelSearchKindSetting,
                    Machine(L"HKLM\\k", L"host.exe", SourceStatus::WrongType, L"01", REG_BINARY), false);
       },
       {"wrong-type"}, Where{L"HKLM\\k", L"host.exe"}, "REG_DWORD 1 or 0"},
      {"TextTooLong",
       [](Diagnosis& d) {
         // A 300-character text, whose length the message must state.
         AddSetting(d, locator::kUserDataFolderSetting,
                    Machine(L"HKLM\\k", L"host.exe", SourceStatus::TooLong, std::wstring(300, L'a')), false);
       },
       {"too-long"}, Where{L"HKLM\\k", L"host.exe"}, "300 characters"},
      {"WildcardForTheUserDataFolder",
       [](Diagnosis& d) {
         // A wildcard value name for the user data folder, whose message must warn that processes
         // would share one profile.
         AddSetting(d, locator::kUserDataFolderSetting,
                    Machine(L"HKLM\\k", L"*", SourceStatus::WildcardNotHonoured, L"C:\\profiles"), false);
       },
       {"wildcard-not-honoured"}, Where{L"HKLM\\k", L"*"}, "share one profile"},
      {"VariableWhileElevated",
       [](Diagnosis& d) {
         // A variable skipped because the process is elevated, pointing at the variable alone.
         AddSetting(d, locator::kReleaseChannelsSetting,
                    Variable(L"WEBVIEW2_RELEASE_CHANNELS", SourceStatus::SkippedAtHighIntegrity, L"2"), false);
       },
       {"skipped-at-high-integrity"}, {L"WEBVIEW2_RELEASE_CHANNELS"}, "variable is ignored"},
      {"EmptyFolderValueCounts",
       [](Diagnosis& d) {
         // An empty browser folder value still decides the setting and gives empty-value.
         AddSetting(d, locator::kBrowserExecutableFolderSetting,
                    Machine(kBrowserKey, L"host.exe", SourceStatus::Counts, L""), true);
       },
       {"empty-value"}, browserValue, "browser folder"},
      {"EmptyEdgeViewVariableIsNoFinding",
       [](Diagnosis& d) {
         // An empty edge view variable decides the setting but gives no finding, unlike the empty
         // channel list variable further on.
         AddSetting(d, locator::kEdgeViewSetting, Variable(L"WEBVIEW2_USE_EDGE_VIEW", SourceStatus::Counts, L""), true);
       },
       {}, {}},
      {"DefaultValueOfAKey",
       [](Diagnosis& d) {
         // A default value (empty name) under the policy key gives a finding that it applies to
         // every host on the machine.
         AddSetting(d, locator::kBrowserExecutableFolderSetting,
                    Machine(kBrowserKey, L"", SourceStatus::Counts, L"C:\\rt"), true);
       },
       {"default-value-applies-to-all"}, Where{kBrowserKey, L""}, "on this machine"},
      {"SearchKindTwo",
       [](Diagnosis& d) {
         // Stored 2 with searchKind 0: the finding explains that 2 counts as 0 and shows the
         // stored data and type.
         AddSetting(d, locator::kChannelSearchKindSetting,
                    Machine(L"HKLM\\k", L"host.exe", SourceStatus::Counts, L"2", REG_DWORD), true)
             .searchKind = 0;
       },
       {"search-kind-not-one"}, Where{L"HKLM\\k", L"host.exe", L"2", REG_DWORD}, "so 2 counts as 0"},
      {"SearchKindZeroIsNoFinding",
       [](Diagnosis& d) {
         // Here the text " 0" with searchKind 0 matches what is stored, so nothing is reported.
         AddSetting(d, locator::kReleaseChannelPreferenceSetting,
                    Machine(L"HKLM\\k", L"host.exe", SourceStatus::Counts, L" 0", REG_SZ), true)
             .searchKind = 0;
       },
       {}, {}},
      {"ChannelListWithAWordAndANumber",
       [](Diagnosis& d) {
         // One finding per unusable item, each showing the whole stored list "x,1,9" rather than
         // the item.
         SettingReport& s = AddSetting(d, locator::kReleaseChannelsSetting,
                                       Machine(kChannelsKey, L"*", SourceStatus::Counts, L"x,1,9"), true);
         // Each item pairs its text with its parsed channel, and -1 marks a failed parse. "x" and
         // "9" give -1 and a finding each; "1" parses and gives none.
         s.channelItems = {{L"x", -1}, {L"1", 1}, {L"9", -1}};
       },
       // Each finding shows the stored list whole, not its one item.
       {"not-a-channel", "not-a-channel"}, Where{kChannelsKey, L"*", L"x,1,9", REG_SZ}, "not a number"},
      {"ChannelsSeparatedByAnotherCharacter",
       [](Diagnosis& d) {
         SettingReport& s = AddSetting(d, locator::kReleaseChannelsSetting,
                                       Machine(kChannelsKey, L"*", SourceStatus::Counts, L"0,1; 2"), true);
         // Only commas split the list, so "1; 2" is one unparsable item and the only finding. The
         // valid item 0 leaves stable selected, which the message states.
         s.channelItems = {{L"0", 0}, {L"1; 2", -1}};
       },
       {"not-a-channel"}, Where{kChannelsKey, L"*", L"0,1; 2", REG_SZ},
       "channels are separated by commas, so it selects stable (0) instead; write 1,2."},
      {"RuntimeBelowMinimum",
       [](Diagnosis& d) {
         // Inserted ahead of the accepted candidate, so the search still succeeds and only the
         // below-minimum finding appears.
         d.search.candidates.insert(d.search.candidates.begin(),
                                    Installed(CandidateOutcome::BelowMinimum, L"85.0.0.0"));
       },
       {"below-minimum-version"}, {L"C:\\rt\\85.0.0.0"}, "85.0.0.0 is below the minimum supported version 86.0.616.0"},
      {"InstalledRuntimeWithoutItsClientLibrary",
       [](Diagnosis& d) {
         // Turns the only candidate into one missing its client library, with the tested path
         // inside its folder, so the search fails.
         Candidate& c = d.search.candidates.back();
         c.outcome = CandidateOutcome::ClientMissing;
         c.clientPath = c.folder + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
         // Stable alone was searched, which the second finding's message names as "(stable)".
         // wordOf 1 selects that message.
         d.search.channelOrder = {0};
         d.result = kNotFound;
         d.clientPath.clear();
         d.image = ClientImage{};
       },
       // No channel list narrowed the search, so none is blamed.
       {"client-library-missing", "no-runtime"},
       Where{L"C:\\rt\\120.0.2210.91", std::nullopt, L"C:\\rt\\120.0.2210.91\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"},
       "(stable); repair the runtime whose client library is missing, or install one.", 1},
      {"InstalledRuntimeWithoutItsClientLibraryBesideAUsableOne",
       [](Diagnosis& d) {
         // A beta candidate (channel 1) missing its library, placed before the usable one. The
         // search still succeeds, so no no-runtime finding follows.
         Candidate missing = Installed(CandidateOutcome::ClientMissing, L"121.0.0.1");
         missing.channel = 1;
         d.search.candidates.insert(d.search.candidates.begin(), missing);
       },
       {"client-library-missing"}, {L"C:\\rt\\121.0.0.1"}, "beta runtime 121.0.0.1 is registered at C:\\rt\\121.0.0.1"},
      {"PinToAFolderThatIsMissing",
       [](Diagnosis& d) {
         // The outcome alone must decide the finding. The detail and tested folder fill the
         // message, and the single read gives its place.
         d.downgrade.consulted = d.downgrade.policyKey = d.downgrade.hasOutcome = true;
         // The outcome decides, whatever the event's words.
         d.downgrade.outcome = locator::DowngradeOutcome::ExactFolderMissing;
         d.downgrade.detail = L"119.0.2151.97";
         d.downgrade.testedFolder = L"C:\\rt\\119.0.2151.97";
         d.downgrade.reads.push_back(Machine(L"HKLM\\pin", L"host.exe", SourceStatus::Counts, L"119.0.2151.97"));
       },
       {"downgrade-folder-missing"}, Where{L"HKLM\\pin", L"host.exe"}, "C:\\rt\\119.0.2151.97"},
      {"PinWithoutMappingIsNoFinding",
       [](Diagnosis& d) {
         // With no version mapping the downgrade gives no finding, even with event text present.
         d.downgrade.consulted = d.downgrade.policyKey = d.downgrade.hasOutcome = true;
         d.downgrade.outcome = locator::DowngradeOutcome::NoVersionMapping;
         d.downgrade.message = "Exact version folder not found";
       },
       {}, {}},
      {"ClientLibraryNotLoadable",
       [](Diagnosis& d) { d.image = ClientImage{true, false, "it has no DOS header", false}; },
       {"not-a-loadable-library"}, {L"C:\\rt\\120.0.2210.91\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"},
       "no DOS header"},
      {"ClientLibraryWithoutExport",
       [](Diagnosis& d) { d.image = ClientImage{true, true, "", false}; },
       {"missing-creation-export"}, {L"C:\\rt\\120.0.2210.91\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"},
       "CreateWebViewEnvironmentWithOptionsInternal"},
      {"ExplicitFolderMissing", ExplicitFolderFails, {"folder-missing", "no-runtime"}, browserValue, "C:\\nowhere"},
      {"ExplicitFolderPassesOverAnInstalledRuntime",
       [](Diagnosis& d) {
         // The passed-over runtime has a loadable image with the export, so the second finding
         // tells the user to remove the setting to use it.
         ExplicitFolderFails(d);
         d.passedOver = Installed(CandidateOutcome::Accepted, L"120.0.2210.91");
         d.passedOverImage = ClientImage{true, true, "", true};
       },
       {"folder-missing", "explicit-folder-stops-search", "no-runtime"}, browserValue, "remove the setting to use it",
       1},
      {"FolderTextHidingMoreText",
       [](Diagnosis& d) {
         // A NUL in the middle leaves more text after the part that counts, which the message must
         // mention.
         const std::wstring hidden = std::wstring(L"C:\\rt") + L'\0' + L"\\other";
         AddSetting(d, locator::kBrowserExecutableFolderSetting,
                    Machine(kBrowserKey, L"host.exe", SourceStatus::HiddenText, hidden), false);
       },
       {"hidden-text"}, browserValue, "NUL before more text"},
      {"EmptyChannelListSkipped",
       [](Diagnosis& d) {
         // An empty channel list that is skipped and decides nothing.
         AddSetting(d, locator::kReleaseChannelsSetting,
                    Machine(kChannelsKey, L"host.exe", SourceStatus::EmptyList, L""), false);
       },
       {"empty-channel-list"}, Where{kChannelsKey, L"host.exe"}, "skipped"},
      {"ChannelListOfACommaAlone",
       [](Diagnosis& d) {
         // A list of just "," parses to no item, so no channel is selected.
         AddSetting(d, locator::kReleaseChannelsSetting, Machine(kChannelsKey, L"*", SourceStatus::Counts, L","),
                    true);
       },
       {"no-channel-selected"}, Where{kChannelsKey, L"*"}, "\",\" names no channel"},
      {"EmptyChannelVariableSelectsEveryChannel",
       [](Diagnosis& d) {
         // An empty channel variable decides the setting and selects every channel, so it gives
         // empty-value pointing at the variable.
         AddSetting(d, locator::kReleaseChannelsSetting,
                    Variable(L"WEBVIEW2_RELEASE_CHANNELS", SourceStatus::Counts, L""), true);
       },
       {"empty-value"}, {L"WEBVIEW2_RELEASE_CHANNELS"}, "release channel list"},
      {"ElevatedHostTakesAPerUserRuntime",
       [](Diagnosis& d) {
         // Only this combination of an elevated host and a per-user runtime is reported. The next
         // two cases keep one half each and expect nothing.
         d.process.highIntegrity = true;
         d.search.candidates.back().source = CandidateSource::User;
       },
       {"per-user-runtime-elevated"}, {L"C:\\rt\\120.0.2210.91"}, "per-user stable"},
      {"UnelevatedHostTakesAPerUserRuntime",
       [](Diagnosis& d) { d.search.candidates.back().source = CandidateSource::User; }, {}, {}},
      {"ElevatedHostTakesAPerMachineRuntime", [](Diagnosis& d) { d.process.highIntegrity = true; }, {}, {}},
      {"ExplicitFolderPassesOverARuntimeThatFailsToo",
       [](Diagnosis& d) {
         // This time the passed-over runtime's image lacks the export, so the message says no
         // installed runtime would work.
         ExplicitFolderFails(d);
         d.passedOver = Installed(CandidateOutcome::Accepted, L"120.0.2210.91");
         d.passedOverImage = ClientImage{true, true, "", false};
       },
       {"folder-missing", "explicit-folder-stops-search", "no-runtime"}, browserValue,
       "no installed runtime would work", 1},
      {"ExplicitFolderWithNothingInstalled", ExplicitFolderFails, {"folder-missing", "no-runtime"}, browserValue,
       "no installed runtime would work either", 1},
      {"NothingInstalled",
       [](Diagnosis& d) {
         // No candidate at all, with stable and dev searched, which the message lists as "(stable,
         // dev)".
         d.search.candidates.clear();
         d.search.channelOrder = {0, 2};
         d.result = kNotFound;
         d.clientPath.clear();
         d.image = ClientImage{};
       },
       {"no-runtime"}, {L"installed runtimes"}, "(stable, dev); install the runtime."},
      {"NothingInstalledInTheChannelsListed",
       [](Diagnosis& d) {
         // A list naming dev (2) narrows the search. The no-runtime message then points the user
         // at this key's wildcard value.
         AddSetting(d, locator::kReleaseChannelsSetting, Machine(kChannelsKey, L"*", SourceStatus::Counts, L"2"),
                    true)
             .channelItems = {{L"2", 2}};
         d.search.candidates.clear();
         d.search.channelOrder = {2};
         d.result = kNotFound;
         d.clientPath.clear();
         d.image = ClientImage{};
       },
       {"no-runtime"}, {L"installed runtimes"},
       "install the runtime, or allow its channel in "
       "HKLM\\Software\\Policies\\Microsoft\\Edge\\WebView2\\ReleaseChannels [*]."},
  };
}

// Lets gtest print a Case by its name instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class FindingRules : public testing::TestWithParam<Case> {};

TEST_P(FindingRules, GiveTheirCodesAndPlaces) {
  const Case& c = GetParam();
  Diagnosis d = Healthy();
  c.arrange(d);
  // Findings are built from the hand-made diagnosis alone, with no machine state read.
  const std::vector<Finding> findings = Findings(d);
  std::vector<std::string> codes;
  // Compares by the names the finding table gives, which are the same names the README must list.
  for (const Finding& f : findings) codes.push_back(KindOf(f.code).name);
  EXPECT_EQ(codes, c.codes);
  // A case expecting no finding has no place or message to check.
  if (findings.empty()) return;
  EXPECT_EQ(Narrow(findings[0].where), Narrow(c.first.where));
  EXPECT_EQ(findings[0].valueName.has_value(), c.first.valueName.has_value());
  EXPECT_EQ(Narrow(findings[0].valueName.value_or(L"")), Narrow(c.first.valueName.value_or(L"")));
  // Data and type are compared only when the case gives data.
  if (c.first.value.has_value()) {
    EXPECT_EQ(Narrow(findings[0].value.value_or(L"<none>")), Narrow(*c.first.value));
    EXPECT_EQ(findings[0].registryType, c.first.type);
  }
  // Fails the case if wordOf is not a valid finding index, so the message lookup below stays in
  // range.
  ASSERT_LT(c.wordOf, findings.size());
  const std::string message = Narrow(findings[c.wordOf].message);
  EXPECT_NE(message.find(c.messageWord), std::string::npos) << "\"" << c.messageWord << "\" not in: " << message;
}

// Each case's name becomes its test name, so the names must be unique and consist of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Rules, FindingRules, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The verdict is what the library returns: the search's failure, else the
// loader's answer to the file it found.
TEST(Verdict, IsWhatTheLibraryWouldReturn) {
  struct Row {
    HRESULT search;
    ClientImage image;
    HRESULT verdict;
  };
  // A failed search passes through unchanged. After a successful search the image decides: without
  // the export, or unable to load, the verdict is one of two distinct failure codes.
  const Row rows[] = {
      {S_OK, ClientImage{true, true, "", true}, S_OK},
      {kNotFound, ClientImage{}, kNotFound},
      {E_FAIL, ClientImage{}, E_FAIL},
      {S_OK, ClientImage{true, false, "it is a 32-bit image", false}, static_cast<HRESULT>(0x800700C1)},
      {S_OK, ClientImage{true, true, "", false}, static_cast<HRESULT>(0x8007007F)},
  };
  for (const Row& row : rows) {
    Diagnosis d;
    d.result = row.search;
    d.image = row.image;
    EXPECT_EQ(d.Verdict(), row.verdict) << std::hex << row.search;
    // Found() holds exactly when the verdict is success.
    EXPECT_EQ(d.Found(), row.verdict == S_OK);
  }
}

// The README lists the codes as the table has them: name, severity, summary.
TEST(FindingCodes, ReadmeListsEveryCodeAsTheTableHasIt) {
  // The README path comes from the build as a macro.
  std::ifstream readme(NORVALE_README_PATH);
  ASSERT_TRUE(readme.is_open()) << NORVALE_README_PATH;
  std::vector<std::string> listed;
  bool inDiagnostics = false;
  for (std::string line; std::getline(readme, line);) {
    // Every "## " heading resets the flag, so only rows under the Diagnostics heading are
    // collected. Table header and separator rows do not start with "| `", so they are left out.
    if (line.rfind("## ", 0) == 0) inDiagnostics = line == "## Diagnostics";
    if (inDiagnostics && line.rfind("| `", 0) == 0) listed.push_back(line);
  }
  std::vector<std::string> expected;
  // Built in table order with fixed spacing, so the README rows must match order, severity names
  // and summaries character for character.
  for (const FindingKind& kind : kFindingKinds) {
    expected.push_back(std::string("| `") + kind.name + "` | " + SeverityName(kind.severity) + " | " + kind.summary +
                       " |");
  }
  EXPECT_EQ(listed, expected);
}

}  // namespace
