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
// formation, and its exact arithmetic, decide the rest as before. Events of
// three segments get the same treatment about a corner of the first (below).
//
// Include this header before any Boost.Polygon Voronoi header (it brings
// vronibigint.h's specialisations first).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "vronibigint.h"

#include <boost/polygon/detail/voronoi_predicates.hpp>
#include <boost/polygon/detail/voronoi_structures.hpp>

using VroniPredicatesBase =
    boost::polygon::detail::voronoi_predicates<boost::polygon::detail::voronoi_ctype_traits<boost::polygon::detail::int32>>;

// Boost's robust_cross_product, a1 b2 - b1 a2 rounded once, line for line:
// the magnitudes' products in 64 bits, their sum or difference chosen by the
// operands' signs. Its operands are coordinates or their differences, below
// 2^32, so the products never wrap; a sum past 2^64 does.
inline double VroniBoostCrossProduct(int64_t a1, int64_t b1, int64_t a2, int64_t b2) {
  const uint64_t ua1 = a1 < 0 ? -static_cast<uint64_t>(a1) : a1, ub1 = b1 < 0 ? -static_cast<uint64_t>(b1) : b1;
  const uint64_t ua2 = a2 < 0 ? -static_cast<uint64_t>(a2) : a2, ub2 = b2 < 0 ? -static_cast<uint64_t>(b2) : b2;
  const uint64_t l = ua1 * ub2, r = ub1 * ua2;
  if ((a1 < 0) ^ (b2 < 0)) {
    if ((a2 < 0) ^ (b1 < 0)) return (l > r) ? -static_cast<double>(l - r) : static_cast<double>(r - l);
    return -static_cast<double>(l + r);
  }
  if ((a2 < 0) ^ (b1 < 0)) return static_cast<double>(l + r);
  return (l < r) ? -static_cast<double>(r - l) : static_cast<double>(l - r);
}

// The same value from the exact 128-bit cross product and one conversion,
// without the branches on the signs (a tenth of the sweep's mispredicted
// branches, path2axis_pattern_bench, pattern 1): a non-zero value within
// 64 bits rounds as Boost's magnitude does, the sign applied after. Zero
// (Boost's sign of zero follows the operands) and larger values take
// Boost's steps. Forced inline: the beach line's distance predicate
// (vronisweep.h) takes two or three a comparison, and as calls they cost
// more than the product.
[[gnu::always_inline]] inline double VroniCrossProduct(int64_t a1, int64_t b1, int64_t a2, int64_t b2) {
  const __int128 exact = static_cast<__int128>(a1) * b2 - static_cast<__int128>(b1) * a2;
  if (exact != 0 && exact == static_cast<int64_t>(exact)) return static_cast<double>(static_cast<int64_t>(exact));
  return VroniBoostCrossProduct(a1, b1, a2, b2);
}

template <>
inline double VroniPredicatesBase::robust_cross_product(int64_t a1, int64_t b1, int64_t a2, int64_t b2) {
  return VroniCrossProduct(a1, b1, a2, b2);
}
// The formula runs in x87 extended precision: its bounds, in units of the
// 64-bit mantissa's epsilon, leave room to spare once the result is
// rounded to double (a large circle's centre and rightmost x, far from the
// point, lose a few dozen of those units).
using VroniWide = long double;
static_assert(std::numeric_limits<VroniWide>::digits >= 64);
using VroniRobust = boost::polygon::detail::robust_fpt<VroniWide>;

// Boost's bound on the error of a circle event's coordinates, in ulps.
constexpr double kVroniCircleUlps = VroniPredicatesBase::ULPS;

// An integer below 2^127 rounded once to VroniWide, as the compiler's own
// conversion rounds it but inline (that one is a library call, 3 % of a
// pocket level's diagram, path2axis_pattern_bench): the high half times
// 2^64 and the low half are each exact in a 64-bit mantissa, so their sum
// is the one rounding.
inline VroniWide VroniWideOf(__int128 value) {
  const auto high = static_cast<int64_t>(value >> 64);
  const auto low = static_cast<uint64_t>(value);
  if (high == 0) return static_cast<VroniWide>(low);
  if (high == -1 && low >= (uint64_t{1} << 63)) return static_cast<VroniWide>(static_cast<int64_t>(low));
  return static_cast<VroniWide>(high) * 0x1p64L + static_cast<VroniWide>(low);
}

// A value taken exactly from an integer below 2^127: its one rounding.
inline VroniRobust VroniRobustOf(__int128 value) { return VroniRobust(VroniWideOf(value), 1.0L); }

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
// takeCorners: a point where both lines meet (the corner of two segments:
// a fifth of a pocket level's point-segment-segment events,
// path2axis_pattern_bench, pattern 1) takes its circle, of no radius,
// without the terms that come to zero.
template <bool takeCorners = true, typename Site, typename Circle>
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
  // At the corner every term below from the point's distances on is an
  // exact zero, and the circle the point itself with bounds of an ulp, as
  // long as the bisector's direction below has a bound: a component that
  // cancels to zero (lines mirrored about an axis) has none, and the
  // formula declines the event. The components are tested here by their
  // values alone, the same products and sums as below, without the bounds'
  // divisions (path2axis_pattern_bench, pattern 1: a quarter of the events).
  if (takeCorners && along1 == 0 && along2 == 0) {
    const VroniWide turn = dot >= 0 ? 1.0L : -1.0L;  // u1 + u2, else u1 - u2
    const VroniWide x =
        static_cast<VroniWide>(a1) * length2.fpv() + turn * (static_cast<VroniWide>(a2) * length1.fpv());
    const VroniWide y =
        static_cast<VroniWide>(b1) * length2.fpv() + turn * (static_cast<VroniWide>(b2) * length1.fpv());
    if (x != 0 && y != 0) {
      *circle = Circle(static_cast<double>(px), static_cast<double>(py), static_cast<double>(px));
      return true;
    }
  }
  const VroniRobust lengths = length1 * length2;
  const VroniRobust crossF = VroniRobustOf(cross), dotF = VroniRobustOf(dot);
  const VroniRobust dirX1 = VroniRobustExact(a1), dirY1 = VroniRobustExact(b1);
  const VroniRobust dirX2 = VroniRobustExact(a2), dirY2 = VroniRobustExact(b2);
  // The bisector's unit direction along u1 + u2 (u the lines' unit
  // directions): from u1 + u2 itself when the lines turn by less than a
  // right angle, else from u1 - u2 (perpendicular to it), so that neither
  // cancels.
  VroniRobust dirX, dirY;
  if (dot >= 0) {
    dirX = VroniRobustSum(dirX1 * length2, dirX2 * length1);
    dirY = VroniRobustSum(dirY1 * length2, dirY2 * length1);
  } else {
    const VroniRobust minusX = VroniRobustDifference(dirX1 * length2, dirX2 * length1);
    const VroniRobust minusY = VroniRobustDifference(dirY1 * length2, dirY2 * length1);
    dirX = cross > 0 ? -minusY : minusY;
    dirY = cross > 0 ? minusX : -minusX;
  }
  // cosHalf2 = cos^2 of the half angle = (1 + cos) / 2.
  const VroniRobust cosHalf2 =
      dot >= 0 ? VroniRobustScaled(VroniRobustSum(lengths, dotF) / lengths, 0.5)
               : VroniRobustScaled(crossF * crossF / (lengths * VroniRobustDifference(lengths, dotF)), 0.5);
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

// The circle through the points site1 and site2 touching the line of the
// segment site3, the root Boost's pps takes for segmentIndex, about the
// points. Boost puts the centre at m + t v (m the points' midpoint, v their
// difference turned a right angle) with
//   t = (teta (A + B) / 2 +- sqrt((teta^2 + denom^2) A B)) / denom^2,
// A and B the points' line values, teta the line's cross with the points'
// difference and denom = B - A, then measures the radius from the line in
// the grid's coordinates: both cancel. Here the root whose terms cancel is
// taken from the product of the roots, (teta^2 / 4 - A B) / denom^2, and
// the radius from the first point, |d| sqrt(1/4 + t^2). Returns false,
// writing nothing, for points on a line parallel to the segment (Boost's
// own case), points left of the line, integer terms past 128 bits, or a
// coordinate's error bound past Boost's.
template <typename Site, typename Circle>
bool VroniPpsAboutPoints(const Site& site1, const Site& site2, const Site& site3, int segmentIndex, Circle* circle) {
  using I128 = __int128;
  const int64_t x1 = site1.x(), y1 = site1.y(), x2 = site2.x(), y2 = site2.y();
  const int64_t lineA = static_cast<int64_t>(site3.y1()) - site3.y0();
  const int64_t lineB = static_cast<int64_t>(site3.x0()) - site3.x1();
  const int64_t dx = x2 - x1, dy = y2 - y1;
  const I128 teta = static_cast<I128>(lineA) * dy - static_cast<I128>(lineB) * dx;
  const I128 valueA = static_cast<I128>(lineA) * (x1 - site3.x1()) + static_cast<I128>(lineB) * (y1 - site3.y1());
  const I128 valueB = static_cast<I128>(lineA) * (x2 - site3.x1()) + static_cast<I128>(lineB) * (y2 - site3.y1());
  const I128 denom = valueB - valueA;
  if (denom == 0) return false;
  // The circle lies on the side of the line where the points are; Boost's
  // exact lower x takes the centre's signed line value as the radius, its
  // floating one the distance: left of the line they part, and only the
  // right side, where they agree, is taken here.
  if (valueA < 0 || valueB < 0 || valueA + valueB == 0) return false;
  // teta^2 - 4 A B, four times the product of the roots times denom^2.
  I128 tetaSquare = 0, productAB = 0, rootsProduct = 0;
  if (__builtin_mul_overflow(teta, teta, &tetaSquare) || __builtin_mul_overflow(valueA, valueB, &productAB) ||
      __builtin_mul_overflow(productAB, I128{4}, &productAB) ||
      __builtin_sub_overflow(tetaSquare, productAB, &rootsProduct)) {
    return false;
  }
  const VroniRobust tetaF = VroniRobustOf(teta), denomF = VroniRobustOf(denom);
  const VroniRobust half = VroniRobustScaled(tetaF * VroniRobustOf(valueA + valueB), 0.5L);
  const VroniRobust spread =
      (VroniRobustSum(tetaF * tetaF, denomF * denomF) * VroniRobustOf(valueA) * VroniRobustOf(valueB)).sqrt();
  const VroniRobust signedSpread = segmentIndex == 2 ? -spread : spread;
  const bool sameSigns = (half.fpv() >= 0) == (signedSpread.fpv() >= 0) || half.fpv() == 0;
  const VroniRobust t = sameSigns ? VroniRobustSum(half, signedSpread) / (denomF * denomF)
                                  : VroniRobustScaled(VroniRobustOf(rootsProduct), 0.25L) /
                                        VroniRobustDifference(half, signedSpread);
  // From the first point: d / 2 + v t, v = (dy, -dx).
  const VroniRobust fromPointX =
      VroniRobustSum(VroniRobustScaled(VroniRobustExact(dx), 0.5L), VroniRobustExact(dy) * t);
  const VroniRobust fromPointY =
      VroniRobustDifference(VroniRobustScaled(VroniRobustExact(dy), 0.5L), VroniRobustExact(dx) * t);
  const VroniRobust radius = VroniRobustSum(fromPointX * fromPointX, fromPointY * fromPointY).sqrt();
  const VroniRobust rightOfPoint = fromPointX.fpv() >= 0
                                       ? VroniRobustSum(fromPointX, radius)
                                       : fromPointY * fromPointY / VroniRobustDifference(radius, fromPointX);
  const VroniRobust centreX = VroniRobustSum(VroniRobustExact(x1), fromPointX);
  const VroniRobust centreY = VroniRobustSum(VroniRobustExact(y1), fromPointY);
  const VroniRobust lowerX = VroniRobustSum(VroniRobustExact(x1), rightOfPoint);
  if (!VroniWithinBound(centreX) || !VroniWithinBound(centreY) || !VroniWithinBound(lowerX)) {
    return false;
  }
  *circle = Circle(static_cast<double>(centreX.fpv()), static_cast<double>(centreY.fpv()),
                   static_cast<double>(lowerX.fpv()));
  return true;
}

// The three segments' lines with a corner of the first as the origin: the
// line through p0 and p1 is b x - a y + c = 0 with a, b the direction and c
// = cross(p0, p1), all exact. Boost's formulas then hold as they are, but
// their terms scale with the distances from that corner (about the
// circle's size) rather than with the grid's coordinates, and cancel far
// less: the segment-segment-segment events of offsets of smooth loops
// (chords of the round islands, path2axis_pattern_bench, pattern 1) went
// nearly all to exact arithmetic and took two fifths of the level's time.
struct VroniLineAboutCorner {
  int64_t a, b;
  __int128 c;
};

template <typename Site>
VroniLineAboutCorner VroniLineOfSite(const Site& site, int64_t originX, int64_t originY) {
  const int64_t x0 = site.x0() - originX, y0 = site.y0() - originY;
  const int64_t x1 = site.x1() - originX, y1 = site.y1() - originY;
  return {x1 - x0, y1 - y0, static_cast<__int128>(x0) * y1 - static_cast<__int128>(y0) * x1};
}

// first x second.c - second x first.c: directions below 2^33 and c below
// 2^66 keep it below 2^100, exact.
inline __int128 VroniLineMinor(int64_t first, const VroniLineAboutCorner& firstLine, int64_t second,
                               const VroniLineAboutCorner& secondLine) {
  return static_cast<__int128>(first) * secondLine.c - static_cast<__int128>(second) * firstLine.c;
}

// u len3 + v len1 + w len2, the form of each of Boost's sss sums. Forced
// inline: as a call, its 128-bit operands and returned pair of extended
// numbers went through memory, a quarter of the sss formula's cost
// (path2axis_pattern_bench, pattern 1).
[[gnu::always_inline]] inline VroniRobust VroniLengthWeighted(__int128 u, __int128 v, __int128 w,
                                                              const VroniRobust lengths[3]) {
  return VroniRobustSum(VroniRobustSum(VroniRobustOf(u) * lengths[2], VroniRobustOf(v) * lengths[0]),
                        VroniRobustOf(w) * lengths[1]);
}

// Boost's sss denominator, cross12 len3 + cross23 len1 + cross31 len2, that
// is len1 len2 len3 (sin A + sin B + sin C) for the turns A, B, C from line
// to line. For nearly parallel lines it cancels to the third order of the
// turns; while every turn is below a right angle they sum to zero, and it is
// -4 sin(A/2) sin(B/2) sin(C/2) len1 len2 len3
//   = -cross12 cross23 cross31 / (2 len1 len2 len3 cos(A/2) cos(B/2) cos(C/2))
// with cos^2(A/2) = (len1 len2 + dot12) / (2 len1 len2): nothing cancels.
inline VroniRobust VroniSssDenominator(const VroniLineAboutCorner& l1, const VroniLineAboutCorner& l2,
                                       const VroniLineAboutCorner& l3, __int128 cross12, __int128 cross23,
                                       __int128 cross31, const VroniRobust lengths[3]) {
  const auto dot = [](const VroniLineAboutCorner& p, const VroniLineAboutCorner& q) {
    return static_cast<__int128>(p.a) * q.a + static_cast<__int128>(p.b) * q.b;
  };
  const __int128 dot12 = dot(l1, l2), dot23 = dot(l2, l3), dot31 = dot(l3, l1);
  if (dot12 < 0 || dot23 < 0 || dot31 < 0) return VroniLengthWeighted(cross12, cross23, cross31, lengths);
  // 2 cos^2(A/2) len_i len_j = len_i len_j + dot_ij.
  const auto doubledCosSquare = [](const VroniRobust& first, const VroniRobust& second, __int128 dotOf) {
    return VroniRobustSum(first * second, VroniRobustOf(dotOf));
  };
  // The three pairs' 2 cos^2 len_i len_j multiply to 8 (cos cos cos)^2
  // (len1 len2 len3)^2, half of which is the square of the divisor.
  const VroniRobust product = doubledCosSquare(lengths[0], lengths[1], dot12) *
                              doubledCosSquare(lengths[1], lengths[2], dot23) *
                              doubledCosSquare(lengths[2], lengths[0], dot31);
  const VroniRobust scale = VroniRobustScaled(product, 0.5L).sqrt();
  return -(VroniRobustOf(cross12) * VroniRobustOf(cross23) * VroniRobustOf(cross31)) / scale;
}

// The circle touching the lines of three segments, by Boost's sss formulas
// about the first segment's start. Returns false, writing nothing, when an
// integer term would not fit 128 bits or a coordinate's error bound passes
// Boost's.
template <typename Site, typename Circle>
bool VroniSssAboutCorner(const Site& site1, const Site& site2, const Site& site3, Circle* circle) {
  using I128 = __int128;
  const int64_t originX = site1.x0(), originY = site1.y0();
  const VroniLineAboutCorner l1 = VroniLineOfSite(site1, originX, originY);
  const VroniLineAboutCorner l2 = VroniLineOfSite(site2, originX, originY);
  const VroniLineAboutCorner l3 = VroniLineOfSite(site3, originX, originY);
  const auto cross = [](const VroniLineAboutCorner& p, const VroniLineAboutCorner& q) {
    return static_cast<I128>(p.a) * q.b - static_cast<I128>(p.b) * q.a;
  };
  const I128 cross12 = cross(l1, l2), cross23 = cross(l2, l3), cross31 = cross(l3, l1);
  // Boost's r (the radius times the denominator): crosses and c up to 2^66
  // each, so its products may pass 128 bits.
  I128 r12 = 0, r23 = 0, r31 = 0, rSum = 0;
  if (__builtin_mul_overflow(cross12, l3.c, &r12) || __builtin_mul_overflow(cross23, l1.c, &r23) ||
      __builtin_mul_overflow(cross31, l2.c, &r31) || __builtin_add_overflow(r12, r23, &rSum) ||
      __builtin_add_overflow(rSum, r31, &rSum) || __builtin_sub_overflow(I128{0}, rSum, &rSum)) {
    return false;
  }
  const auto length = [](const VroniLineAboutCorner& l) {
    return VroniRobustOf(static_cast<I128>(l.a) * l.a + static_cast<I128>(l.b) * l.b).sqrt();
  };
  const VroniRobust lengths[3] = {length(l1), length(l2), length(l3)};
  const VroniRobust denom = VroniSssDenominator(l1, l2, l3, cross12, cross23, cross31, lengths);
  const VroniRobust fromOriginX =
      VroniLengthWeighted(VroniLineMinor(l1.a, l1, l2.a, l2), VroniLineMinor(l2.a, l2, l3.a, l3),
                          VroniLineMinor(l3.a, l3, l1.a, l1), lengths);
  const VroniRobust fromOriginY =
      VroniLengthWeighted(VroniLineMinor(l1.b, l1, l2.b, l2), VroniLineMinor(l2.b, l2, l3.b, l3),
                          VroniLineMinor(l3.b, l3, l1.b, l1), lengths);
  const VroniRobust lowerFromOrigin = VroniRobustSum(fromOriginX, VroniRobustOf(rSum));
  const VroniRobust centreX = VroniRobustSum(VroniRobustExact(originX), fromOriginX / denom);
  const VroniRobust centreY = VroniRobustSum(VroniRobustExact(originY), fromOriginY / denom);
  const VroniRobust lowerX = VroniRobustSum(VroniRobustExact(originX), lowerFromOrigin / denom);
  if (!VroniWithinBound(centreX) || !VroniWithinBound(centreY) || !VroniWithinBound(lowerX)) {
    return false;
  }
  *circle = Circle(static_cast<double>(centreX.fpv()), static_cast<double>(centreY.fpv()),
                   static_cast<double>(lowerX.fpv()));
  return true;
}

// The circle type of the pss events that Boost's lazy formation takes on:
// Boost's circle event under a name of its own, so that the exact stage of
// that formation is the one below.
struct VroniPssCircle : boost::polygon::detail::circle_event<double> {
  using boost::polygon::detail::circle_event<double>::circle_event;
};

// Boost's exact formation of pss circle events (mp_circle_formation_functor's
// pss, line for line: the same big integers in the same order, so the same
// circles to the bit) with the terms its four square-root evaluations share
// worked out once: the squared length and the projections of the point's
// offset, and in each evaluation the factor of the lines' turn. The events
// that come here are few (109 of 1,482 a pocket level,
// path2axis_pattern_bench, pattern 1) but took 13 % of its diagram.
namespace boost::polygon::detail {
template <>
template <>
class voronoi_predicates<voronoi_ctype_traits<int32>>::mp_circle_formation_functor<site_event<int32>, VroniPssCircle> {
 public:
  typedef site_event<int32> site_type;
  typedef site_type::point_type point_type;
  typedef robust_sqrt_expr<big_int_type, efpt_type, to_efpt_converter> robust_sqrt_expr_type;

  void pss(const site_type& site1, const site_type& site2, const site_type& site3, int point_index,
           VroniPssCircle& c_event, bool recompute_c_x = true, bool recompute_c_y = true,
           bool recompute_lower_x = true) {
    big_int_type a[2], b[2], c[2], cA[4], cB[4];
    const point_type& segm_start1 = site2.point1();
    const point_type& segm_end1 = site2.point0();
    const point_type& segm_start2 = site3.point0();
    const point_type& segm_end2 = site3.point1();
    a[0] = static_cast<int_x2_type>(segm_end1.x()) - static_cast<int_x2_type>(segm_start1.x());
    b[0] = static_cast<int_x2_type>(segm_end1.y()) - static_cast<int_x2_type>(segm_start1.y());
    a[1] = static_cast<int_x2_type>(segm_end2.x()) - static_cast<int_x2_type>(segm_start2.x());
    b[1] = static_cast<int_x2_type>(segm_end2.y()) - static_cast<int_x2_type>(segm_start2.y());
    big_int_type orientation = a[1] * b[0] - a[0] * b[1];
    if (is_zero(orientation)) {
      // Parallel lines: Boost's own (rare, and not the shared terms' case).
      mp_circle_formation_functor<site_type, circle_event<double>> parallel;
      parallel.pss(site1, site2, site3, point_index, c_event, recompute_c_x, recompute_c_y, recompute_lower_x);
      return;
    }
    c[0] = b[0] * segm_end1.x() - a[0] * segm_end1.y();
    c[1] = a[1] * segm_end2.y() - b[1] * segm_end2.x();
    big_int_type ix = a[0] * c[1] + a[1] * c[0];
    big_int_type iy = b[0] * c[1] + b[1] * c[0];
    big_int_type dx = ix - orientation * site1.x();
    big_int_type dy = iy - orientation * site1.y();
    if (is_zero(dx) && is_zero(dy)) {
      fpt_type denom = to_fpt(orientation);
      fpt_type c_x = to_fpt(ix) / denom;
      fpt_type c_y = to_fpt(iy) / denom;
      c_event = VroniPssCircle(c_x, c_y, c_x);
      return;
    }

    big_int_type sign = ((point_index == 2) ? 1 : -1) * (is_neg(orientation) ? 1 : -1);
    // Boost's a[1] * -dx + b[1] * -dy is -along1 to the bit (the products
    // and sums of negated operands are the negated ones), and so for along0.
    const big_int_type along1 = dx * a[1] + dy * b[1];
    const big_int_type along0 = dx * a[0] + dy * b[0];
    cA[0] = -along1;
    cA[1] = -along0;
    cA[2] = sign;
    cA[3] = 0;
    cB[0] = a[0] * a[0] + b[0] * b[0];
    cB[1] = a[1] * a[1] + b[1] * b[1];
    cB[2] = a[0] * a[1] + b[0] * b[1];
    cB[3] = -VroniTwice((a[0] * dy - b[0] * dx) * (a[1] * dy - b[1] * dx));
    const SharedTerms shared = Shared(cB);
    fpt_type temp = to_fpt(pss4(cA, cB, shared, nullptr));
    fpt_type denom = temp * to_fpt(orientation);

    const big_int_type squared = dx * dx + dy * dy;
    if (recompute_c_y) {
      cA[0] = b[1] * squared - iy * along1;
      cA[1] = b[0] * squared - iy * along0;
      cA[2] = VroniTimesUnit(iy, is_neg(sign));
      fpt_type cy = to_fpt(pss4(cA, cB, shared, nullptr));
      c_event.y(cy / denom);
    }

    if (recompute_c_x || recompute_lower_x) {
      cA[0] = a[1] * squared - ix * along1;
      cA[1] = a[0] * squared - ix * along0;
      cA[2] = VroniTimesUnit(ix, is_neg(sign));
      // The first two terms, the same in both evaluations.
      const efpt_type head = sqrt_expr_.eval2(cA, cB);

      if (recompute_c_x) {
        fpt_type cx = to_fpt(pss4(cA, cB, shared, &head));
        c_event.x(cx / denom);
      }

      if (recompute_lower_x) {
        cA[3] = VroniTimesUnit(orientation * squared, is_neg(temp));
        fpt_type lower_x = to_fpt(pss4(cA, cB, shared, &head));
        c_event.lower_x(lower_x / denom);
      }
    }
  }

 private:
  // The terms of pss4 that depend on B only.
  struct SharedTerms {
    big_int_type lengthsProduct;  // B[0] * B[1]
    efpt_type turnRoot;           // sqrt(sqrt(B[0] * B[1]) + B[2])
    efpt_type rootB3;             // sqrt(B[3])
  };

  // The lines' turn factor only scales the point's term, whose root of
  // B[3] is zero where the point lies on a line (most of the events that
  // come here, path2axis_pattern_bench, pattern 1): that term is then a
  // zero of A[2]'s sign whatever the factor, any positive one gives it, and
  // pss4 never comes to the steps that take B[0] * B[1].
  SharedTerms Shared(big_int_type* B) {
    if (is_zero(B[3])) return {big_int_type(), efpt_type(1.0), get_sqrt(to_efpt(B[3]))};
    big_int_type cA[2], cB[2];
    const big_int_type lengthsProduct = B[0] * B[1];
    cA[0] = 1;
    cB[0] = lengthsProduct;
    cA[1] = B[2];
    cB[1] = 1;
    const efpt_type turnRoot = get_sqrt(sqrt_expr_.eval2(cA, cB));
    return {lengthsProduct, turnRoot, get_sqrt(to_efpt(B[3]))};
  }

  // Boost's sqrt_expr_evaluator_pss4: A[3] + A[0] * sqrt(B[0]) + A[1] *
  // sqrt(B[1]) + A[2] * sqrt(B[3] * (sqrt(B[0] * B[1]) + B[2])); head, when
  // given, is the value of A[0] * sqrt(B[0]) + A[1] * sqrt(B[1]).
  efpt_type pss4(big_int_type* A, big_int_type* B, const SharedTerms& shared, const efpt_type* head) {
    big_int_type cA[4], cB[4];
    const efpt_type rh = to_efpt(A[2]) * shared.rootB3 * shared.turnRoot;
    if (is_zero(A[3])) {
      const efpt_type lh = head != nullptr ? *head : sqrt_expr_.eval2(A, B);
      if ((!is_neg(lh) && !is_neg(rh)) || (!is_pos(lh) && !is_pos(rh))) return lh + rh;
      const big_int_type pointTerm = A[2] * A[2] * B[3];
      cA[0] = A[0] * A[0] * B[0] + A[1] * A[1] * B[1] - pointTerm * B[2];
      cB[0] = 1;
      cA[1] = VroniTwice(A[0] * A[1]) - pointTerm;
      cB[1] = shared.lengthsProduct;
      const efpt_type numer = sqrt_expr_.eval2(cA, cB);
      return numer / (lh - rh);
    }
    const efpt_type lh = eval3WithHead(A, B, head);
    if ((!is_neg(lh) && !is_neg(rh)) || (!is_pos(lh) && !is_pos(rh))) return lh + rh;
    const big_int_type pointSquare = A[2] * A[2];
    cA[0] = VroniTwice(A[3] * A[0]);
    cA[1] = VroniTwice(A[3] * A[1]);
    cA[2] = A[0] * A[0] * B[0] + A[1] * A[1] * B[1] + A[3] * A[3] - pointSquare * B[2] * B[3];
    cA[3] = VroniTwice(A[0] * A[1]) - pointSquare * B[3];
    cB[0] = B[0];
    cB[1] = B[1];
    cB[2] = 1;
    cB[3] = shared.lengthsProduct;
    const efpt_type numer = pss3(cA, cB);
    return numer / (lh - rh);
  }

  // Boost's eval3 of {A[0], A[1], A[3]} over {B[0], B[1], 1}, its first
  // eval2 taken from head when given.
  efpt_type eval3WithHead(big_int_type* A, big_int_type* B, const efpt_type* head) {
    big_int_type cA[3] = {A[0], A[1], A[3]}, cB[3] = {B[0], B[1], 1};
    const efpt_type a = head != nullptr ? *head : sqrt_expr_.eval2(cA, cB);
    const efpt_type b = sqrt_expr_.eval1(cA + 2, cB + 2);
    if ((!is_neg(a) && !is_neg(b)) || (!is_pos(a) && !is_pos(b))) return a + b;
    big_int_type tA[2], tB[2];
    tA[0] = cA[0] * cA[0] * cB[0] + cA[1] * cA[1] * cB[1] - cA[2] * cA[2] * cB[2];
    tB[0] = 1;
    tA[1] = VroniTwice(cA[0] * cA[1]);
    tB[1] = cB[0] * cB[1];
    return sqrt_expr_.eval2(tA, tB) / (a - b);
  }

  // Boost's sqrt_expr_evaluator_pss3: A[0] * sqrt(B[0]) + A[1] * sqrt(B[1])
  // + A[2] + A[3] * sqrt(B[0] * B[1]), B[3] = B[0] * B[1].
  efpt_type pss3(big_int_type* A, big_int_type* B) {
    big_int_type cA[2], cB[2];
    const efpt_type lh = sqrt_expr_.eval2(A, B);
    const efpt_type rh = sqrt_expr_.eval2(A + 2, B + 2);
    if ((!is_neg(lh) && !is_neg(rh)) || (!is_pos(lh) && !is_pos(rh))) return lh + rh;
    cA[0] = A[0] * A[0] * B[0] + A[1] * A[1] * B[1] - A[2] * A[2] - A[3] * A[3] * B[0] * B[1];
    cB[0] = 1;
    cA[1] = VroniTwice(A[0] * A[1] - A[2] * A[3]);
    cB[1] = B[3];
    const efpt_type numer = sqrt_expr_.eval2(cA, cB);
    return numer / (lh - rh);
  }

  robust_sqrt_expr_type sqrt_expr_;
  to_fpt_converter to_fpt;
  to_efpt_converter to_efpt;
};
}  // namespace boost::polygon::detail

// Boost's lazy circle formation, pps, pss and sss first by the formulas above;
// the other events, and those the formulas decline, are Boost's own.
template <typename Site, typename Circle>
class VroniCircleFormation {
 public:
  // Out of line: events of three points are few on a pocket level, and with
  // Boost's formula inline the predicate that forms every event carried its
  // registers and frame (path2axis_pattern_bench, pattern 1: 57.54 -> 57.35
  // M instructions).
  [[gnu::noinline]] void ppp(const Site& site1, const Site& site2, const Site& site3, Circle& circle) {
    lazy_.ppp(site1, site2, site3, circle);
  }
  void pps(const Site& site1, const Site& site2, const Site& site3, int segmentIndex, Circle& circle) {
    if (VroniPpsAboutPoints(site1, site2, site3, segmentIndex, &circle)) return;
    lazy_.pps(site1, site2, site3, segmentIndex, circle);
  }
  void sss(const Site& site1, const Site& site2, const Site& site3, Circle& circle) {
    if (VroniSssAboutCorner(site1, site2, site3, &circle)) return;
    lazy_.sss(site1, site2, site3, circle);
  }
  void pss(const Site& site1, const Site& site2, const Site& site3, int pointIndex, Circle& circle) {
    if (VroniPssAboutPoint(site1, site2, site3, pointIndex, &circle)) return;
    VroniPssCircle lazyCircle;
    lazyPss_.pss(site1, site2, site3, pointIndex, lazyCircle);
    circle = lazyCircle;
  }

 private:
  VroniPredicatesBase::lazy_circle_formation_functor<Site, Circle> lazy_;
  // Boost's own site type, whatever Site adds to it: the exact pss stage
  // above is made for that type.
  VroniPredicatesBase::lazy_circle_formation_functor<boost::polygon::detail::site_event<typename Site::coordinate_type>,
                                                     VroniPssCircle>
      lazyPss_;
};

// Boost's predicates with the circle formation above.
struct VroniPredicates : VroniPredicatesBase {
  template <typename Site, typename Circle>
  using circle_formation_predicate =
      VroniPredicatesBase::circle_formation_predicate<Site, Circle,
                                                      VroniPredicatesBase::circle_existence_predicate<Site>,
                                                      VroniCircleFormation<Site, Circle>>;
};
