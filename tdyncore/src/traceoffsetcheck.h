// Checking and filtering offset results: the filters every closed offset
// runs on its candidate loops, the distance and clearance tests beneath them,
// a containment test by a trace's midpoint, the side of one trace against
// another, and the removal of self-intersections from one loop.
//
// Verdicts: every test first sets *verdict to 0, then to 1 when the test
// trace passes. Distances are in XY. The "segments" of the clearance family
// are a trace's consecutive vertex pairs taken as straight lines; where a
// test measures arcs as arcs, or tessellates them first, its line says so.
//
// The filters edit the candidate list in place and free what they drop. On
// a failing step its code is returned at once: candidates dropped so far stay
// dropped, the others stay in the list.
#pragma once

#include <cstdint>

#include "trace.h"

// ---- Filters -------------------------------------------------------------

// Candidates of a left offset of a counter-clockwise source (inside it): with
// a distance, first TraceOffsetDropWrongDistance; then clockwise loops and
// loops not smaller than the source are dropped; of two or more left, a loop
// holding another (or undecided against one not holding it) or not inside the
// source is dropped. dist may be null (no distance test). 0 (also for an
// empty list); -2 null source or list pointer; the codes of the steps.
[[nodiscard]] int32_t TraceOffsetFilterResultsCCW(const double* dist, double tol, const TRACE_t* source,
                                                  TRACELISTNODE_t** candidates);
// Candidates of a left offset of a clockwise source (outside it): keeps the
// clockwise loops surrounding the source and lying in no other candidate,
// and the counter-clockwise loops (holes) lying inside a clockwise one, at
// the distance when one is given. 0 (also for an empty list); -2 null source
// or list pointer; the codes of the steps.
[[nodiscard]] int32_t TraceOffsetFilterResultsCW(const double* dist, double tol, const TRACE_t* source,
                                                 TRACELISTNODE_t** candidates);
// Drops (and frees) every candidate that is open in XY or fails
// TraceOffsetCheckDistance against the source. 0, nothing done, for a null
// source or list; the codes of the check.
[[nodiscard]] int32_t TraceOffsetDropWrongDistance(double dist, double tol, const TRACE_t* source,
                                                   TRACELISTNODE_t** candidates);

// ---- Distances and clearances ----------------------------------------------

// The smallest XY distance from a vertex of test to a segment of reference
// (lines and arcs exactly, CvArcClosestPoint), with the nearest reference
// point and the test vertex's position (both optional). A reference without
// segments leaves the largest double. 0; -2 null trace or distance; the
// closest-point codes.
[[nodiscard]] int32_t TraceOffsetMinVertexDistance(const TRACE_t* reference, const TRACE_t* test, double* distance,
                                                   POINT3_t* point, POINT3_t* vertex);
// 1 when the minimum vertex distance was measured and lies within tol of
// dist. 0; -2 null trace or verdict; the codes of the measure.
[[nodiscard]] int32_t TraceOffsetCheckDistance(double dist, double tol, const TRACE_t* reference, const TRACE_t* test,
                                               int32_t* verdict);
// 1 when the minimum vertex distance was measured and is not below
// dist - tol. 0; -2; the codes of the measure.
[[nodiscard]] int32_t TraceOffsetCheckMinDistance(double dist, double tol, const TRACE_t* reference,
                                                  const TRACE_t* test, int32_t* verdict);
// Both traces taken as polylines at chord tol: 1 when nothing of test comes
// nearer than dist - tol to the reference's segments (a reference without
// segments passes). A two-vertex test trace is measured as its whole segment,
// a longer one by its vertices not flagged TRACEVTX_SPLIT; fewer than two
// vertices fail. 0; -2; the codes of the tessellation.
[[nodiscard]] int32_t TraceOffsetCheckClearance(double dist, double tol, const TRACE_t* reference, const TRACE_t* test,
                                                int32_t* verdict);
// TraceOffsetCheckClearance with the reference prepared once for many test
// traces: its chords entered into a grid of cells, so that a test vertex is
// measured only against the chords that can come nearer than dist - tol, and
// a test stops at its first vertex that does. The verdicts are those of
// TraceOffsetCheckClearance(dist, tol, reference, test).
struct TRACECLEARANCE_t;
// *clearance = the prepared reference. 0; -2 null reference or output; -7;
// the tessellation's codes.
[[nodiscard]] int32_t TraceOffsetClearanceCreate(double dist, double tol, const TRACE_t* reference,
                                                 TRACECLEARANCE_t** clearance);
// *clearance becomes null; null is ignored.
void TraceOffsetClearanceFree(TRACECLEARANCE_t** clearance);
// 0; -2 null clearance, test or verdict; the tessellation's codes.
[[nodiscard]] int32_t TraceOffsetClearanceCheck(const TRACECLEARANCE_t* clearance, const TRACE_t* test,
                                                int32_t* verdict);
// As TraceOffsetClearanceCheck, but every segment of test (a polyline at the
// clearance's tol) measured whole, so that a long segment passing a corner of
// the reference between its ends is seen. 0; -2 null clearance, test or
// verdict; the tessellation's codes.
[[nodiscard]] int32_t TraceOffsetClearanceCheckSegments(const TRACECLEARANCE_t* clearance, const TRACE_t* test,
                                                        int32_t* verdict);
// test as a polyline at tol: 1 when no vertex lies nearer than dist - tol to
// the reference (TraceClosestPointXY). 0; -2; the tessellation's codes.
[[nodiscard]] int32_t TraceOffsetCheckVertexClearance(double dist, double tol, const TRACE_t* reference,
                                                      const TRACE_t* test, int32_t* verdict);
// 1 when the midpoint of test's chord from start to end lies not nearer than
// dist - tol to the reference's segments, or it has none; fewer than two test
// vertices fail. 0; -2.
[[nodiscard]] int32_t TraceOffsetCheckChordMidClearance(double dist, double tol, const TRACE_t* reference,
                                                        const TRACE_t* test, int32_t* verdict);
// 1 when no vertex of test comes nearer than spacing (half of it for a
// TRACEVTX_SPLIT vertex) to a segment of the reference. 0; -2.
[[nodiscard]] int32_t TraceOffsetCheckVertexSpacing(double spacing, const TRACE_t* reference, const TRACE_t* test,
                                                    int32_t* verdict);
// 1 when, over every pair of a test vertex and a reference segment, the
// largest distance from the vertex to its nearest point on the segment is at
// least dist + tol; 0 when nothing was measured. 0; -2.
[[nodiscard]] int32_t TraceOffsetCheckReach(double dist, double tol, const TRACE_t* reference, const TRACE_t* test,
                                            int32_t* verdict);

// ---- Containment and sides -----------------------------------------------

// Locates a's point at half its length against closed trace b: -1 within
// 1e-14 of b, else 1 inside and 0 outside. 0; -2 null trace or verdict; the
// codes of the midpoint and the location.
[[nodiscard]] int32_t TraceOffsetTraceInsideTrace(const TRACE_t* a, const TRACE_t* b, int32_t* verdict);
// The end of q nearer in 3D to p's start (the start on a tie): *side 1 when
// it lies to the left of p's start direction, else 0; *distance (optional)
// that 3D distance. 0; -2 null trace or side; the codes of TraceGetEnds.
[[nodiscard]] int32_t TraceOffsetSideOfTrace(const TRACE_t* p, const TRACE_t* q, int32_t* side, double* distance);

// ---- Self-intersections --------------------------------------------------

// *out = the longest chain of the trace split at its self-crossings and
// joined again (1e-6, largest turn), its gap closed within 1e-6 or, when
// closed, restarted near the source's start; a copy of the trace when it does
// not cross itself or a step fails (that step's code is still returned).
// 0; -2 null trace or out; the codes of the steps.
[[nodiscard]] int32_t TraceOffsetRemoveSelfIntersections(TRACE_t* trace, TRACE_t** out);
