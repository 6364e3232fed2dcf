// What script results in volume cost a host: many requests in flight at
// once, and one large result, through the DLL to the host's callback beside
// the stand-in runtime's own delivery to a bare handler.
#pragma once

#include <windows.h>

#include <cstddef>

class StandInClient;

namespace bench {

// Requests submitted before any answer is dispatched, in one sample.
inline constexpr int kScriptsInFlight = 1000;
// Code units of JSON in the large result (a megabyte of JSON text).
inline constexpr size_t kLargeResultLength = size_t{1} << 20;
// How much slower than the bare handler the host may hear the answers.
inline constexpr double kScriptVolumeGoal = 1.10;

// Measures `runs` samples of the requests in flight and `largeRuns` of the
// large result (besides one untimed sample per block) with the DLL already loaded and the stand-in installed where the
// DLL finds it, prints the figures and the two ratios of medians, and
// returns 0 when both are within kScriptVolumeGoal, 3 when either is not,
// and 1 when a view could not be made or an answer never came. `window` is
// a top-level window of the calling thread for the views.
int RunScriptVolumeBench(const StandInClient& standIn, HMODULE dll, HWND window, int runs, int largeRuns);

}  // namespace bench
