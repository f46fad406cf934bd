// The kit's context: adding sites, computing the diagram, bad input and the
// repair of input that meets other than at shared end points.
#include "vronikit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "alloc.h"
#include "error_recorder.h"
#include "vronikit_fixture.h"

namespace {

using namespace vronitest;

// The report starts zeroed and a failed read is recorded without ending the test, as a function
// returning a value allows.
VRONIKITREPORT_t Report(VRONICONTEXT_t* context) {
  VRONIKITREPORT_t report{};
  EXPECT_EQ(0, VroniKitGetReport(context, &report));
  return report;
}

// With scale 1 and origin 0 the normalisation changes no coordinate until input sets it. The box
// reads as zeros while there is no input.
TEST(VroniKit, NewContextIsEmptyWithUnitNormalisation) {
  Context context;
  ASSERT_NE(nullptr, context.get());
  EXPECT_EQ(1.0, context->s);
  EXPECT_EQ(0.0, context->x0);
  EXPECT_EQ(0.0, context->y0);
  EXPECT_FALSE(context->diagramComputed);
  EXPECT_FALSE(VroniKitDiagramComputed(context.get()));
  EXPECT_EQ(0.0, context->boxMinX);
  EXPECT_EQ(0.0, context->boxMaxY);
  EXPECT_EQ(0, VroniKitEdgeCount(context.get()));
}

// Frees a context that holds input and a diagram, then calls again with the pointer already
// cleared and with no pointer at all.
TEST(VroniKit, FreeClearsThePointerAndIgnoresNull) {
  VRONICONTEXT_t* context = VroniKitCreateContext();
  ASSERT_EQ(0, VroniKitAddSegment(context, 0, 0, 1, 1));
  ASSERT_EQ(0, StandardComputeVD(context));
  VroniKitFreeContext(&context);
  EXPECT_EQ(nullptr, context);
  VroniKitFreeContext(&context);
  VroniKitFreeContext(nullptr);
  VroniKitResetContext(nullptr);
  VroniKitClearOffsets(nullptr);
  EXPECT_FALSE(VroniKitDiagramComputed(nullptr));
}

TEST(VroniKit, BoxFollowsTheInputWithArcExtents) {
  Context context;
  // The first site sets the box outright: its least x is 1, so the zeros of the empty box are not
  // taken in as if they were a point.
  ASSERT_EQ(0, VroniKitAddSegment(context.get(), 1, 2, 3, -1));
  EXPECT_EQ(1.0, context->boxMinX);
  EXPECT_EQ(-1.0, context->boxMinY);
  EXPECT_EQ(3.0, context->boxMaxX);
  EXPECT_EQ(2.0, context->boxMaxY);
  // Clockwise quarter from (0, 5) to (5, 0) about the origin: passes no axis point.
  ASSERT_EQ(0, VroniKitAddArc(context.get(), 0, 5, 5, 0, 0, 0, -1));
  EXPECT_EQ(5.0, context->boxMaxY);
  EXPECT_EQ(5.0, context->boxMaxX);
  // Counter-clockwise from (5, 0) to (0, -5): three quarters, through (-5, 0) and (0, 5).
  ASSERT_EQ(0, VroniKitAddArc(context.get(), 5, 0, 0, -5, 0, 0, 1));
  // The least x comes from a point inside the arc, which is computed and may be off by rounding.
  // The least y is the arc's own end point and is compared exactly.
  EXPECT_NEAR(-5.0, context->boxMinX, 1e-15);
  EXPECT_EQ(-5.0, context->boxMinY);
  ASSERT_EQ(0, VroniKitAddPoint(context.get(), 7, 8));
  EXPECT_EQ(7.0, context->boxMaxX);
  EXPECT_EQ(8.0, context->boxMaxY);
}

// Checks three traces a refused site could leave: the recorded error codes, the box, and the sites
// that a later computation finds.
TEST(VroniKit, BadSitesAreRefusedAndAddNothing) {
  ScopedErrorRecorder errors;
  Context context;
  ASSERT_EQ(0, VroniKitAddSegment(context.get(), 0, 0, 1, 0));
  // Copied before the bad calls, as the box is compared for exact equality afterwards.
  const double box[4] = {context->boxMinX, context->boxMinY, context->boxMaxX, context->boxMaxY};
  EXPECT_EQ(-2, VroniKitAddSegment(context.get(), 0, NAN, 1, 1));
  EXPECT_EQ(-2, VroniKitAddSegment(context.get(), 0, 0, INFINITY, 1));
  EXPECT_EQ(-2, VroniKitAddPoint(context.get(), -INFINITY, 0));
  EXPECT_EQ(-2, VroniKitAddArc(context.get(), 1, 0, 0, 1, 0, 0, 0));  // no sense
  EXPECT_EQ(-2, VroniKitAddArc(context.get(), 0, 0, 0, 1, 0, 0, 1));  // start on the centre
  EXPECT_EQ(-2, VroniKitAddArc(context.get(), 1, 0, 0, 1, NAN, 0, 1));
  // Returns success but adds no arc, which the arc count of 0 at the end confirms. It also leaves
  // no entry in the error list below.
  EXPECT_EQ(0, VroniKitAddArc(context.get(), 1, 0, 1, 0, 0, 0, 1));  // start on end: nothing
  EXPECT_EQ(-9, VroniKitAddSegment(nullptr, 0, 0, 1, 1));
  EXPECT_EQ(-9, VroniKitAddPoint(nullptr, 0, 0));
  EXPECT_EQ(-9, VroniKitAddArc(nullptr, 1, 0, 0, 1, 0, 0, 1));
  // One code for each refused call, in call order: six for bad values, then three for the null
  // context.
  EXPECT_EQ(std::vector<int32_t>({-2, -2, -2, -2, -2, -2, -9, -9, -9}), errors.Codes());
  EXPECT_EQ(box[0], context->boxMinX);
  EXPECT_EQ(box[1], context->boxMinY);
  EXPECT_EQ(box[2], context->boxMaxX);
  EXPECT_EQ(box[3], context->boxMaxY);
  // The diagram is built from the one good segment alone, giving 1 segment and its 2 end points.
  ASSERT_EQ(0, StandardComputeVD(context.get()));
  EXPECT_EQ(1, VroniKitSegmentCount(context.get()));
  EXPECT_EQ(2, VroniKitPointCount(context.get()));
  EXPECT_EQ(0, VroniKitArcCount(context.get()));
}

TEST(VroniKit, ComputeVDArguments) {
  ScopedErrorRecorder errors;
  EXPECT_EQ(-9, ComputeVD(nullptr, true, false, true, false, 0.001, "test1.dat"));
  Context context;
  // An empty context is told apart from a bad argument: -1 here, -2 for the arguments below.
  EXPECT_EQ(-1, StandardComputeVD(context.get()));  // no sites
  ASSERT_EQ(0, VroniKitAddSegment(context.get(), 0, 0, 1, 1));
  EXPECT_EQ(-2, ComputeVD(context.get(), true, false, true, true, 0.001, "test1.dat"));  // sampling
  EXPECT_EQ(-2, ComputeVD(context.get(), true, false, true, false, NAN, nullptr));
  EXPECT_FALSE(context->diagramComputed);
  // A tolerance of 0 and a null file name are both accepted, so the refusal just above is due to
  // the NaN and not to the missing name.
  EXPECT_EQ(0, ComputeVD(context.get(), true, true, false, false, 0, nullptr));
  EXPECT_TRUE(context->diagramComputed);
  EXPECT_EQ(std::vector<int32_t>({-9, -1, -2, -2}), errors.Codes());
}

// Without new input a held diagram stays; adding a site drops it.
TEST(VroniKit, DiagramFollowsTheInput) {
  Context context;
  AddSegments(context.get(), ClosedPolygon(Rectangle(0, 0, 4, 2)));
  ASSERT_EQ(0, StandardComputeVD(context.get()));
  // The return value is the number of curves. The curve serves as a witness: it can still be there
  // after the next ComputeVD only if the diagram was not rebuilt from scratch.
  ASSERT_EQ(1, API_ComputeOff(context.get(), 0.5, 0, 1, true, false));
  EXPECT_EQ(0, ComputeVD(context.get(), false, false, true, false, 0.001, nullptr));
  EXPECT_EQ(1, VroniKitOffsetCurveCount(context.get()));  // kept with the diagram
  // The diagram goes at once when the site is added, not at the next computation, and it takes its
  // nodes and offset curves with it.
  ASSERT_EQ(0, VroniKitAddPoint(context.get(), 2, 1));
  EXPECT_FALSE(context->diagramComputed);
  EXPECT_EQ(0, VroniKitOffsetCurveCount(context.get()));
  EXPECT_EQ(0, VroniKitNodeCount(context.get()));
  EXPECT_EQ(0, ComputeVD(context.get(), false, false, true, false, 0.001, nullptr));
  // The four corners and the added point. It lies inside the rectangle, away from the sides, so
  // nothing is split.
  EXPECT_EQ(5, VroniKitPointCount(context.get()));
}

// Settings are the frame margin and the sample step; what goes is the diagram, the box and the
// sites.
TEST(VroniKit, ResetClearsInputAndKeepsSettings) {
  Context context;
  AddSegments(context.get(), ClosedPolygon(Rectangle(0, 0, 4, 2)));
  context->frameMarginX = 3;
  ASSERT_EQ(0, VroniKitSetSampleStep(context.get(), 20));
  ASSERT_EQ(0, StandardComputeVD(context.get()));
  VroniKitResetContext(context.get());
  EXPECT_FALSE(context->diagramComputed);
  EXPECT_EQ(0.0, context->boxMaxX);
  EXPECT_EQ(3.0, context->frameMarginX);
  EXPECT_DOUBLE_EQ(2e-3, context->sampleStep);
  // No sites are left, so computing fails as it does for a new context.
  EXPECT_EQ(-1, StandardComputeVD(context.get()));
}

// A size of 250 gives a step of 250 / 10000 = 0.025.
TEST(VroniKit, SampleStepIsATenThousandthOfTheSize) {
  ScopedErrorRecorder errors;
  Context context;
  EXPECT_EQ(0, VroniKitSetSampleStep(context.get(), 250));
  EXPECT_DOUBLE_EQ(0.025, context->sampleStep);
  EXPECT_EQ(-2, VroniKitSetSampleStep(context.get(), -1));
  EXPECT_EQ(-2, VroniKitSetSampleStep(context.get(), NAN));
  EXPECT_EQ(-9, VroniKitSetSampleStep(nullptr, 1));
  // The refused calls in between left the earlier step in place.
  EXPECT_DOUBLE_EQ(0.025, context->sampleStep);
}

// Three answers are kept apart: -1 while there is no diagram, -2 for an index out of range and -9
// for a null argument. Counts have no error code to give and answer 0 for a null context.
TEST(VroniKit, QueriesNeedADiagramAndAnIndexInRange) {
  ScopedErrorRecorder errors;
  Context context;
  ASSERT_EQ(0, VroniKitAddSegment(context.get(), 0, 0, 1, 1));
  VRONIKITNODE_t node{};
  VRONIKITEDGE_t edge{};
  VRONIKITPOINT_t point{};
  VRONIKITSEGMENT_t segment{};
  VRONIKITARC_t arc{};
  VRONIKITOFFSETCURVE_t curve{};
  VRONIKITOFFSETELEMENT_t element{};
  EXPECT_EQ(-1, VroniKitGetNode(context.get(), 0, &node));
  EXPECT_EQ(-1, VroniKitGetEdge(context.get(), 0, &edge));
  EXPECT_EQ(-1, VroniKitGetPoint(context.get(), 0, &point));
  EXPECT_EQ(-1, VroniKitGetSegment(context.get(), 0, &segment));
  EXPECT_EQ(-1, VroniKitGetArc(context.get(), 0, &arc));
  ASSERT_EQ(0, StandardComputeVD(context.get()));
  // An index equal to the count is the first one past the end.
  EXPECT_EQ(-2, VroniKitGetNode(context.get(), VroniKitNodeCount(context.get()), &node));
  EXPECT_EQ(-2, VroniKitGetEdge(context.get(), -1, &edge));
  // One segment makes points 0 and 1, and segment 0 only, so 2 here and 1 below are the nearest
  // indices out of range.
  EXPECT_EQ(-2, VroniKitGetPoint(context.get(), 2, &point));
  EXPECT_EQ(-2, VroniKitGetSegment(context.get(), 1, &segment));
  // No arcs or offset curves exist yet, so even index 0 is refused here and in the two calls
  // below.
  EXPECT_EQ(-2, VroniKitGetArc(context.get(), 0, &arc));
  EXPECT_EQ(-2, VroniKitGetOffsetCurve(context.get(), 0, &curve));
  EXPECT_EQ(-2, VroniKitGetOffsetElement(context.get(), 0, &element));
  EXPECT_EQ(-9, VroniKitGetNode(context.get(), 0, nullptr));
  EXPECT_EQ(-9, VroniKitGetEdge(nullptr, 0, &edge));
  EXPECT_EQ(-9, VroniKitGetReport(nullptr, nullptr));
  EXPECT_EQ(0, VroniKitGetNode(context.get(), 0, &node));
  EXPECT_EQ(0, VroniKitNodeCount(nullptr));
  EXPECT_EQ(0, VroniKitOffsetCurveCount(nullptr));
}

// Input with the counts expected after repair. The report's final flag is not read from the table:
// the test requires it to be false in every case.
struct RepairCase {
  const char* name;
  std::vector<Seg> segs;
  std::vector<Pt> points;
  int32_t segments;  // after repair
  int32_t pointSites;
  VRONIKITREPORT_t report;
};

TEST(VroniKit, InputIsRepairedWhereSitesMeet) {
  // In "crossing" both segments are cut at (5,5), giving 4 segments and 4 + 1 points. In
  // "overlapping" the end at 5 cuts the first segment and the end at 10 cuts the second: 2 touches
  // and 4 pieces, of which 5 to 10 occurs twice and is merged, leaving 3. "Contained" likewise
  // cuts one segment at 2 and at 4 and merges the repeated middle. A collapsed segment leaves no
  // point site behind, hence 2 points and not 3.
  const std::vector<RepairCase> cases = {
      {"crossing", {{{0, 0}, {10, 10}}, {{0, 10}, {10, 0}}}, {}, 4, 5, {0, 0, 0, 1, 0, false}},
      {"touching", {{{0, 0}, {10, 0}}, {{5, 0}, {5, 5}}}, {}, 3, 4, {0, 0, 0, 0, 1, false}},
      {"overlapping", {{{0, 0}, {10, 0}}, {{5, 0}, {15, 0}}}, {}, 3, 4, {0, 0, 1, 0, 2, false}},
      {"contained", {{{0, 0}, {10, 0}}, {{2, 0}, {4, 0}}}, {}, 3, 4, {0, 0, 1, 0, 2, false}},
      {"repeated backwards", {{{0, 0}, {10, 0}}, {{10, 0}, {0, 0}}}, {}, 1, 2, {0, 0, 1, 0, 0, false}},
      {"point on a segment", {{{0, 0}, {10, 0}}}, {{4, 0}}, 2, 3, {0, 0, 0, 0, 1, false}},
      {"point on an end", {{{0, 0}, {10, 0}}}, {{10, 0}}, 1, 2, {0, 0, 0, 0, 0, false}},
      {"collapsed segment", {{{0, 0}, {10, 0}}, {{5, 5}, {5 + 1e-12, 5}}}, {}, 1, 2, {0, 1, 0, 0, 0, false}},
      {"shared ends only", ClosedPolygon(Rectangle(0, 0, 3, 3)), {}, 4, 4, {0, 0, 0, 0, 0, false}},
  };
  for (const RepairCase& c : cases) {
    SCOPED_TRACE(c.name);
    Context context;
    AddSegments(context.get(), c.segs);
    for (const Pt& p : c.points) ASSERT_EQ(0, VroniKitAddPoint(context.get(), p.x, p.y));
    ASSERT_EQ(0, StandardComputeVD(context.get()));
    EXPECT_EQ(c.segments, VroniKitSegmentCount(context.get()));
    EXPECT_EQ(c.pointSites, VroniKitPointCount(context.get()));
    const VRONIKITREPORT_t report = Report(context.get());
    EXPECT_EQ(c.report.collapsedSegments, report.collapsedSegments);
    EXPECT_EQ(c.report.mergedSegments, report.mergedSegments);
    EXPECT_EQ(c.report.crossingsSplit, report.crossingsSplit);
    EXPECT_EQ(c.report.touchesSplit, report.touchesSplit);
    EXPECT_FALSE(report.unresolved);
  }
}

// A repeated segment, in either direction, leaves its first occurrence as
// it was added, and the other segments keep their order.
TEST(VroniKit, RepeatedSegmentsKeepTheFirstInPlace) {
  // The third segment repeats the first backwards and the fifth repeats the second in the same
  // direction, so both kinds of repetition are covered.
  const std::vector<Seg> segs = {{{0, 0}, {10, 0}}, {{10, 0}, {10, 10}}, {{10, 0}, {0, 0}},
                                 {{10, 10}, {0, 10}}, {{10, 0}, {10, 10}}, {{0, 10}, {0, 0}}};
  // Indices 2 and 4 are the repeats that go; the rest close up in their input order.
  const std::vector<Seg> kept = {segs[0], segs[1], segs[3], segs[5]};
  Context context;
  AddSegments(context.get(), segs);
  ASSERT_EQ(0, StandardComputeVD(context.get()));
  EXPECT_EQ(2, Report(context.get()).mergedSegments);
  ASSERT_EQ(static_cast<int32_t>(kept.size()), VroniKitSegmentCount(context.get()));
  for (int32_t i = 0; i < VroniKitSegmentCount(context.get()); ++i) {
    SCOPED_TRACE(i);
    VRONIKITSEGMENT_t segment{};
    VRONIKITPOINT_t start{}, end{};
    ASSERT_EQ(0, VroniKitGetSegment(context.get(), i, &segment));
    ASSERT_EQ(0, VroniKitGetPoint(context.get(), segment.startPoint, &start));
    ASSERT_EQ(0, VroniKitGetPoint(context.get(), segment.endPoint, &end));
    // Start and end are compared separately, so a kept segment that had been turned round would
    // fail.
    EXPECT_NEAR(kept[i].a.x, start.x, 1e-9);
    EXPECT_NEAR(kept[i].a.y, start.y, 1e-9);
    EXPECT_NEAR(kept[i].b.x, end.x, 1e-9);
    EXPECT_NEAR(kept[i].b.y, end.y, 1e-9);
  }
}

// After repair no two segments share more than an end point.
TEST(VroniKit, RepairedSegmentsMeetOnlyAtEnds) {
  Context context;
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> coordinate(-50, 50);
  for (int32_t i = 0; i < 60; ++i) {
    ASSERT_EQ(0, VroniKitAddSegment(context.get(), coordinate(rng), coordinate(rng), coordinate(rng), coordinate(rng)));
  }
  ASSERT_EQ(0, StandardComputeVD(context.get()));
  // Guards against an empty check: 60 segments make 1770 pairs, and the test below says little
  // unless many of them did cross.
  EXPECT_GT(Report(context.get()).crossingsSplit, 200);
  std::vector<VRONIKITSEGMENT_t> segs(VroniKitSegmentCount(context.get()));
  std::vector<Seg> ends(segs.size());
  for (size_t i = 0; i < segs.size(); ++i) {
    ASSERT_EQ(0, VroniKitGetSegment(context.get(), static_cast<int32_t>(i), &segs[i]));
    ends[i] = {PointSite(context.get(), segs[i].startPoint), PointSite(context.get(), segs[i].endPoint)};
  }
  for (size_t i = 0; i < segs.size(); ++i) {
    const Seg& a = ends[i];
    for (size_t j = i + 1; j < segs.size(); ++j) {
      const Seg& b = ends[j];
      // Each segment's a, b, c give the signed distance of a point from its line. sa and sb place
      // the ends of segment j against line i, ta and tb the ends of segment i against line j.
      const double sa = segs[i].a * b.a.x + segs[i].b * b.a.y + segs[i].c;
      const double sb = segs[i].a * b.b.x + segs[i].b * b.b.y + segs[i].c;
      const double ta = segs[j].a * a.a.x + segs[j].b * a.a.y + segs[j].c;
      const double tb = segs[j].a * a.b.x + segs[j].b * a.b.y + segs[j].c;
      // A proper crossing puts each segment's ends strictly on both sides of the other.
      const double eps = 1e-12;
      // Both conditions are needed, as a segment may straddle the other's line beyond the other's
      // ends. Ends shared by two segments lie on the line up to rounding, which eps lets pass.
      EXPECT_FALSE(((sa > eps && sb < -eps) || (sa < -eps && sb > eps)) &&
                   ((ta > eps && tb < -eps) || (ta < -eps && tb > eps)))
          << i << " crosses " << j;
    }
  }
}

// Coordinates far beyond the 32-bit range: the grid is scaled to the box.
// Every grid position is one point, numbered in the order the input first
// reaches it, its coordinates rounded to the grid with ties to even. The box
// of +-15 makes the scale 2^27 exactly: a star of 1,500 sides (the point
// table grows many times), each side twice over (found again, not made
// again), and a triangle near the centre whose coordinates lie half-way
// between grid positions.
TEST(VroniKit, SnappingNumbersEachGridPositionOnceWithTiesToEven) {
  constexpr double kScale = 134217728.0;  // 2^27
  Context context;
  std::vector<Pt> expected;
  // The grid computed independently of the kit. nearbyint rounds ties to even in the default
  // rounding mode, and scaling by a power of two adds no rounding here.
  const auto snapped = [&](Pt p) {
    return Pt{std::nearbyint(p.x * kScale) / kScale, std::nearbyint(p.y * kScale) / kScale};
  };
  // The corners go in first, so they take numbers 0 to 3. They also fix the box, since the star
  // reaches no farther than 14. Whole numbers lie on the grid and need no snapping.
  for (const Pt& corner : {Pt{-15, -15}, Pt{15, -15}, Pt{15, 15}, Pt{-15, 15}}) {
    ASSERT_EQ(0, VroniKitAddPoint(context.get(), corner.x, corner.y));
    expected.push_back(corner);
  }
  const std::vector<Pt> star = StarPolygon(112, 1500, 10, 14);
  AddSegments(context.get(), ClosedPolygon(star));
  AddSegments(context.get(), ClosedPolygon(star));
  // Pushed once although the star was added twice: the second pass must find all its points again.
  // ClosedPolygon starts segment i at point i, so the points are first reached in polygon order.
  for (const Pt& p : star) expected.push_back(snapped(p));
  const std::vector<Pt> ties = {
      {2.5 / kScale, 0.5 / kScale}, {1000.5 / kScale, 3.5 / kScale}, {7.5 / kScale, 2001.5 / kScale}};
  AddSegments(context.get(), ClosedPolygon(ties));
  // The ties resolved by hand: 2.5 to 2, 0.5 to 0, 1000.5 to 1000, 3.5 to 4, 7.5 to 8, 2001.5 to
  // 2002. Rounding halves up would give 3, 1 and 1001 for the first three.
  expected.insert(expected.end(), {{2 / kScale, 0}, {1000 / kScale, 4 / kScale}, {8 / kScale, 2002 / kScale}});
  ASSERT_EQ(0, StandardComputeVD(context.get()));
  ASSERT_EQ(static_cast<int32_t>(expected.size()), VroniKitPointCount(context.get()));
  for (size_t i = 0; i < expected.size(); ++i) {
    const Pt p = PointSite(context.get(), static_cast<int32_t>(i));
    EXPECT_EQ(expected[i].x, p.x) << i;
    EXPECT_EQ(expected[i].y, p.y) << i;
  }
}

TEST(VroniKit, HugeCoordinates) {
  // The largest size stops at 1e150 because the fixture's DistanceToSegment squares lengths:
  // (2e150)^2 = 4e300 still fits a double.
  for (double size : {1e12, 1e100, 1e150}) {
    SCOPED_TRACE(size);
    Context context;
    AddSegments(context.get(), ClosedPolygon(Rectangle(-size, -size / 2, size, size / 2)));
    ASSERT_EQ(0, StandardComputeVD(context.get()));
    double x = 1, y = 1, r = 0;
    ASSERT_EQ(0, API_ComputeOutputMIC(context.get(), false, true, false, &x, &y, &r));
    // The rectangle is twice as wide as high, so half its height is the largest radius. Circles of
    // that radius fit anywhere along a stretch of the middle line, so y is determined but x is not
    // and goes unchecked.
    EXPECT_NEAR(size / 2, r, 1e-9 * size);
    EXPECT_NEAR(0.0, y, 1e-9 * size);
    ASSERT_EQ(1, API_ComputeOff(context.get(), size / 4, 0, 1, true, false));
    const std::vector<Curve> curves = ReadCurves(context.get());
    // Every sampled point of the offset curve must be as far from the input as the offset
    // distance, measured without the kit.
    for (const Pt& p : SampleCurve(context.get(), curves[0], 2)) {
      EXPECT_NEAR(size / 4, DistanceToInput(p, ClosedPolygon(Rectangle(-size, -size / 2, size, size / 2))),
                  1e-9 * size);
    }
  }
}

// The box is 2e308 wide, more than the largest double (about 1.8e308), so even its width cannot be
// formed directly. Only the circle and the presence of curves are checked, since the fixture's
// distances would overflow when squared.
TEST(VroniKit, CoordinatesNearTheDoubleRange) {
  Context context;
  AddSegments(context.get(), ClosedPolygon(Rectangle(-1e308, -4e307, 1e308, 4e307)));
  ASSERT_EQ(0, StandardComputeVD(context.get()));
  double x = 1, y = 1, r = 0;
  ASSERT_EQ(0, API_ComputeOutputMIC(context.get(), false, true, false, &x, &y, &r));
  EXPECT_NEAR(4e307, r, 1e-9 * 4e307);
  EXPECT_NEAR(0.0, y, 1e-9 * 4e307);
  EXPECT_GT(API_ComputeOff(context.get(), 1e307, 0, 1, true, true), 0);
}

// A unit square a long way from the origin keeps its shape.
TEST(VroniKit, SmallInputFarAway) {
  // Doubles near 1e9 are about 1.2e-7 apart, so the tolerance of 1e-6 below allows only a few
  // steps of the input's own resolution.
  Context context;
  AddSegments(context.get(), ClosedPolygon(Rectangle(1e9, -1e9, 1e9 + 1, -1e9 + 1)));
  ASSERT_EQ(0, StandardComputeVD(context.get()));
  double x = 0, y = 0, r = 0;
  ASSERT_EQ(0, API_ComputeOutputMIC(context.get(), false, true, false, &x, &y, &r));
  EXPECT_NEAR(0.5, r, 1e-6);
  EXPECT_NEAR(1e9 + 0.5, x, 1e-6);
}

// Input whose every segment collapses leaves no site: no diagram.
TEST(VroniKit, InputCollapsingEntirely) {
  ScopedErrorRecorder errors;
  Context context;
  ASSERT_EQ(0, VroniKitAddSegment(context.get(), 2, 2, 2, 2));
  // 2 + 1e-300 rounds to 2, so this segment has no length either. Adding such segments succeeds;
  // they are dropped only when the diagram is computed.
  ASSERT_EQ(0, VroniKitAddSegment(context.get(), 2, 2, 2 + 1e-300, 2));
  EXPECT_EQ(-1, StandardComputeVD(context.get()));
  EXPECT_FALSE(context->diagramComputed);
  // The report can still be read after the failed computation and tells why no site was left.
  EXPECT_EQ(2, Report(context.get()).collapsedSegments);
}

TEST(VroniKit, FailedAllocationsLeaveNothingHalfBuilt) {
  ScopedErrorRecorder errors;
  // Creation is failed at its first and then at its second allocation; both must end in a null
  // result. AllocFailAt(0) switches the failures off again.
  AllocFailAt(1);
  EXPECT_EQ(nullptr, VroniKitCreateContext());
  AllocFailAt(2);
  EXPECT_EQ(nullptr, VroniKitCreateContext());
  AllocFailAt(0);

  Context context;
  ASSERT_EQ(0, VroniKitAddSegment(context.get(), 0, 0, 4, 0));
  AllocFailAt(1);
  EXPECT_EQ(0, VroniKitAddSegment(context.get(), 4, 0, 4, 4));  // room was reserved already
  AllocFailAt(0);
  // Brings the input to eight segments, which fills the room reserved so far.
  for (int32_t i = 0; i < 6; ++i) ASSERT_EQ(0, VroniKitAddSegment(context.get(), i, 4, i + 1, 5));
  // Taken before the failing call, whose segment reaches (9,10) and would enlarge the box if any
  // of it were kept.
  const double boxMaxX = context->boxMaxX, boxMaxY = context->boxMaxY;
  AllocFailAt(1);
  EXPECT_EQ(-7, VroniKitAddSegment(context.get(), 9, 9, 9, 10));  // the ninth needs more room
  AllocFailAt(0);
  EXPECT_EQ(boxMaxX, context->boxMaxX);
  EXPECT_EQ(boxMaxY, context->boxMaxY);

  int32_t failures = 0;
  // Fails the first allocation of the computation, then the second, and so on until a run gets
  // through. The same context is used throughout, so each failure must also leave the input fit
  // for the next attempt.
  for (int64_t n = 1; n < 100; ++n) {
    AllocFailAt(n);
    const int32_t rc = StandardComputeVD(context.get());
    AllocFailAt(0);
    // Success means that n has passed the last allocation the computation makes.
    if (rc == 0) break;
    EXPECT_EQ(-7, rc);
    EXPECT_FALSE(context->diagramComputed);
    EXPECT_EQ(0, VroniKitNodeCount(context.get()));
    ++failures;
  }
  // Makes sure that several different points of failure were really tried.
  EXPECT_GE(failures, 5);
  ASSERT_TRUE(context->diagramComputed);
  // All eight segments survived the failed attempts. They meet only at shared end points, so
  // repair changes nothing in their number.
  EXPECT_EQ(8, VroniKitSegmentCount(context.get()));

  const int32_t curves = API_ComputeOff(context.get(), 0.25, 0, 1, true, true);
  ASSERT_GT(curves, 0);
  const int32_t elements = VroniKitOffsetElementCount(context.get());
  AllocFailAt(1);
  // Another distance than before, so the counts below show that the earlier curves are kept whole
  // when the new ones cannot be built.
  EXPECT_EQ(-7, API_ComputeOff(context.get(), 0.5, 0, 1, true, true));
  AllocFailAt(0);
  EXPECT_EQ(curves, VroniKitOffsetCurveCount(context.get()));
  EXPECT_EQ(elements, VroniKitOffsetElementCount(context.get()));
}

}  // namespace
