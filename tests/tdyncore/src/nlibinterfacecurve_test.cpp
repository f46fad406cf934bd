/*
 * Checks the operations on NURBSCURVE_t records by evaluating curves before and after them. A test
 * builds a TestCurve, makes a record from it with RecordOfCurve, runs an operation and compares
 * points at equal parameters, while a RecordPtr frees the record and the curves an operation hands
 * back. The in-place edits change the record only, so the TestCurve stays usable as the reference.
 * Random curves come from fixed seeds, and the refused calls are tested by their exact codes and
 * by outputs that stay null.
 */
#include "nlibinterfacecurve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "alloc.h"
#include "error.h"
#include "nlibstroke.h"
#include "nurbs_fixture.h"

namespace {

struct RecordFree {
  // unique_ptr skips its deleter for a null pointer, so a test can hand an output to a RecordPtr
  // before it looks at the status, even when the call was refused and left the output null.
  void operator()(NURBSCURVE_t* curve) const { NLIBCurveFreeOwnStack(curve); }
};
using RecordPtr = std::unique_ptr<NURBSCURVE_t, RecordFree>;

// The largest distance between the curves at the same parameters.
double SameParameterGap(const NCURVE& a, const NCURVE& b, double t0, double t1) {
  // Takes 1001 evenly spaced parameters, both ends included. Points are paired by parameter and
  // not by nearness, so a curve of the same shape that runs at another speed shows a gap.
  double gap = 0.0;
  for (int32_t k = 0; k <= 1000; ++k) {
    const double t = t0 + (t1 - t0) * k / 1000;
    gap = std::max(gap, MathDistance(CurvePoint(a, t), CurvePoint(b, t)));
  }
  return gap;
}

TEST(NlibCurveOps, DegreeElevationAndSplitKeepEveryPoint) {
  // The fixed seed repeats the same sequence of numbers on every run. Each curve depends on how
  // many numbers were drawn before it, so a case added in the middle changes the curves after it.
  std::mt19937 random(109);
  for (int16_t degree = 1; degree <= 5; ++degree) {
    for (bool rational : {false, true}) {
      const TestCurvePtr curve = RandomTestCurve(random, degree, rational, true);
      RecordPtr record(RecordOfCurve(curve->curve));
      // Raises by one degree and by three degrees in a single call: a curve of degree 5 goes to 6
      // and to 8.
      for (int32_t target : {degree + 1, degree + 3}) {
        NURBSCURVE_t* raised = nullptr;
        ASSERT_EQ(NLIBCurveChangeDegree(record.get(), target, &raised), 0);
        RecordPtr owned(raised);
        EXPECT_EQ(raised->curve->degree, target);
        EXPECT_LT(SameParameterGap(curve->curve, *raised->curve, 0.0, 1.0), 1e-12 * 20.0) << degree << " " << target;
      }
      for (double at : {0.3, 0.77}) {
        NURBSCURVE_t *first = nullptr, *second = nullptr;
        ASSERT_EQ(NLIBCurveSplit(record.get(), at, &first, &second), 0);
        RecordPtr a(first), b(second);
        // Both parts keep the parameters of the whole curve: a split at 0.3 gives the ranges 0 to
        // 0.3 and 0.3 to 1, not two ranges from 0 to 1. That is why one t can be used on the part
        // and on the whole.
        EXPECT_LT(SameParameterGap(curve->curve, *first->curve, 0.0, at), 1e-12 * 20.0);
        EXPECT_LT(SameParameterGap(curve->curve, *second->curve, at, 1.0), 1e-12 * 20.0);
        double start = 0.0, end = 0.0;
        U_curpar(first->curve, &start, &end);
        // Compared exactly, because the split parameter itself has to become the end knot and not
        // a value recomputed near it.
        EXPECT_EQ(end, at);
      }
      NURBSCURVE_t *first = nullptr, *second = nullptr;
      // A split at the end of the range would leave a second part of no length, so it is refused
      // and the first output stays null.
      EXPECT_EQ(NLIBCurveSplit(record.get(), 1.0, &first, &second), NLIB_ERR_CALL_FAILED);
      EXPECT_EQ(first, nullptr);
    }
  }
}

TEST(NlibCurveOps, KnotRemovalAndDegreeReductionStayWithinTheirToleranceOrRefuse) {
  std::mt19937 random(110);
  int32_t simplified = 0, reduced = 0;
  for (int32_t round = 0; round < 12; ++round) {
    // Degrees cycle through 2, 3, 4, 5 while odd rounds are rational, so degrees 2 and 4 are
    // tested without random weights and 3 and 5 with them.
    const int16_t degree = static_cast<int16_t>(2 + round % 4);
    const TestCurvePtr curve = RandomTestCurve(random, degree, round % 2 == 1, false);
    RecordPtr record(RecordOfCurve(curve->curve));
    for (double tolerance : {0.05, 2.0}) {
      NURBSCURVE_t* simpler = nullptr;
      const int32_t status = NLIBCurveSimplify(record.get(), tolerance, &simpler);
      RecordPtr owned(simpler);
      if (status == 0) {
        ++simplified;
        // m is the highest knot index. Success must mean that at least one knot is gone; an
        // unchanged copy would fail here.
        EXPECT_LT(simpler->curve->knots.m, curve->curve.knots.m);
        EXPECT_LE(SameParameterGap(curve->curve, *simpler->curve, 0.0, 1.0), tolerance);
      } else {
        // Refusing is a valid outcome for a random curve, but it must come with the code -6 and
        // without a curve.
        EXPECT_EQ(status, -6);
        EXPECT_EQ(simpler, nullptr);
      }
    }
    NURBSCURVE_t* lower = nullptr;
    const int32_t status = NLIBCurveChangeDegree(record.get(), degree - 1, &lower);
    RecordPtr owned(lower);
    if (status == 0) {
      ++reduced;
      // The degree change takes no tolerance argument, so an accepted reduction is held to a fixed
      // gap of 0.01.
      EXPECT_LE(SameParameterGap(curve->curve, *lower->curve, 0.0, 1.0), 0.01);
    } else {
      EXPECT_EQ(status, NLIB_ERR_CALL_FAILED);
    }
  }
  // A Bezier cubic with the knot 0.5 inserted loses it again.
  const std::vector<NHPOINT> bezier{{0, 0, 0, 1}, {1, 3, 0, 1}, {4, 3, 1, 1}, {5, 0, 0, 1}};
  // The weight is set to 1 and not averaged, which is right only because the four Bezier points
  // all have weight 1.
  auto middle = [](const NHPOINT& a, const NHPOINT& b) {
    return NHPOINT{(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2, 1.0};
  };
  // Inserting 0.5 into a cubic on 0 to 1 puts the new inner points halfway between old neighbours:
  // (0, 0, 0) and (1, 3, 0) give (0.5, 1.5, 0). Five points of degree 3 need 5 + 3 + 1 = 9 knots.
  TestCurve refined(
      {bezier[0], middle(bezier[0], bezier[1]), middle(bezier[1], bezier[2]), middle(bezier[2], bezier[3]), bezier[3]},
      {0, 0, 0, 0, 0.5, 1, 1, 1, 1}, 3);
  RecordPtr refinedRecord(RecordOfCurve(refined.curve));
  NURBSCURVE_t* simpler = nullptr;
  ASSERT_EQ(NLIBCurveSimplify(refinedRecord.get(), 1e-9, &simpler), 0);
  RecordPtr simplerRecord(simpler);
  // n is the highest point index, so 3 means four points, one fewer than the refined curve has.
  EXPECT_EQ(simpler->curve->polygon.n, 3);
  EXPECT_LT(SameParameterGap(refined.curve, *simpler->curve, 0.0, 1.0), 1e-12);
  ++simplified;
  // A curve raised by one degree comes back exactly.
  const TestCurvePtr base = RandomTestCurve(random, 2, false, false);
  RecordPtr baseRecord(RecordOfCurve(base->curve));
  NURBSCURVE_t* raised = nullptr;
  ASSERT_EQ(NLIBCurveChangeDegree(baseRecord.get(), 3, &raised), 0);
  RecordPtr raisedRecord(raised);
  NURBSCURVE_t* back = nullptr;
  ASSERT_EQ(NLIBCurveChangeDegree(raised, 2, &back), 0);
  RecordPtr backRecord(back);
  EXPECT_LT(SameParameterGap(base->curve, *back->curve, 0.0, 1.0), 1e-9);
  // An equal point count shows that lowering also removed what raising had added, which the gap
  // alone would not tell.
  EXPECT_EQ(back->curve->polygon.n, base->curve.polygon.n);
  ++reduced;
  EXPECT_GT(simplified, 0);
  EXPECT_GT(reduced, 0);
}

TEST(NlibCurveOps, ClosestPointFindsTheNearestOfADenseSampling) {
  std::mt19937 random(111);
  std::uniform_real_distribution<double> coordinate(-15.0, 15.0);
  for (int32_t round = 0; round < 10; ++round) {
    // Rounds 0 to 4 and 5 to 9 run through the same degrees 1 to 5 with opposite parity, so each
    // degree comes once rational and once not.
    const TestCurvePtr curve = RandomTestCurve(random, static_cast<int16_t>(1 + round % 5), round % 2 == 0, true);
    RecordPtr record(RecordOfCurve(curve->curve));
    const std::vector<POINT3_t> samples = DenseCurveSamples(curve->curve, 20000);
    for (int32_t k = 0; k < 5; ++k) {
      const POINT3_t point{coordinate(random), coordinate(random), coordinate(random)};
      POINT3_t nearest;
      double t = 0.0;
      ASSERT_EQ(NLIBCurveClosestPoint(&point, record.get(), &nearest, &t), 0);
      double best = INFINITY;
      for (const POINT3_t& s : samples) best = std::min(best, MathDistance(s, point));
      // Samples lie on the curve, so their best distance can be too large but not too small. The
      // answer may therefore beat it, and only a larger distance is an error.
      EXPECT_LE(MathDistance(nearest, point), best + 1e-6) << round << " " << k;
      // The point and the parameter are separate outputs and must describe the same place on the
      // curve.
      EXPECT_LT(MathDistance(nearest, CurvePoint(curve->curve, t)), 1e-12);
    }
  }
}

TEST(NlibCurveOps, TrimMirrorByRotationMapsUAcrossTheRange) {
  // A par-curve over u in [1, 4] and v in [2, 5] (a v range of length 3)
  // turned half round the axis (0, 3, 0) through (2.5, 2, 0).
  TestCurve uv({{1.5, 2.2, 0, 1}, {3.5, 3.0, 0, 1}, {1.2, 4.1, 0, 1}, {3.9, 4.8, 0, 1}}, {0, 0, 0, 0, 1, 1, 1, 1}, 3);
  RecordPtr record(RecordOfCurve(uv.curve));
  // Stroked before the turn, so that the record holds a polyline which the rotation has to carry
  // along with the control points.
  ASSERT_EQ(NLIBStrokeCurve(0, 0.001, record->curve, &record->polyline), 0);
  const std::vector<POINT3_t> before = TracePoints(record->polyline);
  // The direction has length 3, so the rotation must not depend on the axis being a unit vector.
  const POINT3_t direction{0, 3, 0}, point{2.5, 2, 0};
  ASSERT_EQ(NLIBCurveRotate(&direction, &point, std::numbers::pi, record.get()), 0);
  for (int32_t k = 0; k <= 20; ++k) {
    const POINT3_t was = CurvePoint(uv.curve, k / 20.0), now = CurvePoint(*record->curve, k / 20.0);
    // A half turn about x = 2.5 sends x to 5 - x and leaves y alone: 1.5 becomes 3.5, and the
    // range ends 1 and 4 change places. z changes sign, which does not show at 0.
    EXPECT_LT(MathDistance(now, POINT3_t{5.0 - was.x, was.y, 0}), 1e-12);
  }
  const std::vector<POINT3_t> after = TracePoints(record->polyline);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_LT(MathDistance(after[i], POINT3_t{5.0 - before[i].x, before[i].y, 0}), 1e-12);
  }
  const POINT3_t zero{0, 0, 0};
  // A zero vector defines no axis, so it is refused before an angle can matter.
  EXPECT_EQ(NLIBCurveRotate(&zero, &point, 1.0, record.get()), ERR_BAD_ARGUMENT);

  // A composite whose second part is empty: its code comes back.
  auto* composite = static_cast<NURBSCURVE_t*>(AllocZeroed(1, sizeof(NURBSCURVE_t)));
  // The ring's elements are pointers to records, hence the pointer size here and the address of a
  // pointer in the appends below.
  ASSERT_EQ(RingCreate(sizeof(NURBSCURVE_t*), &composite->parts), 0);
  NURBSCURVE_t* good = RecordOfCurve(uv.curve);
  auto* empty = static_cast<NURBSCURVE_t*>(AllocZeroed(1, sizeof(NURBSCURVE_t)));
  ASSERT_EQ(RingAppend(composite->parts, &good), 0);
  ASSERT_EQ(RingAppend(composite->parts, &empty), 0);
  // The good part comes first, so a loop that kept only the first status would answer 0 here.
  EXPECT_EQ(NLIBCurveRotate(&direction, &point, 1.0, composite), ERR_NULL_OBJECT);
  NLIBCurveFreeOwnStack(composite);
}

TEST(NlibCurveOps, BoxesEndsTangentsAndLines) {
  TestCurve line({{0, 0, 0, 1}, {1, 1, 0, 1}, {2, 2, 0, 1}}, {0, 0, 0, 1, 1, 1}, 2);
  RecordPtr record(RecordOfCurve(line.curve));
  BOX_t box;
  ASSERT_EQ(NLIBCurveGetBox(nullptr, record.get(), &box), 0);
  EXPECT_NEAR(box.maxX, 2.0, 1e-9);
  // A frame turned half round Z: corners mapped, not re-sorted.
  const FRAME_t turned{{0, 0, 0}, {-1, 0, 0}, {0, -1, 0}, {0, 0, 1}};
  ASSERT_EQ(NLIBCurveGetBox(&turned, record.get(), &box), 0);
  // The corner (2, 2) maps to (-2, -2) and the corner at the origin stays, so minX is 0 and maxX
  // is -2. Callers that pass a frame cannot count on min being below max.
  EXPECT_GT(box.minX, box.maxX);
  // The curve has degree 2 but collinear control points, so the answer depends on shape and not on
  // degree. Answer and error code share the return value: compare with 1.
  EXPECT_EQ(NLIBCurveIsLine(record.get(), 1e-9), 1);
  EXPECT_EQ(NLIBCurveIsLine(nullptr, 1e-9), ERR_BAD_ARGUMENT);

  POINT3_t point, tangent;
  ASSERT_EQ(NLIBCurveTangentAt(record.get(), 0.5, &point, &tangent), 0);
  // The tangent comes back with length 1: the direction (1, 1, 0) gives sqrt(0.5), about 0.707,
  // for x.
  EXPECT_NEAR(tangent.x, std::sqrt(0.5), 1e-12);
  // 2.0 lies outside the knot range 0 to 1 and is refused, not moved to the nearer end.
  EXPECT_EQ(NLIBCurveTangentAt(record.get(), 2.0, &point, &tangent), NLIB_ERR_CALL_FAILED);

  TestCurve reversedLine({{2, 2, 0, 1}, {1, 1, 0, 1}, {0, 0, 0, 1}}, {0, 0, 0, 1, 1, 1}, 2);
  RecordPtr other(RecordOfCurve(reversedLine.curve));
  EXPECT_EQ(NLIBCurvesSameEnds(record.get(), record.get(), 1e-9), 1);
  EXPECT_EQ(NLIBCurvesSameEnds(record.get(), other.get(), 1e-9), 0);  // not tried reversed
  ASSERT_EQ(NLIBCurveReverse(other.get()), 0);
  EXPECT_EQ(NLIBCurvesSameEnds(record.get(), other.get(), 1e-9), 1);
  // Null gives 0, the same answer as different ends, so a caller cannot tell the two apart.
  EXPECT_EQ(NLIBCurvesSameEnds(nullptr, other.get(), 1e-9), 0);

  POINT3_t origin, normal;
  int32_t planar = 0;
  // A straight line lies in many planes, so the curve does not settle the normal; only the flag is
  // checked.
  ASSERT_EQ(NLIBCurveIsPlanar(record.get(), 1e-9, &origin, &normal, &planar), 0);
  EXPECT_EQ(planar, 1);
}

TEST(NlibCurveOps, SnappingOnARangeShorterThanTheToleranceEndsAtTheEnd) {
  // The whole range is 1e-12 long, so t = 0 is within the snapping tolerance of both ends. The end
  // wins over the start, even though t sits exactly on the start.
  TestCurve tiny({{0, 0, 0, 1}, {1, 0, 0, 1}}, {0, 0, 1e-12, 1e-12}, 1);
  double t = 0.0;
  ASSERT_EQ(NLIBCurveSnapParam(&tiny.curve, &t), 0);
  EXPECT_EQ(t, 1e-12);
  TestCurve unit({{0, 0, 0, 1}, {1, 0, 0, 1}}, {0, 0, 1, 1}, 1);
  for (double start : {1e-9, 0.5, 1.0 - 1e-9}) {
    t = start;
    ASSERT_EQ(NLIBCurveSnapParam(&unit.curve, &t), 0);
    // Near an end the result is exactly that end: 1e-9 becomes 0 and 1 - 1e-9 becomes 1. In
    // between, t comes back untouched.
    EXPECT_EQ(t, start == 0.5 ? 0.5 : std::round(start));
  }
}

TEST(NlibCurveOps, EditsOfPointsWeightsAndMirrors) {
  TestCurve arc({{1, 0, 0, 1}, {2, 2, 0, 2}, {0, 1, 0, 1}}, {0, 0, 0, 1, 1, 1}, 2);
  RecordPtr record(RecordOfCurve(arc.curve));
  // Flag 0 divides the coordinates by the weight and flag 1 multiplies them again: the middle
  // point has x = 2 and w = 2, so x goes to 1 and back to 2.
  ASSERT_EQ(NLIBCurveApplyWeights(record.get(), 0), 0);
  EXPECT_EQ(record->curve->polygon.points[1].x, 1.0);
  ASSERT_EQ(NLIBCurveApplyWeights(record.get(), 1), 0);
  EXPECT_EQ(record->curve->polygon.points[1].x, 2.0);
  const POINT3_t mirrorAt{0, 0, 3};
  // Selector 0 mirrors z in the plane z = 3: a stored 0 becomes 2 * 3 - 0 = 6.
  ASSERT_EQ(NLIBCurveMirror(0, &mirrorAt, record.get()), 0);
  EXPECT_EQ(record->curve->polygon.points[1].z, 6.0);  // the stored value mirrored as it stands
  // An unknown selector such as 7 returns 0 and changes nothing, so a zero status does not prove
  // that the curve was mirrored.
  ASSERT_EQ(NLIBCurveMirror(7, &mirrorAt, record.get()), 0);
  EXPECT_EQ(record->curve->polygon.points[1].z, 6.0);
  const POINT3_t moved{5, 6, 7};
  ASSERT_EQ(NLIBCurveSetControlPoint(record.get(), 2, &moved, 0.5), 0);
  EXPECT_EQ(record->curve->polygon.points[2].w, 0.5);
  ASSERT_EQ(NLIBCurveSetWeight(record.get(), 0, 3.0), 0);
  EXPECT_EQ(record->curve->polygon.points[0].w, 3.0);
  // Three points have the indices 0 to 2, so 3 is the first one past the end; -1 below tests the
  // other side.
  EXPECT_EQ(NLIBCurveSetWeight(record.get(), 3, 1.0), ERR_BAD_ARGUMENT);
  EXPECT_EQ(NLIBCurveSetControlPoint(record.get(), -1, &moved, 1.0), ERR_BAD_ARGUMENT);
}

TEST(NlibCurveOps, FittingAndFailingCallsGiveTheirCodes) {
  const double points[] = {0, 0, 0, 1, 2, 0, 3, 3, 1, 5, 1, 0, 6, 0, 0};
  NURBSCURVE_t* fitted = nullptr;
  ASSERT_EQ(NLIBCurveFitPoints(nullptr, 3, 5, points, 0, 0, &fitted), 0);
  RecordPtr owned(fitted);
  EXPECT_EQ(fitted->curve->degree, 3);
  // Through every point at its chord-length parameter.
  std::vector<double> lengths{0.0};
  // Adds up the distances between neighbours, 2.236, 2.449, 3 and 1.414, to a total of about 9.1.
  // Divided by that total, the points belong at the parameters 0, 0.246, 0.515, 0.845 and 1.
  for (int32_t i = 1; i < 5; ++i) {
    const POINT3_t a{points[3 * i - 3], points[3 * i - 2], points[3 * i - 1]};
    const POINT3_t b{points[3 * i], points[3 * i + 1], points[3 * i + 2]};
    lengths.push_back(lengths.back() + MathDistance(a, b));
  }
  for (int32_t i = 0; i < 5; ++i) {
    const POINT3_t q{points[3 * i], points[3 * i + 1], points[3 * i + 2]};
    EXPECT_LT(MathDistance(CurvePoint(*fitted->curve, lengths[i] / lengths.back()), q), 1e-12);
  }
  // The second and third points are equal, so their chord has length zero and two points would
  // share one parameter. The fit fails and leaves its output null.
  const double repeated[] = {0, 0, 0, 1, 1, 0, 1, 1, 0, 2, 0, 0};
  NURBSCURVE_t* none = nullptr;
  EXPECT_EQ(NLIBCurveFitPoints(nullptr, 2, 4, repeated, 0, 0, &none), NLIB_ERR_CALL_FAILED);
  EXPECT_EQ(none, nullptr);

  struct Case {
    int32_t target;
    int32_t code;
  };
  // A target of zero or below fails with one code, while 3, the degree the curve already has,
  // counts as a bad argument and not as a change with nothing to do.
  for (const Case& c : std::vector<Case>{{0, ERR_FAILED}, {-2, ERR_FAILED}, {3, ERR_BAD_ARGUMENT}}) {
    EXPECT_EQ(NLIBCurveChangeDegree(fitted, c.target, &none), c.code) << c.target;
  }
  EXPECT_EQ(NLIBCurveChangeDegree(nullptr, 2, &none), ERR_FAILED);
  const POINT3_t vector{0, 0, 1};
  EXPECT_EQ(NLIBCurveApproximate(fitted, &vector, 1.0, 0.1, &none), NLIB_ERR_CALL_FAILED);
  EXPECT_EQ(NLIBCurveCombine(fitted, fitted, 1.0, 1.0, &none), NLIB_ERR_CALL_FAILED);
  EXPECT_EQ(NLIBCurveExt(fitted, 0, 1.0, nullptr), NLIB_ERR_CALL_FAILED);
  // Covers the refused calls above together: they share this pointer as output, except the one
  // given nullptr, so a curve left behind by one of them would show here.
  EXPECT_EQ(none, nullptr);
}

TEST(NlibCurveOps, InfoRecordCopyStopsAtTheTerminator) {
  NLIBINFORECORD_t record{};
  record.kind = 7;
  record.flag = 3;
  record.value = -9;
  record.extra = 12;
  for (size_t i = 0; i < std::size(record.name); ++i) record.name[i] = u'a';  // no terminator
  record.text[0] = u'x';
  record.text[2] = u'y';  // behind the terminator: not copied
  NLIBINFORECORD_t* copy = nullptr;
  ASSERT_EQ(NLIBInfoRecordCopy(&record, &copy), 0);
  EXPECT_EQ(copy->kind, 7);
  EXPECT_EQ(copy->flag, 3);
  EXPECT_EQ(copy->value, -9);
  EXPECT_EQ(copy->extra, 12);
  // The name fills its array to the last element, so the copy gives up the last character to make
  // room for the terminator. Without it this string construction would read past the array.
  EXPECT_EQ(std::u16string(copy->name).size(), std::size(record.name) - 1);
  EXPECT_EQ(copy->text[0], u'x');
  // text[1] is zero from the initialisation and ends the string there. The rest of the copy's
  // array must read as zero and not keep the y.
  EXPECT_EQ(copy->text[2], 0);
  AllocFree(copy);
  EXPECT_EQ(NLIBInfoRecordCopy(nullptr, &copy), ERR_BAD_ARGUMENT);
}

}  // namespace
