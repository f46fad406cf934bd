// A stand-in for the NURBS library the kernel's NURBS layer calls, written
// with the standard textbook algorithms: the allocation stack in which all
// storage of curves and surfaces is recorded, the record layouts the kernel
// reads, storage from a stack and its release (nlib.cpp); record set-ups,
// predicates, checks, point and matrix helpers (nlibrecord.cpp); evaluation
// and derivatives (nlibeval.cpp); boxes (nlibbox.cpp); transforms, scaling and
// reversal (nlibxform.cpp); IGES entities and type recognition
// (nlibentity.cpp); splitting, degree change, knot removal and rotation
// (nlibmodify.cpp); interpolation and point inversion (nlibfit.cpp);
// tessellation of trimmed surfaces (nlibtess.cpp).
//
// A stack is 37 list heads. Every piece of storage handed out through a stack
// is one block on one of its lists; a block begins with two words, the number
// of its list and the link to the next block of that list, and the storage
// follows the block header. N_enurbs frees every block at once; the kernel
// relies on this layout when it moves all blocks of one stack into another
// (holding NStackLock while it does, and keeping each block's stack right).
//
// The N_ operations return a 16-bit status, 0 on success and non-zero on
// failure. A parameter outside a curve's or surface's range is a failure; the
// range of a curve of degree p and highest knot index m is knot p to knot
// m - p, which for a clamped curve are its first and last knots. Side 1
// evaluates a parameter on a knot with the span that starts there (the limit
// from above), side 2 with the span that ends there (the limit from below);
// they differ only where the curve is not smooth at the knot.
//
// Storage functions and N_ operations are safe to call from several threads
// at once as long as no two threads use the same curve or surface: every
// change to a stack's lists takes one lock.
#pragma once

#include <cstdint>
#include <mutex>

inline constexpr int32_t NSTACK_LISTS = 37;

struct NSTACK {
  void* heads[NSTACK_LISTS];  // first block of each list, null when empty
};
static_assert(sizeof(NSTACK) == 296, "the stack block is 37 list heads");

// The header of every storage block. The first two words are the layout the
// kernel relies on; the rest is the library's own.
struct NBLOCK {
  intptr_t list;   // the list the block is recorded in
  NBLOCK* next;    // next block of that list, null at the end
  NBLOCK* prev;    // previous block of that list, null at the head
  NSTACK* holder;  // the stack whose list holds the block
};

// Held while code outside the library edits a stack's lists directly.
std::unique_lock<std::mutex> NStackLock();

// A homogeneous point: x·w, y·w, z·w and the weight w (1 when not rational).
struct NHPOINT {
  double x, y, z, w;
};

// A Euclidean point or vector.
struct NPOINT {
  double x, y, z;
};

// An axis-aligned box.
struct NBOX {
  NPOINT min, max;
};

// Control polygon: highest index n and n + 1 points.
struct NPOLY {
  int32_t n;
  NHPOINT* points;
};

// Knot vector: highest index m and m + 1 knots.
struct NKNOTS {
  int32_t m;
  double* knots;
};

// Control net: highest indices n (U) and m (V); row i holds the m + 1 points
// of U index i.
struct NNET {
  int32_t n, m;
  NHPOINT** rows;
};

// A curve is 3D unless marked 2D (a curve in a parameter plane, z ignored).
inline constexpr int32_t NCURVE_2D = 2;

struct NCURVE {
  NPOLY polygon;
  int16_t degree;
  NKNOTS knots;
  int32_t dimension;  // NCURVE_2D for a 2D curve; anything else is 3D
};

struct NSURF {
  NNET net;
  int16_t degreeU, degreeV;
  NKNOTS knotsU, knotsV;
};

// A 4 x 4 matrix from M_getrma: four row pointers. It maps column vectors
// (p' = N p), the translation in the last column.
using NMATRIX = double**;

// ---- Stacks and storage (nlib.cpp) ----

// Sets every list head of a zeroed or emptied stack to null. Status 0.
int16_t N_inurbs(NSTACK* stack);
// Frees every block recorded in the stack and leaves it empty; null ignored.
void N_enurbs(NSTACK* stack);

// Storage recorded in the stack, zeroed; sizes are highest indexes (count - 1).
// Null when the stack is null, a size is negative or too large, or memory is
// exhausted.
NCURVE* S_getcus(NSTACK* stack);
NSURF* S_getsus(NSTACK* stack);
// A curve record with n, degree p and m set and no arrays (U_curspu attaches them).
NCURVE* S_getcur(int32_t n, int32_t p, int32_t m, NSTACK* stack);
// A surface record with the net's n and m, both degrees and both highest knot
// indices set and no arrays (U_surspu attaches them).
NSURF* S_getsur(int32_t n, int32_t m, int32_t p, int32_t q, int32_t mu, int32_t mv, NSTACK* stack);
NHPOINT* S_getpol(int32_t n, NSTACK* stack);
double* S_getknt(int32_t m, NSTACK* stack);
// n + 1 row pointers, each to m + 1 points, in one block.
NHPOINT** S_getnet(int32_t n, int32_t m, NSTACK* stack);
double* S_getr1d(int32_t n, NSTACK* stack);
int32_t* S_geti1d(int32_t n, NSTACK* stack);
int32_t** S_geti1p(int32_t n, NSTACK* stack);
NPOINT* S_getp1d(int32_t n, NSTACK* stack);
NPOINT** S_getp2d(int32_t n, int32_t m, NSTACK* stack);
NHPOINT* S_getc1d(int32_t n, NSTACK* stack);
NHPOINT** S_getc2d(int32_t n, int32_t m, NSTACK* stack);
// Arrays of curve pointers, of such arrays, and of those.
NCURVE** S_getcua(int32_t n, NSTACK* stack);
NCURVE*** S_getcub(int32_t n, NSTACK* stack);
NCURVE**** S_getcuc(int32_t n, NSTACK* stack);
// A zeroed tessellation record (N_tessur).
struct NTESDATA;
NTESDATA* S_gettes(NSTACK* stack);

// Releases one block of storage, from whichever stack holds it; storage that
// no stack holds (a record the caller allocated) is left alone. Null ignored.
void U_kilblk(const void* storage);
// Releases the curve's polygon, its knots and the record itself, each from
// whichever stack holds it (the stack argument is not needed for that);
// storage that no stack holds is left alone. The record's fields are cleared.
void U_kilcur(NCURVE* curve, NSTACK* stack);
// The same for a surface: net, both knot vectors and the record.
void U_kilsur(NSURF* surface, NSTACK* stack);
// Whether a stack holds the storage, and which (null: none).
NSTACK* U_blkstk(const void* storage);

// ---- Records, predicates and checks (nlibrecord.cpp) ----

// An empty 3D record: counts 0, no arrays.
void U_inicur(NCURVE* curve);
void U_inisur(NSURF* surface);
// Attach arrays to a record whose counts are set (S_getcur, S_getsur).
void U_curspu(NCURVE* curve, NHPOINT* points, double* knots);
void U_surspu(NSURF* surface, NHPOINT** net, double* knotsU, double* knotsV);
// Builds a curve in the record from arrays that become its own: points of
// four doubles, or four arrays wx, wy, wz, w. Status non-zero for sizes that
// do not fit (m != n + p + 1, p < 1, n < p) or null arrays.
int16_t U_makcu2(NCURVE* curve, NHPOINT* points, int32_t n, int32_t p, double* knots, int32_t m, NSTACK* stack);
int16_t U_makcu3(NCURVE* curve, const double* wx, const double* wy, const double* wz, const double* w, int32_t n,
                 int32_t p, const double* knots, int32_t m, NSTACK* stack);
// The same for a surface from a net (n, m) and degrees p, q; knot arrays of
// highest indices mu, mv.
int16_t U_maksu2(NSURF* surface, NHPOINT** net, int32_t n, int32_t m, int32_t p, int32_t q, double* knotsU,
                 double* knotsV, int32_t mu, int32_t mv, NSTACK* stack);
// Deep copies into target, whose arrays come from the stack. Status non-zero
// for a null argument, an empty source or exhausted storage.
int16_t U_curcop(const NCURVE* source, NCURVE* target, NSTACK* stack);
int16_t U_surcop(const NSURF* source, NSURF* target, NSTACK* stack);
// Accessors; null records give zeros.
void U_curpar(const NCURVE* curve, double* start, double* end);
void U_surpar(const NSURF* surface, double* uStart, double* uEnd, double* vStart, double* vEnd);
void U_curknt(const NCURVE* curve, int32_t* m, double** knots);
void U_curdeg(const NCURVE* curve, int16_t* degree);
void U_surknt(const NSURF* surface, int32_t* mu, int32_t* mv, double** knotsU, double** knotsV);
void U_surdeg(const NSURF* surface, int16_t* degreeU, int16_t* degreeV);
// The whole definition: net with its highest indices, both knot vectors.
void U_surpku(const NSURF* surface, int32_t* n, int32_t* m, NHPOINT*** net, int32_t* mu, double** knotsU, int32_t* mv,
              double** knotsV);
// 2D to 3D (z of every point 0) and back (the mark only).
void U_cur2t3(NCURVE* curve);
void U_cur3t2(NCURVE* curve);
// Predicates, non-zero for true.
int16_t U_iscur3(const NCURVE* curve);
// Rational: some weight differs from 1 by more than 1e-12.
int16_t U_iscurr(const NCURVE* curve);
int16_t U_issurr(const NSURF* surface);
// 1 when the curve's two ends lie within 1e-7.
int16_t U_iscurc(const NCURVE* curve);
// Closed in direction 1 (U: first and last rows of the net meet) or 2 (V).
int16_t U_issurc(const NSURF* surface, int32_t direction);
// A straight line: every control point within the tolerance of the chord.
int16_t U_iscurl(const NCURVE* curve, double tolerance);
// Planarity. *planar non-zero when every control point lies within the
// tolerance of one plane, given by a point and a unit normal (a straight or
// single-point curve counts as planar, with some normal across it). The
// stack is not needed. Status non-zero for an invalid curve.
int16_t U_iscurf(const NCURVE* curve, double tolerance, NPOINT* point, NPOINT* normal, int32_t* planar, NSTACK* stack);
// A surface whose net is flat within 1e-7 × its size (at least 1e-7): *planar
// non-zero; *degenerate non-zero when the net spans no plane. The option is
// not used by this library. Status non-zero for an invalid surface.
int16_t U_issurf(const NSURF* surface, int32_t option, int32_t* planar, int32_t* degenerate);

// Input checks: non-zero for an invalid curve or surface (null arrays, degree
// below 1, too few points, m != n + p + 1, knots decreasing or spanning
// nothing, weights not positive, values not finite). The name says who asks.
int16_t E_curdef(const NCURVE* curve, const char* caller);
int16_t E_curinp(const NCURVE* curve, const char* caller);
int16_t E_surinp(const NSURF* surface, const char* caller);

// Points, boxes and matrices.
void A_euclid(const NHPOINT* homogeneous, NPOINT* point);
void A_extpoc(const NPOINT* point, double* x, double* y, double* z);
void G_dispop(const NPOINT* a, const NPOINT* b, double* distance);
void G_boxbre(const NBOX* box, double* xMin, double* xMax, double* yMin, double* yMax, double* zMin, double* zMax);
// A rows × columns matrix from the stack (row pointers then the values); null
// when the stack is exhausted.
NMATRIX M_getrma(int32_t rows, int32_t columns, NSTACK* stack);
// The identity (ones on the diagonal, zeros elsewhere).
void M_inirma(NMATRIX matrix, int32_t rows, int32_t columns);

// ---- Evaluation (nlibeval.cpp) ----

// The point at t (side 1 or 2, see above).
int16_t N_curevn(const NCURVE* curve, double t, int32_t side, NPOINT* point);
// The point and derivatives 1 .. order at t: derivatives[k] is the k-th.
int16_t N_curder(const NCURVE* curve, double t, int32_t side, int32_t order, NPOINT* derivatives);
// The point and the unit tangent at t (a zero first derivative gives the
// direction of the first non-zero higher one).
int16_t N_curtan(const NCURVE* curve, double t, int32_t side, NPOINT* point, NPOINT* tangent);
int16_t N_surevn(const NSURF* surface, double u, double v, int32_t sideU, int32_t sideV, NPOINT* point);
// Mixed derivatives up to order: derivatives[k * (order + 1) + l] is the k-th
// in U and the l-th in V (k + l <= order filled, the rest zero).
int16_t N_surder(const NSURF* surface, double u, double v, int32_t sideU, int32_t sideV, int32_t order,
                 NPOINT* derivatives);
// The point and the normal Su × Sv, not made unit length. Where that cross
// product vanishes (a pole, a collapsed edge) the normal is the limit taken
// from inside the surface.
int16_t N_surnor(const NSURF* surface, double u, double v, NPOINT* point, NPOINT* normal);

// ---- Boxes (nlibbox.cpp) ----

// The box of the curve itself, not of its control polygon: Bezier pieces are
// split until their polygons bound them within 1e-12 of the curve's size
// (1e-9 for surfaces, whose extremes may run along whole ridges). The box
// always holds the curve or surface. Status non-zero for invalid data or a
// weight that is not positive.
int16_t N_curbox(const NCURVE* curve, NBOX* box);
int16_t N_surbox(const NSURF* surface, NBOX* box);

// ---- Transforms (nlibxform.cpp) ----

// The 4 x 4 matrix applied to every homogeneous point (so translations of
// rational data are exact), in place.
int16_t N_curtra(NCURVE* curve, NMATRIX matrix);
int16_t N_surtra(NSURF* surface, NMATRIX matrix);
// Moved by the vector into result (the curve itself, or a record whose
// arrays are then taken from the stack).
int16_t N_curtrl(const NCURVE* curve, const NPOINT* vector, NCURVE* result, NSTACK* stack);
// Scaled about the centre by factors per axis, in place.
int16_t N_cursca(NCURVE* curve, const NPOINT* centre, const NPOINT* factors);
int16_t N_sursca(NSURF* surface, const NPOINT* centre, const NPOINT* factors);
// Reversed direction (the same shape run backwards, knots mirrored in the
// range) into result: the curve itself or a record filled from the stack.
int16_t N_currev(const NCURVE* curve, NCURVE* result, NSTACK* stack);
// Reversed in direction 1 (U) or 2 (V).
int16_t N_surrev(const NSURF* surface, int32_t direction, NSURF* result, NSTACK* stack);

// ---- Entities and types (nlibentity.cpp) ----

// IGES copious data (type 106) to a curve: form 6 gives the degree-1 curve
// through the points n + 1 points, knots 0, 0, 1, ..., n, n (every other form
// is refused). The arrays come from the stack.
int16_t N_igs106(int32_t n, const NPOINT* points, int32_t form, NCURVE* curve, NSTACK* stack);
// The surface type recognised at the tolerance: this library recognises no
// special form, so *type is always 11 (a general surface) and no other
// output is touched.
int16_t N_surtyp(const NSURF* surface, double tolerance, NPOINT* point, NPOINT* secondPoint, double* value1,
                 double* value2, NCURVE** curve1, NCURVE** curve2, int16_t* type, int16_t* flag, NSTACK* stack);
// The curve type at the tolerance: 2 for a circular arc or circle (then the
// centre, the normal, the unit axis from the centre towards the start, the
// second axis normal × axisX, the radius and the sweep in degrees, 360 for a
// full circle); 1 for any other curve, whose outputs stay as they were.
int16_t N_curtyp(const NCURVE* curve, double tolerance, NPOINT* centre, NPOINT* normal, NPOINT* axisX, NPOINT* axisY,
                 double* radius, double* sweep, int16_t* type);

// ---- Changes of a curve (nlibmodify.cpp) ----

// Split at t, strictly inside the range, into two clamped curves whose
// arrays come from the stack (the point at t ends the first and starts the
// second).
int16_t N_toocsp(const NCURVE* curve, double t, NCURVE* first, NCURVE* second, NSTACK* stack);
// Degree raised by `by` (0 or more) without changing the shape; every
// interior knot keeps its multiplicity raised by `by`. The result (the curve
// itself or an empty record) is clamped at the range ends. The work stack is
// not needed.
int16_t N_toocde(const NCURVE* curve, int32_t by, NCURVE* result, NSTACK* stack, NSTACK* workStack);
// Degree lowered by one when the curve stays within the tolerance of the
// original (the same parameter compared); interior knots are then removed as
// far as the tolerance allows. *flag 0 when reduced, 1 when refused; *error
// the largest deviation found. The result may be the curve itself.
int16_t N_toocdr(const NCURVE* curve, double tolerance, int16_t* flag, NCURVE* result, double* error, NSTACK* stack,
                 NSTACK* workStack);
// Interior knots removed as often as the curve stays within the tolerance of
// the original (the same parameter compared). The result may be the curve.
int16_t N_toocra(const NCURVE* curve, double tolerance, NCURVE* result, NSTACK* stack);
// Turned right-handed by the angle (radians) about the axis through the
// point, in place; the direction is made a unit vector first (failure for a
// length of 1e-14 or less).
int16_t N_currot(NCURVE* curve, const NPOINT* point, const NPOINT* direction, double angle);

// Extension, approximation by an offset and the combination of two curves:
// no caller uses them and this library does not offer them; they always fail.
int16_t N_curext(const NCURVE* curve, int32_t option, double value, NCURVE* result);
int16_t N_appocp(const NCURVE* curve, const NPOINT* vector, double value, int32_t option1, int32_t option2,
                 int32_t option3, int32_t option4, double tolerance1, double tolerance2, double tolerance3,
                 NCURVE* result, NSTACK* stack);
int16_t N_symcmc(double factorA, const NCURVE* curveA, double factorB, const NCURVE* curveB, int32_t option,
                 NCURVE* result, NSTACK* stack);

// Curve end changes and point queries with no caller in the system: this
// library does not offer them; they always fail.
int16_t N_curxcd(const NCURVE* curve, double value, int32_t option, int32_t end, int32_t side, NCURVE* result,
                 NSTACK* stack, NSTACK* workStack);
int16_t N_curxcp(const NCURVE* curve, const NPOINT* point, int32_t end, int32_t side, NCURVE* result, NSTACK* stack,
                 NSTACK* workStack);
int16_t N_gprcrr(const NCURVE* curve, double a, double b, double c, double d, NCURVE* result, NSTACK* stack);
int16_t N_gprcle(const NCURVE* curve, double x, double a, double b, int32_t side, double* value);
int16_t N_gprpal(const NCURVE* curve, double a, double b, double c, int32_t side, double* t, const NPOINT* q,
                 NPOINT* point);

// IGES rational B-spline data (type 126): highest control index n, the
// degree, n + degree + 2 knots, n + 1 weights and Euclidean points. N_igspcn
// makes periodic (unclamped) data clamped at the range knots[degree] ..
// knots[n + 1] by knot insertion, the shape unchanged: *m the new highest
// index, the new knots, weights and points from the stack (clamped data
// comes back as it is). The option is not used. N_igs126 builds the curve
// over range[0] .. range[1], which lies inside that range, into the record
// with arrays from the stack. Status non-zero for invalid data (weights not
// positive, knots decreasing, too few points) or an empty range.
int16_t N_igspcn(int32_t n, int32_t degree, const double* knots, const double* weights, const NPOINT* points,
                 int32_t option, int32_t* m, double** knotsOut, double** weightsOut, NPOINT** pointsOut, NSTACK* stack);
int16_t N_igs126(int32_t n, int32_t degree, const double* knots, const double* weights, const NPOINT* points,
                 const double range[2], NCURVE* curve, NSTACK* stack);

// Parallel projection of the control points along the direction onto the
// plane through the point with the normal (weights kept), into result with
// arrays from the stack. The option is not used. Status non-zero for an
// invalid curve or a direction parallel to the plane.
int16_t N_curprj(const NCURVE* curve, const NPOINT* planePoint, const NPOINT* normal, const NPOINT* direction,
                 int32_t option, NCURVE* result, NSTACK* stack);

// ---- Analytic and IGES-entity surfaces (nlibconstruct.cpp) ----
// Rational quadratic constructions: a turn is cut into Bezier arcs of at most
// 90 degrees, angles are in degrees, both parameters run over [0, 1] and the
// surface's normal Su × Sv points away from the solid it bounds. The record
// is filled with arrays from the stack and left as it was on failure; the
// short options are not used by this library. Status non-zero for a null
// argument, a radius, height or direction of length 1e-14 or less, or an
// angle range that is empty or beyond a full turn.
//
// The bilinear patch with the corners at (u, v) = (0, 0), (1, 0), (0, 1), (1, 1).
int16_t N_cmsbil(const NPOINT* p00, const NPOINT* p10, const NPOINT* p01, const NPOINT* p11, NSURF* surface,
                 NSTACK* stack);
// The truncated cone (a cylinder for equal radii) about the axis x × y through
// the origin: U turns from x (startAngle) towards y, V runs from the base
// circle (baseRadius) to the top circle (topRadius) at the height.
int16_t N_cmsccp(const NPOINT* origin, const NPOINT* xAxis, const NPOINT* yAxis, double baseRadius, double topRadius,
                 double startAngle, double endAngle, double height, int32_t uOption, int32_t vOption, NSURF* surface,
                 NSTACK* stack);
// The sphere about the centre, axis +Z: U turns about Z from +X over the
// sweep, V runs along the meridian from startLatitude to endLatitude, counted
// from the south pole (0) over the equator (90) to the north pole (180).
int16_t N_cmssph(const NPOINT* centre, double radius, double startLatitude, double endLatitude, double sweep,
                 int32_t uOption, int32_t vOption, NSURF* surface, NSTACK* stack);
// The torus about the axis through the centre whose tube circle has its
// centre at tubeCentre (off the axis) and the radius: U turns about the axis
// over the sweep from tubeCentre's side, V runs round the tube from startAngle
// to endAngle, counted from the outer equator towards the axis direction.
int16_t N_cmstor(const NPOINT* centre, const NPOINT* axis, const NPOINT* tubeCentre, double tubeRadius,
                 double startAngle, double endAngle, double sweep, int32_t uOption, int32_t vOption, NSURF* surface,
                 NSTACK* stack);
// IGES surface of revolution (type 120): the generatrix turned about the line
// from axisStart to axisEnd from startAngle to endAngle (U), V along the
// generatrix with its knots.
int16_t N_igs120(const NPOINT* axisStart, const NPOINT* axisEnd, const NCURVE* generatrix, double startAngle,
                 double endAngle, NSURF* surface, NSTACK* stack);
// IGES tabulated cylinder (type 122): the directrix (U, its knots) swept
// along the line from its start point to the generatrix end (V, 0 to 1).
int16_t N_igs122(const NCURVE* directrix, const NPOINT* generatrixEnd, NSURF* surface, NSTACK* stack);
// IGES ruled surface (type 118): the two curves, each reparametrised onto
// [0, 1], brought to one degree and one knot vector (U); V runs linearly from
// the first to the second.
int16_t N_igs118(const NCURVE* first, const NCURVE* second, NSURF* surface, NSTACK* curveStack, NSTACK* stack);
// The bilinearly blended Coons patch of two pairs of boundary curves, each
// pair made compatible first: bottom (v = 0) and top (v = 1) run in U, left
// (u = 0) and right (u = 1) run in V; bottom starts where left starts and
// ends where right starts. Rational boundaries are refused.
int16_t N_ascblc(const NCURVE* bottom, const NCURVE* top, const NCURVE* left, const NCURVE* right, NSURF* surface,
                 NSTACK* stack, NSTACK* curveStack);

// ---- Fitting and inversion (nlibfit.cpp) ----

// The curve of the degree through points 0 .. n (highestControl must be n),
// mode 2: chord-length parameters and knots averaged from them (a point that
// repeats its predecessor is a failure). Arrays from the stack.
int16_t N_fitgca(const NPOINT* points, int32_t n, int32_t highestControl, int32_t degree, int32_t mode, NCURVE* curve,
                 NSTACK* stack);
// The nearest point of the curve to the point and its parameter, by Newton
// steps kept inside the range, from the start and from the nearest of a
// sampling; a step ends within distanceTol of the point, when the offset is
// within cosineTol of perpendicular to the curve, or when t moves less than
// distanceTol along the curve.
int16_t N_gprpin(const NCURVE* curve, const NPOINT* point, double start, double distanceTol, double cosineTol,
                 double* t, NPOINT* nearest);
// The foot of the point on the surface by Newton steps from (uStart, vStart)
// (clamped into the range), each step kept inside the range: converged when
// the foot lies within distanceTol of the point, when the offset is within
// cosineTol of perpendicular to both first derivatives, or when a step moves
// the foot less than distanceTol. Only the start's basin is searched, so a
// point far off the surface converges to its local foot. Status 0 on
// convergence, non-zero (with the last iterate) otherwise.
int16_t N_gprsin(const NSURF* surface, const NPOINT* point, double uStart, double vStart, double distanceTol,
                 double cosineTol, double* u, double* v, NPOINT* foot);

// ---- Tessellation of trimmed surfaces (nlibtess.cpp) ----

// Triangles or edges of a tessellation: the highest index and one vertex
// index array per corner (three for triangles, two for edges).
struct NTESDATA {
  int32_t highest;
  int32_t* index[3];
};

// Tessellates the surface inside its trimming curves (2D curves in the
// parameter plane): outer[i] is the curve array of outer loop i (highest
// curve index outerCounts[i]); inner[i][k] the curve array of inner loop k of
// outer loop i (highest loop index innerCounts[i], highest curve index
// innerCurveCounts[i][k]). Every count is a highest index. The loops are
// sampled within tolerance3D on the surface (tolerance2D bounds a sample's
// step in the plane), ear-clipped in the plane with the islands bridged into
// the outer loop, and every triangle is split evenly so that the surface
// stays within tolerance3D of the triangles; points closer than
// pointTolerance in the plane count as one. Out: the points' u and v
// (highest index *highestPoint), the triangle and edge records, all from
// the stack. Status 0; 1 when the loops cannot be tessellated at this point
// tolerance (loops collapsing, no ear left: a caller may retry with a
// larger one); 2 for invalid input. The surface is never changed.
int16_t N_tessur(const NSURF* surface, NCURVE*** outer, NCURVE**** inner, int32_t highestOuter,
                 const int32_t* outerCounts, const int32_t* innerCounts, int32_t* const* innerCurveCounts,
                 double tolerance3D, double tolerance2D, double pointTolerance, double** u, double** v,
                 int32_t* highestPoint, NTESDATA** triangles, NTESDATA** edges, NSTACK* stack);
// The triangles' corner indices (counter-clockwise in the parameter plane)
// as new arrays from the stack, and the highest triangle index. Status 2 for
// missing data.
int16_t N_tesbat(const NTESDATA* triangles, const NTESDATA* edges, int32_t highestPoint, int32_t** first,
                 int32_t** second, int32_t** third, int32_t* highestTriangle, NSTACK* stack);
// The edges' end indices in the same way.
int16_t N_tesbae(const NTESDATA* triangles, const NTESDATA* edges, int32_t highestPoint, int32_t** first,
                 int32_t** second, int32_t* highestEdge, NSTACK* stack);
// Control of the stand-in for tests of callers: N_tessur answers status 1
// whenever its point tolerance is below the limit (0, the default: never).
void N_tesrefuse(double limit);
