/*
 * Turns the edges of a computed diagram into traces. A compute call builds the diagram, walks the
 * kit's edges from the first one after the frame, filters them, and draws each survivor as a
 * two-vertex line or a sampled curve. The pieces gather in a private work list, are joined into
 * chains and cleaned, and reach the caller's list only on success. The medial axis takes the same
 * path but needs its edges marked by API_ComputeWMAT first. Kit nodes and sites live in scaled,
 * shifted coordinates that ToModel undoes, and the circle and node queries work only on a context
 * whose diagram is already computed.
 */
#include "vroniexport.h"

#include <algorithm>
#include <cmath>

#include "cv.h"
#include "cvarc.h"
#include "error.h"
#include "mathutil.h"
#include "traceclean.h"
#include "tracegraphjoin.h"
#include "tracemeasure.h"
#include "vec3.h"
#include "vroniinterface.h"

namespace {

constexpr int32_t kFirstEdge = 4;  // edges 0 to 3 are the frame
// Floor for the box side handed to the kit, so that an input box of no extent does not ask for a
// step of zero.
constexpr double kMinSampleSize = 1e-13;
constexpr double kJoinTolerance = 1e-6;
constexpr double kCornerOnChord = 1e-6;
// Below this difference the clearance cannot serve as the parameter along an edge, and the edge is
// drawn straight.
constexpr double kSameClearance = 1e-13;
constexpr double kOnLine = 1e-13;
constexpr double kSameCandidate = 1e-9;
constexpr double kAtCorner = 1e-14;
constexpr double kFlatCorner = 2.705260340591211;  // 155 degrees
// Each sampling step is a tenth longer than the one before, so samples thin out as the clearance
// grows.
constexpr double kStepGrowth = 1.1;

POINT3_t ToModel(const VRONICONTEXT_t* context, double x, double y) {
  return {x / context->s + context->x0, y / context->s + context->y0, 0.0};
}

double DistanceXY(const POINT3_t& a, const POINT3_t& b) { return std::hypot(b.x - a.x, b.y - a.y); }

// SampleBisector divides by the context's sampleStep, so both collectors call this before they
// export their first edge.
int32_t SetSampleStep(VRONICONTEXT_t* context) {
  const double side = std::max(context->boxMaxX - context->boxMinX, context->boxMaxY - context->boxMinY);
  ERR_PASS(VroniKitSetSampleStep(context, std::max(side, kMinSampleSize)));
  return 0;
}

// ---- Edge traces -------------------------------------------------------------------

// A two-vertex trace from node a to node b, tagged with their indices.
int32_t EdgeLineToList(const VRONICONTEXT_t* context, int32_t a, const VRONIKITNODE_t& nodeA, int32_t b,
                       const VRONIKITNODE_t& nodeB, TRACELISTNODE_t** list) {
  TRACE_t* trace = nullptr;
  // Starting from a null trace, VroniAppendSegment frees what it made when it fails, so nothing is
  // left to release here.
  ERR_PASS(VroniAppendSegment(context, nodeA.x, nodeA.y, nodeB.x, nodeB.y, &trace));
  TraceNodeVertex(trace->first)->tagA = a;
  // The ring is circular: the node before the first is the last.
  TraceNodeVertex(BsListPrev(trace->first))->tagA = b;
  // The list owns the trace only once this succeeds; until then a failure has to free it here.
  const int32_t result = TraceListAppendTrace(trace, list);
  if (result < 0) {
    RingFree(&trace);
    ERR_RETURN(result);
  }
  return 0;
}

// The bisector of a segment site's line and a point site, as clearance t
// gives its points.
struct Bisector {
  POINT3_t normal;     // (a, b) of the line
  POINT3_t direction;  // (b, -a)
  POINT3_t foot;       // the point's foot on the line
  double w;            // signed distance of the point from the line
  double sigma;        // side of the bisector's points
  double beta;         // branch
};

// A point at distance t from the line is foot + sigma t normal + s direction. Setting its distance
// to the point site to t as well gives s^2 = 2 t sigma w - w^2, which needs (a, b) to be a unit
// normal. With w = 2, sigma = 1 and t = 2 this is 8 - 4 = 4, so s = 2: two along the line and two
// above it, exactly 2 from the site.
POINT3_t BisectorPointAtClearance(const Bisector& bisector, double t) {
  const double discriminant = 2.0 * t * bisector.sigma * bisector.w - bisector.w * bisector.w;
  POINT3_t point = Vec3AddScaled(bisector.foot, bisector.sigma * t, bisector.normal);
  // At the apex, t = |w| / 2, the root is zero and rounding can push it below. Leaving the term
  // out then gives the apex itself instead of a NaN.
  if (discriminant > 0.0) point = Vec3AddScaled(point, bisector.beta * std::sqrt(discriminant), bisector.direction);
  return point;
}

double SquaredDistanceXY(const POINT3_t& a, double x, double y) {
  return (a.x - x) * (a.x - x) + (a.y - y) * (a.y - y);
}

// The bisector through the two nodes (a of the smaller clearance); false when
// their clearances do not differ.
bool BisectorSetup(const VRONIKITSEGMENT_t& segment, const VRONIKITPOINT_t& point, const VRONIKITNODE_t& a,
                   const VRONIKITNODE_t& b, Bisector* bisector) {
  if (std::fabs(b.clearance - a.clearance) <= kSameClearance) return false;
  bisector->normal = {segment.a, segment.b, 0.0};
  bisector->direction = {segment.b, -segment.a, 0.0};
  bisector->w = segment.a * point.x + segment.b * point.y + segment.c;
  bisector->foot = {point.x - bisector->w * segment.a, point.y - bisector->w * segment.b, 0.0};
  // A point site on the line has no side of its own, so the node of larger clearance decides on
  // which side the bisector runs.
  double side = bisector->w;
  if (std::fabs(side) <= kOnLine) side = segment.a * b.x + segment.b * b.y + segment.c;
  bisector->sigma = side > 0.0 ? 1.0 : -1.0;

  // The candidates are compared as squared distances, hence the squared tolerance.
  const double tight = kSameCandidate * kSameCandidate;
  // Measures how far the node lies from the bisector point of each branch at the node's clearance.
  // It leaves beta at -1, so the caller must set beta afterwards. False means both branches hit
  // the node, as they do near the apex, and the node cannot tell them apart.
  const auto candidates = [&](const VRONIKITNODE_t& node, double* plus, double* minus) {
    bisector->beta = 1.0;
    *plus = SquaredDistanceXY(BisectorPointAtClearance(*bisector, node.clearance), node.x, node.y);
    bisector->beta = -1.0;
    *minus = SquaredDistanceXY(BisectorPointAtClearance(*bisector, node.clearance), node.x, node.y);
    return !(*plus <= tight && *minus <= tight);
  };
  double plusB = 0.0, minusB = 0.0, plusA = 0.0, minusA = 0.0;
  // Node b is asked first: the branches move apart as the clearance grows, so the node of larger
  // clearance separates them best.
  if (candidates(b, &plusB, &minusB)) {
    bisector->beta = plusB < minusB ? 1.0 : -1.0;
  } else if (candidates(a, &plusA, &minusA)) {
    bisector->beta = plusA < minusA ? 1.0 : -1.0;
  } else {
    // Reached only after both nodes were measured, so all four distances are filled. The branch
    // with the smaller worst miss wins, and a tie goes to +1.
    bisector->beta = std::max(plusA, plusB) > std::max(minusA, minusB) ? -1.0 : 1.0;
  }
  return true;
}

// The sampled bisector from node a (smaller clearance) to node b.
int32_t SampleBisector(const VRONICONTEXT_t* context, const Bisector& bisector, const VRONIKITNODE_t& a,
                       const VRONIKITNODE_t& b, TRACE_t** trace) {
  const double length = std::hypot(b.x - a.x, b.y - a.y);
  const double ratio = length / context->sampleStep;
  // A chord shorter than one sample step gets no interior sample, and any longer one is divided by
  // at least 2. A ratio of 0.5 gives divisor 1, so the first t is already b's clearance and the
  // loop ends at once; a ratio of 1.4 gives 2 and one interior sample.
  const double divisor = ratio < 1.0 ? 1.0 : std::max(2.0, ratio);
  double step = (b.clearance - a.clearance) / divisor;
  // Stopping a tenth of the first step short keeps a sample from landing almost on b, which is
  // appended separately.
  const double stop = b.clearance - step / 10.0;
  // Both ends come from the nodes' own coordinates, not from the bisector formula, so that edges
  // meeting at a node share the same point when they are joined.
  POINT3_t point = ToModel(context, a.x, a.y);
  ERR_PASS(TraceAppendPoint(&point, trace));
  // The step grows before it is added. For clearances 0 to 1 and divisor 4 the samples lie at
  // 0.25, 0.525 and 0.8275; the next, about 1.16, is past the stop at 0.975.
  for (double t = a.clearance + step; t < stop; step *= kStepGrowth, t += step) {
    const POINT3_t sample = BisectorPointAtClearance(bisector, t);
    point = ToModel(context, sample.x, sample.y);
    ERR_PASS(TraceAppendPoint(&point, trace));
  }
  point = ToModel(context, b.x, b.y);
  ERR_PASS(TraceAppendPoint(&point, trace));
  return 0;
}

// The two nodes of an edge in the kit's order, in kit coordinates, with their indices kept for the
// vertex tags.
struct EdgeEnds {
  int32_t startIndex;
  int32_t endIndex;
  VRONIKITNODE_t start;
  VRONIKITNODE_t end;
};

// An edge between segment and point: straight where the point ends the
// segment or the clearances do not differ, else the sampled bisector.
int32_t EdgeToTrace(const VRONICONTEXT_t* context, double tol, int32_t segmentIndex, int32_t pointIndex,
                    const EdgeEnds& ends, TRACELISTNODE_t** list) {
  VRONIKITSEGMENT_t segment{};
  VRONIKITPOINT_t point{};
  ERR_PASS(VroniKitGetSegment(context, segmentIndex, &segment));
  ERR_PASS(VroniKitGetPoint(context, pointIndex, &point));
  // Sampling runs from the smaller clearance to the larger, which may be against the edge's own
  // direction; the tags below follow the same swap.
  const bool smallerFirst = ends.start.clearance <= ends.end.clearance;
  const VRONIKITNODE_t& a = smallerFirst ? ends.start : ends.end;
  const VRONIKITNODE_t& b = smallerFirst ? ends.end : ends.start;
  Bisector bisector{};
  // At the segment's own end point the bisector is the perpendicular through that point, a
  // straight line. The test comes first, so the bisector is set up only for a point off the
  // segment's ends.
  if (segment.startPoint == pointIndex || segment.endPoint == pointIndex ||
      !BisectorSetup(segment, point, a, b, &bisector)) {
    ERR_PASS(EdgeLineToList(context, ends.startIndex, ends.start, ends.endIndex, ends.end, list));
    return 0;
  }
  TRACE_t* trace = nullptr;
  int32_t result = SampleBisector(context, bisector, a, b, &trace);
  if (result >= 0) result = TraceSimplify(0.25 * tol, nullptr, nullptr, trace);
  if (result >= 0) {
    // Tagged after simplification, so the indices sit on the first and last vertices that remain.
    TraceNodeVertex(trace->first)->tagA = smallerFirst ? ends.startIndex : ends.endIndex;
    TraceNodeVertex(BsListPrev(trace->first))->tagA = smallerFirst ? ends.endIndex : ends.startIndex;
    result = TraceListAppendTrace(trace, list);
  }
  // Covers a failure in sampling, simplifying or appending: in each case the trace, perhaps half
  // built, still belongs to this function.
  if (result < 0) {
    RingFree(&trace);
    ERR_RETURN(result);
  }
  // The list is circular too, so the node before its head is the one just appended.
  BsListPrev(*list)->tag = VRONI_EDGE_SAMPLED;
  return 0;
}

// ---- Which edges belong to the exported diagram ------------------------------------------

int32_t PointOf(const VRONICONTEXT_t* context, int32_t index, POINT3_t* point) {
  VRONIKITPOINT_t site{};
  ERR_PASS(VroniKitGetPoint(context, index, &site));
  *point = ToModel(context, site.x, site.y);
  return 0;
}

// Two segments meeting at corner K (A and C their other ends): kept unless
// the corner is flat, lies on a run of short chords of one circle, or too
// near the line A-C.
int32_t KeepCornerEdge(const VRONICONTEXT_t* context, double tol, const VRONIKITEDGE_t& edge,
                       const VRONIKITSEGMENT_t& left, const VRONIKITSEGMENT_t& right, bool* keep) {
  *keep = false;
  // Relies on the caller having found a shared end: if it is not the left segment's start, it must
  // be its end.
  const int32_t corner =
      left.startPoint == right.startPoint || left.startPoint == right.endPoint ? left.startPoint : left.endPoint;
  const int32_t leftOther = left.startPoint == corner ? left.endPoint : left.startPoint;
  const int32_t rightOther = right.startPoint == corner ? right.endPoint : right.startPoint;
  POINT3_t k{}, a{}, c{};
  ERR_PASS(PointOf(context, corner, &k));
  ERR_PASS(PointOf(context, leftOther, &a));
  ERR_PASS(PointOf(context, rightOther, &c));
  CVARC_t circle{};
  // Three points in a line have no circle through them, so a failure means a flat corner and drops
  // the edge instead of being passed on as an error.
  if (CvArcFromThreePoints(&a, &k, &c, &circle) < 0) return 0;
  POINT3_t foot{};
  double t = 0.0, unused = 0.0;
  CvClosestPointOnSegment2D(&k, &a, &c, &foot, &t, &unused);
  if (DistanceXY(k, foot) < tol + kCornerOnChord) return 0;
  // The midpoint of a chord falls short of the circle by the chord's sagitta. If that is at most 3
  // tol on both sides, the segments may be chords standing for one arc. For radius 10 and chords
  // of length 2 it is about 0.05, so the corner is dropped from a tol of about 0.017 upwards.
  const POINT3_t midAK = MathScale(MathAdd(a, k), 0.5);
  const POINT3_t midCK = MathScale(MathAdd(c, k), 0.5);
  if (std::fabs(circle.radius - DistanceXY(circle.centre, midAK)) <= 3.0 * tol &&
      std::fabs(circle.radius - DistanceXY(circle.centre, midCK)) <= 3.0 * tol) {
    return 0;
  }
  VRONIKITNODE_t start{};
  ERR_PASS(VroniKitGetNode(context, edge.startNode, &start));
  const POINT3_t fromA = MathSub(k, a), fromC = MathSub(k, c), up{0.0, 0.0, 1.0};
  // The order of the two arms matters to an angle taken about an axis, so it is swapped when the
  // edge starts at the corner instead of running towards it.
  const bool awayFromCorner = DistanceXY(ToModel(context, start.x, start.y), k) > kAtCorner;
  double angle = 0.0;
  if (MathAngleBetweenVectors(awayFromCorner ? &fromA : &fromC, awayFromCorner ? &fromC : &fromA, &up, &angle) < 0) {
    return 0;
  }
  // Measured against the line through A and C this time, not the segment between them, and with a
  // wider limit: at tol 0.01 the corner must stand at least 0.1 off the line.
  CvProjectPointOnLine2D(&k, &a, &c, &foot, &t, &unused);
  if (DistanceXY(k, foot) < 10.0 * tol) return 0;
  *keep = angle <= kFlatCorner;
  return 0;
}

// Decides by the kinds of the two sites alone, except for two segments sharing an end, where
// KeepCornerEdge looks at the geometry. The edge must be live, since its site indices are used
// without a check.
int32_t KeepDiagramEdge(const VRONICONTEXT_t* context, double tol, const VRONIKITEDGE_t& edge, bool* keep) {
  *keep = false;
  const int32_t left = edge.leftKind, right = edge.rightKind;
  if (left == VRONIKIT_SITE_SEGMENT && right == VRONIKIT_SITE_SEGMENT) {
    VRONIKITSEGMENT_t a{}, b{};
    ERR_PASS(VroniKitGetSegment(context, edge.leftSite, &a));
    ERR_PASS(VroniKitGetSegment(context, edge.rightSite, &b));
    // Ends are compared by index, not by position: two points at the same place with different
    // indices do not count as shared.
    const bool shared = a.startPoint == b.startPoint || a.startPoint == b.endPoint || a.endPoint == b.startPoint ||
                        a.endPoint == b.endPoint;
    if (!shared) {
      *keep = true;
      return 0;
    }
    ERR_PASS(KeepCornerEdge(context, tol, edge, a, b, keep));
    return 0;
  }
  if (left == VRONIKIT_SITE_POINT && right == VRONIKIT_SITE_POINT) {
    *keep = edge.leftSite != edge.rightSite;
    return 0;
  }
  if (left == VRONIKIT_SITE_SEGMENT || right == VRONIKIT_SITE_SEGMENT) {
    if (left != VRONIKIT_SITE_POINT && right != VRONIKIT_SITE_POINT) {
      *keep = true;  // a segment and an arc
      return 0;
    }
    VRONIKITSEGMENT_t segment{};
    ERR_PASS(VroniKitGetSegment(context, left == VRONIKIT_SITE_SEGMENT ? edge.leftSite : edge.rightSite, &segment));
    // The other site is a point here, as segment pairs and arcs have been dealt with above.
    const int32_t point = left == VRONIKIT_SITE_POINT ? edge.leftSite : edge.rightSite;
    *keep = segment.startPoint != point && segment.endPoint != point;
    return 0;
  }
  // Edges at arc sites belong to the diagram as well.
  *keep = left == VRONIKIT_SITE_ARC || right == VRONIKIT_SITE_ARC;
  return 0;
}

// ---- Collecting edges ---------------------------------------------------------------------

bool IsLiveEdge(const VRONIKITEDGE_t& edge) { return !edge.deleted && edge.leftSite >= 0 && edge.rightSite >= 0; }

// The mark is set by API_ComputeWMAT, so this is meaningful only after ChainMedialAxis has run it.
bool IsMedialAxisEdge(const VRONIKITEDGE_t& edge) { return IsLiveEdge(edge) && edge.medialAxis; }

// The trace of one edge: sampled between a segment and a point, straight
// otherwise (also at arc sites, whose bisectors this export draws as chords).
int32_t ExportEdge(const VRONICONTEXT_t* context, double tol, const VRONIKITEDGE_t& edge, const EdgeEnds& ends,
                   TRACELISTNODE_t** list) {
  // EdgeToTrace wants the segment before the point, so the sites change places in the second case
  // while the ends keep the edge's order.
  if (edge.leftKind == VRONIKIT_SITE_SEGMENT && edge.rightKind == VRONIKIT_SITE_POINT) {
    ERR_PASS(EdgeToTrace(context, tol, edge.leftSite, edge.rightSite, ends, list));
  } else if (edge.leftKind == VRONIKIT_SITE_POINT && edge.rightKind == VRONIKIT_SITE_SEGMENT) {
    ERR_PASS(EdgeToTrace(context, tol, edge.rightSite, edge.leftSite, ends, list));
  } else {
    ERR_PASS(EdgeLineToList(context, ends.startIndex, ends.start, ends.endIndex, ends.end, list));
  }
  return 0;
}

int32_t GetEnds(const VRONICONTEXT_t* context, const VRONIKITEDGE_t& edge, EdgeEnds* ends) {
  ends->startIndex = edge.startNode;
  ends->endIndex = edge.endNode;
  ERR_PASS(VroniKitGetNode(context, edge.startNode, &ends->start));
  ERR_PASS(VroniKitGetNode(context, edge.endNode, &ends->end));
  return 0;
}

// An error leaves the edges gathered so far in *list; ExportToList frees them.
int32_t CollectDiagramEdges(VRONICONTEXT_t* context, double tol, TRACELISTNODE_t** list) {
  ERR_PASS(SetSampleStep(context));
  const int32_t count = VroniKitEdgeCount(context);
  for (int32_t i = kFirstEdge; i < count; ++i) {
    VRONIKITEDGE_t edge{};
    ERR_PASS(VroniKitGetEdge(context, i, &edge));
    if (!IsLiveEdge(edge)) continue;
    bool keep = false;
    ERR_PASS(KeepDiagramEdge(context, tol, edge, &keep));
    if (!keep) continue;
    EdgeEnds ends{};
    ERR_PASS(GetEnds(context, edge, &ends));
    ERR_PASS(ExportEdge(context, tol, edge, ends, list));
  }
  return 0;
}

int32_t CollectMedialAxisEdges(VRONICONTEXT_t* context, double tol, bool restrictToCircle, TRACELISTNODE_t** list) {
  ERR_PASS(SetSampleStep(context));
  double radius = 0.0;
  if (restrictToCircle) {
    POINT3_t centre{};
    ERR_PASS(VroniMaxInscribedCircle(context, &centre, &radius));
  }
  const double least = radius - 0.1 * tol;
  const int32_t count = VroniKitEdgeCount(context);
  for (int32_t i = kFirstEdge; i < count; ++i) {
    VRONIKITEDGE_t edge{};
    ERR_PASS(VroniKitGetEdge(context, i, &edge));
    if (!IsMedialAxisEdge(edge)) continue;
    EdgeEnds ends{};
    ERR_PASS(GetEnds(context, edge, &ends));
    if (restrictToCircle && (ends.start.clearance < least || ends.end.clearance < least)) continue;
    ERR_PASS(ExportEdge(context, tol, edge, ends, list));
  }
  return 0;
}

int32_t ChainDiagramEdges(VRONICONTEXT_t* context, double tol, TRACELISTNODE_t** work) {
  ERR_PASS(CollectDiagramEdges(context, tol, work));
  // Joining needs the traces' ends to coincide within the tolerance, which holds because edges at
  // one node take its exact position. Segments of no length are removed after the join, from whole
  // chains.
  ERR_PASS(TraceGraphJoinChains(kJoinTolerance, work));
  ERR_PASS(TraceListRemoveZeroSegments(work));
  return 0;
}

int32_t ChainMarkedEdges(VRONICONTEXT_t* context, double tol, bool restrictToCircle, TRACELISTNODE_t** work) {
  ERR_PASS(CollectMedialAxisEdges(context, tol, restrictToCircle, work));
  // The rule function ends a chain at every vertex where other than two pieces meet, so branches
  // stay separate traces.
  ERR_PASS(TraceGraphJoinChainsWithRules(kJoinTolerance, nullptr, VroniMedialAxisNextPiece, work));
  ERR_PASS(TraceListRemoveZeroSegments(work));
  // Has to follow the join, since it judges whole chains: three pieces of 0.4 tol in a row form a
  // chain of 1.2 tol and stay, while each alone would be dropped.
  ERR_PASS(TraceListRemoveShorterThan(work, tol));
  return 0;
}

int32_t ChainMedialAxis(VRONICONTEXT_t* context, int32_t side, double tol, bool restrictToCircle,
                        TRACELISTNODE_t** work) {
  // Marks the edges that ChainMarkedEdges collects next. A non-zero side asks for the left of the
  // input, zero for the right, never both.
  const int32_t marked = API_ComputeWMAT(context, true, 0.0, 0.0, side != 0, side == 0);
  if (marked < 0) ERR_RETURN(marked);
  ERR_PASS(ChainMarkedEdges(context, tol, restrictToCircle, work));
  if (*work != nullptr) return 0;
  // Every corner is flatter than the angle filter (a regular polygon of many
  // sides, a circle as chords) and only pieces of no length at the centre
  // were kept: the region still has a medial axis, its whole one, spokes
  // into every corner.
  const int32_t all = API_ComputeWMAT(context, false, 0.0, 0.0, side != 0, side == 0);
  if (all < 0) ERR_RETURN(all);
  // The list is still empty here, so collecting a second time cannot add an edge twice.
  ERR_PASS(ChainMarkedEdges(context, tol, restrictToCircle, work));
  return 0;
}

// Runs export on a work list handed to the end of *list on success.
template <class Export>
int32_t ExportToList(TRACELISTNODE_t** list, Export exportTo) {
  // Gathering apart from *list leaves the caller's list untouched when a step fails halfway.
  TRACELISTNODE_t* work = nullptr;
  const int32_t result = exportTo(&work);
  if (result < 0) {
    TraceListFree(&work);
    ERR_RETURN(result);
  }
  // No work is a success that appends nothing.
  if (work != nullptr) BsListConcat(work, list);
  return 0;
}

// A null edge counts as not available, which lets callers pass the head of an empty list.
bool Unvisited(const TRACEGRAPHEDGE_t* edge) { return edge != nullptr && edge->visited == 0; }

// Reverses the boundary when clockwise and islands when counter-clockwise.
int32_t OrientRegion(TRACELISTNODE_t* list) {
  // Only the first trace is treated as the boundary, so the list must have it in front of the
  // islands.
  bool boundary = true;
  return TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    int32_t orientation = 0;
    ERR_PASS(TraceGetOrientation(node->trace, &orientation));
    // Leaves the boundary counter-clockwise and islands clockwise, which puts the region on the
    // left of every trace. An orientation of 0 is left as it is.
    if (orientation == (boundary ? -1 : 1)) RingReverse(node->trace);
    boundary = false;
    return 0;
  });
}

int32_t RegionCircle(double tol, TRACELISTNODE_t* region, POINT3_t* centre, double* radius) {
  VRONICONTEXT_t* context = VroniCreateContext();
  if (context == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  int32_t result = VroniAddTraceList(context, tol, region);
  if (result >= 0) {
    // Loading resets the context, so the margins are set after it and before the diagram that uses
    // them.
    context->frameMarginX = context->frameMarginY = 10.0 * tol;
    result = VroniComputeDiagram(context, tol);
  }
  if (result >= 0) result = VroniMaxInscribedCircle(context, centre, radius);
  // The context is released on success and failure alike, before the result is passed on.
  VroniFreeContext(&context);
  ERR_PASS(result);
  return 0;
}

}  // namespace

int32_t VroniComputeDiagramTraces(VRONICONTEXT_t* context, double tol, const double* margin, TRACELISTNODE_t** list) {
  if (context == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Without a margin the context keeps the frame margins it already has.
  if (margin != nullptr) context->frameMarginX = context->frameMarginY = *margin;
  ERR_PASS(VroniComputeDiagram(context, tol));
  ERR_PASS(ExportToList(list, [&](TRACELISTNODE_t** work) { return ChainDiagramEdges(context, tol, work); }));
  return 0;
}

int32_t VroniComputeMedialAxis(VRONICONTEXT_t* context, int32_t side, double tol, TRACELISTNODE_t** list,
                               int32_t restrictToCircle) {
  if (context == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(VroniComputeDiagram(context, tol));
  ERR_PASS(ExportToList(
      list, [&](TRACELISTNODE_t** work) { return ChainMedialAxis(context, side, tol, restrictToCircle != 0, work); }));
  return 0;
}

int32_t VroniMedialAxisOfTraces(TRACELISTNODE_t* traces, int32_t side, double tol, TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  VRONICONTEXT_t* context = VroniCreateContext();
  if (context == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  int32_t result = VroniAddTraceList(context, tol, traces);
  // The input is loaded at tol but the axis is made five times finer: tol 0.01 gives 0.002 here,
  // and sampled bisectors are then simplified at a quarter of that, 0.0005.
  if (result >= 0) result = VroniComputeMedialAxis(context, side, 0.2 * tol, list, 0);
  VroniFreeContext(&context);
  ERR_PASS(result);
  return 0;
}

int32_t VroniMaxInscribedCircle(VRONICONTEXT_t* context, POINT3_t* centre, double* radius) {
  // The outputs are checked first so that they can be zeroed before any other failure returns.
  if (centre == nullptr || radius == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *centre = {0.0, 0.0, 0.0};
  *radius = 0.0;
  if (context == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Does not build the diagram itself; the caller must have computed it.
  if (!VroniKitDiagramComputed(context)) ERR_RETURN(ERR_FAILED);
  double x = 0.0, y = 0.0, r = 0.0;
  ERR_PASS(API_ComputeOutputMIC(context, false, true, false, &x, &y, &r));
  *centre = ToModel(context, x, y);
  *radius = r / context->s;
  return 0;
}

int32_t VroniRegionMaxInscribedCircle(double tol, const TRACENEST_t* node, POINT3_t* centre, double* radius) {
  if (centre == nullptr || radius == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *centre = {0.0, 0.0, 0.0};
  *radius = 0.0;
  if (node == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACELISTNODE_t* region = nullptr;
  int32_t result = TraceNestCopyRegionToList(node, &region);
  // Must come before the load, because the circle is sought on the left of the input. The
  // reversals act on the copied list, which is freed below.
  if (result >= 0) result = OrientRegion(region);
  if (result >= 0) result = RegionCircle(tol, region, centre, radius);
  TraceListFree(&region);
  ERR_PASS(result);
  return 0;
}

int32_t VroniGetNode(VRONICONTEXT_t* context, int32_t index, POINT3_t* position, double* clearance) {
  if (position == nullptr || clearance == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *position = {0.0, 0.0, 0.0};
  *clearance = 0.0;
  if (context == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Node indices mean something only for the diagram at hand; computing again may number the nodes
  // differently.
  if (!VroniKitDiagramComputed(context)) ERR_RETURN(ERR_FAILED);
  VRONIKITNODE_t node{};
  ERR_PASS(VroniKitGetNode(context, index, &node));
  *position = ToModel(context, node.x, node.y);
  *clearance = node.clearance / context->s;
  return 0;
}

int32_t VroniNearestNode(VRONICONTEXT_t* context, const POINT3_t* point) {
  if (context == nullptr || point == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!VroniKitDiagramComputed(context)) ERR_RETURN(ERR_FAILED);
  // The point is taken into kit coordinates once, the inverse of ToModel, instead of converting
  // each node.
  const double x = (point->x - context->x0) * context->s;
  const double y = (point->y - context->y0) * context->s;
  const double side = std::max(context->boxMaxX - context->boxMinX, context->boxMaxY - context->boxMinY);
  // Holds squared distances, so the start value is also the search limit: with a side of 3 only
  // nodes closer than 3 can win.
  double best = std::max(side * side, 1.0);
  int32_t nearest = -1;
  const auto consider = [&](int32_t index) -> int32_t {
    VRONIKITNODE_t node{};
    ERR_PASS(VroniKitGetNode(context, index, &node));
    const double squared = (node.x - x) * (node.x - x) + (node.y - y) * (node.y - y);
    // The strict comparison keeps the first of equally near nodes, and a node shared by several
    // edges is simply measured again.
    if (squared < best) {
      best = squared;
      nearest = index;
    }
    return 0;
  };
  const int32_t count = VroniKitEdgeCount(context);
  for (int32_t i = kFirstEdge; i < count; ++i) {
    VRONIKITEDGE_t edge{};
    ERR_PASS(VroniKitGetEdge(context, i, &edge));
    // Only deleted edges are skipped; an edge without a valid site on both sides still offers its
    // nodes.
    if (edge.deleted) continue;
    ERR_PASS(consider(edge.startNode));
    ERR_PASS(consider(edge.endNode));
  }
  return nearest;
}

int32_t VroniMedialAxisNextPiece(TRACEGRAPHEDGE_t* current, TRACEGRAPHEDGE_t** next, int32_t* reverse,
                                 TRACEGRAPHVERTEX_t* endVertex) {
  if (current == nullptr || next == nullptr || reverse == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *next = nullptr;
  *reverse = 0;
  TRACEGRAPHVERTEX_t* vertex = endVertex != nullptr ? endVertex : current->endVertex;
  // Counting stops at 3, enough to tell exactly two piece ends from a branch.
  const int32_t starting = TraceGraphCountCopiesUpTo(vertex->outEdges, 3);
  const int32_t ending = TraceGraphCountCopiesUpTo(vertex->inEdges, 3);
  // A total of 1 is a free end and 3 or more a branch: the chain stops with no next piece, which
  // is not an error.
  if (starting + ending != 2) return 0;
  // One piece ends here and the other starts here, so the chain runs on forwards: A to V is
  // followed by V to B.
  if (starting == 1 && Unvisited(vertex->outEdges)) {
    *next = vertex->outEdges;
    return 0;
  }
  // Two pieces both end here, such as A to V and B to V: the second has to be walked backwards,
  // which *reverse tells the caller.
  if (ending == 2) {
    TRACEGRAPHEDGE_t* other = vertex->inEdges;
    if (other == current || other == current->twin) other = BsListNext(other);
    // Tested again because the neighbour in the list may itself be the current edge or its twin,
    // and going on there would turn the chain back on itself.
    if (other != current && other != current->twin && Unvisited(other)) {
      *next = other;
      *reverse = 1;
    }
  }
  return 0;
}
