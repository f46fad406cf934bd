// Slot machining: the slot outlines of a region list, each slot's centre
// line (the longest chain of its medial axis) and half width (its largest
// inscribed circle), which ends of the centre line run out into the open, and
// the passes of one level: a single pass along the centre line when the tool
// fills the slot, else full circles along it with an entry, an optional
// final contour and a lead-out arc.
#pragma once

#include <cstdint>

#include "trace.h"
#include "tracenest.h"

struct ARRAY_t;
struct MACHCTX_t;
struct MILLTOOL_t;
struct PROJECTOR_t;

// A tool wider than the slot.
inline constexpr int32_t TASLOT_TOOL_TOO_WIDE = -1300;
// No centre line found in an outline.
inline constexpr int32_t TASLOT_NO_CENTRE_LINE = -1301;
// No slot left in a region list.
inline constexpr int32_t TASLOT_NO_SLOT = -52;

// ---- Centre lines ------------------------------------------------------------

// Replaces the list by the slot outlines of its closed traces (a region with
// one island carries it as a kind-1 attachment; with more, the islands
// follow as entries of their own); outlines without a centre line are
// dropped. 0 when a slot remains; -52 when none does (the list is then
// empty); -2 null list pointer; passed-on codes of the nesting.
[[nodiscard]] int32_t TaSlotRegions(double tol, int32_t restartMode, TRACELISTNODE_t** list);
// *centreLine = the slot's centre line at the outline's start height and
// *halfWidth its half width; with centreLineGiven the outline is the centre
// line (copied) and *halfWidth stays. 0; -9 null outline or output; -26
// outline not closed; -2 tolerance not above 0 or not finite; -7; -1301.
[[nodiscard]] int32_t TaSlotCentreLine(int32_t centreLineGiven, double tol, const TRACE_t* outline,
                                       TRACE_t** centreLine, double* halfWidth);
// Which ends of the centre line run into the open. With a machining
// context the tool is dropped on its part beyond each end (an end is open
// unless the part reaches levelZ - tol there); without one they are read
// from the outline's side flags, and an open end gets the middle of the open
// side as a new end vertex. A closed centre line has none. 0; -9 null
// outline or centre line; -2; the tests' codes.
[[nodiscard]] int32_t TaSlotOpenEnds(double tol, MACHCTX_t* machiningContext, const TRACE_t* outline,
                                     TRACE_t* centreLine, double radius, double levelZ, int32_t* startOpen,
                                     int32_t* endOpen);
// The part-based test of TaSlotOpenEnds alone: the start probed along the
// reversed start tangent, the end along the end tangent (the centre line is
// not changed). 0 and both clear for a closed centre line; -9 null context
// or centre line; -2; -7; the projector's codes.
[[nodiscard]] int32_t TaSlotOpenEndsByPart(double tol, MACHCTX_t* machiningContext, const TRACE_t* centreLine,
                                           double radius, double levelZ, int32_t* startOpen, int32_t* endOpen);
// One end: the tool dropped along the probe from point to point + (10 x tol
// + radius) x direction through projector, whose point function appends to
// positions (TOOLPOS_t). *open 1 unless a found position has its tip at or
// above levelZ - tol; 0 for a probe shorter than 1e-6. 0; -2 null argument;
// the projector's codes.
[[nodiscard]] int32_t TaSlotEndOpenByPart(double tol, double radius, double levelZ, PROJECTOR_t* projector,
                                          ARRAY_t* positions, const POINT3_t* point, const POINT3_t* direction,
                                          int32_t* open);
// Both ends tested against the side pieces (TRACELISTNODE_t tag: the side)
// within sqrt(2) x radius + 10 x tol. 0; -9; -2; the crossing test's codes.
[[nodiscard]] int32_t TaSlotEndsBySides(double tol, double radius, const TRACELISTNODE_t* pieces, TRACE_t* centreLine,
                                        int32_t* startOpen, int32_t* endOpen);
// One end at point along direction against the pieces with reach 10 x tol +
// radius: *open 1 when the probe crosses a piece of an open side.
[[nodiscard]] int32_t TaSlotEndOpenBySides(double tol, double radius, const POINT3_t* point, const POINT3_t* direction,
                                           const TRACELISTNODE_t* pieces, int32_t* open);
// With flag set, the point at half the piece's length becomes a new first
// (end 0) or last (end 1) vertex of the centre line. 0; -9; -7.
[[nodiscard]] int32_t TaSlotExtendToPiece(int32_t end, const TRACE_t* piece, int32_t flag, TRACE_t* centreLine);
// *direction = the longer of the given vector and the trace's tangent at its
// point nearest (XY) to point, normalised. 0; -2; the tangents' codes.
[[nodiscard]] int32_t TaSlotTangentAt(const POINT3_t* point, const TRACE_t* trace, POINT3_t* direction);
// Bit 1: a vertex length before the start along the start tangent; bit 2: a
// vertex length beyond the end. 0; -9 null trace; -7.
[[nodiscard]] int32_t TaSlotExtendEnds(int32_t flags, double length, TRACE_t* trace);

// ---- Passes ------------------------------------------------------------------
// cutMethod 0 cuts clockwise, any other value counter-clockwise. The node's
// passGroups is replaced only after the passes were built.

// The passes of one slot level into regionNode->passGroups; nestFlags bit 2
// set for the single centre pass, cleared for circles. 0; -9 missing centre
// line or node; -1300 tool wider than the slot; -2 bad step-over or
// tolerance, or a tool type without a radius query; passed-on codes.
[[nodiscard]] int32_t TaSlotPasses(double tol, const MILLTOOL_t* tool, int32_t cutMethod, int32_t finalContour,
                                   double levelZ, double halfWidth, double allowance, double step, double extension,
                                   const double* entryData, const TRACE_t* centreLine, int32_t startOpen,
                                   int32_t endOpen, TRACENEST_t* regionNode, char forceSingle);
// One pass along the centre line at levelZ, open ends extended.
[[nodiscard]] int32_t TaSlotCentrePass(double tol, double levelZ, const TRACE_t* centreLine, double extension,
                                       int32_t startOpen, int32_t endOpen, TRACENEST_t* regionNode);
// Circles of radius halfWidth - cutRadius along the centre line.
[[nodiscard]] int32_t TaSlotWidePasses(double tol, double levelZ, int32_t cutMethod, int32_t finalContour,
                                       double halfWidth, double cutRadius, double step, double extension,
                                       const double* entryData, const TRACE_t* centreLine, int32_t startOpen,
                                       int32_t endOpen, TRACENEST_t* regionNode);
// The circles, entry, final contour and lead-out within the reach outlines.
[[nodiscard]] int32_t TaSlotPassesAlongCentre(double tol, double levelZ, int32_t cutMethod, int32_t finalContour,
                                              int32_t leadIn, double r, double step, const double* entryData,
                                              const TRACE_t* centreLine, const TRACELISTNODE_t* outlines,
                                              TRACEGROUP_t** groups);
// Full circles of radius r one step-over apart, each starting on the left of
// the centre line, joined by straight moves.
[[nodiscard]] int32_t TaSlotCirclePasses(double tol, int32_t cutMethod, double r, double step,
                                         const TRACE_t* centreLine, TRACEGROUP_t** groups);
// The outline from its point nearest the path end, after a line to it.
[[nodiscard]] int32_t TaSlotFinalContour(double tol, int32_t clockwise, const TRACE_t* outline, TRACEGROUP_t** groups);
// An arc from the path end to the centre line's end.
[[nodiscard]] int32_t TaSlotLeadOutArc(const TRACE_t* centreLine, TRACEGROUP_t** groups);
