/*
 * Bounds curves and surfaces with axis-aligned boxes by cutting them into Bezier pieces and
 * halving those. The entry points check the record, obtain its pieces and refuse unusable weights
 * before TightBox divides by them. TightBox then works through a stack of pieces, comparing each
 * polygon box with a box of points known to lie on the shape, and either accepts the piece or
 * splits it. Curves and surfaces share that loop, a curve being a net with one row.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "nlib.h"
#include "nlibbasis.h"

namespace {

using nlib::BezierPiece;

constexpr int16_t kFailed = 1;

// Inverted infinities are the neutral start for min and max: the first point added becomes both
// corners.
NBOX EmptyBox() { return NBOX{{HUGE_VAL, HUGE_VAL, HUGE_VAL}, {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL}}; }

void AddPoint(const NPOINT& p, NBOX* box) {
  box->min = NPOINT{std::min(box->min.x, p.x), std::min(box->min.y, p.y), std::min(box->min.z, p.z)};
  box->max = NPOINT{std::max(box->max.x, p.x), std::max(box->max.y, p.y), std::max(box->max.z, p.z)};
}

// The other box must already hold a point, since the infinite corners of an empty one would spread
// into both ends of this box.
void AddBox(const NBOX& other, NBOX* box) {
  AddPoint(other.min, box);
  AddPoint(other.max, box);
}

NPOINT Euclid(const NHPOINT& h) { return NPOINT{h.x / h.w, h.y / h.w, h.z / h.w}; }

NBOX PolygonBox(const BezierPiece& piece) {
  NBOX box = EmptyBox();
  for (const NHPOINT& point : piece) AddPoint(Euclid(point), &box);
  return box;
}

bool Inside(const NBOX& inner, const NBOX& outer, double tolerance) {
  return inner.min.x >= outer.min.x - tolerance && inner.min.y >= outer.min.y - tolerance &&
         inner.min.z >= outer.min.z - tolerance && inner.max.x <= outer.max.x + tolerance &&
         inner.max.y <= outer.max.y + tolerance && inner.max.z <= outer.max.z + tolerance;
}

double Diagonal(const NBOX& box) {
  const double dx = box.max.x - box.min.x, dy = box.max.y - box.min.y, dz = box.max.z - box.min.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Averages homogeneous coordinates, weight included, which is what keeps the halves of a rational
// piece on the same curve.
NHPOINT Mid(const NHPOINT& a, const NHPOINT& b) {
  return NHPOINT{0.5 * (a.x + b.x), 0.5 * (a.y + b.y), 0.5 * (a.z + b.z), 0.5 * (a.w + b.w)};
}

// De Casteljau at 1/2 over count points spaced by stride starting at first.
void SplitRun(const NHPOINT* points, int32_t count, int32_t stride, NHPOINT* left, NHPOINT* right) {
  std::vector<NHPOINT> work(count);
  for (int32_t i = 0; i < count; ++i) work[i] = points[i * stride];
  // Each level peels off one point for either half, and the last one is shared by both. With
  // values 0, 4, 4 the levels are (0, 4, 4), (2, 4) and (3), giving left 0, 2, 3 and right 3, 4,
  // 4.
  for (int32_t level = 0; level < count; ++level) {
    left[level * stride] = work[0];
    right[(count - 1 - level) * stride] = work[count - 1 - level];
    for (int32_t i = 0; i + 1 < count - level; ++i) work[i] = Mid(work[i], work[i + 1]);
  }
}

bool WeightsPositive(const std::vector<BezierPiece>& pieces) {
  for (const BezierPiece& piece : pieces) {
    for (const NHPOINT& point : piece) {
      // Positive weights keep each piece within the hull of its control points, on which the boxes
      // rest; the negated comparison also turns away a NaN weight.
      if (!(point.w > 0.0) || !std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(point.z)) {
        return false;
      }
    }
  }
  return true;
}

struct Work {
  BezierPiece piece;
  int32_t depth;
};

// Splits pieces whose polygons reach beyond the known points of the shape
// (their ends or corners, and every split point) until they fit within the
// tolerance or the depth or work limit is reached; every piece's polygon box
// bounds it, so the union of the last ones bounds the whole.
NBOX TightBox(std::vector<BezierPiece> pieces, int32_t rows, int32_t columns, double relativeTolerance,
              int32_t depthLimit, int32_t workLimit, bool flatten) {
  // Grows as splitting finds more points on the shape, so a piece waiting on the stack may later
  // fit without being split.
  auto known = EmptyBox();
  auto corners = [rows, columns](const BezierPiece& piece) {
    return std::vector<NHPOINT>{piece[0], piece[columns - 1], piece[(rows - 1) * columns], piece[rows * columns - 1]};
  };
  NBOX outer = EmptyBox();
  std::vector<Work> pending;
  for (BezierPiece& piece : pieces) {
    for (const NHPOINT& corner : corners(piece)) AddPoint(Euclid(corner), &known);
    AddBox(PolygonBox(piece), &outer);
    pending.push_back(Work{std::move(piece), 0});
  }
  const double tolerance = relativeTolerance * Diagonal(outer);
  NBOX result = EmptyBox();
  int32_t processed = 0;
  while (!pending.empty()) {
    Work work = std::move(pending.back());
    pending.pop_back();
    const NBOX box = PolygonBox(work.piece);
    // The counter comes last, so it counts only pieces about to be split; once past the limit,
    // whatever is left is accepted with its looser but still enclosing box.
    if (Inside(box, known, tolerance) || work.depth >= depthLimit || ++processed > workLimit) {
      AddBox(box, &result);
      continue;
    }
    BezierPiece first(work.piece.size()), second(work.piece.size());
    if (rows == 1) {
      SplitRun(work.piece.data(), columns, 1, first.data(), second.data());
    } else {
      // Split in U (down the columns), then each half in V (along the rows).
      BezierPiece low(work.piece.size()), high(work.piece.size());
      for (int32_t j = 0; j < columns; ++j) {
        SplitRun(work.piece.data() + j, rows, columns, low.data() + j, high.data() + j);
      }
      for (const BezierPiece* half : {&low, &high}) {
        BezierPiece a(work.piece.size()), b(work.piece.size());
        for (int32_t i = 0; i < rows; ++i) {
          SplitRun(half->data() + i * columns, columns, 1, a.data() + i * columns, b.data() + i * columns);
        }
        for (BezierPiece* quarter : {&a, &b}) {
          for (const NHPOINT& corner : corners(*quarter)) AddPoint(Euclid(corner), &known);
          pending.push_back(Work{std::move(*quarter), work.depth + 1});
        }
      }
      continue;
    }
    for (BezierPiece* half : {&first, &second}) {
      // The front of the second half is the split point; the first half's front is already known.
      AddPoint(Euclid(half->front()), &known);
      pending.push_back(Work{std::move(*half), work.depth + 1});
    }
  }
  if (flatten) result.min.z = result.max.z = 0.0;
  return result;
}

}  // namespace

int16_t N_curbox(const NCURVE* curve, NBOX* box) {
  if (box == nullptr || !nlib::CurveShapeValid(curve)) return kFailed;
  std::vector<BezierPiece> pieces = nlib::CurveBezierPieces(curve);
  // The box is written only after these checks, so a failed call leaves it as it was.
  if (pieces.empty() || !WeightsPositive(pieces)) return kFailed;
  *box = TightBox(std::move(pieces), 1, curve->degree + 1, 1e-12, 64, 1 << 20, curve->dimension == NCURVE_2D);
  return 0;
}

int16_t N_surbox(const NSURF* surface, NBOX* box) {
  if (box == nullptr || !nlib::SurfaceShapeValid(surface)) return kFailed;
  std::vector<BezierPiece> patches = nlib::SurfaceBezierPatches(surface);
  if (patches.empty() || !WeightsPositive(patches)) return kFailed;
  *box = TightBox(std::move(patches), surface->degreeU + 1, surface->degreeV + 1, 1e-9, 24, 1 << 16, false);
  return 0;
}
