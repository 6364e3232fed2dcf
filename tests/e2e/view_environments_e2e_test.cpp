// Handle views made on one thread with the same folders share one runtime
// environment, made once for them: the runtime's creation export is called
// once. A view made while the environment is on its way waits for it; the
// environment outlives its first view and goes with its last. A failure of
// the environment fails every view waiting for it, and a failure of its
// browser process every view on it, each once; neither environment is used
// again. A page's own process failing concerns its view alone. The default
// view makes its own environment at each create.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <deque>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "include/norvale_webview2.h"
#include "tests/e2e/stand_in_host.h"
#include "tests/e2e/view_host.h"

using namespace testing_support;

namespace {

constexpr HRESULT kEnvironmentFailure = static_cast<HRESULT>(0x80070005);

std::wstring Upper(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return towupper(c); });
  return text;
}

class SharedEnvironments : public ViewFixture {
 protected:
  SharedEnvironments() : ViewFixture(L"shared-environments") {}

  webview2_view Start(ViewLog& log, const wchar_t* userDataFolder = nullptr, const wchar_t* browserFolder = nullptr) {
    webview2_options options = log.Options(userDataFolder, browserFolder);
    webview2_view view = nullptr;
    EXPECT_EQ(api_.Create(host_.window.Get(), L"https://shared.example/", &options, &view), S_OK);
    return view;
  }
  bool WaitReady(const ViewLog& log) {
    return StandInPumpUntil([&] { return log.ready == 1 && !log.navigations.empty(); });
  }
  LONG Exports() const { return standIn_.Journal().exportCalls; }
  LONG LastCreation() const { return StandInClient::LastExport(standIn_.Journal()).creation; }
  void Hold(INT32 kind) {
    StandInConfig config = {};
    config.holdCompletions = TRUE;
    config.misbehaveKinds = 1 << kind;
    standIn_.Configure(config);
  }
  bool NothingLeft() {
    return StandInPumpUntil([&] {
      const StandInJournal j = standIn_.Journal();
      return j.liveEnvironments == 0 && j.liveControllers == 0 && j.liveViews == 0;
    });
  }

};

// ---------------------------------------------------------------------------
// Which folders share.

enum Folder { kNone, kData, kDataUpper, kDataWithSeparator, kOtherData, kRuntime, kRuntimeUpper };

struct FolderRow {
  const char* name;
  Folder firstData, secondData;        // user_data_folder of each view
  Folder firstRuntime, secondRuntime;  // browser_folder of each view
  bool shared;
};
void PrintTo(const FolderRow& row, std::ostream* os) { *os << row.name; }

class WhichFoldersShare : public SharedEnvironments, public ::testing::WithParamInterface<FolderRow> {
 protected:
  // The text a folder stands for; null for kNone.
  const wchar_t* Text(Folder folder) {
    texts_.emplace_back();
    std::wstring& text = texts_.back();
    const std::wstring data = host_.layout.Root() + L"\\Host Data";
    switch (folder) {
      case kNone: return nullptr;
      case kData: text = data; break;
      case kDataUpper: text = Upper(data); break;
      case kDataWithSeparator: text = data + L"\\"; break;
      case kOtherData: text = data + L" 2"; break;
      case kRuntime: text = host_.folder; break;
      case kRuntimeUpper: text = Upper(host_.folder); break;
    }
    return text.c_str();
  }
  std::deque<std::wstring> texts_;  // keeps each text where it is
};

TEST_P(WhichFoldersShare, OneEnvironmentForEqualFoldersOnOneThread) {
  const FolderRow& row = GetParam();
  ViewLog logs[2];
  const webview2_view first = Start(logs[0], Text(row.firstData), Text(row.firstRuntime));
  ASSERT_TRUE(WaitReady(logs[0]));
  const webview2_view second = Start(logs[1], Text(row.secondData), Text(row.secondRuntime));
  ASSERT_TRUE(WaitReady(logs[1])) << "the second view never became ready";
  EXPECT_EQ(Exports(), row.shared ? 1 : 2) << "creation export calls";
  EXPECT_EQ(standIn_.Journal().controllerCalls, 2);
  EXPECT_EQ(standIn_.Journal().liveEnvironments, row.shared ? 1 : 2);
  EXPECT_EQ(api_.Destroy(first), S_OK);
  EXPECT_EQ(api_.Destroy(second), S_OK);
  EXPECT_TRUE(NothingLeft());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WhichFoldersShare,
    ::testing::Values(FolderRow{"NoFolders", kNone, kNone, kNone, kNone, true},
                      FolderRow{"SameDataFolder", kData, kData, kNone, kNone, true},
                      FolderRow{"DataFolderInAnotherCase", kData, kDataUpper, kNone, kNone, true},
                      FolderRow{"RuntimeFolderInAnotherCase", kNone, kNone, kRuntime, kRuntimeUpper, true},
                      FolderRow{"BothFoldersInAnotherCase", kData, kDataUpper, kRuntimeUpper, kRuntime, true},
                      FolderRow{"OtherDataFolder", kData, kOtherData, kNone, kNone, false},
                      FolderRow{"DataFolderAgainstNone", kData, kNone, kNone, kNone, false},
                      FolderRow{"DataFolderWithATrailingSeparator", kData, kDataWithSeparator, kNone, kNone, false},
                      FolderRow{"RuntimeFolderAgainstNone", kNone, kNone, kRuntime, kNone, false},
                      FolderRow{"SameDataFolderOtherRuntimeFolder", kData, kData, kNone, kRuntime, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SharedEnvironments, AnotherThreadGetsItsOwn) {
  ViewLog here;
  const webview2_view mine = Start(here);
  ASSERT_TRUE(WaitReady(here));
  Worker worker;
  ViewLog there;
  webview2_view theirs = nullptr;
  HostWindow* window = nullptr;
  worker.Run([&] {
    there.thread = GetCurrentThreadId();
    window = new HostWindow(200, 100);
    webview2_options options = there.Options();
    EXPECT_EQ(api_.Create(window->Get(), L"https://shared.example/there", &options, &theirs), S_OK);
    EXPECT_TRUE(WaitReady(there));
  });
  EXPECT_EQ(Exports(), 2);
  EXPECT_EQ(standIn_.Journal().exports[1].threadId, worker.Id());
  worker.Run([&] {
    EXPECT_EQ(api_.Destroy(theirs), S_OK);
    delete window;
  });
  EXPECT_EQ(there.offThread, 0);
  EXPECT_EQ(api_.Destroy(mine), S_OK);
  EXPECT_TRUE(NothingLeft());
}

// ---------------------------------------------------------------------------
// Waiting for an environment on its way, and its lifetime.

TEST_F(SharedEnvironments, AViewMadeWhileTheEnvironmentIsOnItsWayWaitsForIt) {
  Hold(kStandInEnvironmentInvoke);
  ViewLog logs[3];
  const webview2_view first = Start(logs[0]);
  const webview2_view second = Start(logs[1]);
  StandInPumpFor(50);
  EXPECT_EQ(Exports(), 1);
  EXPECT_EQ(standIn_.Journal().controllerCalls, 0);
  EXPECT_EQ(api_.Navigate(second, L"https://shared.example/early"), WEBVIEW2_E_PENDING);
  ASSERT_TRUE(StandInDeliverOne(standIn_, kStandInEnvironmentInvoke));
  ASSERT_TRUE(WaitReady(logs[0]));
  ASSERT_TRUE(WaitReady(logs[1]));
  EXPECT_EQ(standIn_.Journal().controllerCalls, 2);
  // One more, once it is there: straight to its controller.
  const webview2_view third = Start(logs[2]);
  ASSERT_TRUE(WaitReady(logs[2]));
  EXPECT_EQ(Exports(), 1);
  for (webview2_view view : {first, second, third}) EXPECT_EQ(api_.Destroy(view), S_OK);
  for (const ViewLog& log : logs) {
    EXPECT_EQ(log.ready, 1);
    EXPECT_TRUE(log.failures.empty());
    EXPECT_EQ(log.insideCall, 0);
  }
  EXPECT_TRUE(NothingLeft());
}

struct FirstGoesRow {
  const char* name;
  bool whilePending;  // the first view is destroyed before the environment arrived
};
void PrintTo(const FirstGoesRow& row, std::ostream* os) { *os << row.name; }

class TheFirstViewGoes : public SharedEnvironments, public ::testing::WithParamInterface<FirstGoesRow> {};

TEST_P(TheFirstViewGoes, TheEnvironmentStaysForTheOthersAndGoesWithTheLast) {
  if (GetParam().whilePending) Hold(kStandInEnvironmentInvoke);
  ViewLog logs[3];
  const webview2_view first = Start(logs[0]);
  const webview2_view second = Start(logs[1]);
  if (!GetParam().whilePending) {
    ASSERT_TRUE(WaitReady(logs[0]) && WaitReady(logs[1]));
  }
  ASSERT_EQ(api_.Destroy(first), S_OK);
  if (GetParam().whilePending) {
    ASSERT_TRUE(StandInDeliverOne(standIn_, kStandInEnvironmentInvoke));
  }
  ASSERT_TRUE(WaitReady(logs[1])) << "the second view lost the environment with the first";
  const webview2_view third = Start(logs[2]);
  ASSERT_TRUE(WaitReady(logs[2]));
  EXPECT_EQ(Exports(), 1);
  EXPECT_EQ(standIn_.Journal().controllerCalls, GetParam().whilePending ? 2 : 3);
  EXPECT_EQ(api_.Destroy(second), S_OK);
  EXPECT_EQ(standIn_.Journal().liveEnvironments, 1) << "gone while a view still used it";
  EXPECT_EQ(api_.Destroy(third), S_OK);
  EXPECT_TRUE(NothingLeft()) << "the environment outlived its last view";
  EXPECT_EQ(logs[0].Callbacks(), GetParam().whilePending ? 0 : 2);
}

INSTANTIATE_TEST_SUITE_P(Rows, TheFirstViewGoes,
                         ::testing::Values(FirstGoesRow{"WhileTheEnvironmentIsOnItsWay", true},
                                           FirstGoesRow{"OnceAllAreReady", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Failures of the environment.

TEST_F(SharedEnvironments, ALateFailureFailsEveryWaitingViewAndTheEnvironmentIsNotReused) {
  // The environment will report failure (the locator's own retry too), once
  // both views wait for it.
  StandInConfig config = {};
  config.holdCompletions = TRUE;
  config.misbehaveKinds = 1 << kStandInEnvironmentInvoke;
  config.environmentReportFailCount = kStandInAlways;
  config.environmentReportResult = kEnvironmentFailure;
  standIn_.Configure(config);
  ViewLog logs[3];
  const webview2_view first = Start(logs[0]);
  const webview2_view second = Start(logs[1]);
  ASSERT_TRUE(StandInDeliverEverything(standIn_));
  ASSERT_TRUE(StandInPumpUntil([&] { return !logs[0].failures.empty() && !logs[1].failures.empty(); }));
  StandInPumpFor(100);
  const LONG exportsAfterFailure = Exports();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(logs[i].failures.size(), 1u);
    EXPECT_EQ(logs[i].failures[0], std::make_pair(WEBVIEW2_FAILED_CREATION, static_cast<int>(kEnvironmentFailure)));
    EXPECT_EQ(logs[i].ready, 0);
  }
  EXPECT_EQ(api_.Navigate(first, L"https://shared.example/x"), kEnvironmentFailure);
  EXPECT_EQ(api_.SetBounds(second, 0, 0, 1, 1), kEnvironmentFailure);

  standIn_.Configure(StandInConfig{});
  const webview2_view third = Start(logs[2]);
  ASSERT_TRUE(WaitReady(logs[2]));
  EXPECT_EQ(Exports(), exportsAfterFailure + 1) << "the failed environment was used again";
  // The failed views stay as they were.
  EXPECT_EQ(api_.Navigate(first, L"https://shared.example/x"), kEnvironmentFailure);
  EXPECT_EQ(logs[0].failures.size() + logs[1].failures.size(), 2u);
  for (webview2_view view : {first, second, third}) EXPECT_EQ(api_.Destroy(view), S_OK);
  EXPECT_TRUE(NothingLeft());
}

// A process of the runtime fails under views of one environment. Some views
// are ready (each raises the event, as the runtime does for every view of a
// browser process that died), one is still waiting for its controller, and
// a view of another environment on the same thread looks on.
struct ProcessRow {
  const char* name;
  INT32 kind;
  int ready;  // views ready on the environment; all of them raise the event
};
void PrintTo(const ProcessRow& row, std::ostream* os) { *os << row.name; }

class AProcessFails : public SharedEnvironments, public ::testing::WithParamInterface<ProcessRow> {};

TEST_P(AProcessFails, TheBrowsersReachesEveryViewOnItOnceAPagesOnlyItsOwn) {
  const ProcessRow& row = GetParam();
  const bool browser = row.kind == 0;
  ViewLog logs[3];
  ViewLog elsewhere, next;
  std::vector<webview2_view> views;
  for (int i = 0; i < row.ready; ++i) {
    views.push_back(Start(logs[i]));
    ASSERT_TRUE(WaitReady(logs[i]));
  }
  const LONG creation = LastCreation();
  const std::wstring otherFolder = host_.layout.Root() + L"\\Other Data";
  const webview2_view other = Start(elsewhere, otherFolder.c_str());
  ASSERT_TRUE(WaitReady(elsewhere));
  // The last one waits for its controller: no view of it exists in the runtime yet.
  Hold(kStandInControllerInvoke);
  ViewLog& pending = logs[row.ready];
  const webview2_view waiting = Start(pending);
  standIn_.Configure(StandInConfig{});
  ASSERT_EQ(standIn_.Journal().heldCount, 1);

  ASSERT_EQ(standIn_.RaiseProcessFailedOn(creation, nullptr, row.kind), row.ready);
  ASSERT_TRUE(StandInPumpUntil([&] { return logs[0].failures.size() == 1; }));
  StandInPumpFor(100);
  ASSERT_TRUE(StandInDeliverEverything(standIn_));  // the waiting view's controller arrives late
  StandInPumpFor(100);

  const std::pair<int, int> failed(WEBVIEW2_FAILED_PROCESS, row.kind);
  for (int i = 0; i < row.ready; ++i) {
    SCOPED_TRACE("ready view " + std::to_string(i));
    ASSERT_EQ(logs[i].failures.size(), 1u);
    EXPECT_EQ(logs[i].failures[0], failed);
    EXPECT_EQ(api_.Navigate(views[i], L"https://shared.example/x"), WEBVIEW2_E_PROCESS_FAILED);
    EXPECT_EQ(api_.SetBounds(views[i], 0, 0, 1, 1), WEBVIEW2_E_PROCESS_FAILED);
  }
  if (browser) {
    // The view still waiting is on the failed environment too.
    ASSERT_EQ(pending.failures.size(), 1u) << "the waiting view was not told, or told more than once";
    EXPECT_EQ(pending.failures[0], failed);
    EXPECT_EQ(pending.ready, 0);
    EXPECT_EQ(api_.Navigate(waiting, L"https://shared.example/x"), WEBVIEW2_E_PROCESS_FAILED);
  } else {
    EXPECT_TRUE(pending.failures.empty()) << "a page's failure reached another view";
    EXPECT_EQ(pending.ready, 1);
    EXPECT_EQ(api_.Navigate(waiting, L"https://shared.example/x"), S_OK);
  }
  EXPECT_TRUE(elsewhere.failures.empty()) << "the failure reached a view of another environment";
  EXPECT_EQ(api_.Navigate(other, L"https://shared.example/x"), S_OK);

  // The next view with those folders: a new environment after the browser's
  // failure, the same one after a page's.
  const LONG exportsBefore = Exports();
  const webview2_view after = Start(next);
  ASSERT_TRUE(WaitReady(next));
  EXPECT_EQ(Exports(), exportsBefore + (browser ? 1 : 0));
  EXPECT_EQ(api_.Navigate(after, L"https://shared.example/y"), S_OK);

  for (webview2_view view : views) EXPECT_EQ(api_.Destroy(view), S_OK);
  for (webview2_view view : {waiting, other, after}) EXPECT_EQ(api_.Destroy(view), S_OK);
  EXPECT_TRUE(NothingLeft());
}

INSTANTIATE_TEST_SUITE_P(Rows, AProcessFails,
                         ::testing::Values(ProcessRow{"BrowserUnderOneReadyView", 0, 1},
                                           ProcessRow{"BrowserUnderTwoReadyViews", 0, 2},
                                           ProcessRow{"PageExited", 1, 1},
                                           ProcessRow{"PageStoppedAnswering", 2, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The default view does not share.

TEST_F(SharedEnvironments, TheDefaultViewMakesItsOwnAtEachCreate) {
  ViewLog handleLog, defaultLog, laterLog;
  const webview2_view view = Start(handleLog);
  ASSERT_TRUE(WaitReady(handleLog));
  ASSERT_EQ(Exports(), 1);
  for (int round = 0; round < 2; ++round) {
    webview2_options options = defaultLog.Options();
    ASSERT_EQ(api_.CreateDefault(host_.window.Get(), L"https://shared.example/default", &options), 0);
    ASSERT_TRUE(StandInPumpUntil([&] { return defaultLog.ready == round + 1; }));
    EXPECT_EQ(Exports(), 2 + round);
    api_.DestroyDefault();
  }
  // The handle views' environment was never given to the default view, nor
  // the default view's to them.
  const webview2_view later = Start(laterLog);
  ASSERT_TRUE(WaitReady(laterLog));
  EXPECT_EQ(Exports(), 3);
  EXPECT_EQ(api_.Destroy(view), S_OK);
  EXPECT_EQ(api_.Destroy(later), S_OK);
  EXPECT_TRUE(NothingLeft());
}

}  // namespace
