/*
 * Builds region trees from the boundary loops of Z levels, then flattens, regroups, reorders and
 * trims them and moves loop starts. Nodes hold pointers to loops, often the same ones a level's
 * boundary list holds, so the steps that discard a loop take care that it is freed once and that
 * no list keeps it. Sibling lists are rings whose head is the first node; a chain is the path
 * through first children. The hanging and chaining steps decide parents by plan containment,
 * height and area, and put a node without a parent back at the top level.
 */
#include "tahnest.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "alloc.h"
#include "box.h"
#include "error.h"
#include "tracelocate.h"
#include "tracepocketing.h"
#include "tracerestart.h"
#include "tracemeasure.h"

namespace {

// Passes whose ends lie closer than this continue one another.
constexpr double kPassContinues = 0.001;

// The copy stays owned here until the append has succeeded, so a failing append frees it; after
// that the list holds it.
[[nodiscard]] int32_t AppendCopy(const TRACE_t* trace, TRACELISTNODE_t** list) {
  TracePtr copy;
  ERR_PASS(TraceCopy(trace, OwnedOut(copy)));
  ERR_PASS(TraceListAppendTrace(copy.get(), list));
  (void)copy.release();
  return 0;
}

// Sides alternate with depth: a list marked TRACEVTX_SIDE2 has children marked TRACEVTX_SIDE1, and
// their children TRACEVTX_SIDE2 again. The flags are assigned, not or-ed, so whatever a vertex
// carried before is lost.
void MarkSides(int32_t flags, TRACENEST_t* list) {
  if (list == nullptr) return;
  TRACENEST_t* node = list;
  do {
    TraceForEachVertex(node->trace, [&](TRACEVERTEX_t& vertex) { vertex.flags = flags; });
    MarkSides(flags == TRACEVTX_SIDE2 ? TRACEVTX_SIDE1 : TRACEVTX_SIDE2, node->children);
    node = BsListNext(node);
  } while (node != list);
}

// Regroups one region's passes (see TahNestMergePassGroups). The new groups
// are made first; only then are the passes moved, so a failure changes
// nothing.
[[nodiscard]] int32_t MergeGroupsOf(TRACENEST_t* region) {
  // Pass 1: count the groups the passes fall into.
  int32_t groupCount = 0;
  // The end of the last pass is carried across group borders, so passes of two neighbouring old
  // groups can land in one new group.
  bool haveEnd = false;
  POINT3_t lastEnd{};
  TRACEGROUP_t* group = region->passGroups;
  if (group == nullptr) return 0;
  do {
    TRACELISTNODE_t* pass = group->traces;
    if (pass != nullptr) {
      do {
        POINT3_t start{}, end{};
        const bool haveStart = pass->trace != nullptr && TraceGetEnds(0, pass->trace, &start, nullptr) == 0;
        // A pass opens a new group unless it starts within kPassContinues of the previous end.
        // After an end at (10, 0, 0), a start at (10, 0.0005, 0) continues the group and one at
        // (10, 0.002, 0) opens another. The first pass has no previous end and so counts, as does
        // a pass without a readable start.
        if (!(haveEnd && haveStart && MathDistance(lastEnd, start) < kPassContinues)) ++groupCount;
        haveEnd = pass->trace != nullptr && TraceGetEnds(1, pass->trace, &end, nullptr) == 0;
        lastEnd = end;
        pass = BsListNext(pass);
      } while (pass != group->traces);
    }
    group = BsListNext(group);
  } while (group != region->passGroups);

  // When the old groups hold no passes the count is 0, this list stays null and the region ends up
  // without groups.
  TRACEGROUP_t* made = nullptr;
  for (int32_t i = 0; i < groupCount; ++i) {
    auto* fresh = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
    if (fresh == nullptr) {
      (void)TraceGroupListFree(&made);
      ERR_RETURN(ERR_OUT_OF_MEMORY);
    }
    // A fresh group must be a ring of one before it can be appended, since zeroed links are not a
    // valid list.
    fresh->next = fresh;
    fresh->prev = fresh;
    BsListAppend(fresh, &made);
  }

  // Pass 2: move the passes into the new groups.
  TRACEGROUP_t* old = region->passGroups;
  region->passGroups = nullptr;
  TRACEGROUP_t* current = nullptr;
  TRACEGROUP_t* spare = made;
  // The end state starts over so that this pass takes the same decisions as the counting pass.
  // Both tests must stay identical: spare steps through a ring, and one group more than counted
  // would wrap round to the first.
  haveEnd = false;
  while (old != nullptr) {
    TRACEGROUP_t* oldGroup = nullptr;
    BsListPopFirst(&old, &oldGroup);
    // The old group is emptied before it is freed, so that its passes live on in the new groups,
    // in their old order.
    while (oldGroup->traces != nullptr) {
      TRACELISTNODE_t* pass = nullptr;
      BsListPopFirst(&oldGroup->traces, &pass);
      POINT3_t start{}, end{};
      const bool haveStart = pass->trace != nullptr && TraceGetEnds(0, pass->trace, &start, nullptr) == 0;
      if (current == nullptr || !(haveEnd && haveStart && MathDistance(lastEnd, start) < kPassContinues)) {
        current = spare;
        spare = BsListNext(spare);
      }
      BsListAppend(pass, &current->traces);
      haveEnd = pass->trace != nullptr && TraceGetEnds(1, pass->trace, &end, nullptr) == 0;
      lastEnd = end;
    }
    (void)TraceGroupFree(&oldGroup);
  }
  region->passGroups = made;
  return 0;
}

}  // namespace

// The nodes point at the level's own boundary loops, nothing is copied, so a loop must not be
// freed through both. Nodes are appended to whatever the nest already holds, and those made before
// a failure stay in it.
int32_t TahLevelNestFromBoundaries(ZLEVEL_t* level) {
  if (level == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const int32_t status = TraceListForEach(level->boundaries, [&](TRACELISTNODE_t* boundary) -> int32_t {
    TRACENEST_t* node = nullptr;
    ERR_PASS(TraceNestCreate(boundary->trace, &node));
    BsListAppend(node, &level->nest);
    return 0;
  });
  ERR_PASS(status);
  return 0;
}

// Unlike the plain form, each node gets its own copy of the loop and goes to nestCopy, so changes
// to these loops leave the boundaries alone. The copy is released from its holder once a node has
// taken it.
int32_t TahLevelNestCopyFromBoundaries(ZLEVEL_t* level) {
  if (level == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const int32_t status = TraceListForEach(level->boundaries, [&](TRACELISTNODE_t* boundary) -> int32_t {
    TracePtr copy;
    ERR_PASS(TraceCopy(boundary->trace, OwnedOut(copy)));
    TRACENEST_t* node = nullptr;
    ERR_PASS(TraceNestCreate(copy.get(), &node));
    (void)copy.release();
    BsListAppend(node, &level->nestCopy);
    return 0;
  });
  ERR_PASS(status);
  return 0;
}

// The flat node list has to exist before TraceNestBuild can sort it into a tree.
int32_t TahLevelNestBuild(ZLEVEL_t* level) {
  if (level == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(TahLevelNestFromBoundaries(level));
  ERR_PASS(TraceNestBuild(&level->nest));
  return 0;
}

// Walks the ring of levels once and stops at the first failure; the levels before it keep their
// nests.
int32_t TahLevelListNestBuild(ZLEVEL_t* levels) {
  if (levels == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ZLEVEL_t* level = levels;
  do {
    ERR_PASS(TahLevelNestBuild(level));
    level = level->next;
  } while (level != levels);
  return 0;
}

// Regroups the regions of this one list and does not go down to their children. A failure leaves
// the failing region as it was, but the regions before it are already regrouped.
int32_t TahNestMergePassGroups(TRACENEST_t* regions) {
  if (regions == nullptr) return 0;
  TRACENEST_t* region = regions;
  do {
    ERR_PASS(MergeGroupsOf(region));
    region = BsListNext(region);
  } while (region != regions);
  return 0;
}

// The outermost loops get TRACEVTX_SIDE2. Any other vertex flags have to be set after this call,
// because the marking overwrites them.
int32_t TahNestMarkVertexSides(TRACENEST_t* regions) {
  MarkSides(TRACEVTX_SIDE2, regions);
  return 0;
}

// The answer is 0 when the boxes do not overlap in plan, else the location TracePointInside gives
// for the first vertex of a that is not -1. It is -1 when no vertex decides, which includes an
// empty a whose box overlaps.
int32_t TahTraceInsideTrace(const TRACE_t* a, const TRACE_t* b, int32_t* where) {
  if (a == nullptr || b == nullptr || where == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  BOX_t boxA{}, boxB{};
  TraceGetBox(a, &boxA);
  TraceGetBox(b, &boxB);
  // Heights are flattened so that loops on different levels, say at 10 and at 5, are compared in
  // plan only.
  boxA.minZ = boxA.maxZ = 0.0;
  boxB.minZ = boxB.maxZ = 0.0;
  int32_t overlap = 0;
  (void)BoxOverlap(&boxA, &boxB, &overlap);
  *where = 0;
  if (overlap == 0) return 0;
  int32_t decided = -1;
  int32_t status = 0;
  if (a->first != nullptr) {
    const RINGNODE_t* node = a->first;
    do {
      const POINT3_t point = TraceVertexPoint(TraceNodeVertex(node));
      int32_t location = 0;
      status = TracePointInside(&point, b, &location);
      if (status < 0) break;
      // A vertex answering -1 settles nothing, so the next one is tried; the first other answer
      // stands for the whole loop, which assumes that the loops do not cross.
      if (location != -1) {
        decided = location;
        break;
      }
      node = BsListNext(node);
    } while (node != a->first);
  }
  // On a failure the caller's result keeps the 0 set above.
  ERR_PASS(status);
  *where = decided;
  return 0;
}

// A loop below the limit cuts off its whole subtree: its children are not looked at, even if one
// of them stands higher. With a limit of 5, a loop starting at 5 is copied and one at 4 is skipped
// together with all below it.
int32_t TahNestCopyTracesAbove(double heightLimit, TRACENEST_t* regions, TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (regions == nullptr) return 0;
  TRACENEST_t* node = regions;
  do {
    POINT3_t start{};
    // A loop without a readable start is passed over wherever it stands.
    if (node->trace != nullptr && TraceGetEnds(0, node->trace, &start, nullptr) == 0 &&
        start.z >= heightLimit - TAH_LEVEL_TOL) {
      // The loop goes into the list before its children, so the list reads from the outside in.
      ERR_PASS(AppendCopy(node->trace, list));
      ERR_PASS(TahNestCopyTracesAbove(heightLimit, node->children, list));
    }
    node = BsListNext(node);
  } while (node != regions);
  return 0;
}

// The node's own loop is copied whatever its height; the limit applies from its children on.
int32_t TahNestNodeToTraceList(double heightLimit, TRACENEST_t* node, TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (node == nullptr || node->trace == nullptr) return 0;
  ERR_PASS(AppendCopy(node->trace, list));
  ERR_PASS(TahNestCopyTracesAbove(heightLimit, node->children, list));
  return 0;
}

// Every top-level loop that exists is therefore listed, and the height limit only thins out what
// lies below them.
int32_t TahNestToTraceList(double heightLimit, TRACENEST_t* regions, TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (regions == nullptr) return 0;
  TRACENEST_t* node = regions;
  do {
    ERR_PASS(TahNestNodeToTraceList(heightLimit, node, list));
    node = BsListNext(node);
  } while (node != regions);
  return 0;
}

// ---- Flat region trees and start points ----------------------------------------

namespace {

// Heights compare within this.
constexpr double kFlatHeightTol = 1e-6;

// A snapshot of the ring, so that callers can unlink, move or free nodes while they loop over it.
// Nodes added to the ring later are not seen.
std::vector<TRACENEST_t*> Siblings(TRACENEST_t* list) {
  std::vector<TRACENEST_t*> nodes;
  if (list == nullptr) return nodes;
  TRACENEST_t* node = list;
  do {
    nodes.push_back(node);
    node = BsListNext(node);
  } while (node != list);
  return nodes;
}

// The first vertex stands for the height of the whole loop. A missing or empty loop gives -DBL_MAX
// and so ranks below any real height.
double StartHeight(const TRACE_t* trace) {
  if (trace == nullptr || trace->first == nullptr) return -DBL_MAX;
  return static_cast<const TRACEVERTEX_t*>(trace->first->data)->z;
}

// 1 when a's trace lies inside b's (or on it).
[[nodiscard]] int32_t Inside(const TRACENEST_t* a, const TRACENEST_t* b, bool* inside) {
  int32_t where = 0;
  ERR_PASS(TraceNestContains(a, b, &where));
  *inside = where != 0;
  return 0;
}

// Follows the first child at each step and ignores its siblings; depth counts the steps, 0 for a
// node without children.
TRACENEST_t* Bottom(TRACENEST_t* node, int32_t* depth) {
  int32_t steps = 0;
  while (node->children != nullptr) {
    node = node->children;
    ++steps;
  }
  if (depth != nullptr) *depth = steps;
  return node;
}

bool BoxInside2D(const TRACE_t* inner, const TRACE_t* outer) {
  BOX_t a{};
  BOX_t b{};
  TraceGetBox(inner, &a);
  TraceGetBox(outer, &b);
  int32_t flag = 0;
  (void)BoxInsideBox2D(&a, &b, &flag);  // fails only for null boxes
  return flag != 0;
}

// A loop that is missing or whose area fails counts as 0, so it sorts as the smallest.
double AbsArea(const TRACE_t* trace) {
  double area = 0;
  if (trace == nullptr || TraceArea(trace, &area) < 0) return 0;
  return area;
}

// Appending at the end keeps the parent's first child, and with it the chain that the walks
// follow. The child must already be unlinked from its old list.
void AdoptChild(TRACENEST_t* child, TRACENEST_t* parent) { BsListAppend(child, &parent->children); }

// The smallest other top-level node whose representative holds r.
[[nodiscard]] int32_t FindHost(TRACENEST_t* list, const TRACENEST_t* self, const TRACENEST_t* r,
                               TRACENEST_t** host) {
  *host = nullptr;
  // With r inside representatives of area 100 and 40, the one of 40 wins. The area compared is
  // that of the representative, not of the top node, and equal areas keep the earlier candidate.
  double best = DBL_MAX;
  for (TRACENEST_t* candidate : Siblings(list)) {
    if (candidate == self || candidate->trace == nullptr) continue;
    const TRACENEST_t* rep = TahNestRepresentative(candidate);
    bool inside = false;
    ERR_PASS(Inside(r, rep, &inside));
    if (!inside) continue;
    const double area = AbsArea(rep->trace);
    if (area < best) {
      best = area;
      *host = candidate;
    }
  }
  return 0;
}

// Where N goes down the host's chain (null: back to the end of the list).
[[nodiscard]] int32_t WalkDownForFlat(TRACENEST_t* host, const TRACENEST_t* r, double b, TRACENEST_t** parent) {
  *parent = nullptr;
  // h and e are neighbouring links of the chain, e the first child of h; b is the height of r. The
  // walk goes down until the two enclose or reach that height, and a host without children offers
  // no place.
  TRACENEST_t* h = host;
  TRACENEST_t* e = h->children;
  while (e != nullptr) {
    const double hz = StartHeight(h->trace);
    const double ez = StartHeight(e->trace);
    bool inH = false;
    bool inE = false;
    ERR_PASS(Inside(r, h, &inH));
    ERR_PASS(Inside(r, e, &inE));
    // The upper link is at r's height and the next one is lower. r goes under h if it lies in it,
    // else under e if it lies in that; otherwise the walk goes on.
    if (std::fabs(hz - b) <= kFlatHeightTol && ez < b) {
      if (inH) {
        *parent = h;
        return 0;
      }
      if (!inE) {
        h = e;
        e = e->children;
        continue;
      }
      *parent = e;
      return 0;
    }
    if (std::fabs(ez - b) > kFlatHeightTol) {
      // The chain has already dropped below r's height without meeting it, so there is no place
      // further down. With links at 10 and 5 and r at 7, r stays at the top level; with r at 0 the
      // walk goes on below 5.
      if (b > ez) return 0;
      h = e;
      e = e->children;
      continue;
    }
    // From here e is at r's height. The tighter fit is tried first: under e, then beside it under
    // h, then under e's first child.
    if (inE) {
      *parent = e;
      return 0;
    }
    if (inH) {
      *parent = h;
      return 0;
    }
    if (e->children != nullptr) {
      bool inF = false;
      ERR_PASS(Inside(r, e->children, &inF));
      if (inF) {
        *parent = e->children;
        return 0;
      }
    }
    h = e;
    e = e->children;
  }
  return 0;
}

// Hangs the nodes of the list by the walk; the snapshot is walked once, so
// a node without a place stays at the top level and the loop ends.
template <class Walk>
[[nodiscard]] int32_t HangNodes(TRACENEST_t** list, Walk walk) {
  // A single node has no other node to hang from.
  if (list == nullptr || *list == nullptr || BsListNext(*list) == *list) return 0;
  for (TRACENEST_t* node : Siblings(*list)) {
    if (node->trace == nullptr) continue;
    TRACENEST_t* r = TahNestRepresentative(node);
    TRACENEST_t* host = nullptr;
    // The search runs over the list as it is now, so a node hung earlier is no longer a candidate
    // itself but can be reached through its host's chain.
    ERR_PASS(FindHost(*list, node, r, &host));
    if (host == nullptr) continue;
    TRACENEST_t* parent = nullptr;
    // The place is found while the node is still linked, so a failing walk leaves the list
    // complete.
    ERR_PASS(walk(node, r, host, &parent));
    (void)BsListRemove(node, list);
    // A node without a place moves to the end of the top level, so the order of the list can
    // change even when nothing is hung.
    if (parent == nullptr) {
      BsListAppend(node, list);
    } else {
      AdoptChild(node, parent);
    }
  }
  return 0;
}

}  // namespace

// A negative result puts a before b. Order of the tests: greater top height first; at equal
// height, regions apart in plan put the deeper chain first, and regions where one holds the other
// put the smaller area first. A box that cannot be had makes the two equal.
int32_t TahCompareFlatNests(BSNODE_t* a, BSNODE_t* b) {
  if (a == b) return 0;
  auto* na = static_cast<TRACENEST_t*>(a);
  auto* nb = static_cast<TRACENEST_t*>(b);
  BOX_t boxA{};
  BOX_t boxB{};
  if (TraceNestBox(na, &boxA) < 0 || TraceNestBox(nb, &boxB) < 0) return 0;
  // Tops at 10 and 5 give -1 for the one at 10; tops closer than kFlatHeightTol fall through to
  // the plan tests.
  if (std::fabs(boxA.maxZ - boxB.maxZ) > kFlatHeightTol) return boxA.maxZ > boxB.maxZ ? -1 : 1;
  int32_t depthA = 0;
  int32_t depthB = 0;
  TRACENEST_t* bottomA = Bottom(na, &depthA);
  TRACENEST_t* bottomB = Bottom(nb, &depthB);
  // Where the chain widens downwards its bottom loop is the footprint, so that loop is compared in
  // place of the top one.
  const TRACE_t* testA = BoxInside2D(na->trace, bottomA->trace) ? bottomA->trace : na->trace;
  const TRACE_t* testB = BoxInside2D(nb->trace, bottomB->trace) ? bottomB->trace : nb->trace;
  int32_t aInB = 0;
  int32_t bInA = 0;
  (void)TraceNestTraceInTrace(testA, testB, &aInB);  // a failure counts as apart
  (void)TraceNestTraceInTrace(testB, testA, &bInA);
  if (aInB == 0 && bInA == 0) {
    if (depthA == depthB) return 0;
    return depthA > depthB ? -1 : 1;
  }
  // One loop lies in the other, so the areas tell them apart: 40 against 100 gives -1, and the
  // inner region comes first.
  const double areaA = AbsArea(testA);
  const double areaB = AbsArea(testB);
  if (areaA == areaB) return 0;
  return areaA < areaB ? -1 : 1;
}

// Gives the loop that stands for the region in plan: the bottom of the first-child chain when its
// box holds the box of the node's own loop, else the node itself. Only boxes are compared here,
// not the loops.
TRACENEST_t* TahNestRepresentative(TRACENEST_t* node) {
  if (node == nullptr) return nullptr;
  TRACENEST_t* bottom = Bottom(node, nullptr);
  if (bottom != node && node->trace != nullptr && bottom->trace != nullptr && BoxInside2D(node->trace, bottom->trace)) {
    return bottom;
  }
  return node;
}

int32_t TahHangFlatRegions(TRACENEST_t** list) {
  ERR_PASS(HangNodes(list, [](TRACENEST_t*, const TRACENEST_t* r, TRACENEST_t* host, TRACENEST_t** parent) {
    // The height looked for is that of the representative, which may be the bottom of the node's
    // chain and not its top.
    return WalkDownForFlat(host, r, StartHeight(r->trace), parent);
  }));
  return 0;
}

// The place is the first link of the host's chain, the host included, that starts at the lowest
// height of the node's box. With a box reaching down to 5 and links at 10, 5 and 0, the node goes
// under the link at 5; without such a link it stays at the top level.
int32_t TahHangByLowestHeight(TRACENEST_t** list) {
  ERR_PASS(HangNodes(list, [](TRACENEST_t* node, const TRACENEST_t*, TRACENEST_t* host, TRACENEST_t** parent) {
    BOX_t box{};
    ERR_PASS(TraceNestBox(node, &box));
    *parent = nullptr;
    for (TRACENEST_t* each = host; each != nullptr; each = each->children) {
      if (std::fabs(StartHeight(each->trace) - box.minZ) <= kFlatHeightTol) {
        *parent = each;
        break;
      }
    }
    return 0;
  }));
  return 0;
}

// Gives 1 when a is larger and 0 in all other cases, a smaller a included, so only the 1 says
// anything about order.
int32_t TahCompareTraceArea(BSNODE_t* a, BSNODE_t* b) {
  return AbsArea(static_cast<TRACENEST_t*>(a)->trace) > AbsArea(static_cast<TRACENEST_t*>(b)->trace) ? 1 : 0;
}

// The order of p and q does not matter: they are swapped if needed so that p is the outer one.
// With nested loops of area 100, 60 and 20, the 60 is between the other two. Loops that lie apart,
// and tests that fail, give 0.
int32_t TahLoopBetween(const TRACENEST_t* p, const TRACENEST_t* q, const TRACENEST_t* r) {
  bool qInP = false;
  bool pInQ = false;
  if (Inside(q, p, &qInP) < 0 || Inside(p, q, &pInQ) < 0) return 0;
  if (!qInP && pInQ) std::swap(p, q);
  else if (!qInP) return 0;
  bool rInP = false;
  bool qInR = false;
  if (Inside(r, p, &rInP) < 0 || Inside(q, r, &qInR) < 0) return 0;
  return rInP && qInR ? 1 : 0;
}

int32_t TahAnyLoopBetween(const TRACENEST_t* a, const TRACENEST_t* b, const PTRARRAY_t* nodes) {
  if (nodes == nullptr) return 0;
  for (int32_t k = 0; k < nodes->count; ++k) {
    const auto* node = static_cast<const TRACENEST_t*>(nodes->items[k]);
    // The two loops themselves are passed over, because a loop lying on another counts as inside
    // it and would be found between.
    if (node == a || node == b || node == nullptr) continue;
    if (TahLoopBetween(a, b, node) != 0) return 1;
  }
  return 0;
}

// Only top-level loops of orientation -1 go; one lying inside another loop stays in the list. The
// forest is scratch, built on the list's own loops.
int32_t TahDropClockwiseTopLoops(TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*list == nullptr) return 0;
  TRACENEST_t* forest = nullptr;
  ERR_PASS(TraceNestFromTraceList(*list, &forest));
  const int32_t built = TraceNestBuild(&forest);
  // The holder takes the forest before the build result is tested, so a failed build still
  // releases the nodes.
  Owned<TRACENEST_t, TraceNestListRelease> holder(forest);
  ERR_PASS(built);
  for (TRACENEST_t* top : Siblings(holder.get())) {
    int32_t orientation = 0;
    ERR_PASS(TraceGetOrientation(top->trace, &orientation));
    if (orientation != -1) continue;
    for (TRACELISTNODE_t* node = *list; node != nullptr;) {
      TRACELISTNODE_t* next = BsListNext(node);
      // The forest node and the list entry share one loop, so the pointer identifies the entry.
      if (node->trace == top->trace) {
        (void)BsListRemove(node, list);
        (void)TraceListFree(&node);
        break;
      }
      if (next == *list) break;
      node = next;
    }
    // The loop is gone with its list entry, so the node must not keep pointing at it.
    top->trace = nullptr;
  }
  return 0;
}

// A child turning the same way as its parent is removed with its loop, and its own children move
// up to the parent. With turns 1, 1, -1 from the outside in, the middle loop goes and the -1 loop
// becomes a child of the outer one.
int32_t TahMergeSameOrientationChildren(TRACENEST_t* regions, TRACELISTNODE_t** traces) {
  for (TRACENEST_t* node : Siblings(regions)) {
    int32_t turn = 0;
    ERR_PASS(TraceGetOrientation(node->trace, &turn));
    for (TRACENEST_t* child : Siblings(node->children)) {
      int32_t childTurn = 0;
      ERR_PASS(TraceGetOrientation(child->trace, &childTurn));
      if (childTurn != turn) continue;
      (void)BsListRemove(child, &node->children);
      BsListConcat(child->children, &node->children);
      // The lifted children now belong to the parent's list; without this, releasing the child
      // would take them along.
      child->children = nullptr;
      // The optional list may refer to the same loop; its entry has to go before the loop is
      // freed.
      if (traces != nullptr && *traces != nullptr) {
        for (TRACELISTNODE_t* each : std::vector<TRACELISTNODE_t*>([&] {
               std::vector<TRACELISTNODE_t*> all;
               TraceListForEach(*traces, [&](TRACELISTNODE_t* n) { all.push_back(n); });
               return all;
             }())) {
          if (each->trace != child->trace) continue;
          (void)BsListRemove(each, traces);
          // Clearing the pointer lets the entry be freed without its loop, which is freed once
          // below.
          each->trace = nullptr;
          (void)TraceListFree(&each);
          break;
        }
      }
      RingFree(&child->trace);
      (void)TraceNestListRelease(&child);
    }
    // The recursion comes after the merging, so it also reaches the children that have just moved
    // up.
    ERR_PASS(TahMergeSameOrientationChildren(node->children, traces));
  }
  return 0;
}

// Widens the caller's range over the whole subtree and does not reset it. For a fresh range start
// with DBL_MAX and -DBL_MAX, which also shows afterwards whether any start was found.
void TahNestStartRange(const TRACENEST_t* node, double* minZ, double* maxZ) {
  if (node == nullptr || minZ == nullptr || maxZ == nullptr) return;
  if (node->trace != nullptr && node->trace->first != nullptr) {
    const double z = StartHeight(node->trace);
    *minZ = std::min(*minZ, z);
    *maxZ = std::max(*maxZ, z);
  }
  for (TRACENEST_t* child : Siblings(node->children)) TahNestStartRange(child, minZ, maxZ);
}

// Picks the best remaining node again and again: highest start in its subtree first, then, at
// equal height, the one whose lowest start is higher. Equal nodes keep their order, and nodes
// without a loop come last.
int32_t TahOrderNestsByHeight(TRACENEST_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  std::vector<TRACENEST_t*> remaining = Siblings(*list);
  struct Rank {
    bool any;
    double low;
    double high;
  };
  auto rank = [](const TRACENEST_t* node) {
    double low = DBL_MAX;
    double high = -DBL_MAX;
    TahNestStartRange(node, &low, &high);
    return Rank{node->trace != nullptr && high > -DBL_MAX, low, high};
  };
  TRACENEST_t* ordered = nullptr;
  while (!remaining.empty()) {
    size_t best = 0;
    Rank bestRank = rank(remaining[0]);
    for (size_t k = 1; k < remaining.size(); ++k) {
      const Rank r = rank(remaining[k]);
      // Ranges 0 to 10 and 5 to 10 tie on the high end, so the second goes first because 5 is
      // above 0.
      const bool better = r.any && (!bestRank.any || r.high > bestRank.high + kFlatHeightTol ||
                                    (std::fabs(r.high - bestRank.high) <= kFlatHeightTol && r.low > bestRank.low));
      if (better) {
        best = k;
        bestRank = r;
      }
    }
    TRACENEST_t* node = remaining[best];
    remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(best));
    (void)BsListRemove(node, list);
    BsListAppend(node, &ordered);
  }
  *list = ordered;
  return 0;
}

// The first level is restarted near the given starts alone; each later level also sees the starts
// of the level before it, so the starts line up through the levels.
int32_t TahRestartLevelsNearPoints(double maxDistance, TRACELISTNODE_t* startTraces, ZLEVEL_t* levels) {
  if (levels == nullptr) return 0;
  const int32_t given = startTraces != nullptr ? TraceListCount(startTraces) : 0;
  ARRAY_t* made = nullptr;
  ERR_PASS(ArrayCreate(sizeof(POINT3_t), given + 10, 10, &made));
  ArrayPtr points(made);
  auto addStarts = [&](TRACELISTNODE_t* list) -> int32_t {
    if (list == nullptr) return 0;
    return TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
      if (RingIsEmpty(node->trace) != 0) return 0;
      const POINT3_t start = TraceVertexPoint(static_cast<const TRACEVERTEX_t*>(node->trace->first->data));
      ERR_PASS(ArrayAppend(&start, points.get()));
      return 0;
    });
  };
  ERR_PASS(addStarts(startTraces));
  // Marks where the given starts end and those taken from a level begin.
  const int32_t base = points->count;
  ZLEVEL_t* level = levels;
  do {
    if (level->boundaries != nullptr) {
      ERR_PASS(TraceListForEach(level->boundaries, [&](TRACELISTNODE_t* node) -> int32_t {
        ERR_PASS(TracePocketingRestartNearPoints(maxDistance, points.get(), node->trace));
        return 0;
      }));
    }
    // Drops the previous level's starts and keeps the given ones. With 2 given starts and a level
    // of 3 loops, the next level sees 5 points, then the count falls back to 2 before its own are
    // added. The starts are read after the restart, so the next level follows the moved ones.
    points->count = base;
    ERR_PASS(addStarts(level->boundaries));
    level = level->next;
  } while (level != levels);
  return 0;
}

// At most one region is restarted: the first in the list with a given start nearer than
// maxDistance. The regions after it are left alone.
int32_t TahRestartNearStartPoint(double maxDistance, TRACELISTNODE_t* startTraces, TRACENEST_t* regions) {
  if (startTraces == nullptr) return 0;
  std::vector<POINT3_t> starts;
  TraceListForEach(startTraces, [&](TRACELISTNODE_t* node) {
    if (RingIsEmpty(node->trace) == 0) {
      starts.push_back(TraceVertexPoint(static_cast<const TRACEVERTEX_t*>(node->trace->first->data)));
    }
  });
  for (TRACENEST_t* region : Siblings(regions)) {
    if (region->trace == nullptr) continue;
    // An open region ends the whole search, not just its own turn.
    if (TraceIsClosedXY(region->trace) == 0) return 0;
    double best = maxDistance;
    const POINT3_t* nearestStart = nullptr;
    for (const POINT3_t& start : starts) {
      double distance = 0;
      TraceClosestPointXY(&start, region->trace, nullptr, &distance, nullptr, nullptr, nullptr, nullptr, nullptr);
      // With a maxDistance of 5 and starts 7, 4 and 3 away, the one at 3 is taken; a start exactly
      // 5 away is not.
      if (distance < best) {
        best = distance;
        nearestStart = &start;
      }
    }
    if (nearestStart == nullptr) continue;
    ERR_PASS(TraceSetStartNearPoint(0, nearestStart, region->trace));
    return 0;
  }
  return 0;
}

// Goes down the first-child chain and moves each loop's start to its first vertex that is both
// TRACEVTX_SIDE1 and TRACEVTX_SPLIT, unless that vertex is within minDistance of the present start
// in XY.
int32_t TahRestartAtSideSplit(double minDistance, TRACENEST_t* node) {
  for (TRACENEST_t* each = node; each != nullptr; each = each->children) {
    TRACE_t* trace = each->trace;
    if (RingIsEmpty(trace) != 0) continue;
    const POINT3_t start = TraceVertexPoint(static_cast<const TRACEVERTEX_t*>(trace->first->data));
    RINGNODE_t* vertexNode = trace->first;
    do {
      const auto* vertex = static_cast<const TRACEVERTEX_t*>(vertexNode->data);
      if ((vertex->flags & TRACEVTX_SIDE1) != 0 && (vertex->flags & TRACEVTX_SPLIT) != 0) {
        if (std::hypot(vertex->x - start.x, vertex->y - start.y) > minDistance) {
          // The point is copied out of the ring first, because the call changes the ring the
          // vertex lives in.
          const POINT3_t at = TraceVertexPoint(vertex);
          ERR_PASS(TraceSetStartNearPoint(0, &at, trace));
        }
        // The first such vertex settles the loop, moved or not; the walk must not go on, since its
        // end test relies on the old start.
        break;
      }
      vertexNode = BsListNext(vertexNode);
    } while (vertexNode != trace->first);
  }
  return 0;
}

// Follows the chain to the first node with more than one child and moves all those children to the
// list, so that the chain from node ends there without a branch. Branches inside the moved
// subtrees are not touched.
void TahDetachBranchChildren(TRACENEST_t* node, TRACENEST_t** list) {
  for (TRACENEST_t* each = node; each != nullptr; each = each->children) {
    if (each->children == nullptr) return;
    if (BsListNext(each->children) != each->children) {
      BsListConcat(each->children, list);
      // The children now belong to the list, so the node must let go of them.
      each->children = nullptr;
      return;
    }
  }
}

// ---- Children rebuilt inside a bound ---------------------------------------------

namespace {

// True when the node is in the forest at any depth, its top level included.
bool IsBelow(const TRACENEST_t* node, TRACENEST_t* forest) {
  for (TRACENEST_t* each : Siblings(forest)) {
    if (each == node || IsBelow(node, each->children)) return true;
  }
  return false;
}

// Every node of the forest, each before the nodes below it.
void CollectTree(TRACENEST_t* forest, std::vector<TRACENEST_t*>* nodes) {
  for (TRACENEST_t* each : Siblings(forest)) {
    nodes->push_back(each);
    CollectTree(each->children, nodes);
  }
}

}  // namespace

// Afterwards the region's children are the outermost loops inside or on the bound, without
// children of their own; the other loops are freed. If A holds B and B holds C, all inside the
// bound, A stays and B and C go. Fewer than two children are left as they are.
int32_t TahRebuildChildrenInside(const TRACENEST_t* bound, TRACENEST_t* region) {
  if (region == nullptr || bound == nullptr || bound->trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // A bound among the region's children would be released during the rebuild while still in use.
  if (IsBelow(bound, region->children)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (region->children == nullptr || BsListNext(region->children) == region->children) return 0;
  ERR_PASS(TraceNestBuild(&region->children));
  bool holds = false;
  for (TRACENEST_t* child : Siblings(region->children)) holds = holds || child->children != nullptr;
  // No child holds another, so the list is already flat and stays, without a test against the
  // bound.
  if (!holds) return 0;
  // New nodes for the loops inside or on the bound, nested aside: the old
  // tree stays whole until nothing can fail any more.
  std::vector<TRACENEST_t*> old;
  CollectTree(region->children, &old);
  std::vector<TRACE_t*> freed;
  Owned<TRACENEST_t, TraceNestListRelease> rebuilt;
  for (TRACENEST_t* node : old) {
    if (node->trace == nullptr) continue;
    int32_t where = 0;
    ERR_PASS(TraceNestTraceInTrace(node->trace, bound->trace, &where));
    if (where == 0) {
      // Loops to be dropped are only noted here; the old nodes still point at them and a later
      // step can fail.
      freed.push_back(node->trace);
      continue;
    }
    TRACENEST_t* made = nullptr;
    ERR_PASS(TraceNestCreate(node->trace, &made));
    // Appending can change the head of the list, so the list leaves its holder for the append and
    // goes back at once.
    TRACENEST_t* list = rebuilt.release();
    BsListAppend(made, &list);
    rebuilt.reset(list);
  }
  TRACENEST_t* forest = rebuilt.release();
  const int32_t built = TraceNestBuild(&forest);
  rebuilt.reset(forest);
  ERR_PASS(built);
  // Cut back to the top level: the loops below it go with the others.
  for (TRACENEST_t* top : Siblings(rebuilt.get())) {
    std::vector<TRACENEST_t*> below;
    CollectTree(top->children, &below);
    // The loops are noted before their nodes are released, since the nodes are the way to reach
    // them.
    for (TRACENEST_t* node : below) freed.push_back(node->trace);
    (void)TraceNestListRelease(&top->children);
  }
  (void)TraceNestListRelease(&region->children);
  // Old and new nodes share the loops, so these are freed last, when no node refers to the dropped
  // ones any more.
  for (TRACE_t* trace : freed) RingFree(&trace);
  region->children = rebuilt.release();
  return 0;
}

// ---- Region chains down the levels ----------------------------------------------

namespace {

// Box and area are kept with the node because each lower node is compared with many others.
struct ChainNode {
  TRACENEST_t* node;
  BOX_t box;
  double area;
};

ChainNode Describe(TRACENEST_t* node) {
  ChainNode out{node, {}, AbsArea(node->trace)};
  TraceGetBox(node->trace, &out.box);
  return out;
}

bool BoxIn(const BOX_t& inner, const BOX_t& outer) {
  int32_t flag = 0;
  (void)BoxInsideBox2D(&inner, &outer, &flag);
  return flag != 0;
}

// 1 when a lower node other than the inner lies inside the outer node and
// holds the inner one; the boxes sort out most candidates first.
bool LowerNodeBetween(const ChainNode& inner, const ChainNode& outer, const std::vector<ChainNode>& lower) {
  for (const ChainNode& r : lower) {
    // One of the pair is itself a lower node and must not be found between the two.
    if (r.node == inner.node || r.node == outer.node) continue;
    if (!BoxIn(r.box, outer.box) || !BoxIn(inner.box, r.box)) continue;
    if (TahLoopBetween(inner.node, outer.node, r.node) != 0) return true;
  }
  return false;
}

}  // namespace

// Hangs each lower node under the upper node that fits it best and leaves at most one child per
// upper node. Nodes without a partner stay in the lower list. Children that an upper node already
// has take part in the final choice, so upper nodes should come in without any.
int32_t TahChainLevelNests(TRACENEST_t** lower, TRACENEST_t** upper) {
  if (lower == nullptr || upper == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (*lower == nullptr || *upper == nullptr) return 0;
  std::vector<ChainNode> lowers;
  for (TRACENEST_t* node : Siblings(*lower)) lowers.push_back(Describe(node));
  std::vector<ChainNode> uppers;
  for (TRACENEST_t* node : Siblings(*upper)) uppers.push_back(Describe(node));
  const std::vector<ChainNode> noThird;
  // With a single lower node there is no third one that could lie between.
  const std::vector<ChainNode>& third = lowers.size() >= 2 ? lowers : noThird;
  for (const ChainNode& e : lowers) {
    (void)BsListRemove(e.node, lower);
    const ChainNode* container = nullptr;
    const ChainNode* contained = nullptr;
    for (const ChainNode& u : uppers) {
      bool eInU = false;
      if (BoxIn(e.box, u.box)) {
        const int32_t rc = Inside(e.node, u.node, &eInU);
        if (rc < 0) {
          // The node is unlinked at this point, so it goes back before the failure is returned;
          // nodes hung earlier stay hung.
          BsListAppend(e.node, lower);
          return rc;
        }
      }
      if (eInU) {
        // Of the upper nodes that hold e the smallest is kept, and of those lying inside e the
        // largest: the nearest loop on either side. A lower node in between rules a pair out, as
        // it is the nearer partner.
        if (!LowerNodeBetween(e, u, third) && (container == nullptr || u.area < container->area)) container = &u;
        continue;
      }
      bool uInE = false;
      if (BoxIn(u.box, e.box)) {
        const int32_t rc = Inside(u.node, e.node, &uInE);
        if (rc < 0) {
          BsListAppend(e.node, lower);
          return rc;
        }
      }
      if (uInE && !LowerNodeBetween(u, e, third) && (contained == nullptr || u.area > contained->area)) {
        contained = &u;
      }
    }
    const ChainNode* chosen = container != nullptr ? container : contained;
    if (container != nullptr && contained != nullptr) {
      // With e of area 50, a container of 80 and a contained loop of 45, the gaps are 30 and 5, so
      // the contained one becomes the parent.
      chosen = std::fabs(container->area - e.area) < std::fabs(contained->area - e.area) ? container : contained;
    }
    if (chosen != nullptr) {
      BsListAppend(e.node, &chosen->node->children);
    } else {
      BsListAppend(e.node, lower);
    }
  }
  // Several lower nodes may have chosen the same upper node. The one nearest in area stays: for an
  // upper area of 100 and children of 90 and 30, the 90 is kept and the 30 returns to the lower
  // list.
  for (const ChainNode& u : uppers) {
    if (u.node->children == nullptr || BsListNext(u.node->children) == u.node->children) continue;
    TRACENEST_t* keep = nullptr;
    double best = DBL_MAX;
    for (TRACENEST_t* child : Siblings(u.node->children)) {
      const double gap = std::fabs(AbsArea(child->trace) - u.area);
      if (gap < best) {
        best = gap;
        keep = child;
      }
    }
    for (TRACENEST_t* child : Siblings(u.node->children)) {
      if (child == keep) continue;
      (void)BsListRemove(child, &u.node->children);
      BsListAppend(child, lower);
    }
  }
  return 0;
}

namespace {

// The chains of the level list (see TahLevelRegionTree); with open, the
// open boundaries move into it.
[[nodiscard]] int32_t ChainLevels(ZLEVEL_t* levels, bool honourSkipFlag, TRACENEST_t** closed, TRACENEST_t** open) {
  if (levels == nullptr) return 0;
  std::vector<TRACENEST_t*> previous;
  // The first level that has loops has nothing above it, so all its nodes become chain heads.
  bool haveHeads = false;
  ZLEVEL_t* level = levels;
  do {
    TRACENEST_t* current = nullptr;
    std::vector<TRACENEST_t*> made;
    made.reserve(10);
    if (open != nullptr) {
      std::vector<TRACELISTNODE_t*> boundaries;
      TraceListForEach(level->boundaries, [&](TRACELISTNODE_t* node) { boundaries.push_back(node); });
      for (TRACELISTNODE_t* node : boundaries) {
        if (node->trace == nullptr || TraceIsClosedXY(node->trace) == 1) continue;
        TRACENEST_t* openNode = nullptr;
        ERR_PASS(TraceNestCreate(node->trace, &openNode));
        // The loop moves to the open node; clearing the pointer keeps it alive when the list entry
        // is freed.
        node->trace = nullptr;
        (void)BsListRemove(node, &level->boundaries);
        (void)TraceListFree(&node);
        BsListAppend(openNode, open);
      }
    }
    // These nodes share their loops with the boundary list, which keeps its entries.
    const int32_t listed = TraceListForEach(level->boundaries, [&](TRACELISTNODE_t* node) -> int32_t {
      if (node->trace == nullptr) return 0;
      TRACENEST_t* fresh = nullptr;
      ERR_PASS(TraceNestCreate(node->trace, &fresh));
      BsListAppend(fresh, &current);
      made.push_back(fresh);
      return 0;
    });
    if (listed < 0) {
      (void)TraceNestListRelease(&current);
      return listed;
    }
    if (!made.empty() && !haveHeads) {
      BsListConcat(current, closed);
      haveHeads = true;
    } else if (!made.empty()) {
      TRACENEST_t* proxies = nullptr;
      std::vector<std::pair<TRACENEST_t*, TRACENEST_t*>> real;
      for (TRACENEST_t* node : previous) {
        const bool skip = honourSkipFlag && (node->nestFlags & 0x1) != 0;
        if (honourSkipFlag) node->nestFlags &= ~0x1;
        if (skip) continue;
        TRACENEST_t* proxy = nullptr;
        const int32_t rc = TraceNestCreate(node->trace, &proxy);
        if (rc < 0) {
          (void)TraceNestListRelease(&proxies);
          (void)TraceNestListRelease(&current);
          ERR_RETURN(rc);
        }
        BsListAppend(proxy, &proxies);
        real.emplace_back(proxy, node);
      }
      (void)BsListSort(TahCompareTraceArea, &current);
      (void)BsListSort(TahCompareTraceArea, &proxies);
      const int32_t chained = TahChainLevelNests(&current, &proxies);
      // Proxies hand their children to the real nodes, whatever happened.
      for (auto& [proxy, node] : real) {
        if (proxy->children != nullptr) {
          BsListConcat(proxy->children, &node->children);
          // The children belong to the real node now and must not go when the proxies are
          // released.
          proxy->children = nullptr;
        }
      }
      (void)TraceNestListRelease(&proxies);
      // What found no parent starts a new chain at the top level. This comes before the result is
      // tested, so that a failure does not lose the nodes.
      BsListConcat(current, closed);
      ERR_PASS(chained);
    }
    // A level without loops leaves this empty, so the loops of the next level all start new
    // chains; a chain does not reach across an empty level.
    previous = std::move(made);
    level = level->next;
  } while (level != levels);
  return 0;
}

}  // namespace

// Open boundaries are not sorted out here; they are chained like the closed ones.
int32_t TahLevelRegionTree(ZLEVEL_t* levels, TRACENEST_t** nodes) {
  if (nodes == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(ChainLevels(levels, true, nodes, nullptr));
  return 0;
}

// Takes the open boundaries out of the levels' lists and hands their loops to the open nodes,
// while the closed loops stay shared between levels and tree.
int32_t TahLinkLevelRegions(ZLEVEL_t* levels, TRACENEST_t** closed, TRACENEST_t** open) {
  if (closed == nullptr || open == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(ChainLevels(levels, false, closed, open));
  return 0;
}

// Only the first child of a node is aligned to it; siblings keep their starts, but the walk goes
// on below them. A null parent leaves the node's own start alone.
int32_t TahNestAlignChildStarts(TRACENEST_t* parent, TRACENEST_t* node) {
  if (node == nullptr) return 0;
  if (node->trace != nullptr && parent != nullptr && parent->children == node && parent->trace != nullptr) {
    ERR_PASS(TraceSetStartNearTrace(1, parent->trace, node->trace));
  }
  // The children come after the node itself, so each is aligned to a start that has already been
  // moved.
  for (TRACENEST_t* child : Siblings(node->children)) ERR_PASS(TahNestAlignChildStarts(node, child));
  return 0;
}
