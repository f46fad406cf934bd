// The hole feature: a round hole, or a set of equal holes, described by one
// revolved profile and the feature's placements. The profile lies in the
// hole's radial plane: x the radius, z the axial position (0 at the top,
// negative downwards), y 0; the first vertex is the top, the last the bottom.
// A placement's origin is the top centre in world coordinates and its Z axis
// the hole axis pointing out of the hole: the axis point w along it is
// P(w) = origin + w Z.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "array.h"
#include "geom.h"
#include "machiningfeature.h"

// One wall segment of a profile (consecutive vertices at different z).
struct HOLESEGMENT_t {
  POINT3_t upper;  // upper profile vertex (x radius, y, z)
  POINT3_t lower;
  int32_t index;  // position among the segments kept
};

void HoleSegmentInit(HOLESEGMENT_t* segment, const POINT3_t& upper, const POINT3_t& lower, int32_t index);
double HoleSegmentHeight(const HOLESEGMENT_t& segment);
// upper.z - (upper.z - lower.z) t for -1e-7 < t < 1.0000001, else lower.z.
double HoleSegmentZAt(const HOLESEGMENT_t& segment, double t);
// -1 when lower.z - b > upper.z - a, else (upper.z - a) / (upper.z - lower.z).
double HoleSegmentParamAt(const HOLESEGMENT_t& segment, double a, double b);
bool HoleSegmentIsStraight(const HOLESEGMENT_t& segment, double tol);
// b not null and both ends within tol (3D).
bool HoleSegmentsEqual(const HOLESEGMENT_t& a, const HOLESEGMENT_t* b, double tol);
bool HoleSegmentContainsZ(const HOLESEGMENT_t& segment, double z);

// The wall segments: every vertex after the first whose z differs from the
// previous one's by more than 1e-8 ends one. -2 (reported, empty) for null.
[[nodiscard]] int32_t HoleProfileSegments(const TRACE_t* profile, std::vector<HOLESEGMENT_t>* segments);
// The z values of the vertices in order, a value kept only when it differs
// from the last kept by more than 1e-6. -2 (reported, empty) for null.
[[nodiscard]] int32_t HoleProfileLevels(const TRACE_t* profile, std::vector<double>* levels);
// Appends to *mesh (a new mesh named "mesh" when null) the walls of the
// profile swept about the placement's axis through the top centre in
// 2 pi / chordAngle sectors (truncated; below 1, NaN or beyond int32: no
// triangles). 0; -2 for a null profile, placement or output; -7 (a mesh
// made here is freed and *mesh stays null).
[[nodiscard]] int32_t HoleSweepWallMesh(const TRACE_t* profile, double chordAngle, const FEATUREPLACEMENT_t* placement,
                                        const POINT3_t& topCentre, MESH_t** mesh);

class CMachHoleFeature : public CMachFeature {
 public:
  static constexpr int32_t kRecordVersion = 1;
  // The value RadiusAt starts from, and returns when nothing is crossed.
  static constexpr double kNoRadius = 3.4e38;

  CMachHoleFeature();
  // Takes the profile over, moved by minus the origin; one placement.
  CMachHoleFeature(TRACE_t* profile, const FRAME_t& frame, const POINT3_t& origin);
  // A straight hole of the radius, depth x |direction| deep, from the top
  // point along -direction (axes from Mat3FromZAxis of the direction).
  CMachHoleFeature(const POINT3_t& top, const POINT3_t& direction, double radius, double depth);
  ~CMachHoleFeature() override;

  // The base record, then int32 version 1, int32 hasProfile and the profile
  // (trace archive version 8). A version other than 1 ends the record with 0
  // (read: no profile; written back: the version only).
  [[nodiscard]] int32_t Write(FILE* archive) override;
  [[nodiscard]] int32_t Read(FILE* archive) override;
  // The walls of every placement swept into one mesh (as BuildMesh's walls,
  // but not welded), rebuilt for another tolerance; null without a profile
  // or placement.
  MESH_t* GetMesh(double tol) override;
  // BuildMesh of the top section, and of the walls closed by the top and
  // bottom sections.
  [[nodiscard]] int32_t GetTopMesh(double tol, MESH_t** mesh) override;
  [[nodiscard]] int32_t GetVolumeMesh(double tol, MESH_t** mesh) override;
  // -9 without a profile or a placement.
  [[nodiscard]] int32_t GetZRange(const FRAME_t* frame, double* zBottom, double* zTop) override;
  // The Z axis of the first placement; unchanged without one.
  void GetAxis(POINT3_t* axis) override;
  int32_t GetType() const override { return MACHFEAT_HOLE; }
  int32_t GetKind() const override { return 1; }
  // The sections at the top and at the bottom.
  [[nodiscard]] int32_t BuildOutline(double tol) override;

  // One full circle a placement of radius RadiusAt(smallest, z) centred at
  // P(-|z|) (mapped into the frame when given): a new list, or null without a
  // profile, for an undefined radius or on a failure (reported).
  TRACELISTNODE_t* GetSectionTraces(const FRAME_t* frame, double z);
  // One-vertex traces at P(-offset) a placement; null without a profile or
  // placements, or on a failure.
  TRACELISTNODE_t* GetCentrePoints(const FRAME_t* frame, double offset);
  // A new welded mesh (caller owns it) of the walls of every placement and
  // the flat sections at the top and at the bottom, as asked (a section is
  // triangulated in the plane normal to its own placement's axis, facing
  // along it); walls of no triangle (a chord angle of 0 or not a number)
  // give a mesh without triangles. 0; -2 for a null output or without a
  // profile or placement; errors of the steps (*out stays null).
  [[nodiscard]] int32_t BuildMesh(double tol, bool top, bool walls, bool bottom, MESH_t** out);
  // The walls of one listed placement, kept while it is listed with the
  // frame they were built for (whatever the tolerance). Owned by the hole;
  // null for a placement that is not listed or when the build failed.
  MESH_t* GetPlacementWallMesh(double tol, FEATUREPLACEMENT_t* placement);

  // The smallest (or largest) distance from the axis at which the profile
  // crosses depth z (clamped into the profile); kNoRadius (-kNoRadius when
  // largest) without a profile or a crossing (-1 reported).
  double RadiusAt(bool largest, double z) const;
  double GetTopRadius() const;
  double GetBottomRadius() const;
  // max z - min z of the profile; 0 without one.
  double GetHoleDepth() const;
  // The narrowest radius between two depths; DBL_MAX without a profile.
  double GetMinRadiusBetween(double a, double b) const;
  std::vector<double> GetDepthLevels() const;
  // New copies (caller owns them, delete), or null.
  HOLESEGMENT_t* GetSegmentAtZ(double z) const;
  HOLESEGMENT_t* GetSegment(int32_t index) const;
  // P(0) of the first placement. 0; -9 without a placement (out unchanged).
  [[nodiscard]] int32_t GetTopCentre(POINT3_t* out) const;
  // A new array of DRILLPOINT_t, one per placement in order. -1 without
  // placements; -2 for a null output; array errors.
  [[nodiscard]] int32_t GetPlacementPoints(ARRAY_t** out) const;
  // Puts the placements into nearest-neighbour order from the lower right.
  [[nodiscard]] int32_t SortPlacements();
  // Radii within min(previous / 50, 10 tol) of the previous (snapped) radius
  // take it. -9 without a profile.
  [[nodiscard]] int32_t SnapProfileRadii(double tol);
  bool HasTopChamfer(double tol) const;
  bool GetTopChamfer(double tol, double* z1, double* r0, double* r1) const;
  bool GetTopChamferAngle(double tol, double* degrees) const;
  bool ProfileMatchesShifted(double tol, const POINT3_t& offset, const TRACE_t* other) const;
  bool HasSimilarProfile(const TRACE_t* other) const;
  bool HasEqualProfile(const TRACE_t* other) const;
  // Appends a bottom vertex radius wide, depth below the point, when the
  // point lies on the axis above a single placement's top and the radius
  // does not widen the hole.
  bool ExtendProfile(const POINT3_t& point, double radius, double depth);
  // Moves every placement of from into into when their axes, tops and
  // profiles agree.
  static bool MergeInto(CMachHoleFeature* from, CMachHoleFeature* into);

  TRACE_t* profile;

 private:
  struct WallMesh {
    MESH_t* mesh;
    FRAME_t frame;  // the placement's frame the walls were built for
  };
  // The profile changed: every mesh and outline is stale.
  void ProfileChanged();
  void FreeWallMeshes();
  // BuildMesh's pieces, each a mesh added to the container; the number of
  // triangles added is added to *triangles.
  [[nodiscard]] int32_t AddWalls(double tol, GEOM_t* pieces, int64_t* triangles) const;
  // The walls of every placement in one new mesh, not welded.
  [[nodiscard]] int32_t SweepWalls(double tol, MESH_t** out) const;
  // The flat section at depth z of every placement, in the plane normal to
  // its axis and facing along it; nothing where the section is a point.
  [[nodiscard]] int32_t AddSection(double z, double tol, GEOM_t* pieces, int64_t* triangles);

  std::map<FEATUREPLACEMENT_t*, WallMesh> wallMeshCache;
};
