#include "tracerecognise.h"

#include <algorithm>
#include <cmath>

#include "cvarc.h"
#include "error.h"
#include "tracebuild.h"
#include "tracemeasure.h"
#include "tracepolyline.h"
#include "traceseg.h"
#include "vec3.h"

namespace {

// Distances from the circle, in tolerances, that chord midpoints of an arc
// and vertices and edge midpoints of a circle may keep.
constexpr double kArcMidpointTols = 5.0;
constexpr double kCircleVertexTols = 5.0;
constexpr double kCircleMidpointTols = 10.0;
// A circle needs more polyline vertices than this, the closing one counted.
constexpr int32_t kCircleMinVertices = 12;

POINT3_t At(const TRACEVERTEX_t* vertex) { return TraceVertexPoint(vertex); }

POINT3_t Midpoint(const POINT3_t& a, const POINT3_t& b) { return MathScale(MathAdd(a, b), 0.5); }

double ChordTolerance() {
  double tol = 0.0;
  MathGetTolerance(TOL_CHORD, &tol);
  return tol;
}

// The polyline copy the tests run on.
int32_t MakeWorkingCopy(double tol, const TRACE_t* trace, TracePtr* copy) {
  if (TraceHasArcs(trace)) {
    ERR_PASS(TraceToPolyline(tol, trace, OwnedOut(*copy)));
  } else {
    ERR_PASS(TraceCopy(trace, OwnedOut(*copy)));
  }
  return 0;
}

// ---- Arcs ----------------------------------------------------------------

struct RecognisedArc {
  double radius;
  POINT3_t centre;
  POINT3_t start;
  POINT3_t middle;
  POINT3_t end;
};

// The reference the triples are held to: radius and XY centre of the first
// triple, each later one averaged in pairwise.
struct ArcReference {
  bool set;
  double radius;
  POINT3_t centre;
};

// XY distance of the chord's midpoint from the circle.
double MidpointOffCircleXY(const POINT3_t& a, const POINT3_t& b, const POINT3_t& centre, double radius) {
  return std::fabs(Vec3DistanceXY(Midpoint(a, b), centre) - radius);
}

// Whether p0 p1 p2 lie on one arc that agrees with the reference (taken in
// when it does), with chords short enough for the chord tolerance.
bool TripleFits(double tol, const POINT3_t& p0, const POINT3_t& p1, const POINT3_t& p2, ArcReference* reference) {
  int collinear = 0;
  if (MathPointsCollinear(&p0, &p1, &p2, &collinear) < 0 || collinear) return false;
  CVARC_t arc{};
  if (CvArcFromThreePoints(&p0, &p1, &p2, &arc) < 0) return false;
  const double r = arc.radius;
  const POINT3_t& m = arc.centre;
  if (!reference->set) {
    *reference = {true, r, m};
  } else {
    // A triple of another radius belongs to another arc: a polyline of
    // mixed radii is not one arc.
    if (std::fabs(r - reference->radius) > tol) return false;
    if (Vec3DistanceXY(m, reference->centre) > tol) return false;
    reference->radius = (reference->radius + r) / 2.0;
    reference->centre.x = (reference->centre.x + m.x) / 2.0;
    reference->centre.y = (reference->centre.y + m.y) / 2.0;
  }
  if (MidpointOffCircleXY(p0, p1, m, r) > kArcMidpointTols * tol ||
      MidpointOffCircleXY(p1, p2, m, r) > kArcMidpointTols * tol) {
    return false;
  }
  const double chordLimit = 2.0 * std::sqrt((2.0 * r + 1.0) * tol) + 2.0 * tol;
  return Vec3DistanceXY(p0, p1) <= chordLimit && Vec3DistanceXY(p1, p2) <= chordLimit;
}

// Whether the polyline's triples of vertices (0 1 2), (2 3 4), ... all fit
// one arc; a polyline without a complete triple does not fit. A last
// segment that only starts a triple is tested with the two vertices before
// it, so no vertex goes untested.
bool PolylineTriplesFit(double tol, const TRACE_t* polyline) {
  ArcReference reference{};
  bool tested = false;
  POINT3_t previousMiddle{};
  TRACESEG_t seg{};
  RINGNODE_t* cursor = nullptr;
  while (TraceNextSegment(polyline, &cursor, &seg)) {
    const POINT3_t p0 = At(seg.vtx0);
    const POINT3_t segEnd = At(TraceSegLastVertex(&seg));
    if (!TraceNextSegment(polyline, &cursor, &seg)) {
      return tested && TripleFits(tol, previousMiddle, p0, segEnd, &reference);
    }
    const POINT3_t p1 = At(seg.vtx0);
    if (!TripleFits(tol, p0, p1, At(TraceSegLastVertex(&seg)), &reference)) return false;
    previousMiddle = p1;
    tested = true;
  }
  return tested;
}

// The XY arc through the trace's start, half-length point and end.
int32_t ArcThroughEnds(const TRACE_t* trace, RecognisedArc* found) {
  RecognisedArc arcFound{};
  ERR_PASS(TraceGetEnds(0, trace, &arcFound.start, nullptr));
  ERR_PASS(TraceGetEnds(2, trace, &arcFound.middle, nullptr));
  ERR_PASS(TraceGetEnds(1, trace, &arcFound.end, nullptr));
  CVARC_t arc{};
  ERR_PASS(CvArcFromThreePoints(&arcFound.start, &arcFound.middle, &arcFound.end, &arc));
  arcFound.radius = arc.radius;
  arcFound.centre = arc.centre;
  *found = arcFound;
  return 0;
}

// The arc of a trace that is one arc segment, through its three vertices.
int32_t SingleArcSegment(const TRACE_t* trace, RecognisedArc* found) {
  TRACESEG_t seg{};
  RINGNODE_t* cursor = nullptr;
  TraceNextSegment(trace, &cursor, &seg);
  RecognisedArc arcFound{};
  arcFound.start = At(seg.vtx0);
  arcFound.middle = At(seg.vtx1);
  arcFound.end = At(seg.vtx2);
  CVARC_t arc{};
  ERR_PASS(CvArcFromThreePoints(&arcFound.start, &arcFound.middle, &arcFound.end, &arc));
  arcFound.radius = arc.radius;
  arcFound.centre = arc.centre;
  *found = arcFound;
  return 0;
}

// *isArc and *found for the trace; a negative code when the working copy or
// the result arc cannot be had.
int32_t RecogniseArc(double tol, const TRACE_t* trace, RecognisedArc* found, bool* isArc) {
  *isArc = false;
  if (TraceIsClosed(trace)) return 0;
  if (TraceIsSingleArc(trace)) {
    ERR_PASS(SingleArcSegment(trace, found));
    *isArc = true;
    return 0;
  }
  TracePtr copy;
  ERR_PASS(MakeWorkingCopy(tol, trace, &copy));
  if (!PolylineTriplesFit(tol, copy.get())) return 0;
  ERR_PASS(ArcThroughEnds(trace, found));
  *isArc = true;
  return 0;
}

// ---- Circles -------------------------------------------------------------

// Whether every vertex of the polyline lies within maxOff of the circle
// (spatial distances).
bool VerticesOnCircle(const TRACE_t* polyline, const POINT3_t& centre, double radius, double maxOff) {
  bool on = true;
  TraceForEachVertex(polyline, [&](const TRACEVERTEX_t& vertex) {
    if (std::fabs(MathDistance(At(&vertex), centre) - radius) > maxOff) on = false;
  });
  return on;
}

// Whether the midpoint of every edge of the polyline lies within maxOff of
// the circle (spatial distances).
bool EdgeMidpointsOnCircle(const TRACE_t* polyline, const POINT3_t& centre, double radius, double maxOff) {
  bool on = true;
  bool first = true;
  POINT3_t previous{};
  TraceForEachVertex(polyline, [&](const TRACEVERTEX_t& vertex) {
    const POINT3_t point = At(&vertex);
    if (!first && std::fabs(MathDistance(Midpoint(previous, point), centre) - radius) > maxOff) {
      on = false;
    }
    first = false;
    previous = point;
  });
  return on;
}

// *isCircle, *radius and *centre for the trace; -1 when a vertex, an edge
// midpoint or the vertex count fails the test, other negative codes when
// the working copy or its centroid cannot be had.
int32_t RecogniseCircle(double tol, const TRACE_t* trace, double* radius, POINT3_t* centre, bool* isCircle) {
  *isCircle = false;
  if (!TraceIsClosed(trace)) return 0;
  if (TraceIsCircle(trace)) {
    int32_t single = 0;
    ERR_PASS(TraceGetCircle(trace, radius, centre, &single));
    *isCircle = single != 0;
    return 0;
  }
  TracePtr copy;
  ERR_PASS(MakeWorkingCopy(tol, trace, &copy));
  POINT3_t found{};
  ERR_PASS(TracePlanarCentroid(copy.get(), &found));
  const double foundRadius = MathDistance(At(TraceNodeVertex(trace->first)), found);
  // Small circles are held to 1 % of their radius.
  const double t = std::min(tol, foundRadius / 100.0);
  // A trace that is not a circle is an answer, not a failure: nothing is reported.
  *isCircle = false;
  if (!VerticesOnCircle(copy.get(), found, foundRadius, kCircleVertexTols * t)) return 0;
  if (RingCount(copy.get()) < kCircleMinVertices) return 0;
  if (!EdgeMidpointsOnCircle(copy.get(), found, foundRadius, kCircleMidpointTols * t)) return 0;
  *radius = foundRadius;
  *centre = found;
  *isCircle = true;
  return 0;
}

// ---- Lists ---------------------------------------------------------------

// *made = the exact circle or arc trace the mode asks for, or null when the
// trace is neither (or there is no trace).
int32_t RebuildRecognised(int32_t mode, const TRACE_t* trace, TRACE_t** made) {
  *made = nullptr;
  if (trace == nullptr) return 0;
  if ((mode & TRACERECOGNISE_CIRCLES) != 0) {
    if (TraceIsCircle(trace)) {
      ERR_PASS(TraceCopy(trace, made));
      return 0;
    }
    double radius = 0.0;
    POINT3_t centre{};
    if (TraceRecogniseCircle(trace, &radius, &centre)) {
      const POINT3_t startDirection{1.0, 0.0, 0.0};
      const POINT3_t normal{0.0, 0.0, 1.0};
      ERR_PASS(TraceCreateCircle(&centre, radius, &startDirection, &normal, made));
      return 0;
    }
  }
  if ((mode & TRACERECOGNISE_ARCS) != 0) {
    if (TraceIsSingleArc(trace)) {
      ERR_PASS(TraceCopy(trace, made));
      return 0;
    }
    double radius = 0.0;
    POINT3_t centre{}, start{}, middle{}, end{};
    if (TraceRecogniseArc(trace, &radius, &centre, &start, &middle, &end)) {
      ERR_PASS(TraceCreateArc(&start, &middle, &end, made));
    }
  }
  return 0;
}

}  // namespace

int32_t TraceRecogniseArc(const TRACE_t* trace, double* radius, POINT3_t* centre, POINT3_t* start, POINT3_t* middle,
                          POINT3_t* end) {
  if (radius == nullptr || centre == nullptr || start == nullptr || middle == nullptr || end == nullptr) {
    ErrorReport(ERR_BAD_ARGUMENT, __FILE__, __LINE__);
    return 0;
  }
  *radius = 0.0;
  *centre = {};
  if (trace == nullptr) {
    ErrorReport(ERR_BAD_ARGUMENT, __FILE__, __LINE__);
    return 0;
  }
  RecognisedArc found{};
  bool isArc = false;
  if (const int32_t status = RecogniseArc(ChordTolerance(), trace, &found, &isArc); status < 0) {
    ErrorReport(status, __FILE__, __LINE__);
    return 0;
  }
  if (!isArc) return 0;
  *radius = found.radius;
  *centre = found.centre;
  *start = found.start;
  *middle = found.middle;
  *end = found.end;
  return 1;
}

int32_t TraceRecogniseCircle(const TRACE_t* trace, double* radius, POINT3_t* centre) {
  if (radius == nullptr || centre == nullptr) {
    ErrorReport(ERR_BAD_ARGUMENT, __FILE__, __LINE__);
    return 0;
  }
  *radius = 0.0;
  *centre = {};
  if (trace == nullptr) {
    ErrorReport(ERR_BAD_ARGUMENT, __FILE__, __LINE__);
    return 0;
  }
  double foundRadius = 0.0;
  POINT3_t found{};
  bool isCircle = false;
  if (const int32_t status = RecogniseCircle(ChordTolerance(), trace, &foundRadius, &found, &isCircle); status < 0) {
    ErrorReport(status, __FILE__, __LINE__);
    return 0;
  }
  if (!isCircle) return 0;
  *radius = foundRadius;
  *centre = found;
  return 1;
}

int32_t TraceListRecogniseArcs(int32_t mode, TRACELISTNODE_t* list, TRACELISTNODE_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  TRACELISTNODE_t* rebuilt = nullptr;
  const int32_t status = TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    TRACE_t* made = nullptr;
    ERR_PASS(RebuildRecognised(mode, node->trace, &made));
    if (made == nullptr) return 0;
    if (const int32_t appended = TraceListAppendTrace(made, &rebuilt); appended < 0) {
      RingFree(&made);
      ERR_RETURN(appended);
    }
    return 0;
  });
  if (status < 0) {
    TraceListFree(&rebuilt);
    ERR_RETURN(status);
  }
  *out = rebuilt;
  return 0;
}
