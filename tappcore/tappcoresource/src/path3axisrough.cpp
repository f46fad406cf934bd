/*
 * Clears material in three drivers: horizontal roughing by step-down levels, clearing of flat
 * areas, and pocketing inside given curves. The first two scan Z levels, turn their boundaries
 * into nested regions, clear each region by a chosen pattern and write its passes; the pocket
 * driver lays one pattern over the whole nest and hands it to the finishing projection. Passes
 * stay in their region node until they are written, so nodes have to live that long. RegionWork
 * carries the settings and borrowed scratch objects from region to region. Links, leads and marker
 * cleanup come last in each driver.
 */
#include "path3axisrough.h"

#include <algorithm>
#include <cmath>

#include "array.h"
#include "bslist.h"
#include "cls.h"
#include "clsclean.h"
#include "clsquery.h"
#include "dbgdraw.h"
#include "error.h"
#include "geom.h"
#include "log.h"
#include "mtool.h"
#include "owned.h"
#include "path2axis.h"
#include "path2axispocket.h"
#include "path3axis.h"
#include "path3axisfinish.h"
#include "pathoutput.h"
#include "pathoutputlinks.h"
#include "progress.h"
#include "progressmonitor.h"
#include "proj.h"
#include "sbuff.h"
#include "stock.h"
#include "tahcutpattern.h"
#include "tahflatregions.h"
#include "tahnest.h"
#include "tahrough.h"
#include "tahscan.h"
#include "tahsortlevels.h"
#include "taradial.h"
#include "taspiral.h"
#include "tavoid.h"
#include "tawavefront.h"
#include "tmregtrace.h"
#include "tpos.h"
#include "tracefacing.h"
#include "tracepocketcornercleanup.h"
#include "tracepocketing.h"
#include "tracepocketspiral.h"
#include "tracealong.h"
#include "tracemeasure.h"
#include "tracepolyline.h"
#include "traceround.h"
#include "tracesort.h"
#include "tracestartpt.h"
#include "tracetransform.h"
#include "ustr.h"

namespace {

constexpr double kDegree = 0.017453292519943295;
constexpr double kAllowanceUsed = 1e-6;      // smaller allowances neither shift nor grow
constexpr double kStepSetting = 1e-14;       // flats step settings this small are none
constexpr double kMinStep = 1e-6;            // flats stepovers below this are refused
constexpr int32_t kNothingToMachine = -79;
constexpr int32_t kPositionsCapacity = 500;  // tool positions of the horizontal engages
constexpr int32_t kEngagesCapacity = 10;
constexpr int32_t kLinkedRegionFlags = 0;    // horizontal roughing and pocket regions
constexpr int32_t kFlatRegionFlags = 2;      // clear flats regions
constexpr int32_t kSideFlag = 0x2;           // TRACEVTX_SIDE2: a flat region's open side
constexpr int32_t kFlatsModeUsed = 1;        // the only flats mode that takes the flats group

// The release call wants the address of a list head, while an owner's deleter is given the head
// itself. The by-value parameter supplies that address, here and in FreeChains.
void ReleaseNest(TRACENEST_t* nest) { (void)TraceNestListRelease(&nest); }
using NestPtr = Owned<TRACENEST_t, ReleaseNest>;
using LevelPtr = Owned<ZLEVEL_t, TahLevelListFree>;
void FreeChains(LEVELCHAIN_t* chains) { TahLevelChainListFree(&chains); }
using ChainsPtr = Owned<LEVELCHAIN_t, FreeChains>;

// Inside 0.01 and outside 0.03 give 0.02.
double MeanTolerance(double inside, double outside) { return 0.5 * (inside + outside); }

// Which pattern table a region is cleared by.
enum class Core { kStandard, kAlternative, kRough };
// The entry service a pattern calls for.
enum class Entry { kNone, kRamps, kMoves, kFacing };

// The settings and work objects every region of one core call shares.
struct RegionWork {
  CProgressMonitor* monitor;
  Core core;
  const CUTPARAMS_t* cut;
  const ENGRETPARAMS_t* engage;
  const MILLTOOL_t* tool;
  double tol;            // mean tolerance
  double radius;         // effective tool radius
  double stepover;
  double linkRadius;     // min(maximum link radius, stepover / 2)
  bool linkRadiusUsed;   // option 0 hands it to the patterns
  int32_t entryType;     // 0, 2, 7 or 8
  int32_t linkFlag;
  double clearanceZ;
  // The projector and both arrays are borrowed from a WorkObjects or from the caller, and must
  // outlive the record.
  PROJECTOR_t* projector;
  ARRAY_t* positions;
  ARRAY_t* engages;
  const TRACELISTNODE_t* starts;  // rough core only
  const STOCK_t* stock;           // its box is the stepover's width
};

// What a region's pattern left for the steps after it.
struct PatternOutcome {
  // A pattern number without a case leaves these defaults, so no entries, engages or start point
  // are added to the region.
  Entry entry = Entry::kNone;
  bool engages = false;     // horizontal engages follow
  bool startPoint = false;  // the user's start point is applied (rough core)
  int32_t cutMethod = 0;    // for the start point and the entries
  double step = 0;          // stepover in use
};

// The pointer refers into w, so it holds only as long as w does. Null tells a pattern that no link
// radius is set.
const double* LinkRadius(const RegionWork& w) { return w.linkRadiusUsed ? &w.linkRadius : nullptr; }
double HelixRadius(const RegionWork& w) { return w.engage->entryRadius; }
// The helix radius goes to the patterns only for the helix entry; each other entry type gives
// null.
const double* HelixRadiusForEntries(const RegionWork& w) {
  return w.entryType == PATH3AXIS_ENTRY_HELIX ? &w.engage->entryRadius : nullptr;
}

double BoundaryStartZ(const TRACENEST_t* region) { return TraceGetStartZ(region->trace); }

// Lays facing passes for one region with its islands. Method, step and link radius are parameters
// because the flats table and the pocket table bring different settings, while the direction comes
// from the pocket settings in both cases.
int32_t Facing(const RegionWork& w, int32_t cutMethod, double step, const double* linkRadius, TRACENEST_t* region) {
  const double half = w.tol / 2;
  ERR_PASS(TraceFacingPasses(nullptr, w.linkFlag, w.cut->cutDirection, 0, w.radius, cutMethod, step, half, &half,
                             linkRadius, region, region->children, nullptr));
  ERR_PASS(Path3AxisPollCancel(w.monitor));
  return 0;
}

// Lays parallel lines in one region. Callers give the angle in degrees and it is converted here:
// 45 becomes about 0.785.
int32_t Lines(const RegionWork& w, int32_t boundaryPass, int32_t direction, int32_t cutMethod, double angleDegrees,
              double step, TRACENEST_t* region) {
  double clearanceZ = w.clearanceZ;  // handed over, not read
  ERR_PASS(TahCutPatternLinesNode(w.tol, &clearanceZ, boundaryPass, direction, cutMethod, angleDegrees * kDegree, 0,
                                  step, step, LinkRadius(w), 0, 0, region));
  ERR_PASS(Path3AxisPollCancel(w.monitor));
  return 0;
}

// The passes go straight into region->passGroups. z is a parameter because the flats table uses
// the height of the boundary's start and the pocket table the height it was called with.
int32_t Wavefront(const RegionWork& w, double z, int32_t cutMethod, int32_t boundaryPass, double step,
                  const TRACELISTNODE_t* starts, TRACENEST_t* region) {
  ERR_PASS(Path2AxisWavefrontRegion(w.tol, z, cutMethod, boundaryPass, step, w.cut->wavefrontLiftHeight,
                                    w.cut->wavefrontLinkFeed, HelixRadiusForEntries(w), starts, region,
                                    region->children, &region->passGroups));
  return 0;
}

// The flats table, shared by the standard and the rough core.
int32_t FlatsPattern(const RegionWork& w, TRACENEST_t* region, PatternOutcome* out) {
  const CUTPARAMS_t* cut = w.cut;
  double step = w.stepover;
  // The assignment is needed: Path3AxisFlatsStepover stores its value before the last range check,
  // so a failing call can leave a refused step in the variable.
  if (Path3AxisFlatsStepover(cut, w.tool, nullptr, 1, &step) != 0) step = w.stepover;  // falls back, unreported
  out->step = step;
  out->cutMethod = cut->flatsCutMethod;
  switch (cut->flatsPattern) {
    case 1:
    case 2: {
      // Derived anew, since the flats step may differ from the pocket stepover: step 6 with a
      // maximum of 2 gives 2, with a maximum of 5 it gives 3.
      const double flatsLinkRadius = std::min(cut->maxLinkRadius, step / 2);
      ERR_PASS(Facing(w, cut->flatsCutMethod, step, w.linkRadiusUsed ? &flatsLinkRadius : nullptr, region));
      out->entry = Entry::kFacing;
      break;
    }
    case 0:
      ERR_PASS(Lines(w, cut->flatsBoundaryPassOn, cut->flatsCutDirection, cut->flatsCutMethod,
                     cut->flatsPatternAngle, step, region));
      out->entry = Entry::kRamps;
      break;
    case 5:
      // Only the rough core hands start points to the wavefront.
      ERR_PASS(Wavefront(w, BoundaryStartZ(region), cut->flatsCutMethod, cut->flatsBoundaryPassOn, step,
                         w.core == Core::kRough ? w.starts : nullptr, region));
      out->entry = Entry::kRamps;
      break;
    default:
      // An unknown pattern leaves before the two flags below are set, so the region gets neither
      // engages nor a start point.
      return 0;
  }
  out->engages = true;
  out->startPoint = true;
  return 0;
}

// Pocket pattern 1: nested offsets linked into the region's pass groups.
int32_t Offsets(const RegionWork& w, TRACENEST_t* region) {
  const CUTPARAMS_t* cut = w.cut;
  const double half = w.tol / 2;
  const bool rough = w.core == Core::kRough;
  // The boundary pass switch sits in a different argument depending on the core: the rough core
  // passes 0 and the switch, the others pass the switch and 1. A change to one of the two places
  // has to respect the other.
  ERR_PASS(TracePocketingBuildPassSets(cut->cutDirection, rough ? 0 : cut->boundaryPassOn, w.radius,
                                       rough ? cut->boundaryPassOn : 1, cut->cutMethod, w.stepover, half, &half,
                                       LinkRadius(w), region, region->children, &region->subTree));
  ERR_PASS(Path3AxisPollCancel(w.monitor));
  // Alignment needs the offsets just built in subTree, and linking has to come after alignment and
  // corner cleanup, because it joins the offsets as they then are.
  ERR_PASS(TracePocketingAlignNode(cut->cutDirection, region, nullptr));
  if (rough) {
    // Mode 1 cleans up with the tool radius as well as the stepover, mode 2 with the stepover
    // alone. Other modes skip both, but the attach step below runs for the rough core in any case.
    if (cut->cornerCleanupMode == 1) {
      ERR_PASS(TracePocketCornerCleanupTree(w.tol, w.tool->radius, w.stepover, region));
    } else if (cut->cornerCleanupMode == 2) {
      ERR_PASS(TracePocketCornerCleanupNode(w.tol, w.stepover, region));
    }
    ERR_PASS(TracePocketCornerCleanupAttach(w.tol, region->subTree));
  }
  ERR_PASS(TracePocketingLinkNode(w.linkFlag, 0, w.stepover, cut->cutDirection, region));
  return 0;
}

// The pocket pattern table of the core.
int32_t OrdinaryPattern(const RegionWork& w, double z, TRACENEST_t* region, PatternOutcome* out) {
  const CUTPARAMS_t* cut = w.cut;
  const bool rough = w.core == Core::kRough;
  const bool alternative = w.core == Core::kAlternative;
  // Step and method are set before the switch, because several cases name only their entry service
  // and AddEntries still reads both values.
  out->step = w.stepover;
  out->cutMethod = cut->cutMethod;
  POINT3_t centre = cut->patternCentre;  // the patterns write into it; the caller's block keeps its own
  switch (cut->patternKind) {
    case 0:
      ERR_PASS(Lines(w, cut->boundaryPassOn, cut->cutDirection, cut->cutMethod, cut->patternAngle, w.stepover,
                     region));
      *out = {Entry::kRamps, true, true, cut->cutMethod, w.stepover};
      return 0;
    case 1:
      ERR_PASS(Offsets(w, region));
      *out = {Entry::kMoves, true, true, cut->cutMethod, w.stepover};
      return 0;
    case 2:
      // Pattern 2 means a region spiral for the rough core and facing passes for the other two.
      // The spiral leaves the engage and start point flags off.
      if (rough) {
        ERR_PASS(TaSpiralRegionPasses(w.tol, z, 0.0, &centre, 0, cut->cutDirection, cut->cutMethod,
                                      cut->boundaryPassOn, nullptr, w.stepover, HelixRadiusForEntries(w), region));
        out->entry = Entry::kMoves;
        return 0;
      }
      ERR_PASS(Facing(w, cut->cutMethod, w.stepover, LinkRadius(w), region));
      *out = {Entry::kFacing, true, false, cut->cutMethod, w.stepover};
      return 0;
    default:
      break;
  }
  if (alternative) return 0;  // the alternative core knows patterns 0 to 2 only
  switch (cut->patternKind) {
    case 3: {
      // The pattern takes the step by address, so it gets a copy and the shared stepover cannot
      // change.
      double step = w.stepover;
      // The comparisons turn settings into 0 or 1: the first is 1 for each cut method but 2, the
      // second is 1 for cut direction 0.
      ERR_PASS(TaRadialRegionPasses(z, 0.0, &centre, 1, cut->cutMethod != 2 ? 1 : 0, cut->cutDirection == 0 ? 1 : 0,
                                    cut->cutMethod, cut->boundaryPassOn, nullptr, &step, region));
      out->entry = Entry::kMoves;
      return 0;
    }
    case 4: {
      const double half = w.tol / 2;
      // The offsets are built and aligned with the fixed direction 1. The user's cut direction
      // comes in only when TracePocketSpiralNode joins them into a spiral.
      ERR_PASS(TracePocketingBuildPassSets(1, cut->boundaryPassOn, w.radius, cut->boundaryPassOn, cut->cutMethod,
                                           w.stepover, half, &half, LinkRadius(w), region, region->children,
                                           &region->subTree));
      ERR_PASS(TracePocketingAlignNode(1, region, nullptr));
      ERR_PASS(TracePocketSpiralNode(cut->cutDirection, cut->regionsUnnested, w.tol, w.stepover, region));
      out->entry = Entry::kMoves;
      // Besides the patterns that set all fields, this is the one that lets the rough core apply
      // the user's start point.
      out->startPoint = true;
      return 0;
    }
    case 5:
      ERR_PASS(Wavefront(w, z, cut->cutMethod, cut->boundaryPassOn, w.stepover, rough ? w.starts : nullptr,
                         region));
      out->entry = Entry::kMoves;
      return 0;
    default:
      return 0;
  }
}

// Adds the entries by the service the pattern asked for. Entry type 0 adds none, whatever the
// pattern, and the ramp angle is converted from degrees once for the three services.
int32_t AddEntries(const RegionWork& w, const PatternOutcome& pattern, double rampHeight, TRACENEST_t* region) {
  if (w.entryType == 0) return 0;
  const ENGRETPARAMS_t* e = w.engage;
  const double angle = e->rampAngle * kDegree;
  switch (pattern.entry) {
    case Entry::kRamps:
      // This service is told only whether the entry is a zigzag, so ramp and helix both go in as
      // 0.
      ERR_PASS(TahAddRampEntries(w.tol, w.clearanceZ, w.entryType == PATH3AXIS_ENTRY_ZIGZAG ? 1 : 0, e->entryLength,
                                 angle, rampHeight, region));
      break;
    case Entry::kMoves:
      // Half the step in use is handed over, so a stepover of 6 gives 3. The full entry type and
      // the helix radius go along, unlike for the ramp service.
      ERR_PASS(TahAddEntryMoves(w.tol, pattern.cutMethod, w.clearanceZ, pattern.step / 2, w.entryType,
                                e->entryLength, angle, rampHeight, HelixRadius(w), region));
      break;
    case Entry::kFacing:
      ERR_PASS(TraceFacingAddRamps(w.tol, pattern.cutMethod, w.clearanceZ, pattern.step / 2, w.entryType,
                                   e->entryLength, angle, rampHeight, HelixRadius(w), region));
      break;
    case Entry::kNone:
      break;
  }
  return 0;
}

// Pattern, start point (rough core), entries, horizontal engages and link
// rounding of one region; the passes stay in the region node.
int32_t ClearRegion(const RegionWork& w, bool flats, double z, double rampHeight, TRACENEST_t* region) {
  // Each step works on what the one before left in the region node, and pattern carries what the
  // later steps need to know about it.
  PatternOutcome pattern;
  if (flats) {
    ERR_PASS(FlatsPattern(w, region, &pattern));
  } else {
    ERR_PASS(OrdinaryPattern(w, z, region, &pattern));
  }
  // Comes before the entries, so that these are added to passes which already begin at the user's
  // point.
  if (w.core == Core::kRough && w.starts != nullptr && pattern.startPoint) {
    ERR_PASS(Path2AxisPocketStartAtNode(pattern.cutMethod, w.starts, region));
  }
  ERR_PASS(AddEntries(w, pattern, rampHeight, region));
  // The arrays are shared by the regions of a call, so positions left from the region before are
  // dropped first.
  if (pattern.engages && w.engage->horizontalEngageType == PATH3AXIS_HORIZONTAL_ENGAGE) {
    (void)ArrayClear(w.positions);
    ERR_PASS(TahAddHorizontalEngages(w.projector, w.positions, w.engage->horizontalEngageDistance, w.engages, region));
    ERR_PASS(Path3AxisPollCancel(w.monitor));
  }
  // Pattern kind 0, the parallel lines, gets no link rounding even when the setting is on.
  if (w.cut->roundLinks != 0 && w.cut->patternKind != 0) {
    ERR_PASS(TraceRoundPassLinks(w.monitor, 1, w.stepover, region));
  }
  return 0;
}

// The work objects of a core call: positions, engage points, the projector.
struct WorkObjects {
  // The projector is created with the address of positions. Members are destroyed in reverse
  // order, so the projector goes first and does not outlive the array.
  ArrayPtr positions;
  ArrayPtr engages;
  ProjectorPtr projector;
};

int32_t CreateWorkObjects(MACHCTX_t* context, WorkObjects* objects) {
  // The level scans put a floor under the part and take it out again: the
  // search structures must follow before a projector reads them.
  ERR_PASS(ProjMachCtxRefresh(context));
  ERR_PASS(ArrayCreate(sizeof(TOOLPOS_t), kPositionsCapacity, kPositionsCapacity, OwnedOut(objects->positions)));
  (void)ArrayClear(objects->positions.get());
  ERR_PASS(ArrayCreate(sizeof(POINT3_t), kEngagesCapacity, kEngagesCapacity, OwnedOut(objects->engages)));
  ERR_PASS(ProjectorCreate(context, nullptr, nullptr, objects->positions.get(), ProjAppendToolPos, nullptr,
                           OwnedOut(objects->projector)));
  return 0;
}

// The settings every core derives once per call.
int32_t PrepareWork(CProgressMonitor* monitor, Core core, const CUTPARAMS_t* cut, const ENGRETPARAMS_t* engage,
                    const STOCK_t* stock, const MILLTOOL_t* tool, double tol, double clearanceZ, RegionWork* w) {
  *w = RegionWork{};
  w->monitor = monitor;
  w->core = core;
  w->cut = cut;
  w->engage = engage;
  w->tool = tool;
  w->tol = tol;
  w->stock = stock;
  // The radius comes from the tool given, and the link radius below from the stepover, so the
  // stepover must be worked out before the link radius.
  w->radius = Path3AxisEffectiveRadius(tool);
  w->stepover = cut->stepDistance;
  // A copy is handed over, so the stock's own box cannot be changed. stock must not be null here;
  // both callers test it beforehand.
  BOX_t box = stock->box;
  ERR_PASS(Path3AxisStepover(cut, tool, &box, 1, &w->stepover));
  // Stepover 8 with a maximum of 3 gives 3; with a maximum of 10 it gives 4.
  w->linkRadius = std::min(cut->maxLinkRadius, w->stepover / 2);
  w->linkRadiusUsed = CutParamsGetOption0(cut) != 0;
  w->entryType = Path3AxisRoughEntryType(engage);
  // Set only when linkOption is 0 and the cut direction is 1; each other combination gives 0.
  w->linkFlag = engage->linkOption == 0 && cut->cutDirection == 1 ? 1 : 0;
  // Projector, arrays and start points are still null after this. The callers fill them in once
  // the level scan is done.
  w->clearanceZ = clearanceZ;
  return 0;
}

// One memo spans the regions a driver writes: the toolpath only grows meanwhile.
int32_t WriteRegion(double clearanceZ, TRACENEST_t* region, int32_t* counter, CLSFEEDMEMO_t* memo,
                    CLS_t* toolpath) {
  // A region that no pattern filled writes nothing and leaves the counter as it was.
  if (region->passGroups == nullptr) return 0;
  ERR_PASS(PathOutputPassListAppending(PATH3AXIS_REGION_MARKER, clearanceZ, region->passGroups, counter, memo,
                                       toolpath));
  return 0;
}

// ---- Flat-level cores ----------------------------------------------------------

struct FlatCoreCall {
  CProgressMonitor* monitor;
  Core core;
  TRACENEST_t* region;
  // Only the standard core reads shiftFlag, flatsMode and sbuff; the alternative entry point fills
  // them with 0 and null.
  int32_t shiftFlag;
  int32_t flatsMode;
  double maxCell;
  const CUTPARAMS_t* cut;
  const ENGRETPARAMS_t* engage;
  const STOCK_t* stock;
  MACHCTX_t* context;
  SBUFF_t* sbuff;
  double clearanceZ;
  ZLEVEL_t* levels;
  CLS_t* toolpath;
};

// Clears and writes one level. Each region is popped, cleared, written and released before the
// next, so the passes of only one region are held at a time.
int32_t ClearLevelRegions(const FlatCoreCall& call, const RegionWork& w, ZLEVEL_t* level, CLSFEEDMEMO_t* memo) {
  // An older nest is dropped because the scan may have changed the boundaries it was built from.
  if (level->nest != nullptr) (void)TraceNestListRelease(&level->nest);
  ERR_PASS(TahLevelNestFromBoundaries(level));
  ERR_PASS(TraceNestBuild(&level->nest));
  ERR_PASS(TraceNestToRegions(&level->nest));
  while (level->nest != nullptr) {
    TRACENEST_t* popped = nullptr;
    (void)BsListPopFirst(&level->nest, &popped);
    NestPtr region(popped);  // released after output, also when the clearing fails
    // Three conditions open the flats settings: the standard core, mode 1 and a boundary with an
    // open side. Clear flats passes mode 4, so its regions are cleared by the pocket pattern
    // table.
    const bool flats = call.core == Core::kStandard && call.flatsMode == kFlatsModeUsed &&
                       TraceAnyVertexFlag(region->trace, kSideFlag) != 0;
    ERR_PASS(ClearRegion(w, flats, level->z, call.engage->entryDepth, region.get()));
    // Starts anew for each region, whereas WriteOrdered runs one counter through all its regions.
    int32_t counter = 0;
    ERR_PASS(WriteRegion(call.clearanceZ, region.get(), &counter, memo, call.toolpath));
  }
  return 0;
}

// Scans the flat regions into the levels, shifts them if asked and clears level after level. It
// returns 0 without writing when there is no level or no level has a boundary.
int32_t FlatCoreSteps(const FlatCoreCall& call) {
  if (call.context == nullptr || call.context->tool == nullptr || call.cut == nullptr || call.engage == nullptr ||
      call.stock == nullptr || call.toolpath == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  MACHCTX_t* context = call.context;
  const double tol = MeanTolerance(context->insideTolerance, context->outsideTolerance);
  // Written negated so that a NaN tolerance is refused as well; a plain less-than test would let
  // it through.
  if (!(tol >= PATH3AXIS_MIN_TOLERANCE)) ERR_RETURN(ERR_TOO_SMALL);
  RegionWork w;
  ERR_PASS(PrepareWork(call.monitor, call.core, call.cut, call.engage, call.stock, context->tool, tol,
                       call.clearanceZ, &w));

  const double allowance = context->tool->offsetAllowance;
  // The shift applies to the standard core only, and an allowance of up to 1e-6 counts as none.
  const bool shift = call.core == Core::kStandard && call.shiftFlag != 0 && allowance > kAllowanceUsed;
  // A factor of 0 means the setting is not used and becomes 1.
  const double cellFactor = call.cut->cellFactor == 0 ? 1.0 : call.cut->cellFactor;
  // A local head, because the standard scan takes its address and may leave another one there; the
  // caller's pointer keeps its value.
  ZLEVEL_t* levels = call.levels;
  if (levels == nullptr) return 0;  // no level: nothing to clear
  if (call.core == Core::kStandard) {
    ERR_PASS(TahScanFlatRegions(call.monitor, call.maxCell, cellFactor, context, call.sbuff, call.region, &levels));
  } else {
    ERR_PASS(TahScanFlatRegionsByGBuffer(call.monitor, call.region, call.maxCell, context, levels));
  }
  if (levels == nullptr) return 0;
  bool anyRegion = false;
  // An allowance of 0.5 takes boundaries at Z 10 down to 9.5. Only the traces move; level->z stays
  // the same.
  const POINT3_t down{0, 0, -allowance};
  ZLEVEL_t* level = levels;
  do {
    if (level->boundaries != nullptr) {
      anyRegion = true;
      if (shift) TraceListTranslate(level->boundaries, &down);
    }
    level = level->next;
  } while (level != levels);
  // Left before the projector is built, since there is nothing to clear.
  if (!anyRegion) return 0;

  WorkObjects objects;
  ERR_PASS(CreateWorkObjects(context, &objects));
  w.projector = objects.projector.get();
  w.positions = objects.positions.get();
  w.engages = objects.engages.get();
  CLSFEEDMEMO_t memo{};
  level = levels;
  do {
    ERR_PASS(ClearLevelRegions(call, w, level, &memo));
    level = level->next;
  } while (level != levels);
  return 0;
}

// Wraps both flat cores. An abort replaces whatever result the steps gave, and a nonzero result
// empties the toolpath, including passes that earlier calls had written to it. The progress
// display is finished on each path.
int32_t RunFlatCore(const FlatCoreCall& call) {
  int32_t result = FlatCoreSteps(call);
  if (ProgressCheckAbort() != 0) result = ERR_CANCELLED;
  if (result != 0 && call.toolpath != nullptr) (void)ClsClear(call.toolpath);  // always 0
  ProgressFinish();
  return result;
}

// ---- Region-ordered roughing ------------------------------------------------------

int32_t CountLevels(const ZLEVEL_t* levels) {
  // The list is circular, so the walk ends when it is back at the head. The head must not be null,
  // because it is read before the first test.
  int32_t count = 0;
  const ZLEVEL_t* level = levels;
  do {
    ++count;
    level = level->next;
  } while (level != levels);
  return count;
}

// Stops at the first level with a boundary. Like the count above it needs a head that is not null.
bool EveryLevelEmpty(const ZLEVEL_t* levels) {
  const ZLEVEL_t* level = levels;
  do {
    if (level->boundaries != nullptr) return false;
    level = level->next;
  } while (level != levels);
  return true;
}

// The array itself is untyped, so this is right only for arrays that hold TAHCHAINENTRY_t
// elements.
const TAHCHAINENTRY_t* Entries(const ARRAY_t* array) { return static_cast<const TAHCHAINENTRY_t*>(array->data); }

// The ramp height of a region: the setting, raised to the gap up to the
// level above the region's level when entries are made.
double RampHeight(const RegionWork& w, const ZLEVEL_t* levels, double stockTop, const TRACENEST_t* region) {
  const double setting = w.engage->entryDepth;
  if (w.entryType == 0) return setting;
  // The gap lookup wants a list node, so one on the stack wraps the trace. It is not linked into a
  // list and does not own the trace.
  TRACELISTNODE_t boundary{};
  boundary.trace = region->trace;
  // Starts at the setting, which therefore remains if the lookup stores nothing.
  double height = setting;
  Path3AxisLevelGapAbove(levels, &boundary, stockTop, setting, &height);
  return height;
}

// What the sorting step leaves for clearing and writing. The entries in order and groups point to
// nodes owned by this record, so it has to live until the last pass is written.
struct RoughOrder {
  NestPtr nodes;      // owns the main region nodes
  NestPtr subNodes;   // owns the sub-level region nodes
  ChainsPtr groups;   // sub-level groups
  ArrayPtr order;     // TAHCHAINENTRY_t
};

// Fills the pass groups of all regions without writing a move: first the main regions in their
// sorted order, then the sub-level groups. WriteOrdered later picks the passes up from the same
// nodes.
int32_t ClearOrdered(const RegionWork& w, const CUTPARAMS_t* cut, const ZLEVEL_t* levels, double stockTop,
                     RoughOrder* order) {
  const int32_t count = ArrayGetCount(order->order.get());
  for (int32_t i = 0; i < count; ++i) {
    const TAHCHAINENTRY_t& entry = Entries(order->order.get())[i];
    // Entries marked with chainStart -1 are left out here and in WriteOrdered alike, so no region
    // is cleared that would not be written.
    if (entry.chainStart == -1 || entry.node == nullptr || entry.node->trace == nullptr) continue;
    TRACENEST_t* region = entry.node;
    const double ramp = RampHeight(w, levels, stockTop, region);
    // A region takes the flats settings only when the switch is on and its boundary has an open
    // side.
    const int32_t flats = cut->flatsSeparately != 0 && TraceAnyVertexFlag(region->trace, kSideFlag) != 0 ? 1 : 0;
    ERR_PASS(Path3AxisRoughRegion(w.monitor, flats, w.entryType, ramp, w.clearanceZ, cut, w.engage, w.stock,
                                  w.projector, w.positions, w.engages, w.starts, region));
  }
  LEVELCHAIN_t* group = order->groups.get();
  if (group == nullptr) return 0;
  do {
    const int32_t n = ArrayGetCount(group->chain);
    // Goes from the last entry to the first, the same direction in which WriteOrdered writes the
    // chain.
    for (int32_t i = n - 1; i >= 0; --i) {
      TRACENEST_t* region = Entries(group->chain)[i].node;
      if (region == nullptr || region->trace == nullptr) continue;
      // Sub-level regions are cleared as flats whatever the switch says, and they use the plain
      // entry depth instead of the gap to the level above.
      ERR_PASS(Path3AxisRoughRegion(w.monitor, 1, w.entryType, w.engage->entryDepth, w.clearanceZ, cut, w.engage,
                                    w.stock, w.projector, w.positions, w.engages, w.starts, region));
    }
    group = BsListNext(group);
  } while (group != order->groups.get());
  return 0;
}

// Writes each main region and, directly behind it, the sub-level regions whose group names it as
// parent. One counter runs through both kinds.
int32_t WriteOrdered(const RegionWork& w, RoughOrder* order, CLS_t* toolpath) {
  int32_t counter = 0;
  CLSFEEDMEMO_t memo{};
  const int32_t count = ArrayGetCount(order->order.get());
  for (int32_t i = 0; i < count; ++i) {
    const TAHCHAINENTRY_t& entry = Entries(order->order.get())[i];
    // A main region without passes is passed over, and its sub-level groups with it.
    if (entry.chainStart == -1 || entry.node == nullptr || entry.node->passGroups == nullptr) continue;
    ERR_PASS(WriteRegion(w.clearanceZ, entry.node, &counter, &memo, toolpath));
    ERR_PASS(Path3AxisPollCancel(w.monitor));
    LEVELCHAIN_t* group = order->groups.get();
    if (group == nullptr) continue;
    do {
      if (group->parent == entry.node) {
        // Backwards, so a chain of three entries is written as 2, 1, 0.
        for (int32_t k = ArrayGetCount(group->chain) - 1; k >= 0; --k) {
          TRACENEST_t* sub = Entries(group->chain)[k].node;
          if (sub != nullptr) ERR_PASS(WriteRegion(w.clearanceZ, sub, &counter, &memo, toolpath));
        }
      }
      group = BsListNext(group);
    } while (group != order->groups.get());
  }
  return 0;
}

// Scans the levels, sorts their regions, clears them all and then writes them. The order is fixed
// by the data: sorting needs the scanned boundaries, and clearing needs the sorted entries.
int32_t RoughLevelsSteps(CProgressMonitor* monitor, TRACENEST_t* region, int32_t secondFlag, double maxCell,
                         const CUTPARAMS_t* cut, const ENGRETPARAMS_t* engage, const STOCK_t* stock,
                         MACHCTX_t* secondContext, SBUFF_t* secondSbuff, MACHCTX_t* context, SBUFF_t* sbuff,
                         double clearanceZ, const TRACELISTNODE_t* starts, ZLEVEL_t** levels, CLS_t* toolpath) {
  if (context == nullptr || context->tool == nullptr || cut == nullptr || engage == nullptr || stock == nullptr ||
      toolpath == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const double tol = MeanTolerance(context->insideTolerance, context->outsideTolerance);
  if (!(tol >= PATH3AXIS_MIN_TOLERANCE)) ERR_RETURN(ERR_TOO_SMALL);
  const double cellFactor = cut->cellFactor == 0 ? 1.0 : cut->cellFactor;
  RegionWork w;
  ERR_PASS(PrepareWork(monitor, Core::kRough, cut, engage, stock, context->tool, tol, clearanceZ, &w));
  w.starts = starts;
  if (levels == nullptr || *levels == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const int32_t intermediate = cut->intermediateLevelsOn != 0 ? 1 : 0;
  ERR_PASS(TahScanRoughLevels(monitor, secondFlag, intermediate, stock, cut->cutMethod, maxCell, cellFactor, context,
                              sbuff, secondContext, secondSbuff, region, levels));
  // No level left after the scan is an error, whereas levels without any boundary are a normal
  // end: the next test returns 0 and nothing is written.
  if (*levels == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (EveryLevelEmpty(*levels)) return 0;

  RoughOrder order;
  if (intermediate != 0) {
    TRACENEST_t* subNodes = nullptr;
    LEVELCHAIN_t* groups = nullptr;
    // The status is tested only after both lists are with their owners, so whatever a failing sort
    // had already made is freed.
    const int32_t status = TahSortSubLevelChains(*levels, &subNodes, &groups);
    order.subNodes.reset(subNodes);
    order.groups.reset(groups);
    ERR_PASS(status);
  }
  // Three entries for each level: 4 levels give 12.
  const int32_t capacity = 3 * CountLevels(*levels);
  ERR_PASS(ArrayCreate(sizeof(TAHCHAINENTRY_t), capacity, capacity, OwnedOut(order.order)));
  {
    TRACENEST_t* nodes = nullptr;
    // A nonzero regionOrder follows a region down through the levels, 0 goes level by level. As
    // above, the nodes reach their owner before the status is tested.
    const int32_t status = cut->regionOrder != 0 ? TahSortRegionsByDepth(*levels, &nodes, order.order.get())
                                                 : TahSortRegionsByLevel(*levels, &nodes, order.order.get());
    order.nodes.reset(nodes);
    ERR_PASS(status);
  }
  WorkObjects objects;
  // Made after the scan, because the projector must see the context as the scan leaves it.
  ERR_PASS(CreateWorkObjects(context, &objects));
  w.projector = objects.projector.get();
  w.positions = objects.positions.get();
  w.engages = objects.engages.get();
  // All regions are cleared before the first is written, so a failure while clearing leaves no
  // passes of this call in the toolpath.
  ERR_PASS(ClearOrdered(w, cut, *levels, stock->box.maxZ, &order));
  ERR_PASS(WriteOrdered(w, &order, toolpath));
  return 0;
}

// ---- Drivers ---------------------------------------------------------------------

// Reports the code with this file and the line and returns it.
int32_t Reported(int32_t code, int32_t line) {
  ErrorReport(code, __FILE__, line);
  return code;
}

void WriteStartLine(int32_t driver) {
  const std::u16string line = Path3AxisLogLine(driver, false);
  (void)LogWrite(line.c_str());  // the log has no failure worth stopping for
}

void StartMonitor(CProgressMonitor* monitor) {
  if (monitor != nullptr) (void)monitor->Start();  // its answer means nothing to the drivers
}

// Engage and retract become straight with stretches at least the level
// clearance; the caller keeps the change.
void OverrideEngage(ENGRETPARAMS_t* e) {
  // Level clearance 2 with entry clearance 5 gives 5; with exit clearance 1 the retract gets 2.
  const double engage = std::max(e->levelClearance, e->entryClearance);
  const double retract = std::max(e->levelClearance, e->exitClearance);
  e->engageType = 0;
  // The stretch goes into the value and into its copy field, so code that reads either one finds
  // the same length. The retract below is treated alike.
  e->engageClearanceCopy = engage;
  e->engageClearanceOn = 1;
  e->engageClearance = engage;
  e->retractType = 0;
  e->retractLiftCopy = retract;
  e->retractLiftOn = 1;
  e->retractLift = retract;
}

// What a roughing driver makes and frees on every exit.
struct RoughWork {
  LevelPtr levels;
  LevelPtr flatLevels;
  LevelPtr regionLevel;  // its boundaries are the region traces
  TraceListPtr curves;   // horizontal roughing: the copy of the caller's curves
  TraceListPtr avoid;
  TraceListPtr starts;
  NestPtr done;          // region nodes whose main levels are roughed
};

// Region traces from the curves left in *curves (avoid curves taken out
// first), trimmed, in a region level of their own with its nest built.
int32_t BuildRegionLevel(int32_t regionFlags, double tol, double allowance, TRACELISTNODE_t** curves,
                         RoughWork* work) {
  TRACELISTNODE_t* avoid = nullptr;
  // The marked curves leave *curves, which is the caller's list, and belong to work from here on.
  TaAvoidSplitMarked(curves, &avoid);
  work->avoid.reset(avoid);
  if (*curves == nullptr) ERR_RETURN(kNothingToMachine);
  TraceListPtr regions;
  ERR_PASS(TmRegTraceBuildRegions(regionFlags, tol, *curves, OwnedOut(regions)));
  if (regions.get() != nullptr) ERR_PASS(TraceListArcsToLines(tol, OwnedOut(regions)));
  if (work->avoid.get() != nullptr) {
    // Allowances up to 1e-6 do not grow the avoid curves.
    const int32_t grow = allowance > kAllowanceUsed ? 1 : 0;
    ERR_PASS(TaAvoidTrimTraces(TAAVOID_MODE_REGIONS, tol, work->avoid.get(), OwnedOut(regions), grow, allowance));
    work->avoid.reset();
  }
  // Tested after trimming, because avoid curves that cover the regions can leave nothing.
  if (regions.get() == nullptr) ERR_RETURN(kNothingToMachine);
  ERR_PASS(TahLevelCreate(0.0, OwnedOut(work->regionLevel)));
  // The level owns the traces from here on, so the local owner has to let go of them.
  work->regionLevel->boundaries = regions.release();
  ERR_PASS(TahLevelNestFromBoundaries(work->regionLevel.get()));
  ERR_PASS(TraceNestBuild(&work->regionLevel->nest));
  return 0;
}

struct FlatsCall {
  CProgressMonitor* monitor;
  bool alternative;
  int32_t shiftFlag;
  // Horizontal roughing sets 1 and clear flats sets 4.
  int32_t flatsMode;
  double maxCell;
  const CUTPARAMS_t* cut;
  const ENGRETPARAMS_t* engage;
  const STOCK_t* stock;
  MACHCTX_t* context;
  SBUFF_t* sbuff;
  double clearanceZ;
  CLS_t* toolpath;
};

// Runs the core picked by the environment switch. The alternative one has no parameters for the
// shift flag, the flats mode and the depth buffer argument sbuff, so these have no effect there.
int32_t RunChosenCore(const FlatsCall& c, TRACENEST_t* region, ZLEVEL_t* flatLevels) {
  if (c.alternative) {
    ERR_PASS(Path3AxisClearFlatLevelsAlt(c.monitor, region, c.maxCell, c.cut, c.engage, c.stock, c.context,
                                         c.clearanceZ, flatLevels, c.toolpath));
  } else {
    ERR_PASS(Path3AxisClearFlatLevels(c.monitor, region, c.shiftFlag, c.flatsMode, c.maxCell, c.cut, c.engage,
                                      c.stock, c.context, c.sbuff, c.clearanceZ, flatLevels, c.toolpath));
  }
  return 0;
}

// One core run per region node of *regions in order (each oriented, run,
// released, the flat levels emptied after it), or one without region.
int32_t ClearFlatsPerRegion(const FlatsCall& call, NestPtr* regions, ZLEVEL_t* flatLevels) {
  // Without regions the core runs once over the flat levels with no limiting region.
  if (regions->get() == nullptr) {
    ERR_PASS(RunChosenCore(call, nullptr, flatLevels));
    return 0;
  }
  while (regions->get() != nullptr) {
    // The owner gives up the list while a node is popped, since the pop changes the head. It then
    // takes the rest back, and the popped node gets an owner of its own.
    TRACENEST_t* head = regions->release();
    TRACENEST_t* popped = nullptr;
    (void)BsListPopFirst(&head, &popped);
    regions->reset(head);
    NestPtr region(popped);
    ERR_PASS(TraceNestOrient(region.get()));
    ERR_PASS(RunChosenCore(call, region.get(), flatLevels));
    region.reset();
    // The next run scans into the same levels, so the boundaries found for this region have to go
    // first; otherwise they would be cleared again.
    TahLevelListClear(flatLevels);
  }
  return 0;
}

// Roughs the main levels, then clears the flat levels in the same regions, and finally adds links
// and leads to the joint toolpath. Region curves are optional: without them the scans run with no
// limiting region.
int32_t HorizontalRoughingSteps(const PATH3AXISRUN_t& run, int32_t secondFlag, MILLTOOL_t* tool, STOCK_t* stock,
                                double maxCell, MACHCTX_t* context, SBUFF_t* sbuff, MACHCTX_t* secondContext,
                                SBUFF_t* secondSbuff, CUTPARAMS_t* cut, ENGRETPARAMS_t* engage,
                                const CLEARANCEPARAMS_t* clearance, TRACELISTNODE_t** regionCurves) {
  const double t = run.meanTolerance;
  CLS_t* toolpath = run.toolpath;
  RoughWork work;
  const bool curvesGiven = regionCurves != nullptr && *regionCurves != nullptr;
  if (curvesGiven) {
    // The level scan and the cores need the part context.
    if (context == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
    // Start points and avoid curves are split off a copy, so the caller's list stays complete.
    ERR_PASS(TraceListCopy(*regionCurves, OwnedOut(work.curves)));
    // The split can move the list head, so the owner lets go before the call and takes back what
    // is left after it.
    TRACELISTNODE_t* curves = work.curves.release();
    TRACELISTNODE_t* starts = nullptr;
    TraceStartSplitMarked(&curves, &starts);
    work.curves.reset(curves);
    work.starts.reset(starts);
  } else {
    // Without curves both the context and sbuff are required, and a missing one gives a code of
    // its own.
    if (context == nullptr || sbuff == nullptr) ERR_RETURN(PATH3AXIS_ERR_NO_REGION_SOURCE);
  }
  // Both branches above have refused a null context, so it can be read here.
  if (context->tool == nullptr || context->part == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  GEOM_t* part = context->part;
  double step = cut->stepDistance;
  BOX_t box = stock->box;
  // The step is not read again in this function. The call makes an unusable stepover setting fail
  // here, before the level scan starts.
  ERR_PASS(Path3AxisStepover(cut, tool, &box, 1, &step));
  double clearanceZ = 0;
  ERR_PASS(Path3AxisClearanceHeight(&toolpath->msys, stock, part, run.toolRadius, nullptr, clearance, &clearanceZ));

  double stepDown = 0;
  // Gives the main levels, the distance between them and the flat levels. Either list may come
  // back empty, and both are tested before use.
  ERR_PASS(TahScanLevels(&toolpath->msys, t, cut, secondContext->part, part, context->tool, context->stockAllowance,
                         OwnedOut(work.levels), &stepDown, OwnedOut(work.flatLevels)));
  if (work.levels.get() != nullptr) {
    // The two adjustments exclude each other: with secondFlag set the levels are offset and no
    // intermediate ones are put in.
    if (secondFlag != 0) {
      ERR_PASS(TahOffsetLevels(t, work.levels.get()));
    } else if (cut->intermediateLevelsOn != 0) {
      ZLEVEL_t* levels = work.levels.release();
      // The list may have a new head afterwards, so it goes back to its owner before the status is
      // tested.
      const int32_t status = TahAddIntermediateLevels(cut->intermediateStepPercent, stepDown, &levels);
      work.levels.reset(levels);
      ERR_PASS(status);
    }
    // Keeps the clearance height from lying below the first level: a clearance of 50 with the
    // first level at 52 becomes 52.
    clearanceZ = std::max(clearanceZ, work.levels->z);
  }
  if (curvesGiven) {
    TRACELISTNODE_t* curves = work.curves.release();
    const int32_t status = BuildRegionLevel(kLinkedRegionFlags, t, run.allowance, &curves, &work);
    work.curves.reset(curves);
    ERR_PASS(status);
    // Orientation runs while the nest still has its full depth, before it is turned into separate
    // regions.
    ERR_PASS(TraceNestOrient(work.regionLevel->nest));
    ERR_PASS(TraceNestToRegions(&work.regionLevel->nest));
  }

  // The scan inside the core takes the address of the list head, so the levels are held by a plain
  // pointer until all regions are done.
  ZLEVEL_t* levels = work.levels.release();
  int32_t status = 0;
  if (work.regionLevel.get() == nullptr) {
    status = Path3AxisRoughLevels(run.monitor, nullptr, secondFlag, maxCell, cut, engage, stock, secondContext,
                                  secondSbuff, context, sbuff, clearanceZ, work.starts.get(), &levels, toolpath);
  } else {
    // Stops at the first failing region; the nodes not yet popped stay with the region level and
    // are freed with it.
    while (status == 0 && work.regionLevel->nest != nullptr) {
      TRACENEST_t* region = nullptr;
      (void)BsListPopFirst(&work.regionLevel->nest, &region);
      // Finished regions are collected, not freed, because the flat levels are cleared in the same
      // regions further down.
      TRACENEST_t* done = work.done.release();
      (void)BsListAppend(region, &done);  // a single unlinked node: cannot fail
      work.done.reset(done);
      status = Path3AxisRoughLevels(run.monitor, region, secondFlag, maxCell, cut, engage, stock, secondContext,
                                    secondSbuff, context, sbuff, clearanceZ, work.starts.get(), &levels, toolpath);
      // Empties the levels of this region's boundaries, so the next region is scanned into clean
      // ones.
      TahLevelListClear(levels);
    }
  }
  // Ownership returns before the status is tested, so the levels are freed on failure too.
  work.levels.reset(levels);
  ERR_PASS(status);

  if (work.flatLevels.get() != nullptr) {
    ERR_PASS(TahOffsetLevels(-PATH3AXIS_FLAT_DROP, work.flatLevels.get()));
    // The two flags after the core choice are shift 1 and mode 1: the standard core lowers the
    // boundaries by the allowance and clears open-sided regions with the flats settings.
    const FlatsCall call{run.monitor, Path3AxisUseAltClearFlats() != 0, 1, 1, maxCell, cut, engage, stock,
                         context,     sbuff,                            clearanceZ, toolpath};
    // done is empty when no curves were given, which leads to a single run without a region.
    ERR_PASS(ClearFlatsPerRegion(call, &work.done, work.flatLevels.get()));
  }
  // Placed after all clearing, which should still see the caller's engage settings, and before the
  // links and leads, which are to use the new ones.
  OverrideEngage(engage);
  ERR_PASS(PathOutputAddLinksAndLeads(stock, context, engage, clearance, clearanceZ, toolpath));
  ERR_PASS(ClsCompactMarkers(toolpath));
  return 0;
}

// Clears only the flat areas. The regions come from the caller's curves when there are some;
// without curves the core runs once with no limiting region.
int32_t ClearFlatsSteps(const PATH3AXISRUN_t& run, MILLTOOL_t* tool, STOCK_t* stock, double maxCell,
                        MACHCTX_t* context, SBUFF_t* sbuff, CUTPARAMS_t* cut, ENGRETPARAMS_t* engage,
                        const CLEARANCEPARAMS_t* clearance, TRACELISTNODE_t** regionCurves) {
  const double t = run.meanTolerance;
  CLS_t* toolpath = run.toolpath;
  GEOM_t* part = context->part;
  double step = cut->stepDistance;
  BOX_t box = part->box;
  // Takes the part's box as the width, where horizontal roughing takes the stock's. The step is
  // not read afterwards; the call serves to refuse a bad setting early.
  ERR_PASS(Path3AxisStepover(cut, tool, &box, 1, &step));
  double clearanceZ = 0;
  ERR_PASS(Path3AxisClearanceHeight(&toolpath->msys, stock, part, run.toolRadius, nullptr, clearance, &clearanceZ));
  RoughWork work;
  // Main levels are produced as well, but only the flat ones are cleared here. The second part and
  // the step distance are not needed and go in as null.
  ERR_PASS(TahScanLevels(&toolpath->msys, t, cut, nullptr, part, context->tool, context->stockAllowance,
                         OwnedOut(work.levels), nullptr, OwnedOut(work.flatLevels)));
  if (work.flatLevels.get() == nullptr) ERR_RETURN(PATH3AXIS_ERR_NO_FLATS);
  ERR_PASS(TahOffsetLevels(-PATH3AXIS_FLAT_DROP, work.flatLevels.get()));
  // Shift 0 and mode 4: the boundaries keep their height and the flats settings group is not used.
  const FlatsCall call{run.monitor, Path3AxisUseAltClearFlats() != 0, 0, 4, maxCell, cut, engage, stock,
                       context,     sbuff,                            clearanceZ, toolpath};
  NestPtr regions;
  if (regionCurves != nullptr && *regionCurves != nullptr) {
    // Works directly on the caller's list, so avoid curves are taken out of it.
    ERR_PASS(BuildRegionLevel(kFlatRegionFlags, t, run.allowance, regionCurves, &work));
    // The nest moves to regions, and the level's pointer is cleared so that it is not released
    // twice. The traces it was built from stay with work, which is declared first and therefore
    // outlives regions.
    regions.reset(work.regionLevel->nest);
    work.regionLevel->nest = nullptr;
  }
  ERR_PASS(ClearFlatsPerRegion(call, &regions, work.flatLevels.get()));
  OverrideEngage(engage);
  ERR_PASS(PathOutputAddLinksAndLeads(stock, context, engage, clearance, clearanceZ, toolpath));
  ERR_PASS(ClsCompactMarkers(toolpath));
  return 0;
}

// ---- Pocket machine -----------------------------------------------------------------

int32_t PocketPattern(const PATH3AXISRUN_t& run, const CUTPARAMS_t* cut, double stepover, double clearanceZ,
                      TRACENEST_t* nest) {
  const double t = run.meanTolerance;
  const double linkRadius = std::min(cut->maxLinkRadius, stepover / 2);
  const double* rounding = CutParamsGetOption0(cut) != 0 ? &linkRadius : nullptr;
  const double half = t / 2;
  // A tolerance of 0.02 gives half = 0.01 and simplify = 0.001.
  const double simplify = t / 20;
  (void)clearanceZ;  // the line pattern takes it and does not read it
  switch (cut->patternKind) {
    case 0:
      // The line pattern is told whether the cut type is ZKTAX_ZIG and gets its angle in radians.
      ERR_PASS(TahCutPatternLines(t, cut->cutType == ZKTAX_ZIG ? 1 : 0, cut->cutDirection, 0, cut->boundaryPassOn,
                                  cut->cutMethod, cut->patternAngle * kDegree, 0, stepover, stepover, rounding, 0, 0,
                                  nest));
      break;
    case 1:
      // Patterns 1 and 4 build and align the same offsets and part ways after that: this one links
      // them, the other joins them into a spiral.
      ERR_PASS(TracePocketingOffsetTree(cut->cutDirection, cut->boundaryPassOn, run.toolRadius, cut->boundaryPassOn,
                                        cut->cutMethod, stepover, half, &simplify, rounding, nest));
      ERR_PASS(TracePocketingAlignTree(1, cut->cutDirection, nest));
      ERR_PASS(TracePocketingLinkTree(1, 0, stepover, cut->cutDirection, nest));
      if (cut->roundLinks != 0) {
        // Rounds the links of each region in the sibling ring. nest is not null here, because the
        // caller tests it before choosing the pattern.
        TRACENEST_t* region = nest;
        do {
          ERR_PASS(TraceRoundPassLinks(run.monitor, 0, stepover, region));
          region = BsListNext(region);
        } while (region != nest);
      }
      break;
    case 4:
      ERR_PASS(TracePocketingOffsetTree(cut->cutDirection, cut->boundaryPassOn, run.toolRadius, cut->boundaryPassOn,
                                        cut->cutMethod, stepover, half, &simplify, rounding, nest));
      ERR_PASS(TracePocketingAlignTree(1, cut->cutDirection, nest));
      // The spiral gets half the tolerance, like the offsets it is made from.
      ERR_PASS(TracePocketSpiralTree(cut->cutDirection, cut->regionsUnnested, half, stepover, nest));
      break;
    default:
      break;  // no passes
  }
  return 0;
}

// Turns the curves into sorted regions, offsets them for the tool, lays one pattern over the
// result and hands it with the cut levels to the finishing projection. Links and leads follow,
// since they need the finished passes.
int32_t PocketMachineSteps(const PATH3AXISRUN_t& run, STOCK_t* stock, MACHCTX_t* context, CUTPARAMS_t* cut,
                           ENGRETPARAMS_t* engage, const CLEARANCEPARAMS_t* clearance,
                           TRACELISTNODE_t** regionCurves) {
  const double t = run.meanTolerance;
  CLS_t* toolpath = run.toolpath;
  RoughWork work;
  TraceListPtr regions;
  {
    TRACELISTNODE_t* avoid = nullptr;
    TaAvoidSplitMarked(regionCurves, &avoid);
    work.avoid.reset(avoid);
    if (*regionCurves == nullptr) ERR_RETURN(kNothingToMachine);
    // Regions and polylines are made at a quarter of the tolerance, 0.005 for 0.02, which leaves
    // room for the deviations of the later steps.
    ERR_PASS(TmRegTraceBuildRegions(kLinkedRegionFlags, t / 4, *regionCurves, OwnedOut(regions)));
    // The polylines get an owner of their own because the regions are still read during the
    // conversion; the move then frees the old list.
    TraceListPtr lines;
    ERR_PASS(TraceListToPolylines(t / 4, regions.get(), OwnedOut(lines)));
    regions = std::move(lines);
    if (work.avoid.get() != nullptr) {
      // Trimmed without growing. The allowance comes in later, as part of the offset distance t +
      // run.allowance.
      ERR_PASS(TaAvoidTrimTraces(TAAVOID_MODE_REGIONS, t, work.avoid.get(), OwnedOut(regions), 0, 0.0));
    }
    if (regions.get() == nullptr) ERR_RETURN(kNothingToMachine);
    const TRACESORT_t sort = CutParamsGetTraceSort(cut);
    ERR_PASS(TraceSortRegions(t, &sort, 0, OwnedOut(regions)));
  }
  const double r = run.toolRadius;
  double clearanceZ = 0;
  ERR_PASS(Path3AxisClearanceHeight(&toolpath->msys, stock, context->part, r, nullptr, clearance, &clearanceZ));
  // Without a box the pass count has no width to divide.
  if (cut->stepType == ZKTAX_STEPNUM) ERR_RETURN(PATH3AXIS_ERR_STEPOVER);
  double stepover = cut->stepDistance;
  BOX_t noWidth{};
  ERR_PASS(Path3AxisStepover(cut, context->tool, &noWidth, 0, &stepover));
  ERR_PASS(Path3AxisPollCancel(run.monitor));

  CUTLEVELS_t* made = nullptr;
  ERR_PASS(Path3AxisStepDownLevels(cut, context->part->box.maxZ, context->part->box.minZ, r, toolpath, &made));
  // Takes ownership at once, so the cut levels are freed on each return below.
  Owned<CUTLEVELS_t, Path3AxisCutLevelsFree> cutLevels(made);

  BOX_t box{};
  ERR_PASS(TraceListGetBox(regions.get(), &box));
  // One tool radius below the lowest region point: minZ 0 with a radius of 5 gives -5.
  const double z = box.minZ - r;
  {
    TRACELISTNODE_t* handed = regions.release();
    ERR_PASS(Path3AxisRegionLevelAt(z, &handed, OwnedOut(work.regionLevel)));
  }
  ERR_PASS(Path3AxisPollCancel(run.monitor));

  ZLEVEL_t* level = work.regionLevel.get();
  TraceListPtr offsets;
  double offsetDistance = 0;
  // Reads the present nest and returns its offset traces as a new list, which replaces the level's
  // boundaries below.
  ERR_PASS(TahCutPatternOffsets(0, z, t / 2, stepover, t / 2, t + run.allowance, nullptr, context->tool, level->nest,
                                &offsetDistance, OwnedOut(offsets)));
  (void)TraceNestListRelease(&level->nest);
  // The nest was released just before, as it refers to these traces. The offsets then become the
  // boundaries and the nest is built again from them.
  TraceListFree(&level->boundaries);
  level->boundaries = offsets.release();
  ERR_PASS(TahLevelNestFromBoundaries(level));
  ERR_PASS(TraceNestBuild(&level->nest));
  ERR_PASS(Path3AxisPollCancel(run.monitor));

  // The offset can leave no region at all, in which case no pattern is laid.
  if (level->nest != nullptr) ERR_PASS(PocketPattern(run, cut, stepover, clearanceZ, level->nest));
  ERR_PASS(Path3AxisPollCancel(run.monitor));
  // Comes after the whole pattern is finished, since it takes the nest with all its passes
  // together with the step-down levels.
  ERR_PASS(Path3AxisFinishProjectPasses(run.monitor, context, clearanceZ, clearance, level->nest, cutLevels.get()));
  ERR_PASS(PathOutputAddLinksAndLeads(stock, context, engage, clearance, clearanceZ, toolpath));
  ERR_PASS(ClsCompactMarkers(toolpath));
  return 0;
}

}  // namespace

// Makes a level at z from a trace list. A first nest is built only to copy its traces out at z;
// the copies then replace the originals and a second nest is built on them. The list is taken
// over, so *regions is null afterwards.
int32_t Path3AxisRegionLevelAt(double z, TRACELISTNODE_t** regions, ZLEVEL_t** level) {
  if (regions == nullptr || level == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  LevelPtr made;
  ERR_PASS(TahLevelCreate(z, OwnedOut(made)));
  // The new level owns the list from here, and the caller's pointer is cleared so that a later
  // failure does not lead to a double free.
  made->boundaries = *regions;
  *regions = nullptr;
  ERR_PASS(TahLevelNestFromBoundaries(made.get()));
  ERR_PASS(TraceNestBuild(&made->nest));
  TraceListPtr copies;
  ERR_PASS(TahNestToTraceList(z, made->nest, OwnedOut(copies)));
  (void)TraceNestListRelease(&made->nest);
  // Freed after the nest that refers to these traces and before the copies take their place.
  TraceListFree(&made->boundaries);
  made->boundaries = copies.release();
  ERR_PASS(TahLevelNestFromBoundaries(made.get()));
  ERR_PASS(TraceNestBuild(&made->nest));
  // A level already in *level is freed only once the new one is complete.
  TahLevelListFree(level);
  *level = made.release();
  return 0;
}

// Only the first character counts, so both 1 and 10 switch the alternative core on, while an unset
// or empty variable leaves it off. The variable is read at each call.
int32_t Path3AxisUseAltClearFlats() {
  const char16_t* value = UStrGetEnv(PATH3AXIS_CLEARFLATS_ENV);
  return value != nullptr && value[0] == u'1' ? 1 : 0;
}

// Lets through the three entry types that AddEntries can make. Any other setting, or a null block,
// becomes 0, which adds no entries.
int32_t Path3AxisRoughEntryType(const ENGRETPARAMS_t* engageRetract) {
  if (engageRetract == nullptr) return 0;
  const int32_t type = engageRetract->pocketEntryType;
  return type == PATH3AXIS_ENTRY_RAMP || type == PATH3AXIS_ENTRY_ZIGZAG || type == PATH3AXIS_ENTRY_HELIX ? type : 0;
}

// Works out the stepover for flats from a distance or a percentage of the tool diameter. The last
// two inputs before the result, box and ballWidth, have no influence on it.
int32_t Path3AxisFlatsStepover(const CUTPARAMS_t* cutParams, const MILLTOOL_t* tool, const BOX_t* box,
                               int32_t ballWidth, double* stepover) {
  (void)box;
  (void)ballWidth;
  if (cutParams == nullptr || tool == nullptr || stepover == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  double value = 0;
  if (cutParams->flatsStepType == ZKTAX_STEPDIST) {
    // Negated so that NaN is refused together with zero and negative settings.
    if (!(cutParams->flatsStepDistance > kStepSetting)) ERR_RETURN(PATH3AXIS_ERR_STEPOVER);
    value = cutParams->flatsStepDistance;
  } else if (cutParams->flatsStepType == ZKTAX_STEPPERCENTDIA) {
    if (!(cutParams->flatsStepPercent > kStepSetting)) ERR_RETURN(PATH3AXIS_ERR_STEPOVER);
    const bool tapered = tool->taperAngle > 0.0;
    // The allowance comes off the radius: radius 5, allowance 0.5 and 40 percent give 40 * 2 * 4.5
    // / 100 = 3.6. If nothing is left after that, the next line falls back to a radius without the
    // deduction.
    double radius = (tapered ? tool->taperBaseRadius : tool->radius) - tool->offsetAllowance;
    if (!(radius > kStepSetting)) radius = tapered ? tool->fluteTopRadius : tool->radius;
    value = cutParams->flatsStepPercent * 2 * radius / 100;
  } else {
    ERR_RETURN(PATH3AXIS_ERR_STEPOVER);
  }
  *stepover = value;
  // A valid percentage can still give too small a step: 0.001 percent with a radius of 0.01 is
  // 2e-7. *stepover already holds that value when the error is returned.
  if (!(value >= kMinStep)) ERR_RETURN(PATH3AXIS_ERR_STEPOVER);
  return 0;
}

// Draws the passes of each region in the sibling ring and goes through the islands to the regions
// inside them. Null returns 0 at once, so islands without children need no test before the
// recursive call.
int32_t Path3AxisDrawNestPasses(TRACENEST_t* regions) {
  if (regions == nullptr) return 0;
  TRACENEST_t* node = regions;
  do {
    TRACEGROUP_t* group = node->passGroups;
    if (group != nullptr) {
      do {
        TRACELISTNODE_t* trace = group->traces;
        if (trace != nullptr) {
          do {
            DbgDrawTraceColor7(trace->trace);
            trace = BsListNext(trace);
          } while (trace != group->traces);
        }
        group = BsListNext(group);
      } while (group != node->passGroups);
    }
    TRACENEST_t* island = node->children;
    if (island != nullptr) {
      do {
        (void)Path3AxisDrawNestPasses(island->children);
        island = BsListNext(island);
      } while (island != node->children);
    }
    node = BsListNext(node);
  } while (node != regions);
  return 0;
}

// The standard core behind a flat parameter list. A failure or an abort empties the toolpath.
int32_t Path3AxisClearFlatLevels(CProgressMonitor* monitor, TRACENEST_t* region, int32_t shiftFlag,
                                 int32_t flatsMode, double maxCell, const CUTPARAMS_t* cutParams,
                                 const ENGRETPARAMS_t* engageRetract, const STOCK_t* stock, MACHCTX_t* context,
                                 SBUFF_t* sbuff, double clearanceZ, ZLEVEL_t* levels, CLS_t* toolpath) {
  // The values are given by position, so their order has to follow the members of FlatCoreCall.
  const FlatCoreCall call{monitor, Core::kStandard, region, shiftFlag, flatsMode, maxCell, cutParams, engageRetract,
                          stock,   context,         sbuff,  clearanceZ, levels,   toolpath};
  return RunFlatCore(call);
}

// The alternative core: it scans through TahScanFlatRegionsByGBuffer, does not shift boundaries
// and knows neither the flats settings nor patterns 3 to 5.
int32_t Path3AxisClearFlatLevelsAlt(CProgressMonitor* monitor, TRACENEST_t* region, double maxCell,
                                    const CUTPARAMS_t* cutParams, const ENGRETPARAMS_t* engageRetract,
                                    const STOCK_t* stock, MACHCTX_t* context, double clearanceZ, ZLEVEL_t* levels,
                                    CLS_t* toolpath) {
  const FlatCoreCall call{monitor, Core::kAlternative, region,  0,          0,      maxCell, cutParams, engageRetract,
                          stock,   context,            nullptr, clearanceZ, levels, toolpath};
  return RunFlatCore(call);
}

// Clears one region with the rough core's tables and leaves the passes in the node; writing them
// is up to the caller. It derives stepover, radius and link radius anew on each call, so it works
// without a prepared RegionWork.
int32_t Path3AxisRoughRegion(CProgressMonitor* monitor, int32_t flatsFlag, int32_t entryType, double rampHeight,
                             double clearanceZ, const CUTPARAMS_t* cutParams, const ENGRETPARAMS_t* engageRetract,
                             const STOCK_t* stock, PROJECTOR_t* projector, ARRAY_t* positions, ARRAY_t* engages,
                             const TRACELISTNODE_t* starts, TRACENEST_t* region) {
  if (region == nullptr || projector == nullptr || positions == nullptr || projector->context == nullptr ||
      projector->context->tool == nullptr || cutParams == nullptr || engageRetract == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  // Tool and tolerances come from the projector's context, so they match the geometry the engages
  // are checked against.
  const MACHCTX_t* context = projector->context;
  const double tol = MeanTolerance(context->insideTolerance, context->outsideTolerance);
  if (!(tol >= PATH3AXIS_MIN_TOLERANCE)) ERR_RETURN(ERR_TOO_SMALL);
  RegionWork w{};
  w.monitor = monitor;
  w.core = Core::kRough;
  w.cut = cutParams;
  w.engage = engageRetract;
  w.tool = context->tool;
  w.tol = tol;
  w.radius = Path3AxisEffectiveRadius(context->tool);
  w.stepover = cutParams->stepDistance;
  BOX_t box{};  // without a stock the pass count has no width
  if (stock != nullptr) box = stock->box;
  ERR_PASS(Path3AxisStepover(cutParams, context->tool, &box, 1, &w.stepover));
  w.linkRadius = std::min(cutParams->maxLinkRadius, w.stepover / 2);
  w.linkRadiusUsed = CutParamsGetOption0(cutParams) != 0;
  // Used as given, without the filter of Path3AxisRoughEntryType, so callers pass a type that has
  // already been through it.
  w.entryType = entryType;
  w.linkFlag = engageRetract->linkOption == 0 && cutParams->cutDirection == 1 ? 1 : 0;
  w.clearanceZ = clearanceZ;
  w.projector = projector;
  w.positions = positions;
  w.engages = engages;
  w.starts = starts;
  // The height is read from the boundary's start point, and a node without a trace counts as lying
  // at 0.
  const double z = region->trace != nullptr ? BoundaryStartZ(region) : 0.0;
  ERR_PASS(ClearRegion(w, flatsFlag != 0, z, rampHeight, region));
  return 0;
}

// Roughs the levels within one region, or without a limiting region when region is null. *levels
// stays with the caller and can have another head after the call.
int32_t Path3AxisRoughLevels(CProgressMonitor* monitor, TRACENEST_t* region, int32_t secondFlag, double maxCell,
                             const CUTPARAMS_t* cutParams, const ENGRETPARAMS_t* engageRetract, const STOCK_t* stock,
                             MACHCTX_t* secondContext, SBUFF_t* secondSbuff, MACHCTX_t* context, SBUFF_t* sbuff,
                             double clearanceZ, const TRACELISTNODE_t* starts, ZLEVEL_t** levels,
                             CLS_t* toolpath) {
  int32_t result = RoughLevelsSteps(monitor, region, secondFlag, maxCell, cutParams, engageRetract, stock,
                                    secondContext, secondSbuff, context, sbuff, clearanceZ, starts, levels,
                                    toolpath);
  // A cancel replaces any other result, a success as well as an error.
  if (Path3AxisPollCancel(monitor) != 0) result = ERR_CANCELLED;
  return result;
}

// Sets its run up by hand instead of using Path3AxisOpen, because a null context is let through to
// the step routine. The close at the end is reached on each path.
int32_t Path3AxisHorizontalRoughing(CProgressMonitor* monitor, int32_t secondFlag, MILLTOOL_t* tool,
                                    STOCK_t* stock, double maxCell, MACHCTX_t* context, SBUFF_t* sbuff,
                                    MACHCTX_t* secondContext, SBUFF_t* secondSbuff, CUTPARAMS_t* cutParams,
                                    ENGRETPARAMS_t* engageRetract, const CLEARANCEPARAMS_t* clearance,
                                    TRACELISTNODE_t** regionCurves, CLS_t* toolpath) {
  PATH3AXISRUN_t run{PATH3AXIS_HORIZONTAL_ROUGHING, monitor, toolpath, 0.0, 0.0, 0.0};
  WriteStartLine(run.driver);
  int32_t result = 0;
  // These missing arguments set the code without a report, while a context without a part is
  // reported with its line.
  if (secondSbuff == nullptr || secondContext == nullptr || tool == nullptr || stock == nullptr ||
      cutParams == nullptr || engageRetract == nullptr || clearance == nullptr || toolpath == nullptr) {
    result = ERR_BAD_ARGUMENT;
  } else if (context != nullptr && context->part == nullptr) {
    result = Reported(ERR_BAD_ARGUMENT, __LINE__);
  }
  if (result == 0) {
    // Without a context the tolerances come from the cut parameters. The step routine then ends
    // with the code that fits: a bad argument if curves were given, no region source if not.
    run.meanTolerance = context != nullptr ? MeanTolerance(context->insideTolerance, context->outsideTolerance)
                                           : MeanTolerance(cutParams->insideTolerance, cutParams->outsideTolerance);
    run.allowance = cutParams->stockAllowance;
    run.toolRadius = context != nullptr ? Path3AxisEffectiveRadius(context->tool) : 0.0;
    StartMonitor(monitor);
    if (!(run.meanTolerance >= PATH3AXIS_MIN_TOLERANCE)) result = Reported(ERR_TOO_SMALL, __LINE__);
  }
  if (result == 0) {
    result = HorizontalRoughingSteps(run, secondFlag, tool, stock, maxCell, context, sbuff, secondContext,
                                     secondSbuff, cutParams, engageRetract, clearance, regionCurves);
  }
  return Path3AxisClose(&run, result);
}

// Like horizontal roughing it fills its run by hand, but it insists on a context with tool and
// part. The separate tool argument goes into the stepover check only; the regions are cleared with
// the context's tool.
int32_t Path3AxisClearFlats(CProgressMonitor* monitor, MILLTOOL_t* tool, STOCK_t* stock, double maxCell,
                            MACHCTX_t* context, SBUFF_t* sbuff, CUTPARAMS_t* cutParams, ENGRETPARAMS_t* engageRetract,
                            const CLEARANCEPARAMS_t* clearance, TRACELISTNODE_t** regionCurves, CLS_t* toolpath) {
  PATH3AXISRUN_t run{PATH3AXIS_CLEAR_FLATS, monitor, toolpath, 0.0, 0.0, 0.0};
  WriteStartLine(run.driver);
  int32_t result = 0;
  if (context == nullptr || context->tool == nullptr || context->part == nullptr || stock == nullptr ||
      cutParams == nullptr || engageRetract == nullptr || clearance == nullptr || toolpath == nullptr) {
    result = ERR_BAD_ARGUMENT;
  }
  if (result == 0) {
    // Started only when the arguments are complete, and before the tolerance test.
    StartMonitor(monitor);
    run.meanTolerance = MeanTolerance(context->insideTolerance, context->outsideTolerance);
    run.allowance = cutParams->stockAllowance;
    run.toolRadius = Path3AxisEffectiveRadius(context->tool);
    if (!(run.meanTolerance >= PATH3AXIS_MIN_TOLERANCE)) result = Reported(ERR_TOO_SMALL, __LINE__);
  }
  if (result == 0) {
    result = ClearFlatsSteps(run, tool, stock, maxCell, context, sbuff, cutParams, engageRetract, clearance,
                             regionCurves);
  }
  return Path3AxisClose(&run, result);
}

// Curves are required here, as no region is derived from the part. Only when there are some is the
// run opened in the usual way.
int32_t Path3AxisPocketMachine(CProgressMonitor* monitor, STOCK_t* stock, MACHCTX_t* context, void* unused,
                               CUTPARAMS_t* cutParams, ENGRETPARAMS_t* engageRetract,
                               const CLEARANCEPARAMS_t* clearance, TRACELISTNODE_t** regionCurves, CLS_t* toolpath) {
  (void)unused;
  PATH3AXISRUN_t run{};
  int32_t result = 0;
  if (regionCurves == nullptr || *regionCurves == nullptr) {
    // The open call is skipped on this path, so the run is filled and the start line logged by
    // hand for the close below.
    run = PATH3AXISRUN_t{PATH3AXIS_POCKET_MACHINE, monitor, toolpath, 0.0, 0.0, 0.0};
    WriteStartLine(run.driver);
    // Both branches give the same code; the difference is that only the second one reports it.
    if (context == nullptr || cutParams == nullptr || engageRetract == nullptr || clearance == nullptr) {
      result = ERR_BAD_ARGUMENT;
    } else {
      result = Reported(ERR_BAD_ARGUMENT, __LINE__);
    }
    return Path3AxisClose(&run, result);
  }
  result = Path3AxisOpen(PATH3AXIS_POCKET_MACHINE, monitor, context, cutParams, engageRetract, clearance, toolpath,
                         &run);
  // Tested after the open, so that an error found there keeps its own code.
  if (result == 0 && (stock == nullptr || toolpath == nullptr)) result = Reported(ERR_BAD_ARGUMENT, __LINE__);
  if (result == 0) {
    result = PocketMachineSteps(run, stock, context, cutParams, engageRetract, clearance, regionCurves);
  }
  return Path3AxisClose(&run, result);
}
