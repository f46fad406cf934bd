#include "grid.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <limits>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "alloc.h"
#include "cv.h"
#include "error.h"
#include "geom.h"
#include "log.h"
#include "mathutil.h"
#include "mesh.h"
#include "meshoffsets.h"
#include "rapid.h"
#include "tolerance.h"
#include "tri.h"
#include "uid.h"
#include "wformat.h"

namespace {

// A grid gets at most this many cells along an axis, and (dx + dy) / cell
// stays within 1500 / 2.
constexpr double kMaxCellsPerAxis = 500.0;
constexpr double kCellSumDivisor = 1500.0;
// Plain and layered grids: cells along an axis; steps of the slab height.
constexpr double kMaxPlainCellsPerAxis = 100.0;
constexpr double kMaxSlabSteps = 25.0;
// Bias of the cell of a point, widening of candidate ranges.
constexpr double kCellBias = 1e-6;
// List blocks are sized from the triangle density within these bounds.
constexpr int32_t kMinListBlock = 20;
constexpr int32_t kMaxListBlock = 100;
constexpr int32_t kVertexListBlock = 10;
constexpr int32_t kColliderHitsBlock = 100;
// Smallest count reported while no cell has an item of the kind.
constexpr int32_t kNoCellMinimum = 1000000;

// Walk and query order of the kinds.
constexpr int32_t kKindOrder[6] = {GRID_ITEM_VERTEX,          GRID_ITEM_EDGE,        GRID_ITEM_TRIANGLE,
                                   GRID_ITEM_OFFSET_TRIANGLE, GRID_ITEM_OFFSET_EDGE, GRID_ITEM_OFFSET_CIRCLE};

// The float's bit pattern, with every value within 1e-14 of zero read as +0
// so that -0 and tiny values share the bucket of 0.
uint32_t HashBits(double coordinate) {
  const float narrowed = MathNearestFloat(coordinate);
  if (std::fabs(static_cast<double>(narrowed)) <= MATH_ZERO) return 0u;
  return std::bit_cast<uint32_t>(narrowed);
}

void FreeCellLists(GRIDCELL_t* cell) {
  // Most cells of a large grid hold nothing: only lists that exist are freed.
  for (DPTRARRAY_t** list : {&cell->vertices, &cell->edges, &cell->triangles, &cell->offsetTriangles,
                             &cell->offsetEdges, &cell->offsetCircles}) {
    if (*list != nullptr) DArrayPtrFree(list);
  }
}

DPTRARRAY_t** CellList(GRIDCELL_t* cell, int32_t kind) {
  switch (kind) {
    case GRID_ITEM_VERTEX: return &cell->vertices;
    case GRID_ITEM_EDGE: return &cell->edges;
    case GRID_ITEM_TRIANGLE: return &cell->triangles;
    case GRID_ITEM_OFFSET_TRIANGLE: return &cell->offsetTriangles;
    case GRID_ITEM_OFFSET_EDGE: return &cell->offsetEdges;
    default: return &cell->offsetCircles;
  }
}

// Every kind a cell can hold.
constexpr int32_t kAllKinds = GRID_ITEM_VERTEX | GRID_ITEM_EDGE | GRID_ITEM_TRIANGLE | GRID_ITEM_OFFSETS;

// Hands visit(kind, item) the items of the cell's lists of the kinds asked,
// in kind order and then list order; the first negative code visit returns
// ends the walk and is returned.
template <class Visit>
int32_t ForEachCellItem(int32_t kinds, GRIDCELL_t* cell, Visit visit) {
  for (int32_t kind : kKindOrder) {
    const DPTRARRAY_t* list = *CellList(cell, kind);
    if ((kinds & kind) == 0 || list == nullptr) continue;
    void** slot = nullptr;
    for (int32_t k = 0; k < list->count; ++k) {
      slot = DArrayPtrGetNext(list, k, slot);
      if (const int32_t code = visit(kind, *slot); code < 0) return code;
    }
  }
  return 0;
}

int64_t CellCount(const GRID_t* grid) { return int64_t{grid->nx} * grid->ny; }

GRIDCELL_t* CellAt(const GRID_t* grid, int32_t i, int32_t j) { return &grid->cells[int64_t{i} * grid->ny + j]; }

double CellRadius(double cell) { return std::sqrt(2.1) * cell / 2.0 + kCellBias; }

POINT3_t CellCentre(const GRID_t* grid, int32_t i, int32_t j) {
  return {grid->xMin + (i + 0.5) * grid->cell, grid->yMin + (j + 0.5) * grid->cell, 0.0};
}

// trunc(value) as an index, with values beyond -1 .. limit (NaN included)
// pinned there first so that the conversion is always defined.
int32_t TruncIndex(double value, int32_t limit) {
  if (!(value > -1.0)) return -1;
  if (value > limit) return limit;
  return static_cast<int32_t>(value);
}

// std::fmin and std::fmax without the library call: a NaN gives the other
// argument, as there, and which of two zeros comes out changes no cell range
// they bound. Inserting an item takes up to twelve of them, a segment query
// four (the offset grid's build, path3axisvalley_bench).
double Lesser(double a, double b) { return b < a || std::isnan(a) ? b : a; }
double Greater(double a, double b) { return b > a || std::isnan(a) ? b : a; }

// Lesser and Greater over a run of values whose first is a number: the
// running value then never becomes NaN, and both reduce to one plain
// comparison each (minsd and maxsd) instead of a test and a branch.
struct Extremes {
  double low, high;
};

Extremes ExtremesFromNumber(const POINT3_t* points, int32_t count, double POINT3_t::*axis) {
  Extremes extremes{points[0].*axis, points[0].*axis};
  for (int32_t k = 1; k < count; ++k) {
    extremes.low = std::min(extremes.low, points[k].*axis);
    extremes.high = std::max(extremes.high, points[k].*axis);
  }
  return extremes;
}

// The least and greatest of the points along the axis, as Lesser and
// Greater fold them. Inlined: an offset triangle's insertion takes three,
// as calls 9 M instructions of the offset grid's build
// (path3axisvalley_bench).
[[gnu::always_inline]] inline Extremes ExtremesOf(const POINT3_t* points, int32_t count, double POINT3_t::*axis) {
  if (!std::isnan(points[0].*axis)) return ExtremesFromNumber(points, count, axis);
  Extremes extremes{points[0].*axis, points[0].*axis};
  for (int32_t k = 1; k < count; ++k) {
    extremes.low = Lesser(extremes.low, points[k].*axis);
    extremes.high = Greater(extremes.high, points[k].*axis);
  }
  return extremes;
}

int32_t ClampIndex(double value, int32_t count) { return std::clamp(TruncIndex(value, count), 0, count - 1); }

// Candidate cells of an item spanning [low, high] along one axis.
void CandidateRange(double low, double high, double origin, double cell, int32_t count, int32_t* first, int32_t* last) {
  *first = std::max(0, TruncIndex((low - origin) / cell - kCellBias, count));
  *last = std::min(count - 1, TruncIndex((high - origin) / cell + kCellBias, count));
}

// Cells whose range of a query spans [low, high] along one axis (the
// query's range: no bias, clamped, last not below first).
void QueryRange(double low, double high, double origin, double cell, int32_t count, int32_t* first, int32_t* last) {
  *first = ClampIndex((low - origin) / cell, count);
  *last = std::max(*first, ClampIndex((high - origin) / cell, count));
}

double DistanceToSegment(const POINT3_t& point, const POINT3_t& a, const POINT3_t& b) {
  POINT3_t foot;
  double t = 0.0, distance = 0.0;
  (void)CvClosestPointOnSegment2D(&point, &a, &b, &foot, &t, &distance);  // always 0
  return distance;
}

bool CentreNearTriangle(const POINT3_t& centre, const POINT3_t corners[3], double radius) {
  for (int k = 0; k < 3; ++k) {
    if (DistanceToSegment(centre, corners[k], corners[(k + 1) % 3]) <= radius) return true;
  }
  int32_t inside = 0;
  (void)TriPointInTriangle2D(&centre, corners, &inside);  // always 0
  return inside != 0;
}

bool OutsideZ(const GRID_t* grid, double low, double high) {
  return !(low <= grid->zMax + MATH_ZERO) || !(high >= grid->zMin - MATH_ZERO);
}

POINT3_t PositionOf(const MESHVERTEX_t* vertex) { return {vertex->x, vertex->y, vertex->z}; }

int32_t AppendToCell(GRIDCELL_t* cell, int32_t kind, void* item) {
  ERR_PASS(DArrayPtrAppend(item, *CellList(cell, kind)));
  return 0;
}

// Whether the span [low, high] lies inside the one candidate cell `first`
// (not pinned there by the grid's border): the same sums as CandidateRange.
bool SpanInsideCell(double low, double high, double origin, double cell, int32_t count, int32_t first) {
  return (low - origin) / cell - kCellBias >= first && (high - origin) / cell + kCellBias < first + 1 && first < count;
}

// Inserts the item into every candidate cell over the XY box whose centre
// passes the test. An item inside one cell is put there untested: each of
// its points lies within half the cell's diagonal of the centre, well inside
// the cell radius every test measures against (2.5 % of the cell more).
template <class Near>
int32_t InsertNearCells(GRID_t* grid, int32_t kind, void* item, double xLow, double xHigh, double yLow, double yHigh,
                        Near near) {
  int32_t i0, i1, j0, j1;
  CandidateRange(xLow, xHigh, grid->xMin, grid->cell, grid->nx, &i0, &i1);
  CandidateRange(yLow, yHigh, grid->yMin, grid->cell, grid->ny, &j0, &j1);
  if (i0 == i1 && j0 == j1 && SpanInsideCell(xLow, xHigh, grid->xMin, grid->cell, grid->nx, i0) &&
      SpanInsideCell(yLow, yHigh, grid->yMin, grid->cell, grid->ny, j0)) {
    ERR_PASS(AppendToCell(CellAt(grid, i0, j0), kind, item));
    return 0;
  }
  const double radius = CellRadius(grid->cell);
  for (int32_t i = i0; i <= i1; ++i) {
    for (int32_t j = j0; j <= j1; ++j) {
      if (near(CellCentre(grid, i, j), radius)) ERR_PASS(AppendToCell(CellAt(grid, i, j), kind, item));
    }
  }
  return 0;
}

// InsertNearCells over the XY box of the points.
template <class Near>
int32_t InsertPolygonCells(GRID_t* grid, int32_t kind, void* item, const POINT3_t* points, int32_t count, Near near) {
  const Extremes x = ExtremesOf(points, count, &POINT3_t::x), y = ExtremesOf(points, count, &POINT3_t::y);
  return InsertNearCells(grid, kind, item, x.low, x.high, y.low, y.high, near);
}

// The rectangle P0, P1, P3, P2 as the triangles (P0, P1, P3) and (P2, P3, P0).
// The second triangle's side P3-P0 is the first's, measured the same way:
// it is not measured again (the offset grid's build, path3axisvalley_bench).
bool NearRectangle(const POINT3_t& centre, const POINT3_t* corners, double radius) {
  const POINT3_t first[3] = {corners[0], corners[1], corners[3]};
  if (CentreNearTriangle(centre, first, radius)) return true;
  if (DistanceToSegment(centre, corners[2], corners[3]) <= radius ||
      DistanceToSegment(centre, corners[0], corners[2]) <= radius) {
    return true;
  }
  const POINT3_t second[3] = {corners[2], corners[3], corners[0]};
  int32_t inside = 0;
  (void)TriPointInTriangle2D(&centre, second, &inside);  // always 0
  return inside != 0;
}

// An offset edge's plan frame: its first end, its unit direction in plan
// and that direction's left, in which the record's rectangle is given (the
// frame OffsetGeomEdgeGetCorners places the corners in; that function,
// which the drop-cutter calls for every edge it meets, keeps its own sums:
// a shared helper it calls costs the pencil driver of
// path3axisvalley_bench 17 M instructions).
struct OffsetEdgeFrame {
  POINT3_t origin, along, across;
};

OffsetEdgeFrame OffsetEdgeFrameOf(const MESHEDGE_t& edge) {
  const POINT3_t a = PositionOf(edge.vertA);
  const double dx = edge.vertB->x - a.x, dy = edge.vertB->y - a.y;
  const double length = std::hypot(dx, dy);
  const POINT3_t u{dx / length, dy / length, 0.0};
  return {a, u, {-u.y, u.x, 0.0}};
}

// The rectangle's corners placed in the edge's frame: the sums of
// OffsetGeomEdgeGetCorners, so the same corners.
void CornersInFrame(const OffsetEdgeFrame& frame, const OFFSETEDGE_t& record, POINT3_t corners[4]) {
  const auto at = [&](float along, float side) {
    return MathAdd(frame.origin, MathAdd(MathScale(frame.along, static_cast<double>(along)),
                                         MathScale(frame.across, static_cast<double>(side))));
  };
  corners[0] = at(record.umin, record.vmin);
  corners[1] = at(record.umin, record.vmax);
  corners[2] = at(record.umax, record.vmin);
  corners[3] = at(record.umax, record.vmax);
}

bool EdgeEndsThere(const MESHEDGE_t* edge) {
  return edge != nullptr && edge->vertA != nullptr && edge->vertB != nullptr;
}

// Relative slack of the frame test below, far above the rounding of the
// frame, the corners and the measured distances.
constexpr double kFrameSlack = 1e-9;

// NearRectangle for an offset edge's rectangle, its distance from the centre
// read in the edge's frame first: nearer than the radius by the slack is
// near, farther by the slack is not, and only the rest is measured by the
// rectangle's triangles (the offset grid's build of path3axisvalley_bench
// measured some ten segments an edge). The slack leaves to the measure every
// centre its rounding could decide otherwise.
bool NearOffsetEdge(const POINT3_t& centre, const OffsetEdgeFrame& frame, const OFFSETEDGE_t& record,
                    const POINT3_t corners[4], double radius, double slack) {
  const double dx = centre.x - frame.origin.x, dy = centre.y - frame.origin.y;
  const double u = dx * frame.along.x + dy * frame.along.y, v = dx * frame.across.x + dy * frame.across.y;
  const double du = std::max({record.umin - u, 0.0, u - record.umax});
  const double dv = std::max({record.vmin - v, 0.0, v - record.vmax});
  const double squared = du * du + dv * dv;
  const double inner = radius - slack, outer = radius + slack;
  if (inner > 0 && squared < inner * inner) return true;
  if (squared > outer * outer) return false;
  return NearRectangle(centre, corners, radius);
}

// The triangle's corners in the order MeshTriangleGetVertices gives its
// vertices, read off its first two sides without the call; false for sides
// that do not meet (left to the call, which reports them). The offset grid's
// build reads every face so (path3axisvalley_bench).
bool CornersInVertexOrder(const MESHTRI_t& triangle, POINT3_t corners[3]) {
  if (triangle.e0 == nullptr || triangle.e1 == nullptr) return false;
  const MESHVERTEX_t* a0 = triangle.e0->vertA;
  const MESHVERTEX_t* b0 = triangle.e0->vertB;
  const MESHVERTEX_t* a1 = triangle.e1->vertA;
  const MESHVERTEX_t* b1 = triangle.e1->vertB;
  // The first match in MeshTriangleGetVertices' order decides the shared end.
  const MESHVERTEX_t* third = nullptr;
  if (b0 == a1 || b0 == b1) {
    third = b0 == a1 ? b1 : a1;
  } else if (a0 == a1 || a0 == b1) {
    std::swap(a0, b0);
    third = b0 == a1 ? b1 : a1;
  } else {
    return false;
  }
  corners[0] = PositionOf(a0);
  corners[1] = PositionOf(b0);
  corners[2] = PositionOf(third);
  return true;
}

// The slack of NearOffsetEdge for the record's rectangle about cells of the
// size (positive, or not a number).
double OffsetEdgeSlack(const OffsetEdgeFrame& frame, const OFFSETEDGE_t& record, double cell) {
  const double extent =
      std::max({std::fabs(record.umin), std::fabs(record.umax), std::fabs(record.vmin), std::fabs(record.vmax)}) +
      CellRadius(cell);
  return kFrameSlack * (1 + std::fabs(frame.origin.x) + std::fabs(frame.origin.y) + extent);
}

int32_t TriangleCorners(const MESHTRI_t* triangle, POINT3_t corners[3]) {
  MESHVERTEX_t* vertices[3];
  ERR_PASS(MeshTriangleGetVertices(triangle, vertices));
  for (int k = 0; k < 3; ++k) corners[k] = PositionOf(vertices[k]);
  return 0;
}

bool CornersOutsideZ(const GRID_t* grid, const POINT3_t corners[3]) {
  // Folded from either end, Lesser and Greater give the same least and greatest.
  const Extremes z = ExtremesOf(corners, 3, &POINT3_t::z);
  return OutsideZ(grid, z.low, z.high);
}

double SquaredDistanceXY(const POINT3_t& a, const POINT3_t& b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  return dx * dx + dy * dy;
}

// CentreNearTriangle with the centre's distances from the corners first: a
// corner nearer than the radius by the slack makes the centre near (the
// sides through it are nearer still); the first corner farther than the
// radius, the longest side and the slack keeps it off (the triangle lies
// within its longest side of any corner); only the rest is measured. Most
// triangles of an offset grid's build that meet more than one cell are
// settled so (path3axisvalley_bench).
bool NearTriangleCorners(const POINT3_t& centre, const POINT3_t corners[3], double radius) {
  const double first = SquaredDistanceXY(centre, corners[0]);
  const double nearest =
      std::min({first, SquaredDistanceXY(centre, corners[1]), SquaredDistanceXY(centre, corners[2])});
  const double longest =
      std::sqrt(std::max({SquaredDistanceXY(corners[0], corners[1]), SquaredDistanceXY(corners[1], corners[2]),
                          SquaredDistanceXY(corners[2], corners[0])}));
  const double slack = kFrameSlack * (1 + std::fabs(centre.x) + std::fabs(centre.y) + std::fabs(corners[0].x) +
                                      std::fabs(corners[0].y) + radius + longest);
  const double inner = radius - slack, outer = radius + longest + slack;
  if (inner > 0 && nearest < inner * inner) return true;
  if (first > outer * outer) return false;
  return CentreNearTriangle(centre, corners, radius);
}

int32_t InsertTriangleCorners(GRID_t* grid, int32_t kind, void* item, const POINT3_t corners[3]) {
  if (CornersOutsideZ(grid, corners)) return 0;
  ERR_PASS(InsertPolygonCells(grid, kind, item, corners, 3, [&](const POINT3_t& centre, double radius) {
    return NearTriangleCorners(centre, corners, radius);
  }));
  return 0;
}

bool Live(uint32_t flags) { return (flags & MESH_REMOVED) == 0; }

int32_t TriangleCountOf(const GEOM_t* geom) {
  int64_t total = 0;
  if (geom != nullptr) {
    RingForEachPtr<MESH_t>(geom->meshes, [&](const MESH_t* mesh) {
      if (mesh != nullptr) total += mesh->triangleCount;
    });
  }
  return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}

int32_t ListBlockSize(int64_t triangles, const GRID_t* grid) {
  const int64_t perCell = triangles / std::max<int64_t>(1, CellCount(grid));
  return static_cast<int32_t>(std::clamp<int64_t>(perCell, kMinListBlock, kMaxListBlock));
}

// Cells along an axis: the whole part of span / cell, one more when the
// remainder exceeds 1e-14.
int32_t CellsAlong(double span, double cell) {
  const double ratio = span / cell;
  const double whole = std::trunc(ratio);
  return static_cast<int32_t>(whole) + (ratio - whole > MATH_ZERO ? 1 : 0);
}

bool FiniteOrdered(double low, double high) { return std::isfinite(low) && std::isfinite(high) && low <= high; }

// The XY part of a grid: the cell and extent over the box. -2 for a box that
// is empty or not finite in XY, or a cell that does not come out positive.
int32_t LayOut(const BOX_t& box, double cell, double maxPerAxis, double sumDivisor, GRID_t* grid) {
  if (!FiniteOrdered(box.minX, box.maxX) || !FiniteOrdered(box.minY, box.maxY)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double dx = box.maxX - box.minX, dy = box.maxY - box.minY;
  double c = cell;
  if (dx / c > maxPerAxis) c = dx / maxPerAxis;
  if (dy / c > maxPerAxis) c = dy / maxPerAxis;
  if (sumDivisor > 0.0) {
    const double floor = 2.0 * (dx + dy) / sumDivisor;
    if (!(c >= floor)) c = floor;
  }
  if (!(c > 0.0) || !std::isfinite(c)) ERR_RETURN(ERR_BAD_ARGUMENT);
  grid->cell = c;
  grid->xMin = box.minX - c;
  grid->xMax = box.maxX + c;
  grid->yMin = box.minY - c;
  grid->yMax = box.maxY + c;
  grid->nx = CellsAlong(grid->xMax - grid->xMin, c);
  grid->ny = CellsAlong(grid->yMax - grid->yMin, c);
  grid->box = box;
  return 0;
}

int32_t AllocateCells(GRID_t* grid) {
  grid->cells = static_cast<GRIDCELL_t*>(AllocZeroed(static_cast<size_t>(CellCount(grid)), sizeof(GRIDCELL_t)));
  if (grid->cells == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  return 0;
}

int32_t CreateLists(GRID_t* grid, int32_t kinds, int32_t blockSize) {
  for (int64_t c = 0; c < CellCount(grid); ++c) {
    for (int32_t kind : kKindOrder) {
      if ((kinds & kind) == 0) continue;
      DPTRARRAY_t** list = CellList(&grid->cells[c], kind);
      if (*list == nullptr) {
        ERR_PASS(DArrayPtrCreate(blockSize, list));
      } else {
        ERR_PASS(DArrayPtrClear(*list));
      }
    }
  }
  return 0;
}

struct GridHolder {
  GRID_t* grid = nullptr;
  ~GridHolder() { GridFree(&grid); }
  GRID_t* Release() { return std::exchange(grid, nullptr); }
};

BOX_t BoxOverPoints(const POINT3_t& p0, const POINT3_t& p1) {
  return {Lesser(p0.x, p1.x), Lesser(p0.y, p1.y), 0.0, Greater(p0.x, p1.x), Greater(p0.y, p1.y), 0.0};
}

bool SameBox(const BOX_t& a, const BOX_t& b) {
  return a.minX == b.minX && a.minY == b.minY && a.minZ == b.minZ && a.maxX == b.maxX && a.maxY == b.maxY &&
         a.maxZ == b.maxZ;
}

template <class Visit>
int32_t ForEachMesh(const GEOM_t* geom, Visit visit) {
  int32_t code = 0;
  RingForEachPtr<MESH_t>(geom->meshes, [&](MESH_t* mesh) {
    if (code == 0 && mesh != nullptr) code = visit(mesh);
  });
  return code;
}

// Every record of an offset list of the meshes that have offsets.
template <class Record, class Visit>
int32_t ForEachOffsetRecord(const GEOM_t* geom, DARRAY_t* MESHOFFSETS_t::*list, Visit visit) {
  return ForEachMesh(geom, [&](MESH_t* mesh) -> int32_t {
    if (mesh->offsets == nullptr) return 0;
    const DARRAY_t* records = mesh->offsets->*list;
    if (records == nullptr) return 0;
    void* record = nullptr;
    for (int32_t k = 0; k < records->count; ++k) {
      record = DArrayGetNext(records, k, record);
      ERR_PASS(visit(static_cast<Record*>(record)));
    }
    return 0;
  });
}

}  // namespace

int32_t GridCreateHashBuckets(int32_t n, GRID_t** out) {
  if (n < 1 || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  GRID_t* grid = static_cast<GRID_t*>(AllocZeroed(1, sizeof(GRID_t)));
  if (grid == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  grid->cells = static_cast<GRIDCELL_t*>(AllocZeroed(static_cast<size_t>(n), sizeof(GRIDCELL_t)));
  if (grid->cells == nullptr) {
    AllocFree(grid);
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  grid->nx = 1;
  grid->ny = n;
  grid->stamp = static_cast<uint32_t>(UidGetNext());
  *out = grid;
  return 0;
}

int32_t GridHashPoint(int32_t n, const POINT3_t* point) {
  if (n < 1) return 0;
  const uint32_t sum = HashBits(point->x) / 13u + HashBits(point->y) / 11u + HashBits(point->z) / 7u;
  return static_cast<int32_t>(sum % static_cast<uint32_t>(n));
}

namespace {

void FreeFiller(GRID_t* grid) {
  GRIDFILLER_t* filler = std::exchange(grid->filler, nullptr);
  if (filler == nullptr) return;
  if (filler->release != nullptr) filler->release(filler->object);
  AllocFree(filler->filled);
  AllocFree(filler);
}

}  // namespace

int32_t GridFillCell(const GRID_t* grid, int64_t index) {
  GRIDFILLER_t* filler = grid->filler;
  if (filler == nullptr || filler->filled[index] != 0) return 0;
  // Filling lists the items the build left out: nothing a reader has seen.
  ERR_PASS(filler->fill(filler->object, const_cast<GRID_t*>(grid), index));
  filler->filled[index] = 1;
  return 0;
}

int32_t GridFillAllCells(const GRID_t* grid) {
  if (grid == nullptr || grid->filler == nullptr) return 0;
  for (int64_t c = 0; c < CellCount(grid); ++c) ERR_PASS(GridFillCell(grid, c));
  return 0;
}

int32_t GridSetFiller(GRID_t* grid, int32_t (*fill)(void* object, GRID_t* grid, int64_t index),
                      void (*release)(void* object), void* object) {
  const auto refuse = [&](int32_t code) {
    if (release != nullptr) release(object);
    ERR_RETURN(code);
  };
  if (grid == nullptr || fill == nullptr || grid->cells == nullptr || grid->filler != nullptr) {
    return refuse(ERR_BAD_ARGUMENT);
  }
  auto* filler = static_cast<GRIDFILLER_t*>(AllocZeroed(1, sizeof(GRIDFILLER_t)));
  if (filler == nullptr) return refuse(ERR_OUT_OF_MEMORY);
  filler->filled = static_cast<uint8_t*>(AllocZeroed(static_cast<size_t>(CellCount(grid)), 1));
  if (filler->filled == nullptr) {
    AllocFree(filler);
    return refuse(ERR_OUT_OF_MEMORY);
  }
  filler->fill = fill;
  filler->release = release;
  filler->object = object;
  grid->filler = filler;
  return 0;
}

void GridFree(GRID_t** grid) {
  if (grid == nullptr || *grid == nullptr) return;
  GRID_t* doomed = *grid;
  FreeFiller(doomed);
  if (doomed->cells != nullptr) {
    const int64_t cellCount = int64_t{doomed->nx} * doomed->ny;
    for (int64_t i = 0; i < cellCount; ++i) FreeCellLists(&doomed->cells[i]);
    AllocFree(doomed->cells);
  }
  AllocFree(doomed);
  *grid = nullptr;
}

int32_t GridCreate(int32_t kinds, GEOM_t* geom, const BOX_t* box, double cell, const double* zRange, GRID_t** out) {
  if (box == nullptr) return 0;
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  GridHolder made;
  made.grid = static_cast<GRID_t*>(AllocZeroed(1, sizeof(GRID_t)));
  if (made.grid == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  GRID_t* grid = made.grid;
  ERR_PASS(LayOut(*box, cell, kMaxCellsPerAxis, kCellSumDivisor, grid));
  if (zRange != nullptr) {
    grid->zMin = zRange[0];
    grid->zMax = zRange[1];
  } else if (geom != nullptr) {
    grid->zMin = geom->box.minZ;
    grid->zMax = geom->box.maxZ;
  } else {
    grid->zMin = box->minZ - 2.0 * grid->cell;
    grid->zMax = box->maxZ + 2.0 * grid->cell;
  }
  ERR_PASS(AllocateCells(grid));
  const int32_t blockSize = ListBlockSize(int64_t{20} + TriangleCountOf(geom), grid);
  ERR_PASS(CreateLists(grid, kinds, blockSize));
  grid->kinds = kinds;
  grid->geom = geom;
  grid->stamp = static_cast<uint32_t>(UidGetNext());
  *out = made.Release();
  return 0;
}

int32_t GridCreatePlain(const BOX_t* box, double cell, GRID_t** out) {
  if (box == nullptr) return 0;
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  GridHolder made;
  made.grid = static_cast<GRID_t*>(AllocZeroed(1, sizeof(GRID_t)));
  if (made.grid == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  ERR_PASS(LayOut(*box, cell, kMaxPlainCellsPerAxis, 0.0, made.grid));
  made.grid->zMin = box->minZ - 2.0 * made.grid->cell;
  made.grid->zMax = box->maxZ + 2.0 * made.grid->cell;
  ERR_PASS(AllocateCells(made.grid));
  made.grid->stamp = static_cast<uint32_t>(UidGetNext());
  *out = made.Release();
  return 0;
}

int32_t GridCreateOverPoints(int32_t kinds, GEOM_t* geom, const POINT3_t* p0, const POINT3_t* p1, double cell,
                             GRID_t** out) {
  if (p0 == nullptr || p1 == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const BOX_t box = BoxOverPoints(*p0, *p1);
  ERR_PASS(GridCreate(kinds, geom, &box, cell, nullptr, out));
  return 0;
}

int32_t GridBuildOverPoints(int32_t kinds, GEOM_t* geom, const POINT3_t* p0, const POINT3_t* p1, double cell,
                            GRID_t** grid) {
  if (p0 == nullptr || p1 == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const BOX_t box = BoxOverPoints(*p0, *p1);
  ERR_PASS(GridBuild(kinds, geom, &box, cell, grid));
  return 0;
}

int32_t GridBuild(int32_t kinds, GEOM_t* geom, const BOX_t* box, double cell, GRID_t** grid) {
  if (box == nullptr) return 0;
  if (grid == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  GRID_t* old = *grid;
  const bool reusable = old != nullptr && geom != nullptr && old->geom == geom && old->kinds == kinds &&
                        cell <= old->cell && geom->stamp <= old->stamp && SameBox(*box, old->box);
  if (reusable) {
    ERR_PASS(GridClear(kinds, old));
  } else {
    GridFree(grid);
    ERR_PASS(GridCreate(kinds, geom, box, cell, nullptr, grid));
  }
  ERR_PASS(GridInsertItems(kinds, geom, *grid));
  return 0;
}

int32_t GridInsertItems(int32_t kinds, GEOM_t* geom, GRID_t* grid) {
  if (grid == nullptr) return 0;
  using Loop = int32_t (*)(GEOM_t*, GRID_t*);
  static constexpr Loop kLoops[6] = {GridInsertVertices,        GridInsertEdges,       GridInsertTriangles,
                                     GridInsertOffsetTriangles, GridInsertOffsetEdges, GridInsertOffsetCircles};
  for (int k = 0; k < 6; ++k) {
    if ((kinds & kKindOrder[k]) != 0) ERR_PASS(kLoops[k](geom, grid));
  }
  if ((grid->kinds & kinds) == 0) grid->kinds |= kinds;
  return 0;
}

int32_t GridResetCells(int32_t kinds, GEOM_t* geom, GRID_t* grid) {
  if (grid == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(CreateLists(grid, kinds, ListBlockSize(TriangleCountOf(geom), grid)));
  grid->stamp = static_cast<uint32_t>(UidGetNext());
  return 0;
}

int32_t GridClear(int32_t kinds, GRID_t* grid) {
  if (grid == nullptr) return 0;
  FreeFiller(grid);
  for (int64_t c = 0; c < CellCount(grid); ++c) {
    for (int32_t kind : kKindOrder) {
      DPTRARRAY_t* list = *CellList(&grid->cells[c], kind);
      if ((kinds & kind) != 0 && list != nullptr) (void)DArrayPtrClear(list);  // cannot fail on a list
    }
  }
  grid->stamp = static_cast<uint32_t>(UidGetNext());
  return 0;
}

int32_t GridInsertVertex(GRID_t* grid, MESHVERTEX_t* vertex) {
  if (grid == nullptr || vertex == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!Live(vertex->flags) || OutsideZ(grid, vertex->z, vertex->z)) return 0;
  int32_t i = 0, j = 0;
  const POINT3_t position = PositionOf(vertex);
  GridGetCellOfPoint(grid, &position, &i, &j);
  GRIDCELL_t* cell = CellAt(grid, i, j);
  if (cell->vertices == nullptr) ERR_PASS(DArrayPtrCreate(kVertexListBlock, &cell->vertices));
  ERR_PASS(DArrayPtrAppend(vertex, cell->vertices));
  return 0;
}

int32_t GridAddVertex(MESHVERTEX_t* vertex, GRID_t* grid) {
  ERR_PASS(GridInsertVertex(grid, vertex));
  return 0;
}

int32_t GridInsertEdge(GRID_t* grid, MESHEDGE_t* edge) {
  if (grid == nullptr || edge == nullptr || edge->vertA == nullptr || edge->vertB == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  if (!Live(edge->flags) || (edge->flags & MESH_EDGE_HAS_OFFSET) == 0) return 0;
  const POINT3_t a = PositionOf(edge->vertA), b = PositionOf(edge->vertB);
  if (OutsideZ(grid, Lesser(a.z, b.z), Greater(a.z, b.z))) return 0;
  ERR_PASS(InsertNearCells(
      grid, GRID_ITEM_EDGE, edge, Lesser(a.x, b.x), Greater(a.x, b.x), Lesser(a.y, b.y), Greater(a.y, b.y),
      [&](const POINT3_t& centre, double radius) { return DistanceToSegment(centre, a, b) <= radius; }));
  return 0;
}

int32_t GridInsertTriangle(GRID_t* grid, MESHTRI_t* triangle) {
  if (grid == nullptr || triangle == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!Live(triangle->flags)) return 0;
  POINT3_t corners[3];
  ERR_PASS(TriangleCorners(triangle, corners));
  ERR_PASS(InsertTriangleCorners(grid, GRID_ITEM_TRIANGLE, triangle, corners));
  return 0;
}

int32_t GridInsertOffsetTriangle(GRID_t* grid, OFFSETTRI_t* record) {
  if (grid == nullptr || record == nullptr || record->triangle == nullptr || !Live(record->triangle->flags)) return 0;
  POINT3_t moved[3];
  if (CornersInVertexOrder(*record->triangle, moved)) {
    for (POINT3_t& corner : moved) corner = MathAdd(corner, record->offset);
  } else {
    POINT3_t corners[3];
    ERR_PASS(OffsetGeomTriangleGetPoints(record, corners, moved));
  }
  ERR_PASS(InsertTriangleCorners(grid, GRID_ITEM_OFFSET_TRIANGLE, record, moved));
  return 0;
}

int32_t GridInsertOffsetEdge(GRID_t* grid, OFFSETEDGE_t* record) {
  if (grid == nullptr || record == nullptr || record->edge == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!Live(record->edge->flags)) return 0;
  if (!EdgeEndsThere(record->edge)) ERR_RETURN(ERR_NULL_OBJECT);
  // The frame the corners are placed in is worked out once for both.
  const OffsetEdgeFrame frame = OffsetEdgeFrameOf(*record->edge);
  POINT3_t corners[4];
  CornersInFrame(frame, *record, corners);
  // The slack of the near test, worked out at the first cell tested: most
  // edges lie inside one cell and are put there untested.
  double slack = -1;
  ERR_PASS(
      InsertPolygonCells(grid, GRID_ITEM_OFFSET_EDGE, record, corners, 4, [&](const POINT3_t& centre, double radius) {
        if (slack < 0) slack = OffsetEdgeSlack(frame, *record, grid->cell);
        return NearOffsetEdge(centre, frame, *record, corners, radius, slack);
      }));
  return 0;
}

int32_t GridInsertOffsetCircle(GRID_t* grid, OFFSETCIRCLE_t* record) {
  if (grid == nullptr || record == nullptr || record->vertex == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!Live(record->vertex->flags)) return 0;
  const POINT3_t centre{record->centreX, record->centreY, 0.0};
  const double radius = record->radius;
  ERR_PASS(InsertNearCells(grid, GRID_ITEM_OFFSET_CIRCLE, record, centre.x - radius, centre.x + radius,
                           centre.y - radius, centre.y + radius, [&](const POINT3_t& cellCentre, double cellRadius) {
                             const double dx = cellCentre.x - centre.x, dy = cellCentre.y - centre.y;
                             const double reach = cellRadius + radius;
                             return dx * dx + dy * dy < reach * reach + MATH_ZERO;
                           }));
  return 0;
}

int32_t GridInsertTriangleList(DPTRARRAY_t* triangles, GRID_t* grid) {
  if (grid == nullptr || triangles == nullptr || (grid->kinds & GRID_ITEM_TRIANGLE) == 0) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  void** slot = nullptr;
  for (int32_t k = 0; k < triangles->count; ++k) {
    slot = DArrayPtrGetNext(triangles, k, slot);
    auto* triangle = static_cast<MESHTRI_t*>(*slot);
    if (triangle != nullptr && Live(triangle->flags)) ERR_PASS(GridInsertTriangle(grid, triangle));
  }
  return 0;
}

int32_t GridInsertVertices(GEOM_t* geom, GRID_t* grid) {
  if (geom == nullptr || grid == nullptr) return 0;
  ERR_PASS(ForEachMesh(geom, [grid](MESH_t* mesh) -> int32_t {
    for (int32_t k = 0; k < mesh->vertexCount; ++k) ERR_PASS(GridInsertVertex(grid, &mesh->vertices[k]));
    return 0;
  }));
  return 0;
}

int32_t GridInsertEdges(GEOM_t* geom, GRID_t* grid) {
  if (geom == nullptr || grid == nullptr) return 0;
  ERR_PASS(ForEachMesh(geom, [grid](MESH_t* mesh) -> int32_t {
    for (int32_t k = 0; k < mesh->edgeCount; ++k) ERR_PASS(GridInsertEdge(grid, &mesh->edges[k]));
    return 0;
  }));
  return 0;
}

int32_t GridInsertTriangles(GEOM_t* geom, GRID_t* grid) {
  if (geom == nullptr || grid == nullptr) return 0;
  ERR_PASS(ForEachMesh(geom, [grid](MESH_t* mesh) -> int32_t {
    for (int32_t k = 0; k < mesh->triangleCount; ++k) ERR_PASS(GridInsertTriangle(grid, &mesh->triangles[k]));
    return 0;
  }));
  return 0;
}

int32_t GridInsertOffsetTriangles(GEOM_t* geom, GRID_t* grid) {
  if (geom == nullptr || grid == nullptr) return 0;
  ERR_PASS(ForEachOffsetRecord<OFFSETTRI_t>(
      geom, &MESHOFFSETS_t::triangles, [grid](OFFSETTRI_t* record) { return GridInsertOffsetTriangle(grid, record); }));
  return 0;
}

int32_t GridInsertOffsetEdges(GEOM_t* geom, GRID_t* grid) {
  if (geom == nullptr || grid == nullptr) return 0;
  ERR_PASS(ForEachOffsetRecord<OFFSETEDGE_t>(
      geom, &MESHOFFSETS_t::edges, [grid](OFFSETEDGE_t* record) { return GridInsertOffsetEdge(grid, record); }));
  return 0;
}

int32_t GridInsertOffsetCircles(GEOM_t* geom, GRID_t* grid) {
  if (geom == nullptr || grid == nullptr) return 0;
  ERR_PASS(ForEachOffsetRecord<OFFSETCIRCLE_t>(
      geom, &MESHOFFSETS_t::circles, [grid](OFFSETCIRCLE_t* record) { return GridInsertOffsetCircle(grid, record); }));
  return 0;
}

int32_t GridGetCellRange(const GRID_t* grid, double xmin, double xmax, double ymin, double ymax, int32_t* i0,
                         int32_t* i1, int32_t* j0, int32_t* j1) {
  if (grid == nullptr || i0 == nullptr || i1 == nullptr || j0 == nullptr || j1 == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  *i0 = ClampIndex((xmin - grid->xMin) / grid->cell, grid->nx);
  *i1 = ClampIndex((xmax - grid->xMin) / grid->cell, grid->nx);
  *j0 = ClampIndex((ymin - grid->yMin) / grid->cell, grid->ny);
  *j1 = ClampIndex((ymax - grid->yMin) / grid->cell, grid->ny);
  return 0;
}

void GridGetCellOfPoint(const GRID_t* grid, const POINT3_t* point, int32_t* i, int32_t* j) {
  *i = ClampIndex((point->x - grid->xMin) / grid->cell - kCellBias, grid->nx);
  *j = ClampIndex((point->y - grid->yMin) / grid->cell - kCellBias, grid->ny);
}

namespace {

// The cells of a segment query, i outer, j inner: those whose centres lie
// within reach of the XY segment.
template <class Visit>
int32_t ForEachCellAlongSegment(const GRID_t* grid, const POINT3_t& p0, const POINT3_t& p1, double reach, Visit visit) {
  int32_t i0, i1, j0, j1;
  QueryRange(Lesser(p0.x, p1.x), Greater(p0.x, p1.x), grid->xMin, grid->cell, grid->nx, &i0, &i1);
  QueryRange(Lesser(p0.y, p1.y), Greater(p0.y, p1.y), grid->yMin, grid->cell, grid->ny, &j0, &j1);
  for (int32_t i = i0; i <= i1; ++i) {
    for (int32_t j = j0; j <= j1; ++j) {
      if (!(DistanceToSegment(CellCentre(grid, i, j), p0, p1) <= reach)) continue;
      GRIDCELL_t* cell = nullptr;
      ERR_PASS(GridReadCell(grid, int64_t{i} * grid->ny + j, &cell));
      ERR_PASS(visit(cell));
    }
  }
  return 0;
}

// The corners do not all lie strictly on one side of the line p0-p1.
bool CornersStraddle(const POINT3_t& p0, const POINT3_t& p1, const POINT3_t* corners, int32_t count) {
  int32_t first = 0;
  (void)CvPointSide2D(&p0, &p1, &corners[0], &first);  // always 0
  if (first == 0) return true;
  for (int32_t k = 1; k < count; ++k) {
    int32_t side = 0;
    (void)CvPointSide2D(&p0, &p1, &corners[k], &side);
    if (side != first) return true;
  }
  return false;
}

uint32_t* MarkWord(int32_t kind, void* item) {
  switch (kind) {
    case GRID_ITEM_VERTEX: return &static_cast<MESHVERTEX_t*>(item)->flags;
    case GRID_ITEM_EDGE: return &static_cast<MESHEDGE_t*>(item)->flags;
    case GRID_ITEM_TRIANGLE: return &static_cast<MESHTRI_t*>(item)->flags;
    case GRID_ITEM_OFFSET_TRIANGLE: return &static_cast<OFFSETTRI_t*>(item)->flags;
    case GRID_ITEM_OFFSET_EDGE: return &static_cast<OFFSETEDGE_t*>(item)->flags;
    case GRID_ITEM_OFFSET_CIRCLE: return &static_cast<OFFSETCIRCLE_t*>(item)->flags;
    default: return nullptr;
  }
}

uint32_t MarkBit(int32_t kind) { return kind >= GRID_ITEM_OFFSET_TRIANGLE ? OFFSET_MARKED : MESH_VISITED; }

// Whether the edge's offset quad lies clear of the line p0-p1, so that
// CornersStraddle would find all four corners on one side: the corners'
// distances from the line follow from vertA's and the quad's extents without
// building the corners. The margin stands far above rounding, so the answer
// is the corners' own; a short line or edge, or a number that is none, is
// left to the corners. Most quads near a segment query lie clear of its
// line: path3axisvalley_bench.
bool QuadClearOfLine(const OFFSETEDGE_t* record, const POINT3_t& p0, const POINT3_t& p1) {
  constexpr double kShortestEdge = 1e-10;
  constexpr double kShortestLine = 1e-6;
  constexpr double kMargin = 1e-6;
  constexpr double kRelativeMargin = 1e-9;
  const MESHEDGE_t* edge = record->edge;
  if (edge == nullptr || edge->vertA == nullptr || edge->vertB == nullptr) return false;
  const MESHVERTEX_t& a = *edge->vertA;
  const double dx = edge->vertB->x - a.x, dy = edge->vertB->y - a.y;
  const double lx = p1.x - p0.x, ly = p1.y - p0.y;
  const double length = std::sqrt(dx * dx + dy * dy), line = std::sqrt(lx * lx + ly * ly);
  if (!(length > kShortestEdge) || !(line > kShortestLine)) return false;
  const double ax = a.x - p0.x, ay = a.y - p0.y;
  // Signed distances: of vertA, and per unit of u and of v.
  const double atA = (lx * ay - ly * ax) / line;
  const double perU = (lx * dy - ly * dx) / (line * length);
  const double perV = (lx * dx + ly * dy) / (line * length);
  const double u0 = static_cast<double>(record->umin) * perU, u1 = static_cast<double>(record->umax) * perU;
  const double v0 = static_cast<double>(record->vmin) * perV, v1 = static_cast<double>(record->vmax) * perV;
  if (!std::isfinite(atA + u0 + u1 + v0 + v1)) return false;
  const double low = atA + std::min(u0, u1) + std::min(v0, v1);
  const double high = atA + std::max(u0, u1) + std::max(v0, v1);
  const double extent = std::fabs(static_cast<double>(record->umin)) + std::fabs(static_cast<double>(record->umax)) +
                        std::fabs(static_cast<double>(record->vmin)) + std::fabs(static_cast<double>(record->vmax));
  const double margin =
      kMargin + kRelativeMargin * (std::fabs(ax) + std::fabs(ay) + std::fabs(a.x) + std::fabs(a.y) + extent);
  return low > margin || high < -margin;
}

// The offset triangle's moved corners, read straight off its first two
// sides as MeshTriangleGetVertices finds them, in another order (the
// straddle test does not depend on it) and without the calls; false for
// sides that do not meet, left to OffsetGeomTriangleGetPoints and its error.
bool MovedCorners(const OFFSETTRI_t* record, POINT3_t moved[3]) {
  const MESHTRI_t* triangle = record->triangle;
  if (triangle == nullptr || triangle->e0 == nullptr || triangle->e1 == nullptr) return false;
  MESHVERTEX_t* a0 = triangle->e0->vertA;
  MESHVERTEX_t* b0 = triangle->e0->vertB;
  MESHVERTEX_t* a1 = triangle->e1->vertA;
  MESHVERTEX_t* b1 = triangle->e1->vertB;
  MESHVERTEX_t* third = nullptr;
  if (b0 == a1) {
    third = b1;
  } else if (b0 == b1) {
    third = a1;
  } else if (a0 == a1) {
    third = b1;
  } else if (a0 == b1) {
    third = a1;
  } else {
    return false;
  }
  moved[0] = MathAdd(PositionOf(a0), record->offset);
  moved[1] = MathAdd(PositionOf(b0), record->offset);
  moved[2] = MathAdd(PositionOf(third), record->offset);
  return true;
}

// CornersStraddle over the moved corners: 1 or 0, and -1 for sides that do
// not meet. Most of a segment query's time: path3axisvalley_bench.
int32_t MovedCornersStraddle(const OFFSETTRI_t* record, const POINT3_t& p0, const POINT3_t& p1) {
  POINT3_t moved[3];
  if (!MovedCorners(record, moved)) return -1;
  return CornersStraddle(p0, p1, moved, 3) ? 1 : 0;
}

// Whether the segment query hands out the item: unmarked and passing the
// test of its kind. An error of the corners is returned in *code.
bool Wanted(int32_t kind, void* item, const POINT3_t& p0, const POINT3_t& p1, int32_t* code) {
  const uint32_t flags = *MarkWord(kind, item);
  if ((flags & MarkBit(kind)) != 0) return false;
  switch (kind) {
    case GRID_ITEM_VERTEX: return (flags & MESH_VERTEX_HAS_OFFSET) != 0;
    case GRID_ITEM_EDGE: return Live(flags) && (flags & MESH_EDGE_HAS_OFFSET) != 0;
    case GRID_ITEM_TRIANGLE: return Live(flags);
    case GRID_ITEM_OFFSET_TRIANGLE: {
      const int32_t straddles = MovedCornersStraddle(static_cast<OFFSETTRI_t*>(item), p0, p1);
      if (straddles >= 0) return straddles == 1;
      POINT3_t corners[3], moved[3];
      *code = OffsetGeomTriangleGetPoints(static_cast<OFFSETTRI_t*>(item), corners, moved);
      return *code == 0 && CornersStraddle(p0, p1, moved, 3);
    }
    case GRID_ITEM_OFFSET_EDGE: {
      if (QuadClearOfLine(static_cast<OFFSETEDGE_t*>(item), p0, p1)) return false;
      POINT3_t corners[4];
      *code = OffsetGeomEdgeGetCorners(static_cast<OFFSETEDGE_t*>(item), corners);
      return *code == 0 && CornersStraddle(p0, p1, corners, 4);
    }
    default: {
      const auto* circle = static_cast<OFFSETCIRCLE_t*>(item);
      const POINT3_t centre{circle->centreX, circle->centreY, 0.0};
      return DistanceToSegment(centre, p0, p1) <= circle->radius + EPS_LENGTH_POINT;
    }
  }
}

int32_t CollectFromCell(int32_t kinds, const POINT3_t& p0, const POINT3_t& p1, GRIDCELL_t* cell, ARRAY_t* hits) {
  return ForEachCellItem(kinds, cell, [&](int32_t kind, void* item) -> int32_t {
    int32_t code = 0;
    const bool wanted = Wanted(kind, item, p0, p1, &code);
    ERR_PASS(code);
    if (!wanted) return 0;
    const GRIDHIT_t hit{0.0, kind, item, 0.0};
    ERR_PASS(ArrayAppend(&hit, hits));
    *MarkWord(kind, item) |= MarkBit(kind);
    return 0;
  });
}

int32_t AppendCell(GRIDCELL_t* cell, RING_t* cells) {
  ERR_PASS(RingAppend(cells, &cell));
  return 0;
}

}  // namespace

int32_t GridCollectAlongSegment(int32_t kinds, const POINT3_t* p0, const POINT3_t* p1, GRID_t* grid, ARRAY_t* hits) {
  if (p0 == nullptr || p1 == nullptr || grid == nullptr || hits == nullptr ||
      hits->elementSize != static_cast<int32_t>(sizeof(GRIDHIT_t))) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const int32_t code = ForEachCellAlongSegment(grid, *p0, *p1, CellRadius(grid->cell), [&](GRIDCELL_t* cell) {
    return CollectFromCell(kinds, *p0, *p1, cell, hits);
  });
  // Cleared on every way out: a mark left behind hides its item from every
  // later query.
  (void)MeshGridItemsClearVisited(hits);  // always 0
  ERR_PASS(code);
  return 0;
}

int32_t MeshGridItemsClearVisited(const ARRAY_t* hits) {
  if (hits == nullptr || hits->elementSize != static_cast<int32_t>(sizeof(GRIDHIT_t))) return 0;
  const auto* records = static_cast<const GRIDHIT_t*>(hits->data);
  for (int32_t k = 0; k < hits->count; ++k) {
    uint32_t* word = records[k].item == nullptr ? nullptr : MarkWord(records[k].kind, records[k].item);
    if (word != nullptr) *word &= ~MarkBit(records[k].kind);
  }
  return 0;
}

// The items of every cell read so far with their XY boxes, cell by cell in
// the query's kind order.
struct GRIDBOXMEMO_t {
  // The boxes themselves are kept in lowOf and highOf alone: a query reads
  // an entry only for the items near its line, and entries with their boxes
  // took twice the memory (tahslice_bench).
  struct Entry {
    void* item;
    int32_t kind;
    int32_t boxed;  // 1: lowOf and highOf bound what the kind's test reads (X, Y)
    int32_t frame;  // an offset edge's frame in frames, or -1
  };
  GRID_t* grid;
  std::vector<int32_t> begin;  // per cell: its first entry, -1 while unread
  std::vector<int32_t> end;
  std::vector<Entry> entries;
  // The boxes' X and Y ranges apart, an unboxed entry's as the whole line,
  // for the scan of a row or column that reads them alone for most entries.
  std::vector<double> lowOf[2];
  std::vector<double> highOf[2];
  // Per cell, the hull of its entries' ranges along X and Y (empty: low
  // above high), so that a query with windows passes over the windows clear
  // of the whole cell.
  std::vector<double> cellLowOf[2];
  std::vector<double> cellHighOf[2];
  // Per axis, the entries of each cell that a line along the other axis may
  // take, band by band across the stretch of the cell's lines (kMemoBands
  // bands a cell, in entry order): bandStart holds per cell where each band's
  // list begins in bandEntries, kMemoBands + 1 offsets. The lattice's lines
  // cross a cell many times, and every line tested all of the cell's entries
  // against its coordinate, most of them clear of it (tahslice_bench).
  std::vector<int32_t> bandStart[2];
  std::vector<int32_t> bandEntries[2];
  std::vector<uint8_t> bandRanges;  // scratch: the first and last band of each entry of the cell being read
  // The frames of the offset edges read, but for those read once the room
  // reserved for them ran out (the hits' frames point into it): the slicing
  // of every line worked out the frame of each edge it met again, with a
  // hypot call (tahslice_bench).
  std::vector<OFFSETEDGEFRAME_t> frames;
  // The frames of the last query's offset edge hits that have one, in hit
  // order: the first hitFrameCount slots.
  std::vector<GRIDEDGEHITFRAME_t> hitFrames;
  size_t hitFrameCount = 0;
};

// A disc holding an item's shape as its test reads it (corners, or the
// circle widened by the point tolerance), its radius grown by a margin far
// above the rounding of the disc; a reach that is not a number where there
// is none.
struct GRIDITEMBOUND_t {
  double x, y, reach;
};

// The corners an offset triangle's or edge's test reads, as its own test
// finds them, kept beside its bound: the test over them needs no walk from
// the record through its triangle's sides or its edge's ends to the
// vertices (most of a cached query's time: path3axisvalley_bench). A count
// of 0 (circles, and shapes whose corners could not be read) leaves the
// item to its own test.
struct GRIDITEMCORNERS_t {
  POINT3_t at[4];
  int32_t count;
};

// The sides of a convex shape as unit outward normals and offsets: a point p
// with nx p.x + ny p.y above an offset by d lies farther than about d from
// the shape. A count of 0 says nothing of the shape, and one of -1 that the
// sides are not worked out yet.
struct GRIDITEMSIDES_t {
  double nx[4], ny[4], offset[4];
  int32_t count;
};

// The last segment query's cells and their distinct items in the order the
// query meets them, with the items' bounds and corners: the next query over
// the same cells tests each item once instead of once in every cell that
// lists it.
struct GRIDSEGCACHE_t {
  const GRID_t* grid = nullptr;
  uint32_t stamp = 0;
  int32_t kinds = 0;
  std::vector<GRIDCELL_t*> cells;
  std::vector<int32_t> sizes;  // each cell's list sizes in kind order: inserts show
  std::vector<GRIDHIT_t> items;
  std::vector<GRIDITEMBOUND_t> bounds;     // one per item
  std::vector<GRIDITEMCORNERS_t> corners;  // one per item
  // The items, bounds and corners before the last rebuild over the same grid
  // (empty after one over another): a rebuild copies the shapes of the items
  // it keeps from here.
  std::vector<GRIDHIT_t> formerItems;
  std::vector<GRIDITEMBOUND_t> formerBounds;
  std::vector<GRIDITEMCORNERS_t> formerCorners;
  std::vector<GRIDCELL_t*> askedCells;  // scratch of the query being asked
  std::vector<int32_t> askedSizes;
  std::vector<uint32_t> nearLine;  // scratch: the items a query tests beyond their bounds
  // The items whose discs come near a circle about the last short query,
  // in the items' order: a short query whose span lies inside the circle
  // tests these alone, as the rest lie clear of it. Every rebuild of the
  // items makes it unusable.
  struct NearCircle {
    bool usable = false;
    double x = 0, y = 0, radius = 0;
    double margin = 0;  // the largest line margin the list was made for
    std::vector<uint32_t> items;  // sized to the cache's items at every query
    size_t count = 0;
  } nearCircle;
  // Per hit of the last query, the corners kept for it (an offset edge's),
  // or null; emptied first by every query.
  std::vector<const POINT3_t*> hitCorners;
  // The point queries' cells, each read once with its items' bounds and
  // corners while the grid, its stamp and the cell's list sizes stay: drops
  // at the vertices of passes side by side come back to the same cells many
  // times, yet seldom to the cells of the query before.
  struct CellShapes {
    std::vector<int32_t> sizes;
    std::vector<GRIDHIT_t> items;
    std::vector<GRIDITEMBOUND_t> bounds;
    std::vector<GRIDITEMCORNERS_t> corners;
    // Per item, the quarters by quarters of the cell its disc meets, grown
    // by twice the reach read with: a point of the cell within reach of the
    // disc lies in one of them, and the disc test passes over the rest
    // (vertex raising 215 M instructions down to 194 M, path3axisvalley_bench
    // kind 0).
    std::vector<uint16_t> quarters;
    // Per item, the outward sides of the shape its kept corners span: a
    // point beyond one of them by more than the reach is not near the shape
    // though it may be near its disc (an offset edge's band fills a small
    // share of its disc), and the drops need not slice it (vertex raising,
    // path3axisvalley_bench kind 0: 2,456.6 M instructions down to
    // 2,445.5 M). Worked out when the item's disc first comes near a point:
    // most items of a cell never do.
    std::vector<GRIDITEMSIDES_t> sides;
    double reach = -1;
  };
  const GRID_t* shapesGrid = nullptr;
  uint32_t shapesStamp = 0;
  int32_t shapesKinds = 0;
  std::unordered_map<const GRIDCELL_t*, CellShapes> cellShapes;
};

namespace {

// Distance beyond which an item's box lies clear of an axis-parallel query
// line at least kAxisLength long: every corner then lies more than 1e-6 off
// the line, its cross product with the line more than 1e-9 (far above the
// side test's 1e-14) and a circle further than its reach.
constexpr double kClearOfLine = 1e-6;
constexpr double kAxisLength = 1e-3;
// The widening of a memo band, relative to 1 plus the coordinates involved:
// far above the rounding of a line's band and of its clear test.
constexpr double kBandMargin = 1e-9;

// An item's memo entry with its XY box, and its frame where it is an offset
// edge with both ends.
struct MemoItem {
  GRIDBOXMEMO_t::Entry entry;
  double low[2];
  double high[2];
  bool framed;
  OFFSETEDGEFRAME_t frame;
};

bool FiniteBox(const MemoItem& e) {
  return std::isfinite(e.low[0]) && std::isfinite(e.low[1]) && std::isfinite(e.high[0]) && std::isfinite(e.high[1]);
}

void BoxOfPoints(const POINT3_t* points, int32_t count, MemoItem* e) {
  e->low[0] = e->high[0] = points[0].x;
  e->low[1] = e->high[1] = points[0].y;
  for (int32_t k = 1; k < count; ++k) {
    e->low[0] = std::min(e->low[0], points[k].x);
    e->high[0] = std::max(e->high[0], points[k].x);
    e->low[1] = std::min(e->low[1], points[k].y);
    e->high[1] = std::max(e->high[1], points[k].y);
  }
}

// The box of what Wanted tests of the item: the moved corners of an offset
// triangle, the corners of an offset edge's quad, a circle's reach. Items
// whose corners cannot be had, or are no numbers, stay unboxed.
MemoItem MemoEntry(int32_t kind, void* item) {
  MemoItem e{{item, kind, 0, -1}, {0, 0}, {0, 0}, false, {}};
  POINT3_t corners[4];
  if (kind == GRID_ITEM_OFFSET_TRIANGLE) {
    if (!MovedCorners(static_cast<OFFSETTRI_t*>(item), corners)) return e;
    BoxOfPoints(corners, 3, &e);
  } else if (kind == GRID_ITEM_OFFSET_EDGE) {
    const MESHEDGE_t* edge = static_cast<OFFSETEDGE_t*>(item)->edge;
    if (!EdgeEndsThere(edge)) return e;
    const OffsetEdgeFrame plan = OffsetEdgeFrameOf(*edge);
    e.frame = OFFSETEDGEFRAME_t{plan.origin, plan.along.x, plan.along.y};
    e.framed = true;
    OffsetEdgeFrameCorners(e.frame, *static_cast<OFFSETEDGE_t*>(item), corners);
    BoxOfPoints(corners, 4, &e);
  } else if (kind == GRID_ITEM_OFFSET_CIRCLE) {
    const auto* circle = static_cast<OFFSETCIRCLE_t*>(item);
    const double reach = circle->radius + EPS_LENGTH_POINT;
    e.low[0] = circle->centreX - reach;
    e.high[0] = circle->centreX + reach;
    e.low[1] = circle->centreY - reach;
    e.high[1] = circle->centreY + reach;
  } else {
    return e;
  }
  e.entry.boxed = FiniteBox(e) ? 1 : 0;
  return e;
}

// The bands of a cell's lines along one axis: band b holds the coordinates
// first + b width to first + (b + 1) width, the first band reaching down
// without end and the last up. A line along the other axis meets the cell
// only within the cell's reach of its centre.
constexpr int32_t kMemoBands = 16;

struct MemoBands {
  double first;
  double width;
};

MemoBands BandsOfCell(const GRID_t* grid, size_t cell, int32_t axis) {
  const auto i = static_cast<int32_t>(cell / static_cast<size_t>(grid->ny));
  const auto j = static_cast<int32_t>(cell % static_cast<size_t>(grid->ny));
  const POINT3_t centre = CellCentre(grid, i, j);
  const double reach = CellRadius(grid->cell);
  return {(axis == 0 ? centre.x : centre.y) - reach, 2 * reach / kMemoBands};
}

// The band of a line's coordinate (the nearest for one beyond them all).
int32_t BandOf(const MemoBands& bands, double coordinate) {
  const double band = (coordinate - bands.first) / bands.width;
  if (!(band > 0)) return 0;
  return band >= kMemoBands - 1 ? kMemoBands - 1 : static_cast<int32_t>(band);
}

// Lists per band the cell's entries [from, to) that a line in the band may
// take, in their order: an entry is taken only by lines within the clear
// distance of its range, and BandOf is monotone in the coordinate, so the
// bands of its range widened by more than that distance (and far beyond
// rounding) hold every such line's band.
void ListBandEntries(GRIDBOXMEMO_t* memo, size_t cell, int32_t axis, int32_t from, int32_t to) {
  const MemoBands bands = BandsOfCell(memo->grid, cell, axis);
  const double reach = kClearOfLine + kBandMargin * (1 + std::fabs(bands.first) + kMemoBands * bands.width);
  const double* low = memo->lowOf[axis].data();
  const double* high = memo->highOf[axis].data();
  const auto firstBand = [&](int32_t k) { return BandOf(bands, low[k] - (reach + kBandMargin * std::fabs(low[k]))); };
  const auto lastBand = [&](int32_t k) { return BandOf(bands, high[k] + (reach + kBandMargin * std::fabs(high[k]))); };
  int32_t counts[kMemoBands] = {};
  std::vector<uint8_t>& ranges = memo->bandRanges;
  ranges.resize(2 * static_cast<size_t>(to - from));
  for (int32_t k = from; k < to; ++k) {
    const int32_t first = firstBand(k), last = lastBand(k);
    for (int32_t b = first; b <= last; ++b) ++counts[b];
    ranges[2 * static_cast<size_t>(k - from)] = static_cast<uint8_t>(first);
    ranges[2 * static_cast<size_t>(k - from) + 1] = static_cast<uint8_t>(last);
  }
  std::vector<int32_t>& listed = memo->bandEntries[axis];
  int32_t* start = memo->bandStart[axis].data() + cell * (kMemoBands + 1);
  int32_t next[kMemoBands];
  auto at = static_cast<int32_t>(listed.size());
  for (int32_t b = 0; b < kMemoBands; ++b) {
    start[b] = next[b] = at;
    at += counts[b];
  }
  start[kMemoBands] = at;
  listed.resize(static_cast<size_t>(at));
  for (int32_t k = from; k < to; ++k) {
    const size_t range = 2 * static_cast<size_t>(k - from);
    for (int32_t b = ranges[range]; b <= ranges[range + 1]; ++b) listed[static_cast<size_t>(next[b]++)] = k;
  }
}

// Reads the items of cell c into the memo once.
int32_t ReadMemoCell(GRIDBOXMEMO_t* memo, int64_t c) {
  const auto index = static_cast<size_t>(c);
  if (memo->begin[index] >= 0) return 0;
  GRIDCELL_t* cell = nullptr;
  ERR_PASS(GridReadCell(memo->grid, c, &cell));
  const size_t banded[2] = {memo->bandEntries[0].size(), memo->bandEntries[1].size()};
  const size_t framed = memo->frames.size();
  try {
    memo->begin[index] = static_cast<int32_t>(memo->entries.size());
    (void)ForEachCellItem(kAllKinds, cell, [&](int32_t kind, void* item) {  // always 0
      MemoItem read = MemoEntry(kind, item);
      if (read.framed && memo->frames.size() < memo->frames.capacity()) {
        read.entry.frame = static_cast<int32_t>(memo->frames.size());
        memo->frames.push_back(read.frame);
      }
      memo->entries.push_back(read.entry);
      for (int32_t axis = 0; axis < 2; ++axis) {
        memo->lowOf[axis].push_back(read.entry.boxed != 0 ? read.low[axis] : -HUGE_VAL);
        memo->highOf[axis].push_back(read.entry.boxed != 0 ? read.high[axis] : HUGE_VAL);
      }
      return 0;
    });
    memo->end[index] = static_cast<int32_t>(memo->entries.size());
    for (int32_t axis = 0; axis < 2; ++axis) {
      const auto from = memo->lowOf[axis].begin() + memo->begin[index];
      const auto to = memo->lowOf[axis].end();
      memo->cellLowOf[axis][index] = from == to ? HUGE_VAL : *std::min_element(from, to);
      const auto highFrom = memo->highOf[axis].begin() + memo->begin[index];
      const auto highTo = memo->highOf[axis].end();
      memo->cellHighOf[axis][index] = highFrom == highTo ? -HUGE_VAL : *std::max_element(highFrom, highTo);
      ListBandEntries(memo, index, axis, memo->begin[index], memo->end[index]);
    }
  } catch (const std::bad_alloc&) {
    const auto kept = static_cast<size_t>(memo->begin[index]);
    memo->entries.resize(kept);
    memo->frames.resize(framed);
    for (int32_t axis = 0; axis < 2; ++axis) {
      memo->lowOf[axis].resize(kept);
      memo->highOf[axis].resize(kept);
      memo->bandEntries[axis].resize(banded[axis]);
    }
    memo->begin[index] = -1;
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  return 0;
}

// Room for an entry per item of every cell: the scans read nearly every
// cell, and the entry arrays grown cell by cell were copied over some twenty
// times each (41 M instructions of copying at 200 levels on the hemisphere,
// tahslice_bench). Cells a grid fills on demand count once filled (a room
// taken, not a read). Throws std::bad_alloc.
void ReserveMemoEntries(GRIDBOXMEMO_t* memo) {
  size_t items = 0;
  const GRIDFILLER_t* filler = memo->grid->filler;
  for (int64_t c = 0; c < CellCount(memo->grid); ++c) {
    if (filler != nullptr && filler->filled[c] == 0) continue;
    for (int32_t kind : kKindOrder) {
      const DPTRARRAY_t* list = *CellList(&memo->grid->cells[c], kind);
      if (list != nullptr) items += static_cast<size_t>(std::max(list->count, 0));
    }
  }
  memo->entries.reserve(items);
  memo->frames.reserve(items);
  for (int32_t axis = 0; axis < 2; ++axis) {
    memo->lowOf[axis].reserve(items);
    memo->highOf[axis].reserve(items);
    memo->bandEntries[axis].reserve(items);
  }
}

// The coordinate (0 X, 1 Y) a line parallel to the other axis holds fixed,
// or -1 for any other line.
int32_t FixedAxis(const POINT3_t& p0, const POINT3_t& p1) {
  if (p0.y == p1.y && std::fabs(p1.x - p0.x) >= kAxisLength && std::isfinite(p0.y)) return 1;
  if (p0.x == p1.x && std::fabs(p1.y - p0.y) >= kAxisLength && std::isfinite(p0.x)) return 0;
  return -1;
}

}  // namespace

int32_t GridBoxMemoCreate(GRID_t* grid, GRIDBOXMEMO_t** memo) {
  if (memo == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *memo = nullptr;
  if (grid == nullptr || grid->cells == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  try {
    auto made = std::make_unique<GRIDBOXMEMO_t>();
    made->grid = grid;
    made->begin.assign(static_cast<size_t>(CellCount(grid)), -1);
    made->end.assign(static_cast<size_t>(CellCount(grid)), -1);
    for (int32_t axis = 0; axis < 2; ++axis) {
      made->cellLowOf[axis].assign(static_cast<size_t>(CellCount(grid)), HUGE_VAL);
      made->cellHighOf[axis].assign(static_cast<size_t>(CellCount(grid)), -HUGE_VAL);
      made->bandStart[axis].assign(static_cast<size_t>(CellCount(grid)) * (kMemoBands + 1), 0);
    }
    ReserveMemoEntries(made.get());
    *memo = made.release();
  } catch (const std::bad_alloc&) {
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  return 0;
}

void GridBoxMemoFree(GRIDBOXMEMO_t** memo) {
  if (memo == nullptr) return;
  delete *memo;
  *memo = nullptr;
}

namespace {

// Appends the hit to an array of GRIDHIT_t: a plain store while there is
// room, the call only to grow it (the level slicing appends some 1.8 million
// hits, and the call with its checks and copy cost as much again as the
// store: tahslice_bench).
int32_t AppendHit(const GRIDHIT_t& hit, ARRAY_t* hits) {
  if (hits->count < hits->capacity) {
    static_cast<GRIDHIT_t*>(hits->data)[hits->count++] = hit;
    hits->highWater = std::max(hits->highWater, hits->count);
    return 0;
  }
  ERR_PASS(ArrayAppend(&hit, hits));
  return 0;
}

// Doubles the room for the hits' frames. 0; -7.
int32_t GrowHitFrames(GRIDBOXMEMO_t* memo) {
  try {
    memo->hitFrames.resize(std::max<size_t>(64, 2 * memo->hitFrames.size()));
  } catch (const std::bad_alloc&) {
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  return 0;
}

// Appends an edge hit's frame: a plain store while there is room, as
// AppendHit's.
[[gnu::always_inline]] inline int32_t AppendHitFrame(const GRIDEDGEHITFRAME_t& frame, GRIDBOXMEMO_t* memo) {
  if (memo->hitFrameCount == memo->hitFrames.size()) ERR_PASS(GrowHitFrames(memo));
  memo->hitFrames[memo->hitFrameCount++] = frame;
  return 0;
}

// The memo's segment query, taking only the entries keep(axis, at) accepts
// (axis the fixed one, at the entry's index into the axis ranges) in the
// cells for which keep.Cell(axis, cell index) holds.
template <class Keep>
int32_t CollectByMemo(int32_t kinds, const POINT3_t* p0, const POINT3_t* p1, GRIDBOXMEMO_t* memo, ARRAY_t* hits,
                      Keep keep) {
  const GRID_t* grid = memo->grid;
  memo->hitFrameCount = 0;
  const int32_t axis = FixedAxis(*p0, *p1);
  const double fixed = axis == 1 ? p0->y : p0->x;
  // Along no axis every entry is tested: an infinite range is never clear.
  static const double kWholeLine[2] = {-HUGE_VAL, HUGE_VAL};
  const int32_t code = ForEachCellAlongSegment(grid, *p0, *p1, CellRadius(grid->cell), [&](GRIDCELL_t* cell) {
    const int64_t c = cell - grid->cells;
    ERR_PASS(ReadMemoCell(memo, c));
    const auto index = static_cast<size_t>(c);
    if (!keep.Cell(axis, index)) return 0;
    const double* low = axis >= 0 ? memo->lowOf[axis].data() : kWholeLine;
    const double* high = axis >= 0 ? memo->highOf[axis].data() : kWholeLine + 1;
    const int32_t step = axis >= 0 ? 1 : 0;
    // Along an axis only the entries listed for the line's band.
    const int32_t* listed = nullptr;
    int32_t first = memo->begin[index], last = memo->end[index];
    if (axis >= 0) {
      const int32_t band = BandOf(BandsOfCell(grid, index, axis), fixed);
      listed = memo->bandEntries[axis].data();
      const int32_t* start = memo->bandStart[axis].data() + index * (kMemoBands + 1);
      first = start[band];
      last = start[band + 1];
    }
    for (int32_t n = first; n < last; ++n) {
      const int32_t k = listed != nullptr ? listed[n] : n;
      const int32_t at = step * k;
      // Clear of the line: Wanted would say no without the item being read.
      if (low[at] - fixed > kClearOfLine || high[at] - fixed < -kClearOfLine) continue;
      if (!keep(axis, at)) continue;
      const GRIDBOXMEMO_t::Entry& e = memo->entries[static_cast<size_t>(k)];
      if ((kinds & e.kind) == 0) continue;
      // Corners on both sides of the line: Wanted would say yes to an
      // unmarked triangle or quad without the corners being made again.
      const bool across = axis >= 0 && e.boxed != 0 && e.kind != GRID_ITEM_OFFSET_CIRCLE &&
                          low[at] - fixed < -kClearOfLine && high[at] - fixed > kClearOfLine;
      int32_t status = 0;
      const bool wanted =
          across ? (*MarkWord(e.kind, e.item) & MarkBit(e.kind)) == 0 : Wanted(e.kind, e.item, *p0, *p1, &status);
      ERR_PASS(status);
      if (!wanted) continue;
      ERR_PASS(AppendHit(GRIDHIT_t{0.0, e.kind, e.item, 0.0}, hits));
      *MarkWord(e.kind, e.item) |= MarkBit(e.kind);
      if (e.frame >= 0) {
        const auto* record = static_cast<const OFFSETEDGE_t*>(e.item);
        ERR_PASS(AppendHitFrame({record, &memo->frames[static_cast<size_t>(e.frame)]}, memo));
      }
    }
    return 0;
  });
  (void)MeshGridItemsClearVisited(hits);  // always 0
  if (code != 0) memo->hitFrameCount = 0;
  ERR_PASS(code);
  return 0;
}

// Windows up to this many are walked: the search pays off only beyond.
constexpr int32_t kFewWindows = 4;

// Whether the windows' low ends and high ends both go up (none a NaN), as
// a column's pending edges give them.
bool WindowsAscending(const double* windows, int32_t count) {
  for (int32_t w = 0; w < count; ++w) {
    if (!(windows[2 * w] <= windows[2 * w + 1])) return false;
    if (w > 0 && (!(windows[2 * w - 2] <= windows[2 * w]) || !(windows[2 * w - 1] <= windows[2 * w + 1]))) return false;
  }
  return true;
}

// The first of ascending windows whose high end reaches low (count when
// none).
int32_t FirstWindowReaching(const double* windows, int32_t count, double low) {
  int32_t first = 0, last = count;  // the first window with high end >= low lies in [first, last]
  while (first < last) {
    const int32_t middle = first + (last - first) / 2;
    if (windows[2 * middle + 1] < low) {
      first = middle + 1;
    } else {
      last = middle;
    }
  }
  return first;
}

// The first of ascending windows whose low end lies above high (count when
// none).
int32_t FirstWindowAbove(const double* windows, int32_t count, double high) {
  int32_t first = 0, last = count;
  while (first < last) {
    const int32_t middle = first + (last - first) / 2;
    if (windows[2 * middle] <= high) {
      first = middle + 1;
    } else {
      last = middle;
    }
  }
  return first;
}

// Whether [low, high] meets one of ascending windows: the first window whose
// high end reaches low is the one with the lowest low end of those left. A
// column at many levels holds hundreds of windows, and testing each against
// every item across the column was most of its gathering (tahslice_bench).
bool MeetsAscendingWindow(const double* windows, int32_t count, double low, double high) {
  const int32_t first = FirstWindowReaching(windows, count, low);
  return first < count && windows[2 * first] <= high;
}

// Every entry of every cell.
struct KeepAll {
  bool Cell(int32_t, size_t) const { return true; }
  bool operator()(int32_t, int32_t) const { return true; }
};

// The entries whose range along the line meets one of the windows (pairs of
// low and high), read on a line along an axis; along no axis every entry.
// Ascending windows are searched among those meeting the hull of the cell's
// ranges, which hold every window an entry of the cell meets, and a cell
// whose hull meets none is passed over: a column at many levels holds
// hundreds of windows, most of them far from any one cell, and the search
// over all of them was half the column's gathering (tahslice_bench).
class KeepWithin {
 public:
  KeepWithin(const GRIDBOXMEMO_t* memo, const double* windows, int32_t count)
      : memo_(memo), windows_(windows), count_(count) {
    ordered_ = count > kFewWindows && WindowsAscending(windows, count);
  }

  bool Cell(int32_t axis, size_t cell) {
    if (axis < 0 || !ordered_) return true;
    const double low = memo_->cellLowOf[1 - axis][cell];
    const double high = memo_->cellHighOf[1 - axis][cell];
    // An entry meets a window only where the window meets the hull: by
    // their ascending ends, those windows run from the first whose high end
    // reaches the hull's low one to the last whose low end lies within its
    // high one.
    first_ = FirstWindowReaching(windows_, count_, low);
    const int32_t end = first_ + FirstWindowAbove(windows_ + 2 * first_, count_ - first_, high);
    cellCount_ = end - first_;
    return cellCount_ > 0;
  }

  bool operator()(int32_t axis, int32_t at) const {
    // Along no axis there are no ranges to read: every entry is taken.
    if (axis < 0) return true;
    const double low = memo_->lowOf[1 - axis][static_cast<size_t>(at)];
    const double high = memo_->highOf[1 - axis][static_cast<size_t>(at)];
    if (ordered_ && low <= high) return MeetsAscendingWindow(windows_ + 2 * first_, cellCount_, low, high);
    for (int32_t w = 0; w < count_; ++w) {
      if (low <= windows_[2 * w + 1] && windows_[2 * w] <= high) return true;
    }
    return false;
  }

 private:
  const GRIDBOXMEMO_t* memo_;
  const double* windows_;
  int32_t count_;
  bool ordered_ = false;
  int32_t first_ = 0;      // the cell's first window meeting its hull
  int32_t cellCount_ = 0;  // and how many do
};

// Whether a memo query may run; a memo asked with other arguments keeps no
// hit frames.
bool ArgumentsOfMemoQuery(const POINT3_t* p0, const POINT3_t* p1, GRIDBOXMEMO_t* memo, const ARRAY_t* hits) {
  if (memo != nullptr) memo->hitFrameCount = 0;
  return p0 != nullptr && p1 != nullptr && memo != nullptr && hits != nullptr &&
         hits->elementSize == static_cast<int32_t>(sizeof(GRIDHIT_t));
}

}  // namespace

int32_t GridCollectAlongSegmentByMemo(int32_t kinds, const POINT3_t* p0, const POINT3_t* p1, GRIDBOXMEMO_t* memo,
                                      ARRAY_t* hits) {
  if (!ArgumentsOfMemoQuery(p0, p1, memo, hits)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(CollectByMemo(kinds, p0, p1, memo, hits, KeepAll{}));
  return 0;
}

int32_t GridCollectAlongSegmentByMemoWithin(int32_t kinds, const POINT3_t* p0, const POINT3_t* p1,
                                            const double* windows, int32_t windowCount, GRIDBOXMEMO_t* memo,
                                            ARRAY_t* hits) {
  if (!ArgumentsOfMemoQuery(p0, p1, memo, hits) || windowCount < 0 || (windowCount > 0 && windows == nullptr)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  ERR_PASS(CollectByMemo(kinds, p0, p1, memo, hits, KeepWithin(memo, windows, windowCount)));
  return 0;
}

const GRIDEDGEHITFRAME_t* GridBoxMemoHitFrames(const GRIDBOXMEMO_t* memo, int32_t* count) {
  if (count != nullptr) *count = memo != nullptr ? static_cast<int32_t>(memo->hitFrameCount) : 0;
  return memo != nullptr ? memo->hitFrames.data() : nullptr;
}

namespace {

constexpr double kRelativeMargin = 1e-9;

GRIDITEMBOUND_t Disc(double x, double y, double radius) {
  return {x, y, radius + kRelativeMargin * (2 * std::fabs(x) + 2 * std::fabs(y) + radius)};
}

GRIDITEMBOUND_t DiscOver(const POINT3_t* corners, int32_t count) {
  double x = 0, y = 0;
  for (int32_t k = 0; k < count; ++k) x += corners[k].x, y += corners[k].y;
  x /= count;
  y /= count;
  double square = 0;
  for (int32_t k = 0; k < count; ++k) {
    const double dx = corners[k].x - x, dy = corners[k].y - y;
    square = std::max(square, dx * dx + dy * dy);
  }
  return Disc(x, y, std::sqrt(square));
}

// The item's bound, and the corners its test reads (count 0 where none).
// Inlined, as WantedByCorners: with two gatherings calling them, the
// compiler made calls of both (16 M instructions more, path3axisvalley_bench
// kind 0).
[[gnu::always_inline]] inline GRIDITEMBOUND_t BoundOf(int32_t kind, void* item, GRIDITEMCORNERS_t* corners) {
  constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
  corners->count = 0;
  if (kind == GRID_ITEM_OFFSET_TRIANGLE) {
    if (!MovedCorners(static_cast<OFFSETTRI_t*>(item), corners->at)) return {0, 0, kNone};
    corners->count = 3;
    return DiscOver(corners->at, 3);
  }
  if (kind == GRID_ITEM_OFFSET_EDGE) {
    if (OffsetGeomEdgeGetCorners(static_cast<OFFSETEDGE_t*>(item), corners->at) != 0) return {0, 0, kNone};
    corners->count = 4;
    return DiscOver(corners->at, 4);
  }
  const auto* circle = static_cast<OFFSETCIRCLE_t*>(item);
  return Disc(circle->centreX, circle->centreY, circle->radius + EPS_LENGTH_POINT);
}

// The cache slot of an offset triangle or edge; null for a circle, whose
// shape is read at once.
uint32_t* CacheSlotOf(int32_t kind, void* item) {
  if (kind == GRID_ITEM_OFFSET_TRIANGLE) return &static_cast<OFFSETTRI_t*>(item)->cacheSlot;
  if (kind == GRID_ITEM_OFFSET_EDGE) return &static_cast<OFFSETEDGE_t*>(item)->cacheSlot;
  return nullptr;
}

// The bounds and corners of every distinct item of the cache, written over
// the older items' (sized, not cleared first). An item among the former ones
// (its slot names it there) takes its shape from them: a short probe moving
// along a line changes a cell or two of its cells at every step and read all
// of their items again (path3axisvalley_bench, pattern kind 0).
void ReadItemShapes(GRIDSEGCACHE_t* cache) {
  const size_t count = cache->items.size();
  const size_t formerCount = cache->formerItems.size();
  cache->bounds.resize(count);
  cache->corners.resize(count);
  for (size_t k = 0; k < count; ++k) {
    const GRIDHIT_t& item = cache->items[k];
    uint32_t* slot = CacheSlotOf(item.kind, item.item);
    if (slot != nullptr && *slot < formerCount && cache->formerItems[*slot].item == item.item) {
      cache->bounds[k] = cache->formerBounds[*slot];
      cache->corners[k] = cache->formerCorners[*slot];
    } else {
      cache->bounds[k] = BoundOf(item.kind, item.item, &cache->corners[k]);
    }
    if (slot != nullptr) *slot = static_cast<uint32_t>(k);
  }
}

// The line of a query as CvPointSide2D reads it, its direction taken once:
// a query tests the kept corners of thousands of items.
struct SideLine {
  double x0, y0, abx, aby;
  bool degenerate;  // every side 0
};

SideLine SideLineOf(const POINT3_t& p0, const POINT3_t& p1) {
  const double abx = p1.x - p0.x, aby = p1.y - p0.y;
  return {p0.x, p0.y, abx, aby, abx * abx + aby * aby <= MATH_ZERO};
}

// CvPointSide2D's side of the point, its operations in their order.
int32_t SideOf(const SideLine& line, const POINT3_t& point) {
  const double acx = point.x - line.x0, acy = point.y - line.y0;
  if (line.degenerate || acx * acx + acy * acy <= MATH_ZERO) return 0;
  const double cross = line.abx * acy - line.aby * acx;
  return cross > MATH_ZERO ? 1 : (cross < -MATH_ZERO ? -1 : 0);
}

// Wanted for an offset triangle or edge over its kept corners: the same
// answer, since its own test (CornersStraddle) reads these corners, and an
// edge's quick clear test answers as its corners do.
[[gnu::always_inline]] inline bool WantedByCorners(const GRIDHIT_t& item, const GRIDITEMCORNERS_t& corners,
                                                    const SideLine& line) {
  if ((*MarkWord(item.kind, item.item) & OFFSET_MARKED) != 0) return false;
  const int32_t first = SideOf(line, corners.at[0]);
  if (first == 0) return true;
  for (int32_t k = 1; k < corners.count; ++k) {
    if (SideOf(line, corners.at[k]) != first) return true;
  }
  return false;
}

// The line p0-p1 as the disc test reads it: direction, XY length (above
// kShortestLine, else no disc is tested) and the line's share of the margin.
struct DiscLine {
  double x0, y0, lx, ly, length, margin;
};

DiscLine DiscLineOf(const POINT3_t& p0, const POINT3_t& p1) {
  constexpr double kMargin = 1e-6;
  const double lx = p1.x - p0.x, ly = p1.y - p0.y;
  const double length = std::sqrt(lx * lx + ly * ly);
  const double margin =
      kMargin + kRelativeMargin * (2 * std::fabs(p0.x) + 2 * std::fabs(p0.y) + std::fabs(lx) + std::fabs(ly));
  return {p0.x, p0.y, lx, ly, length, margin};
}

// Whether the disc lies clear of the line by the margins: then every corner
// lies strictly on one side (CvPointSide2D's zeros lie far below them) and a
// circle farther than its radius from the segment, so the item's own test
// refuses it. A reach that is not a number is never clear.
bool DiscClearOfLine(const GRIDITEMBOUND_t& disc, const DiscLine& line) {
  const double cross = line.lx * (disc.y - line.y0) - line.ly * (disc.x - line.x0);
  return std::fabs(cross) > (disc.reach + line.margin) * line.length;
}

// The stretch a query keeps along its line, from `before` ahead of p0 to
// `after` past p1, in the line's along-products (lengths times its length).
struct SpanLimits {
  double low, high;
};

SpanLimits SpanLimitsOf(const DiscLine& line, double before, double after) {
  return {-before * line.length, (line.length + after) * line.length};
}

// Whether the disc lies wholly outside the span by the margins: every
// crossing of the item's shape with the line then lies outside it too.
bool DiscOutsideSpan(const GRIDITEMBOUND_t& disc, const DiscLine& line, const SpanLimits& span) {
  const double along = line.lx * (disc.x - line.x0) + line.ly * (disc.y - line.y0);
  const double reach = (disc.reach + line.margin) * line.length;
  return along + reach < span.low || along - reach > span.high;
}

// The items whose discs do not lie clear of the line, in their order, into
// out. One loop without calls, so that the line's values stay in registers:
// with them reloaded around the tests' calls, these tests took 1.6 times the
// instructions (path3axisvalley_bench, pattern kind 0: 278 M against 171 M).
template <typename Clear>
[[gnu::always_inline]] inline size_t KeepNotClear(const std::vector<GRIDITEMBOUND_t>& bounds, Clear clear,
                                                  uint32_t* out) {
  size_t count = 0;
  for (size_t k = 0; k < bounds.size(); ++k) {
    if (clear(bounds[k])) continue;
    out[count++] = static_cast<uint32_t>(k);
  }
  return count;
}

// Rows and columns (the scan lines) test without the cross product's other
// term, a zero there: a disc whose centre is not finite has a reach that is
// not a number or infinite, and is never clear with or without it. The
// same answers at three fifths of the operations (path3axisvalley_bench).
size_t KeepNearLine(const std::vector<GRIDITEMBOUND_t>& bounds, const DiscLine& line, uint32_t* out) {
  if (line.ly == 0) {
    return KeepNotClear(bounds, [&line](const GRIDITEMBOUND_t& disc) {
      return std::fabs(line.lx * (disc.y - line.y0)) > (disc.reach + line.margin) * line.length;
    }, out);
  }
  if (line.lx == 0) {
    return KeepNotClear(bounds, [&line](const GRIDITEMBOUND_t& disc) {
      return std::fabs(line.ly * (disc.x - line.x0)) > (disc.reach + line.margin) * line.length;
    }, out);
  }
  return KeepNotClear(bounds, [&line](const GRIDITEMBOUND_t& disc) { return DiscClearOfLine(disc, line); }, out);
}

// The near circle's least radius in cells: probes across a trace follow it
// vertex by vertex, several in one circle. A wider circle lists more items,
// a narrower one is made more often (path3axisvalley_bench kind 0: 0.15 of
// a cell 25 M instructions fewer, 0.25 20 M, 0.05 and 0.4 15 M).
constexpr double kNearCircleCells = 0.15;
constexpr double kNearCircleSlack = 1e-6;  // far above the rounding of the tests
constexpr double kAboveSqrt2 = 1.4142135624;

// The items whose discs may pass the box tests of a short query about the
// circle: a kept disc's centre lies within (reach + margin) of the span
// across and along, so within kAboveSqrt2 times that of the span, and the
// span lies in the circle. A bound that is not a number is always listed.
// The circle's share of the bound is summed once, in another order than
// the item's (a few units of rounding, far below the slack), and the
// circle's values are held in locals: the stores to its list could change
// them for all the compiler knows (path3axisvalley_bench kind 0).
void ListNearCircle(const std::vector<GRIDITEMBOUND_t>& bounds, GRIDSEGCACHE_t::NearCircle* circle) {
  const double x = circle->x, y = circle->y;
  const double base = kAboveSqrt2 * circle->margin + circle->radius + kNearCircleSlack;
  uint32_t* items = circle->items.data();
  size_t count = 0;
  for (size_t k = 0; k < bounds.size(); ++k) {
    const GRIDITEMBOUND_t& disc = bounds[k];
    const double within = kAboveSqrt2 * disc.reach + base;
    const double dx = disc.x - x, dy = disc.y - y;
    if (dx * dx + dy * dy > within * within) continue;
    items[count++] = static_cast<uint32_t>(k);
  }
  circle->count = count;
}

// The items whose discs neither lie clear of the line nor outside the span
// (shorter than a cell), in their order, into out: tested over the near
// circle's items, the circle made anew about the span when the span leaves
// it. The probes across valley traces walked a thousand cached items each to
// keep about seventy (path3axisvalley_bench, kind 0).
size_t KeepNearShortSpan(const std::vector<GRIDITEMBOUND_t>& bounds, double cell, const DiscLine& line,
                         double before, double after, const SpanLimits& span, GRIDSEGCACHE_t::NearCircle* circle,
                         uint32_t* out) {
  const double ux = line.lx / line.length, uy = line.ly / line.length;
  const double ax = line.x0 - before * ux, ay = line.y0 - before * uy;
  const double bx = line.x0 + (line.length + after) * ux, by = line.y0 + (line.length + after) * uy;
  const auto inCircle = [circle](double x, double y) {
    const double dx = x - circle->x, dy = y - circle->y;
    return dx * dx + dy * dy <= circle->radius * circle->radius;
  };
  if (!circle->usable || line.margin > circle->margin || !inCircle(ax, ay) || !inCircle(bx, by)) {
    circle->x = 0.5 * (ax + bx);
    circle->y = 0.5 * (ay + by);
    circle->radius = std::max(kNearCircleCells * cell, 0.5 * std::hypot(bx - ax, by - ay)) + kNearCircleSlack;
    circle->margin = 2 * line.margin;
    ListNearCircle(bounds, circle);
    circle->usable = true;
  }
  size_t count = 0;
  for (size_t n = 0; n < circle->count; ++n) {
    const uint32_t k = circle->items[n];
    if (DiscClearOfLine(bounds[k], line) || DiscOutsideSpan(bounds[k], line, span)) continue;
    out[count++] = k;
  }
  return count;
}

void ListSizes(int32_t kinds, GRIDCELL_t* cell, std::vector<int32_t>* sizes) {
  for (int32_t kind : kKindOrder) {
    if ((kinds & kind) == 0) continue;
    const DPTRARRAY_t* list = *CellList(cell, kind);
    sizes->push_back(list == nullptr ? -1 : list->count);
  }
}

// The distinct items of the cells in first-met order; marks set while
// gathering are cleared again (only the segment queries set them, and they
// leave none behind).
int32_t GatherDistinctItems(GRIDSEGCACHE_t* cache) {
  cache->items.clear();
  for (GRIDCELL_t* cell : cache->cells) {
    (void)ForEachCellItem(cache->kinds, cell, [&](int32_t kind, void* item) {  // always 0
      uint32_t* word = MarkWord(kind, item);
      if ((*word & OFFSET_MARKED) != 0) return 0;
      *word |= OFFSET_MARKED;
      cache->items.push_back(GRIDHIT_t{0.0, kind, item, 0.0});
      return 0;
    });
  }
  for (const GRIDHIT_t& item : cache->items) *MarkWord(item.kind, item.item) &= ~OFFSET_MARKED;
  return 0;
}

}  // namespace

int32_t GridSegCacheCreate(GRIDSEGCACHE_t** cache) {
  if (cache == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *cache = new (std::nothrow) GRIDSEGCACHE_t;
  if (*cache == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  return 0;
}

void GridSegCacheFree(GRIDSEGCACHE_t** cache) {
  if (cache == nullptr) return;
  delete *cache;
  *cache = nullptr;
}

int32_t GridCollectAlongSegmentCached(int32_t kinds, const POINT3_t* p0, const POINT3_t* p1, GRID_t* grid,
                                      GRIDSEGCACHE_t* cache, ARRAY_t* hits) {
  return GridCollectAlongSegmentCachedWithin(kinds, p0, p1, HUGE_VAL, HUGE_VAL, grid, cache, hits);
}

namespace {

// Brings the cache over the cells of its asked list (with their list sizes):
// kept when they are the cache's cells of the same grid and kinds, else
// gathered anew and their items' shapes read. Throws std::bad_alloc.
void RefreshCache(int32_t kinds, GRID_t* grid, GRIDSEGCACHE_t* cache) {
  if (cache->grid == grid && cache->stamp == grid->stamp && cache->kinds == kinds &&
      cache->cells == cache->askedCells && cache->sizes == cache->askedSizes) {
    return;
  }
  const bool sameGrid = cache->grid == grid && cache->stamp == grid->stamp && cache->kinds == kinds;
  cache->grid = nullptr;  // left unusable should the gathering fail
  cache->nearCircle.usable = false;
  cache->kinds = kinds;
  std::swap(cache->cells, cache->askedCells);
  std::swap(cache->sizes, cache->askedSizes);
  std::swap(cache->items, cache->formerItems);
  std::swap(cache->bounds, cache->formerBounds);
  std::swap(cache->corners, cache->formerCorners);
  if (!sameGrid) cache->formerItems.clear();  // shapes of another grid, or of moved meshes
  (void)GatherDistinctItems(cache);  // always 0
  // Read at once: the first query passes over most items by their bounds
  // too, and tests the rest over the kept corners. A query that moves on to
  // other cells at once pays for them without use, yet scan lines come back
  // to their cells more often than not (path3axisvalley_bench).
  ReadItemShapes(cache);
  cache->grid = grid;
  cache->stamp = grid->stamp;
}

// The kept corners GridSegCacheHitCorners hands out for the item: an offset
// edge's when read.
const POINT3_t* HitCornersOf(const GRIDHIT_t& item, const GRIDITEMCORNERS_t& corners) {
  return item.kind == GRID_ITEM_OFFSET_EDGE && corners.count == 4 ? corners.at : nullptr;
}

// Appends the listed items of the cache (nearCount indices) that the segment
// query p0-p1 wants, in the list's order, with their corners (room for them
// reserved); discs: the line is long enough for the kept corners to stand for
// the items' own tests.
int32_t AppendWanted(GRIDSEGCACHE_t* cache, const uint32_t* listed, size_t count, const POINT3_t* p0,
                     const POINT3_t* p1, bool discs, ARRAY_t* hits) {
  const SideLine sideLine = SideLineOf(*p0, *p1);
  for (size_t n = 0; n < count; ++n) {
    const size_t k = listed[n];
    const GRIDHIT_t& item = cache->items[k];
    int32_t code = 0;
    const bool wanted = discs && cache->corners[k].count > 0 ? WantedByCorners(item, cache->corners[k], sideLine)
                                                             : Wanted(item.kind, item.item, *p0, *p1, &code);
    ERR_PASS(code);
    if (!wanted) continue;
    ERR_PASS(ArrayAppend(&item, hits));
    cache->hitCorners.push_back(HitCornersOf(item, cache->corners[k]));
  }
  return 0;
}

bool ArgumentsOfCachedQuery(const POINT3_t* p0, const POINT3_t* p1, const GRID_t* grid, const ARRAY_t* hits) {
  return p0 != nullptr && p1 != nullptr && grid != nullptr && hits != nullptr &&
         hits->elementSize == static_cast<int32_t>(sizeof(GRIDHIT_t));
}

constexpr double kShortestQueryLine = 1e-6;

}  // namespace

int32_t GridCollectAlongSegmentCachedWithin(int32_t kinds, const POINT3_t* p0, const POINT3_t* p1, double before,
                                            double after, GRID_t* grid, GRIDSEGCACHE_t* cache, ARRAY_t* hits) {
  if (cache != nullptr) cache->hitCorners.clear();
  if (cache == nullptr || (kinds & ~GRID_ITEM_OFFSETS) != 0) {
    ERR_PASS(GridCollectAlongSegment(kinds, p0, p1, grid, hits));
    return 0;
  }
  if (!ArgumentsOfCachedQuery(p0, p1, grid, hits)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const DiscLine line = DiscLineOf(*p0, *p1);
  // Spans that are not numbers, or negative, keep every item, and so do the
  // spans of a cell or longer: few items lie beyond them, and the test would
  // cost more than it saves (scan lines beside short probes: the
  // path3axisvalley_bench).
  const bool shortSpan = before >= 0 && after >= 0 && before + line.length + after < grid->cell;
  try {
    cache->askedCells.clear();
    cache->askedSizes.clear();
    (void)ForEachCellAlongSegment(grid, *p0, *p1, CellRadius(grid->cell), [&](GRIDCELL_t* cell) {
      cache->askedCells.push_back(cell);
      ListSizes(kinds, cell, &cache->askedSizes);
      return 0;
    });  // the visit never fails
    RefreshCache(kinds, grid, cache);
    if (cache->nearLine.size() < cache->items.size()) cache->nearLine.resize(cache->items.size());
    if (cache->nearCircle.items.size() < cache->items.size()) cache->nearCircle.items.resize(cache->items.size());
    cache->hitCorners.reserve(cache->items.size());  // a hit at most an item
  } catch (const std::bad_alloc&) {
    cache->grid = nullptr;
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  // A length that is not a number: the items' own tests.
  const bool discs = line.length > kShortestQueryLine;
  const bool spans = discs && shortSpan;
  const SpanLimits span = SpanLimitsOf(line, before, after);
  uint32_t* nearLine = cache->nearLine.data();
  size_t nearCount = 0;
  if (spans) {
    nearCount = KeepNearShortSpan(cache->bounds, grid->cell, line, before, after, span, &cache->nearCircle, nearLine);
  } else if (discs) {
    nearCount = KeepNearLine(cache->bounds, line, nearLine);
  } else {
    for (size_t k = 0; k < cache->items.size(); ++k) nearLine[nearCount++] = static_cast<uint32_t>(k);
  }
  const int32_t status = AppendWanted(cache, nearLine, nearCount, p0, p1, discs, hits);
  if (status != 0) cache->hitCorners.clear();
  ERR_PASS(status);
  return 0;
}

namespace {

// The quarter (0 to 3) of a cell starting at low that v falls in, pinned to
// the cell; non-decreasing in v.
int32_t QuarterOf(double v, double low, double cell) {
  const double at = (v - low) / cell * 4;
  if (!(at >= 1)) return 0;
  return at >= 3 ? 3 : static_cast<int32_t>(at);
}

// The bit of the quarters the point (pinned to the cell) falls in.
uint16_t QuarterBit(const POINT3_t& point, double xLow, double yLow, double cell) {
  return static_cast<uint16_t>(1u << (4 * QuarterOf(point.x, xLow, cell) + QuarterOf(point.y, yLow, cell)));
}

// The quarters the disc grown by grow meets (all of them for a disc that is
// not a number).
uint16_t QuartersOfDisc(const GRIDITEMBOUND_t& disc, double grow, double xLow, double yLow, double cell) {
  const double r = disc.reach + grow;
  if (!(r >= 0) || !std::isfinite(disc.x) || !std::isfinite(disc.y)) return 0xffff;
  const int32_t i0 = QuarterOf(disc.x - r, xLow, cell), i1 = QuarterOf(disc.x + r, xLow, cell);
  const int32_t j0 = QuarterOf(disc.y - r, yLow, cell), j1 = QuarterOf(disc.y + r, yLow, cell);
  uint16_t bits = 0;
  for (int32_t i = i0; i <= i1; ++i) {
    for (int32_t j = j0; j <= j1; ++j) bits = static_cast<uint16_t>(bits | (1u << (4 * i + j)));
  }
  return bits;
}

// The order in which an item's kept corners run round its shape: an offset
// edge's are its frame's (umin, vmin), (umin, vmax), (umax, vmin), (umax, vmax).
constexpr int32_t kEdgeHull[4] = {0, 1, 3, 2};
constexpr int32_t kTriangleHull[3] = {0, 1, 2};

// The outward sides of the shape the kept corners span; none for a shape
// without area or with corners that are not numbers. Each side's offset is
// the greater of its two corners' products, so that rounding never moves
// the side inwards.
GRIDITEMSIDES_t SidesOf(const GRIDITEMCORNERS_t& corners) {
  GRIDITEMSIDES_t sides{};
  if (corners.count < 3) return sides;
  const int32_t* hull = corners.count == 4 ? kEdgeHull : kTriangleHull;
  const POINT3_t* at = corners.at;
  const POINT3_t& origin = at[hull[0]];
  double area = 0;
  for (int32_t k = 1; k + 1 < corners.count; ++k) {
    const POINT3_t& a = at[hull[k]];
    const POINT3_t& b = at[hull[k + 1]];
    area += (a.x - origin.x) * (b.y - origin.y) - (a.y - origin.y) * (b.x - origin.x);
  }
  if (!(area > 0) && !(area < 0)) return sides;
  const double sign = area > 0 ? 1 : -1;
  for (int32_t k = 0; k < corners.count; ++k) {
    const POINT3_t& a = at[hull[k]];
    const POINT3_t& b = at[hull[k + 1 < corners.count ? k + 1 : 0]];
    const double sx = b.x - a.x, sy = b.y - a.y;
    const double length = std::sqrt(sx * sx + sy * sy);
    if (!(length > 0) || !std::isfinite(length)) continue;  // a side of no length bounds nothing
    const double nx = sign * sy / length, ny = -sign * sx / length;
    sides.nx[sides.count] = nx;
    sides.ny[sides.count] = ny;
    sides.offset[sides.count] = std::max(nx * a.x + ny * a.y, nx * b.x + ny * b.y);
    ++sides.count;
  }
  return sides;
}

// Whether the point lies beyond one of the sides by more than within.
bool BeyondASide(const GRIDITEMSIDES_t& sides, const POINT3_t& point, double within) {
  for (int32_t k = 0; k < sides.count; ++k) {
    if (sides.nx[k] * point.x + sides.ny[k] * point.y > sides.offset[k] + within) return true;
  }
  return false;
}

// Whether the item's shape lies farther than reach from every point (by a
// margin far above the rounding of the products).
bool SidesClearOfPoints(const GRIDITEMSIDES_t& sides, const POINT3_t* points, int32_t count, double reach) {
  if (sides.count == 0) return false;
  for (int32_t q = 0; q < count; ++q) {
    const double within = reach + kRelativeMargin * (2 * std::fabs(points[q].x) + 2 * std::fabs(points[q].y) + reach);
    if (!BeyondASide(sides, points[q], within)) return false;
  }
  return true;
}

// The cell's items in kind order with their bounds, corners and quarters,
// read when the cell is first asked for, its list sizes have changed or
// another reach is asked. Throws std::bad_alloc.
GRIDSEGCACHE_t::CellShapes& ShapesOfCell(int32_t kinds, const GRID_t* grid, int32_t i, int32_t j, GRIDCELL_t* cell,
                                         double reach, GRIDSEGCACHE_t* cache) {
  GRIDSEGCACHE_t::CellShapes& shapes = cache->cellShapes[cell];
  cache->askedSizes.clear();
  ListSizes(kinds, cell, &cache->askedSizes);
  if (!shapes.sizes.empty() && shapes.sizes == cache->askedSizes && shapes.reach == reach) return shapes;
  shapes.reach = -1;  // unusable should the reading fail
  shapes.sizes = cache->askedSizes;
  shapes.items.clear();
  (void)ForEachCellItem(kinds, cell, [&](int32_t kind, void* item) {  // always 0
    shapes.items.push_back(GRIDHIT_t{0.0, kind, item, 0.0});
    return 0;
  });
  shapes.bounds.resize(shapes.items.size());
  shapes.corners.resize(shapes.items.size());
  shapes.quarters.resize(shapes.items.size());
  shapes.sides.assign(shapes.items.size(), GRIDITEMSIDES_t{{}, {}, {}, -1});
  const double xLow = grid->xMin + i * grid->cell, yLow = grid->yMin + j * grid->cell;
  for (size_t k = 0; k < shapes.items.size(); ++k) {
    shapes.bounds[k] = BoundOf(shapes.items[k].kind, shapes.items[k].item, &shapes.corners[k]);
    shapes.quarters[k] = QuartersOfDisc(shapes.bounds[k], 2 * reach, xLow, yLow, grid->cell);
  }
  shapes.reach = reach;
  return shapes;
}

// KeepNearPoints for one point (kTwo false) or two.
template <bool kTwo>
size_t KeepNearPointsOf(const std::vector<GRIDITEMBOUND_t>& bounds, const std::vector<uint16_t>& quarters,
                        uint16_t asked, const POINT3_t* points, double reach, uint32_t* out) {
  const double x0 = points[0].x, y0 = points[0].y;
  const double x1 = points[kTwo ? 1 : 0].x, y1 = points[kTwo ? 1 : 0].y;
  size_t kept = 0;
  for (size_t k = 0; k < bounds.size(); ++k) {
    if ((quarters[k] & asked) == 0) continue;
    const GRIDITEMBOUND_t& disc = bounds[k];
    const double within = disc.reach + reach, squared = within * within;
    const double ax = disc.x - x0, ay = disc.y - y0;
    if (ax * ax + ay * ay > squared) {
      if (!kTwo) continue;
      const double bx = disc.x - x1, by = disc.y - y1;
      if (bx * bx + by * by > squared) continue;
    }
    out[kept++] = static_cast<uint32_t>(k);
  }
  return kept;
}

// The items whose discs come within reach of one of the points (one or two;
// a bound that is not a number always does), in their order, into out. One
// loop without calls, as KeepNearLine: a vertex's cell holds hundreds of
// items, a score of them near it. A lone point is measured once, not again
// as the last point, and a pair's second point only for discs beyond the
// first's reach (path3axisvalley_bench kind 0: 2,423.1 M instructions down
// to 2,422.9 M).
size_t KeepNearPoints(const std::vector<GRIDITEMBOUND_t>& bounds, const std::vector<uint16_t>& quarters,
                      uint16_t asked, const POINT3_t* points, int32_t count, double reach, uint32_t* out) {
  if (count == 2) return KeepNearPointsOf<true>(bounds, quarters, asked, points, reach, out);
  return KeepNearPointsOf<false>(bounds, quarters, asked, points, reach, out);
}

// The wanted items of the cell whose discs come near the points, marked as
// they are appended (a marked item is wanted no more).
int32_t AppendNearPoints(GRIDSEGCACHE_t::CellShapes& shapes, uint16_t asked, const POINT3_t* p0, const POINT3_t* p1,
                         const POINT3_t* points, int32_t count, double reach, GRIDSEGCACHE_t* cache, ARRAY_t* hits) {
  if (cache->nearLine.size() < shapes.items.size()) cache->nearLine.resize(shapes.items.size());
  uint32_t* near = cache->nearLine.data();
  const size_t nearCount = KeepNearPoints(shapes.bounds, shapes.quarters, asked, points, count, reach, near);
  const SideLine sideLine = SideLineOf(*p0, *p1);
  const bool discs = DiscLineOf(*p0, *p1).length > kShortestQueryLine;
  for (size_t n = 0; n < nearCount; ++n) {
    const size_t k = near[n];
    GRIDITEMSIDES_t& sides = shapes.sides[k];
    if (sides.count < 0) sides = SidesOf(shapes.corners[k]);
    if (SidesClearOfPoints(sides, points, count, reach)) continue;
    const GRIDHIT_t& item = shapes.items[k];
    int32_t code = 0;
    const bool wanted = discs && shapes.corners[k].count > 0 ? WantedByCorners(item, shapes.corners[k], sideLine)
                                                             : Wanted(item.kind, item.item, *p0, *p1, &code);
    ERR_PASS(code);
    if (!wanted) continue;
    ERR_PASS(ArrayAppend(&item, hits));
    cache->hitCorners.push_back(HitCornersOf(item, shapes.corners[k]));  // throws std::bad_alloc
    *MarkWord(item.kind, item.item) |= MarkBit(item.kind);
  }
  return 0;
}

// AppendNearPoints over the cells meeting the XY square of half side reach
// about each point, the points in turn, i outer, j inner.
int32_t CollectNearPoints(int32_t kinds, const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* points,
                          int32_t count, double reach, GRID_t* grid, GRIDSEGCACHE_t* cache, ARRAY_t* hits) {
  if (cache->shapesGrid != grid || cache->shapesStamp != grid->stamp || cache->shapesKinds != kinds) {
    cache->cellShapes.clear();
    cache->shapesGrid = grid;
    cache->shapesStamp = grid->stamp;
    cache->shapesKinds = kinds;
  }
  int32_t firstI0 = 0, firstI1 = -1, firstJ0 = 0, firstJ1 = -1;  // the first point's cells
  for (int32_t p = 0; p < count; ++p) {
    int32_t i0, i1, j0, j1;
    QueryRange(points[p].x - reach, points[p].x + reach, grid->xMin, grid->cell, grid->nx, &i0, &i1);
    QueryRange(points[p].y - reach, points[p].y + reach, grid->yMin, grid->cell, grid->ny, &j0, &j1);
    for (int32_t i = i0; i <= i1; ++i) {
      for (int32_t j = j0; j <= j1; ++j) {
        // A cell of the first point's was read for both points: its items
        // near either were appended and marked then, or are not wanted
        // (vertex pairs share a cell more often than not: vertex raising,
        // path3axisvalley_bench kind 0).
        if (i >= firstI0 && i <= firstI1 && j >= firstJ0 && j <= firstJ1) continue;
        GRIDCELL_t* cell = nullptr;
        ERR_PASS(GridReadCell(grid, int64_t{i} * grid->ny + j, &cell));
        GRIDSEGCACHE_t::CellShapes& shapes = ShapesOfCell(kinds, grid, i, j, cell, reach, cache);
        // A point beyond the cell lies within reach of it, and within twice
        // the reach of the disc where it comes near the point.
        const double xLow = grid->xMin + i * grid->cell, yLow = grid->yMin + j * grid->cell;
        uint16_t asked = 0;
        for (int32_t q = 0; q < count; ++q) asked |= QuarterBit(points[q], xLow, yLow, grid->cell);
        ERR_PASS(AppendNearPoints(shapes, asked, p0, p1, points, count, reach, cache, hits));
      }
    }
    if (p == 0) {
      firstI0 = i0;
      firstI1 = i1;
      firstJ0 = j0;
      firstJ1 = j1;
    }
  }
  return 0;
}

}  // namespace

int32_t GridCollectNearPointsCached(int32_t kinds, const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* points,
                                    int32_t pointCount, double reach, GRID_t* grid, GRIDSEGCACHE_t* cache,
                                    ARRAY_t* hits) {
  if (cache != nullptr) cache->hitCorners.clear();
  if (!ArgumentsOfCachedQuery(p0, p1, grid, hits) || cache == nullptr || (kinds & ~GRID_ITEM_OFFSETS) != 0 ||
      points == nullptr || pointCount < 1 || pointCount > 2 || !(reach >= 0) || grid->cells == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const int32_t first = hits->count;
  int32_t status = 0;
  try {
    status = CollectNearPoints(kinds, p0, p1, points, pointCount, reach, grid, cache, hits);
  } catch (const std::bad_alloc&) {
    cache->shapesGrid = nullptr;
    status = ERR_OUT_OF_MEMORY;
  }
  // The marks set here go again.
  auto* records = static_cast<GRIDHIT_t*>(hits->data);
  for (int32_t k = first; k < hits->count; ++k) *MarkWord(records[k].kind, records[k].item) &= ~MarkBit(records[k].kind);
  if (status != 0) cache->hitCorners.clear();
  ERR_PASS(status);
  return 0;
}

const POINT3_t* const* GridSegCacheHitCorners(const GRIDSEGCACHE_t* cache, int32_t* count) {
  if (count != nullptr) *count = cache != nullptr ? static_cast<int32_t>(cache->hitCorners.size()) : 0;
  return cache != nullptr ? cache->hitCorners.data() : nullptr;
}

int32_t GridCollectCellsAlongSegment(const POINT3_t* p0, const POINT3_t* p1, double margin, GRID_t* grid,
                                     RING_t* cells) {
  if (p0 == nullptr || p1 == nullptr || grid == nullptr || cells == nullptr ||
      cells->elementSize != static_cast<int32_t>(sizeof(GRIDCELL_t*))) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  ERR_PASS(ForEachCellAlongSegment(grid, *p0, *p1, CellRadius(grid->cell) + margin,
                                   [cells](GRIDCELL_t* cell) { return AppendCell(cell, cells); }));
  return 0;
}

int32_t GridCollectCellsAlongLine(const POINT3_t* point, const POINT3_t* direction, double margin, GRID_t* grid,
                                  RING_t* cells) {
  if (point == nullptr || direction == nullptr || grid == nullptr || cells == nullptr ||
      cells->elementSize != static_cast<int32_t>(sizeof(GRIDCELL_t*))) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const double reach = CellRadius(grid->cell) + margin;
  const double r = std::hypot(direction->x, direction->y);
  for (int32_t i = 0; i < grid->nx; ++i) {
    for (int32_t j = 0; j < grid->ny; ++j) {
      const POINT3_t centre = CellCentre(grid, i, j);
      const double distance =
          r < MATH_SHORTEST
              ? std::hypot(point->x - centre.x, point->y - centre.y)
              : std::fabs(direction->y * (point->x - centre.x) - direction->x * (point->y - centre.y)) / r;
      if (!(distance <= reach)) continue;
      GRIDCELL_t* cell = nullptr;
      ERR_PASS(GridReadCell(grid, int64_t{i} * grid->ny + j, &cell));
      ERR_PASS(AppendCell(cell, cells));
    }
  }
  return 0;
}

namespace {

void LogLine(const char16_t* format, ...) {
  std::u16string line;
  va_list args;
  va_start(args, format);
  (void)WFormatV(line, format, args);  // the formats are fixed texts
  va_end(args);
  (void)LogWrite(line.c_str());  // always 0
}

int32_t Kilobytes(int64_t bytes) { return static_cast<int32_t>(bytes / 1024); }

}  // namespace

void GridPrintStatistics(const GRID_t* grid) {
  if (grid == nullptr) return;
  (void)GridFillAllCells(grid);  // a failed filling leaves its cell out of the counts
  int32_t largest[3] = {0, 0, 0};
  int32_t smallest[3] = {kNoCellMinimum, kNoCellMinimum, kNoCellMinimum};
  int64_t bytes = CellCount(grid) * static_cast<int64_t>(sizeof(GRIDCELL_t));
  for (int64_t c = 0; c < CellCount(grid); ++c) {
    const DPTRARRAY_t* lists[3] = {grid->cells[c].offsetTriangles, grid->cells[c].offsetEdges,
                                   grid->cells[c].offsetCircles};
    for (int k = 0; k < 3; ++k) {
      const int32_t count = lists[k] == nullptr ? 0 : lists[k]->count;
      largest[k] = std::max(largest[k], count);
      if (count > 0) smallest[k] = std::min(smallest[k], count);
      bytes += DArrayPtrGetMemSize(lists[k]);
    }
  }
  LogLine(u"Grid Statistics: %d X %d ", grid->nx, grid->ny);
  LogLine(u"Maxtcount: %d, Maxecount: %d, Maxvcount: %d", largest[0], largest[1], largest[2]);
  LogLine(u"Mintcount: %d, Minecount: %d, Minvcount: %d", smallest[0], smallest[1], smallest[2]);
  LogLine(u"Memory for Grid Cells:  %d  Kb", Kilobytes(bytes));
}

void OffsetGeomPrintStatistics(const GEOM_t* geom) {
  if (geom == nullptr) return;
  int64_t circles = 0, edges = 0, triangles = 0, records = 0;
  int32_t meshes = 0;
  RingForEachPtr<MESH_t>(geom->meshes, [&](const MESH_t* mesh) {
    ++meshes;
    if (mesh == nullptr || mesh->offsets == nullptr) return;
    circles += DArrayGetMemSize(mesh->offsets->circles);
    edges += DArrayGetMemSize(mesh->offsets->edges);
    triangles += DArrayGetMemSize(mesh->offsets->triangles);
    records += static_cast<int64_t>(sizeof(MESHOFFSETS_t));
  });
  LogLine(u"Offset Geom Statistics: ");
  LogLine(u"Total Memory for vertex offsets:  %d Kb", Kilobytes(circles));
  LogLine(u"Total Memory for edge offsets:  %d Kb", Kilobytes(edges));
  LogLine(u"Total Memory for triangle offsets:  %d Kb", Kilobytes(triangles));
  LogLine(u"Total Memory for %d offset meshes:  %d Kb", meshes, Kilobytes(circles + edges + triangles + records));
}

int32_t OffsetGeomEdgeGetCorners(const OFFSETEDGE_t* record, POINT3_t corners[4]) {
  if (record == nullptr || corners == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const MESHEDGE_t* edge = record->edge;
  if (!EdgeEndsThere(edge)) ERR_RETURN(ERR_NULL_OBJECT);
  const POINT3_t a = PositionOf(edge->vertA);
  const double dx = edge->vertB->x - a.x, dy = edge->vertB->y - a.y;
  const double length = std::hypot(dx, dy);
  const POINT3_t u{dx / length, dy / length, 0.0};
  const POINT3_t w{-u.y, u.x, 0.0};
  const auto at = [&](float along, float side) {
    return MathAdd(a, MathAdd(MathScale(u, static_cast<double>(along)), MathScale(w, static_cast<double>(side))));
  };
  corners[0] = at(record->umin, record->vmin);
  corners[1] = at(record->umin, record->vmax);
  corners[2] = at(record->umax, record->vmin);
  corners[3] = at(record->umax, record->vmax);
  return 0;
}

int32_t OffsetGeomTriangleGetPoints(const OFFSETTRI_t* record, POINT3_t corners[3], POINT3_t moved[3]) {
  if (record == nullptr || corners == nullptr || moved == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t found[3];
  ERR_PASS(TriangleCorners(record->triangle, found));
  for (int k = 0; k < 3; ++k) {
    corners[k] = found[k];
    moved[k] = MathAdd(found[k], record->offset);
  }
  return 0;
}

namespace {

struct ZGridHolder {
  ZGRID_t* grid = nullptr;
  ~ZGridHolder() { ZGridFree(&grid); }
};

int32_t CreateZGrid(int32_t kinds, GEOM_t* geom, const BOX_t& box, double cell, double slabHeight, ZGRID_t** out) {
  if (!FiniteOrdered(box.minZ, box.maxZ)) ERR_RETURN(ERR_BAD_ARGUMENT);
  GRID_t layout{};
  ERR_PASS(LayOut(box, cell, kMaxPlainCellsPerAxis, 0.0, &layout));
  const double depth = box.maxZ - box.minZ;
  double h = slabHeight;
  if (depth / h > kMaxSlabSteps) h = depth / kMaxSlabSteps;
  if (!(h > 0.0) || !std::isfinite(h)) ERR_RETURN(ERR_BAD_ARGUMENT);

  ZGridHolder made;
  made.grid = static_cast<ZGRID_t*>(AllocZeroed(1, sizeof(ZGRID_t)));
  if (made.grid == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  ZGRID_t* grid = made.grid;
  grid->kinds = kinds;
  grid->geom = geom;
  grid->cell = layout.cell;
  grid->slabHeight = h;
  grid->xMin = layout.xMin;
  grid->xMax = layout.xMax;
  grid->yMin = layout.yMin;
  grid->yMax = layout.yMax;
  grid->zMin = box.minZ;
  grid->zMax = box.maxZ;
  grid->nx = layout.nx;
  grid->ny = layout.ny;
  grid->box = box;
  const int32_t slabCount = static_cast<int32_t>(std::trunc(depth / h)) + 1;
  grid->slabs = static_cast<GRID_t**>(AllocZeroed(static_cast<size_t>(slabCount), sizeof(GRID_t*)));
  if (grid->slabs == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  grid->slabCount = slabCount;
  for (int32_t k = 0; k < slabCount; ++k) {
    const double range[2] = {box.minZ + k * h, box.minZ + (k + 1) * h};
    ERR_PASS(GridCreate(kinds, geom, &box, layout.cell, range, &grid->slabs[k]));
  }
  grid->stamp = static_cast<uint32_t>(UidGetNext());
  *out = std::exchange(made.grid, nullptr);
  return 0;
}

}  // namespace

int32_t ZGridBuild(int32_t kinds, GEOM_t* geom, const BOX_t* box, double cell, double slabHeight, ZGRID_t** grid) {
  if (box == nullptr) return 0;
  if (grid == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ZGRID_t* old = *grid;
  const bool reusable = old != nullptr && geom != nullptr && old->geom == geom && old->kinds == kinds &&
                        cell <= old->cell && slabHeight <= old->slabHeight && geom->stamp <= old->stamp &&
                        SameBox(*box, old->box);
  if (reusable) {
    for (int32_t k = 0; k < old->slabCount; ++k) ERR_PASS(GridClear(kinds, old->slabs[k]));
    old->stamp = static_cast<uint32_t>(UidGetNext());
  } else {
    ZGridFree(grid);
    ERR_PASS(CreateZGrid(kinds, geom, *box, cell, slabHeight, grid));
  }
  for (int32_t k = 0; k < (*grid)->slabCount; ++k) {
    if ((*grid)->slabs[k] == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
    ERR_PASS(GridInsertItems(kinds, geom, (*grid)->slabs[k]));
  }
  return 0;
}

void ZGridFree(ZGRID_t** grid) {
  if (grid == nullptr || *grid == nullptr) return;
  ZGRID_t* doomed = *grid;
  if (doomed->slabs != nullptr) {
    for (int32_t k = 0; k < doomed->slabCount; ++k) GridFree(&doomed->slabs[k]);
    AllocFree(doomed->slabs);
  }
  AllocFree(doomed);
  *grid = nullptr;
}

int32_t GridColliderRebuild(GEOM_t* geom, MESHCOLLIDER_t** collider) {
  if (collider == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  GridColliderFree(collider);
  auto* made = static_cast<MESHCOLLIDER_t*>(AllocZeroed(1, sizeof(MESHCOLLIDER_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  int32_t code = RapidCreateGeomModel(geom, &made->model);
  if (code == 0) code = DArrayPtrCreate(kColliderHitsBlock, &made->hits);
  if (code != 0) {
    GridColliderFree(&made);
    ErrorReport(code, __FILE__, __LINE__);
    return code;
  }
  *collider = made;
  return 0;
}

void GridColliderFree(MESHCOLLIDER_t** collider) {
  if (collider == nullptr || *collider == nullptr) return;
  RapidFreeModel(&(*collider)->model);
  DArrayPtrFree(&(*collider)->hits);
  AllocFree(*collider);
  *collider = nullptr;
}

namespace {

// Finds a stored point within EPS_LENGTH_POINT in the bucket (made with the
// block size when missing) or stores the point and adds it there.
int32_t FindOrAddInBucket(DPTRARRAY_t** bucket, int32_t blockSize, MESHVERTEX_t* store, int32_t* count,
                          const POINT3_t& point, MESHVERTEX_t** found) {
  if (*bucket == nullptr) ERR_PASS(DArrayPtrCreate(blockSize, bucket));
  void** slot = nullptr;
  for (int32_t k = 0; k < (*bucket)->count; ++k) {
    slot = DArrayPtrGetNext(*bucket, k, slot);
    auto* stored = static_cast<MESHVERTEX_t*>(*slot);
    if (std::fabs(stored->x - point.x) <= EPS_LENGTH_POINT && std::fabs(stored->y - point.y) <= EPS_LENGTH_POINT &&
        std::fabs(stored->z - point.z) <= EPS_LENGTH_POINT) {
      *found = stored;
      return 0;
    }
  }
  MESHVERTEX_t* added = &store[*count];
  *added = MESHVERTEX_t{};
  added->x = point.x;
  added->y = point.y;
  added->z = point.z;
  ERR_PASS(DArrayPtrAppend(added, *bucket));
  *count += 1;
  *found = added;
  return 0;
}

}  // namespace

int32_t GridHashFindOrAddPoint(GRID_t* grid, int32_t n, MESHVERTEX_t* store, int32_t* count, const POINT3_t* point,
                               MESHVERTEX_t** found) {
  if (grid == nullptr || grid->cells == nullptr || store == nullptr || count == nullptr || point == nullptr ||
      found == nullptr || n < 1 || n > CellCount(grid)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  GRIDCELL_t* bucket = &grid->cells[GridHashPoint(n, point)];
  ERR_PASS(FindOrAddInBucket(&bucket->vertices, kVertexListBlock, store, count, *point, found));
  return 0;
}

int32_t GridCellFindOrAddPoint(GRID_t* grid, int32_t blockSize, MESHVERTEX_t* store, int32_t* count,
                               const POINT3_t* point, MESHVERTEX_t** found) {
  if (grid == nullptr || grid->cells == nullptr || !(grid->cell > 0.0) || store == nullptr || count == nullptr ||
      point == nullptr || found == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const int32_t i = ClampIndex((point->x - grid->xMin) / grid->cell, grid->nx);
  const int32_t j = ClampIndex((point->y - grid->yMin) / grid->cell, grid->ny);
  ERR_PASS(FindOrAddInBucket(&CellAt(grid, i, j)->vertices, blockSize, store, count, *point, found));
  return 0;
}

namespace {

// Grid weld: cell sizes and the cells the longer side of the box spans.
constexpr double kWeldCellDefault = 0.5;
constexpr double kWeldCellCoarse = 10.0;
constexpr double kWeldCellFlat = 1.0;
constexpr double kWeldMostCells = 100.0;
constexpr double kWeldFewestCells = 25.0;

// The vertices of the weld grid, cell after cell, each cell sorted by z, and
// every vertex's position in its cell (32 bits: a cell may hold more than
// 65535 vertices). Vertices outside the grid's Z range have position -1.
struct WeldCells {
  MESHVERTEX_t** sorted = nullptr;
  int64_t* cellStart = nullptr;  // cell c spans sorted[cellStart[c] .. cellStart[c + 1])
  int32_t* positions = nullptr;  // by vertex index
  ~WeldCells() {
    AllocFree(sorted);
    AllocFree(cellStart);
    AllocFree(positions);
  }
};

// z ascending; NaN last, so that the order stays strict and weak.
bool LowerZ(const MESHVERTEX_t* a, const MESHVERTEX_t* b) {
  if (std::isnan(a->z)) return false;
  return std::isnan(b->z) || a->z < b->z;
}

int32_t SortCells(const GRID_t* grid, const MESH_t* mesh, WeldCells* cells) {
  const int64_t cellCount = CellCount(grid);
  int64_t total = 0;
  for (int64_t c = 0; c < cellCount; ++c) {
    if (grid->cells[c].vertices != nullptr) total += grid->cells[c].vertices->count;
  }
  if (total == 0) ERR_RETURN(ERR_BAD_ARGUMENT);
  cells->sorted = static_cast<MESHVERTEX_t**>(AllocBytes(sizeof(MESHVERTEX_t*) * static_cast<size_t>(total)));
  cells->cellStart = static_cast<int64_t*>(AllocBytes(sizeof(int64_t) * static_cast<size_t>(cellCount + 1)));
  cells->positions =
      static_cast<int32_t*>(AllocBytes(sizeof(int32_t) * static_cast<size_t>(std::max(1, mesh->vertexCount))));
  if (cells->sorted == nullptr || cells->cellStart == nullptr || cells->positions == nullptr) {
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  std::fill_n(cells->positions, std::max(1, mesh->vertexCount), -1);
  int64_t next = 0;
  for (int64_t c = 0; c < cellCount; ++c) {
    cells->cellStart[c] = next;
    const DPTRARRAY_t* list = grid->cells[c].vertices;
    if (list == nullptr) continue;
    void** slot = nullptr;
    const int64_t first = next;
    for (int32_t k = 0; k < list->count; ++k) {
      slot = DArrayPtrGetNext(list, k, slot);
      cells->sorted[next++] = static_cast<MESHVERTEX_t*>(*slot);
    }
    std::sort(cells->sorted + first, cells->sorted + next, LowerZ);
    for (int64_t k = first; k < next; ++k) {
      cells->positions[cells->sorted[k] - mesh->vertices] = static_cast<int32_t>(k - first);
    }
  }
  cells->cellStart[cellCount] = next;
  return 0;
}

// Appends the edge to the vertex's incident list: into a free slot of the
// mesh buffer while there is one, else into a new list of its own, one
// longer. The new list's block is rounded up to a multiple of slotsPerVertex:
// the pairwise weld of the topology build, which grows own lists only at those
// multiples, may append to it later.
int32_t AppendIncidentEdge(const MESH_t* mesh, MESHVERTEX_t* vertex, MESHEDGE_t* edge) {
  if (vertex == nullptr || edge == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const bool ownList = (vertex->flags & MESH_VERTEX_OWN_LIST) != 0;
  const bool packed = mesh->slotsPerVertex <= 0;
  if (!packed && !ownList && vertex->edges != nullptr && vertex->edgeCount < mesh->slotsPerVertex) {
    vertex->edges[vertex->edgeCount++] = edge;
    return 0;
  }
  const int32_t count = std::max(0, vertex->edgeCount);
  const size_t step = packed ? 1 : static_cast<size_t>(mesh->slotsPerVertex);
  const size_t room = (static_cast<size_t>(count) + step) / step * step;
  auto* list = static_cast<MESHEDGE_t**>(AllocBytes(sizeof(MESHEDGE_t*) * room));
  if (list == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  if (count > 0 && vertex->edges != nullptr) std::copy_n(vertex->edges, count, list);
  list[count] = edge;
  // Slots in the mesh buffer stay where they are; only a list of its own goes.
  if (ownList) AllocFree(vertex->edges);
  vertex->edges = list;
  vertex->edgeCount = count + 1;
  vertex->flags |= MESH_VERTEX_OWN_LIST;
  return 0;
}

// w joins v: removed, its edges end at v and join v's list. Every edge joins
// the list before any moves, so that a failure leaves v and w as they were.
int32_t WeldInto(const MESH_t* mesh, MESHVERTEX_t* v, MESHVERTEX_t* w) {
  const int32_t before = v->edgeCount;
  for (int32_t k = 0; k < w->edgeCount; ++k) {
    const int32_t status = AppendIncidentEdge(mesh, v, w->edges[k]);
    if (status < 0) {
      v->edgeCount = before;
      ERR_RETURN(status);
    }
  }
  for (int32_t k = 0; k < w->edgeCount; ++k) {
    MESHEDGE_t* edge = w->edges[k];
    if (edge->vertA == w) edge->vertA = v;
    if (edge->vertB == w) edge->vertB = v;
  }
  w->flags |= MESH_REMOVED;
  return 0;
}

// Searches v's cell from v's position down, then up, while |dz| <= 2t.
int32_t WeldAround(double tolerance, const MESH_t* mesh, const WeldCells& cells, int64_t cell, MESHVERTEX_t* v) {
  const int32_t position = cells.positions[v - mesh->vertices];
  if (position < 0) return 0;
  const int64_t first = cells.cellStart[cell], count = cells.cellStart[cell + 1] - first;
  for (int step : {-1, 1}) {
    for (int64_t k = position + step; k >= 0 && k < count; k += step) {
      MESHVERTEX_t* w = cells.sorted[first + k];
      if (w == nullptr || !(std::fabs(w->z - v->z) <= 2.0 * tolerance)) break;
      if (w == v || !Live(w->flags)) continue;
      const double dx = w->x - v->x, dy = w->y - v->y, dz = w->z - v->z;
      if (std::fabs(dx) <= tolerance && std::fabs(dy) <= tolerance &&
          std::sqrt(dx * dx + dy * dy + dz * dz) <= tolerance) {
        ERR_PASS(WeldInto(mesh, v, w));
      }
    }
  }
  return 0;
}

int32_t WeldOnGrid(double tolerance, MESH_t* mesh, const GRID_t* grid) {
  if (mesh == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (grid == nullptr || grid->nx < 1) ERR_RETURN(ERR_BAD_ARGUMENT);
  WeldCells cells;
  ERR_PASS(SortCells(grid, mesh, &cells));
  for (int32_t k = 0; k < mesh->vertexCount; ++k) {
    MESHVERTEX_t* v = &mesh->vertices[k];
    if (!Live(v->flags)) continue;
    int32_t i = 0, j = 0;
    const POINT3_t position = PositionOf(v);
    GridGetCellOfPoint(grid, &position, &i, &j);
    ERR_PASS(WeldAround(tolerance, mesh, cells, int64_t{i} * grid->ny + j, v));
  }
  return 0;
}

// Cell of the weld grid: from the preset, then the longer side of the box
// over 25 to 100 cells; a box without XY extent takes one fixed cell (every
// vertex shares it).
double WeldCellSize(const MESH_t* mesh) {
  double cell = mesh->tolerancePreset != 0 ? kWeldCellCoarse : kWeldCellDefault;
  const double longer = std::fmax(mesh->box.maxX - mesh->box.minX, mesh->box.maxY - mesh->box.minY);
  if (longer == 0.0) return kWeldCellFlat;
  const double cells = std::trunc(longer / cell);
  if (cells > kWeldMostCells) {
    cell = longer / kWeldMostCells;
  } else if (cells < kWeldFewestCells) {
    cell = longer / kWeldFewestCells;
  }
  return cell;
}

}  // namespace

int32_t GridWeldMesh(double tolerance, MESH_t* mesh) {
  if (mesh == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  GEOM_t* geom = nullptr;
  int32_t code = GeomCreate(mesh->tolerancePreset, GEOM_SOURCE_PLAIN, &geom);
  if (code == 0) code = GeomAddMesh(mesh, geom);
  GRID_t* grid = nullptr;
  if (code == 0) code = GridBuild(GRID_ITEM_VERTEX, geom, &mesh->box, WeldCellSize(mesh), &grid);
  if (code == 0) code = WeldOnGrid(tolerance, mesh, grid);
  GridFree(&grid);
  if (geom != nullptr) {
    // The geometry only lent its ring: the mesh stays the caller's.
    RingClear(geom->meshes);
    GeomFree(&geom);
  }
  MeshResetVisitMarks(mesh);
  ERR_PASS(code);
  return 0;
}
