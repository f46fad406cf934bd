// Inside of a Voronoi kit context, shared by the kit's modules; callers use
// vronikit.h only. Geometry inside is in grid units: grid = (model - centre)
// x scale, the sites on integer positions.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "alloc.h"
#include "error.h"
#include "vronikit.h"

// Growable table of plain records through the core allocator (so tests can
// make its growth fail).
template <class T>
struct VroniTable {
  T* items;
  int32_t count;
  int32_t capacity;
};

// Room for n records; 0, or -7 with the table unchanged.
template <class T>
int32_t VroniTableReserve(VroniTable<T>* table, int64_t n) {
  if (n <= table->capacity) return ERR_OK;
  if (n > INT32_MAX) ERR_RETURN(ERR_OUT_OF_MEMORY);
  int64_t capacity = table->capacity < 8 ? 8 : table->capacity;
  while (capacity < n) capacity *= 2;
  if (capacity > INT32_MAX) capacity = INT32_MAX;
  void* items = AllocResize(table->items, static_cast<size_t>(capacity) * sizeof(T));
  if (items == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  table->items = static_cast<T*>(items);
  table->capacity = static_cast<int32_t>(capacity);
  return ERR_OK;
}

template <class T>
int32_t VroniTablePush(VroniTable<T>* table, const T& item) {
  ERR_PASS(VroniTableReserve(table, static_cast<int64_t>(table->count) + 1));
  table->items[table->count++] = item;
  return ERR_OK;
}

template <class T>
void VroniTableFree(VroniTable<T>* table) {
  AllocFree(table->items);
  std::memset(table, 0, sizeof(*table));
}

// Moves source's records into table, freeing what table held.
template <class T>
void VroniTableTake(VroniTable<T>* table, VroniTable<T>* source) {
  VroniTableFree(table);
  *table = *source;
  std::memset(source, 0, sizeof(*source));
}

// Input as added, in model units.
enum VroniInputKind : int32_t {
  VRONI_INPUT_POINT = 0,
  VRONI_INPUT_SEGMENT = 1,
  VRONI_INPUT_ARC = 2,
};

struct VroniInputItem {
  int32_t kind;
  int32_t sense;  // arcs: +1 counter-clockwise, -1 clockwise
  double x1, y1;  // the point, or the start
  double x2, y2;  // the end
  double cx, cy;  // arcs: the centre
};

// grid = (model - centre) x scale.
struct VroniGrid {
  double centreX;
  double centreY;
  double scale;
};

// A point site with the segments that meet there (for the side rule).
struct VroniPointInfo {
  int32_t x;
  int32_t y;
  int32_t inCount;    // segments ending here
  int32_t outCount;   // segments starting here
  int32_t inSegment;  // the last of them
  int32_t outSegment;
};

// A segment site between two point sites, with its line a x + b y + c
// (grid units, positive on the left).
struct VroniSegmentInfo {
  int32_t start;
  int32_t end;
  double a;
  double b;
  double c;
};

enum VroniNodeKind : int32_t {
  VRONI_NODE_FRAME = 0,      // a corner of the frame
  VRONI_NODE_VORONOI = 1,    // a vertex of the diagram
  VRONI_NODE_INPUT = 2,      // an input point (clearance 0)
  VRONI_NODE_FRAME_END = 3,  // where an edge to infinity meets the frame
};

struct VroniNodeInfo {
  double x;
  double y;
  double clearance;
  int32_t kind;
};

// How the clearance varies along an edge.
enum VroniEdgeShape : int32_t {
  VRONI_SHAPE_FRAME = 0,
  VRONI_SHAPE_POINT_LINE = 1,  // straight, clearance = distance to the point q
  VRONI_SHAPE_LINE_LINE = 2,   // straight between two segments, clearance = |line value|
  VRONI_SHAPE_PARABOLA = 3,    // between a segment and a point off it
};

// Straight edges run along r + t u for t from tStart to tEnd (infinite at an
// end that runs to infinity). Parabolas run along f + s u + (s^2 + w^2) /
// (2 w) n for s from tStart to tEnd, with f the foot of q on the segment's
// line, u along the line and n its unit normal towards q. Always tStart <= tEnd.
struct VroniEdgeInfo {
  VRONIKITEDGE_t record;
  int32_t shape;
  bool startInfinite;
  bool endInfinite;
  bool ownEndPoint;  // between a segment and one of its own end points
  // LINE_LINE: the side of the left segment's line the edge lies on, -1 or
  // 1; 0 until an offset needs it (vronioffset.cpp).
  int8_t lineSide;
  double rx, ry;
  double ux, uy;
  double tStart, tEnd;
  double qx, qy;      // the point site (POINT_LINE, PARABOLA)
  double la, lb, lc;  // a segment's line (LINE_LINE)
  double fx, fy;      // parabola foot
  double nx, ny;      // parabola normal
  double w;           // parabola: distance of q from the line
};

// The distances d at which an offset may cross an edge: low <= d < high
// (vronioffset.cpp).
struct VroniEdgeRange {
  double low;
  double high;
};

// One side of an edge in a cell's boundary: the edge, walked backwards when reversed.
struct VroniHalfEdge {
  int32_t edge;
  int32_t reversed;
};

struct VroniKitState {
  VroniTable<VroniInputItem> input;
  bool inputChanged;
  VRONIKITREPORT_t report;

  // The diagram (valid while the context's diagramComputed is true).
  VroniGrid grid;
  VroniTable<VroniPointInfo> points;
  VroniTable<VroniSegmentInfo> segments;
  VroniTable<VRONIKITARC_t> arcs;
  VroniTable<VroniNodeInfo> nodes;
  VroniTable<VroniEdgeInfo> edges;
  // Cell c (point i is cell i, segment j cell pointCount + j) is bounded by
  // cellEdges[cellFirst[c]] to cellEdges[cellFirst[c + 1] - 1], counter-clockwise.
  VroniTable<int32_t> cellFirst;
  VroniTable<VroniHalfEdge> cellEdges;
  // Per edge, made by the first offset of the diagram (empty before).
  VroniTable<VroniEdgeRange> edgeRanges;
  // Per point cell, a bound of the sweep of any offset arc in it
  // (vronioffset.cpp); made by the first offset, each NaN until needed.
  VroniTable<double> pointSweepBounds;
  // Per point cell, the clearance where its boundary starts
  // (vronioffset.cpp); made by the first offset.
  VroniTable<double> pointBoundaryClearances;

  // Offset output (model units).
  VroniTable<VRONIKITOFFSETCURVE_t> curves;
  VroniTable<VRONIKITOFFSETELEMENT_t> elements;
};

// Frees the diagram tables and the offset output (input stays).
void VroniKitDropDiagram(VRONICONTEXT_t* context);

// Model from grid coordinates and lengths.
inline double VroniModelX(const VroniGrid& grid, double gx) { return gx / grid.scale + grid.centreX; }
inline double VroniModelY(const VroniGrid& grid, double gy) { return gy / grid.scale + grid.centreY; }
inline double VroniModelLength(const VroniGrid& grid, double length) { return length / grid.scale; }

// Cell index of a site.
inline int32_t VroniCellOfSite(const VroniKitState* state, int32_t kind, int32_t site) {
  return kind == VRONIKIT_SITE_POINT ? site : state->points.count + site;
}

// Closest point of a site to (x, y). Inline, as VroniDistanceToSite: the
// diagram measures every vertex's clearance with them
// (path2axis_pattern_bench, pattern 1).
inline void VroniClosestOnSite(const VroniKitState* state, int32_t kind, int32_t site, double x, double y, double* cx,
                               double* cy) {
  if (kind == VRONIKIT_SITE_POINT) {
    *cx = state->points.items[site].x;
    *cy = state->points.items[site].y;
    return;
  }
  const VroniSegmentInfo& s = state->segments.items[site];
  const VroniPointInfo& a = state->points.items[s.start];
  const VroniPointInfo& b = state->points.items[s.end];
  const double dx = static_cast<double>(b.x) - a.x, dy = static_cast<double>(b.y) - a.y;
  const double t = std::clamp(((x - a.x) * dx + (y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  *cx = a.x + t * dx;
  *cy = a.y + t * dy;
}

// Distance (grid) from (x, y) to a site, a segment measured to its closest point.
inline double VroniDistanceToSite(const VroniKitState* state, int32_t kind, int32_t site, double x, double y) {
  double cx = 0, cy = 0;
  VroniClosestOnSite(state, kind, site, x, y, &cx, &cy);
  return std::hypot(x - cx, y - cy);
}

// Side of (x, y) seen from a site: 1 left, -1 right, 0 none (see vronikit.h).
int32_t VroniSideOfSite(const VroniKitState* state, int32_t kind, int32_t site, double x, double y);

// A point inside an edge (for its side), grid units.
void VroniEdgeInnerPoint(const VroniEdgeInfo* edge, double* x, double* y);
