// ProjectorCompute along 100 lines across a tessellated hemisphere (about
// 80k triangles) and a random terrain (500k), for a ball 6 and a corner
// radius 10/1, in both search strategies (offset lists with cell chains; a
// collider with window grids, chosen by a shank wider than the cutter).
// Counters: positions per second, positions per line, and the largest
// vertical gap between the delivered tip polyline and a dense drop along
// two of the lines (step 1e-3), with the largest gap where the polyline
// runs below the dense drop (a gouge).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "array.h"
#include "bench_check.h"
#include "geom.h"
#include "grid.h"
#include "mesh.h"
#include "meshinputs.h"
#include "mtool.h"
#include "mtoolquery.h"
#include "proj.h"
#include "tpos.h"

namespace {

constexpr double kInside = 0.005;
constexpr double kOutside = 0.015;
constexpr int32_t kLines = 100;
// Lines whose tip polyline is checked against the dense drop.
constexpr int32_t kCheckedLines = 2;
constexpr double kDenseStep = 1e-3;

enum class Part : int32_t { Hemisphere = 0, Terrain = 1 };
enum class Tool : int32_t { Ball = 0, Corner = 1 };

MESH_t* MakePartMesh(Part part) {
  MESH_t* mesh = part == Part::Hemisphere ? BenchHemisphereMesh() : BenchTerrainMesh(58);
  if (mesh == nullptr) std::abort();
  return mesh;
}

MILLTOOL_t* MakeTool(Tool tool, bool wideShank) {
  const bool ball = tool == Tool::Ball;
  const double diameter = ball ? 6 : 10;
  MILLTOOL_t* made = nullptr;
  BenchCheck(MToolCreate(u"Bench", 1, diameter, ball ? 3 : 1, 20, 60, 0, 0, 0, 0, ball ? MILL_BALL : MILL_BULL, 0,
                         wideShank ? diameter + 4 : 0, 20, 0, nullptr, &made));
  return made;
}

struct Setup {
  GEOM_t* geom = nullptr;
  MILLTOOL_t* tool = nullptr;
  MACHCTX_t* context = nullptr;
  ARRAY_t* positions = nullptr;
  PROJECTOR_t* projector = nullptr;
  GRID_t* reference = nullptr;  // every triangle of the part, for the dense drop

  Setup(Part part, Tool kind, bool collider) {
    BenchCheck(GeomCreate(0, 0, &geom));
    BenchCheck(GeomAddMesh(MakePartMesh(part), geom));
    tool = MakeTool(kind, collider);
    BenchCheck(ProjMachCtxUpdate(nullptr, 0, kInside, kOutside, 0, tool, geom, &context));
    BenchCheck(ArrayCreate(sizeof(TOOLPOS_t), 500, 500, &positions));
    BenchCheck(ProjectorCreate(context, nullptr, nullptr, positions, ProjAppendToolPos, nullptr, &projector));
    BOX_t box = geom->box;
    BenchCheck(GridBuild(GRID_ITEM_TRIANGLE, geom, &box, MToolGetMaxRadius(0, context->tool), &reference));
  }
  ~Setup() {
    GridFree(&reference);
    ProjectorFree(&projector);
    ArrayFree(positions);
    ProjMachCtxFree(&context);
    (void)MToolFree(&tool);
    GeomFree(&geom);
  }
  Setup(const Setup&) = delete;
  Setup& operator=(const Setup&) = delete;

  // Line k: across the plan box at an angle, from one side to the other.
  void Line(int32_t k, POINT3_t* start, POINT3_t* end) const {
    const BOX_t& b = geom->box;
    const double f = (k + 0.5) / kLines;
    *start = {b.minX - 5, b.minY + f * (b.maxY - b.minY), 0};
    *end = {b.maxX + 5, b.minY + (1 - f) * (b.maxY - b.minY) * 0.8 + 0.1 * (b.maxY - b.minY), 0};
  }
};

struct Deviation {
  double largest = 0;  // |chord - dense| at its largest
  double gouge = 0;    // how far the chord runs below the dense drop
};

// The vertical gaps between the polyline of touching tips and the tips of a
// dense drop along the same line, over all the part's triangles (neither
// the offsets nor the collider's gathering). A crease bracket (a class 2 and a class 3
// position closer than the tolerance) is left out: the tip path jumps there
// by design (a concave crease, or the cutter leaving the part where the
// shank takes over), and the pair's plan distance, not a height, bounds the
// error of the move between them.
void PolylineDeviation(Setup& setup, const std::vector<TOOLPOS_t>& positions, Deviation* deviation) {
  const double tolerance = (kInside + kOutside) / 2;
  for (size_t k = 1; k < positions.size(); ++k) {
    const TOOLPOS_t& a = positions[k - 1];
    const TOOLPOS_t& b = positions[k];
    if ((a.flags & TPOS_FOUND) == 0 || (b.flags & TPOS_FOUND) == 0) continue;
    if (TPosIsBoundaryPair(&a, &b, tolerance) == 1) continue;
    const double length = std::hypot(b.query.x - a.query.x, b.query.y - a.query.y);
    const int32_t samples = static_cast<int32_t>(length / kDenseStep);
    for (int32_t s = 1; s < samples; ++s) {
      const double f = static_cast<double>(s) / samples;
      TOOLPOS_t dense{};
      dense.query = {a.query.x + f * (b.query.x - a.query.x), a.query.y + f * (b.query.y - a.query.y), 0};
      BenchCheck(TPosAtPoint(setup.context->tool, &dense.query, setup.geom, setup.reference, nullptr, &dense));
      if ((dense.flags & TPOS_FOUND) == 0) continue;
      const double chord = a.tip.z + f * (b.tip.z - a.tip.z);
      deviation->largest = std::max(deviation->largest, std::fabs(dense.tip.z - chord));
      deviation->gouge = std::max(deviation->gouge, dense.tip.z - chord);
    }
  }
}

void BM_ProjectorCompute(benchmark::State& state) {
  const auto part = static_cast<Part>(state.range(0));
  const auto tool = static_cast<Tool>(state.range(1));
  const bool collider = state.range(2) != 0;
  Setup setup(part, tool, collider);
  int64_t positions = 0;
  for (auto _ : state) {
    for (int32_t k = 0; k < kLines; ++k) {
      POINT3_t start{}, end{};
      setup.Line(k, &start, &end);
      BenchCheck(ProjectorSetSegment(&start, &end, setup.projector));
      BenchCheck(ProjectorCompute(setup.projector));
      positions += setup.positions->count;
    }
  }
  // The accuracy check, outside the timing.
  Deviation deviation;
  for (int32_t k = 0; k < kCheckedLines; ++k) {
    POINT3_t start{}, end{};
    setup.Line(k * (kLines / kCheckedLines) + kLines / 4, &start, &end);
    BenchCheck(ProjectorSetSegment(&start, &end, setup.projector));
    BenchCheck(ProjectorCompute(setup.projector));
    const auto* records = static_cast<const TOOLPOS_t*>(setup.positions->data);
    const std::vector<TOOLPOS_t> copy(records, records + setup.positions->count);
    PolylineDeviation(setup, copy, &deviation);
  }
  state.counters["positions_per_s"] = benchmark::Counter(static_cast<double>(positions), benchmark::Counter::kIsRate);
  state.counters["positions_per_line"] =
      static_cast<double>(positions) / static_cast<double>(kLines * std::max<int64_t>(state.iterations(), 1));
  state.counters["max_deviation"] = deviation.largest;
  state.counters["max_gouge"] = deviation.gouge;
  state.SetLabel(std::string(part == Part::Hemisphere ? "hemisphere" : "terrain") + ", " +
                 (tool == Tool::Ball ? "ball 6" : "corner 10/1") + ", " + (collider ? "collider" : "offsets"));
}

}  // namespace

BENCHMARK(BM_ProjectorCompute)
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
