/*
 * Moves, turns, scales, mirrors, re-frames, rounds and levels traces in place, one vertex at a
 * time. A vertex carries a position, points A and B and vectors A and B, and the operations differ
 * in which of these follow the position, so check that before swapping one for another. The list
 * forms run the single-trace form on the nodes that hold a trace, and some then give the list head
 * a new id. The orientation code compares each step with the direction to point A and reverses
 * traces by the result, and the group function translates lists and hands out matching copies.
 */
#include "tracetransform.h"

#include <cmath>

#include "error.h"
#include "tolerance.h"
#include "uid.h"
#include "vec3.h"

namespace {

constexpr int32_t kRoundingDecimals = 9;
// Vertices with either of these markers get point B overwritten with the rounded position in
// TraceVertexRound; other vertices keep point B unrounded.
constexpr int32_t kMarkerRounded1 = 7777;
constexpr int32_t kMarkerRounded2 = 8888;

// Applies turn to the position, point A and point B of every vertex.
template <class Turn>
void ForEachPoint(TRACE_t* trace, Turn turn) {
  // The position lies in separate x, y and z fields, so it is gathered into a point for turn and
  // written back. Vectors A and B are left alone; a caller that must turn them does so in a second
  // pass.
  TraceForEachVertex(trace, [&](TRACEVERTEX_t& v) {
    POINT3_t position = TraceVertexPoint(&v);
    turn(&position);
    TraceVertexSetPoint(&v, position);
    turn(&v.pointA);
    turn(&v.pointB);
  });
}

// Applies visit to the trace of every node holding one.
template <class Visit>
int32_t ForEachTrace(TRACELISTNODE_t* list, Visit visit) {
  return TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    if (node->trace == nullptr) return 0;
    // Lets visitors without a result and visitors with a status share this walk; the former count
    // as status 0.
    if constexpr (std::is_void_v<decltype(visit(node->trace))>) {
      visit(node->trace);
      return 0;
    } else {
      return visit(node->trace);
    }
  });
}

// Only the head node gets a new id. Translation, rotation, scaling, mirroring and the axes frame
// call this; the Z operations, rounding, flags, reversal and TraceListTransform leave the id as it
// is.
void RenewStamp(TRACELISTNODE_t* list) {
  if (list != nullptr) list->id = UidGetNext();
}

// The rows of the right-handed rotation by angle about a unit axis.
struct Rotation {
  POINT3_t rows[3];
  POINT3_t Apply(const POINT3_t& p) const { return {MathDot(rows[0], p), MathDot(rows[1], p), MathDot(rows[2], p)}; }
};

// The axis must have length 1, or the matrix also scales. For axis (0, 0, 1) and angle pi/2, c =
// 0, s = 1 and k = 1 give the rows (0, -1, 0), (1, 0, 0), (0, 0, 1), which take (1, 0, 0) to (0,
// 1, 0).
Rotation RotationAbout(const POINT3_t& axis, double angle) {
  const double c = std::cos(angle), s = std::sin(angle), k = 1.0 - c;
  const double ax = axis.x, ay = axis.y, az = axis.z;
  return {{{c + ax * ax * k, ax * ay * k - az * s, ax * az * k + ay * s},
           {ax * ay * k + az * s, c + ay * ay * k, ay * az * k - ax * s},
           {ax * az * k - ay * s, ay * az * k + ax * s, c + az * az * k}}};
}

double RoundCoordinate(double value, int32_t decimals) {
  if (value == 0.0) return value;
  // Only the part after the whole number, above -1 and at most 0, is rounded, which keeps the
  // scaled number small for large coordinates. With 2 decimals, 12.3456 splits into 13 and
  // -0.6544; the latter rounds to -0.65 and the sum is 12.35.
  const double ceiling = std::ceil(value);
  return ceiling + MathRoundToDecimals(value - ceiling, decimals);
}

// The rows of the frame of origin and axes, or -3.
int32_t AxesRows(const POINT3_t* xAxis, const POINT3_t* yAxis, MATRIX3_t* rows) {
  ERR_PASS(Mat3FromXYAxes(xAxis, yAxis, rows));
  return 0;
}

// Points lose the origin before the dot products, vectors do not, since a direction has no place.
// With rows (0, 1, 0), (-1, 0, 0), (0, 0, 1) and origin (10, 0, 0), the point (10, 5, 0) becomes
// (5, 0, 0) and the vector (0, 2, 0) becomes (2, 0, 0).
void ToAxesFrame(const POINT3_t& origin, const MATRIX3_t& rows, TRACE_t* trace) {
  POINT3_t x{}, y{}, z{};
  Mat3GetRows(&rows, &x, &y, &z);
  auto turn = [&](const POINT3_t& v) { return POINT3_t{MathDot(v, x), MathDot(v, y), MathDot(v, z)}; };
  ForEachPoint(trace, [&](POINT3_t* p) { *p = turn(MathSub(*p, origin)); });
  TraceForEachVertex(trace, [&](TRACEVERTEX_t& v) {
    v.vectorA = turn(v.vectorA);
    v.vectorB = turn(v.vectorB);
  });
}

// XY direction from a to b, unit, with its squared XY length.
POINT3_t UnitXY(const POINT3_t& a, const POINT3_t& b, double* squaredLength) {
  const POINT3_t d{b.x - a.x, b.y - a.y, 0.0};
  *squaredLength = d.x * d.x + d.y * d.y;
  // Points that coincide in XY give the zero vector instead of a division by zero; the caller
  // tells them by the squared length.
  return *squaredLength > 0.0 ? MathScale(d, 1.0 / std::sqrt(*squaredLength)) : d;
}

}  // namespace

// ---- One trace -------------------------------------------------------------

void TraceTranslate(TRACE_t* trace, const POINT3_t* vector) {
  if (!vector) return;
  ForEachPoint(trace, [&](POINT3_t* p) { *p = MathAdd(*p, *vector); });
}

// Moves the positions only; points A and B keep their heights, unlike in TraceTranslate.
void TraceShiftZ(double dz, TRACE_t* trace) {
  TraceForEachVertex(trace, [&](TRACEVERTEX_t& v) { v.z += dz; });
}

int32_t TraceRotate(TRACE_t* trace, const POINT3_t* centre, const POINT3_t* axis, double angle) {
  if (!centre || !axis) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Stands before the axis test, so a zero angle succeeds even with an axis of no length.
  if (angle == 0.0 || trace == nullptr) return 0;
  // Callers give unit axes; one that is not would scale what it turns.
  POINT3_t unit = *axis;
  const double length = MathLength(unit);
  // Written as a negated comparison so that a NaN length is refused too.
  if (!(length > EPS_ZERO)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // An axis already of unit length within EPS_ZERO is used as given, which spares it another
  // rounding.
  if (std::fabs(length - 1.0) > EPS_ZERO) unit = MathScale(unit, 1.0 / length);
  const Rotation rotation = RotationAbout(unit, angle);
  // For a centre at the origin the subtraction and addition would only cost time and rounding.
  if (MathLength(*centre) > EPS_ZERO) {
    ForEachPoint(trace, [&](POINT3_t* p) { *p = MathAdd(rotation.Apply(MathSub(*p, *centre)), *centre); });
  } else {
    ForEachPoint(trace, [&](POINT3_t* p) { *p = rotation.Apply(*p); });
  }
  return 0;
}

void TraceRotateXYClockwise(double angle, TRACE_t* trace) {
  const double c = std::cos(angle), s = std::sin(angle);
  auto turn = [&](double* x, double* y) {
    // Both results are computed before either is stored, because the new y needs the old x. A
    // quarter turn takes (1, 0) to (0, -1).
    const double turnedX = *x * c + *y * s, turnedY = *y * c - *x * s;
    *x = turnedX;
    *y = turnedY;
  };
  TraceForEachVertex(trace, [&](TRACEVERTEX_t& v) {
    turn(&v.x, &v.y);
    turn(&v.vectorA.x, &v.vectorA.y);
  });
}

// Vectors are scaled component by component and not made unit again: with sx = 2 and the other
// factors 1, (0.6, 0.8, 0) becomes (1.2, 0.8, 0).
void TraceScale(TRACE_t* trace, double sx, double sy, double sz) {
  auto scale = [&](POINT3_t* p) { *p = {p->x * sx, p->y * sy, p->z * sz}; };
  ForEachPoint(trace, scale);
  TraceForEachVertex(trace, [&](TRACEVERTEX_t& v) {
    scale(&v.vectorA);
    scale(&v.vectorB);
  });
}

void TraceScaleUniform(TRACE_t* trace, double s) { TraceScale(trace, s, s, s); }

// Mode 0 mirrors z, 1 mirrors y and 2 mirrors x about the plane through p; another mode changes
// nothing. With p->x = 5, x = 3 becomes 7. Only positions are mirrored.
void TraceMirror(TRACE_t* trace, int32_t mode, const POINT3_t* p) {
  if (!p) return;
  TraceForEachVertex(trace, [&](TRACEVERTEX_t& v) {
    if (mode == 0) v.z = 2.0 * p->z - v.z;
    if (mode == 1) v.y = 2.0 * p->y - v.y;
    if (mode == 2) v.x = 2.0 * p->x - v.x;
  });
}

// A nonzero mode goes from the frame to the world, 0 from the world into the frame. Position and
// vector A are converted; points A and B and vector B stay as they are.
void TraceTransform(int32_t mode, const FRAME_t* frame, TRACE_t* trace) {
  if (!frame) return;
  TraceForEachVertex(trace, [&](TRACEVERTEX_t& v) {
    const POINT3_t position = TraceVertexPoint(&v);
    if (mode != 0) {
      TraceVertexSetPoint(&v, Vec3FramePointToWorld(*frame, position));
      v.vectorA = Vec3FrameVectorToWorld(*frame, v.vectorA);
    } else {
      TraceVertexSetPoint(&v, Vec3WorldPointToFrame(*frame, position));
      const POINT3_t a = v.vectorA;
      // Dot products give the components along the axes only when these are unit and
      // perpendicular, so the frame has to be orthonormal.
      v.vectorA = {MathDot(a, frame->xAxis), MathDot(a, frame->yAxis), MathDot(a, frame->zAxis)};
    }
  });
}

int32_t TraceToAxesFrame(TRACE_t* trace, const POINT3_t* origin, const POINT3_t* xAxis, const POINT3_t* yAxis) {
  if (!origin || !xAxis || !yAxis) ERR_RETURN(ERR_BAD_ARGUMENT);
  MATRIX3_t rows{};
  ERR_PASS(AxesRows(xAxis, yAxis, &rows));
  ToAxesFrame(*origin, rows, trace);
  return 0;
}

int32_t TraceTransformMat4(const MATRIX4_t* matrix, TRACE_t* trace) {
  if (!matrix || !trace) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t status = 0;
  TraceForEachVertex(trace, [&](TRACEVERTEX_t& v) {
    // The walk is not broken off from here, so after a failure the remaining vertices are passed
    // over. Those already transformed stay so.
    if (status < 0) return;
    POINT3_t position = TraceVertexPoint(&v);
    status = Mat4TransformPoint(matrix, &position);
    if (status == 0) TraceVertexSetPoint(&v, position);
  });
  ERR_PASS(status);
  return 0;
}

void TraceSetZ(double z, TRACE_t* trace) {
  TraceForEachVertex(trace, [&](TRACEVERTEX_t& v) { v.z = z; });
}

void TraceSetAllZ(double z, TRACE_t* trace) { TraceSetZ(z, trace); }

void TraceRoundCoordinates(TRACE_t* trace) { TraceRoundCoordinatesTo(trace, kRoundingDecimals); }

void TraceRoundCoordinatesTo(TRACE_t* trace, int32_t decimals) {
  TraceForEachVertex(trace, [&](TRACEVERTEX_t& v) { TraceVertexRound(&v, decimals); });
}

void TraceVertexRound(TRACEVERTEX_t* vertex, int32_t decimals) {
  if (!vertex) return;
  vertex->x = RoundCoordinate(vertex->x, decimals);
  vertex->y = RoundCoordinate(vertex->y, decimals);
  vertex->z = RoundCoordinate(vertex->z, decimals);
  if (vertex->marker == kMarkerRounded1 || vertex->marker == kMarkerRounded2) {
    vertex->pointB = TraceVertexPoint(vertex);
  }
}

void TraceSetVertexFlags(int32_t flags, TRACE_t* trace) {
  // The interior bit decides how vertices form lines, arcs and circles, so each vertex keeps its
  // own. A caller must not pass that bit in flags, or it would be set on every vertex.
  TraceForEachVertex(trace, [&](TRACEVERTEX_t& v) { v.flags = flags | (v.flags & TRACEVTX_ARC_INTERIOR); });
}

// First inserts a vertex at height z where a step crosses the level, then lifts what lies below.
// With z = 0, a step from (0, 0, 4) to (10, 0, -1) has fraction 0.8, gets (8, 0, 0) inserted, and
// its end rises to (10, 0, 0). Without the insertion the whole step would become a slope.
int32_t TraceFloorAtZ(double z, TRACE_t* trace) {
  if (trace == nullptr || trace->first == nullptr) return 0;
  // Lowering the level by EPS_ZERO makes a vertex at z itself count as above, so a trace that only
  // touches z gets no extra vertex.
  const double level = z - EPS_ZERO;
  RINGNODE_t* const first = trace->first;
  // The closing step (last to first) is not a step of the trace; inserted
  // vertices are not visited again.
  for (RINGNODE_t* node = first; BsListNext(node) != first;) {
    // Taken before the insertion, so the loop goes on from the old neighbour.
    RINGNODE_t* const next = BsListNext(node);
    const TRACEVERTEX_t* a = TraceNodeVertex(node);
    const TRACEVERTEX_t* b = TraceNodeVertex(next);
    const bool crosses = (a->z > level && b->z < level) || (a->z < level && b->z > level);
    if (crosses) {
      // The ends lie strictly on opposite sides of the level, so the divisor is not zero.
      const double fraction = (z - a->z) / (b->z - a->z);
      TRACEVERTEX_t inserted = *a;
      inserted.x = a->x + fraction * (b->x - a->x);
      inserted.y = a->y + fraction * (b->y - a->y);
      inserted.z = z;
      // A copy of an arc's interior vertex would turn the arc into a circle.
      inserted.flags &= ~TRACEVTX_ARC_INTERIOR;
      ERR_PASS(RingInsertAfter(node, trace, &inserted));
    }
    node = next;
  }
  TraceForEachVertex(trace, [&](TRACEVERTEX_t& v) {
    if (v.z < level) v.z = z;
  });
  return 0;
}

// Sums the sine of the angle from the direction towards point A to the step leaving the vertex.
// With a vertex at (0, 0), point A at (0, 1) and the next vertex at (1, 0), the cross product is 0
// * 0 - 1 * 1 = -1. A negative sum, with point A mostly on the left of travel, gives -1; a zero or
// positive one gives 0.
int32_t TraceTurnSense(const TRACE_t* trace, int32_t* sense) {
  if (!sense) ERR_RETURN(ERR_BAD_ARGUMENT);
  double sum = 0.0;
  const TRACEVERTEX_t* previous = nullptr;
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& v) {
    if (previous != nullptr) {
      const POINT3_t from = TraceVertexPoint(previous);
      double toSourceSquared = 0.0, stepSquared = 0.0;
      const POINT3_t u = UnitXY(from, previous->pointA, &toSourceSquared);
      const POINT3_t w = UnitXY(from, TraceVertexPoint(&v), &stepSquared);
      const double cross = u.x * w.y - u.y * w.x;
      // A direction from a very short distance is mostly rounding error, so such steps do not
      // vote. Since both directions are unit, long steps weigh no more than short ones.
      if (toSourceSquared >= MATH_SHORTEST && stepSquared >= MATH_SHORTEST && std::fabs(cross) > MATH_SHORTEST) {
        sum += cross;
      }
    }
    previous = &v;
  });
  *sense = sum < 0.0 ? -1 : 0;
  return 0;
}

// ---- Trace lists -----------------------------------------------------------

void TraceListTranslate(TRACELISTNODE_t* list, const POINT3_t* vector) {
  ForEachTrace(list, [&](TRACE_t* trace) { TraceTranslate(trace, vector); });
  RenewStamp(list);
}

void TraceListShiftZ(double dz, TRACELISTNODE_t* list) {
  ForEachTrace(list, [&](TRACE_t* trace) { TraceShiftZ(dz, trace); });
}

int32_t TraceListRotate(TRACELISTNODE_t* list, const POINT3_t* centre, const POINT3_t* axis, double angle) {
  // Whether TraceRotate fails depends on the centre, axis and angle alone, the same for every
  // trace, so a failure leaves no trace turned and the id unchanged.
  ERR_PASS(ForEachTrace(list, [&](TRACE_t* trace) { return TraceRotate(trace, centre, axis, angle); }));
  RenewStamp(list);
  return 0;
}

void TraceListScale(TRACELISTNODE_t* list, double sx, double sy, double sz) {
  ForEachTrace(list, [&](TRACE_t* trace) { TraceScale(trace, sx, sy, sz); });
  RenewStamp(list);
}

void TraceListScaleUniform(TRACELISTNODE_t* list, double s) {
  ForEachTrace(list, [&](TRACE_t* trace) { TraceScaleUniform(trace, s); });
  RenewStamp(list);
}

void TraceListMirror(TRACELISTNODE_t* list, int32_t mode, const POINT3_t* p) {
  ForEachTrace(list, [&](TRACE_t* trace) { TraceMirror(trace, mode, p); });
  RenewStamp(list);
}

int32_t TraceListToAxesFrame(TRACELISTNODE_t* list, const POINT3_t* origin, const POINT3_t* xAxis,
                             const POINT3_t* yAxis) {
  if (!origin || !xAxis || !yAxis) ERR_RETURN(ERR_BAD_ARGUMENT);
  MATRIX3_t rows{};
  // The rows are built once, before a trace is touched, so unusable axes leave the list as it was.
  ERR_PASS(AxesRows(xAxis, yAxis, &rows));
  ForEachTrace(list, [&](TRACE_t* trace) { ToAxesFrame(*origin, rows, trace); });
  RenewStamp(list);
  return 0;
}

void TraceListTransform(int32_t mode, const FRAME_t* frame, TRACELISTNODE_t* list) {
  ForEachTrace(list, [&](TRACE_t* trace) { TraceTransform(mode, frame, trace); });
}

void TraceListSetZ(double z, TRACELISTNODE_t* list) {
  ForEachTrace(list, [&](TRACE_t* trace) { TraceSetZ(z, trace); });
}

int32_t TraceListSetAllZ(double z, TRACELISTNODE_t* list) {
  TraceListSetZ(z, list);
  return 0;
}

int32_t TraceListSetZChecked(double z, TRACELISTNODE_t* list) {
  if (!list) ERR_RETURN(ERR_BAD_ARGUMENT);
  TraceListSetZ(z, list);
  return 0;
}

void TraceListSetVertexFlags(int32_t flags, TRACELISTNODE_t* list) {
  ForEachTrace(list, [&](TRACE_t* trace) { TraceSetVertexFlags(flags, trace); });
}

int32_t TraceListSetMotionCode(int32_t code, TRACELISTNODE_t* list) {
  ForEachTrace(list, [&](TRACE_t* trace) { trace->attribute = code; });
  return 0;
}

int32_t TraceListFloorAtZ(double z, TRACELISTNODE_t* list) {
  // Traces are floored one after another, so those done before a failure keep their new vertices
  // and heights.
  ERR_PASS(ForEachTrace(list, [&](TRACE_t* trace) { return TraceFloorAtZ(z, trace); }));
  return 0;
}

void TraceListRoundCoordinates(TRACELISTNODE_t* list) {
  ForEachTrace(list, [&](TRACE_t* trace) { TraceRoundCoordinates(trace); });
}

void TraceListRoundCoordinatesTo(TRACELISTNODE_t* list, int32_t decimals) {
  ForEachTrace(list, [&](TRACE_t* trace) { TraceRoundCoordinatesTo(trace, decimals); });
}

int32_t TraceListReverse(TRACELISTNODE_t* list) {
  if (!list) ERR_RETURN(ERR_BAD_ARGUMENT);
  ForEachTrace(list, [&](TRACE_t* trace) { RingReverse(trace); });
  return 0;
}

int32_t TraceListOrientBySource(int32_t mode, TRACELISTNODE_t* list) {
  ERR_PASS(ForEachTrace(list, [&](TRACE_t* trace) -> int32_t {
    int32_t sense = 0;
    ERR_PASS(TraceTurnSense(trace, &sense));
    if (sense == -1) RingReverse(trace);
    return 0;
  }));
  // Runs after the first pass has brought the traces to one sense, and so gives the opposite one.
  // With mode 1 a trace of sense -1 is reversed twice and ends in its old order, while one of
  // sense 0 is reversed once.
  if (mode == 1) ForEachTrace(list, [&](TRACE_t* trace) { RingReverse(trace); });
  return 0;
}

// ---- Groups of trace lists -------------------------------------------------

int32_t TraceGroupListTranslateCopy(const POINT3_t* vector, TRACEGROUP_t* groups, TRACELISTNODE_t** list) {
  if (!groups || !list) return 0;
  if (!vector) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Every copy is made before anything moves, so running out of memory
  // leaves the groups and *list as they were. A copy translated by the same
  // vector holds the same bits as a copy of the translated list.
  TRACELISTNODE_t* copies = nullptr;
  const int32_t copied = TraceListForEach(groups, [&](TRACEGROUP_t* group) -> int32_t {
    if (group->traces == nullptr) return 0;
    TRACELISTNODE_t* copy = nullptr;
    const int32_t status = TraceListCopy(group->traces, &copy);
    if (status < 0) {
      // Frees whatever the failed copy had already built; the finished copies are freed below.
      TraceListFree(&copy);
      ERR_RETURN(status);
    }
    BsListConcat(copy, &copies);
    return 0;
  });
  if (copied < 0) {
    TraceListFree(&copies);
    ERR_RETURN(copied);
  }
  // Walks the joined copies in step with the originals below. This relies on both passes visiting
  // the groups in the same order and skipping the same empty ones.
  TRACELISTNODE_t* copy = copies;
  TraceListForEach(groups, [&](TRACEGROUP_t* group) {
    if (group->traces == nullptr) return;
    TraceListTranslate(group->traces, vector);
    TraceListForEach(group->traces, [&](TRACELISTNODE_t* original) {
      TraceTranslate(copy->trace, vector);
      // Has to follow TraceListTranslate, which has just renewed the id of the original list's
      // head; taken earlier, the copy would carry the old id.
      copy->id = original->id;
      // After the last original this wraps round to the first copy, which is not used again.
      copy = BsListNext(copy);
    });
  });
  BsListConcat(copies, list);
  return 0;
}
