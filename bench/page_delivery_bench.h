// What the page's answers cost a host: a message from the page and a script's
// result, through the DLL to the host's callbacks, beside the stand-in
// runtime's own delivery of the same to a bare handler registered directly on
// a view of its own.
#pragma once

#include <windows.h>

class StandInClient;

namespace bench {

// Measures `runs` samples of each (besides `warmup` untimed ones, spread
// over the blocks the run is made of) with the DLL
// already loaded and the stand-in installed where the DLL finds it, prints
// the figures and the two ratios of medians, and returns 0 when both ratios
// are within kPageDeliveryGoal, 3 when either is not, and 1 when a view could
// not be made or an answer never came. `window` is a top-level window of the
// calling thread for the DLL's view.
int RunPageDeliveryBench(const StandInClient& standIn, HMODULE dll, HWND window, int warmup, int runs);

// How much slower than the bare handler the host may hear the page.
inline constexpr double kPageDeliveryGoal = 1.10;

}  // namespace bench
