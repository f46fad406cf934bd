// Prismatic pockets: vertical walls and a flat floor. The outer boundary lies
// at the top of the pocket (its first point gives the top Z); islands stand
// on the floor and rise along the axis by their height, the island
// boundary's auxValue (0 or less: through the whole depth). An island with
// 0 < height < depth is a short island. Region outlines are oriented about
// the axis: the boundary counter-clockwise, islands clockwise, seen looking
// down the axis. Results are 0 or a negative code, failures reported.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "machfeatureboundary.h"
#include "machiningfeature.h"

using PocketIslandList = std::vector<CPocketFeatureBoundary*>;

// Sorts cut levels from the highest down and drops each value within 1e-6
// of the last one kept, and every NaN.
void MachFeatureSortLevels(std::vector<double>& levels);

class CMachPrismaticPocketFeature : public CMachFeature {
 public:
  // The class record written by a new pocket; 1 is read (and written back) too.
  static constexpr int32_t kVersion = 2;

  CMachPrismaticPocketFeature();
  // Takes the boundary over; the axis is copied.
  CMachPrismaticPocketFeature(CPocketFeatureBoundary* boundary, double depth, const POINT3_t& axis);
  // Deletes the boundary and every island.
  ~CMachPrismaticPocketFeature() override;

  // int32 class version, the base record, then by version: 1 the boundary's
  // outline and the island outlines as trace records; 2 the boundary records.
  // Then float64 depth and the axis. 0; -1 another version; -17; the base's,
  // trace archive's and boundaries' codes (the first failing one ends it);
  // another version is written alone.
  [[nodiscard]] int32_t Write(FILE* archive) override;
  // Reads versions 1 and 2; what was read before a failure stays, an island
  // that failed is not added. 0; -1; -18 (also for an island count the
  // stream cannot hold); the codes of what it calls.
  [[nodiscard]] int32_t Read(FILE* archive) override;
  // The depth field, whatever the boundary.
  double GetDepth() override;
  // Walls and floor, built once into meshCache (kept whatever later tols);
  // null after a failure.
  MESH_t* GetMesh(double tol) override;
  // BuildMesh with the top only / with top, walls and floor.
  [[nodiscard]] int32_t GetTopMesh(double tol, MESH_t** mesh) override;
  [[nodiscard]] int32_t GetVolumeMesh(double tol, MESH_t** mesh) override;
  // top = z of the boundary outline's start in the frame, bottom = top -
  // depth. -2 null output; -9 no boundary.
  [[nodiscard]] int32_t GetZRange(const FRAME_t* frame, double* zBottom, double* zTop) override;
  void GetAxis(POINT3_t* out) override;
  int32_t GetType() const override { return MACHFEAT_PRISMATIC_POCKET; }
  int32_t GetKind() const override { return 2; }
  // The oriented boundary outline and a copy of it moved to the floor.
  [[nodiscard]] int32_t BuildOutline(double tol) override;

  // Appends the island, taken over. 0; -2 null.
  [[nodiscard]] int32_t AddIsland(CPocketFeatureBoundary* island);
  // Appends every island in order (null entries skipped). 0.
  [[nodiscard]] int32_t AddIslands(const PocketIslandList& list);
  // The boundary's outline (new) in the frame, counter-clockwise about the
  // axis. -2 null output; -9 no boundary; the outline's codes.
  [[nodiscard]] int32_t GetBoundaryOutline(const FRAME_t* frame, TRACE_t** outline, bool markClasses) const;
  // The boundary's part traces (new list, null without part pieces), each
  // turned to run as the outline does where its first segment lies on it.
  // -2; -9; the boundary's codes.
  [[nodiscard]] int32_t GetBoundaryPartTraces(const FRAME_t* frame, TRACELISTNODE_t** list) const;
  // The region at height z in the frame: the boundary, then every island
  // reaching z moved up to its top, rounded; a version-1 pocket's traces
  // carry vertex flags 1. Outside top + 1e-6 .. bottom - 1e-6 *list is null
  // and the result 0. -2 null output; the Z range's and outlines' codes.
  [[nodiscard]] int32_t GetSectionAtZ(const FRAME_t* frame, double z, TRACELISTNODE_t** list, bool markClasses) const;
  [[nodiscard]] int32_t GetTopSection(const FRAME_t* frame, TRACELISTNODE_t** list, bool markClasses) const;
  // The tops of the islands whose height is above 0 and not the depth,
  // highest first (MachFeatureSortLevels); empty when the Z range fails.
  std::vector<double> GetIslandLevels(const FRAME_t* frame) const;
  bool HasShortIsland() const;
  bool HasStockEdges() const;
  bool BoundaryHasPartPiece() const;
  // A mesh (new) of the chosen pieces: the top cap (the boundary alone when
  // an island is short, else the top section), the walls of the boundary
  // and of every island, the floor with the extra traces (may be null) as
  // further loops. -2 null output; -9 no boundary; the meshing codes.
  [[nodiscard]] int32_t BuildMesh(double tol, bool withTop, bool withWalls, bool withBottom,
                                  const TRACELISTNODE_t* extra, MESH_t** mesh) const;

  POINT3_t axis;
  double depth;
  CPocketFeatureBoundary* boundary;
  PocketIslandList islands;

 private:
  // The axis expressed in the frame (null: as it is).
  POINT3_t AxisIn(const FRAME_t* frame) const;
  int32_t WriteVersion1(FILE* archive) const;
  int32_t ReadVersion1(FILE* archive);
  int32_t ReadVersion2(FILE* archive);
  // The section of BuildMesh's caps at the top, arcs kept.
  int32_t TopCapTraces(TRACELISTNODE_t** list) const;
};

// Turns the trace, seen looking down the axis, to the orientation (1
// counter-clockwise, -1 clockwise); a trace of no area stays. 0; the codes of
// the local frame and the orientation.
[[nodiscard]] int32_t MachFeatureOrientAbout(TRACE_t* trace, const POINT3_t& axis, int32_t orientation);
