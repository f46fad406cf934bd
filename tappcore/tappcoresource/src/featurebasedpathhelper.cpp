/*
 * Turns machining features into the traces, Z levels and level boundaries that path drivers work
 * on. The trace functions walk the primary entries of a feature set, build the outlines that suit
 * each feature class, and tie each outline to its entry through a place in the caller's entry
 * list. Later calls receive just a nest node or a trace group, follow the reference attachment of
 * its first trace back to that entry, and ask the feature for its Z range or its section at a
 * height. The entry list therefore has to outlive every such lookup. Intermediate lists are held
 * by owning pointers and joined to the caller's lists once they are complete.
 */
#include "featurebasedpathhelper.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <vector>

#include "alloc.h"
#include "error.h"
#include "mathutil.h"
#include "mopmachfeature.h"
#include "mopmachfeatures.h"
#include "mtool.h"
#include "tahnest.h"
#include "tracetransform.h"

namespace {

// A feature range is cut from its top with the user-level lift of the
// drivers; floor heights join the levels raised by this much.
constexpr double kFloorRaise = 1e-6;
// A step-down this close to 0 is no step: the whole depth is one range.
constexpr double kNoStep = 1e-14;
// Usable taper angles of a chamfer tool lie strictly inside this margin
// of 0 and 90 degrees: tan(90 - angle) of the others is no depth.
constexpr double kTaperMargin = 1e-6;
// Rounding takes floating-point noise out of a subtracted or tangent-derived depth before it is
// divided into steps; a depth a hair above a whole number of steps could otherwise ask for one
// more, nearly empty, level.
constexpr int32_t kDepthDecimals = 10;
constexpr int32_t kChamferDecimals = 12;

// The operation types that cut an edge break. They alone accept holes and corner features, and
// they take their depth from the feature's size instead of its Z range.
bool IsChamferType(int32_t type) { return type == 52 || type == 56; }

// ---- Entry list and references -------------------------------------------------------

// Appends a new place for the entry at the end of the list.
int32_t AppendPlace(CMopMachFeature* entry, PATH2AXISFEATUREENTRY_t** entries, PATH2AXISFEATUREENTRY_t** place) {
  // The zeroed memory leaves next null, so the new place already ends the list when it is linked
  // in.
  auto* made = static_cast<PATH2AXISFEATUREENTRY_t*>(AllocZeroed(1, sizeof(PATH2AXISFEATUREENTRY_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  made->mark = PATH2AXIS_FEATURE_MARK;
  made->entry = entry;
  // Walking the address of the link instead of the node makes an empty list no special case: tail
  // then still points at the caller's head pointer, and the store below sets that.
  PATH2AXISFEATUREENTRY_t** tail = entries;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = made;
  *place = made;
  return 0;
}

// Registers the traces made from the entry (a place, every trace referring
// to it) and appends them to the result; an empty list changes nothing.
int32_t RegisterTraces(CMopMachFeature* entry, TraceListPtr* made, TRACELISTNODE_t** result,
                       PATH2AXISFEATUREENTRY_t** entries) {
  if (*made == nullptr) return 0;
  PATH2AXISFEATUREENTRY_t* place = nullptr;
  // The place has to exist first, because its address becomes the attachment's data. If attaching
  // fails, the place stays in the caller's list and is freed with it, while the traces are freed
  // by their owner.
  ERR_PASS(AppendPlace(entry, entries, &place));
  ERR_PASS(TraceListAttach(made->get(), TRACEATTACH_REFERENCE, place));
  // Ownership moves to the result here, after the last step that can fail.
  BsListConcat(made->release(), result);
  return 0;
}

// The place a trace's reference attachment holds, or null. Other reference
// attachments (a joined curve, a feed factor) are told apart by the mark;
// the data of any reference is at least eight bytes long.
const PATH2AXISFEATUREENTRY_t* PlaceOfTrace(const TRACE_t* trace) {
  if (trace == nullptr) return nullptr;
  const TRACEATTACH_t* attachment = trace->attachments;
  if (attachment == nullptr) return nullptr;
  const TRACEATTACH_t* first = attachment;
  // The walk ends on a null link or on coming back to the first attachment, so it copes with an
  // open list as well as a closed ring.
  do {
    if (attachment->kind == TRACEATTACH_REFERENCE && attachment->data != nullptr) {
      // The data's type is unknown until the mark has been compared, so the first eight bytes are
      // copied out instead of being read through a guessed pointer type.
      uint64_t mark = 0;
      std::memcpy(&mark, attachment->data, sizeof(mark));
      if (mark == PATH2AXIS_FEATURE_MARK) return static_cast<const PATH2AXISFEATUREENTRY_t*>(attachment->data);
    }
    attachment = static_cast<const TRACEATTACH_t*>(attachment->next);
  } while (attachment != nullptr && attachment != first);
  return nullptr;
}

// The node's first trace: its own, else the first of its passes list.
const TRACE_t* FirstTraceOfNode(const TRACENEST_t* node) {
  // Path2AxisNodeFeature needs just one trace, since RegisterTraces gives the same place to each
  // trace made from one entry.
  if (node == nullptr) return nullptr;
  if (node->trace != nullptr) return node->trace;
  if (node->passes != nullptr) return node->passes->trace;
  return nullptr;
}

// The entry of the node with its feature; -1 when there is none.
int32_t NodeEntry(const TRACENEST_t* node, CMopMachFeature** entry) {
  *entry = Path2AxisNodeFeature(node);
  // The level functions go on to call the feature without a further test, so an entry that has
  // lost its feature is refused here as well.
  if (*entry == nullptr || (*entry)->feature == nullptr) ERR_RETURN(ERR_FAILED);
  return 0;
}

// A one-trace list of the trace (taken over); null trace gives nothing.
int32_t ListOf(TRACE_t* trace, TraceListPtr* list) {
  if (trace == nullptr) return 0;
  // Until the node has been made the trace belongs to this holder, so a failed node creation frees
  // it. After that the node refers to the trace and the holder must let go, or it would be freed
  // twice.
  TracePtr held(trace);
  TRACELISTNODE_t* node = nullptr;
  ERR_PASS(TraceListNodeCreate(held.get(), &node));
  (void)held.release();
  list->reset(node);
  return 0;
}

// ---- Traces of the features ------------------------------------------------------------

int32_t RegionTracesOf(CMopMachFeature* entry, TraceListPtr* made) {
  // The class accessors act as type tests: the first one that returns a pointer decides the
  // branch. A feature of another class falls through with an empty list and code 0, and
  // CollectTraces then registers nothing for it.
  const FRAME_t* frame = &entry->frame;
  if (CMachPrismaticPocketFeature* pocket = entry->GetPrismaticPocketFeature()) {
    ERR_PASS(pocket->GetTopSection(frame, OwnedOut(*made), false));
  } else if (CMachPlanarFaceFeature* face = entry->GetPlanarFaceFeature()) {
    ERR_PASS(face->GetRegionTraces(frame, OwnedOut(*made)));
  } else if (CMachSteppedPocketFeature* stepped = entry->GetSteppedPocketFeature()) {
    double bottom = 0.0, top = 0.0;
    ERR_PASS(stepped->GetZRange(frame, &bottom, &top));
    ERR_PASS(stepped->GetBoundaryAtZ(frame, top, OwnedOut(*made)));
  } else if (CMachPrismaticSlotFeature* slot = entry->GetPrismaticSlotFeature()) {
    TRACE_t* outline = nullptr;
    ERR_PASS(slot->GetBoundaryOutline(frame, &outline, false));
    ERR_PASS(ListOf(outline, made));
  }
  return 0;
}

// There are two ways out. Classes that yield several traces fill the list directly, while those
// with one outline leave it in single, which the last line wraps. ListOf ignores a null trace, so
// the list branches pass through that line unchanged.
int32_t ProfileTracesOf(CMopMachFeature* entry, int32_t type, double tolerance, const CUTPARAMS_t* cut,
                        TraceListPtr* made) {
  const FRAME_t* frame = &entry->frame;
  TRACE_t* single = nullptr;
  if (CMachPrismaticPocketFeature* pocket = entry->GetPrismaticPocketFeature()) {
    ERR_PASS(pocket->GetBoundaryPartTraces(frame, OwnedOut(*made)));
  } else if (CMachBossFeature* boss = entry->GetBossFeature()) {
    ERR_PASS(boss->GetTopOutline(frame, &single));
  } else if (CMachPlanarFaceFeature* face = entry->GetPlanarFaceFeature()) {
    ERR_PASS(face->GetBoundaryOutline(frame, &single, false));
  } else if (CMachSteppedPocketFeature* stepped = entry->GetSteppedPocketFeature()) {
    double bottom = 0.0, top = 0.0;
    ERR_PASS(stepped->GetZRange(frame, &bottom, &top));
    ERR_PASS(stepped->GetBoundaryAtZ(frame, top, OwnedOut(*made)));
  } else if (CMachSilhouetteFeature* silhouette = entry->GetSilhouetteFeature()) {
    ERR_PASS(silhouette->GetBoundary(frame, &single));
  } else if (!IsChamferType(type)) {
    // The order of the tests matters here: the branches below are reached by types 52 and 56
    // alone, so for other types a hole or a corner feature gives no traces.
    return 0;
  } else if (CMachHoleFeature* hole = entry->GetHoleFeature()) {
    double z1 = 0.0, r0 = 0.0, r1 = 0.0;
    if (!hole->GetTopChamfer(tolerance, &z1, &r0, &r1)) return 0;
    // The section is taken at the lower of the two heights. With a chamfer end z1 of -2 and a
    // featureTopOffset of -0.5 that is -2; with z1 at -0.2 it is -0.5.
    made->reset(hole->GetSectionTraces(frame, std::fmin(z1, cut->featureTopOffset)));
  } else if (CMachCornerFeature* corner = entry->GetCornerFeature()) {
    TRACE_t* first = nullptr;
    TRACE_t* second = nullptr;
    // The code is kept and tested after both traces have owners, so a trace that was already made
    // is freed even when the call reports a failure.
    const int32_t code = corner->GetEdgeTraces(frame, &first, &second, false);
    TracePtr firstHeld(first);
    TracePtr secondHeld(second);
    ERR_PASS(code);
    // The first edge is used and turned round; the second one is dropped when its holder goes out
    // of scope.
    if (firstHeld != nullptr) RingReverse(firstHeld.get());
    ERR_PASS(ListOf(firstHeld.release(), made));
  }
  return ListOf(single, made);
}

// The shared loop behind the region and profile functions. The make callable fills one list per
// entry, and entries that are null or without a feature are skipped. A failing entry ends the loop
// at once.
template <class Make>
int32_t CollectTraces(CMopMachFeatures* features, TRACELISTNODE_t** result, PATH2AXISFEATUREENTRY_t** entries,
                      Make make) {
  if (features == nullptr || result == nullptr || entries == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  for (CMopMachFeature* entry : features->primary) {
    if (entry == nullptr || entry->feature == nullptr) continue;
    TraceListPtr made;
    ERR_PASS(make(entry, &made));
    ERR_PASS(RegisterTraces(entry, &made, result, entries));
  }
  return 0;
}

// ---- Levels ------------------------------------------------------------------------------

// Levels from the top of the range: the rough depth max(t - b - finish, 0)
// by the step-down, then the finish range.
int32_t RangeLevels(double bottom, double top, const CUTPARAMS_t* cut, ZLEVEL_t** levels) {
  // For a range from -10 to 0 with a finish depth of 0.5 the rough depth is 9.5. For a range just
  // 0.3 deep the difference would be -0.2, and fmax turns it into 0, leaving no rough cut.
  const double depth = MathRoundToDecimals(std::fmax(top - bottom - cut->finishDepth, 0.0), kDepthDecimals);
  ERR_PASS(TahCutLevels(TAH_LEVEL_LIFT, top, depth, cut->stepdownDistance, cut->finishDepth, cut->finishStepdown,
                        nullptr, levels));
  return 0;
}

// The floor heights of the pocket (island tops, step tops), empty for
// other classes.
std::vector<double> FloorHeights(CMopMachFeature* entry) {
  std::vector<double> heights;
  if (CMachSteppedPocketFeature* stepped = entry->GetSteppedPocketFeature()) {
    heights = stepped->GetIslandLevels(&entry->frame);
    const std::vector<double> steps = stepped->GetStepLevels(&entry->frame);
    heights.insert(heights.end(), steps.begin(), steps.end());
  } else if (CMachPrismaticPocketFeature* pocket = entry->GetPrismaticPocketFeature()) {
    heights = pocket->GetIslandLevels(&entry->frame);
  }
  return heights;
}

// Replaces the list by one level per height of the floor heights (raised)
// and the list's own, from the top, near ones dropped.
int32_t MergeFloorHeights(std::vector<double> heights, ZLEVEL_t** levels) {
  // The heights came in by value, so raising them leaves the caller's vector as it was.
  for (double& height : heights) height += kFloorRaise;
  const ZLEVEL_t* level = *levels;
  // The count bounds the walk, so the loop does not depend on how the level list ends.
  for (int32_t i = TahLevelListCount(*levels); i > 0; --i, level = level->next) heights.push_back(level->z);
  MachFeatureSortLevels(heights);
  ZLEVEL_t* merged = nullptr;
  for (const double height : heights) {
    ZLEVEL_t* made = nullptr;
    const int32_t code = TahLevelCreate(height, &made);
    if (code < 0) {
      // On a failure just the new list is freed. *levels is still the old one and stays with the
      // caller, who frees it.
      TahLevelListFree(&merged);
      ERR_RETURN(code);
    }
    TahLevelListAppend(made, &merged);
  }
  // The old list goes after the merged one is complete, since its heights were copied into the
  // vector above.
  TahLevelListFree(levels);
  *levels = merged;
  return 0;
}

// Copies of the node's boundary and of its islands reaching the level.
int32_t NodeBoundaryCopies(const TRACENEST_t* node, ZLEVEL_t* level) {
  // The copies are gathered apart from the level, so a failure halfway adds nothing to its
  // boundaries.
  TraceListPtr copies;
  ERR_PASS(TahNestNodeToTraceList(level->z, const_cast<TRACENEST_t*>(node), OwnedOut(copies)));
  if (copies != nullptr) BsListConcat(copies.release(), &level->boundaries);
  return 0;
}

// Takes the stepped pocket's outline at height z and joins it to the level. With toTop the outline
// still has the shape it has at z but is moved up to the top of the feature's range. A height with
// no outline adds nothing and counts as success.
int32_t SteppedBoundaryAt(CMopMachFeature* entry, CMachSteppedPocketFeature* stepped, double z, bool toTop,
                          ZLEVEL_t* level) {
  TraceListPtr section;
  ERR_PASS(stepped->GetBoundaryAtZ(&entry->frame, z, OwnedOut(section)));
  if (section == nullptr) return 0;
  if (toTop) {
    double bottom = 0.0, top = 0.0;
    ERR_PASS(stepped->GetZRange(&entry->frame, &bottom, &top));
    ERR_PASS(TraceListSetZChecked(top, section.get()));
  }
  BsListConcat(section.release(), &level->boundaries);
  return 0;
}

}  // namespace

// Traces may still carry the address of a freed place, and PlaceOfTrace reads through it. Feature
// lookups on those traces must therefore be finished before this call.
void Path2AxisFeatureEntriesFree(PATH2AXISFEATUREENTRY_t** entries) {
  if (entries == nullptr) return;
  PATH2AXISFEATUREENTRY_t* place = *entries;
  while (place != nullptr) {
    // The link has to be read before the place is freed.
    PATH2AXISFEATUREENTRY_t* next = place->next;
    place->mark = 0;
    std::free(place);
    place = next;
  }
  *entries = nullptr;
}

// The value and the pointer are part of the signature but have no influence on the result. The
// work is done by CollectTraces, with RegionTracesOf as the source of the traces.
int32_t Path2AxisFeatureRegionTraces(CMopMachFeatures* features, double unusedValue, void* unusedPointer,
                                     TRACELISTNODE_t** result, PATH2AXISFEATUREENTRY_t** entries) {
  (void)unusedValue, (void)unusedPointer;
  ERR_PASS(CollectTraces(features, result, entries,
                         [](CMopMachFeature* entry, TraceListPtr* made) { return RegionTracesOf(entry, made); }));
  return 0;
}

int32_t Path2AxisFeatureRegionTracesEx(CMopMachFeatures* features, double unusedValue, void* unusedPointer,
                                       TRACELISTNODE_t** result, PATH2AXISFEATUREENTRY_t** entries) {
  ERR_PASS(Path2AxisFeatureRegionTraces(features, unusedValue, unusedPointer, result, entries));
  return 0;
}

// The parameters are needed for the hole section height, yet they are tested for every type, so a
// null pointer is refused even for a set without holes.
int32_t Path2AxisFeatureProfileTraces(CMopMachFeatures* features, int32_t type, double tolerance,
                                      const CUTPARAMS_t* cutParams, TRACELISTNODE_t** result,
                                      PATH2AXISFEATUREENTRY_t** entries) {
  if (cutParams == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(CollectTraces(features, result, entries, [&](CMopMachFeature* entry, TraceListPtr* made) {
    return ProfileTracesOf(entry, type, tolerance, cutParams, made);
  }));
  return 0;
}

// Null covers several cases alike: no node, no trace in it, or a trace without a reference to a
// place. Callers that need an entry turn this into an error through NodeEntry.
CMopMachFeature* Path2AxisNodeFeature(const TRACENEST_t* node) {
  const PATH2AXISFEATUREENTRY_t* place = PlaceOfTrace(FirstTraceOfNode(node));
  return place != nullptr ? place->entry : nullptr;
}

// Looks at the group's first trace alone; a group whose first trace was not made from a feature
// counts as having none.
CMopMachFeature* Path2AxisGroupFeature(const TRACEGROUP_t* group) {
  if (group == nullptr || group->traces == nullptr) return nullptr;
  const PATH2AXISFEATUREENTRY_t* place = PlaceOfTrace(group->traces->trace);
  return place != nullptr ? place->entry : nullptr;
}

bool Path2AxisNodeHasFeature(const TRACENEST_t* node) { return Path2AxisNodeFeature(node) != nullptr; }

bool Path2AxisGroupHasFeature(const TRACEGROUP_t* group) { return Path2AxisGroupFeature(group) != nullptr; }

// The levels are built in a list of their own and joined to the caller's after the floor heights
// have been merged, so a failure in between leaves *levels as it was.
int32_t Path2AxisFeaturePocketLevels(const TRACENEST_t* node, const CUTPARAMS_t* cutParams, ZLEVEL_t** levels) {
  if (node == nullptr || cutParams == nullptr || levels == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  CMopMachFeature* entry = nullptr;
  ERR_PASS(NodeEntry(node, &entry));
  double bottom = 0.0, top = 0.0;
  ERR_PASS(entry->feature->GetZRange(&entry->frame, &bottom, &top));
  ZLEVEL_t* made = nullptr;
  ERR_PASS(RangeLevels(bottom, top, cutParams, &made));
  // Without extra floors the list from the step-down is kept as it is. A pocket with an island top
  // at -3 gains a level at -2.999999, just above that floor.
  if (cutParams->regionLevelsOn != 0) {
    const std::vector<double> floors = FloorHeights(entry);
    if (!floors.empty()) {
      const int32_t code = MergeFloorHeights(floors, &made);
      if (code < 0) {
        TahLevelListFree(&made);
        ERR_RETURN(code);
      }
    }
  }
  TahLevelListConcat(made, levels);
  return 0;
}

int32_t Path2AxisFeaturePocketLevelsEx(const TRACENEST_t* node, const CUTPARAMS_t* cutParams, ZLEVEL_t** levels) {
  ERR_PASS(Path2AxisFeaturePocketLevels(node, cutParams, levels));
  return 0;
}

// Handles two families. Ordinary profiles take their depth from the feature's Z range, as pockets
// do. Types 52 and 56 derive it from the hole's chamfer or the corner's size and also write
// secondAllowance back into the caller's parameters, so cutParams is an input and an output here.
int32_t Path2AxisFeatureProfileLevels(int32_t type, const TRACENEST_t* node, CUTPARAMS_t* cutParams, double tolerance,
                                      const MILLTOOL_t* tool, int32_t* wallsFlag, int32_t* secondFlag,
                                      double* cornerSize, double* depth, double* filletSize, ZLEVEL_t** levels) {
  if (node == nullptr || cutParams == nullptr || tool == nullptr || levels == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  CMopMachFeature* entry = nullptr;
  ERR_PASS(NodeEntry(node, &entry));
  CMachFeature* feature = entry->feature;
  double bottom = 0.0, top = 0.0;
  ERR_PASS(feature->GetZRange(&entry->frame, &bottom, &top));
  auto setFlags = [&](int32_t value) {
    if (wallsFlag != nullptr) *wallsFlag = value;
    if (secondFlag != nullptr) *secondFlag = value;
  };

  if (!IsChamferType(type)) {
    const int32_t kind = feature->GetType();
    // Features milled from outside, or as a face, report 0 and the rest report 1; both flags get
    // the same value.
    setFlags(kind == MACHFEAT_BOSS || kind == MACHFEAT_PLANAR_FACE || kind == MACHFEAT_SILHOUETTE ? 0 : 1);
    ZLEVEL_t* made = nullptr;
    ERR_PASS(RangeLevels(bottom, top, cutParams, &made));
    TahLevelListConcat(made, levels);
    return 0;
  }

  double rangeDepth = 0.0;
  if (CMachHoleFeature* hole = entry->GetHoleFeature()) {
    top -= std::fabs(cutParams->featureTopOffset);
    setFlags(1);
    double z1 = 0.0, r0 = 0.0, r1 = 0.0;
    // The flags are already set when this returns, but no level is added. With a featureTopOffset
    // of -0.5 a chamfer ending at -2 passes, and one ending at -0.2 does not. The negated
    // comparison also turns away a NaN.
    if (!hole->GetTopChamfer(tolerance, &z1, &r0, &r1) || !(cutParams->featureTopOffset > z1)) return 0;
    cutParams->secondAllowance = r0 - r1;
    // For a hole the depth is an input, read as the caller left it; without a pointer the range is
    // 0 deep. The corner branch uses the same pointer as an output.
    rangeDepth = depth != nullptr ? *depth : 0.0;
  } else if (CMachCornerFeature* corner = entry->GetCornerFeature()) {
    const double width = corner->GetMaxWidth();
    cutParams->secondAllowance = width;
    setFlags(1);
    if (feature->GetType() == MACHFEAT_CHAMFER) {
      // tan(90 - angle) has no finite depth at the ends of the range.
      const double taper = tool->taperAngle;
      // The condition is written positively and negated, so that a NaN angle is refused too.
      if (!(taper > kTaperMargin && taper < 90.0 - kTaperMargin)) ERR_RETURN(ERR_BAD_ARGUMENT);
      // A taper of 45 degrees and a width of 2 give a size of 2; a taper of 30 degrees gives
      // tan(60) x 2, about 3.464.
      const double size = std::tan((90.0 - taper) * std::numbers::pi / 180.0) * width;
      rangeDepth = MathRoundToDecimals(size + cutParams->depth, kChamferDecimals);
      if (cornerSize != nullptr) *cornerSize = size;
    } else if (CMachFilletFeature* fillet = entry->GetFilletFeature()) {
      const double size = fillet->GetMaxRadius();
      rangeDepth = cutParams->depth + size;
      if (cornerSize != nullptr) *cornerSize = size;
      if (filletSize != nullptr) *filletSize = size;
    }
    if (depth != nullptr) *depth = rangeDepth;
  } else {
    ERR_RETURN(ERR_FAILED);
  }
  // A step larger than the range is cut down to it: a step-down of 5 with a depth of 2 becomes 2.
  // A step-down of 0 also gives 2, where passing 0 on would leave no usable step.
  const double step = std::fabs(cutParams->stepdownDistance) <= kNoStep
                          ? rangeDepth
                          : std::fmin(cutParams->stepdownDistance, rangeDepth);
  ZLEVEL_t* made = nullptr;
  // Both finish values are 0, so the whole depth is one rough range.
  ERR_PASS(TahCutLevels(TAH_LEVEL_LIFT, top, rangeDepth, step, 0.0, 0.0, nullptr, &made));
  TahLevelListConcat(made, levels);
  return 0;
}

// Chooses where the outline comes from. A stepped pocket changes with the height and is cut
// afresh, as is a prismatic pocket with a short island. In the remaining cases, including a node
// without a feature, the nest's own traces serve.
int32_t Path2AxisFeatureLevelBoundary(const TRACENEST_t* node, ZLEVEL_t* level) {
  if (node == nullptr || level == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  CMopMachFeature* entry = Path2AxisNodeFeature(node);
  if (entry != nullptr) {
    if (CMachSteppedPocketFeature* stepped = entry->GetSteppedPocketFeature()) {
      ERR_PASS(SteppedBoundaryAt(entry, stepped, level->z, false, level));
      return 0;
    }
    CMachPrismaticPocketFeature* pocket = entry->GetPrismaticPocketFeature();
    // With a short island the section depends on the level, so the feature is asked for it; an
    // empty section adds nothing.
    if (pocket != nullptr && pocket->HasShortIsland()) {
      TraceListPtr section;
      ERR_PASS(pocket->GetSectionAtZ(&entry->frame, level->z, OwnedOut(section), false));
      if (section != nullptr) BsListConcat(section.release(), &level->boundaries);
      return 0;
    }
  }
  ERR_PASS(NodeBoundaryCopies(node, level));
  return 0;
}

int32_t Path2AxisFeatureFaceLevelBoundary(const TRACENEST_t* node, ZLEVEL_t* level) {
  if (node == nullptr || level == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  CMopMachFeature* entry = Path2AxisNodeFeature(node);
  CMachSteppedPocketFeature* stepped = entry != nullptr ? entry->GetSteppedPocketFeature() : nullptr;
  if (stepped != nullptr) {
    ERR_PASS(SteppedBoundaryAt(entry, stepped, level->z, true, level));
    return 0;
  }
  ERR_PASS(NodeBoundaryCopies(node, level));
  return 0;
}

// A missing feature is no error: the node's own traces are copied then. The stepped pocket is cut
// afresh for type 35 alone, and other types take the copies as well.
int32_t Path2AxisFeatureProfileLevelTraces(const TRACENEST_t* node, int32_t type, ZLEVEL_t* level) {
  if (node == nullptr || level == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  CMopMachFeature* entry = Path2AxisNodeFeature(node);
  CMachSteppedPocketFeature* stepped = entry != nullptr ? entry->GetSteppedPocketFeature() : nullptr;
  if (type == 35 && stepped != nullptr) {
    ERR_PASS(SteppedBoundaryAt(entry, stepped, level->z, true, level));
    return 0;
  }
  TraceListPtr copies;
  if (node->trace != nullptr) {
    TRACE_t* copy = nullptr;
    ERR_PASS(TraceCopy(node->trace, &copy));
    ERR_PASS(ListOf(copy, &copies));
  }
  if (node->passes != nullptr) {
    TraceListPtr passes;
    ERR_PASS(TahCopyTraceList(node->passes, nullptr, OwnedOut(passes)));
    if (passes != nullptr) {
      // BsListConcat works on a plain head pointer, so the list is taken out of its owner and put
      // back straight after. Nothing between the two lines can return early, so it cannot be lost.
      // The head may be null when the node has no trace of its own.
      TRACELISTNODE_t* head = copies.release();
      BsListConcat(passes.release(), &head);
      copies.reset(head);
    }
  }
  if (copies != nullptr) BsListConcat(copies.release(), &level->boundaries);
  return 0;
}
