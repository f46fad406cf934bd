// Three-dimensional pockets: free-form walls and floor, described by the
// outline of the opening, the axis (out of the pocket, the opening's normal)
// and a 3D boundary naming the pocket's surfaces. A parent planar face
// merges the opening into its outline when mergeIntoFace is set. Results are
// 0 or a negative code, failures reported.
#pragma once

#include <cstdint>
#include <cstdio>

#include "machfeature3dboundary.h"
#include "machiningfeature.h"

class CMach3DPocketFeature : public CMachFeature {
 public:
  // The class record written by a new pocket; 1 (without the flag) is read
  // and written back too.
  static constexpr int32_t kVersion = 2;

  CMach3DPocketFeature();
  // Takes the outline and the boundary over; the axis is copied.
  CMach3DPocketFeature(TRACE_t* topOutline, CMachFeature3DBoundary* boundary, const POINT3_t& axis,
                       bool mergeIntoFace);
  // Frees the outline and deletes the boundary.
  ~CMach3DPocketFeature() override;

  // int32 recordVersion, the base record, int32 hasBoundary, [boundary],
  // int32 hasOutline, [outline, trace archive version 8], the axis, and in
  // version 2 int32 mergeIntoFace. 0; -1 another version (after the version
  // int); -17; the codes of what it calls.
  [[nodiscard]] int32_t Write(FILE* archive) override;
  // 0; -1 another version; -18; the codes of what it calls.
  [[nodiscard]] int32_t Read(FILE* archive) override;
  // The opening triangulated in the plane of the axis. -2 null output; -9
  // no outline.
  [[nodiscard]] int32_t GetTopMesh(double tol, MESH_t** mesh) override;
  // Not known from the outline: -1 and nothing written (so the depth is 0).
  [[nodiscard]] int32_t GetZRange(const FRAME_t* frame, double* zBottom, double* zTop) override;
  void GetAxis(POINT3_t* out) override;
  int32_t GetType() const override { return MACHFEAT_3D_POCKET; }
  int32_t GetKind() const override { return 2; }

  POINT3_t axis;
  CMachFeature3DBoundary* boundary;
  int32_t mergeIntoFace;
  TRACE_t* topOutline;
};
