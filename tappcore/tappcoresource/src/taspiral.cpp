#include "taspiral.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>
#include <numbers>
#include <vector>

#include "error.h"
#include "mathutil.h"
#include "box.h"
#include "ring.h"
#include "tracealong.h"
#include "tracebuild.h"
#include "traceclosest.h"
#include "tracecross.h"
#include "tracecut.h"
#include "tracelocate.h"
#include "tracemeasure.h"
#include "tracepocketing.h"
#include "tracerestart.h"
#include "tracetransform.h"
#include "traceuncut.h"
#include "vroniexport.h"

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// Tolerance of the maximal inscribed circle that places a region's centre.
constexpr double kInscribedTolerance = 0.001;
// A first pass starting this close (XY) to the centre gets the lead-in circle.
constexpr double kCentreStart = 1e-6;
// A link whose start tangent meets the previous piece's end tangent below
// this dot product runs the other way along the loop.
constexpr double kLinkDot = 1e-14;
// Two pieces in a row that meet closer than this need no link: the loop
// between their ends would be the whole loop.
constexpr double kSameEnd = 1e-9;

bool ToleranceValid(double tolerance) { return std::isfinite(tolerance) && tolerance > 0.0; }

// The winding sign: clockwise for (cut method 0, inward) and (1, outward).
double WindingSign(int32_t direction, int32_t cutMethod) {
  const bool inward = direction != 0;
  return (cutMethod == 0 && inward) || (cutMethod == 1 && !inward) ? -1.0 : 1.0;
}

int32_t AppendPoint(double x, double y, double z, TRACE_t* trace) {
  TRACEVERTEX_t vertex{};
  vertex.x = x;
  vertex.y = y;
  vertex.z = z;
  ERR_PASS(RingAppend(trace, &vertex));
  return 0;
}

double LargestRadius(const TRACE_t* trace, const POINT3_t& centre) {
  double largest = 0.0;
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& vertex) {
    largest = std::max(largest, std::hypot(vertex.x - centre.x, vertex.y - centre.y));
  });
  return largest;
}

double XYDistance(const POINT3_t& a, const POINT3_t& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// A loop of the region (the boundary or an island) with the annulus about
// the spiral's centre and the box it lies in. Revolutions only meet the
// loops whose annulus their own overlaps, and a point's nearest loop is
// sought only among loops that can be nearer than the best found: both cut
// the work on regions with many islands to the loops near each revolution
// (bench/taspiral_bench.cpp).
struct SpiralLoop {
  TRACE_t* trace;
  double nearest;   // least XY distance from the centre to the loop
  double farthest;  // greatest XY distance from the centre to its box
  BOX_t box;
  TRACELOCATOR_t* locator;  // owned by the SpiralLoops holder
};

// The loops of one region, the boundary first; frees their locators.
struct SpiralLoops {
  std::vector<SpiralLoop> loops;
  SpiralLoops() = default;
  SpiralLoops(const SpiralLoops&) = delete;
  SpiralLoops& operator=(const SpiralLoops&) = delete;
  ~SpiralLoops() {
    for (SpiralLoop& loop : loops) TraceLocatorFree(&loop.locator);
  }
};

int32_t CollectLoops(const POINT3_t& centre, TRACENEST_t* region, TRACENEST_t* islands, SpiralLoops* held) {
  std::vector<SpiralLoop>* loops = &held->loops;
  auto add = [&](TRACE_t* trace) -> int32_t {
    if (trace == nullptr) return 0;
    SpiralLoop loop{trace, 1e10, 0.0, {}, nullptr};
    TraceClosestPointXY(&centre, trace, nullptr, &loop.nearest, nullptr, nullptr, nullptr, nullptr, nullptr);
    TraceGetBox(trace, &loop.box);
    for (const double x : {loop.box.minX, loop.box.maxX}) {
      for (const double y : {loop.box.minY, loop.box.maxY}) {
        loop.farthest = std::max(loop.farthest, std::hypot(x - centre.x, y - centre.y));
      }
    }
    try {
      loops->push_back(loop);
    } catch (const std::bad_alloc&) {
      ERR_RETURN(ERR_OUT_OF_MEMORY);
    }
    ERR_PASS(TraceLocatorCreate(trace, &loops->back().locator));
    return 0;
  };
  ERR_PASS(add(region->trace));
  ERR_PASS(TraceListForEach(islands, [&](TRACENEST_t* island) -> int32_t {
    ERR_PASS(add(island->trace));
    return 0;
  }));
  return 0;
}

// XY distance from the point to the box; 0 inside it.
double BoxDistance(const POINT3_t& point, const BOX_t& box) {
  const double dx = std::max({box.minX - point.x, 0.0, point.x - box.maxX});
  const double dy = std::max({box.minY - point.y, 0.0, point.y - box.maxY});
  return std::hypot(dx, dy);
}

// The crossings of the revolution (its points between radius inner and
// outer about the centre) with the loops its annulus meets, as
// TaSpiralCollectCrossings gives them.
int32_t CollectNearCrossings(TRACE_t* revolution, const std::vector<SpiralLoop>& loops, double inner, double outer,
                             ARRAY_t* crossings) {
  (void)ArrayClear(crossings);
  for (const SpiralLoop& loop : loops) {
    if (loop.farthest < inner || loop.nearest > outer) continue;
    ERR_PASS(TraceCollectCrossings(revolution, loop.trace, crossings));
  }
  (void)ArraySort(crossings, TaSpiralCompareCrossings);
  return 0;
}

// TraceNestLocatePointInRegion over the loops (the boundary first), each
// loop filed once for all the points of a region.
int32_t LocateInRegion(const POINT3_t& point, const std::vector<SpiralLoop>& loops, int32_t* where) {
  *where = 0;
  int32_t within = 0;
  BoxContainsPoint2D(&point, &loops.front().box, &within);
  if (within == 0) return 0;
  ERR_PASS(TraceLocatorPointInside(loops.front().locator, &point, where));
  for (size_t i = 1; i < loops.size() && *where == 1; ++i) {
    int32_t location = 0;
    ERR_PASS(TraceLocatorPointInside(loops[i].locator, &point, &location));
    if (location == -1) *where = -1;
    if (location == 1) *where = 0;
  }
  return 0;
}

// The position on the loop of the crossing of the revolution at the point
// (where a piece was cut), found among the crossings; false when the point
// is no crossing (an end of a whole revolution).
bool CrossingPosition(const POINT3_t& point, const ARRAY_t* crossings, TRACEPOS_t* position) {
  const auto* records = static_cast<const TRACECROSS_t*>(crossings->data);
  for (int32_t i = 0; i < crossings->count; ++i) {
    const TRACEHIT_t& hit = records[i].hitB;
    if (hit.trace == nullptr || hit.node == nullptr) continue;
    if (std::fabs(records[i].hitA.x - point.x) <= kSameEnd && std::fabs(records[i].hitA.y - point.y) <= kSameEnd) {
      *position = TRACEPOS_t{hit.trace, hit.node, hit.x, hit.y, hit.z, hit.t};
      return true;
    }
  }
  return false;
}

// The loop nearest (XY) to the point and the position on it, as
// TraceNestClosestTrace finds it (the first of equally near loops): a loop
// whose annulus and box keep it farther than the best found is skipped.
int32_t NearestLoop(const POINT3_t& point, const POINT3_t& centre, const std::vector<SpiralLoop>& loops,
                    TRACEPOS_t* position) {
  *position = TRACEPOS_t{};
  if (loops.empty()) return 0;
  const double radius = XYDistance(point, centre);
  std::vector<double> bounds;
  try {
    bounds.reserve(loops.size());
  } catch (const std::bad_alloc&) {
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  size_t likely = 0;
  for (size_t i = 0; i < loops.size(); ++i) {
    const SpiralLoop& loop = loops[i];
    bounds.push_back(std::max({loop.nearest - radius, radius - loop.farthest, BoxDistance(point, loop.box)}));
    if (bounds[i] < bounds[likely]) likely = i;
  }
  double reach = 1e10;
  TraceClosestPointXY(&point, loops[likely].trace, nullptr, &reach, nullptr, nullptr, nullptr, nullptr, nullptr);
  double best = 1e10;
  for (size_t i = 0; i < loops.size(); ++i) {
    if (bounds[i] > reach) continue;
    POINT3_t closest{};
    double distance = 1e10, t = 0.0;
    RINGNODE_t* node = nullptr;
    TraceClosestPointXY(&point, loops[i].trace, &closest, &distance, &t, nullptr, nullptr, &node, nullptr);
    if (position->trace != nullptr && !(distance < best)) continue;
    best = distance;
    *position = TRACEPOS_t{loops[i].trace, node, closest.x, closest.y, closest.z, t};
  }
  return 0;
}

// The boundary link from the previous piece's end to the next piece's
// start, or null when the two ends lie nearest different loops: against the
// loop's direction unless that turns back on the previous piece. An end cut
// at a crossing lies on the crossing's loop, its nearest.
struct PieceEnd {
  POINT3_t point;
  bool onLoop;
  TRACEPOS_t position;  // on its loop when onLoop
};

int32_t BoundaryLink(const PieceEnd& from, const POINT3_t& fromTangent, const PieceEnd& to, const POINT3_t& centre,
                     const std::vector<SpiralLoop>& loops, TracePtr* link) {
  TRACEPOS_t a = from.position, b = to.position;
  if (!from.onLoop) ERR_PASS(NearestLoop(from.point, centre, loops, &a));
  if (!to.onLoop) ERR_PASS(NearestLoop(to.point, centre, loops, &b));
  if (a.trace == nullptr || a.trace != b.trace || a.node == nullptr || b.node == nullptr) return 0;
  TRACE_t* piece = nullptr;
  ERR_PASS(TraceExtractBetween(0, a.trace, &a, &b, &piece));
  link->reset(piece);
  POINT3_t start{}, tangent{};
  ERR_PASS(TraceGetEnds(0, piece, &start, &tangent));
  if (MathDot(tangent, fromTangent) < kLinkDot) {
    link->reset();
    ERR_PASS(TraceExtractBetween(1, a.trace, &a, &b, &piece));
    link->reset(piece);
  }
  return 0;
}

// Builds a single spiral or helix: turns of TaSpiralPointsPerTurn points,
// each point advancing the angle by 2 pi / k, the radius by radiusStep / k
// and Z by zStep / k, ending on the point that closes the last turn.
int32_t SingleSpiral(double tolerance, int32_t turns, double startRadius, double radiusStep, double zStep,
                     const POINT3_t& centre, double z, int32_t winding, TRACE_t** result) {
  if (turns < 1) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double sign = winding != 0 ? 1.0 : -1.0;
  // The largest radius of the turns sets the largest count; check it first.
  int32_t largest = 0;
  ERR_PASS(TaSpiralPointsPerTurn(tolerance, std::max(startRadius, startRadius + turns * radiusStep), &largest));
  TRACE_t* made = nullptr;
  ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &made));
  TracePtr trace(made);
  double radius = startRadius;
  double height = z;
  for (int32_t turn = 0; turn < turns; ++turn) {
    int32_t count = 0;
    ERR_PASS(TaSpiralPointsPerTurn(tolerance, std::fabs(radius), &count));
    for (int32_t j = 0; j < count; ++j) {
      const double angle = sign * kTwoPi * j / count;
      const double r = radius + radiusStep * j / count;
      ERR_PASS(AppendPoint(centre.x + r * std::cos(angle), centre.y + r * std::sin(angle),
                           height + zStep * j / count, trace.get()));
    }
    radius += radiusStep;
    height += zStep;
  }
  ERR_PASS(AppendPoint(centre.x + radius, centre.y, height, trace.get()));
  *result = trace.release();
  return 0;
}

}  // namespace

int32_t TaSpiralPointsPerTurn(double tolerance, double radius, int32_t* count) {
  if (count == nullptr || !ToleranceValid(tolerance) || !std::isfinite(radius)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double w = tolerance >= radius ? 0.1 * std::numbers::pi : 2.0 * std::sqrt(radius * tolerance) / radius;
  const double points = 1.0 - std::trunc(-kTwoPi / w);
  if (!(points >= 1.0 && points <= static_cast<double>(INT_MAX))) ERR_RETURN(ERR_BAD_ARGUMENT);
  *count = static_cast<int32_t>(points);
  return 0;
}

int TaSpiralCompareCrossings(const void* a, const void* b) {
  return TraceHitCompare(&static_cast<const TRACECROSS_t*>(a)->hitA, &static_cast<const TRACECROSS_t*>(b)->hitA);
}

int32_t TaSpiralCollectCrossings(TRACE_t* revolution, TRACENEST_t* region, TRACENEST_t* islands,
                                 ARRAY_t* crossings) {
  if (revolution == nullptr || region == nullptr || crossings == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  (void)ArrayClear(crossings);
  ERR_PASS(TraceCollectCrossings(revolution, region->trace, crossings));
  ERR_PASS(TraceListForEach(islands, [&](TRACENEST_t* island) -> int32_t {
    ERR_PASS(TraceCollectCrossings(revolution, island->trace, crossings));
    return 0;
  }));
  (void)ArraySort(crossings, TaSpiralCompareCrossings);
  return 0;
}

int32_t TaSpiralCentreAndTurns(const TRACENEST_t* region, const int32_t* revolutionCount, int32_t* revolutions,
                               double* outerRadius, double* step, POINT3_t* centre, int32_t centreGiven) {
  if (region == nullptr || region->trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (revolutions == nullptr || outerRadius == nullptr || step == nullptr || centre == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  if (RingIsEmpty(region->trace)) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t found = *centre;
  if (centreGiven == 0) {
    double inscribed = 0.0;
    if (VroniRegionMaxInscribedCircle(kInscribedTolerance, region, &found, &inscribed) < 0) {
      ERR_PASS(TraceCentroid(region->trace, &found));
    }
    found.z = centre->z;
  }
  const double largest = LargestRadius(region->trace, found);
  int32_t count = 0;
  double spacing = *step;
  if (revolutionCount != nullptr) {
    count = std::max(1, *revolutionCount);
    spacing = largest / count;
  } else {
    if (!(std::isfinite(spacing) && spacing > 0.0)) ERR_RETURN(ERR_BAD_ARGUMENT);
    const double turns = std::trunc(largest / spacing) + 1.0;
    if (!(turns <= static_cast<double>(INT_MAX))) ERR_RETURN(ERR_BAD_ARGUMENT);
    count = static_cast<int32_t>(turns);
  }
  *centre = found;
  *revolutions = count;
  *step = spacing;
  *outerRadius = count * spacing;
  return 0;
}

int32_t TaSpiralBuildPasses(double tolerance, int32_t revolutions, double outerRadius, double step,
                            const POINT3_t* centre, double z, int32_t direction, int32_t cutMethod,
                            int32_t boundaryPasses, const double* leadRadius, TRACENEST_t* region,
                            TRACENEST_t* islands, TRACEGROUP_t** groups) {
  if (region == nullptr || region->trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (centre == nullptr || groups == nullptr || !ToleranceValid(tolerance) || !std::isfinite(step) ||
      !std::isfinite(outerRadius)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const bool inward = direction != 0;
  const double g = WindingSign(direction, cutMethod);
  // The outermost revolution has the most points: a count that does not fit
  // fails here, before anything is made.
  int32_t most = 0;
  ERR_PASS(TaSpiralPointsPerTurn(tolerance, std::fabs(outerRadius), &most));

  TRACE_t* ring = nullptr;
  ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &ring));
  const TracePtr revolution(ring);
  ARRAY_t* made = nullptr;
  if (ArrayCreate(sizeof(TRACECROSS_t), 16, 16, &made) < 0) ERR_RETURN(ERR_OUT_OF_MEMORY);
  const ArrayPtr crossings(made);

  TRACEGROUP_t* built = nullptr;
  struct GroupsFree {
    TRACEGROUP_t** groups;
    ~GroupsFree() { TraceGroupListFree(groups); }
  } heldGroups{&built};

  SpiralLoops held;
  ERR_PASS(CollectLoops(*centre, region, islands, &held));
  const std::vector<SpiralLoop>& loops = held.loops;

  bool havePrevious = false;
  PieceEnd previous{};
  POINT3_t previousTangent{};
  TRACEVERTEX_t lastPoint{};
  int32_t previousCount = 0;
  for (int32_t turn = 0; turn < revolutions; ++turn) {
    const double t = inward ? outerRadius - turn * step : turn * step;
    int32_t count = 0;
    ERR_PASS(TaSpiralPointsPerTurn(tolerance, std::fabs(t), &count));
    RingClear(revolution.get());
    double inner = HUGE_VAL, outer = 0.0;
    if (turn > 0) {
      ERR_PASS(RingAppend(revolution.get(), &lastPoint));
      inner = outer = std::hypot(lastPoint.x - centre->x, lastPoint.y - centre->y);
    }
    const double radiusStep = inward ? -step : step;
    for (int32_t j = 0; j < count; ++j) {
      const double angle = j * g * kTwoPi / count;
      const double r = t + j * radiusStep / count;
      ERR_PASS(AppendPoint(centre->x + r * std::cos(angle), centre->y + r * std::sin(angle), z, revolution.get()));
      inner = std::min(inner, std::fabs(r));
      outer = std::max(outer, std::fabs(r));
    }
    lastPoint = *TraceNodeVertex(BsListPrev(revolution->first));
    // A chord between points an angle a apart comes no nearer the centre
    // than cos(a / 2) times the nearer point.
    const int32_t fewest = turn > 0 ? std::min(count, previousCount) : count;
    const double margin = 1e-9 * (1.0 + outer);
    inner = inner * std::cos(std::numbers::pi / std::max(fewest, 2)) - margin;
    outer += margin;
    previousCount = count;

    ERR_PASS(CollectNearCrossings(revolution.get(), loops, inner, outer, crossings.get()));
    TRACELISTNODE_t* split = nullptr;
    ERR_PASS(TraceSplitAtCrossings(crossings.get(), revolution.get(), &split));
    const TraceListPtr pieces(split);
    const bool whole = crossings->count == 0;
    int32_t status = TraceListForEach(pieces.get(), [&](TRACELISTNODE_t* node) -> int32_t {
      POINT3_t middle{};
      if (TraceGetMidSegmentPoint(node->trace, &middle) < 0) {
        if (whole) ERR_RETURN(ERR_FAILED);
        return 0;
      }
      int32_t where = 0;
      ERR_PASS(LocateInRegion(middle, loops, &where));
      if (where == 0) return 0;
      PieceEnd start{}, end{};
      POINT3_t endTangent{};
      ERR_PASS(TraceGetEnds(0, node->trace, &start.point, nullptr));
      ERR_PASS(TraceGetEnds(1, node->trace, &end.point, &endTangent));
      if (havePrevious && XYDistance(previous.point, start.point) > kSameEnd) {
        start.onLoop = CrossingPosition(start.point, crossings.get(), &start.position);
        TracePtr link;
        ERR_PASS(BoundaryLink(previous, previousTangent, start, *centre, loops, &link));
        if (link) {
          TraceSetZ(z, link.get());
          POINT3_t linkEnd{};
          ERR_PASS(TracePocketingAddPass(0, TASPIRAL_TAG_LINK, link.get(), &linkEnd, &built));
          (void)link.release();
        }
      }
      TRACE_t* copy = nullptr;
      ERR_PASS(TraceCopy(node->trace, &copy));
      TracePtr held(copy);
      // Pass vertices are plain points: the cut marks of the split go.
      TraceForEachVertex(held.get(), [](TRACEVERTEX_t& vertex) { vertex.flags = 0; });
      POINT3_t stored{};
      ERR_PASS(TracePocketingAddPass(0, TASPIRAL_TAG_PASS, held.get(), &stored, &built));
      (void)held.release();
      havePrevious = true;
      end.onLoop = CrossingPosition(end.point, crossings.get(), &end.position);
      previous = end;
      previousTangent = endTangent;
      return 0;
    });
    ERR_PASS(status);
  }

  if (boundaryPasses != 0 && built != nullptr) {
    POINT3_t last = previous.point;
    ERR_PASS(TraceUncutAddBoundaryPasses(cutMethod == 1 ? 1 : 0, &last, region, islands, &built));
  }

  if (!inward && built != nullptr && built->traces != nullptr) {
    TRACELISTNODE_t* first = built->traces;
    POINT3_t start{}, tangent{};
    ERR_PASS(TraceGetEnds(0, first->trace, &start, &tangent));
    if (XYDistance(start, *centre) <= kCentreStart) {
      const double radius = leadRadius != nullptr ? *leadRadius : 0.5 * step;
      const double length = std::hypot(tangent.x, tangent.y);
      if (length > 0.0 && std::isfinite(radius) && radius > 0.0) {
        const POINT3_t across{-tangent.y * g / length, tangent.x * g / length, 0.0};
        const POINT3_t circleCentre{start.x + radius * across.x, start.y + radius * across.y, z};
        const POINT3_t startDirection{-across.x, -across.y, 0.0};
        const POINT3_t normal{0.0, 0.0, g};
        TRACE_t* circle = nullptr;
        ERR_PASS(TraceCreateCircle(&circleCentre, radius, &startDirection, &normal, &circle));
        TracePtr held(circle);
        TraceSetZ(z, held.get());
        ERR_PASS(TraceAttach(first->trace, TRACEATTACH_TRACE, held.get()));
        (void)held.release();
        first->tag = TASPIRAL_TAG_LEAD_IN;
      }
    }
  }

  BsListConcat(built, groups);
  built = nullptr;
  return 0;
}

int32_t TaSpiralRegionPasses(double tolerance, double z, double centreCircleRadius, POINT3_t* centre,
                             int32_t centreGiven, int32_t direction, int32_t cutMethod, int32_t boundaryPasses,
                             const int32_t* revolutionCount, double step, const double* leadRadius,
                             TRACENEST_t* region) {
  if (region == nullptr || centre == nullptr || !ToleranceValid(tolerance)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (region->trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);

  // Every region of a call with the centre given starts from the caller's
  // centre; a computed one is written back for the host to see.
  POINT3_t regionCentre = *centre;
  int32_t revolutions = 0;
  double outerRadius = 0.0;
  double spacing = step;
  ERR_PASS(TaSpiralCentreAndTurns(region, revolutionCount, &revolutions, &outerRadius, &spacing, &regionCentre,
                                  centreGiven));
  // A point count that does not fit fails before the region's passes go.
  int32_t most = 0;
  ERR_PASS(TaSpiralPointsPerTurn(tolerance, std::fabs(outerRadius), &most));
  (void)TraceGroupListFree(&region->passGroups);
  regionCentre.z = z;
  *centre = regionCentre;

  if (centreCircleRadius > TASPIRAL_MIN_CENTRE_CIRCLE) {
    const POINT3_t startDirection{1.0, 0.0, 0.0};
    const POINT3_t normal{0.0, 0.0, 1.0};
    TRACE_t* circle = nullptr;
    ERR_PASS(TraceCreateCircle(&regionCentre, centreCircleRadius, &startDirection, &normal, &circle));
    TracePtr heldCircle(circle);
    TRACENEST_t* island = nullptr;
    ERR_PASS(TraceNestCreate(heldCircle.get(), &island));
    (void)heldCircle.release();
    (void)BsListAppend(island, &region->children);
  }

  ERR_PASS(TaSpiralBuildPasses(tolerance, revolutions, outerRadius, spacing, &regionCentre, z, direction, cutMethod,
                               boundaryPasses, leadRadius, region, region->children, &region->passGroups));

  ERR_PASS(TraceListForEach(region->children, [&](TRACENEST_t* island) -> int32_t {
    ERR_PASS(TraceListForEach(island->children, [&](TRACENEST_t* inner) -> int32_t {
      ERR_PASS(TaSpiralRegionPasses(tolerance, z, centreCircleRadius, centre, centreGiven, direction, cutMethod,
                                    boundaryPasses, revolutionCount, step, leadRadius, inner));
      return 0;
    }));
    return 0;
  }));
  return 0;
}

int32_t TaSpiralPasses(double tolerance, double z, double centreCircleRadius, POINT3_t* centre, int32_t centreGiven,
                       int32_t direction, int32_t cutMethod, int32_t boundaryPasses, const int32_t* revolutionCount,
                       double step, const double* leadRadius, TRACENEST_t* regions) {
  if (regions == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(TraceListForEach(regions, [&](TRACENEST_t* region) -> int32_t {
    ERR_PASS(TaSpiralRegionPasses(tolerance, z, centreCircleRadius, centre, centreGiven, direction, cutMethod,
                                  boundaryPasses, revolutionCount, step, leadRadius, region));
    return 0;
  }));
  return 0;
}

int32_t TaSpiralHelixTrace(double tolerance, int32_t turns, double lead, double radius, const POINT3_t* centre,
                           int32_t winding, const TRACENEST_t* region, TRACE_t** result) {
  if (region == nullptr || region->trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (centre == nullptr || result == nullptr || !std::isfinite(lead) || !std::isfinite(radius)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  *result = nullptr;
  ERR_PASS(SingleSpiral(tolerance, turns, radius, 0.0, lead, *centre, centre->z, winding, result));
  return 0;
}

int32_t TaSpiralInwardTrace(double tolerance, int32_t turns, double startRadius, double step, const POINT3_t* centre,
                            double z, int32_t winding, const TRACENEST_t* region, TRACE_t** result) {
  if (region == nullptr || region->trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (centre == nullptr || result == nullptr || !std::isfinite(startRadius) || !std::isfinite(step) ||
      !std::isfinite(z)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  *result = nullptr;
  ERR_PASS(SingleSpiral(tolerance, turns, startRadius, -step, 0.0, *centre, z, winding, result));
  return 0;
}
