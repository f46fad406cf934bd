// Offset pocketing from the tool-centre region to linked paths: the nested
// offsets (TracePocketingBuildPassSets), start alignment and outside-in
// linking, on a rectangle with two islands, plates with 25 and 50 round
// islands, an L shape, a 20-point star, a thin-neck dumbbell and smooth
// pockets of 1,000, 10,000 and 100,000 vertices; flat tools of radius 3 and
// 5, step-over 40% and 70% of the diameter, tol 0.01.
//
// Beside it a Clipper baseline on the same tool-centre region: round
// ClipperOffset by the step from the previous result until nothing is left,
// then nearest-start linking. Both report cutting and linking length and
// groups; ours also the time its offsets alone take (the same TraceOffsetTrace
// calls again), and the uncut area and widest uncut blob of the meter in
// tests/support, taken once outside the timing (the island pieces that the
// nested offsets leave to the clean-up passes counted as cut).
//
// PocketPaths times the paths made from the same pass sets (linked, joined,
// spiral, corner clean-up) against building the pass sets alone; LinkCheck3D
// the 3D link check over a hemisphere mesh.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <polyclipping/clipper.hpp>

#include "bench_check.h"
#include "geom.h"
#include "meshinputs.h"
#include "mtool.h"
#include "pocket_fixtures.h"
#include "pocket_meter.h"
#include "proj.h"
#include "tahoffset.h"
#include "tpos.h"
#include "tracemeasure.h"
#include "traceoffset.h"
#include "traceoffsetclosed.h"
#include "tracepocketcornercleanup.h"
#include "tracepocketing.h"
#include "tracepocketspiral.h"

namespace {

constexpr double kTol = 0.01;
constexpr double kPi = 3.14159265358979323846;
constexpr double kClipperScale = 1e4;

using Points = pocketmeter::Points;
using pocketfixtures::kNames;
using pocketfixtures::MakePocket;
using pocketfixtures::Pocket;
using pocketfixtures::RegionOf;
using pocketfixtures::ToolCentreLoops;

struct Figures {
  double cutLength = 0, linkLength = 0;
  int32_t groups = 0;
};

Figures FiguresOf(TRACENEST_t* regions) {
  Figures figures;
  (void)TraceListForEach(regions, [&](TRACENEST_t* region) {
    (void)TraceListForEach(region->passGroups, [&](TRACEGROUP_t* group) {
      ++figures.groups;
      (void)TraceListForEach(group->traces, [&](TRACELISTNODE_t* node) {
        double length = 0;
        BenchCheck(TraceLength(node->trace, &length));
        (node->tag == 101 ? figures.cutLength : figures.linkLength) += length;
      });
    });
  });
  return figures;
}

void Pocketing(benchmark::State& state) {
  const Pocket pocket = MakePocket(static_cast<int32_t>(state.range(0)));
  const double radius = static_cast<double>(state.range(1));
  const double step = 2 * radius * static_cast<double>(state.range(2)) / 100.0;
  const std::vector<TRACE_t*> loops = ToolCentreLoops(pocket, radius);
  const double simplify = kTol / 10;
  Figures figures;
  double offsetSeconds = 0;
  std::vector<Points> moves;
  for (auto _ : state) {
    state.PauseTiming();
    TRACENEST_t* regions = RegionOf(loops);
    state.ResumeTiming();
    (void)TraceListForEach(regions, [&](TRACENEST_t* region) {
      BenchCheck(TracePocketingBuildPassSets(0, 0, radius, 0, 0, step, kTol, &simplify, nullptr, region,
                                             region->children, &region->subTree));
    });
    state.PauseTiming();
    // The offsets alone: every loop of the pass sets offset once more.
    std::vector<const TRACE_t*> parents;
    (void)TraceListForEach(regions, [&](TRACENEST_t* region) {
      std::vector<TRACENEST_t*> pending{region->subTree};
      while (!pending.empty()) {
        TRACENEST_t* list = pending.back();
        pending.pop_back();
        (void)TraceListForEach(list, [&](TRACENEST_t* node) {
          parents.push_back(node->trace);
          if (node->children != nullptr) pending.push_back(node->children);
        });
      }
    });
    const auto start = std::chrono::steady_clock::now();
    for (const TRACE_t* parent : parents) {
      TRACELISTNODE_t* offsets = nullptr;
      BenchCheck(TraceOffsetTrace(TRACEOFFSET_LEFT, step, kTol, &simplify, parent, &offsets, nullptr));
      (void)TraceListFree(&offsets);
    }
    offsetSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.ResumeTiming();
    BenchCheck(TracePocketingAlignTree(0, 1, regions));
    BenchCheck(TracePocketingLinkTree(1, 0, step, 1, regions));
    state.PauseTiming();
    figures = FiguresOf(regions);
    moves.clear();
    (void)TraceListForEach(regions, [&](TRACENEST_t* region) {
      const std::vector<Points> more = pocketmeter::MovesOf(region->passGroups, 0.1, 1e-3);
      moves.insert(moves.end(), more.begin(), more.end());
      // The island pieces left to the clean-up passes count as cut.
      std::vector<TRACENEST_t*> pending{region->subTree};
      while (!pending.empty()) {
        TRACENEST_t* list = pending.back();
        pending.pop_back();
        (void)TraceListForEach(list, [&](TRACENEST_t* node) {
          (void)TraceListForEach(node->cleanupPasses, [&](TRACELISTNODE_t* piece) {
            if (piece->tag == -1) moves.push_back(pocketmeter::PolylineOf(piece->trace, 0.1, 1e-3));
          });
          if (node->children != nullptr) pending.push_back(node->children);
        });
      }
    });
    (void)TraceNestListFree(&regions);
    state.ResumeTiming();
  }
  std::vector<Points> walls{pocket.boundary};
  walls.insert(walls.end(), pocket.islands.begin(), pocket.islands.end());
  const pocketmeter::Result meter = pocketmeter::MeasureUncut(walls, moves, radius, kTol, 1e6);
  for (TRACE_t* loop : loops) {
    TRACE_t* held = loop;
    RingFree(&held);
  }
  state.counters["offset_ms"] = offsetSeconds * 1e3;
  state.counters["cut"] = figures.cutLength;
  state.counters["link"] = figures.linkLength;
  state.counters["groups"] = figures.groups;
  state.counters["uncut"] = meter.uncutArea;
  state.counters["widest"] = meter.widestBlob;
  state.SetLabel(kNames[state.range(0)]);
}

ClipperLib::Path ClipperPath(const Points& points) {
  ClipperLib::Path path;
  for (const POINT3_t& point : points) {
    path.emplace_back(static_cast<ClipperLib::cInt>(std::llround(point.x * kClipperScale)),
                      static_cast<ClipperLib::cInt>(std::llround(point.y * kClipperScale)));
  }
  return path;
}

void ClipperPocketing(benchmark::State& state) {
  const Pocket pocket = MakePocket(static_cast<int32_t>(state.range(0)));
  const double radius = static_cast<double>(state.range(1));
  const double step = 2 * radius * static_cast<double>(state.range(2)) / 100.0;
  const std::vector<TRACE_t*> loops = ToolCentreLoops(pocket, radius);
  ClipperLib::Paths region;
  for (TRACE_t* loop : loops) region.push_back(ClipperPath(pocketmeter::PolylineOf(loop, 1e9, kTol)));
  Figures figures;
  std::vector<Points> moves;
  for (auto _ : state) {
    ClipperLib::Paths all = region, current = region;
    while (true) {
      ClipperLib::ClipperOffset offset(2.0, kTol * kClipperScale);
      offset.AddPaths(current, ClipperLib::jtRound, ClipperLib::etClosedPolygon);
      ClipperLib::Paths next;
      offset.Execute(next, -step * kClipperScale);
      if (next.empty()) break;
      all.insert(all.end(), next.begin(), next.end());
      current = std::move(next);
    }
    // Nearest start first: from the end of the last loop (its start) to the
    // loop whose start lies nearest.
    std::vector<bool> done(all.size(), false);
    ClipperLib::IntPoint at = all.empty() || all[0].empty() ? ClipperLib::IntPoint(0, 0) : all[0][0];
    figures = Figures{};
    for (size_t n = 0; n < all.size(); ++n) {
      double best = 1e300;
      size_t bestPath = 0;
      for (size_t i = 0; i < all.size(); ++i) {
        if (done[i] || all[i].empty()) continue;
        const double d = std::hypot(static_cast<double>(all[i][0].X - at.X), static_cast<double>(all[i][0].Y - at.Y));
        if (d < best) best = d, bestPath = i;
      }
      done[bestPath] = true;
      const ClipperLib::Path& path = all[bestPath];
      if (path.empty()) continue;
      const double link = best / kClipperScale;
      if (link > step * std::sqrt(2.0)) {
        ++figures.groups;
      } else {
        figures.linkLength += link;
      }
      for (size_t k = 0; k < path.size(); ++k) {
        const ClipperLib::IntPoint& a = path[k];
        const ClipperLib::IntPoint& b = path[(k + 1) % path.size()];
        figures.cutLength += std::hypot(static_cast<double>(a.X - b.X), static_cast<double>(a.Y - b.Y)) / kClipperScale;
      }
      at = path[0];
    }
    state.PauseTiming();
    moves.clear();
    for (const ClipperLib::Path& path : all) {
      Points move;
      for (const ClipperLib::IntPoint& p : path) move.push_back({p.X / kClipperScale, p.Y / kClipperScale, 0});
      if (!move.empty()) move.push_back(move.front());
      moves.push_back(move);
    }
    state.ResumeTiming();
  }
  std::vector<Points> walls{pocket.boundary};
  walls.insert(walls.end(), pocket.islands.begin(), pocket.islands.end());
  const pocketmeter::Result meter = pocketmeter::MeasureUncut(walls, moves, radius, kTol, 1e6);
  for (TRACE_t* loop : loops) {
    TRACE_t* held = loop;
    RingFree(&held);
  }
  state.counters["cut"] = figures.cutLength;
  state.counters["link"] = figures.linkLength;
  state.counters["groups"] = figures.groups;
  state.counters["uncut"] = meter.uncutArea;
  state.counters["widest"] = meter.widestBlob;
  state.SetLabel(kNames[state.range(0)]);
}

// The paths made from the pass sets, timed with the pass sets they start
// from: mode 0 the pass sets alone (the reference), 1 linked offsets, 2
// joined offsets (one connected path), 3 the offset spiral, 4 and 5 corner
// clean-up methods 1 and 2 before joining. Figures: cutting and link
// length, groups (retracts) and pass sets, and the meter's uncut area and
// widest blob.
void PocketPaths(benchmark::State& state) {
  const Pocket pocket = MakePocket(static_cast<int32_t>(state.range(0)));
  const double radius = static_cast<double>(state.range(1));
  const double step = 2 * radius * static_cast<double>(state.range(2)) / 100.0;
  const int32_t mode = static_cast<int32_t>(state.range(3));
  const std::vector<TRACE_t*> loops = ToolCentreLoops(pocket, radius);
  const double simplify = kTol / 10;
  Figures figures;
  int32_t passSets = 0;
  std::vector<Points> moves;
  for (auto _ : state) {
    state.PauseTiming();
    TRACENEST_t* regions = RegionOf(loops);
    state.ResumeTiming();
    (void)TraceListForEach(regions, [&](TRACENEST_t* region) {
      BenchCheck(TracePocketingBuildPassSets(0, 0, radius, 0, 0, step, kTol, &simplify, nullptr, region,
                                             region->children, &region->subTree));
    });
    BenchCheck(TracePocketingAlignTree(0, 1, regions));
    state.PauseTiming();
    passSets = 0;
    (void)TraceListForEach(regions, [&](TRACENEST_t* region) { passSets += BsListCount(region->subTree); });
    state.ResumeTiming();
    switch (mode) {
      case 1: BenchCheck(TracePocketingLinkTree(1, 0, step, 1, regions)); break;
      case 2: BenchCheck(TracePocketingJoinOffsets(0, 0, 1, kTol, step, regions)); break;
      case 3: BenchCheck(TracePocketSpiralTree(1, 1, kTol, step, regions)); break;
      case 4:
        BenchCheck(TracePocketCornerCleanupTree(kTol, radius, step, regions));
        BenchCheck(TracePocketingJoinOffsets(1, 0, 1, kTol, step, regions));
        break;
      case 5:
        BenchCheck(TracePocketCornerCleanupOffsets(kTol, 0.0F, step, regions));
        BenchCheck(TracePocketingJoinOffsets(1, 0, 1, kTol, step, regions));
        break;
      default: break;
    }
    state.PauseTiming();
    figures = FiguresOf(regions);
    moves.clear();
    (void)TraceListForEach(regions, [&](TRACENEST_t* region) {
      const std::vector<Points> more = pocketmeter::MovesOf(region->passGroups, 0.1, 1e-3);
      moves.insert(moves.end(), more.begin(), more.end());
    });
    (void)TraceNestListFree(&regions);
    state.ResumeTiming();
  }
  if (mode != 0) {
    std::vector<Points> walls{pocket.boundary};
    walls.insert(walls.end(), pocket.islands.begin(), pocket.islands.end());
    const pocketmeter::Result meter = pocketmeter::MeasureUncut(walls, moves, radius, kTol, 1e6);
    state.counters["uncut"] = meter.uncutArea;
    state.counters["widest"] = meter.widestBlob;
    state.counters["wall"] = pocketmeter::WallClearance(walls, moves) - radius;
    state.counters["widest_x"] = meter.widestAt.x;
    state.counters["widest_y"] = meter.widestAt.y;
  }
  for (TRACE_t* loop : loops) {
    TRACE_t* held = loop;
    RingFree(&held);
  }
  state.counters["cut"] = figures.cutLength;
  state.counters["link"] = figures.linkLength;
  state.counters["groups"] = figures.groups;
  state.counters["passsets"] = passSets;
  static const char* const kModes[] = {"passsets", "linked", "joined", "spiral", "cleanup1", "cleanup2"};
  state.SetLabel(std::string(kNames[state.range(0)]) + "/" + kModes[mode]);
}

// The 3D link check: 200 links of 40 to 120 across a hemisphere of radius 50
// (about 80k faces) for a ball of radius 3, checked against the drop-cutter.
// Counters: links per second, vertices per checked link.
void LinkCheck3D(benchmark::State& state) {
  GEOM_t* geom = BenchGeom(BenchHemisphereMesh());
  MILLTOOL_t* tool = nullptr;
  BenchCheck(MToolCreate(u"Ball", 1, 6, 3, 20, 60, 0, 0, 0, 0, MILL_BALL, 0, 0, 20, 0, nullptr, &tool));
  MACHCTX_t* context = nullptr;
  BenchCheck(ProjMachCtxUpdate(nullptr, 0, kTol, kTol, 0, tool, geom, &context));
  ARRAY_t* positions = nullptr;
  BenchCheck(ArrayCreate(sizeof(TOOLPOS_t), 500, 500, &positions));
  PROJECTOR_t* projector = nullptr;
  BenchCheck(ProjectorCreate(context, nullptr, nullptr, positions, ProjAppendToolPos, nullptr, &projector));
  constexpr int32_t kLinks = 200;
  std::mt19937 random(7);
  std::uniform_real_distribution<double> angle(0, 2 * kPi), length(40, 120);
  std::vector<std::pair<POINT3_t, POINT3_t>> links;
  for (int32_t k = 0; k < kLinks; ++k) {
    const double a = angle(random), half = length(random) / 2;
    const POINT3_t centre{20 * std::cos(a), 20 * std::sin(a), 0};
    const double b = angle(random);
    links.push_back({{centre.x - half * std::cos(b), centre.y - half * std::sin(b), 0},
                     {centre.x + half * std::cos(b), centre.y + half * std::sin(b), 0}});
  }
  int64_t vertices = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TRACEGROUP_t* groups = nullptr;
    for (const auto& [from, to] : links) {
      TRACE_t* line = nullptr;
      BenchCheck(TraceAppendPoint(&from, &line));
      BenchCheck(TraceAppendPoint(&to, &line));
      TRACELISTNODE_t* node = nullptr;
      BenchCheck(TraceListNodeCreate(line, &node));
      node->tag = 102;
      BenchCheck(TraceGroupListAppend(&node, &groups));
    }
    state.ResumeTiming();
    BenchCheck(TracePocketingCheckLinks3D(0, context, projector, &groups));
    state.PauseTiming();
    vertices = 0;
    (void)TraceListForEach(groups->traces, [&](TRACELISTNODE_t* node) { vertices += RingCount(node->trace); });
    (void)TraceGroupListFree(&groups);
    state.ResumeTiming();
  }
  state.counters["links_per_s"] =
      benchmark::Counter(static_cast<double>(kLinks), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["vertices_per_link"] = static_cast<double>(vertices) / kLinks;
  ProjectorFree(&projector);
  ArrayFree(positions);
  ProjMachCtxFree(&context);
  (void)MToolFree(&tool);
  GeomFree(&geom);
}

void PathArguments(benchmark::internal::Benchmark* bench) {
  for (int64_t shape : {0, 3, 4, 6, 7}) {
    for (int64_t percent : {40, 70}) {
      for (int64_t mode = 0; mode <= 5; ++mode) bench->Args({shape, 5, percent, mode});
    }
  }
}

// Shapes 0..7 with both tools and both step-overs; the 100,000-vertex pocket
// with one tool and step-over.
void Arguments(benchmark::internal::Benchmark* bench) {
  for (int64_t shape = 0; shape <= 7; ++shape) {
    for (int64_t radius : {3, 5}) {
      for (int64_t percent : {40, 70}) {
        if (shape == 7 && (radius != 5 || percent != 70)) continue;
        bench->Args({shape, radius, percent});
      }
    }
  }
  bench->Args({8, 5, 70});
}

}  // namespace

BENCHMARK(Pocketing)->Apply(Arguments)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(ClipperPocketing)->Apply(Arguments)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(PocketPaths)->Apply(PathArguments)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(LinkCheck3D)->Unit(benchmark::kMillisecond)->Iterations(3);
