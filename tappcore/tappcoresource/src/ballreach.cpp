#include "ballreach.h"

#include <algorithm>
#include <cmath>

#include "grid.h"
#include "mesh.h"
#include "meshoffsets.h"
#include "mtool.h"
#include "mtoolquery.h"

namespace {

// Slack (mm^2) of the squared plan distances of the heights.
constexpr double kSquaredSlack = 1e-8;

double PlanSquared(const POINT3_t& a, double x, double y) { return (a.x - x) * (a.x - x) + (a.y - y) * (a.y - y); }

// The squared plan distance of p from the segment a-b.
double PlanDistanceSquared(const POINT3_t& p, const POINT3_t& a, const POINT3_t& b) {
  const double ex = b.x - a.x, ey = b.y - a.y, px = p.x - a.x, py = p.y - a.y;
  const double squared = ex * ex + ey * ey;
  const double along = squared > 0.0 ? std::clamp((px * ex + py * ey) / squared, 0.0, 1.0) : 0.0;
  const double qx = px - along * ex, qy = py - along * ey;
  return qx * qx + qy * qy;
}

// std::fmin without its library call; a NaN gives way to the other value.
double Lesser(double a, double b) { return b < a || std::isnan(a) ? b : a; }

// The squared plan distance between the segments a-b and c-d: 0 when they
// cross or touch (collinear ones included).
double SegmentsDistanceSquared(const POINT3_t& a, const POINT3_t& b, const POINT3_t& c, const POINT3_t& d) {
  const auto side = [](const POINT3_t& o, const POINT3_t& e, const POINT3_t& p) {
    return (e.x - o.x) * (p.y - o.y) - (e.y - o.y) * (p.x - o.x);
  };
  if (side(a, b, c) * side(a, b, d) <= 0.0 && side(c, d, a) * side(c, d, b) <= 0.0) return 0.0;
  return Lesser(Lesser(PlanDistanceSquared(a, c, d), PlanDistanceSquared(b, c, d)),
                Lesser(PlanDistanceSquared(c, a, b), PlanDistanceSquared(d, a, b)));
}

}  // namespace

double BallReachRadius(const MILLTOOL_t* tool) {
  if (tool == nullptr || tool->type != MILL_BALL || !(tool->radius > 0.0) || !std::isfinite(tool->radius)) return 0.0;
  return MToolIsShankWithinCutter(tool) == 1 ? tool->radius : 0.0;
}

double BallReachItemTop(int32_t kind, const void* item, const TPOSITEMPOINTS_t* read) {
  double top = HUGE_VAL;
  if (kind == GRID_ITEM_OFFSET_EDGE) {
    const MESHEDGE_t* edge = static_cast<const OFFSETEDGE_t*>(item)->edge;
    if (edge != nullptr && edge->vertA != nullptr && edge->vertB != nullptr) {
      top = std::fmax(edge->vertA->z, edge->vertB->z);
    }
  } else if (kind == GRID_ITEM_OFFSET_CIRCLE) {
    const MESHVERTEX_t* vertex = static_cast<const OFFSETCIRCLE_t*>(item)->vertex;
    if (vertex != nullptr) top = vertex->z;
  } else if (kind == GRID_ITEM_OFFSET_TRIANGLE && read != nullptr) {
    top = std::fmax(read->points[3].z, std::fmax(read->points[4].z, read->points[5].z));
  }
  return std::isfinite(top) ? top : HUGE_VAL;
}

double BallReachItemDistanceSquared(int32_t kind, const void* item, const POINT3_t& from, const POINT3_t& to) {
  if (kind == GRID_ITEM_OFFSET_CIRCLE) {
    const MESHVERTEX_t* vertex = static_cast<const OFFSETCIRCLE_t*>(item)->vertex;
    if (vertex != nullptr) return PlanDistanceSquared(MeshVertexPosition(vertex), from, to);
  } else if (kind == GRID_ITEM_OFFSET_EDGE) {
    const MESHEDGE_t* edge = static_cast<const OFFSETEDGE_t*>(item)->edge;
    if (edge != nullptr && edge->vertA != nullptr && edge->vertB != nullptr) {
      return SegmentsDistanceSquared(MeshVertexPosition(edge->vertA), MeshVertexPosition(edge->vertB), from, to);
    }
  }
  return -1.0;
}

bool BallReachStaysBelow(double radius, double top, double below, double distanceSquared) {
  if (distanceSquared < 0.0) return false;
  const double lift = below - top + radius;
  if (!(lift > 0.0)) return false;
  if (lift >= radius) return true;
  return distanceSquared - (radius * radius - lift * lift) > kSquaredSlack;
}

bool BallReachItemStaysBelow(double radius, double top, double below, int32_t kind, const void* item,
                             const POINT3_t& from, const POINT3_t& to) {
  if (kind == GRID_ITEM_OFFSET_EDGE) {
    const MESHEDGE_t* edge = static_cast<const OFFSETEDGE_t*>(item)->edge;
    if (edge == nullptr || edge->vertA == nullptr || edge->vertB == nullptr) return false;
    const double lift = below - top + radius;
    if (!(lift > 0.0)) return false;
    if (lift >= radius) return true;
    // The least of the distances is no larger than the first end's: within
    // reach there, within reach of the edge (most edges of a raster side
    // that get here are kept so: tahfinish_bench, 50 levels).
    const POINT3_t a = MeshVertexPosition(edge->vertA);
    if (PlanDistanceSquared(a, from, to) - (radius * radius - lift * lift) <= kSquaredSlack) return false;
  }
  return BallReachStaysBelow(radius, top, below, BallReachItemDistanceSquared(kind, item, from, to));
}

double BallReachLeastHeight(double radius, const OFFSETCIRCLE_t& circle, const POINT3_t& from, const POINT3_t& to) {
  const MESHVERTEX_t* vertex = circle.vertex;
  if (vertex == nullptr || !MeshIsLive(vertex->flags)) return -HUGE_VAL;
  const double centreX = circle.centreX, centreY = circle.centreY;
  // Squared distances are finite or +inf, never NaN: plain maxima.
  const double farthest =
      std::max(std::max(PlanSquared(from, vertex->x, vertex->y), PlanSquared(to, vertex->x, vertex->y)),
               std::max(PlanSquared(from, centreX, centreY), PlanSquared(to, centreX, centreY)));
  const double farther = std::sqrt(farthest) + BALLREACH_REACH_SLACK;
  if (!(farther < radius) || !(farther < static_cast<double>(circle.radius))) return -HUGE_VAL;
  return vertex->z + std::sqrt(radius * radius - farther * farther) - radius;
}
