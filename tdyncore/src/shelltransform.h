// Geometric transforms of a whole shell: its vertices, 3D edge curves,
// surfaces and face meshes move together; par-curves live in the faces'
// parameter planes and stay. Mirror, translate, rotate and the scalings give
// the shell a fresh change stamp, and only after a complete success; a
// transform that fails half-way leaves what it already moved as it is.
#pragma once

#include <cstdint>

#include "frame.h"
#include "matrix.h"
#include "topoedit.h"

// Frame direction of the frame transforms.
inline constexpr int32_t SHELL_TO_LOCAL = 0;
inline constexpr int32_t SHELL_TO_WORLD = 1;

// Every vertex (Mat4TransformPoint), edge curve (each part of a composite),
// surface and face mesh by the matrix. The vertex, edge-curve, surface and
// face lists must exist (-9) and hold something (-19) before anything moves.
// 0; -2 null shell or matrix; the first error of a curve or surface.
[[nodiscard]] int32_t ShellTransformMatrix(const MATRIX4_t* matrix, SHELL_t* shell);
// The same by the frame: direction 0 world to local, any other local to world;
// the face meshes only when withMeshes is set. -2 null frame or shell.
[[nodiscard]] int32_t ShellTransformFrameEx(int32_t direction, const FRAME_t* frame, SHELL_t* shell,
                                            int32_t withMeshes);
// ShellTransformFrameEx with the meshes.
[[nodiscard]] int32_t ShellTransformFrame(int32_t direction, const FRAME_t* frame, SHELL_t* shell);
// ShellTransformFrameEx after checking that direction is 0 or 1 (-2) and that
// frame and shell are given (-2).
[[nodiscard]] int32_t ShellFrameTransformEx(int32_t direction, SHELL_t* shell, const FRAME_t* frame,
                                            int32_t withMeshes);
// ShellFrameTransformEx with the meshes.
[[nodiscard]] int32_t ShellFrameTransform(int32_t direction, SHELL_t* shell, const FRAME_t* frame);

// Mirrors through the plane through point normal to z (plane 0), y (1) or x
// (2); another plane only moves the shell away and back. The face meshes are
// re-oriented afterwards; surfaces and loops are not reversed. 0; -2 null
// shell or point; errors of the steps.
[[nodiscard]] int32_t ShellMirror(SHELL_t* shell, int32_t plane, const POINT3_t* point);
// Moves the shell by the vector. 0; -2 null shell or vector; errors of
// ShellTransformMatrix.
[[nodiscard]] int32_t ShellTranslate(SHELL_t* shell, const POINT3_t* vector);
// Rotates by angle (radians) about the axis through point. The axis is not
// normalised: only a unit axis gives a pure rotation. 0; -2 null shell, point
// or axis, or an angle of exactly 0; errors of the steps.
[[nodiscard]] int32_t ShellRotate(SHELL_t* shell, const POINT3_t* point, const POINT3_t* axis, double angle);
// Scales about the origin; a factor of exactly 1 does nothing at all. 0; -2
// null shell or factor <= 0; errors of ShellTransformMatrix.
[[nodiscard]] int32_t ShellScale(SHELL_t* shell, double factor);
// Scales each axis about the origin; a factor <= 0 counts as 1 and three
// factors of 1 do nothing at all. 0; -2 null shell; errors of
// ShellTransformMatrix.
[[nodiscard]] int32_t ShellScaleXYZ(SHELL_t* shell, double fx, double fy, double fz);

// Turns every face over (ShellFaceReverse) in list order; the stamp stays.
// 0; -2 null shell; the first error of a face.
[[nodiscard]] int32_t ShellReverseFaces(SHELL_t* shell);

// A copy of the shell (ShellCopy). 0; -2 null shell; ShellCopy's codes.
[[nodiscard]] int32_t ShellDuplicate(const SHELL_t* shell, SHELL_t** copy);
