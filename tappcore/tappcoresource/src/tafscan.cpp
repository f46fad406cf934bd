/*
 * Finds the curves along which a dropped tool changes from touching one surface to touching
 * another, and returns them as ordered traces. Scan lines fill an array of tool positions, the
 * classifiers turn neighbouring positions into crossing records, and the s-buffer tracer chains
 * the records into traces, which are then joined, oriented, refined and put in order. One
 * TAFSCANCTX_t carries the positions, projector and crossings; a probe empties the positions
 * before it drops, so results must be copied out before the next one. The last sections re-seat
 * tip traces on a height buffer, group traces across Z levels and fill gaps in one-sided traces.
 */
#include "tafscan.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>
#include <vector>

#include "cv.h"
#include "cvx.h"
#include "dbgdraw.h"
#include "error.h"
#include "gbufftrace.h"
#include "geom.h"
#include "mesh.h"
#include "mtoolquery.h"
#include "proj.h"
#include "ray.h"
#include "sbuff.h"
#include "sbufftrace.h"
#include "taf.h"
#include "taftrace.h"
#include "traceclean.h"
#include "tracecross.h"
#include "traceloops.h"
#include "tpos.h"
#include "tposcont.h"
#include "traceclosest.h"
#include "tracegraph.h"
#include "tracejoin.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "traceseg.h"
#include "tracetransform.h"
#include "vec3.h"

namespace {

// Classification.
constexpr int32_t kDeleted = -1;          // flags of a record marked for deletion
constexpr double kPairSpanFactor = 0.75;  // query points of a ball pair lie within this many t in XY
constexpr double kValleyTurn = 1e-6;      // (B x F) . n below its negative: a valley
constexpr double kFlatStep = 0.001;       // flat levels farther apart in Z form a step
constexpr double kStraightFactor = 0.1;   // within this many t of the chord the path runs straight
constexpr double kSidesSameDot = 0.8;     // side normals agreeing above this are one surface
// Joining.
constexpr double kSideAgreeDot = 0.985;   // side normals of one boundary side
constexpr double kParallelDot = 0.9;      // TafSidesParallel
// Steps of one extension attempt. A fine attempt from a cell of 1 covers 0.5 in ten steps of 0.05;
// the second attempt divides the step by 5.
constexpr int32_t kExtensionSteps = 10;
// Reach, in cells, within which another trace near an end earns that end a second extension
// attempt.
constexpr double kNearTraceCells = 1.5;
// Refinement.
constexpr double kTurnLimit = 0.1658062789394613;  // 9.5 degrees
// Two segments count as crossing when both parameters lie strictly between this and kTwistHigh, so
// quadrilaterals that merely touch at a corner point are taken as twisted.
constexpr double kTwistLow = 9.999999999999999e-05;
constexpr double kTwistHigh = 0.9999;
// Each move shifts the midpoint by a twentieth of the tolerance, so the moves together carry it at
// most one tolerance.
constexpr int32_t kTwistMoves = 20;
// Counted per original segment: the refinement restarts the count at each vertex the trace had
// when it came in.
constexpr int32_t kPairInsertLimit = 20;
// Scan lines: a contact jumping between faces within half a degree of each
// other crosses the facets of one smooth surface; the tip path turns far
// less there than the crossing filter takes for straight, so the jump is
// not refined (path3axisvalley_bench: most of the scan's drops).
constexpr double kFacetDot = 0.99996192306417;  // cos 0.5 degree
// Fine scan lines: normals this far apart or farther are not one surface
// (TafSurfacesMeet's same-surface dot, about 8 degrees).
constexpr double kRidgeTurnDot = 0.99;

const TOOLPOS_t* PositionsOf(const ARRAY_t* array) { return static_cast<const TOOLPOS_t*>(array->data); }
TRACEVERTEX_t* RecordsOf(ARRAY_t* array) { return static_cast<TRACEVERTEX_t*>(array->data); }
// Empties a probe's array: only the slots in use are zeroed, those beyond
// are zero already, while the capacity stays that of the longest scan line.
void Empty(ARRAY_t* array) { (void)ArrayTruncate(array, 0); }  // shrinking to 0 cannot fail
bool Found(const TOOLPOS_t& p) { return (p.flags & TPOS_FOUND) != 0; }

// A vector no longer than EPS_ZERO comes back as it is, so a zero vector stays zero instead of
// becoming NaN. Callers that need a true unit vector must test the length themselves.
POINT3_t Normalised(const POINT3_t& v) {
  const double length = MathLength(v);
  return length > EPS_ZERO ? MathScale(v, 1 / length) : v;
}
// Rounding can take the dot of two unit vectors just past 1, and acos would then give NaN; the
// clamp keeps the value in its domain.
double ClampedDot(const POINT3_t& a, const POINT3_t& b) { return std::clamp(MathDot(a, b), -1.0, 1.0); }

POINT3_t SideVector(const TRACEVERTEX_t& v) { return MathSub(v.pointB, v.pointA); }
// Strictly negative: perpendicular side vectors, or a record whose two contacts coincide, count as
// agreeing and cause no swap.
bool SidesDisagree(const TRACEVERTEX_t& a, const TRACEVERTEX_t& b) {
  return MathDot(SideVector(a), SideVector(b)) < 0;
}
// A contact and its normal move together. Position, flags and tags belong to the record as a whole
// and stay.
void SwapSides(TRACEVERTEX_t* v) {
  std::swap(v->pointA, v->pointB);
  std::swap(v->vectorA, v->vectorB);
}
// The normals of a and b belong to the same two sides, in either pairing.
bool NormalsAgree(const TRACEVERTEX_t& a, const TRACEVERTEX_t& b, double limit) {
  // Both sides must agree, hence the smaller of the two dots. The second line repeats the test
  // with the sides exchanged, because two records that have not been aligned may name the same
  // surfaces in opposite order.
  if (std::min(MathDot(a.vectorA, b.vectorA), MathDot(a.vectorB, b.vectorB)) > limit) return true;
  return std::min(MathDot(a.vectorA, b.vectorB), MathDot(a.vectorB, b.vectorA)) > limit;
}

TRACEVERTEX_t* VertexOf(RINGNODE_t* node) { return TraceNodeVertex(node); }
// The vertices form a circular list, so the one before the first is the last. The trace must not
// be empty; callers test first before they ask.
RINGNODE_t* LastNode(const TRACE_t* trace) { return BsListPrev(trace->first); }

// A null positions array is not refused here: the classifiers read it as a scan line without
// positions.
int32_t CheckContext(const TAFSCANCTX_t* ctx, const ARRAY_t* crossings) {
  if (ctx == nullptr || crossings == nullptr || ctx->projector == nullptr || ctx->projector->context == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  return 0;
}

// The tolerance t of the whole scan: 0.01 inside and 0.03 outside give 0.02.
double MeanTolerance(const MACHCTX_t* context) { return 0.5 * (context->insideTolerance + context->outsideTolerance); }

int32_t AppendRecord(const TRACEVERTEX_t& record, ARRAY_t* crossings) {
  if (ArrayAppend(&record, crossings) != 0) ERR_RETURN(ERR_OUT_OF_MEMORY);
  return 0;
}

// During classification a record's flags hold the index of its lower position. The filter needs
// that index to walk the tip path, the compaction drops what the filter marked, and the flags are
// then cleared, since an index means nothing once the positions array is refilled. The three steps
// depend on this order.
void FinishClassification(const TAFSCANCTX_t* ctx, double t, ARRAY_t* crossings) {
  if (ctx->positions != nullptr) TafScanFilterCrossings(t, ctx->angleLimit, ctx->positions, crossings);
  (void)TafScanCompactCrossings(crossings);
  for (int32_t k = 0; k < crossings->count; ++k) RecordsOf(crossings)[k].flags = 0;
}

// The point 2t along the tip path from position j, walking by step (-1 or
// +1); the path's last tip when it is shorter.
POINT3_t PointAlongTips(const TOOLPOS_t* positions, int32_t count, int32_t j, int32_t step, double reach) {
  // The walk adds up the lengths between successive tips, so the reach is measured along the bent
  // path and not as a straight distance from position j.
  POINT3_t previous = positions[j].tip;
  double walked = 0;
  for (int32_t k = j + step; k >= 0 && k < count; k += step) {
    const POINT3_t& tip = positions[k].tip;
    const double length = MathDistance(previous, tip);
    // The point lies on the present piece: with 0.01 walked, a reach of 0.02 and a piece of 0.04,
    // f is 0.25. The small margin lets a piece that ends just short of the reach count as reaching
    // it, and a piece of no length gives f = 0.
    if (walked + length > reach - EPS_LENGTH_POINT) {
      const double f = length > EPS_ZERO ? (reach - walked) / length : 0;
      return Vec3AddScaled(previous, f, MathSub(tip, previous));
    }
    walked += length;
    previous = tip;
  }
  return previous;
}

// Gives the unit vector and distance from the position's tip to a tip on one side of it. A missing
// array, a missing position or an index outside the array leaves both at zero, which the corner
// classification reads as no direction.
void DirectionTo(const ARRAY_t* positions, const TOOLPOS_t* position, int32_t index, int32_t step,
                 POINT3_t* direction, double* distance) {
  *distance = 0;
  *direction = {0, 0, 0};
  if (positions == nullptr || position == nullptr || index < 0 || index >= positions->count) return;
  const TOOLPOS_t* all = PositionsOf(positions);
  POINT3_t d{};
  // Tips that practically coincide with the position say nothing about the direction of the path,
  // so the walk goes on until one lies at least EPS_LENGTH_POINT away. When the path ends before
  // that, the last tip visited is used, and the distance comes out short.
  for (int32_t k = index; k >= 0 && k < positions->count; k += step) {
    d = MathSub(all[k].tip, position->tip);
    if (MathLength(d) >= EPS_LENGTH_POINT) break;
  }
  *distance = MathLength(d);
  *direction = *distance > EPS_ZERO ? MathScale(d, 1 / *distance) : d;
}

// The contact of position p carried along with the tip by -move, put back
// onto the element p touches: a face keeps the point in its plane, an edge
// on its line, a vertex where it is. The tool touches that element at the
// boundary as well, so the carried point would otherwise leave the part
// wherever the tip path is not parallel to the element (a corner rolling
// over a rim, a tip rising up a wall). Positions without an element keep
// the carried point.
POINT3_t CarriedContact(const TOOLPOS_t& p, const POINT3_t& move) {
  const POINT3_t carried = MathSub(p.contact, move);
  if (p.element == nullptr) return carried;
  switch (p.kind) {
    case TPOS_ON_TRIANGLE: {
      const POINT3_t n = Normalised(static_cast<const MESHTRI_t*>(p.element)->normal);
      // Takes away the part of the displacement along the normal. A contact at the origin of a
      // level face, moved by -(1, 0, -2), is carried to (-1, 0, 2) and put back to (-1, 0, 0). The
      // sign of n does not matter, as it enters twice.
      return Vec3AddScaled(carried, -MathDot(MathSub(carried, p.contact), n), n);
    }
    case TPOS_ON_EDGE: {
      const auto* edge = static_cast<const MESHEDGE_t*>(p.element);
      if (edge->vertA == nullptr || edge->vertB == nullptr) return carried;
      // The carried point is projected onto the line through the edge's two vertices. It is not
      // held between them, so it may come to lie beyond an end of the edge.
      const POINT3_t along = MathSub(MeshVertexPosition(edge->vertB), MeshVertexPosition(edge->vertA));
      const double length = MathLength(along);
      // An edge without length has no line to project onto; the contact then stays where it was,
      // as on a vertex.
      if (length <= EPS_ZERO) return p.contact;
      const POINT3_t u = MathScale(along, 1 / length);
      return Vec3AddScaled(p.contact, MathDot(MathSub(carried, p.contact), u), u);
    }
    case TPOS_ON_VERTEX:
      return p.contact;
    default:
      return carried;
  }
}

}  // namespace

// ---- Classification ----------------------------------------------------------

int32_t TafScanClassifyCrossings(TAFSCANCTX_t* ctx, ARRAY_t* crossings) {
  // The tool's type picks the test. Ball shapes are judged by whether the two touched surfaces
  // meet, flat and corner shapes by how the tip path turns. A context without a tool, or a type
  // not listed, succeeds and adds no record.
  ERR_PASS(CheckContext(ctx, crossings));
  const MILLTOOL_t* tool = ctx->projector->context->tool;
  if (tool == nullptr) return 0;
  switch (tool->type) {
    case MILL_BALL:
    case MILL_TAPER_BALL:
      ERR_PASS(TafScanClassifyBall(ctx, crossings));
      return 0;
    case MILL_FLAT:
    case MILL_TAPER_FLAT_INPUT:
      ERR_PASS(TafScanClassifyFlat(ctx, crossings));
      return 0;
    case MILL_BULL:
    case MILL_TAPER_BULL:
      ERR_PASS(TafScanClassifyCorner(ctx, crossings));
      return 0;
    default:
      return 0;
  }
}

// Looks at each pair of neighbouring positions p and q that has a found position before it and
// after it, and records the pair when the surfaces under p and q meet between them. Side A comes
// from the earlier position, side B from the later one.
int32_t TafScanClassifyBall(TAFSCANCTX_t* ctx, ARRAY_t* crossings) {
  ERR_PASS(CheckContext(ctx, crossings));
  const double t = MeanTolerance(ctx->projector->context);
  const double step = ctx->projector->refineStep;
  // The pair distance follows the refinement of the line. With a refineStep of t / 10 a boundary
  // pair must lie within t / 10; without refinement, or with a coarser step, t itself is used.
  const double pairing = step > 0 && step < t ? step : t;
  const int32_t count = ctx->positions != nullptr ? ctx->positions->count : 0;
  // Four is the least that gives a pair two outer neighbours: with count 4 the loop runs once, for
  // positions 1 and 2.
  if (count >= 4) {
    const TOOLPOS_t* positions = PositionsOf(ctx->positions);
    for (int32_t i = 1; i <= count - 3; ++i) {
      const TOOLPOS_t& p = positions[i];
      const TOOLPOS_t& q = positions[i + 1];
      if (!Found(positions[i - 1]) || !Found(p) || !Found(q) || !Found(positions[i + 2])) continue;
      if ((p.flags & TPOS_SHANK) != 0 || (q.flags & TPOS_SHANK) != 0) continue;
      // A pair passes by either of two tests: TPosIsBoundaryPair accepts it, or its query points
      // lie close together in XY. With t = 0.02 the second test takes queries up to 0.015 apart.
      if (TPosIsBoundaryPair(&p, &q, pairing) == 0 && Vec3DistanceXY(p.query, q.query) > kPairSpanFactor * t) {
        continue;
      }
      if (TafSurfacesMeet(&p.tip, &p.normal, &q.tip, &q.normal) == 0) continue;
      TRACEVERTEX_t record{};
      // The boundary point is the lower tip, and on level tips the later one. The index stored in
      // flags must name the same position, because the filter walks the path from there: for p at
      // height 2 and q at 1.5 it is i + 1.
      const bool later = q.tip.z <= p.tip.z;
      record.flags = later ? i + 1 : i;
      TraceVertexSetPoint(&record, later ? q.tip : p.tip);
      record.pointA = p.contact;
      record.vectorA = p.normal;
      record.pointB = q.contact;
      record.vectorB = q.normal;
      ERR_PASS(AppendRecord(record, crossings));
    }
  }
  FinishClassification(ctx, t, crossings);
  return 0;
}

// Works on four positions in a row. The middle two, p1 and p2, are the jump from one surface to
// the other; the outer two, p0 and p3, supply the contacts and normals of the sides, since they
// lie clear of the jump.
int32_t TafScanClassifyCorner(TAFSCANCTX_t* ctx, ARRAY_t* crossings) {
  ERR_PASS(CheckContext(ctx, crossings));
  const double t = MeanTolerance(ctx->projector->context);
  const int32_t count = ctx->positions != nullptr ? ctx->positions->count : 0;
  if (count < 3) return 0;
  const TOOLPOS_t* positions = PositionsOf(ctx->positions);
  // The first and last query points give the direction of the whole line in XY. A line too short
  // for a direction adds no records and skips the filter as well.
  const POINT3_t chord = MathSub(positions[count - 1].query, positions[0].query);
  const double length = Vec3LengthXY(chord);
  if (length < EPS_LENGTH_SHORTEST) return 0;
  // The line's direction turned a quarter clockwise: a line along (1, 0) has the normal (0, -1).
  // The sign of the turn test below depends on it.
  const POINT3_t lineNormal{chord.y / length, -chord.x / length, 0};
  for (int32_t i = 0; i <= count - 4; ++i) {
    const TOOLPOS_t& p0 = positions[i];
    const TOOLPOS_t& p1 = positions[i + 1];
    const TOOLPOS_t& p2 = positions[i + 2];
    const TOOLPOS_t& p3 = positions[i + 3];
    if (!Found(p0) || !Found(p1) || !Found(p2) || !Found(p3)) continue;
    if ((p1.flags & TPOS_SHANK) != 0 || (p2.flags & TPOS_SHANK) != 0) continue;
    // Accepts the middle two positions as a jump up to three tolerances apart, a wider distance
    // than the ball's test uses.
    if (TPosIsBoundaryPair(&p1, &p2, 3 * t) == 0) continue;
    // The later position must be lower by more than EPS_ZERO to be chosen. Level tips therefore
    // give p1 here, whereas the ball classification gives its later position.
    const bool second = std::fabs(p1.tip.z - p2.tip.z) > EPS_ZERO && p2.tip.z <= p1.tip.z;
    const TOOLPOS_t& lower = second ? p2 : p1;
    POINT3_t forward{}, backward{};
    double f = 0, b = 0;
    // The directions start at the outer positions i + 3 and i and run outward from the lower tip,
    // so the short hop between p1 and p2 does not enter them.
    TafDirectionForward(ctx->positions, &lower, i + 3, nullptr, &forward, &f);
    TafDirectionBackward(ctx->positions, &lower, i, nullptr, &backward, &b);
    if (f < EPS_ZERO || b < EPS_ZERO) continue;
    TRACEVERTEX_t record{};
    record.flags = second ? i + 2 : i + 1;
    TraceVertexSetPoint(&record, lower.tip);
    // The outer contacts travel with the tip to the lower position and stay
    // on the elements they touch.
    record.pointA = CarriedContact(p0, MathScale(backward, b));
    record.vectorA = p0.normal;
    record.pointB = CarriedContact(p3, MathScale(forward, f));
    record.vectorB = p3.normal;
    // On a line along +x the path falls into a valley and rises again with backward (-0.7, 0, 0.7)
    // and forward (0.7, 0, 0.7). Their cross product has y = 0.98, and against the line normal (0,
    // -1, 0) the turn is -0.98: a valley. Over a ridge both z are negative and the turn is +0.98.
    const double turn = MathDot(MathCross(backward, forward), lineNormal);
    bool keep = turn < -kValleyTurn;
    if (!keep && std::fabs(turn) < kValleyTurn && std::fabs(forward.z) < kValleyTurn &&
        std::fabs(backward.z) < kValleyTurn) {
      keep = std::fabs(p0.tip.z - p3.tip.z) > kFlatStep;
    }
    if (keep) ERR_PASS(AppendRecord(record, crossings));
  }
  FinishClassification(ctx, t, crossings);
  return 0;
}

// Uses the corner classifier's rule on the turn of the tip path. That call has already filtered
// the records and reset their flags, so a finished classification leaves the compaction after it
// nothing marked to remove.
int32_t TafScanClassifyFlat(TAFSCANCTX_t* ctx, ARRAY_t* crossings) {
  ERR_PASS(TafScanClassifyCorner(ctx, crossings));
  (void)TafScanCompactCrossings(crossings);
  return 0;
}

int32_t TafScanClassifyCornerChecked(TAFSCANCTX_t* ctx, ARRAY_t* crossings) {
  ERR_PASS(CheckContext(ctx, crossings));
  ERR_PASS(TafScanClassifyCorner(ctx, crossings));
  return 0;
}

// Marks records whose tip path hardly bends, or bends less than the angle limit asks for. It reads
// the position index from each record's flags and overwrites it with kDeleted;
// TafScanCompactCrossings has to follow to take the marked records out.
void TafScanFilterCrossings(double tolerance, double angleLimit, const ARRAY_t* positions, ARRAY_t* crossings) {
  if (positions == nullptr || crossings == nullptr || positions->count == 0) return;
  const TOOLPOS_t* all = PositionsOf(positions);
  const int32_t count = positions->count;
  const double reach = 2 * tolerance;
  for (int32_t k = 0; k < crossings->count; ++k) {
    TRACEVERTEX_t& record = RecordsOf(crossings)[k];
    const int32_t j = record.flags;
    // Records already marked, and flags that are no index into this positions array, are passed
    // over and so stay as they are.
    if (j == kDeleted || j < 0 || j >= count) continue;
    const POINT3_t p = TraceVertexPoint(&record);
    // The two points lie up to 2t along the path before and after the crossing. Measuring over
    // that length rather than to the next position keeps the many tiny steps of a refined line
    // from deciding the angle.
    const POINT3_t q1 = PointAlongTips(all, count, j, -1, reach);
    const POINT3_t q2 = PointAlongTips(all, count, j, 1, reach);
    POINT3_t foot{};
    double t = 0, distance = 0;
    (void)CvProjectPointOnLine3D(&p, &q1, &q2, &foot, &t, &distance);
    // With t = 0.02, a crossing within 0.002 of the chord whose side normals differ by less than
    // about 37 degrees is an unevenness of one surface. Both conditions are needed: a straight
    // path between clearly different normals is still a boundary.
    if (distance < kStraightFactor * tolerance && MathDot(record.vectorA, record.vectorB) > kSidesSameDot) {
      record.flags = kDeleted;
      continue;
    }
    const POINT3_t arm2 = MathSub(q2, p), arm1 = MathSub(q1, p);
    double angle = 0;
    // A short arm gives -3 and angle 0: the record stays.
    (void)MathAngleBetweenVectors(&arm2, &arm1, nullptr, &angle);
    // The angle lies between the two arms, so a straight path gives 180 and a right-angled valley
    // 90. A limit of 120 removes a bend of 150 degrees and keeps the valley; at a limit of 180
    // this test removes nothing.
    if (MathRadToDeg(angle) > angleLimit) record.flags = kDeleted;
  }
}

// Moves the kept records forward in place and in their old order, so they still follow the scan
// line. Returns how many are left, 0 for a null array.
int32_t TafScanCompactCrossings(ARRAY_t* crossings) {
  if (crossings == nullptr) return 0;
  TRACEVERTEX_t* records = RecordsOf(crossings);
  int32_t kept = 0;
  for (int32_t k = 0; k < crossings->count; ++k) {
    if (records[k].flags == kDeleted) continue;
    if (kept != k) records[kept] = records[k];
    ++kept;
  }
  // With nothing kept the array is cleared, otherwise it is cut to the kept records at its front.
  // If nothing was deleted it is left untouched.
  if (kept == 0) {
    ArrayClear(crossings);
  } else if (kept < crossings->count) {
    (void)ArrayTruncate(crossings, kept);
  }
  return kept;
}

// The vector points from the position towards earlier tips, that is against the direction of
// travel. The tip at index itself is the first one tried.
void TafDirectionBackward(const ARRAY_t* positions, const TOOLPOS_t* position, int32_t index, void* ignored,
                          POINT3_t* direction, double* distance) {
  (void)ignored;
  if (direction == nullptr || distance == nullptr) return;
  DirectionTo(positions, position, index, -1, direction, distance);
}

void TafDirectionForward(const ARRAY_t* positions, const TOOLPOS_t* position, int32_t index, void* ignored,
                         POINT3_t* direction, double* distance) {
  (void)ignored;
  if (direction == nullptr || distance == nullptr) return;
  DirectionTo(positions, position, index, 1, direction, distance);
}

// ---- Pair callbacks ----------------------------------------------------------

int32_t TafScanPairMeets(const TOOLPOS_t* a, const TOOLPOS_t* b) {
  // A missing or unfound position has no usable tip and normal, so such a pair does not meet.
  if (a == nullptr || b == nullptr || !Found(*a) || !Found(*b)) return 0;
  return TafSurfacesMeet(&a->tip, &a->normal, &b->tip, &b->normal);
}

// Records the places where positions of class 2 and class 3 stand next to each other, in either
// order. Unlike the line classifiers it needs no outer neighbours and runs no filter;
// TafScanAddChainVertex aligns the sides when the records are chained.
int32_t TafScanAddPairCrossings(int32_t column, int32_t row, const ARRAY_t* positions, void* ignored, RING_t* ring) {
  (void)ignored;
  if (positions == nullptr || ring == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const TOOLPOS_t* all = PositionsOf(positions);
  for (int32_t i = 1; i < positions->count; ++i) {
    const TOOLPOS_t& p = all[i];
    const TOOLPOS_t& q = all[i - 1];
    if (!Found(p) || !Found(q)) continue;
    const bool pair = (p.positionClass == 2 && q.positionClass == 3) || (p.positionClass == 3 && q.positionClass == 2);
    if (!pair) continue;
    TRACEVERTEX_t record{};
    // The boundary point is the lower of the two tips, so the tool placed there does not start
    // from the higher surface; on level tips it is the later one.
    TraceVertexSetPoint(&record, p.tip.z > q.tip.z ? q.tip : p.tip);
    // The tags remember the grid cell the positions were dropped in.
    record.tagA = column;
    record.tagB = row;
    record.pointA = p.contact;
    record.vectorA = p.normal;
    record.pointB = q.contact;
    record.vectorB = q.normal;
    ERR_PASS(RingAppend(ring, &record));
  }
  return 0;
}

// Finds valleys from the heights of four positions in a row, s, r, q and p, without looking at
// their classes. The middle two must lie within t of each other in XY, and the outer two give the
// slopes and the sides of the record.
int32_t TafScanAddSlopeCrossings(int32_t column, int32_t row, const ARRAY_t* positions, const MACHCTX_t* context,
                                 RING_t* ring) {
  if (positions == nullptr || context == nullptr || ring == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double t = MeanTolerance(context);
  const TOOLPOS_t* all = PositionsOf(positions);
  for (int32_t i = 3; i < positions->count; ++i) {
    const TOOLPOS_t &s = all[i - 3], &r = all[i - 2], &q = all[i - 1], &p = all[i];
    if (!Found(s) || !Found(r) || !Found(q) || !Found(p)) continue;
    if (Vec3DistanceXY(q.tip, r.tip) > t) continue;
    const double gx = p.tip.x - r.tip.x, gy = p.tip.y - r.tip.y;
    double u = 0;
    // The cross product is taken in the plane of Z and whichever of X and Y the path covers more
    // of. The smaller one could be nearly zero along a scan line and would tell nothing about the
    // slopes.
    if (std::fabs(gy) > std::fabs(gx)) {
      u = (s.tip.y - q.tip.y) * (p.tip.z - r.tip.z) - gy * (s.tip.z - q.tip.z);
      if (!(p.tip.y > s.tip.y)) u = -u;
    } else {
      // For tips (0, 1), (1, 0), (1, 0), (2, 1) in X and Z, u is 1 * 1 - (-1) * 1 = 2, and travel
      // towards +x turns it to -2: a valley. A ridge of the same shape gives +2. The sign change
      // makes the result the same for both directions of travel.
      u = gx * (s.tip.z - q.tip.z) - (s.tip.x - q.tip.x) * (p.tip.z - r.tip.z);
      if (p.tip.x > s.tip.x) u = -u;
    }
    // A valley must be deeper than the tolerance to count: u has to reach -t, so flat and nearly
    // flat runs are passed over along with ridges.
    if (u > -t) continue;
    TRACEVERTEX_t record{};
    TraceVertexSetPoint(&record, r.tip.z > q.tip.z ? q.tip : r.tip);
    record.tagA = column;
    record.tagB = row;
    record.pointA = s.contact;
    record.vectorA = s.normal;
    record.pointB = p.contact;
    record.vectorB = p.normal;
    ERR_PASS(RingAppend(ring, &record));
  }
  return 0;
}

int32_t TafScanPositionsDiffer(const POINT3_t* tipA, const POINT3_t* queryA, const POINT3_t* normalA,
                               const POINT3_t* tipB, const POINT3_t* queryB, const POINT3_t* normalB) {
  if (tipA == nullptr || queryA == nullptr || normalA == nullptr || tipB == nullptr || queryB == nullptr ||
      normalB == nullptr) {
    return 0;
  }
  const bool verticalA = std::fabs(normalA->z - 1) <= EPS_ZERO;
  const bool verticalB = std::fabs(normalB->z - 1) <= EPS_ZERO;
  if (!verticalA) {
    if (verticalB) return 1;
  } else {
    return std::fabs(tipA->z - tipB->z) > kFlatStep ? 1 : 0;
  }
  // Neither normal is vertical here. The positions differ when their query points lie more than
  // twice as far apart as their tips: queries 0.05 apart over tips 0.02 apart exceed 0.04 and give
  // 1.
  return Vec3DistanceXY(*queryA, *queryB) > 2 * Vec3DistanceXY(*tipA, *tipB) ? 1 : 0;
}

// ---- Primitives --------------------------------------------------------------

int32_t TafJoinTracesKeepSides(TRACE_t** a, TRACE_t** b) {
  // The vertices of a follow the last vertex of b, so b holds the joined trace. The order of the
  // arguments is the reverse of the order of travel; callers that want a first pass it second.
  if (a == nullptr || b == nullptr || *a == nullptr || *b == nullptr || (*a)->first == nullptr ||
      (*b)->first == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  // Compares the two vertices that meet at the seam. When they disagree the whole of b is swapped,
  // not just its last vertex, so that b stays consistent within itself.
  if (SidesDisagree(*VertexOf(LastNode(*b)), *VertexOf((*a)->first))) {
    TraceForEachVertex(*b, [](TRACEVERTEX_t& v) { SwapSides(&v); });
  }
  ERR_PASS(RingAppendRing(a, b));
  return 0;
}

// Drops the tool from start to end and hands back the crossing nearest in XY to the line through a
// and b. Returns 1 with *record filled; null arguments, a failed projection and a drop without
// crossings give 0 and leave *record alone, so callers see them alike as nothing found.
int32_t TafScanProbeCrossing(TAFSCANCTX_t* ctx, const POINT3_t* a, const POINT3_t* b, const POINT3_t* start,
                             const POINT3_t* end, TRACEVERTEX_t* record) {
  if (ctx == nullptr || a == nullptr || b == nullptr || start == nullptr || end == nullptr || record == nullptr ||
      ctx->positions == nullptr || ctx->projector == nullptr || ctx->crossings == nullptr) {
    return 0;
  }
  // The projector appends to this array, so positions left from the drop before would be
  // classified together with the new ones.
  Empty(ctx->positions);
  // The projector takes pointers it may write through; the copies keep the caller's points as they
  // were.
  POINT3_t from = *start, to = *end;
  if (ProjectorSetSegment(&from, &to, ctx->projector) != 0) return 0;
  if (ProjectorCompute(ctx->projector) != 0) return 0;
  Empty(ctx->crossings);
  // The crossings found before a failure still count.
  (void)TafScanClassifyCrossings(ctx, ctx->crossings);
  // Points into the context's crossings, which the next probe empties. The record is therefore
  // copied out before returning.
  const TRACEVERTEX_t* nearest = nullptr;
  double best = 0;
  for (int32_t k = 0; k < ctx->crossings->count; ++k) {
    const TRACEVERTEX_t& candidate = RecordsOf(ctx->crossings)[k];
    const POINT3_t p = TraceVertexPoint(&candidate);
    POINT3_t foot{};
    double t = 0, distance = 0;
    (void)CvProjectPointOnLine2D(&p, a, b, &foot, &t, &distance);
    // Strictly nearer, so of two crossings at the same distance the earlier one along the drop is
    // kept.
    if (nearest == nullptr || distance < best) {
      nearest = &candidate;
      best = distance;
    }
  }
  if (nearest == nullptr) return 0;
  *record = *nearest;
  return 1;
}

// Puts a copy of the record after node. The caller's record is itself changed when its sides
// disagree with the node's, so after the call it holds the sides as they were inserted.
int32_t TafInsertVertexAfter(void* ignored, TRACE_t* trace, TRACEVERTEX_t* record, RINGNODE_t* node) {
  (void)ignored;
  if (trace == nullptr || record == nullptr || node == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (SidesDisagree(*VertexOf(node), *record)) SwapSides(record);
  ERR_PASS(RingInsertAfter(node, trace, record));
  return 0;
}

int32_t TafVertexOffChord(const double* tolerance, const TRACEVERTEX_t* a, const TRACEVERTEX_t* b,
                          const TRACEVERTEX_t* m, int32_t* flag) {
  if (tolerance == nullptr || a == nullptr || b == nullptr || m == nullptr || flag == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  *flag = 0;
  // Measured to the segment and not to the endless line, so a point beyond an end is off the chord
  // by its distance from that end. With a tolerance of 0.01 a point 0.02 away sets the flag, one
  // at exactly 0.01 does not.
  const POINT3_t pa = TraceVertexPoint(a), pb = TraceVertexPoint(b), pm = TraceVertexPoint(m);
  POINT3_t foot{};
  double t = 0, distance = 0;
  ERR_PASS(CvClosestPointOnSegment3D(&pm, &pa, &pb, &foot, &t, &distance));
  if (distance > *tolerance) *flag = 1;
  return 0;
}

// Lets the segments vote on which side of travel the chosen contacts lie. The result is -1 when
// more of them see the contact on the left than on the right; a tie, an empty trace and a trace
// without usable segments give 1.
int32_t TafTraceSideDirection(int32_t useSideB, const TRACE_t* trace, int32_t* direction) {
  if (direction == nullptr) return 0;
  *direction = 1;
  if (trace == nullptr || trace->first == nullptr) return 0;
  int32_t left = 0, right = 0;
  const RINGNODE_t* node = BsListNext(trace->first);
  while (node != trace->first) {
    const TRACEVERTEX_t* vertex = TraceNodeVertex(node);
    const TRACEVERTEX_t* previous = TraceNodeVertex(BsListPrev(node));
    const POINT3_t d = MathSub(TraceVertexPoint(vertex), TraceVertexPoint(previous));
    // The offset is taken at the segment's starting vertex, from the tip to the contact of the
    // chosen side.
    const POINT3_t v = MathSub(useSideB != 0 ? previous->pointB : previous->pointA, TraceVertexPoint(previous));
    node = BsListNext(node);
    // Squared lengths: segments and offsets shorter than 0.001 are skipped.
    if (MathDot(d, d) < EPS_LENGTH_POINT || MathDot(v, v) < EPS_LENGTH_POINT) continue;
    const POINT3_t dn = Normalised(d), vn = Normalised(v);
    // The z of offset cross direction. Travelling along (1, 0) with the contact at (0, -1), on the
    // right, gives 0 * 0 - (-1) * 1 = 1, which counts as right.
    const double c = vn.x * dn.y - vn.y * dn.x;
    if (std::fabs(c) <= EPS_DOT_ZERO) continue;
    if (c >= 0) {
      ++right;
    } else {
      ++left;
    }
  }
  *direction = left > right ? -1 : 1;
  return 0;
}

// ---- Joining -------------------------------------------------------------------

namespace {

POINT3_t FromArray(const double v[3]) { return {v[0], v[1], v[2]}; }
void ToArray(const POINT3_t& p, double v[3]) {
  v[0] = p.x;
  v[1] = p.y;
  v[2] = p.z;
}

// The trace takes part in junction joining and extension: open, or closed
// with fewer than 2 vertices.
bool TraceTakesPart(const TRACE_t* trace) {
  return trace != nullptr && trace->first != nullptr && (TraceIsClosed(trace) == 0 || RingCount(trace) < 2);
}

// The junction's x and y are the cell's lower-left corner. The square is widened by a rounding
// margin, so an end exactly on a grid line belongs to the cells on both sides of it.
bool InCell(const POINT3_t& p, const TAFJUNCTION_t& junction, double cell) {
  return p.x >= junction.x - EPS_LENGTH_ROUNDING && p.x <= junction.x + cell + EPS_LENGTH_ROUNDING &&
         p.y >= junction.y - EPS_LENGTH_ROUNDING && p.y <= junction.y + cell + EPS_LENGTH_ROUNDING;
}

// Writes one record for each junction cell that holds an end of the trace, so an end on a shared
// grid line can get several. The records carry copies of coordinates and normals and no pointer to
// the trace; the joining finds the traces again by position.
int32_t AppendEndRecords(double cell, int32_t coarse, const ARRAY_t* junctions, TRACE_t* trace, ARRAY_t* ends) {
  POINT3_t start{}, startTangent{}, end{}, endTangent{};
  ERR_PASS(TraceGetEnds(0, trace, &start, &startTangent));
  ERR_PASS(TraceGetEnds(1, trace, &end, &endTangent));
  const bool closed = TraceIsClosed(trace) != 0;
  const int32_t count = RingCount(trace);
  const TRACEVERTEX_t* first = VertexOf(trace->first);
  const TRACEVERTEX_t* last = VertexOf(LastNode(trace));
  const auto* cells = static_cast<const TAFJUNCTION_t*>(junctions->data);
  for (int32_t k = 0; k < junctions->count; ++k) {
    // Closed traces that take part have fewer than two vertices, so their start and end are the
    // same point and one record is enough.
    for (int32_t which = 0; which < (closed ? 1 : 2); ++which) {
      const POINT3_t& point = which == 0 ? start : end;
      if (!InCell(point, cells[k], cell)) continue;
      // The tangent at the start points into the trace. Negating it makes both tangents point
      // outward, the way an extension would go.
      const POINT3_t tangent = Normalised(which == 0 ? MathScale(startTangent, -1) : endTangent);
      const TRACEVERTEX_t* vertex = which == 0 ? first : last;
      TAFENDREC_t record{};
      record.column = cells[k].column;
      record.row = cells[k].row;
      record.count = count;
      record.x = point.x;
      record.y = point.y;
      record.z = point.z;
      ToArray(tangent, record.tangent);
      ToArray(vertex->vectorA, record.vectorA);
      ToArray(vertex->vectorB, record.vectorB);
      // An end whose tangent has no part in XY keeps an extension of 0. Otherwise it may grow by a
      // whole cell in a coarse scan and by half a cell in a fine one.
      if (Vec3LengthXY(tangent) > EPS_ZERO) record.extension = coarse != 0 ? cell : 0.5 * cell;
      if (ArrayAppend(&record, ends) != 0) ERR_RETURN(ERR_OUT_OF_MEMORY);
    }
  }
  return 0;
}

int32_t CollectEndRecords(double cell, int32_t coarse, const ARRAY_t* junctions, TRACELISTNODE_t* list,
                          ARRAY_t* ends) {
  TRACELISTNODE_t* node = list;
  do {
    if (TraceTakesPart(node->trace)) ERR_PASS(AppendEndRecords(cell, coarse, junctions, node->trace, ends));
    node = BsListNext(node);
  } while (node != list);
  return 0;
}

// Frees the node together with whatever trace it still holds. Callers that have handed the trace
// to another node set node->trace to null first.
void RemoveListNode(TRACELISTNODE_t* node, TRACELISTNODE_t** list) {
  (void)BsListRemove(node, list);
  (void)TraceListFree(&node);
}

// The lowered copy of an end vertex: at the crossing's height, its contacts
// lowered with it.
TRACEVERTEX_t LoweredCopy(const TRACEVERTEX_t& vertex, const TRACEVERTEX_t& crossing) {
  // A vertex at height 5 and a crossing at 4.2 give a drop of 0.8, and a contact at 5.5 goes to
  // 4.7. XY and normals stay those of the vertex.
  TRACEVERTEX_t copy = vertex;
  const double drop = vertex.z - crossing.z;
  copy.z = crossing.z;
  copy.pointA.z -= drop;
  copy.pointB.z -= drop;
  return copy;
}

// What the steps of an extension share. probe and insert are the caller's functions and meet in
// work: the probe writes its record there and the insert takes it from there, so one probe belongs
// to one insert.
struct Extension {
  double cell;
  int32_t coarse;
  double tenth;  // a tenth of the probe context's tolerance
  TAFSCANCTX_t* probeObject;
  TafProbeFn probe;
  void* insertObject;
  TafInsertFn insert;
  TRACEVERTEX_t* work;
};

// One attempt of up to 10 steps from *position along *direction. steps
// counts the steps made; previous receives the position before the last
// step; lowered the copy of an end whose sides changed or whose contacts
// jumped.
int32_t ExtendAttempt(const Extension& x, double step, TRACE_t* trace, POINT3_t* position, POINT3_t* direction,
                      POINT3_t* previous, int32_t* steps, bool* hasLowered, TRACEVERTEX_t* lowered) {
  // Half the length of each probe. It does not fall below a tenth of the tolerance, so the short
  // steps of the second attempt still give the projector a segment to work on.
  const double width = std::max(step, x.tenth);
  for (int32_t k = 0; k < kExtensionSteps; ++k) {
    const TRACEVERTEX_t last = *VertexOf(LastNode(trace));
    *previous = *position;
    *position = Vec3AddScaled(*position, step, *direction);
    // The horizontal direction turned a quarter to the right: (1, 0) gives (0, -1). The tool is
    // dropped across the expected course of the boundary, and a-b along that course picks the
    // nearest crossing.
    const POINT3_t across = Normalised(POINT3_t{direction->y, -direction->x, 0});
    const POINT3_t a = Vec3AddScaled(*position, -width, *direction);
    const POINT3_t b = Vec3AddScaled(*position, width, *direction);
    const POINT3_t from = Vec3AddScaled(*position, width, across);
    const POINT3_t to = Vec3AddScaled(*position, -width, across);
    const int32_t found = x.probe(x.probeObject, &a, &b, &from, &to, x.work);
    // A negative value is an error and ends the whole extension. 0 means that the boundary was not
    // met, which is the normal end of an attempt.
    ERR_PASS(found);
    if (found == 0) return 0;
    const TRACEVERTEX_t& c = *x.work;
    bool stop = false;
    // The new crossing lies between other surfaces when the normals fit in neither pairing of the
    // sides. The boundary has then reached a corner, and running on would follow a different one.
    if (std::min(MathDot(last.vectorA, c.vectorA), MathDot(last.vectorB, c.vectorB)) < kSideAgreeDot &&
        std::min(MathDot(c.vectorB, last.vectorA), MathDot(last.vectorB, c.vectorA)) < kSideAgreeDot) {
      stop = true;
    } else {
      // The normals agree, but contacts that move much farther than the tip have jumped to another
      // place. For a tip step of 0.01 a summed contact movement of 0.15 stops a fine scan, whose
      // limit is 0.10, but not a coarse one, whose limit is 0.20.
      const double same = MathDistance(c.pointA, last.pointA) + MathDistance(c.pointB, last.pointB);
      const double crossed = MathDistance(last.pointA, c.pointB) + MathDistance(last.pointB, c.pointA);
      const double factor = x.coarse != 0 ? 20 : 10;
      stop = std::min(same, crossed) > MathDistance(TraceVertexPoint(&c), TraceVertexPoint(&last)) * factor;
    }
    if (stop) {
      // A crossing that stopped the run at a clearly lower height leaves its height behind in a
      // copy of the last vertex. ExtendEnd decides later whether that copy becomes the trace's new
      // end.
      if (last.z - c.z > EPS_LENGTH_POINT) {
        *lowered = LoweredCopy(last, c);
        *hasLowered = true;
      }
      return 0;
    }
    ERR_PASS(x.insert(x.insertObject, trace, x.work, LastNode(trace)));
    POINT3_t endPoint{}, tangent{};
    ERR_PASS(TraceGetEnds(1, trace, &endPoint, &tangent));
    tangent.z = 0;
    if (MathLength(tangent) < EPS_LENGTH_SHORTEST) return 0;
    // Three parts old direction to one part new tangent damp the noise of single probes. From (1,
    // 0) a tangent of (0, 1) turns the run to about (0.95, 0.32), some 18 degrees.
    const POINT3_t blended = MathAdd(MathScale(*direction, 3), Normalised(tangent));
    if (MathLength(blended) < EPS_LENGTH_SHORTEST) return 0;
    *direction = Normalised(blended);
    ++*steps;
  }
  return 0;
}

// Extends the trace beyond its last vertex. To extend the start the caller reverses the trace,
// calls this and reverses it back.
int32_t ExtendEnd(const Extension& x, const ARRAY_t* ends, TRACELISTNODE_t* self, TRACELISTNODE_t* list) {
  TRACE_t* trace = self->trace;
  POINT3_t endPoint{}, tangent{};
  ERR_PASS(TraceGetEnds(1, trace, &endPoint, &tangent));
  POINT3_t direction{tangent.x, tangent.y, 0};
  if (Vec3LengthXY(direction) < EPS_LENGTH_SHORTEST) return 0;
  direction = Normalised(direction);
  double startLength = 0;
  if (ends != nullptr) {
    const auto* records = static_cast<const TAFENDREC_t*>(ends->data);
    for (int32_t k = 0; k < ends->count; ++k) {
      const POINT3_t p{records[k].x, records[k].y, records[k].z};
      // The records hold no trace pointer, so the end is recognised by its position. An end that
      // lies in no junction cell finds no record and gets the default length further down.
      if (MathDistance(p, endPoint) > EPS_LENGTH_POINT) continue;
      startLength = records[k].extension;
      if (x.tenth != 0) {
        const double tz = records[k].tangent[2];
        // Adds a tenth of the tolerance scaled by the horizontal share of the tangent: with a
        // tangent z of 0.6 the share is 0.8, and a vertical tangent adds nothing.
        startLength += std::sqrt(std::max(0.0, 1 - tz * tz)) * x.tenth;
      }
      break;
    }
  }
  if (x.work != nullptr) *x.work = TRACEVERTEX_t{};
  // Another trace near this end: the boundary goes on and the second
  // attempt is worth making even after a full first one.
  bool nearTrace = false;
  double nearest = kNearTraceCells * x.cell;
  TRACELISTNODE_t* other = list;
  do {
    if (other != self && other->trace != nullptr && other->trace->first != nullptr) {
      POINT3_t point{};
      double distance = 1e10, t = 0;
      TRACEVERTEX_t *v0 = nullptr, *v1 = nullptr;
      RINGNODE_t *node = nullptr, *next = nullptr;
      TraceClosestPointXY(&endPoint, other->trace, &point, &distance, &t, &v0, &v1, &node, &next);
      const RING_t* ring = other->trace;
      // A closest point on the other trace's first or last segment is an end meeting an end, which
      // is the business of the joining. A second attempt is earned by running up to the inside of
      // another trace.
      const bool onEndSegment = node == ring->first || next == LastNode(ring) || node == LastNode(ring);
      if (node != nullptr && !onEndSegment && distance < nearest) {
        nearest = distance;
        nearTrace = true;
      }
    }
    other = BsListNext(other);
  } while (other != list);

  // Without a recorded length the end may grow by a cell, or by half a cell in a fine scan. For a
  // fine cell of 1 that makes ten steps of 0.05, and steps of 0.01 in the second attempt.
  const double length = startLength != 0 ? startLength : (x.coarse != 0 ? x.cell : 0.5 * x.cell);
  double step = length / kExtensionSteps;
  POINT3_t position = endPoint, previous = endPoint;
  int32_t steps = 0;
  bool hasLowered = false;
  TRACEVERTEX_t lowered{};
  ERR_PASS(ExtendAttempt(x, step, trace, &position, &direction, &previous, &steps, &hasLowered, &lowered));
  // Runs again with a fifth of the step from the position before the last step, so the trace gets
  // closer to the place where the first attempt stopped. A first attempt that made all ten steps
  // is followed up only when another trace is near.
  if (nearTrace || steps <= kExtensionSteps - 1) {
    position = previous;
    step /= 5;
    int32_t more = 0;
    ERR_PASS(ExtendAttempt(x, step, trace, &position, &direction, &previous, &more, &hasLowered, &lowered));
  }
  const TRACEVERTEX_t& last = *VertexOf(LastNode(trace));
  // The lowered end makes sense at a real step between two surfaces; where the last vertex's own
  // side normals nearly agree it is left out.
  if (hasLowered && MathDot(last.vectorA, last.vectorB) <= kSideAgreeDot) {
    // A copy lowered by more than the inside tolerance would gouge where
    // the trace is written unprojected: the trace ends at its vertex then.
    const double drop = last.z - lowered.z;
    const MACHCTX_t* context = x.probeObject != nullptr && x.probeObject->projector != nullptr
                                   ? x.probeObject->projector->context
                                   : nullptr;
    // Without a context no drop is allowed for.
    const double inside = context != nullptr ? context->insideTolerance : 0;
    if (drop <= inside) ERR_PASS(x.insert(x.insertObject, trace, &lowered, LastNode(trace)));
  }
  return 0;
}

}  // namespace

// Works in two stages: it joins trace ends that share a junction cell, then grows the remaining
// open ends step by step with the probe. Without junctions the first stage is left out, without
// probe, insert or work the second. *list may get a new head when a joined trace's node goes.
int32_t TafJoinAtJunctions(double cell, int32_t coarse, ARRAY_t* junctions, TAFSCANCTX_t* probeObject,
                           TafProbeFn probe, void* insertObject, TafInsertFn insert, TRACEVERTEX_t* work,
                           TRACELISTNODE_t** list) {
  if (list == nullptr || *list == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const double tenth = probeObject != nullptr ? probeObject->tolerance / 10 : 0;
  ArrayPtr ends;
  if (junctions != nullptr) {
    // The first sweep collects the ends and joins them. Joining uses ends up, so the second sweep
    // collects them afresh, and those records supply the extension lengths further down.
    for (int32_t sweep = 0; sweep < 2; ++sweep) {
      ARRAY_t* array = nullptr;
      ERR_PASS(ArrayCreate(sizeof(TAFENDREC_t), 100, 100, &array));
      ends.reset(array);
      ERR_PASS(CollectEndRecords(cell, coarse, junctions, *list, array));
      // The diagonal of a cell: two ends in the same cell cannot lie farther apart than that in
      // XY, about 1.414 for a cell of 1.
      if (sweep == 0 && array->count > 0) ERR_PASS(TafJoinJunctionEnds(std::sqrt(2.0) * cell, array, list));
    }
  }
  if (probe == nullptr || insert == nullptr || work == nullptr) return 0;
  const Extension x{cell, coarse, tenth, probeObject, probe, insertObject, insert, work};
  TRACELISTNODE_t* node = *list;
  do {
    TRACE_t* trace = node->trace;
    if (TraceTakesPart(trace)) {
      for (int32_t direction = 0; direction < 2; ++direction) {
        // ExtendEnd works at the last vertex, so the start is handled on the reversed trace. The
        // trace is turned back before the code is looked at, so a failure does not leave it
        // reversed.
        if (direction == 1) RingReverse(trace);
        const int32_t code = ExtendEnd(x, ends.get(), node, *list);
        if (direction == 1) RingReverse(trace);
        ERR_PASS(code);
      }
    }
    node = BsListNext(node);
  } while (node != *list);
  return 0;
}

// Joins the recorded ends two at a time. After each join the search starts over, since the list
// has changed; it stops after a round that joins nothing. A record that has been used gets a count
// of -1 and is passed over from then on, so the rounds come to an end.
int32_t TafJoinJunctionEnds(double distance, ARRAY_t* ends, TRACELISTNODE_t** list) {
  if (list == nullptr || *list == nullptr || ends == nullptr || ends->count == 0) return 0;
  auto* records = static_cast<TAFENDREC_t*>(ends->data);
  bool joined = true;
  while (joined) {
    joined = false;
    for (int32_t i = 0; i < ends->count && !joined; ++i) {
      TAFENDREC_t& r = records[i];
      if (r.count < 1) continue;
      const POINT3_t rp{r.x, r.y, r.z};
      for (int32_t j = 0; j < ends->count && !joined; ++j) {
        TAFENDREC_t& s = records[j];
        if (j == i || s.count <= 0) continue;
        const POINT3_t sp{s.x, s.y, s.z};
        // Ends at the same point are passed over, as one end can be recorded for several cells and
        // must not be joined to itself.
        if (MathDistance(rp, sp) <= EPS_ZERO || Vec3DistanceXY(rp, sp) > distance) continue;
        // Being close is not enough: both ends must have been recorded in the same junction cell,
        // and further down their sides must be parallel.
        if (r.column != s.column || r.row != s.row) continue;
        int32_t parallel = 0;
        const POINT3_t ra = FromArray(r.vectorA), rb = FromArray(r.vectorB);
        const POINT3_t sa = FromArray(s.vectorA), sb = FromArray(s.vectorB);
        (void)TafSidesParallel(&ra, &rb, &sa, &sb, &parallel);
        if (parallel == 0) continue;
        TRACELISTNODE_t *nodeR = nullptr, *nodeS = nullptr;
        bool reverseR = false, reverseS = false;
        TRACELISTNODE_t* node = *list;
        do {
          TRACE_t* trace = node->trace;
          if (trace != nullptr && trace->first != nullptr && (TraceIsClosed(trace) == 0 || RingCount(trace) <= 1)) {
            const POINT3_t first = TraceVertexPoint(VertexOf(trace->first));
            const POINT3_t last = TraceVertexPoint(VertexOf(LastNode(trace)));
            // The trace of r has to finish at rp and the trace of s has to begin at sp, so that s
            // can follow r. When the point is found at the other end the trace is marked for
            // reversal, and the reversal waits until both traces are known.
            if (nodeR == nullptr && (MathDistance(last, rp) <= EPS_ZERO || MathDistance(first, rp) <= EPS_ZERO)) {
              nodeR = node;
              reverseR = MathDistance(last, rp) > EPS_ZERO;
            }
            if (nodeS == nullptr && (MathDistance(first, sp) <= EPS_ZERO || MathDistance(last, sp) <= EPS_ZERO)) {
              nodeS = node;
              reverseS = MathDistance(first, sp) > EPS_ZERO;
            }
          }
          node = BsListNext(node);
        } while (node != *list && (nodeR == nullptr || nodeS == nullptr));
        // An end that an earlier join has placed inside a trace no longer matches an end and is
        // passed over here.
        if (nodeR == nullptr || nodeS == nullptr) continue;
        // Both ends belong to one trace: a copy of its first vertex is appended, which closes it.
        if (nodeR == nodeS) {
          const TRACEVERTEX_t first = *VertexOf(nodeR->trace->first);
          ERR_PASS(RingAppend(nodeR->trace, &first));
        } else {
          if (reverseR) RingReverse(nodeR->trace);
          if (reverseS) RingReverse(nodeS->trace);
          // s goes to the end of r, so r's node holds the joined trace and the node of s can be
          // removed.
          ERR_PASS(TafJoinTracesKeepSides(&nodeS->trace, &nodeR->trace));
          RemoveListNode(nodeS, list);
        }
        r.count = -1;
        s.count = -1;
        joined = true;
      }
    }
  }
  return 0;
}

int32_t TafSidesParallel(const POINT3_t* a1, const POINT3_t* b1, const POINT3_t* a2, const POINT3_t* b2,
                         int32_t* flag) {
  if (flag == nullptr) return 0;
  *flag = 0;
  if (a1 == nullptr || b1 == nullptr || a2 == nullptr || b2 == nullptr) return 0;
  // A dot of 0.9 allows about 26 degrees between normals. Both sides have to pass, in the straight
  // pairing or in the exchanged one; a null argument leaves the flag at 0.
  if (ClampedDot(*a1, *a2) >= kParallelDot && ClampedDot(*b1, *b2) >= kParallelDot) {
    *flag = 1;
  } else if (ClampedDot(*a1, *b2) >= kParallelDot && ClampedDot(*b1, *a2) >= kParallelDot) {
    *flag = 1;
  }
  return 0;
}

// Scores how well the side normals of two trace ends fit together. The score is 3 when the common
// side is nearly level, 2 when it is nearly upright or faces down, 1 between these, and 0 for no
// match. *minScore is the least score the caller should accept, *commonZ the z of the common
// normal. Null inputs give score 0 with a minimum of 1.
int32_t TafSidesMatch(const POINT3_t* a1, const POINT3_t* b1, const POINT3_t* a2, const POINT3_t* b2,
                      int32_t* minScore, int32_t* score, double* commonZ) {
  int32_t minimum = 1, result = 0;
  double common = 0;
  if (a1 != nullptr && b1 != nullptr && a2 != nullptr && b2 != nullptr) {
    // The angle between the two sides of an end. Two ends of one boundary should open about
    // equally wide.
    const double open1 = MathRadToDeg(std::acos(ClampedDot(*a1, *b1)));
    const double open2 = MathRadToDeg(std::acos(ClampedDot(*a2, *b2)));
    // Equal openings of no width are in ratio 1.
    const double ratio = std::fabs(open2) > EPS_ZERO ? std::fabs(open1 / open2) : (std::fabs(open1) > EPS_ZERO ? 1e10 : 1);
    // Openings of 90 and 70 degrees pass, with a difference of 20 and a ratio of 1.29; 90 and 60
    // fail by their ratio of 1.5.
    const bool openingsMatch = std::fabs(open1 - open2) <= 50 && ratio >= 0.67 && ratio <= 1.33;
    constexpr double kFlatZ = 0.98;
    // As soon as one of the four normals is nearly vertical, a match must be on a level side to be
    // good enough.
    if (a1->z >= kFlatZ || b1->z >= kFlatZ || a2->z >= kFlatZ || b2->z >= kFlatZ) minimum = 3;
    if (openingsMatch) {
      // The first two entries of a row are the normals tried as the common side, the last two the
      // normals left over on the other side.
      const POINT3_t* pairs[4][4] = {{a1, a2, b1, b2}, {a1, b2, b1, a2}, {b1, a2, a1, b2}, {b1, b2, a1, a2}};
      double threshold = kFlatZ;
      int32_t matched = -1;
      POINT3_t mean{}, normal{};
      for (int32_t k = 0; k < 4; ++k) {
        const POINT3_t& x = *pairs[k][0];
        const POINT3_t& y = *pairs[k][1];
        const double dot = MathDot(x, y);
        // The first pairing needs a dot of 0.98, the later ones have to be at least as good as the
        // match already found. Pairs that take b1 as the common side also pass when both normals
        // are nearly vertical.
        bool accept = k == 0 ? dot >= kFlatZ : dot >= threshold;
        if (k >= 2 && x.z >= kFlatZ && y.z >= kFlatZ) accept = true;
        if (!accept) continue;
        // A match on a nearly level side is final and is not replaced by a later pairing.
        if (matched >= 0 && std::fabs(normal.z) >= kFlatZ) continue;
        matched = k;
        threshold = dot;
        mean = MathScale(MathAdd(x, y), 0.5);
        normal = Normalised(mean);
      }
      if (matched >= 0) {
        // The sides left over must fit as well. A cross product of at most 0.2 means that they are
        // within about 11.5 degrees of parallel, or of opposite.
        const POINT3_t c = MathCross(*pairs[matched][2], *pairs[matched][3]);
        const double cLength = MathLength(c);
        bool accepted = cLength <= 0.2;
        if (!accepted) {
          // The left-over normals differ, so the axis they turn about is compared with the common
          // normal. A turn about that normal is the other surface curving round while the common
          // side stays; beyond that, the height of the mean normal can accept a match, and a
          // nearly horizontal common normal turned about itself is refused.
          const double k = std::fabs(MathDot(MathScale(c, 1 / cLength), normal));
          const double h = mean.z;
          accepted = (k >= 0.9 || h >= 0.9 || h <= 0.26) && (std::fabs(normal.z) >= 0.1 || k <= 0.8);
        }
        if (accepted) {
          common = normal.z;
          result = normal.z >= kFlatZ ? 3 : (normal.z <= 0.1 ? 2 : 1);
        }
      }
    }
  }
  if (minScore != nullptr) *minScore = minimum;
  if (score != nullptr) *score = result;
  if (commonZ != nullptr) *commonZ = common;
  return 0;
}

// Tries the four ways two traces can meet: case 0 joins the end of a to the start of b, 1 end to
// end, 2 start to start, 3 the start of a to the end of b. The best case goes to *joinCase, or -1
// when no pair of ends is in reach.
int32_t TafBestEndJoin(TRACE_t** a, TRACE_t** b, int32_t mode, double tolerance, int32_t* joinCase,
                       double* distance, int32_t* score, double* value) {
  int32_t bestCase = -1, bestScore = -1;
  double bestDistance = 1e10, bestValue = 0;
  if (a != nullptr && b != nullptr && *a != nullptr && *b != nullptr && (*a)->first != nullptr &&
      (*b)->first != nullptr) {
    const TRACEVERTEX_t* firstA = VertexOf((*a)->first);
    const TRACEVERTEX_t* lastA = VertexOf(LastNode(*a));
    const TRACEVERTEX_t* firstB = VertexOf((*b)->first);
    const TRACEVERTEX_t* lastB = VertexOf(LastNode(*b));
    const TRACEVERTEX_t* ends[4][2] = {{lastA, firstB}, {lastA, lastB}, {firstA, firstB}, {firstA, lastB}};
    for (int32_t k = 0; k < 4; ++k) {
      const TRACEVERTEX_t& p = *ends[k][0];
      const TRACEVERTEX_t& g = *ends[k][1];
      const POINT3_t pp = TraceVertexPoint(&p), gp = TraceVertexPoint(&g);
      const double m = MathDistance(pp, gp);
      // Steep boundaries may leave a larger gap in height: with a tolerance of 1, ends 4 apart in
      // space still qualify when they are within 1 in XY.
      if (!(m <= tolerance || (m <= 5 * tolerance && Vec3DistanceXY(pp, gp) <= tolerance))) continue;
      int32_t s = 0;
      double v = 1;
      // Mode 1 scores by the kind of the common side and drops pairs below the minimum
      // TafSidesMatch asks for. In other modes the score is just 1 for parallel sides and 0 for
      // others, and the value stays 1.
      if (mode == 1) {
        int32_t minimum = 0;
        (void)TafSidesMatch(&p.vectorA, &p.vectorB, &g.vectorA, &g.vectorB, &minimum, &s, &v);
        if (s < minimum) continue;
      } else {
        (void)TafSidesParallel(&p.vectorA, &p.vectorB, &g.vectorA, &g.vectorB, &s);
      }
      // A higher score wins over a shorter distance; the distance decides between equal scores.
      // The best score starts at -1, so a pair in reach with score 0 is still reported with its
      // case.
      if (s > bestScore || (s == bestScore && m < bestDistance)) {
        bestCase = k;
        bestScore = s;
        bestDistance = m;
        bestValue = v;
      }
    }
  }
  if (joinCase != nullptr) *joinCase = bestCase;
  if (distance != nullptr) *distance = bestDistance;
  if (score != nullptr) *score = bestScore;
  if (value != nullptr) *value = bestValue;
  return 0;
}

namespace {

// Whether candidate (score, value, distance) beats the best so far.
bool BetterJoin(int32_t score, double value, double distance, int32_t bestScore, double bestValue,
                double bestDistance) {
  if (score != bestScore) return score > bestScore;
  // For an ordinary match the greater z of the common normal wins, for an upright one the smaller,
  // for a level one the shorter distance. In modes other than 1 the value is the same for all
  // candidates, so the first one found with score 1 stays.
  if (score == 1) return value > bestValue;
  if (score == 2) return value < bestValue;
  if (score == 3) return distance < bestDistance;
  return false;
}

bool OpenEnough(const TRACE_t* trace, double tolerance) {
  if (trace == nullptr || trace->first == nullptr) return false;
  // Short traces count as open without a look at their ends. A longer one counts when its ends lie
  // more than a fifth of the tolerance apart.
  if (TraceSegmentCount(trace) < 4) return true;
  const POINT3_t first = TraceVertexPoint(TraceNodeVertex(trace->first));
  const POINT3_t last = TraceVertexPoint(TraceNodeVertex(BsListPrev(trace->first)));
  return MathDistance(first, last) > tolerance / 5;
}

}  // namespace

// Joins traces whose ends fit, the best partner first. In the first pass just traces with fewer
// than 4 segments look for a partner, so fragments are absorbed before the second pass lets longer
// traces look as well.
int32_t TafJoinOpenTraces(CProgressMonitor* progress, int32_t mode, double tolerance, TRACELISTNODE_t** list) {
  if (list == nullptr || *list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  for (int32_t pass = 0; pass < 2; ++pass) {
    TRACELISTNODE_t* q = *list;
    bool atEnd = false;
    while (!atEnd) {
      if (TraceListCount(*list) < 2) return 0;
      TRACE_t* qt = q->trace;
      const bool examined = qt != nullptr && qt->first != nullptr &&
                            (TraceSegmentCount(qt) < 4 || (pass == 1 && OpenEnough(qt, tolerance)));
      TRACELISTNODE_t* best = nullptr;
      int32_t bestCase = -1, bestScore = 0;
      double bestDistance = 1e10, bestValue = 0;
      if (examined) {
        // Looks from the successor of q to the end of the list. Earlier traces had q among their
        // candidates when it was their turn, so a pair is not examined twice in one run.
        for (TRACELISTNODE_t* p = BsListNext(q); p != *list; p = BsListNext(p)) {
          if (!OpenEnough(p->trace, tolerance)) continue;
          int32_t joinCase = -1, score = 0;
          double distance = 0, value = 0;
          (void)TafBestEndJoin(&q->trace, &p->trace, mode, tolerance, &joinCase, &distance, &score, &value);
          if (score <= 0) continue;
          if (best == nullptr || BetterJoin(score, value, distance, bestScore, bestValue, bestDistance)) {
            best = p;
            bestCase = joinCase;
            bestScore = score;
            bestDistance = distance;
            bestValue = value;
          }
        }
      }
      if (best == nullptr || bestScore < 1 || bestDistance > 10 * tolerance) {
        q = BsListNext(q);
        atEnd = q == *list;
        continue;
      }
      // Asked before a join and not within one, so a cancel leaves the list with whole traces.
      if (progress != nullptr && progress->IsCancelled() != 0) ERR_RETURN(ERR_CANCELLED);
      // Cases 1 and 2 meet at like ends. Turning the partner round makes case 1 an end meeting a
      // start, and case 2 a start meeting an end.
      if (bestCase == 1 || bestCase == 2) RingReverse(best->trace);
      if (bestCase == 0 || bestCase == 1) {
        // The partner follows q. q stays the current node and is examined again, since it now has
        // a new end.
        ERR_PASS(TafJoinTracesKeepSides(&best->trace, &q->trace));
        RemoveListNode(best, list);
      } else {
        // q follows the partner, so the joined trace comes to lie in the partner's slot. It is
        // moved to q's node, and the partner's slot is emptied so that removing the node does not
        // free it.
        ERR_PASS(TafJoinTracesKeepSides(&q->trace, &best->trace));
        q->trace = best->trace;
        best->trace = nullptr;
        RemoveListNode(best, list);
        // The start of q has changed, and traces earlier in the list may fit it now, so the pass
        // begins again at the head.
        q = *list;
      }
    }
  }
  return 0;
}

// ---- Joining and splitting variants ---------------------------------------------

int32_t TafNearestEndPair(const TRACE_t* a, const TRACE_t* b, POINT3_t* pointA, POINT3_t* pointB, int32_t* joinCase,
                          double* distance) {
  // Finds the two nearest ends in XY, with the case numbers of TafBestEndJoin. Ends 1e5 or farther
  // apart leave the case at -1 and the two points unset, so callers have to look at the case
  // first.
  if (a == nullptr || b == nullptr || a->first == nullptr || b->first == nullptr || pointA == nullptr ||
      pointB == nullptr || joinCase == nullptr || distance == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const POINT3_t startA = TraceVertexPoint(VertexOf(a->first)), endA = TraceVertexPoint(VertexOf(LastNode(a)));
  const POINT3_t startB = TraceVertexPoint(VertexOf(b->first)), endB = TraceVertexPoint(VertexOf(LastNode(b)));
  const POINT3_t pairs[4][2] = {{endA, startB}, {endA, endB}, {startA, startB}, {startA, endB}};
  *joinCase = -1;
  *distance = 1e5;  // the square root of the initial squared 1e10
  for (int32_t k = 0; k < 4; ++k) {
    const double d = Vec3DistanceXY(pairs[k][0], pairs[k][1]);
    if (d < *distance) {
      *distance = d;
      *joinCase = k;
      *pointA = pairs[k][0];
      *pointB = pairs[k][1];
    }
  }
  return 0;
}

// Also takes a trace as closed when its ends nearly meet and the end runs on towards the start. It
// reads the grid cells in the vertex tags, so the traces must have been tagged beforehand.
int32_t TafTraceIsEffectivelyClosed(const TRACE_t* trace) {
  if (trace == nullptr || trace->first == nullptr) return 0;
  if (TraceIsClosed(trace) != 0) return 1;
  if (RingCount(trace) <= 2) return 0;
  const TRACEVERTEX_t* first = VertexOf(trace->first);
  const TRACEVERTEX_t* last = VertexOf(LastNode(trace));
  // The two ends may lie at most 3 cells apart, columns and rows added up.
  if (std::abs(first->tagA - last->tagA) + std::abs(first->tagB - last->tagB) > 3) return 0;
  const POINT3_t chord = MathSub(TraceVertexPoint(last), TraceVertexPoint(first));
  if (MathLength(chord) <= EPS_LENGTH_POINT) return 0;
  POINT3_t point{}, tangent{};
  if (TraceGetEnds(0, trace, &point, &tangent) != 0) return 0;
  // The last vertex must lie behind the first as seen along the start tangent. With a start
  // tangent of (1, 0) and the last vertex at (-0.5, 0) from the first, the dot is -0.5: going on,
  // the trace would reach its own start. Lying ahead, the trace would have to turn back.
  return MathDot(chord, tangent) < 0 ? 1 : 0;
}

int32_t TafSplitClosedTraces(TRACELISTNODE_t** source, TRACELISTNODE_t** closed) {
  if (source == nullptr || closed == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The count is taken before the loop because open traces go back to the end of the same list.
  // Each node is popped once, and the open ones keep their order.
  const int32_t count = TraceListCount(*source);
  for (int32_t k = 0; k < count; ++k) {
    TRACELISTNODE_t* node = nullptr;
    if (BsListPopFirst(source, &node) != 0) break;
    if (TafTraceIsEffectivelyClosed(node->trace) != 0) {
      TraceSnapClosed(EPS_LENGTH_POINT, node->trace);
      (void)BsListAppend(node, closed);
    } else {
      (void)BsListAppend(node, source);
    }
  }
  return 0;
}

// Joins traces whose ends lie nearer than the tolerance in XY, where the partner is unambiguous.
// In each round a trace either moves to the result or takes in another one, so the working list
// keeps shrinking.
int32_t TafJoinNearTraces(double tolerance, TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (TraceListCount(*list) < 2) return 0;
  TRACELISTNODE_t* result = nullptr;
  int32_t code = 0;
  while (*list != nullptr && code == 0) {
    TRACELISTNODE_t* s = *list;
    if (s->trace == nullptr || s->trace->first == nullptr || TafTraceIsEffectivelyClosed(s->trace) != 0) {
      if (s->trace != nullptr) TraceSnapClosed(EPS_LENGTH_POINT, s->trace);
      (void)BsListRemove(s, list);
      (void)BsListAppend(s, &result);
      continue;
    }
    // Partners near the end of s and partners near its start. TafNearestEndPair gives one case for
    // a pair, so a trace stands in one group at most and is not joined twice in a round.
    std::vector<std::pair<TRACELISTNODE_t*, int32_t>> atEnd, atStart;
    for (TRACELISTNODE_t* c = BsListNext(s); c != *list; c = BsListNext(c)) {
      if (c->trace == nullptr || c->trace->first == nullptr || TafTraceIsEffectivelyClosed(c->trace) != 0) continue;
      POINT3_t p{}, q{};
      int32_t joinCase = -1;
      double distance = 0;
      if (TafNearestEndPair(s->trace, c->trace, &p, &q, &joinCase, &distance) != 0) continue;
      // Cases 0 and 1 meet the end of s, cases 2 and 3 its start.
      if (joinCase < 0 || !(distance < tolerance)) continue;
      (joinCase <= 1 ? atEnd : atStart).push_back({c, joinCase});
    }
    (void)BsListRemove(s, list);
    if (atEnd.empty() && atStart.empty()) {
      (void)BsListAppend(s, &result);
      continue;
    }
    // Neither end has exactly one partner, so there is no telling which traces belong together. s
    // and all its candidates go to the result as they are and take no further part.
    if (atEnd.size() != 1 && atStart.size() != 1) {
      (void)BsListAppend(s, &result);
      for (auto* group : {&atEnd, &atStart}) {
        for (auto& [c, joinCase] : *group) {
          (void)BsListRemove(c, list);
          (void)BsListAppend(c, &result);
        }
      }
      continue;
    }
    // A sole partner at one end is joined even when the other end has several or none.
    if (atEnd.size() == 1) {
      TRACELISTNODE_t* c = atEnd[0].first;
      if (atEnd[0].second == 1) RingReverse(c->trace);
      code = TafJoinTracesKeepSides(&c->trace, &s->trace);
      if (code == 0) RemoveListNode(c, list);
    }
    // s follows its partner, so the joined trace lies in the partner's slot and has to be moved to
    // the node of s before that partner's node is removed.
    if (code == 0 && atStart.size() == 1) {
      TRACELISTNODE_t* c = atStart[0].first;
      if (atStart[0].second == 2) RingReverse(c->trace);
      code = TafJoinTracesKeepSides(&s->trace, &c->trace);
      if (code == 0) {
        s->trace = c->trace;
        c->trace = nullptr;
        RemoveListNode(c, list);
      }
    }
    (void)BsListPrepend(s, list);  // tried again
  }
  // What is left of the list (after a failure) follows the result.
  (void)BsListConcat(*list, reinterpret_cast<BSNODE_t**>(&result));
  *list = result;
  ERR_PASS(code);
  return 0;
}

// Attaches each source trace to the one open trace it touches with its first vertex. The sources
// are used up: a source without exactly one such trace is freed, and *sources is empty after a
// successful run.
int32_t TafGatherTracesAtStarts(double tolerance, TRACELISTNODE_t** sources, TRACELISTNODE_t** list) {
  if (list == nullptr || *list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (TraceListCount(*list) < 2 || sources == nullptr) return 0;
  while (*sources != nullptr) {
    TRACELISTNODE_t* source = nullptr;
    if (BsListPopFirst(sources, &source) != 0) break;
    if (source->trace == nullptr || source->trace->first == nullptr) {
      (void)TraceListFree(&source);
      continue;
    }
    const POINT3_t start = TraceVertexPoint(VertexOf(source->trace->first));
    std::vector<TRACELISTNODE_t*> near;
    TRACELISTNODE_t* node = *list;
    do {
      TRACE_t* trace = node->trace;
      if (trace != nullptr && trace->first != nullptr && TraceIsClosed(trace) == 0) {
        const double toStart = MathDistance(TraceVertexPoint(VertexOf(trace->first)), start);
        const double toEnd = MathDistance(TraceVertexPoint(VertexOf(LastNode(trace))), start);
        if (toStart <= tolerance || toEnd <= tolerance) near.push_back(node);
      }
      node = BsListNext(node);
    } while (node != *list);
    // Two traces at a start are taken like three or more: the source goes
    // and both stay as they are, so nothing is lost or freed twice.
    if (near.size() != 1) {
      (void)TraceListFree(&source);
      continue;
    }
    TRACELISTNODE_t* target = near[0];
    const double toStart = MathDistance(TraceVertexPoint(VertexOf(target->trace->first)), start);
    const double toEnd = MathDistance(TraceVertexPoint(VertexOf(LastNode(target->trace))), start);
    int32_t code = 0;
    if (toEnd <= toStart) {
      code = TraceAppend(&source->trace, &target->trace);
    } else {
      code = TraceAppend(&target->trace, &source->trace);
      if (code == 0) {
        target->trace = source->trace;
        source->trace = nullptr;
      }
    }
    (void)TraceListFree(&source);
    ERR_PASS(code);
  }
  return 0;
}

namespace {
// A trace of the graph join with the merged vertices at its two ends.
struct GraphPiece {
  // Null once the piece has been joined into another or dropped as a repetition; the loops pass
  // such pieces over.
  TRACELISTNODE_t* node;
  const TRACEGRAPHVERTEX_t* start;
  const TRACEGRAPHVERTEX_t* end;
};

bool PieceEndsAt(const GraphPiece& p, const TRACEGRAPHVERTEX_t* v) {
  // A piece that starts and ends at the same vertex is a closed loop. It is not offered for
  // joining, so it cannot be joined to itself.
  return p.start != p.end && (p.start == v || p.end == v);
}

// Joins b after a at v: a turned to end at v, b to start there; b's node
// goes, a's holds the joined trace.
int32_t JoinPiecesAt(const TRACEGRAPHVERTEX_t* v, GraphPiece* a, GraphPiece* b, TRACELISTNODE_t** list) {
  if (a->end != v) {
    RingReverse(a->node->trace);
    std::swap(a->start, a->end);
  }
  if (b->start != v) {
    RingReverse(b->node->trace);
    std::swap(b->start, b->end);
  }
  ERR_PASS(TafJoinTracesKeepSides(&b->node->trace, &a->node->trace));
  // The joined piece now ends where b ended. If that is the vertex where a starts, the piece has
  // become a loop and drops out of the joining.
  a->end = b->end;
  RemoveListNode(b->node, list);
  b->node = nullptr;
  return 0;
}
}  // namespace

// Joins traces at the places where their ends meet, as vertices of a graph. Ends within the
// tolerance are merged into one vertex, repeated edges go, and at each vertex the pieces are
// joined in pairs, the cheapest pair by the caller's cost first.
int32_t TafJoinTracesByGraph(double tolerance, void* costObject, TafJoinCost cost, TRACELISTNODE_t** list) {
  if (list == nullptr || *list == nullptr || cost == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACEGRAPHVERTEX_t* graph = nullptr;
  ERR_PASS(TraceGraphBuild(*list, &graph));
  int32_t code = TraceGraphMergeVertices(tolerance, &graph);
  std::vector<GraphPiece> pieces;
  std::vector<const TRACEGRAPHVERTEX_t*> vertices;
  if (code == 0 && graph != nullptr) {
    const TRACEGRAPHVERTEX_t* v = graph;
    do {
      vertices.push_back(v);
      // The out-edges of a vertex may be linked in a circle, so the walk stops at the end of the
      // list or on coming back to its first edge.
      for (const TRACEGRAPHEDGE_t* e = v->outEdges; e != nullptr;) {
        pieces.push_back({e->listNode, e->startVertex, e->endVertex});
        e = static_cast<const TRACEGRAPHEDGE_t*>(e->next);
        if (e == v->outEdges) break;
      }
      v = static_cast<const TRACEGRAPHVERTEX_t*>(v->next);
    } while (v != graph);
  }
  // Edges repeating an earlier one between the same two vertices.
  for (size_t i = 0; code == 0 && i < pieces.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (pieces[j].node == nullptr) continue;
      // The direction does not matter: an edge from u to v repeats one from v to u. Just the end
      // vertices are compared, and the earlier edge stays.
      const bool same = (pieces[i].start == pieces[j].start && pieces[i].end == pieces[j].end) ||
                        (pieces[i].start == pieces[j].end && pieces[i].end == pieces[j].start);
      if (!same) continue;
      RemoveListNode(pieces[i].node, list);
      pieces[i].node = nullptr;
      break;
    }
  }
  for (const TRACEGRAPHVERTEX_t* v : vertices) {
    // Joins pairs until fewer than two pieces end here. A joined piece passes through v and no
    // longer ends at it, so five pieces make two joined ones and leave one over.
    while (code == 0) {
      std::vector<GraphPiece*> here;
      for (GraphPiece& p : pieces) {
        if (p.node != nullptr && PieceEndsAt(p, v)) here.push_back(&p);
      }
      if (here.size() < 2) break;
      // Two pieces are joined without asking for a cost. Among three or more the cheapest pair is
      // taken, and if no cost is below DBL_MAX, the first two.
      size_t bestA = 0, bestB = 1;
      if (here.size() > 2) {
        double best = DBL_MAX;
        for (size_t i = 0; i < here.size() && code == 0; ++i) {
          for (size_t j = i + 1; j < here.size() && code == 0; ++j) {
            POINT3_t a{}, b{};
            int32_t joinCase = -1;
            double distance = 0, c = DBL_MAX;
            code = TafNearestEndPair(here[i]->node->trace, here[j]->node->trace, &a, &b, &joinCase, &distance);
            if (code == 0) code = cost(costObject, &a, &b, &c);
            if (code == 0 && c < best) {
              best = c;
              bestA = i;
              bestB = j;
            }
          }
        }
        if (code != 0) break;
      }
      code = JoinPiecesAt(v, here[bestA], here[bestB], list);
    }
    if (code != 0) break;
  }
  (void)TraceGraphFreeVertices(&graph);
  ERR_PASS(code);
  return 0;
}

// Sorts the angle between the arms from v to its two neighbours in XY. A straight course has 180
// degrees: above 170 is kind 2, straight; above 2 is kind 1, a turn; up to 2 is kind 0, a fold.
// Kind 0 also stands for arms too short to measure.
void TafVertexTurnKind(const TRACEVERTEX_t* v, const TRACEVERTEX_t* p, const TRACEVERTEX_t* q, int32_t* kind) {
  if (kind == nullptr) return;
  *kind = 0;
  if (v == nullptr || p == nullptr || q == nullptr) return;
  const POINT3_t toP{p->x - v->x, p->y - v->y, 0}, toQ{q->x - v->x, q->y - v->y, 0};
  if (Vec3LengthXY(toP) < EPS_LENGTH_SHORTEST || Vec3LengthXY(toQ) < EPS_LENGTH_SHORTEST) return;
  double angle = 0;
  (void)MathAngleBetweenVectors(&toP, &toQ, nullptr, &angle);
  const double degrees = MathRadToDeg(angle);
  if (degrees <= 2) return;
  *kind = degrees > 170 ? 2 : 1;
}

// ---- Contact updates and refinement ---------------------------------------------

namespace {

// The probing set-up of the contact updates: positions, a projector at a
// tenth of the tolerance, crossings and the context (angle limit 180).
class ProbeRig {
 public:
  // The projector appends to the positions array, so that array is made first. The members are
  // destroyed in reverse order, so the projector is gone before the array it fills. The context
  // holds plain pointers to all three and must not outlive the rig.
  int32_t Create(MACHCTX_t* context, int32_t positionCapacity) {
    if (context == nullptr || context->tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
    ARRAY_t* array = nullptr;
    ERR_PASS(ArrayCreate(sizeof(TOOLPOS_t), positionCapacity, positionCapacity == 10 ? 100 : positionCapacity, &array));
    positions_.reset(array);
    PROJECTOR_t* projector = nullptr;
    const int32_t code = ProjectorCreate(context, nullptr, nullptr, array, ProjAppendToolPos, nullptr, &projector);
    if (code != 0) ERR_RETURN(code < 0 ? code : ERR_BAD_ARGUMENT);
    projector_.reset(projector);
    array = nullptr;
    ERR_PASS(ArrayCreate(sizeof(TRACEVERTEX_t), 100, 100, &array));
    crossings_.reset(array);
    ctx_ = TAFSCANCTX_t{};
    ctx_.tolerance = MeanTolerance(context);
    // At 180 the crossing filter's angle test removes nothing; its test for a straight path still
    // applies.
    ctx_.angleLimit = 180;
    ctx_.positions = positions_.get();
    ctx_.projector = projector_.get();
    ctx_.crossings = crossings_.get();
    // Refining to a tenth of the tolerance also tightens the pair distance of the ball
    // classification to the same length.
    projector_->refineStep = ctx_.tolerance / 10;
    return 0;
  }
  TAFSCANCTX_t* Ctx() { return &ctx_; }

 private:
  ArrayPtr positions_;
  ProjectorPtr projector_;
  ArrayPtr crossings_;
  TAFSCANCTX_t ctx_{};
};

// The tool's tip radius: the cutter radius, or where a tapered tip's
// corner arc meets the taper.
double TipRadius(const MILLTOOL_t* tool) { return tool->taperAngle > 0 ? tool->taperBaseRadius : tool->radius; }

// A side whose contact lies at least the tip radius above the tip touches
// the tool's flank: its normal is horizontal.
void FlankSide(const MILLTOOL_t* tool, const POINT3_t& tip, POINT3_t* contact, POINT3_t* normal) {
  if (contact->z - tip.z < TipRadius(tool)) return;
  // With a tip radius of 5, a contact 7 above the tip cannot lie on the tip's rounding. A normal
  // of (0.6, 0, 0.8) becomes (1, 0, 0), and the contact is worked out again from the tip with it.
  normal->z = 0;
  const double length = Vec3LengthXY(*normal);
  if (length > EPS_ZERO) {
    normal->x /= length;
    normal->y /= length;
  }
  (void)TPosContactFromTip(tool, &tip, normal, contact);
}

// Tells whether the contacts moved far more than the tip did. For a tip distance of 0.1, in both
// pairings of the sides the two movements must add up to more than 0.5 and the smaller one must
// exceed 0.3. One side that stays put is therefore enough to keep the vertex, as where one surface
// carries on past a corner.
bool ContactsJumped(const TRACEVERTEX_t& neighbour, const TRACEVERTEX_t& fresh) {
  const double g = MathDistance(TraceVertexPoint(&neighbour), TraceVertexPoint(&fresh));
  const double f = MathDistance(neighbour.pointA, fresh.pointA);
  const double m = MathDistance(neighbour.pointB, fresh.pointB);
  const double h = MathDistance(neighbour.pointB, fresh.pointA);
  const double i = MathDistance(neighbour.pointA, fresh.pointB);
  return std::min(f + m, h + i) > 5 * g && std::min(f, m) > 3 * g && std::min(h, i) > 3 * g;
}

// Drops the tool across the trace at each vertex and takes over fresh contacts and normals. A
// vertex where no crossing is found, or whose contacts jump against its neighbour, is removed;
// positions of the remaining vertices are not moved. Nodes disappear during the walk, so the next
// one is fetched before a removal.
void UpdateTrace(TAFSCANCTX_t* ctx, const MILLTOOL_t* tool, TRACE_t* trace) {
  if (trace == nullptr || trace->first == nullptr || RingCount(trace) < 2) return;
  RINGNODE_t* node = trace->first;
  bool walking = true;
  while (walking) {
    const bool isFirst = node == trace->first;
    const bool isLast = node == LastNode(trace);
    TRACEVERTEX_t* b = VertexOf(node);
    const POINT3_t bp = TraceVertexPoint(b);
    POINT3_t tangent{};
    RINGNODE_t* neighbour = nullptr;
    if (isFirst) {
      POINT3_t point{};
      (void)TraceGetEnds(0, trace, &point, &tangent);
      neighbour = BsListNext(node);
    } else if (isLast) {
      POINT3_t point{};
      (void)TraceGetEnds(1, trace, &point, &tangent);
      neighbour = BsListPrev(node);
    } else {
      RINGNODE_t* previousNode = BsListPrev(node);
      RINGNODE_t* nextNode = BsListNext(node);
      const POINT3_t toB = MathSub(bp, TraceVertexPoint(VertexOf(previousNode)));
      const POINT3_t fromB = MathSub(TraceVertexPoint(VertexOf(nextNode)), bp);
      const double u = MathLength(toB), w = MathLength(fromB);
      // A vertex on top of a neighbour has no direction on that side and is left as it is.
      if (u < EPS_ZERO || w < EPS_ZERO) {
        node = nextNode;
        continue;
      }
      const POINT3_t du = MathScale(toB, 1 / u), dw = MathScale(fromB, 1 / w);
      // The course turns back by more than about 154 degrees while the sides stay the same, which
      // no real corner does.
      if (MathDot(du, dw) < -0.9 && NormalsAgree(*b, *VertexOf(nextNode), kSideAgreeDot)) {
        // A spike: the shorter arm's far vertex goes.
        if (w < 5 * u) {
          const bool lastGoes = nextNode == LastNode(trace);
          (void)RingRecycleNode(nextNode, trace);
          // The removed vertex was the last, so the walk ends here.
          if (lastGoes) walking = false;
        } else {
          (void)RingRecycleNode(node, trace);
          // The previous vertex has a new neighbour now and may form a spike with it, so the walk
          // goes back one vertex.
          node = previousNode;
        }
        continue;
      }
      tangent = MathAdd(du, dw);
      neighbour = previousNode;
    }
    RINGNODE_t* nextNode = isLast ? nullptr : BsListNext(node);
    const double length = MathLength(tangent);
    // A fold leaves no tangent, and a vertical tangent leaves no horizontal direction across it.
    // Such a vertex is kept without a probe.
    if (length < EPS_ZERO || std::fabs(tangent.z / length) > 0.9999) {
      if (isLast) break;
      node = nextNode;
      continue;
    }
    const POINT3_t t = MathScale(tangent, 1 / length);
    const POINT3_t across = Normalised(POINT3_t{-t.y, t.x, 0});
    // The tool is dropped two tolerances to either side of the vertex, just enough to cross the
    // boundary it lies on.
    const double d = 2 * ctx->tolerance;
    const POINT3_t lineA = Vec3AddScaled(bp, -d, t), lineB = Vec3AddScaled(bp, d, t);
    const POINT3_t from = Vec3AddScaled(bp, d, across), to = Vec3AddScaled(bp, -d, across);
    TRACEVERTEX_t fresh{};
    bool remove = TafScanProbeCrossing(ctx, &lineA, &lineB, &from, &to, &fresh) != 1;
    if (!remove) {
      const POINT3_t tip = TraceVertexPoint(&fresh);
      FlankSide(tool, tip, &fresh.pointA, &fresh.vectorA);
      FlankSide(tool, tip, &fresh.pointB, &fresh.vectorB);
      remove = ContactsJumped(*VertexOf(neighbour), fresh);
    }
    if (remove) {
      // A lone vertex is not removed, so the trace does not become empty here.
      if (isFirst && isLast) break;
      (void)RingRecycleNode(node, trace);
      if (isLast || trace->first == nullptr) break;
      node = nextNode;
      continue;
    }
    // New normals agreeing with the present ones replace the contacts; the
    // position stays.
    const bool agree = std::min(MathDot(fresh.vectorA, b->vectorA), MathDot(fresh.vectorB, b->vectorB)) >= kSideAgreeDot ||
                       std::min(MathDot(fresh.vectorB, b->vectorA), MathDot(fresh.vectorA, b->vectorB)) >= kSideAgreeDot;
    if (agree) {
      b->pointA = fresh.pointA;
      b->pointB = fresh.pointB;
      b->vectorA = fresh.vectorA;
      b->vectorB = fresh.vectorB;
    }
    if (isLast) break;
    node = nextNode;
  }
}

// The midpoint vertex of a pair: tip halfway, normals averaged (their z
// kept at the plain mean), contacts from the tool. false when a mean normal
// vanishes.
bool MidpointVertex(const MILLTOOL_t* tool, const TRACEVERTEX_t& a, const TRACEVERTEX_t& b, TRACEVERTEX_t* mid) {
  *mid = TRACEVERTEX_t{};
  TraceVertexSetPoint(mid, Vec3Midpoint(TraceVertexPoint(&a), TraceVertexPoint(&b)));
  const POINT3_t* sides[2][2] = {{&a.vectorA, &b.vectorA}, {&a.vectorB, &b.vectorB}};
  POINT3_t* out[2] = {&mid->vectorA, &mid->vectorB};
  for (int32_t k = 0; k < 2; ++k) {
    const POINT3_t sum = MathAdd(*sides[k][0], *sides[k][1]);
    const double length = MathLength(sum);
    // Opposite normals cancel out, and there is no mean direction to place a contact with.
    if (length < EPS_ZERO) return false;
    POINT3_t n = MathScale(sum, 1 / length);
    // Between (1, 0, 0) and (0, 0, 1) the normalised mean has a z of 0.707. The slope is set to
    // the plain mean of 0.5 instead, and XY is stretched to sqrt(0.75) = 0.866 to keep the length
    // at 1. Nearly vertical normals have too little XY to be stretched and stay.
    if (n.z < 0.9999) {
      const double z = 0.5 * (sides[k][0]->z + sides[k][1]->z);
      const double xy = Vec3LengthXY(n);
      const double scale = xy > EPS_ZERO ? std::sqrt(std::max(0.0, 1 - z * z)) / xy : 0;
      n = {n.x * scale, n.y * scale, z};
    }
    *out[k] = n;
  }
  const POINT3_t tip = TraceVertexPoint(mid);
  (void)TPosContactFromTip(tool, &tip, &mid->vectorA, &mid->pointA);
  (void)TPosContactFromTip(tool, &tip, &mid->vectorB, &mid->pointB);
  return true;
}

// A failed intersection, or a status other than 0, counts as no crossing.
bool SegmentsCrossInside(const POINT3_t& a0, const POINT3_t& a1, const POINT3_t& b0, const POINT3_t& b1) {
  POINT3_t point{}, point2{};
  double t = 0, u = 0, t2 = 0, u2 = 0;
  int32_t status = -1;
  if (CvxIntersectSegments(&a0, &a1, &b0, &b1, &point, &t, &u, &point2, &t2, &u2, &status) != 0) return false;
  return status == 0 && t > kTwistLow && t < kTwistHigh && u > kTwistLow && u < kTwistHigh;
}

// The quadrilaterals of side points of a and b with the midpoint are not twisted.
bool Untwisted(const TRACEVERTEX_t& a, const TRACEVERTEX_t& b, const TRACEVERTEX_t& mid) {
  return SegmentsCrossInside(a.pointA, mid.pointB, a.pointB, mid.pointA) &&
         SegmentsCrossInside(b.pointA, mid.pointB, b.pointB, mid.pointA);
}

// Decides whether the contacts of two neighbouring vertices lie too far apart. If both sides moved
// no more than the ball width, they do not.
bool PairNeedsVertex(double ballWidth, double maxCell, const TRACEVERTEX_t& a, const TRACEVERTEX_t& b) {
  const double dA = MathDistance(a.pointA, b.pointA);
  const double dB = MathDistance(a.pointB, b.pointB);
  if (!(dA > ballWidth || dB > ballWidth)) return false;
  // Both sides moved about equally far: another vertex helps just where a contact turns about the
  // tip. If they moved unequally, the ratio decides: movements of 2 and 1 with a maxCell of 0.5
  // have the ratio 0.5, below 0.8, and ask for a vertex.
  if (std::fabs(dA - dB) <= maxCell) {
    int32_t turn = 0;
    TafSideContactsTurn(&a, &b, 1, 1, &turn);
    return turn != 0;
  }
  return std::min(dA, dB) / std::max(dA, dB) < 0.8;
}

}  // namespace

namespace {
// The higher z of the start vertices of two nests' traces.
double HigherStart(const TRACENEST_t* a, const TRACENEST_t* b) {
  // Stays at -DBL_MAX when neither nest has a vertex, so such a pair sorts below one that has.
  double z = -DBL_MAX;
  for (const TRACENEST_t* n : {a, b}) {
    if (n->trace != nullptr && n->trace->first != nullptr) z = std::max(z, VertexOf(n->trace->first)->z);
  }
  return z;
}

// A nest without a trace, or one whose orientation cannot be found, counts as not clockwise.
bool NestClockwise(const TRACENEST_t* n) {
  int32_t orientation = 0;
  return n->trace != nullptr && TraceGetOrientation(n->trace, &orientation) == 0 && orientation < 0;
}

bool NestInside(const TRACENEST_t* a, const TRACENEST_t* b) {
  int32_t inside = 0;
  return TraceNestContains(a, b, &inside) == 0 && inside == 1;
}

// (inner, outer) swapped when inner's XY box lies inside outer's.
void OrderByBox(const TRACENEST_t** first, const TRACENEST_t** second) {
  if ((*first)->trace == nullptr || (*second)->trace == nullptr) return;
  BOX_t boxFirst{}, boxSecond{};
  TraceGetBox((*first)->trace, &boxFirst);
  TraceGetBox((*second)->trace, &boxSecond);
  int32_t inside = 0;
  (void)BoxInsideBox2D(&boxFirst, &boxSecond, &inside);
  if (inside != 0) std::swap(*first, *second);
}
}  // namespace

// Compares two nests by their own trace and by the innermost one reached through the first child
// at each level. Containment with matching orientation is tried first, in both directions;
// otherwise the chain with the lower starts comes first. Equal heights and null arguments give 0.
int32_t TafNestChainPrecedes(const TRACENEST_t* a, const TRACENEST_t* b) {
  if (a == nullptr || b == nullptr) return 0;
  const TRACENEST_t* ia = a;
  while (ia->children != nullptr) ia = ia->children;
  const TRACENEST_t* ib = b;
  while (ib->children != nullptr) ib = ib->children;
  OrderByBox(&ia, &a);
  OrderByBox(&ib, &b);
  if (NestInside(ia, b) && !NestClockwise(ia) && !NestClockwise(b)) return 1;
  if (NestInside(ib, a) && NestClockwise(ib) && NestClockwise(a)) return 1;
  return HigherStart(ia, a) < HigherStart(ib, b) ? 1 : 0;
}

// Draws the vertices of other traces that lie within two grid cells of an open end, to show where
// a joining was possible. Without a drawing sink nothing is walked. The cells come from the vertex
// tags.
void TafDebugDrawNearEnds(const TRACELISTNODE_t* list) {
  if (list == nullptr || DbgDrawGetSink() == nullptr) return;
  constexpr int32_t kNearEndColour = 4;
  const TRACELISTNODE_t* node = list;
  do {
    const TRACE_t* trace = node->trace;
    if (trace != nullptr && trace->first != nullptr && TraceIsClosed(trace) == 0) {
      for (const TRACEVERTEX_t* end : {VertexOf(trace->first), VertexOf(LastNode(trace))}) {
        const TRACELISTNODE_t* other = list;
        do {
          if (other->trace != nullptr && other->trace != trace) {
            TraceForEachVertex(other->trace, [&](const TRACEVERTEX_t& v) {
              if (std::abs(v.tagA - end->tagA) > 2 || std::abs(v.tagB - end->tagB) > 2) return;
              const POINT3_t p = TraceVertexPoint(&v);
              DbgDrawPoint(kNearEndColour, &p);
            });
          }
          other = BsListNext(const_cast<TRACELISTNODE_t*>(other));
        } while (other != list);
      }
    }
    node = BsListNext(const_cast<TRACELISTNODE_t*>(node));
  } while (node != list);
}

// Marks the inner vertices of traces with more than two vertices: turns in one colour, folds in
// another. Straight vertices are left unmarked.
void TafDebugDrawTurns(const TAFSCANCTX_t* ctx, const TRACELISTNODE_t* list) {
  (void)ctx;
  if (list == nullptr || DbgDrawGetSink() == nullptr) return;
  constexpr int32_t kTraceColour = 2, kTurnColour = 4, kFoldColour = 6;
  DbgDrawTraceList(kTraceColour, list);
  const TRACELISTNODE_t* node = list;
  do {
    const TRACE_t* trace = node->trace;
    if (trace != nullptr && trace->first != nullptr && RingCount(trace) > 2) {
      RINGNODE_t* at = BsListNext(trace->first);
      while (at != LastNode(trace)) {
        int32_t kind = 0;
        const TRACEVERTEX_t* v = VertexOf(at);
        TafVertexTurnKind(v, VertexOf(BsListPrev(at)), VertexOf(BsListNext(at)), &kind);
        if (kind != 2) {
          const POINT3_t p = TraceVertexPoint(v);
          DbgDrawPoint(kind == 1 ? kTurnColour : kFoldColour, &p);
        }
        at = BsListNext(at);
      }
    }
    node = BsListNext(const_cast<TRACELISTNODE_t*>(node));
  } while (node != list);
}

int32_t TafUpdateTraceContacts(MACHCTX_t* context, TRACELISTNODE_t* list) {
  if (list == nullptr) return 0;
  ProbeRig rig;
  ERR_PASS(rig.Create(context, 10));
  TRACELISTNODE_t* node = list;
  do {
    UpdateTrace(rig.Ctx(), context->tool, node->trace);
    node = BsListNext(node);
  } while (node != list);
  return 0;
}

int32_t TafProjectTraceList(MACHCTX_t* context, double maxCell, TRACELISTNODE_t* list) {
  if (list == nullptr) return 0;
  ProbeRig rig;
  ERR_PASS(rig.Create(context, 500));
  double ballWidth = 0;
  // The chord of the tool at the depth of the tolerance. Contacts that move less than that between
  // two vertices need no vertex between them.
  ERR_PASS(MToolGetBallWidthAtDepth(context->tool, rig.Ctx()->tolerance, &ballWidth));
  TRACELISTNODE_t* node = list;
  do {
    ERR_PASS(TafRefineContactTrace(ballWidth, rig.Ctx(), maxCell, node->trace));
    node = BsListNext(node);
  } while (node != list);
  return 0;
}

// Adds vertices where the contacts of two neighbours lie too far apart. A crossing probed between
// the two is preferred; where none is found nearby, a vertex is worked out from the two
// neighbours.
int32_t TafRefineContactTrace(double ballWidth, TAFSCANCTX_t* ctx, double maxCell, TRACE_t* trace) {
  if (ctx == nullptr || ctx->projector == nullptr || ctx->projector->context == nullptr ||
      ctx->projector->context->tool == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  if (trace == nullptr || trace->first == nullptr) return 0;
  const MILLTOOL_t* tool = ctx->projector->context->tool;
  const double radius = TipRadius(tool);
  RINGNODE_t* start = trace->first;
  while (start != LastNode(trace)) {
    // The segment's end as it was before any insert. New vertices go between start and this node,
    // so the inner loop covers them and the outer loop steps over them.
    RINGNODE_t* originalEnd = BsListNext(start);
    int32_t inserted = 0;
    RINGNODE_t* current = start;
    while (current != originalEnd) {
      RINGNODE_t* nextNode = BsListNext(current);
      const TRACEVERTEX_t a = *VertexOf(current);
      const TRACEVERTEX_t b = *VertexOf(nextNode);
      const POINT3_t ap = TraceVertexPoint(&a), bp = TraceVertexPoint(&b);
      // The bound: side contacts that jump (a sharp edge) never come closer.
      if (inserted >= kPairInsertLimit || MathDistance(ap, bp) <= ctx->tolerance ||
          !PairNeedsVertex(ballWidth, maxCell, a, b)) {
        current = nextNode;
        continue;
      }
      const POINT3_t ca = Vec3Midpoint(a.pointA, b.pointA), cb = Vec3Midpoint(a.pointB, b.pointB);
      const POINT3_t c = Vec3Midpoint(ca, cb);
      const double span = MathDistance(ca, cb);
      const POINT3_t u = span > EPS_ZERO ? MathScale(MathSub(cb, ca), 1 / span) : POINT3_t{0, 0, 0};
      // The drop runs from the middle of the A contacts towards the middle of the B contacts,
      // across the boundary, and one tip radius to either side of their centre. If the two middles
      // practically coincide there is no such direction, and the short segment between them is
      // used.
      POINT3_t from = ca, to = cb;
      if (span > EPS_LENGTH_POINT) {
        from = Vec3AddScaled(c, -radius, u);
        to = Vec3AddScaled(c, radius, u);
      }
      TRACEVERTEX_t probed{};
      // A crossing more than three times the pair's distance from either vertex belongs to another
      // boundary and is not taken.
      const double reach = 3 * MathDistance(ap, bp);
      if (TafScanProbeCrossing(ctx, &ap, &bp, &from, &to, &probed) == 1 &&
          MathDistance(TraceVertexPoint(&probed), ap) <= reach && MathDistance(TraceVertexPoint(&probed), bp) <= reach) {
        ERR_PASS(TafInsertVertexAfter(nullptr, trace, &probed, current));
        ++inserted;
        // current stays in place, so the shortened pair from it to the new vertex is looked at
        // next, and the second half after that.
        continue;
      }
      TRACEVERTEX_t mid{};
      if (!MidpointVertex(tool, a, b, &mid)) {
        current = nextNode;
        continue;
      }
      for (int32_t move = 0; move < kTwistMoves && !Untwisted(a, b, mid); ++move) {
        // Shifts the tip towards the side whose normal is less upright; u points from side A to
        // side B. With a tolerance of 0.02 a move is 0.001. The contacts depend on the tip and are
        // worked out again after each move.
        const double shift = (mid.vectorA.z > mid.vectorB.z ? 1 : -1) * ctx->tolerance / 20;
        TraceVertexSetPoint(&mid, Vec3AddScaled(TraceVertexPoint(&mid), shift, u));
        const POINT3_t tip = TraceVertexPoint(&mid);
        (void)TPosContactFromTip(tool, &tip, &mid.vectorA, &mid.pointA);
        (void)TPosContactFromTip(tool, &tip, &mid.vectorB, &mid.pointB);
      }
      ERR_PASS(TafInsertVertexAfter(nullptr, trace, &mid, current));
      ++inserted;
    }
    start = originalEnd;
  }
  return 0;
}

// Compares the contact offsets of two vertices, each measured from its own tip, so the distance
// between the tips does not enter. The flag is set as soon as one tested side turns by more than
// 9.5 degrees.
void TafSideContactsTurn(const TRACEVERTEX_t* a, const TRACEVERTEX_t* b, int32_t testSideA, int32_t testSideB,
                         int32_t* flag) {
  if (flag == nullptr) return;
  *flag = 0;
  if (a == nullptr || b == nullptr) return;
  for (int32_t side = 0; side < 2; ++side) {
    if ((side == 0 ? testSideA : testSideB) == 0) continue;
    const POINT3_t oa = MathSub(side == 0 ? a->pointA : a->pointB, TraceVertexPoint(a));
    const POINT3_t ob = MathSub(side == 0 ? b->pointA : b->pointB, TraceVertexPoint(b));
    // A contact practically at the tip has no direction to compare.
    if (MathLength(oa) <= EPS_LENGTH_POINT || MathLength(ob) <= EPS_LENGTH_POINT) continue;
    double angle = 0;
    (void)MathAngleBetweenVectors(&oa, &ob, nullptr, &angle);
    if (angle > kTurnLimit && angle < MATH_PI) {
      *flag = 1;
      return;
    }
  }
}

// A vertex may go when its tip and both of its contacts lie within the tolerance of those of the
// vertex before and of the one after. One contact that moves farther is reason enough to keep it.
// tolerance points to a double.
int32_t TafVertexRedundant(void* tolerance, const TRACEVERTEX_t* vertex, const TRACEVERTEX_t* previous,
                           const TRACEVERTEX_t* next) {
  if (tolerance == nullptr || vertex == nullptr || previous == nullptr || next == nullptr) return 0;
  const double tol = *static_cast<const double*>(tolerance);
  const POINT3_t p = TraceVertexPoint(vertex);
  for (const TRACEVERTEX_t* other : {previous, next}) {
    if (MathDistance(p, TraceVertexPoint(other)) > tol) return 0;
    if (MathDistance(vertex->pointA, other->pointA) > tol) return 0;
    if (MathDistance(vertex->pointB, other->pointB) > tol) return 0;
  }
  return 1;
}

int32_t TafOrientTracesBySides(TRACELISTNODE_t* list) {
  if (list == nullptr) return 0;
  TRACELISTNODE_t* node = list;
  do {
    TRACE_t* trace = node->trace;
    if (trace != nullptr && trace->first != nullptr) {
      // The side with the greater sum of contact heights is the upper one, and B on a tie. A trace
      // that has that side on the left is reversed, so the upper side lies on the right of travel
      // afterwards.
      double sumA = 0, sumB = 0;
      TraceForEachVertex(trace, [&](const TRACEVERTEX_t& v) {
        sumA += v.pointA.z;
        sumB += v.pointB.z;
      });
      int32_t direction = 1;
      (void)TafTraceSideDirection(sumB >= sumA ? 1 : 0, trace, &direction);
      if (direction < 0) RingReverse(trace);
    }
    node = BsListNext(node);
  } while (node != list);
  return 0;
}

// ---- The boundary scan -------------------------------------------------------------

int32_t tafScanDebugJunctions = 0;

namespace {

// The asymmetric growth of the scanned box, in cells: the grid lines then
// never run exactly through the part's own vertices and edges.
constexpr double kGrowMaxX = 54.0 / 65.0;
constexpr double kGrowMinX = 11.0 / 65.0;
constexpr double kGrowMinY = 37.0 / 65.0;
constexpr double kGrowMaxY = 28.0 / 65.0;
constexpr double kSnapCells = 2;       // traces whose ends lie this many cells apart are closed
constexpr double kJoinCells = 1.5;     // reach of the joining of open traces, in mean cells
constexpr double kStartOrderFar = 1e21;
constexpr double kCornerReachCells = 2;  // a corner lies at most this many cells beyond a chain's vertices
constexpr double kCornerSine = 0.1;      // runs turning less than about 6 degrees meet at no corner

bool Cancelled(CProgressMonitor* progress) { return progress != nullptr && progress->IsCancelled() != 0; }

int32_t ClassifyLine(void* ctx, ARRAY_t* records) {
  ERR_PASS(TafScanClassifyCrossings(static_cast<TAFSCANCTX_t*>(ctx), records));
  return 0;
}
int32_t MatchCrossings(void* ctx, const POINT3_t* a, const POINT3_t* b, double* distance) {
  ERR_PASS(TafScanMatchCrossings(static_cast<TAFSCANCTX_t*>(ctx), a, b, distance));
  return 0;
}

// The refinement's bridge between the probe cross and the crossing
// records: the probe keeps the record it found for the insert.
struct RefineProbe {
  TAFSCANCTX_t* ctx;
  // Written by RefineSurface and read by the RefineInsert after it. An insert therefore takes the
  // record of the latest probe, and the two must share one RefineProbe.
  TRACEVERTEX_t* work;
};
int32_t RefineSurface(void* surface, const POINT3_t* p1, const POINT3_t* p2, const POINT3_t* p3, const POINT3_t* p4,
                      POINT3_t* point) {
  auto* probe = static_cast<RefineProbe*>(surface);
  if (TafScanProbeCrossing(probe->ctx, p1, p2, p3, p4, probe->work) != 1) return 0;
  *point = TraceVertexPoint(probe->work);
  return 1;
}
int32_t RefineInsert(void* context, TRACE_t** ring, const POINT3_t* point, RINGNODE_t* node) {
  (void)point;  // the position of the probe's record
  auto* probe = static_cast<RefineProbe*>(context);
  ERR_PASS(TafInsertVertexAfter(nullptr, *ring, probe->work, node));
  return 0;
}
int32_t RefineState(void* tolerance, const TRACEVERTEX_t* a, const TRACEVERTEX_t* c, const TRACEVERTEX_t* b,
                    int32_t* changed) {
  // The tested vertex comes last in the call: a and c are the ends of the chord, b the vertex
  // whose distance from it counts.
  ERR_PASS(TafVertexOffChord(static_cast<const double*>(tolerance), a, c, b, changed));
  return 0;
}

int32_t PairMeets(const TOOLPOS_t* a, const TOOLPOS_t* b, void* ignored) {
  (void)ignored;
  return TafScanPairMeets(a, b);
}
int32_t AddPairCrossings(int32_t ix, int32_t iy, ARRAY_t* positions, void* object, RING_t* ring) {
  ERR_PASS(TafScanAddPairCrossings(ix, iy, positions, object, ring));
  return 0;
}

// The scan projector's segment start: its positions emptied without zeroing,
// every position being appended whole (the projector's own emptying zeroed
// a scan line's thousands of positions before each line: 1.3 % of the
// valley driver's instructions, path3axisvalley_bench kind 0).
int32_t EmptyPositionsAtSegment(void* positions, TOOLPOS_t* start) {
  (void)start;
  (void)ArrayTruncateUninit(static_cast<ARRAY_t*>(positions), 0);  // shrinking to 0 cannot fail
  return 0;
}

}  // namespace

// A ball's fine scan line is not refined between two positions whose
// surfaces face away from each other across a ridge: the tip path bends
// convex there and the ball's classification keeps no crossing without a
// meeting, yet drops at a tenth of the tolerance followed the ball over
// every rim (path3axisvalley_bench, kind 0: 3,917 M instructions against
// 3,329 M). The other tools' classification reads the turn of the tip path
// instead: their lines are refined everywhere.
//
// A valley hidden between two such positions needs a ridge on either side
// of it, over which the ball turns by kRidgeTurnDot's angle or more in all:
// in a profile that takes 2 r sin(8 degrees) of line. Positions farther
// apart than half that (a line cutting a ball piece off its centre turns
// faster) are refined as before.
TAFRIDGESKIP_t TafRidgeSkipOfBall(double radius) {
  // The root is the sine belonging to kRidgeTurnDot, about 0.141. A radius of 5 gives a gap of
  // 0.705, stored squared as 0.4975 so that the test for each pair needs no root.
  const double gap = radius * std::sqrt(1 - kRidgeTurnDot * kRidgeTurnDot);
  return {gap * gap};
}

// Returns 1 to refine between two positions. It gives 0 just when both are found, lie close
// together, their surfaces do not meet and their normals differ by about 8 degrees or more. The
// order puts the cheap tests before the meeting test.
int32_t TafRefineOffRidges(void* skip, const TOOLPOS_t* a, const TOOLPOS_t* b) {
  if (!Found(*a) || !Found(*b)) return 1;
  const double dx = b->tip.x - a->tip.x, dy = b->tip.y - a->tip.y;
  if (dx * dx + dy * dy >= static_cast<const TAFRIDGESKIP_t*>(skip)->maxGapSquared) return 1;
  if (TafSurfacesMeet(&a->tip, &a->normal, &b->tip, &b->normal) != 0) return 1;
  return MathDot(a->normal, b->normal) > kRidgeTurnDot ? 1 : 0;
}

namespace {

// The refinement of the scan lines: off ridges for a ball's fine scan,
// else everywhere (null).
SBuffRefineWhereFn RefinementOfLines(int32_t coarse, const MILLTOOL_t* tool) {
  const bool ball = tool->type == MILL_BALL || tool->type == MILL_TAPER_BALL;
  return coarse == 0 && ball ? TafRefineOffRidges : nullptr;
}

// The scan's own work objects, freed on every way out.
struct ScanWork {
  // The projector and the context refer to this array. Members are destroyed in reverse order, so
  // it goes after the projector that fills it.
  ArrayPtr positions;
  ProjectorPtr projector;
  ArrayPtr crossings;
  TAFSCANCTX_t ctx{};

  int32_t Create(MACHCTX_t* context, SBUFF_t* sbuff, bool filtered, double tolerance, double cell,
                 double angleLimit) {
    ARRAY_t* array = nullptr;
    // Uninitialised: only the projector appends to it, whole positions.
    ERR_PASS(ArrayCreateUninit(sizeof(TOOLPOS_t), 500, 500, &array));
    positions.reset(array);
    PROJECTOR_t* made = nullptr;
    // The one-cell filter needs the s-buffer as its object, so the two are passed together or both
    // left out.
    const int32_t code = ProjectorCreate(context, filtered ? sbuff : nullptr,
                                         filtered ? SBuffSegmentInOneCellFilter : nullptr, positions.get(),
                                         ProjAppendToolPos, EmptyPositionsAtSegment, &made);
    if (code != 0) ERR_RETURN(code < 0 ? code : ERR_BAD_ARGUMENT);
    projector.reset(made);
    array = nullptr;
    ERR_PASS(ArrayCreate(sizeof(TRACEVERTEX_t), 100, 100, &array));
    crossings.reset(array);
    ctx = TAFSCANCTX_t{};
    ctx.tolerance = tolerance;
    ctx.cell = cell;
    ctx.angleLimit = angleLimit;
    ctx.positions = positions.get();
    ctx.projector = projector.get();
    ctx.crossings = crossings.get();
    projector->facetDot = kFacetDot;
    return 0;
  }
};

// A limit that is NaN, practically zero, negative or above 180 becomes 180, at which the filter's
// angle test removes nothing.
double ClampedAngleLimit(double angleLimit) {
  return angleLimit < EPS_LENGTH_POINT || angleLimit > 180 || std::isnan(angleLimit) ? 180 : angleLimit;
}

// The grid cell of the scan over the box (before its growth), or -7 when
// an axis needs more cells than an int holds.
int32_t ScanCell(const MILLTOOL_t* tool, double tolerance, double maxCell, double cellScale, const BOX_t& box,
                 double* cell) {
  // The ball width at the depth of the tolerance is the widest spacing at which neighbouring drops
  // still describe the surface to the tolerance.
  double width = 0;
  ERR_PASS(MToolGetBallWidthAtDepth(tool, tolerance, &width));
  // maxCell bounds the cell from above, the tolerance from below, and the tolerance wins if they
  // conflict. A width of 1.2 with a scale of 1, a maxCell of 1 and a tolerance of 0.02 gives a
  // cell of 1.
  double c = std::max(tolerance, std::min(width * cellScale, maxCell));
  const double extent = std::max(box.maxX - box.minX, box.maxY - box.minY);
  // A small box gets a finer cell, so that its longer side still has TAFSCAN_MIN_CELLS cells.
  if (extent / c < TAFSCAN_MIN_CELLS && extent > 0) c = extent / TAFSCAN_MIN_CELLS;
  if (!(c > 0) || !std::isfinite(c)) ERR_RETURN(ERR_BAD_ARGUMENT);
  constexpr double kMostCells = 2147483647.0;
  // The scan grows the box by 54/65 + 11/65 in X and 37/65 + 28/65 in Y, which is one whole cell
  // on each axis; it is allowed for here.
  const double spanX = box.maxX - box.minX + c, spanY = box.maxY - box.minY + c;
  if (!(spanX / c < kMostCells) || !(spanY / c < kMostCells)) ERR_RETURN(ERR_OUT_OF_MEMORY);
  *cell = c;
  return 0;
}

// The tiles of one axis: count and width.
void TilesOf(double extent, double cell, int32_t* count, double* width);

// Sets the s-buffer up over every tile of the box in turn (X tiles outer,
// Y tiles inner) and runs the step on it; a cancel is asked before each.
template <class Step>
int32_t ForEachTile(CProgressMonitor* progress, MACHCTX_t* context, const BOX_t& box, double cell, SBUFF_t* sbuff,
                    Step step) {
  int32_t tilesX = 1, tilesY = 1;
  double tileX = 0, tileY = 0;
  TilesOf(box.maxX - box.minX, cell, &tilesX, &tileX);
  TilesOf(box.maxY - box.minY, cell, &tilesY, &tileY);
  for (int32_t i = 0; i < tilesX; ++i) {
    for (int32_t j = 0; j < tilesY; ++j) {
      if (Cancelled(progress)) ERR_RETURN(ERR_CANCELLED);
      const BOX_t tile{box.minX + i * tileX, box.minY + j * tileY, 0,
                       box.minX + (i + 1) * tileX, box.minY + (j + 1) * tileY, 0};
      // The same s-buffer is set up again for each tile. The step has to take its results out
      // before it returns, and afterwards the buffer describes the last tile.
      ERR_PASS(SBuffSetup(0, context, cell, &tile, sbuff));
      ERR_PASS(step());
    }
  }
  return 0;
}

void TilesOf(double extent, double cell, int32_t* count, double* width) {
  *count = 1;
  *width = extent;
  // Compared in 64 bits, since the number of cells may be too large for an int before it is split
  // up. The tile width is rounded up to whole cells, so the grid lines of one tile carry on in the
  // next: with a limit of 1000, an extent of 2500 cells of 1 makes 3 tiles of 834.
  if (static_cast<int64_t>(std::ceil(extent / cell)) < TAFSCAN_MAX_TILE_CELLS + 1) return;
  *count = static_cast<int32_t>(std::ceil(extent / (TAFSCAN_MAX_TILE_CELLS * cell)));
  *width = std::ceil(extent / *count / cell) * cell;
}

void TagVertices(const BOX_t& box, double cell, TRACELISTNODE_t* list) {
  if (list == nullptr) return;
  TRACELISTNODE_t* node = list;
  do {
    if (node->trace != nullptr) {
      TraceForEachVertex(node->trace, [&](TRACEVERTEX_t& v) {
        // The cell is counted from the corner of the whole box, not of a tile, so vertices from
        // different tiles can be compared. With minX 10 and a cell of 0.5, an x of 11.2 gives 2.4
        // and column 2.
        v.tagA = static_cast<int32_t>(MathRound((v.x - box.minX) / cell));
        v.tagB = static_cast<int32_t>(MathRound((v.y - box.minY) / cell));
      });
    }
    node = BsListNext(node);
  } while (node != list);
}

// The corner between the straight runs either side of segment a-b, where
// the chains cut across the grid cell that holds it: the tangent lines of
// the runs (from a's predecessor to a, from b to b's successor) meet in XY
// at c ahead of a and behind b, within reach of both, and c lies off the
// chord by more than the tolerance. 1 with c, else 0.
int32_t CornerAhead(const TRACEVERTEX_t& before, const TRACEVERTEX_t& a, const TRACEVERTEX_t& b,
                    const TRACEVERTEX_t& after, double reach, double tolerance, POINT3_t* c) {
  const POINT3_t pa = TraceVertexPoint(&a), pb = TraceVertexPoint(&b);
  POINT3_t ta = MathSub(pa, TraceVertexPoint(&before)), tb = MathSub(TraceVertexPoint(&after), pb);
  ta.z = tb.z = 0;
  const double la = Vec3LengthXY(ta), lb = Vec3LengthXY(tb);
  // A run too short for a direction would put the corner at random.
  if (la < EPS_LENGTH_POINT || lb < EPS_LENGTH_POINT) return 0;
  ta = MathScale(ta, 1 / la);
  tb = MathScale(tb, 1 / lb);
  const double cross = ta.x * tb.y - ta.y * tb.x;
  if (std::fabs(cross) < kCornerSine) return 0;
  // pa + s ta = pb - u tb.
  const POINT3_t d = MathSub(pb, pa);
  // Solved by cross products. From pa (0, 0) along (1, 0) and back from pb (1, 1) along (0, 1), d
  // is (1, 1), cross is 1, and s = u = 1: the corner is (1, 0).
  const double s = (d.x * tb.y - d.y * tb.x) / cross;
  const double u = (ta.x * d.y - ta.y * d.x) / cross;
  // Both must be positive, so that the corner lies ahead of a and before b. A corner beyond the
  // reach comes from nearly parallel runs or a distant feature.
  if (s <= EPS_LENGTH_POINT || u <= EPS_LENGTH_POINT || s > reach || u > reach) return 0;
  *c = Vec3AddScaled(pa, s, ta);
  c->z = 0.5 * (pa.z + pb.z);
  POINT3_t foot{};
  double t = 0, off = 0;
  (void)CvProjectPointOnLine2D(c, &pa, &pb, &foot, &t, &off);  // pa and pb lie apart: the lines cross
  return off > tolerance ? 1 : 0;
}

// Where the sides of a trace change between two vertices (a face ends on
// one side), the chain has cut across the cell that holds the corner: the
// tool is dropped from the chord's middle through the corner of the two
// runs, and the crossing found there nearest to the corner goes between
// them. Each segment of the trace as it came is tried once.
int32_t InsertCorners(TAFSCANCTX_t* ctx, double cell, double tolerance, TRACEVERTEX_t* work, TRACE_t* trace) {
  if (trace == nullptr || trace->first == nullptr || RingCount(trace) < 3) return 0;
  RINGNODE_t* first = trace->first;
  RINGNODE_t* last = LastNode(trace);
  const bool closed = TraceIsClosed(trace) != 0;
  const double reach = kCornerReachCells * cell;
  for (RINGNODE_t* a = first; a != last;) {
    // Fetched before an insert, so the loop goes on from the old neighbour and a corner vertex
    // just inserted is not tried itself.
    RINGNODE_t* b = BsListNext(a);
    // In a closed trace the last vertex repeats the first, so the vertex before the first is the
    // one before the last, and the one after the last is the second. Open traces have no run
    // beyond their ends and skip the end segments.
    RINGNODE_t* before = a != first ? BsListPrev(a) : closed ? BsListPrev(last) : nullptr;
    RINGNODE_t* after = b != last ? BsListNext(b) : closed ? BsListNext(first) : nullptr;
    const TRACEVERTEX_t& va = *VertexOf(a);
    const TRACEVERTEX_t& vb = *VertexOf(b);
    POINT3_t c{};
    // Where the sides stay the same no face ends, and a bend there is no corner between runs.
    if (before != nullptr && after != nullptr && !NormalsAgree(va, vb, kSideAgreeDot) &&
        CornerAhead(*VertexOf(before), va, vb, *VertexOf(after), reach, tolerance, &c) != 0) {
      const POINT3_t pa = TraceVertexPoint(&va), pb = TraceVertexPoint(&vb);
      POINT3_t m = Vec3Midpoint(pa, pb);
      m.z = c.z;
      POINT3_t u = MathSub(c, m);
      u.z = 0;
      // Not zero: CornerAhead returned a corner that lies off the chord by more than the
      // tolerance, and m lies on the chord.
      const double toCorner = Vec3LengthXY(u);
      u = MathScale(u, 1 / toCorner);
      // The line through the corner across the drop picks the crossing.
      const POINT3_t across = Vec3AddScaled(c, 1, POINT3_t{-u.y, u.x, 0});
      // The drop goes through the corner and as far again beyond it, so a true corner a little
      // farther out than estimated is still crossed.
      const POINT3_t end = Vec3AddScaled(c, toCorner, u);
      if (TafScanProbeCrossing(ctx, &c, &across, &m, &end, work) == 1) {
        const POINT3_t f = TraceVertexPoint(work);
        // The crossing must lie nearer to the corner than the chord's middle does, and apart from
        // both neighbours, so that no segment without length arises.
        if (Vec3DistanceXY(f, c) <= toCorner && Vec3DistanceXY(f, pa) > EPS_LENGTH_POINT &&
            Vec3DistanceXY(f, pb) > EPS_LENGTH_POINT) {
          ERR_PASS(TafInsertVertexAfter(nullptr, trace, work, a));
        }
      }
    }
    a = b;
  }
  return 0;
}

#define SCAN_CANCEL_CHECK(progress)                         \
  do {                                                      \
    if (Cancelled(progress)) ERR_RETURN(ERR_CANCELLED);     \
  } while (0)

// The cleaning steps may leave nothing: no boundary then.
int32_t CheckNotEmpty(const TRACELISTNODE_t* list) {
  if (list == nullptr) ERR_RETURN(TAFSCAN_ERR_NO_BOUNDARY);
  return 0;
}

// Copies the tracer's junction cells of one tile into the scan's array.
int32_t TakeJunctions(ARRAY_t* tileJunctions, ARRAY_t* junctions) {
  const auto* cells = static_cast<const SBUFFJUNCTION_t*>(tileJunctions->data);
  // Column and row still count within the tile here; the scan works them out again for the whole
  // box from the corner's x and y. The tile's array is emptied afterwards for the next tile.
  for (int32_t k = 0; k < tileJunctions->count; ++k) {
    TAFJUNCTION_t junction{};
    junction.column = cells[k].column;
    junction.row = cells[k].row;
    junction.x = cells[k].corner.x;
    junction.y = cells[k].corner.y;
    junction.count = cells[k].count;
    if (ArrayAppend(&junction, junctions) != 0) ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  (void)ArrayClear(tileJunctions);
  return 0;
}

}  // namespace

// Measures how well a crossing near the middle of a-b fits the line between them, so the tracer
// can choose which records to connect. *distance stays at DBL_MAX when there is no crossing, a and
// b coincide or the projection fails. These are not errors; a failed classification is.
int32_t TafScanMatchCrossings(TAFSCANCTX_t* ctx, const POINT3_t* a, const POINT3_t* b, double* distance) {
  if (distance == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *distance = DBL_MAX;
  if (ctx == nullptr || a == nullptr || b == nullptr || ctx->positions == nullptr || ctx->projector == nullptr ||
      ctx->crossings == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const double length = Vec3DistanceXY(*a, *b);
  if (length <= EPS_ZERO) return 0;
  // The drop runs square to a-b through its middle, one cell to either side. For a and b along (1,
  // 0) the normal is (0, -1).
  const POINT3_t n{(b->y - a->y) / length, -(b->x - a->x) / length, 0};
  const POINT3_t m{0.5 * (a->x + b->x), 0.5 * (a->y + b->y), 0};
  Empty(ctx->positions);
  POINT3_t from = Vec3AddScaled(m, ctx->cell, n), to = Vec3AddScaled(m, -ctx->cell, n);
  if (ProjectorSetSegment(&from, &to, ctx->projector) != 0 || ProjectorCompute(ctx->projector) != 0) return 0;
  Empty(ctx->crossings);
  ERR_PASS(TafScanClassifyCrossings(ctx, ctx->crossings));
  for (int32_t k = 0; k < ctx->crossings->count; ++k) {
    const POINT3_t p = TraceVertexPoint(&RecordsOf(ctx->crossings)[k]);
    POINT3_t foot{};
    double t = 0, d = 0;
    (void)CvProjectPointOnLine2D(&p, a, b, &foot, &t, &d);  // a and b lie apart here
    *distance = std::min(*distance, d);
  }
  return 0;
}

// Aligns the record with the last vertex of the trace before the tracer's own function moves it
// over. The swap happens in the ring's record, so the sides are right however that function takes
// the vertex.
int32_t TafScanAddChainVertex(void* ignored, RING_t* ring, RINGNODE_t* node, TRACE_t** trace) {
  (void)ignored;
  if (ring == nullptr || node == nullptr || trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* record = static_cast<TRACEVERTEX_t*>(node->data);
  if (*trace != nullptr && (*trace)->first != nullptr && SidesDisagree(*VertexOf(LastNode(*trace)), *record)) {
    SwapSides(record);
  }
  ERR_PASS(SBuffTraceAppendVertex(nullptr, ring, node, trace));
  return 0;
}

// Puts the traces in a greedy order: after each one comes the remaining trace that starts nearest
// in XY to where it ended. The first trace stays first, and no trace is turned round to get a
// shorter way.
int32_t TafOrderByNearestStart(TRACELISTNODE_t** list) {
  if (list == nullptr || *list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACELISTNODE_t* ordered = nullptr;
  // On a failure the traces go back in their old order.
  const auto restore = [&]() {
    BsListConcat(*list, &ordered);
    *list = ordered;
  };
  while (*list != nullptr) {
    TRACELISTNODE_t* taken = nullptr;
    (void)BsListPopFirst(list, &taken);
    BsListAppend(taken, &ordered);
    // An empty trace has no end to measure from; the one after it is then simply the next in the
    // list.
    if (*list == nullptr || taken->trace == nullptr || taken->trace->first == nullptr) continue;
    POINT3_t end{}, tangent{};
    const int32_t code = TraceGetEnds(1, taken->trace, &end, &tangent);
    if (code < 0) {
      restore();
      ERR_RETURN(code);
    }
    double nearest = kStartOrderFar;
    TRACELISTNODE_t* best = nullptr;
    TRACELISTNODE_t* node = *list;
    do {
      if (node->trace != nullptr && node->trace->first != nullptr) {
        POINT3_t start{};
        const int32_t startCode = TraceGetEnds(0, node->trace, &start, &tangent);
        if (startCode < 0) {
          restore();
          ERR_RETURN(startCode);
        }
        const double d = Vec3DistanceXY(start, end);
        if (d < nearest) {
          nearest = d;
          best = node;
        }
      }
      node = BsListNext(node);
    } while (node != *list);
    if (best != nullptr && best != *list) {
      (void)BsListRemove(best, list);
      // The nearest trace goes to the head, where the next round takes it.
      BsListPrepend(best, list);
    }
  }
  *list = ordered;
  return 0;
}

// Runs the whole boundary scan over the box: project and chain tile by tile, join at junctions,
// clean, join open ends, orient, insert corners, refine, order. The caller's box is enlarged and
// stays so, since tags and cells count from its new corner. *list is set just on success.
int32_t TafScanBoundariesCore(CProgressMonitor* progress, double maxCell, double cellScale, BOX_t* box, int32_t coarse,
                              double minLength, double angleLimit, int32_t joinMode, MACHCTX_t* context, SBUFF_t* sbuff,
                              TRACELISTNODE_t** list) {
  if (context == nullptr || sbuff == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (box == nullptr || list == nullptr || context->tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  double tolerance = MeanTolerance(context);
  const double limit = ClampedAngleLimit(angleLimit);
  double cell = 0;
  // The cell is found from the box as given; the box then grows by fractions of that cell.
  ERR_PASS(ScanCell(context->tool, tolerance, maxCell, cellScale, *box, &cell));
  box->maxX += kGrowMaxX * cell;
  box->minX -= kGrowMinX * cell;
  box->minY -= kGrowMinY * cell;
  box->maxY += kGrowMaxY * cell;

  ScanWork work;
  ERR_PASS(work.Create(context, sbuff, true, tolerance, cell, limit));
  TAFSCANCTX_t* ctx = &work.ctx;
  ArrayPtr junctions, tileJunctions;
  {
    ARRAY_t* array = nullptr;
    ERR_PASS(ArrayCreate(sizeof(TAFJUNCTION_t), 100, 100, &array));
    junctions.reset(array);
    array = nullptr;
    ERR_PASS(ArrayCreate(sizeof(SBUFFJUNCTION_t), 100, 100, &array));
    tileJunctions.reset(array);
  }
  TraceListPtr result;
  TAFRIDGESKIP_t ridgeSkip = TafRidgeSkipOfBall(context->tool->radius);
  ERR_PASS(ForEachTile(progress, context, *box, cell, sbuff, [&]() -> int32_t {
    // Set for each tile before its lines are projected: no step is longer than a cell, and a fine
    // scan also refines to a tenth of the tolerance. In a coarse scan refineStep is left alone.
    work.projector->maxStep = cell;
    if (coarse == 0) work.projector->refineStep = tolerance / 10;
    ERR_PASS(SBuffProjectLinesRefiningWhere(progress, work.projector.get(), work.crossings.get(), sbuff, ClassifyLine,
                                            ctx, &ridgeSkip, RefinementOfLines(coarse, context->tool)));
    SCAN_CANCEL_CHECK(progress);
    ERR_PASS(SBuffTraceChainsToJunctions(sbuff, sbuff->columnRings, sbuff->rowRings, ctx, MatchCrossings, nullptr,
                                         TafScanAddChainVertex, TafJoinTracesKeepSides, tileJunctions.get(),
                                         OwnedOut(result)));
    ERR_PASS(TakeJunctions(tileJunctions.get(), junctions.get()));
    return 0;
  }));
  // An empty result ends with its own error code. It also guarantees the loops below a first node,
  // as they read the list before they test for its end.
  ERR_PASS(CheckNotEmpty(result.get()));

  // Tags and junction cells are brought to the same count over the whole box, which matters
  // because the tiles each began at zero.
  TagVertices(*box, cell, result.get());
  auto* cells = static_cast<TAFJUNCTION_t*>(junctions->data);
  for (int32_t k = 0; k < junctions->count; ++k) {
    cells[k].column = static_cast<int32_t>(MathRound((cells[k].x - box->minX) / cell));
    cells[k].row = static_cast<int32_t>(MathRound((cells[k].y - box->minY) / cell));
  }
  if (tafScanDebugJunctions != 0) {
    for (int32_t k = 0; k < junctions->count; ++k) SBuffDebugDrawCell(6, sbuff, cells[k].column, cells[k].row);
  }

  SCAN_CANCEL_CHECK(progress);
  TRACEVERTEX_t record{};
  {
    // Joining may replace the head of the list. The owner therefore lets go of it for the call and
    // takes the new head back before the code is checked, so nothing is lost on a failure.
    TRACELISTNODE_t* head = result.release();
    const int32_t code = TafJoinAtJunctions(cell, coarse, junctions.get(), ctx, TafScanProbeCrossing, ctx,
                                            TafInsertVertexAfter, &record, &head);
    result.reset(head);
    ERR_PASS(code);
  }
  // Traces whose ends nearly meet are closed before the short ones are removed and before the
  // joining looks for open ends.
  TraceListSnapClosed(kSnapCells * cell, result.get());
  ERR_PASS(TraceListRemoveZeroSegments(OwnedOut(result)));
  ERR_PASS(TraceListRemoveShort(tolerance, OwnedOut(result)));
  ERR_PASS(CheckNotEmpty(result.get()));

  SCAN_CANCEL_CHECK(progress);
  // One and a half times the mean cell size.
  const double joinDistance = kJoinCells * 0.5 * (sbuff->cellX + sbuff->cellY);
  // The joining compares each trace with those after it, so its work grows with the square of
  // their number; very long lists go without it.
  if (TraceListCount(result.get()) < TAFSCAN_JOIN_TRACE_LIMIT) {
    ERR_PASS(TafJoinOpenTraces(progress, joinMode, joinDistance, OwnedOut(result)));
  }
  SCAN_CANCEL_CHECK(progress);
  if (coarse != 0) ERR_PASS(TraceListChainOpenTol(joinDistance, OwnedOut(result)));
  TraceListSnapClosed(kSnapCells * cell, result.get());
  // The short traces are removed against minLength just now, after the joining, so fragments had
  // the chance to become part of a longer trace.
  ERR_PASS(TraceListRemoveShort(minLength, OwnedOut(result)));
  ERR_PASS(CheckNotEmpty(result.get()));

  SCAN_CANCEL_CHECK(progress);
  // The side of the greater contact heights (side B on a tie) right of travel.
  (void)TafOrientTracesBySides(result.get());  // always 0
  if (tafScanDebugJunctions != 0) TafDebugDrawTurns(ctx, result.get());

  TRACELISTNODE_t* node = result.get();
  do {
    SCAN_CANCEL_CHECK(progress);
    // The record is cleared before each use, so nothing of one trace's last probe is carried over
    // to the next trace.
    record = TRACEVERTEX_t{};
    ERR_PASS(InsertCorners(ctx, cell, tolerance, &record, node->trace));
    record = TRACEVERTEX_t{};
    RefineProbe probe{ctx, &record};
    POINT3_t point{};
    // The same probe object serves as surface and as insert context, which is how the insert finds
    // the record of the crossing it is to add.
    ERR_PASS(GBuffTraceInsertCornerCrossings(0.5 * cell, &probe, RefineSurface, &probe, RefineInsert, &tolerance,
                                             RefineState, &point, &node->trace));
    SCAN_CANCEL_CHECK(progress);
    node = BsListNext(node);
  } while (node != result.get());

  // The vertices the joining and the refinement inserted get their grid
  // cells as well.
  TagVertices(*box, cell, result.get());
  ERR_PASS(TafOrderByNearestStart(OwnedOut(result)));
  SCAN_CANCEL_CHECK(progress);
  *list = result.release();
  return 0;
}

// Scans the whole part, or the surroundings of a region and then cuts the traces to it. New traces
// are added to the end of *list, so earlier entries stay. A missing tool gives 0 and leaves the
// list untouched.
int32_t TafScanBoundaries(CProgressMonitor* progress, MACHCTX_t* context, double minLength, int32_t coarse,
                          double angleLimit, int32_t joinMode, int32_t keepOrientation, double maxCell, SBUFF_t* sbuff,
                          const TRACENEST_t* region, TRACELISTNODE_t** list) {
  if (context == nullptr || context->tool == nullptr) return 0;
  if (context->part == nullptr || sbuff == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const MILLTOOL_t* tool = context->tool;
  // The tip can stand outside the part or region and still touch it, up to the tool's greatest
  // radius; for a tapered tool that is the radius at the top of the flutes.
  const double growth = tool->taperAngle > 0 ? tool->fluteTopRadius : tool->radius;
  BOX_t box{};
  ArrayPtr clipWork;
  if (region != nullptr) {
    if (region->trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
    TraceGetBox(region->trace, &box);
    ARRAY_t* array = nullptr;
    ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), 50, 25, &array));
    clipWork.reset(array);
  } else {
    box = context->part->box;
  }
  BoxGrowBy(&box, growth);
  TraceListPtr result;
  ERR_PASS(TafScanBoundariesCore(progress, maxCell, 1.0, &box, coarse, minLength, angleLimit, joinMode, context, sbuff,
                                 OwnedOut(result)));
  (void)TafClampSideContacts(nullptr, tool, growth, result.get());  // always 0
  SCAN_CANCEL_CHECK(progress);
  // Clipping comes after the scan, so boundaries are joined and refined over the enlarged box and
  // are not cut off where their chains are still being built.
  if (region != nullptr) {
    ERR_PASS(TraceListClipToNest(clipWork.get(), region, OwnedOut(result)));
    SCAN_CANCEL_CHECK(progress);
    ERR_PASS(CheckNotEmpty(result.get()));
  }
  if (tafScanDebugJunctions != 0) {
    TRACELISTNODE_t* node = result.get();
    do {
      DbgDrawTraceIfAny(2, node->trace);
      node = BsListNext(node);
    } while (node != result.get());
  }
  // TafOrientTracesBySides left the upper side on the right of travel; without keepOrientation the
  // traces are turned round.
  if (keepOrientation == 0) (void)TraceListReverse(result.get());
  SCAN_CANCEL_CHECK(progress);
  BsListConcat(result.release(), list);
  return 0;
}

// The simple scan: it finds pairs of class 2 and 3 positions on the unfiltered grid, chains them
// and joins nearby ends. There are no junctions, extensions, corners or orientation, and the box
// is neither enlarged nor changed.
int32_t TafScanBoundariesPlain(CProgressMonitor* progress, double maxCell, double cellScale, const BOX_t* box,
                               int32_t ignored, MACHCTX_t* context, SBUFF_t* sbuff, TRACELISTNODE_t** list) {
  (void)ignored;
  if (context == nullptr || sbuff == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (box == nullptr || list == nullptr || context->tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double tolerance = MeanTolerance(context);
  double cell = 0;
  ERR_PASS(ScanCell(context->tool, tolerance, maxCell, cellScale, *box, &cell));
  TraceListPtr result;
  ERR_PASS(ForEachTile(progress, context, *box, cell, sbuff, [&]() -> int32_t {
    ERR_PASS(SBuffProjectGridUnfiltered(progress, context, sbuff, PairMeets, nullptr, AddPairCrossings, nullptr));
    ERR_PASS(SBuffTraceChains(1, sbuff, sbuff->columnRings, sbuff->rowRings, nullptr, TafScanAddChainVertex,
                              TafJoinTracesKeepSides, OwnedOut(result)));
    return 0;
  }));
  ERR_PASS(CheckNotEmpty(result.get()));
  TagVertices(*box, cell, result.get());
  // The diagonal of a cell, the farthest two ends within one cell can lie apart.
  ERR_PASS(TafJoinOpenTraces(progress, 1, std::sqrt(2.0) * cell, OwnedOut(result)));
  ERR_PASS(TraceListRemoveZeroSegments(OwnedOut(result)));
  // Removes vertices that deviate little from a straight course; a quarter of the tolerance leaves
  // the rest for other steps.
  ERR_PASS(TraceListSimplify(tolerance / 4, nullptr, nullptr, OwnedOut(result)));
  ERR_PASS(CheckNotEmpty(result.get()));
  *list = result.release();
  return 0;
}

// ---- Re-seating on a height buffer and grouping across levels -------------------

#include "alloc.h"
#include "box.h"
#include "gbuff.h"
#include "mathutil.h"
#include "tah.h"
#include "tahnest.h"
#include "tracealong.h"
#include "traceoffset.h"
#include "traceoffsetclosed.h"
#include "traceoffsetopen.h"


namespace {

// Tip radii not above this leave no chord to size the buffer by and no step
// to walk by.
constexpr double kLeastTipRadius = 1e-6;
// The buffer reaches this many cells plus the tip radius beyond the traces.
constexpr double kReseatMarginCells = 2.11;
// The buffer's cell is at least the longer side of its box over this.
constexpr double kReseatBoxCells = 503.0;
// The walk's steps: the tip radius over these.
constexpr double kReseatStepDivisor = 5.0;
constexpr double kReseatVerticalDivisor = 10.0;
// A normalised tangent with |z| above this is too steep to re-seat across.
constexpr double kReseatSteepTangent = 0.9999;
// Vectors not longer than this have no direction.
constexpr double kReseatNoLength = 1e-14;

using GBuffOwner = Owned<GBUFF_t, GBuffFree>;

// The buffer cell h of the re-seating (see the header).
double ReseatCell(double radius, double tolerance) {
  // With a radius of 5 and a tolerance of 0.01 the chord is 0.316 and g is 5.005. The chord is
  // below g / 7 = 0.715 but above g / 16 = 0.313, so the cell is g / 12 = 0.417. A cell below five
  // tolerances would be doubled.
  const double depth = tolerance > kLeastTipRadius ? tolerance : radius / 100.0;
  const double chord = std::sqrt(std::max(0.0, radius * radius - (radius - depth) * (radius - depth)));
  const double g = depth / 2.0 + radius;
  double cell = g / 24.0;
  if (chord >= g / 7.0) {
    cell = g / 7.0;
  } else if (chord >= g / 16.0) {
    cell = g / 12.0;
  }
  if (cell < 5.0 * tolerance) cell *= 2.0;
  return cell;
}

// The trace walked by its sides into a new trace.
[[nodiscard]] int32_t WalkTraceSides(const TRACE_t* trace, const MILLTOOL_t* tool, double step, double verticalStep,
                                     TracePtr* walked) {
  RING_t* made = nullptr;
  ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &made));
  walked->reset(made);
  RINGNODE_t* cursor = nullptr;
  TRACEVERTEX_t record{};  // the walk goes on from the point it gave last
  for (;;) {
    // Negative is an error, 0 the end of the walk, and a positive value means that record holds
    // the next vertex. The cursor and record keep their state between the calls.
    const int32_t more = TafWalkSides(trace, tool, step, verticalStep, 0, &cursor, &record);
    if (more < 0) ERR_RETURN(more);
    if (more == 0) return 0;
    ERR_PASS(RingAppend(made, &record));
  }
}

// The height buffer cell nearest b across the trace (see the header):
// 1 with its sample point at the buffer's height in *cell, else 0.
int32_t NearestCellAcross(const GBUFF_t* buffer, double radius, double tolerance, const POINT3_t& b,
                          const POINT3_t& normal, POINT3_t* cell) {
  const auto clampIndex = [](double value, int32_t count) {
    return static_cast<int32_t>(std::clamp(value, 0.0, static_cast<double>(count - 1)));
  };
  // The window covers the tip radius around b and one cell more, cut to the buffer. Clamping
  // before the cast to int keeps far-away points from overflowing it.
  const int32_t i0 = clampIndex(MathRound((b.x - radius - buffer->xmin) / buffer->dx) - 1.0, buffer->nx);
  const int32_t i1 = clampIndex(MathRound((b.x + radius - buffer->xmin) / buffer->dx) + 1.0, buffer->nx);
  const int32_t j0 = clampIndex(MathRound((b.y - radius - buffer->ymin) / buffer->dy) - 1.0, buffer->ny);
  const int32_t j1 = clampIndex(MathRound((b.y + radius - buffer->ymin) / buffer->dy) + 1.0, buffer->ny);
  const double size = buffer->cell;
  const bool hasNormal = std::hypot(normal.x, normal.y) > kReseatNoLength;
  double bestAcross = -DBL_MAX;
  double bestDistance = DBL_MAX;
  bool chosen = false;
  for (int32_t i = i0; i <= i1; ++i) {
    for (int32_t j = j0; j <= j1; ++j) {
      const int64_t k = GBuffIndex(buffer, i, j);
      if (buffer->flags != nullptr && (buffer->flags[k] & GBUFF_CELL_HAS_Z) == 0) continue;
      const POINT3_t sample{buffer->xmin + i * buffer->dx, buffer->ymin + j * buffer->dy, buffer->z[k]};
      // Measured along the normal, with its sign, so cells on the left of travel count as farther
      // across. Without a horizontal normal the plain distance from b is used.
      const double across = hasNormal ? (sample.x - b.x) * normal.x + (sample.y - b.y) * normal.y
                                      : std::hypot(sample.x - b.x, sample.y - b.y);
      const double distance = MathDistance(b, buffer->contacts[k]);
      // A cell more than two cells behind the best one across the trace is out of the running,
      // however near its contact may be.
      if (across < bestAcross - 2.0 * size) continue;
      // The contact may be farther from b than the best so far by at most half a cell and the
      // tolerance, so the search does not wander off to another surface.
      if (!(distance < size / 2.0 + bestDistance + tolerance)) continue;
      // Level with the best across the trace, a cell takes over only with a
      // contact no farther: taking every level cell would end the walk at
      // the window's last row, a radius away along the trace.
      const bool take = !chosen || (bestDistance > tolerance && distance < bestDistance - 3.0 * tolerance) ||
                        (across >= bestAcross - size / 2.0 && distance <= bestDistance);
      if (!take) continue;
      chosen = true;
      bestAcross = across;
      bestDistance = distance;
      *cell = sample;
    }
  }
  return chosen ? 1 : 0;
}

// The tangent of the trace at node (see the header); false to skip the vertex.
bool ReseatTangent(const TRACE_t* trace, RINGNODE_t* node, const POINT3_t& startTangent, const POINT3_t& endTangent,
                   POINT3_t* tangent) {
  if (node == trace->first) {
    *tangent = startTangent;
  } else if (node == LastNode(trace)) {
    *tangent = endTangent;
  } else {
    const POINT3_t b = TraceVertexPoint(VertexOf(node));
    const POINT3_t back = MathSub(b, TraceVertexPoint(VertexOf(BsListPrev(node))));
    const POINT3_t ahead = MathSub(TraceVertexPoint(VertexOf(BsListNext(node))), b);
    const double backLength = MathLength(back);
    const double aheadLength = MathLength(ahead);
    // A neighbour at the same place gives no direction; the vertex is skipped and is missing from
    // the re-seated trace.
    if (backLength < kReseatNoLength || aheadLength < kReseatNoLength) return false;
    *tangent = MathScale(MathAdd(MathScale(back, 1.0 / backLength), MathScale(ahead, 1.0 / aheadLength)), 0.5);
  }
  const double length = MathLength(*tangent);
  if (!(length > kReseatNoLength)) return false;
  *tangent = MathScale(*tangent, 1.0 / length);
  // A nearly vertical trace has no usable direction across it in XY.
  return std::fabs(tangent->z) <= kReseatSteepTangent;
}

}  // namespace

// Drops the tool from start to end and picks the position that suits the given point best, by
// contact and by tip. Returns 1 with tip and side A written, the record's other fields as they
// were; 0 when no position was found; errors are passed on.
int32_t TafProbeNearestContact(TAFSCANCTX_t* ctx, const POINT3_t* position, const POINT3_t* start,
                               const POINT3_t* end, TRACEVERTEX_t* record) {
  if (ctx == nullptr || ctx->projector == nullptr || ctx->positions == nullptr || position == nullptr ||
      start == nullptr || end == nullptr || record == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  Empty(ctx->positions);
  POINT3_t from = *start;
  POINT3_t to = *end;
  ERR_PASS(ProjectorSetSegment(&from, &to, ctx->projector));
  ERR_PASS(ProjectorCompute(ctx->projector));
  const double tolerance = ctx->tolerance;
  const auto* all = static_cast<const TOOLPOS_t*>(ctx->positions->data);
  int32_t best = -1;
  double bestContact = DBL_MAX;
  double bestTip = DBL_MAX;
  for (int32_t i = 0; i < ctx->positions->count; ++i) {
    if ((all[i].flags & TPOS_FOUND) == 0) continue;
    const double contact = MathDistance(all[i].contact, *position);
    const double tip = MathDistance(all[i].tip, *position);
    // Contacts more than four tolerances farther away than the nearest one seen so far are out.
    // Among the rest the nearer tip wins.
    if (best >= 0 && !(contact <= bestContact + 4.0 * tolerance)) continue;
    bool take = best < 0 || tip <= bestTip;
    // A position with a farther tip can still win by a clearly nearer contact. With a tolerance of
    // 0.01 and a best contact of 0.08, a contact at 0.04 passes, being below 0.08 - 0.03. Once the
    // best contact is within the tolerance this no longer applies.
    if (!take && bestContact > tolerance) {
      const double margin = (contact <= tolerance ? 5.0 : 3.0) * tolerance;
      take = contact < bestContact - margin;
    }
    // Updated for positions that are not taken as well, so the bound on the contact distance keeps
    // tightening.
    bestContact = std::min(bestContact, contact);
    if (!take) continue;
    best = i;
    bestTip = tip;
  }
  if (best < 0) return 0;
  record->x = all[best].tip.x;
  record->y = all[best].tip.y;
  record->z = all[best].tip.z;
  record->pointA = all[best].contact;
  record->vectorA = all[best].normal;
  return 1;
}

// Builds a new trace in which each vertex is moved to the tool position that fits its contact.
// Vertices without a tangent, a buffer cell or a found position are left out, so the result can be
// shorter or even empty.
int32_t TafResampleTraceByCells(const TAFRESEATCTX_t* ctx, TRACE_t** trace) {
  if (ctx == nullptr || ctx->scan == nullptr || ctx->buffer == nullptr || trace == nullptr ||
      ctx->scan->projector == nullptr || ctx->scan->projector->context == nullptr ||
      ctx->scan->projector->context->tool == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const GBUFF_t* buffer = ctx->buffer;
  if (buffer->z == nullptr || buffer->contacts == nullptr || buffer->nx < 1 || buffer->ny < 1) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  if (*trace == nullptr || (*trace)->first == nullptr) return 0;
  const MILLTOOL_t* tool = ctx->scan->projector->context->tool;
  const double tolerance = ctx->scan->tolerance;
  POINT3_t startTangent{};
  POINT3_t endTangent{};
  POINT3_t end{};
  ERR_PASS(TraceGetEnds(0, *trace, &end, &startTangent));
  ERR_PASS(TraceGetEnds(1, *trace, &end, &endTangent));
  RING_t* made = nullptr;
  ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &made));
  TracePtr result(made);
  // Half the length of each drop: the larger of buffer cell and tip radius, with two tolerances
  // added so that positions at the rim are still reached.
  const double across = std::max(buffer->cell, ctx->tipRadius) + 2.0 * tolerance;
  RINGNODE_t* node = (*trace)->first;
  do {
    const POINT3_t b = TraceVertexPoint(VertexOf(node));
    POINT3_t tangent{};
    POINT3_t cell{};
    if (ReseatTangent(*trace, node, startTangent, endTangent, &tangent)) {
      POINT3_t normal{-tangent.y, tangent.x, 0.0};
      const double length = std::hypot(normal.x, normal.y);
      normal = length > kReseatNoLength ? MathScale(normal, 1.0 / length) : POINT3_t{0.0, 0.0, 0.0};
      if (NearestCellAcross(buffer, ctx->tipRadius, tolerance, b, normal, &cell) != 0) {
        const POINT3_t from = MathAdd(cell, MathScale(normal, across));
        const POINT3_t to = MathSub(cell, MathScale(normal, across));
        TRACEVERTEX_t probed{};
        const int32_t found = TafProbeNearestContact(ctx->scan, &b, &from, &to, &probed);
        ERR_PASS(found);
        if (found == 1) {
          TRACEVERTEX_t seated{};
          seated.x = probed.x;
          seated.y = probed.y;
          seated.z = probed.z;
          const POINT3_t tip = TraceVertexPoint(&probed);
          // The normal follows from the new tip and the old point b; the normal the probe found is
          // not used. Side B stays zero.
          ERR_PASS(TPosContactNormal(tool, &tip, &b, &seated.vectorA));
          ERR_PASS(RingAppend(made, &seated));
        }
      }
    }
    node = BsListNext(node);
  } while (node != (*trace)->first);
  // The old trace is freed after the new one is complete. On an earlier error *trace is unchanged
  // and still the caller's.
  RingFree(trace);
  *trace = result.release();
  return 0;
}

int32_t TafResampleContactsByHeightBuffer(MACHCTX_t* context, TRACELISTNODE_t* list) {
  if (list == nullptr) return 0;
  if (context == nullptr || context->tool == nullptr || context->offsetGrid == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const MILLTOOL_t* tool = context->tool;
  const double radius = TipRadius(tool);
  // A pointed tip: no chord to size the cells by, no step to walk by.
  if (!(radius > kLeastTipRadius)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double tolerance = MeanTolerance(context);
  const double h = ReseatCell(radius, tolerance);
  BOX_t box{};
  ERR_PASS(TraceListGetBox(list, &box));
  if (BoxIsSet(&box) == 0) return 0;
  // Tool tips reach up to the radius beyond the traces, and the drops read cells a little farther
  // out.
  const double margin = kReseatMarginCells * h + radius;
  box.minX -= margin;
  box.maxX += margin;
  box.minY -= margin;
  box.maxY += margin;
  // Bounds the size of the buffer: for a box 1006 long the cell is at least 2, however fine the
  // radius and tolerance would have it.
  const double cell = std::max(h, std::max(box.maxX - box.minX, box.maxY - box.minY) / kReseatBoxCells);

  ProbeRig rig;
  ERR_PASS(rig.Create(context, 10));
  rig.Ctx()->projector->maxStep = tolerance;
  GBuffOwner buffer(static_cast<GBUFF_t*>(AllocZeroed(1, sizeof(GBUFF_t))));
  if (buffer == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  GBuffInit(buffer.get());
  const GBUFFRANGE_t range{box.minX, box.maxX, box.minY, box.maxY, box.minZ, box.maxZ};
  ERR_PASS(GBuffUpdate(GBUFF_LAYER_Z | GBUFF_LAYER_EXTRA, context->offsetGrid, tool, &range, box.minZ - margin, cell,
                       tolerance, nullptr, buffer.get()));
  const TAFRESEATCTX_t reseat{rig.Ctx(), buffer.get(), radius};
  TRACELISTNODE_t* node = list;
  do {
    if (node->trace != nullptr) {
      TracePtr walked;
      ERR_PASS(WalkTraceSides(node->trace, tool, radius / kReseatStepDivisor, radius / kReseatVerticalDivisor,
                              &walked));
      // A raw pointer, because the callee frees the walked trace and puts the new one in its
      // place. If it fails, seated is unchanged and walked still owns the trace; on success walked
      // has to let go without freeing.
      TRACE_t* seated = walked.get();
      ERR_PASS(TafResampleTraceByCells(&reseat, &seated));
      (void)walked.release();  // seated replaced it
      RingFree(&node->trace);
      node->trace = seated;
    }
    node = BsListNext(node);
  } while (node != list);
  return 0;
}

namespace {

// The absolute value makes the direction of the trace irrelevant. A node without a trace, or one
// whose area cannot be found, counts as 0.
double NodeArea(const BSNODE_t* node) {
  double area = 0.0;
  const TRACE_t* trace = static_cast<const TRACENEST_t*>(node)->trace;
  if (trace == nullptr || TraceArea(trace, &area) < 0) return 0.0;
  return std::fabs(area);
}

double NodeLength(const BSNODE_t* node) {
  double length = 0.0;
  const TRACE_t* trace = static_cast<const TRACENEST_t*>(node)->trace;
  if (trace == nullptr || TraceLength(trace, &length) < 0) return 0.0;
  return length;
}

std::vector<TRACENEST_t*> NestSiblings(TRACENEST_t* list) {
  // A snapshot of the pointers. The callers move nodes between lists while they go through them,
  // which would break a walk along the links.
  std::vector<TRACENEST_t*> nodes;
  TraceListForEach(list, [&](TRACENEST_t* node) { nodes.push_back(node); });
  return nodes;
}

// 1 means that the trace crosses the band, 2 that it lies inside it.
bool Relates(int32_t relation) { return relation == 1 || relation == 2; }

}  // namespace

int32_t TafCompareByArea(BSNODE_t* a, BSNODE_t* b) { return NodeArea(a) > NodeArea(b) ? 1 : 0; }

int32_t TafCompareByLength(BSNODE_t* a, BSNODE_t* b) { return NodeLength(a) > NodeLength(b) ? 1 : 0; }

// Builds a closed band around a by offsetting it to both sides, and asks how b lies to it:
// *relation is 2 for inside, 1 for crossing and 0 for neither. The result depends on the order of
// a and b.
int32_t TafTraceBandRelation(double bandDistance, double offsetTolerance, const TRACENEST_t* a, const TRACENEST_t* b,
                             int32_t* relation) {
  if (a == nullptr || b == nullptr || relation == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *relation = 0;
  if (a->trace == nullptr || b->trace == nullptr) return 0;
  TRACELISTNODE_t* left = nullptr;
  ERR_PASS(TraceOffsetOpenWithCaps(TRACEOFFSET_LEFT, bandDistance, offsetTolerance, nullptr, a->trace, &left));
  TraceListPtr bands(left);
  TRACELISTNODE_t* right = nullptr;
  ERR_PASS(TraceOffsetTrace(TRACEOFFSET_RIGHT, bandDistance, offsetTolerance, nullptr, a->trace, &right, nullptr));
  TraceListPtr rightPieces(right);
  if (right != nullptr) {
    TRACELISTNODE_t* all = bands.release();
    BsListConcat(rightPieces.release(), &all);
    bands.reset(all);
  }
  if (bands == nullptr) return 0;
  // The chaining may replace the head, so the owner releases the list for the call and takes it
  // back before the status is checked.
  TRACELISTNODE_t* chained = bands.release();
  const int32_t chainStatus = TraceListChainOpenTol(bandDistance, &chained);
  bands.reset(chained);
  ERR_PASS(chainStatus);
  ERR_PASS(TraceListCloseGaps(bandDistance, bands.get()));
  return TraceListForEach(bands.get(), [&](TRACELISTNODE_t* node) -> int32_t {
    // The first band that relates to b decides; the remaining ones are passed over. Inside is
    // tested before crossing.
    if (*relation != 0 || node->trace == nullptr) return 0;
    int32_t inside = 0;
    ERR_PASS(TraceNestTraceInTrace(b->trace, node->trace, &inside));
    if (inside == 1) {
      *relation = 2;
      return 0;
    }
    int32_t crosses = 0;
    ERR_PASS(TraceCrossesTrace(offsetTolerance, b->trace, node->trace, &crosses));
    if (crosses != 0) *relation = 1;
    return 0;
  });
}

// Hangs each trace of a level below the longest group trace whose band it touches. Traces that
// relate to no group stay in *levelNodes, and a group ends up with one child of this level at
// most, unless it came in with children.
int32_t TafLinkOpenTracesByBand(double bandDistance, double unused, double offsetTolerance, TRACENEST_t** levelNodes,
                                TRACENEST_t** groupNodes) {
  (void)unused;
  if (levelNodes == nullptr || groupNodes == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (*levelNodes == nullptr || *groupNodes == nullptr) return 0;
  const std::vector<TRACENEST_t*> groups = NestSiblings(*groupNodes);
  for (TRACENEST_t* node : NestSiblings(*levelNodes)) {
    TRACENEST_t* longest = nullptr;
    double longestLength = -DBL_MAX;
    for (TRACENEST_t* group : groups) {
      int32_t relation = 0;
      ERR_PASS(TafTraceBandRelation(bandDistance, offsetTolerance, node, group, &relation));
      // A short trace may lie within the band of a long one without the reverse being true, so the
      // second order is tried when the first finds nothing.
      if (!Relates(relation)) ERR_PASS(TafTraceBandRelation(bandDistance, offsetTolerance, group, node, &relation));
      if (!Relates(relation)) continue;
      const double length = NodeLength(group);
      if (length > longestLength) {
        longestLength = length;
        longest = group;
      }
    }
    if (longest == nullptr) continue;
    (void)BsListRemove(node, levelNodes);
    BsListAppend(node, &longest->children);
  }
  // Several traces may have chosen the same group. The one nearest in length stays: for a group of
  // 10 with children of 9, 4 and 10.5 that is the 10.5. The others go back to the level's list as
  // unlinked.
  for (TRACENEST_t* group : groups) {
    const std::vector<TRACENEST_t*> children = NestSiblings(group->children);
    if (children.size() < 2) continue;
    const double own = NodeLength(group);
    TRACENEST_t* keep = nullptr;
    double nearest = DBL_MAX;
    for (TRACENEST_t* child : children) {
      const double gap = std::fabs(NodeLength(child) - own);
      if (gap < nearest) {
        nearest = gap;
        keep = child;
      }
    }
    for (TRACENEST_t* child : children) {
      if (child == keep) continue;
      (void)BsListRemove(child, &group->children);
      BsListAppend(child, levelNodes);
    }
  }
  return 0;
}

namespace {

// The level's traces as new group nodes in *current: the open ones taken
// out of the level (the nodes own them), or the remaining ones referred to.
[[nodiscard]] int32_t TakeLevelTraces(bool open, ZLEVEL_t* level, TRACENEST_t** current) {
  // The entries are gathered first, because open ones are taken out of the level's list during the
  // loop.
  std::vector<TRACELISTNODE_t*> entries;
  TraceListForEach(level->boundaries, [&](TRACELISTNODE_t* entry) { entries.push_back(entry); });
  for (TRACELISTNODE_t* entry : entries) {
    if (entry->trace == nullptr) continue;
    if (open && TraceIsClosedXY(entry->trace) == 1) continue;
    TRACENEST_t* node = nullptr;
    ERR_PASS(TraceNestCreate(entry->trace, &node));
    BsListAppend(node, current);
    if (!open) continue;
    // The new node owns the trace now. The entry is emptied before it is freed, so that the trace
    // is not freed with it.
    entry->trace = nullptr;
    (void)BsListRemove(entry, &level->boundaries);
    TRACELISTNODE_t* emptied = entry;
    (void)TraceListFree(&emptied);
  }
  return 0;
}

// Links the level's nodes to copies of the previous level's nodes, whose
// children then go to the nodes they were copied from.
[[nodiscard]] int32_t LinkToPrevious(bool open, double bandDistance, double offsetTolerance,
                                     const std::vector<TRACENEST_t*>& previous, TRACENEST_t** current) {
  // The previous nodes are already linked, as groups or as children of others, and a node can
  // stand in one list at a time. Copies that refer to the same traces can be sorted and linked
  // without disturbing that structure.
  TRACENEST_t* copies = nullptr;
  std::vector<std::pair<TRACENEST_t*, TRACENEST_t*>> copied;
  int32_t status = 0;
  for (TRACENEST_t* node : previous) {
    TRACENEST_t* copy = nullptr;
    status = TraceNestCreate(node->trace, &copy);
    if (status < 0) break;
    BsListAppend(copy, &copies);
    copied.emplace_back(copy, node);
  }
  if (status == 0) {
    // Open traces are ordered by length, closed ones by area; the linking then uses the matching
    // rule for each kind.
    const BsListCompare order = open ? TafCompareByLength : TafCompareByArea;
    (void)BsListSort(order, current);
    (void)BsListSort(order, &copies);
    status = open ? TafLinkOpenTracesByBand(bandDistance, 0.0, offsetTolerance, current, &copies)
                  : TahChainLevelNests(current, &copies);
  }
  // Done after a failed linking as well, so children already hung below a copy reach their lasting
  // parent. The copy's children pointer is cleared before the copies are released, or those nodes
  // would go with them.
  for (auto& [copy, node] : copied) {
    if (copy->children == nullptr) continue;
    BsListConcat(copy->children, &node->children);
    copy->children = nullptr;
  }
  (void)TraceNestListRelease(&copies);
  ERR_PASS(status);
  return 0;
}

}  // namespace

// Walks through the levels in their circular order and links each level's traces to those of the
// level before, so that a group runs through the levels as a chain of children. Traces that find
// no predecessor begin a new group if they start at the level's height.
int32_t TafGroupTracesAcrossLevels(double bandDistance, double levelTolerance, double offsetTolerance,
                                   ZLEVEL_t* levels, TRACENEST_t** closedGroups, TRACENEST_t** openGroups) {
  if (closedGroups == nullptr || openGroups == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (levels == nullptr) return 0;
  // The open pass comes first because it takes the open traces out of the levels; what is left for
  // the second pass are the closed ones, which the nodes refer to without owning them.
  for (const bool open : {true, false}) {
    TRACENEST_t** groups = open ? openGroups : closedGroups;
    std::vector<TRACENEST_t*> previous;
    ZLEVEL_t* level = levels;
    do {
      TRACENEST_t* current = nullptr;
      int32_t status = TakeLevelTraces(open, level, &current);
      // Remembers the level's nodes before the linking moves some of them. Those missing from
      // current afterwards have been linked below an earlier node.
      const std::vector<TRACENEST_t*> made = NestSiblings(current);
      if (status == 0 && !previous.empty() && current != nullptr) {
        status = LinkToPrevious(open, bandDistance, offsetTolerance, previous, &current);
      }
      if (status < 0) {
        // Nothing taken is lost: the unplaced nodes become groups.
        BsListConcat(current, groups);
        ERR_RETURN(status);
      }
      // Collected anew for each level from linked nodes and new groups, so the next level is
      // compared with this one and not with any older one.
      previous.clear();
      const std::vector<TRACENEST_t*> unlinked = NestSiblings(current);
      for (TRACENEST_t* node : made) {
        if (std::find(unlinked.begin(), unlinked.end(), node) == unlinked.end()) {
          previous.push_back(node);  // linked below a node of the level before
          continue;
        }
        (void)BsListRemove(node, &current);
        // Measured at the start of the trace. A trace at another height does not begin a group on
        // this level.
        if (std::fabs(TraceGetStartZ(node->trace) - level->z) <= levelTolerance) {
          BsListAppend(node, groups);
          previous.push_back(node);
          continue;
        }
        // Not of this level: an open trace goes back to it, a reference is dropped.
        if (open) {
          // The trace goes back before the node is released, and the node's pointer is cleared so
          // that the trace has one owner again. If it cannot go back, the node is kept as a group.
          const int32_t back = TraceListAppendTrace(node->trace, &level->boundaries);
          if (back < 0) {
            BsListAppend(node, groups);
            ERR_RETURN(back);
          }
          node->trace = nullptr;
        }
        TRACENEST_t* dropped = node;
        (void)TraceNestListRelease(&dropped);
      }
      level = level->next;
    } while (level != levels);
  }
  return 0;
}

// ---- Gap bridging of one-sided tip traces -------------------------------------

namespace {

constexpr double kBridgeShort = 1e-6;            // directions and distances below this count as none
constexpr double kBridgeStraight = 0.03490658503988659;  // 2 degrees: a gap in line with its centre
constexpr double kBridgeOpposite = 2.9670597283903604;   // 170 degrees: the probe runs along B
constexpr double kBridgeBack = 0.12;             // probe start behind the centre, in tip radii
constexpr double kBridgeAhead = 1.88;            // probe end ahead of the centre, in tip radii
constexpr double kBridgeFarGaps = 2.5;           // probe vertices farther from the gap's middle go
constexpr double kBridgeTurnReverse = -0.95;     // the trace turns back at the gap
constexpr double kBridgeSteep = 0.8;             // |slope| above this probes by height first
constexpr double kBridgePlainWidth = 1.5;        // sphere radius of a gap without a turn, in tip radii
constexpr double kBridgeSameHeight = 2e-6;
constexpr double kBridgeCentreHeight = 9.999999999999999e-05;

POINT3_t HorizontalUnit(const POINT3_t& from, const POINT3_t& to) {
  POINT3_t d{to.x - from.x, to.y - from.y, 0};
  // Points that practically coincide in XY give a zero vector, which callers have to expect.
  const double length = Vec3LengthXY(d);
  return length < kBridgeShort ? POINT3_t{} : MathScale(d, 1 / length);
}

int32_t TipOf(const MILLTOOL_t* tool, const TRACEVERTEX_t& v, POINT3_t* tip) {
  ERR_PASS(TPosTipFromContact(tool, &v.pointA, &v.vectorA, tip));
  return 0;
}

// A vertex of the bridge: the tip, the contact from the tip and the normal.
void BridgeVertex(const MILLTOOL_t* contactTool, const POINT3_t& tip, POINT3_t normal, TRACEVERTEX_t* vertex) {
  const double length = MathLength(normal);
  if (length > EPS_ZERO) normal = MathScale(normal, 1 / length);
  *vertex = TRACEVERTEX_t{};
  TraceVertexSetPoint(vertex, tip);
  vertex->vectorA = normal;
  vertex->pointA = tip;
  (void)TPosContactFromTip(contactTool, &tip, &normal, &vertex->pointA);  // a shape it does not know: the tip
}

// Drops the context's tool from start to end into its cleared array.
bool DropAlong(TAFSCANCTX_t* ctx, const POINT3_t& start, const POINT3_t& end) {
  Empty(ctx->positions);
  POINT3_t from = start, to = end;
  if (ProjectorSetSegment(&from, &to, ctx->projector) != 0) return false;
  return ProjectorCompute(ctx->projector) == 0;
}

// The run state of one trace's walk.
struct BridgeRun {
  int32_t inRun = 0;
  // The tip at the first vertex of the latest pair that was not keyed on both sides; when a run
  // begins, the approach direction is taken from here.
  POINT3_t previousTip{};
  // The point the gap is bridged around. New vertices are looked for in the direction from here to
  // the middle of the gap.
  POINT3_t centre{};
  POINT3_t direction{};
  int32_t turn = 0;
  // The z of the unit vector from the centre to the tip after the gap. It is set for runs with a
  // turn, and read for those alone.
  double slope = 0;
  // The radius of the sphere around the centre on which a new tip is looked for when the height
  // gives none.
  double offset = 0;
  // 1 while a probe goes by the height of the gap, 0 once that height turned out to lie outside
  // the drop.
  int32_t level = 0;
  // Vertices probed into the present run, limited by TAFBRIDGE_MAX_INSERTS.
  int32_t inserts = 0;
};

// Step 2: the bridge centre, direction and offset of a run's first keyed pair.
int32_t StartRun(const MILLTOOL_t* tipTool, double radius, RINGNODE_t* aNode, RINGNODE_t* bNode, BridgeRun* run) {
  // Prepares a run at its first keyed pair. The centre is at first the middle of the two tips
  // worked out from the contacts; where the trace turns back at the gap, centre, direction and
  // offset are replaced by values from the gap itself.
  const TRACEVERTEX_t& a = *VertexOf(aNode);
  const TRACEVERTEX_t& b = *VertexOf(bNode);
  run->inRun = 1;
  run->level = 0;
  run->inserts = 0;
  run->offset = radius;
  POINT3_t t1{}, t2{}, t3{};
  ERR_PASS(TipOf(tipTool, a, &t1));
  ERR_PASS(TipOf(tipTool, b, &t2));
  run->centre = Vec3Midpoint(t1, t2);
  const POINT3_t d = HorizontalUnit(run->previousTip, run->centre);
  run->direction = d;
  RINGNODE_t* afterB = BsListNext(bNode);
  ERR_PASS(TipOf(tipTool, *VertexOf(afterB), &t3));
  POINT3_t toNext{t3.x - run->centre.x, t3.y - run->centre.y, 0};
  const double nextLength = Vec3LengthXY(toNext);
  if (nextLength >= kBridgeShort) toNext = MathScale(toNext, 1 / nextLength);
  // Compares the direction of arrival at the centre with that of the way on. Near -1 the trace
  // comes back the way it came.
  const double c = MathDot(d, toNext);
  const bool sameSource = a.vectorB.x > 0 && b.vectorB.x > 0 && a.vectorB.x == b.vectorB.x;
  // No turn: the centre stays between the tips, and the sphere gets one and a half tip radii.
  // Equal positive x in both vectorB leads to the turn branch whatever the directions say.
  if (!sameSource && !(c < kBridgeTurnReverse)) {
    run->turn = 0;
    run->offset = kBridgePlainWidth * radius;
    return 0;
  }
  run->turn = 1;
  // When the next tip coincides with the centre the one after it supplies the slope.
  POINT3_t rise = MathSub(t3, run->centre);
  if (MathLength(rise) < kBridgeShort) {
    POINT3_t t4{};
    ERR_PASS(TipOf(tipTool, *VertexOf(BsListNext(afterB)), &t4));
    rise = MathSub(t4, run->centre);
  }
  const double riseLength = MathLength(rise);
  run->slope = riseLength < kBridgeShort ? rise.z : rise.z / riseLength;
  const POINT3_t pa = TraceVertexPoint(&a), pb = TraceVertexPoint(&b);
  // Horizontal and square to the gap, turned if necessary to point the way the trace arrived.
  POINT3_t n{-(pb.y - pa.y), pb.x - pa.x, 0};
  if (MathDot(n, d) < 0) n = MathScale(n, -1);
  const double nLength = MathLength(n);
  if (nLength > kBridgeShort) n = MathScale(n, 1 / nLength);
  run->direction = n;
  // The ray starts at the higher of the two vertices, in the middle of the gap.
  const POINT3_t origin{0.5 * (pa.x + pb.x), 0.5 * (pa.y + pb.y), std::max(pa.z, pb.z)};
  const POINT3_t sphereCentre{run->centre.x, run->centre.y, run->centre.z + radius};
  double far = 0, near = 0;
  POINT3_t farPoint{}, nearPoint{};
  // A zero direction (a above b) is a miss, not a failure.
  const int32_t hits = RayIntersectSphere(&origin, &n, &sphereCentre, radius, &far, &near, &farPoint, &nearPoint);
  // The near hit becomes the centre, and the offset grows by half the chord through the sphere:
  // hits 4 apart with a radius of 5 give 7.
  if (hits > 0) {
    run->centre = nearPoint;
    run->offset = radius + (far - near) / 2;
  } else {
    // Without a hit the centre is placed one tip radius behind the middle of the gap.
    run->centre = POINT3_t{origin.x - radius * n.x, origin.y - radius * n.y, 0.5 * (pa.z + pb.z)};
  }
  return 0;
}

// The angle at the centre between the horizontal directions to a and to b;
// negative when either is too short.
double AngleAtCentre(const POINT3_t& centre, const POINT3_t& a, const POINT3_t& b) {
  const POINT3_t da{a.x - centre.x, a.y - centre.y, 0}, db{b.x - centre.x, b.y - centre.y, 0};
  const double la = Vec3LengthXY(da), lb = Vec3LengthXY(db);
  // A negative angle fails the caller's test for a turn, so such a gap is treated like one in line
  // with its centre.
  if (la < kBridgeShort || lb < kBridgeShort) return -1;
  return std::acos(std::clamp(MathDot(da, db) / (la * lb), -1.0, 1.0));
}

// Step 5: one probe; 1 with the new vertex.
int32_t ProbeGap(TAFSCANCTX_t* ctx, const MILLTOOL_t* contactTool, double radius, double angle,
                 const TRACEVERTEX_t& a, const TRACEVERTEX_t& b, BridgeRun* run, TRACEVERTEX_t* vertex) {
  const POINT3_t pa = TraceVertexPoint(&a), pb = TraceVertexPoint(&b);
  // At nearly 180 degrees the centre lies almost on the line between a and b, and the direction to
  // their middle would be unreliable; the run's own direction is used.
  const POINT3_t p = angle > kBridgeOpposite ? run->direction : HorizontalUnit(run->centre, Vec3Midpoint(pa, pb));
  // The drop is two tip radii long, from 0.12 behind the centre to 1.88 ahead of it.
  const POINT3_t start = Vec3AddScaled(run->centre, -kBridgeBack * radius, p);
  const POINT3_t end = Vec3AddScaled(run->centre, kBridgeAhead * radius, p);
  // Gaps without a turn, and steep ones, are probed by height first. The level is set to 1 for it,
  // and the probe sets it to 0 when the gap's height lies outside the drop.
  if (run->turn == 0 || std::fabs(run->slope) > kBridgeSteep) {
    run->level = 1;
    if (TafBridgeProbeCrossing(ctx, &run->level, &a, &b, &start, &end, &run->centre, run->offset, contactTool,
                               vertex) == 0) {
      return 0;
    }
    // The height was met, and the vertex stands. Otherwise the nearest-run probe below decides and
    // overwrites it.
    if (run->level == 1) return 1;
  }
  return TafBridgeProbeNearestRun(ctx, &run->level, &a, &b, &start, &end, &run->centre, run->offset, contactTool,
                                  vertex);
}

}  // namespace

// Cuts the positions at those not found and makes a trace of each stretch between, with the
// contact on side A and side B left zero.
int32_t TafPositionRunsToTraces(const ARRAY_t* positions, TRACELISTNODE_t** list) {
  if (positions == nullptr || list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TracePtr run;
  auto flush = [&]() -> int32_t {
    if (run == nullptr) return 0;
    // The run is released after the append has succeeded, so a failure leaves it owned here and it
    // is freed.
    ERR_PASS(TraceListAppendTrace(run.get(), list));
    (void)run.release();
    return 0;
  };
  for (int32_t i = 0; i < positions->count; ++i) {
    const TOOLPOS_t& position = PositionsOf(positions)[i];
    if (!Found(position)) {
      ERR_PASS(flush());
      continue;
    }
    if (run == nullptr) {
      RING_t* made = nullptr;
      ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &made));
      run.reset(made);
    }
    TRACEVERTEX_t vertex{};
    TraceVertexSetPoint(&vertex, position.tip);
    vertex.pointA = position.contact;
    vertex.vectorA = position.normal;
    ERR_PASS(RingAppend(run.get(), &vertex));
  }
  ERR_PASS(flush());
  return 0;
}

// Drops from start to end and looks for the place where the tip path passes the mean height of a
// and b. If that height lies outside the heights found, the place where the path leaves the sphere
// of radius offset around the centre is taken, and *level becomes 0. Returns 1 with the vertex,
// else 0.
int32_t TafBridgeProbeCrossing(TAFSCANCTX_t* ctx, int32_t* level, const TRACEVERTEX_t* a, const TRACEVERTEX_t* b,
                               const POINT3_t* start, const POINT3_t* end, const POINT3_t* centre, double offset,
                               const MILLTOOL_t* contactTool, TRACEVERTEX_t* vertex) {
  if (ctx == nullptr || ctx->positions == nullptr || ctx->projector == nullptr || level == nullptr || a == nullptr ||
      b == nullptr || start == nullptr || end == nullptr || centre == nullptr || vertex == nullptr) {
    return 0;
  }
  if (!DropAlong(ctx, *start, *end)) return 0;
  const TOOLPOS_t* positions = PositionsOf(ctx->positions);
  const int32_t count = ctx->positions->count;
  double zmin = DBL_MAX, zmax = -DBL_MAX;
  for (int32_t i = 0; i < count; ++i) {
    if (!Found(positions[i])) continue;
    zmin = std::min(zmin, positions[i].tip.z);
    zmax = std::max(zmax, positions[i].tip.z);
  }
  double h = 0.5 * (a->z + b->z);
  if (h < zmin - kBridgeShort) {
    *level = 0;
    h -= 1;
  } else if (h > zmax + kBridgeShort) {
    *level = 0;
    h += 1;
  }
  // A level gap at the height of the centre would be met all along a level path, so a crossing by
  // height says nothing there and is not used.
  const bool flatAtCentre =
      std::fabs(a->z - b->z) <= kBridgeSameHeight && std::fabs(a->z - centre->z) <= kBridgeCentreHeight;
  const POINT3_t pa = TraceVertexPoint(a), pb = TraceVertexPoint(b);
  bool kept = false;
  double best = DBL_MAX;
  for (int32_t i = 0; i + 1 < count; ++i) {
    const TOOLPOS_t& u = positions[i];
    const TOOLPOS_t& v = positions[i + 1];
    // The path comes back onto the part from a stretch without contact. With the wanted height
    // below everything found, the first position after that stretch is taken.
    if (!Found(u)) {
      if (Found(v) && h < zmin) {
        BridgeVertex(contactTool, v.tip, v.normal, vertex);
        return 1;
      }
      continue;
    }
    if (!Found(v)) continue;
    const double du = MathDistance(*centre, u.tip), dv = MathDistance(*centre, v.tip);
    // The path leaves the sphere between u and v: u lies inside or on it, v outside or on it.
    const bool sphere = offset <= dv + kBridgeShort && offset >= du - kBridgeShort;
    auto make = [&](double f, TRACEVERTEX_t* out) {
      const POINT3_t tip = Vec3AddScaled(u.tip, f, MathSub(v.tip, u.tip));
      const POINT3_t normal = MathAdd(MathScale(u.normal, 1 - f), MathScale(v.normal, f));
      BridgeVertex(contactTool, tip, normal, out);
    };
    if (*level == 0) {
      if (!sphere) continue;
      const double span = dv - du;
      // With u at a distance of 4, v at 6 and an offset of 5.5 the fraction is 0.75. The clamp
      // holds the small margins of the test above within the piece.
      const double f = std::clamp(std::fabs(span) > 0 ? (offset - du) / span : 0.0, 0.0, 1.0);
      make(f, vertex);
      return 1;
    }
    const bool down = u.tip.z <= h + kBridgeShort && v.tip.z >= h - kBridgeShort;
    const bool up = u.tip.z >= h - kBridgeShort && v.tip.z <= h + kBridgeShort;
    if (!(down || up) || flatAtCentre) continue;
    double f = 0;
    if (std::fabs(v.tip.z - u.tip.z) <= kBridgeSameHeight) {
      f = sphere ? 1.0 : 0.0;
    } else {
      // From a height of 1 to 3 with h = 1.5 the fraction is 0.25. Level pieces are handled
      // separately above, as the division would fail there.
      f = std::fabs(h - u.tip.z) / std::fabs(v.tip.z - u.tip.z);
    }
    TRACEVERTEX_t candidate{};
    make(f, &candidate);
    const POINT3_t tip = TraceVertexPoint(&candidate);
    // The path may pass the height several times. The place with the shortest way from a over it
    // to b is kept, the first one if equal.
    const double score = MathDistance(pa, tip) + MathDistance(pb, tip);
    if (score < best) {
      best = score;
      *vertex = candidate;
      kept = true;
    }
  }
  return kept ? 1 : 0;
}

// Drops from start to end and takes the point of the resulting tip path that lies nearest to the
// straight gap from a to b. level, centre and offset are not used; they keep the parameters in
// line with TafBridgeProbeCrossing.
int32_t TafBridgeProbeNearestRun(TAFSCANCTX_t* ctx, int32_t* level, const TRACEVERTEX_t* a, const TRACEVERTEX_t* b,
                                 const POINT3_t* start, const POINT3_t* end, const POINT3_t* centre, double offset,
                                 const MILLTOOL_t* contactTool, TRACEVERTEX_t* vertex) {
  (void)level;
  (void)centre;
  (void)offset;
  if (ctx == nullptr || ctx->positions == nullptr || ctx->projector == nullptr || a == nullptr || b == nullptr ||
      start == nullptr || end == nullptr || vertex == nullptr) {
    return 0;
  }
  if (!DropAlong(ctx, *start, *end)) return 0;
  TraceListPtr runs;
  if (TafPositionRunsToTraces(ctx->positions, OwnedOut(runs)) != 0) return 0;
  if (runs == nullptr) return 0;
  TracePtr gap;
  const POINT3_t pa = TraceVertexPoint(a), pb = TraceVertexPoint(b);
  if (TraceAppendPoint(&pa, OwnedOut(gap)) != 0) return 0;
  if (TraceAppendPoint(&pb, OwnedOut(gap)) != 0) return 0;
  double distance = DBL_MAX, tRun = DBL_MAX, tGap = DBL_MAX;
  POINT3_t onRun{}, onGap{};
  TRACEVERTEX_t* runVertices[2] = {nullptr, nullptr};
  TRACEVERTEX_t* gapVertices[2] = {nullptr, nullptr};
  RINGNODE_t* runNodes[2] = {nullptr, nullptr};
  RINGNODE_t* gapNodes[2] = {nullptr, nullptr};
  TraceMinDistance(runs->trace, gap.get(), &distance, &tRun, &onRun, runVertices, runNodes, &tGap, &onGap,
                   gapVertices, gapNodes);
  if (distance == DBL_MAX || runVertices[0] == nullptr || runVertices[1] == nullptr) return 0;
  // A parameter outside the segment would extend the normals beyond the two vertices they are
  // blended from.
  if (tRun < -kBridgeShort || tRun > 1 + kBridgeShort) return 0;
  const POINT3_t normal =
      MathAdd(MathScale(runVertices[0]->vectorA, 1 - tRun), MathScale(runVertices[1]->vectorA, tRun));
  BridgeVertex(contactTool, onRun, normal, vertex);
  return 1;
}

// Puts the positions of a drop from a to b into the trace after *after, which moves on with each
// insert so that they keep the order of the drop. A failed drop adds nothing and gives 0. The
// vertices carry the flags that work had on entry, and work gets them back at the end.
int32_t TafFillGapByProjection(TAFSCANCTX_t* ctx, const TRACEVERTEX_t* a, const TRACEVERTEX_t* b,
                               TRACEVERTEX_t* work, RINGNODE_t** after, TRACE_t* trace) {
  if (ctx == nullptr || ctx->positions == nullptr || ctx->projector == nullptr || a == nullptr || b == nullptr ||
      work == nullptr || after == nullptr || *after == nullptr || trace == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  if (!DropAlong(ctx, TraceVertexPoint(a), TraceVertexPoint(b))) return 0;
  const int32_t flags = work->flags;
  const TOOLPOS_t* positions = PositionsOf(ctx->positions);
  // The first and last positions belong to a and b themselves, which are in the trace already.
  for (int32_t i = 1; i + 1 < ctx->positions->count; ++i) {
    if (!Found(positions[i])) continue;
    *work = TRACEVERTEX_t{};
    work->flags = flags;
    TraceVertexSetPoint(work, positions[i].tip);
    work->pointA = positions[i].contact;
    work->vectorA = positions[i].normal;
    ERR_PASS(RingInsertAfter(*after, trace, work));
    *after = BsListNext(*after);
  }
  work->flags = flags;
  return 0;
}

// Walks round the trace, including the pair from the last vertex to the first, and fills gaps
// between neighbours that both carry the key. Gaps seen at an angle from the run's centre are
// filled by probing, those in line with it by projection.
int32_t TafBridgeGapsOfTrace(double ballWidth, TAFSCANCTX_t* ctx, const MILLTOOL_t* tipTool,
                             const MILLTOOL_t* contactTool, int32_t key, double step, TRACE_t* trace) {
  (void)ballWidth;
  if (ctx == nullptr || tipTool == nullptr || contactTool == nullptr || trace == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  if (trace->first == nullptr || BsListNext(trace->first) == trace->first) return 0;
  const double radius = TipRadius(tipTool);
  BridgeRun run;
  RINGNODE_t* aNode = trace->first;
  bool freshPair = true;  // steps 1 and 2 run for a pair met by the walk, not for a re-examined one
  for (;;) {
    RINGNODE_t* bNode = BsListNext(aNode);
    const TRACEVERTEX_t a = *VertexOf(aNode);
    const TRACEVERTEX_t b = *VertexOf(bNode);
    if (freshPair) {
      if (a.flags != key || b.flags != key) {
        // A pair with an unkeyed vertex ends the run. Its first tip is kept as the place the next
        // run is approached from.
        ERR_PASS(TipOf(tipTool, a, &run.previousTip));
        run.inRun = 0;
        aNode = bNode;
        if (aNode == trace->first) break;
        continue;
      }
      if (run.inRun == 0) ERR_PASS(StartRun(tipTool, radius, aNode, bNode, &run));
    }
    freshPair = true;
    const POINT3_t pa = TraceVertexPoint(&a), pb = TraceVertexPoint(&b);
    const double d = MathDistance(pa, pb);
    // Gaps up to half a step are close enough. Between that and two steps, a gap in line with its
    // centre is left as well.
    if (d > step / 2) {
      const double angle = AngleAtCentre(run.centre, pa, pb);
      if (angle > kBridgeStraight) {
        TRACEVERTEX_t fresh{};
        // The limit keeps a run from going on when new vertices do not narrow the gap.
        if (run.inserts < TAFBRIDGE_MAX_INSERTS && ProbeGap(ctx, contactTool, radius, angle, a, b, &run, &fresh) == 1) {
          fresh.flags = key;
          // A probe can hit a distant part of the surface. The new vertex may lie at most two and
          // a half gap widths from the gap's middle, otherwise the gap is left as it is.
          if (MathDistance(TraceVertexPoint(&fresh), Vec3Midpoint(pa, pb)) <= kBridgeFarGaps * d) {
            ERR_PASS(RingInsertAfter(aNode, trace, &fresh));
            ++run.inserts;
            // aNode stays, so the half from it to the new vertex is examined next, without
            // starting a new run.
            freshPair = false;
            continue;
          }
        }
      } else if (d >= 2 * step) {
        // Carries the key, so the inserted vertices belong to the same run. The walk goes on at b
        // and does not look at them again.
        TRACEVERTEX_t work{};
        work.flags = key;
        RINGNODE_t* after = aNode;
        ERR_PASS(TafFillGapByProjection(ctx, &a, &b, &work, &after, trace));
      }
    }
    aNode = bNode;
    if (aNode == trace->first) break;
  }
  return 0;
}

int32_t TafBridgeTraceGaps(MACHCTX_t* context, const MILLTOOL_t* tipTool, const MILLTOOL_t* contactTool,
                           int32_t key, double step, TRACELISTNODE_t* list) {
  if (list == nullptr) return 0;
  // A step of zero or less, or one that is not finite, would make the gap tests meaningless, so it
  // is refused before any trace is changed.
  if (context == nullptr || tipTool == nullptr || contactTool == nullptr || !std::isfinite(step) || !(step > 0)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  ProbeRig rig;
  ERR_PASS(rig.Create(context, 500));
  return TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    if (node->trace == nullptr) return 0;
    ERR_PASS(TafBridgeGapsOfTrace(0, rig.Ctx(), tipTool, contactTool, key, step, node->trace));
    return 0;
  });
}
