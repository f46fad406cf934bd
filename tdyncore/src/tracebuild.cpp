/*
 * Lines, arcs, circles, polygons, quads, helices and spirals are built here as new traces, some of
 * them wrapped in a new list node. The builders check their arguments, compute positions, often as
 * angles in a frame, and append vertices to a trace held by a local TracePtr. Only as the last
 * step is that trace released to the caller, so an early error return leaves nothing half-built in
 * the caller's hands. A curved piece is stored as a plain vertex, one interior-flagged vertex and
 * a plain vertex; a full circle has two flagged vertices between equal ends. The builders that
 * return a node clear the output first, while those that return a trace leave it untouched on
 * failure.
 */
#include "tracebuild.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "error.h"
#include "matrix.h"
#include "tolerance.h"
#include "vec3.h"

namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr double kThirdTurn = 2.0943951023931953;
constexpr double kTwoThirdsTurn = 4.1887902047863905;
constexpr double kCoarseStep = 0.3141592653589793;  // pi / 10

int32_t CreateTrace(TracePtr* built) {
  ERR_PASS(RingCreateInBlocks(sizeof(TRACEVERTEX_t), OwnedOut(*built)));
  return 0;
}

int32_t AddVertex(TracePtr* built, const POINT3_t& point, int32_t flags = 0) {
  TRACEVERTEX_t vertex{};
  TraceVertexSetPoint(&vertex, point);
  vertex.flags = flags;
  ERR_PASS(RingAppend(built->get(), &vertex));
  return 0;
}

// A new trace of the points in order, the interior ones flagged.
int32_t BuildTrace(std::initializer_list<POINT3_t> points, std::initializer_list<int32_t> flags, TracePtr* built) {
  ERR_PASS(CreateTrace(built));
  // The flags are read in step with the points through a bare pointer, so both lists must have the
  // same length.
  const int32_t* flag = flags.begin();
  for (const POINT3_t& point : points) ERR_PASS(AddVertex(built, point, *flag++));
  return 0;
}

// The old value of *trace is overwritten and not freed; a trace it already held stays the caller's
// concern.
void HandOver(TracePtr* built, TRACE_t** trace) { *trace = built->release(); }

// Wraps the built trace in a new list node.
int32_t HandOverInNode(TracePtr* built, TRACELISTNODE_t** node) {
  TRACELISTNODE_t* made = nullptr;
  // If this fails, the TracePtr still owns the trace, which is why the release comes only
  // afterwards.
  ERR_PASS(TraceListNodeCreate(built->get(), &made));
  (void)built->release();  // the node holds it now
  *node = made;
  return 0;
}

// The frame of a start direction and a normal about centre.
int32_t CircleFrame(const POINT3_t& centre, const POINT3_t* direction, const POINT3_t* normal, FRAME_t* frame) {
  MATRIX3_t axes{};
  // The matrix rows serve as the frame's axes. A direction and normal that yield no matrix end the
  // build here, before any vertex exists.
  ERR_PASS(Mat3FromXZAxes(direction, normal, &axes));
  frame->origin = centre;
  Mat3GetRows(&axes, &frame->xAxis, &frame->yAxis, &frame->zAxis);
  return 0;
}

// Angle 0 lies on the frame's X axis and positive angles turn towards its Y axis, so callers
// express the opposite sense by a negative angle. Radius 2 at a quarter turn gives the origin plus
// 2 yAxis.
POINT3_t AtAngle(const FRAME_t& frame, double radius, double angle) {
  return Vec3AddScaled(Vec3AddScaled(frame.origin, radius * std::cos(angle), frame.xAxis), radius * std::sin(angle),
                       frame.yAxis);
}

// The full circle 0, 120 (interior), 240 (interior), 0 in the frame.
int32_t BuildCircle(const FRAME_t& frame, double radius, TracePtr* built) {
  // The same computed point is used for both ends, so the circle closes exactly; evaluating it
  // again at a full turn would leave a rounding gap.
  const POINT3_t start = AtAngle(frame, radius, 0.0);
  ERR_PASS(BuildTrace({start, AtAngle(frame, radius, kThirdTurn), AtAngle(frame, radius, kTwoThirdsTurn), start},
                      {0, TRACEVTX_ARC_INTERIOR, TRACEVTX_ARC_INTERIOR, 0}, built));
  return 0;
}

// Vertices a turn of radius r gets for a chord tolerance; -2 when the count
// is not a finite int32.
int32_t VerticesPerTurn(double tolerance, double radius, int32_t* count) {
  // The step 2 sqrt(tolerance / radius) keeps the sagitta of each chord near half the tolerance.
  // Tolerance 0.01 and radius 1 give a step of 0.2, 31.4 steps a turn and so a count of 32. A
  // radius no larger than the tolerance takes the fixed coarse step, which also keeps a zero
  // radius out of the division.
  const double step = radius > tolerance ? 2.0 * std::sqrt(tolerance * radius) / radius : kCoarseStep;
  const double n = 1.0 - std::trunc(-MATH_TWO_PI / step);
  // A zero tolerance with a positive radius makes n infinite, and a negative one makes it NaN. The
  // negated test catches both before the cast, which is undefined for values outside int32.
  if (!(n >= 1.0 && n <= std::numeric_limits<int32_t>::max())) ERR_RETURN(ERR_BAD_ARGUMENT);
  *count = static_cast<int32_t>(n);
  return 0;
}

// Height is ignored: two points one above the other count as the same.
bool DifferInXY(const POINT3_t& a, const POINT3_t& b) {
  return std::fabs(a.x - b.x) > EPS_ZERO || std::fabs(a.y - b.y) > EPS_ZERO;
}

// The vertices of the rounded quad in order; the corner points that would
// repeat the previous vertex in XY are left out.
int32_t BuildRoundedQuad(const POINT3_t* corners, double fillet, const POINT3_t& u, const POINT3_t& w,
                         TracePtr* built) {
  // u and w are the unit directions of sides 0-1 and 1-2, and the other two sides are taken to run
  // back along them, so the corners must form a parallelogram; the arcs touch the sides smoothly
  // only when it is a rectangle. For a 10 by 6 rectangle at the origin and fillet 2 the outline
  // starts at (2,0), and its first arc runs from (8,0) to (10,2) about (8,2). That makes 13
  // vertices.
  ERR_PASS(CreateTrace(built));
  POINT3_t previous{};
  bool any = false;
  auto add = [&](const POINT3_t& p, int32_t flags, bool skipWhenRepeated) -> int32_t {
    if (skipWhenRepeated && any && !DifferInXY(p, previous)) return 0;
    ERR_PASS(AddVertex(built, p, flags));
    previous = p;
    any = true;
    return 0;
  };
  // Corner k: the arc from `from` to `to` about the fillet centre.
  auto corner = [&](const POINT3_t& from, const POINT3_t& to, const POINT3_t& centre) -> int32_t {
    // Only an arc's first point may be dropped. With fillet 3 on a 10 by 6 rectangle one arc ends
    // at (10,3) where the next begins, and the shared point is stored once. The interior and end
    // points must stay, or the arc would lose its three-vertex form.
    ERR_PASS(add(from, 0, true));
    // The chord's midpoint is pushed out from the centre to the fillet radius, which gives the
    // arc's middle. From (8,0) to (10,2) about (8,2) the midpoint (9,1) moves to about
    // (9.414,0.586).
    POINT3_t radial = MathSub(Vec3Midpoint(from, to), centre);
    radial = MathScale(radial, fillet / MathLength(radial));
    ERR_PASS(add(MathAdd(centre, radial), TRACEVTX_ARC_INTERIOR, false));
    ERR_PASS(add(to, 0, false));
    return 0;
  };
  const POINT3_t ou = MathScale(u, fillet), ow = MathScale(w, fillet);
  const POINT3_t &p0 = corners[0], &p1 = corners[1], &p2 = corners[2], &p3 = corners[3];
  // The last corner ends on this same expression, so the outline closes exactly.
  ERR_PASS(add(MathAdd(p0, ou), 0, false));
  ERR_PASS(corner(MathSub(p1, ou), MathAdd(p1, ow), MathAdd(MathSub(p1, ou), ow)));
  ERR_PASS(corner(MathSub(p2, ow), MathSub(p2, ou), MathSub(MathSub(p2, ow), ou)));
  ERR_PASS(corner(MathAdd(p3, ou), MathSub(p3, ow), MathSub(MathAdd(p3, ou), ow)));
  ERR_PASS(corner(MathAdd(p0, ow), MathAdd(p0, ou), MathAdd(MathAdd(p0, ow), ou)));
  return 0;
}

}  // namespace

// ---- Lines, arcs and circles from points --------------------------------

int32_t TraceCreateLine(const POINT3_t* p0, const POINT3_t* p1, TRACE_t** trace) {
  if (!p0 || !p1 || !trace) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Points too close together count as success but yield no trace, and *trace is not written. A
  // caller has to set it to null beforehand to tell the two outcomes apart.
  if (MathDistance(*p0, *p1) < MATH_SHORTEST) return 0;
  TracePtr built;
  ERR_PASS(BuildTrace({*p0, *p1}, {0, 0}, &built));
  HandOver(&built, trace);
  return 0;
}

int32_t TraceCreateArc(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, TRACE_t** trace) {
  if (!p0 || !p1 || !p2 || !trace) ERR_RETURN(ERR_BAD_ARGUMENT);
  TracePtr built;
  ERR_PASS(BuildTrace({*p0, *p1, *p2}, {0, TRACEVTX_ARC_INTERIOR, 0}, &built));
  HandOver(&built, trace);
  return 0;
}

int32_t TraceCreateCircle3P(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, TRACE_t** trace) {
  if (!p0 || !p1 || !p2 || !trace) ERR_RETURN(ERR_BAD_ARGUMENT);
  TracePtr built;
  // Repeating p0 closes the circle, and the two flagged points between the equal ends fix its
  // plane and radius.
  ERR_PASS(BuildTrace({*p0, *p1, *p2, *p0}, {0, TRACEVTX_ARC_INTERIOR, TRACEVTX_ARC_INTERIOR, 0}, &built));
  HandOver(&built, trace);
  return 0;
}

int32_t TraceCreateArcThroughPoints(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, TRACE_t** trace) {
  if (!p0 || !p1 || !p2 || !trace) ERR_RETURN(ERR_BAD_ARGUMENT);
  CVARC_t arc{};
  ERR_PASS(CvArcFromThreePoints(p0, p1, p2, &arc));
  // The record holds the counter-clockwise range; the arc travels from p0
  // the record's way round.
  const double halfSweep = 0.5 * CvArcSweep(&arc);
  // The start angle is measured from p0 and not read from the record, whose range is
  // counter-clockwise whichever way the arc travels. For (1,0), (0.866,-0.5), (0,-1) the travel is
  // clockwise and the half sweep 45 degrees, so the interior vertex lands at -45 degrees, about
  // (0.707,-0.707). p1 thus shapes the arc but is not itself stored.
  const double startAngle = std::atan2(p0->y - arc.centre.y, p0->x - arc.centre.x);
  const double middle = startAngle + (arc.clockwise ? -halfSweep : halfSweep);
  const POINT3_t interior{arc.centre.x + arc.radius * std::cos(middle), arc.centre.y + arc.radius * std::sin(middle),
                          arc.centre.z};
  TracePtr built;
  ERR_PASS(BuildTrace({*p0, interior, *p2}, {0, TRACEVTX_ARC_INTERIOR, 0}, &built));
  HandOver(&built, trace);
  return 0;
}

// ---- Arcs from a centre ----------------------------------------------------

int32_t TraceCreateArcFromCentre(int32_t clockwise, const POINT3_t* centre, const POINT3_t* start, const POINT3_t* end,
                                 const POINT3_t* normal, TRACE_t** trace) {
  // The normal is left out of this check on purpose of use: TraceCreateArcFromCentrePoints passes
  // null for it.
  if (!centre || !start || !end || !trace) ERR_RETURN(ERR_BAD_ARGUMENT);
  CVARC_t arc{};
  FRAME_t frame{};
  ERR_PASS(CvArcFromCentreNormal3D(clockwise, centre, start, end, normal, &arc, &frame));
  // The frame's Z is the plane normal; a clockwise arc turns the other way.
  const double quarter = 0.25 * (arc.endAngle - arc.startAngle) * (clockwise ? -1.0 : 1.0);
  TracePtr built;
  // The ends are the caller's own points, unchanged by rounding; only the interior vertex is
  // computed from the frame.
  ERR_PASS(BuildTrace({*start, AtAngle(frame, arc.radius, quarter), *end}, {0, TRACEVTX_ARC_INTERIOR, 0}, &built));
  HandOver(&built, trace);
  return 0;
}

int32_t TraceCreateArcFromCentrePoints(int32_t clockwise, const POINT3_t* centre, const POINT3_t* start,
                                       const POINT3_t* end, TRACE_t** trace) {
  ERR_PASS(TraceCreateArcFromCentre(clockwise, centre, start, end, nullptr, trace));
  return 0;
}

int32_t TraceCreateArcFromCentreCCW(const POINT3_t* centre, const POINT3_t* start, const POINT3_t* end,
                                    TRACE_t** trace) {
  ERR_PASS(TraceCreateArcFromCentrePoints(0, centre, start, end, trace));
  return 0;
}

int32_t TraceCreateArcByAngle(const POINT3_t* centre, const POINT3_t* start, double sweepDegrees,
                              const POINT3_t* normal, TRACE_t** trace) {
  if (!centre || !start || !normal || !trace) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t direction = MathSub(*start, *centre);
  const double radius = MathLength(direction);
  // A full turn is refused because its start and end would coincide, and one interior vertex could
  // not then fix the circle. The comparisons are negated so that a NaN sweep or radius is refused
  // too.
  if (!(std::fabs(sweepDegrees) < 360.0) || !(radius >= MATH_SHORTEST)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  FRAME_t frame{};
  ERR_PASS(CircleFrame(*centre, &direction, normal, &frame));
  const double sweep = sweepDegrees * kRadiansPerDegree;
  TracePtr built;
  // The sign of the sweep sets the turning sense: -90 degrees gives vertices at 0, -45 and -90
  // degrees in the frame.
  ERR_PASS(BuildTrace({AtAngle(frame, radius, 0.0), AtAngle(frame, radius, 0.5 * sweep), AtAngle(frame, radius, sweep)},
                      {0, TRACEVTX_ARC_INTERIOR, 0}, &built));
  HandOver(&built, trace);
  return 0;
}

int32_t TraceCreateArcByAngleXY(const POINT3_t* centre, const POINT3_t* start, double sweepDegrees, TRACE_t** trace) {
  const POINT3_t up{0.0, 0.0, 1.0};
  ERR_PASS(TraceCreateArcByAngle(centre, start, sweepDegrees, &up, trace));
  return 0;
}

int32_t TraceCreateArcInFrame(const CVARC_t* arc, const FRAME_t* frame, TRACE_t** trace) {
  if (!arc || !frame || !trace) ERR_RETURN(ERR_BAD_ARGUMENT);
  double angleTolerance = 0.0;
  ERR_PASS(MathGetTolerance(TOL_ANGLE, &angleTolerance));
  const double r = arc->radius, a0 = arc->startAngle, a1 = arc->endAngle;
  TracePtr built;
  // A range within the angle tolerance of a full turn is stored as a circle with two interior
  // vertices, since an arc whose ends meet is not fixed by one.
  if (std::fabs(a1 - a0 - MATH_TWO_PI) <= angleTolerance) {
    ERR_PASS(BuildTrace({AtAngle(*frame, r, 0.0), AtAngle(*frame, r, a0 + kThirdTurn),
                         AtAngle(*frame, r, a0 + kTwoThirdsTurn), AtAngle(*frame, r, a1)},
                        {0, TRACEVTX_ARC_INTERIOR, TRACEVTX_ARC_INTERIOR, 0}, &built));
  } else {
    ERR_PASS(BuildTrace({AtAngle(*frame, r, 0.0), AtAngle(*frame, r, 0.5 * (a1 - a0)), AtAngle(*frame, r, a1)},
                        {0, TRACEVTX_ARC_INTERIOR, 0}, &built));
  }
  HandOver(&built, trace);
  return 0;
}

int32_t TraceCreateCircle(const POINT3_t* centre, double radius, const POINT3_t* startDirection, const POINT3_t* normal,
                          TRACE_t** trace) {
  if (!centre || !startDirection || !normal || !trace) ERR_RETURN(ERR_BAD_ARGUMENT);
  FRAME_t frame{};
  ERR_PASS(CircleFrame(*centre, startDirection, normal, &frame));
  TracePtr built;
  ERR_PASS(BuildCircle(frame, radius, &built));
  HandOver(&built, trace);
  return 0;
}

// ---- Polygons, quads and point arrays ------------------------------------

int32_t TraceCreatePolygon(const POINT3_t* centre, double radius, const POINT3_t* startDirection,
                           const POINT3_t* normal, int32_t count, TRACE_t** trace) {
  if (!centre || !startDirection || !normal || !trace) ERR_RETURN(ERR_BAD_ARGUMENT);
  FRAME_t frame{};
  ERR_PASS(CircleFrame(*centre, startDirection, normal, &frame));
  TracePtr built;
  ERR_PASS(CreateTrace(&built));
  const POINT3_t start = AtAngle(frame, radius, 0.0);
  ERR_PASS(AddVertex(&built, start));
  // The product with the loop index is formed in double before the division, so no integer
  // division takes place. A count of 4 gives vertices at 0, 90, 180 and 270 degrees plus the
  // repeated start, five in all; a count of 0 or less leaves the start vertex alone.
  for (int32_t i = 1; i < count; ++i) {
    ERR_PASS(AddVertex(&built, AtAngle(frame, radius, MATH_TWO_PI * i / count)));
  }
  if (count > 0) ERR_PASS(AddVertex(&built, start));
  HandOver(&built, trace);
  return 0;
}

int32_t TraceListNodeCreateQuad(const POINT3_t corners[4], TRACELISTNODE_t** node, int32_t* status) {
  if (!node) ERR_RETURN(ERR_BAD_ARGUMENT);
  *node = nullptr;
  // The node is already null by now, so this and later failures leave the caller a null node. The
  // optional status is written only on success.
  if (!corners) ERR_RETURN(ERR_BAD_ARGUMENT);
  TracePtr built;
  ERR_PASS(BuildTrace({corners[0], corners[1], corners[2], corners[3], corners[0]}, {0, 0, 0, 0, 0}, &built));
  ERR_PASS(HandOverInNode(&built, node));
  if (status) *status = 0;
  return 0;
}

int32_t TraceListNodeCreateBoxOutline(const BOX_t* box, TRACELISTNODE_t** node) {
  if (!node) ERR_RETURN(ERR_BAD_ARGUMENT);
  *node = nullptr;
  if (!box) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The outline is flat and lies halfway up the box: heights 0 and 10 put it at 5.
  const double z = (box->minZ + box->maxZ) / 2.0;
  const POINT3_t corners[4] = {
      {box->minX, box->minY, z}, {box->maxX, box->minY, z}, {box->maxX, box->maxY, z}, {box->minX, box->maxY, z}};
  ERR_PASS(TraceListNodeCreateQuad(corners, node, nullptr));
  return 0;
}

int32_t TraceListNodeCreateRoundedQuad(const POINT3_t corners[4], double radius, TRACELISTNODE_t** node) {
  if (!node) ERR_RETURN(ERR_BAD_ARGUMENT);
  *node = nullptr;
  if (!corners) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t side01 = MathSub(corners[1], corners[0]);
  const POINT3_t side12 = MathSub(corners[2], corners[1]);
  const double length01 = MathLength(side01), length12 = MathLength(side12);
  // Half the shorter side is the limit, because two fillets share each side. At that limit
  // neighbouring arcs meet and the straight piece between them vanishes.
  const double fillet = std::fmin(0.5 * std::fmin(length01, length12), radius);
  TracePtr built;
  // A zero or negative radius, or a side of no length, gives a plain quad. Passing this test also
  // means both sides have a length, which the divisions below depend on.
  if (!(fillet >= MATH_SHORTEST)) {
    ERR_PASS(BuildTrace({corners[0], corners[1], corners[2], corners[3], corners[0]}, {0, 0, 0, 0, 0}, &built));
  } else {
    ERR_PASS(BuildRoundedQuad(corners, fillet, MathScale(side01, 1.0 / length01), MathScale(side12, 1.0 / length12),
                              &built));
  }
  ERR_PASS(HandOverInNode(&built, node));
  return 0;
}

int32_t TraceListNodeCreateLine(const POINT3_t* p0, const POINT3_t* p1, TRACELISTNODE_t** node, int32_t* status) {
  if (!node) ERR_RETURN(ERR_BAD_ARGUMENT);
  *node = nullptr;
  if (!p0 || !p1) ERR_RETURN(ERR_BAD_ARGUMENT);
  TracePtr built;
  // Unlike TraceCreateLine, this builds the two vertices even when the points coincide, so success
  // here means there is a node.
  ERR_PASS(BuildTrace({*p0, *p1}, {0, 0}, &built));
  ERR_PASS(HandOverInNode(&built, node));
  if (status) *status = 0;
  return 0;
}

int32_t TraceListNodeCreatePoint(const POINT3_t* point, TRACELISTNODE_t** node, int32_t* status) {
  if (!node) ERR_RETURN(ERR_BAD_ARGUMENT);
  *node = nullptr;
  // Here the status pointer is required, whereas the other node builders accept null for it.
  if (!point || !status) ERR_RETURN(ERR_BAD_ARGUMENT);
  TracePtr built;
  ERR_PASS(BuildTrace({*point}, {0}, &built));
  ERR_PASS(HandOverInNode(&built, node));
  *status = 0;
  return 0;
}

int32_t TraceListNodeCreateFromPoints(int32_t close, const double* z, const ARRAY_t* points, TRACELISTNODE_t** node,
                                      int32_t* status) {
  if (!node) ERR_RETURN(ERR_BAD_ARGUMENT);
  *node = nullptr;
  // The element size is used as the stride, so larger records are accepted as long as each begins
  // with a POINT3_t. An empty array may have null data and gives a node whose trace has no
  // vertices.
  if (!points || points->elementSize < static_cast<int32_t>(sizeof(POINT3_t)) ||
      (points->count > 0 && points->data == nullptr)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  auto pointAt = [&](int32_t i) {
    POINT3_t p{};
    // The offset is computed in 64 bits, since index times element size can exceed int32, and
    // copying the bytes puts no alignment demand on the records.
    std::memcpy(&p, static_cast<const char*>(points->data) + int64_t{i} * points->elementSize, sizeof p);
    if (z) p.z = *z;
    return p;
  };
  TracePtr built;
  ERR_PASS(CreateTrace(&built));
  for (int32_t i = 0; i < points->count; ++i) ERR_PASS(AddVertex(&built, pointAt(i)));
  if (close && points->count > 0) {
    const POINT3_t first = pointAt(0);
    // The first point is appended only when the last one differs from it in XY, so an already
    // closed array gets no second closing vertex. A single point is its own last point and stays
    // alone. Repeated points elsewhere in the array are kept.
    if (DifferInXY(first, pointAt(points->count - 1))) ERR_PASS(AddVertex(&built, first));
  }
  ERR_PASS(HandOverInNode(&built, node));
  if (status) *status = 0;
  return 0;
}

// ---- Helices and spirals ---------------------------------------------------

int32_t TraceCreateHelix(double tolerance, int32_t turns, double pitch, double radius, const POINT3_t* centre,
                         int32_t counterClockwise, TRACE_t** trace) {
  if (!centre || !trace) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double sense = counterClockwise ? 1.0 : -1.0;
  TracePtr built;
  ERR_PASS(CreateTrace(&built));
  double height = 0.0;
  for (int32_t turn = 0; turn < turns; ++turn) {
    int32_t count = 0;
    ERR_PASS(VerticesPerTurn(tolerance, radius, &count));
    // Every turn starts again at angle 0, so the turns lie on one another in plan.
    double angle = 0.0;
    for (int32_t j = 0; j < count; ++j) {
      ERR_PASS(AddVertex(
          &built, {centre->x + radius * std::cos(angle), centre->y + radius * std::sin(angle), centre->z + height}));
      // Angle and height advance together, by a full turn and one pitch over count steps. With
      // pitch 3 and count 32 each vertex rises 0.09375, and the next turn begins at height 3. The
      // last turn therefore ends one step short of its full angle and height.
      angle += sense * MATH_TWO_PI / count;
      height += pitch / count;
    }
  }
  HandOver(&built, trace);
  return 0;
}

int32_t TraceCreateSpiral(double tolerance, int32_t turns, double startRadius, double radiusStep,
                          const POINT3_t* centre, double z, int32_t counterClockwise, TRACE_t** trace) {
  // The negated test turns away a NaN start radius as well as a negative one.
  if (!centre || !trace || !(startRadius >= 0.0)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double sense = counterClockwise ? 1.0 : -1.0;
  const POINT3_t middle{centre->x, centre->y, z};
  TracePtr built;
  ERR_PASS(CreateTrace(&built));
  double radius = startRadius, lastRadius = 0.0;
  for (int32_t turn = 0; turn < turns; ++turn) {
    int32_t count = 0;
    // The count is worked out afresh from the radius at the start of each turn, so an inward
    // spiral gets fewer vertices as it tightens, until the coarse step takes over.
    ERR_PASS(VerticesPerTurn(tolerance, radius, &count));
    double angle = 0.0;
    for (int32_t j = 0; j < count; ++j) {
      // A radius step that would carry the spiral past the centre ends it
      // there instead of winding a mirrored spiral out again.
      if (radius < 0.0) {
        // The centre is added only when the last vertex was not already on it. With tolerance
        // 0.01, start radius 1 and radius step 1, the first turn has 32 vertices and brings the
        // radius to 0; the second turn puts one vertex on the centre, and the next radius is
        // negative, so the spiral ends without repeating it.
        if (lastRadius > 0.0) ERR_PASS(AddVertex(&built, middle));
        HandOver(&built, trace);
        return 0;
      }
      ERR_PASS(AddVertex(&built, {centre->x + radius * std::cos(angle), centre->y + radius * std::sin(angle), z}));
      lastRadius = radius;
      angle += sense * MATH_TWO_PI / count;
      // A positive step winds inwards and a negative one outwards, changing the radius by
      // radiusStep over a whole turn.
      radius -= radiusStep / count;
    }
  }
  HandOver(&built, trace);
  return 0;
}

// ---- Point rotation --------------------------------------------------------

void TracePointRotateAboutAxis(POINT3_t* point, const POINT3_t* axis, double angle) {
  if (!point || !axis) return;
  // Returning early for no turn or a full one keeps the point's coordinates exactly as they were,
  // free of rounding from the sums below.
  if (MathEqual(angle, 0.0) || MathEqual(angle, MATH_TWO_PI)) return;
  const double axisLength = MathLength(*axis);
  if (axisLength <= EPS_ZERO) return;
  const POINT3_t u = MathScale(*axis, 1.0 / axisLength);
  // The axis runs through the origin. The point is split into a part along the axis, which stays,
  // and a radial part, which turns by the right-hand rule with the angle in radians. Axis (0,0,2),
  // point (1,0,5) and a quarter turn give along 5 and radial (1,0,0), and the result is (0,1,5).
  const double along = MathDot(*point, u);
  const POINT3_t radial = Vec3AddScaled(*point, -along, u);
  // A point on the axis has no radial part to turn and is left as it is.
  if (MathLength(radial) <= EPS_ZERO) return;
  POINT3_t turned = MathScale(u, along);
  turned = Vec3AddScaled(turned, std::cos(angle), radial);
  *point = Vec3AddScaled(turned, std::sin(angle), MathCross(u, radial));
}
