// Circle events of a point and two segments for the diagram's sweep, in
// floating point about the point itself, before Boost's lazy formation.
//
// Boost's floating formula works in the grid's coordinates through the
// intersection of the two segments' lines: the centre comes out as a small
// difference of large terms, its error bound fails, and the event goes to
// exact arithmetic. On the grid (boxes mapped to +-2^31) that is nearly
// every such event, and offsets of smooth loops, made of short, nearly
// collinear chords, have a great many (taoscan_bench, TerrainSlopeAreas/256:
// half of the shallow scan's extra work over the steep one).
// Here, with the point's signed distances r1, r2 from the two lines (from
// exact integer products), the centre lies on the lines' bisector at
//   s = (g k +- sqrt(-r1 r2)) / (1 - k^2),  g = (r1 - r2) / 2,
// from the point's foot on the bisector, k the sine of the half angle
// between the lines: small terms where the event is. It runs in extended
// precision, every value with its relative error bound (Boost's robust_fpt,
// sums weighted by their terms), and the circle is taken only when all
// three coordinates, rounded to double, are within Boost's own bound (64
// ulps): 59 of 13,546 such events of that benchmark are not. Boost's lazy
// formation, and its exact arithmetic, decide the rest as before.
//
// Include this header before any Boost.Polygon Voronoi header (it brings
// vronibigint.h's specialisations first).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "vronibigint.h"

#include <boost/polygon/detail/voronoi_predicates.hpp>

using VroniPredicatesBase =
    boost::polygon::detail::voronoi_predicates<boost::polygon::detail::voronoi_ctype_traits<boost::polygon::detail::int32>>;
// The formula runs in x87 extended precision: its bounds, in units of the
// 64-bit mantissa's epsilon, leave room to spare once the result is
// rounded to double (a large circle's centre and rightmost x, far from the
// point, lose a few dozen of those units).
using VroniWide = long double;
static_assert(std::numeric_limits<VroniWide>::digits >= 64);
using VroniRobust = boost::polygon::detail::robust_fpt<VroniWide>;

// Boost's bound on the error of a circle event's coordinates, in ulps.
constexpr double kVroniCircleUlps = VroniPredicatesBase::ULPS;

// A value taken exactly from an integer below 2^127: its one rounding.
inline VroniRobust VroniRobustOf(__int128 value) { return VroniRobust(static_cast<VroniWide>(value), 1.0L); }

// A value exact in VroniWide (integers below 2^64).
inline VroniRobust VroniRobustExact(int64_t value) { return VroniRobust(static_cast<VroniWide>(value), 0.0L); }

// A robust value times a power of two: exact, the error bound kept.
inline VroniRobust VroniRobustScaled(const VroniRobust& value, VroniWide powerOfTwo) {
  return VroniRobust(value.fpv() * powerOfTwo, value.re());
}

// Whether the value, rounded to double, is within Boost's bound: its bound
// in units of double's epsilon, and the rounding. Written as "within" so
// that a bound that is not a number fails.
inline bool VroniWithinBound(const VroniRobust& value) {
  constexpr VroniWide kWideToDouble = std::numeric_limits<VroniWide>::epsilon() / std::numeric_limits<double>::epsilon();
  return value.re() * kWideToDouble + 1 <= kVroniCircleUlps;
}

// The sum with its error bound weighted by the terms' sizes: Boost's sum
// takes the larger of two bounds when the terms have one sign, which lets a
// small term's loose bound spoil a large sum (the centre is the point plus a
// small offset).
// An exact zero sum (the terms of axis-parallel segments) stays exact; any
// other zero sum has no relative bound.
inline VroniRobust VroniRobustSum(const VroniRobust& a, const VroniRobust& b) {
  const VroniWide sum = a.fpv() + b.fpv();
  const VroniWide error = std::fabs(a.fpv()) * a.re() + std::fabs(b.fpv()) * b.re();
  if (sum == 0) return VroniRobust(0.0L, error == 0 ? 0.0L : HUGE_VALL);
  return VroniRobust(sum, error / std::fabs(sum) + 1.0L);
}

inline VroniRobust VroniRobustDifference(const VroniRobust& a, const VroniRobust& b) { return VroniRobustSum(a, -b); }

// The circle through the point site1 touching the lines of the segments
// site2 and site3, the root that Boost's pss takes for pointIndex (its
// larger bisector parameter for 2, the smaller otherwise), with the bisector
// of Boost's formula. Returns false, writing nothing, for parallel lines,
// for no real circle, and when a coordinate's error bound passes Boost's.
template <typename Site, typename Circle>
bool VroniPssAboutPoint(const Site& site1, const Site& site2, const Site& site3, int pointIndex, Circle* circle) {
  using I128 = __int128;
  const auto& start1 = site2.point1();
  const auto& end1 = site2.point0();
  const auto& start2 = site3.point0();
  const auto& end2 = site3.point1();
  const int64_t px = site1.x(), py = site1.y();
  const int64_t a1 = static_cast<int64_t>(end1.x()) - start1.x(), b1 = static_cast<int64_t>(end1.y()) - start1.y();
  const int64_t a2 = static_cast<int64_t>(end2.x()) - start2.x(), b2 = static_cast<int64_t>(end2.y()) - start2.y();
  const I128 cross = static_cast<I128>(a1) * b2 - static_cast<I128>(b1) * a2;
  if (cross == 0) return false;
  // The point's distances from the lines times the segments' lengths, left
  // positive; a real circle needs them of opposite signs (or one zero).
  const I128 along1 = static_cast<I128>(a1) * (py - start1.y()) - static_cast<I128>(b1) * (px - start1.x());
  const I128 along2 = static_cast<I128>(a2) * (py - start2.y()) - static_cast<I128>(b2) * (px - start2.x());
  if ((along1 > 0 && along2 > 0) || (along1 < 0 && along2 < 0)) return false;
  const I128 dot = static_cast<I128>(a1) * a2 + static_cast<I128>(b1) * b2;

  const VroniRobust length1 = VroniRobustOf(static_cast<I128>(a1) * a1 + static_cast<I128>(b1) * b1).sqrt();
  const VroniRobust length2 = VroniRobustOf(static_cast<I128>(a2) * a2 + static_cast<I128>(b2) * b2).sqrt();
  const VroniRobust lengths = length1 * length2;
  const VroniRobust crossF = VroniRobustOf(cross), dotF = VroniRobustOf(dot);
  const VroniRobust dirX1 = VroniRobustExact(a1), dirY1 = VroniRobustExact(b1);
  const VroniRobust dirX2 = VroniRobustExact(a2), dirY2 = VroniRobustExact(b2);
  // cosHalf2 = cos^2 of the half angle = (1 + cos) / 2, and the bisector's
  // unit direction along u1 + u2 (u the lines' unit directions): from
  // u1 + u2 itself when the lines turn by less than a right angle, else
  // from u1 - u2 (perpendicular to it), so that neither cancels.
  VroniRobust cosHalf2, dirX, dirY;
  if (dot >= 0) {
    cosHalf2 = VroniRobustScaled(VroniRobustSum(lengths, dotF) / lengths, 0.5);
    dirX = VroniRobustSum(dirX1 * length2, dirX2 * length1);
    dirY = VroniRobustSum(dirY1 * length2, dirY2 * length1);
  } else {
    cosHalf2 = VroniRobustScaled(crossF * crossF / (lengths * VroniRobustDifference(lengths, dotF)), 0.5);
    const VroniRobust minusX = VroniRobustDifference(dirX1 * length2, dirX2 * length1);
    const VroniRobust minusY = VroniRobustDifference(dirY1 * length2, dirY2 * length1);
    dirX = cross > 0 ? -minusY : minusY;
    dirY = cross > 0 ? minusX : -minusX;
  }
  const VroniRobust norm = VroniRobustSum(dirX * dirX, dirY * dirY).sqrt();
  dirX = dirX / norm;
  dirY = dirY / norm;
  const VroniRobust cosHalf = cosHalf2.sqrt();
  const VroniRobust sinHalf = VroniRobustScaled(crossF / (lengths * cosHalf), 0.5);  // signed

  const VroniRobust distance1 = VroniRobustOf(along1) / length1, distance2 = VroniRobustOf(along2) / length2;
  const VroniRobust gap = VroniRobustScaled(VroniRobustDifference(distance1, distance2), 0.5);  // foot to line 1
  // The point's offset from the bisector, along its left normal.
  const VroniRobust offset = -VroniRobustScaled(VroniRobustSum(distance1, distance2) / cosHalf, 0.5);
  const VroniRobust root = (-(distance1 * distance2)).sqrt();
  const VroniRobust lean = gap * sinHalf;
  const VroniRobust along =
      (pointIndex == 2 ? VroniRobustSum(lean, root) : VroniRobustDifference(lean, root)) / cosHalf2;

  const VroniRobust fromPointX = VroniRobustDifference(along * dirX, offset * dirY);
  const VroniRobust fromPointY = VroniRobustSum(along * dirY, offset * dirX);
  const VroniRobust centreX = VroniRobustSum(VroniRobustExact(px), fromPointX);
  const VroniRobust centreY = VroniRobustSum(VroniRobustExact(py), fromPointY);
  const VroniRobust radius = VroniRobustSum(offset * offset, along * along).sqrt();
  // The circle's rightmost x from the point: x + r, or y^2 / (r - x) where
  // x + r would cancel (large circles to the point's left).
  const VroniRobust rightOfPoint = fromPointX.fpv() >= 0
                                       ? VroniRobustSum(fromPointX, radius)
                                       : fromPointY * fromPointY / VroniRobustDifference(radius, fromPointX);
  const VroniRobust lowerX = VroniRobustSum(VroniRobustExact(px), rightOfPoint);
  if (!VroniWithinBound(centreX) || !VroniWithinBound(centreY) || !VroniWithinBound(lowerX)) {
    return false;
  }
  *circle = Circle(static_cast<double>(centreX.fpv()), static_cast<double>(centreY.fpv()),
                   static_cast<double>(lowerX.fpv()));
  return true;
}

// Boost's lazy circle formation, pss first by the formula above; the other
// events, and the pss events it declines, are Boost's own.
template <typename Site, typename Circle>
class VroniCircleFormation {
 public:
  void ppp(const Site& site1, const Site& site2, const Site& site3, Circle& circle) {
    lazy_.ppp(site1, site2, site3, circle);
  }
  void pps(const Site& site1, const Site& site2, const Site& site3, int segmentIndex, Circle& circle) {
    lazy_.pps(site1, site2, site3, segmentIndex, circle);
  }
  void sss(const Site& site1, const Site& site2, const Site& site3, Circle& circle) {
    lazy_.sss(site1, site2, site3, circle);
  }
  void pss(const Site& site1, const Site& site2, const Site& site3, int pointIndex, Circle& circle) {
    if (VroniPssAboutPoint(site1, site2, site3, pointIndex, &circle)) return;
    lazy_.pss(site1, site2, site3, pointIndex, circle);
  }

 private:
  VroniPredicatesBase::lazy_circle_formation_functor<Site, Circle> lazy_;
};

// Boost's predicates with the circle formation above.
struct VroniPredicates : VroniPredicatesBase {
  template <typename Site, typename Circle>
  using circle_formation_predicate =
      VroniPredicatesBase::circle_formation_predicate<Site, Circle,
                                                      VroniPredicatesBase::circle_existence_predicate<Site>,
                                                      VroniCircleFormation<Site, Circle>>;
};
