#include "traceclean.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "alloc.h"
#include "box.h"
#include "cv.h"
#include "cvarc.h"
#include "error.h"
#include "frame.h"
#include "mathutil.h"
#include "tolerance.h"
#include "traceclosest.h"
#include "tracejoin.h"
#include "tracemeasure.h"
#include "tracepolyline.h"
#include "traceseg.h"
#include "traceseglines.h"
#include "vec3.h"

namespace {

// Steps steeper than this along a direction steeper than kSteepDirection
// have no length across it.
constexpr double kSteepStep = 0.999;
constexpr double kSteepDirection = 0.98;
// The simplification's quick failure: a margin (share of the largest
// coordinate and tol) far above the rounding of either distance, points
// beyond which are left to the full measurement, and the least bound
// compared (squares of lengths kept clear of subnormal numbers).
constexpr double kSurelyMargin = 1e-12;
constexpr double kSurelyLargest = 1e100;
constexpr double kSurelyNormal = 1e-280;
// The quick test is given up on a trace when it has left this many more
// candidates to the measurement than it failed.
constexpr int32_t kSurelyMissesAhead = 2;
// The arc flattening's quick refusal: arcs turning at their interior vertex
// by a sine of at least kClearTurnSine, with point tolerances up to
// kClearPointTol, the arc's rounding taken as kArcRounding of its size over
// that sine and kept below kArcRoundingShare of the point tolerance.
constexpr double kClearTurnSine = 0.01;
constexpr double kClearPointTol = 1e-3;
constexpr double kArcRounding = 1e-12;
constexpr double kArcRoundingShare = 0.01;

POINT3_t At(const RINGNODE_t* node) { return TraceVertexPoint(TraceNodeVertex(node)); }
RINGNODE_t* Next(const RINGNODE_t* node) { return BsListNext(node); }
bool HasVertices(const TRACE_t* trace) { return trace != nullptr && trace->first != nullptr; }

void FreeNode(TRACELISTNODE_t* node) {
  RingFree(&node->trace);
  AllocFree(node);
}

bool LengthOf(const TRACE_t* trace, double* length) {
  *length = 0.0;
  return trace != nullptr && TraceLength(trace, length) >= 0;
}

// The XY area of a trace closed in XY.
bool AreaOf(const TRACE_t* trace, double* area) {
  *area = 0.0;
  return TraceIsClosedXY(trace) && TraceArea(trace, area) >= 0;
}

// Pops every node once; keep(trace) says which stay, in order; the others
// are freed with their traces.
template <class Keep>
void FilterList(TRACELISTNODE_t** list, Keep keep) {
  if (list == nullptr) return;
  TRACELISTNODE_t* kept = nullptr;
  while (*list != nullptr) {
    TRACELISTNODE_t* node = nullptr;
    BsListPopFirst(list, &node);
    if (keep(static_cast<const TRACE_t*>(node->trace))) {
      BsListAppend(node, &kept);
    } else {
      FreeNode(node);
    }
  }
  *list = kept;
}

// Pops every node once; the nodes whose traces pass go to the end of *out,
// the others stay in order.
template <class Pass>
void MoveMatching(TRACELISTNODE_t** list, TRACELISTNODE_t** out, Pass pass) {
  if (list == nullptr) return;
  for (int32_t i = TraceListCount(*list); i > 0; --i) {
    TRACELISTNODE_t* node = nullptr;
    BsListPopFirst(list, &node);
    BsListAppend(node, pass(static_cast<const TRACE_t*>(node->trace)) ? out : list);
  }
}

// After a failure in a list walk: the done nodes, then the failing node,
// then those not reached.
void RestoreList(TRACELISTNODE_t* done, TRACELISTNODE_t* failing, TRACELISTNODE_t** list) {
  BsListPrepend(failing, list);
  BsListConcat(*list, &done);
  *list = done;
}

// Closed traces stay when their area, else their length, is large enough.
bool ClosedIsLargeEnough(const TRACE_t* trace, double minLength, double minArea) {
  double area = 0.0, length = 0.0;
  if (!AreaOf(trace, &area)) return false;
  return area > minArea || (LengthOf(trace, &length) && length > minLength);
}

// ---- Simplifying ----

bool FewerThanThreeVertices(const TRACE_t* trace) { return RingCountUpTo(trace, 3) < 3; }

bool IsMarked(const RINGNODE_t* node) { return TraceNodeVertex(node)->flags == TRACEVTX_DELETE_MARK; }
void Mark(TRACEVERTEX_t* vertex) { vertex->flags = TRACEVTX_DELETE_MARK; }
bool IsArcVertex(const RINGNODE_t* node) { return (TraceNodeVertex(node)->flags & TRACEVTX_ARC_INTERIOR) != 0; }

// The walk of TraceSimplify. Every vertex removed between the anchor and the
// vertex after the candidate is measured again against their chord; done
// one by one, a long straight run costs its length squared. The walk keeps
// instead the removed run in blocks, each with how far its vertices lay from
// the chord when the block was measured: a block within d of chord A-E lies
// within d + dist(E, A-C) of chord A-C (both chords start at A, and every
// point of A-E lies within dist(E, A-C) of A-C). While these bounds stay
// clearly below tol, the run passes as the measurement of every vertex
// would; near tol every vertex is measured as stated. Blocks are merged and
// measured anew like the digits of a binary counter, so a run of n vertices
// costs about n log n (traceclean_bench).
class Simplifier {
 public:
  Simplifier(double tol, void* userData, TraceSimplifyTest test, TRACE_t* trace)
      : tol_(tol), userData_(userData), test_(test), trace_(trace), first_(trace->first) {}

  void Walk() {
    RINGNODE_t* anchor = first_;
    Reach(anchor);
    RINGNODE_t* candidate = ReachNextUnmarked(anchor);
    for (;;) {
      if (candidate == first_) return;
      // Only a walk without a test flattens arcs and collapses circles. A
      // line after the candidate, nearly every segment, is told from its
      // vertices without filling a segment record (path2axis_pattern_bench).
      if (test_ == nullptr && !TraceLineFollowsInPlace(trace_, candidate)) {
        RINGNODE_t* cursor = candidate;
        TRACESEG_t seg{};
        if (TraceNextSegment(trace_, &cursor, &seg) != 0 && (seg.kind == TRACESEG_CIRCLE || seg.kind == TRACESEG_ARC)) {
          if (seg.kind == TRACESEG_CIRCLE) {
            CollapseCircle(seg);
          } else {
            FlattenArc(seg);
          }
          anchor = seg.endNode;
          Reach(anchor);
          MoveAnchor();
          candidate = ReachNextUnmarked(anchor);
          continue;
        }
      }
      RINGNODE_t* next = ReachNextUnmarked(candidate);
      if (next == first_) return;
      if (MayRemove(anchor, candidate, next)) {
        Mark(TraceNodeVertex(candidate));
        if (Next(anchor) == first_) return;
        // Every vertex between the anchor and next is marked now.
        candidate = next;
      } else {
        anchor = candidate;
        MoveAnchor();
        candidate = NextUnmarked(anchor);
      }
    }
  }

  // Frees every marked vertex but the first and the last. A run of marked
  // vertices goes back to the ring in one step rather than node by node:
  // the slices of a dense mesh lose long runs (tahslice_bench), the
  // pattern's offsets mostly single vertices (path2axis_pattern_bench).
  void RemoveMarked() {
    RINGNODE_t* last = BsListPrev(first_);
    for (RINGNODE_t* node = Next(first_); node != last;) {
      if (!IsMarked(node)) {
        node = Next(node);
        continue;
      }
      RINGNODE_t* runLast = node;
      RINGNODE_t* after = Next(node);
      while (after != last && IsMarked(after)) {
        runLast = after;
        after = Next(after);
      }
      RingRecycleRun(node, runLast, trace_);
      node = after == last ? last : Next(after);  // after is kept: not tested again
    }
  }

 private:
  RINGNODE_t* NextUnmarked(RINGNODE_t* node) const {
    do {
      node = Next(node);
    } while (node != first_ && IsMarked(node));
    return node;
  }

  // The largest coordinate of the vertices the walk reached bounds the
  // rounding of every measurement and quick test, which take only vertices
  // from the anchor to next: each vertex is taken in once, as the walk
  // first passes it, not again for each run and each quick test (a larger
  // scale only widens the margins, so the same vertices go;
  // path2axis_pattern_bench).
  void Reach(const RINGNODE_t* node) { scale_ = std::max(scale_, Magnitude(At(node))); }

  // NextUnmarked past vertices the walk has not reached yet.
  RINGNODE_t* ReachNextUnmarked(RINGNODE_t* node) {
    do {
      node = Next(node);
      Reach(node);
    } while (node != first_ && IsMarked(node));
    return node;
  }

  void MoveAnchor() { bounded_ = false; }

  // Vertices first..last of the removed run (in ring order) lay within
  // distance (rounding included) of the chord from the anchor to end.
  struct Block {
    RINGNODE_t* first;
    RINGNODE_t* last;
    int32_t count;
    double distance;
    POINT3_t end;
  };

  // The chord is prepared once for the run of vertices measured against it.
  static double DistanceToChord(const POINT3_t& point, const CVSEGMENT3_t& chord) {
    return CvDistanceToSegment3DPrepared(point, chord);
  }

  static double Magnitude(const POINT3_t& p) {
    return std::max(std::max(std::fabs(p.x), std::fabs(p.y)), std::fabs(p.z));
  }

  // Rounding of one measurement, with a wide margin.
  double Slack() const { return 1e-12 * (scale_ + std::fabs(tol_)); }

  // The largest distance of the vertices first..last (inclusive) from the
  // chord; false at the first beyond tol. Written so that a NaN tolerance or
  // position removes nothing.
  bool Measure(RINGNODE_t* first, RINGNODE_t* last, const CVSEGMENT3_t& chord, double* largest, int32_t* count) {
    *largest = 0.0;
    *count = 0;
    for (RINGNODE_t* node = first;; node = Next(node)) {
      const POINT3_t point = At(node);
      const double distance = DistanceToChord(point, chord);
      if (!(distance <= tol_)) return false;
      *largest = std::max(*largest, distance);
      ++*count;
      if (node == last) return true;
    }
  }

  // Every vertex strictly between the anchor and next measured against
  // their chord, as stated; the run becomes one block.
  bool MeasureRun(RINGNODE_t* anchor, RINGNODE_t* next) {
    const POINT3_t from = At(anchor), to = At(next);
    double largest = 0.0;
    int32_t count = 0;
    if (!Measure(Next(anchor), BsListPrev(next), CvSegment3D(&from, &to), &largest, &count)) return false;
    blocks_.clear();
    blocks_.push_back({Next(anchor), BsListPrev(next), count, largest + Slack(), to});
    unblocked_ = nullptr;
    runBound_ = largest + Slack();
    return true;
  }

  // Files the removed vertices not in a block yet (from unblocked_ through
  // last) as a block measured against the chord, and merges blocks like the
  // digits of a binary counter. False when a vertex lies beyond tol.
  bool FileBlock(RINGNODE_t* last, const CVSEGMENT3_t& chord) {
    const POINT3_t& to = chord.b;
    double largest = 0.0;
    int32_t count = 0;
    if (!Measure(unblocked_, last, chord, &largest, &count)) return false;
    blocks_.push_back({unblocked_, last, count, largest + Slack(), to});
    unblocked_ = nullptr;
    while (blocks_.size() >= 2 && blocks_.back().count >= blocks_[blocks_.size() - 2].count) {
      Block merged{blocks_[blocks_.size() - 2].first, blocks_.back().last, 0, 0.0, to};
      if (!Measure(merged.first, merged.last, chord, &largest, &merged.count)) return false;
      merged.distance = largest + Slack();
      blocks_.pop_back();
      blocks_.back() = merged;
    }
    return true;
  }

  // What the bounds of RunPassesByBound tell of the run.
  enum class Verdict {
    kPasses,     // measuring every vertex would pass
    kFails,      // a vertex of the run was measured beyond tol against the chord
    kUndecided,  // only measuring every vertex tells
  };

  // The run before the candidate passed with runBound_ against the chord
  // anchor-candidate; now the chord runs to next, and the candidate with the
  // vertices already marked after it joins the run. First the cheap bound:
  // the old one grown by how far the new vertices lie from the new chord
  // (the old chord's end, the candidate, among them). Where that does not
  // decide, the vertices not in a block are filed as one and the blocks'
  // bounds decide. A vertex measured beyond tol on the way fails the run as
  // measuring every vertex against the same chord would.
  Verdict RunPassesByBound(RINGNODE_t* anchor, RINGNODE_t* candidate, RINGNODE_t* next) {
    const POINT3_t from = At(anchor), to = At(next);
    // The candidate is measured first: where the quick test finds it beyond
    // tol, the run fails without the chord and the measurement (most runs
    // along the flat arcs' chords after a removal, path2axis_pattern_bench).
    if (SurelyBeyondTol(from, At(candidate), to)) return Verdict::kFails;
    const CVSEGMENT3_t chord = CvSegment3D(&from, &to);
    double fresh = 0.0;
    int32_t count = 0;
    if (!Measure(candidate, BsListPrev(next), chord, &fresh, &count)) return Verdict::kFails;
    if (unblocked_ == nullptr) unblocked_ = candidate;
    const double grown = runBound_ + fresh + 3.0 * Slack();
    if (grown <= tol_ - Slack()) {
      runBound_ = grown;
      return Verdict::kPasses;
    }
    if (!FileBlock(BsListPrev(next), chord)) return Verdict::kFails;
    double bound = 0.0;
    for (const Block& block : blocks_) bound = std::max(bound, block.distance + DistanceToChord(block.end, chord));
    bound += 2.0 * Slack();
    if (!(bound <= tol_ - Slack())) return Verdict::kUndecided;
    runBound_ = bound;
    return Verdict::kPasses;
  }

  // Whether the point surely lies farther than tol from the chord from-to,
  // so that measuring it would fail it: its distance from the chord's line
  // (from the cross product, without the measurement's square roots and
  // divisions) is a lower bound of its distance from the chord, and both are
  // taken within far less than the margin. At a fine tolerance most
  // candidates fail so (the raw offsets' 1e-8, tracefacing_bench).
  bool SurelyBeyondTol(const POINT3_t& from, const POINT3_t& point, const POINT3_t& to) const {
    if (!(tol_ > 0.0)) return false;
    double crossSquared = 0.0, lengthSquared = 0.0;
    if (point.z == from.z && to.z == from.z) {
      // Points at one height (the offsets' and slices' nearly every one):
      // the z differences are +0, so the cross product's x and y square to
      // +0 and add nothing to the sums, which are these bits; a z that is
      // not finite fails on the scale below (path2axis_pattern_bench).
      const double alongX = to.x - from.x, alongY = to.y - from.y;
      const double crossZ = (point.x - from.x) * alongY - (point.y - from.y) * alongX;
      crossSquared = crossZ * crossZ;
      lengthSquared = alongX * alongX + alongY * alongY;
    } else {
      const POINT3_t along = MathSub(to, from);
      const POINT3_t cross = MathCross(MathSub(point, from), along);
      crossSquared = MathDot(cross, cross);
      lengthSquared = MathDot(along, along);
    }
    // Within tol of the line (the common case at a coarse tolerance) is
    // within the limit too.
    if (!(crossSquared > tol_ * tol_ * lengthSquared)) return false;
    if (!(scale_ < kSurelyLargest)) return false;
    const double limit = tol_ + kSurelyMargin * (scale_ + tol_);
    const double bound = limit * limit * lengthSquared;
    return bound > kSurelyNormal && crossSquared > bound;
  }

  bool MayRemove(RINGNODE_t* anchor, RINGNODE_t* candidate, RINGNODE_t* next) {
    if (IsArcVertex(anchor) || IsArcVertex(candidate) || IsArcVertex(next)) {
      bounded_ = false;
      return false;
    }
    // Either way of measuring meets the candidate and fails the run at it
    // or before; the bounds are made anew after a failure. Tried without
    // bounds only (mostly after a failure), and while it fails candidates
    // about as often as it leaves them: at a fine tolerance nearly every
    // candidate fails, at a coarse one most go even after a failure (the
    // region offsets', tahoffset_bench).
    if (!bounded_ && quickMisses_ <= quickFailures_ + kSurelyMissesAhead) {
      if (SurelyBeyondTol(At(anchor), At(candidate), At(next))) {
        ++quickFailures_;
        return false;
      }
      ++quickMisses_;
    }
    // The blocks stand for the run before the candidate only while the
    // anchor stayed and the last candidate was removed. A failed run leaves
    // the bounds to be made anew (bounded_ false), so what the walk measured
    // is not needed again.
    const Verdict verdict = bounded_ ? RunPassesByBound(anchor, candidate, next) : Verdict::kUndecided;
    const bool passes = verdict == Verdict::kPasses || (verdict == Verdict::kUndecided && MeasureRun(anchor, next));
    const bool allowed = passes && (test_ == nullptr || test_(userData_, TraceNodeVertex(candidate),
                                                              TraceNodeVertex(anchor), TraceNodeVertex(next)) != 0);
    bounded_ = allowed;
    return allowed;
  }

  void CollapseCircle(const TRACESEG_t& seg) const {
    const POINT3_t p0 = TraceVertexPoint(seg.vtx0), p1 = TraceVertexPoint(seg.vtx1);
    const POINT3_t p2 = TraceVertexPoint(seg.vtx2);
    CVARC_t circle{};
    FRAME_t frame{};
    if (CvCircleFromThreePoints3D(&p0, &p1, &p2, &circle, &frame) < 0 || circle.radius <= EPS_ZERO) {
      Mark(seg.vtx1);
      Mark(seg.vtx2);
    }
  }

  // Whether the arc through the three points surely lies farther than tol
  // from its chord at its middle, so that FlattenArc, which builds the arc
  // twice, would keep it: the middle is the arc's point farthest from the
  // chord's line, so the interior vertex's distance from that line bounds
  // the middle's distance from the chord from below. Only arcs the
  // construction surely builds are judged (a clear turn at the interior
  // vertex, sides well above the point tolerance, the centre's rounding far
  // below it): a construction that fails flattens the arc. Most arcs of the
  // offsets read from a diagram are kept so (path2axis_pattern_bench).
  bool SurelyNotFlat(const POINT3_t& p0, const POINT3_t& p1, const POINT3_t& p2) const {
    double pointTol = 0.0;
    if (!(tol_ > 0.0) || MathGetTolerance(TOL_POINT, &pointTol) < 0) return false;
    if (!(pointTol > 0.0 && pointTol <= kClearPointTol)) return false;
    const POINT3_t a = MathSub(p1, p0), b = MathSub(p2, p1), c = MathSub(p2, p0);
    const double la = MathLength(a), lb = MathLength(b), lc = MathLength(c);
    const double shortest = 4.0 * pointTol;
    if (!(la > shortest && lb > shortest && lc > shortest)) return false;
    const double cross = MathLength(MathCross(a, b));
    const double sine = cross / (la * lb);
    if (!(sine >= kClearTurnSine)) return false;
    const double radius = lc / (2.0 * sine);
    const double rounding = kArcRounding * (la + lb + radius) / sine;
    if (!(rounding <= kArcRoundingShare * pointTol)) return false;
    const double scale = std::max({Magnitude(p0), Magnitude(p1), Magnitude(p2)});
    if (!(scale < kSurelyLargest)) return false;
    const double interiorFromLine = cross / lc;
    return interiorFromLine > tol_ + rounding + kSurelyMargin * (scale + tol_);
  }

  // An arc within tol of its chord becomes a line.
  void FlattenArc(const TRACESEG_t& seg) const {
    const POINT3_t p0 = TraceVertexPoint(seg.vtx0), p1 = TraceVertexPoint(seg.vtx1);
    const POINT3_t p2 = TraceVertexPoint(seg.vtx2);
    if (SurelyNotFlat(p0, p1, p2)) return;
    CVARC_t arc{};
    FRAME_t frame{};
    if (CvArcFromThreePoints3D(&p0, &p1, &p2, &arc, &frame) < 0) {
      Mark(seg.vtx1);
      return;
    }
    const POINT3_t centre = Vec3FramePointToWorld(frame, arc.centre);
    if (!(std::fabs(arc.radius - MathDistance(Vec3Midpoint(p0, p2), centre)) <= tol_)) return;
    POINT3_t middle{};
    if (CvArcPointAtParameter(1, &p0, &p1, &p2, 0.5, &middle, nullptr) < 0) {
      Mark(seg.vtx1);
      return;
    }
    POINT3_t foot{};
    double t = 0.0, distance = 0.0;
    CvClosestPointOnSegment3D(&middle, &p0, &p2, &foot, &t, &distance);
    if (distance <= tol_) Mark(seg.vtx1);
  }

  double tol_;
  void* userData_;
  TraceSimplifyTest test_;
  TRACE_t* trace_;
  RINGNODE_t* first_;
  bool bounded_ = false;             // the bounds below hold for the run before the candidate
  int32_t quickFailures_ = 0;        // candidates the quick test failed,
  int32_t quickMisses_ = 0;          // and those it left to the measurement
  double runBound_ = 0.0;            // how far at most the run lies from its chord
  std::vector<Block> blocks_;        // the removed run, in order, up to unblocked_
  RINGNODE_t* unblocked_ = nullptr;  // the first removed vertex in no block; null: none
  double scale_ = 0.0;               // the largest coordinate of the vertices reached, for rounding
};

// ---- Resampling ----

// The length a step counts: 3D, or across the direction when one is given.
double StepLength(const POINT3_t& step, const POINT3_t* direction) {
  const double length = MathLength(step);
  if (direction == nullptr) return length;
  if (!(length > EPS_ZERO)) return 0.0;
  if (std::fabs(step.z) / length < kSteepStep || std::fabs(direction->z) < kSteepDirection) {
    return MathLength(MathSub(step, MathScale(*direction, MathDot(*direction, step))));
  }
  return 0.0;
}

// Walks a polyline by equal spacing, one vertex per call.
class EvenWalk {
 public:
  EvenWalk(const TRACE_t* trace, double spacing, const POINT3_t* direction)
      : first_(trace->first),
        target_(Next(trace->first)),
        at_(At(trace->first)),
        spacing_(spacing),
        direction_(direction) {}

  // The next vertex at the spacing from the last one (a copy of the record
  // that starts its segment); false past the last vertex.
  bool Step(TRACEVERTEX_t* vertex) {
    double walked = 0.0;
    while (target_ != first_) {
      const RINGNODE_t* segmentStart = BsListPrev(target_);
      const POINT3_t step = MathSub(At(target_), at_);
      if (MathLength(step) <= EPS_ZERO) {
        target_ = Next(target_);
        continue;
      }
      const double length = StepLength(step, direction_);
      const double reached = walked + length;
      if (reached > spacing_ + EPS_LENGTH_POINT) {
        at_ = Vec3AddScaled(at_, (spacing_ - walked) / length, step);
      } else if (std::fabs(reached - spacing_) <= EPS_LENGTH_POINT) {
        at_ = At(target_);
        target_ = Next(target_);
      } else {
        walked = reached;
        at_ = At(target_);
        target_ = Next(target_);
        continue;
      }
      *vertex = *TraceNodeVertex(segmentStart);
      TraceVertexSetPoint(vertex, at_);
      return true;
    }
    return false;
  }

 private:
  const RINGNODE_t* first_;
  const RINGNODE_t* target_;
  POINT3_t at_;
  double spacing_;
  const POINT3_t* direction_;
};

// The number of interior vertices and their spacing for a total length.
int32_t PlanSamples(double total, const double* step, const int32_t* count, int32_t* interior, double* spacing) {
  *interior = 0;
  *spacing = 0.0;
  if (step != nullptr) {
    if (total < *step) return 0;
    const double quotient = std::trunc(total / *step);
    if (!(quotient <= static_cast<double>(INT32_MAX - 1))) ERR_RETURN(ERR_BAD_ARGUMENT);
    *interior = static_cast<int32_t>(quotient);
    *spacing = total / (quotient + 1.0);
  } else if (count != nullptr && *count > 1) {
    *interior = *count - 1;
    *spacing = total / *count;
  }
  return 0;
}

int32_t BuildResampled(const TRACE_t* polyline, const double* step, const int32_t* count, const POINT3_t* direction,
                       TRACE_t** out) {
  double total = 0.0;
  if (direction != nullptr) {
    ERR_PASS(TraceLengthAcross(polyline, direction, &total));
  } else {
    ERR_PASS(TraceLength(polyline, &total));
  }
  int32_t interior = 0;
  double spacing = 0.0;
  ERR_PASS(PlanSamples(total, step, count, &interior, &spacing));
  TRACE_t* made = nullptr;
  ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &made));
  int32_t status = RingAppend(made, TraceNodeVertex(polyline->first));
  EvenWalk walk(polyline, spacing, direction);
  TRACEVERTEX_t vertex{};
  for (int32_t i = 0; i < interior && status >= 0 && walk.Step(&vertex); ++i) status = RingAppend(made, &vertex);
  if (status >= 0) status = RingAppend(made, TraceNodeVertex(BsListPrev(polyline->first)));
  if (status < 0) {
    RingFree(&made);
    ERR_RETURN(status);
  }
  *out = made;
  return 0;
}

int32_t Resample(const TRACE_t* trace, const double* step, const int32_t* count, const POINT3_t* direction,
                 TRACE_t** out) {
  if (trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (count != nullptr && *count < 0) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (step != nullptr && !(*step > EPS_ZERO)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (trace->first == nullptr) ERR_RETURN(ERR_MISSING_RECORD);
  double chord = 0.0;
  ERR_PASS(MathGetTolerance(TOL_CHORD, &chord));
  TRACE_t* polyline = nullptr;
  if (TraceHasArcs(trace)) ERR_PASS(TraceToPolyline(chord, trace, &polyline));
  TRACE_t* made = nullptr;
  const int32_t status = BuildResampled(polyline != nullptr ? polyline : trace, step, count, direction, &made);
  RingFree(&polyline);
  ERR_PASS(status);
  *out = made;
  return 0;
}

bool SameTraces(const TRACE_t* a, const TRACE_t* b, double tol) {
  int32_t same = 0;
  return a != nullptr && b != nullptr && TraceSameVertices(a, b, tol, &same) >= 0 && same != 0;
}

// The node whose trace gives the largest measure above 0 (the first of equal
// ones); null when there is none.
template <class Measure>
TRACELISTNODE_t* LargestNode(TRACELISTNODE_t* list, Measure measure) {
  TRACELISTNODE_t* best = nullptr;
  double bestValue = 0.0;
  TraceListForEach(list, [&](TRACELISTNODE_t* node) {
    double value = 0.0;
    if (!measure(node->trace, &value)) return;
    if (best == nullptr ? value >= bestValue : value > bestValue) {
      best = node;
      bestValue = value;
    }
  });
  return best;
}

int32_t TakeLargest(TRACELISTNODE_t* best, TRACELISTNODE_t** list, TRACE_t** trace) {
  if (best == nullptr) ERR_RETURN(ERR_FAILED);
  *trace = best->trace;
  best->trace = nullptr;
  TraceListFree(list);
  return 0;
}

}  // namespace

// ---- Simplifying -----------------------------------------------------------

int32_t TraceSimplify(double tol, void* userData, TraceSimplifyTest test, TRACE_t* trace) {
  if (trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (FewerThanThreeVertices(trace)) return 0;
  Simplifier simplifier(tol, userData, test, trace);
  simplifier.Walk();
  simplifier.RemoveMarked();
  return 0;
}

int32_t TraceListSimplify(double tol, void* userData, TraceSimplifyTest test, TRACELISTNODE_t** list) {
  if (list == nullptr) return 0;
  TRACELISTNODE_t* done = nullptr;
  while (*list != nullptr) {
    TRACELISTNODE_t* node = nullptr;
    BsListPopFirst(list, &node);
    const int32_t status = TraceSimplify(tol, userData, test, node->trace);
    if (status < 0) {
      RestoreList(done, node, list);
      ERR_RETURN(status);
    }
    if (HasVertices(node->trace)) {
      BsListAppend(node, &done);
    } else {
      FreeNode(node);
    }
  }
  *list = done;
  return 0;
}

int32_t TraceListRemoveZeroSegments(TRACELISTNODE_t** list) {
  if (list == nullptr) return 0;
  TRACELISTNODE_t* done = nullptr;
  while (*list != nullptr) {
    TRACELISTNODE_t* node = nullptr;
    BsListPopFirst(list, &node);
    const int32_t status = TraceRemoveZeroSegments(&node->trace);
    if (status < 0) {
      RestoreList(done, node, list);
      ERR_RETURN(status);
    }
    if (node->trace != nullptr) {
      BsListAppend(node, &done);
    } else {
      FreeNode(node);
    }
  }
  *list = done;
  return 0;
}

// ---- Resampling and sameness -------------------------------------------------

int32_t TraceResample(const TRACE_t* trace, const double* step, const int32_t* count, TRACE_t** out) {
  ERR_PASS(Resample(trace, step, count, nullptr, out));
  return 0;
}

int32_t TraceResampleProjected(const TRACE_t* trace, const double* step, const int32_t* count,
                               const POINT3_t* direction, TRACE_t** out) {
  if (trace != nullptr && direction == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(Resample(trace, step, count, direction, out));
  return 0;
}

int32_t TraceSameVertices(const TRACE_t* a, const TRACE_t* b, double tol, int32_t* same) {
  if (a == nullptr || b == nullptr || same == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *same = 0;
  const int32_t count = RingCount(a);
  if (count != RingCount(b)) return 0;
  if (count == 0) {
    *same = 1;
    return 0;
  }
  auto match = [tol](const RINGNODE_t* p, const RINGNODE_t* q) {
    const POINT3_t u = At(p), v = At(q);
    return MathPointsEqualTol(&u, &v, tol) != 0;
  };
  const RINGNODE_t* nodeB = b->first;
  bool forward = true;
  if (!match(a->first, nodeB)) {
    nodeB = BsListPrev(b->first);
    if (!match(a->first, nodeB)) return 0;
    forward = false;
  }
  const RINGNODE_t* nodeA = a->first;
  for (int32_t i = 0; i < count; ++i) {
    if (!match(nodeA, nodeB)) return 0;
    nodeA = Next(nodeA);
    nodeB = forward ? Next(nodeB) : BsListPrev(nodeB);
  }
  *same = 1;
  return 0;
}

int32_t TraceIsShorterThan(const TRACE_t* trace, double minLength) {
  double length = 0.0;
  if (RingCount(trace) < 2 || !LengthOf(trace, &length)) return 1;
  return length < minLength ? 1 : 0;
}

// ---- List filters ------------------------------------------------------------

int32_t TraceListRemoveTiny(double minLength, double minArea, TRACELISTNODE_t** list) {
  FilterList(list, [&](const TRACE_t* trace) {
    if (TraceIsClosedXY(trace)) return ClosedIsLargeEnough(trace, minLength, minArea);
    double length = 0.0;
    return LengthOf(trace, &length) && length > minLength;
  });
  return 0;
}

int32_t TraceListRemoveTinyClosed(double minLength, double minArea, TRACELISTNODE_t** list) {
  FilterList(list, [&](const TRACE_t* trace) {
    return !TraceIsClosedXY(trace) || ClosedIsLargeEnough(trace, minLength, minArea);
  });
  return 0;
}

int32_t TraceListRemoveSmall(double minLength, double minArea, TRACELISTNODE_t** list) {
  FilterList(list, [&](const TRACE_t* trace) {
    double measure = 0.0;
    if (TraceIsClosedXY(trace)) return AreaOf(trace, &measure) && measure > minArea;
    return LengthOf(trace, &measure) && measure > minLength;
  });
  return 0;
}

int32_t TraceListRemoveSmallProjected(double minLength, double minArea, TRACELISTNODE_t** list) {
  FilterList(list, [&](const TRACE_t* trace) {
    if (!TraceIsClosedXY(trace)) {
      double length = 0.0;
      return LengthOf(trace, &length) && length > minLength;
    }
    static constexpr int32_t kPlanes[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    double largest = 0.0;
    for (const auto& plane : kPlanes) {
      double area = 0.0;
      if (TraceAreaInPlane(trace, plane[0], plane[1], &area) < 0) return false;
      largest = std::max(largest, area);
    }
    return largest > minArea;
  });
  return 0;
}

int32_t TraceListKeepAreaRange(double minArea, const double* maxArea, TRACELISTNODE_t** list) {
  FilterList(list, [&](const TRACE_t* trace) {
    double area = 0.0;
    return AreaOf(trace, &area) && area > minArea && (maxArea == nullptr || area <= *maxArea);
  });
  return 0;
}

int32_t TraceListKeepAreaBetween(double minArea, double maxArea, TRACELISTNODE_t** list) {
  int32_t firstFailure = 0;
  FilterList(list, [&](const TRACE_t* trace) {
    if (!TraceIsClosedXY(trace)) return true;
    double area = 0.0;
    const int32_t status = TraceArea(trace, &area);
    if (status < 0) {
      if (firstFailure == 0) firstFailure = status;
      return true;
    }
    return area > minArea && !(maxArea != 0.0 && area > maxArea);
  });
  if (firstFailure < 0) ERR_RETURN(firstFailure);
  return 0;
}

int32_t TraceListKeepLengthRange(double minLength, double maxLength, TRACELISTNODE_t** list) {
  FilterList(list, [&](const TRACE_t* trace) {
    double length = 0.0;
    return LengthOf(trace, &length) && length > minLength && (maxLength == 0.0 || length <= maxLength);
  });
  return 0;
}

int32_t TraceListRemoveShort(double maxLength, TRACELISTNODE_t** list) {
  int32_t firstFailure = 0;
  FilterList(list, [&](const TRACE_t* trace) {
    double length = 0.0;
    const int32_t status = TraceLength(trace, &length);
    if (status < 0) {
      if (firstFailure == 0) firstFailure = status;
      return false;
    }
    return length > maxLength;
  });
  if (firstFailure < 0) ERR_RETURN(firstFailure);
  return 0;
}

int32_t TraceListRemoveShorterThan(TRACELISTNODE_t** list, double minLength) {
  FilterList(list, [&](const TRACE_t* trace) { return TraceIsShorterThan(trace, minLength) == 0; });
  return 0;
}

int32_t TraceListRemoveDegenerate(TRACELISTNODE_t** list) {
  FilterList(list, [](const TRACE_t* trace) { return TraceIsDegenerate(trace) == 0; });
  return 0;
}

int32_t TraceListRemoveOpen(TRACELISTNODE_t** list) {
  FilterList(list, [](const TRACE_t* trace) { return TraceIsClosedXY(trace) != 0; });
  return 0;
}

void TraceListRemoveStrayPoints(TRACELISTNODE_t** list) {
  if (list == nullptr) return;
  for (int32_t i = TraceListCount(*list); i > 0; --i) {
    TRACELISTNODE_t* node = nullptr;
    BsListPopFirst(list, &node);
    bool stray = false;
    if (HasVertices(node->trace) && TraceIsDegenerate(node->trace)) {
      const POINT3_t start = At(node->trace->first);
      TraceListForEach(*list, [&](TRACELISTNODE_t* other) {
        double distance = 0.0;
        TraceClosestPointXY(&start, other->trace, nullptr, &distance, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (distance < EPS_LENGTH_POINT) stray = true;
      });
    }
    if (stray) {
      FreeNode(node);
    } else {
      BsListAppend(node, list);
    }
  }
}

int32_t TraceListRemoveDuplicates(TRACELISTNODE_t** list, double tol) {
  if (list == nullptr || *list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACELISTNODE_t* node = *list;
  do {
    // Only later nodes go, so the head and node itself stay.
    for (TRACELISTNODE_t* later = BsListNext(node); later != *list;) {
      TRACELISTNODE_t* following = BsListNext(later);
      if (SameTraces(node->trace, later->trace, tol)) {
        BsListRemove(later, list);
        FreeNode(later);
      }
      later = following;
    }
    node = BsListNext(node);
  } while (node != *list);
  return 0;
}

// ---- Taking traces out of a list -------------------------------------------

int32_t TraceListTakeLargest(TRACELISTNODE_t** list, TRACE_t** trace) {
  if (list == nullptr) return 0;
  if (trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACELISTNODE_t* best = LargestNode(*list, AreaOf);
  ERR_PASS(TakeLargest(best, list, trace));
  return 0;
}

int32_t TraceListTakeLargestBox(TRACELISTNODE_t** list, TRACE_t** trace) {
  if (list == nullptr) return 0;
  if (trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACELISTNODE_t* best = LargestNode(*list, [](const TRACE_t* candidate, double* product) {
    if (!HasVertices(candidate)) return false;
    BOX_t box{};
    TraceGetBoxInFrame(nullptr, candidate, &box);
    *product = (box.maxX - box.minX) * (box.maxY - box.minY);
    // Products start from 0: only a box of some area can be the largest.
    return box.maxX >= box.minX && box.maxY >= box.minY && *product > 0.0;
  });
  ERR_PASS(TakeLargest(best, list, trace));
  return 0;
}

int32_t TraceListTakeZeroLength(TRACELISTNODE_t** list, TRACELISTNODE_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  MoveMatching(list, out, [](const TRACE_t* trace) {
    double length = 0.0;
    return LengthOf(trace, &length) && length <= EPS_ZERO;
  });
  return 0;
}

int32_t TraceListTakeClosed(TRACELISTNODE_t** list, TRACELISTNODE_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  MoveMatching(list, out, [](const TRACE_t* trace) {
    double length = 0.0;
    return LengthOf(trace, &length) && length > EPS_ZERO && TraceIsClosed(trace);
  });
  return 0;
}
