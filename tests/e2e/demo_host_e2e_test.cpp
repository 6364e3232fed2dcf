// The demo host, run as a user runs it, against the stand-in runtime.
#include <windows.h>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/runtime_layout.h"
#include "tests/support/test_paths.h"

using namespace testing_support;

namespace {

std::wstring DemoCommand(const std::wstring& arguments) {
  return L"\"" + TestBinDir() + L"\\demo_host.exe\" " + arguments;
}

}  // namespace

TEST(DemoHost, ReachesANavigatedViewAndExitsZero) {
  RuntimeLayout layout(L"demo-host");
  ASSERT_FALSE(layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.2210.91").empty());

  const ProcessResult run = RunProcess(
      DemoCommand(L"--url https://example.org/ --navigate https://example.org/next --script 1+1 --exit-after 1000"));
  ASSERT_TRUE(run.started);
  ASSERT_TRUE(run.finished) << run.output;
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  EXPECT_NE(run.output.find("webview2_create(https://example.org/) -> 0x00000000"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("view ready"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("webview2_navigate(https://example.org/next) -> 0x00000000"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("webview2_execute_script(1+1) -> 0x00000000"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("webview2_destroy done"), std::string::npos) << run.output;
}

TEST(DemoHost, WithoutARuntimeExitsNonZeroAndPrintsTheResult) {
  const ProcessResult run = RunProcess(DemoCommand(L"--exit-after 500"));
  ASSERT_TRUE(run.started);
  ASSERT_TRUE(run.finished) << run.output;
  EXPECT_NE(run.exitCode, 0u);
  EXPECT_EQ(run.exitCode, 0x80070002u);
  EXPECT_NE(run.output.find("-> 0x80070002"), std::string::npos) << run.output;
}
