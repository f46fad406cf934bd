/*
 * Finds where 3D points, traces and shell edges lie in the parameter plane of a NURBS surface. A
 * single point is solved by running N_gprsin from several starts, by measuring the flat triangles
 * spanned by grid or quadtree cells, or by walking along a curve in the parameter plane. A trace
 * goes vertex by vertex through the triangle search, and a recursive refinement adds images
 * between neighbouring vertices where the surface leaves the chord. Edges are first stroked into
 * traces, and the quadtree path also splits its result at the seams of the surface. Surface, grid
 * and tree are borrowed from the caller, while new traces and lists are held by owning pointers
 * until they are handed over.
 */
#include "nlibinterfaceinvert.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "cv.h"
#include "error.h"
#include "nlibinterfacecurve.h"
#include "nlibstroke.h"
#include "tracepolyline.h"
#include "tri.h"

namespace {

// A start outside the range begins this far inside it.
constexpr double kStartInset = 1e-6;
// N_gprsin's distance and cosine tolerances: the retried inversion and the
// corner inversion.
constexpr double kInvertDistanceTol = 1e-8;
constexpr double kInvertCosineTol = 1e-5;
constexpr double kCornerDistanceTol = 1e-6;
constexpr double kCornerCosineTol = 0.001;
// The par-curve walk: steps over the range, the distance that counts as on
// the point, the width at which the golden section stops, the share of a
// step that moves a degenerate start, and the step back at a degenerate end.
constexpr int32_t kWalkSteps = 100;
constexpr double kOnPoint = 1e-6;
constexpr double kGoldenWidth = 1e-8;
// For a curve over 0 to 1 a step is 0.01, so a degenerate start moves to 0.0002.
constexpr double kStartShift = 1.0 / 50.0;
constexpr double kEndStepBack = 1.0 / 100.0;
// Refinement: a surface point this many tolerances off the segment, or (grid)
// farther than this many tolerances from the midpoint, is suspect.
constexpr double kOffSegment = 10.0;
constexpr double kGridRetry = 3.0;
// Parameter pairs that agree this closely in both coordinates count as one point, which bounds the
// halving in NLIBRefineCurveOnSurface.
constexpr double kSameParam = 1e-14;
constexpr double kTieDistance = 1e-14;
// A triangle whose normal is shorter than this has no usable plane.
constexpr double kNoNormal = 1e-14;

// The array's data is read as plain doubles and the index is not checked, so callers must stay
// below count.
double GridValue(const ARRAY_t* values, int32_t index) { return static_cast<const double*>(values->data)[index]; }

int32_t SurfaceRange(const NURBSSURFACE_t* surface, double* ua, double* ub, double* va, double* vb) {
  if (surface == nullptr || surface->surface == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  U_surpar(surface->surface, ua, ub, va, vb);
  return 0;
}

// Runs N_gprsin once from one start. The foot is written whatever the status, so callers must look
// at the status before they use it.
int32_t Invert(const NSURF* surface, const POINT3_t* point, double u0, double v0, double distanceTol,
               double cosineTol, POINT3_t* foot, double* u, double* v) {
  const NPOINT target{point->x, point->y, point->z};
  NPOINT at{};
  const int16_t status = N_gprsin(surface, &target, u0, v0, distanceTol, cosineTol, u, v, &at);
  *foot = POINT3_t{at.x, at.y, at.z};
  return status;
}

// The nearest point so far, with the triangle it lies on and that triangle's parameters, so that
// the parameters need to be interpolated only once, for the winner. A distance of DBL_MAX means
// that nothing has been measured yet.
struct BestPoint {
  double distance = DBL_MAX;
  POINT3_t point{};
  POINT3_t corners[3]{};
  POINT3_t params[3]{};
};

// One triangle measured into the best record (ties to the later one when
// laterWins). Triangles without a normal are skipped.
int32_t TryTriangle(const POINT3_t* point, const POINT3_t corners[3], const POINT3_t params[3], bool laterWins,
                    BestPoint* best) {
  POINT3_t normal;
  MathNormalFromThreePoints(&corners[0], &corners[1], &corners[2], &normal);
  // Success with the record unchanged: one collapsed triangle, as at a pole of the surface, must
  // not stop the whole search.
  if (MathLength(normal) < kNoNormal) return 0;
  double distance = DBL_MAX;
  POINT3_t foot{};
  ERR_PASS(TriClosestPoint(corners, &normal, point, &distance, &foot));
  // With laterWins a distance up to 1e-14 larger than the record still replaces it, so the record
  // may grow by that much on a tie.
  const bool better = laterWins ? distance < best->distance || std::fabs(distance - best->distance) <= kTieDistance
                                : distance < best->distance;
  if (better) {
    best->distance = distance;
    best->point = foot;
    std::copy(corners, corners + 3, best->corners);
    std::copy(params, params + 3, best->params);
  }
  return 0;
}

int32_t AppendPoint(const POINT3_t& point, TRACE_t** trace) {
  ERR_PASS(TraceAppendPoint(&point, trace));
  return 0;
}

// The segment's shared state through one refinement.
struct Segment {
  // The ends of the original segment. They stay fixed while the recursion works on ever smaller
  // pieces.
  POINT3_t start, end;
};

// Counts one recursive call and fails with -6 once the count has passed the limit. Starting from
// 0, NLIB_REFINE_BUDGET + 1 calls get through. The counter is shared by both halves of every
// split, so it bounds the total work and not just the depth.
int32_t CheckBudget(int32_t* budget) {
  if (budget == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*budget > NLIB_REFINE_BUDGET) ERR_RETURN(-6);
  ++*budget;
  return 0;
}

// Rejects a surface point that strays from the original segment. It is measured against the whole
// segment and not the current piece, so the recursion cannot drift away step by step. With a
// tolerance of 0.01 the limit is 0.1.
int32_t CheckNearSegment(double tol, const Segment& whole, const POINT3_t& point) {
  POINT3_t foot;
  double t = 0.0, distance = 0.0;
  (void)CvClosestPointOnSegment3D(&point, &whole.start, &whole.end, &foot, &t, &distance);
  if (distance > kOffSegment * tol) ERR_RETURN(-6);
  return 0;
}

// The borrowed tree and its leaf list, bundled to keep the recursion's argument list short.
struct QTreeSearch {
  const QTREE_t* root;
  QTREELINK_t* leaves;
};

// Halves the chord from p to q until its midpoint lies within tol of the surface, then appends the
// image of q. The left half is done before the right, so images come out in order along the
// segment. The image of p is never appended here, as it belongs to the piece before.
int32_t RefineQTree(double tol, const Segment& whole, const POINT3_t& p, const POINT3_t& pImage, const POINT3_t& q,
                    const POINT3_t& qImage, const NURBSSURFACE_t* surface, const QTreeSearch& search,
                    int32_t* budget, TRACE_t** trace) {
  ERR_PASS(CheckBudget(budget));
  // A piece shorter than tol adds nothing, not even the image of its end.
  if (MathDistance(p, q) < tol) return 0;
  const POINT3_t middle = MathScale(MathAdd(p, q), 0.5);
  POINT3_t foot, image;
  ERR_PASS(NLIBClosestSurfacePointQTree(tol, &middle, surface, search.root, search.leaves, &foot, &image));
  if (MathDistance(middle, foot) < tol) return AppendPoint(qImage, trace);
  ERR_PASS(CheckNearSegment(tol, whole, foot));
  // The split point is the foot on the surface and not the chord's midpoint, so both halves start
  // from a point whose image is known.
  ERR_PASS(RefineQTree(tol, whole, p, pImage, foot, image, surface, search, budget, trace));
  ERR_PASS(RefineQTree(tol, whole, foot, image, q, qImage, surface, search, budget, trace));
  return 0;
}

// The same halving as RefineQTree, but the foot is looked for around the grid node nearest to the
// midpoint, and two more checks guard against a foot found in the wrong place.
int32_t RefineGrid(double tol, const Segment& whole, const POINT3_t& p, const POINT3_t& pImage, const POINT3_t& q,
                   const POINT3_t& qImage, const NURBSSURFACE_t* surface, NLIBPARAMGRID_t* grid, int32_t* budget,
                   TRACE_t** trace) {
  ERR_PASS(CheckBudget(budget));
  if (MathDistance(p, q) < tol) return 0;
  const POINT3_t middle = MathScale(MathAdd(p, q), 0.5);
  int32_t j = -1, i = -1;
  double nodeDistance = DBL_MAX;
  ERR_PASS(NLIBSurfaceGridNearest(&middle, surface, grid, &j, &i, &nodeDistance));
  // NLIBSurfaceGridNearest succeeds with both indices at -1 when the grid has no nodes, so that
  // case has to be caught here.
  if (j < 0 || i < 0) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t foot, image;
  ERR_PASS(NLIBClosestSurfacePointGrid(tol, &middle, j, i, surface, grid, &foot, &image));
  // More than three tolerances away, the cells around the nearest node may have been the wrong
  // ones, so every cell of the grid is searched.
  if (MathDistance(middle, foot) > kGridRetry * tol) {
    double distance = DBL_MAX;
    ERR_PASS(NLIBSurfaceClosestByTriangles(&middle, surface, grid, &distance, &foot, &image));
  }
  if (MathDistance(middle, foot) < tol) return AppendPoint(qImage, trace);
  // The nearest node is itself a point of the surface, so a foot farther away than that node
  // cannot be the closest point.
  if (MathDistance(middle, foot) > nodeDistance) ERR_RETURN(-6);
  ERR_PASS(CheckNearSegment(tol, whole, foot));
  ERR_PASS(RefineGrid(tol, whole, p, pImage, foot, image, surface, grid, budget, trace));
  ERR_PASS(RefineGrid(tol, whole, foot, image, q, qImage, surface, grid, budget, trace));
  return 0;
}

// A point of the par-curve with its offset and the surface's unit derivatives.
struct CurveSample {
  double t = 0.0;
  double u = 0.0, v = 0.0;
  POINT3_t point{};
  double distance = DBL_MAX;
  POINT3_t offset{};  // unit P - S
  bool offsetValid = false;
  POINT3_t su{}, sv{};
  bool derivativesValid = false;
};

// Evaluates the curve at t, lifts the result to the surface and compares it with the target. A
// vanishing offset or derivative is not an error; it only clears the matching flag, and the caller
// decides what to do.
int32_t Sample(const POINT3_t* target, const NURBSSURFACE_t* surface, const NCURVE* curve, double t,
               CurveSample* sample) {
  sample->t = t;
  ERR_PASS(NLIBParamCurvePointOnSurface(curve, surface->surface, t, &sample->u, &sample->v, &sample->point));
  sample->distance = MathDistance(*target, sample->point);
  sample->offset = MathSub(*target, sample->point);
  sample->offsetValid = MathNormalize(&sample->offset) == 0;
  NPOINT ders[4];
  sample->derivativesValid = false;
  if (N_surder(surface->surface, sample->u, sample->v, 1, 1, 1, ders) == 0) {
    // Of the four results, index 2 is taken as the derivative in u and index 1 as the one in v;
    // the other two are not used.
    sample->su = POINT3_t{ders[2].x, ders[2].y, ders[2].z};
    sample->sv = POINT3_t{ders[1].x, ders[1].y, ders[1].z};
    sample->derivativesValid = MathNormalize(&sample->su) == 0 && MathNormalize(&sample->sv) == 0;
  }
  return 0;
}

bool TurnsAcross(const CurveSample& a, const CurveSample& b) {
  return MathDot(a.offset, a.su) * MathDot(b.offset, b.su) < 0.0 ||
         MathDot(a.offset, a.sv) * MathDot(b.offset, b.sv) < 0.0;
}

// Golden section on [low, high]: *found when a point lies on the target,
// else *candidate the middle of the final interval.
int32_t GoldenSection(const POINT3_t* target, const NURBSSURFACE_t* surface, const NCURVE* curve, double low,
                      double high, bool* found, double* candidate) {
  // Dividing by phi, about 1.618, puts the inner points of the interval 0 to 1 near 0.382 and
  // 0.618. Each pass keeps about 61.8 percent of the width, so a walk step of 0.01 needs 29 passes
  // to get below 1e-8.
  const double phi = (std::sqrt(5.0) + 1.0) / 2.0;
  *found = false;
  while (high - low > kGoldenWidth) {
    const double inner1 = high - (high - low) / phi;
    const double inner2 = low + (high - low) / phi;
    CurveSample s1, s2;
    ERR_PASS(Sample(target, surface, curve, inner1, &s1));
    ERR_PASS(Sample(target, surface, curve, inner2, &s2));
    if (s1.distance < kOnPoint || s2.distance < kOnPoint) {
      *found = true;
      *candidate = s1.distance < kOnPoint ? inner1 : inner2;
      return 0;
    }
    // The part beyond the farther inner point is dropped. This finds the minimum only if the
    // distance has a single one in the interval.
    if (s1.distance > s2.distance) {
      low = inner1;
    } else {
      high = inner2;
    }
  }
  *candidate = 0.5 * (low + high);
  return 0;
}

// The seam test on one coordinate (0 x = u, 1 y = v).
int32_t SeamSnap(int32_t axis, TRACE_t* ring, RINGNODE_t* earlier, RINGNODE_t* later, double low, double high,
                 int32_t* snapped) {
  if (ring == nullptr || earlier == nullptr || later == nullptr || snapped == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *snapped = 0;
  // Returns a reference into the vertex, so the assignments further down change the trace itself.
  auto coordinate = [axis](const RINGNODE_t* node) -> double& {
    TRACEVERTEX_t* vertex = TraceNodeVertex(node);
    return axis == 0 ? vertex->x : vertex->y;
  };
  const auto* before = static_cast<const RINGNODE_t*>(earlier->prev);
  const auto* after = static_cast<const RINGNODE_t*>(later->next);
  double& a = coordinate(earlier);
  double& b = coordinate(later);
  const double a0 = coordinate(before), b1 = coordinate(after);
  if (!((a - a0) * (b1 - b) < 0.0)) return 0;
  // All four tests are strict, so a coordinate exactly in the middle of the range belongs to
  // neither end and blocks the snap. In the range 0 to 1, 0.9 is at the high end, 0.1 at the low
  // end and 0.5 at neither.
  const bool aLow = std::fabs(a - low) < std::fabs(a - high);
  const bool bLow = std::fabs(b - low) < std::fabs(b - high);
  const bool aHigh = std::fabs(a - high) < std::fabs(a - low);
  const bool bHigh = std::fabs(b - high) < std::fabs(b - low);
  if (aLow && bHigh) {
    // The two vertices are set to opposite ends of the range, exactly on the bounds, so that a
    // split between them leaves both pieces ending on the seam.
    a = low;
    b = high;
    *snapped = 1;
  } else if (aHigh && bLow) {
    a = high;
    b = low;
    *snapped = 1;
  }
  return 0;
}

// Strokes the trim's edge curve into a new trace. Each link from the trim to the NLib curve is
// checked, as any missing one leaves nothing to stroke.
int32_t StrokeEdge(double tol, const SHELLTRIM_t* trim, TRACE_t** trace) {
  if (trim == nullptr || trim->edge == nullptr || trim->edge->curve == nullptr || trim->edge->curve->curve == nullptr) {
    ERR_RETURN(ERR_NULL_OBJECT);
  }
  const NCURVE* curve = trim->edge->curve->curve;
  ERR_PASS(NLIBStrokeCurve(U_iscurc(curve) == 1 ? 1 : 0, tol, curve, trace));
  return 0;
}

}  // namespace

// Returns 1 for yes, and the comparison is strict: points exactly the given distance apart are not
// within it.
int32_t NLIBPointsWithin(const POINT3_t* a, const POINT3_t* b, double distance) {
  return MathDistance(*a, *b) < distance ? 1 : 0;
}

// Returns 0 when the point is near the box and -1 when it is not, unlike the 1 and 0 of
// NLIBPointsWithin. With a tolerance of 0.1 and corners from 0 to 1 on an axis, coordinates from
// -0.2 to 1.2 pass.
int32_t NLIBPointNearTriangleBox(double tol, const POINT3_t* point, const POINT3_t triangle[3]) {
  const double p[3] = {point->x, point->y, point->z};
  for (int32_t axis = 0; axis < 3; ++axis) {
    double low = DBL_MAX, high = -DBL_MAX;
    for (int32_t k = 0; k < 3; ++k) {
      const double c = axis == 0 ? triangle[k].x : axis == 1 ? triangle[k].y : triangle[k].z;
      low = std::min(low, c);
      high = std::max(high, c);
    }
    // A tolerance of DBL_MAX doubles to infinity, so every finite point passes. The triangle scan
    // relies on this while it has no distance yet.
    if (p[axis] < low - 2.0 * tol || p[axis] > high + 2.0 * tol) return -1;
  }
  return 0;
}

// Tries the caller's start and then the four corners of the parameter range, and takes the first
// result that both converges and lies within acceptance of the point. After a failure foot, u and
// v hold the values of the last attempt and must not be used.
int32_t NLIBSurfaceInvertPoint(const POINT3_t* point, const NURBSSURFACE_t* surface, double uStart, double vStart,
                               double acceptance, POINT3_t* foot, double* u, double* v) {
  if (point == nullptr || foot == nullptr || u == nullptr || v == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  double ua = 0.0, ub = 0.0, va = 0.0, vb = 0.0;
  ERR_PASS(SurfaceRange(surface, &ua, &ub, &va, &vb));
  // The start is pulled just inside the range: for u from 0 to 1, a start of 1.7 becomes 0.999999.
  const double u0 = std::min(std::max(uStart, ua + kStartInset), ub - kStartInset);
  const double v0 = std::min(std::max(vStart, va + kStartInset), vb - kStartInset);
  const double starts[5][2] = {{u0, v0}, {ua, va}, {ua, vb}, {ub, va}, {ub, vb}};
  int32_t status = 0;
  for (const auto& start : starts) {
    status = Invert(surface->surface, point, start[0], start[1], kInvertDistanceTol, kInvertCosineTol, foot, u, v);
    if (status == 0 && NLIBPointsWithin(foot, point, acceptance) == 1) return 0;
  }
  // The status is that of the last start alone. Zero here means that it converged, but too far
  // from the point.
  if (status == 0) ERR_RETURN(ERR_FAILED);
  ERR_RETURN(status);
}

// Takes the first corner start that converges. Unlike NLIBSurfaceInvertPoint it does not check how
// far the foot is from the point, so the caller has to judge that.
int32_t NLIBSurfaceInvertFromCorners(const POINT3_t* point, const NURBSSURFACE_t* surface, POINT3_t* foot, double* u,
                                     double* v) {
  if (point == nullptr || foot == nullptr || u == nullptr || v == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  double ua = 0.0, ub = 0.0, va = 0.0, vb = 0.0;
  ERR_PASS(SurfaceRange(surface, &ua, &ub, &va, &vb));
  const double starts[4][2] = {{ua, va}, {ua, vb}, {ub, va}, {ub, vb}};
  int32_t status = 0;
  for (const auto& start : starts) {
    status = Invert(surface->surface, point, start[0], start[1], kCornerDistanceTol, kCornerCosineTol, foot, u, v);
    if (status == 0) return 0;
  }
  ERR_RETURN(status);
}

// Evaluates the surface at every grid node and keeps the nearest. j is the index in u and i the
// index in v. An empty grid is not an error: both stay -1 and the distance stays DBL_MAX, so
// callers must test the indices.
int32_t NLIBSurfaceGridNearest(const POINT3_t* point, const NURBSSURFACE_t* surface, NLIBPARAMGRID_t* grid,
                               int32_t* j, int32_t* i, double* distance) {
  if (grid == nullptr || grid->u == nullptr || grid->v == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (point == nullptr || j == nullptr || i == nullptr || distance == nullptr || surface == nullptr ||
      surface->surface == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  *j = *i = -1;
  *distance = DBL_MAX;
  const int32_t nu = grid->u->count, nv = grid->v->count;
  // The grid is changed here, which is why it is not passed as const.
  grid->nodeCount = nu * nv;
  double best = DBL_MAX;
  for (int32_t iv = 0; iv < nv; ++iv) {
    for (int32_t ju = 0; ju < nu; ++ju) {
      NPOINT at;
      (void)N_surevn(surface->surface, GridValue(grid->u, ju), GridValue(grid->v, iv), 1, 1, &at);
      const POINT3_t d{at.x - point->x, at.y - point->y, at.z - point->z};
      const double squared = MathDot(d, d);
      // Squares are compared to save a root at each node. Of equally near nodes the first one
      // wins, with u running fastest.
      if (squared < best) {
        best = squared;
        *j = ju;
        *i = iv;
      }
    }
  }
  if (*j >= 0) *distance = std::sqrt(best);
  return 0;
}

// Gives the corners of half a grid cell on the surface together with their parameters. Number 2
// picks the second triangle and any other value the first. For number 2 at cell (3, 5) the nodes
// are (3, 5), (4, 6) and (3, 6).
int32_t NLIBGridCellTriangle(int32_t number, int32_t iu, int32_t iv, const NURBSSURFACE_t* surface,
                             const NLIBPARAMGRID_t* grid, POINT3_t corners[3], POINT3_t params[3]) {
  if (grid == nullptr || grid->u == nullptr || grid->v == nullptr || corners == nullptr || params == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  // Triangle 1: (iu, iv), (iu + 1, iv), (iu + 1, iv + 1); triangle 2:
  // (iu, iv), (iu + 1, iv + 1), (iu, iv + 1).
  const int32_t steps[2][3][2] = {{{0, 0}, {1, 0}, {1, 1}}, {{0, 0}, {1, 1}, {0, 1}}};
  const auto& chosen = steps[number == 2 ? 1 : 0];
  for (int32_t k = 0; k < 3; ++k) {
    const int32_t ju = iu + chosen[k][0], jv = iv + chosen[k][1];
    // The indices are checked per node, so a cell that reaches past the last row or column fails
    // with -6, and the scans take that as a reason to skip it.
    if (ju < 0 || ju >= grid->u->count || jv < 0 || jv >= grid->v->count) ERR_RETURN(-6);
    params[k] = POINT3_t{GridValue(grid->u, ju), GridValue(grid->v, jv), 0.0};
    ERR_PASS(NLIBSurfaceEvaluate(surface, params[k].x, params[k].y, &corners[k]));
  }
  return 0;
}

// Scans every cell of the grid, two triangles each, and interpolates the parameters from the
// nearest triangle. It is the slow fallback for when the cells around the nearest node are not
// enough.
int32_t NLIBSurfaceClosestByTriangles(const POINT3_t* point, const NURBSSURFACE_t* surface,
                                      const NLIBPARAMGRID_t* grid, double* distance, POINT3_t* foot, POINT3_t* uv) {
  if (grid == nullptr || grid->u == nullptr || grid->v == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (point == nullptr || distance == nullptr || foot == nullptr || uv == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *distance = DBL_MAX;
  BestPoint best;
  for (int32_t i = 0; i + 1 < grid->v->count; ++i) {
    for (int32_t j = 0; j + 1 < grid->u->count; ++j) {
      POINT3_t corners[3], params[3];
      if (NLIBGridCellTriangle(1, j, i, surface, grid, corners, params) != 0) continue;
      const bool first = i == 0 && j == 0;
      // The best distance so far serves as the box tolerance. A triangle whose box is farther away
      // than twice that cannot hold a nearer point, so skipping it loses nothing.
      if (first || NLIBPointNearTriangleBox(best.distance, point, corners) == 0) {
        ERR_PASS(TryTriangle(point, corners, params, false, &best));
      }
      if (NLIBGridCellTriangle(2, j, i, surface, grid, corners, params) != 0) continue;
      if (NLIBPointNearTriangleBox(best.distance, point, corners) == 0) {
        ERR_PASS(TryTriangle(point, corners, params, false, &best));
      }
    }
  }
  // Reached when the grid has fewer than two values in a direction, or when no triangle could be
  // evaluated or had a normal.
  if (best.distance == DBL_MAX) ERR_RETURN(ERR_FAILED);
  *distance = best.distance;
  *foot = best.point;
  ERR_PASS(NLIBTriangleParamOfPoint(foot, best.corners, best.params, uv));
  return 0;
}

// Carries a point of a triangle over to the parameter plane by solving for its two edge
// coordinates and applying them to the parameter triangle. The parameters are therefore linear
// within the triangle, not exact for a curved surface.
int32_t NLIBTriangleParamOfPoint(const POINT3_t* point, const POINT3_t triangle[3], const POINT3_t params[3],
                                 POINT3_t* uv) {
  if (point == nullptr || triangle == nullptr || params == nullptr || uv == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t normal;
  MathNormalFromThreePoints(&triangle[0], &triangle[1], &triangle[2], &normal);
  // Without a plane there is nothing to solve, so the first corner's parameters stand for the
  // whole triangle.
  if (MathLength(normal) < kNoNormal) {
    *uv = POINT3_t{params[0].x, params[0].y, 0.0};
    return 0;
  }
  // p - A = q (B - A) + s (C - B), solved in the triangle's plane.
  const POINT3_t e1 = MathSub(triangle[1], triangle[0]);
  const POINT3_t e2 = MathSub(triangle[2], triangle[1]);
  const POINT3_t d = MathSub(*point, triangle[0]);
  // These are the normal equations of the two edges, so a part of the offset perpendicular to the
  // triangle drops out. For corners (0,0,0), (1,0,0), (1,1,0) and the point (0.5,0.25,0), a and c
  // are 1 and b is 0, which gives q = 0.5 and s = 0.25. Parameters (2,4), (3,4), (3,6) then give u
  // = 2.5 and v = 4.5.
  const double a = MathDot(e1, e1), b = MathDot(e1, e2), c = MathDot(e2, e2);
  const double det = a * c - b * b;
  // Written as a negated comparison so that a determinant that is not a number is rejected as well
  // as zero.
  if (!(std::fabs(det) > 0.0)) ERR_RETURN(ERR_DEGENERATE);
  const double r1 = MathDot(d, e1), r2 = MathDot(d, e2);
  const double q = (c * r1 - b * r2) / det;
  const double s = (a * r2 - b * r1) / det;
  uv->x = params[0].x + q * (params[1].x - params[0].x) + s * (params[2].x - params[1].x);
  uv->y = params[0].y + q * (params[1].y - params[0].y) + s * (params[2].y - params[1].y);
  uv->z = 0.0;
  return 0;
}

// Walks the curve in 100 steps, runs a golden section on each step where the offset turns across a
// derivative, and returns the nearest candidate. A sample that lies on the target ends the search
// at once.
int32_t NLIBTrimCurveClosestPoint(const POINT3_t* point, const NURBSSURFACE_t* surface, const NURBSCURVE_t* parCurve,
                                  double* u, double* v, double* t, POINT3_t* foot) {
  if (point == nullptr || surface == nullptr || parCurve == nullptr || u == nullptr || v == nullptr ||
      t == nullptr || foot == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const NCURVE* curve = parCurve->curve;
  if (curve == nullptr || curve->knots.knots == nullptr || surface->surface == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // m is the highest knot index, so these are the first and last knots and bound the walk.
  const double t0 = curve->knots.knots[0], t1 = curve->knots.knots[curve->knots.m];
  const double w = (t1 - t0) / kWalkSteps;
  auto answer = [&](const CurveSample& sample) {
    *t = sample.t;
    *u = sample.u;
    *v = sample.v;
    *foot = sample.point;
    return 0;
  };
  CurveSample low;
  ERR_PASS(Sample(point, surface, curve, t0, &low));
  if (low.distance < kOnPoint) return answer(low);
  // Without derivatives the turn test has nothing to compare, so the start moves a fiftieth of a
  // step along the curve. If that does not help either, the search gives up.
  if (!low.derivativesValid) {
    ERR_PASS(Sample(point, surface, curve, t0 + w * kStartShift, &low));
    if (!low.derivativesValid) ERR_RETURN(ERR_DEGENERATE);
  }
  std::vector<double> candidates;
  double b = low.t, d = b + w;
  while (d <= t1 && b < t1) {
    CurveSample high;
    ERR_PASS(Sample(point, surface, curve, d, &high));
    if (high.distance < kOnPoint || !high.offsetValid) return answer(high);
    // A sample without derivatives inside the range cannot take part in the turn test, so the walk
    // goes on to the next step.
    if (!high.derivativesValid && d != t1) {
      b = d;
      d = b + w;
      // The last step is cut short to end exactly at t1; otherwise rounding or a shifted start
      // would leave the end of the curve unsearched.
      if (d > t1 && b < t1) d = t1;
      continue;
    }
    // At the very end the sample is taken a hundredth of a step earlier instead, at 0.9999 for a
    // curve over 0 to 1.
    if (!high.derivativesValid) ERR_PASS(Sample(point, surface, curve, t1 - w * kEndStepBack, &high));
    if (TurnsAcross(low, high)) {
      bool found = false;
      double candidate = 0.0;
      ERR_PASS(GoldenSection(point, surface, curve, b, d, &found, &candidate));
      if (found) {
        CurveSample at;
        ERR_PASS(Sample(point, surface, curve, candidate, &at));
        return answer(at);
      }
      candidates.push_back(candidate);
    }
    low = high;
    b = d;
    d = b + w;
    if (d > t1 && b < t1) d = t1;
  }
  // Only turns produce candidates, so a curve without any turn fails here unless a sample lay on
  // the target.
  if (candidates.empty()) ERR_RETURN(ERR_FAILED);
  CurveSample best;
  for (double candidate : candidates) {
    CurveSample at;
    // The golden section hands back only a parameter, so each candidate is evaluated again to
    // compare distances.
    ERR_PASS(Sample(point, surface, curve, candidate, &at));
    if (at.distance < best.distance) best = at;
  }
  return answer(best);
}

int32_t NLIBRefineSegmentQTree(double tol, const POINT3_t* p, const POINT3_t* pImage, const POINT3_t* q,
                               const POINT3_t* qImage, const NURBSSURFACE_t* surface, const QTREE_t* root,
                               QTREELINK_t* leaves, int32_t* budget, TRACE_t** trace) {
  if (p == nullptr || pImage == nullptr || q == nullptr || qImage == nullptr || trace == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  // The segment is copied as it stands now, as the fixed reference for all deeper calls. The
  // budget belongs to the caller, who sets it to 0 before each new segment.
  ERR_PASS(RefineQTree(tol, Segment{*p, *q}, *p, *pImage, *q, *qImage, surface, QTreeSearch{root, leaves}, budget,
                       trace));
  return 0;
}

int32_t NLIBRefineSegmentGrid(double tol, const POINT3_t* p, const POINT3_t* pImage, const POINT3_t* q,
                              const POINT3_t* qImage, const NURBSSURFACE_t* surface, NLIBPARAMGRID_t* grid,
                              int32_t* budget, TRACE_t** trace) {
  if (p == nullptr || pImage == nullptr || q == nullptr || qImage == nullptr || trace == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  ERR_PASS(RefineGrid(tol, Segment{*p, *q}, *p, *pImage, *q, *qImage, surface, grid, budget, trace));
  return 0;
}

// Halves in the parameter plane until the surface point at the middle parameters lies within tol
// of the chord's middle. It appends 3D points and not parameters. Every finished piece appends its
// end, so the trace ends with q and leaves p to the caller.
int32_t NLIBRefineCurveOnSurface(double tol, const POINT3_t* p, const POINT3_t* pParam, const POINT3_t* q,
                                 const POINT3_t* qParam, const NURBSSURFACE_t* surface, TRACE_t** trace) {
  if (p == nullptr || pParam == nullptr || q == nullptr || qParam == nullptr || trace == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  // The parameter test ends the recursion where the 3D distance never gets small. A gap of 1 falls
  // below 1e-14 after 47 halvings.
  if (MathDistance(*p, *q) <= tol || (std::fabs(pParam->x - qParam->x) <= kSameParam &&
                                      std::fabs(pParam->y - qParam->y) <= kSameParam)) {
    return AppendPoint(*q, trace);
  }
  const POINT3_t middle{0.5 * (pParam->x + qParam->x), 0.5 * (pParam->y + qParam->y), 0.0};
  POINT3_t onSurface;
  ERR_PASS(NLIBSurfaceEvaluate(surface, middle.x, middle.y, &onSurface));
  const POINT3_t chordMiddle = MathScale(MathAdd(*p, *q), 0.5);
  if (MathDistance(chordMiddle, onSurface) <= tol) return AppendPoint(*q, trace);
  ERR_PASS(NLIBRefineCurveOnSurface(tol, p, pParam, &onSurface, &middle, surface, trace));
  ERR_PASS(NLIBRefineCurveOnSurface(tol, &onSurface, &middle, q, qParam, surface, trace));
  return 0;
}

// Measures the two triangles of each of the up to four cells that meet at node (iu, iv).
int32_t NLIBClosestSurfacePointGrid(double tol, const POINT3_t* point, int32_t iu, int32_t iv,
                                    const NURBSSURFACE_t* surface, const NLIBPARAMGRID_t* grid, POINT3_t* closest,
                                    POINT3_t* uv) {
  if (grid == nullptr || grid->u == nullptr || grid->v == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (point == nullptr || closest == nullptr || uv == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  BestPoint best;
  const int32_t cells[4][2] = {{iu - 1, iv - 1}, {iu, iv - 1}, {iu - 1, iv}, {iu, iv}};
  for (const auto& cell : cells) {
    for (int32_t number = 1; number <= 2; ++number) {
      POINT3_t corners[3], params[3];
      // A node on the border has fewer cells around it.
      if (cell[0] < 0 || cell[1] < 0 || cell[0] + 1 >= grid->u->count || cell[1] + 1 >= grid->v->count) continue;
      if (NLIBGridCellTriangle(number, cell[0], cell[1], surface, grid, corners, params) != 0) continue;
      ERR_PASS(TryTriangle(point, corners, params, false, &best));
    }
  }
  // If the local result is farther than tol, or there is none, the whole grid decides. That result
  // is returned even if it is farther than tol too, so callers must check the distance themselves.
  if (best.distance == DBL_MAX || best.distance * best.distance > tol * tol) {
    double distance = DBL_MAX;
    ERR_PASS(NLIBSurfaceClosestByTriangles(point, surface, grid, &distance, closest, uv));
    return 0;
  }
  ERR_PASS(NLIBTriangleParamOfPoint(&best.point, best.corners, best.params, uv));
  *closest = best.point;
  return 0;
}

// Measures the two triangles of one quadtree leaf into a record that the caller carries from cell
// to cell. best, closest, corners and params are read as well as written, so before the first call
// best must be DBL_MAX.
int32_t NLIBCellClosestPoint(const POINT3_t* point, const QTREELINK_t* node, const NURBSSURFACE_t* surface,
                             double* best, POINT3_t* closest, POINT3_t corners[3], POINT3_t params[3]) {
  if (node == nullptr || node->node == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (point == nullptr || best == nullptr || closest == nullptr || corners == nullptr || params == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  // The work is done on a copy, so a failure in the middle leaves the caller's record as it was.
  BestPoint record;
  record.distance = *best;
  record.point = *closest;
  std::copy(corners, corners + 3, record.corners);
  std::copy(params, params + 3, record.params);
  // Triangle 1: corners 0, 1, 2; triangle 2: corners 2, 3, 0.
  const int32_t order[2][3] = {{0, 1, 2}, {2, 3, 0}};
  for (const auto& triangle : order) {
    POINT3_t cornerPoints[3], cornerParams[3];
    for (int32_t k = 0; k < 3; ++k) {
      ERR_PASS(QTreeGetCorner(triangle[k], node->node, &cornerParams[k]));
      ERR_PASS(NLIBSurfaceEvaluate(surface, cornerParams[k].x, cornerParams[k].y, &cornerPoints[k]));
    }
    ERR_PASS(TryTriangle(point, cornerPoints, cornerParams, true, &record));
  }
  *best = record.distance;
  *closest = record.point;
  std::copy(record.corners, record.corners + 3, corners);
  std::copy(record.params, record.params + 3, params);
  return 0;
}

// Measures the leaves whose centres are nearest along with their neighbours, and turns to all
// leaves if that gives nothing within tol. A result beyond tol is still returned as success.
int32_t NLIBClosestSurfacePointQTree(double tol, const POINT3_t* point, const NURBSSURFACE_t* surface,
                                     const QTREE_t* root, QTREELINK_t* leaves, POINT3_t* closest, POINT3_t* uv) {
  if (root == nullptr || leaves == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (point == nullptr || closest == nullptr || uv == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  double smallest = DBL_MAX;
  TraceListForEach(leaves, [&](QTREELINK_t* link) {
    smallest = std::min(smallest, MathDistance(*point, link->node->centre));
    return 0;
  });
  double best = DBL_MAX;
  POINT3_t corners[3]{}, params[3]{};
  int32_t status = 0;
  TraceListForEach(leaves, [&](QTREELINK_t* link) {
    // Leaves almost as near as the nearest one are measured too. With centres at distances 1.0,
    // 1.0005 and 1.2 and a tolerance of 0.001, the first two are taken.
    if (MathDistance(*point, link->node->centre) > smallest + tol) return 0;
    status = NLIBCellClosestPoint(point, link, surface, &best, closest, corners, params);
    if (status != 0) return status;
    // The nearest centre need not belong to the cell with the nearest point, above all between
    // cells of different size, so the leaves across all four sides are measured as well.
    for (int32_t side = 0; side < 4 && status == 0; ++side) {
      QTREELINK_t* across = nullptr;
      status = QTreeCollectNeighbourLeaves(side, link->node, &across);
      if (status == 0) {
        TraceListForEach(across, [&](QTREELINK_t* neighbour) {
          status = NLIBCellClosestPoint(point, neighbour, surface, &best, closest, corners, params);
          return status;
        });
      }
      // The neighbour list is made anew for each side and is released even when collecting or
      // measuring failed.
      BsListFreeAll(&across);
    }
    return status;
  });
  ERR_PASS(status);
  // The record is kept for the full scan, so the earlier result stands unless a leaf gives a
  // nearer or equal one.
  if (best == DBL_MAX || best > tol) {
    TraceListForEach(leaves, [&](QTREELINK_t* link) {
      status = NLIBCellClosestPoint(point, link, surface, &best, closest, corners, params);
      return status;
    });
    ERR_PASS(status);
  }
  if (best == DBL_MAX) ERR_RETURN(ERR_FAILED);
  ERR_PASS(NLIBTriangleParamOfPoint(closest, corners, params, uv));
  return 0;
}

// Maps each vertex through its nearest grid node and joins neighbouring images by refinement. The
// output is cleared first and set only on success, so a failure never leaves a partial trace with
// the caller.
int32_t NLIBTraceToParamTraceGrid(double tol, int32_t ignored, const TRACE_t* trace, const NURBSSURFACE_t* surface,
                                  NLIBPARAMGRID_t* grid, TRACE_t** paramTrace) {
  (void)ignored;
  if (paramTrace != nullptr) *paramTrace = nullptr;
  if (trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (paramTrace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TracePtr out;
  ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), OwnedOut(out)));
  POINT3_t previous{}, previousUV{};
  bool first = true;
  int32_t status = 0;
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& vertex) {
    // The callback returns nothing and so cannot stop the loop; after an error the remaining
    // vertices are passed over.
    if (status != 0) return;
    const POINT3_t at = TraceVertexPoint(&vertex);
    int32_t j = -1, i = -1;
    double distance = 0.0;
    status = NLIBSurfaceGridNearest(&at, surface, grid, &j, &i, &distance);
    if (status == 0 && (j < 0 || i < 0)) status = ERR_BAD_ARGUMENT;
    POINT3_t closest, uv;
    if (status == 0) status = NLIBClosestSurfacePointGrid(tol, &at, j, i, surface, grid, &closest, &uv);
    if (status != 0) return;
    if (!first) {
      TracePtr extra;
      // Each segment gets a fresh budget, so one difficult stretch does not use up the allowance
      // of the next.
      int32_t budget = 0;
      const int32_t refined =
          NLIBRefineSegmentGrid(tol, &previous, &previousUV, &at, &uv, surface, grid, &budget, OwnedOut(extra));
      // A failed or empty refinement is not an error. Its points are dropped and the vertex's own
      // image is appended, which joins the two images by a straight step.
      if (refined == 0 && extra != nullptr && RingCount(extra.get()) > 0) {
        // The nodes move over to the output, so extra has to give up the ring before it is
        // appended.
        TRACE_t* moved = extra.release();
        (void)RingAppendRing(&moved, OwnedOut(out));
      } else {
        status = AppendPoint(uv, OwnedOut(out));
      }
    } else {
      status = AppendPoint(uv, OwnedOut(out));
    }
    first = false;
    previous = at;
    previousUV = uv;
  });
  ERR_PASS(status);
  *paramTrace = out.release();
  return 0;
}

// The quadtree counterpart of NLIBTraceToParamTraceGrid. It returns a list, because a trace on a
// closed surface may be cut into several pieces at the seams.
int32_t NLIBTraceToParamTraceQTree(double tol, int32_t ignored, const TRACE_t* trace, const NURBSSURFACE_t* surface,
                                   const QTREE_t* root, QTREELINK_t* leaves, TRACELISTNODE_t** list) {
  (void)ignored;
  if (list != nullptr) *list = nullptr;
  if (trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (list == nullptr || surface == nullptr || surface->surface == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TracePtr out;
  ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), OwnedOut(out)));
  POINT3_t previous{}, previousUV{};
  bool first = true;
  int32_t status = 0;
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& vertex) {
    if (status != 0) return;
    const POINT3_t at = TraceVertexPoint(&vertex);
    POINT3_t closest, uv;
    status = NLIBClosestSurfacePointQTree(tol, &at, surface, root, leaves, &closest, &uv);
    if (status != 0) return;
    if (!first) {
      TracePtr extra;
      int32_t budget = 0;
      const int32_t refined =
          NLIBRefineSegmentQTree(tol, &previous, &previousUV, &at, &uv, surface, root, leaves, &budget,
                                 OwnedOut(extra));
      // As with the grid, a refinement that fails or finds nothing is replaced by the single image
      // of the vertex.
      if (refined == 0 && extra != nullptr && RingCount(extra.get()) > 0) {
        TRACE_t* moved = extra.release();
        (void)RingAppendRing(&moved, OwnedOut(out));
      } else {
        status = AppendPoint(uv, OwnedOut(out));
      }
    } else {
      status = AppendPoint(uv, OwnedOut(out));
    }
    first = false;
    previous = at;
    previousUV = uv;
  });
  ERR_PASS(status);
  TraceListPtr made;
  ERR_PASS(TraceListAppendTrace(out.get(), OwnedOut(made)));
  // The list node owns the trace from here on. Releasing only after the append succeeded means
  // that a failure still frees it once.
  out.release();
  double ua = 0.0, ub = 0.0, va = 0.0, vb = 0.0;
  U_surpar(surface->surface, &ua, &ub, &va, &vb);
  // The seam in u is handled first, and the split in v then runs over all the pieces this
  // produced.
  if (U_issurc(surface->surface, 1) != 0) ERR_PASS(NLIBSplitAtSeam(0, ua, ub, OwnedOut(made)));
  if (U_issurc(surface->surface, 2) != 0) ERR_PASS(NLIBSplitAtSeam(1, va, vb, OwnedOut(made)));
  *list = made.release();
  return 0;
}

int32_t NLIBSeamSnapU(TRACE_t* ring, RINGNODE_t* earlier, RINGNODE_t* later, double low, double high,
                      int32_t* snapped) {
  ERR_PASS(SeamSnap(0, ring, earlier, later, low, high, snapped));
  return 0;
}

int32_t NLIBSeamSnapV(TRACE_t* ring, RINGNODE_t* earlier, RINGNODE_t* later, double low, double high,
                      int32_t* snapped) {
  ERR_PASS(SeamSnap(1, ring, earlier, later, low, high, snapped));
  return 0;
}

// Cuts each trace of the list wherever SeamSnap moves two neighbouring vertices to opposite ends
// of the range. Direction 0 tests u and any other value v. The input list is consumed: after a
// failure *list is null and its traces are freed.
int32_t NLIBSplitAtSeam(int32_t direction, double low, double high, TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TraceListPtr work(*list), done;
  *list = nullptr;
  while (work != nullptr) {
    TRACELISTNODE_t* node = nullptr;
    {
      // Popping changes the head, so the owner lets go of the list for the call and takes back
      // what remains.
      TRACELISTNODE_t* head = work.release();
      (void)BsListPopFirst(&head, &node);
      work.reset(head);
    }
    TRACE_t* trace = node->trace;
    if (trace != nullptr && trace->first != nullptr) {
      // The loop stops before the pair of last and first vertex, so a closing step across the seam
      // is not tested. A trace with a single vertex has no pair at all.
      for (RINGNODE_t* earlier = trace->first; earlier->next != trace->first;
           earlier = static_cast<RINGNODE_t*>(earlier->next)) {
        RINGNODE_t* later = static_cast<RINGNODE_t*>(earlier->next);
        int32_t snapped = 0;
        const int32_t status = SeamSnap(direction == 0 ? 0 : 1, trace, earlier, later, low, high, &snapped);
        if (status != 0) {
          // The popped node is in neither list at this point, so it has to be freed by hand.
          TraceListFree(&node);
          ERR_RETURN(status);
        }
        if (snapped == 0) continue;
        TRACE_t* rest = nullptr;
        RINGNODE_t* cut = later;
        const int32_t split = RingSplitAt(&cut, trace, &rest);
        TRACELISTNODE_t* restNode = nullptr;
        const int32_t wrapped = split == 0 ? TraceListNodeCreate(rest, &restNode) : split;
        if (wrapped != 0) {
          // The cut-off part has no list node to own it yet, so it is freed separately from the
          // node.
          RingFree(&rest);
          TraceListFree(&node);
          ERR_RETURN(wrapped);
        }
        // The rest goes to the end of the work list and is scanned later for more crossings. For a
        // list of A and B with A cut once, the result is A's first part, B, then A's second part.
        TRACELISTNODE_t* head = work.release();
        (void)BsListAppend(restNode, &head);
        work.reset(head);
        // The current trace now ends at the cut, and everything before it has already been tested.
        break;
      }
    }
    TRACELISTNODE_t* output = done.release();
    (void)BsListAppend(node, &output);
    done.reset(output);
  }
  *list = done.release();
  return 0;
}

// Strokes the edge, maps it through the grid and adds one trace to the caller's list, keeping what
// is already in it. This path does not split at seams.
int32_t NLIBEdgeToParamTraceGrid(double tol, int32_t ignored, const NURBSSURFACE_t* surface, NLIBPARAMGRID_t* grid,
                                 const SHELLTRIM_t* trim, TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TracePtr stroke, mapped;
  ERR_PASS(StrokeEdge(tol, trim, OwnedOut(stroke)));
  ERR_PASS(NLIBTraceToParamTraceGrid(tol, ignored, stroke.get(), surface, grid, OwnedOut(mapped)));
  ERR_PASS(TraceListAppendTrace(mapped.get(), list));
  mapped.release();
  return 0;
}

int32_t NLIBEdgeToParamTraceQTree(double tol, int32_t ignored, const NURBSSURFACE_t* surface, const QTREE_t* root,
                                  QTREELINK_t* leaves, const SHELLTRIM_t* trim, TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TracePtr stroke;
  ERR_PASS(StrokeEdge(tol, trim, OwnedOut(stroke)));
  // The mapping reads only the positions of vertices, so arcs have to be broken into straight
  // pieces first or their bulge would be lost.
  if (TraceAnyVertexFlag(stroke.get(), TRACEVTX_ARC_INTERIOR) != 0) {
    TracePtr polyline;
    ERR_PASS(TraceToPolyline(tol, stroke.get(), OwnedOut(polyline)));
    stroke = std::move(polyline);
  }
  TraceListPtr mapped;
  ERR_PASS(NLIBTraceToParamTraceQTree(tol, ignored, stroke.get(), surface, root, leaves, OwnedOut(mapped)));
  // The pieces are collected in a list of their own and joined to the caller's list only when all
  // of them are ready, so an earlier failure leaves that list untouched.
  ERR_PASS(BsListConcat(mapped.release(), list));
  return 0;
}
