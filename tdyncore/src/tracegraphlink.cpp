#include "tracegraphlink.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <new>
#include <vector>

#include "alloc.h"
#include "box.h"
#include "error.h"
#include "mathutil.h"
#include "tolerance.h"
#include "tracecross.h"
#include "tracecut.h"
#include "tracejoin.h"
#include "tracelocate.h"
#include "tracemeasure.h"
#include "tracetransform.h"

namespace {

constexpr int32_t kPassPiecesGrowth = 5;
constexpr int32_t kLineCrossingsCapacity = 16;

bool IsPass(const TRACEGRAPHEDGE_t* copy) { return copy->group == TRACEGRAPH_GROUP_PASS; }
bool IsLink(const TRACEGRAPHEDGE_t* copy) { return copy->group == TRACEGRAPH_GROUP_LINK; }

TRACEGRAPHEDGE_t* FirstUnvisited(TRACEGRAPHEDGE_t* copies, int32_t group) {
  return TraceGraphFind(copies, [&](TRACEGRAPHEDGE_t* c) { return c->visited == 0 && c->group == group; });
}

// ---- Building --------------------------------------------------------------

int32_t AddLinkedTrace(TRACELISTNODE_t* node, int32_t group, TRACEGRAPHVERTEX_t** graph) {
  POINT3_t startPoint{}, endPoint{};
  ERR_PASS(TraceGetEnds(0, node->trace, &startPoint, nullptr));
  ERR_PASS(TraceGetEnds(1, node->trace, &endPoint, nullptr));
  TRACEGRAPHVERTEX_t* start = nullptr;
  TRACEGRAPHVERTEX_t* end = nullptr;
  ERR_PASS(TraceGraphVertexCreate(&startPoint, 0, &start));
  TRACEGRAPHEDGE_t* out = nullptr;
  int32_t result = TraceGraphVertexCreate(&endPoint, 0, &end);
  if (result >= 0) result = TraceGraphAddEdge(node->trace, start, end, &out);
  if (result < 0) {
    TraceGraphFreeVertices(&end);
    TraceGraphFreeVertices(&start);
    ERR_PASS(result);
  }
  for (TRACEGRAPHEDGE_t* copy : {out, out->twin}) {
    copy->group = group;
    copy->listNode = node;
  }
  BsListAppend(start, graph);
  BsListAppend(end, graph);
  return 0;
}

int32_t AddLinkedLists(const PTRARRAY_t* lists, int32_t group, TRACEGRAPHVERTEX_t** graph) {
  if (lists == nullptr) return 0;
  for (int32_t i = 0; i < lists->count; ++i) {
    ERR_PASS(TraceListForEach(static_cast<TRACELISTNODE_t*>(lists->items[i]), [&](TRACELISTNODE_t* node) -> int32_t {
      if (node->trace != nullptr) ERR_PASS(AddLinkedTrace(node, group, graph));
      return 0;
    }));
  }
  return 0;
}

// Reverses every trace of the lists whose index passes the test; a null
// list among them fails before anything is reversed.
template <class Test>
int32_t ReversePassLists(const PTRARRAY_t* passes, Test reversed) {
  for (int32_t i = 0; i < passes->count; ++i) {
    if (reversed(i) && passes->items[i] == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  for (int32_t i = 0; i < passes->count; ++i) {
    if (reversed(i)) ERR_PASS(TraceListReverse(static_cast<TRACELISTNODE_t*>(passes->items[i])));
  }
  return 0;
}

using PassWalk = int32_t (*)(TRACEGRAPHVERTEX_t* graph, TRACEGROUP_t** groups);

// The linked graph with its vertex and edge records in two blocks, sized from
// the pieces and freed at once: what TraceGraphBuildLinked makes, without a
// record allocated and freed for every vertex and edge.
struct HeldGraph {
  AllocPtr<TRACEGRAPHVERTEX_t> vertices;  // in the order made
  AllocPtr<TRACEGRAPHEDGE_t> edges;       // out copy, then its twin, a trace
  int32_t count = 0;                      // vertices made, two a trace
  TRACEGRAPHVERTEX_t* graph = nullptr;    // the vertex list
};

// The traces of the lists (nodes without one add nothing to the graph).
int64_t TraceCountOf(const PTRARRAY_t* lists) {
  int64_t count = 0;
  if (lists == nullptr) return count;
  for (int32_t i = 0; i < lists->count; ++i) {
    TraceListForEach(static_cast<TRACELISTNODE_t*>(lists->items[i]),
                     [&](const TRACELISTNODE_t* node) { count += node->trace != nullptr ? 1 : 0; });
  }
  return count;
}

TRACEGRAPHVERTEX_t* HeldVertex(HeldGraph* held, const POINT3_t& point) {
  TRACEGRAPHVERTEX_t* vertex = held->vertices.get() + held->count++;
  vertex->next = vertex;
  vertex->prev = vertex;
  vertex->x = point.x;
  vertex->y = point.y;
  vertex->z = point.z;
  return vertex;
}

// AddLinkedTrace in the held records.
int32_t AddHeldTrace(TRACELISTNODE_t* node, int32_t group, HeldGraph* held) {
  POINT3_t startPoint{}, endPoint{};
  ERR_PASS(TraceGetEnds(0, node->trace, &startPoint, nullptr));
  ERR_PASS(TraceGetEnds(1, node->trace, &endPoint, nullptr));
  TRACEGRAPHEDGE_t* const out = held->edges.get() + held->count;
  TRACEGRAPHEDGE_t* const in = out + 1;
  TRACEGRAPHVERTEX_t* const start = HeldVertex(held, startPoint);
  TRACEGRAPHVERTEX_t* const end = HeldVertex(held, endPoint);
  for (TRACEGRAPHEDGE_t* copy : {out, in}) {
    copy->next = copy;
    copy->prev = copy;
    copy->startVertex = start;
    copy->endVertex = end;
    copy->trace = node->trace;
    copy->group = group;
    copy->listNode = node;
  }
  out->twin = in;
  in->twin = out;
  BsListAppend(out, &start->outEdges);
  BsListAppend(in, &end->inEdges);
  BsListAppend(start, &held->graph);
  BsListAppend(end, &held->graph);
  return 0;
}

int32_t AddHeldLists(const PTRARRAY_t* lists, int32_t group, HeldGraph* held) {
  if (lists == nullptr) return 0;
  for (int32_t i = 0; i < lists->count; ++i) {
    ERR_PASS(TraceListForEach(static_cast<TRACELISTNODE_t*>(lists->items[i]), [&](TRACELISTNODE_t* node) -> int32_t {
      if (node->trace != nullptr) ERR_PASS(AddHeldTrace(node, group, held));
      return 0;
    }));
  }
  return 0;
}

int32_t HeldGraphBuild(const PTRARRAY_t* passes, const PTRARRAY_t* links, HeldGraph* held) {
  const int64_t traces = TraceCountOf(passes) + TraceCountOf(links);
  if (traces == 0) return 0;
  if (traces > INT32_MAX / 2) ERR_RETURN(ERR_OUT_OF_MEMORY);
  const auto records = static_cast<size_t>(2 * traces);
  held->vertices.reset(static_cast<TRACEGRAPHVERTEX_t*>(AllocZeroed(records, sizeof(TRACEGRAPHVERTEX_t))));
  held->edges.reset(static_cast<TRACEGRAPHEDGE_t*>(AllocZeroed(records, sizeof(TRACEGRAPHEDGE_t))));
  if (held->vertices == nullptr || held->edges == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  ERR_PASS(AddHeldLists(passes, TRACEGRAPH_GROUP_PASS, held));
  ERR_PASS(AddHeldLists(links, TRACEGRAPH_GROUP_LINK, held));
  return 0;
}

int32_t LinkWith(PassWalk walk, double tol, const PTRARRAY_t* passes, const PTRARRAY_t* links, TRACEGROUP_t** groups) {
  HeldGraph held;
  ERR_PASS(HeldGraphBuild(passes, links, &held));
  ERR_PASS(TraceGraphMergeHeldVertices(tol, held.count, &held.graph));
  ERR_PASS(walk(held.graph, groups));
  return 0;
}

// ---- Walking -------------------------------------------------------------

int32_t GroupCreate(TRACEGROUP_t** groups, TRACEGROUP_t** group) {
  *group = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
  if (*group == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  (*group)->next = *group;
  (*group)->prev = *group;
  BsListAppend(*group, groups);
  return 0;
}

// A group whose first take failed holds nothing and goes again.
void DropIfEmpty(TRACEGROUP_t* group, TRACEGROUP_t** groups) {
  if (group->traces != nullptr) return;
  BsListRemove(group, groups);
  AllocFree(group);
}

// Moves the vertices and attachments of the edge's trace (reversed first
// when asked) into a new trace in a new node tagged by the edge's group, appended to the group;
// marks the edge and its vertices. Everything is allocated before the
// caller's trace is touched. A trace held by the edge's list node goes over
// whole (its motion code cleared, as on a new trace); the list node keeps
// no trace.
int32_t TakeEdge(TRACEGRAPHEDGE_t* edge, bool reverse, TRACEGROUP_t* group) {
  TRACE_t* source = edge->trace;
  TRACELISTNODE_t* const holder = edge->listNode;
  const bool whole = holder != nullptr && holder->trace == source && source->pool == nullptr;
  TRACE_t* taken = nullptr;
  if (whole) {
    taken = source;
  } else if (source->pool != nullptr) {
    ERR_PASS(RingCreateInPool(source->elementSize, source->pool, &taken));
  } else {
    ERR_PASS(RingCreate(source->elementSize, &taken));
  }
  TRACELISTNODE_t* node = nullptr;
  const int32_t result = TraceListNodeCreate(taken, &node);
  if (result < 0) {
    if (!whole) RingFree(&taken);
    ERR_PASS(result);
  }
  if (reverse) RingReverse(source);
  if (whole) {
    holder->trace = nullptr;
    taken->attribute = 0;
  } else {
    RingMoveNodes(source, taken);
    // What hangs on a pass (uncut markers) goes with it.
    taken->attachments = source->attachments;
    source->attachments = nullptr;
  }
  node->tag = IsPass(edge) ? TRACEGRAPH_TAG_PASS : TRACEGRAPH_TAG_LINK;
  BsListAppend(node, &group->traces);
  TraceGraphMarkEdge(edge, 1);
  edge->startVertex->mark = 1;
  edge->endVertex->mark = 1;
  return 0;
}

// Runs one chain from the start edge into a new group of *groups. Walks
// only mark edges, so the vertices before the last start found have no
// unvisited pass left: the next search begins at that start (the same
// vertex as a search from the graph's first, without rescanning).
template <class Chain>
int32_t WalkChains(TRACEGRAPHVERTEX_t* graph, TRACEGROUP_t** groups, Chain chain) {
  if (groups == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACEGRAPHVERTEX_t* from = graph;
  for (;;) {
    TRACEGRAPHVERTEX_t* vertex = nullptr;
    TRACEGRAPHEDGE_t* edge = nullptr;
    ERR_PASS(TraceGraphStartPass(nullptr, from, &vertex, &edge));
    if (edge == nullptr) return 0;
    from = vertex;
    TRACEGROUP_t* group = nullptr;
    ERR_PASS(GroupCreate(groups, &group));
    const int32_t result = chain(edge, group);
    DropIfEmpty(group, groups);
    ERR_PASS(result);
  }
}

// ---- Clipping --------------------------------------------------------------
// Every line meets the region's loops and every piece's middle is located in
// them; the loops' segments are filed once (BM_VCutLinePasses,
// bench/vcut_bench.cpp), so a line and a ray only walk the segments near
// them. The filings give the answers of the plain walks.

// The region's loops prepared for the lines: the outer loop, then the
// islands, as the collector and the location take them.
struct RegionIndex {
  Owned<TRACECROSSSET_t, TraceCrossSetFree> crossings;
  std::vector<Owned<TRACELOCATOR_t, TraceLocatorFree>> locators;  // outer, then islands
  std::vector<BOX_t> boxes;                                        // of the same loops
  BOX_t outerBox;
};

// A finite point this far outside a loop's box is outside the loop: the
// locator answers 0 there without walking (a point that is not finite goes
// to the locator, which reports it).
bool FarOutside(const BOX_t& box, const POINT3_t& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) &&
         (p.x < box.minX - EPS_ZERO || p.x > box.maxX + EPS_ZERO || p.y < box.minY - EPS_ZERO ||
          p.y > box.maxY + EPS_ZERO);
}

// The index of the region; a loop without a trace (which the plain location
// reports) leaves the index empty and the plain walks do the work.
int32_t RegionIndexBuild(const TRACENEST_t* region, RegionIndex* index) {
  std::vector<TRACE_t*> loops;
  bool complete = region->trace != nullptr;
  try {
    loops.push_back(region->trace);
    TraceListForEach(region->children, [&](const TRACENEST_t* island) {
      complete = complete && island->trace != nullptr;
      loops.push_back(island->trace);
    });
    if (!complete) return 0;
    index->locators.resize(loops.size());
    index->boxes.resize(loops.size());
  } catch (const std::bad_alloc&) {
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  TRACECROSSSET_t* set = nullptr;
  ERR_PASS(TraceCrossSetCreate(loops.data(), static_cast<int32_t>(loops.size()), &set));
  index->crossings.reset(set);
  for (size_t i = 0; i < loops.size(); ++i) {
    TRACELOCATOR_t* locator = nullptr;
    ERR_PASS(TraceLocatorCreate(loops[i], &locator));
    index->locators[i].reset(locator);
    TraceGetBox(loops[i], &index->boxes[i]);
  }
  index->outerBox = index->boxes[0];  // the region's own loop
  return 0;
}

bool RegionIndexed(const RegionIndex* index) { return index != nullptr && index->crossings != nullptr; }

// TraceNestLocatePointInRegion of the region through its locators.
int32_t LocateInRegion(RegionIndex* index, const POINT3_t& point, int32_t* where) {
  *where = 0;
  int32_t within = 0;
  BoxContainsPoint2D(&point, &index->outerBox, &within);
  if (!within) return 0;
  ERR_PASS(TraceLocatorPointInside(index->locators[0].get(), &point, where));
  for (size_t i = 1; i < index->locators.size() && *where == 1; ++i) {
    if (FarOutside(index->boxes[i], point)) continue;
    int32_t location = 0;
    ERR_PASS(TraceLocatorPointInside(index->locators[i].get(), &point, &location));
    if (location == -1) *where = -1;
    if (location == 1) *where = 0;
  }
  return 0;
}

int32_t CollectRegionCrossings(TRACE_t* line, TRACENEST_t* region, RegionIndex* index, ARRAY_t* crossings) {
  if (RegionIndexed(index)) {
    ERR_PASS(TraceCrossSetCollect(index->crossings.get(), line, crossings));
    return 0;
  }
  ERR_PASS(TraceCollectCrossings(line, region->trace, crossings));
  ERR_PASS(TraceListForEach(region->children, [&](TRACENEST_t* island) -> int32_t {
    ERR_PASS(TraceCollectCrossings(line, island->trace, crossings));
    return 0;
  }));
  return 0;
}

// TraceGraphPieceInRegion with the middle located by locate(middle, &where).
template <class Locate>
int32_t PieceInRegionWith(const TRACE_t* piece, Locate locate, int32_t* inside) {
  *inside = 0;
  if (piece->first == nullptr) return 0;
  double length = 0.0;
  ERR_PASS(TraceLength(piece, &length));
  if (length < EPS_LENGTH_SHORTEST) return 0;
  RINGNODE_t* const last = BsListPrev(piece->first);
  const POINT3_t start = TraceVertexPoint(TraceNodeVertex(piece->first));
  const POINT3_t end = TraceVertexPoint(TraceNodeVertex(last));
  POINT3_t middle{};
  ERR_PASS(TraceGetMidPointBetween(piece, piece->first, &start, last, &end, nullptr, &middle, nullptr));
  int32_t where = 0;
  ERR_PASS(locate(middle, &where));
  *inside = where != 0 ? 1 : 0;
  return 0;
}

int32_t PieceInRegion(const TRACE_t* piece, TRACENEST_t* region, RegionIndex* index, int32_t* inside) {
  if (!RegionIndexed(index)) {
    ERR_PASS(TraceGraphPieceInRegion(piece, region, inside));
    return 0;
  }
  ERR_PASS(PieceInRegionWith(
      piece, [&](const POINT3_t& middle, int32_t* where) { return LocateInRegion(index, middle, where); }, inside));
  return 0;
}

struct LineClip {
  TRACENEST_t* region;
  RegionIndex* index;
  double chord;
};

// 1 for a piece inside the region longer than chord.
int32_t KeepInside(void* context, const TRACE_t* piece) {
  const auto* clip = static_cast<const LineClip*>(context);
  int32_t inside = 0;
  double length = 0.0;
  ERR_PASS(PieceInRegion(piece, clip->region, clip->index, &inside));
  if (inside) ERR_PASS(TraceLength(piece, &length));
  return inside && length > clip->chord ? 1 : 0;
}

// Cuts the line at its crossings and keeps the pieces inside the region
// longer than chord, joined end to start, in *kept (null when none). The
// others are tested as they are cut and never made.
int32_t ClipLine(TRACE_t* line, TRACENEST_t* region, RegionIndex* index, const ARRAY_t* crossings, double chord,
                 TRACELISTNODE_t** kept) {
  LineClip clip{region, index, chord};
  ERR_PASS(TraceSplitAtCrossingsKept(crossings, line, KeepInside, &clip, kept));
  const int32_t result = *kept != nullptr ? TraceListJoinEndToStart(EPS_LENGTH_POINT, kept) : 0;
  if (result < 0) {
    TraceListFree(kept);
    ERR_PASS(result);
  }
  return 0;
}

int32_t AppendSplitBoundary(const ARRAY_t* crossings, const TRACE_t* boundary, PTRARRAY_t* boundaryPieces) {
  TRACELISTNODE_t* pieces = nullptr;
  ERR_PASS(TraceSplitAtCrossings(crossings, boundary, &pieces));
  if (pieces == nullptr) return 0;
  const int32_t result = PtrArrayAppend(pieces, boundaryPieces);
  if (result < 0) {
    TraceListFree(&pieces);
    ERR_PASS(result);
  }
  return 0;
}

// Each line is cut at its own crossings only (the others' lie on other
// traces), which then join the caller's array.
int32_t ClipLines(TRACENEST_t* region, RegionIndex* index, ARRAY_t* crossings, TRACELISTNODE_t* lines,
                  PTRARRAY_t* passPieces) {
  double chord = 0.0;
  ERR_PASS(MathGetTolerance(TOL_CHORD, &chord));
  ARRAY_t* lineCrossings = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), kLineCrossingsCapacity, kLineCrossingsCapacity, &lineCrossings));
  const ArrayPtr lineCrossingsHolder(lineCrossings);
  ERR_PASS(TraceListForEach(lines, [&](TRACELISTNODE_t* node) -> int32_t {
    if (node->trace == nullptr) return 0;
    ArrayClear(lineCrossings);
    ERR_PASS(CollectRegionCrossings(node->trace, region, index, lineCrossings));
    TRACELISTNODE_t* kept = nullptr;
    ERR_PASS(ClipLine(node->trace, region, index, lineCrossings, chord, &kept));
    // The caller's array grows by doubling: a fixed step would copy it
    // over and over on long runs of lines.
    int32_t result = 0;
    if (crossings->count + lineCrossings->count > crossings->capacity) {
      result = ArrayReserve(crossings, std::max(crossings->count + lineCrossings->count, 2 * crossings->capacity));
    }
    if (result >= 0) result = ArrayMoveAppend(crossings, lineCrossings);
    if (result >= 0 && kept != nullptr) result = PtrArrayAppend(kept, passPieces);
    if (result < 0) {
      TraceListFree(&kept);
      ERR_PASS(result);
    }
    return 0;
  }));
  return 0;
}

int32_t SplitBoundaries(TRACENEST_t* region, const ARRAY_t* crossings, PTRARRAY_t* boundaryPieces) {
  if (crossings->count == 0) return 0;
  ERR_PASS(AppendSplitBoundary(crossings, region->trace, boundaryPieces));
  ERR_PASS(TraceListForEach(region->children, [&](TRACENEST_t* island) -> int32_t {
    ERR_PASS(AppendSplitBoundary(crossings, island->trace, boundaryPieces));
    return 0;
  }));
  return 0;
}

}  // namespace

// ---- Building and linking ----------------------------------------------------

int32_t TraceGraphBuildLinked(const PTRARRAY_t* passes, const PTRARRAY_t* links, TRACEGRAPHVERTEX_t** vertices) {
  if (vertices == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *vertices = nullptr;
  TRACEGRAPHVERTEX_t* graph = nullptr;
  int32_t result = AddLinkedLists(passes, TRACEGRAPH_GROUP_PASS, &graph);
  if (result >= 0) result = AddLinkedLists(links, TRACEGRAPH_GROUP_LINK, &graph);
  if (result < 0) {
    TraceGraphFreeVertices(&graph);
    ERR_PASS(result);
  }
  *vertices = graph;
  return 0;
}

int32_t TraceGraphLinkPasses(int32_t reverseAll, double tol, const PTRARRAY_t* passes, const PTRARRAY_t* links,
                             TRACEGROUP_t** groups) {
  if (passes == nullptr || links == nullptr || groups == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (reverseAll) ERR_PASS(ReversePassLists(passes, [](int32_t) { return true; }));
  ERR_PASS(LinkWith(TraceGraphWalkPasses, tol, passes, links, groups));
  return 0;
}

int32_t TraceGraphLinkPassesZigzag(double tol, const PTRARRAY_t* passes, const PTRARRAY_t* links,
                                   TRACEGROUP_t** groups) {
  if (passes == nullptr || links == nullptr || groups == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ReversePassLists(passes, [](int32_t index) { return index % 2 == 1; }));
  ERR_PASS(LinkWith(TraceGraphWalkPassesZigzag, tol, passes, links, groups));
  return 0;
}

// ---- Clipping ----------------------------------------------------------------

int32_t TraceGraphClipPassesToRegion(TRACENEST_t* region, ARRAY_t* crossings, TRACELISTNODE_t** passes,
                                     PTRARRAY_t** boundaryPieces, PTRARRAY_t** passPieces) {
  if (region == nullptr || crossings == nullptr || passes == nullptr || *passes == nullptr ||
      boundaryPieces == nullptr || passPieces == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const int32_t lineCount = TraceListCount(*passes);
  PTRARRAY_t* passOut = nullptr;
  PTRARRAY_t* boundaryOut = nullptr;
  ERR_PASS(PtrArrayCreate(lineCount, kPassPiecesGrowth, &passOut));
  ArrayClear(crossings);
  // The lines stay whole until everything is made, so that a failure leaves
  // the caller's list as it was and no crossing refers to a released line
  // while the others are cut.
  RegionIndex index;
  int32_t result = RegionIndexBuild(region, &index);
  if (result >= 0) result = ClipLines(region, &index, crossings, *passes, passOut);
  if (result >= 0) result = PtrArrayCreate(2 * lineCount, lineCount, &boundaryOut);
  if (result >= 0) result = SplitBoundaries(region, crossings, boundaryOut);
  if (result < 0) {
    TraceGraphFreeListArray(&passOut);
    TraceGraphFreeListArray(&boundaryOut);
    ERR_PASS(result);
  }
  TraceListFree(passes);
  *passPieces = passOut;
  *boundaryPieces = boundaryOut;
  return 0;
}

void TraceGraphFreeListArray(PTRARRAY_t** array) {
  if (array == nullptr || *array == nullptr) return;
  for (int32_t i = 0; i < (*array)->count; ++i) {
    auto* list = static_cast<TRACELISTNODE_t*>((*array)->items[i]);
    TraceListFree(&list);
  }
  PtrArrayFree(*array);
  *array = nullptr;
}

int32_t TraceGraphPieceInRegion(const TRACE_t* piece, const TRACENEST_t* region, int32_t* inside) {
  if (piece == nullptr || region == nullptr || inside == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(PieceInRegionWith(
      piece,
      [&](const POINT3_t& middle, int32_t* where) {
        return TraceNestLocatePointInRegion(&middle, region, region->children, where);
      },
      inside));
  return 0;
}

// ---- Walks and their rules -----------------------------------------------------

int32_t TraceGraphWalkPasses(TRACEGRAPHVERTEX_t* graph, TRACEGROUP_t** groups) {
  ERR_PASS(WalkChains(graph, groups, [](TRACEGRAPHEDGE_t* current, TRACEGROUP_t* group) -> int32_t {
    for (;;) {
      ERR_PASS(TakeEdge(current, false, group));
      TRACEGRAPHEDGE_t* next = nullptr;
      ERR_PASS(TraceGraphNextPass(nullptr, current, &next));
      if (next == nullptr || !TraceGraphPassesAdjacent(current, next)) return 0;
      current = next;
    }
  }));
  return 0;
}

int32_t TraceGraphWalkPassesZigzag(TRACEGRAPHVERTEX_t* graph, TRACEGROUP_t** groups) {
  int32_t state = 0;
  ERR_PASS(WalkChains(graph, groups, [&](TRACEGRAPHEDGE_t* current, TRACEGROUP_t* group) -> int32_t {
    // The start pass is not an accepted pass: the first pass reached is
    // always taken, later ones only next to the one accepted before.
    const TRACEGRAPHEDGE_t* accepted = nullptr;
    for (;;) {
      ERR_PASS(TakeEdge(current, state != 0, group));
      TRACEGRAPHEDGE_t* next = nullptr;
      ERR_PASS(TraceGraphNextPassZigzag(&state, current, &next));
      if (next == nullptr) return 0;
      if (IsPass(next)) {
        if (accepted != nullptr && !TraceGraphPassesAdjacent(accepted, next)) return 0;
        accepted = next;
      }
      current = next;
    }
  }));
  return 0;
}

int32_t TraceGraphStartPass(void*, TRACEGRAPHVERTEX_t* first, TRACEGRAPHVERTEX_t** vertex, TRACEGRAPHEDGE_t** edge) {
  if (vertex == nullptr || edge == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *vertex = nullptr;
  *edge = nullptr;
  *vertex = TraceGraphFind(first, [&](TRACEGRAPHVERTEX_t* v) {
    *edge = FirstUnvisited(v->outEdges, TRACEGRAPH_GROUP_PASS);
    return *edge != nullptr;
  });
  return 0;
}

int32_t TraceGraphNextPass(void*, TRACEGRAPHEDGE_t* current, TRACEGRAPHEDGE_t** next) {
  if (current == nullptr || next == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *next = nullptr;
  if (!IsPass(current)) return 0;
  TRACEGRAPHVERTEX_t* const start = current->startVertex;
  TRACEGRAPHEDGE_t* const leaving = FirstUnvisited(start->outEdges, TRACEGRAPH_GROUP_LINK);
  TRACEGRAPHEDGE_t* const arriving = FirstUnvisited(start->inEdges, TRACEGRAPH_GROUP_LINK);
  if (leaving != nullptr) *next = FirstUnvisited(leaving->endVertex->outEdges, TRACEGRAPH_GROUP_PASS);
  if (*next == nullptr && arriving != nullptr) {
    *next = FirstUnvisited(arriving->startVertex->outEdges, TRACEGRAPH_GROUP_PASS);
  }
  return 0;
}

int32_t TraceGraphNextPassZigzag(void* context, TRACEGRAPHEDGE_t* current, TRACEGRAPHEDGE_t** next) {
  if (context == nullptr || current == nullptr || next == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *next = nullptr;
  auto* state = static_cast<int32_t*>(context);
  if (IsPass(current)) {
    TRACEGRAPHVERTEX_t* const end = current->endVertex;
    TRACEGRAPHEDGE_t* const leaving = FirstUnvisited(end->outEdges, TRACEGRAPH_GROUP_LINK);
    TRACEGRAPHEDGE_t* const arriving = FirstUnvisited(end->inEdges, TRACEGRAPH_GROUP_LINK);
    if (leaving != nullptr && FirstUnvisited(leaving->endVertex->outEdges, TRACEGRAPH_GROUP_PASS) != nullptr) {
      *next = leaving;
      *state = 0;
    } else if (arriving != nullptr &&
               FirstUnvisited(arriving->startVertex->outEdges, TRACEGRAPH_GROUP_PASS) != nullptr) {
      *next = arriving;
      *state = 1;
    }
    return 0;
  }
  TRACEGRAPHVERTEX_t* const far = *state != 0 ? current->startVertex : current->endVertex;
  *state = 0;
  *next = FirstUnvisited(far->outEdges, TRACEGRAPH_GROUP_PASS);
  return 0;
}

int32_t TraceGraphPassesAdjacent(const TRACEGRAPHEDGE_t* pass, const TRACEGRAPHEDGE_t* candidate) {
  if (pass == nullptr || candidate == nullptr || !IsPass(candidate)) return 0;
  auto atPass = [&](const TRACEGRAPHVERTEX_t* v) { return v == pass->startVertex || v == pass->endVertex; };
  int32_t links = 0;
  for (TRACEGRAPHVERTEX_t* v : {candidate->startVertex, candidate->endVertex}) {
    TraceListForEach(v->inEdges, [&](TRACEGRAPHEDGE_t* c) { links += IsLink(c) && atPass(c->startVertex) ? 1 : 0; });
    TraceListForEach(v->outEdges, [&](TRACEGRAPHEDGE_t* c) { links += IsLink(c) && atPass(c->endVertex) ? 1 : 0; });
  }
  return links >= 2 ? 1 : 0;
}
