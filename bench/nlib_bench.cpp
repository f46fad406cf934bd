// Points and first derivatives per second of rational cubic and quintic
// curves and bicubic surfaces: the NURBS stand-in beside OpenCASCADE's
// B-splines on the same data.
#include <algorithm>
#include <random>
#include <vector>

#include <Geom_BSplineCurve.hxx>
#include <Geom_BSplineSurface.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColStd_Array2OfReal.hxx>
#include <TColgp_Array1OfPnt.hxx>
#include <TColgp_Array2OfPnt.hxx>
#include <benchmark/benchmark.h>

#include "nlib.h"

namespace {

// Sixteen equal spans give a curve of degree p 16 + p control points, so 19 for a cubic and 21 for
// a quintic.
constexpr int32_t kSpans = 16;
constexpr int32_t kParameters = 1024;

// One curve in both libraries' forms. The raw pointers in curve lead into points and knots, so
// those vectors must not grow or be reassigned once curve is filled, and a copy of the struct
// would still point into the original.
struct CurveCase {
  std::vector<NHPOINT> points;
  std::vector<double> knots;
  NCURVE curve{};
  Handle(Geom_BSplineCurve) peer;
  std::vector<double> parameters;
};

// Clamped knot vector on 0 to 1 with each end repeated degree + 1 times. For degree 3 that is 4
// zeros, the 15 inner knots 1/16 to 15/16 and 4 ones, 23 in all, which matches 19 points + 3 + 1.
std::vector<double> Uniform(int32_t degree) {
  std::vector<double> knots(degree + 1, 0.0);
  for (int32_t i = 1; i < kSpans; ++i) knots.push_back(static_cast<double>(i) / kSpans);
  knots.insert(knots.end(), degree + 1, 1.0);
  return knots;
}

// The same knots as Uniform in the peer's form: 17 distinct values with multiplicities, for degree
// 3 4 + 15 + 4 = 23. Both arrays must run from 1 to kSpans + 1.
void PeerKnots(int32_t degree, TColStd_Array1OfReal& knots, TColStd_Array1OfInteger& mults) {
  for (int32_t i = 0; i <= kSpans; ++i) {
    knots.SetValue(i + 1, static_cast<double>(i) / kSpans);
    mults.SetValue(i + 1, i == 0 || i == kSpans ? degree + 1 : 1);
  }
}

// The fixed seed makes each call return the same list, so both libraries evaluate the same places.
// The values are left unsorted, so neighbouring evaluations mostly land in different spans.
std::vector<double> RandomParameters() {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> parameters(kParameters);
  for (double& t : parameters) t = unit(random);
  return parameters;
}

// Builds the case on first use and returns it afterwards; non-empty points mark it as built. The
// degree indexes the array directly and so must lie within 0 to 5.
CurveCase& Curve(int32_t degree) {
  static CurveCase cases[6];
  CurveCase& made = cases[degree];
  if (!made.points.empty()) return made;
  std::mt19937 random(degree);
  std::uniform_real_distribution<double> coordinate(-10, 10), weight(0.5, 2.0);
  const int32_t count = kSpans + degree;
  TColgp_Array1OfPnt poles(1, count);
  TColStd_Array1OfReal weights(1, count);
  for (int32_t i = 0; i < count; ++i) {
    const double w = weight(random);
    // C++ leaves the order of these three draws open, so the coordinates may differ between
    // compilers; both curves still agree because they share p.
    const gp_Pnt p(coordinate(random), coordinate(random), coordinate(random));
    // Our points are homogeneous, with coordinates already multiplied by the weight, while the
    // peer takes plain poles and separate weights: x = 3 with w = 2 is stored here as 6 and there
    // as 3 and 2.
    made.points.push_back({p.X() * w, p.Y() * w, p.Z() * w, w});
    poles.SetValue(i + 1, p);
    weights.SetValue(i + 1, w);
  }
  made.knots = Uniform(degree);
  // The counts passed are highest indices: 18 for 19 cubic points and 22 for 23 knots. The
  // addresses are taken only now because push_back may have moved the points.
  made.curve = NCURVE{NPOLY{count - 1, made.points.data()}, static_cast<int16_t>(degree),
                      NKNOTS{static_cast<int32_t>(made.knots.size()) - 1, made.knots.data()}, 3};
  TColStd_Array1OfReal knots(1, kSpans + 1);
  TColStd_Array1OfInteger mults(1, kSpans + 1);
  PeerKnots(degree, knots, mults);
  made.peer = new Geom_BSplineCurve(poles, weights, knots, mults, degree);
  made.parameters = RandomParameters();
  return made;
}

// The surface reaches its points through rows, whose entries point into the vectors of net, so
// net, rows and knots must all stay unchanged after the build.
struct SurfaceCase {
  std::vector<std::vector<NHPOINT>> net;
  std::vector<NHPOINT*> rows;
  std::vector<double> knots;
  NSURF surface{};
  Handle(Geom_BSplineSurface) peer;
  std::vector<double> us, vs;
};

SurfaceCase& Bicubic() {
  static SurfaceCase made;
  if (!made.net.empty()) return made;
  constexpr int32_t kDegree = 3;
  const int32_t count = kSpans + kDegree;
  std::mt19937 random(3);
  std::uniform_real_distribution<double> coordinate(-10, 10), weight(0.5, 2.0);
  TColgp_Array2OfPnt poles(1, count, 1, count);
  TColStd_Array2OfReal weights(1, count, 1, count);
  // The net gets its full size up front, so the row addresses collected below stay valid.
  made.net.assign(count, std::vector<NHPOINT>(count));
  for (int32_t i = 0; i < count; ++i) {
    for (int32_t j = 0; j < count; ++j) {
      const double w = weight(random);
      const gp_Pnt p(coordinate(random), coordinate(random), coordinate(random));
      made.net[i][j] = {p.X() * w, p.Y() * w, p.Z() * w, w};
      poles.SetValue(i + 1, j + 1, p);
      weights.SetValue(i + 1, j + 1, w);
    }
    made.rows.push_back(made.net[i].data());
  }
  made.knots = Uniform(kDegree);
  const auto m = static_cast<int32_t>(made.knots.size()) - 1;
  // Both directions have the same degree and share one knot vector.
  made.surface = NSURF{NNET{count - 1, count - 1, made.rows.data()}, kDegree, kDegree, NKNOTS{m, made.knots.data()},
                       NKNOTS{m, made.knots.data()}};
  TColStd_Array1OfReal knots(1, kSpans + 1);
  TColStd_Array1OfInteger mults(1, kSpans + 1);
  PeerKnots(kDegree, knots, mults);
  made.peer = new Geom_BSplineSurface(poles, weights, knots, knots, mults, mults, kDegree, kDegree);
  made.us = RandomParameters();
  made.vs = made.us;
  // A second call of RandomParameters would repeat the first list and keep every sample on the
  // diagonal u = v. Reversing pairs us[k] with us[1023 - k] instead.
  std::reverse(made.vs.begin(), made.vs.end());
  return made;
}

void CurvePoints(benchmark::State& state) {
  // Fetched before the timed loop, so building the case is not measured.
  CurveCase& c = Curve(static_cast<int32_t>(state.range(0)));
  NPOINT point;
  for (auto _ : state) {
    for (double t : c.parameters) {
      (void)N_curevn(&c.curve, t, 1, &point);
      benchmark::DoNotOptimize(point);
    }
  }
  // Counts single evaluations, so the reported rate is per point and not per pass over the 1024
  // parameters.
  state.SetItemsProcessed(state.iterations() * kParameters);
}

void PeerCurvePoints(benchmark::State& state) {
  CurveCase& c = Curve(static_cast<int32_t>(state.range(0)));
  gp_Pnt point;
  for (auto _ : state) {
    for (double t : c.parameters) {
      c.peer->D0(t, point);
      benchmark::DoNotOptimize(point);
    }
  }
  state.SetItemsProcessed(state.iterations() * kParameters);
}

void CurveDerivatives(benchmark::State& state) {
  CurveCase& c = Curve(static_cast<int32_t>(state.range(0)));
  NPOINT ders[2];
  for (auto _ : state) {
    for (double t : c.parameters) {
      (void)N_curder(&c.curve, t, 1, 1, ders);
      benchmark::DoNotOptimize(ders);
    }
  }
  state.SetItemsProcessed(state.iterations() * kParameters);
}

void PeerCurveDerivatives(benchmark::State& state) {
  CurveCase& c = Curve(static_cast<int32_t>(state.range(0)));
  gp_Pnt point;
  gp_Vec first;
  for (auto _ : state) {
    for (double t : c.parameters) {
      // D1 yields the point along with the derivative, so this row includes the cost of both.
      c.peer->D1(t, point, first);
      benchmark::DoNotOptimize(first);
    }
  }
  state.SetItemsProcessed(state.iterations() * kParameters);
}

void SurfacePoints(benchmark::State& state) {
  SurfaceCase& s = Bicubic();
  NPOINT point;
  for (auto _ : state) {
    for (int32_t k = 0; k < kParameters; ++k) {
      (void)N_surevn(&s.surface, s.us[k], s.vs[k], 1, 1, &point);
      benchmark::DoNotOptimize(point);
    }
  }
  state.SetItemsProcessed(state.iterations() * kParameters);
}

void PeerSurfacePoints(benchmark::State& state) {
  SurfaceCase& s = Bicubic();
  gp_Pnt point;
  for (auto _ : state) {
    for (int32_t k = 0; k < kParameters; ++k) {
      s.peer->D0(s.us[k], s.vs[k], point);
      benchmark::DoNotOptimize(point);
    }
  }
  state.SetItemsProcessed(state.iterations() * kParameters);
}

void SurfaceDerivatives(benchmark::State& state) {
  SurfaceCase& s = Bicubic();
  NPOINT ders[4];
  for (auto _ : state) {
    for (int32_t k = 0; k < kParameters; ++k) {
      (void)N_surder(&s.surface, s.us[k], s.vs[k], 1, 1, 1, ders);
      benchmark::DoNotOptimize(ders);
    }
  }
  state.SetItemsProcessed(state.iterations() * kParameters);
}

void PeerSurfaceDerivatives(benchmark::State& state) {
  SurfaceCase& s = Bicubic();
  gp_Pnt point;
  gp_Vec du, dv;
  for (auto _ : state) {
    for (int32_t k = 0; k < kParameters; ++k) {
      s.peer->D1(s.us[k], s.vs[k], point, du, dv);
      benchmark::DoNotOptimize(du);
    }
  }
  state.SetItemsProcessed(state.iterations() * kParameters);
}

}  // namespace

// The argument is the degree. Rows with equal arguments share one cached case, so ours and the
// peer's run on identical data.
BENCHMARK(CurvePoints)->Arg(3)->Arg(5);
BENCHMARK(PeerCurvePoints)->Arg(3)->Arg(5);
BENCHMARK(CurveDerivatives)->Arg(3)->Arg(5);
BENCHMARK(PeerCurveDerivatives)->Arg(3)->Arg(5);
BENCHMARK(SurfacePoints);
BENCHMARK(PeerSurfacePoints);
BENCHMARK(SurfaceDerivatives);
BENCHMARK(PeerSurfaceDerivatives);
