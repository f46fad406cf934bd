/*
 * Transforms curves and surfaces by rewriting their control points, which are held in weighted
 * form (x, y and z already multiplied by w), and for a reversal their knots as well. The entry
 * points check their input before they write anything. Matrix and scale calls then change the
 * object itself, while the others first have PrepareResult set up the result record and work only
 * on that. Apart from the matrix calls, the weights keep their values.
 */
#include <algorithm>
#include <cmath>
#include <functional>

#include "nlib.h"
#include "nlibbasis.h"

namespace {

// The single failure status: a null argument, a bad knot range and a failed copy look the same to
// the caller.
constexpr int16_t kFailed = 1;

bool CurveHasData(const NCURVE* curve) {
  return curve != nullptr && curve->polygon.points != nullptr && curve->knots.knots != nullptr && curve->polygon.n >= 0;
}

bool SurfaceHasData(const NSURF* surface) {
  return surface != nullptr && surface->net.rows != nullptr && surface->knotsU.knots != nullptr &&
         surface->knotsV.knots != nullptr && surface->net.n >= 0 && surface->net.m >= 0;
}

void ForEachPoint(NCURVE* curve, const std::function<void(NHPOINT&)>& change) {
  // n is the highest index, not a count, so the last point is included and n = 0 still visits one
  // point.
  for (int32_t i = 0; i <= curve->polygon.n; ++i) change(curve->polygon.points[i]);
}

void ForEachPoint(NSURF* surface, const std::function<void(NHPOINT&)>& change) {
  for (int32_t i = 0; i <= surface->net.n; ++i) {
    for (int32_t j = 0; j <= surface->net.m; ++j) change(surface->net.rows[i][j]);
  }
}

// The product is built apart from p, so a caller may assign it back to the same point. No division
// by w takes place, and the fourth row may change the weight.
NHPOINT Apply(NMATRIX n, const NHPOINT& p) {
  double out[4];
  for (int32_t r = 0; r < 4; ++r) out[r] = n[r][0] * p.x + n[r][1] * p.y + n[r][2] * p.z + n[r][3] * p.w;
  return NHPOINT{out[0], out[1], out[2], out[3]};
}

// The result record of an operation that may work in place: the curve
// itself, or a copy of it whose arrays come from the stack.
bool PrepareResult(const NCURVE* curve, NCURVE* result, NSTACK* stack) {
  if (result == nullptr) return false;
  // In place nothing is copied and the stack is not used.
  return result == curve || U_curcop(curve, result, stack) == 0;
}

bool PrepareResult(const NSURF* surface, NSURF* result, NSTACK* stack) {
  if (result == nullptr) return false;
  return result == surface || U_surcop(surface, result, stack) == 0;
}

// Knots mirrored so that the range keeps its ends: u'_i = start + end - u_(m-i).
void MirrorKnots(NKNOTS& knots, int32_t p) {
  // The sum has to be read before the loop overwrites the end knots. With p = 1 and knots 0 0 1 3
  // 3 it is 3: reversing gives 3 3 1 0 0, and subtracting from 3 gives 0 0 2 3 3, ascending again.
  const double sum = knots.knots[p] + knots.knots[knots.m - p];
  std::reverse(knots.knots, knots.knots + knots.m + 1);
  for (int32_t i = 0; i <= knots.m; ++i) knots.knots[i] = sum - knots.knots[i];
}

// Ensures that p and m - p index a real span inside the knot array; degree 3 needs m of at least
// 7.
bool RangeValid(const NKNOTS& knots, int32_t p) { return p >= 0 && knots.m - p > p; }

}  // namespace

int16_t N_curtra(NCURVE* curve, NMATRIX matrix) {
  if (!CurveHasData(curve) || matrix == nullptr) return kFailed;
  ForEachPoint(curve, [matrix](NHPOINT& p) { p = Apply(matrix, p); });
  return 0;
}

int16_t N_surtra(NSURF* surface, NMATRIX matrix) {
  if (!SurfaceHasData(surface) || matrix == nullptr) return kFailed;
  ForEachPoint(surface, [matrix](NHPOINT& p) { p = Apply(matrix, p); });
  return 0;
}

int16_t N_curtrl(const NCURVE* curve, const NPOINT* vector, NCURVE* result, NSTACK* stack) {
  if (!CurveHasData(curve) || vector == nullptr || !PrepareResult(curve, result, stack)) return kFailed;
  const NPOINT d = *vector;
  ForEachPoint(result, [d](NHPOINT& p) {
    // The shift is multiplied by the weight so that the point moves by exactly d after division: x
    // = 2, w = 2 lies at 1, and d.x = 3 gives 8, which lies at 4.
    p.x += d.x * p.w;
    p.y += d.y * p.w;
    p.z += d.z * p.w;
  });
  return 0;
}

namespace {
// Scales about c per axis without dividing by w. With c.x = 1, f.x = 3, w = 2 and x = 4 (place 2),
// x becomes 2 + 3 * (4 - 2) = 8, which is place 4.
void ScalePoint(const NPOINT& c, const NPOINT& f, NHPOINT& p) {
  p.x = c.x * p.w + f.x * (p.x - c.x * p.w);
  p.y = c.y * p.w + f.y * (p.y - c.y * p.w);
  p.z = c.z * p.w + f.z * (p.z - c.z * p.w);
}
}  // namespace

int16_t N_cursca(NCURVE* curve, const NPOINT* centre, const NPOINT* factors) {
  if (!CurveHasData(curve) || centre == nullptr || factors == nullptr) return kFailed;
  const NPOINT c = *centre, f = *factors;
  ForEachPoint(curve, [c, f](NHPOINT& p) { ScalePoint(c, f, p); });
  return 0;
}

int16_t N_sursca(NSURF* surface, const NPOINT* centre, const NPOINT* factors) {
  if (!SurfaceHasData(surface) || centre == nullptr || factors == nullptr) return kFailed;
  const NPOINT c = *centre, f = *factors;
  ForEachPoint(surface, [c, f](NHPOINT& p) { ScalePoint(c, f, p); });
  return 0;
}

int16_t N_currev(const NCURVE* curve, NCURVE* result, NSTACK* stack) {
  if (!CurveHasData(curve) || !RangeValid(curve->knots, curve->degree)) return kFailed;
  if (!PrepareResult(curve, result, stack)) return kFailed;
  // Points and knots must be reversed together, or the curve would change shape.
  std::reverse(result->polygon.points, result->polygon.points + result->polygon.n + 1);
  MirrorKnots(result->knots, result->degree);
  return 0;
}

int16_t N_surrev(const NSURF* surface, int32_t direction, NSURF* result, NSTACK* stack) {
  if (!SurfaceHasData(surface) || (direction != 1 && direction != 2)) return kFailed;
  const bool alongU = direction == 1;
  // Only the range of the chosen direction is checked, since the other knots are left alone.
  if (!RangeValid(alongU ? surface->knotsU : surface->knotsV, alongU ? surface->degreeU : surface->degreeV)) {
    return kFailed;
  }
  if (!PrepareResult(surface, result, stack)) return kFailed;
  if (alongU) {
    // Rows are views into one block: swap their contents, not the pointers.
    for (int32_t i = 0, k = result->net.n; i < k; ++i, --k) {
      // Rows are exchanged from both ends inwards; with n = 2 rows 0 and 2 swap and row 1 stays.
      std::swap_ranges(result->net.rows[i], result->net.rows[i] + result->net.m + 1, result->net.rows[k]);
    }
    MirrorKnots(result->knotsU, result->degreeU);
  } else {
    for (int32_t i = 0; i <= result->net.n; ++i) {
      std::reverse(result->net.rows[i], result->net.rows[i] + result->net.m + 1);
    }
    MirrorKnots(result->knotsV, result->degreeV);
  }
  return 0;
}

int16_t N_curprj(const NCURVE* curve, const NPOINT* planePoint, const NPOINT* normal, const NPOINT* direction,
                 int32_t option, NCURVE* result, NSTACK* stack) {
  (void)option;
  if (!CurveHasData(curve) || planePoint == nullptr || normal == nullptr || direction == nullptr) return kFailed;
  const NPOINT o = *planePoint, nn = *normal, d = *direction;
  const double across = nn.x * d.x + nn.y * d.y + nn.z * d.z;
  const double size = std::sqrt((nn.x * nn.x + nn.y * nn.y + nn.z * nn.z) * (d.x * d.x + d.y * d.y + d.z * d.z));
  // Relative to both lengths, so scaling either vector does not matter. A direction parallel to
  // the plane is refused, and the negated test also catches zero vectors and NaN.
  if (!(std::fabs(across) > 1e-12 * size)) return kFailed;
  if (!PrepareResult(curve, result, stack)) return kFailed;
  // Along d onto the plane: p - ((p - o) . n / (d . n)) d, in weighted form.
  ForEachPoint(result, [o, nn, d, across](NHPOINT& p) {
    // The lengths of normal and direction cancel out, so neither need be a unit vector. With o at
    // the origin, normal (0, 0, 2), d = (1, 0, 1) and point (5, 0, 3) of weight 1, height is 6,
    // across 2 and s 3, giving (2, 0, 0).
    const double height = (p.x - o.x * p.w) * nn.x + (p.y - o.y * p.w) * nn.y + (p.z - o.z * p.w) * nn.z;
    const double s = height / across;
    p.x -= s * d.x;
    p.y -= s * d.y;
    p.z -= s * d.z;
  });
  result->dimension = curve->dimension;
  return 0;
}
