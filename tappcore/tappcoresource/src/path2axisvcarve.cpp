/*
 * Carves closed regions with a tapered mill whose cutting width grows with depth. Three public
 * drivers share one run: curves are split into copies, built into regions, trimmed by marked
 * curves, set to height, carved group by group, and the toolpath then gets its links, approach and
 * retract. For each group a Voronoi diagram gives the medial axis, and offsets of the same diagram
 * give the contour at each cutting level. The axis is cut where the offsets cross it, the level
 * contours become a tree, and what the tree does not carry is written as extra passes. The
 * crossings and free branches are shared run state but belong to one group at a time, so they are
 * renewed at the start of each group.
 */
#include "path2axisvcarve.h"

#include <cmath>
#include <limits>
#include <vector>

#include "alloc.h"
#include "array.h"
#include "box.h"
#include "cls.h"
#include "clsarc.h"
#include "clsclean.h"
#include "dtool.h"
#include "error.h"
#include "geom.h"
#include "mathutil.h"
#include "mesh.h"
#include "mtool.h"
#include "mtoolquery.h"
#include "nlibinterfaceregion.h"
#include "path2axis.h"
#include "path2axisskim.h"
#include "path3axis.h"
#include "pathentryexit.h"
#include "pathoutput.h"
#include "pathoutputleads.h"
#include "pathoutputlinks.h"
#include "proj.h"
#include "tah.h"
#include "tahnest.h"
#include "tavoid.h"
#include "tmregtrace.h"
#include "tool.h"
#include "tpos.h"
#include "trace.h"
#include "tracealong.h"
#include "tracebuild.h"
#include "traceclean.h"
#include "tracecross.h"
#include "tracecut.h"
#include "tracegraphjoin.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "tracepolyline.h"
#include "traceregions.h"
#include "tracesort.h"
#include "tracetransform.h"
#include "traceuncut.h"
#include "ttool.h"
#include "vroniexport.h"
#include "vroniinterface.h"

namespace {

// Returned when nothing is left to carve: no unmarked curve, no chain after cleaning, or no region
// after building and trimming.
constexpr int32_t kNoRegion = -79;
// A tolerance at or below this is replaced by the chord tolerance.
constexpr double kMinTolerance = 1e-6;
// Total depth within this of 0 selects the single level at top - Lc.
constexpr double kNoDepth = 1e-6;
// Corner radius above which the depth paths are dropped onto the flat top.
constexpr double kRoundCorner = 1e-6;
// Chain ends of the diagram's edges that meet within this are joined first.
constexpr double kJoinExact = 1e-6;
constexpr int32_t kPositionsReserved = 500;
constexpr int32_t kArrayReserved = 100;
constexpr int32_t kEntryExitCarve = 40;
constexpr int32_t kEntryExitMachine = 34;
constexpr int32_t kSortAlongDirection = 1;
constexpr int32_t kSortFromCorner = 2;
constexpr int32_t kTransferSkim = 1;
// Region flags of the machine driver's region build (small results dropped).
constexpr int32_t kMachineRegionFlags = 4;

using VroniContextPtr = Owned<VRONICONTEXT_t, VroniFreeContext>;
using NestPtr = Owned<TRACENEST_t, TraceNestListFree>;
using LevelPtr = Owned<ZLEVEL_t, TahLevelListFree>;
using PointProjectorPtr = Owned<POINTPROJECTOR_t, ProjPointProjectorFree>;

// Ties the four arrays to a scope so that any early return frees them. Copying is deleted because
// two holders would free the same arrays.
struct WorkArrays {
  ARRAY_t* positions = nullptr;
  ARRAY_t* leads = nullptr;
  ARRAY_t* clearance = nullptr;
  ARRAY_t* lifts = nullptr;
  WorkArrays() = default;
  ~WorkArrays() { PathOutputWorkArraysFree(&positions, &leads, &clearance, &lifts); }
  WorkArrays(const WorkArrays&) = delete;
  WorkArrays& operator=(const WorkArrays&) = delete;
};

// The lookup's status is dropped; value starts at 0, so that is the result if the lookup writes
// nothing.
double ChordTolerance() {
  double value = 0.0;
  (void)MathGetTolerance(TOL_CHORD, &value);
  return value;
}

// Gate of RunCarve before it reads tool->mill. It accepts a null tool and answers false, also for
// a mill that is not one of the four taper types.
bool IsTaperedMill(const TOOL_t* tool) {
  if (tool == nullptr || tool->kind != TOOLKIND_MILL || tool->mill == nullptr) return false;
  const int32_t type = tool->mill->type;
  return type == MILL_TAPER_POINT || type == MILL_TAPER_TIP || type == MILL_TAPER_BALL || type == MILL_TAPER_BULL;
}

// The radius a tool works with by its kind: the nose radius of an insert,
// the drill's radius, a mill's radius at the top of the taper, else 0.
double ToolRadiusByKind(const TOOL_t* tool) {
  // The kind decides which record is read, so the caller must know that this record is present.
  // For a mill with a taper angle above 0 the wide end of the cone counts, not the nominal radius.
  switch (tool->kind) {
    case TOOLKIND_TURN: return tool->turn->noseRadius;
    case TOOLKIND_DRILL: return tool->drill->radius;
    case TOOLKIND_MILL: return tool->mill->taperAngle > 0.0 ? tool->mill->fluteTopRadius : tool->mill->radius;
    default: return 0.0;
  }
}

double ToolCornerRadius(const TOOL_t* tool) {
  switch (tool->kind) {
    case TOOLKIND_DRILL: return tool->drill->cornerRadius;
    case TOOLKIND_MILL: return tool->mill->cornerRadius;
    default: return 0.0;
  }
}

// The offset distance of a level: the cone's radius at the level's height
// above the tip (the interface hands over level z - top).
int32_t ConeRadiusAtDepth(void* userData, double depth, double* distance) {
  // The depth comes in as 0 or negative and is negated into a height above the tip. A level at z 7
  // under a top of 10 gives depth -3 and height 3; on a sharp cone with a 45 degree half angle the
  // offset is then 3.
  ERR_PASS(MToolGetTaperRadiusAtHeight(static_cast<const MILLTOOL_t*>(userData), -depth, distance));
  return 0;
}

// Walks the ring of levels and drops the boundary nodes without their traces. The level records
// themselves remain for their holder to free; a null ring is left alone.
void FreeLevelsKeepingTraces(ZLEVEL_t* levels) {
  if (levels == nullptr) return;
  ZLEVEL_t* level = levels;
  do {
    BsListFreeAll(&level->boundaries);  // the tree owns the traces now
    level = level->next;
  } while (level != levels);
}

// The nest is temporary and its nodes point at the caller's traces, so the directions set here
// stay in the list after the nest is gone.
int32_t OrientAsNest(TRACELISTNODE_t* regions) {
  SharedNest nest;
  ERR_PASS(TraceNestFromTraceList(regions, &nest.nodes));
  ERR_PASS(TraceNestBuild(&nest.nodes));
  ERR_PASS(TraceNestOrient(nest.nodes));
  return 0;
}

// Gives 0 instead of a status when the list has no box.
double HighestZ(const TRACELISTNODE_t* list) {
  BOX_t box{};
  if (TraceListGetBox(list, &box) < 0) return 0.0;
  return box.maxZ;
}

// ---- The drivers' shared run ---------------------------------------------------------------

enum class Carver { kCarve, kMachining, kMachine };

// The settings of one run and the steps for one group. RunCarve fills the fields before the first
// call of Group; apart from freeBranches the pointers are borrowed and must outlive the run.
struct Carve {
  Carver kind = Carver::kCarve;
  CProgressMonitor* progress = nullptr;
  STOCK_t* stock = nullptr;
  const MILLTOOL_t* tool = nullptr;
  const CUTPARAMS_t* cut = nullptr;
  CLEARANCEPARAMS_t* clearance = nullptr;
  CLS_t* toolpath = nullptr;
  // The working tolerance: the inside tolerance of the cut parameters when above kMinTolerance,
  // else the chord tolerance.
  double t = 0.0;
  double bound = 0.0;
  // The mill's flute length; Levels takes its floor this far below the top.
  double cuttingLength = 0.0;
  double clearanceZ = 0.0;
  ENTRYEXIT_t block{};
  RING_t* positions = nullptr;  // owned by the run's holder
  POINTPROJECTOR_t* pointProjector = nullptr;
  ARRAY_t* crossings = nullptr;
  ARRAY_t* freeBranches = nullptr;  // owned

  Carve() = default;
  ~Carve() { TraceUncutFreeBranchesFree(&freeBranches); }
  Carve(const Carve&) = delete;
  Carve& operator=(const Carve&) = delete;

  // True for the machining and machine drivers. It selects the levels that respect the floor and
  // lets topZ override the measured top.
  bool InCarveModule() const { return kind != Carver::kCarve; }

  // Makes the ring of cutting levels, which the caller then owns. With no total depth there is a
  // single level at the floor: top 10 and flute length 8 give one level at z 2. Otherwise the
  // rough and finish depths are stepped down from the top.
  int32_t Levels(double top, ZLEVEL_t** levels) const {
    const double floor = top - cuttingLength;
    if (std::fabs(cut->totalDepth) <= kNoDepth) {
      ERR_PASS(TahCutLevels(TAH_LEVEL_LIFT, floor, 0.0, 0.0, 0.0, 0.0, nullptr, levels));
      return 0;
    }
    if (InCarveModule()) {
      ERR_PASS(TahCutLevelsAboveFloor(TAH_LEVEL_LIFT, top, cut->roughDepth, cut->stepdownDistance, cut->finishDepth,
                                      cut->finishStepdown, floor, nullptr, levels));
    } else {
      // The floor is not passed here, so for this driver the depth parameters alone set the
      // levels.
      ERR_PASS(TahCutLevels(TAH_LEVEL_LIFT, top, cut->roughDepth, cut->stepdownDistance, cut->finishDepth,
                            cut->finishStepdown, nullptr, levels));
    }
    return 0;
  }

  // Contours for the tool tip at height z. The deeper the level, the wider the cone is at the top,
  // so the contour moves further in from the region's edge; a null list means that nothing is left
  // at that depth. The const_cast is there for the untyped user data, which ConeRadiusAtDepth
  // reads as const again.
  int32_t OffsetsAt(VRONICONTEXT_t* context, double top, double z, TRACELISTNODE_t** offsets) const {
    ERR_PASS(VroniOffsetAtDepth(context, t, const_cast<MILLTOOL_t*>(tool), ConeRadiusAtDepth, top, z, cut->cutDirection,
                                0.0, offsets));
    return 0;
  }

  // Any other sort option still orders the passes, by nearest neighbour from corner 1. An empty
  // list is a success.
  int32_t OrderExtraPasses(TRACELISTNODE_t** passes) const {
    if (*passes == nullptr) return 0;
    const TRACESORT_t sort = CutParamsGetTraceSort(cut);
    if (sort.options == kSortFromCorner) {
      ERR_PASS(TraceListOrderNearest(sort.startCorner, passes));
    } else if (sort.options == kSortAlongDirection) {
      ERR_PASS(TraceSortListAlongDirection(&sort, passes));
    } else {
      ERR_PASS(TraceListOrderNearest(1, passes));
    }
    return 0;
  }

  // The passes of one group of regions (its traces placed and oriented).
  int32_t Group(TRACELISTNODE_t* group) {
    (void)ArrayClear(crossings);
    // The crossings just cleared and these branches belong to the group before, whose axis was
    // freed when its call returned, so neither may carry over.
    TraceUncutFreeBranchesFree(&freeBranches);
    ERR_PASS(ArrayCreate(sizeof(TRACELINK_t), kArrayReserved, kArrayReserved, &freeBranches));

    double top = HighestZ(group);
    if (InCarveModule() && cut->zPlacementMode == 2) top = cut->topZ;
    ZLEVEL_t* madeLevels = nullptr;
    ERR_PASS(Levels(top, &madeLevels));
    const LevelPtr levels(madeLevels);
    // The levels form a ring, so prev of the first is the last one. Its height is handed to the
    // tree and region steps as the bottom of the carving.
    const double bottom = madeLevels->prev->z;

    // The machine driver's groups were already oriented in MachineGroups, before they were copied
    // out of the nest.
    if (kind != Carver::kMachine) ERR_PASS(OrientAsNest(group));

    TraceListPtr axis;
    VroniContextPtr context;
    TraceListPtr allOffsets;
    // Declared outside the loop so that these traces live as long as the crossings made from them.
    TraceListPtr topOffsets;  // the machining driver's offset at the top: its crossings only
    bool first = true;
    ZLEVEL_t* level = madeLevels;
    do {
      // The carve driver builds a new diagram for each level; the other two take all offsets from
      // the first one.
      if (first || kind == Carver::kCarve) {
        TRACELISTNODE_t* madeAxis = nullptr;
        VRONICONTEXT_t* madeContext = nullptr;
        // Frees the old diagram before the next is built, so that two are not held at once.
        context.reset();
        ERR_PASS(Path2AxisVCarveMedialAxis(t, &bound, group, &madeAxis, &madeContext));
        context.reset(madeContext);
        // Later diagrams are the same: the crossings keep referring to the first axis.
        if (first) {
          axis.reset(madeAxis);
        } else {
          (void)TraceListFree(&madeAxis);
        }
        if (first && kind == Carver::kMachining) {
          TRACELISTNODE_t* made = nullptr;
          // With z equal to the top the depth is 0, so the offset distance is the cone's radius at
          // the tip.
          ERR_PASS(OffsetsAt(context.get(), top, top, &made));
          topOffsets.reset(made);
          ERR_PASS(TraceUncutIntersectLists(axis.get(), topOffsets.get(), crossings));
        }
      }
      first = false;
      TRACELISTNODE_t* offsets = nullptr;
      ERR_PASS(OffsetsAt(context.get(), top, level->z, &offsets));
      // A level without offsets keeps an empty boundary list and adds no crossings; the loop goes
      // on, as other levels may still have contours.
      if (offsets != nullptr) {
        TraceListForEach(offsets, [&](TRACELISTNODE_t* node) { TraceSetZ(level->z, node->trace); });
        // From here the level owns the offsets, so a failure in the calls below frees them
        // together with the levels.
        level->boundaries = offsets;
        TRACELISTNODE_t* copy = nullptr;
        ERR_PASS(TraceListCopy(offsets, &copy));
        TRACELISTNODE_t* all = allOffsets.release();
        BsListConcat(copy, &all);
        allOffsets.reset(all);
        ERR_PASS(TraceUncutIntersectLists(axis.get(), offsets, crossings));
      }
      level = level->next;
    } while (level != madeLevels);

    {
      // The call may change the head of the list even when it fails. The holder therefore gives
      // the list up, takes back whatever head comes out, and the status is checked last. The same
      // pattern is used below for the tree and the extra passes.
      TRACELISTNODE_t* branches = axis.release();
      const int32_t split = TraceUncutSplitBranches(crossings, &branches, freeBranches);
      axis.reset(branches);
      ERR_PASS(split);
    }
    TRACENEST_t* madeTree = nullptr;
    TRACENEST_t* madeOpen = nullptr;
    const int32_t linked = TahLinkLevelRegions(madeLevels, &madeTree, &madeOpen);
    // The tree's nodes take the level traces over.
    NestPtr tree(madeTree);
    const NestPtr open(madeOpen);
    // Must run before the status check: the levels are freed on return, and traces still listed in
    // them would be freed a second time with the tree.
    FreeLevelsKeepingTraces(madeLevels);
    ERR_PASS(linked);
    // Without a level (every offset vanished) the branches alone carve the group.
    if (tree != nullptr) ERR_PASS(TraceUncutOrientTree(tree.get()));

    // The sort settings apply to the tree when there is one level, that is, when the ring's next
    // is the level itself. With several levels the nodes keep the order of the linking.
    if (kind == Carver::kCarve && tree != nullptr && madeLevels->next == madeLevels) {
      const TRACESORT_t sort = CutParamsGetTraceSort(cut);
      TRACENEST_t* nodes = tree.release();
      int32_t sorted = 0;
      if (sort.options == kSortFromCorner) {
        sorted = TraceSortNodesFromCorner(sort.startCorner, 0, &nodes);
      } else if (sort.options == kSortAlongDirection) {
        sorted = TraceSortNodesAlongDirection(&sort, &nodes);
      }
      tree.reset(nodes);
      ERR_PASS(sorted);
    }

    if (tree != nullptr) {
      ERR_PASS(TraceUncutLinkTreeDepths(progress, tool, group, tree.get()));
      TRACENEST_t* nodes = tree.release();
      // The projector and the ring of positions are both null for the machine driver and for a
      // tool whose corner radius is at most kRoundCorner.
      const int32_t applied = TraceUncutTreeApply(progress, bottom, tool, group, pointProjector, positions, &nodes);
      tree.reset(nodes);
      ERR_PASS(applied);
    }
    TraceListPtr extra;
    {
      // Lists the tree's traces without owning them: the tree still needs them for the output
      // below, so only the list nodes go at the end of this block.
      SharedList levelTraces;
      ERR_PASS(TraceNestListTraces(tree.get(), &levelTraces.nodes));
      TRACELISTNODE_t* passes = nullptr;
      const int32_t collected =
          TraceUncutCollectPasses(progress, tool, group, pointProjector, positions, levelTraces.nodes, &passes);
      extra.reset(passes);
      ERR_PASS(collected);
    }
    {
      TRACELISTNODE_t* passes = extra.release();
      // Takes the passes collected above together with the free branches from the split, and may
      // replace the list, so it has to follow both steps.
      const int32_t kept = TraceUncutLevelRegions(progress, cut->cutDirection, bottom, tool, group, pointProjector,
                                                  positions, freeBranches, &passes);
      extra.reset(passes);
      ERR_PASS(kept);
    }
    if (tree != nullptr) {
      TRACENEST_t* nodes = tree.release();
      // The tree's contours are written before the extra passes, which puts them first in the
      // toolpath.
      const int32_t written = PathOutputTraceTree(nullptr, clearanceZ, nullptr, &nodes, toolpath);
      tree.reset(nodes);
      ERR_PASS(written);
    }
    {
      TRACELISTNODE_t* passes = extra.release();
      const int32_t ordered = OrderExtraPasses(&passes);
      extra.reset(passes);
      ERR_PASS(ordered);
    }
    // Each extra pass is written with the run's clearance height, in the order just set.
    ERR_PASS(TraceListForEach(extra.get(), [&](TRACELISTNODE_t* node) -> int32_t {
      ERR_PASS(PathOutputTraceLinked(clearanceZ, node->trace, toolpath));
      return 0;
    }));
    return 0;
  }
};

// The regions of the two carving drivers: a copy without degenerate traces,
// chained, made into closed regions.
int32_t CarveRegions(double t, TRACELISTNODE_t** curves, TRACELISTNODE_t** regions) {
  ERR_PASS(TraceListRemoveDegenerate(curves));
  ERR_PASS(TraceGraphJoinChains(kJoinExact, curves));
  // Input made of nothing but degenerate traces ends here.
  if (*curves == nullptr) ERR_RETURN(kNoRegion);
  ERR_PASS(TmRegTraceBuildRegions(0, t, *curves, regions));
  return 0;
}

// Mode 1 moves each trace relative to the height of its own start point: a start at z 5 and a
// total depth of -2 give z 3. Mode 2 puts all traces at the absolute topZ, and any other mode
// leaves the heights as they are.
void PlaceRegions(const CUTPARAMS_t* cut, TRACELISTNODE_t* regions) {
  TraceListForEach(regions, [&](TRACELISTNODE_t* node) {
    if (cut->zPlacementMode == 1) {
      TraceSetZ(TraceGetStartZ(node->trace) + cut->totalDepth, node->trace);
    } else if (cut->zPlacementMode == 2) {
      TraceSetZ(cut->topZ, node->trace);
    }
  });
}

// The machine driver's groups: each outer region with its islands, copied,
// in the order of the sort settings.
int32_t MachineGroups(const CUTPARAMS_t* cut, TRACELISTNODE_t* regions, std::vector<TraceListPtr>* groups) {
  // The level is just a carrier for building the nest, so its height of 0 does not place anything.
  ZLEVEL_t* madeLevel = nullptr;
  ERR_PASS(TahLevelCreate(0.0, &madeLevel));
  const LevelPtr level(madeLevel);
  // The level shares the regions for the nest only.
  SharedList shared;
  ERR_PASS(TraceListForEach(regions, [&](TRACELISTNODE_t* node) -> int32_t {
    TRACELISTNODE_t* item = nullptr;
    ERR_PASS(TraceListNodeCreate(node->trace, &item));
    // Each new node points at a trace that the regions still own. Until the hand-over below,
    // SharedList frees the nodes but not the traces if a step fails.
    BsListAppend(item, &shared.nodes);
    return 0;
  }));
  madeLevel->boundaries = shared.nodes;
  // The level has the nodes now; clearing the pointer keeps them from being freed twice.
  shared.nodes = nullptr;
  // The steps run in a lambda so that a failure in any of them still reaches the release of the
  // boundary nodes below. Without that release, freeing the level would take the regions' traces
  // along.
  const int32_t status = [&]() -> int32_t {
    ERR_PASS(TahLevelNestFromBoundaries(madeLevel));
    ERR_PASS(TraceNestBuild(&madeLevel->nest));
    ERR_PASS(TraceNestToRegionsDepthFirst(&madeLevel->nest));
    ERR_PASS(TraceNestOrient(madeLevel->nest));
    const TRACESORT_t sort = CutParamsGetTraceSort(cut);
    if (sort.options == kSortFromCorner) {
      ERR_PASS(TraceSortNodesFromCorner(sort.startCorner, 0, &madeLevel->nest));
    } else if (sort.options == kSortAlongDirection) {
      ERR_PASS(TraceSortNodesAlongDirection(&sort, &madeLevel->nest));
    }
    // An empty nest leaves groups empty, and the run then writes no passes.
    if (madeLevel->nest == nullptr) return 0;
    TRACENEST_t* node = madeLevel->nest;
    do {
      TRACELISTNODE_t* copies = nullptr;
      const int32_t copied = TahNestNodeToTraceList(-std::numeric_limits<double>::max(), node, &copies);
      // Stored before the status is checked, so that a partly made copy is freed with the groups.
      groups->emplace_back(copies);
      ERR_PASS(copied);
      node = BsListNext(node);
    } while (node != madeLevel->nest);
    return 0;
  }();
  // Only the nodes go with the level: the traces stay the regions'.
  BsListFreeAll(&madeLevel->boundaries);
  ERR_PASS(status);
  return 0;
}

// Checks the input, prepares regions, heights and contexts, carves the groups and finishes the
// toolpath, returning at the first failing step. The local holders are released in reverse order
// of declaration, and several of them refer to earlier ones, so their order must be kept.
int32_t RunCarve(Carver kind, CProgressMonitor* progress, STOCK_t* stock, GEOM_t* part, CVGEOM_t* curves, TOOL_t* tool,
                 CUTPARAMS_t* cut, ENGRETPARAMS_t* engageRetract, CLEARANCEPARAMS_t* clearance,
                 TRACELISTNODE_t* regions, CLS_t* toolpath) {
  if (tool == nullptr || cut == nullptr || engageRetract == nullptr || clearance == nullptr || toolpath == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  if (regions == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The tool record is read as a mill's: any other kind or shape is refused.
  if (!IsTaperedMill(tool)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const MILLTOOL_t* mill = tool->mill;

  Carve run;
  run.kind = kind;
  run.progress = progress;
  run.stock = stock;
  run.tool = mill;
  run.cut = cut;
  run.clearance = clearance;
  run.toolpath = toolpath;
  run.t = cut->insideTolerance > kMinTolerance ? cut->insideTolerance : ChordTolerance();
  const double radius = ToolRadiusByKind(tool);
  // The limit handed to the diagram: a tolerance of 0.01 and a flute top radius of 6 give 6.05.
  run.bound = 5.0 * run.t + radius;
  run.cuttingLength = mill->fluteLength;
  ERR_PASS(PathEntryExitFromParams(kind == Carver::kMachine ? kEntryExitMachine : kEntryExitCarve, engageRetract,
                                   &run.block));

  TRACELISTNODE_t* madeCurves = nullptr;
  TRACELISTNODE_t* madeAvoid = nullptr;
  TRACELISTNODE_t* madeStarts = nullptr;
  // The run works on copies sorted by their marks, so building, trimming and placing below do not
  // touch the caller's curves.
  ERR_PASS(Path2AxisSplitMarkedCopies(regions, &madeCurves, &madeAvoid, &madeStarts));
  TraceListPtr work(madeCurves);
  const TraceListPtr avoid(madeAvoid);
  const TraceListPtr starts(madeStarts);
  if (work == nullptr) ERR_RETURN(kNoRegion);

  if (kind != Carver::kMachine) {
    ERR_PASS(Path3AxisClearanceHeight(&toolpath->msys, stock, part, radius, curves, clearance, &run.clearanceZ));
  }
  TraceListPtr placed;
  {
    TRACELISTNODE_t* curvesLeft = work.release();
    TRACELISTNODE_t* built = nullptr;
    // The machine driver builds straight from the curves with half the tolerance. The carving
    // drivers clean and chain the curves first and use the full tolerance.
    const int32_t status = kind == Carver::kMachine
                               ? TmRegTraceBuildRegions(kMachineRegionFlags, run.t / 2.0, curvesLeft, &built)
                               : CarveRegions(run.t, &curvesLeft, &built);
    work.reset(curvesLeft);
    placed.reset(built);
    ERR_PASS(status);
  }
  if (avoid != nullptr) {
    TRACELISTNODE_t* trimmed = placed.release();
    // Only what lies inside the marked curves is carved.
    const int32_t status = TaAvoidTrimTracesMode(TAAVOID_KEEP_INSIDE, TAAVOID_MODE_REGIONS, run.t / 2.0, avoid.get(),
                                                 &trimmed, 0, 0.0);
    placed.reset(trimmed);
    // An open marked curve leaves the regions untrimmed: carving them all would run outside the marked area.
    ERR_PASS(status);
  }
  // Reached when the trim leaves nothing, for example when no region lies inside the marked
  // curves.
  if (placed == nullptr) ERR_RETURN(kNoRegion);
  PlaceRegions(cut, placed.get());
  if (kind == Carver::kMachine) {
    ERR_PASS(Path3AxisClearanceHeight(&toolpath->msys, stock, part, radius, curves, clearance, &run.clearanceZ));
    BOX_t box{};
    ERR_PASS(TraceListGetBox(placed.get(), &box));
    double step = 0.0;
    ERR_PASS(Path3AxisStepover(cut, mill, &box, 0, &step));
  }
  // Measured after PlaceRegions, since the clearance height has to be raised for the regions where
  // they are carved, not where they were drawn.
  const double highest = HighestZ(placed.get());
  Path3AxisRaiseToClearance(clearance, highest, &run.clearanceZ);

  GEOM_t* madeFlat = nullptr;
  MACHCTX_t* madeContext = nullptr;
  // The flat lies at the highest point of the placed regions and has no allowance. For cut
  // direction 1 it is built with the frame around the regions. madeFlat goes in as null, so a new
  // geometry comes back and belongs to this run.
  ERR_PASS(Path2AxisVCarveFlatContext(progress, cut->cutDirection == 1 ? 1 : 0, run.t, run.t, 0.0, highest, tool,
                                      placed.get(), &madeFlat, &madeContext));
  // The context refers to the geometry: it goes first.
  const GeomPtr flat(madeFlat);
  const MachCtxPtr context(madeContext);

  // Declared before the projector, which writes into this ring and reads the context: the
  // projector is then destroyed first.
  RingPtr positions;
  PointProjectorPtr pointProjector;
  if (kind != Carver::kMachine && ToolCornerRadius(tool) > kRoundCorner) {
    RING_t* ring = nullptr;
    ERR_PASS(RingCreateReserved(sizeof(TOOLPOS_t), kPositionsReserved, &ring));
    positions.reset(ring);
    POINTPROJECTOR_t* made = nullptr;
    ERR_PASS(ProjPointProjectorCreate(context.get(), nullptr, nullptr, ring, Path2AxisRingAppendSink, &made));
    pointProjector.reset(made);
  }
  run.positions = positions.get();
  run.pointProjector = pointProjector.get();

  WorkArrays work2;
  ERR_PASS(PathOutputWorkArraysCreate(&work2.positions, &work2.leads, &work2.clearance, &work2.lifts));
  ARRAY_t* madeCrossings = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), kArrayReserved, kArrayReserved, &madeCrossings));
  const ArrayPtr crossings(madeCrossings);
  run.crossings = madeCrossings;

  if (kind == Carver::kMachine) {
    std::vector<TraceListPtr> groups;
    ERR_PASS(MachineGroups(cut, placed.get(), &groups));
    // The groups are carved into the same toolpath one after another, so their order in the vector
    // is the machining order.
    for (TraceListPtr& group : groups) ERR_PASS(run.Group(group.get()));
  } else {
    ERR_PASS(run.Group(placed.get()));
  }

  // The output tail; the engage and retract types stay as they are.
  ProjectorPtr linkProjector;
  ArrayPtr linkPositions;
  // A projector for the links is made for the skim transfer mode alone; in other modes the links
  // get a null projector.
  if (clearance->transferMode == kTransferSkim && context != nullptr && flat != nullptr) {
    ARRAY_t* array = nullptr;
    PROJECTOR_t* made = nullptr;
    // These failures are not returned. The projector stays null and the links are made without it.
    if (ArrayCreate(sizeof(TOOLPOS_t), kPositionsReserved, kPositionsReserved, &array) >= 0) {
      linkPositions.reset(array);
      if (ProjectorCreate(context.get(), nullptr, nullptr, array, ProjAppendToolPos, nullptr, &made) >= 0) {
        linkProjector.reset(made);
      }
    }
  }
  // A toolpath without records gets no links, approach or retract, as there is no motion to attach
  // them to.
  if (toolpath->records != nullptr) {
    ERR_PASS(PathOutputInsertLinks(run.t, stock, linkProjector.get(), engageRetract, clearance, run.clearanceZ, 1,
                                   toolpath));
    ERR_PASS(PathOutputInsertApproach(run.t, nullptr, nullptr, engageRetract, run.clearanceZ, toolpath));
    ERR_PASS(PathOutputAppendRetract(run.t, nullptr, nullptr, engageRetract, run.clearanceZ, toolpath));
  }
  ERR_PASS(ClsLinearizeSmallArcs(1, run.t, 2.0 * run.t, toolpath));
  // Comes after the arc step, so that records changed by that step are checked for NaN as well.
  ERR_PASS(ClsDropNanRecords(toolpath));
  ERR_PASS(ClsCompactMarkers(toolpath));
  return 0;
}

// Brackets the run with the begin and end calls, and the end call is made after a failure too. A
// positive status is turned into 0, so callers see either 0 or a negative code before the end call
// has its say.
int32_t Drive(Carver kind, int32_t driver, CProgressMonitor* progress, STOCK_t* stock, GEOM_t* part, CVGEOM_t* curves,
              TOOL_t* tool, CUTPARAMS_t* cut, ENGRETPARAMS_t* engageRetract, CLEARANCEPARAMS_t* clearance,
              TRACELISTNODE_t* regions, CLS_t* toolpath) {
  PATH2AXISRUN_t frame{};
  // The frame of the machine driver gets no progress monitor, though RunCarve still receives it.
  Path2AxisRunBegin(driver, kind == Carver::kMachine ? nullptr : progress, engageRetract, nullptr, toolpath, &frame);
  const int32_t status =
      RunCarve(kind, progress, stock, part, curves, tool, cut, engageRetract, clearance, regions, toolpath);
  return Path2AxisRunEnd(status < 0 ? status : 0, &frame);
}

}  // namespace

// Treats all regions as one group, takes its levels from the depth parameters without the flute
// length limit, and builds the diagram again for each level.
int32_t Path2AxisVCarve(CProgressMonitor* progress, STOCK_t* stock, GEOM_t* part, CVGEOM_t* curves, TOOL_t* tool,
                        CUTPARAMS_t* cutParams, ENGRETPARAMS_t* engageRetract, CLEARANCEPARAMS_t* clearance,
                        TRACELISTNODE_t* regions, CLS_t* toolpath) {
  return Drive(Carver::kCarve, P2A_VCARVE, progress, stock, part, curves, tool, cutParams, engageRetract, clearance,
               regions, toolpath);
}

// Also treats all regions as one group, but keeps the levels above the flute length floor, uses
// one diagram, and cuts the axis at the offset of the top height as well.
int32_t Path2AxisVCarveMachining(CProgressMonitor* progress, STOCK_t* stock, GEOM_t* part, CVGEOM_t* curves,
                                 TOOL_t* tool, CUTPARAMS_t* cutParams, ENGRETPARAMS_t* engageRetract,
                                 CLEARANCEPARAMS_t* clearance, TRACELISTNODE_t* regions, CLS_t* toolpath) {
  return Drive(Carver::kMachining, P2A_VCARVE_MACHINING, progress, stock, part, curves, tool, cutParams, engageRetract,
               clearance, regions, toolpath);
}

// Carves each outer region with its islands as a group of its own, in sorted order, and does not
// use the point projector.
int32_t Path2AxisVCarveMachine(CProgressMonitor* progress, STOCK_t* stock, GEOM_t* part, CVGEOM_t* curves, TOOL_t* tool,
                               CUTPARAMS_t* cutParams, ENGRETPARAMS_t* engageRetract, CLEARANCEPARAMS_t* clearance,
                               TRACELISTNODE_t* regions, CLS_t* toolpath) {
  return Drive(Carver::kMachine, P2A_VCARVE_MACHINE, progress, stock, part, curves, tool, cutParams, engageRetract,
               clearance, regions, toolpath);
}

// Meshes the regions as a flat at height z and makes a machining context over it. A geometry
// passed in through geom is added to and stays the caller's; with a null one a new geometry is
// created. Both outputs are written after the last step that can fail, so on failure a new
// geometry is freed and the caller's pointers stay as they were.
int32_t Path2AxisVCarveFlatContext(CProgressMonitor* progress, int32_t frameFlag, double insideTolerance,
                                   double outsideTolerance, double allowance, double z, const TOOL_t* tool,
                                   TRACELISTNODE_t* regions, GEOM_t** geom, MACHCTX_t** context) {
  if (regions == nullptr || tool == nullptr || geom == nullptr || context == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (tool->kind != TOOLKIND_MILL || tool->mill == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double chord = ChordTolerance();
  ZLEVEL_t* madeLevel = nullptr;
  ERR_PASS(TahLevelCreate(z, &madeLevel));
  const LevelPtr level(madeLevel);
  TRACELISTNODE_t* madePolylines = nullptr;
  ERR_PASS(TraceListToPolylines(chord, regions, &madePolylines));
  TraceListPtr polylines(madePolylines);
  BOX_t box{};
  ERR_PASS(TraceListGetBox(polylines.get(), &box));
  if (frameFlag == 1) {
    // The frame stands one tool diameter outside the box: x from 0 to 10 and a radius of 3 give a
    // frame from -6 to 16. It becomes the outermost boundary, so every region nests one level
    // deeper than without it.
    const double w = 2.0 * ToolRadiusByKind(tool);
    BOX_t frame = box;
    frame.minX -= w;
    frame.minY -= w;
    frame.maxX += w;
    frame.maxY += w;
    frame.minZ = z;
    frame.maxZ = z;
    TRACELISTNODE_t* rectangle = nullptr;
    ERR_PASS(TraceListNodeCreateBoxOutline(&frame, &rectangle));
    TRACELISTNODE_t* all = polylines.release();
    BsListAppend(rectangle, &all);
    polylines.reset(all);
  }
  TRACELISTNODE_t* madeFlat = nullptr;
  // The height is set on copies, so the regions passed in keep their own z.
  ERR_PASS(TraceListCopy(polylines.get(), &madeFlat));
  const TraceListPtr flatCopies(madeFlat);
  TraceListForEach(madeFlat, [&](TRACELISTNODE_t* node) { TraceSetZ(z, node->trace); });
  // Written straight into the level, whose holder frees the polylines if a later step fails.
  ERR_PASS(TraceListToPolylines(insideTolerance, madeFlat, &madeLevel->boundaries));
  ERR_PASS(TahLevelNestFromBoundaries(madeLevel));
  ERR_PASS(TraceNestBuild(&madeLevel->nest));
  ERR_PASS(TraceNestToRegionsDepthFirst(&madeLevel->nest));

  GeomPtr made;
  GEOM_t* target = *geom;
  if (target == nullptr) {
    ERR_PASS(GeomCreate(0, 0, &target));
    made.reset(target);
  }
  ERR_PASS(Path2AxisMeshRegionsApart(chord, nullptr, &madeLevel->nest, &target));
  MACHCTX_t* madeContext = nullptr;
  ERR_PASS(
      ProjMachCtxUpdate(progress, 0, insideTolerance, outsideTolerance, allowance, tool->mill, target, &madeContext));
  *context = madeContext;
  *geom = target;
  (void)made.release();
  return 0;
}

// Builds the diagram of the regions and cleans its edges into axis chains. With a tolerance of
// 0.01 the edges are made to 0.002, joined at 1e-6 and then at 0.01, cleared of small pieces, and
// simplified to 0.0025. The context is returned too, because the level offsets are taken from the
// same diagram. Both outputs are set on success alone and then belong to the caller.
int32_t Path2AxisVCarveMedialAxis(double tolerance, const double* bound, TRACELISTNODE_t* regions,
                                  TRACELISTNODE_t** axis, VRONICONTEXT_t** context) {
  if (axis == nullptr || context == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  VroniContextPtr made(VroniCreateContext());
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  ERR_PASS(VroniAddTraceList(made.get(), tolerance, regions));
  TRACELISTNODE_t* edges = nullptr;
  ERR_PASS(VroniComputeDiagramTraces(made.get(), 0.2 * tolerance, bound, &edges));
  TraceListPtr chains(edges);
  // The steps change edges while chains still holds the old head. The lambda brings every outcome
  // to the one place where the holder drops that head and takes the current one, before the status
  // is checked.
  const int32_t status = [&]() -> int32_t {
    // Ends that coincide are joined first, so that the wider tolerance of the next call works on
    // what is left open.
    ERR_PASS(TraceGraphJoinChains(kJoinExact, &edges));
    ERR_PASS(TraceGraphJoinChains(tolerance, &edges));
    (void)TraceListRemoveSmall(tolerance, tolerance * tolerance, &edges);
    ERR_PASS(TraceListSimplify(tolerance / 4.0, nullptr, nullptr, &edges));
    return 0;
  }();
  (void)chains.release();
  chains.reset(edges);
  ERR_PASS(status);
  *axis = chains.release();
  *context = made.release();
  return 0;
}

// Cuts the list at the boundaries and keeps the pieces on one side of them. After the cut a piece
// does not cross a boundary, so its middle point decides for the whole piece. Null arguments or an
// empty list change nothing, and the list may come back null when all pieces are dropped.
int32_t Path2AxisVCarveKeepByNest(int32_t keepOutside, TRACELISTNODE_t* boundaries, TRACELISTNODE_t** list) {
  if (boundaries == nullptr || list == nullptr || *list == nullptr) return 0;
  ERR_PASS(TraceListSplitByList(boundaries, list));
  SharedNest nest;
  ERR_PASS(TraceNestFromTraceList(boundaries, &nest.nodes));
  ERR_PASS(TraceNestBuild(&nest.nodes));
  TRACELISTNODE_t* kept = nullptr;
  int32_t status = 0;
  while (*list != nullptr) {
    TRACELISTNODE_t* piece = nullptr;
    BsListPopFirst(list, &piece);
    // The popped node is made a ring of one, the form that the append and the free below expect.
    piece->next = piece;
    piece->prev = piece;
    bool keep = false;
    if (status >= 0) {
      POINT3_t middle{};
      int32_t where = 0;
      status = TracePointAtFraction(0.5, piece->trace, &middle, nullptr);
      if (status >= 0) status = TraceNestLocatePoint(&middle, nest.nodes, &where);
      // A location of 0 means outside all boundaries. With keepOutside set a piece at 0 stays and
      // one at 2 goes; without it the choice is reversed.
      keep = status >= 0 && (keepOutside != 0 ? where == 0 : where != 0);
    }
    // After the first failure the remaining pieces are kept without being tested, so the caller
    // gets a list that can still be freed, along with the error.
    if (keep || status < 0) {
      BsListAppend(piece, &kept);
    } else {
      (void)TraceListFree(&piece);
    }
  }
  *list = kept;
  ERR_PASS(status);
  return 0;
}
