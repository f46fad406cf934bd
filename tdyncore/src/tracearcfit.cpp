#include "tracearcfit.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "alloc.h"
#include "box.h"
#include "cvarc.h"
#include "error.h"
#include "frame.h"
#include "pln.h"
#include "tolerance.h"
#include "tracecut.h"
#include "tracemeasure.h"
#include "tracepolyline.h"
#include "vec3.h"

namespace {

// Candidates of one run must agree on their plane and turning sense this well.
constexpr double kPlanarity = 5e-7;
// The box fraction that caps the tolerance: a fit never deviates by more
// than a hundredth of the trace's smaller XY extent.
constexpr double kBoxFraction = 0.01;
constexpr double kMinSeamArcFactor = 2.0;
constexpr double kProjectedMinArc = 1e-14;

POINT3_t At(const RINGNODE_t* node) { return TraceVertexPoint(TraceNodeVertex(node)); }
RINGNODE_t* Next(const RINGNODE_t* node) { return BsListNext(node); }
RINGNODE_t* Prev(const RINGNODE_t* node) { return BsListPrev(node); }
bool IsArcVertex(const RINGNODE_t* node) { return (TraceNodeVertex(node)->flags & TRACEVTX_ARC_INTERIOR) != 0; }

int32_t CountFromTo(const RINGNODE_t* from, const RINGNODE_t* to) {
  int32_t count = 1;
  for (const RINGNODE_t* node = from; node != to; node = Next(node)) ++count;
  return count;
}

RINGNODE_t* NodeAt(RINGNODE_t* from, int32_t index) {
  for (int32_t i = 0; i < index; ++i) from = Next(from);
  return from;
}

// An existing arc or circle bounds every run: only line segments are fitted.
bool RunIsPlain(const RINGNODE_t* r, const RINGNODE_t* t) {
  for (const RINGNODE_t* node = r;; node = Next(node)) {
    if (IsArcVertex(node)) return false;
    if (node == t) return true;
  }
}

double EffectiveTolerance(double tol, const TRACE_t* trace) {
  BOX_t box{};
  BoxInitEmpty(&box);
  // A polyline's box is that of its vertices; only arcs need the tessellated
  // box (which leaves it empty when it cannot be had: nothing fits then).
  if (TraceHasArcs(trace)) {
    TraceGetBoxInFrame(nullptr, trace, &box);
  } else {
    TraceForEachVertex(trace, [&](const TRACEVERTEX_t& vertex) {
      const POINT3_t point = TraceVertexPoint(&vertex);
      BoxAddPoint(&point, &box);
    });
  }
  const double side = std::min(box.maxX - box.minX, box.maxY - box.minY);
  return std::min(tol, kBoxFraction * side);
}

// Moves the nodes strictly between from and to to the trace's spare nodes.
void ReleaseBetween(TRACE_t* trace, RINGNODE_t* from, RINGNODE_t* to) {
  while (Next(from) != to) RingRecycleNode(Next(from), trace);
}

TRACEVERTEX_t ArcInteriorVertex(const POINT3_t& position) {
  TRACEVERTEX_t vertex{};
  vertex.flags = TRACEVTX_ARC_INTERIOR;
  TraceVertexSetPoint(&vertex, position);
  return vertex;
}

struct Candidate {
  POINT3_t centre{};
  POINT3_t normal{};  // zero: no accepted candidate
  double radius = 0.0;
};

// Checks 1 to 3 of TraceArcFitAccept: plane and sense, a centre away from
// both ends, no turn back at t.
bool AcceptsShape(RINGNODE_t* r, RINGNODE_t* t, const POINT3_t& centre, const POINT3_t& normal,
                  const POINT3_t& previousNormal) {
  if (!MathPointIsZero(&previousNormal) && !MathVectorsEqualTol(&normal, &previousNormal, EPS_DOT_SAME_DIRECTION)) {
    return false;
  }
  const POINT3_t toStart = MathSub(At(r), centre), toEnd = MathSub(At(t), centre);
  double angle = 0.0;
  if (MathAngleBetweenVectors(&toStart, &toEnd, &normal, &angle) < 0) return false;
  const RINGNODE_t* before = Prev(t);
  const POINT3_t lastStep = MathSub(At(t), At(before)), stepBefore = MathSub(At(before), At(Prev(before)));
  return MathDot(lastStep, stepBefore) >= 0.0;
}

// Measures of a growing run taken against one accepted candidate, the
// reference. The run checks of a later candidate of the same run (every
// point on its circle, the pushed-out length) move by at most bounds given by
// the candidates' difference, so when the reference's measures hold with that
// much room the later candidate passes them too, and only the few points
// close to the circle's limits are tested again: the walk costs about linear
// time instead of quadratic in the run's length, with the same decisions.
// Without enough room the run is checked in full and the candidate becomes
// the reference.
class RunBounds {
 public:
  explicit RunBounds(double tolE) : tolE_(tolE) {}

  void Drop() { valid_ = false; }

  // The run checks of TraceArcFitAccept (RunFits and CoversArc) for the run
  // r..t with middle vertex m, as decided by those functions.
  bool Fits(RINGNODE_t* r, RINGNODE_t* m, RINGNODE_t* t, const Candidate& c) {
    if (valid_ && Next(end_) == t && tight_.size() <= kTightShare * static_cast<size_t>(segments_) + kTightFew) {
      Extend(t);
      if (SurelyFits(r, m, t, c)) return true;
    }
    valid_ = false;
    if (!TraceArcFitRunFits(tolE_, r, t, &c.centre, &c.normal, c.radius)) return false;
    if (!TraceArcFitCoversArc(tolE_, r, m, t, &c.centre)) return false;
    Rebuild(r, t, c);
    return true;
  }

 private:
  // A fitted point farther than this from the reference circle is tested
  // again with every later candidate; the others are bounded as a group.
  double TightFrom() const { return tolE_; }

  void AddFitted(const POINT3_t& point) {
    const POINT3_t offset = MathSub(point, ref_.centre);
    const double distance = MathLength(offset);
    AddDistance(distance);
    const double radial = std::fabs(ref_.radius - distance);
    const POINT3_t direction = MathScale(offset, 1.0 / distance);
    spread_ = std::max(spread_, MathDistance(direction, startDirection_));
    drop_ = std::max(drop_, std::fabs(MathDot(startDirection_, startDirection_) - MathDot(direction, startDirection_)));
    if (radial > TightFrom()) {
      tight_.push_back(point);
    } else {
      maxRadial_ = std::max(maxRadial_, radial);
    }
    maxDot_ = std::max(maxDot_, std::fabs(MathDot(offset, ref_.normal)));
  }
  void AddDistance(double distance) {
    minDist_ = std::min(minDist_, distance);
    maxDist_ = std::max(maxDist_, distance);
    scale_ = std::max(scale_, distance);
  }
  POINT3_t Direction(const POINT3_t& point) const {
    const POINT3_t offset = MathSub(point, ref_.centre);
    const double length = MathLength(offset);
    return length > EPS_ZERO ? MathScale(offset, 1.0 / length) : offset;
  }
  void AddScale(const POINT3_t& p) {
    scale_ = std::max({scale_, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
  }

  // Takes in the segment from end_ to t.
  void Extend(RINGNODE_t* t) {
    const POINT3_t from = At(end_), to = At(t);
    maxVertexDist_ = std::max(maxVertexDist_, MathDistance(from, ref_.centre));
    AddDistance(MathDistance(to, ref_.centre));
    AddScale(to);
    AddFitted(to);
    AddFitted(Vec3Midpoint(from, to));
    const double step = MathDistance(from, to);
    runLength_ += step;
    maxStep_ = std::max(maxStep_, step);
    const POINT3_t direction = Direction(to);
    turning_ += MathDistance(direction, lastDirection_);
    pushedLength_ += MathDistance(Vec3AddScaled(from, pushBy_, lastDirection_), Vec3AddScaled(to, pushBy_, direction));
    lastDirection_ = direction;
    ++segments_;
    end_ = t;
  }

  void Rebuild(RINGNODE_t* r, RINGNODE_t* t, const Candidate& c) {
    ref_ = c;
    scale_ = std::max(1.0, c.radius);
    AddScale(c.centre);
    maxRadial_ = maxDot_ = maxDist_ = maxVertexDist_ = 0.0;
    runLength_ = maxStep_ = turning_ = spread_ = drop_ = 0.0;
    minDist_ = HUGE_VAL;
    tight_.clear();
    for (const RINGNODE_t* node = r; node != t; node = Next(node)) {
      maxVertexDist_ = std::max(maxVertexDist_, MathDistance(At(node), c.centre));
    }
    pushBy_ = maxVertexDist_;
    const POINT3_t start = At(r);
    AddScale(start);
    AddDistance(MathDistance(start, c.centre));
    lastDirection_ = Direction(start);
    startDirection_ = lastDirection_;
    pushedLength_ = 0.0;
    segments_ = 0;
    end_ = r;
    valid_ = true;
    for (RINGNODE_t* node = Next(r);; node = Next(node)) {
      Extend(node);
      if (node == t) break;
    }
  }

  // Whether candidate c passes the run checks for r..t for certain, judged
  // from the reference's measures (already taken up to t) with room for the
  // rounding of both evaluations.
  bool SurelyFits(RINGNODE_t* r, RINGNODE_t* m, RINGNODE_t* t, const Candidate& c) const {
    const double rounding = kRoundingRoom * (scale_ + std::max({std::fabs(c.centre.x), std::fabs(c.centre.y),
                                                                std::fabs(c.centre.z), c.radius}));
    // A point's distance from the centre moves by at most the centre's shift.
    const POINT3_t moved = MathSub(ref_.centre, c.centre);
    const double shift = MathLength(moved) + rounding;
    const double turn = MathDistance(c.normal, ref_.normal);
    if (!(minDist_ - shift > kDistanceRoom + rounding)) return false;
    // Every point on the circle: distance from it and from its plane; the
    // points near the limit are tested as such.
    // With a = X - Cr and m = Cr - C: |X - C| - |a| lies between a^.m and
    // a^.m + |m|^2 / (2|a|); a^.m = s.m + (a^ - s).m with s the direction of
    // the run's start, through which both circles pass, so that the centre
    // moves mostly along s. Splitting m = (s.m) s + m', the distance from the
    // new circle differs from that from the reference by at most
    // |dR - s.m| + |s.m| x drop + spread x |m'| + shift^2 / (2 d).
    const double alongStart = MathDot(startDirection_, moved);
    const double across = MathLength(Vec3AddScaled(moved, -alongStart, startDirection_)) + rounding;
    const double moveBy = std::fabs((c.radius - ref_.radius) - alongStart) +
                          std::fabs(alongStart) * (drop_ + kDirectionRoom) + spread_ * across +
                          shift * shift / (2.0 * (minDist_ - shift)) + rounding;
    if (!(maxRadial_ + moveBy + rounding <= 2.0 * tolE_)) return false;
    // (X - C).N = (X - Cr).Nr + (X - Cr).(N - Nr) + m.N
    const double offPlane = maxDot_ + std::fabs(MathDot(moved, c.normal)) + maxDist_ * turn + 2.0 * rounding;
    if (!(offPlane <= tolE_ * c.radius * (1.0 - kRelativeRoom))) return false;
    for (const POINT3_t& point : tight_) {
      if (!TraceArcFitPointFits(tolE_, &point, &c.centre, &c.normal, c.radius)) return false;
    }
    return SurelyCovers(r, m, t, c, shift, rounding);
  }

  // The pushed-out length. Each segment of the pushed run is the segment
  // plus D times the change of the unit direction from the centre along it.
  // Moving the centre by `shift` changes that change by at most
  // kDirectionBend x shift x length / d^2 (d: the least distance from a
  // centre between the two to a point of the segment), and the push D by at
  // most shift more than the reference's own push differs from it.
  bool SurelyCovers(RINGNODE_t* r, RINGNODE_t* m, RINGNODE_t* t, const Candidate& c, double shift,
                    double rounding) const {
    const POINT3_t start = At(r), interior = At(m), end = At(t);
    double arcLength = 0.0;
    CvArcLengthThreePoints(1, &start, &interior, &end, &arcLength);
    if (arcLength < EPS_ZERO) return false;
    if (!(maxVertexDist_ - shift > kDistanceRoom + rounding)) return false;
    const double near = minDist_ - shift - 0.5 * maxStep_;
    if (!(near > 0.5 * minDist_)) return false;
    const double bend = kDirectionBend * shift * runLength_ / (near * near);
    const double pushChange = std::fabs(maxVertexDist_ - pushBy_) + shift;
    const double change = pushChange * (turning_ + bend) + pushBy_ * bend;
    const double least = pushedLength_ - change - 2.0 * segments_ * rounding;
    return least >= arcLength + tolE_ + rounding * (1.0 + kRelativeRoom * arcLength);
  }

  // Room for rounding relative to the coordinates' size, far above what the
  // few operations per measure can lose.
  static constexpr double kRoundingRoom = 1e-10;
  static constexpr double kRelativeRoom = 1e-9;
  static constexpr double kDistanceRoom = 1e-12;
  static constexpr double kDirectionRoom = 1e-12;
  // A bound of how fast the unit direction's derivative changes: 6 / d^2.
  static constexpr double kDirectionBend = 6.0;
  // Past this many points near the limit the run is checked in full again.
  static constexpr size_t kTightShare = 1;
  static constexpr size_t kTightFew = 16;

  double tolE_;
  bool valid_ = false;
  Candidate ref_;
  const RINGNODE_t* end_ = nullptr;  // the run's last vertex measured
  double scale_ = 1.0;               // largest coordinate or distance seen
  double maxRadial_ = 0.0;           // largest |R - |X - C|| of the other fitted points
  double maxDot_ = 0.0;              // largest |(X - C) . N| of the fitted points
  double minDist_ = HUGE_VAL;        // smallest |X - C| of vertices and fitted points
  double maxDist_ = 0.0;             // largest |X - C| of vertices and fitted points
  double maxVertexDist_ = 0.0;       // largest |P - C| of the vertices before the last
  double pushBy_ = 0.0;              // the push of the reference's own check
  double pushedLength_ = 0.0;        // pushed-out length by pushBy_ up to end_
  double runLength_ = 0.0;           // the run's own length up to end_
  double maxStep_ = 0.0;             // its longest segment
  double turning_ = 0.0;             // sum of the changes of the unit direction
  POINT3_t lastDirection_{};
  POINT3_t startDirection_{};        // unit direction from the centre to the run's start
  double spread_ = 0.0;              // largest distance of a fitted point's direction from it
  double drop_ = 0.0;                // largest s.s - a^.s of a fitted point's direction a^
  int32_t segments_ = 0;
  std::vector<POINT3_t> tight_;      // fitted points near the circle's limits
};

// One walk of TraceArcFitTrace.
class RunFitter {
 public:
  RunFitter(TRACE_t* trace, double tolE, double minArcLength)
      : trace_(trace), last_(Prev(trace->first)), minArcLength_(minArcLength), bounds_(tolE) {}

  int32_t Fit() {
    RINGNODE_t* r = trace_->first;
    bool more = true;
    while (more) ERR_PASS(GrowRun(&r, &more));
    return 0;
  }

 private:
  // Grows one run from *r; *more is false when the walk ends, else *r is the
  // start of the next run.
  int32_t GrowRun(RINGNODE_t** r, bool* more) {
    *more = false;
    RINGNODE_t* start = *r;
    if (start == last_ || Next(start) == last_ || Next(Next(start)) == last_) return 0;
    RINGNODE_t* middle = Next(start);
    RINGNODE_t* t = Next(middle);
    Candidate accepted;
    bounds_.Drop();
    for (int32_t steps = 3;; ++steps) {
      t = Next(t);
      if (steps % 2 == 0) middle = Next(middle);
      Candidate candidate;
      const bool plain = steps == 3 ? RunIsPlain(start, t) : !IsArcVertex(t);
      bool failed = !plain;
      if (plain) {
        const POINT3_t at = At(t), from = At(start);
        const POINT3_t mid = At(middle);
        const int32_t status =
            TraceArcFitCandidate(&from, &mid, &at, &candidate.centre, &candidate.normal, &candidate.radius);
        if (MathPointsEqualTol(&at, &from, EPS_ZERO)) {
          // Back at its start: the run closes a circle and the walk ends.
          if (!MathPointIsZero(&accepted.normal)) return Commit(start, t, accepted);
          failed = true;
        } else if (status == ERR_COLLINEAR) {
          // t lies off the accepted circle, in line with the run's start and
          // middle: the run ends before it, as at any vertex that does not fit.
          failed = true;
        } else if (status < 0 || !AcceptsShape(start, t, candidate.centre, candidate.normal, accepted.normal) ||
                   !bounds_.Fits(start, middle, t, candidate)) {
          failed = true;
        } else if (t == last_) {
          return Commit(start, t, candidate);
        }
      }
      if (!failed) {
        accepted = candidate;
        continue;
      }
      if (steps == 3) {
        *r = Next(start);
      } else {
        RINGNODE_t* runEnd = Prev(t);
        ERR_PASS(Commit(start, runEnd, accepted));
        *r = runEnd;
      }
      *more = t != last_;
      return 0;
    }
  }

  int32_t Commit(RINGNODE_t* r, RINGNODE_t* t, const Candidate& candidate) {
    if (TraceArcFitIsTooShort(minArcLength_, r, t, &candidate.centre, &candidate.normal, candidate.radius)) {
      return 0;
    }
    ERR_PASS(TraceArcFitReplaceRun(trace_, r, t));
    return 0;
  }

  TRACE_t* trace_;
  RINGNODE_t* last_;
  double minArcLength_;
  RunBounds bounds_;
};

void ProjectVertices(TRACE_t* trace, const POINT3_t& planePoint, const POINT3_t& unitNormal) {
  TraceForEachVertex(trace, [&](TRACEVERTEX_t& vertex) {
    const POINT3_t point = TraceVertexPoint(&vertex);
    POINT3_t foot{};
    double distance = 0.0;
    PlnProjectPoint(&planePoint, &unitNormal, &point, &distance, &foot);
    TraceVertexSetPoint(&vertex, foot);
  });
}

// Whether the trace lies parallel to the plane: planar (or with too few
// vertices to say otherwise) with its normal along the plane's.
int32_t IsParallelToPlane(const TRACE_t* trace, const POINT3_t& unitNormal, bool* parallel) {
  *parallel = true;
  POINT3_t traceNormal = unitNormal;
  if (RingCount(trace) >= 3) {
    int32_t planar = 0;
    POINT3_t found{};
    const int32_t status = TraceIsPlanar(kPlanarity, trace, &planar, &found);
    if (status != ERR_COLLINEAR) {
      ERR_PASS(status);
      if (!planar) {
        *parallel = false;
        return 0;
      }
      traceNormal = found;
    }
  }
  *parallel = MathEqualTol(std::fabs(MathDot(traceNormal, unitNormal)), 1.0, kPlanarity) != 0;
  return 0;
}

}  // namespace

int32_t TraceArcFitTrace(double tol, double minArcLength, TRACE_t* trace) {
  if (trace == nullptr || trace->first == nullptr || !(tol > 0.0)) return 0;
  if (TraceArcFitFindRun(trace, trace->first, nullptr, nullptr) < 4) return 0;
  RunFitter fitter(trace, EffectiveTolerance(tol, trace), minArcLength);
  ERR_PASS(fitter.Fit());
  return 0;
}

int32_t TraceArcFitTraceList(double tol, double minArcLength, TRACELISTNODE_t* list) {
  ERR_PASS(TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    ERR_PASS(TraceArcFitTrace(tol, minArcLength, node->trace));
    return 0;
  }));
  return 0;
}

int32_t TraceProjectToPlane(const TRACE_t* trace, const POINT3_t* planePoint, const POINT3_t* planeNormal, double tol,
                            TRACE_t** out) {
  if (trace == nullptr || out == nullptr || planePoint == nullptr || planeNormal == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  POINT3_t normal = *planeNormal;
  if (MathNormalize(&normal) < 0) ERR_RETURN(ERR_DEGENERATE);
  bool parallel = true;
  ERR_PASS(IsParallelToPlane(trace, normal, &parallel));
  TRACE_t* result = nullptr;
  if (parallel) {
    ERR_PASS(TraceCopy(trace, &result));
    const bool inPlane =
        trace->first == nullptr || MathEqual(MathDot(normal, *planePoint), MathDot(normal, At(trace->first)));
    if (!inPlane) ProjectVertices(result, *planePoint, normal);
  } else {
    ERR_PASS(TraceToPolyline(tol, trace, &result));
    ProjectVertices(result, *planePoint, normal);
    const int32_t status = TraceArcFitTrace(tol, kProjectedMinArc, result);
    if (status < 0) {
      RingFree(&result);
      ERR_RETURN(status);
    }
  }
  *out = result;
  return 0;
}

int32_t TraceListMergeSeamArcs(TRACELISTNODE_t** list, double tol) {
  if (list == nullptr || *list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACELISTNODE_t* first = *list;
  TRACELISTNODE_t* last = BsListPrev(first);
  if (first == last || !TraceIsSingleArc(first->trace) || !TraceIsSingleArc(last->trace)) return 0;
  TRACE_t* head = nullptr;
  TRACE_t* joined = nullptr;
  TRACELISTNODE_t* pieces = nullptr;
  int32_t status = TraceToPolyline(tol, first->trace, &head);
  if (status >= 0) status = TraceToPolyline(tol, last->trace, &joined);
  if (status >= 0) {
    // The first arc's first vertex repeats the last arc's last one.
    RingRecycleNode(head->first, head);
    status = RingAppendRing(&head, &joined);
  }
  if (status >= 0) status = TraceArcFitTrace(tol, kMinSeamArcFactor * tol, joined);
  if (status >= 0) status = TraceSplitAtArcs(joined, &pieces);
  RingFree(&head);
  RingFree(&joined);
  if (status < 0) {
    TraceListFree(&pieces);
    ERR_RETURN(status);
  }
  for (TRACELISTNODE_t* node : {first, last}) {
    BsListRemove(node, list);
    RingFree(&node->trace);
    AllocFree(node);
  }
  BsListConcat(pieces, list);
  return 0;
}

// ---- The steps of the fit ------------------------------------------------

int32_t TraceArcFitFindRun(const TRACE_t* trace, RINGNODE_t* start, RINGNODE_t** last, int32_t* count) {
  if (trace == nullptr || trace->first == nullptr || start == nullptr) return 0;
  RINGNODE_t* lastNode = Prev(trace->first);
  const int32_t found = CountFromTo(start, lastNode);
  if (last != nullptr) *last = lastNode;
  if (count != nullptr) *count = found;
  return found;
}

int32_t TraceArcFitCandidate(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, POINT3_t* centre,
                             POINT3_t* normal, double* radius) {
  if (centre == nullptr || normal == nullptr || radius == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  CVARC_t arc{};
  FRAME_t frame{};
  ERR_PASS(CvArcFromThreePoints3D(p0, p1, p2, &arc, &frame));
  *centre = Vec3FramePointToWorld(frame, arc.centre);
  *normal = frame.zAxis;
  *radius = arc.radius;
  return 0;
}

int32_t TraceArcFitAccept(double tolE, RINGNODE_t* r, RINGNODE_t* middle, RINGNODE_t* t, const POINT3_t* centre,
                          const POINT3_t* normal, const POINT3_t* previousNormal, double radius) {
  if (!AcceptsShape(r, t, *centre, *normal, *previousNormal)) return 0;
  if (!TraceArcFitRunFits(tolE, r, t, centre, normal, radius)) return 0;
  return TraceArcFitCoversArc(tolE, r, middle, t, centre);
}

int32_t TraceArcFitPointFits(double tolE, const POINT3_t* point, const POINT3_t* centre, const POINT3_t* normal,
                             double radius) {
  const POINT3_t offset = MathSub(*point, *centre);
  const double distance = MathLength(offset);
  if (MathEqual(distance, 0.0)) return 0;
  if (!(std::fabs(radius - distance) <= 2.0 * tolE)) return 0;
  return std::fabs(MathDot(offset, *normal) / radius) <= tolE ? 1 : 0;
}

int32_t TraceArcFitRunFits(double tolE, RINGNODE_t* r, RINGNODE_t* t, const POINT3_t* centre, const POINT3_t* normal,
                           double radius) {
  for (const RINGNODE_t* node = r; node != t; node = Next(node)) {
    const POINT3_t from = At(node), to = At(Next(node));
    const POINT3_t midpoint = Vec3Midpoint(from, to);
    if (!TraceArcFitPointFits(tolE, &to, centre, normal, radius)) return 0;
    if (!TraceArcFitPointFits(tolE, &midpoint, centre, normal, radius)) return 0;
  }
  return 1;
}

int32_t TraceArcFitCoversArc(double tolE, RINGNODE_t* r, RINGNODE_t* middle, RINGNODE_t* t, const POINT3_t* centre) {
  const POINT3_t start = At(r), interior = At(middle), end = At(t);
  double arcLength = 0.0;
  CvArcLengthThreePoints(1, &start, &interior, &end, &arcLength);
  if (arcLength < EPS_ZERO) return 0;
  double pushBy = 0.0;
  for (const RINGNODE_t* node = r; node != t; node = Next(node)) {
    pushBy = std::max(pushBy, MathDistance(At(node), *centre));
  }
  if (pushBy < EPS_ZERO) return 0;
  auto pushed = [&](const RINGNODE_t* node) {
    const POINT3_t offset = MathSub(At(node), *centre);
    const double length = MathLength(offset);
    const POINT3_t direction = length > EPS_ZERO ? MathScale(offset, 1.0 / length) : offset;
    return Vec3AddScaled(At(node), pushBy, direction);
  };
  double pushedLength = 0.0;
  POINT3_t previous = pushed(r);
  for (const RINGNODE_t* node = Next(r);; node = Next(node)) {
    const POINT3_t current = pushed(node);
    pushedLength += MathDistance(previous, current);
    previous = current;
    if (node == t) break;
  }
  return pushedLength >= arcLength + tolE ? 1 : 0;
}

int32_t TraceArcFitIsTooShort(double minArcLength, RINGNODE_t* r, RINGNODE_t* t, const POINT3_t* centre,
                              const POINT3_t* normal, double radius) {
  if (r == t) return 1;
  int32_t count = 1;
  for (const RINGNODE_t* node = r; node != t && count < 4; node = Next(node)) ++count;
  if (count < 4) return 1;
  const POINT3_t toStart = MathSub(At(r), *centre), toEnd = MathSub(At(t), *centre);
  double angle = 0.0;
  if (MathAngleBetweenVectors(&toStart, &toEnd, normal, &angle) < 0 || angle == 0.0) angle = MATH_TWO_PI;
  return minArcLength > angle * radius ? 1 : 0;
}

int32_t TraceArcFitReplaceRun(TRACE_t* trace, RINGNODE_t* r, RINGNODE_t* t) {
  if (trace == nullptr || r == nullptr || t == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  double chord = 0.0;
  ERR_PASS(MathGetTolerance(TOL_CHORD, &chord));
  const POINT3_t start = At(r), end = At(t);
  if (MathPointsEqualTol(&start, &end, chord)) {
    ERR_PASS(TraceArcFitReplaceRunByCircle(trace, r, t));
    return 0;
  }
  const int32_t count = CountFromTo(r, t);
  const TRACEVERTEX_t interior = ArcInteriorVertex(At(NodeAt(r, count - 1 - count / 2)));
  // Inserted before anything is removed, so a failure leaves the run whole.
  ERR_PASS(RingInsertAfter(r, trace, &interior));
  ReleaseBetween(trace, Next(r), t);
  return 0;
}

int32_t TraceArcFitReplaceRunByCircle(TRACE_t* trace, RINGNODE_t* r, RINGNODE_t* t) {
  if (trace == nullptr || r == nullptr || t == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const int32_t count = CountFromTo(r, t);
  const TRACEVERTEX_t first = ArcInteriorVertex(At(NodeAt(r, count - 1 - 2 * count / 3)));
  const TRACEVERTEX_t second = ArcInteriorVertex(At(NodeAt(r, count - 1 - count / 3)));
  ERR_PASS(RingInsertAfter(r, trace, &first));
  const int32_t status = RingInsertAfter(Next(r), trace, &second);
  if (status < 0) {
    RingRecycleNode(Next(r), trace);
    ERR_RETURN(status);
  }
  ReleaseBetween(trace, Next(Next(r)), t);
  return 0;
}
