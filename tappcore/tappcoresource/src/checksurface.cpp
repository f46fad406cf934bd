#include "checksurface.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "alloc.h"
#include "array.h"
#include "ballreach.h"
#include "box.h"
#include "cv.h"
#include "darray.h"
#include "error.h"
#include "gbufftrace.h"
#include "geom.h"
#include "grid.h"
#include "mathutil.h"
#include "mesh.h"
#include "meshoffsets.h"
#include "mtool.h"
#include "mtoolquery.h"
#include "progressmonitor.h"
#include "proj.h"
#include "ring.h"
#include "sbuff.h"
#include "sbufftrace.h"
#include "tolerance.h"
#include "tpos.h"
#include "tposshape.h"
#include "traceclean.h"
#include "tracemeasure.h"
#include "tracetransform.h"

namespace {
struct PlanBox {
  double minX, minY, maxX, maxY;
};
}  // namespace

// The offset items of every grid cell a probe passed, per cell in the order
// the grid's segment query meets them, with the plan boxes of their
// footprints: the probes along a boundary pass the same few cells one after
// another, and reading a cell's lists was most of a probe's gathering.
struct CHECKSURFPOOL_t {
  // An item with its plan box, rounded outward to floats, the height no tip
  // on it lies above (rounded up; HUGE_VALF: not known) and its place in the
  // order the grid's segment query meets the cell's items.
  struct CellItem {
    void* item;
    int32_t kind;
    int32_t order;
    float minX, minY, maxX, maxY;
    float top;
  };
  // A cell's items, highest top first (a probe stops at the first one too
  // low to hold the ball), and the places of its circles among them.
  struct Cell {
    std::vector<CellItem> items;
    std::vector<int32_t> circles;
  };
  // An item a probe keeps: the cell's place along the probe, the item's in
  // the cell.
  struct Met {
    size_t cell;
    int32_t order;
    int32_t kind;
    void* item;
  };
  RING_t* cells = nullptr;          // GRIDCELL_t* along the last probe
  std::vector<const Cell*> along;   // their items
  std::unordered_map<const GRIDCELL_t*, Cell> byCell;
  std::vector<Met> met;             // the last probe's items met, unordered
  std::vector<TPOSCAND_t> kept;     // the last probe's candidates
};

namespace {

// The box is grown by this many tool radii in X and Y.
constexpr double kBoxGrowth = 1.67;
// Requested cell: this many times the tolerance sum (the set-up adapts it).
constexpr double kCellPerTolerance = 250.0;
// Crossing tips on lattice nodes move this far toward the check side.
constexpr double kSnap = 2e-6;
// A tip within this of a lattice line lies on it.
constexpr double kOnLine = 1e-6;
// Probe half-length of the orientation, in mean cells.
constexpr double kProbeCells = 0.25;
// Orientation skips segments whose squared length is below this.
constexpr double kShortSegmentSquared = 1e-6;
// Area limit: max((kRadiusFraction R2)^2, kCellAreas s^2).
constexpr double kRadiusFraction = 0.1;
constexpr double kCellAreas = 5.0;
// Sample counts of the boundary search.
constexpr int32_t kMinSamples = 4;
constexpr int32_t kMaxSamples = 24;
constexpr double kSampleDensity = 1.42;
// Insertion tests of the refinement, in units of the s-buffer tolerance.
constexpr double kSamePlace = 0.01;
constexpr double kInsertNear = 0.1;
constexpr double kInsertFar = 10.0;
// Least absolute cosine between p->b and a->b for an inserted point.
constexpr double kInsertCosine = 0.7;
// Insertions per region before the refinement gives up on it: a guard
// against a boundary that keeps yielding points.
constexpr int32_t kMaxInsertions = 100000;

double DistanceXY(const POINT3_t& a, const POINT3_t& b) { return std::hypot(b.x - a.x, b.y - a.y); }
POINT3_t Middle(const POINT3_t& a, const POINT3_t& b) {
  return {0.5 * (a.x + b.x), 0.5 * (a.y + b.y), 0.5 * (a.z + b.z)};
}
POINT3_t VertexPoint(const TRACEVERTEX_t& v) { return {v.x, v.y, v.z}; }
void SetVertexPoint(const POINT3_t& p, TRACEVERTEX_t* v) {
  v->x = p.x;
  v->y = p.y;
  v->z = p.z;
}

// Within the distance of a lattice line at origin + k cell.
bool OnLattice(double value, double origin, double cell, double within) {
  if (!(cell > 0.0)) return false;
  const double k = std::round((value - origin) / cell);
  return std::fabs(value - (origin + k * cell)) <= within;
}

std::vector<TRACEVERTEX_t> Vertices(const TRACE_t* trace) {
  std::vector<TRACEVERTEX_t> out;
  if (trace == nullptr || trace->first == nullptr) return out;
  const RINGNODE_t* node = trace->first;
  do {
    out.push_back(*static_cast<const TRACEVERTEX_t*>(node->data));
    node = static_cast<const RINGNODE_t*>(node->next);
  } while (node != trace->first);
  return out;
}

int32_t ReplaceVertices(const std::vector<TRACEVERTEX_t>& vertices, TRACE_t* trace) {
  RingClear(trace);
  for (const TRACEVERTEX_t& v : vertices) ERR_PASS(RingAppend(trace, &v));
  return 0;
}

int32_t PollCancel(CProgressMonitor* progress) {
  if (progress != nullptr && progress->IsCancelled() != 0) ERR_RETURN(ERR_CANCELLED);
  return 0;
}

int32_t Search(int32_t mode, void* context, const POINT3_t* p3, const POINT3_t* p4, POINT3_t* out) {
  auto* ctx = static_cast<CHECKSURFCTX_t*>(context);
  if (ctx == nullptr || p3 == nullptr || p4 == nullptr || out == nullptr) return 0;
  if (CheckSurfaceFindBoundary(mode, ctx, p3, p4, out) != 0) return 1;
  *out = Middle(*p3, *p4);
  return 0;
}

// Decimals of a projector segment's ends.
constexpr int32_t kSegmentDecimals = 8;
// A sample not dropped yet.
constexpr int32_t kUnknown = -1;

// A sample of a boundary search: the walk's query and, once dropped, its
// tip and side.
struct Sample {
  POINT3_t query;
  POINT3_t tip;
  int32_t check;  // kUnknown until dropped
};

// A sample at the query, not dropped yet.
Sample SampleAt(const POINT3_t& query) { return {query, {}, kUnknown}; }

// The query points of ProjStepAlong's fixed-step walk from start to end (a
// segment's ends as the projector stores them), in order, not yet dropped:
// the walk's axes are zero here, and whole positions per step cost more
// than the few drops a search makes of them (checksurface_bench).
std::vector<Sample> WalkQueries(double step, const POINT3_t& start, const POINT3_t& end) {
  std::vector<Sample> queries;
  const double length = DistanceXY(start, end);
  // Room for every step at once (a search takes at most kMaxSamples of
  // them): growing one by one reallocated a few times per search.
  if (step > 0.0 && length / step <= 2 * kMaxSamples) queries.reserve(static_cast<size_t>(length / step) + 2);
  queries.push_back(SampleAt(start));
  if (!(length >= EPS_LENGTH_SHORTEST)) {
    queries.push_back(SampleAt(end));
    return queries;
  }
  const POINT3_t direction{(end.x - start.x) / length, (end.y - start.y) / length, 0};
  POINT3_t query = start;
  double walked = 0.0;
  while (ProjStepQuery(start, end, direction, length, step, query, &query, &walked) == 1) {
    queries.push_back(SampleAt(query));
  }
  return queries;
}

// Segment start of the probe projector: the output is left as it is. The
// boundary searches drop their samples one by one and read nothing from
// it; the side test empties it before its segment. Emptying it at every
// segment zeroed its whole capacity for each of the searches' segments.
int32_t KeepProbes(void* /*output*/, TOOLPOS_t* /*start*/) { return 0; }

// Tool radii of the area limit and the box growth.
double RadiusR1(const MILLTOOL_t* tool) { return tool->taperAngle > 0.0 ? tool->fluteTopRadius : tool->radius; }
double RadiusR2(const MILLTOOL_t* tool) { return tool->taperAngle > 0.0 ? tool->cornerOuterRadius : tool->radius; }

// Frees the regions of the list whose area is not above the limit.
int32_t KeepLargeRegions(double limit, TRACELISTNODE_t** regions) {
  if (*regions == nullptr) return 0;
  ERR_PASS(TraceListKeepAreaRange(limit, nullptr, regions));
  return 0;
}

// A candidate whose footprint lies this far (mm) beyond either end of the
// segment along it gives no tip segment any sample reaches: far above the
// drops' reach past a tip segment's ends and the corners' rounding.
constexpr double kBeyondEnds = 2e-3;
// An edge shorter than this in plan has no reliable direction: it is kept.
constexpr double kShortestPlanEdge = 1e-3;

// std::fmin and std::fmax without the library calls they compile to here,
// in the tests every probe's items take: a NaN gives way to the other value
// as there (checksurface_bench).
double Lesser(double a, double b) { return b < a || std::isnan(a) ? b : a; }
double Greater(double a, double b) { return b > a || std::isnan(a) ? b : a; }

// The span of a footprint along the segment, in mm from its start.
struct AlongSpan {
  double low;
  double high;
};

// The footprint of an offset edge (u along the edge from vertA, v to its
// left, within the record's ranges) along the unit direction d from start;
// false for an edge too short in plan to have a direction.
bool EdgeAlongSpan(const OFFSETEDGE_t& record, const POINT3_t& start, const POINT3_t& d, AlongSpan* span) {
  const MESHEDGE_t* edge = record.edge;
  if (edge == nullptr || edge->vertA == nullptr || edge->vertB == nullptr) return false;
  const MESHVERTEX_t& a = *edge->vertA;
  const double dx = edge->vertB->x - a.x, dy = edge->vertB->y - a.y;
  const double length = std::hypot(dx, dy);
  if (!(length > kShortestPlanEdge)) return false;
  const double perU = (dx * d.x + dy * d.y) / length;
  const double perV = (dx * d.y - dy * d.x) / length;
  const double u0 = static_cast<double>(record.umin) * perU, u1 = static_cast<double>(record.umax) * perU;
  const double v0 = static_cast<double>(record.vmin) * perV, v1 = static_cast<double>(record.vmax) * perV;
  const double atA = (a.x - start.x) * d.x + (a.y - start.y) * d.y;
  span->low = atA + Lesser(u0, u1) + Lesser(v0, v1);
  span->high = atA + Greater(u0, u1) + Greater(v0, v1);
  return std::isfinite(span->low) && std::isfinite(span->high);
}

// False only for an edge or circle candidate whose footprint ends before
// the segment's start or begins after its end (by kBeyondEnds): its tip
// segment, when it has one, lies outside every sample and every piece.
bool MayReachSegment(const TPOSCAND_t& candidate, const POINT3_t& start, const POINT3_t& d, double length) {
  AlongSpan span{};
  if (candidate.kind == GRID_ITEM_OFFSET_EDGE) {
    if (!EdgeAlongSpan(*static_cast<const OFFSETEDGE_t*>(candidate.item), start, d, &span)) return true;
  } else if (candidate.kind == GRID_ITEM_OFFSET_CIRCLE) {
    const auto* circle = static_cast<const OFFSETCIRCLE_t*>(candidate.item);
    const double centre = (circle->centreX - start.x) * d.x + (circle->centreY - start.y) * d.y;
    span = {centre - circle->radius, centre + circle->radius};
  } else {
    return true;
  }
  return !(span.high < -kBeyondEnds || span.low > length + kBeyondEnds);
}

// Half the width of the band about a circle's reach where the plain
// distance below leaves the decision to the grid query's own test: far
// above the rounding of either, far below the reach's own allowance.
constexpr double kWantedBand = 1e-8;

// A circle the grid's segment query hands out: its centre within its
// radius of the segment, as the query tests it. Most circles lie clearly
// inside or outside that reach: a plain distance decides them, and only
// those within the band take the query's test.
bool CircleWanted(const OFFSETCIRCLE_t& circle, const POINT3_t& from, const POINT3_t& to) {
  const double reach = circle.radius + EPS_LENGTH_POINT;
  const double ax = to.x - from.x, ay = to.y - from.y;
  const double px = circle.centreX - from.x, py = circle.centreY - from.y;
  const double squared = ax * ax + ay * ay;
  const double along = squared > 0.0 ? std::clamp((px * ax + py * ay) / squared, 0.0, 1.0) : 0.0;
  // By squares: the band lies far above the rounding of either.
  const double qx = px - along * ax, qy = py - along * ay;
  const double plain = qx * qx + qy * qy;
  if (!std::isfinite(plain)) return false;
  const double inner = reach - kWantedBand, outer = reach + kWantedBand;
  if (inner > 0.0 && plain < inner * inner) return true;
  if (outer < 0.0 || plain > outer * outer) return false;
  const POINT3_t centre{circle.centreX, circle.centreY, 0.0};
  POINT3_t foot{};
  double t = 0.0, distance = 0.0;
  (void)CvClosestPointOnSegment2D(&centre, &from, &to, &foot, &t, &distance);  // always 0
  return distance <= circle.radius + EPS_LENGTH_POINT;
}

// The plan box of an offset item's footprint from its points read (a
// triangle's moved corners, an edge's corners; a circle needs none); false
// without them (the item then stays a candidate).
bool FootprintBox(const TPOSCAND_t& candidate, const TPOSITEMPOINTS_t* read, PlanBox* box) {
  const POINT3_t* points = nullptr;
  int32_t count = 0;
  if (candidate.kind == GRID_ITEM_OFFSET_TRIANGLE) {
    if (read == nullptr) return false;
    points = read->points + 3;
    count = 3;
  } else if (candidate.kind == GRID_ITEM_OFFSET_EDGE) {
    if (read == nullptr) return false;
    points = read->points;
    count = 4;
  } else {
    const auto* circle = static_cast<const OFFSETCIRCLE_t*>(candidate.item);
    const double radius = circle->radius;
    *box = {circle->centreX - radius, circle->centreY - radius, circle->centreX + radius, circle->centreY + radius};
    return std::isfinite(box->minX + box->minY + box->maxX + box->maxY);
  }
  *box = {points[0].x, points[0].y, points[0].x, points[0].y};
  for (int32_t k = 1; k < count; ++k) {
    box->minX = std::fmin(box->minX, points[k].x);
    box->minY = std::fmin(box->minY, points[k].y);
    box->maxX = std::fmax(box->maxX, points[k].x);
    box->maxY = std::fmax(box->maxY, points[k].y);
  }
  return std::isfinite(box->minX + box->minY + box->maxX + box->maxY);
}

// The float nearest value on the side of lower (or higher) values.
float FloatBelow(double value) {
  const float near = static_cast<float>(value);
  return static_cast<double>(near) > value ? std::nextafter(near, -HUGE_VALF) : near;
}
float FloatAbove(double value) {
  const float near = static_cast<float>(value);
  return static_cast<double>(near) < value ? std::nextafter(near, HUGE_VALF) : near;
}

// The cell's offset items with their places in the order the grid's
// segment query meets them (triangles, edges, then circles, in list order),
// highest top first. 0; -2.
int32_t FillCell(const GRIDCELL_t* cell, CHECKSURFPOOL_t::Cell* out) {
  std::vector<CHECKSURFPOOL_t::CellItem>& items = out->items;
  for (const int32_t kind : {GRID_ITEM_OFFSET_TRIANGLE, GRID_ITEM_OFFSET_EDGE, GRID_ITEM_OFFSET_CIRCLE}) {
    const DPTRARRAY_t* list = kind == GRID_ITEM_OFFSET_TRIANGLE ? cell->offsetTriangles
                              : kind == GRID_ITEM_OFFSET_EDGE   ? cell->offsetEdges
                                                                : cell->offsetCircles;
    if (list == nullptr) continue;
    void** slot = nullptr;
    for (int32_t k = 0; k < list->count; ++k) {
      slot = DArrayPtrGetNext(list, k, slot);
      if (slot == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
      if (*slot == nullptr) continue;
      const TPOSCAND_t item{0.0, kind, *slot, 0};
      TPOSITEMPOINTS_t points{};
      const bool read = kind != GRID_ITEM_OFFSET_CIRCLE && TPosItemPointsRead(kind, *slot, &points) == 0;
      PlanBox box{};
      if (!FootprintBox(item, read ? &points : nullptr, &box)) box = {-HUGE_VAL, -HUGE_VAL, HUGE_VAL, HUGE_VAL};
      const int32_t order = static_cast<int32_t>(items.size());
      items.push_back({*slot, kind, order, FloatBelow(box.minX), FloatBelow(box.minY), FloatAbove(box.maxX),
                       FloatAbove(box.maxY), FloatAbove(BallReachItemTop(kind, *slot, read ? &points : nullptr))});
    }
  }
  std::sort(items.begin(), items.end(), [](const CHECKSURFPOOL_t::CellItem& a, const CHECKSURFPOOL_t::CellItem& b) {
    return a.top != b.top ? a.top > b.top : a.order < b.order;
  });
  for (size_t k = 0; k < items.size(); ++k) {
    if (items[k].kind == GRID_ITEM_OFFSET_CIRCLE) out->circles.push_back(static_cast<int32_t>(k));
  }
  return 0;
}

// The least height a ball of the radius rests at anywhere along from-to:
// over every live vertex of the cells along it whose circle holds the whole
// segment (so that every drop on it meets the vertex), the vertex lifted by
// the ball's height at the farther end; -HUGE_VAL without one. The circle's
// centre is the vertex rounded to floats: the farther of both is taken.
double LeastBallHeight(const CHECKSURFPOOL_t& pool, double radius, const POINT3_t& from, const POINT3_t& to) {
  double least = -HUGE_VAL;
  for (const CHECKSURFPOOL_t::Cell* cell : pool.along) {
    for (const int32_t at : cell->circles) {
      const CHECKSURFPOOL_t::CellItem& entry = cell->items[static_cast<size_t>(at)];
      // A vertex rests the ball no higher than itself, nor the cell's next ones.
      if (!(static_cast<double>(entry.top) > least)) break;
      // A circle holding the segment holds both ends within its box.
      if (!(from.x >= entry.minX && from.x <= entry.maxX && from.y >= entry.minY && from.y <= entry.maxY &&
            to.x >= entry.minX && to.x <= entry.maxX && to.y >= entry.minY && to.y <= entry.maxY)) {
        continue;
      }
      const auto& circle = *static_cast<const OFFSETCIRCLE_t*>(entry.item);
      if (circle.vertex == nullptr || !(circle.vertex->z > least)) continue;
      least = std::max(least, BallReachLeastHeight(radius, circle, from, to));
    }
  }
  return least;
}

// The height below which an item is left out: BALLREACH_LOW_ITEM below the least
// height a ball rests at along the segment; -HUGE_VAL for other tools, a
// ball with a wider shank, or no such height.
double LowItemHeight(const MILLTOOL_t* tool, const POINT3_t& from, const POINT3_t& to, const CHECKSURFPOOL_t& pool) {
  const double radius = BallReachRadius(tool);
  if (radius == 0.0) return -HUGE_VAL;
  const double least = LeastBallHeight(pool, radius, from, to);
  return std::isfinite(least) ? least - BALLREACH_LOW_ITEM : -HUGE_VAL;
}

// The pool's items for the segment: those whose box comes near it, less
// the circles the grid would not hand out, the edges and circles that
// cannot reach it and those no tip of which comes near the least height a
// ball rests at along it (a face whose top lies lower, a circle or edge the
// ball touching it from anywhere along the segment stays lower over: its
// sphere height at their nearest plan distance). A drop takes the highest
// tip (a highlighted element winning within a margin far below kLowItem),
// so the ones left out neither win nor change which does. A superset of
// what the grid's query keeps that could give a tip segment, in its order.
// 0; the grid's and the pool's codes.
int32_t PoolCandidates(const MILLTOOL_t* tool, const POINT3_t& from, const POINT3_t& to, const POINT3_t& direction,
                       double length, GRID_t* grid, CHECKSURFPOOL_t* pool) {
  RingClear(pool->cells);
  ERR_PASS(GridCollectCellsAlongSegment(&from, &to, 0.0, grid, pool->cells));
  pool->along.clear();
  int32_t status = 0;
  RingForEachPtr<GRIDCELL_t>(pool->cells, [&](const GRIDCELL_t* cell) {
    if (status < 0) return;
    auto [at, added] = pool->byCell.try_emplace(cell);
    if (added) status = FillCell(cell, &at->second);
    if (status >= 0) pool->along.push_back(&at->second);
  });
  ERR_PASS(status);
  const double below = LowItemHeight(tool, from, to, *pool);
  const double radius = std::isfinite(below) ? tool->radius : 0.0;
  const PlanBox near{std::fmin(from.x, to.x) - kBeyondEnds, std::fmin(from.y, to.y) - kBeyondEnds,
                     std::fmax(from.x, to.x) + kBeyondEnds, std::fmax(from.y, to.y) + kBeyondEnds};
  std::vector<CHECKSURFPOOL_t::Met>& met = pool->met;
  met.clear();
  for (size_t c = 0; c < pool->along.size(); ++c) {
    for (const CHECKSURFPOOL_t::CellItem& entry : pool->along[c]->items) {
      const double top = entry.top;
      if (top < below) break;  // so are the cell's next ones
      if (entry.maxX < near.minX || entry.minX > near.maxX || entry.maxY < near.minY || entry.minY > near.maxY) {
        continue;
      }
      const TPOSCAND_t item{0.0, entry.kind, entry.item, 0};
      // The ball's reach first: it leaves out about two in five of the items
      // that get here, the span along the segment hardly any.
      if (radius > 0.0 && std::isfinite(top) &&
          BallReachStaysBelow(radius, top, below, BallReachItemDistanceSquared(item.kind, item.item, from, to))) {
        continue;
      }
      if (!MayReachSegment(item, from, direction, length)) continue;
      if (item.kind == GRID_ITEM_OFFSET_CIRCLE &&
          !CircleWanted(*static_cast<const OFFSETCIRCLE_t*>(item.item), from, to)) {
        continue;
      }
      met.push_back({c, entry.order, entry.kind, entry.item});
    }
  }
  std::sort(met.begin(), met.end(), [](const CHECKSURFPOOL_t::Met& a, const CHECKSURFPOOL_t::Met& b) {
    return a.cell != b.cell ? a.cell < b.cell : a.order < b.order;
  });
  std::vector<TPOSCAND_t>& kept = pool->kept;
  kept.clear();
  // An item listed in several cells is kept where it is first met.
  size_t before = 0;
  for (size_t k = 0; k < met.size(); ++k) {
    if (k > 0 && met[k].cell != met[k - 1].cell) before = kept.size();
    const auto end = kept.begin() + static_cast<std::ptrdiff_t>(before);
    if (std::find_if(kept.begin(), end, [&](const TPOSCAND_t& t) { return t.item == met[k].item; }) != end) continue;
    kept.push_back({0.0, met[k].kind, met[k].item, 0});
  }
  return 0;
}

// The projector's candidates for its segment, from the pool's items of its
// grid cells, sliced in the grid's order: the tip segments and drops of the
// grid's own candidates. Other strategies and stand-in segments gather as
// usual.
int32_t CollectReaching(CHECKSURFPOOL_t* pool, PROJECTOR_t* projector) {
  const MACHCTX_t* machine = projector->context;
  const double length = projector->length;
  if (pool == nullptr || projector->cells == nullptr || machine == nullptr || machine->offsetGrid == nullptr ||
      !(length >= EPS_LENGTH_GATHER) || !std::isfinite(length)) {
    return ProjectorCollectCandidates(projector);
  }
  const POINT3_t from = projector->start->query;
  const POINT3_t to = projector->end->query;
  ERR_PASS(PoolCandidates(machine->tool, from, to, projector->direction, length, machine->offsetGrid, pool));
  ERR_PASS(ProjectorCollectFromCandidates(pool->kept.data(), static_cast<int32_t>(pool->kept.size()), projector));
  return 0;
}

// CheckSurfaceFindBoundary; piece set for a piece of the projector's
// segment between two of its samples, dropped on that segment's tip
// segments: the piece lies on it, so slicing the same items again along
// the piece gave the same contacts (the heights of face contacts within a
// few nanometres, interpolated along the longer tip segments).
int32_t FindBoundary(int32_t mode, CHECKSURFCTX_t* context, const POINT3_t* from, const POINT3_t* to, bool piece,
                     POINT3_t* out) {
  if (context == nullptr || context->projector == nullptr || context->probes == nullptr || from == nullptr ||
      to == nullptr || out == nullptr) {
    return 0;
  }
  const double length = DistanceXY(*from, *to);
  const double t = context->tolerance;
  if (!(length > 0.0) || !(t > 0.0)) return 0;
  double wanted = 1.0 + std::floor(kSampleDensity * length / t);
  if (4.0 * t >= length / wanted) wanted = std::floor(length / t) + 1.0;
  wanted = std::fmin(std::fmax(wanted, kMinSamples), kMaxSamples);
  const int32_t steps = 2 * static_cast<int32_t>(std::floor((wanted + 1.0) / 2.0));
  POINT3_t start{from->x, from->y, 0.0};
  POINT3_t end{to->x, to->y, 0.0};
  if (piece) {
    // Its ends as a segment of its own would have them.
    MathRoundPoint(&start, kSegmentDecimals);
    MathRoundPoint(&end, kSegmentDecimals);
  } else {
    if (ProjectorSetSegment(&start, &end, context->projector) < 0) return 0;
    const int32_t collected = CollectReaching(context->pool, context->projector);
    if (collected < 0) {
      ErrorReport(collected, __FILE__, __LINE__);
      return 0;
    }
  }
  // The samples of the fixed-step walk, dropped only when the search from
  // the centre outward reaches them: the change nearest the centre is
  // usually found after a few of them.
  std::vector<Sample> samples = WalkQueries(length / steps, start, end);
  const int32_t count = static_cast<int32_t>(samples.size());
  if (count < 2) return 0;
  int32_t failure = 0;
  auto checkAt = [&](int32_t i) {
    Sample& sample = samples[i];
    if (sample.check == kUnknown && failure == 0) {
      // The position the walk's step made of the query.
      TOOLPOS_t drop{};
      drop.query = sample.query;
      failure = ProjectorTipAtQuery(context->projector, &drop);  // no side test reads the normal
      sample.tip = drop.tip;
      sample.check = CheckSurfaceIsCheckPos(context, &drop);
    }
    return sample.check;
  };
  const int32_t centre = (count - 1) / 2;
  for (int32_t j = 0; centre + j <= count - 2 || centre - 1 - j >= 0; ++j) {
    for (const int32_t k : {centre + j, centre - 1 - j}) {
      if (k < 0 || k > count - 2) continue;
      const int32_t checkA = checkAt(k);
      const int32_t checkB = checkAt(k + 1);
      if (failure < 0) {
        ErrorReport(failure, __FILE__, __LINE__);
        return 0;
      }
      const POINT3_t a = samples[k].tip;
      const POINT3_t b = samples[k + 1].tip;
      const bool toA = mode == 1 && checkA == 0 && checkB != 0;
      if (!toA && !(checkA != 0 && checkB == 0)) continue;
      if (DistanceXY(a, b) > t && FindBoundary(mode, context, toA ? &b : &a, toA ? &a : &b, true, out) != 0) {
        return 1;
      }
      *out = toA ? a : b;
      return 1;
    }
  }
  return 0;
}

}  // namespace

int32_t CheckSurfacePoolCreate(CHECKSURFPOOL_t** pool) {
  if (pool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  std::unique_ptr<CHECKSURFPOOL_t> made(new (std::nothrow) CHECKSURFPOOL_t);
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  ERR_PASS(RingCreate(sizeof(GRIDCELL_t*), &made->cells));
  *pool = made.release();
  return 0;
}

void CheckSurfacePoolFree(CHECKSURFPOOL_t** pool) {
  if (pool == nullptr || *pool == nullptr) return;
  RingFree(&(*pool)->cells);
  delete *pool;
  *pool = nullptr;
}

int32_t CheckSurfaceIsCheckPos(const CHECKSURFCTX_t* context, const TOOLPOS_t* position) {
  if (position == nullptr) return 1;
  if ((position->flags & TPOS_FOUND) == 0) return 1;
  if (TPosIsOnHighlighted(position) != 0) return 1;
  if (context != nullptr && context->sharpEdges != 0 && TPosIsOnSharpEdge(position) != 0) return 1;
  return 0;
}

int32_t CheckSurfaceStateChanges(const TOOLPOS_t* a, const TOOLPOS_t* b, void* context) {
  const auto* ctx = static_cast<const CHECKSURFCTX_t*>(context);
  return CheckSurfaceIsCheckPos(ctx, a) != CheckSurfaceIsCheckPos(ctx, b) ? 1 : 0;
}

int32_t CheckSurfaceAddCrossings(int32_t ix, int32_t iy, ARRAY_t* positions, void* context, RING_t* ring) {
  const auto* ctx = static_cast<const CHECKSURFCTX_t*>(context);
  if (positions == nullptr || ring == nullptr || ctx == nullptr) return 0;
  const auto* p = static_cast<const TOOLPOS_t*>(positions->data);
  const SBUFF_t* sbuff = ctx->sbuff;
  for (int32_t i = 1; i < positions->count; ++i) {
    const bool previousCheck = CheckSurfaceIsCheckPos(ctx, &p[i - 1]) != 0;
    const bool currentCheck = CheckSurfaceIsCheckPos(ctx, &p[i]) != 0;
    if (previousCheck == currentCheck) continue;
    const TOOLPOS_t& drive = previousCheck ? p[i] : p[i - 1];
    const TOOLPOS_t& check = previousCheck ? p[i - 1] : p[i];
    POINT3_t tip = drive.tip;
    if (sbuff != nullptr && OnLattice(tip.x, sbuff->box.minX, sbuff->cellX, kOnLine) &&
        OnLattice(tip.y, sbuff->box.minY, sbuff->cellY, kOnLine)) {
      // A record on a node would belong to two lines at once.
      if (std::fabs(tip.x - check.tip.x) <= kOnLine) {
        tip.y += check.tip.y > tip.y ? ctx->snap : -ctx->snap;
      } else if (std::fabs(tip.y - check.tip.y) <= kOnLine) {
        tip.x += check.tip.x > tip.x ? ctx->snap : -ctx->snap;
      }
    }
    TRACEVERTEX_t record{};
    SetVertexPoint(tip, &record);
    // The chaining finds neighbours by the cell of the edge.
    record.tagA = ix;
    record.tagB = iy;
    ERR_PASS(RingAppend(ring, &record));
  }
  return 0;
}

int32_t CheckSurfaceTakeCrossing(void* context, RING_t* ring, RINGNODE_t* node, TRACE_t** trace) {
  if (node == nullptr || node->data == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  static_cast<TRACEVERTEX_t*>(node->data)->flags = 1;
  ERR_PASS(SBuffTraceAppendVertex(context, ring, node, trace));
  return 0;
}

int32_t CheckSurfaceSearchEither(void* context, const POINT3_t* /*p1*/, const POINT3_t* /*p2*/, const POINT3_t* p3,
                                 const POINT3_t* p4, POINT3_t* out) {
  return Search(1, context, p3, p4, out);
}

int32_t CheckSurfaceSearchToDrive(void* context, const POINT3_t* /*p1*/, const POINT3_t* /*p2*/, const POINT3_t* p3,
                                  const POINT3_t* p4, POINT3_t* out) {
  return Search(2, context, p3, p4, out);
}

int32_t CheckSurfaceFindBoundary(int32_t mode, CHECKSURFCTX_t* context, const POINT3_t* from, const POINT3_t* to,
                                 POINT3_t* out) {
  return FindBoundary(mode, context, from, to, false, out);
}

int32_t CheckSurfaceFarApart(double tolerance, const POINT3_t* a, const POINT3_t* b) {
  if (a == nullptr || b == nullptr) return 0;
  return DistanceXY(*a, *b) > tolerance ? 1 : 0;
}

int32_t CheckSurfaceRegionSide(double h, CHECKSURFCTX_t* context, const TRACE_t* trace, int32_t* side) {
  if (context == nullptr || context->projector == nullptr || side == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *side = 0;
  const std::vector<TRACEVERTEX_t> v = Vertices(trace);
  for (size_t i = 1; i < v.size(); ++i) {
    const double dx = v[i].x - v[i - 1].x;
    const double dy = v[i].y - v[i - 1].y;
    const double squared = dx * dx + dy * dy;
    if (squared < kShortSegmentSquared) continue;
    const double length = std::sqrt(squared);
    const POINT3_t left{-dy / length, dx / length, 0.0};
    const POINT3_t middle{0.5 * (v[i].x + v[i - 1].x), 0.5 * (v[i].y + v[i - 1].y), 0.0};
    POINT3_t from{middle.x + h * left.x, middle.y + h * left.y, 0.0};
    POINT3_t to{middle.x - h * left.x, middle.y - h * left.y, 0.0};
    (void)ArrayClear(context->probes);  // always 0
    ERR_PASS(ProjectorSetSegment(&from, &to, context->projector));
    ERR_PASS(ProjectorCompute(context->projector));
    const int32_t count = context->probes->count;
    if (count < 2) continue;
    const auto* p = static_cast<const TOOLPOS_t*>(context->probes->data);
    const int32_t first = CheckSurfaceIsCheckPos(context, &p[0]);
    const int32_t last = CheckSurfaceIsCheckPos(context, &p[count - 1]);
    if (first != 0 && last == 0) {
      *side = -1;
      return 0;
    }
    if (first == 0 && last != 0) {
      *side = 1;
      return 0;
    }
  }
  return 0;
}

int32_t CheckSurfaceOrientRegions(double h, CHECKSURFCTX_t* context, TRACELISTNODE_t** regions) {
  if (regions == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACELISTNODE_t* kept = nullptr;
  struct Rest {
    TRACELISTNODE_t** list;
    TRACELISTNODE_t** kept;
    ~Rest() {
      // Kept regions go back in front of any not yet examined (on failure).
      if (*kept != nullptr) {
        (void)BsListConcat(*list, kept);  // linking only
        *list = *kept;
      }
    }
  } rest{regions, &kept};
  while (*regions != nullptr) {
    TRACELISTNODE_t* node = *regions;
    int32_t side = 0;
    ERR_PASS(CheckSurfaceRegionSide(h, context, node->trace, &side));
    BsListRemove(node, regions);
    if (side == 0) {
      TraceListFree(&node);
      continue;
    }
    if (side < 0) RingReverse(node->trace);
    BsListAppend(node, &kept);
  }
  return 0;
}

int32_t CheckSurfaceRefineRegion(CHECKSURFCTX_t* context, double tolerance, TRACE_t* trace) {
  if (context == nullptr || trace == nullptr || context->sbuff == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  std::vector<TRACEVERTEX_t> v = Vertices(trace);
  if (v.size() < 2) return 0;
  const SBUFF_t* sbuff = context->sbuff;
  const double minX = sbuff->box.minX;
  const double minY = sbuff->box.minY;
  const double dx = sbuff->cellX;
  const double dy = sbuff->cellY;
  const double s = 0.5 * (dx + dy);
  const double saved = context->tolerance;
  context->tolerance = 0.5 * saved;
  const double nodeNear = 2.0 * context->snap;
  for (TRACEVERTEX_t& vertex : v) {
    if ((vertex.flags & CHECKSURF_VERTEX_MISSING) != 0) continue;
    const double x = vertex.x;
    const double y = vertex.y;
    const int32_t i = static_cast<int32_t>((x - minX) / dx + 1e-6);
    const int32_t j = static_cast<int32_t>((y - minY) / dy + 1e-6);
    const double columnI = minX + i * dx;
    const double rowJ = minY + j * dy;
    POINT3_t p1{};
    POINT3_t p2{};
    int32_t mode = 1;
    if (std::fabs(x - columnI) <= kOnLine && std::fabs(y - rowJ) <= nodeNear) {
      p1 = {x + s, y, 0.0};
      p2 = {x - s, y, 0.0};
      mode = 2;
    } else if (std::fabs(x - columnI) <= kOnLine) {
      p1 = {x - s, y, 0.0};
      p2 = {x + s, y, 0.0};
      mode = std::fabs(y - (rowJ + dy)) <= nodeNear ? 2 : 1;
    } else if (std::fabs(x - columnI) <= nodeNear) {
      p1 = {x, y - s, 0.0};
      p2 = {x, y + s, 0.0};
      mode = 2;
    } else if (std::fabs(x - (columnI + dx)) <= nodeNear) {
      p1 = {x, y + s, 0.0};
      p2 = {x, y - s, 0.0};
      mode = 2;
    } else {
      p1 = {x, y - s, 0.0};
      p2 = {x, y + s, 0.0};
    }
    POINT3_t found{};
    if (GBuffProbeCross(s, &p1, &p2, context, mode == 1 ? CheckSurfaceSearchEither : CheckSurfaceSearchToDrive,
                        &found) != 0) {
      SetVertexPoint(found, &vertex);
    }
  }
  context->tolerance = saved;

  const double t0 = tolerance;
  int32_t insertions = 0;
  // The walk keeps the vertices behind it (a the last of them) apart from
  // those ahead, stacked last first (b on top): an insertion before b is a
  // push, not a move of every vertex after it.
  std::vector<TRACEVERTEX_t> done{v.front()};
  std::vector<TRACEVERTEX_t> ahead(v.rbegin(), v.rend() - 1);
  // The walk ends when the next vertex, or the one after it, is the first again.
  while (ahead.size() > 2) {
    TRACEVERTEX_t& vb = ahead.back();
    if ((vb.flags & CHECKSURF_VERTEX_MISSING) != 0) {
      SetVertexPoint(Middle(VertexPoint(done.back()), VertexPoint(ahead[ahead.size() - 2])), &vb);
      vb.flags &= ~CHECKSURF_VERTEX_MISSING;
    }
    const POINT3_t pa = VertexPoint(done.back());
    const POINT3_t pb = VertexPoint(vb);
    const auto moveOn = [&]() {
      done.push_back(ahead.back());
      ahead.pop_back();
    };
    if ((std::fabs(pa.x - pb.x) < kSamePlace * t0 && std::fabs(pa.y - pb.y) < kSamePlace * t0) ||
        CheckSurfaceFarApart(context->tolerance, &pa, &pb) == 0 || insertions >= kMaxInsertions) {
      moveOn();
      continue;
    }
    const double d = DistanceXY(pa, pb);
    POINT3_t p{};
    const int32_t found = GBuffProbeCross(2.0 * d, &pa, &pb, context, CheckSurfaceSearchToDrive, &p);
    bool insert = false;
    if (found != 0 && d >= kInsertNear * t0 && DistanceXY(p, pb) >= kInsertNear * t0 &&
        DistanceXY(p, pa) > kInsertNear * t0) {
      const POINT3_t pToB{pb.x - p.x, pb.y - p.y, 0.0};
      const POINT3_t aToB{pb.x - pa.x, pb.y - pa.y, 0.0};
      const double lengths = std::hypot(pToB.x, pToB.y) * std::hypot(aToB.x, aToB.y);
      const double cosine = lengths > 0.0 ? std::fabs(pToB.x * aToB.x + pToB.y * aToB.y) / lengths : 0.0;
      insert = cosine >= kInsertCosine && (DistanceXY(Middle(pa, pb), p) > t0 || d > kInsertFar * t0);
    }
    if (!insert) {
      moveOn();
      continue;
    }
    TRACEVERTEX_t record{};
    SetVertexPoint(p, &record);
    record.flags = 1;
    ahead.push_back(record);
    ++insertions;
  }
  v.assign(done.begin(), done.end());
  v.insert(v.end(), ahead.rbegin(), ahead.rend());
  ERR_PASS(ReplaceVertices(v, trace));
  return 0;
}

int32_t CheckSurfaceRegions(CProgressMonitor* progress, MACHCTX_t* context, const BOX_t* box, int32_t sharpEdges,
                            TRACELISTNODE_t** regions) {
  if (context == nullptr || context->tool == nullptr || context->part == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (regions == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const MILLTOOL_t* tool = context->tool;
  BOX_t grown = box != nullptr ? *box : context->part->box;
  const double growth = kBoxGrowth * RadiusR1(tool);
  grown.minX -= growth;
  grown.minY -= growth;
  grown.maxX += growth;
  grown.maxY += growth;

  CheckSurfacePoolPtr pool;
  CHECKSURFCTX_t ctx{0.0, kSnap, sharpEdges, nullptr, nullptr, nullptr, nullptr};
  TraceListPtr found;
  ArrayPtr probes;
  ProjectorPtr projector;
  SBUFF_t* rawSbuff = static_cast<SBUFF_t*>(AllocZeroed(1, sizeof(SBUFF_t)));
  int32_t result = rawSbuff == nullptr ? ERR_OUT_OF_MEMORY : 0;
  if (result != 0) ErrorReport(result, __FILE__, __LINE__);
  struct SBuffOwner {
    SBUFF_t* sbuff;
    ~SBuffOwner() {
      if (sbuff != nullptr) (void)SBuffFree(&sbuff);  // 0 for a record
    }
  } sbuffOwner{rawSbuff};
  auto steps = [&]() -> int32_t {
    SBUFF_t* sbuff = sbuffOwner.sbuff;
    const double cell = kCellPerTolerance * (context->insideTolerance + context->outsideTolerance);
    ERR_PASS(SBuffSetupByCutterWidth(0, context, cell, &grown, sbuff));
    ERR_PASS(PollCancel(progress));
    ctx.tolerance = sbuff->tolerance;
    ctx.sbuff = sbuff;
    ERR_PASS(SBuffProjectGrid(progress, context, sbuff, CheckSurfaceStateChanges, &ctx, CheckSurfaceAddCrossings,
                              &ctx));
    TRACELISTNODE_t* chained = nullptr;
    const int32_t chainResult = SBuffTraceChains(0, sbuff, sbuff->columnRings, sbuff->rowRings, &ctx,
                                                 CheckSurfaceTakeCrossing, nullptr, &chained);
    found.reset(chained);
    ERR_PASS(chainResult);
    ERR_PASS(PollCancel(progress));
    ERR_PASS(ArrayCreate(sizeof(TOOLPOS_t), 100, 100, OwnedOut(probes)));
    ERR_PASS(ProjectorCreate(context, sbuff, SBuffSegmentInOneCellFilter, probes.get(), ProjAppendToolPos,
                             KeepProbes, OwnedOut(projector)));
    ERR_PASS(CheckSurfacePoolCreate(OwnedOut(pool)));
    ctx.pool = pool.get();
    ctx.probes = probes.get();
    ctx.projector = projector.get();
    const double s = 0.5 * (sbuff->cellX + sbuff->cellY);
    const double r2 = kRadiusFraction * RadiusR2(tool);
    const double areaLimit = std::fmax(r2 * r2, kCellAreas * s * s);
    ERR_PASS(KeepLargeRegions(areaLimit, OwnedOut(found)));
    const double h = kProbeCells * s;
    ERR_PASS(CheckSurfaceOrientRegions(h, &ctx, OwnedOut(found)));
    ERR_PASS(PollCancel(progress));
    ERR_PASS(TraceListForEach(found.get(), [&](TRACELISTNODE_t* node) -> int32_t {
      ERR_PASS(CheckSurfaceRefineRegion(&ctx, sbuff->tolerance, node->trace));
      TraceSetVertexFlags(1, node->trace);
      ERR_PASS(PollCancel(progress));
      return 0;
    }));
    ERR_PASS(CheckSurfaceOrientRegions(h, &ctx, OwnedOut(found)));
    if (found != nullptr) ERR_PASS(TraceListSimplify(0.5 * sbuff->tolerance, nullptr, nullptr, OwnedOut(found)));
    ERR_PASS(KeepLargeRegions(areaLimit, OwnedOut(found)));
    return 0;
  };
  if (result == 0) result = steps();
  if (PollCancel(progress) < 0) result = ERR_CANCELLED;
  if (result != 0) return result;
  if (found != nullptr) (void)BsListConcat(found.release(), regions);  // linking only
  return 0;
}
