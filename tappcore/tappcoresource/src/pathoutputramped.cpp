/*
 * Turns rings and trees of traces into cutting records, settling before each pass whether the tool
 * stays down, links through the clearance height or comes in along a ramp. The public functions
 * check their arguments, pack the ramp settings and the caller's pointers into two small structs
 * and start the walkers. The ramped walkers pick an Entry from the link state and the distance to
 * the last tip; the alternating ones decide on a link by themselves and ramp nothing.
 * EnterAndWrite and WritePass emit the moves and advance the tip. Since tip, state and direction
 * belong to the caller, calls must follow the cutting order.
 */
#include "pathoutputramped.h"

#include <cmath>

#include "bslist.h"
#include "clsappend.h"
#include "clsmotion.h"
#include "error.h"
#include "pathoutput.h"
#include "ring.h"
#include "tahcutpattern.h"
#include "tpos.h"
#include "trace.h"
#include "tracemeasure.h"
#include "tracenest.h"

namespace {

// Node-first trees follow a pass without a link within stepover x sqrt(2)
// plus this (XY) of the last tip.
constexpr double kDiagonalSlack = 1e-6;
// Alternating trees follow a pass without a link within this many stepovers.
constexpr double kAlternatingReach = 1.5;

// The ramp settings of one call.
struct RampSettings {
  double tolerance;
  // Goes to the ramp builder and is also the height of the links, so it must be set even when
  // ramps are off.
  double clearanceZ;
  // Zero switches ramps off; another value is passed on to the ramp builder unchanged.
  int32_t enabled;
  double length;
  double angle;  // radians
};

// The caller's state.
struct WriterState {
  // Only the tip is read and written here; the other fields stay as the caller left them.
  TOOLPOS_t* last;
  int32_t* link;
  // Handed to the next link as the last pass left it, so it has to survive between calls.
  POINT3_t* direction;
};

// Z is ignored: a pass that starts straight below the last tip counts as distance 0, however deep
// it lies.
double DistanceXY(const POINT3_t& a, const POINT3_t& b) { return std::hypot(b.x - a.x, b.y - a.y); }

[[nodiscard]] int32_t TraceStart(const TRACE_t* trace, POINT3_t* start) {
  ERR_PASS(TraceGetEnds(0, trace, start, nullptr));
  return 0;
}

// The ramp down along loop to start; null when the flag is clear or the
// builder makes nothing.
[[nodiscard]] int32_t BuildRamp(const RampSettings& ramp, const POINT3_t& start, const TRACE_t* loop, TracePtr* out) {
  // Cleared first, so the early return and a failing builder both leave the caller with no ramp
  // instead of an old one.
  out->reset();
  if (ramp.enabled == 0 || loop == nullptr) return 0;
  TRACE_t* made = nullptr;
  ERR_PASS(TahRampAlongTrace(ramp.tolerance, ramp.clearanceZ, &start, loop, ramp.enabled, ramp.length, ramp.angle,
                             &made));
  // The raw trace gets its owner at once; from here it is freed with the caller's pointer.
  out->reset(made);
  return 0;
}

// The point a link goes to: the ramp's first point, else the start.
POINT3_t LinkTarget(const TRACE_t* ramp, const POINT3_t& start) {
  // Preset to the pass start, and set back to it when the ramp's ends cannot be read, so an
  // unusable ramp sends the link to the pass itself instead of failing the write.
  POINT3_t first = start;
  if (ramp != nullptr && TraceGetEnds(0, ramp, &first, nullptr) < 0) first = start;
  return first;
}

// Starts at the caller's last tip, so it has to run before WritePass moves that tip on.
[[nodiscard]] int32_t LinkTo(const POINT3_t& target, double clearanceZ, const WriterState& state, CLS_t* toolpath) {
  ERR_PASS(PathOutputLinkViaClearance(&state.last->tip, state.direction, &target, nullptr, clearanceZ, toolpath));
  return 0;
}

// CUT, the ramp (when there is one) and the pass; the last tip follows
// each, the direction is the pass's.
[[nodiscard]] int32_t WritePass(const TRACE_t* ramp, const TRACE_t* pass, const WriterState& state,
                                CLS_t* toolpath) {
  ERR_PASS(ClsAppendColorByKind(CLS_KIND_CUT, toolpath));
  if (ramp != nullptr) {
    // The ramp's end direction goes into a local, because the caller's direction may only describe
    // a pass.
    POINT3_t rampEnd{};
    POINT3_t rampDirection{};
    ERR_PASS(PathOutputTrace(ramp, &rampEnd, &rampDirection, toolpath));
    // Set before the pass is written: if the pass then fails, the last tip still matches the ramp
    // that is already in the toolpath.
    state.last->tip = rampEnd;
  }
  POINT3_t end{};
  // The end point passes through a local, so a failure here leaves the last tip at the ramp's end,
  // or where it was without a ramp.
  ERR_PASS(PathOutputTrace(pass, &end, state.direction, toolpath));
  state.last->tip = end;
  return 0;
}

// How a pass is reached.
enum class Entry {
  kNone,    // neither ramp nor link
  kRamp,    // a ramp without a link
  kLinked,  // a ramp (when built) and a link to its start
};

// Reaches and writes one pass, its ramp built along loop.
[[nodiscard]] int32_t EnterAndWrite(Entry entry, const RampSettings& ramp, const TRACE_t* loop, const TRACE_t* pass,
                                    const WriterState& state, CLS_t* toolpath) {
  POINT3_t start{};
  ERR_PASS(TraceStart(pass, &start));
  // Owns the ramp for this one pass and frees it on every return, also when the link or the pass
  // fails.
  TracePtr built;
  // The ramp has to exist before the link is made, since the link ends at the ramp's first point
  // and not at the pass start. With kNone no ramp is built, even when the ramp flag is set.
  if (entry != Entry::kNone) ERR_PASS(BuildRamp(ramp, start, loop, &built));
  if (entry == Entry::kLinked) ERR_PASS(LinkTo(LinkTarget(built.get(), start), ramp.clearanceZ, state, toolpath));
  ERR_PASS(WritePass(built.get(), pass, state, toolpath));
  return 0;
}

// Shared argument check of the public functions; the helpers below dereference these pointers
// without testing them again.
bool BadState(const TOOLPOS_t* last, const int32_t* state, const POINT3_t* direction, const CLS_t* toolpath) {
  return last == nullptr || state == nullptr || direction == nullptr || toolpath == nullptr;
}

// The loop of the region nearest to point: the node's boundary or one of
// its islands.
[[nodiscard]] int32_t NearestLoop(const POINT3_t& point, TRACENEST_t* region, const TRACE_t** loop) {
  *loop = nullptr;
  // Without a region the loop stays null, and BuildRamp then makes no ramp; the pass is still
  // written.
  if (region == nullptr) return 0;
  TRACENEST_t* nearest = nullptr;
  ERR_PASS(TahNearestNodeToPoint(&point, region, region->children, &nearest));
  if (nearest != nullptr) *loop = nearest->trace;
  return 0;
}

// The list is circular, so the walk ends when it is back at the head. Entries without a trace are
// skipped and leave the link state alone, so the caller's state applies to the first entry that
// has one.
[[nodiscard]] int32_t RampedList(const RampSettings& ramp, const TRACELISTNODE_t* list, TRACENEST_t* region,
                                 const WriterState& state, CLS_t* toolpath) {
  if (list == nullptr) return 0;
  const TRACELISTNODE_t* node = list;
  do {
    if (const TRACE_t* pass = node->trace; pass != nullptr) {
      // State 0 keeps kNone: the first pass follows directly, with neither a ramp nor a distance
      // test. The tree writers below treat that state differently.
      Entry entry = Entry::kNone;
      if (*state.link == 1) entry = Entry::kLinked;
      if (*state.link == -1) entry = Entry::kRamp;
      const TRACE_t* loop = nullptr;
      // The search for the nearest loop runs only when a ramp will be built from its result.
      if (entry != Entry::kNone && ramp.enabled != 0) {
        POINT3_t start{};
        ERR_PASS(TraceStart(pass, &start));
        ERR_PASS(NearestLoop(start, region, &loop));
      }
      // Leaves -1 before the write, so a write that fails halfway no longer looks like an
      // untouched toolpath.
      if (*state.link == -1) *state.link = 0;
      ERR_PASS(EnterAndWrite(entry, ramp, loop, pass, state, toolpath));
      *state.link = 1;
    }
    node = BsListNext(node);
  } while (node != list);
  return 0;
}

// Whether the pass starting at start lies beyond reach (XY) of the last tip.
[[nodiscard]] int32_t Beyond(const TRACE_t* pass, double reach, const WriterState& state, bool* beyond) {
  // The comparison is strict: a start exactly at reach still counts as near and needs no link.
  POINT3_t start{};
  ERR_PASS(TraceStart(pass, &start));
  *beyond = DistanceXY(state.last->tip, start) > reach;
  return 0;
}

// A neighbouring pass may start one stepover away in both X and Y. With stepover 10 that is
// 14.14214, and the slack keeps rounding from turning it into a link; a start 14.2 away gets one.
double DiagonalReach(double stepover) { return stepover * std::sqrt(2.0) + kDiagonalSlack; }

// Leaves the link state at 0 after a success, because the last pass written ends next to a
// possible child. Whoever continues elsewhere must set it to 1, as the loop below and Region do.
[[nodiscard]] int32_t NodeFirst(const RampSettings& ramp, TRACENEST_t* node, double stepover,
                                const WriterState& state, CLS_t* toolpath) {
  // Ends the whole branch: the children are not visited either.
  if (node->trace == nullptr) return 0;
  Entry entry = Entry::kLinked;
  if (*state.link == -1) {
    entry = Entry::kRamp;
  } else if (*state.link == 0) {
    bool beyond = false;
    ERR_PASS(Beyond(node->trace, DiagonalReach(stepover), state, &beyond));
    entry = beyond ? Entry::kLinked : Entry::kNone;
  }
  *state.link = 0;
  // The trace is passed twice, as the loop the ramp descends along and as the pass that is cut, so
  // the ramp arrives on the pass it belongs to.
  ERR_PASS(EnterAndWrite(entry, ramp, node->trace, node->trace, state, toolpath));
  if (TRACENEST_t* child = node->children; child != nullptr) {
    do {
      // The first child inherits the 0 its parent just set and is judged by distance. A later
      // child follows the whole subtree of its sibling, so the tool may stand far off and the link
      // is forced.
      if (child != node->children) *state.link = 1;
      ERR_PASS(NodeFirst(ramp, child, stepover, state, toolpath));
      child = BsListNext(child);
    } while (child != node->children);
  }
  return 0;
}

// Recurses to the leaves first, so the last tip lies on the most recently written descendant when
// the node itself is judged. Unlike NodeFirst it gives state 0 no distance test of its own: a leaf
// reached with 0 is linked.
[[nodiscard]] int32_t ChildrenFirst(const RampSettings& ramp, TRACENEST_t* node, double stepover,
                                    const WriterState& state, CLS_t* toolpath) {
  if (node->trace == nullptr) return 0;
  int32_t childCount = 0;
  if (TRACENEST_t* child = node->children; child != nullptr) {
    do {
      ERR_PASS(ChildrenFirst(ramp, child, stepover, state, toolpath));
      // Counts children without a trace too, although they write nothing.
      ++childCount;
      child = BsListNext(child);
    } while (child != node->children);
  }
  Entry entry = Entry::kLinked;
  if (*state.link == -1) {
    // Nothing written yet: a leaf, or children without passes.
    entry = Entry::kRamp;
  } else if (childCount == 1) {
    // After a single child the tool has just finished the neighbouring pass, so distance decides.
    // With stepover 4 the limit is about 5.657: a start 5 away is cut directly, without link or
    // ramp, and one 6 away gets both. After several children the link is made without measuring.
    bool beyond = false;
    ERR_PASS(Beyond(node->trace, DiagonalReach(stepover), state, &beyond));
    entry = beyond ? Entry::kLinked : Entry::kNone;
  }
  *state.link = 0;
  ERR_PASS(EnterAndWrite(entry, ramp, node->trace, node->trace, state, toolpath));
  *state.link = 1;
  return 0;
}

// Takes every mode other than 0 as the tree mode; the public functions have to filter the mode
// before calling.
[[nodiscard]] int32_t Region(const RampSettings& ramp, double stepover, int32_t mode, int32_t orderFlag,
                             TRACENEST_t* region, const WriterState& state, CLS_t* toolpath) {
  if (mode == 0) {
    if (TRACEGROUP_t* group = region->passGroups; group != nullptr) {
      do {
        // The region goes along with each group, because the ramps of its passes follow the
        // region's boundary or islands and not the passes themselves.
        ERR_PASS(RampedList(ramp, group->traces, region, state, toolpath));
        group = BsListNext(group);
      } while (group != region->passGroups);
    }
    return 0;
  }
  if (TRACENEST_t* tree = region->subTree; tree != nullptr) {
    do {
      if (orderFlag != 0) {
        ERR_PASS(NodeFirst(ramp, tree, stepover, state, toolpath));
      } else {
        ERR_PASS(ChildrenFirst(ramp, tree, stepover, state, toolpath));
      }
      *state.link = 1;
      tree = BsListNext(tree);
    } while (tree != region->subTree);
  }
  return 0;
}

// Works in two rounds: every sibling is written before the walk goes into the islands of any of
// them. A merged loop would write the inner regions of the first node before its siblings.
// Recursion ends at a null list.
[[nodiscard]] int32_t RegionTree(const RampSettings& ramp, double stepover, int32_t mode, int32_t orderFlag,
                                 TRACENEST_t* nodes, const WriterState& state, CLS_t* toolpath) {
  if (nodes == nullptr) return 0;
  TRACENEST_t* node = nodes;
  do {
    ERR_PASS(Region(ramp, stepover, mode, orderFlag, node, state, toolpath));
    node = BsListNext(node);
  } while (node != nodes);
  node = nodes;
  do {
    if (TRACENEST_t* island = node->children; island != nullptr) {
      do {
        // Steps over the island to its children, which are regions again; the levels of the nest
        // alternate between region and island.
        ERR_PASS(RegionTree(ramp, stepover, mode, orderFlag, island->children, state, toolpath));
        island = BsListNext(island);
      } while (island != node->children);
    }
    node = BsListNext(node);
  } while (node != nodes);
  return 0;
}

// Counts direct children only, going once round the circular list; 0 without children.
int32_t CountChildren(const TRACENEST_t* node) {
  int32_t count = 0;
  if (const TRACENEST_t* child = node->children; child != nullptr) {
    do {
      ++count;
      child = BsListNext(child);
    } while (child != node->children);
  }
  return count;
}

// Restores a trace reversed for its write, on every exit.
class ReversedForWrite {
 public:
  // Null means no reversal, so the caller can create the guard unconditionally and decide by its
  // argument. The trace must outlive the guard.
  explicit ReversedForWrite(TRACE_t* trace) : trace_(trace) {
    if (trace_ != nullptr) RingReverse(trace_);
  }
  ~ReversedForWrite() {
    if (trace_ != nullptr) RingReverse(trace_);
  }
  // A copy would reverse the trace once more when destroyed and leave it the wrong way round.
  ReversedForWrite(const ReversedForWrite&) = delete;
  ReversedForWrite& operator=(const ReversedForWrite&) = delete;

 private:
  TRACE_t* trace_;
};

// One node's own pass of an alternating tree.
[[nodiscard]] int32_t AlternatingNodePass(TRACENEST_t* node, double stepover, int32_t parity, double clearanceZ,
                                          const WriterState& state, CLS_t* toolpath) {
  if (node->trace == nullptr) return 0;
  // Stands before the start is read: for a reversed pass the distance and the link must use the
  // end that is really cut first.
  ReversedForWrite reversed(parity != 0 ? node->trace : nullptr);
  // With state -1 and at most one child the pass follows at once, because the last tip does not
  // yet come from a pass to measure from.
  if (*state.link != -1 || CountChildren(node) > 1) {
    POINT3_t start{};
    ERR_PASS(TraceStart(node->trace, &start));
    // With stepover 4 the limit is 6: a start 5.9 away is reached by staying down, one 6.1 away
    // through the clearance height.
    if (DistanceXY(state.last->tip, start) > kAlternatingReach * stepover) {
      ERR_PASS(LinkTo(start, clearanceZ, state, toolpath));
    }
    *state.link = 0;
  }
  ERR_PASS(WritePass(nullptr, node->trace, state, toolpath));
  *state.link = 1;
  return 0;
}

// Gives every child the same parity; the flip between levels happens inside
// PathOutputAlternatingTree, which calls back into this function for the next level.
[[nodiscard]] int32_t AlternatingChildren(TRACENEST_t* node, int32_t reverseFlag, double stepover, int32_t parity,
                                          double clearanceZ, const WriterState& state, CLS_t* toolpath) {
  if (TRACENEST_t* child = node->children; child != nullptr) {
    do {
      ERR_PASS(PathOutputAlternatingTree(child, reverseFlag, stepover, parity, clearanceZ, state.last, state.link,
                                         state.direction, toolpath));
      child = BsListNext(child);
    } while (child != node->children);
  }
  return 0;
}

}  // namespace

int32_t PathOutputRampedTraceList(double tolerance, const TRACELISTNODE_t* list, TRACENEST_t* regionNode,
                                  double clearanceZ, int32_t rampFlag, double rampLength, double rampAngle,
                                  TOOLPOS_t* last, int32_t* state, POINT3_t* direction, CLS_t* toolpath) {
  if (BadState(last, state, direction, toolpath)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const RampSettings ramp{tolerance, clearanceZ, rampFlag, rampLength, rampAngle};
  ERR_PASS(RampedList(ramp, list, regionNode, {last, state, direction}, toolpath));
  return 0;
}

int32_t PathOutputRampedTreeNodeFirst(double tolerance, TRACENEST_t* node, double stepover, double clearanceZ,
                                      int32_t rampFlag, double rampLength, double rampAngle, TOOLPOS_t* last,
                                      int32_t* state, POINT3_t* direction, CLS_t* toolpath) {
  // Tested before the state pointers, so a null node gives its own code even when they are null
  // too.
  if (node == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (BadState(last, state, direction, toolpath)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const RampSettings ramp{tolerance, clearanceZ, rampFlag, rampLength, rampAngle};
  ERR_PASS(NodeFirst(ramp, node, stepover, {last, state, direction}, toolpath));
  return 0;
}

int32_t PathOutputRampedTreeChildrenFirst(double tolerance, TRACENEST_t* node, double stepover, double clearanceZ,
                                          int32_t rampFlag, double rampLength, double rampAngle, TOOLPOS_t* last,
                                          int32_t* state, POINT3_t* direction, CLS_t* toolpath) {
  if (node == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (BadState(last, state, direction, toolpath)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const RampSettings ramp{tolerance, clearanceZ, rampFlag, rampLength, rampAngle};
  ERR_PASS(ChildrenFirst(ramp, node, stepover, {last, state, direction}, toolpath));
  return 0;
}

int32_t PathOutputRampedRegion(double tolerance, double stepover, int32_t mode, int32_t orderFlag,
                               TRACENEST_t* regionNode, double clearanceZ, int32_t rampFlag, double rampLength,
                               double rampAngle, TOOLPOS_t* last, int32_t* state, POINT3_t* direction,
                               CLS_t* toolpath) {
  // An unknown mode returns before the pointers are tested, so it succeeds even with null
  // arguments.
  if (mode != 0 && mode != 1) return 0;
  if (regionNode == nullptr || BadState(last, state, direction, toolpath)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const RampSettings ramp{tolerance, clearanceZ, rampFlag, rampLength, rampAngle};
  ERR_PASS(Region(ramp, stepover, mode, orderFlag, regionNode, {last, state, direction}, toolpath));
  return 0;
}

int32_t PathOutputRampedRegionTree(double tolerance, double stepover, int32_t mode, int32_t orderFlag,
                                   TRACENEST_t* nodes, double clearanceZ, int32_t rampFlag, double rampLength,
                                   double rampAngle, TOOLPOS_t* last, int32_t* state, POINT3_t* direction,
                                   CLS_t* toolpath) {
  if (mode != 0 && mode != 1) return 0;
  if (BadState(last, state, direction, toolpath)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const RampSettings ramp{tolerance, clearanceZ, rampFlag, rampLength, rampAngle};
  ERR_PASS(RegionTree(ramp, stepover, mode, orderFlag, nodes, {last, state, direction}, toolpath));
  return 0;
}

int32_t PathOutputAlternatingTree(TRACENEST_t* node, int32_t reverseFlag, double stepover, int32_t parity,
                                  double clearanceZ, TOOLPOS_t* last, int32_t* state, POINT3_t* direction,
                                  CLS_t* toolpath) {
  if (node == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (BadState(last, state, direction, toolpath)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Flips before the children are visited, so they receive the flipped value and flip it back.
  // Called with parity 0 and reverseFlag 0, this node gets 1 and is written reversed, its children
  // get 0 and its grandchildren 1 again.
  if (reverseFlag == 0) parity = parity != 0 ? 0 : 1;
  const WriterState writer{last, state, direction};
  ERR_PASS(AlternatingChildren(node, reverseFlag, stepover, parity, clearanceZ, writer, toolpath));
  ERR_PASS(AlternatingNodePass(node, stepover, parity, clearanceZ, writer, toolpath));
  return 0;
}

int32_t PathOutputAlternatingForest(TRACENEST_t* regions, int32_t reverseFlag, double stepover, double clearanceZ,
                                    TOOLPOS_t* last, int32_t* state, POINT3_t* direction, CLS_t* toolpath) {
  if (BadState(last, state, direction, toolpath)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (regions == nullptr) return 0;
  const WriterState writer{last, state, direction};
  // Already the value for the roots. They are written here and not through
  // PathOutputAlternatingTree, which would flip it once more on entry and reverse the wrong
  // levels.
  const int32_t parity = reverseFlag == 0 ? 1 : 0;
  TRACENEST_t* region = regions;
  do {
    if (TRACENEST_t* root = region->subTree; root != nullptr) {
      do {
        ERR_PASS(AlternatingChildren(root, reverseFlag, stepover, parity, clearanceZ, writer, toolpath));
        ERR_PASS(AlternatingNodePass(root, stepover, parity, clearanceZ, writer, toolpath));
        root = BsListNext(root);
      } while (root != region->subTree);
    }
    region = BsListNext(region);
  } while (region != regions);
  return 0;
}

int32_t PathOutputTraceListFromState(const TRACELISTNODE_t* list, double clearanceZ, TOOLPOS_t* last, int32_t* state,
                                     POINT3_t* direction, CLS_t* toolpath) {
  if (BadState(last, state, direction, toolpath)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (list == nullptr) return 0;
  const WriterState writer{last, state, direction};
  // Carries only the clearance height; the cleared flag and the null loop passed below both keep a
  // ramp from being built.
  const RampSettings noRamp{0.0, clearanceZ, 0, 0.0, 0.0};
  const TRACELISTNODE_t* node = list;
  do {
    if (const TRACE_t* pass = node->trace; pass != nullptr) {
      // Only state 1 links. States 0 and -1 both cut straight on, without measuring the distance.
      const Entry entry = *state == 1 ? Entry::kLinked : Entry::kNone;
      if (*state == -1) *state = 0;
      ERR_PASS(EnterAndWrite(entry, noRamp, nullptr, pass, writer, toolpath));
      *state = 1;
    }
    node = BsListNext(node);
  } while (node != list);
  return 0;
}
