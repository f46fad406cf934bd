// Stay-down links between consecutive passes of a level and the flat-area
// contours of flat levels: which contours lie on a flat face, and closing
// the open ones against the machining boundary.
#pragma once

#include <cstdint>

#include "mathutil.h"

struct ARRAY_t;
struct PROJECTOR_t;
struct RING_t;
struct TRACELISTNODE_t;
struct TRACENEST_t;
struct ZLEVEL_t;
using TRACE_t = RING_t;

// *link = a CUT_TRANSITION (102) node from the end P of a to the start Q of
// b, or null: a vertical line when P and Q lie within maxGap in XY but more
// than maxGap apart in Z; the drop-cutter positions with contact along the
// XY line (never below the lower end) when they lie at most one tool
// diameter apart, reversed when Q is the higher; nothing otherwise (also
// without a trace, or without projector for a link that needs it).
// positions is the projector's output array. 0; -2 null link; the
// projector's and the trace building's codes (-7).
[[nodiscard]] int32_t TahBuildLevelLink(double maxGap, ARRAY_t* positions, PROJECTOR_t* projector,
                                        const TRACE_t* a, const TRACE_t* b, TRACELISTNODE_t** link);

// The point at the fraction of the trace's length and the (not normalised)
// direction of the segment there; segments not longer than 1e-14 are passed
// over. 0; -2 null trace or point; -3 a trace of no length; the arc
// evaluation's codes.
[[nodiscard]] int32_t TahTracePointAtFraction(const TRACE_t* trace, double fraction, POINT3_t* point,
                                              POINT3_t* direction);
// 1 when, at each of five points along the trace, the tool dropped across
// it (halfWidth to either side) sits at levelZ (within halfWidth, with
// contact) at one end of the probe or the probe gives fewer than two
// positions; 0 otherwise or on any failure.
int32_t TahTraceLiesOnFlat(double halfWidth, double levelZ, ARRAY_t* positions, PROJECTOR_t* projector,
                           const TRACE_t* trace);
// Keeps the traces of the list lying on the flat, frees the others. 0.
int32_t TahKeepFlatTraces(double halfWidth, double levelZ, ARRAY_t* positions, PROJECTOR_t* projector,
                          TRACELISTNODE_t** list);
// Closes the open contours of every level against the containment
// boundary and appends the loops made to the level's boundaries; loops of
// boundary only are not added. Nothing without levels or node. 0; the
// steps' codes.
[[nodiscard]] int32_t TahCloseFlatRegions(double unused, double cell, TRACENEST_t* containment, ZLEVEL_t* levels);
// *out = the largest trace of the list closed in XY (the first of equal
// areas); the list is consumed. 0; -1 none closed or an empty list; -2 null
// argument.
[[nodiscard]] int32_t TahTakeLargestClosed(TRACELISTNODE_t** list, TRACE_t** out);
// *inside = 1 when the point halfway between the trace's first and last
// vertex lies in the nest or on its boundary, else 0. 0; -2 null argument;
// the steps' codes.
[[nodiscard]] int32_t TahTraceMiddleInNest(const TRACE_t* trace, const TRACENEST_t* nest, int32_t* inside);
// Cuts the traces at their crossings with the cutters, keeps the pieces in
// the nest, adds the cutters' pieces cut at those crossings; without kept
// pieces the traces become the cutters. The cutter list ends empty. 0; -2
// null nest or no cutters; the steps' codes.
[[nodiscard]] int32_t TahSplitByCutters(const TRACENEST_t* nest, TRACELISTNODE_t** cutters, TRACELISTNODE_t** traces);
