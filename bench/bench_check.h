// Benchmarks: a set-up or measured call that fails stops the program, as
// timings taken on input that was not built would mean nothing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

inline void BenchCheck(int32_t status) {
  if (status >= 0) return;
  std::fprintf(stderr, "benchmark call failed with %d\n", static_cast<int>(status));
  std::abort();
}
