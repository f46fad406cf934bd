/*
 * Builds spheres, tori and ruled surfaces through the library's construction calls and checks the
 * results by evaluating points on them. Each test declares a Stack first and passes it to the
 * build calls, so it is ended only after the last check. The surfaces are then sampled through At
 * at chosen parameters and compared with each other, with known heights or with the input curves.
 * The refusal test runs a table of bad inputs through one loop instead, checking the status and
 * that the output record stays empty.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "nlib.h"

namespace {

// Ending the stack in the destructor covers the early return of a failed ASSERT as well as the
// normal end of a test.
struct Stack {
  NSTACK stack{};
  Stack() { (void)N_inurbs(&stack); }
  ~Stack() { N_enurbs(&stack); }
};

NPOINT At(const NSURF& surface, double u, double v) {
  NPOINT p{};
  // A failed evaluation is recorded but does not stop the caller, which then goes on with a point
  // that started as zeros.
  EXPECT_EQ(N_surevn(&surface, u, v, 1, 1, &p), 0);
  return p;
}

// A full turn ends on its first point exactly: the seam of a closed surface
// has no gap for the shell's vertices to miss.
TEST(NlibConstruct, FullTurnsCloseExactly) {
  Stack s;
  const NPOINT centre{0.5, -1.0, 2.0}, axis{0, 0, 1}, tube{3.5, -1.0, 2.0};
  NSURF sphere{}, torus{};
  ASSERT_EQ(N_cmssph(&centre, 2.0, 0.0, 180.0, 360.0, 2, 2, &sphere, &s.stack), 0);
  ASSERT_EQ(N_cmstor(&centre, &axis, &tube, 1.0, 0.0, 360.0, 360.0, 2, 2, &torus, &s.stack), 0);
  for (const NSURF* surface : {&sphere, &torus}) {
    EXPECT_NE(U_issurc(surface, 1), 0);
    for (double v : {0.0, 0.3, 0.77, 1.0}) {
      const NPOINT a = At(*surface, 0.0, v), b = At(*surface, 1.0, v);
      // Exact equality is intended here: a tolerance would let the two ends of the turn differ in
      // the last bits.
      EXPECT_EQ(a.x, b.x);
      EXPECT_EQ(a.y, b.y);
      EXPECT_EQ(a.z, b.z);
    }
  }
  // The sphere's poles at v = 0 (south) and v = 1 (north).
  EXPECT_NEAR(At(sphere, 0.4, 0.0).z, 0.0, 1e-15);
  EXPECT_NEAR(At(sphere, 0.4, 1.0).z, 4.0, 1e-15);
}

TEST(NlibConstruct, RefusedInputLeavesTheRecord) {
  Stack s;
  const NPOINT o{0, 0, 0}, x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
  struct Case {
    const char* name;
    std::function<int16_t(NSURF*)> build;
  };
  NCURVE rational{};
  // Coordinates are stored multiplied by the weight, so the middle entry is the point (1, 1, 0)
  // with weight 0.5.
  NHPOINT arc[3] = {{1, 0, 0, 1}, {0.5, 0.5, 0, 0.5}, {0, 1, 0, 1}};
  double knots[6] = {0, 0, 0, 1, 1, 1};
  rational.polygon = NPOLY{2, arc};
  rational.degree = 2;
  rational.knots = NKNOTS{5, knots};
  const std::vector<Case> cases = {
      {"cylinder of no height", [&](NSURF* out) { return N_cmsccp(&o, &x, &y, 1, 1, 0, 360, 0, 2, 1, out, &s.stack); }},
      {"parallel axes", [&](NSURF* out) { return N_cmsccp(&o, &x, &x, 1, 1, 0, 360, 1, 2, 1, out, &s.stack); }},
      {"angles beyond a turn", [&](NSURF* out) { return N_cmsccp(&o, &x, &y, 1, 1, 0, 400, 1, 2, 1, out, &s.stack); }},
      {"sphere of no radius", [&](NSURF* out) { return N_cmssph(&o, 0.0, 0, 180, 360, 2, 2, out, &s.stack); }},
      {"tube centre on the axis", [&](NSURF* out) { return N_cmstor(&o, &z, &o, 1, 0, 360, 360, 2, 2, out, &s.stack); }},
      {"revolution about no axis", [&](NSURF* out) { return N_igs120(&o, &o, &rational, 0, 90, out, &s.stack); }},
      {"rational Coons boundary",
       [&](NSURF* out) { return N_ascblc(&rational, &rational, &rational, &rational, out, &s.stack, &s.stack); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NSURF surface{};
    U_inisur(&surface);
    EXPECT_NE(c.build(&surface), 0);
    EXPECT_EQ(surface.net.rows, nullptr);
    EXPECT_EQ(surface.knotsU.knots, nullptr);
  }
}

// A ruled surface between curves of different degree and knots keeps both.
TEST(NlibConstruct, RuledSurfaceKeepsBothCurves) {
  Stack s;
  NHPOINT lineP[3] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {3, 0, 0, 1}};
  double lineK[5] = {0, 0, 0.25, 1, 1};
  NHPOINT arcP[3] = {{1, 1, 1, 1}, {1, 2, 1, 1}, {3, 1, 1, 1}};
  double arcK[6] = {0, 0, 0, 2, 2, 2};
  NCURVE line{NPOLY{2, lineP}, 1, NKNOTS{4, lineK}, 0};
  NCURVE curve{NPOLY{2, arcP}, 2, NKNOTS{5, arcK}, 0};
  NSURF ruled{};
  ASSERT_EQ(N_igs118(&line, &curve, &ruled, &s.stack, &s.stack), 0);
  for (double t : {0.0, 0.1, 0.25, 0.6, 1.0}) {
    NPOINT onLine{}, onCurve{};
    ASSERT_EQ(N_curevn(&line, t, 1, &onLine), 0);
    // The line's knots end at 1 and the curve's at 2, so ruled parameter 0.25 is compared with
    // curve parameter 0.5.
    ASSERT_EQ(N_curevn(&curve, 2 * t, 1, &onCurve), 0);
    const NPOINT a = At(ruled, t, 0.0), b = At(ruled, t, 1.0);
    EXPECT_NEAR(a.x, onLine.x, 1e-12);
    EXPECT_NEAR(a.y, onLine.y, 1e-12);
    EXPECT_NEAR(b.x, onCurve.x, 1e-12);
    EXPECT_NEAR(b.y, onCurve.y, 1e-12);
    EXPECT_NEAR(b.z, 1.0, 1e-12);
  }
}

}  // namespace
