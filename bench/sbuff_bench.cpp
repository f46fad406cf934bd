// The s-buffer's grid projection of a 500 x 500 lattice over a random
// terrain of 500 x 500 quads (500k triangles), with a classify callback that
// reports a tip height step above the tolerance between neighbouring nodes
// and an add callback that keeps the positions' tips as the line's profile.
// No peer: nothing packaged projects a tool along a lattice this way.
#include <cmath>
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "alloc.h"
#include "bench_check.h"
#include "geom.h"
#include "meshinputs.h"
#include "mtool.h"
#include "proj.h"
#include "ring.h"
#include "sbuff.h"
#include "tpos.h"

namespace {

constexpr double kInside = 0.005;
constexpr double kOutside = 0.015;
constexpr int32_t kLatticeLines = 500;

// Owns the part, the tool and the projection context. The context is made from the other two, so
// it is created last and released first. Copying is disabled because a copy would free the same
// three objects again.
struct Terrain {
  GEOM_t* geom = nullptr;
  MILLTOOL_t* tool = nullptr;
  MACHCTX_t* context = nullptr;

  Terrain() {
    geom = BenchGeom(BenchTerrainMesh(58));
    if (geom == nullptr) std::abort();
    BenchCheck(MToolCreate(u"Bench", 1, 6, 3, 20, 60, 0, 0, 0, 0, MILL_BALL, 0, 0, 20, 0, nullptr, &tool));
    BenchCheck(ProjMachCtxUpdate(nullptr, 0, kInside, kOutside, 0, tool, geom, &context));
  }
  ~Terrain() {
    ProjMachCtxFree(&context);
    (void)MToolFree(&tool);
    GeomFree(&geom);
  }
  Terrain(const Terrain&) = delete;
  Terrain& operator=(const Terrain&) = delete;
};

// Both callbacks receive this object through their untyped pointer, so the pointers handed to
// SBuffProjectGrid must be to a Counts.
struct Counts {
  int64_t classified = 0;
  int64_t adds = 0;
};

// Returns 1 when the tips differ in height by more than 0.02, the sum of both tolerances: heights
// 1.000 and 1.015 give 0, 1.000 and 1.030 give 1.
int32_t HeightStep(const TOOLPOS_t* a, const TOOLPOS_t* b, void* object) {
  auto* counts = static_cast<Counts*>(object);
  ++counts->classified;
  return std::fabs(a->tip.z - b->tip.z) > kInside + kOutside ? 1 : 0;
}

// Appends one record per position in the order given. An empty array still counts as an add but
// leaves the ring unchanged; a failed append ends the loop and its status is returned.
int32_t KeepTips(int32_t ix, int32_t iy, ARRAY_t* positions, void* object, RING_t* ring) {
  ++static_cast<Counts*>(object)->adds;
  const auto* first = static_cast<const TOOLPOS_t*>(positions->data);
  for (int32_t k = 0; k < positions->count; ++k) {
    SBUFFCROSS_t record{};
    record.position = first[k].tip;
    record.normal = first[k].normal;
    record.ix = ix;
    record.iy = iy;
    if (const int32_t status = RingAppend(ring, &record); status != 0) return status;
  }
  return 0;
}

void BM_ProjectGrid(benchmark::State& state) {
  // Static, so the terrain and context are built once even if the benchmark function is entered
  // again.
  static Terrain terrain;
  // The box runs from 0.5 to 499.5 in x and y, a span of 499, which holds 500 nodes a side at unit
  // spacing.
  const BOX_t box{0.5, 0.5, -10, 0.5 + kLatticeLines - 1, 0.5 + kLatticeLines - 1, 10};
  Counts counts;
  int64_t records = 0;
  for (auto _ : state) {
    auto* sbuff = static_cast<SBUFF_t*>(AllocZeroed(1, sizeof(SBUFF_t)));
    if (sbuff == nullptr) std::abort();
    BenchCheck(SBuffSetup(0, terrain.context, 1, &box, sbuff));
    // Cleared on each pass, so the counters reported at the end belong to the last projection
    // alone.
    counts = Counts{};
    BenchCheck(SBuffProjectGrid(nullptr, terrain.context, sbuff, HeightStep, &counts, KeepTips, &counts));
    records = 0;
    // Records are kept in two families of rings, one per column and one per row, so the total
    // needs both sums. It has to be taken before SBuffFree.
    for (int32_t i = 0; i < sbuff->nx; ++i) records += RingCount(static_cast<RING_t*>(sbuff->columnRings->items[i]));
    for (int32_t j = 0; j < sbuff->ny; ++j) records += RingCount(static_cast<RING_t*>(sbuff->rowRings->items[j]));
    BenchCheck(SBuffFree(&sbuff));
  }
  const double nodes = static_cast<double>(kLatticeLines) * kLatticeLines;
  // This kind of counter takes the amount for one iteration and scales it by the iteration count
  // itself, so nodes must not be multiplied here.
  state.counters["nodes_per_second"] = benchmark::Counter(nodes, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["add_calls"] = static_cast<double>(counts.adds);
  state.counters["edges_classified"] = static_cast<double>(counts.classified);
  state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_ProjectGrid)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
