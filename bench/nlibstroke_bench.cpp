// Stroking seeded random cubic curves (plain and rational, 16 spans) at a
// chord tolerance of 0.01 and 0.001 beside OpenCASCADE's quasi-uniform
// deflection on the same curves: time, vertices and the deflection measured
// by dense sampling. Then the smoothing of jagged traces of 10, 100 and 1000
// vertices.
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <GCPnts_QuasiUniformDeflection.hxx>
#include <GeomAdaptor_Curve.hxx>
#include <Geom_BSplineCurve.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColgp_Array1OfPnt.hxx>
#include <benchmark/benchmark.h>

#include "cv.h"
#include "nlibinterfacetrace.h"
#include "nlibstroke.h"

namespace {

// Sixteen spans of degree 3 give 16 + 3 = 19 control points and 19 + 3 + 1 = 23 knots, and the
// sizes in Curve follow from these two constants.
constexpr int32_t kSpans = 16;
constexpr int32_t kDegree = 3;
// Deflection evaluates 4001 parameters, both ends included, which is 250 steps for each of the 16
// spans.
constexpr int32_t kDeviationSamples = 4000;

// The curve does not own its data: it points into the points and knots vectors beside it. Growing
// either vector after the curve is set, or copying the struct, leaves the curve tied to the wrong
// storage.
struct StrokeCase {
  std::vector<NHPOINT> points;
  std::vector<double> knots;
  NCURVE curve{};
  Handle(Geom_BSplineCurve) peer;
};

// Builds each of the two curves on first use and keeps it in static storage, with a non-empty
// points vector as the mark that it is done. The fixed seeds mean Stroke and PeerStroke work on
// identical geometry.
StrokeCase& Curve(bool rational) {
  static StrokeCase cases[2];
  StrokeCase& made = cases[rational ? 1 : 0];
  if (!made.points.empty()) return made;
  std::mt19937 random(rational ? 1024 : 512);
  std::uniform_real_distribution<double> coordinate(-10, 10), weight(0.5, 2.0);
  const int32_t count = kSpans + kDegree;
  TColgp_Array1OfPnt poles(1, count);
  TColStd_Array1OfReal weights(1, count);
  for (int32_t i = 0; i < count; ++i) {
    const double w = rational ? weight(random) : 1.0;
    const gp_Pnt p(coordinate(random), coordinate(random), coordinate(random));
    // NCURVE takes homogeneous points, with the coordinates already multiplied by the weight,
    // while OpenCASCADE takes the plain pole and its weight apart. A pole at x = 3 with weight 2
    // is stored here as 6 and there as 3.
    made.points.push_back({p.X() * w, p.Y() * w, p.Z() * w, w});
    poles.SetValue(i + 1, p);
    weights.SetValue(i + 1, w);
  }
  // A clamped knot vector: four zeros, the 15 interior knots 1/16 to 15/16, and four ones, 23 in
  // all. The repeated end knots make the curve start and end on its outer control points.
  made.knots.assign(kDegree + 1, 0.0);
  for (int32_t i = 1; i < kSpans; ++i) made.knots.push_back(static_cast<double>(i) / kSpans);
  made.knots.insert(made.knots.end(), kDegree + 1, 1.0);
  // The first field of NPOLY and NKNOTS is the highest index, not the count, so they get 18 and
  // 22. The pointers are taken only now because an earlier push_back could still have moved the
  // vectors.
  made.curve = NCURVE{NPOLY{count - 1, made.points.data()}, kDegree,
                      NKNOTS{static_cast<int32_t>(made.knots.size()) - 1, made.knots.data()}, 3};
  // OpenCASCADE wants each distinct knot once with its multiplicity, in arrays that start at 1.
  // The multiplicities 4, fifteen times 1, and 4 add up to the same 23 knots.
  TColStd_Array1OfReal knots(1, kSpans + 1);
  TColStd_Array1OfInteger mults(1, kSpans + 1);
  for (int32_t i = 0; i <= kSpans; ++i) {
    knots.SetValue(i + 1, static_cast<double>(i) / kSpans);
    mults.SetValue(i + 1, i == 0 || i == kSpans ? kDegree + 1 : 1);
  }
  made.peer = new Geom_BSplineCurve(poles, weights, knots, mults, kDegree);
  return made;
}

double SegmentDistance(const POINT3_t& p, const POINT3_t& a, const POINT3_t& b) {
  POINT3_t foot;
  double t = 0.0, distance = 0.0;
  (void)CvClosestPointOnSegment3D(&p, &a, &b, &foot, &t, &distance);  // always 0
  return distance;
}

// The largest distance of the curve's samples from the polyline.
double Deflection(const NCURVE& curve, const std::vector<POINT3_t>& polyline) {
  // Each sample is compared with every segment, not just the one at its parameter, so the cost
  // grows as samples times segments. With fewer than two vertices there is no segment and the
  // result is infinity, so an empty stroke cannot pass for an exact one.
  double worst = 0.0;
  for (int32_t k = 0; k <= kDeviationSamples; ++k) {
    NPOINT at;
    (void)N_curevn(&curve, static_cast<double>(k) / kDeviationSamples, 1, &at);  // inside the range
    const POINT3_t p{at.x, at.y, at.z};
    double nearest = INFINITY;
    for (size_t i = 0; i + 1 < polyline.size(); ++i)
      nearest = std::min(nearest, SegmentDistance(p, polyline[i], polyline[i + 1]));
    worst = std::max(worst, nearest);
  }
  return worst;
}

double Tolerance(const benchmark::State& state) { return state.range(0) == 0 ? 0.01 : 0.001; }

void Stroke(benchmark::State& state) {
  StrokeCase& c = Curve(state.range(1) != 0);
  const double tolerance = Tolerance(state);
  std::vector<POINT3_t> polyline;
  for (auto _ : state) {
    TRACE_t* trace = nullptr;
    (void)NLIBStrokeCurve(0, tolerance, &c.curve, &trace);  // a valid curve at a valid tolerance
    benchmark::DoNotOptimize(trace);
    // The vertices are copied from the first trace only, before it is freed below. The counters
    // need them after the loop.
    if (polyline.empty()) {
      TraceForEachVertex(trace, [&](const TRACEVERTEX_t& v) { polyline.push_back(TraceVertexPoint(&v)); });
    }
    RingFree(&trace);
  }
  state.counters["vertices"] = static_cast<double>(polyline.size());
  state.counters["deflection"] = Deflection(c.curve, polyline);
}

void PeerStroke(benchmark::State& state) {
  StrokeCase& c = Curve(state.range(1) != 0);
  const double tolerance = Tolerance(state);
  GeomAdaptor_Curve adaptor(c.peer);
  std::vector<POINT3_t> polyline;
  for (auto _ : state) {
    // The constructor does the sampling, so it has to stay inside the timed loop. The adaptor only
    // wraps the curve and is made once.
    GCPnts_QuasiUniformDeflection sampler(adaptor, tolerance);
    benchmark::DoNotOptimize(sampler.NbPoints());
    if (polyline.empty()) {
      // OpenCASCADE numbers the sampled points from 1 to NbPoints inclusive.
      for (int32_t i = 1; i <= sampler.NbPoints(); ++i) {
        const gp_Pnt p = sampler.Value(i);
        polyline.push_back(POINT3_t{p.X(), p.Y(), p.Z()});
      }
    }
  }
  state.counters["vertices"] = static_cast<double>(polyline.size());
  // The peer's polyline is measured against the same NCURVE as in Stroke, so both deflection
  // counters use one yardstick.
  state.counters["deflection"] = Deflection(c.curve, polyline);
}

// A jagged pass: a random walk forward with sideways noise.
TRACE_t* JaggedTrace(int32_t count) {
  // Seeding with the count makes each trace length repeatable from run to run.
  std::mt19937 random(static_cast<uint32_t>(count));
  std::uniform_real_distribution<double> noise(-0.3, 0.3);
  TRACE_t* trace = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    // x grows by 1 at each vertex, so no two points coincide however the noise falls.
    const POINT3_t p{static_cast<double>(i), 3.0 * std::sin(i * 0.1) + noise(random), 0.0};
    (void)TraceAppendPoint(&p, &trace);  // a few hundred kilobytes at most
  }
  return trace;
}

void Smooth(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  TRACE_t* jagged = JaggedTrace(count);
  int32_t vertices = 0;
  for (auto _ : state) {
    TRACE_t* smoothed = nullptr;
    (void)NLIBSmoothTrace(0.01, jagged, &smoothed);  // distinct points: the fit succeeds
    vertices = RingCount(smoothed);
    RingFree(&smoothed);
  }
  RingFree(&jagged);
  state.counters["vertices"] = vertices;
  // Counting each vertex of the input as an item makes the reported rate input vertices per
  // second, comparable across the three trace lengths.
  state.SetItemsProcessed(state.iterations() * count);
}

}  // namespace

// Arguments: tolerance (0: 0.01, 1: 0.001), rational (0 or 1).
BENCHMARK(Stroke)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(PeerStroke)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(Smooth)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
