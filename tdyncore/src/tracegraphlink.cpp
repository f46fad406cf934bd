#include "tracegraphlink.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <new>
#include <utility>
#include <vector>

#include "alloc.h"
#include "box.h"
#include "error.h"
#include "mathutil.h"
#include "ring.h"
#include "tolerance.h"
#include "tracecross.h"
#include "tracecut.h"
#include "tracejoin.h"
#include "tracelocate.h"
#include "tracemeasure.h"
#include "tracetransform.h"
#include "vec3.h"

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

// Blocks of vertex and edge records for this many records at most outlive
// their graph, for the next one on the same thread: megabytes taken from
// the top of the heap and handed back at every pattern were faulted in and
// cleared again each time (BM_VCutLinePasses, bench/vcut_bench.cpp).
constexpr size_t kKeptRecordsMost = size_t{1} << 15;

// Record blocks: those of a graph, or those kept for the next.
struct HeldBlocks {
  TRACEGRAPHVERTEX_t* vertices = nullptr;
  TRACEGRAPHEDGE_t* edges = nullptr;
  size_t records = 0;
};

void HeldBlocksFree(HeldBlocks* blocks) {
  AllocFree(blocks->vertices);
  AllocFree(blocks->edges);
  *blocks = HeldBlocks{};
}

// The blocks kept on this thread, freed with it.
struct KeptBlocks {
  HeldBlocks blocks;
  KeptBlocks() = default;
  KeptBlocks(const KeptBlocks&) = delete;
  KeptBlocks& operator=(const KeptBlocks&) = delete;
  ~KeptBlocks() { HeldBlocksFree(&blocks); }
};

thread_local KeptBlocks keptBlocks;

// The linked graph with its vertex and edge records in two blocks, sized from
// the pieces and freed at once: what TraceGraphBuildLinked makes, without a
// record allocated and freed for every vertex and edge.
struct HeldGraph {
  HeldBlocks blocks;                    // vertices in the order made; per trace an out copy, then its twin
  int32_t count = 0;                    // vertices made, two a trace
  TRACEGRAPHVERTEX_t* graph = nullptr;  // the vertex list
  HeldGraph() = default;
  HeldGraph(const HeldGraph&) = delete;
  HeldGraph& operator=(const HeldGraph&) = delete;
  // The larger blocks are kept (up to kKeptRecordsMost records), the others freed.
  ~HeldGraph() {
    HeldBlocks& kept = keptBlocks.blocks;
    if (blocks.records > kept.records && blocks.records <= kKeptRecordsMost) std::swap(blocks, kept);
    HeldBlocksFree(&blocks);
  }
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
  TRACEGRAPHVERTEX_t* vertex = held->blocks.vertices + held->count++;
  *vertex = TRACEGRAPHVERTEX_t{};
  vertex->next = vertex;
  vertex->prev = vertex;
  vertex->x = point.x;
  vertex->y = point.y;
  vertex->z = point.z;
  return vertex;
}

// An edge pair from startPoint to endPoint and its two vertices in the held
// records; node (and its trace) may be null for a link read by its ends.
void AddHeldEdge(const POINT3_t& startPoint, const POINT3_t& endPoint, TRACELISTNODE_t* node, int32_t group,
                 HeldGraph* held) {
  TRACEGRAPHEDGE_t* const out = held->blocks.edges + held->count;
  TRACEGRAPHEDGE_t* const in = out + 1;
  TRACEGRAPHVERTEX_t* const start = HeldVertex(held, startPoint);
  TRACEGRAPHVERTEX_t* const end = HeldVertex(held, endPoint);
  for (TRACEGRAPHEDGE_t* copy : {out, in}) {
    *copy = TRACEGRAPHEDGE_t{};
    copy->next = copy;
    copy->prev = copy;
    copy->startVertex = start;
    copy->endVertex = end;
    copy->trace = node != nullptr ? node->trace : nullptr;
    copy->group = group;
    copy->listNode = node;
  }
  out->twin = in;
  in->twin = out;
  // The vertices are new: each holds its one copy; LinkHeldVertices lists them.
  start->outEdges = out;
  end->inEdges = in;
}

// The held vertices listed in the order made, as appending each to the
// graph as it was made would list them, in one pass.
void LinkHeldVertices(HeldGraph* held) {
  TRACEGRAPHVERTEX_t* const vertices = held->blocks.vertices;
  const int32_t count = held->count;
  if (count == 0) return;
  for (int32_t i = 0; i < count; ++i) {
    vertices[i].next = &vertices[i + 1 < count ? i + 1 : 0];
    vertices[i].prev = &vertices[i > 0 ? i - 1 : count - 1];
  }
  held->graph = &vertices[0];
}

// AddLinkedTrace in the held records.
int32_t AddHeldTrace(TRACELISTNODE_t* node, int32_t group, HeldGraph* held) {
  POINT3_t startPoint{}, endPoint{};
  ERR_PASS(TraceGetEnds(0, node->trace, &startPoint, nullptr));
  ERR_PASS(TraceGetEnds(1, node->trace, &endPoint, nullptr));
  AddHeldEdge(startPoint, endPoint, node, group, held);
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

// The held records' blocks for the given number of traces (none for none).
// Each record is cleared as it is taken: clearing the blocks whole first
// went through megabytes twice (BM_VCutLinePasses, bench/vcut_bench.cpp).
int32_t HeldGraphReserve(int64_t traces, HeldGraph* held) {
  if (traces == 0) return 0;
  if (traces > INT32_MAX / 2) ERR_RETURN(ERR_OUT_OF_MEMORY);
  const auto records = static_cast<size_t>(2 * traces);
  if (keptBlocks.blocks.records >= records) {
    std::swap(held->blocks, keptBlocks.blocks);
    return 0;
  }
  held->blocks.vertices = static_cast<TRACEGRAPHVERTEX_t*>(AllocBytes(records * sizeof(TRACEGRAPHVERTEX_t)));
  held->blocks.edges = static_cast<TRACEGRAPHEDGE_t*>(AllocBytes(records * sizeof(TRACEGRAPHEDGE_t)));
  if (held->blocks.vertices == nullptr || held->blocks.edges == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  held->blocks.records = records;
  return 0;
}

int32_t HeldGraphBuild(const PTRARRAY_t* passes, const PTRARRAY_t* links, HeldGraph* held) {
  const int64_t traces = TraceCountOf(passes) + TraceCountOf(links);
  if (traces == 0) return 0;
  ERR_PASS(HeldGraphReserve(traces, held));
  ERR_PASS(AddHeldLists(passes, TRACEGRAPH_GROUP_PASS, held));
  ERR_PASS(AddHeldLists(links, TRACEGRAPH_GROUP_LINK, held));
  LinkHeldVertices(held);
  return 0;
}

// A link that stands in the graph by its ends alone: for walks that never
// take a link (one-way), which read no more of it.
struct LinkEnds {
  POINT3_t start;
  POINT3_t end;
};

// HeldGraphBuild with links given by their ends.
int32_t HeldGraphBuildWithEnds(const PTRARRAY_t* passes, const std::vector<LinkEnds>& links, HeldGraph* held) {
  const int64_t traces = TraceCountOf(passes) + static_cast<int64_t>(links.size());
  if (traces == 0) return 0;
  ERR_PASS(HeldGraphReserve(traces, held));
  ERR_PASS(AddHeldLists(passes, TRACEGRAPH_GROUP_PASS, held));
  for (const LinkEnds& ends : links) AddHeldEdge(ends.start, ends.end, nullptr, TRACEGRAPH_GROUP_LINK, held);
  LinkHeldVertices(held);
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
// no trace, or, given as ownNode (in no list), goes into the group itself,
// cleared as a new node.
int32_t TakeEdgeNode(TRACEGRAPHEDGE_t* edge, bool reverse, TRACEGROUP_t* group, TRACELISTNODE_t* ownNode) {
  TRACE_t* source = edge->trace;
  TRACELISTNODE_t* const holder = edge->listNode;
  const bool whole = holder != nullptr && holder->trace == source && source->pool == nullptr;
  if (ownNode != nullptr && (ownNode != holder || !whole)) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACE_t* taken = nullptr;
  if (whole) {
    taken = source;
  } else if (source->pool != nullptr) {
    ERR_PASS(RingCreateInPool(source->elementSize, source->pool, &taken));
  } else {
    ERR_PASS(RingCreate(source->elementSize, &taken));
  }
  TRACELISTNODE_t* node = ownNode;
  if (node != nullptr) {
    *node = TRACELISTNODE_t{};  // as a new node: only the trace and the tag set
    node->next = node->prev = node;
    node->trace = taken;
  }
  const int32_t result = node != nullptr ? 0 : TraceListNodeCreate(taken, &node);
  if (result < 0) {
    if (!whole) RingFree(&taken);
    ERR_PASS(result);
  }
  if (reverse) RingReverse(source);
  if (whole) {
    if (holder != node) holder->trace = nullptr;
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

int32_t TakeEdge(TRACEGRAPHEDGE_t* edge, bool reverse, TRACEGROUP_t* group) {
  ERR_PASS(TakeEdgeNode(edge, reverse, group, nullptr));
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

// The one-way walk taking each edge by take(edge, reverse, group).
template <class Take>
int32_t WalkOneWay(TRACEGRAPHVERTEX_t* graph, TRACEGROUP_t** groups, Take take) {
  ERR_PASS(WalkChains(graph, groups, [&](TRACEGRAPHEDGE_t* current, TRACEGROUP_t* group) -> int32_t {
    for (;;) {
      ERR_PASS(take(current, false, group));
      TRACEGRAPHEDGE_t* next = nullptr;
      ERR_PASS(TraceGraphNextPass(nullptr, current, &next));
      if (next == nullptr || !TraceGraphPassesAdjacent(current, next)) return 0;
      current = next;
    }
  }));
  return 0;
}

// The zigzag walk taking each edge by take(edge, reverse, group).
template <class Take>
int32_t WalkZigzag(TRACEGRAPHVERTEX_t* graph, TRACEGROUP_t** groups, Take take) {
  int32_t state = 0;
  ERR_PASS(WalkChains(graph, groups, [&](TRACEGRAPHEDGE_t* current, TRACEGROUP_t* group) -> int32_t {
    // The start pass is not an accepted pass: the first pass reached is
    // always taken, later ones only next to the one accepted before.
    const TRACEGRAPHEDGE_t* accepted = nullptr;
    for (;;) {
      ERR_PASS(take(current, state != 0, group));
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

// ---- Clipping --------------------------------------------------------------
// Every line meets the region's loops and every piece's middle is located in
// them; the loops' segments are filed once (BM_VCutLinePasses,
// bench/vcut_bench.cpp), so a line and a ray only walk the segments near
// them. The filings give the answers of the plain walks.

// The region's loops prepared for the lines: the outer loop, then the
// islands, as the collector and the location take them.
struct RegionIndex {
  Owned<TRACECROSSSET_t, TraceCrossSetFree> crossings;
  std::vector<const TRACE_t*> loops;                               // outer, then islands
  std::vector<Owned<TRACELOCATOR_t, TraceLocatorFree>> locators;   // of the same loops, made when first asked
  std::vector<BOX_t> boxes;                                        // of the same loops
  BOX_t outerBox;
  int32_t straight = -1;  // 1 when no loop has an arc, 0 when one has; -1 not yet walked
  // Per loop, once walked: 1 when none of its vertices is marked TRACEVTX_SPLIT.
  std::vector<char> unmarked;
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
// reports) leaves the index empty and the plain walks do the work. The box
// of the region's own loop is outerBox when given (its walk over a long
// loop is not made twice: BM_VCutLinePasses, bench/vcut_bench.cpp).
int32_t RegionIndexBuild(const TRACENEST_t* region, const BOX_t* outerBox, RegionIndex* index) {
  std::vector<TRACE_t*> loops;
  bool complete = region->trace != nullptr;
  try {
    loops.push_back(region->trace);
    TraceListForEach(region->children, [&](const TRACENEST_t* island) {
      complete = complete && island->trace != nullptr;
      loops.push_back(island->trace);
    });
    if (!complete) return 0;
    index->loops.assign(loops.begin(), loops.end());
    index->locators.resize(loops.size());
    index->boxes.resize(loops.size());
  } catch (const std::bad_alloc&) {
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  TRACECROSSSET_t* set = nullptr;
  ERR_PASS(TraceCrossSetCreate(loops.data(), static_cast<int32_t>(loops.size()), &set));
  index->crossings.reset(set);
  for (size_t i = 0; i < loops.size(); ++i) {
    if (i == 0 && outerBox != nullptr) {
      index->boxes[i] = *outerBox;
    } else {
      TraceGetBox(loops[i], &index->boxes[i]);
    }
  }
  index->outerBox = index->boxes[0];  // the region's own loop
  return 0;
}

// TraceLocatorPointInside of loop i, its locator made the first time: lines
// whose sides are read by parity may never ask for most of them.
int32_t LocateInLoop(RegionIndex* index, size_t i, const POINT3_t& point, int32_t* location) {
  if (index->locators[i] == nullptr) {
    TRACELOCATOR_t* locator = nullptr;
    ERR_PASS(TraceLocatorCreate(index->loops[i], &locator));
    index->locators[i].reset(locator);
  }
  ERR_PASS(TraceLocatorPointInside(index->locators[i].get(), &point, location));
  return 0;
}

bool RegionIndexed(const RegionIndex* index) { return index != nullptr && index->crossings != nullptr; }

// TraceNestLocatePointInRegion of the region through its locators.
int32_t LocateInRegion(RegionIndex* index, const POINT3_t& point, int32_t* where) {
  *where = 0;
  int32_t within = 0;
  BoxContainsPoint2D(&point, &index->outerBox, &within);
  if (!within) return 0;
  ERR_PASS(LocateInLoop(index, 0, point, where));
  for (size_t i = 1; i < index->locators.size() && *where == 1; ++i) {
    if (FarOutside(index->boxes[i], point)) continue;
    int32_t location = 0;
    ERR_PASS(LocateInLoop(index, i, point, &location));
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

// ---- Sides by parity ---------------------------------------------------------
// A straight line that reaches past the region's loops at both ends and
// passes no loop vertex closely crosses every loop edge it meets cleanly,
// once, well inside the edge. A point of such a line away from those
// crossings lies inside a loop exactly when an odd number of that loop's
// crossings lies before it along the line: the answer the location of a
// piece's middle gives, without the ray walks (BM_VCutLinePasses,
// bench/vcut_bench.cpp). Where loop vertices pass near a line, the stretch
// their edges cover is left out: points before the first such stretch count
// from the line's first end, points after the last from its other end when
// that too is outside every loop. Any line or point the reasoning does not
// cover is located as before.

// The lines as one run of parallel ones.
struct LineRun {
  bool usable = false;      // straight loops, a first line with a direction
  POINT3_t along{};         // unit direction of the first line
  POINT3_t across{};        // its normal
  double margin = 0.0;      // a vertex this near a line unsettles it
  double slack = 0.0;       // beyond the rounding of the places along the lines
  std::vector<char> clean;  // per line in list order
  std::vector<char> farEndOutside;  // per line: its other end too is outside every loop
  // Per line, the loop vertices passing near it and the stretches along it
  // their edges cover, where its sides are not read by parity.
  std::vector<std::vector<const RINGNODE_t*>> nearVertices;
  std::vector<std::vector<std::pair<double, double>>> stretches;
};

double Along(const POINT3_t& direction, double x, double y) { return direction.x * x + direction.y * y; }

// The stretch along the lines that a vertex's two edges cover, widened by
// the margin and by the collector's reach past an edge's ends.
std::pair<double, double> NearStretch(const LineRun& run, const RINGNODE_t* node) {
  double low = HUGE_VAL, high = -HUGE_VAL, reach = 0.0;
  const TRACEVERTEX_t* at = TraceNodeVertex(node);
  for (const RINGNODE_t* other : std::initializer_list<const RINGNODE_t*>{BsListPrev(node), node, BsListNext(node)}) {
    const TRACEVERTEX_t* vertex = TraceNodeVertex(other);
    const double u = Along(run.along, vertex->x, vertex->y);
    low = std::min(low, u);
    high = std::max(high, u);
    reach = std::max(reach, std::hypot(vertex->x - at->x, vertex->y - at->y));
  }
  const double widen = run.margin + 2e-6 * reach;
  return {low - widen, high + widen};
}

// The lines' places across the run, those parallel to the first line and
// within bounds; the others stay unclean.
void LineRunPlaces(TRACELISTNODE_t* lines, LineRun* run, std::vector<std::pair<double, int32_t>>* places,
                   std::vector<std::pair<double, double>>* extents) {
  int32_t number = 0;
  TraceListForEach(lines, [&](const TRACELISTNODE_t* node) {
    const int32_t lineIndex = number++;
    const TRACE_t* line = node->trace;
    if (line == nullptr || line->first == nullptr || RingCount(line) != 2) return;
    const TRACEVERTEX_t* a = TraceNodeVertex(line->first);
    const TRACEVERTEX_t* b = TraceNodeVertex(BsListNext(line->first));
    if (!run->usable) {
      const double dx = b->x - a->x, dy = b->y - a->y, length = std::hypot(dx, dy);
      if (!(length > 0.0) || !std::isfinite(length)) return;
      run->usable = true;
      run->along = {dx / length, dy / length, 0.0};
      run->across = {-run->along.y, run->along.x, 0.0};
    }
    const double va = Along(run->across, a->x, a->y), vb = Along(run->across, b->x, b->y);
    const double ua = Along(run->along, a->x, a->y), ub = Along(run->along, b->x, b->y);
    if (!std::isfinite(va + vb + ua + ub) || std::fabs(va - vb) > run->margin / 4.0) return;
    run->clean[static_cast<size_t>(lineIndex)] = 1;
    places->emplace_back(va, lineIndex);
    (*extents)[static_cast<size_t>(lineIndex)] = {std::min(ua, ub), std::max(ua, ub)};
  });
}

// The run of the lines against the region's loops: which lines may read
// their sides by parity.
int32_t LineRunBuild(RegionIndex* regionIndex, TRACELISTNODE_t* lines, LineRun* run) {
  const RegionIndex& index = *regionIndex;
  if (!RegionIndexed(&index)) return 0;
  double scale = 0.0;
  for (const BOX_t& box : index.boxes) {
    scale = std::max({scale, std::fabs(box.minX), std::fabs(box.maxX), std::fabs(box.minY), std::fabs(box.maxY)});
  }
  if (!std::isfinite(scale)) return 0;
  run->margin = 0.4 * EPS_LENGTH_SHORTEST + 1e-10 * scale;
  std::vector<std::pair<double, int32_t>> places;
  std::vector<std::pair<double, double>> extents;
  std::vector<char> unmarked;
  try {
    unmarked.assign(index.loops.size(), 1);
    const auto count = static_cast<size_t>(TraceListCount(lines));
    run->clean.assign(count, 0);
    run->farEndOutside.assign(count, 0);
    run->nearVertices.resize(count);
    run->stretches.resize(count);
    extents.resize(count);
    places.reserve(count);
  } catch (const std::bad_alloc&) {
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  LineRunPlaces(lines, run, &places, &extents);
  if (!run->usable) return 0;
  // Places along an axis are exact; along any other direction they carry
  // rounding (far below this).
  run->slack = 1e-13 * scale;
  const double startSlack = run->along.x == 0.0 || run->along.y == 0.0 ? 0.0 : run->slack;
  if (!std::is_sorted(places.begin(), places.end())) std::sort(places.begin(), places.end());
  double low = HUGE_VAL, high = -HUGE_VAL;
  bool straight = true;
  // The first place at or past each vertex's reach: neighbouring vertices
  // lie at neighbouring places, so the search steps on from the last one
  // rather than bisecting the places for every vertex (BM_VCutLinePasses).
  size_t cursor = 0;
  for (size_t k = 0; k < index.loops.size(); ++k) {
    const RINGNODE_t* node = index.loops[k]->first;
    if (node == nullptr) continue;
    do {
      const TRACEVERTEX_t& vertex = *TraceNodeVertex(node);
      if ((vertex.flags & TRACEVTX_ARC_INTERIOR) != 0) straight = false;
      if ((vertex.flags & TRACEVTX_SPLIT) != 0) unmarked[k] = 0;
      const double u = Along(run->along, vertex.x, vertex.y), v = Along(run->across, vertex.x, vertex.y);
      low = std::min(low, u);
      high = std::max(high, u);
      const double from = v - 2.0 * run->margin;
      while (cursor > 0 && !(places[cursor - 1].first < from)) --cursor;
      while (cursor < places.size() && places[cursor].first < from) ++cursor;
      for (auto near = places.begin() + static_cast<std::ptrdiff_t>(cursor);
           near != places.end() && near->first <= v + 2.0 * run->margin; ++near) {
        const auto line = static_cast<size_t>(near->second);
        run->nearVertices[line].push_back(node);
        run->stretches[line].push_back(NearStretch(*run, node));
      }
      node = BsListNext(node);
    } while (node != index.loops[k]->first);
  }
  run->usable = straight && std::isfinite(low) && std::isfinite(high);
  regionIndex->straight = straight ? 1 : 0;  // for the boundary pieces: a long loop is walked once
  regionIndex->unmarked.swap(unmarked);
  // No loop reaches back past a line's first end, which is therefore outside
  // every loop. A loop may reach past the other end by the rounding of the
  // ends: an edge crossing the line there rises so steeply (the margin over
  // the slack) that no piece's middle comes near it.
  for (size_t i = 0; i < run->clean.size(); ++i) {
    if (extents[i].first > low - startSlack || extents[i].second < high - run->slack) run->clean[i] = 0;
    run->farEndOutside[i] = extents[i].second >= high + startSlack ? 1 : 0;
    std::sort(run->stretches[i].begin(), run->stretches[i].end());
  }
  return 0;
}

// One line's crossings in order along it, each with its loop.
struct LineSides {
  bool known = false;
  double minSine = 0.0;  // of the angles at which the loops' edges cross it
  std::vector<std::pair<double, int32_t>> hits;
  std::vector<char> odd;  // per loop, zero between uses
  // Where vertices pass near the line: sides are read from the first end
  // before the first stretch, from the other end after the last.
  const std::vector<std::pair<double, double>>* stretches = nullptr;
  bool farEndOutside = false;
};

// The crossings of a line (collected member by member, in the loops'
// order); unknown sides when any of them away from near vertices is not
// clean after all: two too close together or, on a line no vertex comes
// near, a loop crossed an odd number of times.
void LineSidesRead(const LineRun& run, const RegionIndex& index, int32_t lineIndex, const TRACE_t* line,
                   const ARRAY_t* crossings, LineSides* sides) {
  sides->known = false;
  if (!run.usable || !run.clean[static_cast<size_t>(lineIndex)]) return;
  const auto at = static_cast<size_t>(lineIndex);
  const std::vector<const RINGNODE_t*>& nearVertices = run.nearVertices[at];
  sides->stretches = &run.stretches[at];
  sides->farEndOutside = run.farEndOutside[at] != 0;
  const bool disturbed = !nearVertices.empty();
  auto inStretch = [&](double u) {
    for (const auto& stretch : *sides->stretches) {
      if (stretch.first <= u && u <= stretch.second) return true;
    }
    return false;
  };
  sides->hits.clear();
  sides->minSine = HUGE_VAL;
  const auto* records = static_cast<const TRACECROSS_t*>(crossings->data);
  size_t loop = 0;
  for (int32_t i = 0; i < crossings->count; ++i) {
    const TRACECROSS_t& record = records[i];
    while (loop < index.loops.size() && index.loops[loop] != record.hitB.trace) ++loop;
    if (loop == index.loops.size() || record.hitA.trace != line) return;
    const RINGNODE_t* start = record.hitB.node;
    const RINGNODE_t* end = BsListNext(start);
    const double u = Along(run.along, record.hitA.x, record.hitA.y);
    // An edge at a near vertex lies within its stretch, which no piece read
    // by parity reaches.
    const bool nearEdge = disturbed && std::any_of(nearVertices.begin(), nearVertices.end(),
                                                   [&](const RINGNODE_t* n) { return n == start || n == end; });
    if (nearEdge && !inStretch(u)) return;
    if (!nearEdge) {
      const TRACEVERTEX_t* a = TraceNodeVertex(start);
      const TRACEVERTEX_t* b = TraceNodeVertex(end);
      const double ex = b->x - a->x, ey = b->y - a->y;
      const double sine = std::fabs(run.along.x * ey - run.along.y * ex) / std::hypot(ex, ey);
      if (!(sine > 0.0)) return;
      sides->minSine = std::min(sides->minSine, sine);
    }
    sides->hits.emplace_back(u, static_cast<int32_t>(loop));
  }
  std::sort(sides->hits.begin(), sides->hits.end());
  bool even = true;
  for (size_t k = 0; k < sides->hits.size(); ++k) {
    const bool closeToPrevious = k > 0 && !(sides->hits[k].first - sides->hits[k - 1].first > 4.0 * run.margin);
    if (closeToPrevious && !(disturbed && inStretch(sides->hits[k].first) && inStretch(sides->hits[k - 1].first))) {
      even = false;
    }
    sides->odd[static_cast<size_t>(sides->hits[k].second)] ^= 1;
  }
  for (const auto& hit : sides->hits) {
    even = even && (disturbed || sides->odd[static_cast<size_t>(hit.second)] == 0);
    sides->odd[static_cast<size_t>(hit.second)] = 0;
  }
  sides->known = even;
}

// 1 inside the region, 0 outside, for the point at place u along a line of
// known sides, from the crossings before it (or, fromFarEnd, after it):
// inside the outer loop and in no island.
int32_t SideByParity(LineSides* sides, double u, bool fromFarEnd) {
  bool outer = false;
  int32_t islands = 0;
  const auto count = sides->hits.size();
  auto counted = [&](size_t k) { return fromFarEnd ? sides->hits[count - 1 - k] : sides->hits[k]; };
  size_t k = 0;
  for (; k < count && (fromFarEnd ? counted(k).first > u : counted(k).first < u); ++k) {
    const auto loop = static_cast<size_t>(counted(k).second);
    sides->odd[loop] ^= 1;
    if (loop == 0) {
      outer = !outer;
    } else {
      islands += sides->odd[loop] != 0 ? 1 : -1;
    }
  }
  while (k > 0) sides->odd[static_cast<size_t>(counted(--k).second)] = 0;
  return outer && islands == 0 ? 1 : 0;
}

// -1 when the point at place u along a line of known sides cannot be read
// by parity, else 0 from the line's first end, 1 from its other end: the
// crossings counted and the edges near the point must all be clean ones.
int32_t ParityEnd(const LineSides& sides, double u, double margin) {
  const auto& stretches = *sides.stretches;
  if (stretches.empty() || u <= stretches.front().first - margin) return 0;
  double last = -HUGE_VAL;
  for (const auto& stretch : stretches) last = std::max(last, stretch.second);
  return sides.farEndOutside && u >= last + margin ? 1 : -1;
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
  const LineRun* run;  // null: every piece located
  LineSides* sides;
  RING_t* stock;  // nodes for the kept pieces
};

// TraceLength of a piece; one straight segment of two vertices (most pieces
// of a line) is measured without the segment walk (BM_VCutLinePasses,
// bench/vcut_bench.cpp).
int32_t PieceLength(const TRACE_t* piece, double* length) {
  RINGNODE_t* const first = piece->first;
  RINGNODE_t* const second = first != nullptr ? BsListNext(first) : nullptr;
  if (second != nullptr && second != first && second == BsListPrev(first) &&
      (TraceNodeVertex(second)->flags & TRACEVTX_ARC_INTERIOR) == 0) {
    *length = MathDistance(TraceVertexPoint(TraceNodeVertex(first)), TraceVertexPoint(TraceNodeVertex(second)));
    return 0;
  }
  ERR_PASS(TraceLength(piece, length));
  return 0;
}

// 1 for a piece inside the region longer than chord. A piece no longer than
// chord is dropped without locating it (its ends are then finite, so the
// location could not fail); on a line of known sides a piece long enough
// that no edge comes near its middle takes the side its place gives.
int32_t KeepInside(void* context, const TRACE_t* piece) {
  const auto* clip = static_cast<const LineClip*>(context);
  int32_t inside = 0;
  double length = 0.0;
  bool measured = false;
  if (clip->run != nullptr && piece->first != nullptr) {
    ERR_PASS(PieceLength(piece, &length));
    measured = true;
    if (length <= clip->chord) return 0;
    if (clip->sides->known && 0.5 * length * clip->sides->minSine > 4.0 * clip->run->margin) {
      const TRACEVERTEX_t* first = TraceNodeVertex(piece->first);
      const TRACEVERTEX_t* last = TraceNodeVertex(BsListPrev(piece->first));
      const double middle =
          0.5 * (Along(clip->run->along, first->x, first->y) + Along(clip->run->along, last->x, last->y));
      const int32_t end = ParityEnd(*clip->sides, middle, 4.0 * clip->run->margin);
      if (end >= 0) return SideByParity(clip->sides, middle, end == 1);
    }
  }
  ERR_PASS(PieceInRegion(piece, clip->region, clip->index, &inside));
  if (inside && !measured) ERR_PASS(PieceLength(piece, &length));
  return inside && length > clip->chord ? 1 : 0;
}

// False when no piece of the list ends within tol in x and in y of the
// start of another, so nowhere nearer than tol in XY: TraceListJoinEndToStart
// would then join nothing. The pieces of one line are few, and a line
// crossing islands keeps several that are never joined (BM_VCutLinePasses,
// bench/vcut_bench.cpp).
bool AnyEndNearStart(double tol, TRACELISTNODE_t* pieces) {
  bool near = false;
  TraceListForEach(pieces, [&](const TRACELISTNODE_t* from) {
    if (near || from->trace == nullptr || from->trace->first == nullptr) return;
    const TRACEVERTEX_t* end = TraceNodeVertex(BsListPrev(from->trace->first));
    TraceListForEach(pieces, [&](const TRACELISTNODE_t* to) {
      if (to == from || to->trace == nullptr || to->trace->first == nullptr) return;
      const TRACEVERTEX_t* start = TraceNodeVertex(to->trace->first);
      near = near || (std::fabs(start->x - end->x) <= tol && std::fabs(start->y - end->y) <= tol);
    });
  });
  return near;
}

// Cuts the line at its crossings and keeps the pieces inside the region
// longer than chord, joined end to start, in *kept (null when none). The
// others are tested as they are cut and never made.
int32_t ClipLine(LineClip* clip, TRACE_t* line, const ARRAY_t* crossings, TRACELISTNODE_t** kept) {
  ERR_PASS(TraceSplitAtCrossingsKeptFrom(clip->stock, crossings, line, KeepInside, clip, kept));
  // A lone piece has no other to join (most lines of a pattern keep one).
  const bool several = *kept != nullptr && BsListNext(*kept) != *kept;
  const bool joinable = several && AnyEndNearStart(EPS_LENGTH_POINT, *kept);
  const int32_t result = joinable ? TraceListJoinEndToStart(EPS_LENGTH_POINT, kept) : 0;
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
// traces), which then join the caller's array. With the region indexed, the
// crossings of all lines are collected at once (in the same order) into
// the caller's array and each line reads its own stretch of it.
int32_t ClipLines(TRACENEST_t* region, RegionIndex* index, ARRAY_t* crossings, TRACELISTNODE_t* lines,
                  PTRARRAY_t* passPieces) {
  double chord = 0.0;
  ERR_PASS(MathGetTolerance(TOL_CHORD, &chord));
  ARRAY_t* lineCrossings = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), kLineCrossingsCapacity, kLineCrossingsCapacity, &lineCrossings));
  const ArrayPtr lineCrossingsHolder(lineCrossings);
  LineRun run;
  LineSides sides;
  ERR_PASS(LineRunBuild(index, lines, &run));
  std::vector<TRACE_t*> traces;
  std::vector<int32_t> starts;
  try {
    sides.odd.assign(index->loops.size(), 0);
    if (RegionIndexed(index)) {
      TraceListForEach(lines, [&](TRACELISTNODE_t* node) { traces.push_back(node->trace); });
      starts.resize(traces.size() + 1);
    }
  } catch (const std::bad_alloc&) {
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  const bool collected = RegionIndexed(index);
  if (collected) {
    ERR_PASS(TraceCrossSetCollectLines(index->crossings.get(), traces.data(), static_cast<int32_t>(traces.size()),
                                       crossings, starts.data()));
  }
  // The pieces of all lines take their nodes from one stock, in blocks.
  RING_t* stock = nullptr;
  ERR_PASS(RingCreate(static_cast<int32_t>(sizeof(TRACEVERTEX_t)), &stock));
  const RingPtr stockHolder(stock);
  LineClip clip{region, index, chord, RegionIndexed(index) ? &run : nullptr, &sides, stock};
  int32_t lineIndex = -1;
  ERR_PASS(TraceListForEach(lines, [&](TRACELISTNODE_t* node) -> int32_t {
    ++lineIndex;
    if (node->trace == nullptr) return 0;
    // A read-only view of the line's records in the caller's array.
    const auto at = static_cast<size_t>(lineIndex);
    const int32_t count = collected ? starts[at + 1] - starts[at] : 0;
    const ARRAY_t view{collected ? static_cast<TRACECROSS_t*>(crossings->data) + starts[at] : nullptr,
                       static_cast<int32_t>(sizeof(TRACECROSS_t)), count, count, count, 0};
    if (!collected) {
      ArrayClear(lineCrossings);
      ERR_PASS(CollectRegionCrossings(node->trace, region, index, lineCrossings));
    }
    const ARRAY_t* own = collected ? &view : lineCrossings;
    try {
      LineSidesRead(run, *index, lineIndex, node->trace, own, &sides);
    } catch (const std::bad_alloc&) {
      ERR_RETURN(ERR_OUT_OF_MEMORY);
    }
    TRACELISTNODE_t* kept = nullptr;
    ERR_PASS(ClipLine(&clip, node->trace, own, &kept));
    // The caller's array grows by doubling: a fixed step would copy it
    // over and over on long runs of lines.
    int32_t result = 0;
    if (!collected && crossings->count + lineCrossings->count > crossings->capacity) {
      result = ArrayReserve(crossings, std::max(crossings->count + lineCrossings->count, 2 * crossings->capacity));
    }
    if (result >= 0 && !collected) result = ArrayMoveAppend(crossings, lineCrossings);
    if (result >= 0 && kept != nullptr) result = PtrArrayAppend(kept, passPieces);
    if (result < 0) {
      TraceListFree(&kept);
      ERR_PASS(result);
    }
    return 0;
  }));
  return 0;
}

// The loops' traces in address order, to tell a record whose A hit lies on
// a loop without walking the loops.
std::vector<const TRACE_t*> LoopsByAddress(const RegionIndex& index) {
  std::vector<const TRACE_t*> sorted(index.loops);
  std::sort(sorted.begin(), sorted.end(), std::less<const TRACE_t*>());
  return sorted;
}

// The loop of index.loops a record's B hit lies on, the first searched from
// guess on (the records of one line come loop by loop); -1 when on none, or
// when its A hit lies on a loop too.
int32_t LoopOfRecord(const RegionIndex& index, const std::vector<const TRACE_t*>& byAddress,
                     const TRACECROSS_t& record, size_t guess) {
  if (std::binary_search(byAddress.begin(), byAddress.end(), record.hitA.trace, std::less<const TRACE_t*>())) {
    return -1;
  }
  const size_t count = index.loops.size();
  for (size_t k = 0; k < count; ++k) {
    const size_t at = (guess + k) % count;
    if (index.loops[at] == record.hitB.trace) return static_cast<int32_t>(at);
  }
  return -1;
}

// take(record) of every record grouped by loop, in their order within each
// group, so that each loop reads its own records rather than all of them
// (the same hits in the same order: BM_VCutLinePasses, where every loop
// scanned every line's records). *starts gets each group's first element
// and one past the last; false (nothing grouped) when a record does not
// name a loop by its B hit alone.
template <class Element, class Take>
bool GroupByLoop(const RegionIndex& index, const ARRAY_t* crossings, Take take, std::vector<int32_t>* starts,
                 std::vector<Element>* grouped) {
  const auto* records = static_cast<const TRACECROSS_t*>(crossings->data);
  const std::vector<const TRACE_t*> byAddress = LoopsByAddress(index);
  std::vector<int32_t> loopOf(static_cast<size_t>(crossings->count));
  starts->assign(index.loops.size() + 1, 0);
  size_t guess = 0;
  for (int32_t i = 0; i < crossings->count; ++i) {
    const int32_t loop = LoopOfRecord(index, byAddress, records[i], guess);
    if (loop < 0) return false;
    loopOf[static_cast<size_t>(i)] = loop;
    ++(*starts)[static_cast<size_t>(loop) + 1];
    guess = static_cast<size_t>(loop);
  }
  for (size_t k = 1; k < starts->size(); ++k) (*starts)[k] += (*starts)[k - 1];
  grouped->resize(static_cast<size_t>(crossings->count));
  std::vector<int32_t> next(starts->begin(), starts->end() - 1);
  for (int32_t i = 0; i < crossings->count; ++i) {
    (*grouped)[static_cast<size_t>(next[static_cast<size_t>(loopOf[static_cast<size_t>(i)])]++)] = take(records[i]);
  }
  return true;
}

bool GroupRecordsByLoop(const RegionIndex& index, const ARRAY_t* crossings, std::vector<int32_t>* starts,
                        std::vector<TRACECROSS_t>* grouped) {
  return GroupByLoop(index, crossings, [](const TRACECROSS_t& record) { return record; }, starts, grouped);
}

// ---- Boundary piece ends ------------------------------------------------------
// The ends of the pieces TraceSplitAtCrossings cuts a loop of lines into, in
// the order it hands them out, with the same TRACEVTX_SPLIT marks cleared on
// the loop: one-way linking reads no more of a boundary piece, and making
// and freeing thousands of them took a fifth of BM_VCutLinePasses. Each step
// below is the cut's own (WalkHits, ClosePiece, Rejoin in tracecut.cpp) for
// a loop without arcs.

POINT3_t NodePoint(const RINGNODE_t* node) { return TraceVertexPoint(TraceNodeVertex(node)); }
POINT3_t HitPosition(const TRACEHIT_t& hit) { return {hit.x, hit.y, hit.z}; }

// The marks the copy of the run from `from` through `to` (or the last node)
// clears; the position of the run's last vertex.
POINT3_t ClearRun(const TRACE_t* loop, RINGNODE_t* from, const RINGNODE_t* to) {
  RINGNODE_t* const last = BsListPrev(loop->first);
  for (RINGNODE_t* node = from;; node = BsListNext(node)) {
    TraceNodeVertex(node)->flags &= ~TRACEVTX_SPLIT;
    if (node == to || node == last) return NodePoint(node);
  }
}

// The ends of a piece closed at hit: its end moves onto the hit when its
// last vertex lies there already (or the hit starts its segment), taking
// a piece of one vertex along.
LinkEnds ClosedEnds(const POINT3_t& start, bool single, const POINT3_t& lastVertex, const TRACEHIT_t& hit) {
  const POINT3_t point = HitPosition(hit);
  if (Vec3DistanceXY(lastVertex, point) > EPS_ZERO && hit.t > EPS_ZERO) return {start, point};
  return {single ? point : start, point};
}

// A boundary piece by its loop and the hits it runs between, as
// TraceCutPieceAtHits takes them.
struct PieceSpan {
  int32_t loop;
  int32_t from;
  int32_t to;
};

// Each loop's thinned hits (those of loop k from starts[k], kept[k] of
// them) and the span of every boundary piece, in the order of their ends.
struct BoundaryHits {
  std::vector<int32_t> starts;
  std::vector<TRACEHIT_t> hits;
  std::vector<int32_t> kept;
  std::vector<PieceSpan> spans;
};

// With unmarked, no vertex of the loop has a mark to clear: a run's last
// vertex is its `to` node, which the walk would reach first (hits of other
// nodes come in order of their keys, the nodes' places in a loop without
// arcs), and the loop is not walked; a hit that does not follow its
// predecessor's key is walked to as before.
void LoopPieceEnds(const TRACE_t* loop, bool unmarked, const TRACEHIT_t* hits, int32_t count,
                   std::vector<LinkEnds>* ends, std::vector<PieceSpan>* spans, int32_t loopIndex) {
  RINGNODE_t* const first = loop->first;
  RINGNODE_t* const last = BsListPrev(first);
  const POINT3_t start = NodePoint(first);
  const POINT3_t end = NodePoint(last);
  auto span = [&](int32_t from, int32_t to) { spans->push_back({loopIndex, from, to}); };
  if (count == 0) {  // one uncut copy, the marks cleared on the loop
    if (!unmarked) TraceForEachVertex(loop, [](TRACEVERTEX_t& vertex) { vertex.flags &= ~TRACEVTX_SPLIT; });
    ends->push_back({start, end});
    span(-1, 0);
    return;
  }
  auto runEnd = [&](RINGNODE_t* from, RINGNODE_t* to, bool inOrder) {
    return unmarked && inOrder ? NodePoint(to) : ClearRun(loop, from, to);
  };
  const size_t before = ends->size();
  // The end node of the segment at node (none at the last node).
  auto segmentEnd = [last](RINGNODE_t* node) { return node == last ? nullptr : BsListNext(node); };
  const TRACEHIT_t& head = hits[0];
  const bool startCut =
      Vec3DistanceXY(start, HitPosition(head)) <= EPS_ZERO || (head.node == first && std::fabs(head.t) <= EPS_ZERO);
  RINGNODE_t* currentEnd = segmentEnd(head.node);
  if (!startCut) {
    ends->push_back(ClosedEnds(start, head.node == first, runEnd(first, head.node, true), head));
    span(-1, 0);
  }
  for (int32_t i = 1; i < count; ++i) {
    const TRACEHIT_t& previous = hits[i - 1];
    const TRACEHIT_t& hit = hits[i];
    const POINT3_t from = HitPosition(previous);
    if (hit.node == previous.node) {
      ends->push_back(ClosedEnds(from, true, from, hit));
    } else {
      const POINT3_t lastVertex = runEnd(currentEnd, hit.node, hit.key > previous.key);
      currentEnd = segmentEnd(hit.node);
      ends->push_back(ClosedEnds(from, false, lastVertex, hit));
    }
    span(i - 1, i);
  }
  const TRACEHIT_t& tail = hits[count - 1];
  const bool endCut = Vec3DistanceXY(HitPosition(tail), end) <= EPS_ZERO ||
                      (tail.node == last && std::fabs(tail.t) <= EPS_ZERO) ||
                      (tail.node == BsListPrev(last) && std::fabs(tail.t - 1.0) <= EPS_ZERO);
  if (!endCut) {
    const POINT3_t from = HitPosition(tail);
    ends->push_back({from, currentEnd != nullptr ? runEnd(currentEnd, last, true) : from});
    span(count - 1, count);
  }
  if (ends->size() == before) {  // cut only where it closes: the whole loop
    ends->push_back({start, end});
    span(-1, count);
    return;
  }
  // The first piece goes behind the last when they meet where the loop closes.
  const size_t made = ends->size() - before;
  if (TraceIsClosed(loop) && !startCut && !endCut && count > 1 && made >= 2 &&
      Vec3DistanceXY((*ends)[before].start, ends->back().end) <= EPS_ZERO) {
    ends->back().end = (*ends)[before].end;
    ends->erase(ends->begin() + static_cast<std::ptrdiff_t>(before));
    spans->back().to = 0;
    spans->erase(spans->begin() + static_cast<std::ptrdiff_t>(before));
  }
}

// The ends of every loop's boundary pieces, loop by loop, and what makes
// each piece later (*pieces); false (nothing read, nothing cleared) when a
// loop has arcs or a hit that the cut would refuse, so that the pieces must
// be made.
int32_t BoundaryEnds(const RegionIndex& index, const ARRAY_t* crossings, std::vector<LinkEnds>* ends,
                     BoundaryHits* pieces, bool* read) {
  *read = crossings->count == 0;  // no crossing: no boundary piece, nothing cleared
  if (*read) return 0;
  for (const TRACE_t* loop : index.loops) {
    if (loop->first == nullptr || BsListNext(loop->first) == loop->first) return 0;  // fewer than two vertices
    if (index.straight >= 0) continue;
    bool straight = true;
    TraceForEachVertex(loop,
                       [&](const TRACEVERTEX_t& v) { straight = straight && (v.flags & TRACEVTX_ARC_INTERIOR) == 0; });
    if (!straight) return 0;
  }
  if (index.straight == 0) return 0;
  // Each loop's hits are the B hits of its records (an A hit on a loop
  // groups nothing), thinned in place: what TraceCrossGatherHits gives.
  std::vector<int32_t>& starts = pieces->starts;
  std::vector<TRACEHIT_t>& hits = pieces->hits;
  if (!GroupByLoop(index, crossings, [](const TRACECROSS_t& record) { return record.hitB; }, &starts, &hits)) {
    return 0;
  }
  std::vector<int32_t>& kept = pieces->kept;
  kept.assign(index.loops.size(), 0);
  for (size_t k = 0; k < index.loops.size(); ++k) {
    const int32_t count = starts[k + 1] - starts[k];
    ARRAY_t group{hits.data() + starts[k], static_cast<int32_t>(sizeof(TRACEHIT_t)), count, count, count, 0};
    ERR_PASS(TraceCrossThinHits(0, &group));
    kept[k] = group.count;
    for (int32_t i = 0; i < group.count; ++i) {
      const TRACEHIT_t& hit = hits[static_cast<size_t>(starts[k] + i)];
      if (!std::isfinite(hit.x) || !std::isfinite(hit.y) || !std::isfinite(hit.z) || !std::isfinite(hit.t)) return 0;
    }
  }
  const bool walked = index.unmarked.size() == index.loops.size();
  // A loop with n hits gives at most n + 1 pieces: sized once, the arrays
  // are not copied as they grow (thousands of pieces at fine spacings).
  size_t most = 0;
  for (const int32_t count : kept) most += static_cast<size_t>(count) + 1;
  ends->reserve(ends->size() + most);
  pieces->spans.reserve(pieces->spans.size() + most);
  for (size_t k = 0; k < index.loops.size(); ++k) {
    LoopPieceEnds(index.loops[k], walked && index.unmarked[k] != 0, hits.data() + starts[k], kept[k], ends,
                  &pieces->spans, static_cast<int32_t>(k));
  }
  *read = true;
  return 0;
}

int32_t SplitBoundaries(TRACENEST_t* region, const RegionIndex& index, const ARRAY_t* crossings,
                        PTRARRAY_t* boundaryPieces) {
  if (crossings->count == 0) return 0;
  std::vector<int32_t> starts;
  std::vector<TRACECROSS_t> grouped;
  bool byLoop = false;
  try {
    byLoop = RegionIndexed(&index) && GroupRecordsByLoop(index, crossings, &starts, &grouped);
  } catch (const std::bad_alloc&) {
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  if (byLoop) {
    for (size_t k = 0; k < index.loops.size(); ++k) {
      // A view of the loop's group, read only and never freed.
      const int32_t count = starts[k + 1] - starts[k];
      const ARRAY_t group{
          grouped.data() + starts[k], static_cast<int32_t>(sizeof(TRACECROSS_t)), count, count, count, 0};
      ERR_PASS(AppendSplitBoundary(&group, index.loops[k], boundaryPieces));
    }
    return 0;
  }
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

namespace {

// TraceGraphClipAndLinkPasses (zigzag: ...Zigzag) by the two calls.
int32_t ClipThenLink(bool zigzag, TRACENEST_t* region, double tol, ARRAY_t* crossings, TRACELISTNODE_t** passes,
                     TRACEGROUP_t** groups) {
  PTRARRAY_t* boundaryPieces = nullptr;
  PTRARRAY_t* passPieces = nullptr;
  ERR_PASS(TraceGraphClipPassesToRegion(region, crossings, passes, &boundaryPieces, &passPieces));
  const Owned<PTRARRAY_t, TraceGraphFreeListArray> boundaryHolder(boundaryPieces);
  const Owned<PTRARRAY_t, TraceGraphFreeListArray> passHolder(passPieces);
  if (passPieces->count == 0) return 0;
  if (zigzag) {
    ERR_PASS(TraceGraphLinkPassesZigzag(tol, passPieces, boundaryPieces, groups));
  } else {
    ERR_PASS(TraceGraphLinkPasses(0, tol, passPieces, boundaryPieces, groups));
  }
  return 0;
}

// The lines clipped into *passPieces and the boundary pieces' ends read
// (*read false: the pieces must be made, the lines are still whole).
int32_t ClipAndReadEnds(TRACENEST_t* region, RegionIndex* index, ARRAY_t* crossings, TRACELISTNODE_t* passes,
                        PTRARRAY_t* passPieces, std::vector<LinkEnds>* links, BoundaryHits* pieces, bool* read) {
  ArrayClear(crossings);
  ERR_PASS(ClipLines(region, index, crossings, passes, passPieces));
  try {
    ERR_PASS(BoundaryEnds(*index, crossings, links, pieces, read));
  } catch (const std::bad_alloc&) {
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  return 0;
}

// The pass pieces' list nodes taken out of their lists, one a held pass in
// the order of the held records, so that each pass goes into its group in
// its own node: making a node for every pass and freeing the piece's cost
// 2 % of BM_VCutLinePasses (bench/vcut_bench.cpp).
struct HeldPassNodes {
  std::vector<TRACELISTNODE_t*> nodes;          // null once taken
  const TRACEGRAPHEDGE_t* firstEdge = nullptr;  // the held out copy of the first pass
  HeldPassNodes() = default;
  HeldPassNodes(const HeldPassNodes&) = delete;
  HeldPassNodes& operator=(const HeldPassNodes&) = delete;
  ~HeldPassNodes() {
    for (TRACELISTNODE_t*& node : nodes) TraceListFree(&node);
  }
};

// Takes the nodes of the pass lists (read into the held records first) out
// of them; the lists are left empty. Nodes without a trace are freed.
int32_t DetachPassNodes(PTRARRAY_t* passes, const TRACEGRAPHEDGE_t* firstEdge, HeldPassNodes* held) {
  try {
    held->nodes.reserve(static_cast<size_t>(TraceCountOf(passes)));
  } catch (const std::bad_alloc&) {
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  held->firstEdge = firstEdge;
  for (int32_t i = 0; i < passes->count; ++i) {
    auto* list = static_cast<TRACELISTNODE_t*>(passes->items[i]);
    passes->items[i] = nullptr;
    while (list != nullptr) {
      TRACELISTNODE_t* node = nullptr;
      BsListPopFirst(&list, &node);
      if (node->trace != nullptr) {
        held->nodes.push_back(node);  // within the room reserved
      } else {
        TraceListFree(&node);
      }
    }
  }
  return 0;
}

// TakeEdge of a held pass in its own node.
int32_t TakeHeldPass(HeldPassNodes* passes, TRACEGRAPHEDGE_t* edge, bool reverse, TRACEGROUP_t* group) {
  const TRACEGRAPHEDGE_t* out = edge < edge->twin ? edge : edge->twin;
  const auto pass = static_cast<size_t>((out - passes->firstEdge) / 2);
  if (out < passes->firstEdge || pass >= passes->nodes.size() || passes->nodes[pass] != edge->listNode) {
    ERR_RETURN(ERR_FAILED);
  }
  ERR_PASS(TakeEdgeNode(edge, reverse, group, passes->nodes[pass]));
  passes->nodes[pass] = nullptr;
  return 0;
}

// Boundary pieces made when the zigzag walk first takes their links: about
// half of them are never walked along (BM_VCutLinePasses,
// bench/vcut_bench.cpp), and those were made, read and freed for nothing.
struct LazyLinks {
  const RegionIndex* index;
  const BoundaryHits* pieces;
  const TRACEGRAPHEDGE_t* firstLinkEdge;  // the held out copy of the first link
  RingPtr stock;                          // the pieces' nodes, in blocks shared by many
};

// TakeEdge, making a link's boundary piece first when it has none yet; a
// pass in its own node.
int32_t TakeLazyEdge(LazyLinks* lazy, HeldPassNodes* passes, TRACEGRAPHEDGE_t* edge, bool reverse,
                     TRACEGROUP_t* group) {
  if (IsPass(edge)) {
    ERR_PASS(TakeHeldPass(passes, edge, reverse, group));
    return 0;
  }
  if (IsLink(edge) && edge->trace == nullptr) {
    const TRACEGRAPHEDGE_t* out = edge < edge->twin ? edge : edge->twin;
    const auto link = static_cast<size_t>((out - lazy->firstLinkEdge) / 2);
    if (out < lazy->firstLinkEdge || link >= lazy->pieces->spans.size()) ERR_RETURN(ERR_FAILED);
    const PieceSpan& span = lazy->pieces->spans[link];
    const auto k = static_cast<size_t>(span.loop);
    if (lazy->stock == nullptr) {
      RING_t* stock = nullptr;
      ERR_PASS(RingCreate(static_cast<int32_t>(sizeof(TRACEVERTEX_t)), &stock));
      lazy->stock.reset(stock);
    }
    TRACELISTNODE_t* piece = nullptr;
    ERR_PASS(TraceCutPieceAtHitsFrom(lazy->stock.get(), lazy->index->loops[k],
                                     lazy->pieces->hits.data() + lazy->pieces->starts[k], lazy->pieces->kept[k],
                                     span.from, span.to, &piece));
    if (BsListNext(piece) != piece) {  // one piece, as the ends were read
      TraceListFree(&piece);
      ERR_RETURN(ERR_FAILED);
    }
    for (TRACEGRAPHEDGE_t* copy : {edge, edge->twin}) {
      copy->trace = piece->trace;
      copy->listNode = piece;
    }
    // The piece's own list node, a cleared one holding the trace as TakeEdge
    // would make, goes into the group: no node made and freed per link.
    const int32_t status = TakeEdgeNode(edge, reverse, group, piece);
    if (status < 0) {
      TraceListFree(&piece);
      ERR_RETURN(status);
    }
    return 0;
  }
  ERR_PASS(TakeEdge(edge, reverse, group));
  return 0;
}

// TraceGraphClipAndLinkPasses (zigzag: ...Zigzag).
int32_t ClipAndLink(bool zigzag, TRACENEST_t* region, double tol, ARRAY_t* crossings, TRACELISTNODE_t** passes,
                    TRACEGROUP_t** groups, const BOX_t* regionBox) {
  if (region == nullptr || crossings == nullptr || passes == nullptr || *passes == nullptr || groups == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  RegionIndex index;
  ERR_PASS(RegionIndexBuild(region, regionBox, &index));
  if (!RegionIndexed(&index)) {
    ERR_PASS(ClipThenLink(zigzag, region, tol, crossings, passes, groups));
    return 0;
  }
  const int32_t lineCount = TraceListCount(*passes);
  PTRARRAY_t* made = nullptr;
  ERR_PASS(PtrArrayCreate(lineCount, kPassPiecesGrowth, &made));
  const Owned<PTRARRAY_t, TraceGraphFreeListArray> passPieces(made);
  std::vector<LinkEnds> links;
  BoundaryHits pieces;
  bool read = false;
  ERR_PASS(ClipAndReadEnds(region, &index, crossings, *passes, passPieces.get(), &links, &pieces, &read));
  if (!read) {
    // The boundary pieces must be made: clipped again from the lines, still whole.
    ERR_PASS(ClipThenLink(zigzag, region, tol, crossings, passes, groups));
    return 0;
  }
  TraceListFree(passes);
  if (passPieces->count == 0) return 0;
  if (zigzag) ERR_PASS(ReversePassLists(passPieces.get(), [](int32_t i) { return i % 2 == 1; }));
  HeldGraph held;
  ERR_PASS(HeldGraphBuildWithEnds(passPieces.get(), links, &held));
  ERR_PASS(TraceGraphMergeHeldVertices(tol, held.count, &held.graph));
  // The links' copies follow the passes' in the held block, two a trace.
  const TRACEGRAPHEDGE_t* firstLinkEdge = held.blocks.edges + 2 * TraceCountOf(passPieces.get());
  HeldPassNodes passNodes;
  ERR_PASS(DetachPassNodes(passPieces.get(), held.blocks.edges, &passNodes));
  if (!zigzag) {
    ERR_PASS(WalkOneWay(held.graph, groups, [&](TRACEGRAPHEDGE_t* edge, bool reverse, TRACEGROUP_t* group) {
      return IsPass(edge) ? TakeHeldPass(&passNodes, edge, reverse, group) : TakeEdge(edge, reverse, group);
    }));
    return 0;
  }
  LazyLinks lazy{&index, &pieces, firstLinkEdge, nullptr};
  ERR_PASS(WalkZigzag(held.graph, groups, [&](TRACEGRAPHEDGE_t* edge, bool reverse, TRACEGROUP_t* group) {
    return TakeLazyEdge(&lazy, &passNodes, edge, reverse, group);
  }));
  return 0;
}

}  // namespace

int32_t TraceGraphClipAndLinkPasses(TRACENEST_t* region, double tol, ARRAY_t* crossings, TRACELISTNODE_t** passes,
                                    TRACEGROUP_t** groups, const BOX_t* regionBox) {
  ERR_PASS(ClipAndLink(false, region, tol, crossings, passes, groups, regionBox));
  return 0;
}

int32_t TraceGraphClipAndLinkPassesZigzag(TRACENEST_t* region, double tol, ARRAY_t* crossings, TRACELISTNODE_t** passes,
                                          TRACEGROUP_t** groups, const BOX_t* regionBox) {
  ERR_PASS(ClipAndLink(true, region, tol, crossings, passes, groups, regionBox));
  return 0;
}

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
  int32_t result = RegionIndexBuild(region, nullptr, &index);
  if (result >= 0) result = ClipLines(region, &index, crossings, *passes, passOut);
  if (result >= 0) result = PtrArrayCreate(2 * lineCount, lineCount, &boundaryOut);
  if (result >= 0) result = SplitBoundaries(region, index, crossings, boundaryOut);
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

void TraceGraphFreeKeptRecords() { HeldBlocksFree(&keptBlocks.blocks); }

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
  ERR_PASS(WalkOneWay(graph, groups, TakeEdge));
  return 0;
}

int32_t TraceGraphWalkPassesZigzag(TRACEGRAPHVERTEX_t* graph, TRACEGROUP_t** groups) {
  ERR_PASS(WalkZigzag(graph, groups, TakeEdge));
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
