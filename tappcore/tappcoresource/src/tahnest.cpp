#include "tahnest.h"

#include <cmath>

#include "alloc.h"
#include "box.h"
#include "error.h"
#include "tracelocate.h"
#include "tracemeasure.h"

namespace {

// Passes whose ends lie closer than this continue one another.
constexpr double kPassContinues = 0.001;

[[nodiscard]] int32_t AppendCopy(const TRACE_t* trace, TRACELISTNODE_t** list) {
  TracePtr copy;
  ERR_PASS(TraceCopy(trace, OwnedOut(copy)));
  ERR_PASS(TraceListAppendTrace(copy.get(), list));
  (void)copy.release();
  return 0;
}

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
        if (!(haveEnd && haveStart && MathDistance(lastEnd, start) < kPassContinues)) ++groupCount;
        haveEnd = pass->trace != nullptr && TraceGetEnds(1, pass->trace, &end, nullptr) == 0;
        lastEnd = end;
        pass = BsListNext(pass);
      } while (pass != group->traces);
    }
    group = BsListNext(group);
  } while (group != region->passGroups);

  TRACEGROUP_t* made = nullptr;
  for (int32_t i = 0; i < groupCount; ++i) {
    auto* fresh = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
    if (fresh == nullptr) {
      (void)TraceGroupListFree(&made);
      ERR_RETURN(ERR_OUT_OF_MEMORY);
    }
    fresh->next = fresh;
    fresh->prev = fresh;
    BsListAppend(fresh, &made);
  }

  // Pass 2: move the passes into the new groups.
  TRACEGROUP_t* old = region->passGroups;
  region->passGroups = nullptr;
  TRACEGROUP_t* current = nullptr;
  TRACEGROUP_t* spare = made;
  haveEnd = false;
  while (old != nullptr) {
    TRACEGROUP_t* oldGroup = nullptr;
    BsListPopFirst(&old, &oldGroup);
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

int32_t TahLevelNestBuild(ZLEVEL_t* level) {
  if (level == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(TahLevelNestFromBoundaries(level));
  ERR_PASS(TraceNestBuild(&level->nest));
  return 0;
}

int32_t TahLevelListNestBuild(ZLEVEL_t* levels) {
  if (levels == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ZLEVEL_t* level = levels;
  do {
    ERR_PASS(TahLevelNestBuild(level));
    level = level->next;
  } while (level != levels);
  return 0;
}

int32_t TahNestMergePassGroups(TRACENEST_t* regions) {
  if (regions == nullptr) return 0;
  TRACENEST_t* region = regions;
  do {
    ERR_PASS(MergeGroupsOf(region));
    region = BsListNext(region);
  } while (region != regions);
  return 0;
}

int32_t TahNestMarkVertexSides(TRACENEST_t* regions) {
  MarkSides(TRACEVTX_SIDE2, regions);
  return 0;
}

int32_t TahTraceInsideTrace(const TRACE_t* a, const TRACE_t* b, int32_t* where) {
  if (a == nullptr || b == nullptr || where == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  BOX_t boxA{}, boxB{};
  TraceGetBox(a, &boxA);
  TraceGetBox(b, &boxB);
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
      if (location != -1) {
        decided = location;
        break;
      }
      node = BsListNext(node);
    } while (node != a->first);
  }
  ERR_PASS(status);
  *where = decided;
  return 0;
}

int32_t TahNestCopyTracesAbove(double heightLimit, TRACENEST_t* regions, TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (regions == nullptr) return 0;
  TRACENEST_t* node = regions;
  do {
    POINT3_t start{};
    // A loop without a readable start is passed over wherever it stands.
    if (node->trace != nullptr && TraceGetEnds(0, node->trace, &start, nullptr) == 0 &&
        start.z >= heightLimit - TAH_LEVEL_TOL) {
      ERR_PASS(AppendCopy(node->trace, list));
      ERR_PASS(TahNestCopyTracesAbove(heightLimit, node->children, list));
    }
    node = BsListNext(node);
  } while (node != regions);
  return 0;
}

int32_t TahNestNodeToTraceList(double heightLimit, TRACENEST_t* node, TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (node == nullptr || node->trace == nullptr) return 0;
  ERR_PASS(AppendCopy(node->trace, list));
  ERR_PASS(TahNestCopyTracesAbove(heightLimit, node->children, list));
  return 0;
}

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
