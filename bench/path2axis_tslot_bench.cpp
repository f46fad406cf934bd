// T-slot machining of 20 slot features of one kind per run (straight, arc,
// a 500-segment wave), roughing and finishing with 6 side passes on 4
// levels: time per slot. No packaged peer cuts T-slots, so every move of
// the written toolpath is checked by brute force against its slot (counter
// "violations", expected 0): on a roughing level the neck inside the slot's
// neck and the disc inside the head less the allowance, on a finishing
// level the disc inside the head, and the disc between ceiling and floor.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "cls.h"
#include "machtslotfeature.h"
#include "mopmachfeatures.h"
#include "mtool.h"
#include "path2axishelpers.h"
#include "path2axistslot.h"
#include "toolpath_walk_fixture.h"
#include "tah.h"
#include "tracebuild.h"

namespace {

constexpr double kTol = 0.01;
constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kSlots = 20;
constexpr double kLength = 100;
constexpr double kSpacing = 40;
constexpr double kTop = 0;
// Neck 16 wide and 8 deep, head 26 wide and 10 high.
constexpr double kNeckHalf = 8;
constexpr double kNeckDepth = 8;
constexpr double kHeadHalf = 13;
constexpr double kHeadHeight = 10;
// Cutter radius 9, disc 3, neck 4; allowances 0.5 on the walls, 0.25 above and below.
constexpr double kRadius = 9;
constexpr double kDisc = 3;
constexpr double kNeckRadius = 2;
constexpr double kAllowance = 0.5;
constexpr double kCeilingAllowance = 0.25;
constexpr double kFloorAllowance = 0.25;
constexpr double kSampleStep = 0.1;

enum class Kind { kStraight, kArc, kWave };

using Polyline = std::vector<POINT3_t>;

// The slot curve of slot i and its polyline for the checks.
TRACE_t* SlotPath(Kind kind, int32_t i, Polyline* points) {
  const double y = i * kSpacing;
  TRACE_t* trace = nullptr;
  points->clear();
  if (kind == Kind::kStraight) {
    const POINT3_t a{0, y, kTop}, b{kLength, y, kTop};
    BenchCheck(TraceCreateLine(&a, &b, &trace));
    *points = {a, b};
  } else if (kind == Kind::kArc) {
    // Through (0, y), (50, y - 10), (100, y): radius 130 about (50, y + 120).
    const POINT3_t a{0, y, kTop}, m{kLength / 2, y - 10, kTop}, b{kLength, y, kTop};
    BenchCheck(TraceCreateArcThroughPoints(&a, &m, &b, &trace));
    const double from = std::atan2(-120.0, -50.0), to = std::atan2(-120.0, 50.0);
    for (int32_t k = 0; k <= 400; ++k) {
      const double angle = from + (to - from) * k / 400;
      points->push_back({50 + 130 * std::cos(angle), y + 120 + 130 * std::sin(angle), kTop});
    }
  } else {
    for (int32_t k = 0; k <= 500; ++k) {
      const double x = kLength * k / 500;
      const POINT3_t p{x, y + 5 * std::sin(2 * kPi * x / kLength), kTop};
      BenchCheck(TraceAppendPoint(&p, &trace));
      points->push_back(p);
    }
  }
  // The driver runs open slot curves on by the cutter's radius.
  const auto extend = [](const POINT3_t& end, const POINT3_t& inner) {
    const double dx = end.x - inner.x, dy = end.y - inner.y, length = std::hypot(dx, dy);
    return POINT3_t{end.x + kRadius * dx / length, end.y + kRadius * dy / length, end.z};
  };
  points->insert(points->begin(), extend((*points)[0], (*points)[1]));
  points->push_back(extend(points->back(), (*points)[points->size() - 2]));
  return trace;
}

double DistanceToPolyline(const POINT3_t& p, const Polyline& line) {
  double least = 1e300;
  for (size_t k = 0; k + 1 < line.size(); ++k) {
    const POINT3_t& a = line[k];
    const POINT3_t& b = line[k + 1];
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length2 = dx * dx + dy * dy;
    double t = length2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    least = std::min(least, std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy));
  }
  return least;
}

struct Slots {
  std::vector<std::unique_ptr<CMachTSlotFeature>> features;
  std::vector<Polyline> lines;
  CMopMachFeatures links;
};

void MakeSlots(Kind kind, Slots* slots) {
  const POINT3_t up{0, 0, 1};
  for (int32_t i = 0; i < kSlots; ++i) {
    Polyline line;
    TRACE_t* path = SlotPath(kind, i, &line);
    slots->features.push_back(std::make_unique<CMachTSlotFeature>(&up, path, nullptr, 2 * kNeckHalf, kNeckDepth,
                                                                  2 * kHeadHalf, kHeadHeight, true, true));
    slots->links.AddFeature(slots->features.back().get(), 0);
    slots->lines.push_back(std::move(line));
  }
}

CUTPARAMS_t Parameters() {
  CUTPARAMS_t cut{};
  cut.insideTolerance = kTol;
  cut.outsideTolerance = kTol;
  cut.stockAllowance = kAllowance;
  cut.ceilingAllowance = kCeilingAllowance;
  cut.floorAllowance = kFloorAllowance;
  cut.cutDirection = 1;
  cut.regionFirst = 1;
  // Side step 0.9 over 5 - 0.5: 6 passes; finishing step 1; step-down 2.5: 4 levels.
  cut.tslotStepTypes = 0x10001;
  cut.tslotSideStepDistance = 0.9;
  cut.tslotFinishStepDistance = 1;
  cut.stepdownType = 1;
  cut.stepdownDistance = 2.5;
  return cut;
}

// The heights of a level list.
std::vector<double> Heights(ZLEVEL_t* levels) {
  std::vector<double> z;
  for (ZLEVEL_t* level = levels; level != nullptr;) {
    z.push_back(level->z);
    level = level->next == levels ? nullptr : level->next;
  }
  TahLevelListFree(&levels);
  return z;
}

bool OnLevel(double z, const std::vector<double>& levels) {
  return std::any_of(levels.begin(), levels.end(), [z](double level) { return std::fabs(z - level) < 1e-9; });
}

// Samples of the cutting moves every 0.1 over the slots (0 <= x <= 100) that
// break the slot's limits (arcs are sampled on chords of the sampler's
// tolerance, a tenth of the step, which the limits allow for).
int64_t Violations(const CLS_t* toolpath, const Slots& slots, const MILLTOOL_t* mill, double* worst) {
  const double ceiling = kTop - kNeckDepth;
  const double floor = ceiling - kHeadHeight;
  ZLEVEL_t* rough = nullptr;
  ZLEVEL_t* finish = nullptr;
  BenchCheck(Path2AxisTSlotRoughLevels(kTop, mill, kNeckDepth, kHeadHeight, kCeilingAllowance, kFloorAllowance, 2.5,
                                       &rough));
  BenchCheck(Path2AxisTSlotFinishLevels(kTop, mill, kNeckDepth, kHeadHeight, 0, 0, 2.5, &finish));
  const std::vector<double> roughZ = Heights(rough);
  const std::vector<double> finishZ = Heights(finish);
  int64_t bad = 0;
  for (const WalkedPoint& sample : WalkSamples(toolpath, kSampleStep)) {
    const POINT3_t& p = sample.point;
    const bool roughing = OnLevel(p.z, roughZ);
    if (!roughing && !OnLevel(p.z, finishZ)) continue;  // links and moves between levels
    if (p.x < 0 || p.x > kLength) continue;
    if (p.z < floor - 1e-9 || p.z + kDisc > ceiling + 1e-9) {
      ++bad;
      continue;
    }
    const int32_t i = std::clamp(static_cast<int32_t>(std::lround(p.y / kSpacing)), 0, kSlots - 1);
    const double c = DistanceToPolyline(p, slots.lines[i]);
    const double head = roughing ? kHeadHalf - kAllowance : kHeadHalf;
    const double excess = std::max(c + kRadius - head, c + kNeckRadius - kNeckHalf);
    *worst = std::max(*worst, excess);
    if (excess > kTol + kSampleStep / 10) ++bad;
  }
  return bad;
}

void RunSlots(benchmark::State& state, Kind kind) {
  Slots slots;
  MakeSlots(kind, &slots);
  MILLTOOL_t* mill = nullptr;
  BenchCheck(MToolCreate(u"TSlot", 1, 2 * kRadius, 0, kDisc, 60, 0, 0, 0, 0, MILL_KEYSEAT, 2 * kNeckRadius,
                         2 * kNeckRadius, 30, 0, nullptr, &mill));
  CLEARANCEPARAMS_t clearance{};
  clearance.mode = 3;
  clearance.absoluteZ = 20;
  int64_t violations = -1;
  double worst = -1e300;
  for (auto _ : state) {
    CUTPARAMS_t cut = Parameters();
    ENGRETPARAMS_t engret{};
    CLS_t* toolpath = nullptr;
    BenchCheck(ClsCreate(&toolpath));
    BenchCheck(Path2AxisTSlotMachining(nullptr, 53, 0, nullptr, nullptr, nullptr, mill, &cut, &engret, &clearance,
                                       nullptr, nullptr, &slots.links, toolpath));
    state.PauseTiming();
    if (violations < 0) violations = Violations(toolpath, slots, mill, &worst);
    ClsDestroy(&toolpath);
    state.ResumeTiming();
  }
  MToolFree(&mill);
  state.counters["violations"] = static_cast<double>(violations);
  // How far the worst sample comes beyond its limit (negative: inside all).
  state.counters["worst_excess"] = worst;
  state.counters["slot_time_ms"] = benchmark::Counter(kSlots * 1e-3, benchmark::Counter::kIsIterationInvariantRate |
                                                                       benchmark::Counter::kInvert);
}

void BM_StraightSlots(benchmark::State& state) { RunSlots(state, Kind::kStraight); }
void BM_ArcSlots(benchmark::State& state) { RunSlots(state, Kind::kArc); }
void BM_WaveSlots(benchmark::State& state) { RunSlots(state, Kind::kWave); }

}  // namespace

BENCHMARK(BM_StraightSlots)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArcSlots)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WaveSlots)->Unit(benchmark::kMillisecond);
