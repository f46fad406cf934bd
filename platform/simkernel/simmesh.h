// Triangle meshes of the simulation kernel: closed solids in, surfaces out,
// their volume and their planar slices.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "simtool.h"

struct SimMesh {
  std::vector<SimVec3> vertices;
  std::vector<std::array<uint32_t, 3>> triangles;  // counter-clockwise seen from outside
};

// Signed volume enclosed by the triangles (positive for an outward facing closed mesh).
double SimMeshVolume(const SimMesh& mesh);
// 1 when every edge is shared by exactly two triangles in opposite directions.
bool SimMeshIsClosed(const SimMesh& mesh);
// A box as 12 outward facing triangles.
SimMesh SimMeshBox(const SimVec3& low, const SimVec3& high);
// A cylinder about the x axis of the radius over x0..x1, in segments.
SimMesh SimMeshCylinderX(double radius, double x0, double x1, int32_t segments);
// The loops where the plane through point with normal cuts the closed mesh,
// each closed implicitly (last point to first); a vertex on the plane counts
// as in front of it.
std::vector<std::vector<SimVec3>> SimMeshSlice(const SimMesh& mesh, const SimVec3& point, const SimVec3& normal);
// Area of a planar loop (the length of its vector area).
double SimLoopArea(const std::vector<SimVec3>& loop);

// Writes the mesh as an ASCII STL solid of the given name: lines end in
// CR LF, numbers are written with "." whatever the locale. SIM_OK or SIM_IO.
[[nodiscard]] int32_t SimMeshWriteStl(FILE* file, const SimMesh& mesh, const char* name);
