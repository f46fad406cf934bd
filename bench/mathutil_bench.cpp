/*
 * Times MathRoundToDecimals on 4096 fixed-seed values between -1000 and 1000, at 0, 3, 4 and 8
 * decimals.
 */
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "mathutil.h"

namespace {

std::vector<double> Coordinates() {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> values(-1000.0, 1000.0);
  std::vector<double> coordinates(4096);
  for (double& c : coordinates) c = values(random);
  return coordinates;
}

// Every coordinate of every NC block is rounded this way.
void BM_MathRoundToDecimals(benchmark::State& state) {
  const std::vector<double> coordinates = Coordinates();
  const int32_t decimals = static_cast<int32_t>(state.range(0));
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(MathRoundToDecimals(coordinates[i], decimals));
    // The mask wraps the index only because the size is a power of two: (4095 + 1) & 4095 = 0.
    i = (i + 1) & (coordinates.size() - 1);
  }
}
BENCHMARK(BM_MathRoundToDecimals)->Arg(0)->Arg(3)->Arg(4)->Arg(8);

}  // namespace
