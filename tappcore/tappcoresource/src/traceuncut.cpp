#include "traceuncut.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>
#include <vector>

#include "alloc.h"
#include "array.h"
#include "clsmotion.h"
#include "cvarc.h"
#include "error.h"
#include "mathutil.h"
#include "mtoolquery.h"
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
  TracePtr turned;
  const TRACE_t* source = trace;
  int32_t offsetSide = *side;
  if (TraceIsClosed(trace)) {
    int32_t orientation = 0;
    ERR_PASS(TraceGetOrientation(trace, &orientation));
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

int32_t TraceUncutPiecesToRegions(int32_t side, int32_t reverse, const double* simplifyTol, TRACELISTNODE_t** pieces,
                                  TRACELISTNODE_t** out) {
  if (pieces == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  TraceListPtr list(*pieces);
  *pieces = nullptr;
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (list) ERR_PASS(TraceGraphJoinTraces(kFaceJoinTol, 0, OwnedOut(list)));
  if (list && simplifyTol != nullptr && *simplifyTol != 0.0) {
    ERR_PASS(TraceListSimplify(*simplifyTol, nullptr, nullptr, OwnedOut(list)));
  }
  const double chord = ChordTolerance();
  if (list) (void)TraceListKeepAreaRange(std::max(chord * chord, kMinFaceArea), nullptr, OwnedOut(list));
  TraceListPtr kept;
  while (list) {
    TraceListPtr one = OwnedTraceListPopFirst(&list);
    TRACELISTNODE_t* const node = one.get();
    int32_t orientation = 0;
    ERR_PASS(OrientationOf(node->trace, &orientation));
    if ((orientation == -1 && side == 1) || (orientation == 1 && side == 0)) continue;
    if (reverse != 0 && side == 0) RingReverse(node->trace);
    OwnedTraceListConcat(&one, &kept);
  }
  OwnedTraceListHandOver(&kept, out);
  return 0;
}

int32_t TraceUncutLoopRegions(int32_t side, const double* simplifyTol, const TRACE_t* loop,
                              const TRACELISTNODE_t* offsets, TRACELISTNODE_t** out) {
  if (loop == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TraceListPtr regions;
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
    ERR_PASS(TraceListCopy(const_cast<TRACELISTNODE_t*>(offsets), OwnedOut(copies)));
    ERR_PASS(TraceListSplitAtCrossings(OwnedOut(copies)));
    ERR_PASS(TraceCollectListCrossings(mutableLoop, copies.get(), crossings.get()));
    TraceListPtr pieces;
    ERR_PASS(TraceSplitAtCrossings(crossings.get(), loop, OwnedOut(pieces)));
    ERR_PASS(TraceListForEach(copies.get(), [&](TRACELISTNODE_t* node) -> int32_t {
      ERR_PASS(TraceSplitAtCrossings(crossings.get(), node->trace, OwnedOut(pieces)));
      return 0;
    }));
    TRACELISTNODE_t* list = pieces.release();
    ERR_PASS(TraceUncutPiecesToRegions(side, 1, simplifyTol, &list, OwnedOut(regions)));
    OwnedTraceListHandOver(&regions, out);
    return 0;
  }
  int32_t kind = 2;
  ERR_PASS(TraceUncutClassifyAgainstList(loop, offsets, &kind));
  if (kind == 1) {
    TracePtr region;
    ERR_PASS(TraceCopy(loop, OwnedOut(region)));
    ERR_PASS(TraceListForEach(const_cast<TRACELISTNODE_t*>(offsets), [&](TRACELISTNODE_t* node) -> int32_t {
      int32_t inside = 0;
      ERR_PASS(TraceNestTraceInTrace(node->trace, loop, &inside));
      if (inside == 0) return 0;
      TracePtr hole;
      ERR_PASS(TraceCopy(node->trace, OwnedOut(hole)));
      double distance = DBL_MAX, tRegion = 0.0, tHole = 0.0;
      POINT3_t onRegion{}, onHole{};
      TRACEVERTEX_t* regionVertices[2] = {nullptr, nullptr};
      TRACEVERTEX_t* holeVertices[2] = {nullptr, nullptr};
      RINGNODE_t* regionNodes[2] = {nullptr, nullptr};
      RINGNODE_t* holeNodes[2] = {nullptr, nullptr};
      TraceMinDistance(region.get(), hole.get(), &distance, &tRegion, &onRegion, regionVertices, regionNodes, &tHole,
                       &onHole, holeVertices, holeNodes);
      if (regionNodes[0] == nullptr || holeNodes[0] == nullptr) return 0;
      ERR_PASS(TraceUncutSpliceLoop(tRegion, tHole, &onHole, &regionNodes[0], &holeNodes[0], hole.get(),
                                    region.get()));
      return 0;
    }));
    TRACELISTNODE_t* sourceNode = nullptr;
    ERR_PASS(TraceListNodeCreate(mutableLoop, &sourceNode));
    const int32_t unchanged = TraceListHasEqualTrace(region.get(), sourceNode);
    AllocFree(sourceNode);
    if (unchanged == 0) {
      int32_t orientation = 0;
      ERR_PASS(OrientationOf(region.get(), &orientation));
      if (orientation != 1) RingReverse(region.get());
      ERR_PASS(OwnedTraceListAppend(&region, &regions));
    }
  } else if (kind == 2) {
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

int32_t TraceUncutPassRegions(double r, const double* simplifyTol, const TRACE_t* pass, const TRACELISTNODE_t* inner,
                              TRACELISTNODE_t** regions) {
  if (pass == nullptr) return 0;
  if (regions == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double tol = ChordTolerance();
  int32_t side = 1;
  ERR_PASS(TraceListForEach(const_cast<TRACELISTNODE_t*>(inner), [&](TRACELISTNODE_t* node) -> int32_t {
    if (side == 0) return 0;
    int32_t inside = 0;
    ERR_PASS(TraceNestTraceInTrace(pass, node->trace, &inside));
    if (inside == 1) side = 0;
    return 0;
  }));
  TraceListPtr offsets;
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

int32_t TraceUncutSpliceLoopAtNode(RINGNODE_t* node, double loopParam, const POINT3_t* loopPoint,
                                   RINGNODE_t** loopNode, TRACE_t* loop, TRACE_t* pass) {
  if (pass == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (node == nullptr || loopPoint == nullptr || loopNode == nullptr || loop == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const TRACEPOS_t position{loop, *loopNode, loopPoint->x, loopPoint->y, loopPoint->z, loopParam};
  ERR_PASS(TraceSetStartAt(&position, loop));
  RingReverse(loop);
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

int32_t TraceUncutSpliceLoop(double passParam, double loopParam, const POINT3_t* loopPoint, RINGNODE_t** passNode,
                             RINGNODE_t** loopNode, TRACE_t* loop, TRACE_t* pass) {
  if (pass == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (passNode == nullptr || *passNode == nullptr || loopNode == nullptr || loop == nullptr || loopPoint == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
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
    ERR_PASS(RingInsertAfter(at, pass, &copy));
    ERR_PASS(TraceUncutSpliceLoopAtNode(at, loopParam, loopPoint, loopNode, loop, pass));
    return 0;
  }
  const TRACEVERTEX_t source = *TraceNodeVertex(start);
  const POINT3_t p0 = TraceVertexPoint(seg.vtx0);
  if (seg.kind == TRACESEG_LINE) {
    const POINT3_t p1 = TraceVertexPoint(seg.vtx1);
    if (MathDistance(p0, p1) <= kMinSpliceLine) return 0;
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
  POINT3_t firstMid{}, secondMid{}, cut{};
  ERR_PASS(CvArcPointAtParameter(isArc, &p0, &p1, &p2, t / 2.0, &firstMid, nullptr));
  ERR_PASS(CvArcPointAtParameter(isArc, &p0, &p1, &p2, (t + 1.0) / 2.0, &secondMid, nullptr));
  ERR_PASS(CvArcPointAtParameter(isArc, &p0, &p1, &p2, t, &cut, nullptr));
  // The segment's interior vertices give way to the two halves' own.
  while (BsListNext(start) != end) RingReleaseNode(BsListNext(start), pass);
  ERR_PASS(InsertCopyAt(start, pass, source, secondMid, TRACEVTX_ARC_INTERIOR));
  ERR_PASS(InsertCopyAt(start, pass, source, cut, 0));
  ERR_PASS(TraceUncutSpliceLoopAtNode(start, loopParam, loopPoint, loopNode, loop, pass));
  ERR_PASS(InsertCopyAt(start, pass, source, cut, 0));
  ERR_PASS(InsertCopyAt(start, pass, source, firstMid, TRACEVTX_ARC_INTERIOR));
  return 0;
}

int32_t TraceUncutBoundingCircle(const TRACE_t* trace, double* radius, POINT3_t* centre) {
  if (trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (radius == nullptr || centre == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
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
  const bool useY = squaredXY(points[minY], points[maxY]) > squaredXY(points[minX], points[maxX]);
  const POINT3_t& low = useY ? points[minY] : points[minX];
  const POINT3_t& high = useY ? points[maxY] : points[maxX];
  POINT3_t c{(low.x + high.x) / 2.0, (low.y + high.y) / 2.0, 0.0};
  double r = std::sqrt(squaredXY(c, high));
  for (const POINT3_t& point : points) {
    const double squared = squaredXY(point, c);
    if (squared <= r * r) continue;
    const double d = std::sqrt(squared);
    const double grown = (d + r) / 2.0;
    c = {(point.x * (d - grown) + c.x * grown) / d, (point.y * (d - grown) + c.y * grown) / d, 0.0};
    r = grown;
  }
  *radius = r;
  *centre = c;
  return 0;
}

int32_t TraceUncutAddMarker(int32_t toChild, double r, TRACE_t** region, TRACENEST_t* node) {
  if (node == nullptr || region == nullptr || *region == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  TRACE_t* const loop = *region;
  const TRACEVERTEX_t* const first = TraceNodeVertex(loop->first);
  if (first == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  double circleRadius = 0.0;
  POINT3_t centre{first->x, first->y, 0.0};
  ERR_PASS(TraceUncutBoundingCircle(loop, &circleRadius, &centre));
  TRACENEST_t* target = node;
  const bool pointMarker = r >= circleRadius;  // the tool at the centre covers the whole circle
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
    const POINT3_t at{centre.x, centre.y, first->z};
    ERR_PASS(TraceAppendPoint(&at, OwnedOut(markerTrace)));
  }
  TRACELISTNODE_t* marker = nullptr;
  ERR_PASS(TraceListNodeCreate(pointMarker ? markerTrace.get() : loop, &marker));
  marker->tag = CLS_MOTION_ZLEVEL;
  BsListAppend(marker, &target->cleanupPasses);
  if (pointMarker) {
    (void)markerTrace.release();
    RingFree(region);
  }
  *region = nullptr;
  return 0;
}

int32_t TraceUncutMarkTree(int32_t toChild, double r, const double* simplifyTol, TRACENEST_t* forest) {
  if (forest == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // Sibling lists still to walk; the last pushed is walked next, so the
  // lists below a node are done before those below its next sibling.
  std::vector<TRACENEST_t*> pending{forest};
  while (!pending.empty()) {
    TRACENEST_t* const siblings = pending.back();
    pending.pop_back();
    ERR_PASS(TraceListForEach(siblings, [&](TRACENEST_t* node) -> int32_t {
      if (node->children == nullptr) return 0;
      TraceListPtr inner;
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
        ERR_PASS(TraceUncutAddMarker(toChild, r, &taken->trace, node));
      }
      return 0;
    }));
    std::vector<TRACENEST_t*> below;
    (void)TraceListForEach(siblings, [&](TRACENEST_t* node) {
      if (node->children != nullptr) below.push_back(node->children);
    });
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
  if (!*list) return 0;
  auto* group = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
  if (group == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  group->next = group->prev = group;
  group->traces = list->release();
  BsListAppend(group, groups);
  return 0;
}

struct Spike {
  RINGNODE_t* after;
  POINT3_t point;
};

}  // namespace

int32_t TraceUncutAddBoundaryPasses(int32_t reverse, POINT3_t* startPoint, TRACENEST_t* region, TRACENEST_t* islands,
                                    TRACEGROUP_t** groups) {
  if ((region == nullptr && islands == nullptr) || groups == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (region != nullptr && region->trace != nullptr) {
    TraceListPtr pieces;
    ERR_PASS(BoundaryPieces(reverse, region->trace, &pieces));
    if (startPoint != nullptr) {
      if (pieces && TraceIsClosed(pieces->trace) != 0) {
        ERR_PASS(TraceSetStartNearPoint(1, startPoint, pieces->trace));
      }
      while (pieces) {
        TraceListPtr node = OwnedTraceListPopFirst(&pieces);
        if (node->trace == nullptr) continue;
        ERR_PASS(TracePocketingAddPass(0, CLS_MOTION_CUT, node->trace, startPoint, groups));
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
    if (segment != nullptr && away < bestDistance) {
      bestDistance = away;
      best = node;
      position = TRACEPOS_t{node->trace, segment, nearest.x, nearest.y, nearest.z, t};
    }
  });
  if (best == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(TraceSetStartAt(&position, best->trace));
  *result = best->trace;
  best->trace = nullptr;
  return 0;
}

int32_t TraceUncutCornerSpikes(double zSpike, double length, double minAngle, double maxAngle, TRACE_t* trace) {
  if (trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  std::vector<Spike> spikes;
  // The spike point at corner c between incoming tangent t and outgoing
  // left normal n, when the angle fits.
  const auto consider = [&](RINGNODE_t* after, const POINT3_t& c, const POINT3_t& t, const POINT3_t& n) {
    const POINT3_t cross = MathCross(t, n);
    if (std::fabs(cross.x) > kSpikeFlatTol || std::fabs(cross.y) > kSpikeFlatTol) return;
    const POINT3_t u = MathScale(t, -1.0);
    double angle = 0.0;
    const int32_t status =
        cross.z < 0.0 ? MathAngleBetweenVectors(&u, &n, nullptr, &angle) : MathAngleBetweenVectors(&n, &u, nullptr, &angle);
    if (status < 0 || !(minAngle - kSpikeAngleSlack < angle && angle < maxAngle + kSpikeAngleSlack)) return;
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
    if (segmentLength < kSpikeMinSegment) continue;
    POINT3_t startNormal{}, endNormal{}, startTangent{}, endTangent{};
    (void)TraceSegGetFrames(&seg, &startNormal, &endNormal, &startTangent, &endTangent);
    if (first) {
      firstNormal = endNormal;
      first = false;
    } else {
      consider(seg.startNode, TraceVertexPoint(seg.vtx0), previousTangent, endNormal);
    }
    previousTangent = endTangent;
  }
  if (!first && TraceIsClosed(trace) != 0) {
    RINGNODE_t* const last = BsListPrev(trace->first);
    consider(last, TraceVertexPoint(TraceNodeVertex(last)), previousTangent, firstNormal);
  }
  for (const Spike& spike : spikes) {
    TRACEVERTEX_t record = *TraceNodeVertex(spike.after);
    record.flags &= ~TRACEVTX_ARC_INTERIOR;
    ERR_PASS(RingInsertAfter(spike.after, trace, &record));
    TraceVertexSetPoint(&record, spike.point);
    ERR_PASS(RingInsertAfter(spike.after, trace, &record));
  }
  return 0;
}

int32_t TraceUncutTreeCornerSpikes(const MILLTOOL_t* tool, double zSpike, double zLimit, double length,
                                   TRACENEST_t* forest) {
  if (forest == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  return TraceListForEach(forest, [&](TRACENEST_t* region) -> int32_t {
    if (region->trace == nullptr || region->trace->first == nullptr) return 0;
    const double z0 = TraceNodeVertex(region->trace->first)->z;
    if (z0 < zLimit - kSpikeHeightSlack) return 0;
    double radiusA = 0.0, radiusB = 0.0;
    ERR_PASS(MToolGetRadiusAtHeight(tool, z0 - zSpike, &radiusA, 0));
    ERR_PASS(MToolGetRadiusAtHeight(tool, z0 - zLimit, &radiusB, 0));
    return TraceListForEach(region->subTree, [&](TRACENEST_t* passSet) -> int32_t {
      if (passSet->trace == nullptr) return 0;
      ERR_PASS(TraceUncutCornerSpikes(zSpike, length + radiusB - radiusA, 0.0, std::numbers::pi / 2.0,
                                      passSet->trace));
      return 0;
    });
  });
}
