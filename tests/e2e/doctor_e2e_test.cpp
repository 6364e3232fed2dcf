// webview2_doctor run as a user runs it, on runtime layouts and policies set
// up in the test prefix. Its --json output must parse, explain the layout,
// and name the very client library that the built DLL then loads in the same
// layout: the doctor is run with --exe naming this test executable, so both
// see the same policies.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/stand_in_runtime/stand_in_control.h"
#include "tests/support/built_dll.h"
#include "tests/support/child_process.h"
#include "tests/support/runtime_layout.h"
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

// The candidates of the doctor's walk as "channel source outcome" lines.
std::vector<std::string> CandidateLines(const Json& doctor) {
  std::vector<std::string> lines;
  for (const Json& c : doctor["search"]["candidates"].items) {
    lines.push_back(c["channel"].text + " " + c["source"].text + " " + c["outcome"].text);
  }
  return lines;
}

// One layout of the test prefix: it installs runtimes and policies for the
// application `app` and returns the client library the locator must choose
// (empty: none), with checks of what the doctor reports about it.
struct Scenario {
  const char* name;
  const wchar_t* layoutTag;
  std::function<std::wstring(RuntimeLayout& layout, const std::wstring& app)> arrange;
  std::function<void(const Json& doctor, RuntimeLayout& layout)> explains;
};

std::vector<Scenario> Scenarios() {
  return {
      {"PerMachineStable", L"doctor-\u00FCber-\u8FD0\u884C",  // non-ASCII path: JSON must carry it intact
       [](RuntimeLayout& layout, const std::wstring&) {
         return RuntimeLayout::ClientLibraryPath(layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.2210.91"));
       },
       [](const Json& doctor, RuntimeLayout&) {
         EXPECT_EQ(doctor["channel"].text, "stable");
         EXPECT_EQ(doctor["version"].text, "120.0.2210.91");
         EXPECT_EQ(doctor["search"]["mode"].text, "discovery");
         EXPECT_THAT(CandidateLines(doctor), testing::ElementsAre("stable machine accepted"));
       }},
      {"PolicyPinnedBrowserFolder", L"doctor-pinned",
       [](RuntimeLayout& layout, const std::wstring& app) {
         const std::wstring folder = layout.AddRuntimeFolder(L"121.0.0.1", L"pinned");
         layout.Registry().SetString(HKEY_LOCAL_MACHINE, kPolicyRoot + L"BrowserExecutableFolder", app, folder);
         // A runtime that discovery would find; the policy must win over it.
         layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.2210.91");
         return RuntimeLayout::ClientLibraryPath(folder);
       },
       [](const Json& doctor, RuntimeLayout& layout) {
         const Json& setting = doctor["settings"].At(0);
         EXPECT_EQ(setting["setting"].text, "browserFolder");
         EXPECT_EQ(setting["source"].text, "machinePolicy");
         EXPECT_EQ(setting["valueName"].Wide(), testing_support::TestExeName());
         EXPECT_EQ(doctor["search"]["mode"].text, "explicit");
         EXPECT_EQ(doctor["search"]["folderSource"].text, "browserExecutableFolder");
         EXPECT_TRUE(doctor["channel"].IsNull());
       }},
      {"PinnedFolderWithoutClientLibrary", L"doctor-pinned-empty",
       [](RuntimeLayout& layout, const std::wstring& app) {
         layout.Registry().SetString(HKEY_LOCAL_MACHINE, kPolicyRoot + L"BrowserExecutableFolder", app,
                                     layout.Root() + L"\\empty");
         // An explicit folder is final: this installed runtime is not a fallback.
         layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.2210.91");
         return std::wstring();
       },
       [](const Json& doctor, RuntimeLayout& layout) {
         EXPECT_EQ(doctor["search"]["mode"].text, "explicit");
         EXPECT_TRUE(doctor["search"]["candidates"].items.empty());
         EXPECT_EQ(doctor["locatorOutput"].At(0).Wide(),
                   L"WebView2: Failed to find the WebView2 client dll at: " +
                       RuntimeLayout::ClientLibraryPath(layout.Root() + L"\\empty"));
       }},
      {"DowngradeVersionRedirect", L"doctor-downgrade",
       [](RuntimeLayout& layout, const std::wstring& app) {
         layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.2210.91");
         // Beside the stable runtime's folder, as the policy expects it.
         const std::wstring exact = layout.AddRuntimeFolder(L"119.0.2151.97", L"machine-0");
         layout.Registry().SetString(HKEY_LOCAL_MACHINE, kPolicyRoot + L"DowngradeVersion", app, L"119.0.2151.97");
         return RuntimeLayout::ClientLibraryPath(exact);
       },
       [](const Json& doctor, RuntimeLayout& layout) {
         const std::wstring exact = layout.Root() + L"\\machine-0\\119.0.2151.97";
         const Json& events = doctor["downgradeVersion"]["events"];
         ASSERT_EQ(events.items.size(), 1u);
         EXPECT_EQ(events.At(0)["message"].text, "Policy applied (exact)");
         EXPECT_TRUE(SamePath(events.At(0)["detail"].Wide(), exact));
         EXPECT_TRUE(events.At(0)["applied"].boolean);
         EXPECT_TRUE(SamePath(doctor["request"]["downgradeVersionFolder"].Wide(), exact));
         EXPECT_EQ(doctor["search"]["folderSource"].text, "downgradeVersionFolder");
       }},
      {"DowngradeVersionFolderMissing", L"doctor-downgrade-missing",
       [](RuntimeLayout& layout, const std::wstring& app) {
         const std::wstring stable = layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.2210.91");
         layout.Registry().SetString(HKEY_LOCAL_MACHINE, kPolicyRoot + L"DowngradeVersion", app, L"119.0.2151.97");
         return RuntimeLayout::ClientLibraryPath(stable);
       },
       [](const Json& doctor, RuntimeLayout&) {
         // A warning-level outcome: seen only if the doctor enables every level.
         const Json& events = doctor["downgradeVersion"]["events"];
         ASSERT_EQ(events.items.size(), 1u);
         EXPECT_EQ(events.At(0)["message"].text, "Exact version folder not found");
         EXPECT_EQ(events.At(0)["detail"].text, "119.0.2151.97");
         EXPECT_FALSE(events.At(0)["applied"].boolean);
         EXPECT_TRUE(doctor["request"]["downgradeVersionFolder"].IsNull());
         EXPECT_EQ(doctor["search"]["mode"].text, "discovery");
       }},
      {"SkipsUnusableCandidates", L"doctor-skips",
       [](RuntimeLayout& layout, const std::wstring&) {
         layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"85.0.0.0");
         layout.RegisterClientState(HKEY_CURRENT_USER, kStableChannel, layout.Root() + L"\\absent\\120.0.2210.91");
         layout.RegisterClientState(HKEY_LOCAL_MACHINE, kBetaChannel, L"no-backslash");
         return RuntimeLayout::ClientLibraryPath(layout.Install(HKEY_LOCAL_MACHINE, kDevChannel, L"120.0.2210.91"));
       },
       [](const Json& doctor, RuntimeLayout&) {
         EXPECT_THAT(CandidateLines(doctor),
                     testing::ElementsAre("stable machine belowMinimum", "stable user clientMissing",
                                          "stable package packageNotFound", "beta machine folderUnusable",
                                          "beta user noEntry", "beta package packageNotFound", "dev machine accepted"));
         EXPECT_EQ(doctor["search"]["candidates"].At(0)["version"].text, "85.0.0.0");
         EXPECT_EQ(doctor["channel"].text, "dev");
       }},
      {"NothingInstalled", L"doctor-nothing",
       [](RuntimeLayout&, const std::wstring&) { return std::wstring(); },
       [](const Json& doctor, RuntimeLayout&) {
         EXPECT_EQ(doctor["result"].text, "0x80070002");
         EXPECT_TRUE(doctor["clientPath"].IsNull());
         EXPECT_EQ(doctor["search"]["candidates"].items.size(), 15u);
         EXPECT_THAT(doctor["locatorOutput"].At(0).text,
                     testing::HasSubstr("Failed to find an installed WebView2 runtime"));
       }},
  };
}

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class DoctorMatchesDll : public testing::TestWithParam<Scenario> {};

TEST_P(DoctorMatchesDll, ExplainsTheLayoutAndNamesTheLibraryTheDllLoads) {
  const Scenario& scenario = GetParam();
  RuntimeLayout layout(scenario.layoutTag);
  const std::wstring app = testing_support::TestExeName();
  const std::wstring expected = scenario.arrange(layout, app);
  const bool found = !expected.empty();

  DWORD exitCode = 0xFFFF;
  const Json doctor = RunDoctorJson(L"--exe \"" + app + L"\"", &exitCode);
  EXPECT_EQ(exitCode, found ? 0u : 1u);
  EXPECT_EQ(doctor["found"].boolean, found);
  EXPECT_TRUE(doctor["process"]["executableOverridden"].boolean);
  EXPECT_EQ(doctor["process"]["executableName"].Wide(), app);
  std::string disagreements;
  for (const Json& field : doctor["disagreements"].items) disagreements += field.text + " ";
  EXPECT_TRUE(doctor["explanationAgrees"].boolean) << "explanation differs in " << disagreements;
  EXPECT_TRUE(doctor["search"]["candidatesAgree"].boolean);
  if (found) {
    EXPECT_TRUE(SamePath(doctor["clientPath"].Wide(), expected)) << Utf8(doctor["clientPath"].Wide());
  }
  scenario.explains(doctor, layout);

  // The plain report reaches the same verdict.
  const ProcessResult text = RunDoctor(L"--exe \"" + app + L"\"");
  EXPECT_EQ(text.exitCode, exitCode);
  if (found) {
    EXPECT_THAT(text.output, testing::HasSubstr(Utf8(expected)));
  }

  // What the DLL actually does in the same layout.
  BuiltDll dll;
  ASSERT_TRUE(dll.Ok());
  HostWindow window;
  const int created = dll.Create(window.Get(), L"about:blank");
  if (!found) {
    EXPECT_EQ(created, kNotFound);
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
}

INSTANTIATE_TEST_SUITE_P(Layouts, DoctorMatchesDll, testing::ValuesIn(Scenarios()),
                         [](const testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// The policy is keyed by the executable's name: --exe decides which value
// applies, and without it the doctor answers for its own name.
TEST(Doctor, ExeOptionEvaluatesPoliciesForThatHost) {
  RuntimeLayout layout(L"doctor-host-exe");
  const std::wstring folder = layout.AddRuntimeFolder(L"121.0.0.1", L"pinned");
  ASSERT_TRUE(layout.Registry().SetString(HKEY_LOCAL_MACHINE, kPolicyRoot + L"BrowserExecutableFolder", L"host.exe",
                                          folder));

  DWORD exitCode = 0xFFFF;
  const Json asHost = RunDoctorJson(L"--exe host.exe", &exitCode);
  EXPECT_EQ(exitCode, 0u);
  EXPECT_EQ(asHost["process"]["executableName"].text, "host.exe");
  EXPECT_EQ(asHost["settings"].At(0)["valueName"].text, "host.exe");
  EXPECT_TRUE(SamePath(asHost["clientPath"].Wide(), RuntimeLayout::ClientLibraryPath(folder)));
  // The host is placed beside the tool.
  EXPECT_TRUE(SamePath(asHost["process"]["executablePath"].Wide(), TestBinDir() + L"\\host.exe"));

  const Json asItself = RunDoctorJson(L"", &exitCode);
  EXPECT_EQ(exitCode, 1u);
  EXPECT_EQ(asItself["process"]["executableName"].text, "webview2_doctor.exe");
  EXPECT_FALSE(asItself["process"]["executableOverridden"].boolean);
  EXPECT_EQ(asItself["settings"].At(0)["source"].text, "none");
}

TEST(Doctor, CommandLine) {
  struct Case {
    const wchar_t* arguments;
    DWORD exitCode;
    const char* printed;
  };
  const Case cases[] = {
      {L"--help", 0, "JSON fields"},
      {L"--bogus", 2, "Usage:"},
      {L"--exe", 2, "Usage:"},
      {L"--exe \"\"", 2, "Usage:"},
  };
  for (const Case& c : cases) {
    const ProcessResult run = RunDoctor(c.arguments);
    ASSERT_TRUE(run.finished) << Utf8(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << Utf8(c.arguments);
    EXPECT_THAT(run.output, testing::HasSubstr(c.printed)) << Utf8(c.arguments);
  }
}

}  // namespace
