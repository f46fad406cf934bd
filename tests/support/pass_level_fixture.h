// Test and benchmark helpers for the passes of one 2.5-axis level: levels
// built from closed polygons (a rectangle with a round island, an L, a
// letter outline with a narrow neck), the passes read back from the region
// nodes, and two checks made with Clipper, independently of the code under
// test: the least distance of the passes from the walls, and what the tool
// disc swept along the passes leaves of the region.
//
// Header only, so that the benchmarks can use it without the test support
// library; users link polyclipping.
#pragma once

#include <polyclipping/clipper.hpp>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "pocket_meter.h"
#include "tah.h"
#include "tahnest.h"
#include "trace.h"
#include "tracenest.h"

namespace passlevel {

using Polygon = std::vector<POINT3_t>;

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kClipperScale = 1e4;

inline Polygon Rectangle(double x0, double y0, double x1, double y1) {
  return {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
}
// A regular polygon of the sides, counter-clockwise or clockwise.
inline Polygon Circle(double cx, double cy, double radius, int32_t sides, bool counterClockwise) {
  Polygon points;
  for (int32_t i = 0; i < sides; ++i) {
    const double a = 2.0 * kPi * i / sides * (counterClockwise ? 1.0 : -1.0);
    points.push_back({cx + radius * std::cos(a), cy + radius * std::sin(a), 0});
  }
  return points;
}
// An L: 60 x 60 less the 30 x 30 corner at the top right.
inline Polygon LShape() { return {{0, 0, 0}, {60, 0, 0}, {60, 30, 0}, {30, 30, 0}, {30, 60, 0}, {0, 60, 0}}; }
// A letter outline: two 24 x 24 bowls joined by a 7 mm neck 10 long.
inline Polygon LetterWithNeck() {
  return {{0, 0, 0},    {24, 0, 0},    {24, 8.5, 0},  {34, 8.5, 0}, {34, 0, 0},
          {58, 0, 0},   {58, 24, 0},   {34, 24, 0},   {34, 15.5, 0}, {24, 15.5, 0},
          {24, 24, 0},  {0, 24, 0}};
}

// A closed trace through the points (the first repeated at the end).
inline TRACE_t* ClosedTrace(const Polygon& points, double z = 0.0) {
  TRACE_t* trace = nullptr;
  for (POINT3_t p : points) {
    p.z = z;
    if (TraceAppendPoint(&p, &trace) < 0) return trace;
  }
  POINT3_t first = points.front();
  first.z = z;
  (void)TraceAppendPoint(&first, &trace);
  return trace;
}

struct LevelFree {
  void operator()(ZLEVEL_t* level) const { TahLevelListFree(&level); }
};
using LevelPtr = std::unique_ptr<ZLEVEL_t, LevelFree>;

// A level at z over the polygons (outer loops counter-clockwise, islands
// clockwise); nested when asked, else one flat node per boundary.
inline LevelPtr MakeLevel(const std::vector<Polygon>& polygons, double z, bool nested) {
  ZLEVEL_t* level = nullptr;
  if (TahLevelCreate(z, &level) < 0) return nullptr;
  LevelPtr held(level);
  for (const Polygon& polygon : polygons) {
    if (TraceListAppendTrace(ClosedTrace(polygon, z), &level->boundaries) < 0) return nullptr;
  }
  if (nested ? TahLevelNestBuild(level) < 0 : TahLevelNestFromBoundaries(level) < 0) return nullptr;
  return held;
}

// One trace of the passes with the tag of its list node.
struct Move {
  int32_t tag;
  pocketmeter::Points points;
};

// Every region node of a nest: the top nodes and the regions inside islands.
inline void Regions(TRACENEST_t* nest, std::vector<TRACENEST_t*>* out) {
  if (nest == nullptr) return;
  TRACENEST_t* node = nest;
  do {
    out->push_back(node);
    if (node->children != nullptr) {
      TRACENEST_t* island = node->children;
      do {
        Regions(island->children, out);
        island = BsListNext(island);
      } while (island != node->children);
    }
    node = BsListNext(node);
  } while (node != nest);
}

// The traces of every pass group of every region, in order.
inline std::vector<Move> LevelMoves(TRACENEST_t* nest) {
  std::vector<TRACENEST_t*> regions;
  Regions(nest, &regions);
  std::vector<Move> moves;
  for (TRACENEST_t* region : regions) {
    TRACEGROUP_t* groups = region->passGroups;
    if (groups == nullptr) continue;
    TRACEGROUP_t* group = groups;
    do {
      TRACELISTNODE_t* node = group->traces;
      if (node != nullptr) {
        do {
          if (node->trace != nullptr) moves.push_back({node->tag, pocketmeter::PolylineOf(node->trace, 0.2, 0.002)});
          node = BsListNext(node);
        } while (node != group->traces);
      }
      group = BsListNext(group);
    } while (group != groups);
  }
  return moves;
}

inline int32_t GroupCount(TRACENEST_t* nest) {
  std::vector<TRACENEST_t*> regions;
  Regions(nest, &regions);
  int32_t count = 0;
  for (TRACENEST_t* region : regions) count += BsListCount(region->passGroups);
  return count;
}

// The least XY distance from the moves to the walls.
inline double Clearance(const std::vector<Polygon>& walls, const std::vector<Move>& moves) {
  std::vector<pocketmeter::Points> paths;
  for (const Move& move : moves) paths.push_back(move.points);
  return pocketmeter::WallClearance(walls, paths);
}

inline ClipperLib::Path ToPath(const pocketmeter::Points& points) {
  ClipperLib::Path path;
  for (const POINT3_t& p : points) {
    path.emplace_back(static_cast<ClipperLib::cInt>(std::llround(p.x * kClipperScale)),
                      static_cast<ClipperLib::cInt>(std::llround(p.y * kClipperScale)));
  }
  return path;
}

inline double Area(const ClipperLib::Paths& paths) {
  double area = 0;
  for (const ClipperLib::Path& path : paths) area += ClipperLib::Area(path);
  return area / (kClipperScale * kClipperScale);
}

// What of the region (polygons, even-odd) the tool of radius r swept along
// the moves (open paths, round ends) leaves, and of it what is wider than
// width (the rest opened by width / 2).
struct Uncut {
  double area = 0;
  double wideArea = 0;
};
inline Uncut MeasureUncut(const std::vector<Polygon>& region, const std::vector<Move>& moves, double r,
                          double width) {
  ClipperLib::ClipperOffset sweep;
  for (const Move& move : moves) {
    if (move.points.size() >= 2) sweep.AddPath(ToPath(move.points), ClipperLib::jtRound, ClipperLib::etOpenRound);
  }
  sweep.ArcTolerance = 0.001 * kClipperScale;
  ClipperLib::Paths swept;
  sweep.Execute(swept, r * kClipperScale);
  ClipperLib::Paths material;
  for (const Polygon& polygon : region) material.push_back(ToPath(polygon));
  ClipperLib::Clipper clipper;
  clipper.AddPaths(material, ClipperLib::ptSubject, true);
  clipper.AddPaths(swept, ClipperLib::ptClip, true);
  ClipperLib::Paths left;
  clipper.Execute(ClipperLib::ctDifference, left, ClipperLib::pftEvenOdd, ClipperLib::pftNonZero);
  Uncut uncut;
  uncut.area = std::fabs(Area(left));
  ClipperLib::ClipperOffset open;
  open.AddPaths(left, ClipperLib::jtRound, ClipperLib::etClosedPolygon);
  ClipperLib::Paths core;
  open.Execute(core, -width / 2 * kClipperScale);
  uncut.wideArea = std::fabs(Area(core));
  return uncut;
}

}  // namespace passlevel
