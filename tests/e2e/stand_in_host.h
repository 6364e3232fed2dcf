// What the tests of the built DLL share as a host: a machine with the
// stand-in installed as the per-machine stable runtime, and cases that run
// in a child process of their own because they free the DLL while the
// runtime still holds parts of it.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/stand_in_runtime/stand_in_control.h"
#include "tests/support/built_dll.h"
#include "tests/support/runtime_layout.h"
#include "tests/support/test_paths.h"

namespace testing_support {

// The stand-in installed as the per-machine stable runtime in a scratch
// folder of its own, its client library loaded by the test to steer it, the
// user data folder derived below the scratch folder, and a 300x200 host
// window. `folder` is empty and `standIn` not Ok when the install failed.
struct StandInHost {
  explicit StandInHost(const wchar_t* tag, const wchar_t* version = L"120.0.2210.91")
      : layout(tag),
        folder(layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, version)),
        standIn(RuntimeLayout::ClientLibraryPath(folder).c_str()),
        localAppData(L"LOCALAPPDATA", layout.Root().c_str()),
        window(300, 200) {}

  RuntimeLayout layout;
  const std::wstring folder;
  StandInClient standIn;
  ScopedEnvironmentVariable localAppData;
  HostWindow window;
};

// Runs `run(row)` in a child process; the case passes when it returns 0.
// The child runs the test binary afresh, so nothing of the DLL loaded
// before leaks into the case.
template <typename Row>
void ExpectPassesInAChild(int (*run)(const Row&), const Row& row) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(run(row)), ::testing::ExitedWithCode(0), "");
}

}  // namespace testing_support

// A check inside a child's case: names the line and ends the case with 1.
#define CHECK(condition)                                           \
  do {                                                             \
    if (!(condition)) {                                            \
      std::fprintf(stderr, "line %d: %s\n", __LINE__, #condition); \
      return 1;                                                    \
    }                                                              \
  } while (0)
