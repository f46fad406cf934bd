// Corner clean-up of nested offset loops: small closed excursions spliced
// into the loops where a large step-over leaves material in the corners.
// Each excursion leaves its loop at a point, sweeps the corner and comes
// back to the same point. Method 1 sweeps the corners that opening the loop
// by one step-over rounds away with an arc-shaped loop; method 2 sweeps
// every sharp vertex (inner angle at most 91 degrees) with a rounded
// triangle kept clear of the region's walls. Excursions are attached to the
// loop as TRACEATTACH_TRACELIST items (one-node lists) and spliced in
// (TracePocketingSpliceAttached).
//
// Pass-set nodes with nestFlags TRACEPOCKETING_START_FIXED (island copies)
// are left alone together with every loop inside them.
#pragma once

#include <cstdint>

#include "trace.h"
#include "tracenest.h"

// Method 1 on every loop of every pass set (top loops included) of the
// regions of the list and, recursively, of the regions inside their islands;
// a clean-up loop that crosses the region's boundary or an island is
// dropped (a loop around an island holds it inside). toolRadius is not read. 0; the first failure (loops done keep their
// clean-up).
[[nodiscard]] int32_t TracePocketCornerCleanupTree(double tol, double toolRadius, double step, TRACENEST_t* regions);
// Method 1 on every loop of every pass set of one node. 0; -9 null node.
[[nodiscard]] int32_t TracePocketCornerCleanupNodeMethod1(double tol, double toolRadius, double step,
                                                          TRACENEST_t* region);
// Method 2 on the loops below the top loop of every pass set of the regions
// of the list, then of the regions inside their islands. reserved is not
// read. 0; the first failure.
[[nodiscard]] int32_t TracePocketCornerCleanupOffsets(double tol, float reserved, double step, TRACENEST_t* regions);
// Method 2 for one node. 0; -9 null node.
[[nodiscard]] int32_t TracePocketCornerCleanupNode(double tol, double step, TRACENEST_t* region);
// The walks over one pass-set node and every loop inside it (method 1
// without a region knows no walls).
[[nodiscard]] int32_t TracePocketCornerCleanupSetMethod1(double tol, double toolRadius, double step,
                                                         TRACENEST_t* passSet);
[[nodiscard]] int32_t TracePocketCornerCleanupSetMethod2(double tol, float reserved, double step,
                                                         TRACENEST_t* region, TRACENEST_t* passSet);
// The work on one closed loop: *loop is replaced by a new trace holding the
// clean-up loops (left as it was when none is made). 0; -9 null loop; -2
// null loop pointer (method 2 also a null region); the steps' codes.
[[nodiscard]] int32_t TracePocketCornerCleanupLoopMethod1(double tol, double reserved, double step, TRACE_t** loop);
[[nodiscard]] int32_t TracePocketCornerCleanupLoopMethod2(double tol, float reserved, double step,
                                                          TRACENEST_t* region, TRACE_t** loop);
// 1 when the trace is a circular arc within maxDeviation at sampleCount + 1
// samples (its centre, z included, and radius stored), else 0 (also for a
// null trace or output; a piece off its arc reports -1).
int32_t TracePocketCornerArcFit(const TRACE_t* trace, double maxDeviation, int32_t sampleCount, POINT3_t* centre,
                                double* radius);
// *loop = the closed loop over an arc piece S-M-E of the circle (centre,
// radius): the arc, a turn towards the centre, back across to S. reserved is
// not read. 0; -9 null piece; -2 null output or an unusable piece; -7.
[[nodiscard]] int32_t TracePocketCornerArcLoop(void* reserved, const TRACE_t* arcPiece, const POINT3_t* centre,
                                               double radius, TRACE_t** loop);
// *loop = the rounded triangle P0, P1, P2 starting and ending at P0 (fillets
// at P1 and P2). 0; -2 null argument; -3 two points closer than 1e-6 or
// the three in a line; -7.
[[nodiscard]] int32_t TracePocketCornerTriangleLoop(void* reserved, const POINT3_t points[3], TRACE_t** loop);
// *list (appended to) = one trace per segment in order: lines (none under
// 1e-6), three-point arcs, circles; point segments skipped; a trace without
// segments gives its copy. 0; -2 null trace or list; -7.
[[nodiscard]] int32_t TracePocketCornerSplitSegments(const TRACE_t* trace, TRACELISTNODE_t** list);
// For every node of the list (and of every second level below): the node's
// cleanupPasses spliced as out-and-back excursions into its children's
// traces (TracePocketCornerAttachToNearest). tol is not read. 0; the first
// failure.
[[nodiscard]] int32_t TracePocketCornerCleanupAttach(double tol, TRACENEST_t* list);
// Takes every trace of *cleanup: spliced out and back into the child trace
// nearest to its start (the first of equally near ones) when within 1e-6
// (a segment split where the point lies inside it), else freed. tol is not
// read. 0; -2 null list pointer; the steps' codes.
[[nodiscard]] int32_t TracePocketCornerAttachToNearest(double tol, TRACELISTNODE_t** cleanup, TRACENEST_t* children);
