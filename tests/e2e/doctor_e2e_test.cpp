// webview2_doctor run as an administrator runs it, on runtime layouts and
// policies set up in the test prefix. For each misconfiguration its --json
// output must parse, carry the findings that name the fault, and give the
// verdict the built DLL then lives by in the same layout: the doctor is run
// with --exe naming this test executable, so both see the same policies.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/stand_in_runtime/stand_in_control.h"
#include "tests/support/built_dll.h"
#include "tests/support/child_process.h"
#include "tests/support/integrity_token_fake.h"
#include "tests/support/runtime_layout.h"
#include "tests/support/scoped_import_hook.h"
#include "tests/support/test_paths.h"

using namespace testing_support;

namespace {

constexpr int kNotFound = static_cast<int>(0x80070002);
const std::wstring kPolicyRoot = L"Software\\Policies\\Microsoft\\Edge\\WebView2\\";

// ---------------------------------------------------------------------------
// A strict JSON reader: the whole text must be one value, strings must be
// valid UTF-8 without raw control characters, escapes must be well formed.

struct Json {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;  // UTF-8
  std::vector<Json> items;
  std::map<std::string, Json> members;

  const Json& operator[](const char* key) const {
    static const Json missing;
    const auto it = members.find(key);
    return it == members.end() ? missing : it->second;
  }
  const Json& At(size_t index) const {
    static const Json missing;
    return index < items.size() ? items[index] : missing;
  }
  bool IsNull() const { return kind == Kind::Null; }
  std::wstring Wide() const {
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
    return wide;
  }
};

class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : s_(text) {}

  std::optional<Json> Document() {
    Json value;
    if (!Value(value)) return std::nullopt;
    Blank();
    if (pos_ != s_.size()) return std::nullopt;
    return value;
  }

 private:
  void Blank() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }
  bool Eat(char c) {
    Blank();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool Literal(const char* word) {
    const size_t n = strlen(word);
    if (s_.compare(pos_, n, word) != 0) return false;
    pos_ += n;
    return true;
  }

  bool Value(Json& out) {
    Blank();
    if (pos_ >= s_.size()) return false;
    const char c = s_[pos_];
    if (c == '{') return Object(out);
    if (c == '[') return Array(out);
    if (c == '"') {
      out.kind = Json::Kind::String;
      return String(out.text);
    }
    if (Literal("true")) {
      out.kind = Json::Kind::Bool;
      out.boolean = true;
      return true;
    }
    if (Literal("false")) {
      out.kind = Json::Kind::Bool;
      return true;
    }
    if (Literal("null")) return true;
    return Number(out);
  }

  bool Object(Json& out) {
    out.kind = Json::Kind::Object;
    ++pos_;
    if (Eat('}')) return true;
    do {
      Blank();
      std::string key;
      if (pos_ >= s_.size() || s_[pos_] != '"' || !String(key) || !Eat(':')) return false;
      Json member;
      if (!Value(member) || out.members.count(key) != 0) return false;
      out.members.emplace(key, std::move(member));
    } while (Eat(','));
    return Eat('}');
  }

  bool Array(Json& out) {
    out.kind = Json::Kind::Array;
    ++pos_;
    if (Eat(']')) return true;
    do {
      Json item;
      if (!Value(item)) return false;
      out.items.push_back(std::move(item));
    } while (Eat(','));
    return Eat(']');
  }

  bool Number(Json& out) {
    const size_t start = pos_;
    if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
    const size_t digits = pos_;
    while (pos_ < s_.size() && isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    if (pos_ == digits || (s_[digits] == '0' && pos_ - digits > 1)) return false;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      const size_t fraction = ++pos_;
      while (pos_ < s_.size() && isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
      if (pos_ == fraction) return false;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      const size_t exponent = pos_;
      while (pos_ < s_.size() && isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
      if (pos_ == exponent) return false;
    }
    out.kind = Json::Kind::Number;
    out.number = strtod(s_.substr(start, pos_ - start).c_str(), nullptr);
    return true;
  }

  static void PutUtf8(std::string& out, unsigned long cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool Hex4(unsigned long& value) {
    if (pos_ + 4 > s_.size()) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[pos_++];
      value <<= 4;
      if (c >= '0' && c <= '9') value |= static_cast<unsigned long>(c - '0');
      else if (c >= 'a' && c <= 'f') value |= static_cast<unsigned long>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') value |= static_cast<unsigned long>(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  bool String(std::string& out) {
    ++pos_;  // opening quote
    const size_t start = pos_;
    while (pos_ < s_.size()) {
      const unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        // The raw bytes must be valid UTF-8 (escapes are ASCII).
        const int length = static_cast<int>(pos_ - start);
        ++pos_;
        return length == 0 ||
               MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s_.data() + start, length, nullptr, 0) > 0;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        out += static_cast<char>(c);
        ++pos_;
        continue;
      }
      if (++pos_ >= s_.size()) return false;
      const char e = s_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned long unit = 0;
          if (!Hex4(unit)) return false;
          if (unit >= 0xD800 && unit <= 0xDBFF && s_.compare(pos_, 2, "\\u") == 0) {
            pos_ += 2;
            unsigned long low = 0;
            if (!Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          PutUtf8(out, unit);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  const std::string& s_;
  size_t pos_ = 0;
};

std::optional<Json> ParseJson(const std::string& text) { return JsonReader(text).Document(); }

TEST(DoctorJsonReader, AcceptsJsonAndRejectsBrokenText) {
  struct Case {
    const char* text;
    bool valid;
  };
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
  for (const Case& c : cases) EXPECT_EQ(ParseJson(c.text).has_value(), c.valid) << c.text;
}

// ---------------------------------------------------------------------------


std::string Utf8(const std::wstring& text) {
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                        nullptr);
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), bytes, nullptr, nullptr);
  return out;
}

ProcessResult RunDoctor(const std::wstring& arguments) {
  return RunProcess(L"\"" + TestBinDir() + L"\\webview2_doctor.exe\" " + arguments, 60000);
}

// The doctor's --json run; fails the test when it did not finish or its
// output is not one JSON document.
Json RunDoctorJson(const std::wstring& arguments, DWORD* exitCode = nullptr) {
  const ProcessResult run = RunDoctor(L"--json " + arguments);
  EXPECT_TRUE(run.started && run.finished) << "webview2_doctor did not run to its end";
  if (exitCode != nullptr) *exitCode = run.exitCode;
  std::optional<Json> json = ParseJson(run.output);
  EXPECT_TRUE(json.has_value()) << "not one JSON document:\n" << run.output;
  return json.value_or(Json{});
}

bool SamePath(const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

std::vector<std::string> FindingCodes(const Json& doctor) {
  std::vector<std::string> codes;
  for (const Json& finding : doctor["findings"].items) codes.push_back(finding["code"].text);
  return codes;
}

// The source that decided a setting, or a null value.
const Json& DecidingSource(const Json& doctor, const char* setting) {
  static const Json missing;
  for (const Json& s : doctor["settings"].items) {
    if (s["setting"].text == setting && s["decidedBy"].kind == Json::Kind::Number) {
      return s["sources"].At(static_cast<size_t>(s["decidedBy"].number));
    }
  }
  return missing;
}

// The candidates of the search as "channel source outcome" lines.
std::vector<std::string> CandidateLines(const Json& doctor) {
  std::vector<std::string> lines;
  for (const Json& c : doctor["search"]["candidates"].items) {
    lines.push_back(c["channel"].text + " " + c["source"].text + " " + c["outcome"].text);
  }
  return lines;
}

// A layout's registry, folders and environment for the application `app`,
// all undone when it goes out of scope.
struct Fixture {
  RuntimeLayout& layout;
  std::wstring app;
  std::vector<std::unique_ptr<ScopedEnvironmentVariable>> variables;

  RegistrySandbox& Registry() { return layout.Registry(); }
  bool Policy(HKEY hive, const wchar_t* setting, const std::wstring& name, const std::wstring& text) {
    return Registry().SetString(hive, kPolicyRoot + setting, name, text);
  }
  void Variable(const wchar_t* name, const wchar_t* value) {
    variables.push_back(std::make_unique<ScopedEnvironmentVariable>(name, value));
  }
};

// What the DLL must do in a layout: load `client` and create a view, or
// fail; an empty `client` with a failure means no client library was found.
struct Expected {
  std::wstring client;
  bool dllSucceeds = true;
};

Expected Loads(const std::wstring& folder) { return {RuntimeLayout::ClientLibraryPath(folder), true}; }
Expected FailsToLoad(const std::wstring& folder) { return {RuntimeLayout::ClientLibraryPath(folder), false}; }
Expected FindsNothing() { return {std::wstring(), false}; }

// One layout of the test prefix, the finding codes the doctor must report
// for it (in order), and further checks of what it explains.
struct Layout {
  const char* name;
  const wchar_t* tag;
  std::function<Expected(Fixture&)> arrange;
  std::vector<std::string> codes;
  std::function<void(const Json& doctor, Fixture&)> explains = [](const Json&, Fixture&) {};
};

std::vector<Layout> Layouts() {
  return {
      {"CleanMachine", L"doctor-\u00FCber-\u8FD0\u884C",  // non-ASCII path: JSON must carry it intact
       [](Fixture& f) { return Loads(f.layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.2210.91")); },
       {},
       [](const Json& doctor, Fixture&) {
         EXPECT_EQ(doctor["channel"].text, "stable");
         EXPECT_EQ(doctor["version"].text, "120.0.2210.91");
         EXPECT_THAT(CandidateLines(doctor), testing::ElementsAre("stable machine accepted"));
         EXPECT_TRUE(doctor["clientLibrary"]["loadable"].boolean);
         EXPECT_TRUE(doctor["clientLibrary"]["creationExport"].boolean);
         // The folder the embedding offers: below LOCALAPPDATA, created by its first use.
         EXPECT_EQ(doctor["userDataFolder"]["origin"].text, "LOCALAPPDATA");
         EXPECT_THAT(Utf8(doctor["userDataFolder"]["path"].Wide()), testing::EndsWith("\\Norvale\\WebView2"));
       }},
      {"BrowserFolderOfWrongType", L"doctor-wrong-type",
       [](Fixture& f) {
         f.Registry().SetDword(HKEY_LOCAL_MACHINE, kPolicyRoot + L"BrowserExecutableFolder", f.app, 1);
         return Loads(f.layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.2210.91"));
       },
       {"wrong-type"},
       [](const Json& doctor, Fixture&) {
         EXPECT_EQ(doctor["findings"].At(0)["value"].text, "1");
         EXPECT_THAT(doctor["findings"].At(0)["message"].text, testing::HasSubstr("REG_DWORD"));
       }},
      {"ChannelListWithoutChannels", L"doctor-channels",
       [](Fixture& f) {
         f.Policy(HKEY_LOCAL_MACHINE, L"ReleaseChannels", L"*", L"x,9");
         // Only beta is installed, and the list selects stable alone.
         f.layout.Install(HKEY_LOCAL_MACHINE, kBetaChannel, L"120.0.2210.91");
         return FindsNothing();
       },
       {"not-a-channel", "not-a-channel", "no-runtime"},
       [](const Json& doctor, Fixture&) {
         EXPECT_EQ(doctor["findings"].At(0)["value"].text, "x");
         EXPECT_EQ(doctor["findings"].At(1)["value"].text, "9");
         EXPECT_EQ(doctor["request"]["releaseChannelNames"].text, "stable");
         EXPECT_THAT(CandidateLines(doctor), testing::Contains(testing::StartsWith("stable")));
         EXPECT_THAT(CandidateLines(doctor), testing::Not(testing::Contains(testing::StartsWith("beta"))));
       }},
      {"UserDataFolderForEveryApplication", L"doctor-udf-wildcard",
       [](Fixture& f) {
         f.Policy(HKEY_LOCAL_MACHINE, L"UserDataFolder", L"*", f.layout.Root() + L"\\shared-profile");
         return Loads(f.layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.2210.91"));
       },
       {"wildcard-not-honoured"},
       [](const Json& doctor, Fixture&) {
         EXPECT_EQ(doctor["userDataFolder"]["origin"].text, "LOCALAPPDATA");
       }},
      {"UserSourcesWhileElevated", L"doctor-elevated",
       [](Fixture& f) {
         f.Policy(HKEY_CURRENT_USER, L"BrowserExecutableFolder", f.app, f.layout.AddRuntimeFolder(L"121.0.0.1", L"mine"));
         f.Policy(HKEY_CURRENT_USER, L"ReleaseChannels", f.app, L"1");
         f.Variable(L"WEBVIEW2_RELEASE_CHANNELS", L"2");
         return Loads(f.layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.2210.91"));
       },
       {"skipped-at-high-integrity", "skipped-at-high-integrity", "skipped-at-high-integrity"},
       [](const Json& doctor, Fixture& f) {
         EXPECT_EQ(doctor["process"]["integrity"].text, "high");
         EXPECT_EQ(doctor["findings"].At(0)["value"].Wide(), f.layout.Root() + L"\\mine\\121.0.0.1");
         EXPECT_EQ(doctor["findings"].At(1)["where"].text, "WEBVIEW2_RELEASE_CHANNELS");
         EXPECT_EQ(doctor["findings"].At(1)["value"].text, "2");
         EXPECT_EQ(doctor["findings"].At(2)["value"].text, "1");
       }},
      {"DefaultValueOfAKey", L"doctor-default-value",
       [](Fixture& f) {
         const std::wstring folder = f.layout.AddRuntimeFolder(L"121.0.0.1", L"everyone");
         f.Policy(HKEY_LOCAL_MACHINE, L"BrowserExecutableFolder", L"", folder);
         f.layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.2210.91");
         return Loads(folder);
       },
       {"default-value-applies-to-all"},
       [](const Json& doctor, Fixture&) {
         EXPECT_TRUE(doctor["process"]["appUserModelId"].IsNull());
         EXPECT_EQ(DecidingSource(doctor, "browserFolder")["valueName"].text, "");
       }},
      {"TextFileAsClientLibrary", L"doctor-text-file",
       [](Fixture& f) {
         const std::wstring folder = f.layout.Root() + L"\\text-file";
         const std::wstring client = RuntimeLayout::ClientLibraryPath(folder);
         // A copy makes the folders; the file is then made plain text.
         EXPECT_TRUE(CopyFileCreatingFolders(BuiltDllPath(), client));
         const HANDLE file = CreateFileW(client.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
         DWORD written = 0;
         WriteFile(file, "not a library\r\n", 15, &written, nullptr);
         CloseHandle(file);
         f.Policy(HKEY_LOCAL_MACHINE, L"BrowserExecutableFolder", f.app, folder);
         f.layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.2210.91");
         return FailsToLoad(folder);
       },
       {"not-a-loadable-library", "explicit-folder-stops-search"}},
      {"LibraryWithoutCreationExport", L"doctor-no-export",
       [](Fixture& f) {
         const std::wstring folder = f.layout.AddRuntimeFolder(L"121.0.0.1", L"partial", L"no_export");
         f.Policy(HKEY_LOCAL_MACHINE, L"BrowserExecutableFolder", f.app, folder);
         return FailsToLoad(folder);
       },
       {"missing-creation-export"}},
      {"BrowserFolderThatDoesNotExist", L"doctor-no-folder",
       [](Fixture& f) {
         f.Policy(HKEY_LOCAL_MACHINE, L"BrowserExecutableFolder", f.app, f.layout.Root() + L"\\nowhere");
         // An explicit folder is final: this installed runtime is not a fallback.
         f.layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.2210.91");
         return FindsNothing();
       },
       {"folder-missing", "explicit-folder-stops-search", "no-runtime"},
       [](const Json& doctor, Fixture& f) {
         EXPECT_EQ(doctor["findings"].At(0)["value"].Wide(), f.layout.Root() + L"\\nowhere");
         EXPECT_EQ(doctor["search"]["passedOver"]["version"].text, "120.0.2210.91");
         EXPECT_THAT(doctor["findings"].At(1)["message"].text, testing::HasSubstr("120.0.2210.91"));
       }},
      {"DowngradeToVersionNotInstalled", L"doctor-downgrade-missing",
       [](Fixture& f) {
         const std::wstring stable = f.layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.2210.91");
         f.Policy(HKEY_LOCAL_MACHINE, L"DowngradeVersion", f.app, L"119.0.2151.97");
         return Loads(stable);
       },
       {"downgrade-folder-missing"},
       [](const Json& doctor, Fixture& f) {
         // The full folder looked for, beside the stable runtime's folder.
         const std::wstring looked = f.layout.Root() + L"\\machine-0\\119.0.2151.97";
         EXPECT_TRUE(SamePath(doctor["downgradeVersion"]["outcome"]["testedFolder"].Wide(), looked));
         EXPECT_THAT(doctor["findings"].At(0)["message"].text, testing::HasSubstr(Utf8(looked)));
         EXPECT_EQ(doctor["search"]["mode"].text, "discovery");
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
         EXPECT_TRUE(doctor["downgradeVersion"]["outcome"]["applied"].boolean);
         EXPECT_EQ(doctor["search"]["folderSource"].text, "downgradeVersionFolder");
       }},
      {"BrowserFolderTooLong", L"doctor-too-long",
       [](Fixture& f) {
         f.Policy(HKEY_LOCAL_MACHINE, L"BrowserExecutableFolder", f.app, L"C:\\" + std::wstring(297, L'a'));
         return Loads(f.layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.2210.91"));
       },
       {"too-long"},
       [](const Json& doctor, Fixture&) {
         EXPECT_EQ(doctor["findings"].At(0)["value"].text.size(), 300u);
       }},
      {"EmptyBrowserFolderValue", L"doctor-empty",
       [](Fixture& f) {
         // The empty value ends the lookup: the "*" entry is never reached.
         f.Policy(HKEY_LOCAL_MACHINE, L"BrowserExecutableFolder", f.app, L"");
         f.Policy(HKEY_LOCAL_MACHINE, L"BrowserExecutableFolder", L"*", f.layout.AddRuntimeFolder(L"121.0.0.1", L"all"));
         return Loads(f.layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.2210.91"));
       },
       {"empty-value"},
       [](const Json& doctor, Fixture&) { EXPECT_TRUE(doctor["request"]["browserExecutableFolder"].IsNull()); }},
      {"SearchKindOtherThanOne", L"doctor-search-kind",
       [](Fixture& f) {
         f.Registry().SetDword(HKEY_LOCAL_MACHINE, kPolicyRoot + L"ChannelSearchKind", f.app, 2);
         f.layout.Install(HKEY_LOCAL_MACHINE, kBetaChannel, L"121.0.0.1");
         return Loads(f.layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.2210.91"));
       },
       {"search-kind-not-one"}},
      {"UnusableCandidatesSkipped", L"doctor-skips",
       [](Fixture& f) {
         f.layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"85.0.0.0");
         f.layout.RegisterClientState(HKEY_CURRENT_USER, kStableChannel, f.layout.Root() + L"\\absent\\120.0.2210.91");
         f.layout.RegisterClientState(HKEY_LOCAL_MACHINE, kBetaChannel, L"no-backslash");
         return Loads(f.layout.Install(HKEY_LOCAL_MACHINE, kDevChannel, L"120.0.2210.91"));
       },
       {"below-minimum-version"},
       [](const Json& doctor, Fixture&) {
         EXPECT_THAT(CandidateLines(doctor),
                     testing::ElementsAre("stable machine belowMinimum", "stable user clientMissing",
                                          "stable package noPackageSupport", "beta machine folderUnusable",
                                          "beta user noEntry", "beta package noPackageSupport",
                                          "dev machine accepted"));
         EXPECT_EQ(doctor["findings"].At(0)["value"].text, "85.0.0.0");
         EXPECT_EQ(doctor["channel"].text, "dev");
       }},
      {"PathTextsThatDoNotCount", L"doctor-path-texts",
       [](Fixture& f) {
         // A folder whose text goes on behind a NUL, and an updater entry
         // naming a relative folder: neither counts.
         const std::wstring hidden = std::wstring(L"C:\\rt", 5) + L'\0' + L"\\other";
         f.Registry().SetRaw(HKEY_LOCAL_MACHINE, kPolicyRoot + L"BrowserExecutableFolder", f.app, REG_SZ,
                             hidden.c_str(), static_cast<DWORD>((hidden.size() + 1) * sizeof(wchar_t)));
         f.layout.RegisterClientState(HKEY_LOCAL_MACHINE, kStableChannel, L"runtimes\\120.0.2210.91");
         return Loads(f.layout.Install(HKEY_CURRENT_USER, kStableChannel, L"120.0.2210.91"));
       },
       {},
       [](const Json& doctor, Fixture&) {
         std::vector<std::string> statuses;
         for (const Json& s : doctor["settings"].items) {
           if (s["setting"].text != "browserFolder") continue;
           for (const Json& source : s["sources"].items) statuses.push_back(source["status"].text);
         }
         EXPECT_THAT(statuses, testing::Contains("hiddenText"));
         EXPECT_TRUE(doctor["request"]["browserExecutableFolder"].IsNull());
         EXPECT_THAT(CandidateLines(doctor),
                     testing::ElementsAre("stable machine folderNotAbsolute", "stable user accepted"));
       }},
      {"NothingInstalled", L"doctor-nothing", [](Fixture&) { return FindsNothing(); }, {"no-runtime"},
       [](const Json& doctor, Fixture&) {
         EXPECT_EQ(doctor["result"].text, "0x80070002");
         EXPECT_EQ(doctor["resultMeaning"].text, "no client library was found");
         EXPECT_EQ(doctor["search"]["candidates"].items.size(), 15u);
       }},
  };
}

void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

class DoctorLayouts : public testing::TestWithParam<Layout> {};

// The findings name the fault, the text report carries the same findings, and
// the verdict is what the DLL then does in the same layout.
TEST_P(DoctorLayouts, FindingsAndVerdictMatchTheDll) {
  const Layout& param = GetParam();
  RuntimeLayout layout(param.tag);
  Fixture fixture{layout, TestExeName(), {}};
  const Expected expected = param.arrange(fixture);
  const bool found = expected.dllSucceeds;

  DWORD exitCode = 0xFFFF;
  const Json doctor = RunDoctorJson(L"--exe \"" + fixture.app + L"\"", &exitCode);
  EXPECT_EQ(exitCode, found ? 0u : 1u);
  EXPECT_EQ(doctor["found"].boolean, found);
  EXPECT_EQ(doctor["process"]["executableName"].Wide(), fixture.app);
  EXPECT_THAT(FindingCodes(doctor), testing::ElementsAreArray(param.codes));
  for (const Json& finding : doctor["findings"].items) {
    EXPECT_THAT(finding["severity"].text, testing::AnyOf("error", "warning", "note"));
    EXPECT_FALSE(finding["where"].text.empty());
    EXPECT_FALSE(finding["message"].text.empty());
  }
  if (!expected.client.empty()) {
    EXPECT_TRUE(SamePath(doctor["clientPath"].Wide(), expected.client)) << Utf8(doctor["clientPath"].Wide());
  } else {
    EXPECT_TRUE(doctor["clientPath"].IsNull());
  }
  param.explains(doctor, fixture);

  // The text report reaches the same verdict and shows each finding on a line.
  const ProcessResult text = RunDoctor(L"--exe \"" + fixture.app + L"\"");
  EXPECT_EQ(text.exitCode, exitCode);
  for (const Json& finding : doctor["findings"].items) {
    EXPECT_THAT(text.output, testing::HasSubstr(finding["severity"].text + " " + finding["code"].text + ": "));
  }
  if (!expected.client.empty()) {
    EXPECT_THAT(text.output, testing::HasSubstr(Utf8(expected.client)));
  }

  // What the DLL actually does in the same layout.
  BuiltDll dll;
  ASSERT_TRUE(dll.Ok());
  HostWindow window;
  const int created = dll.Create(window.Get(), L"about:blank");
  if (!found) {
    if (expected.client.empty()) {
      EXPECT_EQ(created, kNotFound);
    } else {
      // Found, but the client library cannot serve.
      EXPECT_LT(created, 0);
      EXPECT_NE(created, kNotFound);
    }
    EXPECT_EQ(GetModuleHandleW(L"EmbeddedBrowserWebView.dll"), nullptr);
    dll.Destroy();
    return;
  }
  ASSERT_EQ(created, 0);
  ASSERT_TRUE(StandInPumpUntil([&] { return dll.Resize(10, 10) != -1; }, 10000)) << "the view never arrived";
  const HMODULE loaded = GetModuleHandleW(L"EmbeddedBrowserWebView.dll");
  ASSERT_NE(loaded, nullptr);
  wchar_t loadedPath[MAX_PATH * 2] = {};
  GetModuleFileNameW(loaded, loadedPath, MAX_PATH * 2);
  {
    const StandInClient standIn(loadedPath);
    const StandInJournal journal = standIn.Journal();
    EXPECT_GE(journal.exportCalls, 1);
    EXPECT_TRUE(SamePath(journal.modulePath, doctor["clientPath"].Wide()))
        << "DLL loaded " << Utf8(journal.modulePath) << ", doctor named " << Utf8(doctor["clientPath"].Wide());
  }
  dll.Destroy();
  StandInPumpUntil([&] { return GetModuleHandleW(expected.client.c_str()) == nullptr; }, 3000);
}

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
  ASSERT_TRUE(layout.Registry().SetString(HKEY_CURRENT_USER, kPolicyRoot + L"BrowserExecutableFolder", app, users));

  DWORD exitCode = 0xFFFF;
  const Json asMedium = RunDoctorJson(L"--integrity medium --exe \"" + app + L"\"", &exitCode);
  EXPECT_EQ(exitCode, 0u);
  EXPECT_EQ(asMedium["process"]["integrity"].text, "medium");
  EXPECT_TRUE(asMedium["process"]["integrityOverridden"].boolean);
  EXPECT_EQ(DecidingSource(asMedium, "browserFolder")["source"].text, "userPolicy");
  EXPECT_THAT(FindingCodes(asMedium), testing::IsEmpty());
  EXPECT_TRUE(SamePath(asMedium["clientPath"].Wide(), RuntimeLayout::ClientLibraryPath(users)));

  // Elevated, the same layout gives the machine's runtime and says why.
  const Json asHigh = RunDoctorJson(L"--integrity high --exe \"" + app + L"\"", &exitCode);
  EXPECT_EQ(asHigh["process"]["integrity"].text, "high");
  EXPECT_THAT(FindingCodes(asHigh), testing::ElementsAre("skipped-at-high-integrity"));
  EXPECT_TRUE(SamePath(asHigh["clientPath"].Wide(), RuntimeLayout::ClientLibraryPath(stable)));

  BuiltDll dll;
  ASSERT_TRUE(dll.Ok());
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
  EXPECT_TRUE(SamePath(loadedPath, asMedium["clientPath"].Wide())) << Utf8(loadedPath);
  dll.Destroy();
  StandInPumpUntil([&] { return GetModuleHandleW(loadedPath) == nullptr; }, 3000);
}

// The policies are keyed by the executable's name and by the application
// user model ID: --exe and --aumid decide which values apply.
TEST(Doctor, IdentityOptionsKeyThePolicies) {
  RuntimeLayout layout(L"doctor-identity");
  const std::wstring byName = layout.AddRuntimeFolder(L"121.0.0.1", L"by-name");
  const std::wstring byId = layout.AddRuntimeFolder(L"121.0.0.2", L"by-id");
  ASSERT_TRUE(layout.Registry().SetString(HKEY_LOCAL_MACHINE, kPolicyRoot + L"BrowserExecutableFolder", L"host.exe",
                                          byName));
  ASSERT_TRUE(layout.Registry().SetString(HKEY_LOCAL_MACHINE, kPolicyRoot + L"BrowserExecutableFolder",
                                          L"Norvale.Sample.Host", byId));

  DWORD exitCode = 0xFFFF;
  const Json asHost = RunDoctorJson(L"--exe host.exe", &exitCode);
  EXPECT_EQ(exitCode, 0u);
  EXPECT_EQ(asHost["process"]["executableName"].text, "host.exe");
  EXPECT_TRUE(asHost["process"]["executableOverridden"].boolean);
  EXPECT_EQ(DecidingSource(asHost, "browserFolder")["valueName"].text, "host.exe");
  EXPECT_TRUE(SamePath(asHost["clientPath"].Wide(), RuntimeLayout::ClientLibraryPath(byName)));
  // The host is placed beside the tool.
  EXPECT_TRUE(SamePath(asHost["process"]["executablePath"].Wide(), TestBinDir() + L"\\host.exe"));

  // The ID is tried before the executable's name.
  const Json withId = RunDoctorJson(L"--exe host.exe --aumid Norvale.Sample.Host", &exitCode);
  EXPECT_EQ(withId["process"]["appUserModelId"].text, "Norvale.Sample.Host");
  EXPECT_TRUE(withId["process"]["appUserModelIdOverridden"].boolean);
  EXPECT_EQ(DecidingSource(withId, "browserFolder")["valueName"].text, "Norvale.Sample.Host");
  EXPECT_TRUE(SamePath(withId["clientPath"].Wide(), RuntimeLayout::ClientLibraryPath(byId)));

  const Json asItself = RunDoctorJson(L"", &exitCode);
  EXPECT_EQ(exitCode, 1u);
  EXPECT_EQ(asItself["process"]["executableName"].text, "webview2_doctor.exe");
  EXPECT_FALSE(asItself["process"]["executableOverridden"].boolean);
  EXPECT_TRUE(DecidingSource(asItself, "browserFolder").IsNull());
}

TEST(Doctor, CommandLine) {
  struct Case {
    const wchar_t* arguments;
    DWORD exitCode;
    const char* printed;
  };
  const Case cases[] = {
      {L"--help", 0, "Finding codes"},
      {L"--bogus", 2, "Usage:"},
      {L"--exe", 2, "Usage:"},
      {L"--exe \"\"", 2, "Usage:"},
      {L"--aumid", 2, "Usage:"},
      {L"--integrity", 2, "Usage:"},
      {L"--integrity low", 2, "Usage:"},
      {L"--integrity=medium --help", 0, "--integrity LEVEL"},
  };
  for (const Case& c : cases) {
    const ProcessResult run = RunDoctor(c.arguments);
    ASSERT_TRUE(run.finished) << Utf8(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << Utf8(c.arguments);
    EXPECT_THAT(run.output, testing::HasSubstr(c.printed)) << Utf8(c.arguments);
  }
}

}  // namespace
