// Where 3D points lie on NURBS surfaces: NLib's point inversion retried from
// several starts, the nearest node and the closest point over the triangles
// of a grid of parameter values, the closest point of a face's par-curve,
// and the adaptive refinement that carries a 3D polyline into a parameter
// plane (or a parameter polyline onto the surface). On top of these, 3D
// traces are mapped into a surface's parameter plane through the grid or
// through the quadtree of parameter cells, and cut where they jump across
// the seam of a closed surface.
//
// Parameter traces hold u in x, v in y and z 0. Results are 0 or a negative
// code, failures reported.
#pragma once

#include <cstdint>

#include "array.h"
#include "nlibinterface.h"
#include "qtree.h"
#include "topoedit.h"
#include "trace.h"

// A grid of parameter values: node (j, i) is (u[j], v[i]). ARRAY_t of doubles.
struct NLIBPARAMGRID_t {
  ARRAY_t* u;
  ARRAY_t* v;
  int32_t nodeCount;  // set by NLIBSurfaceGridNearest to nu × nv
};

// A refinement fails once it has been called more often than this.
inline constexpr int32_t NLIB_REFINE_BUDGET = 50;

// ---- Inversion ----

// N_gprsin (tolerances 1e-8 and 1e-5) from the start clamped 1e-6 inside the
// range, then from (ua, va), (ua, vb), (ub, va), (ub, vb), until a start
// converges to a foot closer than acceptance to the point. The outputs are
// those of the last attempt. The last status (sign-extended); -1 when it was
// 0 but the foot lay too far; -2 null argument or no NLib surface.
[[nodiscard]] int32_t NLIBSurfaceInvertPoint(const POINT3_t* point, const NURBSSURFACE_t* surface, double uStart,
                                             double vStart, double acceptance, POINT3_t* foot, double* u, double* v);
// N_gprsin (1e-6, 0.001) from the four corners in that order while it fails.
// The last status; -2 as above.
[[nodiscard]] int32_t NLIBSurfaceInvertFromCorners(const POINT3_t* point, const NURBSSURFACE_t* surface,
                                                   POINT3_t* foot, double* u, double* v);
// The node whose surface point is nearest (the first of equal distances),
// v outer and u inner; j = i = -1 and DBL_MAX for an empty grid. Sets the
// grid's node count. 0; -9 null grid; -2 null argument.
[[nodiscard]] int32_t NLIBSurfaceGridNearest(const POINT3_t* point, const NURBSSURFACE_t* surface,
                                             NLIBPARAMGRID_t* grid, int32_t* j, int32_t* i, double* distance);
// The closest point over both triangles of every grid cell (pruned by their
// boxes) and its (u, v). 0; -9 null grid; -1 no triangle; callee codes.
[[nodiscard]] int32_t NLIBSurfaceClosestByTriangles(const POINT3_t* point, const NURBSSURFACE_t* surface,
                                                    const NLIBPARAMGRID_t* grid, double* distance, POINT3_t* foot,
                                                    POINT3_t* uv);
// The (u, v) of a point of a 3D triangle by the affine map onto its (u, v)
// image; the first (u, v) corner for a triangle without normal. 0; -2; -3
// for a triangle whose edges are parallel.
[[nodiscard]] int32_t NLIBTriangleParamOfPoint(const POINT3_t* point, const POINT3_t triangle[3],
                                               const POINT3_t params[3], POINT3_t* uv);
// The point of a par-curve on its surface nearest to a 3D point: a walk of
// 100 steps over the range with a golden-section search where the offset
// turns across a derivative. 0; -2 null argument; -9 no NLib curve or
// surface; -1 no candidate.
[[nodiscard]] int32_t NLIBTrimCurveClosestPoint(const POINT3_t* point, const NURBSSURFACE_t* surface,
                                                const NURBSCURVE_t* parCurve, double* u, double* v, double* t,
                                                POINT3_t* foot);

// ---- Refinement ----
// Between P (with its image pImage) and Q (qImage): the midpoint is tested
// against its image on the surface and the segment split there until it
// fits within tol. The QTree and Grid members take 3D points with (u, v)
// images and append (u, v) points; an accepted segment shorter than tol
// appends nothing. They share *budget over one refinement: the call that
// finds it above NLIB_REFINE_BUDGET fails with -6, as does a surface point
// farther than 10 × tol from the whole segment. NLIBRefineCurveOnSurface
// takes 3D points with (u, v) parameters and appends 3D points (Q for a
// segment not longer than tol).
[[nodiscard]] int32_t NLIBRefineSegmentQTree(double tol, const POINT3_t* p, const POINT3_t* pImage,
                                             const POINT3_t* q, const POINT3_t* qImage,
                                             const NURBSSURFACE_t* surface, const QTREE_t* root,
                                             QTREELINK_t* leaves, int32_t* budget, TRACE_t** trace);
[[nodiscard]] int32_t NLIBRefineSegmentGrid(double tol, const POINT3_t* p, const POINT3_t* pImage, const POINT3_t* q,
                                            const POINT3_t* qImage, const NURBSSURFACE_t* surface,
                                            NLIBPARAMGRID_t* grid, int32_t* budget, TRACE_t** trace);
[[nodiscard]] int32_t NLIBRefineCurveOnSurface(double tol, const POINT3_t* p, const POINT3_t* pParam,
                                               const POINT3_t* q, const POINT3_t* qParam,
                                               const NURBSSURFACE_t* surface, TRACE_t** trace);

// ---- Mapping 3D traces into a parameter plane ----

// Triangle 1 or 2 of grid cell (iu, iv): 3D corners and (u, v, 0) corners.
// 0; -6 a corner outside the grid; -2 null argument; evaluation codes.
[[nodiscard]] int32_t NLIBGridCellTriangle(int32_t number, int32_t iu, int32_t iv, const NURBSSURFACE_t* surface,
                                           const NLIBPARAMGRID_t* grid, POINT3_t corners[3], POINT3_t params[3]);
// The closest point over the triangles of the four cells around node
// (iu, iv); the whole grid when that lies farther than tol. 0; -9 null grid.
[[nodiscard]] int32_t NLIBClosestSurfacePointGrid(double tol, const POINT3_t* point, int32_t iu, int32_t iv,
                                                  const NURBSSURFACE_t* surface, const NLIBPARAMGRID_t* grid,
                                                  POINT3_t* closest, POINT3_t* uv);
// Best point over the two triangles of a quadtree cell (ties go to the later
// triangle); *best updated. 0; -9 null node.
[[nodiscard]] int32_t NLIBCellClosestPoint(const POINT3_t* point, const QTREELINK_t* node,
                                           const NURBSSURFACE_t* surface, double* best, POINT3_t* closest,
                                           POINT3_t corners[3], POINT3_t params[3]);
// The closest point over the listed leaves. The pre-selection compares the
// 3D point with each cell's split point (u, v, 0), which means something
// only where model and parameter coordinates agree. 0; -9 null root or list.
[[nodiscard]] int32_t NLIBClosestSurfacePointQTree(double tol, const POINT3_t* point, const NURBSSURFACE_t* surface,
                                                   const QTREE_t* root, QTREELINK_t* leaves, POINT3_t* closest,
                                                   POINT3_t* uv);
// The 3D trace as a parameter trace (the ignored argument is kept for the
// callers' signature). 0; -9 null trace; -2 a vertex without grid node.
[[nodiscard]] int32_t NLIBTraceToParamTraceGrid(double tol, int32_t ignored, const TRACE_t* trace,
                                                const NURBSSURFACE_t* surface, NLIBPARAMGRID_t* grid,
                                                TRACE_t** paramTrace);
// The same through the quadtree, as a list cut at the seams of a closed
// surface. 0; -9 null trace; -7.
[[nodiscard]] int32_t NLIBTraceToParamTraceQTree(double tol, int32_t ignored, const TRACE_t* trace,
                                                 const NURBSSURFACE_t* surface, const QTREE_t* root,
                                                 QTREELINK_t* leaves, TRACELISTNODE_t** list);
// Cuts every trace of the list where a pair of vertices jumps across the seam
// of direction 0 (u) or 1 (v) between low and high, snapping the pair to the
// seam values. 0 (also for an empty list); -2 null list pointer.
[[nodiscard]] int32_t NLIBSplitAtSeam(int32_t direction, double low, double high, TRACELISTNODE_t** list);
// The seam test on u or v of the pair (earlier, later); *snapped 1 when the
// pair was snapped. 0; -2 null argument.
[[nodiscard]] int32_t NLIBSeamSnapU(TRACE_t* ring, RINGNODE_t* earlier, RINGNODE_t* later, double low, double high,
                                    int32_t* snapped);
[[nodiscard]] int32_t NLIBSeamSnapV(TRACE_t* ring, RINGNODE_t* earlier, RINGNODE_t* later, double low, double high,
                                    int32_t* snapped);
// The trim's edge curve stroked and mapped; appended to the list. 0; -9 null
// trim or trim without edge curve; -7.
[[nodiscard]] int32_t NLIBEdgeToParamTraceGrid(double tol, int32_t ignored, const NURBSSURFACE_t* surface,
                                               NLIBPARAMGRID_t* grid, const SHELLTRIM_t* trim,
                                               TRACELISTNODE_t** list);
[[nodiscard]] int32_t NLIBEdgeToParamTraceQTree(double tol, int32_t ignored, const NURBSSURFACE_t* surface,
                                                const QTREE_t* root, QTREELINK_t* leaves, const SHELLTRIM_t* trim,
                                                TRACELISTNODE_t** list);
// 0 when on every axis the point lies within 2 tol of the three points'
// range, else -1.
int32_t NLIBPointNearTriangleBox(double tol, const POINT3_t* point, const POINT3_t triangle[3]);
// 1 when |a - b| < distance, else 0.
int32_t NLIBPointsWithin(const POINT3_t* a, const POINT3_t* b, double distance);
