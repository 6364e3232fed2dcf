// A host of several views, as the tests of the handle API see it: the
// handle exports of the built DLL, a log per view of what its callbacks saw
// (on which thread, and whether inside a call of the host's), threads of the
// host's own with a message loop, the thread's COM apartment as the host can
// observe it, and the library's windows.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "include/norvale_webview2.h"
#include "tests/e2e/stand_in_host.h"

namespace testing_support {

// A scratch tag of its own for each test of a process: a stand-in still
// loaded from an earlier test's folder (it lets go of itself a while after
// it became idle, or never, when a test left its objects behind on purpose)
// does not keep the next test from installing its own.
inline std::wstring FreshTag(const std::wstring& base) {
  static int tests = 0;
  return base + L"-" + std::to_wstring(++tests);
}

// How deep the calling thread is inside the host's own calls into the
// library. A callback that finds it above 0 ran inside the call that caused
// it.
inline int& HostCallDepth() {
  static thread_local int depth = 0;
  return depth;
}

struct HostCall {
  HostCall() { ++HostCallDepth(); }
  ~HostCall() { --HostCallDepth(); }
  HostCall(const HostCall&) = delete;
  HostCall& operator=(const HostCall&) = delete;
};

// The handle exports of a loaded norvale_webview2.dll. Every call counts as
// a call of the host's for the callbacks' checks.
class ViewApi {
 public:
  explicit ViewApi(HMODULE module) {
    Resolve(module, "webview2_view_create", create_);
    Resolve(module, "webview2_view_destroy", destroy_);
    Resolve(module, "webview2_view_navigate", navigate_);
    Resolve(module, "webview2_view_navigate_to_string", navigateToString_);
    Resolve(module, "webview2_view_execute_script", executeScript_);
    Resolve(module, "webview2_view_post_message", postMessage_);
    Resolve(module, "webview2_view_set_bounds", setBounds_);
    Resolve(module, "webview2_view_set_visible", setVisible_);
    Resolve(module, "webview2_view_focus", focus_);
    Resolve(module, "webview2_view_dispatch", dispatch_);
    Resolve(module, "webview2_create_with_options", createDefault_);
    Resolve(module, "webview2_destroy", destroyDefault_);
    Resolve(module, "webview2_navigate", navigateDefault_);
  }

  bool Ok() const {
    return create_ && destroy_ && navigate_ && navigateToString_ && executeScript_ && postMessage_ && setBounds_ &&
           setVisible_ && focus_ && dispatch_ && createDefault_ && destroyDefault_ && navigateDefault_;
  }

  HRESULT Create(HWND window, const wchar_t* url, const webview2_options* options, webview2_view* view) const {
    HostCall call;
    return create_(window, url, options, view);
  }
  HRESULT Destroy(webview2_view view) const {
    HostCall call;
    return destroy_(view);
  }
  HRESULT Navigate(webview2_view view, const wchar_t* url) const {
    HostCall call;
    return navigate_(view, url);
  }
  HRESULT NavigateToString(webview2_view view, const wchar_t* html) const {
    HostCall call;
    return navigateToString_(view, html);
  }
  HRESULT ExecuteScript(webview2_view view, const wchar_t* script, webview2_script_done_fn done = nullptr,
                        void* context = nullptr) const {
    HostCall call;
    return executeScript_(view, script, done, context);
  }
  HRESULT PostMessage(webview2_view view, const wchar_t* json) const {
    HostCall call;
    return postMessage_(view, json);
  }
  HRESULT SetBounds(webview2_view view, int x, int y, int width, int height) const {
    HostCall call;
    return setBounds_(view, x, y, width, height);
  }
  HRESULT SetVisible(webview2_view view, int visible) const {
    HostCall call;
    return setVisible_(view, visible);
  }
  HRESULT Focus(webview2_view view) const {
    HostCall call;
    return focus_(view);
  }
  HRESULT Dispatch(webview2_view view, webview2_dispatch_fn fn, void* context) const {
    HostCall call;
    return dispatch_(view, fn, context);
  }
  // The default view, beside the handle views.
  int CreateDefault(HWND window, const wchar_t* url, const webview2_options* options = nullptr) const {
    HostCall call;
    return createDefault_(window, url, options);
  }
  void DestroyDefault() const {
    HostCall call;
    destroyDefault_();
  }
  int NavigateDefault(const wchar_t* url) const {
    HostCall call;
    return navigateDefault_(url);
  }

 private:
  template <typename Fn>
  static void Resolve(HMODULE module, const char* name, Fn& out) {
    out = module != nullptr ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
  }

  decltype(&webview2_view_create) create_ = nullptr;
  decltype(&webview2_view_destroy) destroy_ = nullptr;
  decltype(&webview2_view_navigate) navigate_ = nullptr;
  decltype(&webview2_view_navigate_to_string) navigateToString_ = nullptr;
  decltype(&webview2_view_execute_script) executeScript_ = nullptr;
  decltype(&webview2_view_post_message) postMessage_ = nullptr;
  decltype(&webview2_view_set_bounds) setBounds_ = nullptr;
  decltype(&webview2_view_set_visible) setVisible_ = nullptr;
  decltype(&webview2_view_focus) focus_ = nullptr;
  decltype(&webview2_view_dispatch) dispatch_ = nullptr;
  decltype(&webview2_create_with_options) createDefault_ = nullptr;
  decltype(&webview2_destroy) destroyDefault_ = nullptr;
  decltype(&webview2_navigate) navigateDefault_ = nullptr;
};

// What one view's callbacks saw. Each callback checks that it runs on the
// view's thread and outside every call of the host's, and then runs the
// host code the test put in for it, if any.
struct ViewLog {
  DWORD thread = GetCurrentThreadId();  // the view's thread
  int ready = 0;
  std::vector<std::pair<int, int>> failures;     // (what, code)
  std::vector<std::pair<int, int>> navigations;  // (success, web error status)
  std::vector<std::wstring> messages;            // as JSON
  std::vector<std::wstring> sources;
  int offThread = 0;   // callbacks made on another thread
  int insideCall = 0;  // callbacks made inside a call of the host's
  std::function<void()> onReady, onFailed, onNavigation, onMessage;

  int Callbacks() const {
    return ready + static_cast<int>(failures.size() + navigations.size() + messages.size());
  }

  webview2_options Options(const wchar_t* userDataFolder = nullptr, const wchar_t* browserFolder = nullptr) {
    webview2_options options = WEBVIEW2_OPTIONS_INIT;
    options.context = this;
    options.user_data_folder = userDataFolder;
    options.browser_folder = browserFolder;
    options.on_ready = &Ready;
    options.on_failed = &Failed;
    options.on_navigation_completed = &Navigation;
    options.on_message = &Message;
    return options;
  }

 private:
  static ViewLog& Seen(void* context) {
    auto& log = *static_cast<ViewLog*>(context);
    if (GetCurrentThreadId() != log.thread) ++log.offThread;
    if (HostCallDepth() != 0) ++log.insideCall;
    return log;
  }
  static void Run(const std::function<void()>& code) {
    if (code) code();
  }
  static void Ready(void* context) {
    ViewLog& log = Seen(context);
    ++log.ready;
    Run(log.onReady);
  }
  static void Failed(void* context, int what, int code) {
    ViewLog& log = Seen(context);
    log.failures.emplace_back(what, code);
    Run(log.onFailed);
  }
  static void Navigation(void* context, int success, int status) {
    ViewLog& log = Seen(context);
    log.navigations.emplace_back(success, status);
    Run(log.onNavigation);
  }
  static void Message(void* context, const wchar_t* source, const wchar_t* json) {
    ViewLog& log = Seen(context);
    log.sources.emplace_back(source != nullptr ? source : L"(null)");
    log.messages.emplace_back(json != nullptr ? json : L"(null)");
    Run(log.onMessage);
  }
};

// One call back of the library that is made once (a script's answer, a
// dispatch): how often it came, with what, where, and whether inside a call
// of the host's.
struct Answer {
  int calls = 0;
  HRESULT status = S_FALSE;
  std::wstring result;
  bool resultWasNull = false;
  DWORD thread = 0;
  bool inside = false;
  std::function<void()> then;  // host code run inside it

  static void Script(void* context, HRESULT error, const wchar_t* json) {
    auto& answer = *static_cast<Answer*>(context);
    answer.Record(error);
    answer.resultWasNull = json == nullptr;
    answer.result = json != nullptr ? json : L"";
    if (answer.then) answer.then();
  }
  static void Dispatched(void* context, HRESULT status) {
    auto& answer = *static_cast<Answer*>(context);
    answer.Record(status);
    if (answer.then) answer.then();
  }

 private:
  void Record(HRESULT error) {
    ++calls;
    status = error;
    thread = GetCurrentThreadId();
    inside = HostCallDepth() != 0;
  }
};

// A thread of the host's own that dispatches its messages whenever it is
// not running a task the test gave it.
class Worker {
 public:
  Worker() {
    started_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    taskReady_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    taskDone_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, &Worker::Main, this, 0, &id_);
    if (thread_ != nullptr) WaitForSingleObject(started_, INFINITE);
  }
  ~Worker() {
    End();
    CloseHandle(thread_);
    CloseHandle(started_);
    CloseHandle(taskReady_);
    CloseHandle(taskDone_);
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  DWORD Id() const { return id_; }
  bool Ended() const { return WaitForSingleObject(thread_, 0) == WAIT_OBJECT_0; }

  // Runs `task` on the thread and waits until it returned.
  void Run(std::function<void()> task) {
    Start(std::move(task));
    Join();
  }
  // Hands `task` to the thread; with `thenEnd` the thread ends as soon as it
  // returned, without dispatching another message.
  void Start(std::function<void()> task, bool thenEnd = false) {
    task_ = std::move(task);
    endAfterTask_ = thenEnd;
    SetEvent(taskReady_);
  }
  // Waits until the task handed over returned (and, for one that ends the
  // thread, until the thread ended). The waiting thread answers messages
  // sent to its windows meanwhile, and nothing else.
  void Join() {
    const HANDLE waitFor = endAfterTask_ ? thread_ : taskDone_;
    for (;;) {
      const DWORD woke = MsgWaitForMultipleObjects(1, &waitFor, FALSE, INFINITE, QS_SENDMESSAGE);
      if (woke == WAIT_OBJECT_0) return;
      MSG msg;
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
  }
  // Ends the thread (nothing of its own is destroyed first) and waits.
  void End() {
    if (thread_ == nullptr || Ended()) return;
    Start(nullptr, true);
    Join();
  }

 private:
  static DWORD WINAPI Main(void* self) {
    auto& worker = *static_cast<Worker*>(self);
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's message queue
    SetEvent(worker.started_);
    for (;;) {
      // The task goes first: a task that ends the thread sees no message.
      const DWORD woke = MsgWaitForMultipleObjects(1, &worker.taskReady_, FALSE, INFINITE, QS_ALLINPUT);
      if (woke == WAIT_OBJECT_0) {
        if (worker.task_) worker.task_();
        if (worker.endAfterTask_) return 0;
        SetEvent(worker.taskDone_);
        continue;
      }
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
  }

  HANDLE thread_ = nullptr;
  DWORD id_ = 0;
  HANDLE started_ = nullptr;
  HANDLE taskReady_ = nullptr;
  HANDLE taskDone_ = nullptr;
  std::function<void()> task_;
  bool endAfterTask_ = false;
};

// The calling thread's COM apartment as a host observes it, without
// changing it.
enum class Apartment { None, SingleThreaded, MultiThreaded };

inline const char* ApartmentName(Apartment apartment) {
  switch (apartment) {
    case Apartment::None: return "none";
    case Apartment::SingleThreaded: return "single-threaded";
    case Apartment::MultiThreaded: return "multithreaded";
  }
  return "?";
}

inline Apartment ApartmentOfThisThread() {
  const HRESULT probe = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (probe == RPC_E_CHANGED_MODE) return Apartment::MultiThreaded;
  if (FAILED(probe)) return Apartment::None;
  CoUninitialize();  // the probe's own initialisation
  return probe == S_OK ? Apartment::None : Apartment::SingleThreaded;
}

// Every window of this process of the system's class "Message" that the
// library makes its message-only windows of (the tests' own message-only
// windows and the stand-in's are of classes of their own).
inline std::vector<HWND> LibraryMessageWindows() {
  std::vector<HWND> found;
  HWND after = nullptr;
  while ((after = FindWindowExW(HWND_MESSAGE, after, L"Message", nullptr)) != nullptr) {
    DWORD process = 0;
    GetWindowThreadProcessId(after, &process);
    if (process == GetCurrentProcessId()) found.push_back(after);
  }
  return found;
}

// The stand-in installed in a folder of the test's own, the built DLL
// loaded and its view exports resolved; the stand-in's switches go back to
// their defaults after each test.
class ViewFixture : public ::testing::Test {
 protected:
  explicit ViewFixture(const wchar_t* tag) : host_(FreshTag(tag).c_str()) {}
  void SetUp() override {
    ASSERT_FALSE(host_.folder.empty());
    ASSERT_TRUE(standIn_.Ok());
    ASSERT_TRUE(dll_.Ok());
    ASSERT_TRUE(api_.Ok()) << "the DLL lacks a handle export";
    standIn_.Reset();
  }
  void TearDown() override { standIn_.Configure(StandInConfig{}); }

  StandInHost host_;
  StandInClient& standIn_ = host_.standIn;
  BuiltDll dll_;
  ViewApi api_{dll_.Module()};
};

}  // namespace testing_support
