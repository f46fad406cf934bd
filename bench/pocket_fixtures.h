// The pockets of the offset-pocketing benchmarks, shared by the benchmarks
// that run other pocketing strategies on them: a rectangle with two islands,
// plates with 25 and 50 round islands, an L shape, a 20-point star, a
// thin-neck dumbbell and smooth pockets of 1,000, 10,000 and 100,000
// vertices, and their tool-centre regions.
#pragma once

#include <cmath>
#include <random>
#include <vector>

#include "bench_check.h"
#include "mtool.h"
#include "pocket_meter.h"
#include "tahoffset.h"
#include "tracemeasure.h"
#include "tracenest.h"

namespace pocketfixtures {

using Points = pocketmeter::Points;
inline constexpr double kFixtureTol = 0.01;
inline constexpr double kFixturePi = 3.14159265358979323846;

// Rings are open: the last point is not a repeat of the first, and ClosedTraceOf adds the closing
// point. MakePocket lists every ring counter-clockwise, islands included, so an island is told
// from the boundary only by the member that holds it.
struct Pocket {
  Points boundary;
  std::vector<Points> islands;
};

// An inscribed polygon: the vertices lie on the circle and the sides cut inside it. With r = 10
// and n = 48 the middle of a side is about 0.02 short of the radius, more than kFixtureTol.
inline Points Circle(double cx, double cy, double r, int32_t n) {
  Points points;
  for (int32_t k = 0; k < n; ++k) {
    const double a = 2 * kFixturePi * k / n;
    points.push_back({cx + r * std::cos(a), cy + r * std::sin(a), 0});
  }
  return points;
}

inline Points Rectangle(double x0, double y0, double x1, double y1) {
  return {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
}

// The same kind gives the same pocket on every call, random radii included, so different
// strategies can be timed on equal shapes.
inline Pocket MakePocket(int32_t kind) {
  Pocket pocket;
  switch (kind) {
    case 0:  // rectangle with two islands
      pocket.boundary = Rectangle(0, 0, 120, 80);
      pocket.islands = {Rectangle(25, 25, 45, 50), Circle(85, 40, 10, 48)};
      break;
    case 1:
    case 2: {  // plates with 25 or 50 round islands
      const int32_t count = kind == 1 ? 25 : 50;
      pocket.boundary = Rectangle(0, 0, 300, 300);
      // Seeding with the count makes the radii repeat from run to run.
      std::mt19937 random(static_cast<uint32_t>(count));
      std::uniform_real_distribution<double> unit(0.0, 1.0);
      // The smallest square grid that holds the count: 25 gives 5 per row at pitch 52, 50 gives 8
      // per row at pitch 32.5 with two islands in the seventh row. A radius stays below 0.22 of
      // the pitch, so neighbours in a row keep more than half a pitch between them.
      const int32_t perRow = static_cast<int32_t>(std::ceil(std::sqrt(static_cast<double>(count))));
      const double pitch = 260.0 / perRow;
      for (int32_t i = 0; i < count; ++i) {
        pocket.islands.push_back(Circle(20 + pitch * (i % perRow + 0.5), 20 + pitch * (i / perRow + 0.5),
                                        pitch * (0.12 + 0.1 * unit(random)), 24));
      }
      break;
    }
    case 3:  // L shape
      pocket.boundary = {{0, 0, 0}, {120, 0, 0}, {120, 40, 0}, {40, 40, 0}, {40, 120, 0}, {0, 120, 0}};
      break;
    case 4:  // 20-point star
      // Even vertices are the tips at radius 80, odd ones the notches at 45, hence 40 vertices for
      // 20 points.
      for (int32_t k = 0; k < 40; ++k) {
        const double a = 2 * kFixturePi * k / 40, r = k % 2 == 0 ? 80 : 45;
        pocket.boundary.push_back({r * std::cos(a), r * std::sin(a), 0});
      }
      break;
    case 5:  // thin-neck dumbbell
      // Two 60 by 60 squares joined by a neck 40 long and 6 wide (y from 27 to 33). A tool of
      // radius above 3 cannot pass, so its centre region falls into two separate loops.
      pocket.boundary = {{0, 0, 0},    {60, 0, 0},   {60, 27, 0},  {100, 27, 0}, {100, 0, 0}, {160, 0, 0},
                         {160, 60, 0}, {100, 60, 0}, {100, 33, 0}, {60, 33, 0},  {60, 60, 0}, {0, 60, 0}};
      break;
    default: {  // smooth pockets of n vertices
      // Every kind not handled above lands here, and all but 6 and 7 get 100,000 vertices. The two
      // waves add up to at most 0.2, so the radius stays between 80 and 120.
      const int32_t n = kind == 6 ? 1000 : kind == 7 ? 10000 : 100000;
      for (int32_t k = 0; k < n; ++k) {
        const double a = 2 * kFixturePi * k / n;
        const double r = 100 * (1 + 0.15 * std::sin(3 * a) + 0.05 * std::cos(7 * a));
        pocket.boundary.push_back({r * std::cos(a), r * std::sin(a), 0});
      }
    }
  }
  return pocket;
}

// Indexed by the kind given to MakePocket; a new kind needs its name at the same position.
inline const char* kNames[] = {"rect2islands", "plate25",  "plate50",   "Lshape",    "star20",
                               "dumbbell",     "smooth1k", "smooth10k", "smooth100k"};

// Needs at least one point, since the first is appended again to close the trace.
inline TRACE_t* ClosedTraceOf(const Points& points) {
  TRACE_t* trace = nullptr;
  for (const POINT3_t& point : points) BenchCheck(TraceAppendPoint(&point, &trace));
  BenchCheck(TraceAppendPoint(&points.front(), &trace));
  return trace;
}

// The tool-centre loops of the pocket: the counter-clockwise ones first.
inline std::vector<TRACE_t*> ToolCentreLoops(const Pocket& pocket, double radius) {
  TRACENEST_t* region = nullptr;
  BenchCheck(TraceNestCreate(ClosedTraceOf(pocket.boundary), &region));
  for (const Points& island : pocket.islands) {
    TRACENEST_t* child = nullptr;
    BenchCheck(TraceNestCreate(ClosedTraceOf(island), &child));
    // Islands hang directly under the boundary node, and the offset below receives them as the
    // region's children.
    BsListAppend(child, &region->children);
  }
  MILLTOOL_t* tool = nullptr;
  BenchCheck(MToolCreate(u"Flat", 1, 2 * radius, 0, 20, 60, 0, 0, 0, 0, MILL_FLAT, 0, 0, 20, 0, nullptr, &tool));
  TRACELISTNODE_t* loops = nullptr;
  BenchCheck(TahOffsetRegion(TAHOFFSET_INSIDE, 0, kFixtureTol, 0, kFixtureTol / 10, 0, nullptr, tool, region,
                             region->children, nullptr, &loops));
  MToolFree(&tool);
  (void)TraceNestListFree(&region);
  std::vector<TRACE_t*> outer, inner;
  (void)TraceListForEach(loops, [&](TRACELISTNODE_t* node) {
    int32_t orientation = 0;
    BenchCheck(TraceGetOrientation(node->trace, &orientation));
    (orientation == 1 ? outer : inner).push_back(node->trace);
    // Taking the trace out of its node keeps it alive when the list is freed; the caller then owns
    // the returned traces.
    node->trace = nullptr;
  });
  (void)TraceListFree(&loops);
  // RegionOf depends on this order: a clockwise loop that came first would start a region instead
  // of becoming an island.
  outer.insert(outer.end(), inner.begin(), inner.end());
  return outer;
}

// A region node per counter-clockwise loop holding copies, the clockwise
// loops as islands of the first.
inline TRACENEST_t* RegionOf(const std::vector<TRACE_t*>& loops) {
  TRACENEST_t* regions = nullptr;
  for (TRACE_t* loop : loops) {
    TRACE_t* copy = nullptr;
    // The nest gets a copy, so the loops stay with the caller and can be used again after the
    // region is freed.
    BenchCheck(TraceCopy(loop, &copy));
    int32_t orientation = 0;
    BenchCheck(TraceGetOrientation(copy, &orientation));
    TRACENEST_t* node = nullptr;
    BenchCheck(TraceNestCreate(copy, &node));
    // The first loop starts a region whatever its orientation, because there is no parent yet.
    // Loops A and B counter-clockwise and C clockwise give regions A and B, with C under A even if
    // it lies inside B.
    if (orientation == 1 || regions == nullptr) {
      BsListAppend(node, &regions);
    } else {
      BsListAppend(node, &regions->children);
    }
  }
  return regions;
}

}  // namespace pocketfixtures
