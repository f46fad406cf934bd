// Chain tracing through the s-buffer: SBuffTraceChains over 10,000 to
// 1,000,000 crossing records laid along random circles, the lattice growing
// with the record count (about one record per four cells), so that the
// rings grow as the square root of the count. The time per record should
// stay flat across the range. Every iteration lays the records again in
// pooled rings, as the s-buffer's projection leaves them (untimed).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "mempool.h"
#include "sbuff.h"
#include "sbufftrace.h"

namespace {

// Generates the points where random circles cross the lines of a unit lattice, lays them in rings
// and times the tracing of those rings into chains. LatticeOf makes the sorted records for a count
// once and keeps them. Lay copies them into a new Laid for each iteration, so each trace starts
// from the same input. Laying, counting and freeing all happen while the timer is paused.
struct Lattice {
  int32_t lines = 0;
  std::vector<std::vector<TRACEVERTEX_t>> columns, rows;  // sorted records per line
  int64_t records = 0;
};

// The reference points into the cache vector, so it holds only until a call with a new count adds
// an entry.
const Lattice& LatticeOf(int64_t wanted) {
  static std::vector<std::pair<int64_t, Lattice>> made;
  for (const auto& [count, lattice] : made) {
    if (count == wanted) return lattice;
  }
  Lattice lattice;
  // 10,000 records give 200 lines and 1,000,000 give 2000. The floor of 64 leaves room for the
  // largest circle: with radius near 24.3, 63 - 48.6 - 2 = 12.4 is still left for placing its
  // centre.
  lattice.lines = std::max<int32_t>(64, static_cast<int32_t>(2.0 * std::sqrt(static_cast<double>(wanted))));
  lattice.columns.resize(static_cast<size_t>(lattice.lines));
  lattice.rows.resize(static_cast<size_t>(lattice.lines));
  std::mt19937 random(static_cast<uint32_t>(wanted));
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double size = lattice.lines - 1;
  // Circles are added whole, so the total may pass the wanted count. The counters therefore use
  // lattice.records.
  while (lattice.records < wanted) {
    const double r = 4.3 + 20 * unit(random);
    // The centre keeps the circle at least 1 away from the lattice's border, so the line numbers
    // below are valid indices.
    const double cx = r + 1 + (size - 2 * r - 2) * unit(random), cy = r + 1 + (size - 2 * r - 2) * unit(random);
    // Only whole columns within the circle are crossed: cx = 10.5 and r = 4.3 span 6.2 to 14.8, so
    // columns 7 to 14 get two records each.
    for (int32_t c = static_cast<int32_t>(std::ceil(cx - r)); c <= static_cast<int32_t>(std::floor(cx + r)); ++c) {
      // Rounding can push the difference just below zero at the circle's edge, and the square root
      // would then give NaN.
      const double h = std::sqrt(std::max(0.0, r * r - (c - cx) * (c - cx)));
      for (const double y : {cy - h, cy + h}) {
        TRACEVERTEX_t v{};
        v.x = c;
        v.y = y;
        // The tags name the lattice node at the lower end of the cell edge that holds the
        // crossing. The row records below do the same with x and y exchanged.
        v.tagA = c;
        v.tagB = static_cast<int32_t>(std::floor(y));
        lattice.columns[static_cast<size_t>(c)].push_back(v);
        ++lattice.records;
      }
    }
    for (int32_t j = static_cast<int32_t>(std::ceil(cy - r)); j <= static_cast<int32_t>(std::floor(cy + r)); ++j) {
      const double w = std::sqrt(std::max(0.0, r * r - (j - cy) * (j - cy)));
      for (const double x : {cx - w, cx + w}) {
        TRACEVERTEX_t v{};
        v.x = x;
        v.y = j;
        v.tagA = static_cast<int32_t>(std::floor(x));
        v.tagB = j;
        lattice.rows[static_cast<size_t>(j)].push_back(v);
        ++lattice.records;
      }
    }
  }
  for (auto& line : lattice.columns) {
    // Circles overlap and come in random order, so each line has to be sorted along its own
    // direction once all are placed.
    std::sort(line.begin(), line.end(), [](const TRACEVERTEX_t& a, const TRACEVERTEX_t& b) { return a.y < b.y; });
  }
  for (auto& line : lattice.rows) {
    std::sort(line.begin(), line.end(), [](const TRACEVERTEX_t& a, const TRACEVERTEX_t& b) { return a.x < b.x; });
  }
  made.emplace_back(wanted, std::move(lattice));
  return made.back().second;
}

// Pooled rings holding the lattice's records, in an s-buffer record.
struct Laid {
  SBUFF_t sbuff{};
  MEMPOOL_t* pool = nullptr;
  // The rings live in the pool, so the arrays that point to them go first and the pool last.
  ~Laid() {
    PtrArrayFree(sbuff.columnRings);
    PtrArrayFree(sbuff.rowRings);
    MemPoolDestroy(&pool);
  }
};

void Lay(const Lattice& lattice, Laid* laid) {
  laid->pool = MemPoolCreate("bench", 1 << 20, 1 << 20);
  laid->sbuff.nx = laid->sbuff.ny = lattice.lines;
  laid->sbuff.cellX = laid->sbuff.cellY = 1.0;
  laid->sbuff.box = BOX_t{0, 0, 0, lattice.lines - 1.0, lattice.lines - 1.0, 0};
  BenchCheck(PtrArrayCreate(lattice.lines, 10, &laid->sbuff.columnRings));
  BenchCheck(PtrArrayCreate(lattice.lines, 10, &laid->sbuff.rowRings));
  for (const auto* lines : {&lattice.columns, &lattice.rows}) {
    PTRARRAY_t* rings = lines == &lattice.columns ? laid->sbuff.columnRings : laid->sbuff.rowRings;
    // A line without records still gets an empty ring, so that ring k always belongs to line k.
    for (const auto& line : *lines) {
      RING_t* ring = nullptr;
      BenchCheck(RingCreateInPool(sizeof(TRACEVERTEX_t), laid->pool, &ring));
      for (const TRACEVERTEX_t& v : line) BenchCheck(RingAppend(ring, &v));
      BenchCheck(PtrArrayAppend(ring, rings));
    }
  }
}

void BM_SBuffTraceChains(benchmark::State& state) {
  const Lattice& lattice = LatticeOf(state.range(0));
  int64_t chains = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto laid = std::make_unique<Laid>();
    Lay(lattice, laid.get());
    state.ResumeTiming();
    TRACELISTNODE_t* traces = nullptr;
    BenchCheck(SBuffTraceChains(0, &laid->sbuff, laid->sbuff.columnRings, laid->sbuff.rowRings, nullptr, nullptr,
                                nullptr, &traces));
    state.PauseTiming();
    chains = TraceListCount(traces);
    TraceListFree(&traces);
    laid.reset();
    state.ResumeTiming();
  }
  state.counters["records"] = static_cast<double>(lattice.records);
  state.counters["chains"] = static_cast<double>(chains);
  state.SetItemsProcessed(state.iterations() * lattice.records);
}

BENCHMARK(BM_SBuffTraceChains)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
