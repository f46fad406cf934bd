/*
 * Traces the valleys of a part with a reference tool and machines them with another tool.
 * Path3AxisValleyRemachine opens the run and RemachineSteps drives it: FindValleys scans, cleans,
 * splits and prepares one or two trace lists with the tool the context arrives with, then the same
 * context is made over for a copy of the cutting tool and MachineList turns each list into passes.
 * Scan, steps and clearance height must come before the floor and the retooling, because those
 * change the part and the context that everything shares. Cross and mesh patterns gather their
 * passes in one group list written at the end, whereas 3D offsets write straight to the toolpath.
 * Path3AxisValleyPlan fixes the number of lists and the join modes beforehand, and
 * Path3AxisValleyTraces stops once the lists are prepared.
 */
#include "path3axisvalley.h"

#include <algorithm>
#include <cmath>

#include "alloc.h"
#include "array.h"
#include "box.h"
#include "cls.h"
#include "clsclean.h"
#include "error.h"
#include "geom.h"
#include "mesh.h"
#include "meshprimitive.h"
#include "mtool.h"
#include "path3axis.h"
#include "path3axisfinish.h"
#include "pathoutput.h"
#include "pathoutputlinks.h"
#include "proj.h"
#include "sbuff.h"
#include "ta2curves.h"
#include "ta3d.h"
#include "tafscan.h"
#include "taftrace.h"
#include "tah.h"
#include "tahnest.h"
#include "tpos.h"
#include "traceclean.h"
#include "tracejoin.h"
#include "tracenest.h"
#include "tracepocketing.h"
#include "tracetransform.h"
#include "uid.h"
#include "vec3.h"

namespace {

using LevelPtr = Owned<ZLEVEL_t, TahLevelListFree>;
using GroupsPtr = Owned<TRACEGROUP_t, TraceGroupListFree>;

constexpr double kMinLengthTolerances = 10;  // the scan keeps valleys longer than this many F at least
// With a largest cell of 0.2, separated traces join across gaps of up to 0.3.
constexpr double kJoinCells = 1.5;           // valley traces join within this many scan cells
constexpr double kFloorDepthRadii = 10;      // the floor lies this many reference radii below the part
constexpr double kFloorMarginRadii = 1.1;
// Applied to the step for the length limit and to the step squared for the second limit: a step of
// 0.5 gives 2 and 1.
constexpr double kSmallSteps = 4;            // tip traces not longer (open) than this many steps go
constexpr double kLinkSteps = 3.5;           // pocket-like linking of the offsets
// A step must be strictly greater than this; SecondStep rejects an equal value.
constexpr double kMinStep = 1e-6;
constexpr int32_t kPositionRoom = 500;
constexpr int32_t kLinkPositionRoom = 100;
constexpr int32_t kScanJoinBySides = 1;


// The top-of-taper radius, or the radius.
double TopRadius(const MILLTOOL_t* tool) { return tool->taperAngle > 0 ? tool->fluteTopRadius : tool->radius; }

// Exchanges 0 and 1 and leaves every other mode as it is, so a cut method of 2 reaches the
// offsetting unchanged.
int32_t SwappedReversal(int32_t mode) {
  if (mode == 0) return 1;
  if (mode == 1) return 0;
  return mode;
}

// Owns the four arrays together: the destructor hands them all back on every way out, including an
// early error return.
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

// Sets *copy only on success; on failure the half-made tool is freed here and *copy keeps what it
// held. A bad-argument code is passed on as it is, and every other failure of the copying is
// reported as out of memory.
int32_t CopyTool(const MILLTOOL_t* tool, MillToolPtr* copy) {
  auto* made = static_cast<MILLTOOL_t*>(AllocZeroed(1, sizeof(MILLTOOL_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  const int32_t status = MToolCopy(tool, made);
  if (status < 0) {
    AllocFree(made);
    ERR_RETURN(status == ERR_BAD_ARGUMENT ? status : ERR_OUT_OF_MEMORY);
  }
  copy->reset(made);
  return 0;
}

// ---- Valley offsets ---------------------------------------------------------------

// Single drops of the tool at trace vertices, two vertices to one gathering
// of candidates: the candidates along the segment between them serve both.
class VertexRaiser {
 public:
  // Must succeed before the first Raise, which uses the projector without checking it. The drops
  // are made with the tool the context carries at this moment, so in a remachining run this has to
  // follow the retooling.
  int32_t Create(MACHCTX_t* context) {
    reach_ = context->insideTolerance + context->outsideTolerance;
    pairReach_ = context->tool->radius;
    ARRAY_t* made = nullptr;
    ERR_PASS(ArrayCreate(static_cast<int32_t>(sizeof(TOOLPOS_t)), kLinkPositionRoom, kLinkPositionRoom, &made));
    positions_.reset(made);
    // The projector is given the position array, which must therefore outlive it.
    ERR_PASS(ProjectorCreate(context, nullptr, nullptr, positions_.get(), ProjAppendToolPos, nullptr,
                             OwnedOut(projector_)));
    return 0;
  }

  // Raises a and b onto the dropped tool; 1 when b was raised too (b nearer
  // a than the tool's radius), else 0.
  int32_t Raise(TRACEVERTEX_t* a, TRACEVERTEX_t* b) {
    POINT3_t from{a->x, a->y, a->z}, to{b->x, b->y, b->z};
    const double apart = Vec3DistanceXY(from, to);
    // Passing the same vertex twice means "a alone". With a tool radius of 5, vertices 3 apart
    // share one gathering; at 6 apart only a is raised, and the caller brings b back as the first
    // vertex of the next call.
    const bool both = b != a && apart <= pairReach_;
    // A lone vertex, or a pair closer than the reach, has no segment of useful length, so one of
    // twice the reach is laid centred on a. With tolerances of 0.01 and 0.01 the reach is 0.02 and
    // the segment runs from x - 0.02 to x + 0.02. A pair this close still has both vertices
    // raised, since b lies within the reach of a.
    if (!both || apart < reach_) {  // a short stretch along X about a
      to = {from.x - reach_, from.y, from.z};
      from.x += reach_;
    }
    ERR_PASS(ProjectorSetSegment(&from, &to, projector_.get()));
    // Only the heights at the vertices are read: the items near them do
    // (vertex raising 279 M instructions down to 194 M, path3axisvalley_bench
    // kind 0).
    const POINT3_t vertices[2] = {{a->x, a->y, a->z}, {b->x, b->y, b->z}};
    // Must follow the setting of the segment and come before the drops, because both RaiseVertex
    // calls work on the candidates gathered here.
    ERR_PASS(ProjectorCollectCandidatesNear(vertices, both ? 2 : 1, projector_.get()));
    ERR_PASS(RaiseVertex(a));
    if (!both) return 0;
    ERR_PASS(RaiseVertex(b));
    return 1;
  }

 private:
  int32_t RaiseVertex(TRACEVERTEX_t* vertex) {
    TOOLPOS_t position{};
    position.query = {vertex->x, vertex->y, vertex->z};
    ERR_PASS(ProjectorToolAtQuery(projector_.get(), &position));
    // The vertex only ever moves up: a dropped tip below it changes nothing, and where the drop
    // finds no contact the height stays as it was.
    if ((position.flags & TPOS_FOUND) != 0) vertex->z = std::max(vertex->z, position.tip.z);
    return 0;
  }

  double reach_ = 0;
  double pairReach_ = 0;
  // Declared before the projector so that it is destroyed after it, members being destroyed in
  // reverse order.
  ArrayPtr positions_;
  ProjectorPtr projector_;
};

// Raises every pass vertex onto the dropped tool: the corners of a toolpath
// mesh are kept in float precision and its sections are chords of the rungs,
// and offsets laid on the scanned tip surface miss it where it stands steep,
// so a vertex may lie a little below the part.
int32_t RaiseOntoPart(MACHCTX_t* context, TRACEGROUP_t* groups) {
  // Patterns that made no passes arrive as null and cost no projector.
  if (groups == nullptr) return 0;
  VertexRaiser raiser;
  ERR_PASS(raiser.Create(context));
  return TraceListForEach(groups, [&](TRACEGROUP_t* group) -> int32_t {
    return TraceListForEach(group->traces, [&](TRACELISTNODE_t* node) -> int32_t {
      const TRACE_t* trace = node->trace;
      if (trace == nullptr || trace->first == nullptr) return 0;
      RINGNODE_t* at = trace->first;
      // The vertices form a ring even for an open trace, so the walk ends on coming back to the
      // first. Five close vertices go as (1,2), (3,4) and 5 alone: the last one's successor is the
      // first, which is already raised, so it is paired with itself.
      do {
        RINGNODE_t* next = BsListNext(at);
        const int32_t raised = raiser.Raise(TraceNodeVertex(at), TraceNodeVertex(next != trace->first ? next : at));
        ERR_PASS(raised);
        // A result of 1 means the second vertex is done as well, so the walk steps over it. After
        // a pair that ends on the last vertex this lands on the first and stops the loop; the
        // first is never jumped over.
        at = raised == 1 ? BsListNext(next) : next;
      } while (at != trace->first);
      return 0;
    });
  });
}

// RaiseOntoPart on the pass groups of every node of the region tree.
int32_t RaiseTreeOntoPart(MACHCTX_t* context, TRACENEST_t* forest) {
  return TraceListForEach(forest, [&](TRACENEST_t* node) -> int32_t {
    ERR_PASS(RaiseOntoPart(context, node->passGroups));
    ERR_PASS(RaiseTreeOntoPart(context, node->children));
    return 0;
  });
}


// Uses a projector of its own on the given context; the array is declared first so that the
// projector is destroyed before it.
int32_t ProjectLinks(MACHCTX_t* context, double step, TRACENEST_t* nest) {
  ARRAY_t* made = nullptr;
  ERR_PASS(ArrayCreate(static_cast<int32_t>(sizeof(TOOLPOS_t)), kLinkPositionRoom, kLinkPositionRoom, &made));
  ArrayPtr positions(made);
  ProjectorPtr projector;
  ERR_PASS(ProjectorCreate(context, nullptr, nullptr, positions.get(), ProjAppendToolPos, nullptr,
                           OwnedOut(projector)));
  ERR_PASS(TracePocketingProjectLinks(step, context, projector.get(), nest));
  return 0;
}

// Works on tip traces made from the curves for the cutting tool: joins and closes them, nests them
// into regions, offsets those at the step, links the passes and writes them with their links and
// leads. Running out of traces or regions on the way is success with nothing written. The context
// must already carry the cutting tool and its projections, since the offsets, the raising and the
// links all go through it.
int32_t ValleyOffsetSteps(CProgressMonitor* monitor, STOCK_t* stock, double chain, double step,
                          const CUTPARAMS_t& cut, const ENGRETPARAMS_t* engageRetract,
                          const CLEARANCEPARAMS_t* clearance, double clearanceZ, const MILLTOOL_t* reference,
                          const MILLTOOL_t* cutTool, MACHCTX_t* context, TRACELISTNODE_t* curves, CLS_t* toolpath) {
  const double tolerance = 0.5 * (context->insideTolerance + context->outsideTolerance);
  WorkArrays work;
  ERR_PASS(work.Create());
  TraceListPtr tips;
  ERR_PASS(TafSideTipTraceList(cutTool, curves, OwnedOut(tips)));
  if (tips == nullptr) return 0;
  // Gaps are closed from the strictest test to the loosest: first end to start within the chain
  // distance, then loops, then near ends judged with the reference tool, and last the ends of a
  // trace up to one reference diameter apart.
  ERR_PASS(TraceListJoinEndToStart(chain, OwnedOut(tips)));
  TraceListSnapClosed(chain, tips.get());
  ERR_PASS(TraceListCloseGaps(chain, tips.get()));
  int32_t joined = 0, closed = 0;
  ERR_PASS(TafJoinNearEnds(chain, reference, PATH3AXIS_VALLEY_JOIN_KEY, &joined, OwnedOut(tips)));
  ERR_PASS(TafCloseNearEnds(2 * TopRadius(reference), reference, PATH3AXIS_VALLEY_JOIN_KEY, &closed,
                            OwnedOut(tips)));
  // Bridging is needed only when one of the two calls above reported a change. All three are given
  // the same key, so it has to be changed in all of them together.
  if (joined != 0 || closed != 0) {
    ERR_PASS(TafBridgeTraceGaps(context, reference, cutTool, PATH3AXIS_VALLEY_JOIN_KEY, step, tips.get()));
  }
  (void)TraceListRemoveSmallProjected(kSmallSteps * step, kSmallSteps * step * step, OwnedOut(tips));
  if (tips == nullptr) return 0;
  LevelPtr level;
  ERR_PASS(TahLevelCreate(0, OwnedOut(level)));
  // The level takes over the traces here, and the nest is built from its boundaries; from now on
  // freeing the level frees them.
  level->boundaries = tips.release();
  ERR_PASS(TahLevelNestFromBoundaries(level.get()));
  if (level->nest == nullptr) return 0;
  // The nest has to be built, turned into regions and oriented in this order before it is offset,
  // since the offsetting takes its side from the orientation.
  ERR_PASS(TraceNestBuild(&level->nest));
  ERR_PASS(TraceNestToRegions(&level->nest));
  ERR_PASS(TraceNestOrient(level->nest));
  // The cut method goes in with 0 and 1 exchanged, and the chain distance used for joining serves
  // here again.
  ERR_PASS(Ta3dOffsetNest(monitor, tolerance, context, chain, SwappedReversal(cut.cutMethod), 0, step, 0, 0,
                          level->nest));
  ERR_PASS(TracePocketingAlignTree(0, 1, level->nest));
  ERR_PASS(TracePocketingLinkTree(1, 1, kLinkSteps * step, 1, level->nest));
  // The passes are lifted onto the part before the links are projected and before anything is
  // written; later the heights would already be in the toolpath.
  ERR_PASS(RaiseTreeOntoPart(context, level->nest));
  ERR_PASS(ProjectLinks(context, step, level->nest));
  ERR_PASS(PathOutputRegionTree(0, level->nest, clearanceZ, nullptr, nullptr, nullptr, toolpath));
  ERR_PASS(Path3AxisPollCancel(monitor));
  ERR_PASS(PathOutputAddLinksAndLeads(stock, context, engageRetract, clearance, clearanceZ, toolpath));
  ERR_PASS(ClsCompactMarkers(toolpath));
  return 0;
}

// ---- The driver ------------------------------------------------------------------------

struct ValleyList {
  // Owned by the list; null means that there is nothing to machine, which the later steps accept.
  TraceListPtr traces;
  int32_t kind = 0;
  int32_t passType = 0;
  double angle = 0;
  int32_t side = 0;
  // Stays 0 until FindValleys sets it, and must be set before PrepareList, which spaces its
  // projection by it.
  double step = 0;
};

// Borrowed pointers and plain settings that stay the same for every region of one scan; nothing
// here is freed.
struct ScanSettings {
  CProgressMonitor* monitor;
  MACHCTX_t* context;
  double minLength;
  double angleLimit;
  int32_t joinMode;
  double maxCell;
  SBUFF_t* sbuff;
};

// One region's scan: a region without a valley is nothing there.
int32_t ScanRegion(const ScanSettings& s, const TRACENEST_t* region, int32_t* found, TRACELISTNODE_t** traces) {
  ERR_PASS(Path3AxisPollCancel(s.monitor));
  // Every region is scanned into the same list head, so each call receives the list as the one
  // before left it.
  const int32_t code = TafScanBoundaries(s.monitor, s.context, s.minLength, 0, s.angleLimit, s.joinMode, 0,
                                         s.maxCell, s.sbuff, region, traces);
  // Only a result of exactly 0 counts as a find. The no-boundary code is swallowed, so that one
  // empty region does not end the scan of the others; every other negative code does.
  if (code == 0) ++*found;
  if (code < 0 && code != TAFSCAN_ERR_NO_BOUNDARY) ERR_RETURN(code);
  return 0;
}

int32_t ScanValleys(const ScanSettings& s, double allowance, TRACELISTNODE_t** regionCurves,
                    TraceListPtr* valleys) {
  // Without region curves the whole part is scanned in one call, and finding no valley is then an
  // error directly, the same code that the region branch gives when no region has one.
  if (regionCurves == nullptr || *regionCurves == nullptr) {
    ERR_PASS(TafScanBoundaries(s.monitor, s.context, s.minLength, 0, s.angleLimit, s.joinMode, 0, s.maxCell, s.sbuff,
                               nullptr, OwnedOut(*valleys)));
    return 0;
  }
  const double tolerance = 0.5 * (s.context->insideTolerance + s.context->outsideTolerance);
  TraceListPtr regions;
  ERR_PASS(Path3AxisFinishRegions(tolerance, allowance, regionCurves, OwnedOut(regions)));
  TRACELISTNODE_t* boundaries = regions.release();
  LevelPtr level;
  // The call may change the head it is given, so the list is released to a plain pointer first and
  // taken back before the status is looked at; returning earlier would leak it on failure.
  const int32_t status = Path3AxisFinishLevelNest(&boundaries, 1, OwnedOut(level));
  regions.reset(boundaries);
  ERR_PASS(status);
  int32_t found = 0;
  // The nest alternates between regions and islands: the top nodes are scanned, their children are
  // islands and are only passed through, and the regions inside those islands are scanned in turn.
  ERR_PASS(TraceListForEach(level->nest, [&](TRACENEST_t* region) -> int32_t {
    ERR_PASS(ScanRegion(s, region, &found, OwnedOut(*valleys)));
    return TraceListForEach(region->children, [&](TRACENEST_t* island) -> int32_t {
      return TraceListForEach(island->children, [&](TRACENEST_t* inner) -> int32_t {
        ERR_PASS(ScanRegion(s, inner, &found, OwnedOut(*valleys)));
        return 0;
      });
    });
  }));
  // Regions without a valley were passed over one by one, so only the count can tell that all of
  // them were empty.
  if (found == 0) ERR_RETURN(TAFSCAN_ERR_NO_BOUNDARY);
  return 0;
}

// An empty list is skipped, because the slope filter may leave either side with nothing.
int32_t JoinIfAny(CProgressMonitor* monitor, int32_t mode, double tolerance, TraceListPtr* list) {
  if (*list != nullptr) ERR_PASS(TafJoinOpenTraces(monitor, mode, tolerance, OwnedOut(*list)));
  return 0;
}

// Steps 9: the lists to machine, first then second.
int32_t SeparateLists(CProgressMonitor* monitor, const CUTPARAMS_t& cut, const PATH3AXISVALLEYPLAN_t& plan,
                      double tolerance, const MILLTOOL_t* tool, double minLength, double maxCell,
                      TraceListPtr* valleys, ValleyList* first, ValleyList* second) {
  // Without separation all valleys go to the first list and the second stays empty, matching a
  // plan with one list.
  if (cut.slopeSeparationOn == 0) {
    (void)TafOrientTracesBySides(valleys->get());  // always 0
    first->traces = std::move(*valleys);
    return 0;
  }
  TraceListPtr steep, flat, shortPieces;
  // Splits the valleys by the hill slope angle into steep and flat traces, with pieces that are
  // too short set apart. The short pieces are oriented with the rest but go into neither list, and
  // are freed on return.
  ERR_PASS(TafFilterTracesByLength(tolerance, tool, cut.hillSlopeAngle, minLength, minLength, cut.runExtension,
                                   OwnedOut(*valleys), OwnedOut(steep), OwnedOut(flat), OwnedOut(shortPieces)));
  ERR_PASS(TafOrientTracesByZ(0, 1, 0, steep.get(), flat.get(), shortPieces.get()));
  ERR_PASS(Path3AxisPollCancel(monitor));
  ERR_PASS(JoinIfAny(monitor, plan.steepJoinMode, kJoinCells * maxCell, &steep));
  ERR_PASS(JoinIfAny(monitor, plan.flatJoinMode, kJoinCells * maxCell, &flat));
  ERR_PASS(Path3AxisPollCancel(monitor));
  // The choice must match Path3AxisValleyPlan: 2 keeps only the steep traces, 1 only the flat
  // ones, and any other value machines flat first and steep second. With 1 or 2 the side not
  // chosen is freed on return.
  if (cut.groupSelection == 2) {
    first->traces = std::move(steep);
  } else if (cut.groupSelection == 1) {
    first->traces = std::move(flat);
  } else {
    first->traces = std::move(flat);
    second->traces = std::move(steep);
  }
  for (ValleyList* list : {first, second}) {
    // Follows the joins, so a trace is measured at its joined length: with a minimum of 5, two
    // pieces of 3 joined end to end stay.
    if (minLength > 0 && list->traces != nullptr) ERR_PASS(TraceListRemoveShort(minLength, OwnedOut(list->traces)));
  }
  return 0;
}

// Step 11 for one list.
int32_t PrepareList(CProgressMonitor* monitor, MACHCTX_t* context, double tolerance, ValleyList* list) {
  (void)TraceListRemoveDegenerate(OwnedOut(list->traces));  // the count is not needed
  if (list->traces == nullptr) return 0;
  // Contacts are brought up to date before their sides are settled, and the projection that
  // follows works from both.
  ERR_PASS(TafUpdateTraceContacts(context, list->traces.get()));
  ERR_PASS(Path3AxisPollCancel(monitor));
  (void)TafFixContactSides(list->traces.get());  // always 0
  ERR_PASS(TafProjectTraceList(context, list->step, list->traces.get()));
  if (list->traces != nullptr) {
    // Simplifying may take away only what stays within half the tolerance, 0.01 for a tolerance of
    // 0.02. The value is also passed by address because the redundancy test reads it through that
    // pointer.
    double half = tolerance / 2;
    ERR_PASS(TraceListSimplify(half, &half, TafVertexRedundant, OwnedOut(list->traces)));
  }
  (void)TafFixContactSides(list->traces.get());
  ERR_PASS(Path3AxisPollCancel(monitor));
  return 0;
}

// The second list's step from the step-down settings.
int32_t SecondStep(const CUTPARAMS_t& cut, const MILLTOOL_t* cutTool, double* step) {
  // Starts negative so that a step-down type other than 1 or 2 fails the check below instead of
  // giving a step.
  double value = -1;
  if (cut.stepdownType == 1) {
    value = cut.stepdownDistance;
  } else if (cut.stepdownType == 2) {
    // The percentage is of the effective diameter: 20 percent with an effective radius of 5 gives
    // 20 * 2 * 5 / 100 = 2.
    value = cut.stepdownPercent * 2 * Path3AxisEffectiveRadius(cutTool) / 100;
  }
  // Written as a negated "greater than" so that a NaN fails too; an infinite step is caught by the
  // first test. *step is left alone on failure.
  if (!std::isfinite(value) || !(value > kMinStep)) ERR_RETURN(ERR_BAD_ARGUMENT);
  *step = value;
  return 0;
}

// Everything MachineList needs that does not differ between the two lists. All pointers are
// borrowed and must outlive both calls.
struct Machining {
  CProgressMonitor* monitor;
  STOCK_t* stock;
  double cell;
  double referenceRadius;
  const CUTPARAMS_t* cut;
  const ENGRETPARAMS_t* engageRetract;
  const CLEARANCEPARAMS_t* clearance;
  double clearanceZ;
  const MILLTOOL_t* reference;
  const MILLTOOL_t* cutTool;
  MACHCTX_t* context;
  ARRAY_t* positions;
  CLS_t* toolpath;
};

// Step 13 for one list: its pass groups appended to *groups (3D offsets are
// written at once).
int32_t MachineList(const Machining& m, ValleyList* list, GroupsPtr* groups) {
  // An empty list is success, so a split in which every valley is flat still machines the one list
  // that has traces.
  if (list->traces == nullptr) return 0;
  GroupsPtr made;
  switch (list->kind) {
    case PATH3AXIS_VALLEY_CROSS:
      ERR_PASS(TafValleyCrossPasses(m.monitor, m.reference, list->passType, m.cell, 0, list->traces.get(), m.context,
                                    m.positions, list->step, OwnedOut(made)));
      ERR_PASS(Path3AxisPollCancel(m.monitor));
      ERR_PASS(RaiseOntoPart(m.context, made.get()));
      break;
    case PATH3AXIS_VALLEY_OFFSETS:
      // Nothing is left in made: this pattern also adds its own links and leads, so its passes
      // never reach the shared group list.
      ERR_PASS(Path3AxisValleyOffsets(m.monitor, m.stock, m.cell, list->step, m.referenceRadius, m.cut,
                                      m.engageRetract, m.clearance, m.clearanceZ, m.reference, m.cutTool, m.context,
                                      list->traces.get(), m.toolpath));
      break;
    case PATH3AXIS_VALLEY_PARALLEL:
    case PATH3AXIS_VALLEY_LEVELS:
    case PATH3AXIS_VALLEY_ALONG:
      // These three kinds first lay a mesh along the valleys; the chosen pattern then replaces the
      // mesh in made with its passes.
      ERR_PASS(TafValleyToolpathMesh(m.monitor, m.reference, m.cell, 0, list->traces.get(), m.context, m.positions,
                                     list->step, 1, OwnedOut(made)));
      ERR_PASS(Path3AxisPollCancel(m.monitor));
      // No mesh means no passes, and the pattern functions are not called.
      if (made == nullptr) break;
      if (list->kind == PATH3AXIS_VALLEY_PARALLEL) {
        ERR_PASS(Ta2CurvesMeshParallelPasses(m.monitor, list->passType, list->step, list->angle, list->side,
                                             m.context, OwnedOut(made)));
      } else if (list->kind == PATH3AXIS_VALLEY_LEVELS) {
        ERR_PASS(Ta2CurvesMeshLevelPasses(m.monitor, list->passType, m.cut->totalDepth, list->step, m.context,
                                          OwnedOut(made)));
      } else {
        ERR_PASS(Ta2CurvesMeshAlongPasses(m.monitor, list->passType, list->step, m.context, OwnedOut(made)));
      }
      ERR_PASS(RaiseOntoPart(m.context, made.get()));
      break;
    default:
      break;  // an unknown kind machines nothing
  }
  // Ownership is lifted out, the new groups are hung behind the old ones, and the joined list is
  // taken back. Appending keeps the machining order: the first list's passes stay ahead of the
  // second's.
  TRACEGROUP_t* head = groups->release();
  BsListConcat(made.release(), &head);
  groups->reset(head);
  return 0;
}

// Adds the floor under the part and registers its removal.
int32_t AddFloor(GEOM_t* part, double radius, MACHCTX_t** context, CPath3AxisRestore* restore) {
  BOX_t lowered = part->box;
  // With a part bottom at Z 0 and a radius of 5, the box handed on reaches down to -50, and the
  // margin on each side is 5.5.
  lowered.minZ -= kFloorDepthRadii * radius;
  MESH_t* floor = nullptr;
  ERR_PASS(MeshCreateBoxBottom(&lowered, kFloorMarginRadii * radius, kFloorMarginRadii * radius, &floor));
  // Kept from before the mesh is added, so that the removal can put the part's own extent back.
  const BOX_t box = part->box;
  const int32_t added = GeomAddMesh(floor, part);
  if (added < 0) {
    (void)MeshFree(&floor);
    ERR_RETURN(added);
  }
  // The part's geometry has changed, so it must no longer carry the stamp it had without the
  // floor.
  part->stamp = static_cast<uint32_t>(UidGetNext());
  ERR_PASS(restore->Add([floor, part, box, context]() mutable {
    // The context is looked up through the caller's pointer when the removal runs, not when it is
    // registered, because the retooling in between is handed that pointer and may change it. While
    // the context still holds this part, the mesh is removed through the context so that both stay
    // in step; otherwise it is taken from the part alone.
    if (*context != nullptr && (*context)->part == part) {
      ProjMachCtxRemoveMesh(&floor, *context);
    } else {
      (void)GeomRemoveMesh(floor, part);  // frees the mesh and renews the stamp
    }
    // Last, so that nothing done by the removal can overwrite the saved box.
    part->box = box;
  }));
  return 0;
}

// The cutting tool's copy with a shank of twice its radius.
int32_t CuttingCopy(const MILLTOOL_t* cutTool, MillToolPtr* copy) {
  ERR_PASS(CopyTool(cutTool, copy));
  (*copy)->shankDiameter = 2 * TopRadius(copy->get());
  return 0;
}

// Steps 3 to 11: the valley traces of the context's (reference) tool,
// scanned, cleaned, separated, given their steps and prepared.
int32_t FindValleys(CProgressMonitor* monitor, double tolerance, double allowance, double maxCell, SBUFF_t* sbuff,
                    const MILLTOOL_t* cutCopy, TRACELISTNODE_t** regionCurves, const CUTPARAMS_t& cut,
                    const PATH3AXISVALLEYPLAN_t& plan, MACHCTX_t* ctx, ValleyList* first, ValleyList* second) {
  GEOM_t* part = ctx->part;
  // A pencil length no greater than the tolerance counts as not set, and the steep length is used
  // instead.
  const double minLength = cut.pencilMinLength > tolerance ? cut.pencilMinLength : cut.minSteepLength;
  // The scan has its own lower bound: with a tolerance of 0.01 and a minimum length of 0.05 it
  // looks for valleys of at least 0.1, while the later removals still use 0.05.
  const double scanMinLength = std::max(minLength, kMinLengthTolerances * tolerance);

  // Scan, clean and separate the valleys.
  TraceListPtr valleys;
  const ScanSettings scan{monitor, ctx, scanMinLength, cut.pencilAngleLimit, plan.scanJoinMode, maxCell, sbuff};
  ERR_PASS(ScanValleys(scan, allowance, regionCurves, &valleys));
  ERR_PASS(Path3AxisPollCancel(monitor));
  // Both ends are excluded, so 0 and 90 switch the splitting off.
  if (cut.slopeSplitAngle > 0 && cut.slopeSplitAngle < 90) {
    ERR_PASS(TafSplitTracesBySlope(cut.slopeSplitAngle, ctx->tool, OwnedOut(valleys)));
  }
  if (minLength > 0 && valleys != nullptr) ERR_PASS(TraceListRemoveShort(minLength, OwnedOut(valleys)));
  ERR_PASS(SeparateLists(monitor, cut, plan, tolerance, ctx->tool, minLength, maxCell, &valleys, first, second));
  // Both lists get their settings even when only one is planned; the second then has no traces and
  // its settings go unused.
  first->kind = cut.patternKind;
  first->passType = cut.cutMethod;
  first->angle = cut.patternAngle;
  first->side = cut.cutDirection;
  second->kind = cut.secondPatternKind;
  second->passType = cut.secondPassType;
  second->angle = cut.secondPatternAngle;
  second->side = cut.secondSideSwitch;

  // Steps and preparation.
  ERR_PASS(Path3AxisStepover(&cut, cutCopy, &part->box, 1, &first->step));
  if (plan.lists == 2) ERR_PASS(SecondStep(cut, cutCopy, &second->step));
  ERR_PASS(Path3AxisPollCancel(monitor));
  ERR_PASS(PrepareList(monitor, ctx, tolerance, first));
  if (plan.lists == 2) ERR_PASS(PrepareList(monitor, ctx, tolerance, second));
  return 0;
}

// Expects a context holding the reference tool and leaves it set for the cutting tool. Any error
// returns before the passes gathered so far are written, but 3D offsets may already be in the
// toolpath by then.
int32_t RemachineSteps(const PATH3AXISRUN_t& run, STOCK_t* stock, double maxCell, SBUFF_t* sbuff,
                       const MILLTOOL_t* cutTool, TRACELISTNODE_t** regionCurves, const CUTPARAMS_t& cut,
                       const ENGRETPARAMS_t* engageRetract, const CLEARANCEPARAMS_t* clearance,
                       MACHCTX_t** context) {
  CProgressMonitor* monitor = run.monitor;
  MillToolPtr cutCopy;
  ERR_PASS(CuttingCopy(cutTool, &cutCopy));
  MACHCTX_t* ctx = *context;
  GEOM_t* part = ctx->part;
  // Read before the retooling, after which the context's tool is no longer the reference.
  const double referenceRadius = Path3AxisEffectiveRadius(ctx->tool);
  double clearanceZ = 0;
  ERR_PASS(Path3AxisClearanceHeight(&run.toolpath->msys, stock, part, referenceRadius, nullptr, clearance,
                                    &clearanceZ));
  const PATH3AXISVALLEYPLAN_t plan =
      Path3AxisValleyPlan(cut.slopeSeparationOn, cut.groupSelection, cut.patternKind, cut.secondPatternKind);
  ValleyList first, second;
  ERR_PASS(FindValleys(monitor, run.meanTolerance, run.allowance, maxCell, sbuff, cutCopy.get(), regionCurves, cut,
                       plan, ctx, &first, &second));

  // The cutting tool's context, over the floor when a list takes 3D offsets:
  // the reference tool's made over for it, keeping what the part alone gives.
  MillToolPtr referenceCopy;
  // The retooling replaces the context's tool, and the patterns need both tools, so the reference
  // is copied while the context still has it.
  ERR_PASS(CopyTool(ctx->tool, &referenceCopy));
  CPath3AxisRestore restore;
  // The floor goes in before the retooling, so that the context is made over with the floor
  // already in the part.
  if (plan.floor != 0) ERR_PASS(AddFloor(part, referenceRadius, context, &restore));
  ERR_PASS(ProjMachCtxRetool(monitor, 0, cutCopy.get(), context));
  ERR_PASS(Path3AxisPollCancel(monitor));
  ARRAY_t* made = nullptr;
  ERR_PASS(ArrayCreate(static_cast<int32_t>(sizeof(TOOLPOS_t)), kPositionRoom, kPositionRoom, &made));
  ArrayPtr positions(made);
  // The mean cell of the buffer when there is one, 0.3 for cells of 0.2 and 0.4, else the largest
  // cell allowed. The 3D offsets use it as their joining distance as well.
  const double cell = sbuff != nullptr ? 0.5 * (sbuff->cellX + sbuff->cellY) : maxCell;

  // Filled from *context only now: the retooling takes the address of the pointer, so the ctx read
  // earlier must not be used from here on.
  const Machining machining{monitor,  stock,          cell,          referenceRadius,   &cut,
                            engageRetract, clearance, clearanceZ,  referenceCopy.get(), cutCopy.get(),
                            *context, positions.get(), run.toolpath};
  GroupsPtr groups;
  ERR_PASS(MachineList(machining, &first, &groups));
  if (plan.lists == 2) ERR_PASS(MachineList(machining, &second, &groups));
  ERR_PASS(Path3AxisPollCancel(monitor));
  // Null when the lists were empty or took 3D offsets, which have already added their own links
  // and leads.
  if (groups != nullptr) {
    int32_t count = 0;
    ERR_PASS(PathOutputPassList(-1, 0, clearanceZ, groups.get(), &count, run.toolpath));
    ERR_PASS(PathOutputAddLinksAndLeads(stock, *context, engageRetract, clearance, clearanceZ, run.toolpath));
    ERR_PASS(ClsCompactMarkers(run.toolpath));
  }
  // Comes after the last output, since the links and leads are still worked out with the context
  // that includes the floor.
  restore.Run();
  return 0;
}

}  // namespace

PATH3AXISVALLEYPLAN_t Path3AxisValleyPlan(int32_t separation, int32_t listChoice, int32_t firstKind,
                                          int32_t secondKind) {
  // 3D offsets need join mode 0; every other pattern joins by sides.
  auto mode = [](bool offsets) { return offsets ? 0 : kScanJoinBySides; };
  const bool firstOffsets = firstKind == PATH3AXIS_VALLEY_OFFSETS;
  PATH3AXISVALLEYPLAN_t plan{};
  plan.lists = 1;
  plan.floor = firstOffsets ? 1 : 0;
  plan.scanJoinMode = mode(firstOffsets);
  plan.steepJoinMode = mode(firstOffsets);
  plan.flatJoinMode = mode(firstOffsets);
  if (separation == 0) return plan;
  // With one side chosen there is only one list, and the first pattern decides every mode, even
  // when the traces are the steep ones.
  if (listChoice == 2) {
    plan.firstIsSteep = 1;
    return plan;
  }
  if (listChoice == 1) return plan;
  const bool secondOffsets = secondKind == PATH3AXIS_VALLEY_OFFSETS;
  plan.lists = 2;
  plan.floor = secondOffsets ? 1 : 0;
  // The scan runs before the separation and feeds both lists, so one offset pattern is enough to
  // set it to 0. With cross passes first and offsets second, the scan and the steep join get 0 and
  // the flat join gets 1.
  plan.scanJoinMode = mode(firstOffsets || secondOffsets);
  // The steep traces go to the second list and the flat ones to the first, so each join mode
  // follows the pattern that will machine its side.
  plan.steepJoinMode = mode(secondOffsets);
  plan.flatJoinMode = mode(firstOffsets);
  return plan;
}

int32_t Path3AxisValleyOffsets(CProgressMonitor* monitor, STOCK_t* stock, double chainTolerance, double step,
                               double unused, const CUTPARAMS_t* cutParams, const ENGRETPARAMS_t* engageRetract,
                               const CLEARANCEPARAMS_t* clearance, double clearanceZ, const MILLTOOL_t* referenceTool,
                               const MILLTOOL_t* cutTool, MACHCTX_t* context, TRACELISTNODE_t* curves,
                               CLS_t* toolpath) {
  (void)unused;
  // No curves is success even when other arguments are missing, so this test stays ahead of the
  // argument check.
  if (curves == nullptr) return 0;
  if (cutParams == nullptr || referenceTool == nullptr || cutTool == nullptr || context == nullptr ||
      toolpath == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  ERR_PASS(ValleyOffsetSteps(monitor, stock, chainTolerance, step, *cutParams, engageRetract, clearance, clearanceZ,
                             referenceTool, cutTool, context, curves, toolpath));
  return 0;
}

// Gives the prepared lists without machining them: the context keeps its tool and no floor is
// added. *first and *second must each hold null or a list that may be freed, and *second becomes
// null when the settings call for one list only.
int32_t Path3AxisValleyTraces(CProgressMonitor* monitor, double maxCell, SBUFF_t* sbuff, const MILLTOOL_t* cutTool,
                              TRACELISTNODE_t* regionCurves, const CUTPARAMS_t* cutParams, MACHCTX_t* context,
                              TRACELISTNODE_t** first, TRACELISTNODE_t** second) {
  if (cutTool == nullptr || cutParams == nullptr || context == nullptr || context->tool == nullptr ||
      context->part == nullptr || first == nullptr || second == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const CUTPARAMS_t& cut = *cutParams;
  MillToolPtr cutCopy;
  ERR_PASS(CuttingCopy(cutTool, &cutCopy));
  const PATH3AXISVALLEYPLAN_t plan =
      Path3AxisValleyPlan(cut.slopeSeparationOn, cut.groupSelection, cut.patternKind, cut.secondPatternKind);
  const double tolerance = 0.5 * (context->insideTolerance + context->outsideTolerance);
  ValleyList one, two;
  // FindValleys may change the head it is given; that happens to this local copy, so the caller's
  // own pointer is not updated.
  TRACELISTNODE_t* curves = regionCurves;
  ERR_PASS(FindValleys(monitor, tolerance, cut.stockAllowance, maxCell, sbuff, cutCopy.get(), &curves, cut, plan,
                       context, &one, &two));
  (void)TraceListFree(first);
  (void)TraceListFree(second);
  *first = one.traces.release();
  *second = two.traces.release();
  return 0;
}

int32_t Path3AxisValleyRemachine(CProgressMonitor* monitor, STOCK_t* stock, double maxCell, SBUFF_t* sbuff,
                                 const MILLTOOL_t* cutTool, TRACELISTNODE_t* regionCurves, CUTPARAMS_t* cutParams,
                                 ENGRETPARAMS_t* engageRetract, CLEARANCEPARAMS_t* clearance, MACHCTX_t** context,
                                 CLS_t* toolpath) {
  PATH3AXISRUN_t run;
  // The caller's pointer may itself be null, so it is tested before it is read; Path3AxisOpen then
  // sees a null context.
  MACHCTX_t* given = context != nullptr ? *context : nullptr;
  int32_t result = Path3AxisOpen(PATH3AXIS_VALLEY_REMACHINE, monitor, given, cutParams, engageRetract, clearance,
                                 toolpath, &run);
  // Checked only after a successful opening, so an error from Path3AxisOpen takes precedence over
  // this one.
  if (result == 0 && (toolpath == nullptr || cutTool == nullptr)) result = ERR_BAD_ARGUMENT;
  if (result == 0) {
    TRACELISTNODE_t* curves = regionCurves;
    result = RemachineSteps(run, stock, maxCell, sbuff, cutTool, &curves, *cutParams, engageRetract, clearance,
                            context);
  }
  // Reached on every path, including a failed opening, so the run is always closed; the code
  // returned is the one Path3AxisClose gives for the result.
  return Path3AxisClose(&run, result);
}
