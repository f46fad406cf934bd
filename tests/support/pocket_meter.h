// Checks of pocketing toolpaths made independently of the code under test:
// the feed moves are read from the trace records by their own segment rule
// (a vertex flagged as arc interior makes an arc of its neighbours, two in a
// row a full circle) and measured with plane geometry of their own.
//
// Meter: the material (a boundary and its islands, even-odd) is rasterised
// at h = min(tol, r / 50), coarsened to stay under a cell budget; the tool
// disc is swept along every move; the material the tool can reach at all
// (the material opened by the disc, through an exact Euclidean distance
// transform) that no move swept is the uncut area, reported with its
// 4-connected blobs and the widest of them (twice the largest inscribed
// radius). Wall check: the least XY distance from any move to any wall.
//
// Header only, so that the benchmarks can use it without the test support
// library.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "trace.h"

namespace pocketmeter {

using Points = std::vector<POINT3_t>;

inline constexpr int32_t kArcInterior = 0x10;
inline constexpr double kPi = 3.14159265358979323846;

struct Circle {
  double cx = 0, cy = 0, radius = 0;
  bool valid = false;
};

inline Circle CircleThrough(const POINT3_t& a, const POINT3_t& b, const POINT3_t& c) {
  const double d = 2.0 * (a.x * (b.y - c.y) + b.x * (c.y - a.y) + c.x * (a.y - b.y));
  Circle circle;
  if (std::fabs(d) < 1e-18) return circle;
  const double a2 = a.x * a.x + a.y * a.y, b2 = b.x * b.x + b.y * b.y, c2 = c.x * c.x + c.y * c.y;
  circle.cx = (a2 * (b.y - c.y) + b2 * (c.y - a.y) + c2 * (a.y - b.y)) / d;
  circle.cy = (a2 * (c.x - b.x) + b2 * (a.x - c.x) + c2 * (b.x - a.x)) / d;
  circle.radius = std::hypot(a.x - circle.cx, a.y - circle.cy);
  circle.valid = true;
  return circle;
}

// Appends the points of the arc from start through mid to end (full: the
// circle through start, mid and end, back to start) after start, spaced so
// that no chord is longer than maxStep nor strays more than maxSagitta.
inline void AppendArc(const POINT3_t& start, const POINT3_t& mid, const POINT3_t& end, bool full, double maxStep,
                      double maxSagitta, Points* out) {
  const Circle circle = CircleThrough(start, mid, end);
  const POINT3_t last = full ? start : end;
  if (!circle.valid) {
    out->push_back(last);
    return;
  }
  // Three points on a circle run counter-clockwise when they turn left.
  const double cross = (mid.x - start.x) * (end.y - start.y) - (mid.y - start.y) * (end.x - start.x);
  const double sense = cross > 0 ? 1.0 : -1.0;
  const double a0 = std::atan2(start.y - circle.cy, start.x - circle.cx);
  double sweep = 2.0 * kPi;
  if (!full) {
    const double a2 = std::atan2(end.y - circle.cy, end.x - circle.cx);
    sweep = sense * (a2 - a0);
    while (sweep <= 0) sweep += 2.0 * kPi;
    while (sweep > 2.0 * kPi) sweep -= 2.0 * kPi;
  }
  double maxAngle = maxStep / std::max(circle.radius, 1e-12);
  if (maxSagitta < circle.radius) maxAngle = std::min(maxAngle, 2.0 * std::acos(1.0 - maxSagitta / circle.radius));
  const int32_t count = std::max(1, static_cast<int32_t>(std::ceil(sweep / std::max(maxAngle, 1e-9))));
  for (int32_t i = 1; i < count; ++i) {
    const double angle = a0 + sense * sweep * i / count;
    const double f = static_cast<double>(i) / count;
    out->push_back({circle.cx + circle.radius * std::cos(angle), circle.cy + circle.radius * std::sin(angle),
                    start.z + f * (last.z - start.z)});
  }
  out->push_back(last);
}

// The trace as a polyline: lines as they are, arcs and circles sampled.
inline Points PolylineOf(const TRACE_t* trace, double maxStep, double maxSagitta) {
  std::vector<TRACEVERTEX_t> v;
  TraceForEachVertex(trace, [&](TRACEVERTEX_t& vertex) { v.push_back(vertex); });
  Points out;
  if (v.empty()) return out;
  const auto at = [&](size_t i) { return POINT3_t{v[i].x, v[i].y, v[i].z}; };
  out.push_back(at(0));
  size_t i = 0;
  while (i + 1 < v.size()) {
    if ((v[i + 1].flags & kArcInterior) == 0) {
      out.push_back(at(i + 1));
      i += 1;
    } else if (i + 2 < v.size() && (v[i + 2].flags & kArcInterior) == 0) {
      AppendArc(at(i), at(i + 1), at(i + 2), false, maxStep, maxSagitta, &out);
      i += 2;
    } else if (i + 3 < v.size()) {
      AppendArc(at(i), at(i + 1), at(i + 2), true, maxStep, maxSagitta, &out);
      out.back() = at(i + 3);
      i += 3;
    } else {
      break;
    }
  }
  return out;
}

inline double PointSegmentDistance(const POINT3_t& p, const POINT3_t& a, const POINT3_t& b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double length2 = dx * dx + dy * dy;
  double t = length2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

inline double SegmentDistance(const POINT3_t& a, const POINT3_t& b, const POINT3_t& c, const POINT3_t& d) {
  const auto side = [](const POINT3_t& p, const POINT3_t& q, const POINT3_t& r) {
    return (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x);
  };
  const double s1 = side(a, b, c), s2 = side(a, b, d), s3 = side(c, d, a), s4 = side(c, d, b);
  if (((s1 > 0 && s2 < 0) || (s1 < 0 && s2 > 0)) && ((s3 > 0 && s4 < 0) || (s3 < 0 && s4 > 0))) return 0.0;
  return std::min(std::min(PointSegmentDistance(a, c, d), PointSegmentDistance(b, c, d)),
                  std::min(PointSegmentDistance(c, a, b), PointSegmentDistance(d, a, b)));
}

// The least XY distance between a move and a wall edge (walls are closed
// polygons without the closing repeat).
inline double WallClearance(const std::vector<Points>& walls, const std::vector<Points>& moves) {
  double least = std::numeric_limits<double>::infinity();
  for (const Points& move : moves) {
    for (size_t i = 0; i + 1 < move.size(); ++i) {
      for (const Points& wall : walls) {
        for (size_t k = 0; k < wall.size(); ++k) {
          least = std::min(least, SegmentDistance(move[i], move[i + 1], wall[k], wall[(k + 1) % wall.size()]));
        }
      }
    }
  }
  return least;
}

// Squared Euclidean distance transform along one line (the lower envelope
// of the parabolas rooted at the finite samples): f in, d out, n samples
// stride apart.
inline void DistanceTransform1D(const double* f, int32_t n, int32_t stride, double* d, std::vector<int32_t>& v,
                                std::vector<double>& z) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  v.assign(n, 0);
  z.assign(n + 1, 0);
  int32_t first = 0;
  while (first < n && f[first * stride] == kInf) ++first;
  if (first == n) {
    for (int32_t q = 0; q < n; ++q) d[q * stride] = kInf;
    return;
  }
  const auto meet = [&](int32_t q, int32_t p) {
    return ((f[q * stride] + static_cast<double>(q) * q) - (f[p * stride] + static_cast<double>(p) * p)) /
           (2.0 * (q - p));
  };
  int32_t k = 0;
  v[0] = first;
  z[0] = -kInf;
  z[1] = kInf;
  for (int32_t q = first + 1; q < n; ++q) {
    if (f[q * stride] == kInf) continue;
    double s = meet(q, v[k]);
    while (s <= z[k]) {
      --k;
      s = meet(q, v[k]);
    }
    ++k;
    v[k] = q;
    z[k] = s;
    z[k + 1] = kInf;
  }
  k = 0;
  for (int32_t q = 0; q < n; ++q) {
    while (z[k + 1] < q) ++k;
    const double dq = q - v[k];
    d[q * stride] = dq * dq + f[v[k] * stride];
  }
}

// Squared distance, in cells, from every cell to the nearest feature cell.
// Along the columns that is the distance to the nearest feature cell above
// or below (two sweeps over the rows, cache-friendly); the rows then take
// the lower envelope of the column results.
inline std::vector<double> SquaredDistanceToFeature(const std::vector<uint8_t>& feature, int32_t nx, int32_t ny) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  std::vector<double> d(feature.size());
  std::vector<int32_t> nearest(nx, -1);  // row of the last feature cell met in each column
  for (int32_t y = 0; y < ny; ++y) {
    const size_t row = static_cast<size_t>(y) * nx;
    for (int32_t x = 0; x < nx; ++x) {
      if (feature[row + x]) nearest[x] = y;
      d[row + x] = nearest[x] < 0 ? kInf : static_cast<double>(y - nearest[x]);
    }
  }
  nearest.assign(nx, -1);
  for (int32_t y = ny - 1; y >= 0; --y) {
    const size_t row = static_cast<size_t>(y) * nx;
    for (int32_t x = 0; x < nx; ++x) {
      if (feature[row + x]) nearest[x] = y;
      double& cell = d[row + x];
      if (nearest[x] >= 0) cell = std::min(cell, static_cast<double>(nearest[x] - y));
      cell *= cell;
    }
  }
  std::vector<double> line(nx);
  std::vector<int32_t> v;
  std::vector<double> z;
  for (int32_t y = 0; y < ny; ++y) {
    double* row = &d[static_cast<size_t>(y) * nx];
    std::copy(row, row + nx, line.begin());
    DistanceTransform1D(line.data(), nx, 1, row, v, z);
  }
  return d;
}

// One uncut blob: its area, width (twice its largest inscribed radius) and
// the centre of that inscribed circle.
struct Blob {
  double area = 0;
  double width = 0;
  POINT3_t at{};
};

struct Result {
  double cell = 0;           // h used
  double reachableArea = 0;  // material the tool disc can reach
  double uncutArea = 0;      // of it, what no move swept
  int32_t blobs = 0;
  double widestBlob = 0;       // twice the largest inscribed radius of a blob
  POINT3_t widestAt{};         // the centre of that inscribed circle
  std::vector<Blob> blobList;  // every blob in raster order
};

// The raster of the material and of what the tool disc can reach in it:
// the half of the meter that does not depend on the moves, so that several
// toolpaths in the same material can be measured against one.
struct Reach {
  double cell = 0;  // h
  double x0 = 0, y0 = 0;
  int32_t nx = 0, ny = 0;
  double r = 0;
  double reachableArea = 0;
  std::vector<uint8_t> reachable;  // material cells the disc of r reaches
};

// material: closed polygons (a boundary and its islands, even-odd); r the
// tool radius.
inline Reach MeasureReach(const std::vector<Points>& material, double r, double tol, double cellBudget = 4e6) {
  double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
  for (const Points& polygon : material) {
    for (const POINT3_t& p : polygon) {
      minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
      minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
  }
  Reach reach;
  double h = std::min(tol, r / 50.0);
  const double width = maxX - minX, height = maxY - minY;
  if (width / h * (height / h) > cellBudget) h = std::sqrt(width * height / cellBudget) * 1.001;
  reach.cell = h;
  reach.r = r;
  // One empty cell of margin on every side keeps the walls inside the grid.
  const double x0 = minX - h, y0 = minY - h;
  const int32_t nx = static_cast<int32_t>(std::ceil(width / h)) + 2;
  const int32_t ny = static_cast<int32_t>(std::ceil(height / h)) + 2;
  reach.x0 = x0, reach.y0 = y0, reach.nx = nx, reach.ny = ny;
  const auto index = [nx](int32_t x, int32_t y) { return static_cast<size_t>(y) * nx + x; };
  std::vector<uint8_t> inside(static_cast<size_t>(nx) * ny, 0);
  std::vector<double> crossings;
  for (int32_t y = 0; y < ny; ++y) {
    const double cy = y0 + (y + 0.5) * h;
    crossings.clear();
    for (const Points& polygon : material) {
      for (size_t k = 0; k < polygon.size(); ++k) {
        const POINT3_t& a = polygon[k];
        const POINT3_t& b = polygon[(k + 1) % polygon.size()];
        if ((a.y > cy) != (b.y > cy)) crossings.push_back(a.x + (cy - a.y) / (b.y - a.y) * (b.x - a.x));
      }
    }
    std::sort(crossings.begin(), crossings.end());
    for (size_t k = 0; k + 1 < crossings.size(); k += 2) {
      const int32_t from = std::max(0, static_cast<int32_t>(std::ceil((crossings[k] - x0) / h - 0.5)));
      const int32_t to = std::min(nx - 1, static_cast<int32_t>(std::floor((crossings[k + 1] - x0) / h - 0.5)));
      for (int32_t x = from; x <= to; ++x) inside[index(x, y)] = 1;
    }
  }
  // Disc centres: material cells at least r from every empty cell; the
  // reachable material lies within r of one.
  std::vector<uint8_t> empty(inside.size());
  for (size_t i = 0; i < inside.size(); ++i) empty[i] = inside[i] ? 0 : 1;
  const double rCells = r / h;
  std::vector<double> toEmpty = SquaredDistanceToFeature(empty, nx, ny);
  std::vector<uint8_t> centres(inside.size());
  for (size_t i = 0; i < inside.size(); ++i) centres[i] = inside[i] && toEmpty[i] >= rCells * rCells ? 1 : 0;
  toEmpty.clear();
  const std::vector<double> toCentre = SquaredDistanceToFeature(centres, nx, ny);
  std::vector<uint8_t>& reachable = reach.reachable;
  reachable.assign(inside.size(), 0);
  for (size_t i = 0; i < inside.size(); ++i) {
    reachable[i] = inside[i] && toCentre[i] <= rCells * rCells ? 1 : 0;
    reach.reachableArea += reachable[i] * h * h;
  }
  return reach;
}

// moves: tool-centre polylines, measured in the reach of the tool radius.
// With moveRadii (one per move) each move sweeps its own disc, so that the
// passes of two tools can be measured together; the reachable material is
// still that of the reach.
inline Result MeasureUncut(const Reach& reach, const std::vector<Points>& moves,
                           const std::vector<double>* moveRadii = nullptr) {
  Result result;
  const double h = reach.cell, x0 = reach.x0, y0 = reach.y0, r = reach.r;
  const int32_t nx = reach.nx, ny = reach.ny;
  const auto index = [nx](int32_t x, int32_t y) { return static_cast<size_t>(y) * nx + x; };
  result.cell = h;
  result.reachableArea = reach.reachableArea;
  std::vector<uint8_t> uncut = reach.reachable;
  // The swept discs (half a cell of slack against aliasing).
  for (size_t m = 0; m < moves.size(); ++m) {
    const Points& move = moves[m];
    const double swept = (moveRadii != nullptr ? (*moveRadii)[m] : r) + 0.5 * h;
    for (size_t i = 0; i + 1 < move.size(); ++i) {
      const POINT3_t& a = move[i];
      const POINT3_t& b = move[i + 1];
      const int32_t xFrom = std::max(0, static_cast<int32_t>(std::floor((std::min(a.x, b.x) - swept - x0) / h)));
      const int32_t xTo = std::min(nx - 1, static_cast<int32_t>(std::ceil((std::max(a.x, b.x) + swept - x0) / h)));
      const int32_t yFrom = std::max(0, static_cast<int32_t>(std::floor((std::min(a.y, b.y) - swept - y0) / h)));
      const int32_t yTo = std::min(ny - 1, static_cast<int32_t>(std::ceil((std::max(a.y, b.y) + swept - y0) / h)));
      for (int32_t y = yFrom; y <= yTo; ++y) {
        for (int32_t x = xFrom; x <= xTo; ++x) {
          if (!uncut[index(x, y)]) continue;
          const POINT3_t c{x0 + (x + 0.5) * h, y0 + (y + 0.5) * h, 0};
          if (PointSegmentDistance(c, a, b) <= swept) uncut[index(x, y)] = 0;
        }
      }
    }
  }
  std::vector<uint8_t> cut(uncut.size());
  for (size_t i = 0; i < uncut.size(); ++i) cut[i] = uncut[i] ? 0 : 1;
  const std::vector<double> toCut = SquaredDistanceToFeature(cut, nx, ny);
  std::vector<uint8_t> seen(uncut.size(), 0);
  std::vector<size_t> stack;
  for (size_t start = 0; start < uncut.size(); ++start) {
    if (!uncut[start] || seen[start]) continue;
    ++result.blobs;
    const double areaBefore = result.uncutArea;
    double deepest = 0;
    size_t deepestCell = start;
    stack.assign(1, start);
    seen[start] = 1;
    while (!stack.empty()) {
      const size_t i = stack.back();
      stack.pop_back();
      result.uncutArea += h * h;
      if (toCut[i] > deepest) {
        deepest = toCut[i];
        deepestCell = i;
      }
      const int32_t x = static_cast<int32_t>(i % nx), y = static_cast<int32_t>(i / nx);
      const int32_t neighbours[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
      for (const auto& n : neighbours) {
        if (n[0] < 0 || n[1] < 0 || n[0] >= nx || n[1] >= ny) continue;
        const size_t j = index(n[0], n[1]);
        if (uncut[j] && !seen[j]) {
          seen[j] = 1;
          stack.push_back(j);
        }
      }
    }
    // A blob one cell wide has an inscribed radius of half a cell.
    const double width = 2.0 * (std::sqrt(deepest) - 0.5) * h + h;
    const POINT3_t at{x0 + (static_cast<double>(deepestCell % nx) + 0.5) * h,
                      y0 + (static_cast<double>(deepestCell / nx) + 0.5) * h, 0.0};
    result.blobList.push_back({result.uncutArea - areaBefore, width, at});
    if (width > result.widestBlob) {
      result.widestBlob = width;
      result.widestAt = at;
    }
  }
  return result;
}

// MeasureReach and MeasureUncut in one.
inline Result MeasureUncut(const std::vector<Points>& material, const std::vector<Points>& moves, double r, double tol,
                           double cellBudget = 4e6, const std::vector<double>* moveRadii = nullptr) {
  return MeasureUncut(MeasureReach(material, r, tol, cellBudget), moves, moveRadii);
}

// Every trace of every group as a move polyline.
inline std::vector<Points> MovesOf(const TRACEGROUP_t* groups, double maxStep, double maxSagitta) {
  std::vector<Points> moves;
  if (groups == nullptr) return moves;
  const TRACEGROUP_t* group = groups;
  do {
    const TRACELISTNODE_t* node = group->traces;
    if (node != nullptr) {
      do {
        if (node->trace != nullptr) moves.push_back(PolylineOf(node->trace, maxStep, maxSagitta));
        node = BsListNext(node);
      } while (node != group->traces);
    }
    group = BsListNext(group);
  } while (group != groups);
  return moves;
}

}  // namespace pocketmeter
