// A fixture for tests that drive the exports against the stand-in runtime:
// a real host window (Wine's null graphics driver makes windows work
// headless), "LOCALAPPDATA" pointed at a scratch folder, and a teardown that
// destroys what the test made, lets every completion still queued or held
// run, and checks that no stand-in object and no handler outlives the test.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "embedding/default_view.h"
#include "embedding/thread_context.h"
#include "norvale_webview2.h"
#include "tests/embedding/allocation_probe.h"
#include "tests/embedding/stand_in_entry.h"
#include "tests/stand_in_runtime/stand_in_control.h"
#include "tests/support/test_paths.h"

namespace embedding_test {

inline constexpr wchar_t kStartUrl[] = L"https://start.example/page?q=1";

// A popup window without borders: its client area is the whole window.
inline HWND CreateHostWindow(int width, int height) {
  static const ATOM windowClass = [] {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"NorvaleEmbeddingTestHost";
    return RegisterClassW(&wc);
  }();
  if (windowClass == 0) return nullptr;
  return CreateWindowExW(0, L"NorvaleEmbeddingTestHost", L"host", WS_POPUP, 10, 20, width, height, nullptr,
                         nullptr, GetModuleHandleW(nullptr), nullptr);
}

// What the exports can see of the default view, for "nothing changed"
// checks: its runtime objects, whether its owning thread's apartment is the
// library's to balance, whether a creation is pending, which thread owns it,
// its creation, and why it failed.
struct StateSnapshot {
  void* controller;
  void* webview;
  bool com_initialized;
  bool creation_pending;
  DWORD owner_thread;
  void* creation;
  HRESULT late_failure;
  bool operator==(const StateSnapshot&) const = default;
};

inline StateSnapshot Snapshot() {
  const embedding::View& v = embedding::DefaultView();
  const embedding::ThreadContext* owner = embedding::DefaultViewOwner();
  const bool failed = v.phase == embedding::Phase::Failed || v.phase == embedding::Phase::ControllerOnly;
  return {v.controller.Get(),
          v.webview.Get(),
          owner != nullptr && owner->com_initialized,
          v.phase == embedding::Phase::Pending,
          owner != nullptr ? owner->thread_id : 0,
          v.creation.Get(),
          failed ? v.failure : S_OK};
}

// The state before any creation and after webview2_destroy.
inline constexpr StateSnapshot kEmptyState = {nullptr, nullptr, false, false, 0, nullptr, S_OK};

// Rectangles compared as text read well in a failure message.
inline std::string RectText(const RECT& r) {
  char text[64];
  snprintf(text, sizeof(text), "{%ld, %ld, %ld, %ld}", r.left, r.top, r.right, r.bottom);
  return text;
}

class ViewTest : public ::testing::Test {
 protected:
  ViewTest() : standIn_(testing_support::StandInPath().c_str()) {}

  void SetUp() override {
    ASSERT_TRUE(standIn_.Ok()) << "stand-in runtime not found";
    standIn_.Reset();
    LocatorEntry::Reset();
    AllocationProbe::Reset();
    liveBlocks_ = AllocationProbe::Live();
    scratch_ = testing_support::MakeScratchDir(L"embedding-view");
    localAppData_ = std::make_unique<testing_support::ScopedEnvironmentVariable>(L"LOCALAPPDATA", scratch_.c_str());
    window_ = CreateHostWindow(321, 203);
    ASSERT_NE(window_, nullptr);
  }

  void TearDown() override {
    Drain();
    const bool objectsGone = StandInPumpUntil([&] {
      const StandInJournal j = Journal();
      return j.liveEnvironments == 0 && j.liveControllers == 0 && j.liveViews == 0 && j.heldHandlers == 0;
    });
    EXPECT_TRUE(objectsGone) << "stand-in objects outlived webview2_destroy";
    EXPECT_EQ(AllocationProbe::Live(), liveBlocks_) << "handler objects or their texts leaked";
    AllocationProbe::Reset();
    if (IsWindow(window_)) DestroyWindow(window_);
    localAppData_.reset();
    testing_support::RemoveTree(scratch_);
  }

  // Destroys, then lets every completion still queued or held run: they
  // belong to abandoned creations and must leave the state empty.
  void Drain() {
    webview2_destroy();
    LocatorEntry::Reset();
    ReleaseAllHeld();
    const bool idle = StandInPumpUntil([&] { return Journal().pendingInvokes == 0; });
    EXPECT_TRUE(idle) << "stand-in completions did not arrive";
    EXPECT_EQ(Snapshot(), kEmptyState) << "a completion after webview2_destroy changed the state";
  }

  // Posts every held completion, oldest first.
  void ReleaseAllHeld() {
    const StandInJournal j = Journal();
    for (LONG i = 0; i < j.heldCount; ++i) EXPECT_EQ(standIn_.ReleaseHeld(j.held[i].ticket), S_OK);
  }

  StandInJournal Journal() const { return standIn_.Journal(); }
  void Configure(const StandInConfig& config) const { standIn_.Configure(config); }

  // Dispatches messages until the stand-in has made `invokes` Invokes in all
  // and has none left to make.
  bool PumpUntilInvokes(LONG invokes) {
    return StandInPumpUntil([&] {
      const StandInJournal j = Journal();
      return j.invokesDelivered >= invokes && j.pendingInvokes == 0;
    });
  }

  // The folder the embedding interface offers with the scratch "LOCALAPPDATA".
  std::wstring ExpectedUserDataFolder() const { return scratch_ + L"\\Norvale\\WebView2"; }

  StandInClient standIn_;
  HWND window_ = nullptr;
  std::wstring scratch_;
  std::unique_ptr<testing_support::ScopedEnvironmentVariable> localAppData_;
  int liveBlocks_ = 0;
};

}  // namespace embedding_test
