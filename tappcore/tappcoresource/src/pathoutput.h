// The path output: traces, trace lists, pass lists, region trees, trees of
// traces and streams of tool positions appended to a toolpath as moves,
// arcs, motion markers, feed changes and CUTCOM records, joined by links
// through a clearance height; and the probes with which links and leads ask
// the part what lies under a move. No state of its own: every writer asks
// the toolpath where the tool stands and only appends.
#pragma once

#include <cstdint>

#include "mathutil.h"

struct STOCK_t;
struct PROJECTOR_t;
struct ARRAY_t;

// Drops the projector's tool along the XY segment from start to end and
// gives the highest tip Z of the positions with a contact, the lowest double
// when there is none. The positions are those the projector appends to its
// output array (ProjAppendToolPos), which is emptied first. stock,
// positions and skimDistance are not read. 0; -2 for a null point,
// projector or out; the projector's codes.
[[nodiscard]] int32_t PathOutputMaxHeightAlong(const POINT3_t* start, const POINT3_t* end, const STOCK_t* stock,
                                               PROJECTOR_t* projector, const ARRAY_t* positions, double skimDistance,
                                               double* z);

// ---- Writing traces ----------------------------------------------------------

struct CLS_t;
struct CLSFEEDMEMO_t;
struct TRACELISTNODE_t;
struct RING_t;
using TRACE_t = RING_t;

// The lift between two points: nothing when they lie within 1e-6 (3D);
// otherwise RETRACT and (from.x, from.y, h), TRANSFER and (to.x, to.y, h),
// ENGAGE and the to point, h being the largest of height, from.z and to.z:
// a link never moves down into the part. The directions are not read. 0; -2
// null point or toolpath; the first failing append's code.
[[nodiscard]] int32_t PathOutputLinkViaClearance(const POINT3_t* from, const POINT3_t* fromDirection,
                                                 const POINT3_t* to, const POINT3_t* toDirection, double height,
                                                 CLS_t* toolpath);
// The same three moves without the distance test.
[[nodiscard]] int32_t PathOutputLinkViaClearanceAlways(const POINT3_t* from, const POINT3_t* fromDirection,
                                                       const POINT3_t* to, const POINT3_t* toDirection, double height,
                                                       CLS_t* toolpath);
// Appends the trace as moves: a position per line vertex, arcs through
// their three points, full circles as two halves; *end and *direction
// (each may be null) receive its last point and the unit direction of its
// last segment (the raw difference for a segment not longer than 1e-14).
// 0; -34 null trace; -2 null toolpath; the appends' codes.
[[nodiscard]] int32_t PathOutputTrace(const TRACE_t* trace, POINT3_t* end, POINT3_t* direction, CLS_t* toolpath);
// Appends every trace of the list in order: a clearance link at height
// clearanceZ (and a CUT marker) where the toolpath's last position lies more
// than 1e-6 (XY) from the trace's start, a CUT marker in front of the first
// move of an empty toolpath, then the marker of the node's motion code (tag;
// 0 writes CUT) and the trace. A null or empty list appends nothing. 0; -2
// null toolpath; the first failing step's code (what was appended stays).
[[nodiscard]] int32_t PathOutputTraceList(double clearanceZ, const TRACELISTNODE_t* list, CLS_t* toolpath);
// Appends the trace after reaching its start: a CUT marker when the
// toolpath has no position yet, else a clearance link at clearanceZ (and a
// CUT marker) when the last position lies more than 1e-6 (XY) from the
// start. No motion marker of its own. 0; -34 null trace (nothing
// appended); -2 null toolpath; the first failing step's code.
[[nodiscard]] int32_t PathOutputTraceLinked(double clearanceZ, const TRACE_t* trace, CLS_t* toolpath);

// ---- Pass lists, trees and tool-position streams ----------------------------

struct TRACEGROUP_t;
struct TRACENEST_t;
struct TOOLPOS_t;

// Node motion kinds with a meaning of their own for the pass-list writer.
inline constexpr int32_t PATHOUTPUT_KIND_LINK = 102;     // a link piece: its connecting move is marked 202
inline constexpr int32_t PATHOUTPUT_KIND_CUTLIFT = 133;  // a cut lift at its trace's feed factor
// Cutter-compensation codes of a list node (TRACELISTNODE_t::compensation).
enum PathOutputCompensation : int32_t {
  PATHOUTPUT_CUTCOM_LEFT_REVERSED = 203,   // LEFT; the group ends with the pass reversed and OFF
  PATHOUTPUT_CUTCOM_RIGHT_REVERSED = 204,  // RIGHT; as 203
  PATHOUTPUT_CUTCOM_LEFT = 205,
  PATHOUTPUT_CUTCOM_RIGHT = 206,
  PATHOUTPUT_CUTCOM_OFF = 207,
  PATHOUTPUT_CUTCOM_LEFT_PENDING = 208,   // LEFT; OFF after the next link piece (kind 102)
  PATHOUTPUT_CUTCOM_RIGHT_PENDING = 209,  // RIGHT; as 208
};

// Appends a list of pass groups: groupCode as a marker unless -1, a CUT
// marker unless the last RAPID or FEDRAT record is a FEDRAT of kind 1, then
// every node of every group: a clearance link (and CUT) across an XY gap
// above 1e-6, else the connecting move (marked 202 into a link piece or when
// it drops more than 0.002; a cut lift at its feed factor, or as a TRANSFER
// when "ZELBRIK_RAPID_CUTLIFT", read at every call, begins with "1"); the
// node's motion marker when it changes; its CUTCOM records; its vertices,
// with arcs and full circles from flagged vertices. Zero-length segments are
// removed from the caller's traces in place (a trace may be freed and its
// node cleared); nodes left without a trace are skipped and not counted.
// *count (may be null) grows by one per trace written. unused is not read.
// 0; -2 null toolpath; the first failing step's code (what was appended
// stays). Arcs refused as degenerate (-12, -3) are left out, their end
// position stays.
[[nodiscard]] int32_t PathOutputPassList(int32_t groupCode, int32_t unused, double clearanceZ, TRACEGROUP_t* groups,
                                         int32_t* count, CLS_t* toolpath);
// PathOutputPassList for a caller that writes many pass lists into a
// toolpath it only appends to meanwhile, the feed mode asked through the memo
// as PathOutputRegionTreeAppending does. 0; -2 null toolpath or memo; the
// first failure.
[[nodiscard]] int32_t PathOutputPassListAppending(int32_t groupCode, double clearanceZ, TRACEGROUP_t* groups,
                                                  int32_t* count, CLSFEEDMEMO_t* memo, CLS_t* toolpath);
// groupCode as a marker unless -1, then for every node of the sibling list
// its pass groups (PathOutputPassList) and, for each of its children (the
// islands), the regions inside them, depth first. The islands' own passes
// are not written. The three unused arguments are not read. 0; -2 null
// toolpath; the first failure.
[[nodiscard]] int32_t PathOutputRegionTree(int32_t groupCode, TRACENEST_t* nodes, double clearanceZ,
                                           const void* unusedA, const void* unusedB, const void* unusedC,
                                           CLS_t* toolpath);
// PathOutputRegionTree for a caller that writes many trees into a toolpath
// it only appends to meanwhile: the feed mode each pass list asks for is
// searched back only over what was appended since the memo (zeroed before
// the first call) was filled, so the writing stays linear in its length.
[[nodiscard]] int32_t PathOutputRegionTreeAppending(int32_t groupCode, TRACENEST_t* nodes, double clearanceZ,
                                                    CLSFEEDMEMO_t* memo, CLS_t* toolpath);
// A tree of traces (the V-carve passes), every node with ZLEVEL markers and
// linked traces: a node whose first child starts higher is written children
// first, else node first; a top node without a trace writes the traces of
// its pass groups. Nodes and group entries without a trace are skipped. 0;
// -2 null tree address or toolpath; the first failure.
[[nodiscard]] int32_t PathOutputTraceTree(const void* unusedA, double clearanceZ, const void* unusedB,
                                          TRACENEST_t** tree, CLS_t* toolpath);
// Every child children first, the traces of the node's pass groups, then
// ZLEVEL and the node's own trace.
[[nodiscard]] int32_t PathOutputTraceTreeChildrenFirst(const void* unusedA, double clearanceZ, const void* unusedB,
                                                       const void* unusedC, TRACENEST_t* node, CLS_t* toolpath);
// ZLEVEL, the node's own trace, the traces of its pass groups, then every
// child node first.
[[nodiscard]] int32_t PathOutputTraceTreeNodeFirst(const void* unusedA, double clearanceZ, const void* unusedB,
                                                   const void* unusedC, TRACENEST_t* node, CLS_t* toolpath);
// ZLEVEL and the node's own trace, linked.
[[nodiscard]] int32_t PathOutputTreeNodeTrace(const void* unusedA, const void* unusedB, double clearanceZ,
                                              const void* unusedC, const TRACENEST_t* node, CLS_t* toolpath);
// ZLEVEL and the traces of the node's pass groups, linked.
[[nodiscard]] int32_t PathOutputTreeNodeGroups(const TRACENEST_t* node, double clearanceZ, CLS_t* toolpath);

// Appends a ring of projected TOOLPOS_t. *state is 1 after a position
// without contact and 0 inside a stretch; the first found position after a
// gap is reached from *last by a clearance link (directly when straight
// above or below it) followed by CUT; inside a stretch a position that
// repeats the last tip (1e-14) adds nothing, and *direction receives the
// unit step. *last, *state and *direction carry over to the next call. A
// state other than 0 and 1 appends nothing. 0; -2 null argument; the
// appends' codes.
[[nodiscard]] int32_t PathOutputProjectedPoints(double clearanceZ, TOOLPOS_t* last, int32_t* state,
                                                POINT3_t* direction, const RING_t* positions, CLS_t* toolpath);
// Appends the found positions of an ARRAY_t of TOOLPOS_t under the motion
// code: each stretch of found positions starts with a clearance link when
// the toolpath's last position lies more than 0.1 x tolerance (XY) away
// (after which *currentCode is the toolpath's last marker code); the code is
// written when it differs from *currentCode. 0; -2 null argument; the
// appends' codes.
[[nodiscard]] int32_t PathOutputToolPosArray(double tolerance, int32_t code, double clearanceZ, int32_t* currentCode,
                                             const ARRAY_t* positions, CLS_t* toolpath);

// The work arrays of the drivers that link through a projector: TOOLPOS_t
// (500, growing by 500) and three of POINT3_t (20, 20). A failure leaves the
// arrays made so far and returns the code (-2 null address, -7).
[[nodiscard]] int32_t PathOutputWorkArraysCreate(ARRAY_t** toolPositions, ARRAY_t** leadPoints,
                                                 ARRAY_t** clearancePoints, ARRAY_t** liftPoints);
// Frees the four arrays and clears the pointers; nulls are skipped.
void PathOutputWorkArraysFree(ARRAY_t** toolPositions, ARRAY_t** leadPoints, ARRAY_t** clearancePoints,
                              ARRAY_t** liftPoints);

// ---- Probes of the part ------------------------------------------------------

// *gouges = 1 when the tool dropped along any segment of the trace (arcs
// turned into chords at 2 x the tolerance sum of the projector's context)
// reaches more than that tol2 above the segment, else 0. The positions are
// the projector's ARRAY_t output, emptied before every drop. 0; -2 null
// argument; the projector's codes (*gouges then 1).
[[nodiscard]] int32_t PathOutputTraceGouges(const TRACE_t* trace, PROJECTOR_t* projector, ARRAY_t* positions,
                                            int32_t* gouges);
// As PathOutputTraceGouges, ignoring every contact within 3 x tol2 (XY) of
// the trace's start (fromStart 1) or end (0), where a lead meets its pass.
[[nodiscard]] int32_t PathOutputTraceGougesAwayFromEnd(int32_t fromStart, const TRACE_t* trace, PROJECTOR_t* projector,
                                                       ARRAY_t* positions, int32_t* gouges);
// Keeps or reverses *direction so that it points to the side where the part
// is lower: the tool is dropped from the point 5m along and 5m against the
// direction (m the mean tolerance of the projector's context) and the
// higher last contact decides; at equal heights the side without contact
// at the probe's end, else the side the forward contact lies on. unused is
// not read. 0; -2 null argument; the projector's codes.
[[nodiscard]] int32_t PathOutputLowerSideDirection(const POINT3_t* point, const void* unused, PROJECTOR_t* projector,
                                                   ARRAY_t* positions, POINT3_t* direction);
// *gouges = 1 when the tool dropped along any straight piece of the
// polyline (an ARRAY_t of POINT3_t; pieces shorter than 1e-14 in XY passed
// over) reaches more than tol2 (2 x the tolerance sum of the projector's
// context) above the piece, else 0. With skipNearStart set, contacts within
// tol2 (XY) of the first point are ignored. A null or empty polyline leaves
// *gouges 1. 0; -2 null gouges, or a null projector, positions or context
// for a polyline to test; the projector's codes (*gouges then 1).
[[nodiscard]] int32_t PathOutputLinkGouges(int32_t skipNearStart, const ARRAY_t* polyline, PROJECTOR_t* projector,
                                           ARRAY_t* positions, int32_t* gouges);
