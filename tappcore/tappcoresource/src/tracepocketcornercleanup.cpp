/*
 * Cuts extra excursions into closed offset loops at corners that one step-over leaves uncleared.
 * The walks descend from regions to pass sets to nested loops and hand each loop to one of two
 * methods. Both methods build small closed loops, attach them to the trace and then swap the trace
 * for a copy with the excursions spliced in. Method 1 finds corners by comparing a loop with its
 * opened form, and method 2 by measuring the angle between neighbouring segments. Region
 * boundaries and islands act as walls, and an excursion that crosses one is discarded. A separate
 * pair of functions inserts stored clean-up passes as out-and-back moves.
 */
#include "tracepocketcornercleanup.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "cv.h"
#include "cvarc.h"
#include "error.h"
#include "ownedtracelist.h"
#include "tracebuild.h"
#include "traceclean.h"
#include "traceclosest.h"
#include "tracecross.h"
#include "tracecut.h"
#include "tracejoin.h"
#include "tracelocate.h"
#include "tracemeasure.h"
#include "traceoffsetclosed.h"
#include "tracepocketing.h"
#include "traceseg.h"
#include "vec3.h"

namespace {

// Points and segments closer than this are one.
constexpr double kPointTol = 1e-6;
// Vertices whose inner angle exceeds this (degrees) get no triangle.
constexpr double kMaxCornerDegrees = 91.0;
constexpr double kDegreesPerRadian = 57.29577951308232;
// The arc turns of a method-1 loop have this share of the corner radius.
constexpr double kTurnShare = 0.25;
// Method 1 accepts rounded pieces within this many tolerances of an arc,
// at this many samples, and at least this many tolerances long.
constexpr double kArcFitTolerances = 1.5;
constexpr int32_t kArcFitSamples = 5;
constexpr double kMinPieceTolerances = 2.0;
// Crossings this near the ends of a clean-up loop are its joints.
constexpr double kEndFraction = 1e-6;
// Inner loops taken as a loop's offsets are checked at about this many
// vertices each.
constexpr int32_t kProbeVertices = 16;

// A zero vector comes back unchanged instead of being divided by its length, so callers can detect
// it afterwards by its zero length.
POINT3_t Unit(const POINT3_t& v) {
  const double length = MathLength(v);
  return length > 0.0 ? MathScale(v, 1.0 / length) : v;
}

// The set walks return on this flag before they recurse, so the loops below a flagged node are
// passed over as well.
bool Skipped(const TRACENEST_t* node) { return (node->nestFlags & TRACEPOCKETING_START_FIXED) != 0; }

// Puts the clean-up trace on the loop as a kind-1 attachment (a one-node
// trace list); *cleanup is taken over.
[[nodiscard]] int32_t AttachCleanup(TracePtr* cleanup, TRACE_t* loop) {
  TraceListPtr list;
  ERR_PASS(OwnedTraceListAppend(cleanup, &list));
  // The list keeps ownership until the attach has succeeded. On failure it is still held here and
  // is freed together with the clean-up trace.
  ERR_PASS(TraceAttach(loop, TRACEATTACH_TRACELIST, list.get()));
  (void)list.release();
  return 0;
}

// Replaces *loop by its copy with the attached clean-up loops spliced in.
[[nodiscard]] int32_t SpliceInto(TRACE_t** loop) {
  TracePtr spliced;
  // The splice moves the attachments out of the old trace and works on a copy, cutting it at the
  // points nearest to the excursion starts. The old trace is freed only once the spliced one
  // exists, so a failure leaves *loop pointing at a valid trace.
  ERR_PASS(TracePocketingSpliceAttached(1, *loop, OwnedOut(spliced)));
  RingFree(loop);
  *loop = spliced.release();
  return 0;
}

// Appends a vertex at the point (flags as given) to the trace.
[[nodiscard]] int32_t AddVertex(const POINT3_t& point, int32_t flags, TracePtr* trace) {
  TRACE_t* made = trace->release();
  const int32_t status = TraceAppendPoint(&point, &made);
  // Ownership goes back to the caller's pointer before the status is checked, so a failed append
  // does not leak the vertices collected so far. The first call starts from a null trace.
  trace->reset(made);
  ERR_PASS(status);
  // The vertex ring is circular, so the node before the first is the one just appended.
  TraceNodeVertex(BsListPrev(made->first))->flags = flags;
  return 0;
}

// The middle of the arc from start to end tangent to both legs meeting at
// the corner (start and end lie equally far from it).
[[nodiscard]] int32_t CornerFillet(const POINT3_t& start, const POINT3_t& corner, const POINT3_t& end,
                                   POINT3_t* middle) {
  // With both ends equally far from the corner, the foot is the chord's midpoint, h its distance
  // from the corner and k half the chord. The tangent circle's centre then lies k*k/h beyond the
  // foot. For the corner (0,0) with ends (1,0) and (0,1), h and k are both 0.707, the centre is
  // (1,1), the radius 1 and the middle about (0.293, 0.293).
  POINT3_t foot{};
  double t = 0.0;
  (void)CvClosestPointOnSegment2D(&corner, &start, &end, &foot, &t, nullptr);
  const double h = std::hypot(foot.x - corner.x, foot.y - corner.y);
  const double k = std::hypot(end.x - start.x, end.y - start.y) / 2.0;
  // When the three points are in a line the corner lies on the chord, h goes to zero and k*k/h has
  // no usable value.
  if (h < kPointTol * kPointTol) ERR_RETURN(ERR_DEGENERATE);
  const POINT3_t n = Unit(POINT3_t{foot.x - corner.x, foot.y - corner.y, 0.0});
  const POINT3_t centre = MathAdd(foot, MathScale(n, k * k / h));
  const double radius = std::hypot(centre.x - start.x, centre.y - start.y);
  *middle = MathSub(centre, MathScale(n, radius));
  middle->z = foot.z;
  return 0;
}

// True when the trace crosses the region's boundary or an island (ends
// excepted); a test that cannot be made counts as a crossing.
bool CrossesWalls(const TRACE_t* trace, const TRACENEST_t* region) {
  bool crosses = false;
  const auto test = [&](const TRACE_t* wall) {
    if (crosses || wall == nullptr) return;
    int32_t found = 0;
    // Dropping a good excursion only leaves some material, while keeping a bad one would cut a
    // wall, so a negative status is treated like a crossing.
    if (TraceCrossesTraceInside(kEndFraction, trace, wall, &found) < 0 || found != 0) crosses = true;
  };
  test(region->trace);
  (void)TraceListForEach(region->children, [&](TRACENEST_t* island) { test(island->trace); });
  return crosses;
}

}  // namespace

// Builds the pieces in a private list and joins them to *list only at the end, so a failure part
// way leaves the caller's list untouched.
int32_t TracePocketCornerSplitSegments(const TRACE_t* trace, TRACELISTNODE_t** list) {
  if (trace == nullptr || list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TraceListPtr pieces;
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  int32_t segments = 0;
  while (TraceNextSegment(trace, &cursor, &seg) != 0) {
    ++segments;
    TracePtr piece;
    const POINT3_t p0 = TraceVertexPoint(seg.vtx0);
    if (seg.kind == TRACESEG_LINE) {
      const POINT3_t p1 = TraceVertexPoint(seg.vtx1);
      ERR_PASS(TraceCreateLine(&p0, &p1, OwnedOut(piece)));
    } else if (seg.kind == TRACESEG_ARC) {
      const POINT3_t p1 = TraceVertexPoint(seg.vtx1), p2 = TraceVertexPoint(seg.vtx2);
      ERR_PASS(TraceCreateArc(&p0, &p1, &p2, OwnedOut(piece)));
    } else if (seg.kind == TRACESEG_CIRCLE) {
      const POINT3_t p1 = TraceVertexPoint(seg.vtx1), p2 = TraceVertexPoint(seg.vtx2);
      ERR_PASS(TraceCreateCircle3P(&p0, &p1, &p2, OwnedOut(piece)));
    }
    // No piece exists for a point segment or for a line too short to be created; both are skipped
    // without an error.
    if (piece) ERR_PASS(OwnedTraceListAppend(&piece, &pieces));
  }
  // Point segments count here too, so the copy is made only when the walk yields no segment of any
  // kind. A trace of point segments alone adds nothing.
  if (segments == 0) {
    TracePtr copy;
    ERR_PASS(TraceCopy(trace, OwnedOut(copy)));
    ERR_PASS(OwnedTraceListAppend(&copy, &pieces));
  }
  BsListConcat(pieces.release(), list);
  return 0;
}

// Takes the circle through the start, half-length point and end, then checks how far evenly taken
// samples stray from its radius. Method 1 uses the result to tell rounded corners from other
// pieces. With a tolerance of 0.01 it passes a deviation of 0.015 and a count of 5, which gives
// six samples.
int32_t TracePocketCornerArcFit(const TRACE_t* trace, double maxDeviation, int32_t sampleCount, POINT3_t* centre,
                                double* radius) {
  if (trace == nullptr || centre == nullptr || radius == nullptr || sampleCount < 1) return 0;
  POINT3_t s{}, m{}, e{};
  if (TraceGetEnds(0, trace, &s, nullptr) < 0 || TraceGetEnds(2, trace, &m, nullptr) < 0 ||
      TraceGetEnds(1, trace, &e, nullptr) < 0) {
    return 0;
  }
  // A piece no longer than the permitted deviation would fit almost any circle, so it is refused
  // before one is computed.
  if (maxDeviation >= Vec3DistanceXY(e, m) + Vec3DistanceXY(m, s)) return 0;
  CVARC_t arc{};
  if (CvArcFromThreePoints(&s, &m, &e, &arc) < 0) return 0;
  TracePtr samples;
  if (TraceResample(trace, nullptr, &sampleCount, OwnedOut(samples)) < 0) return 0;
  bool onArc = true;
  TraceForEachVertex(samples.get(), [&](TRACEVERTEX_t& vertex) {
    const double away = std::hypot(vertex.x - arc.centre.x, vertex.y - arc.centre.y);
    if (std::fabs(away - arc.radius) > maxDeviation) onArc = false;
  });
  if (!onArc) {
    // The misfit is reported, but the return value stays 0, so the caller just moves on to its
    // next piece.
    ErrorReport(ERR_FAILED, __FILE__, __LINE__);
    return 0;
  }
  *centre = arc.centre;
  *radius = arc.radius;
  return 1;
}

// Follows the arc S-M-E, turns inward at E on a circle of a quarter of the radius, runs straight
// back and turns again into S. With centre (0,0), radius 4, S (4,0) and E (0,4), q is 1, the first
// turn is centred at (0,3) and ends near (-0.71, 2.29), and the straight part runs to about (2.29,
// -0.71).
int32_t TracePocketCornerArcLoop(void* reserved, const TRACE_t* arcPiece, const POINT3_t* centre, double radius,
                                 TRACE_t** loop) {
  (void)reserved;
  if (arcPiece == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (centre == nullptr || loop == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t s{}, m{}, e{};
  ERR_PASS(TraceGetEnds(0, arcPiece, &s, nullptr));
  ERR_PASS(TraceGetEnds(2, arcPiece, &m, nullptr));
  ERR_PASS(TraceGetEnds(1, arcPiece, &e, nullptr));
  const double q = kTurnShare * radius;
  // The centre takes the height of M, so the directions towards it stay level when the piece is
  // level.
  const POINT3_t c{centre->x, centre->y, m.z};
  const POINT3_t u1 = Unit(MathSub(c, m)), u2 = Unit(MathSub(c, e)), u3 = Unit(MathSub(c, s));
  const POINT3_t q2 = Vec3AddScaled(e, q, u2);
  const POINT3_t end2 = Vec3AddScaled(q2, q, u1);
  // The middle of the turn is found by pushing the midpoint of its chord out to the turn's circle.
  // This gives the third point that a three-point arc needs.
  const POINT3_t mid2 = Vec3AddScaled(q2, q, Unit(MathSub(MathScale(MathAdd(end2, e), 0.5), q2)));
  const POINT3_t q3 = Vec3AddScaled(s, q, u3);
  const POINT3_t start3 = Vec3AddScaled(q3, q, u1);
  const POINT3_t mid3 = Vec3AddScaled(q3, q, Unit(MathSub(MathScale(MathAdd(s, start3), 0.5), q3)));
  // A zero direction means that S, M or E coincides with the centre. Testing this late is harmless
  // because Unit does not divide by zero and no vertex has been made yet.
  if (MathLength(u1) == 0.0 || MathLength(u2) == 0.0 || MathLength(u3) == 0.0) ERR_RETURN(ERR_BAD_ARGUMENT);
  TracePtr made;
  ERR_PASS(AddVertex(s, 0, &made));
  ERR_PASS(AddVertex(m, TRACEVTX_ARC_INTERIOR, &made));
  ERR_PASS(AddVertex(e, 0, &made));
  ERR_PASS(AddVertex(mid2, TRACEVTX_ARC_INTERIOR, &made));
  ERR_PASS(AddVertex(end2, 0, &made));
  ERR_PASS(AddVertex(start3, 0, &made));
  ERR_PASS(AddVertex(mid3, TRACEVTX_ARC_INTERIOR, &made));
  // S is added a second time to close the loop. The splice needs the excursion to finish where it
  // left the pass, or the path would jump.
  ERR_PASS(AddVertex(s, 0, &made));
  *loop = made.release();
  return 0;
}

// Keeps P0 sharp, as the point where the excursion leaves and rejoins its loop, and rounds P1 and
// P2. Each fillet begins and ends b from its corner, where b is half the shorter of P0-P1 and
// P1-P2, so the two fillets cannot overlap on the side they share.
int32_t TracePocketCornerTriangleLoop(void* reserved, const POINT3_t points[3], TRACE_t** loop) {
  (void)reserved;
  if (points == nullptr || loop == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t &p0 = points[0], &p1 = points[1], &p2 = points[2];
  const double g = MathDistance(p0, p1), o = MathDistance(p1, p2);
  if (g < kPointTol || o < kPointTol || MathDistance(p0, p2) < kPointTol) ERR_RETURN(ERR_DEGENERATE);
  const double b = 0.5 * std::min(g, o);
  const POINT3_t a1 = Vec3AddScaled(p1, -b, Unit(MathSub(p1, p0)));
  const POINT3_t a2 = Vec3AddScaled(p1, b, Unit(MathSub(p2, p1)));
  const POINT3_t d1 = Vec3AddScaled(p2, -b, Unit(MathSub(p2, p1)));
  const POINT3_t d2 = Vec3AddScaled(p2, -b, Unit(MathSub(p2, p0)));
  POINT3_t middle1{}, middle2{};
  ERR_PASS(CornerFillet(a1, p1, a2, &middle1));
  ERR_PASS(CornerFillet(d1, p2, d2, &middle2));
  TracePtr made;
  ERR_PASS(AddVertex(p0, 0, &made));
  ERR_PASS(AddVertex(a1, 0, &made));
  ERR_PASS(AddVertex(middle1, TRACEVTX_ARC_INTERIOR, &made));
  ERR_PASS(AddVertex(a2, 0, &made));
  // When P1-P2 is the shorter side, both fillets reach its midpoint and a2 equals d1. With sides 4
  // and 2, b is 1 and the points coincide, so adding d1 would create a zero-length segment.
  if (MathDistance(a2, d1) >= kPointTol) ERR_PASS(AddVertex(d1, 0, &made));
  ERR_PASS(AddVertex(middle2, TRACEVTX_ARC_INTERIOR, &made));
  ERR_PASS(AddVertex(d2, 0, &made));
  ERR_PASS(AddVertex(p0, 0, &made));
  *loop = made.release();
  return 0;
}

namespace {

// True when every probed vertex of each loop lies step (within tol) from K:
// the loops are K's offsets one step inward.
bool OneStepInside(double tol, double step, const TRACE_t* k, TRACENEST_t* loops) {
  // No loops at all counts as false, which makes the caller compute the inward offset itself.
  bool inside = loops != nullptr;
  (void)TraceListForEach(loops, [&](TRACENEST_t* node) {
    const int32_t count = node->trace != nullptr ? RingCount(node->trace) : 0;
    if (!inside || count == 0) {
      inside = false;
      return;
    }
    // A loop of 100 vertices is probed at every sixth one, 17 in all; a loop of fewer than 32 is
    // probed at each vertex.
    const int32_t every = std::max(1, count / kProbeVertices);
    int32_t index = 0;
    TraceForEachVertex(node->trace, [&](const TRACEVERTEX_t& vertex) {
      if (!inside || index++ % every != 0) return;
      const POINT3_t point = TraceVertexPoint(&vertex);
      inside = std::fabs(TraceClosestXY(&point, k).distance - step) <= tol;
    });
  });
  return inside;
}

// K opened by one step-over: the loops of K offset inward by the step (the
// given inner loops when they are those), each offset outward by step + tol.
[[nodiscard]] int32_t OpenLoop(double tol, double step, const TRACE_t* k, TRACENEST_t* innerLoops,
                               TraceListPtr* opened) {
  // Going out by tol more than the step went in puts the opened loop just outside K along straight
  // edges. It therefore crosses K cleanly near the corners, and the stretches left inside K are
  // the rounded corners being looked for.
  const auto addOpened = [&](const TRACE_t* inner) -> int32_t {
    TracePtr outer;
    ERR_PASS(TraceOffsetOutside(step + tol, tol, nullptr, inner, OwnedOut(outer)));
    if (outer) ERR_PASS(OwnedTraceListAppend(&outer, opened));
    return 0;
  };
  if (OneStepInside(tol, step, k, innerLoops)) {
    return TraceListForEach(innerLoops, [&](TRACENEST_t* node) -> int32_t {
      if (node->trace != nullptr) ERR_PASS(addOpened(node->trace));
      return 0;
    });
  }
  TraceListPtr inner;
  ERR_PASS(TraceOffsetInside(step, tol, nullptr, k, OwnedOut(inner), nullptr));
  return TraceListForEach(inner.get(), [&](TRACELISTNODE_t* node) -> int32_t { return addOpened(node->trace); });
}

// Method 1 on one loop; with a region, a clean-up loop that crosses its
// boundary or an island is dropped (a loop around an island holds the
// island inside it, and the opening of the loop does not know of it).
// innerLoops (may be null): K's children, used as its loops one step inward
// when they lie one step inside it.
[[nodiscard]] int32_t LoopMethod1(double tol, double step, const TRACENEST_t* region, TRACENEST_t* innerLoops,
                                  TRACE_t** loop) {
  if (loop == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*loop == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  TRACE_t* const k = *loop;
  // An open trace has no inside to compare against, so it is left as it is and reported as
  // success.
  if (TraceIsClosed(k) == 0) return 0;
  // K opened by one step-over: its convex corners come back rounded.
  TraceListPtr opened;
  ERR_PASS(OpenLoop(tol, step, k, innerLoops, &opened));
  // A loop too narrow for an inward offset opens to nothing and keeps its shape.
  if (!opened) return 0;
  TRACELISTNODE_t* cutter = nullptr;
  ERR_PASS(TraceListNodeCreate(k, &cutter));
  const int32_t split = TraceListSplitByList(cutter, OwnedOut(opened));
  // The temporary node only borrows K. Its trace pointer must be cleared before the list is freed,
  // or K would be freed while the caller still uses it. The split status is therefore checked only
  // afterwards.
  cutter->trace = nullptr;
  (void)TraceListFree(&cutter);
  ERR_PASS(split);
  int32_t attached = 0;
  while (opened) {
    TraceListPtr piece = OwnedTraceListPopFirst(&opened);
    POINT3_t middle{};
    ERR_PASS(TraceGetEnds(2, piece->trace, &middle, nullptr));
    int32_t location = 0;
    ERR_PASS(TracePointInside(&middle, k, &location));
    double length = 0.0;
    ERR_PASS(TraceLength(piece->trace, &length));
    // Location 1 means strictly inside K. Pieces outside or on the loop run along its edges, and
    // pieces under two tolerances are crossing remnants too short to judge as arcs.
    if (location != 1 || length < kMinPieceTolerances * tol) continue;
    POINT3_t centre{};
    double radius = 0.0;
    if (TracePocketCornerArcFit(piece->trace, kArcFitTolerances * tol, kArcFitSamples, &centre, &radius) != 1) {
      continue;
    }
    TracePtr cleanup;
    ERR_PASS(TracePocketCornerArcLoop(nullptr, piece->trace, &centre, radius, OwnedOut(cleanup)));
    if (region != nullptr && CrossesWalls(cleanup.get(), region)) continue;
    ERR_PASS(AttachCleanup(&cleanup, k));
    ++attached;
  }
  // Splicing waits until each piece has been examined because it frees K, which the location tests
  // and attachments above still use.
  if (attached > 0) ERR_PASS(SpliceInto(loop));
  return 0;
}

[[nodiscard]] int32_t SetMethod1(double tol, double step, const TRACENEST_t* region, TRACENEST_t* passSet) {
  if (passSet == nullptr || Skipped(passSet)) return 0;
  // In a region without islands a loop's children are normally its offsets
  // one step inward (islands, where there are any, join them): the opening
  // starts from them instead of offsetting the loop again.
  TRACENEST_t* const innerLoops = region != nullptr && region->children == nullptr ? passSet->children : nullptr;
  // The loop is handled before its children. At this moment they are still plain offsets and can
  // serve as its inner loops; once excursions are spliced into them they would no longer lie one
  // step inside.
  if (passSet->trace != nullptr) ERR_PASS(LoopMethod1(tol, step, region, innerLoops, &passSet->trace));
  return TraceListForEach(passSet->children, [&](TRACENEST_t* child) -> int32_t {
    ERR_PASS(SetMethod1(tol, step, region, child));
    return 0;
  });
}

}  // namespace

int32_t TracePocketCornerCleanupLoopMethod1(double tol, double reserved, double step, TRACE_t** loop) {
  (void)reserved;
  if (loop == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Without a region there is no wall test, and without inner loops the inward offset is computed
  // here.
  ERR_PASS(LoopMethod1(tol, step, nullptr, nullptr, loop));
  return 0;
}

// Splits the loop into segments and looks at the joint between each segment and the next. The
// triangle runs on past the joint along the incoming direction and returns along the outgoing one,
// so the path does not turn sharply at the joint itself. The accepted triangles are attached to a
// trace rebuilt from the segments, which then replaces *loop.
int32_t TracePocketCornerCleanupLoopMethod2(double tol, float reserved, double step, TRACENEST_t* region,
                                            TRACE_t** loop) {
  (void)reserved;
  if (loop == nullptr || region == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*loop == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  TraceListPtr segments;
  ERR_PASS(TracePocketCornerSplitSegments(*loop, OwnedOut(segments)));
  (void)TraceListRemoveShorterThan(OwnedOut(segments), kPointTol);
  if (!segments) return 0;
  std::vector<TRACELISTNODE_t*> order;
  (void)TraceListForEach(segments.get(), [&](TRACELISTNODE_t* node) { order.push_back(node); });
  TraceListPtr kept;
  for (size_t i = 0; i < order.size(); ++i) {
    POINT3_t p0{}, u{}, n{}, v{};
    ERR_PASS(TraceGetEnds(1, order[i]->trace, &p0, &u));
    // The index wraps round, so the joint between the last segment and the first is examined like
    // the others.
    ERR_PASS(TraceGetEnds(0, order[(i + 1) % order.size()]->trace, &n, &v));
    // Reversing the incoming direction makes the measured angle the inner one. A straight joint
    // gives 180 degrees and is skipped; a square corner gives 90 and passes the limit of 91.
    const POINT3_t back = MathScale(u, -1.0);
    double angle = 0.0;
    if (MathAngleBetweenVectors(&v, &back, nullptr, &angle) < 0) continue;
    if (angle * kDegreesPerRadian > kMaxCornerDegrees) continue;
    // For a square corner at (0,0) entered along +x and left along +y with a step of 2, the points
    // are (0,0), (2,0) and (0,-2), which reach out over the corner's outer side.
    const POINT3_t points[3] = {p0, Vec3AddScaled(p0, step, Unit(u)), Vec3AddScaled(n, -step, Unit(v))};
    bool inRegion = true;
    for (const POINT3_t& point : points) {
      int32_t where = 0;
      ERR_PASS(TraceNestLocatePointInRegion(&point, region, region->children, &where));
      inRegion = inRegion && where != 0;
    }
    if (!inRegion) continue;
    TracePtr cleanup;
    const int32_t status = TracePocketCornerTriangleLoop(nullptr, points, OwnedOut(cleanup));
    // A degenerate triangle costs only this corner, while other failures end the whole call.
    if (status == ERR_DEGENERATE) continue;
    ERR_PASS(status);
    double length = 0.0;
    ERR_PASS(TraceLength(cleanup.get(), &length));
    if (length < tol || TraceIsClosed(cleanup.get()) == 0) continue;
    // The corners of a triangle inside the region do not keep its edges and
    // fillets there: a loop that crosses a wall would gouge.
    if (CrossesWalls(cleanup.get(), region)) continue;
    ERR_PASS(OwnedTraceListAppend(&cleanup, &kept));
  }
  // Up to here only copies have been changed, so returning now leaves the original loop in place.
  if (!kept) return 0;
  TRACELISTNODE_t* joined = segments.release();
  const int32_t status = TraceListConcatenate(&joined);
  // The pointer is taken back before the status is checked, so the list stays owned whichever way
  // the join ends.
  segments.reset(joined);
  ERR_PASS(status);
  if (!segments || segments->trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TracePtr rebuilt(segments->trace);
  segments->trace = nullptr;
  // The rebuilt trace was made from bare points and would otherwise lose the attribute of the loop
  // it replaces.
  rebuilt->attribute = (*loop)->attribute;
  while (kept) {
    TraceListPtr node = OwnedTraceListPopFirst(&kept);
    TracePtr cleanup(node->trace);
    node->trace = nullptr;
    ERR_PASS(AttachCleanup(&cleanup, rebuilt.get()));
  }
  // The old loop is freed only after each triangle has been attached; a failure before this leaves
  // the caller's trace intact.
  RingFree(loop);
  *loop = rebuilt.release();
  ERR_PASS(SpliceInto(loop));
  return 0;
}

// Passing no region means the excursions are not tested against walls, and each loop's inward
// offset is computed afresh.
int32_t TracePocketCornerCleanupSetMethod1(double tol, double toolRadius, double step, TRACENEST_t* passSet) {
  (void)toolRadius;
  ERR_PASS(SetMethod1(tol, step, nullptr, passSet));
  return 0;
}

int32_t TracePocketCornerCleanupSetMethod2(double tol, float reserved, double step, TRACENEST_t* region,
                                           TRACENEST_t* passSet) {
  if (passSet == nullptr || Skipped(passSet)) return 0;
  if (passSet->trace != nullptr) {
    // The call may replace the node's trace, but it leaves the children alone, so the walk below
    // can go on with them.
    ERR_PASS(TracePocketCornerCleanupLoopMethod2(tol, reserved, step, region, &passSet->trace));
  }
  return TraceListForEach(passSet->children, [&](TRACENEST_t* child) -> int32_t {
    ERR_PASS(TracePocketCornerCleanupSetMethod2(tol, reserved, step, region, child));
    return 0;
  });
}

int32_t TracePocketCornerCleanupNodeMethod1(double tol, double toolRadius, double step, TRACENEST_t* region) {
  (void)toolRadius;
  if (region == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // The pass sets hang on subTree, while the region's own trace and children are the walls the
  // excursions are tested against.
  return TraceListForEach(region->subTree, [&](TRACENEST_t* passSet) -> int32_t {
    ERR_PASS(SetMethod1(tol, step, region, passSet));
    return 0;
  });
}

int32_t TracePocketCornerCleanupTree(double tol, double toolRadius, double step, TRACENEST_t* regions) {
  return TraceListForEach(regions, [&](TRACENEST_t* region) -> int32_t {
    ERR_PASS(TracePocketCornerCleanupNodeMethod1(tol, toolRadius, step, region));
    // Levels alternate: a region's children are islands, and an island's children are regions
    // again, so the recursion starts from island->children.
    return TraceListForEach(region->children, [&](TRACENEST_t* island) -> int32_t {
      ERR_PASS(TracePocketCornerCleanupTree(tol, toolRadius, step, island->children));
      return 0;
    });
  });
}

int32_t TracePocketCornerCleanupNode(double tol, double step, TRACENEST_t* region) {
  if (region == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  return TraceListForEach(region->subTree, [&](TRACENEST_t* passSet) -> int32_t {
    // The top loop stays as it is.
    if (Skipped(passSet)) return 0;
    // The walk starts at the children, so the pass-set node's own trace is not touched.
    return TraceListForEach(passSet->children, [&](TRACENEST_t* child) -> int32_t {
      ERR_PASS(TracePocketCornerCleanupSetMethod2(tol, 0.0F, step, region, child));
      return 0;
    });
  });
}

int32_t TracePocketCornerCleanupOffsets(double tol, float reserved, double step, TRACENEST_t* regions) {
  (void)reserved;
  return TraceListForEach(regions, [&](TRACENEST_t* region) -> int32_t {
    ERR_PASS(TracePocketCornerCleanupNode(tol, step, region));
    return TraceListForEach(region->children, [&](TRACENEST_t* island) -> int32_t {
      ERR_PASS(TracePocketCornerCleanupOffsets(tol, reserved, step, island->children));
      return 0;
    });
  });
}

// Takes ownership of the whole list at once, so *cleanup is null on return and the traces not
// spliced in are freed, also when a step fails. Only a trace's start decides which child it goes
// to.
int32_t TracePocketCornerAttachToNearest(double tol, TRACELISTNODE_t** cleanup, TRACENEST_t* children) {
  (void)tol;
  if (cleanup == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*cleanup == nullptr || children == nullptr) return 0;
  TraceListPtr pending(*cleanup);
  *cleanup = nullptr;
  while (pending) {
    TraceListPtr node = OwnedTraceListPopFirst(&pending);
    // An empty trace has no start point to measure from and is simply dropped.
    if (node->trace == nullptr || node->trace->first == nullptr) continue;
    POINT3_t start{};
    ERR_PASS(TraceGetEnds(0, node->trace, &start, nullptr));
    TRACE_t* target = nullptr;
    double best = DBL_MAX;
    (void)TraceListForEach(children, [&](TRACENEST_t* child) {
      if (child->trace == nullptr) return;
      POINT3_t nearest{};
      double distance = 1e10, t = 0.0;
      TRACEVERTEX_t *vtx0 = nullptr, *vtx1 = nullptr;
      RINGNODE_t *segment = nullptr, *next = nullptr;
      TraceClosestPointXY(&start, child->trace, &nearest, &distance, &t, &vtx0, &vtx1, &segment, &next);
      // The strict comparison keeps the first of equally near children. A child that yields no
      // segment cannot become the target.
      if (segment != nullptr && distance < best) {
        best = distance;
        target = child->trace;
      }
    });
    if (target == nullptr) continue;
    int32_t inserted = 0;
    // The call consumes the trace whether or not it is inserted, so the flag needs no check. An
    // insertion adds the trace followed by its reverse, which brings the path back to the point it
    // left.
    ERR_PASS(TracePocketingInsertOutAndBack(&node->trace, target, &inserted));
  }
  return 0;
}

int32_t TracePocketCornerCleanupAttach(double tol, TRACENEST_t* list) {
  return TraceListForEach(list, [&](TRACENEST_t* node) -> int32_t {
    ERR_PASS(TracePocketCornerAttachToNearest(tol, &node->cleanupPasses, node->children));
    return TraceListForEach(node->children, [&](TRACENEST_t* child) -> int32_t {
      // Going on from the grandchildren means that cleanupPasses are read on the first, third,
      // fifth and further odd levels, while the levels between supply the target loops.
      ERR_PASS(TracePocketCornerCleanupAttach(tol, child->children));
      return 0;
    });
  });
}
