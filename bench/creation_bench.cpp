// creation_bench: the cost of one webview2_create.
//
// Layout: no policies, the stand-in runtime installed per machine on the
// stable channel. In one process it measures, over many runs, the
// synchronous part of webview2_create followed by webview2_destroy, beside the
// bare minimum any caller pays on the same stand-in (LoadLibraryW,
// GetProcAddress, the creation export, FreeLibrary). It then counts, through
// import hooks on the DLL, the registry, environment, file-system and loader
// calls of one creation beside what the behaviour needs for this layout, times
// how a message from the page and a script's result reach a host through the
// DLL beside the stand-in's own delivery to a bare handler
// (page_delivery_bench.cpp), the same for a thousand scripts in flight and
// for a megabyte of result (script_volume_bench.cpp), a second view on a
// shared environment beside a bare host's and dispatches from a worker
// beside bare posted messages (view_handles_bench.cpp), and prints the DLL's
// size.
#include <windows.h>

#include <objbase.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "bench/page_delivery_bench.h"
#include "bench/script_volume_bench.h"
#include "bench/view_handles_bench.h"
#include "runtime/webview2_interfaces.h"
#include "tests/stand_in_runtime/stand_in_control.h"
#include "tests/support/fake_com_object.h"
#include "tests/support/runtime_layout.h"
#include "tests/support/system_call_recorder.h"
#include "tests/support/test_paths.h"

using namespace testing_support;
using bench::Drain;
using bench::Now;
using bench::Summarize;
using bench::Summary;

namespace {

constexpr int kWarmup = 20;
constexpr int kRuns = 300;
// Samples of the scripts in flight (each bench::kScriptsInFlight answers)
// and of the large script result.
constexpr int kVolumeRuns = 20;
constexpr int kLargeResultRuns = 400;
// Samples of the second view's figures, and of the dispatches from a worker
// (each bench::kDispatchesFromWorker of them).
constexpr int kViewRuns = 300;
constexpr int kDispatchRuns = 20;

using CreateFn = int(__cdecl*)(HWND, const wchar_t*);
using DestroyFn = void(__cdecl*)();

// A completion handler that does nothing: the baseline's caller.
struct NullHandler final : FakeEnvironmentHandlerBase {
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT, ICoreWebView2Environment*) override { return S_OK; }
};

}  // namespace

int main() {
  // Lay the stand-in out as an installed per-machine stable runtime.
  RuntimeLayout layout(L"bench");
  const std::wstring runtimeFolder = layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.2210.91");
  if (runtimeFolder.empty()) {
    fprintf(stderr, "cannot lay out the stand-in runtime\n");
    return 1;
  }
  const std::wstring clientPath = RuntimeLayout::ClientLibraryPath(runtimeFolder);

  StandInClient standIn(clientPath.c_str());
  HMODULE dll = LoadLibraryW(BuiltDllPath().c_str());
  if (!standIn.Ok() || dll == nullptr) {
    fprintf(stderr, "cannot load the DLL or the stand-in\n");
    return 1;
  }
  auto create = reinterpret_cast<CreateFn>(reinterpret_cast<void*>(GetProcAddress(dll, "webview2_create")));
  auto destroy = reinterpret_cast<DestroyFn>(reinterpret_cast<void*>(GetProcAddress(dll, "webview2_destroy")));
  HWND window = CreateWindowExW(0, L"STATIC", L"bench", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr,
                                nullptr, nullptr);

  // One cycle: the timed synchronous part, then (untimed) the completions the
  // stand-in still owes, and a destroy that drops what they stored.
  auto cycle = [&](std::vector<double>* samples) {
    const double start = Now();
    const int result = create(window, L"https://example.org/");
    destroy();
    const double end = Now();
    if (result != 0) {
      fprintf(stderr, "webview2_create -> 0x%08X\n", static_cast<unsigned>(result));
      exit(1);
    }
    if (samples != nullptr) samples->push_back(end - start);
    Drain(standIn);
    destroy();
  };

  wchar_t userData[MAX_PATH];
  GetTempPathW(MAX_PATH, userData);
  NullHandler handler;
  auto minimum = [&](std::vector<double>* samples) {
    const double start = Now();
    HMODULE client = LoadLibraryW(clientPath.c_str());
    auto entry = reinterpret_cast<CreateWebViewEnvironmentWithOptionsInternalFn>(
        reinterpret_cast<void*>(GetProcAddress(client, "CreateWebViewEnvironmentWithOptionsInternal")));
    const HRESULT hr = entry(true, 0, userData, nullptr, &handler);
    FreeLibrary(client);
    const double end = Now();
    if (FAILED(hr)) exit(1);
    if (samples != nullptr) samples->push_back(end - start);
    Drain(standIn);
  };

  // The apartment a creation enters and a destroy leaves: part of the
  // behaviour, and outside anything the locator can save.
  auto apartment = [&](std::vector<double>* samples) {
    const double start = Now();
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (SUCCEEDED(hr)) CoUninitialize();
    const double end = Now();
    if (samples != nullptr) samples->push_back(end - start);
  };

  for (int i = 0; i < kWarmup; ++i) {
    cycle(nullptr);
    minimum(nullptr);
    apartment(nullptr);
  }
  std::vector<double> creation, bare, com;
  for (int i = 0; i < kRuns; ++i) {
    cycle(&creation);
    minimum(&bare);
    apartment(&com);
  }
  const Summary c = Summarize(creation);
  const Summary b = Summarize(bare);
  const Summary a = Summarize(com);
  printf("timing over %d runs (microseconds)      median      p10      p90      min      max\n", kRuns);
  printf("  webview2_create + webview2_destroy %9.1f %8.1f %8.1f %8.1f %8.1f\n", c.median, c.p10, c.p90, c.min,
         c.max);
  printf("  bare minimum (load, export, free)  %9.1f %8.1f %8.1f %8.1f %8.1f\n", b.median, b.p10, b.p90, b.min,
         b.max);
  printf("  COM apartment enter + leave        %9.1f %8.1f %8.1f %8.1f %8.1f\n", a.median, a.p10, a.p90, a.min,
         a.max);
  printf("  ratio of medians                   %9.2f   (creation / bare minimum)\n", c.median / b.median);
  printf("  ratio with the apartment           %9.2f   (creation / (bare minimum + apartment))\n\n",
         c.median / (b.median + a.median));
  fflush(stdout);

  // Calls of one warm creation (process-wide look-ups are already made).
  int exitCode = 0;
  {
    SystemCallRecorder recorder(dll);
    cycle(nullptr);
    struct Row {
      const char* what;
      int counted;
      int needed;
      const char* why;
    };
    const int queries = recorder.Count("RegQueryValueExW") + recorder.Count("RegGetValueW");
    const int files =
        recorder.Count("GetFileAttributesW") + recorder.Count("CreateFileW") + recorder.Count("CreateDirectoryW");
    const int loads = recorder.Count("LoadLibraryW") + recorder.Count("LoadLibraryExW");
    const Row rows[] = {
        {"environment reads", static_cast<int>(recorder.EnvironmentReads().size()), 2,
         "LOCALAPPDATA; WEBVIEW2_USE_EDGE_VIEW (the only variable read at high integrity)"},
        {"registry opens", recorder.Count("RegOpenKeyExW"), 3,
         "policy root (HKLM), DowngradeVersion key (HKLM), stable ClientState (HKLM)"},
        {"registry value reads", queries, 1, "EBWebView"},
        {"file-system calls", files, 3, "user data folder (exists: one create), client library attributes and open"},
        {"library loads", loads, 1, "the client library"},
    };
    printf("calls of one creation                 counted  needed\n");
    for (const Row& row : rows) {
      printf("  %-34s %7d %7d   %s\n", row.what, row.counted, row.needed, row.why);
      if (row.counted > row.needed) exitCode = 2;
    }
    printf("\n");
    fflush(stdout);
    if (exitCode != 0) {
      printf("\nevery call:\n");
      for (const auto& call : recorder.Calls()) {
        printf("  %-24s %s %ls %ls\n", call.function.c_str(), HiveName(call.root), call.path.c_str(),
               call.name.c_str());
      }
    }
  }

  // The page's answers, with the creation's own figures settled first.
  const int pageResult = bench::RunPageDeliveryBench(standIn, dll, window, kWarmup, kRuns);
  if (exitCode == 0) exitCode = pageResult;
  const int volumeResult = bench::RunScriptVolumeBench(standIn, dll, window, kVolumeRuns, kLargeResultRuns);
  if (exitCode == 0) exitCode = volumeResult;
  const int viewResult = bench::RunViewHandlesBench(standIn, dll, window, kViewRuns, kDispatchRuns);
  if (exitCode == 0) exitCode = viewResult;

  WIN32_FILE_ATTRIBUTE_DATA attributes{};
  GetFileAttributesExW(BuiltDllPath().c_str(), GetFileExInfoStandard, &attributes);
  printf("\nnorvale_webview2.dll size: %lu bytes\n", attributes.nFileSizeLow);

  DestroyWindow(window);
  FreeLibrary(dll);
  return exitCode;
}
