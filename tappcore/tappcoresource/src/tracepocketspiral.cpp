#include "tracepocketspiral.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <vector>

#include "alloc.h"
#include "clsmotion.h"
#include "cv.h"
#include "cvarc.h"
#include "cvarctess.h"
#include "error.h"
#include "nlibinterfacetrace.h"
#include "ownedtracelist.h"
#include "tracebuild.h"
#include "traceclean.h"
#include "traceclosest.h"
#include "tracecross.h"
#include "tracecut.h"
#include "tracejoin.h"
#include "tracelocate.h"
#include "tracemeasure.h"
#include "traceoffsetclosed.h"
#include "tracepocketing.h"
#include "tracepolyline.h"
#include "tracerestart.h"
#include "traceseg.h"
#include "vec3.h"

namespace {

// A trace starting within this many tolerances of the path end joins it.
constexpr double kJoinTolerances = 5.0;
// The spiral's smoothing follows the blended points within this share of
// the tolerance.
constexpr double kSmoothShare = 0.4;
// An outer loop longer than the turn's ring by more than this many
// step-overs has parts the turn does not reach (a ring grows by 2 pi step
// over its inner loop; sharp corners of the outer loop add less than pi).
constexpr double kUncoveredSteps = 3.141592653589793;
// Clipped pieces bridge gaps up to this many tolerances.
constexpr double kGapTolerances = 2.0;
// Straight links between loops of the path reach this many step-overs.
constexpr double kLinkSteps = 1.5;
// A link's crossings this near its ends (share of its length) are where it
// meets the loops it joins.
constexpr double kLinkEndFraction = 1e-6;

// The spiral needs 0 < tolerance < step: the ring lies step - tolerance
// outside the inner loop and the turn count divides by the half chord.
bool SpiralSettingsValid(double tolerance, double step) {
  return tolerance > 0.0 && step > 0.0 && tolerance < step && std::isfinite(step);
}

// A copy with every vertex flag set to the side (the arc-interior bit kept).
[[nodiscard]] int32_t FlaggedCopy(const TRACE_t* trace, int32_t side, TraceListPtr* list) {
  TracePtr copy;
  ERR_PASS(TraceCopy(trace, OwnedOut(copy)));
  TraceForEachVertex(copy.get(),
                     [side](TRACEVERTEX_t& vertex) { vertex.flags = (vertex.flags & TRACEVTX_ARC_INTERIOR) | side; });
  ERR_PASS(OwnedTraceListAppend(&copy, list));
  return 0;
}

[[nodiscard]] int32_t HalfLengthPoint(const TRACE_t* trace, POINT3_t* point) {
  ERR_PASS(TraceGetEnds(2, trace, point, nullptr));
  return 0;
}

// Reverses a group list in place: every trace, the order of the traces in
// every group and the order of the groups.
void ReversePath(TRACEGROUP_t** groups) {
  (void)TraceListForEach(*groups, [](TRACEGROUP_t* group) {
    (void)TraceListForEach(group->traces, [](TRACELISTNODE_t* node) {
      if (node->trace != nullptr) RingReverse(node->trace);
    });
    (void)BsListReverse(&group->traces);
  });
  (void)BsListReverse(groups);
}

// *crosses = true when the trace crosses the region's boundary or an island.
[[nodiscard]] int32_t CrossesWalls(double tolerance, const TRACE_t* trace, const TRACENEST_t* region, bool* crosses) {
  *crosses = false;
  if (region->trace != nullptr) {
    int32_t found = 0;
    ERR_PASS(TraceCrossesTrace(tolerance, trace, region->trace, &found));
    *crosses = found != 0;
  }
  ERR_PASS(TraceListForEach(region->children, [&](TRACENEST_t* island) -> int32_t {
    if (*crosses || island->trace == nullptr) return 0;
    int32_t found = 0;
    ERR_PASS(TraceCrossesTrace(tolerance, trace, island->trace, &found));
    *crosses = found != 0;
    return 0;
  }));
  return 0;
}

// *crosses = true when the link crosses the region's boundary or an island
// away from its ends (a link may start on the boundary, the top loop).
[[nodiscard]] int32_t LinkCrossesWalls(const TRACE_t* link, const TRACENEST_t* region, bool* crosses) {
  *crosses = false;
  const auto test = [&](const TRACE_t* wall) -> int32_t {
    if (*crosses || wall == nullptr) return 0;
    int32_t found = 0;
    ERR_PASS(TraceCrossesTraceInside(kLinkEndFraction, link, wall, &found));
    *crosses = found != 0;
    return 0;
  };
  ERR_PASS(test(region->trace));
  ERR_PASS(TraceListForEach(region->children, [&](TRACENEST_t* island) -> int32_t { return test(island->trace); }));
  return 0;
}

// Appends the trace to the region's path. A trace starting beyond the join
// distance from the path's end, but within kLinkSteps step-overs of it, is
// joined to the path by a straight link first where the link crosses no
// wall: the path goes on in the same group.
[[nodiscard]] int32_t ContinuePath(double tolerance, double step, const TRACE_t* trace, TRACENEST_t* region) {
  POINT3_t end{}, start{};
  if (region->passGroups != nullptr && trace->first != nullptr &&
      TracePocketSpiralPathEnd(region->passGroups, &end) == 0) {
    ERR_PASS(TraceGetEnds(0, trace, &start, nullptr));
    const double gap = Vec3DistanceXY(start, end);
    if (gap > kJoinTolerances * tolerance && gap <= kLinkSteps * step) {
      TracePtr link;
      ERR_PASS(TraceCreateLine(&end, &start, OwnedOut(link)));
      bool crosses = true;
      if (link) ERR_PASS(LinkCrossesWalls(link.get(), region, &crosses));
      if (!crosses) ERR_PASS(TracePocketSpiralAppendPass(tolerance, link.get(), &region->passGroups));
    }
  }
  ERR_PASS(TracePocketSpiralAppendPass(tolerance, trace, &region->passGroups));
  return 0;
}

// Cuts the node's closed loop whole and marks it joined. On a path already
// begun the loop starts at its point nearest to the path's end, so that it
// continues the path (ContinuePath); the first loop keeps its start.
[[nodiscard]] int32_t AppendLoop(double tolerance, double step, TRACENEST_t* node, TRACENEST_t* region) {
  POINT3_t end{};
  if (region->passGroups == nullptr || TraceIsClosedXY(node->trace) == 0 ||
      TracePocketSpiralPathEnd(region->passGroups, &end) < 0) {
    ERR_PASS(TracePocketSpiralAppendPass(tolerance, node->trace, &region->passGroups));
  } else {
    TracePtr restarted;
    ERR_PASS(TraceCopy(node->trace, OwnedOut(restarted)));
    ERR_PASS(TraceSetStartNearPoint(0, &end, restarted.get()));
    ERR_PASS(ContinuePath(tolerance, step, restarted.get(), region));
  }
  node->nestFlags |= TRACEPOCKETING_JOINED;
  return 0;
}

// ---- Nearest points on the inner loop ----------------------------------------

// Distances compared with this share of the coordinates' size to spare.
constexpr double kGridSlack = 1e-8;
// Arcs whose circle box is wider than this many loop boxes are looked at for
// every point.
constexpr double kWideArcBoxes = 4.0;

// The nearest point of one segment in plan view, measured as TraceClosestXY
// measures it (z the segment's height there). False where it cannot be
// measured (TraceClosestXY passes such a segment over).
bool NearestOnSegmentXY(const POINT3_t& point, const TRACESEG_t& seg, TRACECLOSEST_t* found) {
  const POINT3_t p0 = TraceVertexPoint(seg.vtx0);
  POINT3_t nearest{};
  double t = 0.0, distance = 0.0;
  if (seg.kind == TRACESEG_ARC || seg.kind == TRACESEG_CIRCLE) {
    const POINT3_t p1 = TraceVertexPoint(seg.vtx1), p2 = TraceVertexPoint(seg.vtx2);
    const int32_t isArc = seg.kind == TRACESEG_ARC ? 1 : 0;
    if (CvArcClosestPoint(isArc, &point, &p0, &p1, &p2, &nearest, &t, &distance) < 0) return false;
    if (isArc == 0 && TraceSegParamOfPoint(&seg, &nearest, &t) < 0) return false;
  } else if (seg.kind == TRACESEG_LINE) {
    const POINT3_t p1 = TraceVertexPoint(seg.vtx1);
    if (CvClosestPointOnSegment2D(&point, &p0, &p1, &nearest, &t, &distance) < 0) return false;
  } else {
    *found = {p0, Vec3DistanceXY(point, p0), 0.0, seg.startNode};
    return true;
  }
  nearest.z = TraceSegZAt(&seg, t);
  *found = {nearest, distance, t, seg.startNode};
  return true;
}

using Box = std::array<double, 4>;  // x min, y min, x max, y max

void BoxAddXY(Box* box, const POINT3_t& point) {
  (*box)[0] = std::min((*box)[0], point.x);
  (*box)[1] = std::min((*box)[1], point.y);
  (*box)[2] = std::max((*box)[2], point.x);
  (*box)[3] = std::max((*box)[3], point.y);
}

double BoxDistanceXY(const Box& box, const POINT3_t& point) {
  const double dx = std::max({box[0] - point.x, point.x - box[2], 0.0});
  const double dy = std::max({box[1] - point.y, point.y - box[3], 0.0});
  return std::hypot(dx, dy);
}

// The segments of a loop filed in square cells (about four a segment), so
// that the nearest point of each of many points is found among the segments
// near it: rings of cells around the point are searched until no segment
// outside them can come as near. The answer is TraceClosestXY's: the nearest
// segment, the first of equally near ones.
struct NearestGrid {
  std::vector<TRACESEG_t> segs;
  std::vector<Box> boxes;
  std::vector<int32_t> starts, items, wide, stamps;
  double x0 = 0.0, y0 = 0.0, cell = 1.0, slack = 0.0;
  int32_t nx = 1, ny = 1, query = 0;
};

int32_t CellOf(double value, double origin, double cell, int32_t cells) {
  const double index = std::floor((value - origin) / cell);
  return static_cast<int32_t>(std::clamp(index, 0.0, static_cast<double>(cells - 1)));
}

// The box of a segment in plan view: its vertices, and for an arc or circle
// the box of its circle.
Box SegmentBox(const TRACESEG_t& seg) {
  const POINT3_t p0 = TraceVertexPoint(seg.vtx0);
  Box box{p0.x, p0.y, p0.x, p0.y};
  if (seg.kind == TRACESEG_LINE) BoxAddXY(&box, TraceVertexPoint(seg.vtx1));
  if (seg.kind != TRACESEG_ARC && seg.kind != TRACESEG_CIRCLE) return box;
  const POINT3_t p1 = TraceVertexPoint(seg.vtx1), p2 = TraceVertexPoint(seg.vtx2);
  BoxAddXY(&box, p1);
  BoxAddXY(&box, p2);
  CVARC_t arc{};
  const int32_t built = seg.kind == TRACESEG_ARC ? CvArcFromThreePoints(&p0, &p1, &p2, &arc)
                                                 : CvCircleFromThreePoints(&p0, &p1, &p2, &arc);
  // No circle: the segment is measured as the line from p0 to p2.
  if (built < 0) return box;
  BoxAddXY(&box, {arc.centre.x - arc.radius, arc.centre.y - arc.radius, 0.0});
  BoxAddXY(&box, {arc.centre.x + arc.radius, arc.centre.y + arc.radius, 0.0});
  return box;
}

void NearestGridMake(const TRACE_t* trace, NearestGrid* grid) {
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  while (TraceNextSegment(trace, &cursor, &seg) != 0) {
    grid->segs.push_back(seg);
    grid->boxes.push_back(SegmentBox(seg));
  }
  const int32_t count = static_cast<int32_t>(grid->segs.size());
  grid->stamps.assign(grid->segs.size(), 0);
  Box all{DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX};
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& vertex) { BoxAddXY(&all, TraceVertexPoint(&vertex)); });
  const double width = all[2] - all[0], height = all[3] - all[1];
  const double size = std::max({std::fabs(all[0]), std::fabs(all[1]), std::fabs(all[2]), std::fabs(all[3])});
  grid->slack = kGridSlack * size;
  const double cells = 4.0 * std::max(count, 1);
  grid->cell = std::max(std::sqrt(width * height / cells), std::max(width, height) / cells);
  if (count == 0 || !(grid->cell > 0.0) || !std::isfinite(grid->cell) || !std::isfinite(size)) {
    // One cell: every segment is looked at.
    for (int32_t i = 0; i < count; ++i) grid->wide.push_back(i);
    grid->starts.assign(2, 0);
    return;
  }
  grid->x0 = all[0];
  grid->y0 = all[1];
  grid->nx = static_cast<int32_t>(std::min(width / grid->cell, cells)) + 1;
  grid->ny = static_cast<int32_t>(std::min(height / grid->cell, cells)) + 1;
  const double wideLimit = kWideArcBoxes * std::max(width, height);
  std::vector<std::array<int32_t, 4>> ranges(grid->segs.size());
  grid->starts.assign(static_cast<size_t>(grid->nx) * grid->ny + 1, 0);
  for (int32_t i = 0; i < count; ++i) {
    const Box& box = grid->boxes[i];
    if (box[2] - box[0] > wideLimit || box[3] - box[1] > wideLimit) {
      grid->wide.push_back(i);
      ranges[i] = {1, 1, 0, 0};
      continue;
    }
    ranges[i] = {CellOf(box[0], grid->x0, grid->cell, grid->nx), CellOf(box[1], grid->y0, grid->cell, grid->ny),
                 CellOf(box[2], grid->x0, grid->cell, grid->nx), CellOf(box[3], grid->y0, grid->cell, grid->ny)};
    for (int32_t y = ranges[i][1]; y <= ranges[i][3]; ++y) {
      for (int32_t x = ranges[i][0]; x <= ranges[i][2]; ++x) ++grid->starts[y * grid->nx + x + 1];
    }
  }
  for (size_t c = 1; c < grid->starts.size(); ++c) grid->starts[c] += grid->starts[c - 1];
  grid->items.resize(grid->starts.back());
  std::vector<int32_t> fill(grid->starts.begin(), grid->starts.end() - 1);
  for (int32_t i = 0; i < count; ++i) {
    for (int32_t y = ranges[i][1]; y <= ranges[i][3]; ++y) {
      for (int32_t x = ranges[i][0]; x <= ranges[i][2]; ++x) grid->items[fill[y * grid->nx + x]++] = i;
    }
  }
}

TRACECLOSEST_t NearestGridFind(NearestGrid* grid, const POINT3_t& point) {
  TRACECLOSEST_t best;
  int32_t bestIndex = -1;
  const int32_t query = ++grid->query;
  const auto consider = [&](int32_t i) {
    if (grid->stamps[i] == query) return;
    grid->stamps[i] = query;
    if (bestIndex >= 0 && BoxDistanceXY(grid->boxes[i], point) > best.distance + grid->slack) return;
    TRACECLOSEST_t found;
    if (!NearestOnSegmentXY(point, grid->segs[i], &found)) return;
    // The first of equally near segments, as a walk along the loop takes it.
    if (bestIndex < 0 || found.distance < best.distance || (found.distance == best.distance && i < bestIndex)) {
      best = found;
      bestIndex = i;
    }
  };
  for (const int32_t i : grid->wide) consider(i);
  if (grid->items.empty()) return best;
  const int32_t cx = CellOf(point.x, grid->x0, grid->cell, grid->nx);
  const int32_t cy = CellOf(point.y, grid->y0, grid->cell, grid->ny);
  const auto considerCell = [&](int32_t x, int32_t y) {
    if (x < 0 || x >= grid->nx) return;
    const int32_t cell = y * grid->nx + x;
    for (int32_t k = grid->starts[cell]; k < grid->starts[cell + 1]; ++k) consider(grid->items[k]);
  };
  for (int32_t ring = 0;; ++ring) {
    for (int32_t y = std::max(cy - ring, 0); y <= std::min(cy + ring, grid->ny - 1); ++y) {
      if (y == cy - ring || y == cy + ring) {
        for (int32_t x = cx - ring; x <= cx + ring; ++x) considerCell(x, y);
      } else {
        considerCell(cx - ring, y);
        considerCell(cx + ring, y);
      }
    }
    const bool coversAll = cx - ring <= 0 && cy - ring <= 0 && cx + ring >= grid->nx - 1 && cy + ring >= grid->ny - 1;
    if (coversAll || (bestIndex >= 0 && ring * grid->cell > best.distance + grid->slack)) break;
  }
  return best;
}

}  // namespace

int32_t TracePocketSpiralHasNoSide1(const TRACE_t* trace) {
  return trace != nullptr && TraceAnyVertexFlag(trace, TRACEVTX_SIDE1) == 0 ? 1 : 0;
}

int32_t TracePocketSpiralHasNoSide2(const TRACE_t* trace) {
  return trace != nullptr && TraceAnyVertexFlag(trace, TRACEVTX_SIDE2) == 0 ? 1 : 0;
}

int32_t TracePocketSpiralPathEnd(const TRACEGROUP_t* groups, POINT3_t* point) {
  if (groups == nullptr || point == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const TRACEGROUP_t* const last = BsListPrev(groups);
  if (last->traces == nullptr || BsListPrev(last->traces)->trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(TraceGetEnds(1, BsListPrev(last->traces)->trace, point, nullptr));
  return 0;
}

int32_t TracePocketSpiralAppendPass(double joinBase, const TRACE_t* trace, TRACEGROUP_t** groups) {
  if (trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (groups == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TracePtr copy;
  ERR_PASS(TraceCopy(trace, OwnedOut(copy)));
  copy->attribute = CLS_MOTION_CUT;
  POINT3_t end{};
  if (*groups != nullptr && copy->first != nullptr && TracePocketSpiralPathEnd(*groups, &end) == 0) {
    POINT3_t start{};
    ERR_PASS(TraceGetEnds(0, copy.get(), &start, nullptr));
    if (Vec3DistanceXY(start, end) <= kJoinTolerances * joinBase) {
      TRACELISTNODE_t* const last = BsListPrev(BsListPrev(*groups)->traces);
      TRACE_t* source = copy.release();
      const int32_t status = TraceAppend(&source, &last->trace);
      copy.reset(source);
      ERR_PASS(status);
      return 0;
    }
  }
  TRACELISTNODE_t* node = nullptr;
  ERR_PASS(TraceListNodeCreate(copy.get(), &node));
  node->tag = CLS_MOTION_CUT;
  auto* group = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
  if (group == nullptr) {
    AllocFree(node);
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  (void)copy.release();
  group->next = group->prev = group;
  group->traces = node;
  BsListAppend(group, groups);
  return 0;
}

int32_t TracePocketSpiralAppendList(double joinBase, const TRACELISTNODE_t* list, TRACEGROUP_t** groups) {
  return TraceListForEach(const_cast<TRACELISTNODE_t*>(list), [&](TRACELISTNODE_t* node) -> int32_t {
    if (node->trace == nullptr) return 0;
    ERR_PASS(TracePocketSpiralAppendPass(joinBase, node->trace, groups));
    return 0;
  });
}

int32_t TracePocketSpiralClipRing(double tolerance, TRACENEST_t* region, TRACE_t** ring) {
  if (region == nullptr || region->trace == nullptr || ring == nullptr || *ring == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  TRACE_t* const source = *ring;
  int32_t orientation = 0;
  ERR_PASS(TraceGetOrientation(source, &orientation));
  POINT3_t oldStart{};
  ERR_PASS(TraceGetEnds(0, source, &oldStart, nullptr));
  TraceListPtr pieces;
  ERR_PASS(FlaggedCopy(region->trace, TRACEVTX_SIDE2, &pieces));
  ERR_PASS(TraceListForEach(region->children, [&](TRACENEST_t* island) -> int32_t {
    if (island->trace != nullptr) ERR_PASS(FlaggedCopy(island->trace, TRACEVTX_SIDE2, &pieces));
    return 0;
  }));
  ERR_PASS(FlaggedCopy(source, TRACEVTX_SIDE1, &pieces));
  ERR_PASS(TraceListSplitAtCrossings(OwnedOut(pieces)));
  // Region pieces inside the ring, ring pieces inside the region.
  ERR_PASS(OwnedTraceListFilter(&pieces, [&](TRACELISTNODE_t* node, int32_t* keep) -> int32_t {
    *keep = 1;
    if (TraceAnyVertexFlag(node->trace, TRACEVTX_SIDE1) != 0) return 0;
    POINT3_t middle{};
    ERR_PASS(HalfLengthPoint(node->trace, &middle));
    int32_t location = 0;
    ERR_PASS(TracePointInside(&middle, source, &location));
    *keep = location != 0 ? 1 : 0;
    return 0;
  }));
  ERR_PASS(OwnedTraceListFilter(&pieces, [&](TRACELISTNODE_t* node, int32_t* keep) -> int32_t {
    *keep = 1;
    if (TraceAnyVertexFlag(node->trace, TRACEVTX_SIDE2) != 0) return 0;
    POINT3_t middle{};
    ERR_PASS(HalfLengthPoint(node->trace, &middle));
    int32_t where = 0;
    ERR_PASS(TraceNestLocatePointInRegion(&middle, region, region->children, &where));
    *keep = where != 0 ? 1 : 0;
    return 0;
  }));
  if (pieces) ERR_PASS(TraceListChainOpenTol(tolerance, OwnedOut(pieces)));
  if (pieces) (void)TraceListRemoveShorterThan(OwnedOut(pieces), tolerance);
  if (pieces) ERR_PASS(TraceListCloseGaps(kGapTolerances * tolerance, pieces.get()));
  (void)OwnedTraceListFilter(&pieces, [](TRACELISTNODE_t* node, int32_t* keep) -> int32_t {
    *keep = TraceIsClosedXY(node->trace) != 0 && TraceAllVerticesFlag(node->trace, TRACEVTX_SIDE2) == 0 ? 1 : 0;
    return 0;
  });
  if (!pieces) ERR_RETURN(ERR_FAILED);
  TracePtr kept;
  if (TraceListCount(pieces.get()) == 1) {
    kept.reset(pieces->trace);
    pieces->trace = nullptr;
    int32_t turn = 0;
    ERR_PASS(TraceGetOrientation(kept.get(), &turn));
    if (turn != orientation) RingReverse(kept.get());
    ERR_PASS(TraceSetStartNearPoint(0, &oldStart, kept.get()));
  } else {
    TRACELISTNODE_t* list = pieces.release();
    TRACE_t* largest = nullptr;
    const int32_t status = TraceListTakeLargest(&list, &largest);
    pieces.reset(list);
    kept.reset(largest);
    if (status == ERR_FAILED) ERR_RETURN(ERR_FAILED);
    ERR_PASS(status);
  }
  // Every vertex of the clipped ring is plain again.
  TraceForEachVertex(kept.get(), [](TRACEVERTEX_t& vertex) { vertex.flags &= TRACEVTX_ARC_INTERIOR; });
  kept->attribute = source->attribute;
  RingFree(ring);
  *ring = kept.release();
  return 0;
}

int32_t TracePocketSpiralTransition(double tolerance, double step, TRACENEST_t* outer, TRACENEST_t* inner,
                                    TRACENEST_t* region) {
  if (outer == nullptr || inner == nullptr || region == nullptr || outer->trace == nullptr ||
      inner->trace == nullptr) {
    return 0;
  }
  if (!SpiralSettingsValid(tolerance, step)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const TRACE_t* const innerLoop = inner->trace;
  const double maxSimplify = tolerance;
  TracePtr ring;
  ERR_PASS(TraceOffsetOutside(step - tolerance, tolerance, &maxSimplify, innerLoop, OwnedOut(ring)));
  if (!ring) return 0;
  ERR_PASS(TraceArcsToLinesInPlace(tolerance, ring.get()));
  bool leaves = false;
  ERR_PASS(CrossesWalls(tolerance, ring.get(), region, &leaves));
  if (leaves) {
    TRACE_t* clipped = ring.release();
    const int32_t status = TracePocketSpiralClipRing(tolerance, region, &clipped);
    ring.reset(clipped);
    // Nothing of the ring in the region: the inner loop is cut plainly.
    if (status == ERR_FAILED) {
      ERR_PASS(AppendLoop(tolerance, step, inner, region));
      return 0;
    }
    ERR_PASS(status);
  }
  // A turn sweeps the band between the ring and the inner loop. Where the
  // outer loop reaches far beyond the ring (parts of it with no inner loop
  // left, a ring clipped short), that band misses part of the outer loop's:
  // the outer loop is then cut whole first, once.
  double ringLength = 0.0, outerLength = 0.0;
  ERR_PASS(TraceLength(ring.get(), &ringLength));
  ERR_PASS(TraceLength(outer->trace, &outerLength));
  if ((outer->nestFlags & TRACEPOCKETING_JOINED) == 0 && outerLength > ringLength + kUncoveredSteps * step) {
    ERR_PASS(AppendLoop(tolerance, step, outer, region));
  }
  // The turn starts where the cut so far ended (the path's end; the outer
  // loop's end on an empty path), so that it continues the path.
  POINT3_t outerEnd{}, innerEnd{};
  if (region->passGroups == nullptr || TracePocketSpiralPathEnd(region->passGroups, &outerEnd) < 0) {
    ERR_PASS(TraceGetEnds(1, outer->trace, &outerEnd, nullptr));
  }
  ERR_PASS(TraceGetEnds(1, innerLoop, &innerEnd, nullptr));
  const TRACECLOSEST_t fromOuter = TraceClosestXY(&outerEnd, ring.get());
  const TRACECLOSEST_t fromInner = TraceClosestXY(&innerEnd, ring.get());
  const POINT3_t& from = fromOuter.distance < fromInner.distance ? outerEnd : innerEnd;
  ERR_PASS(TraceSetStartNearPoint(0, &from, ring.get()));

  double length = 0.0;
  ERR_PASS(TraceLength(ring.get(), &length));
  const double halfChord = std::sqrt(step * step - (step - tolerance) * (step - tolerance));
  const double turns = std::ceil(length / (2.0 * halfChord));
  if (!(turns >= 1.0) || turns > INT32_MAX - 1) ERR_RETURN(ERR_BAD_ARGUMENT);
  const int32_t count = static_cast<int32_t>(turns);
  TracePtr samples;
  ERR_PASS(TraceResample(ring.get(), nullptr, &count, OwnedOut(samples)));
  // Each sample moves towards its nearest point on the inner loop by a share
  // growing along the turn.
  NearestGrid grid;
  NearestGridMake(innerLoop, &grid);
  int32_t k = 0;
  TraceForEachVertex(samples.get(), [&](TRACEVERTEX_t& vertex) {
    const POINT3_t a = TraceVertexPoint(&vertex);
    const TRACECLOSEST_t onInner = NearestGridFind(&grid, a);
    const double e = k * 2.0 * halfChord / length;
    if (onInner.node != nullptr) {
      TraceVertexSetPoint(&vertex, MathAdd(MathScale(a, 1.0 - e), MathScale(onInner.point, e)));
    }
    vertex.flags = 0;
    ++k;
  });
  TracePtr blended;
  ERR_PASS(TraceResample(samples.get(), nullptr, &count, OwnedOut(blended)));
  TracePtr smoothed;
  ERR_PASS(NLIBSmoothTrace(kSmoothShare * tolerance, blended.get(), OwnedOut(smoothed)));
  // A turn along a clipped ring cuts the corners of the walls it follows
  // between its samples: such a turn would gouge, the inner loop is cut
  // plainly instead.
  bool gouges = false;
  if (leaves) ERR_PASS(CrossesWalls(tolerance, smoothed.get(), region, &gouges));
  if (gouges) {
    ERR_PASS(AppendLoop(tolerance, step, inner, region));
  } else {
    ERR_PASS(ContinuePath(tolerance, step, smoothed.get(), region));
  }
  return 0;
}

int32_t TracePocketSpiralJoin(double tolerance, int32_t travelAlongParent, double step, TRACENEST_t* passSet,
                              TRACENEST_t* region) {
  if (passSet == nullptr || passSet->trace == nullptr) return 0;
  if (region == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  std::vector<TRACENEST_t*> children;
  (void)TraceListForEach(passSet->children, [&](TRACENEST_t* child) {
    if (child->trace != nullptr) children.push_back(child);
  });
  if (children.empty()) {
    if ((passSet->nestFlags & TRACEPOCKETING_JOINED) == 0) ERR_PASS(AppendLoop(tolerance, step, passSet, region));
    return 0;
  }
  if (children.size() == 1) {
    ERR_PASS(TracePocketSpiralTransition(tolerance, step, passSet, children[0], region));
    ERR_PASS(TracePocketSpiralJoin(tolerance, travelAlongParent, step, children[0], region));
    return 0;
  }
  // A loop reached only by the turn into it is cut whole before the path
  // leaves it for its inner loops: the turn sweeps just half of the band
  // the loop stands for, and the inner loops' turns start on their own rings.
  if ((passSet->nestFlags & TRACEPOCKETING_JOINED) == 0) ERR_PASS(AppendLoop(tolerance, step, passSet, region));
  TRACE_t* const loop = passSet->trace;
  TRACEPOS_t remembered{};
  for (size_t i = 0; i < children.size(); ++i) {
    TRACENEST_t* const child = children[i];
    if (travelAlongParent != 0 && i > 0) {
      POINT3_t start{};
      ERR_PASS(TraceGetEnds(0, child->trace, &start, nullptr));
      const TRACECLOSEST_t nearest = TraceClosestXY(&start, loop);
      if (nearest.node != nullptr) {
        const TRACEPOS_t to{loop, nearest.node, nearest.point.x, nearest.point.y, nearest.point.z, nearest.t};
        TracePtr travel;
        ERR_PASS(TraceExtractBetween(1, loop, &remembered, &to, OwnedOut(travel)));
        ERR_PASS(TracePocketSpiralAppendPass(tolerance, travel.get(), &region->passGroups));
      }
    }
    // An innermost child is cut whole after its turn, as at the end of a
    // chain: the turn alone leaves the inside of the loop uncut.
    ERR_PASS(TracePocketSpiralTransition(tolerance, step, passSet, child, region));
    ERR_PASS(TracePocketSpiralJoin(tolerance, travelAlongParent, step, child, region));
    if (i + 1 == children.size()) break;
    POINT3_t end{};
    ERR_PASS(TracePocketSpiralPathEnd(region->passGroups, &end));
    const TRACECLOSEST_t nearest = TraceClosestXY(&end, loop);
    if (nearest.node == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
    TracePtr line;
    ERR_PASS(TraceCreateLine(&end, &nearest.point, OwnedOut(line)));
    if (line) ERR_PASS(TracePocketSpiralAppendPass(tolerance, line.get(), &region->passGroups));
    remembered = TRACEPOS_t{loop, nearest.node, nearest.point.x, nearest.point.y, nearest.point.z, nearest.t};
  }
  return 0;
}

int32_t TracePocketSpiralNode(int32_t outsideIn, int32_t travelAlongParent, double tolerance, double step,
                              TRACENEST_t* region) {
  if (region == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (!SpiralSettingsValid(tolerance, step)) ERR_RETURN(ERR_BAD_ARGUMENT);
  return TraceListForEach(region->subTree, [&](TRACENEST_t* passSet) -> int32_t {
    if (passSet->trace == nullptr) return 0;
    // Each pass set is built on a path of its own, so that its reversal
    // touches only its own groups.
    TRACEGROUP_t* const before = region->passGroups;
    region->passGroups = nullptr;
    int32_t status = AppendLoop(tolerance, step, passSet, region);
    if (status == 0) status = TracePocketSpiralJoin(tolerance, travelAlongParent, step, passSet, region);
    TRACEGROUP_t* own = region->passGroups;
    if (outsideIn == 0 && status == 0) ReversePath(&own);
    region->passGroups = before;
    BsListConcat(own, &region->passGroups);
    ERR_PASS(status);
    return 0;
  });
}

int32_t TracePocketSpiralTree(int32_t outsideIn, int32_t travelAlongParent, double tolerance, double step,
                              TRACENEST_t* regions) {
  if (!SpiralSettingsValid(tolerance, step)) ERR_RETURN(ERR_BAD_ARGUMENT);
  return TraceListForEach(regions, [&](TRACENEST_t* region) -> int32_t {
    ERR_PASS(TracePocketSpiralNode(outsideIn, travelAlongParent, tolerance, step, region));
    return TraceListForEach(region->children, [&](TRACENEST_t* island) -> int32_t {
      ERR_PASS(TracePocketSpiralTree(outsideIn, travelAlongParent, tolerance, step, island->children));
      return 0;
    });
  });
}
