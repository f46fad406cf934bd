// Facing of open-sided regions through TraceFacingPasses, beside the offset
// pocket of the same region (nested offsets, aligned and linked) and a
// Clipper baseline of facing (the walls and islands offset as open round
// paths by k x step, the outlines clipped to the region as open paths, the
// pieces linked nearest end first). Each reports its cut and link length,
// its retracts (a new path or a gap between the nodes of one, where the
// pass-list writer lifts, or a baseline link longer than sqrt(2) x step)
// and the uncut area and widest uncut blob the meter finds. Facing runs
// one-way (cut method 0, its passes lift between any two) and zigzag (2).
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <polyclipping/clipper.hpp>

#include "bench_check.h"
#include "bench_dump.h"
#include "pocket_meter.h"
#include "tracefacing.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "tracepocketing.h"

namespace {

constexpr double kTol = 0.01;
constexpr double kToolRadius = 3.0;
constexpr double kStep = 4.0;
constexpr double kPi = 3.14159265358979323846;
constexpr double kClipperScale = 1e4;

using Points = std::vector<POINT3_t>;

struct Fixture {
  Points boundary;  // counter-clockwise, closed by its first point
  std::vector<int32_t> flags;
  std::vector<Points> islands;  // clockwise
};

Points Circle(double cx, double cy, double r, int32_t n, bool clockwise) {
  Points points;
  for (int32_t k = 0; k < n; ++k) {
    const double angle = (clockwise ? -1 : 1) * 2 * kPi * k / n;
    points.push_back({cx + r * std::cos(angle), cy + r * std::sin(angle), 0});
  }
  return points;
}

// 0: a 60 x 40 pocket open along its bottom with a square island; 1: a
// plate 66 x 66 open all round with a round island (a hemisphere's reach).
Fixture MakeFixture(int64_t which) {
  if (which == 0) {
    return {{{0, 0, 0}, {60, 0, 0}, {60, 40, 0}, {0, 40, 0}},
            {2, 2, 1, 1},
            {{{25, 15, 0}, {25, 25, 0}, {35, 25, 0}, {35, 15, 0}}}};
  }
  return {{{-33, -33, 0}, {33, -33, 0}, {33, 33, 0}, {-33, 33, 0}}, {2, 2, 2, 2}, {Circle(0, 0, 13, 96, true)}};
}

TRACE_t* TraceOf(const Points& points, const std::vector<int32_t>& flags) {
  TRACE_t* trace = nullptr;
  for (size_t k = 0; k <= points.size(); ++k) {
    BenchCheck(TraceAppendPoint(&points[k % points.size()], &trace));
    if (!flags.empty()) TraceNodeVertex(BsListPrev(trace->first))->flags = flags[k % flags.size()];
  }
  return trace;
}

TRACENEST_t* RegionOf(const Fixture& fixture) {
  TRACENEST_t* node = nullptr;
  BenchCheck(TraceNestCreate(TraceOf(fixture.boundary, fixture.flags), &node));
  for (const Points& island : fixture.islands) {
    TRACENEST_t* child = nullptr;
    BenchCheck(TraceNestCreate(TraceOf(island, {}), &child));
    BsListAppend(child, &node->children);
  }
  return node;
}

struct Figures {
  double cut = 0, link = 0, retracts = 0, uncutArea = 0, widestBlob = 0;
  double passes = 0, vertices = 0, offsetError = 0;
};

// The distance of p to the walls (the boundary's edges that touch a vertex
// flagged 1) and the islands.
double WallDistance(const Fixture& fixture, const POINT3_t& p) {
  double nearest = 1e300;
  const size_t n = fixture.boundary.size();
  for (size_t k = 0; k < n; ++k) {
    if (fixture.flags[k] != 1 && fixture.flags[(k + 1) % n] != 1) continue;
    nearest = std::min(nearest, pocketmeter::PointSegmentDistance(p, fixture.boundary[k], fixture.boundary[(k + 1) % n]));
  }
  for (const Points& island : fixture.islands) {
    for (size_t k = 0; k < island.size(); ++k)
      nearest = std::min(nearest, pocketmeter::PointSegmentDistance(p, island[k], island[(k + 1) % island.size()]));
  }
  return nearest;
}

void Measure(const Fixture& fixture, const std::vector<Points>& moves, Figures* figures) {
  std::vector<Points> material = {fixture.boundary};
  material.insert(material.end(), fixture.islands.begin(), fixture.islands.end());
  const pocketmeter::Result uncut = pocketmeter::MeasureUncut(material, moves, kToolRadius, kTol);
  figures->uncutArea = uncut.uncutArea;
  figures->widestBlob = uncut.widestBlob;
}

// Facing passes run at whole step-overs from the walls: offsetError is the
// largest miss of a pass vertex from the nearest one.
void GroupFigures(const Fixture& fixture, const TRACEGROUP_t* groups, bool facing, Figures* figures) {
  *figures = {};
  (void)TraceListForEach(const_cast<TRACEGROUP_t*>(groups), [&](TRACEGROUP_t* group) {
    figures->retracts += 1;
    bool first = true;
    POINT3_t end{};
    (void)TraceListForEach(group->traces, [&](TRACELISTNODE_t* item) {
      POINT3_t start{};
      BenchCheck(TraceGetEnds(0, item->trace, &start, nullptr));
      if (!first && std::hypot(start.x - end.x, start.y - end.y) > 1e-6) figures->retracts += 1;
      BenchCheck(TraceGetEnds(1, item->trace, &end, nullptr));
      first = false;
      double length = 0;
      BenchCheck(TraceLength(item->trace, &length));
      (item->tag == 101 ? figures->cut : figures->link) += length;
      figures->vertices += RingCount(item->trace);
      if (item->tag != 101) return;
      figures->passes += 1;
      if (!facing) return;
      TraceForEachVertex(item->trace, [&](const TRACEVERTEX_t& vertex) {
        const double distance = WallDistance(fixture, {vertex.x, vertex.y, vertex.z});
        const double miss = std::abs(distance - kStep * std::round(distance / kStep));
        figures->offsetError = std::max(figures->offsetError, miss);
      });
    });
  });
  Measure(fixture, pocketmeter::MovesOf(groups, 0.5, kTol), figures);
}

void Report(benchmark::State& state, const Figures& figures) {
  state.counters["cut"] = figures.cut;
  state.counters["link"] = figures.link;
  state.counters["retracts"] = figures.retracts;
  state.counters["uncutArea"] = figures.uncutArea;
  state.counters["widestBlob"] = figures.widestBlob;
  state.counters["passes"] = figures.passes;
  state.counters["vertices"] = figures.vertices;
  state.counters["offsetError"] = figures.offsetError;
}

// The figures are taken once, outside the timed runs: the meter costs far
// more than the calls.
template <int32_t CutMethod>
TRACENEST_t* Faced(const Fixture& fixture) {
  TRACENEST_t* node = RegionOf(fixture);
  const double tol = kTol / 2;
  BenchCheck(TraceFacingPasses(nullptr, 1, 1, 0, kToolRadius, CutMethod, kStep, tol, &tol, nullptr, node,
                               node->children, nullptr));
  return node;
}

TRACENEST_t* Pocketed(const Fixture& fixture) {
  TRACENEST_t* node = RegionOf(fixture);
  const double tol = kTol / 2;
  BenchCheck(TracePocketingBuildPassSets(1, 0, kToolRadius, 1, 0, kStep, tol, &tol, nullptr, node, node->children,
                                         &node->subTree));
  BenchCheck(TracePocketingAlignNode(1, node, nullptr));
  BenchCheck(TracePocketingLinkNode(1, 0, kStep, 1, node));
  return node;
}

// The file names of the pass dumps (FACING_BENCH_DUMP).
constexpr char kFacingName[] = "_facing";
constexpr char kZigzagName[] = "_zigzag";
constexpr char kPocketName[] = "_pocket";

template <TRACENEST_t* (*Run)(const Fixture&), bool Facing, const char* DumpName>
void BM_Groups(benchmark::State& state) {
  const Fixture fixture = MakeFixture(state.range(0));
  Figures figures;
  TRACENEST_t* measured = Run(fixture);
  if (FILE* out = BenchDumpOpen("FACING_BENCH_DUMP", (DumpName + std::to_string(state.range(0)) + ".txt").c_str())) {
    BenchDumpPassTraces(out, measured);
    std::fclose(out);
  }
  GroupFigures(fixture, measured->passGroups, Facing, &figures);
  (void)TraceNestListFree(&measured);
  for (auto _ : state) {
    TRACENEST_t* node = Run(fixture);
    state.PauseTiming();
    (void)TraceNestListFree(&node);
    state.ResumeTiming();
  }
  Report(state, figures);
}

// ---- Clipper baseline -----------------------------------------------------------

ClipperLib::Path ToPath(const Points& points) {
  ClipperLib::Path path;
  for (const POINT3_t& p : points) {
    path.push_back({static_cast<ClipperLib::cInt>(std::llround(p.x * kClipperScale)),
                    static_cast<ClipperLib::cInt>(std::llround(p.y * kClipperScale))});
  }
  return path;
}

Points ToPoints(const ClipperLib::Path& path) {
  Points points;
  for (const ClipperLib::IntPoint& p : path) points.push_back({p.X / kClipperScale, p.Y / kClipperScale, 0});
  return points;
}

double PolylineLength(const Points& points) {
  double length = 0;
  for (size_t k = 1; k < points.size(); ++k)
    length += std::hypot(points[k].x - points[k - 1].x, points[k].y - points[k - 1].y);
  return length;
}

void BM_ClipperFacing(benchmark::State& state) {
  const Fixture fixture = MakeFixture(state.range(0));
  // The wall runs of the boundary (vertices flagged 1) and the islands.
  ClipperLib::Paths walls, closedWalls;
  Points run;
  const size_t n = fixture.boundary.size();
  for (size_t k = 0; k <= n; ++k) {
    if (fixture.flags[k % n] == 1) {
      run.push_back(fixture.boundary[k % n]);
    } else if (!run.empty()) {
      run.insert(run.begin(), fixture.boundary[(k + n - run.size() - 1) % n]);
      run.push_back(fixture.boundary[k % n]);
      walls.push_back(ToPath(run));
      run.clear();
    }
  }
  for (const Points& island : fixture.islands) closedWalls.push_back(ToPath(island));
  ClipperLib::Paths region = {ToPath(fixture.boundary)};
  for (const Points& island : fixture.islands) region.push_back(ToPath(island));
  Figures figures;
  bool measured = false;
  for (auto _ : state) {
    std::vector<Points> pieces;
    for (const ClipperLib::Path& wall : walls) pieces.push_back(ToPoints(wall));
    for (const ClipperLib::Path& island : closedWalls) {
      Points loop = ToPoints(island);
      loop.push_back(loop.front());
      pieces.push_back(loop);
    }
    for (int32_t k = 1;; ++k) {
      ClipperLib::ClipperOffset offset(2.0, kTol * kClipperScale);
      offset.AddPaths(walls, ClipperLib::jtRound, ClipperLib::etOpenRound);
      offset.AddPaths(closedWalls, ClipperLib::jtRound, ClipperLib::etClosedLine);
      ClipperLib::Paths rings;
      offset.Execute(rings, k * kStep * kClipperScale);
      ClipperLib::Clipper clipper;
      for (ClipperLib::Path ring : rings) {
        ring.push_back(ring.front());
        clipper.AddPath(ring, ClipperLib::ptSubject, false);
      }
      clipper.AddPaths(region, ClipperLib::ptClip, true);
      ClipperLib::PolyTree tree;
      clipper.Execute(ClipperLib::ctIntersection, tree, ClipperLib::pftEvenOdd, ClipperLib::pftEvenOdd);
      ClipperLib::Paths open;
      ClipperLib::OpenPathsFromPolyTree(tree, open);
      // The inner outline of an island's closed-line offset lies in the
      // island and is clipped away.
      const size_t before = pieces.size();
      for (const ClipperLib::Path& piece : open) {
        if (piece.size() >= 2) pieces.push_back(ToPoints(piece));
      }
      if (pieces.size() == before) break;
    }
    // Nearest end first, from the first wall piece; the uncut figures stay.
    figures.cut = figures.link = figures.retracts = 0;
    std::vector<Points> moves;
    std::vector<bool> used(pieces.size(), false);
    POINT3_t at = pieces.front().front();
    for (size_t taken = 0; taken < pieces.size(); ++taken) {
      size_t best = 0;
      bool reverse = false;
      double bestDistance = 1e300;
      for (size_t i = 0; i < pieces.size(); ++i) {
        if (used[i]) continue;
        const double toStart = std::hypot(pieces[i].front().x - at.x, pieces[i].front().y - at.y);
        const double toEnd = std::hypot(pieces[i].back().x - at.x, pieces[i].back().y - at.y);
        if (toStart < bestDistance) bestDistance = toStart, best = i, reverse = false;
        if (toEnd < bestDistance) bestDistance = toEnd, best = i, reverse = true;
      }
      used[best] = true;
      Points piece = pieces[best];
      if (reverse) std::reverse(piece.begin(), piece.end());
      if (bestDistance > std::sqrt(2.0) * kStep) {
        figures.retracts += 1;
      } else {
        figures.link += bestDistance;
        moves.push_back({at, piece.front()});
      }
      figures.cut += PolylineLength(piece);
      at = piece.back();
      moves.push_back(piece);
    }
    if (!measured) {
      state.PauseTiming();
      Measure(fixture, moves, &figures);
      measured = true;
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(moves.data());
  }
  Report(state, figures);
}

}  // namespace

BENCHMARK_TEMPLATE(BM_Groups, Faced<0>, true, kFacingName)->Name("BM_TraceFacingPasses")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Groups, Faced<2>, true, kZigzagName)
    ->Name("BM_TraceFacingPassesZigzag")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Groups, Pocketed, false, kPocketName)->Name("BM_OffsetPocket")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClipperFacing)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
