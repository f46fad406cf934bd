// The T-slot: a neck of the slot's width and depth over a wider head that
// begins depth below the path. The Z range covers the neck only.
#pragma once

#include <cstdint>
#include <cstdio>

#include "machslotfeature.h"

class CMachTSlotFeature : public CMachSlotFeature {
 public:
  static constexpr int32_t kRecordVersion = 1;

  CMachTSlotFeature();
  CMachTSlotFeature(const POINT3_t* axis, TRACE_t* path, CSlotFeatureBoundary* boundary, double width, double depth,
                    double headWidth, double headHeight, bool openStart, bool openEnd);

  // int32 class version 1, the slot part, float64 headHeight, headWidth.
  // -1 for another class version.
  [[nodiscard]] int32_t Write(FILE* archive) override;
  [[nodiscard]] int32_t Read(FILE* archive) override;
  // The section swept along T by L; built once and kept for any tolerance.
  MESH_t* GetMesh(double tol) override;
  int32_t GetType() const override { return MACHFEAT_TSLOT; }
  int32_t GetKind() const override { return 1; }
  // The section, the section at the far end, the two top edges.
  [[nodiscard]] int32_t BuildOutline(double tol) override;
  // Merges another T-slot of the same sizes and axis on one line.
  [[nodiscard]] int32_t MergeWith(CMachSlotFeature* other, CMachSlotFeature** merged) override;
  // Eight points down the neck on the nR side, across the head and up the
  // neck on the nL side; the head reaches depth + headHeight below the path.
  // -2 null output; -9 no path; -3.
  [[nodiscard]] int32_t GetCrossSection(TRACE_t** section) override;
  // Copies of the path moved by nL w/2, then by nR w/2. -2; -9; -3.
  [[nodiscard]] int32_t GetTopEdges(TRACELISTNODE_t** list) const { return BuildTopEdges(list); }

  double headWidth;
  double headHeight;

 protected:
  CMachSlotFeature* MakeMerged(TRACE_t* mergedPath, CSlotFeatureBoundary* mergedBoundary, bool mergedOpenStart,
                               bool mergedOpenEnd) const override;
};
