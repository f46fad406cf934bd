/*
 * Checks the container that holds traces and curves side by side, with a box, a stamp and an
 * optional curve stack. Helpers build small curves and squares, hand them to a container and read
 * traces, boxes and control points back. The transform tests move a container whose traces are
 * strokes of its own curves, stroke the curves again and compare the two sets, so a curve left
 * behind shows as a deviation. Other tests follow ownership through merging and copying, and check
 * which calls renew the stamp. Stack-held curves need the container's stack to exist before they
 * are built.
 */
#include "cvgeom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "alloc.h"
#include "alloc_fixture.h"
#include "geomtransform.h"
#include "nlibinterfaceconvert.h"
#include "nlibinterfacecurve.h"
#include "nurbs_fixture.h"
#include "trace_fixture.h"
#include "tracemeasure.h"
#include "tracepolyline.h"

namespace {

using CvGeomPtr = Owned<CVGEOM_t, CvGeomFree>;

constexpr double kStrokeTolerance = 0.01;

// A rational quadratic from (1, 1, 0) to (5, 1, 2), neither arc nor line, in
// the stack (default for null).
NURBSCURVE_t* ConicCurve(NLIBSTACK_t* stack) {
  // With three equal knots at each end the curve starts on its first control point and ends on its
  // last. Both have weight 1, so tests can read them as plain positions.
  const TestCurve conic({{1, 1, 0, 1}, {9, 12, 3, 3}, {5, 1, 2, 1}}, {0, 0, 0, 1, 1, 1}, 2);
  NURBSCURVE_t* record = RecordOfCurve(conic.curve);
  if (stack == nullptr) return record;
  // The record comes with a stack of its own, so it is copied into the requested one and then
  // freed along with its stack. What is returned depends on the caller's stack alone.
  NURBSCURVE_t* copy = nullptr;
  EXPECT_EQ(NLIBCurveCopy(stack, record, &copy), 0);
  NLIBCurveFreeOwnStack(record);
  return copy;
}

// A degree-1 curve through the points (default stack).
NURBSCURVE_t* PolylineCurve(const std::vector<POINT3_t>& points) {
  // The trace is freed on return, while the curve made from it lives on with the caller.
  TracePtr trace(TraceFromPoints(points));
  NURBSCURVE_t* curve = nullptr;
  EXPECT_EQ(NLIBCurveRecordFromTrace(trace.get(), kStrokeTolerance, &curve), 0);
  return curve;
}

// A composite curve of two lines (6, 0, 0) - (7, 0, 0) - (7, 2, 1).
NURBSCURVE_t* CompositeCurve() {
  // The record has parts but no curve of its own. The ring stores pointers, which is why the
  // address of the pointer is appended.
  auto* composite = static_cast<NURBSCURVE_t*>(AllocZeroed(1, sizeof(NURBSCURVE_t)));
  EXPECT_EQ(RingCreate(sizeof(NURBSCURVE_t*), &composite->parts), 0);
  for (NURBSCURVE_t* part : {PolylineCurve({{6, 0, 0}, {7, 0, 0}}), PolylineCurve({{7, 0, 0}, {7, 2, 1}})}) {
    EXPECT_EQ(RingAppend(composite->parts, &part), 0);
  }
  return composite;
}

// A record with no geometry at all.
NURBSCURVE_t* EmptyCurve() { return static_cast<NURBSCURVE_t*>(AllocZeroed(1, sizeof(NURBSCURVE_t))); }

CvGeomPtr MakeContainer() {
  CvGeomPtr container;
  EXPECT_EQ(CvGeomCreate(0, 0, OwnedOut(container)), 0);
  return container;
}

void AddSquare(CVGEOM_t* container, double x, double y, double size, double z = 0.0) {
  // The fifth point repeats the first and closes the square. Its start is the corner (x, y), which
  // tests use to recognise a square. The container takes the trace over, so nothing is freed here.
  EXPECT_EQ(CvGeomAddTrace(
                TraceFromPoints({{x, y, z}, {x + size, y, z}, {x + size, y + size, z}, {x, y + size, z}, {x, y, z}}),
                container),
            0);
}

// The conic (in the container's stack) and the composite, stroked into the
// first two traces.
CvGeomPtr CurvesWithTraces() {
  CvGeomPtr container = MakeContainer();
  // Must come before the conic is built: with a null stack the helper would return a curve in the
  // default stack instead.
  EXPECT_EQ(CvGeomCreateNurbsStack(container.get()), 0);
  EXPECT_EQ(CvGeomAddCurve(ConicCurve(container->nurbsStack), container.get()), 0);
  EXPECT_EQ(CvGeomAddCurve(CompositeCurve(), container.get()), 0);
  // Strokes are appended in curve order, so trace 0 belongs to the conic and trace 1 to the
  // composite.
  EXPECT_EQ(CvGeomStrokeCurves(kStrokeTolerance, container.get()), 0);
  EXPECT_EQ(TraceListCount(container->traces), 2);
  return container;
}

NURBSCURVE_t* CurveAt(const CVGEOM_t* container, int32_t index) {
  // The ring hands back the address of its slot, and the slot holds the curve pointer.
  return *static_cast<NURBSCURVE_t**>(RingGetAt(container->curves, index));
}

TRACE_t* TraceAt(const CVGEOM_t* container, int32_t index) {
  TRACELISTNODE_t* node = nullptr;
  EXPECT_EQ(BsListGetAt(container->traces, index, &node), 0);
  return node != nullptr ? node->trace : nullptr;
}

std::vector<POINT3_t> PolylinePoints(const TRACE_t* trace) {
  TracePtr polyline;
  // 1e-4 is a hundred times finer than the stroke tolerance, so flattening adds little to the
  // deviations measured.
  EXPECT_EQ(TraceToPolyline(1e-4, trace, OwnedOut(polyline)), 0);
  return TracePositions(polyline.get());
}

// The larger of the two one-sided distances between the traces' polylines.
double TraceDeviation(const TRACE_t* a, const TRACE_t* b) {
  const std::vector<POINT3_t> pa = PolylinePoints(a), pb = PolylinePoints(b);
  // Both directions are needed: a trace covering just part of the other lies on it everywhere and
  // would measure 0 one way.
  double worst = 0.0;
  for (const POINT3_t& p : pa) worst = std::max(worst, DistanceToPolyline(p, pb));
  for (const POINT3_t& p : pb) worst = std::max(worst, DistanceToPolyline(p, pa));
  return worst;
}

POINT3_t StartOf(const TRACE_t* trace) { return TracePositions(trace).front(); }

BOX_t BoxOfTraces(const CVGEOM_t* container) {
  BOX_t box;
  // The box is gathered afresh from the traces, so it can be held against the one stored in the
  // container.
  BoxInitEmpty(&box);
  EXPECT_EQ(TraceListGetBox(container->traces, &box), 0);
  return box;
}

void ExpectBoxNear(const BOX_t& actual, const BOX_t& expected, double tol, const std::string& what) {
  // A tolerance of 0.0 makes this an exact comparison, which several callers rely on.
  EXPECT_NEAR(actual.minX, expected.minX, tol) << what;
  EXPECT_NEAR(actual.minY, expected.minY, tol) << what;
  EXPECT_NEAR(actual.minZ, expected.minZ, tol) << what;
  EXPECT_NEAR(actual.maxX, expected.maxX, tol) << what;
  EXPECT_NEAR(actual.maxY, expected.maxY, tol) << what;
  EXPECT_NEAR(actual.maxZ, expected.maxZ, tol) << what;
}

// Compares the bytes, so zeros of different sign count as different.
bool BoxesEqual(const BOX_t& a, const BOX_t& b) { return std::memcmp(&a, &b, sizeof(BOX_t)) == 0; }

std::vector<NHPOINT> ControlPoints(const NURBSCURVE_t* curve) {
  const NPOLY& polygon = curve->curve->polygon;
  // n is the index of the last control point, so there are n + 1 of them.
  return std::vector<NHPOINT>(polygon.points, polygon.points + polygon.n + 1);
}

void ExpectSameControlPoints(const std::vector<NHPOINT>& actual, const std::vector<NHPOINT>& expected) {
  // Fatal, because the loop indexes both vectors by the size of the first.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t k = 0; k < actual.size(); ++k) {
    EXPECT_EQ(actual[k].x, expected[k].x) << k;
    EXPECT_EQ(actual[k].y, expected[k].y) << k;
    EXPECT_EQ(actual[k].z, expected[k].z) << k;
    EXPECT_EQ(actual[k].w, expected[k].w) << k;
  }
}

// Its origin is (0, 0, 1) and its x, y and z axes point along world z, x and y. For (1, 1, 0) the
// offset from the origin is (1, 1, -1), which gives local (-1, 1, 1). Read as local coordinates,
// the same point goes to world (1, 0, 2).
const FRAME_t kTiltedFrame{{0, 0, 1}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}};

// One transform with what it should do to the container. The expected start is optional because a
// move to the origin depends on the box of the strokes, not on a point known beforehand.
struct TransformCase {
  std::string name;
  std::function<void(CVGEOM_t*)> apply;
  std::optional<POINT3_t> conicStart;  // where (1, 1, 0) goes, worked out by hand
  // False for the frame transforms, whose box also takes in the curves' own boxes.
  bool boxOfTraces;                    // the box is the traces' box afterwards
  // Multiplies the error already present in the strokes made before the transform.
  double stretch = 1.0;                // the largest scale factor applied
};

}  // namespace

// Every transform moves the curves exactly as the traces: strokes of the
// moved curves lie on the moved traces. The rotation and the axes transform
// used to leave the curves behind.
TEST(CvGeomTransforms, CurvesFollowTheTraces) {
  // The shifted axis passes through (1, 0, 0), so a quarter turn takes (1, 1, 0) to the origin. A
  // third of a turn about the diagonal cycles the coordinates and gives (0, 1, 1).
  const POINT3_t zAxis{0, 0, 1}, diagonal{1, 1, 1}, throughX{1, 0, 0}, origin{0, 0, 0};
  const std::vector<TransformCase> cases{
      {"translate",
       [](CVGEOM_t* c) {
         const POINT3_t v{1, 2, 3};
         CvGeomTranslate(c, &v);
       },
       POINT3_t{2, 3, 3}, true},
      {"scale", [](CVGEOM_t* c) { CvGeomScale(c, 2.0); }, POINT3_t{2, 2, 0}, true, 2.0},
      {"scale per axis", [](CVGEOM_t* c) { CvGeomScaleXYZ(c, 2.0, 3.0, 0.5); }, POINT3_t{2, 3, 0}, true, 3.0},
      {"rotate about a shifted axis", [&](CVGEOM_t* c) { CvGeomRotate(c, &throughX, &zAxis, std::numbers::pi / 2); },
       POINT3_t{0, 0, 0}, true},
      {"rotate about the diagonal", [&](CVGEOM_t* c) { CvGeomRotate(c, &origin, &diagonal, 2 * std::numbers::pi / 3); },
       POINT3_t{0, 1, 1}, true},
      {"axes",
       [](CVGEOM_t* c) {
         // This maps into the system of the axes. The offset of (1, 1, 0) from the origin point is
         // (0, 1, 0), which lies along x. The x axis has length 2, yet the result is 1, so its
         // length does not count.
         const POINT3_t at{1, 0, 0}, x{0, 2, 0}, y{-1, 0, 0};
         CvGeomTransformAxes(c, &at, &x, &y);
       },
       POINT3_t{1, 0, 0}, true},
      {"frame to local", [](CVGEOM_t* c) { CvGeomTransform(0, c, &kTiltedFrame, 1); }, POINT3_t{-1, 1, 1}, false},
      {"frame to world", [](CVGEOM_t* c) { CvGeomTransform(1, c, &kTiltedFrame, 1); }, POINT3_t{1, 0, 2}, false},
      {"mirror in place",
       [](CVGEOM_t* c) {
         // Axis 2 reflects x in the plane x = 3, so the start goes from 1 to 2 * 3 - 1 = 5. The
         // other coordinates of the plane point are not used.
         const POINT3_t plane{3, 0, 0};
         EXPECT_EQ(CvGeomMirror(0, c, 2, &plane), 0);
       },
       POINT3_t{5, 1, 0}, true},
      {"move to origin", [](CVGEOM_t* c) { CvGeomMoveToOrigin(c, 1, GEOM_ANCHOR_MIN_MIN); }, std::nullopt, true},
      {"reverse", [](CVGEOM_t* c) { EXPECT_EQ(CvGeomReverse(c), 0); }, POINT3_t{5, 1, 2}, true},
  };
  for (const TransformCase& test : cases) {
    SCOPED_TRACE(test.name);
    CvGeomPtr container = CurvesWithTraces();
    const uint32_t stamp = container->stamp;
    test.apply(container.get());
    // Reversing changes the direction but not the shape, and it is the one case here that keeps
    // the stamp.
    if (test.name == "reverse") {
      EXPECT_EQ(container->stamp, stamp);
    } else {
      EXPECT_NE(container->stamp, stamp);
    }
    // Trace 0 is the stroke made before the transform, so this pins the traces to a hand-worked
    // position. Without it, curves and traces that moved wrongly together would still agree.
    if (test.conicStart) ExpectPointNear(StartOf(TraceAt(container.get(), 0)), *test.conicStart, 1e-12);
    if (test.boxOfTraces) ExpectBoxNear(container->box, BoxOfTraces(container.get()), 1e-12, test.name);
    if (test.name == "move to origin") {
      EXPECT_NEAR(container->box.minX, 0.0, 1e-12);
      EXPECT_NEAR(container->box.minY, 0.0, 1e-12);
      EXPECT_NEAR(container->box.minZ, 0.0, 1e-12);
    }
    // Strokes of the moved curves become traces 2 and 3. Both strokes lie
    // within the tolerance of the curve, the first one's stretched with it.
    ASSERT_EQ(CvGeomStrokeCurves(kStrokeTolerance, container.get()), 0);
    ASSERT_EQ(TraceListCount(container->traces), 4);
    for (int32_t k = 0; k < 2; ++k) {
      // Scaled by 2, the old stroke may be 0.02 off its curve and the new one 0.01, which allows
      // 0.03 between them. At the largest axis factor of 3 the limit is 0.04.
      EXPECT_LE(TraceDeviation(TraceAt(container.get(), k), TraceAt(container.get(), k + 2)),
                (1.0 + test.stretch) * kStrokeTolerance)
          << "curve " << k;
      // Same sense too: a reversed composite runs its parts backwards.
      ExpectPointNear(StartOf(TraceAt(container.get(), k + 2)), StartOf(TraceAt(container.get(), k)), 1e-9);
    }
  }
}

// The frame transform joins the curves' boxes into the box of the traces,
// and renews the stamps only when asked.
TEST(CvGeomTransforms, FrameTransformBoxAndStamps) {
  // The flag governs both the container's stamp and the ids of the list nodes. The box has to be
  // right either way.
  for (int32_t renew : {0, 1}) {
    SCOPED_TRACE(renew);
    CvGeomPtr container = CurvesWithTraces();
    const uint32_t stamp = container->stamp;
    const int32_t listId = container->traces->id;
    CvGeomTransform(0, container.get(), &kTiltedFrame, renew);
    EXPECT_EQ(container->stamp != stamp, renew != 0);
    EXPECT_EQ(container->traces->id != listId, renew != 0);
    // The expected box starts from the moved traces and then grows by the box of each moved curve,
    // in the order the comparison with tolerance 0 expects to match exactly.
    BOX_t expected = BoxOfTraces(container.get());
    for (int32_t k = 0; k < 2; ++k) {
      BOX_t curveBox{};
      ASSERT_EQ(NLIBCurveGetBox(nullptr, CurveAt(container.get(), k), &curveBox), 0);
      BoxUnion(&expected, &curveBox, &expected);
    }
    ExpectBoxNear(container->box, expected, 0.0, "frame");
  }
  // A container of curves alone takes its box from the curves.
  CvGeomPtr curvesOnly = MakeContainer();
  // No traces are added, so there is no trace box to start from and the result must equal the
  // curve's box exactly.
  ASSERT_EQ(CvGeomAddCurve(ConicCurve(nullptr), curvesOnly.get()), 0);
  CvGeomTransform(1, curvesOnly.get(), &kTiltedFrame, 0);
  BOX_t curveBox{};
  ASSERT_EQ(NLIBCurveGetBox(nullptr, CurveAt(curvesOnly.get(), 0), &curveBox), 0);
  ExpectBoxNear(curvesOnly->box, curveBox, 0.0, "curves only");
}

// The worked examples: a container of curves alone, removal by position,
// the count, and merging two containers with stacks.
TEST(CvGeomExamples, Table) {
  struct Example {
    std::string name;
    std::function<void()> run;
  };
  const std::vector<Example> examples{
      {"curves only: box empty, translate and rotate change nothing",
       [] {
         CvGeomPtr container = MakeContainer();
         ASSERT_EQ(CvGeomAddCurve(ConicCurve(nullptr), container.get()), 0);
         // Taken before the calls below, so that a change to any coordinate or weight is caught.
         const std::vector<NHPOINT> before = ControlPoints(CurveAt(container.get(), 0));
         const uint32_t stamp = container->stamp;
         const POINT3_t v{1, 2, 3}, point{0, 0, 0}, axis{0, 0, 1}, x{0, 1, 0}, y{-1, 0, 0};
         // This and the next five calls return without touching a container that has curves but no
         // traces, as the unchanged stamp and control points show.
         CvGeomTranslate(container.get(), &v);
         CvGeomRotate(container.get(), &point, &axis, 1.0);
         CvGeomScaleXYZ(container.get(), 2, 2, 2);
         CvGeomTransformAxes(container.get(), &point, &x, &y);
         EXPECT_EQ(CvGeomMirror(0, container.get(), 0, &point), 0);
         CvGeomMoveToOrigin(container.get(), 1, GEOM_ANCHOR_CENTRE);
         EXPECT_EQ(container->stamp, stamp);
         ExpectSameControlPoints(ControlPoints(CurveAt(container.get(), 0)), before);
         EXPECT_EQ(BoxIsSet(&container->box), 0);
         // The uniform scale alone acts on curves without traces.
         CvGeomScale(container.get(), 2.0);
         EXPECT_NE(container->stamp, stamp);
         // The last control point has x = 5 and weight 1, so doubling gives 10.
         EXPECT_EQ(ControlPoints(CurveAt(container.get(), 0))[2].x, 10.0);
         EXPECT_EQ(BoxIsSet(&container->box), 0);
         // Recomputing does not bring the curve into the box either, so it stays unset.
         CvGeomUpdateBox(container.get());
         EXPECT_EQ(BoxIsSet(&container->box), 0);
       }},
      {"remove at 1: the second of three traces, no curve",
       [] {
         CvGeomPtr container = MakeContainer();
         // The squares start at x = 0, 10 and 20, so the start tells which one is left at a
         // position.
         for (double x : {0.0, 10.0, 20.0}) AddSquare(container.get(), x, 0, 1);
         ASSERT_EQ(CvGeomAddCurve(ConicCurve(nullptr), container.get()), 0);
         const BOX_t box = container->box;
         const uint32_t stamp = container->stamp;
         EXPECT_EQ(CvGeomRemoveAt(1, container.get()), 0);
         ASSERT_EQ(TraceListCount(container->traces), 2);
         // The third square has moved up to position 1. The lone curve sits at position 0, so
         // removing position 1 leaves it alone.
         EXPECT_EQ(StartOf(TraceAt(container.get(), 1)).x, 20.0);
         EXPECT_EQ(RingCount(container->curves), 1);
         // The removed square lies between the other two, whose union is the same box from 0 to
         // 21.
         EXPECT_TRUE(BoxesEqual(container->box, box));
         EXPECT_EQ(container->stamp, stamp);
         // Position 0 takes the first trace and the curve; past the end nothing.
         EXPECT_EQ(CvGeomRemoveAt(0, container.get()), 0);
         // One trace is left: three traces and a curve, less the trace removed first, less the
         // trace and curve at position 0.
         EXPECT_EQ(CvGeomCount(container.get()), 1);
         EXPECT_EQ(CvGeomRemoveAt(5, container.get()), 0);
         EXPECT_EQ(CvGeomRemoveAt(-1, container.get()), 0);
         EXPECT_EQ(CvGeomCount(container.get()), 1);
       }},
      {"two traces and three curves count 5",
       [] {
         CvGeomPtr container = MakeContainer();
         AddSquare(container.get(), 0, 0, 1);
         AddSquare(container.get(), 5, 0, 1);
         for (int k = 0; k < 3; ++k) ASSERT_EQ(CvGeomAddCurve(ConicCurve(nullptr), container.get()), 0);
         EXPECT_EQ(CvGeomCount(container.get()), 5);
         EXPECT_EQ(CvGeomCount(nullptr), 0);
       }},
      {"merging two containers with stacks leaves one stack",
       [] {
         CvGeomPtr target = MakeContainer();
         // A plain pointer, because the merge takes its address and clears it once the contents
         // have moved.
         CVGEOM_t* source = nullptr;
         ASSERT_EQ(CvGeomCreate(0, 0, &source), 0);
         for (CVGEOM_t* container : {target.get(), source}) {
           ASSERT_EQ(CvGeomCreateNurbsStack(container), 0);
           // Both conics live in their own container's stack, so the merge has to bring two stacks
           // together.
           ASSERT_EQ(CvGeomAddCurve(ConicCurve(container->nurbsStack), container), 0);
         }
         AddSquare(target.get(), 0, 0, 1);
         AddSquare(source, 5, 5, 1, 2);
         NLIBSTACK_t* const targetStack = target->nurbsStack;
         const uint32_t stamp = target->stamp;
         ASSERT_EQ(CvGeomMerge(&source, OwnedOut(target)), 0);
         EXPECT_EQ(source, nullptr);
         EXPECT_EQ(target->nurbsStack, targetStack);
         ASSERT_EQ(RingCount(target->curves), 2);
         // The moved curve's storage lives on in the target's stack.
         EXPECT_EQ(CurveAt(target.get(), 1)->stack, targetStack);
         POINT3_t start{}, end{};
         // Reads the moved curve after the source is gone, which works only if its storage was
         // kept.
         EXPECT_EQ(NLIBCurveGetEnds(CurveAt(target.get(), 1), &start, &end), 0);
         ExpectPointNear(end, {5, 1, 2}, 1e-12);
         EXPECT_EQ(TraceListCount(target->traces), 2);
         EXPECT_EQ(StartOf(TraceAt(target.get(), 1)).x, 5.0);
         // The target's square covers 0 to 1 at height 0 and the source's 5 to 6 at height 2,
         // which together give (0, 0, 0) to (6, 6, 2).
         ExpectBoxNear(target->box, {0, 0, 0, 6, 6, 2}, 0.0, "merged box");
         EXPECT_NE(target->stamp, stamp);
       }},
  };
  for (const Example& example : examples) {
    SCOPED_TRACE(example.name);
    example.run();
  }
}

// A target without a stack takes the source's over, with the storage of the
// curves that move into it.
TEST(CvGeomMerge, TargetWithoutStackTakesTheSourceStack) {
  CvGeomPtr target = MakeContainer();
  AddSquare(target.get(), 0, 0, 1);
  CVGEOM_t* source = nullptr;
  ASSERT_EQ(CvGeomCreate(0, 0, &source), 0);
  ASSERT_EQ(CvGeomCreateNurbsStack(source), 0);
  ASSERT_EQ(CvGeomAddCurve(ConicCurve(source->nurbsStack), source), 0);
  // Saved now, because the source pointer is null after the merge.
  NLIBSTACK_t* const sourceStack = source->nurbsStack;
  ASSERT_EQ(CvGeomMerge(&source, OwnedOut(target)), 0);
  EXPECT_EQ(source, nullptr);
  EXPECT_EQ(target->nurbsStack, sourceStack);
  POINT3_t start{}, end{};
  EXPECT_EQ(NLIBCurveGetEnds(CurveAt(target.get(), 0), &start, &end), 0);
  ExpectPointNear(start, {1, 1, 0}, 1e-12);
  // The square that was there and the curve that moved in.
  EXPECT_EQ(CvGeomCount(target.get()), 2);
}

TEST(CvGeomMerge, NullTargetTakesTheSourceAndBadAddressesAreRefused) {
  CVGEOM_t* source = nullptr;
  ASSERT_EQ(CvGeomCreate(0, 0, &source), 0);
  AddSquare(source, 0, 0, 1);
  // Remembers the address, to show that an empty target receives the very same record, stamp
  // included, and not a copy.
  CVGEOM_t* const record = source;
  const uint32_t stamp = source->stamp;
  CvGeomPtr target;
  ASSERT_EQ(CvGeomMerge(&source, OwnedOut(target)), 0);
  EXPECT_EQ(target.get(), record);
  EXPECT_EQ(target->stamp, stamp);
  EXPECT_EQ(source, nullptr);

  // Two separate variables with one address, so the container is offered as its own source.
  CVGEOM_t* self = target.get();
  CVGEOM_t* same = target.get();
  CVGEOM_t* none = nullptr;
  EXPECT_EQ(CvGeomMerge(nullptr, &same), -2);
  EXPECT_EQ(CvGeomMerge(&none, &same), -2);
  EXPECT_EQ(CvGeomMerge(&self, nullptr), -2);
  EXPECT_EQ(CvGeomMerge(&self, &same), -2);
  // A refused merge leaves the source pointer as it was and the container with its square.
  EXPECT_EQ(self, target.get());
  EXPECT_EQ(CvGeomCount(target.get()), 1);
}

TEST(CvGeomCopy, CopiesEverythingIntoAStackOfItsOwn) {
  CvGeomPtr source = CurvesWithTraces();
  std::strcpy(source->name, "pocket floor");
  source->sourceKind = 2;
  source->tolerancePreset = 1;
  // Has neither a curve nor parts and goes in third, which makes it the one the copy drops.
  ASSERT_EQ(CvGeomAddCurve(EmptyCurve(), source.get()), 0);
  CvGeomPtr copy;
  ASSERT_EQ(CvGeomCopy(source.get(), OwnedOut(copy)), 0);
  EXPECT_STREQ(copy->name, "pocket floor");
  EXPECT_EQ(copy->sourceKind, 2);
  EXPECT_EQ(copy->tolerancePreset, 1);
  EXPECT_NE(copy->stamp, source->stamp);
  EXPECT_TRUE(BoxesEqual(copy->box, source->box));
  ASSERT_NE(copy->nurbsStack, nullptr);
  EXPECT_NE(copy->nurbsStack, source->nurbsStack);
  // With tolerance 0.0 the copied traces must match exactly.
  EXPECT_EQ(TraceListsDiffer(0.0, copy->traces, source->traces), 0);
  // The empty curve is left out; the others are deep copies in the new stack.
  ASSERT_EQ(RingCount(copy->curves), 2);
  EXPECT_EQ(CurveAt(copy.get(), 0)->stack, copy->nurbsStack);
  EXPECT_NE(CurveAt(copy.get(), 0)->curve, CurveAt(source.get(), 0)->curve);
  ExpectSameControlPoints(ControlPoints(CurveAt(copy.get(), 0)), ControlPoints(CurveAt(source.get(), 0)));
  // The composite has no curve of its own, so its parts show that it was copied in depth.
  EXPECT_EQ(RingCount(CurveAt(copy.get(), 1)->parts), 2);
  // The copy outlives its source.
  source.reset();
  const POINT3_t v{1, 0, 0};
  CvGeomTranslate(copy.get(), &v);
  EXPECT_EQ(ControlPoints(CurveAt(copy.get(), 0))[0].x, 2.0);
}

// A copy that fails part way is freed (the sanitizer sees any leak) and
// nothing is handed out, wherever the allocation fails.
TEST(CvGeomCopy, FailureAnywhereFreesThePartialCopy) {
  CvGeomPtr source = CurvesWithTraces();
  AllocHookGuard guard;
  int32_t failures = 0;
  // Makes the first allocation fail, then the second, and so on, until a copy needs fewer than n
  // allocations and succeeds. The bound of 200 keeps the loop finite.
  for (int64_t n = 1; n < 200; ++n) {
    AllocFailAt(n);
    CVGEOM_t sentinel{};
    // Starts out non-null, so that a failure which leaves the pointer alone is told apart from one
    // that clears it.
    CVGEOM_t* copy = &sentinel;  // must be cleared
    const int32_t status = CvGeomCopy(source.get(), &copy);
    // Disarmed before the checks, so that their own allocations do not fail.
    AllocFailAt(0);
    if (status == 0) {
      ASSERT_NE(copy, nullptr);
      EXPECT_EQ(RingCount(copy->curves), 2);
      CvGeomFree(&copy);
      break;
    }
    ++failures;
    EXPECT_LT(status, 0) << n;
    EXPECT_EQ(copy, nullptr) << n;
  }
  // Guards against a loop that ends at once, which would prove nothing about partial copies.
  EXPECT_GT(failures, 3);
}

TEST(CvGeomStamps, AddersKeepTheStampTransformsRenewIt) {
  CvGeomPtr container = MakeContainer();
  const uint32_t stamp = container->stamp;
  AddSquare(container.get(), 0, 0, 2, 1);
  AddSquare(container.get(), -1, 3, 1);
  EXPECT_EQ(container->stamp, stamp);
  // The first square covers 0 to 2 at height 1 and the second -1 to 0 by 3 to 4 at height 0. Both
  // add to the box, but adding does not renew the stamp.
  ExpectBoxNear(container->box, {-1, 0, 0, 2, 4, 1}, 0.0, "grown");
  // Every node added carries an id of its own.
  EXPECT_NE(container->traces->id, 0);
  EXPECT_NE(static_cast<TRACELISTNODE_t*>(container->traces->next)->id, container->traces->id);
  ASSERT_EQ(CvGeomAddCurve(ConicCurve(nullptr), container.get()), 0);
  EXPECT_EQ(container->stamp, stamp);

  const int32_t listId = container->traces->id;
  const POINT3_t v{1, 1, 1};
  CvGeomTranslate(container.get(), &v);
  EXPECT_NE(container->stamp, stamp);
  EXPECT_NE(container->traces->id, listId);
  // The old box shifted by 1 on each axis.
  ExpectBoxNear(container->box, {0, 1, 1, 3, 5, 2}, 0.0, "moved");

  const uint32_t moved = container->stamp;
  const BOX_t box = container->box;
  ASSERT_EQ(CvGeomStrokeCurves(kStrokeTolerance, container.get()), 0);
  BOX_t grown = box;
  BOX_t strokeBox{};
  // Two squares came first, so the new stroke is trace 2. Stroking joins its box to the stored one
  // without recomputing the rest.
  TraceGetBox(TraceAt(container.get(), 2), &strokeBox);
  BoxUnion(&grown, &strokeBox, &grown);
  EXPECT_TRUE(BoxesEqual(container->box, grown));
  ASSERT_EQ(CvGeomReverse(container.get()), 0);
  ASSERT_EQ(CvGeomJoinTraces(container.get()), 0);
  EXPECT_EQ(container->stamp, moved);
  // Nothing was joined: two closed squares, one stroke and one curve remain.
  EXPECT_EQ(CvGeomCount(container.get()), 4);
  EXPECT_TRUE(BoxesEqual(container->box, grown));

  EXPECT_EQ(CvGeomResetStamps(container.get()), 0);
  // Reset gives the fixed value 1 to the stamp and to the first list node, and it also works
  // without traces.
  EXPECT_EQ(container->stamp, 1u);
  EXPECT_EQ(container->traces->id, 1);
  CvGeomPtr empty = MakeContainer();
  EXPECT_EQ(CvGeomResetStamps(empty.get()), 0);
  EXPECT_EQ(empty->stamp, 1u);
}

TEST(CvGeomScale, FactorOneAndEmptyContainersChangeNothing) {
  CvGeomPtr container = MakeContainer();
  const uint32_t stamp = container->stamp;
  CvGeomScale(container.get(), 3.0);
  EXPECT_EQ(container->stamp, stamp);
  AddSquare(container.get(), 1, 1, 1);
  // The factor differs from 1 in its last bits, yet it is treated as 1: the stamp is kept and the
  // box side stays exactly 2.
  CvGeomScale(container.get(), 1.0 + 1e-15);
  EXPECT_EQ(container->stamp, stamp);
  EXPECT_EQ(container->box.maxX, 2.0);
  CvGeomScale(nullptr, 2.0);
}

TEST(CvGeomTraces, SetTracesJoinAndReverse) {
  CvGeomPtr container = MakeContainer();
  AddSquare(container.get(), 0, 0, 1);
  // Setting a new list does not free the old one, so its pointer is kept for the caller to
  // release.
  TRACELISTNODE_t* held = container->traces;
  // Two open traces meeting within the join tolerance, one far away.
  TRACELISTNODE_t* list =
      TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {1, 0, 0}}), TraceFromPoints({{1, 5e-7, 0}, {1, 1, 0}}),
                           TraceFromPoints({{3, 3, 0}, {4, 3, 0}})});
  EXPECT_EQ(CvGeomSetTraces(container.get(), list), 0);
  ExpectBoxNear(container->box, {0, 0, 0, 4, 3, 0}, 0.0, "set");
  TraceListFree(&held);  // the replaced list stays the caller's
  // A null list is accepted but ignored, so this does not empty the container.
  EXPECT_EQ(CvGeomSetTraces(container.get(), nullptr), 0);
  EXPECT_EQ(container->traces, list);

  ASSERT_EQ(CvGeomJoinTraces(container.get()), 0);
  // The first two traces meet across a gap of 5e-7 and become one. The third stays by itself.
  ASSERT_EQ(TraceListCount(container->traces), 2);
  ASSERT_EQ(CvGeomReverse(container.get()), 0);
  int32_t joined = 0;
  // Looks for the joined trace by its size instead of its position: it has at least three points,
  // while the far one has two.
  TraceListForEach(container->traces, [&](TRACELISTNODE_t* node) {
    const std::vector<POINT3_t> points = TracePositions(node->trace);
    if (points.size() >= 3) {
      ++joined;
      // Joined it ran from (0, 0, 0) to (1, 1, 0), so reversed it starts at the far end.
      ExpectPointNear(points.front(), {1, 1, 0});
      ExpectPointNear(points.back(), {0, 0, 0});
    }
  });
  EXPECT_EQ(joined, 1);
}

TEST(CvGeomMeasures, BoxInFrameAndRayDistance) {
  CvGeomPtr container = MakeContainer();
  AddSquare(container.get(), 3, -1, 2);  // (3, -1) .. (5, 1)
  AddSquare(container.get(), -1, -1, 2, 4);
  const FRAME_t shifted{{1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  BOX_t box{1, 1, 1, 1, 1, 1};
  CvGeomGetBoxInFrame(&shifted, container.get(), &box);
  // The traces span (-1, -1, 0) to (5, 1, 4). The frame's origin lies at x = 1, which lowers both
  // x limits by 1.
  ExpectBoxNear(box, {-2, -1, 0, 4, 1, 4}, 1e-12, "in frame");

  double distance = 100.0;  // the measure starts over
  const POINT3_t origin{0, 0, 0}, zAxis{0, 0, 1};
  CvGeomGetMaxRayDistance(container.get(), &origin, &zAxis, &distance);
  // The farthest points from the z axis are the corners (5, -1) and (5, 1). Height along the ray
  // does not count.
  EXPECT_NEAR(distance, std::hypot(5.0, 1.0), 1e-12);

  CvGeomPtr empty = MakeContainer();
  CvGeomGetMaxRayDistance(empty.get(), &origin, &zAxis, &distance);
  EXPECT_EQ(distance, 0.0);
  box = BOX_t{1, 1, 1, 1, 1, 1};
  CvGeomGetBoxInFrame(nullptr, empty.get(), &box);
  EXPECT_EQ(box.minX, 1.0);  // nothing for a container without traces

  BOX_t stored{};
  ASSERT_EQ(CvGeomGetBox(container.get(), &stored), 0);
  ExpectBoxNear(stored, {-1, -1, 0, 5, 1, 4}, 0.0, "stored");
}

TEST(CvGeomCopies, MirroredAndTranslatedCopies) {
  CvGeomPtr container = MakeContainer();
  AddSquare(container.get(), 1, 1, 1);
  AddSquare(container.get(), 1, 4, 1);
  const POINT3_t plane{0, 0, 0};
  uint32_t stamp = container->stamp;
  // The first argument keeps the originals and adds mirrored copies. A square from x = 1 to 2 gets
  // a twin from -1 to -2, so the two traces become four.
  ASSERT_EQ(CvGeomMirror(1, container.get(), 2, &plane), 0);
  ASSERT_EQ(TraceListCount(container->traces), 4);
  EXPECT_EQ(StartOf(TraceAt(container.get(), 2)).x, -1.0);
  ExpectBoxNear(container->box, {-2, 1, 0, 2, 5, 0}, 0.0, "mirrored");
  EXPECT_NE(container->stamp, stamp);

  // The container's own list as the source: its count is taken first.
  const POINT3_t step{0, 0, 1};
  stamp = container->stamp;
  // Two copies of four traces make 4 + 8 = 12. Reading the list while it grows would otherwise
  // never reach its end, or would copy the copies.
  ASSERT_EQ(CvGeomAddTranslatedCopies(2, container.get(), &step, container->traces), 0);
  ASSERT_EQ(TraceListCount(container->traces), 12);
  EXPECT_EQ(StartOf(TraceAt(container.get(), 4)).z, 1.0);
  // The last trace belongs to the second copy, moved by two steps.
  EXPECT_EQ(StartOf(TraceAt(container.get(), 11)).z, 2.0);
  EXPECT_EQ(container->box.maxZ, 2.0);
  EXPECT_EQ(container->stamp, stamp);

  // Count 0 moves the list itself.
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {1, 0, 0}})});
  ASSERT_EQ(CvGeomAddTranslatedCopies(0, container.get(), &step, list), 0);
  // The list does not belong to the container. It is moved in place and stays with the caller, yet
  // the container's stamp is renewed.
  EXPECT_EQ(StartOf(list->trace).z, 1.0);
  EXPECT_NE(container->stamp, stamp);
  TraceListFree(&list);

  // A failing copy stops with its code; the copies before it stay.
  AllocHookGuard guard;
  // The very first allocation fails, so no copy is added and the count stays at 12.
  AllocFailAt(1);
  EXPECT_EQ(CvGeomAddTranslatedCopies(1, container.get(), &step, container->traces), -7);
  AllocFailAt(0);
  EXPECT_EQ(TraceListCount(container->traces), 12);
}

TEST(CvGeomBadInput, CodesAndNothingChanged) {
  CvGeomPtr container = MakeContainer();
  AddSquare(container.get(), 0, 0, 1);
  const POINT3_t v{1, 0, 0};
  // Stays owned here, because adding it to a null container is refused and does not take it over.
  TracePtr trace(TraceFromPoints({{0, 0, 0}, {1, 0, 0}}));
  BOX_t box{};
  CVGEOM_t* out = nullptr;
  struct Case {
    const char* name;
    int32_t status;
    int32_t expected;
  };
  // The calls run while this table is being built, in order, so the checks after the loop see
  // their combined effect. Missing arguments give -2 or -9 depending on the function, while
  // several null inputs are simply ignored with 0.
  const std::vector<Case> cases{
      {"add trace", CvGeomAddTrace(trace.get(), nullptr), -2},
      {"add curve", CvGeomAddCurve(nullptr, nullptr), -2},
      {"get box", CvGeomGetBox(nullptr, &box), -2},
      {"get box, null out", CvGeomGetBox(container.get(), nullptr), -2},
      {"copy", CvGeomCopy(nullptr, &out), -9},
      {"copy, null out", CvGeomCopy(container.get(), nullptr), -9},
      {"reverse", CvGeomReverse(nullptr), -9},
      {"set traces", CvGeomSetTraces(nullptr, nullptr), -2},
      {"stack", CvGeomCreateNurbsStack(nullptr), -2},
      {"stroke", CvGeomStrokeCurves(0.01, nullptr), -2},
      {"copies, null list", CvGeomAddTranslatedCopies(1, container.get(), &v, nullptr), -2},
      {"copies, negative count", CvGeomAddTranslatedCopies(-1, container.get(), &v, container->traces), -2},
      {"copies, null container", CvGeomAddTranslatedCopies(1, nullptr, &v, container->traces), -2},
      {"mirror, null container", CvGeomMirror(0, nullptr, 0, &v), -2},
      {"null trace ignored", CvGeomAddTrace(nullptr, container.get()), 0},
      {"null curve ignored", CvGeomAddCurve(nullptr, container.get()), 0},
      {"curve reference without a ring", CvGeomAppendCurveRef(nullptr, container.get()), 0},
      {"join without container", CvGeomJoinTraces(nullptr), 0},
      {"remove without container", CvGeomRemoveAt(0, nullptr), 0},
  };
  for (const Case& test : cases) EXPECT_EQ(test.status, test.expected) << test.name;
  EXPECT_EQ(out, nullptr);
  // None of the refused or ignored calls has added or removed anything: the one square is still
  // there.
  EXPECT_EQ(CvGeomCount(container.get()), 1);
  CvGeomFree(nullptr);
  CvGeomTranslate(nullptr, &v);
  CvGeomUpdateBox(nullptr);
}

TEST(CvGeomCurves, AppendCurveRefNeedsTheRing) {
  CvGeomPtr container = MakeContainer();
  NURBSCURVE_t* curve = ConicCurve(nullptr);
  // Succeeds but stores nothing, since a container without curves has no ring yet. The curve
  // therefore still belongs to the test and can be added properly below.
  EXPECT_EQ(CvGeomAppendCurveRef(&curve, container.get()), 0);
  EXPECT_EQ(container->curves, nullptr);
  // This call creates the ring, which the next append depends on.
  ASSERT_EQ(CvGeomAddCurve(curve, container.get()), 0);
  // A second reference to one record would free it twice: a fresh one.
  NURBSCURVE_t* second = ConicCurve(nullptr);
  EXPECT_EQ(CvGeomAppendCurveRef(&second, container.get()), 0);
  EXPECT_EQ(RingCount(container->curves), 2);
  // The ring holds the same record and not a copy, so the container now owns it and frees it.
  EXPECT_EQ(CurveAt(container.get(), 1), second);
}
