/*
 * Exercises a NURBS library through its C-style calls: block storage kept in an NSTACK, curve and
 * surface evaluation, bounding boxes, transforms, shape recognition and validity checks. Storage
 * tests obtain records and arrays from a stack, then walk its linked lists to count what remains
 * after a kill or an end. Numeric tests wrap arrays they own in a curve or surface record and
 * compare results with values worked out by hand or with dense samples. A stack must be
 * initialised before its first use and ended after its last, since ending it releases the storage
 * drawn from it. Sizes passed to the library's array getters are highest indices, not counts.
 */
#include "nlib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

// The storage blocks of one list, first to last, read through the layout the
// kernel relies on: the link to the next block is a block's second word.
std::vector<const NBLOCK*> Blocks(const NSTACK& stack, int32_t list) {
  std::vector<const NBLOCK*> blocks;
  // An empty list has a null head, so the loop then yields an empty vector.
  for (auto* block = static_cast<const NBLOCK*>(stack.heads[list]); block != nullptr; block = block->next) {
    blocks.push_back(block);
  }
  return blocks;
}

// Sums the blocks of every list, so a test can check for leaks or lost blocks without knowing
// which list holds which kind.
int32_t BlockCount(const NSTACK& stack) {
  int32_t count = 0;
  for (int32_t list = 0; list < NSTACK_LISTS; ++list) count += static_cast<int32_t>(Blocks(stack, list).size());
  return count;
}

class StackTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(N_inurbs(&stack_), 0); }
  void TearDown() override { N_enurbs(&stack_); }
  NSTACK stack_;
};

// Takes exactly three blocks from the stack: the record, two control points and four knots. The
// counts of 3 and 6 in the tests below rest on this. The indices obey m = n + p + 1, here 3 = 1 +
// 1 + 1. The knots are left at zero, so the curve serves for counting storage and has no range to
// evaluate.
NCURVE* LineCurve(NSTACK* stack) {
  NCURVE* curve = S_getcus(stack);
  curve->polygon = NPOLY{1, S_getpol(1, stack)};
  curve->degree = 1;
  curve->knots = NKNOTS{3, S_getknt(3, stack)};
  return curve;
}

}  // namespace

TEST_F(StackTest, InitialisedStackHasEmptyLists) {
  NSTACK dirty;
  // Fills the heads with non-null garbage, so the null checks pass only if initialisation really
  // writes each head.
  std::memset(&dirty, 0xAB, sizeof(dirty));
  EXPECT_EQ(N_inurbs(&dirty), 0);
  for (void* head : dirty.heads) EXPECT_EQ(head, nullptr);
}

TEST_F(StackTest, StorageIsZeroedAndRecordedWithItsSize) {
  // The arguments are highest indices: 2 gives three points, 5 gives six knots, and (1, 2) gives
  // two rows of three columns.
  NHPOINT* points = S_getpol(2, &stack_);
  double* knots = S_getknt(5, &stack_);
  NHPOINT** net = S_getnet(1, 2, &stack_);
  ASSERT_NE(points, nullptr);
  ASSERT_NE(knots, nullptr);
  ASSERT_NE(net, nullptr);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(points[i].w, 0.0);
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(knots[i], 0.0);
  // Every point of the net is addressable and distinct.
  for (int32_t row = 0; row < 2; ++row) {
    for (int32_t column = 0; column < 3; ++column) net[row][column] = NHPOINT{1.0 * row, 1.0 * column, 0.0, 1.0};
  }
  // Rows lie one after another in a single array, so neighbouring row pointers differ by the three
  // columns. The whole net, row pointers included, counts as one block in the total of three.
  EXPECT_EQ(net[1] - net[0], 3);
  EXPECT_EQ(BlockCount(stack_), 3);
}

TEST_F(StackTest, BlocksOfOneKindShareAListThatNamesThemselves) {
  S_getknt(0, &stack_);
  S_getknt(0, &stack_);
  int32_t knotList = -1;
  // Finds the knot list as the one holding two blocks, so the test doesn't depend on the number
  // given to that list.
  for (int32_t list = 0; list < NSTACK_LISTS; ++list) {
    if (Blocks(stack_, list).size() == 2) knotList = list;
  }
  ASSERT_GE(knotList, 0);
  for (const NBLOCK* block : Blocks(stack_, knotList)) EXPECT_EQ(block->list, knotList);
}

TEST_F(StackTest, BadSizesAndNullStacksGiveNoStorage) {
  // Index 0 is a valid request for one element, so the refused sizes begin at -1. The final count
  // shows that a refused request leaves no block behind.
  EXPECT_EQ(S_getpol(-1, &stack_), nullptr);
  EXPECT_EQ(S_getknt(-2, &stack_), nullptr);
  EXPECT_EQ(S_getnet(1, -1, &stack_), nullptr);
  EXPECT_EQ(S_getcus(nullptr), nullptr);
  EXPECT_EQ(S_getknt(1, nullptr), nullptr);
  EXPECT_EQ(BlockCount(stack_), 0);
}

TEST_F(StackTest, EndReleasesEverythingAndLeavesTheStackEmpty) {
  LineCurve(&stack_);
  NSURF* surface = S_getsus(&stack_);
  surface->net = NNET{1, 1, S_getnet(1, 1, &stack_)};
  // Three blocks for the curve, one for the surface record and one for its net.
  EXPECT_EQ(BlockCount(stack_), 5);
  N_enurbs(&stack_);
  EXPECT_EQ(BlockCount(stack_), 0);
  // Ending an already empty stack must be harmless: the fixture's TearDown ends this one yet
  // again.
  N_enurbs(&stack_);
  N_enurbs(nullptr);
}

TEST_F(StackTest, KillReleasesFromTheStackThatHoldsTheStorage) {
  NCURVE* kept = LineCurve(&stack_);
  NCURVE* killed = LineCurve(&stack_);
  U_kilcur(killed, &stack_);
  // Two curves made six blocks; killing one must take its record, polygon and knots together.
  EXPECT_EQ(BlockCount(stack_), 3);

  // A curve of another stack goes from that stack, whichever is named.
  NSTACK other;
  N_inurbs(&other);
  NCURVE* foreign = LineCurve(&other);
  LineCurve(&other);
  // The foreign curve's blocks sit in the lists of other, though stack_ is named. The count of
  // other must fall from 6 to 3 while stack_ keeps its 3.
  U_kilcur(foreign, &stack_);
  EXPECT_EQ(BlockCount(other), 3);
  EXPECT_EQ(BlockCount(stack_), 3);
  N_enurbs(&other);

  // A record the caller holds itself is cleared, not freed.

  NCURVE own{};
  // Only the knots come from the stack here, raising its count from 3 to 4. The kill must return
  // that one block and null the pointer, but must not free the record, which is a local variable.
  own.knots = NKNOTS{1, S_getknt(1, &stack_)};
  U_kilcur(&own, &stack_);
  EXPECT_EQ(own.knots.knots, nullptr);
  EXPECT_EQ(BlockCount(stack_), 3);

  U_kilcur(kept, &stack_);
  U_kilcur(nullptr, &stack_);
  EXPECT_EQ(BlockCount(stack_), 0);
}

TEST_F(StackTest, KillSurfaceReleasesNetKnotsAndRecord) {
  NSURF* surface = S_getsus(&stack_);
  // The surface takes four blocks: record, net and two knot arrays. With the curve's three that
  // makes seven before the kill.
  surface->net = NNET{2, 1, S_getnet(2, 1, &stack_)};
  surface->knotsU = NKNOTS{4, S_getknt(4, &stack_)};
  surface->knotsV = NKNOTS{3, S_getknt(3, &stack_)};
  LineCurve(&stack_);
  U_kilsur(surface, &stack_);
  EXPECT_EQ(BlockCount(stack_), 3);  // the curve's blocks
  U_kilsur(nullptr, &stack_);
}

namespace {

// A curve over arrays the test owns.
struct CurveData {
  // The curve record holds raw pointers into these two vectors. Changing an element is therefore
  // seen by the curve at once, while resizing a vector may leave the record dangling. A copied
  // CurveData would still point at the arrays of its source.
  std::vector<NHPOINT> points;
  std::vector<double> knots;
  int16_t degree;
  NCURVE curve{};
  CurveData(std::vector<NHPOINT> p, std::vector<double> k, int16_t d)
      : points(std::move(p)), knots(std::move(k)), degree(d) {
    // Reads the members, not the parameters, which have been moved from by now. The record wants
    // highest indices, hence size minus one.
    curve = NCURVE{NPOLY{static_cast<int32_t>(points.size()) - 1, points.data()}, degree,
                   NKNOTS{static_cast<int32_t>(knots.size()) - 1, knots.data()}, 3};
  }
};

// The quarter circle of radius 1 about the origin from (1, 0) to (0, 1).
CurveData QuarterCircle() {
  // Control points are homogeneous, with x, y and z already multiplied by the weight. The middle
  // one is the corner (1, 1) with weight cos 45°, stored as (w, w, 0, w).
  const double w = std::sqrt(0.5);
  return CurveData({{1, 0, 0, 1}, {w, w, 0, w}, {0, 1, 0, 1}}, {0, 0, 0, 1, 1, 1}, 2);
}

// A quadratic arch whose middle control point stands at height 2: the curve
// itself rises to 1 only.
CurveData Arch() { return CurveData({{0, 0, 0, 1}, {1, 2, 0, 1}, {2, 0, 0, 1}}, {0, 0, 0, 1, 1, 1}, 2); }

// A failed evaluation is reported with its parameter but doesn't stop the calling test, which goes
// on with the returned point.
NPOINT At(const NCURVE& curve, double t, int32_t side = 1) {
  NPOINT point{};
  EXPECT_EQ(N_curevn(&curve, t, side, &point), 0) << t;
  return point;
}

void ExpectPoint(const NPOINT& actual, double x, double y, double z, double tolerance = 1e-12) {
  EXPECT_NEAR(actual.x, x, tolerance);
  EXPECT_NEAR(actual.y, y, tolerance);
  EXPECT_NEAR(actual.z, z, tolerance);
}

}  // namespace

TEST(NlibEvaluate, RangeSidesAndPlanarCurves) {
  CurveData arch = Arch();
  // The quadratic basis at 0.5 is 1/4, 1/2, 1/4, so x = 0.5 × 1 + 0.25 × 2 = 1 and y = 0.5 × 2 =
  // 1.
  ExpectPoint(At(arch.curve, 0.5), 1.0, 1.0, 0.0);
  // No span follows the last knot, yet side 1 must still give the end point there.
  ExpectPoint(At(arch.curve, 1.0, 1), 2.0, 0.0, 0.0);
  NPOINT outside;
  // NaN compares neither below the start nor above the end, so a range test made only of those two
  // comparisons would let it through.
  for (double t : {-1e-9, 1.0 + 1e-9, std::nan("")}) EXPECT_NE(N_curevn(&arch.curve, t, 1, &outside), 0) << t;

  // A corner at t = 1 of a degree-1 curve: side 1 takes the span after it,
  // side 2 the span before it.
  CurveData corner({{0, 0, 0, 1}, {1, 0, 0, 1}, {1, 1, 0, 1}}, {0, 0, 1, 2, 2}, 1);
  NPOINT ders[2];
  ASSERT_EQ(N_curder(&corner.curve, 1.0, 1, 1, ders), 0);
  ExpectPoint(ders[1], 0.0, 1.0, 0.0);
  ASSERT_EQ(N_curder(&corner.curve, 1.0, 2, 1, ders), 0);
  ExpectPoint(ders[1], 1.0, 0.0, 0.0);
  NPOINT point, tangent;
  ASSERT_EQ(N_curtan(&corner.curve, 0.5, 1, &point, &tangent), 0);
  // The derivative at 0.5 already has length 1, so this holds whether or not the tangent is
  // normalised.
  ExpectPoint(tangent, 1.0, 0.0, 0.0);

  // An unclamped curve is evaluated over knot p to knot m - p only.
  CurveData unclamped({{0, 0, 0, 1}, {1, 1, 0, 1}, {2, 0, 0, 1}, {3, 1, 0, 1}}, {0, 1, 2, 3, 4, 5, 6}, 2);
  // With p = 2 and m = 6 the range runs from 2 to 4. At its start a uniform quadratic lies midway
  // between the first two control points, at (0.5, 0.5). The 1.5 below lies within the knots but
  // outside that range.
  ExpectPoint(At(unclamped.curve, 2.0), 0.5, 0.5, 0.0);
  EXPECT_NE(N_curevn(&unclamped.curve, 1.5, 1, &point), 0);

  // A curve in a parameter plane has no z.
  arch.points[1].z = 5.0;
  // Without this call the raised middle point would give z = 0.5 × 5 = 2.5 at the parameter 0.5.
  U_cur3t2(&arch.curve);
  EXPECT_EQ(U_iscur3(&arch.curve), 0);
  EXPECT_EQ(At(arch.curve, 0.5).z, 0.0);
}

TEST(NlibEvaluate, RationalArcAndSurfaceNormal) {
  CurveData arc = QuarterCircle();
  for (double t : {0.0, 0.25, 0.5, 0.9, 1.0}) {
    const NPOINT p = At(arc.curve, t);
    EXPECT_NEAR(std::hypot(p.x, p.y), 1.0, 1e-15) << t;
  }
  // Rows advance in u along x and columns in v along y. The derivatives are (3, 0, 0) and (0, 2,
  // 0), whose cross product is (0, 0, 6): the expected normal isn't scaled to unit length.
  std::vector<NHPOINT> rowA{{0, 0, 0, 1}, {0, 2, 0, 1}}, rowB{{3, 0, 0, 1}, {3, 2, 0, 1}};
  std::vector<NHPOINT*> rows{rowA.data(), rowB.data()};
  std::vector<double> knots{0, 0, 1, 1};
  const NSURF plane{NNET{1, 1, rows.data()}, 1, 1, NKNOTS{3, knots.data()}, NKNOTS{3, knots.data()}};
  NPOINT point, normal;
  ASSERT_EQ(N_surnor(&plane, 0.5, 0.5, &point, &normal), 0);
  ExpectPoint(point, 1.5, 1.0, 0.0);
  ExpectPoint(normal, 0.0, 0.0, 6.0);
  // A collapsed edge (all of row 0 at one point) still has a normal.
  rowA[1] = rowA[0];
  // At u = 0 the v derivative is now zero, so the plain cross product vanishes. The normal has to
  // come from the surface's behaviour near the edge, and only its direction is checked.
  ASSERT_EQ(N_surnor(&plane, 0.0, 0.5, &point, &normal), 0);
  EXPECT_GT(normal.z, 0.0);
}

TEST(NlibBox, TheCurvesOwnBoxNotItsPolygons) {
  CurveData arch = Arch();
  NBOX box;
  ASSERT_EQ(N_curbox(&arch.curve, &box), 0);
  ExpectPoint(box.min, 0.0, 0.0, 0.0);
  // A box around the control points would reach y = 2.
  ExpectPoint(box.max, 2.0, 1.0, 0.0);

  // Seeded rational curves: the box holds dense samples and exceeds them by
  // no more than the samples can miss.
  std::mt19937 random(5);
  std::uniform_real_distribution<double> coordinate(-5, 5), weight(0.5, 2.0);
  for (int32_t round = 0; round < 20; ++round) {
    const int16_t degree = static_cast<int16_t>(1 + round % 5);
    std::vector<NHPOINT> points;
    // There are degree + 4 points, matching the three inner knots below. For degree 1 that is five
    // points and 2 + 3 + 2 = 7 knots, so m = 6 = 4 + 1 + 1.
    for (int32_t i = 0; i <= degree + 3; ++i) {
      const double w = weight(random);
      points.push_back({coordinate(random) * w, coordinate(random) * w, coordinate(random) * w, w});
    }
    std::vector<double> knots(degree + 1, 0.0);
    for (int32_t i = 1; i <= 3; ++i) knots.push_back(i * 0.25);
    knots.insert(knots.end(), degree + 1, 1.0);
    CurveData random_curve(points, knots, degree);
    ASSERT_EQ(N_curbox(&random_curve.curve, &box), 0);
    // Starts inside out, so the first sample replaces each bound.
    NBOX sampled{{HUGE_VAL, HUGE_VAL, HUGE_VAL}, {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL}};
    // The step lands exactly on the inner knots, such as 5000 / 20000 = 0.25, so the corners of
    // the degree-1 curves are sampled themselves.
    for (int32_t k = 0; k <= 20000; ++k) {
      const NPOINT p = At(random_curve.curve, k / 20000.0);
      sampled.min = {std::min(sampled.min.x, p.x), std::min(sampled.min.y, p.y), std::min(sampled.min.z, p.z)};
      sampled.max = {std::max(sampled.max.x, p.x), std::max(sampled.max.y, p.y), std::max(sampled.max.z, p.z)};
    }
    // Negating the maxima turns them into lower bounds, so one pair of comparisons serves all six
    // sides: never inside the samples, and at most 1e-6 beyond them.
    const double bounds[6][2] = {{box.min.x, sampled.min.x},   {box.min.y, sampled.min.y},
                                 {box.min.z, sampled.min.z},   {-box.max.x, -sampled.max.x},
                                 {-box.max.y, -sampled.max.y}, {-box.max.z, -sampled.max.z}};
    for (const auto& bound : bounds) {
      EXPECT_LE(bound[0], bound[1] + 1e-12) << "round " << round;
      EXPECT_GE(bound[0], bound[1] - 1e-6) << "round " << round;
    }
  }

  // A surface bulging above its border: the box stops at the bulge.
  std::vector<std::vector<NHPOINT>> net(3, std::vector<NHPOINT>(3));
  std::vector<NHPOINT*> rows;
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) net[i][j] = {1.0 * i, 1.0 * j, i == 1 && j == 1 ? 4.0 : 0.0, 1.0};
    rows.push_back(net[i].data());
  }
  std::vector<double> knots{0, 0, 0, 1, 1, 1};
  const NSURF dome{NNET{2, 2, rows.data()}, 2, 2, NKNOTS{5, knots.data()}, NKNOTS{5, knots.data()}};
  ASSERT_EQ(N_surbox(&dome, &box), 0);
  EXPECT_NEAR(box.max.z, 1.0, 1e-8);  // 4 × (1/2)^4 × 4 at the middle
  EXPECT_NEAR(box.min.z, 0.0, 1e-12);
  EXPECT_NEAR(box.max.x, 2.0, 1e-12);
}

TEST(NlibTransform, HomogeneousTranslationScalingAndReversal) {
  CurveData arc = QuarterCircle();
  const NPOINT before = At(arc.curve, 0.3);
  NSTACK stack;
  N_inurbs(&stack);
  NMATRIX matrix = M_getrma(4, 4, &stack);
  // The initial matrix has to be the identity, because only the x shift is set afterwards and y
  // and z are expected unchanged.
  M_inirma(matrix, 4, 4);
  matrix[0][3] = 10.0;  // move by x + 10
  ASSERT_EQ(N_curtra(&arc.curve, matrix), 0);
  ExpectPoint(At(arc.curve, 0.3), before.x + 10.0, before.y, before.z);

  const NPOINT back{-10.0, 0.0, 0.0};
  // Has no arrays of its own; the stack passed to the call supplies them, so it can't be used
  // after the stack is ended.
  NCURVE moved{};
  ASSERT_EQ(N_curtrl(&arc.curve, &back, &moved, &stack), 0);
  ExpectPoint(At(moved, 0.3), before.x, before.y, before.z);
  ExpectPoint(At(arc.curve, 0.3), before.x + 10.0, before.y, before.z);  // the source stays

  const NPOINT centre{1.0, 1.0, 0.0}, factors{2.0, 3.0, 1.0};
  ASSERT_EQ(N_cursca(&moved, &centre, &factors), 0);
  ExpectPoint(At(moved, 0.3), 1.0 + 2.0 * (before.x - 1.0), 1.0 + 3.0 * (before.y - 1.0), 0.0);

  // The uneven knot 3.5 and the weight 2 make the curve lopsided, so a reversal that forgets the
  // knots or weights shows up. Source and target are the same record, which the call must allow.
  // Reversal sends t to 2 + 4 - t, so 2.3 is found again at 3.7.
  CurveData unclamped({{0, 0, 0, 1}, {1, 1, 0, 2}, {2, 0, 0, 1}, {3, 1, 0, 1}}, {0, 1, 2, 3.5, 4, 5, 6}, 2);
  const NPOINT at = At(unclamped.curve, 2.3);
  ASSERT_EQ(N_currev(&unclamped.curve, &unclamped.curve, &stack), 0);
  ExpectPoint(At(unclamped.curve, 2.0 + 4.0 - 2.3), at.x, at.y, at.z);
  N_enurbs(&stack);
}

TEST(NlibEntity, PolylinesTypesAndArcs) {
  NSTACK stack;
  N_inurbs(&stack);
  const NPOINT points[3] = {{0, 0, 0}, {1, 0, 0}, {1, 2, 0}};
  NCURVE curve{};
  ASSERT_EQ(N_igs106(2, points, 6, &curve, &stack), 0);
  EXPECT_EQ(curve.degree, 1);
  // Each point's parameter is its index, not the distance travelled. Hence 1.5 lies halfway along
  // the second segment, at (1, 1), although that segment is twice as long as the first.
  EXPECT_EQ(std::vector<double>(curve.knots.knots, curve.knots.knots + 5), (std::vector<double>{0, 0, 1, 2, 2}));
  ExpectPoint(At(curve, 1.5), 1.0, 1.0, 0.0);
  EXPECT_NE(N_igs106(2, points, 2, &curve, &stack), 0);
  // A highest index of 0 means a single point, which can't form a polyline.
  EXPECT_NE(N_igs106(0, points, 6, &curve, &stack), 0);

  int16_t type = 0, flag = 1;
  EXPECT_EQ(N_surtyp(nullptr, 0.1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &type, &flag, &stack), 1);
  NSURF any{};
  EXPECT_EQ(N_surtyp(&any, 0.1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &type, &flag, &stack), 0);
  EXPECT_EQ(type, 11);

  CurveData arc = QuarterCircle();
  NPOINT centre, normal, axisX, axisY;
  double radius = 0.0, sweep = 0.0;
  ASSERT_EQ(N_curtyp(&arc.curve, 1e-9, &centre, &normal, &axisX, &axisY, &radius, &sweep, &type), 0);
  // The return value tells only whether the call worked; the shape found is in type. The x axis
  // points from the centre to the arc's start, and the sweep is in degrees.
  EXPECT_EQ(type, 2);
  ExpectPoint(centre, 0, 0, 0, 1e-12);
  ExpectPoint(axisX, 1, 0, 0, 1e-12);
  EXPECT_NEAR(radius, 1.0, 1e-12);
  EXPECT_NEAR(sweep, 90.0, 1e-9);
  CurveData arch = Arch();
  ASSERT_EQ(N_curtyp(&arch.curve, 1e-3, &centre, &normal, &axisX, &axisY, &radius, &sweep, &type), 0);
  // The arch is a parabola, and its distance from any circular arc exceeds the tolerance of 1e-3.
  EXPECT_EQ(type, 1);
  N_enurbs(&stack);
}

TEST(NlibRecord, ChecksAndPredicates) {
  CurveData arch = Arch();
  EXPECT_EQ(E_curdef(&arch.curve, "test"), 0);
  EXPECT_EQ(U_iscurr(&arch.curve), 0);
  EXPECT_EQ(U_iscurc(&arch.curve), 0);
  EXPECT_EQ(U_iscurl(&arch.curve, 0.1), 0);
  NPOINT origin, normal;
  int32_t planar = 0;
  ASSERT_EQ(U_iscurf(&arch.curve, 1e-9, &origin, &normal, &planar, nullptr), 0);
  EXPECT_EQ(planar, 1);
  // The plane's normal may point either way, so its sign is left open.
  EXPECT_NEAR(std::fabs(normal.z), 1.0, 1e-12);
  double start = 0.0, end = 0.0;
  U_curpar(&arch.curve, &start, &end);
  EXPECT_EQ(end, 1.0);

  // Each flaw alone makes the curve invalid.
  struct Flaw {
    const char* what;
    void (*apply)(CurveData&);
  };
  const Flaw flaws[] = {
      {"decreasing knots", [](CurveData& c) { c.knots[3] = -1.0; }},
      {"zero weight", [](CurveData& c) { c.points[1].w = 0.0; }},
      {"not a number", [](CurveData& c) { c.points[2].x = std::nan(""); }},
      {"knot count", [](CurveData& c) { c.curve.knots.m = 4; }},
      {"degree 0", [](CurveData& c) { c.curve.degree = 0; }},
      {"empty range", [](CurveData& c) { std::fill(c.knots.begin(), c.knots.end(), 0.0); }},
  };
  for (const Flaw& flaw : flaws) {
    // A fresh arch for each flaw keeps one defect from hiding whether the next is detected.
    CurveData broken = Arch();
    flaw.apply(broken);
    EXPECT_NE(E_curdef(&broken.curve, "test"), 0) << flaw.what;
  }

  CurveData circle({{1, 0, 0, 1}, {0, 1, 0, 1}, {-1, 0, 0, 1}, {0, -1, 0, 1}, {1, 0, 0, 1}}, {0, 0, 1, 2, 3, 4, 4}, 1);
  EXPECT_EQ(U_iscurc(&circle.curve), 1);
  // Start and end coincide, so there is no chord to measure against, and the other corners lie
  // well away from that point.
  EXPECT_EQ(U_iscurl(&circle.curve, 0.1), 0);
  // The middle point strays by 1e-9, within the tolerance of 1e-6.
  CurveData line({{0, 0, 0, 1}, {1, 1e-9, 0, 1}, {2, 0, 0, 1}}, {0, 0, 0.5, 1, 1}, 1);
  EXPECT_EQ(U_iscurl(&line.curve, 1e-6), 1);
}

TEST(NlibStackThreads, AllocationsFromManyThreadsKeepTheListsWhole) {
  NSTACK shared;
  N_inurbs(&shared);
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < 4; ++t) {
    threads.emplace_back([&shared] {
      NSTACK own;
      N_inurbs(&own);
      for (int32_t i = 0; i < 500; ++i) {
        NCURVE* kept = LineCurve(&shared);
        NCURVE* dropped = LineCurve(i % 2 == 0 ? &shared : &own);
        // No stack is named, so the owner must be found from the storage itself. Even rounds
        // release from the shared stack while other threads allocate from it; odd rounds use the
        // thread's own stack.
        U_kilcur(dropped, nullptr);
        (void)kept;
      }
      N_enurbs(&own);
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Only the kept curves remain: 4 threads × 500 rounds × 3 blocks = 6000. The count comes after
  // the joins because Blocks walks the lists without taking a lock.
  EXPECT_EQ(BlockCount(shared), 4 * 500 * 3);
  N_enurbs(&shared);
}
