// The V-slot: a V-shaped groove of the slot's width at the top and its depth
// at the bottom of the V.
#pragma once

#include <cstdint>
#include <cstdio>

#include "machslotfeature.h"

class CMachVSlotFeature : public CMachSlotFeature {
 public:
  static constexpr int32_t kRecordVersion = 1;

  CMachVSlotFeature();
  CMachVSlotFeature(const POINT3_t* axis, TRACE_t* path, CSlotFeatureBoundary* boundary, double width, double depth,
                    bool openStart, bool openEnd);

  // int32 class version 1, then the slot part. -1 for another class version.
  [[nodiscard]] int32_t Write(FILE* archive) override;
  [[nodiscard]] int32_t Read(FILE* archive) override;
  // The section swept along T by L; built once and kept for any tolerance.
  MESH_t* GetMesh(double tol) override;
  int32_t GetType() const override { return MACHFEAT_VSLOT; }
  int32_t GetKind() const override { return 1; }
  // The section, the section at the far end, the two top edges.
  [[nodiscard]] int32_t BuildOutline(double tol) override;
  // Merges another V-slot of the same width, depth and axis on one line.
  [[nodiscard]] int32_t MergeWith(CMachSlotFeature* other, CMachSlotFeature** merged) override;
  // P + nR w/2, P - A d, P + nL w/2. -2 null output; -9 no path; -3.
  [[nodiscard]] int32_t GetCrossSection(TRACE_t** section) override;

  // The opening as a closed trace: P + nL w/2, that + T L, P + nR w/2 + T L,
  // P + nR w/2, back to the first. -2 null output; -9 no path; -3.
  [[nodiscard]] int32_t GetTopRectangle(TRACE_t** rectangle) const;
  // Copies of the path moved by nL w/2, then by nR w/2. -2; -9; -3.
  [[nodiscard]] int32_t GetTopEdges(TRACELISTNODE_t** list) const { return BuildTopEdges(list); }

 protected:
  CMachSlotFeature* MakeMerged(TRACE_t* mergedPath, CSlotFeatureBoundary* mergedBoundary, bool mergedOpenStart,
                               bool mergedOpenEnd) const override;
};
