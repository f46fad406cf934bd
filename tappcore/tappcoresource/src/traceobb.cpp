/*
 * Fits rectangles around a trace in XY by projecting its vertices onto a direction and its normal;
 * the extremes give the half sizes and, turned back into world axes, the centre. The direction is
 * either searched for among the trace's own segments or given by the caller. Centre, angle and
 * half sizes have the same meaning throughout, so a fit's results can go straight into building
 * the closed rectangle trace. No state is kept between calls.
 */
#include "traceobb.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "error.h"
#include "mathutil.h"

namespace {

constexpr double kTwoPi = 2.0 * MATH_PI;
// Segments shorter than this in XY have no direction.
constexpr double kMinSegment = 1e-14;

// Copies the vertices into an array because the width search pairs neighbours by index and rescans
// all points for each segment.
std::vector<POINT3_t> Points(const TRACE_t* trace) {
  std::vector<POINT3_t> points;
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& vertex) { points.push_back({vertex.x, vertex.y, vertex.z}); });
  return points;
}

// Adding two pi to a tiny negative angle such as -1e-20 rounds to exactly two pi; the second test
// turns that into 0, so the result stays below two pi.
double AngleOf(double x, double y) {
  double angle = std::atan2(y, x);
  if (angle < 0.0) angle += kTwoPi;
  if (angle >= kTwoPi) angle = 0.0;
  return angle;
}

// The angle may be null because TraceObbAtAngle takes it as an input and has none to clear.
void ClearOutputs(POINT3_t* centre, double* angle, double* halfWidth, double* halfLength) {
  *centre = POINT3_t{0.0, 0.0, 0.0};
  if (angle != nullptr) *angle = 0.0;
  *halfWidth = 0.0;
  *halfLength = 0.0;
}

}  // namespace

int32_t TraceObbMinWidth(double tolerance, const TRACE_t* trace, POINT3_t* centre, double* angle, double* halfWidth,
                         double* halfLength) {
  if (centre == nullptr || angle == nullptr || halfWidth == nullptr || halfLength == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  ClearOutputs(centre, angle, halfWidth, halfLength);
  if (trace == nullptr) return 0;
  const std::vector<POINT3_t> points = Points(trace);
  double bestWidth = DBL_MAX;
  double bestAngle = 0.0;
  size_t best = points.size();
  // There is no wrap from last vertex to first, so the closing segment counts only if the trace
  // repeats its first vertex.
  for (size_t i = 0; i + 1 < points.size(); ++i) {
    const double dx = points[i + 1].x - points[i].x;
    const double dy = points[i + 1].y - points[i].y;
    const double length = std::hypot(dx, dy);
    if (!(length > kMinSegment)) continue;
    const double ux = dx / length;
    const double uy = dy / length;
    double width = 0.0;
    for (const POINT3_t& p : points) {
      const double distance = std::fabs((p.x - points[i].x) * uy - (p.y - points[i].y) * ux);
      if (distance > width - tolerance) width = distance;
    }
    if (!(width < bestWidth + tolerance)) continue;
    const double segmentAngle = AngleOf(ux, uy);
    // For a square whose first segment points along +Y, all widths tie; pi/2 is taken first, pi
    // and 3 pi/2 are refused, and the last segment wins with 0.
    if (std::fabs(width - bestWidth) <= tolerance && !(segmentAngle < bestAngle)) continue;
    bestWidth = width;
    bestAngle = segmentAngle;
    best = i;
  }
  // No segment had a direction, so the outputs keep their zeros and the call still succeeds.
  if (best == points.size()) return 0;

  const POINT3_t& origin = points[best];
  const double ux = std::cos(bestAngle);
  const double uy = std::sin(bestAngle);
  double low = DBL_MAX;
  double high = -DBL_MAX;
  for (const POINT3_t& p : points) {
    const double t = (p.x - origin.x) * ux + (p.y - origin.y) * uy;
    low = std::min(low, t);
    high = std::max(high, t);
  }
  // For a 10 by 4 outline from (0,0) along +X, t runs 0 to 10, so the middle is 5, the half width
  // 2 and the centre (5,2).
  const double middle = 0.5 * (low + high);
  *halfLength = 0.5 * (high - low);
  *halfWidth = 0.5 * bestWidth;
  *angle = bestAngle;
  // The outline lies on the left of its segments.
  centre->x = origin.x + middle * ux - *halfWidth * uy;
  centre->y = origin.y + middle * uy + *halfWidth * ux;
  centre->z = origin.z;
  return 0;
}

int32_t TraceObbAtAngle(double tolerance, const TRACE_t* trace, double angle, POINT3_t* centre, double* halfWidth,
                        double* halfLength) {
  (void)tolerance;
  if (centre == nullptr || halfWidth == nullptr || halfLength == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ClearOutputs(centre, nullptr, halfWidth, halfLength);
  // An empty ring must leave here, or the DBL_MAX start values would reach the outputs.
  if (trace == nullptr || RingCount(trace) == 0) return 0;
  const double ux = std::cos(angle);
  const double uy = std::sin(angle);
  double alongLow = DBL_MAX, alongHigh = -DBL_MAX, acrossLow = DBL_MAX, acrossHigh = -DBL_MAX;
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& p) {
    const double along = p.x * ux + p.y * uy;
    const double across = -p.x * uy + p.y * ux;
    alongLow = std::min(alongLow, along);
    alongHigh = std::max(alongHigh, along);
    acrossLow = std::min(acrossLow, across);
    acrossHigh = std::max(acrossHigh, across);
  });
  *halfLength = 0.5 * (alongHigh - alongLow);
  *halfWidth = 0.5 * (acrossHigh - acrossLow);
  const double along = 0.5 * (alongLow + alongHigh);
  const double across = 0.5 * (acrossLow + acrossHigh);
  // Turns the middle back to world axes: at pi/2, x 0 to 4 and y 0 to 10 give along 5 and across
  // -2, hence centre (2,5).
  centre->x = along * ux - across * uy;
  centre->y = along * uy + across * ux;
  centre->z = 0.0;
  return 0;
}

int32_t TraceObbRectangle(const POINT3_t* centre, double angle, double halfAcross, double halfAlong,
                          TRACE_t** rectangle) {
  if (centre == nullptr || rectangle == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t u{std::cos(angle), std::sin(angle), 0.0};
  const POINT3_t v{-u.y, u.x, 0.0};
  // Each pair is the sign along, then across; this order runs counter-clockwise, and the fifth
  // pair closes the outline.
  const double signs[5][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {-1, -1}};
  TRACE_t* made = nullptr;
  for (const auto& sign : signs) {
    const POINT3_t corner{centre->x + sign[0] * halfAlong * u.x + sign[1] * halfAcross * v.x,
                          centre->y + sign[0] * halfAlong * u.y + sign[1] * halfAcross * v.y, centre->z};
    const int32_t status = TraceAppendPoint(&corner, &made);
    if (status < 0) {
      RingFree(&made);
      ERR_RETURN(status);
    }
  }
  *rectangle = made;
  return 0;
}
