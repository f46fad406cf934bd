/*
 * Turns two guide curves into tool passes. The plain route samples both curves into equally many
 * points, joins points of equal index into rungs and returns either the rungs or the passes that
 * run across their division points. The projected route drops rungs onto the part, splits them
 * into groups where a rung finds too little, and turns each group into passes by dividing its
 * rungs or by cutting a triangle mesh spanned between them. Group functions consume the caller's
 * list and hand the result back through the same pointer. Passes are oriented and, for zigzag,
 * alternated before the linking step, because linking compares the end of one pass with the start
 * of the next. The mesh routes clean the rungs first and reuse one mesh for their groups.
 */
#include "ta2curves.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "alloc.h"
#include "array.h"
#include "cvx.h"
#include "dbgdraw.h"
#include "error.h"
#include "geom.h"
#include "mesh.h"
#include "meshsection.h"
#include "meshtopology.h"
#include "ownedtracelist.h"
#include "progressmonitor.h"
#include "proj.h"
#include "tafscan.h"
#include "tahscan.h"
#include "tpos.h"
#include "tracebuild.h"
#include "traceclean.h"
#include "traceclosest.h"
#include "tracecut.h"
#include "tracecross.h"
#include "tracegraphlink.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "traceregions.h"
#include "traceseg.h"
#include "tracetransform.h"
#include "tri.h"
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

// NaN, infinity, zero and negative values fail here, so later divisions by the step have a finite
// positive divisor. The quotient can still be huge, so its size is checked again where it becomes
// a count.
bool UsableStep(double step) { return std::isfinite(step) && step > kTinyStep; }

// The vertex ring is circular, so the node before the first is the last. The trace must hold at
// least one vertex here and in the two helpers below.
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
  // Lists here are circular, so a single element is its own neighbour on both sides. The zeroed
  // allocation has already left the trace list empty.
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
  // One position array and one projector serve the whole call. The projector appends into the
  // array, so each link must clear it before computing.
  ERR_PASS(ArrayCreate(sizeof(TOOLPOS_t), kLinkPositions, kLinkPositions, &madeArray));
  ArrayPtr positions(madeArray);
  PROJECTOR_t* madeProjector = nullptr;
  ERR_PASS(ProjectorCreate(context, nullptr, nullptr, positions.get(), ProjAppendToolPos, nullptr, &madeProjector));
  ProjectorPtr projector(madeProjector);
  if (monitor != nullptr && monitor->IsCancelled() != 0) ERR_RETURN(ERR_CANCELLED);
  // With an inside tolerance of 0.02 and an outside tolerance of 0.04 the mean is 0.03, and ends
  // closer than 0.15 join without a link.
  const double joinDistance = kJoinTolerances * MeanTolerance(context);
  // Joins node to previous (the last kept pass) when its start lies near
  // enough; *joined 1 then (node is consumed).
  auto join = [&](TRACELISTNODE_t* previous, TRACELISTNODE_t* node, bool* joined) -> int32_t {
    *joined = false;
    if (previous == nullptr || RingIsEmpty(previous->trace) || RingIsEmpty(node->trace)) return 0;
    const POINT3_t end = LastPoint(previous->trace);
    const POINT3_t start = FirstPoint(node->trace);
    // The gap is measured in XY only, so two ends above each other count as touching however much
    // their heights differ.
    const double gap = Vec3DistanceXY(end, start);
    // Three cases follow. Below the join distance the rings are simply concatenated; from there up
    // to 1.25 stepovers a link over the part is inserted; beyond that the passes stay apart. With
    // a join distance of 0.15 and a stepover of 2, a gap of 0.1 joins directly, 1.8 gets a link
    // and 2.5 stays open. The negated comparison also leaves the gap open when the stepover is
    // NaN.
    if (gap >= joinDistance) {
      if (!(gap < kLinkStepovers * stepover)) return 0;
      // Only the XY course of the link is given; its heights come from the positions the projector
      // finds.
      POINT3_t a{end.x, end.y, 0.0}, b{start.x, start.y, 0.0};
      ArrayClear(positions.get());
      ERR_PASS(ProjectorSetSegment(&a, &b, projector.get()));
      ERR_PASS(ProjectorCompute(projector.get()));
      if (monitor != nullptr && monitor->IsCancelled() != 0) ERR_RETURN(ERR_CANCELLED);
      const auto* found = static_cast<const TOOLPOS_t*>(positions->data);
      // The first and last positions are left out because the two pass ends already stand there
      // with their own vertices.
      for (int32_t i = 1; i + 1 < positions->count; ++i) {
        if ((found[i].flags & TPOS_FOUND) == 0) continue;
        const POINT3_t tip = found[i].tip;
        // The fraction of the gap covered at this tip. The guard matters when both tolerances are
        // zero, since a gap of zero then gets this far.
        const double f = gap > kTinyStep ? Vec3DistanceXY(end, tip) / gap : 0.0;
        const double lineZ = end.z + f * (start.z - end.z);
        POINT3_t point = tip;
        // A link vertex never lies below the straight line between the two ends. With ends at
        // heights 10 and 20 and a tip halfway, the line is at 15: a tip at 17 is used as found,
        // while a tip at 12 is replaced by the point on the line at 15.
        if (!(tip.z > lineZ)) {
          point = MathAdd(end, MathScale(MathSub(start, end), f));
          point.z = lineZ;
        }
        ERR_PASS(AppendPoint(point, previous->trace));
      }
    }
    (void)RingAppendRing(&node->trace, &previous->trace);
    // The vertices now belong to the previous pass, so only the empty list node is left to free.
    AllocFree(node);
    *joined = true;
    return 0;
  };
  TRACELISTNODE_t* previous = nullptr;
  ERR_PASS(TraceListForEach(groups, [&](TRACEGROUP_t* group) -> int32_t {
    // The list is detached and rebuilt from the passes that stay separate, so joined passes vanish
    // from it without any removal in the middle.
    TRACELISTNODE_t* rest = group->traces;
    group->traces = nullptr;
    // When joining across groups, the previous pass survives the change of group. A pass joined
    // that way moves into the earlier group, so a later group can end up without traces.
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
      // After a join the previous pass stays the reference. It has grown by the joined vertices,
      // so the next pass is compared with its new end.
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
  // The callers pass a zero vector on unchanged as the normal; there is no separate branch for it.
  return length > kZeroNormal ? MathScale(cross, 1.0 / length) : POINT3_t{0.0, 0.0, 0.0};
}

// The along passes of one group of projected rungs into *passes (null when
// the group gives none).
int32_t GroupFlowPasses(double stepover, const TRACEGROUP_t* group, TRACELISTNODE_t** passes) {
  *passes = nullptr;
  // The group is walked twice: first to find the longest rung, which fixes one division count for
  // the group, then to divide each rung into that many parts.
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
  // Adding one before truncating keeps the spacing below the stepover. A longest rung of 10 with a
  // stepover of 3 gives 4 parts of 2.5 and so 5 passes; a length of exactly 9 also gives 4 parts,
  // of 2.25.
  const double parts = std::trunc(longest / stepover + 1.0);
  // The negated comparison refuses NaN as well as values too large for the cast. The margin of one
  // keeps count + 1, the number of passes, within the int32 range.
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
    // Division point j of each rung goes to pass j, so a pass runs from rung to rung in list order
    // and the passes keep equal vertex counts.
    for (size_t j = 0; j < points.size(); ++j) ERR_PASS(AppendPoint(points[j], along[j].get()));
    return 0;
  }));
  TraceListPtr list;
  for (TracePtr& pass : along) {
    // The raw head is lent to the call and taken back before the status is looked at, so the list
    // is freed on failure too. The pass gives up its trace only after success, when the list owns
    // it. The same order recurs wherever a list head is released and reset.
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
    // The count restarts in each group, so passes 0, 2, 4 keep their direction and 1, 3, 5 turn
    // round, whatever the group before held.
    int32_t index = 0;
    (void)TraceListForEach(group->traces, [&](TRACELISTNODE_t* node) {
      if (index++ % 2 == 1) RingReverse(node->trace);
    });
  });
}

}  // namespace

// The result comes in four steps: check the curves, sample them into rows of equal count, let
// Ta2CurvesPattern build the passes, and simplify these. The curves are only read. The output is
// null from the start and is set only on success, but success with a null output is possible when
// sampling gives an empty row.
int32_t Ta2CurvesPasses(double tolerance, int32_t oneWay, int32_t kind, double step, TRACELISTNODE_t* curves,
                        TRACELISTNODE_t** out) {
  if (out != nullptr) *out = nullptr;
  if (curves == nullptr || out == nullptr || !UsableStep(step)) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACELISTNODE_t* second = BsListNext(curves);
  // The count is tested before the second node is dereferenced: in a circular list of one, the
  // next node is the first again.
  if (TraceListCount(curves) != 2 || curves->trace == nullptr || second->trace == nullptr) {
    ERR_RETURN(TA2CURVES_ERR_COUNT);
  }
  const TRACE_t* first = curves->trace;
  const TRACE_t* other = second->trace;
  const bool closed = TraceIsClosed(first) != 0;
  // Both curves must be open or both closed; a mixed pair has no matching start and end.
  if (closed != (TraceIsClosed(other) != 0)) ERR_RETURN(TA2CURVES_ERR_CLOSURE);
  int32_t crosses = 0;
  ERR_PASS(TraceCrossesTrace(0.0, first, other, &crosses));
  if (crosses != 0) ERR_RETURN(TA2CURVES_ERR_CROSSING);
  for (const TRACE_t* curve : {first, other}) {
    ERR_PASS(TraceSelfIntersects(curve, &crosses));
    if (crosses != 0) ERR_RETURN(TRACEREGION_ERR_SPLIT);
  }
  // Closed curves must lie one inside the other, in either order. The second test runs only when
  // the first fails, and its flag stays 0 otherwise.
  if (closed) {
    int32_t firstInside = 0, otherInside = 0;
    ERR_PASS(TraceNestTraceInTrace(first, other, &firstInside));
    if (firstInside != 1) ERR_PASS(TraceNestTraceInTrace(other, first, &otherInside));
    if (firstInside != 1 && otherInside != 1) ERR_RETURN(TA2CURVES_ERR_NOT_NESTED);
  }
  double firstLength = 0.0, otherLength = 0.0;
  ERR_PASS(TraceLength(first, &firstLength));
  ERR_PASS(TraceLength(other, &otherLength));
  // The longer curve is divided by the step and the shorter one by the resulting number of parts,
  // so the spacing on the shorter curve is the smaller one. If a longer curve of length 100 yields
  // 21 points, the shorter one of length 60 gets 20 parts of 3. Equal lengths count the second
  // curve as the longer.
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
  // The shorter row is turned when its last point lies nearer to the start of the longer row, as
  // the rungs would otherwise cross over. With equal distances, as when both ends of a closed
  // curve coincide, the order stays.
  if (MathDistance(start, FirstPoint(shorterPoints.get())) > MathDistance(start, LastPoint(shorterPoints.get()))) {
    RingReverse(shorterPoints.get());
  }
  // The rows go back into the order of the input list, so the rungs start on the first curve
  // regardless of which one was longer.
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

// Selects between the rungs themselves and the passes along the curves. An empty row, or a kind
// other than these two, returns success with a null output.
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
    // The rungs are built one-way here whatever the caller asked for. Zigzag rungs would alternate
    // direction and add connecting lines, so division point j would jump from one side to the
    // other. The caller's choice is applied to the finished passes instead.
    ERR_PASS(Ta2CurvesRungs(1, p, q, &made));
    TraceListPtr rungs(made);
    ERR_PASS(Ta2CurvesAlongPasses(oneWay, step, rungs.get(), out));
  }
  return 0;
}

// Pairs the vertices of both rows by index and ignores the surplus of the longer row. For three
// pairs, one-way gives three lines from the first row to the second. Zigzag gives five: rung 0
// forward, a connector on the second row, rung 1 backward, a connector on the first row, and rung
// 2 forward.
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
      // The connector goes in before its rung, so the list order is the order of travel.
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

// Divides each rung into the same number of parts and strings the points of equal index into
// passes. For zigzag it turns odd passes and puts a separate two-point line between passes whose
// ends are near enough; unlike Ta2CurvesLinkPasses it does not merge them into one trace.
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
  // The count is rounded down here, with at least one part, so the spacing can exceed the step but
  // stays below twice the step. A longest rung of 10 with a step of 3 gives 3 parts of 3.33 and 4
  // passes; a rung of 2 gives one part and thus a pass at each end.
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
      // An empty pass is left out in zigzag mode and breaks the chain, so no connector is drawn
      // across it.
      if (RingIsEmpty(pass.get())) {
        havePrevious = false;
        continue;
      }
      if (i % 2 == 1) RingReverse(pass.get());
      const POINT3_t start = FirstPoint(pass.get());
      // The distance is spatial, not XY. With a step of 2, ends up to 6 apart are connected, and
      // beyond that the list simply goes on with the next pass.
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

// The callback through which the projector delivers its positions; the untyped argument is the
// trace being filled. Positions without a found contact are skipped, so the trace can end up with
// fewer vertices than its source, or none.
int32_t Ta2CurvesCollectTip(void* ring, TOOLPOS_t* position) {
  if (ring == nullptr || position == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if ((position->flags & TPOS_FOUND) == 0) return 0;
  ERR_PASS(AppendPoint(position->tip, static_cast<TRACE_t*>(ring)));
  return 0;
}

// Pulls the points of the source trace through a cursor and collects the tips in a new ring that
// the caller owns. The source vertices are not changed. An empty source gives an empty ring rather
// than null.
int32_t Ta2CurvesProjectTrace(MACHCTX_t* context, TRACE_t* trace, TRACE_t** out) {
  if (context == nullptr || trace == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACE_t* made = nullptr;
  ERR_PASS(RingCreateReserved(sizeof(TRACEVERTEX_t), kReservedTips, &made));
  TracePtr tips(made);
  POINTPROJECTOR_t* madeProjector = nullptr;
  ERR_PASS(ProjPointProjectorCreate(context, nullptr, nullptr, tips.get(), Ta2CurvesCollectTip, &madeProjector));
  PointProjectorPtr projector(madeProjector);
  // The projector reads through this cursor while it runs, so the cursor has to stay in scope
  // until the run has returned.
  TRACECURSOR_t cursor{trace, trace->first, nullptr};
  ERR_PASS(ProjPointProjectorSetSource(&cursor, [](void* object, POINT3_t* point, int32_t* flag) -> int32_t {
    return TraceCursorNextPoint(static_cast<TRACECURSOR_t*>(object), point, flag);
  }, projector.get()));
  if (trace->first != nullptr) ERR_PASS(ProjPointProjectorRun(projector.get()));
  *out = tips.release();
  return 0;
}

// Takes over the caller's rungs at once, so they are consumed on success, failure and cancellation
// alike. Each rung's vertices are replaced by its projection, and consecutive rungs with usable
// projections form a group.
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
    // A rung with fewer than two tips is dropped and closes the current group, so passes are never
    // strung across the missing place inside a group. When rungs 0 to 2 and 4 to 5 are found and
    // rung 3 is not, the result is two groups of three and two rungs.
    if (RingCount(projected) <= 1) {
      current = nullptr;
      continue;
    }
    // A group is created only when a usable rung arrives, so none is empty. It joins the result
    // straight away, which then frees it if a later rung fails.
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

// Replaces the rungs of each group by passes along them, then links and simplifies the passes.
// Pass type 1 reverses the oriented passes and type 2 alternates them. On failure the groups
// already moved to the result are freed, while those not yet taken stay in the caller's list.
int32_t Ta2CurvesFlowPasses(CProgressMonitor* monitor, int32_t passType, double stepover, MACHCTX_t* context,
                            TRACEGROUP_t** groups) {
  if (context == nullptr || groups == nullptr || !UsableStep(stepover)) ERR_RETURN(ERR_BAD_ARGUMENT);
  GroupsPtr result;
  while (*groups != nullptr) {
    if (monitor != nullptr && monitor->IsCancelled() != 0) ERR_RETURN(ERR_CANCELLED);
    TRACELISTNODE_t* passes = nullptr;
    // The group is still in the caller's list while its passes are built and is popped only after
    // success, so an error here leaves it with the caller.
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
  // Alternation has to come after orientation, which would undo it, and before linking, which
  // needs the end of each pass next to the start of the following one.
  if (passType == 2) ReverseOddPasses(result.get());
  if (monitor != nullptr && monitor->IsCancelled() != 0) ERR_RETURN(ERR_CANCELLED);
  ERR_PASS(Ta2CurvesLinkPasses(monitor, stepover, context, result.get()));
  // This is a tenth of the mean tolerance: 0.02 and 0.04 give 0.003. It runs after linking, so the
  // inserted link vertices are thinned as well.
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

// Joins passes inside their own group only; the first pass of a group always starts a new trace.
int32_t Ta2CurvesLinkPasses(CProgressMonitor* monitor, double stepover, MACHCTX_t* context, TRACEGROUP_t* groups) {
  ERR_PASS(LinkPasses(monitor, stepover, context, groups, false));
  return 0;
}

// Also lets the first pass of a group continue the last kept pass of an earlier group, so the
// passes move between groups.
int32_t Ta2CurvesLinkPassesAcross(CProgressMonitor* monitor, double stepover, MACHCTX_t* context,
                                  TRACEGROUP_t* groups) {
  ERR_PASS(LinkPasses(monitor, stepover, context, groups, true));
  return 0;
}

int32_t Ta2CurvesShortSegmentMidpoints(double tolerance, const TRACE_t* trace, double* shortest, ARRAY_t** points) {
  if (trace == nullptr || shortest == nullptr || points == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *shortest = DBL_MAX;
  // An array passed in is emptied and reused; otherwise a new one is made, which belongs to the
  // caller even when a later step fails.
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

// Builds a trace with one vertex per vertex of a, each at the nearest point of b in XY, and then
// refines both together. The trace a is therefore changed: it receives new vertices so that it
// keeps the same count as the result. An empty b returns success with a null output and leaves a
// alone.
int32_t Ta2CurvesMatchTrace(double spacing, TRACE_t* a, const TRACE_t* b, TRACE_t** out) {
  if (b == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (a == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  if (RingIsEmpty(b)) return 0;
  TRACE_t* made = nullptr;
  ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &made));
  TracePtr matched(made);
  // Each matched vertex starts as a copy of b's first record, so its fields other than the point
  // come from there and not from the place that was hit.
  const TRACEVERTEX_t firstRecord = *TraceNodeVertex(b->first);
  int32_t status = 0;
  TraceForEachVertex(a, [&](const TRACEVERTEX_t& vertex) {
    // The walk cannot be stopped from inside, so after a failed append the remaining vertices are
    // passed over and the status is reported afterwards.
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

// Inserts vertices into both traces so that neighbours in m lie within the spacing and vertex i of
// m still belongs to vertex i of a. Traces of different or zero count are left untouched with
// success. The input checks come before the first insertion, so refused input changes nothing.
int32_t Ta2CurvesSubdividePair(double spacing, TRACE_t* m, TRACE_t* a) {
  if (m == nullptr || a == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (!UsableStep(spacing)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const int32_t count = RingCount(m);
  if (count == 0 || count != RingCount(a)) return 0;
  // Halving a pair until it lies within the spacing splits it into 2^k equal
  // parts; the count is known before anything is inserted.
  std::vector<int32_t> halvings;
  double total = count;
  // The loop ends before the ring wraps to its first node, so n vertices give n - 1 segments and a
  // single vertex gives none.
  for (RINGNODE_t* node = m->first; BsListNext(node) != m->first; node = BsListNext(node)) {
    // Only m is measured. The segment of a is split into the same number of parts, however long
    // its own pieces become.
    const double distance =
        MathDistance(TraceVertexPoint(TraceNodeVertex(node)), TraceVertexPoint(TraceNodeVertex(BsListNext(node))));
    int32_t k = 0;
    double piece = distance;
    // A distance of 10 with a spacing of 3 is halved to 5 and 2.5, so k is 2: four parts and three
    // new vertices. The limit of 31 ends the loop for an infinite distance, which is then refused.
    while (piece > spacing && k < 31) {
      piece *= 0.5;
      ++k;
    }
    if (piece > spacing) ERR_RETURN(ERR_BAD_ARGUMENT);
    halvings.push_back(k);
    total += std::ldexp(1.0, k) - 1.0;
  }
  // The sum is kept as a double so that it cannot overflow while adding. This check also rules out
  // k = 31, as that alone would push the total past INT_MAX.
  if (!(total <= static_cast<double>(INT_MAX))) ERR_RETURN(ERR_BAD_ARGUMENT);
  RINGNODE_t* nodeM = m->first;
  RINGNODE_t* nodeA = a->first;
  for (const int32_t k : halvings) {
    // The next original nodes are noted before anything is inserted, because the new nodes go
    // between them and the current ones.
    RINGNODE_t* nextM = BsListNext(nodeM);
    RINGNODE_t* nextA = BsListNext(nodeA);
    // The total check has left k at 30 or less, so the shift stays inside a signed 32-bit integer.
    const int32_t parts = 1 << k;
    // New vertices copy the record at the start of their segment and change only the point, so
    // other fields are not interpolated.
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
      // Each insertion goes behind the one before, which keeps the new vertices in ascending order
      // along the segment.
      afterM = BsListNext(afterM);
      ERR_PASS(RingInsertAfter(afterA, a, &recordA));
      afterA = BsListNext(afterA);
    }
    nodeM = nextM;
    nodeA = nextA;
  }
  return 0;
}

// ---- Toolpath mesh passes -------------------------------------------------------

int32_t ta2CurvesDebugAlong = 0;
// Not zero: Ta2CurvesMeshLevelPasses draws the mesh of each group and writes it to an STL file.
// The two neighbouring switches do the same for the along and parallel passes.
int32_t ta2CurvesDebugLevels = 0;
int32_t ta2CurvesDebugParallel = 0;

namespace {

constexpr double kVerticalEnd = 0.99;        // |dz| / length of a nearly vertical end segment
constexpr double kTinyEndTolerances = 0.01;  // end segments this many tolerances long are flattened
constexpr double kEndGapTolerances = 2.0;    // neighbouring rung ends nearer than this get a vertex
constexpr double kLongEndTolerances = 2.01;  // ... on end segments longer than this
constexpr double kSectionSimplify = 0.1;     // level and parallel sections simplified at this many t
constexpr double kParameterOne = 1e-14;      // a nearest point this close to 1 starts the next segment
// The best distance to start from when a section end looks for its loop; a loop at this distance
// or farther is not found at all.
constexpr double kClosestStart = 1e10;
constexpr int32_t kCrossingRoom = 100;
constexpr int32_t kMatchGrowth = 10;
constexpr int32_t kMeshGeomKind = 2;

// These counters number the debug files and are not reset between calls, so a later call in the
// same process continues the numbering instead of overwriting earlier files.
int32_t meshDebugAlongCount = 0;
int32_t meshDebugLevelCount = 0;
int32_t meshDebugParallelCount = 0;

using MeshPtr2 = Owned<MESH_t, MeshFree>;
using ListArrayPtr = Owned<PTRARRAY_t, TraceGraphFreeListArray>;

bool Cancelled(CProgressMonitor* monitor) { return monitor != nullptr && monitor->IsCancelled() != 0; }

// Checks a count held as a double before the cast to int32, which is undefined for values out of
// range. Negative counts pass, since the callers treat them as having nothing to cut or divide.
bool UsableCount(double count) { return std::isfinite(count) && std::fabs(count) <= static_cast<double>(INT_MAX - 1); }

// The draw and STL file of a pass set's mesh under its debug switch.
void DebugMesh(int32_t debugSwitch, const char* format, int32_t* counter, const MESH_t* mesh) {
  if (debugSwitch == 0) return;
  DbgDrawClear();
  for (int32_t i = 0; i < mesh->triangleCount; ++i) {
    const MESHTRI_t& tri = mesh->triangles[i];
    MESHVERTEX_t* corners[3] = {nullptr, nullptr, nullptr};
    if ((tri.flags & MESH_REMOVED) != 0 || MeshTriangleGetVertices(&tri, corners) != 0) continue;
    POINT3_t p[3];
    for (int32_t k = 0; k < 3; ++k) p[k] = MeshVertexPosition(corners[k]);
    for (int32_t k = 0; k < 3; ++k) DbgDrawLine(2, &p[k], &p[(k + 1) % 3]);
  }
  char name[64];
  (void)std::snprintf(name, sizeof(name), format, ++*counter);
  std::u16string path;
  // The name consists of an ASCII format and a number, so widening it character by character gives
  // valid UTF-16.
  for (const char* c = name; *c != '\0'; ++c) path.push_back(static_cast<char16_t>(*c));
  (void)MeshWriteStlFile(path.c_str(), mesh);  // a debug file that cannot be written changes nothing
}

POINT3_t PointOf(const RINGNODE_t* node) { return TraceVertexPoint(TraceNodeVertex(node)); }

// Inserts after the node a zeroed vertex at distance from the node's vertex
// toward the neighbour.
int32_t InsertToward(TRACE_t* trace, RINGNODE_t* after, const POINT3_t& from, const POINT3_t& to, double distance) {
  // The two points must differ, as their distance is the divisor; SplitEndSegment calls this only
  // for a segment longer than 2.01 t.
  const double length = MathDistance(from, to);
  TRACEVERTEX_t vertex{};
  TraceVertexSetPoint(&vertex, Vec3AddScaled(from, distance / length, MathSub(to, from)));
  ERR_PASS(RingInsertAfter(after, trace, &vertex));
  return 0;
}

// A vertex 2 t from the start (atEnd false) or from the end of the rung,
// when its end segment is longer than 2.01 t.
int32_t SplitEndSegment(double t, bool atEnd, TRACE_t* rung) {
  if (RingCount(rung) < 2) return 0;
  RINGNODE_t* endNode = atEnd ? LastNode(rung) : rung->first;
  RINGNODE_t* inner = atEnd ? BsListPrev(endNode) : BsListNext(endNode);
  const POINT3_t end = PointOf(endNode), next = PointOf(inner);
  // With t = 0.1 only an end segment longer than 0.201 gets a vertex, 0.2 from the end. The extra
  // hundredth matters because a rung is handled twice, against each neighbour: after the first
  // split its end segment is 2 t long and is not split again.
  if (!(MathDistance(end, next) > kLongEndTolerances * t)) return 0;
  // The distance is measured from the end in both cases, but the insertion is always behind a
  // node. At the far end that node is the inner neighbour, so the new vertex lands between it and
  // the end.
  ERR_PASS(InsertToward(rung, atEnd ? inner : endNode, end, next, kEndGapTolerances * t));
  return 0;
}

// A tiny, nearly vertical end segment: the end takes its neighbour's height
// and the neighbour goes.
void FlattenEnd(double t, bool atEnd, TRACE_t* rung) {
  // Three vertices are needed because one is removed and a rung must keep two.
  if (RingCount(rung) < 3) return;
  RINGNODE_t* endNode = atEnd ? LastNode(rung) : rung->first;
  RINGNODE_t* inner = atEnd ? BsListPrev(endNode) : BsListNext(endNode);
  const POINT3_t end = PointOf(endNode), next = PointOf(inner);
  const double length = MathDistance(end, next);
  // With t = 0.1 only end segments up to 0.001 long qualify. A length of zero leaves here as well,
  // before it becomes a divisor.
  if (!(length <= kTinyEndTolerances * t) || length <= 0) return;
  if (std::fabs(next.z - end.z) / length < kVerticalEnd) return;
  TraceNodeVertex(endNode)->z = next.z;
  (void)RingRecycleNode(inner, rung);
}

// Compares only the straight XY lines from first to last vertex, not the course of the rungs
// between. Crossing chords mean that the strip between the two rungs would fold over itself. A
// failed intersection call counts as not meeting.
bool ChordsMeet(const TRACE_t* a, const TRACE_t* b) {
  const POINT3_t a0 = FirstPoint(a), a1 = LastPoint(a), b0 = FirstPoint(b), b1 = LastPoint(b);
  const POINT3_t p0{a0.x, a0.y, 0}, p1{a1.x, a1.y, 0}, q0{b0.x, b0.y, 0}, q1{b1.x, b1.y, 0};
  POINT3_t point{}, point2{};
  double t = 0, u = 0, t2 = 0, u2 = 0;
  int32_t status = -1;
  if (CvxIntersectSegments(&p0, &p1, &q0, &q1, &point, &t, &u, &point2, &t2, &u2, &status) != 0) return false;
  return status == CVX_MEET || status == 3;
}

// Works in two rounds: the first drops unusable rungs, the second trims the ends of those kept.
// The second needs the final neighbours, so the rounds cannot be merged. A group can lose its last
// rung here and still stay in the list.
int32_t CleanGroup(double t, TRACEGROUP_t* group) {
  TRACELISTNODE_t* rest = group->traces;
  group->traces = nullptr;
  TRACELISTNODE_t* kept = nullptr;
  while (rest != nullptr) {
    TRACELISTNODE_t* node = nullptr;
    BsListPopFirst(&rest, &node);
    // The comparison is with the last rung kept, not the last one seen. When B crosses A, B goes
    // and C is then compared with A.
    const bool drop = node->trace == nullptr || RingCount(node->trace) < 2 ||
                      (kept != nullptr && ChordsMeet(kept->trace, node->trace));
    if (drop) {
      (void)TraceListFree(&node);
      continue;
    }
    BsListAppend(node, &group->traces);
    kept = node;
  }
  TRACELISTNODE_t* previous = nullptr;
  ERR_PASS(TraceListForEach(group->traces, [&](TRACELISTNODE_t* node) -> int32_t {
    TRACE_t* rung = node->trace;
    // The ends are flattened before the gaps are measured, so both rungs of a pair are compared
    // with their final ends.
    FlattenEnd(t, false, rung);
    FlattenEnd(t, true, rung);
    if (previous != nullptr) {
      TRACE_t* b = previous->trace;
      // Where two neighbouring rungs nearly share an end, both get a vertex 2 t further in, which
      // gives the vertex matching a place to attach just behind the narrow tip of the strip.
      if (Vec3DistanceXY(FirstPoint(b), FirstPoint(rung)) < kEndGapTolerances * t) {
        ERR_PASS(SplitEndSegment(t, false, b));
        ERR_PASS(SplitEndSegment(t, false, rung));
      }
      if (Vec3DistanceXY(LastPoint(b), LastPoint(rung)) < kEndGapTolerances * t) {
        ERR_PASS(SplitEndSegment(t, true, b));
        ERR_PASS(SplitEndSegment(t, true, rung));
      }
    }
    previous = node;
    return 0;
  }));
  return 0;
}

// The rungs' vertex copies of the correspondence: for every vertex of
// `from` the nearest of `to`, then every vertex of `to`, tagged by index in `to`.
int32_t FillSide(const TRACE_t* from, const TRACE_t* to, ARRAY_t* side) {
  // Produces as many records as both traces have vertices together. With two vertices in `from`
  // and three in `to`, two nearest matches are followed by indices 0, 1 and 2. Repeats are
  // intended: they make both sides equally long. At equal distance the lower index wins.
  std::vector<TRACEVERTEX_t> target;
  TraceForEachVertex(to, [&](const TRACEVERTEX_t& v) { target.push_back(v); });
  int32_t status = 0;
  TraceForEachVertex(from, [&](const TRACEVERTEX_t& v) {
    if (status != 0) return;
    const POINT3_t p = TraceVertexPoint(&v);
    size_t best = 0;
    double bestDistance = DBL_MAX;
    for (size_t k = 0; k < target.size(); ++k) {
      const double d = MathDistance(p, TraceVertexPoint(&target[k]));
      if (d < bestDistance) {
        bestDistance = d;
        best = k;
      }
    }
    TRACEVERTEX_t copy = target[best];
    // The index overwrites the flags of the copy only; it is the key by which
    // Ta2CurvesMatchVertices sorts.
    copy.flags = static_cast<int32_t>(best);
    status = ArrayAppend(&copy, side);
  });
  ERR_PASS(status);
  for (size_t k = 0; k < target.size(); ++k) {
    TRACEVERTEX_t copy = target[k];
    copy.flags = static_cast<int32_t>(k);
    ERR_PASS(ArrayAppend(&copy, side));
  }
  return 0;
}

int32_t CreateMesh(int32_t capacity, MeshPtr2* mesh) {
  MESH_t* made = nullptr;
  ERR_PASS(MeshCreate(TA2CURVES_MESH_NAME, &capacity, &made));
  mesh->reset(made);
  return 0;
}

// Cleans the groups, then creates the mesh of their largest size.
int32_t PrepareGroups(CProgressMonitor* monitor, double t, TRACEGROUP_t** groups, MeshPtr2* mesh) {
  // Cleaning comes first because it removes rungs and changes vertex counts, and the size is taken
  // from what remains. The largest group sets the capacity, as the one mesh is refilled for each
  // group.
  ERR_PASS(Ta2CurvesCleanRungs(monitor, t, groups));
  int32_t size = 0;
  ERR_PASS(Ta2CurvesMeshSize(*groups, &size));
  ERR_PASS(CreateMesh(size, mesh));
  return 0;
}

// Appends the group to the result list.
void TakeGroup(TRACEGROUP_t* group, GroupsPtr* result) {
  TRACEGROUP_t* head = result->release();
  BsListAppend(group, &head);
  result->reset(head);
}

// The mesh section of one plane: traces appended to *out.
int32_t Section(MESH_t* mesh, const POINT3_t& point, const POINT3_t* reference, const POINT3_t& normal, double t,
                int32_t nearest, int32_t keepAbove, TraceListPtr* out) {
  TRACELISTNODE_t* list = nullptr;
  const int32_t status = MeshSectionWithPlane(&point, reference, &normal, mesh, t, nearest, keepAbove, &list);
  // Whatever list came back is taken over before the status is checked, so a partial section is
  // freed on failure. The previous content of *out is replaced, not extended.
  out->reset(list);
  ERR_PASS(status);
  return 0;
}

// Drops nodes whose trace is missing or empty.
void DropEmpty(TRACELISTNODE_t** list) {
  TRACELISTNODE_t* rest = *list;
  *list = nullptr;
  while (rest != nullptr) {
    TRACELISTNODE_t* node = nullptr;
    BsListPopFirst(&rest, &node);
    if (node->trace == nullptr || RingIsEmpty(node->trace)) {
      (void)TraceListFree(&node);
    } else {
      BsListAppend(node, list);
    }
  }
}

// Copies of the given rung vertices, in order, as one loop.
int32_t LoopOf(const std::vector<TRACEVERTEX_t>& vertices, TRACELISTNODE_t** loops) {
  TRACE_t* made = nullptr;
  ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &made));
  TracePtr loop(made);
  for (const TRACEVERTEX_t& v : vertices) ERR_PASS(RingAppend(loop.get(), &v));
  ERR_PASS(TraceListAppendTrace(loop.get(), loops));
  (void)loop.release();
  return 0;
}

// A crossing record for a section end whose nearest loop point lies within t
// in height.
int32_t CrossEnd(double t, TRACE_t* section, bool atEnd, TRACELISTNODE_t* loops, ARRAY_t* crossings) {
  RINGNODE_t* endNode = atEnd ? LastNode(section) : section->first;
  const POINT3_t end = PointOf(endNode);
  TRACE_t* bestLoop = nullptr;
  POINT3_t bestPoint{};
  double bestDistance = kClosestStart, bestT = 0;
  RINGNODE_t* bestNode = nullptr;
  RINGNODE_t* bestNext = nullptr;
  (void)TraceListForEach(loops, [&](TRACELISTNODE_t* node) {
    POINT3_t nearest{};
    // The search starts from the best distance so far, and only a strictly nearer loop replaces
    // it, so the earlier loop wins a tie.
    double distance = bestDistance, param = 0;
    TRACEVERTEX_t* v0 = nullptr;
    TRACEVERTEX_t* v1 = nullptr;
    RINGNODE_t* segment = nullptr;
    RINGNODE_t* next = nullptr;
    TraceClosestPoint(&end, node->trace, &nearest, &distance, &param, &v0, &v1, &segment, &next);
    if (segment != nullptr && distance < bestDistance) {
      bestDistance = distance;
      bestLoop = node->trace;
      bestPoint = nearest;
      bestT = param;
      bestNode = segment;
      bestNext = next;
    }
  });
  if (bestLoop == nullptr || std::fabs(end.z - bestPoint.z) > t) return 0;
  // Parameter 1 on a segment is the same point as parameter 0 on the next one. Using the second
  // form gives a loop vertex a single node and key, so crossings there can be ordered and
  // compared.
  if (std::fabs(bestT - 1) <= kParameterOne && bestNext != nullptr) {
    bestNode = bestNext;
    bestT = 0;
  }
  // The key is the vertex index in the section: 0 for its start, and 4 for the end of a section
  // with five vertices.
  const int32_t keyA = atEnd ? RingCount(section) - 1 : 0;
  const int32_t keyB = RingIndexOfNode(bestNode, bestLoop);
  // The loop point takes the height of the section end, so both sides of the crossing record agree
  // in height. The loop's own vertices are not moved.
  bestPoint.z = end.z;
  ERR_PASS(TraceCrossAppend(&end, section, endNode, 0, keyA, &bestPoint, bestLoop, bestNode, bestT, keyB, crossings));
  return 0;
}

// The chaining of a group's section groups (level or parallel passes).
int32_t ChainSections(CProgressMonitor* monitor, double t, int32_t passType, bool levels, TRACEGROUP_t* group,
                      GroupsPtr* sections, ARRAY_t* crossings, GroupsPtr* result) {
  // The records still point into the sections and loops of the group before, which are gone by
  // now, so they must be cleared before any use.
  ArrayClear(crossings);
  TraceListPtr loops;
  ERR_PASS(Ta2CurvesMeshLinks(t, group->traces, sections->get(), OwnedOut(loops), crossings));
  // The link pieces take their motion code from the first rung of the group, or 0 when there is
  // none.
  const int32_t motion = group->traces != nullptr && group->traces->trace != nullptr ? group->traces->trace->attribute : 0;
  int32_t listCount = 0;
  (void)TraceListForEach(sections->get(), [&](TRACEGROUP_t*) { ++listCount; });
  PTRARRAY_t* made = nullptr;
  ERR_PASS(PtrArrayCreate(2 * std::max(listCount, 1), std::max(listCount, 1), &made));
  ListArrayPtr passes(made);
  made = nullptr;
  ERR_PASS(PtrArrayCreate(2, 1, &made));
  ListArrayPtr links(made);
  if (crossings->count > 0) {
    TraceListPtr pieces;
    ERR_PASS(TraceListForEach(loops.get(), [&](TRACELISTNODE_t* node) -> int32_t {
      // For level passes a loop whose height range is within t is left out, since it offers no way
      // from one level to another. Parallel passes use each loop.
      if (levels) {
        BOX_t box{};
        TraceGetBox(node->trace, &box);
        if (!(box.maxZ - box.minZ > t)) return 0;
      }
      ERR_PASS(TraceSplitAtCrossings(crossings, node->trace, OwnedOut(pieces)));
      return 0;
    }));
    if (pieces != nullptr) {
      (void)TraceListSetMotionCode(motion, pieces.get());
      // The array owns the pieces only after a successful append; until then the local pointer
      // keeps them.
      ERR_PASS(PtrArrayAppend(pieces.get(), links.get()));
      (void)pieces.release();
    }
  }
  // Each section group hands its traces over as one list, so the order of the planes is the order
  // in which the linking receives them.
  while (*sections != nullptr) {
    TRACEGROUP_t* head = sections->release();
    TRACEGROUP_t* section = nullptr;
    BsListPopFirst(&head, &section);
    sections->reset(head);
    TRACELISTNODE_t* traces = section->traces;
    section->traces = nullptr;
    (void)TraceGroupFree(&section);
    if (traces == nullptr) continue;
    const int32_t status = PtrArrayAppend(traces, passes.get());
    if (status < 0) {
      (void)TraceListFree(&traces);
      ERR_PASS(status);
    }
  }
  if (Cancelled(monitor)) ERR_RETURN(ERR_CANCELLED);
  TRACEGROUP_t* chains = nullptr;
  const int32_t linked = passType == 2 ? TraceGraphLinkPassesZigzag(t, passes.get(), links.get(), &chains)
                                       : TraceGraphLinkPasses(0, t, passes.get(), links.get(), &chains);
  // The chains are taken over before the status is examined, so those made up to a failure are
  // freed.
  GroupsPtr chained(chains);
  ERR_PASS(linked);
  while (chained != nullptr) {
    TRACEGROUP_t* head = chained.release();
    TRACEGROUP_t* chain = nullptr;
    BsListPopFirst(&head, &chain);
    chained.reset(head);
    const int32_t status = TraceListForEach(chain->traces, [&](TRACELISTNODE_t* node) -> int32_t {
      if (node->trace != nullptr) ERR_PASS(TraceSimplify(kSectionSimplify * t, nullptr, nullptr, node->trace));
      return 0;
    });
    // The popped chain has no owner at this point and must be freed by hand before the error is
    // passed on.
    if (status < 0) {
      (void)TraceGroupFree(&chain);
      ERR_PASS(status);
    }
    DropEmpty(&chain->traces);
    if (chain->traces == nullptr) {
      (void)TraceGroupFree(&chain);
      continue;
    }
    TakeGroup(chain, result);
  }
  return 0;
}

// Appends the section traces, when any, as a new section group.
int32_t AddSectionGroup(TraceListPtr* traces, GroupsPtr* sections) {
  // A plane that cuts nothing adds no group, so neighbouring groups can lie more than one step
  // apart.
  if (*traces == nullptr) return 0;
  TRACEGROUP_t* group = nullptr;
  ERR_PASS(MakeGroup(&group));
  group->traces = traces->release();
  TakeGroup(group, sections);
  return 0;
}

// Pops the first group of the caller's list.
TRACEGROUP_t* PopGroup(TRACEGROUP_t** groups) {
  TRACEGROUP_t* group = nullptr;
  BsListPopFirst(groups, &group);
  return group;
}

int32_t AlongGroup(CProgressMonitor* monitor, double t, double s, MESH_t* mesh, TRACEGROUP_t* group,
                   TraceListPtr* passes) {
  // The mesh is refilled from the group's rungs and then cut in the plane of each rung. The passes
  // come from dividing these sections instead of the projected rungs themselves.
  ERR_PASS(Ta2CurvesMeshStrips(monitor, t, group->traces, &mesh));
  DebugMesh(ta2CurvesDebugAlong, "mesh_along_39-%d.sla", &meshDebugAlongCount, mesh);
  TraceListPtr sections;
  ERR_PASS(TraceListForEach(group->traces, [&](TRACELISTNODE_t* node) -> int32_t {
    TRACE_t* rung = node->trace;
    const POINT3_t first = FirstPoint(rung), last = LastPoint(rung);
    const POINT3_t cross =
        MathCross(TraceNodeVertex(rung->first)->vectorA, TraceNodeVertex(LastNode(rung))->vectorB);
    const double length = MathLength(cross);
    const POINT3_t normal = length > 1e-15 ? MathScale(cross, 1 / length) : cross;
    TraceListPtr cut;
    ERR_PASS(Section(mesh, first, &last, normal, t, 1, 0, &cut));
    // A rung counts only when its plane gives exactly one trace; with none or several there is no
    // single line to divide, and the passes skip this rung.
    if (TraceListCount(cut.get()) != 1) return 0;
    TRACE_t* piece = cut->trace;
    // The section is turned to run the same way as its rung. Otherwise division point j would lie
    // on opposite sides for neighbouring rungs and the passes would cross the surface back and
    // forth.
    if (MathDistance(FirstPoint(piece), first) > MathDistance(FirstPoint(piece), last)) RingReverse(piece);
    TRACELISTNODE_t* head = sections.release();
    BsListConcat(cut.release(), &head);
    sections.reset(head);
    return 0;
  }));
  if (sections == nullptr) return 0;
  double longest = 0;
  ERR_PASS(TraceListForEach(sections.get(), [&](TRACELISTNODE_t* node) -> int32_t {
    double length = 0;
    ERR_PASS(TraceLength(node->trace, &length));
    longest = std::max(longest, length);
    return 0;
  }));
  // As in the flow passes, the spacing stays below s: a longest section of 10 with s = 3 gives 4
  // parts and 5 passes.
  const double parts = std::trunc(longest / s + 1);
  if (!UsableCount(parts)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const auto count = static_cast<int32_t>(parts);
  if (count < 1) return 0;
  std::vector<TracePtr> along(static_cast<size_t>(count) + 1);
  for (TracePtr& pass : along) {
    TRACE_t* made = nullptr;
    ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &made));
    pass.reset(made);
  }
  ERR_PASS(TraceListForEach(sections.get(), [&](TRACELISTNODE_t* node) -> int32_t {
    TRACE_t* made = nullptr;
    ERR_PASS(TraceResample(node->trace, nullptr, &count, &made));
    TracePtr divided(made);
    const std::vector<POINT3_t> points = PointsOf(divided.get());
    if (points.size() != along.size()) return 0;
    for (size_t j = 0; j < points.size(); ++j) ERR_PASS(AppendPoint(points[j], along[j].get()));
    return 0;
  }));
  for (TracePtr& pass : along) {
    ERR_PASS(TraceListAppendTrace(pass.get(), OwnedOut(*passes)));
    (void)pass.release();
  }
  return 0;
}

}  // namespace

int32_t Ta2CurvesCompareIndex(const void* a, const void* b) {
  // Reads the int32 at the very start of each record. Sorting the vertex copies by their index
  // therefore depends on flags being the first field of TRACEVERTEX_t. Comparing instead of
  // subtracting avoids overflow.
  const int32_t ia = *static_cast<const int32_t*>(a);
  const int32_t ib = *static_cast<const int32_t*>(b);
  return ia < ib ? -1 : (ia > ib ? 1 : 0);
}

int32_t Ta2CurvesCleanRungs(CProgressMonitor* monitor, double tolerance, TRACEGROUP_t** groups) {
  if (groups == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (Cancelled(monitor)) ERR_RETURN(ERR_CANCELLED);
  ERR_PASS(TraceListForEach(*groups, [&](TRACEGROUP_t* group) -> int32_t { return CleanGroup(tolerance, group); }));
  return 0;
}

// A strip between rungs of n and m vertices yields at most (n - 1) + (m - 1) real triangles, and a
// rung borders at most two strips, so twice the sum of segments is enough. Three rungs of five
// vertices give 24, while their two strips need 16. The sum is 64-bit and capped before the cast.
int32_t Ta2CurvesMeshSize(const TRACEGROUP_t* groups, int32_t* size) {
  if (size == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  int64_t largest = 0;
  (void)TraceListForEach(const_cast<TRACEGROUP_t*>(groups), [&](TRACEGROUP_t* group) {
    int64_t sum = 0;
    (void)TraceListForEach(group->traces, [&](TRACELISTNODE_t* node) {
      if (node->trace != nullptr) sum += std::max(RingCount(node->trace) - 1, 0);
    });
    largest = std::max(largest, 2 * sum);
  });
  *size = static_cast<int32_t>(std::min<int64_t>(largest, INT_MAX / 64));
  return 0;
}

// Creates two arrays of equal length whose entries of equal index belong together. For rows at x =
// 0, 10 and x = 0, 5, 10 the sorted indices are 0 0 0 1 1 and 0 0 1 2 2. Sorting makes both sides
// advance in step, so the pairs do not cross. Both outputs are set or both stay null, the latter
// for a missing or empty trace.
int32_t Ta2CurvesMatchVertices(const TRACE_t* a, const TRACE_t* b, ARRAY_t** sideA, ARRAY_t** sideB) {
  if (sideA == nullptr || sideB == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *sideA = nullptr;
  *sideB = nullptr;
  if (a == nullptr || b == nullptr || RingIsEmpty(a) || RingIsEmpty(b)) return 0;
  const int32_t room = RingCount(a) + RingCount(b);
  ARRAY_t* made = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TRACEVERTEX_t), room, kMatchGrowth, &made));
  ArrayPtr forA(made);
  made = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TRACEVERTEX_t), room, kMatchGrowth, &made));
  ArrayPtr forB(made);
  ERR_PASS(FillSide(a, b, forB.get()));
  ERR_PASS(FillSide(b, a, forA.get()));
  (void)ArraySort(forA.get(), Ta2CurvesCompareIndex);
  (void)ArraySort(forB.get(), Ta2CurvesCompareIndex);
  *sideA = forA.release();
  *sideB = forB.release();
  return 0;
}

int32_t Ta2CurvesStripTriangles(const ARRAY_t* sideA, const ARRAY_t* sideB, MESH_t* mesh) {
  if (sideA == nullptr || sideB == nullptr || mesh == nullptr || sideA->count != sideB->count) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const auto* a = static_cast<const TRACEVERTEX_t*>(sideA->data);
  const auto* b = static_cast<const TRACEVERTEX_t*>(sideB->data);
  auto add = [&](const TRACEVERTEX_t& p, const TRACEVERTEX_t& q, const TRACEVERTEX_t& r) -> int32_t {
    const POINT3_t p0 = TraceVertexPoint(&p), p1 = TraceVertexPoint(&q), p2 = TraceVertexPoint(&r);
    POINT3_t normal{};
    // Repeated entries give triangles with coinciding corners, which have no normal and are left
    // out here.
    if (TriNormal(&p0, &p1, &p2, &normal) != 1) return 0;
    ERR_PASS(MeshAddTriangle(p0.x, p0.y, p0.z, p1.x, p1.y, p1.z, p2.x, p2.y, p2.z, &normal, mesh));
    return 0;
  };
  // Each step forms a quadrilateral cut along the diagonal from b[i - 1] to a[i]. Both halves are
  // listed with the same turning sense, so their normals agree.
  for (int32_t i = 1; i < sideA->count; ++i) {
    ERR_PASS(add(a[i - 1], b[i - 1], a[i]));
    ERR_PASS(add(b[i - 1], b[i], a[i]));
  }
  return 0;
}

int32_t Ta2CurvesMeshStrips(CProgressMonitor* monitor, double tolerance, const TRACELISTNODE_t* rungs,
                            MESH_t** mesh) {
  (void)tolerance;
  if (mesh == nullptr || *mesh == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (Cancelled(monitor)) ERR_RETURN(ERR_CANCELLED);
  // Clearing lets the callers reuse one mesh for group after group; what the mesh held before is
  // lost even when the rungs give no triangle.
  MeshClear(*mesh);
  const TRACELISTNODE_t* previous = nullptr;
  ERR_PASS(TraceListForEach(const_cast<TRACELISTNODE_t*>(rungs), [&](TRACELISTNODE_t* node) -> int32_t {
    if (previous != nullptr) {
      ARRAY_t* sideA = nullptr;
      ARRAY_t* sideB = nullptr;
      ERR_PASS(Ta2CurvesMatchVertices(previous->trace, node->trace, &sideA, &sideB));
      const ArrayPtr ownA(sideA), ownB(sideB);
      // Testing one side is enough, as the matching sets both or neither.
      if (sideA != nullptr) ERR_PASS(Ta2CurvesStripTriangles(sideA, sideB, *mesh));
    }
    previous = node;
    return 0;
  }));
  if ((*mesh)->triangleCount > 0) ERR_PASS(MeshBuildTopologyDefault(*mesh));
  return 0;
}

// Builds the border of the strip surface as loops and records where the ends of the sections touch
// it. The chaining later moves along these loops from one section to the next, so the loops must
// outlive the crossing records.
int32_t Ta2CurvesMeshLinks(double tolerance, const TRACELISTNODE_t* rungs, TRACEGROUP_t* sections,
                           TRACELISTNODE_t** loops, ARRAY_t* crossings) {
  if (loops == nullptr || crossings == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  std::vector<const TRACE_t*> list;
  (void)TraceListForEach(const_cast<TRACELISTNODE_t*>(rungs), [&](TRACELISTNODE_t* node) {
    if (node->trace != nullptr && !RingIsEmpty(node->trace)) list.push_back(node->trace);
  });
  if (list.empty()) return 0;
  auto firstOf = [](const TRACE_t* r) { return *TraceNodeVertex(r->first); };
  auto lastOf = [](const TRACE_t* r) { return *TraceNodeVertex(LastNode(r)); };
  const TRACE_t* head = list.front();
  const TRACE_t* tail = list.back();
  // The surface closes on itself when the first and last rung agree within 2 t at both ends. It
  // then has two separate borders, one through the rung ends and one through the rung starts.
  const bool closed = MathDistance(FirstPoint(head), FirstPoint(tail)) <= kEndGapTolerances * tolerance &&
                      MathDistance(LastPoint(head), LastPoint(tail)) <= kEndGapTolerances * tolerance;
  std::vector<TRACEVERTEX_t> loop;
  if (closed) {
    for (const TRACE_t* r : list) loop.push_back(lastOf(r));
    ERR_PASS(LoopOf(loop, loops));
    loop.clear();
    for (auto it = list.rbegin(); it != list.rend(); ++it) loop.push_back(firstOf(*it));
    ERR_PASS(LoopOf(loop, loops));
  } else {
    // An open surface has a single border: the first rung forward, the rung ends, the last rung
    // backward and the rung starts in reverse. Corner vertices occur twice, so three rungs of four
    // vertices give 4 + 3 + 4 + 3 = 14 vertices.
    TraceForEachVertex(head, [&](const TRACEVERTEX_t& v) { loop.push_back(v); });
    for (const TRACE_t* r : list) loop.push_back(lastOf(r));
    std::vector<TRACEVERTEX_t> back;
    TraceForEachVertex(tail, [&](const TRACEVERTEX_t& v) { back.push_back(v); });
    loop.insert(loop.end(), back.rbegin(), back.rend());
    for (auto it = list.rbegin(); it != list.rend(); ++it) loop.push_back(firstOf(*it));
    ERR_PASS(LoopOf(loop, loops));
  }
  ERR_PASS(TraceListForEach(sections, [&](TRACEGROUP_t* group) -> int32_t {
    return TraceListForEach(group->traces, [&](TRACELISTNODE_t* node) -> int32_t {
      if (node->trace == nullptr || RingIsEmpty(node->trace)) return 0;
      ERR_PASS(CrossEnd(tolerance, node->trace, false, *loops, crossings));
      ERR_PASS(CrossEnd(tolerance, node->trace, true, *loops, crossings));
      return 0;
    });
  }));
  return 0;
}

// Builds one mesh per cleaned group and collects them in a geometry. The groups are consumed one
// by one, and each is freed after its mesh. Without groups the call succeeds and the geometry
// stays null.
int32_t Ta2CurvesMeshGeom(CProgressMonitor* monitor, double tolerance, TRACEGROUP_t** groups, GEOM_t** geom) {
  if (groups == nullptr || geom == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *geom = nullptr;
  ERR_PASS(Ta2CurvesCleanRungs(monitor, tolerance, groups));
  GeomPtr made;
  while (*groups != nullptr) {
    Owned<TRACEGROUP_t, TraceGroupFree> group(PopGroup(groups));
    int64_t sum = 0;
    (void)TraceListForEach(group->traces, [&](TRACELISTNODE_t* node) {
      if (node->trace != nullptr) sum += std::max(RingCount(node->trace) - 1, 0);
    });
    MeshPtr2 mesh;
    ERR_PASS(CreateMesh(static_cast<int32_t>(std::min<int64_t>(2 * sum, INT_MAX / 64)), &mesh));
    MESH_t* raw = mesh.get();
    ERR_PASS(Ta2CurvesMeshStrips(monitor, tolerance, group->traces, &raw));
    if (made == nullptr) {
      GEOM_t* created = nullptr;
      ERR_PASS(GeomCreate(0, kMeshGeomKind, &created));
      made.reset(created);
    }
    // After this call succeeds the geometry owns the mesh, so the local pointer must let go of it.
    ERR_PASS(GeomAddMesh(mesh.get(), made.get()));
    (void)mesh.release();
  }
  *geom = made.release();
  return 0;
}

int32_t Ta2CurvesMeshAlongPasses(CProgressMonitor* monitor, int32_t passType, double stepover, MACHCTX_t* context,
                                 TRACEGROUP_t** groups) {
  if (context == nullptr || groups == nullptr || !UsableStep(stepover)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double t = MeanTolerance(context);
  MeshPtr2 mesh;
  ERR_PASS(PrepareGroups(monitor, t, groups, &mesh));
  GroupsPtr result;
  while (*groups != nullptr) {
    if (Cancelled(monitor)) ERR_RETURN(ERR_CANCELLED);
    TraceListPtr passes;
    // The first group is read while it is still in the caller's list and popped only after
    // success. A group without passes is then freed with its rungs.
    ERR_PASS(AlongGroup(monitor, t, stepover, mesh.get(), *groups, &passes));
    Owned<TRACEGROUP_t, TraceGroupFree> group(PopGroup(groups));
    if (passes == nullptr) continue;
    (void)TafOrientTracesBySides(passes.get());
    if (passType == 1) (void)TraceListReverse(passes.get());
    (void)TraceListFree(&group->traces);
    group->traces = passes.release();
    TakeGroup(group.release(), &result);
  }
  // A division point that no section reached leaves an empty pass. These go first, as they have no
  // direction to turn and would shift the odd and even count.
  if (passType == 2) {
    (void)TraceListForEach(result.get(), [](TRACEGROUP_t* group) { DropEmpty(&group->traces); });
    ReverseOddPasses(result.get());
  }
  if (Cancelled(monitor)) ERR_RETURN(ERR_CANCELLED);
  ERR_PASS(Ta2CurvesLinkPasses(monitor, stepover, context, result.get()));
  *groups = result.release();
  return 0;
}

int32_t Ta2CurvesMeshLevelPasses(CProgressMonitor* monitor, int32_t passType, double unused, double zStep,
                                 MACHCTX_t* context, TRACEGROUP_t** groups) {
  (void)unused;
  if (context == nullptr || groups == nullptr || !UsableStep(zStep)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double t = MeanTolerance(context);
  ARRAY_t* madeArray = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TOOLPOS_t), kLinkPositions, kLinkPositions, &madeArray));
  ArrayPtr positions(madeArray);
  PROJECTOR_t* madeProjector = nullptr;
  ERR_PASS(ProjectorCreate(context, nullptr, nullptr, positions.get(), ProjAppendToolPos, nullptr, &madeProjector));
  ProjectorPtr projector(madeProjector);
  madeArray = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), kCrossingRoom, kCrossingRoom, &madeArray));
  ArrayPtr crossings(madeArray);
  MeshPtr2 mesh;
  ERR_PASS(PrepareGroups(monitor, t, groups, &mesh));
  GroupsPtr result;
  while (*groups != nullptr) {
    if (Cancelled(monitor)) ERR_RETURN(ERR_CANCELLED);
    TRACEGROUP_t* group = *groups;
    MESH_t* raw = mesh.get();
    ERR_PASS(Ta2CurvesMeshStrips(monitor, t, group->traces, &raw));
    DebugMesh(ta2CurvesDebugLevels, "mesh_horiz_34-%d.sla", &meshDebugLevelCount, raw);
    BOX_t box{};
    ERR_PASS(TraceListGetBox(group->traces, &box));
    // Half a tolerance is kept free at the top and at the bottom, so the outer planes cut the mesh
    // instead of grazing its edge.
    const double height = box.maxZ - box.minZ - t;
    // The step is reduced so that the levels fill the height evenly. For heights 0 to 10, t = 0.1
    // and a step of 3, 9.9 / 3 truncates to 3, so k is 4 and the spacing 2.475. The five levels
    // lie at 9.95, 7.475, 5, 2.525 and 0.05.
    const double levels = std::trunc(height / zStep) + 1;
    if (!UsableCount(levels)) ERR_RETURN(ERR_BAD_ARGUMENT);
    const auto k = static_cast<int32_t>(levels);
    // k = 0 would divide by nothing: one level t/2 below the top.
    const double spacing = k > 0 ? height / k : 0;
    const int32_t levelCount = k < 0 ? 0 : k + 1;
    GroupsPtr sections;
    for (int32_t i = 0; i < levelCount; ++i) {
      const POINT3_t point{0, 0, box.maxZ - t / 2 - i * spacing};
      const POINT3_t up{0, 0, 1};
      TraceListPtr cut;
      ERR_PASS(Section(raw, point, nullptr, up, t, 0, 1, &cut));
      (void)TraceListRemoveSmall(zStep, zStep * zStep, OwnedOut(cut));
      // Each of these steps can leave the list empty, which is why it is tested again before the
      // next one.
      if (cut != nullptr) ERR_PASS(TraceListSimplify(kSectionSimplify * t, nullptr, nullptr, OwnedOut(cut)));
      if (cut != nullptr) {
        // The orientation towards the material comes before the reversal for pass type 1, which
        // would otherwise have no defined direction to reverse.
        ERR_PASS(TahOrientTracesToMaterial(0, t, positions.get(), projector.get(), cut.get()));
        if (passType == 1) (void)TraceListReverse(cut.get());
        ERR_PASS(TraceListRemoveZeroSegments(OwnedOut(cut)));
      }
      if (cut != nullptr) DropEmpty(OwnedOut(cut));
      ERR_PASS(AddSectionGroup(&cut, &sections));
    }
    // The group leaves the caller's list but stays alive to the end of the round, because the
    // chaining still builds its loops from the rungs.
    Owned<TRACEGROUP_t, TraceGroupFree> taken(PopGroup(groups));
    if (sections == nullptr) continue;
    ERR_PASS(ChainSections(monitor, t, passType, true, taken.get(), &sections, crossings.get(), &result));
  }
  if (Cancelled(monitor)) ERR_RETURN(ERR_CANCELLED);
  ERR_PASS(Ta2CurvesLinkPasses(monitor, zStep, context, result.get()));
  *groups = result.release();
  return 0;
}

int32_t Ta2CurvesMeshParallelPasses(CProgressMonitor* monitor, int32_t passType, double stepover, double angle,
                                    int32_t side, MACHCTX_t* context, TRACEGROUP_t** groups) {
  if (context == nullptr || groups == nullptr || !UsableStep(stepover) || !std::isfinite(angle)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const double t = MeanTolerance(context);
  const double a = angle * M_PI / 180;
  const POINT3_t u{std::cos(a), std::sin(a), 0};
  // The passes advance along n: to the left of the pass direction for side 0, to the right
  // otherwise. At angle 0 the direction is +x and n is +y or -y.
  const double f = side == 0 ? a + M_PI / 2 : a - M_PI / 2;
  const POINT3_t n{std::cos(f), std::sin(f), 0};
  const POINT3_t normal{-n.x, -n.y, -0.0};
  ARRAY_t* madeArray = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), kCrossingRoom, kCrossingRoom, &madeArray));
  ArrayPtr crossings(madeArray);
  MeshPtr2 mesh;
  ERR_PASS(PrepareGroups(monitor, t, groups, &mesh));
  GroupsPtr result;
  // These limits along the pass direction cover the groups so far, while w and v below start
  // afresh for each group. They only shift the base point within its plane, so they do not affect
  // where the planes lie.
  double largestJ = -DBL_MAX, smallestJ = DBL_MAX;
  while (*groups != nullptr) {
    if (Cancelled(monitor)) ERR_RETURN(ERR_CANCELLED);
    TRACEGROUP_t* group = *groups;
    MESH_t* raw = mesh.get();
    ERR_PASS(Ta2CurvesMeshStrips(monitor, t, group->traces, &raw));
    DebugMesh(ta2CurvesDebugParallel, "mesh_parallel_33-%d.sla", &meshDebugParallelCount, raw);
    double w = -DBL_MAX, v = DBL_MAX;
    (void)TraceListForEach(group->traces, [&](TRACELISTNODE_t* node) {
      if (node->trace == nullptr || RingIsEmpty(node->trace)) return;
      for (const POINT3_t& p : {FirstPoint(node->trace), LastPoint(node->trace)}) {
        const double j = p.x * u.x + p.y * u.y;
        // The signed distance of the point across the pass direction, positive to the left. At
        // angle 0 it is y, and j is x.
        const double h = u.x * p.y - u.y * p.x;
        largestJ = std::max(largestJ, j);
        smallestJ = std::min(smallestJ, j);
        w = std::max(w, h);
        v = std::min(v, h);
      }
    });
    GroupsPtr sections;
    // This fails only when no rung of the group had a vertex and the limits still hold their start
    // values.
    if (w >= v) {
      // Unlike the levels, the planes keep the exact stepover and are centred in the width. For a
      // width of 10, t = 0.1 and a stepover of 3, m is 3 and the remainder of 1 is halved, so the
      // planes lie 0.5, 3.5, 6.5 and 9.5 from the edge.
      const double planes = std::trunc((w - v - t) / stepover);
      if (!UsableCount(planes)) ERR_RETURN(ERR_BAD_ARGUMENT);
      const auto m = static_cast<int32_t>(planes);
      const double q = std::fabs((w - v) - m * stepover) / 2;
      // Chooses the end from which the passes start. For side 0 they start at the largest value
      // along the direction, for side 1 at the smallest, and pass type 1 swaps the two.
      const bool fromLargest = (passType != 1 && side != 1) || (passType == 1 && side != 0);
      const double reference = fromLargest ? largestJ + 1 : smallestJ - 1;
      // The smallest coordinate along n: n points to the left for side 0, and against it
      // otherwise, where the largest left distance becomes the smallest with its sign changed.
      const double lowest = side == 0 ? v : -w;
      for (int32_t i = 0; i <= m; ++i) {
        const double across = lowest + q + i * stepover;
        const POINT3_t point{reference * u.x + across * n.x, reference * u.y + across * n.y, 0};
        TraceListPtr cut;
        ERR_PASS(Section(raw, point, nullptr, normal, t, 0, 1, &cut));
        if (cut != nullptr) ERR_PASS(TraceListSimplify(kSectionSimplify * t, nullptr, nullptr, OwnedOut(cut)));
        if (Cancelled(monitor)) ERR_RETURN(ERR_CANCELLED);
        if (cut != nullptr) ERR_PASS(TraceListRemoveZeroSegments(OwnedOut(cut)));
        const POINT3_t next = Vec3AddScaled(point, stepover, n);
        (void)TraceListForEach(cut.get(), [&](TRACELISTNODE_t* node) {
          if (node->trace == nullptr || RingIsEmpty(node->trace)) return;
          // The base point lies beyond the rungs' ends, so turning each section to start at its
          // nearer end gives the passes one common direction. Zigzag is left to the chaining.
          if (Vec3DistanceXY(FirstPoint(node->trace), next) > Vec3DistanceXY(LastPoint(node->trace), next)) {
            RingReverse(node->trace);
          }
        });
        if (cut != nullptr) DropEmpty(OwnedOut(cut));
        ERR_PASS(AddSectionGroup(&cut, &sections));
      }
    }
    Owned<TRACEGROUP_t, TraceGroupFree> taken(PopGroup(groups));
    if (sections == nullptr) continue;
    ERR_PASS(ChainSections(monitor, t, passType, false, taken.get(), &sections, crossings.get(), &result));
  }
  if (Cancelled(monitor)) ERR_RETURN(ERR_CANCELLED);
  ERR_PASS(Ta2CurvesLinkPasses(monitor, stepover, context, result.get()));
  *groups = result.release();
  return 0;
}
