// Test helper: NLib curves and surfaces over arrays the test owns, seeded
// random curves, exact circular arcs, and dense samples of curves and
// polylines for tolerance checks.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "nlib.h"
#include "nlibinterface.h"
#include "mesh_fixture.h"  // TracePoints
#include "trace.h"

// A curve whose record points into the vectors (not copyable: the record
// would point into the original).
struct TestCurve {
  std::vector<NHPOINT> points;
  std::vector<double> knots;
  NCURVE curve{};
  TestCurve(std::vector<NHPOINT> controlPoints, std::vector<double> knotVector, int16_t degree);
  TestCurve(const TestCurve&) = delete;
  TestCurve& operator=(const TestCurve&) = delete;
};
using TestCurvePtr = std::unique_ptr<TestCurve>;

// A clamped curve on [0, 1] of the degree with 1 to 6 more points than the
// degree, coordinates in -10 .. 10; weights in 0.5 .. 2 when rational; with
// c0 some interior knots repeat degree times (corners).
TestCurvePtr RandomTestCurve(std::mt19937& random, int16_t degree, bool rational, bool c0);
// The exact rational quadratic arc of the radius about the origin in XY from
// (radius, 0) counter-clockwise over the sweep (degrees, up to 360), in
// pieces of at most 90 degrees, parameter 0 .. 1.
TestCurvePtr ArcTestCurve(double radius, double sweepDegrees);

// A surface over owned arrays.
struct TestSurface {
  std::vector<std::vector<NHPOINT>> rows;
  std::vector<NHPOINT*> rowPointers;
  std::vector<double> knotsU, knotsV;
  NSURF surface{};
  TestSurface(std::vector<std::vector<NHPOINT>> net, std::vector<double> u, std::vector<double> v, int16_t p,
              int16_t q);
  TestSurface(const TestSurface&) = delete;
  TestSurface& operator=(const TestSurface&) = delete;
};
// A biquadratic dome over [0, 1] x [0, 1] (u along x, v along y), height up
// to 1 in the middle.
std::unique_ptr<TestSurface> DomeTestSurface();

// A record around a copy of the curve in the default stack; the caller frees
// it with NLIBCurveFreeOwnStack.
NURBSCURVE_t* RecordOfCurve(const NCURVE& curve);

// The point at t (side 1), asserting that NLib evaluates it.
POINT3_t CurvePoint(const NCURVE& curve, double t);
// count + 1 points over the range, equally spaced in the parameter.
std::vector<POINT3_t> DenseCurveSamples(const NCURVE& curve, int32_t count);
// Distance of the point to the polyline through the points.
double DistanceToPolyline(const POINT3_t& point, const std::vector<POINT3_t>& polyline);
// The largest distance of the polyline from the curve and of the curve from
// the polyline, both by dense sampling; the sampling's own error (half the
// largest gap between curve samples) is taken off the first.
double PolylineDeviation(const NCURVE& curve, const std::vector<POINT3_t>& polyline);
