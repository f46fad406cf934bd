/*
 * Builds pencil, 3D-offset pocket and 3D-offset profile toolpaths, and extracts the closed
 * silhouette loops of a part. The three drivers share one frame: Path3AxisOpen fills a run record,
 * a steps function works from that record, and Path3AxisClose gets its code and gives the final
 * result. Pocket and profile are bounded by the region curves or else by the part's silhouette,
 * while pencil scans the whole part when it has no curves. Both also put a temporary floor mesh
 * into the shared machining context, so it must go in before the offsets are made and come out
 * before the caller goes on. Links and leads are added only after the passes are in the toolpath.
 */
#include "path3axisoffsets.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "alloc.h"
#include "array.h"
#include "box.h"
#include "cls.h"
#include "clsclean.h"
#include "error.h"
#include "geom.h"
#include "geomtransform.h"
#include "mesh.h"
#include "path3axis.h"
#include "path3axisfinish.h"
#include "pathoutput.h"
#include "pathoutputlinks.h"
#include "proj.h"
#include "sbuff.h"
#include "silhouette.h"
#include "ta3d.h"
#include "tafscan.h"
#include "taftrace.h"
#include "tah.h"
#include "tahnest.h"
#include "tavoid.h"
#include "tmregtrace.h"
#include "tpos.h"
#include "traceclean.h"
#include "tracejoin.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "tracepocketing.h"
#include "tracepolyline.h"
#include "tracetransform.h"

namespace {

using LevelPtr = Owned<ZLEVEL_t, TahLevelListFree>;

// Nothing left to machine after the region curves and avoid regions.
constexpr int32_t kNothingToMachine = -79;
// An allowance above this grows the avoid regions.
constexpr double kAllowanceUsed = 1e-6;
// Region traces of the pocket (13) and profile (1) drivers, built and made
// polylines at this fraction of the mean tolerance.
constexpr int32_t kPocketRegionFlags = 13;
constexpr int32_t kProfileRegionFlags = 1;
constexpr double kRegionToleranceFraction = 0.25;
// The pencil scan keeps traces longer than this many mean tolerances at least.
constexpr double kPencilMinLengthTolerances = 5.0;
// Pencil boundary scan: coarse steps, traces joined by their side shapes.
constexpr int32_t kScanCoarse = 1;
constexpr int32_t kJoinModeSides = 1;
// Single pencil passes are simplified at this fraction of the mean tolerance,
// offset loops at kPencilLoopSimplify of it.
constexpr double kPencilSimplify = 0.1;
constexpr double kPencilLoopSimplify = 0.05;
// Pocket-like linking of the loops: linked within this many steps.
constexpr double kLinkSteps = 3.5;
// Projector work array of the link checks.
constexpr int32_t kPositionCapacity = 100;
constexpr int32_t kPositionGrowth = 100;
// Silhouette cell: parts of about 75 to 225 cells a side.
constexpr double kSilhouetteCellDivisor = 300.0;
constexpr double kSilhouetteRadiusFraction = 7.0;
constexpr double kSilhouetteFineFactor = 3.0;
// The outline of Path3AxisSilhouetteRegions: loops of an area up to this are dropped.
constexpr double kMinOutlineArea = 1e-6;

// The pointers start null because the destructor also runs when Create fails and hands back its
// code.
struct WorkArrays {
  ARRAY_t* toolPositions = nullptr;
  ARRAY_t* leadPoints = nullptr;
  ARRAY_t* clearancePoints = nullptr;
  ARRAY_t* liftPoints = nullptr;
  ~WorkArrays() { PathOutputWorkArraysFree(&toolPositions, &leadPoints, &clearancePoints, &liftPoints); }
  int32_t Create() {
    ERR_PASS(PathOutputWorkArraysCreate(&toolPositions, &leadPoints, &clearancePoints, &liftPoints));
    return 0;
  }
};

// Takes the avoid curves off the caller's region list for the call and
// puts them back in their places on every way out.
class AvoidAside {
 public:
  // The order is recorded before the split, because the split relinks the nodes into two lists and
  // the original sequence can't be read from them afterwards.
  explicit AvoidAside(TRACELISTNODE_t** list) : list_(list) {
    (void)TraceListForEach(*list, [&](TRACELISTNODE_t* node) { order_.push_back(node); });
    TaAvoidSplitMarked(list, &avoid_);
  }
  // Rebuilds the list from the recorded order, taking each node from the list its avoid flag
  // names. A, V, B with V an avoid curve is split into A, B and V, and comes back as A, V, B. This
  // holds only while no node is freed and no avoid flag changes during the object's life.
  ~AvoidAside() {
    TRACELISTNODE_t* rest = *list_;
    TRACELISTNODE_t* whole = nullptr;
    for (TRACELISTNODE_t* node : order_) {
      BsListRemove(node, (node->nodeFlags & TRACENODE_AVOID) != 0 ? &avoid_ : &rest);
      BsListAppend(node, &whole);
    }
    *list_ = whole;
  }
  // A copy would relink the same nodes a second time on its way out, so copying is ruled out.
  AvoidAside(const AvoidAside&) = delete;
  AvoidAside& operator=(const AvoidAside&) = delete;
  TRACELISTNODE_t* Avoid() const { return avoid_; }

 private:
  // Address of the caller's list head, not a copy of it: the destructor writes the rebuilt list
  // through it, so the head variable must outlive this object.
  TRACELISTNODE_t** list_;
  TRACELISTNODE_t* avoid_ = nullptr;
  std::vector<TRACELISTNODE_t*> order_;
};

// The machining-region traces of the 3D-offset drivers: built with the
// flags at a quarter of the mean tolerance, made polylines, trimmed by the
// avoid curves in the mode at the mean tolerance. *regions is null without
// region curves.
int32_t OffsetRegionTraces(int32_t flags, int32_t trimMode, double meanTolerance, double allowance,
                           TRACELISTNODE_t** regionCurves, TraceListPtr* regions) {
  // An early return therefore leaves the result null, which here means no region limit and is not
  // an error.
  regions->reset();
  if (*regionCurves == nullptr) return 0;
  AvoidAside aside(regionCurves);
  // The list held avoid curves only. The return still runs the destructor of aside, so the caller
  // gets them back here too.
  if (*regionCurves == nullptr) ERR_RETURN(kNothingToMachine);
  // The traces are built finer than they are trimmed: a mean tolerance of 0.02 builds at 0.005,
  // while the avoid trim below works at the full 0.02.
  const double buildTolerance = kRegionToleranceFraction * meanTolerance;
  TraceListPtr built;
  ERR_PASS(TmRegTraceBuildRegions(flags, buildTolerance, *regionCurves, OwnedOut(built)));
  if (built != nullptr) {
    TraceListPtr lines;
    ERR_PASS(TraceListToPolylines(buildTolerance, built.get(), OwnedOut(lines)));
    built = std::move(lines);
  }
  if (aside.Avoid() != nullptr) {
    const int32_t grow = allowance > kAllowanceUsed ? 1 : 0;
    // The trim edits the built list in place and can leave it empty, which is why the null test
    // comes after it and covers both an empty build and a full trim.
    ERR_PASS(TaAvoidTrimTraces(trimMode, meanTolerance, aside.Avoid(), OwnedOut(built), grow, allowance));
  }
  if (built == nullptr) ERR_RETURN(kNothingToMachine);
  *regions = std::move(built);
  return 0;
}

// The region traces, or the part's silhouette without region curves.
int32_t RegionsOrSilhouette(int32_t flags, int32_t trimMode, const PATH3AXISRUN_t& run, MACHCTX_t* context,
                            TRACELISTNODE_t** regionCurves, TraceListPtr* regions) {
  if (*regionCurves != nullptr) {
    ERR_PASS(OffsetRegionTraces(flags, trimMode, run.meanTolerance, run.allowance, regionCurves, regions));
    return 0;
  }
  // Without curves the part bounds the work. The cell follows from the part's size and the tool
  // radius, and a part that gives no outline ends the operation with the same code as an empty
  // region.
  const double cell = Path3AxisSilhouetteCell(&context->part->box, run.toolRadius);
  ERR_PASS(SilhouetteOfPart(run.meanTolerance, context->part, cell, OwnedOut(*regions)));
  if (*regions == nullptr) ERR_RETURN(kNothingToMachine);
  return 0;
}

// The floor mesh under the box for the call, taken out on every exit.
int32_t AddFloor(const BOX_t& box, double margin, MACHCTX_t* context, CPath3AxisRestore* restore) {
  // A null return is the only failure sign of this call, and it is reported as lack of memory.
  MESH_t* floor = ProjMachCtxAddFloorMesh(&box, margin, margin, context);
  if (floor == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  // Taking the mesh out frees its triangles: the context's search structures
  // are rebuilt, or the caller's next operation would search freed ones.
  ERR_PASS(restore->Add([floor, context]() mutable {
    // The removal takes the address of the captured pointer, hence the mutable lambda. The mesh
    // has to be out before the refresh, or the structures would be rebuilt with the floor still in
    // them.
    ProjMachCtxRemoveMesh(&floor, context);
    (void)ProjMachCtxRefresh(context);  // a failure leaves the stamps old: the next update rebuilds
  }));
  return 0;
}

int32_t Stepover(const CUTPARAMS_t* cutParams, MACHCTX_t* context, double* stepover) {
  ERR_PASS(Path3AxisStepover(cutParams, context->tool, &context->part->box, 0, stepover));
  return 0;
}

// Puts every vertex of the trace on the dropped tool at its XY. Passes made
// on the scan buffer lie on the recorded tool tips; where the tip surface
// stands vertical (the tool against a wall) an XY error within the
// tolerance is a large error in height, which would put the tool into the
// wall or leave it in the air.
int32_t SettleOnPart(MACHCTX_t* context, TRACE_t* trace) {
  const POINT3_t along{1, 0, 0};
  int32_t status = 0;
  TraceForEachVertex(trace, [&](TRACEVERTEX_t& vertex) {
    // The callback returns nothing and can't stop the walk, so after the first failure the
    // remaining vertices are passed over unchanged and the code is reported after the loop.
    if (status != 0) return;
    const POINT3_t point{vertex.x, vertex.y, vertex.z};
    TOOLPOS_t position{};
    status = ProjToolAtPointAlong(context, &point, &along, &position);
    // Only the height changes, XY stays. A vertex where no tool position is found keeps the Z it
    // had.
    if (status == 0 && (position.flags & TPOS_FOUND) != 0) vertex.z = position.tip.z;
  });
  ERR_PASS(status);
  return 0;
}

// Settles every trace of the pass groups of the tree, after linking: the
// start alignment puts new vertices in the middle of loop segments.
int32_t SettlePassGroups(MACHCTX_t* context, TRACENEST_t* forest) {
  ERR_PASS(TraceListForEach(forest, [&](TRACENEST_t* node) -> int32_t {
    ERR_PASS(TraceListForEach(node->passGroups, [&](TRACEGROUP_t* group) -> int32_t {
      return TraceListForEach(group->traces, [&](TRACELISTNODE_t* pass) -> int32_t {
        if (pass->trace != nullptr) ERR_PASS(SettleOnPart(context, pass->trace));
        return 0;
      });
    }));
    // Recursing through the children takes in pass groups at any depth, and an empty child list
    // ends the descent.
    ERR_PASS(SettlePassGroups(context, node->children));
    return 0;
  }));
  return 0;
}

// Projects the pocket links of the tree onto the part.
int32_t ProjectTreeLinks(MACHCTX_t* context, double step, TRACENEST_t* nest) {
  // Declared before the projector, which holds a pointer to this array: locals are destroyed in
  // reverse order, so the projector goes first.
  ArrayPtr positions;
  {
    ARRAY_t* made = nullptr;
    ERR_PASS(ArrayCreate(static_cast<int32_t>(sizeof(TOOLPOS_t)), kPositionCapacity, kPositionGrowth, &made));
    positions.reset(made);
  }
  ProjectorPtr projector;
  ERR_PASS(ProjectorCreate(context, nullptr, nullptr, positions.get(), ProjAppendToolPos, nullptr,
                           OwnedOut(projector)));
  ERR_PASS(TracePocketingProjectLinks(step, context, projector.get(), nest));
  return 0;
}

int32_t FinishToolpath(const PATH3AXISRUN_t& run, STOCK_t* stock, MACHCTX_t* context,
                       const ENGRETPARAMS_t* engageRetract, const CLEARANCEPARAMS_t* clearance, double clearanceZ) {
  // Links and leads need the finished passes, so this runs last in the three drivers. The markers
  // are compacted afterwards so that those written with the links and leads are covered too.
  ERR_PASS(PathOutputAddLinksAndLeads(stock, context, engageRetract, clearance, clearanceZ, run.toolpath));
  ERR_PASS(ClsCompactMarkers(run.toolpath));
  return 0;
}

int32_t ClearanceZ(const PATH3AXISRUN_t& run, STOCK_t* stock, MACHCTX_t* context, const CLEARANCEPARAMS_t* clearance,
                   double* z) {
  ERR_PASS(Path3AxisClearanceHeight(&run.toolpath->msys, stock, context->part, run.toolRadius, nullptr, clearance, z));
  return 0;
}

// ---- Pencil ---------------------------------------------------------------------

struct PencilScan {
  CProgressMonitor* monitor;
  MACHCTX_t* context;
  // Already raised to the least length that the tolerance allows, see PencilSteps.
  double minLength;
  double angleLimit;
  // Filled from the cut method setting of the operation.
  int32_t keepOrientation;
  double maxCell;
  SBUFF_t* sbuff;
};

// One region's scan; no boundary in it is nothing there.
int32_t ScanPencilRegion(const PencilScan& s, const TRACENEST_t* region, int32_t* found, TRACELISTNODE_t** traces) {
  ERR_PASS(Path3AxisPollCancel(s.monitor));
  const int32_t code = TafScanBoundaries(s.monitor, s.context, s.minLength, kScanCoarse, s.angleLimit, kJoinModeSides,
                                         s.keepOrientation, s.maxCell, s.sbuff, region, traces);
  // Only a code of exactly 0 counts as a find. The code for no boundary is swallowed below, so
  // that one empty region doesn't stop the scan of the others, while any other negative code does.
  if (code == 0) ++*found;
  if (code < 0 && code != TAFSCAN_ERR_NO_BOUNDARY) ERR_RETURN(code);
  return 0;
}

// The pencil traces of every top-level region and of the regions inside
// its islands: -34 only when no region gives one.
int32_t ScanPencilRegions(const PencilScan& s, TRACENEST_t* nest, TRACELISTNODE_t** traces) {
  int32_t found = 0;
  ERR_PASS(TraceListForEach(nest, [&](TRACENEST_t* region) -> int32_t {
    ERR_PASS(ScanPencilRegion(s, region, &found, traces));
    // Regions and islands alternate by depth: this level holds the islands, which are not scanned
    // themselves, and the level below holds the regions inside them.
    return TraceListForEach(region->children, [&](TRACENEST_t* island) -> int32_t {
      return TraceListForEach(island->children, [&](TRACENEST_t* inner) -> int32_t {
        ERR_PASS(ScanPencilRegion(s, inner, &found, traces));
        return 0;
      });
    });
  }));
  if (found == 0) ERR_RETURN(TAFSCAN_ERR_NO_BOUNDARY);
  return 0;
}

int32_t SeparatePencilSlopes(const CUTPARAMS_t& cut, double tolerance, const MILLTOOL_t* tool, TraceListPtr* traces) {
  // Each list has its own owner, so the groups that the selection leaves out are freed on return.
  TraceListPtr steep, flat, shortPieces;
  // No extension length among the settings: runs are not lengthened.
  ERR_PASS(TafFilterTracesByLength(tolerance, tool, cut.hillSlopeAngle, cut.minSteepLength, cut.minFlatLength, 0,
                                   OwnedOut(*traces), OwnedOut(steep), OwnedOut(flat), OwnedOut(shortPieces)));
  ERR_PASS(TafOrientTracesByZ(cut.hillSlopeAngle, cut.wallDirectionMode, cut.cutMethod, steep.get(), flat.get(),
                              shortPieces.get()));
  TRACELISTNODE_t* kept = nullptr;
  // Selection 2 keeps the steep runs and 1 the flat ones, and both drop the short pieces. Any
  // other value keeps all three groups.
  if (cut.groupSelection == 2) {
    kept = steep.release();
  } else if (cut.groupSelection == 1) {
    kept = flat.release();
  } else {
    for (TraceListPtr* list : {&steep, &flat, &shortPieces}) {
      // Released before joining, so that the nodes never have two owners. The first group that
      // isn't empty becomes the head; if all three are empty the result is null.
      TRACELISTNODE_t* part = list->release();
      if (part == nullptr) continue;
      if (kept == nullptr) {
        kept = part;
      } else {
        BsListConcat(part, &kept);
      }
    }
  }
  traces->reset(kept);
  return 0;
}

// The reversal mode of the offset loops with 0 and 1 swapped.
int32_t SwappedReversal(int32_t mode) {
  if (mode == 0) return 1;
  if (mode == 1) return 0;
  // Other modes have no counterpart here and pass unchanged: 2 stays 2.
  return mode;
}

int32_t PencilOffsetLoops(const PATH3AXISRUN_t& run, MACHCTX_t* context, const CUTPARAMS_t& cut, double maxCell,
                          double clearanceZ, TRACELISTNODE_t* traces) {
  double stepover = 0;
  ERR_PASS(Stepover(&cut, context, &stepover));
  WorkArrays work;
  ERR_PASS(work.Create());
  LevelPtr level;
  // The level is only a holder at Z 0 for the loops. It has no boundaries to build a nest from, so
  // an empty nest is created by hand and the offsets go into its subtree.
  ERR_PASS(TahLevelCreate(0.0, OwnedOut(level)));
  ERR_PASS(TraceNestCreate(nullptr, &level->nest));
  const double simplify = kPencilLoopSimplify * run.meanTolerance;
  ERR_PASS(Ta3dPencilOffsets(run.monitor, context, maxCell, SwappedReversal(cut.cutMethod), stepover, cut.stepCount, 0,
                             &simplify, traces, &level->nest->subTree));
  // The order matters from here on: aligning moves the loop starts, so linking must follow it. The
  // links can only be projected once they exist, and the tree is written when passes and links
  // have their final heights.
  ERR_PASS(TracePocketingAlignTree(0, 1, level->nest));
  // Loops further apart than this are not linked: a stepover of 0.4 gives 1.4.
  ERR_PASS(TracePocketingLinkTree(1, 1, kLinkSteps * stepover, 1, level->nest));
  ERR_PASS(SettlePassGroups(context, level->nest));
  ERR_PASS(ProjectTreeLinks(context, stepover, level->nest));
  ERR_PASS(PathOutputRegionTree(0, level->nest, clearanceZ, nullptr, nullptr, nullptr, run.toolpath));
  ERR_PASS(Path3AxisPollCancel(run.monitor));
  return 0;
}

int32_t PencilSteps(const PATH3AXISRUN_t& run, STOCK_t* stock, double maxCell, SBUFF_t* sbuff, MACHCTX_t* context,
                    TRACELISTNODE_t** regionCurves, const CUTPARAMS_t& cut, const ENGRETPARAMS_t* engageRetract,
                    const CLEARANCEPARAMS_t* clearance) {
  const double tolerance = run.meanTolerance;
  double clearanceZ = 0;
  ERR_PASS(ClearanceZ(run, stock, context, clearance, &clearanceZ));
  // The setting counts only above the floor of five tolerances. With a tolerance of 0.02 the floor
  // is 0.1: a setting of 0.05 is raised to 0.1, and 2 stays 2.
  const double minLength = std::max(cut.pencilMinLength, kPencilMinLengthTolerances * tolerance);
  const PencilScan scan{run.monitor, context, minLength, cut.pencilAngleLimit, cut.cutMethod, maxCell, sbuff};

  TraceListPtr traces;
  if (regionCurves != nullptr && *regionCurves != nullptr) {
    TraceListPtr regions;
    ERR_PASS(Path3AxisFinishRegions(tolerance, run.allowance, regionCurves, OwnedOut(regions)));
    TRACELISTNODE_t* boundaries = regions.release();
    LevelPtr level;
    const int32_t status = Path3AxisFinishLevelNest(&boundaries, 1, OwnedOut(level));
    // On success the level has taken over the list and boundaries is null. On failure boundaries
    // still holds it, so it goes back to its owner before the status is tested, or that return
    // would leak it.
    regions.reset(boundaries);
    ERR_PASS(status);
    ERR_PASS(ScanPencilRegions(scan, level->nest, OwnedOut(traces)));
  } else {
    ERR_PASS(Path3AxisPollCancel(run.monitor));
    // One scan over the whole part. Unlike the scan by regions, finding no boundary here ends the
    // operation at once with that code.
    ERR_PASS(TafScanBoundaries(run.monitor, context, minLength, kScanCoarse, cut.pencilAngleLimit, kJoinModeSides,
                               cut.cutMethod, maxCell, sbuff, nullptr, OwnedOut(traces)));
  }
  ERR_PASS(Path3AxisPollCancel(run.monitor));
  // Only single passes are thinned here. For offset loops the traces are the seeds and keep all
  // their points; the loops get a simplify tolerance of their own.
  if (cut.patternKind == 0 && traces != nullptr) {
    ERR_PASS(TraceListSimplify(kPencilSimplify * tolerance, nullptr, nullptr, OwnedOut(traces)));
  }
  // 0, 90 and anything outside them turn the split off. It comes before the slope separation,
  // which therefore sorts the pieces and not the whole traces.
  if (cut.slopeSplitAngle > 0 && cut.slopeSplitAngle < 90) {
    ERR_PASS(TafSplitTracesBySlope(cut.slopeSplitAngle, context->tool, OwnedOut(traces)));
  }
  // The two branches orient in different ways: the separation orients its groups by Z and applies
  // the cut method itself, while the other branch orients by the sides and then reverses
  // everything for cut method 1.
  if (cut.slopeSeparationOn != 0) {
    ERR_PASS(SeparatePencilSlopes(cut, tolerance, context->tool, &traces));
  } else {
    (void)TafOrientTracesBySides(traces.get());  // always 0
    if (cut.cutMethod == 1) (void)TraceListReverse(traces.get());
  }
  if (cut.patternKind == 0) {
    ERR_PASS(PathOutputTraceList(clearanceZ, traces.get(), run.toolpath));
    ERR_PASS(Path3AxisPollCancel(run.monitor));
  } else {
    ERR_PASS(PencilOffsetLoops(run, context, cut, maxCell, clearanceZ, traces.get()));
  }
  ERR_PASS(FinishToolpath(run, stock, context, engageRetract, clearance, clearanceZ));
  return 0;
}

// ---- 3D-offset pocket ---------------------------------------------------------

// The region nest of the pocket: built, oriented, copied at the level's Z,
// rebuilt from the copies, flattened into regions and oriented again.
int32_t PocketNest(TraceListPtr* traces, double z, LevelPtr* level) {
  ERR_PASS(TahLevelCreate(z, OwnedOut(*level)));
  ZLEVEL_t* made = level->get();
  // The level owns the traces from here, so they are freed with it on every failure below. The
  // caller's pointer is null afterwards, and anything it needs from them must be read first.
  made->boundaries = traces->release();
  ERR_PASS(TahLevelNestFromBoundaries(made));
  if (made->nest != nullptr) {
    ERR_PASS(TraceNestBuild(&made->nest));
    ERR_PASS(TraceNestOrient(made->nest));
  }
  TraceListPtr copies;
  // The copies must be made before the nest and its boundaries are released. They come from the
  // oriented nest, so the second build starts from loops that have already been sorted once.
  ERR_PASS(TahNestToTraceList(z, made->nest, OwnedOut(copies)));
  (void)TraceNestListRelease(&made->nest);
  (void)TraceListFree(&made->boundaries);
  made->boundaries = copies.release();
  ERR_PASS(TahLevelNestFromBoundaries(made));
  if (made->nest != nullptr) {
    ERR_PASS(TraceNestBuild(&made->nest));
    ERR_PASS(TraceNestToRegions(&made->nest));
    ERR_PASS(TraceNestOrient(made->nest));
  }
  return 0;
}

BOX_t UnionWithPart(const TRACELISTNODE_t* traces, const GEOM_t* part) {
  // The part's box is the fallback when the traces give no valid box. Otherwise the union is used,
  // since region curves may reach past the part and the floor has to lie under both.
  BOX_t box = part->box;
  BOX_t own{};
  if (TraceListGetBox(traces, &own) == 0 && BoxIsSet(&own) != 0) BoxUnion(&own, &part->box, &box);
  return box;
}

int32_t PocketSteps(const PATH3AXISRUN_t& run, STOCK_t* stock, MACHCTX_t* context, double cellSeed,
                    const CUTPARAMS_t& cut, const ENGRETPARAMS_t* engageRetract, const CLEARANCEPARAMS_t* clearance,
                    TRACELISTNODE_t** regionCurves) {
  // Declared first so that it is destroyed last: the floor leaves the context only after the level
  // and the traces are gone.
  CPath3AxisRestore restore;
  TraceListPtr traces;
  ERR_PASS(RegionsOrSilhouette(kPocketRegionFlags, TAAVOID_MODE_REGIONS, run, context, regionCurves, &traces));
  double clearanceZ = 0, stepover = 0;
  ERR_PASS(ClearanceZ(run, stock, context, clearance, &clearanceZ));
  ERR_PASS(Stepover(&cut, context, &stepover));
  WorkArrays work;
  ERR_PASS(work.Create());
  // Both boxes are taken before PocketNest, which empties the trace list.
  const BOX_t united = UnionWithPart(traces.get(), context->part);
  BOX_t own{};
  ERR_PASS(TraceListGetBox(traces.get(), &own));
  LevelPtr level;
  // The nest lies one tool radius below the lowest region point: regions at Z 0 and a radius of 5
  // put it at -5.
  ERR_PASS(PocketNest(&traces, own.minZ - run.toolRadius, &level));
  // The margin lets the floor reach past the box on account of the tool's width: a tolerance of
  // 0.02 and a radius of 5 give 10.04. The floor must be in place before the offsets and the
  // settling, which work on this context.
  ERR_PASS(AddFloor(united, 2 * run.meanTolerance + 2 * run.toolRadius, context, &restore));
  // Cut direction 1 swaps the reversal mode, so cut method 0 is offset with mode 1. The same
  // direction goes to the align and link calls below, and the three have to agree.
  const int32_t reversal = cut.cutDirection == 1 ? SwappedReversal(cut.cutMethod) : cut.cutMethod;
  ERR_PASS(Ta3dOffsetNest(run.monitor, run.meanTolerance, context, cellSeed, reversal, 1, stepover, 0, 0,
                          level->nest));
  ERR_PASS(TracePocketingAlignTree(0, cut.cutDirection, level->nest));
  ERR_PASS(TracePocketingLinkTree(1, 1, kLinkSteps * stepover, cut.cutDirection, level->nest));
  ERR_PASS(SettlePassGroups(context, level->nest));
  ERR_PASS(ProjectTreeLinks(context, stepover, level->nest));
  ERR_PASS(PathOutputRegionTree(0, level->nest, clearanceZ, nullptr, nullptr, nullptr, run.toolpath));
  ERR_PASS(Path3AxisPollCancel(run.monitor));
  ERR_PASS(FinishToolpath(run, stock, context, engageRetract, clearance, clearanceZ));
  return 0;
}

// ---- Profile 3D offsets -------------------------------------------------------

int32_t PassesPerSide(double bandWidth, double stepover, int32_t* passes) {
  const double count = bandWidth / stepover;
  // Tested before the cast, since converting a value that doesn't fit in an int32_t is undefined.
  // A stepover of 0 gives infinity or NaN and is refused here. Otherwise the fraction is cut off:
  // a width of 10 at a stepover of 3 gives 3 passes a side, and a negative width gives 0.
  if (!std::isfinite(count) || count > PATH3AXIS_MAX_PASSES_A_SIDE) ERR_RETURN(PATH3AXIS_ERR_STEPOVER);
  *passes = count > 0 ? static_cast<int32_t>(count) : 0;
  return 0;
}

int32_t ProfileSteps(const PATH3AXISRUN_t& run, STOCK_t* stock, MACHCTX_t* context, double cellSeed,
                     const CUTPARAMS_t& cut, const ENGRETPARAMS_t* engageRetract, const CLEARANCEPARAMS_t* clearance,
                     TRACELISTNODE_t** regionCurves) {
  CPath3AxisRestore restore;
  double stepover = 0;
  ERR_PASS(Stepover(&cut, context, &stepover));
  int32_t passes = 0;
  // Checked ahead of the region and silhouette work, so that an unusable stepover fails before
  // anything costly is done.
  ERR_PASS(PassesPerSide(cut.patternWidth, stepover, &passes));
  TraceListPtr traces;
  ERR_PASS(RegionsOrSilhouette(kProfileRegionFlags, TAAVOID_MODE_CURVES, run, context, regionCurves, &traces));
  double clearanceZ = 0;
  ERR_PASS(ClearanceZ(run, stock, context, clearance, &clearanceZ));
  const BOX_t united = UnionWithPart(traces.get(), context->part);
  ERR_PASS(AddFloor(united, 2 * run.toolRadius + 2 * run.meanTolerance, context, &restore));
  WorkArrays work;
  ERR_PASS(work.Create());
  TRACEGROUP_t* made = nullptr;
  const int32_t status =
      Ta3dProfileOffsets(run.monitor, cut.cutType == ZKTAX_ZIGZAG ? 1 : 0, cut.cutDirection == 1 ? 1 : 0,
                         cut.rasterSwitches, cut.reverseOrder, 1, run.meanTolerance, context, cellSeed, stepover,
                         passes, traces.get(), &made);
  // The groups get their owner before the status is tested, so that groups handed back along with
  // a failure are freed as well.
  Owned<TRACEGROUP_t, TraceGroupListFree> groups(made);
  ERR_PASS(status);
  // The profile passes form a plain list of groups without a nest, so they are settled here
  // directly. It must happen before the output, which writes the heights the vertices have at that
  // moment.
  ERR_PASS(TraceListForEach(groups.get(), [&](TRACEGROUP_t* group) -> int32_t {
    return TraceListForEach(group->traces, [&](TRACELISTNODE_t* node) -> int32_t {
      if (node->trace != nullptr) ERR_PASS(SettleOnPart(context, node->trace));
      return 0;
    });
  }));
  int32_t count = 0;
  ERR_PASS(PathOutputPassList(-1, 0, clearanceZ, groups.get(), &count, run.toolpath));
  ERR_PASS(FinishToolpath(run, stock, context, engageRetract, clearance, clearanceZ));
  return 0;
}

}  // namespace

// A square part 150 wide gives 2 x 300 / 300 = 2, or 75 cells a side. With a tool radius of 5 that
// exceeds 5 / 7 = 0.71, so the cell becomes 0.67, or 225 a side; with a radius of 20 the limit is
// 2.86 and 2 stays. The refinement is applied once, so a very small tool still gets a cell above
// its limit. A null box gives 0.
double Path3AxisSilhouetteCell(const BOX_t* partBox, double toolRadius) {
  if (partBox == nullptr) return 0;
  double cell = 2.0 * ((partBox->maxX - partBox->minX) + (partBox->maxY - partBox->minY)) / kSilhouetteCellDivisor;
  if (cell > toolRadius / kSilhouetteRadiusFraction) cell /= kSilhouetteFineFactor;
  return cell;
}

int32_t Path3AxisPencilTrace(CProgressMonitor* monitor, STOCK_t* stock, double maxCell, SBUFF_t* sbuff,
                             MACHCTX_t* context, TRACELISTNODE_t* regionCurves, CUTPARAMS_t* cutParams,
                             ENGRETPARAMS_t* engageRetract, CLEARANCEPARAMS_t* clearance, CLS_t* toolpath) {
  PATH3AXISRUN_t run;
  int32_t result =
      Path3AxisOpen(PATH3AXIS_PENCIL_TRACE, monitor, context, cutParams, engageRetract, clearance, toolpath, &run);
  // The steps write through run.toolpath without a test of their own, so a null toolpath is turned
  // away here. A failure of the opening keeps its own code.
  if (result == 0 && toolpath == nullptr) result = ERR_BAD_ARGUMENT;
  if (result == 0) {
    // The steps take the avoid curves off through this local head and put them back in place, so
    // the caller's own pointer still names the first node afterwards.
    TRACELISTNODE_t* curves = regionCurves;
    result = PencilSteps(run, stock, maxCell, sbuff, context, &curves, *cutParams, engageRetract, clearance);
  }
  // Called on failure too, so that what the opening set up is closed on every path.
  return Path3AxisClose(&run, result);
}

int32_t Path3Axis3DOffsetsPocketMachine(CProgressMonitor* monitor, STOCK_t* stock, MACHCTX_t* context,
                                        double cellSeed, CUTPARAMS_t* cutParams, ENGRETPARAMS_t* engageRetract,
                                        CLEARANCEPARAMS_t* clearance, TRACELISTNODE_t* regionCurves, CLS_t* toolpath) {
  PATH3AXISRUN_t run;
  int32_t result = Path3AxisOpen(PATH3AXIS_3D_OFFSETS_POCKET_MACHINE, monitor, context, cutParams, engageRetract,
                                 clearance, toolpath, &run);
  if (result == 0 && toolpath == nullptr) result = ERR_BAD_ARGUMENT;
  if (result == 0) {
    TRACELISTNODE_t* curves = regionCurves;
    // The settings are dereferenced only after the opening has succeeded.
    result = PocketSteps(run, stock, context, cellSeed, *cutParams, engageRetract, clearance, &curves);
  }
  return Path3AxisClose(&run, result);
}

int32_t Path3AxisProfile3DOffsetsMachine(CProgressMonitor* monitor, STOCK_t* stock, MACHCTX_t* context,
                                         double cellSeed, CUTPARAMS_t* cutParams, ENGRETPARAMS_t* engageRetract,
                                         CLEARANCEPARAMS_t* clearance, TRACELISTNODE_t* regionCurves,
                                         CLS_t* toolpath) {
  PATH3AXISRUN_t run;
  int32_t result = Path3AxisOpen(PATH3AXIS_PROFILE_3D_OFFSETS_MACHINE, monitor, context, cutParams, engageRetract,
                                 clearance, toolpath, &run);
  if (result == 0 && toolpath == nullptr) result = ERR_BAD_ARGUMENT;
  if (result == 0) {
    TRACELISTNODE_t* curves = regionCurves;
    result = ProfileSteps(run, stock, context, cellSeed, *cutParams, engageRetract, clearance, &curves);
  }
  return Path3AxisClose(&run, result);
}

int32_t Path3AxisSilhouetteRegions(int32_t unitsFlag, double tolerance, double size, const int32_t* record,
                                   GEOM_t* part, TRACELISTNODE_t** result) {
  (void)unitsFlag;
  if (part == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // These three record values end the call with success before anything is computed; *result keeps
  // what it held.
  if (record != nullptr && (*record == 33 || *record == 37 || *record == 86)) return 0;
  CPath3AxisRestore restore;
  double lift = 0;
  if (BoxIsSet(&part->box) != 0 && part->box.minZ < 0) {
    // A part reaching down to -3 is lifted by 3, so its lowest point lies at Z 0 for the
    // silhouette. This moves the caller's part itself, so nothing else may use it until it is back
    // down.
    lift = -part->box.minZ;
    const POINT3_t up{0, 0, lift};
    GeomTranslate(part, &up);
    ERR_PASS(restore.Add([part, lift]() {
      const POINT3_t down{0, 0, -lift};
      GeomTranslate(part, &down);
    }));
  }
  TraceListPtr outline;
  ERR_PASS(SilhouetteOfPart(tolerance, part, size, OwnedOut(outline)));
  // The part goes back as soon as the outline exists. The outline was taken from the lifted part,
  // so it is lowered by the same amount below.
  restore.Run();
  if (lift != 0) {
    const POINT3_t down{0, 0, -lift};
    TraceListTranslate(outline.get(), &down);
  }
  // Open pieces are chained first, so that loops broken into pieces can close; what is still open
  // after that is removed, as the area test needs closed loops.
  if (outline != nullptr) ERR_PASS(TraceListChainOpenTol(tolerance, OwnedOut(outline)));
  (void)TraceListRemoveOpen(OwnedOut(outline));
  // Tested again because the removal can empty the list.
  if (outline != nullptr) {
    FRAME_t frame{};
    TraceListGetFrame(outline.get(), &frame);
    TraceListTransform(0, &frame, outline.get());
    // The cell's area sets the limit, but never above the tolerance value. With a tolerance of
    // 0.01, a size of 0.05 gives 0.0025, while a size of 0.5 gives 0.25 and is cut back to 0.01.
    const double minArea = std::min(tolerance, std::max(size * size, kMinOutlineArea));
    (void)TraceListKeepAreaRange(minArea, nullptr, OwnedOut(outline));
    TraceListTransform(1, &frame, outline.get());
  }
  // Without a result address the outline is simply freed. Otherwise the list already in *result is
  // freed and replaced, so it must be null or a valid list on entry; it becomes null when no loop
  // is left.
  if (result == nullptr) return 0;
  (void)TraceListFree(result);
  *result = outline.release();
  return 0;
}
