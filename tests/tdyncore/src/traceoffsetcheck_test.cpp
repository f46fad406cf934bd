#include "traceoffsetcheck.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "cv.h"
#include "cvarctess.h"
#include "error.h"
#include "error_recorder.h"
#include "mathutil.h"
#include "trace_fixture.h"
#include "tracemeasure.h"
#include "traceseg.h"

namespace {

constexpr int32_t kInterior = TRACEVTX_ARC_INTERIOR;

// A closed axis-parallel rectangle, counter-clockwise unless clockwise.
std::vector<POINT3_t> Rectangle(double x0, double y0, double x1, double y1, bool clockwise = false) {
  std::vector<POINT3_t> points = {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}, {x0, y0, 0}};
  if (clockwise) return {points.rbegin(), points.rend()};
  return points;
}

// Areas of the list's traces in order (orientation folded in as a sign).
std::vector<double> SignedAreas(TRACELISTNODE_t* list) {
  std::vector<double> areas;
  TraceListForEach(list, [&](TRACELISTNODE_t* node) {
    double area = 0.0;
    int32_t orientation = 0;
    EXPECT_GE(TraceArea(node->trace, &area), 0);
    EXPECT_GE(TraceGetOrientation(node->trace, &orientation), 0);
    areas.push_back(area * orientation);
  });
  return areas;
}

TEST(TraceOffsetFilterCcw, KeepsInnerLoopsAndDropsClockwiseAndEnclosingOnes) {
  ScopedTraces traces;
  // Dumbbell: two lobes joined by a thin bar; its inward offset gives two
  // lobes, beside which a direct method may leave a clockwise loop and a loop
  // around both.
  TRACE_t* source = traces.Make(Rectangle(0, 0, 30, 10));
  TRACELISTNODE_t* list =
      TraceListFromTraces({TraceFromPoints(Rectangle(1, 1, 9, 9)), TraceFromPoints(Rectangle(12, 4, 14, 6, true)),
                           TraceFromPoints(Rectangle(0.5, 0.5, 29.5, 9.5)), TraceFromPoints(Rectangle(21, 1, 29, 9)),
                           TraceFromPoints(Rectangle(-1, -1, 31, 11))});
  ASSERT_EQ(TraceOffsetFilterResultsCCW(nullptr, 0.001, source, &list), 0);
  EXPECT_EQ(SignedAreas(list), (std::vector<double>{64.0, 64.0}));
  TraceListFree(&list);
}

TEST(TraceOffsetFilterCcw, DistanceDropsLoopsAtTheWrongDistanceAndOpenOnes) {
  ScopedTraces traces;
  TRACE_t* source = traces.Make(Rectangle(0, 0, 10, 10));
  std::vector<POINT3_t> open = Rectangle(2, 2, 8, 8);
  open.pop_back();
  TRACELISTNODE_t* list = TraceListFromTraces(
      {TraceFromPoints(Rectangle(2, 2, 8, 8)), TraceFromPoints(open), TraceFromPoints(Rectangle(3, 3, 7, 7))});
  const double dist = 2.0;
  ASSERT_EQ(TraceOffsetFilterResultsCCW(&dist, 0.001, source, &list), 0);
  EXPECT_EQ(SignedAreas(list), (std::vector<double>{36.0}));
  TraceListFree(&list);
}

TEST(TraceOffsetFilterCw, KeepsTheOuterLoopAndTheHoleOfAClosedMouth) {
  ScopedTraces traces;
  // A clockwise C whose outward offset closes the mouth: the outer loop, the
  // hole left in the mouth, and a stray counter-clockwise loop outside.
  TRACE_t* source = traces.Make(Rectangle(0, 0, 10, 10, true));
  TRACELISTNODE_t* list =
      TraceListFromTraces({TraceFromPoints(Rectangle(4, 4, 6, 6)), TraceFromPoints(Rectangle(-1, -1, 11, 11, true)),
                           TraceFromPoints(Rectangle(20, 20, 22, 22))});
  ASSERT_EQ(TraceOffsetFilterResultsCW(nullptr, 0.001, source, &list), 0);
  EXPECT_EQ(SignedAreas(list), (std::vector<double>{4.0, -144.0}));
  TraceListFree(&list);
}

TEST(TraceOffsetFilterCw, DropsClockwiseLoopsThatMissTheSourceOrLieInAnother) {
  ScopedTraces traces;
  TRACE_t* source = traces.Make(Rectangle(0, 0, 10, 10, true));
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints(Rectangle(-1, -1, 11, 11, true)),
                                               TraceFromPoints(Rectangle(-0.5, -0.5, 10.5, 10.5, true)),
                                               TraceFromPoints(Rectangle(30, 30, 40, 40, true))});
  ASSERT_EQ(TraceOffsetFilterResultsCW(nullptr, 0.001, source, &list), 0);
  EXPECT_EQ(SignedAreas(list), (std::vector<double>{-144.0}));
  TraceListFree(&list);
}

TEST(TraceOffsetFilter, EmptyListsAndBadArguments) {
  ScopedTraces traces;
  TRACE_t* source = traces.Make(Rectangle(0, 0, 10, 10));
  TRACELISTNODE_t* list = nullptr;
  EXPECT_EQ(TraceOffsetFilterResultsCCW(nullptr, 0.001, source, &list), 0);
  EXPECT_EQ(TraceOffsetFilterResultsCW(nullptr, 0.001, source, &list), 0);
  EXPECT_EQ(TraceOffsetDropWrongDistance(1.0, 0.001, nullptr, &list), 0);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceOffsetFilterResultsCCW(nullptr, 0.001, nullptr, &list), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TraceOffsetFilterResultsCW(nullptr, 0.001, source, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(errors.Codes(), (std::vector<int32_t>{ERR_BAD_ARGUMENT, ERR_BAD_ARGUMENT}));
}

// Many small loops against one long source (the source's grid is made once
// for all of them): the loops kept are those each distance check keeps.
TEST(TraceOffsetDropWrongDistance, KeepsWhatCheckingEachLoopKeeps) {
  std::mt19937 random(8383);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  ScopedTraces traces;
  std::vector<POINT3_t> spikes;
  for (int32_t i = 0; i < 400; ++i) {
    const double angle = 2 * M_PI * i / 400, radius = i % 2 == 0 ? 20 : 60 + 40 * unit(random);
    spikes.push_back({radius * std::cos(angle), radius * std::sin(angle), 0});
  }
  spikes.push_back(spikes.front());
  TRACE_t* source = traces.Make(spikes);
  std::vector<TRACE_t*> loops;
  std::vector<bool> expected;
  for (int32_t k = 0; k < 120; ++k) {
    const double angle = unit(random) * 2 * M_PI, radius = 10 + unit(random) * 100, side = 0.2 + unit(random) * 3;
    const double x = radius * std::cos(angle), y = radius * std::sin(angle);
    TRACE_t* loop = TraceFromPoints(Rectangle(x, y, x + side, y + side));
    int32_t verdict = 0;
    ASSERT_EQ(TraceOffsetCheckDistance(1.0, 0.5, source, loop, &verdict), 0);
    loops.push_back(loop);
    expected.push_back(verdict == 1);
  }
  TRACELISTNODE_t* list = TraceListFromTraces(loops);
  ASSERT_EQ(TraceOffsetDropWrongDistance(1.0, 0.5, source, &list), 0);
  std::vector<TRACE_t*> kept;
  for (size_t k = 0; k < loops.size(); ++k) {
    if (expected[k]) kept.push_back(loops[k]);
  }
  EXPECT_GT(kept.size(), 0u);
  EXPECT_LT(kept.size(), loops.size());
  std::vector<TRACE_t*> left;
  TraceListForEach(list, [&](TRACELISTNODE_t* node) { left.push_back(node->trace); });
  EXPECT_EQ(left, kept);
  TraceListFree(&list);
}

TEST(TraceOffsetCheckDistance, LoopOffsetByTwo) {
  ScopedTraces traces;
  TRACE_t* source = traces.Make(Rectangle(0, 0, 10, 10));
  TRACE_t* offset = traces.Make(Rectangle(2, 2, 8, 8));
  struct Case {
    double dist;
    int32_t distance;
    int32_t minDistance;
  };
  const Case cases[] = {{2.0, 1, 1}, {2.01, 0, 0}, {1.5, 0, 1}, {2.0009, 1, 1}};
  for (const Case& c : cases) {
    int32_t verdict = -5;
    ASSERT_EQ(TraceOffsetCheckDistance(c.dist, 0.001, source, offset, &verdict), 0);
    EXPECT_EQ(verdict, c.distance) << c.dist;
    ASSERT_EQ(TraceOffsetCheckMinDistance(c.dist, 0.001, source, offset, &verdict), 0);
    EXPECT_EQ(verdict, c.minDistance) << c.dist;
  }
}

TEST(TraceOffsetMinVertexDistance, MeasuresLinesAndArcsInPlanView) {
  ScopedTraces traces;
  // A half circle of radius 5 closed by its diameter, at height 0; the test
  // vertex stands 10 above the plane.
  TRACE_t* reference = traces.Make({{5, 0, 0}, {0, 5, 0}, {-5, 0, 0}, {5, 0, 0}}, {0, kInterior, 0, 0});
  struct Case {
    POINT3_t vertex;
    double distance;
    POINT3_t nearest;
  };
  const Case cases[] = {{{0, 4, 10}, 1.0, {0, 5, 0}},  // nearer the arc
                        {{0, 1, 10}, 1.0, {0, 0, 0}},  // nearer the diameter
                        {{0, 7, -3}, 2.0, {0, 5, 0}}};
  for (const Case& c : cases) {
    TRACE_t* test = traces.Make({c.vertex});
    double distance = 0.0;
    POINT3_t nearest{}, vertex{};
    ASSERT_EQ(TraceOffsetMinVertexDistance(reference, test, &distance, &nearest, &vertex), 0);
    EXPECT_NEAR(distance, c.distance, 1e-12);
    EXPECT_NEAR(nearest.x, c.nearest.x, 1e-12);
    EXPECT_NEAR(nearest.y, c.nearest.y, 1e-12);
    EXPECT_EQ(vertex.z, c.vertex.z);
  }
}

// Every test vertex against every reference segment, in that order; the
// first pair at the smallest XY distance wins.
struct AllPairsNearest {
  double distance = DBL_MAX;
  POINT3_t point{};
  POINT3_t vertex{};
};

AllPairsNearest MinVertexDistanceOfAllPairs(const TRACE_t* reference, const TRACE_t* test) {
  AllPairsNearest found;
  TraceForEachVertex(test, [&](const TRACEVERTEX_t& testVertex) {
    const POINT3_t p = TraceVertexPoint(&testVertex);
    RINGNODE_t* cursor = nullptr;
    TRACESEG_t seg{};
    while (TraceNextSegment(reference, &cursor, &seg)) {
      const POINT3_t p0 = TraceVertexPoint(seg.vtx0), p1 = TraceVertexPoint(seg.vtx1);
      POINT3_t nearest{};
      double t = 0.0, unused = 0.0;
      if (seg.kind == TRACESEG_LINE) {
        CvClosestPointOnSegment2D(&p, &p0, &p1, &nearest, &t, &unused);
      } else {
        const POINT3_t p2 = TraceVertexPoint(seg.vtx2);
        EXPECT_EQ(CvArcClosestPoint(seg.kind == TRACESEG_ARC ? 1 : 0, &p, &p0, &p1, &p2, &nearest, &t, &unused), 0);
      }
      const double distance = std::hypot(nearest.x - p.x, nearest.y - p.y);
      if (distance < found.distance) found = {distance, nearest, p};
    }
  });
  return found;
}

// TraceOffsetMinVertexDistance gives that pair's distance, point and vertex bit for bit.
void ExpectMinVertexDistanceOfAllPairs(const TRACE_t* reference, const TRACE_t* test) {
  const AllPairsNearest expected = MinVertexDistanceOfAllPairs(reference, test);
  double distance = 0.0;
  POINT3_t point{}, vertex{};
  ASSERT_EQ(TraceOffsetMinVertexDistance(reference, test, &distance, &point, &vertex), 0);
  EXPECT_EQ(distance, expected.distance);
  EXPECT_EQ(point.x, expected.point.x);
  EXPECT_EQ(point.y, expected.point.y);
  EXPECT_EQ(point.z, expected.point.z);
  EXPECT_EQ(vertex.x, expected.vertex.x);
  EXPECT_EQ(vertex.y, expected.vertex.y);
  EXPECT_EQ(vertex.z, expected.vertex.z);
}

// Seeded random references of hundreds of segments (lines, arcs, full
// circles, zero-length steps, ties on a lattice) and test traces near, across
// and far from them: the same distance, point and vertex, bit for bit, as
// measuring every pair.
TEST(TraceOffsetMinVertexDistance, ManyVerticesAsMeasuringEveryPair) {
  enum Layout { kWalk, kLattice, kFlat, kGear, kSpiky };
  std::mt19937 random(4711);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (Layout layout : {kWalk, kLattice, kFlat, kGear, kSpiky}) {
    for (int32_t round = 0; round < 6; ++round) {
      SCOPED_TRACE(testing::Message() << "layout " << layout << " round " << round);
      ScopedTraces traces;
      std::vector<POINT3_t> points;
      std::vector<int32_t> flags;
      const int32_t count = 100 + static_cast<int32_t>(unit(random) * 400);
      POINT3_t at{0, 0, 0};
      for (int32_t i = 0; i < count; ++i) {
        const double kind = unit(random);
        if (layout == kLattice) {
          at = {std::floor(unit(random) * 20), std::floor(unit(random) * 20), 0};
        } else if (layout == kFlat) {
          at = {unit(random) * 50, 3, 0};
        } else if (layout == kGear) {
          const double angle = 2 * M_PI * i / count;
          const double radius = i % 4 < 2 ? 10 : 9;
          at = {radius * std::cos(angle), radius * std::sin(angle), 0};
        } else if (layout == kSpiky) {
          // Long thin spikes: lines far longer than the cells they pass.
          const double angle = 2 * M_PI * i / count;
          const double radius = i % 2 == 0 ? 2 : 10 + 5 * unit(random);
          at = {radius * std::cos(angle), radius * std::sin(angle), 0};
        } else if (kind > 0.1) {
          at = {at.x + unit(random) * 2 - 1, at.y + unit(random) * 2 - 1, unit(random)};
        }
        points.push_back(at);
        // Some arcs and, rarely, two interior vertices in a row (a circle).
        const bool interior = layout == kWalk && i > 0 && i + 1 < count && kind > 0.8 && flags.back() != kInterior;
        flags.push_back(interior ? kInterior : 0);
      }
      if (layout == kWalk && count > 10) flags[5] = flags[6] = kInterior;
      TRACE_t* reference = traces.Make(points, flags);
      std::vector<POINT3_t> vertices;
      const int32_t testCount = 16 + static_cast<int32_t>(unit(random) * 200);
      for (int32_t i = 0; i < testCount; ++i) {
        const double where = unit(random);
        if (layout == kLattice) {
          vertices.push_back({std::floor(unit(random) * 40) / 2 + 0.25, std::floor(unit(random) * 40) / 2, 0});
        } else if (where < 0.1) {
          vertices.push_back({unit(random) * 1000 - 500, unit(random) * 1000 - 500, 0});  // far away
        } else if (where < 0.2 && !vertices.empty()) {
          vertices.push_back(vertices.back());  // ties between vertices
        } else {
          const POINT3_t& near = points[static_cast<size_t>(unit(random) * (count - 1))];
          vertices.push_back({near.x + unit(random) * 4 - 2, near.y + unit(random) * 4 - 2, unit(random)});
        }
      }
      TRACE_t* test = traces.Make(vertices);
      ExpectMinVertexDistanceOfAllPairs(reference, test);
    }
  }
}

// A lattice walked row by row from the top, so that of two rows at the same
// distance the upper one comes first, and vertices whose nearest segments lie
// many cells away: exact ties between segments and between vertices go to the
// first pair as when measuring every pair.
TEST(TraceOffsetMinVertexDistance, TiesAndDistantVerticesAsMeasuringEveryPair) {
  std::vector<POINT3_t> lattice;
  for (int32_t row = 30; row >= 0; --row) {
    const bool leftward = row % 2 == 1;
    for (int32_t k = 0; k <= 30; ++k) lattice.push_back({static_cast<double>(leftward ? 30 - k : k), 1.0 * row, 0});
  }
  // A polygon of 400 sides about the origin, its inside empty.
  std::vector<POINT3_t> polygon;
  for (int32_t k = 0; k <= 400; ++k)
    polygon.push_back({10 * std::cos(k * M_PI / 200), 10 * std::sin(k * M_PI / 200), 0});
  struct Case {
    const char* name;
    const std::vector<POINT3_t>* reference;
    std::vector<POINT3_t> vertices;
  };
  std::vector<Case> cases = {{"middle of a lattice square", &lattice, {}},
                             {"left of the lattice", &lattice, {}},
                             {"far below the lattice", &lattice, {}},
                             {"inside the polygon, far from it", &polygon, {}},
                             {"round the lattice's corners, just outside", &lattice, {}},
                             {"inside the polygon, the last vertex a little nearer", &polygon, {}}};
  for (int32_t i = 0; i < 16; ++i) {
    cases[0].vertices.push_back({10.5, 10.5, 0});
    cases[1].vertices.push_back({-5, 3.0 + i, 0});
    cases[2].vertices.push_back({15.25 + i, -40, 0});
    cases[3].vertices.push_back({0.1 * i, 0.3 - 0.05 * i, 0});
    // Bounds of a fraction of a cell at the grid's border cells.
    const double out = 0.05 + 0.01 * i;
    cases[4].vertices.push_back({i % 2 == 0 ? -out : 30 + out, i % 4 < 2 ? -out : 30 + out, 0});
    // 3.5 from the polygon, seven cells, then the last a tenth nearer: its
    // segment lies near the far end of the bound.
    const double radius = i < 15 ? 6.5 : 6.85;
    cases[5].vertices.push_back({radius * std::cos(0.4 * i), radius * std::sin(0.4 * i), 0});
  }
  ScopedTraces traces;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRACE_t* reference = traces.Make(*c.reference);
    TRACE_t* test = traces.Make(c.vertices);
    ExpectMinVertexDistanceOfAllPairs(reference, test);
  }
}

// Test traces whose vertices follow one another far closer than a grid cell,
// as an offset's do, so that runs of them share the segments looked at:
// loops at about a distance inside wavy references of lines and arcs, some
// vertices dipping nearer along the way, a spiral coming nearer at every
// vertex (the bound shrinks within a run, by a little each time), a loop on a
// lattice of exact ties. The same pair, bit for bit, as measuring
// every pair.
TEST(TraceOffsetMinVertexDistance, DenseTracesAsMeasuringEveryPair) {
  struct Case {
    const char* name;
    int32_t sides;   // of the reference
    double wave;     // radial amplitude of the reference's sides
    bool arcs;       // every fourth reference vertex inside an arc
    double spacing;  // between test vertices
    double jitter;   // radial amplitude of the test loop
    double snap;     // test vertices on a lattice of this step (0: none)
    double drift;    // radius gained over the test loop
  };
  const Case cases[] = {{"polygon, smooth loop", 90, 0.0, false, 0.05, 0.0, 0.0, 0.0},
                        {"wavy polygon, jittery loop", 300, 1.5, false, 0.04, 0.4, 0.0, 0.0},
                        {"arcs, jittery loop", 120, 0.8, true, 0.1, 0.3, 0.0, 0.0},
                        {"wavy polygon, sparse loop", 200, 1.0, false, 0.7, 0.2, 0.0, 0.0},
                        {"polygon, spiral", 90, 0.0, false, 0.05, 0.0, 0.0, 0.5},
                        {"arcs, spiral", 120, 0.0, true, 0.03, 0.0, 0.0, 0.5},
                        {"polygon, loop on a lattice", 64, 0.0, false, 0.03, 0.0, 0.125, 0.0}};
  std::mt19937 random(9127);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTraces traces;
    std::vector<POINT3_t> points;
    std::vector<int32_t> flags;
    for (int32_t k = 0; k <= c.sides; ++k) {
      const double angle = 2 * M_PI * k / c.sides;
      const double radius = 10 + c.wave * std::sin(7 * angle) * (k % 3 == 0 ? 1 : unit(random));
      points.push_back({radius * std::cos(angle), radius * std::sin(angle), 0});
      flags.push_back(c.arcs && k % 4 == 2 ? kInterior : 0);
    }
    points.back() = points.front();
    TRACE_t* reference = traces.Make(points, flags);
    std::vector<POINT3_t> vertices;
    const int32_t count = static_cast<int32_t>(2 * M_PI * 6 / c.spacing);
    for (int32_t k = 0; k < count; ++k) {
      const double angle = 2 * M_PI * k / count;
      double radius = 6 + c.drift * k / count + c.jitter * (unit(random) * 2 - 1);
      if (k % 97 == 50) radius += 2.5;  // a dip towards the reference
      POINT3_t at{radius * std::cos(angle), radius * std::sin(angle), 0};
      if (c.snap > 0) at = {std::round(at.x / c.snap) * c.snap, std::round(at.y / c.snap) * c.snap, 0};
      vertices.push_back(at);
    }
    TRACE_t* test = traces.Make(vertices);
    ExpectMinVertexDistanceOfAllPairs(reference, test);
  }
}

TEST(TraceOffsetMinVertexDistance, AgreesWithDenseSamplingOfArcs) {
  ScopedTraces traces;
  std::mt19937 random(22);
  std::uniform_real_distribution<double> coordinate(-10.0, 10.0);
  std::uniform_real_distribution<double> height(-3.0, 3.0);
  for (int32_t round = 0; round < 40; ++round) {
    // Quarter circle about a random centre, then a line back.
    const POINT3_t c{coordinate(random), coordinate(random), 0};
    const double r = 1.0 + std::fabs(coordinate(random));
    const double s = std::sqrt(0.5);
    TRACE_t* reference = traces.Make({{c.x + r, c.y, height(random)},
                                      {c.x + r * s, c.y + r * s, height(random)},
                                      {c.x, c.y + r, height(random)},
                                      {c.x - r, c.y - r, 0}},
                                     {0, kInterior, 0, 0});
    std::vector<POINT3_t> vertices;
    for (int32_t i = 0; i < 5; ++i) vertices.push_back({coordinate(random), coordinate(random), height(random)});
    TRACE_t* test = traces.Make(vertices);
    double distance = 0.0;
    ASSERT_EQ(TraceOffsetMinVertexDistance(reference, test, &distance, nullptr, nullptr), 0);
    // Sampled on the circle and the line, in plan view.
    double sampled = DBL_MAX;
    for (const POINT3_t& v : vertices) {
      for (int32_t k = 0; k <= 20000; ++k) {
        const double a = M_PI / 2.0 * k / 20000.0;
        sampled = std::min(sampled, std::hypot(v.x - c.x - r * std::cos(a), v.y - c.y - r * std::sin(a)));
        const double t = k / 20000.0;
        const double lx = c.x + t * (-r), ly = c.y + r + t * (-2.0 * r);
        sampled = std::min(sampled, std::hypot(v.x - lx, v.y - ly));
      }
    }
    EXPECT_LE(distance, sampled + 1e-9);
    EXPECT_GE(distance, sampled - 1e-3 * r);
  }
}

TEST(TraceOffsetCheckClearance, TwoVertexTraceIsMeasuredAsItsWholeSegment) {
  ScopedTraces traces;
  TRACE_t* reference = traces.Make(Rectangle(0, 0, 10, 10));
  struct Case {
    std::vector<POINT3_t> test;
    int32_t verdict;
  };
  const Case cases[] = {
      {{{-0.5, 1, 0}, {5, 5, 0}, {10.5, 1, 0}}, 0},  // a longer trace by its vertices
      // Crosses the reference near both ends; the chord midpoint (5, 1.1)
      // lies 1.1 from it.
      {{{-0.5, 1, 0}, {10.5, 1.2, 0}}, 0},
      {{{2, 2, 0}, {8, 3, 0}}, 1},
      {{{0.5, 5, 0}, {5, 5, 0}}, 0},  // an end too near
      {{{5, 5, 0}}, 0},               // too short to test
  };
  for (const Case& c : cases) {
    int32_t verdict = -5;
    ASSERT_EQ(TraceOffsetCheckClearance(1.0, 0.001, reference, traces.Make(c.test), &verdict), 0);
    EXPECT_EQ(verdict, c.verdict) << c.test.front().x << "," << c.test.front().y;
  }
}

// The prepared form gives the verdicts of the plain test, on a reference
// large enough for its grid (a many-sided circle, a long wall that spans
// many cells, an arc) and on one too small for it; measuring segments whole,
// it fails where the plain test fails one of the test's segments alone
// (short segments read from the grid, long ones past many cells).
TEST(TraceOffsetClearance, PreparedVerdictsAreThoseOfThePlainTest) {
  ScopedTraces traces;
  std::vector<POINT3_t> big;
  for (int32_t k = 0; k <= 400; ++k) {
    const double angle = 2.0 * M_PI * k / 400;
    big.push_back({20.0 + 8.0 * std::cos(angle), 20.0 + 8.0 * std::sin(angle), 0});
  }
  const TRACE_t* references[] = {
      traces.Make(big),
      traces.Make({{-30, -5, 0}, {70, -5, 0}, {60, 5, 0}, {62, 8, 0}, {64, 5, 0}}, {0, 0, 0, kInterior, 0}),
      traces.Make(Rectangle(0, 0, 10, 10)),
  };
  std::mt19937 random(91);
  std::uniform_real_distribution<double> where(-35.0, 75.0);
  std::uniform_real_distribution<double> offset(-1.5, 1.5);
  const double dist = 1.0, tol = 0.001;
  for (const TRACE_t* reference : references) {
    TRACECLEARANCE_t* clearance = nullptr;
    ASSERT_EQ(TraceOffsetClearanceCreate(dist, tol, reference, &clearance), 0);
    int32_t counts[2] = {0, 0};
    int32_t segmentsCaught = 0;  // tests whose vertices keep clear but a segment does not
    for (int32_t n = 0; n < 600; ++n) {
      // Near a reference vertex (some exactly at the limit), or anywhere.
      POINT3_t at{where(random), where(random) / 2.0 + 20.0, 0};
      if (n % 2 == 0) {
        POINT3_t vertex{};
        int32_t pick = static_cast<int32_t>(random() % static_cast<uint32_t>(RingCount(reference)));
        TraceForEachVertex(reference, [&](const TRACEVERTEX_t& v) {
          if (pick-- == 0) vertex = TraceVertexPoint(&v);
        });
        at = {vertex.x + offset(random), vertex.y + (n % 4 == 0 ? dist - tol : offset(random)), 0};
      }
      const int32_t size = 1 + static_cast<int32_t>(random() % 5);
      std::vector<POINT3_t> points;
      std::vector<int32_t> flags;
      for (int32_t k = 0; k < size; ++k) {
        points.push_back({at.x + (n % 7 == 0 ? 9.0 : 0.7) * k, at.y + offset(random) / 3.0, 0});
        flags.push_back(k == 0 && n % 3 == 0 ? TRACEVTX_SPLIT : (size == 3 && k == 1 && n % 5 == 0 ? kInterior : 0));
      }
      const TRACE_t* test = traces.Make(points, flags);
      int32_t plain = -5, prepared = -5;
      ASSERT_EQ(TraceOffsetCheckClearance(dist, tol, reference, test, &plain), 0);
      ASSERT_EQ(TraceOffsetClearanceCheck(clearance, test, &prepared), 0);
      ASSERT_EQ(prepared, plain) << "case " << n;
      ++counts[plain];
      int32_t wholeSegments = size >= 2 ? 1 : 0;
      for (int32_t k = 0; k + 1 < size; ++k) {
        int32_t alone = -5;
        ASSERT_EQ(TraceOffsetCheckClearance(dist, tol, reference, traces.Make({points[k], points[k + 1]}), &alone), 0);
        wholeSegments = std::min(wholeSegments, alone);
      }
      int32_t segments = -5;
      ASSERT_EQ(TraceOffsetClearanceCheckSegments(clearance, test, &segments), 0);
      ASSERT_EQ(segments, wholeSegments) << "case " << n;
      segmentsCaught += segments < plain ? 1 : 0;
    }
    EXPECT_GT(counts[0], 50);
    EXPECT_GT(counts[1], 50);
    EXPECT_GT(segmentsCaught, 0);
    TraceOffsetClearanceFree(&clearance);
    EXPECT_EQ(clearance, nullptr);
  }
}

TEST(TraceOffsetClearance, NullArgumentsAreRefused) {
  ScopedTraces traces;
  const TRACE_t* reference = traces.Make(Rectangle(0, 0, 10, 10));
  TRACECLEARANCE_t* clearance = nullptr;
  int32_t verdict = -5;
  {
    ScopedErrorRecorder errors;
    EXPECT_EQ(TraceOffsetClearanceCreate(1.0, 0.001, nullptr, &clearance), ERR_BAD_ARGUMENT);
    EXPECT_EQ(TraceOffsetClearanceCreate(1.0, 0.001, reference, nullptr), ERR_BAD_ARGUMENT);
    EXPECT_EQ(TraceOffsetClearanceCheck(nullptr, reference, &verdict), ERR_BAD_ARGUMENT);
  }
  ASSERT_EQ(TraceOffsetClearanceCreate(1.0, 0.001, reference, &clearance), 0);
  {
    ScopedErrorRecorder errors;
    EXPECT_EQ(TraceOffsetClearanceCheck(clearance, nullptr, &verdict), ERR_BAD_ARGUMENT);
    EXPECT_EQ(TraceOffsetClearanceCheck(clearance, reference, nullptr), ERR_BAD_ARGUMENT);
    EXPECT_EQ(TraceOffsetClearanceCheckSegments(nullptr, reference, &verdict), ERR_BAD_ARGUMENT);
    EXPECT_EQ(TraceOffsetClearanceCheckSegments(clearance, nullptr, &verdict), ERR_BAD_ARGUMENT);
    EXPECT_EQ(TraceOffsetClearanceCheckSegments(clearance, reference, nullptr), ERR_BAD_ARGUMENT);
  }
  TraceOffsetClearanceFree(&clearance);
  TraceOffsetClearanceFree(nullptr);
}

TEST(TraceOffsetCheckClearance, SplitEndsOfLongerTracesAreLeftOutAndArcsTessellated) {
  ScopedTraces traces;
  TRACE_t* reference = traces.Make(Rectangle(0, 0, 10, 10));
  TRACE_t* split = traces.Make({{0.5, 5, 0}, {3, 5, 0}, {5, 5, 0}}, {TRACEVTX_SPLIT, 0, 0});
  int32_t verdict = -5;
  ASSERT_EQ(TraceOffsetCheckClearance(1.0, 0.001, reference, split, &verdict), 0);
  EXPECT_EQ(verdict, 1);
  // An arc bulging towards the reference: its vertices keep clear, its middle does not.
  TRACE_t* arc = traces.Make({{2, 2, 0}, {5, 9.5, 0}, {8, 2, 0}}, {0, kInterior, 0});
  ASSERT_EQ(TraceOffsetCheckClearance(1.0, 0.001, reference, arc, &verdict), 0);
  EXPECT_EQ(verdict, 0);
  ASSERT_EQ(TraceOffsetCheckVertexClearance(1.0, 0.001, reference, arc, &verdict), 0);
  EXPECT_EQ(verdict, 0);
  ASSERT_EQ(TraceOffsetCheckChordMidClearance(1.0, 0.001, reference, arc, &verdict), 0);
  EXPECT_EQ(verdict, 1);
}

// The vertex test measures to the reference's curves: an arc whose top lies
// between its vertices (and so above their box) holds a vertex over the top
// off; limit dist - tol = 1.999.
TEST(TraceOffsetCheckVertexClearance, ArcTopAndLimitTable) {
  ScopedTraces traces;
  // Radius 5 about (5, 0), from 120 degrees through 60 to 0: its top (5, 5)
  // is no vertex, the vertices reach y 4.33 only.
  const double c60 = 0.5, s60 = std::sqrt(0.75);
  TRACE_t* reference =
      traces.Make({{5 - 5 * c60, 5 * s60, 0}, {5 + 5 * c60, 5 * s60, 0}, {10, 0, 0}}, {0, TRACEVTX_ARC_INTERIOR, 0});
  struct Case {
    const char* name;
    std::vector<POINT3_t> test;
    int32_t verdict;
  } cases[] = {
      {"over the top", {{5, 6.9, 0}}, 0},
      {"just beyond the limit", {{5, 5 + 1.9995, 0}}, 1},
      {"just within the limit", {{5, 5 + 1.9985, 0}}, 0},
      {"far from every part", {{40, 40, 0}, {-30, -25, 0}}, 1},
      {"the last vertex decides", {{40, 40, 0}, {30, 0, 0}, {5, 6.5, 0}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t verdict = -5;
    ASSERT_EQ(TraceOffsetCheckVertexClearance(2.0, 0.001, reference, traces.Make(c.test), &verdict), 0);
    EXPECT_EQ(verdict, c.verdict);
  }
}

// A vertex exactly at the limit (distance less tolerance) is clear; one a
// rounding step nearer is not.
TEST(TraceOffsetCheckVertexClearance, ExactlyAtTheLimit) {
  ScopedTraces traces;
  TRACE_t* reference = traces.Make({{0, 0, 0}, {10, 0, 0}});
  const struct {
    double y;
    int32_t verdict;
  } cases[] = {{1.5, 1}, {std::nextafter(1.5, 0.0), 0}, {std::nextafter(1.5, 2.0), 1}, {-1.5, 1}, {0.0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.y);
    int32_t verdict = -5;
    ASSERT_EQ(TraceOffsetCheckVertexClearance(2.0, 0.5, reference, traces.Make({{5, c.y, 0}}), &verdict), 0);
    EXPECT_EQ(verdict, c.verdict);
  }
}

TEST(TraceOffsetCheckSpacingAndReach, Table) {
  ScopedTraces traces;
  TRACE_t* reference = traces.Make({{0, 0, 0}, {10, 0, 0}});
  TRACE_t* plain = traces.Make({{1, 1.5, 0}, {9, 3, 0}});
  TRACE_t* split = traces.Make({{1, 1.5, 0}, {9, 3, 0}}, {TRACEVTX_SPLIT, 0});
  int32_t verdict = -5;
  ASSERT_EQ(TraceOffsetCheckVertexSpacing(2.0, reference, plain, &verdict), 0);
  EXPECT_EQ(verdict, 0);
  ASSERT_EQ(TraceOffsetCheckVertexSpacing(2.0, reference, split, &verdict), 0);
  EXPECT_EQ(verdict, 1);
  ASSERT_EQ(TraceOffsetCheckReach(2.9, 0.1, reference, plain, &verdict), 0);
  EXPECT_EQ(verdict, 1);
  ASSERT_EQ(TraceOffsetCheckReach(3.0, 0.1, reference, plain, &verdict), 0);
  EXPECT_EQ(verdict, 0);
  TRACE_t* lonePoint = traces.Make({{0, 0, 0}});
  ASSERT_EQ(TraceOffsetCheckReach(0.0, 0.0, lonePoint, plain, &verdict), 0);
  EXPECT_EQ(verdict, 0);
}

TEST(TraceOffsetTraceInsideTrace, InsideOutsideAndOnTheBoundary) {
  ScopedTraces traces;
  TRACE_t* b = traces.Make(Rectangle(0, 0, 10, 10));
  struct Case {
    std::vector<POINT3_t> a;
    int32_t verdict;
  };
  const Case cases[] = {{Rectangle(2, 2, 8, 8), 1},
                        {Rectangle(12, 2, 18, 8), 0},
                        {{{0, 0, 0}, {10, 0, 0}}, -1},
                        {{{2, 5, 0}, {20, 5, 0}}, 0}};
  for (const Case& c : cases) {
    int32_t verdict = -5;
    ASSERT_EQ(TraceOffsetTraceInsideTrace(traces.Make(c.a), b, &verdict), 0);
    EXPECT_EQ(verdict, c.verdict);
  }
}

TEST(TraceOffsetSideOfTrace, NearerEndDecides) {
  ScopedTraces traces;
  TRACE_t* p = traces.Make({{0, 0, 0}, {10, 0, 0}});
  struct Case {
    std::vector<POINT3_t> q;
    int32_t side;
    double distance;
  };
  const Case cases[] = {{{{0, 3, 0}, {5, 20, 0}}, 1, 3.0},
                        {{{5, 20, 0}, {0, -4, 0}}, 0, 4.0},
                        {{{0, 2, 0}, {0, -2, 0}}, 1, 2.0}};  // a tie takes the start
  for (const Case& c : cases) {
    int32_t side = -5;
    double distance = 0.0;
    ASSERT_EQ(TraceOffsetSideOfTrace(p, traces.Make(c.q), &side, &distance), 0);
    EXPECT_EQ(side, c.side);
    EXPECT_DOUBLE_EQ(distance, c.distance);
  }
}

TEST(TraceOffsetRemoveSelfIntersections, CopiesALoopWithoutCrossings) {
  ScopedTraces traces;
  TRACE_t* source = traces.Make(Rectangle(0, 0, 10, 10));
  TRACE_t* out = nullptr;
  ASSERT_EQ(TraceOffsetRemoveSelfIntersections(source, &out), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_NE(out, source);
  ExpectTracePositionsEqual(TracePositions(out), TracePositions(source));
  RingFree(&out);
}

TEST(TraceOffsetRemoveSelfIntersections, KeepsTheLongestLoopStartedNearTheSource) {
  ScopedTraces traces;
  // A square with a small loop made where an inner corner overshoots.
  TRACE_t* source = traces.Make(
      {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {3, 10, 0}, {3, 11, 0}, {4, 11, 0}, {4, 9, 0}, {0, 9, 0}, {0, 0, 0}});
  TRACE_t* out = nullptr;
  ASSERT_EQ(TraceOffsetRemoveSelfIntersections(source, &out), 0);
  ASSERT_NE(out, nullptr);
  traces.Add(out);
  EXPECT_TRUE(TraceIsClosedXY(out));
  double area = 0.0;
  ASSERT_EQ(TraceArea(out, &area), 0);
  EXPECT_NEAR(area, 96.0, 1e-9);  // without the unit loop above the top edge
  const POINT3_t start = TracePositions(out).front();
  EXPECT_NEAR(start.x, 0.0, 1e-9);
  EXPECT_NEAR(start.y, 0.0, 1e-9);
}

TEST(TraceOffsetCheck, NullTracesGiveBadArgument) {
  ScopedTraces traces;
  TRACE_t* t = traces.Make(Rectangle(0, 0, 1, 1));
  int32_t verdict = 7;
  double distance = 0.0;
  TRACE_t* out = reinterpret_cast<TRACE_t*>(&distance);
  ScopedErrorRecorder errors;
  const int32_t codes[] = {
      TraceOffsetMinVertexDistance(nullptr, t, &distance, nullptr, nullptr),
      TraceOffsetCheckDistance(1, 0, t, nullptr, &verdict),
      TraceOffsetCheckMinDistance(1, 0, nullptr, t, &verdict),
      TraceOffsetCheckClearance(1, 0, t, nullptr, &verdict),
      TraceOffsetCheckVertexClearance(1, 0, nullptr, t, &verdict),
      TraceOffsetCheckChordMidClearance(1, 0, t, nullptr, &verdict),
      TraceOffsetCheckVertexSpacing(1, nullptr, t, &verdict),
      TraceOffsetCheckReach(1, 0, t, nullptr, &verdict),
      TraceOffsetTraceInsideTrace(nullptr, t, &verdict),
      TraceOffsetSideOfTrace(t, nullptr, &verdict, nullptr),
      TraceOffsetRemoveSelfIntersections(nullptr, &out),
  };
  for (int32_t code : codes) EXPECT_EQ(code, ERR_BAD_ARGUMENT);
  EXPECT_EQ(verdict, 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_FALSE(errors.Codes().empty());
}

}  // namespace
