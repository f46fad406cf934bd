/*
 * Finishes those areas of a part that a slope scan selects, by filling them with passes and
 * projecting these onto the part. Both drivers compute clearance and stepover, scan within
 * optional regions, nest the found areas, lay a cut pattern into the nest, project it into the
 * toolpath, and lastly add links and leads and compact the markers. The hill driver scans walls
 * over a temporary floor mesh and cuts them in lines; the flat driver uses lines or offsets. A
 * second tool replaces the caller's context between scan and projection, so the context is reached
 * through its address throughout.
 */
#include "path3axiscontour.h"

#include <cfloat>
#include <cmath>
#include <functional>
#include <vector>

#include "cls.h"
#include "clsclean.h"
#include "error.h"
#include "geom.h"
#include "mesh.h"
#include "meshprimitive.h"
#include "mtool.h"
#include "owned.h"
#include "path3axisfinish.h"
#include "path3axiszlevel.h"
#include "pathoutputlinks.h"
#include "pathproject.h"
#include "proj.h"
#include "ring.h"
#include "tah.h"
#include "tahcutpattern.h"
#include "tahnest.h"
#include "taoscan.h"
#include "tracenest.h"
#include "tracepocketing.h"
#include "tpos.h"
#include "uid.h"

namespace {

constexpr int32_t kHillRegionFlags = 0;
constexpr int32_t kFlatRegionFlags = 2;
constexpr int32_t kProjectedReserve = 500;
// The low four bits of packedOptions together act as one switch: any of them set turns on rounding
// in the flat driver.
constexpr uint32_t kOption0Mask = 0xF;
constexpr double kDegree = 0.017453292519943295;
constexpr double kRightAngle = 90 * kDegree;

using LevelPtr = Owned<ZLEVEL_t, TahLevelListFree>;

// Takes the mesh out of the part's mesh list without freeing it; the part
// gets its box back and a new stamp.
void UnlinkMesh(MESH_t* mesh, GEOM_t* part) {
  if (part->meshes == nullptr) return;
  RINGNODE_t* node = RingFindPtr(mesh, part->meshes);
  // A mesh that is no longer in the list is no error, so the call can be repeated. The hill driver
  // relies on that: its undo unlinks a floor that ShowTo has normally taken out already.
  if (node == nullptr) return;
  (void)RingReleaseNode(node, part->meshes);  // always 0 for a ring
  // The box must shrink back with the floor gone, and the new stamp marks the part as changed once
  // more.
  GeomUpdateBox(part);
  part->stamp = static_cast<uint32_t>(UidGetNext());
}

// The floor of the call: in the part only while a context is built over it.
struct Floor {
  // Both pointers are borrowed. The struct frees nothing; the mesh is freed by the undo that
  // ContourHillSteps registers.
  MESH_t* mesh = nullptr;
  GEOM_t* part = nullptr;

  int32_t ShowTo(MACHCTX_t** context, const std::function<int32_t()>& build) {
    ERR_PASS(GeomAddMesh(mesh, part));
    // The stamp changes before the build, so the context is made from a part already marked as
    // changed.
    part->stamp = static_cast<uint32_t>(UidGetNext());
    // The code is held back until the mesh is unlinked; returning it at once would leave the floor
    // in the caller's part after a failed build.
    const int32_t code = build();
    UnlinkMesh(mesh, part);
    (void)context;
    ERR_PASS(code);
    return 0;
  }
};

int32_t LineAreas(const PATH3AXISRUN_t& run, const CUTPARAMS_t* cutParams, double clearanceZ, double stepover,
                  double lineAngle, MACHCTX_t* context, TRACELISTNODE_t** areas) {
  LevelPtr level;
  ERR_PASS(TahLevelCreate(0.0, OwnedOut(level)));
  // The level takes the areas over, and the caller's pointer is cleared so that they have one
  // owner from here on.
  level->boundaries = *areas;
  *areas = nullptr;
  ERR_PASS(TahLevelNestFromBoundaries(level.get()));
  ERR_PASS(TraceNestBuild(&level->nest));
  // Cut method 2 means one-way lines here, whereas the flat driver decides this by the cut type.
  const int32_t oneWay = cutParams->cutMethod == 2 ? 1 : 0;
  ERR_PASS(TahCutPatternLines(run.meanTolerance, oneWay, cutParams->cutDirection, 0, 0, cutParams->cutMethod,
                              lineAngle, 0, stepover, stepover, nullptr, 0, 0, level->nest));
  ERR_PASS(Path3AxisPollCancel(run.monitor));
  if (context == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t written = 0;
  // The passes are added to the run's toolpath, so one call for each area list builds up a single
  // path.
  ERR_PASS(Path3AxisProjectNestByPath(run.monitor, 0, 0.0, context, clearanceZ, nullptr, &written, nullptr,
                                      level->nest, run.toolpath));
  ERR_PASS(Path3AxisPollCancel(run.monitor));
  return 0;
}

int32_t ContourHillSteps(const PATH3AXISRUN_t& run, STOCK_t* stock, double maxCell, SBUFF_t* sbuff,
                         const MILLTOOL_t* secondTool, CUTPARAMS_t* cutParams, ENGRETPARAMS_t* engageRetract,
                         const CLEARANCEPARAMS_t* clearance, TRACELISTNODE_t** regionCurves,
                         MACHCTX_t** contextAddress, CPath3AxisRestore* guard) {
  if (sbuff == nullptr) return ERR_BAD_ARGUMENT;
  GEOM_t* part = (*contextAddress)->part;
  const double t = run.meanTolerance;
  const double angle = Path3AxisSlopeAngle(cutParams->hillSlopeAngle);
  const double patternAngle = cutParams->patternAngle * kDegree;
  // Unit vector of the pattern in the XY plane: 0 degrees gives (1, 0), 90 degrees gives (0, 1).
  const POINT3_t direction{std::cos(patternAngle), std::sin(patternAngle), 0};
  double clearanceZ = 0;
  // Clearance, box and stepover are taken before the floor is added, so its larger extent does not
  // enter them.
  ERR_PASS(Path3AxisClearanceHeight(&run.toolpath->msys, stock, part, run.toolRadius, nullptr, clearance,
                                    &clearanceZ));
  BOX_t box = part->box;
  double stepover = 0;
  // The stepover comes from the tool of the context passed in, even when a second tool makes the
  // passes later.
  ERR_PASS(Path3AxisStepover(cutParams, (*contextAddress)->tool, &box, 0, &stepover));
  LevelPtr regionLevel;
  ERR_PASS(Path3AxisSlopeRegionLevel(kHillRegionFlags, t, run.allowance, regionCurves, nullptr,
                                     OwnedOut(regionLevel)));
  // A switch that is off opens its end of the range. An upper Z of 5 with a lower Z of 10 is
  // refused, while 5 with the lower switch off, or two equal values, passes.
  const double top = cutParams->upperZOn != 0 ? cutParams->upperZ : DBL_MAX;
  const double bottom = cutParams->lowerZOn != 0 ? cutParams->lowerZ : -DBL_MAX;
  if (top < bottom) ERR_RETURN(ERR_Z_RANGE);

  // The floor: added, the context refreshed to see it, unlinked at once.
  // Every exit frees it only once it is out of the part's list.
  Floor floor;
  floor.part = part;
  // With a maximum cell of 1 and a radius of 5 the floor grows by 7, so a tool centred on the edge
  // of the box still has floor under its whole radius.
  const double grow = 2 * maxCell + run.toolRadius;
  ERR_PASS(MeshCreateBoxBottom(&part->box, grow, grow, &floor.mesh));
  // Registered before the floor is first shown, so a failure from here on still frees it; if Add
  // itself fails, it runs the undo at once. The mesh is unlinked before it is freed, otherwise the
  // part would keep a dangling entry. The context is read through its address when the undo runs,
  // since it may have been replaced or be null by then, and is refreshed to drop the floor it was
  // built over.
  ERR_PASS(guard->Add([mesh = floor.mesh, part, contextAddress]() mutable {
    UnlinkMesh(mesh, part);
    MeshFree(&mesh);
    part->stamp = static_cast<uint32_t>(UidGetNext());
    if (*contextAddress != nullptr) (void)ProjMachCtxRefresh(*contextAddress);  // as good as it gets on the way out
  }));
  // The refreshed context keeps the floor for the scans below, although the part's own list is
  // already without it.
  ERR_PASS(floor.ShowTo(contextAddress, [&]() { return ProjMachCtxRefresh(*contextAddress); }));

  std::vector<int32_t> modes;
  if (cutParams->wallDirectionMode == 0) {
    modes = {SLOPE_WALLS_ALONG};
  } else if (cutParams->wallDirectionMode == 1) {
    modes = {SLOPE_WALLS_ACROSS};
  } else {
    // Other mode values scan both ways, and the order matters: the place in this list later
    // selects the line angle.
    modes = {SLOPE_WALLS_ALONG, SLOPE_WALLS_ACROSS};
  }
  std::vector<TraceListPtr> areaLists(modes.size());
  TRACENEST_t* regions = regionLevel.get() != nullptr ? regionLevel->nest : nullptr;
  for (size_t k = 0; k < modes.size(); ++k) {
    TRACELISTNODE_t* found = nullptr;
    const int32_t code = TaoScanSlopeAreas(run.monitor, modes[k], angle, bottom, top, &direction, nullptr,
                                           *contextAddress, maxCell, sbuff, regions, &found);
    // The list gets its owner before the code is looked at, so traces from a failed scan are
    // freed.
    areaLists[k].reset(found);
    ERR_PASS(code);
    ERR_PASS(Path3AxisPollCancel(run.monitor));
  }
  if (secondTool != nullptr) {
    // The areas found with the first tool are kept, and just the context is rebuilt. The floor has
    // to be shown again, as the new context is made from the part's mesh list. A failure can leave
    // the address null, which the undo checks for.
    ProjMachCtxFree(contextAddress);
    ERR_PASS(floor.ShowTo(contextAddress, [&]() -> int32_t {
      ERR_PASS(ProjMachCtxUpdate(run.monitor, 0, cutParams->insideTolerance, cutParams->outsideTolerance,
                                 cutParams->stockAllowance, secondTool, part, contextAddress));
      // Polling inside the build lets a cancel go through ShowTo, which unlinks the floor first.
      ERR_PASS(Path3AxisPollCancel(run.monitor));
      return 0;
    }));
  }
  for (size_t k = 0; k < areaLists.size(); ++k) {
    // The line angle follows the list's place, not its scan mode.
    const double lineAngle = k == 0 ? patternAngle + kRightAngle : patternAngle;
    // A scan that found nothing is skipped without an error.
    if (areaLists[k].get() == nullptr) continue;
    TRACELISTNODE_t* areas = areaLists[k].release();
    ERR_PASS(LineAreas(run, cutParams, clearanceZ, stepover, lineAngle, *contextAddress, &areas));
  }
  // Links and leads wait until the last list is projected, so they are worked out over the passes
  // of both scans together.
  ERR_PASS(PathOutputAddLinksAndLeads(stock, *contextAddress, engageRetract, clearance, clearanceZ, run.toolpath));
  ERR_PASS(ClsCompactMarkers(run.toolpath));
  return 0;
}

// Scan, nest, pattern and projection as in the hill steps, but without a floor and without the
// upper and lower Z limits. The areas are gathered in one level, so pattern and projection run
// once.
int32_t ContourFlatSteps(const PATH3AXISRUN_t& run, STOCK_t* stock, double maxCell, SBUFF_t* sbuff,
                         const MILLTOOL_t* secondTool, CUTPARAMS_t* cutParams, ENGRETPARAMS_t* engageRetract,
                         const CLEARANCEPARAMS_t* clearance, TRACELISTNODE_t** regionCurves,
                         MACHCTX_t** contextAddress) {
  if (sbuff == nullptr) return ERR_BAD_ARGUMENT;
  GEOM_t* part = (*contextAddress)->part;
  const double t = run.meanTolerance;
  const double angle = Path3AxisSlopeAngle(cutParams->flatSlopeAngle);
  const double patternAngle = cutParams->patternAngle * kDegree;
  POINT3_t direction{std::cos(patternAngle), std::sin(patternAngle), 0};
  double clearanceZ = 0;
  ERR_PASS(Path3AxisClearanceHeight(&run.toolpath->msys, stock, part, run.toolRadius, nullptr, clearance,
                                    &clearanceZ));
  BOX_t box = part->box;
  double stepover = 0;
  ERR_PASS(Path3AxisStepover(cutParams, (*contextAddress)->tool, &box, 0, &stepover));
  LevelPtr regionLevel;
  ERR_PASS(Path3AxisSlopeRegionLevel(kFlatRegionFlags, t, run.allowance, regionCurves, nullptr,
                                     OwnedOut(regionLevel)));
  TRACENEST_t* regions = nullptr;
  if (regionLevel.get() != nullptr) {
    regions = regionLevel->nest;
    // Regions are oriented before the scan uses them; without a region level the scan gets a null
    // nest.
    ERR_PASS(TraceNestOrient(regions));
  }
  TRACELISTNODE_t* found = nullptr;
  {
    const int32_t code = TaoScanSlopeAreas(run.monitor, SLOPE_STEEP, angle, -DBL_MAX, DBL_MAX, &direction, nullptr,
                                           *contextAddress, maxCell, sbuff, regions, &found);
    TraceListPtr held(found);
    ERR_PASS(code);
    found = held.release();
  }
  LevelPtr areaLevel;
  {
    // The raw list is owned again before the poll, so a cancel frees it; the level takes it over
    // once it exists.
    TraceListPtr held(found);
    ERR_PASS(Path3AxisPollCancel(run.monitor));
    ERR_PASS(TahLevelCreate(0.0, OwnedOut(areaLevel)));
    areaLevel->boundaries = held.release();
  }
  ERR_PASS(TahLevelNestFromBoundaries(areaLevel.get()));
  ERR_PASS(TraceNestBuild(&areaLevel->nest));
  ERR_PASS(Path3AxisPollCancel(run.monitor));

  // The radius is capped at half the stepover: a maximum of 2 with a stepover of 3 gives 1.5, as a
  // wider arc would not fit between neighbouring passes.
  const double linkRadius = std::min(cutParams->maxLinkRadius, stepover / 2);
  // A null pointer switches rounding off. The pointer refers to the local above, which outlives
  // the pattern calls.
  const double* rounding = (cutParams->packedOptions & kOption0Mask) != 0 ? &linkRadius : nullptr;
  const int32_t pattern = cutParams->patternKind;
  // Pattern 0 fills the areas with parallel lines at the pattern angle, 1 with offsets of their
  // boundaries. Another value leaves the nest as it was built.
  if (pattern == 0) {
    const int32_t oneWay = cutParams->cutType == ZKTAX_ZIG ? 1 : 0;
    ERR_PASS(TahCutPatternLines(t, oneWay, cutParams->cutDirection, 0, cutParams->boundaryPassOn,
                                cutParams->cutMethod, patternAngle, 0, stepover, stepover, rounding, 0, 0,
                                areaLevel->nest));
  } else if (pattern == 1) {
    // Simplification is ten times finer than the offset tolerance: for a mean of 0.02 it is 0.001
    // against 0.01.
    const double simplify = t / 20;
    ERR_PASS(TracePocketingOffsetTree(cutParams->cutDirection, 0, run.toolRadius, cutParams->boundaryPassOn,
                                      cutParams->cutMethod, stepover, t / 2, &simplify, rounding, areaLevel->nest));
    // Alignment and linking work on the finished offsets in the same nest, so they must follow in
    // this order.
    ERR_PASS(TracePocketingAlignTree(1, cutParams->cutDirection, areaLevel->nest));
    ERR_PASS(TracePocketingLinkTree(1, 0, stepover, cutParams->cutDirection, areaLevel->nest));
  }
  // The pattern is already laid out with the first tool's stepover; the second tool changes just
  // the context it is projected with. This has to precede the projector, which is bound to the
  // context it is created from.
  if (secondTool != nullptr) {
    ProjMachCtxFree(contextAddress);
    ERR_PASS(ProjMachCtxUpdate(run.monitor, 0, cutParams->insideTolerance, cutParams->outsideTolerance,
                               cutParams->stockAllowance, secondTool, part, contextAddress));
    ERR_PASS(Path3AxisPollCancel(run.monitor));
  }
  RING_t* ring = nullptr;
  ERR_PASS(RingCreateReserved(sizeof(TOOLPOS_t), kProjectedReserve, &ring));
  // Declared before the projector, so the ring is destroyed after it; the projector holds the ring
  // as its sink's target.
  RingPtr heldRing(ring);
  POINTPROJECTOR_t* made = nullptr;
  ERR_PASS(ProjPointProjectorCreate(*contextAddress, nullptr, nullptr, ring, PathProjectAppendPoint, &made));
  Owned<POINTPROJECTOR_t, ProjPointProjectorFree> projector(made);
  TOOLPOS_t work{};
  int32_t linkState = 1;
  ERR_PASS(PathProjectNestPoints(run.monitor, areaLevel->nest, projector.get(), ring, clearanceZ, &work, &linkState,
                                 &direction, run.toolpath));
  ERR_PASS(Path3AxisPollCancel(run.monitor));
  ERR_PASS(PathOutputAddLinksAndLeads(stock, *contextAddress, engageRetract, clearance, clearanceZ, run.toolpath));
  ERR_PASS(ClsCompactMarkers(run.toolpath));
  return 0;
}

}  // namespace

int32_t Path3AxisContourFinishFlat(CProgressMonitor* monitor, STOCK_t* stock, double maxCell, SBUFF_t* sbuff,
                                   const MILLTOOL_t* secondTool, CUTPARAMS_t* cutParams, ENGRETPARAMS_t* engageRetract,
                                   const CLEARANCEPARAMS_t* clearance, TRACELISTNODE_t** regionCurves,
                                   MACHCTX_t** context, CLS_t* toolpath) {
  PATH3AXISRUN_t run{};
  // A null address is passed on as a null context, so that Path3AxisOpen refuses it after writing
  // the start line. A result of 0 also guarantees the part and tool that the steps dereference.
  MACHCTX_t* opened = context != nullptr ? *context : nullptr;
  int32_t result = Path3AxisOpen(PATH3AXIS_CONTOUR_FINISH_FLAT, monitor, opened, cutParams, engageRetract, clearance,
                                 toolpath, &run);
  if (result == 0) {
    // The steps get the address, not the context: with a second tool, the caller's context is the
    // second tool's on a successful return.
    result = ContourFlatSteps(run, stock, maxCell, sbuff, secondTool, cutParams, engageRetract, clearance,
                              regionCurves, context);
  }
  return Path3AxisClose(&run, result);
}

int32_t Path3AxisContourHill(CProgressMonitor* monitor, STOCK_t* stock, double maxCell, SBUFF_t* sbuff,
                             const MILLTOOL_t* secondTool, CUTPARAMS_t* cutParams, ENGRETPARAMS_t* engageRetract,
                             const CLEARANCEPARAMS_t* clearance, TRACELISTNODE_t** regionCurves, MACHCTX_t** context,
                             CLS_t* toolpath) {
  PATH3AXISRUN_t run{};
  MACHCTX_t* opened = context != nullptr ? *context : nullptr;
  int32_t result = Path3AxisOpen(PATH3AXIS_CONTOUR_HILL, monitor, opened, cutParams, engageRetract, clearance,
                                 toolpath, &run);
  if (result == 0) {
    // The guard's scope ends after the steps have freed their own objects and before
    // Path3AxisClose. The floor is therefore gone by the end sequence, and the undo cannot change
    // the result.
    CPath3AxisRestore guard;
    result = ContourHillSteps(run, stock, maxCell, sbuff, secondTool, cutParams, engageRetract, clearance,
                              regionCurves, context, &guard);
  }
  return Path3AxisClose(&run, result);
}
