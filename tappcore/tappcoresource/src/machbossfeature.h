// Bosses: a closed base outline on the part extruded by a height along a
// direction (base to top). The 2.5-axis drivers machine around them.
// Results are 0 or a negative code, failures reported.
#pragma once

#include <cstdint>
#include <cstdio>

#include "machiningfeature.h"

class CMachBossFeature : public CMachFeature {
 public:
  static constexpr int32_t kVersion = 1;

  CMachBossFeature();
  // Takes the outline over; the direction is copied.
  CMachBossFeature(TRACE_t* outline, double height, const POINT3_t& direction);
  // Frees the outline.
  ~CMachBossFeature() override;

  // int32 recordVersion, the base record, int32 hasOutline, [outline, trace
  // archive version 8], float64 height, direction. Another version writes
  // that int32 alone and gives -1. 0; -17; the base's codes.
  [[nodiscard]] int32_t Write(FILE* archive) override;
  // 0; -1 a version other than 1; -18; the base's and trace archive's codes.
  [[nodiscard]] int32_t Read(FILE* archive) override;
  // The walls (no caps) of the outline swept along the direction by the
  // height, arcs and circles made polylines at tol; built once, null after
  // a failure.
  MESH_t* GetMesh(double tol) override;
  // bottom = z of the outline's start in the frame (null: world), top =
  // bottom + height. -2 null output; -9 no outline.
  [[nodiscard]] int32_t GetZRange(const FRAME_t* frame, double* zBottom, double* zTop) override;
  void GetAxis(POINT3_t* out) override;
  int32_t GetType() const override { return MACHFEAT_BOSS; }
  int32_t GetKind() const override { return 1; }
  // A copy of the outline, then the top outline. -9 no outline.
  [[nodiscard]] int32_t BuildOutline(double tol) override;

  // The outline moved to the top (new), in the frame when given, running
  // counter-clockwise. -2 null output; -9 no outline.
  [[nodiscard]] int32_t GetTopOutline(const FRAME_t* frame, TRACE_t** top) const;
  // Whether the outline is a planar circle at tol: its radius and the height.
  bool IsCylindrical(double tol, double* radius, double* cylinderHeight) const;

  TRACE_t* outline;
  double height;
  POINT3_t direction;
};
