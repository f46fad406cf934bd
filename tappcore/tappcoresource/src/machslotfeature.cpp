/*
 * Holds the path, size, axis and optional boundary of a slot, and supplies the steps that concrete
 * slot classes combine. Queries and outlines rest on GetSlotFrame, which derives the directions
 * across the slot from the path's start tangent and the axis. Section outlines and meshes go
 * through the virtual GetCrossSection, which the base does not provide. For a merge, CanMergeWith
 * tests the geometry; MergeSlots then joins the paths, merges the boundaries, has the virtual
 * MakeMerged create the slot and finally moves the children. Traces and boundaries have one owner
 * at a time, so each handover releases the previous one.
 */
#include "machslotfeature.h"

#include <cmath>
#include <memory>

#include "archive.h"
#include "cv.h"
#include "error.h"
#include "meshprimitive.h"
#include "nlibinterfaceregion.h"
#include "tolerance.h"
#include "tracearchive.h"
#include "tracebuild.h"
#include "traceconvexhull.h"
#include "tracejoin.h"
#include "tracemeasure.h"
#include "tracepolyline.h"
#include "tracetransform.h"
#include "vec3.h"

namespace {

constexpr TraceArchiveVersion kTraceArchiveVersion = 8.0;
// Decimals the Z range is rounded to.
constexpr int32_t kZRangeDecimals = 14;
// A boundary stored as one trace (slot version 1) comes back with this
// tolerance: one unit in the last place below 1e-5.
constexpr double kOldBoundaryTolerance = 9.999999999999999e-6;
constexpr double kOldBoundaryAuxValue = 0.0;
// The kind of the one piece of a boundary made from a trace.
constexpr int32_t kMadeBoundaryKind = 2;

bool HasVertices(const TRACE_t* trace) { return trace != nullptr && trace->first != nullptr; }

// Reads through trace->first unchecked, so HasVertices must have held.
POINT3_t StartPointOf(const TRACE_t* trace) { return TraceVertexPoint(TraceNodeVertex(trace->first)); }

// unit(a x b); -3 when a and b are parallel.
int32_t UnitCross(const POINT3_t& a, const POINT3_t& b, POINT3_t* out) {
  *out = MathCross(a, b);
  // Parallel vectors have a zero cross product, which has no direction to normalize; that is where
  // the failure comes from.
  ERR_PASS(MathNormalize(out));
  return 0;
}

// Open flags are stored as int32; only 1 reads as open.
uint8_t OpenFlag(int32_t stored) { return stored == 1 ? 1 : 0; }

}  // namespace

CMachSlotFeature::CMachSlotFeature()
    : path(nullptr),
      width(0.0),
      depth(0.0),
      openStart(0),
      openEnd(0),
      axis{0, 0, 0},
      boundary(nullptr),
      slotVersion(kSlotVersion) {}

CMachSlotFeature::CMachSlotFeature(const POINT3_t* axis, TRACE_t* path, CSlotFeatureBoundary* boundary, double width,
                                   double depth, bool openStart, bool openEnd)
    : path(path),
      width(width),
      depth(depth),
      openStart(openStart ? 1 : 0),
      openEnd(openEnd ? 1 : 0),
      axis(axis != nullptr ? *axis : POINT3_t{0, 0, 0}),
      boundary(boundary),
      slotVersion(kSlotVersion) {}

// The path is a ring of vertices and goes through RingFree; the boundary is a C++ object and is
// deleted. Both must have been handed over, not shared.
CMachSlotFeature::~CMachSlotFeature() {
  RingFree(&path);
  delete boundary;
}

// ---- Record ------------------------------------------------------------------------

int32_t CMachSlotFeature::Write(FILE* archive) {
  // The constant is written, not the slotVersion field, so a slot read from a version 1 record is
  // saved as version 2.
  ERR_PASS(ArchiveWriteInt32(kSlotVersion, archive));
  ERR_PASS(CMachFeature::Write(archive));
  // A path without vertices is stored as no path and comes back as null.
  const bool hasPath = RingCount(path) > 0;
  ERR_PASS(ArchiveWriteInt32(hasPath ? 1 : 0, archive));
  if (hasPath) ERR_PASS(TraceArchiveWriteTrace(kTraceArchiveVersion, archive, path));
  ERR_PASS(ArchiveWriteDoubles({width, depth}, archive));
  ERR_PASS(ArchiveWritePoint(axis, archive));
  // Flags are reduced to 0 or 1, because OpenFlag reads anything but 1 as closed.
  ERR_PASS(ArchiveWriteInt32s({openStart != 0 ? 1 : 0, openEnd != 0 ? 1 : 0, boundary != nullptr ? 1 : 0}, archive));
  if (boundary != nullptr) ERR_PASS(boundary->Write(archive));
  return 0;
}

int32_t CMachSlotFeature::Read(FILE* archive) {
  int32_t version = 0;
  ERR_PASS(ArchiveReadInt32(&version, archive));
  // Refused before any field changes, so a record of another version leaves the slot as it was.
  if (version != 1 && version != kSlotVersion) ERR_RETURN(ERR_FAILED);
  ERR_PASS(CMachFeature::Read(archive));
  int32_t hasPath = 0;
  ERR_PASS(ArchiveReadInt32(&hasPath, archive));
  // Read into a local, so a failing path read keeps the old path. Without a stored path the local
  // stays null and the old path is dropped.
  TRACE_t* readPath = nullptr;
  if (hasPath != 0) ERR_PASS(TraceArchiveReadTrace(kTraceArchiveVersion, archive, &readPath));
  RingFree(&path);
  path = readPath;
  ERR_PASS(ArchiveReadDoubles({&width, &depth}, archive));
  ERR_PASS(ArchiveReadPoint(&axis, archive));
  int32_t storedStart = 0;
  int32_t storedEnd = 0;
  int32_t hasBoundary = 0;
  ERR_PASS(ArchiveReadInt32s({&storedStart, &storedEnd, &hasBoundary}, archive));
  openStart = OpenFlag(storedStart);
  openEnd = OpenFlag(storedEnd);
  delete boundary;
  // Needed because the reads below can return early: the destructor would otherwise delete the old
  // boundary a second time.
  boundary = nullptr;
  if (hasBoundary != 0) {
    // Version 1 holds a bare trace where version 2 holds a boundary record. The trace is wrapped
    // as a single piece, so later code deals with one form only.
    if (version == 1) {
      TRACE_t* trace = nullptr;
      ERR_PASS(TraceArchiveReadTrace(kTraceArchiveVersion, archive, &trace));
      boundary = new CSlotFeatureBoundary(kOldBoundaryTolerance, kOldBoundaryAuxValue, trace, kMadeBoundaryKind);
    } else {
      // Attached before it is read: what fails half-read goes with the slot.
      boundary = new CSlotFeatureBoundary();
      ERR_PASS(boundary->Read(archive));
    }
  }
  slotVersion = kSlotVersion;
  return 0;
}

// Both limits are accepted. recordVersion changes only for an accepted version, and the slot part
// that follows is left for Read.
int32_t CMachSlotFeature::ReadClassVersion(FILE* archive, int32_t lowest, int32_t highest) {
  int32_t version = 0;
  ERR_PASS(ArchiveReadInt32(&version, archive));
  if (version < lowest || version > highest) ERR_RETURN(ERR_FAILED);
  recordVersion = version;
  return 0;
}

// ---- Queries -----------------------------------------------------------------------

int32_t CMachSlotFeature::GetZRange(const FRAME_t* frame, double* zBottom, double* zTop) {
  if (zBottom == nullptr || zTop == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // StartPointOf needs at least one vertex.
  if (!HasVertices(path)) ERR_RETURN(ERR_NULL_OBJECT);
  // Only the start point goes into the frame: the path stays as it is, so
  // asking never changes the feature.
  POINT3_t start = StartPointOf(path);
  if (frame != nullptr) start = Vec3WorldPointToFrame(*frame, start);
  *zTop = MathRoundToDecimals(start.z, kZRangeDecimals);
  *zBottom = MathRoundToDecimals(start.z - depth, kZRangeDecimals);
  return 0;
}

void CMachSlotFeature::GetAxis(POINT3_t* out) {
  if (out != nullptr) *out = axis;
}

int32_t CMachSlotFeature::MergeWith(CMachSlotFeature* other, CMachSlotFeature** merged) {
  return MACHFEAT_NOT_PROVIDED;
}

// BuildSectionOutline and GetSectionMesh fail with this code for a class that does not override
// it.
int32_t CMachSlotFeature::GetCrossSection(TRACE_t** section) { return MACHFEAT_NOT_PROVIDED; }

int32_t CMachSlotFeature::GetBoundaryOutline(const FRAME_t* frame, TRACE_t** outline, bool markClasses) const {
  if (outline == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (boundary == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(boundary->GetOutline(frame, outline, markClasses));
  return 0;
}

int32_t CMachSlotFeature::GetStartPoint(POINT3_t* point) const {
  if (!HasVertices(path)) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(TraceGetEnds(0, path, point, nullptr));
  return 0;
}

int32_t CMachSlotFeature::GetEndPoint(POINT3_t* point) const {
  if (!HasVertices(path)) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(TraceGetEnds(1, path, point, nullptr));
  return 0;
}

// A failing straightness test counts as not straight. The vector is not normalized: its length is
// the distance between the path's ends, so callers that compare directions must divide by it.
bool CMachSlotFeature::GetStraightVector(POINT3_t* first, POINT3_t* vector) const {
  POINT3_t start{};
  POINT3_t last{};
  if (!HasVertices(path) || TraceIsStraight(path, EPS_DOT_SAME_DIRECTION, &start, &last) != 1) return false;
  if (first != nullptr) *first = start;
  if (vector != nullptr) *vector = MathSub(last, start);
  return true;
}

int32_t CMachSlotFeature::GetSlotFrame(SlotFrame* frame) const {
  if (!HasVertices(path)) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(TraceGetEnds(0, path, &frame->start, &frame->tangent));
  // For a path along (1,0,0) and the axis (0,0,1), right is (0,-1,0) and left is (0,1,0). Both are
  // normalized, since the cross product is shorter than one when tangent and axis are not
  // perpendicular.
  ERR_PASS(UnitCross(frame->tangent, axis, &frame->right));
  ERR_PASS(UnitCross(axis, frame->tangent, &frame->left));
  // Cleared here so that the length does not depend on what the caller left in the struct.
  frame->length = 0.0;
  ERR_PASS(TraceAddLength(path, &frame->length));
  return 0;
}

// ---- Outlines and meshes -----------------------------------------------------------

int32_t CMachSlotFeature::BuildTopEdges(TRACELISTNODE_t** list) const {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  SlotFrame frame{};
  ERR_PASS(GetSlotFrame(&frame));
  // Owns the edges until both exist: a failure on the second side frees the first and leaves *list
  // alone.
  TraceListPtr edges;
  for (const POINT3_t& side : {frame.left, frame.right}) {
    TracePtr edge;
    ERR_PASS(TraceCopy(path, OwnedOut(edge)));
    // Each side gets half the width: a width of 10 shifts the copies by 5 either way. The whole
    // path is translated, so the distance to it is exact only where it runs along its start
    // tangent.
    const POINT3_t shift = MathScale(side, width / 2);
    TraceTranslate(edge.get(), &shift);
    ERR_PASS(TraceListAppendTrace(edge.get(), OwnedOut(edges)));
    (void)edge.release();  // the list holds it now
  }
  *list = edges.release();
  return 0;
}

int32_t CMachSlotFeature::BuildSectionOutline() {
  SlotFrame frame{};
  ERR_PASS(GetSlotFrame(&frame));
  TracePtr section;
  ERR_PASS(GetCrossSection(OwnedOut(section)));
  TracePtr far;
  ERR_PASS(TraceCopy(section.get(), OwnedOut(far)));
  // The far section lies one path length along the start tangent, which is the end of the path
  // only when the path is straight. A 40 long path along x puts it at x + 40.
  const POINT3_t along = MathScale(frame.tangent, frame.length);
  TraceTranslate(far.get(), &along);
  TraceListPtr outline;
  for (TracePtr* trace : {&section, &far}) {
    ERR_PASS(TraceListAppendTrace(trace->get(), OwnedOut(outline)));
    (void)trace->release();  // the list holds it now
  }
  // The last step that can fail. It comes before anything is linked into outlineCache, so a
  // failure leaves the cache unchanged.
  TraceListPtr edges;
  ERR_PASS(BuildTopEdges(OwnedOut(edges)));
  // From here raw pointers carry the list from one concatenation to the next, and outlineCache
  // owns it at the end. The traces are added to what the cache already holds; this method does not
  // clear it.
  TRACELISTNODE_t* built = outline.release();
  (void)BsListConcat(edges.release(), &built);  // cannot fail for a list pointer
  (void)BsListConcat(built, &outlineCache);
  return 0;
}

MESH_t* CMachSlotFeature::GetSectionMesh(double tol) {
  // An existing mesh is returned without comparing tol with the tolerance it was built for.
  if (meshCache != nullptr) return meshCache;
  SlotFrame frame{};
  TracePtr section;
  int32_t status = GetSlotFrame(&frame);
  if (status >= 0) status = GetCrossSection(OwnedOut(section));
  // Sweeps along the start tangent by the full length, so the mesh follows a straight path only.
  // tol has no part in the sweep and is merely recorded below.
  if (status >= 0) status = MeshCreateExtrusion(section.get(), &frame.tangent, frame.length, &meshCache);
  if (status < 0) {
    ErrorReport(status, __FILE__, __LINE__);
    (void)MeshFree(&meshCache);  // only memory to release
    return nullptr;
  }
  meshTolerance = tol;
  return meshCache;
}

int32_t CMachSlotFeature::TriangulateOutline(const TRACE_t* outline, const POINT3_t& normal, double tol,
                                             MESH_t** mesh) {
  // One closed trace: its plane through its start with the normal.
  ERR_PASS(NLIBMeshPlanarTrace(tol, outline, &normal, mesh));
  return 0;
}

int32_t CMachSlotFeature::GetTopMesh(double tol, MESH_t** mesh) {
  if (mesh == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (boundary == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  TracePtr outline;
  // Taken without a frame, because the axis that serves as the normal is in world coordinates too.
  ERR_PASS(boundary->GetOutline(nullptr, OwnedOut(outline), false));
  TraceListPtr list;
  ERR_PASS(TraceListAppendTrace(outline.get(), OwnedOut(list)));
  (void)outline.release();  // the list holds it now
  // The triangulation gets straight segments only. The trace is fetched from the list after this
  // step, since the conversion is given the list's owner and may change what it holds.
  ERR_PASS(TraceListArcsToLines(tol, OwnedOut(list)));
  ERR_PASS(TriangulateOutline(list->trace, axis, tol, mesh));
  return 0;
}

// ---- Merging -----------------------------------------------------------------------

bool CMachSlotFeature::CanMergeWith(const CMachSlotFeature* other) const {
  if (other == nullptr) return false;
  // Absolute differences: the two slots must agree in size, since the merged slot has a single
  // width and depth.
  if (std::fabs(width - other->width) > EPS_ZERO || std::fabs(depth - other->depth) > EPS_ZERO) return false;
  // A slot closed at both ends has no end through which another could continue.
  if ((openStart == 0 && openEnd == 0) || (other->openStart == 0 && other->openEnd == 0)) return false;
  // Expects unit axes. Opposite axes give a dot product of -1, which is 2 away from 1, and are
  // refused.
  if (std::fabs(MathDot(axis, other->axis) - 1.0) > EPS_DOT_SAME_DIRECTION) return false;
  POINT3_t first{};
  POINT3_t direction{};
  POINT3_t otherFirst{};
  POINT3_t otherDirection{};
  if (!GetStraightVector(&first, &direction) || !other->GetStraightVector(&otherFirst, &otherDirection)) return false;
  const double lengths = MathLength(direction) * MathLength(otherDirection);
  // Guards the division below; written as a negation so that a NaN length is refused as well.
  if (!(lengths > 0.0)) return false;
  // The absolute value lets paths that run against each other merge: (10,0,0) and (-4,0,0) give
  // |-40| / 40 = 1.
  if (std::fabs(std::fabs(MathDot(direction, otherDirection)) / lengths - 1.0) > EPS_DOT_SAME_DIRECTION) return false;
  const POINT3_t otherLast = MathAdd(otherFirst, otherDirection);
  POINT3_t foot{};
  double along = 0.0;
  double distance = 0.0;
  // With the directions known to be parallel, the distance of one point from the other line
  // decides whether both lie on one line. How far apart the slots are along that line is not
  // tested.
  if (CvProjectPointOnLine3D(&first, &otherFirst, &otherLast, &foot, &along, &distance) != 0) return false;
  return distance <= EPS_LENGTH_POINT;
}

// Picks the pair of ends that lie nearest to each other, then orders and reverses the paths so
// that these ends face each other at the joint.
int32_t CMachSlotFeature::JoinPaths(const CMachSlotFeature* other, TRACE_t** joined, uint8_t* joinedOpenStart,
                                    uint8_t* joinedOpenEnd) const {
  if (other == nullptr || joined == nullptr || joinedOpenStart == nullptr || joinedOpenEnd == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  *joined = nullptr;
  POINT3_t start{}, end{}, otherStart{}, otherEnd{};
  ERR_PASS(GetStartPoint(&start));
  ERR_PASS(GetEndPoint(&end));
  ERR_PASS(other->GetStartPoint(&otherStart));
  ERR_PASS(other->GetEndPoint(&otherEnd));
  enum Row { kStartStart, kEndStart, kStartEnd, kEndEnd };
  // The order must match Row, since the index of the smallest distance is used as the row.
  const double distances[4] = {MathDistance(start, otherStart), MathDistance(end, otherStart),
                               MathDistance(start, otherEnd), MathDistance(end, otherEnd)};
  // A tie for the smallest distance leaves the end to end case. For paths from x = 0 to 10 and
  // from 12 to 20 the distances are 12, 2, 20 and 10, so the end of this path meets the start of
  // the other.
  int32_t row = kEndEnd;  // no strict minimum
  for (int32_t i = 0; i < 4 && row == kEndEnd; ++i) {
    bool smallest = true;
    for (int32_t j = 0; j < 4; ++j) smallest = smallest && (i == j || distances[i] < distances[j]);
    if (smallest) row = i;
  }
  TracePtr made;
  uint8_t madeStart = 1;
  uint8_t madeEnd = 0;
  switch (row) {
    case kStartStart:
      // With the starts facing, one path must be reversed to run towards the joint. The one with
      // an open end goes first, so the joined path begins at that open end; if neither end is
      // open, both flags become 0.
      if (other->openEnd != 0) {
        ERR_PASS(JoinTraces(other->path, path, true, false, OwnedOut(made)));
        madeEnd = openEnd;
      } else if (openEnd != 0) {
        ERR_PASS(JoinTraces(path, other->path, true, false, OwnedOut(made)));
      } else {
        ERR_PASS(JoinTraces(other->path, path, true, false, OwnedOut(made)));
        madeStart = 0;
      }
      break;
    case kEndStart:
      // Success with *joined still null: MergeSlots takes this as no merge, not as a failure. The
      // flags are not written then.
      if (openEnd == 0) return 0;
      ERR_PASS(JoinTraces(path, other->path, false, false, OwnedOut(made)));
      madeEnd = other->openEnd;
      break;
    case kStartEnd:
      if (other->openEnd == 0) return 0;
      ERR_PASS(JoinTraces(other->path, path, false, false, OwnedOut(made)));
      madeEnd = openEnd;
      break;
    default:
      if (openEnd == 0 || other->openEnd == 0) return 0;
      // Both paths run towards the joint, so the second is reversed to lead away from it.
      ERR_PASS(JoinTraces(path, other->path, false, true, OwnedOut(made)));
      madeEnd = 1;
      break;
  }
  *joinedOpenStart = madeStart;
  *joinedOpenEnd = madeEnd;
  *joined = made.release();
  return 0;
}

int32_t CMachSlotFeature::JoinTraces(const TRACE_t* a, const TRACE_t* b, bool reverseA, bool reverseB, TRACE_t** out) {
  if (a == nullptr || b == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TracePtr first;
  TracePtr second;
  // Reversing and joining change the traces in place, and the originals still belong to their
  // slots.
  ERR_PASS(TraceCopy(a, OwnedOut(first)));
  ERR_PASS(TraceCopy(b, OwnedOut(second)));
  if (reverseA) RingReverse(first.get());
  if (reverseB) RingReverse(second.get());
  POINT3_t end{};
  POINT3_t start{};
  // Taken after the reversals, because these decide which points face each other.
  ERR_PASS(TraceGetEnds(1, first.get(), &end, nullptr));
  ERR_PASS(TraceGetEnds(0, second.get(), &start, nullptr));
  TracePtr bridge;
  ERR_PASS(TraceCreateLine(&end, &start, OwnedOut(bridge)));
  if (bridge != nullptr) {
    // The line closes the gap, so both joins meet at coinciding points and a tight tolerance is
    // enough. With a ending at x = 10 and b starting at x = 12, the line covers 10 to 12. It has
    // to be joined before the second piece, which touches only the line's far end.
    ERR_PASS(TraceJoin(OwnedOut(first), OwnedOut(bridge), EPS_ZERO));
    ERR_PASS(TraceJoin(OwnedOut(first), OwnedOut(second), EPS_ZERO));
  } else {
    // Ends too close for a line: the pieces touch and join directly, the
    // first piece's end standing for both.
    ERR_PASS(TraceAppendAtJoint(OwnedOut(second), OwnedOut(first)));
  }
  *out = first.release();
  return 0;
}

int32_t CMachSlotFeature::MergeBoundaries(const CMachSlotFeature* other, CSlotFeatureBoundary** out) const {
  if (other == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (boundary == nullptr || other->boundary == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  TraceListPtr outlines;
  for (const CSlotFeatureBoundary* each : {other->boundary, boundary}) {
    TracePtr outline;
    ERR_PASS(each->GetOutline(nullptr, OwnedOut(outline), false));
    ERR_PASS(TraceListAppendTrace(outline.get(), OwnedOut(outlines)));
    (void)outline.release();  // the list holds it now
  }
  // The hull is computed in a plane, so both outlines go into one common frame, found from the two
  // together. The same frame with flag 1 brings the hull back to world.
  FRAME_t plane{};
  TraceListGetFrame(outlines.get(), &plane);
  TraceListTransform(0, &plane, outlines.get());
  TracePtr hull;
  ERR_PASS(TraceConvexHull(nullptr, outlines.get(), OwnedOut(hull)));
  // A null hull is refused even when the call succeeded, since the transform and the new boundary
  // need a trace.
  if (hull == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  TraceTransform(1, &plane, hull.get());
  *out = new CSlotFeatureBoundary(boundary->tolerance, boundary->auxValue, hull.release(), kMadeBoundaryKind);
  return 0;
}

// Only the child lists change here; each child stays the same object.
int32_t CMachSlotFeature::HandOverChildren(CMachSlotFeature* merged) {
  if (merged == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Emptied first, so that each child ends in exactly one list.
  const MachFeatureList moving = children;
  // The loop below still uses the copied pointers, so clearing must drop the children without
  // deleting them.
  ClearChildren();
  for (CMachFeature* child : moving) (void)merged->AddChild(child);  // never null
  return 0;
}

// The arguments belong to this method from the moment it is called, so the base frees them even
// though it makes nothing. An override must take both over too, because MergeSlots no longer holds
// them.
CMachSlotFeature* CMachSlotFeature::MakeMerged(TRACE_t* mergedPath, CSlotFeatureBoundary* mergedBoundary,
                                               bool mergedOpenStart, bool mergedOpenEnd) const {
  RingFree(&mergedPath);
  delete mergedBoundary;
  return nullptr;
}

// When there is no merged slot, *merged is not written, so a caller can tell a result of 0 with a
// slot from one without only if it set *merged to null beforehand.
int32_t CMachSlotFeature::MergeSlots(CMachSlotFeature* other, CMachSlotFeature** merged, bool passFailures) {
  // The failure is reported either way; passFailures decides only whether the caller sees the code
  // or a plain 0.
  const auto refuse = [passFailures](int32_t status) {
    ErrorReport(status, __FILE__, __LINE__);
    return passFailures ? status : 0;
  };
  TracePtr joined;
  uint8_t joinedStart = 0;
  uint8_t joinedEnd = 0;
  int32_t status = JoinPaths(other, OwnedOut(joined), &joinedStart, &joinedEnd);
  if (status < 0) return refuse(status);
  // The nearest ends are not open as a join needs: no slot.
  if (joined == nullptr) return 0;
  // MergeBoundaries sets this only on success, so the early return below has nothing to delete.
  CSlotFeatureBoundary* mergedBoundary = nullptr;
  status = MergeBoundaries(other, &mergedBoundary);
  if (status < 0) return refuse(status);
  CMachSlotFeature* made = MakeMerged(joined.release(), mergedBoundary, joinedStart != 0, joinedEnd != 0);
  // Null here means the slot could not be made; the path and the boundary are already gone with
  // MakeMerged.
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  *merged = made;
  // Done last, once the merged slot exists: every refusal above leaves this slot with its
  // children.
  ERR_PASS(HandOverChildren(made));
  return 0;
}
