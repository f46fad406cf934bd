// Arc and circle recognition: whether an open trace is, within the chord
// tolerance TOL_CHORD, one circular arc, whether a closed trace is a circle,
// and the rebuilding of the recognised traces of a list as exact arc and
// circle traces. A trace that already is one arc or one circle segment is
// accepted at once.
//
// The tests run on a polyline working copy of the trace (its arcs
// tessellated at TOL_CHORD), which is freed before returning. The
// recognisers answer 1 or 0 and never hand out a code: a failure on the way
// (working copy, centroid, ends) is reported through ErrorReport and answers 0.
#pragma once

#include <cstdint>

#include "trace.h"

// Bits of the mode of TraceListRecogniseArcs.
enum TraceRecogniseMode : int32_t {
  TRACERECOGNISE_CIRCLES = 1,
  TRACERECOGNISE_ARCS = 2,
};

// 1 when the open trace is one circular arc: every triple of vertices
// (0 1 2), (2 3 4), ... of the working copy (and, for an even vertex count,
// the last three) lies on an XY arc whose radius and centre agree within
// TOL_CHORD with the running mean of those before it, with chords short
// enough and chord midpoints near it. The arc given back
// is the XY arc through the trace's start, half-length point and end (which
// are written to start, middle and end): its centre (z the mean z) and
// radius. Closed traces, traces without a complete triple and collinear
// triples give 0. *radius and *centre are 0 first; the points are written
// only for a 1. Null arguments give 0 (reported -2).
int32_t TraceRecogniseArc(const TRACE_t* trace, double* radius, POINT3_t* centre, POINT3_t* start, POINT3_t* middle,
                          POINT3_t* end);
// 1 when the closed trace is a circle: one circle segment (centre its planar
// centroid, radius the 3D distance of its start), or a working copy of at
// least 12 vertices all within 5 t, and all edge midpoints within 10 t, of
// the circle about the copy's planar centroid through the trace's start,
// with t = min(TOL_CHORD, radius / 100). Otherwise 0 (reported -1 when a
// vertex, a midpoint or the vertex count fails). *radius and *centre are 0
// first.
int32_t TraceRecogniseCircle(const TRACE_t* trace, double* radius, POINT3_t* centre);
// *out = a new list of the traces of list that are or are recognised as
// circles (mode bit TRACERECOGNISE_CIRCLES) or arcs (TRACERECOGNISE_ARCS),
// in order: single circle and arc segments are copied, recognised ones are
// rebuilt as exact traces (a counter-clockwise circle parallel to XY from
// angle 0 at the centre's height; the arc through start, middle and end).
// A trace taken as a circle is not tested as an arc; other traces and nodes
// without a trace are left out; the new nodes' data are zero. The input list
// is not changed. A null list gives an empty *out. 0; -2 null out; the first
// failure of a copy or builder, or -7 (*out null).
[[nodiscard]] int32_t TraceListRecogniseArcs(int32_t mode, TRACELISTNODE_t* list, TRACELISTNODE_t** out);
