// Horizontal and plunge roughing of a dome of about 200,000 triangles in a
// 100 x 100 x 50 stock box with a flat mill of diameter 10 (tolerance
// 0.01), single-threaded: run time, CL points, path length and the gouges
// of the grown tool against the brute-force drop-cutter (the positions
// checked are spread evenly over the toolpath). No Debian package offers a
// roughing peer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "alloc.h"
#include "bench_check.h"
#include "cls.h"
#include "clsprologue.h"
#include "dropsurface_fixture.h"
#include "geombuild.h"
#include "path3axisplunge.h"
#include "path3axisrough.h"
#include "sbuff.h"
#include "stock.h"
#include "toolpath_rig.h"
#include "tpos.h"
#include "tposshape.h"
#include "zlevel_fixture.h"

namespace {

// Both benchmarks run on one shared rig, which is built on first use and holds the part, the stock
// block, the cutting settings and a separate tool for checking. Each run creates a framed toolpath
// and has a roughing driver fill it. After the timing loop, the result is flattened to its GOTO
// positions, which are measured and sampled against the drop-cutter, so the checking adds nothing
// to the reported time.
constexpr double kTolerance = 0.01;
// 2 * (0.01 + 0.01) = 0.04.
constexpr double kGouge = 2 * (kTolerance + kTolerance);  // the path output's gouge depth
constexpr double kHalf = 50;
constexpr double kStockTop = 50;
constexpr double kDome = 40;
// 400 slices by 250 stacks at two triangles a cell give the 200,000 or so.
constexpr int32_t kSlices = 400;
constexpr int32_t kStacks = 250;
constexpr size_t kChecked = 3000;  // positions checked against the brute-force drop

MillSpec FlatSpec(double diameter) { return {MILL_FLAT, diameter, 0, 60, 120, 0, 60}; }

// The dome, the stock block, contexts over both, the stock and the settings.
struct Rig {
  Rig()
      : meshes(HemisphereOnPlate(kDome, kSlices, kStacks, kHalf)),
        part(meshes, FlatSpec(10), kTolerance),
        block({FlatTriangles(2, kHalf, kStockTop), FlatTriangles(2, kHalf, 0)}, FlatSpec(10), kTolerance),
        drop(meshes, -kHalf, -kHalf, 2 * kHalf, 6),
        gougeTool(FlatSpec(10 - 2 * kGouge)) {
    cut.insideTolerance = kTolerance;
    cut.outsideTolerance = kTolerance;
    cut.stepType = ZKTAX_STEPDIST;
    cut.stepDistance = 6;
    cut.stepdownType = ZKTAX_STEPDOWNDIST;
    cut.flatLevelsOn = 1;
    clearance.mode = 2;
    clearance.stockOffset = 5;
    clearance.skimDistance = 1;
    engage.levelClearance = 2;
    engage.engageClearanceCopy = 2;
    stock.type = STOCK_BOX;
    // The block context's two sheets are built at the same heights, 50 and 0, so both descriptions
    // of the stock must change together.
    stock.box = {-kHalf, -kHalf, 0, kHalf, kHalf, kStockTop};
    const POINT3_t none{0, 0, 0};
    BenchCheck(GeomCreateBoxStock(&stock.box, &none, OwnedOut(stockShape)));
    stock.shape = stockShape.get();
  }
  ~Rig() {
    (void)SBuffFree(&partSbuff);
    (void)SBuffFree(&blockSbuff);
  }

  // Members are initialised in declaration order, and part and drop are built from the meshes, so
  // this must stay above them.
  std::vector<std::vector<Triangle>> meshes;
  ScanRig part;
  ScanRig block;
  BenchTiledDrop drop;
  // Diameter 10 - 2 * 0.04 = 9.92, so its radius is smaller than the cutter's by the gouge depth.
  MillHolder gougeTool;
  SBUFF_t* partSbuff = static_cast<SBUFF_t*>(AllocZeroed(1, sizeof(SBUFF_t)));
  SBUFF_t* blockSbuff = static_cast<SBUFF_t*>(AllocZeroed(1, sizeof(SBUFF_t)));
  CUTPARAMS_t cut{};
  ENGRETPARAMS_t engage{};
  CLEARANCEPARAMS_t clearance{};
  STOCK_t stock{};
  // Owns the shape that stock.shape merely points to.
  GeomPtr stockShape;
};

Rig& SharedRig() {
  static Rig rig;
  return rig;
}

ToolpathPtr FramedToolpath() { return ToolpathPtr(BenchFramedToolpath()); }

std::vector<POINT3_t> Positions(const CLS_t* toolpath) {
  std::vector<POINT3_t> out;
  const CLSToolOp_t* record = toolpath->records;
  if (record == nullptr) return out;
  // The records form a ring, so the walk ends on returning to the head; the null test above covers
  // an empty toolpath.
  do {
    if (record->type == CLS_GOTO) out.push_back(*static_cast<const POINT3_t*>(record->payload));
    record = BsListNext(record);
  } while (record != toolpath->records);
  return out;
}

void Report(benchmark::State& state, const Rig& rig, const CLS_t* toolpath) {
  const std::vector<POINT3_t> points = Positions(toolpath);
  double length = 0;
  for (size_t i = 1; i < points.size(); ++i) {
    length += std::hypot(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y, points[i].z - points[i - 1].z);
  }
  int64_t gouges = 0;
  double deepest = 0;
  // The stride rounds down, so kChecked is a target and not a cap: 10,000 points give stride 3 and
  // 3,334 checks. The lower bound of 1 keeps the loop advancing on short paths.
  const size_t every = std::max<size_t>(1, points.size() / kChecked);
  for (size_t i = 0; i < points.size(); i += every) {
    // Positive where the position lies beneath the height at which the checking tool rests.
    const double below = rig.drop.Drop(*rig.gougeTool, points[i].x, points[i].y) - points[i].z;
    if (below > kGouge) ++gouges;
    // Also records depths within the allowance, so it can be above zero with no gouges counted.
    deepest = std::max(deepest, below);
  }
  state.counters["cl_points"] = static_cast<double>(points.size());
  state.counters["path_length"] = length;
  state.counters["checked"] = static_cast<double>((points.size() + every - 1) / every);
  state.counters["gouges"] = static_cast<double>(gouges);
  state.counters["deepest_below"] = deepest;
}

void BM_HorizontalRoughing(benchmark::State& state) {
  Rig& rig = SharedRig();
  // Written into the shared rig, so the value remains there after this run.
  rig.cut.stepdownDistance = static_cast<double>(state.range(0));
  // Declared outside the loop so that the last toolpath survives for the report.
  ToolpathPtr toolpath;
  for (auto _ : state) {
    toolpath = FramedToolpath();
    BenchCheck(Path3AxisHorizontalRoughing(nullptr, 0, rig.part.Context()->tool, &rig.stock, 1.0, rig.part.Context(),
                                           rig.partSbuff, rig.block.Context(), rig.blockSbuff, &rig.cut, &rig.engage,
                                           &rig.clearance, nullptr, toolpath.get()));
  }
  Report(state, rig, toolpath.get());
}
BENCHMARK(BM_HorizontalRoughing)->Arg(2)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);

void BM_PlungeRoughing(benchmark::State& state) {
  Rig& rig = SharedRig();
  ToolpathPtr toolpath;
  for (auto _ : state) {
    toolpath = FramedToolpath();
    // Takes the block context before the part context, the reverse of the horizontal driver.
    BenchCheck(Path3AxisPlungeRoughing(nullptr, &rig.stock, rig.block.Context(), rig.part.Context(), &rig.cut,
                                       &rig.engage, &rig.clearance, nullptr, toolpath.get()));
  }
  Report(state, rig, toolpath.get());
}
BENCHMARK(BM_PlungeRoughing)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
