/*
 * Finds material that tool passes leave standing and makes the moves that remove it. Offsets of
 * neighbouring passes are cut against each other into uncut regions, which are hung on nest nodes
 * as markers and later spliced into the passes as detours. For V-carving, branches are cut at the
 * level traces and hung on them as links, which must exist before starts are aligned and depth
 * moves built. Further parts compute lens residue, lead-ins and rest passes by the same cutting
 * and face joining. Many functions change traces in place or take lists over, so ownership and
 * call order matter.
 */
#include "traceuncut.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>
#include <memory>
#include <unordered_map>
#include <vector>

#include "alloc.h"
#include "array.h"
#include "clsmotion.h"
#include "cvarc.h"
#include "error.h"
#include "mathutil.h"
#include "mtoolquery.h"
#include "pathproject.h"
#include "traceregions.h"
#include "tracenest.h"
#include "tracejoin.h"
#include "tracealong.h"
#include "traceoffsetcheck.h"
#include "cvarctess.h"
#include "tracelocate.h"
#include "tahcutpattern.h"
#include "tahnest.h"
#include "tahoffset.h"
#include "ownedtracelist.h"
#include "tah.h"
#include "traceclean.h"
#include "traceclosest.h"
#include "tracecross.h"
#include "tracecut.h"
#include "tracegraph.h"
#include "tracemeasure.h"
#include "traceoffset.h"
#include "traceoffsetclosed.h"
#include "traceoffsetopen.h"
#include "traceoffsetrepeat.h"
#include "tracetransform.h"
#include "traceprofile.h"
#include "tracebuild.h"
#include "tracepocketing.h"
#include "traceregionfile.h"
#include "tracerestart.h"
#include "traceseg.h"

namespace {

// Split pieces are joined into faces within this.
constexpr double kFaceJoinTol = 1e-6;
// Faces must enclose more than max(TOL_CHORD^2, this).
constexpr double kMinFaceArea = 1e-6;
// Splice parameters this near a segment end splice at the vertex.
constexpr double kParamSnap = 1e-14;
constexpr double kParamSnapHigh = 0.99999999999999;
// Lines of at most this length take no splice.
constexpr double kMinSpliceLine = 1e-6;
// The crossing array of one loop.
constexpr int32_t kCrossingsCapacity = 10;

// Read anew at each call instead of being kept, so a tolerance changed between two operations
// takes effect in the next one.
double ChordTolerance() {
  double value = 0.0;
  (void)MathGetTolerance(TOL_CHORD, &value);
  return value;
}

// *outline = the trace followed by its reverse: a closed there-and-back loop.
[[nodiscard]] int32_t ThereAndBack(const TRACE_t* trace, TracePtr* outline) {
  TracePtr made;
  ERR_PASS(TraceCopy(trace, OwnedOut(made)));
  TracePtr back;
  ERR_PASS(TraceCopy(trace, OwnedOut(back)));
  RingReverse(back.get());
  // The first vertex of the reversed copy is the turning point, which the forward copy already
  // ends with, so it is skipped. A trace A, B, C becomes A, B, C, B, A; without the skip a
  // zero-length segment C, C would sit at the turn.
  bool first = true;
  int32_t status = 0;
  TraceForEachVertex(back.get(), [&](TRACEVERTEX_t& vertex) {
    if (!first && status == 0) status = RingAppend(made.get(), &vertex);
    first = false;
  });
  ERR_PASS(status);
  *outline = std::move(made);
  return 0;
}

// Offsets a closed loop turned to want (1 counter-clockwise, -1 clockwise)
// for the moment, to the side by r, into *out; an open trace's there-and-back
// outline goes to the right and *side becomes 0.
[[nodiscard]] int32_t OffsetLoop(int32_t want, int32_t* side, double r, double tol, const TRACE_t* trace,
                                 TraceListPtr* out) {
  // The side is read and written: an open trace sets it to 0, and the callers hand the same
  // variable on to the loops that follow. The trace itself stays as it is, because any turning
  // happens on a copy that ends with this call.
  TracePtr turned;
  const TRACE_t* source = trace;
  int32_t offsetSide = *side;
  if (TraceIsClosed(trace)) {
    int32_t orientation = 0;
    ERR_PASS(TraceGetOrientation(trace, &orientation));
    // Only a loop clearly turned the other way is reversed. One whose orientation is reported as 0
    // is offset as it stands.
    if (orientation == -want) {
      ERR_PASS(TraceCopy(trace, OwnedOut(turned)));
      RingReverse(turned.get());
      source = turned.get();
    }
  } else {
    ERR_PASS(ThereAndBack(trace, &turned));
    source = turned.get();
    offsetSide = TRACEOFFSET_RIGHT;
    *side = 0;
  }
  TraceListPtr made;
  ERR_PASS(TraceOffsetTrace(offsetSide, r, tol, &tol, source, OwnedOut(made), nullptr));
  OwnedTraceListConcat(&made, out);
  return 0;
}

// The new vertex inherits the source's record and differs only in position and arc bit. With set 0
// the arc interior bit is cleared, so that a copy made from an arc's vertex is a plain corner.
// Insertion is directly behind the given node, hence repeated calls at one node read in reverse
// order of the calls.
[[nodiscard]] int32_t InsertCopyAt(RINGNODE_t* after, TRACE_t* pass, const TRACEVERTEX_t& source,
                                   const POINT3_t& point, int32_t set) {
  const TRACEVERTEX_t vertex = TraceVertexCopyAt(source, point, set, set == 0 ? TRACEVTX_ARC_INTERIOR : 0);
  ERR_PASS(RingInsertAfter(after, pass, &vertex));
  return 0;
}

[[nodiscard]] int32_t OrientationOf(const TRACE_t* trace, int32_t* orientation) {
  ERR_PASS(TraceGetOrientation(trace, orientation));
  return 0;
}

}  // namespace

// Sorts a loop against a list: 0 when it lies in one of the list's loops, 1 when it holds one of
// them, 2 when neither is so, which also is the answer for an empty list. Any non-zero containment
// answer counts, including the -1 given for equal loops.
int32_t TraceUncutClassifyAgainstList(const TRACE_t* trace, const TRACELISTNODE_t* list, int32_t* classOut) {
  if (trace == nullptr || classOut == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *classOut = 2;
  int32_t found = 0;
  ERR_PASS(TraceListForEach(const_cast<TRACELISTNODE_t*>(list), [&](TRACELISTNODE_t* node) -> int32_t {
    if (found != 0) return 0;
    int32_t inside = 0;
    ERR_PASS(TraceNestTraceInTrace(trace, node->trace, &inside));
    if (inside != 0) found = 1;
    return 0;
  }));
  if (found != 0) {
    *classOut = 0;
    return 0;
  }
  // The opposite question is asked only after the first walk has found nothing. A loop equal to
  // one of the list is therefore class 0 and does not turn up as class 1.
  ERR_PASS(TraceListForEach(const_cast<TRACELISTNODE_t*>(list), [&](TRACELISTNODE_t* node) -> int32_t {
    if (found != 0) return 0;
    int32_t inside = 0;
    ERR_PASS(TraceNestTraceInTrace(node->trace, trace, &inside));
    if (inside != 0) found = 1;
    return 0;
  }));
  if (found != 0) *classOut = 1;
  return 0;
}

// Joins cut pieces into faces, simplifies them, drops the tiny ones and keeps those whose turning
// direction fits the side. The kept faces are the regions handed to the caller.
int32_t TraceUncutPiecesToRegions(int32_t side, int32_t reverse, const double* simplifyTol, TRACELISTNODE_t** pieces,
                                  TRACELISTNODE_t** out) {
  if (pieces == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // The pieces are taken over before anything else can fail, so from here on the caller's pointer
  // is null and an error return frees them. A caller must not free or reuse the list after the
  // call.
  TraceListPtr list(*pieces);
  *pieces = nullptr;
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (list) ERR_PASS(TraceGraphJoinTraces(kFaceJoinTol, 0, OwnedOut(list)));
  if (list && simplifyTol != nullptr && *simplifyTol != 0.0) {
    ERR_PASS(TraceListSimplify(*simplifyTol, nullptr, nullptr, OwnedOut(list)));
  }
  const double chord = ChordTolerance();
  // The lower bound follows the chord tolerance but does not sink below 1e-6: a tolerance of 0.01
  // gives 1e-4, one of 0.0001 still gives 1e-6. Slivers left by nearly coinciding offsets would
  // otherwise go on as regions.
  if (list) (void)TraceListKeepAreaRange(std::max(chord * chord, kMinFaceArea), nullptr, OwnedOut(list));
  TraceListPtr kept;
  while (list) {
    TraceListPtr one = OwnedTraceListPopFirst(&list);
    TRACELISTNODE_t* const node = one.get();
    int32_t orientation = 0;
    ERR_PASS(OrientationOf(node->trace, &orientation));
    // Side 1 drops the clockwise faces and side 0 the counter-clockwise ones; a face with
    // orientation 0 passes for both. With reverse set, the faces kept for side 0 are turned, so
    // that regions of both sides leave here counter-clockwise.
    if ((orientation == -1 && side == 1) || (orientation == 1 && side == 0)) continue;
    if (reverse != 0 && side == 0) RingReverse(node->trace);
    OwnedTraceListConcat(&one, &kept);
  }
  OwnedTraceListHandOver(&kept, out);
  return 0;
}

// Takes away from one offset loop what the other offsets cover. Crossing loops are cut and joined
// into faces; a loop that holds others becomes a region with these spliced in as holes; a loop
// apart from all of them stays whole; and a loop inside one of them yields no region.
int32_t TraceUncutLoopRegions(int32_t side, const double* simplifyTol, const TRACE_t* loop,
                              const TRACELISTNODE_t* offsets, TRACELISTNODE_t** out) {
  if (loop == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TraceListPtr regions;
  // With nothing to compare against, the whole loop is uncut, but only side 1 reports it. Side 0
  // answers with an empty result.
  if (offsets == nullptr) {
    if (side == 1) {
      TracePtr copy;
      ERR_PASS(TraceCopy(loop, OwnedOut(copy)));
      ERR_PASS(OwnedTraceListAppend(&copy, &regions));
    }
    OwnedTraceListHandOver(&regions, out);
    return 0;
  }
  TRACE_t* const mutableLoop = const_cast<TRACE_t*>(loop);  // crossings refer to it; it is only read
  if (TraceCrossesList(loop, offsets) != 0) {
    ARRAY_t* made = nullptr;
    ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), kCrossingsCapacity, kCrossingsCapacity, &made));
    ArrayPtr crossings(made);
    TraceListPtr copies;
    // Cutting replaces traces, and the caller uses the same offsets again for its next loop, so
    // the work is done on copies. They are first cut against each other and then against the loop,
    // so that overlapping offsets also meet in shared points.
    ERR_PASS(TraceListCopy(const_cast<TRACELISTNODE_t*>(offsets), OwnedOut(copies)));
    ERR_PASS(TraceListSplitAtCrossings(OwnedOut(copies)));
    ERR_PASS(TraceCollectListCrossings(mutableLoop, copies.get(), crossings.get()));
    TraceListPtr pieces;
    ERR_PASS(TraceSplitAtCrossings(crossings.get(), loop, OwnedOut(pieces)));
    // The pieces of the copies join those of the loop in one list. The faces between them are
    // bounded partly by the loop and partly by the offsets, so joining needs both kinds together.
    ERR_PASS(TraceListForEach(copies.get(), [&](TRACELISTNODE_t* node) -> int32_t {
      ERR_PASS(TraceSplitAtCrossings(crossings.get(), node->trace, OwnedOut(pieces)));
      return 0;
    }));
    // The raw pointer is needed because the callee takes the list over at its start and clears it;
    // a holder kept here would free the same nodes again.
    TRACELISTNODE_t* list = pieces.release();
    ERR_PASS(TraceUncutPiecesToRegions(side, 1, simplifyTol, &list, OwnedOut(regions)));
    OwnedTraceListHandOver(&regions, out);
    return 0;
  }
  int32_t kind = 2;
  ERR_PASS(TraceUncutClassifyAgainstList(loop, offsets, &kind));
  // Nothing crosses here, so the loops inside can be treated as holes. Each is linked to the
  // region by a bridge at the closest pair of points, which leaves one single trace that runs in,
  // around the hole and back out along the same line.
  if (kind == 1) {
    TracePtr region;
    ERR_PASS(TraceCopy(loop, OwnedOut(region)));
    ERR_PASS(TraceListForEach(const_cast<TRACELISTNODE_t*>(offsets), [&](TRACELISTNODE_t* node) -> int32_t {
      int32_t inside = 0;
      ERR_PASS(TraceNestTraceInTrace(node->trace, loop, &inside));
      // The class only says that at least one offset lies inside the loop. Those elsewhere are
      // passed over one by one.
      if (inside == 0) return 0;
      TracePtr hole;
      ERR_PASS(TraceCopy(node->trace, OwnedOut(hole)));
      double distance = DBL_MAX, tRegion = 0.0, tHole = 0.0;
      POINT3_t onRegion{}, onHole{};
      TRACEVERTEX_t* regionVertices[2] = {nullptr, nullptr};
      TRACEVERTEX_t* holeVertices[2] = {nullptr, nullptr};
      RINGNODE_t* regionNodes[2] = {nullptr, nullptr};
      RINGNODE_t* holeNodes[2] = {nullptr, nullptr};
      // The search runs against the region as it has grown so far, so a later hole may be bridged
      // to an earlier hole instead of the outline when that is nearer.
      TraceMinDistance(region.get(), hole.get(), &distance, &tRegion, &onRegion, regionVertices, regionNodes, &tHole,
                       &onHole, holeVertices, holeNodes);
      if (regionNodes[0] == nullptr || holeNodes[0] == nullptr) return 0;
      ERR_PASS(TraceUncutSpliceLoop(tRegion, tHole, &onHole, &regionNodes[0], &holeNodes[0], hole.get(),
                                    region.get()));
      return 0;
    }));
    // When no hole was spliced in, for instance because the line was too short for a splice, the
    // region still equals the loop and is not reported.
    TRACELISTNODE_t* sourceNode = nullptr;
    ERR_PASS(TraceListNodeCreate(mutableLoop, &sourceNode));
    const int32_t unchanged = TraceListHasEqualTrace(region.get(), sourceNode);
    // Just the node is freed. Its trace is the caller's loop, which a list free would destroy as
    // well.
    AllocFree(sourceNode);
    if (unchanged == 0) {
      int32_t orientation = 0;
      ERR_PASS(OrientationOf(region.get(), &orientation));
      if (orientation != 1) RingReverse(region.get());
      ERR_PASS(OwnedTraceListAppend(&region, &regions));
    }
  } else if (kind == 2) {
    // The loop neither holds an offset nor lies in one, so it is uncut as a whole. A loop that is
    // not counter-clockwise is no outline of material here and gives nothing.
    int32_t orientation = 0;
    ERR_PASS(OrientationOf(loop, &orientation));
    if (orientation == 1) {
      TracePtr copy;
      ERR_PASS(TraceCopy(loop, OwnedOut(copy)));
      ERR_PASS(OwnedTraceListAppend(&copy, &regions));
    }
  }
  OwnedTraceListHandOver(&regions, out);
  return 0;
}

// Finds what a pass and the passes next to it leave uncut at tool radius r. All are offset by r,
// and what remains of the pass's offsets beyond those of the inner loops is returned. A null pass
// is no error and leaves the output alone.
int32_t TraceUncutPassRegions(double r, const double* simplifyTol, const TRACE_t* pass, const TRACELISTNODE_t* inner,
                              TRACELISTNODE_t** regions) {
  if (pass == nullptr) return 0;
  if (regions == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double tol = ChordTolerance();
  int32_t side = 1;
  // Nesting normally runs inward, with side 1. If the pass itself lies strictly inside one of the
  // given loops, the nesting runs outward and side 0 is used; one such loop settles it, so the
  // remaining ones are not tested.
  ERR_PASS(TraceListForEach(const_cast<TRACELISTNODE_t*>(inner), [&](TRACELISTNODE_t* node) -> int32_t {
    if (side == 0) return 0;
    int32_t inside = 0;
    ERR_PASS(TraceNestTraceInTrace(pass, node->trace, &inside));
    if (inside == 1) side = 0;
    return 0;
  }));
  TraceListPtr offsets;
  // The pass is turned counter-clockwise and the inner loops clockwise. Offsetting both to the
  // same side number therefore shrinks the one and grows the other, which moves the two edges of
  // the strip between them towards each other. An open pass sets the side to 0 here, before the
  // inner loops use it.
  ERR_PASS(OffsetLoop(1, &side, r, tol, pass, &offsets));
  TraceListPtr innerOffsets;
  ERR_PASS(TraceListForEach(const_cast<TRACELISTNODE_t*>(inner), [&](TRACELISTNODE_t* node) -> int32_t {
    ERR_PASS(OffsetLoop(-1, &side, r, tol, node->trace, &innerOffsets));
    return 0;
  }));
  TraceListPtr found;
  ERR_PASS(TraceListForEach(offsets.get(), [&](TRACELISTNODE_t* node) -> int32_t {
    ERR_PASS(TraceUncutLoopRegions(side, simplifyTol, node->trace, innerOffsets.get(), OwnedOut(found)));
    return 0;
  }));
  *regions = found.release();
  return 0;
}

// Puts a closed loop into the pass behind one vertex N as a detour. With the nearest loop point P
// and the loop starting there as P, L1, L2, P, the pass reads N, P, P, L1, L2, P, P and then N's
// old successor. The records are copied, and the loop itself stays with the caller, restarted and
// reversed.
int32_t TraceUncutSpliceLoopAtNode(RINGNODE_t* node, double loopParam, const POINT3_t* loopPoint,
                                   RINGNODE_t** loopNode, TRACE_t* loop, TRACE_t* pass) {
  if (pass == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (node == nullptr || loopPoint == nullptr || loopNode == nullptr || loop == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The loop has to begin and end at the bridge point, or the way back would start from somewhere
  // else on it. This must happen before the reversal, because the node and parameter describe the
  // loop in its present direction.
  const TRACEPOS_t position{loop, *loopNode, loopPoint->x, loopPoint->y, loopPoint->z, loopParam};
  ERR_PASS(TraceSetStartAt(&position, loop));
  RingReverse(loop);
  // Taken by value before anything is inserted. Both bridge vertices carry the pass's own data in
  // this way, with only the position coming from the loop.
  const TRACEVERTEX_t source = *TraceNodeVertex(node);
  // Every insertion goes right after node, so the loop, reversed above, reads
  // in its own direction in the pass.
  ERR_PASS(InsertCopyAt(node, pass, source, *loopPoint, 0));
  int32_t status = 0;
  TraceForEachVertex(loop, [&](TRACEVERTEX_t& vertex) {
    if (status == 0) status = RingInsertAfter(node, pass, &vertex);
  });
  ERR_PASS(status);
  ERR_PASS(InsertCopyAt(node, pass, source, *loopPoint, 0));
  return 0;
}

// Splices a loop at any place of a pass segment. The segment is first opened at the parameter, as
// a vertex, line or arc, and the loop goes between two copies of the opening point, so that the
// pass continues where it left off. A call that finds no usable segment returns 0 and changes
// nothing.
int32_t TraceUncutSpliceLoop(double passParam, double loopParam, const POINT3_t* loopPoint, RINGNODE_t** passNode,
                             RINGNODE_t** loopNode, TRACE_t* loop, TRACE_t* pass) {
  if (pass == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (passNode == nullptr || *passNode == nullptr || loopNode == nullptr || loop == nullptr || loopPoint == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  // Snapping avoids split segments of practically no length: a parameter of 1e-15 becomes 0 and
  // the splice happens at the start vertex instead.
  double t = passParam;
  if (t < kParamSnap) t = 0.0;
  if (t > kParamSnapHigh) t = 1.0;
  RINGNODE_t* cursor = *passNode;
  TRACESEG_t seg{};
  if (TraceNextSegment(pass, &cursor, &seg) == 0) return 0;
  RINGNODE_t* const start = seg.startNode;
  RINGNODE_t* const end = seg.endNode;
  if (t == 0.0 || t == 1.0) {
    RINGNODE_t* const at = t == 0.0 ? start : end;
    const TRACEVERTEX_t copy = *TraceNodeVertex(at);
    // The vertex is doubled first, and the loop then goes between the two: V, P, loop, P, V.
    // Without the second V the pass would run from the loop straight to the next vertex and miss
    // the corner.
    ERR_PASS(RingInsertAfter(at, pass, &copy));
    ERR_PASS(TraceUncutSpliceLoopAtNode(at, loopParam, loopPoint, loopNode, loop, pass));
    return 0;
  }
  const TRACEVERTEX_t source = *TraceNodeVertex(start);
  const POINT3_t p0 = TraceVertexPoint(seg.vtx0);
  if (seg.kind == TRACESEG_LINE) {
    const POINT3_t p1 = TraceVertexPoint(seg.vtx1);
    if (MathDistance(p0, p1) <= kMinSpliceLine) return 0;
    // The opened line reads S, cut, P, loop, P, cut, E. As insertions land directly behind S, the
    // cut nearest E goes in first and the one nearest S last.
    const POINT3_t cut = MathAdd(p0, MathScale(MathSub(p1, p0), t));
    ERR_PASS(InsertCopyAt(start, pass, source, cut, 0));
    ERR_PASS(TraceUncutSpliceLoopAtNode(start, loopParam, loopPoint, loopNode, loop, pass));
    ERR_PASS(InsertCopyAt(start, pass, source, cut, 0));
    return 0;
  }
  if (seg.kind != TRACESEG_ARC && seg.kind != TRACESEG_CIRCLE) return 0;
  const int32_t isArc = seg.kind == TRACESEG_ARC ? 1 : 0;
  const POINT3_t p1 = TraceVertexPoint(seg.vtx1);
  const POINT3_t p2 = TraceVertexPoint(seg.vtx2);
  // Each half of the opened arc needs an interior point of its own. At t = 0.4 the halves take
  // theirs at 0.2 and 0.7, the middles of 0 to 0.4 and 0.4 to 1.
  POINT3_t firstMid{}, secondMid{}, cut{};
  ERR_PASS(CvArcPointAtParameter(isArc, &p0, &p1, &p2, t / 2.0, &firstMid, nullptr));
  ERR_PASS(CvArcPointAtParameter(isArc, &p0, &p1, &p2, (t + 1.0) / 2.0, &secondMid, nullptr));
  ERR_PASS(CvArcPointAtParameter(isArc, &p0, &p1, &p2, t, &cut, nullptr));
  // The segment's interior vertices give way to the two halves' own.
  while (BsListNext(start) != end) RingReleaseNode(BsListNext(start), pass);
  // Inserted back to front, the result reads S, first middle, cut, P, loop, P, cut, second middle,
  // E. A full circle is turned into two arcs in the same way.
  ERR_PASS(InsertCopyAt(start, pass, source, secondMid, TRACEVTX_ARC_INTERIOR));
  ERR_PASS(InsertCopyAt(start, pass, source, cut, 0));
  ERR_PASS(TraceUncutSpliceLoopAtNode(start, loopParam, loopPoint, loopNode, loop, pass));
  ERR_PASS(InsertCopyAt(start, pass, source, cut, 0));
  ERR_PASS(InsertCopyAt(start, pass, source, firstMid, TRACEVTX_ARC_INTERIOR));
  return 0;
}

// Encloses the vertices in a circle: it starts on the wider of the two extreme pairs as a diameter
// and grows for each vertex still outside. The circle holds all vertices but need not be the
// smallest one possible.
int32_t TraceUncutBoundingCircle(const TRACE_t* trace, double* radius, POINT3_t* centre) {
  if (trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (radius == nullptr || centre == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Up to two vertices leave both outputs untouched and still return 0. Callers have to preset
  // them, as TraceUncutAddMarker does with radius 0 and the first vertex.
  if (RingCount(trace) <= 2) return 0;
  if (TraceIsClosed(trace) == 0) ERR_RETURN(ERR_TRACE_OPEN);
  std::vector<POINT3_t> points;
  TraceForEachVertex(trace, [&](TRACEVERTEX_t& vertex) { points.push_back(TraceVertexPoint(&vertex)); });
  size_t minX = 0, maxX = 0, minY = 0, maxY = 0;
  for (size_t i = 1; i < points.size(); ++i) {
    if (points[i].x < points[minX].x) minX = i;
    if (points[i].x > points[maxX].x) maxX = i;
    if (points[i].y < points[minY].y) minY = i;
    if (points[i].y > points[maxY].y) maxY = i;
  }
  const auto squaredXY = [](const POINT3_t& a, const POINT3_t& b) {
    return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y);
  };
  // The pair of extreme points that lies farther apart gives the better first diameter and so less
  // growth later.
  const bool useY = squaredXY(points[minY], points[maxY]) > squaredXY(points[minX], points[maxX]);
  const POINT3_t& low = useY ? points[minY] : points[minX];
  const POINT3_t& high = useY ? points[maxY] : points[maxX];
  POINT3_t c{(low.x + high.x) / 2.0, (low.y + high.y) / 2.0, 0.0};
  double r = std::sqrt(squaredXY(c, high));
  for (const POINT3_t& point : points) {
    const double squared = squaredXY(point, c);
    if (squared <= r * r) continue;
    const double d = std::sqrt(squared);
    // The new circle touches the outside point and the far side of the old circle. With centre (0,
    // 0), radius 1 and a point at (3, 0), d is 3, the radius becomes 2 and the centre (1, 0),
    // which spans -1 to 3 and still holds the old circle.
    const double grown = (d + r) / 2.0;
    c = {(point.x * (d - grown) + c.x * grown) / d, (point.y * (d - grown) + c.y * grown) / d, 0.0};
    r = grown;
  }
  *radius = r;
  *centre = c;
  return 0;
}

// Hangs an uncut region on a nest node for a later visit, either as its loop or, when one stop of
// the tool covers it, as a single point. On success the region belongs to the marker or has been
// freed and *region is null; on failure it stays with the caller.
int32_t TraceUncutAddMarker(int32_t toChild, double r, TRACE_t** region, TRACENEST_t* node) {
  if (node == nullptr || region == nullptr || *region == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  TRACE_t* const loop = *region;
  const TRACEVERTEX_t* const first = TraceNodeVertex(loop->first);
  if (first == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  double circleRadius = 0.0;
  // Preset for a region of one or two vertices, for which the circle function writes nothing:
  // radius 0 makes it a point marker at its first vertex for any r of at least 0.
  POINT3_t centre{first->x, first->y, 0.0};
  ERR_PASS(TraceUncutBoundingCircle(loop, &circleRadius, &centre));
  TRACENEST_t* target = node;
  const bool pointMarker = r >= circleRadius;  // the tool at the centre covers the whole circle
  // The marker goes to the child whose trace lies nearest, measured from the point or from the
  // loop according to the marker's kind. Among equal distances the earlier child stays, and
  // without children the node itself takes the marker.
  if (toChild != 0 && node->children != nullptr) {
    double best = DBL_MAX;
    (void)TraceListForEach(node->children, [&](TRACENEST_t* child) {
      double distance = DBL_MAX;
      if (pointMarker) {
        double t = 0.0;
        POINT3_t nearest{};
        TRACEVERTEX_t *vtx0 = nullptr, *vtx1 = nullptr;
        RINGNODE_t *segmentNode = nullptr, *next = nullptr;
        distance = 1e10;
        TraceClosestPointXY(&centre, child->trace, &nearest, &distance, &t, &vtx0, &vtx1, &segmentNode, &next);
      } else {
        double tA = 0.0, tB = 0.0;
        POINT3_t pointA{}, pointB{};
        TRACEVERTEX_t* verticesA[2] = {nullptr, nullptr};
        TRACEVERTEX_t* verticesB[2] = {nullptr, nullptr};
        RINGNODE_t* nodesA[2] = {nullptr, nullptr};
        RINGNODE_t* nodesB[2] = {nullptr, nullptr};
        TraceMinDistance(child->trace, loop, &distance, &tA, &pointA, verticesA, nodesA, &tB, &pointB, verticesB,
                         nodesB);
      }
      if (distance < best) {
        best = distance;
        target = child;
      }
    });
  }
  TracePtr markerTrace;
  if (pointMarker) {
    // The circle's centre is computed in the plane with z 0, so the height comes from the region's
    // first vertex.
    const POINT3_t at{centre.x, centre.y, first->z};
    ERR_PASS(TraceAppendPoint(&at, OwnedOut(markerTrace)));
  }
  TRACELISTNODE_t* marker = nullptr;
  ERR_PASS(TraceListNodeCreate(pointMarker ? markerTrace.get() : loop, &marker));
  // This tag marks the region as still to be visited. TraceUncutVisitFacingPasses looks for the
  // same tag on its markers and clears it after a successful visit.
  marker->tag = CLS_MOTION_ZLEVEL;
  BsListAppend(marker, &target->cleanupPasses);
  // The marker node now owns the point trace, and the region loop it replaces is no longer needed.
  // In the other case the marker owns the loop itself, so freeing it here would leave the node
  // with a dead trace.
  if (pointMarker) {
    (void)markerTrace.release();
    RingFree(region);
  }
  *region = nullptr;
  return 0;
}

// Compares each pass that has children with these children and hangs what stays uncut between them
// as markers. It has to run before the visiting functions, which only work on markers already
// hung.
int32_t TraceUncutMarkTree(int32_t toChild, double r, const double* simplifyTol, TRACENEST_t* forest) {
  if (forest == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // Sibling lists still to walk; the last pushed is walked next, so the
  // lists below a node are done before those below its next sibling.
  std::vector<TRACENEST_t*> pending{forest};
  while (!pending.empty()) {
    TRACENEST_t* const siblings = pending.back();
    pending.pop_back();
    ERR_PASS(TraceListForEach(siblings, [&](TRACENEST_t* node) -> int32_t {
      // A pass without children has no neighbour further in to be compared with and gets no
      // markers here.
      if (node->children == nullptr) return 0;
      TraceListPtr inner;
      // The children's traces are copied, since the list built here frees its traces at the end
      // while the nest keeps its own.
      ERR_PASS(TraceListForEach(node->children, [&](TRACENEST_t* child) -> int32_t {
        TracePtr copy;
        ERR_PASS(TraceCopy(child->trace, OwnedOut(copy)));
        ERR_PASS(OwnedTraceListAppend(&copy, &inner));
        return 0;
      }));
      TraceListPtr regions;
      ERR_PASS(TraceUncutPassRegions(r, simplifyTol, node->trace, inner.get(), OwnedOut(regions)));
      while (regions) {
        TraceListPtr taken = OwnedTraceListPopFirst(&regions);
        // AddMarker clears the trace pointer when it succeeds, so the holder of the popped node
        // then frees the node alone.
        ERR_PASS(TraceUncutAddMarker(toChild, r, &taken->trace, node));
      }
      return 0;
    }));
    std::vector<TRACENEST_t*> below;
    (void)TraceListForEach(siblings, [&](TRACENEST_t* node) {
      if (node->children != nullptr) below.push_back(node->children);
    });
    // Pushed in reverse, because the last entry is taken first. For siblings A and B with child
    // lists a and b, the stack receives b and then a, so a is walked before b.
    pending.insert(pending.end(), below.rbegin(), below.rend());
  }
  return 0;
}

// ---- Boundary passes, entry start and corner spikes --------------------------

namespace {

// Corner spikes: segments shorter than this are passed over; turns with an
// XY cross product component above this are not in the plane.
constexpr double kSpikeMinSegment = 1e-6;
constexpr double kSpikeFlatTol = 1e-14;
constexpr double kSpikeAngleSlack = 1e-14;
// Regions starting this far below the limit still get spikes.
constexpr double kSpikeHeightSlack = 1e-6;

// The loop's pieces by side flags, with its motion code, reversed on request.
[[nodiscard]] int32_t BoundaryPieces(int32_t reverse, const TRACE_t* loop, TraceListPtr* pieces) {
  int32_t whole = 0;
  ERR_PASS(TahSplitTraceByFlags(loop, OwnedOut(*pieces), &whole));
  (void)TraceListForEach(pieces->get(), [&](TRACELISTNODE_t* node) {
    if (node->trace == nullptr) return;
    node->trace->attribute = loop->attribute;
    if (reverse == 1) RingReverse(node->trace);
  });
  return 0;
}

// Appends the list as one new group.
[[nodiscard]] int32_t AppendGroup(TraceListPtr* list, TRACEGROUP_t** groups) {
  // An empty list makes no group, so walkers do not meet a group without traces from here.
  if (!*list) return 0;
  auto* group = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
  if (group == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  // The lists are circular, and a node has to be a ring of one before BsListAppend can link it in.
  group->next = group->prev = group;
  group->traces = list->release();
  BsListAppend(group, groups);
  return 0;
}

// A planned spike, with the vertex it follows and its tip. Spikes are collected first and inserted
// after the walk, so that new vertices do not appear as segments while the corners are still being
// measured.
struct Spike {
  RINGNODE_t* after;
  POINT3_t point;
};

}  // namespace

int32_t TraceUncutThereAndBack(const TRACE_t* trace, TRACE_t** loop) {
  if (trace == nullptr || loop == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TracePtr made;
  ERR_PASS(ThereAndBack(trace, &made));
  *loop = made.release();
  return 0;
}

// ---- Visits -----------------------------------------------------------------

namespace {

// A visit may bridge this much beyond max(r, step).
constexpr double kVisitReachMargin = 1e-6;
// An outline whose inner loops leave less area than this uncovered is not
// visited.
constexpr double kVisitMinArea = 1e-6;

// XY area of a loop, 0 for an open trace.
[[nodiscard]] int32_t AreaOrZero(const TRACE_t* trace, double* area) {
  *area = 0.0;
  // An open trace encloses nothing, so it takes no part in the balance of areas instead of failing
  // it.
  if (TraceIsClosedXY(trace) == 0) return 0;
  ERR_PASS(TraceArea(trace, area));
  return 0;
}

// The spike of a point marker: at node the pass gets a copy of node's record
// at the point and a copy of the record itself, so it reads node, P, node.
[[nodiscard]] int32_t SpikeAtVertex(RINGNODE_t* node, const POINT3_t& point, TRACE_t* pass) {
  const TRACEVERTEX_t source = *TraceNodeVertex(node);
  ERR_PASS(RingInsertAfter(node, pass, &source));
  ERR_PASS(InsertCopyAt(node, pass, source, point, 0));
  return 0;
}

// Point marker P: a spike S, Q, P, Q, E at the pass's nearest point Q.
[[nodiscard]] int32_t VisitPoint(double reach, const POINT3_t& point, TRACE_t* pass) {
  POINT3_t nearest{};
  double distance = 0.0, t = 0.0;
  TRACEVERTEX_t* vtx0 = nullptr;
  TRACEVERTEX_t* vtx1 = nullptr;
  RINGNODE_t* start = nullptr;
  RINGNODE_t* next = nullptr;
  TraceClosestPointXY(&point, pass, &nearest, &distance, &t, &vtx0, &vtx1, &start, &next);
  if (start == nullptr || distance > reach) ERR_RETURN(ERR_FAILED);
  if (t < kParamSnap) t = 0.0;
  if (t > kParamSnapHigh) t = 1.0;
  RINGNODE_t* cursor = start;
  TRACESEG_t seg{};
  if (TraceNextSegment(pass, &cursor, &seg) == 0) return 0;
  if (t == 0.0 || t == 1.0) {
    ERR_PASS(SpikeAtVertex(t == 0.0 ? seg.startNode : seg.endNode, point, pass));
    return 0;
  }
  RINGNODE_t* const first = seg.startNode;
  RINGNODE_t* const last = seg.endNode;
  const TRACEVERTEX_t source = *TraceNodeVertex(first);
  const POINT3_t p0 = TraceVertexPoint(seg.vtx0);
  // A line too short to be split takes no spike, and the call still returns 0. Otherwise the foot
  // is inserted twice with the marker point between, so the tool comes back to the line before it
  // goes on.
  if (seg.kind == TRACESEG_LINE) {
    const POINT3_t p1 = TraceVertexPoint(seg.vtx1);
    if (MathDistance(p0, p1) <= kMinSpliceLine) return 0;
    const POINT3_t foot = MathAdd(p0, MathScale(MathSub(p1, p0), t));
    // Inserted right behind the start, last first.
    ERR_PASS(InsertCopyAt(first, pass, source, foot, 0));
    ERR_PASS(InsertCopyAt(first, pass, source, point, 0));
    ERR_PASS(InsertCopyAt(first, pass, source, foot, 0));
    return 0;
  }
  if (seg.kind != TRACESEG_ARC && seg.kind != TRACESEG_CIRCLE) return 0;
  const int32_t isArc = seg.kind == TRACESEG_ARC ? 1 : 0;
  const POINT3_t p1 = TraceVertexPoint(seg.vtx1);
  const POINT3_t p2 = TraceVertexPoint(seg.vtx2);
  // Each half of the split arc gets a new interior point, for t = 0.5 at 0.25 and 0.75. The
  // insertions below run from back to front and read S, first middle, Q, P, Q, second middle, E.
  POINT3_t firstMid{}, secondMid{}, foot{};
  ERR_PASS(CvArcPointAtParameter(isArc, &p0, &p1, &p2, t / 2.0, &firstMid, nullptr));
  ERR_PASS(CvArcPointAtParameter(isArc, &p0, &p1, &p2, (t + 1.0) / 2.0, &secondMid, nullptr));
  ERR_PASS(CvArcPointAtParameter(isArc, &p0, &p1, &p2, t, &foot, nullptr));
  while (BsListNext(first) != last) RingReleaseNode(BsListNext(first), pass);
  ERR_PASS(InsertCopyAt(first, pass, source, secondMid, TRACEVTX_ARC_INTERIOR));
  ERR_PASS(InsertCopyAt(first, pass, source, foot, 0));
  ERR_PASS(InsertCopyAt(first, pass, source, point, 0));
  ERR_PASS(InsertCopyAt(first, pass, source, foot, 0));
  ERR_PASS(InsertCopyAt(first, pass, source, firstMid, TRACEVTX_ARC_INTERIOR));
  return 0;
}

// Adds a walk's result to the count of markers out of reach: -1 counts, any
// other failure is passed on.
[[nodiscard]] int32_t CountUnreached(int32_t status, int32_t* unreached) {
  // The walks below return either a failure or a number of markers out of reach. ERR_FAILED stands
  // for one such marker, while a positive status is already a count from a nested walk and is
  // added as it is.
  if (status == ERR_FAILED) {
    ++*unreached;
    return 0;
  }
  ERR_PASS(status);
  *unreached += status;
  return 0;
}

// The markers of one pass-set node, then its children.
[[nodiscard]] int32_t VisitPassSetNode(double r, double step, TRACENEST_t* node, int32_t* unreached) {
  if (node->trace != nullptr) {
    // Each visit lengthens the node's own trace in place. A later marker is therefore measured
    // against the pass with its earlier detours and can be reached from one of them.
    ERR_PASS(TraceListForEach(node->cleanupPasses, [&](TRACELISTNODE_t* marker) -> int32_t {
      ERR_PASS(CountUnreached(TraceUncutVisitRegion(r, step, marker->trace, node->trace), unreached));
      return 0;
    }));
  }
  if (node->children != nullptr) ERR_PASS(CountUnreached(TraceUncutVisitPassSets(r, step, node->children), unreached));
  return 0;
}

}  // namespace

// Brings the tool to an uncut region by a detour of the pass. While the region still has inner
// loops at distance r, the work goes on with those by recursion; a loop without inner ones is
// joined to the pass. The pass is changed in place, and ERR_FAILED means that at least one part
// was too far away.
int32_t TraceUncutVisitRegion(double r, double step, TRACE_t* region, TRACE_t* pass) {
  if (region == nullptr || pass == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  double chord = ChordTolerance();
  TraceListPtr inner;
  ERR_PASS(TraceOffsetTrace(TRACEOFFSET_LEFT, r, chord, &chord, region, OwnedOut(inner), nullptr));
  if (inner != nullptr) {
    // A loop whose inner loops leave nothing of it has nothing to visit. An
    // open pass encloses no area to compare with: its inner loops are always
    // visited, or the marker would pass for visited with material left.
    if (TraceIsClosedXY(pass) != 0) {
      double uncovered = 0.0;
      ERR_PASS(AreaOrZero(pass, &uncovered));
      // The areas of the inner loops are taken from the pass's area. With a pass of area 100 and
      // inner loops that add up to 100, nothing is uncovered and the visit ends with success.
      ERR_PASS(TraceListForEach(inner.get(), [&](TRACELISTNODE_t* node) -> int32_t {
        double area = 0.0;
        ERR_PASS(AreaOrZero(node->trace, &area));
        uncovered -= area;
        return 0;
      }));
      if (uncovered < kVisitMinArea) return 0;
    }
    // Every inner loop is visited; one out of reach does not keep the others
    // from being reached, but the marker as a whole is not.
    int32_t unreached = 0;
    ERR_PASS(TraceListForEach(inner.get(), [&](TRACELISTNODE_t* node) -> int32_t {
      ERR_PASS(CountUnreached(TraceUncutVisitRegion(r, step, node->trace, pass), &unreached));
      return 0;
    }));
    if (unreached > 0) ERR_RETURN(ERR_FAILED);
    return 0;
  }
  // A bridge may be as long as the larger of tool radius and step. With r = 3 and a step of 4, a
  // marker 4 away is still reached because of the small margin, one 4.1 away is not.
  const double reach = std::max(r, step) + kVisitReachMargin;
  // A single vertex is the form TraceUncutAddMarker gives to a region that one tool position
  // covers. It has no segment to search from, so it is handled as a point.
  if (RingCount(region) == 1) {
    ERR_PASS(VisitPoint(reach, TraceVertexPoint(TraceNodeVertex(region->first)), pass));
    return 0;
  }
  double distance = 0.0, passParam = 0.0, regionParam = 0.0;
  POINT3_t onPass{}, onRegion{};
  TRACEVERTEX_t* passVertices[2] = {nullptr, nullptr};
  TRACEVERTEX_t* regionVertices[2] = {nullptr, nullptr};
  RINGNODE_t* passNodes[2] = {nullptr, nullptr};
  RINGNODE_t* regionNodes[2] = {nullptr, nullptr};
  TraceMinDistance(pass, region, &distance, &passParam, &onPass, passVertices, passNodes, &regionParam, &onRegion,
                   regionVertices, regionNodes);
  // Missing nodes mean that one of the traces has no segment. This counts as out of reach, just
  // like a gap that is too long.
  if (passNodes[0] == nullptr || regionNodes[0] == nullptr || distance > reach) ERR_RETURN(ERR_FAILED);
  // The region's vertices are copied into the pass, while its own trace is restarted and reversed
  // by the splice and stays with the marker.
  ERR_PASS(TraceUncutSpliceLoop(passParam, regionParam, &onRegion, &passNodes[0], &regionNodes[0], region, pass));
  return 0;
}

// The result is negative for a failure, 0 when all markers were visited, and otherwise the number
// of markers out of reach. Callers must not take a positive value for an error.
int32_t TraceUncutVisitPassSets(double r, double step, TRACENEST_t* passSets) {
  int32_t unreached = 0;
  ERR_PASS(TraceListForEach(passSets, [&](TRACENEST_t* node) -> int32_t {
    ERR_PASS(VisitPassSetNode(r, step, node, &unreached));
    return 0;
  }));
  return unreached;
}

// Walks the regions, the pass sets in each region's subTree, and then the regions below through
// children. The count returned by the recursion is added to this level's, so the top call reports
// the whole tree.
int32_t TraceUncutVisitTree(double r, double step, TRACENEST_t* forest) {
  int32_t unreached = 0;
  ERR_PASS(TraceListForEach(forest, [&](TRACENEST_t* region) -> int32_t {
    ERR_PASS(TraceListForEach(region->subTree, [&](TRACENEST_t* node) -> int32_t {
      ERR_PASS(VisitPassSetNode(r, step, node, &unreached));
      return 0;
    }));
    if (region->children != nullptr) {
      ERR_PASS(CountUnreached(TraceUncutVisitTree(r, step, region->children), &unreached));
    }
    return 0;
  }));
  return unreached;
}

// Visits the markers of facing passes, which hang on the pass trace as an attached list and not on
// a nest node. The answer is a count of unreached markers, or a negative code.
int32_t TraceUncutVisitFacingPasses(double r, double step, TRACEGROUP_t* groups) {
  int32_t unreached = 0;
  ERR_PASS(TraceListForEach(groups, [&](TRACEGROUP_t* group) -> int32_t {
    return TraceListForEach(group->traces, [&](TRACELISTNODE_t* pass) -> int32_t {
      if (pass->tag != CLS_MOTION_CUT || pass->trace == nullptr) return 0;
      const TRACEATTACH_t* attachment = static_cast<const TRACEATTACH_t*>(pass->trace->attachments);
      // Just the first attachment is looked at, and only one of the list kind has data that may be
      // read as trace nodes.
      if (attachment == nullptr || attachment->kind != TRACEATTACH_TRACELIST) return 0;
      auto* markers = static_cast<TRACELISTNODE_t*>(attachment->data);
      return TraceListForEach(markers, [&](TRACELISTNODE_t* marker) -> int32_t {
        if (marker->tag != CLS_MOTION_ZLEVEL) return 0;
        const int32_t status = TraceUncutVisitRegion(r, step, marker->trace, pass->trace);
        // Clearing the tag takes a visited marker out of a repeated walk, so its detour is not
        // added twice. One out of reach keeps the tag and can be tried again.
        if (status == 0) marker->tag = 0;
        ERR_PASS(CountUnreached(status, &unreached));
        return 0;
      });
    });
  }));
  return unreached;
}

// Adds the region's outline and its islands as cutting passes. Given a start point, the outline
// pieces go in one by one through TracePocketingAddPass; without one they form a single group.
// Each island makes a group of its own in either case.
int32_t TraceUncutAddBoundaryPasses(int32_t reverse, POINT3_t* startPoint, TRACENEST_t* region, TRACENEST_t* islands,
                                    TRACEGROUP_t** groups) {
  if ((region == nullptr && islands == nullptr) || groups == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (region != nullptr && region->trace != nullptr) {
    TraceListPtr pieces;
    ERR_PASS(BoundaryPieces(reverse, region->trace, &pieces));
    if (startPoint != nullptr) {
      // Only an outline that came through the flag split as a closed loop can be given a new
      // start. An open piece has fixed ends.
      if (pieces && TraceIsClosed(pieces->trace) != 0) {
        ERR_PASS(TraceSetStartNearPoint(1, startPoint, pieces->trace));
      }
      while (pieces) {
        TraceListPtr node = OwnedTraceListPopFirst(&pieces);
        if (node->trace == nullptr) continue;
        ERR_PASS(TracePocketingAddPass(0, CLS_MOTION_CUT, node->trace, startPoint, groups));
        // The pass just added owns the trace now. The pointer is cleared so that the node's
        // release does not free it.
        node->trace = nullptr;
      }
    } else {
      ERR_PASS(AppendGroup(&pieces, groups));
    }
  }
  return TraceListForEach(islands, [&](TRACENEST_t* island) -> int32_t {
    if (island->trace == nullptr) return 0;
    TraceListPtr pieces;
    ERR_PASS(BoundaryPieces(reverse, island->trace, &pieces));
    (void)TraceListForEach(pieces.get(), [](TRACELISTNODE_t* node) { node->tag = CLS_MOTION_CUT; });
    ERR_PASS(AppendGroup(&pieces, groups));
    return 0;
  });
}

// Offsets a trace, picks the offset loop nearest to a point in XY and lets it start there. *result
// must hold a trace on entry; it is overwritten on success without the old trace being freed, so
// the caller has to keep its own pointer to that one.
int32_t TraceUncutOffsetStartNear(double distance, const POINT3_t* point, const TRACE_t* trace, TRACE_t** result) {
  if (result == nullptr || *result == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (point == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double chord = ChordTolerance();
  TraceListPtr loops;
  ERR_PASS(TraceOffsetTrace(TRACEOFFSET_LEFT, distance, chord, &chord, trace, OwnedOut(loops), nullptr));
  TRACELISTNODE_t* best = nullptr;
  double bestDistance = DBL_MAX;
  TRACEPOS_t position{};
  (void)TraceListForEach(loops.get(), [&](TRACELISTNODE_t* node) {
    if (node->trace == nullptr) return;
    POINT3_t nearest{};
    double away = 1e10, t = 0.0;
    TRACEVERTEX_t *vtx0 = nullptr, *vtx1 = nullptr;
    RINGNODE_t *segment = nullptr, *next = nullptr;
    TraceClosestPointXY(point, node->trace, &nearest, &away, &t, &vtx0, &vtx1, &segment, &next);
    // A trace without a segment leaves the node null and cannot be chosen. Among equal distances
    // the first loop stays.
    if (segment != nullptr && away < bestDistance) {
      bestDistance = away;
      best = node;
      position = TRACEPOS_t{node->trace, segment, nearest.x, nearest.y, nearest.z, t};
    }
  });
  if (best == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The saved position refers to nodes of the chosen loop, which is why the loop is restarted
  // while it is still held in the list. Clearing its pointer afterwards keeps it alive when the
  // list is released.
  ERR_PASS(TraceSetStartAt(&position, best->trace));
  *result = best->trace;
  best->trace = nullptr;
  return 0;
}

// Adds a short move out and back at each corner whose angle fits the range. The walk compares the
// incoming tangent with the outgoing normal, collects the tips, and inserts them at the end. The
// trace grows in place, each tip having height zSpike.
int32_t TraceUncutCornerSpikes(double zSpike, double length, double minAngle, double maxAngle, TRACE_t* trace) {
  if (trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  std::vector<Spike> spikes;
  // The spike point at corner c between incoming tangent t and outgoing
  // left normal n, when the angle fits.
  const auto consider = [&](RINGNODE_t* after, const POINT3_t& c, const POINT3_t& t, const POINT3_t& n) {
    // A cross product with an X or Y part means that the turn leaves the plane, and such corners
    // get no spike. Its Z sign selects the order in which the vectors are measured, so that left
    // and right turns are both measured in their own sense.
    const POINT3_t cross = MathCross(t, n);
    if (std::fabs(cross.x) > kSpikeFlatTol || std::fabs(cross.y) > kSpikeFlatTol) return;
    const POINT3_t u = MathScale(t, -1.0);
    double angle = 0.0;
    const int32_t status =
        cross.z < 0.0 ? MathAngleBetweenVectors(&u, &n, nullptr, &angle) : MathAngleBetweenVectors(&n, &u, nullptr, &angle);
    if (status < 0 || !(minAngle - kSpikeAngleSlack < angle && angle < maxAngle + kSpikeAngleSlack)) return;
    // The tip lies opposite the mean of the two directions. With the corner at (0, 0), u = (-1,
    // 0), n = (0, -1) and length 2, m is (-0.5, -0.5) and the tip (1, 1). The length is thus a
    // factor on the distance from m, not the distance itself.
    const POINT3_t m = MathAdd(c, MathScale(MathAdd(u, n), 0.5));
    spikes.push_back({after, {c.x + (c.x - m.x) * length, c.y + (c.y - m.y) * length, zSpike}});
  };
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  bool first = true;
  POINT3_t previousTangent{}, firstNormal{};
  while (TraceNextSegment(trace, &cursor, &seg) != 0) {
    double segmentLength = 0.0;
    (void)TraceSegLength(&seg, &segmentLength);
    // Passing over a tiny segment leaves the previous tangent in place, so the corner is measured
    // between the longer neighbours and not against the direction of a leftover piece.
    if (segmentLength < kSpikeMinSegment) continue;
    POINT3_t startNormal{}, endNormal{}, startTangent{}, endTangent{};
    (void)TraceSegGetFrames(&seg, &startNormal, &endNormal, &startTangent, &endTangent);
    if (first) {
      // Kept for the closing corner of a closed trace, whose outgoing segment is the first one and
      // has gone by when the last segment is reached.
      firstNormal = endNormal;
      first = false;
    } else {
      consider(seg.startNode, TraceVertexPoint(seg.vtx0), previousTangent, endNormal);
    }
    previousTangent = endTangent;
  }
  // The walk compares each segment with the one before it and so misses the corner where a closed
  // trace meets its own start. That corner is handled here, with the spike going behind the last
  // vertex.
  if (!first && TraceIsClosed(trace) != 0) {
    RINGNODE_t* const last = BsListPrev(trace->first);
    consider(last, TraceVertexPoint(TraceNodeVertex(last)), previousTangent, firstNormal);
  }
  // A copy of the corner goes in first and the tip in front of it, which reads C, tip, C. The copy
  // keeps the corner's height, so only the tip moves to zSpike and the pass goes on at its own
  // depth.
  for (const Spike& spike : spikes) {
    TRACEVERTEX_t record = *TraceNodeVertex(spike.after);
    record.flags &= ~TRACEVTX_ARC_INTERIOR;
    ERR_PASS(RingInsertAfter(spike.after, trace, &record));
    TraceVertexSetPoint(&record, spike.point);
    ERR_PASS(RingInsertAfter(spike.after, trace, &record));
  }
  return 0;
}

// Gives corner spikes to the pass sets of each region that starts no lower than the limit. Regions
// without an outline are passed over, since the height is read from the outline's first vertex.
int32_t TraceUncutTreeCornerSpikes(const MILLTOOL_t* tool, double zSpike, double zLimit, double length,
                                   TRACENEST_t* forest) {
  if (forest == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  return TraceListForEach(forest, [&](TRACENEST_t* region) -> int32_t {
    if (region->trace == nullptr || region->trace->first == nullptr) return 0;
    const double z0 = TraceNodeVertex(region->trace->first)->z;
    if (z0 < zLimit - kSpikeHeightSlack) return 0;
    double radiusA = 0.0, radiusB = 0.0;
    // A tool whose radius changes with height needs another spike length at another depth. The
    // radius at the limit is added and the one at the spike height taken off: length 3 with radii
    // 1 at the limit and 2 at the spike gives 2.
    ERR_PASS(MToolGetRadiusAtHeight(tool, z0 - zSpike, &radiusA, 0));
    ERR_PASS(MToolGetRadiusAtHeight(tool, z0 - zLimit, &radiusB, 0));
    return TraceListForEach(region->subTree, [&](TRACENEST_t* passSet) -> int32_t {
      if (passSet->trace == nullptr) return 0;
      // The angle range from 0 to a quarter turn limits the spikes to corners that are sharp by
      // the measure used in TraceUncutCornerSpikes.
      ERR_PASS(TraceUncutCornerSpikes(zSpike, length + radiusB - radiusA, 0.0, std::numbers::pi / 2.0,
                                      passSet->trace));
      return 0;
    });
  });
}

// ---- V-carve depth links ---------------------------------------------------

namespace {

// Ends, parameters and coincident points of the link pieces.
constexpr double kLinkPointTol = 1e-14;
// Pieces shorter than this are dropped; link ends lie within it of a level.
constexpr double kMinPieceLength = 1e-6;
// Level traces whose depths differ by at most this are one level.
constexpr double kLevelDepthTol = 1e-6;
// A split point this far from the next one keeps an arc interior between.
constexpr double kMinArcSplit = 1e-6;
// Distance of the closest-point searches when they find nothing.
constexpr double kNothingFound = 1e10;

double DistanceXY(const POINT3_t& a, const POINT3_t& b) { return std::hypot(b.x - a.x, b.y - a.y); }

// The record of a depth link held by an attachment of a trace holding links.
TRACELINK_t* AttachedLink(const TRACEATTACH_t* attachment) { return static_cast<TRACELINK_t*>(attachment->data); }

// The first attachment decides for the whole trace. Links must not be mixed with attachments of
// another kind, because ForEachLink reads the data of all the following ones as link records.
bool HoldsLinks(const TRACE_t* trace) {
  return trace != nullptr && trace->attachments != nullptr && trace->attachments->kind == TRACEATTACH_LINK &&
         trace->attachments->data != nullptr;
}

// Calls visit(link) for every attachment of a trace holding links (an
// attachment without data is passed over).
template <class Visit>
void ForEachLink(const TRACE_t* trace, Visit visit) {
  // The attachments form a ring. A visitor that returns true ends the walk, one that returns false
  // gets the next link, and a visitor must not unlink attachments while it runs.
  if (!HoldsLinks(trace)) return;
  TRACEATTACH_t* attachment = trace->attachments;
  do {
    if (attachment->data != nullptr && visit(AttachedLink(attachment))) return;
    attachment = static_cast<TRACEATTACH_t*>(attachment->next);
  } while (attachment != trace->attachments);
}

// A hit on a branch with the index of its crossing (the hit record has no
// field to point back).
struct BranchHit {
  // The hit is held by value, so sorting the hits does not disturb the crossing array. The index
  // leads back to the record that holds the other side.
  TRACEHIT_t hit;
  int32_t crossing;
};

// The hits of every branch, in crossing order, grouped once so that each
// branch does not scan every crossing.
using BranchHits = std::vector<BranchHit>;

// Both sides of a crossing are checked, as the branch may have been recorded as either one. The
// comparison is by trace address, so the hits must come from this very trace and not from a copy.
void GatherBranchHits(const ARRAY_t* crossings, const TRACE_t* branch, BranchHits* hits) {
  const auto* records = static_cast<const TRACECROSS_t*>(crossings->data);
  for (int32_t i = 0; i < crossings->count; ++i) {
    if (records[i].hitA.trace == branch) hits->push_back({records[i].hitA, i});
    if (records[i].hitB.trace == branch) hits->push_back({records[i].hitB, i});
  }
}

// The level side of a crossing hit on a branch.
struct LevelEnd {
  TRACE_t* trace;
  RINGNODE_t* node;
  double t;
  POINT3_t point;  // x, y of the crossing, z the level's depth
};

// Finds the level trace on the other side of a branch hit. A record does not say which side is the
// branch, so trace, node and parameter are compared with side A; if all agree, the level is side
// B. The level's height is the top of its box, which replaces the z of the crossing.
LevelEnd LevelEndOf(const ARRAY_t* crossings, const BranchHit& hit) {
  const TRACECROSS_t& record = static_cast<const TRACECROSS_t*>(crossings->data)[hit.crossing];
  const TRACEHIT_t& other = record.hitA.trace == hit.hit.trace && record.hitA.node == hit.hit.node &&
                                    record.hitA.t == hit.hit.t
                                ? record.hitB
                                : record.hitA;
  BOX_t box{};
  TraceGetBox(other.trace, &box);
  // A hit at the end of a closed level's last segment is the level's start:
  // its closing node starts no segment, so neither a restart there nor the
  // next link of a chain (which holds the first node) would find it.
  if (other.node != nullptr && other.node == BsListPrev(other.trace->first) && TraceIsClosed(other.trace) != 0) {
    return {other.trace, other.trace->first, 0.0, {other.x, other.y, box.maxZ}};
  }
  return {other.trace, other.node, other.t, {other.x, other.y, box.maxZ}};
}

// The branch as segments and vertex nodes, for cutting it at its hits.
struct BranchShape {
  // Hits name their segment by key and their start vertex by node. The two tables and the index
  // map answer both without walking the ring again for each hit.
  std::vector<TRACESEG_t> segments;
  std::vector<RINGNODE_t*> nodes;
  std::unordered_map<const RINGNODE_t*, size_t> nodeIndex;

  const TRACESEG_t* Segment(int32_t key) const {
    return key >= 0 && static_cast<size_t>(key) < segments.size() ? &segments[key] : nullptr;
  }
  // An unknown node gives the vertex count, one past the last index. Callers test for this value
  // or clamp it, so it must not be used as an index directly.
  size_t IndexOf(const RINGNODE_t* node) const {
    const auto found = nodeIndex.find(node);
    return found == nodeIndex.end() ? nodes.size() : found->second;
  }
};

// Numbers vertices and segments in ring order from the first node, which is the numbering that the
// hit keys are matched with. The branch needs at least one vertex, as the loop reads the first
// node before any test.
void DescribeBranch(const TRACE_t* branch, BranchShape* shape) {
  const RINGNODE_t* node = branch->first;
  do {
    shape->nodeIndex.emplace(node, shape->nodes.size());
    shape->nodes.push_back(const_cast<RINGNODE_t*>(node));
    node = BsListNext(node);
  } while (node != branch->first);
  TRACESEG_t seg{};
  RINGNODE_t* cursor = nullptr;
  while (TraceNextSegment(branch, &cursor, &seg) != 0) shape->segments.push_back(seg);
}

bool IsArcSegment(const TRACESEG_t* seg) {
  return seg != nullptr && (seg->kind == TRACESEG_ARC || seg->kind == TRACESEG_CIRCLE);
}

// The arc point at t as an interior vertex (0x40 cleared), z of the segment
// start.
[[nodiscard]] int32_t AppendArcInterior(const TRACESEG_t* seg, double t, TRACE_t* piece) {
  POINT3_t point{};
  ERR_PASS(TraceSegPointAt(seg, t, &point, nullptr));
  point.z = seg->vtx0->z;
  const TRACEVERTEX_t vertex = TraceVertexCopyAt(*seg->vtx0, point, TRACEVTX_ARC_INTERIOR, TRACEVTX_SPLIT);
  ERR_PASS(RingAppend(piece, &vertex));
  return 0;
}

[[nodiscard]] int32_t AppendVertexRecord(const TRACEVERTEX_t& vertex, TRACE_t* piece) {
  ERR_PASS(RingAppend(piece, &vertex));
  return 0;
}

// Ends a piece at hit J: the last vertex takes J's position when they meet,
// else a copy of the last record at J's position; both with the split flag.
[[nodiscard]] int32_t AppendHitEnd(const TRACEHIT_t& hit, TRACE_t* piece) {
  // The piece must already hold a vertex. A hit on that last vertex, or at parameter 0 of the
  // segment starting there, moves the vertex instead of adding one, which would make a segment of
  // no length.
  const POINT3_t point{hit.x, hit.y, hit.z};
  TRACEVERTEX_t* last = TraceNodeVertex(static_cast<RINGNODE_t*>(piece->first->prev));
  if (MathDistance(TraceVertexPoint(last), point) <= kLinkPointTol || hit.t <= kLinkPointTol) {
    TraceVertexSetPoint(last, point);
    last->flags = (last->flags & ~TRACEVTX_ARC_INTERIOR) | TRACEVTX_SPLIT;
    return 0;
  }
  ERR_PASS(AppendVertexRecord(TraceVertexCopyAt(*last, point, TRACEVTX_SPLIT, TRACEVTX_ARC_INTERIOR), piece));
  return 0;
}

// Appends the branch vertices with indices [from, to] (clamped to the branch).
[[nodiscard]] int32_t AppendBranchVertices(const BranchShape& shape, size_t from, size_t to, TRACE_t* piece) {
  for (size_t i = from; i <= to && i < shape.nodes.size(); ++i) {
    ERR_PASS(AppendVertexRecord(*TraceNodeVertex(shape.nodes[i]), piece));
  }
  return 0;
}

[[nodiscard]] int32_t NewPiece(TracePtr* piece) {
  ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), OwnedOut(*piece)));
  return 0;
}

// Index of the first vertex after the hit's segment (its end vertex).
size_t IndexAfterSegment(const BranchShape& shape, const TRACEHIT_t& hit) {
  const TRACESEG_t* seg = shape.Segment(hit.key);
  return seg == nullptr ? shape.nodes.size() : shape.IndexOf(seg->endNode);
}

// Piece from the branch start to hit J.
[[nodiscard]] int32_t BuildStartPiece(const BranchShape& shape, const TRACEHIT_t& hit, TracePtr* piece) {
  // Takes the vertices up to the start of the hit's segment and then the part of the segment
  // before the hit. For a hit at 0.4 of an arc, the new interior point is taken at 0.2; a hit at
  // the arc's start needs none.
  ERR_PASS(NewPiece(piece));
  ERR_PASS(AppendBranchVertices(shape, 0, shape.IndexOf(hit.node), piece->get()));
  const TRACESEG_t* seg = shape.Segment(hit.key);
  if (IsArcSegment(seg) && hit.t > kLinkPointTol) ERR_PASS(AppendArcInterior(seg, hit.t / 2.0, piece->get()));
  ERR_PASS(AppendHitEnd(hit, piece->get()));
  return 0;
}

// U's point: a copy of the record of U's segment start at U's position.
[[nodiscard]] int32_t AppendHitStart(const BranchShape& shape, const TRACEHIT_t& hit, TRACE_t* piece) {
  // A node that is not found gives the vertex count, which is clamped to the last vertex so that
  // there is a record to copy from.
  const size_t index = std::min(shape.IndexOf(hit.node), shape.nodes.size() - 1);
  const TRACEVERTEX_t vertex = TraceVertexCopyAt(*TraceNodeVertex(shape.nodes[index]), {hit.x, hit.y, hit.z},
                                                 TRACEVTX_SPLIT, TRACEVTX_ARC_INTERIOR);
  ERR_PASS(AppendVertexRecord(vertex, piece));
  return 0;
}

// Piece between consecutive hits U and J.
[[nodiscard]] int32_t BuildMiddlePiece(const BranchShape& shape, const TRACEHIT_t& from, const TRACEHIT_t& to,
                                       TracePtr* piece) {
  // Builds the part between two hits in three steps: the rest of the first segment, the whole
  // vertices between, and the beginning of the last segment.
  ERR_PASS(NewPiece(piece));
  ERR_PASS(AppendHitStart(shape, from, piece->get()));
  const TRACESEG_t* fromSeg = shape.Segment(from.key);
  const TRACESEG_t* toSeg = shape.Segment(to.key);
  // Two hits on one segment have no vertex between them. On an arc the part needs just one
  // interior point, halfway: for hits at 0.2 and 0.6 it lies at 0.4.
  if (from.key == to.key) {
    if (IsArcSegment(fromSeg)) ERR_PASS(AppendArcInterior(fromSeg, (from.t + to.t) / 2.0, piece->get()));
  } else {
    if (IsArcSegment(fromSeg)) ERR_PASS(AppendArcInterior(fromSeg, (from.t + 1.0) / 2.0, piece->get()));
    const size_t first = IndexAfterSegment(shape, from);
    const size_t last = shape.IndexOf(to.node);
    // Nothing is copied when the second hit's node is unknown or lies before the first segment's
    // end. The two ends are then joined by what has been appended around this step.
    if (last != shape.nodes.size() && first <= last) ERR_PASS(AppendBranchVertices(shape, first, last, piece->get()));
    if (IsArcSegment(toSeg) && to.t > kLinkPointTol) ERR_PASS(AppendArcInterior(toSeg, to.t / 2.0, piece->get()));
  }
  ERR_PASS(AppendHitEnd(to, piece->get()));
  return 0;
}

// Piece from hit N to the branch end.
[[nodiscard]] int32_t BuildEndPiece(const BranchShape& shape, const TRACEHIT_t& hit, TracePtr* piece) {
  // The mirror case of the start piece: from a hit at 0.4 of an arc, the interior point of the
  // remainder lies at 0.7, followed by the segment's end vertex and all vertices after it.
  ERR_PASS(NewPiece(piece));
  ERR_PASS(AppendHitStart(shape, hit, piece->get()));
  const TRACESEG_t* seg = shape.Segment(hit.key);
  if (IsArcSegment(seg)) ERR_PASS(AppendArcInterior(seg, (hit.t + 1.0) / 2.0, piece->get()));
  ERR_PASS(AppendBranchVertices(shape, IndexAfterSegment(shape, hit), shape.nodes.size() - 1, piece->get()));
  return 0;
}

[[nodiscard]] int32_t PieceLength(const TRACE_t* piece, double* length) {
  ERR_PASS(TraceLength(piece, length));
  return 0;
}

// Hangs a new link holding *piece (taken over) on its trace A.
[[nodiscard]] int32_t HangLink(const TRACELINK_t& fields, TracePtr* piece) {
  // On success the trace named by traceA owns the attachment, the link and the piece. The holders
  // are released only after attaching, so that a failure before that frees each of them once.
  AllocPtr<TRACELINK_t> link(static_cast<TRACELINK_t*>(AllocZeroed(1, sizeof(TRACELINK_t))));
  if (link == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  *link = fields;
  link->piece = piece->get();
  const int32_t status = TraceAttach(fields.traceA, TRACEATTACH_LINK, link.get());
  if (status < 0) {
    // The piece is still held by the caller's pointer at this point. It is taken out of the link
    // so that the two cannot both lay claim to it.
    link->piece = nullptr;
    ERR_RETURN(status);
  }
  (void)link.release();
  (void)piece->release();
  return 0;
}

void SetEndA(const LevelEnd& end, TRACELINK_t* link) {
  link->traceA = end.trace;
  link->nodeA = end.node;
  link->tA = end.t;
  link->zA = end.point.z;
  link->pointA = end.point;
}

void SetEndB(const LevelEnd& end, TRACELINK_t* link) {
  link->traceB = end.trace;
  link->nodeB = end.node;
  link->tB = end.t;
  link->zB = end.point.z;
  link->pointB = end.point;
}

// An end piece on the level: turned to start at the level point.
[[nodiscard]] int32_t HangEndPiece(const LevelEnd& level, TracePtr* piece) {
  // A piece from a free branch end to a level. Very short ones are dropped without an error, and
  // the caller's pointer then frees them.
  double length = 0.0;
  ERR_PASS(PieceLength(piece->get(), &length));
  if (length < kMinPieceLength) return 0;
  // Start and end pieces come in branch direction, so a start piece ends on the level. It is
  // turned, and any link can then be read as leading away from its level at end A.
  if (DistanceXY(TraceVertexPoint(TraceNodeVertex(piece->get()->first)), level.point) > kMinPieceLength) {
    RingReverse(piece->get());
  }
  TRACELINK_t fields{};
  fields.kind = TRACELINK_END;
  SetEndA(level, &fields);
  ERR_PASS(HangLink(fields, piece));
  return 0;
}

// Hangs the piece between two levels. When the depths differ, end A is put on the lower level
// whatever the branch's direction: from -1 to -3 the piece is reversed and hangs on the trace at
// -3. TraceUncutFindLink and the chain search rely on steps leading upward from A to B.
[[nodiscard]] int32_t HangMiddlePiece(const LevelEnd& from, const LevelEnd& to, TracePtr* piece) {
  double length = 0.0;
  ERR_PASS(PieceLength(piece->get(), &length));
  if (length < kMinPieceLength) return 0;
  TRACELINK_t fields{};
  if (std::fabs(from.point.z - to.point.z) <= kLevelDepthTol) {
    fields.kind = TRACELINK_LEVEL;
    SetEndA(from, &fields);
    SetEndB(to, &fields);
  } else if (from.point.z < to.point.z) {
    fields.kind = TRACELINK_STEP;
    SetEndA(from, &fields);
    SetEndB(to, &fields);
  } else {
    RingReverse(piece->get());
    fields.kind = TRACELINK_STEP;
    SetEndA(to, &fields);
    SetEndB(from, &fields);
  }
  ERR_PASS(HangLink(fields, piece));
  return 0;
}

// A branch that meets no level is not hung on a trace. It goes into the array as a copy, which
// belongs to the record until TraceUncutFreeBranchesFree releases it.
[[nodiscard]] int32_t AppendFreeBranch(const TRACE_t* branch, ARRAY_t* freeBranches) {
  double length = 0.0;
  ERR_PASS(PieceLength(branch, &length));
  if (length < kMinPieceLength) return 0;
  TracePtr piece;
  ERR_PASS(TraceCopy(branch, OwnedOut(piece)));
  TRACELINK_t record{};
  record.kind = TRACELINK_FREE;
  record.piece = piece.get();
  ERR_PASS(ArrayAppend(&record, freeBranches));
  (void)piece.release();
  return 0;
}

// Cuts one branch at its sorted hits. With n hits there are up to n + 1 pieces: one before the
// first hit, one between each neighbouring pair and one after the last. A branch without hits goes
// to the free branches whole.
[[nodiscard]] int32_t SplitBranchAtHits(const ARRAY_t* crossings, BranchHits* hits, TRACE_t* branch,
                                        ARRAY_t* freeBranches) {
  if (hits->empty()) {
    ERR_PASS(AppendFreeBranch(branch, freeBranches));
    return 0;
  }
  // Pieces are built between neighbours, so the hits must be in order along the branch. The stable
  // sort keeps hits at the same place in the order of their crossings, which makes the result
  // repeatable.
  std::stable_sort(hits->begin(), hits->end(),
                   [](const BranchHit& a, const BranchHit& b) { return TraceHitCompare(&a.hit, &b.hit) < 0; });
  POINT3_t start{}, end{};
  ERR_PASS(TraceGetEnds(0, branch, &start, nullptr));
  ERR_PASS(TraceGetEnds(1, branch, &end, nullptr));
  BranchShape shape;
  DescribeBranch(branch, &shape);
  for (size_t i = 0; i < hits->size(); ++i) {
    const TRACEHIT_t& hit = (*hits)[i].hit;
    const LevelEnd level = LevelEndOf(crossings, (*hits)[i]);
    TracePtr piece;
    if (i == 0) {
      // A branch that begins on a level has no piece before its first hit. The position is checked
      // first, and then the parameter on the first segment, for a hit whose height differs from
      // the branch start.
      const bool atStart = MathDistance(start, {hit.x, hit.y, hit.z}) <= kLinkPointTol ||
                           (hit.key == 0 && hit.t <= kLinkPointTol);
      if (atStart) continue;
      ERR_PASS(BuildStartPiece(shape, hit, &piece));
      ERR_PASS(HangEndPiece(level, &piece));
      continue;
    }
    const BranchHit& previous = (*hits)[i - 1];
    // Two hits at the same place make a piece of no length. It is built all the same and then
    // dropped by the length test when it is hung.
    ERR_PASS(BuildMiddlePiece(shape, previous.hit, hit, &piece));
    ERR_PASS(HangMiddlePiece(LevelEndOf(crossings, previous), level, &piece));
  }
  const TRACEHIT_t& last = hits->back().hit;
  const size_t lastVertex = shape.nodes.size() - 1;
  const int32_t segmentCount = static_cast<int32_t>(shape.segments.size());
  // A hit at the branch's end can be recorded in several ways: by position, as parameter 0 at the
  // last vertex, as parameter 1 on the last segment, or with a key behind the last segment. In all
  // of them no piece is left after it.
  const bool atEnd = MathDistance(end, {last.x, last.y, last.z}) <= kLinkPointTol ||
                     (shape.IndexOf(last.node) == lastVertex && last.t <= kLinkPointTol) ||
                     (last.key >= segmentCount - 1 && last.t >= 1.0 - kLinkPointTol) || last.key >= segmentCount;
  if (!atEnd) {
    TracePtr piece;
    ERR_PASS(BuildEndPiece(shape, last, &piece));
    ERR_PASS(HangEndPiece(LevelEndOf(crossings, hits->back()), &piece));
  }
  return 0;
}

// The element size is the one thing that can be checked about an untyped array. It keeps records
// of another size from being read as links.
bool IsLinkArray(const ARRAY_t* array) {
  return array != nullptr && array->elementSize == static_cast<int32_t>(sizeof(TRACELINK_t));
}

}  // namespace

int32_t TraceUncutIntersectLists(TRACELISTNODE_t* branches, TRACELISTNODE_t* levels, ARRAY_t* crossings) {
  if (branches == nullptr || levels == nullptr) return 0;
  if (crossings == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(TraceListsCollectCrossings(branches, levels, crossings));
  return 0;
}

// Handles a single branch, which stays with the caller unchanged. The pieces are copies, hung on
// the level traces or put into the free branches.
int32_t TraceUncutSplitBranch(const ARRAY_t* crossings, TRACE_t* branch, ARRAY_t* freeBranches) {
  if (branch == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (crossings == nullptr || !IsLinkArray(freeBranches)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (branch->first == nullptr) return 0;
  BranchHits hits;
  GatherBranchHits(crossings, branch, &hits);
  ERR_PASS(SplitBranchAtHits(crossings, &hits, branch, freeBranches));
  return 0;
}

int32_t TraceUncutSplitBranches(const ARRAY_t* crossings, TRACELISTNODE_t** branches, ARRAY_t* freeBranches) {
  if (crossings == nullptr || branches == nullptr || *branches == nullptr) return 0;
  if (!IsLinkArray(freeBranches)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // All hits are sorted by trace in one pass over the crossings, so the cost does not grow with
  // branches times crossings. The order inside each group is that of the crossings, as in
  // GatherBranchHits.
  std::unordered_map<const TRACE_t*, BranchHits> byBranch;
  const auto* records = static_cast<const TRACECROSS_t*>(crossings->data);
  for (int32_t i = 0; i < crossings->count; ++i) {
    if (records[i].hitA.trace != nullptr) byBranch[records[i].hitA.trace].push_back({records[i].hitA, i});
    if (records[i].hitB.trace != nullptr) byBranch[records[i].hitB.trace].push_back({records[i].hitB, i});
  }
  while (*branches != nullptr) {
    TRACE_t* branch = (*branches)->trace;
    if (branch != nullptr && branch->first != nullptr) {
      // A branch without hits gets an empty entry from this lookup and is stored as a free branch.
      BranchHits& hits = byBranch[branch];
      ERR_PASS(SplitBranchAtHits(crossings, &hits, branch, freeBranches));
    }
    // Each branch is taken off the list and freed once it has been cut; after a failure the
    // remaining ones are still in *branches. The crossing records keep the addresses of freed
    // branches, so they must not be followed to the branch side after this call.
    TRACELISTNODE_t* done = nullptr;
    BsListPopFirst(branches, &done);
    TraceListFree(&done);
  }
  return 0;
}

int32_t TraceUncutHasLinkAtNode(const RINGNODE_t* node, const TRACE_t* trace, int32_t* found) {
  if (trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (found == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *found = 0;
  ForEachLink(trace, [&](const TRACELINK_t* link) {
    if (link->nodeA == node) *found = 1;
    return *found != 0;
  });
  return 0;
}

// Without vertices the result is -DBL_MAX, and the call still returns 0.
int32_t TraceUncutTraceMaxZ(const TRACE_t* trace, double* z) {
  if (trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (z == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *z = -DBL_MAX;
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& vertex) { *z = std::max(*z, vertex.z); });
  return 0;
}

// Gives a flat piece the depth at which the tool just touches the nearest boundary. At each vertex
// the XY distance to the boundaries is looked up as a radius on the tool: if the tool is 2 high at
// radius 2 and the top is at 0, a vertex 2 away from the wall goes to -2.
int32_t TraceUncutDepthPath(CProgressMonitor* monitor, const MILLTOOL_t* tool, const TRACELISTNODE_t* boundaries,
                            POINTPROJECTOR_t* projector, RING_t* positions, const TRACE_t* piece,
                            int32_t* projected, TRACE_t** path) {
  if (path == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (boundaries == nullptr || piece == nullptr || boundaries->trace == nullptr) return 0;
  double top = 0.0;
  // The first boundary's highest vertex serves as top for all boundaries. They are expected to lie
  // at one height.
  ERR_PASS(TraceUncutTraceMaxZ(boundaries->trace, &top));
  TracePtr lowered;
  ERR_PASS(TraceCopy(piece, OwnedOut(lowered)));
  const double chord = ChordTolerance();
  // Depth is set at vertices only. More of them are needed before the search, or a long segment
  // would keep a straight slope between its ends while the distance to the wall changes along it.
  ERR_PASS(TraceDensify(10.0 * chord, lowered.get()));
  int32_t status = 0;
  TraceForEachVertex(lowered.get(), [&](TRACEVERTEX_t& vertex) {
    if (status < 0) return;
    const POINT3_t point = TraceVertexPoint(&vertex);
    double distance = DBL_MAX;
    TraceListForEach(const_cast<TRACELISTNODE_t*>(boundaries), [&](TRACELISTNODE_t* node) {
      if (node->trace == nullptr) return;
      double toTrace = DBL_MAX;
      TraceClosestPointXY(&point, node->trace, nullptr, &toTrace, nullptr, nullptr, nullptr, nullptr, nullptr);
      distance = std::min(distance, toTrace);
    });
    // The searches answer 1e10 when a trace has no segment.
    if (std::fabs(distance - DBL_MAX) <= kLinkPointTol || distance >= kNothingFound) return;
    double height = 0.0;
    // Z is set only for status 0. A negative status stops the remaining vertices, as the guard at
    // the top of the lambda sees it, and is passed on after the walk.
    status = MToolGetHeightAtRadius(tool, distance, &height);
    if (status == 0) vertex.z = top - height;
  });
  ERR_PASS(status);
  if (projector != nullptr && positions != nullptr) {
    // On a part the tool rests on the surface: the piece itself is dropped,
    // the lowered copy only settles the tool-height errors. The source is
    // not changed by the projection.
    TracePtr onPart;
    ERR_PASS(PathProjectTrace(monitor, const_cast<TRACE_t*>(piece), projector, positions, OwnedOut(onPart)));
    if (projected != nullptr) *projected = 0;
    *path = onPart.release();
    return 0;
  }
  // Simplifying takes out the extra vertices from the densifying step where the depth runs
  // straight. It can only come after the heights are set, since before that the added vertices
  // were all redundant.
  ERR_PASS(TraceSimplify(0.1 * chord, nullptr, nullptr, lowered.get()));
  if (projected != nullptr) *projected = 0;
  *path = lowered.release();
  return 0;
}

// Frees the pieces the records own and then the array. Other code that keeps a piece pointer from
// the array must not use it after this call.
void TraceUncutFreeBranchesFree(ARRAY_t** array) {
  if (array == nullptr || *array == nullptr) return;
  if (IsLinkArray(*array)) {
    auto* records = static_cast<TRACELINK_t*>((*array)->data);
    for (int32_t i = 0; i < (*array)->count; ++i) RingFree(&records[i].piece);
  }
  ArrayFree(*array);
  *array = nullptr;
}

// ---- V-carve start alignment and depth connections -------------------------

namespace {

POINT3_t FirstPoint(const TRACE_t* trace) { return TraceVertexPoint(TraceNodeVertex(trace->first)); }

// Asks the ring itself whether the node is still part of it. A restart can take nodes out of a
// closed trace, so a stored address alone proves nothing.
bool IsNodeOf(const RINGNODE_t* node, const TRACE_t* trace) {
  return node != nullptr && RingIndexOfNode(node, trace) >= 0;
}

[[nodiscard]] int32_t AreaOf(const TRACE_t* trace, double* area) {
  ERR_PASS(TraceArea(trace, area));
  return 0;
}

// 1 unless the child's area exceeds the parent's (then 0: nested outward).
[[nodiscard]] int32_t NestFlag(const TRACE_t* parent, const TRACE_t* child, int32_t* flag) {
  double parentArea = 0.0, childArea = 0.0;
  ERR_PASS(AreaOf(parent, &parentArea));
  ERR_PASS(AreaOf(child, &childArea));
  *flag = childArea > parentArea ? 0 : 1;
  return 0;
}

[[nodiscard]] int32_t RestartAt(TRACE_t* trace, RINGNODE_t* node, const POINT3_t& point, double t) {
  const TRACEPOS_t position{trace, node, point.x, point.y, point.z, t};
  ERR_PASS(TraceSetStartAt(&position, trace));
  return 0;
}

TRACENEST_t* LastChild(const TRACENEST_t* node) {
  return node->children == nullptr ? nullptr : static_cast<TRACENEST_t*>(node->children->prev);
}

[[nodiscard]] int32_t NewPassGroup(TRACENEST_t* node, TRACEGROUP_t** group) {
  auto* made = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  made->next = made->prev = made;
  BsListAppend(made, &node->passGroups);
  *group = made;
  return 0;
}

// Puts *pass (taken over) into the group as a transition move.
[[nodiscard]] int32_t AddTransition(TracePtr* pass, TRACEGROUP_t* group) {
  TRACELISTNODE_t* node = nullptr;
  ERR_PASS(TraceListNodeCreate(pass->get(), &node));
  (void)pass->release();
  node->tag = CLS_MOTION_CUT_TRANSITION;
  BsListAppend(node, &group->traces);
  return 0;
}

[[nodiscard]] int32_t FlatCopy(const TRACE_t* trace, TracePtr* copy) {
  ERR_PASS(TraceCopy(trace, OwnedOut(*copy)));
  TraceForEachVertex(copy->get(), [](TRACEVERTEX_t& vertex) { vertex.z = 0.0; });
  return 0;
}

// The straight move from higher's start to lower's start when it is shorter
// than sqrt(2) times the gap of the two traces, else nothing.
[[nodiscard]] int32_t StraightTransition(const TRACE_t* higher, const TRACE_t* lower, TracePtr* pass) {
  TracePtr line;
  const POINT3_t from = FirstPoint(higher), to = FirstPoint(lower);
  ERR_PASS(TraceAppendPoint(&from, OwnedOut(line)));
  ERR_PASS(TraceAppendPoint(&to, OwnedOut(line)));
  double length = 0.0;
  ERR_PASS(TraceLengthXY(line.get(), &length));
  // The two traces lie at different heights. Flattened copies make the gap a pure XY distance that
  // can be compared with the XY length of the move.
  TracePtr flatHigher, flatLower;
  ERR_PASS(FlatCopy(higher, &flatHigher));
  ERR_PASS(FlatCopy(lower, &flatLower));
  double gap = DBL_MAX;
  TraceMinDistance(flatHigher.get(), flatLower.get(), &gap, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr);
  // For a gap of 1 the direct move may be up to about 1.414 long, which allows it to run at 45
  // degrees to the shortest way. A longer one means that the starts are not near each other, and
  // no move is made.
  if (length < std::sqrt(2.0) * gap + 1e-6) *pass = std::move(line);
  return 0;
}

}  // namespace

// Looks on the lower trace for a step up to the higher one and returns 1 with the first that fits.
// How it is judged depends on the arguments: by the starts of the traces when a flag is given, by
// a chain up to top when only top is given, and with neither the first step is taken.
int32_t TraceUncutFindLink(const int32_t* flagRecord, const TRACE_t* top, const TRACE_t* lower,
                           const TRACE_t* higher, TRACELINK_t** link) {
  if (link != nullptr) *link = nullptr;
  if (lower == nullptr || higher == nullptr || !HoldsLinks(lower)) return 0;
  TRACELINK_t* found = nullptr;
  ForEachLink(lower, [&](TRACELINK_t* candidate) {
    if (candidate->kind != TRACELINK_STEP) return false;
    // Both ends are checked against the rings, since restarting a trace may have removed the node
    // a link remembers. Links with a lost end are passed over.
    if (!IsNodeOf(candidate->nodeA, lower) || !IsNodeOf(candidate->nodeB, higher)) return false;
    bool fits = true;
    // Flag 1 wants the link to leave from the lower trace's start, any other flag wants it to
    // arrive at the higher trace's start. Both compare within 1e-6 in XY, so the starts have to be
    // aligned before such a search can find anything.
    if (flagRecord != nullptr && *flagRecord == 1) {
      fits = DistanceXY(TraceVertexPoint(TraceNodeVertex(candidate->nodeA)), FirstPoint(lower)) <= kMinPieceLength;
    } else if (flagRecord != nullptr) {
      fits = DistanceXY(TraceVertexPoint(TraceNodeVertex(candidate->nodeB)), FirstPoint(higher)) <= kMinPieceLength;
    } else if (top != nullptr) {
      fits = TraceUncutLinkChainReaches(top, candidate) == 1;
    }
    if (fits) found = candidate;
    return fits;
  });
  if (link != nullptr) *link = found;
  return found != nullptr ? 1 : 0;
}

// Follows steps from level to level and returns 1 when one of them arrives at top.
int32_t TraceUncutLinkChainReaches(const TRACE_t* top, const TRACELINK_t* link) {
  // Each step climbs to a strictly higher level, so the chain ends.
  while (link != nullptr) {
    if (link->traceB == top) return 1;
    const TRACELINK_t* next = nullptr;
    ForEachLink(link->traceB, [&](const TRACELINK_t* candidate) {
      // Links are chained by node identity, not by position: the next step must leave from the
      // very node where this one arrived. LevelEndOf maps the closing node of a loop to its first
      // node for this reason.
      if (candidate->kind == TRACELINK_STEP && candidate->nodeA == link->nodeB) next = candidate;
      return next != nullptr;
    });
    link = next;
  }
  return 0;
}

// Repairs the links of a trace after it was restarted. Links remembering the old node move to the
// new one with parameter 0 when their point lies there, and otherwise to the nearest segment in
// XY. Links at other nodes stay as they are.
int32_t TraceUncutRetargetLinks(const RINGNODE_t* oldNode, TRACE_t* trace, RINGNODE_t* newNode) {
  if (trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ForEachLink(trace, [&](TRACELINK_t* link) {
    if (link->nodeA != oldNode) return false;
    // The restart cut the old segment: where a link lies now follows from
    // its point, not from its old parameter.
    if (newNode != nullptr && DistanceXY(link->pointA, TraceVertexPoint(TraceNodeVertex(newNode))) <= kLinkPointTol) {
      link->nodeA = newNode;
      link->tA = 0.0;
      return false;
    }
    double distance = DBL_MAX, t = 0.0;
    RINGNODE_t* node = nullptr;
    TraceClosestPointXY(&link->pointA, trace, nullptr, &distance, &t, nullptr, nullptr, &node, nullptr);
    if (node != nullptr) {
      link->nodeA = node;
      // The nearest-point parameter is kept in the range of the segment, because later steps use
      // it as a position between 0 and 1.
      link->tA = std::clamp(t, 0.0, 1.0);
    }
    return false;
  });
  return 0;
}

namespace {

// The node and parameter of the segment of the trace nearest to the point;
// both stay when the trace has no segment.
void RelocateOnTrace(const TRACE_t* trace, const POINT3_t& point, RINGNODE_t** node, double* t) {
  double distance = DBL_MAX, at = 0.0;
  RINGNODE_t* found = nullptr;
  TraceClosestPointXY(&point, trace, nullptr, &distance, &at, nullptr, nullptr, &found, nullptr);
  if (found == nullptr) return;
  *node = found;
  *t = std::clamp(at, 0.0, 1.0);
}

}  // namespace

// Lets two neighbouring levels start at the two ends of the link between them, so that the way
// from one to the other is that link. Without a fitting link the parent starts as near as possible
// to the child's start. An open parent is left alone.
int32_t TraceUncutAlignPairStarts(const int32_t* flagRecord, TRACE_t* top, TRACE_t* child, TRACE_t* parent) {
  if (child == nullptr || parent == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (TraceIsClosed(parent) == 0 || child->first == nullptr) return 0;
  TRACE_t* lower = child;
  TRACE_t* higher = parent;
  // Links hang on the lower trace, whichever of the two is the parent. At equal heights the child
  // counts as the lower one.
  if (FirstPoint(parent).z < FirstPoint(child).z) std::swap(lower, higher);
  TRACELINK_t* link = nullptr;
  if (TraceUncutFindLink(flagRecord, top, lower, higher, &link) == 1) {
    RINGNODE_t* const oldNodeA = link->nodeA;
    ERR_PASS(RestartAt(lower, link->nodeA, link->pointA, link->tA));
    // The point is refreshed before the other links are repaired: TraceUncutRetargetLinks compares
    // points with the new start within 1e-14, and the restart may have placed the start slightly
    // differently.
    link->pointA = FirstPoint(lower);
    ERR_PASS(TraceUncutRetargetLinks(oldNodeA, lower, lower->first));
    // Set directly, whatever the repair made of this link, so that the pair agrees on the new
    // first node with parameter 0.
    link->nodeA = lower->first;
    link->tA = 0.0;
    // Restarting the higher trace for a sibling or as the lower trace of
    // another pair takes nodes out of it or cuts their segments: the B end
    // is found again from its point.
    RINGNODE_t* const oldNodeB = link->nodeB;
    RelocateOnTrace(higher, link->pointB, &link->nodeB, &link->tB);
    ERR_PASS(RestartAt(higher, link->nodeB, link->pointB, link->tB));
    link->tB = 0.0;
    link->pointB = FirstPoint(higher);
    link->nodeB = higher->first;
    // The higher trace may itself be the lower end of further links. Those remembered the node
    // that existed before its restart and would break the chain upward if left alone.
    ERR_PASS(TraceUncutRetargetLinks(oldNodeB, higher, higher->first));
    return 0;
  }
  const POINT3_t childStart = FirstPoint(child);
  POINT3_t nearest{};
  double distance = DBL_MAX, t = 0.0;
  RINGNODE_t* node = nullptr;
  TraceClosestPoint(&childStart, parent, &nearest, &distance, &t, nullptr, nullptr, &node, nullptr);
  if (node == nullptr) return 0;
  int32_t holdsLink = 0;
  // A parent with a link at the nearest node keeps its start, because a restart there would cut
  // the segment on which that link lies.
  ERR_PASS(TraceUncutHasLinkAtNode(node, parent, &holdsLink));
  if (holdsLink == 0) ERR_PASS(RestartAt(parent, node, nearest, t));
  return 0;
}

// Aligns a subtree from the leaves upward: the children are done before the node is paired with
// its own parent. Flag 1 pairs first children and flag 0 last children, so one chain per parent is
// aligned and the siblings keep their starts.
int32_t TraceUncutAlignSubtreeStarts(int32_t flag, TRACE_t* top, TRACENEST_t* parent, TRACENEST_t* node) {
  if (node == nullptr || node->trace == nullptr) return 0;
  const bool isFirst = parent != nullptr && parent->children == node;
  const bool isLast = parent != nullptr && LastChild(parent) == node;
  if (node->children != nullptr) {
    ERR_PASS(TraceListForEach(node->children, [&](TRACENEST_t* child) -> int32_t {
      ERR_PASS(TraceUncutAlignSubtreeStarts(flag, top, node, child));
      return 0;
    }));
    if ((flag == 1 && isFirst) || (flag == 0 && isLast)) {
      // The flag makes the link search depend on the starts already set further down, so that the
      // chosen link continues the chain that the children have begun.
      ERR_PASS(TraceUncutAlignPairStarts(&flag, nullptr, node->trace, parent->trace));
    }
    return 0;
  }
  // A leaf begins the chain and has no aligned start to go by. For flag 1 the search therefore
  // gets top and accepts only a step from which further steps lead all the way there; for flag 0
  // it gets neither argument.
  if (flag == 1 && isFirst) {
    ERR_PASS(TraceUncutAlignPairStarts(nullptr, top, node->trace, parent->trace));
  } else if (flag == 0 && isLast) {
    ERR_PASS(TraceUncutAlignPairStarts(nullptr, nullptr, node->trace, parent->trace));
  }
  return 0;
}

// Decides the nesting direction for each top node from its first child's area and aligns the tree
// below it. It has to run before TraceUncutLinkTreeDepths, whose search compares links with the
// starts set here.
int32_t TraceUncutOrientTree(TRACENEST_t* forest) {
  ERR_PASS(TraceListForEach(forest, [&](TRACENEST_t* node) -> int32_t {
    if (node->trace == nullptr || node->children == nullptr || node->children->trace == nullptr) return 0;
    int32_t flag = 1;
    ERR_PASS(NestFlag(node->trace, node->children->trace, &flag));
    ERR_PASS(TraceUncutAlignSubtreeStarts(flag, node->trace, nullptr, node));
    return 0;
  }));
  return 0;
}

// Makes a pass group for each node with a child trace and puts the move from the higher level to
// the lower one into it. The move follows the link's branch at cutting depth where there is one,
// else a short straight line.
int32_t TraceUncutLinkTreeDepths(CProgressMonitor* monitor, const MILLTOOL_t* tool,
                                 const TRACELISTNODE_t* boundaries, TRACENEST_t* forest) {
  ERR_PASS(TraceListForEach(forest, [&](TRACENEST_t* node) -> int32_t {
    TRACE_t* trace = node->trace;
    TRACE_t* childTrace = node->children != nullptr ? node->children->trace : nullptr;
    if (trace != nullptr && trace->first != nullptr && childTrace != nullptr && childTrace->first != nullptr) {
      int32_t flag = 1;
      ERR_PASS(NestFlag(trace, childTrace, &flag));
      TRACE_t* higher = FirstPoint(trace).z > FirstPoint(childTrace).z ? trace : childTrace;
      TRACE_t* lower = higher == trace ? childTrace : trace;
      TRACEGROUP_t* group = nullptr;
      // The group is made before the search and stays even when no move is found, so a node with a
      // child trace has its group in any case.
      ERR_PASS(NewPassGroup(node, &group));
      TRACELINK_t* link = nullptr;
      TracePtr pass;
      if (TraceUncutFindLink(&flag, nullptr, lower, higher, &link) == 1) {
        // Links run from the lower level to the higher one, while this move goes down. A copy is
        // reversed, since the piece still belongs to the link.
        TracePtr down;
        ERR_PASS(TraceCopy(link->piece, OwnedOut(down)));
        RingReverse(down.get());
        ERR_PASS(TraceUncutDepthPath(monitor, tool, boundaries, nullptr, nullptr, down.get(), nullptr,
                                     OwnedOut(pass)));
        // Marks the branch as cut by a transition. TraceUncutApplyLinksToTrace and
        // TraceUncutCollectPasses pass over used links, which keeps the same branch from being cut
        // twice if they run after this function.
        link->used = 1;
      } else {
        ERR_PASS(StraightTransition(higher, lower, &pass));
      }
      if (pass != nullptr) ERR_PASS(AddTransition(&pass, group));
    }
    ERR_PASS(TraceUncutLinkTreeDepths(monitor, tool, boundaries, node->children));
    return 0;
  }));
  return 0;
}

// ---- V-carve level passes --------------------------------------------------

namespace {

// Attachments taken off a trace; releasing frees their links with the pieces.
struct TakenLinks {
  // These attachments have been unhooked from their trace, so nobody else frees them. Doing it in
  // the destructor also covers the early returns.
  std::vector<TRACEATTACH_t*> attachments;
  ~TakenLinks() {
    for (TRACEATTACH_t* attachment : attachments) {
      auto* link = static_cast<TRACELINK_t*>(attachment->data);
      TraceLinkFree(&link);
      AllocFree(attachment);
    }
  }
};

// 1 inside, 0 outside, -1 on the trace, by the piece's half-length point.
[[nodiscard]] int32_t PieceSide(const TRACELINK_t* link, const TRACE_t* trace, int32_t* side) {
  ERR_PASS(TraceOffsetTraceInsideTrace(link->piece, trace, side));
  return 0;
}

[[nodiscard]] int32_t LowestZ(const TRACE_t* trace, double* z) {
  *z = DBL_MAX;
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& vertex) { *z = std::min(*z, vertex.z); });
  return 0;
}

struct DepthSetup {
  CProgressMonitor* monitor;
  const MILLTOOL_t* tool;
  const TRACELISTNODE_t* boundaries;
  POINTPROJECTOR_t* projector;
  RING_t* positions;
};

// The path is built only to read its lowest point. An empty answer from the depth function counts
// as not above h.
[[nodiscard]] int32_t PathAboveH(const DepthSetup& setup, double h, const TRACE_t* piece, bool* above) {
  TracePtr path;
  ERR_PASS(TraceUncutDepthPath(setup.monitor, setup.tool, setup.boundaries, setup.projector, setup.positions, piece,
                               nullptr, OwnedOut(path)));
  double lowest = DBL_MAX;
  if (path != nullptr) ERR_PASS(LowestZ(path.get(), &lowest));
  *above = path != nullptr && lowest > h;
  return 0;
}

// Whether trace T of orientation o takes link at a vertex.
[[nodiscard]] int32_t SelectLink(const DepthSetup& setup, double h, int32_t orientation, const TRACE_t* trace,
                                 const TRACELINK_t* link, bool* selected) {
  // A counter-clockwise level takes the pieces outside it and a clockwise one those inside. A
  // counter-clockwise level also takes an inside piece whose whole depth path stays above h. A
  // piece lying on the trace, side -1, is not taken.
  int32_t side = 0;
  ERR_PASS(PieceSide(link, trace, &side));
  *selected = (orientation == 1 && side == 0) || (orientation == -1 && side == 1);
  if (!*selected && orientation == 1 && side == 1) ERR_PASS(PathAboveH(setup, h, link->piece, selected));
  return 0;
}

[[nodiscard]] int32_t AppendPointCopy(const TRACEVERTEX_t& source, const POINT3_t& point, int32_t set,
                                      TRACE_t* rebuilt) {
  const TRACEVERTEX_t vertex = TraceVertexCopyAt(source, point, set, set == 0 ? TRACEVTX_ARC_INTERIOR : 0);
  ERR_PASS(RingAppend(rebuilt, &vertex));
  return 0;
}

// An arc point at the middle parameter, interior unless it falls on the
// point at t.
[[nodiscard]] int32_t AppendArcMiddle(const TRACESEG_t& seg, double middle, const POINT3_t& atT, TRACE_t* rebuilt) {
  POINT3_t point{};
  ERR_PASS(TraceSegPointAt(&seg, middle, &point, nullptr));
  const int32_t set = MathDistance(point, atT) > kMinArcSplit ? TRACEVTX_ARC_INTERIOR : 0;
  ERR_PASS(AppendPointCopy(*seg.vtx0, point, set, rebuilt));
  return 0;
}

bool InsideSegment(double t) { return t > kLinkPointTol && t < 1.0 - kLinkPointTol; }

}  // namespace

// Orders links by their place on the segment, so that several excursions from one segment are
// added in the direction of travel.
int TraceUncutLinkParamCompare(const void* a, const void* b) {
  const double ta = static_cast<const TRACELINK_t*>(a)->tA, tb = static_cast<const TRACELINK_t*>(b)->tA;
  return ta > tb ? 1 : (ta < tb ? -1 : 0);
}

// Adds one trip along a link and back to the trace being rebuilt. The segment is cut at the link's
// parameter, the depth path is followed down and up again, and after the last link of an arc the
// rest of the arc is completed.
int32_t TraceUncutApplyLinkExcursion(CProgressMonitor* monitor, int32_t isLast, double previousT,
                                     const MILLTOOL_t* tool, const TRACELISTNODE_t* boundaries, TRACELINK_t* link,
                                     RINGNODE_t* node, POINTPROJECTOR_t* projector, RING_t* positions,
                                     const TRACE_t* trace, int32_t* advanced, TRACE_t* rebuilt) {
  if (rebuilt == nullptr || link == nullptr || node == nullptr || trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (advanced != nullptr) *advanced = 0;
  TRACESEG_t seg{};
  RINGNODE_t* cursor = node;
  // The last vertex starts no segment, and neither does a vertex inside an arc. In both cases
  // nothing is added and the link is not marked as used.
  if (node == trace->first->prev || TraceNextSegment(trace, &cursor, &seg) == 0 || seg.startNode != node) return 0;
  const double t = link->tA;
  const bool isArc = seg.kind == TRACESEG_ARC || seg.kind == TRACESEG_CIRCLE;
  POINT3_t atT{};
  if (InsideSegment(t)) ERR_PASS(TraceSegPointAt(&seg, t, &atT, nullptr));
  // A link at the same place as the one before starts from the point already added. Otherwise the
  // part since the previous link is added first: on an arc with links at 0.4 and 0.8, the interior
  // points lie at 0.2 and 0.6.
  if (std::fabs(t - previousT) > kLinkPointTol && InsideSegment(t)) {
    double length = 0.0;
    TraceSegLength(&seg, &length);
    if (isArc) {
      ERR_PASS(AppendArcMiddle(seg, (previousT + t) / 2.0, atT, rebuilt));
      ERR_PASS(AppendPointCopy(*seg.vtx0, atT, 0, rebuilt));
    } else if (length > kMinSpliceLine) {
      ERR_PASS(AppendPointCopy(*seg.vtx0, atT, 0, rebuilt));
    }
  }
  TracePtr path;
  ERR_PASS(TraceUncutDepthPath(monitor, tool, boundaries, projector, positions, link->piece, nullptr,
                               OwnedOut(path)));
  if (path != nullptr && path->first != nullptr) {
    const TRACEVERTEX_t* last = TraceNodeVertex(static_cast<RINGNODE_t*>(rebuilt->first->prev));
    // A path that begins near the last vertex but not exactly there gets that vertex in front. The
    // trip then leaves from the trace and, read backwards, comes back to the same point.
    if (MathDistance(TraceVertexPoint(last), FirstPoint(path.get())) <= ChordTolerance()) {
      const TRACEVERTEX_t copy = *last;
      ERR_PASS(RingPrepend(path.get(), &copy));
    }
    // The vertices are collected first, as the path is walked twice. A path a, b, c is added as a,
    // b, c, c, b, a; the doubled turning point is a zero-length segment that the caller removes at
    // the end.
    std::vector<TRACEVERTEX_t> down;
    TraceForEachVertex(path.get(), [&](const TRACEVERTEX_t& vertex) { down.push_back(vertex); });
    for (const TRACEVERTEX_t& vertex : down) ERR_PASS(RingAppend(rebuilt, &vertex));
    for (auto back = down.rbegin(); back != down.rend(); ++back) ERR_PASS(RingAppend(rebuilt, &*back));
  }
  link->used = 1;
  if (isLast != 0 && InsideSegment(t) && isArc) {
    // Completes the arc behind the last link, for t = 0.8 with a middle at 0.9. The end vertex
    // itself comes from the caller's walk, which has to leap over the original interior points,
    // one for an arc and two for a circle.
    ERR_PASS(AppendArcMiddle(seg, (t + 1.0) / 2.0, atT, rebuilt));
    // The split segment's own interior vertices must not be copied.
    if (advanced != nullptr) *advanced = seg.kind == TRACESEG_CIRCLE ? 2 : 1;
  }
  return 0;
}

// Rebuilds a level trace with the trips along its links added. Where the trace holds no links,
// *rebuilt stays null and means unchanged. The original trace loses the attachments that leave
// from its vertices, so it is not fit for a second run.
int32_t TraceUncutApplyLinksToTrace(CProgressMonitor* monitor, double h, const MILLTOOL_t* tool,
                                    const TRACELISTNODE_t* boundaries, POINTPROJECTOR_t* projector,
                                    RING_t* positions, TRACE_t** trace, TRACE_t** rebuilt) {
  if (trace == nullptr || *trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (rebuilt == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *rebuilt = nullptr;
  TRACE_t* level = *trace;
  if (!HoldsLinks(level)) return 0;
  const DepthSetup setup{monitor, tool, boundaries, projector, positions};
  int32_t orientation = 0;
  ERR_PASS(TraceGetOrientation(level, &orientation));
  TracePtr made;
  ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), OwnedOut(made)));
  // Attachments grouped by the vertex their link leaves from, in list order
  // (taking every attachment off at every vertex would be quadratic).
  std::unordered_map<const RINGNODE_t*, std::vector<TRACEATTACH_t*>> byNode;
  TakenLinks dropped;
  {
    // A link whose node is no longer in the ring cannot be reached by the walk below. Its
    // attachment is collected separately and hung back on the trace instead of being lost.
    std::unordered_map<const RINGNODE_t*, bool> isVertex;
    const RINGNODE_t* walk = level->first;
    do {
      isVertex[walk] = true;
      walk = BsListNext(walk);
    } while (walk != level->first);
    TRACEATTACH_t* kept = nullptr;
    while (level->attachments != nullptr) {
      TRACEATTACH_t* attachment = nullptr;
      BsListPopFirst(&level->attachments, &attachment);
      if (attachment->data == nullptr) {
        AllocFree(attachment);
      } else if (isVertex.count(AttachedLink(attachment)->nodeA) != 0) {
        byNode[AttachedLink(attachment)->nodeA].push_back(attachment);
      } else {
        BsListAppend(attachment, &kept);
      }
    }
    level->attachments = kept;
  }
  RINGNODE_t* node = level->first;
  int32_t skip = 0;
  do {
    // Interior vertices of an arc that was split by an excursion have been replaced by new ones.
    // Copying the old ones as well would bend the arc back over itself.
    if (skip > 0) {
      --skip;
      node = static_cast<RINGNODE_t*>(BsListNext(node));
      continue;
    }
    ERR_PASS(RingAppend(made.get(), TraceNodeVertex(node)));
    const auto atNode = byNode.find(node);
    if (atNode != byNode.end()) {
      // All links of this vertex are freed at the end of this block, whether they were selected or
      // not. The pieces are copied into the new trace before that.
      TakenLinks taken;
      taken.attachments = std::move(atNode->second);
      std::vector<TRACELINK_t*> selected;
      for (TRACEATTACH_t* attachment : taken.attachments) {
        TRACELINK_t* link = AttachedLink(attachment);
        if (link->used != 0) continue;
        bool take = false;
        ERR_PASS(SelectLink(setup, h, orientation, level, link, &take));
        if (take) selected.push_back(link);
      }
      std::stable_sort(selected.begin(), selected.end(), [](const TRACELINK_t* a, const TRACELINK_t* b) {
        return TraceUncutLinkParamCompare(a, b) < 0;
      });
      // Starts at 0 for each vertex, as the parameters count from the beginning of the segment
      // that leaves there.
      double previousT = 0.0;
      for (size_t i = 0; i < selected.size(); ++i) {
        int32_t advanced = 0;
        ERR_PASS(TraceUncutApplyLinkExcursion(monitor, i + 1 == selected.size() ? 1 : 0, previousT, tool,
                                              boundaries, selected[i], node, projector, positions, level, &advanced,
                                              made.get()));
        previousT = selected[i]->tA;
        skip += advanced;
      }
    }
    node = static_cast<RINGNODE_t*>(BsListNext(node));
  } while (node != level->first);
  // Turning points and returns to the same place leave doubled vertices, which are taken out in
  // one go after the walk and not at each trip.
  TRACE_t* result = made.release();
  ERR_PASS(TraceRemoveZeroSegments(&result));
  *rebuilt = result;
  return 0;
}

// Applies the links throughout a forest. A node's trace is replaced only when a rebuilt one came
// back, and the old trace is freed first; pointers to it or its nodes kept elsewhere are dead
// after that.
int32_t TraceUncutTreeApply(CProgressMonitor* monitor, double h, const MILLTOOL_t* tool,
                            const TRACELISTNODE_t* boundaries, POINTPROJECTOR_t* projector,
                            RING_t* positions, TRACENEST_t** forest) {
  if (forest == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(TraceListForEach(*forest, [&](TRACENEST_t* node) -> int32_t {
    if (node->trace != nullptr) {
      TRACE_t* rebuilt = nullptr;
      ERR_PASS(TraceUncutApplyLinksToTrace(monitor, h, tool, boundaries, projector, positions, &node->trace,
                                           &rebuilt));
      if (rebuilt != nullptr) {
        RingFree(&node->trace);
        node->trace = rebuilt;
      }
    }
    ERR_PASS(TraceUncutTreeApply(monitor, h, tool, boundaries, projector, positions, &node->children));
    return 0;
  }));
  return 0;
}

// Turns the links that the levels do not take as excursions into passes of their own. All
// attachments are taken off each level and freed, so the level traces hold no links after this
// call.
int32_t TraceUncutCollectPasses(CProgressMonitor* monitor, const MILLTOOL_t* tool, const TRACELISTNODE_t* boundaries,
                                POINTPROJECTOR_t* projector, RING_t* positions, TRACELISTNODE_t* levels,
                                TRACELISTNODE_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TraceListPtr passes;
  ERR_PASS(TraceListForEach(levels, [&](TRACELISTNODE_t* levelNode) -> int32_t {
    TRACE_t* level = levelNode->trace;
    if (!HoldsLinks(level)) return 0;
    int32_t orientation = 0;
    ERR_PASS(TraceGetOrientation(level, &orientation));
    TakenLinks taken;
    while (level->attachments != nullptr) {
      TRACEATTACH_t* attachment = nullptr;
      BsListPopFirst(&level->attachments, &attachment);
      taken.attachments.push_back(attachment);
    }
    for (TRACEATTACH_t* attachment : taken.attachments) {
      TRACELINK_t* link = AttachedLink(attachment);
      if (link == nullptr || link->used != 0) continue;
      int32_t side = 0;
      ERR_PASS(PieceSide(link, level, &side));
      // The opposite choice to SelectLink: inside pieces for a counter-clockwise level, outside
      // ones for a clockwise level. Pieces on the trace itself belong to neither.
      if (!((orientation == 1 && side == 1) || (orientation == -1 && side == 0))) continue;
      TracePtr path;
      ERR_PASS(TraceUncutDepthPath(monitor, tool, boundaries, projector, positions, link->piece, nullptr,
                                   OwnedOut(path)));
      if (path != nullptr) ERR_PASS(OwnedTraceListAppend(&path, &passes));
    }
    return 0;
  }));
  TRACELISTNODE_t* list = passes.release();
  // The status is looked at only after the list has been joined to *out. A failed simplification
  // thus still leaves the passes with the caller instead of losing them.
  const int32_t status = TraceListSimplify(0.5 * ChordTolerance(), nullptr, nullptr, &list);
  BsListConcat(list, out);
  ERR_PASS(status);
  return 0;
}

// Turns the branches that met no level into passes at depth. Mode 0 takes those outside the nested
// boundaries and mode 1 those inside or on them. The records keep their pieces, as only the
// computed paths are handed out.
int32_t TraceUncutLevelRegions(CProgressMonitor* monitor, int32_t mode, double h, const MILLTOOL_t* tool,
                               const TRACELISTNODE_t* boundaries, POINTPROJECTOR_t* projector,
                               RING_t* positions, const ARRAY_t* freeBranches, TRACELISTNODE_t** out) {
  if (freeBranches == nullptr || freeBranches->count == 0) return 0;
  if (out == nullptr || !IsLinkArray(freeBranches)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ZLEVEL_t* made = nullptr;
  ERR_PASS(TahLevelCreate(0.0, &made));
  std::unique_ptr<ZLEVEL_t, void (*)(ZLEVEL_t*)> level(made, [](ZLEVEL_t* doomed) { TahLevelListFree(&doomed); });
  // The level gets copies of the boundaries, because building and orienting the nest changes what
  // it holds and freeing the level at the end would take the caller's traces along.
  if (boundaries != nullptr) ERR_PASS(TraceListCopy(const_cast<TRACELISTNODE_t*>(boundaries), &level->boundaries));
  ERR_PASS(TahLevelNestFromBoundaries(level.get()));
  ERR_PASS(TraceNestBuild(&level->nest));
  ERR_PASS(TraceNestOrient(level->nest));
  const DepthSetup setup{monitor, tool, boundaries, projector, positions};
  const auto* records = static_cast<const TRACELINK_t*>(freeBranches->data);
  for (int32_t i = 0; i < freeBranches->count; ++i) {
    const TRACE_t* piece = records[i].piece;
    if (piece == nullptr || piece->first == nullptr) continue;
    POINT3_t middle{};
    // The branch met no level, so a single point in its middle is used to place the whole of it.
    ERR_PASS(TraceGetMidSegmentPoint(piece, &middle));
    int32_t where = 0;
    ERR_PASS(TraceNestLocatePoint(&middle, level->nest, &where));
    if (!((mode == 0 && where == 0) || (mode == 1 && where != 0))) continue;
    TracePtr path;
    ERR_PASS(TraceUncutDepthPath(setup.monitor, tool, boundaries, projector, positions, piece, nullptr,
                                 OwnedOut(path)));
    if (path == nullptr) continue;
    double lowest = DBL_MAX;
    ERR_PASS(LowestZ(path.get(), &lowest));
    // A path that touches or goes below h at any vertex is left out as a whole, not cut off at
    // that height.
    if (lowest <= h) continue;
    // The head is written back before the status is checked, so that *out is valid on a failure
    // too. The path is released only after the append has succeeded, and until then its holder
    // frees it.
    TRACELISTNODE_t* list = *out;
    const int32_t status = TraceListAppendTrace(path.get(), &list);
    *out = list;
    ERR_PASS(status);
    (void)path.release();
  }
  return 0;
}

// ---- Lens residue of a tool with a recess ----------------------------------

namespace {

// Pieces are joined into faces within this.
constexpr double kLensJoinTol = 1e-6;
// Smallest lens face area, and the smallest recess and inner radius.
constexpr double kMinLensArea = 1e-6;
constexpr double kMinRecess = 1e-6;
// Gaps of clipped faces below this are closed.
constexpr double kFaceGap = 1e-5;
constexpr double kTwoPi = 6.283185307179586;

// A closed circle polygon of radius r about centre, at the centre's z.
[[nodiscard]] int32_t CirclePolygon(const POINT3_t& centre, double r, ARRAY_t* points, TracePtr* circle) {
  (void)ArrayClear(points);
  // The array is scratch space shared by many calls and holds only this circle's samples
  // afterwards. If the samples do not end where they began, the first one is added again, because
  // the cutting and area steps need a closed loop.
  ERR_PASS(CvArcTessellate(ChordTolerance(), &centre, r, 0.0, kTwoPi, points));
  const auto* samples = static_cast<const POINT3_t*>(points->data);
  TracePtr made;
  for (int32_t i = 0; i < points->count; ++i) ERR_PASS(TraceAppendPoint(&samples[i], OwnedOut(made)));
  if (made != nullptr && TraceIsClosed(made.get()) == 0) ERR_PASS(TraceAppendPoint(&samples[0], OwnedOut(made)));
  *circle = std::move(made);
  return 0;
}

// Area of a loop; 0 for one that is not closed in XY.
double LoopArea(const TRACE_t* trace) {
  double area = 0.0;
  if (TraceArea(trace, &area) < 0) return 0.0;
  return area;
}

void SetAllFlags(TRACE_t* trace, int32_t flags) {
  TraceForEachVertex(trace, [flags](TRACEVERTEX_t& vertex) { vertex.flags = flags; });
}

[[nodiscard]] int32_t TurnTo(int32_t want, TRACE_t* trace) {
  int32_t orientation = 0;
  ERR_PASS(TraceGetOrientation(trace, &orientation));
  if (orientation == -want) RingReverse(trace);
  return 0;
}

[[nodiscard]] int32_t AppendCopy(const TRACE_t* trace, int32_t flags, TraceListPtr* list) {
  TracePtr copy;
  ERR_PASS(TraceCopy(trace, OwnedOut(copy)));
  if (flags >= 0) SetAllFlags(copy.get(), flags);
  ERR_PASS(OwnedTraceListAppend(&copy, list));
  return 0;
}

// Cuts the loops at their crossings and joins the pieces into faces. The raw head may change in
// both steps.
[[nodiscard]] int32_t SplitAndJoin(int32_t mode, TraceListPtr* list) {
  TRACELISTNODE_t* pieces = list->release();
  int32_t status = TraceListSplitAtCrossings(&pieces);
  if (status >= 0) status = TraceGraphJoinTraces(kLensJoinTol, mode, &pieces);
  // The list goes back to its holder before the status is passed on, so a failure does not lose
  // the pieces.
  list->reset(pieces);
  ERR_PASS(status);
  return 0;
}

void CollectLeaves(TRACENEST_t* forest, std::vector<TRACENEST_t*>* leaves) {
  TraceListForEach(forest, [&](TRACENEST_t* node) {
    if (node->children == nullptr) {
      leaves->push_back(node);
    } else {
      CollectLeaves(node->children, leaves);
    }
  });
}

}  // namespace

// Finds the area common to two circles of radius b around neighbouring points, as a clockwise
// loop. Both circles are drawn at the first point's height, so that they can cross. *lens null
// with status 0 means that there is none.
int32_t TraceUncutVertexLens(const POINT3_t* pointA, const POINT3_t* pointB, double b, ARRAY_t* points,
                             TRACE_t** lens) {
  if (pointA == nullptr || pointB == nullptr || points == nullptr || lens == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *lens = nullptr;
  if (DistanceXY(*pointA, *pointB) > 2.0 * b) return 0;
  TracePtr circleA, circleB;
  ERR_PASS(CirclePolygon(*pointA, b, points, &circleA));
  ERR_PASS(CirclePolygon({pointB->x, pointB->y, pointA->z}, b, points, &circleB));
  const double circleArea = LoopArea(circleA.get());
  TraceListPtr faces;
  ERR_PASS(OwnedTraceListAppend(&circleA, &faces));
  ERR_PASS(OwnedTraceListAppend(&circleB, &faces));
  ERR_PASS(SplitAndJoin(1, &faces));
  // The lens is the face inside both circles: the smallest face alone is a
  // crescent when the circles overlap by more than half, and a whole circle
  // when their polygons do not cross (vertices 2b apart).
  TRACELISTNODE_t* smallest = nullptr;
  double smallestArea = DBL_MAX;
  ERR_PASS(TraceListForEach(faces.get(), [&](TRACELISTNODE_t* node) -> int32_t {
    const double area = LoopArea(node->trace);
    // The upper bound sorts out a whole circle, which turns up as a face when the two polygons do
    // not cross. The lower bound sorts out slivers from nearly touching polygon edges.
    if (!(area > kMinLensArea && area < smallestArea && area < circleArea - kMinLensArea)) return 0;
    POINT3_t inner{};
    int32_t found = 0;
    ERR_PASS(TraceFindInsidePoint(0.0, node->trace, &inner, &found));
    // A crescent also passes the area test but lies outside one of the circles. With b = 5 and
    // centres 4 apart, only the lens has its inner point within 5 of both.
    if (found == 0 || DistanceXY(inner, *pointA) > b || DistanceXY(inner, *pointB) > b) return 0;
    smallestArea = area;
    smallest = node;
    return 0;
  }));
  if (smallest == nullptr) return 0;
  // Taken out of the face list, so that the list's release leaves it alone, and then turned
  // clockwise. In the cap lists this sets it apart from the capsule, which is turned
  // counter-clockwise.
  TracePtr taken(smallest->trace);
  smallest->trace = nullptr;
  ERR_PASS(TurnTo(-1, taken.get()));
  *lens = taken.release();
  return 0;
}

// Describes what a ring-shaped cut covers along one segment: first the capsule of radius a around
// the segment, then, if the ends are close enough, the lens of radius b that stays uncovered. The
// order matters, as the functions below take the first cap as covered and the second as the
// exception.
int32_t TraceUncutSegmentCapsule(const POINT3_t* pointA, const POINT3_t* pointB, double a, double b, ARRAY_t* points,
                                 TRACELISTNODE_t** caps) {
  if (pointA == nullptr || pointB == nullptr || points == nullptr || caps == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double distance = DistanceXY(*pointA, *pointB);
  if (distance < kMinPieceLength) return 0;
  // The segment is given as a there-and-back loop A, B, A. Its offset to one side then goes all
  // the way round, with both ends included.
  TracePtr there;
  ERR_PASS(TraceAppendPoint(pointA, OwnedOut(there)));
  ERR_PASS(TraceAppendPoint(pointB, OwnedOut(there)));
  ERR_PASS(TraceAppendPoint(pointA, OwnedOut(there)));
  const double chord = ChordTolerance();
  TraceListPtr capsule;
  ERR_PASS(TraceOffsetTrace(TRACEOFFSET_LEFT, a, chord, &chord, there.get(), OwnedOut(capsule), nullptr));
  ERR_PASS(TraceListForEach(capsule.get(), [](TRACELISTNODE_t* node) -> int32_t {
    ERR_PASS(TurnTo(1, node->trace));
    return 0;
  }));
  // Ends more than 2b apart have no common area, as the inner circle at one end no longer overlaps
  // that at the other. The small margin also spares the case where they merely touch.
  if (distance <= 2.0 * b - kMinPieceLength) {
    TracePtr lens;
    ERR_PASS(TraceUncutVertexLens(pointA, pointB, b, points, OwnedOut(lens)));
    if (lens != nullptr) ERR_PASS(OwnedTraceListAppend(&lens, &capsule));
  }
  BsListConcat(capsule.release(), caps);
  return 0;
}

// A point counts as cut when it is in the capsule and not in the lens. With a single cap in the
// list, the capsule alone decides.
int32_t TraceUncutPointInFirstCap(const POINT3_t* point, const TRACELISTNODE_t* caps, int32_t* inside) {
  if (point == nullptr || caps == nullptr || inside == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *inside = 0;
  int32_t location = 0;
  ERR_PASS(TracePointInside(point, caps->trace, &location));
  if (location == 0) return 0;
  const TRACELISTNODE_t* second = BsListNext(caps);
  if (second != caps) {
    ERR_PASS(TracePointInside(point, second->trace, &location));
    if (location != 0) return 0;
  }
  *inside = 1;
  return 0;
}

// Cuts a region by the caps and keeps the faces that remain as residue. Copies of all outlines are
// split together, so the faces may lie anywhere; size and an inner point then decide which of them
// belong to the result.
int32_t TraceUncutClipRegionByCaps(TRACENEST_t* region, const TRACELISTNODE_t* caps, TRACELISTNODE_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (region == nullptr || region->trace == nullptr || caps == nullptr) return 0;
  SetAllFlags(region->trace, 1);
  const double regionArea = LoopArea(region->trace);
  const TRACELISTNODE_t* secondCap = BsListNext(caps) != caps ? BsListNext(caps) : nullptr;
  const double secondArea = secondCap != nullptr ? LoopArea(secondCap->trace) : 0.0;
  TraceListPtr pieces;
  ERR_PASS(AppendCopy(region->trace, 2, &pieces));
  ERR_PASS(TraceListForEach(const_cast<TRACELISTNODE_t*>(caps), [&](TRACELISTNODE_t* cap) -> int32_t {
    ERR_PASS(AppendCopy(cap->trace, 2, &pieces));
    return 0;
  }));
  ERR_PASS(SplitAndJoin(0, &pieces));
  const double chord = ChordTolerance();
  const double minArea = chord * chord;
  TraceListPtr kept;
  while (pieces != nullptr) {
    TraceListPtr face = OwnedTraceListPopFirst(&pieces);
    TRACE_t* loop = face->trace;
    if (loop == nullptr) continue;
    // Joined faces can have needless vertices and a small open gap. Both are repaired before the
    // closed test, which would otherwise reject a face that is open by less than 1e-5.
    ERR_PASS(TraceSimplify(chord, nullptr, nullptr, loop));
    ERR_PASS(TraceCloseGap(kFaceGap, loop));
    if (TraceIsClosed(loop) == 0) continue;
    const double area = LoopArea(loop);
    // A face larger than the region, or than the lens when there is one, cannot be a part of it.
    // This sorts out outer faces cheaply before the inner point is searched.
    if (area < minArea || area > regionArea + 1e-6 || (secondCap != nullptr && area > minArea + secondArea)) continue;
    POINT3_t inner{};
    int32_t found = 0;
    ERR_PASS(TraceFindInsidePoint(chord, loop, &inner, &found));
    if (found == 0) continue;
    int32_t location = 0;
    ERR_PASS(TracePointInside(&inner, region->trace, &location));
    if (location == 0) continue;
    // With a lens, the face must lie in the region and in the lens as well, since outside the lens
    // the capsule has been cut.
    if (secondCap != nullptr) {
      ERR_PASS(TracePointInside(&inner, secondCap->trace, &location));
      if (location == 0) continue;
    }
    OwnedTraceListConcat(&face, &kept);
  }
  OwnedTraceListHandOver(&kept, out);
  return 0;
}

// Takes away from the regions what the tool cuts along each segment of a trace. The list is
// replaced segment by segment, so each step works on what the one before has left, and the loop
// ends early when nothing remains.
int32_t TraceUncutClipByCapsules(double a, double b, ARRAY_t* points, const TRACE_t* trace,
                                 TRACELISTNODE_t** regions) {
  if (trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (regions == nullptr || points == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const std::vector<POINT3_t> vertices = [&] {
    std::vector<POINT3_t> made;
    TraceForEachVertex(trace, [&](const TRACEVERTEX_t& vertex) { made.push_back(TraceVertexPoint(&vertex)); });
    return made;
  }();
  for (size_t i = 1; i < vertices.size() && *regions != nullptr; ++i) {
    TraceListPtr caps;
    TRACELISTNODE_t* capList = nullptr;
    // The inner radius is made a little larger than b, so that a region bounded by the lens of
    // radius b itself does not run exactly along the cap's edge.
    ERR_PASS(TraceUncutSegmentCapsule(&vertices[i - 1], &vertices[i], a, b + 1e-6, points, &capList));
    caps.reset(capList);
    if (caps == nullptr) continue;
    // A region whose box lies apart from every cap's neither crosses a cap
    // nor lies inside the first: it stays without the tests
    // (traceuncutlens_bench).
    BOX_t capsBox{DBL_MAX, DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX, -DBL_MAX};
    TraceListForEach(caps.get(), [&](TRACELISTNODE_t* cap) {
      BOX_t box{};
      TraceGetBox(cap->trace, &box);
      capsBox = {std::min(capsBox.minX, box.minX), std::min(capsBox.minY, box.minY), std::min(capsBox.minZ, box.minZ),
                 std::max(capsBox.maxX, box.maxX), std::max(capsBox.maxY, box.maxY), std::max(capsBox.maxZ, box.maxZ)};
    });
    // From here to the end of the segment's turn the regions belong to this function. A failure in
    // between frees them and leaves *regions null.
    TraceListPtr current(*regions);
    *regions = nullptr;
    TraceListPtr result;
    const int32_t count = TraceListCount(current.get());
    for (int32_t k = 0; k < count; ++k) {
      TraceListPtr region = OwnedTraceListPopFirst(&current);
      BOX_t regionBox{};
      TraceGetBox(region->trace, &regionBox);
      constexpr double kBoxSlack = 1e-6;
      if (regionBox.minX > capsBox.maxX + kBoxSlack || regionBox.maxX < capsBox.minX - kBoxSlack ||
          regionBox.minY > capsBox.maxY + kBoxSlack || regionBox.maxY < capsBox.minY - kBoxSlack) {
        OwnedTraceListConcat(&region, &result);
        continue;
      }
      int32_t crosses = 0;
      TraceListForEach(caps.get(), [&](TRACELISTNODE_t* cap) {
        int32_t hit = 0;
        if (crosses == 0 && TraceCrossesTrace(0.0, cap->trace, region->trace, &hit) >= 0) crosses = hit;
      });
      if (crosses != 0) {
        // A node on the stack that just borrows the trace, as the clip function expects a nest
        // node. The region holder still owns the trace and frees it after the faces have been
        // taken.
        TRACENEST_t regionNode{};
        regionNode.trace = region->trace;
        TRACELISTNODE_t* clipped = nullptr;
        const int32_t status = TraceUncutClipRegionByCaps(&regionNode, caps.get(), &clipped);
        TraceListPtr clippedHolder(clipped);
        ERR_PASS(status);
        OwnedTraceListConcat(&clippedHolder, &result);
        continue;
      }
      // Without a crossing the region lies wholly on one side of each cap, so one point of its
      // outline is enough. If that point is cut, the region is left out of the result and freed
      // with its holder.
      POINT3_t middle{};
      ERR_PASS(TraceGetEnds(2, region->trace, &middle, nullptr));
      int32_t inside = 0;
      ERR_PASS(TraceUncutPointInFirstCap(&middle, caps.get(), &inside));
      if (inside == 0) OwnedTraceListConcat(&region, &result);
    }
    *regions = result.release();
  }
  return 0;
}

// Replaces overlapping loops by their outer outlines. They are cut against each other and joined
// into faces, and those lying inside another are removed. Lists of fewer than two loops are left
// as they are.
int32_t TraceUncutUnionLoops(TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (TraceListCount(*list) < 2) return 0;
  TraceListPtr loops(*list);
  *list = nullptr;
  ERR_PASS(SplitAndJoin(0, &loops));
  const double minSide = 0.1 * ChordTolerance();
  TraceListPtr kept;
  while (loops != nullptr) {
    TraceListPtr node = OwnedTraceListPopFirst(&loops);
    // A closed loop repeats its first vertex at the end, so a triangle A, B, C, A has four.
    // Anything with fewer encloses no area.
    if (node->trace == nullptr || TraceIsClosed(node->trace) == 0 || RingCount(node->trace) < 4) continue;
    if (LoopArea(node->trace) <= minSide * minSide) continue;
    OwnedTraceListConcat(&node, &kept);
  }
  // Keep the loops that lie inside no other.
  std::vector<TRACELISTNODE_t*> nodes;
  TraceListForEach(kept.get(), [&](TRACELISTNODE_t* node) { nodes.push_back(node); });
  std::vector<bool> nested(nodes.size(), false);
  // A loop can only lie inside another whose box holds its box: the box test
  // spares most containment tests (traceuncutlens_bench).
  std::vector<BOX_t> boxes(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) TraceGetBox(nodes[i]->trace, &boxes[i]);
  const auto boxHolds = [&](size_t outer, size_t inner) {
    constexpr double kSlack = 1e-6;
    return boxes[inner].minX >= boxes[outer].minX - kSlack && boxes[inner].maxX <= boxes[outer].maxX + kSlack &&
           boxes[inner].minY >= boxes[outer].minY - kSlack && boxes[inner].maxY <= boxes[outer].maxY + kSlack;
  };
  for (size_t i = 0; i < nodes.size(); ++i) {
    for (size_t j = 0; j < nodes.size() && !nested[i]; ++j) {
      if (i == j || !boxHolds(j, i)) continue;
      int32_t inside = 0;
      ERR_PASS(TraceNestTraceInTrace(nodes[i]->trace, nodes[j]->trace, &inside));
      // Of two equal loops the later one goes.
      if (inside == 1 || (inside == -1 && j < i)) nested[i] = true;
    }
  }
  TRACELISTNODE_t* head = kept.release();
  TraceListPtr result;
  // The loops are taken out of the list only after all containment tests, since these read nested
  // loops too. Each node is held by itself here, and a nested one is freed at the end of its turn.
  for (size_t i = 0; i < nodes.size(); ++i) {
    BsListRemove(nodes[i], &head);
    TraceListPtr node(nodes[i]);
    if (!nested[i]) OwnedTraceListConcat(&node, &result);
  }
  *list = result.release();
  return 0;
}

// Collects the spots a recessed tool leaves along one pass. Each pair of neighbouring vertices up
// to 2b apart can leave a lens; the lenses are united and then reduced by what the tool cuts on
// all segments of the same pass.
int32_t TraceUncutTraceLenses(const TRACE_t* trace, double a, double b, TRACELISTNODE_t** out) {
  if (trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ArrayPtr points;
  ERR_PASS(ArrayCreate(sizeof(POINT3_t), 50, 50, OwnedOut(points)));
  std::vector<POINT3_t> vertices;
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& vertex) { vertices.push_back(TraceVertexPoint(&vertex)); });
  TraceListPtr lenses;
  for (size_t i = 1; i < vertices.size(); ++i) {
    // Inner circles farther apart than this do not overlap and leave nothing common. The test
    // spares the tessellation of both circles.
    if (DistanceXY(vertices[i - 1], vertices[i]) > 2.0 * b) continue;
    TracePtr lens;
    ERR_PASS(TraceUncutVertexLens(&vertices[i - 1], &vertices[i], b, points.get(), OwnedOut(lens)));
    if (lens == nullptr) continue;
    ERR_PASS(OwnedTraceListAppend(&lens, &lenses));
  }
  if (lenses == nullptr) return 0;
  // One union of all lenses gives the loops of the union taken one by one,
  // without splitting the growing union again for every lens
  // (traceuncutvcarve_bench).
  ERR_PASS(TraceUncutUnionLoops(OwnedOut(lenses)));
  ERR_PASS(TraceUncutClipByCapsules(a, b, points.get(), trace, OwnedOut(lenses)));
  OwnedTraceListHandOver(&lenses, out);
  return 0;
}

int32_t TraceUncutCollectLeafNodes(TRACENEST_t* forest, PTRARRAY_t* leaves) {
  if (leaves == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  std::vector<TRACENEST_t*> found;
  CollectLeaves(forest, &found);
  for (TRACENEST_t* leaf : found) ERR_PASS(PtrArrayAppend(leaf, leaves));
  return 0;
}

int32_t TraceUncutFindParentNode(TRACENEST_t* forest, const TRACENEST_t* node, TRACENEST_t** parent) {
  if (parent == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *parent = nullptr;
  TraceListForEach(forest, [&](TRACENEST_t* candidate) {
    if (*parent != nullptr) return;
    if (candidate->children == node) {
      *parent = candidate;
      return;
    }
    (void)TraceUncutFindParentNode(candidate->children, node, parent);
  });
  return 0;
}

// Collects the residue of all pass chains in the forest, from the leaf passes outward. Tools
// without a recess, or with one that leaves no inner radius, give no residue and no error.
int32_t TraceUncutTreeLensResidue(TRACENEST_t* forest, const MILLTOOL_t* tool, TRACELISTNODE_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (tool == nullptr || tool->recessFlag == 0 || tool->recessSize <= kMinRecess) return 0;
  // The ring between b and a is what cuts. A tool of radius 5 with a recess of 3 cuts from radius
  // 2 outward, and material within 2 of its centre can stay.
  const double a = MToolGetEffectiveRadius(tool);
  const double b = a - tool->recessSize;
  if (b <= kMinRecess) return 0;
  PtrArrayPtr leaves;
  ERR_PASS(PtrArrayCreate(10, 10, OwnedOut(leaves)));
  ERR_PASS(TraceUncutCollectLeafNodes(forest, leaves.get()));
  ArrayPtr points;
  ERR_PASS(ArrayCreate(sizeof(POINT3_t), 50, 50, OwnedOut(points)));
  TraceListPtr residue;
  // Every leaf contributes its residue; the walk up ends at the top.
  for (int32_t i = 0; i < leaves->count; ++i) {
    auto* leaf = static_cast<TRACENEST_t*>(leaves->items[i]);
    TraceListPtr region;
    // What a pass leaves may be cut by the next pass further out. The region collected so far is
    // therefore clipped by the parent's segments before the walk moves to the parent, whose own
    // lenses are then added.
    for (TRACENEST_t* node = leaf; node != nullptr && node->trace != nullptr;) {
      TRACELISTNODE_t* lenses = nullptr;
      ERR_PASS(TraceUncutTraceLenses(node->trace, a, b, &lenses));
      TraceListPtr held(lenses);
      OwnedTraceListConcat(&held, &region);
      TRACENEST_t* parent = nullptr;
      ERR_PASS(TraceUncutFindParentNode(forest, node, &parent));
      // At the top there is no further pass that could cut the rest, so the region goes into the
      // result.
      if (parent == nullptr || parent->trace == nullptr) {
        OwnedTraceListConcat(&region, &residue);
        break;
      }
      ERR_PASS(TraceUncutClipByCapsules(a, b, points.get(), parent->trace, OwnedOut(region)));
      if (region == nullptr) break;
      node = parent;
    }
  }
  OwnedTraceListHandOver(&residue, out);
  return 0;
}

// ---- Cutter compensation lead-ins ------------------------------------------

namespace {

// Compensation codes of the link into a boundary pass, by cut side.
constexpr int32_t kCompensationLeft = 203;
constexpr int32_t kCompensationRight = 204;
// Tangents shorter than this are not normalised.
constexpr double kMinTangent = 1e-6;

// *conflicts = 1 when the lead-in from start to point q (tested from the
// pass start outward) comes closer than distance (the start's own distance
// to the walls) to a boundary, or crosses one.
[[nodiscard]] int32_t LeadInConflicts(double distance, const POINT3_t& start, const POINT3_t& q,
                                      const TRACELISTNODE_t* boundaries, int32_t* conflicts) {
  TRACE_t* outward = nullptr;
  ERR_PASS(TraceAppendPoint(&start, &outward));
  TracePtr held(outward);
  ERR_PASS(TraceAppendPoint(&q, &outward));
  *conflicts = 0;
  const TRACELISTNODE_t* node = boundaries;
  do {
    if (node->trace != nullptr && TraceProfileConflicts(distance, outward, node->trace) != 0) {
      *conflicts = 1;
      return 0;
    }
    node = BsListNext(node);
  } while (node != boundaries);
  return 0;
}

// Puts a short straight move in front of a group whose last trace is a feed-factor cut. It comes
// in at a right angle to the start of the pass, from half the distance to the nearest wall.
[[nodiscard]] int32_t InsertLeadIn(const TRACELISTNODE_t* boundaries, double* half, TRACEGROUP_t* group) {
  const TRACELISTNODE_t* last = BsListPrev(group->traces);
  if (last->trace == nullptr || last->trace->attribute != CLS_MOTION_FEEDFACTOR_CUT) return 0;
  POINT3_t start{};
  POINT3_t tangent{};
  ERR_PASS(TraceGetEnds(0, last->trace, &start, &tangent));
  double nearest = DBL_MAX;
  const TRACELISTNODE_t* node = boundaries;
  do {
    if (node->trace != nullptr) {
      double distance = 1e10;
      TraceClosestPointXY(&start, node->trace, nullptr, &distance, nullptr, nullptr, nullptr, nullptr, nullptr);
      nearest = std::min(nearest, distance);
    }
    node = BsListNext(node);
  } while (node != boundaries);
  // The length is replaced only when a boundary was found to measure from. Otherwise the value
  // from the group before is used again.
  if (nearest != DBL_MAX) *half = nearest / 2.0;
  tangent.z = 0.0;
  const double length = std::hypot(tangent.x, tangent.y);
  if (length > kMinTangent) tangent = {tangent.x / length, tangent.y / length, 0.0};
  const POINT3_t left{-tangent.y, tangent.x, 0.0};
  // The left side is tried first and then the right. For a start at (10, 0), a tangent (1, 0) and
  // a nearest wall 4 away, the candidates are (10, 2) and (10, -2). If both conflict, the group
  // stays without a lead-in, which is no error.
  for (const double sign : {1.0, -1.0}) {
    const POINT3_t q{start.x + sign * *half * left.x, start.y + sign * *half * left.y, start.z};
    int32_t conflicts = 0;
    ERR_PASS(LeadInConflicts(nearest, start, q, boundaries, &conflicts));
    if (conflicts != 0) continue;
    TRACELISTNODE_t* link = nullptr;
    // The line runs from the side point to the start, so that the tool arrives where the pass
    // begins. The compensation stays 0 until TraceUncutMarkCompensation sets it.
    ERR_PASS(TraceListNodeCreateLine(&q, &start, &link, nullptr));
    link->tag = CLS_MOTION_CUT_TRANSITION;
    link->compensation = 0;
    (void)BsListPrepend(link, &group->traces);
    return 0;
  }
  return 0;
}

}  // namespace

int32_t TraceUncutInsertLeadInLinks(const TRACELISTNODE_t* boundaries, TRACENEST_t* forest) {
  if (forest == nullptr) ERR_RETURN(-9);
  // Without boundaries the link would have no length: controllers reject it.
  if (boundaries == nullptr) ERR_RETURN(-2);
  double half = 0.0;  // carried from group to group as the callers expect
  TRACENEST_t* region = forest;
  do {
    TRACEGROUP_t* group = region->passGroups;
    if (group != nullptr) {
      do {
        if (group->traces != nullptr) ERR_PASS(InsertLeadIn(boundaries, &half, group));
        group = BsListNext(group);
      } while (group != region->passGroups);
    }
    region = BsListNext(region);
  } while (region != forest);
  return 0;
}

// Writes the compensation code of the cut side on the link that leads into each group's cut. It
// must run after the links have been inserted, as it only marks links that are there. Sides other
// than 0 and 1 change nothing and return 0.
int32_t TraceUncutMarkCompensation(int32_t side, TRACENEST_t* forest) {
  if (forest == nullptr) ERR_RETURN(-9);
  if (side != 0 && side != 1) return 0;
  const int32_t code = side == 0 ? kCompensationLeft : kCompensationRight;
  TRACENEST_t* region = forest;
  do {
    TRACEGROUP_t* group = region->passGroups;
    if (group != nullptr) {
      do {
        TRACELISTNODE_t* previous = nullptr;
        TRACELISTNODE_t* node = group->traces;
        if (node != nullptr) {
          do {
            if (node->trace != nullptr) {
              // The link is known by its place directly before the cut, with nodes that hold no
              // trace passed over. The break ends the walk of this group after the first match, so
              // at most one link per group is marked.
              if (node->trace->attribute == CLS_MOTION_FEEDFACTOR_CUT && previous != nullptr &&
                  previous->tag == CLS_MOTION_CUT_TRANSITION) {
                previous->compensation = code;
                break;
              }
              previous = node;
            }
            node = BsListNext(node);
          } while (node != group->traces);
        }
        group = BsListNext(group);
      } while (group != region->passGroups);
    }
    region = BsListNext(region);
  } while (region != forest);
  return 0;
}

// ---- Rest machining --------------------------------------------------------

namespace {

// Radii at most this are no tool: the trace is taken as it is.
constexpr double kMinToolRadius = 1e-6;

}  // namespace

// Offsets each trace inward by the distance plus the tool's radius at that trace's height above z.
// A trace starting at 0 with z = -3 uses the radius 3 above the tip. The results are collected and
// handed out only when all traces have succeeded.
int32_t TraceUncutOffsetByToolRadius(const MILLTOOL_t* tool, double distance, double z, double tol,
                                     const double* maxSimplify, TRACELISTNODE_t* list, TRACELISTNODE_t** out) {
  if (list == nullptr) ERR_RETURN(-9);
  if (out == nullptr) ERR_RETURN(-2);
  TraceListPtr made;
  TRACELISTNODE_t* node = list;
  do {
    if (node->trace != nullptr) {
      int32_t orientation = 0;
      ERR_PASS(TraceGetOrientation(node->trace, &orientation));
      double radius = 0.0;
      ERR_PASS(MToolGetRadiusAtHeight(tool, TraceGetStartZ(node->trace) - z, &radius, 0));
      if (radius > kMinToolRadius) {
        // The inside of a counter-clockwise loop lies to its left and that of a clockwise loop to
        // its right. The list's own orientations thus need not be uniform.
        const int32_t side = orientation == 1 ? TRACEOFFSET_LEFT : TRACEOFFSET_RIGHT;
        TraceListPtr offsets;
        ERR_PASS(TraceOffsetTrace(side, distance + radius, tol, maxSimplify, node->trace, OwnedOut(offsets), nullptr));
        OwnedTraceListConcat(&offsets, &made);
      } else {
        // A copy, not the trace itself: out owns what it holds.
        TRACE_t* copy = nullptr;
        ERR_PASS(TraceCopy(node->trace, &copy));
        TracePtr heldCopy(copy);
        ERR_PASS(OwnedTraceListAppend(&heldCopy, &made));
      }
    }
    node = BsListNext(node);
  } while (node != list);
  OwnedTraceListHandOver(&made, out);
  return 0;
}

namespace {

// Vertices are flagged by origin, region outline or cleared area, before the pieces are joined. In
// the joined faces the flags then still tell which parts are walls and which parts border on cut
// material.
constexpr int32_t kRegionSideFlag = 0x1;
constexpr int32_t kClearedSideFlag = 0x2;

int32_t VertexFlags(const RINGNODE_t* node) { return static_cast<const TRACEVERTEX_t*>(node->data)->flags; }

// *rest = 0 when the trace is no rest material.
[[nodiscard]] int32_t IsRestMaterial(const TRACENEST_t* cleared, const TRACE_t* trace, bool* rest) {
  *rest = true;
  std::vector<RINGNODE_t*> nodes;
  RINGNODE_t* node = trace->first;
  if (node == nullptr) return 0;
  do {
    nodes.push_back(node);
    node = BsListNext(node);
  } while (node != trace->first);
  // A trace without any vertex from the region's outline is kept by this test. DropClearedOutlines
  // decides about those afterwards.
  if (std::none_of(nodes.begin(), nodes.end(), [](const RINGNODE_t* n) { return VertexFlags(n) & kRegionSideFlag; })) {
    return 0;
  }
  int32_t crosses = 0;
  // A face that crosses itself does not bound a clean area, so it is not taken as rest material.
  ERR_PASS(TraceSelfIntersects(trace, &crosses));
  if (crosses != 0) {
    *rest = false;
    return 0;
  }
  // Looks at each run of vertices that come only from the region's outline. With origins R, R, C,
  // C, R, R the runs start at 0 and at 4; the first is measured up to the cleared vertex 2, the
  // second up to the last vertex 5.
  for (size_t i = 0; i < nodes.size(); ++i) {
    if ((VertexFlags(nodes[i]) & kClearedSideFlag) != 0) continue;
    if (i > 0 && (VertexFlags(nodes[i - 1]) & kClearedSideFlag) == 0) continue;  // not a run's first vertex
    size_t end = i + 1;
    while (end < nodes.size() && (VertexFlags(nodes[end]) & kClearedSideFlag) == 0) ++end;
    if (end == nodes.size()) end = nodes.size() - 1;  // the run reaches the trace's end
    if (end <= i) continue;
    const POINT3_t from = TraceVertexPoint(static_cast<const TRACEVERTEX_t*>(nodes[i]->data));
    const POINT3_t to = TraceVertexPoint(static_cast<const TRACEVERTEX_t*>(nodes[end]->data));
    POINT3_t middle{};
    ERR_PASS(TraceGetMidPointBetween(trace, nodes[i], &from, nodes[end], &to, nullptr, &middle, nullptr));
    int32_t where = 0;
    // The run's half-length point stands for the whole run. If it lies strictly inside the cleared
    // area, that wall has already been cut and the trace is no rest material.
    ERR_PASS(TraceNestLocatePoint(&middle, cleared, &where));
    if (where == 1) {
      *rest = false;
      return 0;
    }
  }
  return 0;
}

}  // namespace

int32_t TraceUncutFilterRestRegions(const TRACENEST_t* cleared, TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(-2);
  if (*list == nullptr) return 0;
  // The nodes are noted before the walk because removals change the ring and may move the head.
  std::vector<TRACELISTNODE_t*> nodes;
  TRACELISTNODE_t* node = *list;
  do {
    nodes.push_back(node);
    node = BsListNext(node);
  } while (node != *list);
  for (TRACELISTNODE_t* candidate : nodes) {
    if (candidate->trace == nullptr) continue;
    bool rest = true;
    ERR_PASS(IsRestMaterial(cleared, candidate->trace, &rest));
    if (rest) continue;
    (void)BsListRemove(candidate, list);
    // The removed node is made a ring of its own, so that freeing it does not follow old links
    // into the list that stays.
    candidate->next = candidate->prev = candidate;
    TraceListFree(&candidate);
  }
  return 0;
}

namespace {

// Rest regions and passes shorter than this many chord tolerances go.
constexpr double kRestMinLengthChords = 5.0;
// The cleared area reaches this many chord tolerances beyond the reference
// tool, so that it crosses the walls it touches.
constexpr double kClearedReachChords = 3.0;
// Tapers of at most this angle count as none.
constexpr double kMinTaperAngle = 1e-6;
// Pieces and loops are joined within these.
constexpr double kRestJoinTol = 1e-13;
// The crossing array of the rest passes of one region.
constexpr int32_t kRestCrossingsCapacity = 100;
// The pass list of the reference tool: offsets inward by its radius
// (pattern 1) or the boundaries as they are (pattern 0).
constexpr int32_t kBoundaryAsPassesMode = 2;

// Frees the nodes and leaves the traces alone. It fits lists built by appending traces that
// another structure still owns.
int32_t FreeSharedList(TRACELISTNODE_t** list) { return BsListFreeAll(list); }

// A list whose nodes refer to traces owned elsewhere.
using SharedListPtr = Owned<TRACELISTNODE_t, FreeSharedList>;
using NestRefPtr = Owned<TRACENEST_t, TraceNestListRelease>;
using NestOwnedPtr = Owned<TRACENEST_t, TraceNestListFree>;

// The radius by which the tool sweeps: its radius, or where it tapers the
// radius at which the taper starts.
double EffectiveRadius(const MILLTOOL_t* tool) {
  return tool->taperAngle > 0.0 ? tool->taperBaseRadius : tool->radius;
}

// Boundaries counter-clockwise, islands clockwise, through a nest of the
// list that is released again.
[[nodiscard]] int32_t OrientByNesting(TRACELISTNODE_t* list) {
  if (list == nullptr) return 0;
  // The nest nodes refer to the list's own traces, so turning them in the nest turns them in the
  // list. Releasing the nest gives up only its nodes.
  NestRefPtr forest;
  ERR_PASS(TraceNestFromTraceList(list, OwnedOut(forest)));
  ERR_PASS(TraceNestBuild(OwnedOut(forest)));
  ERR_PASS(TraceNestOrient(forest.get()));
  return 0;
}

// Appends to *out the offsets of the trace to the right by distance: a closed
// one as it is, an open one as its there-and-back loop. Voronoi first, the
// general offset when that fails or leaves nothing.
[[nodiscard]] int32_t OffsetRightAround(double distance, double tol, const TRACE_t* trace, TraceListPtr* out) {
  TracePtr loop;
  const TRACE_t* source = trace;
  if (!TraceIsClosed(trace)) {
    ERR_PASS(ThereAndBack(trace, &loop));
    source = loop.get();
  }
  TraceListPtr made;
  if (TraceOffsetByVoronoi(TRACEOFFSET_RIGHT, distance, tol, &tol, source, OwnedOut(made)) != 0) made.reset();
  if (!made) ERR_PASS(TraceOffsetTrace(TRACEOFFSET_RIGHT, distance, tol, &tol, source, OwnedOut(made), nullptr));
  OwnedTraceListConcat(&made, out);
  return 0;
}

// The point at half the trace's length, first vertex to last.
[[nodiscard]] int32_t HalfLengthPoint(const TRACE_t* trace, POINT3_t* point) {
  const POINT3_t start = TraceVertexPoint(static_cast<const TRACEVERTEX_t*>(trace->first->data));
  RINGNODE_t* const last = BsListPrev(trace->first);
  const POINT3_t end = TraceVertexPoint(static_cast<const TRACEVERTEX_t*>(last->data));
  ERR_PASS(TraceGetMidPointBetween(trace, trace->first, &start, last, &end, nullptr, point, nullptr));
  return 0;
}

// Drops the traces whose half-length point lies outside the region (outside
// its outer loop or inside an island).
[[nodiscard]] int32_t KeepInsideRegion(const TRACENEST_t* outer, const TRACENEST_t* islands, TraceListPtr* list) {
  ERR_PASS(OwnedTraceListFilter(list, [&](TRACELISTNODE_t* node, int32_t* keep) -> int32_t {
    if (node->trace == nullptr || node->trace->first == nullptr) return 0;
    POINT3_t middle{};
    ERR_PASS(HalfLengthPoint(node->trace, &middle));
    int32_t where = 0;
    ERR_PASS(TraceNestLocatePointInRegion(&middle, outer, islands, &where));
    if (where == 0) *keep = 0;
    return 0;
  }));
  return 0;
}

// *verdict = the first non-zero TraceOffsetTraceInsideTrace of the trace
// against the first count traces of the list (0 when all are).
[[nodiscard]] int32_t InsideAnyOf(const TRACE_t* trace, const std::vector<TRACE_t*>& loops, size_t from, size_t to,
                                  int32_t* verdict) {
  *verdict = 0;
  for (size_t i = from; i < to && *verdict == 0; ++i) {
    ERR_PASS(TraceOffsetTraceInsideTrace(trace, loops[i], verdict));
  }
  return 0;
}

// 1 when an island offset (from index first on) holds the trace strictly.
[[nodiscard]] int32_t StrictlyInsideAnyOf(const TRACE_t* trace, const std::vector<TRACE_t*>& loops, size_t from,
                                          int32_t* inside) {
  *inside = 0;
  for (size_t i = from; i < loops.size(); ++i) {
    int32_t verdict = 0;
    ERR_PASS(TraceOffsetTraceInsideTrace(trace, loops[i], &verdict));
    if (verdict == 1) {
      *inside = 1;
      return 0;
    }
  }
  return 0;
}

// A snapshot of the trace addresses by index. It stays valid as long as no trace is freed,
// whatever happens to the list's links.
std::vector<TRACE_t*> TracesOf(TRACELISTNODE_t* list) {
  std::vector<TRACE_t*> traces;
  (void)TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    traces.push_back(node->trace);
    return 0;
  });
  return traces;
}

// Drops the loops lying wholly on the cleared area's edge that enclose no
// material of the regions: the cleared area's own outline beyond the walls
// (clockwise once reversed) and its holes inside islands. Kept, each would
// become a pass around a wall the reference tool has already cut.
[[nodiscard]] int32_t DropClearedOutlines(const TRACENEST_t* regions, TraceListPtr* list) {
  ERR_PASS(OwnedTraceListFilter(list, [&](TRACELISTNODE_t* node, int32_t* keep) -> int32_t {
    const TRACE_t* trace = node->trace;
    // Loops with at least one vertex from the region's outline border on uncut material and are
    // kept without further tests, as are nodes without a trace.
    if (trace == nullptr || trace->first == nullptr || TraceAnyVertexFlag(trace, kRegionSideFlag) != 0) return 0;
    int32_t orientation = 0;
    ERR_PASS(TraceGetOrientation(trace, &orientation));
    if (orientation != 1) {
      *keep = 0;
      return 0;
    }
    // All vertices of such a loop lie on the cleared area's edge. If the first one is strictly
    // inside a region, the loop surrounds an uncut remainder there; outside or on a wall it is a
    // hole in the cleared area with no material in it.
    const POINT3_t point = TraceVertexPoint(static_cast<const TRACEVERTEX_t*>(trace->first->data));
    int32_t where = 0;
    ERR_PASS(TraceNestLocatePoint(&point, regions, &where));
    if (where != 1) *keep = 0;
    return 0;
  }));
  return 0;
}

// Drops open traces, short or small ones and those of area up to
// max(TOL_CHORD^2, 1e-6).
void CleanRestLoops(TraceListPtr* list) {
  // The list is released to a raw head because each step may remove the first node. The results of
  // the steps are not used: a list that becomes empty is a normal outcome.
  const double chord = ChordTolerance();
  TRACELISTNODE_t* head = list->release();
  (void)TraceListRemoveOpen(&head);
  (void)TraceListRemoveSmall(kRestMinLengthChords * chord, chord, &head);
  (void)TraceListKeepAreaRange(std::max(chord * chord, kMinFaceArea), nullptr, &head);
  list->reset(head);
}

}  // namespace

// Makes the passes that clear one rest region. The outline and the islands are offset by their
// side flags, and only those parts are kept that lie within an outline offset, outside the island
// offsets and inside the region.
int32_t TraceUncutRestPassesOfRegion(const double* tol, double radius, double extra, TRACENEST_t* outer,
                                     TRACENEST_t* islands, TRACELISTNODE_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (outer == nullptr || outer->trace == nullptr) return 0;
  const double tolerance = tol != nullptr ? *tol : 0.0;
  TraceListPtr offsets;
  ERR_PASS(TraceOffsetBySideFlags(outer->trace, tolerance, radius, extra, OwnedOut(offsets)));
  // The outline's offsets come first in the list. This count later separates them from the island
  // offsets by index, so the order of the two steps must stay.
  const size_t outerCount = static_cast<size_t>(TraceListCount(offsets.get()));
  if (islands != nullptr) {
    ERR_PASS(TraceListForEach(islands, [&](TRACENEST_t* island) -> int32_t {
      if (island->trace == nullptr) return 0;
      TraceListPtr grown;
      ERR_PASS(TraceOffsetBySideFlags(island->trace, tolerance, radius, extra, OwnedOut(grown)));
      OwnedTraceListConcat(&grown, &offsets);
      return 0;
    }));
    const std::vector<TRACE_t*> loops = TracesOf(offsets.get());
    ArrayPtr crossings;
    ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), kRestCrossingsCapacity, kRestCrossingsCapacity, OwnedOut(crossings)));
    // Crossings with the original outlines are collected too, not only those among the offsets.
    // Pieces are then cut where an offset leaves the region, and one point of a piece can decide
    // for all of it.
    SharedListPtr sources;
    ERR_PASS(TraceListAppendTrace(outer->trace, OwnedOut(sources)));
    ERR_PASS(TraceListForEach(islands, [&](TRACENEST_t* island) -> int32_t {
      if (island->trace != nullptr) ERR_PASS(TraceListAppendTrace(island->trace, OwnedOut(sources)));
      return 0;
    }));
    ERR_PASS(TraceListCollectCrossings(offsets.get(), crossings.get()));
    ERR_PASS(TraceListsCollectCrossings(offsets.get(), sources.get(), crossings.get()));
    TraceListPtr kept;
    if (crossings->count > 0) {
      for (size_t i = 0; i < loops.size(); ++i) {
        TraceListPtr pieces;
        ERR_PASS(TraceSplitAtCrossings(crossings.get(), loops[i], OwnedOut(pieces)));
        ERR_PASS(OwnedTraceListFilter(&pieces, [&](TRACELISTNODE_t* node, int32_t* keep) -> int32_t {
          int32_t verdict = 0;
          // A piece stays when it lies in or on one of the outline's offsets and not strictly
          // inside an island's. Pieces on an offset itself have a non-zero verdict and so pass the
          // first test.
          ERR_PASS(InsideAnyOf(node->trace, loops, 0, outerCount, &verdict));
          int32_t inIsland = 0;
          if (verdict != 0) ERR_PASS(StrictlyInsideAnyOf(node->trace, loops, outerCount, &inIsland));
          *keep = verdict != 0 && inIsland == 0 ? 1 : 0;
          return 0;
        }));
        OwnedTraceListConcat(&pieces, &kept);
      }
      ERR_PASS(KeepInsideRegion(outer, islands, &kept));
      if (kept) ERR_PASS(TraceGraphJoinTraces(kRestJoinTol, 1, OwnedOut(kept)));
    } else {
      // Every verdict is taken before a loop goes: the tests read them all.
      size_t index = 0;
      // Without crossings whole loops are judged. An outline offset goes when it lies inside an
      // island offset, and an island offset stays only when it lies strictly inside some outline
      // offset.
      ERR_PASS(OwnedTraceListFilter(&offsets, [&](TRACELISTNODE_t* node, int32_t* keep) -> int32_t {
        const size_t at = index++;
        int32_t inside = 0;
        if (at < outerCount) {
          ERR_PASS(StrictlyInsideAnyOf(node->trace, loops, outerCount, &inside));
          *keep = inside == 0 ? 1 : 0;
          return 0;
        }
        for (size_t k = 0; k < outerCount && inside == 0; ++k) {
          int32_t verdict = 0;
          ERR_PASS(TraceOffsetTraceInsideTrace(node->trace, loops[k], &verdict));
          if (verdict == 1) inside = 1;
        }
        *keep = inside;
        return 0;
      }));
      ERR_PASS(KeepInsideRegion(outer, islands, &offsets));
      kept = std::move(offsets);
    }
    offsets = std::move(kept);
  }
  CleanRestLoops(&offsets);
  OwnedTraceListHandOver(&offsets, out);
  return 0;
}

// Replaces rest regions by the passes that clear them. The list is nested and split into regions
// with their islands, and each region is offset on its own. The old list is freed only when all
// regions have succeeded.
int32_t TraceUncutRestPassesOfList(const double* tol, double radius, double extra, TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*list == nullptr) return 0;
  NestRefPtr regions;
  ERR_PASS(TraceNestFromTraceList(*list, OwnedOut(regions)));
  ERR_PASS(TraceNestBuild(OwnedOut(regions)));
  ERR_PASS(TraceNestOrient(regions.get()));
  ERR_PASS(TraceNestToRegions(OwnedOut(regions)));
  // A failing region leaves the rest regions in place: as passes they
  // would run the tool along the material's outline.
  TraceListPtr passes;
  ERR_PASS(TraceListForEach(regions.get(), [&](TRACENEST_t* region) -> int32_t {
    ERR_PASS(TraceUncutRestPassesOfRegion(tol, radius, extra, region, region->children, OwnedOut(passes)));
    return 0;
  }));
  // The nest refers to the traces of *list, so it has to be released before they are freed.
  regions.reset();
  TraceListFree(list);
  *list = passes.release();
  return 0;
}

// Finds the areas a larger reference tool could not clear. Its passes are computed, grown by its
// radius into the cleared area, and taken away from the regions by cutting, joining and filtering.
// The traces of the given regions are moved to z and oriented in the process.
int32_t TraceUncutRestRegionLoops(double z, int32_t pattern, const MILLTOOL_t* referenceTool, const double* tol,
                                  TRACENEST_t* regions, TRACELISTNODE_t** out) {
  if (regions == nullptr || referenceTool == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (out == nullptr || tol == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double chord = ChordTolerance();
  const double referenceRadius = EffectiveRadius(referenceTool);

  TraceListPtr passes;
  const int32_t mode = pattern == 1 ? TAHOFFSET_INSIDE : kBoundaryAsPassesMode;
  ERR_PASS(TahCutPatternOffsets(mode, z, *tol, referenceRadius, *tol, 0.0, nullptr, referenceTool, regions, nullptr,
                                OwnedOut(passes)));
  // Without passes the reference tool never entered the regions: they are
  // rest material whole (the cleared area stays empty).
  ERR_PASS(OrientByNesting(passes.get()));

  // The cleared area: every pass grown by the reference tool, a little more.
  const double margin = std::max(referenceRadius, kClearedReachChords * chord);
  TraceListPtr cleared;
  ERR_PASS(TraceListForEach(passes.get(), [&](TRACELISTNODE_t* node) -> int32_t {
    if (node->trace != nullptr) {
      ERR_PASS(OffsetRightAround(kClearedReachChords * chord + margin, *tol, node->trace, &cleared));
    }
    return 0;
  }));
  passes.reset();
  // First brought to the usual orientation and then reversed, so that the cleared area's outlines
  // run clockwise and its holes counter-clockwise. In the joining step it then acts as something
  // taken out of the regions.
  ERR_PASS(OrientByNesting(cleared.get()));
  (void)TraceListForEach(cleared.get(), [](TRACELISTNODE_t* node) -> int32_t {
    RingReverse(node->trace);
    return 0;
  });

  // The region loops at the level height, oriented, copied.
  TraceListPtr rest;
  {
    // This list refers to the regions' own traces, so the height and the orientation set here
    // remain in the caller's regions. Only the copy made at the end is cut up.
    SharedListPtr shared;
    ERR_PASS(TraceNestListTraces(regions, OwnedOut(shared)));
    TraceListSetZ(z, shared.get());
    ERR_PASS(OrientByNesting(shared.get()));
    if (shared) ERR_PASS(TraceListCopy(shared.get(), OwnedOut(rest)));
  }

  NestOwnedPtr clearedNest;
  if (cleared) {
    // The nest is built from copies made before the cut. The filter needs closed loops to tell
    // inside from outside, while the cleared list itself is broken into pieces below.
    TraceListPtr copies;
    ERR_PASS(TraceListCopy(cleared.get(), OwnedOut(copies)));
    ERR_PASS(TraceNestFromTraceList(copies.get(), OwnedOut(clearedNest)));
    // The nest takes the copies over; their list nodes go.
    SharedListPtr nodes(copies.release());
    ERR_PASS(TraceNestBuild(OwnedOut(clearedNest)));
  }

  if (rest && cleared) ERR_PASS(TraceListsSplitAtCrossings(OwnedOut(rest), OwnedOut(cleared)));
  // The flags are set after the split, so the new vertices at the crossings carry the origin of
  // their piece as well.
  TraceListSetVertexFlags(kRegionSideFlag, rest.get());
  TraceListSetVertexFlags(kClearedSideFlag, cleared.get());
  OwnedTraceListConcat(&cleared, &rest);
  if (rest) ERR_PASS(TraceGraphJoinTraces(kRestJoinTol, 0, OwnedOut(rest)));
  {
    TRACELISTNODE_t* head = rest.release();
    (void)TraceListRemoveSmall(kRestMinLengthChords * chord, chord, &head);
    rest.reset(head);
  }
  if (rest) ERR_PASS(TraceUncutFilterRestRegions(clearedNest.get(), OwnedOut(rest)));
  ERR_PASS(DropClearedOutlines(regions, &rest));
  OwnedTraceListHandOver(&rest, out);
  return 0;
}

// Computes the rest regions of the reference tool and the passes of the smaller tool in them.
// Without rest regions the call returns 0 and adds nothing.
int32_t TraceUncutRestRegions(const MILLTOOL_t* tool, double z, double allowance, int32_t pattern,
                              const MILLTOOL_t* referenceTool, const double* tol, TRACENEST_t* regions,
                              TRACELISTNODE_t** out) {
  if (regions == nullptr || referenceTool == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (out == nullptr || tol == nullptr || tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The start height has to be read before the loops are computed, because that step moves the
  // regions' traces to z. Read afterwards, z0 - z would be 0 and a tapered tool would be measured
  // at its tip.
  const double z0 = regions->trace != nullptr ? TraceGetStartZ(regions->trace) : z;
  TraceListPtr rest;
  ERR_PASS(TraceUncutRestRegionLoops(z, pattern, referenceTool, tol, regions, OwnedOut(rest)));
  if (!rest) return 0;
  double radius = EffectiveRadius(tool);
  // A tapered tool is wider at the region's height than at the level. Its radius is taken there:
  // with z0 = 0 and z = -4, at 4 above the tip.
  if (tool->taperAngle > kMinTaperAngle) ERR_PASS(MToolGetRadiusAtHeight(tool, z0 - z, &radius, 0));
  ERR_PASS(TraceUncutRestPassesOfList(tol, radius, allowance, OwnedOut(rest)));
  OwnedTraceListHandOver(&rest, out);
  return 0;
}

// Makes rest passes by moving the two kinds of edges of each rest face separately: the wall side
// to the given side and the cleared side to the other. The moved edges are cut against each other
// and joined again. Both input lists are taken over and cleared.
int32_t TraceUncutRestPassesByOffsets(double z, int32_t side, double distance, const double* tol,
                                      TRACELISTNODE_t** regionLoops, TRACELISTNODE_t** clearedLoops,
                                      TRACELISTNODE_t** out) {
  if (regionLoops == nullptr || clearedLoops == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TraceListPtr region(*regionLoops);
  TraceListPtr cleared(*clearedLoops);
  *regionLoops = nullptr;
  *clearedLoops = nullptr;
  if (!region || !cleared) return 0;
  const double tolerance = tol != nullptr ? *tol : 0.0;
  // The region's outline is copied before the lists are cut, as the final test against the walls
  // needs the unbroken loops.
  TraceListPtr outline;
  ERR_PASS(TraceListCopy(region.get(), OwnedOut(outline)));
  ERR_PASS(TraceListsSplitAtCrossings(OwnedOut(region), OwnedOut(cleared)));
  OwnedTraceListConcat(&cleared, &region);
  TraceListPtr faces;
  {
    TRACELISTNODE_t* pieces = region.release();
    ERR_PASS(TraceUncutPiecesToRegions(side, 0, tol, &pieces, OwnedOut(faces)));
  }
  const int32_t otherSide = 1 - side;
  // Each face is split into the parts tagged 1, from the region, and 2, from the cleared area.
  // Closed parts and other tags are not moved, so a face whose edge comes from one side alone
  // gives no pass here.
  ERR_PASS(TraceListForEach(faces.get(), [&](TRACELISTNODE_t* face) -> int32_t {
    TraceListPtr parts;
    int32_t allSide1 = 0, allSide2 = 0;
    ERR_PASS(TraceOffsetSplitBySide(face->trace, OwnedOut(parts), &allSide1, &allSide2));
    TraceListPtr moved;
    ERR_PASS(TraceListForEach(parts.get(), [&](TRACELISTNODE_t* part) -> int32_t {
      if (TraceIsClosed(part->trace) || (part->tag != 1 && part->tag != 2)) return 0;
      TraceListPtr made;
      ERR_PASS(TraceOffsetOpenWithCaps(part->tag == 1 ? side : otherSide, distance, tolerance, tol, part->trace,
                                       OwnedOut(made)));
      TraceListSetVertexFlags(part->tag == 1 ? kRegionSideFlag : kClearedSideFlag, made.get());
      OwnedTraceListConcat(&made, &moved);
      return 0;
    }));
    if (!moved) return 0;
    ERR_PASS(TraceListSplitAtCrossings(OwnedOut(moved)));
    // The parts are released to a raw pointer because the joining function takes them over. With
    // its reverse argument set, regions of side 0 are turned before they reach *out.
    TRACELISTNODE_t* pieces = moved.release();
    ERR_PASS(TraceUncutPiecesToRegions(side, 1, tol, &pieces, out));
    return 0;
  }));
  // A pass that crosses the region's outline would cut into its walls.
  TRACELISTNODE_t* node = *out;
  // The successor and the end test are taken before a node may be removed, as the removal can move
  // the head. An empty list after the last removal ends the walk as well.
  while (node != nullptr) {
    TRACELISTNODE_t* next = BsListNext(node);
    const bool last = next == *out;
    if (TraceCrossesList(node->trace, outline.get()) != 0) {
      (void)BsListRemove(node, out);
      node->next = node->prev = node;
      TraceListFree(&node);
    }
    node = last || *out == nullptr ? nullptr : next;
  }
  // The height applies to everything in *out, including passes that were there before the call.
  TraceListSetZ(z, *out);
  return 0;
}

// Computes rest passes for each loop of a nest and, by recursion, for the loops below it. All
// results are added to the same list. The loops are copied, so the nest keeps its traces, heights
// and flags.
int32_t TraceUncutRestTree(const MILLTOOL_t* tool, double z, double allowance, int32_t side,
                           const MILLTOOL_t* referenceTool, const double* tol, TRACENEST_t* list,
                           TRACELISTNODE_t** out) {
  if (list == nullptr || referenceTool == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (out == nullptr || tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double tolerance = tol != nullptr ? *tol : 0.0;
  const double chord = ChordTolerance();
  TRACENEST_t* node = list;
  do {
    if (node->trace != nullptr) {
      TracePtr copy;
      ERR_PASS(TraceCopy(node->trace, OwnedOut(copy)));
      const double z0 = TraceGetStartZ(copy.get());
      // The reference tool's centre path is the loop offset by its radius, and the cleared area is
      // that path offset back. The smaller tool's radius is taken at the loop's start height above
      // z, where it meets the wall.
      const double referenceRadius = EffectiveRadius(referenceTool);
      double radius = 0.0;
      ERR_PASS(MToolGetRadiusAtHeight(tool, z0 - z, &radius, 0));
      TraceListPtr centres;
      ERR_PASS(TraceOffsetTrace(side, referenceRadius, tolerance, &tolerance, copy.get(), OwnedOut(centres), nullptr));
      TraceSetVertexFlags(kRegionSideFlag, copy.get());
      TraceListPtr regionLoops;
      ERR_PASS(OwnedTraceListAppend(&copy, &regionLoops));
      const double margin = std::max(referenceRadius, kClearedReachChords * chord);
      TraceListPtr cleared;
      ERR_PASS(TraceListForEach(centres.get(), [&](TRACELISTNODE_t* centre) -> int32_t {
        TracePtr loop;
        const TRACE_t* source = centre->trace;
        if (!TraceIsClosed(source)) {
          ERR_PASS(ThereAndBack(source, &loop));
          source = loop.get();
        }
        // A closed centre path is offset back towards the wall, hence to the opposite side. An
        // open one has no inside and is surrounded through its there-and-back loop.
        const int32_t back = TraceIsClosed(centre->trace) ? 1 - side : TRACEOFFSET_RIGHT;
        TraceListPtr made;
        ERR_PASS(TraceOffsetTrace(back, kClearedReachChords * chord + margin, tolerance, &tolerance, source,
                                  OwnedOut(made), nullptr));
        OwnedTraceListConcat(&made, &cleared);
        return 0;
      }));
      // A reference tool that cannot enter the region clears nothing in it
      // nor in the regions below.
      if (!cleared) {
        // The continue goes to the loop's end condition, so the walk still stops at the list's
        // head. The children are left out on this way.
        node = BsListNext(node);
        continue;
      }
      TraceListSetVertexFlags(kClearedSideFlag, cleared.get());
      (void)TraceListForEach(cleared.get(), [](TRACELISTNODE_t* loop) -> int32_t {
        RingReverse(loop->trace);
        return 0;
      });
      TRACELISTNODE_t* regionHead = regionLoops.release();
      TRACELISTNODE_t* clearedHead = cleared.release();
      const int32_t status =
          TraceUncutRestPassesByOffsets(z, side, allowance + radius, tol, &regionHead, &clearedHead, out);
      // The callee takes both lists and clears the pointers, so these calls normally find nothing.
      // They free the lists when it returned before taking them over.
      TraceListFree(&regionHead);
      TraceListFree(&clearedHead);
      ERR_PASS(status);
    }
    if (node->children != nullptr) {
      ERR_PASS(TraceUncutRestTree(tool, z, allowance, side, referenceTool, tol, node->children, out));
    }
    node = BsListNext(node);
  } while (node != list);
  return 0;
}
