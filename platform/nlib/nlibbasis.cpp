/*
 * Evaluates B-spline bases and turns NURBS curves and surfaces into Bezier pieces. To evaluate, a
 * span from FindSpan goes to BasisFunctions or BasisDerivatives, whose p + 1 results per row
 * weight control points span - p to span; the rational functions then turn derivatives of
 * homogeneous sums into derivatives of the projected point. To split, the knots and points are
 * copied into a grid, refined by repeated knot insertion and cut into runs of p + 1 points. The
 * functions keep no state between calls. Counts follow one convention: n and m are highest
 * indices, not sizes.
 */
#include "nlibbasis.h"

#include <algorithm>
#include <cmath>

namespace nlib {

// Returns the index of a non-empty knot span containing t, or -1 for bad sizes, an empty domain,
// or a t that is NaN or outside it. At an interior knot, side picks the neighbour: with knots
// 0,0,0,1,2,2,2, p = 2 and t = 1, side 2 gives span 2 (0 to 1) and other values give 3 (1 to 2).
int32_t FindSpan(const double* knots, int32_t m, int32_t p, double t, int32_t side) {
  if (p < 0 || m - p <= p) return -1;
  const double start = knots[p];
  const double end = knots[m - p];
  if (!(t >= start && t <= end) || !(start < end)) return -1;
  const double* first = knots + p;
  const double* last = knots + (m - p) + 1;
  int32_t span;
  if (side == 2) {
    span = static_cast<int32_t>(std::lower_bound(first, last, t) - knots) - 1;
    // At the domain start nothing lies to the left, so the first non-empty span is used. The walk
    // ends because start < end was checked.
    if (span < p) {
      span = p;
      while (knots[span] == knots[span + 1]) ++span;
    }
  } else {
    span = static_cast<int32_t>(std::upper_bound(first, last, t) - knots) - 1;
    // At the domain end upper_bound runs off the range; stepping back over repeated knots finds
    // the last non-empty span.
    if (span > m - p - 1) {
      span = m - p - 1;
      while (knots[span] == knots[span + 1]) --span;
    }
  }
  return span;
}

// Builds degree p from degree 0 in place, one degree per pass of j. The span must be non-empty, as
// FindSpan ensures, since each divisor is a knot difference covering it. For p = 1, knots 0,0,1,1,
// span 1 and t = 0.25, the values are 0.75 and 0.25.
void BasisFunctions(int32_t span, double t, int32_t p, const double* knots, double* values) {
  Scratch leftScratch(p + 1), rightScratch(p + 1);
  double* left = leftScratch.data();
  double* right = rightScratch.data();
  values[0] = 1.0;
  for (int32_t j = 1; j <= p; ++j) {
    left[j] = t - knots[span + 1 - j];
    right[j] = knots[span + j] - t;
    double saved = 0.0;
    for (int32_t r = 0; r < j; ++r) {
      const double temp = values[r] / (right[r + 1] + left[j - r]);
      values[r] = saved + right[r + 1] * temp;
      saved = left[j - r] * temp;
    }
    values[j] = saved;
  }
}

// Fills ders, (order + 1) rows of p + 1 values, with row k holding the k-th derivatives. It
// repeats the BasisFunctions recurrence but keeps each degree in ndu, because the derivatives need
// both the lower-degree values and the knot differences.
void BasisDerivatives(int32_t span, double t, int32_t p, int32_t order, const double* knots, double* ders) {
  const int32_t width = p + 1;
  std::vector<double> ndu(width * width), left(width), right(width), a(2 * width);
  ndu[0] = 1.0;
  for (int32_t j = 1; j <= p; ++j) {
    left[j] = t - knots[span + 1 - j];
    right[j] = knots[span + j] - t;
    double saved = 0.0;
    for (int32_t r = 0; r < j; ++r) {
      ndu[j * width + r] = right[r + 1] + left[j - r];  // lower triangle: knot differences
      const double temp = ndu[r * width + j - 1] / ndu[j * width + r];
      ndu[r * width + j] = saved + right[r + 1] * temp;  // upper triangle: basis values
      saved = left[j - r] * temp;
    }
    ndu[j * width + j] = saved;
  }
  // Rows above p stay zero, as a polynomial of degree p has no higher derivatives.
  std::fill(ders, ders + (order + 1) * width, 0.0);
  for (int32_t j = 0; j <= p; ++j) ders[j] = ndu[j * width + p];
  const int32_t top = std::min(order, p);
  for (int32_t r = 0; r <= p; ++r) {
    // The two rows of a hold the coefficients for orders k - 1 and k, and swap roles after each
    // order.
    int32_t s1 = 0, s2 = 1;
    a[0] = 1.0;
    for (int32_t k = 1; k <= top; ++k) {
      double d = 0.0;
      const int32_t rk = r - k, pk = p - k;
      if (r >= k) {
        a[s2 * width + 0] = a[s1 * width + 0] / ndu[(pk + 1) * width + rk];
        d = a[s2 * width + 0] * ndu[rk * width + pk];
      }
      // These limits keep rk + j within 0 to pk, the functions that exist at degree pk; the end
      // terms are handled separately before and after the loop.
      const int32_t j1 = rk >= -1 ? 1 : -rk;
      const int32_t j2 = (r - 1 <= pk) ? k - 1 : p - r;
      for (int32_t j = j1; j <= j2; ++j) {
        a[s2 * width + j] = (a[s1 * width + j] - a[s1 * width + j - 1]) / ndu[(pk + 1) * width + rk + j];
        d += a[s2 * width + j] * ndu[(rk + j) * width + pk];
      }
      if (r <= pk) {
        a[s2 * width + k] = -a[s1 * width + k - 1] / ndu[(pk + 1) * width + r];
        d += a[s2 * width + k] * ndu[r * width + pk];
      }
      ders[k * width + r] = d;
      std::swap(s1, s2);
    }
  }
  // The loop above leaves out the factor p(p - 1)...(p - k + 1). For p = 3 the rows are scaled by
  // 3, 6 and 6.
  double factor = p;
  for (int32_t k = 1; k <= top; ++k) {
    for (int32_t j = 0; j <= p; ++j) ders[k * width + j] *= factor;
    factor *= p - k;
  }
}

namespace {
double Binomial(int32_t n, int32_t k) {
  double value = 1.0;
  // Multiplying before dividing keeps each intermediate a whole number: for n = 4, k = 2 it goes
  // 3, then 3 * 4 / 2 = 6.
  for (int32_t i = 1; i <= k; ++i) value = value * (n - k + i) / i;
  return value;
}
}  // namespace

// Solves the product rule for (weighted point) = w * (point), so order 1 is (A' - w' * C) / w.
// Orders must rise, since each uses the lower results in out. The weight w0 must not be zero.
void RationalCurveDerivatives(const NHPOINT* homogeneous, int32_t order, NPOINT* out) {
  const double w0 = homogeneous[0].w;
  for (int32_t k = 0; k <= order; ++k) {
    double x = homogeneous[k].x, y = homogeneous[k].y, z = homogeneous[k].z;
    for (int32_t i = 1; i <= k; ++i) {
      const double factor = Binomial(k, i) * homogeneous[i].w;
      x -= factor * out[k - i].x;
      y -= factor * out[k - i].y;
      z -= factor * out[k - i].z;
    }
    out[k] = NPOINT{x / w0, y / w0, z / w0};
  }
}

// Two-parameter form of the same recurrence, with k counting u derivatives and l counting v. Both
// arrays are (order + 1) squared, but only entries with k + l <= order are written; the rest of
// out is left untouched.
void RationalSurfaceDerivatives(const NHPOINT* homogeneous, int32_t order, NPOINT* out) {
  const int32_t width = order + 1;
  auto at = [width](int32_t k, int32_t l) { return k * width + l; };
  const double w0 = homogeneous[0].w;
  for (int32_t k = 0; k <= order; ++k) {
    for (int32_t l = 0; l + k <= order; ++l) {
      const NHPOINT& a = homogeneous[at(k, l)];
      double x = a.x, y = a.y, z = a.z;
      for (int32_t j = 1; j <= l; ++j) {
        const double factor = Binomial(l, j) * homogeneous[at(0, j)].w;
        x -= factor * out[at(k, l - j)].x;
        y -= factor * out[at(k, l - j)].y;
        z -= factor * out[at(k, l - j)].z;
      }
      for (int32_t i = 1; i <= k; ++i) {
        const double outer = Binomial(k, i);
        double x2 = 0.0, y2 = 0.0, z2 = 0.0;
        {
          // The j = 0 term, whose binomial is 1.
          const double factor = homogeneous[at(i, 0)].w;
          x2 += factor * out[at(k - i, l)].x;
          y2 += factor * out[at(k - i, l)].y;
          z2 += factor * out[at(k - i, l)].z;
        }
        for (int32_t j = 1; j <= l; ++j) {
          const double factor = Binomial(l, j) * homogeneous[at(i, j)].w;
          x2 += factor * out[at(k - i, l - j)].x;
          y2 += factor * out[at(k - i, l - j)].y;
          z2 += factor * out[at(k - i, l - j)].z;
        }
        x -= outer * x2;
        y -= outer * y2;
        z -= outer * z2;
      }
      out[at(k, l)] = NPOINT{x / w0, y / w0, z / w0};
    }
  }
}

bool CurveShapeValid(const NCURVE* curve) {
  if (curve == nullptr || curve->polygon.points == nullptr || curve->knots.knots == nullptr) return false;
  const int32_t p = curve->degree;
  // The sum is done in 64 bits so that large counts cannot overflow. A cubic with four points has
  // n = 3 and needs m = 7.
  return p >= 1 && curve->polygon.n >= p && static_cast<int64_t>(curve->knots.m) == curve->polygon.n + int64_t{p} + 1;
}

bool SurfaceShapeValid(const NSURF* surface) {
  if (surface == nullptr || surface->net.rows == nullptr || surface->knotsU.knots == nullptr ||
      surface->knotsV.knots == nullptr) {
    return false;
  }
  const int32_t p = surface->degreeU, q = surface->degreeV;
  return p >= 1 && q >= 1 && surface->net.n >= p && surface->net.m >= q &&
         static_cast<int64_t>(surface->knotsU.m) == surface->net.n + int64_t{p} + 1 &&
         static_cast<int64_t>(surface->knotsV.m) == surface->net.m + int64_t{q} + 1;
}

namespace {

// Control points along the refined direction (outer index) for every column.
using Grid = std::vector<std::vector<NHPOINT>>;

// Blends w along with x, y and z, which is what keeps a rational shape unchanged under knot
// insertion.
NHPOINT Blend(double alpha, const NHPOINT& a, const NHPOINT& b) {
  return NHPOINT{alpha * a.x + (1 - alpha) * b.x, alpha * a.y + (1 - alpha) * b.y, alpha * a.z + (1 - alpha) * b.z,
                 alpha * a.w + (1 - alpha) * b.w};
}

// Inserts u once (Boehm) into every column of the grid.
void InsertKnot(Grid& grid, std::vector<double>& knots, int32_t p, double u) {
  // k is the last index whose knot is <= u. Points up to k - p stay, those from k + 1 shift by
  // one, and those between are blended.
  const int32_t k = static_cast<int32_t>(std::upper_bound(knots.begin(), knots.end(), u) - knots.begin()) - 1;
  Grid refined(grid.size() + 1);
  for (int32_t i = 0; i < static_cast<int32_t>(refined.size()); ++i) {
    if (i <= k - p) {
      refined[i] = grid[i];
    } else if (i >= k + 1) {
      refined[i] = grid[i - 1];
    } else {
      // With knots 0,0,0,1,2,2,2, p = 2 and u = 1, k is 3: row 2 gets alpha 1/2, and row 3 gets
      // alpha 0, a plain copy of old row 2.
      const double alpha = (u - knots[i]) / (knots[i + p] - knots[i]);
      refined[i].resize(grid[i].size());
      for (size_t j = 0; j < grid[i].size(); ++j) refined[i][j] = Blend(alpha, grid[i][j], grid[i - 1][j]);
    }
  }
  knots.insert(knots.begin() + k + 1, u);
  grid.swap(refined);
}

// Raises every distinct knot of the range to multiplicity p at least, so
// that each span's p + 1 points are a Bezier piece; returns the spans'
// first point indices.
std::vector<int32_t> RefineToBezier(Grid& grid, std::vector<double>& knots, int32_t p) {
  const int32_t m = static_cast<int32_t>(knots.size()) - 1;
  const double start = knots[p], end = knots[m - p];
  // Collected up front because InsertKnot changes knots during the next loop.
  std::vector<double> distinct;
  for (int32_t i = p; i <= m - p; ++i) {
    if (distinct.empty() || knots[i] != distinct.back()) distinct.push_back(knots[i]);
  }
  for (double u : distinct) {
    auto count = std::count(knots.begin(), knots.end(), u);
    for (; count < p; ++count) InsertKnot(grid, knots, p, u);
  }
  std::vector<int32_t> firsts;
  // Each non-empty span i owns points i - p to i. Refining 0,0,0,1,2,2,2 with p = 2 gives
  // 0,0,0,1,1,2,2,2 and firsts 0 and 2, so neighbouring pieces share point 2.
  for (int32_t i = p; i + 1 < static_cast<int32_t>(knots.size()) - p; ++i) {
    if (knots[i] < knots[i + 1] && knots[i] >= start && knots[i + 1] <= end) firsts.push_back(i - p);
  }
  return firsts;
}

// Swaps the two directions so that RefineToBezier, which works on the outer index, can serve both.
// All rows must be equally long.
Grid Transposed(const Grid& grid) {
  Grid out(grid.empty() ? 0 : grid[0].size(), std::vector<NHPOINT>(grid.size()));
  for (size_t i = 0; i < grid.size(); ++i) {
    for (size_t j = 0; j < grid[i].size(); ++j) out[j][i] = grid[i][j];
  }
  return out;
}

}  // namespace

// Treats the curve as a grid with one column. It expects the sizes that CurveShapeValid checks and
// does not test them itself.
std::vector<BezierPiece> CurveBezierPieces(const NCURVE* curve) {
  const int32_t p = curve->degree;
  Grid grid;
  for (int32_t i = 0; i <= curve->polygon.n; ++i) grid.push_back({curve->polygon.points[i]});
  std::vector<double> knots(curve->knots.knots, curve->knots.knots + curve->knots.m + 1);
  std::vector<BezierPiece> pieces;
  for (int32_t first : RefineToBezier(grid, knots, p)) {
    BezierPiece piece;
    for (int32_t i = first; i <= first + p; ++i) piece.push_back(grid[i][0]);
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

std::vector<BezierPiece> SurfaceBezierPatches(const NSURF* surface) {
  const int32_t p = surface->degreeU, q = surface->degreeV;
  Grid grid(surface->net.n + 1);
  for (int32_t i = 0; i <= surface->net.n; ++i) {
    grid[i].assign(surface->net.rows[i], surface->net.rows[i] + surface->net.m + 1);
  }
  std::vector<double> knotsU(surface->knotsU.knots, surface->knotsU.knots + surface->knotsU.m + 1);
  std::vector<double> knotsV(surface->knotsV.knots, surface->knotsV.knots + surface->knotsV.m + 1);
  const std::vector<int32_t> firstsU = RefineToBezier(grid, knotsU, p);
  // Refining in v only adds columns, so firstsU still holds after the grid is turned back.
  Grid columns = Transposed(grid);
  const std::vector<int32_t> firstsV = RefineToBezier(columns, knotsV, q);
  grid = Transposed(columns);
  std::vector<BezierPiece> patches;
  for (int32_t firstU : firstsU) {
    for (int32_t firstV : firstsV) {
      BezierPiece patch;
      for (int32_t i = firstU; i <= firstU + p; ++i) {
        // Points are stored with v running fastest, so point (i, j) of a patch is at i * (q + 1) +
        // j. Patches follow the same order, u outer and v inner.
        for (int32_t j = firstV; j <= firstV + q; ++j) patch.push_back(grid[i][j]);
      }
      patches.push_back(std::move(patch));
    }
  }
  return patches;
}

}  // namespace nlib
