// Planar faces: flat faces of the part that are to be faced, an outer
// boundary and islands in one plane with its normal. The face's region is
// its outline widened by the outlines of the child features that open onto
// it (open pockets, fillets and chamfers without an upper flag, open 3D
// pockets, slots open at one end), followed by the islands that have kind-2
// pieces. The region is built once, kept for the feature's life and stored
// in the current record. Outlines turn counter-clockwise and islands
// clockwise, seen looking down the normal. Results are 0 or a negative code,
// failures reported; traces handed out are the caller's.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "machfeatureboundary.h"
#include "machiningfeature.h"

using PlanarFaceIslandList = std::vector<CPlanarFaceFeatureBoundary*>;

class CMachPlanarFaceFeature : public CMachFeature {
 public:
  // The class record written by a new face; 1 and 2 are read and written
  // back too.
  static constexpr int32_t kVersion = 3;

  CMachPlanarFaceFeature();
  // Takes the boundary over; the normal is copied.
  CMachPlanarFaceFeature(CPlanarFaceFeatureBoundary* boundary, const POINT3_t& normal);
  // Deletes the boundary and the islands, frees the regions.
  ~CMachPlanarFaceFeature() override;

  // int32 class version, the base record, int32 has boundary, [version 1:
  // its outline as a trace record; else its record], int32 (version 1: has
  // islands; else island count), [version 1: the island outlines as one
  // trace list; else the island records], the normal, and in version 3
  // int32 has regions and [the regions as a trace list]. 0; -2; -1 a
  // version it has no layout for (nothing written); -17; the codes of the
  // base, boundaries and trace archive.
  [[nodiscard]] int32_t Write(FILE* archive) override;
  // Versions 1 to 3; what was read before a failure stays. After versions
  // 1 and 2 the regions are built without the children (a failure there is
  // reported and leaves them to be built on first use). 0; -2; -1 another
  // version; -18 (also an island count beyond the stream); the codes of
  // what it calls.
  [[nodiscard]] int32_t Read(FILE* archive) override;
  // The regions triangulated in the plane of the normal, built once and
  // kept whatever later tolerances; null after a failure.
  MESH_t* GetMesh(double tol) override;
  // Bottom and top both the Z of the outline's start in the frame. -2; -9
  // no boundary.
  [[nodiscard]] int32_t GetZRange(const FRAME_t* frame, double* zBottom, double* zTop) override;
  // The normal.
  void GetAxis(POINT3_t* out) override;
  int32_t GetType() const override { return MACHFEAT_PLANAR_FACE; }
  int32_t GetKind() const override { return 3; }
  // The regions (built when missing), appended to outlineCache.
  [[nodiscard]] int32_t BuildOutline(double tol) override;

  // Appends the island, taken over. 0; -2 null.
  [[nodiscard]] int32_t AddIsland(CPlanarFaceFeatureBoundary* island);
  // Appends every island in order (null entries skipped). 0.
  [[nodiscard]] int32_t AddIslands(const PlanarFaceIslandList& list);
  // The boundary's outline in the frame (null: world), counter-clockwise
  // about the normal. -2 null output; -9 no boundary; the outline's codes.
  [[nodiscard]] int32_t GetBoundaryOutline(const FRAME_t* frame, TRACE_t** outline, bool markClasses) const;
  // A copy of the regions (built when missing) in the frame. -2 null output;
  // the building's codes.
  [[nodiscard]] int32_t GetRegionTraces(const FRAME_t* frame, TRACELISTNODE_t** list);
  // Builds and stores the regions from the merged outline / from the
  // outline alone (a version-1 face's traces then carry vertex flags 1).
  // On failure the regions stay as they were.
  [[nodiscard]] int32_t BuildRegions();
  [[nodiscard]] int32_t BuildSimpleRegions();
  // The outline widened by the outlines of the open child features, flags 2
  // but where the outline's part-edge vertices are carried over. -2; -9 no
  // boundary; the children's and merging's codes.
  [[nodiscard]] int32_t GetMergedOutline(TRACE_t** outline) const;
  // The outer envelope of closed outlines, in the plane across the normal:
  // a single closed outline as it is; else the largest closed trace (XY box
  // area) of their pieces joined along the outside. -2 null list or output;
  // -1 a single open outline or nothing left.
  [[nodiscard]] static int32_t MergeOutlines(TRACELISTNODE_t* list, double tol, const POINT3_t& normal,
                                             TRACE_t** outline);
  bool HasPartEdges() const;
  bool HasStockEdges() const;
  // Whether the outline is a circle; its centre (world) and radius.
  bool GetCircle(POINT3_t* centre, double* radius) const;

  TRACELISTNODE_t* regions;
  POINT3_t normal;
  CPlanarFaceFeatureBoundary* boundary;
  PlanarFaceIslandList islands;

 private:
  // The outer trace, then the outline of every island with kind-2 pieces
  // turned clockwise, into the regions.
  int32_t StoreRegions(TRACE_t* outer);
  // The outline a child feature adds to the merge (null: none).
  static int32_t ChildOutline(CMachFeature* child, TRACE_t** outline);
  int32_t WriteVersion1(FILE* archive) const;
  int32_t ReadVersion1(FILE* archive);
  int32_t ReadBoundaries(FILE* archive);
};
