// Wavefront slot clearing (TaWavefrontTraceListRegion) on a slot along a sine
// centre line of 100 and 1,000 mm (half width 5, step-over 1, tol 0.01),
// beside the nested offset pocketing of the same tool-centre outline
// (TracePocketingBuildPassSets, aligned and linked) and a Clipper baseline
// (round ClipperOffset by the step until nothing is left, nearest-start
// linking). Each reports cutting and link length, time per centre (the
// wavefront), and on one raster the widest uncut blob of the meter in
// tests/support and the largest engagement: the material a tool of radius
// 2.5 removes per unit of advance over its diameter (1 is full slotting),
// the largest over the moves and its 95th percentile.
//
// WavefrontRegion clears the same tool-centre outline as a general region
// (TaWavefrontRegion: medial axis, chains, arcs along them) at step-overs of
// 40% and 70% of the tool diameter.
//
// WavefrontPocket clears the tool-centre regions of the offset-pocketing
// benchmark's pockets (rectangle with islands, L, star, dumbbell, smooth
// 1,000 and 10,000 vertices; tool radius 5, step-over 40% and 70%) with
// TaWavefrontTree, OffsetPocket the same regions with the nested offsets
// (the Clipper baseline on them is tracepocketing_bench's ClipperPocketing).
// Both report time, cutting and link length, retracts, the meter's uncut
// area and widest blob over the pocket, and the largest engagement per pass
// (newly cut area over pass length times step-over), where it is and how
// many passes exceed 1.1; the wavefront also its time per centre.
//
// HolePocketing times TahHolePocketing of 100 holes of 20 levels each.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>
#include <polyclipping/clipper.hpp>

#include "bench_check.h"
#include "pocket_fixtures.h"
#include "pocket_meter.h"
#include "tahholepocket.h"
#include "tawavefront.h"
#include "tracemeasure.h"
#include "traceoffsetopen.h"
#include "tracepocketing.h"

namespace {

constexpr double kTol = 0.01;
constexpr double kPi = 3.14159265358979323846;
constexpr double kHalfWidth = 5.0;
constexpr double kStep = 1.0;
constexpr double kToolRadius = 2.5;
constexpr double kClipperScale = 1e4;

using Points = pocketmeter::Points;

// The centre line: y = 10 sin(2 pi x / 100), cut at the given length.
TRACE_t* SineCentreLine(double length) {
  TRACE_t* trace = nullptr;
  POINT3_t previous{0, 0, 0};
  BenchCheck(TraceAppendPoint(&previous, &trace));
  double walked = 0.0;
  for (int32_t i = 1; walked < length; ++i) {
    const double x = 0.25 * i;
    const POINT3_t point{x, 10.0 * std::sin(2.0 * kPi * x / 100.0), 0.0};
    walked += std::hypot(point.x - previous.x, point.y - previous.y);
    BenchCheck(TraceAppendPoint(&point, &trace));
    previous = point;
  }
  return trace;
}

struct Figures {
  double cut = 0, link = 0, widest = 0, engagement = 0, engagement95 = 0;
  double uncut = 0;
  int32_t retracts = 0;
  // Per pass (move): newly cut area over its length times the step-over;
  // the largest, how many passes exceed 1.1 and where the largest one starts.
  double passEngagement = 0;
  int32_t passesOver = 0;
  POINT3_t passAt{};
};

// The engagement along the moves on the meter's kind of raster: the
// material (even-odd polygons grown by the tool radius, as the meter counts
// what the tool can reach) is removed move by move by a tool of the radius.
void MeasureEngagement(const std::vector<Points>& polygons, double radius, double step,
                       const std::vector<Points>& moves, Figures* figures) {
  double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
  for (const Points& outline : polygons) {
    for (const POINT3_t& p : outline) {
      minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
      minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
  }
  const double h = std::max(0.05, std::sqrt((maxX - minX + 2 * radius) * (maxY - minY + 2 * radius) / 4e6));
  const double x0 = minX - radius - h, y0 = minY - radius - h;
  const int32_t nx = static_cast<int32_t>((maxX - minX + 2 * radius) / h) + 3;
  const int32_t ny = static_cast<int32_t>((maxY - minY + 2 * radius) / h) + 3;
  std::vector<uint8_t> inside(static_cast<size_t>(nx) * ny, 0);
  for (int32_t y = 0; y < ny; ++y) {
    const double cy = y0 + (y + 0.5) * h;
    std::vector<double> crossings;
    for (const Points& outline : polygons) {
      for (size_t k = 0; k < outline.size(); ++k) {
        const POINT3_t& a = outline[k];
        const POINT3_t& b = outline[(k + 1) % outline.size()];
        if ((a.y > cy) != (b.y > cy)) crossings.push_back(a.x + (cy - a.y) / (b.y - a.y) * (b.x - a.x));
      }
    }
    std::sort(crossings.begin(), crossings.end());
    for (size_t k = 0; k + 1 < crossings.size(); k += 2) {
      const int32_t from = std::max(0, static_cast<int32_t>((crossings[k] - x0) / h));
      const int32_t to = std::min(nx - 1, static_cast<int32_t>((crossings[k + 1] - x0) / h));
      for (int32_t x = from; x <= to; ++x) inside[static_cast<size_t>(y) * nx + x] = 1;
    }
  }
  // Grown by the radius: every cell within the radius of an inside cell.
  const int32_t reach = static_cast<int32_t>(radius / h) + 1;
  std::vector<uint8_t> material(inside.size(), 0);
  {
    std::vector<uint8_t> empty(inside.size());
    for (size_t i = 0; i < inside.size(); ++i) empty[i] = inside[i];
    const std::vector<double> toInside = pocketmeter::SquaredDistanceToFeature(empty, nx, ny);
    const double cells = radius / h;
    for (size_t i = 0; i < inside.size(); ++i) material[i] = toInside[i] <= cells * cells ? 1 : 0;
  }
  std::vector<double> samples;
  // Removes the material under the tool at (px, py); the cells removed.
  const auto cutAt = [&](double px, double py) {
    const int32_t cx = static_cast<int32_t>((px - x0) / h), cy = static_cast<int32_t>((py - y0) / h);
    int32_t removed = 0;
    for (int32_t y = std::max(0, cy - reach); y <= std::min(ny - 1, cy + reach); ++y) {
      for (int32_t x = std::max(0, cx - reach); x <= std::min(nx - 1, cx + reach); ++x) {
        uint8_t& cell = material[static_cast<size_t>(y) * nx + x];
        if (cell == 0) continue;
        if (std::hypot(x0 + (x + 0.5) * h - px, y0 + (y + 0.5) * h - py) > radius) continue;
        cell = 0;
        ++removed;
      }
    }
    return removed;
  };
  for (const Points& move : moves) {
    // The tool enters every move where it starts (a plunge, not engagement).
    if (!move.empty()) (void)cutAt(move[0].x, move[0].y);
    double passLength = 0, passRemoved = 0;
    for (size_t i = 0; i + 1 < move.size(); ++i) {
      const POINT3_t& a = move[i];
      const POINT3_t& b = move[i + 1];
      const double length = std::hypot(b.x - a.x, b.y - a.y);
      const int32_t steps = std::max(1, static_cast<int32_t>(std::ceil(length / h)));
      for (int32_t s = 1; s <= steps; ++s) {
        const double f = static_cast<double>(s) / steps;
        const int32_t removed = cutAt(a.x + f * (b.x - a.x), a.y + f * (b.y - a.y));
        const double advance = length / steps;
        if (advance > 0.5 * h) samples.push_back(removed * h * h / (advance * 2.0 * radius));
        passRemoved += removed * h * h;
      }
      passLength += length;
    }
    // Passes shorter than a step-over say little about the radial depth.
    if (passLength < step) continue;
    const double ratio = passRemoved / (passLength * step);
    if (ratio > 1.1) ++figures->passesOver;
    if (ratio > figures->passEngagement) {
      figures->passEngagement = ratio;
      figures->passAt = move[0];
    }
  }
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  figures->engagement = samples.back();
  figures->engagement95 = samples[samples.size() * 95 / 100];
}

void Measure(const Points& outline, const std::vector<Points>& moves, Figures* figures) {
  const pocketmeter::Result meter = pocketmeter::MeasureUncut({outline}, moves, kToolRadius, 0.05, 1e6);
  figures->widest = meter.widestBlob;
  MeasureEngagement({outline}, kToolRadius, kStep, moves, figures);
}

struct Slot {
  TRACE_t* centreLine = nullptr;
  TRACELISTNODE_t* outline = nullptr;
  Points polygon;
  explicit Slot(double length) {
    centreLine = SineCentreLine(length);
    BenchCheck(TraceOffsetOpenOutline(kHalfWidth, kTol, nullptr, centreLine, &outline));
    polygon = pocketmeter::PolylineOf(outline->trace, 0.5, kTol);
    polygon.pop_back();
  }
  ~Slot() {
    RingFree(&centreLine);
    TraceListFree(&outline);
  }
};

void Report(benchmark::State& state, const Figures& figures) {
  state.counters["cut"] = figures.cut;
  state.counters["link"] = figures.link;
  state.counters["widest"] = figures.widest;
  state.counters["engagement"] = figures.engagement;
  state.counters["engagement95"] = figures.engagement95;
}

void WavefrontSlot(benchmark::State& state) {
  const Slot slot(static_cast<double>(state.range(0)));
  Figures figures;
  std::vector<Points> moves;
  for (auto _ : state) {
    TRACEGROUP_t* groups = nullptr;
    BenchCheck(TaWavefrontTraceListRegion(kTol, 0.0, 1, 0, 0, kHalfWidth, kStep, nullptr, slot.centreLine, slot.outline,
                                          &groups));
    state.PauseTiming();
    figures = Figures{};
    (void)TraceListForEach(groups, [&](TRACEGROUP_t* group) {
      (void)TraceListForEach(group->traces, [&](TRACELISTNODE_t* node) {
        double length = 0;
        BenchCheck(TraceLength(node->trace, &length));
        (node->tag == TAWAVEFRONT_RETURN_LINK ? figures.link : figures.cut) += length;
      });
    });
    moves = pocketmeter::MovesOf(groups, 0.1, 1e-3);
    TraceGroupListFree(&groups);
    state.ResumeTiming();
  }
  Measure(slot.polygon, moves, &figures);
  Report(state, figures);
  double length = 0;
  BenchCheck(TraceLength(slot.centreLine, &length));
  state.counters["centres"] = std::floor(length / kStep) + 2;
  state.counters["s_per_centre"] = benchmark::Counter(
      std::floor(length / kStep) + 2, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void WavefrontRegion(benchmark::State& state) {
  const Slot slot(static_cast<double>(state.range(0)));
  const double step = 2.0 * kToolRadius * static_cast<double>(state.range(1)) / 100.0;
  Figures figures;
  std::vector<Points> moves;
  for (auto _ : state) {
    state.PauseTiming();
    TRACE_t* copy = nullptr;
    BenchCheck(TraceCopy(slot.outline->trace, &copy));
    TRACENEST_t* region = nullptr;
    BenchCheck(TraceNestCreate(copy, &region));
    state.ResumeTiming();
    BenchCheck(
        TaWavefrontRegion(kTol, 0.0, 1, 0, step, 0.0, 100.0, nullptr, nullptr, region, nullptr, &region->passGroups));
    state.PauseTiming();
    figures = Figures{};
    (void)TraceListForEach(region->passGroups, [&](TRACEGROUP_t* group) {
      (void)TraceListForEach(group->traces, [&](TRACELISTNODE_t* node) {
        double length = 0;
        BenchCheck(TraceLength(node->trace, &length));
        (node->tag == TAWAVEFRONT_RETURN_LINK ? figures.link : figures.cut) += length;
      });
    });
    moves = pocketmeter::MovesOf(region->passGroups, 0.1, 1e-3);
    (void)TraceNestListFree(&region);
    state.ResumeTiming();
  }
  Measure(slot.polygon, moves, &figures);
  Report(state, figures);
}

void OffsetSlot(benchmark::State& state) {
  const Slot slot(static_cast<double>(state.range(0)));
  const double simplify = kTol / 10;
  Figures figures;
  std::vector<Points> moves;
  for (auto _ : state) {
    state.PauseTiming();
    TRACE_t* copy = nullptr;
    BenchCheck(TraceCopy(slot.outline->trace, &copy));
    TRACENEST_t* region = nullptr;
    BenchCheck(TraceNestCreate(copy, &region));
    state.ResumeTiming();
    BenchCheck(TracePocketingBuildPassSets(0, 0, kToolRadius, 0, 0, kStep, kTol, &simplify, nullptr, region,
                                           region->children, &region->subTree));
    BenchCheck(TracePocketingAlignTree(0, 1, region));
    BenchCheck(TracePocketingLinkTree(1, 0, kStep, 1, region));
    state.PauseTiming();
    figures = Figures{};
    (void)TraceListForEach(region->passGroups, [&](TRACEGROUP_t* group) {
      (void)TraceListForEach(group->traces, [&](TRACELISTNODE_t* node) {
        double length = 0;
        BenchCheck(TraceLength(node->trace, &length));
        (node->tag == 101 ? figures.cut : figures.link) += length;
      });
    });
    moves = pocketmeter::MovesOf(region->passGroups, 0.1, 1e-3);
    (void)TraceNestListFree(&region);
    state.ResumeTiming();
  }
  Measure(slot.polygon, moves, &figures);
  Report(state, figures);
}

void ClipperSlot(benchmark::State& state) {
  const Slot slot(static_cast<double>(state.range(0)));
  ClipperLib::Path path;
  for (const POINT3_t& p : slot.polygon) {
    path.emplace_back(static_cast<ClipperLib::cInt>(std::llround(p.x * kClipperScale)),
                      static_cast<ClipperLib::cInt>(std::llround(p.y * kClipperScale)));
  }
  Figures figures;
  std::vector<Points> moves;
  for (auto _ : state) {
    ClipperLib::Paths all{path}, current{path};
    while (true) {
      ClipperLib::ClipperOffset offset(2.0, kTol * kClipperScale);
      offset.AddPaths(current, ClipperLib::jtRound, ClipperLib::etClosedPolygon);
      ClipperLib::Paths next;
      offset.Execute(next, -kStep * kClipperScale);
      if (next.empty()) break;
      all.insert(all.end(), next.begin(), next.end());
      current = std::move(next);
    }
    std::vector<bool> done(all.size(), false);
    ClipperLib::IntPoint at = all[0][0];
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
      const ClipperLib::Path& loop = all[bestPath];
      if (loop.empty()) continue;
      figures.link += best / kClipperScale;
      for (size_t k = 0; k < loop.size(); ++k) {
        const ClipperLib::IntPoint& a = loop[k];
        const ClipperLib::IntPoint& b = loop[(k + 1) % loop.size()];
        figures.cut += std::hypot(static_cast<double>(a.X - b.X), static_cast<double>(a.Y - b.Y)) / kClipperScale;
      }
      at = loop[0];
    }
    state.PauseTiming();
    moves.clear();
    for (const ClipperLib::Path& loop : all) {
      Points move;
      for (const ClipperLib::IntPoint& p : loop) move.push_back({p.X / kClipperScale, p.Y / kClipperScale, 0});
      if (!move.empty()) move.push_back(move.front());
      moves.push_back(move);
    }
    state.ResumeTiming();
  }
  Measure(slot.polygon, moves, &figures);
  Report(state, figures);
}

// 100 holes of 20 levels: Ø20, tool Ø6, helix Ø4, ramp 3 degrees, whole
// turns, step-over 2.4, contour, approach 2.
// ---- Pockets of the offset-pocketing benchmarks ----------------------------

constexpr double kPocketToolRadius = 5.0;

// Cut (moves of cutTag) and link length, retracts (a new group each), and
// the engagement over the tool-centre loops of the pocket.
void PocketFigures(const std::vector<TRACE_t*>& loops, double step, TRACENEST_t* regions, int32_t cutTag,
                   Figures* figures) {
  *figures = Figures{};
  std::vector<Points> moves;
  (void)TraceListForEach(regions, [&](TRACENEST_t* region) {
    (void)TraceListForEach(region->passGroups, [&](TRACEGROUP_t* group) {
      ++figures->retracts;
      (void)TraceListForEach(group->traces, [&](TRACELISTNODE_t* node) {
        double length = 0;
        BenchCheck(TraceLength(node->trace, &length));
        (node->tag == cutTag ? figures->cut : figures->link) += length;
      });
    });
    const std::vector<Points> more = pocketmeter::MovesOf(region->passGroups, 0.1, 1e-3);
    moves.insert(moves.end(), more.begin(), more.end());
  });
  figures->retracts = std::max(0, figures->retracts - 1);
  std::vector<Points> polygons;
  for (const TRACE_t* loop : loops) {
    Points polygon = pocketmeter::PolylineOf(loop, 0.5, kTol);
    polygon.pop_back();
    polygons.push_back(polygon);
  }
  MeasureEngagement(polygons, kPocketToolRadius, step, moves, figures);
}

void ReportPocket(benchmark::State& state, const Figures& figures) {
  Report(state, figures);
  state.counters["retracts"] = figures.retracts;
  state.counters["uncut"] = figures.uncut;
  state.counters["pass_engagement"] = figures.passEngagement;
  state.counters["passes_over_1.1"] = figures.passesOver;
  state.counters["pass_at_x"] = figures.passAt.x;
  state.counters["pass_at_y"] = figures.passAt.y;
  state.SetLabel(pocketfixtures::kNames[state.range(0)]);
}

// Frees the tool-centre loops and reports the figures.
void FreeLoopsAndReport(benchmark::State& state, const std::vector<TRACE_t*>& loops, const Figures& figures) {
  for (TRACE_t* loop : loops) {
    TRACE_t* held = loop;
    RingFree(&held);
  }
  ReportPocket(state, figures);
}

// The uncut area and widest blob of the tool of kPocketToolRadius over the
// pocket itself.
void MeterPocket(const pocketfixtures::Pocket& pocket, TRACENEST_t* regions, Figures* figures) {
  std::vector<Points> moves;
  (void)TraceListForEach(regions, [&](TRACENEST_t* region) {
    const std::vector<Points> more = pocketmeter::MovesOf(region->passGroups, 0.1, 1e-3);
    moves.insert(moves.end(), more.begin(), more.end());
  });
  std::vector<Points> walls{pocket.boundary};
  walls.insert(walls.end(), pocket.islands.begin(), pocket.islands.end());
  const pocketmeter::Result meter = pocketmeter::MeasureUncut(walls, moves, kPocketToolRadius, kTol, 1e6);
  figures->uncut = meter.uncutArea;
  figures->widest = meter.widestBlob;
}

void WavefrontPocket(benchmark::State& state) {
  const pocketfixtures::Pocket pocket = pocketfixtures::MakePocket(static_cast<int32_t>(state.range(0)));
  const double step = 2 * kPocketToolRadius * static_cast<double>(state.range(1)) / 100.0;
  const std::vector<TRACE_t*> loops = pocketfixtures::ToolCentreLoops(pocket, kPocketToolRadius);
  Figures figures;
  double centres = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TRACENEST_t* regions = pocketfixtures::RegionOf(loops);
    state.ResumeTiming();
    BenchCheck(TaWavefrontTree(kTol, 0.0, 1, 0, step, 0.0, 100.0, nullptr, nullptr, regions));
    state.PauseTiming();
    PocketFigures(loops, step, regions, 0, &figures);
    MeterPocket(pocket, regions, &figures);
    // One return link behind every kept centre.
    centres = 0;
    (void)TraceListForEach(regions, [&](TRACENEST_t* region) {
      (void)TraceListForEach(region->passGroups, [&](TRACEGROUP_t* group) {
        (void)TraceListForEach(group->traces,
                               [&](TRACELISTNODE_t* node) { centres += node->tag == TAWAVEFRONT_RETURN_LINK ? 1 : 0; });
      });
    });
    (void)TraceNestListFree(&regions);
    state.ResumeTiming();
  }
  FreeLoopsAndReport(state, loops, figures);
  state.counters["centres"] = centres;
  state.counters["s_per_centre"] =
      benchmark::Counter(centres, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The nested offset pocketing of the same regions (pass sets, aligned and
// linked), the peer the wavefront is timed against.
void OffsetPocket(benchmark::State& state) {
  const pocketfixtures::Pocket pocket = pocketfixtures::MakePocket(static_cast<int32_t>(state.range(0)));
  const double step = 2 * kPocketToolRadius * static_cast<double>(state.range(1)) / 100.0;
  const std::vector<TRACE_t*> loops = pocketfixtures::ToolCentreLoops(pocket, kPocketToolRadius);
  const double simplify = kTol / 10;
  Figures figures;
  for (auto _ : state) {
    state.PauseTiming();
    TRACENEST_t* regions = pocketfixtures::RegionOf(loops);
    state.ResumeTiming();
    (void)TraceListForEach(regions, [&](TRACENEST_t* region) {
      BenchCheck(TracePocketingBuildPassSets(0, 0, kPocketToolRadius, 0, 0, step, kTol, &simplify, nullptr, region,
                                             region->children, &region->subTree));
    });
    BenchCheck(TracePocketingAlignTree(0, 1, regions));
    BenchCheck(TracePocketingLinkTree(1, 0, step, 1, regions));
    state.PauseTiming();
    PocketFigures(loops, step, regions, 101, &figures);
    MeterPocket(pocket, regions, &figures);
    (void)TraceNestListFree(&regions);
    state.ResumeTiming();
  }
  FreeLoopsAndReport(state, loops, figures);
}

// Rectangle with islands, L, star, dumbbell, smooth 1,000 and 10,000
// vertices; step-over 40% and 70% of the diameter.
void PocketArguments(benchmark::internal::Benchmark* bench) {
  for (int64_t shape : {0, 3, 4, 5, 6, 7}) {
    for (int64_t percent : {40, 70}) bench->Args({shape, percent});
  }
}

void HolePocketing(benchmark::State& state) {
  CUTPARAMS_t cut;
  ENGRETPARAMS_t engret;
  std::memset(&cut, 0, sizeof(cut));
  std::memset(&engret, 0, sizeof(engret));
  cut.holeContourOn = 1;
  engret.approachHeight = 2.0;
  engret.rampAngle = 3.0;
  engret.helixDiameter = 4.0;
  engret.turnMode = TAHHELIX_WHOLE_TURNS;
  int64_t moves = 0;
  for (auto _ : state) {
    moves = 0;
    for (int32_t hole = 0; hole < 100; ++hole) {
      state.PauseTiming();
      ZLEVEL_t* levels = nullptr;
      for (int32_t i = 1; i <= 20; ++i) {
        ZLEVEL_t* level = nullptr;
        BenchCheck(TahLevelCreate(-1.0 * i, &level));
        TahLevelListAppend(level, &levels);
      }
      const POINT3_t centre{30.0 * (hole % 10), 30.0 * (hole / 10), 0.0};
      double pitch = 0.0;
      state.ResumeTiming();
      BenchCheck(TahHolePocketing(kTol, 2.4, &cut, &engret, &centre, 14.0, &pitch, levels));
      state.PauseTiming();
      ZLEVEL_t* level = levels;
      do {
        moves += TraceListCount(level->nest->passGroups->traces);
        level = level->next;
      } while (level != levels);
      TahLevelListFree(&levels);
      state.ResumeTiming();
    }
  }
  state.counters["moves"] = static_cast<double>(moves);
}

}  // namespace

BENCHMARK(WavefrontSlot)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(WavefrontRegion)
    ->Args({100, 40})
    ->Args({100, 70})
    ->Args({1000, 40})
    ->Args({1000, 70})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(OffsetSlot)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(ClipperSlot)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(WavefrontPocket)->Apply(PocketArguments)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(OffsetPocket)->Apply(PocketArguments)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(HolePocketing)->Unit(benchmark::kMillisecond)->Iterations(3);
