#include "tahflatregions.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "alloc.h"
#include "array.h"
#include "bslist.h"
#include "error.h"
#include "gbuffertoolposflatareas.h"
#include "geom.h"
#include "mtoolquery.h"
#include "proj.h"
#include "progressmonitor.h"
#include "sbuff.h"
#include "tahcontainment.h"
#include "tahflatlink.h"
#include "tahscan.h"
#include "traceclean.h"
#include "tracecut.h"
#include "tracegraph.h"
#include "tracejoin.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "traceoffsetclosed.h"
#include "tracetransform.h"
#include "tpos.h"

namespace {

using NestRefPtr = Owned<TRACENEST_t, TraceNestListRelease>;
using FloatValuesPtr = Owned<float, AllocFree>;

// Probes lie this far (at most) above and below a flat level.
constexpr double kProbeOffset = 5e-4;
// Slicing request: every level.
constexpr int32_t kSliceAll = 1;
// Projector work array: 100 positions, growing by 100.
constexpr int32_t kPositionsStep = 100;
// A region whose one island differs from its outer loop by at most this many
// mean tolerances of area is a wall seen from both probes, not a flat.
constexpr double kWallAreaFactor = 5.0;
// Flat regions are shrunk by this many mean tolerances.
constexpr double kInsetFactor = 2.5;
// Clipped loops of area up to this many squared mean tolerances go.
constexpr double kClipAreaFactor = 10.0;
// Gaps are closed up to this many tolerances or cells.
constexpr double kGapFactor = 1.5;
// Join mode of the clip: at a branch the walk takes the largest turn.
constexpr int32_t kJoinLargestTurn = 1;
// Traces meeting within this are one when the kept loops are rejoined.
constexpr double kRejoinTol = 1e-6;

double MeanTol(const MACHCTX_t* context) { return 0.5 * (context->insideTolerance + context->outsideTolerance); }

[[nodiscard]] int32_t CheckCancel(CProgressMonitor* progress) {
  if (progress != nullptr && progress->IsCancelled() != 0) ERR_RETURN(ERR_CANCELLED);
  return 0;
}

std::vector<ZLEVEL_t*> LevelsOf(ZLEVEL_t* levels) {
  std::vector<ZLEVEL_t*> all;
  if (levels == nullptr) return all;
  ZLEVEL_t* level = levels;
  do {
    all.push_back(level);
    level = level->next;
  } while (level != levels);
  return all;
}

// Runs a list operation on a held list.
template <class Step>
[[nodiscard]] int32_t OnHeld(TraceListPtr* held, Step step) {
  TRACELISTNODE_t* list = held->release();
  const int32_t status = step(&list);
  held->reset(list);
  return status;
}

void AppendList(TraceListPtr* from, TraceListPtr* to) {
  TRACELISTNODE_t* list = to->release();
  (void)BsListConcat(from->release(), &list);  // always 0
  to->reset(list);
}

// The projector on the context, writing into its own position array.
struct Probe {
  ArrayPtr positions;
  ProjectorPtr projector;
};

[[nodiscard]] int32_t MakeProbe(MACHCTX_t* context, Probe* probe) {
  ARRAY_t* array = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TOOLPOS_t), kPositionsStep, kPositionsStep, &array));
  probe->positions.reset(array);
  PROJECTOR_t* made = nullptr;
  ERR_PASS(ProjectorCreate(context, nullptr, nullptr, array, ProjAppendToolPos, nullptr, &made));
  probe->projector.reset(made);
  return 0;
}

// Takes the floor mesh out of the part again when the scope ends.
class FloorGuard {
 public:
  FloorGuard(MESH_t* floor, MACHCTX_t* context) : floor_(floor), context_(context) {}
  ~FloorGuard() {
    if (floor_ != nullptr) ProjMachCtxRemoveMesh(&floor_, context_);
  }
  FloorGuard(const FloorGuard&) = delete;
  FloorGuard& operator=(const FloorGuard&) = delete;

 private:
  MESH_t* floor_;
  MACHCTX_t* context_;
};

// The level's boundaries become its altBoundaries followed by the result.
void StoreResult(TraceListPtr* result, ZLEVEL_t* level) {
  (void)TraceNestListRelease(&level->nest);
  (void)TraceListFree(&level->boundaries);
  TraceListPtr stored(level->altBoundaries);
  level->altBoundaries = nullptr;
  AppendList(result, &stored);
  level->boundaries = stored.release();
}

// *offset = the largest loop closed in XY of the inward offset by distance,
// null when the offset gives none (an open trace gives none either).
[[nodiscard]] int32_t InsetLoop(double distance, double tol, const TRACE_t* trace, CProgressMonitor* progress,
                                TracePtr* offset) {
  offset->reset();
  if (TraceIsClosedXY(trace) <= 0) return 0;
  TraceListPtr pieces;
  ERR_PASS(TraceOffsetInside(distance, tol, nullptr, trace, OwnedOut(pieces), progress));
  if (pieces == nullptr) return 0;
  TRACELISTNODE_t* list = pieces.release();
  TRACE_t* largest = nullptr;
  const int32_t status = TahTakeLargestClosed(&list, &largest);
  (void)TraceListFree(&list);
  if (status == ERR_FAILED) return 0;  // nothing closed
  ERR_PASS(status);
  offset->reset(largest);
  return 0;
}

double AreaOf(const TRACE_t* trace) {
  double area = 0;
  if (TraceArea(trace, &area) < 0) return 0;
  return std::fabs(area);
}

// The regions of the two probes' traces (both at the level's height): the
// walls seen by both probes dropped, every outer loop inset; copies of what
// stays go to *kept.
[[nodiscard]] int32_t FlatRegionsOfProbes(double meanTol, CProgressMonitor* progress, TraceListPtr* gathered,
                                          TraceListPtr* kept) {
  NestRefPtr forest;
  ERR_PASS(TraceNestFromTraceList(gathered->get(), OwnedOut(forest)));
  ERR_PASS(TraceNestBuild(OwnedOut(forest)));
  ERR_PASS(TraceNestToRegions(OwnedOut(forest)));
  const double inset = kInsetFactor * meanTol;
  return TraceListForEach(forest.get(), [&](TRACENEST_t* region) -> int32_t {
    if (region->trace == nullptr) return 0;
    const int32_t islandCount = BsListCount(region->children);
    if (islandCount == 1 &&
        std::fabs(AreaOf(region->trace) - AreaOf(region->children->trace)) <= kWallAreaFactor * meanTol) {
      return 0;
    }
    TracePtr outer;
    ERR_PASS(InsetLoop(inset, 0.1 * meanTol, region->trace, progress, &outer));
    if (outer == nullptr) return 0;
    TraceListPtr region_;
    ERR_PASS(TraceListAppendTrace(outer.get(), OwnedOut(region_)));
    (void)outer.release();
    const int32_t islands = TraceListForEach(region->children, [&](TRACENEST_t* island) -> int32_t {
      if (island->trace == nullptr) return 0;
      TracePtr copy;
      ERR_PASS(TraceCopy(island->trace, OwnedOut(copy)));
      ERR_PASS(TraceListAppendTrace(copy.get(), OwnedOut(region_)));
      (void)copy.release();
      return 0;
    });
    ERR_PASS(islands);
    AppendList(&region_, kept);
    return 0;
  });
}

// Drops the loops whose inward offset by distance gives nothing.
[[nodiscard]] int32_t KeepInsettable(double distance, double tol, CProgressMonitor* progress, TraceListPtr* list) {
  TraceListPtr kept;
  while (list->get() != nullptr) {
    TRACELISTNODE_t* head = list->release();
    TRACELISTNODE_t* node = head;
    (void)BsListRemove(node, &head);  // always 0
    list->reset(head);
    TraceListPtr single(node);
    TracePtr inset;
    ERR_PASS(InsetLoop(distance, tol, node->trace, progress, &inset));
    if (inset != nullptr) AppendList(&single, &kept);
  }
  *list = std::move(kept);
  return 0;
}

}  // namespace

int32_t TahClipFlatLevelToNest(double meanTol, double cell, const TRACENEST_t* containment, ZLEVEL_t* level) {
  if (containment == nullptr || level == nullptr || level->boundaries == nullptr) return 0;
  // The level's loops, nested and oriented; the nest stays for the test of
  // the containment pieces.
  TraceListPtr levelLoops;
  ERR_PASS(TraceListCopy(level->boundaries, OwnedOut(levelLoops)));
  NestRefPtr levelNest;
  ERR_PASS(TraceNestFromTraceList(levelLoops.get(), OwnedOut(levelNest)));
  ERR_PASS(TraceNestBuild(OwnedOut(levelNest)));
  ERR_PASS(TraceNestOrient(levelNest.get()));
  TraceListPtr pieces;
  ERR_PASS(TraceNestCopyTracesToList(levelNest.get(), OwnedOut(pieces)));

  // The containment region alone (outer loop and direct islands), as loops
  // to cut with and as a nest to test against.
  TraceListPtr regionLoops;
  ERR_PASS(TraceNestCopyRegionToList(containment, OwnedOut(regionLoops)));
  NestRefPtr regionNest;
  ERR_PASS(TraceNestFromTraceList(regionLoops.get(), OwnedOut(regionNest)));
  ERR_PASS(TraceNestBuild(OwnedOut(regionNest)));
  TraceListPtr edges;
  ERR_PASS(TraceNestCopyRegionToList(containment, OwnedOut(edges)));
  TraceListSetZ(level->z, edges.get());
  TraceListSetVertexFlags(TRACEVTX_HOLD_LINE, edges.get());

  {
    TRACELISTNODE_t* a = pieces.release();
    TRACELISTNODE_t* b = edges.release();
    const int32_t status = TraceListsSplitAtCrossings(&a, &b);
    pieces.reset(a);
    edges.reset(b);
    ERR_PASS(status);
  }
  ERR_PASS(OnHeld(&pieces, [&](TRACELISTNODE_t** list) { return TahKeepTracesInNest(0, regionNest.get(), list); }));
  ERR_PASS(OnHeld(&edges, [&](TRACELISTNODE_t** list) { return TahKeepTracesInNest(0, levelNest.get(), list); }));
  AppendList(&edges, &pieces);
  ERR_PASS(OnHeld(&pieces, [&](TRACELISTNODE_t** list) {
    return TraceGraphJoinTraces(meanTol, kJoinLargestTurn, list);
  }));
  ERR_PASS(TraceListCloseGaps(kGapFactor * meanTol, pieces.get()));
  ERR_PASS(TraceListCloseGaps(kGapFactor * cell, pieces.get()));
  (void)OnHeld(&pieces, [&](TRACELISTNODE_t** list) {
    return TraceListKeepAreaRange(kClipAreaFactor * meanTol * meanTol, nullptr, list);
  });  // always 0
  (void)TraceNestListRelease(&level->nest);
  (void)TraceListFree(&level->boundaries);
  level->boundaries = pieces.release();
  return 0;
}

int32_t TahScanFlatRegions(CProgressMonitor* progress, double cellSize, double cellFactor, MACHCTX_t* context,
                           SBUFF_t* sbuff, const TRACENEST_t* containment, ZLEVEL_t** levels) {
  if (context == nullptr || context->tool == nullptr || context->part == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (sbuff == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (levels == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*levels == nullptr) return 0;
  const double meanTol = MeanTol(context);
  const double reach = TAHFLAT_REACH_FACTOR * MToolGetMaxRadius(0, context->tool);
  const BOX_t partBox = static_cast<const GEOM_t*>(context->part)->box;
  const double grow = 2.0 * cellSize + reach;
  const BOX_t box{partBox.minX - grow, partBox.minY - grow, partBox.minZ,
                  partBox.maxX + grow, partBox.maxY + grow, partBox.maxZ};
  const double floorMargin = 2.0 * meanTol + 2.0 * reach;
  MESH_t* floor = ProjMachCtxAddFloorMesh(&box, floorMargin, floorMargin, context);
  if (floor == nullptr) ERR_RETURN(ERR_FAILED);
  FloorGuard floorGuard(floor, context);  // the add refreshed the context
  Probe probe;
  ERR_PASS(MakeProbe(context, &probe));

  // Two probe levels per flat level, in list order: above, then below.
  const std::vector<ZLEVEL_t*> flats = LevelsOf(*levels);
  const double d = std::min(kProbeOffset, 0.25 * meanTol);
  struct ProbeLevels {
    ZLEVEL_t* list = nullptr;
    ~ProbeLevels() { TahLevelListFree(&list); }
  } probes;
  std::vector<ZLEVEL_t*> above;
  std::vector<ZLEVEL_t*> below;
  for (const ZLEVEL_t* flat : flats) {
    ZLEVEL_t* up = nullptr;
    ERR_PASS(TahLevelCreate(flat->z + d, &up));
    TahLevelListAppend(up, &probes.list);
    ZLEVEL_t* down = nullptr;
    ERR_PASS(TahLevelCreate(flat->z - d, &down));
    TahLevelListAppend(down, &probes.list);
    above.push_back(up);
    below.push_back(down);
  }
  LEVELSLICE_t request{kSliceAll, probes.list, nullptr, 0};
  ERR_PASS(TahSliceLevelsBySBuff(progress, cellSize, cellFactor, &box, context, sbuff, &request, probes.list));
  const double cell = 0.5 * (sbuff->cellX + sbuff->cellY);
  const double u = std::sqrt(2.0) * cell;

  for (size_t i = 0; i < flats.size(); ++i) {
    ZLEVEL_t* flat = flats[i];
    TraceListPtr upper(above[i]->boundaries);
    above[i]->boundaries = nullptr;
    TraceListPtr lower(below[i]->boundaries);
    below[i]->boundaries = nullptr;
    TraceListPtr gathered;
    for (TraceListPtr* probeTraces : {&upper, &lower}) {
      TraceListSetZ(flat->z, probeTraces->get());
      (void)OnHeld(probeTraces, [&](TRACELISTNODE_t** list) {
        return TraceListRemoveSmall(4.0 * u, u * u, list);
      });  // always 0
    }
    TraceListPtr kept;
    if (upper == nullptr || lower == nullptr) {
      // One probe alone: the top of the part, or the floor with nothing on it.
      AppendList(&upper, &kept);
      AppendList(&lower, &kept);
    } else {
      AppendList(&upper, &gathered);
      AppendList(&lower, &gathered);
      ERR_PASS(FlatRegionsOfProbes(meanTol, progress, &gathered, &kept));
    }
    if (kept != nullptr) {
      ERR_PASS(OnHeld(&kept, [](TRACELISTNODE_t** list) { return TraceListSplitAtCrossings(list); }));
      ERR_PASS(OnHeld(&kept, [](TRACELISTNODE_t** list) { return TraceGraphJoinTraces(kRejoinTol, 0, list); }));
      (void)OnHeld(&kept, [](TRACELISTNODE_t** list) { return TraceListRemoveOpen(list); });  // always 0
      ERR_PASS(KeepInsettable(kInsetFactor * meanTol, 0.1 * meanTol, progress, &kept));
      (void)OnHeld(&kept, [&](TRACELISTNODE_t** list) {
        return TraceListKeepAreaRange(u * u, nullptr, list);
      });  // always 0
      ERR_PASS(TraceListForEach(kept.get(), [&](TRACELISTNODE_t* node) -> int32_t {
        ERR_PASS(TahMarkWallVertices(probe.projector.get(), probe.positions.get(), node->trace));
        return 0;
      }));
    }
    StoreResult(&kept, flat);
    ERR_PASS(TahClipFlatLevelToNest(meanTol, cell, containment, flat));
    ERR_PASS(CheckCancel(progress));
  }
  return 0;
}

int32_t TahScanFlatRegionsByGBuffer(CProgressMonitor* progress, const TRACENEST_t* containment, double cellSize,
                                    MACHCTX_t* context, ZLEVEL_t* levels) {
  if (context == nullptr || context->tool == nullptr || context->part == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const double meanTol = MeanTol(context);
  if (!(meanTol >= 1e-6)) ERR_RETURN(ERR_TOO_SMALL);
  if (!(cellSize > 0)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (levels == nullptr) return 0;
  const MILLTOOL_t* tool = context->tool;
  const double radius = tool->taperAngle > 0 ? tool->taperBaseRadius : tool->radius;

  // The raster's floor leaves the part when the raster goes, after the
  // probe's last projection (declared after it, so destroyed first).
  CGBufferToolPosFlatAreas raster;
  raster.context = context;
  raster.levels = levels;
  raster.stepX = cellSize;
  raster.cancelHook = progress;
  ERR_PASS(raster.Fill());
  const std::vector<ZLEVEL_t*> flats = LevelsOf(levels);
  FloatValuesPtr saved;
  if (flats.size() > 1) ERR_PASS(raster.CopyValues(OwnedOut(saved)));
  Probe probe;
  ERR_PASS(MakeProbe(context, &probe));

  for (ZLEVEL_t* flat : flats) {
    const double z = flat->z;
    raster.MarkLevel(z, meanTol);
    TraceListPtr contours;
    ERR_PASS(raster.TraceContours(z, nullptr, OwnedOut(contours)));
    if (saved != nullptr) ERR_PASS(raster.SetValues(saved.get()));
    TraceListSetZ(z, contours.get());
    if (containment != nullptr) {
      ERR_PASS(OnHeld(&contours, [&](TRACELISTNODE_t** list) {
        return raster.SplitOffHighPieces(GBUFFER_HIGH_THRESHOLD, list);
      }));
    }
    (void)OnHeld(&contours, [&](TRACELISTNODE_t** list) {
      return TraceListRemoveSmall(0.1 * radius, cellSize * cellSize, list);
    });  // always 0
    ERR_PASS(raster.TraceRegions(nullptr, z, contours.get()));
    (void)OnHeld(&contours, [&](TRACELISTNODE_t** list) {
      return TraceListRemoveSmall(0.1 * radius, cellSize * cellSize, list);
    });  // always 0
    ERR_PASS(raster.FilterRegions(z, contours.get()));
    ERR_PASS(OnHeld(&contours, [&](TRACELISTNODE_t** list) {
      return TraceListSimplify(meanTol, nullptr, nullptr, list);
    }));
    (void)OnHeld(&contours, [](TRACELISTNODE_t** list) { return TraceListRemoveDegenerate(list); });  // always 0
    if (contours != nullptr) {
      ERR_PASS(TahRestoreSharpCorners(cellSize, probe.positions.get(), probe.projector.get(), contours.get()));
    }
    ERR_PASS(TraceListCloseGaps(kGapFactor * meanTol, contours.get()));
    ERR_PASS(TraceListCloseGaps(kGapFactor * cellSize, contours.get()));
    ERR_PASS(TahOrientTracesToMaterial(0, meanTol, probe.positions.get(), probe.projector.get(), contours.get()));
    StoreResult(&contours, flat);
    ERR_PASS(TahClipFlatLevelToNest(meanTol, cellSize, containment, flat));
    ERR_PASS(CheckCancel(progress));
  }
  return 0;
}
