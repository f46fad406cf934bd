// Outlines of the letters "ABE" of a block stroke font, 20 high with
// strokes 3 wide, as closed polylines whose edges are cut into pieces of
// at most a given length (0.25 gives about 1,000 segments). A has an island
// and sharp inner corners, B two islands and round bowls, E a neck 1 wide in
// its middle arm. Outer loops run counter-clockwise, islands clockwise, at
// z 0. Header-only: the benchmarks use it too.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "mathutil.h"
#include "trace.h"

namespace letters {

struct Loop {
  std::vector<POINT3_t> corners;  // closed: the first corner is not repeated
};

inline void AddArc(double cx, double cy, double r, double fromDeg, double toDeg, double pieceLength,
                   std::vector<POINT3_t>* points) {
  const double sweep = (toDeg - fromDeg) * MATH_PI / 180.0;
  const int n = std::max(2, static_cast<int>(std::ceil(std::fabs(sweep) * r / pieceLength)));
  for (int i = 0; i <= n; ++i) {
    const double a = fromDeg * MATH_PI / 180.0 + sweep * i / n;
    points->push_back({cx + r * std::cos(a), cy + r * std::sin(a), 0});
  }
}

inline Loop Shift(Loop loop, double dx) {
  for (POINT3_t& p : loop.corners) p.x += dx;
  return loop;
}

inline Loop Reversed(Loop loop) {
  std::reverse(loop.corners.begin(), loop.corners.end());
  return loop;
}

// The loops of the three letters side by side, A from x 0, B from 17, E from 32.
inline std::vector<Loop> AbeLoops() {
  std::vector<Loop> loops;
  // A: legs with parallel sides (x = 3 + 0.275 y inside the left leg), a bar from y 5 to 8.
  const double k = 0.275;
  loops.push_back({{{0, 0, 0},
                    {3, 0, 0},
                    {3 + 5 * k, 5, 0},
                    {11 - 5 * k, 5, 0},
                    {11, 0, 0},
                    {14, 0, 0},
                    {8.5, 20, 0},
                    {5.5, 20, 0}}});
  const double apex = 8.0 / (2 * k);
  loops.push_back(Reversed({{{3 + 8 * k, 8, 0}, {11 - 8 * k, 8, 0}, {7, apex, 0}}}));
  // B: a stem 3 wide, a lower bowl about (6.5, 5) and an upper one about (5.5, 15), radii 5 and 2.
  Loop b;
  b.corners.push_back({0, 0, 0});
  AddArc(6.5, 5, 5, -90, 90, 0.25, &b.corners);
  AddArc(5.5, 15, 5, -90, 90, 0.25, &b.corners);
  b.corners.push_back({0, 20, 0});
  loops.push_back(Shift(b, 17));
  for (const double cy : {5.0, 15.0}) {
    Loop island;
    const double cx = cy < 10 ? 6.5 : 5.5;
    island.corners.push_back({3, cy - 2, 0});
    AddArc(cx, cy, 2, -90, 90, 0.25, &island.corners);
    island.corners.push_back({3, cy + 2, 0});
    loops.push_back(Shift(Reversed(island), 17));
  }
  // E: the middle arm pinched to a neck 1 wide at x 5.
  loops.push_back(Shift({{{0, 0, 0},
                          {10, 0, 0},
                          {10, 3, 0},
                          {3, 3, 0},
                          {3, 8.5, 0},
                          {4.5, 8.5, 0},
                          {5, 9.5, 0},
                          {5.5, 8.5, 0},
                          {8, 8.5, 0},
                          {8, 11.5, 0},
                          {5.5, 11.5, 0},
                          {5, 10.5, 0},
                          {4.5, 11.5, 0},
                          {3, 11.5, 0},
                          {3, 17, 0},
                          {10, 17, 0},
                          {10, 20, 0},
                          {0, 20, 0}}},
                        32));
  return loops;
}

// The loop's edges cut into pieces of at most pieceLength, closed.
inline std::vector<POINT3_t> Densified(const Loop& loop, double pieceLength) {
  std::vector<POINT3_t> points;
  const size_t n = loop.corners.size();
  for (size_t i = 0; i < n; ++i) {
    const POINT3_t& a = loop.corners[i];
    const POINT3_t& b = loop.corners[(i + 1) % n];
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    const int pieces = std::max(1, static_cast<int>(std::ceil(length / pieceLength - 1e-9)));
    for (int j = 0; j < pieces; ++j) {
      const double f = static_cast<double>(j) / pieces;
      points.push_back({a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.z + (b.z - a.z) * f});
    }
  }
  points.push_back(points.front());
  return points;
}

// The letters as a new trace list (nullptr when memory runs out); scale
// multiplies the coordinates, copies > 1 repeats the word along X.
inline TRACELISTNODE_t* AbeTraceList(double pieceLength, double scale = 1.0, int copies = 1) {
  TRACELISTNODE_t* list = nullptr;
  const std::vector<Loop> loops = AbeLoops();
  for (int copy = 0; copy < copies; ++copy) {
    for (const Loop& loop : loops) {
      TRACE_t* trace = nullptr;
      for (POINT3_t p : Densified(Shift(loop, 46.0 * copy), pieceLength)) {
        p.x *= scale;
        p.y *= scale;
        if (TraceAppendPoint(&p, &trace) != 0) {
          RingFree(&trace);
          TraceListFree(&list);
          return nullptr;
        }
      }
      if (TraceListAppendTrace(trace, &list) != 0) {
        RingFree(&trace);
        TraceListFree(&list);
        return nullptr;
      }
    }
  }
  return list;
}

// The XY distance from the point to the nearest edge of the outlines.
inline double DistanceToOutline(const std::vector<std::vector<POINT3_t>>& outlines, const POINT3_t& p) {
  double best = 1e300;
  for (const std::vector<POINT3_t>& loop : outlines) {
    for (size_t i = 0; i + 1 < loop.size(); ++i) {
      const POINT3_t& a = loop[i];
      const POINT3_t& b = loop[i + 1];
      const double ex = b.x - a.x, ey = b.y - a.y;
      const double ll = ex * ex + ey * ey;
      double t = ll > 0 ? ((p.x - a.x) * ex + (p.y - a.y) * ey) / ll : 0.0;
      t = std::clamp(t, 0.0, 1.0);
      best = std::min(best, std::hypot(a.x + t * ex - p.x, a.y + t * ey - p.y));
    }
  }
  return best;
}

// Even-odd inside test over all loops.
inline bool InsideOutline(const std::vector<std::vector<POINT3_t>>& outlines, const POINT3_t& p) {
  bool inside = false;
  for (const std::vector<POINT3_t>& loop : outlines) {
    for (size_t i = 0, j = loop.size() - 2; i + 1 < loop.size(); j = i++) {
      if ((loop[i].y > p.y) != (loop[j].y > p.y) &&
          p.x < (loop[j].x - loop[i].x) * (p.y - loop[i].y) / (loop[j].y - loop[i].y) + loop[i].x) {
        inside = !inside;
      }
    }
  }
  return inside;
}

}  // namespace letters
