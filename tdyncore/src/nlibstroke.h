// Stroking of NLib curves into polyline traces within a chord tolerance:
// curves in space, curves in a surface's parameter plane (the polyline and
// its image on the surface both within tolerance) and the kernel's curve
// records, composites included. Circular arcs come out exactly first.
//
// A curve is split at its breaks (the range ends and the knots where it is
// only C0) and every interval is halved until it is flat: the four samples
// at 0.212346 steps lie within the tolerance of the chord's line and the
// curve lies within the tolerance of the chord itself. An interval shorter
// than 2^-50 of the curve's range counts as flat. Tolerance 0 means the
// TOL_CHORD entry of the tolerance table; any other tolerance must be
// positive and finite (-2).
//
// Everything lives in locals and arguments: the face-meshing threads stroke
// the trim curves of different faces at once. All failures are reported;
// an evaluation failure is -53.
#pragma once

#include <cstdint>

#include "nlibinterface.h"
#include "trace.h"

// ---- Strokes ----

// The polyline of the curve; an arc's is the polyline of its exact arc trace
// at the tolerance. The flag (callers pass the closed flag) is not used. *trace
// null first. 0; -9 null curve or out; -2 bad tolerance; -1 fewer than two
// breaks; -53; -7.
[[nodiscard]] int32_t NLIBStrokeCurve(int32_t flag, double tolerance, const NCURVE* curve, TRACE_t** trace);
// The polyline in the parameter plane of a curve there, every interval flat
// in the plane (tolerance2D) and on the surface (tolerance3D, 0: TOL_CHORD).
// No arc recognition; the closed flag adds the midpoint of a curve with only
// two breaks. 0; -9; -2; -1; -53; -7.
[[nodiscard]] int32_t NLIBStrokeParCurve(int32_t closed, double tolerance3D, double tolerance2D, const NCURVE* parCurve,
                                         const NSURF* surface, TRACE_t** trace);
// A record: an arc gives its exact three-vertex (or circle) trace itself;
// another curve its polyline; a composite its parts' traces joined into
// exactly one (-1 otherwise). -2 null curve or a record with neither NLib
// curve nor parts; -9 null out.
[[nodiscard]] int32_t NLIBStrokeNurbsCurve(const NURBSCURVE_t* curve, double tolerance, TRACE_t** trace);
// The curve over range[0] .. range[1] (null: the whole curve). An interval
// shorter than 1e-14 gives 0 and no trace. 0; -9; -2; -53; -7.
[[nodiscard]] int32_t NLIBStrokeCurveRange(double tolerance, const double* range, const NCURVE* curve, TRACE_t** trace);
// For control points holding unweighted coordinates: stroked as if they
// were weighted, the points restored afterwards. 0; -9; the stroke's codes.
[[nodiscard]] int32_t NLIBStrokeWeightedCurve(int32_t flag, double tolerance, NCURVE* curve, TRACE_t** trace);

// ---- Exact arcs ----

// 1 when NLib recognises a circular arc or circle at the tolerance, else 0.
int32_t NLIBStrokeIsArc(const NCURVE* curve, double tolerance);
// The three vertices start, middle (TRACEVTX_ARC_INTERIOR) and end, or a full
// circle when the sweep is within 1e-6 of 360 degrees or the chord at most
// 1e-6. 0; -2 null curve, null out or not an arc; -3 degenerate axes; -53.
[[nodiscard]] int32_t NLIBStrokeArcFromType(const NCURVE* curve, double tolerance, TRACE_t** trace);
// As NLIBStrokeArcFromType, with -1 when the curve is no arc.
[[nodiscard]] int32_t NLIBStrokeArcCurve(const NCURVE* curve, double tolerance, TRACE_t** trace);
// The arc between range[0] and range[1] (null: the whole arc); 0 and no
// trace when the curve is no arc. -2 null curve or out; -3; -53.
[[nodiscard]] int32_t NLIBStrokeArcCurveRange(const NCURVE* curve, double tolerance, const double* range,
                                              TRACE_t** trace);

// ---- Helpers ----

// *params (malloc'ed, the caller frees it) and *count: the range ends and the
// values of every run of at least p equal knots inside the range; for degree
// 1 the knots 1 .. m - 1. 0; -2 null argument; -1 degree below 1 or highest
// knot index below 3; -7.
[[nodiscard]] int32_t NLIBStrokeBreakParams(const NCURVE* curve, double** params, int32_t* count);
// Appends t unless an element equals it exactly. 0; -2; -7.
[[nodiscard]] int32_t NLIBStrokeAddParam(double t, double** params, int32_t* count);
// Ascending order of two doubles for qsort.
int NLIBStrokeCompareDoubles(const void* a, const void* b);
// 1 flat, 0 not; -53 when the curve cannot be evaluated or gives a point
// that is not finite.
[[nodiscard]] int32_t NLIBStrokeIsFlat3D(const NCURVE* curve, double tolerance, double t0, double t1);
[[nodiscard]] int32_t NLIBStrokeIsFlatOnSurface(const NCURVE* parCurve, const NSURF* surface, double tolerance3D,
                                                double tolerance2D, double t0, double t1);

// ---- Surface domain subdivision ----
//
// Where a face's parameter domain is cut before stroking: seeds from the
// knots (C0 knots, even divisions of closed or linear directions), a
// flatness test over a box in one direction, a quadtree builder (the whole
// domain, or the widened box of the trim loops refined around them) and a
// u-v grid builder. Everything lives in locals and the caller's records, so
// several threads may build for different faces at once. Tolerance 0 means
// TOL_CHORD.

struct QTREE_t;
struct MESH_t;
struct ARRAY_t;
struct PTRARRAY_t;

// Per direction, the values of every run of at least p equal knots (for
// degree 1 the second and the second-to-last knot); a direction without
// any gets an empty list. 0; -2 null argument; -1 degree below 1 or highest
// knot index below 3; -7.
[[nodiscard]] int32_t NLIBStrokeSurfaceBreakKnots(const NSURF* surface, ARRAY_t** u, ARRAY_t** v);
// Break knots plus even divisions of closed directions and of linear ones
// (the linear rule of a bilinear surface only when trimmed).
[[nodiscard]] int32_t NLIBStrokeSurfaceSplitParams(int32_t trimmed, const NSURF* surface, ARRAY_t** u, ARRAY_t** v);
// The first value in list order strictly inside (lo, hi); *found 0 when none.
[[nodiscard]] int32_t NLIBStrokeFindSplit(const ARRAY_t* list, double lo, double hi, double* value, int32_t* found);
// Flatness of the box in direction 1 (u) or 2 (v): its edges and middle line
// in that direction, the triangles of both diagonals against the centre and
// their centroids, the corner normals. *small when both edges are within the
// tolerance, *measure the larger squared edge length. 0; -2.
[[nodiscard]] int32_t NLIBStrokeCellIsFlat(double tolerance, const NSURF* surface, int32_t direction, double umin,
                                           double umax, double vmin, double vmax, int32_t* flat, double* measure,
                                           int32_t* small);
// A node over the box, split at seeds or, where not flat, at the middle,
// recursively. 0; -2; -7.
[[nodiscard]] int32_t NLIBStrokeBuildCell(double tolerance, const NSURF* surface, double umin, double umax, double vmin,
                                          double vmax, const ARRAY_t* seedU, const ARRAY_t* seedV, QTREE_t** node,
                                          QTREE_t* parent);
// Appends the split values of the box and its parts to the lists.
[[nodiscard]] int32_t NLIBStrokeGridSplit(double tolerance, const NSURF* surface, double umin, double umax, double vmin,
                                          double vmax, const ARRAY_t* seedU, const ARRAY_t* seedV, ARRAY_t* uList,
                                          ARRAY_t* vList);
// Quadtree over the surface's domain. 0; -9 null record or NLib surface; -1; -2; -7.
[[nodiscard]] int32_t NLIBStrokeSurfaceQuadtree(double tolerance, const NURBSSURFACE_t* surface, QTREE_t** root);
// Quadtree over the loops' box widened by 10 % and clamped to the domain,
// refined around the loops. 0; -9 also for null loops.
[[nodiscard]] int32_t NLIBStrokeTrimmedSurfaceQuadtree(double tolerance, const NURBSSURFACE_t* surface,
                                                       const TRACELISTNODE_t* loops, QTREE_t** root);
// Sorted grid values without exact repeats. 0; -9; -1; -2; -7.
[[nodiscard]] int32_t NLIBStrokeSurfaceGrid(double tolerance, const NURBSSURFACE_t* surface, ARRAY_t** uList,
                                            ARRAY_t** vList);
// Two triangles per grid cell over shared vertices. 0; -2; -7; -53.
[[nodiscard]] int32_t NLIBStrokeGridMesh(const char16_t* name, const NURBSSURFACE_t* surface, const ARRAY_t* uList,
                                         const ARRAY_t* vList, MESH_t** mesh);
// Two unshared triangles per leaf ("BFMesh"), welded. 0 and no mesh for a null root.
[[nodiscard]] int32_t NLIBStrokeLeafTriangles(const NURBSSURFACE_t* surface, QTREE_t* root, MESH_t* mesh);
[[nodiscard]] int32_t NLIBStrokeQuadtreeMesh(const NURBSSURFACE_t* surface, QTREE_t* root, MESH_t** mesh);

// ---- Meshing faces from quadtrees ----
//
// Vertex ids per face: the quadtree's corner ids, then every trim-loop
// vertex, then each new crossing point; params holds u, v of id k at 2k,
// 2k + 1. Trace vertices carry their id in tagA. Crossings are sorted inside
// the process-wide OpenMP critical section that the face loop also takes
// around NLib's tessellator; everything else lives in each call, so faces
// are meshed on several threads at once.

struct TRACECROSS_t;

// Mesh of the conforming, numbered quadtree, with topology. 0; -2 null
// surface, NLib surface or root; -53 a vertex that cannot be evaluated; -7.
[[nodiscard]] int32_t NLIBStrokeFaceMesh(const char16_t* name, const NURBSSURFACE_t* surface, QTREE_t* root,
                                         MESH_t** mesh);
// Mesh of the part of the domain inside the trim loops (outer loop first),
// without topology. 0; -2; -53; -100 a crossing said to be at a vertex that
// lies elsewhere; -1 a cut cell that cannot be triangulated; -7.
[[nodiscard]] int32_t NLIBStrokeTrimmedFaceMesh(const char16_t* name, const NURBSSURFACE_t* surface,
                                                const TRACELISTNODE_t* loops, QTREE_t* root, MESH_t** mesh);
// Gives every loop vertex, in list and ring order, the id *count++ and
// appends its x, y to params. 0; -2.
[[nodiscard]] int32_t NLIBStrokeNumberLoopVertices(TRACELISTNODE_t* loops, int32_t* count, ARRAY_t* params);
// The leaf's closed counter-clockwise polygon: corners and side midpoints
// with their ids. 0; -2 unless a leaf; -7.
[[nodiscard]] int32_t NLIBStrokeCellTrace(const QTREE_t* leaf, TRACE_t** trace);
// 1 when the leaf's split point lies inside the outer loop and inside no
// other loop; 0 outside; -1 on the outer loop.
[[nodiscard]] int32_t NLIBStrokeCellInside(const QTREE_t* leaf, const TRACELISTNODE_t* loops, int32_t* inside);
// Pieces whose half-length point lies outside the cell polygon move to others.
[[nodiscard]] int32_t NLIBStrokeSplitPiecesByCell(const TRACE_t* cellTrace, TRACELISTNODE_t** pieces,
                                                  TRACELISTNODE_t** others);
// Gives each crossing's hit on the trace an id (a vertex's, or a new one)
// and inserts a vertex where it lies inside a segment. 0; -2; -100; -7.
[[nodiscard]] int32_t NLIBStrokeInsertCrossings(ARRAY_t* crossings, TRACE_t* trace, int32_t* count, ARRAY_t* params);
// Hits on the trace get their node's ring position as key. 0; -2; -100.
[[nodiscard]] int32_t NLIBStrokeUpdateCrossingSegments(TRACE_t* trace, ARRAY_t* crossings);
// Sorts pointers to crossings by their hit on the trace (segment, then t),
// outside the critical section. 0; -2.
[[nodiscard]] int32_t NLIBStrokeSortCrossings(const TRACE_t* trace, PTRARRAY_t* crossings);
