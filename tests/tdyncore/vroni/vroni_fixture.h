// Shared helpers of the Voronoi interface tests: shapes as traces, and
// measures made without the code under test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "trace.h"
#include "trace_fixture.h"
#include "tracepolyline.h"
#include "vroniinterface.h"

namespace vronifixture {

// Owns a context for one test.
class Context {
 public:
  Context() : context_(VroniCreateContext()) {}
  ~Context() { VroniFreeContext(&context_); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  VRONICONTEXT_t* get() const { return context_; }

 private:
  VRONICONTEXT_t* context_;
};

// Owns a trace list for one test.
class List {
 public:
  List() = default;
  ~List() { TraceListFree(&list_); }
  List(const List&) = delete;
  List& operator=(const List&) = delete;
  TRACELISTNODE_t** address() { return &list_; }
  TRACELISTNODE_t* get() const { return list_; }
  int32_t count() const { return TraceListCount(list_); }
  std::vector<TRACE_t*> traces() const {
    std::vector<TRACE_t*> out;
    TraceListForEach(list_, [&](TRACELISTNODE_t* node) { out.push_back(node->trace); });
    return out;
  }

 private:
  TRACELISTNODE_t* list_ = nullptr;
};

// Closed polygon through the points (the first repeated at the end).
inline std::vector<POINT3_t> Closed(std::vector<POINT3_t> points) {
  points.push_back(points.front());
  return points;
}

inline std::vector<POINT3_t> Rectangle(double x0, double y0, double x1, double y1) {
  return Closed({{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}});
}

inline double PointSegmentDistance(const POINT3_t& p, const POINT3_t& a, const POINT3_t& b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double length2 = dx * dx + dy * dy;
  double t = length2 > 0.0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy);
}

// Smallest XY distance from p to the polyline through points.
inline double PolylineDistance(const POINT3_t& p, const std::vector<POINT3_t>& points) {
  double best = DBL_MAX;
  for (size_t i = 0; i + 1 < points.size(); ++i)
    best = std::min(best, PointSegmentDistance(p, points[i], points[i + 1]));
  if (points.size() == 1) best = std::hypot(p.x - points[0].x, p.y - points[0].y);
  return best;
}

// Positions of the trace's polyline at chord tol.
inline std::vector<POINT3_t> PolylineOf(const TRACE_t* trace, double tol) {
  TRACE_t* polyline = nullptr;
  EXPECT_EQ(TraceToPolyline(tol, trace, &polyline), 0);
  std::vector<POINT3_t> points = TracePositions(polyline);
  RingFree(&polyline);
  return points;
}

inline double SignedArea(const std::vector<POINT3_t>& points) {
  double sum = 0.0;
  for (size_t i = 0; i + 1 < points.size(); ++i) sum += points[i].x * points[i + 1].y - points[i + 1].x * points[i].y;
  return sum / 2.0;
}

inline double Perimeter(const std::vector<POINT3_t>& points) {
  double sum = 0.0;
  for (size_t i = 0; i + 1 < points.size(); ++i)
    sum += std::hypot(points[i + 1].x - points[i].x, points[i + 1].y - points[i].y);
  return sum;
}

// A counter-clockwise star polygon of n vertices with radii in [inner, outer].
inline std::vector<POINT3_t> StarPolygon(std::mt19937& random, int32_t n, double inner, double outer) {
  std::uniform_real_distribution<double> radius(inner, outer);
  std::vector<POINT3_t> points;
  for (int32_t i = 0; i < n; ++i) {
    const double angle = 2.0 * M_PI * i / n;
    const double r = radius(random);
    points.push_back({r * std::cos(angle), r * std::sin(angle), 0});
  }
  return Closed(points);
}

// Number of vertices flagged as arc interiors.
inline int32_t ArcCount(const TRACE_t* trace) {
  int32_t count = 0;
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& v) { count += (v.flags & TRACEVTX_ARC_INTERIOR) ? 1 : 0; });
  return count;
}

}  // namespace vronifixture
