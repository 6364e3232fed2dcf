// Views through handles, timed two ways in one run, on one thread.
//
// The second view. Through the DLL: webview2_view_create twice on this
// thread with the same (null) folders and every callback of the options
// given, so that the second shares the environment the first one made; each
// is timed from its create to its on_ready, the second only once the first's
// completions have all been dispatched. Bare: a view of the stand-in's own
// (bare_host.h) plays the first; the second is asked of its environment with
// CreateCoreWebView2Controller, and its completion, dispatched from this
// thread's message loop, makes the runtime calls the library makes before
// on_ready for those options: get_CoreWebView2, put_Bounds to the window's
// client area, add_ProcessFailed, add_NavigationCompleted,
// add_WebMessageReceived, Navigate; the time is taken after Navigate.
//
// Dispatches. Through the DLL: a worker thread makes kDispatchesFromWorker
// webview2_view_dispatch calls to a view of this thread, each fn noting the
// time. Bare: the worker posts as many messages with PostMessageW to a
// message-only window of this thread, whose procedure notes the time. A
// sample runs from the worker's first call to the last fn or message handled
// here.
//
// As for the page's answers, the sides take turns block by block so that a
// slow spell of the machine falls on both; the views of a block go at its end.
#include "bench/view_handles_bench.h"

#include <cstdio>
#include <vector>

#include "bench/bare_host.h"
#include "bench/bench_timing.h"
#include "norvale_webview2.h"
#include "runtime/webview2_interfaces.h"
#include "tests/stand_in_runtime/stand_in_control.h"
#include "tests/support/fake_com_object.h"

namespace bench {
namespace {

constexpr wchar_t kStartUrl[] = L"https://example.org/";
// Blocks per figure. Every sample of the second view makes its views anew,
// so only the first block of each side starts with an untimed sample; its
// samples are short and their spread under load is wide, so many short
// blocks let the sides share the machine's slow spells evenly. A dispatch
// block starts with an untimed sample on its new view.
constexpr int kViewBlocks = 100;
constexpr int kDispatchBlocks = 10;
// The longest wait for the dispatches of one sample.
constexpr DWORD kDispatchTimeoutMs = 30000;

using ViewCreateFn = HRESULT(__cdecl*)(HWND, const wchar_t*, const webview2_options*, webview2_view*);
using ViewDestroyFn = HRESULT(__cdecl*)(webview2_view);
using ViewDispatchFn = HRESULT(__cdecl*)(webview2_view, webview2_dispatch_fn, void*);

// --- Through the DLL: a view's callbacks.

struct HostView {
  Arrival ready;
  int failed = 0;
};

void HostReady(void* context) { static_cast<HostView*>(context)->ready.Mark(); }
void HostFailed(void* context, int, int code) { static_cast<HostView*>(context)->failed = code != 0 ? code : -1; }
void HostNavigationCompleted(void*, int, int) {}
void HostMessage(void*, const wchar_t*, const wchar_t*) {}

// Every callback given: the library then registers every event it has.
webview2_options AllCallbacks(HostView* host) {
  webview2_options options = WEBVIEW2_OPTIONS_INIT;
  options.context = host;
  options.on_ready = HostReady;
  options.on_failed = HostFailed;
  options.on_navigation_completed = HostNavigationCompleted;
  options.on_message = HostMessage;
  return options;
}

// --- The bare second view.

template <typename Interface, const IID& kInterfaceId, typename Args>
struct IgnoringHandler final : testing_support::FakeUnknown<Interface, kInterfaceId> {
  HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*, Args*) override { return S_OK; }
};
using IgnoredNavigation = IgnoringHandler<ICoreWebView2NavigationCompletedEventHandler,
                                          IID_ICoreWebView2NavigationCompletedEventHandler,
                                          ICoreWebView2NavigationCompletedEventArgs>;
using IgnoredMessage = IgnoringHandler<ICoreWebView2WebMessageReceivedEventHandler,
                                       IID_ICoreWebView2WebMessageReceivedEventHandler,
                                       ICoreWebView2WebMessageReceivedEventArgs>;
using IgnoredProcessFailure = IgnoringHandler<ICoreWebView2ProcessFailedEventHandler,
                                              IID_ICoreWebView2ProcessFailedEventHandler,
                                              ICoreWebView2ProcessFailedEventArgs>;

// A controller's completion that puts the view in place as the library does
// before on_ready, then notes the time; what it made goes with the object.
class BareSecondView final
    : public testing_support::FakeUnknown<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                          IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> {
 public:
  explicit BareSecondView(HWND window) : window_(window) {}
  ~BareSecondView() {
    if (view_ != nullptr) {
      if (registered_[0]) view_->remove_ProcessFailed(tokens_[0]);
      if (registered_[1]) view_->remove_NavigationCompleted(tokens_[1]);
      if (registered_[2]) view_->remove_WebMessageReceived(tokens_[2]);
      view_->Release();
    }
    if (controller_ != nullptr) controller_->Release();
  }
  BareSecondView(const BareSecondView&) = delete;
  BareSecondView& operator=(const BareSecondView&) = delete;

  HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Controller* created) override {
    answered_ = true;
    if (FAILED(error) || created == nullptr) return S_OK;
    created->AddRef();
    controller_ = created;
    if (FAILED(controller_->get_CoreWebView2(&view_)) || view_ == nullptr) return S_OK;
    RECT bounds = {};
    GetClientRect(window_, &bounds);
    controller_->put_Bounds(bounds);
    registered_[0] = SUCCEEDED(view_->add_ProcessFailed(&processFailure_, &tokens_[0]));
    registered_[1] = SUCCEEDED(view_->add_NavigationCompleted(&navigation_, &tokens_[1]));
    registered_[2] = SUCCEEDED(view_->add_WebMessageReceived(&message_, &tokens_[2]));
    if (SUCCEEDED(view_->Navigate(kStartUrl)) && registered_[0] && registered_[1] && registered_[2]) ready.Mark();
    return S_OK;
  }

  bool Answered() const { return answered_; }
  Arrival ready;

 private:
  HWND window_;
  bool answered_ = false;
  ICoreWebView2Controller* controller_ = nullptr;
  ICoreWebView2* view_ = nullptr;
  IgnoredProcessFailure processFailure_;
  IgnoredNavigation navigation_;
  IgnoredMessage message_;
  EventRegistrationToken tokens_[3] = {};
  bool registered_[3] = {};
};

// --- Dispatches from a worker.

constexpr UINT kBareDispatchMessage = WM_APP + 0x31;

struct DispatchTally {
  int arrived = 0;
  int failed = 0;
  double lastAt = 0;
  void Arrive(HRESULT status) {
    lastAt = Now();
    ++arrived;
    if (status != S_OK) ++failed;
  }
};

void HostDispatch(void* context, HRESULT status) { static_cast<DispatchTally*>(context)->Arrive(status); }

LRESULT CALLBACK BareTargetProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kBareDispatchMessage) {
    reinterpret_cast<DispatchTally*>(lParam)->Arrive(S_OK);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// What the worker sends, and when it started.
struct Burst {
  ViewDispatchFn dispatch = nullptr;  // null: bare messages to `target`
  webview2_view view = nullptr;
  HWND target = nullptr;
  DispatchTally* tally = nullptr;
  double start = 0;
  int refused = 0;
};

DWORD WINAPI SendBurst(void* argument) {
  auto* burst = static_cast<Burst*>(argument);
  burst->start = Now();
  for (int i = 0; i < kDispatchesFromWorker; ++i) {
    const bool sent = burst->dispatch != nullptr
                          ? burst->dispatch(burst->view, HostDispatch, burst->tally) == S_OK
                          : PostMessageW(burst->target, kBareDispatchMessage, 0,
                                         reinterpret_cast<LPARAM>(burst->tally)) != FALSE;
    if (!sent) ++burst->refused;
  }
  return 0;
}

// One sample: the worker sends while this thread dispatches until all
// arrived. The time from the worker's first call to the last arrival, or a
// negative value when something was refused or never arrived.
double TimeBurst(Burst burst) {
  DispatchTally tally;
  burst.tally = &tally;
  HANDLE worker = CreateThread(nullptr, 0, SendBurst, &burst, 0, nullptr);
  if (worker == nullptr) return -1;
  const bool all = StandInPumpUntil([&] { return tally.arrived == kDispatchesFromWorker; }, kDispatchTimeoutMs);
  WaitForSingleObject(worker, INFINITE);
  CloseHandle(worker);
  if (!all || burst.refused != 0 || tally.failed != 0) return -1;
  return tally.lastAt - burst.start;
}

}  // namespace

int RunViewHandlesBench(const StandInClient& standIn, HMODULE dll, HWND window, int viewRuns, int dispatchRuns) {
  auto viewCreate =
      reinterpret_cast<ViewCreateFn>(reinterpret_cast<void*>(GetProcAddress(dll, "webview2_view_create")));
  auto viewDestroy =
      reinterpret_cast<ViewDestroyFn>(reinterpret_cast<void*>(GetProcAddress(dll, "webview2_view_destroy")));
  auto viewDispatch =
      reinterpret_cast<ViewDispatchFn>(reinterpret_cast<void*>(GetProcAddress(dll, "webview2_view_dispatch")));
  auto creationExport = reinterpret_cast<CreateWebViewEnvironmentWithOptionsInternalFn>(
      reinterpret_cast<void*>(standIn.Export("CreateWebViewEnvironmentWithOptionsInternal")));
  if (viewCreate == nullptr || viewDestroy == nullptr || viewDispatch == nullptr || creationExport == nullptr) {
    fprintf(stderr, "the DLL or the stand-in lacks an export the view benchmark needs\n");
    return 1;
  }

  // A view through the DLL, waited for until its on_ready; the time from the
  // create to it, or a negative value when it failed.
  auto makeView = [&](HostView& host, webview2_view* view) -> double {
    const webview2_options options = AllCallbacks(&host);
    const double start = Now();
    if (FAILED(viewCreate(window, kStartUrl, &options, view)) ||
        !StandInPumpUntil([&] { return host.ready.arrived || host.failed != 0; }) || host.failed != 0) {
      return -1;
    }
    return host.ready.at - start;
  };

  // --- The second view: [second through the DLL, first through the DLL] and
  // the bare host's second.
  std::vector<double> secondDll, firstDll, secondBare;
  auto viewBlock = [&](bool throughDll, int warmup, int count) -> bool {
    for (int i = 0; i < warmup + count; ++i) {
      double first = 0;
      double second = -1;
      if (throughDll) {
        HostView firstHost, secondHost;
        webview2_view firstView = nullptr;
        webview2_view secondView = nullptr;
        first = makeView(firstHost, &firstView);
        Drain(standIn);
        if (first >= 0) second = makeView(secondHost, &secondView);
        if (secondView != nullptr) viewDestroy(secondView);
        if (firstView != nullptr) viewDestroy(firstView);
      } else {
        BareView firstView(creationExport, window, nullptr);
        Drain(standIn);
        BareSecondView secondView(window);
        if (firstView.Ready()) {
          const double start = Now();
          if (SUCCEEDED(firstView.Environment()->CreateCoreWebView2Controller(window, &secondView)) &&
              StandInPumpUntil([&] { return secondView.Answered(); }) && secondView.ready.arrived) {
            second = secondView.ready.at - start;
          }
        }
      }
      Drain(standIn);
      if (first < 0 || second < 0) {
        fprintf(stderr, "view benchmark: %s view did not come up\n", throughDll ? "the DLL's" : "the bare");
        return false;
      }
      if (i < warmup) continue;
      if (throughDll) {
        secondDll.push_back(second);
        firstDll.push_back(first);
      } else {
        secondBare.push_back(second);
      }
    }
    return true;
  };
  for (int b = 0; b < kViewBlocks; ++b) {
    const int count = viewRuns / kViewBlocks + (b < viewRuns % kViewBlocks ? 1 : 0);
    const bool dllFirst = (b % 2) == 0;
    const int warmup = b == 0 ? 1 : 0;
    if (!viewBlock(dllFirst, warmup, count) || !viewBlock(!dllFirst, warmup, count)) return 1;
  }

  // --- Dispatches: through a view of the DLL, and bare to a window of ours.
  const HWND target = CreateWindowExW(0, L"Message", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (target == nullptr) {
    fprintf(stderr, "view benchmark: no window for the bare messages\n");
    return 1;
  }
  SetWindowLongPtrW(target, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(BareTargetProcedure));
  std::vector<double> dispatchDll, dispatchBare;
  auto dispatchBlock = [&](bool throughDll, int count) -> bool {
    HostView host;
    webview2_view view = nullptr;
    bool ok = !throughDll || makeView(host, &view) >= 0;
    Drain(standIn);
    Burst burst;
    if (throughDll) {
      burst.dispatch = viewDispatch;
      burst.view = view;
    } else {
      burst.target = target;
    }
    for (int i = 0; ok && i < 1 + count; ++i) {
      const double sample = TimeBurst(burst);
      ok = sample >= 0;
      if (ok && i > 0) (throughDll ? dispatchDll : dispatchBare).push_back(sample);
    }
    if (view != nullptr) viewDestroy(view);
    Drain(standIn);
    if (!ok) {
      fprintf(stderr, "view benchmark: %s\n",
              throughDll ? "the DLL's view did not come up or a dispatch was refused or never ran"
                         : "a bare message was refused or never arrived");
    }
    return ok;
  };
  bool dispatched = true;
  for (int b = 0; dispatched && b < kDispatchBlocks; ++b) {
    const int count = dispatchRuns / kDispatchBlocks + (b < dispatchRuns % kDispatchBlocks ? 1 : 0);
    const bool dllFirst = (b % 2) == 0;
    dispatched = dispatchBlock(dllFirst, count) && dispatchBlock(!dllFirst, count);
  }
  DestroyWindow(target);
  if (!dispatched) return 1;

  const Summary second = Summarize(secondDll);
  const Summary first = Summarize(firstDll);
  const Summary bare = Summarize(secondBare);
  PrintHeading("views", viewRuns);
  PrintRow("second view: create to on_ready", second);
  PrintRow("first view: create to on_ready", first);
  PrintRow("bare host: controller to Navigate", bare);
  const bool met = PrintRatio("ratio of medians, second view", second.median / bare.median,
                              "second view / bare host", kSecondViewGoal);
  PrintRatio("ratio of medians, second to first", second.median / first.median, "second view / first view", 0);
  printf("\n");

  const Summary dllBurst = Summarize(dispatchDll);
  const Summary bareBurst = Summarize(dispatchBare);
  char label[64];
  PrintHeading("dispatches", dispatchRuns);
  snprintf(label, sizeof(label), "%d webview2_view_dispatch", kDispatchesFromWorker);
  PrintRow(label, dllBurst);
  snprintf(label, sizeof(label), "%d bare PostMessageW", kDispatchesFromWorker);
  PrintRow(label, bareBurst);
  PrintRow("  per dispatch: webview2_view_dispatch", PerItem(dllBurst, kDispatchesFromWorker));
  PrintRow("  per message: bare PostMessageW", PerItem(bareBurst, kDispatchesFromWorker));
  PrintRatio("ratio of medians, dispatch", dllBurst.median / bareBurst.median,
             "webview2_view_dispatch / bare PostMessageW", 0);
  printf("\n");
  fflush(stdout);
  return met ? 0 : 3;
}

}  // namespace bench
