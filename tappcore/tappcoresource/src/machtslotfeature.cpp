/*
 * Adds a wider head under the neck of a slot and leaves path, mesh and merge work to the base slot
 * class. GetCrossSection describes the shape that the mesh and outline are swept from, and
 * MakeMerged supplies an object of this class for a merge. Write and Read must stay mirror images,
 * since the record is a plain sequence of values.
 */
#include "machtslotfeature.h"

#include <cmath>

#include "archive.h"
#include "error.h"
#include "tolerance.h"
#include "trace.h"

CMachTSlotFeature::CMachTSlotFeature() : headWidth(0.0), headHeight(0.0) { recordVersion = kRecordVersion; }

CMachTSlotFeature::CMachTSlotFeature(const POINT3_t* axis, TRACE_t* path, CSlotFeatureBoundary* boundary,
                                     double width, double depth, double headWidth, double headHeight, bool openStart,
                                     bool openEnd)
    : CMachSlotFeature(axis, path, boundary, width, depth, openStart, openEnd),
      headWidth(headWidth),
      headHeight(headHeight) {
  // recordVersion is inherited, so it cannot go in the initializer list and is set once the base
  // is built.
  recordVersion = kRecordVersion;
}

int32_t CMachTSlotFeature::Write(FILE* archive) {
  ERR_PASS(ArchiveWriteInt32(recordVersion, archive));
  ERR_PASS(CMachSlotFeature::Write(archive));
  // Height goes before width, the reverse of the constructor's order. Read must use the same order
  // or the two sizes change places.
  ERR_PASS(ArchiveWriteDoubles({headHeight, headWidth}, archive));
  return 0;
}

int32_t CMachTSlotFeature::Read(FILE* archive) {
  // The same constant is passed for both version arguments, so version 1 alone is accepted, before
  // any slot data is read.
  ERR_PASS(ReadClassVersion(archive, kRecordVersion, kRecordVersion));
  ERR_PASS(CMachSlotFeature::Read(archive));
  ERR_PASS(ArchiveReadDoubles({&headHeight, &headWidth}, archive));
  return 0;
}

MESH_t* CMachTSlotFeature::GetMesh(double tol) { return GetSectionMesh(tol); }

int32_t CMachTSlotFeature::BuildOutline(double tol) {
  // The section has straight edges only, so tol plays no part.
  ERR_PASS(BuildSectionOutline());
  return 0;
}

int32_t CMachTSlotFeature::MergeWith(CMachSlotFeature* other, CMachSlotFeature** merged) {
  if (other == nullptr || merged == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A pair that does not fit is not an error: the result is 0 and *merged is left as it was. The
  // caller should set it to null beforehand to tell the cases apart. The type test also has to
  // come before the cast below.
  if (other->GetType() != GetType() || !CanMergeWith(other)) return 0;
  const auto* otherT = static_cast<const CMachTSlotFeature*>(other);
  // The head sizes are compared here because the base class does not have them.
  if (std::fabs(headHeight - otherT->headHeight) > EPS_ZERO || std::fabs(headWidth - otherT->headWidth) > EPS_ZERO) {
    return 0;
  }
  ERR_PASS(MergeSlots(other, merged, true));
  return 0;
}

int32_t CMachTSlotFeature::GetCrossSection(TRACE_t** section) {
  if (section == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  SlotFrame frame{};
  ERR_PASS(GetSlotFrame(&frame));
  const double neck = width / 2;
  // Equals headWidth / 2. With width 10 and headWidth 18 the neck reaches 5 and the head 5 + 4 = 9
  // from the centre.
  const double head = neck + (headWidth - width) / 2;
  // Goes across from the path start along a side direction, then down against the axis. A positive
  // down therefore means deeper into the material.
  const auto at = [&](const POINT3_t& side, double across, double down) {
    return MathSub(MathAdd(frame.start, MathScale(side, across)), MathScale(axis, down));
  };
  // With width 10, depth 5, headWidth 18 and headHeight 4, the right side runs (5, 0), (5, 5), (9,
  // 5), (9, 9) as across and down; the left side mirrors it in reverse. The trace stays open at
  // the top.
  const POINT3_t points[] = {at(frame.right, neck, 0),
                             at(frame.right, neck, depth),
                             at(frame.right, head, depth),
                             at(frame.right, head, depth + headHeight),
                             at(frame.left, head, depth + headHeight),
                             at(frame.left, head, depth),
                             at(frame.left, neck, depth),
                             at(frame.left, neck, 0)};
  TracePtr made;
  for (const POINT3_t& point : points) ERR_PASS(TraceAppendPoint(&point, OwnedOut(made)));
  *section = made.release();
  return 0;
}

CMachSlotFeature* CMachTSlotFeature::MakeMerged(TRACE_t* mergedPath, CSlotFeatureBoundary* mergedBoundary,
                                                bool mergedOpenStart, bool mergedOpenEnd) const {
  // Copies this slot's axis and sizes, so it suits only partners that MergeWith has found equal.
  // The caller receives the new object.
  return new CMachTSlotFeature(&axis, mergedPath, mergedBoundary, width, depth, headWidth, headHeight,
                               mergedOpenStart, mergedOpenEnd);
}
