// Offset curves by walking the diagram: the curve at distance d crosses an
// edge where the clearance along it passes d; inside each cell it is the
// site's own offset (a parallel line or a circle arc) between a crossing
// where the cell's boundary rises above d and the next one where it falls
// back, in the boundary's counter-clockwise order. The pieces are chained
// through the crossings they share.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "vronikitdata.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 0.5 * kPi;
// Pieces shorter than this (grid units) are dropped from a curve.
constexpr double kDegenerateLength = 1e-6;

struct Crossing {
  double t;  // edge parameter
  double x, y;
  bool up;  // the clearance rises above d along the edge's direction
};

struct Piece {
  int32_t kind;  // site kind
  int32_t site;
  int32_t from;  // crossing ids
  int32_t to;
  double sweep;  // arcs: counter-clockwise sweep about the point, unless it comes later
  // Arcs: where the sweep is walked (ArcSweep).
  int32_t cell = -1;
  int32_t fromPosition = 0;  // half-edges of the crossings in the cell's list
  int32_t toPosition = 0;
  bool direct = false;
  bool sweepLater = false;
};

// Side of a point arc not worked out yet: it is needed only where the
// curve's other pieces do not settle which side it lies on, and it takes
// a sine and cosine of each arc (path2axis_pattern_bench).
constexpr int32_t kSideLater = 2;

// Offset element before the curve is turned round: the piece from (x, y) to
// the next element runs counter-clockwise about its site. A point arc whose
// side comes later keeps the angle of its middle from the piece's start
// (or, when its sweep comes later too, its piece's index) and that start
// about the point.
struct RawElement {
  int32_t kind;
  int32_t site;
  double x, y;
  int32_t side;
  double middleAngle = 0;
  double vx = 0, vy = 0;
  int32_t sweepLaterPiece = -1;
};

struct OffsetRun {
  const VroniKitState* state;
  double* pointSweepBounds;  // the state's, filled in as the run needs them
  VroniEdgeInfo* edges;      // the state's, their lineSide filled in as the run needs them
  double distance;           // grid units
  std::vector<int32_t> crossFirst;
  std::vector<Crossing> crossings;
  std::vector<char> crossedCells;  // per cell: an edge of its boundary is crossed
};

// Whether the clearance at a node lies above the run's distance. Read where
// needed: a table of it for every node took more than the reads
// (path2axis_pattern_bench).
bool Above(const OffsetRun& run, int32_t node) { return run.state->nodes.items[node].clearance > run.distance; }

// The index after i in a cycle of n, without a division: the walks below
// take one per crossing and element (path2axis_pattern_bench).
template <class Index>
Index NextInCycle(Index i, Index n) {
  return i + 1 < n ? i + 1 : 0;
}

void EdgePoint(const VroniEdgeInfo& e, double t, double* x, double* y) {
  if (e.shape == VRONI_SHAPE_PARABOLA) {
    const double h = (t * t + e.w * e.w) / (2.0 * e.w);
    *x = e.fx + t * e.ux + h * e.nx;
    *y = e.fy + t * e.uy + h * e.ny;
  } else {
    *x = e.rx + t * e.ux;
    *y = e.ry + t * e.uy;
  }
}

// The side of the left segment's line that a straight edge between two
// segments lies on (the sign of the line's value at a point inside it), -1
// or 1. It is the same at every distance: worked out the first time an
// offset crosses the edge, not at each crossing (path2axis_pattern_bench,
// pattern 1).
double LineSide(VroniEdgeInfo* e) {
  if (e->lineSide == 0) {
    double ix = 0, iy = 0;
    VroniEdgeInnerPoint(e, &ix, &iy);
    e->lineSide = e->la * ix + e->lb * iy + e->lc < 0 ? -1 : 1;
  }
  return e->lineSide;
}

// Crossings of one edge with the level d, in the edge's direction. Which
// crossings exist follows from the classes of its ends alone (infinite ends
// count as above), so neighbouring edges always agree; the clearance along an
// edge has one minimum at most, so the positions come from its closed form.
void EdgeCrossings(OffsetRun* run, VroniEdgeInfo* edge) {
  const VroniEdgeInfo& e = *edge;
  const double d = run->distance;
  const bool startAbove = e.startInfinite || Above(*run, e.record.startNode);
  const bool endAbove = e.endInfinite || Above(*run, e.record.endNode);
  // Below d at both ends: below it all along (at most one minimum between).
  if (!startAbove && !endAbove) return;
  auto add = [&](double t, bool up) {
    t = std::clamp(t, e.tStart, e.tEnd);
    Crossing c{t, 0, 0, up};
    EdgePoint(e, t, &c.x, &c.y);
    run->crossings.push_back(c);
  };
  if (e.shape == VRONI_SHAPE_LINE_LINE) {
    if (startAbove == endAbove) return;
    const double sign = LineSide(edge);
    const double g0 = e.la * e.rx + e.lb * e.ry + e.lc;
    const double k = e.la * e.ux + e.lb * e.uy;
    const double t = k != 0 ? (sign * d - g0) / k : 0.5 * (e.tStart + e.tEnd);
    add(std::isfinite(t) ? t : (e.startInfinite ? e.tEnd : e.tStart), !startAbove);
    return;
  }
  double middle = 0, disc = 0;
  if (e.shape == VRONI_SHAPE_PARABOLA) {
    disc = 2.0 * e.w * d - e.w * e.w;
  } else {
    const double qx = e.qx - e.rx, qy = e.qy - e.ry;
    middle = qx * e.ux + qy * e.uy;
    const double h = qx * e.uy - qy * e.ux;
    disc = d * d - h * h;
  }
  const double root = disc > 0 ? std::sqrt(disc) : 0.0;
  if (startAbove != endAbove) {
    add(startAbove ? middle - root : middle + root, !startAbove);
  } else if (startAbove && disc >= 0 && e.tStart < middle && middle < e.tEnd) {
    add(std::min(middle - root, middle), false);
    add(std::max(middle + root, middle), true);
  }
}

// Clearance of an edge's end for the ranges: infinite ends lie above every
// distance, a clearance that is not a number below every one (as in
// EdgeCrossings, where neither is above d).
double EndClearance(const VroniKitState* state, bool infinite, int32_t node) {
  if (infinite) return INFINITY;
  const double clearance = state->nodes.items[node].clearance;
  return std::isnan(clearance) ? -INFINITY : clearance;
}

// Share of a distance the rounding of EdgeCrossings' discriminants stays
// far within; below kDipTiny their squares may vanish, and any distance
// may give a crossing.
constexpr double kDipSlack = 1e-9;
constexpr double kDipTiny = 1e-100;

// Least distance (a little less) at which the clearance's minimum inside
// the edge reaches it, as EdgeCrossings finds it for ends both above d:
// never for straight edges between segments or a minimum at an end.
double DipStart(const VroniEdgeInfo& e) {
  if (e.shape == VRONI_SHAPE_LINE_LINE) return INFINITY;
  double middle = 0, least = 0;
  if (e.shape == VRONI_SHAPE_PARABOLA) {
    least = 0.5 * e.w;
  } else {
    const double qx = e.qx - e.rx, qy = e.qy - e.ry;
    middle = qx * e.ux + qy * e.uy;
    least = std::fabs(qx * e.uy - qy * e.ux);
  }
  if (!(e.tStart < middle && middle < e.tEnd)) return INFINITY;
  return least > kDipTiny && least < INFINITY ? least * (1.0 - kDipSlack) : -INFINITY;
}

// The distances at which EdgeCrossings may find a crossing on the edge:
// below the higher end's clearance, and from the lower end's or, where both
// ends lie above d, from where the minimum inside the edge may reach d.
VroniEdgeRange EdgeRange(const VroniKitState* state, const VroniEdgeInfo& e) {
  const double start = EndClearance(state, e.startInfinite, e.record.startNode);
  const double end = EndClearance(state, e.endInfinite, e.record.endNode);
  return {std::min({start, end, DipStart(e)}), std::max(start, end)};
}

// The edges' ranges, made once a diagram.
int32_t MakeEdgeRanges(VroniKitState* state) {
  if (state->edgeRanges.count == state->edges.count) return ERR_OK;
  ERR_PASS(VroniTableReserve(&state->edgeRanges, state->edges.count));
  for (int32_t e = 0; e < state->edges.count; ++e) state->edgeRanges.items[e] = EdgeRange(state, state->edges.items[e]);
  state->edgeRanges.count = state->edges.count;
  return ERR_OK;
}

// Direction from the site p to the point of edge e at parameter t (an
// infinite parameter: along the edge's direction).
void DirectionFrom(const VroniEdgeInfo& e, double t, double px, double py, double* dx, double* dy) {
  if (std::isinf(t)) {
    *dx = t > 0 ? e.ux : -e.ux;
    *dy = t > 0 ? e.uy : -e.uy;
    return;
  }
  double x = 0, y = 0;
  EdgePoint(e, t, &x, &y);
  *dx = x - px;
  *dy = y - py;
}

// Sweep counter-clockwise about p from one boundary direction to the next.
// The boundary of a point's cell turns about the point, never back, and no
// step between waypoints exceeds a half turn, so a small negative angle is
// rounding and a negative half turn a positive one.
double Turn(double ax, double ay, double bx, double by) {
  const double cross = ax * by - ay * bx, dot = ax * bx + ay * by;
  // Within a quarter turn clockwise: rounding, whatever the angle's size.
  if (cross <= 0 && dot > 0) return 0.0;
  double angle = std::atan2(cross, dot);
  if (angle < -kHalfPi) return angle + 2.0 * kPi;
  return angle < 0 ? 0.0 : angle;
}

// At least Turn, without the arc tangent: within a quarter turn the
// tangent (never below its angle), up to a half turn a half turn, beyond a
// whole turn; also a whole turn for what is not a number.
double TurnBound(double ax, double ay, double bx, double by) {
  const double cross = ax * by - ay * bx, dot = ax * bx + ay * by;
  if (cross <= 0 && dot > 0) return 0.0;
  if (cross > 0 && dot > 0) return cross / dot;
  return cross > 0 ? kPi : 2.0 * kPi;
}

// Sweeps whose bound lies below this surely stay one arc in PieceElements
// (the bound's rounding is far below the margin to a half turn).
constexpr double kOneArcSweepBound = 0.9 * kPi;

// One cell's boundary as seen from its point site, walked from parameter t0
// to t1 of a half-edge (both in the half-edge's own order).
// bounding sums TurnBound instead of Turn; breakAtPoint leaves out the
// steps to and from a waypoint at the point itself.
struct SweepWalk {
  const VroniKitState* state;
  double px, py;
  bool bounding;
  bool breakAtPoint = false;
  double dx = 0, dy = 0;  // last waypoint direction
  bool started = false;
  double sweep = 0;

  void Visit(const VroniEdgeInfo& e, double t) {
    double x = 0, y = 0;
    DirectionFrom(e, t, px, py, &x, &y);
    if (breakAtPoint && x == 0 && y == 0) {
      started = false;
      return;
    }
    if (started) sweep += bounding ? TurnBound(dx, dy, x, y) : Turn(dx, dy, x, y);
    dx = x;
    dy = y;
    started = true;
  }
  // Along edge e from parameter a to b (edge parameters, either order).
  void Along(const VroniEdgeInfo& e, double a, double b) {
    Visit(e, a);
    if (e.shape == VRONI_SHAPE_PARABOLA && std::min(a, b) < 0 && 0 < std::max(a, b)) Visit(e, 0.0);
    Visit(e, b);
  }
};

double EdgeParamStart(const VroniEdgeInfo& e, bool reversed) { return reversed ? e.tEnd : e.tStart; }
double EdgeParamEnd(const VroniEdgeInfo& e, bool reversed) { return reversed ? e.tStart : e.tEnd; }

// A crossing as met on a cell's boundary.
struct BoundaryCrossing {
  int32_t id;
  int32_t position;  // index of its half-edge in the cell's list
  bool up;           // in the cell's boundary order
};

// Counter-clockwise sweep about the point site of an arc piece from its
// start crossing to its end crossing along the boundary of the point's
// cell; direct when the end follows the start on the same half-edge, else
// the walk goes on to the end's half-edge. bounding: a bound of it.
double ArcSweep(const OffsetRun& run, const Piece& piece, bool bounding) {
  const VroniKitState* state = run.state;
  const int32_t first = state->cellFirst.items[piece.cell];
  const int32_t count = state->cellFirst.items[piece.cell + 1] - first;
  SweepWalk walk{state, static_cast<double>(state->points.items[piece.site].x),
                 static_cast<double>(state->points.items[piece.site].y), bounding};
  const double tb = run.crossings[piece.to].t;
  int32_t k = piece.fromPosition;
  double from = run.crossings[piece.from].t;
  for (int32_t steps = 0; steps <= count; ++steps) {
    const VroniHalfEdge& half = state->cellEdges.items[first + k];
    const VroniEdgeInfo& e = state->edges.items[half.edge];
    const bool reversed = half.reversed != 0;
    if (k == piece.toPosition && (steps > 0 || piece.direct)) {
      walk.Along(e, from, tb);
      return walk.sweep;
    }
    walk.Along(e, from, EdgeParamEnd(e, reversed));
    k = NextInCycle(k, count);
    const VroniHalfEdge& next = state->cellEdges.items[first + k];
    from = EdgeParamStart(state->edges.items[next.edge], next.reversed != 0);
  }
  return walk.sweep;
}

// A bound of ArcSweep's bound for every arc piece in a point's cell:
// TurnBound summed once round the cell's boundary, without the steps to
// and from a waypoint at the point (the corner of the cell of a point that
// ends segments). A piece's walk runs between two crossings over waypoints
// above the offset's distance, never at the point, and the boundary turns
// about the point, never back, so each of its steps lies within one step
// summed here. Where each step summed stays below a quarter turn (the sum
// below kPi does), the tangents of the parts of a step add up to no more
// than the tangent of the step: the piece's bound is at most the sum.
double PointCellSweepBound(const VroniKitState* state, int32_t cell) {
  const int32_t first = state->cellFirst.items[cell];
  const int32_t count = state->cellFirst.items[cell + 1] - first;
  if (count == 0) return INFINITY;
  SweepWalk walk{state, static_cast<double>(state->points.items[cell].x),
                 static_cast<double>(state->points.items[cell].y), true};
  walk.breakAtPoint = true;
  for (int32_t k = 0; k < count; ++k) {
    const VroniHalfEdge& half = state->cellEdges.items[first + k];
    const VroniEdgeInfo& e = state->edges.items[half.edge];
    walk.Along(e, EdgeParamStart(e, half.reversed != 0), EdgeParamEnd(e, half.reversed != 0));
  }
  const VroniHalfEdge& firstHalf = state->cellEdges.items[first];
  const VroniEdgeInfo& firstEdge = state->edges.items[firstHalf.edge];
  walk.Visit(firstEdge, EdgeParamStart(firstEdge, firstHalf.reversed != 0));
  return std::isnan(walk.sweep) ? INFINITY : walk.sweep;
}

// Cells whose PointCellSweepBound lies below this hold no piece whose own
// bound reaches kOneArcSweepBound: the margin is far above the rounding of
// the directions and their tangents. Most cells of points, wedges between a
// point's segments, are passed so without a walk for each piece
// (path2axis_pattern_bench).
constexpr double kOneArcCellBound = 0.8 * kPi;

// The cell's PointCellSweepBound, worked out the first time it is asked for.
double PointSweepBound(const OffsetRun& run, int32_t cell) {
  double& bound = run.pointSweepBounds[cell];
  if (std::isnan(bound)) bound = PointCellSweepBound(run.state, cell);
  return bound;
}

// The table of PointSweepBound, NaN (not worked out) for every point.
int32_t MakePointSweepBounds(VroniKitState* state) {
  if (state->pointSweepBounds.count == state->points.count) return ERR_OK;
  ERR_PASS(VroniTableReserve(&state->pointSweepBounds, state->points.count));
  std::fill_n(state->pointSweepBounds.items, state->points.count, NAN);
  state->pointSweepBounds.count = state->points.count;
  return ERR_OK;
}

// A piece of a cell as its boundary gives it: from a crossing where the
// boundary rises above d to the next one, where it falls back.
struct CellPiece {
  BoundaryCrossing from;
  BoundaryCrossing to;
  bool direct;  // both on one half-edge, the end after the start
};

// Pieces of a cell written to out (room for one per crossing: an edge has
// two crossings at most, EdgeCrossings), in the order of their start
// crossings on the boundary, counter-clockwise from its first half-edge; the
// last crossing is followed by the first. Returns the cell's crossings.
// Pieces are found in one walk, without the list of the cell's crossings,
// and no call is made on the way: the walk's indices stay in registers
// (path2axis_pattern_bench).
int32_t CellPieces(const OffsetRun& run, int32_t cell, CellPiece* out, int32_t* pieceCount) {
  const VroniKitState* state = run.state;
  const int32_t first = state->cellFirst.items[cell], last = state->cellFirst.items[cell + 1];
  const VroniHalfEdge* halves = state->cellEdges.items;
  const int32_t* crossFirst = run.crossFirst.data();
  const Crossing* crossings = run.crossings.data();
  BoundaryCrossing head{}, previous{};
  int32_t seen = 0, found = 0;
  for (int32_t k = first;; ++k) {
    while (k < last && crossFirst[halves[k].edge] == crossFirst[halves[k].edge + 1]) ++k;
    if (k == last) break;
    const VroniHalfEdge half = halves[k];
    const int32_t begin = crossFirst[half.edge];
    const int32_t end = crossFirst[half.edge + 1];
    const bool reversed = half.reversed != 0;
    for (int32_t i = 0; i < end - begin; ++i) {
      const int32_t id = reversed ? end - 1 - i : begin + i;
      const BoundaryCrossing current{id, k - first, crossings[id].up != reversed};
      if (seen == 0) head = current;
      if (seen > 0 && previous.up && !current.up) {
        out[found++] = {previous, current, previous.position == current.position};
      }
      previous = current;
      ++seen;
    }
  }
  if (seen > 0 && previous.up && !head.up) out[found++] = {previous, head, false};
  *pieceCount = found;
  return seen;
}

// Clearance of a point cell's boundary where it starts: a cell without
// crossings lies wholly above d along its boundary when this does. A cell
// without edges is the whole plane for a lone site and empty otherwise (a
// point where segments meet at angles below a half turn); a clearance that
// is not a number lies above no distance.
double BoundaryClearance(const VroniKitState* state, int32_t cell) {
  const int32_t first = state->cellFirst.items[cell];
  if (first == state->cellFirst.items[cell + 1]) {
    return state->points.count + state->segments.count == 1 ? INFINITY : -INFINITY;
  }
  const VroniHalfEdge& half = state->cellEdges.items[first];
  const VroniEdgeInfo& e = state->edges.items[half.edge];
  if (half.reversed ? e.endInfinite : e.startInfinite) return INFINITY;
  return state->nodes.items[half.reversed ? e.record.endNode : e.record.startNode].clearance;
}

// The table of BoundaryClearance for every point, made once a diagram: each
// offset tells the points' cells without crossings, most of them, from it
// alone, without reading their boundaries (path2axis_pattern_bench).
int32_t MakePointBoundaryClearances(VroniKitState* state) {
  if (state->pointBoundaryClearances.count == state->points.count) return ERR_OK;
  ERR_PASS(VroniTableReserve(&state->pointBoundaryClearances, state->points.count));
  for (int32_t p = 0; p < state->points.count; ++p) {
    state->pointBoundaryClearances.items[p] = BoundaryClearance(state, p);
  }
  state->pointBoundaryClearances.count = state->points.count;
  return ERR_OK;
}

// Marks the cells on both sides of a crossed edge; the others have no
// crossing on their boundary and need no walk round it.
void MarkCrossedCells(OffsetRun* run, const VRONIKITEDGE_t& record) {
  const VroniKitState* state = run->state;
  if (record.leftSite >= 0) run->crossedCells[VroniCellOfSite(state, record.leftKind, record.leftSite)] = 1;
  if (record.rightSite >= 0) run->crossedCells[VroniCellOfSite(state, record.rightKind, record.rightSite)] = 1;
}

// Crossings of every edge, in edge order, and the cells they mark. The
// edges' ranges pass over most edges without reading their records, in a
// loop of their own that keeps the tables, the edge count and the crossings
// so far in registers: with the crossings' calls in the same loop, all were
// read anew for every edge (path2axis_pattern_bench).
void CollectCrossings(OffsetRun* run) {
  const VroniKitState* state = run->state;
  const double d = run->distance;
  const int32_t edgeCount = state->edges.count;
  run->crossFirst.assign(edgeCount + 1, 0);
  run->crossedCells.assign(state->points.count + state->segments.count, 0);
  // Room for a crossing on every other edge: offsets near the input cross
  // about as many, and the vector seldom grows.
  run->crossings.reserve(edgeCount / 2);
  const VroniEdgeRange* ranges = state->edgeRanges.items;
  int32_t* crossFirst = run->crossFirst.data();
  VroniEdgeInfo* edges = run->edges;
  for (int32_t e = 4;; ++e) {
    const size_t before = run->crossings.size();
    const int32_t crossed = static_cast<int32_t>(before);
    while (e < edgeCount && (d < ranges[e].low || !(d < ranges[e].high))) crossFirst[e++] = crossed;
    if (e >= edgeCount) break;
    crossFirst[e] = crossed;
    EdgeCrossings(run, &edges[e]);
    if (run->crossings.size() != before) MarkCrossedCells(run, edges[e].record);
  }
  crossFirst[edgeCount] = static_cast<int32_t>(run->crossings.size());
}

// Pieces of every cell, and full circles about points whose cell holds the
// whole circle.
void CollectPieces(OffsetRun* run, std::vector<Piece>* pieces, std::vector<int32_t>* circles) {
  const VroniKitState* state = run->state;
  std::vector<CellPiece> found;
  const int32_t pointCount = state->points.count;
  const int32_t cellCount = pointCount + state->segments.count;
  const char* crossedCells = run->crossedCells.data();
  const double* boundaryClearances = state->pointBoundaryClearances.items;
  const int32_t* cellFirst = state->cellFirst.items;
  const double d = run->distance;
  for (int32_t cell = 0; cell < cellCount; ++cell) {
    // The cells without a crossing, most of them, hold nothing but the
    // circle about a point whose boundary lies above d: passed over in
    // loops of their own (path2axis_pattern_bench).
    while (cell < pointCount && !crossedCells[cell] && !(boundaryClearances[cell] > d)) ++cell;
    if (cell >= pointCount) {
      while (cell < cellCount && !crossedCells[cell]) ++cell;
      if (cell == cellCount) return;
    }
    const bool isPoint = cell < pointCount;
    const int32_t kind = isPoint ? VRONIKIT_SITE_POINT : VRONIKIT_SITE_SEGMENT;
    const int32_t site = isPoint ? cell : cell - pointCount;
    int32_t pieceCount = 0;
    int32_t crossingCount = 0;
    if (crossedCells[cell]) {
      const size_t room = 2 * static_cast<size_t>(cellFirst[cell + 1] - cellFirst[cell]);
      if (found.size() < room) found.resize(room);
      crossingCount = CellPieces(*run, cell, found.data(), &pieceCount);
    }
    if (crossingCount == 0) {
      if (isPoint && boundaryClearances[cell] > d) circles->push_back(site);
      continue;
    }
    for (int32_t i = 0; i < pieceCount; ++i) {
      const CellPiece& at = found[i];
      Piece piece{kind, site, at.from.id, at.to.id, 0.0, cell, at.from.position, at.to.position, at.direct};
      if (isPoint) {
        piece.sweepLater =
            PointSweepBound(*run, cell) <= kOneArcCellBound || ArcSweep(*run, piece, true) <= kOneArcSweepBound;
        if (!piece.sweepLater) piece.sweep = ArcSweep(*run, piece, false);
      }
      pieces->push_back(piece);
    }
  }
}

// Elements of one piece. An arc of more than a half turn (about an isolated
// point) is cut in equal parts, so that no arc's ends coincide; a cap about
// a chain's end stays one half-turn arc.
void PieceElements(const OffsetRun& run, const std::vector<Piece>& pieces, int32_t index,
                   std::vector<RawElement>* out) {
  const VroniKitState* state = run.state;
  const Piece& piece = pieces[index];
  const Crossing& from = run.crossings[piece.from];
  const Crossing& to = run.crossings[piece.to];
  if (piece.kind == VRONIKIT_SITE_SEGMENT) {
    const int32_t side = VroniSideOfSite(state, piece.kind, piece.site, 0.5 * (from.x + to.x), 0.5 * (from.y + to.y));
    out->push_back({VRONIKIT_PIECE_LINE, piece.site, from.x, from.y, side});
    return;
  }
  const double px = state->points.items[piece.site].x;
  const double py = state->points.items[piece.site].y;
  const double vx = from.x - px, vy = from.y - py;
  if (piece.sweepLater) {
    RawElement element{VRONIKIT_PIECE_POINT_ARC, piece.site, from.x, from.y, kSideLater, 0.0, vx, vy};
    element.sweepLaterPiece = index;
    out->push_back(element);
    return;
  }
  // A sweep that is not a number stays one part (no cast of NaN to int).
  const double halfTurns = std::ceil(piece.sweep / kPi - 1e-9);
  const int32_t parts = halfTurns > 1 ? static_cast<int32_t>(std::min(halfTurns, 64.0)) : 1;
  const double step = piece.sweep / parts;
  for (int32_t i = 0; i < parts; ++i) {
    double x = from.x, y = from.y;
    if (i > 0) {
      const double c0 = std::cos(i * step), s0 = std::sin(i * step);
      x = px + c0 * vx - s0 * vy;
      y = py + s0 * vx + c0 * vy;
    }
    out->push_back({VRONIKIT_PIECE_POINT_ARC, piece.site, x, y, kSideLater, (i + 0.5) * step, vx, vy});
  }
}

// The side of a point arc whose side came later: that of its middle (the
// half sweep of a single arc).
int32_t PointArcSide(const OffsetRun& run, const std::vector<Piece>& pieces, const RawElement& e) {
  const VroniKitState* state = run.state;
  const double px = state->points.items[e.site].x;
  const double py = state->points.items[e.site].y;
  const double middleAngle =
      e.sweepLaterPiece >= 0 ? 0.5 * ArcSweep(run, pieces[e.sweepLaterPiece], false) : e.middleAngle;
  const double cm = std::cos(middleAngle), sm = std::sin(middleAngle);
  return VroniSideOfSite(state, VRONIKIT_SITE_POINT, e.site, px + cm * e.vx - sm * e.vy, py + sm * e.vx + cm * e.vy);
}

// A whole circle about a lone point, as two half turns.
void CircleElements(const VroniKitState* state, int32_t point, double radius, std::vector<RawElement>* out) {
  const double px = state->points.items[point].x;
  const double py = state->points.items[point].y;
  out->push_back({VRONIKIT_PIECE_POINT_ARC, point, px + radius, py, 0});
  out->push_back({VRONIKIT_PIECE_POINT_ARC, point, px - radius, py, 0});
}

// Curves one after another in one table: a table per curve, and two more
// to turn each round, made most of the walk's allocations
// (path2axis_pattern_bench). Curve i is elements ends[i - 1] (0 for the
// first) to ends[i] - 1.
struct RawCurves {
  std::vector<RawElement> elements;
  std::vector<size_t> ends;

  void Close() { ends.push_back(elements.size()); }
};

// Closed chains of pieces; a chain that does not close (never met when the
// crossings agree) is dropped.
void ChainPieces(const OffsetRun& run, const std::vector<Piece>& pieces, RawCurves* curves) {
  std::vector<int32_t> startingAt(run.crossings.size(), -1);
  for (size_t i = 0; i < pieces.size(); ++i) startingAt[pieces[i].from] = static_cast<int32_t>(i);
  std::vector<char> visited(pieces.size(), 0);
  for (size_t first = 0; first < pieces.size(); ++first) {
    if (visited[first]) continue;
    const size_t start = curves->elements.size();
    int32_t current = static_cast<int32_t>(first);
    bool closed = false;
    while (current >= 0 && !visited[current]) {
      visited[current] = 1;
      PieceElements(run, pieces, current, &curves->elements);
      current = startingAt[pieces[current].to];
      closed = current == static_cast<int32_t>(first);
    }
    if (closed) {
      curves->Close();
    } else {
      curves->elements.resize(start);
    }
  }
}

// Whether a step is too short to keep; a step longer than the length along
// either axis is kept without its hypotenuse (never shorter than either side).
bool Degenerate(double dx, double dy) {
  if (std::fabs(dx) > kDegenerateLength || std::fabs(dy) > kDegenerateLength) return false;
  return std::hypot(dx, dy) <= kDegenerateLength;
}

// Turns the n elements of a curve round (sites on its right, arcs
// clockwise) into kept, dropping pieces of no length. Element k of the
// turned curve is element n - 1 - k, from the end of that element (the
// start of the one after it) to its start; it is written once, straight
// into kept (path2axis_pattern_bench).
void TurnRound(const RawElement* curve, size_t n, std::vector<RawElement>* kept) {
  kept->clear();
  for (size_t k = 0; k < n; ++k) {
    const RawElement& own = curve[n - 1 - k];
    const RawElement& end = curve[k == 0 ? 0 : n - k];
    if (n > 1 && Degenerate(own.x - end.x, own.y - end.y)) continue;
    RawElement& e = kept->emplace_back(own);
    e.x = end.x;
    e.y = end.y;
  }
}

// Whether a curve lies on a wanted side: on one of its elements, or on no
// side at all. Sides that come later are worked out only when the others
// do not settle it; with both sides wanted every curve stays.
bool WantedSide(const OffsetRun& run, const std::vector<Piece>& pieces, const std::vector<RawElement>& curve, bool left,
                bool right) {
  if (left && right) return true;
  bool anyLeft = false, anyRight = false, later = false;
  for (const RawElement& e : curve) {
    later = later || e.side == kSideLater;
    if (e.side == kSideLater) continue;
    anyLeft = anyLeft || e.side > 0;
    anyRight = anyRight || e.side < 0;
  }
  if ((left && anyLeft) || (right && anyRight)) return true;
  for (size_t k = 0; later && k < curve.size(); ++k) {
    if (curve[k].side != kSideLater) continue;
    const int32_t side = PointArcSide(run, pieces, curve[k]);
    anyLeft = anyLeft || side > 0;
    anyRight = anyRight || side < 0;
  }
  if (!anyLeft && !anyRight) return true;
  return (left && anyLeft) || (right && anyRight);
}

// The elements' room is made once a curve, not checked for each element
// (path2axis_pattern_bench).
int32_t AppendCurve(const VroniGrid& grid, const std::vector<RawElement>& curve, VroniKitState* state) {
  const VRONIKITOFFSETCURVE_t range{state->elements.count,
                                    state->elements.count + static_cast<int32_t>(curve.size()) - 1};
  ERR_PASS(VroniTableReserve(&state->elements, static_cast<int64_t>(range.last) + 1));
  VRONIKITOFFSETELEMENT_t* out = state->elements.items + state->elements.count;
  for (const RawElement& e : curve) *out++ = {e.site, e.kind, VroniModelX(grid, e.x), VroniModelY(grid, e.y)};
  state->elements.count = range.last + 1;
  ERR_PASS(VroniTablePush(&state->curves, range));
  return ERR_OK;
}

// Curves at one distance (grid units) appended to the output; their number or -7.
int32_t OffsetAtDistance(VroniKitState* state, double distance, bool left, bool right) {
  ERR_PASS(MakeEdgeRanges(state));
  ERR_PASS(MakePointSweepBounds(state));
  ERR_PASS(MakePointBoundaryClearances(state));
  OffsetRun run{state, state->pointSweepBounds.items, state->edges.items, distance, {}, {}, {}};
  CollectCrossings(&run);

  std::vector<Piece> pieces;
  pieces.reserve(run.crossings.size());  // a piece starts at each up crossing
  std::vector<int32_t> circles;
  CollectPieces(&run, &pieces, &circles);
  RawCurves curves;
  curves.elements.reserve(pieces.size() + 2 * circles.size());
  ChainPieces(run, pieces, &curves);
  for (int32_t point : circles) {
    CircleElements(state, point, distance, &curves.elements);
    curves.Close();
  }
  int32_t appended = 0;
  std::vector<RawElement> kept;
  kept.reserve(curves.elements.size());
  for (size_t i = 0, start = 0; i < curves.ends.size(); start = curves.ends[i++]) {
    TurnRound(curves.elements.data() + start, curves.ends[i] - start, &kept);
    if (kept.empty() || !WantedSide(run, pieces, kept, left, right)) continue;
    ERR_PASS(AppendCurve(state->grid, kept, state));
    ++appended;
  }
  return appended;
}

}  // namespace

int32_t API_ComputeOff(VRONICONTEXT_t* context, double distance, double increment, int32_t count, bool left,
                       bool right) {
  if (context == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (!context->diagramComputed) ERR_RETURN(ERR_FAILED);
  if (!std::isfinite(distance) || !std::isfinite(increment) || distance <= 0 || count < 1) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  VroniKitState* state = context->state;
  const int32_t curvesBefore = state->curves.count;
  const int32_t elementsBefore = state->elements.count;
  int32_t appended = 0;
  int32_t rc = ERR_OK;
  try {
    for (int32_t k = 0; k < count && rc >= 0; ++k) {
      const double d = distance + k * increment;
      if (!(d > 0)) break;
      rc = OffsetAtDistance(state, d * state->grid.scale, left, right);
      if (rc > 0) appended += rc;
    }
  } catch (const std::bad_alloc&) {
    rc = ERR_OUT_OF_MEMORY;
  }
  if (rc < 0) {
    state->curves.count = curvesBefore;
    state->elements.count = elementsBefore;
    ERR_RETURN(rc);
  }
  return appended;
}
