// Script results in volume, timed two ways in one run, on one thread.
//
// Bare: a view of the stand-in's own (bare_host.h) with one completion
// handler of the benchmark's, handed to every ExecuteScript: the stand-in's
// delivery with nothing in between. Through the DLL: the default view made
// with webview2_create_with_options, asked with
// webview2_execute_script_with_result and heard through the host's callback.
// Both count and time an answer the same way: the time first, then the
// result's length, read after the time is taken, to check what arrived.
//
// In flight: kScriptsInFlight requests are submitted back to back without
// dispatching a message in between, so that none is answered before the last
// one is out (checked); the sample runs from the first submission to the
// last answer, the thread dispatching its messages as a host's message loop
// does.
// Large: the stand-in is told (untimed) to answer the next script with
// kLargeResultLength code units of JSON; the sample runs from the request to
// its answer, whose length is checked.
//
// As for the page's answers, the sides take turns block by block, each block
// with a view of its own and one figure, so that a slow spell of the machine
// falls on both.
#include "bench/script_volume_bench.h"

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "bench/bare_host.h"
#include "bench/bench_timing.h"
#include "norvale_webview2.h"
#include "runtime/webview2_interfaces.h"
#include "tests/stand_in_runtime/stand_in_control.h"
#include "tests/support/fake_com_object.h"

namespace bench {
namespace {

constexpr wchar_t kScriptText[] = L"1+1";
// The longest wait for the answers of one sample.
constexpr DWORD kAnswerTimeoutMs = 30000;
// Blocks per figure. A large result's sample is short and its spread under
// load wide: many short blocks let the sides share the machine's slow spells
// evenly.
constexpr int kInFlightBlocks = 10;
constexpr int kLargeBlocks = 50;

// The answers of one sample.
struct Tally {
  int answered = 0;
  int failed = 0;
  double lastAt = 0;
  size_t lastLength = 0;
  void Answer(HRESULT error, const wchar_t* json) {
    lastAt = Now();
    ++answered;
    if (FAILED(error)) ++failed;
    lastLength = json != nullptr ? wcslen(json) : 0;
  }
};

struct BareScriptTally final
    : testing_support::FakeUnknown<ICoreWebView2ExecuteScriptCompletedHandler,
                                   IID_ICoreWebView2ExecuteScriptCompletedHandler> {
  Tally* tally = nullptr;
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, LPCWSTR json) override {
    tally->Answer(error, json);
    return S_OK;
  }
};

using CreateWithOptionsFn = int(__cdecl*)(HWND, const wchar_t*, const webview2_options*);
using ExecuteWithResultFn = int(__cdecl*)(const wchar_t*, webview2_script_done_fn, void*);
using DestroyFn = void(__cdecl*)();

struct HostReadiness {
  bool ready = false;
  int failed = 0;
};

void HostReady(void* context) { static_cast<HostReadiness*>(context)->ready = true; }
void HostFailed(void* context, int, int code) {
  static_cast<HostReadiness*>(context)->failed = code != 0 ? code : -1;
}
void HostScriptDone(void* context, HRESULT error, const wchar_t* json) {
  static_cast<Tally*>(context)->Answer(error, json);
}

// An array of small records, kLargeResultLength code units in all.
std::wstring LargeJson() {
  std::wstring json = L"[";
  for (int row = 0; json.size() < kLargeResultLength - 64; ++row) {
    if (row > 0) json += L',';
    json += L"{\"id\":" + std::to_wstring(row) + L",\"name\":\"row " + std::to_wstring(row) + L"\"}";
  }
  json += L",\"";
  json.append(kLargeResultLength - 2 - json.size(), L'x');
  json += L"\"]";
  return json;
}

enum Figure { kInFlight = 0, kLarge = 1 };

}  // namespace

int RunScriptVolumeBench(const StandInClient& standIn, HMODULE dll, HWND window, int runs, int largeRuns) {
  auto createWithOptions = reinterpret_cast<CreateWithOptionsFn>(
      reinterpret_cast<void*>(GetProcAddress(dll, "webview2_create_with_options")));
  auto executeWithResult = reinterpret_cast<ExecuteWithResultFn>(
      reinterpret_cast<void*>(GetProcAddress(dll, "webview2_execute_script_with_result")));
  auto destroy = reinterpret_cast<DestroyFn>(reinterpret_cast<void*>(GetProcAddress(dll, "webview2_destroy")));
  auto creationExport = reinterpret_cast<CreateWebViewEnvironmentWithOptionsInternalFn>(
      reinterpret_cast<void*>(standIn.Export("CreateWebViewEnvironmentWithOptionsInternal")));
  if (createWithOptions == nullptr || executeWithResult == nullptr || destroy == nullptr ||
      creationExport == nullptr) {
    fprintf(stderr, "the DLL or the stand-in lacks an export the script volume benchmark needs\n");
    return 1;
  }
  const std::wstring largeJson = LargeJson();

  // One block of one side for one figure: a fresh view, one untimed
  // sample, then `count` timed ones, the view gone again at the end. False
  // when the view did not come up or an answer was missing, early or wrong.
  auto block = [&](bool throughDll, Figure figure, int count, std::vector<double>& out) -> bool {
    HostReadiness host;
    BareScriptTally bareHandler;
    BareView* bare = nullptr;
    bool ok = false;
    if (throughDll) {
      webview2_options options = WEBVIEW2_OPTIONS_INIT;
      options.context = &host;
      options.on_ready = HostReady;
      options.on_failed = HostFailed;
      ok = createWithOptions(window, L"https://example.org/", &options) == 0 &&
           StandInPumpUntil([&] { return host.failed != 0 || host.ready; }) && host.failed == 0;
    } else {
      bare = new BareView(creationExport, window, nullptr);
      ok = bare->Ready();
    }
    Drain(standIn);
    auto submit = [&](Tally& tally) {
      if (throughDll) return executeWithResult(kScriptText, HostScriptDone, &tally) == 0;
      bareHandler.tally = &tally;
      return SUCCEEDED(bare->WebView()->ExecuteScript(kScriptText, &bareHandler));
    };
    const char* fault = ok ? nullptr : "the view did not come up";
    for (int i = 0; fault == nullptr && i < 1 + count; ++i) {
      Tally tally;
      if (figure == kInFlight) {
        const double start = Now();
        bool submitted = true;
        for (int s = 0; submitted && s < kScriptsInFlight; ++s) submitted = submit(tally);
        if (!submitted) {
          fault = "a request was refused";
        } else if (tally.answered != 0) {
          fault = "an answer came before the last request was out";
        } else if (!StandInPumpUntil([&] { return tally.answered == kScriptsInFlight; }, kAnswerTimeoutMs) ||
                   tally.failed != 0) {
          fault = "answers were missing or failed";
        }
        if (fault == nullptr && i >= 1) out.push_back(tally.lastAt - start);
      } else {
        if (FAILED(standIn.SetNextScriptResult(largeJson.c_str()))) {
          fault = "the stand-in cannot keep the large result";
          break;
        }
        const double start = Now();
        if (!submit(tally)) {
          fault = "a request was refused";
        } else if (!StandInPumpUntil([&] { return tally.answered == 1; }, kAnswerTimeoutMs) || tally.failed != 0 ||
                   tally.lastLength != largeJson.size()) {
          fault = "the large result did not arrive whole";
        }
        if (fault == nullptr && i >= 1) out.push_back(tally.lastAt - start);
      }
    }
    if (throughDll) destroy();
    delete bare;
    Drain(standIn);
    if (fault != nullptr) {
      fprintf(stderr, "script volume benchmark: %s: %s\n", throughDll ? "through the DLL" : "bare", fault);
      return false;
    }
    return true;
  };

  // Blocks of each figure, the sides taking turns.
  std::vector<double> dllSamples[2], bareSamples[2];  // [in flight, large]
  auto alternate = [&](Figure figure, int blocks, int samples) -> bool {
    for (int b = 0; b < blocks; ++b) {
      const int count = samples / blocks + (b < samples % blocks ? 1 : 0);
      const bool dllFirst = (b % 2) == 0;
      if (!block(dllFirst, figure, count, (dllFirst ? dllSamples : bareSamples)[figure]) ||
          !block(!dllFirst, figure, count, (dllFirst ? bareSamples : dllSamples)[figure])) {
        return false;
      }
    }
    return true;
  };
  if (!alternate(kInFlight, kInFlightBlocks, runs) || !alternate(kLarge, kLargeBlocks, largeRuns)) return 1;

  const Summary manyDll = Summarize(dllSamples[kInFlight]);
  const Summary manyBare = Summarize(bareSamples[kInFlight]);
  const Summary largeDll = Summarize(dllSamples[kLarge]);
  const Summary largeBare = Summarize(bareSamples[kLarge]);
  char label[64];
  PrintHeading("many scripts", runs);
  snprintf(label, sizeof(label), "%d in flight: to host callbacks", kScriptsInFlight);
  PrintRow(label, manyDll);
  snprintf(label, sizeof(label), "%d in flight: to bare handler", kScriptsInFlight);
  PrintRow(label, manyBare);
  PrintRow("  per answer: to host callbacks", PerItem(manyDll, kScriptsInFlight));
  PrintRow("  per answer: to bare handler", PerItem(manyBare, kScriptsInFlight));
  snprintf(label, sizeof(label), "ratio of medians, %d in flight", kScriptsInFlight);
  const bool manyMet =
      PrintRatio(label, manyDll.median / manyBare.median, "host callbacks / bare handler", kScriptVolumeGoal);
  printf("\n");
  PrintHeading("1 MB result", largeRuns);
  PrintRow("1 MB result: to host callback", largeDll);
  PrintRow("1 MB result: to bare handler", largeBare);
  const bool largeMet = PrintRatio("ratio of medians, 1 MB result", largeDll.median / largeBare.median,
                                   "host callback / bare handler", kScriptVolumeGoal);
  printf("\n");
  fflush(stdout);
  return manyMet && largeMet ? 0 : 3;
}

}  // namespace bench
