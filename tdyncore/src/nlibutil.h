// Helpers on the NURBS library's own records: moving storage between
// allocation stacks (which relies on the stack's list layout, nlib.h), the
// binary form of curves and surfaces in archives, copies of polygons, nets,
// knot vectors and whole records, bare kernel wrappers, curves through trace
// vertices, bilinear patches, NLib matrices from the kernel's matrices and
// frames, and transforms of NLib curves and surfaces.
//
// Every operation that takes a stack uses the default stack when given none,
// unless its line says null is refused. Failures are reported; -53 is a
// failed NLib call.
#pragma once

#include <cstdint>
#include <cstdio>

#include "box.h"
#include "frame.h"
#include "matrix.h"
#include "nlibinterface.h"
#include "trace.h"

// Moves every storage block of source behind those of destination, list by
// list, each list keeping its order; source is left empty (and must not be
// ended for the moved storage). 0; -2 null stack.
[[nodiscard]] int32_t NLIBStackMerge(NLIBSTACK_t* source, NLIBSTACK_t* destination);
// Follows every list of the stack to its end; changes nothing. 0; -2 null stack.
[[nodiscard]] int32_t NLIBStackWalk(const NLIBSTACK_t* stack);

// ---- Binary form, little-endian, one archive call per item, no version ----
// Polygon: int32 n, then per point its stored x, y, z (24 bytes) and its
// weight (8 bytes). Knot vector: int32 m, then m + 1 doubles. Net: int32 n,
// int32 m, then the points row by row. Curve: polygon, uint16 degree, knot
// vector. Surface: net, uint16 degree U, uint16 degree V, knots U, knots V.
// Writers: 0; -2 null argument (or a record without its arrays); -17 at the
// first short write (what was written stays).
[[nodiscard]] int32_t NLIBControlPolygonWrite(const NPOLY* polygon, FILE* archive);
[[nodiscard]] int32_t NLIBKnotVectorWrite(const NKNOTS* knots, FILE* archive);
[[nodiscard]] int32_t NLIBControlNetWrite(const NNET* net, FILE* archive);
[[nodiscard]] int32_t NLIBNativeCurveWrite(const NCURVE* curve, FILE* archive);
[[nodiscard]] int32_t NLIBNativeSurfaceWrite(const NSURF* surface, FILE* archive);
// Readers clear their outputs first and hand out nothing on failure (what
// they took from the stack is released): -2 null archive (or a null stack
// where the line says so); -18 for a short read, a negative count, a count
// the archive or the stack cannot hold, or a degree or knot count that does
// not fit the points.
[[nodiscard]] int32_t NLIBControlPolygonRead(FILE* archive, NLIBSTACK_t* stack, int32_t* n, NHPOINT** points);
[[nodiscard]] int32_t NLIBKnotVectorRead(FILE* archive, NLIBSTACK_t* stack, int32_t* m, double** knots);
// (stack null: the default stack)
[[nodiscard]] int32_t NLIBControlNetRead(FILE* archive, NLIBSTACK_t* stack, int32_t* n, int32_t* m, NHPOINT*** net);
[[nodiscard]] int32_t NLIBNativeCurveRead(FILE* archive, NCURVE** curve, NLIBSTACK_t* stack);
// Into the default stack, so that the usual frees release it.
[[nodiscard]] int32_t NLIBNativeSurfaceRead(FILE* archive, NSURF** surface);

// ---- Copies and wrappers ----
// Copies with the same highest indices from the stack. 0; -2 null source (or
// null stack where named); -7 storage exhausted.
[[nodiscard]] int32_t NLIBControlPolygonCopy(const NHPOINT* points, int32_t n, NLIBSTACK_t* stack, NHPOINT** copy);
[[nodiscard]] int32_t NLIBControlNetCopy(NHPOINT* const* rows, int32_t n, int32_t m, NLIBSTACK_t* stack,
                                         NHPOINT*** copy);
[[nodiscard]] int32_t NLIBKnotVectorCopy(const double* knots, int32_t m, NLIBSTACK_t* stack, double** copy);
// Whole records; on failure nothing is kept. 0; -2 null curve or surface
// (or one without its arrays); -7.
[[nodiscard]] int32_t NLIBNativeCurveCopy(const NCURVE* curve, NCURVE** copy, NLIBSTACK_t* stack);
[[nodiscard]] int32_t NLIBNativeSurfaceCopy(const NSURF* surface, NSURF** copy, NLIBSTACK_t* stack);
// Zeroed kernel records holding the NLib record and nothing else. 0; -2; -7.
[[nodiscard]] int32_t NLIBCurveFromNative(NCURVE* nlibCurve, NURBSCURVE_t** curve);
[[nodiscard]] int32_t NLIBSurfaceFromNative(NSURF* nlibSurface, NURBSSURFACE_t** surface);

// ---- NLib matrices (4 x 4, column vectors, translation in the last column) ----
// The upper 3 x 3 row for row and the translation m12, m13, m14 in the last
// column, so that it maps a point as Mat4TransformPoint does. 0; -2.
[[nodiscard]] int32_t NLIBMatrixFromMat4(const MATRIX4_t* matrix, NMATRIX nlibMatrix);
// The frame's X, Y, Z axes as rows, no translation. 0; -2.
[[nodiscard]] int32_t NLIBMatrixFromFrameAxes(const FRAME_t* frame, NMATRIX nlibMatrix);

// ---- Builders ----
// Degree 1 through the vertices in order (two at least), knots 0, 0, 1/n,
// ..., (n - 1)/n, 1, 1. 0; -2 null trace or fewer than two vertices; -7.
[[nodiscard]] int32_t NLIBCurveFromTrace(const TRACE_t* trace, NLIBSTACK_t* stack, NCURVE** curve);
// Through the vertices (last to first when backwards) as IGES copious data,
// form 6. 0; -9 null trace; -7 no storage; -53.
[[nodiscard]] int32_t NLIBCurveFromPoints(int32_t backwards, const TRACE_t* trace, NCURVE** curve, NLIBSTACK_t* stack);
// Bilinear patches, knots 0, 0, 1, 1 both ways: on a box, P[0][0] = min,
// P[0][1] = (xmin, ymax, zmin), P[1][0] = (xmax, ymin, zmin), P[1][1] = max
// (twisted when the box has height); on four corners in cyclic order,
// P[0][0] = c0, P[1][0] = c1, P[1][1] = c2, P[0][1] = c3. 0; -2 null
// argument; -53.
[[nodiscard]] int32_t NLIBSurfaceFromBox(const BOX_t* box, NSURF** surface, NLIBSTACK_t* stack);
[[nodiscard]] int32_t NLIBSurfaceFromQuad(const POINT3_t corners[4], NSURF** surface, NLIBSTACK_t* stack);

// ---- Transforms ----
// By the matrix, applied to the homogeneous points (exact for rational data).
// 0; -2 null argument; -7; -53.
[[nodiscard]] int32_t NLIBNativeCurveTransform(const MATRIX4_t* matrix, NCURVE* curve, NLIBSTACK_t* stack);
[[nodiscard]] int32_t NLIBNativeSurfaceTransform(const MATRIX4_t* matrix, NSURF* surface, NLIBSTACK_t* stack);
// Direction 1 local to world, 0 world to local. The curve is made 3D first.
// A rational curve's points are divided by their weights before mapping only
// when divideByWeight is set (otherwise the weighted coordinates are mapped
// as they stand); weights stay. 0; -2.
[[nodiscard]] int32_t NLIBNativeCurveTransformFrame(int32_t direction, const FRAME_t* frame, NCURVE* curve,
                                                    int32_t divideByWeight);
[[nodiscard]] int32_t NLIBNativeSurfaceTransformFrame(int32_t direction, const FRAME_t* frame, NSURF* surface);
// The same mapping through NLib matrices (rotation, translation). 0; -2; -7; -53.
[[nodiscard]] int32_t NLIBNativeCurveTransformFrameMatrix(int32_t direction, const FRAME_t* frame, NCURVE* curve,
                                                          NLIBSTACK_t* stack);
[[nodiscard]] int32_t NLIBNativeSurfaceTransformFrameMatrix(int32_t direction, const FRAME_t* frame, NSURF* surface,
                                                            NLIBSTACK_t* stack);
// Every stored x, y, z by Mat4TransformPoint, weights untouched: exact for
// non-rational data only. 0; -2.
[[nodiscard]] int32_t NLIBNativeCurveTransformPoints(const MATRIX4_t* matrix, NCURVE* curve);
[[nodiscard]] int32_t NLIBNativeSurfaceTransformPoints(const MATRIX4_t* matrix, NSURF* surface);

// ---- Trims ----
struct SHELLTRIM_t;
// A trim record on the NLib curve (wrapped with NLIBCurveCreate in the
// stack): value a 0, value b 1.0, every link null; 0 and no trim when no
// record comes of the curve. -2 a null argument; -7.
[[nodiscard]] int32_t NLIBTrimFromCurve(NCURVE* nlibCurve, NLIBSTACK_t* stack, SHELLTRIM_t** trim);
