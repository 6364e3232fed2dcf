// The stand-in browser runtime, driven the way the library drives a runtime:
// through its creation export and the interface slots the library calls,
// with completions arriving from the message loop.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "runtime/webview2_interfaces.h"
#include "tests/stand_in_runtime/stand_in_control.h"
#include "tests/support/test_paths.h"

using testing_support::StandInPath;

namespace {

// Set while the test itself is inside a call to the stand-in, so a handler
// can tell whether it was called from inside that request.
thread_local bool t_insideRequest = false;

struct RequestMark {
  RequestMark() { t_insideRequest = true; }
  ~RequestMark() { t_insideRequest = false; }
};

// A completion handler of either kind that records its Invoke and, when
// `keep` is set, keeps a reference on the object it was given.
template <typename Interface, typename Created, const IID& kIid>
class TestHandler final : public Interface {
 public:
  explicit TestHandler(bool keep = true) : keep_(keep) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    if (riid == IID_IUnknown || riid == kIid) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs); }
  // Lives on the test's stack. A late release comes from another thread.
  ULONG STDMETHODCALLTYPE Release() override {
    releaseThread = GetCurrentThreadId();
    return InterlockedDecrement(&refs);
  }

  HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, Created* created) override {
    ++invokes;
    code = errorCode;
    gotObject = created != nullptr;
    thread = GetCurrentThreadId();
    calledInsideRequest = t_insideRequest;
    if (keep_ && created != nullptr) {
      created->AddRef();
      kept = created;
    }
    if (during) during();
    return result;
  }

  // Drops the kept object.
  void Drop() {
    if (kept != nullptr) kept->Release();
    kept = nullptr;
  }
  ~TestHandler() { Drop(); }

  volatile LONG refs = 1;
  volatile DWORD releaseThread = 0;
  int invokes = 0;
  HRESULT code = E_UNEXPECTED;
  bool gotObject = false;
  DWORD thread = 0;
  bool calledInsideRequest = false;
  HRESULT result = S_OK;  // what Invoke returns
  Created* kept = nullptr;
  std::function<void()> during;  // runs inside Invoke

 private:
  bool keep_;
};

using EnvironmentHandler = TestHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                       ICoreWebView2Environment,
                                       IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>;
using ControllerHandler = TestHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, ICoreWebView2Controller,
                                      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>;

const HWND kParent = reinterpret_cast<HWND>(static_cast<INT_PTR>(0x10abc));

CreateWebViewEnvironmentWithOptionsInternalFn CreationExport(HMODULE module) {
  return reinterpret_cast<CreateWebViewEnvironmentWithOptionsInternalFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "CreateWebViewEnvironmentWithOptionsInternal")));
}

template <typename Handler>
bool PumpUntilInvoked(const Handler& handler, DWORD timeoutMs = 5000) {
  return StandInPumpUntil([&] { return handler.invokes > 0; }, timeoutMs);
}

// Dispatches whatever arrives for a while; for checking that nothing does.
void PumpFor(DWORD ms) {
  StandInPumpUntil([] { return false; }, ms);
}

bool IsLoaded(const std::wstring& path) { return GetModuleHandleW(path.c_str()) != nullptr; }

class StandInRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_TRUE(client_.Ok());
    client_.Reset();
    create_ = CreationExport(client_.Module());
    ASSERT_NE(create_, nullptr);
  }
  void TearDown() override { CoUninitialize(); }

  HRESULT Create(EnvironmentHandler* handler, const wchar_t* folder = L"C:\\data", INT32 kind = 0,
                 IUnknown* options = nullptr, bool flag = true) {
    RequestMark mark;
    return create_(flag, kind, folder, options, handler);
  }

  HRESULT AskController(ICoreWebView2Environment* environment, ControllerHandler* handler, HWND parent = kParent) {
    RequestMark mark;
    return environment->CreateCoreWebView2Controller(parent, handler);
  }

  // A working environment, then controller, as the library gets them.
  void MakeController(EnvironmentHandler& environment, ControllerHandler& controller, HWND parent = kParent) {
    ASSERT_EQ(Create(&environment), S_OK);
    ASSERT_TRUE(PumpUntilInvoked(environment));
    ASSERT_NE(environment.kept, nullptr);
    ASSERT_EQ(AskController(environment.kept, &controller, parent), S_OK);
    ASSERT_TRUE(PumpUntilInvoked(controller));
    ASSERT_NE(controller.kept, nullptr);
  }

  StandInJournal Journal() const { return client_.Journal(); }

  StandInClient client_{StandInPath().c_str()};
  CreateWebViewEnvironmentWithOptionsInternalFn create_ = nullptr;
};

TEST_F(StandInRuntime, ReportsCreationLaterFromTheRequestingThreadsMessageLoop) {
  EnvironmentHandler handler(/*keep=*/false);
  IUnknown* const options = reinterpret_cast<IUnknown*>(static_cast<INT_PTR>(0x5150));
  ASSERT_EQ(Create(&handler, L"C:\\Users\\me\\Data", 2, options), S_OK);

  EXPECT_EQ(handler.invokes, 0);
  EXPECT_EQ(handler.refs, 2) << "the stand-in keeps its own reference while the Invoke is pending";
  StandInJournal journal = Journal();
  ASSERT_EQ(journal.exportCalls, 1);
  const StandInExportCall& call = journal.exports[0];
  EXPECT_TRUE(call.flag);
  EXPECT_EQ(call.runtimeKind, 2);
  EXPECT_STREQ(call.userDataFolder.text, L"C:\\Users\\me\\Data");
  EXPECT_EQ(call.userDataFolder.length, 16u);
  EXPECT_FALSE(call.userDataFolder.wasNull);
  EXPECT_EQ(call.environmentOptions, options);
  EXPECT_FALSE(call.handlerWasNull);
  EXPECT_EQ(call.threadId, GetCurrentThreadId());
  EXPECT_EQ(call.result, S_OK);
  EXPECT_EQ(journal.pendingInvokes, 1);
  EXPECT_EQ(journal.heldHandlers, 1);
  EXPECT_EQ(journal.messageWindows, 1);
  EXPECT_TRUE(journal.selfReferenceHeld);

  ASSERT_TRUE(PumpUntilInvoked(handler));
  EXPECT_EQ(handler.invokes, 1);
  EXPECT_EQ(handler.code, S_OK);
  EXPECT_TRUE(handler.gotObject);
  EXPECT_EQ(handler.thread, GetCurrentThreadId());
  EXPECT_FALSE(handler.calledInsideRequest);
  EXPECT_EQ(handler.refs, 1) << "the handler reference is released after Invoke";

  journal = Journal();
  EXPECT_EQ(journal.invokesDelivered, 1);
  EXPECT_EQ(journal.invokes[0].kind, kStandInEnvironmentInvoke);
  EXPECT_EQ(journal.invokes[0].threadId, GetCurrentThreadId());
  EXPECT_FALSE(journal.invokeDuringRequest);
  EXPECT_EQ(journal.liveEnvironments, 0) << "the environment was only lent to Invoke";
  EXPECT_EQ(journal.pendingInvokes, 0);
  EXPECT_EQ(journal.heldHandlers, 0);
  EXPECT_EQ(journal.messageWindows, 0);
  EXPECT_FALSE(journal.selfReferenceHeld);

  PumpFor(100);
  EXPECT_EQ(handler.invokes, 1) << "exactly one Invoke per accepted request";
}

TEST_F(StandInRuntime, RecordsANullFolderAndAFalseFlag) {
  EnvironmentHandler handler;
  ASSERT_EQ(Create(&handler, nullptr, 1, nullptr, /*flag=*/false), S_OK);
  const StandInExportCall call = StandInClient::LastExport(Journal());
  EXPECT_FALSE(call.flag);
  EXPECT_EQ(call.runtimeKind, 1);
  EXPECT_TRUE(call.userDataFolder.wasNull);
  EXPECT_EQ(call.environmentOptions, nullptr);
  ASSERT_TRUE(PumpUntilInvoked(handler));
}

TEST_F(StandInRuntime, InvokesOnTheThreadThatAsked) {
  EnvironmentHandler handler(/*keep=*/false);
  DWORD workerId = 0;
  HRESULT hr = E_UNEXPECTED;
  bool invoked = false;
  std::thread worker([&] {
    workerId = GetCurrentThreadId();
    hr = Create(&handler);
    invoked = PumpUntilInvoked(handler);
  });
  worker.join();
  ASSERT_EQ(hr, S_OK);
  ASSERT_TRUE(invoked);
  EXPECT_EQ(handler.thread, workerId);
  EXPECT_NE(handler.thread, GetCurrentThreadId());
  EXPECT_EQ(Journal().messageWindows, 0);
}

// A request the stand-in refuses keeps nothing and never calls back.
TEST_F(StandInRuntime, RefusedCreationKeepsNothing) {
  struct Case {
    const char* name;
    StandInConfig config;
    bool nullHandler;
    HRESULT expected;
  };
  const Case cases[] = {
      {"chosen failure", [] { StandInConfig c{}; c.exportFailCount = 1; c.exportFailResult = E_ACCESSDENIED; return c; }(),
       false, E_ACCESSDENIED},
      {"success code counts as failure",
       [] { StandInConfig c{}; c.exportFailCount = 1; c.exportFailResult = S_FALSE; return c; }(), false, E_FAIL},
      {"null handler", StandInConfig{}, true, E_POINTER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client_.Reset();
    client_.Configure(c.config);
    EnvironmentHandler handler;
    EXPECT_EQ(Create(c.nullHandler ? nullptr : &handler), c.expected);
    EXPECT_EQ(handler.refs, 1);
    const StandInJournal journal = Journal();
    ASSERT_EQ(journal.exportCalls, 1);
    EXPECT_EQ(journal.exports[0].result, c.expected);
    EXPECT_EQ(journal.exports[0].handlerWasNull, c.nullHandler);
    EXPECT_EQ(journal.pendingInvokes, 0);
    EXPECT_EQ(journal.messageWindows, 0);
    EXPECT_FALSE(journal.selfReferenceHeld);
    PumpFor(50);
    EXPECT_EQ(handler.invokes, 0);
  }
}

// A caller that asks again from inside Invoke (as a retry does) is answered
// later, not within the Invoke it asked from.
TEST_F(StandInRuntime, RequestFromInsideInvokeIsReportedLater) {
  StandInConfig config{};
  config.environmentReportFailCount = 1;
  config.environmentReportResult = E_FAIL;
  client_.Configure(config);
  EnvironmentHandler second(/*keep=*/false);
  EnvironmentHandler first(/*keep=*/false);
  HRESULT askedAgain = E_UNEXPECTED;
  first.during = [&] {
    askedAgain = Create(&second);
    EXPECT_EQ(second.invokes, 0);
  };
  ASSERT_EQ(Create(&first), S_OK);
  ASSERT_TRUE(PumpUntilInvoked(first));
  EXPECT_EQ(first.code, E_FAIL);
  ASSERT_EQ(askedAgain, S_OK);
  ASSERT_TRUE(PumpUntilInvoked(second));
  EXPECT_EQ(second.code, S_OK);
  EXPECT_FALSE(second.calledInsideRequest);
  const StandInJournal journal = Journal();
  EXPECT_EQ(journal.invokesDelivered, 2);
  EXPECT_FALSE(journal.invokeDuringRequest);
  EXPECT_EQ(journal.messageWindows, 0);
  EXPECT_EQ(journal.pendingInvokes, 0);
}

TEST_F(StandInRuntime, FailureCountsAreUsedUpOneByOne) {
  StandInConfig config{};
  config.exportFailCount = 2;
  config.exportFailResult = E_ABORT;
  client_.Configure(config);
  EnvironmentHandler handler;
  EXPECT_EQ(Create(&handler), E_ABORT);
  EXPECT_EQ(Create(&handler), E_ABORT);
  EXPECT_EQ(Create(&handler), S_OK);
  ASSERT_TRUE(PumpUntilInvoked(handler));
  EXPECT_EQ(handler.code, S_OK);
}

// What the environment Invoke carries under each switch.
TEST_F(StandInRuntime, ReportsTheConfiguredEnvironmentOutcome) {
  struct Case {
    const char* name;
    StandInConfig config;
    HRESULT code;
    bool object;
    bool answersEnvironment;
  };
  const Case cases[] = {
      {"success", StandInConfig{}, S_OK, true, true},
      {"failure without object",
       [] { StandInConfig c{}; c.environmentReportFailCount = 1; c.environmentReportResult = E_FAIL; return c; }(),
       E_FAIL, false, false},
      {"success code without object",
       [] { StandInConfig c{}; c.environmentReportFailCount = 1; c.environmentReportResult = S_OK; return c; }(), S_OK,
       false, false},
      {"failure with a usable object",
       [] {
         StandInConfig c{};
         c.environmentReportFailCount = 1;
         c.environmentReportResult = E_ABORT;
         c.environmentReportWithObject = TRUE;
         return c;
       }(),
       E_ABORT, true, true},
      {"object without the environment interface",
       [] { StandInConfig c{}; c.environmentNoInterfaceCount = 1; return c; }(), S_OK, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client_.Reset();
    client_.Configure(c.config);
    EnvironmentHandler handler;
    ASSERT_EQ(Create(&handler), S_OK);
    ASSERT_TRUE(PumpUntilInvoked(handler));
    EXPECT_EQ(handler.code, c.code);
    EXPECT_EQ(handler.gotObject, c.object);
    const StandInInvoke invoke = StandInClient::LastInvoke(Journal());
    EXPECT_EQ(invoke.errorCode, c.code);
    EXPECT_EQ(invoke.objectWasNull, !c.object);
    if (handler.kept != nullptr) {
      IUnknown* unknown = nullptr;
      EXPECT_EQ(handler.kept->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
      if (unknown != nullptr) unknown->Release();
      ICoreWebView2Environment* environment = nullptr;
      EXPECT_EQ(handler.kept->QueryInterface(IID_ICoreWebView2Environment, reinterpret_cast<void**>(&environment)),
                c.answersEnvironment ? S_OK : E_NOINTERFACE);
      EXPECT_EQ(environment != nullptr, c.answersEnvironment);
      if (environment != nullptr) environment->Release();
    }
    handler.Drop();
    EXPECT_EQ(Journal().liveEnvironments, 0);
  }
}

TEST_F(StandInRuntime, ControllerRequestIsReportedLaterWithAControllerAndItsView) {
  EnvironmentHandler environment;
  ASSERT_EQ(Create(&environment), S_OK);
  ASSERT_TRUE(PumpUntilInvoked(environment));
  ASSERT_NE(environment.kept, nullptr);

  ControllerHandler controller(/*keep=*/false);
  ASSERT_EQ(AskController(environment.kept, &controller), S_OK);
  EXPECT_EQ(controller.invokes, 0);
  EXPECT_EQ(controller.refs, 2);
  StandInJournal journal = Journal();
  ASSERT_EQ(journal.controllerCalls, 1);
  EXPECT_EQ(journal.controllers[0].parentWindow, kParent);
  EXPECT_FALSE(journal.controllers[0].handlerWasNull);
  EXPECT_EQ(journal.controllers[0].threadId, GetCurrentThreadId());
  EXPECT_EQ(journal.controllers[0].result, S_OK);

  ASSERT_TRUE(PumpUntilInvoked(controller));
  EXPECT_EQ(controller.code, S_OK);
  EXPECT_TRUE(controller.gotObject);
  EXPECT_FALSE(controller.calledInsideRequest);
  EXPECT_EQ(controller.thread, GetCurrentThreadId());
  EXPECT_EQ(controller.refs, 1);
  journal = Journal();
  EXPECT_EQ(StandInClient::LastInvoke(journal).kind, kStandInControllerInvoke);
  EXPECT_FALSE(journal.invokeDuringRequest);
  EXPECT_EQ(journal.liveControllers, 0) << "the controller was only lent to Invoke, and took its view along";
  EXPECT_EQ(journal.liveViews, 0);
}

TEST_F(StandInRuntime, ControllerFailureSwitches) {
  struct Case {
    const char* name;
    StandInConfig config;
    bool nullHandler;
    HRESULT requestResult;
    HRESULT reported;  // when the request is accepted
  };
  const Case cases[] = {
      {"fails at once",
       [] { StandInConfig c{}; c.controllerCreateFailCount = 1; c.controllerCreateFailResult = E_INVALIDARG; return c; }(),
       false, E_INVALIDARG, 0},
      {"null handler", StandInConfig{}, true, E_POINTER, 0},
      {"reports a failure",
       [] { StandInConfig c{}; c.controllerReportFailCount = 1; c.controllerReportResult = E_ACCESSDENIED; return c; }(),
       false, S_OK, E_ACCESSDENIED},
  };
  EnvironmentHandler environment;
  ASSERT_EQ(Create(&environment), S_OK);
  ASSERT_TRUE(PumpUntilInvoked(environment));
  ASSERT_NE(environment.kept, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client_.Configure(c.config);
    ControllerHandler controller;
    EXPECT_EQ(AskController(environment.kept, c.nullHandler ? nullptr : &controller), c.requestResult);
    EXPECT_EQ(StandInClient::LastController(Journal()).handlerWasNull, c.nullHandler);
    if (FAILED(c.requestResult)) {
      EXPECT_EQ(controller.refs, 1);
      EXPECT_EQ(Journal().pendingInvokes, 0);
      continue;
    }
    ASSERT_TRUE(PumpUntilInvoked(controller));
    EXPECT_EQ(controller.code, c.reported);
    EXPECT_FALSE(controller.gotObject);
  }
  EXPECT_EQ(Journal().liveControllers, 0);
}

// The slots the library calls land on the methods the stand-in journals.
TEST_F(StandInRuntime, LibrarySlotsReachTheMatchingMethods) {
  EnvironmentHandler environment;
  ControllerHandler controller;
  ASSERT_NO_FATAL_FAILURE(MakeController(environment, controller));

  const RECT bounds = {1, 2, 300, 400};
  EXPECT_EQ(controller.kept->put_Bounds(bounds), S_OK);
  ICoreWebView2* view = nullptr;
  ASSERT_EQ(controller.kept->get_CoreWebView2(&view), S_OK);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->Navigate(L"https://example.test/start"), S_OK);
  EXPECT_EQ(view->ExecuteScript(L"document.title", nullptr), S_OK);

  const StandInJournal journal = Journal();
  EXPECT_EQ(journal.putBoundsCalls, 1);
  EXPECT_EQ(journal.lastBounds.left, 1);
  EXPECT_EQ(journal.lastBounds.top, 2);
  EXPECT_EQ(journal.lastBounds.right, 300);
  EXPECT_EQ(journal.lastBounds.bottom, 400);
  EXPECT_EQ(journal.getCoreWebView2Calls, 1);
  EXPECT_EQ(journal.navigateCalls, 1);
  EXPECT_STREQ(journal.lastUri.text, L"https://example.test/start");
  EXPECT_EQ(journal.executeScriptCalls, 1);
  EXPECT_STREQ(journal.lastScript.text, L"document.title");
  EXPECT_TRUE(journal.lastScriptHandlerWasNull);

  // The neighbours of those slots are not them.
  EXPECT_EQ(controller.kept->Close(), E_NOTIMPL);
  EXPECT_EQ(view->NavigateToString(L"<p>"), E_NOTIMPL);
  EXPECT_EQ(view->RemoveScriptToExecuteOnDocumentCreated(L"x"), E_NOTIMPL);
  EXPECT_EQ(Journal().navigateCalls, 1);

  ICoreWebView2* asked = nullptr;
  EXPECT_EQ(view->QueryInterface(IID_ICoreWebView2, reinterpret_cast<void**>(&asked)), S_OK);
  EXPECT_EQ(asked, view);
  if (asked != nullptr) asked->Release();
  ICoreWebView2Controller* askedController = nullptr;
  EXPECT_EQ(controller.kept->QueryInterface(IID_ICoreWebView2Controller, reinterpret_cast<void**>(&askedController)),
            S_OK);
  if (askedController != nullptr) askedController->Release();
  EXPECT_EQ(view->QueryInterface(IID_ICoreWebView2Controller, reinterpret_cast<void**>(&askedController)),
            E_NOINTERFACE);
  EXPECT_EQ(askedController, nullptr);
  view->Release();
}

TEST_F(StandInRuntime, ConfiguredResultsOfTheViewCalls) {
  EnvironmentHandler environment;
  ControllerHandler controller;
  ASSERT_NO_FATAL_FAILURE(MakeController(environment, controller));
  StandInConfig config{};
  config.putBoundsResult = E_INVALIDARG;
  config.navigateResult = E_ACCESSDENIED;
  config.executeScriptResult = E_ABORT;
  client_.Configure(config);

  EXPECT_EQ(controller.kept->put_Bounds(RECT{}), E_INVALIDARG);
  ICoreWebView2* view = nullptr;
  ASSERT_EQ(controller.kept->get_CoreWebView2(&view), S_OK);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->Navigate(L"x"), E_ACCESSDENIED);
  EXPECT_EQ(view->ExecuteScript(L"y", nullptr), E_ABORT);
  view->Release();
  const StandInJournal journal = Journal();
  EXPECT_EQ(journal.putBoundsCalls, 1);
  EXPECT_EQ(journal.navigateCalls, 1);
  EXPECT_EQ(journal.executeScriptCalls, 1);
}

TEST_F(StandInRuntime, GetCoreWebView2Switches) {
  struct Case {
    const char* name;
    HRESULT result;
    BOOL givesNull;
    bool view;
  };
  const Case cases[] = {
      {"view", S_OK, FALSE, true},
      {"failure", E_NOINTERFACE, FALSE, false},
      {"success without a view", S_OK, TRUE, false},
  };
  EnvironmentHandler environment;
  ControllerHandler controller;
  ASSERT_NO_FATAL_FAILURE(MakeController(environment, controller));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandInConfig config{};
    config.getCoreWebView2Result = c.result;
    config.getCoreWebView2GivesNull = c.givesNull;
    client_.Configure(config);
    ICoreWebView2* view = reinterpret_cast<ICoreWebView2*>(static_cast<INT_PTR>(0xdead));
    EXPECT_EQ(controller.kept->get_CoreWebView2(&view), c.result);
    EXPECT_EQ(view != nullptr, c.view);
    if (view != nullptr) view->Release();
  }
}

TEST_F(StandInRuntime, LiveCountsReturnToZeroAfterTheLastRelease) {
  EnvironmentHandler environment;
  ControllerHandler controller;
  ASSERT_NO_FATAL_FAILURE(MakeController(environment, controller));
  ICoreWebView2* view = nullptr;
  ASSERT_EQ(controller.kept->get_CoreWebView2(&view), S_OK);

  StandInJournal journal = Journal();
  EXPECT_EQ(journal.liveEnvironments, 1);
  EXPECT_EQ(journal.liveControllers, 1);
  EXPECT_EQ(journal.liveViews, 1);
  EXPECT_TRUE(journal.selfReferenceHeld);

  // Call records go with Reset; what is alive is still counted.
  client_.Reset();
  journal = Journal();
  EXPECT_EQ(journal.exportCalls, 0);
  EXPECT_EQ(journal.liveViews, 1);

  // The controller holds its view: the view outlives the caller's release
  // of the controller, and goes with the caller's own reference.
  controller.Drop();
  EXPECT_EQ(Journal().liveControllers, 0);
  EXPECT_EQ(Journal().liveViews, 1);
  view->Release();
  EXPECT_EQ(Journal().liveViews, 0);
  environment.Drop();
  journal = Journal();
  EXPECT_EQ(journal.liveEnvironments, 0);
  EXPECT_EQ(journal.heldHandlers, 0);
  EXPECT_FALSE(journal.selfReferenceHeld);
}

// A host window of the test's own: a borderless popup, so its client area
// is the whole window.
class ParentWindow {
 public:
  ParentWindow() {
    static const ATOM windowClass = [] {
      WNDCLASSW wc = {};
      wc.lpfnWndProc = DefWindowProcW;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"NorvaleStandInTestParent";
      return RegisterClassW(&wc);
    }();
    if (windowClass != 0) {
      window_ = CreateWindowExW(0, L"NorvaleStandInTestParent", L"parent", WS_POPUP | WS_VISIBLE, 5, 6, 400, 300,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    }
  }
  ~ParentWindow() { Destroy(); }
  ParentWindow(const ParentWindow&) = delete;
  ParentWindow& operator=(const ParentWindow&) = delete;

  HWND Get() const { return window_; }
  void Destroy() {
    if (window_ != nullptr) DestroyWindow(window_);
    window_ = nullptr;
  }

 private:
  HWND window_ = nullptr;
};

// A child window's rectangle in its parent's client coordinates.
RECT RectInParent(HWND child) {
  RECT rect = {};
  GetWindowRect(child, &rect);
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST_F(StandInRuntime, ControllerShowsItsViewInAChildWindowThatPutBoundsPlaces) {
  ParentWindow parent;
  ASSERT_NE(parent.Get(), nullptr);
  EnvironmentHandler environment;
  ControllerHandler controller;
  ASSERT_NO_FATAL_FAILURE(MakeController(environment, controller, parent.Get()));

  const HWND view = Journal().lastViewWindow;
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(Journal().liveViewWindows, 1);
  EXPECT_EQ(GetParent(view), parent.Get());
  EXPECT_EQ(GetWindowThreadProcessId(view, nullptr), GetCurrentThreadId()) << "made on the requesting thread";
  EXPECT_TRUE(IsWindowVisible(view));
  EXPECT_TRUE(SameRect(RectInParent(view), RECT{0, 0, 0, 0})) << "no size before put_Bounds";

  struct Placement {
    RECT bounds;
    RECT expected;
  };
  const Placement placements[] = {
      {{0, 0, 400, 300}, {0, 0, 400, 300}},
      {{10, 20, 110, 220}, {10, 20, 110, 220}},
      {{50, 60, 40, 30}, {50, 60, 50, 60}},  // inverted: an empty window at its corner
  };
  for (const Placement& p : placements) {
    ASSERT_EQ(controller.kept->put_Bounds(p.bounds), S_OK);
    const RECT placed = RectInParent(view);
    EXPECT_TRUE(SameRect(placed, p.expected))
        << placed.left << "," << placed.top << "," << placed.right << "," << placed.bottom;
  }

  // A failing put_Bounds leaves the window where it was.
  StandInConfig failing{};
  failing.putBoundsResult = E_FAIL;
  client_.Configure(failing);
  EXPECT_EQ(controller.kept->put_Bounds(RECT{1, 1, 2, 2}), E_FAIL);
  EXPECT_TRUE(SameRect(RectInParent(view), RECT{50, 60, 50, 60}));

  // The window goes with the controller's last reference, not before.
  ICoreWebView2* held = nullptr;
  ASSERT_EQ(controller.kept->get_CoreWebView2(&held), S_OK);
  controller.Drop();
  EXPECT_FALSE(IsWindow(view));
  EXPECT_EQ(Journal().liveViewWindows, 0);
  EXPECT_EQ(held->Navigate(L"https://after.example/"), S_OK) << "a view outliving its window still answers";
  held->Release();
  EXPECT_TRUE(IsWindow(parent.Get())) << "the parent is the host's, never destroyed";
}

TEST_F(StandInRuntime, ViewWindowLifetimeFollowsItsOwners) {
  struct Case {
    const char* name;
    bool realParent;
    bool parentGoesFirst;     // the host destroys its window before releasing the controller
    bool releasedElsewhere;   // the last release comes from another thread
  };
  const Case cases[] = {
      {"no window to be a child of", false, false, false},
      {"parent destroyed first", true, true, false},
      {"released on another thread", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParentWindow parent;
    EnvironmentHandler environment;
    ControllerHandler controller;
    ASSERT_NO_FATAL_FAILURE(MakeController(environment, controller, c.realParent ? parent.Get() : kParent));
    const HWND view = Journal().lastViewWindow;
    EXPECT_EQ(view != nullptr, c.realParent);
    EXPECT_EQ(controller.kept->put_Bounds(RECT{0, 0, 10, 10}), S_OK);

    if (c.parentGoesFirst) {
      parent.Destroy();
      EXPECT_FALSE(IsWindow(view));
      EXPECT_EQ(Journal().liveViewWindows, 0);
      EXPECT_EQ(controller.kept->put_Bounds(RECT{0, 0, 20, 20}), S_OK);
    }
    if (c.releasedElsewhere) {
      ICoreWebView2Controller* last = controller.kept;
      controller.kept = nullptr;
      std::thread([last] { last->Release(); }).join();
      EXPECT_TRUE(StandInPumpUntil([&] { return !IsWindow(view); })) << "its own thread destroys it";
    } else {
      controller.Drop();
    }
    EXPECT_EQ(Journal().liveViewWindows, 0);
    EXPECT_EQ(Journal().liveControllers, 0);
    EXPECT_EQ(Journal().liveViews, 0);
  }
}

// A message-only window of the test's own that stands for the host's window
// procedure: it records whether a message reached it from inside a call to
// the stand-in, and runs `during` when it does.
class ProbeWindow {
 public:
  ProbeWindow() {
    static const ATOM windowClass = [] {
      WNDCLASSW wc = {};
      wc.lpfnWndProc = &ProbeWindow::Proc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"NorvaleStandInTestProbe";
      return RegisterClassW(&wc);
    }();
    window_ = CreateWindowExW(0, MAKEINTATOM(windowClass), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleW(nullptr), this);
  }
  ~ProbeWindow() {
    if (window_ != nullptr) DestroyWindow(window_);
  }
  ProbeWindow(const ProbeWindow&) = delete;
  ProbeWindow& operator=(const ProbeWindow&) = delete;

  bool Post() { return PostMessageW(window_, kProbe, 0, 0) != FALSE; }

  int received = 0;
  bool receivedInsideRequest = false;
  std::function<void()> during;

 private:
  static constexpr UINT kProbe = WM_APP + 7;
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      SetWindowLongPtrW(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
    } else if (message == kProbe) {
      auto* probe = reinterpret_cast<ProbeWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
      ++probe->received;
      probe->receivedInsideRequest = t_insideRequest;
      if (probe->during) probe->during();
      return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }
  HWND window_ = nullptr;
};

// Each call chosen in dispatchInside runs the host's pending messages inside
// it; the others leave them to the host's own loop.
TEST_F(StandInRuntime, DispatchesTheCallersMessagesInsideTheChosenCalls) {
  EnvironmentHandler environment;
  ControllerHandler controller;
  ASSERT_NO_FATAL_FAILURE(MakeController(environment, controller));
  ICoreWebView2* view = nullptr;
  ASSERT_EQ(controller.kept->get_CoreWebView2(&view), S_OK);
  ControllerHandler another(/*keep=*/false);

  struct Case {
    const char* name;
    LONG call;
    std::function<HRESULT()> make;
  };
  const Case cases[] = {
      {"CreateCoreWebView2Controller", kStandInDispatchCreateController,
       [&] { return environment.kept->CreateCoreWebView2Controller(kParent, &another); }},
      {"put_Bounds", kStandInDispatchPutBounds, [&] { return controller.kept->put_Bounds(RECT{0, 0, 5, 5}); }},
      {"get_CoreWebView2", kStandInDispatchGetCoreWebView2,
       [&] {
         ICoreWebView2* got = nullptr;
         const HRESULT hr = controller.kept->get_CoreWebView2(&got);
         if (got != nullptr) got->Release();
         return hr;
       }},
      {"Navigate", kStandInDispatchNavigate, [&] { return view->Navigate(L"https://example.test/"); }},
      {"ExecuteScript", kStandInDispatchExecuteScript, [&] { return view->ExecuteScript(L"1", nullptr); }},
  };
  for (const Case& c : cases) {
    for (const bool chosen : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (chosen ? " chosen" : " not chosen"));
      client_.Reset();
      StandInConfig config{};
      config.dispatchInside = chosen ? c.call : ~c.call;
      client_.Configure(config);
      ProbeWindow probe;
      ASSERT_TRUE(probe.Post());
      {
        RequestMark mark;
        EXPECT_EQ(c.make(), S_OK);
      }
      EXPECT_EQ(probe.received, chosen ? 1 : 0);
      EXPECT_EQ(Journal().dispatchedInside, chosen ? 1 : 0);
      ASSERT_TRUE(StandInPumpUntil([&] { return probe.received == 1 && Journal().pendingInvokes == 0; }));
      EXPECT_EQ(probe.receivedInsideRequest, chosen);
      EXPECT_FALSE(Journal().invokeDuringRequest);
    }
  }
  view->Release();
}

// An object whose last reference goes inside one of its own calls stays
// until that call returns, and the journal says so.
TEST_F(StandInRuntime, ObjectReleasedInsideItsOwnCallGoesWhenTheCallReturns) {
  struct Case {
    const char* name;
    bool callerHoldsItsOwn;  // the caller keeps a reference across the call, as it should
  };
  const Case cases[] = {{"caller lets go inside the call", false}, {"caller holds its own", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvironmentHandler environment;
    ControllerHandler controller;
    ASSERT_NO_FATAL_FAILURE(MakeController(environment, controller));
    client_.Reset();
    StandInConfig config{};
    config.dispatchInside = kStandInDispatchPutBounds;
    client_.Configure(config);
    ICoreWebView2Controller* const called = controller.kept;
    if (c.callerHoldsItsOwn) called->AddRef();
    LONG liveInside = -1;
    ProbeWindow probe;
    probe.during = [&] {
      controller.Drop();
      liveInside = Journal().liveControllers;
    };
    ASSERT_TRUE(probe.Post());
    EXPECT_EQ(called->put_Bounds(RECT{0, 0, 8, 8}), S_OK);
    EXPECT_EQ(liveInside, 1) << "never freed under its own running method";
    EXPECT_EQ(Journal().putBoundsCalls, 1) << "the call still did its work";
    EXPECT_EQ(Journal().releasedDuringCall, !c.callerHoldsItsOwn);
    if (c.callerHoldsItsOwn) {
      EXPECT_EQ(Journal().liveControllers, 1);
      called->Release();
    }
    EXPECT_EQ(Journal().liveControllers, 0);
    EXPECT_EQ(Journal().liveViews, 0);
  }
}

TEST_F(StandInRuntime, ReleasesHandlersLateFromAPoolThread) {
  const auto canUnload = reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)()>(
      reinterpret_cast<void*>(GetProcAddress(client_.Module(), "DllCanUnloadNow")));
  ASSERT_NE(canUnload, nullptr);
  StandInConfig config{};
  config.releaseHandlersLateMs = 150;
  client_.Configure(config);
  EnvironmentHandler handler(/*keep=*/false);
  ASSERT_EQ(Create(&handler), S_OK);
  ASSERT_TRUE(PumpUntilInvoked(handler));

  StandInJournal journal = Journal();
  EXPECT_EQ(handler.refs, 2) << "still held after Invoke returned";
  EXPECT_EQ(journal.lateReleasesPending, 1);
  EXPECT_EQ(journal.heldHandlers, 1);
  EXPECT_EQ(journal.pendingInvokes, 0);
  EXPECT_EQ(canUnload(), S_FALSE) << "a handler reference is still held";

  // No message loop is needed: the release comes from another thread.
  const ULONGLONG deadline = GetTickCount64() + 5000;
  while (handler.refs != 1 && GetTickCount64() < deadline) Sleep(10);
  EXPECT_EQ(handler.refs, 1);
  EXPECT_NE(handler.releaseThread, GetCurrentThreadId());
  EXPECT_TRUE(StandInPumpUntil([&] { return canUnload() == S_OK; }));
  journal = Journal();
  EXPECT_EQ(journal.lateReleasesPending, 0);
  EXPECT_EQ(journal.heldHandlers, 0);
  EXPECT_EQ(handler.invokes, 1);
}

TEST_F(StandInRuntime, PendingControllerRequestKeepsItsEnvironment) {
  EnvironmentHandler environment;
  ASSERT_EQ(Create(&environment), S_OK);
  ASSERT_TRUE(PumpUntilInvoked(environment));
  ControllerHandler controller(/*keep=*/false);
  ASSERT_EQ(AskController(environment.kept, &controller), S_OK);
  environment.Drop();
  EXPECT_EQ(Journal().liveEnvironments, 1);
  ASSERT_TRUE(PumpUntilInvoked(controller));
  EXPECT_EQ(Journal().liveEnvironments, 0);
}

TEST_F(StandInRuntime, HistoryKeepsTheLastCallsOldestFirst) {
  StandInConfig config{};
  config.exportFailCount = kStandInAlways;
  config.exportFailResult = E_FAIL;
  client_.Configure(config);
  for (INT32 kind = 0; kind < 10; ++kind) EXPECT_EQ(Create(nullptr, L"f", kind), E_FAIL);
  const StandInJournal journal = Journal();
  EXPECT_EQ(journal.exportCalls, 10);
  for (int i = 0; i < kStandInHistory; ++i) EXPECT_EQ(journal.exports[i].runtimeKind, i + 2);
}

TEST_F(StandInRuntime, LongTextsAreCutButTheirLengthIsKept) {
  const std::wstring folder(kStandInTextCapacity + 10, L'a');
  EnvironmentHandler handler;
  ASSERT_EQ(Create(&handler, folder.c_str()), S_OK);
  const StandInExportCall call = StandInClient::LastExport(Journal());
  EXPECT_EQ(call.userDataFolder.length, folder.size());
  EXPECT_EQ(std::wstring(call.userDataFolder.text), folder.substr(0, kStandInTextCapacity - 1));
  ASSERT_TRUE(PumpUntilInvoked(handler));
}

TEST_F(StandInRuntime, CanUnloadOnlyWhenIdle) {
  const auto canUnload = reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)()>(
      reinterpret_cast<void*>(GetProcAddress(client_.Module(), "DllCanUnloadNow")));
  ASSERT_NE(canUnload, nullptr);
  EXPECT_EQ(canUnload(), S_OK);
  EnvironmentHandler handler;
  ASSERT_EQ(Create(&handler), S_OK);
  EXPECT_EQ(canUnload(), S_FALSE) << "an Invoke is to come";
  ASSERT_TRUE(PumpUntilInvoked(handler));
  EXPECT_EQ(canUnload(), S_FALSE) << "the caller holds an environment";
  handler.Drop();
  EXPECT_EQ(canUnload(), S_OK);
}

// The module stays loaded while a completion is pending or an object is alive
// even when nobody else holds it, and unloads by itself afterwards.
TEST(StandInLifetime, KeepsItselfLoadedWhileBusyThenUnloads) {
  const std::wstring path = StandInPath(L"normal");
  // Earlier tests may have left it going idle a moment ago.
  ASSERT_TRUE(StandInPumpUntil([&] { return !IsLoaded(path); }, 5000)) << "another holder would hide the unload";
  EnvironmentHandler handler;
  {
    HMODULE module = LoadLibraryW(path.c_str());
    ASSERT_NE(module, nullptr);
    auto create = CreationExport(module);
    ASSERT_EQ(create(true, 0, nullptr, nullptr, &handler), S_OK);
    FreeLibrary(module);
  }
  EXPECT_TRUE(IsLoaded(path)) << "an Invoke is pending";
  ASSERT_TRUE(PumpUntilInvoked(handler));
  ASSERT_NE(handler.kept, nullptr);
  PumpFor(200);
  EXPECT_TRUE(IsLoaded(path)) << "the caller holds an environment";

  handler.Drop();
  EXPECT_TRUE(StandInPumpUntil([&] { return !IsLoaded(path); }, 5000)) << "the module should unload once idle";
}

// Two stand-in files loaded at once are two runtimes, each with its own
// windows and journal.
TEST(StandInVariants, TwoLoadedAtOnceEachReport) {
  StandInClient normal(StandInPath(L"normal").c_str());
  StandInClient noUnload(StandInPath(L"no_unload").c_str());
  ASSERT_TRUE(normal.Ok() && noUnload.Ok());
  normal.Reset();
  noUnload.Reset();
  EnvironmentHandler a(/*keep=*/false);
  EnvironmentHandler b(/*keep=*/false);
  ASSERT_EQ(CreationExport(normal.Module())(true, 0, L"a", nullptr, &a), S_OK);
  ASSERT_EQ(CreationExport(noUnload.Module())(true, 0, L"b", nullptr, &b), S_OK);
  ASSERT_TRUE(StandInPumpUntil([&] { return a.invokes > 0 && b.invokes > 0; }));
  EXPECT_STREQ(StandInClient::LastExport(normal.Journal()).userDataFolder.text, L"a");
  EXPECT_STREQ(StandInClient::LastExport(noUnload.Journal()).userDataFolder.text, L"b");
  EXPECT_EQ(normal.Journal().invokesDelivered, 1);
  EXPECT_EQ(noUnload.Journal().invokesDelivered, 1);
}

TEST(StandInVariants, ExportWhatTheirNameSays) {
  struct Case {
    const wchar_t* variant;
    const char* name;
    bool creation;
    bool canUnload;
  };
  const Case cases[] = {
      {L"normal", "normal", true, true},
      {L"no_unload", "no_unload", true, false},
      {L"no_export", "no_export", false, true},
      {L"unload_contract", "unload_contract", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring path = StandInPath(c.variant);
    StandInClient client(path.c_str());
    ASSERT_TRUE(client.Ok());
    EXPECT_EQ(client.Export("CreateWebViewEnvironmentWithOptionsInternal") != nullptr, c.creation);
    EXPECT_EQ(client.Export("DllCanUnloadNow") != nullptr, c.canUnload);
    const StandInJournal journal = client.Journal();
    EXPECT_STREQ(journal.variant, c.name);
    EXPECT_EQ(_wcsicmp(journal.modulePath, path.c_str()), 0) << std::string(path.begin(), path.end());
  }
}

}  // namespace

namespace {

// The unload_contract variant keeps no reference on itself: it answers
// DllCanUnloadNow truthfully and goes the moment its client lets it go.
TEST(StandInVariants, UnloadContractAnswersForWhatLivesAndNeverHoldsItself) {
  const std::wstring path = StandInPath(L"unload_contract");
  ASSERT_FALSE(IsLoaded(path)) << "another holder would hide the unload";
  EnvironmentHandler handler(/*keep=*/true);
  {
    StandInClient client(path.c_str());
    ASSERT_TRUE(client.Ok());
    client.Reset();
    const auto canUnload = reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)()>(
        reinterpret_cast<void*>(client.Export("DllCanUnloadNow")));
    ASSERT_NE(canUnload, nullptr);
    StandInConfig config{};
    config.releaseHandlersLateMs = 100;
    client.Configure(config);

    EXPECT_EQ(canUnload(), S_OK);
    ASSERT_EQ(CreationExport(client.Module())(true, 0, nullptr, nullptr, &handler), S_OK);
    EXPECT_EQ(canUnload(), S_FALSE) << "an Invoke is to come";
    ASSERT_TRUE(PumpUntilInvoked(handler));
    ASSERT_NE(handler.kept, nullptr);
    EXPECT_EQ(canUnload(), S_FALSE) << "an environment lives";
    handler.Drop();
    EXPECT_EQ(canUnload(), S_FALSE) << "the handler's late release is to come";
    EXPECT_TRUE(StandInPumpUntil([&] { return canUnload() == S_OK; }));
    EXPECT_EQ(handler.refs, 1);
    const StandInJournal journal = client.Journal();
    EXPECT_FALSE(journal.selfReferenceHeld);
    EXPECT_EQ(journal.selfReferencesOutstanding, 0);
  }
  EXPECT_FALSE(IsLoaded(path)) << "unloaded by the client's FreeLibrary itself";
}

}  // namespace
