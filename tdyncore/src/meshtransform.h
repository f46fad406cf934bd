// Whole-mesh transforms: frames, matrices, rotation, per-axis scaling,
// mirroring, translation; setting and normalising the triangles' normals, and
// the highlight. Positions change in place, removed vertices included; each
// transform gives the mesh a fresh stamp. The void transforms ignore a null
// mesh.
#pragma once

#include <cstdint>

#include "frame.h"
#include "matrix.h"
#include "mesh.h"

// Frame mode of MeshTransform.
inline constexpr int32_t MESH_TO_LOCAL = 0;
inline constexpr int32_t MESH_TO_WORLD = 1;

// Maps every vertex into the frame (MESH_TO_LOCAL) or out of it
// (MESH_TO_WORLD). Normals are mapped when the frame is rigid (the images of
// (0, 0, 0) and (1, 1, 1) stay sqrt(3) apart within 1e-6), else recomputed
// from the windings (MeshFinalize). The box becomes the live corners' box.
void MeshTransform(int32_t mode, const FRAME_t* frame, MESH_t* mesh);
// Every vertex by Mat4TransformPoint, every live normal by Mat4TransformVector
// and made unit where it can be; box of the live corners.
void MeshTransformByMatrix(const MATRIX4_t* matrix, MESH_t* mesh);
// Right-handed rotation by angle (radians) about the unit axis through point;
// nothing for an angle of exactly 0. Normals and box by MeshFinalize.
void MeshRotate(MESH_t* mesh, const POINT3_t* point, const POINT3_t* axis, double angle);
// Each coordinate times its factor, rounded to float precision; nothing when
// all three factors are exactly 1. Normals and box by MeshFinalize.
void MeshScaleXYZ(MESH_t* mesh, double fx, double fy, double fz);
// Mirrors through the plane through point normal to z (kind 0), y (1) or x
// (2); other kinds change no position. The winding stays, so MeshFinalize
// turns the normals with it.
void MeshMirror(MESH_t* mesh, int32_t kind, const POINT3_t* point);
// Moves every vertex and the box; nothing for a zero vector.
void MeshTranslate(MESH_t* mesh, const POINT3_t* vector);
// Translates by minus the lowest corner of the live corners' box. 0; -9 null;
// errors of MeshGetBoxInFrame.
[[nodiscard]] int32_t MeshMoveToOrigin(MESH_t* mesh);
// Every triangle's normal, removed ones too, becomes vector. 0; -9 null mesh
// or vector.
[[nodiscard]] int32_t MeshSetNormals(const POINT3_t* vector, MESH_t* mesh);
// MathNormalize on every live normal; the first failure stops the walk. 0;
// -2 null; -3.
[[nodiscard]] int32_t MeshNormalizeNormals(MESH_t* mesh);
// Sets (bit 0 of on) or clears the highlight of the mesh and of every vertex,
// edge and triangle. 0; -9 null.
[[nodiscard]] int32_t MeshSetHighlight(MESH_t* mesh, int32_t on);
