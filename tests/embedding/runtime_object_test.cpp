// The objects the library hands to the runtime, as COM objects: the
// interfaces they answer, their two counts and when they free themselves,
// and their one answer per request. The completion handlers stand for every
// kind: all share one base and one Release.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "common/runtime_object.h"
#include "embedding/completion_handlers.h"
#include "embedding/thread_context.h"
#include "embedding/view.h"
#include "tests/embedding/allocation_probe.h"
#include "tests/support/fake_com_object.h"

using embedding_test::AllocationProbe;

namespace {

constexpr wchar_t kUrl[] = L"https://handler.example/";
constexpr size_t kUrlLength = sizeof(kUrl) / sizeof(wchar_t) - 1;

// A view of this thread with a creation that handlers can be made for; the
// view is never the default view and no export ever sees it.
class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    thread_ = embedding::ThreadContext::Acquire();
    ASSERT_NE(thread_, nullptr);
    embedding::JoinThread(view_, thread_);
    view_.phase = embedding::Phase::Pending;
    view_.creation.Attach(embedding::Creation::Make(&view_, thread_, reinterpret_cast<HWND>(0x1234), kUrl, kUrlLength));
    ASSERT_TRUE(view_.creation);
    liveBlocks_ = AllocationProbe::Live();
  }
  void TearDown() override {
    EXPECT_EQ(AllocationProbe::Live(), liveBlocks_) << "a handler or what it holds leaked";
    view_.creation.Reset();
    view_.phase = embedding::Phase::Idle;
    embedding::LeaveThread(view_);
    thread_->RetireIfDone();
  }

  // The runtime's view of a handler.
  IUnknown* NewHandler() {
    embedding::ControllerHandler* handler = embedding::ControllerHandler::Make(view_.creation.Get());
    return handler != nullptr ? handler->As<IUnknown>() : nullptr;
  }
  ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* AsHandler(IUnknown* object) {
    return reinterpret_cast<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*>(object);
  }
  static LONG64& Counts(IUnknown* object) {
    return const_cast<LONG64&>(reinterpret_cast<common::RuntimeObject*>(object)->counts_);
  }

  embedding::ThreadContext* thread_ = nullptr;
  embedding::View view_;
  int liveBlocks_ = 0;
};

TEST_F(HandlerTest, AnswersIUnknownAndItsOwnInterfaceOnly) {
  IUnknown* handler = NewHandler();
  ASSERT_NE(handler, nullptr);
  struct Case {
    const IID* iid;
    HRESULT result;
  } const cases[] = {
      {&IID_IUnknown, S_OK},
      {&IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, S_OK},
      {&IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, E_NOINTERFACE},
      {&IID_ICoreWebView2ExecuteScriptCompletedHandler, E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(handler->QueryInterface(*c.iid, &object), c.result);
    EXPECT_EQ(object, c.result == S_OK ? static_cast<void*>(handler) : nullptr);
    if (c.result == S_OK) {
      EXPECT_EQ(handler->Release(), 1u) << "the answer carried one reference";
    }
  }
  EXPECT_EQ(handler->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  // The last Release: its result is the share's unload call's, not a count.
  handler->Release();
}

TEST_F(HandlerTest, TheLastReleaseOfBothCountsFreesIt) {
  struct Case {
    const char* name;
    bool ownHold;  // the library keeps it for itself past the runtime's last Release
  } const cases[] = {{"the runtime's count alone", false}, {"the library's own count last", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = AllocationProbe::Live();
    IUnknown* handler = NewHandler();
    ASSERT_NE(handler, nullptr);
    auto* object = reinterpret_cast<common::RuntimeObject*>(handler);
    EXPECT_EQ(handler->AddRef(), 2u);
    EXPECT_EQ(handler->Release(), 1u);
    if (c.ownHold) object->Hold();
    handler->Release();
    EXPECT_EQ(AllocationProbe::Live(), c.ownHold ? before + 1 : before);
    if (c.ownHold) {
      // A Release nobody's reference paid for changes nothing.
      EXPECT_EQ(handler->Release(), 0u);
      EXPECT_EQ(AllocationProbe::Live(), before + 1);
      object->Drop();
    }
    EXPECT_EQ(AllocationProbe::Live(), before);
  }
}

TEST_F(HandlerTest, ConcurrentCountChangesAreNotLost) {
  IUnknown* handler = NewHandler();
  ASSERT_NE(handler, nullptr);
  auto* object = reinterpret_cast<common::RuntimeObject*>(handler);
  auto churn = [&] {
    for (int i = 0; i < 20000; ++i) {
      handler->AddRef();
      object->Hold();
      handler->Release();
      object->Drop();
    }
  };
  std::thread a(churn), b(churn);
  a.join();
  b.join();
  EXPECT_EQ(Counts(handler), 1);
  handler->Release();
}

// Pinned at the largest signed 32-bit value, so a referenced object can never
// be counted down to zero by wrapping around.
TEST_F(HandlerTest, APinnedCountNeverMoves) {
  IUnknown* handler = NewHandler();
  ASSERT_NE(handler, nullptr);
  Counts(handler) = common::kPinnedReferenceCount;
  EXPECT_EQ(handler->AddRef(), 0x7FFFFFFFu);
  EXPECT_EQ(handler->Release(), 0x7FFFFFFEu);
  EXPECT_EQ(handler->Release(), 0x7FFFFFFEu);
  EXPECT_EQ(Counts(handler), common::kPinnedReferenceCount);
  Counts(handler) = 1;
  handler->Release();
}

TEST_F(HandlerTest, RefusedMemoryGivesNoHandlerAndLeaksNothing) {
  const int before = AllocationProbe::Live();
  AllocationProbe::RefuseNext(sizeof(embedding::ControllerHandler));
  EXPECT_EQ(NewHandler(), nullptr);
  EXPECT_EQ(AllocationProbe::Refused(), 1);
  EXPECT_EQ(AllocationProbe::Live(), before);
  AllocationProbe::Reset();
}

// The controller it is handed counts its references, so anything kept of it
// shows; its view is never asked for.
class CountedController final
    : public testing_support::FakeUnknown<ICoreWebView2Controller, IID_ICoreWebView2Controller> {
 public:
  int viewRequests = 0;
#define NOT_CALLED(...) \
  HRESULT STDMETHODCALLTYPE __VA_ARGS__ override { return E_NOTIMPL; }
  NOT_CALLED(get_IsVisible(BOOL*)) NOT_CALLED(put_IsVisible(BOOL)) NOT_CALLED(get_Bounds(RECT*))
  NOT_CALLED(put_Bounds(RECT)) NOT_CALLED(get_ZoomFactor(double*)) NOT_CALLED(put_ZoomFactor(double))
  NOT_CALLED(add_ZoomFactorChanged(void*, void*)) NOT_CALLED(remove_ZoomFactorChanged(INT64))
  NOT_CALLED(SetBoundsAndZoomFactor(RECT, double)) NOT_CALLED(MoveFocus(int))
  NOT_CALLED(add_MoveFocusRequested(void*, void*)) NOT_CALLED(remove_MoveFocusRequested(INT64))
  NOT_CALLED(add_GotFocus(void*, void*)) NOT_CALLED(remove_GotFocus(INT64)) NOT_CALLED(add_LostFocus(void*, void*))
  NOT_CALLED(remove_LostFocus(INT64)) NOT_CALLED(add_AcceleratorKeyPressed(void*, void*))
  NOT_CALLED(remove_AcceleratorKeyPressed(INT64)) NOT_CALLED(get_ParentWindow(HWND*))
  NOT_CALLED(put_ParentWindow(HWND)) NOT_CALLED(NotifyParentWindowPositionChanged()) NOT_CALLED(Close())
#undef NOT_CALLED
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    ++viewRequests;
    *view = nullptr;
    return E_ACCESSDENIED;
  }

 private:
  bool Answers(REFIID) const override { return false; }
};

TEST_F(HandlerTest, AnswersOnceAndNotAtAllForACreationNobodyWaitsFor) {
  struct Case {
    const char* name;
    bool abandoned;
    HRESULT first;
    int viewRequests;
  } const cases[] = {
      // The view is refused at once: the step's own result.
      {"current creation", false, E_ACCESSDENIED, 1},
      {"abandoned creation", true, E_ABORT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view_.phase = embedding::Phase::Pending;
    view_.failure = S_OK;
    IUnknown* handler = NewHandler();
    ASSERT_NE(handler, nullptr);
    if (c.abandoned) view_.creation->Abandon();
    CountedController controller;
    EXPECT_EQ(AsHandler(handler)->Invoke(S_OK, &controller), c.first);
    const embedding::Phase afterFirst = view_.phase;
    EXPECT_EQ(AsHandler(handler)->Invoke(S_OK, &controller), E_UNEXPECTED);
    EXPECT_EQ(AsHandler(handler)->Invoke(E_FAIL, nullptr), E_UNEXPECTED);
    EXPECT_EQ(controller.viewRequests, c.viewRequests);
    EXPECT_EQ(view_.phase, afterFirst) << "a second answer changed the view";
    EXPECT_EQ(view_.phase, c.abandoned ? embedding::Phase::Pending : embedding::Phase::ControllerOnly);
    // The controller is kept only by a view that ended with it.
    if (!c.abandoned) view_.controller.Reset();
    EXPECT_EQ(controller.References(), 1) << "the controller is only borrowed";
    handler->Release();
    // Queued callbacks for the view (none were asked for) are dropped.
    embedding::EndDispatches(embedding::LetGoOfView(view_, embedding::Ending::kUnload), E_ABORT);
    view_.creation.Attach(
        embedding::Creation::Make(&view_, thread_, reinterpret_cast<HWND>(0x1234), kUrl, kUrlLength));
  }
}

}  // namespace
