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

// PlanDistanceSquared from a segment a-b whose ends share x (kAcross 0) or
// y (kAcross 1): the difference across it is a zero, whose products with
// finite values are zeros that change nothing but the sign of a zero term
// (squared away), so the value is the same bit for bit.
template <int kAcross>
double PlanDistanceSquaredAlongAxis(const POINT3_t& p, const POINT3_t& a, const POINT3_t& b) {
  const double e = kAcross == 0 ? b.y - a.y : b.x - a.x;
  const double pAlong = kAcross == 0 ? p.y - a.y : p.x - a.x;
  const double pAcross = kAcross == 0 ? p.x - a.x : p.y - a.y;
  const double squared = e * e;
  const double along = squared > 0.0 ? std::clamp(pAlong * e / squared, 0.0, 1.0) : 0.0;
  const double q = pAlong - along * e;
  return kAcross == 0 ? pAcross * pAcross + q * q : q * q + pAcross * pAcross;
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

// SegmentsDistanceSquared(a, b, c, d) for a segment c-d whose ends share x
// (kAcross 0) or y (kAcross 1): the sides of a and b off c-d lose a zero
// product, which changes at most the sign of a zero side, and a zero side
// passes the crossing test either way; the same value bit for bit.
template <int kAcross>
double SegmentsDistanceSquaredAlongAxis(const POINT3_t& a, const POINT3_t& b, const POINT3_t& c, const POINT3_t& d) {
  const auto side = [](const POINT3_t& o, const POINT3_t& e, const POINT3_t& p) {
    return (e.x - o.x) * (p.y - o.y) - (e.y - o.y) * (p.x - o.x);
  };
  const auto sideOfLine = [&](const POINT3_t& p) {
    return kAcross == 0 ? -((d.y - c.y) * (p.x - c.x)) : (d.x - c.x) * (p.y - c.y);
  };
  if (side(a, b, c) * side(a, b, d) <= 0.0 && sideOfLine(a) * sideOfLine(b) <= 0.0) return 0.0;
  return Lesser(
      Lesser(PlanDistanceSquaredAlongAxis<kAcross>(a, c, d), PlanDistanceSquaredAlongAxis<kAcross>(b, c, d)),
      Lesser(PlanDistanceSquared(c, a, b), PlanDistanceSquared(d, a, b)));
}

// The distances of a segment whose ends share x (kAcross 0), y (1) or
// neither (2): from a point, and from another segment.
template <int kAcross>
double PlanDistanceSquaredOf(const POINT3_t& p, const POINT3_t& a, const POINT3_t& b) {
  if constexpr (kAcross == 2) {
    return PlanDistanceSquared(p, a, b);
  } else {
    return PlanDistanceSquaredAlongAxis<kAcross>(p, a, b);
  }
}
template <int kAcross>
double SegmentsDistanceSquaredOf(const POINT3_t& a, const POINT3_t& b, const POINT3_t& c, const POINT3_t& d) {
  if constexpr (kAcross == 2) {
    return SegmentsDistanceSquared(a, b, c, d);
  } else {
    return SegmentsDistanceSquaredAlongAxis<kAcross>(a, b, c, d);
  }
}

// BallReachItemDistanceSquared from a segment as PlanDistanceSquaredOf takes it.
template <int kAcross>
double ItemDistanceSquared(int32_t kind, const void* item, const POINT3_t& from, const POINT3_t& to) {
  if (kind == GRID_ITEM_OFFSET_CIRCLE) {
    const MESHVERTEX_t* vertex = static_cast<const OFFSETCIRCLE_t*>(item)->vertex;
    if (vertex != nullptr) return PlanDistanceSquaredOf<kAcross>(MeshVertexPosition(vertex), from, to);
  } else if (kind == GRID_ITEM_OFFSET_EDGE) {
    const MESHEDGE_t* edge = static_cast<const OFFSETEDGE_t*>(item)->edge;
    if (edge != nullptr && edge->vertA != nullptr && edge->vertB != nullptr) {
      return SegmentsDistanceSquaredOf<kAcross>(MeshVertexPosition(edge->vertA), MeshVertexPosition(edge->vertB),
                                                from, to);
    }
  }
  return -1.0;
}

// BallReachItemStaysBelow from a segment as PlanDistanceSquaredOf takes it.
template <int kAcross>
bool ItemStaysBelow(double radius, double top, double below, int32_t kind, const void* item, const POINT3_t& from,
                    const POINT3_t& to) {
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
    if (PlanDistanceSquaredOf<kAcross>(a, from, to) - (radius * radius - lift * lift) <= kSquaredSlack) return false;
  }
  return BallReachStaysBelow(radius, top, below, ItemDistanceSquared<kAcross>(kind, item, from, to));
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
  return ItemDistanceSquared<2>(kind, item, from, to);
}

template <int kAcross>
double BallReachItemDistanceSquaredAlongAxis(int32_t kind, const void* item, const POINT3_t& from,
                                             const POINT3_t& to) {
  return ItemDistanceSquared<kAcross>(kind, item, from, to);
}
template double BallReachItemDistanceSquaredAlongAxis<0>(int32_t, const void*, const POINT3_t&, const POINT3_t&);
template double BallReachItemDistanceSquaredAlongAxis<1>(int32_t, const void*, const POINT3_t&, const POINT3_t&);

bool BallReachStaysBelow(double radius, double top, double below, double distanceSquared) {
  if (distanceSquared < 0.0) return false;
  const double lift = below - top + radius;
  if (!(lift > 0.0)) return false;
  if (lift >= radius) return true;
  return distanceSquared - (radius * radius - lift * lift) > kSquaredSlack;
}

bool BallReachItemStaysBelow(double radius, double top, double below, int32_t kind, const void* item,
                             const POINT3_t& from, const POINT3_t& to) {
  return ItemStaysBelow<2>(radius, top, below, kind, item, from, to);
}

template <int kAcross>
bool BallReachItemStaysBelowAlongAxis(double radius, double top, double below, int32_t kind, const void* item,
                                      const POINT3_t& from, const POINT3_t& to) {
  return ItemStaysBelow<kAcross>(radius, top, below, kind, item, from, to);
}
template bool BallReachItemStaysBelowAlongAxis<0>(double, double, double, int32_t, const void*, const POINT3_t&,
                                                  const POINT3_t&);
template bool BallReachItemStaysBelowAlongAxis<1>(double, double, double, int32_t, const void*, const POINT3_t&,
                                                  const POINT3_t&);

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
