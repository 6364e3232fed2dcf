// The page's answers, timed two ways in one run, on one thread.
//
// Bare: the benchmark makes a view straight through the stand-in's creation
// export (environment, controller, view), registers its own message handler
// on it and runs scripts with its own completion handler. That is the
// stand-in's delivery with nothing in between: the handler reads what any
// receiver must (a message's source and JSON, freed again; a script's result
// as given) and notes the time.
//
// Through the DLL: a view made with webview2_create_with_options, heard
// through the host callbacks (on_message, and the completion of
// webview2_execute_script_with_result).
//
// Each sample starts right before the page is made to post
// (StandIn_PostPageMessage) or the script is asked for, and ends in the
// handler or callback; the thread waits for its messages as a host's
// message loop does (MsgWaitForMultipleObjects wakes when one is posted). The page posts from every view of the
// calling thread, so only one of the two views lives at a time: the run is
// made of blocks, each measuring one side with a view of its own, the sides
// taking turns block by block so that a slow spell of the machine falls on
// both. Timing both on one thread keeps what the thread carries (its windows,
// its place in the scheduler) the same for both.
#include "bench/page_delivery_bench.h"

#include <objbase.h>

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

constexpr wchar_t kMessageJson[] = L"{\"kind\":\"tick\",\"n\":1}";
constexpr wchar_t kMessageSource[] = L"https://page.example/";
constexpr wchar_t kScriptText[] = L"1+1";

// --- The bare side: handlers of the benchmark's own, on the stand-in's view.

struct BareMessageHandler final
    : testing_support::FakeUnknown<ICoreWebView2WebMessageReceivedEventHandler,
                                   IID_ICoreWebView2WebMessageReceivedEventHandler> {
  explicit BareMessageHandler(Arrival* arrival) : arrival(arrival) {}
  Arrival* arrival;
  HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) override {
    LPWSTR source = nullptr;
    LPWSTR json = nullptr;
    args->get_Source(&source);
    args->get_WebMessageAsJson(&json);
    CoTaskMemFree(source);
    CoTaskMemFree(json);
    arrival->Mark();
    return S_OK;
  }
};

struct BareScriptHandler final
    : testing_support::FakeUnknown<ICoreWebView2ExecuteScriptCompletedHandler,
                                   IID_ICoreWebView2ExecuteScriptCompletedHandler> {
  explicit BareScriptHandler(Arrival* arrival) : arrival(arrival) {}
  Arrival* arrival;
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT, LPCWSTR) override {
    arrival->Mark();
    return S_OK;
  }
};

enum Command { kMessage = 0, kScript = 1 };

// The bare side of one block: its handlers, and the stand-in's view they are
// used on (which goes first).
struct BarePage {
  BarePage(CreateWebViewEnvironmentWithOptionsInternalFn create, HWND window, Arrival* arrival)
      : message(arrival), script(arrival), view(create, window, &message) {}
  bool RunScript() { return SUCCEEDED(view.WebView()->ExecuteScript(kScriptText, &script)); }

  BareMessageHandler message;
  BareScriptHandler script;
  BareView view;
};

// --- Through the DLL: the host's callbacks.

using CreateWithOptionsFn = int(__cdecl*)(HWND, const wchar_t*, const webview2_options*);
using ExecuteWithResultFn = int(__cdecl*)(const wchar_t*, webview2_script_done_fn, void*);
using DestroyFn = void(__cdecl*)();

struct HostSide {
  bool ready = false;
  int failed = 0;
  Arrival arrival;
};

void HostReady(void* context) { static_cast<HostSide*>(context)->ready = true; }
void HostFailed(void* context, int, int code) { static_cast<HostSide*>(context)->failed = code != 0 ? code : -1; }
void HostMessage(void* context, const wchar_t*, const wchar_t*) { static_cast<HostSide*>(context)->arrival.Mark(); }
void HostScriptDone(void* context, HRESULT, const wchar_t*) { static_cast<HostSide*>(context)->arrival.Mark(); }

}  // namespace

int RunPageDeliveryBench(const StandInClient& standIn, HMODULE dll, HWND window, int warmup, int runs) {
  auto createWithOptions = reinterpret_cast<CreateWithOptionsFn>(
      reinterpret_cast<void*>(GetProcAddress(dll, "webview2_create_with_options")));
  auto executeWithResult = reinterpret_cast<ExecuteWithResultFn>(
      reinterpret_cast<void*>(GetProcAddress(dll, "webview2_execute_script_with_result")));
  auto destroy = reinterpret_cast<DestroyFn>(reinterpret_cast<void*>(GetProcAddress(dll, "webview2_destroy")));
  auto creationExport = reinterpret_cast<CreateWebViewEnvironmentWithOptionsInternalFn>(
      reinterpret_cast<void*>(standIn.Export("CreateWebViewEnvironmentWithOptionsInternal")));
  if (createWithOptions == nullptr || executeWithResult == nullptr || destroy == nullptr ||
      creationExport == nullptr) {
    fprintf(stderr, "the DLL or the stand-in lacks an export the page benchmark needs\n");
    return 1;
  }

  constexpr int kBlocks = 10;
  const int blockWarmup = warmup / kBlocks > 0 ? warmup / kBlocks : 1;

  // One block of one side: a fresh view, untimed samples of each kind first,
  // then `count` timed ones, the view gone again at the end. False when the
  // view did not come up or an answer never came.
  auto block = [&](bool throughDll, int count, std::vector<double>* out) -> bool {
    HostSide host;
    Arrival bareArrival;
    BarePage* bare = nullptr;
    bool ok = false;
    if (throughDll) {
      webview2_options options{};
      options.size = sizeof(options);
      options.context = &host;
      options.on_ready = HostReady;
      options.on_failed = HostFailed;
      options.on_message = HostMessage;
      ok = createWithOptions(window, L"https://example.org/", &options) == 0 &&
           StandInPumpUntil([&] { return host.failed != 0 || host.ready; }) && host.failed == 0;
    } else {
      bare = new BarePage(creationExport, window, &bareArrival);
      ok = bare->view.Ready();
    }
    Drain(standIn);
    Arrival& arrival = throughDll ? host.arrival : bareArrival;
    for (int i = 0; ok && i < blockWarmup + count; ++i) {
      for (const Command command : {kMessage, kScript}) {
        arrival = Arrival{};
        const double start = Now();
        if (command == kMessage) {
          standIn.PostPageMessage(kMessageJson, kMessageSource);
        } else if (throughDll ? executeWithResult(kScriptText, HostScriptDone, &host) != 0 : !bare->RunScript()) {
          ok = false;
          break;
        }
        // Wakes as soon as a message is posted to this thread, as a host's
        // message loop does; a sample that waits its full 5 s means the
        // answer is lost.
        if (!StandInPumpUntil([&] { return arrival.arrived; })) {
          ok = false;
          break;
        }
        if (i >= blockWarmup) out[command].push_back(arrival.at - start);
      }
    }
    if (throughDll) destroy();
    delete bare;
    Drain(standIn);
    if (!ok) fprintf(stderr, "page benchmark: %s view did not come up or an answer never came\n",
                     throughDll ? "the DLL's" : "the bare");
    return ok;
  };

  std::vector<double> dllSamples[2], bareSamples[2];  // [message, script]
  for (int b = 0; b < kBlocks; ++b) {
    const int count = runs / kBlocks + (b < runs % kBlocks ? 1 : 0);
    const bool dllFirst = (b % 2) == 0;
    if (!block(dllFirst, count, dllFirst ? dllSamples : bareSamples) ||
        !block(!dllFirst, count, dllFirst ? bareSamples : dllSamples)) {
      return 1;
    }
  }

  const Summary messageDll = Summarize(dllSamples[kMessage]);
  const Summary messageBare = Summarize(bareSamples[kMessage]);
  const Summary scriptDll = Summarize(dllSamples[kScript]);
  const Summary scriptBare = Summarize(bareSamples[kScript]);
  const double messageRatio = messageDll.median / messageBare.median;
  const double scriptRatio = scriptDll.median / scriptBare.median;
  printf("the page's answers over %d runs (microseconds)   median      p10      p90      min      max\n", runs);
  PrintRow("message: page to host callback", messageDll);
  PrintRow("message: page to bare handler", messageBare);
  PrintRow("script result: to host callback", scriptDll);
  PrintRow("script result: to bare handler", scriptBare);
  printf("  ratio of medians, message              %9.2f   (host callback / bare handler; goal %.2f: %s)\n",
         messageRatio, kPageDeliveryGoal, messageRatio <= kPageDeliveryGoal ? "met" : "MISSED");
  printf("  ratio of medians, script result        %9.2f   (host callback / bare handler; goal %.2f: %s)\n\n",
         scriptRatio, kPageDeliveryGoal, scriptRatio <= kPageDeliveryGoal ? "met" : "MISSED");
  fflush(stdout);
  return messageRatio <= kPageDeliveryGoal && scriptRatio <= kPageDeliveryGoal ? 0 : 3;
}

}  // namespace bench
