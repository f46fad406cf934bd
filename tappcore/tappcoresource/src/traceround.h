// Rounding of region loops: every closed loop of a list offset inward by a
// radius and back outward, so convex corners come back as arcs of that
// radius and parts narrower than twice it disappear; when the inward offset
// falls apart, the pieces are bridged again or merged with the loop so that
// one loop stays where there was one. The close round does the opposite
// order (outward, then inward) and rounds concave corners.
//
// Loops run counter-clockwise: offset side TRACEOFFSET_LEFT is inside.
// crossings is a caller's work ARRAY_t of TRACECROSS_t, cleared and reused
// by every step (null: a local one). Results are new lists the caller frees.
#pragma once

#include <cstdint>

#include "array.h"
#include "progressmonitor.h"
#include "trace.h"
#include "tracenest.h"

// Rounds every loop of the list in order: a node's trace is replaced (the
// old one freed) only when the rounding gives exactly one loop. Nothing
// happens for a null or empty list or a radius below TOL_CHORD. 0; the first
// failure, which stops (loops done keep their new traces, the loop in hand
// its old one).
[[nodiscard]] int32_t TraceRoundTraceList(double tolerance, double r, ARRAY_t* crossings, TRACELISTNODE_t** list);
// *out = the loop offset inward by r and back outward (pieces of crossing
// results kept where clear of the inward loops): zero, one or several loops.
// 0; -9 null loop; -2 null out; the steps' codes.
[[nodiscard]] int32_t TraceRoundOpenTrace(double tolerance, double r, const TRACE_t* loop, ARRAY_t* crossings,
                                          TRACELISTNODE_t** out);
// Replaces the several loops of *list (the inward pieces of loop) by one
// loop bridging them, or by nothing; a bridge that would leave the loop
// (pieces joined only by a narrow neck) gives way to the merge with it. 0; -9 null loop; -2 null list; the
// steps' codes (the list as it was).
[[nodiscard]] int32_t TraceRoundBridgePieces(double tolerance, double r, const TRACE_t* loop, ARRAY_t* crossings,
                                             TRACELISTNODE_t** list);
// Last resort: replaces the loops of *list by one loop made of them and the
// source loop between them, or by nothing. 0; -9 null loop; -2 null list;
// the steps' codes (the list as it was).
[[nodiscard]] int32_t TraceRoundMergeWithSource(double tolerance, const TRACE_t* loop, ARRAY_t* crossings,
                                                TRACELISTNODE_t** list);
// Every trace offset outward by r and back inward; replaced when both
// offsets give exactly one loop. Failures leave the trace as it was. unused
// is not read. Always 0.
int32_t TraceRoundCloseTraceList(double tolerance, double r, void* unused, TRACELISTNODE_t* list);

// ---- Corner and joint fillets ----------------------------------------------
// A fillet inside a trace is three vertices: tangent point T1, arc middle M
// (TRACEVTX_ARC_INTERIOR) and tangent point T2, at the corner's height.

// Settings of the joint and pass-corner rounding.
struct ROUNDCORNER_t {
  int32_t enabled;
  double radius;
  double minRadius;
  double minAngle;  // radians
  double maxAngle;  // radians
};

// Rounds the passes of the node with radius min(maxRadius, step / 2) (nothing
// when 2 x tolerance exceeds it; smallest radius 2 x tolerance, corners of
// 1 degree to pi): with roundPassCorners the corners inside the CUT passes,
// then always the joints between consecutive passes. 0; -20; the first
// failure.
[[nodiscard]] int32_t TraceRoundCorners(CProgressMonitor* monitor, int32_t roundPassCorners, double tolerance,
                                        double step, double maxRadius, TRACENEST_t* node);
// Fillets between consecutive traces of every pass group of the node: a
// filleted joint leaves the first trace's piece running into the arc, the
// arc and the second trace's piece running out of it; a joint without a
// fillet (parallel ends, no offset crossing at the radius) keeps its traces.
// Nothing without enabled settings. 0; -20 cancelled (after a group); -7
// (the group keeps every trace, the joints done so far filleted).
[[nodiscard]] int32_t TraceRoundPassJoints(CProgressMonitor* monitor, double tolerance, const ROUNDCORNER_t* settings,
                                           TRACENEST_t* node);
[[nodiscard]] int32_t TraceRoundPassJointsList(CProgressMonitor* monitor, double tolerance,
                                               const ROUNDCORNER_t* settings, TRACENEST_t* nodes);
// *arc = the arc of radius r tangent to first at the end side and to second
// at the start side: centred where their offsets by r towards the turn
// cross at r from both traces (within tolerance / 2), running from first's
// nearest point to second's. 0; -1 a trace not planar or ends not turning;
// -2 null argument or no such crossing; the offsets' codes.
[[nodiscard]] int32_t TraceRoundBuildFillet(double tolerance, const TRACE_t* first, const TRACE_t* second, double r,
                                            TRACE_t** arc);
// *piece1 = the piece of the trace nearer the arc's start that runs into it,
// *piece2 = the piece of the other one that runs out of the arc's end (null
// when there is none); the arc is reversed when it does not run on from
// piece1 (or into piece2). unused is not read. 0; -2 null argument; the
// cut's codes.
[[nodiscard]] int32_t TraceRoundTrimToFillet(void* unused, const TRACE_t* first, const TRACE_t* second, TRACE_t* arc,
                                             TRACE_t** piece1, TRACE_t** piece2);

// TraceRoundTraceCorners on every CUT (101) trace of every pass group.
[[nodiscard]] int32_t TraceRoundNodePassCorners(CProgressMonitor* monitor, double tolerance,
                                                const ROUNDCORNER_t* settings, TRACENEST_t* node);
[[nodiscard]] int32_t TraceRoundPassCornersList(CProgressMonitor* monitor, double tolerance,
                                                const ROUNDCORNER_t* settings, TRACENEST_t* nodes);
// Fillets every horizontal corner inside the trace whose interior angle
// lies in [minAngle, maxAngle] (not the closing corner of a closed trace).
// A corner without a fillet of its own (straight, too tight, or whose
// offset sides do not meet) stays sharp. unused is not read. 0; -2 null
// trace; -7.
[[nodiscard]] int32_t TraceRoundTraceCorners(double tolerance, double radius, void* unused, double minAngle,
                                             double maxAngle, TRACE_t* trace);
// Fillets every corner turning clockwise (rightTurns != 0) or counter-
// clockwise (0), the closing corner of a closed trace included (the trace
// then starts at that fillet's end). Corners without a fillet stay sharp.
// 0; -2 null trace; -7.
[[nodiscard]] int32_t TraceRoundFilletCorners(double tolerance, double radius, int32_t rightTurns, TRACE_t* trace);
// TraceRoundTraceCorners on every trace; with joinTraces and two or more
// traces, TraceRoundJoinCorner on every consecutive pair, (last, first)
// included. 0; the first failure.
[[nodiscard]] int32_t TraceRoundListCorners(int32_t joinTraces, double tolerance, double radius, double minRadius,
                                            double minAngle, double maxAngle, TRACELISTNODE_t* list);
// Fillets the joint where first ends and second begins (first's last
// vertex becomes T1, M, T2; second's first T2). Nothing happens (0) for
// null or closed traces, ends apart, a vertical or out-of-range corner or
// no fillet above minRadius. 0; -7.
[[nodiscard]] int32_t TraceRoundJoinCorner(double radius, double minRadius, double minAngle, double maxAngle,
                                           TRACE_t* first, TRACE_t* second);
// The fillet points at corner B of the path A-B-C: the centre where the
// sides offset by radius meet. Without minRadius only sides meeting within
// both give a fillet; with it, sides that do not meet shrink the radius to
// the shorter side (above minRadius). 0; -1 no fillet (also T1 and T2
// closer than 3 tolerance in XY); -2 null argument.
[[nodiscard]] int32_t TraceRoundFilletPoints(const POINT3_t* a, const POINT3_t* b, const POINT3_t* c, double radius,
                                             const double* minRadius, double tolerance, POINT3_t* t1, POINT3_t* m,
                                             POINT3_t* t2);
// The first node after (before) node whose point is farther than 1e-14 from
// node's, going round the ring; the unit direction from node's point to it
// (from it to node's point) and the distance. Null when there is none.
RINGNODE_t* TraceVertexNextDistinct(RINGNODE_t* node, POINT3_t* direction, double* distance);
RINGNODE_t* TraceVertexPrevDistinct(RINGNODE_t* node, POINT3_t* direction, double* distance);

// ---- Link rounding ---------------------------------------------------------
// Two-point CUT_TRANSITION links between passes become arcs: a half circle
// between passes running opposite ways, an S of two half circles between
// passes running the same way, three arcs between perpendicular ones.

// Walls a rounded link must not cross.
enum TraceRoundObstacleMode : int32_t {
  TRACEROUND_OBSTACLE_WALLS = 0,      // the region's boundary and islands
  TRACEROUND_OBSTACLE_WALL_RUNS = 1,  // their side-1 runs (TahSplitTraceByFlags)
  TRACEROUND_OBSTACLE_OFFSETS = 2,    // the node's offset boundary (passes)
  TRACEROUND_OBSTACLE_NONE = 3,       // any other value too: nothing tested
};

// Rounds every two-point CUT_TRANSITION of the node's pass groups no longer
// than 1.5 x step (TraceRoundLinkArc with its neighbours in the circular
// list); a rounded link that crosses an obstacle, or whose test fails, is
// dropped and the straight link stays. 0; -9 null node; -20 cancelled
// (after a group); -7; the wall copies' codes.
[[nodiscard]] int32_t TraceRoundPassLinks(CProgressMonitor* monitor, int32_t obstacleMode, double step,
                                          TRACENEST_t* region);
// *rounded = a copy of link, rounded by how previous (at its end) and next
// (at its start) run. 0 without output for a null trace or a link of other
// than two vertices; -2 null output; the copy's and insertions' codes.
[[nodiscard]] int32_t TraceRoundLinkArc(double maxLength, const TRACE_t* previous, const TRACE_t* next,
                                        const TRACE_t* link, TRACE_t** rounded);
