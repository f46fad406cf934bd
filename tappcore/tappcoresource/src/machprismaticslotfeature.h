// The prismatic slot: straight walls and a flat floor under the slot's top
// outline (its boundary's outline, or the rectangle of its width around the
// path).
#pragma once

#include <cstdint>
#include <cstdio>

#include "machslotfeature.h"

class CMachPrismaticSlotFeature : public CMachSlotFeature {
 public:
  // The class version written by a new slot; 1 (same layout) is read too
  // and written back as read.
  static constexpr int32_t kRecordVersion = 2;

  CMachPrismaticSlotFeature();
  CMachPrismaticSlotFeature(const POINT3_t* axis, TRACE_t* path, CSlotFeatureBoundary* boundary, double width,
                            double depth, double extraDimension, bool openStart, bool openEnd);

  // int32 class version, the slot part, float64 extraDimension. -1 for a
  // class version other than 1 and 2.
  [[nodiscard]] int32_t Write(FILE* archive) override;
  [[nodiscard]] int32_t Read(FILE* archive) override;
  // The walls; built once and kept for any tolerance.
  MESH_t* GetMesh(double tol) override;
  // The top cap.
  [[nodiscard]] int32_t GetTopMesh(double tol, MESH_t** mesh) override;
  // Top, walls and floor.
  [[nodiscard]] int32_t GetVolumeMesh(double tol, MESH_t** mesh) override;
  int32_t GetType() const override { return MACHFEAT_PRISMATIC_SLOT; }
  int32_t GetKind() const override { return 2; }
  // The top outline and its copy moved by -A d.
  [[nodiscard]] int32_t BuildOutline(double tol) override;
  // Merges another prismatic slot of the same sizes and axis on one line;
  // a join or boundary merge that fails gives 0 without a merged slot.
  [[nodiscard]] int32_t MergeWith(CMachSlotFeature* other, CMachSlotFeature** merged) override;

  // The boundary's outline (no frame, no marks); without a boundary the
  // closed rectangle P + nR' w/2, E + nR' w/2, E + nL' w/2, P + nL' w/2 (E
  // the path's end, nR' and nL' from its end tangent). -2 null output; -9
  // neither boundary nor path; -3.
  [[nodiscard]] int32_t GetTopOutline(TRACE_t** outline) const;
  // Merged pieces of the solid under the top outline: the top cap, the
  // walls swept up from the floor by d, the floor. -2 null output (or no
  // piece asked for); the outline's and meshing's codes.
  [[nodiscard]] int32_t BuildMesh(double tol, bool withTop, bool withWalls, bool withBottom, MESH_t** mesh) const;

  // Kept, compared when merging and stored; no part of the geometry.
  double extraDimension;

 protected:
  CMachSlotFeature* MakeMerged(TRACE_t* mergedPath, CSlotFeatureBoundary* mergedBoundary, bool mergedOpenStart,
                               bool mergedOpenEnd) const override;
};
