#include "tracenest.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <new>
#include <vector>

#include "alloc.h"
#include "cv.h"
#include "cvarctess.h"
#include "error.h"
#include "ring.h"
#include "traceclosest.h"
#include "tracelocate.h"
#include "tracemeasure.h"
#include "traceseg.h"

namespace {

TRACENEST_t* Next(const TRACENEST_t* node) { return BsListNext(node); }

// Unlinks and returns the first node; null for an empty list.
TRACENEST_t* TakeFirst(TRACENEST_t** list) {
  TRACENEST_t* node = nullptr;
  if (*list != nullptr) BsListPopFirst(list, &node);
  return node;
}

// The trace's box, empty for a null or empty trace.
BOX_t BoxOf(const TRACE_t* trace) {
  BOX_t box{};
  BoxInitEmpty(&box);
  TraceGetBox(trace, &box);
  return box;
}

bool TraceIsFinite(const TRACE_t* trace) {
  bool finite = true;
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& vertex) {
    finite = finite && std::isfinite(vertex.x) && std::isfinite(vertex.y) && std::isfinite(vertex.z);
  });
  return finite;
}

bool ForestIsFinite(const TRACENEST_t* forest) {
  bool finite = true;
  TraceListForEach(forest, [&](const TRACENEST_t* node) {
    finite = finite && TraceIsFinite(node->trace) && ForestIsFinite(node->children);
  });
  return finite;
}

void FreeForest(TRACENEST_t** forest, bool ownTraces) {
  while (*forest != nullptr) {
    TRACENEST_t* node = TakeFirst(forest);
    FreeForest(&node->children, ownTraces);
    TraceGroupListFree(&node->passGroups);
    TraceTreeFree(&node->subTree);
    if (ownTraces) RingFree(&node->trace);
    TraceListFree(&node->passes);
    TraceListFree(&node->cleanupPasses);
    AllocFree(node);
  }
}

// ---- Containment -----------------------------------------------------------

// TraceNestTraceInTrace with both boxes given (b's box is the one every
// vertex's test would take again).
int32_t InTrace(const TRACE_t* a, const BOX_t& boxA, const TRACE_t* b, const BOX_t& boxB, int32_t* inside) {
  *inside = 0;
  int32_t overlap = 0;
  BoxOverlap2D(&boxA, &boxB, &overlap);
  if (!overlap || a == nullptr || a->first == nullptr) return 0;
  const RINGNODE_t* vertexNode = a->first;
  do {
    const POINT3_t p = TraceVertexPoint(TraceNodeVertex(vertexNode));
    int32_t location = 0;
    ERR_PASS(TracePointInsideOfBox(&p, b, &boxB, &location));
    if (location != -1) {
      *inside = location;
      return 0;
    }
    vertexNode = BsListNext(vertexNode);
  } while (vertexNode != a->first);
  *inside = -1;
  return 0;
}

// *off = true when some vertex of a lies off b's boundary.
int32_t AnyVertexOffBoundary(const TRACE_t* a, const TRACE_t* b, bool* off) {
  *off = false;
  if (a == nullptr || a->first == nullptr) return 0;
  const RINGNODE_t* vertexNode = a->first;
  do {
    const POINT3_t p = TraceVertexPoint(TraceNodeVertex(vertexNode));
    int32_t location = 0;
    ERR_PASS(TracePointInside(&p, b, &location));
    if (location != -1) {
      *off = true;
      return 0;
    }
    vertexNode = BsListNext(vertexNode);
  } while (vertexNode != a->first);
  return 0;
}

// ---- Insertion -------------------------------------------------------------

// The boxes of the nodes of a forest being built, sorted by node address:
// a build takes every box once for each containment test.
struct BoxCache {
  struct Entry {
    const TRACENEST_t* node;
    BOX_t box;
  };
  Entry* entries = nullptr;
  int32_t count = 0;
};

int32_t NodeCount(const TRACENEST_t* forest) {
  int32_t count = 0;
  TraceListForEach(forest, [&](const TRACENEST_t* node) { count += 1 + NodeCount(node->children); });
  return count;
}

void BoxCacheFill(const TRACENEST_t* forest, BoxCache* cache) {
  TraceListForEach(forest, [&](const TRACENEST_t* node) {
    cache->entries[cache->count++] = {node, BoxOf(node->trace)};
    BoxCacheFill(node->children, cache);
  });
}

bool EntryBefore(const BoxCache::Entry& entry, const TRACENEST_t* node) {
  return std::less<const TRACENEST_t*>()(entry.node, node);
}

// Without memory for the cache the boxes are taken when needed.
BoxCache BoxCacheMake(const TRACENEST_t* forest) {
  BoxCache cache;
  const size_t count = static_cast<size_t>(NodeCount(forest));
  cache.entries = static_cast<BoxCache::Entry*>(AllocBytes(count * sizeof(BoxCache::Entry)));
  if (cache.entries == nullptr) return cache;
  BoxCacheFill(forest, &cache);
  std::sort(cache.entries, cache.entries + cache.count,
            [](const BoxCache::Entry& a, const BoxCache::Entry& b) { return EntryBefore(a, b.node); });
  return cache;
}

BOX_t NodeBox(const BoxCache* cache, const TRACENEST_t* node) {
  if (cache != nullptr && cache->entries != nullptr) {
    const BoxCache::Entry* begin = cache->entries;
    const BoxCache::Entry* end = begin + cache->count;
    const BoxCache::Entry* found = std::lower_bound(begin, end, node, EntryBefore);
    if (found != end && found->node == node) return found->box;
  }
  return BoxOf(node->trace);
}

struct InsertRules {
  bool touching;   // boundary rules for loops lying on each other
  bool mixed;      // forests holding open traces
  bool newClosed;  // mixed: the caller's word on the new trace
  const BoxCache* boxes = nullptr;
};

// The loop being inserted, its box taken once per level.
struct NewLoop {
  TRACENEST_t* node;
  BOX_t box;
  bool closed;
};

// Descent: *host = the first top-level node the new loop goes below.
int32_t FindHost(const InsertRules& rules, const NewLoop& loop, TRACENEST_t* forest, TRACENEST_t** host) {
  *host = nullptr;
  TRACENEST_t* top = forest;
  do {
    if (rules.mixed || TraceIsClosed(top->trace)) {
      const BOX_t topBox = NodeBox(rules.boxes, top);
      int32_t inside = 0;
      ERR_PASS(InTrace(loop.node->trace, loop.box, top->trace, topBox, &inside));
      if (inside == -1 && rules.touching) {
        // Lying on the top loop: below it when the top loop reaches beyond.
        int32_t reverse = 0;
        ERR_PASS(InTrace(top->trace, topBox, loop.node->trace, loop.box, &reverse));
        if (reverse == 0) inside = 1;
      }
      if (inside == 1) {
        *host = top;
        return 0;
      }
    }
    top = Next(top);
  } while (top != forest);
  return 0;
}

// Ascent: *below = whether top-level node t goes below the new loop.
int32_t GoesBelow(const InsertRules& rules, const NewLoop& loop, const TRACENEST_t* t, bool* below) {
  *below = false;
  const BOX_t box = NodeBox(rules.boxes, t);
  if (!loop.closed) {
    if (!rules.mixed) return 0;
    int32_t within = 0;
    BoxInsideBox2D(&box, &loop.box, &within);
    *below = within == 1;
    return 0;
  }
  int32_t inside = 0;
  ERR_PASS(InTrace(t->trace, box, loop.node->trace, loop.box, &inside));
  if (inside == -1 && rules.touching) {
    bool off = false;
    ERR_PASS(AnyVertexOffBoundary(loop.node->trace, t->trace, &off));
    inside = off ? 1 : 0;
  }
  *below = inside == 1;
  return 0;
}

// Ascent over the whole level in two passes: the first only decides, so a
// failing test leaves the level as it was; the second, run only when some
// loop goes below the new one, moves them.
int32_t Ascend(const InsertRules& rules, const NewLoop& loop, TRACENEST_t** forest) {
  // The first pass's answers serve the second when there is memory to keep
  // them: each is a containment test walking a whole loop (BM_TraceFacingPasses,
  // bench/tracefacing_bench.cpp).
  std::vector<char> answers;
  bool kept = true;
  try {
    answers.reserve(static_cast<size_t>(BsListCount(*forest)));
  } catch (const std::bad_alloc&) {
    kept = false;
  }
  bool anyBelow = false;
  ERR_PASS(TraceListForEach(*forest, [&](const TRACENEST_t* t) -> int32_t {
    bool below = false;
    ERR_PASS(GoesBelow(rules, loop, t, &below));
    anyBelow = anyBelow || below;
    if (kept) answers.push_back(below ? 1 : 0);  // within the room reserved
    return 0;
  }));
  TRACENEST_t* remaining = *forest;
  if (anyBelow) {
    remaining = nullptr;
    size_t index = 0;
    while (*forest != nullptr) {
      TRACENEST_t* t = TakeFirst(forest);
      bool below = false;
      if (kept) {
        below = answers[index++] != 0;
      } else {
        // The same tests as the first pass, which all succeeded.
        GoesBelow(rules, loop, t, &below);
      }
      BsListAppend(t, below ? &loop.node->children : &remaining);
    }
  }
  BsListPrepend(loop.node, &remaining);
  *forest = remaining;
  return 0;
}

int32_t InsertNode(const InsertRules& rules, TRACENEST_t** node, TRACENEST_t** forest) {
  if (*forest == nullptr) {
    BsListAppend(*node, forest);
    *node = nullptr;
    return 0;
  }
  const TRACE_t* trace = (*node)->trace;
  const NewLoop loop{*node, NodeBox(rules.boxes, *node), rules.mixed ? rules.newClosed : TraceIsClosed(trace) != 0};
  TRACENEST_t* host = nullptr;
  ERR_PASS(FindHost(rules, loop, *forest, &host));
  if (host != nullptr) {
    ERR_PASS(InsertNode(rules, node, &host->children));
    return 0;
  }
  ERR_PASS(Ascend(rules, loop, forest));
  *node = nullptr;
  return 0;
}

int32_t InsertChecked(const InsertRules& rules, TRACENEST_t** node, TRACENEST_t** forest) {
  if (node == nullptr || *node == nullptr || forest == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(InsertNode(rules, node, forest));
  return 0;
}

// Inserts the nodes of *pending in order. On a failure the nodes not yet
// inserted follow the top level of *built, so none is lost.
int32_t InsertEach(const InsertRules& rules, TRACENEST_t** pending, TRACENEST_t** built) {
  while (*pending != nullptr) {
    TRACENEST_t* node = TakeFirst(pending);
    const int32_t status = InsertNode(rules, &node, built);
    if (status < 0) {
      BsListPrepend(node, pending);
      BsListConcat(*pending, built);
      *pending = nullptr;
      ERR_RETURN(status);
    }
  }
  return 0;
}

// A vertex that is not finite makes the containment fail part-way: refuse
// such a list before changing it.
int32_t CheckBuildable(TRACENEST_t** forest) {
  if (forest == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (!ForestIsFinite(*forest)) ERR_RETURN(ERR_BAD_ARGUMENT);
  return 0;
}

int32_t Build(InsertRules rules, TRACENEST_t** forest) {
  ERR_PASS(CheckBuildable(forest));
  if (*forest == nullptr) return 0;
  BoxCache boxes = BoxCacheMake(*forest);
  rules.boxes = &boxes;
  TRACENEST_t* pending = *forest;
  TRACENEST_t* built = TakeFirst(&pending);
  const int32_t status = InsertEach(rules, &pending, &built);
  AllocFree(boxes.entries);
  if (status >= 0) BsListReverse(&built);
  *forest = built;
  ERR_PASS(status);
  return 0;
}

int32_t BuildWithOpen(bool touching, TRACENEST_t** forest) {
  if (forest == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (BsListCount(*forest) < 2) return 0;
  ERR_PASS(CheckBuildable(forest));
  BoxCache boxes = BoxCacheMake(*forest);
  TRACENEST_t* closed = nullptr;
  TRACENEST_t* open = nullptr;
  while (*forest != nullptr) {
    TRACENEST_t* node = TakeFirst(forest);
    BsListAppend(node, TraceIsClosedXY(node->trace) ? &closed : &open);
  }
  TRACENEST_t* built = TakeFirst(closed != nullptr ? &closed : &open);
  int32_t status = InsertEach({touching, true, true, &boxes}, &closed, &built);
  if (status >= 0) status = InsertEach({touching, true, false, &boxes}, &open, &built);
  AllocFree(boxes.entries);
  BsListConcat(open, &built);
  *forest = built;
  ERR_PASS(status);
  return 0;
}

// ---- Orientation -------------------------------------------------------------

int32_t OrientationOf(const TRACENEST_t* node, int32_t* orientation) {
  ERR_PASS(TraceGetOrientation(node->trace, orientation));
  return 0;
}

// Reverses the node's trace unless it turns as wanted.
int32_t Turn(TRACENEST_t* node, int32_t wanted) {
  int32_t orientation = 0;
  ERR_PASS(OrientationOf(node, &orientation));
  if (orientation != wanted) RingReverse(node->trace);
  return 0;
}

// Puts a node that failed back at the front of the level with whatever
// children it still has, then passes the failure on.
int32_t PutBack(int32_t status, TRACENEST_t* node, TRACENEST_t* children, TRACENEST_t** level) {
  BsListConcat(children, &node->children);
  BsListPrepend(node, level);
  ERR_RETURN(status);
}

int32_t MergeLevel(TRACENEST_t* forest);

// Takes the node's children off one at a time, breadth-first through a
// pending list: children of the other turn are kept in order; each child of
// the node's own turn goes to ownTurn(own, child, &pending, &kept), which
// dissolves it (0) or stops the walk having taken pending and kept (1). The
// kept children become the node's children when the walk ends. When a child
// cannot be oriented the node gets back every child not yet dissolved.
// 0; 1 stopped; the orientation's codes.
template <class OwnTurn>
int32_t WalkChildrenByTurn(TRACENEST_t* node, OwnTurn ownTurn) {
  int32_t own = 0;
  ERR_PASS(OrientationOf(node, &own));
  TRACENEST_t* pending = node->children;
  node->children = nullptr;
  TRACENEST_t* kept = nullptr;
  while (pending != nullptr) {
    TRACENEST_t* child = TakeFirst(&pending);
    int32_t orientation = 0;
    const int32_t status = OrientationOf(child, &orientation);
    if (status < 0) {
      BsListPrepend(child, &pending);
      BsListConcat(pending, &kept);
      node->children = kept;
      ERR_RETURN(status);
    }
    if (orientation != own) {
      BsListAppend(child, &kept);
      continue;
    }
    if (ownTurn(own, child, &pending, &kept) == 1) return 1;
  }
  node->children = kept;
  return 0;
}

// Dissolves the node's children of its own turn, then merges below.
int32_t MergeNode(TRACENEST_t* node) {
  ERR_PASS(WalkChildrenByTurn(node, [](int32_t, TRACENEST_t* child, TRACENEST_t** pending, TRACENEST_t**) {
    BsListConcat(child->children, pending);
    child->children = nullptr;
    TraceNestListRelease(&child);
    return 0;
  }));
  ERR_PASS(MergeLevel(node->children));
  return 0;
}

int32_t MergeLevel(TRACENEST_t* forest) {
  ERR_PASS(TraceListForEach(forest, [](TRACENEST_t* node) -> int32_t {
    ERR_PASS(MergeNode(node));
    return 0;
  }));
  return 0;
}

// Step 1 of the alternating collection: top-level loops of orientation a
// stay, the others are freed with their children promoted.
int32_t KeepTopLevelTurning(int32_t a, TRACENEST_t** forest) {
  const int32_t count = BsListCount(*forest);
  for (int32_t i = 0; i < count; ++i) {
    TRACENEST_t* node = TakeFirst(forest);
    int32_t orientation = 0;
    const int32_t status = OrientationOf(node, &orientation);
    if (status < 0) return PutBack(status, node, nullptr, forest);
    if (orientation == a) {
      BsListAppend(node, forest);
      continue;
    }
    BsListConcat(node->children, forest);
    node->children = nullptr;
    TraceNestListFree(&node);
  }
  return 0;
}

// Step 2 for one node N taken off the forest: dissolves its children of its
// own turn and moves its trace to the list, its children to the end of the
// forest. *done = N may be freed. On a failure N keeps what it holds and
// the caller puts it back.
int32_t CollectOne(int32_t a, bool prune, TRACENEST_t* node, TRACENEST_t** forest, TRACELISTNODE_t** list) {
  const int32_t walked =
      WalkChildrenByTurn(node, [&](int32_t own, TRACENEST_t* child, TRACENEST_t** pending, TRACENEST_t** kept) {
        if (prune && own == a) {
          // N yields nothing: the child of its turn goes up first, then the rest.
          BsListAppend(child, forest);
          BsListConcat(*kept, forest);
          BsListConcat(*pending, forest);
          return 1;
        }
        BsListConcat(child->children, pending);
        child->children = nullptr;
        TraceNestListFree(&child);
        return 0;
      });
  ERR_PASS(walked);
  if (walked == 1) return 0;
  ERR_PASS(TraceListAppendTrace(node->trace, list));
  node->trace = nullptr;
  BsListConcat(node->children, forest);
  node->children = nullptr;
  return 0;
}

int32_t CollectAlternatingSteps(int32_t a, bool prune, TRACENEST_t** forest, TRACELISTNODE_t** list) {
  ERR_PASS(KeepTopLevelTurning(a, forest));
  while (*forest != nullptr) {
    TRACENEST_t* node = TakeFirst(forest);
    const int32_t status = CollectOne(a, prune, node, forest, list);
    if (status < 0) return PutBack(status, node, nullptr, forest);
    TraceNestListFree(&node);
  }
  return 0;
}

// The forest owns its traces here: on a failure what is left of it is
// freed with them (released, the traces would be lost).
int32_t CollectAlternating(int32_t a, bool prune, TRACENEST_t** forest, TRACELISTNODE_t** list) {
  if (forest == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const int32_t status = CollectAlternatingSteps(a, prune, forest, list);
  if (status < 0) {
    TraceNestListFree(forest);
    ERR_RETURN(status);
  }
  return 0;
}

// Steps 1 and 2 of the oriented collection: the kept loops, childless, go
// to *aside in the order they are done.
int32_t SetAsideOrientedLoops(TRACENEST_t** forest, TRACENEST_t** aside) {
  while (*forest != nullptr) {
    TRACENEST_t* node = TakeFirst(forest);
    int32_t own = 0;
    int32_t status = OrientationOf(node, &own);
    if (status < 0) return PutBack(status, node, nullptr, forest);
    if (own == 0) {
      TraceNestListRelease(&node);
      continue;
    }
    TRACENEST_t* pending = node->children;
    node->children = nullptr;
    while (pending != nullptr) {
      TRACENEST_t* child = TakeFirst(&pending);
      int32_t orientation = 0;
      status = OrientationOf(child, &orientation);
      if (status < 0) {
        BsListPrepend(child, &pending);
        return PutBack(status, node, pending, forest);
      }
      if (orientation != own && orientation != 0) {
        BsListAppend(child, forest);
        continue;
      }
      BsListConcat(child->children, &pending);
      child->children = nullptr;
      TraceNestListRelease(&child);
    }
    BsListAppend(node, aside);
  }
  return 0;
}

// ---- Node walks in the orders of the list operations -------------------------

template <class Node, class Visit>
int32_t WalkRegion(Node* node, Visit& visit) {
  ERR_PASS(visit(node));
  ERR_PASS(TraceListForEach(static_cast<Node*>(node->children), visit));
  return 0;
}

// Per top-level node its region, then the forests inside its islands.
template <class Node, class Visit>
int32_t WalkRegions(Node* forest, Visit& visit) {
  ERR_PASS(TraceListForEach(forest, [&](Node* node) -> int32_t {
    ERR_PASS(WalkRegion(node, visit));
    ERR_PASS(TraceListForEach(static_cast<Node*>(node->children), [&](Node* island) -> int32_t {
      ERR_PASS(WalkRegions(static_cast<Node*>(island->children), visit));
      return 0;
    }));
    return 0;
  }));
  return 0;
}

template <class Node, class Visit>
int32_t WalkPreOrder(Node* forest, Visit& visit) {
  ERR_PASS(TraceListForEach(forest, [&](Node* node) -> int32_t {
    ERR_PASS(visit(node));
    ERR_PASS(WalkPreOrder(static_cast<Node*>(node->children), visit));
    return 0;
  }));
  return 0;
}

template <class Node, class Visit>
int32_t WalkPostOrder(Node* forest, Visit& visit) {
  ERR_PASS(TraceListForEach(forest, [&](Node* node) -> int32_t {
    ERR_PASS(WalkPostOrder(static_cast<Node*>(node->children), visit));
    ERR_PASS(visit(node));
    return 0;
  }));
  return 0;
}

// The walks bound to their start, as the list operations hand them on.
template <class Node>
auto RegionOf(Node* node) {
  return [node](auto& visit) { return WalkRegion(node, visit); };
}
template <class Node>
auto RegionsOf(Node* forest) {
  return [forest](auto& visit) { return WalkRegions(forest, visit); };
}
template <class Node>
auto PreOrderOf(Node* forest) {
  return [forest](auto& visit) { return WalkPreOrder(forest, visit); };
}
template <class Node>
auto PostOrderOf(Node* forest) {
  return [forest](auto& visit) { return WalkPostOrder(forest, visit); };
}

// Runs walk(visit) with a visit that gathers the nodes' traces into list
// nodes of a shared list, then appends them to *list; with move, the nodes
// give their traces up. A failure frees the gathered nodes only.
template <class Walk>
int32_t ShareOrMove(bool move, Walk walk, TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACELISTNODE_t* gathered = nullptr;
  auto share = [&](TRACENEST_t* node) -> int32_t {
    if (node->trace != nullptr) ERR_PASS(TraceListAppendTrace(node->trace, &gathered));
    return 0;
  };
  const int32_t status = walk(share);
  if (status < 0) {
    BsListFreeAll(&gathered);
    ERR_RETURN(status);
  }
  if (move) {
    auto give = [](TRACENEST_t* node) -> int32_t {
      node->trace = nullptr;
      return 0;
    };
    walk(give);
  }
  BsListConcat(gathered, list);
  return 0;
}

// Runs walk(visit) with a visit that appends TraceCopy copies of the nodes'
// traces to a new list, then appends it to *list. A failure frees the copies.
template <class Walk>
int32_t CopyAll(Walk walk, TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACELISTNODE_t* copies = nullptr;
  auto copy = [&](const TRACENEST_t* node) -> int32_t {
    if (node->trace == nullptr) return 0;
    TRACE_t* trace = nullptr;
    ERR_PASS(TraceCopy(node->trace, &trace));
    const int32_t status = TraceListAppendTrace(trace, &copies);
    if (status < 0) {
      RingFree(&trace);
      ERR_RETURN(status);
    }
    return 0;
  };
  const int32_t status = walk(copy);
  if (status < 0) {
    TraceListFree(&copies);
    ERR_RETURN(status);
  }
  BsListConcat(copies, list);
  return 0;
}

// ---- Points and boxes ------------------------------------------------------------

// The XY distance from the point to a line, arc or circle; false for a
// point segment or an arc that gives none.
bool SegmentDistanceXY(const POINT3_t& point, const TRACESEG_t& seg, double* distance) {
  const POINT3_t p0 = TraceVertexPoint(seg.vtx0);
  const POINT3_t p1 = TraceVertexPoint(seg.vtx1);
  POINT3_t foot{};
  double t = 0.0;
  switch (seg.kind) {
    case TRACESEG_LINE: return CvClosestPointOnSegment2D(&point, &p0, &p1, &foot, &t, distance) >= 0;
    case TRACESEG_ARC:
    case TRACESEG_CIRCLE: {
      const POINT3_t p2 = TraceVertexPoint(seg.vtx2);
      const int32_t isArc = seg.kind == TRACESEG_ARC ? 1 : 0;
      return CvArcClosestPoint(isArc, &point, &p0, &p1, &p2, &foot, &t, distance) >= 0;
    }
    default: return false;
  }
}

void AccumulateBox(const TRACENEST_t* forest, BOX_t* box) {
  TraceListForEach(forest, [&](const TRACENEST_t* node) {
    const BOX_t traceBox = BoxOf(node->trace);
    BoxUnion(box, &traceBox, box);
    AccumulateBox(node->children, box);
  });
}

}  // namespace

// ---- Nodes and containment -----------------------------------------------

int32_t TraceNestCreate(TRACE_t* trace, TRACENEST_t** node) {
  if (node == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *node = nullptr;
  auto* made = static_cast<TRACENEST_t*>(AllocZeroed(1, sizeof(TRACENEST_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  made->next = made;
  made->prev = made;
  made->trace = trace;
  *node = made;
  return 0;
}

int32_t TraceNestTraceInTrace(const TRACE_t* a, const TRACE_t* b, int32_t* inside) {
  if (inside == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(InTrace(a, BoxOf(a), b, BoxOf(b), inside));
  return 0;
}

int32_t TraceNestContains(const TRACENEST_t* a, const TRACENEST_t* b, int32_t* inside) {
  if (a == nullptr || b == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(TraceNestTraceInTrace(a->trace, b->trace, inside));
  return 0;
}

// ---- Building ------------------------------------------------------------

int32_t TraceNestFromTraceList(TRACELISTNODE_t* list, TRACENEST_t** forest) {
  if (list == nullptr || forest == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  TRACENEST_t* made = nullptr;
  const int32_t status = TraceListForEach(list, [&](TRACELISTNODE_t* listNode) -> int32_t {
    TRACENEST_t* node = nullptr;
    ERR_PASS(TraceNestCreate(listNode->trace, &node));
    BsListAppend(node, &made);
    return 0;
  });
  if (status < 0) {
    BsListFreeAll(&made);
    ERR_RETURN(status);
  }
  BsListConcat(made, forest);
  return 0;
}

int32_t TraceNestInsert(TRACENEST_t** node, TRACENEST_t** forest) {
  ERR_PASS(InsertChecked({false, false, false}, node, forest));
  return 0;
}

int32_t TraceNestBuild(TRACENEST_t** forest) {
  ERR_PASS(Build({false, false, false}, forest));
  return 0;
}

int32_t TraceNestInsertTouching(TRACENEST_t** node, TRACENEST_t** forest) {
  ERR_PASS(InsertChecked({true, false, false}, node, forest));
  return 0;
}

int32_t TraceNestBuildTouching(TRACENEST_t** forest) {
  ERR_PASS(Build({true, false, false}, forest));
  return 0;
}

int32_t TraceNestInsertMixed(int32_t newIsClosed, TRACENEST_t** node, TRACENEST_t** forest) {
  ERR_PASS(InsertChecked({false, true, newIsClosed != 0}, node, forest));
  return 0;
}

int32_t TraceNestInsertTouchingMixed(int32_t newIsClosed, TRACENEST_t** node, TRACENEST_t** forest) {
  ERR_PASS(InsertChecked({true, true, newIsClosed != 0}, node, forest));
  return 0;
}

int32_t TraceNestBuildWithOpen(TRACENEST_t** forest) {
  ERR_PASS(BuildWithOpen(false, forest));
  return 0;
}

int32_t TraceNestBuildWithOpenTouching(TRACENEST_t** forest) {
  ERR_PASS(BuildWithOpen(true, forest));
  return 0;
}

// ---- Orientation -----------------------------------------------------------

int32_t TraceNestOrientRegion(TRACENEST_t* node) {
  if (node == nullptr) return 0;
  ERR_PASS(Turn(node, 1));
  ERR_PASS(TraceListForEach(node->children, [](TRACENEST_t* island) -> int32_t {
    ERR_PASS(Turn(island, -1));
    return 0;
  }));
  return 0;
}

int32_t TraceNestOrient(TRACENEST_t* forest) {
  ERR_PASS(TraceListForEach(forest, [](TRACENEST_t* node) -> int32_t {
    ERR_PASS(TraceNestOrientRegion(node));
    ERR_PASS(TraceListForEach(node->children, [](TRACENEST_t* island) -> int32_t {
      ERR_PASS(TraceNestOrient(island->children));
      return 0;
    }));
    return 0;
  }));
  return 0;
}

int32_t TraceNestReverseAll(TRACENEST_t* forest) {
  TraceListForEach(forest, [](TRACENEST_t* node) {
    RingReverse(node->trace);
    TraceNestReverseAll(node->children);
  });
  return 0;
}

int32_t TraceNestMergeSameOrientation(TRACENEST_t* forest) {
  ERR_PASS(MergeLevel(forest));
  return 0;
}

int32_t TraceNestCollectAlternating(int32_t a, TRACENEST_t** forest, TRACELISTNODE_t** list) {
  ERR_PASS(CollectAlternating(a, false, forest, list));
  return 0;
}

int32_t TraceNestCollectAlternatingPrune(int32_t a, TRACENEST_t** forest, TRACELISTNODE_t** list) {
  ERR_PASS(CollectAlternating(a, true, forest, list));
  return 0;
}

int32_t TraceNestCollectOrientedLoops(TRACENEST_t** forest, TRACELISTNODE_t** list) {
  if (forest == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACENEST_t* aside = nullptr;
  int32_t status = SetAsideOrientedLoops(forest, &aside);
  while (status >= 0 && aside != nullptr) {
    TRACENEST_t* node = TakeFirst(&aside);
    status = TraceListAppendTrace(node->trace, list);
    if (status < 0) {
      BsListPrepend(node, &aside);
      break;
    }
    node->trace = nullptr;
    TraceNestListRelease(&node);
  }
  if (status < 0) {
    TraceNestListRelease(forest);
    TraceNestListRelease(&aside);
    ERR_RETURN(status);
  }
  return 0;
}

// ---- Flattening ------------------------------------------------------------

int32_t TraceNestToRegions(TRACENEST_t** forest) {
  if (forest == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  TRACENEST_t* regions = nullptr;
  while (*forest != nullptr) {
    TRACENEST_t* region = TakeFirst(forest);
    TraceListForEach(region->children, [&](TRACENEST_t* island) {
      BsListConcat(island->children, forest);
      island->children = nullptr;
    });
    BsListAppend(region, &regions);
  }
  *forest = regions;
  return 0;
}

int32_t TraceNestFlattenRegions(TRACENEST_t** list, TRACENEST_t** output) {
  if (list == nullptr || output == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  while (*list != nullptr) {
    TRACENEST_t* region = TakeFirst(list);
    TRACENEST_t* inner = nullptr;
    TraceListForEach(region->children, [&](TRACENEST_t* island) {
      BsListConcat(island->children, &inner);
      island->children = nullptr;
    });
    BsListAppend(region, output);
    ERR_PASS(TraceNestFlattenRegions(&inner, output));
  }
  return 0;
}

int32_t TraceNestToRegionsDepthFirst(TRACENEST_t** forest) {
  if (forest == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  TRACENEST_t* regions = nullptr;
  ERR_PASS(TraceNestFlattenRegions(forest, &regions));
  *forest = regions;
  return 0;
}

void TraceNestFlatten(TRACENEST_t** forest, TRACENEST_t** list) {
  if (forest == nullptr || list == nullptr || *forest == nullptr) return;
  (void)TraceNestFlattenInPlace(*forest);  // the forest was checked above
  BsListConcat(*forest, list);
  *forest = nullptr;
}

int32_t TraceNestFlattenInPlace(TRACENEST_t* forest) {
  if (forest == nullptr) ERR_RETURN(ERR_FAILED);
  // Splicing each node's children right behind it makes the walk visit
  // them next: pre-order, with the first node kept first.
  TRACENEST_t* node = forest;
  do {
    if (node->children != nullptr) {
      TRACENEST_t* after = node;
      BsListInsertListAfter(node->children, &after);
      node->children = nullptr;
    }
    node = Next(node);
  } while (node != forest);
  return 0;
}

int32_t TraceNestNumberLevels(TRACENEST_t* forest, int32_t* level) {
  if (level == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (forest == nullptr) return 0;
  ++*level;
  TraceListForEach(forest, [&](TRACENEST_t* node) {
    node->depth = *level;
    (void)TraceNestNumberLevels(node->children, level);  // level is not null here
  });
  --*level;
  return 0;
}

int32_t TraceNestVisit(TRACENEST_t* forest, void* userData, TraceNestVisitor visit) {
  if (visit == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (forest == nullptr) return 0;
  TRACENEST_t* node = forest;
  do {
    int32_t result = visit(userData, node);
    if (result == 0) result = TraceNestVisit(node->children, userData, visit);
    if (result != 0) {
      if (result < 0) ErrorReport(result, __FILE__, __LINE__);
      return result;
    }
    node = Next(node);
  } while (node != forest);
  return 0;
}

// ---- Traces to trace lists -------------------------------------------------

int32_t TraceNestMoveRegionToList(TRACENEST_t* node, TRACELISTNODE_t** list) {
  if (node == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(ShareOrMove(true, RegionOf(node), list));
  return 0;
}

int32_t TraceNestMoveTracesToList(TRACENEST_t* forest, TRACELISTNODE_t** list) {
  ERR_PASS(ShareOrMove(true, RegionsOf(forest), list));
  return 0;
}

int32_t TraceNestMoveTracesPostOrder(TRACENEST_t* forest, TRACELISTNODE_t** list) {
  ERR_PASS(ShareOrMove(true, PostOrderOf(forest), list));
  return 0;
}

int32_t TraceNestCopyRegionToList(const TRACENEST_t* node, TRACELISTNODE_t** list) {
  if (node == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(CopyAll(RegionOf(node), list));
  return 0;
}

int32_t TraceNestCopyTracesToList(const TRACENEST_t* forest, TRACELISTNODE_t** list) {
  ERR_PASS(CopyAll(PreOrderOf(forest), list));
  return 0;
}

int32_t TraceNestShareRegionToList(TRACENEST_t* node, TRACELISTNODE_t** list) {
  if (node == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(ShareOrMove(false, RegionOf(node), list));
  return 0;
}

int32_t TraceNestListTraces(TRACENEST_t* forest, TRACELISTNODE_t** list) {
  ERR_PASS(ShareOrMove(false, RegionsOf(forest), list));
  return 0;
}

// ---- Points ----------------------------------------------------------------

int32_t TraceNestLocatePointInRegion(const POINT3_t* point, const TRACENEST_t* outer, const TRACENEST_t* islands,
                                     int32_t* where) {
  if (point == nullptr || where == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (outer == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  *where = 0;
  const BOX_t box = BoxOf(outer->trace);
  int32_t within = 0;
  BoxContainsPoint2D(point, &box, &within);
  if (!within) return 0;
  ERR_PASS(TracePointInside(point, outer->trace, where));
  if (*where != 1) return 0;
  ERR_PASS(TraceListForEach(islands, [&](const TRACENEST_t* island) -> int32_t {
    if (*where != 1) return 0;
    int32_t location = 0;
    ERR_PASS(TracePointInside(point, island->trace, &location));
    if (location == -1) *where = -1;
    if (location == 1) *where = 0;
    return 0;
  }));
  return 0;
}

int32_t TraceNestLocatePoint(const POINT3_t* point, const TRACENEST_t* forest, int32_t* where) {
  if (point == nullptr || where == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*where == 1 || *where == -1 || forest == nullptr) return 0;
  const TRACENEST_t* node = forest;
  do {
    ERR_PASS(TraceNestLocatePointInRegion(point, node, node->children, where));
    if (*where != 0) return 0;
    const TRACENEST_t* island = node->children;
    if (island != nullptr) {
      do {
        ERR_PASS(TraceNestLocatePoint(point, island->children, where));
        if (*where != 0) return 0;
        island = Next(island);
      } while (island != node->children);
    }
    node = Next(node);
  } while (node != forest);
  return 0;
}

int32_t TraceNestPointNearTrace(const POINT3_t* point, double distance, const TRACE_t* trace) {
  if (point == nullptr || trace == nullptr) return 0;
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  while (TraceNextSegment(trace, &cursor, &seg)) {
    double segmentDistance = 0.0;
    if (SegmentDistanceXY(*point, seg, &segmentDistance) && segmentDistance < distance) return 1;
  }
  return 0;
}

int32_t TraceNestPointNearNest(const POINT3_t* point, double distance, const TRACENEST_t* forest) {
  int32_t isNear = 0;
  TraceListForEach(forest, [&](const TRACENEST_t* node) {
    isNear = isNear || TraceNestPointNearTrace(point, distance, node->trace);
    TraceListForEach(node->children, [&](const TRACENEST_t* island) {
      isNear = isNear || TraceNestPointNearTrace(point, distance, island->trace);
    });
  });
  return isNear;
}

int32_t TraceNestClosestTrace(const POINT3_t* point, TRACENEST_t* node, TRACENEST_t* list, TRACENEST_t** best,
                              POINT3_t* closest, double* distance, double* t, TRACEVERTEX_t** vtx0,
                              TRACEVERTEX_t** vtx1, RINGNODE_t** ringNode, RINGNODE_t** next) {
  if (point == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (node == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  double bestDistance = 1e10;
  TraceClosestPointXY(point, node->trace, closest, &bestDistance, t, vtx0, vtx1, ringNode, next);
  if (best != nullptr) *best = node;
  TraceListForEach(list, [&](TRACENEST_t* other) {
    POINT3_t otherPoint{};
    double otherDistance = 1e10, otherT = 0.0;
    TRACEVERTEX_t* otherVtx0 = nullptr;
    TRACEVERTEX_t* otherVtx1 = nullptr;
    RINGNODE_t* otherNode = nullptr;
    RINGNODE_t* otherNext = nullptr;
    TraceClosestPointXY(point, other->trace, &otherPoint, &otherDistance, &otherT, &otherVtx0, &otherVtx1, &otherNode,
                        &otherNext);
    if (!(otherDistance < bestDistance)) return;
    bestDistance = otherDistance;
    if (best != nullptr) *best = other;
    if (closest != nullptr) *closest = otherPoint;
    if (t != nullptr) *t = otherT;
    if (vtx0 != nullptr) *vtx0 = otherVtx0;
    if (vtx1 != nullptr) *vtx1 = otherVtx1;
    if (ringNode != nullptr) *ringNode = otherNode;
    if (next != nullptr) *next = otherNext;
  });
  if (distance != nullptr) *distance = bestDistance;
  return 0;
}

// ---- Boxes -------------------------------------------------------------------

int32_t TraceNestBox(const TRACENEST_t* node, BOX_t* box) {
  if (node == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (box == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *box = BoxOf(node->trace);
  AccumulateBox(node->children, box);
  return 0;
}

int32_t TraceNestBoxAccumulate(const TRACENEST_t* forest, BOX_t* box) {
  if (forest == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (box == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  AccumulateBox(forest, box);
  return 0;
}

int32_t TraceNestListBox(const TRACENEST_t* forest, BOX_t* box) {
  if (forest == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (box == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  BoxInitEmpty(box);
  TraceListForEach(forest, [&](const TRACENEST_t* node) {
    const BOX_t traceBox = BoxOf(node->trace);
    BoxUnion(box, &traceBox, box);
  });
  return 0;
}

int32_t TraceNestTraceListBox(const TRACELISTNODE_t* list, BOX_t* box) {
  ERR_PASS(TraceListGetBox(list, box));
  return 0;
}

// ---- Freeing ---------------------------------------------------------------

int32_t TraceNestListFree(TRACENEST_t** forest) {
  if (forest != nullptr) FreeForest(forest, true);
  return 0;
}

int32_t TraceNestListRelease(TRACENEST_t** forest) {
  if (forest != nullptr) FreeForest(forest, false);
  return 0;
}

int32_t TraceTreeFree(TRACENEST_t** forest) {
  if (forest != nullptr) FreeForest(forest, true);
  return 0;
}
