// Height bounds of a ball end (shank within the cutter) over the offset
// items of a segment's candidates: how high an item can hold the tip at
// most, and how high a point of the part (a vertex, a face's corner) holds
// it at least anywhere along the segment.
// A drop takes the highest tip (a highlighted element winning within 0.001),
// so an item whose every tip lies well below such a least height neither
// wins a drop along the segment nor changes which item does.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mathutil.h"
#include "tpos.h"

struct MILLTOOL_t;
struct OFFSETCIRCLE_t;

// An item whose highest tip lies this far (mm) below the least height is
// left out: ten times the drops' preference margin for highlighted
// elements, far above the rounding of any tip.
inline constexpr double BALLREACH_LOW_ITEM = 0.01;
// A point's distance to a segment's end is taken this much (mm) longer for
// the least height: far above its rounding.
inline constexpr double BALLREACH_REACH_SLACK = 1e-6;

// The ball's radius when the bounds hold for the tool (a ball end with its
// shank within the cutter); 0 otherwise.
double BallReachRadius(const MILLTOOL_t* tool);
// The height no tip on an offset item lies above: a circle's vertex, an
// edge's higher end, a face's highest moved corner (from read, its points;
// null: not known); HUGE_VAL when not known.
double BallReachItemTop(int32_t kind, const void* item, const TPOSITEMPOINTS_t* read);
// The squared plan distance from the segment from-to within which a ball
// may touch the item: a circle's vertex's, an edge's; -1 for a face.
double BallReachItemDistanceSquared(int32_t kind, const void* item, const POINT3_t& from, const POINT3_t& to);
// True when a ball of the radius touching an element no higher than top at
// a plan distance whose square is at least distanceSquared rests with its
// tip below below (a negative distance: never).
bool BallReachStaysBelow(double radius, double top, double below, double distanceSquared);
// BallReachStaysBelow at the item's BallReachItemDistanceSquared, the same
// answer: a ball that reaches an edge's first end already reaches the edge,
// and its other distances are then not measured.
bool BallReachItemStaysBelow(double radius, double top, double below, int32_t kind, const void* item,
                             const POINT3_t& from, const POINT3_t& to);
// BallReachItemDistanceSquared and BallReachItemStaysBelow along a segment
// whose ends share x (kAcross 0) or y (kAcross 1), finite: the same values
// bit for bit, without the products of the zero difference across it (a
// raster side's candidates: tahfinish_bench).
template <int kAcross>
double BallReachItemDistanceSquaredAlongAxis(int32_t kind, const void* item, const POINT3_t& from, const POINT3_t& to);
template <int kAcross>
bool BallReachItemStaysBelowAlongAxis(double radius, double top, double below, int32_t kind, const void* item,
                                      const POINT3_t& from, const POINT3_t& to);
// The least tip height at which a point of the part holds a ball of the
// radius anywhere along from-to: its height at the end farther from the
// point (taken a hair farther); -HUGE_VAL when that end lies beyond the
// ball's reach. A drop rests the ball on the highest of the part's points
// under it, so every drop along the segment lies at least that high.
// Inline: a side of the raster finishing takes it for every corner of its
// faces (tahfinish_bench).
inline double BallReachLeastHeightAtPoint(double radius, const POINT3_t& point, const POINT3_t& from,
                                          const POINT3_t& to) {
  const auto squared = [&](const POINT3_t& end) {
    return (end.x - point.x) * (end.x - point.x) + (end.y - point.y) * (end.y - point.y);
  };
  const double farther = std::sqrt(std::max(squared(from), squared(to))) + BALLREACH_REACH_SLACK;
  if (!(farther < radius)) return -HUGE_VAL;
  return point.z + std::sqrt(radius * radius - farther * farther) - radius;
}
// BallReachLeastHeightAtPoint along a segment whose ends share x (kAcross
// 0) or y (kAcross 1) bit for bit: the squared plan distances to its ends
// share the term across it, squared once, and the larger of two sums with a
// common term is that term plus the larger other one (rounding keeps their
// order), so the value is the same bit for bit.
template <int kAcross>
inline double BallReachLeastHeightAtPointAlongAxis(double radius, const POINT3_t& point, const POINT3_t& from,
                                                   const POINT3_t& to) {
  const double across = kAcross == 0 ? from.x - point.x : from.y - point.y;
  const double fromAlong = kAcross == 0 ? from.y - point.y : from.x - point.x;
  const double toAlong = kAcross == 0 ? to.y - point.y : to.x - point.x;
  const double along = std::max(fromAlong * fromAlong, toAlong * toAlong);
  const double farther =
      std::sqrt(kAcross == 0 ? across * across + along : along + across * across) + BALLREACH_REACH_SLACK;
  if (!(farther < radius)) return -HUGE_VAL;
  return point.z + std::sqrt(radius * radius - farther * farther) - radius;
}
// Whether a point of the part no higher than top may hold a ball of the
// radius anywhere higher than least: the ball rests on it with its tip no
// higher than the point (BallReachLeastHeightAtPoint, BallReachLeastHeight),
// and the slack covers their rounding.
inline bool BallReachMayRaise(double radius, double top, double least) {
  return !(top + 1e-9 * (1.0 + std::fabs(top) + radius) < least);
}
// The least tip height at which the circle's live vertex holds a ball of
// the radius anywhere along from-to, when the circle holds the whole
// segment (its centre, the vertex rounded to floats, and the vertex both
// within reach of either end); -HUGE_VAL otherwise.
double BallReachLeastHeight(double radius, const OFFSETCIRCLE_t& circle, const POINT3_t& from, const POINT3_t& to);
