// What views through handles cost a host: a second view made on the
// environment the first one already has, beside a bare host that makes the
// same runtime calls; and dispatches from a worker thread to a view, beside
// the same number of bare posted messages.
#pragma once

#include <windows.h>

class StandInClient;

namespace bench {

// Dispatches made from the worker in one sample.
inline constexpr int kDispatchesFromWorker = 1000;
// How much slower than the bare host the second view may be ready.
inline constexpr double kSecondViewGoal = 1.10;

// Measures `viewRuns` samples of the second view and `dispatchRuns` samples
// of the dispatches (besides untimed ones to start each side with) with the
// DLL already loaded and the stand-in installed where the DLL finds it,
// prints the figures and their ratios of medians, and returns 0 when the
// second view is within kSecondViewGoal, 3 when it is not, and 1 when a view
// could not be made or a dispatch or a message never came. `window` is a
// top-level window of the calling thread for the views.
int RunViewHandlesBench(const StandInClient& standIn, HMODULE dll, HWND window, int viewRuns, int dispatchRuns);

}  // namespace bench
