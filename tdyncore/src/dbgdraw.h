// Debug drawing hooks: the geometry code hands intermediate results (traces,
// segments, offsets, nesting trees, points and lines) to an outside viewer
// through one process-wide drawing sink.
//
// No sink is installed unless a host installs one; without it every function
// here walks its input and draws nothing. Colours are small palette indexes
// that the sink interprets (the drawers use 7 by default, 4 and 6 for the
// two vertex sides). The sink pointer is read without a lock: install or
// remove a sink only while no geometry code runs.
#pragma once

#include <concepts>
#include <cstdint>

#include "array.h"
#include "bslist.h"
#include "mathutil.h"
#include "trace.h"
#include "traceseg.h"

// The viewer's side. Points arrive as positions copied for the call.
class CDbgDrawSink {
 public:
  // Virtual so that DbgDrawDeleteSink destroys a derived sink whole.
  virtual ~CDbgDrawSink() = default;

  virtual void Clear() = 0;
  virtual void DrawPoint(const POINT3_t* p) = 0;
  virtual void DrawPointColor(int32_t color, const POINT3_t* p) = 0;
  virtual void DrawLine(const POINT3_t* p, const POINT3_t* q) = 0;
  virtual void DrawLineColor(int32_t color, const POINT3_t* p, const POINT3_t* q) = 0;
  // Arc from start through mid to end.
  virtual void DrawArc(int32_t color, const POINT3_t* start, const POINT3_t* mid, const POINT3_t* end) = 0;
  // Full circle through three of its points.
  virtual void DrawCircleArc(int32_t color, const POINT3_t* first, const POINT3_t* second, const POINT3_t* third) = 0;
};

// ---- The sink ------------------------------------------------------------

// The installed sink or null.
CDbgDrawSink* DbgDrawGetSink();
// Installs sink (null uninstalls); the caller keeps ownership.
void DbgDrawSetSink(CDbgDrawSink* sink);
// Deletes the installed sink (made with new) and uninstalls it.
void DbgDrawDeleteSink();

// ---- Forwarders: each calls the sink operation of the same kind ------------

void DbgDrawClear();
void DbgDrawPointPlain(const POINT3_t* p);
void DbgDrawPoint(int32_t color, const POINT3_t* p);
void DbgDrawLinePlain(const POINT3_t* p, const POINT3_t* q);
void DbgDrawLine(int32_t color, const POINT3_t* p, const POINT3_t* q);
void DbgDrawArc(int32_t color, const POINT3_t* start, const POINT3_t* mid, const POINT3_t* end);
void DbgDrawCircleArc(int32_t color, const POINT3_t* first, const POINT3_t* second, const POINT3_t* third);

// ---- Traces (positions of the vertices) ------------------------------------

// The start point, then every segment in trace order: lines, arcs (start,
// interior, end) and full circles (start and the two interior vertices).
// Nothing for a null or empty trace.
void DbgDrawTrace(int32_t color, const TRACE_t* trace);
void DbgDrawTraceIfAny(int32_t color, const TRACE_t* trace);
void DbgDrawTraceColor7(const TRACE_t* trace);
// One segment by its kind (points draw nothing); nothing for null.
void DbgDrawSegment(int32_t color, const TRACESEG_t* seg);
void DbgDrawSegmentIfAny(int32_t color, const TRACESEG_t* seg);
// Vertex by vertex, colour 4 where TRACEVTX_SIDE1 is on either end, else 6:
// the first vertex as a point, then lines from each vertex back to its
// predecessor and arcs through each arc-interior vertex.
void DbgDrawTraceByFlags(const TRACE_t* trace);
// The two offset polylines the vertices carry (pointA, pointB).
void DbgDrawVertexOffsets(int32_t color, const TRACE_t* trace);
// The same with plain lines over a ring whose elements are TRACEVERTEX_t*.
void DbgDrawVertexOffsetsPlain(const RING_t* ring);
// The polyline of the vertices and each vertex's vectorA scaled from it.
void DbgDrawVertexVectors(int32_t color, double scale, const TRACE_t* trace);
// The polyline through an ARRAY_t of TRACEVERTEX_t.
void DbgDrawPointArray(int32_t color, const ARRAY_t* array);

// ---- Lists of traces -----------------------------------------------------

void DbgDrawTraceList(int32_t color, const TRACELISTNODE_t* list);
void DbgDrawTraceListColor7(const TRACELISTNODE_t* list);
void DbgDrawTraceListByFlags(const TRACELISTNODE_t* list);
void DbgDrawTraceListOffsets(int32_t color, const TRACELISTNODE_t* list);
// Every trace of the trace list of every group.
void DbgDrawTraceGroups(int32_t color, const TRACEGROUP_t* groups);
void DbgDrawTraceGroupsColor7(const TRACEGROUP_t* groups);

// ---- Nesting trees ---------------------------------------------------------

// A node of a nesting tree (TRACENEST_t) as the nest drawers read it: list
// links first, its first child (null when none) and its boundary trace.
template <class Node>
concept DbgDrawNestNode = BsListNode<Node> && requires(const Node& node) {
  { node.children } -> std::convertible_to<const Node*>;
  { node.trace } -> std::convertible_to<const TRACE_t*>;
};

// With more than one sibling, first every sibling's trace in color; then for
// every sibling its trace in colour 7 followed by its children's drawing.
template <DbgDrawNestNode Node>
void DbgDrawNest(int32_t color, const Node* nest) {
  if (nest == nullptr) return;
  const Node* node = nest;
  if (BsListCount(nest) > 1) {
    do {
      DbgDrawTraceIfAny(color, node->trace);
      node = static_cast<const Node*>(node->next);
    } while (node != nest);
  }
  do {
    DbgDrawTraceColor7(node->trace);
    if (node->children != nullptr) DbgDrawNest(color, static_cast<const Node*>(node->children));
    node = static_cast<const Node*>(node->next);
  } while (node != nest);
}

template <DbgDrawNestNode Node>
void DbgDrawNestColor7(const Node* nest) {
  DbgDrawNest(7, nest);
}
