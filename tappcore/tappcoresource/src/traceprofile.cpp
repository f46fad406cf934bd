#include "traceprofile.h"

#include <cmath>

#include "error.h"
#include "mtoolquery.h"
#include "traceclosest.h"
#include "tracecross.h"
#include "tracemeasure.h"
#include "tracerestart.h"
#include "traceseg.h"

namespace {

// Distances within this count as equal, and below it as no distance at all.
constexpr double kDistanceTol = 1e-6;
// A compensation value this close to -1 means no tool radius.
constexpr double kNoRadiusTol = 1e-14;
// Crossings this close (as a fraction) to the free ends are touches.
constexpr double kEndFraction = 1e-6;

}  // namespace

int32_t TraceProfileConflicts(double distance, const TRACE_t* a, const TRACE_t* b) {
  if (std::fabs(distance) > kDistanceTol) {
    for (const int32_t mode : {2, 1}) {  // the half-length point, then the end point
      POINT3_t point{};
      if (TraceGetEnds(mode, a, &point, nullptr) < 0) continue;
      POINT3_t nearest{};
      double gap = 1e10;
      double t = 0.0;
      TraceClosestPointXY(&point, b, &nearest, &gap, &t, nullptr, nullptr, nullptr, nullptr);
      if (distance > gap + kDistanceTol) return 1;
    }
  }
  int32_t crosses = 0;
  if (TraceCrossesTraceInside(kEndFraction, a, b, &crosses) != 0 || crosses != 0) return 1;
  return 0;
}

int32_t TraceProfileSetStart(const TRACELISTNODE_t* startPoints, double distance, int32_t longestSegment,
                             TRACE_t* trace) {
  if (trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (TraceIsClosed(trace) != 1 || (startPoints == nullptr && longestSegment == 0)) return 0;
  bool found = false;
  POINT3_t best{};
  double bestGap = distance;
  ERR_PASS(TraceListForEach(const_cast<TRACELISTNODE_t*>(startPoints), [&](TRACELISTNODE_t* node) -> int32_t {
    POINT3_t start{};
    if (node->trace == nullptr || TraceGetEnds(0, node->trace, &start, nullptr) < 0) return 0;
    POINT3_t nearest{};
    double gap = 1e300;
    TraceClosestPoint(&start, trace, &nearest, &gap, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (gap < bestGap) {
      bestGap = gap;
      best = start;
      found = true;
    }
    return 0;
  }));
  if (found) {
    ERR_PASS(TraceSetStartNearPoint(1, &best, trace));
    return 0;
  }
  if (longestSegment == 0) return 0;
  POINT3_t middle{}, direction{};
  ERR_PASS(TraceLongestSegmentMidPoint(trace, &middle, &direction));
  ERR_PASS(TraceSetStartNearPoint(0, &middle, trace));
  return 0;
}

int32_t TraceProfileOffsetAtDepth(const TRACE_t* trace, const MILLTOOL_t* tool, double z, double extra,
                                  double compensation, double* out) {
  if (trace == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t start{};
  ERR_PASS(TraceGetEnds(0, trace, &start, nullptr));
  if (std::fabs(compensation + 1.0) <= kNoRadiusTol) {
    *out = extra;
    return 0;
  }
  double radius = 0.0;
  ERR_PASS(MToolGetRadiusAtHeight(tool, start.z - z, &radius, 0));
  *out = radius + extra;
  return 0;
}
