// The COM apartment the exports set up and balance, and the order in which
// the view and the controller are let go. (What each export answers in each
// state of the view is in default_view_states_test.cpp.)
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/embedding/view_fixture.h"
#include "tests/support/scoped_import_hook.h"

using namespace embedding_test;

namespace {

// ---------------------------------------------------------------------------
// The COM apartment, on real COM.

using CoInitializeExFn = HRESULT(WINAPI*)(LPVOID, DWORD);
using CoUninitializeFn = void(WINAPI*)();

std::atomic<int> coInitializeCalls{0};
std::atomic<int> coUninitializeCalls{0};
std::atomic<HRESULT> lastCoInitializeResult{S_OK};
std::atomic<HRESULT> forcedCoInitializeResult{S_OK};  // a failure here is returned without calling COM
CoInitializeExFn realCoInitializeEx = nullptr;
CoUninitializeFn realCoUninitialize = nullptr;

HRESULT WINAPI CountingCoInitializeEx(LPVOID reserved, DWORD model) {
  const HRESULT forced = forcedCoInitializeResult;
  const HRESULT result = FAILED(forced) ? forced : realCoInitializeEx(reserved, model);
  lastCoInitializeResult = result;
  ++coInitializeCalls;
  return result;
}

void WINAPI CountingCoUninitialize() {
  ++coUninitializeCalls;
  realCoUninitialize();
}

class Apartment : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    // The handler is kept, never invoked: only the apartment matters here.
    LocatorEntry::Set(EntryMode::Capture, S_OK);
    forcedCoInitializeResult = S_OK;
    initHook_ = std::make_unique<testing_support::ScopedImportHook>(
        nullptr, "ole32.dll", "CoInitializeEx", reinterpret_cast<void*>(&CountingCoInitializeEx));
    uninitHook_ = std::make_unique<testing_support::ScopedImportHook>(
        nullptr, "ole32.dll", "CoUninitialize", reinterpret_cast<void*>(&CountingCoUninitialize));
    ASSERT_TRUE(initHook_->Installed() && uninitHook_->Installed());
    realCoInitializeEx = initHook_->Original<CoInitializeExFn>();
    realCoUninitialize = uninitHook_->Original<CoUninitializeFn>();
    ResetCounts();
  }
  void TearDown() override {
    forcedCoInitializeResult = S_OK;
    initHook_.reset();
    uninitHook_.reset();
    ViewTest::TearDown();
  }
  static void ResetCounts() {
    coInitializeCalls = 0;
    coUninitializeCalls = 0;
  }
  // Runs `body` on a thread of its own, as a host's UI thread would be.
  static void OnNewThread(const std::function<void()>& body) { std::thread(body).join(); }

  std::unique_ptr<testing_support::ScopedImportHook> initHook_;
  std::unique_ptr<testing_support::ScopedImportHook> uninitHook_;
};

enum class Prior { None, SingleThreaded, MultiThreaded };

struct ApartmentRow {
  const char* name;
  Prior prior;
  HRESULT seenByCreate;        // what the library's CoInitializeEx returned
  bool comInitialized;         // what it concluded
  int uninitializeCalls;       // CoUninitialize calls by two webview2_destroy
  HRESULT multiThreadedAfter;  // CoInitializeEx(MTA) on the thread afterwards
};

TEST_F(Apartment, CreateJoinsOrSetsUpTheApartmentAndDestroyBalancesOnlyItsOwn) {
  const ApartmentRow rows[] = {
      // Uninitialised afterwards: a new MTA is set up.
      {"fresh thread", Prior::None, S_OK, true, 1, S_OK},
      // The host's own STA remains after the library's reference is balanced.
      {"already single-threaded", Prior::SingleThreaded, S_FALSE, true, 1, RPC_E_CHANGED_MODE},
      // The host's MTA is left alone.
      {"already multithreaded", Prior::MultiThreaded, RPC_E_CHANGED_MODE, false, 0, S_FALSE},
  };
  for (const ApartmentRow& row : rows) {
    SCOPED_TRACE(row.name);
    int createResult = 1;
    bool comInitialized = false;
    int uninitializeCalls = -1;
    int initializeCalls = -1;
    HRESULT seenByCreate = E_FAIL;
    HRESULT after = E_FAIL;
    OnNewThread([&] {
      if (row.prior == Prior::SingleThreaded) CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      if (row.prior == Prior::MultiThreaded) CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      ResetCounts();
      createResult = webview2_create(window_, kStartUrl);
      seenByCreate = lastCoInitializeResult;
      comInitialized = Snapshot().com_initialized;
      initializeCalls = coInitializeCalls;
      webview2_destroy();
      webview2_destroy();
      uninitializeCalls = coUninitializeCalls;
      LocatorEntry::ReleaseCaptured();
      after = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      // Balance everything this thread still holds.
      if (SUCCEEDED(after)) CoUninitialize();
      if (row.prior != Prior::None) CoUninitialize();
    });
    EXPECT_EQ(createResult, 0);
    EXPECT_EQ(initializeCalls, 1);
    EXPECT_EQ(seenByCreate, row.seenByCreate);
    EXPECT_EQ(comInitialized, row.comInitialized);
    EXPECT_EQ(uninitializeCalls, row.uninitializeCalls);
    EXPECT_EQ(after, row.multiThreadedAfter);
  }
}

TEST_F(Apartment, ACreationAfterAReportedFailureReusesTheApartmentAlreadySetUp) {
  OnNewThread([&] {
    ASSERT_EQ(webview2_create(window_, kStartUrl), 0);
    ASSERT_NE(LocatorEntry::Captured(), nullptr);
    // The runtime reports failure: Idle again, with the apartment still ours.
    EXPECT_EQ(LocatorEntry::Captured()->Invoke(E_FAIL, nullptr), E_FAIL);
    ASSERT_FALSE(Snapshot().creation_pending);
    EXPECT_EQ(webview2_create(window_, kStartUrl), 0);
    EXPECT_EQ(coInitializeCalls, 1);
    webview2_destroy();
    webview2_destroy();
    EXPECT_EQ(coUninitializeCalls, 1);
    LocatorEntry::ReleaseCaptured();
  });
}

TEST_F(Apartment, RefusedCallsDoNotTouchCom) {
  OnNewThread([&] {
    EXPECT_EQ(webview2_create(nullptr, kStartUrl), -1);
    EXPECT_EQ(webview2_create(window_, nullptr), -1);
    webview2_destroy();
    EXPECT_EQ(coInitializeCalls, 0);
    EXPECT_EQ(coUninitializeCalls, 0);
  });
}

TEST_F(Apartment, AFailingCoInitializeIsReturnedAndLeavesTheStateAlone) {
  forcedCoInitializeResult = E_OUTOFMEMORY;
  EXPECT_EQ(webview2_create(window_, kStartUrl), E_OUTOFMEMORY);
  EXPECT_EQ(Snapshot(), kEmptyState);
  EXPECT_TRUE(LocatorEntry::Calls().empty());
}

// ---------------------------------------------------------------------------
// Release order, seen by objects that log their final Release. Only
// IUnknown's slots are ever reached through the state's references.

struct ReleaseLogger : IUnknown {
  ReleaseLogger(const char* name, std::vector<std::string>& log) : name_(name), log_(log) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    if (--count_ == 0) log_.push_back(name_);
    return count_;
  }
  const char* name_;
  std::vector<std::string>& log_;
  ULONG count_ = 1;
};

template <typename T>
void Hold(common::ComRef<T>& slot, ReleaseLogger& object) {
  *slot.Put() = reinterpret_cast<T*>(static_cast<IUnknown*>(&object));
}

// The default view made Ready by hand around two loggers: a create whose
// request the test's entry keeps (so this thread owns the view), then the
// runtime's objects put in place as the controller step would.
class ReleaseOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = CreateHostWindow(10, 10);
    LocatorEntry::Reset();
    LocatorEntry::Set(EntryMode::Capture);
    ASSERT_EQ(webview2_create(window_, kStartUrl), 0);
    embedding::View& view = embedding::DefaultView();
    Hold(view.controller, controller_);
    Hold(view.webview, view_);
    view.phase = embedding::Phase::Ready;
  }
  void TearDown() override {
    // What was left is the test's to take back.
    embedding::View& view = embedding::DefaultView();
    (void)view.webview.Detach();
    (void)view.controller.Detach();
    webview2_destroy();
    LocatorEntry::Reset();
    DestroyWindow(window_);
  }

  std::vector<std::string> log_;
  ReleaseLogger controller_{"controller", log_};
  ReleaseLogger view_{"view", log_};
  HWND window_ = nullptr;
};

TEST_F(ReleaseOrder, DestroyLetsGoOfTheViewBeforeItsController) {
  webview2_destroy();
  EXPECT_EQ(log_, (std::vector<std::string>{"view", "controller"}));
  EXPECT_FALSE(embedding::DefaultView().controller || embedding::DefaultView().webview);
}

// At unload, runtime objects are released only by the owning thread freeing
// the library: not when the runtime's last release caused the unload (it may
// run inside the runtime's call), and never another thread's. The apartment
// is left to its thread.
TEST_F(ReleaseOrder, UnloadLetsGoOfTheViewThenTheControllerOnlyWhereItMay) {
  struct Case {
    const char* name;
    bool byHost;
    bool onOwner;
    std::vector<std::string> released;
  };
  const Case cases[] = {
      {"freed by the owner", true, true, {"view", "controller"}},
      {"the runtime's last release, on the owner", false, true, {}},
      {"freed by another thread", true, false, {}},
  };
  testing_support::ScopedImportHook uninitHook(nullptr, "ole32.dll", "CoUninitialize",
                                               reinterpret_cast<void*>(&CountingCoUninitialize));
  realCoUninitialize = uninitHook.Original<CoUninitializeFn>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    coUninitializeCalls = 0;
    log_.clear();
    embedding::View& view = embedding::DefaultView();
    if (!view.webview) Hold(view.webview, view_);
    if (!view.controller) Hold(view.controller, controller_);
    if (c.onOwner) {
      embedding::ReleaseViewsAtUnload(c.byHost);
    } else {
      std::thread([&] { embedding::ReleaseViewsAtUnload(c.byHost); }).join();
    }
    EXPECT_EQ(log_, c.released);
    EXPECT_EQ(coUninitializeCalls, 0) << "unloading must leave the apartment to its thread";
    view.phase = embedding::Phase::Ready;
  }
}

}  // namespace
