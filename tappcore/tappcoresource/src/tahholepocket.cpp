/*
 * Builds the tool moves that open a round hole: a helix down to a level, a spiral or straight line
 * out to the wall, an optional full circle, then lines back and on to the next level. Each move is
 * a trace appended to the ring of the node's pass group, so the order of calls is the order of the
 * moves, and later steps read the first or last entry of that ring to find where to join. End
 * points travel between the steps through in/out parameters. Pocketing walks a circular level list
 * and reuses the helix circle and spiral points between levels; profiling makes one helix and one
 * circle.
 */
#include "tahholepocket.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "alloc.h"
#include "array.h"
#include "clsmotion.h"
#include "error.h"
#include "matrix.h"
#include "ring.h"
#include "tahcutpattern.h"
#include "tracebuild.h"
#include "tracejoin.h"
#include "tracemeasure.h"
#include "tracepolyline.h"
#include "traceround.h"
#include "tracetransform.h"
#include "vec3.h"

namespace {

// Motion codes of the hole moves.
constexpr int32_t kHelixCode = CLS_MOTION_DEPARTURE;         // 118
// The codes become the tags of the list nodes and tell helix, spiral and approach moves apart;
// lines, circles and arcs are appended with tag 0.
constexpr int32_t kSpiralCode = CLS_MOTION_DEPARTURE_119;    // 119
constexpr int32_t kApproachCode = CLS_MOTION_APPROACH_105;   // 105
// Points closer than this (XY or 3D as said) are one point.
constexpr double kSamePoint = 1e-6;
// Bound for values that count as zero: the start angle, the pitch, and the XY length of a line or
// chord.
constexpr double kTiny = 1e-14;
constexpr double kDegree = 0.017453292519943295;

POINT3_t Up() { return {0.0, 0.0, 1.0}; }

bool Finite(double value) { return std::isfinite(value); }

// The node's pass group, made (zeroed, self-linked) when missing.
int32_t EnsureGroup(TRACENEST_t* node, TRACEGROUP_t** group) {
  if (node->passGroups == nullptr) {
    // Linked to itself, the single group is already a valid ring of one; the zeroed traces pointer
    // means that no moves are held yet.
    auto* made = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
    if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
    made->next = made;
    made->prev = made;
    node->passGroups = made;
  }
  *group = node->passGroups;
  return 0;
}

// Appends the held trace as a node of the given code to the node's group.
int32_t AppendMove(TracePtr* trace, int32_t code, TRACENEST_t* node) {
  TRACEGROUP_t* group = nullptr;
  ERR_PASS(EnsureGroup(node, &group));
  TRACELISTNODE_t* listNode = nullptr;
  // The holder gives the trace up only after the list node exists, so a failure here leaves it
  // with the caller's holder, which frees it.
  ERR_PASS(TraceListNodeCreate(trace->get(), &listNode));
  (void)trace->release();
  listNode->tag = code;
  BsListAppend(listNode, &group->traces);
  return 0;
}

// The trace of the last move of the node's group, null when there is none.
TRACELISTNODE_t* LastMove(const TRACENEST_t* node) {
  if (node == nullptr || node->passGroups == nullptr || node->passGroups->traces == nullptr) return nullptr;
  // The traces form a ring whose head is the first move, so the entry before the head is the last
  // one.
  return BsListPrev(node->passGroups->traces);
}

TRACELISTNODE_t* FirstMove(const TRACENEST_t* node) {
  if (node == nullptr || node->passGroups == nullptr) return nullptr;
  return node->passGroups->traces;
}

// Mode 0 gives the start of the move and mode 1 its end. A missing move is an error here, so
// callers test for null first.
int32_t MoveEnd(const TRACELISTNODE_t* move, int32_t mode, POINT3_t* point) {
  if (move == nullptr || move->trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(TraceGetEnds(mode, move->trace, point, nullptr));
  return 0;
}

int32_t AppendPointAt(const POINT3_t& point, double z, TRACE_t** trace) {
  const POINT3_t at{point.x, point.y, z};
  ERR_PASS(TraceAppendPoint(&at, trace));
  return 0;
}

// The helix circle at the level, turned by the start angle.
int32_t HelixCircle(double tol, int32_t direction, const POINT3_t& centre, double radius, double startAngleDeg,
                    TracePtr* circle) {
  ARRAY_t* made = nullptr;
  ERR_PASS(TahCirclePoints(direction, &centre, radius, tol, &made));
  ArrayPtr points(made);
  // A start angle within 1e-14 radians of 0 becomes exactly 0, and the rotation below is then
  // skipped, leaving the circle's points bit for bit as they were made.
  double angle = startAngleDeg * kDegree;
  if (std::fabs(angle) <= kTiny) angle = 0.0;
  const POINT3_t axis = Up();
  const int32_t count = ArrayGetCount(made);
  TRACE_t* trace = nullptr;
  if (count > 0) ERR_PASS(RingCreateReserved(sizeof(TRACEVERTEX_t), count, &trace));
  for (int32_t i = 0; i < count; ++i) {
    POINT3_t p = static_cast<const POINT3_t*>(made->data)[i];
    // The substitution comes before the rotation: the last point then goes through the same
    // arithmetic as the first and ends on the same bits.
    if (i == count - 1) p = static_cast<const POINT3_t*>(made->data)[0];  // bit-exact closure
    if (angle != 0.0) MathRotatePointAboutLine(&p, &centre, &axis, angle, &p);
    const int32_t rc = TraceAppendPoint(&p, &trace);
    if (rc < 0) {
      RingFree(&trace);
      ERR_RETURN(rc);
    }
  }
  circle->reset(trace);
  return 0;
}

}  // namespace

// Gives the pitch of a helix; *pitch is read as input when pitchGiven is not 0. Otherwise it is
// the drop over one circumference at the ramp angle: radius 5 at 3 degrees gives 31.416 x 0.0524,
// about 1.646.
void TahHoleHelixPitch(int32_t wholeTurns, int32_t pitchGiven, double radius, double rampAngleDeg, double depth,
                       double* pitch) {
  if (pitch == nullptr) return;
  if (pitchGiven == 0) *pitch = 2.0 * std::numbers::pi * radius * std::tan(rampAngleDeg * std::numbers::pi / 180.0);
  // Whole turns round the count up, so the fitted pitch does not exceed the wanted one: depth 10
  // with pitch 3 gives 4 turns of 2.5. A pitch deeper than the depth, or below 1e-6, becomes one
  // turn over the whole depth. HelixDown rounds to the nearest count instead.
  if (wholeTurns != 0) {
    if (*pitch > depth || *pitch < kSamePoint) {
      *pitch = depth;
    } else {
      *pitch = depth / std::max(1.0, std::ceil(depth / *pitch));
    }
  }
}

namespace {

// TahHoleHelixDown with the helix circle kept in *circle: built on the first
// call, only moved to the level on later ones (the same circle each level of
// a hole, the same XY bits as built anew).
int32_t HelixDown(double tol, double levelZ, int32_t direction, double startAngleDeg, const POINT3_t* top,
                  int32_t turnMode, int32_t pitchGiven, double helixRadius, double* pitch, double rampAngleDeg,
                  POINT3_t* helixStart, POINT3_t* helixEnd, TRACENEST_t* node, TracePtr* circle) {
  if (top == nullptr || pitch == nullptr || helixStart == nullptr || helixEnd == nullptr || node == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  *helixStart = *top;
  *helixEnd = *top;
  // A radius of 0 has no circle to follow (and the direction B - P of the
  // pocketing would be undefined).
  if (!(helixRadius > kSamePoint) || !Finite(helixRadius)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The helix falls from top->z to levelZ, so the depth is positive when the level lies below the
  // top.
  const double depth = top->z - levelZ;
  const double circumference = 2.0 * std::numbers::pi * helixRadius;
  double h = pitchGiven == 0 ? circumference * std::tan(rampAngleDeg * kDegree) : *pitch;
  // A ramp angle of 0 gives an infinite turn count, its truncation undefined.
  if (!(h > kTiny) || !Finite(h) || !Finite(depth)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // With no depth to ramp through, no move is added and *pitch stays as it came in; both helix
  // points remain at the top, from which the caller carries on.
  if (!(depth > kSamePoint)) return 0;
  const double turns = depth / h;
  // Bounds the count before it is cast to int32_t, where too large a value would be undefined.
  if (!(turns < 1e6)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double rounded = std::trunc(turns + 0.5);
  int32_t count = static_cast<int32_t>(rounded);
  // Unless the pitch is to be kept, it is fitted to the nearest whole number of turns, at least
  // one: depth 10 with pitch 3 is 3.33 turns, so 3 turns of 3.333. The fitted pitch can thus be
  // steeper than the one asked for. A kept pitch stays 3 and the helix ends part way round, unless
  // the turns were whole within 1e-6 anyway.
  if (std::fabs(turns - rounded) <= kSamePoint || turnMode != TAHHELIX_KEEP_PITCH) {
    count = std::max(count, 1);
    h = depth / count;
  }
  *pitch = h;
  const POINT3_t centre{top->x, top->y, levelZ};
  if (*circle == nullptr) {
    ERR_PASS(HelixCircle(tol, direction, centre, helixRadius, startAngleDeg, circle));
  } else {
    // The circle is not rebuilt, so a caller that passes it again must keep centre XY, radius,
    // tolerance, direction and start angle unchanged.
    TraceSetZ(levelZ, circle->get());
  }
  // The slope follows from the final pitch, not from the given ramp angle, because the fitting
  // above may have changed it. A drop divided by the sine of this slope is the length of path that
  // covers the drop.
  const double slope = std::atan2(h, circumference);
  POINT3_t circleStart{};
  ERR_PASS(TraceGetEnds(0, circle->get(), &circleStart, nullptr));
  // One trace for each turn: turn i starts at top->z - i x h and its circle lies at the foot of
  // that turn, h lower. The start of the first turn and the end of the last become the helix ends.
  if (turnMode == TAHHELIX_TURN_MOVES) {
    for (int32_t i = 0; i < count; ++i) {
      const double turnTop = top->z - i * h;
      TraceSetZ(turnTop - h, circle->get());
      circleStart.z = turnTop - h;
      TRACE_t* made = nullptr;
      ERR_PASS(TahRampAlongTrace(tol, turnTop, &circleStart, circle->get(), 1, h / std::sin(slope), slope, &made));
      TracePtr ramp(made);
      if (made == nullptr || made->first == nullptr) continue;
      // The turn closes exactly over its start.
      TRACEVERTEX_t* first = TraceNodeVertex(made->first);
      TRACEVERTEX_t* last = TraceNodeVertex(BsListPrev(made->first));
      last->x = first->x;
      last->y = first->y;
      if (i == 0) *helixStart = TraceVertexPoint(first);
      *helixEnd = TraceVertexPoint(last);
      ERR_PASS(AppendMove(&ramp, kHelixCode, node));
    }
  } else {
    TRACE_t* made = nullptr;
    // One trace for the whole depth: the ramp length is the full drop over the sine, several times
    // round the circle when the depth exceeds the pitch.
    ERR_PASS(TahRampAlongTrace(tol, top->z, &circleStart, circle->get(), 1, depth / std::sin(slope), slope, &made));
    TracePtr ramp(made);
    if (made != nullptr && made->first != nullptr) {
      *helixStart = TraceVertexPoint(TraceNodeVertex(made->first));
      *helixEnd = TraceVertexPoint(TraceNodeVertex(BsListPrev(made->first)));
      ERR_PASS(AppendMove(&ramp, kHelixCode, node));
    }
  }
  TRACEGROUP_t* group = nullptr;
  // Makes sure the node has a pass group even when no ramp was produced; the return for a missing
  // depth comes earlier and does not do this.
  ERR_PASS(EnsureGroup(node, &group));
  return 0;
}

}  // namespace

int32_t TahHoleHelixDown(double tol, double levelZ, int32_t direction, double startAngleDeg, const POINT3_t* top,
                         int32_t turnMode, int32_t pitchGiven, double helixRadius, double* pitch,
                         double rampAngleDeg, POINT3_t* helixStart, POINT3_t* helixEnd, TRACENEST_t* node) {
  // A single call has no later level to share with, so the circle lives only as long as this call.
  TracePtr circle;
  return HelixDown(tol, levelZ, direction, startAngleDeg, top, turnMode, pitchGiven, helixRadius, pitch,
                   rampAngleDeg, helixStart, helixEnd, node, &circle);
}

namespace {

// The points of a spiral's turns (their XY; the level gives z) and the
// radius reached, with what they were made from: a spiral of the same
// inputs relative to its centre (the next level of a hole) takes them again.
struct SpiralTurns {
  // False until the first Keep, so an empty record fits no spiral.
  bool made = false;
  double centreX = 0.0, centreY = 0.0, startX = 0.0, startY = 0.0, startDz = 0.0;
  double outer = 0.0, step = 0.0, tol = 0.0;
  int32_t direction = 0;
  std::vector<POINT3_t> points;
  // Radius at which the walk stopped; the closing arc takes it for its middle point.
  double g = 0.0;

  // The comparison is exact, with no tolerance, since a reused spiral must equal a new one. The
  // points hold absolute XY, so the centre has to match too. The height of start over centre
  // counts because the walk takes its first radius as a 3D distance; the level itself does not, as
  // z is filled in later.
  bool Fits(const POINT3_t& centre, const POINT3_t& start, double outerRadius, double stepOver, double tolerance,
            int32_t sense) const {
    return made && centre.x == centreX && centre.y == centreY && start.x == startX && start.y == startY &&
           start.z - centre.z == startDz && outerRadius == outer && stepOver == step && tolerance == tol &&
           sense == direction;
  }
  // Records only the inputs; the points and g come from WalkSpiralTurns, which must have run with
  // the same values just before. The step to pass is the one given by the caller, before it is
  // limited.
  void Keep(const POINT3_t& centre, const POINT3_t& start, double outerRadius, double stepOver, double tolerance,
            int32_t sense) {
    made = true;
    centreX = centre.x;
    centreY = centre.y;
    startX = start.x;
    startY = start.y;
    startDz = start.z - centre.z;
    outer = outerRadius;
    step = stepOver;
    tol = tolerance;
    direction = sense;
  }
};

// Writes a vertex at the point into the node's unset buffer, every other
// byte zero as in a zeroed node.
void WriteVertex(const POINT3_t& point, RINGNODE_t* node) {
  TRACEVERTEX_t vertex;
  std::memset(&vertex, 0, sizeof vertex);
  TraceVertexSetPoint(&vertex, point);
  std::memcpy(TraceNodeVertex(node), &vertex, sizeof vertex);
}

// The turns of the spiral from start out to the outer radius, at most one
// point per position (XY), stopping at the outer point.
void WalkSpiralTurns(double tol, double turns, double gain, double sense, double a, const POINT3_t& centre,
                     const POINT3_t& start, double outer, const POINT3_t& outerPoint, SpiralTurns* walk) {
  walk->points.clear();
  POINT3_t last = start;
  double g = MathDistance(centre, start);
  bool done = false;
  // Each pass is one full turn with its own angular step, chosen from the radius at which the turn
  // begins.
  for (int32_t turn = 0; turn < static_cast<int32_t>(turns) && !done; ++turn) {
    // The angular step is 2 x sqrt(tol / g), finer as the radius grows: tol 0.01 at radius 4 gives
    // 0.1. At a radius within the tolerance, where the formula would grow large or divide by 0, a
    // fixed step is used.
    const double p = g > tol ? 2.0 * std::sqrt(tol * g) / g : 0.3141592653589793;
    // One more than the whole steps in a circle, so that k equal steps close the turn with none
    // above p: p = 0.1 gives 62 + 1 = 63 steps.
    const int32_t k = 1 - static_cast<int32_t>(std::trunc(-2.0 * std::numbers::pi / p));
    const double delta = 2.0 * std::numbers::pi / k;
    for (int32_t j = 0; j < k; ++j) {
      bool lastPoint = false;
      // The radius is held at the outer one and the walk ends after this point, so no point passes
      // the wall by rounding.
      if (g > outer) {
        g = outer;
        lastPoint = true;
      }
      const POINT3_t point{centre.x + g * std::cos(a), centre.y + g * std::sin(a), 0.0};
      // Points that fall on the one before are left out, the start included, so the trace gets no
      // zero-length pieces in XY.
      if (Vec3DistanceXY(point, last) > kSamePoint) {
        walk->points.push_back(point);
        last = point;
      }
      if (Vec3DistanceXY(point, outerPoint) <= kSamePoint || lastPoint) {
        done = true;
        break;
      }
      a += sense * delta;
      // The radius grows by gain over one turn, in k even parts, which makes the path a spiral and
      // not a set of circles.
      g += gain / k;
    }
  }
  walk->g = g;
}

int32_t SpiralPasses(double tol, double levelZ, double step, int32_t direction, const POINT3_t* centre,
                     const POINT3_t* start, POINT3_t* end, TRACENEST_t* node, SpiralTurns* walk) {
  if (centre == nullptr || start == nullptr || end == nullptr || node == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Either would make the turn or step counts infinite.
  if (!(step > 0.0) || !Finite(step) || !(tol > 0.0) || !Finite(tol)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double inner = Vec3DistanceXY(*centre, *start);
  const double outer = Vec3DistanceXY(*centre, *end);
  // Nothing to widen when the start is already at or beyond the end's radius: no move is added and
  // *end keeps the caller's value.
  if (std::fabs(inner - outer) <= kSamePoint || inner >= outer) return 0;
  const double givenStep = step;
  // A step as large as the outer radius counts as that radius: from the centre this gives two
  // turns, from further out one.
  if (step > outer - kSamePoint) step = outer;
  // One turn more than the whole steps that fit keeps the gain below the step: from radius 2 to 10
  // with step 3 there are 3 turns of 2.667; from 1 to 10, where 3 steps fit exactly, 4 turns of
  // 2.25.
  const double turns = std::trunc((outer - inner) / step) + 1.0;
  if (!(turns < 1e6)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double gain = (outer - inner) / turns;
  const double sense = direction != 0 ? -1.0 : 1.0;
  const POINT3_t wanted = *end;
  double a = 0.0;
  POINT3_t outerPoint = wanted;
  POINT3_t toStart = MathSub(*start, *centre);
  // The spiral starts at the angle of start and, after whole turns, ends on the same ray;
  // outerPoint is where that ray meets the outer radius. A start on the centre has no direction,
  // so the angle stays 0 and the wanted end serves as outer point.
  if (MathDistance(*centre, *start) > kSamePoint && MathNormalize(&toStart) == 0) {
    const POINT3_t xAxis{1.0, 0.0, 0.0};
    const POINT3_t zAxis = Up();
    if (MathAngleBetweenVectors(&xAxis, &toStart, &zAxis, &a) < 0) a = 0.0;
    outerPoint = MathAdd(*centre, MathScale(toStart, outer));
  }
  // On a later level with the same inputs the walk is skipped and the kept XY points are written
  // again at the new height.
  if (!walk->Fits(*centre, *start, outer, givenStep, tol, direction)) {
    WalkSpiralTurns(tol, turns, gain, sense, a, *centre, *start, outer, outerPoint, walk);
    walk->Keep(*centre, *start, outer, givenStep, tol, direction);
  }
  const double g = walk->g;
  // The start and the turns' points written whole into the nodes of a ring
  // made at once (no zero fill first); the closing point or arc grows it in
  // blocks.
  TRACE_t* built = nullptr;
  // One node for the start and one for each kept point. The nodes come unset, so the loop below
  // has to write every one of them.
  ERR_PASS(RingCreateUnset(sizeof(TRACEVERTEX_t), static_cast<int32_t>(walk->points.size()) + 1, &built));
  TracePtr spiral(built);
  built->blockNodes = 2;
  RINGNODE_t* at = built->first;
  WriteVertex(*start, at);
  POINT3_t last = *start;
  for (const POINT3_t& point : walk->points) {
    last = {point.x, point.y, levelZ};
    at = BsListNext(at);
    WriteVertex(last, at);
  }
  *end = *start;
  const POINT3_t outerAtLevel{outerPoint.x, outerPoint.y, levelZ};
  // The appends below take the address of the trace pointer, so it is held raw meanwhile. Errors
  // are collected in rc and passed on only after the holder has taken the trace back; an early
  // return in between would leak it.
  built = spiral.release();
  int32_t rc = 0;
  // The wanted end lies on the ray of the start, so no arc is needed; the outer point is added
  // only if the walk stopped more than the tolerance short of it.
  if (Vec3DistanceXY(wanted, outerPoint) <= kSamePoint) {
    if (MathDistance(last, wanted) > tol) rc = TraceAppendPoint(&outerAtLevel, &built);
  } else if (MathDistance(last, wanted) <= tol) {
    rc = TraceAppendPoint(&outerAtLevel, &built);
  } else {
    // An arc round the centre from the outer point to the wanted end.
    const POINT3_t xAxis{1.0, 0.0, 0.0};
    // Measuring about a normal that points down for the reversed sense makes both angles grow in
    // the direction of travel, so one formula serves both senses.
    const POINT3_t normal{0.0, 0.0, sense};
    double a1 = 0.0, a2 = 0.0;
    const POINT3_t toEnd = MathSub(wanted, *centre);
    const POINT3_t toOuter = MathSub(outerPoint, *centre);
    (void)MathAngleBetweenVectors(&xAxis, &toEnd, &normal, &a1);  // a degenerate vector leaves angle 0
    (void)MathAngleBetweenVectors(&xAxis, &toOuter, &normal, &a2);
    // The middle of the way from the outer point on in the spiral's sense
    // (the mean of the two angles, taken across a wrap of 2 pi too).
    const double sweep = std::fmod(a1 - a2 + 4.0 * std::numbers::pi, 2.0 * std::numbers::pi);
    POINT3_t turned{};
    MathRotatePointAboutAxis(&xAxis, &normal, a2 + 0.5 * sweep, &turned);
    const POINT3_t mid{centre->x + g * turned.x, centre->y + g * turned.y, levelZ};
    const POINT3_t endAtLevel{wanted.x, wanted.y, levelZ};
    TRACE_t* arc = nullptr;
    rc = TraceCreateArc(&outerAtLevel, &mid, &endAtLevel, &arc);
    TracePtr arcHolder(arc);
    TRACE_t* polyline = nullptr;
    if (rc == 0) rc = TraceToPolyline(tol, arc, &polyline);
    TracePtr polylineHolder(polyline);
    if (rc == 0 && polyline != nullptr) {
      TraceSetZ(levelZ, polyline);
      TRACE_t* moved = polylineHolder.release();
      rc = TraceAppend(&moved, &built);
      // Whatever the append leaves in moved goes back to the holder, which frees it.
      polylineHolder.reset(moved);
    }
  }
  spiral.reset(built);
  ERR_PASS(rc);
  if (spiral == nullptr || spiral->first == nullptr) return 0;
  *end = TraceVertexPoint(TraceNodeVertex(BsListPrev(spiral->first)));
  ERR_PASS(AppendMove(&spiral, kSpiralCode, node));
  return 0;
}

}  // namespace

int32_t TahHoleSpiralPasses(double tol, double levelZ, double step, int32_t direction, const POINT3_t* centre,
                            const POINT3_t* start, POINT3_t* end, TRACENEST_t* node) {
  SpiralTurns walk;
  return SpiralPasses(tol, levelZ, step, direction, centre, start, end, node, &walk);
}

// Appends a straight move with tag 0. The length is tested in XY only, so a purely vertical move
// adds nothing and still returns 0; the approach in TahHolePocketing is built by hand for that
// reason.
int32_t TahHoleAppendLine(const POINT3_t* from, const POINT3_t* to, TRACENEST_t* node) {
  if (from == nullptr || to == nullptr || node == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (Vec3DistanceXY(*from, *to) <= kTiny) return 0;
  TRACE_t* line = nullptr;
  ERR_PASS(TraceAppendPoint(from, &line));
  TracePtr holder(line);
  ERR_PASS(TraceAppendPoint(to, &line));
  ERR_PASS(AppendMove(&holder, 0, node));
  return 0;
}

// Appends a full circle that begins at *start and writes the circle's end back to *start. The
// radius is a 3D distance, so start must lie at the centre's height to get the XY radius; a radius
// up to 1e-6 adds nothing and leaves *start alone.
int32_t TahHoleFullCircle(int32_t direction, const POINT3_t* centre, POINT3_t* start, TRACENEST_t* node) {
  if (centre == nullptr || start == nullptr || node == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double radius = MathDistance(*centre, *start);
  if (radius <= kSamePoint) return 0;
  const POINT3_t towards = MathSub(*start, *centre);
  const POINT3_t normal = Up();
  TRACE_t* circle = nullptr;
  ERR_PASS(TraceCreateCircle(centre, radius, &towards, &normal, &circle));
  TracePtr holder(circle);
  if (direction != 0) RingReverse(circle);
  ERR_PASS(TraceGetEnds(1, circle, start, nullptr));
  ERR_PASS(AppendMove(&holder, 0, node));
  return 0;
}

// Appends a half circle over the chord. Its middle point is the chord's midpoint moved square to
// the chord by half its length: from (2, 0) to (0, 0) it is (1, 1) for side 0 and (1, -1)
// otherwise.
int32_t TahHoleSemicircle(const POINT3_t* from, const POINT3_t* to, int32_t side, TRACENEST_t* node) {
  if (from == nullptr || to == nullptr || node == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double dx = from->x - to->x, dy = from->y - to->y;
  const double s = side != 0 ? -1.0 : 1.0;
  const POINT3_t mid{0.5 * (from->x + to->x) + s * -dy * 0.5, 0.5 * (from->y + to->y) + s * dx * 0.5,
                     0.5 * (from->z + to->z)};
  TRACE_t* arc = nullptr;
  ERR_PASS(TraceCreateArc(from, &mid, to, &arc));
  TracePtr holder(arc);
  ERR_PASS(AppendMove(&holder, 0, node));
  return 0;
}

// Appends an arc through a third point, found where the line from the centre through the chord's
// midpoint meets the circle. For centre (0, 0), from (5, 0) and to (0, 5) that is (3.54, 3.54);
// the long way takes the opposite point, (-3.54, -3.54).
int32_t TahHoleArc(const POINT3_t* centre, const POINT3_t* from, const POINT3_t* to, int32_t longWay,
                   TRACENEST_t* node) {
  if (centre == nullptr || from == nullptr || to == nullptr || node == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (Vec3DistanceXY(*from, *to) <= kTiny) return 0;
  const double radius = MathDistance(*centre, *from);
  const POINT3_t mid = MathScale(MathAdd(*from, *to), 0.5);
  POINT3_t direction{};
  // The two ends face each other across the centre and the midpoint gives no direction, so a
  // perpendicular to the radius at from is taken; longWay then chooses between the two halves.
  if (MathDistance(mid, *centre) <= kSamePoint) {
    direction = {from->y - centre->y, -(from->x - centre->x), 0.0};
  } else {
    direction = MathSub(mid, *centre);
  }
  if (MathNormalize(&direction) < 0) return 0;  // from lies on the centre: no arc
  if (longWay != 0) direction = MathScale(direction, -1.0);
  const POINT3_t interior = MathAdd(*centre, MathScale(direction, radius));
  TRACE_t* arc = nullptr;
  ERR_PASS(TraceCreateArc(from, &interior, to, &arc));
  TracePtr holder(arc);
  ERR_PASS(AppendMove(&holder, 0, node));
  return 0;
}

// Makes a half circle from the trace's end to the midpoint towards the target, then a quarter
// circle rising over the target. End (0, 0, 0), tangent +Y and target (4, 0, 0) give (1, 1, 0),
// (2, 0, 0), (3.41, 0, 0.59) and (4, 0, 2). The caller owns *lead, which stays null with code 0
// when the ends are too close.
int32_t TahHoleLeadOut(const TRACE_t* trace, const POINT3_t* target, TRACE_t** lead) {
  if (trace == nullptr || target == nullptr || lead == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *lead = nullptr;
  POINT3_t end{}, tangent{};
  ERR_PASS(TraceGetEnds(1, trace, &end, &tangent));
  const POINT3_t mid = MathScale(MathAdd(end, *target), 0.5);
  if (Vec3DistanceXY(end, mid) < kSamePoint) return 0;
  POINT3_t normal{-(target->y - end.y), target->x - end.x, 0.0};
  if (MathNormalize(&normal) < 0) return 0;
  // The half circle bulges to the side the trace is heading for, so the tool does not turn back on
  // itself as it leaves.
  if (MathDot(normal, tangent) < 0.0) normal = MathScale(normal, -1.0);
  const double radius = Vec3DistanceXY(*target, mid);
  const POINT3_t rise{mid.x, mid.y, mid.z + radius};
  const POINT3_t above{target->x, target->y, target->z + radius};
  const POINT3_t halfway = MathScale(MathAdd(end, mid), 0.5);
  const POINT3_t first = MathAdd(halfway, MathScale(normal, MathDistance(end, halfway)));
  POINT3_t towards = MathSub(MathScale(MathAdd(mid, above), 0.5), rise);
  if (MathNormalize(&towards) < 0) return 0;
  const POINT3_t second = MathAdd(rise, MathScale(towards, radius));
  const POINT3_t points[5] = {end, first, mid, second, above};
  TRACE_t* made = nullptr;
  for (const POINT3_t& point : points) {
    const int32_t rc = TraceAppendPoint(&point, &made);
    if (rc < 0) {
      RingFree(&made);
      ERR_RETURN(rc);
    }
  }
  // The second and the fourth of the five points are marked as arc interiors: points 1 to 3 and 3
  // to 5 then form two arcs that share the middle point.
  TraceNodeVertex(BsListNext(made->first))->flags = TRACEVTX_ARC_INTERIOR;
  TraceNodeVertex(BsListPrev(BsListPrev(made->first)))->flags = TRACEVTX_ARC_INTERIOR;
  *lead = made;
  return 0;
}

int32_t TahHoleSemicircleLeadOut(const POINT3_t* from, const POINT3_t* to, int32_t side, TRACENEST_t* node) {
  if (from == nullptr || to == nullptr || node == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Read before the append, since the semicircle becomes the last move and the lead-out has to
  // start from the move before it.
  TRACELISTNODE_t* before = LastMove(node);
  ERR_PASS(TahHoleSemicircle(from, to, side, node));
  TRACELISTNODE_t* made = LastMove(node);
  if (before == nullptr || made == nullptr || before == made || before->trace == nullptr) return 0;
  TRACE_t* lead = nullptr;
  ERR_PASS(TahHoleLeadOut(before->trace, to, &lead));
  if (lead == nullptr) return 0;
  // Only the trace is exchanged; the list node keeps its place and tag. Without an earlier move or
  // a lead the plain semicircle stays.
  RingFree(&made->trace);
  made->trace = lead;
  return 0;
}

// Appends a straight link and then replaces its trace by one rounded against the move before it
// and the first move of nextNode. The next node's moves must therefore exist already; without
// either neighbour the straight line remains.
int32_t TahHoleAppendRoundedLink(const POINT3_t* from, const POINT3_t* to, TRACENEST_t* node,
                                 TRACENEST_t* nextNode) {
  if (from == nullptr || to == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (node == nullptr || nextNode == nullptr) return 0;
  TRACELISTNODE_t* before = LastMove(node);
  ERR_PASS(TahHoleAppendLine(from, to, node));
  TRACELISTNODE_t* line = LastMove(node);
  TRACELISTNODE_t* next = FirstMove(nextNode);
  // The last move is unchanged when the line was too short to be added; going on would replace the
  // trace of the earlier move.
  if (before == nullptr || line == before || next == nullptr || next->trace == nullptr) return 0;
  TRACE_t* rounded = nullptr;
  ERR_PASS(TraceRoundLinkArc(DBL_MAX, before->trace, next->trace, line->trace, &rounded));
  if (rounded == nullptr) return 0;
  RingFree(&line->trace);
  line->trace = rounded;
  return 0;
}

int32_t TahHolePocketing(double tol, double step, const CUTPARAMS_t* cut, const ENGRETPARAMS_t* engret,
                         const POINT3_t* centre, double availableDiameter, double* pitch, ZLEVEL_t* levels) {
  if (levels == nullptr) return 0;
  if (cut == nullptr || engret == nullptr || centre == nullptr || pitch == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *pitch = engret->helixPitch;
  if (!(availableDiameter > 0.0) || !Finite(availableDiameter)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const int32_t direction = cut->cutDirection;
  const double reach = 0.5 * availableDiameter;
  POINT3_t top{};
  ZLEVEL_t* lastLevel = levels;
  // Made at the first level, taken again at the next ones.
  TracePtr helixCircle;
  SpiralTurns spiralTurns;
  // The level list is circular: the first level's prev is the last.
  ZLEVEL_t* level = levels;
  do {
    // The first helix starts at the approach height above the centre, each later one at the height
    // of the level before it.
    top = {centre->x, centre->y, level == levels ? centre->z + engret->approachHeight : level->prev->z};
    if (level->nest == nullptr) ERR_PASS(TraceNestCreate(nullptr, &level->nest));
    TRACENEST_t* node = level->nest;
    POINT3_t helixStart{}, helixEnd{};
    // pitch is both input and output: with a given pitch, the value fitted on one level is what
    // the next level starts from.
    ERR_PASS(HelixDown(tol, level->z, direction, 0.0, &top, engret->turnMode, engret->pitchMode,
                       0.5 * engret->helixDiameter, pitch, engret->rampAngle, &helixStart, &helixEnd, node,
                       &helixCircle));
    const POINT3_t levelCentre{top.x, top.y, level->z};
    const double helixReach = Vec3DistanceXY(top, helixEnd);
    POINT3_t outward{helixEnd.x - top.x, helixEnd.y - top.y, 0.0};
    // When no helix was made its end lies on the centre and has no direction, so the way out goes
    // along +X.
    if (MathNormalize(&outward) < 0) outward = {1.0, 0.0, 0.0};
    POINT3_t outerPoint = MathAdd(levelCentre, MathScale(outward, reach));
    const POINT3_t back = helixEnd;
    // A spiral is needed only where the hole is wider than the helix: diameter 20 with the helix
    // end 4 from the centre compares 20 with 8. Otherwise a line leads to the wall, and none is
    // added if the helix is already there.
    if (availableDiameter - kSamePoint > 2.0 * helixReach) {
      ERR_PASS(SpiralPasses(tol, level->z, step, direction, &levelCentre, &helixEnd, &outerPoint, node, &spiralTurns));
    } else {
      ERR_PASS(TahHoleAppendLine(&helixEnd, &outerPoint, node));
    }
    // outerPoint is updated by the circle, so the line back starts where the circle really ended.
    if (cut->holeContourOn != 0) ERR_PASS(TahHoleFullCircle(direction, &levelCentre, &outerPoint, node));
    // All levels but the last return to the end of their helix; the last one goes to the centre
    // after the loop.
    if (level->next != levels) ERR_PASS(TahHoleAppendLine(&outerPoint, &back, node));
    lastLevel = level;
    level = level->next;
  } while (level != levels);
  // Back to the centre at the last level.
  TRACELISTNODE_t* lastMove = LastMove(lastLevel->nest);
  if (lastMove != nullptr) {
    POINT3_t end{};
    ERR_PASS(MoveEnd(lastMove, 1, &end));
    const POINT3_t home{top.x, top.y, lastLevel->z};
    ERR_PASS(TahHoleAppendLine(&end, &home, lastLevel->nest));
  }
  // Level links, at the height of the level they leave.
  for (level = levels->next; level != levels; level = level->next) {
    TRACELISTNODE_t* previous = LastMove(level->prev->nest);
    TRACELISTNODE_t* first = FirstMove(level->nest);
    if (previous == nullptr || first == nullptr) continue;
    POINT3_t from{}, to{};
    ERR_PASS(MoveEnd(previous, 1, &from));
    ERR_PASS(MoveEnd(first, 0, &to));
    from.z = level->prev->z;
    to.z = level->prev->z;
    ERR_PASS(TahHoleAppendLine(&from, &to, level->prev->nest));
  }
  const double approach = engret->approachHeight;
  TRACELISTNODE_t* first = FirstMove(levels->nest);
  // A first move also proves that the pass group exists, which the prepend below relies on.
  if (approach > kSamePoint && first != nullptr) {
    POINT3_t start{};
    ERR_PASS(MoveEnd(first, 0, &start));
    // Measured from the start of the first move, which already lies at the approach height: with
    // the centre at z 0 and a height of 5, a helix starting at 5 gets a line from 10 down to 5.
    const POINT3_t above{start.x, start.y, start.z + approach};
    TRACE_t* line = nullptr;
    ERR_PASS(AppendPointAt(above, above.z, &line));
    TracePtr holder(line);
    ERR_PASS(AppendPointAt(start, start.z, &line));
    TRACELISTNODE_t* listNode = nullptr;
    ERR_PASS(TraceListNodeCreate(line, &listNode));
    (void)holder.release();
    listNode->tag = kApproachCode;
    // Prepending makes the approach the new head of the ring, so it comes last, after the first
    // move has been read for its start.
    BsListPrepend(listNode, &levels->nest->passGroups->traces);
  }
  return 0;
}

// Unlike the pocketing, this handles the one level passed in, starts the helix at the centre's own
// height without the approach height, and runs it on half the given diameter with no spiral.
int32_t TahHoleProfiling(double tol, const CUTPARAMS_t* cut, const ENGRETPARAMS_t* engret, const POINT3_t* centre,
                         double diameter, double* pitch, ZLEVEL_t* level) {
  if (level == nullptr) return 0;
  if (cut == nullptr || engret == nullptr || centre == nullptr || pitch == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *pitch = engret->helixPitch;
  if (level->nest == nullptr) ERR_PASS(TraceNestCreate(nullptr, &level->nest));
  POINT3_t helixStart{}, helixEnd{};
  ERR_PASS(TahHoleHelixDown(tol, level->z, cut->cutDirection, 0.0, centre, engret->turnMode, engret->pitchMode,
                            0.5 * diameter, pitch, engret->rampAngle, &helixStart, &helixEnd, level->nest));
  const POINT3_t levelCentre{centre->x, centre->y, level->z};
  // The helix is still descending on its last turn, so a full circle at the level's height follows
  // from the point where it ended.
  ERR_PASS(TahHoleFullCircle(cut->cutDirection, &levelCentre, &helixEnd, level->nest));
  return 0;
}
