/*
 * Scans a part for the traces where the tool has double contact and turns them into closed bands.
 * One owned trace list runs through a fixed chain in Steps: scan, optional slope split, separation
 * or orientation, removal of degenerate traces, contact update, projection, simplification and
 * widening to bands. Region curves, when given, are first nested into a tree that ScanRegion walks
 * recursively, with the scans appending to the same list and sharing one scan buffer. The caller's
 * output is touched at the last step, so a failure before it leaves that list alone.
 */
#include "path3axiscontact.h"

#include <cmath>
#include <memory>

#include "alloc.h"
#include "error.h"
#include "log.h"
#include "path3axis.h"
#include "progressmonitor.h"
#include "proj.h"
#include "sbuff.h"
#include "tafscan.h"
#include "taftrace.h"
#include "tah.h"
#include "tahnest.h"
#include "traceclean.h"
#include "tracejoin.h"
#include "tracenest.h"
#include "tracepolyline.h"
#include "tracetransform.h"
#include "tmregtrace.h"

namespace {

constexpr int32_t kRegionFlags = 2;
constexpr int32_t kJoinModeSides = 1;     // TafJoinOpenTraces by side shapes
// Floor for the minimum trace length, in mean tolerances: at a mean tolerance of 0.01 the limit
// does not fall below 0.1.
constexpr double kMinLengthTolerances = 10;
// Joining distance in cells: with a maximum cell of 2, ends up to 3 apart are candidates.
constexpr double kJoinCells = 1.5;

// SBuffFree wants the address of a pointer, so the deleter hands it its own by-value copy; the
// unique_ptr clears its pointer itself.
struct SBuffFreeFn {
  void operator()(SBUFF_t* sbuff) const { (void)SBuffFree(&sbuff); }
};
using SBuffPtr = std::unique_ptr<SBUFF_t, SBuffFreeFn>;
using LevelPtr = Owned<ZLEVEL_t, TahLevelListFree>;

void WriteLine(bool ending) {
  const std::u16string line = Path3AxisLogLine(PATH3AXIS_CONTACT_BOUNDARIES_REGIONS, ending);
  (void)LogWrite(line.c_str());  // the log has no failure worth stopping for
}

// The arguments that stay the same through the recursion of ScanRegion. The pointers are borrowed,
// and sbuff is reused by one scan after another.
struct ScanSettings {
  CProgressMonitor* monitor;
  MACHCTX_t* context;
  double minLength;
  double angleLimit;
  int32_t keepOrientation;
  double maxCell;
  SBUFF_t* sbuff;
};

// Scans the region, then the regions inside each of its islands. *found
// counts the scans that gave traces.
int32_t ScanRegion(const ScanSettings& s, const TRACENEST_t* region, int32_t* found, TRACELISTNODE_t** traces) {
  const int32_t code = TafScanBoundaries(s.monitor, s.context, s.minLength, 0, s.angleLimit, kJoinModeSides,
                                         s.keepOrientation, s.maxCell, s.sbuff, region, traces);
  // A region without a boundary is tolerated here so that it does not stop its neighbours; the
  // caller turns a final count of 0 into the error.
  if (code == 0) ++*found;
  if (code < 0 && code != TAFSCAN_ERR_NO_BOUNDARY) ERR_RETURN(code);
  // Levels of the nest alternate between regions and islands. For a plate with a hole and a pad
  // inside the hole, the plate is scanned, the hole is passed over and the pad is scanned by the
  // recursion. Siblings form a closed ring, so each loop ends on returning to its first child.
  const TRACENEST_t* island = region->children;
  if (island == nullptr) return 0;
  do {
    const TRACENEST_t* inner = island->children;
    if (inner != nullptr) {
      do {
        ERR_PASS(ScanRegion(s, inner, found, traces));
        inner = BsListNext(inner);
      } while (inner != island->children);
    }
    island = BsListNext(island);
  } while (island != region->children);
  return 0;
}

// Region curves become traces, the traces become the boundaries of a level, and the level is
// nested. The caller's LevelPtr keeps the tree alive while its nest is walked.
int32_t BuildRegionTree(double tolerance, TRACELISTNODE_t* regionCurves, LevelPtr* level) {
  TRACELISTNODE_t* regions = nullptr;
  ERR_PASS(TmRegTraceBuildRegions(kRegionFlags, tolerance, regionCurves, &regions));
  TraceListPtr ownedRegions(regions);
  if (regions != nullptr) ERR_PASS(TraceListArcsToLines(tolerance, OwnedOut(ownedRegions)));
  ZLEVEL_t* made = nullptr;
  ERR_PASS(TahLevelCreate(0, &made));
  // The level gets its owner before the next steps can fail, and takes over the boundaries by
  // release so that they have a single owner.
  level->reset(made);
  made->boundaries = ownedRegions.release();
  ERR_PASS(TahLevelNestFromBoundaries(made));
  // Without boundaries there may be no nest; the caller then scans nothing and reports that no
  // boundary was found.
  if (made->nest != nullptr) ERR_PASS(TraceNestBuild(&made->nest));
  return 0;
}

// Moves the kept lists of the slope separation into *traces.
void KeepGroups(int32_t selection, TraceListPtr* steep, TraceListPtr* flat, TraceListPtr* shortPieces,
                TRACELISTNODE_t** traces) {
  TRACELISTNODE_t* kept = nullptr;
  // Selection 2 keeps the steep traces, 1 the flat ones, and another value joins steep, flat and
  // short pieces in that order. Lists not released here stay with the caller's owners and are
  // freed there, so short pieces are dropped for 1 and 2.
  if (selection == 2) {
    kept = steep->release();
  } else if (selection == 1) {
    kept = flat->release();
  } else {
    BsListConcat(steep->release(), &kept);
    BsListConcat(flat->release(), &kept);
    BsListConcat(shortPieces->release(), &kept);
  }
  *traces = kept;
}

int32_t SeparateSlopes(const CUTPARAMS_t& cut, CProgressMonitor* monitor, const MILLTOOL_t* tool, double tolerance,
                       double maxCell, TraceListPtr* traces) {
  TraceListPtr steep, flat, shortPieces;
  ERR_PASS(TafFilterTracesByLength(tolerance, tool, cut.hillSlopeAngle, cut.minSteepLength, cut.minFlatLength, 0,
                                   OwnedOut(*traces), OwnedOut(steep), OwnedOut(flat), OwnedOut(shortPieces)));
  // Directions are settled before the joins, because an end-to-start join depends on which end of
  // a trace is its start.
  ERR_PASS(TafOrientTracesByZ(cut.hillSlopeAngle, cut.wallDirectionMode, cut.cutMethod, steep.get(), flat.get(),
                              shortPieces.get()));
  // Steep and flat lists are joined apart, so a steep trace is not linked to a flat one. They may
  // bridge 1.5 cells, the short pieces below just one: 3 against 2 for a maximum cell of 2.
  for (TraceListPtr* list : {&steep, &flat}) {
    if (*list != nullptr) ERR_PASS(TafJoinOpenTraces(monitor, kJoinModeSides, kJoinCells * maxCell, OwnedOut(*list)));
  }
  if (shortPieces != nullptr) ERR_PASS(TraceListJoinEndToStart(maxCell, OwnedOut(shortPieces)));
  TRACELISTNODE_t* kept = nullptr;
  KeepGroups(cut.groupSelection, &steep, &flat, &shortPieces, &kept);
  traces->reset(kept);
  return 0;
}

int32_t Steps(CProgressMonitor* monitor, double maxCell, const CUTPARAMS_t& cut, TRACELISTNODE_t* regionCurves,
              MACHCTX_t* context, TRACELISTNODE_t** output) {
  const double inside = context->insideTolerance, outside = context->outsideTolerance;
  // One tolerance may be zero: 0 inside and 0.01 outside pass with a mean of 0.005. Two values of
  // 5e-7 are refused, and so are 0.01 and -0.02, whose sum is negative.
  if (!std::isfinite(inside) || !std::isfinite(outside) ||
      (inside < PATH3AXIS_MIN_TOLERANCE && outside < PATH3AXIS_MIN_TOLERANCE) || !(inside + outside > 0)) {
    ERR_RETURN(ERR_TOO_SMALL);
  }
  SBuffPtr sbuff(static_cast<SBUFF_t*>(AllocZeroed(1, sizeof(SBUFF_t))));
  if (sbuff == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  const double tolerance = 0.5 * (inside + outside);
  // At a mean tolerance of 0.01, a pencil length of 0.5 is used as it is. A pencil length of 0.05
  // is not above 0.1, so the larger of minSteepLength and 0.1 applies instead.
  const double minLength = cut.pencilMinLength > kMinLengthTolerances * tolerance
                               ? cut.pencilMinLength
                               : std::max(cut.minSteepLength, kMinLengthTolerances * tolerance);
  const MILLTOOL_t* tool = context->tool;

  TraceListPtr traces;
  ERR_PASS(Path3AxisScanContactRegions(monitor, context, minLength, cut.pencilAngleLimit, cut.cutMethod, maxCell,
                                       sbuff.get(), regionCurves, OwnedOut(traces)));
  ERR_PASS(Path3AxisPollCancel(monitor));
  // Both ends are excluded: a split angle of 0 or 90 leaves the traces whole.
  if (cut.slopeSplitAngle > 0 && cut.slopeSplitAngle < 90) {
    ERR_PASS(TafSplitTracesBySlope(cut.slopeSplitAngle, tool, OwnedOut(traces)));
  }
  // Either branch sets the directions. Separation passes the cut method on to its own orientation
  // step; without it the traces are oriented by sides and then reversed for cut method 1.
  if (cut.slopeSeparationOn != 0) {
    ERR_PASS(SeparateSlopes(cut, monitor, tool, tolerance, maxCell, &traces));
  } else {
    (void)TafOrientTracesBySides(traces.get());  // always 0
    if (cut.cutMethod == 1) (void)TraceListReverse(traces.get());
  }
  ERR_PASS(Path3AxisPollCancel(monitor));
  (void)TraceListRemoveDegenerate(OwnedOut(traces));  // its count is not needed
  // The list can be empty by now, for instance when the selected slope group held nothing; the
  // refinement is then skipped.
  if (traces != nullptr) {
    ERR_PASS(TafUpdateTraceContacts(context, traces.get()));
    (void)TafFixContactSides(traces.get());  // always 0
    ERR_PASS(TafProjectTraceList(context, maxCell, traces.get()));
    // The same half of the mean tolerance serves as both simplification limits, 0.005 for a mean
    // of 0.01. It is not const because it is also passed by address.
    double half = tolerance / 2;
    ERR_PASS(TraceListSimplify(half, &half, TafVertexRedundant, OwnedOut(traces)));
    (void)TafFixContactSides(traces.get());
  }
  TRACELISTNODE_t* bands = nullptr;
  ERR_PASS(TafSideTraces(traces.get(), &bands));
  // The bands go behind whatever the caller already had in *output.
  BsListConcat(bands, output);
  return 0;
}

}  // namespace

int32_t Path3AxisScanContactRegions(CProgressMonitor* monitor, MACHCTX_t* context, double minLength,
                                    double angleLimit, int32_t keepOrientation, double maxCell, SBUFF_t* sbuff,
                                    TRACELISTNODE_t* regionCurves, TRACELISTNODE_t** traces) {
  if (context == nullptr || traces == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const ScanSettings settings{monitor, context, minLength, angleLimit, keepOrientation, maxCell, sbuff};
  // Without curves a single scan decides, so its no-boundary code goes straight back to the
  // caller.
  if (regionCurves == nullptr) {
    ERR_PASS(TafScanBoundaries(monitor, context, minLength, 0, angleLimit, kJoinModeSides, keepOrientation, maxCell,
                               sbuff, nullptr, traces));
    return 0;
  }
  LevelPtr level;
  // The context's tolerances must have been checked beforehand, as Steps does.
  ERR_PASS(BuildRegionTree(0.5 * (context->insideTolerance + context->outsideTolerance), regionCurves, &level));
  int32_t found = 0;
  const TRACENEST_t* region = level->nest;
  if (region != nullptr) {
    do {
      ERR_PASS(ScanRegion(settings, region, &found, traces));
      region = BsListNext(region);
    } while (region != level->nest);
  }
  if (found == 0) ERR_RETURN(TAFSCAN_ERR_NO_BOUNDARY);
  return 0;
}

int32_t Path3AxisContactBoundariesRegions(CProgressMonitor* monitor, double maxCell, const CUTPARAMS_t* cutParams,
                                          TRACELISTNODE_t* regionCurves, MACHCTX_t** context,
                                          TRACELISTNODE_t** output) {
  WriteLine(false);
  int32_t result = 0;
  if (context == nullptr || *context == nullptr || (*context)->part == nullptr || (*context)->tool == nullptr ||
      cutParams == nullptr || output == nullptr) {
    result = ERR_BAD_ARGUMENT;
  } else {
    result = Steps(monitor, maxCell, *cutParams, regionCurves, *context, output);
  }
  // The poll comes after the argument check too, so a cancel replaces any earlier result, even a
  // bad-argument code.
  if (monitor != nullptr && monitor->IsCancelled() != 0) result = ERR_CANCELLED;
  WriteLine(true);
  return result;
}
