#include "tpos.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdio>

#include "alloc.h"
#include "box.h"
#include "cv.h"
#include "darray.h"
#include "display.h"
#include "error.h"
#include "file.h"
#include "geom.h"
#include "grid.h"
#include "mesh.h"
#include "meshoffsets.h"
#include "moffformill.h"
#include "mtoolquery.h"
#include "tposcont.h"
#include "tposline.h"
#include "tposplane.h"
#include "tposshape.h"
#include "tposvertex.h"
#include "tri.h"
#include "vec3.h"

// The grid's segment collector writes its hits where the chain reads its
// candidates: the two records must share their layout.
static_assert(sizeof(TPOSCAND_t) == sizeof(GRIDHIT_t));
static_assert(offsetof(TPOSCAND_t, z) == offsetof(GRIDHIT_t, value0));
static_assert(offsetof(TPOSCAND_t, kind) == offsetof(GRIDHIT_t, kind));
static_assert(offsetof(TPOSCAND_t, item) == offsetof(GRIDHIT_t, item));
static_assert(offsetof(TPOSCAND_t, flags) == offsetof(GRIDHIT_t, value1));

namespace {

constexpr double kLowest = -DBL_MAX;
// A candidate must lift the tool by more than this to be tried.
constexpr double kLift = 1e-14;
// A face contact counts when no lower than the best by more than this.
constexpr double kFaceSlack = 1e-6;
// A highlighted element keeps or takes a position within this height.
constexpr double kHighlightMargin = 0.001;
// The chain's reach along its segment, as a length.
constexpr double kChainReach = 1e-6;
// A point on a cell border belongs to the higher cell.
constexpr double kCellBias = 1e-6;
// A window border within this many cells of a cell border stays out of it.
constexpr double kFillBias = 1e-14;
// Offset sides are crossed within this of their ends (ten times more on a
// second pass when the first found an odd number of crossings).
constexpr double kSliceTol = 1e-14;
constexpr int32_t kCandidateCapacity = 100;
constexpr int32_t kCellCapacity = 20;
// Room on the stack for the edge and vertex tip segments of a drop's cell.
constexpr int32_t kCellRoom = 256;
// A filled cell's top is worked out for at most this many vertices: cells of
// a large ball's chain hold many, and its drops seldom pass over them all
// (path3axisvalley_bench).
constexpr int32_t kFewVertices = 8;
// Rounding allowances of the ball's height bound: on squared plan distances
// (relative to the squared sizes involved) and on heights.
constexpr double kBoundSquaredSlack = 1e-13;
constexpr double kBoundSlack = 1e-9;
// The line bound of an edge is taken up to this squared slope: the bound's
// rounding grows with the slope.
constexpr double kLineSlopeSquared = 100.0;
// The end bound of an edge needs the line this far inside the ball's reach
// (rho, the half chord of the line within it, as a fraction of the radius).
constexpr double kEndBoundRho = 1e-3;
// The least reach for which a vertex's plan disc test implies its box test.
constexpr double kBoxlessReach = 0.5;
// The margins of the ball's sphere test (BallSkip): on heights, relative to
// 1 plus the sizes involved (ten times kBoundSlack, beyond that bound's slack
// and the rounding of both tests), and on the ball's height above the element
// as a fraction of the radius (above sqrt(kBoundSquaredSlack), the rise the
// radicand's slack allows at the rim).
constexpr double kSkipSlack = 1e-8;
constexpr double kSkipRimRise = 4e-7;
// The band about a circle's reach, relative to 1 plus the sizes involved,
// inside which the segment's own plan distance test is asked (far beyond
// the 1e-14 of its snapping to the ends and the rounding of both measures).
constexpr double kCircleReachMargin = 1e-9;

// A ball end (shank within the cutter) held by an element rises above the
// element's highest point z by no more than sqrt(r^2 - d^2) - r, d the least
// plan distance from the axis to the element. A chain drop skips an element
// whose bound lies below the best height by more than the highlight margin:
// TPosPreferCandidate could never take it (most vertices within reach of a
// sloping face are such). The radius, or 0 where no bound holds.
double BallBoundRadius(const MILLTOOL_t* tool) {
  if (tool->type != MILL_BALL || !(tool->radius > 0) || !std::isfinite(tool->radius)) return 0;
  return MToolIsShankWithinCutter(tool) == 1 ? tool->radius : 0;
}

// True when a ball of the radius, held at squared plan distance d2 by an
// element whose top is z, stays below best less the margin; slack2 widens
// the radicand for the rounding of d2.
bool BallBelowBest(double z, double d2, double slack2, double radius, double best) {
  const double rise = std::sqrt(std::max(0.0, radius * radius - d2) + slack2) - radius;
  return z + rise + kBoundSlack * (1 + std::fabs(z) + radius) < best - kHighlightMargin;
}

// A sufficient test for BallBelowBest of a point element (a vertex) at one
// best height: the ball's centre, held by the element at plan distance d,
// lies at z + sqrt(r^2 - d^2); with h = lowest + r - z (lowest the best less
// the margin) it stays below lowest + r when h > 0 and d^2 + h^2 > r^2.
// Without a square root or slack terms per element this passes over most
// vertices a valley's ball cannot rest on (all but 43 of the 2.95 M the
// bound skips in path3axisvalley_bench, kind 0). Its margins make it skip
// only what BallBelowBest skips, for elements no lower than lowest.
struct BallSkip {
  double top;    // lowest + r
  double least;  // the least h: the rise the radicand's slack allows, plus margins
  double bound;  // r^2 plus margins
};

BallSkip BallSkipAt(double radius, double lowest) {
  const double margin = kSkipSlack * (1 + std::fabs(lowest) + radius);
  return BallSkip{lowest + radius, kSkipRimRise * radius + 2 * margin,
                  radius * radius * (1 + 2 * kBoundSquaredSlack) + 4 * radius * margin};
}

bool BallSkips(const BallSkip& skip, double z, double planSquared) {
  const double h = skip.top - z;
  return h > skip.least && planSquared + h * h > skip.bound;
}

// BallBelowBest for an edge: d from the point to the segment a-b in plan,
// measured in coordinates relative to the point (an end, or the foot on the
// line by the cross product). Inlined into the edge passes: around a call
// they saved and restored their registers for each test (the reference ball
// makes over a million: 33 M instructions of path3axisvalley_bench, kind 0).
[[gnu::always_inline]] inline bool BallBelowBestOverEdge(const POINT3_t& point, const POINT3_t& a, const POINT3_t& b,
                                                         double radius, double best) {
  const double ax = a.x - point.x, ay = a.y - point.y, bx = b.x - point.x, by = b.y - point.y;
  const double dx = bx - ax, dy = by - ay;
  const double planSquared = dx * dx + dy * dy;
  const double along = -(ax * dx + ay * dy);
  const double aSquared = ax * ax + ay * ay, bSquared = bx * bx + by * by;
  double d2 = aSquared;
  if (along >= planSquared) {
    d2 = bSquared;
  } else if (along > 0) {
    const double cross = ax * dy - ay * dx;
    d2 = cross * cross / planSquared;
  }
  const double slack2 = kBoundSquaredSlack * (radius * radius + aSquared + bSquared);
  if (BallBelowBest(std::max(a.z, b.z), d2, slack2, radius, best)) return true;
  // The whole line through a and b holds the ball no higher than its height
  // at the point's plan foot plus rho sqrt(1 + k^2) - radius, rho^2 the
  // radius squared less the squared plan distance to the line, k its slope
  // (the greatest height plus rise along it). On a sloping edge that bound
  // lies far below the higher end's: most edge drops of rough ground were
  // such edges (checksurface_bench). Steep or short edges keep the bound above.
  const double dz = b.z - a.z;
  if (!(planSquared > TPOS_LENGTH_TOL) || !(dz * dz <= kLineSlopeSquared * planSquared)) return false;
  const double cross = ax * dy - ay * dx;
  const double radicand = radius * radius - cross * cross / planSquared + slack2;
  if (!(radicand >= 0)) return false;
  const double rho = std::sqrt(radicand), stretch = std::sqrt(1 + dz * dz / planSquared);
  const double rise = (along / planSquared) * dz;
  const double top = a.z + rise + rho * stretch - radius;
  if (top + kBoundSlack * (1 + std::fabs(a.z) + std::fabs(rise) + radius) < best - kHighlightMargin) return true;
  // That greatest point lies past an end of the edge when the line's rise
  // carries it there: along the edge the height plus rise is concave, so the
  // edge holds the ball no higher than that end does (inside the ball's reach).
  // Near the rim of the reach the point's place is too sensitive to rounding.
  if (!(rho >= kEndBoundRho * radius)) return false;
  const double greatest = along / planSquared + dz * rho / (planSquared * stretch);
  if (!(greatest < 0) && !(greatest > 1)) return false;
  const POINT3_t& end = greatest > 1 ? b : a;
  const double endSquared = greatest > 1 ? bSquared : aSquared;
  return endSquared <= radius * radius && BallBelowBest(end.z, endSquared, slack2, radius, best);
}

// Claims an element for the query: false when it was claimed already.
bool Claim(int32_t* mark, int32_t key) {
  if (MeshMarkIs(*mark, key)) return false;
  MeshMarkSet(mark, key);
  return true;
}

// The edges a chain drop has passed over with their ends: the sides of the
// faces that carried the tool (they and their corners lie in its plane) and
// the edges that touched it (their ends were tested with them). The edges
// are marked in their mesh records as before, their ends held with the
// drop: marking the ends read every side's record, a cache miss a side for
// every face that carried the tool (tahslice_bench). A full list marks the
// ends too, and a null one always does.
struct PassedEdges {
  static constexpr int32_t kRoom = 24;
  const MESHEDGE_t* edges[kRoom];
  int32_t count = 0;
};

// Passes over the edge and its ends for the rest of the drop.
void PassOver(MESHEDGE_t* edge, int32_t key, PassedEdges* passed) {
  MeshMarkSet(&edge->visitMark, key);
  if (passed != nullptr && passed->count < PassedEdges::kRoom) {
    passed->edges[passed->count++] = edge;
    return;
  }
  if (edge->vertA != nullptr) MeshMarkSet(&edge->vertA->visitMark, key);
  if (edge->vertB != nullptr) MeshMarkSet(&edge->vertB->visitMark, key);
}

// PassOver for the face's sides, which are its corners' edges.
void PassOverSides(const MESHTRI_t* triangle, int32_t key, PassedEdges* passed) {
  int32_t n = passed->count;
  if (n + 3 > PassedEdges::kRoom) {
    for (MESHEDGE_t* side : {triangle->e0, triangle->e1, triangle->e2}) {
      if (side != nullptr) PassOver(side, key, nullptr);
    }
    return;
  }
  for (MESHEDGE_t* side : {triangle->e0, triangle->e1, triangle->e2}) {
    if (side == nullptr) continue;
    MeshMarkSet(&side->visitMark, key);
    passed->edges[n++] = side;
  }
  passed->count = n;
}

bool EndPassed(const MESHVERTEX_t* vertex, const PassedEdges* passed) {
  if (passed == nullptr) return false;
  for (int32_t k = 0; k < passed->count; ++k) {
    if (passed->edges[k]->vertA == vertex || passed->edges[k]->vertB == vertex) return true;
  }
  return false;
}

void SetFlag(int32_t* flags, int32_t bit, bool on) { *flags = on ? (*flags | bit) : (*flags & ~bit); }

// The containment test of a face contact: inside and on no side.
int32_t InsideOffSides(const POINT3_t& point, const MESHTRI_t* triangle, bool* inside) {
  MESHEDGE_t* side = nullptr;
  int32_t in = 0;
  ERR_PASS(TriPointInMeshTriangle(&point, triangle, &side, &in));
  *inside = in == 1 && side == nullptr;
  return 0;
}

// The position takes an edge contact: an end of the edge for kinds 1 and 2.
void TakeEdgeContact(MESHEDGE_t* edge, int32_t touched, const POINT3_t& contact, const POINT3_t& tip, int32_t shank,
                     TOOLPOS_t* out) {
  out->contact = contact;
  out->tip = tip;
  if (touched == 1 || touched == 2) {
    out->kind = TPOS_ON_VERTEX;
    out->element = touched == 1 ? edge->vertA : edge->vertB;
  } else {
    out->kind = TPOS_ON_EDGE;
    out->element = edge;
  }
  SetFlag(&out->flags, TPOS_SHANK, shank != 0);
  out->flags |= TPOS_FOUND;
}

// The face of strategy A: contact and tip of the cutter or of a wider shank
// (*shank 1 when the shank disc reached the plane).
int32_t FaceContact(const MILLTOOL_t* tool, const POINT3_t* point, const MESHTRI_t* triangle, const POINT3_t& p0,
                    POINT3_t* contact, POINT3_t* tip, int32_t* touched, int32_t* shank) {
  ERR_PASS(TPosDropToPlane(point, tool, &p0, &triangle->normal, contact, tip, touched));
  *shank = 0;
  if (MToolIsShankWithinCutter(tool) != 0) return 0;
  POINT3_t shankContact{}, shankTip = *point;
  int32_t shankTouched = 0;
  ERR_PASS(TPosDropShankToPlane(point, tool, &p0, &triangle->normal, &shankContact, &shankTip, &shankTouched));
  if (shankTouched != 1) return 0;
  *shank = 1;
  bool inside = false;
  ERR_PASS(InsideOffSides(shankContact, triangle, &inside));
  if (inside && (*touched != 1 || shankTip.z > tip->z + TPOS_SHANK_MARGIN)) {
    *contact = shankContact, *tip = shankTip, *touched = 1;
  }
  return 0;
}

// The cell (i, j), filled first on a grid filled on demand.
int32_t ReadCellAt(const GRID_t* grid, int32_t i, int32_t j, GRIDCELL_t** cell) {
  return GridReadCell(grid, int64_t{i} * grid->ny + j, cell);
}

// Calls visit for every item of a cell list.
template <class Visit>
int32_t ForEachInList(const DPTRARRAY_t* list, Visit visit) {
  if (list == nullptr) return 0;
  void** slot = nullptr;
  for (int32_t k = 0; k < list->count; ++k) {
    slot = DArrayPtrGetNext(list, k, slot);
    if (slot == nullptr) break;
    ERR_PASS(visit(*slot));
  }
  return 0;
}

bool ElementHighlighted(int32_t positionKind, const void* element) {
  if (element == nullptr) return false;
  switch (positionKind) {
    case TPOS_ON_TRIANGLE: return (static_cast<const MESHTRI_t*>(element)->flags & MESH_HIGHLIGHT) != 0;
    case TPOS_ON_EDGE: return (static_cast<const MESHEDGE_t*>(element)->flags & MESH_HIGHLIGHT) != 0;
    case TPOS_ON_VERTEX: return (static_cast<const MESHVERTEX_t*>(element)->flags & MESH_VERTEX_HIGHLIGHT) != 0;
    default: return false;
  }
}

int32_t PositionKindOfTipSeg(int32_t tipsegKind) {
  switch (tipsegKind) {
    case TPOS_TIPSEG_TRIANGLE: return TPOS_ON_TRIANGLE;
    case TPOS_TIPSEG_EDGE: return TPOS_ON_EDGE;
    case TPOS_TIPSEG_VERTEX: return TPOS_ON_VERTEX;
    default: return 0;
  }
}

// ---- Chains ----

// How an end of a tip segment is written: whole, every other field zero (the
// public slicing, TPosCellsCollectTipSegs and the tip segments over an edge's
// corners kept by the grid's gathering); or its tip, contact and element
// alone, the rest left as the slot held it (the projector's tip segments,
// TPosCellsCollectTipSegsWithPoints: they go to its array, emptied without
// zeroing, and the chain drops read no other field of an end: 3.5 M
// instructions fewer at 50 levels on the hemisphere, tahfinish_bench).
enum class EndFill { kWhole, kReadFields };

// An end of a tip segment, set in place: its tip, and for a face the contact
// and side. Set only when the end moves, rather than made aside and copied at
// every crossing (tahslice_bench).
template <EndFill kFill = EndFill::kWhole>
void SetEnd(const POINT3_t& tip, const POINT3_t& contact, void* element, TOOLPOS_t* end) {
  if constexpr (kFill == EndFill::kWhole) TPosClear(end);
  end->tip = tip;
  end->contact = contact;
  end->element = element;
}

template <EndFill kFill = EndFill::kWhole>
void SetEnd(const POINT3_t& tip, TOOLPOS_t* end) {
  SetEnd<kFill>(tip, POINT3_t{0, 0, 0}, nullptr, end);
}

// Whether a window (a tip segment's or a cell's edge record's) reaches t.
template <class Windowed>
bool InReach(const Windowed& windowed, double t, double tol) {
  return windowed.minpar <= t + tol && t - tol <= windowed.maxpar;
}

template <class Visit>
int32_t ForEachTipSeg(const PTRARRAY_t* cell, int16_t kind, Visit visit) {
  for (int32_t k = 0; k < cell->count; ++k) {
    auto* tipseg = static_cast<TIPSEG_t*>(cell->items[k]);
    if (tipseg != nullptr && tipseg->kind == kind) ERR_PASS(visit(tipseg));
  }
  return 0;
}

// The direction of the line a slicing crosses an item's sides with: any, or
// along an axis, its ends' x (kAlongY) or y (kAlongX) the same bit for bit.
// Along an axis the line's other difference is zero, and the crossing leaves
// out its products: a zero product taken from a finite one changes nothing
// but the sign of a zero, and a zero denominator or numerator counts as zero
// either way, so the crossings are the same bit for bit (the items' points
// are finite: their boxes are). The raster's sides run along its lines.
enum class LineAxis { kAny, kAlongX, kAlongY };

// Where a line crosses one side a0-a1: the crossing's XY, its parameter t
// on the side and u on the line; false for parallel lines or a crossing
// beyond the side by more than tol (x, y and u then not set).
// CvxIntersectLines's operations in their order, inline: every candidate
// item is sliced along every segment, and the call with its checks cost as
// much as the arithmetic (tahfinish_bench). The side's parameter is tested
// before the rest is worked out: most sides of an item miss the line (10 M
// instructions fewer at 50 levels on the hemisphere, tahfinish_bench).
template <LineAxis kAxis = LineAxis::kAny>
bool CrossSide(const POINT3_t& a0, const POINT3_t& a1, const POINT3_t& start, const POINT3_t& end, double tol,
               double* x, double* y, double* t, double* u) {
  const double sideX = a1.x - a0.x, sideY = a1.y - a0.y;
  const double fromX = start.x - a0.x, fromY = start.y - a0.y;
  double denominator = 0.0, along = 0.0;
  if constexpr (kAxis == LineAxis::kAlongY) {
    const double lineY = end.y - start.y;
    denominator = -(lineY * sideX);
    along = -(fromX * lineY);
  } else if constexpr (kAxis == LineAxis::kAlongX) {
    const double lineX = end.x - start.x;
    denominator = lineX * sideY;
    along = fromY * lineX;
  } else {
    const double lineX = end.x - start.x, lineY = end.y - start.y;
    denominator = lineX * sideY - lineY * sideX;
    along = fromY * lineX - fromX * lineY;
  }
  if (std::fabs(denominator) <= EPS_ZERO) return false;
  if (std::fabs(along) <= EPS_ZERO) along = 0.0;
  *t = along / denominator;
  if (!(*t >= -tol && *t <= 1 + tol)) return false;
  double across = fromY * sideX - fromX * sideY;
  if (std::fabs(across) <= EPS_ZERO) across = 0.0;
  *u = across / denominator;
  *x = a0.x + *t * sideX;
  *y = a0.y + *t * sideY;
  return true;
}

// The crossing that sets one end of a window: the side crossed (-1 none
// yet), its parameter on it and the crossing's XY.
struct WindowEnd {
  int32_t side = -1;
  double t = 0.0;
  double x = 0.0;
  double y = 0.0;
};

// One pass over the offset triangle's sides: the window's ends taken by the
// crossings further out; the number of sides that moved an end.
template <LineAxis kAxis = LineAxis::kAny>
int32_t SliceTrianglePass(const POINT3_t offset[3], const POINT3_t& start, const POINT3_t& end, double tol,
                          double* minpar, double* maxpar, WindowEnd* enter, WindowEnd* leave) {
  int32_t counted = 0;
  for (int32_t i = 0; i < 3; ++i) {
    const int32_t next = (i + 1) % 3;
    double x = 0, y = 0, t = 0, u = 0;
    if (!CrossSide<kAxis>(offset[i], offset[next], start, end, tol, &x, &y, &t, &u)) continue;
    bool moved = false;
    if (u < *minpar) *minpar = u, *enter = WindowEnd{i, t, x, y}, moved = true;
    if (u > *maxpar) *maxpar = u, *leave = WindowEnd{i, t, x, y}, moved = true;
    if (moved) ++counted;
  }
  return counted;
}

// An end of an offset triangle's window at its crossing: the tip on the
// offset side, the contact on the mesh triangle's side. Set once for the
// crossing that holds the end, not for every crossing that moved it.
template <EndFill kFill>
void SetTriangleEnd(MESHEDGE_t* const sides[3], const POINT3_t corners[3], const POINT3_t offset[3],
                    const WindowEnd& at, TOOLPOS_t* end) {
  const int32_t i = at.side, next = (at.side + 1) % 3;
  const double tipZ = offset[i].z + (offset[next].z - offset[i].z) * at.t;
  const POINT3_t contact = Vec3AddScaled(corners[i], at.t, MathSub(corners[next], corners[i]));
  SetEnd<kFill>(POINT3_t{at.x, at.y, tipZ}, contact, sides[i], end);
}

// TPosSliceOffsetTriangle's slicing, its arguments known to be there.
template <EndFill kFill = EndFill::kWhole, LineAxis kAxis = LineAxis::kAny>
void SliceOffsetTriangle(MESHEDGE_t* const sides[3], const POINT3_t corners[3], const POINT3_t offset[3],
                         const POINT3_t& start, const POINT3_t& end, double* minpar, double* maxpar, TOOLPOS_t* enter,
                         TOOLPOS_t* leave) {
  *minpar = TPOS_NOTHING_Z;
  *maxpar = -TPOS_NOTHING_Z;
  WindowEnd first, last;
  // An odd count: a crossing near a corner fell just outside both sides.
  if (SliceTrianglePass<kAxis>(offset, start, end, kSliceTol, minpar, maxpar, &first, &last) % 2 == 1) {
    (void)SliceTrianglePass<kAxis>(offset, start, end, 10 * kSliceTol, minpar, maxpar, &first, &last);  // a count
  }
  if (first.side >= 0) SetTriangleEnd<kFill>(sides, corners, offset, first, enter);
  if (last.side >= 0) SetTriangleEnd<kFill>(sides, corners, offset, last, leave);
}

// TPosSliceQuad's slicing, its arguments known to be there. Inline: the
// side drops slice as many edges as faces (3 M instructions fewer at 50
// levels on the hemisphere, tahfinish_bench).
template <EndFill kFill = EndFill::kWhole, LineAxis kAxis = LineAxis::kAny>
inline void SliceQuad(const POINT3_t corners[4], const POINT3_t& start, const POINT3_t& end, double* minpar,
                      double* maxpar, TOOLPOS_t* enter, TOOLPOS_t* leave) {
  *minpar = TPOS_NOTHING_Z;
  *maxpar = -TPOS_NOTHING_Z;
  // Round the rectangle: c0, c1, c3, c2.
  constexpr int32_t kOrder[5] = {0, 1, 3, 2, 0};
  WindowEnd first, last;
  for (int32_t s = 0; s < 4; ++s) {
    double x = 0, y = 0, t = 0, u = 0;
    if (!CrossSide<kAxis>(corners[kOrder[s]], corners[kOrder[s + 1]], start, end, TPOS_PARAM_TOL, &x, &y, &t, &u)) {
      continue;
    }
    if (u < *minpar) *minpar = u, first = WindowEnd{s, t, x, y};
    if (u > *maxpar) *maxpar = u, last = WindowEnd{s, t, x, y};
  }
  if (first.side >= 0) SetEnd<kFill>(POINT3_t{first.x, first.y, 0}, enter);
  if (last.side >= 0) SetEnd<kFill>(POINT3_t{last.x, last.y, 0}, leave);
}

// Where the slicing writes a tip segment: straight into the array's next
// slot while there is room (the caller reserves one per candidate), so that
// appending it copies nothing (ArrayAppend takes an element from its own
// buffer); else aside.
TIPSEG_t* NextTipSegSlot(ARRAY_t* tipsegs, TIPSEG_t* aside) {
  if (tipsegs->count >= tipsegs->capacity) return aside;
  return static_cast<TIPSEG_t*>(tipsegs->data) + tipsegs->count;
}

// An edge, or one of its ends, is highlighted: a chain drop over its tip
// segment may then keep a lower element (TPosPreferCandidate).
bool EdgeOrEndHighlighted(const MESHEDGE_t* edge) {
  return (edge->flags & MESH_HIGHLIGHT) != 0 ||
         (edge->vertA != nullptr && (edge->vertA->flags & MESH_VERTEX_HIGHLIGHT) != 0) ||
         (edge->vertB != nullptr && (edge->vertB->flags & MESH_VERTEX_HIGHLIGHT) != 0);
}

// Appends the tip segment whose ends and window the slicing wrote in place
// (own ends, not zeroed and copied in again for every candidate:
// tahslice_bench). The caller reads the highlight where the element is at
// hand, rather than the cell fill reaching into the mesh again for every
// record (tahslice_bench). tipseg: where NextTipSegSlot had it written.
int32_t AppendTipSeg(void* element, int16_t kind, bool highlighted, void* source, TIPSEG_t* tipseg, ARRAY_t* tipsegs) {
  tipseg->element = element;
  tipseg->kind = kind;
  tipseg->highlighted = highlighted ? 1 : 0;
  tipseg->source = source;
  // While there is room it lies in the next slot: taken by the count alone,
  // as ArrayAppend takes it, without the call and its checks (three million
  // tip segments at 200 levels on the hemisphere, tahslice_bench).
  if (tipsegs->count < tipsegs->capacity) {
    ++tipsegs->count;
    tipsegs->highWater = std::max(tipsegs->highWater, tipsegs->count);
    return 0;
  }
  ERR_PASS(ArrayAppend(tipseg, tipsegs));
  return 0;
}

// A slot written for a candidate without a window is zeroed again: free
// slots of a zeroed array stay zero.
void ReleaseTipSegSlot(TIPSEG_t* tipseg) { *tipseg = TIPSEG_t{}; }

// A window found on both sides and not empty.
bool WindowFound(double minpar, double maxpar) {
  return minpar != TPOS_NOTHING_Z && maxpar != -TPOS_NOTHING_Z && minpar != maxpar;
}

// Whether the points' coordinates along the line's axis (x for kAlongX, y
// for kAlongY) are finite, as the crossings along it need for the products
// they leave out (a sum that overflows says no: the points are then sliced
// as along any line, with the same crossings).
template <LineAxis kAxis>
bool AxisCoordinatesFinite(const POINT3_t* points, int32_t count) {
  if constexpr (kAxis == LineAxis::kAny) return false;
  double sum = 0.0;
  for (int32_t k = 0; k < count; ++k) sum += kAxis == LineAxis::kAlongX ? points[k].x : points[k].y;
  return std::isfinite(sum);
}

// read: the item's points read before (TPOSITEMPOINTS_t), or null; kOwnFill
// says how the window's ends are written when the points are read here;
// kAxis the line's along an axis, for points read before and for those read
// here without the public slicing.
template <EndFill kOwnFill, LineAxis kAxis = LineAxis::kAny>
int32_t TipSegOfTriangle(const POINT3_t& start, const POINT3_t& end, OFFSETTRI_t* record, const TPOSITEMPOINTS_t* read,
                         ARRAY_t* tipsegs) {
  MESHTRI_t* triangle = record->triangle;
  if (triangle == nullptr || !MeshIsLive(triangle->flags)) return 0;
  MESHEDGE_t* const sides[3] = {triangle->e0, triangle->e1, triangle->e2};
  TIPSEG_t aside;
  TIPSEG_t* tipseg = NextTipSegSlot(tipsegs, &aside);  // a found window has set both ends
  int32_t status = 0;
  POINT3_t own[6];
  if (read == nullptr) ERR_PASS(OffsetGeomTriangleGetPoints(record, own, own + 3));
  if (read == nullptr && kOwnFill == EndFill::kWhole) {
    status = TPosSliceOffsetTriangle(sides, own, own + 3, &start, &end, &tipseg->minpar, &tipseg->maxpar,
                                     &tipseg->tip[0], &tipseg->tip[1]);
  } else if (read != nullptr || AxisCoordinatesFinite<kAxis>(own + 3, 3)) {
    // Points read before come with a side drop's given candidates: sliced
    // without the checks and the call of the public slicing (8 M
    // instructions fewer at 50 levels on the hemisphere, tahfinish_bench).
    // The projector's own points are sliced alike along a scan line's axis
    // (52 M instructions fewer at 200 levels on the hemisphere,
    // tahslice_bench, with the edges').
    const POINT3_t* points = read != nullptr ? read->points : own;
    SliceOffsetTriangle<EndFill::kReadFields, kAxis>(sides, points, points + 3, start, end, &tipseg->minpar,
                                                     &tipseg->maxpar, &tipseg->tip[0], &tipseg->tip[1]);
  } else {
    // The projector's own points: its ends were cleared for every face of
    // every line (tahslice_bench).
    SliceOffsetTriangle<EndFill::kReadFields>(sides, own, own + 3, start, end, &tipseg->minpar, &tipseg->maxpar,
                                              &tipseg->tip[0], &tipseg->tip[1]);
  }
  if (status < 0 || !WindowFound(tipseg->minpar, tipseg->maxpar)) {
    ReleaseTipSegSlot(tipseg);
    ERR_PASS(status);
    return 0;
  }
  const bool highlighted = (triangle->flags & MESH_HIGHLIGHT) != 0;
  ERR_PASS(AppendTipSeg(triangle, TPOS_TIPSEG_TRIANGLE, highlighted, record, tipseg, tipsegs));
  return 0;
}

// corners: the edge's four corners read before (OffsetGeomEdgeGetCorners),
// or null; kFill says how their window's ends are written, kOwnFill how
// those of corners read here are, kAxis the line's for corners read before
// and for those read here written as kFill says. frame: without corners,
// the edge's plan frame read before (the corners are then made in it, as
// those read here), or null.
template <EndFill kFill, EndFill kOwnFill, LineAxis kAxis = LineAxis::kAny>
int32_t TipSegOfEdge(const POINT3_t& start, const POINT3_t& end, OFFSETEDGE_t* record, const POINT3_t* corners,
                     const OFFSETEDGEFRAME_t* frame, ARRAY_t* tipsegs) {
  MESHEDGE_t* edge = record->edge;
  if (edge == nullptr || !MeshIsLive(edge->flags) || (edge->flags & MESH_EDGE_HAS_OFFSET) == 0) return 0;
  TIPSEG_t aside;
  TIPSEG_t* tipseg = NextTipSegSlot(tipsegs, &aside);  // a found window has set both ends
  int32_t status = 0;
  POINT3_t own[4];
  if (corners == nullptr && frame != nullptr) {
    OffsetEdgeFrameCorners(*frame, *record, own);
  } else if (corners == nullptr) {
    ERR_PASS(OffsetGeomEdgeGetCorners(record, own));
  }
  if (corners == nullptr && kOwnFill == EndFill::kWhole) {
    status = TPosSliceQuad(own, &start, &end, &tipseg->minpar, &tipseg->maxpar, &tipseg->tip[0], &tipseg->tip[1]);
  } else if (corners != nullptr || (kFill == kOwnFill && AxisCoordinatesFinite<kAxis>(own, 4))) {
    // As for a face's points read before, or read here along an axis.
    const POINT3_t* quad = corners != nullptr ? corners : own;
    SliceQuad<kFill, kAxis>(quad, start, end, &tipseg->minpar, &tipseg->maxpar, &tipseg->tip[0], &tipseg->tip[1]);
  } else {
    SliceQuad<kOwnFill>(own, start, end, &tipseg->minpar, &tipseg->maxpar, &tipseg->tip[0], &tipseg->tip[1]);
  }
  if (status < 0 || !WindowFound(tipseg->minpar, tipseg->maxpar)) {
    ReleaseTipSegSlot(tipseg);
    ERR_PASS(status);
    return 0;
  }
  ERR_PASS(AppendTipSeg(edge, TPOS_TIPSEG_EDGE, EdgeOrEndHighlighted(edge), record, tipseg, tipsegs));
  return 0;
}

// A slicing segment as the circle slicing reads it (TPosSliceCircle's
// terms), worked out once a segment rather than once a circle: a large
// ball's probes slice hundreds of vertex circles each, and every one took a
// root and two divisions for the same values (path3axisvalley_bench kind 0).
struct CircleLine {
  POINT3_t start;
  double dx, dy;         // end - start in plan
  double length;         // its plan length
  double ux, uy;         // dx and dy over the length
  double lengthSquared;  // dx^2 + dy^2
  double size;           // 1 plus the ends' plan coordinates' magnitudes
};

CircleLine CircleLineOf(const POINT3_t& start, const POINT3_t& end) {
  const double length = Vec3DistanceXY(start, end);
  const double dx = end.x - start.x, dy = end.y - start.y;
  const double size = 1 + std::fabs(start.x) + std::fabs(start.y) + std::fabs(end.x) + std::fabs(end.y);
  return CircleLine{start, dx, dy, length, dx / length, dy / length, dx * dx + dy * dy, size};
}

// TPosSliceCircle over a line without the length check.
void SliceCircleOn(const CircleLine& line, double centreX, double centreY, double radius, double* minpar,
                   double* maxpar, TOOLPOS_t* enter, TOOLPOS_t* leave) {
  const double along = (centreX - line.start.x) * line.ux + (centreY - line.start.y) * line.uy;
  *minpar = (along - radius) / line.length;
  *maxpar = (along + radius) / line.length;
  const auto at = [&line](double parameter, TOOLPOS_t* out) {
    const double distance = parameter * line.length;
    SetEnd(POINT3_t{line.start.x + line.ux * distance, line.start.y + line.uy * distance, line.start.z}, out);
  };
  at(*minpar, enter);
  at(*maxpar, leave);
}

// Whether the point lies farther than reach from start-end in plan as
// CvClosestPointOnSegment2D measures it: the distance to the projection or
// to an end it snaps to, a point of the segment, so never below the
// segment's own distance and above it by no more than the snapping (within
// 1e-14 of the parameter) and rounding. Outside a band about the reach the
// segment's distance, worked out here without a root, decides; inside it
// the measure itself (most of a probe's vertex circles lie well within the
// reach: path3axisvalley_bench kind 0).
bool BeyondReach(const CircleLine& line, const POINT3_t& start, const POINT3_t& end, const POINT3_t& point,
                 double reach) {
  const double wx = point.x - line.start.x, wy = point.y - line.start.y;
  const double t = std::clamp((wx * line.dx + wy * line.dy) / line.lengthSquared, 0.0, 1.0);
  const double ex = wx - t * line.dx, ey = wy - t * line.dy;
  const double squared = ex * ex + ey * ey;
  const double margin =
      kCircleReachMargin * (std::fabs(reach) + line.length + line.size + std::fabs(point.x) + std::fabs(point.y));
  const double inner = reach - margin, outer = reach + margin;
  if (inner > 0 && squared < inner * inner) return false;
  if (outer > 0 && squared > outer * outer) return true;
  POINT3_t foot{};
  double parameter = 0, distance = 0;
  (void)CvClosestPointOnSegment2D(&point, &start, &end, &foot, &parameter, &distance);  // always 0
  return distance > reach;
}

// line: start-end's, its plan length above TPOS_LENGTH_TOL or not a number.
int32_t TipSegOfCircle(const CircleLine& line, const POINT3_t& start, const POINT3_t& end, double reach,
                       OFFSETCIRCLE_t* record, ARRAY_t* tipsegs) {
  MESHVERTEX_t* vertex = record->vertex;
  if (vertex == nullptr || !MeshIsLive(vertex->flags)) return 0;
  if (BeyondReach(line, start, end, MeshVertexPosition(vertex), reach)) return 0;
  TIPSEG_t aside;
  TIPSEG_t* tipseg = NextTipSegSlot(tipsegs, &aside);  // the slicing sets both ends
  SliceCircleOn(line, record->centreX, record->centreY, record->radius, &tipseg->minpar, &tipseg->maxpar,
                &tipseg->tip[0], &tipseg->tip[1]);
  if (tipseg->minpar == tipseg->maxpar) {
    ReleaseTipSegSlot(tipseg);
    return 0;
  }
  const bool highlighted = (vertex->flags & MESH_VERTEX_HIGHLIGHT) != 0;
  ERR_PASS(AppendTipSeg(vertex, TPOS_TIPSEG_VERTEX, highlighted, record, tipseg, tipsegs));
  return 0;
}

// The cell at position cell (in cells from the chain's start) kept within
// the chain, 0 for a position that is no number: that of its truncation, but
// without std::trunc, which takes nine instructions a drop without SSE 4.1
// (tahslice_bench). The clamps are the same: count - 1 is whole, so a
// position lies at or past it when its truncation does, and one between 0
// and 1 takes cell 0 either way; below count - 1 the conversion truncates.
int32_t ClampedCell(double cell, int32_t count) {
  if (!(cell > 0)) return 0;
  return cell >= count - 1 ? count - 1 : static_cast<int32_t>(cell);
}

// TPosPreferCandidate's rule, inline in the chain drops: they ask it for
// every element that lifts the tool (tahfinish_bench).
bool PreferCandidate(double best, const TOOLPOS_t* pos, double z, const TIPSEG_t* tipseg) {
  if (best <= kLowest) return true;
  const bool candidate = tipseg != nullptr && ElementHighlighted(PositionKindOfTipSeg(tipseg->kind), tipseg->element);
  const bool current = pos != nullptr && ElementHighlighted(pos->kind, pos->element);
  if (candidate == current) return z > best;
  return candidate ? z >= best - kHighlightMargin : z > best + kHighlightMargin;
}

// A face of the chain at parameter t: interpolated between the ends of its
// tip segment. In all three passes the window is tested before the element
// is claimed: an element has one tip segment a chain, so the claim of one
// whose window misses the query guards nothing, and skipping it leaves the
// mesh record unread and unwritten (most of a cell's faces and half its
// edges miss the query: path3axisvalley_bench). inReach: the window is
// known to hold t.
void DropOnFace(int32_t key, const POINT3_t& point, TIPSEG_t* tipseg, double t, double tol, bool inReach,
                double* best, TOOLPOS_t* out, int32_t* found, PassedEdges* passed) {
  auto* triangle = static_cast<MESHTRI_t*>(tipseg->element);
  if (!(inReach || InReach(*tipseg, t, tol)) || !Claim(&triangle->visitMark, key) || !MeshIsLive(triangle->flags)) {
    return;
  }
  // A vertical face never carries the tool; its edges do.
  if (std::fabs(triangle->normal.z) <= TPOS_VERTICAL_NZ) return;
  const POINT3_t& enter = tipseg->tip[0].tip;
  const POINT3_t& leave = tipseg->tip[1].tip;
  if (enter.z < *best - kHighlightMargin && leave.z < *best - kHighlightMargin) return;
  const double span = Vec3DistanceXY(enter, leave);
  if (span <= TPOS_LENGTH_TOL) return;
  const double c = Vec3DistanceXY(enter, point) / span;
  if (c > 1 + tol) return;
  // The face carries the tool here: its sides and corners lie in its plane
  // and cannot lift the tool above it.
  PassOverSides(triangle, key, passed);
  const double z = enter.z + (leave.z - enter.z) * c;
  if (!PreferCandidate(*best, out, z, tipseg)) return;
  const POINT3_t& from = tipseg->tip[0].contact;
  out->contact = Vec3AddScaled(from, c, MathSub(tipseg->tip[1].contact, from));
  out->tip = POINT3_t{point.x, point.y, z};
  out->normal = triangle->normal;
  out->kind = TPOS_ON_TRIANGLE;
  out->element = triangle;
  out->flags |= TPOS_FOUND;
  *found = 1;
  *best = z;
}

// An edge's drop: contact, tip, and where and how it touched.
struct EdgeDrop {
  POINT3_t contact{}, tip{};
  int32_t touched = 0, shank = 0;
};

// A known edge's drop at the point, made before the edge pass: the pass
// takes it in that edge's turn, and passes over other edges that cannot
// reach its height. Without highlighted elements the pass keeps the first
// edge of the greatest height, which such edges never are.
struct EdgeFloor {
  const MESHEDGE_t* edge = nullptr;
  EdgeDrop drop;
};

// TPosDropToEdge's drop of the edge a-b; ball as BallBoundRadius gives it.
// A ball end whose shank stays within it is the ball's edge test alone, so
// that test is asked directly: the whole tool's checks, copies and dispatch
// around it took a third of an edge drop (path3axisvalley_bench kind 0).
int32_t DropToEdge(const MILLTOOL_t* tool, double ball, const POINT3_t& point, const POINT3_t& a, const POINT3_t& b,
                   EdgeDrop* drop) {
  if (ball > 0) {
    drop->shank = 0;
    ERR_PASS(TPosBallOnOwnEdge(point, ball, a, b, &drop->contact, &drop->tip, &drop->touched));
    return 0;
  }
  ERR_PASS(TPosDropToEdge(&point, tool, &a, &b, &drop->contact, &drop->tip, &drop->touched, &drop->shank));
  return 0;
}

// TPosDropToVertex's drop on the vertex at position alike (the shank is not
// asked for).
int32_t DropToVertex(const MILLTOOL_t* tool, double ball, const POINT3_t& point, const POINT3_t& position,
                     POINT3_t* tip, int32_t* touched) {
  if (ball > 0) {
    TPosBallOverPoint(point, ball, position, tip, touched);
    return 0;
  }
  int32_t shank = 0;
  ERR_PASS(TPosDropToVertex(&point, tool, &position, tip, touched, &shank));
  return 0;
}

// The drop on an edge of the tip segment that passed its bounds, or the
// known one's drop as the floor holds it; ball as DropToEdge takes it.
int32_t DropOnEdge(int32_t key, const MILLTOOL_t* tool, double ball, const POINT3_t& point, TIPSEG_t* tipseg,
                   const POINT3_t& a, const POINT3_t& b, const EdgeFloor* known, double* best, TOOLPOS_t* out,
                   int32_t* found, PassedEdges* passed) {
  auto* edge = static_cast<MESHEDGE_t*>(tipseg->element);
  EdgeDrop drop;
  if (known != nullptr) {
    drop = known->drop;  // the same drop, made before the pass
  } else {
    ERR_PASS(DropToEdge(tool, ball, point, a, b, &drop));
  }
  if (drop.touched == 0) return 0;
  // The edge test covers its ends (the edge itself is claimed already).
  PassOver(edge, key, passed);
  if (!PreferCandidate(*best, out, drop.tip.z, tipseg)) return 0;
  TakeEdgeContact(edge, drop.touched, drop.contact, drop.tip, drop.shank, out);
  *found = 1;
  *best = drop.tip.z;
  return 0;
}

// The edge pass of a chain drop (see TPosDropOverCellEdges) over the edge
// tip segments forEach hands out in order; ball as BallBoundRadius gives it;
// floor (with kFloored) as EdgeFloor says; passed as PassedEdges says.
template <bool kFloored = false, class ForEach>
int32_t DropOnCellEdges(ForEach forEach, int32_t key, const MILLTOOL_t* tool, double ball, const POINT3_t& point,
                        double t, double tol, double margin, double* best, TOOLPOS_t* out, int32_t* found,
                        PassedEdges* passed, const EdgeFloor* floor = nullptr) {
  ERR_PASS(forEach([&](TIPSEG_t* tipseg) -> int32_t {
    auto* edge = static_cast<MESHEDGE_t*>(tipseg->element);
    if (!InReach(*tipseg, t, tol) || !Claim(&edge->visitMark, key)) return 0;
    if (edge->vertA == nullptr || edge->vertB == nullptr) return 0;
    const bool known = kFloored && floor->edge == edge;
    const POINT3_t a = MeshVertexPosition(edge->vertA), b = MeshVertexPosition(edge->vertB);
    const double lift = kFloored && !known ? std::max(*best, floor->drop.tip.z) : *best;
    if (std::max(a.z, b.z) < lift - margin) return 0;
    // Skipped, the edge leaves its ends unmarked: their own bounds are no higher.
    if (ball > 0 && BallBelowBestOverEdge(point, a, b, ball, lift)) return 0;
    ERR_PASS(DropOnEdge(key, tool, ball, point, tipseg, a, b, known ? floor : nullptr, best, out, found, passed));
    return 0;
  }));
  return 0;
}

// DropOnCellEdges over a filled cell's edge records [first, last): an edge
// is claimed only once its window and height say it may hold the tool, so
// the tip segments and mesh records of the others stay unread
// (path3axisvalley_bench, pattern kind 0).
template <bool kFloored = false>
int32_t DropOnEdgeRecords(const TPOSCELLEDGE_t* first, const TPOSCELLEDGE_t* last, int32_t key,
                          const MILLTOOL_t* tool, double ball, const POINT3_t& point, double t, double tol,
                          double margin, double* best, TOOLPOS_t* out, int32_t* found, PassedEdges* passed,
                          const EdgeFloor* floor = nullptr) {
  const double low = t + tol, high = t - tol;  // InReach's bounds
  // The height an edge's top must reach without a floor, kept with the best
  // height rather than worked out again for every record (tahfinish_bench).
  double lowest = *best - margin;
  for (const TPOSCELLEDGE_t* record = first; record != last; ++record) {
    // One branch for the window: it misses t on most records and either
    // side misses as often (tahslice_bench).
    if ((static_cast<int32_t>(record->minpar <= low) & static_cast<int32_t>(high <= record->maxpar)) == 0) continue;
    const bool known = kFloored && floor->edge == record->edge;
    const double lift = kFloored && !known ? std::max(*best, floor->drop.tip.z) : *best;
    const POINT3_t &a = record->a, &b = record->b;
    if (std::max(a.z, b.z) < (kFloored ? lift - margin : lowest)) continue;
    if (!Claim(&record->edge->visitMark, key)) continue;
    if (ball > 0 && BallBelowBestOverEdge(point, a, b, ball, lift)) continue;
    ERR_PASS(
        DropOnEdge(key, tool, ball, point, record->tipseg, a, b, known ? floor : nullptr, best, out, found, passed));
    lowest = *best - margin;
  }
  return 0;
}

// The vertex pass alike.
template <class ForEach>
int32_t DropOnCellVertices(ForEach forEach, int32_t key, const MILLTOOL_t* tool, double ball, const POINT3_t& point,
                           double t, double tol, double* best, TOOLPOS_t* out, int32_t* found,
                           const PassedEdges* passed) {
  const double reach = MToolGetMaxRadius(0, tool);
  const double slack2 = kBoundSquaredSlack * ball * ball;
  ERR_PASS(forEach([&](TIPSEG_t* tipseg) -> int32_t {
    auto* vertex = static_cast<MESHVERTEX_t*>(tipseg->element);
    if (!InReach(*tipseg, t, tol) || EndPassed(vertex, passed) || !Claim(&vertex->visitMark, key)) return 0;
    if (vertex->z < *best - kHighlightMargin) return 0;
    const double dx = vertex->x - point.x, dy = vertex->y - point.y;
    if (std::fabs(dx) > reach + TPOS_RADIUS_TOL || std::fabs(dy) > reach + TPOS_RADIUS_TOL ||
        dx * dx + dy * dy > reach * reach + TPOS_RADIUS_TOL) {
      return 0;
    }
    if (ball > 0 && BallBelowBest(vertex->z, dx * dx + dy * dy, slack2, ball, *best)) return 0;
    const POINT3_t position = MeshVertexPosition(vertex);
    POINT3_t tip{};
    int32_t touched = 0;
    ERR_PASS(DropToVertex(tool, ball, point, position, &tip, &touched));
    if (touched != 1 || !PreferCandidate(*best, out, tip.z, tipseg)) return 0;
    out->tip = tip;
    out->contact = position;
    out->kind = TPOS_ON_VERTEX;
    out->element = vertex;
    out->flags |= TPOS_FOUND;
    *found = 1;
    *best = tip.z;
    return 0;
  }));
  return 0;
}

// DropOnVertexRecords's loop from a record not below the lowest height,
// kBoxed and kBall its box test and ball bound: taken out of the loop, they
// were asked again for every record (path3axisvalley_bench kind 0).
template <bool kBoxed, bool kBall>
[[gnu::always_inline]] inline int32_t VertexRecordsPass(const TPOSCELLVERTEX_t* first, const TPOSCELLVERTEX_t* last,
                                                        int32_t key, const MILLTOOL_t* tool, double ball,
                                                        double reach, const POINT3_t& point, double t, double tol,
                                                        double* best, TOOLPOS_t* out, int32_t* found,
                                                        const PassedEdges* passed) {
  const double slack2 = kBoundSquaredSlack * ball * ball;
  const double box = reach + TPOS_RADIUS_TOL, disc = reach * reach + TPOS_RADIUS_TOL;
  const double low = t + tol, high = t - tol;  // InReach's bounds
  const double px = point.x, py = point.y;
  double height = *best;
  // The height test goes first: it passes over more records than the window
  // does (0.9 % of the valley driver's instructions, path3axisvalley_bench
  // kind 0).
  double lowest = height - kHighlightMargin;
  BallSkip skip = BallSkipAt(ball, lowest);
  for (const TPOSCELLVERTEX_t* record = first; record != last; ++record) {
    const double z = record->z;
    if (z < lowest) continue;
    if (!(record->minpar <= low && high <= record->maxpar)) continue;
    const double dx = record->x - px, dy = record->y - py;
    if (kBoxed && (std::fabs(dx) > box || std::fabs(dy) > box)) continue;
    const double planSquared = dx * dx + dy * dy;
    if (planSquared > disc) continue;
    if (kBall && (BallSkips(skip, z, planSquared) || BallBelowBest(z, planSquared, slack2, ball, height))) continue;
    TIPSEG_t* tipseg = record->tipseg;
    auto* vertex = static_cast<MESHVERTEX_t*>(tipseg->element);
    if (EndPassed(vertex, passed) || !Claim(&vertex->visitMark, key)) continue;
    const POINT3_t position = MeshVertexPosition(vertex);
    POINT3_t tip{};
    int32_t touched = 0;
    ERR_PASS(DropToVertex(tool, kBall ? ball : 0, point, position, &tip, &touched));
    if (touched != 1 || !PreferCandidate(height, out, tip.z, tipseg)) continue;
    out->tip = tip;
    out->contact = position;
    out->kind = TPOS_ON_VERTEX;
    out->element = vertex;
    out->flags |= TPOS_FOUND;
    *found = 1;
    height = tip.z;
    lowest = height - kHighlightMargin;
    skip = BallSkipAt(ball, lowest);
    *best = height;
  }
  return 0;
}

// DropOnCellVertices over a filled cell's vertex records [first, last) as
// one plain loop over locals, the best height among them: a large ball's
// cells hold many vertices (the valley driver's reference ball five times the
// pencil cutter's; through the visitor its run took 2.3 % more instructions:
// path3axisvalley_bench, pattern kind 0). A vertex is claimed only once its
// record says it may hold the tool: the claim guards nothing against a
// vertex that cannot, whose tip segment and mesh record then stay unread.
// Inline in DropOverCells: called, its fourteen arguments and the skip loop
// on its own cost 78 M instructions more (tahslice_bench).
[[gnu::always_inline]] inline int32_t DropOnVertexRecords(const TPOSCELLVERTEX_t* first, const TPOSCELLVERTEX_t* last,
                                                          int32_t key, const MILLTOOL_t* tool, double ball,
                                                          double reach, const POINT3_t& point, double t, double tol,
                                                          double* best, TOOLPOS_t* out, int32_t* found,
                                                          const PassedEdges* passed) {
  // The records below the lowest height the loop takes are passed over
  // before its set-up: in most cells of a slicing that is all of them (the
  // loop's first test, so the same records; tahslice_bench).
  const double lowest = *best - kHighlightMargin;
  while (first != last && first->z < lowest) ++first;
  // Most cells of a small ball's chain hold no vertex (the pencil driver's).
  if (first == last) return 0;
  // From half a unit of reach on, the disc test alone rejects whatever the
  // box test would: (reach + tol)^2 then exceeds reach^2 + tol by tol^2 and
  // more, far beyond rounding (the reference ball's vertex pass: 1.2 % of the
  // valley driver's instructions, path3axisvalley_bench kind 0).
  const bool boxed = !(reach >= kBoxlessReach);
  if (boxed && ball > 0) {
    ERR_PASS((VertexRecordsPass<true, true>(first, last, key, tool, ball, reach, point, t, tol, best, out, found,
                                             passed)));
  } else if (boxed) {
    ERR_PASS((VertexRecordsPass<true, false>(first, last, key, tool, ball, reach, point, t, tol, best, out, found,
                                              passed)));
  } else if (ball > 0) {
    ERR_PASS((VertexRecordsPass<false, true>(first, last, key, tool, ball, reach, point, t, tol, best, out, found,
                                              passed)));
  } else {
    ERR_PASS((VertexRecordsPass<false, false>(first, last, key, tool, ball, reach, point, t, tol, best, out, found,
                                               passed)));
  }
  return 0;
}

// The grid cell's triangles as candidates of strategy A.
int32_t CollectFromCell(int32_t key, const GRIDCELL_t* cell, const double window[4], double threshold,
                        ARRAY_t* candidates) {
  ERR_PASS(ForEachInList(cell->triangles, [&](void* item) -> int32_t {
    auto* triangle = static_cast<MESHTRI_t*>(item);
    if (triangle == nullptr || !Claim(&triangle->visitMark, key) || !MeshIsLive(triangle->flags)) return 0;
    BOX_t box;
    ERR_PASS(MeshTriangleGetBox(triangle, &box));
    // Not below the threshold, and a number (the sort needs an order).
    if (!(box.maxZ >= threshold - kFaceSlack)) return 0;
    if (box.maxX < window[0] || box.minX > window[1] || box.maxY < window[2] || box.minY > window[3]) return 0;
    const TPOSCAND_t candidate{box.maxZ, GRID_ITEM_TRIANGLE, triangle, 0};
    ERR_PASS(ArrayAppend(&candidate, candidates));
    return 0;
  }));
  return 0;
}

// TPosCandCompare's order for candidates that are all triangles: the
// higher top first. Sorting the records in place with the comparison
// inlined is most of the cost of a drop over a dense grid.
void SortTriangleCandidates(ARRAY_t* candidates) {
  auto* first = static_cast<TPOSCAND_t*>(candidates->data);
  std::sort(first, first + candidates->count, [](const TPOSCAND_t& a, const TPOSCAND_t& b) { return a.z > b.z; });
}

void DrawTriangleSides(const MESHTRI_t* triangle) {
  if (triangle == nullptr) return;
  for (const MESHEDGE_t* side : {triangle->e0, triangle->e1, triangle->e2}) {
    if (side == nullptr || side->vertA == nullptr || side->vertB == nullptr) continue;
    const POINT3_t a = MeshVertexPosition(side->vertA), b = MeshVertexPosition(side->vertB);
    DisplayLine(&a, &b);
  }
}

void DumpPoint(FILE* stream, const POINT3_t& p) { (void)FilePrintf(stream, "%f %f %f\n", p.x, p.y, p.z); }

void DumpElementPoints(FILE* stream, const TIPSEG_t& tipseg) {
  if (tipseg.element == nullptr) return;
  switch (tipseg.kind) {
    case TPOS_TIPSEG_TRIANGLE: {
      MESHVERTEX_t* corners[3];
      if (MeshTriangleGetVertices(static_cast<const MESHTRI_t*>(tipseg.element), corners) != 0) return;
      for (const MESHVERTEX_t* corner : corners) DumpPoint(stream, MeshVertexPosition(corner));
      return;
    }
    case TPOS_TIPSEG_EDGE: {
      const auto* edge = static_cast<const MESHEDGE_t*>(tipseg.element);
      if (edge->vertA != nullptr) DumpPoint(stream, MeshVertexPosition(edge->vertA));
      if (edge->vertB != nullptr) DumpPoint(stream, MeshVertexPosition(edge->vertB));
      return;
    }
    default: DumpPoint(stream, MeshVertexPosition(static_cast<const MESHVERTEX_t*>(tipseg.element))); return;
  }
}

// ---- Staged search ----

struct CellRange {
  int32_t i0, i1, j0, j1;
};

// Calls visit for every item of the kind's list in the cells of the range.
template <class Visit>
int32_t ForEachInCells(const GRID_t* grid, int32_t i0, int32_t i1, int32_t j0, int32_t j1,
                       DPTRARRAY_t* GRIDCELL_t::*list, Visit visit) {
  if (grid->cells == nullptr) return 0;
  for (int32_t i = std::max(i0, 0); i <= i1 && i < grid->nx; ++i) {
    for (int32_t j = std::max(j0, 0); j <= j1 && j < grid->ny; ++j) {
      GRIDCELL_t* cell = nullptr;
      ERR_PASS(ReadCellAt(grid, i, j, &cell));
      ERR_PASS(ForEachInList(cell->*list, visit));
    }
  }
  return 0;
}

bool CandidateArrayUsable(const ARRAY_t* candidates) {
  return candidates != nullptr && candidates->elementSize == static_cast<int32_t>(sizeof(TPOSCAND_t));
}

// One stage: empty the array, collect above the threshold, sort and walk.
// The walk runs on an empty array too (it does nothing there).
template <class Collect>
int32_t RunStage(int32_t key, ARRAY_t* candidates, const MILLTOOL_t* tool, const POINT3_t* point, TOOLPOS_t* out,
                 double* best, Collect collect) {
  (void)ArrayClear(candidates);  // cannot fail on an array
  ERR_PASS(collect(candidates));
  if (candidates->count > 1) ERR_PASS(ArraySort(candidates, TPosCandCompare));
  ERR_PASS(TPosWalkCands(key, candidates, tool, point, out, best));
  return 0;
}

// The staged search of a grid whose kinds are not triangles alone: vertices,
// triangles, edges, each stage collecting above the best height so far.
int32_t DropStaged(int32_t key, const MILLTOOL_t* tool, const POINT3_t* point, const GRID_t* grid,
                   const double window[4], const CellRange& r, double* best, TOOLPOS_t* out) {
  struct Stage {
    int32_t kind;
    decltype(&TPosCollectVertices) collect;
  };
  static constexpr Stage kStages[] = {{GRID_ITEM_VERTEX, TPosCollectVertices},
                                      {GRID_ITEM_TRIANGLE, TPosCollectTriangles},
                                      {GRID_ITEM_EDGE, TPosCollectEdges}};
  for (const Stage& stage : kStages) {
    if ((grid->kinds & stage.kind) == 0) continue;
    ARRAY_t* raw = nullptr;
    ERR_PASS(ArrayCreate(sizeof(TPOSCAND_t), kCandidateCapacity, kCandidateCapacity, &raw));
    const ArrayPtr candidates(raw);
    const double threshold = *best;
    ERR_PASS(RunStage(key, candidates.get(), tool, point, out, best, [&](ARRAY_t* into) {
      return stage.collect(key, grid, point, tool, window, threshold, r.i0, r.i1, r.j0, r.j1, into);
    }));
  }
  return 0;
}

// TPosDropOverCells; useFloor lets the edge that last held the tool over the
// chain set the floor of the edge pass (EdgeFloor) and keeps this drop's.
int32_t DropOverCells(int32_t key, const MILLTOOL_t* tool, const POINT3_t* point, const TPOSCELLS_t* cells,
                      bool useFloor, TOOLPOS_t* out, int32_t* found);

}  // namespace

// ---- The drop at a point ---------------------------------------------------

int32_t TPosAtPoint(const MILLTOOL_t* tool, const POINT3_t* point, GEOM_t* part, GRID_t* grid, const TPOSCELLS_t* cells,
                    TOOLPOS_t* out) {
  if (tool == nullptr || (grid == nullptr && cells == nullptr)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (point == nullptr || part == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  out->flags &= ~TPOS_FOUND;
  out->tip = POINT3_t{point->x, point->y, TPOS_NOTHING_Z};
  const int32_t key = GeomTakeVisitKey(part);
  if (cells != nullptr) {
    int32_t found = 0;
    ERR_PASS(DropOverCells(key, tool, point, cells, true, out, &found));
    if (found == 0) return 0;
  } else {
    ERR_PASS(TPosDropOverGrid(key, tool, point, grid, out));
    if ((out->flags & TPOS_FOUND) == 0 && !(out->tip.z < TPOS_NOTHING_Z)) return 0;
    out->flags |= TPOS_FOUND;
  }
  if (out->tip.z == TPOS_NO_CONTACT_Z) return 0;
  POINT3_t normal = out->normal;
  if (tool->type == MILL_BALL && MToolIsShankWithinCutter(tool) == 1) {
    normal = TPosBallContactNormal(tool->radius, out->tip, out->contact);
  } else {
    // A failure is reported there and leaves the normal as it was.
    (void)TPosContactNormalAt(tool, &out->tip, &out->contact, out->kind, out->element, &normal);
  }
  if (normal.z < 0) normal = MathScale(normal, -1);
  out->normal = normal;
  out->flags |= TPOS_FOUND;
  out->tip.z += tool->offsetAllowance;
  return 0;
}

int32_t TPosDropOverGrid(int32_t key, const MILLTOOL_t* tool, const POINT3_t* point, GRID_t* grid, TOOLPOS_t* out) {
  if (tool == nullptr || grid == nullptr || point == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  out->flags &= ~TPOS_FOUND;
  out->tip = POINT3_t{point->x, point->y, TPOS_NOTHING_Z};
  double best = kLowest;
  const double reach = MToolGetMaxRadius(0, tool);
  const double window[4] = {point->x - reach, point->x + reach, point->y - reach, point->y + reach};
  int32_t i0 = 0, i1 = -1, j0 = 0, j1 = -1;
  ERR_PASS(GridGetCellRange(grid, window[0], window[1], window[2], window[3], &i0, &i1, &j0, &j1));
  if (grid->kinds != GRID_ITEM_TRIANGLE) {
    const CellRange range{i0, i1, j0, j1};
    ERR_PASS(DropStaged(key, tool, point, grid, window, range, &best, out));
    return 0;
  }
  ARRAY_t* raw = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TPOSCAND_t), kCandidateCapacity, kCandidateCapacity, &raw));
  const ArrayPtr candidates(raw);
  ERR_PASS(TPosCollectTrianglesInBox(key, grid, window, kLowest, i0, i1, j0, j1, candidates.get()));
  SortTriangleCandidates(candidates.get());
  ERR_PASS(TPosDropOnTriangleCands(key, tool, point, candidates.get(), &best, out));
  return 0;
}

int32_t TPosIsOnSharpEdge(const TOOLPOS_t* pos) {
  if (pos == nullptr || (pos->flags & TPOS_FOUND) == 0 || pos->element == nullptr) return 0;
  if (pos->kind == TPOS_ON_EDGE) return (static_cast<const MESHEDGE_t*>(pos->element)->flags & MESH_EDGE_SHARP) != 0;
  if (pos->kind != TPOS_ON_VERTEX) return 0;
  const auto* vertex = static_cast<const MESHVERTEX_t*>(pos->element);
  for (int32_t k = 0; k < vertex->edgeCount; ++k) {
    if (vertex->edges[k] != nullptr && (vertex->edges[k]->flags & MESH_EDGE_SHARP) != 0) return 1;
  }
  return 0;
}

int32_t TPosIsOnHighlighted(const TOOLPOS_t* pos) {
  if (pos == nullptr || (pos->flags & TPOS_FOUND) == 0 || pos->element == nullptr) return 0;
  if (ElementHighlighted(pos->kind, pos->element)) return 1;
  if (pos->kind != TPOS_ON_VERTEX) return 0;
  const auto* vertex = static_cast<const MESHVERTEX_t*>(pos->element);
  for (int32_t k = 0; k < vertex->edgeCount; ++k) {
    if (vertex->edges[k] != nullptr && (vertex->edges[k]->flags & MESH_HIGHLIGHT) != 0) return 1;
  }
  return 0;
}

int TPosCandCompare(const void* a, const void* b) {
  const auto& first = *static_cast<const TPOSCAND_t*>(a);
  const auto& second = *static_cast<const TPOSCAND_t*>(b);
  if (first.z > second.z) return -1;
  if (first.z < second.z) return 1;
  if (first.kind == second.kind) return 0;
  // At equal height: vertices, then triangles, then edges.
  const auto rank = [](int32_t kind) {
    switch (kind) {
      case GRID_ITEM_VERTEX: return 0;
      case GRID_ITEM_TRIANGLE: return 1;
      case GRID_ITEM_EDGE: return 2;
      default: return -1;
    }
  };
  const int32_t r1 = rank(first.kind), r2 = rank(second.kind);
  if (r1 < 0 || r2 < 0) {
    // Other kinds rank only against a vertex (first) or an edge (last).
    if (first.kind == GRID_ITEM_VERTEX || second.kind == GRID_ITEM_EDGE) return -1;
    if (second.kind == GRID_ITEM_VERTEX || first.kind == GRID_ITEM_EDGE) return 1;
    return 0;
  }
  return r1 < r2 ? -1 : 1;
}

int32_t TPosTryTriangleAndEdges(int32_t key, const MILLTOOL_t* tool, const POINT3_t* point, MESHTRI_t* triangle,
                                double* best, double tol, TOOLPOS_t* out, int32_t* found) {
  if (found == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *found = 0;
  if (tool == nullptr || point == nullptr || best == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (triangle == nullptr || !MeshIsLive(triangle->flags)) return 0;
  BOX_t box;
  ERR_PASS(MeshTriangleGetBox(triangle, &box));
  if (*best + kLift > box.maxZ) return 0;
  MESHVERTEX_t* corners[3];
  ERR_PASS(MeshTriangleGetVertices(triangle, corners));
  POINT3_t contact{}, tip = *point;
  int32_t touched = 0, shank = 0;
  ERR_PASS(FaceContact(tool, point, triangle, MeshVertexPosition(corners[0]), &contact, &tip, &touched, &shank));
  if (touched == 1 && tip.z > *best) {
    bool inside = false;
    ERR_PASS(InsideOffSides(contact, triangle, &inside));
    if (inside && tip.z > *best - tol) {
      *best = tip.z;
      out->contact = contact;
      out->tip = tip;
      out->kind = TPOS_ON_TRIANGLE;
      out->element = triangle;
      SetFlag(&out->flags, TPOS_SHANK, shank != 0);
      out->flags |= TPOS_FOUND;
      *found = 1;
      return 0;
    }
  }
  for (MESHEDGE_t* side : {triangle->e0, triangle->e1, triangle->e2}) {
    if (side == nullptr || side->vertA == nullptr || side->vertB == nullptr || !Claim(&side->visitMark, key)) continue;
    const POINT3_t a = MeshVertexPosition(side->vertA), b = MeshVertexPosition(side->vertB);
    POINT3_t edgeContact{}, edgeTip{};
    int32_t edgeTouched = 0, edgeShank = 0;
    ERR_PASS(TPosDropToEdge(point, tool, &a, &b, &edgeContact, &edgeTip, &edgeTouched, &edgeShank));
    if (edgeTouched == 0 || !(edgeTip.z > *best)) continue;
    *best = edgeTip.z;
    TakeEdgeContact(side, edgeTouched, edgeContact, edgeTip, edgeShank, out);
    *found = 1;
  }
  return 0;
}

int32_t TPosDropOnTriangleCands(int32_t key, const MILLTOOL_t* tool, const POINT3_t* point, const ARRAY_t* candidates,
                                double* best, TOOLPOS_t* out) {
  if (candidates == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (best == nullptr || candidates->elementSize != static_cast<int32_t>(sizeof(TPOSCAND_t))) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const auto* records = static_cast<const TPOSCAND_t*>(candidates->data);
  for (int32_t k = 0; k < candidates->count; ++k) {
    const TPOSCAND_t& candidate = records[k];
    if (*best + kLift > candidate.z || candidate.kind != GRID_ITEM_TRIANGLE) continue;
    int32_t found = 0;
    ERR_PASS(TPosTryTriangleAndEdges(key, tool, point, static_cast<MESHTRI_t*>(candidate.item), best, kFaceSlack, out,
                                     &found));
  }
  return 0;
}

int32_t TPosCollectTrianglesInBox(int32_t key, const GRID_t* grid, const double window[4], double threshold, int32_t i0,
                                  int32_t i1, int32_t j0, int32_t j1, ARRAY_t* candidates) {
  if (grid == nullptr || window == nullptr || candidates == nullptr ||
      candidates->elementSize != static_cast<int32_t>(sizeof(TPOSCAND_t))) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  if (grid->cells == nullptr) return 0;
  for (int32_t i = std::max(i0, 0); i <= i1 && i < grid->nx; ++i) {
    for (int32_t j = std::max(j0, 0); j <= j1 && j < grid->ny; ++j) {
      GRIDCELL_t* cell = nullptr;
      ERR_PASS(ReadCellAt(grid, i, j, &cell));
      ERR_PASS(CollectFromCell(key, cell, window, threshold, candidates));
    }
  }
  return 0;
}

int32_t TPosCandCheckSorted(const ARRAY_t* candidates) {
  if (candidates == nullptr || candidates->count == 0 ||
      candidates->elementSize != static_cast<int32_t>(sizeof(TPOSCAND_t))) {
    return 0;
  }
  const auto* records = static_cast<const TPOSCAND_t*>(candidates->data);
  int32_t problems = 0;
  for (int32_t k = 1; k < candidates->count; ++k) {
    if (records[k].z > records[0].z) {
      std::fputs("PROBLEM IN SORTING\n", stdout);
      ++problems;
    }
  }
  return problems;
}

double TPosPointLineDistSq(const POINT3_t* p, const POINT3_t* a, const POINT3_t* b) {
  double pointTol = 0;
  (void)MathGetTolerance(TOL_POINT, &pointTol);  // the index is in range
  const double dx = b->x - a->x, dy = b->y - a->y;
  const double length = std::sqrt(dx * dx + dy * dy);
  if (length < pointTol) return 0;
  const double cross = (p->x - a->x) * dy - (p->y - a->y) * dx;
  return cross * cross / (length * length);
}

void TPosDebugDrawGridTriangles(const GRID_t* grid, int32_t i0, int32_t i1, int32_t j0, int32_t j1) {
  if (grid == nullptr || grid->cells == nullptr) return;
  for (int32_t i = std::max(i0, 0); i <= i1 && i < grid->nx; ++i) {
    for (int32_t j = std::max(j0, 0); j <= j1 && j < grid->ny; ++j) {
      GRIDCELL_t* cell = nullptr;
      if (ReadCellAt(grid, i, j, &cell) < 0) continue;  // a cell that cannot be filled is not drawn
      (void)ForEachInList(cell->triangles, [](void* item) -> int32_t {  // drawing never fails
        DrawTriangleSides(static_cast<const MESHTRI_t*>(item));
        return 0;
      });
    }
  }
}

void TPosDebugDrawTriangles(const PTRARRAY_t* triangles) {
  if (triangles == nullptr) return;
  for (int32_t k = 0; k < triangles->count; ++k) DrawTriangleSides(static_cast<const MESHTRI_t*>(triangles->items[k]));
}

// ---- Cell chains of tip segments -------------------------------------------

namespace {

// The cell count of a chain for the segment (TPosCellsCreate); false for
// a null end or a count that is not a number that fits.
bool CellCount(const POINT3_t* start, const POINT3_t* end, double cellLength, int32_t* count) {
  if (start == nullptr || end == nullptr) return false;
  // The count divides by the cell length: it must be a positive number.
  if (!(cellLength > 0)) return false;
  const double quotient = MathDistance(*start, *end) / cellLength;
  if (!(quotient < static_cast<double>(INT32_MAX - 1))) return false;
  const double whole = std::trunc(quotient);
  *count = std::max(1, static_cast<int32_t>(whole) + (quotient - whole > TPOS_LENGTH_TOL ? 1 : 0));
  return true;
}

}  // namespace

int32_t TPosCellsCreate(const POINT3_t* start, const POINT3_t* end, double cellLength, TPOSCELLS_t** cells) {
  int32_t count = 0;
  if (cells == nullptr || !CellCount(start, end, cellLength, &count)) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* chain = static_cast<TPOSCELLS_t*>(AllocZeroed(1, sizeof(TPOSCELLS_t)));
  if (chain == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  chain->cells = static_cast<PTRARRAY_t**>(AllocZeroed(static_cast<size_t>(count), sizeof(PTRARRAY_t*)));
  chain->headers = static_cast<PTRARRAY_t*>(AllocZeroed(static_cast<size_t>(count), sizeof(PTRARRAY_t)));
  chain->count = count;
  chain->kindEnds = static_cast<int32_t*>(AllocZeroed(2 * static_cast<size_t>(count), sizeof(int32_t)));
  chain->vertexStarts = static_cast<int32_t*>(AllocZeroed(static_cast<size_t>(count) + 1, sizeof(int32_t)));
  chain->vertexTops = static_cast<double*>(AllocZeroed(static_cast<size_t>(count), sizeof(double)));
  chain->edgeStarts = static_cast<int32_t*>(AllocZeroed(static_cast<size_t>(count) + 1, sizeof(int32_t)));
  if (chain->cells == nullptr || chain->headers == nullptr || chain->kindEnds == nullptr ||
      chain->vertexStarts == nullptr || chain->vertexTops == nullptr || chain->edgeStarts == nullptr) {
    TPosCellsFree(&chain);
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  for (int32_t k = 0; k < count; ++k) {
    PTRARRAY_t* cell = chain->headers + k;
    cell->items = static_cast<void**>(AllocZeroed(kCellCapacity, sizeof(void*)));
    if (cell->items == nullptr) {
      TPosCellsFree(&chain);
      ERR_RETURN(ERR_OUT_OF_MEMORY);
    }
    cell->capacity = kCellCapacity;
    cell->growBy = kCellCapacity;
    chain->cells[k] = cell;
  }
  chain->cellLength = cellLength;
  chain->cellStep = 1.0 / count;
  chain->start = *start;
  chain->end = *end;
  chain->length = Vec3DistanceXY(*start, *end);
  *cells = chain;
  return 0;
}

int32_t TPosCellsRemake(const POINT3_t* start, const POINT3_t* end, double cellLength, TPOSCELLS_t** cells) {
  int32_t count = 0;
  if (cells == nullptr || !CellCount(start, end, cellLength, &count)) ERR_RETURN(ERR_BAD_ARGUMENT);
  TPOSCELLS_t* chain = *cells;
  if (chain != nullptr && chain->count == count && chain->cellLength == cellLength) {
    // What a fresh chain holds besides its emptied cells; the ranges and
    // records are set by the next fill before they are read.
    ERR_PASS(TPosCellsClear(chain));
    chain->start = *start;
    chain->end = *end;
    chain->length = Vec3DistanceXY(*start, *end);
    chain->lastEdge = nullptr;
    chain->highlighted = 0;
    return 0;
  }
  TPOSCELLS_t* made = nullptr;
  ERR_PASS(TPosCellsCreate(start, end, cellLength, &made));
  TPosCellsFree(cells);
  *cells = made;
  return 0;
}

void TPosCellsFree(TPOSCELLS_t** cells) {
  if (cells == nullptr || *cells == nullptr) return;
  TPOSCELLS_t* chain = *cells;
  if (chain->headers != nullptr) {
    for (int32_t k = 0; k < chain->count; ++k) AllocFree(chain->headers[k].items);
  }
  AllocFree(chain->headers);
  AllocFree(chain->cells);
  AllocFree(chain->kindEnds);
  AllocFree(chain->vertexStarts);
  AllocFree(chain->vertices);
  AllocFree(chain->vertexTops);
  AllocFree(chain->edgeStarts);
  AllocFree(chain->edges);
  AllocFree(chain->fillEntries);
  AllocFree(chain);
  *cells = nullptr;
}

int32_t TPosCellsClear(TPOSCELLS_t* cells) {
  if (cells == nullptr) return 0;
  cells->grouped = 0;
  cells->ballTool = nullptr;
  // PtrArrayTruncate's emptying, its slots in use zeroed, in place: an empty
  // cell has none, a chain is emptied twice a segment, as it is set and as it
  // is filled, and the call with its checks cost more than the few slots a
  // cell holds (tahslice_bench).
  for (int32_t k = 0; k < cells->count; ++k) {
    PTRARRAY_t* cell = cells->cells[k];
    if (cell->count <= 0) continue;
    std::fill_n(cell->items, cell->count, nullptr);
    cell->count = 0;
  }
  return 0;
}

int32_t TPosItemPointsRead(int32_t kind, const void* item, TPOSITEMPOINTS_t* out) {
  if (item == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (kind == GRID_ITEM_OFFSET_TRIANGLE) {
    ERR_PASS(OffsetGeomTriangleGetPoints(static_cast<const OFFSETTRI_t*>(item), out->points, out->points + 3));
  } else if (kind == GRID_ITEM_OFFSET_EDGE) {
    ERR_PASS(OffsetGeomEdgeGetCorners(static_cast<const OFFSETEDGE_t*>(item), out->points));
  } else {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  return 0;
}

namespace {

// No frames read before.
struct NoFrames {
  const OFFSETEDGEFRAME_t* operator()(const OFFSETEDGE_t*) const { return nullptr; }
};

// The tip segments of the candidates along start-end; pointsOf(k) gives
// candidate k's points read before (TPOSITEMPOINTS_t) or null, cornersOf(k)
// an edge candidate's corners read before or null, framesOf(record), asked
// for the edge candidates in order, its frame read before or null. kEdgeFill: how the ends are written for corners read
// before; kOwnFill: for points read here; kAxis the line's, for the points
// read before.
template <EndFill kEdgeFill, EndFill kOwnFill, LineAxis kAxis = LineAxis::kAny, class PointsOf, class CornersOf,
          class FramesOf = NoFrames>
int32_t CollectTipSegs(const POINT3_t* start, const POINT3_t* end, const MILLTOOL_t* tool, ARRAY_t* candidates,
                       PointsOf pointsOf, CornersOf cornersOf, ARRAY_t* tipsegs, FramesOf framesOf = {}) {
  if (candidates == nullptr || tipsegs == nullptr) return 0;
  if (start == nullptr || end == nullptr || tool == nullptr ||
      candidates->elementSize != static_cast<int32_t>(sizeof(TPOSCAND_t)) ||
      tipsegs->elementSize != static_cast<int32_t>(sizeof(TIPSEG_t))) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const double reach = MToolGetMaxRadius(0, tool);
  // One tip segment at most per candidate: filling never moves the storage
  // the cells will point into.
  if (tipsegs->capacity < candidates->capacity) ERR_PASS(ArrayReserve(tipsegs, candidates->capacity));
  ERR_PASS(ArrayTruncate(tipsegs, 0));  // zeroes only the slots in use
  if (Vec3DistanceXY(*start, *end) <= TPOS_LENGTH_TOL) return 0;
  auto* records = static_cast<TPOSCAND_t*>(candidates->data);
  CircleLine circleLine{};
  bool circleLineMade = false;  // at the first circle: scan lines of faces and edges slice none
  for (int32_t k = 0; k < candidates->count; ++k) {
    TPOSCAND_t& candidate = records[k];
    if ((candidate.flags & TPOSCAND_TIPSEG_MADE) != 0 || candidate.item == nullptr) continue;
    candidate.flags |= TPOSCAND_TIPSEG_MADE;
    switch (candidate.kind) {
      case GRID_ITEM_OFFSET_TRIANGLE:
        ERR_PASS((TipSegOfTriangle<kOwnFill, kAxis>(*start, *end, static_cast<OFFSETTRI_t*>(candidate.item),
                                                     pointsOf(k), tipsegs)));
        break;
      case GRID_ITEM_OFFSET_EDGE: {
        auto* edge = static_cast<OFFSETEDGE_t*>(candidate.item);
        ERR_PASS((TipSegOfEdge<kEdgeFill, kOwnFill, kAxis>(*start, *end, edge, cornersOf(k), framesOf(edge), tipsegs)));
        break;
      }
      case GRID_ITEM_OFFSET_CIRCLE:
        if (!circleLineMade) circleLine = CircleLineOf(*start, *end);
        circleLineMade = true;
        ERR_PASS(TipSegOfCircle(circleLine, *start, *end, reach, static_cast<OFFSETCIRCLE_t*>(candidate.item),
                                tipsegs));
        break;
      default: break;
    }
  }
  return 0;
}

}  // namespace

int32_t TPosCellsCollectTipSegs(const POINT3_t* start, const POINT3_t* end, const MILLTOOL_t* tool, ARRAY_t* candidates,
                                ARRAY_t* tipsegs) {
  const auto pointsOf = [](int32_t) -> const TPOSITEMPOINTS_t* { return nullptr; };
  const auto cornersOf = [](int32_t) -> const POINT3_t* { return nullptr; };
  return CollectTipSegs<EndFill::kWhole, EndFill::kWhole>(start, end, tool, candidates, pointsOf, cornersOf, tipsegs);
}

namespace {

// TPosCellsCollectTipSegsWithPoints with edge candidate k's frame in
// frames[k] where not null (and read null).
template <class FramesOf>
int32_t CollectTipSegsWithPoints(const POINT3_t* start, const POINT3_t* end, const MILLTOOL_t* tool,
                                 ARRAY_t* candidates, const TPOSITEMPOINTS_t* const* read, ARRAY_t* tipsegs,
                                 FramesOf framesOf) {
  const auto pointsOf = [read](int32_t k) { return read != nullptr ? read[k] : nullptr; };
  const auto cornersOf = [read](int32_t k) -> const POINT3_t* {
    return read != nullptr && read[k] != nullptr ? read[k]->points : nullptr;
  };
  // Points read before come with a raster side's candidates, along an axis
  // (9 M instructions fewer at 50 levels on the hemisphere, tahfinish_bench),
  // and the scan lines of the level slicing run along an axis too: points
  // read here are sliced along it where their coordinates along it are
  // finite. The line's own difference along its axis must be finite too.
  const bool axisOfRead = read != nullptr && start != nullptr && end != nullptr;
  const bool axisOfOwn = read == nullptr && start != nullptr && end != nullptr;
  if ((axisOfRead && start->x == end->x) || (axisOfOwn && start->x == end->x && std::isfinite(start->x))) {
    return CollectTipSegs<EndFill::kReadFields, EndFill::kReadFields, LineAxis::kAlongY>(
        start, end, tool, candidates, pointsOf, cornersOf, tipsegs, framesOf);
  }
  if ((axisOfRead && start->y == end->y) || (axisOfOwn && start->y == end->y && std::isfinite(start->y))) {
    return CollectTipSegs<EndFill::kReadFields, EndFill::kReadFields, LineAxis::kAlongX>(
        start, end, tool, candidates, pointsOf, cornersOf, tipsegs, framesOf);
  }
  return CollectTipSegs<EndFill::kReadFields, EndFill::kReadFields>(start, end, tool, candidates, pointsOf, cornersOf,
                                                                   tipsegs, framesOf);
}

}  // namespace

int32_t TPosCellsCollectTipSegsWithPoints(const POINT3_t* start, const POINT3_t* end, const MILLTOOL_t* tool,
                                          ARRAY_t* candidates, const TPOSITEMPOINTS_t* const* read, ARRAY_t* tipsegs) {
  return CollectTipSegsWithPoints(start, end, tool, candidates, read, tipsegs, NoFrames{});
}

int32_t TPosCellsCollectTipSegsWithEdgeFrames(const POINT3_t* start, const POINT3_t* end, const MILLTOOL_t* tool,
                                              ARRAY_t* candidates, const GRIDEDGEHITFRAME_t* frames, int32_t count,
                                              ARRAY_t* tipsegs) {
  if (frames == nullptr || count <= 0) {
    return CollectTipSegsWithPoints(start, end, tool, candidates, nullptr, tipsegs, NoFrames{});
  }
  // The frames follow the edge candidates: the next one is the edge's when
  // its record is.
  int32_t next = 0;
  const auto framesOf = [frames, count, &next](const OFFSETEDGE_t* record) -> const OFFSETEDGEFRAME_t* {
    if (next >= count || frames[next].record != record) return nullptr;
    return frames[next++].frame;
  };
  return CollectTipSegsWithPoints(start, end, tool, candidates, nullptr, tipsegs, framesOf);
}

int32_t TPosCellsCollectTipSegsWithEdgeCorners(const POINT3_t* start, const POINT3_t* end, const MILLTOOL_t* tool,
                                               ARRAY_t* candidates, const POINT3_t* const* corners, ARRAY_t* tipsegs) {
  const auto pointsOf = [](int32_t) -> const TPOSITEMPOINTS_t* { return nullptr; };
  const auto cornersOf = [corners](int32_t k) { return corners != nullptr ? corners[k] : nullptr; };
  return CollectTipSegs<EndFill::kWhole, EndFill::kWhole>(start, end, tool, candidates, pointsOf, cornersOf, tipsegs);
}

namespace {

// TPosCellsCollectDropTipSegsWithEdgeCorners along a line of the axis.
template <LineAxis kAxis>
int32_t CollectDropTipSegsWithEdgeCorners(const POINT3_t* start, const POINT3_t* end, const MILLTOOL_t* tool,
                                          ARRAY_t* candidates, const POINT3_t* const* corners, ARRAY_t* tipsegs) {
  const auto pointsOf = [](int32_t) -> const TPOSITEMPOINTS_t* { return nullptr; };
  const auto cornersOf = [corners](int32_t k) { return corners != nullptr ? corners[k] : nullptr; };
  return CollectTipSegs<EndFill::kReadFields, EndFill::kReadFields, kAxis>(start, end, tool, candidates, pointsOf,
                                                                         cornersOf, tipsegs);
}

// Whether every given corner's coordinate along the axis is finite, as the
// slicing along it needs of corners read before.
template <LineAxis kAxis>
bool GivenCornersFinite(const ARRAY_t* candidates, const POINT3_t* const* corners) {
  if (corners == nullptr || candidates == nullptr) return true;
  for (int32_t k = 0; k < candidates->count; ++k) {
    if (corners[k] != nullptr && !AxisCoordinatesFinite<kAxis>(corners[k], 4)) return false;
  }
  return true;
}

}  // namespace

// Without the public slicing's checks and the ends cleared whole, and along
// an axis where the line runs along one (the vertex raising's stretches
// about a lone vertex do): 2.5 of the vertex raising's 158 M instructions,
// path3axisvalley_bench kind 0.
int32_t TPosCellsCollectDropTipSegsWithEdgeCorners(const POINT3_t* start, const POINT3_t* end, const MILLTOOL_t* tool,
                                                   ARRAY_t* candidates, const POINT3_t* const* corners,
                                                   ARRAY_t* tipsegs) {
  const bool given = start != nullptr && end != nullptr;
  if (given && start->x == end->x && std::isfinite(start->x) &&
      GivenCornersFinite<LineAxis::kAlongY>(candidates, corners)) {
    return CollectDropTipSegsWithEdgeCorners<LineAxis::kAlongY>(start, end, tool, candidates, corners, tipsegs);
  }
  if (given && start->y == end->y && std::isfinite(start->y) &&
      GivenCornersFinite<LineAxis::kAlongX>(candidates, corners)) {
    return CollectDropTipSegsWithEdgeCorners<LineAxis::kAlongX>(start, end, tool, candidates, corners, tipsegs);
  }
  return CollectDropTipSegsWithEdgeCorners<LineAxis::kAny>(start, end, tool, candidates, corners, tipsegs);
}

namespace {

// The three ranges of a filled cell.
enum class KindGroup { kFaces, kEdges, kOthers };

KindGroup GroupOf(int16_t kind) {
  if (kind == TPOS_TIPSEG_TRIANGLE) return KindGroup::kFaces;
  return kind == TPOS_TIPSEG_EDGE ? KindGroup::kEdges : KindGroup::kOthers;
}

}  // namespace

// A tip segment's cells, worked out in the one pass that reads the records
// and written into its group's entries: the three group passes then walk
// these few kilobytes rather than the 328-byte records (a line's records
// come unordered, and each group pass read every record's kind and window
// again: tahslice_bench). The cells as first and last rather than the
// window: the group passes then hold no divisions and fewer values across
// their appends, which they kept on the stack for every entry
// (tahslice_bench).
struct TPOSFILLENTRY_t {
  TIPSEG_t* tipseg;
  int32_t first, last;  // the cells the window enters; last below first for none
};

namespace {

// Appends the tip segment to the cell: a plain store while the cell has
// room, the call only to grow it (a slicing at 200 levels fills some three
// million entries, and the call with its checks cost most of the fill:
// tahslice_bench). The cell's high water is left to RaiseHighWaters.
int32_t AppendToCell(TIPSEG_t* tipseg, PTRARRAY_t* cell) {
  if (cell->count < cell->capacity) {
    cell->items[cell->count++] = tipseg;
    return 0;
  }
  ERR_PASS(PtrArrayAppend(tipseg, cell));
  return 0;
}

// The cells of a chain of count cells a window enters, its ends given in
// cells (start less the bias, low; end plus the bias, high): from the
// truncation of low toward zero, at least the first cell, to that of high,
// at most the last, so that a window ending just before the start still
// enters the first cell; a NaN end takes the first or the last cell. False
// when that range is empty. Compares and conversions rather than std::trunc,
// which takes nine instructions a call without SSE 4.1 and is called twice
// a tip segment (tahslice_bench): a truncation lies at or past count exactly
// when low does, at or below -1 exactly when high does, and on (-1, count)
// the conversion truncates.
bool CellsOfWindow(double low, double high, int32_t count, int32_t* first, int32_t* last) {
  if (low >= count || high <= -1) return false;
  *first = low > 0 ? static_cast<int32_t>(low) : 0;
  *last = high < count - 1 ? static_cast<int32_t>(high) : count - 1;
  return *first <= *last;
}

// The entry of a record: the cells its window enters in a chain of count
// cells of the step.
TPOSFILLENTRY_t FillEntryOf(TIPSEG_t* record, double step, int32_t count) {
  TPOSFILLENTRY_t entry{record, 0, -1};
  (void)CellsOfWindow(record->minpar / step - kFillBias, record->maxpar / step + kFillBias, count, &entry.first,
                      &entry.last);  // an empty range is one the passes skip
  return entry;
}

// Appends the tip segments of a group's count entries, in their order, to
// the cells their windows enter; *appended: how many entries the cells took.
int32_t FillGroup(const TPOSFILLENTRY_t* entries, int32_t count, TPOSCELLS_t* cells, int32_t* appended) {
  // Held in locals: the cells' stores of untyped pointers could otherwise
  // change them, and they were read again for every entry of a cell.
  PTRARRAY_t* const* chain = cells->cells;
  int32_t taken = 0;
  for (int32_t k = 0; k < count; ++k) {
    const TPOSFILLENTRY_t& entry = entries[k];
    TIPSEG_t* tipseg = entry.tipseg;
    for (int32_t cell = entry.first; cell <= entry.last; ++cell) ERR_PASS(AppendToCell(tipseg, chain[cell]));
    taken += std::max(0, entry.last - entry.first + 1);
  }
  *appended = taken;
  return 0;
}

// Raises every cell's high water to its count once the fill is done, rather
// than at every entry appended (with the locals above, 24 M instructions
// fewer at 200 levels on the hemisphere, tahslice_bench).
void RaiseHighWaters(TPOSCELLS_t* cells) {
  for (int32_t k = 0; k < cells->count; ++k) {
    PTRARRAY_t* cell = cells->cells[k];
    cell->highWater = std::max(cell->highWater, cell->count);
  }
}

// Reads the records once into the entries of the chain's cells, group g's
// from entries + g count on in the records' order, with how many each group
// holds; whether one of them is marked highlighted. Written straight into
// their groups, a line's unordered entries are not copied again to group
// them (tahslice_bench).
void GroupEntries(TIPSEG_t* records, int32_t count, const TPOSCELLS_t* cells, TPOSFILLENTRY_t* entries,
                  int32_t sizes[3], int32_t* highlighted) {
  TPOSFILLENTRY_t* next[3] = {entries, entries + count, entries + 2 * static_cast<size_t>(count)};
  const double step = cells->cellStep;
  const int32_t cellCount = cells->count;
  for (int32_t k = 0; k < count; ++k) {
    TIPSEG_t& record = records[k];
    *next[static_cast<int32_t>(GroupOf(record.kind))]++ = FillEntryOf(&record, step, cellCount);
    *highlighted |= record.highlighted;
  }
  for (int32_t g = 0; g < 3; ++g) sizes[g] = static_cast<int32_t>(next[g] - (entries + static_cast<size_t>(g) * count));
}

// Room for n records (their contents need not be kept).
template <class Record>
int32_t ReserveRecords(int32_t n, Record** records, int32_t* capacity) {
  if (n <= *capacity) return 0;
  const int32_t room = std::max(n, 2 * *capacity);
  void* block = AllocResize(*records, static_cast<size_t>(room) * sizeof(Record));
  if (block == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  *records = static_cast<Record*>(block);
  *capacity = room;
  return 0;
}

// Whether an edge tip segment's edge has both ends: it then gets an edge record.
bool EdgeHasBothEnds(const TIPSEG_t* tipseg) {
  const auto* edge = static_cast<const MESHEDGE_t*>(tipseg->element);
  return edge->vertA != nullptr && edge->vertB != nullptr;
}

// The edge record of an edge tip segment whose edge has both ends.
TPOSCELLEDGE_t EdgeRecordOf(TIPSEG_t* tipseg) {
  auto* edge = static_cast<MESHEDGE_t*>(tipseg->element);
  return TPOSCELLEDGE_t{
      tipseg->minpar, tipseg->maxpar, MeshVertexPosition(edge->vertA), MeshVertexPosition(edge->vertB), edge, tipseg};
}

// The vertex record of a vertex tip segment.
TPOSCELLVERTEX_t VertexRecordOf(TIPSEG_t* tipseg) {
  const auto* vertex = static_cast<const MESHVERTEX_t*>(tipseg->element);
  return TPOSCELLVERTEX_t{tipseg->minpar, tipseg->maxpar, vertex->x, vertex->y, vertex->z, tipseg};
}

// TPOSCELLS_t::vertexTops's entry of a cell's vertex records; a Z that is no
// number counts as above every height, as the drops' tests take it.
double VertexTopOf(const TPOSCELLVERTEX_t* records, int32_t count) {
  if (count > kFewVertices) return HUGE_VAL;
  double top = -HUGE_VAL;
  bool unordered = false;
  for (int32_t k = 0; k < count; ++k) {
    top = std::max(top, records[k].z);
    unordered |= std::isnan(records[k].z);
  }
  return unordered ? HUGE_VAL : top;
}

// Writes the records of a group's entries (count of them) to the cells
// their windows enter, each cell's in the entries' order, from records +
// starts[cell] (cells + 1 starts); rangeOf(cell): how many of the entries
// the cell took; takes(tipseg): whether a tip segment has a record. A
// record is made once an entry and copied to its cells, rather than made
// again in every cell from the tip segment and its mesh records, read in
// the cells' order (tahslice_bench). Entries without a record are emptied.
template <class Record, class RangeOf, class Takes, class Make>
void ScatterRecords(TPOSFILLENTRY_t* entries, int32_t count, int32_t cells, RangeOf rangeOf, Takes takes, Make make,
                    int32_t* starts, Record* records) {
  // Each cell's size at starts[cell + 1], summed up to the cells' starts.
  starts[0] = 0;
  for (int32_t cell = 0; cell < cells; ++cell) starts[cell + 1] = rangeOf(cell);
  for (int32_t k = 0; k < count; ++k) {
    TPOSFILLENTRY_t& entry = entries[k];
    if (entry.first > entry.last || takes(entry.tipseg)) continue;
    for (int32_t cell = entry.first; cell <= entry.last; ++cell) --starts[cell + 1];
    entry.last = entry.first - 1;
  }
  for (int32_t cell = 0; cell < cells; ++cell) starts[cell + 1] += starts[cell];
  // Written at each cell's start moved on: every start ends at the next one's.
  for (int32_t k = 0; k < count; ++k) {
    const TPOSFILLENTRY_t& entry = entries[k];
    if (entry.first > entry.last) continue;
    const Record record = make(entry.tipseg);
    for (int32_t cell = entry.first; cell <= entry.last; ++cell) records[starts[cell]++] = record;
  }
  for (int32_t cell = cells; cell > 0; --cell) starts[cell] = starts[cell - 1];
  starts[0] = 0;
}

// The edge records of the cells' edge ranges, those of edges with both ends;
// most: the ranges' entries.
int32_t ListEdges(int32_t most, TPOSCELLS_t* cells) {
  ERR_PASS(ReserveRecords(most, &cells->edges, &cells->edgeCapacity));
  int32_t n = 0;
  for (int32_t cell = 0; cell < cells->count; ++cell) {
    cells->edgeStarts[cell] = n;
    const PTRARRAY_t* items = cells->cells[cell];
    for (int32_t k = cells->kindEnds[2 * cell]; k < cells->kindEnds[2 * cell + 1]; ++k) {
      auto* tipseg = static_cast<TIPSEG_t*>(items->items[k]);
      if (EdgeHasBothEnds(tipseg)) cells->edges[n++] = EdgeRecordOf(tipseg);
    }
  }
  cells->edgeStarts[cells->count] = n;
  return 0;
}

// The vertex records of the cells' ranges after their edges from the
// others' count entries, with the cells' tops; most: the ranges' entries.
int32_t ListVertices(TPOSFILLENTRY_t* entries, int32_t count, int32_t most, TPOSCELLS_t* cells) {
  ERR_PASS(ReserveRecords(most, &cells->vertices, &cells->vertexCapacity));
  const int32_t* ends = cells->kindEnds;
  PTRARRAY_t* const* chain = cells->cells;
  ScatterRecords(
      entries, count, cells->count, [ends, chain](int32_t cell) { return chain[cell]->count - ends[2 * cell + 1]; },
      [](const TIPSEG_t* tipseg) { return tipseg->kind == TPOS_TIPSEG_VERTEX; }, VertexRecordOf, cells->vertexStarts,
      cells->vertices);
  for (int32_t cell = 0; cell < cells->count; ++cell) {
    const int32_t start = cells->vertexStarts[cell];
    cells->vertexTops[cell] = VertexTopOf(cells->vertices + start, cells->vertexStarts[cell + 1] - start);
  }
  return 0;
}

// TPosCellsFill's groups and records for a chain of one cell (a raster
// side's), the cell emptied: the records counted by group in one pass and
// written to their places, with the edge and vertex records, in a second;
// no entries, and no division by the step of 1. A window enters the cell
// unless its start less the bias lies at or past 1 or its end plus the bias
// at or below -1, as CellsOfWindow decides for one cell (the fill of a
// side, 1.0 k of its 15.4 k instructions, down to 0.7 k: 7.9 M fewer at 50
// levels on the hemisphere, tahfinish_bench).
int32_t FillOneCell(TIPSEG_t* records, int32_t count, TPOSCELLS_t* cells) {
  const auto enters = [](const TIPSEG_t& record) {
    return !(record.minpar - kFillBias >= 1) && !(record.maxpar + kFillBias <= -1);
  };
  int32_t sizes[3] = {0, 0, 0};
  int32_t highlighted = 0;
  for (int32_t k = 0; k < count; ++k) {
    highlighted |= records[k].highlighted;
    if (enters(records[k])) ++sizes[static_cast<int32_t>(GroupOf(records[k].kind))];
  }
  cells->highlighted = highlighted;
  PTRARRAY_t* cell = cells->cells[0];
  const int32_t edgesEnd = sizes[0] + sizes[1];
  ERR_PASS(PtrArrayReserve(cell, edgesEnd + sizes[2]));
  ERR_PASS(ReserveRecords(sizes[1], &cells->edges, &cells->edgeCapacity));
  ERR_PASS(ReserveRecords(sizes[2], &cells->vertices, &cells->vertexCapacity));
  int32_t at[3] = {0, sizes[0], edgesEnd};
  int32_t edges = 0, vertices = 0;
  void** items = cell->items;
  for (int32_t k = 0; k < count; ++k) {
    TIPSEG_t* record = &records[k];
    if (!enters(*record)) continue;
    const KindGroup group = GroupOf(record->kind);
    items[at[static_cast<int32_t>(group)]++] = record;
    if (group == KindGroup::kEdges && EdgeHasBothEnds(record)) {
      cells->edges[edges++] = EdgeRecordOf(record);
    } else if (group == KindGroup::kOthers && record->kind == TPOS_TIPSEG_VERTEX) {
      cells->vertices[vertices++] = VertexRecordOf(record);
    }
  }
  cell->count = edgesEnd + sizes[2];
  cell->highWater = std::max(cell->highWater, cell->count);
  cells->kindEnds[0] = sizes[0], cells->kindEnds[1] = edgesEnd;
  cells->edgeStarts[0] = 0, cells->edgeStarts[1] = edges;
  cells->vertexStarts[0] = 0, cells->vertexStarts[1] = vertices;
  cells->vertexTops[0] = VertexTopOf(cells->vertices, vertices);
  cells->grouped = 1;
  return 0;
}

}  // namespace

int32_t TPosCellsFill(const POINT3_t* start, const POINT3_t* end, ARRAY_t* tipsegs, TPOSCELLS_t* cells) {
  if (tipsegs == nullptr) return 0;
  if (start == nullptr || end == nullptr || cells == nullptr ||
      tipsegs->elementSize != static_cast<int32_t>(sizeof(TIPSEG_t))) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  ERR_PASS(TPosCellsClear(cells));
  cells->start = *start;
  cells->end = *end;
  cells->length = Vec3DistanceXY(*start, *end);
  cells->ballTool = nullptr;
  cells->highlighted = 0;
  auto* records = static_cast<TIPSEG_t*>(tipsegs->data);
  const int32_t count = tipsegs->count;
  if (cells->count == 1) return FillOneCell(records, count, cells);
  // Room for the entries of each group, as many as the records.
  ERR_PASS(ReserveRecords(3 * count, &cells->fillEntries, &cells->fillCapacity));
  int32_t sizes[3] = {0, 0, 0};
  GroupEntries(records, count, cells, cells->fillEntries, sizes, &cells->highlighted);
  int32_t filled = 0, appended[3] = {0, 0, 0};
  for (const KindGroup group : {KindGroup::kFaces, KindGroup::kEdges, KindGroup::kOthers}) {
    const auto g = static_cast<int32_t>(group);
    filled = FillGroup(cells->fillEntries + static_cast<size_t>(g) * count, sizes[g], cells, &appended[g]);
    if (filled < 0 || group == KindGroup::kOthers) break;
    const int32_t end = group == KindGroup::kFaces ? 0 : 1;
    for (int32_t cell = 0; cell < cells->count; ++cell) cells->kindEnds[2 * cell + end] = cells->cells[cell]->count;
  }
  // Also after a failed fill: the next clear zeroes the slots up to the high water.
  RaiseHighWaters(cells);
  ERR_PASS(filled);
  const auto groupEntries = [cells, count](KindGroup group) {
    return cells->fillEntries + static_cast<size_t>(group) * static_cast<size_t>(count);
  };
  const auto others = static_cast<int32_t>(KindGroup::kOthers);
  ERR_PASS(ListEdges(appended[static_cast<int32_t>(KindGroup::kEdges)], cells));
  ERR_PASS(ListVertices(groupEntries(KindGroup::kOthers), sizes[others], appended[others], cells));
  cells->grouped = 1;
  return 0;
}

int32_t TPosDropOverCells(int32_t key, const MILLTOOL_t* tool, const POINT3_t* point, const TPOSCELLS_t* cells,
                          TOOLPOS_t* out, int32_t* found) {
  ERR_PASS(DropOverCells(key, tool, point, cells, false, out, found));
  return 0;
}

namespace {

int32_t DropOverCells(int32_t key, const MILLTOOL_t* tool, const POINT3_t* point, const TPOSCELLS_t* cells,
                      bool useFloor, TOOLPOS_t* out, int32_t* found) {
  if (cells == nullptr) return 0;
  if (tool == nullptr || point == nullptr || out == nullptr || found == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  double best = *found != 0 ? out->tip.z : kLowest;
  const double length = cells->length;
  if (length < kChainReach || cells->count < 1) return 0;
  const double t = Vec3DistanceXY(cells->start, *point) / length;
  const int32_t at = ClampedCell(t / cells->cellStep + kCellBias, cells->count);
  const PTRARRAY_t* cell = cells->cells[at];
  const double tol = kChainReach / length;
  if (cells->ballTool != tool) {
    cells->ball = BallBoundRadius(tool);
    cells->reach = MToolGetMaxRadius(0, tool);
    cells->ballTool = tool;
  }
  const double ball = cells->ball;
  // The faces go first, the edges next and the vertices last, each in cell
  // order. A filled chain's cell holds them in ranges. Otherwise one reading
  // of a cell that fits the room drops the tool on the faces and lists the
  // edges from the front of the room and the vertices from its back; a
  // fuller cell is read once per kind.
  TIPSEG_t* room[kCellRoom];
  PassedEdges passed;
  const bool listed = cell->count <= kCellRoom;
  const bool grouped = cells->grouped != 0;
  const int32_t faceEnd = grouped ? cells->kindEnds[2 * at] : 0;
  const int32_t edgeEnd = grouped ? cells->kindEnds[2 * at + 1] : 0;
  int32_t edgeCount = grouped ? edgeEnd - faceEnd : 0, vertexStart = kCellRoom;
  // A filled cell's faces whose windows hold the point, listed in the room
  // first by a test without a branch: it goes either way about as often,
  // and as a branch it missed its guess on half the faces (tahslice_bench).
  const bool reachedListed = grouped && listed;
  // Counted as wide as a pointer: as an int32_t the count was widened again
  // for every face it stored (tahslice_bench).
  std::ptrdiff_t reached = 0;
  if (reachedListed) {
    const double low = t + tol, high = t - tol;  // InReach's bounds
    for (int32_t k = 0; k < faceEnd; ++k) {
      auto* tipseg = static_cast<TIPSEG_t*>(cell->items[k]);
      room[reached] = tipseg;
      reached += static_cast<std::ptrdiff_t>(tipseg->minpar <= low) &
                 static_cast<std::ptrdiff_t>(high <= tipseg->maxpar);
    }
  }
  for (std::ptrdiff_t k = 0, end = reachedListed ? reached : grouped ? faceEnd : cell->count; k < end; ++k) {
    auto* tipseg = reachedListed ? room[k] : static_cast<TIPSEG_t*>(cell->items[k]);
    // A filled cell's face range holds faces alone, none null: their kinds
    // are not read again (the record's line mostly waits on a cache miss:
    // tahslice_bench).
    if (!grouped) {
      if (tipseg == nullptr) continue;
      if (tipseg->kind != TPOS_TIPSEG_TRIANGLE) {
        if (listed && tipseg->kind == TPOS_TIPSEG_EDGE) {
          room[edgeCount++] = tipseg;
        } else if (listed && tipseg->kind == TPOS_TIPSEG_VERTEX) {
          room[--vertexStart] = tipseg;
        }
        continue;
      }
    }
    DropOnFace(key, *point, tipseg, t, tol, reachedListed, &best, out, found, &passed);
  }
  // Edge k of those listed, in cell order.
  const auto edgeAt = [&](int32_t k) { return grouped ? static_cast<TIPSEG_t*>(cell->items[faceEnd + k]) : room[k]; };
  const auto edges = [&](auto visit) -> int32_t {
    if (!grouped && !listed) return ForEachTipSeg(cell, TPOS_TIPSEG_EDGE, visit);
    for (int32_t k = 0; k < edgeCount; ++k) ERR_PASS(visit(edgeAt(k)));
    return 0;
  };
  // A filled cell's vertices go through DropOnVertexRecords.
  const auto vertices = [&](auto visit) -> int32_t {
    if (!listed) return ForEachTipSeg(cell, TPOS_TIPSEG_VERTEX, visit);
    for (int32_t k = kCellRoom - 1; k >= vertexStart; --k) ERR_PASS(visit(room[k]));
    return 0;
  };
  // Where no face holds the tool (nothing marked yet, nothing taken) and no
  // element is highlighted, the last edge's drop is the floor of the edge
  // pass.
  EdgeFloor floor;
  const EdgeFloor* given = nullptr;
  const TPOSCELLEDGE_t* edgeRecords = grouped ? cells->edges + cells->edgeStarts[at] : nullptr;
  const TPOSCELLEDGE_t* edgeRecordsEnd = grouped ? cells->edges + cells->edgeStarts[at + 1] : nullptr;
  if (useFloor && listed && cells->highlighted == 0 && *found == 0 && cells->lastEdge != nullptr) {
    const MESHEDGE_t* floorEdge = nullptr;
    POINT3_t a{}, b{};
    if (grouped) {
      // The first record of the edge is its first tip segment here (an edge
      // without both ends has neither a record nor a floor), and holds the
      // window and the ends: the tip segments and mesh records stay unread.
      const TPOSCELLEDGE_t* record = edgeRecords;
      while (record != edgeRecordsEnd && record->edge != cells->lastEdge) ++record;
      if (record != edgeRecordsEnd && InReach(*record, t, tol)) {
        floorEdge = record->edge;
        a = record->a, b = record->b;
      }
    } else {
      const TIPSEG_t* lastEdgeSeg = nullptr;  // the first of the last edge's tip segments here
      for (int32_t k = 0; k < edgeCount && lastEdgeSeg == nullptr; ++k) {
        if (edgeAt(k)->element == cells->lastEdge) lastEdgeSeg = edgeAt(k);
      }
      const auto* edge = lastEdgeSeg != nullptr ? static_cast<const MESHEDGE_t*>(lastEdgeSeg->element) : nullptr;
      if (edge != nullptr && InReach(*lastEdgeSeg, t, tol) && edge->vertA != nullptr && edge->vertB != nullptr) {
        floorEdge = edge;
        a = MeshVertexPosition(edge->vertA), b = MeshVertexPosition(edge->vertB);
      }
    }
    if (floorEdge != nullptr) {
      ERR_PASS(DropToEdge(tool, ball, *point, a, b, &floor.drop));
      if (floor.drop.touched != 0) {
        floor.edge = floorEdge;
        given = &floor;
      }
    }
  }
  if (grouped) {
    if (given != nullptr) {
      ERR_PASS(DropOnEdgeRecords<true>(edgeRecords, edgeRecordsEnd, key, tool, ball, *point, t, tol, kHighlightMargin,
                                       &best, out, found, &passed, given));
    } else {
      ERR_PASS(DropOnEdgeRecords(edgeRecords, edgeRecordsEnd, key, tool, ball, *point, t, tol, kHighlightMargin, &best,
                                 out, found, &passed));
    }
  } else if (given != nullptr) {
    ERR_PASS(DropOnCellEdges<true>(edges, key, tool, ball, *point, t, tol, kHighlightMargin, &best, out, found, &passed,
                                   given));
  } else {
    ERR_PASS(DropOnCellEdges(edges, key, tool, ball, *point, t, tol, kHighlightMargin, &best, out, found, &passed));
  }
  if (grouped) {
    // A cell whose vertices all lie below the lowest height they could lift
    // the tool to holds none DropOnVertexRecords would test.
    const TPOSCELLVERTEX_t* vertices = cells->vertices;
    if (!(cells->vertexTops[at] < best - kHighlightMargin)) {
      ERR_PASS(DropOnVertexRecords(vertices + cells->vertexStarts[at], vertices + cells->vertexStarts[at + 1], key,
                                   tool, ball, cells->reach, *point, t, tol, &best, out, found, &passed));
    }
  } else {
    ERR_PASS(DropOnCellVertices(vertices, key, tool, ball, *point, t, tol, &best, out, found, &passed));
  }
  if (useFloor && *found != 0 && out->kind == TPOS_ON_EDGE) cells->lastEdge = out->element;
  out->flags &= ~TPOS_SHANK;
  return 0;
}

}  // namespace

int32_t TPosPreferCandidate(double best, const TOOLPOS_t* pos, double z, const TIPSEG_t* tipseg) {
  return PreferCandidate(best, pos, z, tipseg) ? 1 : 0;
}

int32_t TPosSliceOffsetTriangle(MESHEDGE_t* const sides[3], const POINT3_t corners[3], const POINT3_t offset[3],
                                const POINT3_t* start, const POINT3_t* end, double* minpar, double* maxpar,
                                TOOLPOS_t* enter, TOOLPOS_t* leave) {
  if (sides == nullptr || corners == nullptr || offset == nullptr || start == nullptr || end == nullptr ||
      minpar == nullptr || maxpar == nullptr || enter == nullptr || leave == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  SliceOffsetTriangle(sides, corners, offset, *start, *end, minpar, maxpar, enter, leave);
  return 0;
}

int32_t TPosSliceQuad(const POINT3_t corners[4], const POINT3_t* start, const POINT3_t* end, double* minpar,
                      double* maxpar, TOOLPOS_t* enter, TOOLPOS_t* leave) {
  if (corners == nullptr || start == nullptr || end == nullptr || minpar == nullptr || maxpar == nullptr ||
      enter == nullptr || leave == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  SliceQuad(corners, *start, *end, minpar, maxpar, enter, leave);
  return 0;
}

int32_t TPosSliceCircle(double centreX, double centreY, double radius, const POINT3_t* start, const POINT3_t* end,
                        double* minpar, double* maxpar, TOOLPOS_t* enter, TOOLPOS_t* leave) {
  if (start == nullptr || end == nullptr || minpar == nullptr || maxpar == nullptr || enter == nullptr ||
      leave == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  if (Vec3DistanceXY(*start, *end) <= TPOS_LENGTH_TOL) ERR_RETURN(ERR_BAD_ARGUMENT);
  SliceCircleOn(CircleLineOf(*start, *end), centreX, centreY, radius, minpar, maxpar, enter, leave);
  return 0;
}

int32_t TPosDropOverCellEdges(int32_t key, const MILLTOOL_t* tool, const POINT3_t* point, const PTRARRAY_t* cell,
                              double t, double tol, double margin, double* best, TOOLPOS_t* out, int32_t* found) {
  if (tool == nullptr || point == nullptr || cell == nullptr || best == nullptr || out == nullptr || found == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const auto edges = [cell](auto visit) { return ForEachTipSeg(cell, TPOS_TIPSEG_EDGE, visit); };
  ERR_PASS(DropOnCellEdges(edges, key, tool, BallBoundRadius(tool), *point, t, tol, margin, best, out, found, nullptr));
  return cell->count;
}

int TPosTipSegCompareTop(const void* a, const void* b) {
  const auto* first = *static_cast<const TIPSEG_t* const*>(a);
  const auto* second = *static_cast<const TIPSEG_t* const*>(b);
  const double top1 = std::max(first->tip[0].tip.z, first->tip[1].tip.z);
  const double top2 = std::max(second->tip[0].tip.z, second->tip[1].tip.z);
  return top1 < top2 ? -1 : (top1 > top2 ? 1 : 0);
}

int32_t TPosTipSegExtend(TIPSEG_t* tipseg, double xyDistance, const POINT3_t* start, const POINT3_t* end) {
  if (tipseg == nullptr || start == nullptr || end == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double length = MathDistance(*start, *end);
  if (length <= TPOS_LENGTH_TOL) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t& first = tipseg->tip[0].tip;
  POINT3_t& second = tipseg->tip[1].tip;
  const POINT3_t along = MathSub(second, first);
  const double planLength = Vec3LengthXY(along);
  if (planLength <= TPOS_LENGTH_TOL) return 0;
  const double scale = xyDistance / planLength;
  first = Vec3AddScaled(first, -scale, along);
  second = Vec3AddScaled(second, scale, along);
  tipseg->minpar = MathDistance(*start, first) / length;
  tipseg->maxpar = MathDistance(*start, second) / length;
  return 0;
}

int32_t TPosCellsDebugDump(const TPOSCELLS_t* cells, FILE* stream) {
  if (cells == nullptr || stream == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  static int32_t run = 0;
  (void)FilePrintf(stream, "************************* RUN: %d\n", run++);
  for (int32_t c = 0; c < cells->count; ++c) {
    (void)FilePrintf(stream, "Cell: %d\n", c);
    const PTRARRAY_t* cell = cells->cells[c];
    for (int32_t k = 0; k < cell->count; ++k) {
      const auto* tipseg = static_cast<const TIPSEG_t*>(cell->items[k]);
      (void)FilePrintf(stream, "Tipseg: %d\n", k);
      DumpPoint(stream, tipseg->tip[0].tip);
      DumpPoint(stream, tipseg->tip[1].tip);
      (void)FilePrintf(stream, "%f %f\n", tipseg->minpar, tipseg->maxpar);
      DumpElementPoints(stream, *tipseg);
    }
  }
  return 0;
}

// ---- Staged search over grids of vertices, edges and triangles -------------

int32_t TPosCollectVertices(int32_t key, const GRID_t* grid, const POINT3_t* point, const MILLTOOL_t* tool,
                            const double window[4], double threshold, int32_t i0, int32_t i1, int32_t j0, int32_t j1,
                            ARRAY_t* candidates) {
  if (grid == nullptr || point == nullptr || tool == nullptr || window == nullptr || !CandidateArrayUsable(candidates)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const double reach = MToolGetMaxRadius(0, tool);
  ERR_PASS(ForEachInCells(grid, i0, i1, j0, j1, &GRIDCELL_t::vertices, [&](void* item) -> int32_t {
    auto* vertex = static_cast<MESHVERTEX_t*>(item);
    if (vertex == nullptr || !Claim(&vertex->visitMark, key) || !MeshIsLive(vertex->flags)) return 0;
    if (!(vertex->z >= threshold)) return 0;
    const double dx = vertex->x - point->x, dy = vertex->y - point->y;
    if (dx * dx + dy * dy > reach * reach) return 0;
    const TPOSCAND_t candidate{vertex->z, GRID_ITEM_VERTEX, vertex, 0};
    ERR_PASS(ArrayAppend(&candidate, candidates));
    return 0;
  }));
  return 0;
}

int32_t TPosCollectTriangles(int32_t key, const GRID_t* grid, const POINT3_t* point, const MILLTOOL_t* tool,
                             const double window[4], double threshold, int32_t i0, int32_t i1, int32_t j0, int32_t j1,
                             ARRAY_t* candidates) {
  if (grid == nullptr || point == nullptr || tool == nullptr || window == nullptr || !CandidateArrayUsable(candidates)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  ERR_PASS(ForEachInCells(grid, i0, i1, j0, j1, &GRIDCELL_t::triangles, [&](void* item) -> int32_t {
    auto* triangle = static_cast<MESHTRI_t*>(item);
    if (triangle == nullptr || !Claim(&triangle->visitMark, key) || !MeshIsLive(triangle->flags)) return 0;
    BOX_t box;
    ERR_PASS(MeshTriangleGetBox(triangle, &box));
    if (!(box.maxZ >= threshold - kFaceSlack)) return 0;
    if (box.maxX < window[0] || box.minX > window[1] || box.maxY < window[2] || box.minY > window[3]) return 0;
    // Where the tip stands while the tool rests on the face: the point must
    // lie over that moved face for the face to carry the tool.
    POINT3_t offset{};
    ERR_PASS(MoffTriangleOffset(tool, triangle, &offset));
    MESHVERTEX_t* corners[3];
    ERR_PASS(MeshTriangleGetVertices(triangle, corners));
    POINT3_t moved[3];
    for (int32_t k = 0; k < 3; ++k) moved[k] = MathAdd(MeshVertexPosition(corners[k]), offset);
    const double minX = std::min({moved[0].x, moved[1].x, moved[2].x});
    const double maxX = std::max({moved[0].x, moved[1].x, moved[2].x});
    const double minY = std::min({moved[0].y, moved[1].y, moved[2].y});
    const double maxY = std::max({moved[0].y, moved[1].y, moved[2].y});
    if (maxX < window[0] || minX > window[1] || maxY < window[2] || minY > window[3]) return 0;
    int32_t inside = 0;
    (void)TriPointInTriangle2D(point, moved, &inside);  // always 0
    if (inside != 1) return 0;
    const TPOSCAND_t candidate{box.maxZ, GRID_ITEM_TRIANGLE, triangle, 0};
    ERR_PASS(ArrayAppend(&candidate, candidates));
    return 0;
  }));
  return 0;
}

int32_t TPosCollectEdges(int32_t key, const GRID_t* grid, const POINT3_t* point, const MILLTOOL_t* tool,
                         const double window[4], double threshold, int32_t i0, int32_t i1, int32_t j0, int32_t j1,
                         ARRAY_t* candidates) {
  if (grid == nullptr || point == nullptr || tool == nullptr || window == nullptr || !CandidateArrayUsable(candidates)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const double reach = MToolGetMaxRadius(0, tool);
  ERR_PASS(ForEachInCells(grid, i0, i1, j0, j1, &GRIDCELL_t::edges, [&](void* item) -> int32_t {
    auto* edge = static_cast<MESHEDGE_t*>(item);
    if (edge == nullptr || !Claim(&edge->visitMark, key) || !MeshIsLive(edge->flags)) return 0;
    if (edge->vertA == nullptr || edge->vertB == nullptr) return 0;
    const POINT3_t a = MeshVertexPosition(edge->vertA), b = MeshVertexPosition(edge->vertB);
    const double top = std::max(a.z, b.z);
    if (!(top >= threshold)) return 0;
    POINT3_t foot{};
    double t = 0, distance = 0;
    (void)CvClosestPointOnSegment2D(point, &a, &b, &foot, &t, &distance);  // always 0
    if (distance > reach) return 0;
    const TPOSCAND_t candidate{top, GRID_ITEM_EDGE, edge, 0};
    ERR_PASS(ArrayAppend(&candidate, candidates));
    return 0;
  }));
  return 0;
}

int32_t TPosCollectAll(int32_t key, const GRID_t* grid, const POINT3_t* point, const MILLTOOL_t* tool,
                       const double window[4], int32_t i0, int32_t i1, int32_t j0, int32_t j1, ARRAY_t* candidates) {
  constexpr double kAnyHeight = -1e10;
  ERR_PASS(TPosCollectTriangles(key, grid, point, tool, window, kAnyHeight, i0, i1, j0, j1, candidates));
  ERR_PASS(TPosCollectEdges(key, grid, point, tool, window, kAnyHeight, i0, i1, j0, j1, candidates));
  ERR_PASS(TPosCollectVertices(key, grid, point, tool, window, kAnyHeight, i0, i1, j0, j1, candidates));
  return 0;
}

int32_t TPosWalkCands(int32_t key, const ARRAY_t* candidates, const MILLTOOL_t* tool, const POINT3_t* point,
                      TOOLPOS_t* out, double* best) {
  if (candidates == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (!CandidateArrayUsable(candidates) || tool == nullptr || point == nullptr || out == nullptr || best == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const auto* records = static_cast<const TPOSCAND_t*>(candidates->data);
  for (int32_t k = 0; k < candidates->count; ++k) {
    const TPOSCAND_t& candidate = records[k];
    if (*best + kLift > candidate.z) break;
    int32_t found = 0;
    switch (candidate.kind) {
      case GRID_ITEM_TRIANGLE:
        ERR_PASS(TPosTryTriangleCand(tool, point, static_cast<MESHTRI_t*>(candidate.item), best, kFaceSlack, out,
                                     &found));
        break;
      case GRID_ITEM_EDGE:
        ERR_PASS(TPosTryEdgeCand(key, tool, point, static_cast<MESHEDGE_t*>(candidate.item), best, kFaceSlack, out,
                                 &found));
        break;
      case GRID_ITEM_VERTEX:
        ERR_PASS(TPosTryVertexCand(tool, point, static_cast<MESHVERTEX_t*>(candidate.item), best, kFaceSlack, out,
                                   &found));
        break;
      default: break;
    }
  }
  return 0;
}

int32_t TPosTryTriangleCand(const MILLTOOL_t* tool, const POINT3_t* point, MESHTRI_t* triangle, double* best,
                            double tol, TOOLPOS_t* out, int32_t* found) {
  if (found == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *found = 0;
  if (tool == nullptr || point == nullptr || best == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (triangle == nullptr || !MeshIsLive(triangle->flags)) return 0;
  BOX_t box;
  ERR_PASS(MeshTriangleGetBox(triangle, &box));
  if (*best + kLift > box.maxZ) return 0;
  MESHVERTEX_t* corners[3];
  ERR_PASS(MeshTriangleGetVertices(triangle, corners));
  const POINT3_t p0 = MeshVertexPosition(corners[0]);
  POINT3_t contact{}, tip = *point;
  int32_t touched = 0, shank = 0;
  ERR_PASS(TPosDropToPlane(point, tool, &p0, &triangle->normal, &contact, &tip, &touched));
  if (MToolIsShankWithinCutter(tool) == 0) {
    POINT3_t shankContact{}, shankTip = *point;
    int32_t shankTouched = 0;
    ERR_PASS(TPosDropShankToPlane(point, tool, &p0, &triangle->normal, &shankContact, &shankTip, &shankTouched));
    if (shankTouched == 1) {
      shank = 1;
      // A border contact of the shank counts here.
      MESHEDGE_t* side = nullptr;
      int32_t inside = 0;
      ERR_PASS(TriPointInMeshTriangle(&shankContact, triangle, &side, &inside));
      if ((inside == 1 || side != nullptr) && (touched != 1 || shankTip.z > tip.z + TPOS_SHANK_MARGIN)) {
        contact = shankContact, tip = shankTip, touched = 1;
      }
    }
  }
  if (touched != 1 || *best - tol > tip.z) return 0;
  if (contact.z < box.minZ - tol || contact.z > box.maxZ + tol) return 0;
  MESHEDGE_t* side = nullptr;
  int32_t inside = 0;
  ERR_PASS(TriPointInMeshTriangle(&contact, triangle, &side, &inside));
  if (inside != 1 || !(tip.z > *best - tol)) return 0;
  *best = tip.z;
  out->contact = contact;
  out->tip = tip;
  out->normal = triangle->normal;
  if (side != nullptr) {
    out->kind = TPOS_ON_EDGE;
    out->element = side;
  } else {
    out->kind = TPOS_ON_TRIANGLE;
    out->element = triangle;
  }
  SetFlag(&out->flags, TPOS_SHANK, shank != 0);
  out->flags |= TPOS_FOUND;
  *found = 1;
  return 0;
}

int32_t TPosTryEdgeCand(int32_t key, const MILLTOOL_t* tool, const POINT3_t* point, MESHEDGE_t* edge, double* best,
                        double tol, TOOLPOS_t* out, int32_t* found) {
  if (found == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *found = 0;
  if (tool == nullptr || point == nullptr || best == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (edge == nullptr || edge->vertA == nullptr || edge->vertB == nullptr || !MeshIsLive(edge->flags)) return 0;
  const POINT3_t a = MeshVertexPosition(edge->vertA), b = MeshVertexPosition(edge->vertB);
  POINT3_t contact{}, tip{};
  int32_t touched = 0, shank = 0;
  ERR_PASS(TPosDropToEdge(point, tool, &a, &b, &contact, &tip, &touched, &shank));
  if (touched == 0 || !(tip.z > *best - tol)) return 0;
  *best = tip.z;
  out->contact = contact;
  out->tip = tip;
  // The edge names the contact also at one of its ends.
  out->kind = TPOS_ON_EDGE;
  out->element = edge;
  SetFlag(&out->flags, TPOS_SHANK, shank != 0);
  out->flags |= TPOS_FOUND;
  MeshMarkSet(&edge->vertA->visitMark, key);
  MeshMarkSet(&edge->vertB->visitMark, key);
  *found = 1;
  return 0;
}

int32_t TPosTryVertexCand(const MILLTOOL_t* tool, const POINT3_t* point, MESHVERTEX_t* vertex, double* best, double tol,
                          TOOLPOS_t* out, int32_t* found) {
  if (found == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *found = 0;
  if (tool == nullptr || point == nullptr || best == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (vertex == nullptr || !MeshIsLive(vertex->flags)) return 0;
  const POINT3_t position = MeshVertexPosition(vertex);
  POINT3_t tip{};
  int32_t touched = 0, shank = 0;
  ERR_PASS(TPosDropToVertex(point, tool, &position, &tip, &touched, &shank));
  if (touched != 1 || !(tip.z > *best - tol)) return 0;
  *best = tip.z;
  out->tip = tip;
  out->contact = position;
  out->kind = TPOS_ON_VERTEX;
  out->element = vertex;
  SetFlag(&out->flags, TPOS_SHANK, shank != 0);
  out->flags |= TPOS_FOUND;
  *found = 1;
  return 0;
}
