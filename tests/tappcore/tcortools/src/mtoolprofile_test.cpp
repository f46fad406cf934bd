/*
 * Checks the outlines that mill creation builds for a tool: exactProfile, which may hold
 * three-point arcs, and profile, which holds lines only. Fixed cases compare vertices with
 * hand-worked coordinates for each shape. Seeded random tools are then checked for properties such
 * as sound arcs, finite points and a bounded chord error. Outlines run from the axis at the top,
 * down the negative X side, to the tip at the origin, with y at 0. User profiles start as a
 * drawing in XY and must come out in that same plane and direction.
 */
#include "mtoolprofile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "error.h"
#include "error_recorder.h"
#include "mtool_fixture.h"
#include "trace_fixture.h"
#include "traceseg.h"

namespace {

constexpr double kEps = 1e-9;
constexpr double kR2 = 0.70710678118654752440;  // 1/√2
constexpr int32_t kArc = TRACEVTX_ARC_INTERIOR;
constexpr int32_t kFlute = TRACEVTX_FLUTE_TOP;

// One outline vertex as the tables give it: position (x, z), vector A (x, z), flags.
struct V {
  // For an arc's interior vertex the vector is the radial direction there. At a corner the same
  // position appears twice, once with the vector of each adjoining face.
  double x, z, vx, vz;
  int32_t flags;
};
// The outline lies on the negative X side, so a vertical wall faces away from the axis with vector
// x = -1.
constexpr double kOut = -1;

std::string Describe(const TRACEVERTEX_t& v) {
  return "(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + ") A (" +
         std::to_string(v.vectorA.x) + ", " + std::to_string(v.vectorA.y) + ", " + std::to_string(v.vectorA.z) +
         ") flags " + std::to_string(v.flags);
}

// Vertices are compared in order, so a swapped pair at a corner fails even though both share one
// position. Flags must match exactly, which also catches a stray arc or flute mark.
void ExpectVertices(const TRACE_t* trace, const std::vector<V>& expected) {
  // A wrong count ends this helper before the loop indexes past the ring. The calling test carries
  // on, because a fatal assertion returns only from the function it stands in.
  ASSERT_EQ(RingCount(trace), static_cast<int32_t>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    const TRACEVERTEX_t& v = *TraceVertexAtIndex(trace, static_cast<int32_t>(i));
    SCOPED_TRACE("vertex " + std::to_string(i + 1) + " " + Describe(v));
    EXPECT_NEAR(v.x, expected[i].x, kEps);
    EXPECT_EQ(v.y, 0);
    EXPECT_NEAR(v.z, expected[i].z, kEps);
    EXPECT_NEAR(v.vectorA.x, expected[i].vx, kEps);
    EXPECT_EQ(v.vectorA.y, 0);
    EXPECT_NEAR(v.vectorA.z, expected[i].vz, kEps);
    EXPECT_EQ(v.flags, expected[i].flags);
  }
}

// The common head of a tool 60 long, shank radius 5 from the shoulder at 30.
std::vector<V> Head(double neckRadius, double stepZ) {
  // Seven vertices, so the shape's own part starts at index 7. Each change of direction doubles
  // its vertex. With neckRadius 5 the shoulder step has no length, but its two vertices are still
  // expected.
  return {{0, 60, 0, 1, 0},
          {-5, 60, 0, 1, 0},
          {-5, 60, kOut, 0, 0},
          {-5, 30, kOut, 0, 0},
          {-5, 30, 0, stepZ, 0},
          {-neckRadius, 30, 0, stepZ, 0},
          {-neckRadius, 30, kOut, 0, 0}};
}

// The first list is taken by value, so the head can be extended without changing the caller's
// copy.
std::vector<V> Join(std::vector<V> a, const std::vector<V>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One tool with the outline it must give. The list is always checked against exactProfile, and
// against profile as well when the shape has no arcs.
struct FamilyCase {
  const char* label;
  MillSpec spec;
  std::vector<V> exact;  // exactProfile
  bool hasArcs;
};

TEST(MToolBuildProfile, OutlinesOfEachFamily) {
  // The recess fields are set by name after the positional list. The expected outline then steps
  // inwards at the tip: for the flat mill it runs along z = 0 to radius 4, up to z = 1, and across
  // to the axis.
  MillSpec recessedFlat{MILL_FLAT, 10, 0, 20, 60, 0, 30, 10};
  recessedFlat.recessFlag = 1;
  recessedFlat.recessSize = 1;
  MillSpec recessedBull{MILL_FLAT, 10, 1, 20, 60, 0, 30, 10};
  recessedBull.recessFlag = 1;
  recessedBull.recessSize = 0.5;
  const V fluteTop{-5, 20, kOut, 0, kFlute};
  // Arc coordinates come from the corner circle. Corner radius 1 on radius 5 puts the centre at
  // (-4, 1), so the interior vertex at 45° is (-4 - 1/√2, 1 - 1/√2). With the recess the arc runs
  // on to (-3, 1), a half circle about the same centre, and its interior vertex is the lowest
  // point, (-4, 0).
  const std::vector<FamilyCase> cases = {
      {"flat mill, shank as wide as the cutter",
       {MILL_FLAT, 10, 0, 20, 60, 0, 30, 10},
       Join(Head(5, -1), {fluteTop, {-5, 0, kOut, 0, 0}, {-5, 0, 0, -1, 0}, {0, 0, 0, -1, 0}}),
       false},
      {"flat mill, thinner shank: the shoulder step faces up",
       {MILL_FLAT, 12, 0, 20, 60, 0, 30, 10},
       Join(Head(6, 1), {{-6, 20, kOut, 0, kFlute}, {-6, 0, kOut, 0, 0}, {-6, 0, 0, -1, 0}, {0, 0, 0, -1, 0}}),
       false},
      {"flat mill with a recess", recessedFlat,
       Join(Head(5, -1), {fluteTop,
                          {-5, 0, kOut, 0, 0},
                          {-5, 0, 0, -1, 0},
                          {-4, 0, 0, -1, 0},
                          {-4, 0, 1, 0, 0},
                          {-4, 1, 1, 0, 0},
                          {-4, 1, 0, -1, 0},
                          {0, 1, 0, -1, 0}}),
       false},
      {"ball mill",
       {MILL_FLAT, 10, 5, 20, 60, 0, 30, 10},
       Join(Head(5, -1), {fluteTop, {-5, 5, kOut, 0, 0}, {-5 * kR2, 5 - 5 * kR2, -kR2, -kR2, kArc}, {0, 0, 0, -1, 0}}),
       true},
      {"corner radius",
       {MILL_FLAT, 10, 1, 20, 60, 0, 30, 10},
       Join(
           Head(5, -1),
           {fluteTop, {-5, 1, kOut, 0, 0}, {-4 - kR2, 1 - kR2, -kR2, -kR2, kArc}, {-4, 0, 0, -1, 0}, {0, 0, 0, -1, 0}}),
       true},
      {"corner radius with a recess ends flat at the corner's height", recessedBull,
       Join(Head(5, -1), {fluteTop,
                          {-5, 1, kOut, 0, 0},
                          {-4, 0, 0, -1, kArc},
                          {-3, 1, 1, 0, 0},
                          {-3, 1, 0, -1, 0},
                          {0, 1, 0, -1, 0}}),
       true},
      {"keyseat",
       {MILL_KEYSEAT, 10, 0, 3, 60, 0, 30, 10, 4},
       Join(Head(2, -1), {{-2, 3, kOut, 0, kFlute},
                          {-2, 3, 0, 1, 0},
                          {-5, 3, 0, 1, 0},
                          {-5, 3, kOut, 0, 0},
                          {-5, 0, kOut, 0, 0},
                          {-5, 0, 0, -1, 0},
                          {0, 0, 0, -1, 0}}),
       false},
      {"straight type 8",
       {MILL_STRAIGHT, 10, 0, 20, 60, 0, 30, 10},
       Join(Head(5, -1), {fluteTop, {-5, 0, kOut, 0, 0}, {-5, 0, 0, -1, 0}, {0, 0, 0, -1, 0}}),
       false},
  };
  for (const FamilyCase& c : cases) {
    SCOPED_TRACE(c.label);
    MillHolder tool(c.spec);
    ASSERT_NE(tool.get(), nullptr);
    ExpectVertices(tool->exactProfile, c.exact);
    if (c.hasArcs) {
      // The profile replaces the arc by more line vertices and keeps the ends.
      EXPECT_GT(RingCount(tool->profile), RingCount(tool->exactProfile));
      // No arc flag may remain: users of profile read each pair of neighbouring vertices as a
      // straight line.
      EXPECT_EQ(TraceAnyVertexFlag(tool->profile, kArc), 0);
    } else {
      // Without arcs there is nothing to split, so both traces must hold the same vertices,
      // vectors and flags.
      ExpectVertices(tool->profile, c.exact);
    }
  }
}

// Tapered tools with the taper at 10°. The flute top radius is read from the tool, so this test
// fixes the outline's shape relative to that radius and not the radius itself.
TEST(MToolBuildProfile, TaperedTips) {
  const double c = std::cos(10 * M_PI / 180);
  const double s = std::sin(10 * M_PI / 180);
  struct Case {
    const char* label;
    MillSpec spec;
    std::vector<V> tail;  // after the head and the flute top
  };
  // The pointed tip keeps the vertices of a flat of zero width, which is why the origin appears
  // three times. For the ball, the taper meets the circle of radius 2 about (0, 2) where the
  // radius points 10° below horizontal: (-2 cos 10°, 2 - 2 sin 10°), about (-1.970, 1.653).
  const std::vector<Case> cases = {
      {"pointed", {MILL_FLAT, 0, 0, 20, 60, 10, 30}, {{0, 0, kOut, 0, 0}, {0, 0, 0, -1, 0}, {0, 0, 0, -1, 0}}},
      {"flat tip", {MILL_FLAT, 2, 0, 20, 60, 10, 30}, {{-1, 0, kOut, 0, 0}, {-1, 0, 0, -1, 0}, {0, 0, 0, -1, 0}}},
      {"ball",
       {MILL_FLAT, 0, 2, 20, 60, 10, 30},
       {{-2 * c, 2 - 2 * s, -c, -s, 0}, {-2 * kR2, 2 - 2 * kR2, -kR2, -kR2, kArc}, {0, 0, 0, -1, 0}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    MillHolder tool(k.spec);
    ASSERT_NE(tool.get(), nullptr);
    const double top = tool->fluteTopRadius;
    // These specs give no shank diameter, and the shank then has the flute top's radius. The
    // shoulder step shrinks to nothing but still contributes its two vertices.
    std::vector<V> expected = {{0, 60, 0, 1, 0},       {-top, 60, 0, 1, 0},        {-top, 60, kOut, 0, 0},
                               {-top, 30, kOut, 0, 0}, {-top, 30, 0, -1, 0},       {-top, 30, 0, -1, 0},
                               {-top, 30, kOut, 0, 0}, {-top, 20, kOut, 0, kFlute}};
    ExpectVertices(tool->exactProfile, Join(expected, k.tail));
  }
}

// The arc through an interior vertex and its neighbours: the vertex's vector A
// points from the centre, and the arc is the short way round (the interior
// lies between the ends), so the outline is what the tool is.
void ExpectArcsAreSound(const TRACE_t* exact, bool unitVectors) {
  const int32_t count = RingCount(exact);
  // An arc needs a neighbour on both sides, so the first and last vertices are left out of the
  // loop.
  for (int32_t i = 1; i + 1 < count; ++i) {
    const TRACEVERTEX_t* mid = TraceVertexAtIndex(exact, i);
    if ((mid->flags & kArc) == 0) continue;
    const TRACEVERTEX_t* start = TraceVertexAtIndex(exact, i - 1);
    const TRACEVERTEX_t* end = TraceVertexAtIndex(exact, i + 1);
    POINT3_t centre{};
    // The centre comes from the positions alone, so the stored vectors are checked against
    // geometry they took no part in.
    ASSERT_EQ(TraceVerticesArcCentre(start, mid, end, &centre), 0);
    const POINT3_t p0 = TraceVertexPoint(start), p1 = TraceVertexPoint(mid), p2 = TraceVertexPoint(end);
    const double r = MathDistance(centre, p1);
    EXPECT_NEAR(MathDistance(centre, p0), r, 1e-7) << i;
    EXPECT_NEAR(MathDistance(centre, p2), r, 1e-7) << i;
    POINT3_t radial = MathSub(p1, centre);
    EXPECT_GE(MathNormalize(&radial), 0);
    POINT3_t vector = mid->vectorA;
    // Only some shapes are held to unit length here. For the others the direction alone is
    // compared, after normalising a copy.
    if (unitVectors) {
      EXPECT_NEAR(MathLength(vector), 1, 1e-12) << i;
    }
    EXPECT_GE(MathNormalize(&vector), 0);
    // Both vectors have length 1 by now, so a dot product of 1 means the same direction. A vector
    // pointing at the centre would give -1.
    EXPECT_NEAR(MathDot(radial, vector), 1, 1e-9) << i;
    const POINT3_t chordMid = MathScale(MathAdd(p0, p2), 0.5);
    // On the short arc the interior lies beyond the chord, seen from the
    // centre (a half circle has its chord's middle at the centre).
    EXPECT_GT(MathDot(MathSub(p1, chordMid), MathSub(chordMid, centre)), -1e-9) << "long way round at " << i;
  }
}

TEST(MToolBuildProfile, SteepTaperedBallKeepsItsArcBetweenTheEnds) {
  // From 45° the fixed 45° point lies outside the arc: the bisector is used.
  for (double angle : {10.0, 44.9, 45.0, 60.0, 80.0}) {
    SCOPED_TRACE(angle);
    MillHolder tool({MILL_FLAT, 0, 2, 20, 60, angle, 30});
    ASSERT_NE(tool.get(), nullptr);
    ExpectArcsAreSound(tool->exactProfile, true);
    // Index 9 follows the seven head vertices, the flute top at 7 and the point where the taper
    // meets the ball at 8.
    const TRACEVERTEX_t* interior = TraceVertexAtIndex(tool->exactProfile, 9);
    ASSERT_EQ(interior->flags, kArc);
    if (angle < 45) {
      EXPECT_NEAR(interior->x, -2 * kR2, kEps);
    } else {
      const double t = angle * M_PI / 180;
      // The arc runs from direction (-cos t, -sin t) to straight down, (0, -1). Their sum, (-cos
      // t, -(1 + sin t)), halves the angle, and dividing by its length makes it a unit vector. At
      // 60° the length is 1.932, which puts the vertex at about (-0.518, 0.068) on the ball of
      // radius 2.
      const double length = std::hypot(std::cos(t), 1 + std::sin(t));
      EXPECT_NEAR(interior->x, -2 * std::cos(t) / length, kEps);
      EXPECT_NEAR(interior->z, 2 - 2 * (1 + std::sin(t)) / length, kEps);
    }
  }
}

TEST(MToolBuildProfile, DovetailConcaveAndLollipopShapes) {
  // Here only the vertices after the head are listed. The head's part is covered by its count
  // alone.
  struct Case {
    const char* label;
    MillSpec spec;
    std::vector<V> keyVertices;  // vertices 8 onwards
    bool unitVectors;
    bool torus = false;  // the creator makes a ball: the setter gives the torus
  };
  const double c60 = std::cos(M_PI / 3), s60 = std::sin(M_PI / 3);
  const double top = 4.133974596215561;  // MToolDovetailTopRadius(0.5, 5, 3, 60)
  // Concave R 3, ρ 2, flutes 5: a quarter circle about (-5, 0) from the body
  // at radius 5 down to the tip at radius 3.
  const std::vector<Case> cases = {
      {"dovetail",
       {MILL_DOVETAIL, 10, 0.5, 3, 60, 60, 30, 10},
       {{-top, 3, kOut, 0, kFlute},
        {-top, 3, -c60, s60, 0},
        {-5 - 0.5 * c60, 0.5 + 0.5 * s60, -c60, s60, 0},
        {-5 - 0.5 * kR2, 0.5 - 0.5 * kR2, -kR2, -kR2, kArc},
        {-5, 0, 0, -1, 0},
        {0, 0, 0, -1, 0}},
       true},
      {"concave",
       {MILL_CONCAVE_RADIUS, 6, 2, 5, 60, 0, 30, 10},
       {{-5, 2, kOut, 0, kFlute},
        {-5, 2, 0, 1, 0},
        {-5 + 2 * kR2, 2 * kR2, kR2, kR2, kArc},
        {-3, 0, kOut, 0, 0},
        {-3, 0, 0, -1, kFlute},
        {0, 0, 0, -1, 0}},
       true},
      {"lollipop ball below the flute top",
       {MILL_LOLLIPOP, 10, 0, 40, 60, 0, 50, 10, 6},
       {{-3, 9, kOut, 0, kFlute}, {-3, 9, -0.6, 0.8, 0}, {-5, 5, kOut, 0, kArc}, {0, 0, 0, -1, 0}},
       true},
      {"lollipop torus meeting a thin neck at its top",
       {MILL_LOLLIPOP, 10, 2, 40, 60, 0, 50, 10, 4},
       {{-3, 4, kOut, 0, kFlute}, {-3, 4, 0, 1, 0}, {-5, 2, kOut, 0, kArc}, {-3, 0, 0, -1, 0}, {0, 0, 0, -1, 0}},
       true,
       true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    MillHolder tool(k.spec);
    ASSERT_NE(tool.get(), nullptr);
    if (k.torus) {
      const MillSpec& s = k.spec;
      // The tool already exists as a ball, and the setter rebuilds it in place with the corner
      // radius. The outline must therefore be read after this call, not before.
      ASSERT_EQ(MToolSetKeepType(s.type, u"L", 1, s.diameter, s.cornerRadius, s.fluteLength, s.overallLength, 0, 0, 0,
                                 0, s.neckDiameter, s.shankDiameter, s.shoulderLength, 0, nullptr, tool.get()),
                0);
    }
    const TRACE_t* exact = tool->exactProfile;
    // The count is checked first because the loop below indexes up to the last key vertex.
    ASSERT_EQ(RingCount(exact), 7 + static_cast<int32_t>(k.keyVertices.size()));
    for (size_t i = 0; i < k.keyVertices.size(); ++i) {
      const TRACEVERTEX_t& v = *TraceVertexAtIndex(exact, 7 + static_cast<int32_t>(i));
      SCOPED_TRACE("vertex " + std::to_string(8 + i) + " " + Describe(v));
      EXPECT_NEAR(v.x, k.keyVertices[i].x, kEps);
      EXPECT_NEAR(v.z, k.keyVertices[i].z, kEps);
      EXPECT_NEAR(v.vectorA.x, k.keyVertices[i].vx, kEps);
      EXPECT_NEAR(v.vectorA.z, k.keyVertices[i].vz, kEps);
      EXPECT_EQ(v.flags, k.keyVertices[i].flags);
    }
    ExpectArcsAreSound(exact, k.unitVectors);
  }
}

TEST(MToolBuildProfile, LollipopWithFlutesOnTheBall) {
  // Flutes end on the ball (Lf 7 below the neck joint at 9): two arcs meet
  // at the flute point.
  MillHolder tool({MILL_LOLLIPOP, 10, 0, 7, 60, 0, 50, 10, 6});
  ASSERT_NE(tool.get(), nullptr);
  const TRACE_t* exact = tool->exactProfile;
  // After the head come the joint twice, an arc interior, the flute point, a second arc interior
  // and the tip.
  ASSERT_EQ(RingCount(exact), 7 + 6);
  EXPECT_EQ(TraceVertexAtIndex(exact, 7)->flags, 0);  // the joint is not the flute top
  const TRACEVERTEX_t* flutePoint = TraceVertexAtIndex(exact, 10);
  EXPECT_EQ(flutePoint->flags, kFlute);
  EXPECT_NEAR(flutePoint->z, 7, kEps);
  // The flute point is 2 above the ball's centre at height 5, so its radius is √(25 - 2²), about
  // 4.583.
  EXPECT_NEAR(flutePoint->x, -std::sqrt(25.0 - 4), kEps);
  EXPECT_EQ(TraceVertexAtIndex(exact, 9)->flags, kArc);
  EXPECT_EQ(TraceVertexAtIndex(exact, 11)->flags, kArc);
  // Each arc is checked with its own neighbours, so the flute point serves as the end of the first
  // and the start of the second.
  ExpectArcsAreSound(exact, false);
}

TEST(MToolBuildProfile, LollipopTorusWithFlutesBelowAWideNeck) {
  // Torus R 5, ρ 2 (centre circle at radius 3) under a neck of radius 4.8:
  // the joint lies 64° from the top of the section, the flute point at 90°.
  // Halfway from the top alone (45°) would lie above the joint.
  MillHolder tool({MILL_LOLLIPOP, 10, 0, 2, 60, 0, 50, 12, 9.6});
  ASSERT_NE(tool.get(), nullptr);
  // The angle of the joint comes from (4.8 - 3) / 2 = 0.9, whose arcsine is about 64°. The flutes
  // are 2 long, which is the height of the section's centre, so the flute point sits at the widest
  // radius, 5.
  ASSERT_EQ(MToolSetKeepType(MILL_LOLLIPOP, u"L", 1, 10, 2, 2, 60, 0, 0, 0, 0, 9.6, 12, 50, 0, nullptr, tool.get()), 0);
  const TRACE_t* exact = tool->exactProfile;
  // One vertex more than the ball needs: the torus ends its arc at (-3, 0) and then runs flat to
  // the axis.
  ASSERT_EQ(RingCount(exact), 7 + 7);
  const TRACEVERTEX_t* flutePoint = TraceVertexAtIndex(exact, 10);
  EXPECT_EQ(flutePoint->flags, kFlute);
  EXPECT_NEAR(flutePoint->x, -5, kEps);
  EXPECT_NEAR(flutePoint->z, 2, kEps);
  ExpectArcsAreSound(exact, false);
}

TEST(MToolDovetailTopRadius, WithAndWithoutCorner) {
  const double t = std::tan(M_PI / 3);
  // Without a corner the side narrows by the flute length over the tangent: 3 / tan 60° is about
  // 1.732, leaving 3.268.
  EXPECT_NEAR(MToolDovetailTopRadius(0, 5, 3, 60), 5 - 3 / t, kEps);
  EXPECT_NEAR(MToolDovetailTopRadius(0.5, 5, 3, 60), 4.133974596215561, kEps);
}

TEST(MToolBuildProfile, DovetailWithoutTopFails) {
  ScopedErrorRecorder recorder;
  MILLTOOL_t* tool = nullptr;
  // 60° over flutes of 30 narrows the radius 5 below zero.
  EXPECT_EQ(CreateMill({MILL_DOVETAIL, 10, 0, 30, 60, 60, 40}, &tool), ERR_FAILED);
  EXPECT_EQ(tool, nullptr);
}

// ---- Invariants on random tools --------------------------------------------------

// Distance in XZ from p to the exact outline (lines and three-point arcs).
double DistanceToOutline(const POINT3_t& p, const TRACE_t* exact) {
  // An outline without segments leaves this at infinity, so a distance check against it fails
  // instead of passing by default.
  double best = INFINITY;
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  while (TraceNextSegment(exact, &cursor, &seg)) {
    const POINT3_t a = TraceVertexPoint(seg.vtx0);
    if (seg.kind == TRACESEG_LINE) {
      const POINT3_t b = TraceVertexPoint(seg.vtx1);
      const POINT3_t d = MathSub(b, a);
      const double len2 = MathDot(d, d);
      // The projection is clamped so that points beyond an end measure to that end. Doubled corner
      // vertices give segments of zero length, where the division is skipped and the start point
      // is used.
      const double t = len2 > 0 ? std::clamp(MathDot(MathSub(p, a), d) / len2, 0.0, 1.0) : 0;
      best = std::min(best, MathDistance(p, MathAdd(a, MathScale(d, t))));
    } else if (seg.kind == TRACESEG_ARC) {
      const POINT3_t m = TraceVertexPoint(seg.vtx1), b = TraceVertexPoint(seg.vtx2);
      POINT3_t centre{};
      EXPECT_GE(TraceVerticesArcCentre(seg.vtx0, seg.vtx1, seg.vtx2, &centre), 0);
      const double r = MathDistance(centre, a);
      auto angle = [&](const POINT3_t& q) { return std::atan2(q.z - centre.z, q.x - centre.x); };
      // Counter-clockwise sweeps from the start to the interior, the end and p.
      auto sweep = [&](const POINT3_t& q) {
        // The difference of two atan2 results may be negative; adding a full turn brings the sweep
        // into one turn from the start.
        double s = angle(q) - angle(a);
        while (s < 0) s += 2 * M_PI;
        return s;
      };
      // The direction is read from the interior vertex: if a counter-clockwise sweep meets it
      // before the end, the arc runs that way. For a ball's arc from (-5, 5) to the origin the
      // sweeps are 45° and 90°, so it is counter-clockwise.
      const bool ccw = sweep(m) < sweep(b);
      const double toP = ccw ? sweep(p) : 2 * M_PI - sweep(p);
      const double toEnd = ccw ? sweep(b) : 2 * M_PI - sweep(b);
      // The distance to the circle counts only where p lies within the arc's sweep. Elsewhere the
      // nearest point is one of the ends.
      if (toP <= toEnd) best = std::min(best, std::fabs(MathDistance(centre, p) - r));
      // The ends are measured in every case. This also covers p in the direction of the start of a
      // clockwise arc, where the sweep comes out as a full turn instead of zero.
      best = std::min({best, MathDistance(p, a), MathDistance(p, b)});
    }
  }
  return best;
}

// Draws dimensions that fit together: radius 0.5 to 10, flutes one to five radii long, the
// shoulder no lower than the flutes and the total length at least 1 above it. The draws share one
// generator, so adding, removing or reordering one changes every later tool.
MillSpec RandomSpec(std::mt19937& random, int32_t family) {
  std::uniform_real_distribution<double> unit(0, 1);
  const double r = 0.5 + 9.5 * unit(random);
  const double flute = r * (1 + 4 * unit(random));
  const double shoulder = flute * (1 + unit(random));
  const double length = shoulder + 1 + 20 * unit(random);
  // From half to one and a half times the cutter, so the shoulder step occurs facing either way.
  const double shank = 2 * r * (0.5 + unit(random));
  const double angle = 1 + 40 * unit(random);
  switch (family) {
    case 0: return {MILL_FLAT, 2 * r, 0, flute, length, 0, shoulder, shank};
    case 1: return {MILL_FLAT, 2 * r, r, flute, length, 0, shoulder, shank};
    case 2: return {MILL_FLAT, 2 * r, r * (0.05 + 0.9 * unit(random)), flute, length, 0, shoulder, shank};
    case 3: return {MILL_FLAT, 0, 0, flute, length, angle, shoulder, shank};
    case 4: return {MILL_FLAT, 2 * r, 0, flute, length, angle, shoulder, shank};
    // The angle runs from 1° to 61°, so the tools fall on both sides of 45°, where the choice of
    // the arc's interior vertex changes.
    case 5: return {MILL_FLAT, 0, r, flute, length, 60 * unit(random) + 1, shoulder, shank};
    case 6: return {MILL_FLAT, 2 * r, r * unit(random) + 0.1, flute, length, angle, shoulder, shank};
    case 7: return {MILL_KEYSEAT, 2 * r, 0, flute, length, 0, shoulder, shank, r};
    case 8: return {MILL_CONCAVE_RADIUS, 2 * r, r * (0.2 + unit(random)), flute, length, 0, shoulder, shank};
    // Lollipops: flutes ending on the section or above it, necks on either
    // side of the torus's centre circle.
    case 9:
      // Flutes reach up to 3r while the ball is 2r high, so they end on it or above it. Length and
      // shoulder are raised by 2r to leave room for the ball, and the neck radius stays between
      // 0.1r and 0.9r.
      return {MILL_LOLLIPOP,        2 * r,          0,
              3 * r * unit(random), length + 2 * r, 0,
              shoulder + 2 * r,     shank,          r * (0.2 + 1.6 * unit(random))};
    default:
      // The section radius of 0.2r to 0.9r puts the centre circle between 0.1r and 0.8r, which the
      // neck radius may fall short of or exceed.
      return {MILL_LOLLIPOP,    2 * r, r * (0.2 + 0.7 * unit(random)), 3 * r * unit(random), length + 2 * r, 0,
              shoulder + 2 * r, shank, r * (0.2 + 1.6 * unit(random))};
  }
}

TEST(MToolBuildProfile, ProfileStaysWithinTheChordToleranceOfTheOutline) {
  // A fixed seed repeats the same tools on each run. The standard does not fix the results of
  // uniform_real_distribution, so another library may draw different ones.
  std::mt19937 random(27);
  for (int32_t i = 0; i < 300; ++i) {
    const int32_t family = i % 11;
    const MillSpec spec = RandomSpec(random, family);
    SCOPED_TRACE("tool " + std::to_string(i) + " family " + std::to_string(family));
    MillHolder tool;
    int32_t status = 0;
    if (spec.type == MILL_LOLLIPOP && spec.cornerRadius != 0) {
      // Torus sections exist only through the kept-type setter.
      ASSERT_EQ(CreateMill(spec, tool.address()), 0);
      status = MToolSetKeepType(MILL_LOLLIPOP, u"L", 1, spec.diameter, spec.cornerRadius, spec.fluteLength,
                                spec.overallLength, 0, 0, 0, 0, spec.neckDiameter, spec.shankDiameter,
                                spec.shoulderLength, 0, nullptr, tool.get());
    } else {
      status = CreateMill(spec, tool.address());
    }
    ASSERT_EQ(status, 0);
    // The torus built by the setter is allowed a coarser chord error than the tools that come
    // straight from the creator.
    const double tolerance = spec.type == MILL_LOLLIPOP && spec.cornerRadius != 0 ? 0.005 : 0.001;
    ExpectArcsAreSound(tool->exactProfile, spec.type != MILL_LOLLIPOP);
    const TRACE_t* profile = tool->profile;
    ASSERT_GT(RingCount(profile), 0);
    EXPECT_EQ(TraceAnyVertexFlag(profile, kArc), 0);
    const std::vector<POINT3_t> points = TracePositions(profile);
    EXPECT_NEAR(points.front().z, tool->overallLength, kEps);
    // Together with the check on the first point this fixes the direction: from the full length
    // down to the tip at the origin.
    EXPECT_NEAR(MathLength(points.back()), 0, kEps);
    for (size_t k = 0; k < points.size(); ++k) {
      ASSERT_TRUE(std::isfinite(points[k].x) && std::isfinite(points[k].z));
      // Each vertex must lie on the exact outline. Only the straight pieces between them may leave
      // it.
      EXPECT_LE(DistanceToOutline(points[k], tool->exactProfile), 1e-9) << k;
      if (k + 1 < points.size()) {
        // A chord between two points of one arc is farthest from it at its middle, so testing the
        // middle bounds the error of the whole piece.
        const POINT3_t middle = MathScale(MathAdd(points[k], points[k + 1]), 0.5);
        EXPECT_LE(DistanceToOutline(middle, tool->exactProfile), tolerance + 1e-9) << k;
      }
    }
  }
}

// ---- User profiles -----------------------------------------------------------------

void ExpectSamePositions(const TRACE_t* a, const TRACE_t* b) {
  const std::vector<POINT3_t> pa = TracePositions(a), pb = TracePositions(b);
  ASSERT_EQ(pa.size(), pb.size());
  // Positions must be identical, without a tolerance: the drawing is to be kept, not recalculated.
  for (size_t i = 0; i < pa.size(); ++i) EXPECT_EQ(MathDistance(pa[i], pb[i]), 0) << i;
}

// A half section drawn with radius along X and height along Y, from the tip
// centre out along the bottom, round a corner of radius 1, up the side and in
// across the top.
TRACE_t* DrawnSection() {
  const double c = 1 - kR2;
  // The corner's centre is (4, 1), so the vertex at 45° is (4 + 1/√2, 1 - 1/√2). The caller owns
  // the returned trace and frees it with RingFree.
  return TraceFromPoints({{0, 0, 0}, {4, 0, 0}, {4 + kR2, c, 0}, {5, 1, 0}, {5, 20, 0}, {0, 20, 0}},
                         {0, 0, kArc, 0, 0, 0});
}

TEST(MToolProfileUser, TurnsTheDrawingIntoTheProfilePlane) {
  TRACE_t* curve = DrawnSection();
  // A user curve may be as long as the tool: the flute check does not apply.
  MillHolder tool({MILL_USER_PROFILE, 10, 0, 20, 20, 0, 0}, curve);
  ASSERT_NE(tool.get(), nullptr);
  // The exact profile is the drawing itself, oriented upwards.
  ExpectSamePositions(tool->exactProfile, curve);
  const std::vector<POINT3_t> points = TracePositions(tool->profile);
  ASSERT_GT(points.size(), 8u);
  const TRACEVERTEX_t* first = TraceVertexAtIndex(tool->profile, 0);
  EXPECT_EQ(first->flags, kFlute);
  EXPECT_NEAR(first->x, 0, kEps);
  EXPECT_NEAR(first->z, 20, kEps);
  EXPECT_NEAR(MathLength(points.back()), 0, kEps);
  // Down the side at radius 5 the outline faces out.
  const TRACEVERTEX_t* side = TraceVertexAtIndex(tool->profile, 2);
  EXPECT_NEAR(side->x, -5, kEps);
  EXPECT_NEAR(side->z, 20, kEps);
  EXPECT_NEAR(side->vectorA.x, -1, kEps);
  EXPECT_NEAR(side->vectorA.z, 0, kEps);
  for (const POINT3_t& p : points) {
    // The drawing's height along Y has moved to z and its radius to negative x, so y must be
    // exactly 0.
    EXPECT_EQ(p.y, 0);
    EXPECT_LE(p.x, kEps);
  }
  RingFree(&curve);
}

TEST(MToolProfileUser, ACurveDrawnDownwardsIsTurnedRound) {
  TRACE_t* curve = DrawnSection();
  RingReverse(curve);
  MillHolder tool({MILL_USER_PROFILE, 10, 0, 20, 20, 0, 0}, curve);
  ASSERT_NE(tool.get(), nullptr);
  // Turning the drawing back restores the upward order, which is the order the tool must have
  // stored.
  RingReverse(curve);
  ExpectSamePositions(tool->exactProfile, curve);
  RingFree(&curve);
}

TEST(MToolProfileUser, RefusesClosedAndNonPlanarCurves) {
  struct Case {
    const char* label;
    std::vector<POINT3_t> points;
    int32_t code;
  };
  // The closed curve ends where it began. In the other one only the last point leaves the plane,
  // by 3 in z.
  const std::vector<Case> cases = {
      {"closed", {{0, 0, 0}, {5, 0, 0}, {5, 10, 0}, {0, 0, 0}}, ERR_MISSING_RECORD},
      {"not planar", {{0, 0, 0}, {5, 0, 0}, {5, 10, 0}, {0, 10, 3}}, ERR_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedErrorRecorder recorder;
    TRACE_t* curve = TraceFromPoints(c.points);
    MILLTOOL_t* tool = nullptr;
    EXPECT_EQ(CreateMill({MILL_USER_PROFILE, 10, 0, 10, 10, 0, 0}, &tool, curve), c.code);
    EXPECT_EQ(tool, nullptr);
    // The code reported first must be the one returned, so the cause is not hidden behind a later,
    // more general error.
    EXPECT_EQ(recorder.Codes().front(), c.code);
    RingFree(&curve);
  }
}

TEST(MToolProfileUser, WithoutACurveTheToolHasNoProfile) {
  MillHolder tool({MILL_USER_PROFILE, 10, 0, 20, 40, 0, 0});
  ASSERT_NE(tool.get(), nullptr);
  // A missing curve is no failure: the tool is created, and code that reads its traces has to
  // expect null.
  EXPECT_EQ(tool->profile, nullptr);
  EXPECT_EQ(tool->exactProfile, nullptr);
}

TEST(MToolSet, ReSettingAUserProfileFromItsOwnCurve) {
  TRACE_t* curve = DrawnSection();
  MillHolder tool({MILL_USER_PROFILE, 10, 0, 20, 20, 0, 0}, curve);
  // The tool is used on after the drawing is freed, so it must hold its own copies of the traces.
  RingFree(&curve);
  // Positions are copied out now because the rebuild replaces the trace they come from.
  const std::vector<POINT3_t> before = TracePositions(tool->profile);
  // The curve being built from is the one the rebuild replaces.
  ASSERT_EQ(MToolSet(MILL_USER_PROFILE, u"U", 1, 10, 0, 20, 20, 0, 0, 0, 0, 0, 0, 0, 0, tool->exactProfile, tool.get()),
            0);
  ASSERT_NE(tool->exactProfile, nullptr);
  // The six drawn vertices must survive, which shows that the source was read in full before it
  // was replaced.
  EXPECT_EQ(RingCount(tool->exactProfile), 6);
  const std::vector<POINT3_t> after = TracePositions(tool->profile);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.front().z, before.front().z);
  EXPECT_EQ(after.back().z, before.back().z);
}

}  // namespace
