// Tessellation of trimmed surfaces: a road of its own, apart from the
// kernel's quadtree stroking, so that it stands as a real fallback. The trim
// loops are sampled into polygons in the parameter plane, the islands are
// bridged into their outer loop, the polygon is ear-clipped, and every
// triangle is then split evenly (the same number of parts on every edge, so
// neighbours keep sharing their points) until the surface lies within the
// chord tolerance of the triangles.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

#include "nlib.h"

namespace {

std::atomic<double> g_refuseBelow{0.0};

constexpr int16_t kRetry = 1;    // status: try again with a larger point tolerance
constexpr int16_t kInvalid = 2;  // status: the input cannot be tessellated at all
// Halvings of one curve interval before it counts as flat.
constexpr int32_t kMaxSampleDepth = 24;
// The even split of the triangles is bounded in parts per edge and in the
// number of triangles it makes.
constexpr int32_t kMaxSplit = 64;
constexpr double kMaxSplitTriangles = 4.0e6;

struct UV {
  double u, v;
};

double Distance(const NPOINT& a, const NPOINT& b) { return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z); }
NPOINT Mid(const NPOINT& a, const NPOINT& b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2}; }
double Cross(const UV& a, const UV& b, const UV& c) { return (b.u - a.u) * (c.v - a.v) - (b.v - a.v) * (c.u - a.u); }

// The input and the work of one call.
struct Tessellation {
  const NSURF* surface;
  double tolerance3D, tolerance2D, pointTolerance;
  std::vector<UV> points;
  std::vector<int32_t> triangles;  // three point indices each, counter-clockwise

  bool Evaluate(const UV& p, NPOINT* point) const { return N_surevn(surface, p.u, p.v, 1, 1, point) == 0; }

  int32_t Add(const UV& p) {
    points.push_back(p);
    return static_cast<int32_t>(points.size()) - 1;
  }
};

bool CurvePoint(const NCURVE* curve, double t, UV* p) {
  NPOINT point{};
  if (N_curevn(curve, t, 1, &point) != 0) return false;
  *p = {point.x, point.y};
  return std::isfinite(p->u) && std::isfinite(p->v);
}

// Appends the samples after t0 up to t1: halved while the curve's midpoint
// or the straight piece's midpoint on the surface leaves the chord by more
// than the tolerance, or the curve leaves the straight piece in the plane by
// more than tolerance2D.
bool SampleInterval(const Tessellation& work, const NCURVE* curve, double t0, const UV& p0, const NPOINT& s0,
                    double t1, const UV& p1, const NPOINT& s1, int32_t depth, std::vector<UV>* out) {
  const double tm = (t0 + t1) / 2;
  UV pm{};
  NPOINT sm{}, lineMid{};
  if (!CurvePoint(curve, tm, &pm) || !work.Evaluate(pm, &sm)) return false;
  const UV chordMid{(p0.u + p1.u) / 2, (p0.v + p1.v) / 2};
  if (!work.Evaluate(chordMid, &lineMid)) return false;
  const NPOINT mid = Mid(s0, s1);
  const bool flat = Distance(sm, mid) <= work.tolerance3D && Distance(lineMid, mid) <= work.tolerance3D &&
                    std::hypot(pm.u - chordMid.u, pm.v - chordMid.v) <= work.tolerance2D;
  if (flat || depth >= kMaxSampleDepth) {
    out->push_back(p1);
    return true;
  }
  return SampleInterval(work, curve, t0, p0, s0, tm, pm, sm, depth + 1, out) &&
         SampleInterval(work, curve, tm, pm, sm, t1, p1, s1, depth + 1, out);
}

// The curve's points from its start on: its knot spans, each first cut into
// 2·degree even pieces (degree 1: one) so that no turn of a span is missed.
bool SampleCurve(const Tessellation& work, const NCURVE* curve, std::vector<UV>* out) {
  if (curve == nullptr || E_curinp(curve, "N_tessur") != 0) return false;
  const int32_t p = curve->degree;
  const int32_t m = curve->knots.m;
  const double* knots = curve->knots.knots;
  std::vector<double> breaks;
  for (int32_t i = p; i <= m - p; ++i)
    if (breaks.empty() || knots[i] > breaks.back()) breaks.push_back(knots[i]);
  if (breaks.size() < 2) return false;
  const int32_t pieces = p == 1 ? 1 : 2 * p;
  UV previous{};
  NPOINT previousPoint{};
  if (!CurvePoint(curve, breaks.front(), &previous) || !work.Evaluate(previous, &previousPoint)) return false;
  out->push_back(previous);
  double t0 = breaks.front();
  for (size_t b = 1; b < breaks.size(); ++b) {
    for (int32_t k = 1; k <= pieces; ++k) {
      const double t1 = k == pieces ? breaks[b] : breaks[b - 1] + (breaks[b] - breaks[b - 1]) * k / pieces;
      UV next{};
      NPOINT nextPoint{};
      if (!CurvePoint(curve, t1, &next) || !work.Evaluate(next, &nextPoint)) return false;
      if (!SampleInterval(work, curve, t0, previous, previousPoint, t1, next, nextPoint, 0, out)) return false;
      t0 = t1;
      previous = next;
      previousPoint = nextPoint;
    }
  }
  return true;
}

// The loop's polygon as point indices, counter-clockwise when outer and
// clockwise when inner. kRetry when it collapses at the point tolerance.
int16_t BuildLoop(Tessellation* work, NCURVE** curves, int32_t highestCurve, bool outer, std::vector<int32_t>* loop) {
  if (curves == nullptr || highestCurve < 0) return kInvalid;
  std::vector<UV> samples;
  for (int32_t c = 0; c <= highestCurve; ++c)
    if (!SampleCurve(*work, curves[c], &samples)) return kInvalid;
  const double tol = work->pointTolerance;
  std::vector<UV> polygon;
  for (const UV& p : samples)
    if (polygon.empty() || std::hypot(p.u - polygon.back().u, p.v - polygon.back().v) > tol) polygon.push_back(p);
  while (polygon.size() > 1 &&
         std::hypot(polygon.back().u - polygon.front().u, polygon.back().v - polygon.front().v) <= tol)
    polygon.pop_back();
  if (polygon.size() < 3) return kRetry;
  double area = 0;
  for (size_t i = 0; i < polygon.size(); ++i) {
    const UV& a = polygon[i];
    const UV& b = polygon[(i + 1) % polygon.size()];
    area += a.u * b.v - b.u * a.v;
  }
  if (std::fabs(area) / 2 <= tol * tol) return kRetry;
  if ((area > 0) != outer) std::reverse(polygon.begin(), polygon.end());
  loop->clear();
  for (const UV& p : polygon) loop->push_back(work->Add(p));
  return 0;
}

bool InTriangle(const UV& p, const UV& a, const UV& b, const UV& c) {
  return Cross(a, b, p) >= 0 && Cross(b, c, p) >= 0 && Cross(c, a, p) >= 0;
}

bool SamePlace(const UV& a, const UV& b) { return a.u == b.u && a.v == b.v; }

// Joins the hole into the polygon through a bridge from the hole's rightmost
// point to a polygon point it sees (the nearest crossing of the ray along +u,
// moved to the point of least angle inside the triangle it spans).
bool BridgeHole(const Tessellation& work, const std::vector<int32_t>& hole, std::vector<int32_t>* polygon) {
  const std::vector<UV>& pts = work.points;
  size_t mIndex = 0;
  for (size_t i = 1; i < hole.size(); ++i)
    if (pts[hole[i]].u > pts[hole[mIndex]].u) mIndex = i;
  const UV m = pts[hole[mIndex]];
  const size_t n = polygon->size();
  double nearest = std::numeric_limits<double>::infinity();
  size_t edge = n;
  for (size_t i = 0; i < n; ++i) {
    const UV& a = pts[(*polygon)[i]];
    const UV& b = pts[(*polygon)[(i + 1) % n]];
    if ((a.v > m.v) == (b.v > m.v) && a.v != m.v && b.v != m.v) continue;
    double x;
    if (a.v == b.v) {
      if (a.v != m.v) continue;
      x = std::min(a.u, b.u) >= m.u ? std::min(a.u, b.u) : std::max(a.u, b.u);
    } else {
      x = a.u + (m.v - a.v) * (b.u - a.u) / (b.v - a.v);
    }
    if (x >= m.u && x - m.u < nearest) {
      nearest = x - m.u;
      edge = i;
    }
  }
  if (edge == n) return false;
  const UV hit{m.u + nearest, m.v};
  size_t target = pts[(*polygon)[edge]].u >= pts[(*polygon)[(edge + 1) % n]].u ? edge : (edge + 1) % n;
  const UV p = pts[(*polygon)[target]];
  if (!SamePlace(p, hit)) {
    // Points inside the triangle (m, hit, p) may hide p: take the one seen
    // at the least angle from the ray, the nearest on a tie.
    const UV a = m;
    const UV b = p.v < m.v ? p : hit;
    const UV c = p.v < m.v ? hit : p;
    double bestAngle = std::atan2(std::fabs(p.v - m.v), p.u - m.u);
    double bestDistance = std::hypot(p.u - m.u, p.v - m.v);
    for (size_t i = 0; i < n; ++i) {
      const UV& q = pts[(*polygon)[i]];
      if (i == target || SamePlace(q, m) || !InTriangle(q, a, b, c)) continue;
      const double angle = std::atan2(std::fabs(q.v - m.v), q.u - m.u);
      const double distance = std::hypot(q.u - m.u, q.v - m.v);
      if (angle < bestAngle || (angle == bestAngle && distance < bestDistance)) {
        bestAngle = angle;
        bestDistance = distance;
        target = i;
      }
    }
  }
  std::vector<int32_t> joined;
  joined.reserve(n + hole.size() + 2);
  joined.insert(joined.end(), polygon->begin(), polygon->begin() + static_cast<std::ptrdiff_t>(target) + 1);
  for (size_t k = 0; k <= hole.size(); ++k) joined.push_back(hole[(mIndex + k) % hole.size()]);
  joined.push_back((*polygon)[target]);
  joined.insert(joined.end(), polygon->begin() + static_cast<std::ptrdiff_t>(target) + 1, polygon->end());
  *polygon = std::move(joined);
  return true;
}

// Ear clipping over a linked ring; a point at the place of an ear's corner
// (the two ends of a bridge) does not block the ear.
bool EarClip(Tessellation* work, const std::vector<int32_t>& polygon) {
  const std::vector<UV>& pts = work->points;
  const size_t n = polygon.size();
  std::vector<size_t> next(n), prev(n);
  for (size_t i = 0; i < n; ++i) {
    next[i] = (i + 1) % n;
    prev[i] = (i + n - 1) % n;
  }
  size_t left = n;
  size_t current = 0;
  auto isEar = [&](size_t i) {
    const UV& a = pts[polygon[prev[i]]];
    const UV& b = pts[polygon[i]];
    const UV& c = pts[polygon[next[i]]];
    if (Cross(a, b, c) <= 0) return false;
    for (size_t j = next[next[i]]; j != prev[i]; j = next[j]) {
      const UV& q = pts[polygon[j]];
      if (SamePlace(q, a) || SamePlace(q, b) || SamePlace(q, c)) continue;
      if (InTriangle(q, a, b, c)) return false;
    }
    return true;
  };
  while (left > 3) {
    bool clipped = false;
    for (size_t tries = 0, i = current; tries < left; ++tries, i = next[i]) {
      if (!isEar(i)) continue;
      work->triangles.insert(work->triangles.end(), {polygon[prev[i]], polygon[i], polygon[next[i]]});
      next[prev[i]] = next[i];
      prev[next[i]] = prev[i];
      current = prev[i];
      --left;
      clipped = true;
      break;
    }
    if (clipped) continue;
    // No ear: drop one point that makes no turn, or give up.
    for (size_t tries = 0, i = current; tries < left && !clipped; ++tries, i = next[i]) {
      if (Cross(pts[polygon[prev[i]]], pts[polygon[i]], pts[polygon[next[i]]]) != 0) continue;
      next[prev[i]] = next[i];
      prev[next[i]] = prev[i];
      current = prev[i];
      --left;
      clipped = true;
    }
    if (!clipped) return false;
  }
  if (Cross(pts[polygon[prev[current]]], pts[polygon[current]], pts[polygon[next[current]]]) > 0)
    work->triangles.insert(work->triangles.end(), {polygon[prev[current]], polygon[current], polygon[next[current]]});
  return true;
}

// Parts per edge that bring the surface within the tolerance, as far as the
// deviation at the edge midpoints and the centroids shows: it falls with the
// square of the size.
bool SplitCount(const Tessellation& work, int32_t* parts) {
  const std::vector<UV>& pts = work.points;
  std::vector<NPOINT> cache(pts.size());
  std::vector<char> known(pts.size(), 0);
  auto at = [&](int32_t i, NPOINT* point) {
    if (!known[i]) {
      if (!work.Evaluate(pts[i], &cache[i])) return false;
      known[i] = 1;
    }
    *point = cache[i];
    return true;
  };
  double deviation = 0;
  for (size_t t = 0; t < work.triangles.size(); t += 3) {
    NPOINT s[3];
    for (int32_t k = 0; k < 3; ++k)
      if (!at(work.triangles[t + k], &s[k])) return false;
    for (int32_t k = 0; k < 3; ++k) {
      const UV& a = pts[work.triangles[t + k]];
      const UV& b = pts[work.triangles[t + (k + 1) % 3]];
      NPOINT mid{};
      if (!work.Evaluate({(a.u + b.u) / 2, (a.v + b.v) / 2}, &mid)) return false;
      deviation = std::max(deviation, Distance(mid, Mid(s[k], s[(k + 1) % 3])));
    }
    const UV& a = pts[work.triangles[t]];
    const UV& b = pts[work.triangles[t + 1]];
    const UV& c = pts[work.triangles[t + 2]];
    NPOINT centre{};
    if (!work.Evaluate({(a.u + b.u + c.u) / 3, (a.v + b.v + c.v) / 3}, &centre)) return false;
    const NPOINT average{(s[0].x + s[1].x + s[2].x) / 3, (s[0].y + s[1].y + s[2].y) / 3,
                         (s[0].z + s[1].z + s[2].z) / 3};
    deviation = std::max(deviation, Distance(centre, average));
  }
  *parts = static_cast<int32_t>(std::clamp(std::ceil(std::sqrt(deviation / work.tolerance3D)), 1.0, double(kMaxSplit)));
  return true;
}

// Every triangle cut into parts² triangles; the points inside an edge are
// made once and shared by both triangles of the edge.
void SplitEvenly(Tessellation* work, int32_t parts) {
  if (parts <= 1) return;
  std::unordered_map<uint64_t, std::vector<int32_t>> edgePoints;
  auto edgePoint = [&](int32_t a, int32_t b, int32_t k) {  // the k-th of parts steps from a towards b
    const int32_t lo = std::min(a, b), hi = std::max(a, b);
    const uint64_t key = (static_cast<uint64_t>(lo) << 32) | static_cast<uint32_t>(hi);
    auto found = edgePoints.find(key);
    if (found == edgePoints.end()) {
      std::vector<int32_t> made;
      const UV p = work->points[lo], q = work->points[hi];
      for (int32_t s = 1; s < parts; ++s)
        made.push_back(work->Add({p.u + (q.u - p.u) * s / parts, p.v + (q.v - p.v) * s / parts}));
      found = edgePoints.emplace(key, std::move(made)).first;
    }
    const int32_t step = lo == a ? k : parts - k;
    return found->second[step - 1];
  };
  std::vector<int32_t> coarse;
  coarse.swap(work->triangles);
  std::vector<int32_t> lattice;
  for (size_t t = 0; t < coarse.size(); t += 3) {
    const int32_t a = coarse[t], b = coarse[t + 1], c = coarse[t + 2];
    // lattice point (i, j): a + i/parts (b - a) + j/parts (c - a), i + j <= parts
    lattice.assign(static_cast<size_t>(parts + 1) * (parts + 1), -1);
    auto id = [&](int32_t i, int32_t j) -> int32_t& { return lattice[static_cast<size_t>(i) * (parts + 1) + j]; };
    for (int32_t i = 0; i <= parts; ++i) {
      for (int32_t j = 0; i + j <= parts; ++j) {
        if (i == 0 && j == 0) {
          id(i, j) = a;
        } else if (i == parts) {
          id(i, j) = b;
        } else if (j == parts) {
          id(i, j) = c;
        } else if (j == 0) {
          id(i, j) = edgePoint(a, b, i);
        } else if (i == 0) {
          id(i, j) = edgePoint(a, c, j);
        } else if (i + j == parts) {
          id(i, j) = edgePoint(b, c, j);
        } else {
          const UV pa = work->points[a], pb = work->points[b], pc = work->points[c];
          id(i, j) = work->Add({pa.u + ((pb.u - pa.u) * i + (pc.u - pa.u) * j) / parts,
                                pa.v + ((pb.v - pa.v) * i + (pc.v - pa.v) * j) / parts});
        }
      }
    }
    for (int32_t i = 0; i < parts; ++i) {
      for (int32_t j = 0; i + j < parts; ++j) {
        work->triangles.insert(work->triangles.end(), {id(i, j), id(i + 1, j), id(i, j + 1)});
        if (i + j < parts - 1) work->triangles.insert(work->triangles.end(), {id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)});
      }
    }
  }
}

NTESDATA* Record(const std::vector<int32_t>& indices, int32_t corners, NSTACK* stack) {
  NTESDATA* data = S_gettes(stack);
  if (data == nullptr) return nullptr;
  const int32_t count = static_cast<int32_t>(indices.size()) / corners;
  data->highest = count - 1;
  for (int32_t k = 0; k < corners; ++k) {
    data->index[k] = S_geti1d(count - 1, stack);
    if (data->index[k] == nullptr) return nullptr;
    for (int32_t i = 0; i < count; ++i) data->index[k][i] = indices[static_cast<size_t>(i) * corners + k];
  }
  return data;
}

int16_t CopyIndices(const NTESDATA* data, int32_t corners, int32_t** out[], int32_t* highest, NSTACK* stack) {
  if (data == nullptr || highest == nullptr || data->highest < 0) return kInvalid;
  for (int32_t k = 0; k < corners; ++k) {
    if (out[k] == nullptr || data->index[k] == nullptr) return kInvalid;
    *out[k] = S_geti1d(data->highest, stack);
    if (*out[k] == nullptr) return kInvalid;
    std::copy(data->index[k], data->index[k] + data->highest + 1, *out[k]);
  }
  *highest = data->highest;
  return 0;
}

}  // namespace

void N_tesrefuse(double limit) { g_refuseBelow.store(limit); }

int16_t N_tessur(const NSURF* surface, NCURVE*** outer, NCURVE**** inner, int32_t highestOuter,
                 const int32_t* outerCounts, const int32_t* innerCounts, int32_t* const* innerCurveCounts,
                 double tolerance3D, double tolerance2D, double pointTolerance, double** u, double** v,
                 int32_t* highestPoint, NTESDATA** triangles, NTESDATA** edges, NSTACK* stack) {
  if (u == nullptr || v == nullptr || highestPoint == nullptr || triangles == nullptr || edges == nullptr)
    return kInvalid;
  *u = *v = nullptr;
  *highestPoint = -1;
  *triangles = *edges = nullptr;
  if (surface == nullptr || stack == nullptr || outer == nullptr || outerCounts == nullptr || highestOuter < 0 ||
      E_surinp(surface, "N_tessur") != 0)
    return kInvalid;
  for (double tolerance : {tolerance3D, tolerance2D, pointTolerance})
    if (!(tolerance > 0) || !std::isfinite(tolerance)) return kInvalid;
  if (pointTolerance < g_refuseBelow.load()) return kRetry;

  Tessellation work{surface, tolerance3D, tolerance2D, pointTolerance, {}, {}};
  std::vector<int32_t> polygon, hole;
  std::vector<std::vector<int32_t>> holes;
  for (int32_t i = 0; i <= highestOuter; ++i) {
    if (const int16_t status = BuildLoop(&work, outer[i], outerCounts[i], true, &polygon); status != 0) return status;
    holes.clear();
    const int32_t highestInner = innerCounts != nullptr ? innerCounts[i] : -1;
    for (int32_t k = 0; k <= highestInner; ++k) {
      if (inner == nullptr || inner[i] == nullptr || innerCurveCounts == nullptr || innerCurveCounts[i] == nullptr)
        return kInvalid;
      if (const int16_t status = BuildLoop(&work, inner[i][k], innerCurveCounts[i][k], false, &hole); status != 0)
        return status;
      holes.push_back(hole);
    }
    // Rightmost holes first, so that every bridge runs to the polygon as
    // joined so far without crossing a hole still to come.
    auto rightmost = [&](const std::vector<int32_t>& loop) {
      double best = -std::numeric_limits<double>::infinity();
      for (int32_t index : loop) best = std::max(best, work.points[index].u);
      return best;
    };
    std::sort(holes.begin(), holes.end(),
              [&](const std::vector<int32_t>& a, const std::vector<int32_t>& b) { return rightmost(a) > rightmost(b); });
    for (const std::vector<int32_t>& each : holes)
      if (!BridgeHole(work, each, &polygon)) return kRetry;
    if (!EarClip(&work, polygon)) return kRetry;
  }
  if (work.triangles.empty()) return kRetry;
  // The estimate holds for quadratic surfaces only: the split is checked
  // and made finer from the ear-clipped triangles until it holds.
  const std::vector<UV> coarsePoints = work.points;
  const std::vector<int32_t> coarseTriangles = work.triangles;
  const double coarseCount = static_cast<double>(coarseTriangles.size() / 3);
  const int32_t bound =
      std::max(1, std::min(kMaxSplit, static_cast<int32_t>(std::sqrt(kMaxSplitTriangles / coarseCount))));
  int32_t parts = 1;
  if (!SplitCount(work, &parts)) return kInvalid;
  parts = std::min(parts, bound);
  for (;;) {
    SplitEvenly(&work, parts);
    int32_t more = 1;
    if (!SplitCount(work, &more)) return kInvalid;
    if (more <= 1 || parts >= bound) break;
    parts = std::min(bound, parts * more);
    work.points = coarsePoints;
    work.triangles = coarseTriangles;
  }

  std::vector<int32_t> edgeList;
  std::unordered_map<uint64_t, int32_t> seen;
  for (size_t t = 0; t < work.triangles.size(); t += 3) {
    for (int32_t k = 0; k < 3; ++k) {
      const int32_t a = work.triangles[t + k], b = work.triangles[t + (k + 1) % 3];
      const uint64_t key = (static_cast<uint64_t>(std::min(a, b)) << 32) | static_cast<uint32_t>(std::max(a, b));
      if (seen.emplace(key, static_cast<int32_t>(edgeList.size() / 2)).second) edgeList.insert(edgeList.end(), {a, b});
    }
  }
  const int32_t highest = static_cast<int32_t>(work.points.size()) - 1;
  double* us = S_getr1d(highest, stack);
  double* vs = S_getr1d(highest, stack);
  NTESDATA* triangleData = Record(work.triangles, 3, stack);
  NTESDATA* edgeData = Record(edgeList, 2, stack);
  if (us == nullptr || vs == nullptr || triangleData == nullptr || edgeData == nullptr) return kInvalid;
  for (int32_t i = 0; i <= highest; ++i) {
    us[i] = work.points[i].u;
    vs[i] = work.points[i].v;
  }
  *u = us;
  *v = vs;
  *highestPoint = highest;
  *triangles = triangleData;
  *edges = edgeData;
  return 0;
}

int16_t N_tesbat(const NTESDATA* triangles, const NTESDATA* /*edges*/, int32_t /*highestPoint*/, int32_t** first,
                 int32_t** second, int32_t** third, int32_t* highestTriangle, NSTACK* stack) {
  int32_t** out[3] = {first, second, third};
  return CopyIndices(triangles, 3, out, highestTriangle, stack);
}

int16_t N_tesbae(const NTESDATA* /*triangles*/, const NTESDATA* edges, int32_t /*highestPoint*/, int32_t** first,
                 int32_t** second, int32_t* highestEdge, NSTACK* stack) {
  int32_t** out[3] = {first, second, nullptr};
  return CopyIndices(edges, 2, out, highestEdge, stack);
}
