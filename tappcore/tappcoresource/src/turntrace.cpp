/*
 * Computes lathe toolpath geometry on vertex rings in one plane, with the axis line at y 0 and the
 * face line at x 0. Profiles are trimmed to the positive quadrant, closed through the origin, cut
 * against stock, limits or boxes, offset for the nose and turned into pass trees, plunge levels or
 * groove passes. One scheme recurs: copy the input, collect crossings, split there, keep pieces by
 * their half-length point, then chain or join the rest. Owning pointers hold the intermediate
 * traces, so a step that fails can simply return. State shared between calls is the replaceable
 * direct-offset function; tolerances are read from the math settings when needed.
 */
#include "turntrace.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "array.h"
#include "cv.h"
#include "error.h"
#include "matrix.h"
#include "stock.h"
#include "tah.h"
#include "tracealong.h"
#include "tracebuild.h"
#include "traceclean.h"
#include "traceclosest.h"
#include "tracecross.h"
#include "tracecut.h"
#include "tracegraph.h"
#include "tracegraphjoin.h"
#include "tracejoin.h"
#include "tracelocate.h"
#include "traceloops.h"
#include "tracemeasure.h"
#include "traceoffset.h"
#include "traceoffsetcheck.h"
#include "traceoffsetclosed.h"
#include "traceoffsetopen.h"
#include "tracepolyline.h"
#include "tracerestart.h"
#include "tahcutpattern.h"
#include "tracetransform.h"
#include "turncutpattern.h"
#include "vec3.h"
#include "vroniinterface.h"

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

// The band is absolute and tight: 1e-13 already counts as off the line, so a coordinate that
// carries rounding from a crossing or an offset can fail the test. It also serves for differences,
// where it tells whether two coordinates agree.
bool OnLine(double coordinate) { return std::fabs(coordinate) <= kOnLine; }

// Value initialization leaves the flags and the other fields of the record 0, so such a vertex
// reads as a plain one, neither an arc interior nor marked as a cap or a way back.
TRACEVERTEX_t VertexAt(double x, double y, double z) {
  TRACEVERTEX_t vertex{};
  vertex.x = x;
  vertex.y = y;
  vertex.z = z;
  return vertex;
}

// *trace = a new polyline through the points.
[[nodiscard]] int32_t MakePolyline(const POINT3_t* points, int32_t count, TracePtr& trace) {
  // Built in a local owner first, so trace is replaced only when all the points went in; after a
  // failure the partial ring is freed with the local. A count of 0 leaves trace null.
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
  // The first argument selects the place: 0 the start, 1 the end, and, in other calls of this
  // file, 2 the half-length point.
  ERR_PASS(TraceGetEnds(0, trace, start, nullptr));
  ERR_PASS(TraceGetEnds(1, trace, end, nullptr));
  return 0;
}

// *inside = 1 when the trace's half-length point has x and y above limit.
[[nodiscard]] int32_t HalfPointAbove(double limit, const TRACE_t* trace, bool* inside) {
  // One point stands for the whole piece. This works after a split at the two lines, because a
  // piece then stays on one side of them, and its middle lies clear of the cut while its ends lie
  // on it.
  POINT3_t half{};
  ERR_PASS(TraceGetEnds(2, trace, &half, nullptr));
  *inside = half.x > limit && half.y > limit;
  return 0;
}

// Wraps the trace into a new one-node list; the list owns it from then on.
[[nodiscard]] int32_t ListOf(TracePtr& trace, TraceListPtr& list) {
  TraceListPtr made;
  // The owner lets go only after the append has succeeded. Before that a failure leaves the trace
  // with the caller's owner, afterwards the list owns it, so it is neither lost nor freed twice.
  // The same order recurs wherever a trace enters a list in this file.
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
  // Detaching the trace before the reset keeps it alive, since a list frees the traces its nodes
  // still hold. The first node is read without a test, so callers must have checked that the list
  // holds exactly one.
  TRACE_t* trace = list->trace;
  list->trace = nullptr;
  list.reset();
  return trace;
}

// Sets every vertex's flags to mark, keeping its arc bit.
void MarkVertices(int32_t mark, TRACE_t* trace) {
  TraceForEachVertex(trace, [&](TRACEVERTEX_t& vertex) {
    // Everything except the arc bit is overwritten, cap and return marks included. Losing the arc
    // bit would make arc interior vertices read as plain ones. The marks let a joined loop tell
    // its sources apart: callers give 1 to the part and 2 to the stock.
    vertex.flags = (vertex.flags & TRACEVTX_ARC_INTERIOR) | mark;
  });
}

// Extends the open piece from its ends to the face and axis lines (see
// TurnTraceExtendToAxes); an end already on its line is not extended again.
[[nodiscard]] int32_t ExtendEnds(TRACE_t* piece) {
  POINT3_t start{}, end{};
  ERR_PASS(Ends(piece, &start, &end));
  if ((OnLine(start.x) && OnLine(end.y)) || (OnLine(start.y) && OnLine(end.x))) return 0;
  // The x order of the ends decides which end goes to which line: the one with the smaller x is
  // led to the face line, the other to the axis line. A piece from (2, 5) to (8, 3) becomes (0,
  // 5), (2, 5), (8, 3), (8, 0). Ends with equal x take the second branch, where the end goes to
  // the face line.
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
  // The trim frees the list it gets and puts the pieces in its place, so it is given a copy and
  // the profile stays as it was. The result may be null when nothing of the profile lies in the
  // quadrant; callers test for that.
  ERR_PASS(ListOfCopy(profile, pieces));
  ERR_PASS(TurnTraceListTrimToQuadrant(OwnedOut(pieces)));
  list = std::move(pieces);
  return 0;
}

// Moves the first node of *list out of it (null for an empty list).
TRACELISTNODE_t* PopFirst(TraceListPtr& list) {
  if (list == nullptr) return nullptr;
  // Taking the first node changes the head, so the owner gives the head up for the time of the
  // call and takes over what is left. The returned node has no owner: callers wrap it in a
  // TraceListPtr at once or link it into another list.
  TRACELISTNODE_t* rest = list.release();
  TRACELISTNODE_t* node = nullptr;
  BsListPopFirst(&rest, &node);
  list.reset(rest);
  return node;
}

// Links the single node in as the last of *list.
void AppendNode(TRACELISTNODE_t* node, TraceListPtr& list) {
  // An empty list works as well: the node then becomes the head. The node must not belong to
  // another owner any more.
  TRACELISTNODE_t* head = list.release();
  BsListAppend(node, &head);
  list.reset(head);
}

// Moves the pieces whose half-length point lies outside the closed trace
// (location 0) to the end of kept and frees the others; pieces is emptied.
[[nodiscard]] int32_t KeepPiecesOutside(const TRACE_t* closed, TraceListPtr& pieces, TraceListPtr& kept) {
  while (TRACELISTNODE_t* node = PopFirst(pieces)) {
    // This owner frees the node at the end of the turn unless it is released into kept. Dropping a
    // piece therefore needs no code of its own, and an early return frees the piece too.
    TraceListPtr owner(node);
    if (node->trace == nullptr) continue;
    POINT3_t half{};
    int32_t location = 1;
    ERR_PASS(TraceGetEnds(2, node->trace, &half, nullptr));
    ERR_PASS(TracePointInside(&half, closed, &location));
    // Location 0 means outside; a middle on the closed trace gets another value. A stretch that
    // runs along the boundary is therefore dropped together with the inner ones.
    if (location == 0) AppendNode(owner.release(), kept);
  }
  return 0;
}

// The closing or extending vertices at the clearance level for start s and
// end e; false for a type without a level.
bool ClearanceVertices(int32_t type, double d, const POINT3_t& s, const POINT3_t& e, const BOX_t& box,
                       TRACEVERTEX_t* atStart, TRACEVERTEX_t* atEnd) {
  if (type == 0 || type == 1) {
    // The level lies two times d beyond the farthest of the ends and the box. Ends at y 4 and 6, a
    // box up to 10 and d 1 give 12 for type 0. For type 1 the 0 among the values keeps the level
    // at or below the axis line less 2 d, here -2.
    const double level = type == 0 ? std::max({s.y, e.y, box.maxY}) + 2.0 * d
                                   : std::min({s.y, e.y, box.maxY, 0.0}) - 2.0 * d;
    *atStart = VertexAt(s.x, level, s.z);
    *atEnd = VertexAt(e.x, level, e.z);
    return true;
  }
  if (type == 2) {
    // Type 2 works the other way round: the level is an x beyond the ends and the box, and the
    // ends keep their y.
    const double level = std::max({s.x, e.x, box.maxX}) + 2.0 * d;
    *atStart = VertexAt(level, s.y, s.z);
    *atEnd = VertexAt(level, e.y, e.z);
    return true;
  }
  return false;
}

// Serves both public clearance forms. With close set the ring goes from its end to the level,
// along it, and back to its first vertex; otherwise the two level vertices become the new ends. A
// type without a level adds neither of them, so the closed form shuts with one straight segment
// and the open form is a plain copy.
[[nodiscard]] int32_t ClearanceCopy(int32_t type, double d, const TRACE_t* trace, const BOX_t* box, bool close,
                                    TRACE_t** out) {
  if (trace == nullptr || box == nullptr || out == nullptr || !BoxIsSet(box) || TraceIsClosed(trace)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  TracePtr copy;
  ERR_PASS(TraceCopy(trace, OwnedOut(copy)));
  POINT3_t start{}, end{};
  ERR_PASS(Ends(copy.get(), &start, &end));
  // Saved by value before anything is appended, so that the closing vertex repeats the whole first
  // record with its flags, not just its position.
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
  // For an unknown type the output is not touched. TurnTraceCutBetween relies on this: it ignores
  // the answer and goes on with the zero vector it started from.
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

// The new x axis is the world Z and the new y axis the world X, so a shape drawn in the world XZ
// plane lands in the XY plane used here. The rows of the matrix are the axes of the frame; the
// third follows from the other two and is the world Y, which agrees with the swap in
// TurnTracePointToLathe.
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

// The signed distance from origin to the frame's origin, measured along the frame's z axis: a
// frame 5 farther along a unit axis gives 5, and a sideways displacement adds nothing. Coinciding
// origins give an exact 0.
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
  // Starts as the mark for nothing met. A hit counts only when the query names a node and brings
  // the distance below this value.
  double distance = 1e10;
  double t = 0.0;
  RINGNODE_t* node = nullptr;
  RINGNODE_t* next = nullptr;
  // An end on the face line looks down that line, an end on the axis line looks back along it
  // toward the face. Any other end is tied to the closest point of the region. An end at the
  // origin counts as being on the face line, as that test comes first.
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
  // Two cuts give three parts: the stretch before the first hit, the stretch between the hits, and
  // the rest. The outside piece takes the place of the middle one. With another count there is
  // nothing to replace, and the region stays as it is with success.
  if (TraceListCount(parts.get()) != 3) return 0;

  TracePtr middle;
  ERR_PASS(TraceCopy(piece, OwnedOut(middle)));
  // The inserted piece must run in the direction of the region. When the hit of its start comes
  // later along the region than the hit of its end, the piece runs the other way and is turned.
  if (TraceHitCompare(&startHit, &endHit) == 1) RingReverse(middle.get());
  TRACELISTNODE_t* first = parts.get();
  TRACELISTNODE_t* third = BsListNext(BsListNext(first));
  // The first and third trace are taken out of their nodes, since the appends below consume them.
  // The replaced middle stretch stays in the list and is freed with it.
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
  // Puts a copy of the profile and up to two lines through the origin into one list and lets the
  // open chaining make a single ring of them. Anything but one trace afterwards is a failure. The
  // caller's profile is freed and replaced only after that check.
  if (profile == nullptr || *profile == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  int32_t orientation = 0;
  ERR_PASS(TraceGetOrientation(*profile, &orientation));
  POINT3_t first{}, last{};
  ERR_PASS(Ends(*profile, &first, &last));
  // For a profile from the face line to the axis line the first line is the
  // stretch of the face line and the second that of the axis line.
  const POINT3_t origin{0.0, 0.0, 0.0};
  POINT3_t firstFrom = origin, firstTo = origin, secondFrom = origin, secondTo = origin;
  // The sign tells which end each line must meet, and the lines are drawn in the direction of the
  // loop. For a clockwise profile (0, 5), (8, 5), (8, 0) they run from the origin to (0, 5) and
  // from (8, 0) to the origin. With orientation 0 both stay points at the origin.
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
  // A line that is not asked for stays with its owner and is freed on return.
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

// Changes the trace in place. It brings coordinates that carry rounding up to 1e-9 onto the lines,
// so that the much tighter OnLine test holds for them afterwards.
void TurnTraceSnapToAxes(TRACE_t* trace) {
  TraceForEachVertex(trace, [](TRACEVERTEX_t& vertex) {
    if (std::fabs(vertex.x) <= kSnap) vertex.x = 0.0;
    if (std::fabs(vertex.y) <= kSnap) vertex.y = 0.0;
  });
}

// Cuts the traces at the positive halves of both lines and keeps the pieces inside the quadrant.
// The list is swapped at the very end, so a failing step leaves it whole. When nothing lies in the
// quadrant the list becomes null and the call still succeeds, so callers must test for null.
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
      // One array serves for all traces of the list. Without the clearing, crossings that belong
      // to the trace before would reach this split. Both lines are collected before the one split,
      // which then cuts at both.
      ArrayClear(crossings.get());
      ERR_PASS(TraceCollectCrossings(node->trace, axis.get(), crossings.get()));
      ERR_PASS(TraceCollectCrossings(node->trace, face.get(), crossings.get()));
      TraceListPtr pieces;
      ERR_PASS(TraceSplitAtCrossings(crossings.get(), node->trace, OwnedOut(pieces)));
      while (TRACELISTNODE_t* piece = PopFirst(pieces)) {
        TraceListPtr owner(piece);
        bool inside = false;
        // A piece that runs along one of the lines has a middle with x or y 0 and is dropped here,
        // as are the pieces on the far sides.
        ERR_PASS(HalfPointAbove(kInQuadrant, piece->trace, &inside));
        if (inside) AppendNode(owner.release(), kept);
      }
    }
    node = BsListNext(node);
  } while (node != *list);

  // Joining in two steps lets ends that really meet find each other first. At 0.001 from the
  // start, an end could be paired with a wrong neighbour within that distance although its partner
  // lies closer.
  if (TraceListCount(kept.get()) > 1) ERR_PASS(TraceListChainOpenTol(kChainFine, OwnedOut(kept)));
  if (TraceListCount(kept.get()) > 1) ERR_PASS(TraceListChainOpenTol(kChain, OwnedOut(kept)));
  (void)TraceListFree(list);
  *list = kept.release();
  return 0;
}

// Exactly one open piece must remain in the quadrant. None or several end with ERR_FAILED, a
// closed one with ERR_BAD_ARGUMENT, and *result is written only on success.
// TurnTraceNormalizeProfile is the form that copes with several pieces.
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

// Brings a drawn profile into the shape the other routines expect: one open piece that reaches the
// lines. Unlike TurnTraceExtendToAxes it goes on with the longest piece when the trim gives
// several. A piece with both ends on a line is returned as it is, a flat input becomes a corner,
// and the rest is extended.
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
  // The trim reports an empty quadrant as a null list, which the walk below could not enter.
  if (pieces == nullptr) ERR_RETURN(ERR_FAILED);
  // Only the longest piece stays (the first of equals).
  TRACELISTNODE_t* longest = nullptr;
  // Starting below 0 lets a piece of length 0 win when there is no other, so longest is set once
  // the loop has run.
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
  // Either line counts for either end, so a piece that leaves the axis line and comes back to it
  // is accepted here as well and is not extended.
  if (startOnLine && endOnLine) {
    *result = piece.release();
    return 0;
  }
  // The box was taken from the whole copy before the trim, so these tests and the corner below
  // describe the input, not the chosen piece.
  const bool flatX = std::fabs(box.maxX - box.minX) <= kInQuadrant;
  const bool flatY = std::fabs(box.maxY - box.minY) <= kInQuadrant;
  if (flatX && flatY) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A level line from (2, 5) to (8, 5) becomes (0, 5), (8, 5), (8, 0): from the face line along
  // its height and down to the axis line. An input flat both ways is just a point and has been
  // refused above.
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

// Takes the part away from the stock by walking boundaries: both outlines are split at their
// crossings and joined again, and the counter-clockwise loops are the material to remove. The
// marks 2 and 1 set on the vertices tell stock from part in the result. Outlines that do not cross
// at all give TURN_ERR_NO_RESULT, whether the part lies inside the stock or beside it.
int32_t TurnTraceRemovalRegions(const TRACE_t* stock, const TRACE_t* part, TRACELISTNODE_t** regions) {
  if (stock == nullptr || part == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (regions == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TracePtr outline;
  ERR_PASS(TraceCopy(stock, OwnedOut(outline)));
  MarkVertices(2, outline.get());
  TracePtr solid;
  ERR_PASS(TurnTraceExtendToAxes(part, OwnedOut(solid)));
  // The walk below needs two closed outlines, so a part that is still open after the extension is
  // closed through the origin with both lines.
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
  // Loops smaller than a square with the chord tolerance as its side are taken for rounding
  // remains: a tolerance of 0.01 drops areas under 0.0001. No upper bound is given, so large loops
  // pass.
  double chord = 0.0;
  MathGetTolerance(TOL_CHORD, &chord);
  TraceListKeepAreaRange(chord * chord, nullptr, OwnedOut(list));

  TraceListPtr kept;
  while (TRACELISTNODE_t* node = PopFirst(list)) {
    TraceListPtr owner(node);
    ERR_PASS(TraceGetOrientation(node->trace, &orientation));
    // The walk keeps the material on its left, so a loop of material comes out counter-clockwise.
    // The others are freed with their owner.
    if (orientation > 0) AppendNode(owner.release(), kept);
  }
  // The walk repeats each joint point; one of each is enough.
  ERR_PASS(TraceListRemoveZeroSegments(OwnedOut(kept)));
  *regions = kept.release();
  return 0;
}

// Grows a copy of the region by what the listed traces have outside it. They are trimmed to the
// quadrant and split along the region, and each outer piece is spliced into the region as already
// grown by the pieces before it. Missing input or an empty quadrant is a success that leaves the
// region alone.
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
    // The region enters the split as a separate copy, so grown itself stays whole for the outside
    // test and the splices.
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

// Works on a copy of the list and swaps it in at the end. Stretches along the boundary go with the
// inner ones, because KeepPiecesOutside keeps location 0 only. A list with nothing outside becomes
// null, with success.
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

// The list gets its own copy and the caller keeps the trace. A null trace is an error even when
// the list is missing too, since it is tested first.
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
  // Works on the caller's trace itself: the snap and the small move below stay in it even when
  // nothing has to be cut. The cut pieces, in contrast, replace the trace only when exactly one of
  // them lies in the quadrant.
  if (profile == nullptr || *profile == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  TRACE_t* trace = *profile;
  if (RingIsEmpty(trace)) ERR_RETURN(ERR_MISSING_RECORD);
  TurnTraceSnapToAxes(trace);
  BOX_t box{};
  TraceGetBox(trace, &box);
  // A profile that starts just inside a line is moved across it, so that the
  // cut leaves no sliver between the line and the profile.
  if (box.minX > kOnLine && box.minX < kInQuadrant) {
    // A trace with its smallest x at 4e-7 moves to -6e-7. It then crosses the face line and is cut
    // there, instead of ending just beside it.
    const POINT3_t move{-kInQuadrant, 0.0, 0.0};
    TraceTranslate(trace, &move);
  }
  if (box.minY > kOnLine && box.minY < kInQuadrant) {
    const POINT3_t move{0.0, -kInQuadrant, 0.0};
    TraceTranslate(trace, &move);
  }
  TraceGetBox(trace, &box);
  // One polyline down the face line and out along the axis line cuts at both in a single pass.
  // Twice the far sides of the box reach past a trace that extends into the quadrant.
  const POINT3_t corner[] = {{0.0, 2.0 * box.maxY, 0.0}, {0.0, 0.0, 0.0}, {2.0 * box.maxX, 0.0, 0.0}};
  TracePtr cutter;
  ERR_PASS(MakePolyline(corner, 3, cutter));
  ArrayPtr crossings;
  ERR_PASS(NewArray(sizeof(TRACECROSS_t), 10, 10, crossings));
  ERR_PASS(TraceCollectCrossings(trace, cutter.get(), crossings.get()));
  // Without a crossing the trace lies wholly on one side, so its middle decides: inside there is
  // nothing to cut and the call succeeds, outside nothing would be left.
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
    // The pieces are counted while the latest is held. Two or more are refused below and not
    // chained, which differs from TurnTraceListTrimToQuadrant.
    ++keptCount;
    kept.reset(node->trace);
    node->trace = nullptr;
  }
  if (keptCount != 1) ERR_RETURN(TURN_ERR_NOT_ONE_PIECE);
  RingFree(profile);
  *profile = kept.release();
  return 0;
}

// Thins the stretches that run along the lines x = a and y = b: vertices in the middle of such a
// run go, and so does the corner where the path changes from one line to the other. The first
// vertex of a run stays as the end of the profile proper. Traces with three vertices or fewer, not
// counting the closing one, are left alone.
int32_t TurnTraceDropAxisVertices(double a, double b, TRACE_t** trace) {
  if (trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACE_t* ring = *trace;
  const int32_t count = RingCount(ring);
  const bool closed = TraceIsClosed(ring) != 0;
  // The closing vertex of a closed trace is its first again: a closed
  // triangle keeps all its corners.
  if ((closed ? count - 1 : count) <= 3) return 0;
  // The nodes are listed once, so that neighbours can be reached by index and the ring can be
  // thinned later without disturbing the walk.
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
  // Three neighbours on the same line make v the middle of a run. In the two mixed cases v lies on
  // both lines, that is at (a, b), with the path coming in along one of them and leaving along the
  // other.
  auto inRunOrCorner = [&](const TRACEVERTEX_t& p, const TRACEVERTEX_t& v, const TRACEVERTEX_t& n) {
    return (onX(p) && onX(v) && onX(n)) || (onY(p) && onY(v) && onY(n)) || (onX(p) && onX(v) && onY(v) && onY(n)) ||
           (onY(p) && onY(v) && onX(v) && onX(n));
  };

  // Every test reads the vertices as they were; the marked ones go after.
  std::vector<bool> drop(static_cast<size_t>(count), false);
  const int32_t last = count - 1;
  if (closed) {
    // The closing vertex at last repeats vertex 0, so the true neighbour before the first vertex
    // is the one at last - 1.
    drop[0] = inRunOrCorner(at(last - 1), at(0), at(1));
  } else {
    // An open end has one neighbour. When both lie on the same line the end adds nothing but a
    // stretch of that line, so it goes.
    drop[0] = (onX(at(0)) && onX(at(1))) || (onY(at(0)) && onY(at(1)));
    drop[static_cast<size_t>(last)] = (onX(at(last)) && onX(at(last - 1))) || (onY(at(last)) && onY(at(last - 1)));
  }
  for (int32_t i = 1; i < last; ++i) drop[static_cast<size_t>(i)] = inRunOrCorner(at(i - 1), at(i), at(i + 1));

  if (closed && drop[0]) {
    // The closing vertex repeats the first: it becomes the new first vertex
    // again (in place, so nothing can fail half-way).
    int32_t newFirst = 1;
    while (newFirst < last && drop[static_cast<size_t>(newFirst)]) ++newFirst;
    // All vertices before the closing one are marked, so no new first vertex exists. The closing
    // one is dropped as well and the ring ends up empty.
    if (newFirst == last) {
      drop[static_cast<size_t>(last)] = true;
    } else {
      *TraceNodeVertex(nodes[static_cast<size_t>(last)]) = at(newFirst);
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    if (drop[static_cast<size_t>(i)]) RingRecycleNode(nodes[static_cast<size_t>(i)], ring);
  }
  // A trace of which nothing is left is freed and not handed back as an empty ring.
  if (RingIsEmpty(ring)) RingFree(trace);
  return 0;
}

// Keeps a single piece: the first in walk order whose middle lies on the kept side, which is below
// the limit for type 0, above it for type 1 and at smaller x for type 2. A trace that crosses the
// limit several times is thus shortened to its first stretch on that side.
int32_t TurnTraceTrimAtLimit(int32_t type, double limit, TRACE_t** trace) {
  if (trace == nullptr || *trace == nullptr || type < 0 || type > 2) ERR_RETURN(ERR_BAD_ARGUMENT);
  BOX_t box{};
  TraceGetBox(*trace, &box);
  // The box must reach into the kept side. With type 0 and limit 5 something of the trace must lie
  // below 5, so box.minY has to be smaller; otherwise TURN_ERR_LIMIT_SIDE is returned before
  // anything is cut.
  const bool rightSide = (type == 0 && limit > box.minY) || (type == 1 && limit < box.maxY) ||
                         (type == 2 && limit > box.minX);
  if (!rightSide) ERR_RETURN(TURN_ERR_LIMIT_SIDE);
  // The cutting line starts at 0 and passes the far side of the box by 2, so a trace that ends
  // exactly at the box's maximum is still crossed properly.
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
      // The piece is taken out of its node before the caller's trace is freed, so that pieces can
      // go out of scope without freeing the result.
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

// The closed form. The input of the open example gives (0, 4), (6, 4), (6, 7), (0, 7), (0, 4), a
// loop between the trace and the clearance level.
int32_t TurnTraceCloseAtClearance(int32_t type, double d, const TRACE_t* trace, const BOX_t* box, TRACE_t** out) {
  ERR_PASS(ClearanceCopy(type, d, trace, box, true, out));
  return 0;
}

// Without a crossing the trace comes back whole as a copy, whichever side of the closed trace it
// lies on; the outside test is applied to the pieces of a crossing trace. A null *out with success
// means missing input or that no piece lies outside.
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
    // A split can also fall where the path just touches the boundary. Chaining at the chord
    // tolerance puts such neighbours together again when both were kept.
    ERR_PASS(TraceListChainOpenTol(chord, OwnedOut(result)));
  }
  *out = result.release();
  return 0;
}

// Splits and nothing more: pieces on all sides of the lines stay in the list, unlike in
// TurnTraceListTrimToQuadrant, which drops those outside the quadrant.
int32_t TurnTraceListSplitAtAxes(TRACELISTNODE_t** list) {
  if (list == nullptr || *list == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // The rays end beyond the list's box: an unbounded ray (3.4e38) puts
  // every crossing within the crossing tests' 1e-14 of its start.
  BOX_t box{};
  ERR_PASS(TraceListGetBox(*list, &box));
  // Maxima of 8 and 3 give 17. The 0 keeps the length at 1 or more for a list with only negative
  // coordinates.
  const double length = 2.0 * std::max({box.maxX, box.maxY, 0.0}) + 1.0;
  const POINT3_t origin{0.0, 0.0, 0.0};
  const POINT3_t alongX{length, 0.0, 0.0};
  const POINT3_t alongY{0.0, length, 0.0};
  TraceListPtr rays;
  {
    TraceListPtr ray;
    ERR_PASS(TraceListNodeCreateLine(&origin, &alongX, OwnedOut(rays), nullptr));
    ERR_PASS(TraceListNodeCreateLine(&origin, &alongY, OwnedOut(ray), nullptr));
    // Both rays are put into one list, so that a single split call cuts at the two lines.
    TRACELISTNODE_t* both = rays.release();
    BsListAppend(ray.release(), &both);
    rays.reset(both);
  }
  ERR_PASS(TraceListSplitByList(rays.get(), list));
  return 0;
}

// Moves the traces by d along the plunge: for TURNDIR_OUTSIDE a d of 2 lowers y by 2, and a
// negative d lifts the traces back. A direction type without a plunge is a success without any
// move.
int32_t TurnTraceListShiftAlongPlunge(const TURNPARAMS_t* params, double d, TRACELISTNODE_t* list) {
  if (params == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  POINT3_t plunge{};
  if (!PlungeOf(params->directionType, &plunge)) return 0;
  const POINT3_t move = MathScale(plunge, d);
  (void)TraceListForEach(list, [&](TRACELISTNODE_t* node) { TraceTranslate(node->trace, &move); });
  return 0;
}

// World z becomes the lathe x, counted from c, world x becomes the radius and world y the height
// off the turning plane. With c 10 the point (3, 0, 25) becomes (15, 3, 0). The swap is the one
// that LatheFrame describes as a frame.
int32_t TurnTracePointToLathe(const FRAME_t* frame, const POINT3_t* origin, const POINT3_t* point, POINT3_t* out,
                              FRAME_t* frameOut) {
  if (frame == nullptr || origin == nullptr || point == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double c = LatheOffset(*frame, *origin);
  if (frameOut != nullptr) ERR_PASS(LatheFrame(c, frameOut));
  *out = {point->z - c, point->x, point->y};
  return 0;
}

// Two walks: the first checks each trace, the second copies and transforms. A refused trace
// therefore leaves *out as it was. On success the copies go behind whatever *out already holds,
// and nodes without a trace are skipped.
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
        // What is not known to have its plane normal along Y, lines and points included, must at
        // least start at y 0. Otherwise it cannot lie in the turning plane and is refused.
        POINT3_t start{};
        ERR_PASS(TraceGetEnds(0, node->trace, &start, nullptr));
        if (!OnLine(start.y)) ERR_RETURN(TURN_ERR_OFF_PLANE);
      }
    }
    node = BsListNext(node);
  } while (node != list);

  FRAME_t lathe{};
  // The offset along the axis is used when at least one trace has its plane normal along Y, and it
  // then holds for the whole list. A list of lines and points alone is placed with offset 0.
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

// Makes a new three-point line: from the start along the chord of the trace, then a slanted
// stretch as long as step. When a taper is made, only the ends of the input matter. A step not
// smaller than the length, or a NaN in either, means no taper and gives a plain copy, even for
// direction types that are refused otherwise.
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
  // step along x and depthValue along y set the slope, which is then scaled to a length of step.
  // With step 3 and depthValue 4 the direction is (0.6, 0.8), and the tip lies (1.8, 2.4) beyond
  // the knee. Inside turning flips the sign of y, and sideSign -1 that of x.
  POINT3_t taper{params->sideSign == -1 ? -step : step, depth, 0.0};
  ERR_PASS(MathNormalize(&taper));
  // The knee is measured from the start by taperLength, not by the length of the trace: length 20
  // and step 3 put it 17 along the chord.
  const POINT3_t knee = MathAdd(start, MathScale(along, length - step));
  const POINT3_t tip = MathAdd(knee, MathScale(taper, step));
  const POINT3_t points[] = {start, knee, tip};
  TracePtr made;
  ERR_PASS(MakePolyline(points, 3, made));
  *out = made.release();
  return 0;
}

// Probes the profile with upright lines at x0, a quarter and a half of the insert's width farther
// on, and gives the highest crossing. Width 4 and x0 10 probe at 10, 11 and 12. A probe that meets
// nothing adds nothing, so the height is at least 0.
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
    // The probe starts on the axis line and ends 1 above the top of the box, so it crosses a
    // profile that reaches exactly up to the top.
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

// Gives 1 when the way from the end of a to the start of b is at most d in XY, the straight link
// crosses nothing of the closed trace, and the start of b lies outside it. Without a crossing the
// link stays on one side, so testing one of its points is enough.
int32_t TurnTraceCanLinkDirect(const TRACE_t* closed, double d, const TRACE_t* a, const TRACE_t* b) {
  if (closed == nullptr || a == nullptr || b == nullptr) return 0;
  // Every failed query answers 0: the link then goes through the clearance,
  // never straight through the part.
  POINT3_t end{}, start{};
  if (TraceGetEnds(1, a, &end, nullptr) < 0 || TraceGetEnds(0, b, &start, nullptr) < 0) return 0;
  // Written as a negated comparison, so that a NaN distance is refused as well.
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

// Lifts the last vertex of the node and of its descendants to at least y; vertices already higher
// stay. skipTop spares the top node alone, as the recursion passes 0. A node without a trace ends
// the descent, and its children are not visited.
int32_t TurnTraceNestRaiseEnds(int32_t skipTop, double y, TRACENEST_t* node) {
  if (node == nullptr || node->trace == nullptr) return 0;
  if (skipTop == 0 && node->trace->first != nullptr) {
    TRACEVERTEX_t* last = TraceNodeVertex(BsListPrev(node->trace->first));
    last->y = std::max(last->y, y);
  }
  (void)TraceListForEach(node->children, [&](TRACENEST_t* child) { (void)TurnTraceNestRaiseEnds(0, y, child); });
  return 0;
}

// A value of 0 counts as not set and is passed over. When no other value is found *out is DBL_MAX,
// which the caller has to recognize as none.
int32_t TurnTraceListMinValue(TURNVALUENODE_t* const* list, double* out) {
  if (list == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  double smallest = DBL_MAX;
  (void)TraceListForEach(*list, [&](TURNVALUENODE_t* node) {
    if (node->record != nullptr && node->record->value != 0.0) smallest = std::min(smallest, node->record->value);
  });
  if (out != nullptr) *out = smallest;
  return 0;
}

// ---- Regions, clearance, offsets and trees --------------------------------------

namespace {

// The smallest accepted TOL_POINT and TOL_CHORD.
constexpr double kMinTolerance = 1e-6;
// Stretches of a region graph whose ends lie this close meet.
constexpr double kGraphJoin = 1e-6;
// Stock pieces are joined again at this when the fine join leaves several.
constexpr double kStockJoinCoarse = 1e-4;
// The stock box is grown by this so that an outline on it crosses it.
constexpr double kBoxGrow = 1e-14;
// Loops of a region join whose area is this or less are slivers.
constexpr double kSliverArea = 1e-6;
// Raw offset pieces join at this, gaps close within kOffsetGap.
constexpr double kOffsetJoin = 1e-11;
constexpr double kOffsetGap = 1e-7;
// Offset results are simplified at this.
constexpr double kResultSimplify = 1e-6;
// A distance at or below this offsets nothing.
constexpr double kNoDistance = 1e-6;
// An end on the axis or face line is moved off it by this before closing.
constexpr double kCloseLift = 2e-6;
// Clearances below this are written as 0.
constexpr double kClearanceZero = 1e-14;
// Simplification grows by this factor between direct attempts.
constexpr double kAttemptGrowth = 3.0;
// How often the direct offset is tried before an open trace is given up and a closed one goes to
// the Voronoi offset. With the growth of 3 the working simplification rises to 27 times its base
// by the fourth attempt.
constexpr int32_t kDirectAttempts = 4;
// Codes of the clearance.
constexpr int32_t kBadClearanceMode = -60;

// TurnTraceOffset and TurnTraceOffsetOpen call the direct offset through this pointer, and
// TurnTraceSetDirectOffset exchanges it. It is one plain global for all callers, so it should be
// changed only while no offset is running in another thread.
TurnTraceDirectOffsetFn g_directOffset = TurnTraceOffsetDirect;

// A setting that the query leaves at 0 is refused like any other value under 1e-6, so offsets and
// regions do not start with a tolerance that keeps nothing apart. Places that call
// MathGetTolerance directly have no such lower limit.
[[nodiscard]] int32_t Tolerance(int32_t index, double* value) {
  *value = 0.0;
  MathGetTolerance(index, value);
  if (*value < kMinTolerance) ERR_RETURN(ERR_TOO_SMALL);
  return 0;
}

// The nodes form a ring, so the one before the first is the last. The trace must not be empty.
RINGNODE_t* LastNode(const TRACE_t* trace) { return BsListPrev(trace->first); }

POINT3_t PointOf(const TRACEVERTEX_t& vertex) { return {vertex.x, vertex.y, vertex.z}; }

[[nodiscard]] int32_t Orientation(const TRACE_t* trace, int32_t* orientation) {
  ERR_PASS(TraceGetOrientation(trace, orientation));
  return 0;
}

// An outline of orientation 0, which has no direction to correct, is left as it is.
[[nodiscard]] int32_t MakeCounterClockwise(TRACE_t* trace) {
  int32_t orientation = 0;
  ERR_PASS(Orientation(trace, &orientation));
  if (orientation < 0) RingReverse(trace);
  return 0;
}

// The closed rectangle of the box's XY extent at z 0.
[[nodiscard]] int32_t BoxRectangle(const BOX_t& box, TracePtr& rectangle) {
  // Counter-clockwise, with the first corner repeated at the end so that the ring counts as
  // closed.
  const POINT3_t corners[] = {{box.minX, box.minY, 0.0},
                              {box.maxX, box.minY, 0.0},
                              {box.maxX, box.maxY, 0.0},
                              {box.minX, box.maxY, 0.0},
                              {box.minX, box.minY, 0.0}};
  ERR_PASS(MakePolyline(corners, 5, rectangle));
  return 0;
}

// Splits the list at its mutual crossings, drops stray points and joins it
// (kGraphJoin, the given turn mode).
[[nodiscard]] int32_t SplitAndJoin(int32_t mode, double join, TraceListPtr& list) {
  // The order matters: the join pairs ends, so the pieces must already end at the crossings, and
  // single points left over from the split have to be gone before they can be taken for ends.
  ERR_PASS(TraceListSplitAtCrossings(OwnedOut(list)));
  TraceListRemoveStrayPoints(OwnedOut(list));
  ERR_PASS(TraceGraphJoinTraces(join, mode, OwnedOut(list)));
  return 0;
}

// *largest = the closed trace of largest area of the list, which is freed;
// -1 when there is none.
[[nodiscard]] int32_t TakeLargest(TraceListPtr& list, TracePtr& largest) {
  if (list == nullptr) ERR_RETURN(ERR_FAILED);
  TRACE_t* taken = nullptr;
  ERR_PASS(TraceListTakeLargest(OwnedOut(list), &taken));
  largest.reset(taken);
  return 0;
}

// Appends a copy of the trace as a node of *list.
[[nodiscard]] int32_t AppendCopy(const TRACE_t* trace, TraceListPtr& list) {
  TracePtr copy;
  ERR_PASS(TraceCopy(trace, OwnedOut(copy)));
  ERR_PASS(TraceListAppendTrace(copy.get(), OwnedOut(list)));
  (void)copy.release();
  return 0;
}

// Appends the owned trace as a node of *list.
[[nodiscard]] int32_t AppendOwned(TracePtr& trace, TraceListPtr& list) {
  // After success the caller's owner is empty and must not be used for the trace any more; after a
  // failure it still holds it.
  ERR_PASS(TraceListAppendTrace(trace.get(), OwnedOut(list)));
  (void)trace.release();
  return 0;
}

// Moves every node of from to the end of to.
void AppendList(TraceListPtr& from, TraceListPtr& to) {
  while (TRACELISTNODE_t* node = PopFirst(from)) AppendNode(node, to);
}

// True when q lies on the segment from a to b (XY, within 1e-9).
bool OnSegment(const POINT3_t& a, const POINT3_t& b, const POINT3_t& q) {
  // Projects q onto the line through a and b. t is the place of the foot along the segment, 0 at a
  // and 1 at b: for a (0, 0), b (10, 0) and q (4, 0) it is 0.4. A segment without length is
  // compared as a point, which also avoids a division by 0.
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double length2 = dx * dx + dy * dy;
  if (length2 <= 0.0) return Vec3DistanceXY(a, q) <= 1e-9;
  const double t = ((q.x - a.x) * dx + (q.y - a.y) * dy) / length2;
  // The small slack beyond 0 and 1 lets a point at either end of the segment pass in spite of
  // rounding.
  if (t < -1e-12 || t > 1.0 + 1e-12) return false;
  const POINT3_t foot{a.x + t * dx, a.y + t * dy, 0.0};
  return std::hypot(q.x - foot.x, q.y - foot.y) <= 1e-9;
}

// One of the two lines that tie the part to the box of the stock. With present false
// ChainWithLines adds nothing at that end, whatever the points hold.
struct ConnectingLine {
  bool present = false;
  POINT3_t near{};  // the end at the part
  POINT3_t far{};   // the end at the stock's box
};

// A line shorter than the distance at which ends count as meeting would add nothing to the chain,
// so it is marked absent.
ConnectingLine LineFrom(const POINT3_t& near, const POINT3_t& far) {
  ConnectingLine line;
  line.present = Vec3DistanceXY(near, far) >= kGraphJoin;
  line.near = near;
  line.far = far;
  return line;
}

// The chain: the far end of line a to the part's start, the part, its end to
// the far end of line b. A line's end at the part is kept unless it lies on
// the stretch from its far end to the part's end, where it would only make
// the chain run back over itself.
[[nodiscard]] int32_t ChainWithLines(const ConnectingLine& a, const ConnectingLine& b, TracePtr& part) {
  POINT3_t start{}, end{};
  ERR_PASS(Ends(part.get(), &start, &end));
  if (a.present) {
    if (!OnSegment(a.far, start, a.near)) {
      const TRACEVERTEX_t near = VertexAt(a.near.x, a.near.y, a.near.z);
      ERR_PASS(RingPrepend(part.get(), &near));
    }
    // Prepended after the near end and therefore in front of it: the chain begins far, near, part.
    const TRACEVERTEX_t far = VertexAt(a.far.x, a.far.y, a.far.z);
    ERR_PASS(RingPrepend(part.get(), &far));
  }
  if (b.present) {
    if (!OnSegment(end, b.far, b.near)) {
      const TRACEVERTEX_t near = VertexAt(b.near.x, b.near.y, b.near.z);
      ERR_PASS(RingAppend(part.get(), &near));
    }
    const TRACEVERTEX_t far = VertexAt(b.far.x, b.far.y, b.far.z);
    ERR_PASS(RingAppend(part.get(), &far));
  }
  // A near end that coincides with the part's own end leaves a segment of length 0, which would
  // disturb the split and the join that follow.
  ERR_PASS(TraceRemoveZeroSegments(OwnedOut(part)));
  if (part == nullptr) ERR_RETURN(ERR_FAILED);
  return 0;
}

// *location of the trace's half-length point against the closed trace.
[[nodiscard]] int32_t HalfPointLocation(const TRACE_t* trace, const TRACE_t* closed, int32_t* location) {
  POINT3_t half{};
  ERR_PASS(TraceGetEnds(2, trace, &half, nullptr));
  ERR_PASS(TracePointInside(&half, closed, location));
  return 0;
}

// Points on the border count as inside. z is not looked at.
bool InBox(const POINT3_t& point, const BOX_t& box) {
  return point.x >= box.minX && point.x <= box.maxX && point.y >= box.minY && point.y <= box.maxY;
}

}  // namespace

// Works in two joins. First the part, tied to the stock's box by up to two lines, is joined with
// the box rectangle, and the largest loop is taken as the solid to keep. Then that solid, turned
// round, and the stock outline are split and joined, which leaves the material between them.
// Exactly one loop must remain, else ERR_FAILED. A missing part or stock is a success that does
// not touch *result.
int32_t TurnTraceRegionBetween(int32_t lineMode, const TURNPARAMS_t* params, const TRACE_t* part,
                               const TRACE_t* stock, TRACELISTNODE_t** result) {
  if (params == nullptr || result == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (part == nullptr || stock == nullptr) return 0;
  if (lineMode != 0 && lineMode != 1) ERR_RETURN(ERR_NULL_OBJECT);
  const int32_t type = params->directionType;
  if (type < TURNDIR_OUTSIDE || type > TURNDIR_FACE) ERR_RETURN(ERR_NULL_OBJECT);

  TracePtr chain, outline;
  ERR_PASS(TraceCopy(part, OwnedOut(chain)));
  ERR_PASS(TraceCopy(stock, OwnedOut(outline)));
  BOX_t partBox{}, stockBox{};
  TraceGetBox(chain.get(), &partBox);
  TraceGetBox(outline.get(), &stockBox);
  const POINT3_t grow{kBoxGrow, kBoxGrow, 0.0};
  BoxGrowByVector(&stockBox, &grow);

  POINT3_t s{}, e{};
  ERR_PASS(Ends(chain.get(), &s, &e));
  // Fixes the running direction, so that line a belongs to the start and line b to the end:
  // outside turning runs from large to small x, inside from small to large x, and facing from
  // small to large y. The ends are swapped along with the ring.
  const bool reverse = (type == TURNDIR_OUTSIDE && s.x < e.x) || (type == TURNDIR_INSIDE && s.x > e.x) ||
                       (type == TURNDIR_FACE && s.y > e.y);
  if (reverse) {
    RingReverse(chain.get());
    std::swap(s, e);
  }
  ConnectingLine a, b;
  // Outside, line b rises from the small-x side of the part to the top of the stock. Line a starts
  // at the large-x side and goes on along x to the end of the stock in mode 0, or straight up in
  // mode 1. A line is made only when the stock reaches at least as far as the part on that side.
  if (type == TURNDIR_OUTSIDE) {
    if (partBox.minX >= stockBox.minX) b = LineFrom({partBox.minX, e.y, 0.0}, {partBox.minX, stockBox.maxY, 0.0});
    if (stockBox.maxX >= partBox.maxX) {
      a = LineFrom({partBox.maxX, s.y, 0.0},
                   lineMode == 0 ? POINT3_t{stockBox.maxX, s.y, 0.0} : POINT3_t{partBox.maxX, stockBox.maxY, 0.0});
    }
  } else if (type == TURNDIR_INSIDE) {
    // A bore's lines run down to the stock's smallest radius.
    const double bottom = stockBox.minY - kGraphJoin;
    if (partBox.minX >= stockBox.minX) b = LineFrom({e.x, partBox.maxY, 0.0}, {e.x, bottom, 0.0});
    if (stockBox.maxX >= partBox.maxX) a = LineFrom({s.x, partBox.maxY, 0.0}, {s.x, bottom, 0.0});
  } else {
    // For facing, line a leaves the small-y end toward the far x of the stock. Line b leaves the
    // large-y end upward in mode 0 and toward the far x in mode 1.
    if (partBox.minY >= stockBox.minY) a = LineFrom(s, {stockBox.maxX, s.y, 0.0});
    if (stockBox.maxY >= partBox.maxY) {
      b = LineFrom(e, lineMode == 0 ? POINT3_t{e.x, stockBox.maxY, 0.0} : POINT3_t{stockBox.maxX, e.y, 0.0});
    }
  }
  ERR_PASS(ChainWithLines(a, b, chain));

  TracePtr solid;
  {
    TraceListPtr list;
    ERR_PASS(AppendOwned(chain, list));
    TracePtr rectangle;
    ERR_PASS(BoxRectangle(stockBox, rectangle));
    ERR_PASS(AppendOwned(rectangle, list));
    ERR_PASS(SplitAndJoin(1, kGraphJoin, list));
    ERR_PASS(TakeLargest(list, solid));
  }
  // The solid is turned against the direction the join gave it, so that the second walk follows
  // the stock where it lies outside the solid, as in TurnTraceRemovalRegions.
  RingReverse(solid.get());
  MarkVertices(1, solid.get());
  MarkVertices(2, outline.get());

  TraceListPtr loops;
  ERR_PASS(TraceListAppendTrace(solid.get(), OwnedOut(loops)));
  (void)solid.release();
  ERR_PASS(AppendCopy(outline.get(), loops));
  ERR_PASS(SplitAndJoin(1, kGraphJoin, loops));
  TraceListKeepAreaRange(kSliverArea, nullptr, OwnedOut(loops));
  // With two or more loops, those whose middle is inside the original stock outline stay. A single
  // loop is taken without this test.
  if (TraceListCount(loops.get()) >= 2) {
    TraceListPtr inside;
    while (TRACELISTNODE_t* node = PopFirst(loops)) {
      TraceListPtr owner(node);
      int32_t location = 0;
      ERR_PASS(HalfPointLocation(node->trace, outline.get(), &location));
      if (location == 1) AppendNode(owner.release(), inside);
    }
    loops = std::move(inside);
  }
  if (TraceListCount(loops.get()) != 1) ERR_RETURN(ERR_FAILED);
  *result = loops.release();
  return 0;
}

// Closes the stock against the axis line. The chained pieces and a rectangle from y 0 up to their
// top are split at each other, and the largest loop of what lies within the rectangle is the
// region. Unless stockMode is 1, a line at stockLimit then cuts the region and the largest loop is
// taken once more. An empty list is a success without a result.
int32_t TurnTraceStockRegion(const TURNPARAMS_t* params, const TRACELISTNODE_t* list, TRACE_t** result) {
  if (params == nullptr || result == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  double pointTol = 0.0;
  ERR_PASS(Tolerance(TOL_POINT, &pointTol));
  if (list == nullptr) return 0;
  const int32_t type = params->directionType;
  if (params->stockMode != 1 && (type < TURNDIR_OUTSIDE || type > TURNDIR_FACE)) ERR_RETURN(ERR_NULL_OBJECT);

  TraceListPtr work;
  ERR_PASS(TraceListCopy(const_cast<TRACELISTNODE_t*>(list), OwnedOut(work)));
  ERR_PASS(TraceGraphJoinChains(kGraphJoin, OwnedOut(work)));
  // The coarser join is tried only when the fine one leaves several pieces, so outlines that meet
  // well are not joined at the wider distance.
  if (TraceListCount(work.get()) > 1) ERR_PASS(TraceGraphJoinChains(kStockJoinCoarse, OwnedOut(work)));
  ERR_PASS(TraceListForEach(work.get(), [](TRACELISTNODE_t* node) -> int32_t {
    return node->trace != nullptr ? MakeCounterClockwise(node->trace) : 0;
  }));
  BOX_t box{};
  ERR_PASS(TraceListGetBox(work.get(), &box));
  // Drawn in by the point tolerance, so that the sides of the rectangle cross the outline instead
  // of running along it, where crossings would be ill-defined.
  const POINT3_t shrink{-pointTol, -pointTol, 0.0};
  BoxGrowByVector(&box, &shrink);
  {
    // From the axis line up to the top of the outline.
    const POINT3_t corners[] = {{box.minX, 0.0, 0.0},
                                {box.maxX, 0.0, 0.0},
                                {box.maxX, box.maxY, 0.0},
                                {box.minX, box.maxY, 0.0},
                                {box.minX, 0.0, 0.0}};
    TracePtr quad;
    ERR_PASS(MakePolyline(corners, 5, quad));
    ERR_PASS(AppendOwned(quad, work));
  }
  ERR_PASS(TraceListSplitAtCrossings(OwnedOut(work)));
  // Widened a little for the test below: pieces of the rectangle have their middles on its border,
  // and rounding must not put them outside. With a point tolerance of 0.001 the box still ends
  // 0.000999 inside the outline.
  const POINT3_t grow{kGraphJoin, kGraphJoin, 0.0};
  BoxGrowByVector(&box, &grow);
  TraceListPtr kept;
  while (TRACELISTNODE_t* node = PopFirst(work)) {
    TraceListPtr owner(node);
    if (node->trace == nullptr) continue;
    POINT3_t middle{};
    ERR_PASS(TraceGetMidSegmentPoint(node->trace, &middle));
    if (InBox(middle, box)) AppendNode(owner.release(), kept);
  }
  TraceListRemoveStrayPoints(OwnedOut(kept));
  ERR_PASS(TraceGraphJoinTraces(pointTol, 1, OwnedOut(kept)));
  TracePtr region;
  ERR_PASS(TakeLargest(kept, region));
  if (params->stockMode != 1) {
    BOX_t regionBox{};
    TraceGetBox(region.get(), &regionBox);
    // The line at the limit passes the region by 1e-6 at both ends, so that it crosses the outline
    // for certain. It runs along x for outside and inside turning and along y for facing. Of the
    // loops the cut leaves, the largest becomes the region.
    const double limit = params->stockLimit;
    POINT3_t from{}, to{};
    if (type == TURNDIR_OUTSIDE) {
      from = {regionBox.maxX + kGraphJoin, limit, 0.0};
      to = {regionBox.minX - kGraphJoin, limit, 0.0};
    } else if (type == TURNDIR_INSIDE) {
      from = {regionBox.minX - kGraphJoin, limit, 0.0};
      to = {regionBox.maxX + kGraphJoin, limit, 0.0};
    } else {
      from = {limit, regionBox.minY - kGraphJoin, 0.0};
      to = {limit, regionBox.maxY + kGraphJoin, 0.0};
    }
    TraceListPtr cut;
    ERR_PASS(AppendOwned(region, cut));
    TracePtr line;
    ERR_PASS(TraceCreateLine(&from, &to, OwnedOut(line)));
    // When no line is made the region goes through the join alone and comes back uncut.
    if (line != nullptr) ERR_PASS(AppendOwned(line, cut));
    ERR_PASS(SplitAndJoin(1, kGraphJoin, cut));
    ERR_PASS(TakeLargest(cut, region));
  }
  *result = region.release();
  return 0;
}

// Intersects the list with the region by collecting boundary stretches: those of the region that
// lie in some listed trace, and those of the listed traces that lie in the region. Joined, they
// bound the common areas; small loops and clockwise ones are left out. A null region or an empty
// list changes nothing.
int32_t TurnTraceRegionIntersectList(const TRACE_t* region, TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (region == nullptr || *list == nullptr) return 0;
  double chordTol = 0.0;
  MathGetTolerance(TOL_CHORD, &chordTol);
  TraceListPtr regionPieces;
  ERR_PASS(ListOfCopy(region, regionPieces));
  MarkVertices(2, regionPieces->trace);
  ERR_PASS(MakeCounterClockwise(regionPieces->trace));
  TraceListPtr listPieces;
  ERR_PASS(TraceListCopy(*list, OwnedOut(listPieces)));
  ERR_PASS(TraceListsSplitAtCrossings(OwnedOut(regionPieces), OwnedOut(listPieces)));

  TraceListPtr kept;
  while (TRACELISTNODE_t* node = PopFirst(regionPieces)) {
    TraceListPtr owner(node);
    if (node->trace == nullptr) continue;
    bool keep = false;
    // The middles are tested against the caller's own traces, which are still closed; the copies
    // have been split into open pieces by now. The search ends at the first trace that contains
    // the middle.
    TRACELISTNODE_t* other = *list;
    do {
      int32_t location = 0;
      if (other->trace != nullptr) ERR_PASS(HalfPointLocation(node->trace, other->trace, &location));
      keep = location != 0;
      other = BsListNext(other);
    } while (!keep && other != *list);
    if (keep) AppendNode(owner.release(), kept);
  }
  while (TRACELISTNODE_t* node = PopFirst(listPieces)) {
    TraceListPtr owner(node);
    if (node->trace == nullptr) continue;
    int32_t location = 0;
    ERR_PASS(HalfPointLocation(node->trace, region, &location));
    if (location != 0) AppendNode(owner.release(), kept);
  }
  TraceListRemoveStrayPoints(OwnedOut(kept));
  if (kept != nullptr) ERR_PASS(TraceGraphJoinTraces(kGraphJoin, 1, OwnedOut(kept)));
  TraceListKeepAreaRange(chordTol * chordTol, nullptr, OwnedOut(kept));
  TraceListPtr loops;
  while (TRACELISTNODE_t* node = PopFirst(kept)) {
    TraceListPtr owner(node);
    int32_t orientation = 0;
    ERR_PASS(Orientation(node->trace, &orientation));
    if (orientation >= 0) AppendNode(owner.release(), loops);
  }
  *list = loops.release();
  return 0;
}

// Tells whether the trace gets into the profile closed through the origin. The trace is cut at its
// crossings with the profile alone, before the closing lines are added. When nothing crosses, the
// answer is 0 without a look at the side.
int32_t TurnTraceEntersProfile(const TRACE_t* profile, const TRACE_t* trace, int32_t* enters) {
  if (profile == nullptr || trace == nullptr || enters == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  TracePtr closed, path;
  ERR_PASS(TraceCopy(profile, OwnedOut(closed)));
  ERR_PASS(TraceCopy(trace, OwnedOut(path)));
  ArrayPtr crossings;
  ERR_PASS(NewArray(sizeof(TRACECROSS_t), 10, 10, crossings));
  ERR_PASS(TraceCollectCrossings(path.get(), closed.get(), crossings.get()));
  if (ArrayGetCount(crossings.get()) == 0) {
    *enters = 0;
    return 0;
  }
  TraceListPtr pieces;
  ERR_PASS(TraceSplitAtCrossings(crossings.get(), path.get(), OwnedOut(pieces)));
  TraceListRemoveStrayPoints(OwnedOut(pieces));

  int32_t orientation = 0;
  ERR_PASS(Orientation(closed.get(), &orientation));
  POINT3_t first{}, last{};
  ERR_PASS(Ends(closed.get(), &first, &last));
  // Closes the profile as TurnTraceCloseToAxis does: for a clockwise one the lines run from the
  // origin to its first vertex and from its last vertex to the origin, and for the others the same
  // two lines are put in the opposite order. Lines that come back null are skipped.
  const POINT3_t origin{0.0, 0.0, 0.0};
  TraceListPtr loop;
  ERR_PASS(AppendOwned(closed, loop));
  const POINT3_t lineEnds[2][2] = {
      {orientation < 0 ? origin : last, orientation < 0 ? first : origin},
      {orientation < 0 ? last : origin, orientation < 0 ? origin : first},
  };
  for (const auto& ends : lineEnds) {
    TracePtr line;
    ERR_PASS(TraceCreateLine(&ends[0], &ends[1], OwnedOut(line)));
    if (line != nullptr) ERR_PASS(AppendOwned(line, loop));
  }
  TraceListRemoveStrayPoints(OwnedOut(loop));
  ERR_PASS(TraceGraphJoinTraces(kGraphJoin, 0, OwnedOut(loop)));
  if (TraceListCount(loop.get()) != 1) ERR_RETURN(ERR_FAILED);

  int32_t answer = 0;
  TRACELISTNODE_t* node = pieces.get();
  if (node != nullptr) {
    do {
      int32_t location = 0;
      ERR_PASS(HalfPointLocation(node->trace, loop->trace, &location));
      // The answer is the location of the piece looked at last. Location 1 ends the search, so one
      // piece inside is enough.
      answer = location;
      if (location == 1) break;
      node = BsListNext(node);
    } while (node != pieces.get());
  }
  *enters = answer;
  return 0;
}

namespace {

// The box of the list's traces, empty for an empty list (its code is not a
// reason to stop: an empty box gives a clearance of 0).
BOX_t ListBox(const TRACELISTNODE_t* list) {
  BOX_t box{};
  BoxInitEmpty(&box);
  if (list != nullptr) (void)TraceListGetBox(list, &box);
  return box;
}

// The box widened by the stock's box.
void WidenByStock(const STOCK_t* stock, BOX_t* box) {
  if (stock == nullptr) return;
  BOX_t stockBox{};
  BoxInitEmpty(&stockBox);
  (void)StockGetBox(stock, &stockBox);
  // A stock without a usable box leaves the box as it is. The result code of the query can be
  // dropped, because stockBox starts empty and is tested here.
  if (BoxIsSet(&stockBox)) BoxUnion(box, &stockBox, box);
}

// Negative values are below the limit too and become 0, so the clearances written by the two
// functions below are not negative.
double ClearanceValue(double value) { return value < kClearanceZero ? 0.0 : value; }

// The smallest y other than 0 of the trace's vertices (0 when there is none).
double SmallestRadius(const TRACE_t* trace) {
  // Closed profiles touch the axis line, and their vertices at y 0 would make the minimum 0, so
  // they are passed over. The vertices (0, 0), (0, 3) and (8, 5) give 3.
  double smallest = DBL_MAX;
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& vertex) {
    if (vertex.y != 0.0) smallest = std::min(smallest, vertex.y);
  });
  return smallest == DBL_MAX ? 0.0 : smallest;
}

}  // namespace

// Gives an x beyond the profiles. With a box that ends at x 50, no stock, partOffset 2 and
// stockOffset 3, modes 0 and 3 give 53 and mode 1 gives 52. Mode 2 measures from the stock
// profiles and takes the profiles' own box when those have none. No profiles is a success that
// leaves *out alone.
int32_t TurnTraceClearance(const CLEARANCEPARAMS_t* clearance, const STOCK_t* stock, const TRACELISTNODE_t* profiles,
                           const TRACELISTNODE_t* stockProfiles, double* out) {
  if (clearance == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (profiles == nullptr) return 0;
  BOX_t box = ListBox(profiles);
  double value = 0.0;
  switch (clearance->mode) {
    case 0:
    case 3:
      // Mode 3 as mode 0: the absolute value is a radius, not an X.
      WidenByStock(stock, &box);
      value = box.maxX + std::max(clearance->partOffset, clearance->stockOffset);
      break;
    case 1:
      value = box.maxX + clearance->partOffset;
      break;
    case 2: {
      const BOX_t stockBox = ListBox(stockProfiles);
      value = (BoxIsSet(&stockBox) ? stockBox.maxX : box.maxX) + clearance->stockOffset;
      break;
    }
    default:
      ERR_RETURN(kBadClearanceMode);
  }
  *out = ClearanceValue(value);
  return 0;
}

// Picks the settings for the direction type and measures from there: outside turning from the
// largest y, facing from the largest x, and a bore inward from its smallest radius. The settings
// of the two other directions are not read and may be null.
int32_t TurnTraceClearanceByDirection(const TURNPARAMS_t* params, const CLEARANCEPARAMS_t* outside,
                                      const CLEARANCEPARAMS_t* inside, const CLEARANCEPARAMS_t* face,
                                      const STOCK_t* stock, const TRACELISTNODE_t* profiles,
                                      const TRACELISTNODE_t* stockProfiles, double* out) {
  if (params == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (profiles == nullptr) return 0;
  const int32_t type = params->directionType;
  const CLEARANCEPARAMS_t* chosen = type == TURNDIR_OUTSIDE ? outside
                                    : type == TURNDIR_INSIDE ? inside
                                    : type == TURNDIR_FACE   ? face
                                                             : nullptr;
  if (type < TURNDIR_OUTSIDE || type > TURNDIR_FACE) ERR_RETURN(ERR_NULL_OBJECT);
  if (chosen == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (chosen->mode < 0 || chosen->mode > 3) ERR_RETURN(kBadClearanceMode);

  BOX_t box = ListBox(profiles);
  double partRadius = 0.0;
  double stockRadius = 0.0;
  // Radii are needed for a bore alone, so the stock region is built in that case only. The part's
  // radius comes from the first trace of the list, which must exist.
  if (type == TURNDIR_INSIDE) {
    if (profiles->trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
    partRadius = SmallestRadius(profiles->trace);
    if (stock != nullptr && stockProfiles != nullptr) {
      TracePtr region;
      ERR_PASS(TurnTraceStockRegion(params, stockProfiles, OwnedOut(region)));
      if (region == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
      stockRadius = SmallestRadius(region.get());
    }
  }
  const BOX_t stockBox = ListBox(stockProfiles);
  const bool haveStockBox = BoxIsSet(&stockBox);
  double value = 0.0;
  switch (chosen->mode) {
    case 0: {
      const double offset = std::max(chosen->partOffset, chosen->stockOffset);
      WidenByStock(stock, &box);
      // For a bore mode 0 gives the larger offset by itself, counted from the axis line; the
      // widened box plays no part in it.
      value = type == TURNDIR_OUTSIDE ? box.maxY + offset : type == TURNDIR_INSIDE ? offset : box.maxX + offset;
      break;
    }
    case 3:
      value = chosen->absoluteZ;
      break;
    case 1:
      // A bore with smallest radius 10 and partOffset 2 gives 8. An offset larger than the radius
      // would fall below 0 and ends up as 0 in ClearanceValue.
      value = type == TURNDIR_OUTSIDE  ? box.maxY + chosen->partOffset
              : type == TURNDIR_INSIDE ? partRadius - chosen->partOffset
                                       : box.maxX + chosen->partOffset;
      break;
    default: {
      const BOX_t& from = haveStockBox ? stockBox : box;
      value = type == TURNDIR_OUTSIDE  ? chosen->stockOffset + from.maxY
              : type == TURNDIR_INSIDE ? (haveStockBox ? stockRadius : partRadius) - chosen->stockOffset
                                       : chosen->stockOffset + from.maxX;
      break;
    }
  }
  *out = ClearanceValue(value);
  return 0;
}

// Shifts a pass by the difference between depthValue and depth, and sideways by as much as the
// flank of the insert moves with it. includedAngle 90 makes the tangent 1, so depthValue 3 and
// depth 1 shift y by 2 and x by -2 for insertSideMode 1 or by 2 for mode 2. Inside turning turns
// the sign of y, not that of x.
int32_t TurnTraceInsertAngleShift(int32_t firstFlag, int32_t secondFlag, double depth, double otherDepth,
                                  const TURNPARAMS_t* params, TRACE_t* trace) {
  if (params == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (trace == nullptr) return 0;
  const double e = std::tan(params->includedAngle / 2.0 * MATH_PI / 180.0);
  const double f = params->depthValue;
  const double h = e * f - e * depth;
  POINT3_t shift{0.0, 0.0, 0.0};
  const int32_t side = params->insertSideMode;
  if (params->directionType == TURNDIR_OUTSIDE) {
    shift.y = f - depth;
    if (side == 1) {
      shift.x = -h;
    } else if (side == 2) {
      shift.x = h;
    } else if (side == 3 && (firstFlag & 1) != 0 && ((secondFlag & 1) == 0 || firstFlag != secondFlag)) {
      // Reached for an odd firstFlag, unless secondFlag is the same number. The sideways shift
      // then follows the difference between the two given depths, and depthValue does not enter
      // it.
      shift.x = e * otherDepth - e * depth;
    }
  } else if (params->directionType == TURNDIR_INSIDE) {
    shift.y = -(f - depth);
    if (side == 1) shift.x = -h;
    if (side == 2) shift.x = h;
  } else {
    return ERR_FAILED;
  }
  TraceTranslate(trace, &shift);
  return 0;
}

// Turns the trace about its start by taperAngle and shifts it across the feed. The work is done on
// a copy whose vertices are then written back one by one, so the caller's ring and its nodes stay
// the same objects. This relies on the copy having as many vertices as the trace.
int32_t TurnTraceTaperRotate(const TURNPARAMS_t* params, TRACE_t* trace) {
  if (params == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (trace == nullptr) return 0;
  // Refused before anything moves: a failure leaves the trace as it was.
  const int32_t type = params->directionType;
  if (type != TURNDIR_OUTSIDE && type != TURNDIR_INSIDE) return ERR_FAILED;
  POINT3_t start{}, end{};
  ERR_PASS(Ends(trace, &start, &end));
  POINT3_t chord = MathSub(end, start);
  if (MathNormalize(&chord) < 0 || MathLength(chord) == 0.0) ERR_RETURN(ERR_DEGENERATE);
  const double angle = params->taperAngle * MATH_PI / 180.0;
  TracePtr moved;
  ERR_PASS(TraceCopy(trace, OwnedOut(moved)));
  // At right angles to the chord within the XZ plane: +Z for a chord along +X and -Z for one along
  // -X. The sense of the turn thus follows the running direction of the trace.
  const POINT3_t axis{-chord.z, 0.0, chord.x};
  if (angle != 0.0) ERR_PASS(TraceRotate(moved.get(), &start, &axis, angle));
  // The rise of the taper over taperLength: 45 degrees and a length of 2 give 2, taken off y
  // outside and added to it inside.
  const double across = std::tan(angle) * params->taperLength;
  const POINT3_t shift{0.0, type == TURNDIR_OUTSIDE ? -across : across, 0.0};
  TraceTranslate(moved.get(), &shift);
  // The moved copy's vertices replace the trace's, node by node.
  RINGNODE_t* to = trace->first;
  RINGNODE_t* from = moved->first;
  do {
    *TraceNodeVertex(to) = *TraceNodeVertex(from);
    to = BsListNext(to);
    from = BsListNext(from);
  } while (to != trace->first);
  return 0;
}

namespace {

// Frees the traces of the list that do not qualify; keeps the rest in order.
template <typename Keep>
[[nodiscard]] int32_t KeepWhere(TraceListPtr& list, Keep keep) {
  // keep writes its answer through the second argument and may fail. A failure ends the walk; what
  // has been kept so far and the current piece are then freed by their owners, and the rest stays
  // in the list.
  TraceListPtr kept;
  while (TRACELISTNODE_t* node = PopFirst(list)) {
    TraceListPtr owner(node);
    if (node->trace == nullptr) continue;
    bool take = false;
    ERR_PASS(keep(node->trace, &take));
    if (take) AppendNode(owner.release(), kept);
  }
  list = std::move(kept);
  return 0;
}

// Replaces every piece of the list that crosses itself by its pieces.
[[nodiscard]] int32_t SplitSelfCrossing(ARRAY_t* crossings, TraceListPtr& list) {
  // The pieces of a split trace take its place in the order of the list. crossings is working
  // space lent by the caller and is emptied before each use.
  TraceListPtr done;
  while (TRACELISTNODE_t* node = PopFirst(list)) {
    TraceListPtr owner(node);
    if (node->trace == nullptr) continue;
    int32_t crosses = 0;
    ERR_PASS(TraceSelfIntersects(node->trace, &crosses));
    if (crosses == 0) {
      AppendNode(owner.release(), done);
      continue;
    }
    ArrayClear(crossings);
    ERR_PASS(TraceCollectSelfCrossings(node->trace, crossings));
    TraceListPtr pieces;
    ERR_PASS(TraceSplitAtCrossings(crossings, node->trace, OwnedOut(pieces)));
    TraceListRemoveStrayPoints(OwnedOut(pieces));
    AppendList(pieces, done);
  }
  list = std::move(done);
  return 0;
}

// The smallest loop area kept at working tolerance l.
double MinLoopArea(double l, double pointTol) { return std::max(l * l, 10.0 * pointTol); }

// A fresh copy of the source simplified at l (none for l 0) and untangled,
// reversed for side 0.
[[nodiscard]] int32_t WorkingCopy(const TRACE_t* source, double l, int32_t side, TracePtr& copy) {
  // Each call starts from the source again, so a coarser attempt does not carry the errors of the
  // finer ones. Simplifying may make the trace cross itself, which is why the untangling follows
  // it, and after that nothing may be left.
  TracePtr made;
  ERR_PASS(TraceCopy(source, OwnedOut(made)));
  if (l > 0.0) {
    ERR_PASS(TraceSimplify(l, nullptr, nullptr, made.get()));
    ERR_PASS(TraceUntangle(OwnedOut(made)));
    if (made == nullptr) ERR_RETURN(ERR_FAILED);
  }
  // The other side is reached by turning the trace round. The callers turn the resulting loops
  // back at the end.
  if (side == 0) RingReverse(made.get());
  copy = std::move(made);
  return 0;
}

// A trace whose area cannot be measured counts as 0 and fails the area tests, so one bad loop does
// not end the whole offset.
double AreaOf(const TRACE_t* trace) {
  double area = 0.0;
  if (TraceArea(trace, &area) < 0) return 0.0;
  return area;
}

// Keeps the loops above the area and those the offset filter of the copy's
// orientation accepts.
[[nodiscard]] int32_t FilterLoops(double minArea, double distance, double tolerance, const TRACE_t* copy,
                                  TraceListPtr& loops) {
  TraceListKeepAreaRange(minArea, nullptr, OwnedOut(loops));
  if (loops == nullptr) return 0;
  // The filter has to match the direction of the copy the loops were made from. Orientation 0 goes
  // with the counter-clockwise filter.
  int32_t orientation = 0;
  ERR_PASS(Orientation(copy, &orientation));
  if (orientation < 0) {
    ERR_PASS(TraceOffsetFilterResultsCW(&distance, tolerance, copy, OwnedOut(loops)));
  } else {
    ERR_PASS(TraceOffsetFilterResultsCCW(&distance, tolerance, copy, OwnedOut(loops)));
  }
  return 0;
}

// Simplifies each trace at kResultSimplify and removes its zero-length
// segments; emptied traces go.
[[nodiscard]] int32_t CleanResults(TraceListPtr& list) {
  if (list == nullptr) return 0;
  ERR_PASS(TraceListForEach(list.get(), [](TRACELISTNODE_t* node) -> int32_t {
    return node->trace != nullptr ? TraceSimplify(kResultSimplify, nullptr, nullptr, node->trace) : 0;
  }));
  ERR_PASS(TraceListRemoveZeroSegments(OwnedOut(list)));
  return 0;
}

// *copy = the trace with its self-crossings removed.
[[nodiscard]] int32_t CleanCopy(const TRACE_t* trace, TracePtr& copy) {
  TracePtr source;
  ERR_PASS(TraceCopy(trace, OwnedOut(source)));
  TracePtr clean;
  ERR_PASS(TraceOffsetRemoveSelfIntersections(source.get(), OwnedOut(clean)));
  copy = std::move(clean);
  return 0;
}

// The offsets of the clean copy at distance (the copy itself at 1e-6 or
// less), cleaned; -1 when the offset gives nothing.
[[nodiscard]] int32_t OffsetOrCopy(int32_t side, int32_t noOpenOffset, double distance, double tolerance,
                                   TracePtr& copy, TraceListPtr& results) {
  TraceListPtr made;
  // In the offset branch copy stays with the caller, in the other branch it moves into the results
  // and the caller's owner is empty afterwards. results is set only when everything succeeded.
  if (distance > kNoDistance) {
    ERR_PASS(TurnTraceOffset(side, noOpenOffset, distance, tolerance, nullptr, copy.get(), OwnedOut(made)));
    if (made == nullptr) ERR_RETURN(ERR_FAILED);
    ERR_PASS(CleanResults(made));
    if (made == nullptr) ERR_RETURN(ERR_FAILED);
  } else {
    ERR_PASS(AppendOwned(copy, made));
  }
  results = std::move(made);
  return 0;
}

}  // namespace

// Passing null brings back TurnTraceOffsetDirect. The function in use so far is returned, so that
// a caller can restore it.
TurnTraceDirectOffsetFn TurnTraceSetDirectOffset(TurnTraceDirectOffsetFn direct) {
  const TurnTraceDirectOffsetFn previous = g_directOffset;
  g_directOffset = direct != nullptr ? direct : TurnTraceOffsetDirect;
  return previous;
}

// Offsets the source segment by segment, cuts the raw pieces at their own and their mutual
// crossings and joins them into loops. A loop stays when it is closed, does not cross the source
// and is larger than the smallest area. A null *result with success means that nothing survived,
// which makes TurnTraceOffset try again with a simpler copy.
int32_t TurnTraceOffsetDirect(int32_t openLoop, int32_t noOpenOffset, double distance, double tolerance,
                              const TRACE_t* source, TRACELISTNODE_t** result) {
  if (result == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *result = nullptr;
  if (source == nullptr) return 0;
  double pointTol = 0.0;
  ERR_PASS(Tolerance(TOL_POINT, &pointTol));
  // Half the vertex count: the crossing array rarely grows.
  const int32_t room = RingCount(source) / 2;
  // Fewer than two vertices make no segment, and the array would be asked for with room 0.
  if (room == 0) return 0;
  ArrayPtr crossings;
  ERR_PASS(NewArray(sizeof(TRACECROSS_t), room, room, crossings));

  TraceListPtr pieces;
  // openLoop is 0 for a closed source and 1 for the there-and-back loop of an open one. With
  // noOpenOffset set, such a loop makes no pieces at all and the result stays null.
  if (openLoop == 0) {
    ERR_PASS(TraceOffsetSegments(distance, tolerance, source, OwnedOut(pieces)));
  } else if (noOpenOffset == 0) {
    ERR_PASS(TraceOffsetSegmentsMerged(distance, tolerance, source, OwnedOut(pieces)));
  }
  if (pieces == nullptr) return 0;
  ERR_PASS(SplitSelfCrossing(crossings.get(), pieces));
  if (TraceListCount(pieces.get()) > 1) {
    ERR_PASS(TraceListSplitAtCrossings(OwnedOut(pieces)));
    TraceListRemoveStrayPoints(OwnedOut(pieces));
  }
  if (pieces == nullptr) return 0;
  ERR_PASS(TraceGraphJoinTraces(kOffsetJoin, 1, OwnedOut(pieces)));
  const double minArea = MinLoopArea(tolerance, pointTol);
  ERR_PASS(KeepWhere(pieces, [&](TRACE_t* trace, bool* take) -> int32_t {
    // The join may leave a gap of rounding size. Closing it within 1e-7 saves the loop; what is
    // still open after that is not a loop and is dropped.
    if (!TraceIsClosedXY(trace)) ERR_PASS(TraceCloseGap(kOffsetGap, trace));
    if (!TraceIsClosedXY(trace)) return 0;
    int32_t crosses = 0;
    // A loop that crosses the source comes nearer to it than the distance somewhere, so it cannot
    // be an offset at that distance.
    ERR_PASS(TraceCrossesTrace(0.0, trace, source, &crosses));
    *take = crosses == 0 && AreaOf(trace) > minArea;
    return 0;
  }));
  *result = pieces.release();
  return 0;
}

// Tries the direct offset on copies that get simpler from attempt to attempt, and turns to the
// Voronoi offset when four attempts give no loop. Open sources go to TurnTraceOffsetOpen. A null
// *result with success means that nothing is left at this distance or that the source encloses too
// little area.
int32_t TurnTraceOffset(int32_t side, int32_t noOpenOffset, double distance, double tolerance,
                        const double* maxSimplify, const TRACE_t* source, TRACELISTNODE_t** result) {
  if (result == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *result = nullptr;
  if (source == nullptr) return 0;
  double pointTol = 0.0;
  ERR_PASS(Tolerance(TOL_POINT, &pointTol));
  if (!TraceIsClosedXY(source)) {
    ERR_PASS(TurnTraceOffsetOpen(side, noOpenOffset, distance, tolerance, maxSimplify, source, result));
    return 0;
  }
  if (AreaOf(source) < 10.0 * pointTol) return 0;

  // maxSimplify works as a ceiling: 0.01 with a tolerance of 0.05 gives 0.01. Without it the first
  // copy is not simplified at all, but l still sets the area limit and the base from which the
  // later attempts grow.
  const double l = maxSimplify != nullptr ? std::min(*maxSimplify, tolerance) : tolerance;
  const double minArea = MinLoopArea(l, pointTol);
  TracePtr copy;
  ERR_PASS(WorkingCopy(source, maxSimplify != nullptr ? l : 0.0, side, copy));
  TraceListPtr loops;
  double simplify = l;
  for (int32_t attempt = 1; attempt <= kDirectAttempts && loops == nullptr; ++attempt) {
    // A copy reduced to almost no area has nothing to offset. This ends the call with a null
    // result, without trying the Voronoi offset.
    if (AreaOf(copy.get()) < minArea) return 0;
    ERR_PASS(g_directOffset(0, noOpenOffset, distance, tolerance, copy.get(), OwnedOut(loops)));
    ERR_PASS(FilterLoops(minArea, distance, tolerance, copy.get(), loops));
    if (loops != nullptr) break;
    simplify *= kAttemptGrowth;
    ERR_PASS(WorkingCopy(source, simplify, side, copy));
  }
  if (loops == nullptr) {
    // The copy simplified at 81 l: the Voronoi offset.
    ERR_PASS(VroniOffsetClosedTrace(1, distance, tolerance, l, copy.get(), OwnedOut(loops)));
    ERR_PASS(FilterLoops(minArea, distance, tolerance, copy.get(), loops));
  }
  // For side 0 the copies ran against the source, so their loops are turned back here.
  if (loops != nullptr && side == 0) TraceListReverse(loops.get());
  *result = loops.release();
  return 0;
}

// An open trace is offset as a loop that runs to its end and back. The result is then cut open
// again by leaving out the caps and the way back. There is no Voronoi step as in the closed form:
// four attempts without a loop are a success with a null result.
int32_t TurnTraceOffsetOpen(int32_t side, int32_t noOpenOffset, double distance, double tolerance,
                            const double* maxSimplify, const TRACE_t* source, TRACELISTNODE_t** result) {
  if (result == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *result = nullptr;
  if (source == nullptr) return 0;
  double pointTol = 0.0, chordTol = 0.0;
  ERR_PASS(Tolerance(TOL_POINT, &pointTol));
  ERR_PASS(Tolerance(TOL_CHORD, &chordTol));
  if (TraceIsClosedXY(source)) ERR_RETURN(ERR_BAD_ARGUMENT);

  const double g = maxSimplify != nullptr ? std::min(*maxSimplify, tolerance) : tolerance;
  const double minArea = MinLoopArea(g, pointTol);
  TraceListPtr loops;
  double simplify = maxSimplify != nullptr ? g : 0.0;
  for (int32_t attempt = 1; attempt <= kDirectAttempts && loops == nullptr; ++attempt) {
    // The later attempts work at 3, 9 and 27 times g. The first uses g itself, or the unsimplified
    // source when maxSimplify is null.
    if (attempt > 1) simplify = g * std::pow(kAttemptGrowth, attempt - 1);
    TracePtr copy;
    ERR_PASS(WorkingCopy(source, simplify, 1, copy));
    // The there-and-back loop: the copy, then its way back flagged as such.
    TracePtr loop;
    ERR_PASS(TraceOffsetThereAndBackLoop(copy.get(), OwnedOut(loop)));
    copy = std::move(loop);
    // Turned only after the loop has been built, so the flags that tell the way back stay with
    // their vertices. WorkingCopy is therefore called with side 1 for both sides.
    if (side == 0) RingReverse(copy.get());
    ERR_PASS(g_directOffset(1, noOpenOffset, distance, tolerance, copy.get(), OwnedOut(loops)));
    TraceListKeepAreaRange(minArea, nullptr, OwnedOut(loops));
    if (loops != nullptr) ERR_PASS(TraceOffsetFilterResultsCW(&distance, tolerance, copy.get(), OwnedOut(loops)));
  }
  if (loops == nullptr) return 0;
  if (side == 0) TraceListReverse(loops.get());

  // Runs of vertices between the caps and the return half are the pieces.
  TraceListPtr runs;
  const int32_t dropped = TRACEVTX_CAP | TRACEVTX_RETURN;
  ERR_PASS(TraceListForEach(loops.get(), [&](TRACELISTNODE_t* node) -> int32_t {
    TracePtr run;
    // Ends the run collected so far. A run of a single vertex is no path, so the reset frees it
    // without listing it.
    const auto finish = [&]() -> int32_t {
      if (run != nullptr && RingCount(run.get()) >= 2) ERR_PASS(AppendOwned(run, runs));
      run.reset();
      return 0;
    };
    RINGNODE_t* vertexNode = node->trace->first;
    do {
      const TRACEVERTEX_t* vertex = TraceNodeVertex(vertexNode);
      if ((vertex->flags & dropped) != 0) {
        ERR_PASS(finish());
      } else {
        if (run == nullptr) ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), OwnedOut(run)));
        ERR_PASS(RingAppend(run.get(), vertex));
      }
      vertexNode = BsListNext(vertexNode);
    } while (vertexNode != node->trace->first);
    ERR_PASS(finish());
    return 0;
  }));
  if (runs != nullptr) {
    // The walk round a loop begins at its first vertex, which may lie in the middle of a run. Such
    // a run arrives in two halves, and the chaining puts them together.
    ERR_PASS(TraceListChainOpenTol(chordTol, OwnedOut(runs)));
    ERR_PASS(TraceListRemoveZeroSegments(OwnedOut(runs)));
  }
  *result = runs.release();
  return 0;
}

// For a closed trace the orientation decides, with 0 for counter-clockwise. For an open one it is
// the segment with the highest start point: 1 when it runs toward larger x or straight up, 0 when
// it runs toward smaller x.
int32_t TurnTraceOffsetSide(const TRACE_t* trace, int32_t* side) {
  if (trace == nullptr || side == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (TraceIsClosed(trace)) {
    int32_t orientation = 0;
    ERR_PASS(Orientation(trace, &orientation));
    *side = orientation > 0 ? 0 : 1;
    return 0;
  }
  double chordTol = 0.0;
  ERR_PASS(Tolerance(TOL_CHORD, &chordTol));
  TracePtr lines;
  ERR_PASS(TraceToPolyline(chordTol, trace, OwnedOut(lines)));
  int32_t answer = 0;
  double highest = -DBL_MAX;
  RINGNODE_t* node = lines->first;
  // Both nodes move on together, and the loop ends when next comes round to the first node, so the
  // closing step from the last vertex to the first is not looked at.
  for (RINGNODE_t* next = BsListNext(node); next != lines->first; node = next, next = BsListNext(next)) {
    const POINT3_t a = PointOf(*TraceNodeVertex(node));
    const POINT3_t b = PointOf(*TraceNodeVertex(next));
    POINT3_t back = MathSub(a, b);
    if (MathNormalize(&back) < 0) continue;
    // back points from the end of the segment to its start, so this value means a segment going
    // straight down. A wall that falls from the highest point must not decide the side.
    if (back.x == 0.0 && back.y == 1.0 && back.z == 0.0) continue;
    if (a.y > highest) {
      highest = a.y;
      answer = back.x <= 0.0 ? 1 : 0;
    }
  }
  *side = answer;
  return 0;
}

namespace {

// *restarted = the closed trace run from its vertex nearest the origin in XY
// (the first of equals): no vertex is added, unlike a restart at a point.
[[nodiscard]] int32_t RestartAtOriginVertex(const TRACE_t* closed, TracePtr& restarted) {
  // The closing vertex repeats the first and is not counted, so the indexes 0 to count - 1 name
  // each vertex once.
  const int32_t count = RingCount(closed) - 1;
  int32_t nearest = 0;
  double best = DBL_MAX;
  for (int32_t i = 0; i < count; ++i) {
    const auto* vertex = static_cast<const TRACEVERTEX_t*>(RingGetAt(closed, i));
    const double distance = std::hypot(vertex->x, vertex->y);
    if (distance < best) {
      best = distance;
      nearest = i;
    }
  }
  TracePtr made;
  ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), OwnedOut(made)));
  // The index runs up to count inclusive, so the new first vertex comes again as the closing one.
  // With 4 vertices and nearest 2 the order is 2, 3, 0, 1, 2.
  for (int32_t i = 0; i <= count; ++i) ERR_PASS(RingAppend(made.get(), RingGetAt(closed, (nearest + i) % count)));
  restarted = std::move(made);
  return 0;
}

// The trace's vertices become those of from.
[[nodiscard]] int32_t ReplaceVertices(const TRACE_t* from, TRACE_t* trace) {
  // Refills the caller's own ring, so pointers to the trace stay good while pointers to its former
  // nodes do not. from must be another, non-empty trace.
  RingClear(trace);
  RINGNODE_t* node = from->first;
  do {
    ERR_PASS(RingAppend(trace, TraceNodeVertex(node)));
    node = BsListNext(node);
  } while (node != from->first);
  return 0;
}

}  // namespace

// Makes a trace ready for the closed offset: an open one is closed through the origin, and then
// every accepted trace is made to start at its vertex nearest the origin. The work is done on
// copies, and the caller's vertices are exchanged at the end.
int32_t TurnTraceCloseForOffset(TRACE_t* trace) {
  if (trace == nullptr || trace->first == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (!TraceIsClosed(trace)) {
    POINT3_t s{}, e{};
    ERR_PASS(Ends(trace, &s, &e));
    // Three open shapes are accepted: from one line to the other, both ends on the face line, and
    // both ends on the axis line. Anything else is refused before a copy is made.
    const bool faceToAxis = (OnLine(s.x) && OnLine(e.y)) || (OnLine(s.y) && OnLine(e.x));
    const bool offFace = !OnLine(s.x) || !OnLine(e.x);
    if (!faceToAxis && offFace && !(OnLine(s.y) && OnLine(e.y))) ERR_RETURN(ERR_BAD_ARGUMENT);
    TracePtr work;
    ERR_PASS(TraceCopy(trace, OwnedOut(work)));
    bool reversed = false;
    if (!faceToAxis) {
      // The copy is made to end at the end nearer the origin: the smaller x when both ends lie on
      // the axis line, the smaller y when both lie on the face line.
      reversed = offFace ? s.x < e.x : e.y > s.y;
      if (reversed) RingReverse(work.get());
      TRACEVERTEX_t* last = TraceNodeVertex(LastNode(work.get()));
      TRACEVERTEX_t corner = VertexAt(0.0, 0.0, last->z);
      if (offFace) {
        // A trace from (8, 0) to (2, 0) ends at (2, 2e-6) now, goes on to (0, 2e-6) and (0, 0),
        // and closes to (8, 0). Without the lift the way to the origin and the way back to the
        // start would lie on each other and the loop would touch itself.
        last->y += kCloseLift;
        corner.y = last->y;
      } else {
        last->x += kCloseLift;
        corner.x = last->x;
      }
      ERR_PASS(RingAppend(work.get(), &corner));
    }
    const TRACEVERTEX_t atOrigin = VertexAt(0.0, 0.0, 0.0);
    ERR_PASS(RingAppend(work.get(), &atOrigin));
    // The start may lie any distance from the origin, so the gap is closed whatever its size.
    ERR_PASS(TraceCloseGap(DBL_MAX, work.get()));
    if (reversed) RingReverse(work.get());
    TracePtr restarted;
    ERR_PASS(RestartAtOriginVertex(work.get(), restarted));
    ERR_PASS(ReplaceVertices(restarted.get(), trace));
    return 0;
  }
  TracePtr restarted;
  ERR_PASS(RestartAtOriginVertex(trace, restarted));
  ERR_PASS(ReplaceVertices(restarted.get(), trace));
  return 0;
}

// Offsets the profile by the nose radius plus the allowance less the tolerance, and returns the
// largest closed loop of the result. Radius 0.8, allowance 0.2 and tolerance 0.01 give a distance
// of 0.99. The profile is cleaned of self-crossings and closed first, as the closed offset needs.
int32_t TurnTraceOffsetForNose(const TRACE_t* profile, int32_t side, double tolerance, const TURNTOOL_t* tool,
                               double allowance, double secondAllowance, TRACE_t** result) {
  if (profile == nullptr || tool == nullptr || result == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TracePtr copy;
  ERR_PASS(CleanCopy(profile, copy));
  if (!TraceIsClosedXY(copy.get())) ERR_PASS(TurnTraceCloseForOffset(copy.get()));
  const double r = tool->noseRadius;
  const double g = std::max(r + allowance - tolerance, 0.0);
  const double h = std::max(r + secondAllowance - tolerance, 0.0);
  // secondAllowance acts as a switch only. When either sum is not above 0 the distance falls back
  // to the tolerance, so that there is still an offset to take a loop from.
  const double distance = g > 0.0 && h > 0.0 ? g : tolerance;
  TraceListPtr loops;
  ERR_PASS(TurnTraceOffset(side, 0, distance, tolerance, nullptr, copy.get(), OwnedOut(loops)));
  ERR_PASS(CleanResults(loops));
  const TRACE_t* largest = nullptr;
  double largestArea = -1.0;
  if (loops != nullptr) {
    ERR_PASS(TraceListForEach(loops.get(), [&](TRACELISTNODE_t* node) -> int32_t {
      const double area = AreaOf(node->trace);
      if (TraceIsClosedXY(node->trace) && area > largestArea) {
        largest = node->trace;
        largestArea = area;
      }
      return 0;
    }));
  }
  if (largest == nullptr) ERR_RETURN(ERR_FAILED);
  // largest points into loops, which is freed on return, so the result must be a copy.
  ERR_PASS(TraceCopy(largest, result));
  return 0;
}

// Offsets the profile by distance less reduction on the side found by TurnTraceOffsetSide, and
// closes the first of the offsets through the origin. With a difference of 1e-6 or less the result
// is a plain copy, open if the profile was open. A NaN difference is a success that leaves *result
// untouched.
int32_t TurnTraceOffsetAndClose(double tolerance, const TRACE_t* profile, double distance, double reduction,
                                TRACELISTNODE_t** result) {
  if (profile == nullptr || result == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double e = distance - reduction;
  if (std::isnan(e)) return 0;
  TracePtr closed;
  if (e <= kNoDistance) {
    ERR_PASS(TraceCopy(profile, OwnedOut(closed)));
  } else {
    int32_t side = 0;
    ERR_PASS(TurnTraceOffsetSide(profile, &side));
    TraceListPtr offsets;
    ERR_PASS(TurnTraceOffset(side, 0, e, tolerance, nullptr, profile, OwnedOut(offsets)));
    if (offsets == nullptr) ERR_RETURN(ERR_FAILED);
    ERR_PASS(TurnTraceExtendToAxes(offsets->trace, OwnedOut(closed)));
    if (!TraceIsClosedXY(closed.get())) ERR_PASS(TurnTraceCloseToAxis(1, 1, OwnedOut(closed)));
  }
  TraceListPtr list;
  ERR_PASS(AppendOwned(closed, list));
  *result = list.release();
  return 0;
}

// Gives each node the offsets of its trace twice: as a flat list in passes and as a nest in
// subTree. It runs in phases, so that a failure leaves the nodes as they were: first the offsets
// of all nodes, then their copies and trees, and last the exchange, which has no step that reports
// an error. Nodes without a trace keep what they have.
int32_t TurnTraceNestOffset(int32_t side, int32_t noOpenOffset, double tolerance, double distance, double extra,
                            TRACENEST_t* list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Every node's offsets are made before any node changes.
  std::vector<TraceListPtr> all;
  TRACENEST_t* node = list;
  do {
    TraceListPtr results;
    if (node->trace != nullptr) {
      TracePtr copy;
      ERR_PASS(CleanCopy(node->trace, copy));
      // extra counts only when distance itself is worth an offset. Otherwise 0 is passed on, and
      // the clean copy becomes the result.
      ERR_PASS(OffsetOrCopy(side, noOpenOffset, distance > kNoDistance ? distance + extra : 0.0, tolerance, copy,
                            results));
    }
    all.push_back(std::move(results));
    node = BsListNext(node);
  } while (node != list);

  std::vector<TraceListPtr> passes;
  std::vector<TRACENEST_t*> trees;
  // trees holds plain pointers, so a failure in the loop below has to free the trees made up to
  // then. The lists in all and passes free themselves.
  const auto freeTrees = [&]() {
    for (TRACENEST_t*& tree : trees) (void)TraceTreeFree(&tree);
  };
  for (TraceListPtr& results : all) {
    TraceListPtr copies;
    TRACENEST_t* tree = nullptr;
    if (results != nullptr) {
      // The copies are meant for passes, the originals for the tree. As the two do not share
      // traces, either can be freed later without harm to the other.
      int32_t status = TraceListCopy(results.get(), OwnedOut(copies));
      if (status == 0) status = TraceNestFromTraceList(results.get(), &tree);
      if (status < 0) {
        freeTrees();
        ERR_RETURN(status);
      }
      // The sub-tree owns the result traces from here on.
      (void)TraceListForEach(results.get(), [](TRACELISTNODE_t* held) { held->trace = nullptr; });
    }
    passes.push_back(std::move(copies));
    trees.push_back(tree);
  }
  node = list;
  for (size_t i = 0; i < trees.size(); ++i, node = BsListNext(node)) {
    if (trees[i] == nullptr) continue;
    (void)TraceTreeFree(&node->subTree);
    (void)TraceListFree(&node->passes);
    node->subTree = trees[i];
    node->passes = passes[i].release();
  }
  return 0;
}

// Offsets the traces of the list and puts the results behind what *result already holds, once all
// nodes have succeeded. The tool is asked for one thing: whether its nose radius is above 1e-6. If
// so, distance is used as given, else the clean copies are returned.
int32_t TurnTraceListOffsetForNose(int32_t side, int32_t noOpenOffset, double tolerance, double distance,
                                   const TURNTOOL_t* tool, TRACENEST_t* list, TRACELISTNODE_t** result) {
  if (list == nullptr || tool == nullptr || result == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TraceListPtr all;
  TRACENEST_t* node = list;
  do {
    if (node->trace != nullptr) {
      TracePtr copy;
      ERR_PASS(CleanCopy(node->trace, copy));
      TraceListPtr results;
      ERR_PASS(OffsetOrCopy(side, noOpenOffset, tool->noseRadius > kNoDistance ? distance : 0.0, tolerance, copy,
                            results));
      AppendList(results, all);
    }
    node = BsListNext(node);
  } while (node != list);
  TRACELISTNODE_t* head = *result;
  while (TRACELISTNODE_t* moved = PopFirst(all)) BsListAppend(moved, &head);
  *result = head;
  return 0;
}

// position is input and output: its point is projected onto the trace in XY, and the record then
// names the trace, the node, the closest point and t. distance tells how far the point moved,
// along how far from the start of the trace it now lies.
int32_t TurnTraceProjectPoint(const TRACE_t* trace, TRACEPOS_t* position, double* distance, double* along) {
  if (trace == nullptr || trace->first == nullptr || position == nullptr || distance == nullptr ||
      along == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const POINT3_t point{position->x, position->y, position->z};
  POINT3_t nearest{};
  double t = 0.0;
  RINGNODE_t* node = nullptr;
  RINGNODE_t* next = nullptr;
  TraceClosestPointXY(&point, trace, &nearest, distance, &t, nullptr, nullptr, &node, &next);
  if (node == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *position = TRACEPOS_t{const_cast<TRACE_t*>(trace), node, nearest.x, nearest.y, nearest.z, t};
  double before = 0.0;
  // The length up to the node at which the segment begins, plus the straight way from there to the
  // point. On a line trace with segments of 3 and 4 a point 1 into the second gives 4.
  if (node != trace->first) ERR_PASS(TraceLengthBetweenNodes(trace, nullptr, node, &before));
  *along = before + MathDistance(PointOf(*TraceNodeVertex(node)), nearest);
  return 0;
}

// Makes one straight line per trace, at the chosen radius and starting at *x, and offsets that
// line by distance plus extra. The trace itself decides the side alone: both ends of the line are
// projected onto it, and when the first falls farther along than the second the line runs against
// the trace.
int32_t TurnTraceListAxialLines(int32_t radiusChoice, int32_t side, int32_t direction, double tolerance,
                                double distance, double extra, double length, const double* x, double radiusForOne,
                                double radiusForZero, const TRACELISTNODE_t* list, TRACELISTNODE_t** result) {
  if ((radiusChoice != 0 && radiusChoice != 1) || (direction != -1 && direction != 1)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  if (list == nullptr || x == nullptr || result == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TraceListPtr all;
  const TRACELISTNODE_t* node = list;
  do {
    if (node->trace != nullptr) {
      TracePtr copy;
      ERR_PASS(CleanCopy(node->trace, copy));
      const double y0 = radiusChoice == 1 ? radiusForOne : radiusForZero;
      const POINT3_t p1{*x, y0, 0.0};
      // With *x 10, length 4 and direction -1 the line runs from x 10 to x 6.
      const POINT3_t p2{*x + direction * length, y0, 0.0};
      TRACEPOS_t at1{nullptr, nullptr, p1.x, p1.y, p1.z, 0.0};
      TRACEPOS_t at2{nullptr, nullptr, p2.x, p2.y, p2.z, 0.0};
      double away = 0.0, along1 = 0.0, along2 = 0.0;
      ERR_PASS(TurnTraceProjectPoint(copy.get(), &at1, &away, &along1));
      ERR_PASS(TurnTraceProjectPoint(copy.get(), &at2, &away, &along2));
      // A line running against the trace takes the other side, from here on.
      if (along1 > along2) side = side == 0 ? 1 : 0;
      TracePtr line;
      ERR_PASS(TraceCreateLine(&p1, &p2, OwnedOut(line)));
      if (line != nullptr) {
        TraceListPtr results;
        ERR_PASS(OffsetOrCopy(side, 0, distance + extra, tolerance, line, results));
        AppendList(results, all);
      }
    }
    node = BsListNext(node);
  } while (node != list);
  TRACELISTNODE_t* head = *result;
  while (TRACELISTNODE_t* moved = PopFirst(all)) BsListAppend(moved, &head);
  *result = head;
  return 0;
}

namespace {

// The offset side of the trace's ends for the direction type.
int32_t TreeSide(int32_t type, const POINT3_t& s, const POINT3_t& e) {
  // Side 1 goes with a trace that runs toward +X outside, toward -X inside, and toward smaller y
  // when facing. Equal coordinates, like an unknown type, give side 0.
  if (type == TURNDIR_OUTSIDE) return e.x > s.x ? 1 : 0;
  if (type == TURNDIR_INSIDE) return e.x < s.x ? 1 : 0;
  if (type == TURNDIR_FACE) return e.y < s.y ? 1 : 0;
  return 0;
}

// Callback for TraceNestVisit: userData is the vector that CrossesAvoid passes in. The traces
// collected there still belong to the nest.
int32_t CollectNestTrace(void* userData, TRACENEST_t* node) {
  if (node->trace != nullptr) static_cast<std::vector<TRACE_t*>*>(userData)->push_back(node->trace);
  return 0;
}

// True when a trace of the results crosses a trace in the sub-trees of the
// avoid list.
[[nodiscard]] int32_t CrossesAvoid(const TRACENEST_t* avoid, TRACELISTNODE_t* results, bool* crosses) {
  *crosses = false;
  if (avoid == nullptr || results == nullptr) return 0;
  ArrayPtr crossings;
  // One array collects the crossings of all pairs, since in the end it matters only whether it
  // stayed empty.
  ERR_PASS(NewArray(sizeof(TRACECROSS_t), 100, 100, crossings));
  std::vector<TRACE_t*> avoidTraces;
  const TRACENEST_t* node = avoid;
  do {
    // Only what hangs in the sub-trees is avoided; the traces of the listed nodes themselves are
    // not looked at.
    if (node->subTree != nullptr) {
      ERR_PASS(TraceNestVisit(node->subTree, &avoidTraces, CollectNestTrace));
    }
    node = BsListNext(node);
  } while (node != avoid);
  ERR_PASS(TraceListForEach(results, [&](TRACELISTNODE_t* result) -> int32_t {
    for (TRACE_t* other : avoidTraces) ERR_PASS(TraceCollectCrossings(result->trace, other, crossings.get()));
    return 0;
  }));
  *crosses = ArrayGetCount(crossings.get()) > 0;
  return 0;
}

// Makes one level of the offset tree: the node's trace is offset, the results become its children,
// and each new child is built on in the same way. With depth 0 and maxDepth 3 two levels are made
// below the node. A trace that no longer gives an offset ends its branch with success.
[[nodiscard]] int32_t BuildLevel(int32_t type, double tolerance, void* pointer, double distance, int32_t depth,
                                 int32_t maxDepth, const TRACENEST_t* avoid, TRACENEST_t* node) {
  if (node == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (depth + 1 >= maxDepth || node->trace == nullptr) return 0;
  TracePtr copy;
  ERR_PASS(CleanCopy(node->trace, copy));
  POINT3_t s{}, e{};
  ERR_PASS(Ends(copy.get(), &s, &e));
  const int32_t side = TreeSide(type, s, e);
  TraceListPtr results;
  // Without a usable distance each level repeats the clean copy of the one above, so maxDepth
  // alone ends the recursion.
  if (distance > kNoDistance) {
    ERR_PASS(TraceOffsetTrace(side, distance, tolerance, &tolerance, copy.get(), OwnedOut(results), nullptr));
  } else {
    ERR_PASS(AppendOwned(copy, results));
  }
  if (results == nullptr) return 0;
  bool crosses = false;
  ERR_PASS(CrossesAvoid(avoid, results.get(), &crosses));
  // A crossing with the avoid list is an error for the whole build, not a reason to leave out the
  // one result.
  if (crosses) ERR_RETURN(ERR_FAILED);
  // The node may already have children. The new ones are hung in behind them, so this count tells
  // where they begin and only they are built on.
  const int32_t before = BsListCount(node->children);
  const int32_t made = TraceListCount(results.get());
  ERR_PASS(TraceNestFromTraceList(results.get(), &node->children));
  // The children own the result traces from here on.
  (void)TraceListForEach(results.get(), [](TRACELISTNODE_t* held) { held->trace = nullptr; });
  TRACENEST_t* child = node->children;
  for (int32_t i = 0; i < before; ++i) child = BsListNext(child);
  for (int32_t i = 0; i < made; ++i, child = BsListNext(child)) {
    ERR_PASS(TurnTraceOffsetTreeLevel(type, tolerance, pointer, distance, depth + 1, maxDepth, avoid, child));
  }
  return 0;
}

}  // namespace

// Does the same as TurnTraceOffsetTreeLevel and takes one argument more, which is ignored. The
// deeper levels are built through that other function.
int32_t TurnTraceOffsetTree(int32_t directionType, double tolerance, void* pointer, void* unread, double distance,
                            int32_t depth, int32_t maxDepth, const TRACENEST_t* avoid, TRACENEST_t* node) {
  (void)unread;
  ERR_PASS(BuildLevel(directionType, tolerance, pointer, distance, depth, maxDepth, avoid, node));
  return 0;
}

int32_t TurnTraceOffsetTreeLevel(int32_t directionType, double tolerance, void* pointer, double distance,
                                 int32_t depth, int32_t maxDepth, const TRACENEST_t* avoid, TRACENEST_t* node) {
  ERR_PASS(BuildLevel(directionType, tolerance, pointer, distance, depth, maxDepth, avoid, node));
  return 0;
}

// ---- Positions and limits ---------------------------------------------------------

namespace {

// A position found by crossing lies on the trace up to the rounding of the
// crossing; an XY distance of exactly 0 would refuse it.
constexpr double kOnTrace = 1e-9;
// A kept clip piece lies farther than this from the box's outline.
constexpr double kOffOutline = 1e-6;
// Codes of the limit line.
constexpr int32_t kTooManyPieces = -100;

// *hit = the first crossing of the trace with the line in the trace's
// segment order; *found false when there is none.
[[nodiscard]] int32_t FirstCrossing(const TRACE_t* trace, const POINT3_t& from, const POINT3_t& to, TRACEHIT_t* hit,
                                    bool* found) {
  *found = false;
  TracePtr line;
  ERR_PASS(TraceCreateLine(&from, &to, OwnedOut(line)));
  if (line == nullptr) return 0;
  ArrayPtr crossings;
  ERR_PASS(NewArray(sizeof(TRACECROSS_t), 10, 10, crossings));
  ERR_PASS(TraceCollectCrossings(const_cast<TRACE_t*>(trace), line.get(), crossings.get()));
  const int32_t count = ArrayGetCount(crossings.get());
  // The order in which the collector delivers is not relied on: all crossings are compared, and
  // the one that comes first along the trace is kept.
  for (int32_t i = 0; i < count; ++i) {
    const TRACECROSS_t* crossing = static_cast<const TRACECROSS_t*>(crossings->data) + i;
    if (!*found || TraceHitCompare(&crossing->hitA, hit) < 0) *hit = crossing->hitA;
    *found = true;
  }
  return 0;
}

// DBL_MAX stands for no answer. Callers compare with 0 or with a small limit, so it counts as not
// on the trace.
double DistanceToTrace(const TRACE_t* trace, const POINT3_t& point) {
  POINT3_t nearest{};
  double distance = DBL_MAX, t = 0.0;
  RINGNODE_t* node = nullptr;
  RINGNODE_t* next = nullptr;
  TraceClosestPointXY(&point, trace, &nearest, &distance, &t, nullptr, nullptr, &node, &next);
  return node == nullptr ? DBL_MAX : distance;
}

// The XY distance from the point to the box's outline.
double DistanceToOutline(const POINT3_t& p, const BOX_t& box) {
  // dx and dy are 0 while the point is within the span of the box in that direction. For a box
  // from 0 to 10 both ways the point (13, 14) gives 5, the distance to the corner, and (2, 6)
  // gives 2, the distance to the nearest side.
  const double dx = std::max({box.minX - p.x, 0.0, p.x - box.maxX});
  const double dy = std::max({box.minY - p.y, 0.0, p.y - box.maxY});
  if (dx > 0.0 || dy > 0.0) return std::hypot(dx, dy);
  return std::min({p.x - box.minX, box.maxX - p.x, p.y - box.minY, box.maxY - p.y});
}

}  // namespace

// Looks for the trace from (x, y) in both directions along one axis. A point already on the trace
// is projected straight away. When both directions hit, preferNearStart chooses the hit nearer the
// start of the trace or the one nearer its end. Without a hit the call succeeds and leaves
// *position as given, so callers must test its node.
int32_t TurnTraceFindAlongAxis(double x, double y, int32_t alongX, int32_t preferNearStart, TRACE_t** trace,
                               TRACEPOS_t* position) {
  if (trace == nullptr || *trace == nullptr || (*trace)->first == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (position == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t p{x, y, 0.0};
  double distance = 0.0, along = 0.0;
  if (DistanceToTrace(*trace, p) == 0.0) {
    ERR_PASS(TurnTraceProjectPoint(*trace, position, &distance, &along));
    return 0;
  }
  BOX_t box{};
  TraceGetBox(*trace, &box);
  // The first ray goes back to the line at 0, the second 2 past the far side of the box, so that
  // between them they cover the trace within the quadrant.
  const POINT3_t ends[2] = {alongX != 0 ? POINT3_t{0.0, y, 0.0} : POINT3_t{x, 0.0, 0.0},
                            alongX != 0 ? POINT3_t{box.maxX + 2.0, y, 0.0} : POINT3_t{x, box.maxY + 2.0, 0.0}};
  TRACEPOS_t found[2]{};
  double alongs[2] = {0.0, 0.0};
  bool hits[2] = {false, false};
  for (int32_t i = 0; i < 2; ++i) {
    TRACEHIT_t hit{};
    ERR_PASS(FirstCrossing(*trace, p, ends[i], &hit, &hits[i]));
    if (!hits[i]) continue;
    found[i] = TRACEPOS_t{*trace, nullptr, hit.x, hit.y, hit.z, 0.0};
    ERR_PASS(TurnTraceProjectPoint(*trace, &found[i], &distance, &alongs[i]));
  }
  bool second = hits[1];
  // When both hits lie equally far along the trace, the second ray wins for either preference.
  if (hits[0] && hits[1]) second = preferNearStart != 0 ? alongs[1] <= alongs[0] : alongs[1] >= alongs[0];
  if (second) {
    *position = found[1];
  } else if (hits[0]) {
    *position = found[0];
  }
  return 0;
}

// Cuts the trace down to the stretch between two searched positions. The first search prefers hits
// near the start and the second hits near the end, which gives the longer stretch where a search
// has a choice. The caller's trace is replaced only after the stretch has been made.
int32_t TurnTraceTrimBetweenPoints(int32_t alongX, double x0, double y0, double x1, double y1, TRACE_t** trace) {
  if (trace == nullptr || *trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  TRACEPOS_t first{nullptr, nullptr, x0, y0, 0.0, 0.0};
  TRACEPOS_t second{nullptr, nullptr, x1, y1, 0.0, 0.0};
  ERR_PASS(TurnTraceFindAlongAxis(x0, y0, alongX, 1, trace, &first));
  ERR_PASS(TurnTraceFindAlongAxis(x1, y1, alongX, 0, trace, &second));
  for (const TRACEPOS_t* at : {&first, &second}) {
    if (at->node == nullptr || DistanceToTrace(*trace, {at->x, at->y, at->z}) > kOnTrace) ERR_RETURN(ERR_FAILED);
  }
  TracePtr stretch;
  ERR_PASS(TraceExtractBetween(1, *trace, &first, &second, OwnedOut(stretch)));
  if (stretch == nullptr) ERR_RETURN(ERR_FAILED);
  RingFree(trace);
  *trace = stretch.release();
  return 0;
}

// Keeps the stretches whose middle lies between a and b along the feed: by x for outside and
// inside turning, by y for facing. For another direction type the cutting lines have no length and
// the range test is skipped. Pieces that remain neighbours are chained at the chord tolerance.
int32_t TurnTraceCutBetween(int32_t directionType, const POINT3_t* a, const POINT3_t* b, const TRACE_t* trace,
                            TRACELISTNODE_t** result) {
  if (trace == nullptr || a == nullptr || b == nullptr || result == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The cutting lines run across the feed through a and b, far enough both
  // ways to cross the whole trace: a limit line lies beyond the profile on
  // the side away from the plunge, which for facing is +X.
  BOX_t box{};
  TraceGetBox(trace, &box);
  BoxAddPoint(a, &box);
  BoxAddPoint(b, &box);
  // The box takes in a and b as well, so its diagonal is at least as long as any way across it. A
  // line of this length to both sides of either point therefore passes through the whole trace.
  const double g = std::hypot(box.maxX - box.minX, box.maxY - box.minY);
  POINT3_t v{0.0, 0.0, 0.0};
  (void)PlungeOf(directionType, &v);
  ArrayPtr crossings;
  ERR_PASS(NewArray(sizeof(TRACECROSS_t), 10, 10, crossings));
  for (const POINT3_t* at : {a, b}) {
    const POINT3_t from = MathAdd(*at, MathScale(v, -g));
    const POINT3_t to = MathAdd(*at, MathScale(v, g));
    TracePtr line;
    ERR_PASS(TraceCreateLine(&from, &to, OwnedOut(line)));
    if (line != nullptr) ERR_PASS(TraceCollectCrossings(const_cast<TRACE_t*>(trace), line.get(), crossings.get()));
  }
  TraceListPtr pieces;
  ERR_PASS(TraceSplitAtCrossings(crossings.get(), trace, OwnedOut(pieces)));
  if (directionType >= TURNDIR_OUTSIDE && directionType <= TURNDIR_FACE) {
    const bool alongY = directionType == TURNDIR_FACE;
    // a and b may come in either order. The range is widened by 1e-6 on both sides against
    // rounding.
    const double low = std::min(alongY ? a->y : a->x, alongY ? b->y : b->x) - kGraphJoin;
    const double high = std::max(alongY ? a->y : a->x, alongY ? b->y : b->x) + kGraphJoin;
    ERR_PASS(KeepWhere(pieces, [&](TRACE_t* piece, bool* take) -> int32_t {
      POINT3_t half{};
      ERR_PASS(TraceGetEnds(2, piece, &half, nullptr));
      const double feed = alongY ? half.y : half.x;
      *take = feed > low && feed < high;
      return 0;
    }));
  }
  if (TraceListCount(pieces.get()) >= 2) {
    double chordTol = 0.0;
    MathGetTolerance(TOL_CHORD, &chordTol);
    ERR_PASS(TraceListChainOpenTol(chordTol, OwnedOut(pieces)));
  }
  *result = pieces.release();
  return 0;
}

// Lays a straight line clear of the profile by the nose radius and cuts it to the span between the
// profile's ends. It starts from the limit or the extreme of the profile, whichever lies farther
// out: a top of 20, a stockLimit of 25 and a radius of 0.8 give y 25.8 outside. required 0 is
// answered like a missing profile.
int32_t TurnTraceLimitSpanLine(const TURNPARAMS_t* params, const TURNTOOL_t* tool, const TRACE_t* profile,
                               int32_t required, TRACE_t** result) {
  if (params == nullptr || tool == nullptr || result == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (profile == nullptr || profile->first == nullptr || required == 0) ERR_RETURN(TURN_ERR_NO_RESULT);
  BOX_t box{};
  TraceGetBox(profile, &box);
  double chordTol = 0.0;
  MathGetTolerance(TOL_CHORD, &chordTol);
  const double r = tool->noseRadius;
  const double limit = params->stockLimit;
  POINT3_t s{}, e{};
  ERR_PASS(Ends(profile, &s, &e));
  POINT3_t from{}, to{};
  switch (params->directionType) {
    case TURNDIR_OUTSIDE: {
      const double y = std::max(limit, box.maxY) + r;
      from = {0.0, y, 0.0};
      // Running past the box by the chord tolerance makes the cut at the profile's far end a real
      // crossing and not a touch at the end of the line.
      to = {box.maxX + chordTol, y, 0.0};
      break;
    }
    case TURNDIR_INSIDE: {
      const double y = std::min(limit, box.minY) - r;
      from = {0.0, y, 0.0};
      to = {box.maxX + chordTol, y, 0.0};
      break;
    }
    case TURNDIR_FACE: {
      const double x = std::max(limit, box.maxX) + r;
      from = {x, 0.0, 0.0};
      to = {x, box.maxY + chordTol, 0.0};
      break;
    }
    default:
      ERR_RETURN(TURN_ERR_NO_RESULT);
  }
  TracePtr line;
  ERR_PASS(TraceCreateLine(&from, &to, OwnedOut(line)));
  if (line == nullptr) ERR_RETURN(TURN_ERR_NO_RESULT);
  TraceListPtr pieces;
  ERR_PASS(TurnTraceCutBetween(params->directionType, &s, &e, line.get(), OwnedOut(pieces)));
  const int32_t count = TraceListCount(pieces.get());
  if (count == 0) ERR_RETURN(TURN_ERR_NO_RESULT);
  if (count > 1) ERR_RETURN(kTooManyPieces);
  *result = TakeOnlyTrace(pieces);
  return 0;
}

// Halves the profile at the place where a probe across the feed, midway between its ends, first
// meets it. Ends at x 0 and 10 put the probe at x 5. Both halves are then lengthened past the
// split by overlap. A profile with fewer than two vertices is a success without a result.
int32_t TurnTraceSplitAtMiddle(int32_t directionType, double overlap, const TRACE_t* profile,
                               TRACELISTNODE_t** result) {
  if (result == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (profile == nullptr || RingCount(profile) < 2) return 0;
  if (directionType < TURNDIR_OUTSIDE || directionType > TURNDIR_FACE) ERR_RETURN(ERR_BAD_ARGUMENT);
  TracePtr copy;
  ERR_PASS(TraceCopy(profile, OwnedOut(copy)));
  BOX_t box{};
  TraceGetBox(copy.get(), &box);
  POINT3_t first{}, last{};
  ERR_PASS(Ends(copy.get(), &first, &last));
  POINT3_t spanFrom{}, spanTo{};
  if (directionType == TURNDIR_OUTSIDE) {
    spanFrom = {first.x, box.maxY + 2.0, 0.0};
    spanTo = {last.x, box.maxY + 2.0, 0.0};
  } else if (directionType == TURNDIR_INSIDE) {
    spanFrom = {first.x, box.minY - 2.0, 0.0};
    spanTo = {last.x, box.minY - 2.0, 0.0};
  } else {
    spanFrom = {box.maxX + 2.0, first.y, 0.0};
    spanTo = {box.maxX + 2.0, last.y, 0.0};
  }
  const POINT3_t m = MathScale(MathAdd(spanFrom, spanTo), 0.5);
  const POINT3_t probeEnd = directionType == TURNDIR_OUTSIDE ? POINT3_t{m.x, box.minY, 0.0}
                            : directionType == TURNDIR_INSIDE ? POINT3_t{m.x, box.maxY, 0.0}
                                                              : POINT3_t{box.minX, m.y, 0.0};
  TRACEHIT_t hit{};
  bool found = false;
  ERR_PASS(FirstCrossing(copy.get(), m, probeEnd, &hit, &found));
  if (!found) ERR_RETURN(ERR_FAILED);
  const POINT3_t split{hit.x, hit.y, hit.z};
  POINT3_t nearest{};
  double distance = 0.0, t = 0.0;
  RINGNODE_t* node = nullptr;
  RINGNODE_t* next = nullptr;
  TraceClosestPointXY(&split, copy.get(), &nearest, &distance, &t, nullptr, nullptr, &node, &next);
  if (node == nullptr) ERR_RETURN(ERR_FAILED);
  TraceListPtr pieces;
  ERR_PASS(TraceSplitAtPosition(copy.get(), node, &nearest, t, OwnedOut(pieces)));
  if (TraceListCount(pieces.get()) != 2) ERR_RETURN(ERR_FAILED);
  // Each half runs on by the overlap beyond the split point.
  TRACE_t* before = pieces->trace;
  TRACE_t* after = BsListNext(pieces.get())->trace;
  POINT3_t end{}, endTangent{}, start{}, startTangent{};
  ERR_PASS(TraceGetEnds(1, before, &end, &endTangent));
  ERR_PASS(TraceGetEnds(0, after, &start, &startTangent));
  (void)MathNormalize(&endTangent);
  (void)MathNormalize(&startTangent);
  // Begins as a copy of the last vertex, so flags and other fields carry over and just the
  // position changes.
  TRACEVERTEX_t beyondEnd = *TraceNodeVertex(LastNode(before));
  // The first half goes on along its end tangent, the second begins earlier against its start
  // tangent. On a level line split at x 5 an overlap of 1 lets the halves reach to 6 and back to
  // 4.
  const POINT3_t endPoint = MathAdd(end, MathScale(endTangent, overlap));
  beyondEnd.x = endPoint.x;
  beyondEnd.y = endPoint.y;
  beyondEnd.z = endPoint.z;
  TRACEVERTEX_t beforeStart = *TraceNodeVertex(after->first);
  const POINT3_t startPoint = MathSub(start, MathScale(startTangent, overlap));
  beforeStart.x = startPoint.x;
  beforeStart.y = startPoint.y;
  beforeStart.z = startPoint.z;
  ERR_PASS(RingAppend(before, &beyondEnd));
  ERR_PASS(RingPrepend(after, &beforeStart));
  *result = pieces.release();
  return 0;
}

// When the two boxes do not overlap the trace is left alone with success, so a good result does
// not tell that it lies in the box. Otherwise what is inside has to chain up to one piece, else
// the trace stays as it was and TURN_ERR_NOT_ONE_PIECE is returned.
int32_t TurnTraceClipToBox(const BOX_t* box, TRACE_t** holder) {
  if (box == nullptr || holder == nullptr || *holder == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  BOX_t traceBox{};
  TraceGetBox(*holder, &traceBox);
  int32_t overlap = 0;
  (void)BoxOverlap(&traceBox, box, &overlap);
  if (overlap == 0) return 0;
  TracePtr outline;
  ERR_PASS(BoxRectangle(*box, outline));
  ArrayPtr crossings;
  ERR_PASS(NewArray(sizeof(TRACECROSS_t), 10, 10, crossings));
  ERR_PASS(TraceCollectCrossings(*holder, outline.get(), crossings.get()));
  if (ArrayGetCount(crossings.get()) == 0) {
    POINT3_t half{};
    ERR_PASS(TraceGetEnds(2, *holder, &half, nullptr));
    if (InBox(half, *box)) return 0;
    ERR_RETURN(TURN_ERR_NOT_ONE_PIECE);
  }
  TraceListPtr pieces;
  ERR_PASS(TraceSplitAtCrossings(crossings.get(), *holder, OwnedOut(pieces)));
  // A piece that runs along the outline of the box counts as inside for InBox, but its middle lies
  // within 1e-6 of the outline, and so it is dropped.
  ERR_PASS(KeepWhere(pieces, [&](TRACE_t* piece, bool* take) -> int32_t {
    POINT3_t half{};
    ERR_PASS(TraceGetEnds(2, piece, &half, nullptr));
    *take = InBox(half, *box) && DistanceToOutline(half, *box) > kOffOutline;
    return 0;
  }));
  if (TraceListCount(pieces.get()) > 1) {
    double chordTol = 0.0;
    MathGetTolerance(TOL_CHORD, &chordTol);
    ERR_PASS(TraceListChainOpenTol(chordTol, OwnedOut(pieces)));
  }
  if (TraceListCount(pieces.get()) != 1) ERR_RETURN(TURN_ERR_NOT_ONE_PIECE);
  RingFree(holder);
  *holder = TakeOnlyTrace(pieces);
  return 0;
}

// Clips the profile to the box of clipper, whose shape beyond that box is not used, and closes it
// round the origin. The vertices are added for a clockwise run; a counter-clockwise profile is
// turned for the work and the result turned back.
int32_t TurnTraceClipAndClose(const TRACE_t* clipper, TRACE_t** profile) {
  if (clipper == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (profile == nullptr || *profile == nullptr) ERR_RETURN(TURN_ERR_NO_RESULT);
  double chordTol = 0.0;
  MathGetTolerance(TOL_CHORD, &chordTol);
  TracePtr copy;
  ERR_PASS(TraceCopy(*profile, OwnedOut(copy)));
  int32_t orientation = 0;
  ERR_PASS(Orientation(copy.get(), &orientation));
  const bool reversed = orientation > 0;
  if (reversed) RingReverse(copy.get());
  BOX_t box{};
  TraceGetBox(clipper, &box);
  ERR_PASS(TurnTraceClipToBox(&box, OwnedOut(copy)));
  POINT3_t s{}, e{};
  ERR_PASS(Ends(copy.get(), &s, &e));
  std::vector<TRACEVERTEX_t> added;
  // An end above the axis line goes on by the chord tolerance in x and then straight down. An end
  // at (8, 3) with a tolerance of 0.01 gets (8.01, 3) and (8.01, 0). The small step keeps the new
  // wall beside the last vertex, not under it.
  if (std::fabs(e.y) > kOnLine) {
    added.push_back(VertexAt(e.x + chordTol, e.y, e.z));
    added.push_back(VertexAt(e.x + chordTol, 0.0, e.z));
  }
  added.push_back(VertexAt(0.0, 0.0, 0.0));
  // A start off the face line gets a corner on that line at its own height, from which the closing
  // segment runs level to the start.
  if (std::fabs(s.x) > kOnLine) added.push_back(VertexAt(0.0, s.y, s.z));
  for (const TRACEVERTEX_t& vertex : added) ERR_PASS(RingAppend(copy.get(), &vertex));
  ERR_PASS(TraceCloseGap(DBL_MAX, copy.get()));
  TracePtr restarted;
  ERR_PASS(RestartAtOriginVertex(copy.get(), restarted));
  if (reversed) RingReverse(restarted.get());
  RingFree(profile);
  *profile = restarted.release();
  return 0;
}

// ---- Grooving plunges ----------------------------------------------------------

namespace {

// Positions this close to a sweep's end are its end; also the inside margin.
constexpr double kPlungeEnd = 1e-6;
// Steps and counts that would make more plunges or levels than this are refused.
constexpr double kMaxPositions = 1e6;
// Steps at or below this never reach the end of a range.
constexpr double kTinyStep = 1e-14;
// A plunge counts when its vertex flags are not this.
constexpr int32_t kMissFlags = -1;

// The ray cast of TurnTraceRayHit with the trace's box given: the crossing
// nearest the origin within the reach of the box. A crossing farther along
// lies behind material the ray has already met.
[[nodiscard]] int32_t RayHitInBox(const POINT3_t& origin, const POINT3_t& direction, const TRACE_t* trace,
                                  const BOX_t& box, POINT3_t* hit, int32_t* found) {
  *found = 0;
  // A missing or empty trace is a miss with success, not an error.
  if (trace == nullptr || RingIsEmpty(trace)) return 0;
  const POINT3_t low{box.minX, box.minY, box.minZ}, high{box.maxX, box.maxY, box.maxZ};
  const double reach = std::max(MathLength(MathSub(low, origin)), MathLength(MathSub(high, origin))) + 1.0;
  // The kernel's ray cast reaches 10000 direction lengths; scale it to the reach.
  constexpr double kCastLengths = 10000.0;
  // The length is chosen so that the 10000 direction lengths of the cast just cover the reach: for
  // a reach of 50 a unit direction is scaled by 0.005.
  const POINT3_t scaled = MathScale(direction, reach / kCastLengths);
  POINT3_t point{};
  double distance = 0.0;
  constexpr double kNoHit = 1e9;
  ERR_PASS(TraceRayHit(&origin, &scaled, trace, &point, &distance, nullptr, nullptr, nullptr, nullptr, nullptr));
  // A miss shows as a distance that is not below 1e9. The negated form counts a NaN distance as a
  // miss too.
  if (!(distance < kNoHit)) return 0;
  *hit = point;
  *found = 1;
  return 0;
}

// The segments of a trace bucketed by their extent along one axis (curved
// ones in every bucket), so that a ray across that axis tries only the
// segments of its bucket, in walk order, and gets TraceRayHit's answer. It
// exists for speed: the GroovePlunges benchmark (10,000 plunges over 1,000
// vertices) walked every segment for every ray.
struct RayIndex {
  int32_t axis = 0;  // 0 x, 1 y: the coordinate the rays are spread along
  // The covered range and the width of one bucket. The defaults, with low above high, describe an
  // index without segments, which no ray position can match.
  double low = 0.0, high = -1.0, width = 1.0;
  // The records point to vertices of the trace, so the trace has to outlive the index and must not
  // change meanwhile.
  std::vector<TRACESEG_t> segments;
  std::vector<int32_t> offsets;  // bucket b holds indices[offsets[b] .. offsets[b + 1])
  // Segment numbers of all buckets, one bucket after the other. A segment that spans three buckets
  // appears three times.
  std::vector<int32_t> indices;
};

double AxisValue(const TRACEVERTEX_t* vertex, int32_t axis) { return axis == 0 ? vertex->x : vertex->y; }

// Files the segments in two rounds: the first counts them per bucket and adds the counts up to
// offsets, the second writes the segment numbers to their places. They are written in walk order,
// so each bucket keeps that order, on which the answer for equal hits may depend.
void BuildRayIndex(const TRACE_t* trace, const BOX_t& box, int32_t axis, RayIndex* index) {
  index->axis = axis;
  if (trace == nullptr || RingIsEmpty(trace)) return;
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  while (TraceNextSegment(trace, &cursor, &seg)) index->segments.push_back(seg);
  const double boxLow = axis == 0 ? box.minX : box.minY, boxHigh = axis == 0 ? box.maxX : box.maxY;
  // Wider than the crossing tests' reach past a segment's ends.
  const double margin = 1e-6 + 1e-9 * std::max(std::fabs(boxLow), std::fabs(boxHigh));
  index->low = boxLow - margin;
  index->high = boxHigh + margin;
  const int32_t count = static_cast<int32_t>(index->segments.size());
  // One bucket per segment and at least one, so the table grows with the trace while a bucket of
  // evenly spread lines stays short.
  const int32_t buckets = std::max(1, count);
  index->width = (index->high - index->low) / buckets;
  // Guards the division in bucketOf against a width that is 0 or NaN.
  if (!(index->width > 0.0)) index->width = 1.0;
  auto bucketOf = [&](double value) {
    const double at = std::floor((value - index->low) / index->width);
    // The clamp puts values at or beyond the borders into the first or last bucket, so the result
    // can be used as an index without further tests.
    return static_cast<int32_t>(std::clamp(at, 0.0, static_cast<double>(buckets - 1)));
  };
  std::vector<std::pair<int32_t, int32_t>> spans(count);
  for (int32_t i = 0; i < count; ++i) {
    const TRACESEG_t& s = index->segments[i];
    if (s.kind == TRACESEG_LINE || s.kind == TRACESEG_POINT) {
      const double a = AxisValue(s.vtx0, axis), b = AxisValue(s.vtx1, axis);
      // The margin files a segment in the neighbouring bucket too when it ends close to the
      // border. A ray that just grazes its end then finds it on either side.
      spans[i] = {bucketOf(std::min(a, b) - margin), bucketOf(std::max(a, b) + margin)};
    } else {
      spans[i] = {0, buckets - 1};
    }
  }
  index->offsets.assign(buckets + 1, 0);
  for (const auto& [first, last] : spans) {
    // The count goes one place higher than the bucket, so that the running sum below turns counts
    // into starts: counts of 2, 0 and 3 become the offsets 0, 2, 2, 5.
    for (int32_t b = first; b <= last; ++b) ++index->offsets[b + 1];
  }
  for (int32_t b = 0; b < buckets; ++b) index->offsets[b + 1] += index->offsets[b];
  index->indices.resize(index->offsets[buckets]);
  // Holds the next free place of each bucket; it starts at the bucket's offset and moves up as
  // segments are written.
  std::vector<int32_t> fill(index->offsets.begin(), index->offsets.end() - 1);
  for (int32_t i = 0; i < count; ++i) {
    for (int32_t b = spans[i].first; b <= spans[i].second; ++b) index->indices[fill[b]++] = i;
  }
}

// RayHitInBox for a ray across the index's axis, through the index.
[[nodiscard]] int32_t RayHitIndexed(const POINT3_t& origin, const POINT3_t& direction, const RayIndex& index,
                                    const BOX_t& box, POINT3_t* hit, int32_t* found) {
  *found = 0;
  const double position = index.axis == 0 ? origin.x : origin.y;
  // Outside the covered range no segment can be met. The negated test also turns a NaN position
  // away before it would be converted to a bucket number.
  if (index.segments.empty() || !(position >= index.low && position <= index.high)) return 0;
  const int32_t buckets = static_cast<int32_t>(index.offsets.size()) - 1;
  // Has to stay the same calculation as bucketOf in BuildRayIndex. If one of the two changed
  // alone, rays would search the wrong bucket and miss.
  const int32_t bucket = static_cast<int32_t>(std::clamp(std::floor((position - index.low) / index.width), 0.0,
                                                         static_cast<double>(buckets - 1)));
  const int32_t first = index.offsets[bucket];
  const int32_t count = index.offsets[bucket + 1] - first;
  const POINT3_t low{box.minX, box.minY, box.minZ}, high{box.maxX, box.maxY, box.maxZ};
  const double reach = std::max(MathLength(MathSub(low, origin)), MathLength(MathSub(high, origin))) + 1.0;
  constexpr double kCastLengths = 10000.0;
  const POINT3_t scaled = MathScale(direction, reach / kCastLengths);
  POINT3_t point{};
  double distance = 0.0;
  constexpr double kNoHit = 1e9;
  ERR_PASS(TraceRayHitOnSegments(&origin, &scaled, index.segments.data(), index.indices.data() + first, count, &point,
                                 &distance));
  if (!(distance < kNoHit)) return 0;
  *hit = point;
  *found = 1;
  return 0;
}

// Casts a ray at the indexed trace and appends the hit vertex (flags 0), or
// on a miss a vertex with flags -1 at *last.
[[nodiscard]] int32_t AppendPlunge(const POINT3_t& origin, const POINT3_t& direction, const RayIndex& index,
                                   const BOX_t& box, POINT3_t* last, TRACE_t** hits) {
  // A miss adds a vertex as well, placed at the last hit, or at the zero point before the first
  // one. The rows for part and stock thus keep one vertex per position and can be walked side by
  // side.
  POINT3_t hit{};
  int32_t found = 0;
  ERR_PASS(RayHitIndexed(origin, direction, index, box, &hit, &found));
  if (found == 1) *last = hit;
  ERR_PASS(TraceAppendPoint(last, hits));
  if (found == 0) TraceNodeVertex(static_cast<RINGNODE_t*>((*hits)->first->prev))->flags = kMissFlags;
  return 0;
}

// Working state of TurnTraceGroovePlunges. The destructor frees both lists, so a caller that hands
// them out must set them to null first. The two last points carry on from one row to the next.
struct PlungeSweep {
  BOX_t partBox{};
  BOX_t stockBox{};
  RayIndex partIndex;
  RayIndex stockIndex;
  TRACELISTNODE_t* part = nullptr;
  TRACELISTNODE_t* stock = nullptr;
  POINT3_t lastPart{};
  POINT3_t lastStock{};
  ~PlungeSweep() {
    (void)TraceListFree(&part);
    (void)TraceListFree(&stock);
  }
};

// Appends one trace to each list holding the plunges at the positions.
[[nodiscard]] int32_t PlungeRow(const std::vector<double>& positions, int32_t k, double o, const POINT3_t& direction,
                                PlungeSweep* sweep) {
  TracePtr partHits, stockHits;
  for (const double position : positions) {
    // With k 0 the positions spread along x and the rays start at y o; with k 1 they spread along
    // y and start at x o.
    POINT3_t origin{};
    (k == 0 ? origin.x : origin.y) = position;
    (k == 0 ? origin.y : origin.x) = o;
    ERR_PASS(AppendPlunge(origin, direction, sweep->partIndex, sweep->partBox, &sweep->lastPart, OwnedOut(partHits)));
    ERR_PASS(
        AppendPlunge(origin, direction, sweep->stockIndex, sweep->stockBox, &sweep->lastStock, OwnedOut(stockHits)));
  }
  // Without any position there is no row, and nothing is added to either list.
  if (!partHits) return 0;
  ERR_PASS(TraceListAppendTrace(partHits.get(), &sweep->part));
  (void)partHits.release();
  ERR_PASS(TraceListAppendTrace(stockHits.get(), &sweep->stock));
  (void)stockHits.release();
  return 0;
}

}  // namespace

// Measures the box of the trace for each call. *found 0 with success means a miss, and *hit is not
// written then.
int32_t TurnTraceRayHit(const POINT3_t* origin, const POINT3_t* direction, const TRACE_t* trace, POINT3_t* hit,
                        int32_t* found) {
  if (origin == nullptr || direction == nullptr || hit == nullptr || found == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *found = 0;
  if (trace == nullptr || RingIsEmpty(trace)) return 0;
  BOX_t box{};
  TraceGetBox(trace, &box);
  ERR_PASS(RayHitInBox(*origin, *direction, trace, box, hit, found));
  return 0;
}

// Spreads plunge positions over the part, casts a ray at part and stock from outside both, and
// returns the hits as two parallel lists. With orderFlag set, or with at most two plunges, one row
// runs from end to end. Otherwise two rows run from the middle, first to the far end, then to the
// near one. Both outputs are written together at the end.
int32_t TurnTraceGroovePlunges(const TURNPARAMS_t* params, const TURNTOOL_t* tool, const TRACE_t* part,
                               const TRACE_t* stock, TRACELISTNODE_t** partHits, TRACELISTNODE_t** stockHits) {
  if (part == nullptr || stock == nullptr) ERR_RETURN(TURN_ERR_NO_RESULT);
  if (params == nullptr || tool == nullptr || partHits == nullptr || stockHits == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const int32_t type = params->directionType;
  const int32_t mode = params->grooveStepMode;
  if (type < TURNDIR_OUTSIDE || type > TURNDIR_FACE || mode < 0 || mode > 2) ERR_RETURN(ERR_BAD_ARGUMENT);
  double chord = 0.0;
  MathGetTolerance(TOL_CHORD, &chord);
  POINT3_t start{}, end{};
  ERR_PASS(Ends(part, &start, &end));
  BOX_t bp{}, bs{};
  TraceGetBox(part, &bp);
  TraceGetBox(stock, &bs);
  const double margin = 2.0 * chord;
  POINT3_t direction{};
  int32_t k = 0;
  double lo = 0.0, hi = 0.0, o = 0.0;
  bool reversed = false;
  // The range stays inside the part by twice the chord tolerance: with 0.01 a part from x 0 to 10
  // is plunged between 0.02 and 9.98. The rays start 10 tolerances beyond the outer side of both
  // boxes, so they begin clear of the material.
  if (type == TURNDIR_OUTSIDE) {
    direction = {0.0, -1.0, 0.0};
    lo = bp.minX + margin;
    hi = bp.maxX - margin;
    o = std::max(bp.maxY, bs.maxY) + 10.0 * chord;
    // The positions follow the running direction of the part. A part whose ends have the same x
    // counts as reversed.
    reversed = !(end.x > start.x);
  } else if (type == TURNDIR_INSIDE) {
    direction = {0.0, 1.0, 0.0};
    lo = bp.minX + kPlungeEnd;
    hi = bp.maxX - kPlungeEnd;
    o = std::min(bs.minY, bp.minY) - 10.0 * chord;
    reversed = !(end.x > start.x);
  } else {
    direction = {-1.0, 0.0, 0.0};
    k = 1;
    lo = bp.minY + margin;
    hi = bp.maxY - margin;
    o = std::max(bs.maxX, bp.maxX) + 10.0 * chord;
    reversed = !(end.y > start.y);
  }
  // A part narrower than the margins has no range to plunge in.
  const double h = hi - lo;
  if (!(h >= 0.0) || !std::isfinite(h)) ERR_RETURN(TURN_ERR_BAD_STEP);
  int64_t n = 0;
  double w = 0.0;
  if (mode == 2) {
    const int32_t count = params->grooveCount;
    if (count < 1) ERR_RETURN(TURN_ERR_BAD_STEP);
    // Counts of 1 and 2 both plunge the two ends of the range. From 3 on the positions are spread
    // evenly: 5 plunges over a range of 8 lie 2 apart.
    n = count <= 2 ? 2 : count;
    w = count <= 2 ? h : h / (count - 1);
    if (w < kPlungeEnd) ERR_RETURN(TURN_ERR_BAD_STEP);
  } else {
    const double step = mode == 0 ? params->grooveStepPercent / 100.0 * tool->grooveWidth : params->grooveStepDistance;
    if (!(step >= kPlungeEnd) || !std::isfinite(step) || h / step > kMaxPositions) ERR_RETURN(TURN_ERR_BAD_STEP);
    // q whole steps fit into the range. Over 10 a step of 2.5 fits exactly and makes 5 plunges. A
    // step of 3 fits three times, so a fourth interval is added and all shrink to 2.5, again with
    // 5 plunges. The spacing thus does not exceed the step asked for, apart from the chord
    // tolerance.
    const double q = std::trunc(h / step);
    if (q >= 2.0) {
      const bool exact = std::fabs(q * step - h) <= chord;
      n = static_cast<int64_t>(q) + (exact ? 1 : 2);
      w = exact ? step : h / (q + 1.0);
    } else if (params->orderFlag != 0) {
      // Fewer than two steps fit. In sequence order the two ends are enough; otherwise the middle
      // is plunged too, at half the range.
      n = 2;
      w = h;
    } else {
      n = 3;
      w = h / 2.0;
    }
  }
  PlungeSweep sweep;
  sweep.partBox = bp;
  sweep.stockBox = bs;
  BuildRayIndex(part, bp, k, &sweep.partIndex);
  BuildRayIndex(stock, bs, k, &sweep.stockIndex);
  std::vector<double> positions;
  if (params->orderFlag != 0 || n <= 2) {
    const double t0 = reversed ? hi : lo;
    const double sign = reversed ? -1.0 : 1.0;
    // Each position is computed from its number and not by adding up, so rounding does not grow
    // along the row.
    for (int64_t i = 0; i < n; ++i) positions.push_back(t0 + sign * static_cast<double>(i) * w);
    ERR_PASS(PlungeRow(positions, k, o, direction, &sweep));
  } else {
    const double mid = (lo + hi) / 2.0;
    // Sweep 1 runs to the far end, sweep 2 to the near end; both plunge the middle.
    const double ends[2] = {reversed ? lo : hi, reversed ? hi : lo};
    for (const double goal : ends) {
      const double sign = goal >= mid ? 1.0 : -1.0;
      positions.clear();
      for (int64_t i = 0; i < n; ++i) {
        double position = mid + sign * static_cast<double>(i) * w;
        // A position past the range is replaced by the goal. The end is thus plunged exactly, and
        // the test below then stops the sweep.
        if (!(position > lo - kPlungeEnd && position < hi + kPlungeEnd)) position = goal;
        positions.push_back(position);
        if (std::fabs(position - goal) <= kPlungeEnd) break;
      }
      ERR_PASS(PlungeRow(positions, k, o, direction, &sweep));
    }
  }
  *partHits = sweep.part;
  *stockHits = sweep.stock;
  sweep.part = nullptr;
  sweep.stock = nullptr;
  return 0;
}

// ---- Pass patterns ----------------------------------------------------------

namespace {

bool ValidType(int32_t type) { return type >= TURNDIR_OUTSIDE && type <= TURNDIR_FACE; }

// Turns away NaN, infinite, negative and vanishing steps. Code that divides by the step or
// advances by it can then rely on a positive number.
bool UsableStep(double step) { return std::isfinite(step) && step > kTinyStep; }

// The extent of the node's boundary box along X (alongX) or Y; 0 without one.
double BoundaryExtent(const TRACENEST_t* node, bool alongX) {
  // The 0 for a missing boundary turns into a step of 0 in the callers, which UsableStep refuses.
  if (node->trace == nullptr || RingIsEmpty(node->trace)) return 0.0;
  BOX_t box{};
  TraceGetBox(node->trace, &box);
  return alongX ? box.maxX - box.minX : box.maxY - box.minY;
}

// The step across roughing passes: the pass distance, or the region's
// height across the passes divided by the pass count.
[[nodiscard]] int32_t RoughStep(const TURNPARAMS_t* params, const TRACENEST_t* node, double* step) {
  // passStepMode 1 takes the distance as given. Otherwise a region 12 high with 4 passes gives a
  // step of 3. For facing the height is measured along x, since the passes run across it.
  if (params->passStepMode == 1) {
    *step = params->passDistance;
  } else {
    if (params->passCount < 1) ERR_RETURN(TURN_ERR_BAD_STEP);
    *step = BoundaryExtent(node, params->directionType == TURNDIR_FACE) / params->passCount;
  }
  if (!UsableStep(*step)) ERR_RETURN(TURN_ERR_BAD_STEP);
  return 0;
}

}  // namespace

// params is written to: the line angle for the direction type is stored in it in degrees, while
// the pattern builder gets it in radians. The step comes from the count, the share of the groove
// width or the distance, and is checked before anything is built.
int32_t TurnTraceGrooveLines(TURNPARAMS_t* params, const TURNTOOL_t* tool, int32_t flag, TRACENEST_t* node) {
  if (node == nullptr) return 0;
  if (params == nullptr || tool == nullptr || !ValidType(params->directionType)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const int32_t type = params->directionType;
  double step = 0.0;
  if (params->grooveStepMode == 2) {
    if (params->grooveCount < 1) ERR_RETURN(TURN_ERR_BAD_STEP);
    step = BoundaryExtent(node, type != TURNDIR_FACE) / params->grooveCount;
  } else if (params->grooveStepMode == 0) {
    step = params->grooveStepPercent / 100.0 * tool->grooveWidth;
  } else {
    step = params->grooveStepDistance;
  }
  if (!UsableStep(step)) ERR_RETURN(TURN_ERR_BAD_STEP);
  // Indexed by the direction type, which is why ValidType has to be checked before this line.
  constexpr double kAngles[3] = {90.0, 270.0, 0.0};
  params->lineAngle = kAngles[type];
  const int32_t across = flag == 0 ? 1 : 0;
  ERR_PASS(TahCutPatternLines(params->tolerance, params->lineStyle, across, 0, 0, across,
                              params->lineAngle * MATH_PI / 180.0, 0, step, step, nullptr, 0, 0, node));
  return 0;
}

int32_t TurnTraceRoughLines(const TURNPARAMS_t* params, TRACENEST_t* node) {
  if (node == nullptr) return 0;
  if (params == nullptr || !ValidType(params->directionType)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // One-way style b, line direction d and angle by type and order.
  struct RoughRun {
    int32_t style, direction;
    double angle;
  };
  constexpr RoughRun kRuns[3][2] = {
      {{0, 1, MATH_PI}, {1, 0, 0.0}},
      {{1, 0, MATH_PI}, {0, 1, 0.0}},
      {{1, 0, 1.5 * MATH_PI}, {0, 1, 0.5 * MATH_PI}},
  };
  // The row is the direction type, the column tells whether orderFlag is 1. The two columns of a
  // row differ by half a turn of the line angle, with style and direction exchanged.
  const RoughRun& run = kRuns[params->directionType][params->orderFlag == 1 ? 1 : 0];
  double step = 0.0;
  ERR_PASS(RoughStep(params, node, &step));
  ERR_PASS(TurnCutPatternLines(params->tolerance, params->linkFlag == 0 ? 1 : 0, run.style, 0,
                               params->patternValue, run.direction, run.angle, step, step, 0, 0, node));
  return 0;
}

// Chooses one of three methods for the facing builder: 2 when linkFlag is set; else 1 when a
// forward boundary goes with orderFlag 0 or a backward one with orderFlag 1; else 0. For method 1
// the node's own trace is reversed before the builder runs. The step is checked first, so a bad
// step leaves the trace unturned.
int32_t TurnTraceFacingPasses(double tolerance, const TURNPARAMS_t* params, TRACENEST_t* node) {
  if (node == nullptr) return 0;
  if (params == nullptr || !ValidType(params->directionType)) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t method = 0;
  if (params->linkFlag != 0) {
    method = 2;
  } else if (node->trace != nullptr && (params->orderFlag == 0 || params->orderFlag == 1)) {
    TraceListPtr runs;
    int32_t whole = 0;
    // Only the first run decides the direction: by y for facing, by x otherwise. Without any run
    // the method stays 0.
    ERR_PASS(TahSplitTraceByFlags(node->trace, OwnedOut(runs), &whole));
    if (runs) {
      POINT3_t start{}, end{};
      ERR_PASS(Ends(runs.get()->trace, &start, &end));
      const bool forward = params->directionType == TURNDIR_FACE ? end.y > start.y : end.x > start.x;
      method = (params->orderFlag == 0) == forward ? 1 : 0;
    }
  }
  double step = 0.0;
  ERR_PASS(RoughStep(params, node, &step));
  if (method == 1 && node->trace != nullptr) RingReverse(node->trace);
  double simplify = tolerance;
  ERR_PASS(TahCutPatternFacing(1, 0, 0, 0.0, method, step, tolerance, &simplify, nullptr, nullptr, node));
  return 0;
}

// limitMode 1 takes a copy of the given trace as the limit. Otherwise the limit is a straight line
// across the box of the profile, limitDistance in from the side where the tool enters: a top at y
// 20 and a distance of 3 give a line at y 17 outside.
int32_t TurnTraceLimitLine(const TURNPARAMS_t* params, const TRACE_t* trace, const TRACE_t* profile, TRACE_t** out) {
  if (params == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (trace == nullptr || profile == nullptr) return 0;
  *out = nullptr;
  if (params->limitMode == 1) {
    ERR_PASS(TraceCopy(trace, out));
    return 0;
  }
  BOX_t box{};
  TraceGetBox(profile, &box);
  const double c = params->limitDistance;
  POINT3_t a{}, b{};
  switch (params->directionType) {
    case TURNDIR_OUTSIDE:
      a = {box.minX, box.maxY - c, 0.0};
      b = {box.maxX, box.maxY - c, 0.0};
      break;
    case TURNDIR_INSIDE:
      a = {box.minX, box.minY + c, 0.0};
      b = {box.maxX, box.minY + c, 0.0};
      break;
    case TURNDIR_FACE:
      a = {box.maxX - c, box.minY, 0.0};
      b = {box.maxX - c, box.maxY, 0.0};
      break;
    default:
      return 0;
  }
  // A box without extent along the line gives no line. *out is null then and the call still
  // succeeds.
  if (MathLength(MathSub(b, a)) < kPlungeEnd) return 0;
  ERR_PASS(TraceCreateLine(&a, &b, out));
  return 0;
}

namespace {

// Appends the plunge line start -> end (tag 305) and its return (306) to the
// trace list of the level's group, making its nest node and group first.
[[nodiscard]] int32_t AppendPlungeLines(const POINT3_t& start, const POINT3_t& end, ZLEVEL_t* level) {
  // Made on first use, so a level without any plunge keeps a null nest.
  if (level->nest == nullptr) ERR_PASS(TraceNestCreate(nullptr, &level->nest));
  const POINT3_t ends[2][2] = {{start, end}, {end, start}};
  const int32_t tags[2] = {TURN_TAG_PLUNGE, TURN_TAG_RETURN};
  for (int32_t i = 0; i < 2; ++i) {
    TracePtr line;
    ERR_PASS(MakePolyline(ends[i], 2, line));
    TRACELISTNODE_t* node = nullptr;
    ERR_PASS(TraceListNodeCreate(line.get(), &node));
    (void)line.release();
    node->tag = tags[i];
    // Ownership moves in steps, from the line to the node and from the node to the group list.
    // When the last step fails the node is still ours and has to be freed here, together with its
    // trace.
    const int32_t appended = TraceGroupListAppend(&node, &level->nest->passGroups);
    if (appended < 0) {
      (void)TraceListFree(&node);
      ERR_RETURN(appended);
    }
  }
  return 0;
}

// Returns a reference, so that the same call reads the plunge coordinate and writes it.
double& Coordinate(POINT3_t& point, bool alongX) { return alongX ? point.x : point.y; }

}  // namespace

// Divides the way from the outer to the inner extreme of all hits into levels and adds to each
// level the plunge cuts that belong to it. The lists are walked in step, vertex by vertex, so they
// must have been made together, as TurnTraceGroovePlunges makes them. Pairs in which either hit is
// missing are skipped.
int32_t TurnTracePlungeLevels(const TURNPARAMS_t* params, const TRACELISTNODE_t* listA, const TRACELISTNODE_t* listB,
                              ZLEVEL_t** levels) {
  if (params == nullptr || levels == nullptr || !ValidType(params->directionType)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (listA == nullptr || listB == nullptr) return 0;
  const int32_t type = params->directionType;
  const double first = params->firstPlungeStep, step = params->plungeStep;
  if (!UsableStep(first) || !UsableStep(step)) ERR_RETURN(TURN_ERR_BAD_STEP);
  // The lists hold hit points, one per plunge, whose miss flags (all bits)
  // would read as arc vertices: the box is that of the vertex positions.
  BOX_t u{};
  BoxInitEmpty(&u);
  for (const TRACELISTNODE_t* list : {listA, listB}) {
    (void)TraceListForEach(const_cast<TRACELISTNODE_t*>(list), [&](TRACELISTNODE_t* node) {
      TraceForEachVertex(node->trace, [&](const TRACEVERTEX_t& vertex) {
        const POINT3_t point = TraceVertexPoint(&vertex);
        BoxAddPoint(&point, &u);
      });
    });
  }
  if (!BoxIsSet(&u)) return 0;
  const bool alongX = type == TURNDIR_FACE;
  const double sense = type == TURNDIR_INSIDE ? -1.0 : 1.0;
  // The levels run from the side where the tool enters: down in y outside, up in y inside, and
  // down in x for facing.
  const double from = alongX ? u.maxX : (sense > 0.0 ? u.maxY : u.minY);
  const double to = alongX ? u.minX : (sense > 0.0 ? u.minY : u.maxY);
  if (!std::isfinite(from) || !std::isfinite(to) || std::fabs(from - to) / step > kMaxPositions) {
    ERR_RETURN(TURN_ERR_BAD_STEP);
  }
  ZLEVEL_t* made = nullptr;
  // Frees the levels made so far when a step returns early. Setting made to null after the
  // hand-over disarms it.
  struct LevelsGuard {
    ZLEVEL_t** list;
    ~LevelsGuard() { TahLevelListFree(list); }
  } guard{&made};
  std::vector<double> values;
  // The first step is firstPlungeStep, the later ones plungeStep. From 10 to 3 with 1 and 2.5 the
  // levels are 9, 6.5, 4 and 3: the last would fall at 1.5 and is held at the end.
  for (double v = from, g = first; std::fabs(v - to) > kPlungeEnd; g = step) {
    v -= sense * g;
    if (sense * (v - to) < 0.0) v = to;
    values.push_back(v);
  }
  double previous = from;
  for (const double value : values) {
    ZLEVEL_t* level = nullptr;
    ERR_PASS(TahLevelCreate(value, &level));
    TahLevelListAppend(level, &made);
    const TRACELISTNODE_t* a = listA;
    const TRACELISTNODE_t* b = listB;
    do {
      if (a->trace != nullptr && b->trace != nullptr && !RingIsEmpty(a->trace) && !RingIsEmpty(b->trace)) {
        const RINGNODE_t* na = a->trace->first;
        const RINGNODE_t* nb = b->trace->first;
        do {
          POINT3_t pa = TraceVertexPoint(TraceNodeVertex(na));
          POINT3_t pb = TraceVertexPoint(TraceNodeVertex(nb));
          if (TraceNodeVertex(na)->flags != kMissFlags && TraceNodeVertex(nb)->flags != kMissFlags) {
            const double w = Coordinate(pb, alongX), d = Coordinate(pa, alongX);
            const double high = std::max(w, d), low = std::min(w, d);
            const auto within = [&](double c) { return c > low - kPlungeEnd && c < high + kPlungeEnd; };
            // A level cuts at a plunge when it lies between the two hits. It also cuts when it has
            // passed the inner hit while the level before was still between them, which adds the
            // last, shorter cut down to the hit.
            const bool plunge = within(value) || (sense > 0.0 && value < low && within(previous)) ||
                                (sense < 0.0 && value > high && within(previous));
            if (plunge) {
              // The cut starts at the level before, so the cuts of successive levels meet end to
              // end, and it stops at the inner hit. Hits at 9 and 4 and the levels 8 and 3 below a
              // top of 10 give the cuts 10 to 8 and 8 to 4.
              POINT3_t start = pa, end = pa;
              Coordinate(start, alongX) = previous;
              Coordinate(end, alongX) = sense > 0.0 ? std::max(low, value) : std::min(high, value);
              ERR_PASS(AppendPlungeLines(start, end, level));
            }
          }
          na = static_cast<const RINGNODE_t*>(na->next);
          nb = static_cast<const RINGNODE_t*>(nb->next);
        } while (nb != b->trace->first && na != a->trace->first);
      }
      a = static_cast<const TRACELISTNODE_t*>(a->next);
      b = static_cast<const TRACELISTNODE_t*>(b->next);
    } while (a != listA && b != listB);
    previous = value;
  }
  *levels = made;
  made = nullptr;
  return 0;
}

// Goes down to the children first, so inner passes come before the ones round them. The traces
// move out of the nest: once a group has taken the pass, the node's pointer is cleared so that the
// nest does not free it.
int32_t TurnTraceNestToGroups(TRACENEST_t* node, TRACEGROUP_t** groups) {
  if (groups == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (node == nullptr) return 0;
  if (node->children != nullptr) {
    TRACENEST_t* child = node->children;
    do {
      ERR_PASS(TurnTraceNestToGroups(child, groups));
      child = static_cast<TRACENEST_t*>(child->next);
    } while (child != node->children);
  }
  if (node->trace == nullptr) return 0;
  TRACELISTNODE_t* pass = nullptr;
  ERR_PASS(TraceListNodeCreate(node->trace, &pass));
  pass->tag = TURN_TAG_PASS;
  const int32_t appended = TraceGroupListAppend(&pass, groups);
  if (appended < 0) {
    // On this path the nest still owns the trace, so it must be taken out of the pass before the
    // pass is freed.
    pass->trace = nullptr;
    (void)TraceListFree(&pass);
    ERR_RETURN(appended);
  }
  node->trace = nullptr;
  return 0;
}

// First each node of the sub-tree gathers the passes below it in its own groups. Then these lists
// are strung together in the order of the nodes and replace the groups of the region. The sub-tree
// stays but has lost its traces, and a region without one ends up with no groups.
int32_t TurnTraceCollectPasses(TRACENEST_t* region) {
  if (region == nullptr) return 0;
  TRACEGROUP_t* all = nullptr;
  if (region->subTree != nullptr) {
    TRACENEST_t* node = region->subTree;
    do {
      ERR_PASS(TurnTraceNestToGroups(node, &node->passGroups));
      node = static_cast<TRACENEST_t*>(node->next);
    } while (node != region->subTree);
    node = region->subTree;
    do {
      if (node->passGroups != nullptr) (void)BsListConcat(node->passGroups, &all);
      node->passGroups = nullptr;
      node = static_cast<TRACENEST_t*>(node->next);
    } while (node != region->subTree);
  }
  (void)TraceGroupListFree(&region->passGroups);
  region->passGroups = all;
  return 0;
}

namespace {

// 1 when the pass b can follow the pass a directly: same motion code and a
// direct link outside the closed trace.
bool PassesJoin(const TRACE_t* closed, double d, const TRACELISTNODE_t* a, const TRACELISTNODE_t* b) {
  if (a->trace == nullptr || b->trace == nullptr || a->trace->attribute != b->trace->attribute) return false;
  return TurnTraceCanLinkDirect(closed, d, a->trace, b->trace) == 1;
}

// Moves the vertices of node's pass onto kept's, then unlinks node from
// *list and frees it; on a failure node stays in the list.
[[nodiscard]] int32_t MergePass(TRACELISTNODE_t* kept, TRACELISTNODE_t* node, TRACELISTNODE_t** list) {
  ERR_PASS(RingAppendRing(&node->trace, &kept->trace));
  ERR_PASS(BsListRemove(node, list));
  (void)TraceListFree(&node);
  return 0;
}

}  // namespace

// Joins passes in three rounds: neighbours within each group, then the last passes of successive
// groups, and finally groups left empty are removed. kept stays in place while passes are merged
// onto it, so a whole chain can grow into one pass.
int32_t TurnTraceJoinPasses(const TRACE_t* closed, double d, TRACEGROUP_t** groups) {
  if (groups == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (*groups == nullptr) return 0;
  TRACEGROUP_t* group = *groups;
  do {
    TRACELISTNODE_t* kept = nullptr;
    TRACELISTNODE_t* node = group->traces;
    // Counted before the walk, because merging takes nodes out of the ring and comparing with the
    // head would no longer be a sure end. The successor is read for the same reason before the
    // node may be freed.
    const int32_t count = TraceListCount(group->traces);
    for (int32_t i = 0; i < count; ++i) {
      TRACELISTNODE_t* const next = static_cast<TRACELISTNODE_t*>(node->next);
      if (kept != nullptr && PassesJoin(closed, d, kept, node)) {
        ERR_PASS(MergePass(kept, node, &group->traces));
      } else {
        kept = node;
      }
      node = next;
    }
    group = static_cast<TRACEGROUP_t*>(group->next);
  } while (group != *groups);
  TRACELISTNODE_t* remembered = nullptr;
  group = *groups;
  do {
    if (group->traces != nullptr) {
      TRACELISTNODE_t* last = static_cast<TRACELISTNODE_t*>(group->traces->prev);
      // remembered is the last pass of an earlier group. After a merge it stays the one to join
      // to, so passes of several groups can end up in it.
      if (group != *groups && remembered != nullptr && PassesJoin(closed, d, remembered, last)) {
        ERR_PASS(MergePass(remembered, last, &group->traces));
      } else {
        remembered = last;
      }
    }
    group = static_cast<TRACEGROUP_t*>(group->next);
  } while (group != *groups);
  // Groups left without passes go.
  TRACEGROUP_t* kept = nullptr;
  TRACEGROUP_t* rest = *groups;
  *groups = nullptr;
  while (rest != nullptr) {
    TRACEGROUP_t* taken = rest;
    (void)BsListRemove(taken, &rest);
    if (taken->traces == nullptr) {
      (void)TraceGroupFree(&taken);
    } else {
      (void)BsListAppend(taken, &kept);
    }
  }
  *groups = kept;
  return 0;
}

// In each group, finds the first cutting pass that has a pass of another kind before it, sees on
// which side of it the part lies, and writes the compensation into that preceding pass. Cutting
// passes at the head of a group are passed over, since there is nothing before them to carry it.
int32_t TurnTraceSetCompensation(const TRACE_t* part, TRACENEST_t* region) {
  if (part == nullptr || region == nullptr || region->passGroups == nullptr) return 0;
  TRACEGROUP_t* group = region->passGroups;
  do {
    TRACELISTNODE_t* previous = nullptr;
    const int32_t count = TraceListCount(group->traces);
    TRACELISTNODE_t* node = group->traces;
    for (int32_t i = 0; i < count; ++i, node = static_cast<TRACELISTNODE_t*>(node->next)) {
      if (node->trace == nullptr || node->trace->attribute != TURN_MOTION_CUT) {
        previous = node;
        continue;
      }
      if (previous == nullptr) continue;
      POINT3_t middle{}, tangent{}, nearest{};
      ERR_PASS(TraceGetEnds(2, node->trace, &middle, &tangent));
      double distance = 0.0;
      TraceClosestPointXY(&middle, part, &nearest, &distance, nullptr, nullptr, nullptr, nullptr, nullptr);
      POINT3_t toward = MathSub(nearest, middle);
      toward.z = 0.0;
      const double length = MathLength(toward);
      // The cross product of the tangent and the unit direction to the part: positive with the
      // part on the left of the motion, negative with it on the right. Cutting along +X with the
      // part below gives -1 and TURN_COMP_LEFT. Values within 1e-6, as for a middle on the part
      // itself, set nothing.
      const double m = length > 0.0 ? (tangent.x * toward.y - tangent.y * toward.x) / length : 0.0;
      if (m > kPlungeEnd) previous->compensation = TURN_COMP_RIGHT;
      if (m < -kPlungeEnd) previous->compensation = TURN_COMP_LEFT;
      break;
    }
    group = static_cast<TRACEGROUP_t*>(group->next);
  } while (group != region->passGroups);
  return 0;
}

// ---- Insert-angle trimming ----------------------------------------------------------

namespace {

// Levels of trimming beyond this mean a cut that removes nothing.
constexpr int32_t kMaxTrimLevels = 10000;
// The margin between the insert's angle and the cut line.
constexpr double kTrimMargin = 5.0;

double TanDegrees(double degrees) { return std::tan(degrees * MATH_PI / 180.0); }

// Compares exactly, without a tolerance. The reference is copied from a vertex of the working
// polyline, so the ends of the pieces must keep its coordinates unchanged through the split to
// match.
bool SamePoint(const POINT3_t& a, const POINT3_t& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// A qualifying stretch: the cut line and the vertex the kept pieces meet it at.
struct AngleCut {
  bool found = false;
  POINT3_t from{}, to{};
  POINT3_t reference{};
  bool judgeEnd = false;  // pieces judged by their end (else their start) against the reference
};

// The first segment of the working polyline that the insert cannot follow.
[[nodiscard]] int32_t FindAngleCut(bool face, double angle, double top, const TRACE_t* part, const TRACE_t* polyline,
                                   AngleCut* cut) {
  // Looks for the first segment running back, toward -X or for the face form toward -Y, that is
  // too steep for the insert, and lays a cut through one of its ends. The turn against the vertex
  // before tells which end it is. The cut line keeps kTrimMargin degrees off the insert's own
  // angle.
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  const POINT3_t reference = face ? POINT3_t{1.0, 0.0, 0.0} : POINT3_t{0.0, 1.0, 0.0};
  while (TraceNextSegment(polyline, &cursor, &seg)) {
    const POINT3_t s0 = TraceVertexPoint(seg.vtx0), s1 = TraceVertexPoint(seg.vtx1);
    if (face ? !(s0.y > s1.y) : !(s0.x > s1.x)) continue;
    POINT3_t w{};
    // The first segment has no vertex before it in the pass, so one of the part is used: the node
    // found with the point of the part closest to the segment's start.
    if (seg.startNode == polyline->first) {
      POINT3_t nearest{};
      double distance = 0.0;
      RINGNODE_t* node = nullptr;
      TraceClosestPointXY(&s0, part, &nearest, &distance, nullptr, nullptr, nullptr, &node, nullptr);
      if (node == nullptr) continue;
      w = TraceVertexPoint(TraceNodeVertex(node));
    } else {
      w = TraceVertexPoint(TraceNodeVertex(static_cast<RINGNODE_t*>(seg.startNode->prev)));
    }
    const POINT3_t a = MathSub(w, s0), d = MathSub(s0, s1);
    const double turn = -MathCross(a, d).z;
    // In line with the previous vertex: no corner to cut here.
    if (turn == 0.0) continue;
    double degrees = 0.0;
    ERR_PASS(MathAngleBetweenVectors2D(&reference, &d, nullptr, nullptr, &degrees));
    // The first and last case lead the cut from the top of the box down to s1, the two between
    // them from s0 to y 0. In the second case an angle of 50 makes the slope tan 45, so a cut from
    // s0 (20, 5) ends at (15, 0).
    if (!face && turn > 0.0 && angle <= 180.0 - degrees) {
      *cut = {true, {s1.x + (top - s1.y) / TanDegrees(angle + 90.0 - kTrimMargin), top, s1.z}, s1, s1, true};
    } else if (!face && turn < 0.0 && angle <= 360.0 - degrees) {
      *cut = {true, s0, {s0.x - s0.y / TanDegrees(90.0 + kTrimMargin - angle), 0.0, s0.z}, s0, false};
    } else if (face && turn > 0.0 && degrees >= angle) {
      *cut = {true, s0, {s0.x - s0.y / TanDegrees(angle - kTrimMargin), 0.0, s0.z}, s0, false};
    } else if (face && turn < 0.0 && angle <= 180.0 - degrees) {
      *cut = {true, {s1.x + (top - s1.y) / TanDegrees(180.0 + kTrimMargin - angle), top, s1.z}, s1, s1, true};
    } else {
      continue;
    }
    return 0;
  }
  return 0;
}

// The working polyline of a trace: tessellated when it has arcs, without
// zero-length segments; may come back null (nothing left).
[[nodiscard]] int32_t WorkingPolyline(double chord, const TRACE_t* trace, TracePtr& out) {
  TracePtr work;
  // The corner tests go from vertex to vertex and need straight segments between them. Traces
  // without arcs skip the tessellation and keep their own vertices.
  if (TraceHasArcs(trace)) {
    ERR_PASS(TraceToPolyline(chord, trace, OwnedOut(work)));
  } else {
    ERR_PASS(TraceCopy(trace, OwnedOut(work)));
  }
  TRACE_t* raw = work.release();
  ERR_PASS(TraceRemoveZeroSegments(&raw));
  out.reset(raw);
  return 0;
}

// One cut: the pass and the cut line split at their crossings, the pieces
// on the wrong side of the reference dropped, the rest joined into *pass.
[[nodiscard]] int32_t ApplyAngleCut(bool face, const AngleCut& cut, TracePtr& pass) {
  TracePtr line;
  ERR_PASS(TraceCreateLine(&cut.from, &cut.to, OwnedOut(line)));
  // Marks the cut line, so that after the split its pieces can be told from those of the pass,
  // which have the attribute 0.
  line->attribute = TURN_MOTION_ANGLE_CUT;
  TraceListPtr pieces;
  ERR_PASS(TraceListAppendTrace(line.get(), OwnedOut(pieces)));
  (void)line.release();
  ERR_PASS(TraceListAppendTrace(pass.get(), OwnedOut(pieces)));
  (void)pass.release();
  TRACELISTNODE_t* list = pieces.release();
  // The status is looked at only after the list has its owner back, so that a failure frees the
  // pieces.
  const int32_t split = TraceListSplitAtCrossings(&list);
  pieces.reset(list);
  if (split < 0) ERR_RETURN(split);
  list = pieces.release();
  (void)TraceListRemoveDegenerate(&list);
  TRACELISTNODE_t* keptList = nullptr;
  while (list != nullptr) {
    TRACELISTNODE_t* node = list;
    (void)BsListRemove(node, &list);
    POINT3_t start{}, end{};
    bool drop = false;
    if (node->trace != nullptr && Ends(node->trace, &start, &end) == 0) {
      // Of the cut line the piece that touches the reference stays, of the pass the piece that
      // touches it is the one to cut away. judgeEnd says whether the end or the start of the
      // pieces is compared.
      const bool atReference = SamePoint(cut.judgeEnd ? end : start, cut.reference);
      drop = (node->trace->attribute == TURN_MOTION_ANGLE_CUT && !atReference) ||
             (node->trace->attribute == 0 && atReference);
    }
    if (drop) {
      (void)TraceListFree(&node);
    } else {
      (void)BsListAppend(node, &keptList);
    }
  }
  const int32_t joined = TraceGraphJoinTraces(1e-6, face ? 0 : 1, &keptList);
  TraceListPtr kept(keptList);
  if (joined < 0) ERR_RETURN(joined);
  // The pass and the cut must join into a single trace; anything else means that the cut did not
  // divide the pass as expected.
  if (TraceListCount(kept.get()) != 1 || kept->trace == nullptr) ERR_RETURN(ERR_FAILED);
  pass.reset(kept->trace);
  kept->trace = nullptr;
  if (face) pass->attribute = 0;
  return 0;
}

// Undoes the in-place reversal of the caller's part on every exit.
struct PartReversal {
  TRACE_t* part = nullptr;
  ~PartReversal() {
    if (part != nullptr) RingReverse(part);
  }
};

// Finds a corner the insert cannot follow, cuts it and starts again with the trimmed pass, until
// no such corner is left. The back form reads the caller's part, turned clockwise in place for the
// time of the call. The face form works on a cleaned copy of the part turned counter-clockwise.
// *pass is exchanged at the end, after the copy has been turned back.
[[nodiscard]] int32_t AngleTrim(bool face, TRACE_t* part, const TRACE_t* constPart, const TURNTOOL_t* tool,
                                int32_t mode, TRACE_t** pass) {
  if (constPart == nullptr || tool == nullptr || pass == nullptr || *pass == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  double chord = 0.0;
  MathGetTolerance(TOL_CHORD, &chord);
  // Segments have to be told apart at this tolerance, so a value below 1e-6, or NaN, is refused.
  if (!(chord >= kChainFine)) ERR_RETURN(ERR_TOO_SMALL);
  const double angle = face ? tool->insertAngle : tool->frontAngle;
  // The reversal state of this call: the pass is a working copy, so only the
  // part (reversed in place by the back form) needs turning back.
  const bool passReversed = face ? mode == -1 : mode == 1;
  TracePtr work;
  ERR_PASS(TraceCopy(*pass, OwnedOut(work)));
  if (passReversed) RingReverse(work.get());
  PartReversal partReversal;
  TracePtr partCopy;
  const TRACE_t* reference = constPart;
  int32_t orientation = 0;
  if (face) {
    ERR_PASS(TraceCopy(constPart, OwnedOut(partCopy)));
    TRACE_t* raw = partCopy.release();
    ERR_PASS(TraceRemoveZeroSegments(&raw));
    partCopy.reset(raw);
    if (!partCopy) ERR_RETURN(ERR_NULL_OBJECT);
    ERR_PASS(TraceGetOrientation(partCopy.get(), &orientation));
    if (orientation == -1) RingReverse(partCopy.get());
    reference = partCopy.get();
  } else {
    ERR_PASS(TraceGetOrientation(part, &orientation));
    if (orientation == 1) {
      RingReverse(part);
      partReversal.part = part;
    }
  }
  for (int32_t level = 0;; ++level) {
    if (level >= kMaxTrimLevels) ERR_RETURN(ERR_FAILED);
    TracePtr polyline;
    ERR_PASS(WorkingPolyline(chord, work.get(), polyline));
    if (!polyline) break;
    BOX_t box{};
    // The top of the box is the height up to which a cut may run. It is measured again on each
    // round, since a cut can lower it.
    TraceGetBox(face ? polyline.get() : work.get(), &box);
    AngleCut cut;
    ERR_PASS(FindAngleCut(face, angle, box.maxY, reference, polyline.get(), &cut));
    if (!cut.found) break;
    ERR_PASS(ApplyAngleCut(face, cut, work));
  }
  if (passReversed) RingReverse(work.get());
  RingFree(pass);
  *pass = work.release();
  return 0;
}

}  // namespace

// part is not const because it may be reversed while the call runs; it is turned back on every
// exit. No other code may read it during that time.
int32_t TurnTraceBackAngleTrim(TRACE_t* part, const TURNTOOL_t* tool, int32_t mode, TRACE_t** pass) {
  ERR_PASS(AngleTrim(false, part, part, tool, mode, pass));
  return 0;
}

// Hands over no part to be changed, since the face form works on its own copy. It judges by
// insertAngle, where the back form uses frontAngle.
int32_t TurnTraceFaceAngleTrim(const TRACE_t* part, const TURNTOOL_t* tool, int32_t mode, TRACE_t** pass) {
  ERR_PASS(AngleTrim(true, nullptr, part, tool, mode, pass));
  return 0;
}

// ---- Groove finishing pass ---------------------------------------------------------

namespace {

// Segments and normals shorter than this are passed over; also the tangent
// tests, the piece joins and the simplification of the groove pieces.
constexpr double kGrooveFine = 1e-6;
// Joined loops with gaps up to this are closed; shorter ones dropped.
constexpr double kGrooveLoop = 1e-5;
// The cut lines of a pass reach this share of the loop's diagonal behind their point.
constexpr double kCutLineBack = 0.1;

// The feed V and plunge D of a direction type; false for another type.
bool GrooveVectors(int32_t type, POINT3_t* feed, POINT3_t* plunge) {
  switch (type) {
    case TURNDIR_OUTSIDE:
      *feed = {1.0, 0.0, 0.0};
      break;
    case TURNDIR_INSIDE:
      *feed = {-1.0, 0.0, 0.0};
      break;
    case TURNDIR_FACE:
      *feed = {0.0, -1.0, 0.0};
      break;
    default:
      return false;
  }
  return PlungeOf(type, plunge);
}

// Sorts a segment by its normal: along the plunge it is an opening, against it a floor, and
// anything between is a wall, told apart by the feed. Outside, with plunge -Y and feed +X, the
// normal (0, -1) is an opening, (0, 1) a floor and (1, 0) a lead wall.
int32_t SegmentGroup(const POINT3_t& normal, const POINT3_t& feed, const POINT3_t& plunge) {
  const double alongPlunge = MathDot(normal, plunge);
  if (std::fabs(alongPlunge - 1.0) <= kGrooveFine) return TURNGROUP_OPENING;
  if (std::fabs(alongPlunge + 1.0) <= kGrooveFine) return TURNGROUP_FLOOR;
  if (MathDot(normal, feed) > 0.0) return TURNGROUP_LEAD_WALL;
  return TURNGROUP_TRAIL_WALL;
}

// Takes the trace out of the list node.
TRACE_t* TakeTrace(TRACELISTNODE_t* node) {
  TRACE_t* trace = node->trace;
  node->trace = nullptr;
  return trace;
}

// Cuts *remainder at its point closest to the point: *first the piece before,
// *remainder the piece after, both simplified.
[[nodiscard]] int32_t CutRemainderAt(const POINT3_t& point, TracePtr& remainder, TracePtr& first) {
  // The point is a vertex of the tessellated walk, while the remainder still has its arcs, so it
  // is looked up there by closest point.
  POINT3_t nearest{};
  double distance = 0.0, t = 0.0;
  RINGNODE_t* node = nullptr;
  TraceClosestPointXY(&point, remainder.get(), &nearest, &distance, &t, nullptr, nullptr, &node, nullptr);
  if (node == nullptr) ERR_RETURN(ERR_FAILED);
  TraceListPtr pieces;
  ERR_PASS(TraceSplitAtPosition(remainder.get(), node, &nearest, t, OwnedOut(pieces)));
  if (TraceListCount(pieces.get()) != 2) ERR_RETURN(ERR_FAILED);
  TracePtr before(TakeTrace(pieces.get()));
  TracePtr after(TakeTrace(BsListNext(pieces.get())));
  ERR_PASS(TraceSimplify(kGrooveFine, nullptr, nullptr, before.get()));
  ERR_PASS(TraceSimplify(kGrooveFine, nullptr, nullptr, after.get()));
  first = std::move(before);
  remainder = std::move(after);
  return 0;
}

// Moves the nodes of from to the end of *to and chains *to end to end.
[[nodiscard]] int32_t HandOverGroup(TraceListPtr& from, TRACELISTNODE_t** to) {
  if (from == nullptr) return 0;
  TraceListPtr target(*to);
  AppendList(from, target);
  *to = target.release();
  ERR_PASS(TraceListChainOpenTol(kGrooveFine, to));
  return 0;
}

// Lengthens the wall by reach before a start running along side and beyond
// an end running against it; the new vertex records are zero but for their
// position.
[[nodiscard]] int32_t LengthenWallEnds(const POINT3_t& side, double reach, TRACE_t* wall) {
  POINT3_t start{}, startTangent{}, end{}, endTangent{};
  ERR_PASS(TraceGetEnds(0, wall, &start, &startTangent));
  ERR_PASS(TraceGetEnds(1, wall, &end, &endTangent));
  // For unit vectors a product of 1 means that the wall starts along side, and -1 in the test
  // below that it ends against side. In both cases the new vertex lies reach farther back against
  // side. Ends in any other direction stay as they are.
  if (std::fabs(MathDot(startTangent, side) - 1.0) <= kGrooveFine) {
    const POINT3_t p = MathSub(start, MathScale(startTangent, reach));
    const TRACEVERTEX_t before = VertexAt(p.x, p.y, p.z);
    ERR_PASS(RingPrepend(wall, &before));
  }
  if (std::fabs(MathDot(endTangent, side) + 1.0) <= kGrooveFine) {
    const POINT3_t p = MathAdd(end, MathScale(endTangent, reach));
    const TRACEVERTEX_t after = VertexAt(p.x, p.y, p.z);
    ERR_PASS(RingAppend(wall, &after));
  }
  return 0;
}

// The nose-centre path of one piece: a copy when c is 0, else its open offset
// with caps at c on the right (into the clockwise region).
[[nodiscard]] int32_t NosePath(double c, double tolerance, const TRACE_t* piece, TraceListPtr& paths) {
  if (std::fabs(c) <= kGrooveFine) {
    TraceListPtr copy;
    ERR_PASS(ListOfCopy(piece, copy));
    paths = std::move(copy);
    return 0;
  }
  TraceListPtr offsets;
  ERR_PASS(TraceOffsetOpenWithCaps(TRACEOFFSET_RIGHT, c, tolerance, &tolerance, piece, OwnedOut(offsets)));
  paths = std::move(offsets);
  return 0;
}

struct GrooveInsert {
  double r = 0.0;  // nose radius
  double c = 0.0;  // nose-centre distance from the boundary
  double a = 0.0;  // reference point to the insert's edge on the -V side
  double g = 0.0;  // and on the +V side
};

// The candidates of one wall group (side +V with a for lead walls, -V with g
// for trail walls).
[[nodiscard]] int32_t WallCandidates(const GrooveInsert& insert, double sideDistance, const POINT3_t& side,
                                     double tolerance, TraceListPtr& walls, TraceListPtr& candidates) {
  // With the reference point on this edge of the insert and no distance to the boundary, the walls
  // themselves are the path.
  if (std::fabs(sideDistance) <= kGrooveFine && std::fabs(insert.c) <= kGrooveFine) {
    AppendList(walls, candidates);
    return 0;
  }
  // The offset by c already covers the nose radius. What the edge lies farther from the reference
  // point than that is made up by moving the path along side: an edge distance of 3 and a radius
  // of 0.4 give a shift of 2.6.
  const bool shifted = sideDistance > insert.r + kGrooveFine;
  const double shift = sideDistance - insert.r;
  const POINT3_t move = MathScale(side, shift);
  ERR_PASS(TraceListForEach(walls.get(), [&](TRACELISTNODE_t* node) -> int32_t {
    if (node->trace == nullptr) return 0;
    // Lengthened before the move by the same amount and 1e-6 more, so that the moved path still
    // covers the stretch it would otherwise leave open.
    if (shifted) ERR_PASS(LengthenWallEnds(side, shift + kGrooveFine, node->trace));
    TraceListPtr paths;
    ERR_PASS(NosePath(insert.c, tolerance, node->trace, paths));
    if (shifted) {
      (void)TraceListForEach(paths.get(), [&](TRACELISTNODE_t* path) {
        if (path->trace != nullptr) TraceTranslate(path->trace, &move);
        return 0;
      });
    }
    AppendList(paths, candidates);
    return 0;
  }));
  return 0;
}

// Floors are offset like walls, but stretched at both ends and not moved. A sharp insert without
// allowance takes them as they are.
[[nodiscard]] int32_t FloorCandidates(const GrooveInsert& insert, const POINT3_t& feed, double tolerance,
                                      TraceListPtr& floors, TraceListPtr& candidates) {
  if (std::fabs(insert.r) <= kGrooveFine && std::fabs(insert.c) <= kGrooveFine) {
    AppendList(floors, candidates);
    return 0;
  }
  const POINT3_t back = MathScale(feed, -1.0);
  ERR_PASS(TraceListForEach(floors.get(), [&](TRACELISTNODE_t* node) -> int32_t {
    if (node->trace == nullptr) return 0;
    // Stretched against the feed by what the insert reaches past the nose on the +V side, and
    // below along the feed by what it reaches on the other. The paths can then meet those of the
    // moved walls.
    if (insert.g > insert.r + kGrooveFine) ERR_PASS(TurnTraceExtendAlong(&back, insert.g - insert.r, node->trace));
    if (insert.a > insert.r + kGrooveFine) ERR_PASS(TurnTraceExtendAlong(&feed, insert.a - insert.r, node->trace));
    TraceListPtr paths;
    ERR_PASS(NosePath(insert.c, tolerance, node->trace, paths));
    AppendList(paths, candidates);
    return 0;
  }));
  return 0;
}

// Keeps the pieces that are not degenerate and whose half-length point
// between their ends lies inside the boundary or on it. The boundary is
// filed once for all the pieces (TracePointInside's answers): the
// GroovePass benchmark spent most of its time locating the pieces.
[[nodiscard]] int32_t KeepPiecesInside(const TRACE_t* boundary, TraceListPtr& pieces) {
  TRACELOCATOR_t* made = nullptr;
  ERR_PASS(TraceLocatorCreate(boundary, &made));
  // Frees the locator on every way out, also when a piece fails its query.
  const Owned<TRACELOCATOR_t, TraceLocatorFree> locator(made);
  TraceListPtr kept;
  while (TRACELISTNODE_t* node = PopFirst(pieces)) {
    TraceListPtr owner(node);
    if (node->trace == nullptr || RingIsEmpty(node->trace) || TraceIsDegenerate(node->trace)) continue;
    POINT3_t start{}, half{};
    ERR_PASS(TraceGetEnds(0, node->trace, &start, nullptr));
    ERR_PASS(TraceGetMidPointBetween(node->trace, nullptr, &start, nullptr, nullptr, nullptr, &half, nullptr));
    int32_t location = 0;
    ERR_PASS(TraceLocatorPointInside(locator.get(), &half, &location));
    if (location != 0) AppendNode(owner.release(), kept);
  }
  pieces = std::move(kept);
  return 0;
}

// The loop of the joined pieces: closed, simplified, the longest kept; null
// when none survives.
[[nodiscard]] int32_t LongestClosedLoop(TraceListPtr& pieces, TracePtr& loop) {
  TRACELISTNODE_t* raw = pieces.release();
  (void)TraceListRemoveDegenerate(&raw);
  pieces.reset(raw);
  TraceListPtr closed;
  while (TRACELISTNODE_t* node = PopFirst(pieces)) {
    TraceListPtr owner(node);
    if (node->trace == nullptr) continue;
    double length = 0.0;
    // A trace whose length cannot be measured, or is not above 1e-5, is dropped; it could be
    // closed by the gap limit below although it is no loop.
    if (TraceLength(node->trace, &length) < 0 || !(length > kGrooveLoop)) continue;
    if (!TraceIsClosed(node->trace)) ERR_PASS(TraceCloseGap(kGrooveLoop, node->trace));
    if (!TraceIsClosed(node->trace)) continue;
    AppendNode(owner.release(), closed);
  }
  if (closed) ERR_PASS(TraceListSimplify(kGrooveFine, nullptr, nullptr, OwnedOut(closed)));
  double longest = -1.0;
  TRACELISTNODE_t* best = nullptr;
  (void)TraceListForEach(closed.get(), [&](TRACELISTNODE_t* node) {
    double length = 0.0;
    if (node->trace != nullptr && TraceLength(node->trace, &length) == 0 && length > longest) {
      longest = length;
      best = node;
    }
    return 0;
  });
  loop.reset(best != nullptr ? TakeTrace(best) : nullptr);
  return 0;
}

// The crossings of the cut line from-to with the loop into crossings; where
// there is none, a record at the loop's point closest to *point, which
// takes that point's x and y.
[[nodiscard]] int32_t CutLineCrossings(const TRACE_t* loop, const POINT3_t& from, const POINT3_t& to, POINT3_t* point,
                                       ARRAY_t* crossings) {
  TracePtr line;
  ERR_PASS(TraceCreateLine(&from, &to, OwnedOut(line)));
  TRACE_t* mutableLoop = const_cast<TRACE_t*>(loop);
  ERR_PASS(TraceCollectCrossings(mutableLoop, line.get(), crossings));
  // When the line crosses the loop the point stays as given. Only the fallback moves it, so that
  // the caller goes on with the place where the loop is really cut.
  if (ArrayGetCount(crossings) > 0) return 0;
  POINT3_t nearest{};
  double distance = 0.0, t = 0.0;
  RINGNODE_t* node = nullptr;
  TraceClosestPointXY(point, loop, &nearest, &distance, &t, nullptr, nullptr, &node, nullptr);
  if (node == nullptr) ERR_RETURN(ERR_FAILED);
  // The split orders its hits by segment index, so the record carries it.
  int32_t key = 0;
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  while (TraceNextSegment(loop, &cursor, &seg)) {
    if (seg.startNode == node) {
      key = seg.index;
      break;
    }
  }
  TRACECROSS_t record{};
  record.kind = 0;
  record.hitA = TRACEHIT_t{mutableLoop, node, nearest.x, nearest.y, nearest.z, t, key};
  ERR_PASS(ArrayAppend(&record, crossings));
  point->x = nearest.x;
  point->y = nearest.y;
  return 0;
}

// True when the half-length point lies beyond both points against the plunge.
bool BeyondBoth(int32_t type, const POINT3_t& half, const POINT3_t& p, const POINT3_t& q) {
  // The side away from the plunge is above both points outside, below both inside, and at larger x
  // than both when facing. A middle within 1e-6 of either point does not count as beyond.
  switch (type) {
    case TURNDIR_OUTSIDE:
      return half.y > p.y + kGrooveFine && half.y > q.y + kGrooveFine;
    case TURNDIR_INSIDE:
      return half.y < p.y - kGrooveFine && half.y < q.y - kGrooveFine;
    case TURNDIR_FACE:
      return half.x > p.x + kGrooveFine && half.x > q.x + kGrooveFine;
    default:
      return false;
  }
}

// Drops the traces not longer than the length.
void DropShortTraces(double length, TraceListPtr& list) {
  TraceListPtr kept;
  while (TRACELISTNODE_t* node = PopFirst(list)) {
    TraceListPtr owner(node);
    double measured = 0.0;
    if (node->trace == nullptr || TraceLength(node->trace, &measured) < 0 || !(measured > length)) continue;
    AppendNode(owner.release(), kept);
  }
  list = std::move(kept);
}

}  // namespace

// Sorts the segments of a straight-line copy but cuts the profile itself, so arcs survive in the
// pieces. Whenever the group changes, the stretch before that vertex goes to the old group. The
// normals are taken on the right of the walk, so the region should run clockwise, as
// TurnTraceGroovePass hands it over. The pieces go behind what the four lists already hold.
int32_t TurnTraceSplitByNormal(int32_t type, const TRACE_t* profile, TRACELISTNODE_t** leadWalls,
                               TRACELISTNODE_t** trailWalls, TRACELISTNODE_t** floors, TRACELISTNODE_t** openings) {
  if (profile == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (leadWalls == nullptr || trailWalls == nullptr || floors == nullptr || openings == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  POINT3_t feed{}, plunge{};
  if (!GrooveVectors(type, &feed, &plunge)) ERR_RETURN(ERR_BAD_ARGUMENT);
  double chord = 0.0;
  ERR_PASS(Tolerance(TOL_CHORD, &chord));
  TracePtr walk, remainder;
  if (TraceHasArcs(profile)) {
    ERR_PASS(TraceToPolyline(chord, profile, OwnedOut(walk)));
  } else {
    ERR_PASS(TraceCopy(profile, OwnedOut(walk)));
  }
  ERR_PASS(TraceCopy(profile, OwnedOut(remainder)));
  // Indexed by group - 1.
  TraceListPtr groups[4];
  // 0 means that no segment has been sorted yet; the groups themselves start at 1.
  int32_t group = 0;
  const int32_t lastSegment = TraceSegmentCount(walk.get()) - 1;
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  while (TraceNextSegment(walk.get(), &cursor, &seg)) {
    if (seg.kind != TRACESEG_LINE) continue;
    const POINT3_t a = TraceVertexPoint(seg.vtx0), b = TraceVertexPoint(seg.vtx1);
    const POINT3_t d = MathSub(b, a);
    const double length = MathLength(d);
    if (length < kGrooveFine) continue;
    const double normalLength = std::hypot(d.x, d.y) / length;
    if (normalLength < kGrooveFine) continue;
    // The direction turned a quarter to the right: a segment along +X has the normal (0, -1).
    // Dividing by both lengths makes it a unit vector in XY even for a segment that also climbs in
    // z.
    const POINT3_t normal{d.y / length / normalLength, -d.x / length / normalLength, 0.0};
    const int32_t next = SegmentGroup(normal, feed, plunge);
    if (group == 0) group = next;
    if (next == group) continue;
    TracePtr first;
    ERR_PASS(CutRemainderAt(a, remainder, first));
    ERR_PASS(AppendOwned(first, groups[group - 1]));
    group = next;
    // The group changes on the last segment, so what is left belongs to the new group and no later
    // change will hand it over. The owner is empty afterwards, which keeps the line after the loop
    // from adding it again.
    if (seg.index == lastSegment) {
      ERR_PASS(AppendOwned(remainder, groups[group - 1]));
      break;
    }
  }
  if (remainder != nullptr && group != 0) ERR_PASS(AppendOwned(remainder, groups[group - 1]));
  ERR_PASS(HandOverGroup(groups[TURNGROUP_LEAD_WALL - 1], leadWalls));
  ERR_PASS(HandOverGroup(groups[TURNGROUP_TRAIL_WALL - 1], trailWalls));
  ERR_PASS(HandOverGroup(groups[TURNGROUP_FLOOR - 1], floors));
  ERR_PASS(HandOverGroup(groups[TURNGROUP_OPENING - 1], openings));
  return 0;
}

// The tangent at the middle decides where the trace grows. When it runs along direction a vertex
// is added after the end; in any other case one is put before the start, which suits a trace
// running against direction. The added reach is distance plus 1e-6, so 2 gives 2.000001.
int32_t TurnTraceExtendAlong(const POINT3_t* direction, double distance, TRACE_t* trace) {
  if (trace == nullptr) return 0;
  if (direction == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t half{}, tangent{};
  ERR_PASS(TraceGetEnds(2, trace, &half, &tangent));
  const POINT3_t reach = MathScale(*direction, distance + kGrooveFine);
  if (std::fabs(MathDot(tangent, *direction) - 1.0) <= kGrooveFine) {
    POINT3_t end{};
    ERR_PASS(TraceGetEnds(1, trace, &end, nullptr));
    const POINT3_t p = MathAdd(end, reach);
    const TRACEVERTEX_t after = VertexAt(p.x, p.y, p.z);
    ERR_PASS(RingAppend(trace, &after));
  } else {
    POINT3_t start{};
    ERR_PASS(TraceGetEnds(0, trace, &start, nullptr));
    const POINT3_t p = MathAdd(start, reach);
    const TRACEVERTEX_t before = VertexAt(p.x, p.y, p.z);
    ERR_PASS(RingPrepend(trace, &before));
  }
  return 0;
}

// Cuts the closed loop with one line along the feed through start and one through end, and drops
// the stretches that lie beyond both points on the side the tool comes from. What is left is
// chained to the pass. *out is null when nothing is left, and several pieces may remain.
int32_t TurnTraceCutPassBetween(int32_t type, const POINT3_t* start, const POINT3_t* end, const TRACE_t* loop,
                                TRACELISTNODE_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  if (loop == nullptr || start == nullptr || end == nullptr || RingIsEmpty(loop)) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t feed{}, plunge{};
  if (!GrooveVectors(type, &feed, &plunge)) ERR_RETURN(ERR_BAD_ARGUMENT);
  BOX_t box{};
  TraceGetBox(loop, &box);
  const double g = MathLength(MathSub(POINT3_t{box.maxX, box.maxY, box.maxZ}, POINT3_t{box.minX, box.minY, box.minZ}));
  ArrayPtr crossings, second;
  ERR_PASS(NewArray(sizeof(TRACECROSS_t), 10, 10, crossings));
  ERR_PASS(NewArray(sizeof(TRACECROSS_t), 10, 10, second));
  POINT3_t p = *start, q = *end;
  // g is the diagonal of the loop's box. The line through the start reaches g against the feed and
  // a tenth of it the other way: with g 20 from p + 2 V to p - 20 V. The line through the end is
  // its mirror image.
  ERR_PASS(CutLineCrossings(loop, MathAdd(p, MathScale(feed, kCutLineBack * g)), MathSub(p, MathScale(feed, g)), &p,
                            crossings.get()));
  ERR_PASS(CutLineCrossings(loop, MathSub(q, MathScale(feed, kCutLineBack * g)), MathAdd(q, MathScale(feed, g)), &q,
                            second.get()));
  ERR_PASS(ArrayMoveAppend(crossings.get(), second.get()));
  TraceListPtr pieces;
  ERR_PASS(TraceSplitAtCrossings(crossings.get(), loop, OwnedOut(pieces)));
  TraceListPtr kept;
  while (TRACELISTNODE_t* node = PopFirst(pieces)) {
    TraceListPtr owner(node);
    if (node->trace == nullptr) continue;
    POINT3_t half{};
    ERR_PASS(TraceGetEnds(2, node->trace, &half, nullptr));
    if (!BeyondBoth(type, half, p, q)) AppendNode(owner.release(), kept);
  }
  if (TraceListCount(kept.get()) >= 2) {
    double chord = 0.0;
    MathGetTolerance(TOL_CHORD, &chord);
    ERR_PASS(TraceListChainOpenTol(chord, OwnedOut(kept)));
  }
  *out = kept.release();
  return 0;
}

// Builds the path of the reference point for one finishing pass. The boundary is sorted into
// walls, floors and openings, each gives its own candidates, and what lies inside the boundary is
// joined into a loop that is cut between start and end. No pass and more than one are both errors,
// and the region's lists change only at the end.
int32_t TurnTraceGroovePass(int32_t type, double tolerance, double allowance, const POINT3_t* start,
                            const POINT3_t* end, const TURNTOOL_t* tool, TRACENEST_t* region) {
  if (region == nullptr || region->trace == nullptr || RingIsEmpty(region->trace) || tool == nullptr) {
    ERR_RETURN(ERR_NULL_OBJECT);
  }
  POINT3_t feed{}, plunge{};
  if (!GrooveVectors(type, &feed, &plunge) || start == nullptr || end == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  GrooveInsert insert;
  insert.r = tool->noseRadius;
  // A negative allowance counts as 0, so the path does not come closer to the boundary than the
  // nose radius.
  insert.c = insert.r + std::max(allowance, 0.0);
  const double w = tool->grooveWidth;
  // For a nose radius of 0 a tenth of the tolerance stands in, so that the edge distance at the
  // reference point is not 0.
  const double sharp = std::max(insert.r, 0.1 * tolerance);
  // Tells where the reference point sits across the insert. Width 3 and radius 0.4 give a 0.4 and
  // g 2.6 for side 0, 1.5 each for side 1, and a 2.6 with g 0.4 for side 2.
  switch (tool->referenceSide) {
    case 0:
      insert.a = sharp;
      insert.g = w - insert.r;
      break;
    case 1:
      insert.a = w / 2.0;
      insert.g = w / 2.0;
      break;
    case 2:
      insert.a = w - insert.r;
      insert.g = sharp;
      break;
    default:
      ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  TRACE_t* boundary = region->trace;
  int32_t orientation = 0;
  ERR_PASS(TraceGetOrientation(boundary, &orientation));
  // The boundary stays clockwise: the offsets run on its right, inside it.
  const bool reversed = orientation == 1;
  if (reversed) RingReverse(boundary);

  TRACELISTNODE_t* lists[4] = {};
  // The status waits until the four lists have owners, because a split that fails half-way may
  // already have filled some of them.
  const int32_t split = TurnTraceSplitByNormal(type, boundary, &lists[0], &lists[1], &lists[2], &lists[3]);
  TraceListPtr leadWalls(lists[0]), trailWalls(lists[1]), floors(lists[2]), openings(lists[3]);
  if (split < 0) ERR_RETURN(split);

  TraceListPtr candidates;
  ERR_PASS(WallCandidates(insert, insert.a, feed, tolerance, leadWalls, candidates));
  ERR_PASS(WallCandidates(insert, insert.g, MathScale(feed, -1.0), tolerance, trailWalls, candidates));
  ERR_PASS(FloorCandidates(insert, feed, tolerance, floors, candidates));
  // The opening is where the loop runs outside the cut, so it takes part without any offset. A
  // region without one can give no pass.
  if (openings == nullptr) ERR_RETURN(TURN_ERR_NO_RESULT);
  AppendList(openings, candidates);

  ERR_PASS(TraceListSplitAtCrossings(OwnedOut(candidates)));
  TraceListPtr cutter;
  ERR_PASS(ListOfCopy(boundary, cutter));
  ERR_PASS(TraceListSplitByList(cutter.get(), OwnedOut(candidates)));
  ERR_PASS(KeepPiecesInside(boundary, candidates));
  if (candidates) ERR_PASS(TraceGraphJoinTraces(kGrooveFine, 0, OwnedOut(candidates)));
  TracePtr loop;
  ERR_PASS(LongestClosedLoop(candidates, loop));
  if (!loop) ERR_RETURN(TURN_ERR_NO_RESULT);
  // The loop gets back the direction in which the boundary came in, and with it the pass.
  if (reversed) RingReverse(loop.get());

  TraceListPtr passes;
  ERR_PASS(TurnTraceCutPassBetween(type, start, end, loop.get(), OwnedOut(passes)));
  loop.reset();
  DropShortTraces(tolerance, passes);
  if (passes == nullptr) ERR_RETURN(TURN_ERR_NO_RESULT);
  if (TraceListCount(passes.get()) > 1) ERR_RETURN(TURN_ERR_MANY_PASSES);
  // The sub-tree and the pass list own separate traces.
  TracePtr copy;
  ERR_PASS(TraceCopy(passes->trace, OwnedOut(copy)));
  // The nest takes over the trace that the pass node points to, so the copy made before is put
  // into the node in its place.
  ERR_PASS(TraceNestFromTraceList(passes.get(), &region->subTree));
  passes->trace = copy.release();
  (void)TraceListFree(&region->passes);
  region->passes = passes.release();
  return 0;
}

// ---- Reachable envelopes -------------------------------------------------------------

namespace {

// Segment lengths, collinearity, the extremes tests, the cut ends and the
// simplification of the envelopes.
constexpr double kEnvelopeFine = 1e-6;
// The joined loops of a cut are closed across gaps up to this.
constexpr double kEnvelopeGap = 1e-4;
// Outgoing angles (degrees) from this on can be cut downward.
constexpr double kDownWindowStart = 269.0;

// EnvelopeCut is one loop for all kinds. The kind selects which corners qualify, how the cut from
// them runs, the walking direction and the turn mode of the join.
enum class EnvelopeKind { AngleDown, AngleBack, YExtremes, XPeaksUp, XPeaksUpBox, XExtremesDown };

// Which fields count depends on kind; the others keep their defaults. EnvelopeCut refuses the two
// box kinds without their box.
struct EnvelopeMember {
  EnvelopeKind kind = EnvelopeKind::AngleDown;
  int32_t mode = 0;                 // of the extremes members
  double angle = 0.0;               // of the angle members, degrees
  BOX_t* writtenBox = nullptr;      // XPeaksUp: each level's profile box
  const BOX_t* givenBox = nullptr;  // XPeaksUpBox: the top to cut up to
};

// The corner tests hold for one walking direction, so EnvelopeCut turns a copy that runs the other
// way. A change here has to go together with MemberQualifies and EnvelopeJoinMode.
bool WantsClockwise(const EnvelopeMember& m) {
  switch (m.kind) {
    case EnvelopeKind::AngleDown:
      return true;
    case EnvelopeKind::YExtremes:
    case EnvelopeKind::XExtremesDown:
      return m.mode == 0;
    default:
      return false;
  }
}

// The join's turn mode: 1 the largest turning angle at a branch, 0 the smallest.
int32_t EnvelopeJoinMode(const EnvelopeMember& m) {
  switch (m.kind) {
    case EnvelopeKind::AngleDown:
      return 1;
    case EnvelopeKind::YExtremes:
    case EnvelopeKind::XExtremesDown:
      return m.mode == 0 ? 1 : 0;
    default:
      return 0;
  }
}

// The angle kinds skip a corner that lies within the chord tolerance of the one cut last. Without
// this the cut just made could qualify again at its own starting point.
bool CarriesPrevious(const EnvelopeMember& m) {
  return m.kind == EnvelopeKind::AngleDown || m.kind == EnvelopeKind::AngleBack;
}

// An x maximum: both neighbours left of v, or a vertical incoming segment
// and the next vertex left; an x minimum the same to the right.
bool XMaximum(const POINT3_t& prev, const POINT3_t& v, const POINT3_t& next) {
  // The upright incoming segment lets the end of a vertical wall count, where the vertex before
  // has the same x and is not left of v.
  const bool vertical = std::fabs(prev.x - v.x) <= kEnvelopeFine;
  return (prev.x < v.x - kEnvelopeFine || vertical) && next.x < v.x - kEnvelopeFine;
}
bool XMinimum(const POINT3_t& prev, const POINT3_t& v, const POINT3_t& next) {
  const bool vertical = std::fabs(prev.x - v.x) <= kEnvelopeFine;
  return (prev.x > v.x + kEnvelopeFine || vertical) && next.x > v.x + kEnvelopeFine;
}

// The member's own test of a corner (the shared ones are made by the caller).
[[nodiscard]] int32_t MemberQualifies(const EnvelopeMember& m, double chord, const POINT3_t& prev, const POINT3_t& v,
                                      const POINT3_t& next, bool* qualifies) {
  *qualifies = false;
  const POINT3_t xAxis{1.0, 0.0, 0.0};
  const POINT3_t out = MathSub(next, v);
  int turn = 0;
  switch (m.kind) {
    case EnvelopeKind::AngleDown:
    case EnvelopeKind::AngleBack: {
      double degrees = 0.0;
      // Degrees count from +X, so 180 points back and 270 straight down. With m.angle 30 the
      // AngleDown kind takes outgoing segments from 269 up to, but not including, 330 degrees, and
      // AngleBack those above 210.
      ERR_PASS(MathAngleBetweenVectors2D(&xAxis, &out, nullptr, nullptr, &degrees));
      *qualifies = m.kind == EnvelopeKind::AngleDown
                       ? degrees >= kDownWindowStart && degrees < 360.0 - m.angle
                       : degrees > 180.0 + m.angle && degrees >= 180.0 + chord;
      return 0;
    }
    case EnvelopeKind::YExtremes: {
      int32_t side = 0;
      (void)CvPointSide2D(&prev, &v, &next, &side);
      // Accepts a level run into the corner, so the last vertex of a flat stretch counts as an
      // extreme as well.
      const bool level = std::fabs(prev.y - v.y) <= kEnvelopeFine;
      if (m.mode == 1) {
        *qualifies = (prev.y < v.y - kEnvelopeFine || level) && next.y < v.y - kEnvelopeFine && side == 1;
      } else {
        *qualifies = (prev.y > v.y + kEnvelopeFine || level) && next.y > v.y + kEnvelopeFine && side == -1;
      }
      return 0;
    }
    case EnvelopeKind::XPeaksUp:
    case EnvelopeKind::XPeaksUpBox:
      ERR_PASS(MathTurnDirection(&prev, &v, &next, &turn));
      *qualifies = XMaximum(prev, v, next) && turn == 1;
      return 0;
    case EnvelopeKind::XExtremesDown:
      ERR_PASS(MathTurnDirection(&prev, &v, &next, &turn));
      *qualifies = m.mode == 1 ? XMinimum(prev, v, next) && turn == 1 : XMaximum(prev, v, next) && turn == -1;
      return 0;
  }
  return 0;
}

// *found = the index of the first corner above start that qualifies, or -1.
[[nodiscard]] int32_t FirstCorner(const EnvelopeMember& m, double chord, const std::vector<POINT3_t>& points,
                                  int32_t start, bool hasPrevious, const POINT3_t& previous, int32_t* found) {
  *found = -1;
  const int32_t count = static_cast<int32_t>(points.size());
  // A corner needs a neighbour on each side, so the first and the last point cannot qualify.
  // Corners up to start were dealt with on earlier levels.
  for (int32_t i = std::max(1, start + 1); i + 1 < count; ++i) {
    const POINT3_t& prev = points[i - 1];
    const POINT3_t& v = points[i];
    const POINT3_t& next = points[i + 1];
    const POINT3_t in = MathSub(v, prev), out = MathSub(next, v);
    const double inLength = MathLength(in), outLength = MathLength(out);
    if (inLength < kEnvelopeFine || outLength < kEnvelopeFine) continue;
    // The cosine between the two segments must differ from 1 by more than 1e-6, so nearly straight
    // continuations are no corners. A reversal has the cosine -1 and passes.
    if (!(std::fabs(MathDot(in, out) / (inLength * outLength) - 1.0) > kEnvelopeFine)) continue;
    bool qualifies = false;
    ERR_PASS(MemberQualifies(m, chord, prev, v, next, &qualifies));
    if (!qualifies) continue;
    if (CarriesPrevious(m) && hasPrevious && !(Vec3DistanceXY(v, previous) > chord)) continue;
    *found = i;
    return 0;
  }
  return 0;
}

// *cut = the member's cut from c (the profile's point at the corner), or
// null when the level makes none. level is the profile given to the level.
[[nodiscard]] int32_t MemberCut(const EnvelopeMember& m, double chord, const POINT3_t& c, const TRACE_t* level,
                                const TRACE_t* copy, TraceListPtr& cut) {
  const POINT3_t origin{0.0, 0.0, 0.0};
  std::vector<POINT3_t> points{c};
  switch (m.kind) {
    case EnvelopeKind::AngleDown: {
      // The cut leaves c at 360 less the angle and is just long enough to end at y 0. For 45
      // degrees and c (10, 4) it ends at (14, 0) and goes on to the origin. An almost level cut
      // would not reach y 0 in a usable length and is not made.
      const double theta = MathDegToRad(360.0 - m.angle);
      const double sine = std::sin(theta), cosine = std::cos(theta);
      if (std::fabs(sine) <= kEnvelopeFine) return 0;
      points.push_back(MathAdd(c, MathScale(POINT3_t{cosine, sine, 0.0}, c.y / std::fabs(sine))));
      points.push_back(origin);
      break;
    }
    case EnvelopeKind::AngleBack: {
      const double length2 = c.x * c.x + c.y * c.y;
      if (length2 < kEnvelopeFine) return 0;
      // The cut leaves c at 180 plus the angle and is as long as c is far from the origin. It may
      // run out of the quadrant, so TurnTraceTrimToHalfPlane shortens it to what lies inside.
      const double theta = MathDegToRad(180.0 + m.angle);
      const POINT3_t far =
          MathAdd(c, MathScale(POINT3_t{std::cos(theta), std::sin(theta), 0.0}, std::sqrt(length2)));
      TracePtr line;
      ERR_PASS(MakePolyline(std::vector<POINT3_t>{c, far}.data(), 2, line));
      TRACE_t* raw = line.release();
      // A cut the quadrant leaves nothing of (or next to nothing) makes no cut.
      const int32_t trimmed = TurnTraceTrimToHalfPlane(&raw);
      line.reset(raw);
      double length = 0.0;
      if (trimmed < 0 || !line || RingIsEmpty(line.get()) || TraceLength(line.get(), &length) < 0 || length < chord) {
        return 0;
      }
      POINT3_t end{};
      ERR_PASS(TraceGetEnds(1, line.get(), &end, nullptr));
      // A cut that ends on the face line above the axis needs the stretch down to the origin too,
      // or it could not close a loop with the profile.
      if (std::fabs(end.x) <= kEnvelopeFine && end.y > kEnvelopeFine) {
        const TRACEVERTEX_t atOrigin{};
        ERR_PASS(RingAppend(line.get(), &atOrigin));
      }
      ERR_PASS(ListOf(line, cut));
      return 0;
    }
    case EnvelopeKind::YExtremes: {
      if (std::fabs(c.x) < kEnvelopeFine) return 0;
      const POINT3_t face{0.0, c.y, c.z};
      points.push_back(face);
      int32_t location = 1;
      ERR_PASS(TracePointInside(&face, copy, &location));
      // When the point on the face line lies outside the material, the profile does not pass
      // there, and the cut has to go on to the origin to meet it.
      if (location == 0) points.push_back(origin);
      TracePtr line;
      ERR_PASS(MakePolyline(points.data(), static_cast<int32_t>(points.size()), line));
      TraceListPtr pieces, cutter;
      ERR_PASS(ListOf(line, pieces));
      ERR_PASS(ListOfCopy(copy, cutter));
      ERR_PASS(TraceListSplitByList(cutter.get(), OwnedOut(pieces)));
      // Only the stretches outside the material close a pocket.
      TraceListPtr outside;
      ERR_PASS(KeepPiecesOutside(copy, pieces, outside));
      cut = std::move(outside);
      return 0;
    }
    case EnvelopeKind::XPeaksUp:
    case EnvelopeKind::XPeaksUpBox: {
      double top = 0.0;
      // XPeaksUp measures the top anew on each level it cuts and leaves the box with the caller.
      // XPeaksUpBox keeps to the height it was given.
      if (m.kind == EnvelopeKind::XPeaksUp) {
        TraceGetBox(level, m.writtenBox);
        top = m.writtenBox->maxY;
      } else {
        top = m.givenBox->maxY;
      }
      const POINT3_t up{c.x, top, c.z};
      // A corner already at the top, or on the face line, gives no cut. The null cut then ends the
      // levels in EnvelopeCut, even if later corners would qualify.
      if (Vec3DistanceXY(c, up) <= kEnvelopeFine || std::fabs(c.x) <= kEnvelopeFine) return 0;
      points.push_back(up);
      points.push_back({0.0, top, c.z});
      points.push_back(origin);
      break;
    }
    case EnvelopeKind::XExtremesDown: {
      const POINT3_t down{c.x, 0.0, c.z};
      if (Vec3DistanceXY(c, down) <= kEnvelopeFine || std::fabs(c.x) <= kEnvelopeFine) return 0;
      BOX_t box{};
      TraceGetBox(copy, &box);
      points.push_back(down);
      points.push_back(origin);
      // When the copy lies clear of the axis line, reaching the origin does not bring the cut back
      // to it, so it goes on up the face line to the top of the box.
      if (box.minY > kEnvelopeFine) points.push_back({0.0, box.maxY, 0.0});
      break;
    }
  }
  TracePtr line;
  ERR_PASS(MakePolyline(points.data(), static_cast<int32_t>(points.size()), line));
  ERR_PASS(ListOf(line, cut));
  return 0;
}

// The envelope of the member from the start index on, level by level: each
// level cuts at its first qualifying corner and goes on from that corner's
// index in the largest loop, so the index grows and the levels are at most as
// many as a level's polyline has vertices.
[[nodiscard]] int32_t EnvelopeCut(const EnvelopeMember& m, int32_t start, const POINT3_t* previous, int32_t hasPrevious,
                                  const TRACE_t* profile, TRACE_t** out) {
  if (profile == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (out == nullptr || (m.kind == EnvelopeKind::XPeaksUp && m.writtenBox == nullptr) ||
      (m.kind == EnvelopeKind::XPeaksUpBox && m.givenBox == nullptr)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  double chord = 0.0;
  ERR_PASS(Tolerance(TOL_CHORD, &chord));
  // The corner cut last can come from the caller too, which lets a cut be continued from an
  // earlier one. Both the flag and the point must be given.
  bool carry = hasPrevious != 0 && previous != nullptr;
  POINT3_t corner = carry ? *previous : POINT3_t{};
  TracePtr level;
  ERR_PASS(TraceCopy(profile, OwnedOut(level)));
  const POINT3_t origin{0.0, 0.0, 0.0};
  for (int32_t depth = 0;; ++depth) {
    TracePtr copy;
    ERR_PASS(TraceCopy(level.get(), OwnedOut(copy)));
    // Corners are remembered by their index, counted from the first vertex. Starting each closed
    // copy near the origin keeps that count comparable from one level to the next.
    if (TraceIsClosed(copy.get())) ERR_PASS(TraceSetStartNearPoint(0, &origin, copy.get()));
    int32_t orientation = 0;
    ERR_PASS(TraceGetOrientation(copy.get(), &orientation));
    // A copy that runs against the member's direction is turned; one of orientation 0 stays as it
    // is.
    if (orientation == (WantsClockwise(m) ? 1 : -1)) RingReverse(copy.get());
    TracePtr polyline;
    ERR_PASS(WorkingPolyline(chord, copy.get(), polyline));
    std::vector<POINT3_t> points;
    if (polyline) {
      ERR_PASS(TraceSimplify(kEnvelopeFine, nullptr, nullptr, polyline.get()));
      TraceForEachVertex(polyline.get(), [&](TRACEVERTEX_t& vertex) { points.push_back(PointOf(vertex)); });
    }
    // Stops a run in which the cuts no longer use up corners: more levels than points cannot come
    // from a growing index.
    if (depth > static_cast<int32_t>(points.size())) ERR_RETURN(ERR_FAILED);
    int32_t index = -1;
    ERR_PASS(FirstCorner(m, chord, points, start, carry, corner, &index));
    TraceListPtr cut;
    POINT3_t c{};
    RINGNODE_t* node = nullptr;
    double t = 0.0;
    if (index >= 0) {
      double distance = 0.0;
      // The index counts vertices of the simplified polyline, but the cut is made in the copy,
      // which still has its arcs. The corner is therefore looked up there, and c, node and t
      // describe that place.
      TraceClosestPointXY(&points[index], copy.get(), &c, &distance, &t, nullptr, nullptr, &node, nullptr);
      if (node == nullptr) ERR_RETURN(ERR_FAILED);
      ERR_PASS(MemberCut(m, chord, c, level.get(), copy.get(), cut));
    }
    // No corner qualifies, or the one found gives no cut, so the copy is the envelope. It still
    // has this member's direction; StoreEnvelope gives it back the direction of the profile.
    if (!cut) {
      *out = copy.release();
      return 0;
    }
    TraceListPtr pieces;
    ERR_PASS(TraceSplitAtPosition(copy.get(), node, &c, t, OwnedOut(pieces)));
    // The two halves of the profile and the cut are split at one another and joined again with the
    // member's turn mode. The largest closed loop is the profile of the next level.
    AppendList(cut, pieces);
    ERR_PASS(TraceListSplitAtCrossings(OwnedOut(pieces)));
    TRACELISTNODE_t* raw = pieces.release();
    (void)TraceListRemoveDegenerate(&raw);
    pieces.reset(raw);
    if (pieces) ERR_PASS(TraceGraphJoinTraces(kEnvelopeFine, EnvelopeJoinMode(m), OwnedOut(pieces)));
    if (pieces) ERR_PASS(TraceListCloseGaps(kEnvelopeGap, pieces.get()));
    TracePtr largest;
    ERR_PASS(TakeLargest(pieces, largest));
    // An open profile may come back uncut, but a cut needs a closed one to take a loop from.
    if (!TraceIsClosed(level.get())) ERR_RETURN(ERR_FAILED);
    // The point of the polyline is remembered, not c, because FirstCorner compares it with points
    // of a polyline.
    corner = points[index];
    carry = true;
    start = index;
    level = std::move(largest);
  }
}

// Gives the result the orientation of *profile, simplifies it and puts it in
// the profile's place.
[[nodiscard]] int32_t StoreEnvelope(TracePtr& result, TRACE_t** profile) {
  // *profile has to hold the old trace here, since the result takes over its orientation. It is
  // freed after the last step that can fail.
  if (!result || RingIsEmpty(result.get())) ERR_RETURN(ERR_FAILED);
  int32_t wanted = 0, given = 0;
  ERR_PASS(TraceGetOrientation(*profile, &wanted));
  ERR_PASS(TraceGetOrientation(result.get(), &given));
  if (wanted != 0 && given != 0 && wanted != given) RingReverse(result.get());
  ERR_PASS(TraceSimplify(kEnvelopeFine, nullptr, nullptr, result.get()));
  RingFree(profile);
  *profile = result.release();
  return 0;
}

// The member applied to *profile, then (when second is given) the second
// member to that result; *profile replaced on success.
[[nodiscard]] int32_t EnvelopeStages(const EnvelopeMember& first, const EnvelopeMember* second, TRACE_t** profile) {
  // The second member starts at the first vertex again, on the finished result of the first.
  // *profile stays as it was when either stage fails; a null *profile is a success with nothing
  // done.
  if (profile == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (*profile == nullptr) return 0;
  TracePtr result;
  ERR_PASS(EnvelopeCut(first, 0, nullptr, 0, *profile, OwnedOut(result)));
  if (!result) ERR_RETURN(ERR_FAILED);
  if (second != nullptr) {
    TracePtr next;
    ERR_PASS(EnvelopeCut(*second, 0, nullptr, 0, result.get(), OwnedOut(next)));
    if (!next) ERR_RETURN(ERR_FAILED);
    result = std::move(next);
  }
  ERR_PASS(StoreEnvelope(result, profile));
  return 0;
}

EnvelopeMember MemberOf(EnvelopeKind kind, int32_t mode) {
  EnvelopeMember m;
  m.kind = kind;
  m.mode = mode;
  return m;
}

}  // namespace

// start and previous let a caller go on from an earlier cut: corners up to the index start are
// passed over, and so is one within the chord tolerance of previous. *out may come back in another
// direction than the profile.
int32_t TurnTraceCutAtAngleDown(double angle, int32_t start, const POINT3_t* previous, int32_t hasPrevious,
                                const TRACE_t* profile, TRACE_t** out) {
  EnvelopeMember m = MemberOf(EnvelopeKind::AngleDown, 0);
  m.angle = angle;
  ERR_PASS(EnvelopeCut(m, start, previous, hasPrevious, profile, out));
  return 0;
}

// Like TurnTraceCutAtAngleDown, but the cuts run back toward the face line, at 180 degrees plus
// the angle.
int32_t TurnTraceCutAtAngleBack(double angle, int32_t start, const POINT3_t* previous, int32_t hasPrevious,
                                const TRACE_t* profile, TRACE_t** out) {
  EnvelopeMember m = MemberOf(EnvelopeKind::AngleBack, 0);
  m.angle = angle;
  ERR_PASS(EnvelopeCut(m, start, previous, hasPrevious, profile, out));
  return 0;
}

// Mode 1 cuts at maxima of y, mode 0 at minima. Each cut runs level to the face line, and only its
// stretches outside the material are used, which closes pockets.
int32_t TurnTraceCutAtYExtremes(int32_t mode, int32_t start, const TRACE_t* profile, TRACE_t** out) {
  ERR_PASS(EnvelopeCut(MemberOf(EnvelopeKind::YExtremes, mode), start, nullptr, 0, profile, out));
  return 0;
}

// box is an output and also the source of the height the cuts rise to. A null box is refused in
// EnvelopeCut.
int32_t TurnTraceCutAtXPeaksUp(BOX_t* box, int32_t start, const TRACE_t* profile, TRACE_t** out) {
  EnvelopeMember m = MemberOf(EnvelopeKind::XPeaksUp, 0);
  m.writtenBox = box;
  ERR_PASS(EnvelopeCut(m, start, nullptr, 0, profile, out));
  return 0;
}

// The height comes from box and is not measured, so several profiles can be cut up to the same
// top.
int32_t TurnTraceCutAtXPeaksUpBox(const BOX_t* box, int32_t start, const TRACE_t* profile, TRACE_t** out) {
  EnvelopeMember m = MemberOf(EnvelopeKind::XPeaksUpBox, 0);
  m.givenBox = box;
  ERR_PASS(EnvelopeCut(m, start, nullptr, 0, profile, out));
  return 0;
}

// Mode 1 cuts straight down at minima of x, mode 0 at maxima.
int32_t TurnTraceCutAtXExtremesDown(int32_t mode, int32_t start, const TRACE_t* profile, TRACE_t** out) {
  ERR_PASS(EnvelopeCut(MemberOf(EnvelopeKind::XExtremesDown, mode), start, nullptr, 0, profile, out));
  return 0;
}

// An angle of about 0 or an orientation other than 0 and 1 leaves the profile as it is, with
// success. The orientation is passed on as the mode, so it chooses between the cut back and the
// cut down.
int32_t TurnTraceInsertAngleEnvelope(const TURNTOOL_t* tool, TRACE_t** profile) {
  if (tool == nullptr || profile == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*profile == nullptr) return 0;
  const double angle = tool->insertAngle;
  if (!(std::fabs(angle) > kEnvelopeFine) || (tool->orientation != 0 && tool->orientation != 1)) return 0;
  ERR_PASS(TurnTraceApplyInsertAngle(tool->orientation, 0, angle, profile));
  return 0;
}

// Mode 0 cuts back with AngleBack, mode 1 down with AngleDown; any other mode is an error here,
// while TurnTraceInsertAngleEnvelope passes over it. Corners up to the index start are left alone.
int32_t TurnTraceApplyInsertAngle(int32_t mode, int32_t start, double angle, TRACE_t** profile) {
  if (profile == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (*profile == nullptr) return 0;
  if (mode != 0 && mode != 1) ERR_RETURN(ERR_FAILED);
  EnvelopeMember m = MemberOf(mode == 0 ? EnvelopeKind::AngleBack : EnvelopeKind::AngleDown, 0);
  m.angle = angle;
  TracePtr result;
  ERR_PASS(EnvelopeCut(m, start, nullptr, 0, *profile, OwnedOut(result)));
  ERR_PASS(StoreEnvelope(result, profile));
  return 0;
}

// The minima of y are cut first, then the maxima on that result. The profile changes only when
// both stages succeed.
int32_t TurnTraceYExtremesEnvelope(TRACE_t** profile) {
  const EnvelopeMember second = MemberOf(EnvelopeKind::YExtremes, 1);
  ERR_PASS(EnvelopeStages(MemberOf(EnvelopeKind::YExtremes, 0), &second, profile));
  return 0;
}

// The maxima of x are cut first, then the minima on that result, with the same rule that the
// profile changes after both.
int32_t TurnTraceXExtremesEnvelope(TRACE_t** profile) {
  const EnvelopeMember second = MemberOf(EnvelopeKind::XExtremesDown, 1);
  ERR_PASS(EnvelopeStages(MemberOf(EnvelopeKind::XExtremesDown, 0), &second, profile));
  return 0;
}

// On return box holds the extent measured at the last level that had a corner to cut. When no
// corner qualifies it is not written, so the caller should not read it as the box of the profile.
int32_t TurnTraceTopEnvelope(BOX_t* box, TRACE_t** profile) {
  if (profile == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (box == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  EnvelopeMember m = MemberOf(EnvelopeKind::XPeaksUp, 0);
  m.writtenBox = box;
  ERR_PASS(EnvelopeStages(m, nullptr, profile));
  return 0;
}

// Cuts pockets in y first and then raises cuts at the peaks in x up to the top of the given box.
// box is only read here, unlike in TurnTraceTopEnvelope.
int32_t TurnTraceBoxTopEnvelope(const BOX_t* box, TRACE_t** profile) {
  if (profile == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (box == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*profile == nullptr) return 0;
  // The first stage's failure is passed over: the second works on the
  // profile as it was. The caller's profile changes only when both succeed.
  TracePtr first;
  ERR_PASS(TraceCopy(*profile, OwnedOut(first)));
  TRACE_t* staged = first.release();
  if (TurnTraceYExtremesEnvelope(&staged) < 0) {
    first.reset(staged);
    first.reset();
    ERR_PASS(TraceCopy(*profile, OwnedOut(first)));
  } else {
    first.reset(staged);
  }
  EnvelopeMember m = MemberOf(EnvelopeKind::XPeaksUpBox, 0);
  m.givenBox = box;
  TracePtr result;
  ERR_PASS(EnvelopeCut(m, 0, nullptr, 0, first.get(), OwnedOut(result)));
  ERR_PASS(StoreEnvelope(result, profile));
  return 0;
}
