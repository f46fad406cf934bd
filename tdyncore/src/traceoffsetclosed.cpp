#include "traceoffsetclosed.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "array.h"
#include "cvarc.h"
#include "cvarctess.h"
#include "error.h"
#include "mathutil.h"
#include "tolerance.h"
#include "tracearcfit.h"
#include "tracebuild.h"
#include "traceclean.h"
#include "tracecross.h"
#include "tracecut.h"
#include "tracegraph.h"
#include "tracejoin.h"
#include "traceloops.h"
#include "tracemeasure.h"
#include "traceoffsetcheck.h"
#include "traceoffsetopen.h"
#include "traceoffsetvoronoi.h"
#include "tracepolyline.h"
#include "tracerestart.h"
#include "traceseg.h"
#include "traceseglines.h"
#include "tracetransform.h"
#include "vec3.h"

namespace {

// A closed trace of at most this many segments prefers the direct method.
constexpr int32_t kDirectMaxSegments = 16;
constexpr int32_t kAttempts = 2;
constexpr int32_t kRetryAttempts = 4;
constexpr double kRetrySimplifyFactor = 3.0;
constexpr int32_t kLargestTurn = 1;
constexpr double kCrossTol = 1e-14;
// Voronoi arcs flatter than this are written as polylines.
constexpr double kShortestArcSweep = 15.0 * MATH_PI / 180.0;
// Chords of a flat arc written within a chord tolerance, at most (the
// tessellation's cap).
constexpr int32_t kMostFlatArcChords = 999;
constexpr double kArcFitLengthFactor = 5.0;
// Sweeps this far from a limit are decided on the arc's own three points.
constexpr double kClearSweepMargin = 1e-6;

double ResultMinArea(double simpTol) { return std::max(simpTol * simpTol, TraceOffsetMinArea()); }

// The Voronoi clean-up writes a flat arc as the tessellation at tol does (15
// chords or more) for this chord tolerance, else as only as many chords as
// keep within a chord tolerance above it.
constexpr double kTessellationChords = 0.0;

int32_t CleanupTraces(double tol, double chordTol, TRACELISTNODE_t** list);

// Frees the list and passes the code on; for the failure paths below.
int32_t FreeAndFail(int32_t code, TRACELISTNODE_t** list) {
  TraceListFree(list);
  return code;
}

// The offset filter that fits a source of the orientation: inside for a
// counter-clockwise source, outside otherwise.
int32_t FilterByOrientation(int32_t orientation, double dist, double tol, const TRACE_t* source,
                            TRACELISTNODE_t** candidates) {
  if (orientation == 1) {
    ERR_PASS(TraceOffsetFilterResultsCCW(&dist, tol, source, candidates));
  } else {
    ERR_PASS(TraceOffsetFilterResultsCW(&dist, tol, source, candidates));
  }
  return 0;
}

// Loops too small for the simplification, then the filter of the orientation.
int32_t FilterResults(int32_t orientation, double dist, double tol, double minArea, const TRACE_t* source,
                      TRACELISTNODE_t** candidates) {
  ERR_PASS(TraceListKeepAreaRange(minArea, nullptr, candidates));
  if (*candidates == nullptr) return 0;
  ERR_PASS(FilterByOrientation(orientation, dist, tol, source, candidates));
  return 0;
}

int32_t ReversedCopy(const TRACE_t* trace, TRACE_t** copy) {
  ERR_PASS(TraceCopy(trace, copy));
  RingReverse(*copy);
  return 0;
}

// ---- Direct method -------------------------------------------------------

// Chords, turns and widths this far above the crossing tolerances leave no
// doubt that a loop does not cross itself.
constexpr double kClearChord = 1e-6;
constexpr double kClearTurnSine = 1e-6;

// True for directions in the upper half of the turn, [0, pi).
bool UpperDirection(double x, double y) { return y > 0.0 || (y == 0.0 && x > 0.0); }

// True when the closed loop of straight chords turns the same way at every
// vertex (each turn below a half turn), by one whole turn, its chords and
// width far above the crossing tolerances: a convex loop, which cannot cross
// itself. The offsets of islands and of convex walls are such loops, and the
// self-crossing search finds nothing in them only after a pass over every
// pair of near segments.
bool IsClearlyConvexLoop(const TRACE_t* trace) {
  if (RingCount(trace) < 4) return false;
  const TRACEVERTEX_t* first = TraceNodeVertex(trace->first);
  const TRACEVERTEX_t* last = TraceNodeVertex(BsListPrev(trace->first));
  if (first->x != last->x || first->y != last->y) return false;
  // Each chord's turn is measured against the chord before; the first
  // chord's against the last at the end. Turning one way, the direction
  // enters the upper half once per whole turn.
  double firstX = 0.0, firstY = 0.0, prevX = 0.0, prevY = 0.0;
  double prevLength = 0.0, firstLength = 0.0, area = 0.0, perimeter = 0.0;
  int32_t sign = 0, wholeTurns = 0;
  auto turn = [&](double ax, double ay, double aLength, double bx, double by, double bLength) {
    const double cross = ax * by - ay * bx;
    const int32_t side = cross > 0.0 ? 1 : -1;
    if (!(std::fabs(cross) > kClearTurnSine * aLength * bLength) || (sign != 0 && side != sign)) return false;
    sign = side;
    if (!UpperDirection(ax, ay) && UpperDirection(bx, by)) ++wholeTurns;
    return true;
  };
  TRACESEG_t seg{};
  RINGNODE_t* cursor = nullptr;
  int32_t chords = 0;
  while (TraceNextSegmentLinesInPlace(trace, &cursor, &seg)) {
    if (seg.kind != TRACESEG_LINE) return false;
    const TRACEVERTEX_t* a = seg.vtx0;
    const TRACEVERTEX_t* b = seg.vtx1;
    const double dx = b->x - a->x, dy = b->y - a->y;
    const double length = std::sqrt(dx * dx + dy * dy);
    if (!(length > kClearChord) || !std::isfinite(length)) return false;
    if (chords == 0) {
      firstX = dx, firstY = dy, firstLength = length;
    } else if (!turn(prevX, prevY, prevLength, dx, dy, length)) {
      return false;
    }
    area += a->x * b->y - b->x * a->y;
    perimeter += length;
    prevX = dx, prevY = dy, prevLength = length;
    ++chords;
  }
  if (chords < 3 || !turn(prevX, prevY, prevLength, firstX, firstY, firstLength)) return false;
  // A convex loop is at least as wide as its area over half its perimeter
  // (area holds twice the area).
  return wholeTurns == 1 && std::fabs(area) / perimeter > kClearChord;
}

// Replaces every piece present by its parts between self-crossings.
int32_t SplitSelfCrossingPieces(ARRAY_t* crossings, TRACELISTNODE_t** pieces) {
  for (int32_t remaining = TraceListCount(*pieces); remaining > 0; --remaining) {
    TRACELISTNODE_t* node = nullptr;
    BsListPopFirst(pieces, &node);
    int32_t crosses = 0;
    int32_t status = 0;
    if (!IsClearlyConvexLoop(node->trace)) {
      status = ArrayClear(crossings);
      if (status == 0) status = TraceCollectSelfCrossingsIfAny(node->trace, crossings, &crosses);
    }
    TRACELISTNODE_t* parts = nullptr;
    if (status == 0 && crosses) {
      status = TraceSplitAtCrossings(crossings, node->trace, &parts);
      if (status == 0) status = TraceListRemoveDegenerate(&parts);
      TraceListFree(&node);
    }
    if (status < 0) {
      TraceListFree(&node);
      TraceListFree(&parts);
      ERR_PASS(status);
    }
    BsListConcat(node != nullptr ? node : parts, pieces);
  }
  return 0;
}

// TraceCrossesTrace(kCrossTol, trace, source), through the source prepared
// once when it could be (many small loops are tested against a long source).
int32_t CrossesSource(TRACECROSSREF_t* prepared, const TRACE_t* trace, const TRACE_t* source, int32_t* crosses) {
  if (prepared != nullptr) return TraceCrossRefTest(prepared, trace, crosses);
  return TraceCrossesTrace(kCrossTol, trace, source, crosses);
}

// Keeps the chains that close within EPS_LENGTH_GAP, enclose more than minArea
// and do not cross the source; frees the others.
int32_t KeepClosedChains(double minArea, const TRACE_t* source, TRACELISTNODE_t** chains) {
  TRACELISTNODE_t* kept = nullptr;
  TRACECROSSREF_t* prepared = nullptr;
  // Without memory for it each chain is tested on its own.
  if (TraceCrossRefCreate(kCrossTol, source, &prepared) < 0) prepared = nullptr;
  int32_t status = 0;
  while (*chains != nullptr && status == 0) {
    TRACELISTNODE_t* node = nullptr;
    BsListPopFirst(chains, &node);
    if (!TraceIsClosedXY(node->trace)) status = TraceCloseGap(EPS_LENGTH_GAP, node->trace);
    bool keep = false;
    if (status == 0 && TraceIsClosedXY(node->trace)) {
      double area = 0.0;
      int32_t crosses = 1;
      keep = TraceArea(node->trace, &area) == 0 && area > minArea &&
             CrossesSource(prepared, node->trace, source, &crosses) == 0 && crosses == 0;
    }
    if (keep) {
      BsListAppend(node, &kept);
    } else {
      TraceListFree(&node);
    }
  }
  TraceCrossRefFree(&prepared);
  BsListConcat(kept, chains);
  if (status < 0) ERR_PASS(FreeAndFail(status, chains));
  return 0;
}

// The raw pieces of the segment-wise offset.
int32_t SegmentPieces(int32_t segmentMode, double dist, double tol, const TRACE_t* trace, TRACELISTNODE_t** pieces) {
  const int32_t status = segmentMode == 1 ? TraceOffsetSegmentsMerged(dist, tol, trace, pieces)
                                          : TraceOffsetSegments(dist, tol, trace, pieces);
  if (status < 0) ERR_PASS(FreeAndFail(status, pieces));
  return 0;
}

int32_t DirectPiecesToLoops(CProgressMonitor* monitor, ARRAY_t* crossings, double tol, const TRACE_t* trace,
                            TRACELISTNODE_t** pieces) {
  const int32_t rawCount = TraceListCount(*pieces);
  ERR_PASS(SplitSelfCrossingPieces(crossings, pieces));
  if (*pieces == nullptr) return 0;
  if (rawCount > 1) ERR_PASS(TraceListSplitAtCrossings(pieces));
  if (monitor != nullptr && monitor->IsCancelled()) ERR_RETURN(ERR_CANCELLED);
  ERR_PASS(TraceListRemoveDegenerate(pieces));
  ERR_PASS(TraceGraphJoinTraces(EPS_LENGTH_JOIN, kLargestTurn, pieces));
  ERR_PASS(KeepClosedChains(std::max(tol * tol, TraceOffsetMinArea()), trace, pieces));
  return 0;
}

// ---- Voronoi method ------------------------------------------------------

int32_t RestartNearSourceStart(const TRACE_t* source, TRACELISTNODE_t* list) {
  POINT3_t start{};
  ERR_PASS(TraceGetEnds(0, source, &start, nullptr));
  ERR_PASS(TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    if (node->trace == nullptr) return 0;
    return TraceSetStartNearPoint(0, &start, node->trace);
  }));
  return 0;
}

int32_t FinishVoronoiLoops(double tol, double chordTol, const TRACE_t* trace, TRACELISTNODE_t** loops) {
  ERR_PASS(CleanupTraces(tol, chordTol, loops));
  if (TraceIsClosedXY(trace)) {
    ERR_PASS(TraceListCloseGaps(tol, *loops));
    ERR_PASS(RestartNearSourceStart(trace, *loops));
  }
  const int32_t sideFlag = TraceSideFlag(trace);
  if (sideFlag != 0) TraceListSetVertexFlags(sideFlag, *loops);
  return 0;
}

int32_t OffsetByVoronoi(double dist, double tol, double chordTol, const TRACE_t* trace, TRACELISTNODE_t** results) {
  TRACELISTNODE_t* loops = nullptr;
  int32_t status = TraceOffsetVoronoiClosed(TRACEOFFSET_LEFT, dist, tol, tol, trace, &loops);
  if (status == 0 && loops != nullptr) status = FinishVoronoiLoops(tol, chordTol, trace, &loops);
  if (status < 0) ERR_PASS(FreeAndFail(status, &loops));
  *results = loops;
  return 0;
}

// ---- Voronoi clean-up ----------------------------------------------------

double ArcSweep(const CVARC_t& arc) {
  return arc.endAngle > arc.startAngle ? arc.endAngle - arc.startAngle : MATH_TWO_PI - arc.startAngle + arc.endAngle;
}

// The sweep of the arc through the trace's start, half-length point and end.
int32_t SingleArcSweep(const TRACE_t* trace, double* sweep) {
  POINT3_t start{}, middle{}, end{};
  ERR_PASS(TraceGetEnds(0, trace, &start, nullptr));
  ERR_PASS(TraceGetEnds(2, trace, &middle, nullptr));
  ERR_PASS(TraceGetEnds(1, trace, &end, nullptr));
  CVARC_t arc{};
  ERR_PASS(CvArcFromThreePoints(&start, &middle, &end, &arc));
  *sweep = ArcSweep(arc);
  return 0;
}

// Half the chord angle of MathChordAngle, atan(across / depth), is taken
// from its series where across / depth is at most this: six terms then
// leave it within 1e-13 of itself (the first term left out, x^13 / 13, is
// below x * 8e-14), the rounding far less.
constexpr double kSeriesLargestRatio = 0.1;
// A count of steps is taken from the series only this far (relatively)
// from a whole number: far more than the series' and the divisions' error.
constexpr double kSeriesCountMargin = 1e-11;

// ceil(sweep / MathChordAngle(radius, chordTol)) where the series decides
// it without the arc tangent (the clean-up measures every flat arc read
// from a diagram so, path2axis_pattern_bench); 0 where it cannot.
double ChordStepsBySeries(double chordTol, double radius, double sweep) {
  if (!(chordTol >= 0.0 && radius >= chordTol)) return 0.0;
  const double depth = radius - chordTol;
  const double ratio = std::sqrt(radius * radius - depth * depth) / depth;
  if (!(ratio > 0.0 && ratio <= kSeriesLargestRatio)) return 0.0;
  const double r2 = ratio * ratio;
  const double half =
      ratio * (1.0 - r2 * (1.0 / 3.0 - r2 * (1.0 / 5.0 - r2 * (1.0 / 7.0 - r2 * (1.0 / 9.0 - r2 / 11.0)))));
  const double steps = sweep / (2.0 * half);
  const double low = std::ceil(steps * (1.0 - kSeriesCountMargin));
  return std::isfinite(steps) && low == std::ceil(steps * (1.0 + kSeriesCountMargin)) ? low : 0.0;
}

// Chords of an arc of the radius and sweep that keep each within chordTol of
// the arc, in steps of MathChordAngle as the offset corners take them: at
// least one, and one for a radius below chordTol (a flat arc then bulges less).
int32_t ChordsWithinTol(double chordTol, double radius, double sweep) {
  double count = ChordStepsBySeries(chordTol, radius, sweep);
  if (count == 0.0) {
    double step = 0.0;
    if (MathChordAngle(radius, chordTol, &step) < 0 || !(step > 0.0)) return 1;
    count = std::ceil(sweep / step);
  }
  if (!(count > 1.0)) return 1;
  return count < kMostFlatArcChords ? static_cast<int32_t>(count) : kMostFlatArcChords;
}

// SurelyOneFlatChord: arcs whose interior vertex turns by a sine between
// these (sweeps of 0.002 and 13.8 degrees, clear of kClearSweepMargin and of
// kShortestArcSweep), whose chord lies this share within one chord's limit,
// and whose rounding (kArcRounding of their size over the turn) stays below
// kOneChordRoundingShare of that share and kArcRoundingShare of the point
// tolerance, with point tolerances up to kClearPointTol.
constexpr double kOneChordLeastSine = 1e-3;
constexpr double kOneChordFlatSine = 0.12;
constexpr double kOneChordMargin = 1e-6;
constexpr double kOneChordRoundingShare = 0.1;
constexpr double kArcRounding = 1e-12;
constexpr double kArcRoundingShare = 0.01;
constexpr double kClearPointTol = 1e-3;

// Whether the arc through the three points (at one height) is surely one
// that CvArcFromThreePoints builds, that the clean-up finds flat from that
// record, and that ChordsWithinTol cuts into one chord: its ends are then
// all the clean-up writes of it, and the record, two arc tangents and more
// a flat arc, is not needed (path2axis_pattern_bench). The arc of turn t at
// the interior vertex (sine s = cross / (|u| |v|), the interior angle above
// a right angle) sweeps 2 t on a radius chord / (2 s); one chord keeps within
// chordTol of it where the half sweep's sine, chord / (2 r), is at most that
// of half the chord angle, sqrt(2 r chordTol - chordTol^2) / r, and always
// below a radius of 2 chordTol (a chord angle of a half turn or more).
bool SurelyOneFlatChord(double chordTol, const POINT3_t& p0, const POINT3_t& p1, const POINT3_t& p2) {
  if (!(p1.z - p0.z == 0.0 && p2.z - p1.z == 0.0)) return false;
  const double ux = p0.x - p1.x, uy = p0.y - p1.y, vx = p2.x - p1.x, vy = p2.y - p1.y;
  const double cx = p2.x - p0.x, cy = p2.y - p0.y;
  const double u2 = ux * ux + uy * uy, v2 = vx * vx + vy * vy, chord2 = cx * cx + cy * cy;
  const double cross = std::fabs(ux * vy - uy * vx);
  // Most arcs that take more chords fail here, without roots or divisions:
  // a radius below chord^2 / (8 chordTol) surely takes two or more.
  if (!(16.0 * chordTol * chordTol * u2 * v2 >= chord2 * cross * cross)) return false;
  double pointTol = 0.0;
  if (MathGetTolerance(TOL_POINT, &pointTol) < 0 || !(pointTol > 0.0 && pointTol <= kClearPointTol)) return false;
  const double lu = std::sqrt(u2), lv = std::sqrt(v2), chord = std::sqrt(chord2);
  const double shortest = 4.0 * pointTol;
  if (!(lu > shortest && lv > shortest && chord > shortest)) return false;
  const double sine = cross / (lu * lv);
  if (!(ux * vx + uy * vy < 0.0 && sine >= kOneChordLeastSine && sine <= kOneChordFlatSine)) return false;
  const double radius = chord / (2.0 * sine);
  const double scale = std::max({std::fabs(p0.x), std::fabs(p0.y), std::fabs(p1.x), std::fabs(p1.y),
                                 std::fabs(p2.x), std::fabs(p2.y)});
  const double rounding = kArcRounding * (scale + radius) / sine;
  if (!(rounding <= kArcRoundingShare * pointTol && rounding <= kOneChordRoundingShare * kOneChordMargin *
                                                                     std::min(lu, lv))) {
    return false;
  }
  if (radius <= (2.0 - kOneChordMargin) * chordTol) return true;
  return 0.25 * chord2 <= (1.0 - kOneChordMargin) * (2.0 * radius * chordTol - chordTol * chordTol);
}

// Gives emit, in order, the points between p0 and p2 of the flat arc (its
// plane record) cut into ChordsWithinTol equal chords: p0 turned about the
// centre, z evenly from p0's to p2's.
template <class Emit>
void FlatArcInnerPoints(double chordTol, const CVARC_t& arc, const POINT3_t& p0, const POINT3_t& p2, Emit emit) {
  const double sweep = ArcSweep(arc);
  const int32_t chords = ChordsWithinTol(chordTol, arc.radius, sweep);
  const double step = (arc.clockwise != 0 ? -sweep : sweep) / chords;
  const double cosStep = std::cos(step), sinStep = std::sin(step);
  double x = p0.x - arc.centre.x, y = p0.y - arc.centre.y;
  // A level arc (nearly every one) puts each point at p0.z + dz: a share of
  // a rise of zero is that zero, with its sign. The division of each share
  // is left to arcs that rise (path2axis_pattern_bench).
  const double dz = p2.z - p0.z;
  const bool level = dz == 0.0;
  const double levelZ = p0.z + dz;
  for (int32_t k = 1; k < chords; ++k) {
    const double turnedX = cosStep * x - sinStep * y;
    y = sinStep * x + cosStep * y;
    x = turnedX;
    const double z = level ? levelZ : p0.z + static_cast<double>(k) / chords * dz;
    emit(POINT3_t{arc.centre.x + x, arc.centre.y + y, z});
  }
}

// The single-arc trace as a polyline of ChordsWithinTol chords, with the
// records TraceToPolyline gives (the end keeps its own, the points between
// copy the start's).
int32_t ArcToChordsWithinTol(double chordTol, const TRACE_t* trace, TRACE_t** polyline) {
  const TRACEVERTEX_t start = *TraceNodeVertex(trace->first);
  const TRACEVERTEX_t end = *TraceNodeVertex(BsListPrev(trace->first));
  const TRACEVERTEX_t* middle = TraceNodeVertex(BsListNext(trace->first));
  const POINT3_t p0 = TraceVertexPoint(&start), p1 = TraceVertexPoint(middle), p2 = TraceVertexPoint(&end);
  CVARC_t arc{};
  ERR_PASS(CvArcFromThreePoints(&p0, &p1, &p2, &arc));
  std::vector<TRACEVERTEX_t> records(1, start);
  FlatArcInnerPoints(chordTol, arc, p0, p2,
                     [&](const POINT3_t& point) { TraceVertexSetPoint(&records.emplace_back(start), point); });
  records.push_back(end);
  ERR_PASS(RingCreateFromArray(sizeof(TRACEVERTEX_t), records.data(), static_cast<int32_t>(records.size()), polyline));
  return 0;
}

int32_t FlattenShortArc(double tol, double chordTol, TRACELISTNODE_t* node) {
  if (!TraceIsSingleArc(node->trace)) return 0;
  double sweep = 0.0;
  ERR_PASS(SingleArcSweep(node->trace, &sweep));
  if (sweep >= kShortestArcSweep) return 0;
  TRACE_t* polyline = nullptr;
  if (chordTol > kTessellationChords) {
    ERR_PASS(ArcToChordsWithinTol(chordTol, node->trace, &polyline));
  } else {
    ERR_PASS(TraceToPolyline(tol, node->trace, &polyline));
  }
  RingFree(&node->trace);
  node->trace = polyline;
  return 0;
}

// ---- Voronoi clean-up of one trace ---------------------------------------
// The clean-up cuts a trace into runs of lines and single arcs, writes the
// flat arcs as polylines and joins the pieces end to start again. Pieces cut
// from one trace meet end to start exactly, so the join takes them back in
// order: OneTraceCleanup writes that result into one ring, each vertex with
// the record its piece gives it, without making the pieces (the first vertex
// of a piece repeats the last one written: the join drops it as the end of a
// segment of no length). The vertex records are gathered first, in an
// array that stays with the thread, and the ring is made from them in one
// go, its blocks to measure. Where the join
// could go another way (a piece or the joined trace closing on the way, a
// line too short to start a run, a circle, a point, a coordinate that is not
// finite) or a step fails, it gives up and the pieces are made.

class OneTraceCleanup {
 public:
  OneTraceCleanup(double tol, double chordTol) : tol_(tol), chordTol_(chordTol) {}
  ~OneTraceCleanup() { ArrayFree(points_); }
  OneTraceCleanup(const OneTraceCleanup&) = delete;
  OneTraceCleanup& operator=(const OneTraceCleanup&) = delete;

  // The joined trace of the clean-up into *out; false (nothing made) where
  // the pieces must be made.
  bool Run(const TRACE_t* trace, TracePtr* out) {
    if (!(tol_ > 0.0)) return false;
    vertices_.clear();
    RINGNODE_t* cursor = nullptr;
    TRACESEG_t seg{};
    while (TraceNextSegmentLinesInPlace(trace, &cursor, &seg)) {
      const bool taken = seg.kind == TRACESEG_LINE ? TakeLine(seg) : seg.kind == TRACESEG_ARC && TakeArc(seg);
      if (!taken) return false;
    }
    if (runOpen_ && !EndPiece(runStart_, runEnd_)) return false;
    // One piece is left as the cut made it.
    if (pieces_ < 2) return false;
    const bool linesOnly = DropZeroLines();
    // A single vertex left is no trace (TraceRemoveZeroSegments frees it).
    if (linesOnly && vertices_.size() < 2) return false;
    TRACE_t* made = nullptr;
    if (RingCreateUnset(sizeof(TRACEVERTEX_t), static_cast<int32_t>(vertices_.size()), &made) < 0) return false;
    WriteRecords(made);
    if (!linesOnly && (TraceRemoveZeroSegments(&made) < 0 || made == nullptr)) {
      RingFree(&made);
      return false;
    }
    out->reset(made);
    return true;
  }

 private:
  static TRACEVERTEX_t Fresh(const POINT3_t& point, int32_t flags) {
    TRACEVERTEX_t vertex{};
    TraceVertexSetPoint(&vertex, point);
    vertex.flags = flags;
    return vertex;
  }

  // The next vertex of the joined trace: a fresh record at the point with
  // the flags, or a copy of the trace's own record. Only the point and where
  // the record comes from are gathered; the records are written once, into
  // the ring's nodes (gathered whole and copied into the ring, they were
  // written twice, path2axis_pattern_bench).
  bool Append(const POINT3_t& point, int32_t flags) {
    vertices_.push_back({point, flags, nullptr});
    flagsWritten_ |= flags;
    return true;
  }
  bool AppendCopy(const TRACEVERTEX_t* record) {
    vertices_.push_back({TraceVertexPoint(record), record->flags, record});
    flagsWritten_ |= record->flags;
    return true;
  }

  // The gathered vertices' records into the nodes of a ring of as many.
  void WriteRecords(TRACE_t* ring) const {
    RINGNODE_t* node = ring->first;
    for (const Gathered& gathered : vertices_) {
      TRACEVERTEX_t* vertex = TraceNodeVertex(node);
      if (gathered.record != nullptr) {
        *vertex = *gathered.record;
      } else {
        TraceVertexWriteFresh(vertex, gathered.point, gathered.flags);
      }
      node = BsListNext(node);
    }
  }

  // The first vertex of a piece: written for the first piece only.
  bool AppendStart(const POINT3_t& point) { return !vertices_.empty() || Append(point, 0); }

  // TraceRemoveZeroSegments on the gathered records when no arc is left
  // among them: every segment is a line, and the vertex that ends one of no
  // length goes (the next is measured from the vertex kept). False, the
  // records untouched, otherwise.
  bool DropZeroLines() {
    if ((flagsWritten_ & TRACEVTX_ARC_INTERIOR) != 0) return false;
    size_t kept = 1;
    for (size_t i = 1; i < vertices_.size(); ++i) {
      if (TracePointsCoincide(vertices_[kept - 1].point, vertices_[i].point)) continue;
      if (kept != i) vertices_[kept] = vertices_[i];
      ++kept;
    }
    vertices_.resize(std::min(kept, vertices_.size()));
    return true;
  }

  static bool FiniteXY(const POINT3_t& point) { return std::isfinite(point.x) && std::isfinite(point.y); }

  // A piece from start to end is done: it must be open, and the joined
  // trace it ends must still be open when another piece follows.
  bool EndPiece(const POINT3_t& start, const POINT3_t& end) {
    if (!FiniteXY(start) || !FiniteXY(end) || !(MathDistance(start, end) > EPS_ZERO)) return false;
    if (pieces_ == 0) first_ = start;
    if (closedBefore_) return false;
    closedBefore_ = !(Vec3DistanceXY(first_, end) > EPS_ZERO);
    ++pieces_;
    return true;
  }

  // A run starts with two fresh records; its later lines copy the trace's.
  bool TakeLine(const TRACESEG_t& seg) {
    const POINT3_t p0 = TraceVertexPoint(seg.vtx0), p1 = TraceVertexPoint(seg.vtx1);
    if (runOpen_) {
      runEnd_ = p1;
      return AppendCopy(seg.vtx1);
    }
    if (MathDistance(p0, p1) < MATH_SHORTEST) return false;
    runOpen_ = true;
    runStart_ = p0;
    runEnd_ = p1;
    return AppendStart(p0) && Append(p1, 0);
  }

  // The arc as the cut makes it, measured as FlattenShortArc measures it.
  bool ScratchArc(const POINT3_t& p0, const POINT3_t& p1, const POINT3_t& p2) {
    if (scratch_ == nullptr) return TraceCreateArc(&p0, &p1, &p2, OwnedOut(scratch_)) == 0;
    const TRACEVERTEX_t records[] = {Fresh(p0, 0), Fresh(p1, TRACEVTX_ARC_INTERIOR), Fresh(p2, 0)};
    RINGNODE_t* node = scratch_->first;
    for (const TRACEVERTEX_t& record : records) {
      RingSetNodeData(node, scratch_.get(), &record);
      node = BsListNext(node);
    }
    return true;
  }

  bool TakeArc(const TRACESEG_t& seg) {
    if (runOpen_ && !EndPiece(runStart_, runEnd_)) return false;
    runOpen_ = false;
    const POINT3_t p0 = TraceVertexPoint(seg.vtx0), p1 = TraceVertexPoint(seg.vtx1);
    const POINT3_t p2 = TraceVertexPoint(seg.vtx2);
    if (!EndPiece(p0, p2)) return false;
    if (chordTol_ > kTessellationChords && SurelyOneFlatChord(chordTol_, p0, p1, p2)) {
      arcMade_ = false;
      return AppendStart(p0) && Append(p2, 0);
    }
    bool flat = false;
    if (!ArcIsFlat(p0, p1, p2, &flat)) return false;
    if (!flat) {
      return AppendStart(p0) && Append(p1, TRACEVTX_ARC_INTERIOR) && Append(p2, 0);
    }
    if (chordTol_ > kTessellationChords) return TakeChordsWithinTol(p0, p1, p2);
    // TraceToPolyline of the arc: its points with plain records.
    if (points_ == nullptr && ArrayCreate(sizeof(POINT3_t), 25, 25, &points_) < 0) return false;
    if (ArrayClear(points_) < 0 || CvArcTessellateThreePoints(tol_, &p0, &p1, &p2, points_) < 0) return false;
    const auto* at = static_cast<const POINT3_t*>(points_->data);
    if (points_->count < 2 || !MathEqualPoints(at[0], p0) || !MathEqualPoints(at[points_->count - 1], p2)) {
      return false;
    }
    if (!AppendStart(at[0])) return false;
    for (int32_t i = 1; i < points_->count; ++i) {
      if (!Append(at[i], 0)) return false;
    }
    return true;
  }

  static bool MathEqualPoints(const POINT3_t& a, const POINT3_t& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

  // The flat arc as ChordsWithinTol chords with plain records, on the record
  // ArcIsFlat made when it made one.
  bool TakeChordsWithinTol(const POINT3_t& p0, const POINT3_t& p1, const POINT3_t& p2) {
    if (!arcMade_ && CvArcFromThreePoints(&p0, &p1, &p2, &arc_) < 0) return false;
    if (!AppendStart(p0)) return false;
    // Append always succeeds.
    FlatArcInnerPoints(chordTol_, arc_, p0, p2, [this](const POINT3_t& point) { (void)Append(point, 0); });
    return Append(p2, 0);
  }

  // Whether the arc sweeps less than kShortestArcSweep, as FlattenShortArc
  // measures it (through the point at half the arc's length). The arc
  // through its own three points has the same sweep up to rounding: that
  // decides when it lies clearly away from the limit and from a straight or
  // full turn; else the arc is measured as FlattenShortArc does.
  bool ArcIsFlat(const POINT3_t& p0, const POINT3_t& p1, const POINT3_t& p2, bool* flat) {
    arcMade_ = CvArcFromThreePoints(&p0, &p1, &p2, &arc_) == 0;
    if (arcMade_) {
      const double sweep = ArcSweep(arc_);
      if (sweep > kClearSweepMargin && sweep < MATH_TWO_PI - kClearSweepMargin &&
          std::fabs(sweep - kShortestArcSweep) > kClearSweepMargin) {
        *flat = sweep < kShortestArcSweep;
        return true;
      }
    }
    double sweep = 0.0;
    if (!ScratchArc(p0, p1, p2) || SingleArcSweep(scratch_.get(), &sweep) < 0) return false;
    *flat = sweep < kShortestArcSweep;
    return true;
  }

  double tol_;
  double chordTol_;
  CVARC_t arc_{};                                                   // the last arc ArcIsFlat measured,
  bool arcMade_ = false;                                            // when it could be made
  // A vertex of the joined trace: its point and flags, and the trace's
  // record it copies (null: a fresh one).
  struct Gathered {
    POINT3_t point;
    int32_t flags;
    const TRACEVERTEX_t* record;
  };
  static inline thread_local std::vector<Gathered> vertices_;  // of the joined trace
  TracePtr scratch_;
  ARRAY_t* points_ = nullptr;
  bool runOpen_ = false;
  POINT3_t runStart_{}, runEnd_{};
  POINT3_t first_{};
  bool closedBefore_ = false;  // a piece but the last ended where the first started
  int32_t pieces_ = 0;
  int32_t flagsWritten_ = 0;  // every flag bit of the records gathered
};

// TraceOffsetVoronoiCleanup of a list of one trace in one pass; false
// (the list untouched) where the pieces must be made.
bool CleanupOneTrace(double tol, double chordTol, TRACELISTNODE_t** list) {
  if (BsListNext(*list) != *list || (*list)->trace == nullptr) return false;
  TracePtr joined;
  OneTraceCleanup cleanup(tol, chordTol);
  if (!cleanup.Run((*list)->trace, &joined)) return false;
  TRACELISTNODE_t* node = nullptr;
  if (TraceListNodeCreate(joined.get(), &node) < 0) return false;
  (void)joined.release();
  // The join leaves a new node of the cut in place of the old one.
  TraceListFree(list);
  *list = node;
  return true;
}

// TraceOffsetVoronoiCleanup with the flat arcs' chords as asked.
int32_t CleanupTraces(double tol, double chordTol, TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*list == nullptr) return 0;
  if (CleanupOneTrace(tol, chordTol, list)) return 0;
  ERR_PASS(TraceListSplitAtArcs(list));
  if (TraceListCount(*list) <= 1) return 0;
  ERR_PASS(TraceListForEach(*list, [&](TRACELISTNODE_t* node) -> int32_t {
    return node->trace != nullptr ? FlattenShortArc(tol, chordTol, node) : 0;
  }));
  ERR_PASS(TraceListJoinEndToStart(tol, list));
  return 0;
}

// TraceOffsetChooseMethod with the flat arcs of the Voronoi method's loops
// written as asked.
int32_t ChooseMethod(CProgressMonitor* monitor, int32_t mode, double dist, double tol, double chordTol,
                     const TRACE_t* trace, TRACELISTNODE_t** results) {
  if (results == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *results = nullptr;
  const int32_t segmentCount = TraceSegmentCount(trace);
  const bool fewSegments = segmentCount <= kDirectMaxSegments;
  if ((fewSegments && mode == 0) || (!fewSegments && mode == 1)) {
    ERR_PASS(TraceOffsetDirect(monitor, 0, dist, tol, trace, results));
    return 0;
  }
  ERR_PASS(OffsetByVoronoi(dist, tol, chordTol, trace, results));
  return 0;
}

// ---- Closed attempts -----------------------------------------------------

// Drops the loops left open; a result must be closed.
int32_t DropOpenLoops(TRACELISTNODE_t** loops) {
  ERR_PASS(TraceListRemoveOpen(loops));
  return 0;
}

// Runs the attempts of TraceOffsetTrace on the prepared copy (offset to the
// left); *results holds the filtered loops of the first attempt that leaves
// any.
int32_t OffsetAttempts(CProgressMonitor* monitor, double dist, double tol, double simpTol, double chordTol,
                       const TRACE_t* copy, TRACELISTNODE_t** results) {
  int32_t orientation = 0;
  ERR_PASS(TraceGetOrientation(copy, &orientation));
  for (int32_t attempt = 0; attempt < kAttempts; ++attempt) {
    if (monitor != nullptr && monitor->IsCancelled()) ERR_RETURN(ERR_CANCELLED);
    TRACELISTNODE_t* loops = nullptr;
    int32_t status = chordTol > kTessellationChords ? ChooseMethod(nullptr, attempt, dist, tol, chordTol, copy, &loops)
                                                    : TraceOffsetChooseMethodMode(attempt, dist, tol, copy, &loops);
    if (loops == nullptr) {
      // A method that gave nothing leaves the other one to try; memory
      // running out is no reason to try another way.
      if (status == ERR_OUT_OF_MEMORY || (status < 0 && attempt == kAttempts - 1)) ERR_PASS(status);
      continue;
    }
    if (status == 0) status = FilterResults(orientation, dist, tol, ResultMinArea(simpTol), copy, &loops);
    if (status == 0) status = DropOpenLoops(&loops);
    if (status < 0) ERR_PASS(FreeAndFail(status, &loops));
    if (loops != nullptr) {
      *results = loops;
      return 0;
    }
  }
  return 0;
}

// One retry attempt: the copy offset by the merged direct method and filtered.
int32_t RetryAttempt(int32_t side, double dist, double tol, TRACE_t* copy, TRACELISTNODE_t** loops) {
  if (side == TRACEOFFSET_RIGHT) RingReverse(copy);
  int32_t orientation = 0;
  ERR_PASS(TraceGetOrientation(copy, &orientation));
  ERR_PASS(TraceOffsetDirectMode(1, dist, tol, copy, loops));
  const int32_t status = FilterResults(orientation, dist, tol, ResultMinArea(tol), copy, loops);
  if (status < 0) ERR_PASS(FreeAndFail(status, loops));
  return 0;
}

// A closed trace too small to offset directly goes to the retry, whose loops
// are the results (copy stays null); any other gets its working copy.
int32_t ClosedWorkingCopy(int32_t side, double dist, double tol, const double* maxSimplify, double simpTol,
                          const TRACE_t* trace, TRACE_t** copy, TRACELISTNODE_t** results) {
  double area = 0.0;
  ERR_PASS(TraceArea(trace, &area));
  if (area < TraceOffsetMinArea()) {
    ERR_PASS(TraceOffsetClosedRetry(side, dist, tol, trace, results));
    return 0;
  }
  ERR_PASS(TraceOffsetWorkingCopy(maxSimplify != nullptr ? &simpTol : nullptr, trace, copy));
  return 0;
}

// Whether a simplified working copy is left too small (or no loop at all)
// to offset by its untangling.
bool UntangledTooSmall(const double* maxSimplify, double simpTol, const TRACE_t* copy) {
  if (maxSimplify == nullptr) return false;
  double untangledArea = 0.0;
  return TraceArea(copy, &untangledArea) != 0 || untangledArea < ResultMinArea(simpTol);
}

// TraceOffsetTrace with the flat arcs of Voronoi loops written as asked.
int32_t OffsetTrace(int32_t side, double dist, double tol, const double* maxSimplify, double chordTol,
                    const TRACE_t* trace, TRACELISTNODE_t** results, CProgressMonitor* monitor) {
  if (results == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *results = nullptr;
  if (trace == nullptr) return 0;
  if (!TraceIsClosedXY(trace)) {
    ERR_PASS(TraceOffsetOpenOneSide(side, dist, tol, maxSimplify, trace, results));
    return 0;
  }
  const double simpTol = TraceOffsetSimplifyTol(tol, maxSimplify);
  TRACE_t* copy = nullptr;
  ERR_PASS(ClosedWorkingCopy(side, dist, tol, maxSimplify, simpTol, trace, &copy, results));
  if (copy == nullptr) return 0;
  if (UntangledTooSmall(maxSimplify, simpTol, copy)) {
    RingFree(&copy);
    return 0;
  }
  if (side == TRACEOFFSET_RIGHT) RingReverse(copy);
  TRACELISTNODE_t* loops = nullptr;
  const int32_t status = OffsetAttempts(monitor, dist, tol, simpTol, chordTol, copy, &loops);
  RingFree(&copy);
  ERR_PASS(status);
  if (side == TRACEOFFSET_RIGHT && loops != nullptr) TraceListReverse(loops);
  *results = loops;
  return 0;
}

}  // namespace

double TraceOffsetMinArea() {
  double pointTol = 0.0;
  MathGetTolerance(TOL_POINT, &pointTol);
  return 10.0 * pointTol;
}

double TraceOffsetSimplifyTol(double tol, const double* maxSimplify) {
  return maxSimplify != nullptr ? std::min(tol, *maxSimplify) : tol;
}

int32_t TraceOffsetWorkingCopy(const double* simplifyTol, const TRACE_t* trace, TRACE_t** copy) {
  if (trace == nullptr || copy == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *copy = nullptr;
  TRACE_t* work = nullptr;
  ERR_PASS(TraceCopy(trace, &work));
  int32_t status = 0;
  if (simplifyTol != nullptr) {
    status = TraceSimplify(*simplifyTol, nullptr, nullptr, work);
    if (status == 0) status = TraceUntangle(&work);
  }
  if (status < 0) {
    RingFree(&work);
    ERR_PASS(status);
  }
  *copy = work;
  return 0;
}

// ---- Entries -------------------------------------------------------------

int32_t TraceOffsetTrace(int32_t side, double dist, double tol, const double* maxSimplify, const TRACE_t* trace,
                         TRACELISTNODE_t** results, CProgressMonitor* monitor) {
  // The steps report their failures; passed on as they are, the reports stay
  // those the entry always gave.
  return OffsetTrace(side, dist, tol, maxSimplify, kTessellationChords, trace, results, monitor);
}

int32_t TraceOffsetTraceFewChords(int32_t side, double dist, double tol, double chordTol, const double* maxSimplify,
                                  const TRACE_t* trace, TRACELISTNODE_t** results, CProgressMonitor* monitor) {
  if (!(chordTol > kTessellationChords)) ERR_RETURN(ERR_BAD_ARGUMENT);
  return OffsetTrace(side, dist, tol, maxSimplify, chordTol, trace, results, monitor);
}

int32_t TraceOffsetWorkingCopyFewChords(double dist, double tol, double chordTol, const double* maxSimplify,
                                        const TRACE_t* copy, TRACELISTNODE_t** results) {
  if (results == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *results = nullptr;
  if (!(chordTol > kTessellationChords)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (copy == nullptr) return 0;
  const double simpTol = TraceOffsetSimplifyTol(tol, maxSimplify);
  if (UntangledTooSmall(maxSimplify, simpTol, copy)) return 0;
  ERR_PASS(OffsetAttempts(nullptr, dist, tol, simpTol, chordTol, copy, results));
  return 0;
}

int32_t TraceOffsetByVoronoi(int32_t side, double dist, double tol, const double* maxSimplify, const TRACE_t* trace,
                             TRACELISTNODE_t** results) {
  if (results == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *results = nullptr;
  if (trace == nullptr) return 0;
  if (dist < MATH_SHORTEST) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!TraceIsClosedXY(trace)) {
    ERR_PASS(TraceOffsetOpenByVoronoi(side, dist, tol, maxSimplify, trace, results));
    return 0;
  }
  const double simpTol = TraceOffsetSimplifyTol(tol, maxSimplify);
  TRACE_t* copy = nullptr;
  ERR_PASS(ClosedWorkingCopy(side, dist, tol, maxSimplify, simpTol, trace, &copy, results));
  if (copy == nullptr) return 0;
  if (side == TRACEOFFSET_RIGHT) RingReverse(copy);
  int32_t orientation = 0;
  TRACELISTNODE_t* loops = nullptr;
  int32_t status = TraceGetOrientation(copy, &orientation);
  if (status == 0) status = TraceOffsetVoronoiClosed(TRACEOFFSET_LEFT, dist, tol, simpTol, copy, &loops);
  if (status == 0 && loops != nullptr) {
    status = FilterResults(orientation, dist, tol, ResultMinArea(simpTol), copy, &loops);
  }
  RingFree(&copy);
  if (status < 0) ERR_PASS(FreeAndFail(status, &loops));
  if (side == TRACEOFFSET_RIGHT && loops != nullptr) TraceListReverse(loops);
  *results = loops;
  return 0;
}

int32_t TraceOffsetInside(double dist, double tol, const double* maxSimplify, const TRACE_t* trace,
                          TRACELISTNODE_t** results, CProgressMonitor* monitor) {
  if (results == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *results = nullptr;
  if (trace == nullptr) return 0;
  if (!TraceIsClosedXY(trace)) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t orientation = 0;
  ERR_PASS(TraceGetOrientation(trace, &orientation));
  if (orientation != -1) {
    ERR_PASS(TraceOffsetTrace(TRACEOFFSET_LEFT, dist, tol, maxSimplify, trace, results, monitor));
    return 0;
  }
  // The caller's trace stays as it is: the counter-clockwise one is a copy.
  TRACE_t* reversed = nullptr;
  ERR_PASS(ReversedCopy(trace, &reversed));
  TRACELISTNODE_t* loops = nullptr;
  const int32_t status = TraceOffsetTrace(TRACEOFFSET_LEFT, dist, tol, maxSimplify, reversed, &loops, monitor);
  RingFree(&reversed);
  ERR_PASS(status);
  TraceListReverse(loops);
  *results = loops;
  return 0;
}

int32_t TraceOffsetOutside(double dist, double tol, const double* maxSimplify, const TRACE_t* trace, TRACE_t** result) {
  if (result == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *result = nullptr;
  if (trace == nullptr) return 0;
  if (!TraceIsClosedXY(trace)) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t orientation = 0;
  ERR_PASS(TraceGetOrientation(trace, &orientation));
  const bool reverse = orientation == 1;
  TRACE_t* reversed = nullptr;
  if (reverse) ERR_PASS(ReversedCopy(trace, &reversed));
  TRACELISTNODE_t* loops = nullptr;
  int32_t status =
      TraceOffsetTrace(TRACEOFFSET_LEFT, dist, tol, maxSimplify, reverse ? reversed : trace, &loops, nullptr);
  RingFree(&reversed);
  ERR_PASS(status);
  if (loops == nullptr) return 0;
  // The outer loop encloses every hole a closing mouth leaves, so it is the
  // largest; the first loop of the list may be such a hole.
  TRACE_t* outer = nullptr;
  status = TraceListTakeLargest(&loops, &outer);
  if (status < 0) ERR_PASS(FreeAndFail(status, &loops));
  if (reverse) RingReverse(outer);
  *result = outer;
  return 0;
}

// ---- Methods -------------------------------------------------------------

int32_t TraceOffsetChooseMethod(CProgressMonitor* monitor, int32_t mode, double dist, double tol, const TRACE_t* trace,
                                TRACELISTNODE_t** results) {
  return ChooseMethod(monitor, mode, dist, tol, kTessellationChords, trace, results);  // reported there
}

int32_t TraceOffsetChooseMethodMode(int32_t mode, double dist, double tol, const TRACE_t* trace,
                                    TRACELISTNODE_t** results) {
  ERR_PASS(TraceOffsetChooseMethod(nullptr, mode, dist, tol, trace, results));
  return 0;
}

int32_t TraceOffsetDirect(CProgressMonitor* monitor, int32_t segmentMode, double dist, double tol, const TRACE_t* trace,
                          TRACELISTNODE_t** results) {
  if (results == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *results = nullptr;
  const int32_t vertexCount = RingCount(trace);
  if (vertexCount < 2) return 0;
  // An open trace has no area: it is no loop to offset.
  double area = 0.0;
  ERR_PASS(TraceArea(trace, &area));
  const int32_t room = std::max(1, vertexCount / 2);
  ARRAY_t* crossings = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), room, room, &crossings));
  TRACELISTNODE_t* pieces = nullptr;
  int32_t status = SegmentPieces(segmentMode, dist, tol, trace, &pieces);
  if (status == 0 && pieces != nullptr) status = DirectPiecesToLoops(monitor, crossings, tol, trace, &pieces);
  ArrayFree(crossings);
  if (status < 0) ERR_PASS(FreeAndFail(status, &pieces));
  *results = pieces;
  return 0;
}

int32_t TraceOffsetDirectMode(int32_t segmentMode, double dist, double tol, const TRACE_t* trace,
                              TRACELISTNODE_t** results) {
  ERR_PASS(TraceOffsetDirect(nullptr, segmentMode, dist, tol, trace, results));
  return 0;
}

int32_t TraceOffsetClosedRetry(int32_t side, double dist, double tol, const TRACE_t* trace, TRACELISTNODE_t** results) {
  if (results == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *results = nullptr;
  if (trace == nullptr) return 0;
  if (!TraceIsClosedXY(trace)) ERR_RETURN(ERR_BAD_ARGUMENT);
  double simplifyTol = tol;
  for (int32_t attempt = 0; attempt < kRetryAttempts; ++attempt) {
    if (attempt > 0) simplifyTol *= kRetrySimplifyFactor;
    TRACE_t* copy = nullptr;
    ERR_PASS(TraceOffsetWorkingCopy(attempt > 0 ? &simplifyTol : nullptr, trace, &copy));
    TRACELISTNODE_t* loops = nullptr;
    const int32_t status = RetryAttempt(side, dist, tol, copy, &loops);
    RingFree(&copy);
    ERR_PASS(status);
    if (loops != nullptr) {
      if (side == TRACEOFFSET_RIGHT) TraceListReverse(loops);
      *results = loops;
      return 0;
    }
  }
  return 0;
}

int32_t TraceOffsetVoronoiCleanup(double tol, TRACELISTNODE_t** list) {
  return CleanupTraces(tol, kTessellationChords, list);  // reported there
}

int32_t TraceOffsetVoronoiCleanupFewChords(double tol, double chordTol, TRACELISTNODE_t** list) {
  if (!(chordTol > kTessellationChords)) ERR_RETURN(ERR_BAD_ARGUMENT);
  return CleanupTraces(tol, chordTol, list);  // reported there
}

int32_t TraceOffsetFinishVoronoiLoops(int32_t orientation, double dist, double tol, double simpTol, const TRACE_t* copy,
                                      TRACELISTNODE_t** loops) {
  if (loops == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*loops == nullptr) return 0;
  int32_t status = FinishVoronoiLoops(tol, kTessellationChords, copy, loops);
  if (status == 0) status = FilterResults(orientation, dist, tol, ResultMinArea(simpTol), copy, loops);
  if (status == 0) status = DropOpenLoops(loops);
  if (status < 0) ERR_PASS(FreeAndFail(status, loops));
  return 0;
}

int32_t TraceOffsetAlignStart(int32_t mode, double tol, const TRACE_t* reference, TRACE_t* trace) {
  if (reference == nullptr || trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (!TraceIsClosed(trace)) return 0;
  TRACE_t* fitted = nullptr;
  ERR_PASS(TraceCopy(trace, &fitted));
  int32_t status = TraceArcFitTrace(tol, kArcFitLengthFactor * tol, fitted);
  if (status == 0) status = TraceSetStartNearTrace(mode, reference, fitted);
  POINT3_t start{};
  if (status == 0) status = TraceGetEnds(0, fitted, &start, nullptr);
  if (status == 0) status = TraceSetStartNearPoint(mode, &start, trace);
  RingFree(&fitted);
  ERR_PASS(status);
  return 0;
}
