/*
 * Gives the base slot class a V-shaped section and leaves path, mesh and merge work to it.
 * GetCrossSection describes the groove that the mesh and outline are swept from, while
 * GetTopRectangle gives its opening at path level. The class has no sizes of its own, so its
 * record is just a version in front of the slot part.
 */
#include "machvslotfeature.h"

#include "archive.h"
#include "error.h"
#include "trace.h"

CMachVSlotFeature::CMachVSlotFeature() { recordVersion = kRecordVersion; }

CMachVSlotFeature::CMachVSlotFeature(const POINT3_t* axis, TRACE_t* path, CSlotFeatureBoundary* boundary,
                                     double width, double depth, bool openStart, bool openEnd)
    : CMachSlotFeature(axis, path, boundary, width, depth, openStart, openEnd) {
  // Set in the body because recordVersion belongs to a base class.
  recordVersion = kRecordVersion;
}

int32_t CMachVSlotFeature::Write(FILE* archive) {
  // The class version has to come first, because Read checks it before it hands the stream to the
  // slot part.
  ERR_PASS(ArchiveWriteInt32(recordVersion, archive));
  ERR_PASS(CMachSlotFeature::Write(archive));
  return 0;
}

int32_t CMachVSlotFeature::Read(FILE* archive) {
  ERR_PASS(ReadClassVersion(archive, kRecordVersion, kRecordVersion));
  ERR_PASS(CMachSlotFeature::Read(archive));
  return 0;
}

MESH_t* CMachVSlotFeature::GetMesh(double tol) { return GetSectionMesh(tol); }

int32_t CMachVSlotFeature::BuildOutline(double tol) {
  // The V has straight edges only, so tol plays no part.
  ERR_PASS(BuildSectionOutline());
  return 0;
}

int32_t CMachVSlotFeature::MergeWith(CMachSlotFeature* other, CMachSlotFeature** merged) {
  if (other == nullptr || merged == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A slot of another type or one that does not line up gives 0 with *merged untouched, so the
  // caller should set it to null first.
  if (other->GetType() != GetType() || !CanMergeWith(other)) return 0;
  ERR_PASS(MergeSlots(other, merged, true));
  return 0;
}

int32_t CMachVSlotFeature::GetCrossSection(TRACE_t** section) {
  if (section == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  SlotFrame frame{};
  ERR_PASS(GetSlotFrame(&frame));
  // With width 6 and depth 4 the trace starts 3 to the right of the path, drops to a point 4 below
  // it and rises to 3 on the left. It stays open at the top.
  const POINT3_t points[] = {MathAdd(frame.start, MathScale(frame.right, width / 2)),
                             MathSub(frame.start, MathScale(axis, depth)),
                             MathAdd(frame.start, MathScale(frame.left, width / 2))};
  TracePtr made;
  // The trace grows in a smart pointer, so a failed append frees the points made so far and leaves
  // *section unwritten.
  for (const POINT3_t& point : points) ERR_PASS(TraceAppendPoint(&point, OwnedOut(made)));
  *section = made.release();
  return 0;
}

int32_t CMachVSlotFeature::GetTopRectangle(TRACE_t** rectangle) const {
  if (rectangle == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  SlotFrame frame{};
  ERR_PASS(GetSlotFrame(&frame));
  const POINT3_t left = MathAdd(frame.start, MathScale(frame.left, width / 2));
  const POINT3_t right = MathAdd(frame.start, MathScale(frame.right, width / 2));
  // The tangent scaled by the slot length carries both start corners to the far end; this relies
  // on the path being straight.
  const POINT3_t along = MathScale(frame.tangent, frame.length);
  // The first corner is repeated to close the trace. With width 6 and length 20, the corners as
  // across and along are (-3, 0), (-3, 20), (3, 20), (3, 0) and (-3, 0) again.
  const POINT3_t points[] = {left, MathAdd(left, along), MathAdd(right, along), right, left};
  TracePtr made;
  for (const POINT3_t& point : points) ERR_PASS(TraceAppendPoint(&point, OwnedOut(made)));
  *rectangle = made.release();
  return 0;
}

CMachSlotFeature* CMachVSlotFeature::MakeMerged(TRACE_t* mergedPath, CSlotFeatureBoundary* mergedBoundary,
                                                bool mergedOpenStart, bool mergedOpenEnd) const {
  // Width, depth and axis come from this slot, so the partner must already have passed
  // CanMergeWith. The caller receives the new object.
  return new CMachVSlotFeature(&axis, mergedPath, mergedBoundary, width, depth, mergedOpenStart, mergedOpenEnd);
}
