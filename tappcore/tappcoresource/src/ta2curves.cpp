#include "ta2curves.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <vector>

#include "alloc.h"
#include "array.h"
#include "error.h"
#include "ownedtracelist.h"
#include "progressmonitor.h"
#include "proj.h"
#include "tafscan.h"
#include "tpos.h"
#include "tracebuild.h"
#include "traceclean.h"
#include "traceclosest.h"
#include "tracecross.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "traceregions.h"
#include "traceseg.h"
#include "tracetransform.h"
#include "vec3.h"

namespace {

constexpr double kTinyStep = 1e-14;         // steps and spacings at or below this divide by nothing
constexpr double kZeroNormal = 1e-14;       // a rung's plane normal shorter than this is none
constexpr double kAlongLinkSteps = 3.0;     // along passes whose ends lie this many steps apart are linked
constexpr double kJoinTolerances = 5.0;     // pass ends within this many mean tolerances join directly
constexpr double kLinkStepovers = 1.25;     // gaps below this many stepovers get a link over the part
constexpr double kShortSegmentSlack = 1e-6;  // added to the tolerance of a short segment
constexpr int32_t kReservedTips = 500;      // spare vertices of a projected rung
constexpr int32_t kLinkPositions = 100;     // capacity and growth of the link drop's positions

using GroupsPtr = Owned<TRACEGROUP_t, TraceGroupListFree>;
using PointProjectorPtr = Owned<POINTPROJECTOR_t, ProjPointProjectorFree>;

bool UsableStep(double step) { return std::isfinite(step) && step > kTinyStep; }

RINGNODE_t* LastNode(const TRACE_t* trace) { return BsListPrev(trace->first); }
POINT3_t FirstPoint(const TRACE_t* trace) { return TraceVertexPoint(TraceNodeVertex(trace->first)); }
POINT3_t LastPoint(const TRACE_t* trace) { return TraceVertexPoint(TraceNodeVertex(LastNode(trace))); }

// The vertices of the trace as points.
std::vector<POINT3_t> PointsOf(const TRACE_t* trace) {
  std::vector<POINT3_t> points;
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& vertex) { points.push_back(TraceVertexPoint(&vertex)); });
  return points;
}

// Appends a new node holding the line a-b to the list.
int32_t AppendLine(const POINT3_t& a, const POINT3_t& b, TRACELISTNODE_t** list) {
  TRACELISTNODE_t* node = nullptr;
  ERR_PASS(TraceListNodeCreateLine(&a, &b, &node, nullptr));
  BsListAppend(node, list);
  return 0;
}

// A new empty group, self-linked.
int32_t MakeGroup(TRACEGROUP_t** group) {
  auto* made = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  made->next = made->prev = made;
  *group = made;
  return 0;
}

// Appends a zeroed vertex at the point.
int32_t AppendPoint(const POINT3_t& point, TRACE_t* trace) {
  TRACEVERTEX_t vertex{};
  TraceVertexSetPoint(&vertex, point);
  ERR_PASS(RingAppend(trace, &vertex));
  return 0;
}

double MeanTolerance(const MACHCTX_t* context) {
  return (context->insideTolerance + context->outsideTolerance) * 0.5;
}

// The joins of Ta2CurvesLinkPasses; across: the first pass of a group may
// join the last kept pass of the group before.
int32_t LinkPasses(CProgressMonitor* monitor, double stepover, MACHCTX_t* context, TRACEGROUP_t* groups, bool across) {
  if (context == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ARRAY_t* madeArray = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TOOLPOS_t), kLinkPositions, kLinkPositions, &madeArray));
  ArrayPtr positions(madeArray);
  PROJECTOR_t* madeProjector = nullptr;
  ERR_PASS(ProjectorCreate(context, nullptr, nullptr, positions.get(), ProjAppendToolPos, nullptr, &madeProjector));
  ProjectorPtr projector(madeProjector);
  if (monitor != nullptr && monitor->IsCancelled() != 0) ERR_RETURN(ERR_CANCELLED);
  const double joinDistance = kJoinTolerances * MeanTolerance(context);
  // Joins node to previous (the last kept pass) when its start lies near
  // enough; *joined 1 then (node is consumed).
  auto join = [&](TRACELISTNODE_t* previous, TRACELISTNODE_t* node, bool* joined) -> int32_t {
    *joined = false;
    if (previous == nullptr || RingIsEmpty(previous->trace) || RingIsEmpty(node->trace)) return 0;
    const POINT3_t end = LastPoint(previous->trace);
    const POINT3_t start = FirstPoint(node->trace);
    const double gap = Vec3DistanceXY(end, start);
    if (gap >= joinDistance) {
      if (!(gap < kLinkStepovers * stepover)) return 0;
      POINT3_t a{end.x, end.y, 0.0}, b{start.x, start.y, 0.0};
      ArrayClear(positions.get());
      ERR_PASS(ProjectorSetSegment(&a, &b, projector.get()));
      ERR_PASS(ProjectorCompute(projector.get()));
      if (monitor != nullptr && monitor->IsCancelled() != 0) ERR_RETURN(ERR_CANCELLED);
      const auto* found = static_cast<const TOOLPOS_t*>(positions->data);
      for (int32_t i = 1; i + 1 < positions->count; ++i) {
        if ((found[i].flags & TPOS_FOUND) == 0) continue;
        const POINT3_t tip = found[i].tip;
        const double f = gap > kTinyStep ? Vec3DistanceXY(end, tip) / gap : 0.0;
        const double lineZ = end.z + f * (start.z - end.z);
        POINT3_t point = tip;
        if (!(tip.z > lineZ)) {
          point = MathAdd(end, MathScale(MathSub(start, end), f));
          point.z = lineZ;
        }
        ERR_PASS(AppendPoint(point, previous->trace));
      }
    }
    (void)RingAppendRing(&node->trace, &previous->trace);
    AllocFree(node);
    *joined = true;
    return 0;
  };
  TRACELISTNODE_t* previous = nullptr;
  ERR_PASS(TraceListForEach(groups, [&](TRACEGROUP_t* group) -> int32_t {
    TRACELISTNODE_t* rest = group->traces;
    group->traces = nullptr;
    if (!across) previous = nullptr;
    while (rest != nullptr) {
      TRACELISTNODE_t* node = nullptr;
      BsListPopFirst(&rest, &node);
      bool joined = false;
      const int32_t status = join(previous, node, &joined);
      if (status < 0) {  // the group keeps every pass it had left
        BsListAppend(node, &group->traces);
        BsListConcat(rest, &group->traces);
        ERR_PASS(status);
      }
      if (!joined) {
        BsListAppend(node, &group->traces);
        previous = node;
      }
    }
    return 0;
  }));
  return 0;
}

// The plane normal of a projected rung: vector A of its first vertex across
// vector B of its last, zero when that is too short.
POINT3_t RungNormal(const TRACE_t* rung) {
  const POINT3_t cross =
      MathCross(TraceNodeVertex(rung->first)->vectorA, TraceNodeVertex(LastNode(rung))->vectorB);
  const double length = MathLength(cross);
  return length > kZeroNormal ? MathScale(cross, 1.0 / length) : POINT3_t{0.0, 0.0, 0.0};
}

// The along passes of one group of projected rungs into *passes (null when
// the group gives none).
int32_t GroupFlowPasses(double stepover, const TRACEGROUP_t* group, TRACELISTNODE_t** passes) {
  *passes = nullptr;
  double longest = 0.0;
  int32_t rungCount = 0;
  ERR_PASS(TraceListForEach(group->traces, [&](TRACELISTNODE_t* node) -> int32_t {
    if (RingIsEmpty(node->trace)) return 0;
    const POINT3_t normal = RungNormal(node->trace);
    double length = 0.0;
    ERR_PASS(TraceLengthAcross(node->trace, &normal, &length));
    longest = std::max(longest, length);
    ++rungCount;
    return 0;
  }));
  if (rungCount == 0) return 0;
  const double parts = std::trunc(longest / stepover + 1.0);
  if (!(parts <= static_cast<double>(INT_MAX - 1))) ERR_RETURN(ERR_BAD_ARGUMENT);
  const auto count = static_cast<int32_t>(parts);
  if (count < 1) return 0;
  std::vector<TracePtr> along(static_cast<size_t>(count) + 1);
  for (TracePtr& pass : along) {
    TRACE_t* made = nullptr;
    ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &made));
    pass.reset(made);
  }
  ERR_PASS(TraceListForEach(group->traces, [&](TRACELISTNODE_t* node) -> int32_t {
    if (RingIsEmpty(node->trace)) return 0;
    const POINT3_t normal = RungNormal(node->trace);
    TRACE_t* made = nullptr;
    ERR_PASS(TraceResampleProjected(node->trace, nullptr, &count, &normal, &made));
    TracePtr divided(made);
    const std::vector<POINT3_t> points = PointsOf(divided.get());
    if (points.size() != along.size()) return 0;  // a rung without length divides into nothing
    for (size_t j = 0; j < points.size(); ++j) ERR_PASS(AppendPoint(points[j], along[j].get()));
    return 0;
  }));
  TraceListPtr list;
  for (TracePtr& pass : along) {
    TRACELISTNODE_t* head = list.release();
    const int32_t status = TraceListAppendTrace(pass.get(), &head);
    list.reset(head);
    ERR_PASS(status);
    (void)pass.release();
  }
  *passes = list.release();
  return 0;
}

// Reverses every pass with an odd index in its group.
void ReverseOddPasses(TRACEGROUP_t* groups) {
  (void)TraceListForEach(groups, [](TRACEGROUP_t* group) {
    int32_t index = 0;
    (void)TraceListForEach(group->traces, [&](TRACELISTNODE_t* node) {
      if (index++ % 2 == 1) RingReverse(node->trace);
    });
  });
}

}  // namespace

int32_t Ta2CurvesPasses(double tolerance, int32_t oneWay, int32_t kind, double step, TRACELISTNODE_t* curves,
                        TRACELISTNODE_t** out) {
  if (out != nullptr) *out = nullptr;
  if (curves == nullptr || out == nullptr || !UsableStep(step)) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACELISTNODE_t* second = BsListNext(curves);
  if (TraceListCount(curves) != 2 || curves->trace == nullptr || second->trace == nullptr) {
    ERR_RETURN(TA2CURVES_ERR_COUNT);
  }
  const TRACE_t* first = curves->trace;
  const TRACE_t* other = second->trace;
  const bool closed = TraceIsClosed(first) != 0;
  if (closed != (TraceIsClosed(other) != 0)) ERR_RETURN(TA2CURVES_ERR_CLOSURE);
  int32_t crosses = 0;
  ERR_PASS(TraceCrossesTrace(0.0, first, other, &crosses));
  if (crosses != 0) ERR_RETURN(TA2CURVES_ERR_CROSSING);
  for (const TRACE_t* curve : {first, other}) {
    ERR_PASS(TraceSelfIntersects(curve, &crosses));
    if (crosses != 0) ERR_RETURN(TRACEREGION_ERR_SPLIT);
  }
  if (closed) {
    int32_t firstInside = 0, otherInside = 0;
    ERR_PASS(TraceNestTraceInTrace(first, other, &firstInside));
    if (firstInside != 1) ERR_PASS(TraceNestTraceInTrace(other, first, &otherInside));
    if (firstInside != 1 && otherInside != 1) ERR_RETURN(TA2CURVES_ERR_NOT_NESTED);
  }
  double firstLength = 0.0, otherLength = 0.0;
  ERR_PASS(TraceLength(first, &firstLength));
  ERR_PASS(TraceLength(other, &otherLength));
  const bool firstLonger = firstLength > otherLength;
  const TRACE_t* longer = firstLonger ? first : other;
  const TRACE_t* shorter = firstLonger ? other : first;
  TRACE_t* made = nullptr;
  ERR_PASS(TraceResample(longer, &step, nullptr, &made));
  TracePtr longerPoints(made);
  const int32_t parts = RingCount(longerPoints.get()) - 1;
  made = nullptr;
  ERR_PASS(TraceResample(shorter, nullptr, &parts, &made));
  TracePtr shorterPoints(made);
  if (RingIsEmpty(longerPoints.get()) || RingIsEmpty(shorterPoints.get())) return 0;
  const POINT3_t start = FirstPoint(longerPoints.get());
  if (MathDistance(start, FirstPoint(shorterPoints.get())) > MathDistance(start, LastPoint(shorterPoints.get()))) {
    RingReverse(shorterPoints.get());
  }
  const TRACE_t* p = firstLonger ? longerPoints.get() : shorterPoints.get();
  const TRACE_t* q = firstLonger ? shorterPoints.get() : longerPoints.get();
  TRACELISTNODE_t* pattern = nullptr;
  ERR_PASS(Ta2CurvesPattern(oneWay, kind, step, p, q, &pattern));
  TraceListPtr result(pattern);
  TRACELISTNODE_t* head = result.release();
  const int32_t status = TraceListSimplify(tolerance, nullptr, nullptr, &head);
  result.reset(head);
  ERR_PASS(status);
  *out = result.release();
  return 0;
}

int32_t Ta2CurvesPattern(int32_t oneWay, int32_t kind, double step, const TRACE_t* p, const TRACE_t* q,
                         TRACELISTNODE_t** out) {
  if (p == nullptr || q == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  if (RingIsEmpty(p) || RingIsEmpty(q)) return 0;
  if (kind == TA2CURVES_ACROSS) {
    ERR_PASS(Ta2CurvesRungs(oneWay, p, q, out));
  } else if (kind == TA2CURVES_ALONG) {
    TRACELISTNODE_t* made = nullptr;
    ERR_PASS(Ta2CurvesRungs(1, p, q, &made));
    TraceListPtr rungs(made);
    ERR_PASS(Ta2CurvesAlongPasses(oneWay, step, rungs.get(), out));
  }
  return 0;
}

int32_t Ta2CurvesRungs(int32_t oneWay, const TRACE_t* p, const TRACE_t* q, TRACELISTNODE_t** out) {
  if (p == nullptr || q == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  const std::vector<POINT3_t> first = PointsOf(p);
  const std::vector<POINT3_t> second = PointsOf(q);
  if (first.empty() || second.empty()) return 0;
  TraceListPtr list;
  POINT3_t previousEnd{};
  for (size_t i = 0; i < first.size() && i < second.size(); ++i) {
    TRACELISTNODE_t* head = list.release();
    int32_t status = 0;
    if (oneWay != 0) {
      status = AppendLine(first[i], second[i], &head);
    } else {
      const bool even = i % 2 == 0;
      const POINT3_t& from = even ? first[i] : second[i];
      const POINT3_t& to = even ? second[i] : first[i];
      if (i > 0) status = AppendLine(previousEnd, from, &head);
      if (status >= 0) status = AppendLine(from, to, &head);
      previousEnd = to;
    }
    list.reset(head);
    ERR_PASS(status);
  }
  *out = list.release();
  return 0;
}

int32_t Ta2CurvesAlongPasses(int32_t oneWay, double step, const TRACELISTNODE_t* rungs, TRACELISTNODE_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  *out = nullptr;
  if (!UsableStep(step)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (rungs == nullptr) return 0;
  double longest = 0.0;
  ERR_PASS(TraceListForEach(const_cast<TRACELISTNODE_t*>(rungs), [&](TRACELISTNODE_t* node) -> int32_t {
    double length = 0.0;
    ERR_PASS(TraceLength(node->trace, &length));
    longest = std::max(longest, length);
    return 0;
  }));
  const double parts = std::max(1.0, std::trunc(longest / step));
  if (!(parts <= static_cast<double>(INT_MAX - 1))) ERR_RETURN(ERR_BAD_ARGUMENT);
  const auto count = static_cast<int32_t>(parts);
  std::vector<TracePtr> passes(static_cast<size_t>(count) + 1);
  for (TracePtr& pass : passes) {
    TRACE_t* made = nullptr;
    ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &made));
    pass.reset(made);
  }
  ERR_PASS(TraceListForEach(const_cast<TRACELISTNODE_t*>(rungs), [&](TRACELISTNODE_t* node) -> int32_t {
    TRACE_t* made = nullptr;
    ERR_PASS(TraceResample(node->trace, nullptr, &count, &made));
    TracePtr divided(made);
    const std::vector<POINT3_t> points = PointsOf(divided.get());
    if (points.size() != passes.size()) return 0;  // a rung without length divides into nothing
    for (size_t j = 0; j < points.size(); ++j) ERR_PASS(AppendPoint(points[j], passes[j].get()));
    return 0;
  }));
  TraceListPtr list;
  bool havePrevious = false;
  POINT3_t previousEnd{};
  for (size_t i = 0; i < passes.size(); ++i) {
    TracePtr& pass = passes[i];
    if (oneWay == 0) {
      if (RingIsEmpty(pass.get())) {
        havePrevious = false;
        continue;
      }
      if (i % 2 == 1) RingReverse(pass.get());
      const POINT3_t start = FirstPoint(pass.get());
      if (havePrevious && MathDistance(previousEnd, start) <= kAlongLinkSteps * step) {
        TRACELISTNODE_t* head = list.release();
        const int32_t status = AppendLine(previousEnd, start, &head);
        list.reset(head);
        ERR_PASS(status);
      }
      previousEnd = LastPoint(pass.get());
      havePrevious = true;
    }
    TRACELISTNODE_t* head = list.release();
    const int32_t status = TraceListAppendTrace(pass.get(), &head);
    list.reset(head);
    ERR_PASS(status);
    (void)pass.release();
  }
  *out = list.release();
  return 0;
}

int32_t Ta2CurvesCollectTip(void* ring, TOOLPOS_t* position) {
  if (ring == nullptr || position == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if ((position->flags & TPOS_FOUND) == 0) return 0;
  ERR_PASS(AppendPoint(position->tip, static_cast<TRACE_t*>(ring)));
  return 0;
}

int32_t Ta2CurvesProjectTrace(MACHCTX_t* context, TRACE_t* trace, TRACE_t** out) {
  if (context == nullptr || trace == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACE_t* made = nullptr;
  ERR_PASS(RingCreateReserved(sizeof(TRACEVERTEX_t), kReservedTips, &made));
  TracePtr tips(made);
  POINTPROJECTOR_t* madeProjector = nullptr;
  ERR_PASS(ProjPointProjectorCreate(context, nullptr, nullptr, tips.get(), Ta2CurvesCollectTip, &madeProjector));
  PointProjectorPtr projector(madeProjector);
  TRACECURSOR_t cursor{trace, trace->first, nullptr};
  ERR_PASS(ProjPointProjectorSetSource(&cursor, [](void* object, POINT3_t* point, int32_t* flag) -> int32_t {
    return TraceCursorNextPoint(static_cast<TRACECURSOR_t*>(object), point, flag);
  }, projector.get()));
  if (trace->first != nullptr) ERR_PASS(ProjPointProjectorRun(projector.get()));
  *out = tips.release();
  return 0;
}

int32_t Ta2CurvesProjectRungs(CProgressMonitor* monitor, MACHCTX_t* context, TRACELISTNODE_t** rungs,
                              TRACEGROUP_t** groups) {
  if (context == nullptr || rungs == nullptr || groups == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *groups = nullptr;
  TraceListPtr rest(*rungs);
  *rungs = nullptr;
  GroupsPtr result;
  TRACEGROUP_t* current = nullptr;
  while (rest != nullptr) {
    TraceListPtr node = OwnedTraceListPopFirst(&rest);
    TRACE_t* projected = nullptr;
    ERR_PASS(Ta2CurvesProjectTrace(context, node->trace, &projected));
    RingFree(&node->trace);
    node->trace = projected;
    if (monitor != nullptr && monitor->IsCancelled() != 0) ERR_RETURN(ERR_CANCELLED);
    if (RingCount(projected) <= 1) {
      current = nullptr;
      continue;
    }
    if (current == nullptr) {
      ERR_PASS(MakeGroup(&current));
      TRACEGROUP_t* head = result.release();
      BsListAppend(current, &head);
      result.reset(head);
    }
    BsListAppend(node.release(), &current->traces);
  }
  *groups = result.release();
  return 0;
}

int32_t Ta2CurvesFlowPasses(CProgressMonitor* monitor, int32_t passType, double stepover, MACHCTX_t* context,
                            TRACEGROUP_t** groups) {
  if (context == nullptr || groups == nullptr || !UsableStep(stepover)) ERR_RETURN(ERR_BAD_ARGUMENT);
  GroupsPtr result;
  while (*groups != nullptr) {
    if (monitor != nullptr && monitor->IsCancelled() != 0) ERR_RETURN(ERR_CANCELLED);
    TRACELISTNODE_t* passes = nullptr;
    ERR_PASS(GroupFlowPasses(stepover, *groups, &passes));
    TraceListPtr along(passes);
    TRACEGROUP_t* group = nullptr;
    BsListPopFirst(groups, &group);
    if (along == nullptr) {
      (void)TraceGroupFree(&group);
      continue;
    }
    (void)TafOrientTracesBySides(along.get());
    if (passType == 1) (void)TraceListReverse(along.get());
    (void)TraceListFree(&group->traces);
    group->traces = along.release();
    TRACEGROUP_t* head = result.release();
    BsListAppend(group, &head);
    result.reset(head);
  }
  if (passType == 2) ReverseOddPasses(result.get());
  if (monitor != nullptr && monitor->IsCancelled() != 0) ERR_RETURN(ERR_CANCELLED);
  ERR_PASS(Ta2CurvesLinkPasses(monitor, stepover, context, result.get()));
  const double tolerance = 0.05 * (context->insideTolerance + context->outsideTolerance);
  ERR_PASS(TraceListForEach(result.get(), [&](TRACEGROUP_t* group) -> int32_t {
    return TraceListForEach(group->traces, [&](TRACELISTNODE_t* node) -> int32_t {
      ERR_PASS(TraceSimplify(tolerance, nullptr, nullptr, node->trace));
      return 0;
    });
  }));
  *groups = result.release();
  return 0;
}

int32_t Ta2CurvesLinkPasses(CProgressMonitor* monitor, double stepover, MACHCTX_t* context, TRACEGROUP_t* groups) {
  ERR_PASS(LinkPasses(monitor, stepover, context, groups, false));
  return 0;
}

int32_t Ta2CurvesLinkPassesAcross(CProgressMonitor* monitor, double stepover, MACHCTX_t* context,
                                  TRACEGROUP_t* groups) {
  ERR_PASS(LinkPasses(monitor, stepover, context, groups, true));
  return 0;
}

int32_t Ta2CurvesShortSegmentMidpoints(double tolerance, const TRACE_t* trace, double* shortest, ARRAY_t** points) {
  if (trace == nullptr || shortest == nullptr || points == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *shortest = DBL_MAX;
  if (*points != nullptr) {
    ArrayClear(*points);
  } else {
    ERR_PASS(ArrayCreate(sizeof(POINT3_t), 10, 10, points));
  }
  TRACE_t* made = nullptr;
  ERR_PASS(TraceCopy(trace, &made));
  TracePtr copy(made);
  ERR_PASS(TraceSimplify(tolerance, nullptr, nullptr, copy.get()));
  const std::vector<POINT3_t> vertices = PointsOf(copy.get());
  for (size_t i = 1; i < vertices.size(); ++i) {
    const double length = MathDistance(vertices[i - 1], vertices[i]);
    if (length <= tolerance + kShortSegmentSlack) {
      const POINT3_t middle = MathScale(MathAdd(vertices[i - 1], vertices[i]), 0.5);
      ERR_PASS(ArrayAppend(&middle, *points));
    } else {
      *shortest = std::min(*shortest, length);
    }
  }
  return 0;
}

int32_t Ta2CurvesMatchTrace(double spacing, TRACE_t* a, const TRACE_t* b, TRACE_t** out) {
  if (b == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (a == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  if (RingIsEmpty(b)) return 0;
  TRACE_t* made = nullptr;
  ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &made));
  TracePtr matched(made);
  const TRACEVERTEX_t firstRecord = *TraceNodeVertex(b->first);
  int32_t status = 0;
  TraceForEachVertex(a, [&](const TRACEVERTEX_t& vertex) {
    if (status < 0) return;
    const POINT3_t point = TraceVertexPoint(&vertex);
    POINT3_t nearest{};
    double distance = 0.0, t = 0.0;
    TraceClosestPointXY(&point, b, &nearest, &distance, &t, nullptr, nullptr, nullptr, nullptr);
    TRACEVERTEX_t record = firstRecord;
    TraceVertexSetPoint(&record, nearest);
    status = RingAppend(matched.get(), &record);
  });
  ERR_PASS(status);
  ERR_PASS(Ta2CurvesSubdividePair(spacing, matched.get(), a));
  *out = matched.release();
  return 0;
}

int32_t Ta2CurvesSubdividePair(double spacing, TRACE_t* m, TRACE_t* a) {
  if (m == nullptr || a == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (!UsableStep(spacing)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const int32_t count = RingCount(m);
  if (count == 0 || count != RingCount(a)) return 0;
  // Halving a pair until it lies within the spacing splits it into 2^k equal
  // parts; the count is known before anything is inserted.
  std::vector<int32_t> halvings;
  double total = count;
  for (RINGNODE_t* node = m->first; BsListNext(node) != m->first; node = BsListNext(node)) {
    const double distance =
        MathDistance(TraceVertexPoint(TraceNodeVertex(node)), TraceVertexPoint(TraceNodeVertex(BsListNext(node))));
    int32_t k = 0;
    double piece = distance;
    while (piece > spacing && k < 31) {
      piece *= 0.5;
      ++k;
    }
    if (piece > spacing) ERR_RETURN(ERR_BAD_ARGUMENT);
    halvings.push_back(k);
    total += std::ldexp(1.0, k) - 1.0;
  }
  if (!(total <= static_cast<double>(INT_MAX))) ERR_RETURN(ERR_BAD_ARGUMENT);
  RINGNODE_t* nodeM = m->first;
  RINGNODE_t* nodeA = a->first;
  for (const int32_t k : halvings) {
    RINGNODE_t* nextM = BsListNext(nodeM);
    RINGNODE_t* nextA = BsListNext(nodeA);
    const int32_t parts = 1 << k;
    const TRACEVERTEX_t startM = *TraceNodeVertex(nodeM), startA = *TraceNodeVertex(nodeA);
    const POINT3_t m0 = TraceVertexPoint(&startM), m1 = TraceVertexPoint(TraceNodeVertex(nextM));
    const POINT3_t a0 = TraceVertexPoint(&startA), a1 = TraceVertexPoint(TraceNodeVertex(nextA));
    RINGNODE_t* afterM = nodeM;
    RINGNODE_t* afterA = nodeA;
    for (int32_t j = 1; j < parts; ++j) {
      const double f = static_cast<double>(j) / parts;
      TRACEVERTEX_t recordM = startM, recordA = startA;
      TraceVertexSetPoint(&recordM, MathAdd(m0, MathScale(MathSub(m1, m0), f)));
      TraceVertexSetPoint(&recordA, MathAdd(a0, MathScale(MathSub(a1, a0), f)));
      ERR_PASS(RingInsertAfter(afterM, m, &recordM));
      afterM = BsListNext(afterM);
      ERR_PASS(RingInsertAfter(afterA, a, &recordA));
      afterA = BsListNext(afterA);
    }
    nodeM = nextM;
    nodeA = nextA;
  }
  return 0;
}
