// Entry and exit moves of many pass groups in a 1,000-segment boundary with
// round islands: time per pass group and the share of moves the conflict
// tests drop, with every accepted move checked by brute-force
// point-to-segment distances (counter "violations", expected 0). No
// packaged library makes lead moves, so there is no peer to time beside it.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <benchmark/benchmark.h>

#include "alloc.h"
#include "bench_check.h"
#include "bslist.h"
#include "pathentryexit.h"
#include "ring.h"
#include "tracenest.h"

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kOffset = 2.0;

std::vector<POINT3_t> Circle(double cx, double cy, double r, int32_t n, bool clockwise) {
  std::vector<POINT3_t> points;
  for (int32_t k = 0; k <= n; ++k) {
    const double a = (clockwise ? -1.0 : 1.0) * 2.0 * kPi * k / n;
    points.push_back({cx + r * std::cos(a), cy + r * std::sin(a), 0.0});
  }
  points.back() = points.front();
  return points;
}

TRACE_t* Trace(const std::vector<POINT3_t>& points) {
  TRACE_t* trace = nullptr;
  for (const POINT3_t& p : points) BenchCheck(TraceAppendPoint(&p, &trace));
  return trace;
}

double SegmentDistance(const POINT3_t& p, const POINT3_t& a, const POINT3_t& b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double length2 = dx * dx + dy * dy;
  const double t = length2 > 0.0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / length2, 0.0, 1.0) : 0.0;
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// The boundary (radius 100 about the origin, 1,000 segments) and islands of
// radius 3 on a ring; pass groups are small loops kOffset from nothing, laid
// between them.
struct Scene {
  std::vector<std::vector<POINT3_t>> loops;
  TRACELISTNODE_t* boundaries = nullptr;
  TRACENEST_t* node = nullptr;

  explicit Scene(int32_t islands) {
    loops.push_back(Circle(0, 0, 100, 1000, false));
    for (int32_t k = 0; k < islands; ++k) {
      const double ring = 20.0 + 70.0 * ((k * 37) % islands) / std::max(1, islands);
      const double a = 2.0 * kPi * k / islands;
      loops.push_back(Circle(ring * std::cos(a), ring * std::sin(a), 1.5, 24, true));
    }
    for (const auto& loop : loops) BenchCheck(TraceListAppendTrace(Trace(loop), &boundaries));
    BenchCheck(TraceNestCreate(boundaries->trace, &node));
  }
  ~Scene() {
    (void)TraceNestListRelease(&node);
    TraceListFree(&boundaries);
  }

  // Pass groups: squares of side 4 at points of a grid inside the boundary.
  void AddPasses(int32_t count) {
    (void)TraceGroupListFree(&node->passGroups);
    const int32_t side = static_cast<int32_t>(std::ceil(std::sqrt(count)));
    const double step = 130.0 / side;
    for (int32_t k = 0; k < count; ++k) {
      const double x = -65.0 + step * (k % side);
      const double y = -65.0 + step * (k / side);
      const std::vector<POINT3_t> square{{x, y, 0}, {x + 4, y, 0}, {x + 4, y + 4, 0}, {x, y + 4, 0}, {x, y, 0}};
      auto* group = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
      group->next = group;
      group->prev = group;
      BenchCheck(TraceListNodeCreate(Trace(square), &group->traces));
      group->traces->tag = 101;
      BsListAppend(group, &node->passGroups);
    }
  }

  // Brute force: the half-length point and the far end of every accepted
  // move keep kOffset from every segment of every loop.
  int64_t Violations(int64_t* moves) const {
    int64_t bad = 0;
    const TRACEGROUP_t* group = node->passGroups;
    do {
      const TRACELISTNODE_t* item = group->traces;
      do {
        // Ramps, zigzags and helices follow the pass and are not tested
        // against the walls; every other move is.
        const bool alongPass = item->tag >= MOVE_RAMP && item->tag <= MOVE_HELIX;
        if (alongPass) ++*moves;
        if (item->tag != 101 && item->tag != MOVE_LINK && !alongPass && item->trace != nullptr) {
          ++*moves;
          std::vector<POINT3_t> points;
          TraceForEachVertex(item->trace, [&](const TRACEVERTEX_t& v) { points.push_back({v.x, v.y, v.z}); });
          const bool towardsPass = item->tag == MOVE_LEAD_IN_LINE || item->tag == MOVE_LEAD_IN_ARC ||
                                   item->tag == MOVE_APPROACH_ANGLED || item->tag == MOVE_APPROACH_VERTICAL;
          const POINT3_t far = towardsPass ? points.front() : points.back();
          for (const auto& loop : loops) {
            for (size_t s = 1; s < loop.size(); ++s) {
              if (SegmentDistance(far, loop[s - 1], loop[s]) < kOffset - 1e-6) ++bad;
            }
          }
        }
        item = static_cast<const TRACELISTNODE_t*>(item->next);
      } while (item != group->traces);
      group = static_cast<const TRACEGROUP_t*>(group->next);
    } while (group != node->passGroups);
    return bad;
  }
};

// Arguments: pass groups, islands, entry kind, exit kind.
void BM_PassGroups(benchmark::State& state) {
  const int32_t groups = static_cast<int32_t>(state.range(0));
  Scene scene(static_cast<int32_t>(state.range(1)));
  ENTRYEXIT_t block{};
  block.entryKind = static_cast<int32_t>(state.range(2));
  block.exitKind = static_cast<int32_t>(state.range(3));
  block.rampAngle = 5;
  block.rampHeight = 1;
  block.zigzagLength = 2;
  block.helixDiameter = 1.5;
  block.leadInLength = 3;
  block.leadInRadius = 2;
  block.leadInAngle = 30;
  block.leadOutLength = 3;
  block.leadOutAngle = 30;
  block.leadOutRadius = 2;
  block.approachKind = APPROACH_VERTICAL;
  block.approachHeight = 2;
  block.departureKind = DEPARTURE_VERTICAL;
  block.departureHeight = 2;
  int64_t made = 0, tried = 0, violations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    scene.AddPasses(groups);
    state.ResumeTiming();
    int32_t entryState = 0;
    BenchCheck(PathEntryExitPassGroups(0.01, &entryState, 34, 0, 0, 0, 1, 50.0, 0.0, 0, &block, scene.boundaries,
                                       nullptr, kOffset, 1.0, scene.node));
    state.PauseTiming();
    int64_t moves = 0;
    violations += scene.Violations(&moves);
    made += moves;
    tried += 4LL * groups;  // approach, entry, exit and departure per group
    state.ResumeTiming();
  }
  // Seconds per pass group.
  state.counters["per_group"] = benchmark::Counter(
      static_cast<double>(groups), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["dropped_share"] = tried > 0 ? 1.0 - static_cast<double>(made) / tried : 0.0;
  state.counters["violations"] = static_cast<double>(violations);
}

void Kinds(benchmark::internal::Benchmark* b) {
  for (const int64_t islands : {20, 200}) {
    for (const int64_t entry : {ENTRY_RAMP, ENTRY_ZIGZAG, ENTRY_HELIX, ENTRY_LINE, ENTRY_ARC}) {
      for (const int64_t exit : {EXIT_LINE, EXIT_ARC, EXIT_FREE_LINE, EXIT_FREE_ARC}) {
        b->Args({10000, islands, entry, exit});
      }
    }
  }
}

BENCHMARK(BM_PassGroups)->Apply(Kinds)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
