// Test helpers for the drop-cutter over whole parts: generated surfaces, a
// part holding welded meshes with both search structures (a grid of its
// triangles; offsets for a tool with a grid of them and cell chains along
// segments), and a brute-force drop over every face, edge and vertex.
#pragma once

#include <cstdint>
#include <vector>

#include "mathutil.h"
#include "mtool.h"
#include "tpos.h"
#include "tpos_fixture.h"

struct GEOM_t;
struct GRID_t;
struct MESH_t;

// The square [-half, half]^2 in cells x cells squares of two triangles each,
// at z = slope x (a plane) or z = slope |x| (a V-groove along Y). Corners lie
// on float values when half / cells and slope are short binary fractions.
std::vector<Triangle> PlaneTriangles(int32_t cells, double half, double slope);
std::vector<Triangle> VGrooveTriangles(int32_t cells, double half, double slope);
// The upper half (z >= 0) of a UV sphere about the origin: slices around Z,
// stacks from the equator to the pole.
std::vector<Triangle> HemisphereTriangles(double radius, int32_t slices, int32_t stacks);

// A part of welded meshes and a grid of their triangles.
class DropPart {
 public:
  explicit DropPart(const std::vector<std::vector<Triangle>>& meshes);
  ~DropPart();
  DropPart(const DropPart&) = delete;
  DropPart& operator=(const DropPart&) = delete;

  GEOM_t* Geom() const { return geom_; }
  GRID_t* TriangleGrid() const { return triangleGrid_; }
  // The grid of the offsets PrepareChains made; null before.
  GRID_t* OffsetGrid() const { return offsetGrid_; }
  MESH_t* Mesh(int32_t index) const { return meshes_[index]; }
  int32_t MeshCount() const { return static_cast<int32_t>(meshes_.size()); }

  // TPosAtPoint over the grid of triangles (status checked).
  TOOLPOS_t GridDrop(const MILLTOOL_t& tool, double x, double y) const;
  // Offsets of every mesh for the tool at the tolerance, and a grid of them.
  void PrepareChains(const MILLTOOL_t& tool, double tolerance);
  // TPosAtPoint through one cell chain along start-end (cell length: the
  // given one, else the tool's largest radius) at each point, which lies on
  // the segment.
  std::vector<TOOLPOS_t> ChainDrop(const MILLTOOL_t& tool, const POINT3_t& start, const POINT3_t& end,
                                   const std::vector<POINT3_t>& points, double cellLength = 0) const;
  // The highest tip over every live face (its contact inside it and off its
  // sides, a wider shank's disc alike), edge and vertex of every mesh, by the
  // drop-cutter's shape tests; TPOS_NO_CONTACT_Z when nothing touches.
  double BruteDrop(const MILLTOOL_t& tool, double x, double y) const;

 private:
  GEOM_t* geom_ = nullptr;
  GRID_t* triangleGrid_ = nullptr;
  GRID_t* offsetGrid_ = nullptr;
  std::vector<MESH_t*> meshes_;
};
