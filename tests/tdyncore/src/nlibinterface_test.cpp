/*
 * Checks stacks, curve and surface records by building them, running one operation and comparing
 * exact values, return codes and block counts. The NLib storage behind a record sits in a stack,
 * usually an OwnedStack, while the composite record and its ring of parts do not, so
 * StackBlockCount measures NLib storage alone. Records are released before their OwnedStack leaves
 * scope, and a count back at its old value shows that the release was complete. The default stack
 * is shared between tests, so its count is compared before and after instead of with zero. Error
 * paths run under a ScopedErrorRecorder and often start with a non-null output, to show that a
 * failing call clears it.
 */
#include "nlibinterface.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "alloc.h"
#include "alloc_fixture.h"
#include "error_recorder.h"
#include "nlibutil.h"
#include "record_bytes.h"
#include "shell_builder.h"

namespace {

// A created stack, ended and freed at the end of the test.
struct OwnedStack {
  // A constructor cannot use the ASSERT macros, which return from the function, so a failed create
  // is only recorded here and leaves the pointer null.
  OwnedStack() { EXPECT_EQ(NLIBStackCreate(&stack), 0); }
  // NLIBStackEnd works on the structure, so it has to run before the structure itself is freed.
  // With two stacks in one declaration the one declared last ends first.
  ~OwnedStack() {
    NLIBStackEnd(stack);
    AllocFree(stack);
  }
  NLIBSTACK_t* stack = nullptr;
};

// Follows the next links from the list's head and keeps block addresses in list order, so
// comparing two results tests identity and order, not contents. A null head gives an empty vector.
std::vector<const NBLOCK*> ListBlocks(const NLIBSTACK_t* stack, int32_t list) {
  std::vector<const NBLOCK*> blocks;
  for (auto* block = static_cast<const NBLOCK*>(stack->heads[list]); block != nullptr; block = block->next) {
    blocks.push_back(block);
  }
  return blocks;
}

// A snapshot indexed by list number. It copies the addresses, so it still shows the old
// arrangement after a merge has relinked the blocks.
std::vector<std::vector<const NBLOCK*>> AllLists(const NLIBSTACK_t* stack) {
  std::vector<std::vector<const NBLOCK*>> lists;
  for (int32_t list = 0; list < NSTACK_LISTS; ++list) lists.push_back(ListBlocks(stack, list));
  return lists;
}

// NLib storage only, no kernel records: the stack is all that holds it.
void Allocate(NLIBSTACK_t* stack, int32_t curves, int32_t surfaces) {
  for (int32_t i = 0; i < curves; ++i) {
    NCURVE* curve = S_getcus(stack);
    // The first field is the highest knot index, so 3 stands for four knots. Their values are not
    // set, because the merge tests look only at how blocks are linked.
    curve->knots = NKNOTS{3, S_getknt(3, stack)};
  }
  for (int32_t i = 0; i < surfaces; ++i) S_getsus(stack);
}

}  // namespace

// Covers the three outcomes of a create: an empty stack with 0, a null output argument with -2,
// and a failed allocation with -7. The last must leave the caller's pointer null, since there is
// no stack to end or free.
TEST(NlibStack, CreateGivesAnEmptyStackOrNothing) {
  {
    OwnedStack owned;
    ASSERT_NE(owned.stack, nullptr);
    EXPECT_EQ(StackBlockCount(owned.stack), 0);
  }
  ScopedErrorRecorder errors;
  EXPECT_EQ(NLIBStackCreate(nullptr), -2);
  AllocHookGuard guard;
  NLIBSTACK_t* stack = nullptr;
  // Makes the first allocation fail, so the create has nothing to hand out.
  AllocFailAt(1);
  EXPECT_EQ(NLIBStackCreate(&stack), -7);
  EXPECT_EQ(stack, nullptr);
  EXPECT_EQ(errors.Codes(), (std::vector<int32_t>{-2, -7}));
  // There is no result to compare: the call passes by returning normally for a null stack.
  NLIBStackEnd(nullptr);
}

// The default stack is shared by its users, so this test neither ends nor frees it.
TEST(NlibStack, DefaultStackIsOneAndTheSame) {
  NLIBSTACK_t* stack = NLIBStackDefault();
  ASSERT_NE(stack, nullptr);
  EXPECT_EQ(NLIBStackDefault(), stack);
}

// The order matters as well as the membership. If a list held D in the destination and S1, S2 in
// the source, it must read D, S1, S2 afterwards. The source gets curves but no surfaces, so lists
// where only the destination contributes are covered too.
TEST(NlibStackMerge, DestinationBlocksComeFirstInEveryList) {
  OwnedStack source, destination;
  Allocate(destination.stack, 1, 1);
  Allocate(source.stack, 2, 0);
  // Both snapshots have to be taken before the merge, which rewrites the links they are read from.
  const auto sourceLists = AllLists(source.stack);
  const auto destinationLists = AllLists(destination.stack);

  EXPECT_EQ(NLIBStackMerge(source.stack, destination.stack), 0);
  for (int32_t list = 0; list < NSTACK_LISTS; ++list) {
    std::vector<const NBLOCK*> expected = destinationLists[list];
    expected.insert(expected.end(), sourceLists[list].begin(), sourceLists[list].end());
    EXPECT_EQ(ListBlocks(destination.stack, list), expected) << "list " << list;
    // A head left behind here would have both stacks release the same blocks at the end of the
    // test.
    EXPECT_EQ(source.stack->heads[list], nullptr);
  }
  // The blocks go with the destination; the emptied source releases nothing.
}

// Merges in a chain: an empty source first, which must leave addresses and order alone, then the
// filled stack into an empty one. The snapshot taken at the start serves for both comparisons,
// because the first merge may not change anything.
TEST(NlibStackMerge, EmptySourceAndEmptyDestination) {
  OwnedStack source, destination;
  Allocate(destination.stack, 1, 2);
  const auto before = AllLists(destination.stack);
  EXPECT_EQ(NLIBStackMerge(source.stack, destination.stack), 0);
  EXPECT_EQ(AllLists(destination.stack), before);

  // Into an empty destination: its lists become exactly the source's.
  OwnedStack empty;
  // The former destination is now the source, and it must end up with no blocks.
  EXPECT_EQ(NLIBStackMerge(destination.stack, empty.stack), 0);
  EXPECT_EQ(AllLists(empty.stack), before);
  EXPECT_EQ(StackBlockCount(destination.stack), 0);
}

// NLIBBucketMerge returns no status, so the block counts are the evidence. With either stack null
// the source keeps its blocks; with both present they move over completely.
TEST(NlibStackMerge, BucketMergeNeedsBothStacks) {
  OwnedStack source, destination;
  Allocate(source.stack, 2, 1);
  const int32_t blocks = StackBlockCount(source.stack);
  NLIBBucketMerge(source.stack, nullptr);
  NLIBBucketMerge(nullptr, destination.stack);
  EXPECT_EQ(StackBlockCount(source.stack), blocks);
  NLIBBucketMerge(source.stack, destination.stack);
  EXPECT_EQ(StackBlockCount(destination.stack), blocks);
  EXPECT_EQ(StackBlockCount(source.stack), 0);
  EXPECT_EQ(NLIBStackWalk(destination.stack), 0);
  // A stack merged into itself stays as it was.
  EXPECT_EQ(NLIBStackMerge(destination.stack, destination.stack), 0);
  // Appending a list to itself would tie its tail to its own head and make a loop, so the
  // unchanged count shows that the case of equal stacks is caught first.
  EXPECT_EQ(StackBlockCount(destination.stack), blocks);
}

// Builds a composite with three parts and a polyline. One NLIBCurveFree call must release the
// parts and the rings as well as the record, so nothing is freed separately afterwards.
TEST(NlibCurveFree, ReleasesPartsPolylineAndStorageThroughTheStack) {
  OwnedStack owned;
  auto* composite = static_cast<NURBSCURVE_t*>(AllocZeroed(1, sizeof(NURBSCURVE_t)));
  ASSERT_EQ(RingCreate(sizeof(void*), &composite->parts), 0);
  for (int32_t i = 0; i < 3; ++i) {
    NURBSCURVE_t* part = MakeCurve(owned.stack);
    // The ring's elements are pointers, so the address of the pointer is passed, not the pointer.
    // Reading a part back therefore takes a cast to NURBSCURVE_t** and one dereference.
    ASSERT_EQ(RingAppend(composite->parts, &part), 0);
  }
  ASSERT_EQ(RingCreate(160, &composite->polyline), 0);
  const char vertex[160] = {};
  ASSERT_EQ(RingAppend(composite->polyline, vertex), 0);
  // Three blocks per part make 9. The composite record and its two rings add nothing, because they
  // are not stack storage.
  EXPECT_EQ(StackBlockCount(owned.stack), 9);
  NLIBCurveFree(owned.stack, composite);
  EXPECT_EQ(StackBlockCount(owned.stack), 0);
  NLIBCurveFree(owned.stack, nullptr);
}

// The stack argument of NLIBCurveFree does not decide where storage is released. The curve is
// found in the stack that holds it now, even when the argument is another stack, the one it was
// merged out of, or null.
TEST(NlibCurveFree, ACurveIsReleasedFromTheStackThatHoldsIt) {
  OwnedStack owner, other;
  NURBSCURVE_t* kept = MakeCurve(owner.stack);
  NLIBCurveFree(other.stack, MakeCurve(owner.stack));
  // Two curves of 3 blocks were made in owner and one was released through the other stack, which
  // leaves the 3 blocks of the kept curve.
  EXPECT_EQ(StackBlockCount(owner.stack), 3);
  EXPECT_EQ(StackBlockCount(other.stack), 0);

  // After a merge the curve's storage is the destination's; a release
  // through the source it came from still finds it.
  NURBSCURVE_t* moved = MakeCurve(other.stack);
  NLIBBucketMerge(other.stack, owner.stack);
  // The 3 blocks of the kept curve plus the 3 that came over with the merge.
  EXPECT_EQ(StackBlockCount(owner.stack), 6);
  NLIBCurveFree(other.stack, moved);
  EXPECT_EQ(StackBlockCount(owner.stack), 3);
  EXPECT_EQ(NLIBStackWalk(owner.stack), 0);
  // Even with no stack named, the last 3 blocks leave owner.
  NLIBCurveFree(nullptr, kept);
  EXPECT_EQ(StackBlockCount(owner.stack), 0);
}

// With a null stack the default stack is used. Earlier tests may have left blocks there, so only
// the difference counts.
TEST(NlibSurfaceFree, ReleasesThroughTheStackOrTheDefault) {
  OwnedStack owned;
  NLIBSurfaceFree(owned.stack, MakeSurface(owned.stack));
  EXPECT_EQ(StackBlockCount(owned.stack), 0);
  NLIBSTACK_t* fallback = NLIBStackDefault();
  const int32_t before = StackBlockCount(fallback);
  NLIBSurfaceFree(nullptr, MakeSurface(nullptr));
  EXPECT_EQ(StackBlockCount(fallback), before);
  // A null surface and a null shell are accepted, with no result to check.
  NLIBSurfaceFree(nullptr, nullptr);
  NLIBShellFree(nullptr);
}

namespace {

// A record around an NLib curve of degree p through the points (weights
// given), knots as given, in the stack.
NURBSCURVE_t* CurveOf(NLIBSTACK_t* stack, const std::vector<NHPOINT>& points, const std::vector<double>& knots,
                      int16_t degree) {
  // n and m are highest indices, not counts, and must satisfy m = n + degree + 1. Four points and
  // seven knots at degree 2 give n = 3 and m = 6 = 3 + 2 + 1.
  const auto n = static_cast<int32_t>(points.size()) - 1;
  const auto m = static_cast<int32_t>(knots.size()) - 1;
  // The curve, its points and its knots come from the same stack. These are the 3 blocks per curve
  // that the counts in the tests rely on.
  NCURVE* nlib = S_getcur(n, degree, m, stack);
  NHPOINT* polygon = S_getc1d(n, stack);
  double* vector = S_getr1d(m, stack);
  std::copy(points.begin(), points.end(), polygon);
  std::copy(knots.begin(), knots.end(), vector);
  U_curspu(nlib, polygon, vector);
  NURBSCURVE_t* curve = nullptr;
  // This function returns a value, so it can only use EXPECT. A failed create shows up in the
  // caller as a null record.
  EXPECT_EQ(NLIBCurveCreate(nlib, stack, &curve), 0);
  return curve;
}

// A clamped line with unit weights and range 0 to 1, so parameter t gives a + t * (b - a). The
// expected values of the evaluation tests follow from this.
NURBSCURVE_t* Segment(NLIBSTACK_t* stack, POINT3_t a, POINT3_t b) {
  return CurveOf(stack, {{a.x, a.y, a.z, 1}, {b.x, b.y, b.z, 1}}, {0, 0, 1, 1}, 1);
}

// The record comes zeroed, so its own curve stays null and the geometry is in the parts alone. The
// parts belong to the composite from here on and go with it in NLIBCurveFree. An empty list still
// gives a ring, which differs from a null parts pointer.
NURBSCURVE_t* Composite(const std::vector<NURBSCURVE_t*>& parts) {
  auto* composite = static_cast<NURBSCURVE_t*>(AllocZeroed(1, sizeof(NURBSCURVE_t)));
  EXPECT_EQ(RingCreate(sizeof(void*), &composite->parts), 0);
  for (NURBSCURVE_t* part : parts) EXPECT_EQ(RingAppend(composite->parts, &part), 0);
  return composite;
}

// A degree-1 surface on a (count x count) grid over [0, size]^2, uniform knots.
struct GridSurface {
  std::vector<std::vector<NHPOINT>> net;
  std::vector<NHPOINT*> rows;
  std::vector<double> knots;
  NSURF surface{};
  // k serves both directions and needs count + 2 entries, as m = (count - 1) + 1 + 1: five points
  // a side take seven knots. count must be at least 2, because the spacing divides by count - 1.
  GridSurface(int32_t count, double size, std::vector<double> k) : knots(std::move(k)) {
    net.assign(count, std::vector<NHPOINT>(count));
    for (int32_t i = 0; i < count; ++i) {
      for (int32_t j = 0; j < count; ++j) net[i][j] = {size * i / (count - 1), size * j / (count - 1), 0, 1};
      rows.push_back(net[i].data());
    }
    const auto m = static_cast<int32_t>(knots.size()) - 1;
    // The surface points into this object's own vectors. Copying a GridSurface or resizing its
    // vectors would leave those pointers aimed at the wrong storage.
    surface = NSURF{NNET{count - 1, count - 1, rows.data()}, 1, 1, NKNOTS{m, knots.data()}, NKNOTS{m, knots.data()}};
  }
};

// The status starts at -1, so a writer that never ran cannot pass for a success.
std::string ArchiveOf(const std::function<int32_t(FILE*)>& write) {
  int32_t status = -1;
  std::string bytes = BytesWritten(write, &status);
  EXPECT_EQ(status, 0);
  return bytes;
}

}  // namespace

TEST(NlibCurveRecord, EndsClosedRangeAndControlPoints) {
  OwnedStack owned;
  // Unclamped (the shape of every periodic curve): its ends are those of the
  // range, knot p to knot m - p, and lie on the curve.
  NURBSCURVE_t* unclamped =
      CurveOf(owned.stack, {{0, 0, 0, 1}, {2, 4, 0, 2}, {2, 0, 0, 1}, {3, 1, 0, 1}}, {0, 1, 2, 3, 4, 5, 6}, 2);
  POINT3_t start, end;
  // Degree 2 and m = 6 put the range between knots 2 and 4, here the values 2.0 and 4.0. The first
  // and last control points are not on this curve, so the ends are compared with evaluated points.
  ASSERT_EQ(NLIBCurveGetEnds(unclamped, &start, &end), 0);
  POINT3_t expected;
  ASSERT_EQ(NLIBCurveEvaluate(unclamped, 2.0, &expected), 0);
  EXPECT_EQ(start.x, expected.x);
  EXPECT_EQ(start.y, expected.y);
  ASSERT_EQ(NLIBCurveEvaluate(unclamped, 4.0, &expected), 0);
  EXPECT_EQ(end.x, expected.x);
  EXPECT_EQ(end.y, expected.y);
  double min = 0.0, max = 0.0;
  ASSERT_EQ(NLIBCurveGetRange(unclamped, &min, &max), 0);
  EXPECT_EQ(min, 2.0);
  EXPECT_EQ(max, 4.0);
  // One weight of 2 among ones is enough to make the record rational.
  EXPECT_EQ(unclamped->rational, 1);

  // The stored, weighted coordinates.
  POINT3_t point;
  double weight = 0.0;
  // The y comes back as stored, 4, and is not divided by the weight 2; the point's real height
  // would be 2.
  ASSERT_EQ(NLIBCurveGetControlPoint(unclamped, 1, &point, &weight), 0);
  EXPECT_EQ(point.y, 4.0);
  EXPECT_EQ(weight, 2.0);
  EXPECT_EQ(NLIBCurveControlPointCount(unclamped), 4);
  EXPECT_EQ(NLIBCurveKnotCount(unclamped), 7);
  EXPECT_EQ(NLIBCurveGetDegree(unclamped), 2);
  double knot = 0.0;
  EXPECT_EQ(NLIBCurveGetKnot(unclamped, 6, &knot), 0);
  EXPECT_EQ(knot, 6.0);
  {
    ScopedErrorRecorder errors;
    // Four points have indices 0 to 3, so 4 is the first one out of range. The weight is set to 0
    // on failure and no longer holds the 2 read before.
    EXPECT_EQ(NLIBCurveGetControlPoint(unclamped, 4, &point, &weight), -2);
    EXPECT_EQ(weight, 0.0);
    EXPECT_EQ(NLIBCurveGetKnot(unclamped, -1, &knot), -2);
    EXPECT_EQ(NLIBCurveGetEnds(nullptr, &start, &end), -2);
    // Starts out non-null on purpose, so that the null after the failed create proves the output
    // was cleared.
    NURBSCURVE_t* none = unclamped;
    EXPECT_EQ(NLIBCurveCreate(nullptr, owned.stack, &none), -2);
    EXPECT_EQ(none, nullptr);
  }

  // A composite is closed when its ends meet within 1e-7.
  for (const auto& [gap, closed] : std::vector<std::pair<double, int32_t>>{{0.99e-7, 1}, {1e-7, 0}, {1e-3, 0}}) {
    // The last part ends at distance gap from the start of the first. A gap of exactly 1e-7 counts
    // as open, so the comparison is strict.
    NURBSCURVE_t* composite =
        Composite({Segment(owned.stack, {0, 0, 0}, {1, 0, 0}), Segment(owned.stack, {1, 0, 0}, {0, 1, 0}),
                   Segment(owned.stack, {0, 1, 0}, {gap, 0, 0})});
    int32_t isClosed = -1;
    ASSERT_EQ(NLIBCurveIsClosed(composite, &isClosed), 0);
    EXPECT_EQ(isClosed, closed) << gap;
    NLIBCurveFree(owned.stack, composite);
  }
  NLIBCurveFree(owned.stack, unclamped);
  EXPECT_EQ(StackBlockCount(owned.stack), 0);
}

// The basic tolerance is 1e-7 times the mean span count, divided by the box extent. It is lowered
// to a tenth of the smallest non-zero knot interval where that is less, and is not allowed under
// 1e-7. The surfaces below bring out one of these rules after another.
TEST(NlibTolerance, ParameterTolerancesOfSurfacesAndCurves) {
  double tol = 0.0;
  // (mu + mv - du - dv) / 2 = 5 and a box extent of 1.
  GridSurface plain(5, 1.0, {0, 0, 0.25, 0.5, 0.75, 1, 1});
  // Here m is 6 and the degree 1 in both directions, so (6 + 6 - 1 - 1) / 2 = 5 and 5 * 1e-7 / 1 =
  // 5e-7. A tenth of the 0.25 interval is far larger and has no effect.
  ASSERT_EQ(NLIBSurfaceParamTolerance(&plain.surface, &tol), 0);
  EXPECT_NEAR(tol, 5e-7, 1e-20);
  GridSurface fine(5, 1.0, {0, 0, 1e-9, 0.5, 0.75, 1, 1});
  ASSERT_EQ(NLIBSurfaceParamTolerance(&fine.surface, &tol), 0);
  EXPECT_EQ(tol, 1e-7);  // lowered to 1e-10, then floored
  GridSurface large(5, 1e6, {0, 0, 0.25, 0.5, 0.75, 1, 1});
  // An extent of 1e6 gives 5e-13, which the lower limit raises to 1e-7.
  ASSERT_EQ(NLIBSurfaceParamTolerance(&large.surface, &tol), 0);
  EXPECT_EQ(tol, 1e-7);
  GridSurface repeated(5, 1.0, {0, 0, 0.5, 0.5, 0.75, 1, 1});
  ASSERT_EQ(NLIBSurfaceParamTolerance(&repeated.surface, &tol), 0);
  EXPECT_NEAR(tol, 5e-7, 1e-20);  // a repeated knot never lowers it
  GridSurface point(5, 0.0, {0, 0, 0.25, 0.5, 0.75, 1, 1});
  ASSERT_EQ(NLIBSurfaceParamTolerance(&point.surface, &tol), 0);
  EXPECT_EQ(tol, 0.025);  // a point: the infinite tolerance falls to a tenth of a knot interval

  OwnedStack owned;
  NURBSCURVE_t* line = Segment(owned.stack, {0, 0, 0}, {1, 0, 0});
  // The same rule in one direction: m = 3 less degree 1 gives 2 spans over a length of 1, so 2e-7.
  ASSERT_EQ(NLIBCurveParamTolerance(line->curve, &tol), 0);
  EXPECT_NEAR(tol, 2e-7, 1e-20);
  NURBSCURVE_t* dot = Segment(owned.stack, {1, 1, 1}, {1, 1, 1});
  // A curve shrunk to a point has no extent, which leaves a tenth of its single knot interval of
  // length 1.
  ASSERT_EQ(NLIBCurveParamTolerance(dot->curve, &tol), 0);
  EXPECT_EQ(tol, 0.1);
  ScopedErrorRecorder errors;
  // The two faults are put in one at a time and taken out again, because the line is evaluated and
  // released further down. With two points and degree 1, m has to be 3, so 2 does not fit.
  line->curve->degree = 0;
  EXPECT_EQ(NLIBCurveParamTolerance(line->curve, &tol), -1);
  line->curve->degree = 1;
  line->curve->knots.m = 2;
  EXPECT_EQ(NLIBCurveParamTolerance(line->curve, &tol), -1);
  line->curve->knots.m = 3;
  EXPECT_EQ(NLIBSurfaceParamTolerance(nullptr, &tol), -9);

  // Outside the range the retry evaluates at the range's end.
  POINT3_t at;
  ASSERT_EQ(NLIBCurveEvaluate(line, 1.0 + 1e-9, &at), 0);
  EXPECT_EQ(at.x, 1.0);
  ASSERT_EQ(NLIBCurveEvaluate(line, -1e-9, &at), 0);
  EXPECT_EQ(at.x, 0.0);
  ASSERT_EQ(NLIBCurveEvaluate(line, 1.5, &at), 0);
  EXPECT_EQ(at.x, 1.0);
  NURBSSURFACE_t* surface = nullptr;
  ASSERT_EQ(NLIBSurfaceFromNative(&plain.surface, &surface), 0);
  // Both parameters are outside by 1e-8, u above and v below, and are brought to 1 and 0
  // separately.
  ASSERT_EQ(NLIBSurfaceEvaluate(surface, 1.0 + 1e-8, -1e-8, &at), 0);
  EXPECT_EQ(at.x, 1.0);
  EXPECT_EQ(at.y, 0.0);
  ASSERT_EQ(NLIBSurfaceEvaluate(surface, 2.0, 0.5, &at), 0);
  EXPECT_EQ(at.x, 1.0);
  // A shallow copy that shares rows and knots with the plain surface. Only the copy's knot index
  // changes, so the original can be put back afterwards.
  NSURF broken = plain.surface;
  broken.knotsV.m = 3;  // no longer fits the net: NLib fails both times
  surface->surface = &broken;
  EXPECT_EQ(NLIBSurfaceEvaluate(surface, 0.5, 0.5, &at), -53);
  surface->surface = &plain.surface;
  POINT3_t normal, origin;
  ASSERT_EQ(NLIBSurfaceNormal(surface, 0.3, 0.3, &normal), 0);
  EXPECT_EQ(normal.z, 1.0);
  int32_t planar = 0;
  ASSERT_EQ(NLIBSurfacePlanarNormal(surface, 0, &planar, &origin, &normal), 0);
  EXPECT_EQ(planar, 1);
  int32_t type = 0;
  ASSERT_EQ(NLIBSurfaceType(surface, 0.01, &type), 0);
  EXPECT_EQ(type, 11);
  EXPECT_EQ(NLIBSurfaceIsType6(surface, 0.01), 0);
  NURBSCURVE_t* axis = nullptr;
  // One missing output argument refuses the whole call, and the axis is still null afterwards.
  EXPECT_EQ(NLIBSurfaceType10Data(surface, 0.01, &at, nullptr, &axis), -2);
  EXPECT_EQ(axis, nullptr);
  // Only the record is freed. Its NSURF lies in the GridSurface's vectors, not in a stack, so
  // NLIBSurfaceFree would be the wrong call.
  AllocFree(surface);
  NLIBCurveFree(owned.stack, line);
  NLIBCurveFree(owned.stack, dot);
}

TEST(NlibDisplayAttr, DefaultsClampsAndKeptTransparency) {
  NLIBDISPLAYATTR_t attributes{};
  NLIBDisplayAttrDefault(&attributes);
  EXPECT_EQ(attributes.color[0], 255);
  EXPECT_EQ(attributes.shininess, 128);
  EXPECT_EQ(attributes.colors[3][3], 1.0);
  const uint8_t colour[3] = {1, 2, 3};
  const double colours[4][4] = {{0.5, 0.5, 0.5, 1}, {0, 0, 0, 1}, {1, 1, 1, 1}, {0.2, 0.2, 0.2, 0.2}};
  struct Case {
    int32_t shininess;
    double transparency;
    int32_t storedShininess;
    double storedTransparency;
  };
  // The cases share one attribute record and depend on their order. Shininess is clamped to 1 to
  // 128, so 0 becomes 1 and 500 becomes 128. A transparency outside 0 to 1 is not clamped but
  // ignored, which is why 1.5 and -0.1 leave the 0.25 of the first case.
  for (const Case& c : {Case{0, 0.25, 1, 0.25}, Case{500, 1.5, 128, 0.25}, Case{64, -0.1, 64, 0.25}}) {
    EXPECT_EQ(NLIBDisplayAttrSet(colour, colours, c.shininess, c.transparency, &attributes), c.storedShininess);
    EXPECT_EQ(attributes.transparency, c.storedTransparency);
  }
  EXPECT_EQ(attributes.colors[3][0], 0.2);
  const uint8_t red[3] = {200, 0, 9};
  NLIBDisplayAttrSetColor(red, &attributes);
  EXPECT_EQ(attributes.color[2], 9);
}

TEST(NlibTransform, CurveTransformCases) {
  OwnedStack owned;
  MATRIX4_t lift;
  Mat4Translation(0, 0, 2, &lift);
  // The frame's origin is at z = 5 and its axes are those of the world. With flag 1 the frame
  // calls below add 5 to z, with flag 0 they take 5 away.
  const FRAME_t frame{{0, 0, 5}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

  // A composite by a matrix: -9 and unchanged; by a frame: every part moves.
  NURBSCURVE_t* composite =
      Composite({Segment(owned.stack, {0, 0, 0}, {1, 0, 0}), Segment(owned.stack, {1, 0, 0}, {1, 1, 0})});
  {
    ScopedErrorRecorder errors;
    EXPECT_EQ(NLIBTransformCurve(&lift, composite), -9);
  }
  double min = 0.0, max = 0.0;
  NURBSCURVE_t* second = *static_cast<NURBSCURVE_t**>(RingGetNodeAt(composite->parts, 1)->data);
  // Still 0 after the refused matrix call, which shows that the -9 came before any part was moved.
  EXPECT_EQ(second->curve->polygon.points[1].z, 0.0);
  ASSERT_EQ(NLIBTransformCurveFrame(1, &frame, composite, 0), 0);
  EXPECT_EQ(second->curve->polygon.points[1].z, 5.0);
  ASSERT_EQ(NLIBCurveGetRange(composite, &min, &max), 0);
  NLIBCurveFree(owned.stack, composite);

  // Matrix and frame move the polyline too; translation and scaling leave it.
  NURBSCURVE_t* curve = Segment(owned.stack, {1, 0, 0}, {2, 0, 0});
  const POINT3_t vertex{1, 0, 0};
  ASSERT_EQ(TraceAppendPoint(&vertex, &curve->polyline), 0);
  // Reads the first vertex afresh at every call, so the checks can follow the polyline through the
  // sequence of transforms.
  auto polylineZ = [curve] { return TraceNodeVertex(curve->polyline->first)->z; };
  ASSERT_EQ(NLIBTransformCurve(&lift, curve), 0);
  EXPECT_EQ(curve->curve->polygon.points[0].z, 2.0);
  EXPECT_EQ(polylineZ(), 2.0);
  const POINT3_t zero{0, 0, 0}, tiny{0, 0, 1e-300}, up{0, 0, 1};
  // A zero vector is a valid translation and returns 0.
  ASSERT_EQ(NLIBTranslateCurve(&zero, curve, nullptr, nullptr), 0);
  ASSERT_EQ(NLIBTranslateCurve(&up, curve, nullptr, nullptr), 0);
  EXPECT_EQ(curve->curve->polygon.points[0].z, 3.0);
  // Set to 0 first, because adding 1e-300 to 3.0 would be lost in rounding. The result shows that
  // a tiny translation is still applied and not taken for zero.
  curve->curve->polygon.points[1].z = 0.0;
  ASSERT_EQ(NLIBTranslateCurve(&tiny, curve, nullptr, nullptr), 0);
  EXPECT_EQ(curve->curve->polygon.points[1].z, 1e-300);
  EXPECT_EQ(polylineZ(), 2.0);
  const POINT3_t centre{1, 0, 0};
  // The factors apply per axis about the centre: x goes from 2 to 1 + 0 * (2 - 1) = 1, while z
  // keeps its value. Only three zero factors together are refused.
  ASSERT_EQ(NLIBScaleCurveAbout(0, 0, 1, &centre, curve), 0);
  EXPECT_EQ(curve->curve->polygon.points[1].x, 1.0);
  {
    ScopedErrorRecorder errors;
    EXPECT_EQ(NLIBScaleCurveAbout(0, 0, 0, &centre, curve), -2);
  }
  NLIBScaleCurve(2.0, curve);
  // The first point's z went from 0 to 2 by the matrix, to 3 by the translation, and doubles here
  // to 6.
  EXPECT_EQ(curve->curve->polygon.points[0].z, 6.0);
  EXPECT_EQ(polylineZ(), 2.0);
  ASSERT_EQ(NLIBCurveTransformPointsFrame(0, &frame, curve), 0);
  // Going into the frame subtracts its origin, 6 - 5 = 1.
  EXPECT_EQ(curve->curve->polygon.points[0].z, 1.0);
  NLIBCurveFree(owned.stack, curve);

  // A surface reversed in U runs the other way; frames move its points.
  NURBSSURFACE_t* surface = MakeSurface(owned.stack);
  // The net and knots are set so that the surface maps (u, v) to the point (u, v, 0), which makes
  // the expected values easy to read off.
  NSURF* nlib = surface->surface;
  for (int32_t i = 0; i < 2; ++i) {
    for (int32_t j = 0; j < 2; ++j) nlib->net.rows[i][j] = {1.0 * i, 1.0 * j, 0, 1};
  }
  std::copy_n(std::begin({0.0, 0.0, 1.0, 1.0}), 4, nlib->knotsU.knots);
  std::copy_n(std::begin({0.0, 0.0, 1.0, 1.0}), 4, nlib->knotsV.knots);
  ASSERT_EQ(NLIBSurfaceReverse(1, surface), 0);
  POINT3_t at;
  ASSERT_EQ(NLIBSurfaceEvaluate(surface, 0.25, 0.5, &at), 0);
  // After the reversal in U, parameter 0.25 lands where 1 - 0.25 was.
  EXPECT_EQ(at.x, 0.75);
  ASSERT_EQ(NLIBTransformSurfaceFrame(1, &frame, surface), 0);
  ASSERT_EQ(NLIBTransformSurface(&lift, surface), 0);
  // 5 from the frame and 2 from the matrix; the scaling by a half then gives 3.5.
  EXPECT_EQ(nlib->net.rows[0][0].z, 7.0);
  NLIBScaleSurface(0.5, surface);
  EXPECT_EQ(nlib->net.rows[0][0].z, 3.5);
  NLIBSurfaceFree(owned.stack, surface);
}

TEST(NlibRecordArchive, CurveGroupsAndSurfaceRecords) {
  OwnedStack owned;
  NURBSCURVE_t* simple = Segment(owned.stack, {0, 0, 0}, {1, 2, 3});
  const std::string curveRecord = ArchiveOf([&](FILE* file) { return NLIBCurveWriteArchive(simple, file); });
  // Three ints, the 106 bytes of the curve, hasPolyline 0.
  ASSERT_EQ(curveRecord.size(), 12u + 106u + 4u);
  // The polyline flag follows 12 + 106 = 118 bytes and is the last int of a record without a
  // polyline.
  EXPECT_EQ(Int32At(curveRecord, 118), 0);
  std::string expected;
  // A group starts with the number of parts, and a simple curve is written as 0 followed by its
  // record.
  PutInt32(expected, 0);
  expected += curveRecord;
  EXPECT_EQ(ArchiveOf([&](FILE* file) { return NLIBCurveGroupWrite(simple, file); }), expected);

  // Three parts, the second with a polyline in trace-archive version 1.0.
  NURBSCURVE_t* composite =
      Composite({Segment(owned.stack, {0, 0, 0}, {1, 0, 0}), Segment(owned.stack, {1, 0, 0}, {1, 1, 0}),
                 Segment(owned.stack, {1, 1, 0}, {0, 0, 0})});
  NURBSCURVE_t* middle = *static_cast<NURBSCURVE_t**>(RingGetNodeAt(composite->parts, 1)->data);
  const POINT3_t vertex{1, 0.5, 0};
  ASSERT_EQ(TraceAppendPoint(&vertex, &middle->polyline), 0);
  const std::string group = ArchiveOf([&](FILE* file) { return NLIBCurveGroupWrite(composite, file); });
  EXPECT_EQ(Int32At(group, 0), 3);
  // The part count, three records of 122 bytes, and for the middle part's polyline 4 bytes plus
  // one vertex of three doubles. The offset below skips the first of those doubles to reach y.
  EXPECT_EQ(group.size(), 4u + 3u * 122u + 4u + 24u);
  EXPECT_EQ(Int32At(group, 4 + 122 + 118), 1);
  EXPECT_EQ(DoubleAt(group, 4 + 122 + 122 + 4 + 8), 0.5);

  NURBSCURVE_t* read = nullptr;
  ASSERT_EQ(ReadFromBytes(group, [&](FILE* file) { return NLIBCurveGroupRead(file, &read); }), 0);
  ASSERT_EQ(RingCount(read->parts), 3);
  // Writing the curve that was read must give the same bytes, which covers the stored fields
  // without comparing them singly.
  EXPECT_EQ(ArchiveOf([&](FILE* file) { return NLIBCurveGroupWrite(read, file); }), group);
  NURBSCURVE_t* part = *static_cast<NURBSCURVE_t**>(read->parts->first->data);
  // The reader is given no stack, so the parts live in the default stack and are released with a
  // null stack argument.
  EXPECT_EQ(part->stack, NLIBStackDefault());
  EXPECT_EQ(part->dimension, 3);
  NLIBCurveFree(nullptr, read);

  ScopedErrorRecorder errors;
  // Truncations: -18; a composite read in part stays in the output to be freed.
  for (size_t length = 0; length < group.size(); length += 5) {
    // Reset before each attempt, so that the release below concerns only what this attempt
    // produced.
    read = nullptr;
    EXPECT_EQ(ReadFromBytes(group.substr(0, length), [&](FILE* file) { return NLIBCurveGroupRead(file, &read); }), -18)
        << length;
    NLIBCurveFree(nullptr, read);
  }
  std::string negative = group;
  // These four bytes are the int -2 in little-endian order, a part count that must be refused.
  negative.replace(0, 4, std::string("\xFE\xFF\xFF\xFF", 4));
  EXPECT_EQ(ReadFromBytes(negative, [&](FILE* file) { return NLIBCurveGroupRead(file, &read); }), -18);
  // The variable may still hold a pointer released in the last round of the loop, so null here
  // means that the reader cleared it.
  EXPECT_EQ(read, nullptr);
  std::string badFlag = expected;
  // Skips the leading count to the low byte of the polyline flag, where 7 is neither 0 nor 1.
  badFlag[4 + 118] = 7;
  EXPECT_EQ(ReadFromBytes(badFlag, [&](FILE* file) { return NLIBCurveGroupRead(file, &read); }), -18);
  EXPECT_EQ(read, nullptr);

  // An empty composite would read back as a simple curve: refused.
  NURBSCURVE_t* empty = Composite({});
  EXPECT_EQ(BytesWritten([&](FILE* file) { return NLIBCurveGroupWrite(empty, file); }), "");
  // Run a second time only to get the return code, as ArchiveOf would insist on success. The first
  // run has shown that not a byte was written before the refusal.
  EXPECT_EQ(ReadFromBytes("", [&](FILE* file) { return NLIBCurveGroupWrite(empty, file); }), -2);
  NLIBCurveFree(nullptr, empty);

  // Surface record: five ints, then the surface.
  NURBSSURFACE_t* surface = MakeSurface(owned.stack);
  // The marked fields are the first, third and fifth of the five ints, at offsets 0, 8 and 16. The
  // surface itself follows at 20.
  surface->rational = 1;
  surface->closedV = 1;
  surface->periodicV = 7;
  std::copy_n(std::begin({0.0, 0.0, 1.0, 1.0}), 4, surface->surface->knotsU.knots);
  std::copy_n(std::begin({0.0, 0.0, 1.0, 1.0}), 4, surface->surface->knotsV.knots);
  const std::string record = ArchiveOf([&](FILE* file) { return NLIBSurfaceRecordWrite(surface, file); });
  EXPECT_EQ(Int32At(record, 0), 1);
  EXPECT_EQ(Int32At(record, 8), 1);
  EXPECT_EQ(Int32At(record, 16), 7);
  EXPECT_EQ(Int32At(record, 20), 1);  // the net's n
  NURBSSURFACE_t* back = nullptr;
  ASSERT_EQ(ReadFromBytes(record, [&](FILE* file) { return NLIBSurfaceRecordRead(file, &back); }), 0);
  EXPECT_EQ(back->kind, 0);
  EXPECT_EQ(back->periodicV, 7);
  EXPECT_EQ(ArchiveOf([&](FILE* file) { return NLIBSurfaceRecordWrite(back, file); }), record);
  NLIBSurfaceFree(nullptr, back);
  // Unlike a composite read in part, a failed surface read leaves nothing for the caller to free.
  // The count taken here must therefore be the same after the loop.
  const int32_t blocks = StackBlockCount(NLIBStackDefault());
  for (size_t length = 0; length < record.size(); length += 3) {
    EXPECT_EQ(ReadFromBytes(record.substr(0, length), [&](FILE* file) { return NLIBSurfaceRecordRead(file, &back); }),
              -18);
    EXPECT_EQ(back, nullptr);
  }
  EXPECT_EQ(StackBlockCount(NLIBStackDefault()), blocks);
  NLIBSurfaceFree(owned.stack, surface);
  NLIBCurveFree(owned.stack, composite);
  NLIBCurveFree(owned.stack, simple);
}

TEST(NlibCopy, CurvesSurfacesAndPolylineOnlyRecords) {
  OwnedStack owned, target;
  NURBSCURVE_t* composite =
      Composite({Segment(owned.stack, {0, 0, 0}, {1, 0, 0}), Segment(owned.stack, {1, 0, 0}, {1, 1, 0})});
  composite->closed = 0;
  composite->periodic = 1;
  NURBSCURVE_t* copy = nullptr;
  ASSERT_EQ(NLIBCurveCopy(target.stack, composite, &copy), 0);
  EXPECT_EQ(RingCount(copy->parts), 2);
  EXPECT_EQ(copy->periodic, 1);
  // Two parts of 3 blocks each are now in the target stack, so the copy does not share storage
  // with the original.
  EXPECT_EQ(StackBlockCount(target.stack), 6);
  NLIBCurveFree(target.stack, copy);

  // A record with neither a curve nor parts can still be copied if it has a polyline. Its copy
  // gets a ring of parts with nothing in it, where the original has a null pointer.
  auto* polylineOnly = static_cast<NURBSCURVE_t*>(AllocZeroed(1, sizeof(NURBSCURVE_t)));
  polylineOnly->closed = 1;
  const POINT3_t vertex{3, 4, 5};
  ASSERT_EQ(TraceAppendPoint(&vertex, &polylineOnly->polyline), 0);
  ASSERT_EQ(NLIBCurveCopy(target.stack, polylineOnly, &copy), 0);
  ASSERT_NE(copy->parts, nullptr);
  EXPECT_EQ(RingCount(copy->parts), 0);
  EXPECT_EQ(copy->closed, 1);
  EXPECT_EQ(RingCount(copy->polyline), 1);
  NLIBCurveFree(target.stack, copy);
  NLIBCurveFree(nullptr, polylineOnly);
  ScopedErrorRecorder errors;
  auto* nothing = static_cast<NURBSCURVE_t*>(AllocZeroed(1, sizeof(NURBSCURVE_t)));
  // With no curve, parts or polyline there is nothing to copy. The output still held the copy
  // released above, so null shows it was cleared.
  EXPECT_EQ(NLIBCurveCopy(target.stack, nothing, &copy), -9);
  EXPECT_EQ(copy, nullptr);
  AllocFree(nothing);

  NURBSSURFACE_t* surface = MakeSurface(owned.stack);
  surface->closedU = 1;
  NURBSSURFACE_t* surfaceCopy = nullptr;
  ASSERT_EQ(NLIBSurfaceCopy(target.stack, surface, &surfaceCopy), 0);
  EXPECT_EQ(surfaceCopy->closedU, 1);
  EXPECT_NE(surfaceCopy->surface, surface->surface);
  // U_blkstk names the stack that holds the block, which proves that the copied surface went to
  // the target.
  EXPECT_EQ(U_blkstk(surfaceCopy->surface), target.stack);
  NLIBSurfaceFree(target.stack, surfaceCopy);
  NLIBSurfaceFree(owned.stack, surface);
  NLIBCurveFree(owned.stack, composite);
  RING_t* none = nullptr;
  // Both list releases accept a ring pointer that is null.
  NLIBShellListFree(&none);
  NLIBCurveListFree(&none);
  EXPECT_EQ(StackBlockCount(target.stack), 0);
}
