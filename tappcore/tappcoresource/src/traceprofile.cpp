#include "traceprofile.h"

#include <cmath>

#include "traceclosest.h"
#include "tracecross.h"
#include "tracemeasure.h"

namespace {

// Distances within this count as equal, and below it as no distance at all.
constexpr double kDistanceTol = 1e-6;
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
