#include "tracejoin.h"

#include "error.h"
#include "vec3.h"

namespace {

constexpr double kClosedGap = 1e-14;
// Up to this tolerance a gap is an error of the stored end point, which moves;
// a wider gap is a missing segment, which gets a vertex of its own.
constexpr double kMoveEndTolerance = 1e-6;

}  // namespace

int32_t TraceCloseGap(double tol, TRACE_t* trace) {
  if (trace == nullptr || trace->first == nullptr) return 0;
  const TRACEVERTEX_t* first = TraceNodeVertex(trace->first);
  TRACEVERTEX_t* last = TraceNodeVertex(BsListPrev(trace->first));
  const POINT3_t start = TraceVertexPoint(first);
  const double gap = Vec3DistanceXY(start, TraceVertexPoint(last));
  // Written as the range test so that a NaN gap closes nothing.
  if (!(gap > kClosedGap && gap <= tol)) return 0;
  if (tol <= kMoveEndTolerance) {
    TraceVertexSetPoint(last, start);
    return 0;
  }
  ERR_PASS(TraceAppendPoint(&start, &trace));
  return 0;
}
