// Silhouettes: the outline of the part seen along a direction (out of the
// part), as closed traces (outer loops and holes), reaching depth below
// them. Results are 0 or a negative code, failures reported.
#pragma once

#include <cstdint>
#include <cstdio>

#include "machiningfeature.h"

class CMachSilhouetteFeature : public CMachFeature {
 public:
  static constexpr int32_t kVersion = 1;

  CMachSilhouetteFeature();
  // Takes the traces over; the direction is copied.
  CMachSilhouetteFeature(TRACELISTNODE_t* traces, double depth, const POINT3_t& direction);
  // Frees the traces.
  ~CMachSilhouetteFeature() override;

  // int32 recordVersion, the base record, int32 hasTraces, [trace list,
  // trace archive version 8], float64 depth, direction. Another version
  // writes that int32 alone and gives -1. 0; -17; the base's codes.
  [[nodiscard]] int32_t Write(FILE* archive) override;
  // 0; -1 another version; -18; the base's and trace archive's codes.
  [[nodiscard]] int32_t Read(FILE* archive) override;
  // The boundary simplified at tol, moved down by the depth and swept up
  // along the direction by it (walls only); built once, null after a failure.
  MESH_t* GetMesh(double tol) override;
  // top = z of the first trace's start in the frame (null: world), bottom =
  // top - depth. -2 null output; -9 no traces.
  [[nodiscard]] int32_t GetZRange(const FRAME_t* frame, double* zBottom, double* zTop) override;
  void GetAxis(POINT3_t* out) override;
  int32_t GetType() const override { return MACHFEAT_SILHOUETTE; }
  int32_t GetKind() const override { return 1; }
  // Replaces the outline cache by the boundary and its copy moved down by
  // the depth. The boundary's codes.
  [[nodiscard]] int32_t BuildOutline(double tol) override;

  // The first outer loop of the traces (new), counter-clockwise about the
  // direction, in the frame when given. -2 null output; -9 no traces or no
  // outer loop (*boundary untouched); the nesting's codes.
  [[nodiscard]] int32_t GetBoundary(const FRAME_t* frame, TRACE_t** boundary) const;

  TRACELISTNODE_t* traces;
  POINT3_t direction;
  double depth;
};
