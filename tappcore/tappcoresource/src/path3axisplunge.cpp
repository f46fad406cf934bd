/*
 * Roughs by plunging: lines over the regions are sampled once against the part and once against a
 * second context, and the two sets are paired by index to give each plunge its bottom and top. The
 * pairing holds because both passes walk the same nest with the same stepover and skip the same
 * traces. The driver opens a run and calls the step routine, which builds the regions, lays the
 * lines, writes the plunges and then adds links, approach and retract in that order. Errors travel
 * back as codes, and the driver closes the run with them.
 */
#include "path3axisplunge.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "array.h"
#include "box.h"
#include "cls.h"
#include "clsappend.h"
#include "clsclean.h"
#include "clsmotion.h"
#include "clspath.h"
#include "display.h"
#include "error.h"
#include "geom.h"
#include "log.h"
#include "mtool.h"
#include "owned.h"
#include "path3axis.h"
#include "path3axisrough.h"
#include "pathoutput.h"
#include "pathoutputleads.h"
#include "pathoutputlinks.h"
#include "progressmonitor.h"
#include "proj.h"
#include "stock.h"
#include "tah.h"
#include "tahcutpattern.h"
#include "tavoid.h"
#include "tmregtrace.h"
#include "tpos.h"
#include "tracebuild.h"
#include "tracemeasure.h"
#include "tracepolyline.h"

namespace {

constexpr double kDegree = 0.017453292519943295;
constexpr double kShortLine = 1e-14;    // lines shorter than this get one sample
constexpr double kEndReached = 1e-6;    // a last sample this near the end stands for it
constexpr double kAllowanceUsed = 1e-6;
constexpr int32_t kNothingToMachine = -79;
constexpr int32_t kPositionsCapacity = 500;
constexpr int32_t kRegionMotion = CLS_MOTION_CUT_TRANSITION_REGION;  // region links: not sampled
constexpr int32_t kZigzag = 2;

using LevelPtr = Owned<ZLEVEL_t, TahLevelListFree>;

// The sampled lines of one sampling pass: per pass group, per line, a ring.
using SampledGroups = std::vector<std::vector<RingPtr>>;

// Places the tool at one query point with a vertical axis and appends the tip found, or the query
// point on a miss. Misses are appended too, so a ring keeps one entry per query and its indices
// match the ring of the other context.
int32_t AppendSample(PROJECTOR_t* projector, const POINT3_t& query, RING_t* ring) {
  TOOLPOS_t position{};
  position.query = query;
  position.axis = POINT3_t{0, 0, 1};
  ERR_PASS(ProjectorToolAtQuery(projector, &position));
  TRACEVERTEX_t sample{};
  if ((position.flags & TPOS_FOUND) != 0) {
    sample.flags = PATH3AXISPLUNGE_FOUND;
    sample.x = position.tip.x;
    sample.y = position.tip.y;
    sample.z = position.tip.z;
  } else {
    sample.flags = PATH3AXISPLUNGE_MISSED;
    sample.x = query.x;
    sample.y = query.y;
    sample.z = query.z;
  }
  const POINT3_t shown{sample.x, sample.y, sample.z};
  DisplayDebugPointPlain(&shown);
  ERR_PASS(RingAppend(ring, &sample));
  return 0;
}

// Appends one entry to out for each pass group and, inside it, one ring for each sampled line. A
// group without traces still gets its empty entry, which keeps the group indices of the two
// sampling passes in step.
int32_t SampleGroups(CProgressMonitor* monitor, PROJECTOR_t* projector, double stepover, const TRACENEST_t* node,
                     SampledGroups* out) {
  const TRACEGROUP_t* group = node->passGroups;
  if (group == nullptr) return 0;
  do {
    out->emplace_back();
    const TRACELISTNODE_t* line = group->traces;
    if (line != nullptr) {
      do {
        if (line->tag != kRegionMotion) {
          RingPtr ring;
          ERR_PASS(Path3AxisPlungeSampleSegment(line->trace, projector, stepover, OwnedOut(ring)));
          out->back().push_back(std::move(ring));
          ERR_PASS(Path3AxisPollCancel(monitor));
        }
        line = BsListNext(line);
      } while (line != group->traces);
    }
    group = BsListNext(group);
  } while (group != node->passGroups);
  return 0;
}

// The projector is created with the address of the positions array. Members are destroyed in
// reverse order, so the projector goes before the array it was given.
struct SamplingPass {
  MACHCTX_t* context;
  ArrayPtr positions;
  ProjectorPtr projector;
};

int32_t PrepareSampling(MACHCTX_t* context, SamplingPass* pass) {
  pass->context = context;
  // The refresh comes before the projector is created, so that the projector works on the current
  // state of the context.
  ERR_PASS(ProjMachCtxRefresh(context));
  ERR_PASS(ArrayCreate(sizeof(TOOLPOS_t), kPositionsCapacity, kPositionsCapacity, OwnedOut(pass->positions)));
  ERR_PASS(ProjectorCreate(context, nullptr, nullptr, pass->positions.get(), ProjAppendToolPos, nullptr,
                           OwnedOut(pass->projector)));
  return 0;
}

// Flattens the circular ring into vertex pointers that can be reached by index. The pointers refer
// into the ring and hold only while it lives. A null or empty ring leaves out empty, because the
// vector is cleared first.
const TRACEVERTEX_t* Samples(const RING_t* ring, std::vector<const TRACEVERTEX_t*>* out) {
  out->clear();
  if (ring == nullptr || ring->first == nullptr) return nullptr;
  const RINGNODE_t* node = ring->first;
  do {
    out->push_back(TraceNodeVertex(node));
    node = BsListNext(node);
  } while (node != ring->first);
  return out->front();
}

int32_t WritePlunges(const SampledGroups& bottoms, const SampledGroups& tops, double floorZ, double cuttingLength,
                     double startHeight, double skimDistance, CLS_t* toolpath) {
  std::vector<const TRACEVERTEX_t*> bottomSamples;
  std::vector<const TRACEVERTEX_t*> topSamples;
  // The smaller size is taken for groups, lines and samples alike, so an index is in range for
  // both sets.
  const size_t groups = std::min(bottoms.size(), tops.size());
  for (size_t g = 0; g < groups; ++g) {
    const size_t lines = std::min(bottoms[g].size(), tops[g].size());
    for (size_t l = 0; l < lines; ++l) {
      (void)Samples(bottoms[g][l].get(), &bottomSamples);
      (void)Samples(tops[g][l].get(), &topSamples);
      const size_t count = std::min(bottomSamples.size(), topSamples.size());
      for (size_t k = 0; k < count; ++k) {
        const TRACEVERTEX_t& t = *topSamples[k];
        // Without a top there is no height to start the plunge from, so the sample is dropped.
        if (t.flags != PATH3AXISPLUNGE_FOUND) continue;
        const TRACEVERTEX_t& b = *bottomSamples[k];
        POINT3_t bottom{b.x, b.y, b.z};
        // Where the part was missed, the tool goes one cutting length below the top but not under
        // the floor: top 10, length 25 and floor -5 give max(-15, -5) = -5.
        if (b.flags != PATH3AXISPLUNGE_FOUND) bottom = POINT3_t{t.x, t.y, std::max(t.z - cuttingLength, floorZ)};
        // Also drops a plunge whose derived bottom was raised to a floor lying above the top.
        // Equal heights are still written.
        if (bottom.z > t.z) continue;
        const POINT3_t top{t.x, t.y, t.z};
        ERR_PASS(Path3AxisPlungeWrite(&top, &bottom, startHeight, skimDistance, toolpath));
      }
    }
  }
  return 0;
}

// ---- Driver -------------------------------------------------------------------------

struct PlungeWork {
  TraceListPtr regions;
  TraceListPtr avoid;
  LevelPtr level;
};

// Fills work->regions from the box rectangle at Z 0, or from the caller's curves when there are
// some. Marked avoid curves are split off the caller's list and then belong to work.
int32_t PlungeRegions(double t, double allowance, const BOX_t& box, TRACELISTNODE_t** regionCurves,
                      PlungeWork* work) {
  if (regionCurves == nullptr || *regionCurves == nullptr) {
    const POINT3_t corners[4] = {
        {box.minX, box.minY, 0}, {box.maxX, box.minY, 0}, {box.maxX, box.maxY, 0}, {box.minX, box.maxY, 0}};
    int32_t status = 0;
    ERR_PASS(TraceListNodeCreateQuad(corners, OwnedOut(work->regions), &status));
    return 0;
  }
  TRACELISTNODE_t* avoid = nullptr;
  TaAvoidSplitMarked(regionCurves, &avoid);
  work->avoid.reset(avoid);
  // Only avoid curves were given, so nothing is left to cut.
  if (*regionCurves == nullptr) ERR_RETURN(kNothingToMachine);
  ERR_PASS(TmRegTraceBuildRegions(0, t, *regionCurves, OwnedOut(work->regions)));
  if (work->regions.get() != nullptr) ERR_PASS(TraceListArcsToLines(t, OwnedOut(work->regions)));
  if (work->avoid.get() != nullptr) {
    const int32_t grow = allowance > kAllowanceUsed ? 1 : 0;
    ERR_PASS(TaAvoidTrimTraces(TAAVOID_MODE_REGIONS, t, work->avoid.get(), OwnedOut(work->regions), grow,
                               allowance));
  }
  // Region building or trimming may have left no trace at all.
  if (work->regions.get() == nullptr) ERR_RETURN(kNothingToMachine);
  return 0;
}

// Carries out the whole operation on an open run. Its order matters: the plunges must be in the
// toolpath before links are inserted between them, and the approach and retract go onto the linked
// path.
int32_t PlungeSteps(const PATH3AXISRUN_t& run, STOCK_t* stock, MACHCTX_t* secondContext, MACHCTX_t* context,
                    CUTPARAMS_t* cut, ENGRETPARAMS_t* engage, const CLEARANCEPARAMS_t* clearance,
                    TRACELISTNODE_t** regionCurves) {
  const double t = run.meanTolerance;
  CLS_t* toolpath = run.toolpath;
  BOX_t box{};
  BoxInitEmpty(&box);
  // The stock's box is preferred. If it fails or is empty, the box is reset and taken from the
  // part in the toolpath's frame instead.
  if (StockGetBoxInFrame(nullptr, nullptr, stock, &box) != 0 || BoxIsSet(&box) == 0) {
    BoxInitEmpty(&box);
    GeomGetBoxInFrame(&toolpath->msys, context->part, &box);
  }
  if (BoxIsSet(&box) == 0) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The bottom of the box is the lower limit for plunges that find no part below them.
  const double floorZ = box.minZ;

  PlungeWork work;
  ERR_PASS(PlungeRegions(t, run.allowance, box, regionCurves, &work));
  const double r = run.toolRadius;
  double clearanceZ = 0;
  ERR_PASS(Path3AxisClearanceHeight(&toolpath->msys, stock, context->part, r, nullptr, clearance, &clearanceZ));
  // Without a box the pass count has no width to divide.
  if (cut->stepType == ZKTAX_STEPNUM) ERR_RETURN(PATH3AXIS_ERR_STEPOVER);
  double stepover = cut->stepDistance;
  BOX_t noWidth{};
  ERR_PASS(Path3AxisStepover(cut, context->tool, &noWidth, 1, &stepover));
  ERR_PASS(Path3AxisPollCancel(run.monitor));

  BOX_t regionBox{};
  ERR_PASS(TraceListGetBox(work.regions.get(), &regionBox));
  {
    // The level takes the list over, so work lets go of it first; otherwise both would free the
    // same traces.
    TRACELISTNODE_t* regions = work.regions.release();
    // The level lies one tool radius under the lowest region point: regions at Z 0 and a radius of
    // 5 give -5.
    ERR_PASS(Path3AxisRegionLevelAt(regionBox.minZ - r, &regions, OwnedOut(work.level)));
  }
  ERR_PASS(Path3AxisPollCancel(run.monitor));
  TRACENEST_t* nest = work.level->nest;
  if (nest != nullptr) {
    ERR_PASS(TahCutPatternLines(t, cut->cutMethod == kZigzag ? 1 : 0, cut->cutDirection, 0, 0, cut->cutMethod,
                                cut->patternAngle * kDegree, 0, stepover, stepover, nullptr, 0, 0, nest));
  }
  ERR_PASS(Path3AxisPollCancel(run.monitor));
  const int32_t transfer = clearance->transferMode == 1 ? 1 : 0;
  ERR_PASS(Path3AxisPlungeRegionPasses(run.monitor, floorZ, secondContext, context, nest, stepover,
                                       engage->engageClearanceCopy, transfer, clearance->skimDistance, clearanceZ,
                                       toolpath));
  ERR_PASS(Path3AxisPollCancel(run.monitor));

  if (transfer != 0) {
    // With transfer mode 1 the links get a projector on the second context, so pass has to live
    // until the insertion is done. Other modes hand over null.
    SamplingPass pass;
    ERR_PASS(PrepareSampling(secondContext, &pass));
    ERR_PASS(PathOutputInsertLinks(t, nullptr, pass.projector.get(), engage, clearance, clearanceZ, 0, toolpath));
  } else {
    ERR_PASS(PathOutputInsertLinks(t, nullptr, nullptr, engage, clearance, clearanceZ, 0, toolpath));
  }
  ERR_PASS(Path3AxisPollCancel(run.monitor));
  const int32_t side = cut->cutMethod;
  // Each type is set just before the call that uses it, and it stays changed in the caller's
  // block.
  engage->engageType = ZKTAX_ENGET_VERTICAL;
  ERR_PASS(PathOutputInsertApproach(t, nullptr, &side, engage, clearanceZ, toolpath));
  engage->retractType = ZKTAX_ENGET_VERTICAL;
  ERR_PASS(PathOutputAppendRetract(t, nullptr, &side, engage, clearanceZ, toolpath));
  ERR_PASS(ClsCompactMarkers(toolpath));
  return 0;
}

}  // namespace

// Samples one straight line from the trace's start to its end. The projector is set to the whole
// segment and its candidates are collected once, before the first sample queries it.
int32_t Path3AxisPlungeSampleSegment(const TRACE_t* trace, PROJECTOR_t* projector, double spacing, RING_t** ring) {
  if (trace == nullptr || projector == nullptr || ring == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!std::isfinite(spacing) || !(spacing > PATH3AXISPLUNGE_MIN_SPACING)) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t s{};
  POINT3_t e{};
  ERR_PASS(TraceGetEnds(0, trace, &s, nullptr));
  ERR_PASS(TraceGetEnds(1, trace, &e, nullptr));
  ERR_PASS(ProjectorSetSegment(&s, &e, projector));
  ERR_PASS(ProjectorCollectCandidates(projector));
  RingPtr made;
  ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), OwnedOut(made)));
  const POINT3_t d{e.x - s.x, e.y - s.y, e.z - s.z};
  const double length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  // Such a line is handled apart because the branch below divides by its length.
  if (length < kShortLine) {
    ERR_PASS(AppendSample(projector, s, made.get()));
  } else {
    double last = 0;
    for (int64_t k = 0; static_cast<double>(k) * spacing < length + kShortLine; ++k) {
      // Computed from k instead of summed, so rounding does not build up. Length 10 at spacing 4
      // gives 0, 4 and 8, and the end is added afterwards; spacing 5 gives 0, 5 and 10 with no
      // extra sample.
      last = static_cast<double>(k) * spacing;
      const double f = last / length;
      ERR_PASS(AppendSample(projector, POINT3_t{s.x + f * d.x, s.y + f * d.y, s.z + f * d.z}, made.get()));
    }
    if (std::fabs(length - last) > kEndReached) ERR_PASS(AppendSample(projector, e, made.get()));
  }
  // The caller's old ring is freed only now, so a failure further up leaves it as it was.
  RingFree(ring);
  *ring = made.release();
  return 0;
}

int32_t Path3AxisPlungeWrite(const POINT3_t* top, const POINT3_t* bottom, double startHeight, double skimDistance,
                             CLS_t* toolpath) {
  if (top == nullptr || bottom == nullptr || toolpath == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t above{top->x, top->y, top->z + startHeight};
  const POINT3_t axis{0, 0, 1};
  POINT3_t last{};
  if (ClsGetEndPoint(toolpath, nullptr, &last, nullptr) == 0) {
    // The link runs at the higher of the last position and the plunge start plus the skim
    // distance: last 5, start 12 and skim 2 give 14.
    ERR_PASS(PathOutputLinkViaClearance(&last, nullptr, &above, nullptr, std::max(last.z, above.z + skimDistance),
                                        toolpath));
  } else {
    ERR_PASS(ClsAppendColorByKind(CLS_KIND_CUT, toolpath));
    ERR_PASS(ClsAppendGoto(&above, &axis, toolpath));
  }
  ERR_PASS(ClsAppendColorByKind(CLS_KIND_CUT, toolpath));
  ERR_PASS(ClsAppendGoto(bottom, &axis, toolpath));
  ERR_PASS(ClsAppendGoto(&above, &axis, toolpath));
  return 0;
}

// Collects all bottoms, then all tops, then writes. Regions inside islands are handled by a
// recursive call during the first walk, so their plunges reach the toolpath before those of this
// level.
int32_t Path3AxisPlungeRegionPasses(CProgressMonitor* monitor, double floorZ, MACHCTX_t* secondContext,
                                    MACHCTX_t* context, TRACENEST_t* regions, double stepover, double startHeight,
                                    int32_t transferFlag, double skimDistance, double clearanceZ, CLS_t* toolpath) {
  if (secondContext == nullptr || context == nullptr || secondContext->tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (regions == nullptr) return 0;
  SampledGroups bottoms;
  {
    // Scoped, so that this projector is gone before the one for the second context is made.
    SamplingPass pass;
    ERR_PASS(PrepareSampling(context, &pass));
    TRACENEST_t* node = regions;
    do {
      ERR_PASS(SampleGroups(monitor, pass.projector.get(), stepover, node, &bottoms));
      TRACENEST_t* island = node->children;
      if (island != nullptr) {
        do {
          // The children of an island are regions again, so they can be handed on as a sibling
          // list.
          if (island->children != nullptr) {
            ERR_PASS(Path3AxisPlungeRegionPasses(monitor, floorZ, secondContext, context, island->children, stepover,
                                                 startHeight, transferFlag, skimDistance, clearanceZ, toolpath));
            ERR_PASS(Path3AxisPollCancel(monitor));
          }
          island = BsListNext(island);
        } while (island != node->children);
      }
      node = BsListNext(node);
    } while (node != regions);
  }
  SampledGroups tops;
  {
    SamplingPass pass;
    ERR_PASS(PrepareSampling(secondContext, &pass));
    // The same sibling walk as above, without going into the islands, whose regions the recursive
    // calls have already finished.
    TRACENEST_t* node = regions;
    do {
      ERR_PASS(SampleGroups(monitor, pass.projector.get(), stepover, node, &tops));
      node = BsListNext(node);
    } while (node != regions);
  }
  // The flute length of the second context's tool serves as the cutting length for samples without
  // a bottom.
  ERR_PASS(WritePlunges(bottoms, tops, floorZ, secondContext->tool->fluteLength, startHeight, skimDistance,
                        toolpath));
  return 0;
}

int32_t Path3AxisPlungeRoughing(CProgressMonitor* monitor, STOCK_t* stock, MACHCTX_t* secondContext,
                                MACHCTX_t* context, CUTPARAMS_t* cutParams, ENGRETPARAMS_t* engageRetract,
                                const CLEARANCEPARAMS_t* clearance, TRACELISTNODE_t** regionCurves,
                                CLS_t* toolpath) {
  PATH3AXISRUN_t run{};
  int32_t result = 0;
  if (stock == nullptr || secondContext == nullptr || toolpath == nullptr) {
    // Path3AxisOpen is not reached on this path, so the run is filled by hand and the start line
    // is logged here. The close below then has a complete record.
    run = PATH3AXISRUN_t{PATH3AXIS_PLUNGE_ROUGHING, monitor, toolpath, 0.0, 0.0, 0.0};
    const std::u16string line = Path3AxisLogLine(run.driver, false);
    (void)LogWrite(line.c_str());  // the log has no failure worth stopping for
    result = ERR_BAD_ARGUMENT;
  } else {
    result = Path3AxisOpen(PATH3AXIS_PLUNGE_ROUGHING, monitor, context, cutParams, engageRetract, clearance,
                           toolpath, &run);
  }
  // Tested up front because the tool's flute length is read when the plunges are written.
  if (result == 0 && secondContext->tool == nullptr) {
    result = ERR_BAD_ARGUMENT;
    ErrorReport(result, __FILE__, __LINE__);
  }
  if (result == 0) {
    result = PlungeSteps(run, stock, secondContext, context, cutParams, engageRetract, clearance, regionCurves);
  }
  return Path3AxisClose(&run, result);
}
