// Test helpers for meshes: a small mesh built by hand from positions and
// corner triples, with edges shared between the triangles that use them.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "matrix.h"
#include "mesh.h"
#include "trace.h"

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

// The links of a mesh hold: every pointer lies inside the current arrays
// (ends of removed edges and sides of removed triangles may be null); a live
// edge ends on live vertices that list it, and its triangles name it; a live
// triangle has three live sides that hold it and three distinct corners; a
// live vertex's list lies in the used slots (or is its own) and names edges
// that end at it. Removed elements may keep stale links.
::testing::AssertionResult MeshLinksHold(const MESH_t* mesh);
// MeshLinksHold and MeshCheckIntegrity (whose messages go to stdout) both pass.
::testing::AssertionResult MeshIntact(MESH_t* mesh);

using MeshFacet = std::array<POINT3_t, 3>;

// MeshSoupOf welded by MeshBuildTopologyDefault.
MESH_t* MeshBuiltOf(const std::vector<MeshFacet>& triangles);
// Live elements of a mesh's arrays.
int32_t MeshLiveVertices(const MESH_t* mesh);
int32_t MeshLiveEdges(const MESH_t* mesh);
int32_t MeshLiveTriangles(const MESH_t* mesh);
// Live edges with both triangle slots set.
int32_t MeshTwoSidedEdges(const MESH_t* mesh);
// An outward UV sphere about the origin: slices around Z, stacks from pole to
// pole (the pole rows as single triangles). Coincident corners are exactly
// equal.
std::vector<MeshFacet> MeshSphereFacets(double radius, int32_t slices, int32_t stacks);
// Unit squares (i, i + 1) x (j, j + 1) at z = height(i, j corner), two
// upward triangles each, for 0 <= i < nx, 0 <= j < ny, leaving out those for
// which hole(i, j) is true.
std::vector<MeshFacet> MeshPlateFacets(int32_t nx, int32_t ny, const std::function<bool(int32_t, int32_t)>& hole,
                                       const std::function<double(int32_t, int32_t)>& height = nullptr);

// The pointers a ring of pointers holds, in order.
template <class T>
std::vector<T*> RingPointers(const RING_t* ring) {
  std::vector<T*> items;
  RingForEachPtr<T>(ring, [&items](T* item) { items.push_back(item); });
  return items;
}
// The positions of a trace's vertices.
std::vector<POINT3_t> TracePoints(const TRACE_t* trace);
