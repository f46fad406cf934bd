// Arc fitting: runs of straight segments whose vertices lie on one circle
// become three-point arcs, in place.
//
// TraceArcFitTrace walks a trace once from its first vertex and grows runs of
// consecutive vertices r..t (at least four) that fit one candidate circle:
// the spatial arc through r, the run's middle vertex (index floor((n - 1) / 2)
// of its n vertices) and t. Every vertex after r and every chord midpoint
// must lie within 2 tolE of the circle's radius and within tolE x radius of
// its plane, with tolE = min(tol, 0.01 x the smaller XY box side) (so a trace
// straight along x or y gets 0 and stays as it is). A run keeps its plane and
// turning sense, never turns back at its last vertex, and the pushed-out
// polyline must cover the arc. A run that stops fitting becomes an arc
// (its ends stay, one TRACEVTX_ARC_INTERIOR vertex at its middle replaces the
// vertices between, all other fields zero) unless it is shorter than
// minArcLength (angle x radius); the next run starts at its end, also when
// the vertex that ended it lies in line with the run's start and middle. A
// run that comes back to its start becomes a full circle and ends the walk.
//
// Existing arcs and circles are kept: a run never takes in a vertex flagged
// TRACEVTX_ARC_INTERIOR, so only runs of line segments are fitted.
#pragma once

#include <cstdint>

#include "trace.h"

// Fits arcs into the trace in place. A null trace or one of fewer than four
// vertices, and a tol that is not positive, change nothing. 0; -7 when an
// arc vertex cannot be inserted: the run being replaced stays as it was,
// runs replaced before stay arcs.
[[nodiscard]] int32_t TraceArcFitTrace(double tol, double minArcLength, TRACE_t* trace);
// TraceArcFitTrace on the trace of every node in order (nodes without a trace
// are passed over). 0 (also for an empty list); the first failure, which
// stops and leaves the later traces as they are.
[[nodiscard]] int32_t TraceArcFitTraceList(double tol, double minArcLength, TRACELISTNODE_t* list);
// *out = a new trace: the trace projected onto the plane through planePoint
// with normal planeNormal. A trace parallel to the plane (planar within 5e-7,
// or fewer than three or collinear vertices) is copied record by record with
// positions moved onto the plane (an exact copy when it lies in it); any
// other trace becomes its polyline at tol, projected, with arcs fitted at tol
// (minimum arc length 1e-14). The input is never changed; *out is written
// only on success. 0; -2 null trace or out; -3 a normal that cannot be
// normalised; the failures of the planarity test, copies and fitting.
[[nodiscard]] int32_t TraceProjectToPlane(const TRACE_t* trace, const POINT3_t* planePoint, const POINT3_t* planeNormal,
                                          double tol, TRACE_t** out);
// When the list has two or more nodes and its first and last traces are each
// a single arc (an arc cut in two by a closed trace's seam), both are
// replaced by the pieces of one polyline (the last arc's, then the first's
// without its first vertex) arc-fitted at tol with minimum arc length 2 tol
// and split at its arcs; the pieces go to the end of the list. Otherwise the
// list is unchanged. 0; -2 null or empty list; the failures of the steps
// (list unchanged).
[[nodiscard]] int32_t TraceListMergeSeamArcs(TRACELISTNODE_t** list, double tol);

// ---- The steps of the fit ------------------------------------------------

// The number of vertices from start to the trace's last vertex, both
// included, also written to *count; *last = the last node. 0 for a null
// trace or start. last and count may be null.
int32_t TraceArcFitFindRun(const TRACE_t* trace, RINGNODE_t* start, RINGNODE_t** last, int32_t* count);
// The spatial arc through three positions: world centre, unit normal (the
// three turn counter-clockwise about it) and radius. 0; -12 collinear; -3
// coincident positions.
[[nodiscard]] int32_t TraceArcFitCandidate(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, POINT3_t* centre,
                                           POINT3_t* normal, double* radius);
// 1 when the candidate may cover the run r..t (t at least three vertices
// after r): its normal equals the run's previous one (when not zero) within
// 5e-7, r and t lie more than 1e-6 from the centre, the run does not turn
// back at t, TraceArcFitRunFits and TraceArcFitCoversArc hold; else 0.
int32_t TraceArcFitAccept(double tolE, RINGNODE_t* r, RINGNODE_t* middle, RINGNODE_t* t, const POINT3_t* centre,
                          const POINT3_t* normal, const POINT3_t* previousNormal, double radius);
// 1 when the point lies off the centre, within 2 tolE of the radius and
// within tolE x radius of the plane; else 0.
int32_t TraceArcFitPointFits(double tolE, const POINT3_t* point, const POINT3_t* centre, const POINT3_t* normal,
                             double radius);
// 1 when every vertex after r up to t and every chord midpoint of the run fit.
int32_t TraceArcFitRunFits(double tolE, RINGNODE_t* r, RINGNODE_t* t, const POINT3_t* centre, const POINT3_t* normal,
                           double radius);
// 1 when the run pushed outwards from the centre by its largest radius is at
// least tolE longer than the arc r-middle-t; 0 also for a degenerate arc.
int32_t TraceArcFitCoversArc(double tolE, RINGNODE_t* r, RINGNODE_t* middle, RINGNODE_t* t, const POINT3_t* centre);
// 1 when the run r..t may not become an arc: r is t, fewer than four
// vertices, or an arc length (angle about the normal x radius; a full turn
// for a run that ends where it starts) below minArcLength; else 0.
int32_t TraceArcFitIsTooShort(double minArcLength, RINGNODE_t* r, RINGNODE_t* t, const POINT3_t* centre,
                              const POINT3_t* normal, double radius);
// Replaces the vertices between r and t by one arc interior vertex at the
// run's middle (index b - 1 - floor(b / 2) of b vertices); a run whose ends
// meet within TOL_CHORD becomes a circle (TraceArcFitReplaceRunByCircle).
// 0; -7 with the trace unchanged.
[[nodiscard]] int32_t TraceArcFitReplaceRun(TRACE_t* trace, RINGNODE_t* r, RINGNODE_t* t);
// Replaces the vertices between r and t by two arc interior vertices at the
// indices a - 1 - floor(2a / 3) and a - 1 - floor(a / 3) of the a vertices,
// in run order. 0; -7 with the trace unchanged.
[[nodiscard]] int32_t TraceArcFitReplaceRunByCircle(TRACE_t* trace, RINGNODE_t* r, RINGNODE_t* t);
