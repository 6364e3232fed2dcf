// What the host would see: the runtime's view is a real child window of the
// host window (the stand-in makes one, as the runtime does), and the exports
// place it, resize it and take it away.
#include <windows.h>

#include <gtest/gtest.h>

#include "tests/embedding/view_fixture.h"

using namespace embedding_test;

namespace {

using ViewWindow = ViewTest;

// A child window's rectangle in its parent's client coordinates.
RECT RectInParent(HWND child) {
  RECT rect = {};
  GetWindowRect(child, &rect);
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

TEST_F(ViewWindow, IsAVisibleChildOfTheHostWindowFittedToItThenResizedThenGone) {
  ShowWindow(window_, SW_SHOWNA);
  ASSERT_EQ(webview2_create(window_, kStartUrl), 0);
  ASSERT_TRUE(PumpUntilInvokes(2));

  const HWND view = Journal().lastViewWindow;
  ASSERT_NE(view, nullptr) << "the controller made no window";
  EXPECT_EQ(GetParent(view), window_);
  EXPECT_TRUE(IsWindowVisible(view));
  EXPECT_EQ(RectText(RectInParent(view)), "{0, 0, 321, 203}") << "fitted to the host's client area";

  struct Resize {
    int width, height;
    const char* expected;
  };
  const Resize resizes[] = {{100, 50, "{0, 0, 100, 50}"}, {640, 480, "{0, 0, 640, 480}"}, {0, 0, "{0, 0, 0, 0}"}};
  for (const Resize& r : resizes) {
    ASSERT_EQ(webview2_resize(r.width, r.height), 0);
    EXPECT_EQ(RectText(RectInParent(view)), r.expected);
  }

  webview2_destroy();
  EXPECT_FALSE(IsWindow(view)) << "the view's window outlived webview2_destroy";
  EXPECT_EQ(Journal().liveViewWindows, 0);
  EXPECT_TRUE(IsWindow(window_)) << "the host's window is never the library's to destroy";
}

TEST_F(ViewWindow, AHostWindowDestroyedFirstTakesTheViewWindowAlongAndDestroyStillWorks) {
  ASSERT_EQ(webview2_create(window_, kStartUrl), 0);
  ASSERT_TRUE(PumpUntilInvokes(2));
  const HWND view = Journal().lastViewWindow;
  ASSERT_NE(view, nullptr);

  DestroyWindow(window_);
  EXPECT_FALSE(IsWindow(view));
  EXPECT_EQ(Journal().liveViewWindows, 0);
  EXPECT_EQ(webview2_resize(10, 10), 0) << "the controller still answers without its window";
  webview2_destroy();
  EXPECT_EQ(Journal().liveControllers, 0);
}

}  // namespace
