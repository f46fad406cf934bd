/*
 * Orders the contour loops of a level list by moving their nest nodes out of the levels into one
 * output ring and recording them in a parallel array of entries. Pairwise plan tests (inside,
 * coinciding, crossing) decide which loop on the next level down continues a chain. The level
 * nests are the shared working state: a taken node is gone from its nest, so later searches see
 * just the loops still waiting. The levels must form a ring ordered from the top down. Entries
 * hold node addresses, so the output nodes must outlive the entry array.
 */
#include "tahsortlevels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "box.h"
#include "error.h"
#include "mathutil.h"
#include "tahnest.h"
#include "tracecross.h"
#include "tracelocate.h"
#include "tracemeasure.h"

namespace {

// Chains of sub-levels start with room for this many entries more.
constexpr int32_t kChainGrowBy = 10;

double ChordTolerance() {
  double value = 0.0;
  (void)MathGetTolerance(TOL_CHORD, &value);
  return value;
}

// Height is left out because the loops compared may lie on different levels.
double DistanceXY(double ax, double ay, double bx, double by) { return std::hypot(ax - bx, ay - by); }

// The level after level in the circular list, null after the last.
ZLEVEL_t* NextLevel(ZLEVEL_t* levels, ZLEVEL_t* level) { return level->next == levels ? nullptr : level->next; }

// The plan tests read node->trace directly, so a missing node or trace has to stop them here,
// before a box is taken.
[[nodiscard]] int32_t CheckLoop(const TRACENEST_t* node) {
  if (node == nullptr || node->trace == nullptr) ERR_RETURN(-9);
  return 0;
}

// Builds (and flattens into regions) the nest of every level that has
// boundaries and no nest yet.
[[nodiscard]] int32_t BuildMissingNests(ZLEVEL_t* levels, bool depthFirst) {
  ZLEVEL_t* level = levels;
  do {
    // An existing nest is kept. A level whose nest was emptied by an earlier sort but which still
    // has boundaries counts as not built and gets a new one.
    if (level->boundaries != nullptr && level->nest == nullptr) {
      ERR_PASS(TahLevelNestBuild(level));
      // Flattening matters because the chain search walks a nest's top ring and does not descend
      // into children.
      if (depthFirst) {
        ERR_PASS(TraceNestToRegionsDepthFirst(&level->nest));
      } else {
        ERR_PASS(TraceNestToRegions(&level->nest));
      }
    }
    level = level->next;
  } while (level != levels);
  return 0;
}

// The entry stores the node's address, not a copy of the loop.
[[nodiscard]] int32_t AppendEntry(TRACENEST_t* node, int32_t chainStart, ARRAY_t* chains) {
  const TAHCHAINENTRY_t entry{node, chainStart};
  ERR_PASS(ArrayAppend(&entry, chains));
  return 0;
}

// related(a, b): a inside b (relation 1) or coinciding (0), else crossing.
[[nodiscard]] int32_t Related(int32_t relation, const TRACENEST_t* a, const TRACENEST_t* b, int32_t* flag) {
  // Inside is directional: with relation 1 a loop b that lies within a does not count, unless the
  // two also cross.
  if (relation == 1) {
    ERR_PASS(TahLoopInsideLoop(a, b, flag));
  } else {
    ERR_PASS(TahLoopsCoincide(a, b, flag));
  }
  if (*flag == 0) ERR_PASS(TahLoopsCross(a, b, flag));
  return 0;
}

// Moves node from the level's nest to the output with its entry.
[[nodiscard]] int32_t TakeNode(ZLEVEL_t* level, TRACENEST_t* node, int32_t chainStart, TRACENEST_t** nodes,
                               ARRAY_t* chains) {
  // The node must leave its old ring before it is linked into the output. A null level means the
  // caller has already unlinked it. If the entry cannot be added, the node is already in *nodes
  // and stays there.
  if (level != nullptr) (void)BsListRemove(node, &level->nest);
  (void)BsListAppend(node, nodes);
  ERR_PASS(AppendEntry(node, chainStart, chains));
  return 0;
}

// First node of the level continuing the chain of current (stack or depth
// rules); null when none.
[[nodiscard]] int32_t FindContinuation(int32_t relation, ZLEVEL_t* levels, ZLEVEL_t* level,
                                       const TRACENEST_t* current, TRACENEST_t** found) {
  *found = nullptr;
  // An empty level yields no continuation, which ends the chain.
  if (level->nest == nullptr) return 0;
  TRACENEST_t* q = level->nest;
  do {
    int32_t related = 0;
    ERR_PASS(Related(relation, q, current, &related));
    if (related != 0) {
      int32_t consistent = 0;
      // Being related to the chain's loop is not enough: the candidate may belong to another chain
      // whose loop still waits higher up. The first candidate in ring order that passes both tests
      // wins.
      ERR_PASS(TahChainCandidateConsistent(relation, levels, level, current, q, &consistent));
      if (consistent != 0) {
        *found = q;
        return 0;
      }
    }
    q = BsListNext(q);
  } while (q != level->nest);
  // Coinciding loops have no second look; for them the chain ends here.
  if (relation != 1) return 0;
  // Depth order, second look: a loop holding or crossing the chain's loop
  // that no loop still waiting on the level above lies inside or crosses.
  q = level->nest;
  do {
    int32_t holds = 0;
    ERR_PASS(TahLoopInsideLoop(current, q, &holds));
    if (holds == 0) ERR_PASS(TahLoopsCross(q, current, &holds));
    if (holds != 0) {
      int32_t none = 0;
      // level->prev is a true upper level, since the chain search starts below the level of the
      // popped node. The chain's own loop has already left that nest, so it cannot block q.
      ERR_PASS(TahLevelHasNoRelatedLoop(1, level->prev, q, &none));
      if (none != 0) {
        *found = q;
        return 0;
      }
    }
    q = BsListNext(q);
  } while (q != level->nest);
  return 0;
}

// Starts a chain at the topmost waiting loop and follows it down one level at a time. With loops
// A1, B1 above A2, B2, where A2 continues A1 and B2 continues B1, the entries are A1 (1), A2 (0),
// B1 (1), B2 (0).
[[nodiscard]] int32_t SortChains(int32_t relation, ZLEVEL_t* levels, TRACENEST_t** nodes, ARRAY_t* chains) {
  if (levels == nullptr) ERR_RETURN(-9);
  if (nodes == nullptr || chains == nullptr) ERR_RETURN(-2);
  ERR_PASS(BuildMissingNests(levels, false));
  // Each round removes at least one node from the nests, so the loop ends once they are empty.
  for (;;) {
    ZLEVEL_t* level = nullptr;
    TRACENEST_t* current = nullptr;
    ERR_PASS(TahPopTopRegion(levels, &level, &current));
    if (current == nullptr) return 0;
    // The pop has already unlinked the node, hence the null level.
    ERR_PASS(TakeNode(nullptr, current, 1, nodes, chains));
    for (; level != nullptr; level = NextLevel(levels, level)) {
      TRACENEST_t* next = nullptr;
      ERR_PASS(FindContinuation(relation, levels, level, current, &next));
      // A chain does not skip a level: the first one without a continuation ends it, and loops
      // further down start or join other chains.
      if (next == nullptr) break;
      ERR_PASS(TakeNode(level, next, 0, nodes, chains));
      current = next;
    }
  }
}

[[nodiscard]] int32_t ChainCreate(LEVELCHAIN_t** chain) {
  // Zeroed memory leaves parent and nodes null, so a chain can be freed before they are set.
  auto* made = static_cast<LEVELCHAIN_t*>(calloc(1, sizeof(LEVELCHAIN_t)));
  if (made == nullptr) ERR_RETURN(-7);
  // A single element must be a ring of its own before it is appended to a list.
  made->next = made;
  made->prev = made;
  if (ArrayCreate(sizeof(TAHCHAINENTRY_t), kChainGrowBy, kChainGrowBy, &made->chain) < 0) {
    free(made);
    ERR_RETURN(-7);
  }
  *chain = made;
  return 0;
}

// The region node of the level the chain starting at first hangs under.
[[nodiscard]] int32_t ChainParent(const ZLEVEL_t* level, const TRACENEST_t* first, TRACENEST_t** parent) {
  *parent = nullptr;
  if (level->nest == nullptr) return 0;
  // First choice is a region lying inside the chain's first loop; the first one in ring order is
  // taken.
  TRACENEST_t* h = level->nest;
  do {
    int32_t inside = 0;
    ERR_PASS(TahLoopInsideLoop(h, first, &inside));
    if (inside != 0) {
      *parent = h;
      return 0;
    }
    h = BsListNext(h);
  } while (h != level->nest);
  // Otherwise the innermost region around the loop is wanted. If the loop lies in R1 and R1 in R2,
  // R1 results in either ring order, because a later region replaces the parent only when it lies
  // inside it. With no region around it, the parent stays null.
  h = level->nest;
  do {
    int32_t holds = 0;
    ERR_PASS(TahLoopInsideLoop(first, h, &holds));
    if (holds != 0) {
      int32_t innermost = 1;
      if (*parent != nullptr) ERR_PASS(TahLoopInsideLoop(h, *parent, &innermost));
      if (innermost != 0) *parent = h;
    }
    h = BsListNext(h);
  } while (h != level->nest);
  return 0;
}

// Orders one level's sub-levels and appends their chains to *local.
[[nodiscard]] int32_t SubLevelChains(ZLEVEL_t* level, TRACENEST_t** nodes, LEVELCHAIN_t** local) {
  ARRAY_t* entries = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TAHCHAINENTRY_t), std::max(1, TahLevelListCount(level->subLevels)), kChainGrowBy,
                       &entries));
  // Frees the temporary entries on every return below, failures included.
  const ArrayPtr holder(entries);
  // The loops themselves go to the caller's *nodes; the chains made below just refer to them.
  ERR_PASS(TahSortRegionsByDepth(level->subLevels, nodes, entries));
  const auto* entry = static_cast<const TAHCHAINENTRY_t*>(entries->data);
  LEVELCHAIN_t* open = nullptr;
  for (int32_t i = 0; i < entries->count; ++i) {
    if (entry[i].chainStart == 1 || open == nullptr) {
      // The new chain joins *local before its parent is searched, so a failing search leaves it
      // where the caller frees it.
      ERR_PASS(ChainCreate(&open));
      (void)BsListAppend(open, local);
      ERR_PASS(ChainParent(level, entry[i].node, &open->parent));
    }
    ERR_PASS(ArrayAppend(&entry[i], open->chain));
  }
  return 0;
}

}  // namespace

int32_t TahLoopsCoincide(const TRACENEST_t* a, const TRACENEST_t* b, int32_t* flag) {
  if (flag == nullptr) ERR_RETURN(-2);
  *flag = 0;
  ERR_PASS(CheckLoop(a));
  ERR_PASS(CheckLoop(b));
  // Coincidence is judged from samples, not the whole curve. With a chord tolerance of 0.01, both
  // box corners and both sampled trace points must be less than 0.04 apart in plan.
  const double tol = 4.0 * ChordTolerance();
  BOX_t boxA;
  BOX_t boxB;
  TraceGetBox(a->trace, &boxA);
  TraceGetBox(b->trace, &boxB);
  if (DistanceXY(boxA.minX, boxA.minY, boxB.minX, boxB.minY) >= tol) return 0;
  if (DistanceXY(boxA.maxX, boxA.maxY, boxB.maxX, boxB.maxY) >= tol) return 0;
  for (int32_t mode : {0, 2}) {
    POINT3_t pa{};
    POINT3_t pb{};
    ERR_PASS(TraceGetEnds(mode, a->trace, &pa, nullptr));
    ERR_PASS(TraceGetEnds(mode, b->trace, &pb, nullptr));
    if (DistanceXY(pa.x, pa.y, pb.x, pb.y) >= tol) return 0;
  }
  *flag = 1;
  return 0;
}

int32_t TahLoopInsideLoop(const TRACENEST_t* a, const TRACENEST_t* b, int32_t* flag) {
  if (flag == nullptr) ERR_RETURN(-2);
  *flag = 0;
  ERR_PASS(CheckLoop(a));
  ERR_PASS(CheckLoop(b));
  const double tol = ChordTolerance();
  BOX_t boxA;
  BOX_t boxB;
  TraceGetBox(a->trace, &boxA);
  TraceGetBox(b->trace, &boxB);
  const double grow = 2.0 * tol;
  // The box of a may stick out by 2 x the tolerance, so a loop that runs along b's edge is not
  // rejected for rounding.
  if (boxA.minX < boxB.minX - grow || boxA.maxX > boxB.maxX + grow || boxA.minY < boxB.minY - grow ||
      boxA.maxY > boxB.maxY + grow) {
    return 0;
  }
  POINT3_t half{};
  // One point of a stands for the whole loop, so a loop that fits b's box and partly leaves b can
  // still count as inside.
  ERR_PASS(TraceGetEnds(2, a->trace, &half, nullptr));
  int32_t location = 0;
  ERR_PASS(TracePointInside(&half, b->trace, &location));
  if (location != 0) {
    *flag = 1;
    return 0;
  }
  POINT3_t nearest{};
  double distance = 0.0;
  // A point on b's boundary within the tolerance counts as inside. Two coinciding loops can
  // therefore each be inside the other.
  TraceClosestPointXY(&half, b->trace, &nearest, &distance, nullptr, nullptr, nullptr, nullptr, nullptr);
  *flag = distance <= tol ? 1 : 0;
  return 0;
}

int32_t TahLoopsCross(const TRACENEST_t* a, const TRACENEST_t* b, int32_t* flag) {
  if (flag == nullptr) ERR_RETURN(-2);
  *flag = 0;
  ERR_PASS(CheckLoop(a));
  ERR_PASS(CheckLoop(b));
  const double grow = 2.0 * ChordTolerance();
  BOX_t boxA;
  BOX_t boxB;
  TraceGetBox(a->trace, &boxA);
  TraceGetBox(b->trace, &boxB);
  // Boxes clearly apart in x or y cannot cross, which spares the costlier trace test.
  if (boxA.maxX < boxB.minX - grow || boxA.minX > boxB.maxX + grow || boxA.maxY < boxB.minY - grow ||
      boxA.minY > boxB.maxY + grow) {
    return 0;
  }
  ERR_PASS(TraceCrossesTrace(0.0, a->trace, b->trace, flag));
  return 0;
}

// Takes the first node of the first non-empty nest and hands back the level below it, where the
// search for a continuation begins; that is null after the last level. A null *node with code 0
// means nothing is left.
int32_t TahPopTopRegion(ZLEVEL_t* levels, ZLEVEL_t** level, TRACENEST_t** node) {
  if (level == nullptr || node == nullptr) ERR_RETURN(-2);
  *level = nullptr;
  *node = nullptr;
  if (levels == nullptr) return 0;
  ZLEVEL_t* at = levels;
  do {
    if (at->nest != nullptr) {
      (void)BsListPopFirst(&at->nest, node);
      *level = NextLevel(levels, at);
      return 0;
    }
    at = at->next;
  } while (at != levels);
  return 0;
}

int32_t TahLevelHasNoRelatedLoop(int32_t relation, const ZLEVEL_t* level, const TRACENEST_t* node, int32_t* none) {
  if (none == nullptr || level == nullptr || node == nullptr) ERR_RETURN(-2);
  *none = 1;
  // An empty nest leaves *none at 1.
  if (level->nest == nullptr) return 0;
  const TRACENEST_t* p = level->nest;
  do {
    int32_t related = 0;
    ERR_PASS(Related(relation, p, node, &related));
    if (related != 0) {
      *none = 0;
      return 0;
    }
    p = BsListNext(p);
  } while (p != level->nest);
  return 0;
}

int32_t TahChainCandidateConsistent(int32_t relation, ZLEVEL_t* levels, const ZLEVEL_t* level,
                                    const TRACENEST_t* chainNode, const TRACENEST_t* candidate,
                                    int32_t* consistent) {
  if (consistent == nullptr || levels == nullptr || level == nullptr) ERR_RETURN(-2);
  *consistent = 1;
  ERR_PASS(CheckLoop(candidate));
  // Every relation needs the boxes to meet within 4 x TOL_CHORD: loops apart
  // from the candidate are passed over without the full tests.
  BOX_t candidateBox;
  TraceGetBox(candidate->trace, &candidateBox);
  // The coincidence test has the widest reach of the three, 4 x the tolerance against 2 x for the
  // others; a smaller value here would pass over pairs it accepts.
  const double reach = 4.0 * ChordTolerance();
  const ZLEVEL_t* above = levels;
  // Stops at the candidate's own level, whose z is no longer greater; this relies on the top-down
  // order.
  while (above->z > level->z) {
    if (above->nest != nullptr) {
      const TRACENEST_t* p = above->nest;
      do {
        int32_t candidateRelated = 0;
        BOX_t box;
        if (p->trace != nullptr) TraceGetBox(p->trace, &box);
        // A node without a trace is not treated as apart, so the full test runs and reports it
        // with -9.
        const bool apart = p->trace != nullptr && (box.maxX < candidateBox.minX - reach || box.minX > candidateBox.maxX + reach ||
                           box.maxY < candidateBox.minY - reach || box.minY > candidateBox.maxY + reach);
        if (!apart) ERR_PASS(Related(relation, candidate, p, &candidateRelated));
        if (candidateRelated != 0) {
          int32_t chainRelated = 0;
          ERR_PASS(Related(relation, chainNode, p, &chainRelated));
          // The candidate fits under a waiting loop that the chain's loop has no relation to.
          // Taking it would steal it from that loop's chain.
          if (chainRelated == 0) {
            *consistent = 0;
            return 0;
          }
        }
        p = BsListNext(p);
      } while (p != above->nest);
    }
    above = above->next;
    // Keeps the walk from going round the ring again.
    if (above == levels) break;
  }
  return 0;
}

int32_t TahSortRegionsBySameLoop(ZLEVEL_t* levels, TRACENEST_t** nodes, ARRAY_t* chains) {
  ERR_PASS(SortChains(0, levels, nodes, chains));
  return 0;
}

int32_t TahSortRegionsByDepth(ZLEVEL_t* levels, TRACENEST_t** nodes, ARRAY_t* chains) {
  ERR_PASS(SortChains(1, levels, nodes, chains));
  return 0;
}

int32_t TahSortSubLevelChains(ZLEVEL_t* levels, TRACENEST_t** nodes, LEVELCHAIN_t** chainList) {
  if (levels == nullptr) ERR_RETURN(-9);
  if (nodes == nullptr || chainList == nullptr) ERR_RETURN(-2);
  // Earlier contents are freed first, so *chainList must be null or a valid list on entry.
  TahLevelChainListFree(chainList);
  // The levels' own nests are needed as regions because the parents of the chains are searched in
  // them.
  ERR_PASS(BuildMissingNests(levels, true));
  LEVELCHAIN_t* local = nullptr;
  ZLEVEL_t* level = levels;
  do {
    if (level->subLevels != nullptr) {
      const int32_t status = SubLevelChains(level, nodes, &local);
      if (status < 0) {
        // Chains of earlier levels are dropped too, while loops already moved stay in *nodes.
        TahLevelChainListFree(&local);
        ERR_RETURN(status);
      }
    }
    level = level->next;
  } while (level != levels);
  (void)BsListConcat(local, chainList);
  return 0;
}

int32_t TahNestRegionsToArray(TRACENEST_t* regions, ARRAY_t* chains) {
  if (chains == nullptr) ERR_RETURN(-2);
  if (regions == nullptr) return 0;
  TRACENEST_t* region = regions;
  do {
    // Only regions get entries; islands are stepped through. A region R with an island holding
    // region S gives R, then S, with chainStart 0 for both.
    ERR_PASS(AppendEntry(region, 0, chains));
    if (region->children != nullptr) {
      TRACENEST_t* island = region->children;
      do {
        ERR_PASS(TahNestRegionsToArray(island->children, chains));
        island = BsListNext(island);
      } while (island != region->children);
    }
    region = BsListNext(region);
  } while (region != regions);
  return 0;
}

int32_t TahSortRegionsByLevel(ZLEVEL_t* levels, TRACENEST_t** nodes, ARRAY_t* chains) {
  if (levels == nullptr) return 0;
  if (nodes == nullptr || chains == nullptr) ERR_RETURN(-2);
  TRACENEST_t* local = nullptr;
  ZLEVEL_t* level = levels;
  int32_t status = 0;
  do {
    // The nest is not flattened here, because the array is filled by walking down through the
    // children.
    if (level->boundaries != nullptr && level->nest == nullptr) status = TahLevelNestBuild(level);
    // The loops gathered so far are still handed to *nodes below, so they are not lost on a
    // failure.
    if (status < 0) break;
    (void)BsListConcat(level->nest, &local);
    // The ring has moved to the local list; a pointer kept here would leave it with two owners.
    level->nest = nullptr;
    level = level->next;
  } while (level != levels);
  // This must come before the join with *nodes: afterwards the ring would also contain loops the
  // caller already had there, and they would be listed again.
  if (status >= 0) status = TahNestRegionsToArray(local, chains);
  (void)BsListConcat(local, nodes);
  ERR_PASS(status);
  return 0;
}

int32_t TahListRegionsByLevel(ZLEVEL_t* levels, TRACENEST_t** nodes, ARRAY_t* chains) {
  ERR_PASS(TahSortRegionsByLevel(levels, nodes, chains));
  return 0;
}

void TahLevelChainListFree(LEVELCHAIN_t** chainList) {
  if (chainList == nullptr) return;
  LEVELCHAIN_t* chain = nullptr;
  while (*chainList != nullptr) {
    (void)BsListPopFirst(chainList, &chain);
    (void)TraceNestListRelease(&chain->nodes);
    ArrayFree(chain->chain);
    // The parent is left alone, since it belongs to the nest of a level.
    free(chain);
  }
}

int32_t TahLevelListCollectNests(ZLEVEL_t* levels, TRACENEST_t** nodes) {
  if (levels == nullptr) ERR_RETURN(-9);
  if (nodes == nullptr) ERR_RETURN(-2);
  // Building comes before moving, so a failure here leaves *nodes as it was.
  ERR_PASS(TahLevelListNestBuild(levels));
  ZLEVEL_t* level = levels;
  do {
    (void)BsListConcat(level->nest, nodes);
    level->nest = nullptr;
    level = level->next;
  } while (level != levels);
  return 0;
}
