#include "path2axisprofile.h"

#include <cmath>

#include "error.h"
#include "mtool.h"
#include "path2axis.h"
#include "traceprofile.h"
#include "traceround.h"
#include "traceuncut.h"

namespace {

constexpr int32_t kBadStep = -61;
constexpr int32_t kBadTolerance = -33;
constexpr double kMinTolerance = 1e-6;
// Link rounding that avoids the passes' walls.
constexpr int32_t kLinkRoundMode = 2;

// The extra distance by operation type.
double ExtraByType(int32_t type, double extra, const CUTPARAMS_t& cut, const MILLTOOL_t& tool) {
  if (type == 52 || type == 56) return extra - cut.secondAllowance;
  if (type == 53) {
    const double neck = tool.neckDiameter > 0 ? tool.neckDiameter : 2.0 * tool.radius;
    const double step = tool.radius - neck / 2.0;
    if (cut.secondAllowance <= step) return extra + (step - cut.secondAllowance);
  }
  return extra;
}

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

int32_t LevelPasses(CProgressMonitor* monitor, int32_t type, int32_t side, int32_t reversalMode, double tol,
                    double uncutSize, double stepover, int32_t passCount, double finishStep, int32_t finishCount,
                    double extra, double compensation, ARRAY_t* crossings, const CUTPARAMS_t& cut,
                    const MILLTOOL_t& tool, double* firstPassDistance, int32_t startMode, int32_t depthBase,
                    double z, TRACENEST_t* regions) {
  const double e = ExtraByType(type, extra, cut, tool);
  const double roundingRadius = cut.maxLinkRadius;
  const double* rounding = CutParamsGetOption0(&cut) != 0 ? &roundingRadius : nullptr;
  double distance = 0.0;
  if (type == 56) {
    ERR_PASS(TraceProfileOffsetRegionsFromTop(&tool, z, side, tol, tol, e, compensation, startMode, rounding,
                                              crossings, &distance, regions));
  } else {
    ERR_PASS(TraceProfileOffsetRegionsByRadius(&tool, type == 53 ? 1 : 0, z, side, tol, tol, e, compensation,
                                               startMode, rounding, crossings, &distance, regions));
  }
  if (firstPassDistance != nullptr) *firstPassDistance = distance;
  ERR_PASS(TraceProfileCornerMoves(&cut, &tool, z, side, tol, regions));
  ERR_PASS(ForEachRegion(regions, [&](TRACENEST_t* region) -> int32_t {
    if (region->subTree == nullptr) return 0;
    TRACENEST_t* passes = region->subTree;
    TRACENEST_t* pass = passes;
    do {
      ERR_PASS(TraceProfileNextPasses(&tool, z, side, stepover, 0, passCount, finishStep, 0, finishCount, tol,
                                      rounding, cut.boundaryPassOn, uncutSize, &tol, crossings, regions, pass));
      pass = BsListNext(pass);
    } while (pass != passes);
    ERR_PASS(Path2AxisCheckCancel(monitor));
    ERR_PASS(TraceProfileOrderPasses(reversalMode, depthBase, stepover, region));
    if (cut.roundLinks != 0) ERR_PASS(TraceRoundPassLinks(monitor, kLinkRoundMode, stepover, region));
    return 0;
  }));
  if (cut.boundaryPassOn != 0) {
    ERR_PASS(ForEachRegion(regions, [&](TRACENEST_t* region) -> int32_t {
      if (region->passGroups != nullptr) {
        ERR_PASS(TraceUncutVisitFacingPasses(uncutSize, stepover, region->passGroups));
      }
      return 0;
    }));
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
  if (level == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (cutParams == nullptr || tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!std::isfinite(tol) || tol < kMinTolerance) ERR_RETURN(kBadTolerance);
  if (!std::isfinite(stepover) || !std::isfinite(finishStep) || !std::isfinite(extra) ||
      !std::isfinite(uncutSize) || stepover < 0 || finishStep < 0) {
    ERR_RETURN(kBadStep);
  }
  TRACENEST_t* regions = nestChoice == 0 ? level->nest : level->nestCopy;
  if (regions == nullptr) return 0;
  const int32_t code = LevelPasses(monitor, type, side, reversalMode, tol, uncutSize, stepover, passCount, finishStep,
                                   finishCount, extra, compensation, crossings, *cutParams, *tool, firstPassDistance,
                                   startMode, depthBase, level->z, regions);
  if (code < 0) {
    // What was built stays for the caller to free: shallow, so that its
    // free needs no call level per pass.
    (void)ForEachRegion(regions, [](TRACENEST_t* region) -> int32_t {
      TraceProfileFlattenPassNest(&region->subTree);
      return 0;
    });
    ERR_PASS(code);
  }
  return 0;
}
