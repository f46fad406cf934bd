// Profile passes of boundary traces and the tests they share with the entry
// moves and the pocketing links.
#pragma once

#include <cstdint>
#include <functional>

#include "trace.h"

struct MILLTOOL_t;

// 1 when trace a comes closer than distance to trace b in plan view (its
// half-length point or its end point, tested only for |distance| > 1e-6) or
// crosses it (crossings within 1e-6 of the free ends do not count), else 0.
// A crossing count that fails counts as a conflict.
int32_t TraceProfileConflicts(double distance, const TRACE_t* a, const TRACE_t* b);

// Restarts a closed trace: at its point nearest to the nearest start point
// of startPoints (the starts of its traces, compared in space) closer than
// distance (strictly); when none is, and longestSegment is set, at the
// middle of its longest segment (the first of equal ones). Nothing for an
// open trace, or without start points and flag. 0; -9 null trace; the
// restart's codes.
[[nodiscard]] int32_t TraceProfileSetStart(const TRACELISTNODE_t* startPoints, double distance, int32_t longestSegment,
                                           TRACE_t* trace);

// *out = the compensation distance of a profile of the trace at level z: the
// tool's cutting radius at the height of the trace's start above the level,
// plus extra; extra alone when compensation equals -1 within 1e-14 (no tool
// radius enters, and the tool is not asked). *out is written only on
// success. 0; -2 null trace or output; -19 a trace without vertices; the
// radius query's codes (-2 for tool types without a radius).
[[nodiscard]] int32_t TraceProfileOffsetAtDepth(const TRACE_t* trace, const MILLTOOL_t* tool, double z, double extra,
                                                double compensation, double* out);

// ---- Passes of one level -------------------------------------------------------------

struct ARRAY_t;
struct CUTPARAMS_t;
struct TRACENEST_t;

// Node tags of the grouped passes.
inline constexpr int32_t TRACEPROFILE_TAG_PASS = 101;
inline constexpr int32_t TRACEPROFILE_TAG_LINK = 102;

// The compensation radius of a boundary height above the level: writes it
// into *result and returns 0; -2 for a null result.
using ProfileRadiusCallback = std::function<int32_t(double height, double* result)>;

// The first passes of every region of the sibling list: each boundary
// (restarted at the middle of its longest segment for a non-zero start
// mode) cleaned of self-crossings and offset on the side by d = radius(h) +
// extra (extra alone for compensation -1; a negative d offsets to the other
// side and keeps the boundary's direction; |d| at most 1e-6 keeps the
// cleaned boundary), restarted near the boundary's start at level z. The
// passes become the region's pass nest (subTree, owning them) and copies
// its passes list; *distanceOut (may be null) gets the last region's d.
// Where passes of two regions cross they are cut there and only the pieces
// keeping the radius (less tol) from every other boundary stay. With a
// rounding radius the passes are rounded. crossings (may be null) is
// scratch. 0; -2 null nest or callback; -33 a tolerance not above 0 or not
// finite; -61 a distance not finite; the steps' codes.
[[nodiscard]] int32_t TraceProfileOffsetRegions(double z, int32_t side, double tol, double simplifyTol, double extra,
                                                double compensation, int32_t startMode, const double* rounding,
                                                ARRAY_t* crossings, double* distanceOut, TRACENEST_t* regions,
                                                const ProfileRadiusCallback& radius);
// The same with the tool's radius at the height (with shankOnly, half the
// shank diameter above the flutes). -2 null tool or nest.
[[nodiscard]] int32_t TraceProfileOffsetRegionsByRadius(const MILLTOOL_t* tool, int32_t shankOnly, double z,
                                                        int32_t side, double tol, double simplifyTol, double extra,
                                                        double compensation, int32_t startMode,
                                                        const double* rounding, ARRAY_t* crossings,
                                                        double* distanceOut, TRACENEST_t* regions);
// The same measured from the tool's top for a concave-radius cutter (the
// full width less the radius at the corner height less h), else the radius
// at h. -2 null tool or nest.
[[nodiscard]] int32_t TraceProfileOffsetRegionsFromTop(const MILLTOOL_t* tool, double z, int32_t side, double tol,
                                                       double simplifyTol, double extra, double compensation,
                                                       int32_t startMode, const double* rounding,
                                                       ARRAY_t* crossings, double* distanceOut,
                                                       TRACENEST_t* regions);
// Diagrams of the regions' boundaries held from the first passes to the
// further ones, so that every pass of a region is read from one diagram of
// its boundary instead of one diagram per pass. reach: how far beyond the
// first passes the further passes go (finish steps and step-overs). A
// region keeps its diagram only while its passes are whole loops at exact
// distances: one first pass, no crossing cut, no rounding. 0; -2 null
// output or a reach below 0 or not finite; -7 out of memory.
struct TRACEPROFILEDIAGRAMS_t;
[[nodiscard]] int32_t TraceProfileDiagramsCreate(double reach, TRACEPROFILEDIAGRAMS_t** diagrams);
void TraceProfileDiagramsFree(TRACEPROFILEDIAGRAMS_t** diagrams);
// TraceProfileOffsetRegions that keeps each region's diagram in diagrams
// (may be null: none kept) for TraceProfileNextPassesKeeping.
[[nodiscard]] int32_t TraceProfileOffsetRegionsKeeping(double z, int32_t side, double tol, double simplifyTol,
                                                       double extra, double compensation, int32_t startMode,
                                                       const double* rounding, ARRAY_t* crossings,
                                                       double* distanceOut, TRACENEST_t* regions,
                                                       const ProfileRadiusCallback& radius,
                                                       TRACEPROFILEDIAGRAMS_t* diagrams);
// The radius callbacks of the two variants above.
ProfileRadiusCallback TraceProfileRadiusByTool(const MILLTOOL_t* tool, int32_t shankOnly);
ProfileRadiusCallback TraceProfileRadiusFromTop(const MILLTOOL_t* tool);

// The chain of further passes below one pass node: the first finishCount - 1
// steps by finishStep (0 repeats the path), then the step-overs until the
// step index reaches passCount; each step offsets the pass on the side, cuts
// what crosses a first pass of the level away where it comes nearer than
// the tool radius (less tol) to a boundary (a pass that crosses none but
// still comes nearer is cut where it meets the loops at the radius round
// the boundaries, and its pieces are kept the same way), and hangs the
// results under the node (a split pass gets one chain per piece; a step
// with nothing left ends the chain). With uncutSwitch the uncut regions
// between passes are attached as markers. Built without recursion:
// the chain may be 100,000 passes long. 0; -2 null pass node; the steps'
// codes (what was built stays in the node).
[[nodiscard]] int32_t TraceProfileNextPasses(const MILLTOOL_t* tool, double z, int32_t side, double stepover,
                                             int32_t stepIndex, int32_t passCount, double finishStep,
                                             int32_t finishIndex, int32_t finishCount, double tol,
                                             const double* rounding, int32_t uncutSwitch, double uncutSize,
                                             const double* simplifyTol, ARRAY_t* crossings, TRACENEST_t* regions,
                                             TRACENEST_t* passNode);

// TraceProfileNextPasses reading the passes of a region that kept its
// diagram (TraceProfileOffsetRegionsKeeping) from that diagram: each pass
// the exact offset of the boundary rather than an offset of the pass before
// it. Null diagrams: step by step.
[[nodiscard]] int32_t TraceProfileNextPassesKeeping(const MILLTOOL_t* tool, double z, int32_t side, double stepover,
                                                    int32_t stepIndex, int32_t passCount, double finishStep,
                                                    int32_t finishIndex, int32_t finishCount, double tol,
                                                    const double* rounding, int32_t uncutSwitch, double uncutSize,
                                                    const double* simplifyTol, ARRAY_t* crossings,
                                                    TRACENEST_t* regions, TRACENEST_t* passNode,
                                                    TRACEPROFILEDIAGRAMS_t* diagrams);
// Corner moves on the first passes of every region: outside corners (option
// 1: 1 and 2 sharp or filleted corners, 3 a loop) and inside corners (option
// 2: 1 a move along the bisector, 2 along the incoming edge), only at
// corners whose angle lies in the cutting parameters' windows. 0; -2 null
// nest, parameters or tool; the steps' codes.
[[nodiscard]] int32_t TraceProfileCornerMoves(const CUTPARAMS_t* cutParams, const MILLTOOL_t* tool, double z,
                                              int32_t side, double tol, TRACENEST_t* regions);

// The passes of the region's pass nest into its pass groups: reversed by
// mode (1 all, 2 at odd depth counted from depthBase), closed passes
// restarted near their parent's start, each top pass after all the passes
// made from it (farthest first), with a link line where the next pass
// starts within 1.5 linkDistance of the last end, else a new group; the
// uncut markers ride on their pass as an attachment. The emptied pass nest
// is freed. 0 (nothing for a null node or nest); the steps' codes.
[[nodiscard]] int32_t TraceProfileOrderPasses(int32_t mode, int32_t depthBase, double linkDistance,
                                              TRACENEST_t* region);

// Orientation bits of TraceProfileOrientTraces.
enum : int32_t {
  TRACEPROFILE_KEEP = 0x1,
  TRACEPROFILE_CCW = 0x4,
  TRACEPROFILE_CW = 0x8,
  TRACEPROFILE_BY_NESTING = 0x10,
};
// Orients the traces: closed ones counter-clockwise (0x4) or clockwise
// (0x8), any other reversed unless 0x1 keeps it; with 0x10 by nesting
// (outer loops counter-clockwise, islands clockwise), everything reversed
// unless 0x1. 0; the nesting's codes.
[[nodiscard]] int32_t TraceProfileOrientTraces(int32_t flags, TRACELISTNODE_t* list);

// Turns a deep pass nest into one list of siblings (every node kept with its
// payload), so that freeing it needs no deep recursion. Null accepted.
void TraceProfileFlattenPassNest(TRACENEST_t** nest);

// ---- Lead moves of a pass group -----------------------------------------------

struct ENGRETPARAMS_t;
struct TRACENEST_t;

// Adds lead moves to every pass group of the node that holds traces, the
// node's trace being the boundary they keep away from: a lead-in before the
// first trace (engage type 4 a line of the lead-in length turned by the
// lead-in angle, tag 111; 5 a quarter circle of the lead-in arc radius
// tangent to the pass, on the side away from the boundary, tag 112), a
// lead-out after the last (retract types 4 and 5 with the lead-out values,
// tags 114 and 115) and, with extension mode 3 (approachType), a straight
// extension before the lead-in (tag 104) and after the lead-out (tag 120),
// turned by minus the extension angles. Leads are flat at the height of the
// pass end they meet; a pass end without a direction of 1e-6 gets none.
// With conflictCheck set a lead that comes closer to the boundary than the
// pass end it meets, or crosses it, is left out. 0 (also for a null node,
// block or groups); -7; the builders' codes (the leads added so far stay).
[[nodiscard]] int32_t TraceProfileAddLeads(int32_t conflictCheck, const ENGRETPARAMS_t* engageRetract,
                                           const void* unused, TRACENEST_t* node);

// ---- Bridge spots -------------------------------------------------------------

// One bridge place on a trace: its start and end lie half a bridge length
// before and after the middle, measured along the trace.
struct BRIDGESPOT_t {
  POINT3_t start;
  POINT3_t middle;
  POINT3_t end;
  TRACE_t* trace;  // the trace the spot was placed on; not owned
};

// Spots of length b spread along the trace (arcs taken as their polyline at
// TOL_CHORD): by count (byDistance 0, or a distance below 1e-6) k = max(count,
// 1) spots S / (k + 1) apart, by distance k = int(S / distance) - 1 spots that
// far apart (2 spots S / 3 apart when that is below 1); a closed trace spaces
// them S / k (S / 2 for one) with middles at half a space, x/2, 3x/2, ... (the
// first may straddle the start). None when b exceeds the length S. The spots
// are appended to *spots (created when null) in the order of the trace, and
// only on success. 0; -2 null trace or spots address; -61 a length or
// distance not finite or more than 100,000 spots; the callees' codes.
[[nodiscard]] int32_t TraceProfileBridgeSpotsEven(const TRACE_t* trace, int32_t byDistance, int32_t count,
                                                  double distance, double length, double unused,
                                                  ARRAY_t** spots);
// Spots of length b centred where a vertex of the point traces lies within
// 10 x TOL_CHORD (in space) of the trace, in the order of the trace; a hit
// that lies less than b + 2e-6 along the trace after the last spot kept is
// dropped. None when the trace is shorter than b + 2e-6 or there are no
// points. Appended to *spots (created when null) only on success. 0; -2 null
// trace or spots address; -61 a length not finite; the callees' codes.
[[nodiscard]] int32_t TraceProfileBridgeSpotsAtPoints(const TRACE_t* trace, const TRACELISTNODE_t* points,
                                                      double length, ARRAY_t** spots);
