/*
 * Works on axis-aligned boxes kept as minimum and maximum limits: building and growing them,
 * testing overlap and containment, splitting, transforming, and meeting them with segments, rays
 * and rotated boxes. Building can start from BoxInitEmpty, whose inverted limits give way as
 * points or boxes are added. The overlap and containment tests write their answer to a flag and
 * return a status of 0, whereas BoxIsSet, BoxEqualTol and BoxObbDisjoint return the answer itself.
 * The box-in-box tests run the matching point test on the corners of the inner box through
 * AllCornersPass.
 */
#include "box.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>

#include "cvx.h"
#include "error.h"
#include "ray.h"
#include "vec3.h"

namespace {

using Axes = std::array<double, 3>;

Axes MinOf(const BOX_t& box) { return {box.minX, box.minY, box.minZ}; }
Axes MaxOf(const BOX_t& box) { return {box.maxX, box.maxY, box.maxZ}; }
Axes AxesOf(const POINT3_t& p) { return {p.x, p.y, p.z}; }

BOX_t BoxOf(const Axes& lo, const Axes& hi) { return BOX_t{lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]}; }

// 1 when all 2^axisCount corners of inner (in x, y and z or in x and y)
// pass the test, else 0. The corners are formed from the centre and the half
// size, and the passing ones are counted.
template <typename CornerTest>
int32_t AllCornersPass(const BOX_t& inner, int axisCount, CornerTest passes) {
  const Axes lo = MinOf(inner), hi = MaxOf(inner);
  Axes centre{}, half{};
  // All three axes are prepared even for a 2D test, because z still needs a value in the point
  // passed on.
  for (int i = 0; i < 3; ++i) {
    centre[i] = (lo[i] + hi[i]) * 0.5;
    half[i] = (hi[i] - lo[i]) * 0.5;
  }
  const int cornerCount = 1 << axisCount;
  int passed = 0;
  for (int corner = 0; corner < cornerCount; ++corner) {
    Axes p{};
    for (int i = 0; i < 3; ++i) {
      // Bit i of corner picks the upper or lower side of axis i: corner 5 (binary 101) is upper x,
      // lower y, upper z. An axis outside axisCount stays on its lower side.
      const bool upper = i < axisCount && (corner >> i & 1);
      p[i] = upper ? centre[i] + half[i] : centre[i] - half[i];
    }
    if (passes(POINT3_t{p[0], p[1], p[2]})) ++passed;
  }
  return passed == cornerCount ? 1 : 0;
}

}  // namespace

// The limits are inverted, so any ordinary point lies below the minimum and above the maximum and
// replaces both. For the same reason such a box leaves the other one unchanged in BoxUnion.
void BoxInitEmpty(BOX_t* box) { *box = BOX_t{DBL_MAX, DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX, -DBL_MAX}; }

// One limit still at its starting value is enough for the box to count as not set.
int32_t BoxIsSet(const BOX_t* box) {
  if (box->minX == DBL_MAX || box->minY == DBL_MAX || box->minZ == DBL_MAX) return 0;
  if (box->maxX == -DBL_MAX || box->maxY == -DBL_MAX || box->maxZ == -DBL_MAX) return 0;
  return 1;
}

void BoxCopy(const BOX_t* src, BOX_t* dst) { *dst = *src; }

int32_t CvBoxFromTwoPoints(const POINT3_t* p, const POINT3_t* q, BOX_t* box) {
  *box = BOX_t{std::min(p->x, q->x), std::min(p->y, q->y), std::min(p->z, q->z),
               std::max(p->x, q->x), std::max(p->y, q->y), std::max(p->z, q->z)};
  return 0;
}

// The minimum and maximum tests are independent, not else branches: the first point added to an
// empty box has to set both.
void BoxAddPoint(const POINT3_t* point, BOX_t* box) {
  if (point->x < box->minX) box->minX = point->x;
  if (point->y < box->minY) box->minY = point->y;
  if (point->z < box->minZ) box->minZ = point->z;
  if (point->x > box->maxX) box->maxX = point->x;
  if (point->y > box->maxY) box->maxY = point->y;
  if (point->z > box->maxZ) box->maxZ = point->z;
}

// The result is built completely before it is assigned, so out may be a or b.
void BoxUnion(const BOX_t* a, const BOX_t* b, BOX_t* out) {
  *out = BOX_t{std::min(a->minX, b->minX), std::min(a->minY, b->minY), std::min(a->minZ, b->minZ),
               std::max(a->maxX, b->maxX), std::max(a->maxY, b->maxY), std::max(a->maxZ, b->maxZ)};
}

// Each side moves by d, so the size grows by twice d. Negative values shrink the box, and beyond
// half its size the limits cross over.
void BoxGrowByVector(BOX_t* box, const POINT3_t* d) {
  box->minX -= d->x, box->minY -= d->y, box->minZ -= d->z;
  box->maxX += d->x, box->maxY += d->y, box->maxZ += d->z;
}

void BoxGrowBy(BOX_t* box, double amount) {
  const POINT3_t d{amount, amount, amount};
  BoxGrowByVector(box, &d);
}

// Mind the order of the outputs: y comes before x.
int32_t BoxGetExtents(const BOX_t* box, double* sizeY, double* sizeX, double* sizeZ) {
  if (!sizeY || !sizeX || !sizeZ) ERR_RETURN(ERR_BAD_ARGUMENT);
  *sizeY = std::fabs(box->maxY - box->minY);
  *sizeX = std::fabs(box->maxX - box->minX);
  *sizeZ = std::fabs(box->maxZ - box->minZ);
  return 0;
}

int32_t BoxOverlap(const BOX_t* a, const BOX_t* b, int32_t* flag) {
  // Strict comparisons make boxes that merely share a face, edge or corner count as overlapping.
  const bool apart = a->minX > b->maxX || b->minX > a->maxX || a->minY > b->maxY || b->minY > a->maxY ||
                     a->minZ > b->maxZ || b->minZ > a->maxZ;
  *flag = apart ? 0 : 1;
  return 0;
}

int32_t BoxOverlap2D(const BOX_t* a, const BOX_t* b, int32_t* flag) {
  const bool apart = a->minX > b->maxX || b->minX > a->maxX || a->minY > b->maxY || b->minY > a->maxY;
  *flag = apart ? 0 : 1;
  return 0;
}

int32_t BoxContainsPoint(const POINT3_t* point, const BOX_t* box, int32_t* flag) {
  *flag = box->minX <= point->x && point->x <= box->maxX && box->minY <= point->y && point->y <= box->maxY &&
                  box->minZ <= point->z && point->z <= box->maxZ
              ? 1
              : 0;
  return 0;
}

int32_t BoxContainsPoint2D(const POINT3_t* point, const BOX_t* box, int32_t* flag) {
  *flag = box->minX <= point->x && point->x <= box->maxX && box->minY <= point->y && point->y <= box->maxY ? 1 : 0;
  return 0;
}

int32_t BoxContainsPointTol(const POINT3_t* point, const BOX_t* box, double tol, int32_t* flag) {
  const Axes p = AxesOf(*point), lo = MinOf(*box), hi = MaxOf(*box);
  int32_t inside = 1;
  for (int i = 0; i < 3; ++i) {
    // Tolerance is inclusive: with an upper limit of 10 and tol 0.5, 10.5 is inside and 10.6 is
    // not. The negated form also puts a NaN coordinate outside, since its comparisons are false.
    if (!(p[i] - hi[i] <= tol && p[i] - lo[i] >= -tol)) inside = 0;
  }
  *flag = inside;
  return 0;
}

int32_t BoxInsideBox(const BOX_t* inner, const BOX_t* outer, int32_t* flag) {
  *flag = AllCornersPass(*inner, 3, [outer](const POINT3_t& p) {
    int32_t inside = 0;
    BoxContainsPoint(&p, outer, &inside);
    return inside;
  });
  return 0;
}

int32_t BoxInsideBox2D(const BOX_t* inner, const BOX_t* outer, int32_t* flag) {
  *flag = AllCornersPass(*inner, 2, [outer](const POINT3_t& p) {
    int32_t inside = 0;
    BoxContainsPoint2D(&p, outer, &inside);
    return inside;
  });
  return 0;
}

int32_t BoxInsideBoxTol(const BOX_t* inner, const BOX_t* outer, double tol, int32_t* flag) {
  *flag = AllCornersPass(*inner, 3, [outer, tol](const POINT3_t& p) {
    int32_t inside = 0;
    BoxContainsPointTol(&p, outer, tol, &inside);
    return inside;
  });
  return 0;
}

// Compares the two minimum corners and the two maximum corners as points, so tol bounds a distance
// in space rather than each coordinate by itself.
int32_t BoxEqualTol(const BOX_t* a, const BOX_t* b, double tol) {
  const POINT3_t minA{a->minX, a->minY, a->minZ}, minB{b->minX, b->minY, b->minZ};
  const POINT3_t maxA{a->maxX, a->maxY, a->maxZ}, maxB{b->maxX, b->maxY, b->maxZ};
  return MathPointsWithinDistance(tol, &minA, &minB) && MathPointsWithinDistance(tol, &maxA, &maxB) ? 1 : 0;
}

int32_t BoxSplitAt(const POINT3_t* point, int32_t axis, const BOX_t* box, BOX_t* low, BOX_t* high) {
  if (axis < 0 || axis > 2) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double cut = AxesOf(*point)[axis];
  Axes lo = MinOf(*box), hi = MaxOf(*box);
  // A cut exactly on a limit is allowed and gives one part of zero thickness. On failure neither
  // output is written.
  if (cut < lo[axis] || cut > hi[axis]) ERR_RETURN(BOX_ERR_SPLIT_OUTSIDE);
  // Both parts keep the limits of the other two axes and share the cutting plane. They are built
  // from local copies, so low or high may be the input box.
  Axes lowMax = hi, highMin = lo;
  lowMax[axis] = cut;
  highMin[axis] = cut;
  *low = BoxOf(lo, lowMax);
  *high = BoxOf(highMin, hi);
  return 0;
}

// Finds the box around the transformed box without visiting its eight corners. Each output axis
// starts at the offset and adds, per input axis, the smaller product to the minimum and the larger
// to the maximum. With row (-1, 0, 0), x from 2 to 5 and offset 10, the products are -2 and -5,
// giving 5 to 8.
void BoxTransform(const BOX_t* box, const MATRIX3_t* m, const POINT3_t* offset, BOX_t* out) {
  const Axes lo = MinOf(*box), hi = MaxOf(*box);
  Axes outLo = AxesOf(*offset), outHi = outLo;
  for (int n = 0; n < 3; ++n) {
    for (int k = 0; k < 3; ++k) {
      const double e = m->m[3 * n + k] * lo[k], f = m->m[3 * n + k] * hi[k];
      outLo[n] += std::min(e, f);
      outHi[n] += std::max(e, f);
    }
  }
  *out = BoxOf(outLo, outHi);
}

int32_t BoxClipSegment2D(const BOX_t* box, const POINT3_t* s0, const POINT3_t* s1, POINT3_t* p1, double* t1,
                         POINT3_t* p2, double* t2, int32_t* count) {
  *count = 0;
  // The first corner is repeated at the end, so edge i always runs from corners[i] to corners[i +
  // 1].
  const POINT3_t corners[5] = {{box->minX, box->minY, box->minZ},
                               {box->maxX, box->minY, box->minZ},
                               {box->maxX, box->maxY, box->maxZ},
                               {box->minX, box->maxY, box->maxZ},
                               {box->minX, box->minY, box->minZ}};
  // Bottom, right, top and left edge in turn.
  for (int edge = 0; edge < 4; ++edge) {
    POINT3_t crossing, second;
    double tLine = 0.0, tEdge = 0.0, tLine2 = 0.0, tEdge2 = 0.0;
    int32_t status = CVX_DEGENERATE_APART;
    if (CvxIntersectSegments(s0, s1, &corners[edge], &corners[edge + 1], &crossing, &tLine, &tEdge, &second, &tLine2,
                             &tEdge2, &status) != 0) {
      continue;
    }
    if (status != CVX_MEET && status != CVX_LINES_MEET) continue;
    // The slack of about 1e-14 keeps a line through a corner from slipping between two edges by
    // rounding. The position along s0 to s1 is not limited here but handed out as t1 or t2.
    if (!(tEdge > -1e-14 && tEdge < 1.00000000000001)) continue;
    // Points come out in edge order, not in order along the segment. Only p1 is compared: for the
    // diagonal of a unit square, bottom gives p1 = (0,0), right gives p2 = (1,1), top writes (1,1)
    // to p2 again, and left meets p1 and is dropped.
    if (*count == 0) {
      *p1 = crossing, *t1 = tLine, *count = 1;
    } else if (Vec3DistanceXY(crossing, *p1) > 1e-6) {
      // A corner is met by two edges; the second meeting is dropped.
      *p2 = crossing, *t2 = tLine, *count = 2;
    }
  }
  return 0;
}

void BoxRayHit(const BOX_t* box, const POINT3_t* origin, const POINT3_t* dir, int32_t* hit, POINT3_t* point) {
  const Axes o = AxesOf(*origin), d = AxesOf(*dir), lo = MinOf(*box), hi = MaxOf(*box);
  // Holds, per axis, the plane facing the origin and the ray parameter at which it is reached. The
  // -1 stands for an axis with no plane to reach, either because the origin lies between the
  // planes or because the ray runs parallel to them.
  Axes candidate{}, tMax{-1.0, -1.0, -1.0};
  bool inside = true;
  for (int i = 0; i < 3; ++i) {
    if (o[i] < lo[i]) {
      candidate[i] = lo[i];
    } else if (o[i] > hi[i]) {
      candidate[i] = hi[i];
    } else {
      continue;  // between the planes of this axis
    }
    inside = false;
    if (d[i] != 0.0) tMax[i] = (candidate[i] - o[i]) / d[i];
  }
  // An origin inside or on the box is itself the hit, whatever the direction.
  if (inside) {
    *hit = 1;
    *point = *origin;
    return;
  }
  // The ray is within all the facing planes only after crossing the last one, so the largest
  // parameter is the sole candidate. For a unit box, origin (-1,-1,0.5) and direction (2,3,0), x
  // gives 0.5 and y 0.333; at 0.5 the point is (0,0.5,0.5), a hit.
  int plane = 0;
  for (int i = 1; i < 3; ++i) {
    if (tMax[i] > tMax[plane]) plane = i;
  }
  *hit = 0;
  // The nearest candidate lies behind the origin, or no plane can be reached. On a miss point is
  // not written.
  if (tMax[plane] < 0.0) return;
  Axes entry{};
  for (int i = 0; i < 3; ++i) {
    if (i == plane) {
      // Taken from the plane rather than computed, so rounding cannot move the point off the face.
      entry[i] = candidate[i];
      continue;
    }
    entry[i] = o[i] + tMax[plane] * d[i];
    if (entry[i] < lo[i] || entry[i] > hi[i]) return;
  }
  *hit = 1;
  *point = POINT3_t{entry[0], entry[1], entry[2]};
}

void BoxMaxDistanceToRay(const BOX_t* box, const POINT3_t* margin, const POINT3_t* rayOrigin, const POINT3_t* rayDir,
                         double* dist) {
  *dist = 0.0;
  if (!box) return;
  const Axes lo = MinOf(*box), hi = MaxOf(*box), grow = AxesOf(*margin);
  Axes grownLo{}, grownHi{};
  for (int i = 0; i < 3; ++i) {
    // Limits are put in order before the margin is applied, so a box with swapped limits is still
    // widened outwards.
    grownLo[i] = std::min(lo[i], hi[i]) - grow[i];
    grownHi[i] = std::max(lo[i], hi[i]) + grow[i];
  }
  // Distance to a ray is a convex function, so its largest value over the box is reached at a
  // corner and testing the eight corners is enough.
  for (int corner = 0; corner < 8; ++corner) {
    const POINT3_t p{(corner & 1) ? grownHi[0] : grownLo[0], (corner & 2) ? grownHi[1] : grownLo[1],
                     (corner & 4) ? grownHi[2] : grownLo[2]};
    double distance = 0.0;
    RayDistanceToPoint(rayOrigin, rayDir, &p, &distance);
    *dist = std::max(*dist, distance);
  }
}

// Looks for an axis on which the projections of the two boxes do not overlap, and returns its
// number from 1 to 15, or 0 if none separates them. Positions are in the frame of box A: t is the
// centre of B, and column j of rot is axis j of B.
int32_t BoxObbDisjoint(const MATRIX3_t* rot, const POINT3_t* t, const POINT3_t* halfA, const POINT3_t* halfB) {
  // Every comparison is widened by 1e-6 through the absolute rotation so that
  // touching or nearly parallel boxes count as overlapping.
  const auto R = [rot](int i, int j) { return rot->m[3 * i + j]; };
  double Rw[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) Rw[i][j] = std::fabs(R(i, j)) + 1e-6;
  }
  const Axes T = AxesOf(*t), a = AxesOf(*halfA), b = AxesOf(*halfB);
  const auto separatedOnAxisOfA = [&](int i) {
    return std::fabs(T[i]) > a[i] + b[0] * Rw[i][0] + b[1] * Rw[i][1] + b[2] * Rw[i][2];
  };
  const auto separatedOnAxisOfB = [&](int j) {
    const double s = T[0] * R(0, j) + T[1] * R(1, j) + T[2] * R(2, j);
    return std::fabs(s) > b[j] + a[0] * Rw[0][j] + a[1] * Rw[1][j] + a[2] * Rw[2][j];
  };
  // The face axes are tried in the order A0, B0, A1, A2, B1, B2; the return value depends on this
  // order.
  if (separatedOnAxisOfA(0)) return 1;
  if (separatedOnAxisOfB(0)) return 2;
  if (separatedOnAxisOfA(1)) return 3;
  if (separatedOnAxisOfA(2)) return 4;
  if (separatedOnAxisOfB(1)) return 5;
  if (separatedOnAxisOfB(2)) return 6;
  // The nine axes A_i x B_j, i major.
  int32_t axisNumber = 7;
  // Axis A_i x B_j has the number 7 + 3 * i + j, so A2 x B1 is 14. When the two edges are parallel
  // the cross product vanishes and both sides are close to 0; the widening then keeps rounding
  // noise from passing for a gap.
  for (int i = 0; i < 3; ++i) {
    const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
    for (int j = 0; j < 3; ++j, ++axisNumber) {
      const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
      const double s = T[i2] * R(i1, j) - T[i1] * R(i2, j);
      const double reach = a[i1] * Rw[i2][j] + a[i2] * Rw[i1][j] + b[j1] * Rw[i][j2] + b[j2] * Rw[i][j1];
      if (std::fabs(s) > reach) return axisNumber;
    }
  }
  return 0;
}
