/*
 * Offsets lists of traces, covers a band beside a trace with repeated equal steps, offsets a trace
 * by the side flags of its vertices, and tests whether one trace is an offset of another. For a
 * band, TraceOffsetRepeated fills one step array per side, and FillPassGroup moves those lists and
 * the source into one group, linking near passes. For side flags, the trace is cut into tagged
 * parts, which are offset with caps and joined at their crossings. Work in progress sits in local
 * lists and arrays, which error paths free before passing the code on.
 */
#include "traceoffsetrepeat.h"

#include <algorithm>
#include <climits>

#include "alloc.h"
#include "error.h"
#include "mathutil.h"
#include "tolerance.h"
#include "traceclean.h"
#include "traceclosest.h"
#include "tracecut.h"
#include "tracegraph.h"
#include "tracejoin.h"
#include "tracemeasure.h"
#include "traceoffset.h"
#include "traceoffsetcheck.h"
#include "traceoffsetclosed.h"
#include "traceoffsetopen.h"
#include "tracetransform.h"
#include "vec3.h"

namespace {

// Passes closer than this many steps are linked into one.
constexpr double kLinkSteps = 1.5;
// KeepLastPart ANDs a part's tag with vertex flags and OffsetPartsOfTag writes the tag as a flag,
// so both rely on tags 1 and 2 being equal to the two side flags.
constexpr int32_t kSideBits = TRACEVTX_SIDE1 | TRACEVTX_SIDE2;
constexpr double kSideJoinTol = 1e-13;
constexpr int32_t kLargestTurn = 1;
constexpr double kMatchFactor = 10.0;
constexpr double kEndMatchCap = 0.1;
constexpr double kEndMatchFactor = 100.0;

double ChordTol() {
  double chordTol = 0.0;
  MathGetTolerance(TOL_CHORD, &chordTol);
  return chordTol;
}

int32_t FreeAndFail(int32_t code, TRACELISTNODE_t** list) {
  TraceListFree(list);
  return code;
}

// ---- Lists -----------------------------------------------------------------

using TraceOffsetEntry = int32_t (*)(int32_t side, double dist, double tol, const double* maxSimplify,
                                     const TRACE_t* trace, TRACELISTNODE_t** results);

int32_t OffsetTraceNoMonitor(int32_t side, double dist, double tol, const double* maxSimplify, const TRACE_t* trace,
                             TRACELISTNODE_t** results) {
  ERR_PASS(TraceOffsetTrace(side, dist, tol, maxSimplify, trace, results, nullptr));
  return 0;
}

int32_t OffsetEveryTrace(TraceOffsetEntry offset, int32_t side, double dist, double tol, const double* maxSimplify,
                         TRACELISTNODE_t* list, TRACELISTNODE_t** results) {
  if (results == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *results = nullptr;
  TRACELISTNODE_t* gathered = nullptr;
  const int32_t status = TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    if (node->trace == nullptr) return 0;
    TRACELISTNODE_t* offsets = nullptr;
    const int32_t result = offset(side, dist, tol, maxSimplify, node->trace, &offsets);
    // Joined before the status is returned, so that offsets left by a failing call are in gathered
    // too and get freed below.
    BsListConcat(offsets, &gathered);
    return result;
  });
  if (status < 0) ERR_PASS(FreeAndFail(status, &gathered));
  *results = gathered;
  return 0;
}

// ---- Repeated offsets --------------------------------------------------------

// The number of equal steps no larger than *step that cover width; *step
// becomes their size. -2 when no step results.
int32_t EqualSteps(double width, double* step, int32_t* count) {
  const double ratio = width / *step;
  // The negated test also rejects a NaN width; the upper bound keeps the cast in range and leaves
  // room for one more step.
  if (!(ratio >= 0.0) || ratio > static_cast<double>(INT_MAX - 1)) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t n = static_cast<int32_t>(ratio);
  // Width 10 and step 3 truncate to n = 3, but 10 / 3 exceeds 3, so n becomes 4 and the step 2.5.
  // Width 9 keeps n = 3 and the step as it is. EPS_ZERO stops rounding noise from adding a step,
  // and a positive width smaller than the step gives one step of that width.
  if (n == 0 ? width > 0.0 : width / n > *step + EPS_ZERO) {
    ++n;
    *step = width / n;
  }
  if (n < 1) ERR_RETURN(ERR_BAD_ARGUMENT);
  *count = n;
  return 0;
}

// Up to count steps on one side into steps, each the offset of the one before.
int32_t OffsetSteps(int32_t side, int32_t count, double step, double tol, const double* maxSimplify,
                    const TRACE_t* trace, PTRARRAY_t* steps) {
  TRACELISTNODE_t* current = nullptr;
  ERR_PASS(TraceOffsetTrace(side, step, tol, maxSimplify, trace, &current, nullptr));
  // An offset that leaves no list ends the loop early, so the array can hold fewer than count
  // steps, or none.
  for (int32_t k = 0; k < count && current != nullptr; ++k) {
    const int32_t status = PtrArrayAppend(current, steps);
    // Until the append succeeds the list belongs to this function; afterwards the array holds it
    // and current only serves as the source of the next step. A later failure therefore leaves the
    // freeing to the caller, which frees the array.
    if (status < 0) ERR_PASS(FreeAndFail(status, &current));
    if (k + 1 == count) break;
    TRACELISTNODE_t* next = nullptr;
    ERR_PASS(TraceOffsetTraceList(side, step, tol, maxSimplify, current, &next));
    current = next;
  }
  return 0;
}

// Moves the list of slot k of the array (null when none) out of it.
TRACELISTNODE_t* TakeStep(PTRARRAY_t* steps, int32_t k) {
  auto* list = static_cast<TRACELISTNODE_t*>(steps->items[k]);
  // The empty slot keeps a later TraceOffsetStepsFree on the array from freeing a list that a
  // group now holds.
  steps->items[k] = nullptr;
  return list;
}

void AppendStep(int32_t mode, int32_t k, TRACELISTNODE_t* step, TRACELISTNODE_t** passes) {
  if (step == nullptr) return;
  // Neighbouring passes then run in opposite directions, so that on an open trace one ends near
  // where the next begins. With two steps on each side the order is primary 1 forward, primary 0
  // reversed, source forward, other 0 reversed, other 1 forward.
  if (mode == 1 && k % 2 == 0) TraceListReverse(step);
  BsListConcat(step, passes);
}

// Appends the next pass to the last one kept when it starts near its end.
bool LinkToPrevious(double step, TRACELISTNODE_t* previous, TRACELISTNODE_t* next) {
  if (previous == nullptr || previous->trace == nullptr || next->trace == nullptr) return false;
  POINT3_t end{}, start{};
  if (TraceGetEnds(1, previous->trace, &end, nullptr) != 0 || TraceGetEnds(0, next->trace, &start, nullptr) != 0) {
    return false;
  }
  // The limit is strict: with a step of 2, a gap of 2.9 links and a gap of 3 does not. The negated
  // form also leaves a NaN distance unlinked.
  if (!(Vec3DistanceXY(end, start) < kLinkSteps * step)) return false;
  // Both are heap traces of vertices, so the move cannot fail; were it to,
  // the pass would simply stay a pass of its own.
  return RingAppendRing(&next->trace, &previous->trace) == 0;
}

// Fills a group made by MakePassGroup (its list holds the source's node):
// the passes in order, the near ones linked. Takes over the arrays' lists.
void FillPassGroup(int32_t mode, double step, PTRARRAY_t* primary, PTRARRAY_t* other, TRACEGROUP_t* group) {
  TRACELISTNODE_t* passes = nullptr;
  for (int32_t k = PtrArrayGetCount(primary) - 1; k >= 0; --k) AppendStep(mode, k, TakeStep(primary, k), &passes);
  // The source's node moves out of the group here, between the two loops, which is what places it
  // between the two sides; group->traces is set again at the end.
  BsListConcat(group->traces, &passes);
  for (int32_t k = 0; k < PtrArrayGetCount(other); ++k) AppendStep(mode, k, TakeStep(other, k), &passes);
  TRACELISTNODE_t* kept = nullptr;
  while (passes != nullptr) {
    TRACELISTNODE_t* node = nullptr;
    BsListPopFirst(&passes, &node);
    // The list is circular, so the node before the head is the tail, the pass kept last. It may
    // already hold several linked passes, and the next one is compared with the end of that whole
    // chain.
    TRACELISTNODE_t* last = kept != nullptr ? BsListPrev(kept) : nullptr;
    if (LinkToPrevious(step, last, node)) {
      TraceListFree(&node);
    } else {
      BsListAppend(node, &kept);
    }
  }
  group->traces = kept;
}

// A new group whose list holds a node of the source.
int32_t MakePassGroup(TRACE_t* source, TRACEGROUP_t** group) {
  auto* made = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  made->next = made->prev = made;
  const int32_t status = TraceListNodeCreate(source, &made->traces);
  if (status < 0) {
    AllocFree(made);
    ERR_PASS(status);
  }
  *group = made;
  return 0;
}

// Frees groups made by MakePassGroup and not filled, leaving their sources.
void FreeUnfilledGroups(TRACEGROUP_t** groups) {
  TraceListForEach(*groups, [](TRACEGROUP_t* group) {
    // The nodes only borrow the source traces, which the caller's list still owns, so they are
    // detached before the groups are freed.
    if (group->traces != nullptr) group->traces->trace = nullptr;
  });
  TraceGroupListFree(groups);
}

// Frees every step array held in the pointer array, then the pointer array.
void FreeStepArrays(PTRARRAY_t** arrays) {
  for (int32_t i = 0; i < PtrArrayGetCount(*arrays); ++i) {
    auto* steps = static_cast<PTRARRAY_t*>((*arrays)->items[i]);
    TraceOffsetStepsFree(&steps);
  }
  PtrArrayFree(*arrays);
  *arrays = nullptr;
}

// The repeated offsets of every trace of the list, two arrays (left, right)
// per trace with one, in list order.
int32_t OffsetEveryTraceRepeatedly(int32_t side, int32_t bothSides, double width, double step, double tol,
                                   const double* maxSimplify, TRACELISTNODE_t* list, PTRARRAY_t* arrays) {
  ERR_PASS(TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    if (node->trace == nullptr) return 0;
    PTRARRAY_t* left = nullptr;
    PTRARRAY_t* right = nullptr;
    int32_t status = TraceOffsetRepeated(side, bothSides, width, step, tol, maxSimplify, node->trace, &left, &right);
    // Each pointer is cleared once its array is appended, so the two frees at the end release only
    // what was not handed over. If the right append fails, the left array stays in arrays for
    // FreeStepArrays.
    if (status == 0) status = PtrArrayAppend(left, arrays);
    if (status == 0) {
      left = nullptr;
      status = PtrArrayAppend(right, arrays);
    }
    if (status == 0) right = nullptr;
    TraceOffsetStepsFree(&left);
    TraceOffsetStepsFree(&right);
    return status;
  }));
  return 0;
}

// ---- Side parts --------------------------------------------------------------

int32_t SideClass(int32_t flags) {
  // A side counts only when it is the sole flag left after the arc-interior bit is masked out.
  // Other values holding a split bit are split, and the rest belong to no side.
  const int32_t bits = flags & ~TRACEVTX_ARC_INTERIOR;
  if (bits == TRACEVTX_SIDE1) return TRACEVTX_SIDE1;
  if (bits == TRACEVTX_SIDE2) return TRACEVTX_SIDE2;
  return (bits & TRACEVTX_SPLIT) != 0 ? TRACEVTX_SPLIT : 0;
}

int32_t AppendWithFlags(const TRACEVERTEX_t* vertex, int32_t flags, TRACE_t* trace) {
  TRACEVERTEX_t copy = *vertex;
  copy.flags = flags;
  ERR_PASS(RingAppend(trace, &copy));
  return 0;
}

// The working copy of step 4: a split vertex between the two sides becomes
// one vertex of each side, so each part ends exactly there.
int32_t SplitVerticesDoubled(const TRACE_t* trace, TRACE_t** copy) {
  ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), copy));
  const RINGNODE_t* node = trace->first;
  int32_t status = 0;
  do {
    const TRACEVERTEX_t* vertex = TraceNodeVertex(node);
    if (SideClass(vertex->flags) == TRACEVTX_SPLIT) {
      // The neighbours are read from the source ring, not from the growing copy, and the ring
      // makes the last vertex the one before the first.
      const int32_t before = TraceNodeVertex(BsListPrev(node))->flags;
      const int32_t after = TraceNodeVertex(BsListNext(node))->flags;
      // The first of the two copies takes the side of the vertices before it. Flags side 1, split,
      // side 2 become side 1, side 1, side 2, side 2, and CutIntoParts then cuts between the two
      // copies, which lie at the same point.
      if ((before & TRACEVTX_SIDE1) && (after & TRACEVTX_SIDE2)) {
        status = AppendWithFlags(vertex, TRACEVTX_SIDE1, *copy);
        if (status == 0) status = AppendWithFlags(vertex, TRACEVTX_SIDE2, *copy);
      } else if ((before & TRACEVTX_SIDE2) && (after & TRACEVTX_SIDE1)) {
        status = AppendWithFlags(vertex, TRACEVTX_SIDE2, *copy);
        if (status == 0) status = AppendWithFlags(vertex, TRACEVTX_SIDE1, *copy);
      } else {
        // There is no change of side here, so the vertex stays single and loses just its split
        // bits.
        status = AppendWithFlags(vertex, vertex->flags & ~TRACEVTX_SPLIT, *copy);
      }
    } else {
      status = RingAppend(*copy, vertex);
    }
    node = BsListNext(node);
  } while (node != trace->first && status == 0);
  if (status < 0) {
    RingFree(copy);
    ERR_PASS(status);
  }
  return 0;
}

int32_t PartTag(const TRACE_t* part) {
  const int32_t flags = TraceNodeVertex(part->first)->flags;
  if (flags & TRACEVTX_SIDE1) return 1;
  if (flags & TRACEVTX_SIDE2) return 2;
  return 0;
}

// Hands a part longer than EPS_LENGTH_SHORTEST to the list, tagged; frees others.
int32_t KeepPart(TRACE_t** part, TRACELISTNODE_t** parts) {
  double length = 0.0;
  // A part whose length cannot be measured is dropped like a short one, with 0 returned. A part of
  // a single vertex goes this way.
  if (TraceLength(*part, &length) != 0 || !(length > EPS_LENGTH_SHORTEST)) {
    RingFree(part);
    return 0;
  }
  const int32_t tag = PartTag(*part);
  const int32_t status = TraceListAppendTrace(*part, parts);
  if (status < 0) {
    RingFree(part);
    ERR_PASS(status);
  }
  BsListPrev(*parts)->tag = tag;
  *part = nullptr;
  return 0;
}

// The last part of a closed trace joins the first when both lie on one side.
int32_t KeepLastPart(bool closed, TRACE_t** part, TRACELISTNODE_t** parts) {
  const bool sameSide = *parts != nullptr && ((*parts)->tag & TraceNodeVertex((*part)->first)->flags & kSideBits);
  if (!closed || !sameSide) {
    ERR_PASS(KeepPart(part, parts));
    return 0;
  }
  TRACE_t* first = (*parts)->trace;
  // The first part is appended behind the last, since a closed trace runs from its last part
  // through the closing point into its first. Parts A (side 1), B (side 2) and C (side 1) end as
  // C+A, B, and the head keeps its tag 1. No length test is made on this path.
  ERR_PASS(TraceAppend(&first, part));
  (*parts)->trace = *part;
  *part = nullptr;
  return 0;
}

int32_t CutIntoParts(bool closed, const TRACE_t* copy, TRACELISTNODE_t** parts) {
  TRACE_t* part = nullptr;
  const RINGNODE_t* node = copy->first;
  int32_t previousFlags = 0;
  int32_t status = 0;
  do {
    const TRACEVERTEX_t* vertex = TraceNodeVertex(node);
    // A new part starts where two vertices in a row share no flag bit. A vertex with no flags at
    // all shares none with either neighbour, so it forms a part by itself, which KeepPart drops
    // for its zero length.
    if (part != nullptr && (vertex->flags & previousFlags) == 0) status = KeepPart(&part, parts);
    if (status == 0 && part == nullptr) status = RingCreate(sizeof(TRACEVERTEX_t), &part);
    if (status == 0) status = RingAppend(part, vertex);
    previousFlags = vertex->flags;
    node = BsListNext(node);
  } while (node != copy->first && status == 0);
  if (status == 0 && part != nullptr) status = KeepLastPart(closed, &part, parts);
  RingFree(&part);
  ERR_PASS(status);
  return 0;
}

// ---- Side-flag offsets -------------------------------------------------------

int32_t OffsetWholeBySide(const TRACE_t* trace, double tol, double dist, int32_t side, int32_t flags,
                          TRACELISTNODE_t** results) {
  ERR_PASS(TraceOffsetTrace(side, dist, tol, &tol, trace, results, nullptr));
  TraceListSetVertexFlags(flags, *results);
  return 0;
}

// The capped offsets of the parts of one tag, flagged with its side.
int32_t OffsetPartsOfTag(const TRACELISTNODE_t* parts, int32_t tag, int32_t side, double dist, double tol,
                         TRACELISTNODE_t** gathered) {
  ERR_PASS(TraceListForEach(const_cast<TRACELISTNODE_t*>(parts), [&](TRACELISTNODE_t* node) -> int32_t {
    if (node->tag != tag) return 0;
    TRACELISTNODE_t* offsets = nullptr;
    const int32_t status = TraceOffsetOpenWithCaps(side, dist, tol, &tol, node->trace, &offsets);
    TraceListSetVertexFlags(tag, offsets);
    BsListConcat(offsets, gathered);
    return status;
  }));
  return 0;
}

// Keeps the loops that run like the source.
int32_t KeepOrientation(int32_t orientation, TRACELISTNODE_t** loops) {
  TRACELISTNODE_t* kept = nullptr;
  int32_t status = 0;
  while (*loops != nullptr && status == 0) {
    TRACELISTNODE_t* node = nullptr;
    BsListPopFirst(loops, &node);
    int32_t loopOrientation = 0;
    status = TraceGetOrientation(node->trace, &loopOrientation);
    if (status == 0 && loopOrientation == orientation) {
      BsListAppend(node, &kept);
    } else {
      TraceListFree(&node);
    }
  }
  // After a failure the loops not yet tested are still in the list, and joining the kept ones to
  // them leaves everything in one place for the caller to free.
  BsListConcat(kept, loops);
  ERR_PASS(status);
  return 0;
}

// The capped side offsets joined at their crossings into loops.
int32_t JoinSideOffsets(int32_t orientation, TRACELISTNODE_t** gathered) {
  const double chordTol = ChordTol();
  // The order matters: cutting at the crossings gives the pieces common end points, which the join
  // needs, as it matches ends within 1e-13. Pieces that close into no loop are then dropped, ahead
  // of the size, area and orientation tests meant for loops.
  ERR_PASS(TraceListSplitAtCrossings(gathered));
  ERR_PASS(TraceGraphJoinTraces(kSideJoinTol, kLargestTurn, gathered));
  ERR_PASS(TraceListRemoveOpen(gathered));
  ERR_PASS(TraceListRemoveSmall(5.0 * chordTol, chordTol, gathered));
  ERR_PASS(TraceListKeepAreaRange(std::max(chordTol * chordTol, 1e-6), nullptr, gathered));
  ERR_PASS(KeepOrientation(orientation, gathered));
  return 0;
}

// ---- Recognition -------------------------------------------------------------

double DistanceToTraceXY(const TRACEVERTEX_t& vertex, const TRACE_t* trace) {
  const POINT3_t point = TraceVertexPoint(&vertex);
  POINT3_t nearest{};
  // The call's code is ignored: should it write no distance, 1e10 stays and the vertex counts as
  // too far away.
  double distance = 1e10;
  TraceClosestPointXY(&point, trace, &nearest, &distance, nullptr, nullptr, nullptr, nullptr, nullptr);
  return distance;
}

// Every vertex of test within 10 x tol of reference; with loose ends, the
// first and last vertex within the larger of that and min(0.1, 100 x tol).
bool VerticesNear(const TRACE_t* test, const TRACE_t* reference, double tol, bool looseEnds) {
  const double limit = kMatchFactor * tol;
  // With tol 1e-4 the inner vertices get 0.001 and loose ends 0.01; from tol 0.01 upwards the ends
  // get no extra room.
  const double endLimit = looseEnds ? std::max(limit, std::min(kEndMatchCap, kEndMatchFactor * tol)) : limit;
  const int32_t count = RingCount(test);
  int32_t index = 0;
  bool near = true;
  // Only the vertices of test are measured, so a reference that runs on farther than test goes
  // unnoticed here; the reverse call in TraceOffsetIsOffsetOf covers that.
  TraceForEachVertex(test, [&](const TRACEVERTEX_t& vertex) {
    const bool isEnd = index == 0 || index == count - 1;
    if (DistanceToTraceXY(vertex, reference) > (isEnd ? endLimit : limit)) near = false;
    ++index;
  });
  return near;
}

}  // namespace

// ---- Lists -------------------------------------------------------------------

int32_t TraceOffsetTraceList(int32_t side, double dist, double tol, const double* maxSimplify, TRACELISTNODE_t* list,
                             TRACELISTNODE_t** results) {
  ERR_PASS(OffsetEveryTrace(OffsetTraceNoMonitor, side, dist, tol, maxSimplify, list, results));
  return 0;
}

int32_t TraceOffsetTraceListByVoronoi(int32_t side, double dist, double tol, const double* maxSimplify,
                                      TRACELISTNODE_t* list, TRACELISTNODE_t** results) {
  ERR_PASS(OffsetEveryTrace(TraceOffsetByVoronoi, side, dist, tol, maxSimplify, list, results));
  return 0;
}

// ---- Repeated offsets --------------------------------------------------------

int32_t TraceOffsetRepeated(int32_t side, int32_t bothSides, double width, double step, double tol,
                            const double* maxSimplify, const TRACE_t* trace, PTRARRAY_t** left, PTRARRAY_t** right) {
  if (left == nullptr || right == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *left = *right = nullptr;
  if (trace == nullptr || !(step >= EPS_LENGTH_SHORTEST)) return 0;
  int32_t count = 0;
  // step is this function's own copy, so the caller keeps its requested size while the offsets
  // below use the equal one.
  ERR_PASS(EqualSteps(width, &step, &count));
  PTRARRAY_t* sideSteps = nullptr;
  PTRARRAY_t* otherSteps = nullptr;
  // Both arrays are made whatever bothSides says, so a side not asked for comes back empty rather
  // than null.
  int32_t status = PtrArrayCreate(count, 1, &sideSteps);
  if (status == 0) status = PtrArrayCreate(count, 1, &otherSteps);
  if (status == 0) status = OffsetSteps(side, count, step, tol, maxSimplify, trace, sideSteps);
  const int32_t otherSide = side == TRACEOFFSET_LEFT ? TRACEOFFSET_RIGHT : TRACEOFFSET_LEFT;
  if (status == 0 && bothSides) status = OffsetSteps(otherSide, count, step, tol, maxSimplify, trace, otherSteps);
  if (status < 0) {
    TraceOffsetStepsFree(&sideSteps);
    TraceOffsetStepsFree(&otherSteps);
    ERR_PASS(status);
  }
  *left = side == TRACEOFFSET_LEFT ? sideSteps : otherSteps;
  *right = side == TRACEOFFSET_LEFT ? otherSteps : sideSteps;
  return 0;
}

int32_t TraceOffsetRepeatedList(int32_t mode, int32_t side, int32_t bothSides, double width, double step, double tol,
                                const double* maxSimplify, TRACELISTNODE_t* list, TRACEGROUP_t** groups) {
  if (groups == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (list == nullptr) return 0;
  // Everything that can fail runs before any trace leaves the list.
  PTRARRAY_t* arrays = nullptr;
  ERR_PASS(PtrArrayCreate(2 * TraceListCount(list), 2, &arrays));
  int32_t status = OffsetEveryTraceRepeatedly(side, bothSides, width, step, tol, maxSimplify, list, arrays);
  TRACEGROUP_t* made = nullptr;
  if (status == 0) {
    status = TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
      if (node->trace == nullptr) return 0;
      TRACEGROUP_t* group = nullptr;
      const int32_t result = MakePassGroup(node->trace, &group);
      BsListAppend(group, &made);
      return result;
    });
  }
  if (status < 0) {
    FreeUnfilledGroups(&made);
    FreeStepArrays(&arrays);
    ERR_PASS(status);
  }
  int32_t index = 0;
  // Walks the list in the same order and skips the same empty nodes as the two walks above, so
  // index, arrays and made stay in step. In a list of A, an empty node and B, trace B has index 1
  // and its arrays are items 2 and 3.
  TraceListForEach(list, [&](TRACELISTNODE_t* node) {
    if (node->trace == nullptr) return;
    auto* left = static_cast<PTRARRAY_t*>(arrays->items[2 * index]);
    auto* right = static_cast<PTRARRAY_t*>(arrays->items[2 * index + 1]);
    TRACEGROUP_t* group = nullptr;
    BsListPopFirst(&made, &group);
    const bool leftPrimary = side == TRACEOFFSET_LEFT;
    // step is still the requested size here, not the equalised one. For width 10 and step 3 the
    // passes lie 2.5 apart, while the link limit is 1.5 x 3 = 4.5.
    FillPassGroup(mode, step, leftPrimary ? left : right, leftPrimary ? right : left, group);
    BsListAppend(group, groups);
    node->trace = nullptr;
    ++index;
  });
  FreeStepArrays(&arrays);
  return 0;
}

int32_t TraceOffsetRepeatedAssemble(int32_t mode, double step, TRACE_t* source, PTRARRAY_t* primary, PTRARRAY_t* other,
                                    TRACEGROUP_t** groups) {
  if (groups == nullptr || source == nullptr || (primary == nullptr && other == nullptr)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  TRACEGROUP_t* group = nullptr;
  // This is the one step that can fail, and it runs before any slot is emptied, so a failure
  // leaves the source and both arrays with the caller.
  ERR_PASS(MakePassGroup(source, &group));
  FillPassGroup(mode, step, primary, other, group);
  BsListAppend(group, groups);
  return 0;
}

int32_t TraceOffsetResultFree(TRACEGROUP_t** group) {
  if (group == nullptr || *group == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TraceListFree(&(*group)->traces);
  TraceListFree(&(*group)->secondTraces);
  return 0;
}

void TraceOffsetStepsFree(PTRARRAY_t** steps) {
  if (steps == nullptr || *steps == nullptr) return;
  for (int32_t k = 0; k < PtrArrayGetCount(*steps); ++k) {
    auto* list = static_cast<TRACELISTNODE_t*>((*steps)->items[k]);
    TraceListFree(&list);
  }
  PtrArrayFree(*steps);
  *steps = nullptr;
}

// ---- Side-flag offsets -------------------------------------------------------

int32_t TraceOffsetSplitBySide(const TRACE_t* trace, TRACELISTNODE_t** parts, int32_t* allSide1, int32_t* allSide2) {
  if (parts == nullptr || allSide1 == nullptr || allSide2 == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *parts = nullptr;
  *allSide1 = *allSide2 = 0;
  if (trace == nullptr || trace->first == nullptr) return 0;
  bool side1 = false, side2 = false, split = false;
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& vertex) {
    const int32_t sideClass = SideClass(vertex.flags);
    side1 |= sideClass == TRACEVTX_SIDE1;
    side2 |= sideClass == TRACEVTX_SIDE2;
    split |= sideClass == TRACEVTX_SPLIT;
  });
  // One side and no split vertex needs no cutting. The outputs then say that some vertex has the
  // side, not that all do: side 1, no flag, side 1 still gives *allSide1 = 1.
  if (!(side1 && side2) && !split) {
    *allSide1 = side1 ? 1 : 0;
    *allSide2 = side2 ? 1 : 0;
    return 0;
  }
  TRACE_t* copy = nullptr;
  ERR_PASS(SplitVerticesDoubled(trace, &copy));
  TRACELISTNODE_t* found = nullptr;
  // Only a closed trace's two ends meet: an open one keeps its end parts apart.
  const int32_t status = CutIntoParts(TraceIsClosedXY(trace) != 0, copy, &found);
  // The parts hold copies of the vertices, so the working copy can go whether or not the cut
  // succeeded.
  RingFree(&copy);
  if (status < 0) ERR_PASS(FreeAndFail(status, &found));
  *parts = found;
  return 0;
}

int32_t TraceOffsetBySideFlags(const TRACE_t* trace, double tol, double dist, double extra, TRACELISTNODE_t** results) {
  if (results == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *results = nullptr;
  if (trace == nullptr) return 0;
  TRACELISTNODE_t* parts = nullptr;
  int32_t allSide1 = 0, allSide2 = 0;
  ERR_PASS(TraceOffsetSplitBySide(trace, &parts, &allSide1, &allSide2));
  const double halfChord = 0.5 * ChordTol();
  // With a dist of 2, an extra of 0.5 and a chord tolerance of 0.01, the left offset runs at 2.505
  // and the right one at 1.995.
  const double leftDist = dist + extra + halfChord;
  const double rightDist = dist - halfChord;
  if (parts == nullptr) {
    if (allSide1)
      ERR_PASS(OffsetWholeBySide(trace, tol, leftDist, TRACEOFFSET_LEFT, TRACEVTX_SIDE1, results));
    else if (allSide2)
      ERR_PASS(OffsetWholeBySide(trace, tol, rightDist, TRACEOFFSET_RIGHT, TRACEVTX_SIDE2, results));
    return 0;
  }
  int32_t orientation = 0;
  TRACELISTNODE_t* gathered = nullptr;
  int32_t status = TraceGetOrientation(trace, &orientation);
  if (status == 0) status = OffsetPartsOfTag(parts, 1, TRACEOFFSET_LEFT, leftDist, tol, &gathered);
  if (status == 0) status = OffsetPartsOfTag(parts, 2, TRACEOFFSET_RIGHT, rightDist, tol, &gathered);
  TraceListFree(&parts);
  if (status == 0 && gathered != nullptr) status = JoinSideOffsets(orientation, &gathered);
  if (status < 0) ERR_PASS(FreeAndFail(status, &gathered));
  *results = gathered;
  return 0;
}

// ---- Recognition -------------------------------------------------------------

int32_t TraceOffsetIsOffsetOf(const TRACE_t* p, const TRACE_t* q, double tol, int32_t bothWays, int32_t* verdict,
                              double* distance, int32_t* side) {
  if (p == nullptr || q == nullptr || verdict == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *verdict = 0;
  int32_t sideOfQ = 0;
  double distanceToQ = 0.0;
  ERR_PASS(TraceOffsetSideOfTrace(p, q, &sideOfQ, &distanceToQ));
  TRACELISTNODE_t* offsets = nullptr;
  ERR_PASS(TraceOffsetTrace(sideOfQ, distanceToQ, tol, &tol, p, &offsets, nullptr));
  const bool single = TraceListCount(offsets) == 1;
  // offsets->trace is read only once single is known to hold, which keeps an empty result list
  // from being dereferenced. Only the offset's own ends get the looser limit; the reverse test
  // holds all of q to 10 x tol.
  const bool matches = single && VerticesNear(offsets->trace, q, tol, true) &&
                       (!bothWays || VerticesNear(q, offsets->trace, tol, false));
  TraceListFree(&offsets);
  if (!matches) return 0;
  *verdict = 1;
  if (distance != nullptr) *distance = distanceToQ;
  if (side != nullptr) *side = sideOfQ;
  return 0;
}
