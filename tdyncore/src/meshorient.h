// Consistent orientation of a welded mesh: every pair of triangles that share
// an edge run along it in opposite directions and each oriented triangle's
// normal follows its new winding. A closed mesh has each connected piece
// turned outward (its topmost non-vertical triangle faces +Z); an open mesh
// takes, per piece, the direction its first triangle runs along its e0.
//
// The pass leaves MESH_VISITED set on every oriented triangle, the edges of
// each in chain order (e0 -> e1 -> e2 around the triangle) and the triangle's
// edge directions in orientScratch (1: it runs from vertB to vertA).
#pragma once

#include <cstdint>

#include "mesh.h"

// Orients every live triangle, one breadth-first flood per connected piece.
// 0; -9 null mesh; errors of MeshIsClosed; the first failure of a flood.
[[nodiscard]] int32_t MeshOrientTriangles(MESH_t* mesh);
// Reverses one triangle: vertA and vertB of its three edges exchanged, e1 and
// e2 exchanged, normal negated. 0; -2 null triangle.
[[nodiscard]] int32_t MeshTriangleFlip(MESHTRI_t* triangle);
// 1 when the winding normal has a non-negative component along direction (also
// for a degenerate triangle); 0 for a zero direction, a null or removed
// triangle or one whose corners cannot be found.
int32_t MeshTriangleFacesDirection(const MESHTRI_t* triangle, const POINT3_t* direction);
// Edges of the edge array (removed ones too) whose two triangles' stored
// normals disagree across the edge; 0 for a null mesh.
int32_t MeshCountInconsistentEdges(const MESH_t* mesh);
// Replaces *mesh by a new mesh named "name" with every live triangle's winding
// reversed (built by MeshFaceSetCreateFromArrays). 0; -2 null address or mesh;
// errors of the face-set functions, *mesh left in place.
[[nodiscard]] int32_t MeshRebuildReversed(MESH_t** mesh);

// Steps of the pass, for callers that orient a part of a mesh themselves.
// Orients one triangle against its oriented neighbours (nothing for a null or
// removed triangle).
void MeshOrientTriangle(MESHTRI_t* triangle);
// Breadth-first from an oriented seed over the live, not yet oriented
// neighbours. 0; -9 null seed; -7.
[[nodiscard]] int32_t MeshOrientFlood(MESHTRI_t* seed);
// The seed of the next closed piece (flipped to face +Z): the live unvisited
// triangle whose lowest corner is highest, ties (1e-14) to the highest top
// corner, among those that are not vertical. 0; -2 null mesh or out (not
// reported); -1 (not reported) without triangles or without such a seed.
int32_t MeshOrientFindTopSeed(MESH_t* mesh, MESHTRI_t** seed);
// The first live unvisited triangle in array order, null when none.
MESHTRI_t* MeshOrientFindFirstSeed(MESH_t* mesh);
