// Entries of region passes: ramps climbing back along a wall or along the
// pass, zigzags on the straight start of a pass, helices round the pass
// start and horizontal engages from open space. Every entry descends and
// ends at the start of the pass it leads into (or is linked to it by one
// CUT_TRANSITION line); no entry rises above the clip height given.
//
// Entries are stored as trace-list nodes at the front of a pass group with
// the motion code in the node's tag: 107 ramp along a trace, 108 zigzag,
// 109 helix, 111 horizontal engage, 102 the link line to the pass start.
#pragma once

#include <cstdint>
#include <cstdio>

#include "mathutil.h"

struct ARRAY_t;
struct PROJECTOR_t;
struct RING_t;
struct TRACENEST_t;
using TRACE_t = RING_t;

inline constexpr int32_t TAH_CODE_CUT_TRANSITION = 102;
inline constexpr int32_t TAH_CODE_PATHRAMP_ENGAGE = 107;
inline constexpr int32_t TAH_CODE_LINEARRAMP_ENGAGE = 108;
inline constexpr int32_t TAH_CODE_HELIXRAMP_ENGAGE = 109;
inline constexpr int32_t TAH_CODE_HLINEAR_ENGAGE = 111;
inline constexpr int32_t TAH_CODE_DEPARTURE = 119;

// Entry types of TahAddEntryMoves; any other value ramps along the pass.
enum TahEntryType : int32_t {
  TAHENTRY_RAMP = 2,
  TAHENTRY_ZIGZAG = 7,
  TAHENTRY_HELIX = 8,
};

// ---- Ramps ------------------------------------------------------------------

// One climbing step from *current towards next's XY at the given slope: the
// new point gets next's X and Y at current.z + slope x XY distance; its 3D
// distance is added to *accumulated, and when that exceeds length - 1e-14
// the point is pulled back so the accumulated length is length exactly. The
// point is appended to ring (a ring of TRACEVERTEX_t, flags cleared).
// 0; -2 null argument; -3 a step of 1e-6 or less (nothing appended); -7.
[[nodiscard]] int32_t TahRampStep(const POINT3_t* current, const POINT3_t* next, double slope, double length,
                                  double* accumulated, POINT3_t* point, TRACE_t* ring);
// Closes an open trace that comes back to its start: the first vertex, at
// least tol (XY, along the trace) from the start, lying within tol (3D) of
// it ends a loop that replaces *trace when its area is at least tol.
// 1 replaced; 0 otherwise (also for null); -7.
[[nodiscard]] int32_t TahCloseLoopAtReturn(double tol, TRACE_t** trace);
// Into ring (cleared): the ramp of the given length at slope tan(angle)
// climbing from the point of trace nearest end (XY) backward along a closed
// trace, back and forth along an open one, then reversed so it descends to
// end (appended when the lowest point lies more than 1e-6 away). Nothing
// when sin(angle) <= 1e-14, the trace is shorter than 3 x tol, the ramp
// would need more than 100,000 vertices or a whole turn adds no length.
// 0; -2 null trace, end or ring; -1 no nearest point; -7; the copy's codes.
[[nodiscard]] int32_t TahBuildPathRamp(double tol, const POINT3_t* end, const TRACE_t* trace, double length,
                                       double angle, TRACE_t* ring);
// TahBuildPathRamp into a new trace, cut so that it starts exactly at the
// clip height; *ramp null when nothing is built (disabled, length or angle
// not positive, empty ramp, whole ramp above the clip height).
// 0; -2 null ramp pointer; the builder's codes.
[[nodiscard]] int32_t TahRampAlongTrace(double tol, double clipZ, const POINT3_t* end, const TRACE_t* trace,
                                        int32_t enabled, double length, double angle, TRACE_t** ramp);
// A zigzag on the straight start of the pass, each leg rising by
// leg x tan(angle), shortened at the clip height, reversed to descend to the
// pass start. *ramp null when it does not fit. 0; -2 null pass or output;
// -7.
[[nodiscard]] int32_t TahZigzagRampOnPass(double clipZ, const TRACE_t* pass, double height, double leg,
                                          double angle, TRACE_t** ramp);

// ---- Ramp entries and horizontal engages -------------------------------------

// A ramp entry for every pass group whose first pass starts on a wall
// (boundary or island segment with both end flags exactly TRACEVTX_SIDE1):
// the zigzag when asked and it fits, else the ramp back along the wall.
// 0 (also for a null node); -7; the builders' codes (groups done keep theirs).
[[nodiscard]] int32_t TahAddRampEntries(double tol, double clipZ, int32_t zigzag, double leg, double angle,
                                        double height, TRACENEST_t* node);
// TahAddRampEntries on every node of the list and the regions inside islands.
[[nodiscard]] int32_t TahAddRampEntriesTree(double tol, double clipZ, int32_t zigzag, double leg, double angle,
                                            double height, TRACENEST_t* nodes);
// A horizontal engage of the given length in front of every pass starting
// on a free side (TRACEVTX_SIDE2 or TRACEVTX_SPLIT) and not continuing the
// pass before it: from the first of five directions (back along the start
// tangent, the two bisectors with the normals, the normals) that does not
// gouge (no test without projector). points is a work array of POINT3_t.
// 0; -2 null points with a projector; -7; the gouge test's codes.
[[nodiscard]] int32_t TahAddHorizontalEngages(PROJECTOR_t* projector, ARRAY_t* positions, double length,
                                              ARRAY_t* points, TRACENEST_t* node);
// *found = 1 and *normal the unit normal of direction pointing out of the
// closed trace at point; *found = 0 for an open trace or a point on it.
// 0; -2 null argument; the point test's codes.
[[nodiscard]] int32_t TahOutwardNormalAt(const TRACE_t* trace, const POINT3_t* point, const POINT3_t* direction,
                                         POINT3_t* normal, int32_t* found);
// Into ring: the piece of the trace from the last free-side segment (both
// ends of class 2) before the point nearest point up to that point, at most
// one turn. 0; -2 null argument; -7.
[[nodiscard]] int32_t TahTracePieceToFreeSide(const POINT3_t* point, const TRACE_t* trace, TRACE_t* ring);

// ---- Entry moves --------------------------------------------------------------

// n + 1 points (n = max(15, trunc(sqrt(radius / (tol / 2)) x 3pi/2))) of the
// circle about centre at centre's z, from angle 0, clockwise for direction
// 1. *points is created when null, else cleared. 0; -2 null centre or
// points, tol not above 0, negative radius or a value not finite; -7.
[[nodiscard]] int32_t TahCirclePoints(int32_t direction, const POINT3_t* centre, double radius, double tol,
                                      ARRAY_t** points);
// A ramp of rampLength descending along the pass to its start, or along a
// loop offset beside the pass by loopOffset when allowed and the pass is
// shorter than the ramp. *entry null when none. 0; -2 null pass or output,
// or a pass without start; the ramp's codes.
[[nodiscard]] int32_t TahRampEntryAlongPass(double tol, int32_t allowLoop, const TRACENEST_t* node, double clipZ,
                                            double loopOffset, const TRACE_t* pass, double rampLength, double angle,
                                            TRACE_t** entry);
// A helix of the radius round the pass start (clockwise for direction 1)
// descending by rampDepth, then an arc into the start. *entry null when the
// circle leaves the region or no helix is built. 0; -2 null pass or output;
// the steps' codes.
[[nodiscard]] int32_t TahHelixEntry(double tol, int32_t direction, const TRACENEST_t* node, double clipZ,
                                    const TRACE_t* pass, double rampDepth, double angle, double radius,
                                    TRACE_t** entry);
// A zigzag of legs dropping sin(angle) x leg each, along the pass start
// tangent (or against it) inside the region, ending at the pass start.
// *entry null when no leg fits. 0; -2 null pass or output; the steps' codes.
[[nodiscard]] int32_t TahZigzagEntry(const TRACENEST_t* node, double clipZ, const TRACE_t* pass, double rampDepth,
                                     double leg, double angle, TRACE_t** entry);
// A region node's boundary and islands prepared once for the zigzag and
// helix entries of many passes (a crossing set and a locator per loop; for
// helices, made at the first, the boxes of its loops, grids of the long
// straight ones, a locator of a long boundary and the last circle); the
// node and its loops must stay unchanged while the record lives. Create: 0;
// -2 null node or output; -7.
struct TAHREGION_t;
[[nodiscard]] int32_t TahRegionCreate(const TRACENEST_t* node, TAHREGION_t** region);
void TahRegionFree(TAHREGION_t** region);
// TahHelixEntry(tol, direction, the region's node, ...), the same entry.
// -2 also for a null region.
[[nodiscard]] int32_t TahHelixEntryIn(TAHREGION_t* region, double tol, int32_t direction, double clipZ,
                                      const TRACE_t* pass, double rampDepth, double angle, double radius,
                                      TRACE_t** entry);
// TahZigzagEntry on the prepared node (none for a null region): the same
// entry, without walking the whole boundary for every leg.
[[nodiscard]] int32_t TahZigzagEntryPrepared(TAHREGION_t* region, double clipZ, const TRACE_t* pass,
                                             double rampDepth, double leg, double angle, TRACE_t** entry);
// An entry in front of every pass group of the node that does not continue
// the previous one (see TahEntryType), with a CUT_TRANSITION line to the
// pass start when the entry ends more than TOL_CHORD from it. Nothing for a
// null node or sin(angle) <= 0.001. 0; -7; the builders' codes (the groups
// done keep their entries).
[[nodiscard]] int32_t TahAddEntryMoves(double tol, int32_t direction, double clipZ, double loopOffset,
                                       int32_t type, double leg, double angle, double rampDepth, double helixRadius,
                                       TRACENEST_t* node);
// The variant for regions with open sides: groups starting on a free side
// (nearest boundary segment flagged exactly TRACEVTX_SIDE2 at both ends)
// get no entry. Codes as TahAddEntryMoves.
[[nodiscard]] int32_t TahAddEntryMovesBySides(double tol, int32_t direction, double clipZ, double loopOffset,
                                              int32_t type, double leg, double angle, double rampDepth,
                                              double helixRadius, TRACENEST_t* node);
// TahAddEntryMoves on every node of the list and the regions inside islands.
[[nodiscard]] int32_t TahAddEntryMovesTree(double tol, int32_t direction, double clipZ, double loopOffset,
                                           int32_t type, double leg, double angle, double rampDepth,
                                           double helixRadius, TRACENEST_t* nodes);

// ---- Cut patterns of region nodes ----------------------------------------------
// Each entry works on every node of a sibling list and, recursively, on the
// regions inside the nodes' islands (the islands get no passes). The first
// failure stops the walk; the nodes done keep their passes.

struct MILLTOOL_t;
struct TRACEGROUP_t;
struct TRACELISTNODE_t;
struct PTRARRAY_t;

// Parallel line passes (VCutLinePasses) into each node's passGroups, which
// are freed first; style and direction choose the one-way flag and line
// type (style 0 and 1: direction 0 and 1 one-way, others zigzag; other
// styles the caller's one-way and the style as line type). With a corner
// radius the pass corners are rounded, limited by the corner limit and the
// spacing. extra is not read; flag and flag2 change nothing. 0; the steps'
// codes.
[[nodiscard]] int32_t TahCutPatternLines(double cornerLimit, int32_t oneWay, int32_t style, int32_t extra,
                                         int32_t withContours, int32_t direction, double angle, int32_t count,
                                         double spacing, double extra2, const double* cornerRadius, int32_t flag,
                                         int32_t flag2, TRACENEST_t* nodes);
// The same for one node (no siblings, no recursion; one-way 0 for other
// styles). reserved is not read.
[[nodiscard]] int32_t TahCutPatternLinesNode(double cornerLimit, void* reserved, int32_t withContours, int32_t style,
                                             int32_t direction, double angle, int32_t count, double spacing,
                                             double extra2, const double* cornerRadius, int32_t flag, int32_t flag2,
                                             TRACENEST_t* node);
// TahOffsetRegion on every node with its islands; the regions inside
// islands with mode 0 and no first-call pointer. 0; the steps' codes.
[[nodiscard]] int32_t TahCutPatternOffsets(int32_t mode, double levelZ, double tol, double stepOver,
                                           double simplifyTol, double allowance, void* firstCall,
                                           const MILLTOOL_t* tool, TRACENEST_t* nodes, double* offsetDistance,
                                           TRACELISTNODE_t** passes);
// TracePocketingBuildPassSets on every node into its pass sets (subTree).
// Nothing (0) without nodes or for a step below 1e-6.
[[nodiscard]] int32_t TahCutPatternPassSets(int32_t directionFlag, int32_t uncutCheck, double toolRadius,
                                            int32_t keepIslandLoops, int32_t reverseMode, double step,
                                            double tolerance, const double* maxSimplify, const double* roundRadius,
                                            TRACENEST_t* nodes);
// TraceFacingPasses on every node; with earlier passes given, the node's
// path then starts on its boundary nearest to them (the tool radius as
// reach). Nothing (0) without nodes or for a step below 1e-6. 0; the
// steps' codes.
[[nodiscard]] int32_t TahCutPatternFacing(int32_t linkRings, int32_t direction, int32_t markUncut,
                                          double toolRadius, int32_t cutMethod, double step, double tol,
                                          const double* maxSimplify, const double* roundRadius,
                                          TRACELISTNODE_t* previous, TRACENEST_t* nodes);

// ---- Node utilities ---------------------------------------------------------------

// Moves the start of every pass whose first vertex has flags exactly 4 back
// by distance along its start tangent, unless the move gouges
// (PathOutputLinkGouges). 0; the gouge test's codes.
[[nodiscard]] int32_t TahExtendPassStartsBackward(PROJECTOR_t* projector, ARRAY_t* positions, double distance,
                                                  TRACENEST_t* nodes);
// *node = of first and the listed nodes, the one whose trace is nearest
// (XY) to the point (first wins ties; first alone without a list). 0; -2
// null first, point or output.
[[nodiscard]] int32_t TahNearestNodeToPoint(const POINT3_t* point, TRACENEST_t* first, TRACENEST_t* nodes,
                                            TRACENEST_t** node);
// The side-flag pieces (TahSplitTraceByFlags) of the node's trace and of
// every listed node's, appended to *list. 0; -2 neither node nor list, or
// null output; the split's codes.
[[nodiscard]] int32_t TahSplitNestTracesByFlags(const TRACENEST_t* node, const TRACENEST_t* nodes,
                                                TRACELISTNODE_t** list);
// Writes every trace of every group as region text. 0; -9 null groups or
// file; the writer's codes.
[[nodiscard]] int32_t TahWriteGroupsToRegionFile(const TRACEGROUP_t* groups, FILE* file);
