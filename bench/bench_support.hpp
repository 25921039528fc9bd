// Small helpers for the benchmark program: a clock and a table printer.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace bench {

inline double now_seconds() {
  LARGE_INTEGER counter, frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The median of `values` (which it sorts).
inline double median(std::vector<double>& values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Nanoseconds per call of `iterations` calls of `call`, timed once.
template <class F>
double nanoseconds_per_call_once(F&& call, int iterations) {
  const double start = now_seconds();
  for (int i = 0; i < iterations; ++i) call();
  return (now_seconds() - start) * 1e9 / iterations;
}

// Best of a few rounds of `iterations` calls, in nanoseconds per call.
template <class F>
double nanoseconds_per_call(F&& call, int iterations, int rounds = 5) {
  double best = 1e30;
  for (int r = 0; r < rounds; ++r)
    best = std::min(best, nanoseconds_per_call_once(call, iterations));
  return best;
}

inline void row(const char* what, const char* measured, double value, const char* unit,
                const char* against = "", double ratio = 0.0) {
  if (ratio > 0.0) {
    std::printf("%-34s %-30s %12.1f %-8s %-24s %6.2fx\n", what, measured, value, unit, against,
                ratio);
  } else {
    std::printf("%-34s %-30s %12.1f %-8s\n", what, measured, value, unit);
  }
}

// A row whose figure has a goal: `measured` at most `goal`, said beside it.
inline void goal_row(const char* what, const char* measured, double value, const char* unit,
                     const char* against, double ratio, double figure, double goal,
                     const char* goal_unit) {
  const char* verdict = figure <= goal ? "met" : "MISSED";
  if (ratio > 0.0) {
    std::printf("%-34s %-30s %12.1f %-8s %-24s %6.2fx  goal <= %.2f%s: %s\n", what, measured, value,
                unit, against, ratio, goal, goal_unit, verdict);
  } else {
    std::printf("%-34s %-30s %12.1f %-8s %-24s %7s  goal <= %.1f%s: %s\n", what, measured, value,
                unit, "", "", goal, goal_unit, verdict);
  }
}

}  // namespace bench
