/*
 * Turns stock tops, curves, feature regions or the stock silhouette into facing toolpaths. Two
 * entry points each open a run frame, call a body that may return at any step, and close the
 * frame, so the clean-up sits in one place. A body settles tolerance, regions, stepover and
 * clearance, gives each region a ring of Z levels, has FillLevel replace each level's boundary by
 * a nest of passes, and hands all rings to the level writer before links, approach and retract are
 * added. FaceRun carries the values the steps share and has to be filled before the first level
 * is. Owning wrappers release on every early return, so ownership is given up only after the
 * receiving call has succeeded.
 */
#include "path2axisface.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "array.h"
#include "box.h"
#include "cls.h"
#include "error.h"
#include "featurebasedpathhelper.h"
#include "gbuff.h"
#include "geom.h"
#include "geomconvexhull2d.h"
#include "mopmachfeatures.h"
#include "cvgeom.h"
#include "mtool.h"
#include "mtoolquery.h"
#include "ownedtracelist.h"
#include "path2axis.h"
#include "path2axispocket.h"
#include "path2axisskim.h"
#include "path3axis.h"
#include "path3axisoffsets.h"
#include "pathentryexit.h"
#include "progressmonitor.h"
#include "proj.h"
#include "stock.h"
#include "tah.h"
#include "tahcutpattern.h"
#include "tahnest.h"
#include "tavoid.h"
#include "tawavefront.h"
#include "tmregtrace.h"
#include "traceobb.h"
#include "tracealong.h"
#include "tracejoin.h"
#include "tracemeasure.h"
#include "traceround.h"
#include "tracestartpt.h"
#include "tracetransform.h"
#include "traceuncut.h"

namespace {

constexpr int32_t kNoRegion = -79;
constexpr int32_t kNoStockGeometry = -1001;
constexpr int32_t kFaceKind = 36;
constexpr int32_t kCompensationMotion = 202;
constexpr int32_t kHorizontalEngage = 6;
constexpr int32_t kFaceRegionFlag = 0x1;
constexpr int32_t kStockFlag = 0x2;
// Contains the stock bit 0x2, so a loop with a closing edge counts as having stock and
// MarkLoopsWithoutStock leaves its other vertices alone.
constexpr int32_t kClosingEdgeFlag = 0x42;
constexpr int32_t kArcInteriorFlag = 0x10;
constexpr int32_t kOpenChainRegions = 1;
// Open curves whose ends meet this closely are one curve.
constexpr double kChainGap = 1e-6;
// Steps this small or smaller are no step.
constexpr double kMinStep = 1e-14;
// Extra levels within this of one already there are the same.
constexpr double kLevelMerge = 0.001;
constexpr double kDegrees = 3.141592653589793 / 180.0;

// The tool's largest radius: at the top of the flutes for a tapered tool,
// less the tool's allowance.
double ToolReach(const MILLTOOL_t* tool) {
  // The allowance comes off either radius, hence the brackets around the choice.
  return (tool->taperAngle > 0.0 ? tool->fluteTopRadius : tool->radius) - tool->offsetAllowance;
}

// Any engage type but the horizontal one adds nothing to the face. The type is read at the start
// of a body, before the output tail, which may set it aside.
double EngageDistance(const ENGRETPARAMS_t* engret) {
  return engret->engageType == kHorizontalEngage ? engret->engageLineLength : 0.0;
}

// Sets flags on every vertex, keeping the arc-interior bit.
void SetVertexFlags(int32_t flags, TRACE_t* trace) {
  // Every old bit except the arc-interior one is replaced. Flags 0x13 set to 0x2 become 0x12, so a
  // vertex inside an arc is still known as such.
  TraceForEachVertex(trace, [&](TRACEVERTEX_t& vertex) { vertex.flags = flags | (vertex.flags & kArcInteriorFlag); });
}

// Loops with no stock vertex become stock throughout.
void MarkLoopsWithoutStock(TRACELISTNODE_t* list) {
  TraceListForEach(list, [](TRACELISTNODE_t* node) {
    bool any = false;
    // One vertex with the stock bit is enough to keep the loop's flags. Loops made from closed
    // curves carry only 0x1 and so become stock all round.
    TraceForEachVertex(node->trace, [&](const TRACEVERTEX_t& vertex) { any = any || (vertex.flags & kStockFlag) != 0; });
    if (!any) SetVertexFlags(kStockFlag, node->trace);
  });
}

// The level lists of the regions, freed unless handed to the output.
struct LevelLists {
  PTRARRAY_t* array = nullptr;
  ~LevelLists() {
    // The level writer frees the rings and empties the array itself, so after it this destructor
    // finds nothing left to free. The loop matters when a body returns before the output.
    if (array == nullptr) return;
    for (int32_t i = 0; i < array->count; ++i) {
      auto* levels = static_cast<ZLEVEL_t*>(array->items[i]);
      TahLevelListFree(&levels);
    }
    PtrArrayFree(array);
  }
};

using LevelPtr = Owned<ZLEVEL_t, TahLevelListFree>;

// Values shared by the steps of one run. The pointers are borrowed: the body that fills this
// record, or its caller, owns what they point to and must keep it until the tail is done.
struct FaceRun {
  double tolerance = 0.0;
  double stepover = 0.0;
  double clearanceZ = 0.0;
  double angle = 0.0;
  // Only face-top machining sets this; face machining leaves it at 0.
  double lineOption = 0;
  double engageDistance = 0.0;  // horizontal engage
  bool placeZ = true;           // the Z placement mode applies (no features)
  const MILLTOOL_t* tool = nullptr;
  CUTPARAMS_t* cut = nullptr;
  ENTRYEXIT_t block{};
  const TRACELISTNODE_t* starts = nullptr;
  CProgressMonitor* progress = nullptr;
};

// The rounding radius handed to the patterns, or none.
const double* Rounding(const CUTPARAMS_t& cut, double stepover, double* radius) {
  *radius = std::min(cut.maxLinkRadius, stepover / 2.0);
  // An arc joining two passes one stepover apart cannot be larger than half that distance: with a
  // largest link radius of 5 and a stepover of 6 the result is 3. The returned pointer refers to
  // the caller's variable, which must outlive the pattern call.
  return CutParamsGetOption0(&cut) != 0 ? radius : nullptr;
}

// Visits the nodes of one ring, without their children, and stops at the first failing visit. The
// first node marks the end of the loop, so a visit must not take it out of the ring.
template <class Visit>
int32_t ForEachNode(TRACENEST_t* list, Visit visit) {
  if (list == nullptr) return 0;
  TRACENEST_t* node = list;
  do {
    // Read before the visit, so that what the visit does to the node's links does not change where
    // the loop goes next.
    TRACENEST_t* next = BsListNext(node);
    ERR_PASS(visit(node));
    node = next;
  } while (node != list);
  return 0;
}

// Grows the level's face by the offset step in face mode and fills it with
// the pattern; the level keeps the grown loops as its second list, copies
// of its region loops as its boundaries.
int32_t FillLevel(const FaceRun& run, int32_t pattern, int32_t lineStyle, ZLEVEL_t* level) {
  const CUTPARAMS_t& cut = *run.cut;
  const double t = run.tolerance;
  MarkLoopsWithoutStock(level->boundaries);
  TraceListPtr regionCopies;
  // Copied after the stock marking and before the loops are replaced: these ungrown loops, with
  // their final flags, become the level's boundaries again at the end.
  ERR_PASS(TraceListCopy(level->boundaries, OwnedOut(regionCopies)));
  ERR_PASS(TahLevelNestBuild(level));
  TraceListPtr grown;
  double offsetDistance = 0.0;
  {
    TRACELISTNODE_t* made = nullptr;
    // The horizontal-engage distance goes with the step's first call.
    double engageDistance = run.engageDistance;
    // The nest built from the ungrown loops is the input here. The grown loops come back as a
    // separate list, and the offset that was used is kept for the level.
    const int32_t code = TahCutPatternOffsets(1, level->z, t / 2.0, run.stepover, t / 2.0, cut.stockAllowance,
                                              &engageDistance, run.tool, level->nest, &offsetDistance, &made);
    // Adopted before the code is checked, so a list handed out by a failing call is freed as well.
    grown.reset(made);
    ERR_PASS(code);
  }
  TraceListPtr savedLoops;
  if (cut.compensationOn != 0) {
    // The ungrown loops are needed again for the lead-in links, after the level's own list has
    // been freed below.
    ERR_PASS(TraceListCopy(level->boundaries, OwnedOut(savedLoops)));
    TraceListSetMotionCode(kCompensationMotion, grown.get());
  }
  // The nest refers to the traces of the boundary list, so it goes first. Then the grown loops
  // take the list's place and a second nest is built on them, which is the one the pattern fills.
  TraceNestListRelease(&level->nest);
  TraceListFree(&level->boundaries);
  level->boundaries = grown.release();
  ERR_PASS(TahLevelNestBuild(level));
  TRACENEST_t* nest = level->nest;

  double radius = 0.0;
  const double* rounding = Rounding(cut, run.stepover, &radius);
  // A level without a nest gets no passes but still keeps both boundary lists.
  if (nest != nullptr) {
    switch (pattern) {
      case P2A_FACE_LINES:
        // The angle is in radians. In face-top machining it is the rectangle's own angle, so the
        // lines run along its sides.
        ERR_PASS(TahCutPatternLines(t, cut.cutMethod != 2 ? 1 : 0, lineStyle, 0, cut.boundaryPassOn, cut.cutMethod,
                                    run.angle, static_cast<int32_t>(run.lineOption), run.stepover, run.stepover,
                                    rounding, 0, 0, nest));
        // Lead-in links start from the ungrown loops and exist only with a boundary pass. They are
        // inserted before the marking, so that the marking sees them too.
        if (cut.compensationOn != 0 && cut.boundaryPassOn != 0 && savedLoops != nullptr) {
          ERR_PASS(TraceUncutInsertLeadInLinks(savedLoops.get(), nest));
          ERR_PASS(TraceUncutMarkCompensation(cut.cutMethod, nest));
        }
        if (cut.cutMethod != 2) ERR_PASS(TahNestMergePassGroups(nest));
        // Applied after the pass groups have been merged, so the start points act on the groups
        // that will be written.
        if (run.starts != nullptr) ERR_PASS(Path2AxisPocketApplyStartPoints(cut.cutMethod, run.starts, nest));
        break;
      case P2A_FACE_FACING:
      case P2A_FACE_FACING_B: {
        const double quarter = t / 4.0;
        // Takes the reach rather than the plain radius, so a tapered tool counts with its width at
        // the top of the flutes.
        ERR_PASS(TahCutPatternFacing(cut.cutDirection, cut.boundaryPassOn, 1, ToolReach(run.tool), cut.cutMethod,
                                     run.stepover, t / 2.0, &quarter, rounding, nullptr, nest));
        if (cut.compensationOn != 0) ERR_PASS(TraceUncutMarkCompensation(cut.cutMethod, nest));
        break;
      }
      case P2A_FACE_WAVEFRONT: {
        const double helixRadius = run.block.helixDiameter / 2.0;
        // The wavefront gets a helix radius only when the entry block asks for a helix; for other
        // entry kinds it gets null.
        const double* helix = run.block.entryKind == ENTRY_HELIX ? &helixRadius : nullptr;
        ERR_PASS(TaWavefrontTree(t / 2.0, level->z, cut.cutMethod == 0 ? 1 : 0, cut.boundaryPassOn, cut.stepDistance,
                                 cut.wavefrontLiftHeight, cut.wavefrontLinkFeed, helix, run.starts, nest));
        break;
      }
      default:
        // Other patterns make levels without passes: nothing to write.
        TraceNestListRelease(&level->nest);
        nest = nullptr;
        break;
    }
    // Runs after the pattern is complete, on the finished passes of each top node, and is skipped
    // when the pattern switch dropped the nest.
    if (nest != nullptr && cut.patternKind != 0 && cut.roundLinks != 0) {
      ERR_PASS(ForEachNode(nest, [&](TRACENEST_t* node) -> int32_t {
        ERR_PASS(TraceRoundPassLinks(run.progress, 0, run.stepover, node));
        return 0;
      }));
    }
  }
  // The nest keeps referring to the grown loops, which the level still owns.
  level->altBoundaries = level->boundaries;
  // From here the level holds two separate lists, the grown loops and the ungrown copies. On an
  // earlier error return the copies are still owned here and freed here.
  level->boundaries = regionCopies.release();
  level->offsetDistance = offsetDistance;
  return 0;
}

// The clearance plane over the faces' top.
int32_t ClearancePlane(const CLS_t* toolpath, STOCK_t* stock, GEOM_t* part, CVGEOM_t* curveGeometry, double reach,
                       const CLEARANCEPARAMS_t* clearance, double top, double* z) {
  // The first call does not know the height of the faces, so its result is raised in a second step
  // to clear their top.
  ERR_PASS(Path3AxisClearanceHeight(&toolpath->msys, stock, part, reach, curveGeometry, clearance, z));
  Path3AxisRaiseToClearance(clearance, top, z);
  return 0;
}

// A nest owning its traces: those still in it go with it.
struct OwningNest {
  TRACENEST_t* nodes = nullptr;
  OwningNest() = default;
  ~OwningNest() {
    // Releasing the nodes does not free their traces, so these are first moved into a list that
    // frees them when the destructor ends.
    TraceListPtr left;
    (void)TraceNestMoveTracesToList(nodes, OwnedOut(left));
    (void)TraceNestListRelease(&nodes);
  }
  // A copy would hold the same nodes and free them a second time.
  OwningNest(const OwningNest&) = delete;
  OwningNest& operator=(const OwningNest&) = delete;
};

// The links, approach and retract after the levels, with the skim transfer's
// ground: the part, the caller's context, or the skirt of the faces.
int32_t OutputTail(const FaceRun& run, CProgressMonitor* progress, STOCK_t* stock, GEOM_t* part,
                   const CLEARANCEPARAMS_t* clearance, MACHCTX_t* context, TRACELISTNODE_t* faces,
                   PATH2AXISRUN_t* frame) {
  // Levels without passes leave records but no move: nothing to link.
  bool moves = false;
  // Walks the ring of records only until the first position record. A toolpath without records
  // counts as one without moves.
  if (frame->toolpath->records != nullptr) {
    const CLSToolOp_t* record = frame->toolpath->records;
    do {
      moves = moves || ClsIsPositionRecord(record);
      record = BsListNext(record);
    } while (!moves && record != frame->toolpath->records);
  }
  // Drops what the levels wrote without moving the tool. The tail still runs, then on an empty
  // toolpath.
  if (!moves) (void)ClsClear(frame->toolpath);
  LINKPROJECTOR_t* links = nullptr;
  GeomPtr skirt;
  // Mode 1 is the skim transfer. In the other modes no projector is made and the tail gets null.
  if (clearance->transferMode == 1) {
    GEOM_t* ground = part;
    // The skirt is a substitute: it is built only when neither the caller's context nor a part
    // with content can serve as ground and there are faces to build it from.
    if (context == nullptr && GeomHasContent(part) == 0 && faces != nullptr) {
      TraceListPtr copies;
      ERR_PASS(TraceListCopy(faces, OwnedOut(copies)));
      // The skirt takes the traces out of the nest: the nest holds them.
      OwningNest nest;
      // The nest nodes take the very traces of the copied list. The list's pointers are cleared
      // right after, which leaves the nest as the one owner; without that both would free them.
      ERR_PASS(TraceNestFromTraceList(copies.get(), &nest.nodes));
      (void)TraceListForEach(copies.get(), [](TRACELISTNODE_t* node) { node->trace = nullptr; });
      // Sorts the flat nodes into outer loops and islands, the form the skirt is made from.
      ERR_PASS(TraceNestBuild(&nest.nodes));
      ERR_PASS(Path2AxisFaceSkirtMesh(run.tolerance, ToolReach(run.tool), run.engageDistance, nest.nodes,
                                      OwnedOut(skirt)));
      ground = skirt.get();
    }
    ERR_PASS(Path2AxisLinkProjectorCreate(progress, run.tool, run.cut, clearance, ground, context, faces, &links));
  }
  const int32_t rc = Path2AxisOutputTail(run.tolerance, stock, links != nullptr ? links->projector : nullptr,
                                         run.cut, clearance, run.clearanceZ, frame);
  // The code of the tail is kept until the projector has been freed, since passing it on at once
  // would leak the projector. The skirt goes later, at the end of the function, because the
  // projector may stand on it.
  Path2AxisLinkProjectorFree(&links);
  ERR_PASS(rc);
  return 0;
}

// Has to be the first call of a body: the steps after it use these pointers without testing them.
// The outside tolerance is left unchecked here.
int32_t CheckBlocks(const MILLTOOL_t* tool, const CUTPARAMS_t* cut, const ENGRETPARAMS_t* engret,
                    const CLEARANCEPARAMS_t* clearance, const CLS_t* toolpath, double* tolerance) {
  if (tool == nullptr || cut == nullptr || engret == nullptr || clearance == nullptr || toolpath == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  ERR_PASS(Path2AxisTolerance(cut, 0, tolerance));
  return 0;
}

// ---- Face-top machining -------------------------------------------------------------------

// The rectangle around the stock's outline, its vertices stock vertices, at
// the stock top when the stock box is set.
int32_t FaceTopRectangle(double tolerance, const CUTPARAMS_t* cut, const GEOM_t* shape, const BOX_t& box,
                         TRACE_t** rectangle, double* angle) {
  // The stock is reduced to its hull in plan, the hull to an oriented box, and the box is widened
  // by the extensions. The angle goes back to the caller as the direction of the cutting lines.
  TracePtr hull;
  ERR_PASS(GeomConvexHull2D(nullptr, shape, OwnedOut(hull)));
  POINT3_t centre{};
  double halfWidth = 0.0, halfLength = 0.0;
  *angle = cut->patternAngle * kDegrees;
  // With this option the angle from the parameters is replaced by that of the narrowest box;
  // otherwise the box is laid at the given angle.
  if (cut->narrowestOn != 0) {
    ERR_PASS(TraceObbMinWidth(tolerance, hull.get(), &centre, angle, &halfWidth, &halfLength));
  } else {
    ERR_PASS(TraceObbAtAngle(tolerance, hull.get(), *angle, &centre, &halfWidth, &halfLength));
  }
  // The extensions are added to half sizes, so they count on each side: a half width of 50 with an
  // extension of 5 gives a rectangle 110 wide.
  ERR_PASS(TraceObbRectangle(&centre, *angle, halfWidth + cut->extensionAcross,
                             halfLength + cut->extensionAlong, rectangle));
  SetVertexFlags(kStockFlag, *rectangle);
  if (BoxIsSet(&box) != 0) TraceSetZ(box.maxZ, *rectangle);
  return 0;
}

// The heights of the face-top levels, top down (none for less than a step).
int32_t FaceTopHeights(const CUTPARAMS_t* cut, const MILLTOOL_t* tool, const STOCK_t* stock, const GEOM_t* part,
                       CVGEOM_t* curveGeometry, const BOX_t& stockBox, ARRAY_t* heights) {
  (void)stock;
  // Top and bottom are chosen first, then the step type turns their distance into a step and a
  // count that decides whether there are levels.
  const double top = cut->topFromStock != 0 ? stockBox.maxZ : cut->topZ;
  double bottom = cut->lowerZ;
  if (cut->bottomFromPart != 0) {
    BOX_t box{};
    BoxInitEmpty(&box);
    if (part != nullptr) {
      BOX_t partBox{};
      // A part or curve geometry without a valid box is passed over, so it cannot pull the bottom
      // to a meaningless height.
      if (GeomGetBox(part, &partBox) == 0 && BoxIsSet(&partBox) != 0) BoxUnion(&partBox, &box, &box);
    }
    if (curveGeometry != nullptr) {
      BOX_t curveBox{};
      if (CvGeomGetBox(curveGeometry, &curveBox) == 0 && BoxIsSet(&curveBox) != 0) BoxUnion(&curveBox, &box, &box);
    }
    // The facing stops at the highest point of part and curves. Without either, bottom equals top
    // and the range is zero.
    bottom = BoxIsSet(&box) != 0 ? box.maxZ : top;
  }
  const double range = top - bottom;
  double step = 0.0;
  double count = 0.0;
  switch (cut->stepdownType) {
    // The count is given and the step follows: a range of 10 in 4 steps gives 2.5. A count of zero
    // gives step 0 and leaves at the test below without levels.
    case 0:
      count = cut->stepdownCount;
      step = count > 0.0 ? range / count : 0.0;
      break;
    case 1:
      // Written as a negated comparison so that a NaN distance is refused too.
      if (!(cut->stepdownDistance >= kMinStep)) ERR_RETURN(ERR_BAD_ARGUMENT);
      step = cut->stepdownDistance;
      count = range / step;
      break;
    case 2:
      if (!(cut->stepdownPercent >= kMinStep)) ERR_RETURN(ERR_BAD_ARGUMENT);
      // Percent of the tool's full width: 50 percent with a reach of 10 gives a step of 10.
      step = cut->stepdownPercent * 2.0 * ToolReach(tool) / 100.0;
      count = step > 0.0 ? range / step : 0.0;
      break;
    default:
      ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  // With step type 1, a range of 3 and a step of 5 give 0.6 and therefore no level. A NaN count
  // or, for types 1 and 2, a negative range ends here as well.
  if (!(count >= 1.0)) return 0;
  ERR_PASS(TahStepLevels(top, bottom, step, nullptr, heights));
  return 0;
}

// Faces one rectangle, so there is one region and at most one ring of levels. The rectangle comes
// first because the angle, the stepover and the clearance all depend on it.
int32_t FaceTopBody(CProgressMonitor* progress, STOCK_t* stock, GEOM_t* part, CVGEOM_t* curveGeometry,
                    const MILLTOOL_t* tool, CUTPARAMS_t* cut, ENGRETPARAMS_t* engret,
                    const CLEARANCEPARAMS_t* clearance, MACHCTX_t* context, PATH2AXISRUN_t* frame) {
  FaceRun run;
  ERR_PASS(CheckBlocks(tool, cut, engret, clearance, frame->toolpath, &run.tolerance));
  if (stock == nullptr || stock->shape == nullptr || GeomHasContent(stock->shape) == 0) ERR_RETURN(kNoStockGeometry);
  // Refused before any geometry is computed; FaceTopHeights would otherwise find out only after
  // the hull and the clearance.
  if (cut->stepdownType < 0 || cut->stepdownType > 2) ERR_RETURN(ERR_BAD_ARGUMENT);
  run.tool = tool;
  run.cut = cut;
  run.progress = progress;
  run.engageDistance = EngageDistance(engret);
  run.lineOption = cut->lineOption == 1 ? 1 : 0;
  BOX_t stockBox{};
  ERR_PASS(GeomGetBox(stock->shape, &stockBox));
  TracePtr rectangle;
  ERR_PASS(FaceTopRectangle(run.tolerance, cut, stock->shape, stockBox, OwnedOut(rectangle), &run.angle));

  ERR_PASS(PathEntryExitFromParams(kFaceKind, engret, &run.block));
  BOX_t box{};
  TraceGetBox(rectangle.get(), &box);
  ERR_PASS(Path3AxisStepover(cut, tool, &box, 0, &run.stepover));
  ERR_PASS(ClearancePlane(frame->toolpath, stock, part, curveGeometry, ToolReach(tool), clearance, box.maxZ,
                          &run.clearanceZ));

  ArrayPtr heights;
  ERR_PASS(ArrayCreate(sizeof(double), 16, 16, OwnedOut(heights)));
  ERR_PASS(FaceTopHeights(cut, tool, stock, part, curveGeometry, stockBox, heights.get()));

  LevelLists lists;
  ERR_PASS(PtrArrayCreate(1, 1, &lists.array));
  LevelPtr levels;
  // Without heights the ring stays null, the array stays empty and no passes are written.
  if (ArrayGetCount(heights.get()) > 0) {
    ZLEVEL_t* made = nullptr;
    ERR_PASS(TahLevelListAppendHeights(heights.get(), &made));
    levels.reset(made);
  }
  const int32_t lineStyle = cut->lineDirection;
  if (levels != nullptr) {
    ZLEVEL_t* level = levels.get();
    do {
      TracePtr copy;
      // Each level needs its own copy, since FillLevel frees the boundaries and puts the grown
      // loops in their place. The rectangle itself is kept for the tail.
      ERR_PASS(TraceCopy(rectangle.get(), OwnedOut(copy)));
      ERR_PASS(TraceListAppendTrace(copy.get(), &level->boundaries));
      (void)copy.release();
      ERR_PASS(FillLevel(run, P2A_FACE_LINES, lineStyle, level));
      // Tested after each level, so a cancel takes effect after the level in progress. The
      // wrappers then free the levels made so far.
      ERR_PASS(Path2AxisCheckCancel(progress));
      level = level->next;
    } while (level != levels.get());
    // The wrapper lets go only after the append has succeeded; a failing append leaves the ring
    // with the wrapper, so it is freed once in either case.
    ERR_PASS(PtrArrayAppend(levels.get(), lists.array));
    (void)levels.release();
  }
  ERR_PASS(Path2AxisOutputLevels(kFaceKind, cut->regionFirst, tool, cut, &run.block, 0, 0, run.clearanceZ,
                                 &lists.array, nullptr, frame->toolpath));
  TraceListPtr faces;
  // The rectangle has served as the pattern for all levels and now becomes the face list from
  // which the skim transfer can build its ground.
  ERR_PASS(TraceListAppendTrace(rectangle.get(), OwnedOut(faces)));
  (void)rectangle.release();
  ERR_PASS(OutputTail(run, progress, stock, part, clearance, context, faces.get(), frame));
  return 0;
}


// ---- Face machining -----------------------------------------------------------------------

bool HasFeatures(const CMopMachFeatures* features) { return features != nullptr && !features->IsEmpty(); }

// The regions of the curves: open chains closed by a straight edge whose two
// ends carry kClosingEdgeFlag, nearly closed curves closed by the region
// builder; all vertices face vertices.
int32_t RegionsFromCurves(double tolerance, TRACELISTNODE_t* curves, TraceListPtr* faces) {
  // Works on a copy, so the given curves stay unchanged. Chaining comes before the sorting: pieces
  // that together make a loop must be one trace before their closure can be judged.
  TraceListPtr open;
  ERR_PASS(TraceListCopy(curves, OwnedOut(open)));
  ERR_PASS(TraceListChainOpen(kChainGap, OwnedOut(open)));
  TraceListPtr nearlyClosed;
  // Moves the nearly closed traces out of the open list, so that each trace is built in just one
  // of the two calls below.
  ERR_PASS(TraceListTakeNearlyClosed(tolerance, OwnedOut(open), OwnedOut(nearlyClosed)));
  const auto build = [&](int32_t flags, TraceListPtr* list, bool close) -> int32_t {
    if (*list == nullptr) return 0;
    BOX_t box{};
    ERR_PASS(TraceListGetBox(list->get(), &box));
    // Brings the whole list to its highest Z, so that the loops of a region lie in one plane:
    // curves at z 0 and z 5 both go to 5.
    TraceListForEach(list->get(), [&](TRACELISTNODE_t* node) { TraceSetZ(box.maxZ, node->trace); });
    TraceListPtr made;
    ERR_PASS(TmRegTraceBuildRegions(flags, tolerance / 4.0, list->get(), OwnedOut(made)));
    ERR_PASS(TraceListForEach(made.get(), [&](TRACELISTNODE_t* node) -> int32_t {
      SetVertexFlags(kFaceRegionFlag, node->trace);
      // A closed trace needs no edge, and a single vertex cannot be joined to anything.
      if (!close || TraceIsClosed(node->trace) != 0 || RingCount(node->trace) < 2) return 0;
      auto* first = static_cast<TRACEVERTEX_t*>(node->trace->first->data);
      // The vertices form a ring, so the one before the first is the last.
      auto* last = static_cast<TRACEVERTEX_t*>(static_cast<RINGNODE_t*>(node->trace->first->prev)->data);
      last->flags = kClosingEdgeFlag | (last->flags & kArcInteriorFlag);
      // The closing vertex repeats the first one. An open chain A, B, C becomes A, B, C, A, and
      // the last two carry the closing flag; the first A keeps its face flag.
      TRACEVERTEX_t closing = *first;
      closing.flags = kClosingEdgeFlag | (first->flags & kArcInteriorFlag);
      ERR_PASS(RingAppend(node->trace, &closing));
      return 0;
    }));
    // Appended to what the list already holds, so feature regions found earlier stay in it.
    OwnedTraceListConcat(&made, faces);
    return 0;
  };
  ERR_PASS(build(kOpenChainRegions, &open, true));
  ERR_PASS(build(0, &nearlyClosed, false));
  return 0;
}

// Start heights of every loop inside the node (islands and deeper), merged
// within kLevelMerge.
void CollectIslandLevels(const TRACENEST_t* node, std::vector<double>* heights) {
  // Starts with the children, so the node's own height is not collected. The recursion goes into a
  // child even when the child has no trace.
  const TRACENEST_t* first = node->children;
  if (first == nullptr) return;
  const TRACENEST_t* child = first;
  do {
    if (child->trace != nullptr) {
      const double z = TraceGetStartZ(child->trace);
      const bool known = std::any_of(heights->begin(), heights->end(),
                                     [&](double h) { return std::fabs(h - z) <= kLevelMerge; });
      if (!known) heights->push_back(z);
    }
    CollectIslandLevels(child, heights);
    child = BsListNext(child);
  } while (child != first);
}

bool BufferHasHeight(const GBUFF_t* buffer) {
  if (buffer == nullptr || buffer->flags == nullptr) return false;
  // Multiplied in 64 bits: a grid of 50000 by 50000 cells is beyond the range of a signed 32-bit
  // integer.
  const int64_t cells = static_cast<int64_t>(buffer->nx) * buffer->ny;
  for (int64_t i = 0; i < cells; ++i) {
    if ((buffer->flags[i] & GBUFF_CELL_HAS_Z) != 0) return true;
  }
  return false;
}

using GBuffPtr = Owned<GBUFF_t, GBuffFree>;

// The places the feature regions refer to, freed after the regions.
struct FeatureEntries {
  PATH2AXISFEATUREENTRY_t* list = nullptr;
  FeatureEntries() = default;
  ~FeatureEntries() { Path2AxisFeatureEntriesFree(&list); }
  FeatureEntries(const FeatureEntries&) = delete;
  FeatureEntries& operator=(const FeatureEntries&) = delete;
};

// The cut levels of one top region.
int32_t RegionLevels(const FaceRun& run, MACHCTX_t* context, TRACENEST_t* node, ZLEVEL_t** levels) {
  // Chooses the top, gathers extra heights from the islands and then cuts either down to the
  // part's heights or by the given depth.
  const CUTPARAMS_t& cut = *run.cut;
  BOX_t box{};
  TraceGetBox(node->trace, &box);
  // Features keep their own height even when the parameters name a top.
  const double top = run.placeZ && cut.zPlacementMode == 2 ? cut.topZ : box.maxZ;
  ArrayPtr extra;
  if (cut.regionLevelsOn != 0) {
    std::vector<double> heights;
    CollectIslandLevels(node, &heights);
    // Highest first, the same direction as the levels. When the option is off the extra list stays
    // null.
    std::sort(heights.begin(), heights.end(), std::greater<double>());
    ERR_PASS(ArrayCreate(sizeof(double), 8, 8, OwnedOut(extra)));
    for (double h : heights) ERR_PASS(ArrayAppend(&h, extra.get()));
  }
  // Here the buffer taken from the context sets the bottom, so the rough depth is not used. The
  // caller has already refused a null context.
  if (cut.followPartOn != 0) {
    GBuffPtr buffer;
    ERR_PASS(GBuffCreateForContext(node->trace, context, OwnedOut(buffer)));
    // A buffer without any height would put the bottom at z 0.
    if (!BufferHasHeight(buffer.get())) ERR_RETURN(ERR_BAD_ARGUMENT);
    ERR_PASS(TahCutLevelsBelowGBuffer(TAH_LEVEL_LIFT, top, cut.stepdownDistance, cut.finishDepth,
                                      cut.finishStepdown, extra.get(), node, buffer.get(), levels));
    return 0;
  }
  ERR_PASS(TahCutLevels(TAH_LEVEL_LIFT, top, cut.roughDepth, cut.stepdownDistance, cut.finishDepth,
                        cut.finishStepdown, extra.get(), levels));
  return 0;
}

// Moves the regions by the Z placement mode.
void PlaceRegions(const CUTPARAMS_t* cut, TRACELISTNODE_t* faces) {
  if (cut->zPlacementMode == 1) {
    TraceListForEach(faces, [&](TRACELISTNODE_t* node) {
      // Lifts each region by the total depth from its start height: a region at z -10 with a depth
      // of 10 goes to z 0. The whole trace is set to that height.
      TraceSetZ(TraceGetStartZ(node->trace) + cut->totalDepth, node->trace);
    });
  } else if (cut->zPlacementMode == 2) {
    TraceListForEach(faces, [&](TRACELISTNODE_t* node) { TraceSetZ(cut->topZ, node->trace); });
  }
}

// Regions come from features or, failing that, from the stock silhouette; curves are added when
// stock facing is off. They are then trimmed, placed in Z, nested and cut into levels, and each of
// these steps relies on the one before.
int32_t FaceBody(CProgressMonitor* progress, STOCK_t* stock, GEOM_t* part, CVGEOM_t* curveGeometry,
                 const MILLTOOL_t* tool, CUTPARAMS_t* cut, ENGRETPARAMS_t* engret, const CLEARANCEPARAMS_t* clearance,
                 MACHCTX_t* context, TRACELISTNODE_t** regions, CMopMachFeatures* features, PATH2AXISRUN_t* frame) {
  FaceRun run;
  ERR_PASS(CheckBlocks(tool, cut, engret, clearance, frame->toolpath, &run.tolerance));
  // The part's heights come from the caller's context only.
  if (cut->followPartOn != 0 && context == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double t = run.tolerance;
  const bool faceStock = cut->faceTheStock != 0;
  const bool stockHasGeometry = stock != nullptr && stock->shape != nullptr && GeomHasContent(stock->shape) != 0;
  TRACELISTNODE_t* given = regions != nullptr ? *regions : nullptr;
  // Stops early when there is no list, no feature and no stock that could be faced.
  if (given == nullptr && !HasFeatures(features) && !(faceStock && stockHasGeometry)) ERR_RETURN(kNoRegion);
  run.tool = tool;
  run.cut = cut;
  run.progress = progress;
  run.engageDistance = EngageDistance(engret);
  run.angle = cut->patternAngle * kDegrees;
  ERR_PASS(PathEntryExitFromParams(kFaceKind, engret, &run.block));

  TraceListPtr faces;
  FeatureEntries entries;
  if (HasFeatures(features)) {
    ERR_PASS(Path2AxisFeatureRegionTraces(features, t, nullptr, OwnedOut(faces), &entries.list));
  } else if (faceStock && stockHasGeometry) {
    ERR_PASS(Path3AxisSilhouetteRegions(0, t, 10.0 * t, nullptr, stock->shape, OwnedOut(faces)));
    TraceListForEach(faces.get(), [](TRACELISTNODE_t* node) { SetVertexFlags(kStockFlag, node->trace); });
    BOX_t partBox{};
    if (part != nullptr && GeomGetBox(part, &partBox) == 0 && BoxIsSet(&partBox) != 0) {
      // The silhouette is put at the part's top, when the part has a valid box, so the facing ends
      // up related to the part and not to the stock.
      TraceListForEach(faces.get(), [&](TRACELISTNODE_t* node) { TraceSetZ(partBox.maxZ, node->trace); });
    }
  }

  // Copies of the caller's list: it keeps its containment curves and starts.
  TraceListPtr curves, containment, starts;
  {
    TRACELISTNODE_t *c = nullptr, *a = nullptr, *s = nullptr;
    ERR_PASS(Path2AxisSplitMarkedCopies(given, &c, &a, &s));
    curves.reset(c);
    containment.reset(a);
    starts.reset(s);
  }
  if (given != nullptr) {
    if (faces == nullptr && curves == nullptr && starts == nullptr) ERR_RETURN(kNoRegion);
    // Containment curves and start points alone give nothing to face.
    if (faces == nullptr && curves == nullptr) ERR_RETURN(kNoRegion);
  }
  run.starts = starts.get();
  // With stock facing on, the curves do not become regions. If the stock then has no geometry and
  // there are no features, the list stays null and the run ends just below.
  if (curves != nullptr && !faceStock) {
    ERR_PASS(RegionsFromCurves(t, curves.get(), &faces));
  }
  if (faces == nullptr) ERR_RETURN(kNoRegion);

  BOX_t facesBox{};
  ERR_PASS(TraceListGetBox(faces.get(), &facesBox));
  // Computed before the trimming, because the containment is grown by the stepover.
  ERR_PASS(Path3AxisStepover(cut, tool, &facesBox, 0, &run.stepover));

  if (containment != nullptr) {
    BOX_t containBox{};
    ERR_PASS(TraceListGetBox(containment.get(), &containBox));
    double radius = tool->radius;
    (void)MToolGetRadiusAtHeight(tool, 0.0, &radius, 0);
    // The faces may reach past the containment by this much: a radius of 5, a stepover of 6 and an
    // allowance of 0.5 give 11.5.
    const double grow = radius + run.stepover + cut->stockAllowance;
    // The trim replaces the list through the pointer, so the wrapper lets go first and takes back
    // what is left before the code is checked. Otherwise a failure would leak the list or free it
    // twice.
    TRACELISTNODE_t* list = faces.release();
    const int32_t code = TaAvoidTrimTracesMode(TAAVOID_KEEP_INSIDE, TAAVOID_MODE_REGIONS, t / 4.0, containment.get(),
                                               &list, 1, grow);
    faces.reset(list);
    ERR_PASS(code);
    if (faces == nullptr) ERR_RETURN(kNoRegion);
  }
  run.placeZ = !HasFeatures(features);
  if (run.placeZ) PlaceRegions(cut, faces.get());
  // Measured again, since trimming and placement can both have changed the box. The clearance and
  // the nesting level use the new top.
  ERR_PASS(TraceListGetBox(faces.get(), &facesBox));
  ERR_PASS(ClearancePlane(frame->toolpath, stock, part, curveGeometry, ToolReach(tool), clearance, facesBox.maxZ,
                          &run.clearanceZ));

  // The regions nested: one level of all faces at their top. The level
  // takes the faces themselves, so that feature references stay on them.
  TraceListPtr faceCopies;
  // The level below takes the faces themselves, so the tail needs its own set for the skim ground.
  ERR_PASS(TraceListCopy(faces.get(), OwnedOut(faceCopies)));
  LevelPtr whole;
  ERR_PASS(TahLevelCreate(facesBox.maxZ, OwnedOut(whole)));
  whole->boundaries = faces.release();
  ERR_PASS(TahLevelNestBuild(whole.get()));

  LevelLists lists;
  ERR_PASS(PtrArrayCreate(4, 4, &lists.array));
  const int32_t pattern = cut->facePattern;
  const int32_t lineStyle = cut->lineDirection;
  // Each top node is one region with its islands below it, and becomes one entry of the array.
  ERR_PASS(ForEachNode(whole->nest, [&](TRACENEST_t* node) -> int32_t {
    const bool feature = Path2AxisNodeHasFeature(node);
    LevelPtr levels;
    if (feature) {
      ERR_PASS(Path2AxisFeaturePocketLevels(node, cut, OwnedOut(levels)));
    } else {
      ERR_PASS(RegionLevels(run, context, node, OwnedOut(levels)));
    }
    // A region without levels is skipped and does not fail the run.
    if (levels == nullptr) return 0;
    ZLEVEL_t* level = levels.get();
    do {
      if (feature) {
        ERR_PASS(Path2AxisFeatureFaceLevelBoundary(node, level));
      } else {
        // Gives the level the loops of the region and its islands, in the flat form FillLevel
        // starts from.
        ERR_PASS(TahNestNodeToTraceList(level->z, node, &level->boundaries));
      }
      ERR_PASS(FillLevel(run, pattern, lineStyle, level));
      ERR_PASS(Path2AxisCheckCancel(progress));
      level = level->next;
    } while (level != levels.get());
    ERR_PASS(PtrArrayAppend(levels.get(), lists.array));
    (void)levels.release();
    return 0;
  }));
  ERR_PASS(Path2AxisOutputLevels(kFaceKind, cut->regionFirst, tool, cut, &run.block, 0, 0, run.clearanceZ,
                                 &lists.array, nullptr, frame->toolpath));
  ERR_PASS(OutputTail(run, progress, stock, part, clearance, context, faceCopies.get(), frame));
  return 0;
}

}  // namespace

// Shares the parameter list of Path2AxisFaceMachining; the region and feature arguments are not
// read.
int32_t Path2AxisFaceTopMachining(CProgressMonitor* progress, STOCK_t* stock, GEOM_t* part, CVGEOM_t* curveGeometry,
                                  const MILLTOOL_t* tool, CUTPARAMS_t* cutParams, ENGRETPARAMS_t* engageRetract,
                                  const CLEARANCEPARAMS_t* clearance, MACHCTX_t** callerContext, void* unusedA,
                                  TRACELISTNODE_t** unusedRegions, CMopMachFeatures* unusedFeatures,
                                  CLS_t* toolpath) {
  (void)unusedA, (void)unusedRegions, (void)unusedFeatures;
  PATH2AXISRUN_t frame{};
  Path2AxisRunBegin(P2A_FACE_TOP, progress, engageRetract, callerContext, toolpath, &frame);
  // Read after the run has begun: the frame has taken the context over but clears the caller's
  // pointer only at the end, so the body can still use it.
  MACHCTX_t* context = callerContext != nullptr ? *callerContext : nullptr;
  const int32_t rc = FaceTopBody(progress, stock, part, curveGeometry, tool, cutParams, engageRetract, clearance,
                                 context, &frame);
  if (rc < 0) ErrorReport(rc, __FILE__, __LINE__);
  // Has to be reached on every path once the run has begun, so no return may be put between the
  // two calls. The body's failures arrive here as a code.
  return Path2AxisRunEnd(rc, &frame);
}

int32_t Path2AxisFaceMachining(CProgressMonitor* progress, STOCK_t* stock, GEOM_t* part, CVGEOM_t* curveGeometry,
                               const MILLTOOL_t* tool, CUTPARAMS_t* cutParams, ENGRETPARAMS_t* engageRetract,
                               const CLEARANCEPARAMS_t* clearance, MACHCTX_t** callerContext, void* unused,
                               TRACELISTNODE_t** regions, CMopMachFeatures* features, CLS_t* toolpath) {
  (void)unused;
  PATH2AXISRUN_t frame{};
  Path2AxisRunBegin(P2A_FACE, progress, engageRetract, callerContext, toolpath, &frame);
  MACHCTX_t* context = callerContext != nullptr ? *callerContext : nullptr;
  // The regions are passed by address but only read; the body works on copies and leaves the list
  // with the caller.
  const int32_t rc = FaceBody(progress, stock, part, curveGeometry, tool, cutParams, engageRetract, clearance, context,
                              regions, features, &frame);
  if (rc < 0) ErrorReport(rc, __FILE__, __LINE__);
  return Path2AxisRunEnd(rc, &frame);
}
