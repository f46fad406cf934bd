#include "traceoffsetcheck.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>
#include <vector>

#include "alloc.h"
#include "box.h"
#include "cv.h"
#include "cvarc.h"
#include "cvarctess.h"
#include "cvx.h"
#include "error.h"
#include "mathutil.h"
#include "tolerance.h"
#include "traceclosest.h"
#include "tracecross.h"
#include "tracejoin.h"
#include "tracelocate.h"
#include "traceloops.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "tracepolyline.h"
#include "tracerestart.h"
#include "traceseg.h"

namespace {

constexpr double kRestartDistance = 0.001;
constexpr int32_t kClockwise = -1;
constexpr int32_t kCounterClockwise = 1;

double DistanceXY(const POINT3_t& a, const POINT3_t& b) { return std::hypot(b.x - a.x, b.y - a.y); }

// ---- Candidate lists ----------------------------------------------------------

TRACELISTNODE_t* PopFirst(TRACELISTNODE_t** list) {
  TRACELISTNODE_t* node = nullptr;
  BsListPopFirst(list, &node);
  return node;
}

void PutBack(TRACELISTNODE_t* node, TRACELISTNODE_t** list) { BsListAppend(node, list); }

void Drop(TRACELISTNODE_t** node) { TraceListFree(node); }

// Puts an unlinked node back at the end, then passes the failure on: a
// failing step leaves the candidate it was looking at in the list.
int32_t KeepAndFail(int32_t code, TRACELISTNODE_t* node, TRACELISTNODE_t** list) {
  PutBack(node, list);
  return code;
}

int32_t Orientation(const TRACE_t* trace, int32_t* orientation) {
  *orientation = 0;
  ERR_PASS(TraceGetOrientation(trace, orientation));
  return 0;
}

// Verdict of TraceNestTraceInTrace(a, b): 1 a inside b, 0 not, -1 undecided.
int32_t InTrace(const TRACE_t* a, const TRACE_t* b, int32_t* inside) {
  *inside = 0;
  ERR_PASS(TraceNestTraceInTrace(a, b, inside));
  return 0;
}

// ---- Straight segments (consecutive vertex pairs) -----------------------------

// Calls visit(a, b) for every pair of consecutive vertices; returns whether
// the trace has one.
template <class Visit>
bool ForEachChord(const TRACE_t* trace, Visit visit) {
  if (trace == nullptr || trace->first == nullptr || BsListNext(trace->first) == trace->first) return false;
  const RINGNODE_t* node = trace->first;
  do {
    const RINGNODE_t* next = BsListNext(node);
    visit(TraceVertexPoint(TraceNodeVertex(node)), TraceVertexPoint(TraceNodeVertex(next)));
    node = next;
  } while (BsListNext(node) != trace->first);
  return true;
}

double PointSegmentDistanceXY(const POINT3_t& point, const POINT3_t& a, const POINT3_t& b) {
  POINT3_t foot{};
  double t = 0.0, distance = 0.0;
  CvClosestPointOnSegment2D(&point, &a, &b, &foot, &t, &distance);
  return DistanceXY(point, foot);
}

// XY distance of two segments: 0 where they meet, else the nearest of the
// four end points projected onto the other segment.
double SegmentSegmentDistanceXY(const POINT3_t& a0, const POINT3_t& a1, const POINT3_t& b0, const POINT3_t& b1) {
  POINT3_t point{}, point2{};
  double t = 0.0, u = 0.0, t2 = 0.0, u2 = 0.0;
  int32_t status = CVX_DEGENERATE_APART;
  // The kind in status decides; the points are never null.
  (void)CvxIntersectSegments(&a0, &a1, &b0, &b1, &point, &t, &u, &point2, &t2, &u2, &status);
  if (status == CVX_MEET || status == CVX_OVERLAP) return 0.0;
  double distance = DBL_MAX, tA = 0.0, tB = 0.0;
  POINT3_t pA{}, pB{};
  CvClosestPointsOfEnds(&a0, &a1, &b0, &b1, &distance, &tA, &pA, &tB, &pB);
  return distance;
}

// Smallest XY distance from the point to the trace's chords; false without one.
bool NearestChordDistance(const POINT3_t& point, const TRACE_t* trace, double* distance) {
  *distance = DBL_MAX;
  return ForEachChord(trace, [&](const POINT3_t& a, const POINT3_t& b) {
    *distance = std::min(*distance, PointSegmentDistanceXY(point, a, b));
  });
}

// ---- Exact segments -------------------------------------------------------------

// XY distance from the point to the segment (arcs and circles as such) and the
// nearest point on it.
int32_t SegmentDistanceXY(const POINT3_t& point, const TRACESEG_t& seg, double* distance, POINT3_t* nearest) {
  const POINT3_t p0 = TraceVertexPoint(seg.vtx0);
  double t = 0.0, unused = 0.0;
  switch (seg.kind) {
    case TRACESEG_LINE: {
      const POINT3_t p1 = TraceVertexPoint(seg.vtx1);
      CvClosestPointOnSegment2D(&point, &p0, &p1, nearest, &t, &unused);
      break;
    }
    case TRACESEG_ARC:
    case TRACESEG_CIRCLE: {
      const POINT3_t p1 = TraceVertexPoint(seg.vtx1);
      const POINT3_t p2 = TraceVertexPoint(seg.vtx2);
      ERR_PASS(CvArcClosestPoint(seg.kind == TRACESEG_ARC ? 1 : 0, &point, &p0, &p1, &p2, nearest, &t, &unused));
      break;
    }
    default: *nearest = p0; break;
  }
  *distance = DistanceXY(point, *nearest);
  return 0;
}

// ---- Nearest reference segment by a grid -------------------------------------

// Below these sizes every vertex is measured against every segment.
constexpr int32_t kGridMinSegments = 64;
constexpr int32_t kGridMinVertices = 16;
// A segment whose box spans more cells than this along an axis is measured
// for every vertex instead of being entered into its cells.
constexpr int32_t kGridMaxSpan = 32;
// A line in more pieces than this (one a cell) is measured for every vertex.
constexpr int32_t kGridMaxPieces = 4096;
// Rounding in the cell bounds and the measured distances stays far below
// this fraction of the coordinates' size.
constexpr double kGridSlack = 1e-8;
// Larger coordinates are left to the all-pairs measure, far from overflow.
constexpr double kGridLargest = 1e100;
// A vertex query whose bound reaches no farther than this many cells walks
// the cells within the bound; a larger one searches rings of cells.
constexpr double kGridDirectCells = 8.0;

// The reference's segments in walk order with their XY boxes (an arc's that
// of its whole circle), entered into square cells by their boxes.
struct SegmentGrid {
  int32_t count;
  TRACESEG_t* segs;
  double* boxes;      // minX, minY, maxX, maxY a segment
  double* ends;       // a line's x0, y0, x1, y1 (unset for other kinds)
  int32_t* stamps;    // last query that looked at a segment
  int32_t* gathered;  // the segments a run of vertices looks at, once each
  int32_t gatheredCount;
  int32_t* starts;  // a cell's items are items[starts[c] .. starts[c + 1])
  int32_t* items;   // segment indices, ascending in each cell
  int32_t* wide;    // segments measured for every vertex
  int32_t wideCount;
  double x0, y0, cell;
  int32_t nx, ny;
  double size;      // largest absolute box coordinate
  int32_t queries;  // the stamp of the last query, over every test trace
};

void SegmentGridFree(SegmentGrid* grid) {
  AllocFree(grid->segs);
  AllocFree(grid->boxes);
  AllocFree(grid->ends);
  AllocFree(grid->stamps);
  AllocFree(grid->gathered);
  AllocFree(grid->starts);
  AllocFree(grid->items);
  AllocFree(grid->wide);
  *grid = {};
}

void BoxAdd(double* box, const POINT3_t& p) {
  box[0] = std::min(box[0], p.x);
  box[1] = std::min(box[1], p.y);
  box[2] = std::max(box[2], p.x);
  box[3] = std::max(box[3], p.y);
}

// The box holding every nearest point SegmentDistanceXY can give; false for
// an arc that cannot be built or measured (the caller then measures all
// pairs, so that its failures and reports stay as they were).
bool SegmentBox(const TRACESEG_t& seg, double* box) {
  const POINT3_t p0 = TraceVertexPoint(seg.vtx0);
  box[0] = box[2] = p0.x;
  box[1] = box[3] = p0.y;
  if (seg.kind == TRACESEG_LINE) BoxAdd(box, TraceVertexPoint(seg.vtx1));
  if (seg.kind != TRACESEG_ARC && seg.kind != TRACESEG_CIRCLE) return true;
  const POINT3_t p1 = TraceVertexPoint(seg.vtx1);
  const POINT3_t p2 = TraceVertexPoint(seg.vtx2);
  CVARC_t arc{};
  const int32_t built = seg.kind == TRACESEG_ARC ? CvArcFromThreePoints(&p0, &p1, &p2, &arc)
                                                 : CvCircleFromThreePoints(&p0, &p1, &p2, &arc);
  if (built < 0) return false;
  POINT3_t nearest{};
  double t = 0.0;
  if (CvArcNearestPoint(&p0, &arc, &nearest, &t, nullptr) < 0) return false;
  BoxAdd(box, {arc.centre.x - arc.radius, arc.centre.y - arc.radius, 0.0});
  BoxAdd(box, {arc.centre.x + arc.radius, arc.centre.y + arc.radius, 0.0});
  BoxAdd(box, p2);
  return true;
}

int32_t CellOf(double value, double origin, double cell, int32_t cells) {
  const double index = std::floor((value - origin) / cell);
  return static_cast<int32_t>(std::clamp(index, 0.0, static_cast<double>(cells - 1)));
}

// Cell ranges of segment i: x from ranges[0] to ranges[2], y from [1] to [3].
void SegmentCells(const SegmentGrid& grid, int32_t i, int32_t* ranges) {
  const double* box = grid.boxes + 4 * i;
  ranges[0] = CellOf(box[0], grid.x0, grid.cell, grid.nx);
  ranges[1] = CellOf(box[1], grid.y0, grid.cell, grid.ny);
  ranges[2] = CellOf(box[2], grid.x0, grid.cell, grid.nx);
  ranges[3] = CellOf(box[3], grid.y0, grid.cell, grid.ny);
}

bool IsWide(const int32_t* ranges) {
  return ranges[2] - ranges[0] >= kGridMaxSpan || ranges[3] - ranges[1] >= kGridMaxSpan;
}

// A line is entered along its path, in pieces about a cell long: its nearest
// point to any vertex lies in a cell it is entered in, as the nearest point
// of a box does. Long lines of thin shapes thus stay in few cells each.
int64_t LinePieces(const SegmentGrid& grid, int32_t i) {
  if (grid.segs[i].kind != TRACESEG_LINE) return 0;
  const double* box = grid.boxes + 4 * i;
  const double cells = std::max(box[2] - box[0], box[3] - box[1]) / grid.cell;
  return cells < double(kGridMaxPieces) ? static_cast<int64_t>(std::ceil(cells)) + 1 : int64_t{kGridMaxPieces} + 1;
}

// Calls enter(cell, segment) for every segment in its cells, in walk order
// (a line's cells along its path may repeat for it, not within one cell
// run), and wide(segment) for each segment measured for every vertex instead.
template <class Enter, class Wide>
void ForEachEntry(const SegmentGrid& grid, Enter enter, Wide wide) {
  const double slack = kGridSlack * grid.size;
  for (int32_t i = 0; i < grid.count; ++i) {
    const int64_t pieces = LinePieces(grid, i);
    if (pieces > kGridMaxPieces) {
      wide(i);
      continue;
    }
    if (pieces == 0) {
      int32_t ranges[4];
      SegmentCells(grid, i, ranges);
      if (IsWide(ranges)) {
        wide(i);
        continue;
      }
      for (int32_t y = ranges[1]; y <= ranges[3]; ++y) {
        for (int32_t x = ranges[0]; x <= ranges[2]; ++x) enter(y * grid.nx + x, i);
      }
      continue;
    }
    const double* ends = grid.ends + 4 * i;
    const POINT3_t a{ends[0], ends[1], 0.0}, b{ends[2], ends[3], 0.0};
    // A line whose box lies in one cell is entered there, as its pieces would.
    const int32_t cx = CellOf(std::min(a.x, b.x) - slack, grid.x0, grid.cell, grid.nx);
    const int32_t cy = CellOf(std::min(a.y, b.y) - slack, grid.y0, grid.cell, grid.ny);
    if (cx == CellOf(std::max(a.x, b.x) + slack, grid.x0, grid.cell, grid.nx) &&
        cy == CellOf(std::max(a.y, b.y) + slack, grid.y0, grid.cell, grid.ny)) {
      enter(cy * grid.nx + cx, i);
      continue;
    }
    int32_t previous[4] = {1, 1, 0, 0};  // holds no cell
    for (int64_t k = 0; k < pieces; ++k) {
      // Consecutive pieces share their end points exactly.
      const double f0 = double(k) / double(pieces), f1 = double(k + 1) / double(pieces);
      const double x0 = a.x + f0 * (b.x - a.x), y0 = a.y + f0 * (b.y - a.y);
      const double x1 = a.x + f1 * (b.x - a.x), y1 = a.y + f1 * (b.y - a.y);
      const int32_t ranges[4] = {CellOf(std::min(x0, x1) - slack, grid.x0, grid.cell, grid.nx),
                                 CellOf(std::min(y0, y1) - slack, grid.y0, grid.cell, grid.ny),
                                 CellOf(std::max(x0, x1) + slack, grid.x0, grid.cell, grid.nx),
                                 CellOf(std::max(y0, y1) + slack, grid.y0, grid.cell, grid.ny)};
      for (int32_t y = ranges[1]; y <= ranges[3]; ++y) {
        for (int32_t x = ranges[0]; x <= ranges[2]; ++x) {
          const bool seen = x >= previous[0] && x <= previous[2] && y >= previous[1] && y <= previous[3];
          if (!seen) enter(y * grid.nx + x, i);
        }
      }
      std::copy(ranges, ranges + 4, previous);
    }
  }
}

// Reads the segments and their boxes; false (nothing kept) when the grid
// cannot serve: too few segments, an arc that fails, coordinates not below
// kGridLargest (NaN included), no extent, or no memory.
bool SegmentGridReadSegments(const TRACE_t* reference, SegmentGrid* grid) {
  const int32_t capacity = RingCount(reference);
  if (capacity < kGridMinSegments) return false;
  grid->segs = static_cast<TRACESEG_t*>(AllocBytes(sizeof(TRACESEG_t) * capacity));
  grid->boxes = static_cast<double*>(AllocBytes(sizeof(double) * 4 * capacity));
  grid->ends = static_cast<double*>(AllocBytes(sizeof(double) * 4 * capacity));
  if (grid->segs == nullptr || grid->boxes == nullptr || grid->ends == nullptr) return false;
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  while (grid->count < capacity && TraceNextSegment(reference, &cursor, &seg)) {
    double* box = grid->boxes + 4 * grid->count;
    if (!SegmentBox(seg, box)) return false;
    for (int32_t k = 0; k < 4; ++k) {
      if (!(std::fabs(box[k]) < kGridLargest)) return false;
      grid->size = std::max(grid->size, std::fabs(box[k]));
    }
    if (seg.kind == TRACESEG_LINE) {
      const POINT3_t a = TraceVertexPoint(seg.vtx0), b = TraceVertexPoint(seg.vtx1);
      double* ends = grid->ends + 4 * grid->count;
      ends[0] = a.x, ends[1] = a.y, ends[2] = b.x, ends[3] = b.y;
    }
    grid->segs[grid->count++] = seg;
  }
  return grid->count >= kGridMinSegments;
}

// Square cells, about one per segment over the segments' box: four made
// the filing cost more than the searches saved (path2axis_pattern_bench,
// pattern 1: 53.39 -> 53.29 M instructions; pattern 4: 1,982.0 -> 1,981.4 M).
bool SegmentGridPlaceCells(SegmentGrid* grid) {
  double box[4] = {DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX};
  for (int32_t i = 0; i < grid->count; ++i) {
    BoxAdd(box, {grid->boxes[4 * i], grid->boxes[4 * i + 1], 0.0});
    BoxAdd(box, {grid->boxes[4 * i + 2], grid->boxes[4 * i + 3], 0.0});
  }
  const double width = box[2] - box[0], height = box[3] - box[1];
  const double cells = static_cast<double>(grid->count);
  grid->cell = std::max(std::sqrt(width * height / cells), std::max(width, height) / cells);
  if (!(grid->cell > 0.0) || !std::isfinite(grid->cell)) return false;
  grid->x0 = box[0];
  grid->y0 = box[1];
  grid->nx = static_cast<int32_t>(std::min(width / grid->cell, cells)) + 1;
  grid->ny = static_cast<int32_t>(std::min(height / grid->cell, cells)) + 1;
  return true;
}

bool SegmentGridFill(SegmentGrid* grid) {
  const int64_t cellCount = static_cast<int64_t>(grid->nx) * grid->ny;
  grid->starts = static_cast<int32_t*>(AllocZeroed(cellCount + 1, sizeof(int32_t)));
  grid->stamps = static_cast<int32_t*>(AllocZeroed(grid->count, sizeof(int32_t)));
  grid->wide = static_cast<int32_t*>(AllocBytes(sizeof(int32_t) * grid->count));
  grid->gathered = static_cast<int32_t*>(AllocBytes(sizeof(int32_t) * grid->count));
  if (grid->starts == nullptr || grid->stamps == nullptr || grid->wide == nullptr || grid->gathered == nullptr) {
    return false;
  }
  // The entries are walked once (the walk costs more than keeping them),
  // then sorted by cell keeping their walk order.
  std::vector<int32_t> cells, owners;
  try {
    ForEachEntry(
        *grid,
        [&](int32_t cell, int32_t i) {
          cells.push_back(cell);
          owners.push_back(i);
        },
        [&](int32_t i) { grid->wide[grid->wideCount++] = i; });
  } catch (const std::bad_alloc&) {
    return false;
  }
  const size_t entries = cells.size();
  if (entries > size_t{INT32_MAX}) return false;
  grid->items = static_cast<int32_t*>(AllocBytes(sizeof(int32_t) * std::max<size_t>(entries, 1)));
  if (grid->items == nullptr) return false;
  for (const int32_t cell : cells) ++grid->starts[cell + 1];
  for (int64_t c = 0; c < cellCount; ++c) grid->starts[c + 1] += grid->starts[c];
  // starts[c] serves as the fill position of cell c, then is shifted back.
  for (size_t k = 0; k < entries; ++k) grid->items[grid->starts[cells[k]]++] = owners[k];
  for (int64_t c = cellCount; c > 0; --c) grid->starts[c] = grid->starts[c - 1];
  grid->starts[0] = 0;
  return true;
}

// False, with nothing kept, where the caller measures all pairs instead.
bool SegmentGridMake(const TRACE_t* reference, SegmentGrid* grid) {
  *grid = {};
  if (SegmentGridReadSegments(reference, grid) && SegmentGridPlaceCells(grid) && SegmentGridFill(grid)) return true;
  SegmentGridFree(grid);
  return false;
}

// True when the box lies farther than limit from the point in plan view.
// Squares, not hypot: the test runs for every segment a vertex query looks
// at (hypot was a twelfth of BM_PocketPattern/1); the limit holds a slack far
// above their rounding.
[[gnu::always_inline]] inline bool BoxFartherXY(const double* box, const POINT3_t& p, double limit) {
  const double dx = std::max({box[0] - p.x, p.x - box[2], 0.0});
  const double dy = std::max({box[1] - p.y, p.y - box[3], 0.0});
  return dx > limit || dy > limit || dx * dx + dy * dy > limit * limit;
}

// True when every point of the line a-b lies farther than limit from the
// point in plan view: the squared distance to the point's clamped foot on
// it. Its rounding, like that of the exact measure, stays far below the
// slack the caller adds to the limit, so a line it passes over measures no
// nearer than the limit. Most lines whose box is near lie beside the vertex
// (BM_PocketMachine/1: five in six measured lines were farther).
[[gnu::always_inline]] inline bool LineFartherXY(const double* ends, const POINT3_t& p, double limit) {
  const double ex = ends[2] - ends[0], ey = ends[3] - ends[1];
  const double px = p.x - ends[0], py = p.y - ends[1];
  const double length2 = ex * ex + ey * ey;
  const double t = length2 > 0.0 ? std::clamp((px * ex + py * ey) / length2, 0.0, 1.0) : 0.0;
  const double qx = px - t * ex, qy = py - t * ey;
  return qx * qx + qy * qy > limit * limit;
}

// The nearest segment to one vertex: the smallest distance below *bound and,
// of equal ones, the first segment; *index stays -1 when no distance lies
// below *bound. Rings of cells around the vertex are searched until no
// segment outside them can come as near; a segment is measured only where its
// box can. Segments never looked at lie farther than the answer by well more
// than rounding, so the answer is that of measuring every segment.
struct GridNearest {
  double distance;
  int32_t index;
  POINT3_t point;
};

// Measures segment i where it may come nearer than the nearest so far.
[[gnu::always_inline]] inline int32_t GridConsider(const SegmentGrid& grid, const POINT3_t& position, double slack,
                                                   int32_t i, GridNearest* found) {
  const double limit = found->distance + slack;
  if (BoxFartherXY(grid.boxes + 4 * i, position, limit)) return 0;
  if (grid.segs[i].kind == TRACESEG_LINE && LineFartherXY(grid.ends + 4 * i, position, limit)) return 0;
  double measured = 0.0;
  POINT3_t nearest{};
  ERR_PASS(SegmentDistanceXY(position, grid.segs[i], &measured, &nearest));
  const bool better = found->index < 0
                          ? measured < found->distance
                          : measured < found->distance || (measured == found->distance && i < found->index);
  if (better) *found = {measured, i, nearest};
  return 0;
}

double GridSlackAt(const SegmentGrid& grid, double absX, double absY) { return kGridSlack * (grid.size + absX + absY); }

int32_t GridNearestSegment(SegmentGrid* grid, const POINT3_t& position, double bound, int32_t query,
                           GridNearest* found) {
  *found = {bound, -1, {}};
  const double slack = GridSlackAt(*grid, std::fabs(position.x), std::fabs(position.y));
  auto consider = [&](int32_t i) -> int32_t {
    if (grid->stamps[i] == query) return 0;
    grid->stamps[i] = query;
    return GridConsider(*grid, position, slack, i, found);
  };
  for (int32_t k = 0; k < grid->wideCount; ++k) ERR_PASS(consider(grid->wide[k]));
  const int32_t cx = CellOf(position.x, grid->x0, grid->cell, grid->nx);
  const int32_t cy = CellOf(position.y, grid->y0, grid->cell, grid->ny);
  auto considerCell = [&](int32_t x, int32_t y) -> int32_t {
    if (x < 0 || x >= grid->nx) return 0;
    const int32_t cell = y * grid->nx + x;
    if (grid->starts[cell] == grid->starts[cell + 1]) return 0;
    // A segment nearer than the bound has its nearest point in a cell of its
    // own nearer than the bound: a farther cell's segments need no look.
    const double cellBox[4] = {grid->x0 + x * grid->cell, grid->y0 + y * grid->cell,
                               grid->x0 + (x + 1) * grid->cell, grid->y0 + (y + 1) * grid->cell};
    if (BoxFartherXY(cellBox, position, found->distance + 2.0 * slack)) return 0;
    for (int32_t k = grid->starts[cell]; k < grid->starts[cell + 1]; ++k) ERR_PASS(consider(grid->items[k]));
    return 0;
  };
  // Below a bound a few cells wide, the cells within it (and the slack) of
  // the vertex are walked row by row: a segment nearer than the bound has
  // its nearest point in one of them. The rings round the vertex cell walked
  // a larger square for the same segments (BM_PocketMachine/1).
  const double reach = bound + 2.0 * slack;
  if (reach <= kGridDirectCells * grid->cell) {
    const int32_t x0 = CellOf(position.x - reach, grid->x0, grid->cell, grid->nx);
    const int32_t x1 = CellOf(position.x + reach, grid->x0, grid->cell, grid->nx);
    const int32_t y0 = CellOf(position.y - reach, grid->y0, grid->cell, grid->ny);
    const int32_t y1 = CellOf(position.y + reach, grid->y0, grid->cell, grid->ny);
    for (int32_t y = y0; y <= y1; ++y) {
      for (int32_t x = x0; x <= x1; ++x) ERR_PASS(considerCell(x, y));
    }
    return 0;
  }
  for (int32_t ring = 0;; ++ring) {
    for (int32_t y = std::max(cy - ring, 0); y <= std::min(cy + ring, grid->ny - 1); ++y) {
      if (y == cy - ring || y == cy + ring) {
        for (int32_t x = cx - ring; x <= cx + ring; ++x) ERR_PASS(considerCell(x, y));
      } else {
        ERR_PASS(considerCell(cx - ring, y));
        ERR_PASS(considerCell(cx + ring, y));
      }
    }
    const bool coversAll = cx - ring <= 0 && cy - ring <= 0 && cx + ring >= grid->nx - 1 && cy + ring >= grid->ny - 1;
    if (coversAll || ring * grid->cell > found->distance + slack) break;
  }
  return 0;
}

// Copies of the traces as polylines at tol where they have arcs; the pointers
// refer to the originals otherwise.
struct Polylines {
  const TRACE_t* reference;
  const TRACE_t* test;
  TRACE_t* madeReference;
  TRACE_t* madeTest;
};

void PolylinesFree(Polylines* lines) {
  RingFree(&lines->madeReference);
  RingFree(&lines->madeTest);
}

int32_t AsPolyline(double tol, const TRACE_t* trace, TRACE_t** made, const TRACE_t** use) {
  *use = trace;
  if (TraceHasArcs(trace) == 0) return 0;
  ERR_PASS(TraceToPolyline(tol, trace, made));
  *use = *made;
  return 0;
}

int32_t PolylinesMake(double tol, const TRACE_t* reference, const TRACE_t* test, Polylines* lines) {
  *lines = {reference, test, nullptr, nullptr};
  int32_t result = AsPolyline(tol, reference, &lines->madeReference, &lines->reference);
  if (result >= 0) result = AsPolyline(tol, test, &lines->madeTest, &lines->test);
  if (result < 0) {
    PolylinesFree(lines);
    ERR_RETURN(result);
  }
  return 0;
}

// Smallest XY distance from what of test the clearance looks at to the
// reference's chords: a two-vertex test trace as its whole segment, a longer
// one by its vertices that are not split ends.
double ClearanceDistance(const TRACE_t* reference, const TRACE_t* test) {
  double smallest = DBL_MAX;
  if (RingCount(test) == 2) {
    const POINT3_t t0 = TraceVertexPoint(TraceNodeVertex(test->first));
    const POINT3_t t1 = TraceVertexPoint(TraceNodeVertex(BsListNext(test->first)));
    ForEachChord(reference, [&](const POINT3_t& a, const POINT3_t& b) {
      smallest = std::min(smallest, SegmentSegmentDistanceXY(t0, t1, a, b));
    });
    return smallest;
  }
  TraceForEachVertex(test, [&](const TRACEVERTEX_t& vertex) {
    if (vertex.flags & TRACEVTX_SPLIT) return;
    double distance = DBL_MAX;
    NearestChordDistance(TraceVertexPoint(&vertex), reference, &distance);
    smallest = std::min(smallest, distance);
  });
  return smallest;
}

POINT3_t ChordMidpoint(const TRACE_t* test) {
  const POINT3_t a = TraceVertexPoint(TraceNodeVertex(test->first));
  const POINT3_t b = TraceVertexPoint(TraceNodeVertex(BsListPrev(test->first)));
  return {(a.x + b.x) / 2.0, (a.y + b.y) / 2.0, (a.z + b.z) / 2.0};
}

// ---- Filter passes ------------------------------------------------------------

// Second pass of the counter-clockwise filter for the candidate x (unlinked):
// true when it stays.
int32_t CcwKeeps(const TRACE_t* source, const TRACELISTNODE_t* x, TRACELISTNODE_t* list, bool* keep) {
  *keep = false;
  bool dropped = false;
  const int32_t result = TraceListForEach(list, [&](TRACELISTNODE_t* y) -> int32_t {
    if (dropped) return 0;
    int32_t inside = 0;
    ERR_PASS(InTrace(y->trace, x->trace, &inside));
    if (inside == 1) {
      dropped = true;
    } else if (inside == -1) {
      int32_t reverse = 0;
      ERR_PASS(InTrace(x->trace, y->trace, &reverse));
      dropped = reverse != 1;
    }
    return 0;
  });
  ERR_PASS(result);
  if (dropped) return 0;
  int32_t inSource = 0;
  ERR_PASS(InTrace(x->trace, source, &inSource));
  *keep = inSource == 1;
  return 0;
}

// First pass of the clockwise filter for a clockwise (or flat) candidate x.
int32_t CwOuterKeeps(const TRACE_t* source, const TRACELISTNODE_t* x, TRACELISTNODE_t* list, bool* keep) {
  *keep = false;
  int32_t sourceInside = 0;
  ERR_PASS(InTrace(source, x->trace, &sourceInside));
  if (sourceInside == 0) return 0;
  bool dropped = false;
  ERR_PASS(TraceListForEach(list, [&](TRACELISTNODE_t* y) -> int32_t {
    if (dropped) return 0;
    int32_t inside = 0;
    ERR_PASS(InTrace(x->trace, y->trace, &inside));
    if (inside == 1) {
      dropped = true;
    } else if (inside == -1) {
      int32_t reverse = 0;
      ERR_PASS(InTrace(y->trace, x->trace, &reverse));
      dropped = reverse != 1;
    }
    return 0;
  }));
  *keep = !dropped;
  return 0;
}

// Second pass of the clockwise filter for a counter-clockwise (or flat)
// candidate x: the first candidate that decides wins; undecided drops.
int32_t CwHoleKeeps(const double* dist, double tol, const TRACE_t* source, int32_t orientationX,
                    const TRACELISTNODE_t* x, TRACELISTNODE_t* list, bool* keep) {
  *keep = false;
  bool decided = false;
  ERR_PASS(TraceListForEach(list, [&](TRACELISTNODE_t* y) -> int32_t {
    if (decided) return 0;
    int32_t orientationY = 0;
    ERR_PASS(Orientation(y->trace, &orientationY));
    if (orientationY == orientationX) {
      int32_t inside = 0;
      ERR_PASS(InTrace(y->trace, x->trace, &inside));
      if (inside == 1) decided = true;
      return 0;
    }
    int32_t contained = 0;
    ERR_PASS(InTrace(x->trace, y->trace, &contained));
    if (contained != 1) return 0;
    decided = true;
    *keep = true;
    if (dist != nullptr) {
      int32_t verdict = 0;
      ERR_PASS(TraceOffsetCheckDistance(*dist, tol, source, x->trace, &verdict));
      *keep = verdict == 1;
    }
    return 0;
  }));
  return 0;
}

// Every vertex of test against every segment of reference, in that order;
// the first pair at the smallest distance wins.
int32_t MinVertexDistanceAllPairs(const TRACE_t* reference, const TRACE_t* test, double* distance, POINT3_t* point,
                                  POINT3_t* vertex) {
  *distance = DBL_MAX;
  int32_t result = 0;
  TraceForEachVertex(test, [&](const TRACEVERTEX_t& testVertex) {
    if (result < 0) return;
    const POINT3_t position = TraceVertexPoint(&testVertex);
    RINGNODE_t* cursor = nullptr;
    TRACESEG_t seg{};
    while (result >= 0 && TraceNextSegment(reference, &cursor, &seg)) {
      double measured = 0.0;
      POINT3_t nearest{};
      result = SegmentDistanceXY(position, seg, &measured, &nearest);
      if (result < 0 || measured >= *distance) continue;
      *distance = measured;
      if (point) *point = nearest;
      if (vertex) *vertex = position;
    }
  });
  ERR_PASS(result);
  return 0;
}

// Vertices met one after another lie close together, so a run of them
// within a cell's width shares one look at the cells near it (the cell walk
// of each vertex was most of BM_PocketMachine/1's distance filter).
constexpr int32_t kRunVertices = 16;

struct VertexRun {
  POINT3_t at[kRunVertices];
  int32_t count;
  double box[4];  // minX, minY, maxX, maxY
};

void VertexRunStart(const POINT3_t& position, VertexRun* run) {
  run->at[0] = position;
  run->count = 1;
  run->box[0] = run->box[2] = position.x;
  run->box[1] = run->box[3] = position.y;
}

// Adds the vertex when the run has room and stays within a cell's width.
bool VertexRunTakes(const SegmentGrid& grid, const POINT3_t& position, VertexRun* run) {
  if (run->count == 0) {
    VertexRunStart(position, run);
    return true;
  }
  if (run->count == kRunVertices) return false;
  double box[4] = {run->box[0], run->box[1], run->box[2], run->box[3]};
  BoxAdd(box, position);
  if (!(box[2] - box[0] <= 0.5 * grid.cell && box[3] - box[1] <= 0.5 * grid.cell)) return false;
  std::copy(box, box + 4, run->box);
  run->at[run->count++] = position;
  return true;
}

// Gathers, once each, the wide segments and those entered into the cells
// within reach of the run's box (the cells every vertex of the run would
// walk for a bound of reach less twice its slack), leaving out segments
// whose box lies farther than reach from the run's box: no vertex of the
// run would measure them.
void GridGatherRun(SegmentGrid* grid, const VertexRun& run, double reach, int32_t query) {
  grid->gatheredCount = 0;
  auto take = [&](int32_t i) {
    if (grid->stamps[i] == query) return;
    grid->stamps[i] = query;
    const double* box = grid->boxes + 4 * i;
    const double dx = std::max({box[0] - run.box[2], run.box[0] - box[2], 0.0});
    const double dy = std::max({box[1] - run.box[3], run.box[1] - box[3], 0.0});
    if (dx > reach || dy > reach || dx * dx + dy * dy > reach * reach) return;
    grid->gathered[grid->gatheredCount++] = i;
  };
  for (int32_t k = 0; k < grid->wideCount; ++k) take(grid->wide[k]);
  const int32_t x0 = CellOf(run.box[0] - reach, grid->x0, grid->cell, grid->nx);
  const int32_t x1 = CellOf(run.box[2] + reach, grid->x0, grid->cell, grid->nx);
  const int32_t y0 = CellOf(run.box[1] - reach, grid->y0, grid->cell, grid->ny);
  const int32_t y1 = CellOf(run.box[3] + reach, grid->y0, grid->cell, grid->ny);
  for (int32_t y = y0; y <= y1; ++y) {
    for (int32_t x = x0; x <= x1; ++x) {
      const int32_t cell = y * grid->nx + x;
      for (int32_t k = grid->starts[cell]; k < grid->starts[cell + 1]; ++k) take(grid->items[k]);
    }
  }
}

// The run's vertices in order, each as GridNearestSegment with the bound
// so far would find it: while the bound is too wide for a direct walk, one
// by one; then the rest against the segments gathered for the run (a
// superset of those their own walks reach; which segments are looked at, or
// in what order, does not change the nearest and first one).
template <class Settle>
int32_t MinVertexDistanceOfRun(SegmentGrid* grid, VertexRun* run, const double* bound, Settle settle) {
  double absX = 0.0, absY = 0.0;
  for (int32_t k = 0; k < run->count; ++k) {
    absX = std::max(absX, std::fabs(run->at[k].x));
    absY = std::max(absY, std::fabs(run->at[k].y));
  }
  const double runSlack = GridSlackAt(*grid, absX, absY);
  int32_t k = 0;
  for (; k < run->count && !(*bound + 2.0 * runSlack <= kGridDirectCells * grid->cell); ++k) {
    GridNearest found{};
    ERR_PASS(GridNearestSegment(grid, run->at[k], *bound, ++grid->queries, &found));
    settle(run->at[k], found);
  }
  if (k < run->count) GridGatherRun(grid, *run, *bound + 2.0 * runSlack, ++grid->queries);
  for (; k < run->count; ++k) {
    const POINT3_t& position = run->at[k];
    const double slack = GridSlackAt(*grid, std::fabs(position.x), std::fabs(position.y));
    GridNearest found{*bound, -1, {}};
    for (int32_t g = 0; g < grid->gatheredCount; ++g) {
      ERR_PASS(GridConsider(*grid, position, slack, grid->gathered[g], &found));
    }
    settle(position, found);
  }
  run->count = 0;
  return 0;
}

bool TestVerticesInGridRange(const TRACE_t* test) {
  bool inRange = true;
  TraceForEachVertex(test, [&](const TRACEVERTEX_t& vertex) {
    const POINT3_t p = TraceVertexPoint(&vertex);
    inRange = inRange && std::fabs(p.x) < kGridLargest && std::fabs(p.y) < kGridLargest;
  });
  return inRange;
}

// The same answer as MinVertexDistanceAllPairs: a vertex takes over only
// below the distance so far, and its own nearest segment is the first of
// the smallest distance.
int32_t MinVertexDistanceByGrid(SegmentGrid* grid, const TRACE_t* test, double* distance, POINT3_t* point,
                                POINT3_t* vertex) {
  *distance = DBL_MAX;
  VertexRun run{};
  auto settle = [&](const POINT3_t& position, const GridNearest& found) {
    if (found.index < 0) return;
    *distance = found.distance;
    if (point) *point = found.point;
    if (vertex) *vertex = position;
  };
  int32_t result = 0;
  TraceForEachVertex(test, [&](const TRACEVERTEX_t& testVertex) {
    if (result < 0) return;
    const POINT3_t position = TraceVertexPoint(&testVertex);
    if (!VertexRunTakes(*grid, position, &run)) {
      result = MinVertexDistanceOfRun(grid, &run, distance, settle);
      if (result < 0) return;
      VertexRunStart(position, &run);
    }
  });
  if (result >= 0) result = MinVertexDistanceOfRun(grid, &run, distance, settle);
  ERR_PASS(result);
  return 0;
}

// TraceOffsetMinVertexDistance with the reference's grid made already (null:
// measure every pair), for many test traces against one reference.
int32_t MinVertexDistanceWith(SegmentGrid* grid, const TRACE_t* reference, const TRACE_t* test, double* distance,
                              POINT3_t* point, POINT3_t* vertex) {
  if (grid != nullptr && TestVerticesInGridRange(test)) {
    ERR_PASS(MinVertexDistanceByGrid(grid, test, distance, point, vertex));
    return 0;
  }
  ERR_PASS(MinVertexDistanceAllPairs(reference, test, distance, point, vertex));
  return 0;
}

int32_t DistanceVerdict(double dist, double tol, double distance) {
  return distance != DBL_MAX && std::fabs(distance - dist) <= tol ? 1 : 0;
}

// The XY box of the trace's segments (arcs by their own boxes); false for a
// trace without segments or one whose box cannot be taken.
bool SegmentsBoxXY(const TRACE_t* trace, BOX_t* box) {
  BoxInitEmpty(box);
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  bool any = false;
  while (TraceNextSegment(trace, &cursor, &seg)) {
    BOX_t segBox{};
    BoxInitEmpty(&segBox);
    if (TraceSegBox(&seg, &segBox) < 0 || !(segBox.minX <= segBox.maxX) || !(segBox.minY <= segBox.maxY)) return false;
    box->minX = std::min(box->minX, segBox.minX);
    box->minY = std::min(box->minY, segBox.minY);
    box->maxX = std::max(box->maxX, segBox.maxX);
    box->maxY = std::max(box->maxY, segBox.maxY);
    any = true;
  }
  return any && std::isfinite(box->minX) && std::isfinite(box->maxX) && std::isfinite(box->minY) &&
         std::isfinite(box->maxY);
}

// XY distance from the point to the box, 0 inside it.
double DistanceToBoxXY(const POINT3_t& point, const BOX_t& box) {
  const double dx = std::max({box.minX - point.x, 0.0, point.x - box.maxX});
  const double dy = std::max({box.minY - point.y, 0.0, point.y - box.maxY});
  return std::hypot(dx, dy);
}

}  // namespace

// ---- Filters ----------------------------------------------------------------------

int32_t TraceOffsetFilterResultsCCW(const double* dist, double tol, const TRACE_t* source,
                                    TRACELISTNODE_t** candidates) {
  if (source == nullptr || candidates == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*candidates == nullptr) return 0;
  if (dist != nullptr) {
    ERR_PASS(TraceOffsetDropWrongDistance(*dist, tol, source, candidates));
    if (*candidates == nullptr) return 0;
  }
  double sourceArea = 0.0;
  ERR_PASS(TraceArea(source, &sourceArea));

  const int32_t count = TraceListCount(*candidates);
  for (int32_t i = 0; i < count; ++i) {
    TRACELISTNODE_t* x = PopFirst(candidates);
    int32_t orientation = 0;
    int32_t result = Orientation(x->trace, &orientation);
    double area = 0.0;
    if (result >= 0 && orientation != kClockwise) result = TraceArea(x->trace, &area);
    if (result < 0) ERR_RETURN(KeepAndFail(result, x, candidates));
    if (orientation == kClockwise || area >= sourceArea) {
      Drop(&x);
    } else {
      PutBack(x, candidates);
    }
  }

  const int32_t remaining = TraceListCount(*candidates);
  if (remaining < 2) return 0;
  for (int32_t i = 0; i < remaining; ++i) {
    TRACELISTNODE_t* x = PopFirst(candidates);
    bool keep = false;
    const int32_t result = CcwKeeps(source, x, *candidates, &keep);
    if (result < 0) ERR_RETURN(KeepAndFail(result, x, candidates));
    if (keep) {
      PutBack(x, candidates);
    } else {
      Drop(&x);
    }
  }
  return 0;
}

int32_t TraceOffsetFilterResultsCW(const double* dist, double tol, const TRACE_t* source,
                                   TRACELISTNODE_t** candidates) {
  if (source == nullptr || candidates == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*candidates == nullptr) return 0;

  const int32_t count = TraceListCount(*candidates);
  for (int32_t i = 0; i < count; ++i) {
    TRACELISTNODE_t* x = PopFirst(candidates);
    int32_t orientation = 0;
    bool keep = true;
    int32_t result = Orientation(x->trace, &orientation);
    if (result >= 0 && orientation != kCounterClockwise) result = CwOuterKeeps(source, x, *candidates, &keep);
    if (result < 0) ERR_RETURN(KeepAndFail(result, x, candidates));
    if (keep) {
      PutBack(x, candidates);
    } else {
      Drop(&x);
    }
  }

  const int32_t remaining = TraceListCount(*candidates);
  if (remaining < 2) return 0;
  for (int32_t i = 0; i < remaining; ++i) {
    TRACELISTNODE_t* x = PopFirst(candidates);
    int32_t orientation = 0;
    bool keep = true;
    int32_t result = Orientation(x->trace, &orientation);
    if (result >= 0 && orientation != kClockwise) {
      result = CwHoleKeeps(dist, tol, source, orientation, x, *candidates, &keep);
    }
    if (result < 0) ERR_RETURN(KeepAndFail(result, x, candidates));
    if (keep) {
      PutBack(x, candidates);
    } else {
      Drop(&x);
    }
  }
  return 0;
}

int32_t TraceOffsetDropWrongDistance(double dist, double tol, const TRACE_t* source, TRACELISTNODE_t** candidates) {
  if (source == nullptr || candidates == nullptr || *candidates == nullptr) return 0;
  // The source's grid serves every candidate (the many small loops of a
  // direct offset would each build it again).
  SegmentGrid grid{};
  const bool gridded = SegmentGridMake(source, &grid);
  const int32_t count = TraceListCount(*candidates);
  for (int32_t i = 0; i < count; ++i) {
    TRACELISTNODE_t* x = PopFirst(candidates);
    int32_t verdict = 0;
    if (x->trace != nullptr && TraceIsClosedXY(x->trace) != 0) {
      double distance = DBL_MAX;
      const int32_t result =
          MinVertexDistanceWith(gridded ? &grid : nullptr, source, x->trace, &distance, nullptr, nullptr);
      if (result < 0) {
        SegmentGridFree(&grid);
        ERR_RETURN(KeepAndFail(result, x, candidates));
      }
      verdict = DistanceVerdict(dist, tol, distance);
    }
    if (verdict == 1) {
      PutBack(x, candidates);
    } else {
      Drop(&x);
    }
  }
  SegmentGridFree(&grid);
  return 0;
}

// ---- Distances and clearances ----------------------------------------------------

int32_t TraceOffsetMinVertexDistance(const TRACE_t* reference, const TRACE_t* test, double* distance, POINT3_t* point,
                                     POINT3_t* vertex) {
  if (reference == nullptr || test == nullptr || distance == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  SegmentGrid grid{};
  if (RingCount(test) >= kGridMinVertices && TestVerticesInGridRange(test) && SegmentGridMake(reference, &grid)) {
    const int32_t result = MinVertexDistanceByGrid(&grid, test, distance, point, vertex);
    SegmentGridFree(&grid);
    ERR_PASS(result);
    return 0;
  }
  ERR_PASS(MinVertexDistanceAllPairs(reference, test, distance, point, vertex));
  return 0;
}

int32_t TraceOffsetCheckDistance(double dist, double tol, const TRACE_t* reference, const TRACE_t* test,
                                 int32_t* verdict) {
  if (verdict == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *verdict = 0;
  double distance = DBL_MAX;
  ERR_PASS(TraceOffsetMinVertexDistance(reference, test, &distance, nullptr, nullptr));
  *verdict = DistanceVerdict(dist, tol, distance);
  return 0;
}

int32_t TraceOffsetCheckMinDistance(double dist, double tol, const TRACE_t* reference, const TRACE_t* test,
                                    int32_t* verdict) {
  if (verdict == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *verdict = 0;
  double distance = DBL_MAX;
  ERR_PASS(TraceOffsetMinVertexDistance(reference, test, &distance, nullptr, nullptr));
  *verdict = distance != DBL_MAX && !(distance < dist - tol) ? 1 : 0;
  return 0;
}

int32_t TraceOffsetCheckClearance(double dist, double tol, const TRACE_t* reference, const TRACE_t* test,
                                  int32_t* verdict) {
  if (verdict == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *verdict = 0;
  if (reference == nullptr || test == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  Polylines lines{};
  ERR_PASS(PolylinesMake(tol, reference, test, &lines));
  if (RingCount(lines.test) >= 2) {
    *verdict = ClearanceDistance(lines.reference, lines.test) < dist - tol ? 0 : 1;
  }
  PolylinesFree(&lines);
  return 0;
}

// ---- Prepared clearance --------------------------------------------------------

struct TRACECLEARANCE_t {
  double tol = 0.0;
  double limit = 0.0;  // dist - tol: a test vertex nearer than this fails
  double reach = 0.0;  // limit with room for rounding: the half side of a query box
  std::vector<POINT3_t> from, to;  // the reference's chords in walk order
  std::vector<double> boxes;       // minX, minY, maxX, maxY a chord
  bool gridded = false;
  double x0 = 0.0, y0 = 0.0, cell = 1.0;
  double inverseCell = 1.0;  // 1 / cell
  int32_t nx = 0, ny = 0;
  std::vector<int32_t> starts;  // a cell's chords are items[starts[c] .. starts[c + 1])
  std::vector<int32_t> items;
  std::vector<int32_t> wide;  // chords measured for every vertex
};

namespace {

// At most this many cells along an axis; a chord spanning more cells than
// kClearanceWideSpan along an axis is measured for every vertex.
constexpr double kClearanceMaxCells = 128.0;
constexpr int32_t kClearanceWideSpan = 16;

struct CellRange {
  int32_t x0, y0, x1, y1;
};

// As CellOf, by the cell's inverse and without the floor of an index
// clamped to 0 anyway: a clearance test takes the cells of every vertex it
// measures, and four divisions and floors cost it more than the chords it
// reads (tracefacing_bench). Monotone in value, as CellOf, so the chords
// whose boxes meet a query box still lie in the cells the query reads.
int32_t CellOfByInverse(double value, double origin, double inverseCell, int32_t cells) {
  const double at = (value - origin) * inverseCell;
  if (!(at > 0.0)) return 0;
  if (at >= cells - 1) return cells - 1;
  return static_cast<int32_t>(at);  // the floor of a positive index
}

CellRange CellsOf(const TRACECLEARANCE_t& c, double minX, double minY, double maxX, double maxY) {
  return {CellOfByInverse(minX, c.x0, c.inverseCell, c.nx), CellOfByInverse(minY, c.y0, c.inverseCell, c.ny),
          CellOfByInverse(maxX, c.x0, c.inverseCell, c.nx), CellOfByInverse(maxY, c.y0, c.inverseCell, c.ny)};
}

bool FiniteXY(const POINT3_t& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Enters the chords into cells (by their boxes) when the chords and the
// limit allow a grid; else every vertex is measured against every chord.
void ClearanceGridMake(TRACECLEARANCE_t* c) {
  const size_t count = c->from.size();
  if (count == 0 || !(c->limit > 0.0) || !std::isfinite(c->limit)) return;
  double box[4] = {c->boxes[0], c->boxes[1], c->boxes[2], c->boxes[3]};
  for (size_t i = 0; i < count; ++i) {
    const double* b = &c->boxes[4 * i];
    if (!FiniteXY(c->from[i]) || !FiniteXY(c->to[i])) return;
    box[0] = std::min(box[0], b[0]);
    box[1] = std::min(box[1], b[1]);
    box[2] = std::max(box[2], b[2]);
    box[3] = std::max(box[3], b[3]);
  }
  const double size = std::max({std::fabs(box[0]), std::fabs(box[1]), std::fabs(box[2]), std::fabs(box[3])});
  if (!(size < kGridLargest)) return;
  c->reach = c->limit + kGridSlack * (1.0 + c->limit + size);
  const double width = box[2] - box[0], height = box[3] - box[1];
  c->cell = std::max({c->reach, width / kClearanceMaxCells, height / kClearanceMaxCells});
  c->inverseCell = 1.0 / c->cell;
  c->x0 = box[0];
  c->y0 = box[1];
  c->nx = static_cast<int32_t>(std::min(width / c->cell, kClearanceMaxCells)) + 1;
  c->ny = static_cast<int32_t>(std::min(height / c->cell, kClearanceMaxCells)) + 1;
  c->starts.assign(static_cast<size_t>(c->nx) * c->ny + 1, 0);
  auto forEachEntry = [&](auto enter) {
    for (size_t i = 0; i < count; ++i) {
      const double* b = &c->boxes[4 * i];
      const CellRange r = CellsOf(*c, b[0], b[1], b[2], b[3]);
      if (r.x1 - r.x0 > kClearanceWideSpan || r.y1 - r.y0 > kClearanceWideSpan) continue;
      for (int32_t y = r.y0; y <= r.y1; ++y) {
        for (int32_t x = r.x0; x <= r.x1; ++x) enter(y * c->nx + x, static_cast<int32_t>(i));
      }
    }
  };
  forEachEntry([&](int32_t cell, int32_t) { ++c->starts[cell + 1]; });
  for (size_t k = 1; k < c->starts.size(); ++k) c->starts[k] += c->starts[k - 1];
  c->items.resize(c->starts.back());
  std::vector<int32_t> fill(c->starts.begin(), c->starts.end() - 1);
  forEachEntry([&](int32_t cell, int32_t i) { c->items[fill[cell]++] = i; });
  for (size_t i = 0; i < count; ++i) {
    const double* b = &c->boxes[4 * i];
    const CellRange r = CellsOf(*c, b[0], b[1], b[2], b[3]);
    if (r.x1 - r.x0 > kClearanceWideSpan || r.y1 - r.y0 > kClearanceWideSpan) {
      c->wide.push_back(static_cast<int32_t>(i));
    }
  }
  c->gridded = true;
}

// True when near holds for a wide chord or one of the cells in r.
template <typename Near>
bool AnyGriddedChordNear(const TRACECLEARANCE_t& c, const CellRange& r, Near near) {
  for (const int32_t i : c.wide) {
    if (near(static_cast<size_t>(i))) return true;
  }
  for (int32_t y = r.y0; y <= r.y1; ++y) {
    for (int32_t x = r.x0; x <= r.x1; ++x) {
      const int32_t cell = y * c.nx + x;
      for (int32_t k = c.starts[cell]; k < c.starts[cell + 1]; ++k) {
        if (near(static_cast<size_t>(c.items[k]))) return true;
      }
    }
  }
  return false;
}

// True when chord i's box lies outside the box minX, minY .. maxX, maxY.
bool ChordBoxMisses(const TRACECLEARANCE_t& c, size_t i, double minX, double minY, double maxX, double maxY) {
  const double* box = &c.boxes[4 * i];
  return box[0] > maxX || box[2] < minX || box[1] > maxY || box[3] < minY;
}

// True when a chord that could come nearer than the limit to the point
// does: the chords of the cells the point's query box meets, or every chord.
bool ClearanceVertexTooNear(const TRACECLEARANCE_t& c, const POINT3_t& point) {
  auto near = [&](size_t i) { return PointSegmentDistanceXY(point, c.from[i], c.to[i]) < c.limit; };
  if (!c.gridded || !FiniteXY(point)) {
    for (size_t i = 0; i < c.from.size(); ++i) {
      if (near(i)) return true;
    }
    return false;
  }
  const double minX = point.x - c.reach, minY = point.y - c.reach;
  const double maxX = point.x + c.reach, maxY = point.y + c.reach;
  // A chord whose box the query box misses lies farther than the reach; the
  // cells are at least the reach wide, so many chords of the cells met do.
  auto nearInBox = [&](size_t i) { return !ChordBoxMisses(c, i, minX, minY, maxX, maxY) && near(i); };
  return AnyGriddedChordNear(c, CellsOf(c, minX, minY, maxX, maxY), nearInBox);
}

// True when a chord comes nearer than the limit to the segment a-b. Only
// the chords whose boxes meet the segment's box grown by the reach can: those
// of the cells that box meets, or, for a box of many cells, every chord
// passing that box test.
bool ClearanceSegmentTooNear(const TRACECLEARANCE_t& c, const POINT3_t& a, const POINT3_t& b) {
  const double minX = std::min(a.x, b.x) - c.reach, minY = std::min(a.y, b.y) - c.reach;
  const double maxX = std::max(a.x, b.x) + c.reach, maxY = std::max(a.y, b.y) + c.reach;
  auto near = [&](size_t i) {
    if (ChordBoxMisses(c, i, minX, minY, maxX, maxY)) return false;
    return SegmentSegmentDistanceXY(a, b, c.from[i], c.to[i]) < c.limit;
  };
  auto anyNear = [&]() {
    for (size_t i = 0; i < c.from.size(); ++i) {
      if (near(i)) return true;
    }
    return false;
  };
  if (!c.gridded || !FiniteXY(a) || !FiniteXY(b)) return anyNear();
  const CellRange r = CellsOf(c, minX, minY, maxX, maxY);
  if (r.x1 - r.x0 > kClearanceWideSpan || r.y1 - r.y0 > kClearanceWideSpan) return anyNear();
  return AnyGriddedChordNear(c, r, near);
}

int32_t ClearanceRead(const TRACE_t* reference, TRACECLEARANCE_t* c) {
  TRACE_t* made = nullptr;
  const TRACE_t* use = reference;
  ERR_PASS(AsPolyline(c->tol, reference, &made, &use));
  try {
    ForEachChord(use, [&](const POINT3_t& a, const POINT3_t& b) {
      c->from.push_back(a);
      c->to.push_back(b);
      c->boxes.insert(c->boxes.end(),
                      {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)});
    });
    ClearanceGridMake(c);
  } catch (const std::bad_alloc&) {
    RingFree(&made);
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  RingFree(&made);
  return 0;
}

}  // namespace

int32_t TraceOffsetClearanceCreate(double dist, double tol, const TRACE_t* reference, TRACECLEARANCE_t** clearance) {
  if (reference == nullptr || clearance == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *clearance = nullptr;
  auto* made = new (std::nothrow) TRACECLEARANCE_t;
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  made->tol = tol;
  made->limit = dist - tol;
  const int32_t status = ClearanceRead(reference, made);
  if (status < 0) {
    delete made;
    ERR_RETURN(status);
  }
  *clearance = made;
  return 0;
}

void TraceOffsetClearanceFree(TRACECLEARANCE_t** clearance) {
  if (clearance == nullptr) return;
  delete *clearance;
  *clearance = nullptr;
}

int32_t TraceOffsetClearanceCheck(const TRACECLEARANCE_t* clearance, const TRACE_t* test, int32_t* verdict) {
  if (verdict == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *verdict = 0;
  if (clearance == nullptr || test == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACE_t* made = nullptr;
  const TRACE_t* use = test;
  ERR_PASS(AsPolyline(clearance->tol, test, &made, &use));
  const TRACECLEARANCE_t& c = *clearance;
  bool tooNear = false;
  const int32_t count = RingCount(use);
  if (count == 2) {
    // The whole segment, as TraceOffsetCheckClearance measures it.
    const POINT3_t t0 = TraceVertexPoint(TraceNodeVertex(use->first));
    const POINT3_t t1 = TraceVertexPoint(TraceNodeVertex(BsListNext(use->first)));
    for (size_t i = 0; i < c.from.size() && !tooNear; ++i) {
      tooNear = SegmentSegmentDistanceXY(t0, t1, c.from[i], c.to[i]) < c.limit;
    }
  } else if (count > 2) {
    TraceForEachVertex(use, [&](const TRACEVERTEX_t& vertex) {
      if (tooNear || (vertex.flags & TRACEVTX_SPLIT)) return;
      tooNear = ClearanceVertexTooNear(c, TraceVertexPoint(&vertex));
    });
  }
  // Nothing measured leaves the largest double, which a limit may exceed.
  if (count >= 2) *verdict = tooNear || DBL_MAX < c.limit ? 0 : 1;
  RingFree(&made);
  return 0;
}

int32_t TraceOffsetClearanceCheckSegments(const TRACECLEARANCE_t* clearance, const TRACE_t* test, int32_t* verdict) {
  if (verdict == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *verdict = 0;
  if (clearance == nullptr || test == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACE_t* made = nullptr;
  const TRACE_t* use = test;
  ERR_PASS(AsPolyline(clearance->tol, test, &made, &use));
  bool tooNear = false;
  ForEachChord(use, [&](const POINT3_t& a, const POINT3_t& b) {
    if (!tooNear) tooNear = ClearanceSegmentTooNear(*clearance, a, b);
  });
  if (RingCount(use) >= 2) *verdict = tooNear || DBL_MAX < clearance->limit ? 0 : 1;
  RingFree(&made);
  return 0;
}

int32_t TraceOffsetCheckVertexClearance(double dist, double tol, const TRACE_t* reference, const TRACE_t* test,
                                        int32_t* verdict) {
  if (verdict == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *verdict = 0;
  if (reference == nullptr || test == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACE_t* madeTest = nullptr;
  const TRACE_t* useTest = test;
  ERR_PASS(AsPolyline(tol, test, &madeTest, &useTest));
  // A vertex whose distance to the box of the reference's segments is
  // beyond the limit (with room for rounding) lies beyond it from the
  // reference too; the first vertex within the limit decides.
  const double limit = dist - tol;
  BOX_t box{};
  const bool boxed = SegmentsBoxXY(reference, &box);
  const double slack =
      1e-9 * (1.0 + std::fabs(limit) +
              std::max({std::fabs(box.minX), std::fabs(box.maxX), std::fabs(box.minY), std::fabs(box.maxY)}));
  bool within = false;
  TraceForEachVertex(useTest, [&](const TRACEVERTEX_t& vertex) {
    if (within) return;
    const POINT3_t position = TraceVertexPoint(&vertex);
    if (boxed && DistanceToBoxXY(position, box) > limit + slack) return;
    // The nearest distance below the limit: at most the double before it.
    within = TraceWithinXY(&position, reference, std::nextafter(limit, -HUGE_VAL)) != 0;
  });
  RingFree(&madeTest);
  *verdict = within ? 0 : 1;
  return 0;
}

int32_t TraceOffsetCheckChordMidClearance(double dist, double tol, const TRACE_t* reference, const TRACE_t* test,
                                          int32_t* verdict) {
  if (verdict == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *verdict = 0;
  if (reference == nullptr || test == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (RingCount(test) < 2) return 0;
  double distance = DBL_MAX;
  const bool measured = NearestChordDistance(ChordMidpoint(test), reference, &distance);
  *verdict = !measured || !(distance < dist - tol) ? 1 : 0;
  return 0;
}

int32_t TraceOffsetCheckVertexSpacing(double spacing, const TRACE_t* reference, const TRACE_t* test, int32_t* verdict) {
  if (verdict == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *verdict = 0;
  if (reference == nullptr || test == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  bool tooClose = false;
  TraceForEachVertex(test, [&](const TRACEVERTEX_t& vertex) {
    const double limit = (vertex.flags & TRACEVTX_SPLIT) ? spacing / 2.0 : spacing;
    double distance = DBL_MAX;
    NearestChordDistance(TraceVertexPoint(&vertex), reference, &distance);
    if (distance < limit) tooClose = true;
  });
  *verdict = tooClose ? 0 : 1;
  return 0;
}

int32_t TraceOffsetCheckReach(double dist, double tol, const TRACE_t* reference, const TRACE_t* test,
                              int32_t* verdict) {
  if (verdict == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *verdict = 0;
  if (reference == nullptr || test == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  double largest = -1.0;
  TraceForEachVertex(test, [&](const TRACEVERTEX_t& vertex) {
    const POINT3_t position = TraceVertexPoint(&vertex);
    ForEachChord(reference, [&](const POINT3_t& a, const POINT3_t& b) {
      largest = std::max(largest, PointSegmentDistanceXY(position, a, b));
    });
  });
  *verdict = largest >= 0.0 && largest >= dist + tol ? 1 : 0;
  return 0;
}

// ---- Containment and sides ---------------------------------------------------------

int32_t TraceOffsetTraceInsideTrace(const TRACE_t* a, const TRACE_t* b, int32_t* verdict) {
  if (verdict == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *verdict = 0;
  if (a == nullptr || b == nullptr || a->first == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t first = TraceVertexPoint(TraceNodeVertex(a->first));
  const POINT3_t last = TraceVertexPoint(TraceNodeVertex(BsListPrev(a->first)));
  POINT3_t middle{};
  ERR_PASS(TraceGetMidPointBetween(a, nullptr, &first, BsListPrev(a->first), &last, nullptr, &middle, nullptr));
  POINT3_t nearest{};
  double distance = 1e10, t = 0.0;
  TRACEVERTEX_t *vtx0 = nullptr, *vtx1 = nullptr;
  RINGNODE_t *node = nullptr, *next = nullptr;
  TraceClosestPointXY(&middle, b, &nearest, &distance, &t, &vtx0, &vtx1, &node, &next);
  if (distance <= EPS_ZERO) {
    *verdict = -1;
    return 0;
  }
  int32_t location = 0;
  ERR_PASS(TracePointInside(&middle, b, &location));
  *verdict = location == 1 ? 1 : 0;
  return 0;
}

int32_t TraceOffsetSideOfTrace(const TRACE_t* p, const TRACE_t* q, int32_t* side, double* distance) {
  if (p == nullptr || q == nullptr || side == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *side = 0;
  POINT3_t start{}, direction{}, qStart{}, qEnd{};
  ERR_PASS(TraceGetEnds(0, p, &start, &direction));
  ERR_PASS(TraceGetEnds(0, q, &qStart, nullptr));
  ERR_PASS(TraceGetEnds(1, q, &qEnd, nullptr));
  const double toStart = MathDistance(start, qStart);
  const double toEnd = MathDistance(start, qEnd);
  const POINT3_t chosen = toEnd < toStart ? qEnd : qStart;
  if (distance) *distance = std::min(toStart, toEnd);
  const double turn = direction.x * (chosen.y - start.y) - direction.y * (chosen.x - start.x);
  *side = turn > 0.0 ? 1 : 0;
  return 0;
}

// ---- Self-intersections -------------------------------------------------------------

namespace {

// Unlinks the longest chain (the first of equal lengths) from the list.
int32_t TakeLongest(TRACELISTNODE_t** chains, TRACE_t** longest) {
  TRACELISTNODE_t* best = nullptr;
  double bestLength = -1.0;
  ERR_PASS(TraceListForEach(*chains, [&](TRACELISTNODE_t* node) -> int32_t {
    double length = 0.0;
    ERR_PASS(TraceLength(node->trace, &length));
    if (best == nullptr || length > bestLength) {
      best = node;
      bestLength = length;
    }
    return 0;
  }));
  if (best == nullptr) return 0;
  *longest = best->trace;
  best->trace = nullptr;
  return 0;
}

// The kept chain closed, or started near the source's start.
int32_t FinishChain(const TRACE_t* source, TRACE_t* chain) {
  if (TraceIsClosedXY(chain) == 0) {
    ERR_PASS(TraceCloseGap(EPS_LENGTH_POINT, chain));
    return 0;
  }
  const POINT3_t sourceStart = TraceVertexPoint(TraceNodeVertex(source->first));
  const POINT3_t chainStart = TraceVertexPoint(TraceNodeVertex(chain->first));
  if (DistanceXY(sourceStart, chainStart) > kRestartDistance) {
    ERR_PASS(TraceSetStartNearTrace(1, source, chain));
  }
  return 0;
}

int32_t LongestUntangledChain(TRACE_t* trace, TRACE_t** chain) {
  *chain = nullptr;
  if (trace->first == nullptr) return 0;
  TRACELISTNODE_t* chains = nullptr;
  ERR_PASS(TraceSplitAndJoinSelfCrossings(trace, &chains));
  int32_t result = TakeLongest(&chains, chain);
  TraceListFree(&chains);
  if (result >= 0 && *chain != nullptr) result = FinishChain(trace, *chain);
  if (result < 0) {
    RingFree(chain);
    ERR_RETURN(result);
  }
  return 0;
}

}  // namespace

int32_t TraceOffsetRemoveSelfIntersections(TRACE_t* trace, TRACE_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  if (trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const int32_t result = LongestUntangledChain(trace, out);
  if (*out == nullptr) {
    // Whatever happened, the caller gets a loop to go on with.
    const int32_t copied = TraceCopy(trace, out);
    if (result >= 0) ERR_PASS(copied);
  }
  if (result < 0) ERR_RETURN(result);
  return 0;
}
