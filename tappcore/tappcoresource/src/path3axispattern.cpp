/*
 * Lays a flat spiral or a fan of radial lines over the machining regions and leaves the rest of
 * the finishing work to a shared sequence. Both public drivers go through one routine that opens a
 * run, fills a table of callbacks, passes it to the sequence and closes the run with the result.
 * The spacing callback fills a step record that the pattern callback reads, so spacing has to run
 * first. The spacing calculation and the fallback circle need no open run and check their own
 * arguments.
 */
#include "path3axispattern.h"

#include <cmath>
#include <functional>
#include <numbers>
#include <unordered_set>

#include "box.h"
#include "cls.h"
#include "error.h"
#include "geom.h"
#include "mtoolquery.h"
#include "path3axis.h"
#include "path3axisfinish.h"
#include "pathoutputlinks.h"
#include "proj.h"
#include "taradial.h"
#include "taspiral.h"
#include "tracebuild.h"
#include "tracenest.h"
#include "tracepolyline.h"

namespace {

// The scallop step type (the cut width at a scallop height).
constexpr int32_t kStepScallop = 3;
// A scallop height must exceed this.
constexpr double kMinScallop = 1e-14;

// The patterns report a count that does not fit an int as -2; for the
// drivers that is a spacing the part cannot take.
int32_t PatternStatus(int32_t status) {
  // The translation stands first, because the pass below would hand the code on unchanged.
  if (status == ERR_BAD_ARGUMENT) ERR_RETURN(PATH3AXIS_ERR_STEPOVER);
  ERR_PASS(status);
  return 0;
}

// The centre circles a pattern added to the level's tree refer to traces
// nobody owns (the level owns only its boundaries): its extra traces take
// them over.
int32_t AdoptPatternIslands(ZLEVEL_t* level) {
  // Filled from both lists, so a trace the level already holds is not appended a second time.
  std::unordered_set<const TRACE_t*> owned;
  (void)TraceListForEach(level->boundaries, [&](TRACELISTNODE_t* node) { owned.insert(node->trace); });
  (void)TraceListForEach(level->extraTraces, [&](TRACELISTNODE_t* node) { owned.insert(node->trace); });
  // A std::function, because the walk has to call itself by name for the children.
  std::function<int32_t(TRACENEST_t*)> walk = [&](TRACENEST_t* nodes) -> int32_t {
    return TraceListForEach(nodes, [&](TRACENEST_t* node) -> int32_t {
      // insert().second is true only at the first sight of a trace, so one shared by several nodes
      // is appended once.
      if (node->trace != nullptr && owned.insert(node->trace).second) {
        ERR_PASS(TraceListAppendTrace(node->trace, &level->extraTraces));
      }
      // The walk goes on below nodes that added nothing, since their children may still hold new
      // circles.
      ERR_PASS(walk(node->children));
      return 0;
    });
  };
  ERR_PASS(walk(level->nest));
  return 0;
}

// After the region step: arcs made lines once more, and the default circle
// when no region trace resulted.
int32_t PatternRegions(PATH3AXISFINISH_t* state) {
  if (state->regions != nullptr) {
    ERR_PASS(TraceListArcsToLines(state->run->meanTolerance, &state->regions));
    return 0;
  }
  TRACE_t* circle = nullptr;
  ERR_PASS(Path3AxisPatternDefaultRegion(&state->cutParams->patternCentre, &state->context->part->box, &circle));
  // held frees the circle if the append fails. It lets go only after the append worked, so the
  // list is then the single owner.
  TracePtr held(circle);
  ERR_PASS(TraceListAppendTrace(held.get(), &state->regions));
  (void)held.release();
  return 0;
}

// Runs both drivers; the driver code selects the spacing rules, the pattern call, the cancel poll
// and the link shaping. The callbacks capture run and step by reference, which holds because the
// sequence call ends before these locals do.
int32_t PatternDriver(int32_t driver, CProgressMonitor* monitor, STOCK_t* stock, MACHCTX_t* context,
                      CUTPARAMS_t* cutParams, const ENGRETPARAMS_t* engageRetract, const CLEARANCEPARAMS_t* clearance,
                      TRACELISTNODE_t* regionCurves, CLS_t* toolpath) {
  const bool radial = driver == PATH3AXIS_RADIAL_FINISH;
  PATH3AXISRUN_t run{};
  int32_t result = Path3AxisOpen(driver, monitor, context, cutParams, engageRetract, clearance, toolpath, &run);
  if (result == 0) {
    PATH3AXISPATTERNSTEP_t step{};
    PATH3AXISFINISHSTEPS_t steps;
    // The switch is turned round here: regionsUnnested 0 gives nestTree 1.
    steps.nestTree = cutParams->regionsUnnested != 0 ? 0 : 1;
    steps.afterRegions = PatternRegions;
    steps.spacing = [&](PATH3AXISFINISH_t* state) -> int32_t {
      ERR_PASS(Path3AxisPatternSpacing(radial ? 1 : 0, cutParams, context->tool, run.toolRadius, &step));
      state->spacing = step.spacing;
      return 0;
    };
    steps.pattern = [&](PATH3AXISFINISH_t* state) -> int32_t {
      ZLEVEL_t* level = state->level;
      int32_t status = 0;
      if (radial) {
        // One of angle and spacing is handed over and the other is null. A pass count of 5 gives
        // the angle 2 pi / 4, a quarter turn between lines.
        status = TaRadialPasses(0.0, cutParams->centreCircleRadius, &cutParams->patternCentre,
                                cutParams->centreGiven, cutParams->cutType == ZKTAX_ZIG ? 1 : 0,
                                cutParams->cutDirection == 0 ? 1 : 0, cutParams->cutMethod, 0,
                                step.byCount != 0 ? &step.angle : nullptr,
                                step.byCount != 0 ? nullptr : &step.spacing, level->nest);
      } else {
        // With a count the spacing handed over is 0, because the step record starts zeroed and
        // only the other step types set it.
        status = TaSpiralPasses(run.meanTolerance, 0.0, cutParams->centreCircleRadius, &cutParams->patternCentre,
                                cutParams->centreGiven, cutParams->cutDirection, cutParams->cutMethod, 0,
                                step.byCount != 0 ? &step.count : nullptr, step.spacing, nullptr, level->nest);
      }
      // Islands the pattern added stay owned whatever happened.
      const int32_t adopted = AdoptPatternIslands(level);
      // The pattern's own status is tested before the adoption's, so its code is the one returned
      // when both fail.
      ERR_PASS(PatternStatus(status));
      ERR_PASS(adopted);
      if (radial) ERR_PASS(Path3AxisPollCancel(monitor));
      return 0;
    };
    if (radial) {
      steps.afterMerge = [&](PATH3AXISFINISH_t* state) -> int32_t {
        if (toolpath->records == nullptr) return 0;
        ERR_PASS(PathOutputShapeLinks(stock, context, engageRetract, state->clearanceZ, toolpath));
        return 0;
      };
    }
    // The sequence takes the address of the list head, so it gets this local copy and the caller's
    // pointer variable stays as it was.
    TRACELISTNODE_t* curves = regionCurves;
    result = Path3AxisFinishSequence(&run, stock, context, cutParams, engageRetract, clearance, &curves, steps);
  }
  // Reached after a failed open as well, so the close sees the result of each path.
  return Path3AxisClose(&run, result);
}

}  // namespace

int32_t Path3AxisSpiralFinish(CProgressMonitor* monitor, STOCK_t* stock, MACHCTX_t* context, CUTPARAMS_t* cutParams,
                              const ENGRETPARAMS_t* engageRetract, const CLEARANCEPARAMS_t* clearance,
                              TRACELISTNODE_t* regionCurves, CLS_t* toolpath) {
  return PatternDriver(PATH3AXIS_SPIRAL_FINISH, monitor, stock, context, cutParams, engageRetract, clearance,
                       regionCurves, toolpath);
}

int32_t Path3AxisRadialFinish(CProgressMonitor* monitor, STOCK_t* stock, MACHCTX_t* context, CUTPARAMS_t* cutParams,
                              const ENGRETPARAMS_t* engageRetract, const CLEARANCEPARAMS_t* clearance,
                              TRACELISTNODE_t* regionCurves, CLS_t* toolpath) {
  return PatternDriver(PATH3AXIS_RADIAL_FINISH, monitor, stock, context, cutParams, engageRetract, clearance,
                       regionCurves, toolpath);
}

int32_t Path3AxisPatternSpacing(int32_t radial, CUTPARAMS_t* cutParams, const MILLTOOL_t* tool, double toolRadius,
                                PATH3AXISPATTERNSTEP_t* step) {
  if (cutParams == nullptr || tool == nullptr || step == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The result is built here and copied out at the end, so *step is untouched when the call fails.
  PATH3AXISPATTERNSTEP_t made{};
  // A spiral of spacing 0 has no revolution count; a radial one fails in
  // its pattern with a zero angle.
  auto usable = [&](double value) { return std::isfinite(value) && (radial != 0 ? value >= 0.0 : value > 0.0); };
  switch (cutParams->stepType) {
    case ZKTAX_STEPNUM:
      made.byCount = 1;
      if (radial != 0) {
        if (cutParams->stepCount < 1) cutParams->stepCount = 1;
        const int32_t count = cutParams->stepCount;
        // Five lines span four gaps, hence count - 1. A count of 1 would divide by zero and takes
        // pi instead.
        made.angle = count == 1 ? std::numbers::pi : 2.0 * std::numbers::pi / (count - 1);
      } else {
        // Unlike the radial branch, this leaves stepCount in the parameter block as it was.
        made.count = std::max(1, cutParams->stepCount);
      }
      break;
    case ZKTAX_STEPDIST:
      if (!usable(cutParams->stepDistance)) ERR_RETURN(PATH3AXIS_ERR_STEPOVER);
      made.spacing = cutParams->stepDistance;
      break;
    case ZKTAX_STEPPERCENTDIA:
      if (!usable(cutParams->stepPercent)) ERR_RETURN(PATH3AXIS_ERR_STEPOVER);
      // 25 percent with a tool radius of 4 gives 25 * 2 * 4 / 100 = 2. The product is tested again
      // because toolRadius may make it zero, negative or non-finite.
      made.spacing = cutParams->stepPercent * 2.0 * toolRadius / 100.0;
      if (!usable(made.spacing)) ERR_RETURN(PATH3AXIS_ERR_STEPOVER);
      break;
    case kStepScallop:
      // The negated comparison also refuses NaN; infinity would pass it and needs the second test.
      if (!(cutParams->scallopHeight > kMinScallop) || !std::isfinite(cutParams->scallopHeight)) {
        ERR_RETURN(PATH3AXIS_ERR_STEPOVER);
      }
      if (MToolGetCutWidthAtDepth(cutParams->scallopHeight, tool, &made.spacing) < 0 || !usable(made.spacing)) {
        ERR_RETURN(PATH3AXIS_ERR_STEPOVER);
      }
      break;
    default: ERR_RETURN(PATH3AXIS_ERR_STEPOVER);
  }
  *step = made;
  return 0;
}

int32_t Path3AxisPatternDefaultRegion(const POINT3_t* centre, const BOX_t* partBox, TRACE_t** region) {
  if (centre == nullptr || partBox == nullptr || region == nullptr || BoxIsSet(partBox) == 0) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  // A box of 3 x 4 x 12 has the diagonal 13, so the circle is created with 26.
  const double diagonal = std::sqrt((partBox->maxX - partBox->minX) * (partBox->maxX - partBox->minX) +
                                    (partBox->maxY - partBox->minY) * (partBox->maxY - partBox->minY) +
                                    (partBox->maxZ - partBox->minZ) * (partBox->maxZ - partBox->minZ));
  // Refuses NaN and infinity, and a box shrunk to a point, whose diagonal is 0.
  if (!(std::isfinite(diagonal) && diagonal > 0.0)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t startDirection{1.0, 0.0, 0.0};
  const POINT3_t normal{0.0, 0.0, 1.0};
  ERR_PASS(TraceCreateCircle(centre, 2.0 * diagonal, &startDirection, &normal, region));
  return 0;
}
