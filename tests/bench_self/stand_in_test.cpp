// The stand-in browser runtime, driven the way the library drives a runtime:
// through its creation export and the interface slots the library calls,
// with completions and events arriving from the message loop. Everything is
// called through the stand-in's own declarations of the slots.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/stand_in_runtime/stand_in_control.h"
#include "tests/stand_in_runtime/stand_in_interfaces.h"
#include "tests/support/probe_window.h"
#include "tests/support/test_paths.h"

using testing_support::ProbeWindow;
using testing_support::ScopedEnvironmentVariable;
using testing_support::StandInPath;

namespace {

using namespace stand_in_abi;

// Set while the test itself is inside a call to the stand-in, so a handler
// can tell whether it was called from inside that request.
thread_local bool t_insideRequest = false;

struct RequestMark {
  RequestMark() { t_insideRequest = true; }
  ~RequestMark() { t_insideRequest = false; }
};

// Releases of the test's own objects, counted across all of them.
volatile LONG g_releases = 0;

// The IUnknown part of the test's own handlers, which live on the test's
// stack: references are only counted. A late release comes from another
// thread.
template <typename Derived, typename Interface, const IID& kIid>
class TestObject : public Interface {
 public:
  // Points the C-style interface at the derived class's static slot table, so a call through
  // self->vtbl lands in Derived's static functions; each Derived must define kVtbl in slot order.
  // refs starts at 1 for the test's own ownership. Nothing here ever deletes the object: it lives
  // on the stack or in Make()'s shared_ptr.
  TestObject() { this->vtbl = &Derived::kVtbl; }
  TestObject(const TestObject&) = delete;
  TestObject& operator=(const TestObject&) = delete;

  static Derived* From(Interface* self) { return static_cast<Derived*>(self); }
  // Answers only the IUnknown IID and the one IID given as a template argument, handing back self
  // with a reference added. Any other IID leaves the out pointer null and returns E_NOINTERFACE.
  static HRESULT STDMETHODCALLTYPE QueryInterface(Interface* self, REFIID riid, void** object) {
    *object = nullptr;
    if (IsEqualGUID(riid, kIidUnknown) || IsEqualGUID(riid, kIid)) {
      *object = self;
      AddRef(self);
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  static ULONG STDMETHODCALLTYPE AddRef(Interface* self) { return InterlockedIncrement(&From(self)->refs); }
  static ULONG STDMETHODCALLTYPE Release(Interface* self) {
    From(self)->releaseThread = GetCurrentThreadId();
    // g_releases is shared by every TestObject, so comparing two objects' releaseNumber tells
    // which was released later. KeptHandlersGoOnlyWhenReleasedOnTheCallingThread relies on this to
    // check release order.
    From(self)->releaseNumber = InterlockedIncrement(&g_releases);
    return InterlockedDecrement(&From(self)->refs);
  }

  volatile LONG refs = 1;
  volatile DWORD releaseThread = 0;
  volatile LONG releaseNumber = 0;  // the number of its latest Release among all test objects' Releases
};

// A completion handler of either creation kind that records its Invoke and,
// when `keep` is set, keeps a reference on the object it was given.
template <typename Interface, typename Created, const IID& kIid>
class TestHandler final : public TestObject<TestHandler<Interface, Created, kIid>, Interface, kIid> {
 public:
  using Base = TestObject<TestHandler<Interface, Created, kIid>, Interface, kIid>;
  // keep defaults to true so MakeController and the page fixture get an object to use. Pass false
  // where only the Invoke itself is checked, so nothing has to be dropped afterwards.
  explicit TestHandler(bool keep = true) : keep_(keep) {}

  static HRESULT STDMETHODCALLTYPE Invoke(Interface* self, HRESULT errorCode, Created* created) {
    TestHandler* handler = Base::From(self);
    ++handler->invokes;
    handler->code = errorCode;
    handler->gotObject = created != nullptr;
    handler->thread = GetCurrentThreadId();
    handler->calledInsideRequest = t_insideRequest;
    // The created object is only lent for the call, so without this AddRef it would be gone when
    // Invoke returns; the journal's live counts then drop to zero. With it, Drop or the destructor
    // gives that reference back.
    if (handler->keep_ && created != nullptr) {
      created->vtbl->AddRef(created);
      handler->kept = created;
    }
    if (handler->during) handler->during();
    return handler->result;
  }
  static inline const typename Interface::Vtbl kVtbl = {&Base::QueryInterface, &Base::AddRef, &Base::Release,
                                                        &Invoke};

  // Drops the kept object.
  void Drop() {
    // Releases the kept reference at most once: kept is cleared after, so a later Drop or the
    // destructor does nothing more. Tests call Drop to check that an object goes when its last
    // reference does.
    if (kept != nullptr) kept->vtbl->Release(kept);
    kept = nullptr;
  }
  ~TestHandler() { Drop(); }

  int invokes = 0;
  // Starts as a failure code, so a check of code on a handler that was never invoked cannot pass
  // as S_OK.
  HRESULT code = E_UNEXPECTED;
  bool gotObject = false;
  DWORD thread = 0;
  bool calledInsideRequest = false;
  HRESULT result = S_OK;  // what Invoke returns
  // Holds the reference added in Invoke when keep_ is set; null otherwise or after Drop. A test
  // that takes the pointer away to release it by hand must clear it here, so Drop does not release
  // it a second time.
  Created* kept = nullptr;
  std::function<void()> during;  // runs inside Invoke

 private:
  bool keep_;
};

using EnvironmentHandler = TestHandler<EnvironmentCompletedHandler, Environment, kIidEnvironmentCompletedHandler>;
using ControllerHandler = TestHandler<ControllerCompletedHandler, Controller, kIidControllerCompletedHandler>;

// A script or document-script completion handler that records each answer.
template <typename Interface, const IID& kIid>
class TextHandler final : public TestObject<TextHandler<Interface, kIid>, Interface, kIid> {
 public:
  using Base = TestObject<TextHandler<Interface, kIid>, Interface, kIid>;
  // One record per Invoke, in arrival order. hasText tells a null text from an empty one, since
  // both are stored in text as an empty string.
  struct Answer {
    HRESULT code;
    bool hasText;
    std::wstring text;
    bool insideRequest;
    DWORD thread;
  };

  static HRESULT STDMETHODCALLTYPE Invoke(Interface* self, HRESULT errorCode, LPCWSTR text) {
    TextHandler* handler = Base::From(self);
    handler->answers.push_back(
        Answer{errorCode, text != nullptr, text != nullptr ? text : L"", t_insideRequest, GetCurrentThreadId()});
    if (handler->during) handler->during();
    return S_OK;
  }
  static inline const typename Interface::Vtbl kVtbl = {&Base::QueryInterface, &Base::AddRef, &Base::Release,
                                                        &Invoke};
  // Returned as int so it compares directly with the int counts the tests expect.
  int Count() const { return static_cast<int>(answers.size()); }

  std::vector<Answer> answers;
  std::function<void()> during;
};
using ScriptHandler = TextHandler<ExecuteScriptCompletedHandler, kIidExecuteScriptCompletedHandler>;
using AddScriptHandler = TextHandler<AddScriptCompletedHandler, kIidAddScriptCompletedHandler>;

// What one event said, read through its arguments' slots.
struct Seen {
  // The -1 defaults mark fields that an event kind never reads. A navigation's Seen keeps
  // processFailedKind at -1, and a process failure's Seen keeps isSuccess at -1, so a wrong reader
  // shows up.
  View* sender = nullptr;
  DWORD thread = 0;
  bool insideRequest = false;
  BOOL isSuccess = -1;
  INT32 webErrorStatus = -1;
  UINT64 navigationId = 0;
  std::wstring source;
  std::wstring json;
  bool isString = false;
  std::wstring string;
  INT32 processFailedKind = -1;
};

// Takes a text the stand-in allocated for the caller.
std::wstring TakeText(LPWSTR text) {
  std::wstring taken = text != nullptr ? text : L"";
  CoTaskMemFree(text);
  return taken;
}

// Reads the three navigation fields through their getter slots; each getter must succeed, and any
// field not written keeps its default in Seen.
void Read(NavigationCompletedEventArgs* args, Seen& seen) {
  EXPECT_EQ(args->vtbl->get_IsSuccess(args, &seen.isSuccess), S_OK);
  EXPECT_EQ(args->vtbl->get_WebErrorStatus(args, &seen.webErrorStatus), S_OK);
  EXPECT_EQ(args->vtbl->get_NavigationId(args, &seen.navigationId), S_OK);
}
// Every text these getters return is the caller's to free, so each goes through TakeText. text is
// reset to null between calls, so a getter that writes nothing does not lead to the previous,
// already freed text being freed again.
void Read(WebMessageReceivedEventArgs* args, Seen& seen) {
  LPWSTR text = nullptr;
  EXPECT_EQ(args->vtbl->get_Source(args, &text), S_OK);
  seen.source = TakeText(text);
  text = nullptr;
  EXPECT_EQ(args->vtbl->get_WebMessageAsJson(args, &text), S_OK);
  seen.json = TakeText(text);
  // Preset to a non-null value, so the check below shows that a failed TryGetWebMessageAsString
  // writes null itself instead of leaving the out parameter as it found it.
  text = reinterpret_cast<LPWSTR>(static_cast<INT_PTR>(0x1));
  seen.isString = SUCCEEDED(args->vtbl->TryGetWebMessageAsString(args, &text));
  if (!seen.isString) {
    EXPECT_EQ(text, nullptr) << "a failed TryGet leaves no text";
  }
  // Only a successful TryGet hands over a text to free. On failure null is passed instead, so the
  // preset value is never freed and string stays empty.
  seen.string = TakeText(seen.isString ? text : nullptr);
}
void Read(ProcessFailedEventArgs* args, Seen& seen) {
  EXPECT_EQ(args->vtbl->get_ProcessFailedKind(args, &seen.processFailedKind), S_OK);
}

// An event handler that records each event and its registration token.
template <typename Interface, typename Args, const IID& kIid>
class EventHandler final : public TestObject<EventHandler<Interface, Args, kIid>, Interface, kIid> {
 public:
  using Base = TestObject<EventHandler<Interface, Args, kIid>, Interface, kIid>;

  // Reads the arguments inside the call, before returning, because the journal's liveEventArgs
  // shows they are only lent for it. sender is stored as a raw pointer and later compared only by
  // identity with the view.
  static HRESULT STDMETHODCALLTYPE Invoke(Interface* self, View* sender, Args* args) {
    EventHandler* handler = Base::From(self);
    Seen seen;
    seen.sender = sender;
    seen.thread = GetCurrentThreadId();
    seen.insideRequest = t_insideRequest;
    Read(args, seen);
    handler->events.push_back(seen);
    if (handler->during) handler->during();
    return S_OK;
  }
  static inline const typename Interface::Vtbl kVtbl = {&Base::QueryInterface, &Base::AddRef, &Base::Release,
                                                        &Invoke};
  int Count() const { return static_cast<int>(events.size()); }

  std::vector<Seen> events;
  std::function<void()> during;
  // Written by the add_ slot through Listen and passed back to the matching remove_ slot.
  // Registering the same handler again overwrites it with the newer token.
  EventRegistrationToken token = {};
};
using NavigationHandler =
    EventHandler<NavigationCompletedEventHandler, NavigationCompletedEventArgs, kIidNavigationCompletedEventHandler>;
using MessageHandler =
    EventHandler<WebMessageReceivedEventHandler, WebMessageReceivedEventArgs, kIidWebMessageReceivedEventHandler>;
using ProcessHandler = EventHandler<ProcessFailedEventHandler, ProcessFailedEventArgs, kIidProcessFailedEventHandler>;

// Each overload picks the add_ slot of the event its handler type listens to, so Listen cannot
// register a handler on the wrong event. The returned token lands in handler.token.
HRESULT Listen(View* view, NavigationHandler& handler) {
  return view->vtbl->add_NavigationCompleted(view, &handler, &handler.token);
}
HRESULT Listen(View* view, MessageHandler& handler) {
  return view->vtbl->add_WebMessageReceived(view, &handler, &handler.token);
}
HRESULT Listen(View* view, ProcessHandler& handler) {
  return view->vtbl->add_ProcessFailed(view, &handler, &handler.token);
}

const HWND kParent = reinterpret_cast<HWND>(static_cast<INT_PTR>(0x10abc));

// Looks the creation export up by name. GetProcAddress gives null when the module lacks it, as the
// no_export variant does, so callers check the result before calling.
CreationExportFn CreationExport(HMODULE module) {
  return reinterpret_cast<CreationExportFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "CreateWebViewEnvironmentWithOptionsInternal")));
}

template <typename Handler>
bool PumpUntilInvoked(const Handler& handler, DWORD timeoutMs = 5000) {
  return StandInPumpUntil([&] { return handler.invokes > 0; }, timeoutMs);
}

// Waits for `done` without dispatching a single message: what arrives
// meanwhile came from another thread, not from this thread's message loop.
template <typename Done>
bool WaitWithoutPumping(Done done, DWORD timeoutMs = 5000) {
  // Polls every 5 ms with Sleep, which dispatches nothing, so a completion posted to this thread's
  // message loop cannot arrive meanwhile. A timeout of 100 ms gives about 20 polls before false.
  // GetTickCount64 does not wrap, so the deadline compare holds.
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  while (!done()) {
    if (GetTickCount64() >= deadline) return false;
    Sleep(5);
  }
  return true;
}

// GetModuleHandleW adds no reference to the module, so checking never keeps it loaded and cannot
// hide its unload.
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
                 Unknown* options = nullptr, bool flag = true) {
    RequestMark mark;
    return create_(flag, kind, folder, options, handler);
  }

  // Calls the environment's controller slot under a RequestMark, so an answer given before the
  // slot returns is marked as inside the request.
  HRESULT AskController(Environment* environment, ControllerHandler* handler, HWND parent = kParent) {
    RequestMark mark;
    return environment->vtbl->CreateCoreWebView2Controller(environment, parent, handler);
  }

  // A working environment, then controller, as the library gets them.
  void MakeController(EnvironmentHandler& environment, ControllerHandler& controller, HWND parent = kParent) {
    // ASSERT_ macros inside this void helper only leave the helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test too. Both handlers must keep their objects:
    // environment.kept is the target of the second request, and controller.kept is what callers
    // use afterwards.
    ASSERT_EQ(Create(&environment), S_OK);
    ASSERT_TRUE(PumpUntilInvoked(environment));
    ASSERT_NE(environment.kept, nullptr);
    ASSERT_EQ(AskController(environment.kept, &controller, parent), S_OK);
    ASSERT_TRUE(PumpUntilInvoked(controller));
    ASSERT_NE(controller.kept, nullptr);
  }

  // Returns a snapshot by value: a StandInJournal taken before a call does not change afterwards,
  // which is why tests take a fresh one after each step.
  StandInJournal Journal() const { return client_.Journal(); }

  // Initialized before create_ in declaration order; create_ is filled only in SetUp, once client_
  // reports Ok.
  StandInClient client_{StandInPath().c_str()};
  CreationExportFn create_ = nullptr;
};

// The ordinary path. The export accepts the request and returns while holding the handler and
// itself until the Invoke is made. The Invoke then arrives on this thread from its message loop,
// and everything held is let go.
TEST_F(StandInRuntime, ReportsCreationLaterFromTheRequestingThreadsMessageLoop) {
  EnvironmentHandler handler(/*keep=*/false);
  // Compared only for identity with what the journal recorded; the test never reads through it.
  Unknown* const options = reinterpret_cast<Unknown*>(static_cast<INT_PTR>(0x5150));
  ASSERT_EQ(Create(&handler, L"C:\\Users\\me\\Data", 2, options), S_OK);

  EXPECT_EQ(handler.invokes, 0);
  EXPECT_EQ(handler.refs, 2) << "the stand-in keeps its own reference while the Invoke is pending";
  StandInJournal journal = Journal();
  ASSERT_EQ(journal.exportCalls, 1);
  const StandInExportCall& call = journal.exports[0];
  EXPECT_TRUE(call.flag);
  EXPECT_EQ(call.runtimeKind, 2);
  EXPECT_STREQ(call.userDataFolder.text, L"C:\\Users\\me\\Data");
  // Length counts characters without the terminator: C, the colon, three backslashes, Users (5),
  // me (2) and Data (4) make 16.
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

  // Dispatching this thread's messages is what delivers the Invoke; before this pump, invokes
  // stays 0.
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

  // Pumping further shows that no second Invoke follows the first.
  StandInPumpFor(100);
  EXPECT_EQ(handler.invokes, 1) << "exactly one Invoke per accepted request";
}

// A null folder is recorded as wasNull rather than as empty text. The false flag and kind 1 are
// recorded as passed.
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

// The worker both asks and pumps, so the Invoke has to arrive on the worker's own loop. Had it
// been posted to the main thread, the worker's PumpUntilInvoked would time out and invoked would
// be false. After join, no message window of the worker's remains.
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
  // A chosen S_FALSE is returned as E_FAIL, since a refused request must fail. A null handler is
  // refused with E_POINTER, with nothing held.
  const Case cases[] = {
      {"chosen failure", [] { StandInConfig c{}; c.exportFailCount = 1; c.exportFailResult = E_ACCESSDENIED; return c; }(),
       false, E_ACCESSDENIED},
      {"success code counts as failure",
       [] { StandInConfig c{}; c.exportFailCount = 1; c.exportFailResult = S_FALSE; return c; }(), false, E_FAIL},
      {"null handler", StandInConfig{}, true, E_POINTER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset and Configure run per case, so one case's used-up counts and records cannot reach the
    // next.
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
    // A short pump: a refused request must post nothing for the loop to deliver later.
    StandInPumpFor(50);
    EXPECT_EQ(handler.invokes, 0);
  }
}

// A caller that asks again from inside Invoke (as a retry does) is answered
// later, not within the Invoke it asked from.
TEST_F(StandInRuntime, RequestFromInsideInvokeIsReportedLater) {
  // The first environment report fails with E_FAIL and uses up the count of 1. The retry made from
  // inside that Invoke is therefore reported with S_OK.
  StandInConfig config{};
  config.environmentReportFailCount = 1;
  config.environmentReportResult = E_FAIL;
  client_.Configure(config);
  EnvironmentHandler second(/*keep=*/false);
  EnvironmentHandler first(/*keep=*/false);
  HRESULT askedAgain = E_UNEXPECTED;
  // Runs inside first's Invoke. The new request is accepted there, but second must not be called
  // before Create returns, even though the thread is already inside a delivery.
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

// A fail count of 2 refuses exactly the next two calls with the chosen result. The sequence is
// E_ABORT, E_ABORT, then S_OK followed by a normal later Invoke.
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
  // code and object come from the report switches; answersEnvironment says whether the object also
  // answers the environment IID. A failure may still carry a usable object when
  // environmentReportWithObject is set. environmentNoInterfaceCount gives an object that answers
  // IUnknown but not the environment IID.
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
    // Every object handed over must answer IUnknown; only the environment IID depends on the case.
    // Each reference obtained by QueryInterface is released right away, so only the kept one
    // remains.
    if (handler.kept != nullptr) {
      Unknown* unknown = nullptr;
      EXPECT_EQ(handler.kept->vtbl->QueryInterface(handler.kept, kIidUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
      if (unknown != nullptr) unknown->vtbl->Release(unknown);
      Environment* environment = nullptr;
      EXPECT_EQ(handler.kept->vtbl->QueryInterface(handler.kept, kIidEnvironment, reinterpret_cast<void**>(&environment)),
                c.answersEnvironment ? S_OK : E_NOINTERFACE);
      EXPECT_EQ(environment != nullptr, c.answersEnvironment);
      if (environment != nullptr) environment->vtbl->Release(environment);
    }
    // Dropping the kept reference must take the live environment count to 0. This shows the
    // QueryInterface calls above left no reference behind.
    handler.Drop();
    EXPECT_EQ(Journal().liveEnvironments, 0);
  }
}

// The controller request mirrors the environment one. It is accepted with the handler held (refs
// 2) and answered later from this thread's loop. Because the handler kept nothing, the controller
// and its view are gone again afterwards.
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
  // reported is only read for accepted requests; for refused ones the 0 is never checked.
  const Case cases[] = {
      {"fails at once",
       [] { StandInConfig c{}; c.controllerCreateFailCount = 1; c.controllerCreateFailResult = E_INVALIDARG; return c; }(),
       false, E_INVALIDARG, 0},
      {"null handler", StandInConfig{}, true, E_POINTER, 0},
      {"reports a failure",
       [] { StandInConfig c{}; c.controllerReportFailCount = 1; c.controllerReportResult = E_ACCESSDENIED; return c; }(),
       false, S_OK, E_ACCESSDENIED},
  };
  // One environment serves all cases. Configure without Reset keeps the records of every case, so
  // LastController reads the newest controller call.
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
    // A refused request holds nothing and posts nothing, so there is no Invoke to pump for.
    if (FAILED(c.requestResult)) {
      EXPECT_EQ(controller.refs, 1);
      EXPECT_EQ(Journal().pendingInvokes, 0);
      continue;
    }
    ASSERT_TRUE(PumpUntilInvoked(controller));
    EXPECT_EQ(controller.code, c.reported);
    // The only accepted case reports a failure, and a failed report carries no controller.
    EXPECT_FALSE(controller.gotObject);
  }
  // No controller from any case may still be alive.
  EXPECT_EQ(Journal().liveControllers, 0);
}

// The slots the library calls land on the methods the stand-in journals.
TEST_F(StandInRuntime, LibrarySlotsReachTheMatchingMethods) {
  EnvironmentHandler environment;
  ControllerHandler controller;
  ASSERT_NO_FATAL_FAILURE(MakeController(environment, controller));

  const RECT bounds = {1, 2, 300, 400};
  EXPECT_EQ(controller.kept->vtbl->put_Bounds(controller.kept, bounds), S_OK);
  View* view = nullptr;
  ASSERT_EQ(controller.kept->vtbl->get_CoreWebView2(controller.kept, &view), S_OK);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->vtbl->Navigate(view, L"https://example.test/start"), S_OK);
  EXPECT_EQ(view->vtbl->ExecuteScript(view, L"document.title", nullptr), S_OK);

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
  EXPECT_EQ(controller.kept->vtbl->Close(controller.kept), E_NOTIMPL);
  // Each neighbour returns E_NOTIMPL and leaves the navigate and script counts unchanged. A slot
  // table shifted by one in either direction would show up here.
  EXPECT_EQ(view->vtbl->get_Settings(view, nullptr), E_NOTIMPL);
  EXPECT_EQ(view->vtbl->CapturePreview(view, 0, nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(view->vtbl->Reload(view), E_NOTIMPL);
  EXPECT_EQ(Journal().navigateCalls, 1);
  EXPECT_EQ(Journal().executeScriptCalls, 1);

  // QueryInterface for the view IID gives back the same pointer with a reference added, released
  // right after. The view does not answer the controller IID and leaves the out pointer null.
  View* asked = nullptr;
  EXPECT_EQ(view->vtbl->QueryInterface(view, kIidView, reinterpret_cast<void**>(&asked)), S_OK);
  EXPECT_EQ(asked, view);
  if (asked != nullptr) asked->vtbl->Release(asked);
  Controller* askedController = nullptr;
  EXPECT_EQ(controller.kept->vtbl->QueryInterface(controller.kept, kIidController, reinterpret_cast<void**>(&askedController)),
            S_OK);
  if (askedController != nullptr) askedController->vtbl->Release(askedController);
  EXPECT_EQ(view->vtbl->QueryInterface(view, kIidController, reinterpret_cast<void**>(&askedController)),
            E_NOINTERFACE);
  EXPECT_EQ(askedController, nullptr);
  view->vtbl->Release(view);
}

// Each configured result is returned, yet the journal still counts each call, so a failing call is
// still recorded.
TEST_F(StandInRuntime, ConfiguredResultsOfTheViewCalls) {
  EnvironmentHandler environment;
  ControllerHandler controller;
  ASSERT_NO_FATAL_FAILURE(MakeController(environment, controller));
  StandInConfig config{};
  config.putBoundsResult = E_INVALIDARG;
  config.navigateResult = E_ACCESSDENIED;
  config.executeScriptResult = E_ABORT;
  client_.Configure(config);

  EXPECT_EQ(controller.kept->vtbl->put_Bounds(controller.kept, RECT{}), E_INVALIDARG);
  View* view = nullptr;
  ASSERT_EQ(controller.kept->vtbl->get_CoreWebView2(controller.kept, &view), S_OK);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->vtbl->Navigate(view, L"x"), E_ACCESSDENIED);
  EXPECT_EQ(view->vtbl->ExecuteScript(view, L"y", nullptr), E_ABORT);
  view->vtbl->Release(view);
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
  // givesNull makes get_CoreWebView2 report S_OK with no view, a case a caller must handle apart
  // from failure.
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
    // Starts non-null so that a null afterwards shows the slot wrote its out parameter. This holds
    // on failure as well as on success without a view.
    View* view = reinterpret_cast<View*>(static_cast<INT_PTR>(0xdead));
    EXPECT_EQ(controller.kept->vtbl->get_CoreWebView2(controller.kept, &view), c.result);
    EXPECT_EQ(view != nullptr, c.view);
    if (view != nullptr) view->vtbl->Release(view);
  }
}

TEST_F(StandInRuntime, LiveCountsReturnToZeroAfterTheLastRelease) {
  EnvironmentHandler environment;
  ControllerHandler controller;
  ASSERT_NO_FATAL_FAILURE(MakeController(environment, controller));
  View* view = nullptr;
  ASSERT_EQ(controller.kept->vtbl->get_CoreWebView2(controller.kept, &view), S_OK);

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
  view->vtbl->Release(view);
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
  // The class is registered once per process through a function-local static. If registration
  // fails, the window stays null and tests stop at their ASSERT_NE on Get(). The popup sits at
  // (5,6), 400 by 300 pixels, so bounds of (0,0,400,300) fill its client area exactly.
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
  // Can be called more than once: window_ is cleared after DestroyWindow, so the destructor after
  // an explicit Destroy does nothing.
  void Destroy() {
    if (window_ != nullptr) DestroyWindow(window_);
    window_ = nullptr;
  }

 private:
  HWND window_ = nullptr;
};

// A child window's rectangle in its parent's client coordinates.
RECT RectInParent(HWND child) {
  // GetWindowRect gives screen coordinates, and MapWindowPoints with a null source maps both
  // corners into the parent's client coordinates. A child placed with bounds (10,20,110,220)
  // therefore reads back as exactly those numbers.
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
  // In the inverted case {50,60,40,30}, right and bottom lie left of and above the corner. The
  // window is therefore placed at (50,60) with zero width and height rather than a negative size.
  const Placement placements[] = {
      {{0, 0, 400, 300}, {0, 0, 400, 300}},
      {{10, 20, 110, 220}, {10, 20, 110, 220}},
      {{50, 60, 40, 30}, {50, 60, 50, 60}},  // inverted: an empty window at its corner
  };
  for (const Placement& p : placements) {
    ASSERT_EQ(controller.kept->vtbl->put_Bounds(controller.kept, p.bounds), S_OK);
    const RECT placed = RectInParent(view);
    EXPECT_TRUE(SameRect(placed, p.expected))
        << placed.left << "," << placed.top << "," << placed.right << "," << placed.bottom;
  }

  // A failing put_Bounds leaves the window where it was.
  StandInConfig failing{};
  failing.putBoundsResult = E_FAIL;
  client_.Configure(failing);
  EXPECT_EQ(controller.kept->vtbl->put_Bounds(controller.kept, RECT{1, 1, 2, 2}), E_FAIL);
  // The last accepted placement was the inverted one, so the window is still the empty rectangle
  // at (50,60).
  EXPECT_TRUE(SameRect(RectInParent(view), RECT{50, 60, 50, 60}));

  // The window goes with the controller's last reference, not before.
  View* held = nullptr;
  // The test's own view reference keeps the view alive after the controller goes, but the window
  // goes with the controller. Navigate on that view still returns S_OK.
  ASSERT_EQ(controller.kept->vtbl->get_CoreWebView2(controller.kept, &held), S_OK);
  controller.Drop();
  EXPECT_FALSE(IsWindow(view));
  EXPECT_EQ(Journal().liveViewWindows, 0);
  EXPECT_EQ(held->vtbl->Navigate(held, L"https://after.example/"), S_OK) << "a view outliving its window still answers";
  held->vtbl->Release(held);
  EXPECT_TRUE(IsWindow(parent.Get())) << "the parent is the host's, never destroyed";
}

TEST_F(StandInRuntime, ViewWindowLifetimeFollowsItsOwners) {
  struct Case {
    const char* name;
    bool realParent;
    bool parentGoesFirst;     // the host destroys its window before releasing the controller
    bool releasedElsewhere;   // the last release comes from another thread
  };
  // With kParent there is no view window at all, so view is null and the window checks hold
  // trivially. The other cases place a real child window, then end it either through its parent or
  // through the last release.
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
    EXPECT_EQ(controller.kept->vtbl->put_Bounds(controller.kept, RECT{0, 0, 10, 10}), S_OK);

    if (c.parentGoesFirst) {
      parent.Destroy();
      EXPECT_FALSE(IsWindow(view));
      EXPECT_EQ(Journal().liveViewWindows, 0);
      EXPECT_EQ(controller.kept->vtbl->put_Bounds(controller.kept, RECT{0, 0, 20, 20}), S_OK);
    }
    if (c.releasedElsewhere) {
      // The reference is taken out of the handler first, so Drop and the destructor do not release
      // it again. DestroyWindow works only on the thread that owns the window, so after a release
      // on another thread the window goes only when this thread pumps its messages.
      Controller* last = controller.kept;
      controller.kept = nullptr;
      std::thread([last] { last->vtbl->Release(last); }).join();
      EXPECT_TRUE(StandInPumpUntil([&] { return !IsWindow(view); })) << "its own thread destroys it";
    } else {
      controller.Drop();
    }
    EXPECT_EQ(Journal().liveViewWindows, 0);
    EXPECT_EQ(Journal().liveControllers, 0);
    EXPECT_EQ(Journal().liveViews, 0);
  }
}

// Each call chosen in dispatchInside runs the host's pending messages inside
// it; the others leave them to the host's own loop.
TEST_F(StandInRuntime, DispatchesTheCallersMessagesInsideTheChosenCalls) {
  // Registered on the view, so declared before it: they outlive it.
  NavigationHandler navigation;
  MessageHandler message;
  ProcessHandler process;
  EnvironmentHandler environment;
  ControllerHandler controller;
  ASSERT_NO_FATAL_FAILURE(MakeController(environment, controller));
  View* view = nullptr;
  ASSERT_EQ(controller.kept->vtbl->get_CoreWebView2(controller.kept, &view), S_OK);
  // A second target for the controller request, with keep false so the controller it is given goes
  // at once and its pending Invoke is all that has to settle.
  ControllerHandler another(/*keep=*/false);
  Controller* const control = controller.kept;

  struct Case {
    const char* name;
    LONG call;
    std::function<HRESULT()> make;
    std::function<void()> prepare;  // before the switch is set
  };
  // Each remove case re-registers in prepare first, because the earlier run of the same case
  // already removed the registration its token named.
  const Case cases[] = {
      {"CreateCoreWebView2Controller", kStandInDispatchCreateController,
       [&] { return environment.kept->vtbl->CreateCoreWebView2Controller(environment.kept, kParent, &another); }},
      {"put_Bounds", kStandInDispatchPutBounds, [&] { return controller.kept->vtbl->put_Bounds(controller.kept, RECT{0, 0, 5, 5}); }},
      {"get_CoreWebView2", kStandInDispatchGetCoreWebView2,
       [&] {
         View* got = nullptr;
         const HRESULT hr = controller.kept->vtbl->get_CoreWebView2(controller.kept, &got);
         if (got != nullptr) got->vtbl->Release(got);
         return hr;
       }},
      {"Navigate", kStandInDispatchNavigate, [&] { return view->vtbl->Navigate(view, L"https://example.test/"); }},
      {"ExecuteScript", kStandInDispatchExecuteScript, [&] { return view->vtbl->ExecuteScript(view, L"1", nullptr); }},
      {"NavigateToString", kStandInDispatchNavigateToString,
       [&] { return view->vtbl->NavigateToString(view, L"<p>x</p>"); }},
      {"PostWebMessageAsJson", kStandInDispatchPostWebMessageAsJson,
       [&] { return view->vtbl->PostWebMessageAsJson(view, L"{}"); }},
      {"PostWebMessageAsString", kStandInDispatchPostWebMessageAsString,
       [&] { return view->vtbl->PostWebMessageAsString(view, L"s"); }},
      {"AddScriptToExecuteOnDocumentCreated", kStandInDispatchAddScriptOnDocumentCreated,
       [&] { return view->vtbl->AddScriptToExecuteOnDocumentCreated(view, L"1", nullptr); }},
      {"RemoveScriptToExecuteOnDocumentCreated", kStandInDispatchRemoveScriptOnDocumentCreated,
       [&] { return view->vtbl->RemoveScriptToExecuteOnDocumentCreated(view, L"none"); }},
      {"put_IsVisible", kStandInDispatchPutIsVisible, [&] { return control->vtbl->put_IsVisible(control, TRUE); }},
      {"MoveFocus", kStandInDispatchMoveFocus, [&] { return control->vtbl->MoveFocus(control, 0); }},
      {"add_NavigationCompleted", kStandInDispatchAddNavigationCompleted, [&] { return Listen(view, navigation); }},
      {"remove_NavigationCompleted", kStandInDispatchRemoveNavigationCompleted,
       [&] { return view->vtbl->remove_NavigationCompleted(view, navigation.token); },
       [&] { Listen(view, navigation); }},
      {"add_WebMessageReceived", kStandInDispatchAddWebMessageReceived, [&] { return Listen(view, message); }},
      {"remove_WebMessageReceived", kStandInDispatchRemoveWebMessageReceived,
       [&] { return view->vtbl->remove_WebMessageReceived(view, message.token); }, [&] { Listen(view, message); }},
      {"add_ProcessFailed", kStandInDispatchAddProcessFailed, [&] { return Listen(view, process); }},
      {"remove_ProcessFailed", kStandInDispatchRemoveProcessFailed,
       [&] { return view->vtbl->remove_ProcessFailed(view, process.token); }, [&] { Listen(view, process); }},
  };
  for (const Case& c : cases) {
    for (const bool chosen : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (chosen ? " chosen" : " not chosen"));
      client_.Reset();
      if (c.prepare) c.prepare();
      StandInConfig config{};
      // Chosen sets only this call's bit. Not chosen sets the complement, so every other call's
      // switch is on and only this call's own bit decides whether it dispatches inside.
      config.dispatchInside = chosen ? c.call : ~c.call;
      client_.Configure(config);
      // The probe's posted message is the pending host message. When the call dispatches inside,
      // the message is received before the call returns and records that it ran under the
      // RequestMark.
      ProbeWindow probe;
      bool receivedInsideRequest = false;
      probe.during = [&] { receivedInsideRequest = t_insideRequest; };
      ASSERT_TRUE(probe.Post());
      {
        RequestMark mark;
        EXPECT_EQ(c.make(), S_OK);
      }
      EXPECT_EQ(probe.received, chosen ? 1 : 0);
      EXPECT_EQ(Journal().dispatchedInside, chosen ? 1 : 0);
      // The host loop then delivers whatever is left: the probe's message when it was not
      // dispatched inside, and the Invoke the controller case leaves pending.
      ASSERT_TRUE(StandInPumpUntil([&] { return probe.received == 1 && Journal().pendingInvokes == 0; }));
      EXPECT_EQ(receivedInsideRequest, chosen);
      // Dispatching the host's messages inside a call must not also deliver a completion within
      // that call.
      EXPECT_FALSE(Journal().invokeDuringRequest);
    }
  }
  view->vtbl->Release(view);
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
    // A copy of the pointer, used after Drop clears controller.kept. In the holding case, the
    // extra AddRef keeps the object alive past the release made inside the call.
    Controller* const called = controller.kept;
    if (c.callerHoldsItsOwn) called->vtbl->AddRef(called);
    LONG liveInside = -1;
    ProbeWindow probe;
    // Runs while put_Bounds is dispatching inside. It drops the test's kept reference and samples
    // the live count at that moment, which must still be 1.
    probe.during = [&] {
      controller.Drop();
      liveInside = Journal().liveControllers;
    };
    ASSERT_TRUE(probe.Post());
    EXPECT_EQ(called->vtbl->put_Bounds(called, RECT{0, 0, 8, 8}), S_OK);
    EXPECT_EQ(liveInside, 1) << "never freed under its own running method";
    EXPECT_EQ(Journal().putBoundsCalls, 1) << "the call still did its work";
    // releasedDuringCall is set only when the last reference went inside the call, which is the
    // case without the caller's own reference.
    EXPECT_EQ(Journal().releasedDuringCall, !c.callerHoldsItsOwn);
    if (c.callerHoldsItsOwn) {
      EXPECT_EQ(Journal().liveControllers, 1);
      called->vtbl->Release(called);
    }
    EXPECT_EQ(Journal().liveControllers, 0);
    EXPECT_EQ(Journal().liveViews, 0);
  }
}

// releaseHandlersLateMs delays the release of the handler reference to 150 ms after Invoke.
// Meanwhile the handler is still held and DllCanUnloadNow answers S_FALSE.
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
  // DllCanUnloadNow is then polled while pumping, until S_OK shows nothing is held any more.
  EXPECT_TRUE(StandInPumpUntil([&] { return canUnload() == S_OK; }));
  journal = Journal();
  EXPECT_EQ(journal.lateReleasesPending, 0);
  EXPECT_EQ(journal.heldHandlers, 0);
  EXPECT_EQ(handler.invokes, 1);
}

// ---- The page: navigations, scripts, messages, events ----

// A view of its own for each test, as the library holds one: the controller
// in `controller_.kept`, the view in `view_`. Handlers a test registers must
// outlive the view: make them with Make(), which keeps them past TearDown.
class StandInPage : public StandInRuntime {
 protected:
  // After the view is open, Reset clears the records of its creation. Each test's call counts
  // therefore start at zero, while the live environment, controller and view stay counted.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StandInRuntime::SetUp());
    ASSERT_NO_FATAL_FAILURE(OpenView());
    client_.Reset();
  }
  // Runs before the members are destroyed, so handlers in owned_ are still alive when the view
  // goes and when late releases or pending Invokes reach them. Held completions, counted in
  // heldCount, must be released before COM is uninitialized.
  void TearDown() override {
    CloseView();
    // Late releases still reach the handlers kept by Make().
    EXPECT_TRUE(StandInPumpUntil([&] {
      const StandInJournal j = Journal();
      return j.lateReleasesPending == 0 && j.pendingInvokes == 0 && j.heldCount == 0;
    }));
    StandInRuntime::TearDown();
  }

  // Fills environment_, controller_ and view_; the view reference is the test's own and is given
  // back in CloseView.
  void OpenView() {
    ASSERT_NO_FATAL_FAILURE(MakeController(environment_, controller_));
    ASSERT_EQ(controller_.kept->vtbl->get_CoreWebView2(controller_.kept, &view_), S_OK);
  }
  // Lets go of the view, its controller and environment: the view goes.
  void CloseView() {
    // Can be called again: view_ is cleared and Drop does nothing on a dropped handler, so a test
    // may close early and TearDown closes once more.
    if (view_ != nullptr) view_->vtbl->Release(view_);
    view_ = nullptr;
    controller_.Drop();
    environment_.Drop();
  }

  // The handler lives in a shared_ptr held by owned_, so the returned reference stays valid when
  // the vector grows and until the fixture is destroyed. shared_ptr<void> still runs the concrete
  // type's destructor.
  template <typename Handler>
  Handler& Make() {
    auto made = std::make_shared<Handler>();
    owned_.push_back(made);
    return *made;
  }

  // Dispatches until every posted Invoke has been made (held ones aside).
  void Settle() {
    // Held completions stay pending until a test releases them, so they are subtracted. With 3
    // held and 3 pending the wait ends; with 3 held and 4 pending it goes on pumping.
    ASSERT_TRUE(StandInPumpUntil([&] {
      const StandInJournal j = Journal();
      return j.pendingInvokes == j.heldCount;
    }));
  }

  std::vector<std::shared_ptr<void>> owned_;  // outlives the view
  EnvironmentHandler environment_;
  ControllerHandler controller_;
  View* view_ = nullptr;
};

// Reads the view's current source through get_Source and frees the returned text.
std::wstring SourceOf(View* view) {
  LPWSTR source = nullptr;
  EXPECT_EQ(view->vtbl->get_Source(view, &source), S_OK);
  return TakeText(source);
}

// Every navigation completes later, from the message loop: success, or the
// chosen web error status for the chosen addresses.
TEST_F(StandInPage, EveryNavigationCompletesLaterWithItsOutcome) {
  NavigationHandler& navigation = Make<NavigationHandler>();
  ASSERT_EQ(Listen(view_, navigation), S_OK);
  EXPECT_EQ(SourceOf(view_), kStandInBlankSource);
  // An address with the failing prefix completes with isSuccess FALSE and the failing web error
  // status, yet still becomes the source.
  const std::wstring failing = std::wstring(kStandInFailingUriPrefix) + L"page";
  struct Case {
    const char* name;
    bool html;
    std::wstring argument;
    BOOL success;
    INT32 status;
    std::wstring source;
  };
  // NavigateToString completes like a navigation but sets the source to the blank source, so the
  // address case after it must change it again.
  const Case cases[] = {
      {"address", false, L"https://example.test/a", TRUE, 0, L"https://example.test/a"},
      {"failing address", false, failing, FALSE, kStandInFailingWebErrorStatus, failing},
      {"HTML text", true, L"<p>hello</p>", TRUE, 0, kStandInBlankSource},
      {"address again", false, L"https://example.test/b", TRUE, 0, L"https://example.test/b"},
  };
  // Navigation ids start at 1 on a fresh view and go up by one for every navigation of either
  // kind, so the fourth case expects 4.
  UINT64 id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    navigation.events.clear();
    {
      RequestMark mark;
      EXPECT_EQ(c.html ? view_->vtbl->NavigateToString(view_, c.argument.c_str())
                       : view_->vtbl->Navigate(view_, c.argument.c_str()),
                S_OK);
    }
    EXPECT_EQ(navigation.Count(), 0) << "never inside the request";
    ASSERT_NO_FATAL_FAILURE(Settle());
    ASSERT_EQ(navigation.Count(), 1);
    const Seen& seen = navigation.events[0];
    EXPECT_EQ(seen.sender, view_);
    EXPECT_EQ(seen.thread, GetCurrentThreadId());
    EXPECT_FALSE(seen.insideRequest);
    EXPECT_EQ(seen.isSuccess, c.success);
    EXPECT_EQ(seen.webErrorStatus, c.status);
    EXPECT_EQ(seen.navigationId, ++id);
    EXPECT_EQ(SourceOf(view_), c.source);
    const StandInJournal journal = Journal();
    EXPECT_EQ(journal.lastNavigationId, id);
    EXPECT_EQ(journal.lastNavigationSucceeded, c.success);
    EXPECT_EQ(journal.lastWebErrorStatus, c.status);
    if (c.html) {
      EXPECT_STREQ(journal.lastHtml.text, c.argument.c_str());
    }
  }
  const StandInJournal journal = Journal();
  EXPECT_EQ(journal.navigateToStringCalls, 1);
  EXPECT_EQ(journal.navigateCalls, 3);
  // Four raised and four delivered, and no argument object left alive after the deliveries.
  EXPECT_EQ(journal.eventsRaised[kStandInNavigationCompletedEvent], 4);
  EXPECT_EQ(journal.eventsDelivered[kStandInNavigationCompletedEvent], 4);
  EXPECT_EQ(journal.liveEventArgs, 0) << "arguments are only lent to Invoke";
}

// The result a script completes with: its own text as a JSON string literal,
// a chosen failure, or exactly the text a test set for it.
TEST_F(StandInPage, ScriptsCompleteLaterWithAPredictableResult) {
  // Three times the journal's text capacity. The journal keeps only a cut text but the full
  // length, while the handler receives the whole result.
  const std::wstring longText = L"\"" + std::wstring(kStandInTextCapacity * 3, L'q') + L"\\\"\"";
  struct Case {
    const char* name;
    std::wstring script;
    const wchar_t* nextResult;  // set before the call, when not null
    HRESULT code;
    bool hasText;
    std::wstring text;
  };
  const Case cases[] = {
      {"plain", L"1 + 1", nullptr, S_OK, true, L"\"1 + 1\""},
      {"quotes, backslashes and controls", L"say(\"hi\")\\\n\r\t\b\f\x01\x1f", nullptr, S_OK, true,
       L"\"say(\\\"hi\\\")\\\\\\n\\r\\t\\b\\f\\u0001\\u001F\""},
      {"empty script", L"", nullptr, S_OK, true, L"\"\""},
      {"the failing script", kStandInFailingScript, nullptr, kStandInFailingScriptResult, false, L""},
      {"chosen result, empty", L"x", L"", S_OK, true, L""},
      {"chosen result, long with quotes", L"x", longText.c_str(), S_OK, true, longText},
      {"chosen result used up", L"y", nullptr, S_OK, true, L"\"y\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A chosen result applies to the next script only, so the last case gets its own text back
    // again.
    if (c.nextResult != nullptr) {
      ASSERT_EQ(client_.SetNextScriptResult(c.nextResult), S_OK);
    }
    ScriptHandler& script = Make<ScriptHandler>();
    {
      RequestMark mark;
      EXPECT_EQ(view_->vtbl->ExecuteScript(view_, c.script.c_str(), &script), S_OK);
    }
    EXPECT_EQ(script.Count(), 0);
    EXPECT_EQ(script.refs, 2) << "held until answered";
    ASSERT_NO_FATAL_FAILURE(Settle());
    ASSERT_EQ(script.Count(), 1);
    EXPECT_EQ(script.answers[0].code, c.code);
    EXPECT_EQ(script.answers[0].hasText, c.hasText);
    EXPECT_EQ(script.answers[0].text, c.text);
    EXPECT_FALSE(script.answers[0].insideRequest);
    EXPECT_EQ(script.answers[0].thread, GetCurrentThreadId());
    EXPECT_EQ(script.refs, 1);
    const StandInJournal journal = Journal();
    EXPECT_EQ(journal.lastScriptResultCode, c.code);
    EXPECT_EQ(journal.lastScriptResult.wasNull, !c.hasText);
    // length is the full result length, so for the long text it exceeds what the journal's text
    // holds.
    EXPECT_EQ(journal.lastScriptResult.length, c.text.size());
    EXPECT_FALSE(journal.lastScriptHandlerWasNull);
  }
  EXPECT_EQ(Journal().scriptResultsDelivered, 7);
}

// document.title, exactly that text, answers with the shown document's
// title; every other script keeps its own text as the answer.
TEST_F(StandInPage, TheTitleScriptAnswersWithTheShownDocumentsTitle) {
  struct Case {
    const char* name;
    std::function<HRESULT()> show;  // null: the view as it is
    const wchar_t* script;
    std::wstring result;
  };
  // html builds the show step for one literal. The captured pointer outlives the lambda, since
  // string literals have static storage.
  const auto html = [&](const wchar_t* text) { return [this, text] { return view_->vtbl->NavigateToString(view_, text); }; };
  // The cases pin down the title rules. Only the first title element counts, and its tag matches
  // regardless of case. Runs of white space collapse to single spaces and are trimmed. Known
  // references are resolved and unknown ones left as written. An unclosed title runs to the end of
  // the text.
  const Case cases[] = {
      {"a view that has not navigated", nullptr, kStandInTitleScript, L"\"\""},
      {"a page with a title", html(L"<!doctype html><title>Demo page</title><h1>x</h1>"), kStandInTitleScript,
       L"\"Demo page\""},
      {"the first title, its white space collapsed and its references resolved",
       html(L"<TITLE lang=en>\n  Say \"hi\"\t&amp; &lt;b&gt; &#65;&#x42; &unknown;\n</Title><title>second</title>"),
       kStandInTitleScript, L"\"Say \\\"hi\\\" & <b> AB &unknown;\""},
      {"no title element", html(L"<titles>not one</titles><p>title</p>"), kStandInTitleScript, L"\"\""},
      {"a title left open", html(L"<title>open to the end"), kStandInTitleScript, L"\"open to the end\""},
      {"then a page reached by its address",
       [&] { return view_->vtbl->Navigate(view_, L"https://example.test/titled"); }, kStandInTitleScript, L"\"\""},
      {"any other script, even close to it", html(L"<title>T</title>"), L"document.title;", L"\"document.title;\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.show) {
      ASSERT_EQ(c.show(), S_OK);
    }
    ScriptHandler& script = Make<ScriptHandler>();
    ASSERT_EQ(view_->vtbl->ExecuteScript(view_, c.script, &script), S_OK);
    ASSERT_NO_FATAL_FAILURE(Settle());
    ASSERT_EQ(script.Count(), 1);
    EXPECT_EQ(script.answers[0].code, S_OK);
    EXPECT_EQ(script.answers[0].text, c.result);
  }
  // A result a test chose still wins.
  ASSERT_EQ(client_.SetNextScriptResult(L"42"), S_OK);
  ScriptHandler& chosen = Make<ScriptHandler>();
  ASSERT_EQ(view_->vtbl->ExecuteScript(view_, kStandInTitleScript, &chosen), S_OK);
  ASSERT_NO_FATAL_FAILURE(Settle());
  ASSERT_EQ(chosen.Count(), 1);
  EXPECT_EQ(chosen.answers[0].text, L"42");
}

// The failures a host asks for through its environment: a late failure of
// the controller request, and a process failure after the first navigation.
TEST_F(StandInRuntime, HostEnvironmentVariablesAskForLateFailures) {
  struct Case {
    const char* name;
    const wchar_t* creationFailure;  // null: not set
    const wchar_t* processFailure;
    HRESULT reported;                // by the controller request
    INT32 processFailedKind;         // -1: none
  };
  // Values are read as HRESULTs, in hexadecimal with 0x or in decimal. A value that does not
  // parse, or a success code, asks for nothing. A process failure of kind 0 is a real request,
  // while an empty value is none.
  const Case cases[] = {
      {"nothing asked", nullptr, nullptr, S_OK, -1},
      {"creation failure in hexadecimal", L"0x80004004", nullptr, E_ABORT, -1},
      {"creation failure in decimal", L"2147942405", nullptr, E_ACCESSDENIED, -1},
      {"a success code is no failure", L"1", nullptr, S_OK, -1},
      {"not a number", L"0x8000400x", nullptr, S_OK, -1},
      {"process failure", nullptr, L"2", S_OK, 2},
      {"process failure of kind 0", nullptr, L"0", S_OK, 0},
      {"empty process failure", nullptr, L"", S_OK, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client_.Reset();
    ScopedEnvironmentVariable creation(kStandInCreationFailureVariable, c.creationFailure);
    ScopedEnvironmentVariable process(kStandInProcessFailureVariable, c.processFailure);
    ProcessHandler failed;
    NavigationHandler navigation;
    EnvironmentHandler environment;
    ControllerHandler controller;
    ASSERT_EQ(Create(&environment), S_OK);
    ASSERT_TRUE(PumpUntilInvoked(environment));
    ASSERT_EQ(AskController(environment.kept, &controller), S_OK) << "accepted, to fail later";
    ASSERT_TRUE(PumpUntilInvoked(controller));
    EXPECT_EQ(controller.code, c.reported);
    EXPECT_EQ(controller.gotObject, SUCCEEDED(c.reported));
    // A failed controller report carries no controller, so there is no view to navigate.
    if (controller.kept == nullptr) continue;

    View* view = nullptr;
    ASSERT_EQ(controller.kept->vtbl->get_CoreWebView2(controller.kept, &view), S_OK);
    ASSERT_EQ(Listen(view, failed), S_OK);
    ASSERT_EQ(Listen(view, navigation), S_OK);
    // Two navigations: the process failure must follow the first only, so after both have
    // completed exactly one failure is counted.
    for (const wchar_t* address : {L"https://example.test/1", L"https://example.test/2"}) {
      ASSERT_EQ(view->vtbl->Navigate(view, address), S_OK);
    }
    ASSERT_TRUE(StandInPumpUntil([&] { return navigation.Count() == 2; }));
    // A further pump gives a second failure time to arrive, if one were posted.
    StandInPumpFor(50);
    if (c.processFailedKind < 0) {
      EXPECT_EQ(failed.Count(), 0);
    } else {
      ASSERT_EQ(failed.Count(), 1) << "once, after the first navigation only";
      EXPECT_EQ(failed.events[0].processFailedKind, c.processFailedKind);
      EXPECT_EQ(Journal().processFailuresRaised, 1);
    }
    view->vtbl->Release(view);
  }
}

// Document scripts run on every new document, each counted; a removed one no
// longer runs.
TEST_F(StandInPage, DocumentScriptsRunOnEveryNewDocument) {
  AddScriptHandler& added = Make<AddScriptHandler>();
  ASSERT_EQ(view_->vtbl->AddScriptToExecuteOnDocumentCreated(view_, L"window.a = 1", &added), S_OK);
  // The second add has no handler. It is still counted and its script still runs; only no answer
  // is given.
  ASSERT_EQ(view_->vtbl->AddScriptToExecuteOnDocumentCreated(view_, L"window.b = 2", nullptr), S_OK);
  EXPECT_EQ(added.Count(), 0);
  ASSERT_NO_FATAL_FAILURE(Settle());
  ASSERT_EQ(added.Count(), 1);
  EXPECT_EQ(added.answers[0].code, S_OK);
  ASSERT_TRUE(added.answers[0].hasText);
  // The answer's text is the script's id, used later to remove that script.
  const std::wstring firstId = added.answers[0].text;
  StandInJournal journal = Journal();
  EXPECT_EQ(journal.addScriptCalls, 2);
  EXPECT_STREQ(journal.lastAddedScript.text, L"window.b = 2");
  EXPECT_TRUE(journal.lastAddScriptHandlerWasNull);
  EXPECT_NE(firstId, journal.lastAddedScriptId.text) << "each script its own id";
  EXPECT_EQ(journal.liveDocumentScripts, 2);

  struct Step {
    const char* name;
    std::function<HRESULT()> navigate;
    LONG runs;
  };
  // The journal is read straight after each navigate call, without pumping, so the runs are
  // counted when the navigation is asked. The counts are 2, 2, then 1 after the removal: 5 in all.
  const Step steps[] = {
      {"address", [&] { return view_->vtbl->Navigate(view_, L"https://example.test/"); }, 2},
      {"HTML text", [&] { return view_->vtbl->NavigateToString(view_, L"<p/>"); }, 2},
      {"after one is removed",
       [&] {
         EXPECT_EQ(view_->vtbl->RemoveScriptToExecuteOnDocumentCreated(view_, firstId.c_str()), S_OK);
         return view_->vtbl->Navigate(view_, L"https://example.test/again");
       },
       1},
  };
  LONG total = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_EQ(step.navigate(), S_OK);
    total += step.runs;
    journal = Journal();
    EXPECT_EQ(journal.lastDocumentScriptRuns, step.runs);
    EXPECT_EQ(journal.documentScriptRuns, total);
  }
  EXPECT_EQ(journal.documentsCreated, 3);
  EXPECT_EQ(journal.removeScriptCalls, 1);
  EXPECT_STREQ(journal.lastRemovedScriptId.text, firstId.c_str());
  EXPECT_EQ(journal.liveDocumentScripts, 1);
  // Closing the view takes its remaining document script with it.
  CloseView();
  EXPECT_EQ(Journal().liveDocumentScripts, 0);
}

// A message from the host comes back from the page; the test control makes
// the page post anything, from anywhere.
TEST_F(StandInPage, MessagesGoBothWays) {
  ASSERT_EQ(view_->vtbl->Navigate(view_, L"https://app.example/page"), S_OK);
  MessageHandler& message = Make<MessageHandler>();
  ASSERT_EQ(Listen(view_, message), S_OK);
  struct Case {
    const char* name;
    std::function<HRESULT()> post;
    std::wstring json;
    bool isString;
    std::wstring string;
    std::wstring source;
  };
  // JSON posts come back unchanged, spaces included, and TryGet succeeds only when that JSON is a
  // string, giving its decoded text. A string post comes back as a JSON string literal of the
  // text. Page messages carry the page's address as source unless PostPageMessage is given
  // another.
  const Case cases[] = {
      {"host JSON object", [&] { return view_->vtbl->PostWebMessageAsJson(view_, L"{\"a\":[1,\"b\"]}"); },
       L"{\"a\":[1,\"b\"]}", false, L"", L"https://app.example/page"},
      {"host JSON string", [&] { return view_->vtbl->PostWebMessageAsJson(view_, L" \"t\\u0041\\\"\" "); },
       L" \"t\\u0041\\\"\" ", true, L"tA\"", L"https://app.example/page"},
      {"host text", [&] { return view_->vtbl->PostWebMessageAsString(view_, L"say \"x\"\n"); },
       L"\"say \\\"x\\\"\\n\"", true, L"say \"x\"\n", L"https://app.example/page"},
      {"page, from elsewhere",
       [&] { return client_.PostPageMessage(L"[\"\\\\\", null]", L"https://evil.example/") == 1 ? S_OK : E_FAIL; },
       L"[\"\\\\\", null]", false, L"", L"https://evil.example/"},
      {"page, empty text", [&] { return client_.PostPageMessage(L"") == 1 ? S_OK : E_FAIL; }, L"", false, L"",
       L"https://app.example/page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    message.events.clear();
    {
      RequestMark mark;
      ASSERT_EQ(c.post(), S_OK);
    }
    EXPECT_EQ(message.Count(), 0) << "never inside the request";
    ASSERT_NO_FATAL_FAILURE(Settle());
    ASSERT_EQ(message.Count(), 1);
    const Seen& seen = message.events[0];
    EXPECT_EQ(seen.sender, view_);
    EXPECT_FALSE(seen.insideRequest);
    EXPECT_EQ(seen.json, c.json);
    EXPECT_EQ(seen.isString, c.isString);
    EXPECT_EQ(seen.string, c.string);
    EXPECT_EQ(seen.source, c.source);
    const StandInJournal journal = Journal();
    EXPECT_STREQ(journal.lastPageMessageJson.text, c.json.c_str());
    EXPECT_STREQ(journal.lastPageMessageSource.text, c.source.c_str());
  }
  const StandInJournal journal = Journal();
  // Every host post is echoed back by the page, so the page posted 5 messages: the three host
  // posts and the two sent through the control.
  EXPECT_EQ(journal.postWebMessageAsJsonCalls, 2);
  EXPECT_EQ(journal.postWebMessageAsStringCalls, 1);
  EXPECT_STREQ(journal.lastPostedWebMessage.text, L"say \"x\"\n");
  EXPECT_EQ(journal.pageMessagesPosted, 5);
  EXPECT_EQ(journal.eventsDelivered[kStandInWebMessageReceivedEvent], 5);
}

TEST_F(StandInPage, ProcessFailureReachesItsHandlersOnTheViewsThread) {
  ProcessHandler& process = Make<ProcessHandler>();
  ASSERT_EQ(Listen(view_, process), S_OK);
  LONG fromElsewhere = -1;
  // Views belong to the thread that asked for them, so a raise from a thread with no views reaches
  // 0.
  std::thread([&] { fromElsewhere = client_.RaiseProcessFailed(0); }).join();
  EXPECT_EQ(fromElsewhere, 0) << "only the calling thread's views";
  {
    RequestMark mark;
    // Raised under the mark, but delivered only later from the loop.
    EXPECT_EQ(client_.RaiseProcessFailed(2), 1);
  }
  EXPECT_EQ(process.Count(), 0);
  ASSERT_NO_FATAL_FAILURE(Settle());
  ASSERT_EQ(process.Count(), 1);
  EXPECT_EQ(process.events[0].processFailedKind, 2);
  EXPECT_EQ(process.events[0].sender, view_);
  EXPECT_EQ(Journal().lastProcessFailedKind, 2);
  EXPECT_EQ(view_->vtbl->Navigate(view_, L"https://example.test/"), S_OK) << "the view keeps answering";
}

// Registrations: a token each, removed by that token only; what is left goes
// with the view, and the journal says so.
TEST_F(StandInPage, EventTokensRemoveTheirOwnRegistrationOnly) {
  MessageHandler& first = Make<MessageHandler>();
  MessageHandler& second = Make<MessageHandler>();
  NavigationHandler& navigation = Make<NavigationHandler>();
  ASSERT_EQ(Listen(view_, first), S_OK);
  ASSERT_EQ(Listen(view_, second), S_OK);
  ASSERT_EQ(Listen(view_, navigation), S_OK);
  // Each registration gets its own token value.
  EXPECT_NE(first.token.value, second.token.value);
  StandInJournal journal = Journal();
  EXPECT_EQ(journal.liveEventHandlers[kStandInWebMessageReceivedEvent], 2);
  EXPECT_EQ(journal.liveEventHandlers[kStandInNavigationCompletedEvent], 1);
  EXPECT_EQ(journal.heldHandlers, 3);
  EXPECT_EQ(first.refs, 2);

  struct Removal {
    const char* name;
    std::function<HRESULT()> remove;
    bool found;
  };
  // Every remove returns S_OK; what differs is whether the journal counts it as a removed
  // registration or as an unknown token. Tokens are per event, so the navigation token means
  // nothing to the message event, and a token works only once.
  const Removal removals[] = {
      {"another event's token", [&] { return view_->vtbl->remove_WebMessageReceived(view_, navigation.token); }, false},
      {"a token never given", [&] { return view_->vtbl->remove_WebMessageReceived(view_, EventRegistrationToken{7}); },
       false},
      {"its own token", [&] { return view_->vtbl->remove_WebMessageReceived(view_, first.token); }, true},
      {"its own token again", [&] { return view_->vtbl->remove_WebMessageReceived(view_, first.token); }, false},
  };
  for (const Removal& r : removals) {
    SCOPED_TRACE(r.name);
    const StandInJournal before = Journal();
    EXPECT_EQ(r.remove(), S_OK);
    journal = Journal();
    EXPECT_EQ(journal.eventTokensRemoved[kStandInWebMessageReceivedEvent] -
                  before.eventTokensRemoved[kStandInWebMessageReceivedEvent],
              r.found ? 1 : 0);
    EXPECT_EQ(journal.unknownTokensRemoved - before.unknownTokensRemoved, r.found ? 0 : 1);
  }
  EXPECT_EQ(first.refs, 1) << "a removed registration lets go of its handler";
  EXPECT_EQ(journal.liveEventHandlers[kStandInWebMessageReceivedEvent], 1);
  EXPECT_EQ(journal.liveEventHandlers[kStandInNavigationCompletedEvent], 1);
  EXPECT_EQ(journal.lastRemovedToken, first.token.value);

  // Only second is still registered for messages, so only it hears the posted message.
  ASSERT_EQ(view_->vtbl->PostWebMessageAsJson(view_, L"1"), S_OK);
  ASSERT_NO_FATAL_FAILURE(Settle());
  EXPECT_EQ(first.Count(), 0);
  EXPECT_EQ(second.Count(), 1);
  EXPECT_FALSE(Journal().viewReleasedWithEventHandlers);

  // Closing the view with second and navigation still registered lets go of both and records that
  // the view went with handlers registered.
  CloseView();
  journal = Journal();
  EXPECT_TRUE(journal.viewReleasedWithEventHandlers);
  EXPECT_EQ(journal.eventHandlersReleasedWithView, 2);
  EXPECT_EQ(journal.liveEventHandlers[kStandInWebMessageReceivedEvent], 0);
  EXPECT_EQ(journal.heldHandlers, 0);
  EXPECT_EQ(second.refs, 1);
  EXPECT_EQ(navigation.refs, 1);
}

// The misbehaviour switches reach the page's handlers: each kind of
// delivery under each switch.
TEST_F(StandInPage, MisbehaviourSwitchesCoverThePageHandlers) {
  // kOtherKindOnly turns on invokeTwiceCount but limits misbehaviour to environment Invokes, so
  // the page delivery under test must behave normally.
  enum Misbehaviour { kHold, kTwice, kInside, kNever, kOtherKindOnly };
  const char* const misbehaviourNames[] = {"hold", "twice", "inside", "never", "switch limited to another kind"};
  struct Kind {
    const char* name;
    StandInInvokeKind kind;
    bool isEvent;
  };
  const Kind kinds[] = {
      {"script", kStandInExecuteScriptInvoke, false},
      {"document script", kStandInAddScriptInvoke, false},
      {"navigation completed", kStandInNavigationCompletedInvoke, true},
      {"message", kStandInWebMessageReceivedInvoke, true},
      {"process failed", kStandInProcessFailedInvoke, true},
  };
  for (const Kind& kind : kinds) {
    for (const Misbehaviour misbehaviour : {kHold, kTwice, kInside, kNever, kOtherKindOnly}) {
      SCOPED_TRACE(std::string(kind.name) + ", " + misbehaviourNames[misbehaviour]);
      // Each case gets a fresh view. CloseView can run again after a kNever case has already
      // closed the view.
      CloseView();
      // The last case's switches, left for other kinds, must not reach this view's creation.
      client_.Reset();
      ASSERT_NO_FATAL_FAILURE(OpenView());
      // A second Reset clears the records of opening, so heldCount, neverAnswered and the other
      // counts cover only this case's delivery.
      client_.Reset();
      ScriptHandler& script = Make<ScriptHandler>();
      AddScriptHandler& added = Make<AddScriptHandler>();
      NavigationHandler& navigation = Make<NavigationHandler>();
      MessageHandler& message = Make<MessageHandler>();
      ProcessHandler& process = Make<ProcessHandler>();
      ASSERT_EQ(Listen(view_, navigation), S_OK);
      ASSERT_EQ(Listen(view_, message), S_OK);
      ASSERT_EQ(Listen(view_, process), S_OK);

      StandInConfig config{};
      // Invoke kinds are bit positions: the one bit set names the kind the switches act on.
      config.misbehaveKinds = 1L << (misbehaviour == kOtherKindOnly ? kStandInEnvironmentInvoke : kind.kind);
      config.holdCompletions = misbehaviour == kHold;
      config.invokeTwiceCount = misbehaviour == kTwice || misbehaviour == kOtherKindOnly ? 1 : 0;
      config.invokeInsideRequestCount = misbehaviour == kInside ? 1 : 0;
      config.neverAnswerCount = misbehaviour == kNever ? 1 : 0;
      client_.Configure(config);

      // refs is set only for the two completion kinds. For the three events, refs stays empty and
      // the final refs check is skipped.
      std::function<int()> count;
      std::function<LONG()> refs;
      HRESULT hr = E_UNEXPECTED;
      {
        RequestMark mark;
        switch (kind.kind) {
          case kStandInExecuteScriptInvoke:
            hr = view_->vtbl->ExecuteScript(view_, L"1", &script);
            count = [&] { return script.Count(); };
            refs = [&] { return script.refs; };
            break;
          case kStandInAddScriptInvoke:
            hr = view_->vtbl->AddScriptToExecuteOnDocumentCreated(view_, L"1", &added);
            count = [&] { return added.Count(); };
            refs = [&] { return added.refs; };
            break;
          case kStandInNavigationCompletedInvoke:
            hr = view_->vtbl->Navigate(view_, L"https://example.test/");
            count = [&] { return navigation.Count(); };
            break;
          case kStandInWebMessageReceivedInvoke:
            hr = view_->vtbl->PostWebMessageAsJson(view_, L"1");
            count = [&] { return message.Count(); };
            break;
          default:
            hr = client_.RaiseProcessFailed(1) == 1 ? S_OK : E_FAIL;
            count = [&] { return process.Count(); };
            break;
        }
      }
      ASSERT_EQ(hr, S_OK);
      // Only kInside delivers before the request returns; under every other misbehaviour nothing
      // has arrived yet.
      EXPECT_EQ(count(), misbehaviour == kInside ? 1 : 0);
      ASSERT_NO_FATAL_FAILURE(Settle());
      // Settle returns with held Invokes still pending; the extra pump gives any further delivery
      // time to arrive.
      StandInPumpFor(50);
      StandInJournal journal = Journal();
      switch (misbehaviour) {
        case kHold: {
          EXPECT_EQ(count(), 0);
          ASSERT_EQ(journal.heldCount, 1);
          EXPECT_EQ(journal.held[0].kind, kind.kind);
          // Releasing the held ticket lets the delivery go ahead, and the next Settle dispatches
          // it.
          EXPECT_EQ(client_.ReleaseHeld(journal.held[0].ticket), S_OK);
          ASSERT_NO_FATAL_FAILURE(Settle());
          EXPECT_EQ(count(), 1);
          break;
        }
        case kTwice:
          EXPECT_EQ(count(), 2);
          EXPECT_TRUE(StandInClient::LastInvoke(journal).repeated);
          break;
        case kInside:
          EXPECT_EQ(count(), 1);
          EXPECT_TRUE(journal.invokeDuringRequest);
          break;
        case kNever:
          EXPECT_EQ(count(), 0);
          EXPECT_EQ(journal.neverAnswered, 1);
          // A completion handler stays held while unanswered. It is released without ever being
          // invoked when the view goes.
          if (!kind.isEvent) {
            EXPECT_EQ(journal.unansweredHeld, 1);
            EXPECT_EQ(refs(), 2) << "kept";
            CloseView();
            journal = Journal();
            EXPECT_EQ(journal.unansweredHeld, 0);
            EXPECT_EQ(refs(), 1) << "released, never invoked, when the view goes";
            EXPECT_EQ(count(), 0);
          }
          break;
        case kOtherKindOnly:
          EXPECT_EQ(count(), 1);
          EXPECT_EQ(journal.invokeDuringRequest, FALSE);
          break;
      }
      // Skipped after a kNever completion case has closed the view, since view_ is null then.
      if (refs && view_ != nullptr) {
        EXPECT_EQ(refs(), 1) << "the completion's handler is let go after its answer";
      }
    }
  }
}

// Held completions are released in the order a test chooses, whether they
// come through the message loop or from the stand-in's own thread.
TEST_F(StandInPage, HeldScriptCompletionsArriveInTheOrderReleased) {
  for (const bool elsewhere : {false, true}) {
    SCOPED_TRACE(elsewhere ? "from the stand-in's thread" : "through the message loop");
    client_.Reset();
    StandInConfig config{};
    config.holdCompletions = TRUE;
    config.deliverElsewhereKinds = elsewhere ? 1L << kStandInExecuteScriptInvoke : 0;
    client_.Configure(config);
    ScriptHandler& script = Make<ScriptHandler>();
    for (const wchar_t* text : {L"first", L"second", L"third"}) {
      ASSERT_EQ(view_->vtbl->ExecuteScript(view_, text, &script), S_OK);
    }
    const StandInJournal journal = Journal();
    ASSERT_EQ(journal.heldCount, 3);
    // Released in the order third, first, second, which is the order the answers must show.
    for (const int index : {2, 0, 1}) EXPECT_EQ(client_.ReleaseHeld(journal.held[index].ticket), S_OK);
    if (elsewhere) {
      ASSERT_TRUE(WaitWithoutPumping([&] { return Journal().deliveredElsewhere == 3; }));
    } else {
      ASSERT_NO_FATAL_FAILURE(Settle());
    }
    ASSERT_EQ(script.Count(), 3);
    EXPECT_EQ(script.answers[0].text, L"\"third\"");
    EXPECT_EQ(script.answers[1].text, L"\"first\"");
    EXPECT_EQ(script.answers[2].text, L"\"second\"");
    for (const ScriptHandler::Answer& answer : script.answers) {
      EXPECT_EQ(answer.thread == GetCurrentThreadId(), !elsewhere);
    }
  }
}

// Chosen kinds come from a thread of the stand-in's own while the requesting
// thread dispatches nothing; the kinds not chosen still wait for its loop.
TEST_F(StandInPage, ChosenKindsAreDeliveredFromAThreadOfTheStandInsOwn) {
  ScriptHandler& script = Make<ScriptHandler>();
  AddScriptHandler& added = Make<AddScriptHandler>();
  NavigationHandler& navigation = Make<NavigationHandler>();
  MessageHandler& message = Make<MessageHandler>();
  ProcessHandler& process = Make<ProcessHandler>();
  ASSERT_EQ(Listen(view_, navigation), S_OK);
  ASSERT_EQ(Listen(view_, message), S_OK);
  ASSERT_EQ(Listen(view_, process), S_OK);
  struct Case {
    const char* name;
    StandInInvokeKind kind;
    std::function<HRESULT()> start;
    std::function<std::vector<DWORD>()> threads;  // of every answer or event so far
    std::function<LONG()> refs;                   // completions only
  };
  const Case cases[] = {
      {"script", kStandInExecuteScriptInvoke, [&] { return view_->vtbl->ExecuteScript(view_, L"1", &script); },
       [&] {
         std::vector<DWORD> threads;
         for (const auto& answer : script.answers) threads.push_back(answer.thread);
         return threads;
       },
       [&] { return script.refs; }},
      {"document script", kStandInAddScriptInvoke,
       [&] { return view_->vtbl->AddScriptToExecuteOnDocumentCreated(view_, L"1", &added); },
       [&] {
         std::vector<DWORD> threads;
         for (const auto& answer : added.answers) threads.push_back(answer.thread);
         return threads;
       },
       [&] { return added.refs; }},
      {"navigation completed", kStandInNavigationCompletedInvoke,
       [&] { return view_->vtbl->Navigate(view_, L"https://example.test/"); },
       [&] {
         std::vector<DWORD> threads;
         for (const Seen& seen : navigation.events) threads.push_back(seen.thread);
         return threads;
       }},
      {"message", kStandInWebMessageReceivedInvoke, [&] { return view_->vtbl->PostWebMessageAsJson(view_, L"1"); },
       [&] {
         std::vector<DWORD> threads;
         for (const Seen& seen : message.events) threads.push_back(seen.thread);
         return threads;
       }},
      {"process failed", kStandInProcessFailedInvoke,
       [&] { return client_.RaiseProcessFailed(1) == 1 ? S_OK : E_FAIL; },
       [&] {
         std::vector<DWORD> threads;
         for (const Seen& seen : process.events) threads.push_back(seen.thread);
         return threads;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client_.Reset();
    StandInConfig config{};
    config.deliverElsewhereKinds = 1L << c.kind;
    client_.Configure(config);
    ASSERT_EQ(c.start(), S_OK);
    // Waits without pumping, so the single delivery must come from another thread.
    ASSERT_TRUE(WaitWithoutPumping([&] { return Journal().deliveredElsewhere == 1; }));
    const std::vector<DWORD> threads = c.threads();
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(threads[0], GetCurrentThreadId());
    const StandInJournal journal = Journal();
    EXPECT_EQ(StandInClient::LastInvoke(journal).kind, c.kind);
    EXPECT_EQ(StandInClient::LastInvoke(journal).threadId, threads[0]) << "the record names the thread";
    EXPECT_EQ(journal.pendingInvokes, 0);
    EXPECT_EQ(journal.messageWindows, 0) << "nothing waits for this thread's loop";
    if (c.refs) {
      EXPECT_EQ(c.refs(), 1) << "let go after its answer";
    }
  }

  // A kind not chosen waits for the requesting thread's loop.
  StandInConfig config{};
  config.deliverElsewhereKinds = 1L << kStandInNavigationCompletedInvoke;
  client_.Configure(config);
  ASSERT_EQ(view_->vtbl->ExecuteScript(view_, L"2", &script), S_OK);
  // With only navigation chosen, a script answer cannot arrive within 100 ms without pumping.
  // Settle then delivers it on this thread.
  EXPECT_FALSE(WaitWithoutPumping([&] { return script.Count() == 2; }, 100));
  ASSERT_NO_FATAL_FAILURE(Settle());
  ASSERT_EQ(script.Count(), 2);
  EXPECT_EQ(script.answers[1].thread, GetCurrentThreadId());
}

// While keepHandlers is set, every reference the stand-in would give back
// stays with it, until a test releases them all on a thread of its choosing,
// in the order they were kept.
TEST_F(StandInPage, KeptHandlersGoOnlyWhenReleasedOnTheCallingThread) {
  const auto canUnload = reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)()>(
      reinterpret_cast<void*>(GetProcAddress(client_.Module(), "DllCanUnloadNow")));
  ASSERT_NE(canUnload, nullptr);
  ScriptHandler& answered = Make<ScriptHandler>();
  MessageHandler& removed = Make<MessageHandler>();
  NavigationHandler& leftRegistered = Make<NavigationHandler>();
  ASSERT_EQ(Listen(view_, removed), S_OK);
  ASSERT_EQ(Listen(view_, leftRegistered), S_OK);
  StandInConfig config{};
  config.keepHandlers = TRUE;
  config.releaseHandlersLateMs = 50;  // keeping wins
  client_.Configure(config);

  ASSERT_EQ(view_->vtbl->ExecuteScript(view_, L"1", &answered), S_OK);
  ASSERT_NO_FATAL_FAILURE(Settle());
  ASSERT_EQ(answered.Count(), 1);
  ASSERT_EQ(view_->vtbl->remove_WebMessageReceived(view_, removed.token), S_OK);
  CloseView();  // with leftRegistered still registered

  StandInJournal journal = Journal();
  // Three references are kept: the answered script's, the removed message handler's, and the one
  // for the handler still registered when the view closed.
  EXPECT_EQ(journal.keptHandlers, 3);
  EXPECT_EQ(journal.handlersKept, 3);
  EXPECT_EQ(journal.heldHandlers, 3);
  EXPECT_EQ(journal.lateReleasesPending, 0);
  EXPECT_EQ(canUnload(), S_FALSE) << "a kept reference is released by the module's code";
  // Turning the switch off releases nothing; the references wait for ReleaseKeptHandlers.
  client_.Configure(StandInConfig{});
  StandInPumpFor(100);
  EXPECT_EQ(answered.refs, 2) << "turning the switch off releases nothing";
  EXPECT_EQ(removed.refs, 2);
  EXPECT_EQ(leftRegistered.refs, 2);

  LONG released = -1;
  DWORD releaser = 0;
  // Released all at once on a thread of the test's choosing. Each handler's releaseThread must be
  // that thread, and the releaseNumber order must match the order kept.
  std::thread([&] {
    releaser = GetCurrentThreadId();
    released = client_.ReleaseKeptHandlers();
  }).join();
  EXPECT_EQ(released, 3);
  EXPECT_EQ(answered.refs, 1);
  EXPECT_EQ(removed.refs, 1);
  EXPECT_EQ(leftRegistered.refs, 1);
  EXPECT_EQ(answered.releaseThread, releaser);
  EXPECT_EQ(removed.releaseThread, releaser);
  EXPECT_EQ(leftRegistered.releaseThread, releaser);
  EXPECT_LT(answered.releaseNumber, removed.releaseNumber) << "in the order kept";
  EXPECT_LT(removed.releaseNumber, leftRegistered.releaseNumber);
  journal = Journal();
  EXPECT_EQ(journal.keptHandlers, 0);
  EXPECT_EQ(journal.heldHandlers, 0);
  // A second call finds nothing left and returns 0.
  EXPECT_EQ(client_.ReleaseKeptHandlers(), 0);
  EXPECT_TRUE(StandInPumpUntil([&] { return canUnload() == S_OK; }));
}

// Late releases cover the page's handlers: a script's after its answer, an
// event handler's after its token is removed.
TEST_F(StandInPage, PageHandlersAreReleasedLateFromAnotherThread) {
  ScriptHandler& script = Make<ScriptHandler>();
  MessageHandler& message = Make<MessageHandler>();
  ASSERT_EQ(Listen(view_, message), S_OK);
  StandInConfig config{};
  config.releaseHandlersLateMs = 100;
  client_.Configure(config);
  ASSERT_EQ(view_->vtbl->ExecuteScript(view_, L"1", &script), S_OK);
  ASSERT_NO_FATAL_FAILURE(Settle());
  ASSERT_EQ(script.Count(), 1);
  ASSERT_EQ(view_->vtbl->remove_WebMessageReceived(view_, message.token), S_OK);
  EXPECT_EQ(script.refs, 2);
  EXPECT_EQ(message.refs, 2);
  // Both releases wait out the 100 ms delay, so both handlers are still held right after.
  EXPECT_EQ(Journal().lateReleasesPending, 2);
  EXPECT_EQ(Journal().heldHandlers, 2);
  const ULONGLONG deadline = GetTickCount64() + 5000;
  while ((script.refs != 1 || message.refs != 1) && GetTickCount64() < deadline) Sleep(10);
  EXPECT_EQ(script.refs, 1);
  EXPECT_EQ(message.refs, 1);
  EXPECT_NE(script.releaseThread, GetCurrentThreadId());
  EXPECT_NE(message.releaseThread, GetCurrentThreadId());
}

// The calls the page's host makes fail as configured, and a refused call
// raises nothing.
TEST_F(StandInPage, ConfiguredFailuresOfThePageCalls) {
  NavigationHandler& navigation = Make<NavigationHandler>();
  MessageHandler& message = Make<MessageHandler>();
  ASSERT_EQ(Listen(view_, navigation), S_OK);
  ASSERT_EQ(Listen(view_, message), S_OK);
  Controller* const control = controller_.kept;
  ProcessHandler& process = Make<ProcessHandler>();
  struct Case {
    const char* name;
    HRESULT StandInConfig::*field;
    std::function<HRESULT()> call;
  };
  // field points at the one HRESULT member a case sets; two cases share postWebMessageResult.
  // Settle after each call shows a refused call leaves no Invoke to deliver.
  const Case cases[] = {
      {"NavigateToString", &StandInConfig::navigateToStringResult,
       [&] { return view_->vtbl->NavigateToString(view_, L"<p/>"); }},
      {"AddScriptToExecuteOnDocumentCreated", &StandInConfig::addScriptResult,
       [&] { return view_->vtbl->AddScriptToExecuteOnDocumentCreated(view_, L"1", nullptr); }},
      {"PostWebMessageAsJson", &StandInConfig::postWebMessageResult,
       [&] { return view_->vtbl->PostWebMessageAsJson(view_, L"1"); }},
      {"PostWebMessageAsString", &StandInConfig::postWebMessageResult,
       [&] { return view_->vtbl->PostWebMessageAsString(view_, L"1"); }},
      {"put_IsVisible", &StandInConfig::putIsVisibleResult, [&] { return control->vtbl->put_IsVisible(control, FALSE); }},
      {"MoveFocus", &StandInConfig::moveFocusResult, [&] { return control->vtbl->MoveFocus(control, 1); }},
      {"add_ProcessFailed", &StandInConfig::addEventHandlerResult, [&] { return Listen(view_, process); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandInConfig config{};
    // Writes E_ACCESSDENIED into that one member of a fresh config, so only that call fails.
    config.*c.field = E_ACCESSDENIED;
    client_.Configure(config);
    EXPECT_EQ(c.call(), E_ACCESSDENIED);
    ASSERT_NO_FATAL_FAILURE(Settle());
  }
  const StandInJournal journal = Journal();
  // No refused call led to a navigation, message, document or process registration, and the
  // process handler was never held.
  EXPECT_EQ(navigation.Count() + message.Count(), 0);
  EXPECT_EQ(journal.documentsCreated, 0);
  EXPECT_EQ(journal.liveDocumentScripts, 0);
  EXPECT_EQ(journal.liveEventHandlers[kStandInProcessFailedEvent], 0);
  EXPECT_EQ(process.refs, 1);
  // The view starts visible, so a refused put_IsVisible(FALSE) must leave get_IsVisible at TRUE.
  BOOL visible = FALSE;
  EXPECT_EQ(control->vtbl->get_IsVisible(control, &visible), S_OK);
  EXPECT_TRUE(visible) << "a refused put_IsVisible changes nothing";
}

TEST_F(StandInPage, VisibilityAndFocusReachTheViewWindow) {
  // Replaces the fixture's view with one whose controller has a real parent, so a view window
  // exists. view_ stays null, so TearDown's CloseView has only the controller and environment to
  // drop.
  CloseView();
  ParentWindow parent;
  ASSERT_NE(parent.Get(), nullptr);
  ASSERT_NO_FATAL_FAILURE(MakeController(environment_, controller_, parent.Get()));
  Controller* const control = controller_.kept;
  const HWND window = Journal().lastViewWindow;
  ASSERT_NE(window, nullptr);
  struct Case {
    BOOL visible;
    INT32 focusReason;
  };
  // Visibility alternates with a new focus reason each time, and the window's own visibility must
  // follow put_IsVisible.
  for (const Case& c : {Case{FALSE, 0}, Case{TRUE, 1}, Case{FALSE, 2}}) {
    SCOPED_TRACE(c.visible);
    EXPECT_EQ(control->vtbl->put_IsVisible(control, c.visible), S_OK);
    EXPECT_EQ(IsWindowVisible(window) != FALSE, c.visible != FALSE);
    BOOL reported = -1;
    EXPECT_EQ(control->vtbl->get_IsVisible(control, &reported), S_OK);
    EXPECT_EQ(reported, c.visible);
    EXPECT_EQ(control->vtbl->MoveFocus(control, c.focusReason), S_OK);
    const StandInJournal journal = Journal();
    EXPECT_EQ(journal.lastIsVisible, c.visible);
    EXPECT_EQ(journal.lastMoveFocusReason, c.focusReason);
  }
  EXPECT_EQ(Journal().putIsVisibleCalls, 3);
  EXPECT_EQ(Journal().moveFocusCalls, 3);
  // Dropped here, before the local parent is destroyed at the end of the body, so the view window
  // goes with its controller rather than with its parent.
  controller_.Drop();
}

// The creation export can answer its handler inside the call and still fail:
// the handler hears once, before the call returns, and is let go by then.
TEST_F(StandInRuntime, AnswersInsideTheExportThenFails) {
  struct Case {
    const char* name;
    StandInConfig config;
    HRESULT returned;
    int invokes;  // made inside the call
    HRESULT reported;
    bool object;
  };
  // Builds a config that answers the next export call inside that call and then returns result.
  const auto answerThenFail = [](HRESULT result) {
    StandInConfig c{};
    c.exportAnswerThenFailCount = 1;
    c.exportAnswerThenFailResult = result;
    return c;
  };
  // invokes is 0 only when the immediate failure switch wins. In that case reported is never
  // checked, and code keeps its initial E_UNEXPECTED.
  const Case cases[] = {
      {"a usable environment by default", answerThenFail(E_ABORT), E_ABORT, 1, S_OK, true},
      {"a success code counts as failure", answerThenFail(S_FALSE), E_FAIL, 1, S_OK, true},
      {"what the environment switches say",
       [&] {
         StandInConfig c = answerThenFail(E_ACCESSDENIED);
         c.environmentReportFailCount = 1;
         c.environmentReportResult = E_NOINTERFACE;
         return c;
       }(),
       E_ACCESSDENIED, 1, E_NOINTERFACE, false},
      {"late release and keeping do not apply",
       [&] {
         StandInConfig c = answerThenFail(E_ABORT);
         c.releaseHandlersLateMs = 200;
         c.keepHandlers = TRUE;
         return c;
       }(),
       E_ABORT, 1, S_OK, true},
      {"failing at once comes first",
       [&] {
         StandInConfig c = answerThenFail(E_ABORT);
         c.exportFailCount = 1;
         c.exportFailResult = E_OUTOFMEMORY;
         return c;
       }(),
       E_OUTOFMEMORY, 0, E_UNEXPECTED, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client_.Reset();
    client_.Configure(c.config);
    EnvironmentHandler handler;
    EXPECT_EQ(Create(&handler), c.returned);
    EXPECT_EQ(handler.invokes, c.invokes);
    EXPECT_EQ(handler.refs, 1) << "nothing of the handler is held once the call returned";
    StandInJournal journal = Journal();
    EXPECT_EQ(StandInClient::LastExport(journal).result, c.returned);
    EXPECT_EQ(journal.heldHandlers, 0);
    EXPECT_EQ(journal.keptHandlers, 0);
    EXPECT_EQ(journal.lateReleasesPending, 0);
    EXPECT_EQ(journal.pendingInvokes, 0);
    EXPECT_EQ(journal.messageWindows, 0);
    if (c.invokes == 1) {
      EXPECT_TRUE(handler.calledInsideRequest);
      EXPECT_EQ(handler.code, c.reported);
      EXPECT_EQ(handler.gotObject, c.object);
      EXPECT_TRUE(journal.invokeDuringRequest);
      EXPECT_EQ(StandInClient::LastInvoke(journal).errorCode, c.reported);
    }
    handler.Drop();
    EXPECT_EQ(Journal().liveEnvironments, 0);
    StandInPumpFor(20);
    EXPECT_EQ(handler.invokes, c.invokes) << "never answered again";
  }

  // Used up one by one: the next call is answered later, as usual.
  client_.Configure(answerThenFail(E_ABORT));
  EnvironmentHandler first(/*keep=*/false);
  EnvironmentHandler second(/*keep=*/false);
  // first uses up the count of 1 and is answered inside its call; second is answered later from
  // the loop.
  EXPECT_EQ(Create(&first), E_ABORT);
  ASSERT_EQ(Create(&second), S_OK);
  EXPECT_EQ(second.invokes, 0);
  ASSERT_TRUE(PumpUntilInvoked(second));
  EXPECT_FALSE(second.calledInsideRequest);
}

// Creations, too, can come from the stand-in's own thread, even when the
// thread that asked has ended; a controller's view window still belongs to
// the thread that asked for it.
TEST_F(StandInRuntime, DeliversCreationsFromItsOwnThreadAfterTheRequesterEnded) {
  ParentWindow parent;
  ASSERT_NE(parent.Get(), nullptr);
  StandInConfig config{};
  config.deliverElsewhereKinds = (1L << kStandInEnvironmentInvoke) | (1L << kStandInControllerInvoke);
  client_.Configure(config);

  EnvironmentHandler environment;
  DWORD requester = 0;
  std::thread([&] {
    requester = GetCurrentThreadId();
    EXPECT_EQ(Create(&environment), S_OK);
  }).join();
  ASSERT_TRUE(WaitWithoutPumping([&] { return Journal().deliveredElsewhere == 1; }));
  EXPECT_EQ(environment.invokes, 1);
  EXPECT_NE(environment.thread, requester);
  EXPECT_NE(environment.thread, GetCurrentThreadId());
  EXPECT_EQ(StandInClient::LastInvoke(Journal()).threadId, environment.thread);
  ASSERT_NE(environment.kept, nullptr);

  ControllerHandler controller;
  ASSERT_EQ(AskController(environment.kept, &controller, parent.Get()), S_OK);
  // Read before waiting: the view window already exists when the controller request returns, made
  // on this thread, which asked for it.
  const HWND view = Journal().lastViewWindow;
  ASSERT_TRUE(WaitWithoutPumping([&] { return Journal().deliveredElsewhere == 2; }));
  EXPECT_EQ(controller.invokes, 1);
  EXPECT_NE(controller.thread, GetCurrentThreadId());
  ASSERT_NE(controller.kept, nullptr);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(GetParent(view), parent.Get());
  EXPECT_EQ(GetWindowThreadProcessId(view, nullptr), GetCurrentThreadId());
  EXPECT_EQ(Journal().messageWindows, 0);

  controller.Drop();
  environment.Drop();
  const StandInJournal journal = Journal();
  EXPECT_FALSE(IsWindow(view));
  EXPECT_EQ(journal.liveControllers, 0);
  EXPECT_EQ(journal.liveEnvironments, 0);
  EXPECT_EQ(journal.heldHandlers, 0);
}

// Several creations at once: one environment asked for several controllers
// before any is answered, on several threads together, each answer on its own
// requesting thread and each controller with a window of its own. The
// control exports' targeted forms reach exactly the view they name.
TEST_F(StandInRuntime, ServesSeveralViewsAtOnceEachOnItsOwnThread) {
  constexpr int kThreads = 3;
  constexpr int kViews = 2;  // per environment
  std::atomic<int> arrived{0};
  // Each thread runs this whole body with its own handlers, parents and controllers. Destruction
  // runs in reverse declaration order, so controllers go before their parent windows and event
  // handlers outlive the views.
  const auto serveOneThread = [&] {
    const DWORD self = GetCurrentThreadId();
    ProcessHandler process[kViews];
    MessageHandler message[kViews];
    ParentWindow parents[kViews];
    EnvironmentHandler environment;
    ControllerHandler controllers[kViews];
    View* views[kViews] = {};
    // Every thread asks at the same moment.
    ++arrived;
    while (arrived.load() < kThreads) Sleep(1);

    // Once all threads have arrived, each asks for its environment, and each answer must land on
    // the thread that asked.
    ASSERT_EQ(Create(&environment), S_OK);
    ASSERT_TRUE(PumpUntilInvoked(environment));
    EXPECT_EQ(environment.thread, self);
    // Both controllers are requested before either is answered.
    for (int i = 0; i < kViews; ++i) ASSERT_EQ(AskController(environment.kept, &controllers[i], parents[i].Get()), S_OK);
    ASSERT_TRUE(StandInPumpUntil([&] { return controllers[0].invokes == 1 && controllers[1].invokes == 1; }));
    // Finds this thread's creation by matching the thread id recorded with each kept export call.
    LONG creation = 0;
    const StandInJournal journal = Journal();
    for (int i = 0; i < StandInKept(journal.exportCalls); ++i) {
      if (journal.exports[i].threadId == self) creation = journal.exports[i].creation;
    }
    ASSERT_NE(creation, 0);
    for (int i = 0; i < kViews; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(controllers[i].thread, self);
      ASSERT_NE(controllers[i].kept, nullptr);
      // The parent's only child must be the one view window, owned by this thread.
      const HWND window = GetWindow(parents[i].Get(), GW_CHILD);
      ASSERT_NE(window, nullptr);
      EXPECT_EQ(GetWindow(window, GW_HWNDNEXT), nullptr) << "one view window per controller";
      EXPECT_EQ(GetWindowThreadProcessId(window, nullptr), self);
      ASSERT_EQ(controllers[i].kept->vtbl->get_CoreWebView2(controllers[i].kept, &views[i]), S_OK);
      ASSERT_EQ(Listen(views[i], process[i]), S_OK);
      ASSERT_EQ(Listen(views[i], message[i]), S_OK);
    }
    // Targeted raises and posts go by controller with creation 0, and by creation and view. A post
    // to every view of a creation reaches 2 here. A window that is no view reaches 0, and so does
    // a creation that does not exist. View 0 thus gets two messages and view 1 one.
    EXPECT_EQ(client_.RaiseProcessFailedOn(0, controllers[0].kept, 1), 1) << "by its controller";
    EXPECT_EQ(client_.RaiseProcessFailedOn(creation, views[1], 2), 1) << "by its view and creation";
    EXPECT_EQ(client_.PostPageMessageTo(creation, nullptr, L"\"both\""), kViews) << "every view of one creation";
    EXPECT_EQ(client_.PostPageMessageTo(0, parents[0].Get(), L"1"), 0) << "no view";
    EXPECT_EQ(client_.PostPageMessageTo(creation, views[0], L"\"one\""), 1);
    EXPECT_EQ(client_.PostPageMessageTo(creation + 100000, nullptr, L"1"), 0) << "no such creation";
    ASSERT_TRUE(StandInPumpUntil([&] {
      return process[0].Count() == 1 && process[1].Count() == 1 && message[0].Count() == 2 && message[1].Count() == 1;
    }));
    StandInPumpFor(50);
    EXPECT_EQ(process[0].Count(), 1);
    EXPECT_EQ(process[1].Count(), 1);
    EXPECT_EQ(message[0].Count(), 2);
    EXPECT_EQ(message[1].Count(), 1);
    EXPECT_EQ(process[0].events[0].sender, views[0]);
    EXPECT_EQ(process[0].events[0].processFailedKind, 1);
    EXPECT_EQ(process[1].events[0].sender, views[1]);
    EXPECT_EQ(process[1].events[0].processFailedKind, 2);
    EXPECT_EQ(message[1].events[0].json, L"\"both\"");
    for (View* view : views) {
      if (view != nullptr) view->vtbl->Release(view);
    }
  };
  // Each joined thread has dropped everything, so the journal's live counts are back to zero.
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(serveOneThread);
  for (std::thread& thread : threads) thread.join();
  const StandInJournal journal = Journal();
  EXPECT_EQ(journal.exportCalls, kThreads);
  EXPECT_EQ(journal.controllerCalls, kThreads * kViews);
  EXPECT_EQ(journal.liveControllers, 0);
  EXPECT_EQ(journal.liveViews, 0);
  EXPECT_EQ(journal.liveViewWindows, 0);
  EXPECT_EQ(journal.heldHandlers, 0);
}

// A pending controller request keeps its environment alive after the caller's own reference goes.
// The environment leaves once the request has been answered.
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

// Failure is checked before the null handler, so each of the ten calls returns E_FAIL. The history
// keeps only the newest calls: entry i holds kind i+2, so kinds 0 and 1 have fallen out.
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

// A folder of capacity+10 characters is stored cut to capacity-1 characters plus its terminator,
// while length keeps the full count.
TEST_F(StandInRuntime, LongTextsAreCutButTheirLengthIsKept) {
  const std::wstring folder(kStandInTextCapacity + 10, L'a');
  EnvironmentHandler handler;
  ASSERT_EQ(Create(&handler, folder.c_str()), S_OK);
  const StandInExportCall call = StandInClient::LastExport(Journal());
  EXPECT_EQ(call.userDataFolder.length, folder.size());
  EXPECT_EQ(std::wstring(call.userDataFolder.text), folder.substr(0, kStandInTextCapacity - 1));
  ASSERT_TRUE(PumpUntilInvoked(handler));
}

// DllCanUnloadNow answers S_OK only with no Invoke pending and no object alive.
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
  // Declared outside the block so it outlives the test's own load of the module.
  EnvironmentHandler handler;
  {
    HMODULE module = LoadLibraryW(path.c_str());
    ASSERT_NE(module, nullptr);
    auto create = CreationExport(module);
    ASSERT_EQ(create(true, 0, nullptr, nullptr, &handler), S_OK);
    // The test's own load is freed at once; from here on only the module's hold on itself keeps it
    // loaded.
    FreeLibrary(module);
  }
  EXPECT_TRUE(IsLoaded(path)) << "an Invoke is pending";
  ASSERT_TRUE(PumpUntilInvoked(handler));
  ASSERT_NE(handler.kept, nullptr);
  StandInPumpFor(200);
  EXPECT_TRUE(IsLoaded(path)) << "the caller holds an environment";

  handler.Drop();
  // Dropping the environment leaves the module idle, and pumping lets it unload itself.
  EXPECT_TRUE(StandInPumpUntil([&] { return !IsLoaded(path); }, 5000)) << "the module should unload once idle";
}

// Two stand-in files loaded at once are two runtimes, each with its own
// windows and journal.
TEST(StandInVariants, TwoLoadedAtOnceEachReport) {
  // Two different files, so the loads do not share a module. Each has its own journal and records
  // only its own export call.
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
  // no_export lacks the creation export and no_unload lacks DllCanUnloadNow. The journal reports
  // the variant name and the path it was loaded from, which is compared regardless of case.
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
  // The module must not already be loaded, or the final check could not see it unload.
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
    // A 100 ms late release keeps DllCanUnloadNow at S_FALSE after the environment is dropped,
    // until the handler is let go.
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
