#include "vronidiagram.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "vronibigint.h"  // before Boost's Voronoi headers
#include "vronicircle.h"
#include "vronisweep.h"

#include <boost/polygon/segment_data.hpp>
#include <boost/polygon/voronoi.hpp>

namespace {

namespace bp = boost::polygon;
using BoostDiagram = bp::voronoi_diagram<double>;
using BoostCell = BoostDiagram::cell_type;
using BoostEdge = BoostDiagram::edge_type;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// A diagram vertex this near an input point (grid units) is that point:
// distinct grid points lie at least 1 apart.
constexpr double kAtInputPoint = 1e-3;
// Frame distances beyond this (grid units, about 10^9 box sides) are cut.
constexpr double kMaxFrameDistance = 1e18;

struct SiteRef {
  int32_t kind;
  int32_t site;
};

// The work memory of the builds on one thread, kept from one build to the
// next: a diagram is built for every offset of a pocket's passes, and on
// fresh memory the page faults of these tables cost more than the sweep
// itself (path2axis_pattern_bench, vronikit_bench).
struct Builder {
  VRONICONTEXT_t* context = nullptr;
  VroniKitState* state = nullptr;
  VroniSweepBuilder<int32_t, bp::detail::voronoi_ctype_traits<int32_t>, VroniPredicates> sweep;
  std::vector<bp::point_data<int32_t>> boostPoints;
  std::vector<int32_t> boostPointSite;  // point site of each Boost point
  std::vector<bp::segment_data<int32_t>> boostSegments;
  BoostDiagram diagram;

  // The build's tables, written in place and handed to the state whole:
  // copied there from work vectors they were a twentieth of a pocket
  // level's diagram (path2axis_pattern_bench, pattern 1).
  VroniTable<VroniNodeInfo> nodes{};
  VroniTable<VroniEdgeInfo> edges{};
  VroniTable<int32_t> cellFirst{};  // per kit cell: first half-edge, then the end
  VroniTable<VroniHalfEdge> cellEdges{};
  std::vector<SiteRef> cellSite;      // per Boost cell: its kit site
  std::vector<int32_t> ownEndPoint;   // per Boost edge pair: OwnEndPointOf its sites
  std::vector<int32_t> inputNode;     // per point site: node at it, or -1
  std::vector<int32_t> kitEdgeFirst;  // per Boost edge pair: first kit edge
  std::vector<int32_t> kitEdgeCount;  // and how many (1, or 2 when split at an input point)
  double frameMinX = 0, frameMinY = 0, frameMaxX = 0, frameMaxY = 0;

  Builder() = default;
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;
  ~Builder() { FreeTables(); }

  void FreeTables() {
    VroniTableFree(&nodes);
    VroniTableFree(&edges);
    VroniTableFree(&cellFirst);
    VroniTableFree(&cellEdges);
  }
};

// Inputs up to this many sites keep the work memory for the next build;
// larger ones free it, so that one huge diagram does not hold its memory.
constexpr int32_t kKeptWorkSites = 1 << 16;

thread_local std::unique_ptr<Builder> threadBuilder;

// The thread's builder, emptied (capacities kept).
Builder* ThreadBuilder(VRONICONTEXT_t* context) {
  if (!threadBuilder) threadBuilder = std::make_unique<Builder>();
  Builder* b = threadBuilder.get();
  b->context = context;
  b->state = context->state;
  b->sweep.clear();
  b->boostPoints.clear();
  b->boostPointSite.clear();
  b->boostSegments.clear();
  b->diagram.clear();
  b->cellSite.clear();
  b->ownEndPoint.clear();
  b->FreeTables();
  b->inputNode.clear();
  b->kitEdgeFirst.clear();
  b->kitEdgeCount.clear();
  return b;
}

// Appends to a table whose room was reserved beforehand.
template <class T>
T& AppendReserved(VroniTable<T>* table, const T& item) {
  assert(table->count < table->capacity);
  T& slot = table->items[table->count++];
  slot = item;
  return slot;
}

// Appends a zeroed record to a table whose room was reserved beforehand.
template <class T>
T& AppendReservedZeroed(VroniTable<T>* table) {
  assert(table->count < table->capacity);
  return *new (&table->items[table->count++]) T{};
}

SiteRef SiteOfCell(const Builder& b, const BoostCell& cell) {
  const size_t source = cell.source_index();
  const size_t pointCount = b.boostPoints.size();
  if (cell.contains_segment()) return {VRONIKIT_SITE_SEGMENT, static_cast<int32_t>(source - pointCount)};
  switch (cell.source_category()) {
    case bp::SOURCE_CATEGORY_SEGMENT_START_POINT:
      return {VRONIKIT_SITE_POINT, b.state->segments.items[source - pointCount].start};
    case bp::SOURCE_CATEGORY_SEGMENT_END_POINT:
      return {VRONIKIT_SITE_POINT, b.state->segments.items[source - pointCount].end};
    default: return {VRONIKIT_SITE_POINT, b.boostPointSite[source]};
  }
}

size_t CellIndex(const Builder& b, const BoostCell& cell) {
  return static_cast<size_t>(&cell - &b.diagram.cells()[0]);
}

// The kit site of every Boost cell, worked out once: edges and vertices ask
// for their cells' sites several times over (path2axis_pattern_bench).
void FindCellSites(Builder* b) {
  b->cellSite.reserve(b->diagram.cells().size());
  for (const BoostCell& cell : b->diagram.cells()) b->cellSite.push_back(SiteOfCell(*b, cell));
}

SiteRef CellSite(const Builder& b, const BoostCell& cell) { return b.cellSite[CellIndex(b, cell)]; }

void BuildBoostInput(Builder* b) {
  const VroniKitState* state = b->state;
  for (int32_t i = 0; i < state->points.count; ++i) {
    const VroniPointInfo& p = state->points.items[i];
    if (p.inCount + p.outCount > 0) continue;
    b->boostPoints.emplace_back(p.x, p.y);
    b->boostPointSite.push_back(i);
  }
  for (int32_t i = 0; i < state->segments.count; ++i) {
    const VroniSegmentInfo& s = state->segments.items[i];
    const VroniPointInfo& a = state->points.items[s.start];
    const VroniPointInfo& e = state->points.items[s.end];
    b->boostSegments.emplace_back(bp::point_data<int32_t>(a.x, a.y), bp::point_data<int32_t>(e.x, e.y));
  }
}

int32_t VertexNode(const Builder& b, const BoostDiagram::vertex_type* vertex) {
  if (vertex == nullptr) return -1;
  return 4 + static_cast<int32_t>(vertex - &b.diagram.vertices()[0]);
}

size_t EdgeIndex(const Builder& b, const BoostEdge* edge) { return static_cast<size_t>(edge - &b.diagram.edges()[0]); }

// Room for every kit node, the four frame corners first and zeroed: one
// node per vertex, at most one per input point, and one per infinite end of
// an edge.
int32_t ReserveNodes(Builder* b) {
  int64_t infiniteEnds = 0;
  for (const BoostEdge& edge : b->diagram.edges()) infiniteEnds += edge.vertex0() == nullptr ? 1 : 0;
  const int64_t vertices = static_cast<int64_t>(b->diagram.vertices().size());
  ERR_PASS(VroniTableReserve(&b->nodes, 4 + vertices + b->state->points.count + infiniteEnds));
  for (int32_t i = 0; i < 4; ++i) AppendReservedZeroed(&b->nodes);
  return ERR_OK;
}

// Diagram vertices as nodes 4 on, with the clearance of one of their cells.
void AddVertexNodes(Builder* b) {
  for (const auto& vertex : b->diagram.vertices()) {
    const SiteRef site = CellSite(*b, *vertex.incident_edge()->cell());
    const double clearance = VroniDistanceToSite(b->state, site.kind, site.site, vertex.x(), vertex.y());
    AppendReserved(&b->nodes, {vertex.x(), vertex.y(), clearance, VRONI_NODE_VORONOI});
  }
}

// The point site of an edge between a segment and one of its own end points.
int32_t OwnEndPointOf(const Builder& b, SiteRef left, SiteRef right) {
  if (left.kind == VRONIKIT_SITE_POINT && right.kind == VRONIKIT_SITE_SEGMENT) std::swap(left, right);
  if (left.kind != VRONIKIT_SITE_SEGMENT || right.kind != VRONIKIT_SITE_POINT) return -1;
  const VroniSegmentInfo& s = b.state->segments.items[left.site];
  return (s.start == right.site || s.end == right.site) ? right.site : -1;
}

// Vertices that lie at the input point of their edge to a segment become
// that point; every edge pair's own end point is kept for AddEdges.
void MarkInputVertices(Builder* b) {
  const auto& edges = b->diagram.edges();
  b->ownEndPoint.resize(edges.size() / 2);
  for (size_t e = 0; e < edges.size(); e += 2) {
    const SiteRef left = CellSite(*b, *edges[e].cell());
    const SiteRef right = CellSite(*b, *edges[e].twin()->cell());
    const int32_t point = OwnEndPointOf(*b, left, right);
    b->ownEndPoint[e / 2] = point;
    if (point < 0) continue;
    const VroniPointInfo& p = b->state->points.items[point];
    for (const auto* vertex : {edges[e].vertex0(), edges[e].vertex1()}) {
      if (vertex == nullptr) continue;
      // A coordinate apart by the limit puts the vertex beyond it (no root).
      const double dx = vertex->x() - p.x, dy = vertex->y() - p.y;
      if (std::fabs(dx) >= kAtInputPoint || std::fabs(dy) >= kAtInputPoint) continue;
      if (!VroniWithinDistance(dx, dy, kAtInputPoint)) continue;
      VroniNodeInfo& node = b->nodes.items[VertexNode(*b, vertex)];
      node = {static_cast<double>(p.x), static_cast<double>(p.y), 0.0, VRONI_NODE_INPUT};
      b->inputNode[point] = VertexNode(*b, vertex);
    }
  }
}

// Room for every kit edge, the four frame sides first and zeroed: one per
// Boost edge pair, two for a pair split at its own end point.
int32_t ReserveEdges(Builder* b) {
  int64_t slots = 4;
  for (const int32_t point : b->ownEndPoint) slots += point >= 0 ? 2 : 1;
  ERR_PASS(VroniTableReserve(&b->edges, slots));
  for (int32_t i = 0; i < 4; ++i) AppendReservedZeroed(&b->edges);
  return ERR_OK;
}

int32_t InputNodeAt(Builder* b, int32_t point) {
  if (b->inputNode[point] < 0) {
    const VroniPointInfo& p = b->state->points.items[point];
    b->inputNode[point] = b->nodes.count;
    AppendReserved(&b->nodes, {static_cast<double>(p.x), static_cast<double>(p.y), 0.0, VRONI_NODE_INPUT});
  }
  return b->inputNode[point];
}

void PointOf(const Builder& b, int32_t point, double* x, double* y) {
  *x = b.state->points.items[point].x;
  *y = b.state->points.items[point].y;
}

// Direction of an edge between two point sites, or between a segment and its
// own end point, with the left site on its left.
void StraightDirection(const Builder& b, SiteRef left, SiteRef right, double* ux, double* uy) {
  double x = 0, y = 0;
  if (left.kind == VRONIKIT_SITE_POINT && right.kind == VRONIKIT_SITE_POINT) {
    double lx, ly, rx, ry;
    PointOf(b, left.site, &lx, &ly);
    PointOf(b, right.site, &rx, &ry);
    x = ly - ry;
    y = rx - lx;
  } else if (left.kind != right.kind) {
    const bool segmentLeft = left.kind == VRONIKIT_SITE_SEGMENT;
    const SiteRef segment = segmentLeft ? left : right;
    const int32_t point = segmentLeft ? right.site : left.site;
    const VroniSegmentInfo& s = b.state->segments.items[segment.site];
    double px, py, ox, oy;
    PointOf(b, point, &px, &py);
    PointOf(b, s.start == point ? s.end : s.start, &ox, &oy);
    const double vx = ox - px, vy = oy - py;  // along the segment, away from the point
    x = segmentLeft ? vy : -vy;
    y = segmentLeft ? -vx : vx;
  } else {
    // Two segments: the direction away from the left line's normal side.
    const VroniSegmentInfo& s = b.state->segments.items[left.site];
    x = s.b;
    y = -s.a;
  }
  const double length = std::hypot(x, y);
  *ux = x / length;
  *uy = y / length;
}

// Geometry of a kit edge from node `from` to node `to` (-1: infinity),
// reference point (rx, ry) for an edge infinite at both ends; ownPoint is
// OwnEndPointOf(left, right). Written in place into a zeroed record: a
// returned one (176 bytes) was zeroed and copied once more, a tenth of the
// edges' conversion (path2axis_pattern_bench, pattern 1).
void MakeEdge(const Builder& b, SiteRef left, SiteRef right, int32_t ownPoint, int32_t from, int32_t to, double rx,
              double ry, VroniEdgeInfo* edge) {
  VroniEdgeInfo& e = *edge;
  e.record = {from, to, left.site, left.kind, right.site, right.kind, false, false};
  e.startInfinite = from < 0;
  e.endInfinite = to < 0;
  e.ownEndPoint = ownPoint >= 0;
  if (left.kind == VRONIKIT_SITE_SEGMENT && right.kind == VRONIKIT_SITE_SEGMENT) {
    e.shape = VRONI_SHAPE_LINE_LINE;
    const VroniSegmentInfo& s = b.state->segments.items[left.site];
    e.la = s.a;
    e.lb = s.b;
    e.lc = s.c;
  } else {
    const SiteRef point = left.kind == VRONIKIT_SITE_POINT ? left : right;
    PointOf(b, point.site, &e.qx, &e.qy);
    const bool parabola = left.kind != right.kind && !e.ownEndPoint;
    e.shape = parabola ? VRONI_SHAPE_PARABOLA : VRONI_SHAPE_POINT_LINE;
  }
  const VroniNodeInfo* start = from < 0 ? nullptr : &b.nodes.items[from];
  const VroniNodeInfo* end = to < 0 ? nullptr : &b.nodes.items[to];

  if (e.shape == VRONI_SHAPE_PARABOLA) {
    const SiteRef segment = left.kind == VRONIKIT_SITE_SEGMENT ? left : right;
    const VroniSegmentInfo& s = b.state->segments.items[segment.site];
    const double signedW = s.a * e.qx + s.b * e.qy + s.c;
    const double side = signedW < 0 ? -1.0 : 1.0;
    e.w = std::fabs(signedW);
    e.nx = side * s.a;
    e.ny = side * s.b;
    e.fx = e.qx - e.w * e.nx;
    e.fy = e.qy - e.w * e.ny;
    e.ux = s.b;
    e.uy = -s.a;
    e.tStart = start ? (start->x - e.fx) * e.ux + (start->y - e.fy) * e.uy : -kInfinity;
    e.tEnd = end ? (end->x - e.fx) * e.ux + (end->y - e.fy) * e.uy : kInfinity;
    if (e.tStart > e.tEnd) {  // the parameter grows from start to end
      e.ux = -e.ux;
      e.uy = -e.uy;
      e.tStart = -e.tStart;
      e.tEnd = -e.tEnd;
    }
    return;
  }
  if (start != nullptr && end != nullptr) {
    const double dx = end->x - start->x, dy = end->y - start->y;
    const double length = std::hypot(dx, dy);
    e.rx = start->x;
    e.ry = start->y;
    if (length > 0) {
      e.ux = dx / length;
      e.uy = dy / length;
    } else {
      StraightDirection(b, left, right, &e.ux, &e.uy);
    }
    e.tStart = 0;
    e.tEnd = length;
    return;
  }
  StraightDirection(b, left, right, &e.ux, &e.uy);
  const VroniNodeInfo* finite = start ? start : end;
  e.rx = finite ? finite->x : rx;
  e.ry = finite ? finite->y : ry;
  e.tStart = start ? 0 : -kInfinity;
  e.tEnd = end ? 0 : kInfinity;
}

// MakeEdge's edge at the end of the builder's edges.
void AppendEdge(Builder* b, SiteRef left, SiteRef right, int32_t ownPoint, int32_t from, int32_t to, double rx,
                double ry) {
  MakeEdge(*b, left, right, ownPoint, from, to, rx, ry, &AppendReservedZeroed(&b->edges));
}

// A point on an edge infinite at both ends: between two points their
// midpoint, else the input point it passes.
void LineReference(const Builder& b, SiteRef left, SiteRef right, double* x, double* y) {
  double lx = 0, ly = 0, rx = 0, ry = 0;
  if (left.kind == VRONIKIT_SITE_POINT) PointOf(b, left.site, &lx, &ly);
  if (right.kind == VRONIKIT_SITE_POINT) PointOf(b, right.site, &rx, &ry);
  if (left.kind == VRONIKIT_SITE_POINT && right.kind == VRONIKIT_SITE_POINT) {
    *x = 0.5 * (lx + rx);
    *y = 0.5 * (ly + ry);
  } else {
    *x = left.kind == VRONIKIT_SITE_POINT ? lx : rx;
    *y = left.kind == VRONIKIT_SITE_POINT ? ly : ry;
  }
}

// Kit edges of every Boost edge pair; an edge between a segment and its own
// end point that passes through that point is split there.
void AddEdges(Builder* b) {
  const auto& edges = b->diagram.edges();
  b->kitEdgeFirst.assign(edges.size() / 2, 0);
  b->kitEdgeCount.assign(edges.size() / 2, 1);
  for (size_t e = 0; e < edges.size(); e += 2) {
    const BoostEdge& edge = edges[e];
    const SiteRef left = CellSite(*b, *edge.cell());
    const SiteRef right = CellSite(*b, *edge.twin()->cell());
    const int32_t from = VertexNode(*b, edge.vertex0());
    const int32_t to = VertexNode(*b, edge.vertex1());
    double rx = 0, ry = 0;
    LineReference(*b, left, right, &rx, &ry);
    b->kitEdgeFirst[e / 2] = b->edges.count;
    const int32_t point = b->ownEndPoint[e / 2];
    const bool split = point >= 0 && (from < 0 || from != b->inputNode[point]) && (to < 0 || to != b->inputNode[point]);
    if (!split) {
      AppendEdge(b, left, right, point, from, to, rx, ry);
      continue;
    }
    const int32_t middle = InputNodeAt(b, point);
    AppendEdge(b, left, right, point, from, middle, rx, ry);
    AppendEdge(b, left, right, point, middle, to, rx, ry);
    b->kitEdgeCount[e / 2] = 2;
  }
}

// The frame: the input box grown by the margins (at least half its larger
// side), and wide enough for every node.
void PlaceFrame(Builder* b, bool boundingFrame) {
  const VroniKitState* state = b->state;
  double minX = kInfinity, minY = kInfinity, maxX = -kInfinity, maxY = -kInfinity;
  for (int32_t i = 0; i < state->points.count; ++i) {
    minX = std::min<double>(minX, state->points.items[i].x);
    minY = std::min<double>(minY, state->points.items[i].y);
    maxX = std::max<double>(maxX, state->points.items[i].x);
    maxY = std::max<double>(maxY, state->points.items[i].y);
  }
  const double larger = std::max(maxX - minX, maxY - minY);
  const double least = larger > 0 ? 0.5 * larger : state->grid.scale;
  auto distance = [&](double margin) {
    const double grid = boundingFrame && std::isfinite(margin) ? margin * state->grid.scale : 0.0;
    return std::min(std::max(grid, least), kMaxFrameDistance);
  };
  const double dx = distance(b->context->frameMarginX);
  const double dy = distance(b->context->frameMarginY);
  for (int32_t n = 4; n < b->nodes.count; ++n) {
    minX = std::min(minX, b->nodes.items[n].x);
    minY = std::min(minY, b->nodes.items[n].y);
    maxX = std::max(maxX, b->nodes.items[n].x);
    maxY = std::max(maxY, b->nodes.items[n].y);
  }
  b->frameMinX = minX - dx;
  b->frameMinY = minY - dy;
  b->frameMaxX = maxX + dx;
  b->frameMaxY = maxY + dy;
}

// Parameter at which r + t u leaves the frame (t > 0).
double FrameExit(const Builder& b, double rx, double ry, double ux, double uy) {
  double t = kInfinity;
  if (ux > 0) t = std::min(t, (b.frameMaxX - rx) / ux);
  if (ux < 0) t = std::min(t, (b.frameMinX - rx) / ux);
  if (uy > 0) t = std::min(t, (b.frameMaxY - ry) / uy);
  if (uy < 0) t = std::min(t, (b.frameMinY - ry) / uy);
  return std::max(t, 0.0);
}

int32_t AddFrameEndNode(Builder* b, const VroniEdgeInfo& e, double sign) {
  const double t = FrameExit(*b, e.rx, e.ry, sign * e.ux, sign * e.uy);
  const double x = e.rx + sign * t * e.ux;
  const double y = e.ry + sign * t * e.uy;
  const double clearance = VroniDistanceToSite(b->state, e.record.leftKind, e.record.leftSite, x, y);
  AppendReserved(&b->nodes, {x, y, clearance, VRONI_NODE_FRAME_END});
  return b->nodes.count - 1;
}

// A box bound passes a segment over beyond this factor of the least squared
// distance so far plus this slack (squared grid units): the roundings of
// both measures are some 1e-15 relative and 1e-6 units absolute.
constexpr double kBoxSkipFactor = 1.0 + 1e-3;
constexpr double kBoxSkipSlack = 1.0;

// The least of VroniDistanceToSite over all sites, for each of the frame's
// four corners. Roots are taken as VroniLeastRoot takes them, only for sites
// whose squared distance comes within a relative margin of the least so far
// (path2axis_pattern_bench: the corners measured every site in full).
// A segment whose box lies clearly beyond the least so far is passed over
// without its closest point (path2axis_pattern_bench, pattern 1: most of
// them). Whichever sites are passed over, the result is the same: sites
// beyond the margin of the least squared distance never hold the least
// root, and the box's bound is far outside the roundings of either measure.
// The corners go through the sites together, each with its own steps in
// the same order, so that each site and its box are read once rather than
// four times (path2axis_pattern_bench, pattern 1: a tenth of the
// conversion).
void NearestSiteDistances(const VroniKitState* state, const double xs[4], const double ys[4], double distances[4]) {
  VroniLeastRoot least[4];
  auto consider = [&](int32_t c, double cx, double cy) { least[c].Consider(xs[c] - cx, ys[c] - cy); };
  for (int32_t i = 0; i < state->points.count; ++i) {
    const VroniPointInfo& p = state->points.items[i];
    for (int32_t c = 0; c < 4; ++c) consider(c, p.x, p.y);
  }
  for (int32_t i = 0; i < state->segments.count; ++i) {
    const VroniSegmentInfo& s = state->segments.items[i];
    const VroniPointInfo& a = state->points.items[s.start];
    const VroniPointInfo& e = state->points.items[s.end];
    const double lowX = std::min(a.x, e.x), highX = std::max(a.x, e.x);
    const double lowY = std::min(a.y, e.y), highY = std::max(a.y, e.y);
    for (int32_t c = 0; c < 4; ++c) {
      // The squared distance to the segment's box: at most that to the segment.
      const double gapX = std::max({0.0, lowX - xs[c], xs[c] - highX});
      const double gapY = std::max({0.0, lowY - ys[c], ys[c] - highY});
      if (gapX * gapX + gapY * gapY > least[c].bestSquared * kBoxSkipFactor + kBoxSkipSlack) continue;
      double cx = 0, cy = 0;
      VroniClosestOnSite(state, VRONIKIT_SITE_SEGMENT, i, xs[c], ys[c], &cx, &cy);
      consider(c, cx, cy);
    }
  }
  for (int32_t c = 0; c < 4; ++c) distances[c] = least[c].Least();
}

// Corners (nodes 0 to 3), sides (edges 0 to 3) and the nodes where edges to
// infinity meet the frame.
void CloseFrame(Builder* b) {
  const double xs[4] = {b->frameMinX, b->frameMaxX, b->frameMaxX, b->frameMinX};
  const double ys[4] = {b->frameMinY, b->frameMinY, b->frameMaxY, b->frameMaxY};
  double clearances[4];
  NearestSiteDistances(b->state, xs, ys, clearances);
  for (int32_t i = 0; i < 4; ++i) {
    b->nodes.items[i] = {xs[i], ys[i], clearances[i], VRONI_NODE_FRAME};
    VroniEdgeInfo& side = b->edges.items[i];
    side = VroniEdgeInfo{};
    side.record = {i, (i + 1) % 4, -1, VRONIKIT_SITE_NONE, -1, VRONIKIT_SITE_NONE, false, false};
    side.shape = VRONI_SHAPE_FRAME;
  }
  for (int32_t e = 4; e < b->edges.count; ++e) {
    VroniEdgeInfo& edge = b->edges.items[e];
    if (edge.record.startNode < 0) edge.record.startNode = AddFrameEndNode(b, edge, -1.0);
    if (edge.record.endNode < 0) edge.record.endNode = AddFrameEndNode(b, edge, 1.0);
  }
}

// Half-edges of every cell, counter-clockwise, in site order: counted per
// cell, then placed.
int32_t BuildCells(Builder* b) {
  const int32_t cellCount = b->state->points.count + b->state->segments.count;
  auto forEachHalf = [b](auto visit) {
    for (const BoostCell& cell : b->diagram.cells()) {
      const BoostEdge* start = cell.incident_edge();
      if (start == nullptr) continue;
      const SiteRef site = CellSite(*b, cell);
      const int32_t kitCell = VroniCellOfSite(b->state, site.kind, site.site);
      const BoostEdge* edge = start;
      do {
        const size_t index = EdgeIndex(*b, edge);
        const int32_t kitFirst = b->kitEdgeFirst[index / 2];
        const int32_t kitCount = b->kitEdgeCount[index / 2];
        const int32_t reversed = static_cast<int32_t>(index & 1);
        // A pair of one kit edge (nearly all) takes no branch on the side: the twins
        // alternate at random round a cell (path2axis_pattern_bench, pattern 1).
        if (kitCount == 1) {
          visit(kitCell, VroniHalfEdge{kitFirst, reversed});
        } else {
          for (int32_t k = 0; k < kitCount; ++k) {
            visit(kitCell, VroniHalfEdge{reversed != 0 ? kitFirst + kitCount - 1 - k : kitFirst + k, reversed});
          }
        }
        edge = edge->next();
      } while (edge != start);
    }
  };
  ERR_PASS(VroniTableReserve(&b->cellFirst, static_cast<int64_t>(cellCount) + 1));
  b->cellFirst.count = cellCount + 1;
  int32_t* first = b->cellFirst.items;
  std::fill(first, first + cellCount + 1, 0);
  forEachHalf([&](int32_t cell, const VroniHalfEdge&) { ++first[cell + 1]; });
  for (int32_t c = 0; c < cellCount; ++c) first[c + 1] += first[c];
  ERR_PASS(VroniTableReserve(&b->cellEdges, first[cellCount]));
  b->cellEdges.count = first[cellCount];
  // first[c] runs ahead while cell c fills and ends where cell c + 1 begins;
  // shifted back afterwards.
  forEachHalf([&](int32_t cell, const VroniHalfEdge& half) { b->cellEdges.items[first[cell]++] = half; });
  for (int32_t c = cellCount; c > 0; --c) first[c] = first[c - 1];
  first[0] = 0;
  return ERR_OK;
}

// The tables go to the state, freeing what it held.
void StoreTables(Builder* b) {
  VroniKitState* state = b->state;
  VroniTableTake(&state->nodes, &b->nodes);
  VroniTableTake(&state->edges, &b->edges);
  VroniTableTake(&state->cellFirst, &b->cellFirst);
  VroniTableTake(&state->cellEdges, &b->cellEdges);
}

// The kit's nodes, edges and cells of Boost's diagram.
int32_t ConvertDiagram(Builder* b, bool boundingFrame) {
  FindCellSites(b);
  ERR_PASS(ReserveNodes(b));
  b->inputNode.assign(b->state->points.count, -1);
  AddVertexNodes(b);
  MarkInputVertices(b);
  ERR_PASS(ReserveEdges(b));
  AddEdges(b);
  PlaceFrame(b, boundingFrame);
  CloseFrame(b);
  ERR_PASS(BuildCells(b));
  StoreTables(b);
  return ERR_OK;
}

}  // namespace

int32_t VroniBuildDiagram(VRONICONTEXT_t* context, bool boundingFrame) {
  int32_t rc = ERR_OK;
  try {
    Builder* b = ThreadBuilder(context);
    BuildBoostInput(b);
    bp::insert(b->boostPoints.begin(), b->boostPoints.end(), &b->sweep);
    bp::insert(b->boostSegments.begin(), b->boostSegments.end(), &b->sweep);
    b->sweep.construct(&b->diagram);
    rc = ConvertDiagram(b, boundingFrame);
  } catch (const std::bad_alloc&) {
    rc = ERR_OUT_OF_MEMORY;
  }
  // A failed build may leave the sweep's queues part-filled: never reused.
  if (rc != ERR_OK || context->state->points.count + context->state->segments.count > kKeptWorkSites) {
    threadBuilder.reset();
  }
  ERR_PASS(rc);
  return ERR_OK;
}
