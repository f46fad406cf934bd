// Triangle primitives: normals, areas, centroids and aspect ratio of three
// points; point-in-triangle tests in the plane, in space and on mesh
// triangles; closest points; ray and plane intersections and the split of a
// triangle by a plane; quality queries; adjacency walks over a mesh.
//
// A three-point triangle is POINT3_t[3] (p0, p1, p2), oriented p0 -> p1 -> p2.
// A mesh triangle's corners (P, Q, R) are those of MeshTriangleGetVertices:
// P-Q is e0, Q-R is e1, R-P is e2. A plane is a point on it and a normal.
// Triangle rings hold MESHTRI_t pointers. Angles of the quality queries are
// degrees. Nothing here keeps state; the neighbour walk writes MESH_VISITED.
#pragma once

#include <cstdint>

#include "mathutil.h"
#include "mesh.h"
#include "ring.h"

// The pieces of TriSplitByPlane: triangles[k] holds the corners of piece k.
struct TRISPLIT_t {
  POINT3_t triangles[3][3];
};

// 1 with unit(unit(p1 - p0) x unit(p2 - p0)); 0 with the normal untouched when
// a side is 1e-13 long or less, 0 with the raw cross product written when that
// is 1e-14 long or less.
int32_t TriNormal(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, POINT3_t* normal);
// Half the length of (p1 - p0) x (p2 - p0).
double TriArea(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2);
// The mean of the three points. Returns 0.
int32_t TriCentroid(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, POINT3_t* centroid);
// The mean of the corners. 0; -2 null triangle or out; errors of the corners.
[[nodiscard]] int32_t TriCentroidMesh(const MESHTRI_t* triangle, POINT3_t* centroid);
// Shorter over longer side of the box of the points in a frame of the
// triangle's plane; ratio 0 for a side below 1e-14 or a degenerate triangle.
// Returns the frame's status (0).
[[nodiscard]] int32_t TriAspectRatio(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, double* ratio);

// inside 1 when point lies in the triangle in XY (its boundary included),
// 0 outside the corners' XY box widened by 1e-6 or for an area of 1e-14 or
// less. Returns 0.
int32_t TriPointInTriangle2D(const POINT3_t* point, const POINT3_t triangle[3], int32_t* inside);
// The same in the triangle's plane, seen along normal (longer than 1e-6).
// 0; -3 for a shorter normal (inside 0).
[[nodiscard]] int32_t TriPointInTriangle3D(const POINT3_t* point, const POINT3_t triangle[3], const POINT3_t* normal,
                                           int32_t* inside);
// inside 1 when the sub-triangles of point with e0, e1, e2 add up to the area
// within 1e-6; edge is e0 when the point also lies on e0's line (sub-area
// 1e-14 or less), else null (edge may be null). 0; -9 null triangle or edge;
// -2 null point or inside, or a removed triangle or one without three
// distinct corners (inside 0).
[[nodiscard]] int32_t TriPointInMeshTriangle(const POINT3_t* point, const MESHTRI_t* triangle, MESHEDGE_t** edge,
                                             int32_t* inside);

// The point of the triangle nearest point (the foot on the plane of the unit
// normal when inside, else the nearest point of the sides p0-p1, p1-p2, p2-p0,
// ties to the earlier) and its distance (DBL_MAX first). 0; -3 for a normal of
// 1e-6 or less.
[[nodiscard]] int32_t TriClosestPoint(const POINT3_t triangle[3], const POINT3_t* unitNormal, const POINT3_t* point,
                                      double* distance, POINT3_t* closest);
// The same for a mesh triangle and its stored normal, its sides P-Q, Q-R, R-P.
// 0; -9 null triangle; errors of the corners and of TriPointInMeshTriangle.
[[nodiscard]] int32_t TriClosestPointMesh(const MESHTRI_t* triangle, const POINT3_t* point, double* distance,
                                          POINT3_t* closest);
// The plane's point straight above or below (point.x, point.y): ok 1 with it;
// ok 0 and result.z the lowest double for a plane whose |normal.z| is below
// 1e-6. The height is 0 when n.(planePoint - (x, y, 0)) is below 1e-6.
// Returns 0.
int32_t TriDropPointToPlane(const POINT3_t* point, const POINT3_t* planePoint, const POINT3_t* normal, POINT3_t* result,
                            int32_t* ok);

// Moeller-Trumbore: 1 with t when the ray meets the triangle (edges and
// corners included) at t above 1e-14; 0 when parallel (|det| <= 1e-14) or
// missed; -9 null triangle or a missing corner, -2 corners that do not join.
[[nodiscard]] int32_t TriIntersectRay(const POINT3_t* origin, const POINT3_t* dir, const MESHTRI_t* triangle,
                                      double* t);
// 1 when the ray meets the plane of P and the stored normal at t above 0 inside
// the triangle; t and hitPoint are written whenever the plane is met. 0 for a
// null or removed triangle or one without corners.
int32_t TriIntersectRayByPlane(const POINT3_t* origin, const POINT3_t* dir, const MESHTRI_t* triangle, double* t,
                               POINT3_t* hitPoint);

// 1 when the planes are not parallel and the corners are not all strictly on
// one side (1e-14 on unit directions from planePoint); 0 otherwise, and for a
// null triangle or one without corners.
int32_t TriTouchesPlane(const MESHTRI_t* triangle, const POINT3_t* planePoint, const POINT3_t* normal);
// Cut points of the plane with the sides e0, e1, e2 (parameters within
// (-1e-11, 1 + 1e-11)): count 0, 1 or 2 distinct points (more than 1e-10
// apart) with their edges; a plane through a corner gives the corner and the
// crossing of the opposite side. 0; -9 null triangle; errors of the corners.
[[nodiscard]] int32_t TriIntersectPlane(const MESHTRI_t* triangle, const POINT3_t* planePoint, const POINT3_t* normal,
                                        POINT3_t* point1, MESHEDGE_t** edge1, POINT3_t* point2, MESHEDGE_t** edge2,
                                        int32_t* count);
// The pieces of a triangle the plane crosses: count 2 when it passes through
// a corner (W, E1, X), (W, X, E2); 3 when it cuts two sides, the first piece
// the tip at their shared corner; 0 when it gives no two cut points or cuts
// only corners. 0; -9 null triangle; -2 zero normal or sides without a shared
// corner; errors of the corners and TriIntersectPlane.
[[nodiscard]] int32_t TriSplitByPlane(const MESHTRI_t* triangle, const POINT3_t* planePoint, const POINT3_t* normal,
                                      TRISPLIT_t* split, int32_t* count);

// found 1 with the first corner (P, Q, R) whose angle is limit or more
// (wide) / limit or less (narrow); angle and vertex are optional and written
// only when found. 0; -2 null triangle or found, limit outside 0..180; -3 a
// side too short to normalise; errors of the corners.
[[nodiscard]] int32_t TriFindWideAngle(double limit, const MESHTRI_t* triangle, int32_t* found, double* angle,
                                       MESHVERTEX_t** vertex);
[[nodiscard]] int32_t TriFindNarrowAngle(double limit, const MESHTRI_t* triangle, int32_t* found, double* angle,
                                         MESHVERTEX_t** vertex);
// found 1 with the first corner (P, Q, R) whose two sides' longer over
// shorter exceeds limit; ratio and vertex optional. 0; -2 null triangle or
// found, limit 0 or less; -3 a side of 1e-14 or less.
[[nodiscard]] int32_t TriFindEdgeRatio(double limit, const MESHTRI_t* triangle, int32_t* found, double* ratio,
                                       MESHVERTEX_t** vertex);
// found 1 when a side (e0, e2, e1 in that order) is longer / shorter than
// limit; when edges is given it receives a new ring of those MESHEDGE_t
// pointers, null when none. 0; -2 null triangle or found, negative limit;
// ring errors (ring freed, *edges unchanged).
[[nodiscard]] int32_t TriFindEdgesLongerThan(double limit, const MESHTRI_t* triangle, int32_t* found, RING_t** edges);
[[nodiscard]] int32_t TriFindEdgesShorterThan(double limit, const MESHTRI_t* triangle, int32_t* found, RING_t** edges);

// Depth-first walk across e0, e1, e2: every neighbour not yet MESH_VISITED
// is marked and appended to ring; beyond depth 999 tooDeep becomes 1 and the
// neighbour is not entered (the triangle itself is not marked). Flood a patch
// from depth 0 and, while tooDeep comes back set, clear it and restart from
// the ring's triangles that TriHasUnvisitedNeighbour. 0; -2 null triangle,
// ring or tooDeep; ring errors.
[[nodiscard]] int32_t TriCollectNeighbours(MESHTRI_t* triangle, RING_t* ring, int32_t depth, int32_t* tooDeep);
// 1 when a neighbour across an edge exists and is not MESH_VISITED.
int32_t TriHasUnvisitedNeighbour(const MESHTRI_t* triangle);
// 1 for the same edge pointers in the same places and normals within 5e-7.
int32_t TriEqual(const MESHTRI_t* a, const MESHTRI_t* b);
// 1 when a triangle of the ring is TriEqual to triangle.
int32_t TriRingContainsEqual(const RING_t* ring, const MESHTRI_t* triangle);
// 1 when a and b have an edge pointer in common.
int32_t TriSharesEdge(const MESHTRI_t* a, const MESHTRI_t* b);
// 1 when a triangle of the ring shares an edge with triangle (itself included).
int32_t TriRingHasEdgeNeighbour(const RING_t* ring, const MESHTRI_t* triangle);
// 1 when the normals agree within 5e-7 and b's first corner (e0's vertA)
// lies in a's plane (unit direction within 5e-7 of it).
int32_t TriCoplanar(const MESHTRI_t* a, const MESHTRI_t* b);
