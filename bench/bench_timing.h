// Timing helpers the benchmark's parts share: a microsecond clock, the
// moment an answer arrived, the spread of a set of samples and its printed
// row, and the wait for the stand-in's owed completions that keeps one
// sample's leftovers out of the next.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "tests/stand_in_runtime/stand_in_control.h"

namespace bench {

// Microseconds on the performance counter.
inline double Now() {
  static const LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) * 1e6 / static_cast<double>(frequency.QuadPart);
}

// When an answer arrived.
struct Arrival {
  bool arrived = false;
  double at = 0;
  void Mark() {
    at = Now();
    arrived = true;
  }
};

struct Summary {
  double median, p10, p90, min, max;
};

inline Summary Summarize(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) { return samples[static_cast<size_t>(q * (samples.size() - 1))]; };
  return {at(0.5), at(0.1), at(0.9), samples.front(), samples.back()};
}

// The figures of a sample that stands for many items, per item.
inline Summary PerItem(Summary s, int items) {
  const double f = 1.0 / items;
  return {s.median * f, s.p10 * f, s.p90 * f, s.min * f, s.max * f};
}

// One row of figures: the median and the spread, in the columns the
// parts' headings name.
inline void PrintRow(const char* what, const Summary& s) {
  printf("  %-38s %9.1f %8.1f %8.1f %8.1f %8.1f\n", what, s.median, s.p10, s.p90, s.min, s.max);
}

// A part's heading: what it times and over how many samples, over the
// columns of its rows.
inline void PrintHeading(const char* what, int runs) {
  char title[96];
  snprintf(title, sizeof(title), "%s over %d runs (microseconds)", what, runs);
  printf("%-43s median      p10      p90      min      max\n", title);
}

// A ratio of medians and what it is measured against: `goal` (and whether
// it is met), or none when `goal` is 0. Returns false when a goal is missed.
inline bool PrintRatio(const char* what, double ratio, const char* sides, double goal) {
  if (goal <= 0) {
    printf("  %-38s %9.2f   (%s; no goal)\n", what, ratio, sides);
    return true;
  }
  const bool met = ratio <= goal;
  printf("  %-38s %9.2f   (%s; goal %.2f: %s)\n", what, ratio, sides, goal, met ? "met" : "MISSED");
  return met;
}

// Dispatches this thread's messages until the stand-in owes no more Invokes
// (at most 5 s).
inline void Drain(const StandInClient& standIn) {
  StandInPumpUntil([&] { return standIn.Journal().pendingInvokes == 0; }, 5000);
}

}  // namespace bench
