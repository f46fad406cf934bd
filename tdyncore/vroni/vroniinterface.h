// The Voronoi interface: the one road between traces and the Voronoi kit
// (vronikit.h). It loads traces into a kit context, has the kit compute a
// diagram, and reads the kit's offset curves back as traces: offsets of
// closed and open traces, offsets on a diagram already computed, and the
// depth-driven offsets of V-carving. The export of the diagram itself
// (edges, medial axis, inscribed circle, nodes) is in vroniexport.h.
//
// The kit works in XY: traces are read in plan view and results lie at z 0
// unless a function says otherwise. Every result trace is a new trace in a
// new node at the end of the caller's list; an offset trace is a closed chain
// of lines and three-point arcs whose interior vertices carry
// TRACEVTX_ARC_INTERIOR. On failure nothing is appended.
//
// A context that is kept: VroniCreateContext, VroniAddTraceList, one diagram
// computation (vroniexport.h), then any number of offset and node queries on
// that diagram, then VroniFreeContext.
#pragma once

#include <cstdint>

#include "array.h"
#include "trace.h"
#include "tracenest.h"
#include "traceoffset.h"
#include "vronikit.h"

// Turns a depth into an offset distance; 0 on success.
using VroniDepthToDistance = int32_t (*)(void* userData, double depth, double* distance);

// ---- Contexts and input ------------------------------------------------------

// A new empty context, or null when memory runs out.
VRONICONTEXT_t* VroniCreateContext();
// Frees the context and all it holds; *context becomes null; null is ignored.
void VroniFreeContext(VRONICONTEXT_t** context);
// Clears input and results; nothing for null.
void VroniResetContext(VRONICONTEXT_t* context);
// Adds the trace's segments as sites in XY: lines as segments, arcs and
// circles as arc sites of at most 90 degrees each; segments shorter than 1e-6
// add nothing. 0; -9 null trace or context; the arc builder's and the kit's codes.
int32_t VroniAddTrace(const TRACE_t* trace, VRONICONTEXT_t* context);
// Resets the context and adds every trace in list order, a trace that is one
// full circle as its polyline at chord tol. 0 (context untouched for a null
// list); -9 null context; the first failure.
int32_t VroniAddTraceList(VRONICONTEXT_t* context, double tol, TRACELISTNODE_t* list);
// The standard diagram computation with tol as the arc chord tolerance.
// 0; -1 no diagram; the kit's codes.
int32_t VroniComputeDiagram(VRONICONTEXT_t* context, double tol);

// ---- Offsets -------------------------------------------------------------------

// The offset of the closed trace on the side (TraceOffsetSide) at d, chained,
// simplified at 0.1 x simpTol, at the trace's start z. 0 (also when nothing
// is left, and for a null trace); -2 d below 1e-6 or null result list; -7 no
// context; -1 no diagram; the codes of the steps.
int32_t VroniOffsetClosedTrace(int32_t side, double d, double tol, double simpTol, const TRACE_t* trace,
                               TRACELISTNODE_t** result);
// The one-sided offset of the open trace at d without the caps around its
// ends, at its start z. 0 (also for a null trace); -2; -7; -1 no diagram.
int32_t VroniOffsetOpenTrace(int32_t side, double d, double tol, double simpTol, const TRACE_t* trace,
                             TRACELISTNODE_t** list);
// The diagram of the closed trace in a new context (frame margins margin),
// for VroniOffsetClosedTraceOnDiagram at as many distances as wanted: the
// inward offsets of a pocket at every step come from one diagram. 0; -2
// null argument or a margin that is not finite; -7; the kit's codes (then
// *context stays null).
int32_t VroniDiagramOfClosedTrace(const TRACE_t* trace, double margin, double tol, VRONICONTEXT_t** context);
// VroniOffsetClosedTrace of the trace at d, read from the context's diagram
// of that trace (VroniDiagramOfClosedTrace) instead of a new one. 0 (also
// when nothing is left); -2 d below 1e-6 or a null argument; -1 no diagram;
// the codes of the steps (nothing appended).
int32_t VroniOffsetClosedTraceOnDiagram(VRONICONTEXT_t* context, int32_t side, double d, double tol, double simpTol,
                                        const TRACE_t* trace, TRACELISTNODE_t** result);
// Makes the two offsets above the kernel's Voronoi offsets
// (traceoffsetvoronoi.h). Every program that links this layer calls it as it
// starts (vroniregistration.cpp).
void VroniRegisterOffsets();
// The offsets of the loaded input at d on the side, on the context's diagram.
// 0; -9 null context; -1 no diagram; -2 null list; the kit's codes.
int32_t VroniComputeOffsets(VRONICONTEXT_t* context, int32_t side, double d, TRACELISTNODE_t** list);
// One V-carving level: callback(userData, z - referenceZ) gives the distance,
// the loaded input is offset by it + extra as polylines at 0.5 x tol, loops of
// area up to 1e-6 dropped; a distance of 1e-6 or less gives nothing. 0; -2
// null callback or list; the callback's non-zero status; the offset's codes.
int32_t VroniOffsetAtDepth(VRONICONTEXT_t* context, double tol, void* userData, VroniDepthToDistance callback,
                           double referenceZ, double z, int32_t side, double extra, TRACELISTNODE_t** list);
// Depth offsets of the regions of the list (boundaries as nest nodes) not
// below levelZ: each region's results, started near its boundary's start at
// levelZ, go to its subTree; pieces that cross the results of another region
// are cut there and kept only clear of the other regions' boundaries. A
// region without a diagram gets nothing and the others go on; its failure is
// returned at the end. 0; -2 null regions or crossing array; -1; the codes
// of the steps (then no region gets results of this call).
int32_t VroniOffsetRegionsAtDepth(VRONICONTEXT_t* context, void* userData, VroniDepthToDistance callback, double levelZ,
                                  int32_t side, double diagramTol, double simpTol, double extra, ARRAY_t* crossings,
                                  void* unused, TRACENEST_t* regions);
// Appends one closed trace per offset curve the kit holds. 0; -9 null
// context; -2 null list; -7 (nothing appended).
int32_t VroniReadOffsets(VRONICONTEXT_t* context, void* unused, TRACELISTNODE_t** list);
// Frees the trace held by the one-pointer cell, then the cell; *cell becomes null.
void VroniFreeTraceCell(TRACE_t*** cell);

// ---- Steps shared with the export and the offsets -------------------------

// Appends the two kit positions to *trace (made when null) in model
// coordinates, z 0, flags 0. 0; -2 null argument; -7.
int32_t VroniAppendSegment(const VRONICONTEXT_t* context, double x1, double y1, double x2, double y2, TRACE_t** trace);
// 1 when piece is a single arc whose ends both lie d (within 5 x tol) from
// the source's start, or both from its end, on different sides of the
// source; else 0 (also for null).
int32_t VroniIsEndCap(const TRACE_t* source, const TRACE_t* piece, double d, double tol);
// Splits the list's traces at their arcs, frees the end caps and chains the
// rest again end to start at tol. 0; -2 null or empty list; the codes of the steps.
int32_t VroniDropEndCaps(double tol, double d, const TRACE_t* source, TRACELISTNODE_t** list);
// Keeps the pieces whose half-length point lies on the side of the source
// (side non-zero: left; at a vertex, by the direction across the corner);
// frees the others. 0; -2 null or empty list.
int32_t VroniKeepSide(int32_t side, const TRACE_t* source, TRACELISTNODE_t** list);
