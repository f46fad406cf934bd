#include "dpath.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "cv.h"
#include "error.h"
#include "tolerance.h"

namespace {

DRILLPOINT_t* Points(const ARRAY_t* array) { return static_cast<DRILLPOINT_t*>(array->data); }

double DistanceSquaredXY(const POINT3_t& a, const POINT3_t& b) {
  const double dx = a.x - b.x;
  const double dy = a.y - b.y;
  return dx * dx + dy * dy;
}

// The unit vector, or the vector itself when it has no length.
POINT3_t Unit(const POINT3_t& v) {
  const double length = MathLength(v);
  return length > 0.0 ? MathScale(v, 1.0 / length) : v;
}

// Row spacing below which two rows are one.
double RowTolerance() {
  double chord = 0.0;
  (void)MathGetTolerance(TOL_CHORD, &chord);  // a fixed index: cannot fail
  return 5.0 * chord;
}

}  // namespace

int32_t DPathStartPoint(int32_t startCorner, const ARRAY_t* points, POINT3_t* point, int32_t* index) {
  if (points == nullptr || points->count <= 0) return ERR_FAILED;
  const DRILLPOINT_t* all = Points(points);
  double minX = DBL_MAX, minY = DBL_MAX, maxX = -DBL_MAX, maxY = -DBL_MAX;
  for (int32_t i = 0; i < points->count; ++i) {
    minX = std::min(minX, all[i].position.x);
    minY = std::min(minY, all[i].position.y);
    maxX = std::max(maxX, all[i].position.x);
    maxY = std::max(maxY, all[i].position.y);
  }
  const bool right = startCorner == 1 || startCorner == 3;
  const bool upper = startCorner == 2 || startCorner == 3;
  const POINT3_t corner{right ? maxX : minX, upper ? maxY : minY, 0.0};
  int32_t best = 0;
  double bestDistance = DistanceSquaredXY(all[0].position, corner);
  for (int32_t i = 1; i < points->count; ++i) {
    const double distance = DistanceSquaredXY(all[i].position, corner);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  if (point != nullptr) *point = all[best].position;
  if (index != nullptr) *index = best;
  return 0;
}

int32_t DPathOrderNearest(const DRILLORDER_t* order, ARRAY_t** points) {
  if (order == nullptr || points == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ARRAY_t* source = *points;
  if (source == nullptr || source->count <= 0) return 0;
  int32_t last = 0;
  ERR_PASS(DPathStartPoint(order->startCorner, source, nullptr, &last));
  ARRAY_t* made = nullptr;
  ERR_PASS(ArrayCreate(sizeof(DRILLPOINT_t), source->count, 1, &made));
  ArrayPtr ordered(made);
  const DRILLPOINT_t* all = Points(source);
  // The untaken points in index order, so that the first of equal distances
  // is the lowest index; the source array itself is not marked, so a failure
  // leaves it as it was.
  std::vector<int32_t> untaken;
  untaken.reserve(static_cast<size_t>(source->count));
  for (int32_t i = 0; i < source->count; ++i) {
    if (i != last) untaken.push_back(i);
  }
  ERR_PASS(ArrayAppend(&all[last], made));
  while (!untaken.empty()) {
    const POINT3_t from = all[last].position;
    size_t best = 0;
    double bestDistance = DistanceSquaredXY(all[untaken[0]].position, from);
    for (size_t k = 1; k < untaken.size(); ++k) {
      const double distance = DistanceSquaredXY(all[untaken[k]].position, from);
      if (distance < bestDistance) {
        bestDistance = distance;
        best = k;
      }
    }
    last = untaken[best];
    untaken.erase(untaken.begin() + static_cast<std::ptrdiff_t>(best));
    ERR_PASS(ArrayAppend(&all[last], made));
  }
  ArrayFree(source);
  *points = ordered.release();
  return 0;
}

int32_t DPathOrderRows(const DRILLORDER_t* order, ARRAY_t* points) {
  if (order == nullptr || points == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  double angle = order->rowAngle;
  if (angle <= -EPS_ZERO) angle += 360.0;
  if (angle > 360.0) angle -= 360.0;
  const POINT3_t direction{std::cos(MathDegToRad(angle)), std::sin(MathDegToRad(angle)), 0.0};
  const POINT3_t origin{0.0, 0.0, 0.0};
  DRILLPOINT_t* all = Points(points);
  const int32_t count = points->count;
  double maxRight = 0.0;
  double maxLeft = 0.0;
  for (int32_t i = 0; i < count; ++i) {
    DRILLPOINT_t& point = all[i];
    double distance = 0.0;
    (void)CvProjectPointOnLine2D(&point.position, &origin, &direction, &point.foot, &point.along, &distance);
    const POINT3_t side = Unit(MathCross(direction, Unit(MathSub(point.position, point.foot))));
    if (side.z < -EPS_ZERO) {
      point.row = -distance;
      maxRight = std::max(maxRight, distance);
    } else {
      point.row = distance;
      maxLeft = std::max(maxLeft, distance);
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    if (order->rowStart == 0) all[i].row += maxRight;
    if (order->rowStart == 1) all[i].row = std::fabs(all[i].row - maxLeft);
  }

  // Ascending row first, then the rows formed as runs within the tolerance of
  // their first point, then each row by along: a comparison that calls
  // values within a tolerance equal would give the sort no consistent order.
  std::vector<DRILLPOINT_t> sorted(all, all + count);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const DRILLPOINT_t& a, const DRILLPOINT_t& b) { return a.row < b.row; });
  const double tolerance = RowTolerance();
  int32_t rowNumber = 0;
  for (size_t first = 0; first < sorted.size(); ++rowNumber) {
    size_t end = first + 1;
    while (end < sorted.size() && std::fabs(sorted[end].row - sorted[first].row) <= tolerance) ++end;
    const auto rowBegin = sorted.begin() + static_cast<std::ptrdiff_t>(first);
    const auto rowEnd = sorted.begin() + static_cast<std::ptrdiff_t>(end);
    std::stable_sort(rowBegin, rowEnd,
                     [](const DRILLPOINT_t& a, const DRILLPOINT_t& b) { return a.along < b.along; });
    if (order->oneWay == 0 && rowNumber % 2 == 1) std::reverse(rowBegin, rowEnd);
    first = end;
  }
  std::copy(sorted.begin(), sorted.end(), all);
  return 0;
}

int DPathCompareRows(const void* a, const void* b) {
  const auto* first = static_cast<const DRILLPOINT_t*>(a);
  const auto* second = static_cast<const DRILLPOINT_t*>(b);
  const double tolerance = RowTolerance();
  if (std::fabs(first->row - second->row) <= tolerance) {
    if (std::fabs(first->along - second->along) <= tolerance) return 0;
    return first->along > second->along ? 1 : -1;
  }
  return first->row > second->row ? 1 : -1;
}
