// Closest points, distances and hits: where on a trace a point, another
// trace, a ray or a plane meets it, and how far apart things are.
//
// Answers are positions on a trace: the segment that holds the point (its
// start node and vertex records) and the parameter on it, 0 at its start and
// 1 at its end in its direction of travel (arcs and circles by angle, a
// circle from its start vertex). Arcs and circles are the exact circular
// arcs through their three vertices, except in the line-distance operations
// (the vertices of a polyline copy) and in TraceMinDistance3D (their
// tessellation at TOL_CHORD).
//
// Searches start their distance at 1e10 or DBL_MAX and write the other
// outputs only when something strictly nearer is found, so ties keep the
// earlier candidate. Output addresses may be null where not stated
// otherwise.
#pragma once

#include <cstdint>

#include "array.h"
#include "trace.h"
#include "traceseg.h"

// A position on a trace.
struct TRACEPOS_t {
  TRACE_t* trace;
  RINGNODE_t* node;  // start node of the segment that holds the position
  double x, y, z;
  double t;  // on that segment, 0..1
};

// A trace that passes near a vertex of another (TraceListVertexProximity).
struct TRACEPROXIMITY_t {
  void* reserved;
  TRACE_t* trace;    // the nearby trace
  RINGNODE_t* node;  // start node of its segment nearest to the vertex
  double x, y, z;    // the nearest point on it
  double t;          // its parameter on that segment
  int32_t segmentIndex;
  uint64_t reserved2;
  TRACE_t* sourceTrace;    // the trace whose vertex was tested
  RINGNODE_t* sourceNode;  // the tested vertex's node
  double sourceX, sourceY, sourceZ;
  double reserved3;     // 0
  int32_t vertexIndex;  // the tested vertex's index in its trace, from 0
};

// One answer of TraceListNearestTwo.
struct TRACENEAREST_t {
  POINT3_t point;
  double distance;
  TRACE_t* trace;  // null when nothing qualified
  int32_t segmentIndex;
  double t;
  TRACEVERTEX_t* vtx0;
  TRACEVERTEX_t* vtx1;
  RINGNODE_t* node;
  RINGNODE_t* next;
};

// Reference point of the start-distance comparison: (0, 0, 0) at start,
// written by the nearest-first ordering of trace lists. One per thread, so
// an ordering and the sorts that follow it on that thread share it while
// other threads keep their own.
extern thread_local POINT3_t TraceOrderReferencePoint;

// ---- Closest point of a trace --------------------------------------------
// Outputs: the nearest point, its distance (1e10 first), the segment
// parameter, the segment's first vertex record and its second (for an arc or
// circle its first interior vertex), its start node and the node after it.

// In plan view; the point's z is the trace's height at the parameter.
void TraceClosestPointXY(const POINT3_t* point, const TRACE_t* trace, POINT3_t* nearest, double* distance, double* t,
                         TRACEVERTEX_t** vtx0, TRACEVERTEX_t** vtx1, RINGNODE_t** node, RINGNODE_t** next);
// TraceClosestPointXY's answer for a point the trace likely comes nearer to
// than reach (a point of an offset and the offset's source): where it does,
// the walk for a first bound is spared.
void TraceClosestPointXYWithin(double reach, const POINT3_t* point, const TRACE_t* trace, POINT3_t* nearest,
                               double* distance, double* t, TRACEVERTEX_t** vtx0, TRACEVERTEX_t** vtx1,
                               RINGNODE_t** node, RINGNODE_t** next);
// 1 and TraceClosestPointXY's answer when the trace comes nearer than reach
// to the point; else 0, only the distance written (1e10). For callers that
// want the point only where it beats one they have: the segments farther
// than reach are passed over from the start.
int32_t TraceClosestPointXYBelow(double reach, const POINT3_t* point, const TRACE_t* trace, POINT3_t* nearest,
                                 double* distance, double* t, TRACEVERTEX_t** vtx0, TRACEVERTEX_t** vtx1,
                                 RINGNODE_t** node, RINGNODE_t** next);
// The plan-view answer gathered into one record.
struct TRACECLOSEST_t {
  POINT3_t point{};            // z the trace's height there
  double distance = 1e10;      // 1e10 for a null or empty trace
  double t = 0.0;              // on the segment
  RINGNODE_t* node = nullptr;  // start node of the segment; null when none
};
TRACECLOSEST_t TraceClosestXY(const POINT3_t* point, const TRACE_t* trace);
// 1 when TraceClosestPointXY would report a distance of at most reach, else
// 0; it stops at the first segment that near and passes over lines whose
// boxes lie farther, for callers that only compare the distance.
int32_t TraceWithinXY(const POINT3_t* point, const TRACE_t* trace, double reach);
// In space.
void TraceClosestPoint(const POINT3_t* point, const TRACE_t* trace, POINT3_t* nearest, double* distance, double* t,
                       TRACEVERTEX_t** vtx0, TRACEVERTEX_t** vtx1, RINGNODE_t** node, RINGNODE_t** next);
// TraceClosestPoint; for a trace that is one clockwise arc or circle the
// parameter becomes 1 - t when t > 0, else |t|. 0; -2 null trace or null t,
// vtx0, vtx1, node or next; the orientation's code.
[[nodiscard]] int32_t TraceClosestPointOriented(const POINT3_t* point, const TRACE_t* trace, POINT3_t* nearest,
                                                double* distance, double* t, TRACEVERTEX_t** vtx0, TRACEVERTEX_t** vtx1,
                                                RINGNODE_t** node, RINGNODE_t** next);

// ---- Distances between traces --------------------------------------------
// Per trace: the nearest point, its segment parameter, the segment's first
// and last vertex records and its start and end nodes. Distance and both
// parameters start at DBL_MAX; segments shorter than 1e-6 are passed over.

// In plan view; crossing traces give 0 at a crossing.
void TraceMinDistance(const TRACE_t* traceA, const TRACE_t* traceB, double* distance, double* tA, POINT3_t* pointA,
                      TRACEVERTEX_t* verticesA[2], RINGNODE_t* nodesA[2], double* tB, POINT3_t* pointB,
                      TRACEVERTEX_t* verticesB[2], RINGNODE_t* nodesB[2]);
// In space, arcs and circles by their tessellation at TOL_CHORD.
void TraceMinDistance3D(const TRACE_t* traceA, const TRACE_t* traceB, double* distance, double* tA, POINT3_t* pointA,
                        TRACEVERTEX_t* verticesA[2], RINGNODE_t* nodesA[2], double* tB, POINT3_t* pointB,
                        TRACEVERTEX_t* verticesB[2], RINGNODE_t* nodesB[2]);
// Plan-view distance of two segments (DBL_MAX first) with the nearest point
// and parameter on each. Two lines: the nearest end projection (crossings
// are not looked for); a point segment beside a line gives DBL_MAX. With an
// arc or circle: 0 at a crossing, else the nearest of the points where the
// two curves face each other and of each end projected onto the other.
// 0; -9 null segment; -2 null output; the arc primitives' codes.
[[nodiscard]] int32_t TraceSegMinDistance(const TRACESEG_t* segA, const TRACESEG_t* segB, double* distance,
                                          POINT3_t* pointA, POINT3_t* pointB, double* tA, double* tB);
// Spatial distance of two segments (DBL_MAX first): lines as they are, arcs
// and circles as their tessellation at TOL_CHORD. 0; -9; -2; the
// tessellation's codes.
[[nodiscard]] int32_t TraceSegMinDistance3D(const TRACESEG_t* segA, const TRACESEG_t* segB, double* distance,
                                            POINT3_t* pointA, POINT3_t* pointB, double* tA, double* tB);

// ---- Ends and nearest traces ---------------------------------------------

// The nearest pair of ends (spatial): *pairing 0 end of A to start of B, 1
// end to end, 2 start to start, 3 start of A to end of B (not written when
// none is nearer than 1e5), *distance its length (1e5 without one). 0 and
// nothing for a null trace; the code of TraceGetEnds.
[[nodiscard]] int32_t TraceNearestEnds(const TRACE_t* traceA, const TRACE_t* traceB, int32_t* pairing,
                                       double* distance);
// The nearest trace of the list to the point in plan view and the second
// nearest that comes within the tolerance of it (max(tolerance, 1e-6)); a
// point within 10 x tolerance of the best one counts as the same place. The
// points' z is the height at the parameter. trace is null in what was not
// found. Either output may be null.
void TraceListNearestTwo(double tolerance, const POINT3_t* point, TRACELISTNODE_t* list, TRACENEAREST_t* nearest,
                         TRACENEAREST_t* second);
// For every vertex of every trace of sources, the nearest and second nearest
// trace of list (TraceListNearestTwo) whose point lies at least the
// tolerance away in plan view are appended as TRACEPROXIMITY_t records.
// 0; -2 null array or an array of another element size; ArrayAppend's codes.
[[nodiscard]] int32_t TraceListVertexProximity(double tolerance, TRACELISTNODE_t* sources, TRACELISTNODE_t* list,
                                               ARRAY_t* proximities);

// ---- Lines -----------------------------------------------------------------
// Both see the vertices of a polyline copy (TOL_CHORD) of a trace with arcs.

// Raises *distance (never lowers it) to the largest distance of a vertex
// from the line through linePoint along direction.
void TraceMaxDistanceToLine(const TRACE_t* trace, const POINT3_t* linePoint, const POINT3_t* direction,
                            double* distance);
// Over the vertices: raises *maxDistance (not set first) to the largest
// distance from the line, and sets *minT / *maxT (DBL_MAX / -DBL_MAX first)
// to the smallest and largest parameter along it (in direction lengths).
void TraceExtentAlongLine(const TRACE_t* trace, const POINT3_t* linePoint, const POINT3_t* direction,
                          double* maxDistance, double* minT, double* maxT);

// ---- Hits ------------------------------------------------------------------

// Where the ray from origin along direction first meets the trace in plan
// view, within 10000 x direction: the closest-point outputs, with the plan
// distance from the origin (1e10 and a zero point first) and the z of the
// segment's first vertex. Returns 0.
int32_t TraceRayHit(const POINT3_t* origin, const POINT3_t* direction, const TRACE_t* trace, POINT3_t* hit,
                    double* distance, double* t, TRACEVERTEX_t** vtx0, TRACEVERTEX_t** vtx1, RINGNODE_t** node,
                    RINGNODE_t** next);
// TraceRayHit's hit and distance over segments[indices[0 .. count)] (taken
// from one TraceNextSegment walk), in that order: the same answer as
// TraceRayHit when they are, in walk order, every segment the ray can meet
// (the candidates of a spatial index). Returns 0; -2 null origin, direction
// or segments with a count above 0.
[[nodiscard]] int32_t TraceRayHitOnSegments(const POINT3_t* origin, const POINT3_t* direction,
                                            const TRACESEG_t* segments, const int32_t* indices, int32_t count,
                                            POINT3_t* hit, double* distance);
// The crossing of the trace with the plane nearest to planePoint in plan
// view (lines with t in 0..1, arcs and circles by the plane's trace line):
// *found 1 and the position, else *found 0 and the position untouched. 0;
// -2 null output; the plane primitives' codes (position untouched).
[[nodiscard]] int32_t TracePlaneHitNearest(const TRACE_t* trace, const POINT3_t* planePoint, const POINT3_t* normal,
                                           TRACEPOS_t* position, int32_t* found);

// ---- Sort comparisons ----------------------------------------------------

// For arrays of TRACELISTNODE_t pointers: the node whose trace starts nearer
// to TraceOrderReferencePoint first; 0 for equal distances or a null node.
[[nodiscard]] int TraceListNodeCompareStartDistance(const void* a, const void* b);
// For arrays of TRACEPROXIMITY_t: by segment index, then t, then the side of
// b's source vertex of the line from a's source vertex to a's nearest point
// (left -1, right 1, on it 0).
[[nodiscard]] int TraceProximityCompare(const void* a, const void* b);
