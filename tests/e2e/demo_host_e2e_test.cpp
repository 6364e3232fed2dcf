// The demo host, run as a user runs it, against the stand-in runtime.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "include/norvale_webview2.h"
#include "tests/stand_in_runtime/stand_in_control.h"
#include "tests/support/child_process.h"
#include "tests/support/runtime_layout.h"
#include "tests/support/test_paths.h"

using namespace testing_support;

namespace {

std::wstring DemoCommand(const std::wstring& arguments) {
  return L"\"" + TestBinDir() + L"\\demo_host.exe\" " + arguments;
}

// The demo's standard output reaches us with Windows line ends.
std::string WithoutCarriageReturns(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

// Each line must come after the one before it in the output.
::testing::AssertionResult SaysInOrder(const std::string& output, const std::vector<std::string>& lines) {
  size_t from = 0;
  for (const std::string& line : lines) {
    const size_t at = output.find(line, from);
    if (at == std::string::npos) return ::testing::AssertionFailure() << "no '" << line << "' after offset " << from;
    from = at + line.size();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace

// The whole conversation as the demo prints it: created with callbacks, told
// it is ready, navigated, given its page as text, and once every navigation
// completed a script result and the page's answer to its message, both from
// the stand-in runtime (which answers a script with its text as a JSON string
// and a message from the host with the same message, sent from the page's
// address).
struct DemoRun {
  const char* name;
  const wchar_t* navigate;
  const char* navigationOutcome;  // how the --navigate navigation completes
};

void PrintTo(const DemoRun& run, std::ostream* out) { *out << run.name; }

class DemoHostConversation : public ::testing::TestWithParam<DemoRun> {};

TEST_P(DemoHostConversation, TalksWithItsPageAndExitsZero) {
  RuntimeLayout layout(L"demo-host");
  ASSERT_FALSE(layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.2210.91").empty());

  const std::wstring navigate(GetParam().navigate);
  const std::string navigateText(navigate.begin(), navigate.end());
  const ProcessResult run = RunProcess(DemoCommand(L"--url https://example.org/ --navigate " + navigate +
                                                   L" --script 1+1 --message {\\\"n\\\":[1,\\\"two\\\"]}"
                                                   L" --exit-when-done --exit-after 15000"));
  ASSERT_TRUE(run.started);
  ASSERT_TRUE(run.finished) << run.output;
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  const std::string output = WithoutCarriageReturns(run.output);
  EXPECT_TRUE(SaysInOrder(output, {
                                          "webview2_create_with_options(https://example.org/",
                                          "-> 0x00000000",
                                          "view ready",
                                          "webview2_navigate(" + navigateText + ") -> 0x00000000",
                                          "webview2_navigate_to_string(",
                                          ") -> 0x00000000",
                                          "navigation completed: success",  // the start address
                                          GetParam().navigationOutcome,
                                          "navigation completed: success",  // the page from text
                                          "webview2_execute_script_with_result(1+1) -> 0x00000000",
                                          "webview2_post_message({\"n\":[1,\"two\"]}) -> 0x00000000",
                                          "exchange done",
                                          "webview2_destroy done",
                                      }))
      << output;
  const size_t done = output.find("exchange done");
  EXPECT_LT(output.find("script result: 0x00000000 \"1+1\"\n"), done) << output;
  EXPECT_LT(output.find("message from the page (about:blank): {\"n\":[1,\"two\"]}\n"), done) << output;
  // Exactly the navigations asked for, each reported once, and no callback
  // after the destroy.
  size_t completions = 0;
  for (size_t at = output.find("navigation completed"); at != std::string::npos;
       at = output.find("navigation completed", at + 1)) {
    ++completions;
  }
  EXPECT_EQ(completions, 3u) << output;
  const std::string afterDestroy = output.substr(std::min(output.find("webview2_destroy done"), output.size()));
  for (const char* callback : {"navigation completed", "script result", "message from", "view ready"}) {
    EXPECT_EQ(afterDestroy.find(callback), std::string::npos) << callback << " after destroy:\n" << output;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Navigations, DemoHostConversation,
    ::testing::Values(DemoRun{"NavigationSucceeds", L"https://example.org/next", "navigation completed: success"},
                      // The stand-in fails this address with web error status 13; the
                      // host reports it and still talks with its page afterwards.
                      DemoRun{"NavigationFails", L"https://unreachable.invalid/x",
                              "navigation completed: failure, web error status 13"}),
    [](const ::testing::TestParamInfo<DemoRun>& info) { return std::string(info.param.name); });

TEST(DemoHost, WithoutARuntimeExitsNonZeroAndPrintsTheResult) {
  const ProcessResult run = RunProcess(DemoCommand(L"--exit-after 500"));
  ASSERT_TRUE(run.started);
  ASSERT_TRUE(run.finished) << run.output;
  EXPECT_NE(run.exitCode, 0u);
  EXPECT_EQ(run.exitCode, 0x80070002u);
  EXPECT_NE(run.output.find("-> 0x80070002"), std::string::npos) << run.output;
}

// The failures a host can ask of the stand-in reach the demo's on_failed
// after its create call returned 0, whether the demo asks for them itself or
// the environment it starts in does; the exit status is the failure.
TEST(DemoHost, LateFailuresTheStandInIsAskedForReachOnFailed) {
  struct Case {
    const char* name;
    const wchar_t* arguments;
    const wchar_t* variable;  // set in the environment the demo starts in (null: none)
    const wchar_t* value;
    std::vector<std::string> says;  // in this order
    DWORD exitCode;
  };
  const Case cases[] = {
      {"creation, by option", L"--fail-creation 0x80004004", nullptr, nullptr,
       {"webview2_create_with_options(", "-> 0x00000000", "view creation failed: 0x80004004"}, 0x80004004u},
      {"creation, by the environment", L"", kStandInCreationFailureVariable, L"2147942405",
       {"-> 0x00000000", "view creation failed: 0x80070005"}, 0x80070005u},
      {"browser process, by option", L"--fail-process 1", nullptr, nullptr,
       {"-> 0x00000000", "view ready", "navigation completed: success", "browser process failed: kind 1",
        "webview2_destroy done"},
       static_cast<DWORD>(WEBVIEW2_E_PROCESS_FAILED)},
      {"browser process, by the environment", L"", kStandInProcessFailureVariable, L"0",
       {"view ready", "navigation completed: success", "browser process failed: kind 0"},
       static_cast<DWORD>(WEBVIEW2_E_PROCESS_FAILED)},
  };
  RuntimeLayout layout(L"demo-host-failures");
  ASSERT_FALSE(layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.2210.91").empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnvironmentVariable variable(c.variable != nullptr ? c.variable : L"NORVALE_DEMO_TEST_UNUSED", c.value);
    const ProcessResult run =
        RunProcess(DemoCommand(std::wstring(c.arguments) + L" --exit-when-done --exit-after 15000"));
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.finished) << run.output;
    const std::string output = WithoutCarriageReturns(run.output);
    EXPECT_TRUE(SaysInOrder(output, c.says)) << output;
    EXPECT_EQ(run.exitCode, c.exitCode) << output;
    EXPECT_EQ(output.find("exchange done"), std::string::npos) << output;
    if (c.exitCode != static_cast<DWORD>(WEBVIEW2_E_PROCESS_FAILED)) {
      EXPECT_EQ(output.find("view ready"), std::string::npos) << "a failed creation is never ready:\n" << output;
    }
  }
}

// --help (or -h) explains every option and the commands and exits 0 without
// making a window; an option it does not know is refused with 64.
TEST(DemoHost, HelpListsEveryOptionAndStartsNothing) {
  for (const wchar_t* help : {L"--help", L"-h", L"--url https://example.org/ --help"}) {
    const ProcessResult run = RunProcess(DemoCommand(help));
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    for (const char* option : {"--url URL", "--navigate URL", "--script TEXT", "--message JSON", "--size WxH",
                               "--exit-after MS", "--exit-when-done", "--commands", "--fail-creation HRESULT",
                               "--fail-process KIND", "-h, --help", "resize-view W H", "resize-window W H",
                               "navigate URL", "script TEXT", "eval TEXT", "post JSON", "close", "Exit status"}) {
      EXPECT_NE(run.output.find(option), std::string::npos) << option << " in:\n" << run.output;
    }
    EXPECT_EQ(run.output.find("host window created"), std::string::npos) << run.output;
  }
  const ProcessResult refused = RunProcess(DemoCommand(L"--no-such-option"));
  ASSERT_TRUE(refused.finished);
  EXPECT_EQ(refused.exitCode, 64u);
  EXPECT_NE(refused.output.find("usage: demo_host"), std::string::npos) << refused.output;
}
