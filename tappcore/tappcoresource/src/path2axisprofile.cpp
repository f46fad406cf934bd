/*
 * Builds the passes that run along the walls of one level's regions. Both public calls gather
 * their arguments in one LevelRun, whose numbers are checked before the level is touched. The
 * first passes come from offsetting the regions, further passes grow from those, and then the
 * passes are put in order and, when asked, their links are rounded. When the level is a single
 * plain region, the unordered passes can be kept in the caller's reuse record and copied to a
 * later level with the same boundary and tool radii. Results hang on the level's own region nodes,
 * which stay with the caller even after a failure.
 */
#include "path2axisprofile.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "error.h"
#include "mtool.h"
#include "mtoolquery.h"
#include "path2axis.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "traceprofile.h"
#include "traceround.h"
#include "tracetransform.h"
#include "traceuncut.h"

namespace {

constexpr int32_t kBadStep = -61;
constexpr int32_t kBadTolerance = -33;
// A tolerance of exactly this value is still accepted.
constexpr double kMinTolerance = 1e-6;
// Link rounding that avoids the passes' walls.
constexpr int32_t kLinkRoundMode = 2;

// The extra distance by operation type.
double ExtraByType(int32_t type, double extra, const CUTPARAMS_t& cut, const MILLTOOL_t& tool) {
  // The second allowance comes off the extra distance: 0.5 with a second allowance of 0.2 gives
  // 0.3.
  if (type == 52 || type == 56) return extra - cut.secondAllowance;
  if (type == 53) {
    // Without a positive neck diameter the full cutter width is used, so step becomes 0. With
    // radius 10, neck diameter 12 and second allowance 1, step is 10 - 6 = 4 and extra grows by 3.
    // A second allowance above 4 would leave extra unchanged.
    const double neck = tool.neckDiameter > 0 ? tool.neckDiameter : 2.0 * tool.radius;
    const double step = tool.radius - neck / 2.0;
    if (cut.secondAllowance <= step) return extra + (step - cut.secondAllowance);
  }
  return extra;
}

// Walks the circular list once and stops at the first failing visit, passing its code on. The next
// node is read before the visit, so the visit must not remove that node, nor the head, which ends
// the walk.
template <class Visit>
int32_t ForEachRegion(TRACENEST_t* regions, Visit visit) {
  if (regions == nullptr) return 0;
  TRACENEST_t* node = regions;
  do {
    TRACENEST_t* next = BsListNext(node);
    ERR_PASS(visit(node));
    node = next;
  } while (node != regions);
  return 0;
}

// ---- Passes reused from level to level ------------------------------------

// The tool radii of a region's passes at level z: the first passes' (the
// shank's for type 53) and the one the further passes keep.
int32_t RadiiAt(const MILLTOOL_t& tool, int32_t type, double z, const TRACE_t* boundary, double* first,
                double* next) {
  POINT3_t start{};
  ERR_PASS(TraceGetEnds(0, boundary, &start, nullptr));
  // The boundary's start point stands for the top of the wall: a boundary at z 0 cut at level -5
  // asks for the radius 5 above the tip.
  const double height = start.z - z;
  ERR_PASS(MToolGetRadiusAtHeight(&tool, height, first, type == 53 ? 1 : 0));
  ERR_PASS(MToolGetRadiusAtHeight(&tool, height, next, 0));
  return 0;
}

// True when both traces have the same vertices, exactly.
bool SameVertices(const TRACE_t* a, const TRACE_t* b) {
  // Holds pointers into a, so a must not change until the comparison is done.
  std::vector<const TRACEVERTEX_t*> vertices;
  TraceForEachVertex(a, [&](const TRACEVERTEX_t& v) { vertices.push_back(&v); });
  size_t i = 0;
  bool same = true;
  TraceForEachVertex(b, [&](const TRACEVERTEX_t& v) {
    // b has more vertices than a. The opposite case, b running out first, is caught by the count
    // check in the return.
    if (i >= vertices.size()) {
      same = false;
      return;
    }
    const TRACEVERTEX_t& w = *vertices[i++];
    // No tolerance here: held offsets fit only the boundary they were made from. Height counts
    // too, so the same outline at another z does not match.
    same = same && v.x == w.x && v.y == w.y && v.z == w.z && v.flags == w.flags;
  });
  return same && i == vertices.size();
}

// True when the level's passes may come from, or go to, the record: a
// single region, no corner moves, no contour pass, no start placement.
bool ReusableLevel(int32_t type, int32_t startMode, const CUTPARAMS_t& cut, const TRACENEST_t* regions) {
  // Type 56 is left out because its radius comes from a different callback than the radii RadiiAt
  // compares. A node that is its own successor is the only one in its list.
  return type != 56 && startMode == 0 && cut.boundaryPassOn == 0 && CutParamsGetOption1(&cut) == 0 &&
         CutParamsGetOption2(&cut) == 0 && regions != nullptr && BsListNext(regions) == regions &&
         regions->trace != nullptr && regions->children == nullptr;
}

template <class Visit>
void ForEachSibling(TRACENEST_t* list, Visit visit) {
  if (list == nullptr) return;
  TRACENEST_t* node = list;
  do {
    TRACENEST_t* next = BsListNext(node);
    visit(node);
    node = next;
  } while (node != list);
}

// A copy of a pass nest with its traces, walked without recursion; null in
// *out when a node carries what is not copied (a payload or attachments).
int32_t CopyPassNest(TRACENEST_t* forest, TRACENEST_t** out) {
  *out = nullptr;
  // Each entry pairs a source sibling list with the head pointer that its copy is appended to, so
  // order and nesting are kept while deep nests use no call stack.
  std::vector<std::pair<TRACENEST_t*, TRACENEST_t**>> stack{{forest, out}};
  bool copyable = true;
  while (!stack.empty() && copyable) {
    TRACENEST_t* const from = stack.back().first;
    TRACENEST_t** const to = stack.back().second;
    stack.pop_back();
    int32_t code = 0;
    ForEachSibling(from, [&](TRACENEST_t* node) {
      if (code < 0 || !copyable) return;
      // Returning success with a null copy is deliberate: the passes are then simply not kept, and
      // the level itself is unaffected.
      if (node->passes != nullptr || node->passGroups != nullptr || node->subTree != nullptr ||
          node->cleanupPasses != nullptr || (node->trace != nullptr && node->trace->attachments != nullptr)) {
        copyable = false;
        return;
      }
      TracePtr trace;
      if (node->trace != nullptr) code = TraceCopy(node->trace, OwnedOut(trace));
      TRACENEST_t* made = nullptr;
      // Once the node exists it owns the trace; until then the local holder frees it on failure.
      if (code >= 0) code = TraceNestCreate(trace.get(), &made);
      if (code < 0) return;
      (void)trace.release();
      made->depth = node->depth;
      made->nestFlags = node->nestFlags;
      BsListAppend(made, to);
      // The new node is already linked under *out, so freeing *out releases the whole partial
      // copy, whatever is still on the stack.
      stack.push_back({node->children, &made->children});
    });
    if (code < 0) {
      TraceTreeFree(out);
      ERR_PASS(code);
    }
  }
  if (!copyable) TraceTreeFree(out);
  return 0;
}

// Moves the traces of the whole forest to one height; x and y stay, which is what lets one level's
// passes serve another.
void SetNestZ(double z, TRACENEST_t* forest) {
  std::vector<TRACENEST_t*> stack{forest};
  while (!stack.empty()) {
    TRACENEST_t* list = stack.back();
    stack.pop_back();
    ForEachSibling(list, [&](TRACENEST_t* node) {
      if (node->trace != nullptr) TraceSetZ(z, node->trace);
      if (node->children != nullptr) stack.push_back(node->children);
    });
  }
}

bool ListHasAttachments(TRACELISTNODE_t* list) {
  bool found = false;
  (void)TraceListForEach(list, [&](TRACELISTNODE_t* node) {
    if (node->trace != nullptr && node->trace->attachments != nullptr) found = true;
  });
  return found;
}

// Keeps the region's passes in the record (nothing kept when they carry
// what is not copied).
int32_t HoldPasses(const TRACENEST_t& region, double firstRadius, double nextRadius, double distance,
                   PATH2AXISPASSREUSE_t* reuse) {
  // Emptied first, so a failure below leaves an empty record rather than passes that belong to an
  // older boundary.
  Path2AxisPassReuseFree(reuse);
  if (ListHasAttachments(region.passes)) return 0;
  PATH2AXISPASSREUSE_t held{};
  int32_t code = CopyPassNest(region.subTree, &held.subTree);
  // CopyPassNest also gives null for an empty nest, so null is a refusal only when the region does
  // have a nest. The boundary is copied last and marks the record as complete.
  if (code >= 0 && (held.subTree != nullptr) == (region.subTree != nullptr)) {
    code = TraceListCopy(region.passes, &held.passes);
    if (code >= 0) code = TraceCopy(region.trace, &held.boundary);
  }
  // A refused copy arrives here with a code of zero or more and ends as success with nothing held.
  if (code < 0 || held.boundary == nullptr) {
    Path2AxisPassReuseFree(&held);
    ERR_PASS(code);
    return 0;
  }
  held.firstRadius = firstRadius;
  held.nextRadius = nextRadius;
  held.firstPassDistance = distance;
  *reuse = held;
  return 0;
}

// The held passes copied into the region at level z.
int32_t TakeHeldPasses(const PATH2AXISPASSREUSE_t& reuse, double z, TRACENEST_t* region) {
  TRACENEST_t* subTree = nullptr;
  // Copied rather than moved, because the record may serve further levels.
  ERR_PASS(CopyPassNest(reuse.subTree, &subTree));
  TRACELISTNODE_t* passes = nullptr;
  const int32_t code = TraceListCopy(reuse.passes, &passes);
  if (code < 0) {
    TraceTreeFree(&subTree);
    ERR_PASS(code);
  }
  SetNestZ(z, subTree);
  (void)TraceListForEach(passes, [&](TRACELISTNODE_t* node) { TraceSetZ(z, node->trace); });
  // Both copies exist by now, so an earlier failure has left the region's old passes untouched.
  TraceTreeFree(&region->subTree);
  TraceListFree(&region->passes);
  region->subTree = subTree;
  region->passes = passes;
  return 0;
}

// What a level's passes are built with.
struct LevelRun {
  CProgressMonitor* monitor;
  int32_t type;
  int32_t side;
  int32_t reversalMode;
  double tol;
  double uncutSize;
  double stepover;
  // Includes the first pass, so 0 and 1 both add none. The pocket driver's finishing of width 1 in
  // 4 steps passes 5 here with a stepover of 0.25.
  int32_t passCount;
  double finishStep;
  int32_t finishCount;
  double extra;
  double compensation;
  ARRAY_t* crossings;
  const CUTPARAMS_t& cut;
  const MILLTOOL_t& tool;
  // May be null when the caller does not need the distance.
  double* firstPassDistance;
  int32_t startMode;
  int32_t depthBase;
  PATH2AXISPASSREUSE_t* reuse;  // null: nothing reused or kept
};

using DiagramsPtr = Owned<TRACEPROFILEDIAGRAMS_t, TraceProfileDiagramsFree>;

// How far the further passes reach beyond the first ones.
double FurtherReach(const LevelRun& run) {
  // With 3 finishing passes 0.2 apart and 5 passes 0.25 apart, the reach is 2 * 0.2 + 4 * 0.25 =
  // 1.4. The lower limit of 1 keeps a count of 0 from giving a negative reach.
  const double finishSteps = (std::max(run.finishCount, 1) - 1) * run.finishStep;
  return finishSteps + (std::max(run.passCount, 1) - 1) * run.stepover;
}

// The diagrams that serve every pass of a region, where its passes stay the
// exact offsets of its boundary: no corner moves, no rounding.
int32_t PassDiagrams(const LevelRun& run, const double* rounding, DiagramsPtr* diagrams) {
  const double reach = FurtherReach(run);
  // Leaving the pointer null is a valid outcome; the offset calls then get null diagrams.
  if (rounding != nullptr || CutParamsGetOption1(&run.cut) != 0 || CutParamsGetOption2(&run.cut) != 0 ||
      !std::isfinite(reach)) {
    return 0;
  }
  ERR_PASS(TraceProfileDiagramsCreate(reach, OwnedOut(*diagrams)));
  return 0;
}

int32_t LevelPasses(const LevelRun& run, double z, TRACENEST_t* regions) {
  const CUTPARAMS_t& cut = run.cut;
  const MILLTOOL_t& tool = run.tool;
  const int32_t type = run.type;
  const int32_t side = run.side;
  const double tol = run.tol;
  const double e = ExtraByType(type, run.extra, cut, tool);
  const double roundingRadius = cut.maxLinkRadius;
  const double* rounding = CutParamsGetOption0(&cut) != 0 ? &roundingRadius : nullptr;
  // Reuse: the held passes when they fit, else those built here kept.
  const bool reusable = run.reuse != nullptr && ReusableLevel(type, run.startMode, cut, regions);
  double firstRadius = 0.0;
  double nextRadius = 0.0;
  if (reusable) ERR_PASS(RadiiAt(tool, type, z, regions->trace, &firstRadius, &nextRadius));
  // Radii are compared exactly as well, so a tapered tool whose radius differs at this height gets
  // its passes rebuilt.
  const bool reused = reusable && run.reuse->boundary != nullptr && run.reuse->firstRadius == firstRadius &&
                      run.reuse->nextRadius == nextRadius && SameVertices(run.reuse->boundary, regions->trace);
  double distance = 0.0;
  DiagramsPtr diagrams;
  if (reused) {
    ERR_PASS(TakeHeldPasses(*run.reuse, z, regions));
    distance = run.reuse->firstPassDistance;
  } else {
    ERR_PASS(PassDiagrams(run, rounding, &diagrams));
    // Type 53 passes the same flag as RadiiAt does for the first radius, so the radius compared is
    // the one used for building. Change both together.
    const ProfileRadiusCallback radius =
        type == 56 ? TraceProfileRadiusFromTop(&tool) : TraceProfileRadiusByTool(&tool, type == 53 ? 1 : 0);
    ERR_PASS(TraceProfileOffsetRegionsKeeping(z, side, tol, tol, e, run.compensation, run.startMode, rounding,
                                              run.crossings, &distance, regions, radius, diagrams.get()));
  }
  if (run.firstPassDistance != nullptr) *run.firstPassDistance = distance;
  // Skipped for held passes, since they were copied after this step.
  if (!reused) ERR_PASS(TraceProfileCornerMoves(&cut, &tool, z, side, tol, regions));
  ERR_PASS(ForEachRegion(regions, [&](TRACENEST_t* region) -> int32_t {
    // No nest means nothing to order or round. The empty result is held too, so the next matching
    // level need not offset again.
    if (region->subTree == nullptr) {
      if (reusable && !reused) ERR_PASS(HoldPasses(*region, firstRadius, nextRadius, distance, run.reuse));
      return 0;
    }
    TRACENEST_t* passes = region->subTree;
    TRACENEST_t* pass = passes;
    do {
      if (reused) break;  // the held passes have their further passes
      ERR_PASS(TraceProfileNextPassesKeeping(&tool, z, side, run.stepover, 0, run.passCount, run.finishStep, 0,
                                             run.finishCount, tol, rounding, cut.boundaryPassOn, run.uncutSize,
                                             &tol, run.crossings, regions, pass, diagrams.get()));
      pass = BsListNext(pass);
    } while (pass != passes);
    // Must come before ordering and rounding: a level that takes the held passes runs both steps
    // itself, and would otherwise apply them twice.
    if (reusable && !reused) ERR_PASS(HoldPasses(*region, firstRadius, nextRadius, distance, run.reuse));
    ERR_PASS(Path2AxisCheckCancel(run.monitor));
    ERR_PASS(TraceProfileOrderPasses(run.reversalMode, run.depthBase, run.stepover, region));
    if (cut.roundLinks != 0) ERR_PASS(TraceRoundPassLinks(run.monitor, kLinkRoundMode, run.stepover, region));
    return 0;
  }));
  // Runs after the loop over the regions, once their further passes exist. Levels with a boundary
  // pass are never reused, so these groups need no place in the record.
  if (cut.boundaryPassOn != 0) {
    ERR_PASS(ForEachRegion(regions, [&](TRACENEST_t* region) -> int32_t {
      if (region->passGroups != nullptr) {
        ERR_PASS(TraceUncutVisitFacingPasses(run.uncutSize, run.stepover, region->passGroups));
      }
      return 0;
    }));
  }
  return 0;
}

}  // namespace

namespace {

int32_t CheckedLevelPasses(const LevelRun& run, int32_t nestChoice, ZLEVEL_t* level) {
  if (level == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // The finite test comes first because a NaN would pass the less-than comparison.
  if (!std::isfinite(run.tol) || run.tol < kMinTolerance) ERR_RETURN(kBadTolerance);
  if (!std::isfinite(run.stepover) || !std::isfinite(run.finishStep) || !std::isfinite(run.extra) ||
      !std::isfinite(run.uncutSize) || run.stepover < 0 || run.finishStep < 0) {
    ERR_RETURN(kBadStep);
  }
  // Choice 0 works on the level's main nest, other values on its copy. The pocket driver uses the
  // copy so that finishing passes stay apart from the pocket pattern.
  TRACENEST_t* regions = nestChoice == 0 ? level->nest : level->nestCopy;
  // A level without regions succeeds, and the first pass distance is left as the caller set it.
  if (regions == nullptr) return 0;
  const int32_t code = LevelPasses(run, level->z, regions);
  if (code < 0) {
    // What was built stays for the caller to free: shallow, so that its
    // free needs no call level per pass.
    (void)ForEachRegion(regions, [](TRACENEST_t* region) -> int32_t {
      TraceProfileFlattenPassNest(&region->subTree);
      return 0;
    });
    // Reports the original failure; the result of the flattening walk is dropped.
    ERR_PASS(code);
  }
  return 0;
}

}  // namespace

int32_t Path2AxisProfilePasses(CProgressMonitor* monitor, int32_t type, int32_t nestChoice, int32_t side,
                               int32_t reversalMode, int32_t unusedA, int32_t unusedB, double tol, double uncutSize,
                               double stepover, int32_t passCount, double finishStep, int32_t finishCount,
                               double extra, double compensation, ARRAY_t* crossings, const CUTPARAMS_t* cutParams,
                               const MILLTOOL_t* tool, const void* unusedC, const void* unusedD,
                               double* firstPassDistance, int32_t startMode, int32_t depthBase, ZLEVEL_t* level) {
  (void)unusedA, (void)unusedB, (void)unusedC, (void)unusedD;
  // The null record turns reuse off, so the passes are built from scratch.
  ERR_PASS(Path2AxisProfilePassesReusing(monitor, type, nestChoice, side, reversalMode, tol, uncutSize, stepover,
                                         passCount, finishStep, finishCount, extra, compensation, crossings, cutParams,
                                         tool, firstPassDistance, startMode, depthBase, nullptr, level));
  return 0;
}

// The record must start zeroed and be freed by the caller after the last level. It is matched by
// boundary and radii alone, so type, side, tolerance, distances and counts must stay the same
// between calls that share it.
int32_t Path2AxisProfilePassesReusing(CProgressMonitor* monitor, int32_t type, int32_t nestChoice, int32_t side,
                                      int32_t reversalMode, double tol, double uncutSize, double stepover,
                                      int32_t passCount, double finishStep, int32_t finishCount, double extra,
                                      double compensation, ARRAY_t* crossings, const CUTPARAMS_t* cutParams,
                                      const MILLTOOL_t* tool, double* firstPassDistance, int32_t startMode,
                                      int32_t depthBase, PATH2AXISPASSREUSE_t* reuse, ZLEVEL_t* level) {
  if (level == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (cutParams == nullptr || tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Filled by position: the order must follow the fields of LevelRun, where two swapped doubles
  // would still compile.
  const LevelRun run{monitor,     type,         side,           reversalMode, tol,        uncutSize,
                     stepover,    passCount,    finishStep,     finishCount,  extra,      compensation,
                     crossings,   *cutParams,   *tool,          firstPassDistance, startMode, depthBase,
                     reuse};
  ERR_PASS(CheckedLevelPasses(run, nestChoice, level));
  return 0;
}

// Accepts null and leaves the record empty, so it can be freed again or filled anew.
void Path2AxisPassReuseFree(PATH2AXISPASSREUSE_t* reuse) {
  if (reuse == nullptr) return;
  RingFree(&reuse->boundary);
  TraceTreeFree(&reuse->subTree);
  TraceListFree(&reuse->passes);
  *reuse = PATH2AXISPASSREUSE_t{};
}
