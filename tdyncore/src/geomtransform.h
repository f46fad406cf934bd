// Moving, turning, scaling and mirroring the meshes of a part-geometry
// container, adding moved or turned copies of them, and marking its
// silhouette edges.
//
// These move the meshes alone: shells and faces stay where they are (only
// GeomScale, in geom.h, scales the shells too). Each transform that changes
// anything renews the container's stamp and box. Rings of meshes given are
// rings of MESH_t pointers of the container.
#pragma once

#include <cstdint>

#include "frame.h"
#include "geom.h"
#include "ring.h"

// Silhouette tests: a normal z component within this of 0 counts as 0.
inline constexpr double GEOM_SILHOUETTE_FLAT_Z = 5e-7;
// Edges shorter than this, in space or in XY, are never silhouettes (a length).
inline constexpr double GEOM_SILHOUETTE_MIN_LENGTH = 1e-6;

// Anchor modes of GeomMoveToOrigin: which point of the box's XY goes to the
// origin. Any other mode moves in Z only.
enum GeomAnchor : uint32_t {
  GEOM_ANCHOR_CENTRE = 0,
  GEOM_ANCHOR_MIN_MIN = 1,  // (minX, minY)
  GEOM_ANCHOR_MAX_MIN = 2,  // (maxX, minY)
  GEOM_ANCHOR_MAX_MAX = 3,  // (maxX, maxY)
  GEOM_ANCHOR_MIN_MAX = 4,  // (minX, maxY)
};

// Every mesh moved by vector; the box moved with them. Container not null.
void GeomTranslate(GEOM_t* geom, const POINT3_t* vector);
// The ring's meshes moved; box from the meshes. Nothing at all when the
// container has no meshes or the ring is null or empty. Container not null.
void GeomTranslateMeshes(GEOM_t* geom, const POINT3_t* vector, const RING_t* meshes);
// The anchor point (mode) of the box's XY at its bottom (bottom non-zero) or
// top height; any other mode gives x = y = 0.
POINT3_t GeomBoxAnchor(const BOX_t* box, int32_t bottom, uint32_t mode);
// The box's anchor (mode) at its bottom (bottom non-zero) or top moved to
// the origin (GeomTranslate). Container not null.
void GeomMoveToOrigin(GEOM_t* geom, int32_t bottom, uint32_t mode);
// Every mesh turned by angle (radians) about the axis through point; box
// from the meshes. Nothing at all without meshes. Container not null.
void GeomRotate(GEOM_t* geom, const POINT3_t* point, const POINT3_t* direction, double angle);
// The ring's meshes turned; nothing at all for a missing or empty ring.
void GeomRotateMeshes(GEOM_t* geom, const POINT3_t* point, const POINT3_t* direction, double angle,
                      const RING_t* meshes);
// The ring's meshes scaled about the origin; nothing at all for a factor
// equal to 1, a null container or ring.
void GeomScaleMeshes(GEOM_t* geom, double factor, const RING_t* meshes);
// Every mesh scaled per axis (MeshScaleXYZ). Container not null.
void GeomScaleXYZ(GEOM_t* geom, double fx, double fy, double fz);
// The ring's meshes scaled per axis; nothing at all for a null container or ring.
void GeomScaleMeshesXYZ(GEOM_t* geom, double fx, double fy, double fz, const RING_t* meshes);
// Every mesh mapped into (MESH_TO_LOCAL) or out of (MESH_TO_WORLD) the frame.
// Container not null.
void GeomTransform(int32_t mode, GEOM_t* geom, const FRAME_t* frame);
// Every mesh mapped into the frame at origin with the axes unit X, unit Y
// and X x Y. Nothing at all when the axes make no frame (a zero axis, or X
// and Y not perpendicular within 1e-6). Container not null.
void GeomTransformAxes(GEOM_t* geom, const POINT3_t* origin, const POINT3_t* xAxis, const POINT3_t* yAxis);

// Mirrors each mesh of the ring (its count taken first) through the plane
// through point normal to z (kind 0), y (1) or x (2) in place, or, with copy
// non-zero, adds a mirrored copy of it. Then box from the meshes and a new
// stamp. 0 and nothing for a container without meshes or a null or empty
// ring; errors of MeshCopy, GeomAddMesh (the copies made so far stay, box
// and stamp as they were).
[[nodiscard]] int32_t GeomMirrorMeshes(int32_t copy, GEOM_t* geom, int32_t kind, const POINT3_t* point,
                                       const RING_t* meshes);
// GeomMirrorMeshes on all of the container's meshes. Container not null.
[[nodiscard]] int32_t GeomMirror(int32_t copy, GEOM_t* geom, int32_t kind, const POINT3_t* point);
// Adds count copies of each mesh of the ring (its count taken first), the
// k-th moved by k vector. Count 0 moves the ring's meshes instead. A mesh
// MeshCopy refuses is passed over and its code becomes the result. Returns
// the result of the last mesh handled (0 for none); -2 null ring or negative
// count; errors of GeomAddMesh (that copy freed, the copies before it stay).
[[nodiscard]] int32_t GeomAddTranslatedCopies(int32_t count, GEOM_t* geom, const POINT3_t* vector,
                                              const RING_t* meshes);
// Adds count copies of each mesh of the ring, the k-th turned by k angle
// about the axis. Count 0 turns the ring's meshes instead. 0; -2 null ring
// or negative count; the first failure of MeshCopy or GeomAddMesh, which
// stops.
[[nodiscard]] int32_t GeomAddRotatedCopies(int32_t count, GEOM_t* geom, const POINT3_t* point,
                                           const POINT3_t* direction, double angle, const RING_t* meshes);

// Sets MESH_EDGE_SHARP on the convex, not vertical edges where a face ends
// seen from above: border edges, edges between a face turned up and one
// turned down or sideways, and edges of a face whose normal z lies within
// tolerance of 0. An edge beside a triangle without a normal counts as a
// border. Then GEOM_SHARP_EDGES_MARKED, also without meshes. Nothing for a
// null container or enable 0.
void GeomMarkSilhouetteEdges(double tolerance, int32_t enable, GEOM_t* geom);
