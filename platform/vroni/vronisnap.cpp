#include "vronisnap.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

namespace {

// The larger half side of the box maps to this many grid units; the rest of
// the int32 range is headroom for rounding.
constexpr long double kGridHalfRange = 2013265920.0L;  // 2^31 - 2^27
constexpr int32_t kGridLimit = 2147483647;
constexpr int32_t kMaxChordsPerArc = 4096;
// Rounds of splitting: crossing points snapped to the grid may make new crossings.
constexpr int32_t kMaxRepairRounds = 16;
constexpr double kTwoPi = 6.283185307179586;

using Int128 = __int128;

struct GridPoint {
  int64_t x;
  int64_t y;
};

// A segment between two points (indices), in input order.
struct Segment {
  int32_t start;
  int32_t end;
};

// The points made so far, one index per grid position: open addressing
// over a power-of-two table (a node map allocated a node per point, a
// sizeable share of the snapping; path2axis_pattern_bench). Indices follow
// the order of making.
struct PointSet {
  std::vector<GridPoint> points;
  std::vector<uint64_t> keys;   // per slot
  std::vector<int32_t> owners;  // per slot: the point's index, -1 empty

  static uint64_t Key(int64_t x, int64_t y) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(x)) << 32) | static_cast<uint32_t>(y);
  }
  size_t SlotOf(uint64_t key) const {
    const size_t mask = owners.size() - 1;
    size_t slot = static_cast<size_t>((key * 0x9E3779B97F4A7C15ULL) >> 17) & mask;
    while (owners[slot] >= 0 && keys[slot] != key) slot = (slot + 1) & mask;
    return slot;
  }
  // Twice the room, every point filed again; at most half the slots in use.
  void Grow() {
    const size_t capacity = std::max<size_t>(64, 2 * owners.size());
    keys.assign(capacity, 0);
    owners.assign(capacity, -1);
    for (size_t i = 0; i < points.size(); ++i) {
      const uint64_t key = Key(points[i].x, points[i].y);
      const size_t slot = SlotOf(key);
      keys[slot] = key;
      owners[slot] = static_cast<int32_t>(i);
    }
  }
  // Room for n points without filing them again (an empty set only).
  void Reserve(size_t n) {
    points.reserve(n);
    size_t capacity = 64;
    while (capacity < 2 * n) capacity *= 2;
    keys.assign(capacity, 0);
    owners.assign(capacity, -1);
  }
  int32_t Add(int64_t x, int64_t y) {
    if (2 * (points.size() + 1) > owners.size()) Grow();
    const uint64_t key = Key(x, y);
    const size_t slot = SlotOf(key);
    if (owners[slot] >= 0) return owners[slot];
    keys[slot] = key;
    owners[slot] = static_cast<int32_t>(points.size());
    points.push_back({x, y});
    return owners[slot];
  }
};

// Rounds to the nearest integer, ties to even, as std::nearbyint in the
// default rounding mode: adding and taking away 1.5 x 2^63 leaves no
// fraction in the 64-bit mantissa. glibc's nearbyintl saves and restores the
// floating-point environment each call (path2axis_pattern_bench).
long double RoundToInteger(long double value) {
  constexpr long double kShift = 13835058055282163712.0L;  // 1.5 x 2^63
  if (!(std::fabs(value) < 0x1p62L)) return std::nearbyint(value);
  return (value + kShift) - kShift;
}

int64_t Snap(long double value, long double centre, long double scale) {
  long double grid = RoundToInteger((value - centre) * scale);
  if (grid > kGridLimit) return kGridLimit;
  if (grid < -kGridLimit) return -kGridLimit;
  // An integer within 32 bits, exact as a double, whose conversion takes no
  // switch of the x87 rounding mode: the long double's took two, which
  // stall the pipeline, and were half of the snapping's time
  // (path2axis_pattern_bench, pattern 1).
  return static_cast<int64_t>(static_cast<double>(grid));
}

int32_t SnapPoint(PointSet* set, const VroniGrid& grid, double x, double y) {
  return set->Add(Snap(x, grid.centreX, grid.scale), Snap(y, grid.centreY, grid.scale));
}

// Chord end points of an arc, start and end included (model units).
void ArcChordPoints(const VroniInputItem& arc, double tolerance, std::vector<double>* xy) {
  const double r0 = std::hypot(arc.x1 - arc.cx, arc.y1 - arc.cy);
  const double r1 = std::hypot(arc.x2 - arc.cx, arc.y2 - arc.cy);
  const double a0 = std::atan2(arc.y1 - arc.cy, arc.x1 - arc.cx);
  const double a1 = std::atan2(arc.y2 - arc.cy, arc.x2 - arc.cx);
  double sweep = arc.sense > 0 ? a1 - a0 : a0 - a1;
  while (sweep < 0) sweep += kTwoPi;
  while (sweep >= kTwoPi) sweep -= kTwoPi;
  const double radius = std::max(r0, r1);
  const double chordTol = tolerance > 0 ? std::min(tolerance, radius) : 1e-6 * radius;
  const double step = 2.0 * std::acos(1.0 - chordTol / radius);
  int32_t pieces = 1;
  if (step > 0 && sweep > step) {
    pieces = static_cast<int32_t>(std::min<double>(std::ceil(sweep / step), kMaxChordsPerArc));
  }
  xy->assign({arc.x1, arc.y1});
  for (int32_t i = 1; i < pieces; ++i) {
    const double f = static_cast<double>(i) / pieces;
    const double angle = a0 + arc.sense * sweep * f;
    const double r = r0 + (r1 - r0) * f;
    xy->push_back(arc.cx + r * std::cos(angle));
    xy->push_back(arc.cy + r * std::sin(angle));
  }
  xy->push_back(arc.x2);
  xy->push_back(arc.y2);
}

// The snapped input: segments in input order and isolated points.
struct SnappedInput {
  PointSet set;
  std::vector<Segment> segments;
  std::vector<int32_t> isolated;
  std::vector<int32_t> arcStart;  // per arc item, point index or -1
  std::vector<int32_t> arcEnd;
};

void SnapItems(const VroniKitState* state, const VroniGrid& grid, double arcTolerance, SnappedInput* in,
               VRONIKITREPORT_t* report) {
  std::vector<double> xy;
  // Room for a closed chain of the input's sites (one new point each) made
  // at once, not table by doubled table; more points grow the set as before.
  in->set.Reserve(static_cast<size_t>(state->input.count) + 1);
  in->segments.reserve(static_cast<size_t>(state->input.count));
  for (int32_t i = 0; i < state->input.count; ++i) {
    const VroniInputItem& item = state->input.items[i];
    if (item.kind == VRONI_INPUT_POINT) {
      in->isolated.push_back(SnapPoint(&in->set, grid, item.x1, item.y1));
      continue;
    }
    if (item.kind == VRONI_INPUT_SEGMENT) {
      xy.assign({item.x1, item.y1, item.x2, item.y2});
    } else {
      ArcChordPoints(item, arcTolerance, &xy);
    }
    int32_t previous = SnapPoint(&in->set, grid, xy[0], xy[1]);
    const int32_t first = previous;
    bool anyPiece = false;
    for (size_t k = 2; k < xy.size(); k += 2) {
      const int32_t next = SnapPoint(&in->set, grid, xy[k], xy[k + 1]);
      if (next != previous) {
        in->segments.push_back({previous, next});
        anyPiece = true;
        if (item.kind == VRONI_INPUT_ARC) ++report->chordCount;
      }
      previous = next;
    }
    if (!anyPiece) ++report->collapsedSegments;
    if (item.kind == VRONI_INPUT_ARC) {
      in->arcStart.push_back(anyPiece ? first : -1);
      in->arcEnd.push_back(anyPiece ? previous : -1);
    }
  }
}

Int128 Orient(const GridPoint& a, const GridPoint& b, const GridPoint& c) {
  return static_cast<Int128>(b.x - a.x) * (c.y - a.y) - static_cast<Int128>(b.y - a.y) * (c.x - a.x);
}

int Sign(Int128 v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// p on the line of a-b lies strictly between a and b.
bool StrictlyBetween(const GridPoint& p, const GridPoint& a, const GridPoint& b) {
  if ((p.x == a.x && p.y == a.y) || (p.x == b.x && p.y == b.y)) return false;
  return p.x >= std::min(a.x, b.x) && p.x <= std::max(a.x, b.x) && p.y >= std::min(a.y, b.y) &&
         p.y <= std::max(a.y, b.y);
}

// n / d rounded to the nearest integer (d != 0).
int64_t RoundDiv(Int128 n, Int128 d) {
  if (d < 0) {
    n = -n;
    d = -d;
  }
  Int128 q = n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d);
  return static_cast<int64_t>(q);
}

// Duplicate segments (either direction) keep their first occurrence: each
// segment's pair of end points is looked up among those kept, in an
// open-addressing table (sorting the pairs was a fifth of the snapping,
// path2axis_pattern_bench, pattern 1).
void DropDuplicates(std::vector<Segment>* segments, VRONIKITREPORT_t* report) {
  constexpr uint64_t kEmpty = ~uint64_t{0};  // no pair of point indices (below 2^31)
  size_t capacity = 64;
  while (capacity < 2 * segments->size()) capacity *= 2;
  const size_t mask = capacity - 1;
  std::vector<uint64_t> kept(capacity, kEmpty);
  size_t keptCount = 0;
  for (size_t i = 0; i < segments->size(); ++i) {
    const Segment& s = (*segments)[i];
    const uint64_t lo = static_cast<uint32_t>(std::min(s.start, s.end));
    const uint64_t hi = static_cast<uint32_t>(std::max(s.start, s.end));
    const uint64_t key = (lo << 32) | hi;
    size_t slot = static_cast<size_t>((key * 0x9E3779B97F4A7C15ULL) >> 17) & mask;
    while (kept[slot] != kEmpty && kept[slot] != key) slot = (slot + 1) & mask;
    if (kept[slot] == key) {
      ++report->mergedSegments;
      continue;
    }
    kept[slot] = key;
    (*segments)[keptCount++] = s;
  }
  segments->resize(keptCount);
}

// Calls visit(i, j), i < j, once for every pair of items (segments first,
// then isolated points) that pass through a common cell of a uniform grid
// over the input. A segment is entered in the cells its slab-wise y range
// reaches, so two items that meet share a cell.
template <class Visit>
void ForEachCandidatePair(const SnappedInput& in, Visit visit) {
  const std::vector<GridPoint>& pts = in.set.points;
  const size_t itemCount = in.segments.size() + in.isolated.size();
  if (itemCount == 0) return;
  int64_t minX = INT64_MAX, minY = INT64_MAX, maxX = INT64_MIN, maxY = INT64_MIN;
  for (const GridPoint& p : pts) {
    minX = std::min(minX, p.x);
    minY = std::min(minY, p.y);
    maxX = std::max(maxX, p.x);
    maxY = std::max(maxY, p.y);
  }
  const int64_t cellsPerSide =
      std::clamp<int64_t>(static_cast<int64_t>(std::ceil(std::sqrt(static_cast<double>(itemCount)))), 1, 2048);
  const int64_t cellW = std::max<int64_t>(1, (maxX - minX + cellsPerSide) / cellsPerSide);
  const int64_t cellH = std::max<int64_t>(1, (maxY - minY + cellsPerSide) / cellsPerSide);
  const int64_t rows = (maxY - minY) / cellH + 1;
  const int64_t cellCount = ((maxX - minX) / cellW + 1) * rows;
  auto rowOf = [&](double y) {
    return std::clamp<int64_t>(static_cast<int64_t>(std::floor((y - minY) / cellH)), 0, rows - 1);
  };

  // Cells of every item, in item order.
  std::vector<size_t> itemFirst(itemCount + 1, 0);
  std::vector<int32_t> itemCells;
  itemCells.reserve(itemCount * 2);
  for (size_t i = 0; i < in.segments.size(); ++i) {
    itemFirst[i] = itemCells.size();
    GridPoint a = pts[in.segments[i].start];
    GridPoint b = pts[in.segments[i].end];
    if (b.x < a.x) std::swap(a, b);
    const int64_t c0 = (a.x - minX) / cellW;
    const int64_t c1 = (b.x - minX) / cellW;
    for (int64_t c = c0; c <= c1; ++c) {
      double ylo = static_cast<double>(std::min(a.y, b.y));
      double yhi = static_cast<double>(std::max(a.y, b.y));
      if (b.x != a.x) {
        const double xs = static_cast<double>(std::max(a.x, minX + c * cellW));
        const double xe = static_cast<double>(std::min(b.x, minX + (c + 1) * cellW));
        const double slope = static_cast<double>(b.y - a.y) / static_cast<double>(b.x - a.x);
        const double ys = a.y + slope * (xs - a.x);
        const double ye = a.y + slope * (xe - a.x);
        ylo = std::min(ys, ye);
        yhi = std::max(ys, ye);
      }
      for (int64_t r = rowOf(ylo - 1.0); r <= rowOf(yhi + 1.0); ++r) {
        itemCells.push_back(static_cast<int32_t>(c * rows + r));
      }
    }
  }
  for (size_t k = 0; k < in.isolated.size(); ++k) {
    const GridPoint& p = pts[in.isolated[k]];
    itemFirst[in.segments.size() + k] = itemCells.size();
    itemCells.push_back(static_cast<int32_t>(((p.x - minX) / cellW) * rows + (p.y - minY) / cellH));
  }
  itemFirst[itemCount] = itemCells.size();

  // Items of every cell (a counting sort).
  std::vector<size_t> cellFirst(cellCount + 1, 0);
  for (int32_t cell : itemCells) ++cellFirst[cell + 1];
  for (int64_t c = 0; c < cellCount; ++c) cellFirst[c + 1] += cellFirst[c];
  std::vector<int32_t> cellItems(itemCells.size());
  std::vector<size_t> fill(cellFirst.begin(), cellFirst.end() - 1);
  for (size_t i = 0; i < itemCount; ++i) {
    for (size_t k = itemFirst[i]; k < itemFirst[i + 1]; ++k) cellItems[fill[itemCells[k]]++] = static_cast<int32_t>(i);
  }

  // A pair met in several cells is visited once: the stamp holds the last partner.
  std::vector<int32_t> stamp(itemCount, -1);
  for (size_t i = 0; i < itemCount; ++i) {
    for (size_t k = itemFirst[i]; k < itemFirst[i + 1]; ++k) {
      const int32_t cell = itemCells[k];
      for (size_t m = cellFirst[cell]; m < cellFirst[cell + 1]; ++m) {
        const int32_t j = cellItems[m];
        if (j <= static_cast<int32_t>(i) || stamp[j] == static_cast<int32_t>(i)) continue;
        stamp[j] = static_cast<int32_t>(i);
        visit(static_cast<int32_t>(i), j);
      }
    }
  }
}

// A segment to be split at a point.
struct Split {
  int32_t segment;
  int32_t point;
};

// Splits needed where segments i and j meet other than at a shared end point.
void TestSegmentPair(SnappedInput* in, int32_t i, int32_t j, std::vector<Split>* splits, VRONIKITREPORT_t* report) {
  const Segment si = in->segments[i];
  const Segment sj = in->segments[j];
  const GridPoint a = in->set.points[si.start], b = in->set.points[si.end];
  const GridPoint c = in->set.points[sj.start], d = in->set.points[sj.end];
  if (std::max(a.x, b.x) < std::min(c.x, d.x) || std::max(c.x, d.x) < std::min(a.x, b.x) ||
      std::max(a.y, b.y) < std::min(c.y, d.y) || std::max(c.y, d.y) < std::min(a.y, b.y)) {
    return;
  }
  const Int128 o1 = Orient(a, b, c), o2 = Orient(a, b, d);
  const Int128 o3 = Orient(c, d, a), o4 = Orient(c, d, b);
  auto touch = [&](int32_t segment, int32_t point) {
    splits->push_back({segment, point});
    ++report->touchesSplit;
  };
  // End points on the other's interior: touches and collinear overlaps alike.
  if (o1 == 0 && StrictlyBetween(c, a, b)) touch(i, sj.start);
  if (o2 == 0 && StrictlyBetween(d, a, b)) touch(i, sj.end);
  if (o3 == 0 && StrictlyBetween(a, c, d)) touch(j, si.start);
  if (o4 == 0 && StrictlyBetween(b, c, d)) touch(j, si.end);
  if (Sign(o1) * Sign(o2) >= 0 || Sign(o3) * Sign(o4) >= 0) return;
  // A crossing of both interiors, split at the grid point nearest to it.
  const Int128 den = static_cast<Int128>(b.x - a.x) * (d.y - c.y) - static_cast<Int128>(b.y - a.y) * (d.x - c.x);
  const Int128 num = static_cast<Int128>(c.x - a.x) * (d.y - c.y) - static_cast<Int128>(c.y - a.y) * (d.x - c.x);
  const int64_t x = a.x + RoundDiv(static_cast<Int128>(b.x - a.x) * num, den);
  const int64_t y = a.y + RoundDiv(static_cast<Int128>(b.y - a.y) * num, den);
  const int32_t p = in->set.Add(x, y);
  ++report->crossingsSplit;
  if (p != si.start && p != si.end) splits->push_back({i, p});
  if (p != sj.start && p != sj.end) splits->push_back({j, p});
}

void TestPointOnSegment(SnappedInput* in, int32_t segment, int32_t point, std::vector<Split>* splits,
                        VRONIKITREPORT_t* report) {
  const Segment s = in->segments[segment];
  const GridPoint& a = in->set.points[s.start];
  const GridPoint& b = in->set.points[s.end];
  const GridPoint& p = in->set.points[point];
  if (Orient(a, b, p) == 0 && StrictlyBetween(p, a, b)) {
    splits->push_back({segment, point});
    ++report->touchesSplit;
  }
}

// Replaces every split segment by its pieces, in place of it.
void ApplySplits(SnappedInput* in, std::vector<Split>* splits) {
  const std::vector<GridPoint>& pts = in->set.points;
  std::sort(splits->begin(), splits->end(), [](const Split& l, const Split& r) {
    return l.segment != r.segment ? l.segment < r.segment : l.point < r.point;
  });
  std::vector<Segment> result;
  result.reserve(in->segments.size() + splits->size());
  size_t next = 0;
  std::vector<std::pair<Int128, int32_t>> along;
  for (size_t s = 0; s < in->segments.size(); ++s) {
    const Segment seg = in->segments[s];
    along.clear();
    const GridPoint& a = pts[seg.start];
    const GridPoint& b = pts[seg.end];
    for (; next < splits->size() && (*splits)[next].segment == static_cast<int32_t>(s); ++next) {
      const GridPoint& p = pts[(*splits)[next].point];
      along.push_back({static_cast<Int128>(p.x - a.x) * (b.x - a.x) + static_cast<Int128>(p.y - a.y) * (b.y - a.y),
                       (*splits)[next].point});
    }
    std::sort(along.begin(), along.end());
    int32_t from = seg.start;
    for (const auto& [key, point] : along) {
      if (point != from && point != seg.end) {
        result.push_back({from, point});
        from = point;
      }
    }
    result.push_back({from, seg.end});
  }
  in->segments.swap(result);
}

// Splits until no two sites meet except at shared end points; false when
// that does not settle within the rounds allowed.
bool RepairInput(SnappedInput* in, VRONIKITREPORT_t* report) {
  std::vector<Split> splits;
  for (int32_t round = 0; round < kMaxRepairRounds; ++round) {
    DropDuplicates(&in->segments, report);
    splits.clear();
    const int32_t segmentCount = static_cast<int32_t>(in->segments.size());
    ForEachCandidatePair(*in, [&](int32_t i, int32_t j) {
      if (j < segmentCount) {
        TestSegmentPair(in, i, j, &splits, report);
      } else if (i < segmentCount) {
        TestPointOnSegment(in, i, in->isolated[j - segmentCount], &splits, report);
      }
    });
    if (splits.empty()) return true;
    ApplySplits(in, &splits);
  }
  return false;
}

void FillSegment(const VroniPointInfo& a, const VroniPointInfo& b, VroniSegmentInfo* s) {
  const double dx = static_cast<double>(b.x) - a.x;
  const double dy = static_cast<double>(b.y) - a.y;
  const double length = std::hypot(dx, dy);
  s->a = -dy / length;
  s->b = dx / length;
  s->c = -(s->a * a.x + s->b * a.y);
}

// Point and segment tables of the repaired input: points that a segment or
// an isolated point uses, numbered in order of making.
int32_t BuildTables(const SnappedInput& in, VroniKitState* state) {
  std::vector<int32_t> number(in.set.points.size(), -1);
  for (const Segment& s : in.segments) number[s.start] = number[s.end] = 0;
  for (int32_t p : in.isolated) number[p] = 0;
  VroniTable<VroniPointInfo> points{};
  VroniTable<VroniSegmentInfo> segments{};
  VroniTable<VRONIKITARC_t> arcs{};
  const int64_t pointCount = std::count(number.begin(), number.end(), 0);
  int32_t rc = VroniTableReserve(&points, pointCount);
  if (rc == ERR_OK) rc = VroniTableReserve(&segments, static_cast<int64_t>(in.segments.size()));
  for (size_t p = 0; p < number.size() && rc == ERR_OK; ++p) {
    if (number[p] < 0) continue;
    number[p] = points.count;
    const VroniPointInfo info{
        static_cast<int32_t>(in.set.points[p].x), static_cast<int32_t>(in.set.points[p].y), 0, 0, -1, -1};
    rc = VroniTablePush(&points, info);
  }
  for (const Segment& s : in.segments) {
    if (rc != ERR_OK) break;
    VroniSegmentInfo info{number[s.start], number[s.end], 0, 0, 0};
    FillSegment(points.items[info.start], points.items[info.end], &info);
    VroniPointInfo& start = points.items[info.start];
    VroniPointInfo& end = points.items[info.end];
    ++start.outCount;
    start.outSegment = segments.count;
    ++end.inCount;
    end.inSegment = segments.count;
    rc = VroniTablePush(&segments, info);
  }
  size_t arcIndex = 0;
  for (int32_t i = 0; i < state->input.count && rc == ERR_OK; ++i) {
    const VroniInputItem& item = state->input.items[i];
    if (item.kind != VRONI_INPUT_ARC) continue;
    const int32_t start = in.arcStart[arcIndex], end = in.arcEnd[arcIndex];
    ++arcIndex;
    const VRONIKITARC_t arc{start < 0 ? -1 : number[start],
                            end < 0 ? -1 : number[end],
                            item.cx,
                            item.cy,
                            std::hypot(item.x1 - item.cx, item.y1 - item.cy),
                            item.sense};
    rc = VroniTablePush(&arcs, arc);
  }
  if (rc != ERR_OK) {
    VroniTableFree(&points);
    VroniTableFree(&segments);
    VroniTableFree(&arcs);
    ERR_RETURN(rc);
  }
  VroniTableTake(&state->points, &points);
  VroniTableTake(&state->segments, &segments);
  VroniTableTake(&state->arcs, &arcs);
  return ERR_OK;
}

}  // namespace

VroniGrid VroniGridFromBox(double minX, double minY, double maxX, double maxY) {
  // long double: the sums and differences of extreme doubles do not overflow.
  const long double half =
      std::max((static_cast<long double>(maxX) - minX) / 2, (static_cast<long double>(maxY) - minY) / 2);
  VroniGrid grid{static_cast<double>((static_cast<long double>(minX) + maxX) / 2),
                 static_cast<double>((static_cast<long double>(minY) + maxY) / 2), 1.0};
  if (half > 0) grid.scale = static_cast<double>(std::min(kGridHalfRange / half, 1e300L));
  return grid;
}

int32_t VroniSnapInput(VRONICONTEXT_t* context, double arcTolerance) {
  VroniKitState* state = context->state;
  state->report = VRONIKITREPORT_t{};
  try {
    const VroniGrid grid = VroniGridFromBox(context->boxMinX, context->boxMinY, context->boxMaxX, context->boxMaxY);
    SnappedInput in;
    SnapItems(state, grid, arcTolerance, &in, &state->report);
    if (!RepairInput(&in, &state->report)) {
      state->report.unresolved = true;
      ERR_RETURN(ERR_FAILED);
    }
    if (in.segments.empty() && in.isolated.empty()) ERR_RETURN(ERR_FAILED);
    state->grid = grid;
    ERR_PASS(BuildTables(in, state));
  } catch (const std::bad_alloc&) {
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  return ERR_OK;
}
