// The kit's diagram from Boost.Polygon's Voronoi diagram of the snapped sites.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "vronikitdata.h"

// Fills the node, edge and cell tables of the context's state from its point
// and segment tables: frame first, edges through input points split there,
// edges to infinity ended on the frame. boundingFrame false ignores the
// context's frame margins. 0 or -7 (tables unchanged).
int32_t VroniBuildDiagram(VRONICONTEXT_t* context, bool boundingFrame);

// Whether a point offset (dx, dy) from another lies within `limit` of it,
// as hypot(dx, dy) < limit answers: the squared length decides where it lies
// clearly to one side (its roundings are a few ulps, the margin far wider),
// the root is taken only near the limit and for a NaN. The diagram asks it of
// every vertex near an input point, most of which lie on the point itself
// (path2axis_pattern_bench, pattern 1: some 500 a diagram, each a library
// call).
inline bool VroniWithinDistance(double dx, double dy, double limit) {
  constexpr double kMargin = 1e-9;
  const double squared = dx * dx + dy * dy, limit2 = limit * limit;
  if (squared < limit2 * (1.0 - kMargin)) return true;
  if (squared > limit2 * (1.0 + kMargin)) return false;
  return std::hypot(dx, dy) < limit;
}

// The least hypot(dx, dy) of offsets considered one by one, the root taken
// only of offsets whose squared length comes within a relative margin of
// the least so far: far above the roundings of either measure, so no offset
// left out can hold the least root. The root of the least offset so far
// waits until a lesser one comes, and is taken then only if that one lies
// within its margin; any other offset within the margin has its root taken
// at once. So every offset within the margin of the final least square has
// its root taken, and the others that do are larger and change no minimum:
// the least root of every offset considered (the diagram's frame corners,
// path2axis_pattern_bench, pattern 1: some 400 roots a corner, each a
// library call, where the sites come nearer one after another).
struct VroniLeastRoot {
  static constexpr double kSquaredMargin = 1.0 + 1e-12;
  double bestSquared = std::numeric_limits<double>::infinity();
  double least = std::numeric_limits<double>::infinity();  // of the roots taken
  double pendingX = 0, pendingY = 0;  // the least offset so far, its root not yet taken

  void Consider(double dx, double dy) {
    const double squared = dx * dx + dy * dy;
    if (squared > bestSquared * kSquaredMargin) return;
    if (!(squared < bestSquared)) {
      least = std::min(least, std::hypot(dx, dy));
      return;
    }
    if (!(bestSquared > squared * kSquaredMargin)) least = std::min(least, std::hypot(pendingX, pendingY));
    bestSquared = squared;
    pendingX = dx;
    pendingY = dy;
  }

  double Least() const {
    if (!(bestSquared < std::numeric_limits<double>::infinity())) return least;
    return std::min(least, std::hypot(pendingX, pendingY));
  }
};
