// Lathe half-profiles: bringing a profile into the turning quadrant, closing
// it to the axis, the regions of material between a stock outline and a part,
// and the small operations on profiles and passes in the turning plane.
//
// Half-profile conventions, shared by every turning operation:
// - A profile is a TRACE_t in the XY plane (z is carried along, never
//   interpreted). X is the axis of rotation (the spindle axis), Y the
//   distance from it; the part is the profile revolved about the X axis
//   through the origin.
// - The turning quadrant is x >= 0, y >= 0. The line y = 0 is the axis line,
//   x = 0 the face line. A point lies on one of them when that coordinate is
//   within 1e-14 of 0; snapping sets an x or y within 1e-9 of 0 to exactly 0
//   (never z). A piece belongs to the quadrant when its half-length point
//   (TraceGetEnds mode 2) has x and y above 1e-6.
// - Orientation is that of TraceGetOrientation (the trace taken as closed):
//   1 counter-clockwise, -1 clockwise, 0 degenerate.
// - Vertices and lines made here carry flag 0. TurnTraceRemovalRegions marks
//   the stock's vertices 2 and the part's 1, keeping the arc bit 0x10, so a
//   region tells which stretches come from which.
//
// Every operation returns 0 (or what its line says) or a negative code, and
// reports each failure through ErrorReport. The caller owns every trace and
// list it passes; results are new objects owned by the caller. Operations
// that replace a trace or list build the result in working copies and replace
// the caller's only on success (the snap and nudge of
// TurnTraceTrimToHalfPlane excepted).
#pragma once

#include <cstdint>

#include "box.h"
#include "frame.h"
#include "mopparams.h"
#include "trace.h"
#include "traceclosest.h"
#include "tracenest.h"
#include "tah.h"
#include "ttool.h"

// The direction of a turning operation (TURNPARAMS_t::directionType) and its
// plunge: outside along -Y, inside along +Y, face along -X.
enum TurnCutDirection : int32_t {
  TURNDIR_OUTSIDE = 0,
  TURNDIR_INSIDE = 1,
  TURNDIR_FACE = 2,
};

// Codes of the turning module beside the shared ones.
enum TurnTraceError : int32_t {
  TURN_ERR_LIMIT_SIDE = -42,       // a limit on the wrong side of the trace
  TURN_ERR_NO_RESULT = -52,        // stock and part do not cross; nothing survives
  TURN_ERR_BAD_STEP = -61,         // a step, count or range that makes no positions
  TURN_ERR_MANY_PASSES = -100,     // more than one pass where one is wanted
  TURN_ERR_NOT_ONE_PIECE = -1003,  // a profile that does not trim to exactly one piece
  TURN_ERR_OFF_PLANE = -1310,      // a curve off the turning plane
};

// A record of the turning passes that carries a value in its third field,
// and the node of a list of them (TurnTraceListMinValue).
struct TURNVALUE_t {
  int32_t id;
  int32_t kind;
  double value;
};
struct TURNVALUENODE_t : BSNODE_t {
  TURNVALUE_t* record;  // not owned
};

// ---- Preparation --------------------------------------------------------------

// Closes the profile to the axis: two closing lines chosen by its orientation
// (clockwise: origin -> first vertex and last vertex -> origin; counter-
// clockwise: last vertex -> origin and origin -> first vertex; degenerate:
// two points at the origin), the first added when addFirst is non-zero and
// the second when addSecond is, chained at 0.001 and cleared of zero-length
// segments. Exactly one trace must remain; it replaces *profile. -9 null;
// -1 not one chain (profile unchanged); -7.
[[nodiscard]] int32_t TurnTraceCloseToAxis(int32_t addFirst, int32_t addSecond, TRACE_t** profile);
// x and y within 1e-9 of 0 become exactly 0 in every vertex; null ignored.
void TurnTraceSnapToAxes(TRACE_t* trace);
// Replaces the list by the quadrant pieces of its traces (cut at the axis
// and face lines; pieces chained at 1e-6, then at 0.001 when more than one
// remains). An empty result leaves *list null. -9 null address or empty
// list; on any failure the list is unchanged.
[[nodiscard]] int32_t TurnTraceListTrimToQuadrant(TRACELISTNODE_t** list);
// *result = the quadrant piece of the profile extended to both lines: (0,
// S.y) before the start and (E.x, 0) after the end when the end lies right of
// the start, else (0, E.y) after the end and (S.x, 0) before the start; an
// end already on the line it would be extended to is not extended. -2 null or
// closed piece; -1 not exactly one piece; -7.
[[nodiscard]] int32_t TurnTraceExtendToAxes(const TRACE_t* profile, TRACE_t** result);
// As TurnTraceExtendToAxes, but a closed copy touching one of the lines is
// kept as it is, the longest quadrant piece is kept (the first of equals), a
// piece whose ends both lie on the lines is kept unextended, and a line
// parallel to an axis becomes the corner (0, maxY), (maxX, maxY), (maxX, 0).
// -2 null, closed piece or a box of no extent; -1 no piece; -7.
[[nodiscard]] int32_t TurnTraceNormalizeProfile(const TRACE_t* profile, TRACE_t** result);
// *regions = the closed counter-clockwise regions of the stock outline that
// lie outside the part (the part extended to the axes and closed through the
// origin): the material a turning operation removes. Stock stretches are
// flagged 2, part stretches 1. -9 null stock or part; -2 null regions; -52
// stock and part do not cross; the codes of the trace services.
[[nodiscard]] int32_t TurnTraceRemovalRegions(const TRACE_t* stock, const TRACE_t* part, TRACELISTNODE_t** regions);
// Grows the closed *region by the quadrant pieces of the list that lie
// outside it: each piece is spliced into the region between the region
// points its ends connect to (along -Y from the face line, along -X from the
// axis line, else the closest point). A piece whose ray meets nothing, or
// whose cut does not give three pieces, is skipped. 0 also when there is
// nothing to do; -7; on failure the region is unchanged.
[[nodiscard]] int32_t TurnTraceRegionAddOutside(TRACELISTNODE_t* list, TRACE_t** region);
// Splits the list at its crossings with the closed boundary and removes the
// pieces whose half-length point lies inside or on it. 0 (nothing done) for
// null arguments; on failure the list is unchanged.
[[nodiscard]] int32_t TurnTraceListRemoveInside(const TRACE_t* boundary, TRACELISTNODE_t** list);
// Appends a node holding a copy of the trace. -9 null trace; 0 (nothing
// done) for a null list address; -7.
[[nodiscard]] int32_t TurnTraceListAppendCopy(const TRACE_t* trace, TRACELISTNODE_t** list);

// ---- Utilities ------------------------------------------------------------------

// Cuts the profile to the turning quadrant and replaces it by the single
// piece inside. Snaps the profile first and moves it by -1e-6 along each axis
// whose box minimum lies in (1e-14, 1e-6): both stay on the caller's profile
// even when the trim fails. -9 null; -19 a profile without vertices; -1003
// no piece or several; -7.
[[nodiscard]] int32_t TurnTraceTrimToHalfPlane(TRACE_t** profile);
// For a trace of more than three vertices (the closing vertex of a closed
// trace not counted) removes every vertex inside a run
// along x = a or y = b and at the corner between two such runs; an open
// trace's first (last) vertex goes when it shares x = a or y = b with its
// neighbour. A closed trace stays closed. A trace left without vertices is
// freed and *trace null. -2 null address.
[[nodiscard]] int32_t TurnTraceDropAxisVertices(double a, double b, TRACE_t** trace);
// Keeps the first piece of the trace on the near side of a limit line: type 0
// below y = limit, 1 above it, 2 left of x = limit. -42 (trace unchanged)
// when the limit lies on the wrong side of the trace's box or no piece lies
// on the kept side; -2 null or another type.
[[nodiscard]] int32_t TurnTraceTrimAtLimit(int32_t type, double limit, TRACE_t** trace);
// *out = a copy of the open trace with an approach before its start and a
// departure after its end at the clearance level 2d beyond the ends and the
// box: type 0 at y = max(S.y, E.y, box max y) + 2d, type 1 at y = min(S.y,
// E.y, box max y, 0) - 2d, type 2 at x = max(S.x, E.x, box max x) + 2d;
// another type gives the plain copy. -2 null or closed trace, null or empty
// box, null out; -7.
[[nodiscard]] int32_t TurnTraceExtendToClearance(int32_t type, double d, const TRACE_t* trace, const BOX_t* box,
                                                 TRACE_t** out);
// As TurnTraceExtendToClearance, but the copy runs on from its end to the end
// clearance vertex, the start clearance vertex and back to its start, which
// closes it (another type: closed by appending the start).
[[nodiscard]] int32_t TurnTraceCloseAtClearance(int32_t type, double d, const TRACE_t* trace, const BOX_t* box,
                                                TRACE_t** out);
// *out = the pieces of the trace outside the closed trace, chained at the
// chord tolerance; a trace that does not cross it is copied whole. *out is
// set (what it held is not freed). Null arguments: 0 and *out null.
[[nodiscard]] int32_t TurnTraceKeepOutside(const TRACE_t* closed, const TRACE_t* trace, TRACELISTNODE_t** out);
// Replaces the list by its traces cut where they cross the +X and +Y rays
// from the origin. -9 null address or empty list; on failure unchanged.
[[nodiscard]] int32_t TurnTraceListSplitAtAxes(TRACELISTNODE_t** list);
// Moves every trace of the list by d times the plunge of the direction type
// (another type moves nothing). 0; -9 null params.
[[nodiscard]] int32_t TurnTraceListShiftAlongPlunge(const TURNPARAMS_t* params, double d, TRACELISTNODE_t* list);
// *out = (point.z - c, point.x, point.y), with c the signed distance from
// origin to the frame's origin along the frame's third axis (0 when the two
// points coincide within 1e-14). frameOut (may be null) receives the lathe
// frame: origin (0, 0, c), axes (0, 0, 1), (1, 0, 0), (0, 1, 0). -2 null
// argument; the frame builder's codes.
[[nodiscard]] int32_t TurnTracePointToLathe(const FRAME_t* frame, const POINT3_t* origin, const POINT3_t* point,
                                            POINT3_t* out, FRAME_t* frameOut);
// Appends to *out a copy of every trace of the list brought from world into
// the lathe frame. Each trace must be planar within 1e-6 (collinear or
// degenerate traces count as planar), else -4; one whose plane normal is not
// along Y must start at y = 0, else -1310. The lathe frame has its origin at
// (0, 0, 0), or at (0, 0, c) of TurnTracePointToLathe when some trace lies in
// a plane normal to Y; frameOut (may be null) receives it. -2 null frame,
// origin or out; -9 null list; on failure *out is unchanged.
[[nodiscard]] int32_t TurnTraceListToLathe(const FRAME_t* frame, const POINT3_t* origin, const TRACELISTNODE_t* list,
                                           TRACELISTNODE_t** out, FRAME_t* frameOut);
// *out = a copy of the trace when the taper step is not below the taper
// length, else the taper S, S + (L - l) u, S + (L - l) u + l w (u the unit
// direction from start to end, w the unit of (l, +-depth, 0) by direction
// type 0 or 1, its first component negated for side sign -1). -1 face
// direction; -2 null argument or another direction; -3 a trace whose ends
// coincide; -7.
[[nodiscard]] int32_t TurnTraceEndTaper(const TURNPARAMS_t* params, const TRACE_t* trace, TRACE_t** out);
// *height = the largest y (at least 0) at which a vertical probe at x0,
// x0 + w/4 or x0 + w/2 crosses the profile, w the insert's width. -2 null
// argument; -7.
[[nodiscard]] int32_t TurnTraceMaxHeightUnderInsert(const TURNTOOL_t* tool, const TRACE_t* profile, double x0,
                                                    double* height);
// 1 when the start of b lies within d of the end of a (XY), the line between
// them crosses nothing of the closed trace and b's start lies outside it;
// 0 otherwise, for null traces and whenever a query fails (the caller then
// links through the clearance).
int32_t TurnTraceCanLinkDirect(const TRACE_t* closed, double d, const TRACE_t* a, const TRACE_t* b);
// Raises the last vertex of the trace of the node and of every node below it
// to at least y; the node itself is skipped when skipTop is non-zero, and a
// node without a trace ends the descent there. 0.
int32_t TurnTraceNestRaiseEnds(int32_t skipTop, double y, TRACENEST_t* node);
// *out (may be null) = the smallest non-zero value of the list's records,
// DBL_MAX when there is none. -9 null list address.
[[nodiscard]] int32_t TurnTraceListMinValue(TURNVALUENODE_t* const* list, double* out);

// ---- Regions ----------------------------------------------------------------------

// *result = a one-node list holding the counter-clockwise region between the
// open part profile and the closed stock outline, the part closed to the
// stock's box by two connecting lines of the direction type (type 0: to the
// top and, lineMode 0, the right side of the box or, lineMode 1, its top;
// type 1: down to the stock's smallest radius; type 2: to the right side and,
// lineMode 0, the top or, lineMode 1, the right side). Part stretches are
// flagged 1, stock stretches 2. Null part or stock: 0 and *result untouched.
// -2 null params or result; -9 a direction type outside 0..2 or a lineMode
// other than 0 or 1; -1 not exactly one region; -7.
[[nodiscard]] int32_t TurnTraceRegionBetween(int32_t lineMode, const TURNPARAMS_t* params, const TRACE_t* part,
                                             const TRACE_t* stock, TRACELISTNODE_t** result);
// *result = the largest closed region of the traces of the list (joined,
// made counter-clockwise and closed down to the axis line), cut by the stock
// limit line unless the stock mode is 1 (the larger part stays). Null list:
// 0 and *result untouched. -2 null params or result; -33 TOL_POINT below
// 1e-6; -9 a direction type outside 0..2 with a limit line; -1 no region.
[[nodiscard]] int32_t TurnTraceStockRegion(const TURNPARAMS_t* params, const TRACELISTNODE_t* list, TRACE_t** result);
// Replaces *list by the counter-clockwise loops common to the region and the
// regions of the list (loops of area t7^2 or less dropped; may be empty).
// The list it held is not freed: it stays the caller's. Null region or
// empty list: 0, unchanged. -9 null address.
[[nodiscard]] int32_t TurnTraceRegionIntersectList(const TRACE_t* region, TRACELISTNODE_t** list);
// *enters = 1 when a piece of the trace, cut where it crosses the profile,
// lies inside the profile closed through the origin; otherwise the location
// of the last piece (0 outside, -1 on it). A trace crossing nothing gives 0,
// even one lying wholly inside. -9 null argument; -1 the closed profile is
// not one loop.
[[nodiscard]] int32_t TurnTraceEntersProfile(const TRACE_t* profile, const TRACE_t* trace, int32_t* enters);

// ---- Clearance and insert shifts --------------------------------------------------

struct STOCK_t;

// *clearance = the X the tool retracts to: mode 0 and 3 the box's maxX
// (widened by the stock's box) plus the larger offset, 1 the profile's maxX
// plus the part offset, 2 the stock list's maxX (the profile's when there is
// none) plus the stock offset. Values below 1e-14 are written as 0. Null
// profile list: 0, nothing written. -2 null clearance parameters or out;
// -60 another mode (nothing written).
[[nodiscard]] int32_t TurnTraceClearance(const CLEARANCEPARAMS_t* clearance, const STOCK_t* stock,
                                         const TRACELISTNODE_t* profiles, const TRACELISTNODE_t* stockProfiles,
                                         double* out);
// *out = the clearance across the feed with the parameter set of the
// direction type: a radius above the part (type 0), below it (type 1), an X
// beyond it (type 2); mode 3 the absolute value. Null profile list: 0,
// nothing written. -2 null argument; -60 another mode; -9 a direction type
// outside 0..2 or, inside, a list without a trace or no stock region.
[[nodiscard]] int32_t TurnTraceClearanceByDirection(const TURNPARAMS_t* params, const CLEARANCEPARAMS_t* outside,
                                                    const CLEARANCEPARAMS_t* inside, const CLEARANCEPARAMS_t* face,
                                                    const STOCK_t* stock, const TRACELISTNODE_t* profiles,
                                                    const TRACELISTNODE_t* stockProfiles, double* out);
// Moves the trace by the side shift an angled insert needs at depth: across
// by f - depth (down for inside turning), along by +-tan(angle / 2) (f -
// depth) for side modes 1 and 2, and for outside side mode 3 by tan(angle /
// 2) (otherDepth - depth) when flag bit 1 starts a stretch. Null trace: 0.
// -2 null params; -1 (not reported, trace unchanged) a type other than 0, 1.
[[nodiscard]] int32_t TurnTraceInsertAngleShift(int32_t firstFlag, int32_t secondFlag, double depth, double otherDepth,
                                                const TURNPARAMS_t* params, TRACE_t* trace);
// Rotates the trace by the taper angle about the axis through its start
// normal to its chord in the XZ sense, then moves it across by tan(angle)
// times the taper length (down outside, up inside). Null trace: 0. -2 null
// params; -1 (not reported) a type other than 0 or 1; -3 start and end
// coincide. On failure the trace is unchanged.
[[nodiscard]] int32_t TurnTraceTaperRotate(const TURNPARAMS_t* params, TRACE_t* trace);

// ---- Offsets ----------------------------------------------------------------------

// The direct offset step of TurnTraceOffset (test seam: see
// TurnTraceSetDirectOffset).
using TurnTraceDirectOffsetFn = int32_t (*)(int32_t openLoop, int32_t noOpenOffset, double distance,
                                            double tolerance, const TRACE_t* source, TRACELISTNODE_t** result);

// *result = the closed offset loops of the source at distance to its left:
// the raw segment offsets (openLoop 0; openLoop 1 corners merged, or none
// with noOpenOffset), split at their crossings, joined and closed; loops that
// cross the source or whose area is max(tolerance^2, 10 TOL_POINT) or less
// are dropped. May be empty. -2 null result; -33 TOL_POINT below 1e-6.
[[nodiscard]] int32_t TurnTraceOffsetDirect(int32_t openLoop, int32_t noOpenOffset, double distance,
                                            double tolerance, const TRACE_t* source, TRACELISTNODE_t** result);
// *result = the offset of the source on the side (1 left, 0 right) at
// distance: up to four direct attempts on copies simplified more each time
// (3^k times the working tolerance), then the Voronoi offset; an open source
// goes to TurnTraceOffsetOpen. maxSimplify (may be null) simplifies the first
// copy. May be empty. -2 null result; -33.
[[nodiscard]] int32_t TurnTraceOffset(int32_t side, int32_t noOpenOffset, double distance, double tolerance,
                                      const double* maxSimplify, const TRACE_t* source, TRACELISTNODE_t** result);
// As TurnTraceOffset for an open source: the offset of its there-and-back
// loop, cut where the caps and the return half were, chained at TOL_CHORD.
// -2 closed source or null result; -33 TOL_POINT or TOL_CHORD below 1e-6.
[[nodiscard]] int32_t TurnTraceOffsetOpen(int32_t side, int32_t noOpenOffset, double distance, double tolerance,
                                          const double* maxSimplify, const TRACE_t* source,
                                          TRACELISTNODE_t** result);
// *side = the offset side of a half-profile: a closed trace 0 when counter-
// clockwise, else 1; an open one 1 when its highest segment (straight drops
// ignored) runs toward +X, else 0. -9 null; -33 TOL_CHORD below 1e-6.
[[nodiscard]] int32_t TurnTraceOffsetSide(const TRACE_t* trace, int32_t* side);
// Closes an open half-profile through the origin (an end on the axis line
// is raised by 2e-6, one on the face line moved by 2e-6, so the closing run
// does not lie on the profile) and restarts it nearest the origin; the loop
// runs like the profile. -9 null; -2 ends not on the lines (unchanged).
[[nodiscard]] int32_t TurnTraceCloseForOffset(TRACE_t* trace);
// *result = the largest loop of the profile (closed through the origin when
// open) offset by nose radius + allowance - tolerance (by the tolerance
// unless both allowances give a positive distance). -2 null argument; -1 no
// loop.
[[nodiscard]] int32_t TurnTraceOffsetForNose(const TRACE_t* profile, int32_t side, double tolerance,
                                             const TURNTOOL_t* tool, double allowance, double secondAllowance,
                                             TRACE_t** result);
// *result = a one-node list: the profile offset by distance - reduction,
// extended to the axes and closed, or a copy when that is not positive; NaN
// gives nothing. -2 null argument; -1 no offset.
[[nodiscard]] int32_t TurnTraceOffsetAndClose(double tolerance, const TRACE_t* profile, double distance,
                                              double reduction, TRACELISTNODE_t** result);
// For every node of the nest list: its trace offset by distance + extra (a
// copy when distance is 1e-6 or less) stored as the node's sub-tree and, as
// copies, its passes (what they held is freed). -2 null list; -1 an offset
// gave nothing (no node changed).
[[nodiscard]] int32_t TurnTraceNestOffset(int32_t side, int32_t noOpenOffset, double tolerance, double distance,
                                          double extra, TRACENEST_t* list);
// Appends to *result the offset by distance of every node's trace (a copy
// when the tool's nose radius is 1e-6 or less). -2 null argument; -1 an
// offset gave nothing (nothing appended).
[[nodiscard]] int32_t TurnTraceListOffsetForNose(int32_t side, int32_t noOpenOffset, double tolerance, double distance,
                                                 const TURNTOOL_t* tool, TRACENEST_t* list,
                                                 TRACELISTNODE_t** result);
// Appends to *result, for every trace of the list, the line along the axis
// from (*x, radius) over length in the direction (-1, 1), offset by distance
// + extra (the line itself when that is 1e-6 or less); radius is
// radiusForOne for radiusChoice 1, radiusForZero for 0. The side switches
// from the first trace on which the line runs against the trace. -2 null
// argument, a radius choice other than 0, 1 or a direction other than -1, 1;
// -1 an offset gave nothing (nothing appended).
[[nodiscard]] int32_t TurnTraceListAxialLines(int32_t radiusChoice, int32_t side, int32_t direction, double tolerance,
                                              double distance, double extra, double length, const double* x,
                                              double radiusForOne, double radiusForZero, const TRACELISTNODE_t* list,
                                              TRACELISTNODE_t** result);
// Replaces the direct step of TurnTraceOffset (null restores it) and returns
// the previous one; for tests that make the direct attempts fail.
TurnTraceDirectOffsetFn TurnTraceSetDirectOffset(TurnTraceDirectOffsetFn direct);

// ---- Positions and limits ---------------------------------------------------------

// position (x, y, z in: the point) = the closest position of the trace in
// XY; *distance = its XY distance, *along = the length along the trace up to
// it. -2 null argument.
[[nodiscard]] int32_t TurnTraceProjectPoint(const TRACE_t* trace, TRACEPOS_t* position, double* distance,
                                            double* along);

// *position = the position of the trace at (x, y) when that point lies on
// it; else the first crossing of the lines from it along the axis (alongX:
// toward the face line and past the trace's end; else toward the axis line
// and past its top) taken by preferNearStart (the crossing nearer the
// trace's start, else the farther). Unchanged when nothing is hit. -9 null
// trace; -2 null position.
[[nodiscard]] int32_t TurnTraceFindAlongAxis(double x, double y, int32_t alongX, int32_t preferNearStart,
                                             TRACE_t** trace, TRACEPOS_t* position);
// Replaces *trace by its stretch between the positions found from (x0, y0)
// (nearer the start) and (x1, y1). -9 null; -1 a position off the trace
// (farther than 1e-9) or no stretch (unchanged).
[[nodiscard]] int32_t TurnTraceTrimBetweenPoints(int32_t alongX, double x0, double y0, double x1, double y1,
                                                 TRACE_t** trace);
// *result = the pieces of the trace between the lines through a and b across
// the feed of the direction type (another type: all pieces), chained. -2
// null argument.
[[nodiscard]] int32_t TurnTraceCutBetween(int32_t directionType, const POINT3_t* a, const POINT3_t* b,
                                          const TRACE_t* trace, TRACELISTNODE_t** result);
// *result = the limit line of the operation (beyond the stock limit and the
// profile by the nose radius) cut to the span of the profile's ends. -2 null
// params, tool or result; -52 no profile (or required 0) or no piece; -100
// more than one piece.
[[nodiscard]] int32_t TurnTraceLimitSpanLine(const TURNPARAMS_t* params, const TURNTOOL_t* tool, const TRACE_t* profile,
                                             int32_t required, TRACE_t** result);
// *result = the two halves of the profile split below the middle of its
// span, each run on by overlap past the split point. Null or empty profile:
// 0, nothing. -2 null result or a type outside 0..2; -1 no split point.
[[nodiscard]] int32_t TurnTraceSplitAtMiddle(int32_t directionType, double overlap, const TRACE_t* profile,
                                             TRACELISTNODE_t** result);
// Replaces *holder by its one piece inside the box. Unchanged (0) when its
// box does not overlap the box, or it crosses nothing and its half-length
// point lies in the box. -9 null; -1003 not one piece inside (unchanged).
[[nodiscard]] int32_t TurnTraceClipToBox(const BOX_t* box, TRACE_t** holder);
// Replaces *profile by its copy clipped to the clipper's box and closed over
// the axis and face lines through the origin, restarted there, running as the
// profile did. -9 null clipper; -52 null profile; the clip's codes
// (unchanged).
[[nodiscard]] int32_t TurnTraceClipAndClose(const TRACE_t* clipper, TRACE_t** profile);

// ---- Offset trees -----------------------------------------------------------------

// Builds below the node, down to maxDepth levels counted from depth, the
// offsets at distance of its trace and of each offset in turn as children
// (a copy for distance 1e-6 or less); the side follows the trace's ends by
// direction type. pointer and unread are handed on unread. -2 null node; -1
// an offset crosses a trace in the sub-trees of the avoid list (nothing
// attached at that level); children built before a failure stay.
[[nodiscard]] int32_t TurnTraceOffsetTree(int32_t directionType, double tolerance, void* pointer, void* unread,
                                          double distance, int32_t depth, int32_t maxDepth, const TRACENEST_t* avoid,
                                          TRACENEST_t* node);
[[nodiscard]] int32_t TurnTraceOffsetTreeLevel(int32_t directionType, double tolerance, void* pointer, double distance,
                                               int32_t depth, int32_t maxDepth, const TRACENEST_t* avoid,
                                               TRACENEST_t* node);

// ---- Grooving plunges ----------------------------------------------------------

// Casts the ray from origin along direction (a unit vector) over the trace's
// reach (the larger distance to its box corners plus 1); the crossing
// nearest the origin goes to *hit with *found 1, else *found 0 and *hit
// untouched. Null trace: found 0. 0; -2 null origin, direction, hit or found.
[[nodiscard]] int32_t TurnTraceRayHit(const POINT3_t* origin, const POINT3_t* direction, const TRACE_t* trace,
                                      POINT3_t* hit, int32_t* found);
// The plunge positions of a grooving insert across the part's range (by
// direction type: x from above or below, or y from beyond the face), stepped
// by the groove step mode (0 percent of the insert width, 1 distance, 2
// count) and ordered by the order flag (fixed from one end, else two sweeps
// from the middle). *partHits and *stockHits = one trace per sweep, one
// vertex per plunge: the nearest hit with flags 0, or flags -1 at the
// previous hit (the origin before the first) on a miss. -52 null trace; -2
// null params, tool or outputs, a type or mode outside 0..2; -61 a count
// below 1, a step below 1e-6 or not finite, a part narrower than the
// margins, too many plunges. Outputs untouched on failure.
[[nodiscard]] int32_t TurnTraceGroovePlunges(const TURNPARAMS_t* params, const TURNTOOL_t* tool, const TRACE_t* part,
                                             const TRACE_t* stock, TRACELISTNODE_t** partHits,
                                             TRACELISTNODE_t** stockHits);

// ---- Groove finishing pass -------------------------------------------------------

// The group of a groove boundary segment by its right-hand normal N against
// the plunge D and the feed V of the direction type, decided in this order.
enum TurnProfileGroup : int32_t {
  TURNGROUP_OPENING = 1,     // N along D: where the insert enters
  TURNGROUP_FLOOR = 2,       // N against D
  TURNGROUP_LEAD_WALL = 3,   // N toward +V
  TURNGROUP_TRAIL_WALL = 4,  // every other segment
};

// The finishing pass of a grooving insert round the region's boundary (made
// clockwise in place): walls and floor offset by the nose radius plus the
// allowance, walls moved by the insert's side distances of its reference
// code, closed through the opening and cut between start and end. On
// success the region's pass list is that one pass (what it held is freed)
// and its sub-tree gains a node with a copy. -9 null region, boundary or
// tool; -2 a type or reference code outside 0..2, null start or end; -52 no
// opening or nothing left; -100 more than one pass; callee codes. The
// region's passes and sub-tree stay as they were on failure.
[[nodiscard]] int32_t TurnTraceGroovePass(int32_t type, double tolerance, double allowance, const POINT3_t* start,
                                          const POINT3_t* end, const TURNTOOL_t* tool, TRACENEST_t* region);
// Walks the profile and appends its pieces, one group each, to the four lists
// (chained end to end at 1e-6). -9 null profile; -2 null list pointer or a
// type outside 0..2; -33 chord tolerance below 1e-6.
[[nodiscard]] int32_t TurnTraceSplitByNormal(int32_t type, const TRACE_t* profile, TRACELISTNODE_t** leadWalls,
                                             TRACELISTNODE_t** trailWalls, TRACELISTNODE_t** floors,
                                             TRACELISTNODE_t** openings);
// Lengthens the open trace by distance + 1e-6 along the unit direction: at
// its end when it runs that way at half length, else before its start. 0
// (also for a null trace); -2 null direction.
[[nodiscard]] int32_t TurnTraceExtendAlong(const POINT3_t* direction, double distance, TRACE_t* trace);
// *out = the pieces of the closed loop between the cut lines through start
// and end along the feed (or the loop's closest points where a line misses
// it), those beyond both points against the plunge dropped, chained. -2 null
// loop, start, end or out, a type outside 0..2; callee codes.
[[nodiscard]] int32_t TurnTraceCutPassBetween(int32_t type, const POINT3_t* start, const POINT3_t* end,
                                              const TRACE_t* loop, TRACELISTNODE_t** out);

// ---- Reachable envelopes ---------------------------------------------------------
// Each entry replaces *profile by its envelope (the orientation it had,
// simplified at 1e-6) only on success: corners the insert cannot reach are
// cut by a line toward the axis, the face line or the profile's top and the
// largest closed loop is kept, level by level from that corner on. 0 also
// for a null *profile; -9 null profile pointer; -33 chord tolerance below
// 1e-6; -1 no closed loop after a cut, a cut needed on an open profile, a
// recursion deeper than the polyline has vertices; callee codes.

// By the insert's angle and orientation code (0 back, 1 down); nothing when
// the angle is 0 or the code is another. -2 null tool or profile pointer.
[[nodiscard]] int32_t TurnTraceInsertAngleEnvelope(const TURNTOOL_t* tool, TRACE_t** profile);
// mode 0 the back cuts, 1 the down cuts at angle a from the start index;
// -1 another mode.
[[nodiscard]] int32_t TurnTraceApplyInsertAngle(int32_t mode, int32_t start, double angle, TRACE_t** profile);
// Valleys then peaks in y cut across to the face line.
[[nodiscard]] int32_t TurnTraceYExtremesEnvelope(TRACE_t** profile);
// x maxima turning right, then x minima turning left, cut down to the axis.
[[nodiscard]] int32_t TurnTraceXExtremesEnvelope(TRACE_t** profile);
// x maxima turning left cut up to the top of the profile's box, which is
// written into *box (also on failure). -2 null box.
[[nodiscard]] int32_t TurnTraceTopEnvelope(BOX_t* box, TRACE_t** profile);
// TurnTraceYExtremesEnvelope (kept when it succeeds), then the x maxima cut
// up to the caller's box top. -2 null box.
[[nodiscard]] int32_t TurnTraceBoxTopEnvelope(const BOX_t* box, TRACE_t** profile);

// The recursive members: *out = the envelope of the profile from corners
// above the start index on (the profile is not changed). The angle members
// skip a corner within the chord tolerance of the previous corner when
// hasPrevious is set. -9 null profile; -2 null out (or box).
[[nodiscard]] int32_t TurnTraceCutAtAngleDown(double angle, int32_t start, const POINT3_t* previous,
                                              int32_t hasPrevious, const TRACE_t* profile, TRACE_t** out);
[[nodiscard]] int32_t TurnTraceCutAtAngleBack(double angle, int32_t start, const POINT3_t* previous,
                                              int32_t hasPrevious, const TRACE_t* profile, TRACE_t** out);
// mode 0 valleys turning right (clockwise), 1 peaks turning left.
[[nodiscard]] int32_t TurnTraceCutAtYExtremes(int32_t mode, int32_t start, const TRACE_t* profile, TRACE_t** out);
// Writes the box of each level's profile into *box.
[[nodiscard]] int32_t TurnTraceCutAtXPeaksUp(BOX_t* box, int32_t start, const TRACE_t* profile, TRACE_t** out);
[[nodiscard]] int32_t TurnTraceCutAtXPeaksUpBox(const BOX_t* box, int32_t start, const TRACE_t* profile,
                                                TRACE_t** out);
// mode 0 x maxima turning right (clockwise), 1 x minima turning left.
[[nodiscard]] int32_t TurnTraceCutAtXExtremesDown(int32_t mode, int32_t start, const TRACE_t* profile,
                                                  TRACE_t** out);

// ---- Pass patterns ----------------------------------------------------------

// Node tags of the pass patterns and the compensation codes they set.
inline constexpr int32_t TURN_TAG_PASS = 101;
inline constexpr int32_t TURN_TAG_PLUNGE = 305;
inline constexpr int32_t TURN_TAG_RETURN = 306;
inline constexpr int32_t TURN_COMP_LEFT = 203;
inline constexpr int32_t TURN_COMP_RIGHT = 204;
// Motion code (RING_t::attribute) of a cutting pass.
inline constexpr int32_t TURN_MOTION_CUT = 202;

// Plunge lines of a grooving insert into the node's regions: the step from
// the groove step mode (2: the box extent across the plunges / groove count,
// 0: percent of the insert width, else the distance), the line angle (90,
// 270 or 0 degrees by type, written into params) and the line builder of the
// region trees. Null node: 0. -2 null params or tool, a type outside 0..2;
// -61 a count below 1 or a step at or below 1e-14 or not finite.
[[nodiscard]] int32_t TurnTraceGrooveLines(TURNPARAMS_t* params, const TURNTOOL_t* tool, int32_t flag,
                                           TRACENEST_t* node);
// Straight roughing lines along the axis (types 0, 1) or across it (2), run
// by the order flag, spaced by the pass distance (pass step mode 1) or the
// region height / pass count. Null node: 0. -2 null params or a type outside
// 0..2; -61 a count below 1 or a step at or below 1e-14 or not finite.
[[nodiscard]] int32_t TurnTraceRoughLines(const TURNPARAMS_t* params, TRACENEST_t* node);
// Facing-style passes of the node's regions, the direction chosen by the
// link flag, the order flag and the run of the first part stretch of the
// boundary (which is reversed in place for r = 1). Null node: 0. Codes as
// TurnTraceRoughLines.
[[nodiscard]] int32_t TurnTraceFacingPasses(double tolerance, const TURNPARAMS_t* params, TRACENEST_t* node);
// *out = the limit of a roughing region: a copy of the trace (limit mode 1)
// or the line across the profile's box at the limit distance inside its top
// (type 0), bottom (1) or right side (2); null when no line is made. Null
// trace or profile: 0 with *out untouched. -2 null params or out; -7.
[[nodiscard]] int32_t TurnTraceLimitLine(const TURNPARAMS_t* params, const TRACE_t* trace, const TRACE_t* profile,
                                         TRACE_t** out);
// *levels = the plunge levels between the boundary lists listA and listB
// (traces and vertices paired in order): levels from the top of their joint
// box down (type 0), the bottom up (1) or the right side left (2) by the
// first plunge step then the plunge step, clamped to the end; each level's
// nest node holds one group of plunge lines (tag 305) and their returns
// (306). Null listA or listB: 0 and no level. -2 null params or levels, a
// type outside 0..2; -61 a step at or below 1e-14, not finite or giving too
// many levels; -7 (nothing returned).
[[nodiscard]] int32_t TurnTracePlungeLevels(const TURNPARAMS_t* params, const TRACELISTNODE_t* listA,
                                            const TRACELISTNODE_t* listB, ZLEVEL_t** levels);
// Moves the boundary of every node below and of the node itself (children
// first) into a new list node tagged 101 at the end of the last group of
// *groups. -2 null groups; -7 (the trace stays with its node).
[[nodiscard]] int32_t TurnTraceNestToGroups(TRACENEST_t* node, TRACEGROUP_t** groups);
// The region's group list becomes the groups of its sub-tree's top-level
// nodes, in order (TurnTraceNestToGroups on each; what the region held is
// freed). Null region: 0. -7.
[[nodiscard]] int32_t TurnTraceCollectPasses(TRACENEST_t* region);
// Joins passes of one motion code that link directly outside the closed
// trace within d (TurnTraceCanLinkDirect): within each group in order, then
// each group's last pass onto the previous group's remembered pass; empty
// groups are freed. -9 null list pointer.
[[nodiscard]] int32_t TurnTraceJoinPasses(const TRACE_t* closed, double d, TRACEGROUP_t** groups);
// Per group of the region, the pass before the first cutting pass (code 202)
// gets compensation 204 when the part's closest point lies to the left of
// that cut at its middle (the tool on its right), 203 when to its right.
// Null part or region: 0.
[[nodiscard]] int32_t TurnTraceSetCompensation(const TRACE_t* part, TRACENEST_t* region);


// ---- Insert-angle trimming ----------------------------------------------------------

// Motion code of the cut lines the trimming puts in.
inline constexpr int32_t TURN_MOTION_ANGLE_CUT = 401;

// Replaces, over and over, the first stretch of the pass that runs in -X into
// a corner the insert's end angle (TURNTOOL_t::frontAngle) cannot follow by a
// line at that angle less 5 degrees: up to the top of the pass at a clockwise
// turn, down to the axis at a counter-clockwise one. mode 1 works on the pass
// reversed (turned back at the end); a counter-clockwise part is made
// clockwise while it runs and turned back on every path. -9 null part, tool,
// pass pointer or pass; -33 chord tolerance below 1e-6; -1 a cut that does
// not join to one trace or will not end; callee codes. *pass is replaced only
// on success.
[[nodiscard]] int32_t TurnTraceBackAngleTrim(TRACE_t* part, const TURNTOOL_t* tool, int32_t mode, TRACE_t** pass);
// The same for stretches running in -Y (facing) against the insert angle
// (TURNTOOL_t::insertAngle); mode -1 works on the pass reversed; the part is
// read through a counter-clockwise copy; the trimmed pass gets motion code 0.
[[nodiscard]] int32_t TurnTraceFaceAngleTrim(const TRACE_t* part, const TURNTOOL_t* tool, int32_t mode,
                                             TRACE_t** pass);
