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

// Counts the occurrences of `text` in `output`.
size_t Count(const std::string& output, const std::string& text) {
  size_t count = 0;
  for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) ++count;
  return count;
}

// The whole conversation as the demo prints it, for each of its two views:
// created with callbacks, told it is ready, placed, navigated, given its page
// as text, and once every navigation of that view completed a script result
// and the page's answer to its message, both from the stand-in runtime (which
// answers a script with its text as a JSON string, document.title with the
// page's title, and a message from the host with the same message, sent from
// the page's address). The two views' lines interleave in any order; each
// view's own come in order, and reach only that view's callbacks.
struct DemoRun {
  const char* name;
  const wchar_t* navigate;
  const char* navigationOutcome;  // how the --navigate navigation completes
  const wchar_t* arguments;       // the script and message options
  const char* script;             // as the demo prints the call
  const char* results[2];         // the left and right views' script results
  const char* messages[2];        // the message each view posted, which its page answers
};

void PrintTo(const DemoRun& run, std::ostream* out) { *out << run.name; }

class DemoHostConversation : public ::testing::TestWithParam<DemoRun> {};

TEST_P(DemoHostConversation, BothViewsTalkWithTheirPagesAndItExitsZero) {
  RuntimeLayout layout(L"demo-host");
  ASSERT_FALSE(layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.2210.91").empty());

  const DemoRun& demo = GetParam();
  const std::wstring navigate(demo.navigate);
  const std::string navigateText(navigate.begin(), navigate.end());
  const ProcessResult run = RunProcess(DemoCommand(L"--url https://example.org/ --navigate " + navigate + L" " +
                                                   demo.arguments + L" --exit-when-done --exit-after 15000"));
  ASSERT_TRUE(run.started);
  ASSERT_TRUE(run.finished) << run.output;
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  const std::string output = WithoutCarriageReturns(run.output);
  const std::string views[2] = {"left: ", "right: "};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(views[i]);
    const std::string& view = views[i];
    const std::string other = views[1 - i];
    EXPECT_TRUE(SaysInOrder(output, {
                                        view + "webview2_view_create(https://example.org/",
                                        "-> 0x00000000",
                                        view + "view ready",
                                        view + "webview2_view_set_bounds(",
                                        view + "webview2_view_navigate(" + navigateText + ") -> 0x00000000",
                                        view + "webview2_view_navigate_to_string(",
                                        ") -> 0x00000000",
                                        view + "navigation completed: success",  // the start address
                                        view + demo.navigationOutcome,
                                        view + "navigation completed: success",  // the page from text
                                        view + "webview2_view_execute_script(" + demo.script +
                                            ", with a callback) -> 0x00000000",
                                        view + "webview2_view_post_message(" + demo.messages[i] + ") -> 0x00000000",
                                        view + "exchange done",
                                        "\nexchange done",
                                        view + "webview2_view_destroy -> 0x00000000",
                                        "views destroyed",
                                    }))
        << output;
    const size_t done = output.find(view + "exchange done");
    EXPECT_LT(output.find(view + "script result: 0x00000000 " + demo.results[i] + "\n"), done) << output;
    EXPECT_LT(output.find(view + "message from the page (about:blank): " + demo.messages[i] + "\n"), done)
        << output;
    // Exactly the navigations asked of this view, each reported once, one
    // result and one answer; nothing of the other view's conversation.
    EXPECT_EQ(Count(output, view + "navigation completed"), 3u) << output;
    EXPECT_EQ(Count(output, view + "script result"), 1u) << output;
    EXPECT_EQ(Count(output, view + "message from the page"), 1u) << output;
    if (std::string(demo.messages[0]) != demo.messages[1]) {
      EXPECT_EQ(output.find(view + "message from the page (about:blank): " + demo.messages[1 - i]),
                std::string::npos)
          << "the other view's answer reached this one:\n"
          << output;
    }
  }
  // No callback after the views were destroyed.
  const std::string afterDestroy = output.substr(std::min(output.find("webview2_view_destroy"), output.size()));
  for (const char* callback : {"navigation completed", "script result", "message from", "view ready"}) {
    EXPECT_EQ(afterDestroy.find(callback), std::string::npos) << callback << " after destroy:\n" << output;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Navigations, DemoHostConversation,
    ::testing::Values(
        // One script and one message for both views: each page answers its own view.
        DemoRun{"NavigationSucceeds",
                L"https://example.org/next",
                "navigation completed: success",
                L"--script 1+1 --message {\\\"n\\\":[1,\\\"two\\\"]}",
                "1+1",
                {"\"1+1\"", "\"1+1\""},
                {"{\"n\":[1,\"two\"]}", "{\"n\":[1,\"two\"]}"}},
        // The stand-in fails this address with web error status 13; the host
        // reports it and still talks with its pages afterwards. The default
        // script and messages: each view's page has its own title, and each
        // view posts its own message.
        DemoRun{"NavigationFails",
                L"https://unreachable.invalid/x",
                "navigation completed: failure, web error status 13",
                L"",
                "document.title",
                {"\"Left page\"", "\"Right page\""},
                {"{\"hello\":\"left\"}", "{\"hello\":\"right\"}"}}),
    [](const ::testing::TestParamInfo<DemoRun>& info) { return std::string(info.param.name); });

TEST(DemoHost, WithoutARuntimeExitsNonZeroAndPrintsTheResult) {
  const ProcessResult run = RunProcess(DemoCommand(L"--exit-after 500"));
  ASSERT_TRUE(run.started);
  ASSERT_TRUE(run.finished) << run.output;
  EXPECT_NE(run.exitCode, 0u);
  EXPECT_EQ(run.exitCode, 0x80070002u);
  EXPECT_NE(run.output.find("-> 0x80070002"), std::string::npos) << run.output;
}

// The failures a host can ask of the stand-in reach each view's on_failed
// after its create call returned S_OK, whether the demo asks for them itself
// or the environment it starts in does; the window closes once both views
// have reported, and the exit status is the failure.
TEST(DemoHost, LateFailuresTheStandInIsAskedForReachOnFailed) {
  struct Case {
    const char* name;
    const wchar_t* arguments;
    const wchar_t* variable;  // set in the environment the demo starts in (null: none)
    const wchar_t* value;
    std::vector<std::string> says;  // by each view, in this order
    DWORD exitCode;
  };
  const Case cases[] = {
      {"creation, by option", L"--fail-creation 0x80004004", nullptr, nullptr,
       {"webview2_view_create(", "view creation failed: 0x80004004"}, 0x80004004u},
      {"creation, by the environment", L"", kStandInCreationFailureVariable, L"2147942405",
       {"webview2_view_create(", "view creation failed: 0x80070005"}, 0x80070005u},
      // A page's process: each view's own, after its own first navigation.
      {"page process, by option", L"--fail-process 1", nullptr, nullptr,
       {"view ready", "navigation completed: success", "browser process failed: kind 1", "webview2_view_destroy"},
       static_cast<DWORD>(WEBVIEW2_E_PROCESS_FAILED)},
      // The browser process the two views share: it reaches both once.
      {"browser process, by the environment", L"", kStandInProcessFailureVariable, L"0",
       {"view ready", "browser process failed: kind 0", "webview2_view_destroy"},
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
    for (const std::string view : {"left: ", "right: "}) {
      std::vector<std::string> says;
      for (const std::string& line : c.says) says.push_back(view + line);
      EXPECT_TRUE(SaysInOrder(output, says)) << view << "\n" << output;
      EXPECT_EQ(Count(output, view + "view creation failed") + Count(output, view + "browser process failed"), 1u)
          << "one failure per view:\n"
          << output;
    }
    EXPECT_EQ(run.exitCode, c.exitCode) << output;
    EXPECT_EQ(output.find("exchange done"), std::string::npos) << output;
    EXPECT_EQ(output.find("exit-after elapsed"), std::string::npos) << "the failures did not close the window:\n"
                                                                   << output;
    if (c.exitCode != static_cast<DWORD>(WEBVIEW2_E_PROCESS_FAILED)) {
      EXPECT_EQ(output.find("view ready"), std::string::npos) << "a failed creation is never ready:\n" << output;
    }
  }
}

// --help (or -h) explains every option and the commands and exits 0 without
// making a window or a view; an option it does not know is refused with 64.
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
