/*
 * Builds the stay-down links between two passes, and tells and closes the contours that bound flat
 * areas. The link and the flat test share one pattern: the projector drops the tool along a
 * segment and the result is read from the positions array, which is cleared first, so its earlier
 * contents are lost. Closing a level takes its open contours out, lengthens them, cuts them and a
 * copy of the containment at their crossings, and joins the pieces into loops. The list functions
 * consume the caller's lists: nodes are moved out one by one and then kept, replaced by pieces or
 * freed.
 */
#include "tahflatlink.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "array.h"
#include "bslist.h"
#include "cvarc.h"
#include "error.h"
#include "mtool.h"
#include "proj.h"
#include "ring.h"
#include "tah.h"
#include "tahscan.h"
#include "trace.h"
#include "tracebuild.h"
#include "traceclean.h"
#include "tracecross.h"
#include "tracecut.h"
#include "tracegraph.h"
#include "tracejoin.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "traceseg.h"
#include "tracetransform.h"
#include "tpos.h"

namespace {

constexpr double kTiny = 1e-14;
constexpr double kWalkSlack = 1e-6;
constexpr int32_t kCutTransition = 102;
constexpr int32_t kFlatFlag = TRACEVTX_SIDE1;
// Set on the copied containment before cutting, so that loops made of containment alone can be
// told apart after joining.
constexpr int32_t kBoundaryFlag = TRACEVTX_SIDE2;

double DistanceXY(const POINT3_t& a, const POINT3_t& b) { return std::hypot(b.x - a.x, b.y - a.y); }

// The vertex list is circular, so the predecessor of the first vertex is the last one. False
// leaves both outputs untouched.
bool EndPoints(const TRACE_t* trace, POINT3_t* first, POINT3_t* last) {
  if (trace == nullptr || trace->first == nullptr) return false;
  *first = TraceVertexPoint(TraceNodeVertex(trace->first));
  *last = TraceVertexPoint(TraceNodeVertex(BsListPrev(trace->first)));
  return true;
}

// For a tapered tool the radius at the top of the flutes counts. Without a tool the result is 0,
// which rules out every dropped link, as no distance of maxGap or more then fits.
double ToolRadius(const PROJECTOR_t* projector) {
  if (projector == nullptr || projector->context == nullptr || projector->context->tool == nullptr) return 0.0;
  const MILLTOOL_t* tool = projector->context->tool;
  return tool->taperAngle > 0.0 ? tool->fluteTopRadius : tool->radius;
}

}  // namespace

int32_t TahBuildLevelLink(double maxGap, ARRAY_t* positions, PROJECTOR_t* projector, const TRACE_t* a,
                          const TRACE_t* b, TRACELISTNODE_t** link) {
  if (link == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *link = nullptr;
  POINT3_t aStart{};
  POINT3_t p{};
  POINT3_t q{};
  POINT3_t bEnd{};
  if (!EndPoints(a, &aStart, &p) || !EndPoints(b, &q, &bEnd)) return 0;
  const double d = DistanceXY(p, q);
  if (d < maxGap) {
    // Ends this close in both XY and Z need no link, so null with code 0 is a normal result. With
    // maxGap 0.01, ends 0.005 apart in XY get a vertical line for a height difference of 2 and
    // nothing for one of 0.008.
    if (!(std::fabs(p.z - q.z) > maxGap)) return 0;
    TRACELISTNODE_t* made = nullptr;
    ERR_PASS(TraceListNodeCreateLine(&p, &q, &made, nullptr));
    made->tag = kCutTransition;
    *link = made;
    return 0;
  }
  // With a radius of 5 the gap may be up to 10; a wider one leaves the link null, again without an
  // error.
  if (projector == nullptr || positions == nullptr || d > 2.0 * ToolRadius(projector)) return 0;
  ArrayClear(positions);
  POINT3_t from = p;
  POINT3_t to = q;
  ERR_PASS(ProjectorSetSegment(&from, &to, projector));
  ERR_PASS(ProjectorCompute(projector));
  // Dropped positions may dip into a hollow between the passes; lifting them to the lower end
  // keeps the link from cutting below both. For ends at 4 and 6, a tip at 1 is raised to 4.
  const double floor = std::min(p.z, q.z);
  TRACE_t* made = nullptr;
  ERR_PASS(TraceAppendPoint(&p, &made));
  TracePtr trace(made);
  POINT3_t last = p;
  const auto* all = static_cast<const TOOLPOS_t*>(positions->data);
  // Starts at 1 because p is already the first vertex of the link.
  for (int32_t i = 1; i < positions->count; ++i) {
    if ((all[i].flags & TPOS_FOUND) == 0) continue;
    last = {all[i].tip.x, all[i].tip.y, std::max(all[i].tip.z, floor)};
    ERR_PASS(TraceAppendPoint(&last, &made));
  }
  // The last contact may fall short of q, so q closes the rest; when it is within maxGap, q would
  // add only a tiny segment.
  if (DistanceXY(last, q) > maxGap) ERR_PASS(TraceAppendPoint(&q, &made));
  // The link is made to start at its higher end, so when q lies above p it runs from q to p,
  // against the order of the passes. A caller must not assume that it starts at the end of a.
  if (q.z > p.z) RingReverse(made);
  ERR_PASS(TraceSimplify(maxGap * 0.1, nullptr, nullptr, made));
  TRACELISTNODE_t* node = nullptr;
  ERR_PASS(TraceListNodeCreate(made, &node));
  trace.release();
  node->tag = kCutTransition;
  *link = node;
  return 0;
}

// Walks the segments, taking each length off the target until the rest fits into one. For segments
// of 4 and 6 and fraction 0.5 the target is 5; after the first segment 1 remains, so the point
// lies at t = 1/6 of the second.
int32_t TahTracePointAtFraction(const TRACE_t* trace, double fraction, POINT3_t* point, POINT3_t* direction) {
  if (trace == nullptr || point == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  double total = 0.0;
  ERR_PASS(TraceAddLength(trace, &total));
  if (!(total > kTiny)) ERR_RETURN(ERR_DEGENERATE);
  double target = fraction * total;
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  TRACESEG_t reached{};
  double reachedLength = 0.0;
  while (TraceNextSegment(trace, &cursor, &seg) != 0) {
    if (seg.kind == TRACESEG_POINT) continue;
    double length = 0.0;
    ERR_PASS(TraceSegLength(&seg, &length));
    // A repeated vertex has no direction and no parameter.
    if (!(length > kTiny)) continue;
    reached = seg;
    reachedLength = length;
    // The slack keeps a target that rounding puts just past a vertex on the segment ending there;
    // the clamp below then yields t = 1.
    if (!(target > length + kWalkSlack)) break;
    target -= length;
  }
  // The total can exceed the limit although no single segment does, and then there is nothing to
  // evaluate.
  if (reachedLength == 0.0) ERR_RETURN(ERR_DEGENERATE);
  const double t = std::clamp(target / reachedLength, 0.0, 1.0);
  const POINT3_t p0 = TraceVertexPoint(reached.vtx0);
  const POINT3_t p1 = TraceVertexPoint(reached.vtx1);
  POINT3_t tangent{};
  if (reached.kind == TRACESEG_LINE) {
    *point = MathAdd(p0, MathScale(MathSub(p1, p0), t));
    tangent = MathSub(p1, p0);
  } else {
    const POINT3_t p2 = TraceVertexPoint(reached.vtx2);
    ERR_PASS(CvArcPointAtParameter(reached.kind == TRACESEG_ARC ? 1 : 0, &p0, &p1, &p2, t, point, &tangent));
  }
  if (direction != nullptr) *direction = tangent;
  return 0;
}

int32_t TahTraceLiesOnFlat(double halfWidth, double levelZ, ARRAY_t* positions, PROJECTOR_t* projector,
                           const TRACE_t* trace) {
  if (positions == nullptr || projector == nullptr || trace == nullptr) return 0;
  // Probes at fractions 0, 0.2, 0.4, 0.6 and 0.8; on a closed trace 1 would only repeat the start.
  for (int32_t i = 0; i < 5; ++i) {
    POINT3_t p{};
    POINT3_t d{};
    if (TahTracePointAtFraction(trace, i / 5.0, &p, &d) < 0) return 0;
    const double length = std::hypot(d.x, d.y);
    // A direction without an XY part has no normal to probe along, so the trace is rejected.
    if (!(length > kTiny)) return 0;
    const POINT3_t normal{-d.y / length, d.x / length, 0.0};
    POINT3_t from = MathAdd(p, MathScale(normal, halfWidth));
    POINT3_t to = MathSub(p, MathScale(normal, halfWidth));
    ArrayClear(positions);
    if (ProjectorSetSegment(&from, &to, projector) < 0 || ProjectorCompute(projector) < 0) return 0;
    if (positions->count < 2) continue;
    const auto* all = static_cast<const TOOLPOS_t*>(positions->data);
    // A position without contact tells nothing about the level.
    auto atLevel = [&](const TOOLPOS_t& position) {
      return (position.flags & TPOS_FOUND) != 0 && std::fabs(position.tip.z - levelZ) <= halfWidth;
    };
    // One end at the level is enough, so the flat may lie on either side of the contour. halfWidth
    // is also the height tolerance: with 0.5 and level 10, tips from 9.5 to 10.5 pass.
    if (!atLevel(all[0]) && !atLevel(all[positions->count - 1])) return 0;
  }
  return 1;
}

int32_t TahKeepFlatTraces(double halfWidth, double levelZ, ARRAY_t* positions, PROJECTOR_t* projector,
                          TRACELISTNODE_t** list) {
  if (list == nullptr || *list == nullptr) return 0;
  TRACELISTNODE_t* kept = nullptr;
  while (*list != nullptr) {
    TRACELISTNODE_t* node = *list;
    BsListRemove(node, list);
    // A failed probe also gives 0, so a projector error frees the trace rather than being
    // reported. The order of the kept traces is unchanged.
    if (TahTraceLiesOnFlat(halfWidth, levelZ, positions, projector, node->trace) == 1) {
      BsListAppend(node, &kept);
    } else {
      TraceListFree(&node);
    }
  }
  *list = kept;
  return 0;
}

namespace {

// Closes the open contours of one level; see TahCloseFlatRegions.
int32_t CloseLevel(double cell, const TRACENEST_t* containment, ZLEVEL_t* level) {
  TRACELISTNODE_t* open = nullptr;
  {
    TRACELISTNODE_t* closed = nullptr;
    while (level->boundaries != nullptr) {
      TRACELISTNODE_t* node = level->boundaries;
      BsListRemove(node, &level->boundaries);
      BsListAppend(node, TraceIsClosedXY(node->trace) == 1 ? &closed : &open);
    }
    level->boundaries = closed;
  }
  if (open == nullptr) return 0;
  TraceListPtr openOwned(open);
  TraceListSetVertexFlags(kFlatFlag, open);
  TRACELISTNODE_t* boundary = nullptr;
  ERR_PASS(TraceNestCopyTracesToList(containment, &boundary));
  TraceListPtr boundaryOwned(boundary);
  TraceListSetVertexFlags(kBoundaryFlag, boundary);
  // The copy is brought to the level's height so that the loops closed along it lie in the level.
  TraceListForEach(boundary, [&](TRACELISTNODE_t* node) {
    for (RINGNODE_t* v = node->trace->first; v != nullptr;) {
      TraceNodeVertex(v)->z = level->z;
      v = BsListNext(v);
      if (v == node->trace->first) break;
    }
  });
  const int32_t extended = TraceListForEach(open, [&](TRACELISTNODE_t* node) -> int32_t {
    // A sliced contour can stop short of the containment; without the added length it would not
    // cross it and could not be cut there.
    ERR_PASS(TahExtendOpenTrace(1.5 * cell, node->trace));
    return 0;
  });
  if (extended < 0) return extended;
  // The split may replace both list heads, so ownership is given up for the call and taken back
  // before its code is checked; otherwise a failure would leak the lists.
  TRACELISTNODE_t* openList = openOwned.release();
  TRACELISTNODE_t* boundaryList = boundaryOwned.release();
  const int32_t split = TraceListsSplitAtCrossings(&openList, &boundaryList);
  openOwned.reset(openList);
  boundaryOwned.reset(boundaryList);
  ERR_PASS(split);
  openList = openOwned.release();
  BsListConcat(boundaryOwned.release(), &openList);
  openOwned.reset(openList);
  TRACELISTNODE_t* pieces = nullptr;
  // The overhang of an extension beyond its crossing.
  while (openList != nullptr) {
    TRACELISTNODE_t* node = openList;
    BsListRemove(node, &openList);
    bool drop = false;
    if (node->trace != nullptr && node->trace->first != nullptr) {
      const int32_t firstFlags = TraceNodeVertex(node->trace->first)->flags;
      const int32_t lastFlags = TraceNodeVertex(BsListPrev(node->trace->first))->flags;
      double length = 0.0;
      // Only short pieces with an end made by the extension go: for a cell of 0.2 the extension is
      // 0.3 and the limit 0.6. A longer piece carries real contour and stays.
      if (((firstFlags | lastFlags) & TRACEVTX_EXTENSION) != 0 && TraceLength(node->trace, &length) >= 0 &&
          length <= 3.0 * cell) {
        drop = true;
      }
    }
    if (drop) {
      TraceListFree(&node);
    } else {
      BsListAppend(node, &pieces);
    }
  }
  openOwned.release();
  TraceListPtr piecesOwned(pieces);
  ERR_PASS(TraceGraphJoinTraces(1e-6, 1, &pieces));
  piecesOwned.release();
  TRACELISTNODE_t* chains = nullptr;
  while (pieces != nullptr) {
    TRACELISTNODE_t* node = pieces;
    BsListRemove(node, &pieces);
    // Containment stretches that joined with no contour would otherwise come back as false flat
    // regions.
    if (TraceAllVerticesFlag(node->trace, kBoundaryFlag) != 0) {
      TraceListFree(&node);
    } else {
      BsListAppend(node, &chains);
    }
  }
  TraceListPtr chainsOwned(chains);
  // Gaps up to 3.5 cells are bridged before the chains still open are discarded, so this must come
  // before the removal below. Loops shorter than one cell are dropped last.
  ERR_PASS(TraceListCloseGaps(3.5 * cell, chains));
  chains = chainsOwned.release();
  TraceListRemoveOpen(&chains);
  TraceListRemoveShorterThan(&chains, cell);
  BsListConcat(chains, &level->boundaries);
  return 0;
}

}  // namespace

int32_t TahCloseFlatRegions(double unused, double cell, TRACENEST_t* containment, ZLEVEL_t* levels) {
  (void)unused;
  if (containment == nullptr || levels == nullptr) return 0;
  // Orients the caller's containment in place, once for all levels, since each level only copies
  // it.
  ERR_PASS(TraceNestOrientRegion(containment));
  ZLEVEL_t* level = levels;
  // The levels form a ring, so the walk ends on returning to the first. A failing level stops it,
  // and the levels before it keep their added loops.
  do {
    ERR_PASS(CloseLevel(cell, containment, level));
    level = level->next;
  } while (level != levels);
  return 0;
}

int32_t TahTakeLargestClosed(TRACELISTNODE_t** list, TRACE_t** out) {
  if (list == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  TRACE_t* best = nullptr;
  // Starting below 0 lets a closed trace of zero area still be chosen; the strict comparison keeps
  // the first of equal areas.
  double bestArea = -1.0;
  while (*list != nullptr) {
    TRACELISTNODE_t* node = *list;
    BsListRemove(node, list);
    double area = 0.0;
    if (node->trace != nullptr && TraceIsClosedXY(node->trace) == 1 && TraceArea(node->trace, &area) >= 0 &&
        std::fabs(area) > bestArea) {
      RingFree(&best);
      best = node->trace;
      bestArea = std::fabs(area);
      // Detached so that freeing the node leaves the chosen trace alive; it passes to the caller
      // through out.
      node->trace = nullptr;
    }
    TraceListFree(&node);
  }
  if (best == nullptr) ERR_RETURN(ERR_FAILED);
  *out = best;
  return 0;
}

// The end points of a cut piece lie on the cutters and would not tell the sides apart, so a point
// between them decides.
int32_t TahTraceMiddleInNest(const TRACE_t* trace, const TRACENEST_t* nest, int32_t* inside) {
  if (trace == nullptr || nest == nullptr || inside == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *inside = 0;
  POINT3_t first{};
  POINT3_t last{};
  if (!EndPoints(trace, &first, &last)) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t middle{};
  ERR_PASS(TraceGetMidPointBetween(trace, nullptr, &first, BsListPrev(trace->first), &last, nullptr, &middle,
                                   nullptr));
  int32_t where = 0;
  ERR_PASS(TraceNestLocatePoint(&middle, nest, &where));
  *inside = where != 0 ? 1 : 0;
  return 0;
}

// Runs in two passes: the traces are cut first, gathering their crossings, then the cutters are
// cut at the same records. A line crossing a square nest twice gives three pieces, of which the
// middle one is kept, and the square is then cut at those two crossings.
int32_t TahSplitByCutters(const TRACENEST_t* nest, TRACELISTNODE_t** cutters, TRACELISTNODE_t** traces) {
  if (nest == nullptr || cutters == nullptr || *cutters == nullptr || traces == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  ARRAY_t* made = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), 25, 25, &made));
  ArrayPtr perTrace(made);
  ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), 50, 50, &made));
  ArrayPtr gathered(made);
  TRACELISTNODE_t* kept = nullptr;
  TraceListPtr keptOwned;
  // The cut traces stay alive until the return because the gathered crossing records still point
  // to them.
  TRACELISTNODE_t* consumed = nullptr;
  TraceListPtr consumedOwned;
  while (*traces != nullptr) {
    TRACELISTNODE_t* node = *traces;
    BsListRemove(node, traces);
    consumed = consumedOwned.release();
    BsListAppend(node, &consumed);
    consumedOwned.reset(consumed);
    ArrayClear(perTrace.get());
    const int32_t collected = TraceListForEach(*cutters, [&](TRACELISTNODE_t* cutter) -> int32_t {
      ERR_PASS(TraceCollectCrossings(node->trace, cutter->trace, perTrace.get()));
      return 0;
    });
    if (collected < 0) return collected;
    TRACELISTNODE_t* pieces = nullptr;
    if (perTrace->count > 0) {
      ERR_PASS(TraceSplitAtCrossings(perTrace.get(), node->trace, &pieces));
      const auto* records = static_cast<const TRACECROSS_t*>(perTrace->data);
      for (int32_t i = 0; i < perTrace->count; ++i) ERR_PASS(ArrayAppend(&records[i], gathered.get()));
    } else {
      // An uncrossed trace is copied whole, as the original remains in the consumed list and is
      // freed with it.
      TRACE_t* whole = nullptr;
      ERR_PASS(TraceCopy(node->trace, &whole));
      const int32_t rc = TraceListNodeCreate(whole, &pieces);
      if (rc < 0) {
        RingFree(&whole);
        ERR_RETURN(rc);
      }
    }
    TraceListPtr piecesOwned(pieces);
    while (pieces != nullptr) {
      TRACELISTNODE_t* piece = pieces;
      BsListRemove(piece, &pieces);
      int32_t inside = 0;
      const int32_t rc = TahTraceMiddleInNest(piece->trace, nest, &inside);
      if (rc < 0 || inside == 0) {
        TraceListFree(&piece);
        // The owner must follow the list head after every removal, or an early return would free a
        // piece that has already been moved or freed.
        piecesOwned.release();
        piecesOwned.reset(pieces);
        if (rc < 0) return rc;
        continue;
      }
      kept = keptOwned.release();
      BsListAppend(piece, &kept);
      keptOwned.reset(kept);
      piecesOwned.release();
      piecesOwned.reset(pieces);
    }
  }
  // No trace reaches into the nest, so the cutters are handed over uncut.
  if (keptOwned.get() == nullptr) {
    *traces = *cutters;
    *cutters = nullptr;
    return 0;
  }
  const auto* records = static_cast<const TRACECROSS_t*>(gathered->data);
  while (*cutters != nullptr) {
    TRACELISTNODE_t* cutter = *cutters;
    BsListRemove(cutter, cutters);
    TraceListPtr cutterOwned(cutter);
    ArrayClear(perTrace.get());
    for (int32_t i = 0; i < gathered->count; ++i) {
      // A cutter is matched by the identity of its trace on either side of the record, so the
      // cutter traces must not be copied or replaced between the two passes.
      if (records[i].hitA.trace == cutter->trace || records[i].hitB.trace == cutter->trace) {
        ERR_PASS(ArrayAppend(&records[i], perTrace.get()));
      }
    }
    // A cutter that no trace crossed is freed here and adds nothing to the result. Pieces of the
    // others are added without testing them against the nest.
    if (perTrace->count == 0) continue;
    TRACELISTNODE_t* pieces = nullptr;
    ERR_PASS(TraceSplitAtCrossings(perTrace.get(), cutter->trace, &pieces));
    kept = keptOwned.release();
    BsListConcat(pieces, &kept);
    keptOwned.reset(kept);
  }
  *traces = keptOwned.release();
  return 0;
}
