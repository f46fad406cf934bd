#include "turntrace.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "array.h"
#include "error.h"
#include "matrix.h"
#include "tracebuild.h"
#include "traceclean.h"
#include "traceclosest.h"
#include "tracecross.h"
#include "tracecut.h"
#include "tracegraph.h"
#include "tracejoin.h"
#include "tracelocate.h"
#include "tracemeasure.h"
#include "tracetransform.h"
#include "vec3.h"

namespace {

// A coordinate this close to 0 lies on the axis line or the face line.
constexpr double kOnLine = 1e-14;
// Coordinates this close to 0 are snapped to it.
constexpr double kSnap = 1e-9;
// A half-length point above this in x and y lies in the quadrant; also the
// nudge of a profile that starts just inside it.
constexpr double kInQuadrant = 1e-6;
// Quadrant pieces whose ends lie this close are chained first, then at kChain.
constexpr double kChainFine = 1e-6;
// Closing lines and pieces chain to the profile within this.
constexpr double kChain = 0.001;
// Region pieces whose ends lie this close meet.
constexpr double kRegionJoin = 1e-6;
// Planarity of curves brought into the lathe plane, and of a normal along Y.
constexpr double kPlanar = 1e-6;

bool OnLine(double coordinate) { return std::fabs(coordinate) <= kOnLine; }

TRACEVERTEX_t VertexAt(double x, double y, double z) {
  TRACEVERTEX_t vertex{};
  vertex.x = x;
  vertex.y = y;
  vertex.z = z;
  return vertex;
}

// *trace = a new polyline through the points.
[[nodiscard]] int32_t MakePolyline(const POINT3_t* points, int32_t count, TracePtr& trace) {
  TracePtr made;
  for (int32_t i = 0; i < count; ++i) ERR_PASS(TraceAppendPoint(&points[i], OwnedOut(made)));
  trace = std::move(made);
  return 0;
}

// A new empty array of elements of the size.
[[nodiscard]] int32_t NewArray(int32_t elementSize, int32_t capacity, int32_t growth, ArrayPtr& array) {
  ARRAY_t* made = nullptr;
  ERR_PASS(ArrayCreate(elementSize, capacity, growth, &made));
  array.reset(made);
  return 0;
}

// The first and last vertex positions.
[[nodiscard]] int32_t Ends(const TRACE_t* trace, POINT3_t* start, POINT3_t* end) {
  ERR_PASS(TraceGetEnds(0, trace, start, nullptr));
  ERR_PASS(TraceGetEnds(1, trace, end, nullptr));
  return 0;
}

// *inside = 1 when the trace's half-length point has x and y above limit.
[[nodiscard]] int32_t HalfPointAbove(double limit, const TRACE_t* trace, bool* inside) {
  POINT3_t half{};
  ERR_PASS(TraceGetEnds(2, trace, &half, nullptr));
  *inside = half.x > limit && half.y > limit;
  return 0;
}

// Wraps the trace into a new one-node list; the list owns it from then on.
[[nodiscard]] int32_t ListOf(TracePtr& trace, TraceListPtr& list) {
  TraceListPtr made;
  ERR_PASS(TraceListAppendTrace(trace.get(), OwnedOut(made)));
  (void)trace.release();
  list = std::move(made);
  return 0;
}

// A one-node list holding a copy of the trace.
[[nodiscard]] int32_t ListOfCopy(const TRACE_t* trace, TraceListPtr& list) {
  TracePtr copy;
  ERR_PASS(TraceCopy(trace, OwnedOut(copy)));
  return ListOf(copy, list);
}

// Takes the trace out of the only node of the list and frees the list.
TRACE_t* TakeOnlyTrace(TraceListPtr& list) {
  TRACE_t* trace = list->trace;
  list->trace = nullptr;
  list.reset();
  return trace;
}

// Sets every vertex's flags to mark, keeping its arc bit.
void MarkVertices(int32_t mark, TRACE_t* trace) {
  TraceForEachVertex(trace, [&](TRACEVERTEX_t& vertex) {
    vertex.flags = (vertex.flags & TRACEVTX_ARC_INTERIOR) | mark;
  });
}

// Extends the open piece from its ends to the face and axis lines (see
// TurnTraceExtendToAxes); an end already on its line is not extended again.
[[nodiscard]] int32_t ExtendEnds(TRACE_t* piece) {
  POINT3_t start{}, end{};
  ERR_PASS(Ends(piece, &start, &end));
  if ((OnLine(start.x) && OnLine(end.y)) || (OnLine(start.y) && OnLine(end.x))) return 0;
  if (end.x > start.x) {
    if (!OnLine(start.x)) {
      const TRACEVERTEX_t before = VertexAt(0.0, start.y, start.z);
      ERR_PASS(RingPrepend(piece, &before));
    }
    if (!OnLine(end.y)) {
      const TRACEVERTEX_t after = VertexAt(end.x, 0.0, end.z);
      ERR_PASS(RingAppend(piece, &after));
    }
  } else {
    if (!OnLine(end.x)) {
      const TRACEVERTEX_t after = VertexAt(0.0, end.y, end.z);
      ERR_PASS(RingAppend(piece, &after));
    }
    if (!OnLine(start.y)) {
      const TRACEVERTEX_t before = VertexAt(start.x, 0.0, start.z);
      ERR_PASS(RingPrepend(piece, &before));
    }
  }
  return 0;
}

// *list = the quadrant pieces of a copy of the profile.
[[nodiscard]] int32_t QuadrantPieces(const TRACE_t* profile, TraceListPtr& list) {
  TraceListPtr pieces;
  ERR_PASS(ListOfCopy(profile, pieces));
  ERR_PASS(TurnTraceListTrimToQuadrant(OwnedOut(pieces)));
  list = std::move(pieces);
  return 0;
}

// Moves the first node of *list out of it (null for an empty list).
TRACELISTNODE_t* PopFirst(TraceListPtr& list) {
  if (list == nullptr) return nullptr;
  TRACELISTNODE_t* rest = list.release();
  TRACELISTNODE_t* node = nullptr;
  BsListPopFirst(&rest, &node);
  list.reset(rest);
  return node;
}

// Links the single node in as the last of *list.
void AppendNode(TRACELISTNODE_t* node, TraceListPtr& list) {
  TRACELISTNODE_t* head = list.release();
  BsListAppend(node, &head);
  list.reset(head);
}

// Moves the pieces whose half-length point lies outside the closed trace
// (location 0) to the end of kept and frees the others; pieces is emptied.
[[nodiscard]] int32_t KeepPiecesOutside(const TRACE_t* closed, TraceListPtr& pieces, TraceListPtr& kept) {
  while (TRACELISTNODE_t* node = PopFirst(pieces)) {
    TraceListPtr owner(node);
    if (node->trace == nullptr) continue;
    POINT3_t half{};
    int32_t location = 1;
    ERR_PASS(TraceGetEnds(2, node->trace, &half, nullptr));
    ERR_PASS(TracePointInside(&half, closed, &location));
    if (location == 0) AppendNode(owner.release(), kept);
  }
  return 0;
}

// The closing or extending vertices at the clearance level for start s and
// end e; false for a type without a level.
bool ClearanceVertices(int32_t type, double d, const POINT3_t& s, const POINT3_t& e, const BOX_t& box,
                       TRACEVERTEX_t* atStart, TRACEVERTEX_t* atEnd) {
  if (type == 0 || type == 1) {
    const double level = type == 0 ? std::max({s.y, e.y, box.maxY}) + 2.0 * d
                                   : std::min({s.y, e.y, box.maxY, 0.0}) - 2.0 * d;
    *atStart = VertexAt(s.x, level, s.z);
    *atEnd = VertexAt(e.x, level, e.z);
    return true;
  }
  if (type == 2) {
    const double level = std::max({s.x, e.x, box.maxX}) + 2.0 * d;
    *atStart = VertexAt(level, s.y, s.z);
    *atEnd = VertexAt(level, e.y, e.z);
    return true;
  }
  return false;
}

[[nodiscard]] int32_t ClearanceCopy(int32_t type, double d, const TRACE_t* trace, const BOX_t* box, bool close,
                                    TRACE_t** out) {
  if (trace == nullptr || box == nullptr || out == nullptr || !BoxIsSet(box) || TraceIsClosed(trace)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  TracePtr copy;
  ERR_PASS(TraceCopy(trace, OwnedOut(copy)));
  POINT3_t start{}, end{};
  ERR_PASS(Ends(copy.get(), &start, &end));
  const TRACEVERTEX_t first = *TraceNodeVertex(copy->first);
  TRACEVERTEX_t atStart{}, atEnd{};
  const bool level = ClearanceVertices(type, d, start, end, *box, &atStart, &atEnd);
  if (close) {
    if (level) {
      ERR_PASS(RingAppend(copy.get(), &atEnd));
      ERR_PASS(RingAppend(copy.get(), &atStart));
    }
    ERR_PASS(RingAppend(copy.get(), &first));
  } else if (level) {
    ERR_PASS(RingPrepend(copy.get(), &atStart));
    ERR_PASS(RingAppend(copy.get(), &atEnd));
  }
  *out = copy.release();
  return 0;
}

// The plunge of a direction type; false for another type.
bool PlungeOf(int32_t directionType, POINT3_t* plunge) {
  switch (directionType) {
    case TURNDIR_OUTSIDE:
      *plunge = {0.0, -1.0, 0.0};
      return true;
    case TURNDIR_INSIDE:
      *plunge = {0.0, 1.0, 0.0};
      return true;
    case TURNDIR_FACE:
      *plunge = {-1.0, 0.0, 0.0};
      return true;
    default:
      return false;
  }
}

[[nodiscard]] int32_t LatheFrame(double c, FRAME_t* lathe) {
  const POINT3_t xAxis{0.0, 0.0, 1.0};
  const POINT3_t yAxis{1.0, 0.0, 0.0};
  MATRIX3_t rows{};
  ERR_PASS(Mat3FromXYAxes(&xAxis, &yAxis, &rows));
  lathe->origin = {0.0, 0.0, c};
  lathe->xAxis = {rows.m[0], rows.m[1], rows.m[2]};
  lathe->yAxis = {rows.m[3], rows.m[4], rows.m[5]};
  lathe->zAxis = {rows.m[6], rows.m[7], rows.m[8]};
  return 0;
}

double LatheOffset(const FRAME_t& frame, const POINT3_t& origin) {
  if (OnLine(frame.origin.x - origin.x) && OnLine(frame.origin.y - origin.y) && OnLine(frame.origin.z - origin.z)) {
    return 0.0;
  }
  return MathDot(MathSub(frame.origin, origin), frame.zAxis);
}

// One cut position on the region for an end of an outside piece (see
// TurnTraceRegionAddOutside); *found 0 when a ray meets nothing.
void ConnectEnd(const POINT3_t& end, TRACE_t* region, TRACEHIT_t* hit, bool* found) {
  POINT3_t point{};
  double distance = 1e10;
  double t = 0.0;
  RINGNODE_t* node = nullptr;
  RINGNODE_t* next = nullptr;
  if (OnLine(end.x) || OnLine(end.y)) {
    const POINT3_t direction = OnLine(end.x) ? POINT3_t{0.0, -1.0, 0.0} : POINT3_t{-1.0, 0.0, 0.0};
    (void)TraceRayHit(&end, &direction, region, &point, &distance, &t, nullptr, nullptr, &node, &next);
  } else {
    TraceClosestPointXY(&end, region, &point, &distance, &t, nullptr, nullptr, &node, &next);
  }
  *found = node != nullptr && distance < 1e10;
  if (!*found) return;
  *hit = TRACEHIT_t{region, node, point.x, point.y, point.z, t, RingIndexOfNode(node, region)};
}

// Splices the outside piece into the region between the points its ends
// connect to; *region is replaced only when the cut gives three pieces.
[[nodiscard]] int32_t SpliceOutsidePiece(const TRACE_t* piece, TracePtr& region) {
  POINT3_t start{}, end{};
  ERR_PASS(Ends(piece, &start, &end));
  TRACEHIT_t startHit{}, endHit{};
  bool startFound = false, endFound = false;
  ConnectEnd(start, region.get(), &startHit, &startFound);
  ConnectEnd(end, region.get(), &endHit, &endFound);
  if (!startFound || !endFound) return 0;

  ArrayPtr hits;
  ERR_PASS(NewArray(sizeof(TRACEHIT_t), 2, 2, hits));
  ERR_PASS(ArrayAppend(&startHit, hits.get()));
  ERR_PASS(ArrayAppend(&endHit, hits.get()));
  TraceListPtr parts;
  ERR_PASS(TraceSplitAtHits(0, hits.get(), region.get(), OwnedOut(parts)));
  if (TraceListCount(parts.get()) != 3) return 0;

  TracePtr middle;
  ERR_PASS(TraceCopy(piece, OwnedOut(middle)));
  if (TraceHitCompare(&startHit, &endHit) == 1) RingReverse(middle.get());
  TRACELISTNODE_t* first = parts.get();
  TRACELISTNODE_t* third = BsListNext(BsListNext(first));
  TracePtr grown(first->trace);
  first->trace = nullptr;
  TracePtr tail(third->trace);
  third->trace = nullptr;
  ERR_PASS(TraceAppend(OwnedOut(middle), OwnedOut(grown)));
  ERR_PASS(TraceAppend(OwnedOut(tail), OwnedOut(grown)));
  if (grown == nullptr) return 0;
  region = std::move(grown);
  return 0;
}

}  // namespace

// ---- Preparation ------------------------------------------------------------------

int32_t TurnTraceCloseToAxis(int32_t addFirst, int32_t addSecond, TRACE_t** profile) {
  if (profile == nullptr || *profile == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  int32_t orientation = 0;
  ERR_PASS(TraceGetOrientation(*profile, &orientation));
  POINT3_t first{}, last{};
  ERR_PASS(Ends(*profile, &first, &last));
  // For a profile from the face line to the axis line the first line is the
  // stretch of the face line and the second that of the axis line.
  const POINT3_t origin{0.0, 0.0, 0.0};
  POINT3_t firstFrom = origin, firstTo = origin, secondFrom = origin, secondTo = origin;
  if (orientation < 0) {
    firstTo = first;
    secondFrom = last;
  } else if (orientation > 0) {
    firstFrom = last;
    secondTo = first;
  }
  TraceListPtr work;
  ERR_PASS(ListOfCopy(*profile, work));
  // Lines of zero length are made too: the zero-segment removal drops them.
  TraceListPtr firstLine, secondLine;
  ERR_PASS(TraceListNodeCreateLine(&firstFrom, &firstTo, OwnedOut(firstLine), nullptr));
  ERR_PASS(TraceListNodeCreateLine(&secondFrom, &secondTo, OwnedOut(secondLine), nullptr));
  TRACELISTNODE_t* list = work.release();
  if (addFirst != 0) BsListAppend(firstLine.release(), &list);
  if (addSecond != 0) BsListAppend(secondLine.release(), &list);
  work.reset(list);

  ERR_PASS(TraceListChainOpenTol(kChain, OwnedOut(work)));
  ERR_PASS(TraceListRemoveZeroSegments(OwnedOut(work)));
  if (TraceListCount(work.get()) != 1) ERR_RETURN(ERR_FAILED);
  TRACE_t* closed = TakeOnlyTrace(work);
  RingFree(profile);
  *profile = closed;
  return 0;
}

void TurnTraceSnapToAxes(TRACE_t* trace) {
  TraceForEachVertex(trace, [](TRACEVERTEX_t& vertex) {
    if (std::fabs(vertex.x) <= kSnap) vertex.x = 0.0;
    if (std::fabs(vertex.y) <= kSnap) vertex.y = 0.0;
  });
}

int32_t TurnTraceListTrimToQuadrant(TRACELISTNODE_t** list) {
  if (list == nullptr || *list == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  BOX_t box{};
  ERR_PASS(TraceListGetBox(*list, &box));
  // Ten times the extent reaches past every trace near the origin; the far
  // corner of the box keeps a profile far along the axis within reach too.
  const double length = BoxIsSet(&box) ? std::max({10.0 * std::max(box.maxY - box.minY, box.maxX - box.minX),
                                                   2.0 * box.maxX, 2.0 * box.maxY})
                                       : 1.0;
  const POINT3_t axisLine[] = {{0.0, 0.0, 0.0}, {length, 0.0, 0.0}};
  const POINT3_t faceLine[] = {{0.0, 0.0, 0.0}, {0.0, length, 0.0}};
  TracePtr axis, face;
  ERR_PASS(MakePolyline(axisLine, 2, axis));
  ERR_PASS(MakePolyline(faceLine, 2, face));
  ArrayPtr crossings;
  ERR_PASS(NewArray(sizeof(TRACECROSS_t), 10, 10, crossings));

  // The caller's list is only read: the pieces are new traces, and they
  // replace it once every trace is cut.
  TraceListPtr kept;
  TRACELISTNODE_t* node = *list;
  do {
    if (node->trace != nullptr) {
      ArrayClear(crossings.get());
      ERR_PASS(TraceCollectCrossings(node->trace, axis.get(), crossings.get()));
      ERR_PASS(TraceCollectCrossings(node->trace, face.get(), crossings.get()));
      TraceListPtr pieces;
      ERR_PASS(TraceSplitAtCrossings(crossings.get(), node->trace, OwnedOut(pieces)));
      while (TRACELISTNODE_t* piece = PopFirst(pieces)) {
        TraceListPtr owner(piece);
        bool inside = false;
        ERR_PASS(HalfPointAbove(kInQuadrant, piece->trace, &inside));
        if (inside) AppendNode(owner.release(), kept);
      }
    }
    node = BsListNext(node);
  } while (node != *list);

  if (TraceListCount(kept.get()) > 1) ERR_PASS(TraceListChainOpenTol(kChainFine, OwnedOut(kept)));
  if (TraceListCount(kept.get()) > 1) ERR_PASS(TraceListChainOpenTol(kChain, OwnedOut(kept)));
  (void)TraceListFree(list);
  *list = kept.release();
  return 0;
}

int32_t TurnTraceExtendToAxes(const TRACE_t* profile, TRACE_t** result) {
  if (profile == nullptr || result == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TraceListPtr pieces;
  ERR_PASS(QuadrantPieces(profile, pieces));
  if (TraceListCount(pieces.get()) != 1) ERR_RETURN(ERR_FAILED);
  if (TraceIsClosed(pieces->trace)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ExtendEnds(pieces->trace));
  *result = TakeOnlyTrace(pieces);
  return 0;
}

int32_t TurnTraceNormalizeProfile(const TRACE_t* profile, TRACE_t** result) {
  if (profile == nullptr || result == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TracePtr copy;
  ERR_PASS(TraceCopy(profile, OwnedOut(copy)));
  BOX_t box{};
  TraceGetBox(copy.get(), &box);
  // A closed outline resting on one of the lines is a profile already.
  if (TraceIsClosed(copy.get()) && ((std::fabs(box.minX) <= kInQuadrant && box.minY > kInQuadrant) ||
                                    (std::fabs(box.minY) <= kInQuadrant && box.minX > kInQuadrant))) {
    *result = copy.release();
    return 0;
  }

  TraceListPtr pieces;
  ERR_PASS(QuadrantPieces(copy.get(), pieces));
  if (pieces == nullptr) ERR_RETURN(ERR_FAILED);
  // Only the longest piece stays (the first of equals).
  TRACELISTNODE_t* longest = nullptr;
  double longestLength = -1.0;
  TRACELISTNODE_t* node = pieces.get();
  do {
    double length = 0.0;
    ERR_PASS(TraceLength(node->trace, &length));
    if (length > longestLength) {
      longest = node;
      longestLength = length;
    }
    node = BsListNext(node);
  } while (node != pieces.get());
  TracePtr piece(longest->trace);
  longest->trace = nullptr;
  pieces.reset();
  if (TraceIsClosed(piece.get())) ERR_RETURN(ERR_BAD_ARGUMENT);

  POINT3_t start{}, end{};
  ERR_PASS(Ends(piece.get(), &start, &end));
  const bool startOnLine = OnLine(start.x) || OnLine(start.y);
  const bool endOnLine = OnLine(end.x) || OnLine(end.y);
  if (startOnLine && endOnLine) {
    *result = piece.release();
    return 0;
  }
  const bool flatX = std::fabs(box.maxX - box.minX) <= kInQuadrant;
  const bool flatY = std::fabs(box.maxY - box.minY) <= kInQuadrant;
  if (flatX && flatY) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (flatX || flatY) {
    // A line parallel to an axis becomes the corner over it.
    const POINT3_t corner[] = {{0.0, box.maxY, box.maxZ}, {box.maxX, box.maxY, box.maxZ}, {box.maxX, 0.0, box.maxZ}};
    TracePtr made;
    ERR_PASS(MakePolyline(corner, 3, made));
    *result = made.release();
    return 0;
  }
  ERR_PASS(ExtendEnds(piece.get()));
  *result = piece.release();
  return 0;
}

int32_t TurnTraceRemovalRegions(const TRACE_t* stock, const TRACE_t* part, TRACELISTNODE_t** regions) {
  if (stock == nullptr || part == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (regions == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TracePtr outline;
  ERR_PASS(TraceCopy(stock, OwnedOut(outline)));
  MarkVertices(2, outline.get());
  TracePtr solid;
  ERR_PASS(TurnTraceExtendToAxes(part, OwnedOut(solid)));
  if (!TraceIsClosedXY(solid.get())) ERR_PASS(TurnTraceCloseToAxis(1, 1, OwnedOut(solid)));
  MarkVertices(1, solid.get());

  {
    ArrayPtr crossings;
    ERR_PASS(NewArray(sizeof(TRACECROSS_t), 10, 10, crossings));
    ERR_PASS(TraceCollectCrossings(outline.get(), solid.get(), crossings.get()));
    if (ArrayGetCount(crossings.get()) == 0) ERR_RETURN(TURN_ERR_NO_RESULT);
  }
  // The stock counter-clockwise and the part clockwise: walking with the
  // material on the left, the leftmost turn at a crossing follows the
  // boundary of the stock outside the part.
  int32_t orientation = 0;
  ERR_PASS(TraceGetOrientation(outline.get(), &orientation));
  if (orientation < 0) RingReverse(outline.get());
  ERR_PASS(TraceGetOrientation(solid.get(), &orientation));
  if (orientation > 0) RingReverse(solid.get());

  TraceListPtr list;
  ERR_PASS(ListOf(outline, list));
  ERR_PASS(TraceListAppendTrace(solid.get(), OwnedOut(list)));
  (void)solid.release();
  ERR_PASS(TraceListSplitAtCrossings(OwnedOut(list)));
  TraceListRemoveStrayPoints(OwnedOut(list));
  ERR_PASS(TraceGraphJoinTraces(kRegionJoin, 1, OwnedOut(list)));
  double chord = 0.0;
  MathGetTolerance(TOL_CHORD, &chord);
  TraceListKeepAreaRange(chord * chord, nullptr, OwnedOut(list));

  TraceListPtr kept;
  while (TRACELISTNODE_t* node = PopFirst(list)) {
    TraceListPtr owner(node);
    ERR_PASS(TraceGetOrientation(node->trace, &orientation));
    if (orientation > 0) AppendNode(owner.release(), kept);
  }
  // The walk repeats each joint point; one of each is enough.
  ERR_PASS(TraceListRemoveZeroSegments(OwnedOut(kept)));
  *regions = kept.release();
  return 0;
}

int32_t TurnTraceRegionAddOutside(TRACELISTNODE_t* list, TRACE_t** region) {
  if (region == nullptr || *region == nullptr || list == nullptr) return 0;
  TracePtr grown;
  ERR_PASS(TraceCopy(*region, OwnedOut(grown)));
  TraceListPtr pieces;
  ERR_PASS(TraceListCopy(list, OwnedOut(pieces)));
  ERR_PASS(TurnTraceListTrimToQuadrant(OwnedOut(pieces)));
  if (pieces == nullptr) return 0;
  {
    TraceListPtr cutters;
    ERR_PASS(ListOfCopy(grown.get(), cutters));
    ERR_PASS(TraceListSplitByList(cutters.get(), OwnedOut(pieces)));
  }
  TraceListPtr outside;
  ERR_PASS(KeepPiecesOutside(grown.get(), pieces, outside));
  if (outside != nullptr) {
    TRACELISTNODE_t* node = outside.get();
    do {
      if (node->trace != nullptr) ERR_PASS(SpliceOutsidePiece(node->trace, grown));
      node = BsListNext(node);
    } while (node != outside.get());
  }
  RingFree(region);
  *region = grown.release();
  return 0;
}

int32_t TurnTraceListRemoveInside(const TRACE_t* boundary, TRACELISTNODE_t** list) {
  if (boundary == nullptr || list == nullptr || *list == nullptr) return 0;
  TraceListPtr pieces;
  ERR_PASS(TraceListCopy(*list, OwnedOut(pieces)));
  {
    TraceListPtr cutters;
    ERR_PASS(ListOfCopy(boundary, cutters));
    ERR_PASS(TraceListSplitByList(cutters.get(), OwnedOut(pieces)));
  }
  TraceListPtr kept;
  ERR_PASS(KeepPiecesOutside(boundary, pieces, kept));
  (void)TraceListFree(list);
  *list = kept.release();
  return 0;
}

int32_t TurnTraceListAppendCopy(const TRACE_t* trace, TRACELISTNODE_t** list) {
  if (trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (list == nullptr) return 0;
  TracePtr copy;
  ERR_PASS(TraceCopy(trace, OwnedOut(copy)));
  ERR_PASS(TraceListAppendTrace(copy.get(), list));
  (void)copy.release();
  return 0;
}

// ---- Utilities ----------------------------------------------------------------------

int32_t TurnTraceTrimToHalfPlane(TRACE_t** profile) {
  if (profile == nullptr || *profile == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  TRACE_t* trace = *profile;
  if (RingIsEmpty(trace)) ERR_RETURN(ERR_MISSING_RECORD);
  TurnTraceSnapToAxes(trace);
  BOX_t box{};
  TraceGetBox(trace, &box);
  // A profile that starts just inside a line is moved across it, so that the
  // cut leaves no sliver between the line and the profile.
  if (box.minX > kOnLine && box.minX < kInQuadrant) {
    const POINT3_t move{-kInQuadrant, 0.0, 0.0};
    TraceTranslate(trace, &move);
  }
  if (box.minY > kOnLine && box.minY < kInQuadrant) {
    const POINT3_t move{0.0, -kInQuadrant, 0.0};
    TraceTranslate(trace, &move);
  }
  TraceGetBox(trace, &box);
  const POINT3_t corner[] = {{0.0, 2.0 * box.maxY, 0.0}, {0.0, 0.0, 0.0}, {2.0 * box.maxX, 0.0, 0.0}};
  TracePtr cutter;
  ERR_PASS(MakePolyline(corner, 3, cutter));
  ArrayPtr crossings;
  ERR_PASS(NewArray(sizeof(TRACECROSS_t), 10, 10, crossings));
  ERR_PASS(TraceCollectCrossings(trace, cutter.get(), crossings.get()));
  if (ArrayGetCount(crossings.get()) == 0) {
    POINT3_t half{};
    ERR_PASS(TraceGetEnds(2, trace, &half, nullptr));
    if (half.x > kOnLine && half.y > kOnLine) return 0;
    ERR_RETURN(TURN_ERR_NOT_ONE_PIECE);
  }
  TraceListPtr pieces;
  ERR_PASS(TraceSplitAtCrossings(crossings.get(), trace, OwnedOut(pieces)));
  TracePtr kept;
  int32_t keptCount = 0;
  while (TRACELISTNODE_t* node = PopFirst(pieces)) {
    TraceListPtr owner(node);
    bool inside = false;
    ERR_PASS(HalfPointAbove(kInQuadrant, node->trace, &inside));
    if (!inside) continue;
    ++keptCount;
    kept.reset(node->trace);
    node->trace = nullptr;
  }
  if (keptCount != 1) ERR_RETURN(TURN_ERR_NOT_ONE_PIECE);
  RingFree(profile);
  *profile = kept.release();
  return 0;
}

int32_t TurnTraceDropAxisVertices(double a, double b, TRACE_t** trace) {
  if (trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACE_t* ring = *trace;
  const int32_t count = RingCount(ring);
  const bool closed = TraceIsClosed(ring) != 0;
  // The closing vertex of a closed trace is its first again: a closed
  // triangle keeps all its corners.
  if ((closed ? count - 1 : count) <= 3) return 0;
  std::vector<RINGNODE_t*> nodes;
  nodes.reserve(static_cast<size_t>(count));
  {
    RINGNODE_t* node = ring->first;
    do {
      nodes.push_back(node);
      node = BsListNext(node);
    } while (node != ring->first);
  }
  auto at = [&](int32_t i) { return *TraceNodeVertex(nodes[static_cast<size_t>(i)]); };
  auto onX = [&](const TRACEVERTEX_t& v) { return std::fabs(v.x - a) <= kOnLine; };
  auto onY = [&](const TRACEVERTEX_t& v) { return std::fabs(v.y - b) <= kOnLine; };
  auto inRunOrCorner = [&](const TRACEVERTEX_t& p, const TRACEVERTEX_t& v, const TRACEVERTEX_t& n) {
    return (onX(p) && onX(v) && onX(n)) || (onY(p) && onY(v) && onY(n)) || (onX(p) && onX(v) && onY(v) && onY(n)) ||
           (onY(p) && onY(v) && onX(v) && onX(n));
  };

  // Every test reads the vertices as they were; the marked ones go after.
  std::vector<bool> drop(static_cast<size_t>(count), false);
  const int32_t last = count - 1;
  if (closed) {
    drop[0] = inRunOrCorner(at(last - 1), at(0), at(1));
  } else {
    drop[0] = (onX(at(0)) && onX(at(1))) || (onY(at(0)) && onY(at(1)));
    drop[static_cast<size_t>(last)] = (onX(at(last)) && onX(at(last - 1))) || (onY(at(last)) && onY(at(last - 1)));
  }
  for (int32_t i = 1; i < last; ++i) drop[static_cast<size_t>(i)] = inRunOrCorner(at(i - 1), at(i), at(i + 1));

  if (closed && drop[0]) {
    // The closing vertex repeats the first: it becomes the new first vertex
    // again (in place, so nothing can fail half-way).
    int32_t newFirst = 1;
    while (newFirst < last && drop[static_cast<size_t>(newFirst)]) ++newFirst;
    if (newFirst == last) {
      drop[static_cast<size_t>(last)] = true;
    } else {
      *TraceNodeVertex(nodes[static_cast<size_t>(last)]) = at(newFirst);
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    if (drop[static_cast<size_t>(i)]) RingRecycleNode(nodes[static_cast<size_t>(i)], ring);
  }
  if (RingIsEmpty(ring)) RingFree(trace);
  return 0;
}

int32_t TurnTraceTrimAtLimit(int32_t type, double limit, TRACE_t** trace) {
  if (trace == nullptr || *trace == nullptr || type < 0 || type > 2) ERR_RETURN(ERR_BAD_ARGUMENT);
  BOX_t box{};
  TraceGetBox(*trace, &box);
  const bool rightSide = (type == 0 && limit > box.minY) || (type == 1 && limit < box.maxY) ||
                         (type == 2 && limit > box.minX);
  if (!rightSide) ERR_RETURN(TURN_ERR_LIMIT_SIDE);
  const POINT3_t horizontal[] = {{0.0, limit, 0.0}, {box.maxX + 2.0, limit, 0.0}};
  const POINT3_t vertical[] = {{limit, 0.0, 0.0}, {limit, box.maxY + 2.0, 0.0}};
  TracePtr line;
  ERR_PASS(MakePolyline(type == 2 ? vertical : horizontal, 2, line));

  // A copy is cut: when no piece lies on the kept side the caller's trace
  // stays whole.
  TracePtr copy;
  ERR_PASS(TraceCopy(*trace, OwnedOut(copy)));
  ArrayPtr crossings;
  ERR_PASS(NewArray(sizeof(TRACECROSS_t), 10, 10, crossings));
  ERR_PASS(TraceCollectCrossings(copy.get(), line.get(), crossings.get()));
  TraceListPtr pieces;
  ERR_PASS(TraceSplitAtCrossings(crossings.get(), copy.get(), OwnedOut(pieces)));
  TRACELISTNODE_t* node = pieces.get();
  do {
    POINT3_t half{};
    ERR_PASS(TraceGetEnds(2, node->trace, &half, nullptr));
    const bool kept = (type == 0 && half.y < limit) || (type == 1 && half.y > limit) || (type == 2 && half.x < limit);
    if (kept) {
      TRACE_t* piece = node->trace;
      node->trace = nullptr;
      RingFree(trace);
      *trace = piece;
      return 0;
    }
    node = BsListNext(node);
  } while (node != pieces.get());
  ERR_RETURN(TURN_ERR_LIMIT_SIDE);
}

int32_t TurnTraceExtendToClearance(int32_t type, double d, const TRACE_t* trace, const BOX_t* box, TRACE_t** out) {
  ERR_PASS(ClearanceCopy(type, d, trace, box, false, out));
  return 0;
}

int32_t TurnTraceCloseAtClearance(int32_t type, double d, const TRACE_t* trace, const BOX_t* box, TRACE_t** out) {
  ERR_PASS(ClearanceCopy(type, d, trace, box, true, out));
  return 0;
}

int32_t TurnTraceKeepOutside(const TRACE_t* closed, const TRACE_t* trace, TRACELISTNODE_t** out) {
  if (out == nullptr) return 0;
  *out = nullptr;
  if (closed == nullptr || trace == nullptr) return 0;
  int32_t crosses = 0;
  ERR_PASS(TraceCrossesTrace(0.0, trace, closed, &crosses));
  TraceListPtr result;
  if (crosses == 0) {
    ERR_PASS(ListOfCopy(trace, result));
    *out = result.release();
    return 0;
  }
  // The crossing collector keeps pointers into both traces; working copies
  // keep the caller's traces read-only.
  TracePtr path, boundary;
  ERR_PASS(TraceCopy(trace, OwnedOut(path)));
  ERR_PASS(TraceCopy(closed, OwnedOut(boundary)));
  ArrayPtr crossings;
  ERR_PASS(NewArray(sizeof(TRACECROSS_t), 20, 10, crossings));
  ERR_PASS(TraceCollectCrossings(path.get(), boundary.get(), crossings.get()));
  TraceListPtr pieces;
  ERR_PASS(TraceSplitAtCrossings(crossings.get(), path.get(), OwnedOut(pieces)));
  ERR_PASS(KeepPiecesOutside(boundary.get(), pieces, result));
  if (result != nullptr) {
    double chord = 0.0;
    MathGetTolerance(TOL_CHORD, &chord);
    ERR_PASS(TraceListChainOpenTol(chord, OwnedOut(result)));
  }
  *out = result.release();
  return 0;
}

int32_t TurnTraceListSplitAtAxes(TRACELISTNODE_t** list) {
  if (list == nullptr || *list == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // The rays end beyond the list's box: an unbounded ray (3.4e38) puts
  // every crossing within the crossing tests' 1e-14 of its start.
  BOX_t box{};
  ERR_PASS(TraceListGetBox(*list, &box));
  const double length = 2.0 * std::max({box.maxX, box.maxY, 0.0}) + 1.0;
  const POINT3_t origin{0.0, 0.0, 0.0};
  const POINT3_t alongX{length, 0.0, 0.0};
  const POINT3_t alongY{0.0, length, 0.0};
  TraceListPtr rays;
  {
    TraceListPtr ray;
    ERR_PASS(TraceListNodeCreateLine(&origin, &alongX, OwnedOut(rays), nullptr));
    ERR_PASS(TraceListNodeCreateLine(&origin, &alongY, OwnedOut(ray), nullptr));
    TRACELISTNODE_t* both = rays.release();
    BsListAppend(ray.release(), &both);
    rays.reset(both);
  }
  ERR_PASS(TraceListSplitByList(rays.get(), list));
  return 0;
}

int32_t TurnTraceListShiftAlongPlunge(const TURNPARAMS_t* params, double d, TRACELISTNODE_t* list) {
  if (params == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  POINT3_t plunge{};
  if (!PlungeOf(params->directionType, &plunge)) return 0;
  const POINT3_t move = MathScale(plunge, d);
  (void)TraceListForEach(list, [&](TRACELISTNODE_t* node) { TraceTranslate(node->trace, &move); });
  return 0;
}

int32_t TurnTracePointToLathe(const FRAME_t* frame, const POINT3_t* origin, const POINT3_t* point, POINT3_t* out,
                              FRAME_t* frameOut) {
  if (frame == nullptr || origin == nullptr || point == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double c = LatheOffset(*frame, *origin);
  if (frameOut != nullptr) ERR_PASS(LatheFrame(c, frameOut));
  *out = {point->z - c, point->x, point->y};
  return 0;
}

int32_t TurnTraceListToLathe(const FRAME_t* frame, const POINT3_t* origin, const TRACELISTNODE_t* list,
                             TRACELISTNODE_t** out, FRAME_t* frameOut) {
  if (frame == nullptr || origin == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (list == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  bool normalAlongY = false;
  const TRACELISTNODE_t* node = list;
  do {
    if (node->trace != nullptr) {
      int32_t planar = 0;
      POINT3_t normal{};
      const int32_t status = TraceIsPlanar(kPlanar, node->trace, &planar, &normal);
      // A line or a point lies in many planes, so in the turning plane too.
      const bool degenerate = status == ERR_COLLINEAR || status == ERR_DEGENERATE;
      if (status < 0 && !degenerate) ERR_RETURN(status);
      if (!degenerate && planar == 0) ERR_RETURN(ERR_NOT_PERPENDICULAR);
      if (!degenerate && std::fabs(std::fabs(normal.y) - 1.0) <= kPlanar) {
        normalAlongY = true;
      } else {
        POINT3_t start{};
        ERR_PASS(TraceGetEnds(0, node->trace, &start, nullptr));
        if (!OnLine(start.y)) ERR_RETURN(TURN_ERR_OFF_PLANE);
      }
    }
    node = BsListNext(node);
  } while (node != list);

  FRAME_t lathe{};
  ERR_PASS(LatheFrame(normalAlongY ? LatheOffset(*frame, *origin) : 0.0, &lathe));
  TraceListPtr made;
  node = list;
  do {
    if (node->trace != nullptr) {
      TracePtr copy;
      ERR_PASS(TraceCopy(node->trace, OwnedOut(copy)));
      TraceTransform(0, &lathe, copy.get());
      ERR_PASS(TraceListAppendTrace(copy.get(), OwnedOut(made)));
      (void)copy.release();
    }
    node = BsListNext(node);
  } while (node != list);
  if (made != nullptr) ERR_PASS(BsListConcat(made.release(), out));
  if (frameOut != nullptr) *frameOut = lathe;
  return 0;
}

int32_t TurnTraceEndTaper(const TURNPARAMS_t* params, const TRACE_t* trace, TRACE_t** out) {
  if (params == nullptr || trace == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double length = params->taperLength;
  const double step = params->taperStep;
  if (!(step < length)) {
    TracePtr copy;
    ERR_PASS(TraceCopy(trace, OwnedOut(copy)));
    *out = copy.release();
    return 0;
  }
  if (params->directionType == TURNDIR_FACE) ERR_RETURN(ERR_FAILED);
  if (params->directionType != TURNDIR_OUTSIDE && params->directionType != TURNDIR_INSIDE) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  POINT3_t start{}, end{};
  ERR_PASS(Ends(trace, &start, &end));
  POINT3_t along = MathSub(end, start);
  ERR_PASS(MathNormalize(&along));
  const double depth = params->directionType == TURNDIR_OUTSIDE ? params->depthValue : -params->depthValue;
  POINT3_t taper{params->sideSign == -1 ? -step : step, depth, 0.0};
  ERR_PASS(MathNormalize(&taper));
  const POINT3_t knee = MathAdd(start, MathScale(along, length - step));
  const POINT3_t tip = MathAdd(knee, MathScale(taper, step));
  const POINT3_t points[] = {start, knee, tip};
  TracePtr made;
  ERR_PASS(MakePolyline(points, 3, made));
  *out = made.release();
  return 0;
}

int32_t TurnTraceMaxHeightUnderInsert(const TURNTOOL_t* tool, const TRACE_t* profile, double x0, double* height) {
  if (tool == nullptr || profile == nullptr || height == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  BOX_t box{};
  TraceGetBox(profile, &box);
  *height = 0.0;
  if (!BoxIsSet(&box)) return 0;
  TracePtr copy;
  ERR_PASS(TraceCopy(profile, OwnedOut(copy)));
  ArrayPtr crossings;
  ERR_PASS(NewArray(sizeof(TRACECROSS_t), 10, 10, crossings));
  double highest = 0.0;
  const double width = tool->width;
  for (const double x : {x0, x0 + width / 4.0, x0 + width / 2.0}) {
    const POINT3_t probe[] = {{x, 0.0, 0.0}, {x, box.maxY + 1.0, 0.0}};
    TracePtr line;
    ERR_PASS(MakePolyline(probe, 2, line));
    ArrayClear(crossings.get());
    ERR_PASS(TraceCollectCrossings(line.get(), copy.get(), crossings.get()));
    const auto* records = static_cast<const TRACECROSS_t*>(crossings->data);
    for (int32_t i = 0; i < ArrayGetCount(crossings.get()); ++i) highest = std::max(highest, records[i].hitA.y);
  }
  *height = highest;
  return 0;
}

int32_t TurnTraceCanLinkDirect(const TRACE_t* closed, double d, const TRACE_t* a, const TRACE_t* b) {
  if (closed == nullptr || a == nullptr || b == nullptr) return 0;
  // Every failed query answers 0: the link then goes through the clearance,
  // never straight through the part.
  POINT3_t end{}, start{};
  if (TraceGetEnds(1, a, &end, nullptr) < 0 || TraceGetEnds(0, b, &start, nullptr) < 0) return 0;
  if (!(Vec3DistanceXY(end, start) <= d)) return 0;
  const POINT3_t link[] = {end, start};
  TracePtr line;
  if (MakePolyline(link, 2, line) < 0) return 0;
  int32_t crosses = 1;
  if (TraceCrossesTrace(0.0, line.get(), closed, &crosses) < 0 || crosses != 0) return 0;
  int32_t location = 1;
  if (TracePointInside(&start, closed, &location) < 0 || location != 0) return 0;
  return 1;
}

int32_t TurnTraceNestRaiseEnds(int32_t skipTop, double y, TRACENEST_t* node) {
  if (node == nullptr || node->trace == nullptr) return 0;
  if (skipTop == 0 && node->trace->first != nullptr) {
    TRACEVERTEX_t* last = TraceNodeVertex(BsListPrev(node->trace->first));
    last->y = std::max(last->y, y);
  }
  (void)TraceListForEach(node->children, [&](TRACENEST_t* child) { (void)TurnTraceNestRaiseEnds(0, y, child); });
  return 0;
}

int32_t TurnTraceListMinValue(TURNVALUENODE_t* const* list, double* out) {
  if (list == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  double smallest = DBL_MAX;
  (void)TraceListForEach(*list, [&](TURNVALUENODE_t* node) {
    if (node->record != nullptr && node->record->value != 0.0) smallest = std::min(smallest, node->record->value);
  });
  if (out != nullptr) *out = smallest;
  return 0;
}
