/*
 * Turns traces, segments, vertex lists and groups of traces into point, line and arc calls on one
 * installed sink, for looking at geometry while debugging. The sink pointer is shared by the whole
 * program; while it is null the forwarders do nothing, so drawing calls can stay in place with no
 * sink. The trace routines walk circular lists, read positions from the vertices and end in the
 * forwarders, which pass their arguments on unchanged. A sink therefore has to be installed before
 * the first drawing call that should show.
 */
#include "dbgdraw.h"

#include "tracemeasure.h"

namespace {

CDbgDrawSink* installedSink = nullptr;

// Colours of the drawers.
constexpr int32_t kDefaultColor = 7;
constexpr int32_t kSide1Color = 4;
constexpr int32_t kOtherSideColor = 6;

// Calls visit(node) for every node of a circular list, once, from its first.
template <class Node, class Visit>
void ForEachNode(const Node* list, Visit visit) {
  // The list is circular, so the walk ends on coming back to its first node and not at a null. The
  // link is read after visit returns: visit must leave the node alive and linked.
  if (list == nullptr) return;
  const Node* node = list;
  do {
    visit(node);
    node = static_cast<const Node*>(node->next);
  } while (node != list);
}

// Calls visit(previous, vertex) for every vertex of the ring, previous null
// for the first.
template <class Visit>
void ForEachVertex(const TRACE_t* trace, Visit visit) {
  if (trace == nullptr) return;
  // Starting from null rather than from the last vertex means the step that closes the ring, last
  // to first, is never reported as a pair.
  const TRACEVERTEX_t* previous = nullptr;
  ForEachNode(trace->first, [&](const RINGNODE_t* node) {
    const TRACEVERTEX_t* vertex = TraceNodeVertex(node);
    visit(previous, vertex);
    previous = vertex;
  });
}

// One flagged end is enough for the side 1 colour. Passing the same vertex twice gives the colour
// of a single point.
int32_t SideColor(const TRACEVERTEX_t* a, const TRACEVERTEX_t* b) {
  return (a->flags & TRACEVTX_SIDE1) != 0 || (b->flags & TRACEVTX_SIDE1) != 0 ? kSide1Color : kOtherSideColor;
}

void DrawVertexLine(int32_t color, const TRACEVERTEX_t* p, const TRACEVERTEX_t* q) {
  // The points are locals, so the addresses handed to the sink are good for the duration of the
  // call; a sink that keeps points must copy them.
  const POINT3_t a = TraceVertexPoint(p);
  const POINT3_t b = TraceVertexPoint(q);
  DbgDrawLine(color, &a, &b);
}

void DrawVertexArc(int32_t color, const TRACEVERTEX_t* start, const TRACEVERTEX_t* mid, const TRACEVERTEX_t* end) {
  const POINT3_t a = TraceVertexPoint(start);
  const POINT3_t b = TraceVertexPoint(mid);
  const POINT3_t c = TraceVertexPoint(end);
  DbgDrawArc(color, &a, &b, &c);
}

void DrawVertexCircle(int32_t color, const TRACEVERTEX_t* first, const TRACEVERTEX_t* second,
                      const TRACEVERTEX_t* third) {
  const POINT3_t a = TraceVertexPoint(first);
  const POINT3_t b = TraceVertexPoint(second);
  const POINT3_t c = TraceVertexPoint(third);
  DbgDrawCircleArc(color, &a, &b, &c);
}

}  // namespace

// ---- The sink ------------------------------------------------------------

CDbgDrawSink* DbgDrawGetSink() { return installedSink; }

// Replaces the pointer without deleting the sink installed before.
void DbgDrawSetSink(CDbgDrawSink* sink) { installedSink = sink; }

// Deletes the installed sink, so it must have come from new and must not be deleted by its creator
// as well. The pointer is reset so that later drawing calls do nothing and a second call is
// harmless.
void DbgDrawDeleteSink() {
  delete installedSink;
  installedSink = nullptr;
}

// ---- Forwarders ----------------------------------------------------------

void DbgDrawClear() {
  if (installedSink != nullptr) installedSink->Clear();
}

void DbgDrawPointPlain(const POINT3_t* p) {
  if (installedSink != nullptr) installedSink->DrawPoint(p);
}

void DbgDrawPoint(int32_t color, const POINT3_t* p) {
  if (installedSink != nullptr) installedSink->DrawPointColor(color, p);
}

void DbgDrawLinePlain(const POINT3_t* p, const POINT3_t* q) {
  if (installedSink != nullptr) installedSink->DrawLine(p, q);
}

void DbgDrawLine(int32_t color, const POINT3_t* p, const POINT3_t* q) {
  if (installedSink != nullptr) installedSink->DrawLineColor(color, p, q);
}

void DbgDrawArc(int32_t color, const POINT3_t* start, const POINT3_t* mid, const POINT3_t* end) {
  if (installedSink != nullptr) installedSink->DrawArc(color, start, mid, end);
}

void DbgDrawCircleArc(int32_t color, const POINT3_t* first, const POINT3_t* second, const POINT3_t* third) {
  if (installedSink != nullptr) installedSink->DrawCircleArc(color, first, second, third);
}

// ---- Traces --------------------------------------------------------------

void DbgDrawTrace(int32_t color, const TRACE_t* trace) {
  if (RingIsEmpty(trace)) return;
  POINT3_t start{};
  POINT3_t tangent{};
  // The start point is drawn only when the ends could be had; the segments are drawn either way.
  if (TraceGetEnds(0, trace, &start, &tangent) == 0) DbgDrawPoint(color, &start);
  TRACESEG_t seg{};
  // A null cursor starts the walk; TraceNextSegment moves it on and fills seg until it returns 0.
  RINGNODE_t* cursor = nullptr;
  while (TraceNextSegment(trace, &cursor, &seg) != 0) DbgDrawSegment(color, &seg);
}

void DbgDrawTraceIfAny(int32_t color, const TRACE_t* trace) {
  if (!RingIsEmpty(trace)) DbgDrawTrace(color, trace);
}

void DbgDrawTraceColor7(const TRACE_t* trace) { DbgDrawTrace(kDefaultColor, trace); }

void DbgDrawSegment(int32_t color, const TRACESEG_t* seg) {
  if (seg == nullptr) return;
  // A line uses two vertices and leaves vtx2 unread; an arc or circle uses three. Other kinds draw
  // nothing.
  switch (seg->kind) {
    case TRACESEG_LINE: DrawVertexLine(color, seg->vtx0, seg->vtx1); break;
    case TRACESEG_ARC: DrawVertexArc(color, seg->vtx0, seg->vtx1, seg->vtx2); break;
    case TRACESEG_CIRCLE: DrawVertexCircle(color, seg->vtx0, seg->vtx1, seg->vtx2); break;
    default: break;
  }
}

void DbgDrawSegmentIfAny(int32_t color, const TRACESEG_t* seg) {
  if (seg != nullptr) DbgDrawSegment(color, seg);
}

void DbgDrawTraceByFlags(const TRACE_t* trace) {
  if (trace == nullptr || trace->first == nullptr) return;
  // After an arc through v the step from v to the arc's end is already drawn.
  bool previousWasArc = false;
  // For vertices v0 to v4 with v2 flagged as arc interior this draws the point v0, the line v1-v0,
  // the arc v1-v2-v3, nothing at v3, then the line v4-v3.
  ForEachNode(trace->first, [&](const RINGNODE_t* node) {
    const TRACEVERTEX_t* vertex = TraceNodeVertex(node);
    // The first vertex has no step leading to it, so it becomes a point. Returning here also keeps
    // prev below from wrapping round to the last vertex.
    if (node == trace->first) {
      const POINT3_t p = TraceVertexPoint(vertex);
      DbgDrawPoint(SideColor(vertex, vertex), &p);
      return;
    }
    const TRACEVERTEX_t* previous = TraceNodeVertex(static_cast<const RINGNODE_t*>(node->prev));
    // An arc takes its colour from its start and middle vertices; the flags of its end are not
    // looked at.
    const int32_t color = SideColor(previous, vertex);
    if ((vertex->flags & TRACEVTX_ARC_INTERIOR) != 0) {
      // On the last vertex next wraps round, so an arc through it ends at the first vertex.
      const TRACEVERTEX_t* after = TraceNodeVertex(static_cast<const RINGNODE_t*>(node->next));
      DrawVertexArc(color, previous, vertex, after);
      previousWasArc = true;
      return;
    }
    if (!previousWasArc) DrawVertexLine(color, vertex, previous);
    previousWasArc = false;
  });
}

void DbgDrawVertexOffsets(int32_t color, const TRACE_t* trace) {
  ForEachVertex(trace, [&](const TRACEVERTEX_t* previous, const TRACEVERTEX_t* vertex) {
    // Each vertex after the first adds one step to two polylines, one through the pointA positions
    // and one through pointB; a single vertex draws nothing.
    if (previous == nullptr) return;
    DbgDrawLine(color, &vertex->pointA, &previous->pointA);
    DbgDrawLine(color, &vertex->pointB, &previous->pointB);
  });
}

void DbgDrawVertexOffsetsPlain(const RING_t* ring) {
  if (ring == nullptr) return;
  // The ring is walked by pointer and not as a trace, so the previous vertex is tracked here
  // instead of by ForEachVertex.
  const TRACEVERTEX_t* previous = nullptr;
  RingForEachPtr<const TRACEVERTEX_t>(ring, [&](const TRACEVERTEX_t* vertex) {
    if (previous != nullptr) {
      DbgDrawLinePlain(&vertex->pointA, &previous->pointA);
      DbgDrawLinePlain(&vertex->pointB, &previous->pointB);
    }
    previous = vertex;
  });
}

void DbgDrawVertexVectors(int32_t color, double scale, const TRACE_t* trace) {
  ForEachVertex(trace, [&](const TRACEVERTEX_t* previous, const TRACEVERTEX_t* vertex) {
    const POINT3_t position = TraceVertexPoint(vertex);
    if (previous != nullptr) {
      const POINT3_t from = TraceVertexPoint(previous);
      DbgDrawLine(color, &from, &position);
    }
    // With the position at (10, 0, 0), vectorA (0, 1, 0) and scale 5 the tip is (10, 5, 0). The
    // first vertex gets its vector too, though no line leads to it.
    const POINT3_t tip = MathAdd(position, MathScale(vertex->vectorA, scale));
    DbgDrawLine(color, &position, &tip);
  });
}

void DbgDrawPointArray(int32_t color, const ARRAY_t* array) {
  if (array == nullptr) return;
  const auto* bytes = static_cast<const char*>(array->data);
  for (int32_t i = 1; i < array->count; ++i) {
    const auto* previous =
        reinterpret_cast<const TRACEVERTEX_t*>(bytes + static_cast<size_t>(i - 1) * array->elementSize);
    // elementSize is the stride, so an element may be larger than a TRACEVERTEX_t as long as it
    // begins with one.
    const auto* vertex = reinterpret_cast<const TRACEVERTEX_t*>(bytes + static_cast<size_t>(i) * array->elementSize);
    DrawVertexLine(color, previous, vertex);
  }
}

// ---- Lists of traces -----------------------------------------------------

void DbgDrawTraceList(int32_t color, const TRACELISTNODE_t* list) {
  ForEachNode(list, [&](const TRACELISTNODE_t* node) { DbgDrawTraceIfAny(color, node->trace); });
}

void DbgDrawTraceListColor7(const TRACELISTNODE_t* list) {
  ForEachNode(list, [](const TRACELISTNODE_t* node) { DbgDrawTraceColor7(node->trace); });
}

void DbgDrawTraceListByFlags(const TRACELISTNODE_t* list) {
  ForEachNode(list, [](const TRACELISTNODE_t* node) { DbgDrawTraceByFlags(node->trace); });
}

void DbgDrawTraceListOffsets(int32_t color, const TRACELISTNODE_t* list) {
  ForEachNode(list, [&](const TRACELISTNODE_t* node) { DbgDrawVertexOffsets(color, node->trace); });
}

void DbgDrawTraceGroups(int32_t color, const TRACEGROUP_t* groups) {
  // Two nested circular walks, groups and then the traces of each; a group whose list is null
  // draws nothing and the walk goes on.
  ForEachNode(groups, [&](const TRACEGROUP_t* group) { DbgDrawTraceList(color, group->traces); });
}

void DbgDrawTraceGroupsColor7(const TRACEGROUP_t* groups) {
  ForEachNode(groups, [](const TRACEGROUP_t* group) { DbgDrawTraceListColor7(group->traces); });
}
