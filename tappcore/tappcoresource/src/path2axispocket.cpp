/*
 * Fills one pocket level with tool passes. The level's nest is offset to tool-centre loops, these
 * replace its boundaries, a new nest is built over them, and the builder of the chosen pattern
 * then adds passes to that nest. Outside the wavefront pattern, start points are joined last,
 * because a lead is prepended to a first pass that must already exist. The level is the shared
 * state the steps rewrite in place, while an optional cache carries loops and offset nests between
 * levels.
 */
#include "path2axispocket.h"

#include <algorithm>
#include <cmath>

#include "error.h"
#include "mtool.h"
#include "taradial.h"
#include "taspiral.h"
#include "tahcutpattern.h"
#include "tahnest.h"
#include "tawavefront.h"
#include "tracebuild.h"
#include "tracecross.h"
#include "tracemeasure.h"
#include "tracepocketcornercleanup.h"
#include "tracepocketing.h"
#include "tracepocketingcache.h"
#include "tracepocketspiral.h"
#include "traceround.h"
#include "tracestartpt.h"
#include "tracetransform.h"
#include "traceuncut.h"

namespace {

// Also returned when the height, the allowance or the effective radius is not finite.
constexpr int32_t kBadStep = -61;
constexpr int32_t kBadTolerance = -33;
constexpr int32_t kWavefrontType = 62;
constexpr int32_t kCompensationMotion = 202;
// Tolerances below this are no tolerance (the frame's rule).
constexpr double kMinTolerance = 1e-6;
// A stepover at most this is no step.
constexpr double kMinStep = 1e-14;
// A start point this close (XY) to the pass start needs no lead.
constexpr double kSameStart = 1e-6;
// Crossings of the straight lead count from segments this long on.
constexpr double kCrossTolerance = 1e-6;

// Walks the list of sibling nodes once.
template <class Node, class Visit>
int32_t ForEachSibling(Node* list, Visit visit) {
  if (list == nullptr) return 0;
  Node* node = list;
  do {
    // The successor is read before the visit, so a visit may change this node's own links. The
    // walk ends on meeting the head pointer again, so the head has to stay in the ring.
    Node* next = BsListNext(node);
    ERR_PASS(visit(node));
    node = next;
  } while (node != list);
  return 0;
}

// Every region node of a nest: the top nodes, then the regions inside
// their islands.
template <class Visit>
int32_t ForEachRegionNode(TRACENEST_t* nest, Visit visit) {
  // Nest depth alternates between regions and islands. The recursion steps over the island level,
  // so the visitor is called for regions and not for the islands themselves.
  return ForEachSibling(nest, [&](TRACENEST_t* node) -> int32_t {
    ERR_PASS(visit(node));
    return ForEachSibling(node->children,
                          [&](TRACENEST_t* island) -> int32_t { return ForEachRegionNode(island->children, visit); });
  });
}

// 1 when the line crosses the node's boundary or any of its islands.
int32_t LeadCrossesWalls(const TRACE_t* line, const TRACENEST_t* node, int32_t* crosses) {
  *crosses = 0;
  ERR_PASS(TraceCrossesTrace(kCrossTolerance, line, node->trace, crosses));
  if (*crosses != 0) return 0;
  return ForEachSibling(node->children, [&](TRACENEST_t* island) -> int32_t {
    // After the first hit the remaining islands are walked but not tested, which keeps a later
    // miss from overwriting the result.
    if (*crosses == 0) ERR_PASS(TraceCrossesTrace(kCrossTolerance, line, island->trace, crosses));
    return 0;
  });
}

// Fills the nest with parallel passes, then adds compensation lead-ins, then merges pass groups.
// The merge comes last so that it works on groups that already hold their lead-ins.
int32_t PatternLines(double tol, double clearanceZ, double angle, double stepover, const double* rounding,
                     const CUTPARAMS_t& cut, const TRACELISTNODE_t* boundaryCopy, TRACENEST_t* nest) {
  // The clearance height is handed on as the builder's unread extra.
  (void)clearanceZ;
  ERR_PASS(TahCutPatternLines(tol, cut.cutMethod != 2 ? 1 : 0, cut.cutDirection, 0, cut.boundaryPassOn,
                              cut.cutMethod, angle, 0, stepover, stepover, rounding, 0, 0, nest));
  // The lead-ins need the loops as they were before the offset, which is why the caller keeps a
  // copy. Without a boundary pass neither the links nor the compensation marks are made.
  if (cut.compensationOn != 0 && cut.boundaryPassOn != 0 && boundaryCopy != nullptr) {
    ERR_PASS(TraceUncutInsertLeadInLinks(boundaryCopy, nest));
    ERR_PASS(TraceUncutMarkCompensation(cut.cutMethod, nest));
  }
  if (cut.cutMethod != 2) ERR_PASS(TahNestMergePassGroups(nest));
  return 0;
}

// Builds the offset loops, aligns them, connects them, marks compensation and finally rounds the
// links. The order matters: rounding can only act on links that the linking or joining step has
// made.
int32_t PatternOffsets(TRACEPOCKETINGCACHE_t* offsetCache, CProgressMonitor* monitor, double tol,
                       double effectiveRadius, double toolRadius, double stepover, const double* linkTol,
                       const double* rounding, const CUTPARAMS_t& cut, TRACENEST_t* nest) {
  // One diagram per region serves every step (the same loops within t) and
  // every level with the same loops.
  ERR_PASS(TracePocketingOffsetTreeReusing(offsetCache, cut.cutDirection, 0, effectiveRadius, cut.boundaryPassOn,
                                           cut.cutMethod, stepover, tol, linkTol, rounding, nest));
  ERR_PASS(TracePocketingAlignTree(1, cut.cutDirection, nest));
  // Plain linking is used only when neither corner cleanup nor offset joining is wanted. With
  // cleanup mode 0 and joining on, no cleanup passes are made, yet the attach and join steps still
  // run.
  if (cut.cornerCleanupMode == 0 && cut.offsetJoinOn == 0) {
    ERR_PASS(TracePocketingLinkTree(1, 0, stepover, cut.cutDirection, nest));
  } else {
    if (cut.cornerCleanupMode == 1) {
      ERR_PASS(TracePocketCornerCleanupTree(tol, toolRadius, stepover, nest));
    } else if (cut.cornerCleanupMode == 2) {
      ERR_PASS(TracePocketCornerCleanupOffsets(tol, static_cast<float>(toolRadius), stepover, nest));
    } else if (cut.cornerCleanupMode != 0) {
      // Every cleanup mode other than 0, 1 and 2 ends up here.
      ERR_PASS(TraceUncutVisitTree(effectiveRadius, stepover, nest));
    }
    ERR_PASS(TracePocketCornerCleanupAttach(tol, nest));
    ERR_PASS(TracePocketingJoinOffsets(cut.boundaryPassOn, cut.cutDirection, cut.offsetJoinOn, tol, stepover, nest));
  }
  if (cut.compensationOn != 0) ERR_PASS(TraceUncutMarkCompensation(cut.cutMethod, nest));
  // Only the link rounding flag rounds the links; option 0 rounds corners.
  if (cut.roundLinks != 0) {
    ERR_PASS(ForEachRegionNode(nest, [&](TRACENEST_t* node) -> int32_t {
      ERR_PASS(TraceRoundPassLinks(monitor, 0, stepover, node));
      return 0;
    }));
  }
  return 0;
}

// Heights this far below a flat end mill's shoulder are clearly on its
// cutting edge, rounding of the loop heights included.
constexpr double kBelowShoulder = 1e-6;

// 1 when the tool's radius is its cutting radius at every height of the
// nest's loops above the level: a flat end mill whose shoulder is above them
// all (its radius does not change below the shoulder, nor below the tip).
int32_t SameRadiusAtNest(const MILLTOOL_t* tool, double z, const TRACENEST_t* nest, int32_t* same) {
  *same = 0;
  if (tool->type != MILL_FLAT || nest == nullptr) return 0;
  BOX_t box{};
  BoxInitEmpty(&box);
  // The box gives the highest point of the loops. With the level at -10, loops up to 0 and a
  // shoulder length of 12, the height 10 is below the shoulder and the result is 1; with a
  // shoulder length of 10 it is 0.
  ERR_PASS(TraceNestBoxAccumulate(nest, &box));
  *same = box.maxZ - z < tool->shoulderLength - kBelowShoulder ? 1 : 0;
  return 0;
}

// TahCutPatternOffsets of the level's nest into *made, or a copy of the
// tool-centre loops an earlier level of the run made from the same region
// loops, where the tool's radius is the same at both levels.
int32_t CentreLoops(TRACEPOCKETINGCACHE_t* offsetCache, double z, double tol, double stepover, double allowance,
                    const MILLTOOL_t* tool, TRACENEST_t* nest, double* offsetDistance, TRACELISTNODE_t** made) {
  // Stays 0 without a cache, so the nest is not measured for nothing. It also stays 0 for tools
  // other than flat mills, whose loops are then computed afresh at each level.
  int32_t sameRadius = 0;
  if (offsetCache != nullptr) ERR_PASS(SameRadiusAtNest(tool, z, nest, &sameRadius));
  TRACEPOCKETINGCACHE_t* const cache = sameRadius != 0 ? offsetCache : nullptr;
  // The key takes the offset distance as it came in. It must be built before the offset call,
  // which writes its own result into the same variable.
  const TRACEPOCKETINGLOOPSKEY_t key{tol, stepover, allowance, tool->radius, *offsetDistance};
  int32_t found = 0;
  if (cache != nullptr) ERR_PASS(TracePocketingCacheFetchLoops(cache, &key, nest, z, made, offsetDistance, &found));
  if (found != 0) return 0;
  // The code is held back rather than passed on directly, so that loops made before a failure are
  // freed first.
  const int32_t code = TahCutPatternOffsets(0, z, tol, stepover, tol, allowance, nullptr, tool, nest, offsetDistance,
                                            made);
  if (code < 0) {
    TraceListFree(made);
    ERR_PASS(code);
  }
  // The incoming distance is part of the key and the resulting one is stored as the value, so a
  // later hit restores both the loops and their distance.
  if (cache != nullptr) ERR_PASS(TracePocketingCacheStoreLoops(cache, &key, nest, z, *made, *offsetDistance));
  return 0;
}

}  // namespace

int32_t Path2AxisPocketPattern(CProgressMonitor* monitor, int32_t type, int32_t unusedFlag, double tol, double z,
                               double effectiveRadius, double stepover, double clearanceZ, double angle,
                               double allowance, CUTPARAMS_t* cutParams, const ENGRETPARAMS_t* unusedEngage,
                               const CLEARANCEPARAMS_t* unusedClearance, const MILLTOOL_t* tool,
                               const ENTRYEXIT_t* block, const TRACELISTNODE_t* unusedTraces, double* offsetDistance,
                               const TRACELISTNODE_t* startPoints, ZLEVEL_t* level) {
  ERR_PASS(Path2AxisPocketPatternReusing(nullptr, monitor, type, unusedFlag, tol, z, effectiveRadius, stepover,
                                         clearanceZ, angle, allowance, cutParams, unusedEngage, unusedClearance, tool,
                                         block, unusedTraces, offsetDistance, startPoints, level));
  return 0;
}

// Checks the input, swaps the level's loops for tool-centre loops, builds the passes and joins the
// start points. The checks come before the first change, so a rejected call leaves the level and
// the parameters as they were.
int32_t Path2AxisPocketPatternReusing(TRACEPOCKETINGCACHE_t* offsetCache, CProgressMonitor* monitor, int32_t type,
                                      int32_t unusedFlag, double tol, double z, double effectiveRadius, double stepover,
                                      double clearanceZ, double angle, double allowance, CUTPARAMS_t* cutParams,
                                      const ENGRETPARAMS_t* unusedEngage, const CLEARANCEPARAMS_t* unusedClearance,
                                      const MILLTOOL_t* tool, const ENTRYEXIT_t* block,
                                      const TRACELISTNODE_t* unusedTraces, double* offsetDistance,
                                      const TRACELISTNODE_t* startPoints, ZLEVEL_t* level) {
  (void)unusedFlag, (void)unusedEngage, (void)unusedClearance, (void)unusedTraces;
  if (level == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (cutParams == nullptr || tool == nullptr || block == nullptr || offsetDistance == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  // The finite test is needed beside the comparison, because NaN compares false with everything
  // and would slip through.
  if (!std::isfinite(tol) || tol < kMinTolerance) ERR_RETURN(kBadTolerance);
  if (!std::isfinite(stepover) || stepover <= kMinStep) ERR_RETURN(kBadStep);
  if (!std::isfinite(z) || !std::isfinite(allowance) || !std::isfinite(effectiveRadius)) ERR_RETURN(kBadStep);
  CUTPARAMS_t& cut = *cutParams;

  TraceListPtr boundaries;
  // The old nest is the input here, so it can be released only after this call.
  ERR_PASS(CentreLoops(offsetCache, z, tol, stepover, allowance, tool, level->nest, offsetDistance,
                       OwnedOut(boundaries)));
  TraceListPtr boundaryCopy;
  // The original loops are copied now because they are freed a few steps below. Only the line
  // pattern uses the copy.
  if (cut.compensationOn != 0) {
    if (level->boundaries != nullptr) ERR_PASS(TraceListCopy(level->boundaries, OwnedOut(boundaryCopy)));
    // The new loops get the compensation code before the nest is built from them.
    TraceListSetMotionCode(kCompensationMotion, boundaries.get());
  }
  TraceNestListRelease(&level->nest);
  TraceListFree(&level->boundaries);
  // Ownership of the loops passes to the level; from here on a failure leaves them there for the
  // caller to free.
  level->boundaries = boundaries.release();
  ERR_PASS(TahLevelNestFromBoundaries(level));
  ERR_PASS(TraceNestBuild(&level->nest));

  // This writes to the caller's block, so the pattern stays changed after the call.
  if (type == kWavefrontType) cut.patternKind = P2A_PATTERN_WAVEFRONT;
  const int32_t pattern = cut.patternKind;
  // Half the stepover caps the corner radius: a stepover of 4 with a link radius of 3 gives 2,
  // with a link radius of 1 it gives 1.
  const double cornerRadius = std::min(cut.maxLinkRadius, stepover * 0.5);
  const double linkTol = tol * 0.1;
  // A null pointer tells the builders not to round. Otherwise it points at a local, so it is valid
  // only during this call.
  const double* rounding = CutParamsGetOption0(&cut) != 0 ? &cornerRadius : nullptr;
  // The builders take the helix radius, half the set diameter.
  const double helixRadius = block->helixDiameter / 2.0;
  const double* helix = block->entryKind == ENTRY_HELIX ? &helixRadius : nullptr;
  // The builders get a copy, so the centre in the caller's parameters cannot change.
  POINT3_t centre = cut.patternCentre;
  // Read only after the rebuild, since the release and the build above both take the address of
  // the level's nest pointer.
  TRACENEST_t* nest = level->nest;

  switch (pattern) {
    case P2A_PATTERN_LINES:
      ERR_PASS(PatternLines(tol, clearanceZ, angle, stepover, rounding, cut, boundaryCopy.get(), nest));
      break;
    case P2A_PATTERN_OFFSETS:
      ERR_PASS(PatternOffsets(offsetCache, monitor, tol, effectiveRadius, tool->radius, stepover, &linkTol, rounding,
                              cut, nest));
      break;
    case P2A_PATTERN_SPIRAL:
      if (nest != nullptr) {
        ERR_PASS(TaSpiralPasses(tol, z, 0.0, &centre, 0, cut.cutDirection, cut.cutMethod, cut.boundaryPassOn,
                                nullptr, stepover, helix, nest));
      }
      break;
    case P2A_PATTERN_RADIAL:
      ERR_PASS(TaRadialPasses(z, 0.0, &centre, 0, cut.cutMethod != 2 ? 1 : 0, cut.cutDirection == 0 ? 1 : 0,
                              cut.cutMethod, cut.boundaryPassOn, nullptr, &stepover, nest));
      break;
    case P2A_PATTERN_OFFSET_SPIRAL:
      // The loops are built and aligned with the direction fixed at 1; the direction setting
      // enters only in the spiral step that follows. This pattern does not use the cache.
      ERR_PASS(TracePocketingOffsetTree(1, cut.boundaryPassOn, effectiveRadius, cut.boundaryPassOn, cut.cutMethod,
                                        stepover, tol, &linkTol, rounding, nest));
      ERR_PASS(TracePocketingAlignTree(0, 1, nest));
      ERR_PASS(TracePocketSpiralTree(cut.cutDirection, cut.offsetJoinOn, tol, stepover, nest));
      break;
    case P2A_PATTERN_WAVEFRONT:
      if (nest != nullptr) {
        ERR_PASS(TaWavefrontTree(tol, z, cut.cutMethod == 0 ? 1 : 0, cut.boundaryPassOn, stepover,
                                 cut.wavefrontLiftHeight, cut.wavefrontLinkFeed, helix, startPoints, nest));
      }
      break;
    default:
      break;  // an unknown pattern makes no passes
  }
  if (startPoints != nullptr && pattern != P2A_PATTERN_WAVEFRONT) {
    ERR_PASS(Path2AxisPocketApplyStartPoints(cut.cutMethod, startPoints, level->nest));
  }
  return 0;
}

int32_t Path2AxisPocketApplyStartPoints(int32_t cutMode, const TRACELISTNODE_t* startPoints, TRACENEST_t* nest) {
  if (startPoints == nullptr) return 0;
  return ForEachRegionNode(nest, [&](TRACENEST_t* node) -> int32_t {
    if (node->trace != nullptr) ERR_PASS(Path2AxisPocketStartAtNode(cutMode, startPoints, node));
    return 0;
  });
}

int32_t Path2AxisPocketApplyStartPointsLevels(int32_t cutMode, const TRACELISTNODE_t* startPoints,
                                              ZLEVEL_t* levels) {
  if (levels == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ZLEVEL_t* level = levels;
  do {
    ERR_PASS(Path2AxisPocketApplyStartPoints(cutMode, startPoints, level->nest));
    // Works for a ring as well as for a list that ends in null.
    level = level->next;
  } while (level != nullptr && level != levels);
  return 0;
}

int32_t Path2AxisPocketStartAtNode(int32_t cutMode, const TRACELISTNODE_t* startPoints, TRACENEST_t* node) {
  if (node == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (node->trace == nullptr || startPoints == nullptr) return 0;
  POINT3_t start{};
  // A result other than 1 counts as no start point for this region and is not passed on as an
  // error.
  if (TraceStartFirstInside(startPoints, node, &start) != 1) return 0;
  POINT3_t boundaryStart{};
  ERR_PASS(TraceGetEnds(0, node->trace, &boundaryStart, nullptr));
  // The user's point may lie at another height. A point at 0 over a boundary at -5 is lowered to
  // -5, so the lead starts in the plane of the loops.
  start.z = boundaryStart.z;
  ERR_PASS(Path2AxisPocketLeadFromStart(cutMode, &start, node));
  return 0;
}

int32_t Path2AxisPocketLeadFromStart(int32_t cutMode, const POINT3_t* start, TRACENEST_t* node) {
  if (node == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (start == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACEGROUP_t* group = node->passGroups;
  if (group == nullptr || group->traces == nullptr || group->traces->trace == nullptr) return 0;
  POINT3_t passStart{};
  ERR_PASS(TraceGetEnds(0, group->traces->trace, &passStart, nullptr));
  // Height is ignored. The test also stops a second straight lead: once one is prepended, the
  // first trace begins at the start point and the distance is 0.
  if (std::hypot(start->x - passStart.x, start->y - passStart.y) <= kSameStart) return 0;
  TRACELISTNODE_t* made = nullptr;
  ERR_PASS(TraceListNodeCreateLine(start, &passStart, &made, nullptr));
  // Owns the line until it is released into the group, so it is freed when a wall is crossed or a
  // later call fails.
  TraceListPtr line(made);
  int32_t crosses = 0;
  // A node without a boundary is not tested and gets the straight lead.
  if (node->trace != nullptr) ERR_PASS(LeadCrossesWalls(line->trace, node, &crosses));
  if (crosses == 0) {
    BsListPrepend(line.release(), &group->traces);
    return 0;
  }
  TraceListPtr path;
  ERR_PASS(TraceStartPathInRegion(cutMode, start, &passStart, node, OwnedOut(path)));
  // A null path is no error; the region then keeps its first pass without a lead.
  if (path != nullptr) BsListPrepend(path.release(), &group->traces);
  return 0;
}
