// The Voronoi diagram export: the edges of a diagram and its medial axis as
// chains of traces, the maximal inscribed circle of a diagram and of a
// region with islands, and single diagram nodes.
//
// Edge traces lie at z 0 with flags 0 and run from the edge's start node to
// its end node; a curved bisector between a segment and a point is sampled
// from its node of smaller clearance to the one of larger clearance and its
// list node's tag is VRONI_EDGE_SAMPLED (VRONI_EDGE_STRAIGHT otherwise). The first vertex's tagA
// holds the kit index of the node where the trace starts, the last vertex's
// that of the node where it ends. Edges 0 to 3 (the frame) are never exported.
#pragma once

#include <cstdint>

#include "trace.h"
#include "tracegraph.h"
#include "tracenest.h"
#include "vronikit.h"

// Kind of the list node of an exported edge.
inline constexpr int32_t VRONI_EDGE_STRAIGHT = 0;
inline constexpr int32_t VRONI_EDGE_SAMPLED = 10;

// Computes the diagram (both frame margins = *margin when given) and appends
// its edges, chained at 1e-6, to *list. Edges between a segment and its own
// end point, between two segments meeting at a shallow or near-straight
// corner, and between a point and itself are left out. 0; -9 null context;
// -2 null list; -1 no diagram; the codes of the steps (nothing appended).
int32_t VroniComputeDiagramTraces(VRONICONTEXT_t* context, double tol, const double* margin, TRACELISTNODE_t** list);
// Computes the diagram and the medial axis on the left of the input (side
// non-zero) or on its right, and appends it as chains broken at free ends
// and branch nodes, chains shorter than tol dropped. restrictToCircle keeps
// only edges whose nodes' clearances reach the inscribed circle's radius
// - 0.1 x tol. 0; -9 null context; -2 null list; -1 no diagram; the codes of
// the steps (nothing appended).
int32_t VroniComputeMedialAxis(VRONICONTEXT_t* context, int32_t side, double tol, TRACELISTNODE_t** list,
                               int32_t restrictToCircle);
// The medial axis of the traces (VroniComputeMedialAxis at 0.2 x tol on a
// context of its own). 0; -7 no context; -2; -1; the codes of the steps.
int32_t VroniMedialAxisOfTraces(TRACELISTNODE_t* traces, int32_t side, double tol, TRACELISTNODE_t** list);

// Centre (z 0) and radius of the maximal inscribed circle on the left of the
// input. 0; -2 null context or output; -1 no diagram or an unbounded left
// side (outputs zero).
int32_t VroniMaxInscribedCircle(VRONICONTEXT_t* context, POINT3_t* centre, double* radius);
// The maximal inscribed circle of the region of the nest node with its
// direct islands (oriented here so that the region lies on their left).
// 0; -2 null node or output; -7 no context; -1 no diagram; the codes of the steps.
int32_t VroniRegionMaxInscribedCircle(double tol, const TRACENEST_t* node, POINT3_t* centre, double* radius);

// Position (z 0) and clearance of the node. 0; -2 null context or output, or
// an index out of range; -1 no diagram (outputs zero).
int32_t VroniGetNode(VRONICONTEXT_t* context, int32_t index, POINT3_t* position, double* clearance);
// Index of the node nearest in XY to the point among the ends of the
// non-frame edges, within the square of the input box's larger side (at
// least 1); -1 when none lies within it or without a diagram; -2 null argument.
int32_t VroniNearestNode(VRONICONTEXT_t* context, const POINT3_t* point);

// Continue rule of the medial-axis chains: on through a vertex only where
// exactly two piece ends meet. 0; -2 null argument.
int32_t VroniMedialAxisNextPiece(TRACEGRAPHEDGE_t* current, TRACEGRAPHEDGE_t** next, int32_t* reverse,
                                 TRACEGRAPHVERTEX_t* endVertex);
