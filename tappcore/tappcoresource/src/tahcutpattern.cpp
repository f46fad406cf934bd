#include "tahcutpattern.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <numbers>
#include <vector>

#include "array.h"
#include "box.h"
#include "bslist.h"
#include "cvarctess.h"
#include "error.h"
#include "pathoutput.h"
#include "ring.h"
#include "trace.h"
#include "tracealong.h"
#include "tracebuild.h"
#include "traceclosest.h"
#include "tracecross.h"
#include "tracejoin.h"
#include "tracelocate.h"
#include "traceloops.h"
#include "tracemeasure.h"
#include "tolerance.h"
#include "tracenest.h"
#include "traceoffsetclosed.h"
#include "tracepolyline.h"
#include "tracerestart.h"
#include "tah.h"
#include "tahoffset.h"
#include "tracefacing.h"
#include "tracegraph.h"
#include "tracepocketing.h"
#include "traceregionfile.h"
#include "traceround.h"
#include "vcut.h"

namespace {

constexpr double kNearSide = 1e-6;
constexpr double kShortStep = 1e-6;
constexpr double kTiny = 1e-14;
constexpr double kBelowRightAngle = 1.5707963267948866;
constexpr double kMinSine = 0.001;
constexpr int32_t kMaxRampVertices = 100000;
// Circles with more chords than this are refused (the count would not be a
// sensible polyline any more).
constexpr double kMaxCircleChords = 10000000.0;

double DistanceXY(const POINT3_t& a, const POINT3_t& b) { return std::hypot(b.x - a.x, b.y - a.y); }

std::vector<TRACEVERTEX_t> Vertices(const TRACE_t* trace) {
  std::vector<TRACEVERTEX_t> out;
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& v) { out.push_back(v); });
  return out;
}

bool FirstPoint(const TRACE_t* trace, POINT3_t* point) {
  if (trace == nullptr || trace->first == nullptr) return false;
  *point = TraceVertexPoint(TraceNodeVertex(trace->first));
  return true;
}

bool LastPoint(const TRACE_t* trace, POINT3_t* point) {
  if (trace == nullptr || trace->first == nullptr) return false;
  *point = TraceVertexPoint(TraceNodeVertex(BsListPrev(trace->first)));
  return true;
}

// Unit XY direction of the first (fromEnd: last) segment longer than 1e-6.
bool EndDirectionXY(const TRACE_t* trace, bool fromEnd, POINT3_t* direction) {
  if (trace == nullptr || trace->first == nullptr) return false;
  const RINGNODE_t* from = fromEnd ? BsListPrev(trace->first) : trace->first;
  const RINGNODE_t* stop = from;
  do {
    const RINGNODE_t* to = fromEnd ? BsListPrev(from) : BsListNext(from);
    if (fromEnd ? from == trace->first : to == trace->first) break;
    const POINT3_t a = TraceVertexPoint(TraceNodeVertex(fromEnd ? to : from));
    const POINT3_t b = TraceVertexPoint(TraceNodeVertex(fromEnd ? from : to));
    const double d = DistanceXY(a, b);
    if (d > kShortStep) {
      *direction = {(b.x - a.x) / d, (b.y - a.y) / d, 0.0};
      return true;
    }
    from = to;
  } while (from != stop);
  return false;
}

double ChordTolerance() {
  double chord = 0.0;
  if (MathGetTolerance(TOL_CHORD, &chord) < 0) chord = 0.001;
  return chord;
}

int32_t AppendVertexAt(const POINT3_t& point, TRACE_t* ring) {
  TRACEVERTEX_t vertex{};
  TraceVertexSetPoint(&vertex, point);
  ERR_PASS(RingAppend(ring, &vertex));
  return 0;
}

// A trace through count points, its nodes in one block; null for none.
int32_t TraceFromPoints(const POINT3_t* points, size_t count, TRACE_t** out) {
  *out = nullptr;
  if (count == 0) return 0;
  TRACE_t* made = nullptr;
  ERR_PASS(RingCreateReserved(sizeof(TRACEVERTEX_t), static_cast<int32_t>(count), &made));
  TracePtr owned(made);
  for (size_t i = 0; i < count; ++i) ERR_PASS(AppendVertexAt(points[i], made));
  *out = owned.release();
  return 0;
}

int32_t TraceFromPoints(const std::vector<POINT3_t>& points, TRACE_t** out) {
  return TraceFromPoints(points.data(), points.size(), out);
}

int32_t TraceFromVertices(const std::vector<TRACEVERTEX_t>& vertices, TRACE_t** out) {
  TRACE_t* made = nullptr;
  ERR_PASS(RingCreateReserved(sizeof(TRACEVERTEX_t), static_cast<int32_t>(vertices.size()), &made));
  for (const TRACEVERTEX_t& v : vertices) {
    const int32_t rc = RingAppend(made, &v);
    if (rc < 0) {
      RingFree(&made);
      ERR_RETURN(rc);
    }
  }
  *out = made;
  return 0;
}

// The trace that point starts on: the node's boundary when it lies within
// 1e-6 of it, else the first island that does; null when none is near or
// the side test refuses the nearest segment's end vertices.
template <class SideTest>
const TRACE_t* SideTraceAt(const POINT3_t& point, const TRACENEST_t* node, SideTest accepts) {
  auto probe = [&](const TRACE_t* trace, bool* near) -> bool {
    *near = false;
    if (trace == nullptr || trace->first == nullptr) return false;
    POINT3_t nearest{};
    double distance = 1e10;
    double t = 0.0;
    TRACEVERTEX_t* v0 = nullptr;
    TRACEVERTEX_t* v1 = nullptr;
    RINGNODE_t* at = nullptr;
    RINGNODE_t* next = nullptr;
    TraceClosestPointXY(&point, trace, &nearest, &distance, &t, &v0, &v1, &at, &next);
    if (v0 == nullptr || v1 == nullptr || !(distance <= kNearSide)) return false;
    *near = true;
    return accepts(v0->flags, v1->flags);
  };
  bool near = false;
  if (probe(node->trace, &near)) return node->trace;
  if (near) return nullptr;
  for (TRACENEST_t* child = node->children; child != nullptr;) {
    if (probe(child->trace, &near)) return child->trace;
    if (near) return nullptr;
    child = BsListNext(child);
    if (child == node->children) break;
  }
  return nullptr;
}

// Puts the trace in a new node with the code in front of the group's list.
int32_t PrependEntry(TRACE_t** trace, int32_t code, TRACEGROUP_t* group) {
  TRACELISTNODE_t* made = nullptr;
  ERR_PASS(TraceListNodeCreate(*trace, &made));
  *trace = nullptr;
  made->tag = code;
  BsListPrepend(made, &group->traces);
  return 0;
}

// The region's boundary and islands prepared once for the many crossing
// tests of one call.
struct RegionRefs {
  std::vector<TRACECROSSREF_t*> refs;
  std::vector<std::vector<POINT3_t>> loops;  // boundary first, then the islands
  std::vector<BOX_t> boxes;
  RegionRefs() = default;
  RegionRefs(const RegionRefs&) = delete;
  RegionRefs& operator=(const RegionRefs&) = delete;
  ~RegionRefs() {
    for (TRACECROSSREF_t*& ref : refs) TraceCrossRefFree(&ref);
  }
  int32_t Prepare(const TRACENEST_t* node) {
    auto add = [&](const TRACE_t* trace) -> int32_t {
      if (trace == nullptr || trace->first == nullptr) return 0;
      TRACECROSSREF_t* ref = nullptr;
      ERR_PASS(TraceCrossRefCreate(0.0, trace, &ref));
      refs.push_back(ref);
      std::vector<POINT3_t> loop;
      TraceForEachVertex(trace, [&](const TRACEVERTEX_t& v) { loop.push_back(TraceVertexPoint(&v)); });
      BOX_t box{};
      TraceGetBox(trace, &box);
      loops.push_back(std::move(loop));
      boxes.push_back(box);
      return 0;
    };
    ERR_PASS(add(node->trace));
    ERR_PASS(TraceListForEach(node->children, [&](TRACENEST_t* child) -> int32_t { return add(child->trace); }));
    // Loops with arcs are located exactly, not from their vertices.
    bool straight = TraceHasArcs(node->trace) == 0;
    TraceListForEach(node->children, [&](TRACENEST_t* child) { straight = straight && TraceHasArcs(child->trace) == 0; });
    if (!straight || node->trace == nullptr || node->trace->first == nullptr) loops.clear();
    return 0;
  }
};

// Even-odd test of a point against one loop of straight segments; *near
// when the point lies within 1e-6 of a segment (left to the exact test).
bool LoopHolds(const std::vector<POINT3_t>& loop, const POINT3_t& point, bool* near) {
  bool inside = false;
  const size_t n = loop.size();
  for (size_t i = 0; i < n; ++i) {
    const POINT3_t& a = loop[i];
    const POINT3_t& b = loop[(i + 1) % n];
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((point.x - a.x) * dx + (point.y - a.y) * dy) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    if (std::hypot(a.x + t * dx - point.x, a.y + t * dy - point.y) <= kNearSide) *near = true;
    if ((a.y > point.y) != (b.y > point.y) && point.x < a.x + (point.y - a.y) * dx / dy) inside = !inside;
  }
  return inside;
}

// TraceNestLocatePointInRegion, answered from the prepared loops when the
// point lies clear of every loop (the loops must be polylines).
int32_t LocateInRegion(const POINT3_t& point, const TRACENEST_t* node, const RegionRefs* refs, int32_t* where) {
  *where = 0;
  if (refs != nullptr && !refs->loops.empty()) {
    bool near = false;
    bool inRegion = LoopHolds(refs->loops[0], point, &near);
    for (size_t k = 1; inRegion && !near && k < refs->loops.size(); ++k) {
      const BOX_t& box = refs->boxes[k];
      if (point.x < box.minX - 1 || point.x > box.maxX + 1 || point.y < box.minY - 1 || point.y > box.maxY + 1) {
        continue;
      }
      if (LoopHolds(refs->loops[k], point, &near)) inRegion = false;
    }
    if (!near) {
      *where = inRegion ? 1 : 0;
      return 0;
    }
  }
  ERR_PASS(TraceNestLocatePointInRegion(&point, node, node->children, where));
  return 0;
}

// 1 when the trace crosses the node's boundary or an island's trace.
int32_t CrossesRegion(const TRACE_t* trace, const TRACENEST_t* node, const RegionRefs* refs, int32_t* crosses) {
  *crosses = 0;
  if (node == nullptr) return 0;
  if (refs != nullptr) {
    for (TRACECROSSREF_t* ref : refs->refs) {
      ERR_PASS(TraceCrossRefTest(ref, trace, crosses));
      if (*crosses != 0) return 0;
    }
    return 0;
  }
  ERR_PASS(TraceCrossesTrace(0.0, trace, node->trace, crosses));
  if (*crosses != 0) return 0;
  for (TRACENEST_t* child = node->children; child != nullptr;) {
    ERR_PASS(TraceCrossesTrace(0.0, trace, child->trace, crosses));
    if (*crosses != 0) return 0;
    child = BsListNext(child);
    if (child == node->children) break;
  }
  return 0;
}

// True when every point of the trace lies farther than the radius (and a
// rounding margin) from the centre in XY: a circle about it cannot cross it.
bool ClearOfCircle(const TRACE_t* trace, const POINT3_t& centre, double radius) {
  POINT3_t nearest{};
  double distance = 0.0, t = 0.0;
  TraceClosestPointXY(&centre, trace, &nearest, &distance, &t, nullptr, nullptr, nullptr, nullptr);
  return distance > radius * (1.0 + 1e-9) + 1e-9;
}

// The circle against the referenced loops, stopping at the first crossing.
// A straight loop lies in the box of its vertices: one whose box is apart
// from the circle's cannot cross it, and its test (a segment table of the
// circle each) is left out, as is loop k when near(k, box) says no segment
// of it comes near the circle's box.
template <typename Near>
int32_t CircleCrossesRefs(const TRACE_t* circle, const RegionRefs& refs, Near near, int32_t* crosses) {
  *crosses = 0;
  BOX_t box{};
  TraceGetBox(circle, &box);
  BoxGrowBy(&box, kNearSide);
  for (size_t k = 0; k < refs.refs.size(); ++k) {
    const BOX_t& loop = refs.boxes[k];
    if (loop.minX > box.maxX || loop.maxX < box.minX || loop.minY > box.maxY || loop.maxY < box.minY) continue;
    if (!near(k, box)) continue;
    ERR_PASS(TraceCrossRefTest(refs.refs[k], circle, crosses));
    if (*crosses != 0) return 0;
  }
  return 0;
}

// CrossesRegion for a circle about centre: the loops clear of it are not
// walked pair by pair (a long boundary would be, for every entry circle).
int32_t CircleCrossesRegion(const TRACE_t* circle, const POINT3_t& centre, double radius, const TRACENEST_t* node,
                            const RegionRefs* refs, int32_t* crosses) {
  *crosses = 0;
  if (node == nullptr) return 0;
  if (refs != nullptr && refs->loops.empty()) return CrossesRegion(circle, node, refs, crosses);
  if (refs != nullptr) return CircleCrossesRefs(circle, *refs, [](size_t, const BOX_t&) { return true; }, crosses);
  if (!ClearOfCircle(node->trace, centre, radius)) {
    ERR_PASS(TraceCrossesTrace(0.0, circle, node->trace, crosses));
    if (*crosses != 0) return 0;
  }
  for (TRACENEST_t* child = node->children; child != nullptr;) {
    if (!ClearOfCircle(child->trace, centre, radius)) {
      ERR_PASS(TraceCrossesTrace(0.0, circle, child->trace, crosses));
      if (*crosses != 0) return 0;
    }
    child = BsListNext(child);
    if (child == node->children) break;
  }
  return 0;
}

// A long straight loop of the region with its segments (vertex k to k + 1,
// the last to the first) bucketed once, so the helix tests about one point
// or one small circle do not walk the whole loop for every group: a square
// grid over its box whose cells list the segments whose boxes reach them,
// and horizontal bands listing the segments whose y ranges reach them.
struct LoopGrid {
  const std::vector<POINT3_t>* loop = nullptr;
  double x0 = 0.0, y0 = 0.0, cellX = 0.0, cellY = 0.0;
  int32_t side = 0;  // 0: no grid, the loop is walked whole
  std::vector<std::vector<int32_t>> cells;
  std::vector<std::vector<int32_t>> bands;

  // Loops with fewer segments are walked whole.
  static constexpr size_t kLeastSegments = 64;

  // Monotone in value, so a range of values maps onto a range of indices.
  static int32_t Index(double value, double origin, double cell, int32_t count) {
    const double at = std::floor((value - origin) / cell);
    return static_cast<int32_t>(std::clamp(at, 0.0, static_cast<double>(count - 1)));
  }
  int32_t Column(double x) const { return Index(x, x0, cellX, side); }
  int32_t Row(double y) const { return Index(y, y0, cellY, side); }

  void Build(const std::vector<POINT3_t>& points) {
    loop = &points;
    const size_t n = points.size();
    if (n < kLeastSegments) return;
    double x1 = -1e300, y1 = -1e300;
    x0 = 1e300;
    y0 = 1e300;
    for (const POINT3_t& p : points) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
      x0 = std::min(x0, p.x);
      y0 = std::min(y0, p.y);
      x1 = std::max(x1, p.x);
      y1 = std::max(y1, p.y);
    }
    const int32_t count = std::clamp(static_cast<int32_t>(std::sqrt(static_cast<double>(n))), 1, 256);
    cellX = std::max(x1 - x0, 1e-9) / count;
    cellY = std::max(y1 - y0, 1e-9) / count;
    side = count;
    cells.assign(static_cast<size_t>(side) * side, {});
    bands.assign(static_cast<size_t>(side), {});
    for (size_t i = 0; i < n; ++i) {
      const POINT3_t& a = points[i];
      const POINT3_t& b = points[(i + 1) % n];
      const int32_t c0 = Column(std::min(a.x, b.x)), c1 = Column(std::max(a.x, b.x));
      const int32_t r0 = Row(std::min(a.y, b.y)), r1 = Row(std::max(a.y, b.y));
      for (int32_t r = r0; r <= r1; ++r) {
        bands[static_cast<size_t>(r)].push_back(static_cast<int32_t>(i));
        for (int32_t c = c0; c <= c1; ++c) cells[static_cast<size_t>(r) * side + c].push_back(static_cast<int32_t>(i));
      }
    }
  }

  // True when visit(i) is for a segment listed in a cell the box reaches
  // (a segment may come more than once).
  template <class Visit>
  bool AnyInCells(double minX, double minY, double maxX, double maxY, Visit visit) const {
    const int32_t c0 = Column(minX), c1 = Column(maxX), r0 = Row(minY), r1 = Row(maxY);
    for (int32_t r = r0; r <= r1; ++r) {
      for (int32_t c = c0; c <= c1; ++c) {
        for (const int32_t i : cells[static_cast<size_t>(r) * side + c]) {
          if (visit(i)) return true;
        }
      }
    }
    return false;
  }

  // True when some segment's box comes within gap of the box; without a
  // grid, always true (the caller tests the loop itself).
  bool AnySegmentNear(const BOX_t& box, double gap) const {
    if (side == 0) return true;
    const std::vector<POINT3_t>& points = *loop;
    const size_t n = points.size();
    return AnyInCells(box.minX - gap, box.minY - gap, box.maxX + gap, box.maxY + gap, [&](int32_t i) {
      const POINT3_t& a = points[static_cast<size_t>(i)];
      const POINT3_t& b = points[(static_cast<size_t>(i) + 1) % n];
      return !(std::min(a.x, b.x) > box.maxX + gap || std::max(a.x, b.x) < box.minX - gap ||
               std::min(a.y, b.y) > box.maxY + gap || std::max(a.y, b.y) < box.minY - gap);
    });
  }

  // LoopHolds, from the band of the point for the even-odd count and the
  // cells about it for the nearness test; the same comparisons on the same
  // segments give the same answers.
  bool Holds(const POINT3_t& point, bool* near) const {
    if (side == 0 || !std::isfinite(point.x) || !std::isfinite(point.y)) return LoopHolds(*loop, point, near);
    const std::vector<POINT3_t>& points = *loop;
    const size_t n = points.size();
    bool inside = false;
    for (const int32_t i : bands[static_cast<size_t>(Row(point.y))]) {
      const POINT3_t& a = points[static_cast<size_t>(i)];
      const POINT3_t& b = points[(static_cast<size_t>(i) + 1) % n];
      const double dx = b.x - a.x;
      const double dy = b.y - a.y;
      if ((a.y > point.y) != (b.y > point.y) && point.x < a.x + (point.y - a.y) * dx / dy) inside = !inside;
    }
    // A segment within kNearSide has its box that near too (with room for
    // the rounding of the foot point).
    const double reach = 2.0 * kNearSide + 1e-9 * (1.0 + std::fabs(point.x) + std::fabs(point.y));
    const bool close = AnyInCells(point.x - reach, point.y - reach, point.x + reach, point.y + reach, [&](int32_t i) {
      const POINT3_t& a = points[static_cast<size_t>(i)];
      const POINT3_t& b = points[(static_cast<size_t>(i) + 1) % n];
      const double dx = b.x - a.x;
      const double dy = b.y - a.y;
      const double len2 = dx * dx + dy * dy;
      double t = len2 > 0 ? ((point.x - a.x) * dx + (point.y - a.y) * dy) / len2 : 0;
      t = std::clamp(t, 0.0, 1.0);
      return std::hypot(a.x + t * dx - point.x, a.y + t * dy - point.y) <= kNearSide;
    });
    if (close) *near = true;
    return inside;
  }
};

// The circle of the last helix, kept for the next: its points array and
// trace are rewritten in place while the point count stays the same.
struct HelixScratch {
  ArrayPtr points;
  TracePtr circle;
};

// The region's loops gridded for the helix tests, one per prepared loop.
struct RegionGrids {
  std::vector<LoopGrid> grids;
  void Prepare(const RegionRefs& refs) {
    grids.resize(refs.loops.size());
    for (size_t k = 0; k < refs.loops.size(); ++k) grids[k].Build(refs.loops[k]);
  }
};

// LocateInRegion through the grids of the prepared loops.
int32_t LocateInGriddedRegion(const POINT3_t& point, const TRACENEST_t* node, const RegionRefs* refs,
                              const RegionGrids* grids, int32_t* where) {
  if (refs == nullptr || grids == nullptr || refs->loops.empty() || grids->grids.size() != refs->loops.size()) {
    return LocateInRegion(point, node, refs, where);
  }
  *where = 0;
  bool near = false;
  bool inRegion = grids->grids[0].Holds(point, &near);
  for (size_t k = 1; inRegion && !near && k < refs->loops.size(); ++k) {
    const BOX_t& box = refs->boxes[k];
    if (point.x < box.minX - 1 || point.x > box.maxX + 1 || point.y < box.minY - 1 || point.y > box.maxY + 1) {
      continue;
    }
    if (grids->grids[k].Holds(point, &near)) inRegion = false;
  }
  if (!near) {
    *where = inRegion ? 1 : 0;
    return 0;
  }
  ERR_PASS(TraceNestLocatePointInRegion(&point, node, node->children, where));
  return 0;
}

// CircleCrossesRegion, leaving out the loops whose gridded segments all lie
// apart from the circle's box: the crossing test only pairs segments whose
// boxes come within EPS_LENGTH_POINT, so it would find nothing there.
int32_t CircleCrossesGriddedRegion(const TRACE_t* circle, const POINT3_t& centre, double radius,
                                   const TRACENEST_t* node, const RegionRefs* refs, const RegionGrids* grids,
                                   int32_t* crosses) {
  if (node == nullptr || refs == nullptr || grids == nullptr || refs->loops.empty() ||
      grids->grids.size() != refs->refs.size()) {
    return CircleCrossesRegion(circle, centre, radius, node, refs, crosses);
  }
  const auto near = [grids](size_t k, const BOX_t& box) {
    return grids->grids[k].AnySegmentNear(box, 2.0 * EPS_LENGTH_POINT);
  };
  return CircleCrossesRefs(circle, *refs, near, crosses);
}

}  // namespace

namespace {

// The helix tests of TahHelixEntry with what they read of the region taken
// once: the same calls on the same loops, with those left out that cannot
// change the answer.
struct HelixRegion {
  const TRACENEST_t* node = nullptr;
  struct Loop {
    const TRACE_t* trace = nullptr;
    bool straight = false;  // has vertices and no arcs: boxes and grid stand for its segments
    BOX_t box{};            // TraceGetBox
    std::vector<POINT3_t> points;
    LoopGrid grid;
  };
  std::vector<Loop> loops;            // the boundary, then the islands in order
  TRACELOCATOR_t* locator = nullptr;  // of a long boundary
  HelixScratch scratch;
  HelixRegion() = default;
  HelixRegion(const HelixRegion&) = delete;
  HelixRegion& operator=(const HelixRegion&) = delete;
  ~HelixRegion() { TraceLocatorFree(&locator); }
};

// CircleCrossesRegion(circle, centre, radius, node, nullptr): a straight
// loop with no segment box within 2 x EPS_LENGTH_POINT of the circle's box
// is left out, as the crossing test pairs only segments whose boxes come
// within EPS_LENGTH_POINT.
int32_t PreparedCircleCrosses(const TRACE_t* circle, const POINT3_t& centre, double radius,
                              const HelixRegion& region, int32_t* crosses) {
  *crosses = 0;
  BOX_t box{};
  TraceGetBox(circle, &box);
  const double gap = 2.0 * EPS_LENGTH_POINT;
  for (const HelixRegion::Loop& loop : region.loops) {
    if (loop.straight) {
      const BOX_t& b = loop.box;
      if (b.minX > box.maxX + gap || b.maxX < box.minX - gap || b.minY > box.maxY + gap || b.maxY < box.minY - gap) {
        continue;
      }
      if (!loop.grid.AnySegmentNear(box, gap)) continue;
    }
    if (loop.trace == nullptr || ClearOfCircle(loop.trace, centre, radius)) continue;
    ERR_PASS(TraceCrossesTrace(0.0, circle, loop.trace, crosses));
    if (*crosses != 0) return 0;
  }
  return 0;
}

// TraceNestLocatePointInRegion(point, node, node->children): the boundary
// through its locator when long, an island whose box the point lies outside
// answered as TracePointInside answers it (outside) without the walk.
int32_t PreparedLocate(const POINT3_t& point, const HelixRegion& region, int32_t* where) {
  *where = 0;
  const HelixRegion::Loop& outer = region.loops.front();
  int32_t within = 0;
  BoxContainsPoint2D(&point, &outer.box, &within);
  if (!within) return 0;
  if (region.locator != nullptr) {
    ERR_PASS(TraceLocatorPointInside(region.locator, &point, where));
  } else {
    ERR_PASS(TracePointInside(&point, outer.trace, where));
  }
  for (size_t k = 1; k < region.loops.size() && *where == 1; ++k) {
    const HelixRegion::Loop& island = region.loops[k];
    const BOX_t& b = island.box;
    int32_t location = 0;
    const bool apart = island.trace != nullptr && island.trace->first != nullptr &&
                       (point.x < b.minX - EPS_ZERO || point.x > b.maxX + EPS_ZERO || point.y < b.minY - EPS_ZERO ||
                        point.y > b.maxY + EPS_ZERO);
    if (!apart) ERR_PASS(TracePointInside(&point, island.trace, &location));
    if (location == -1) *where = -1;
    if (location == 1) *where = 0;
  }
  return 0;
}

}  // namespace

// ---- Ramps --------------------------------------------------------------------

namespace {

// One ramp step: next's XY raised from current along the slope, cut short
// where the ramp reaches its length. False for a step not longer than
// kShortStep (nothing reached, accumulated unchanged).
bool RampStepPoint(const POINT3_t& current, const POINT3_t& next, double slope, double length, double* accumulated,
                   POINT3_t* point) {
  POINT3_t made{next.x, next.y, current.z + slope * DistanceXY(current, next)};
  const double r = MathDistance(current, made);
  if (!(r > kShortStep)) return false;
  *accumulated += r;
  if (*accumulated > length - kTiny) {
    const double keep = r - (*accumulated - length);
    made = MathAdd(current, MathScale(MathSub(made, current), keep / r));
    *accumulated = length;
  }
  *point = made;
  return true;
}

}  // namespace

int32_t TahRampStep(const POINT3_t* current, const POINT3_t* next, double slope, double length,
                    double* accumulated, POINT3_t* point, TRACE_t* ring) {
  if (current == nullptr || next == nullptr || accumulated == nullptr || point == nullptr || ring == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  POINT3_t made{};
  if (!RampStepPoint(*current, *next, slope, length, accumulated, &made)) ERR_RETURN(ERR_DEGENERATE);
  ERR_PASS(AppendVertexAt(made, ring));
  *point = made;
  return 0;
}

int32_t TahCloseLoopAtReturn(double tol, TRACE_t** trace) {
  if (trace == nullptr || *trace == nullptr) return 0;
  std::vector<TRACEVERTEX_t> v = Vertices(*trace);
  if (v.empty()) return 0;
  const POINT3_t start = TraceVertexPoint(&v[0]);
  double along = 0.0;
  size_t end = 0;
  for (size_t i = 1; i < v.size(); ++i) {
    along += DistanceXY(TraceVertexPoint(&v[i - 1]), TraceVertexPoint(&v[i]));
    if (along >= tol && MathDistance(TraceVertexPoint(&v[i]), start) <= tol) {
      end = i;
      break;
    }
  }
  if (end == 0) return 0;
  v.resize(end + 1);
  TRACE_t* loop = nullptr;
  ERR_PASS(TraceFromVertices(v, &loop));
  TracePtr owned(loop);
  ERR_PASS(TraceClose(loop));
  double area = 0.0;
  if (TraceArea(loop, &area) < 0 || std::fabs(area) < tol) {
    ErrorReport(ERR_FAILED, __FILE__, __LINE__);
    return 0;
  }
  RingFree(trace);
  *trace = owned.release();
  return 1;
}

namespace {

// A ramp's vertices from its top down: the climbing points reversed, the
// record of the trace vertex nearest the end (at firstAt, its position
// moved there), and the end itself when apart from it. Empty for no ramp.
struct RampPoints {
  std::vector<POINT3_t> points;
  TRACEVERTEX_t first{};
  size_t firstAt = 0;
};

int32_t BuildRampPoints(double tol, const POINT3_t* end, const TRACE_t* trace, double length, double angle,
                        RampPoints* ramp) {
  std::vector<POINT3_t>& out = ramp->points;
  out.clear();
  if (!(std::sin(angle) > kTiny)) return 0;
  double traceLength = 0.0;
  ERR_PASS(TraceLength(trace, &traceLength));
  if (!(traceLength >= 3.0 * tol)) return 0;

  // A work copy only where the trace has to change: arcs tessellated, an
  // open trace closed where it returns to its start.
  TracePtr copy;
  const TRACE_t* work = trace;
  if (TraceHasArcs(trace) != 0) {
    TRACE_t* made = nullptr;
    ERR_PASS(TraceToPolyline(tol, trace, &made));
    copy.reset(made);
    work = made;
  }
  if (TraceIsClosedXY(work) != 1) {
    TRACE_t* made = copy.release();
    if (made == nullptr) ERR_PASS(TraceCopy(trace, &made));
    const int32_t rc = TahCloseLoopAtReturn(tol, &made);
    copy.reset(made);
    ERR_PASS(rc);
    work = made;
  }
  const bool closed = TraceIsClosedXY(work) == 1;

  POINT3_t nearest{};
  double distance = 1e10;
  double t = 0.0;
  TRACEVERTEX_t* v0 = nullptr;
  TRACEVERTEX_t* v1 = nullptr;
  RINGNODE_t* at = nullptr;
  RINGNODE_t* next = nullptr;
  TraceClosestPointXY(end, work, &nearest, &distance, &t, &v0, &v1, &at, &next);
  if (at == nullptr || v0 == nullptr) ERR_RETURN(ERR_FAILED);

  // The positions only: a ramp circles the trace many times, and whole
  // vertex records are copied for its first vertex alone.
  std::vector<POINT3_t> v;
  v.reserve(static_cast<size_t>(RingCount(work)));
  size_t k = 0;
  {
    RINGNODE_t* node = work->first;
    do {
      if (node == at) k = v.size();
      v.push_back(TraceVertexPoint(TraceNodeVertex(node)));
      node = BsListNext(node);
    } while (node != work->first);
  }
  const size_t n = v.size();
  if (n < 2) return 0;
  // Points visited: a closed copy cyclically over its distinct vertices, an
  // open one back and forth.
  const size_t distinct = closed ? n - 1 : n;
  const size_t period = closed ? distinct : 2 * (n - 1);
  if (closed && k >= distinct) k = 0;
  double turnXY = 0.0;
  for (size_t i = 1; i < n; ++i) turnXY += DistanceXY(v[i - 1], v[i]);
  if (!closed) turnXY *= 2.0;
  // A ramp that would circle the trace too often, or a trace without XY
  // length, builds nothing.
  const double turns = length * std::cos(angle) / turnXY;
  if (!(turnXY > kTiny) || !(turns * static_cast<double>(period) < kMaxRampVertices)) {
    ErrorReport(ERR_DEGENERATE, __FILE__, __LINE__);
    return 0;
  }

  ramp->first = *TraceNodeVertex(RingGetNodeAt(work, static_cast<int32_t>(k)));
  ramp->first.x = nearest.x;
  ramp->first.y = nearest.y;
  // Built from the end upward, turned round below.
  out.reserve(static_cast<size_t>(turns * static_cast<double>(period)) + 3);
  out.push_back(TraceVertexPoint(&ramp->first));
  POINT3_t current = out.back();
  const double slope = std::tan(angle);
  double accumulated = 0.0;
  double turnStart = 0.0;
  // Position in the visiting order: a closed copy from k backward, an open
  // one from k + 1 forward.
  size_t step = 0;
  auto pointAt = [&](size_t s) -> size_t {
    if (closed) return (k + distinct - (s % distinct)) % distinct;
    const size_t p = (k + 1 + s) % period;
    return p < n ? p : period - p;
  };
  while (accumulated < length - kTiny) {
    const POINT3_t target = v[pointAt(step)];
    POINT3_t made{};
    if (RampStepPoint(current, target, slope, length, &accumulated, &made)) {
      out.push_back(made);
      current = made;
    } else {
      ErrorReport(ERR_DEGENERATE, __FILE__, __LINE__);
    }
    ++step;
    if (step % period == 0) {
      if (!(accumulated > turnStart + kTiny)) {
        out.clear();
        ErrorReport(ERR_DEGENERATE, __FILE__, __LINE__);
        return 0;
      }
      turnStart = accumulated;
    }
    if (out.size() > static_cast<size_t>(kMaxRampVertices)) {
      out.clear();
      ErrorReport(ERR_DEGENERATE, __FILE__, __LINE__);
      return 0;
    }
  }
  std::reverse(out.begin(), out.end());
  ramp->firstAt = out.size() - 1;
  if (MathDistance(out.back(), *end) > kShortStep) out.push_back(*end);
  return 0;
}

// Appends the ramp's vertices from index `from` on, the first one at
// `top` when given.
int32_t AppendRampVertices(const RampPoints& ramp, size_t from, const POINT3_t* top, TRACE_t* ring) {
  for (size_t i = from; i < ramp.points.size(); ++i) {
    TRACEVERTEX_t vertex{};
    if (i == ramp.firstAt) vertex = ramp.first;
    TraceVertexSetPoint(&vertex, i == from && top != nullptr ? *top : ramp.points[i]);
    ERR_PASS(RingAppend(ring, &vertex));
  }
  return 0;
}

// The ramp's vertices from index `from` on as a new trace, the first one
// at `top` when given. Each vertex is written whole into a node of one
// ring made at once: a zero fill of the nodes first cost a second pass over
// them (path2axis_holes_bench).
int32_t RampTrace(const RampPoints& ramp, size_t from, const POINT3_t* top, TRACE_t** out) {
  ERR_PASS(RingCreateUnset(sizeof(TRACEVERTEX_t), static_cast<int32_t>(ramp.points.size() - from), out));
  RINGNODE_t* node = (*out)->first;
  for (size_t i = from; i < ramp.points.size(); ++i) {
    TRACEVERTEX_t vertex;
    std::memset(&vertex, 0, sizeof vertex);  // its padding too, as in a zeroed node
    if (i == ramp.firstAt) vertex = ramp.first;
    TraceVertexSetPoint(&vertex, i == from && top != nullptr ? *top : ramp.points[i]);
    std::memcpy(TraceNodeVertex(node), &vertex, sizeof vertex);
    node = BsListNext(node);
  }
  return 0;
}

}  // namespace

int32_t TahBuildPathRamp(double tol, const POINT3_t* end, const TRACE_t* trace, double length, double angle,
                         TRACE_t* ring) {
  if (trace == nullptr || end == nullptr || ring == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  RingClear(ring);
  RampPoints ramp;
  ERR_PASS(BuildRampPoints(tol, end, trace, length, angle, &ramp));
  const int32_t rc = AppendRampVertices(ramp, 0, nullptr, ring);
  if (rc < 0) {
    RingClear(ring);
    ERR_RETURN(rc);
  }
  return 0;
}

int32_t TahRampAlongTrace(double tol, double clipZ, const POINT3_t* end, const TRACE_t* trace, int32_t enabled,
                          double length, double angle, TRACE_t** ramp) {
  if (ramp == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *ramp = nullptr;
  if (enabled == 0 || !(length > 0.0) || !(angle > 0.0)) return 0;
  if (trace == nullptr || end == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  RampPoints made;
  ERR_PASS(BuildRampPoints(tol, end, trace, length, angle, &made));
  const std::vector<POINT3_t>& p = made.points;
  if (p.empty()) return 0;
  const size_t above = static_cast<size_t>(
      std::count_if(p.begin(), p.end(), [clipZ](const POINT3_t& point) { return point.z > clipZ; }));
  if (above == p.size()) return 0;
  // Clipped where the ramp comes down through the clip height: the vertices
  // above it left out, the last of them moved down onto it.
  size_t from = 0;
  POINT3_t cut{};
  const POINT3_t* top = nullptr;
  if (above != 0 && p[0].z > clipZ) {
    while (p[from + 1].z > clipZ) ++from;
    const POINT3_t high = p[from];
    const POINT3_t low = p[from + 1];
    const double f = (high.z - clipZ) / (high.z - low.z);
    cut = MathAdd(high, MathScale(MathSub(low, high), f));
    cut.z = clipZ;
    top = &cut;
  }
  ERR_PASS(RampTrace(made, from, top, ramp));
  return 0;
}

int32_t TahZigzagRampOnPass(double clipZ, const TRACE_t* pass, double height, double leg, double angle,
                            TRACE_t** ramp) {
  if (pass == nullptr || ramp == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *ramp = nullptr;
  const double c = std::cos(angle);
  if (!(c > kTiny)) return 0;
  // Each leg rises at the ramp angle; a flat or negative rise, a leg without
  // length or a ramp of too many legs makes no zigzag.
  const double rise = leg * std::tan(angle);
  if (!(rise > kTiny) || !(leg > kShortStep) || height < rise || !(height / rise < kMaxRampVertices)) return 0;
  std::vector<TRACEVERTEX_t> v = Vertices(pass);
  if (v.size() < 2) return 0;
  const POINT3_t start = TraceVertexPoint(&v[0]);
  POINT3_t tangent{};
  bool haveTangent = false;
  double straight = 0.0;
  for (size_t i = 1; i < v.size(); ++i) {
    const POINT3_t a = TraceVertexPoint(&v[i - 1]);
    const POINT3_t b = TraceVertexPoint(&v[i]);
    const double xy = DistanceXY(a, b);
    if (!(xy > kShortStep)) continue;
    const POINT3_t unit = MathScale(MathSub(b, a), 1.0 / MathDistance(a, b));
    if (!haveTangent) {
      tangent = unit;
      haveTangent = true;
    } else if (std::fabs(MathDot(unit, tangent) - 1.0) > kTiny) {
      break;
    }
    straight += xy;
  }
  if (!haveTangent || straight < leg - 0.01) return 0;

  std::vector<POINT3_t> points{start};
  POINT3_t at = start;
  POINT3_t direction = tangent;
  double risen = 0.0;
  while (risen < height) {
    POINT3_t next{at.x + leg * direction.x, at.y + leg * direction.y, at.z + direction.z * leg + rise};
    if (next.z > clipZ) {
      if (!(next.z > at.z) || at.z >= clipZ) break;
      const double f = (clipZ - at.z) / (next.z - at.z);
      next = MathAdd(at, MathScale(MathSub(next, at), f));
      next.z = clipZ;
      points.push_back(next);
      break;
    }
    points.push_back(next);
    at = next;
    risen += rise;
    direction = MathScale(direction, -1.0);
  }
  if (points.size() < 2) return 0;
  TRACE_t* made = nullptr;
  ERR_PASS(TraceFromPoints(points, &made));
  RingReverse(made);
  *ramp = made;
  return 0;
}

// ---- Ramp entries and horizontal engages -------------------------------------

int32_t TahAddRampEntries(double tol, double clipZ, int32_t zigzag, double leg, double angle, double height,
                          TRACENEST_t* node) {
  if (node == nullptr) return 0;
  const double s = std::sin(angle);
  const bool havePathRamp = s > kMinSine;
  const double rampLength = havePathRamp ? height / s : 0.0;
  TRACEGROUP_t* group = node->passGroups;
  if (group == nullptr) return 0;
  do {
    TRACELISTNODE_t* first = group->traces;
    POINT3_t start{};
    if (first != nullptr && FirstPoint(first->trace, &start)) {
      const TRACE_t* wall = SideTraceAt(start, node, [](int32_t a, int32_t b) {
        return a == TRACEVTX_SIDE1 && b == TRACEVTX_SIDE1;
      });
      if (wall != nullptr) {
        TRACE_t* entry = nullptr;
        int32_t code = TAH_CODE_LINEARRAMP_ENGAGE;
        if (zigzag != 0) ERR_PASS(TahZigzagRampOnPass(clipZ, first->trace, height, leg, angle, &entry));
        if (entry == nullptr && angle > kMinSine && havePathRamp) {
          code = TAH_CODE_PATHRAMP_ENGAGE;
          ERR_PASS(TahRampAlongTrace(tol, clipZ, &start, wall, 1, rampLength, angle, &entry));
        }
        if (entry != nullptr) {
          const int32_t rc = PrependEntry(&entry, code, group);
          if (rc < 0) {
            RingFree(&entry);
            ERR_RETURN(rc);
          }
        }
      }
    }
    group = BsListNext(group);
  } while (group != node->passGroups);
  return 0;
}

int32_t TahAddRampEntriesTree(double tol, double clipZ, int32_t zigzag, double leg, double angle, double height,
                              TRACENEST_t* nodes) {
  return TraceListForEach(nodes, [&](TRACENEST_t* node) -> int32_t {
    ERR_PASS(TahAddRampEntries(tol, clipZ, zigzag, leg, angle, height, node));
    return TraceListForEach(node->children, [&](TRACENEST_t* island) -> int32_t {
      ERR_PASS(TahAddRampEntriesTree(tol, clipZ, zigzag, leg, angle, height, island->children));
      return 0;
    });
  });
}

int32_t TahAddHorizontalEngages(PROJECTOR_t* projector, ARRAY_t* positions, double length, ARRAY_t* points,
                                TRACENEST_t* node) {
  if (projector != nullptr && points == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (points != nullptr) ArrayClear(points);
  if (node == nullptr || node->passGroups == nullptr) return 0;
  TRACEGROUP_t* group = node->passGroups;
  do {
    // The passes as they stand, so inserted engages are not visited.
    std::vector<TRACELISTNODE_t*> passes;
    TraceListForEach(group->traces, [&](TRACELISTNODE_t* pass) { passes.push_back(pass); });
    for (size_t i = 0; i < passes.size(); ++i) {
      TRACELISTNODE_t* pass = passes[i];
      POINT3_t start{};
      POINT3_t before{};
      if (!FirstPoint(pass->trace, &start)) continue;
      const TRACELISTNODE_t* previous = passes[(i + passes.size() - 1) % passes.size()];
      if (LastPoint(previous->trace, &before) && DistanceXY(start, before) <= kNearSide) continue;
      const TRACE_t* side = SideTraceAt(start, node, [](int32_t a, int32_t b) {
        constexpr int32_t kFree = TRACEVTX_SIDE2 | TRACEVTX_SPLIT;
        return (a & kFree) != 0 || (b & kFree) != 0;
      });
      if (side == nullptr) continue;
      POINT3_t tangent{};
      if (!EndDirectionXY(pass->trace, false, &tangent)) continue;
      const POINT3_t back{-tangent.x, -tangent.y, 0.0};
      const POINT3_t right{tangent.y, -tangent.x, 0.0};
      const POINT3_t left{-tangent.y, tangent.x, 0.0};
      auto unit = [](POINT3_t d) { return MathScale(d, 1.0 / MathLength(d)); };
      const POINT3_t directions[5] = {back, unit(MathAdd(back, right)), unit(MathAdd(back, left)), right, left};
      for (const POINT3_t& direction : directions) {
        const POINT3_t from = MathAdd(start, MathScale(direction, length));
        if (projector != nullptr) {
          ArrayClear(points);
          ERR_PASS(ArrayAppend(&start, points));
          ERR_PASS(ArrayAppend(&from, points));
          int32_t gouges = 1;
          ERR_PASS(PathOutputLinkGouges(1, points, projector, positions, &gouges));
          if (gouges != 0) continue;
        }
        TRACELISTNODE_t* engage = nullptr;
        ERR_PASS(TraceListNodeCreateLine(&from, &start, &engage, nullptr));
        engage->tag = TAH_CODE_HLINEAR_ENGAGE;
        // Right before the pass: behind the node before it, or first.
        if (pass == group->traces) {
          BsListPrepend(engage, &group->traces);
        } else {
          TRACELISTNODE_t* after = BsListPrev(pass);
          BsListInsertAfter(engage, &after);
        }
        break;
      }
    }
    group = BsListNext(group);
  } while (group != node->passGroups);
  return 0;
}

int32_t TahOutwardNormalAt(const TRACE_t* trace, const POINT3_t* point, const POINT3_t* direction,
                           POINT3_t* normal, int32_t* found) {
  if (point == nullptr || direction == nullptr || normal == nullptr || found == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  *found = 0;
  if (trace == nullptr || TraceIsClosedXY(trace) != 1) return 0;
  const double d = std::hypot(direction->x, direction->y);
  if (!(d > kTiny)) return 0;
  const POINT3_t leftNormal{-direction->y / d, direction->x / d, 0.0};
  const POINT3_t probe = MathAdd(*point, MathScale(leftNormal, 0.001));
  int32_t location = 0;
  ERR_PASS(TracePointInside(&probe, trace, &location));
  if (location == 1) {
    *normal = MathScale(leftNormal, -1.0);
  } else if (location == 0) {
    *normal = leftNormal;
  } else {
    return 0;
  }
  *found = 1;
  return 0;
}

int32_t TahTracePieceToFreeSide(const POINT3_t* point, const TRACE_t* trace, TRACE_t* ring) {
  if (trace == nullptr || point == nullptr || ring == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t nearest{};
  double distance = 1e10;
  double t = 0.0;
  TRACEVERTEX_t* v0 = nullptr;
  TRACEVERTEX_t* v1 = nullptr;
  RINGNODE_t* at = nullptr;
  RINGNODE_t* next = nullptr;
  TraceClosestPointXY(point, trace, &nearest, &distance, &t, &v0, &v1, &at, &next);
  if (at == nullptr) return 0;
  TRACEVERTEX_t first = *TraceNodeVertex(at);
  first.x = nearest.x;
  first.y = nearest.y;
  ERR_PASS(RingAppend(ring, &first));
  RINGNODE_t* walk = at;
  do {
    const TRACEVERTEX_t* vertex = TraceNodeVertex(walk);
    ERR_PASS(RingAppend(ring, vertex));
    const TRACEVERTEX_t* after = TraceNodeVertex(BsListNext(walk));
    if (TraceVertexClass(vertex) == 2 && TraceVertexClass(after) == 2) break;
    walk = BsListPrev(walk);
  } while (walk != at);
  RingReverse(ring);
  return 0;
}

// ---- Entry moves --------------------------------------------------------------

int32_t TahCirclePoints(int32_t direction, const POINT3_t* centre, double radius, double tol, ARRAY_t** points) {
  if (centre == nullptr || points == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!std::isfinite(centre->x) || !std::isfinite(centre->y) || !std::isfinite(centre->z) ||
      !std::isfinite(radius) || !std::isfinite(tol) || !(tol > 0.0) || radius < 0.0) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const double chords = std::trunc(std::sqrt(radius / (tol * 0.5)) * 4.71238898038469);
  if (!(chords <= kMaxCircleChords)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const int32_t n = std::max(15, static_cast<int32_t>(chords));
  if (*points == nullptr) {
    ERR_PASS(ArrayCreate(sizeof(POINT3_t), n + 1, n + 1, points));
  } else {
    if ((*points)->elementSize != static_cast<int32_t>(sizeof(POINT3_t))) ERR_RETURN(ERR_BAD_ARGUMENT);
    ArrayClear(*points);
  }
  const double step = (direction == 1 ? -2.0 : 2.0) * std::numbers::pi / n;
  for (int32_t k = 0; k <= n; ++k) {
    const POINT3_t p{centre->x + radius * std::cos(k * step), centre->y + radius * std::sin(k * step), centre->z};
    ERR_PASS(ArrayAppend(&p, *points));
  }
  return 0;
}

int32_t TahRampEntryAlongPass(double tol, int32_t allowLoop, const TRACENEST_t* node, double clipZ,
                              double loopOffset, const TRACE_t* pass, double rampLength, double angle,
                              TRACE_t** entry) {
  if (pass == nullptr || entry == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *entry = nullptr;
  if (!(angle > kTiny && angle < kBelowRightAngle)) return 0;
  POINT3_t start{};
  if (!FirstPoint(pass, &start)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const TRACE_t* along = pass;
  TracePtr loop;
  double passLength = 0.0;
  ERR_PASS(TraceLength(pass, &passLength));
  if (allowLoop != 0 && rampLength > passLength && node != nullptr) {
    TRACE_t* offset = nullptr;
    if (TraceOffsetOutside(loopOffset, ChordTolerance(), nullptr, pass, &offset) >= 0 && offset != nullptr) {
      TracePtr candidate(offset);
      int32_t crosses = 0;
      ERR_PASS(CrossesRegion(offset, node, nullptr, &crosses));
      POINT3_t middle{};
      int32_t where = 0;
      if (crosses == 0 && TraceGetMidSegmentPoint(offset, &middle) >= 0) {
        ERR_PASS(LocateInRegion(middle, node, nullptr, &where));
      }
      if (crosses == 0 && where == 1) {
        ERR_PASS(TraceSetStartNearTrace(1, pass, offset));
        loop = std::move(candidate);
        along = loop.get();
      }
    }
  }
  ERR_PASS(TahRampAlongTrace(tol, clipZ, &start, along, 1, rampLength, angle, entry));
  return 0;
}

namespace {

// The circle trace through count points: the scratch trace with its vertex
// positions rewritten (as TraceFromPoints would make them) when it has that
// many vertices, else a new one kept in the scratch.
int32_t ScratchCircle(const POINT3_t* points, size_t count, HelixScratch* scratch, TRACE_t** circle) {
  TRACE_t* held = scratch->circle.get();
  if (held != nullptr && static_cast<size_t>(RingCount(held)) == count) {
    size_t i = 0;
    TraceForEachVertex(held, [&](TRACEVERTEX_t& vertex) { TraceVertexSetPoint(&vertex, points[i++]); });
    *circle = held;
    return 0;
  }
  scratch->circle.reset();
  TRACE_t* made = nullptr;
  ERR_PASS(TraceFromPoints(points, count, &made));
  scratch->circle.reset(made);
  *circle = made;
  return 0;
}

// The helix entry; the region tests through the prepared region when
// given, else through refs and grids (either may be null).
int32_t HelixEntry(double tol, int32_t direction, const TRACENEST_t* node, const RegionRefs* refs,
                   const RegionGrids* grids, const HelixRegion* prepared, HelixScratch* scratch, double clipZ,
                   const TRACE_t* pass, double rampDepth, double angle, double radius, TRACE_t** entry) {
  if (pass == nullptr || entry == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *entry = nullptr;
  if (!(angle > kTiny)) return 0;
  // Without a radius there is no circle: the caller ramps along the pass.
  if (!(radius > 0.0)) return 0;
  POINT3_t start{};
  if (!FirstPoint(pass, &start)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double chord = MathGetTolerancePreset() != 0 ? 0.01 : 0.001;
  const double rampLength = rampDepth / std::sin(angle);
  HelixScratch local;
  if (scratch == nullptr) scratch = &local;
  ARRAY_t* made = scratch->points.get();
  const int32_t pointsRc = TahCirclePoints(direction, &start, radius, chord, &made);
  if (scratch->points == nullptr) scratch->points.reset(made);
  ERR_PASS(pointsRc);
  const auto* all = static_cast<const POINT3_t*>(made->data);
  TRACE_t* circleTrace = nullptr;
  ERR_PASS(ScratchCircle(all, static_cast<size_t>(made->count), scratch, &circleTrace));
  if (prepared != nullptr && !prepared->loops.empty()) {
    int32_t crosses = 0;
    ERR_PASS(PreparedCircleCrosses(circleTrace, start, radius, *prepared, &crosses));
    if (crosses != 0) return 0;
    int32_t where = 0;
    ERR_PASS(PreparedLocate({start.x, start.y, 0.0}, *prepared, &where));
    if (where != 1) return 0;
  } else if (node != nullptr) {
    int32_t crosses = 0;
    ERR_PASS(CircleCrossesGriddedRegion(circleTrace, start, radius, node, refs, grids, &crosses));
    if (crosses != 0) return 0;
    int32_t where = 0;
    ERR_PASS(LocateInGriddedRegion({start.x, start.y, 0.0}, node, refs, grids, &where));
    if (where != 1) return 0;
  }
  TRACE_t* helix = nullptr;
  ERR_PASS(TahRampAlongTrace(tol, clipZ, &all[0], circleTrace, 1, rampLength, angle, &helix));
  if (helix == nullptr) return 0;
  TracePtr owned(helix);
  POINT3_t end{};
  POINT3_t tangent{};
  LastPoint(helix, &end);
  if (!EndDirectionXY(helix, true, &tangent)) return 0;
  const POINT3_t e0{end.x, end.y, 0.0};
  const POINT3_t s0{start.x, start.y, 0.0};
  const POINT3_t m0{(end.x + start.x) / 2.0 + tangent.x * radius / 2.0,
                    (end.y + start.y) / 2.0 + tangent.y * radius / 2.0, 0.0};
  ARRAY_t* arcMade = nullptr;
  ERR_PASS(ArrayCreate(sizeof(POINT3_t), 32, 32, &arcMade));
  ArrayPtr arcPoints(arcMade);
  ERR_PASS(CvArcTessellateThreePoints(chord, &e0, &m0, &s0, arcMade));
  const auto* arcAll = static_cast<const POINT3_t*>(arcMade->data);
  std::vector<POINT3_t> arc(arcAll, arcAll + arcMade->count);
  for (POINT3_t& p : arc) p.z = start.z;
  if (arc.size() >= 2) {
    TRACE_t* lead = nullptr;
    ERR_PASS(TraceFromPoints(arc, &lead));
    TRACE_t* joined = owned.release();
    const int32_t rc = TraceAppend(&lead, &joined);
    owned.reset(joined);
    if (rc < 0) {
      RingFree(&lead);
      ERR_RETURN(rc);
    }
  }
  *entry = owned.release();
  return 0;
}

}  // namespace

// The boundary and islands of a region node prepared for the entries of
// many passes. Zigzag legs: crossings from one crossing set, inside tests
// from a locator per loop; helices: their own part, made at the first
// helix. Both answer as the plain walks do.
struct TAHREGION_t {
  const TRACENEST_t* node = nullptr;
  TRACECROSSSET_t* crossings = nullptr;
  ARRAY_t* records = nullptr;              // scratch for the crossings of one leg
  BOX_t outerBox{};                        // as TraceNestLocatePointInRegion boxes the boundary
  std::vector<TRACELOCATOR_t*> locators;  // boundary, then the islands in list order; null: walk the loop
  std::unique_ptr<HelixRegion> helix;
  TAHREGION_t() = default;
  TAHREGION_t(const TAHREGION_t&) = delete;
  TAHREGION_t& operator=(const TAHREGION_t&) = delete;
  ~TAHREGION_t() {
    TraceCrossSetFree(&crossings);
    ArrayFree(records);
    for (TRACELOCATOR_t*& locator : locators) TraceLocatorFree(&locator);
  }
};

namespace {

int32_t PointInsideLoop(TRACELOCATOR_t* locator, const POINT3_t& point, const TRACE_t* trace, int32_t* location) {
  if (locator != nullptr) return TraceLocatorPointInside(locator, &point, location);
  return TracePointInside(&point, trace, location);
}

// TraceNestLocatePointInRegion of the prepared node and its islands.
int32_t LocateInPrepared(TAHREGION_t* region, const POINT3_t& point, int32_t* where) {
  *where = 0;
  int32_t within = 0;
  BoxContainsPoint2D(&point, &region->outerBox, &within);
  if (!within) return 0;
  const TRACENEST_t* node = region->node;
  ERR_PASS(PointInsideLoop(region->locators[0], point, node->trace, where));
  if (*where != 1) return 0;
  size_t k = 1;
  ERR_PASS(TraceListForEach(node->children, [&](const TRACENEST_t* island) -> int32_t {
    TRACELOCATOR_t* locator = region->locators[k++];
    if (*where != 1) return 0;
    int32_t location = 0;
    ERR_PASS(PointInsideLoop(locator, point, island->trace, &location));
    if (location == -1) *where = -1;
    if (location == 1) *where = 0;
    return 0;
  }));
  return 0;
}

// TraceClipToNest of the leg with the prepared node: a leg crossing no loop
// is kept whole when its middle lies in the region (or on it); a crossed
// one is cut by the plain clip. *pieces takes over the leg or gets new
// pieces.
int32_t ClipLegToPrepared(TAHREGION_t* region, TraceListPtr* leg, TRACELISTNODE_t** pieces) {
  *pieces = nullptr;
  const TRACENEST_t* node = region->node;
  if (region->crossings != nullptr) {
    ERR_PASS(ArrayClear(region->records));
    ERR_PASS(TraceCrossSetCollect(region->crossings, leg->get()->trace, region->records));
  }
  if (region->crossings == nullptr || region->records->count > 0) {
    ERR_PASS(TraceClipToNest(leg->get(), node, node->children, region->records, pieces));
    return 0;
  }
  POINT3_t middle{};
  ERR_PASS(TraceGetMidSegmentPoint(leg->get()->trace, &middle));
  int32_t where = 0;
  ERR_PASS(LocateInPrepared(region, middle, &where));
  if (where != 0) *pieces = leg->release();
  return 0;
}

// How the zigzag's legs meet the region: the plain walks over the node's
// loops, the entry call's RegionRefs, or a prepared region.
struct LegRegion {
  const TRACENEST_t* node;
  const RegionRefs* refs;
  TAHREGION_t* prepared;
};

int32_t LocateLegPoint(const LegRegion& region, const POINT3_t& point, int32_t* where) {
  if (region.prepared != nullptr) return LocateInPrepared(region.prepared, point, where);
  return LocateInRegion(point, region.node, region.refs, where);
}

// The pieces of the leg in the region (the first one is read).
int32_t ClipLeg(const LegRegion& region, const POINT3_t& start, const POINT3_t& far, TraceListPtr* line,
                TRACELISTNODE_t** pieces) {
  *pieces = nullptr;
  if (region.prepared != nullptr) return ClipLegToPrepared(region.prepared, line, pieces);
  const TRACENEST_t* node = region.node;
  const RegionRefs* refs = region.refs;
  TRACELISTNODE_t* lineMade = line->get();
  // A leg crossing no loop is its own single piece when it lies in the
  // region; only a crossed one is cut.
  int32_t crosses = 1;
  if (refs != nullptr) ERR_PASS(CrossesRegion(lineMade->trace, node, refs, &crosses));
  if (crosses == 0) {
    int32_t where = 0;
    ERR_PASS(LocateInRegion(MathScale(MathAdd(start, far), 0.5), node, refs, &where));
    if (where != 0) *pieces = line->release();
    return 0;
  }
  ARRAY_t* crossMade = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), 8, 8, &crossMade));
  ArrayPtr crossings(crossMade);
  ERR_PASS(TraceClipToNest(lineMade, node, node->children, crossMade, pieces));
  return 0;
}

int32_t ZigzagEntry(const LegRegion& region, double clipZ, const TRACE_t* pass, double rampDepth, double leg,
                    double angle, TRACE_t** entry) {
  if (pass == nullptr || entry == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *entry = nullptr;
  const TRACENEST_t* node = region.node;
  if (!(angle > kTiny && angle < kBelowRightAngle)) return 0;
  const double drop = std::sin(angle) * leg;
  // A leg without drop would zigzag for ever; one deeper than the ramp does
  // not fit.
  if (!(drop > kTiny) || drop > rampDepth || !(rampDepth / drop < kMaxRampVertices)) return 0;
  POINT3_t start{};
  POINT3_t tangent{};
  if (!FirstPoint(pass, &start)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!(start.z < clipZ)) return 0;
  if (!EndDirectionXY(pass, false, &tangent)) return 0;

  bool fits = false;
  for (int32_t attempt = 0; attempt < 2 && !fits; ++attempt) {
    const POINT3_t far = MathAdd(start, MathScale(tangent, leg));
    if (node == nullptr) {
      fits = true;
      break;
    }
    TRACELISTNODE_t* lineMade = nullptr;
    ERR_PASS(TraceListNodeCreateLine(&start, &far, &lineMade, nullptr));
    TraceListPtr line(lineMade);
    TRACELISTNODE_t* piecesMade = nullptr;
    ERR_PASS(ClipLeg(region, start, far, &line, &piecesMade));
    TraceListPtr pieces(piecesMade);
    POINT3_t a{};
    POINT3_t b{};
    POINT3_t pieceTangent{};
    if (piecesMade != nullptr && FirstPoint(piecesMade->trace, &a) && LastPoint(piecesMade->trace, &b) &&
        EndDirectionXY(piecesMade->trace, true, &pieceTangent) && !(DistanceXY(a, b) < leg - kTiny)) {
      const POINT3_t middle{(a.x + b.x) / 2.0, (a.y + b.y) / 2.0, (a.z + b.z) / 2.0};
      int32_t where = 0;
      ERR_PASS(LocateLegPoint(region, middle, &where));
      if (where == -1) {
        int32_t endWhere = 0;
        ERR_PASS(LocateLegPoint(region, b, &endWhere));
        fits = endWhere != 0;
      } else {
        fits = where == 1;
      }
      if (fits) tangent = pieceTangent;
    }
    if (!fits) tangent = MathScale(tangent, -1.0);
  }
  if (!fits) return 0;

  std::vector<POINT3_t> points{start};
  POINT3_t at = start;
  double risen = 0.0;
  while (risen < rampDepth) {
    const POINT3_t next{at.x + leg * tangent.x, at.y + leg * tangent.y, at.z + drop};
    if (next.z > clipZ) {
      const double share = (clipZ - at.z) * leg / drop;
      points.push_back({at.x + tangent.x * share, at.y + tangent.y * share, clipZ});
      break;
    }
    points.push_back(next);
    at = next;
    risen += drop;
    tangent = MathScale(tangent, -1.0);
  }
  TRACE_t* made = nullptr;
  ERR_PASS(TraceFromPoints(points, &made));
  RingReverse(made);
  *entry = made;
  return 0;
}

}  // namespace

int32_t TahHelixEntry(double tol, int32_t direction, const TRACENEST_t* node, double clipZ, const TRACE_t* pass,
                      double rampDepth, double angle, double radius, TRACE_t** entry) {
  ERR_PASS(HelixEntry(tol, direction, node, nullptr, nullptr, nullptr, nullptr, clipZ, pass, rampDepth, angle, radius,
                      entry));
  return 0;
}

namespace {

// The helix part of a prepared region: the boxes of its loops, grids of the
// long straight ones, a locator of a long boundary and the last circle.
int32_t MakeHelixRegion(const TRACENEST_t* node, std::unique_ptr<HelixRegion>* helix) {
  std::unique_ptr<HelixRegion> made(new (std::nothrow) HelixRegion);
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  made->node = node;
  auto add = [&](const TRACE_t* trace) {
    HelixRegion::Loop& loop = made->loops.emplace_back();
    loop.trace = trace;
    BoxInitEmpty(&loop.box);
    TraceGetBox(trace, &loop.box);
    loop.straight = trace != nullptr && trace->first != nullptr && TraceHasArcs(trace) == 0;
    if (!loop.straight) return;
    TraceForEachVertex(trace, [&](const TRACEVERTEX_t& v) { loop.points.push_back(TraceVertexPoint(&v)); });
  };
  add(node->trace);
  TraceListForEach(node->children, [&](TRACENEST_t* child) { add(child->trace); });
  // The points are in place: the grids keep a pointer to them.
  for (HelixRegion::Loop& loop : made->loops) {
    if (loop.straight) loop.grid.Build(loop.points);
  }
  const TRACE_t* outer = node->trace;
  if (outer != nullptr && TraceSegmentCount(outer) >= static_cast<int32_t>(LoopGrid::kLeastSegments)) {
    // Without a locator the boundary is walked: slower, same answers.
    (void)TraceLocatorCreate(outer, &made->locator);
  }
  *helix = std::move(made);
  return 0;
}

}  // namespace

int32_t TahHelixEntryIn(TAHREGION_t* region, double tol, int32_t direction, double clipZ, const TRACE_t* pass,
                        double rampDepth, double angle, double radius, TRACE_t** entry) {
  if (region == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (region->helix == nullptr) ERR_PASS(MakeHelixRegion(region->node, &region->helix));
  HelixRegion* helix = region->helix.get();
  ERR_PASS(HelixEntry(tol, direction, region->node, nullptr, nullptr, helix, &helix->scratch, clipZ, pass, rampDepth,
                      angle, radius, entry));
  return 0;
}

int32_t TahZigzagEntry(const TRACENEST_t* node, double clipZ, const TRACE_t* pass, double rampDepth, double leg,
                       double angle, TRACE_t** entry) {
  ERR_PASS(ZigzagEntry({node, nullptr, nullptr}, clipZ, pass, rampDepth, leg, angle, entry));
  return 0;
}

int32_t TahRegionCreate(const TRACENEST_t* node, TAHREGION_t** region) {
  if (region == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *region = nullptr;
  if (node == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  std::unique_ptr<TAHREGION_t> made(new (std::nothrow) TAHREGION_t);
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  made->node = node;
  BoxInitEmpty(&made->outerBox);
  TraceGetBox(node->trace, &made->outerBox);
  std::vector<TRACE_t*> loops{node->trace};
  TraceListForEach(node->children, [&](TRACENEST_t* island) { loops.push_back(island->trace); });
  for (TRACE_t* loop : loops) {
    // A loop without a locator is walked whole at each test.
    TRACELOCATOR_t* locator = nullptr;
    if (loop != nullptr) ERR_PASS(TraceLocatorCreate(loop, &locator));
    made->locators.push_back(locator);
  }
  ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), 8, 8, &made->records));
  ERR_PASS(TraceCrossSetCreate(loops.data(), static_cast<int32_t>(loops.size()), &made->crossings));
  *region = made.release();
  return 0;
}

void TahRegionFree(TAHREGION_t** region) {
  if (region == nullptr) return;
  delete *region;
  *region = nullptr;
}

int32_t TahZigzagEntryPrepared(TAHREGION_t* region, double clipZ, const TRACE_t* pass, double rampDepth, double leg,
                               double angle, TRACE_t** entry) {
  const TRACENEST_t* node = region != nullptr ? region->node : nullptr;
  ERR_PASS(ZigzagEntry({node, nullptr, region}, clipZ, pass, rampDepth, leg, angle, entry));
  return 0;
}

namespace {

// The attached trace of a departure pass taken off it: kind 3 gives the
// trace, kind 1 the first trace of its list, kind 4 a trace owned elsewhere;
// kinds 0 and 2 hold no trace and stay on the pass.
TRACE_t* DetachEntryPath(TRACE_t* pass, TRACEATTACH_t** detached) {
  TRACEATTACH_t* attachment = pass->attachments;
  if (attachment == nullptr) return nullptr;
  TRACE_t* path = nullptr;
  if (attachment->kind == TRACEATTACH_TRACE || attachment->kind == TRACEATTACH_REFERENCE) {
    path = static_cast<TRACE_t*>(attachment->data);
  } else if (attachment->kind == TRACEATTACH_TRACELIST) {
    const auto* list = static_cast<TRACELISTNODE_t*>(attachment->data);
    path = list != nullptr ? list->trace : nullptr;
  }
  if (path == nullptr || path->first == nullptr) return nullptr;
  BsListRemove(attachment, &pass->attachments);
  BsListAppend(attachment, detached);
  return path;
}

struct EntrySettings {
  double tol;
  int32_t direction;
  double clipZ;
  double loopOffset;
  int32_t type;
  double leg;
  double angle;
  double rampDepth;
  double helixRadius;
};

int32_t AddEntries(const EntrySettings& in, bool bySides, TRACENEST_t* node) {
  if (node == nullptr) return 0;
  if (bySides && node->trace == nullptr) return 0;
  const double s = std::sin(in.angle);
  if (!(s > kMinSine)) return 0;
  const double rampLength = in.rampDepth / s;
  const double chord = ChordTolerance();
  TRACEGROUP_t* group = node->passGroups;
  if (group == nullptr) return 0;
  TRACEATTACH_t* detachedList = nullptr;
  struct Detached {
    TRACEATTACH_t** list;
    ~Detached() { TraceAttachmentsFree(list); }
  } detached{&detachedList};
  int32_t type = in.type;
  RegionRefs refs;
  if (type == TAHENTRY_ZIGZAG || type == TAHENTRY_HELIX) ERR_PASS(refs.Prepare(node));
  RegionGrids grids;
  HelixScratch helixScratch;
  if (type == TAHENTRY_HELIX) grids.Prepare(refs);
  bool havePrevious = false;
  POINT3_t previousEnd{};
  do {
    TRACELISTNODE_t* first = group->traces;
    TRACEGROUP_t* const following = BsListNext(group);
    const bool counted = first != nullptr && first->trace != nullptr && first->trace->first != nullptr &&
                         first->tag != TAH_CODE_CUT_TRANSITION;
    if (counted) {
      POINT3_t passStart{};
      FirstPoint(first->trace, &passStart);
      bool wanted = true;
      TRACE_t* path = first->trace;
      bool attached = false;
      if (bySides) {
        const TRACE_t* free = SideTraceAt(passStart, node, [](int32_t a, int32_t b) {
          return a == TRACEVTX_SIDE2 && b == TRACEVTX_SIDE2;
        });
        if (free == node->trace) wanted = false;
        if (wanted) {
          if (havePrevious && DistanceXY(passStart, previousEnd) <= kNearSide) {
            wanted = false;
          } else {
            LastPoint(first->trace, &previousEnd);
            havePrevious = true;
          }
        }
      } else {
        if (first->tag == TAH_CODE_DEPARTURE && first->trace->attachments != nullptr) {
          TRACE_t* taken = DetachEntryPath(first->trace, &detachedList);
          if (taken != nullptr) {
            path = taken;
            attached = true;
            if (type == TAHENTRY_HELIX) type = TAH_CODE_PATHRAMP_ENGAGE;
          }
        }
        POINT3_t pathStart{};
        POINT3_t groupEnd{};
        FirstPoint(path, &pathStart);
        LastPoint(BsListPrev(group->traces)->trace, &groupEnd);
        if (havePrevious && DistanceXY(pathStart, previousEnd) < chord) wanted = false;
        previousEnd = groupEnd;
        havePrevious = true;
      }
      if (wanted) {
        TracePtr polyline;
        if (TraceHasArcs(path) != 0) {
          TRACE_t* made = nullptr;
          ERR_PASS(TraceToPolyline(chord, path, &made));
          polyline.reset(made);
          path = made;
        }
        TRACE_t* entry = nullptr;
        int32_t code = 0;
        if (type == TAHENTRY_ZIGZAG) {
          code = TAH_CODE_LINEARRAMP_ENGAGE;
          ERR_PASS(ZigzagEntry({node, &refs, nullptr}, in.clipZ, path, in.rampDepth, in.leg, in.angle, &entry));
        } else if (type == TAHENTRY_HELIX) {
          code = TAH_CODE_HELIXRAMP_ENGAGE;
          ERR_PASS(HelixEntry(in.tol, in.direction, node, &refs, &grids, nullptr, &helixScratch, in.clipZ, path,
                              in.rampDepth, in.angle, in.helixRadius, &entry));
        }
        if (entry == nullptr && in.angle > kMinSine) {
          code = TAH_CODE_PATHRAMP_ENGAGE;
          ERR_PASS(TahRampEntryAlongPass(in.tol, bySides || !attached ? 1 : 0, node, in.clipZ, in.loopOffset, path,
                                         rampLength, in.angle, &entry));
        }
        TracePtr owned(entry);
        POINT3_t entryEnd{};
        if (entry != nullptr && LastPoint(entry, &entryEnd)) {
          if (DistanceXY(passStart, entryEnd) > chord) {
            TRACELISTNODE_t* link = nullptr;
            ERR_PASS(TraceListNodeCreateLine(&entryEnd, &passStart, &link, nullptr));
            link->tag = TAH_CODE_CUT_TRANSITION;
            BsListPrepend(link, &group->traces);
          }
          TRACE_t* held = owned.release();
          const int32_t rc = PrependEntry(&held, code, group);
          if (rc < 0) {
            RingFree(&held);
            ERR_RETURN(rc);
          }
        }
      }
    }
    group = following;
  } while (group != node->passGroups);
  return 0;
}

}  // namespace

int32_t TahAddEntryMoves(double tol, int32_t direction, double clipZ, double loopOffset, int32_t type, double leg,
                         double angle, double rampDepth, double helixRadius, TRACENEST_t* node) {
  const EntrySettings in{tol, direction, clipZ, loopOffset, type, leg, angle, rampDepth, helixRadius};
  ERR_PASS(AddEntries(in, false, node));
  return 0;
}

int32_t TahAddEntryMovesBySides(double tol, int32_t direction, double clipZ, double loopOffset, int32_t type,
                                double leg, double angle, double rampDepth, double helixRadius, TRACENEST_t* node) {
  const EntrySettings in{tol, direction, clipZ, loopOffset, type, leg, angle, rampDepth, helixRadius};
  ERR_PASS(AddEntries(in, true, node));
  return 0;
}

int32_t TahAddEntryMovesTree(double tol, int32_t direction, double clipZ, double loopOffset, int32_t type,
                             double leg, double angle, double rampDepth, double helixRadius, TRACENEST_t* nodes) {
  return TraceListForEach(nodes, [&](TRACENEST_t* node) -> int32_t {
    ERR_PASS(TahAddEntryMoves(tol, direction, clipZ, loopOffset, type, leg, angle, rampDepth, helixRadius, node));
    return TraceListForEach(node->children, [&](TRACENEST_t* island) -> int32_t {
      ERR_PASS(TahAddEntryMovesTree(tol, direction, clipZ, loopOffset, type, leg, angle, rampDepth, helixRadius,
                                    island->children));
      return 0;
    });
  });
}

// ---- Cut patterns of region nodes ----------------------------------------------

namespace {

// Steps below this give no pass sets and no facing.
constexpr double kMinPatternStep = 1e-6;

// Calls work(node) for every node of the list and then the walk on the
// regions inside each node's islands.
template <class Work>
[[nodiscard]] int32_t WalkRegions(TRACENEST_t* nodes, Work work) {
  return TraceListForEach(nodes, [&](TRACENEST_t* node) -> int32_t {
    ERR_PASS(work(node));
    return TraceListForEach(node->children, [&](TRACENEST_t* island) -> int32_t {
      ERR_PASS(WalkRegions(island->children, work));
      return 0;
    });
  });
}

// One-way flag and line type of the line passes by style and direction.
void LineChoice(int32_t style, int32_t direction, int32_t callerOneWay, int32_t* oneWay, int32_t* lineType) {
  if (style == 0 || style == 1) {
    *oneWay = direction == 0 || direction == 1 ? 1 : 0;
    *lineType = style == 0 ? (direction == 0 ? 0 : 1) : (direction == 0 ? 2 : 3);
    return;
  }
  *oneWay = callerOneWay;
  *lineType = style;
}

[[nodiscard]] int32_t LinesOnNode(double cornerLimit, int32_t callerOneWay, int32_t withContours, int32_t style,
                                  int32_t direction, double angle, int32_t count, double spacing, double extra2,
                                  const double* cornerRadius, TRACENEST_t* node) {
  (void)TraceGroupListFree(&node->passGroups);
  int32_t oneWay = 0, lineType = 0;
  LineChoice(style, direction, callerOneWay, &oneWay, &lineType);
  TRACEGROUP_t* groups = nullptr;
  ERR_PASS(VCutLinePasses(oneWay, lineType, withContours, direction, angle, count, spacing, extra2, node, nullptr,
                          &groups));
  BsListConcat(groups, &node->passGroups);
  if (cornerRadius != nullptr) ERR_PASS(TraceRoundCorners(nullptr, 1, cornerLimit, spacing, *cornerRadius, node));
  return 0;
}

}  // namespace

int32_t TahCutPatternLines(double cornerLimit, int32_t oneWay, int32_t style, int32_t extra, int32_t withContours,
                           int32_t direction, double angle, int32_t count, double spacing, double extra2,
                           const double* cornerRadius, int32_t flag, int32_t flag2, TRACENEST_t* nodes) {
  (void)extra;
  (void)flag;
  (void)flag2;
  ERR_PASS(WalkRegions(nodes, [&](TRACENEST_t* node) -> int32_t {
    ERR_PASS(LinesOnNode(cornerLimit, oneWay, withContours, style, direction, angle, count, spacing, extra2,
                         cornerRadius, node));
    return 0;
  }));
  return 0;
}

int32_t TahCutPatternLinesNode(double cornerLimit, void* reserved, int32_t withContours, int32_t style,
                               int32_t direction, double angle, int32_t count, double spacing, double extra2,
                               const double* cornerRadius, int32_t flag, int32_t flag2, TRACENEST_t* node) {
  (void)reserved;
  (void)flag;
  (void)flag2;
  if (node == nullptr) return 0;
  ERR_PASS(LinesOnNode(cornerLimit, 0, withContours, style, direction, angle, count, spacing, extra2, cornerRadius,
                       node));
  return 0;
}

int32_t TahCutPatternOffsets(int32_t mode, double levelZ, double tol, double stepOver, double simplifyTol,
                             double allowance, void* firstCall, const MILLTOOL_t* tool, TRACENEST_t* nodes,
                             double* offsetDistance, TRACELISTNODE_t** passes) {
  ERR_PASS(TraceListForEach(nodes, [&](TRACENEST_t* node) -> int32_t {
    ERR_PASS(TahOffsetRegion(mode, levelZ, tol, stepOver, simplifyTol, allowance, firstCall, tool, node,
                             node->children, offsetDistance, passes));
    return TraceListForEach(node->children, [&](TRACENEST_t* island) -> int32_t {
      ERR_PASS(TahCutPatternOffsets(0, levelZ, tol, stepOver, simplifyTol, allowance, nullptr, tool,
                                    island->children, offsetDistance, passes));
      return 0;
    });
  }));
  return 0;
}

int32_t TahCutPatternPassSets(int32_t directionFlag, int32_t uncutCheck, double toolRadius, int32_t keepIslandLoops,
                              int32_t reverseMode, double step, double tolerance, const double* maxSimplify,
                              const double* roundRadius, TRACENEST_t* nodes) {
  if (nodes == nullptr || !(step >= kMinPatternStep)) return 0;
  ERR_PASS(WalkRegions(nodes, [&](TRACENEST_t* node) -> int32_t {
    ERR_PASS(TracePocketingBuildPassSets(directionFlag, uncutCheck, toolRadius, keepIslandLoops, reverseMode, step,
                                         tolerance, maxSimplify, roundRadius, node, node->children,
                                         &node->subTree));
    return 0;
  }));
  return 0;
}

int32_t TahCutPatternFacing(int32_t linkRings, int32_t direction, int32_t markUncut, double toolRadius,
                            int32_t cutMethod, double step, double tol, const double* maxSimplify,
                            const double* roundRadius, TRACELISTNODE_t* previous, TRACENEST_t* nodes) {
  if (nodes == nullptr || !(step >= kMinPatternStep)) return 0;
  ERR_PASS(WalkRegions(nodes, [&](TRACENEST_t* node) -> int32_t {
    ERR_PASS(TraceFacingPasses(nullptr, linkRings, direction, markUncut, toolRadius, cutMethod, step, tol,
                               maxSimplify, roundRadius, node, node->children, nullptr));
    if (node->trace == nullptr || previous == nullptr) return 0;
    POINT3_t point{};
    char near = 0;
    // No start near the earlier passes: the path keeps its own start.
    if (TraceFacingStartBoundaryNear(previous, toolRadius, node->trace, &point, &near) != 0) return 0;
    ERR_PASS(TraceFacingJoinBoundaryToStart(cutMethod, tol, &point, near, node));
    return 0;
  }));
  return 0;
}

// ---- Node utilities ---------------------------------------------------------------

namespace {

// Flags of a pass start that may be moved back.
constexpr int32_t kExtendableStart = 4;

}  // namespace

int32_t TahExtendPassStartsBackward(PROJECTOR_t* projector, ARRAY_t* positions, double distance,
                                    TRACENEST_t* nodes) {
  ERR_PASS(WalkRegions(nodes, [&](TRACENEST_t* node) -> int32_t {
    return TraceListForEach(node->passGroups, [&](TRACEGROUP_t* group) -> int32_t {
      return TraceListForEach(group->traces, [&](TRACELISTNODE_t* pass) -> int32_t {
        if (pass->trace == nullptr || pass->trace->first == nullptr) return 0;
        TRACEVERTEX_t* first = TraceNodeVertex(pass->trace->first);
        if (first->flags != kExtendableStart) return 0;
        POINT3_t start{}, tangent{};
        if (TraceGetEnds(0, pass->trace, &start, &tangent) < 0) return 0;
        const double length = MathLength(tangent);
        if (!(length > 0.0)) return 0;
        const POINT3_t moved = MathSub(start, MathScale(tangent, distance / length));
        ARRAY_t* line = nullptr;
        ERR_PASS(ArrayCreate(sizeof(POINT3_t), 2, 2, &line));
        ArrayPtr held(line);
        ERR_PASS(ArrayAppend(&start, line));
        ERR_PASS(ArrayAppend(&moved, line));
        int32_t gouges = 1;
        ERR_PASS(PathOutputLinkGouges(1, line, projector, positions, &gouges));
        if (gouges == 0) TraceVertexSetPoint(first, moved);
        return 0;
      });
    });
  }));
  return 0;
}

int32_t TahNearestNodeToPoint(const POINT3_t* point, TRACENEST_t* first, TRACENEST_t* nodes, TRACENEST_t** node) {
  if (first == nullptr || point == nullptr || node == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *node = first;
  if (nodes == nullptr) return 0;
  const auto distanceTo = [&](const TRACENEST_t* candidate) {
    POINT3_t nearest{};
    double distance = 1e10, t = 0.0;
    if (candidate->trace != nullptr) {
      TraceClosestPointXY(point, candidate->trace, &nearest, &distance, &t, nullptr, nullptr, nullptr, nullptr);
    }
    return distance;
  };
  double best = distanceTo(first);
  (void)TraceListForEach(nodes, [&](TRACENEST_t* candidate) {
    const double distance = distanceTo(candidate);
    if (distance < best) {
      best = distance;
      *node = candidate;
    }
  });
  return 0;
}

int32_t TahSplitNestTracesByFlags(const TRACENEST_t* node, const TRACENEST_t* nodes, TRACELISTNODE_t** list) {
  if ((node == nullptr && nodes == nullptr) || list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const auto split = [&](const TRACENEST_t* source) -> int32_t {
    if (source->trace == nullptr) return 0;
    TRACELISTNODE_t* pieces = nullptr;
    int32_t whole = 0;
    ERR_PASS(TahSplitTraceByFlags(source->trace, &pieces, &whole));
    BsListConcat(pieces, list);
    return 0;
  };
  if (node != nullptr) ERR_PASS(split(node));
  ERR_PASS(TraceListForEach(const_cast<TRACENEST_t*>(nodes), split));
  return 0;
}

int32_t TahWriteGroupsToRegionFile(const TRACEGROUP_t* groups, FILE* file) {
  if (groups == nullptr || file == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(TraceListForEach(const_cast<TRACEGROUP_t*>(groups), [&](TRACEGROUP_t* group) -> int32_t {
    return TraceListForEach(group->traces, [&](TRACELISTNODE_t* item) -> int32_t {
      if (item->trace == nullptr) return 0;
      ERR_PASS(TraceWriteRegion(file, item->trace));
      return 0;
    });
  }));
  return 0;
}
