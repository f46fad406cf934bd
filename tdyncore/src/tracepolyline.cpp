/*
 * Walks a trace segment by segment and rewrites its arcs and circles as chords, or measures them
 * through those chords. Two fill routines, one turning all curves into chords and one keeping
 * those in coordinate planes, plug into a shared trace converter, and the list forms plug the
 * resulting conversions into a shared list converter. Neighbouring segments share a vertex, so
 * after the first segment each start point is skipped. One scratch point array is reused for a
 * whole walk and freed before the status is returned. The in-place routine edits the ring directly
 * and therefore builds the new nodes before it releases the old ones.
 */
#include "tracepolyline.h"

#include <cmath>

#include "alloc.h"
#include "cvarc.h"
#include "cvarctess.h"
#include "error.h"
#include "tolerance.h"
#include "tracemeasure.h"
#include "traceseg.h"
#include "tracetransform.h"
#include "vec3.h"

namespace {

bool IsCurved(const TRACESEG_t& seg) { return seg.kind == TRACESEG_ARC || seg.kind == TRACESEG_CIRCLE; }

POINT3_t At(const TRACEVERTEX_t* vertex) { return TraceVertexPoint(vertex); }

// The cast holds only for arrays created with elements of sizeof(POINT3_t), which also binds an
// array the caller hands to TraceToPointArray.
const POINT3_t* PointsOf(const ARRAY_t* array) { return static_cast<const POINT3_t*>(array->data); }

int32_t CreatePointArray(int32_t capacity, ARRAY_t** array) {
  ERR_PASS(ArrayCreate(sizeof(POINT3_t), capacity, capacity, array));
  return 0;
}

int32_t AppendPoint(const POINT3_t& point, ARRAY_t* array) {
  ERR_PASS(ArrayAppend(&point, array));
  return 0;
}

// The points of an arc or circle segment within the chord tolerance, from
// its start to its end.
int32_t TessellateCurve(double tolerance, const TRACESEG_t& seg, ARRAY_t* points) {
  // The scratch array is not cleared here: callers reuse it from segment to segment and read
  // points->count straight afterwards, so they rely on the tessellators to replace the old
  // contents.
  const POINT3_t p0 = At(seg.vtx0), p1 = At(seg.vtx1), p2 = At(seg.vtx2);
  if (seg.kind == TRACESEG_CIRCLE) {
    ERR_PASS(CvCircleTessellateThreePoints(tolerance, &p0, &p1, &p2, points));
  } else {
    ERR_PASS(CvArcTessellateThreePoints(tolerance, &p0, &p1, &p2, points));
  }
  return 0;
}

// The polyline points of one segment: a line's two ends, a point twice, an
// arc's or circle's tessellation.
int32_t SegmentPoints(double tolerance, const TRACESEG_t& seg, ARRAY_t* points) {
  if (IsCurved(seg)) {
    ERR_PASS(TessellateCurve(tolerance, seg, points));
    return 0;
  }
  // Only this branch clears, since AppendPoint adds to whatever the previous segment left. A point
  // segment ends up as two equal positions, so AppendSegmentPoints still has one to append after
  // skipping the first.
  ERR_PASS(ArrayClear(points));
  const POINT3_t last = At(TraceSegLastVertex(&seg));
  ERR_PASS(AppendPoint(At(seg.vtx0), points));
  ERR_PASS(AppendPoint(last, points));
  return 0;
}

// Works on a copy of the record, so the input vertex keeps its position and flags while tags and
// vectors carry over to the new one.
int32_t AppendVertex(const TRACEVERTEX_t& record, const POINT3_t& position, TRACE_t* trace) {
  TRACEVERTEX_t vertex = record;
  TraceVertexSetPoint(&vertex, position);
  vertex.flags &= ~TRACEVTX_ARC_INTERIOR;
  ERR_PASS(RingAppend(trace, &vertex));
  return 0;
}

// Appends the segment's polyline points; the first is left out after the
// first segment (it repeats the previous end). The end point carries the
// end vertex's record, the others the start vertex's.
int32_t AppendSegmentPoints(const TRACESEG_t& seg, const ARRAY_t* points, bool firstSegment, TRACE_t* out) {
  const POINT3_t* positions = PointsOf(points);
  const int32_t last = points->count - 1;
  // For lines A-B and B-C the first call appends A and B, the second only C.
  for (int32_t i = firstSegment ? 0 : 1; i <= last; ++i) {
    // The test i > 0 matters for an array of a single point, where index 0 is also the last: it
    // then takes the start record.
    const TRACEVERTEX_t* record = i > 0 && i == last ? TraceSegLastVertex(&seg) : seg.vtx0;
    ERR_PASS(AppendVertex(*record, positions[i], out));
  }
  return 0;
}

const TRACEVERTEX_t* FirstVertexOf(const TRACE_t* trace) { return TraceNodeVertex(trace->first); }

// The ring is circular, so the node before the first one is the last.
TRACEVERTEX_t* LastVertexOfTrace(const TRACE_t* trace) { return TraceNodeVertex(BsListPrev(trace->first)); }

// A closed input gives a closed polyline: a small gap is closed by moving
// the last vertex, a larger one by a copy of the first.
int32_t CloseLikeInput(const TRACE_t* input, TRACE_t* polyline) {
  // With fewer than two vertices, first and last would be the same vertex and there is no gap to
  // close.
  if (!TraceIsClosed(input) || RingCount(polyline) < 2) return 0;
  const TRACEVERTEX_t* first = FirstVertexOf(polyline);
  TRACEVERTEX_t* last = LastVertexOfTrace(polyline);
  const double gap = MathDistance(At(first), At(last));
  // A gap up to EPS_ZERO already counts as closed and is left alone. Below EPS_LENGTH_POINT an
  // extra vertex would make a segment shorter than the point tolerance, so the last vertex moves
  // instead and keeps its own flags, tags and vectors.
  if (gap > EPS_ZERO && gap < EPS_LENGTH_POINT) {
    TraceVertexSetPoint(last, At(first));
  } else if (gap >= EPS_LENGTH_POINT) {
    ERR_PASS(RingAppend(polyline, first));
  }
  return 0;
}

// Closing has to wait until the walk is done, because it compares the first vertex of the output
// with its final last one.
int32_t FillPolyline(double tolerance, const TRACE_t* trace, ARRAY_t* points, TRACE_t* out) {
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  bool firstSegment = true;
  while (TraceNextSegment(trace, &cursor, &seg)) {
    ERR_PASS(SegmentPoints(tolerance, seg, points));
    ERR_PASS(AppendSegmentPoints(seg, points, firstSegment, out));
    firstSegment = false;
  }
  ERR_PASS(CloseLikeInput(trace, out));
  return 0;
}

// ---- Keeping axis-plane arcs ---------------------------------------------------

bool LiesInAxisPlane(const TRACESEG_t& seg) {
  const POINT3_t p0 = At(seg.vtx0), p1 = At(seg.vtx1), p2 = At(seg.vtx2);
  POINT3_t normal{};
  MathNormalFromThreePoints(&p0, &p1, &p2, &normal);
  // A unit normal along an axis has one component of +1 or -1. Comparing absolute values accepts
  // both turning directions: (0, 0, -1) passes through z, while (0, 0.707, 0.707) fails on all
  // three.
  auto unit = [](double component) { return std::fabs(std::fabs(component) - 1.0) <= EPS_ZERO; };
  return unit(normal.z) || unit(normal.y) || unit(normal.x);
}

// Appends the segment's own records (the start only for the first segment).
int32_t AppendSegmentRecords(const TRACESEG_t& seg, bool firstSegment, TRACE_t* out) {
  if (seg.kind == TRACESEG_POINT) {
    // A point segment adds its vertex once wherever it stands in the trace, whereas the full
    // polyline conversion gives it two vertices when it comes first.
    ERR_PASS(RingAppend(out, seg.vtx0));
    return 0;
  }
  // Records go in unchanged, interior flags included, so a kept curve stays a curve in the output.
  // An arc adds its interior vertex and its end, a circle two interior vertices and its end.
  if (firstSegment) ERR_PASS(RingAppend(out, seg.vtx0));
  if (IsCurved(seg)) ERR_PASS(RingAppend(out, seg.vtx1));
  if (seg.kind == TRACESEG_CIRCLE) ERR_PASS(RingAppend(out, seg.vtx2));
  ERR_PASS(RingAppend(out, TraceSegLastVertex(&seg)));
  return 0;
}

int32_t FillKeepingAxisArcs(double tolerance, const TRACE_t* trace, ARRAY_t* points, TRACE_t* out) {
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  bool firstSegment = true;
  while (TraceNextSegment(trace, &cursor, &seg)) {
    // Tessellated and copied segments can alternate freely: both branches leave the segment's end
    // vertex last in the output, and the next segment starts from it.
    if (IsCurved(seg) && !LiesInAxisPlane(seg)) {
      ERR_PASS(TessellateCurve(tolerance, seg, points));
      ERR_PASS(AppendSegmentPoints(seg, points, firstSegment, out));
    } else {
      ERR_PASS(AppendSegmentRecords(seg, firstSegment, out));
    }
    firstSegment = false;
  }
  if (TraceIsClosed(trace)) ERR_PASS(TraceClose(out));
  return 0;
}

// ---- Conversions into new traces and lists ---------------------------------------

using Fill = int32_t (*)(double, const TRACE_t*, ARRAY_t*, TRACE_t*);

// Checks the arguments for both fill routines, which do not test for null themselves. The ring is
// handed over only after the fill has succeeded; a failed one is freed here, so a fill may stop
// halfway without cleaning up.
int32_t ConvertTrace(Fill fill, double tolerance, const TRACE_t* trace, TRACE_t** out) {
  if (!out) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  if (!trace) ERR_RETURN(ERR_NULL_OBJECT);
  ARRAY_t* points = nullptr;
  ERR_PASS(CreatePointArray(25, &points));
  TRACE_t* made = nullptr;
  int32_t status = RingCreateInBlocks(sizeof(TRACEVERTEX_t), &made);
  // The status is kept instead of returned at once because the scratch array must be freed on
  // either outcome.
  if (status == 0) status = fill(tolerance, trace, points, made);
  ArrayFree(points);
  if (status < 0) {
    RingFree(&made);
    ERR_RETURN(status);
  }
  *out = made;
  return 0;
}

using Convert = int32_t (*)(double, const TRACE_t*, TRACE_t**);

// A copy of the node (links aside) holding the converted trace.
int32_t ConvertNode(Convert convert, double tolerance, const TRACELISTNODE_t* node, TRACELISTNODE_t** made) {
  auto* copy = static_cast<TRACELISTNODE_t*>(AllocBytes(sizeof(TRACELISTNODE_t)));
  if (copy == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  *copy = *node;
  // The struct copy also took over the source node's neighbours. Linking the node to itself makes
  // it a ring of one, ready for BsListAppend.
  copy->next = copy->prev = copy;
  // Cleared before converting so that the copy does not share the input's trace; a node without a
  // trace yields a copy without one.
  copy->trace = nullptr;
  if (node->trace != nullptr) {
    const int32_t status = convert(tolerance, node->trace, &copy->trace);
    if (status < 0) {
      AllocFree(copy);
      ERR_RETURN(status);
    }
  }
  *made = copy;
  return 0;
}

int32_t ConvertList(Convert convert, double tolerance, TRACELISTNODE_t* list, TRACELISTNODE_t** out) {
  if (!out) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  if (!list) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACELISTNODE_t* made = nullptr;
  const int32_t status = TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    TRACELISTNODE_t* copy = nullptr;
    // ERR_PASS leaves only the lambda here. The failure comes back as the status of
    // TraceListForEach, and the copies made so far are freed below.
    ERR_PASS(ConvertNode(convert, tolerance, node, &copy));
    BsListAppend(copy, &made);
    return 0;
  });
  if (status < 0) {
    TraceListFree(&made);
    ERR_RETURN(status);
  }
  *out = made;
  return 0;
}

// ---- In place ------------------------------------------------------------------

// World centre of the arc or circle segment.
int32_t CurveCentre(const TRACESEG_t& seg, POINT3_t* centre) {
  // The fit gives the centre in the coordinates of the arc's own frame, hence the conversion to
  // world coordinates at the end.
  const POINT3_t p0 = At(seg.vtx0), p1 = At(seg.vtx1), p2 = At(seg.vtx2);
  CVARC_t arc{};
  FRAME_t frame{};
  if (seg.kind == TRACESEG_CIRCLE) {
    ERR_PASS(CvCircleFromThreePoints3D(&p0, &p1, &p2, &arc, &frame));
  } else {
    ERR_PASS(CvArcFromThreePoints3D(&p0, &p1, &p2, &arc, &frame));
  }
  *centre = Vec3FramePointToWorld(frame, arc.centre);
  return 0;
}

// Puts the inner tessellation points of the curve segment between its start
// and end vertex and drops its interior vertices; on failure the segment
// stays as it was.
int32_t ReplaceCurve(double tolerance, TRACE_t* trace, const TRACESEG_t& seg, ARRAY_t* points) {
  POINT3_t centre{};
  // Both steps that can fail without touching the ring come first, so an error here needs no
  // undoing.
  ERR_PASS(CurveCentre(seg, &centre));
  ERR_PASS(TessellateCurve(tolerance, seg, points));
  RINGNODE_t* const interior = BsListNext(seg.startNode);
  RINGNODE_t* const secondInterior = seg.kind == TRACESEG_CIRCLE ? BsListNext(interior) : nullptr;
  // Taken by value as the template for all inserted vertices, with the interior flag cleared so
  // that none of them reads as part of an arc.
  TRACEVERTEX_t record = *seg.vtx0;
  record.flags &= ~TRACEVTX_ARC_INTERIOR;
  RINGNODE_t* after = seg.startNode;
  const POINT3_t* positions = PointsOf(points);
  // The first and last tessellation points are skipped, as the segment's own end vertices stay in
  // the ring. With 16 points, 14 nodes go in and an arc's one interior node comes out.
  for (int32_t i = 1; i < points->count - 1; ++i) {
    TRACEVERTEX_t vertex = record;
    TraceVertexSetPoint(&vertex, positions[i]);
    const POINT3_t radial = MathSub(positions[i], centre);
    const double length = MathLength(radial);
    // A point within EPS_ZERO of the centre has no usable direction; its radial vector is stored
    // unscaled to avoid dividing by nearly zero.
    vertex.vectorA = length > EPS_ZERO ? MathScale(radial, 1.0 / length) : radial;
    const int32_t status = RingInsertAfter(after, trace, &vertex);
    if (status < 0) {
      // New nodes sit between the start node and the first old interior node, which is still in
      // place. Releasing everything up to it restores the segment.
      while (BsListNext(seg.startNode) != interior) {
        RingReleaseNode(BsListNext(seg.startNode), trace);
      }
      ERR_RETURN(status);
    }
    after = BsListNext(after);
  }
  // The old interior nodes go last, since the undo loop above needs the first of them as its end
  // mark.
  RingReleaseNode(interior, trace);
  if (secondInterior != nullptr) RingReleaseNode(secondInterior, trace);
  return 0;
}

// ---- Boxes ---------------------------------------------------------------------

// Box of an arc or circle segment: its tessellation points widened, on each
// axis, by the most a chord can fall short of the arc along that axis.
int32_t CurveBox(double tolerance, const TRACESEG_t& seg, ARRAY_t* points, BOX_t* box) {
  ERR_PASS(TessellateCurve(tolerance, seg, points));
  BoxInitEmpty(box);
  const POINT3_t* positions = PointsOf(points);
  for (int32_t i = 0; i < points->count; ++i) BoxAddPoint(&positions[i], box);
  const POINT3_t p0 = At(seg.vtx0), p1 = At(seg.vtx1), p2 = At(seg.vtx2);
  CVARC_t arc{};
  FRAME_t frame{};
  const int32_t fit = seg.kind == TRACESEG_CIRCLE ? CvCircleFromThreePoints3D(&p0, &p1, &p2, &arc, &frame)
                                                  : CvArcFromThreePoints3D(&p0, &p1, &p2, &arc, &frame);
  const int32_t chords = points->count - 1;
  if (fit < 0 || chords < 1) return 0;  // no arc: the points are the segment
  const double sweep = seg.kind == TRACESEG_CIRCLE ? MATH_TWO_PI : CvArcSweep(&arc);
  // The height of one chord's arc above the chord, with the sweep split evenly. For radius 10, a
  // quarter turn and 15 chords, half a chord's angle is 0.0524 and the height about 0.0137.
  const double height = arc.radius * (1.0 - std::cos(0.5 * sweep / chords));
  // A chord's shortfall lies in the arc's plane: along an axis it is at most
  // the height times the sine of the angle between the axis and the normal.
  const POINT3_t& normal = frame.zAxis;
  auto reach = [height](double normalComponent) {
    // With the normal along z, x and y grow by the full height and z by nothing, so a flat arc
    // keeps a flat box. Rounding can push the square slightly above 1, hence the clamp before the
    // root.
    const double sine = 1.0 - normalComponent * normalComponent;
    return height * std::sqrt(sine > 0.0 ? sine : 0.0);
  };
  const POINT3_t pad{reach(normal.x), reach(normal.y), reach(normal.z)};
  BoxGrowByVector(box, &pad);
  return 0;
}

// Adds to the box it is given, so the caller must have initialised it. After a failure the box may
// cover only the first segments, which is why TraceGetBoxInFrame passes a temporary one.
int32_t SegmentsBox(const TRACE_t* trace, BOX_t* box) {
  double chord = 0.0;
  ERR_PASS(MathGetTolerance(TOL_CHORD, &chord));
  ARRAY_t* points = nullptr;
  ERR_PASS(CreatePointArray(25, &points));
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  int32_t status = 0;
  while (status == 0 && TraceNextSegment(trace, &cursor, &seg)) {
    if (IsCurved(seg)) {
      BOX_t curveBox{};
      // The coarser tolerance saves points; CurveBox makes up for the larger chord heights by
      // widening the box.
      status = CurveBox(10.0 * chord, seg, points, &curveBox);
      if (status == 0) BoxUnion(box, &curveBox, box);
    } else {
      const POINT3_t first = At(seg.vtx0), last = At(TraceSegLastVertex(&seg));
      BoxAddPoint(&first, box);
      BoxAddPoint(&last, box);
    }
  }
  ArrayFree(points);
  if (status < 0) ERR_RETURN(status);
  return 0;
}

}  // namespace

int32_t TraceToPolyline(double tolerance, const TRACE_t* trace, TRACE_t** out) {
  ERR_PASS(ConvertTrace(FillPolyline, tolerance, trace, out));
  return 0;
}

int32_t TraceListToPolylines(double tolerance, TRACELISTNODE_t* list, TRACELISTNODE_t** out) {
  ERR_PASS(ConvertList(TraceToPolyline, tolerance, list, out));
  return 0;
}

int32_t TraceListArcsToLines(double tolerance, TRACELISTNODE_t** list) {
  if (!list || !*list) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The polyline is complete before the old trace is freed, so a failing node keeps a valid trace;
  // nodes before it stay converted. Pointers held elsewhere to a replaced trace become invalid,
  // while traces without arcs keep their address.
  const int32_t status = TraceListForEach(*list, [&](TRACELISTNODE_t* node) -> int32_t {
    if (!TraceHasArcs(node->trace)) return 0;
    TRACE_t* polyline = nullptr;
    ERR_PASS(TraceToPolyline(tolerance, node->trace, &polyline));
    RingFree(&node->trace);
    node->trace = polyline;
    return 0;
  });
  if (status < 0) ERR_RETURN(status);
  return 0;
}

int32_t TraceArcsToLinesInPlace(double tolerance, TRACE_t* trace) {
  if (!trace) ERR_RETURN(ERR_NULL_OBJECT);
  // Without arcs the ring is left untouched and no scratch array is allocated.
  if (TraceArcSegmentCount(trace) == 0) return 0;
  ARRAY_t* points = nullptr;
  ERR_PASS(CreatePointArray(25, &points));
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  int32_t status = 0;
  // The walk goes on from the segment's end node, which the replacement
  // leaves in place.
  while (status == 0 && TraceNextSegment(trace, &cursor, &seg)) {
    if (IsCurved(seg)) status = ReplaceCurve(tolerance, trace, seg, points);
  }
  ArrayFree(points);
  if (status < 0) ERR_RETURN(status);
  return 0;
}

int32_t TraceToPolylineKeepAxisArcs(double tolerance, const TRACE_t* trace, TRACE_t** out) {
  ERR_PASS(ConvertTrace(FillKeepingAxisArcs, tolerance, trace, out));
  return 0;
}

int32_t TraceListToPolylinesKeepAxisArcs(double tolerance, TRACELISTNODE_t* list, TRACELISTNODE_t** out) {
  ERR_PASS(ConvertList(TraceToPolylineKeepAxisArcs, tolerance, list, out));
  return 0;
}

int32_t TraceToPointArray(double tolerance, const TRACE_t* trace, ARRAY_t** array) {
  if (!trace || !array) ERR_RETURN(ERR_BAD_ARGUMENT);
  const bool madeHere = *array == nullptr;
  if (madeHere) {
    ERR_PASS(CreatePointArray(100, array));
  } else {
    // A caller's array loses its old contents here, before any segment is tessellated. If a later
    // step fails, it keeps the points appended up to then.
    ERR_PASS(ArrayClear(*array));
  }
  ARRAY_t* points = nullptr;
  // A failure here must not return at once: the loop is skipped through the status, and the common
  // exit below frees an output array made in this call.
  int32_t status = CreatePointArray(25, &points);
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  bool firstSegment = true;
  while (status == 0 && TraceNextSegment(trace, &cursor, &seg)) {
    if (seg.kind == TRACESEG_POINT) {
      // A point segment gives one position, even as the first segment, where SegmentPoints would
      // give two.
      status = AppendPoint(At(seg.vtx0), *array);
    } else {
      status = SegmentPoints(tolerance, seg, points);
      for (int32_t i = firstSegment ? 0 : 1; status == 0 && i < points->count; ++i) {
        status = AppendPoint(PointsOf(points)[i], *array);
      }
    }
    firstSegment = false;
  }
  ArrayFree(points);
  if (status < 0) {
    if (madeHere) {
      ArrayFree(*array);
      *array = nullptr;
    }
    ERR_RETURN(status);
  }
  return 0;
}

void TraceGetBoxInFrame(const FRAME_t* frame, const TRACE_t* trace, BOX_t* box) {
  if (!trace || !box) return;
  BoxInitEmpty(box);
  const TRACE_t* measured = trace;
  TRACE_t* local = nullptr;
  if (frame != nullptr) {
    // The transform works in place, so a copy is moved into the frame and the caller's trace stays
    // as it is. If copying fails, the box remains empty.
    if (TraceCopy(trace, &local) < 0) return;
    TraceTransform(0, frame, local);
    measured = local;
  }
  BOX_t found{};
  BoxInitEmpty(&found);
  // The result is gathered apart and copied only on success, so the caller sees either the box of
  // the whole trace or an empty one.
  if (SegmentsBox(measured, &found) == 0) *box = found;
  RingFree(&local);
}

int32_t TraceListGetBoxInFrame(const FRAME_t* frame, const TRACELISTNODE_t* list, BOX_t* box) {
  if (!list) ERR_RETURN(ERR_NULL_OBJECT);
  if (!box) ERR_RETURN(ERR_BAD_ARGUMENT);
  BoxInitEmpty(box);
  // The cast only satisfies the signature of TraceListForEach; the lambda does not change the
  // nodes. A trace that cannot be measured contributes an empty box and does not alter the return
  // value of 0.
  TraceListForEach(const_cast<TRACELISTNODE_t*>(list), [&](TRACELISTNODE_t* node) {
    BOX_t traceBox{};
    BoxInitEmpty(&traceBox);
    TraceGetBoxInFrame(frame, node->trace, &traceBox);
    BoxUnion(box, &traceBox, box);
  });
  return 0;
}

int32_t TraceCreateArcAtOrigin(const POINT3_t* centre, const POINT3_t* start, const POINT3_t* end, double radius,
                               int32_t clockwise, TRACE_t** out) {
  if (!out) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  CVARC_t arc{};
  ERR_PASS(CvArcFromCentre(centre, start, end, radius, clockwise, &arc));
  // The arc turns clockwise from (r, 0, 0) through the record's sweep; the
  // difference of the angles alone would give the other side of the circle
  // for a range through 0.
  const double r = arc.radius, a = -CvArcSweep(&arc);
  const POINT3_t positions[3] = {
      {r, 0.0, 0.0}, {r * std::cos(0.5 * a), r * std::sin(0.5 * a), 0.0}, {r * std::cos(a), r * std::sin(a), 0.0}};
  TRACE_t* made = nullptr;
  ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &made));
  for (int32_t i = 0; i < 3; ++i) {
    TRACEVERTEX_t vertex{};
    TraceVertexSetPoint(&vertex, positions[i]);
    // Only the middle vertex is flagged as interior; this is what makes the three vertices one arc
    // and not two lines.
    vertex.flags = i == 1 ? TRACEVTX_ARC_INTERIOR : 0;
    const int32_t status = RingAppend(made, &vertex);
    if (status < 0) {
      RingFree(&made);
      ERR_RETURN(status);
    }
  }
  *out = made;
  return 0;
}
