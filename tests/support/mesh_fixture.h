// Test helpers for meshes: a small mesh built by hand from positions and
// corner triples, with edges shared between the triangles that use them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "matrix.h"
#include "mesh.h"

// Triangle k has the corners corners[k] in winding order: e0 joins the first
// two, e1 the second and third, e2 the third and first. An edge is made by the
// first triangle that uses its two vertices (vertA = that triangle's earlier
// corner, triA = it) and shared by the next (triB). The normal is the unit
// normal of the corners, zero for a degenerate triangle.
struct HandMesh {
  std::vector<MESHVERTEX_t> vertices;
  std::vector<MESHEDGE_t> edges;
  std::vector<MESHTRI_t> triangles;
  std::vector<std::vector<MESHEDGE_t*>> incident;  // the vertices' edge lists
};

std::unique_ptr<HandMesh> HandMeshBuild(const std::vector<POINT3_t>& points,
                                        const std::vector<std::array<int32_t, 3>>& corners);
// A strip of count triangles along X, each sharing an edge with the next.
std::unique_ptr<HandMesh> HandMeshStrip(int32_t count);
// A new ring holding the triangle pointers. Free with RingFree.
RING_t* HandMeshTriangleRing(const std::vector<MESHTRI_t*>& triangles);

struct GEOM_t;

// A mesh of separate triangles (MeshAddTriangle: each with three vertices and
// edges of its own, corners at float precision), normals from the corners.
MESH_t* MeshSoupOf(const std::vector<std::array<POINT3_t, 3>>& triangles);
// A container owning the meshes (freed with it by GeomFree).
GEOM_t* GeomOfMeshes(const std::vector<MESH_t*>& meshes);
// count seeded random triangles: corners within side of a base point drawn
// from the cube of edge spread centred on the origin.
std::vector<std::array<POINT3_t, 3>> RandomTriangles(std::mt19937& random, int32_t count, double spread, double side);
// A uniformly random rotation, x' = R x.
MATRIX3_t RandomRotation(std::mt19937& random);
