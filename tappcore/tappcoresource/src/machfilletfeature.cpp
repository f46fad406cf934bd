/*
 * Holds fillet parts, whose rounded cross-section is given by three points, the feature that
 * stores them, and helpers that join traces end to end. A part works out its height, widths, Z
 * range and radius from points and edges on each call, so nothing needs refreshing after Merge has
 * moved them. Merge joins copies of the caps through FilletJoinAtPairing and FilletAppendTrace,
 * and touches the part only after the last step that can return an error. Part and feature records
 * each begin with their own version, and both readers take version 1 as well as the current one.
 */
#include "machfilletfeature.h"

#include <algorithm>
#include <cfloat>
#include <new>

#include "archive.h"
#include "cv.h"
#include "cvarc.h"
#include "error.h"
#include "mathutil.h"
#include "pln.h"
#include "ring.h"
#include "traceclosest.h"
#include "tracemeasure.h"

namespace {

// Copies of a and b joined at their nearest ends, which must lie within tol.
int32_t JoinCapCopies(const TRACE_t* a, const TRACE_t* b, double tol, TracePtr* joined) {
  int32_t pairing = -1;
  double distance = DBL_MAX;
  ERR_PASS(TraceNearestEnds(a, b, &pairing, &distance));
  // Written as a negated <= so that a distance that is not a number is refused too.
  if (!(distance <= tol)) ERR_RETURN(ERR_FAILED);
  TracePtr first;
  TracePtr second;
  // The join consumes its inputs and may reverse b in place, while Merge still needs the original
  // caps if a later step fails; hence the copies.
  ERR_PASS(TraceCopy(a, OwnedOut(first)));
  ERR_PASS(TraceCopy(b, OwnedOut(second)));
  // The join takes and clears raw pointers by address. Whatever it leaves behind goes back to the
  // owners before the status is looked at, so it is freed on a failure as well.
  TRACE_t* x = first.release();
  TRACE_t* y = second.release();
  TRACE_t* out = nullptr;
  const int32_t status = FilletJoinAtPairing(pairing, &x, &y, &out);
  first.reset(x);
  second.reset(y);
  joined->reset(out);
  ERR_PASS(status);
  return 0;
}

// The distance of the point from the trace.
double DistanceFrom(const TRACE_t* trace, const POINT3_t& point) {
  POINT3_t nearest{};
  double distance = 1e10;
  double t = 0.0;
  TRACEVERTEX_t* vtx0 = nullptr;
  TRACEVERTEX_t* vtx1 = nullptr;
  RINGNODE_t* node = nullptr;
  RINGNODE_t* next = nullptr;
  TraceClosestPoint(&point, trace, &nearest, &distance, &t, &vtx0, &vtx1, &node, &next);
  return distance;
}

// Shared by FilletEndIsNearer and FilletFarEnd, so that both judge from the same two distances.
int32_t EndDistances(const TRACE_t* a, const TRACE_t* p, POINT3_t* start, POINT3_t* end, double* fromStart,
                     double* fromEnd) {
  if (a == nullptr || p == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(TraceGetEnds(0, p, start, nullptr));
  ERR_PASS(TraceGetEnds(1, p, end, nullptr));
  *fromStart = DistanceFrom(a, *start);
  *fromEnd = DistanceFrom(a, *end);
  return 0;
}

}  // namespace

// ---- Module functions ----------------------------------------------------------------

int32_t FilletAppendTrace(TRACE_t** src, TRACE_t** dst) {
  if (dst == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (src == nullptr || *src == nullptr) return 0;
  // With no vertices in front there is no joint to share, so src goes over whole, its first vertex
  // included.
  if (*dst == nullptr) {
    *dst = *src;
    *src = nullptr;
    return 0;
  }
  // The joint vertex is dst's: src's copy of it goes.
  if ((*src)->first != nullptr) (void)RingReleaseNode((*src)->first, *src);  // a used node of the ring
  ERR_PASS(RingAppendRing(src, dst));
  return 0;
}

int32_t FilletJoinAtPairing(int32_t pairing, TRACE_t** a, TRACE_t** b, TRACE_t** out) {
  if (a == nullptr || *a == nullptr || b == nullptr || *b == nullptr || out == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  TRACE_t** head = a;
  TRACE_t** tail = b;
  // Each case makes the head end where the tail begins, because the append drops the tail's first
  // vertex as the shared joint. In pairing 2 both traces start at the joint: with a = P Q and b =
  // P R, b is reversed to R P and leads, which gives R P Q.
  switch (pairing) {
    case 0:
      break;
    case 1:
      RingReverse(*b);
      break;
    case 2:
      RingReverse(*b);
      head = b;
      tail = a;
      break;
    case 3:
      head = b;
      tail = a;
      break;
    default:
      *out = *a;
      *a = nullptr;
      return 0;
  }
  ERR_PASS(FilletAppendTrace(tail, head));
  *out = *head;
  *head = nullptr;
  return 0;
}

// A tie gives 1, and FilletFarEnd then gives the start, so the two answers fit together: at
// distances 4 and 4 the end is the near one and the start the far one.
int32_t FilletEndIsNearer(const TRACE_t* a, const TRACE_t* p, int32_t* flag) {
  if (flag == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t start{};
  POINT3_t end{};
  double fromStart = 0.0;
  double fromEnd = 0.0;
  ERR_PASS(EndDistances(a, p, &start, &end, &fromStart, &fromEnd));
  *flag = fromEnd <= fromStart ? 1 : 0;
  return 0;
}

int32_t FilletFarEnd(const TRACE_t* a, const TRACE_t* p, POINT3_t* point) {
  if (point == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t start{};
  POINT3_t end{};
  double fromStart = 0.0;
  double fromEnd = 0.0;
  ERR_PASS(EndDistances(a, p, &start, &end, &fromStart, &fromEnd));
  *point = fromEnd > fromStart ? end : start;
  return 0;
}

// ---- Parts ---------------------------------------------------------------------------

CMachFilletFeaturePart::CMachFilletFeaturePart() : arcStart{0, 0, 0}, arcMid{0, 0, 0}, arcEnd{0, 0, 0} {}

CMachFilletFeaturePart::CMachFilletFeaturePart(TRACE_t* lowerEdge, bool lowerFlag, TRACE_t* upperEdge, bool upperFlag,
                                               TRACE_t* startCap, TRACE_t* endCap,
                                               const CornerBoundaryPartList& boundaryParts, const POINT3_t& arcStart,
                                               const POINT3_t& arcMid, const POINT3_t& arcEnd)
    : CMachCornerFeaturePart(lowerEdge, lowerFlag, upperEdge, upperFlag, startCap, endCap, boundaryParts),
      arcStart(arcStart),
      arcMid(arcMid),
      arcEnd(arcEnd) {}

// Only the part of the arc's span that lies along the axis counts: from (0, 0, 0) to (3, 0, 4)
// with the z axis gives 4.
double CMachFilletFeaturePart::GetHeight(const POINT3_t& axis) const {
  double distance = 0.0;
  POINT3_t foot{};
  (void)PlnProjectPoint(&arcStart, &axis, &arcEnd, &distance, &foot);  // always 0
  return distance;
}

// With arcStart (0, 0, 0), the unit z axis and arcEnd (3, 0, -1), the segment reaches (3, 0, 0)
// and the width is 3. With arcEnd (3, 0, -5) it stops at (3, 0, -4), and the result is 5.
double CMachFilletFeaturePart::GetMaxWidth(const POINT3_t& axis) const {
  const POINT3_t far = MathAdd(arcEnd, axis);
  POINT3_t foot{};
  double t = 0.0;
  double distance = 0.0;
  (void)CvClosestPointOnSegment3D(&arcStart, &arcEnd, &far, &foot, &t, &distance);  // always 0
  return distance;
}

double CMachFilletFeaturePart::GetMinWidth(const POINT3_t& axis) const { return GetMaxWidth(axis); }

int32_t CMachFilletFeaturePart::GetZRange(const FRAME_t* frame, const POINT3_t& axis, double* bottom,
                                          double* top) const {
  if (bottom == nullptr || top == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double height = GetHeight(axis);
  double low = 0.0;
  double high = 0.0;
  // The lower edge is preferred and the height is added above it; the upper edge serves only when
  // there is no lower one. A lower box from 0 to 2 with height 3 gives 0 to 5, and so does an
  // upper box from 3 to 5 alone. The outputs are set only once the extent is known.
  if (lowerEdge != nullptr && RingCount(lowerEdge) > 0) {
    ERR_PASS(EdgeZExtent(lowerEdge, frame, axis, &low, &high));
    *bottom = low;
    *top = high + height;
    return 0;
  }
  ERR_PASS(EdgeZExtent(upperEdge, frame, axis, &low, &high));
  *bottom = low - height;
  *top = high;
  return 0;
}

int32_t CMachFilletFeaturePart::Write(FILE* file) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArchiveWriteInt32(kVersion, file));
  ERR_PASS(CMachCornerFeaturePart::Write(file));
  // The points carry no labels in the record, so this order has to stay the same as in Read.
  for (const POINT3_t* point : {&arcStart, &arcMid, &arcEnd}) ERR_PASS(ArchiveWritePoint(*point, file));
  return 0;
}

int32_t CMachFilletFeaturePart::Read(FILE* file) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t version = 0;
  ERR_PASS(ArchiveReadInt32(&version, file));
  if (version != 1 && version != kVersion) ERR_RETURN(ERR_BINARY_READ);
  ERR_PASS(CMachCornerFeaturePart::Read(file));
  // The two doubles must still be consumed, or the next item would start in the middle of this
  // one. The three points keep what they held, which is zero in a part fresh from the default
  // constructor.
  if (version == 1) {
    double dropped[2] = {};
    ERR_PASS(ArchiveReadDoubles({&dropped[0], &dropped[1]}, file));
    return 0;
  }
  for (POINT3_t* point : {&arcStart, &arcMid, &arcEnd}) ERR_PASS(ArchiveReadPoint(point, file));
  return 0;
}

// Computed from the points each time. Points that give no arc yield 0, which cannot raise the
// result of GetMaxRadius.
double CMachFilletFeaturePart::GetRadius() const {
  CVARC_t arc{};
  FRAME_t frame{};
  if (CvArcFromThreePoints3D(&arcStart, &arcMid, &arcEnd, &arc, &frame) < 0) return 0.0;
  return arc.radius;
}

int32_t CMachFilletFeaturePart::Merge(CMachFilletFeaturePart* other, double tol) {
  if (other == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // All four caps take part in the joins below, whichever way they are paired.
  for (const TRACE_t* cap : {startCap, endCap, other->startCap, other->endCap}) {
    if (cap == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  // Everything is built aside first: the part changes only once all of it is.
  TracePtr joinedStart;
  TracePtr joinedEnd;
  int32_t pairing = -1;
  double startsApart = DBL_MAX;
  ERR_PASS(TraceNearestEnds(startCap, other->startCap, &pairing, &startsApart));
  // Either way joinedStart grows from this part's start cap and joinedEnd from its end cap, so the
  // merged part keeps its own sense of start and end.
  if (startsApart < tol) {
    ERR_PASS(JoinCapCopies(startCap, other->startCap, tol, &joinedStart));
    ERR_PASS(JoinCapCopies(endCap, other->endCap, tol, &joinedEnd));
  } else {
    ERR_PASS(JoinCapCopies(startCap, other->endCap, tol, &joinedStart));
    ERR_PASS(JoinCapCopies(endCap, other->startCap, tol, &joinedEnd));
  }
  PLANE_t plane{};
  // Projecting other's arcEnd along this normal keeps the merged arc in the cross-section plane of
  // this part. If the points give no plane, the merge ends here with nothing changed.
  ERR_PASS(PlnFromThreePoints(&arcStart, &arcMid, &arcEnd, &plane));
  double distance = 0.0;
  POINT3_t mergedEnd{};
  (void)PlnProjectPoint(&arcStart, &plane.normal, &other->arcEnd, &distance, &mergedEnd);  // always 0
  TracePtr lower;
  if (other->lowerEdge != nullptr) ERR_PASS(TraceCopy(other->lowerEdge, OwnedOut(lower)));
  // Makes the room ahead of the changes, so that the insert below does not have to allocate
  // halfway through them.
  boundaryParts.reserve(boundaryParts.size() + other->boundaryParts.size());

  // No error return follows from here on: the old traces are freed and the prepared ones put in
  // their place.
  RingFree(&startCap);
  RingFree(&endCap);
  startCap = joinedStart.release();
  endCap = joinedEnd.release();
  arcEnd = mergedEnd;
  RingFree(&lowerEdge);
  lowerEdge = lower.release();
  lowerFlag = other->lowerFlag;
  boundaryParts.insert(boundaryParts.end(), other->boundaryParts.begin(), other->boundaryParts.end());
  // The entries now belong to this part; left in other, they would be held twice.
  other->boundaryParts.clear();
  return 0;
}

// ---- Feature -------------------------------------------------------------------------

CMachFilletFeature::CMachFilletFeature() : filletFlag(1) { recordVersion = kVersion; }

CMachFilletFeature::CMachFilletFeature(int32_t filletFlag, const POINT3_t& axis, double chainTolerance)
    : CMachCornerFeature(axis, chainTolerance), filletFlag(filletFlag) {
  recordVersion = kVersion;
}

CMachFilletFeature::CMachFilletFeature(int32_t filletFlag, const CornerPartList& parts, const POINT3_t& axis,
                                       double chainTolerance)
    : CMachCornerFeature(parts, axis, chainTolerance), filletFlag(filletFlag) {
  recordVersion = kVersion;
}

int32_t CMachFilletFeature::Write(FILE* archive) {
  if (!ArchiveStreamUsable(archive)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Tested before the first write, so a refused version leaves the archive as it was.
  if (recordVersion != 1 && recordVersion != kVersion) ERR_RETURN(ERR_FAILED);
  ERR_PASS(ArchiveWriteInt32(recordVersion, archive));
  ERR_PASS(CMachCornerFeature::Write(archive));
  // Read takes only 1 as set, so any nonzero flag is stored as 1. A version 1 record ends before
  // the flag.
  if (recordVersion == kVersion) ERR_PASS(ArchiveWriteInt32(filletFlag != 0 ? 1 : 0, archive));
  return 0;
}

int32_t CMachFilletFeature::Read(FILE* archive) {
  if (!ArchiveStreamUsable(archive)) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t version = 0;
  ERR_PASS(ArchiveReadInt32(&version, archive));
  if (version != 1 && version != kVersion) ERR_RETURN(ERR_BINARY_READ);
  // Kept so that a fillet read from a version 1 record is written back as version 1. Its
  // filletFlag then stays as constructed.
  recordVersion = version;
  ERR_PASS(CMachCornerFeature::Read(archive));
  if (version == kVersion) {
    int32_t flag = 0;
    ERR_PASS(ArchiveReadInt32(&flag, archive));
    filletFlag = flag == 1 ? 1 : 0;
  }
  return 0;
}

int32_t CMachFilletFeature::WritePart(FILE* file, CMachCornerFeaturePart* part) {
  ERR_PASS(WritePartEntry(file, part));
  return 0;
}

// The class of the part is chosen here. The nothrow form gives null instead of throwing when
// memory runs out, and that null is passed on to ReadPartEntry.
int32_t CMachFilletFeature::ReadPart(FILE* file, CMachCornerFeaturePart** part) {
  ERR_PASS(ReadPartEntry(file, new (std::nothrow) CMachFilletFeaturePart(), part));
  return 0;
}

double CMachFilletFeature::GetMaxRadius() const {
  double radius = 0.0;
  // The cast yields null for a null entry as well as for a part of another class, so both are
  // skipped.
  for (const CMachCornerFeaturePart* part : parts) {
    if (const auto* fillet = dynamic_cast<const CMachFilletFeaturePart*>(part)) {
      radius = std::max(radius, fillet->GetRadius());
    }
  }
  return radius;
}
