#include "traceoffsetclosed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "alloc.h"
#include "cvarc.h"
#include "error.h"
#include "error_recorder.h"
#include "mathutil.h"
#include "offset_fixture.h"
#include "progress_monitor_fixture.h"
#include "trace_fixture.h"
#include "traceclean.h"
#include "tracecross.h"
#include "tracemeasure.h"
#include "traceoffsetcheck.h"
#include "tracepolyline.h"

namespace {

constexpr double kTol = 0.001;

std::vector<std::vector<POINT3_t>> LoopsOf(const TRACELISTNODE_t* list) {
  std::vector<std::vector<POINT3_t>> loops;
  TraceListForEach(const_cast<TRACELISTNODE_t*>(list),
                   [&](TRACELISTNODE_t* node) { loops.push_back(TracePositions(node->trace)); });
  return loops;
}

std::vector<int32_t> FlagsOf(const TRACE_t* trace) {
  std::vector<int32_t> flags;
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& v) { flags.push_back(v.flags); });
  return flags;
}

bool IsClosed(const std::vector<POINT3_t>& loop) {
  return loop.size() > 2 && loop.front().x == loop.back().x && loop.front().y == loop.back().y;
}

// Every vertex of every loop lies at dist from the polygon within slack.
void ExpectAtDistance(const TRACELISTNODE_t* list, const Polygon& polygon, double dist, double slack) {
  for (const auto& loop : LoopsOf(list)) {
    for (const POINT3_t& p : loop) {
      ASSERT_NEAR(DistanceToPolygonXY(p, polygon), dist, slack) << p.x << ", " << p.y;
    }
  }
}

// Positions of a closed loop without its closing repeat.
Polygon Open(const std::vector<POINT3_t>& loop) { return Polygon(loop.begin(), loop.end() - 1); }

// ---- The main entry --------------------------------------------------------

TEST(TraceOffsetTrace, SquareInwardsIsTheSmallerSquare) {
  TRACE_t* square = ClosedTrace(SquarePolygon(10));
  TRACELISTNODE_t* results = nullptr;
  ASSERT_EQ(TraceOffsetTrace(TRACEOFFSET_LEFT, 1, kTol, nullptr, square, &results, nullptr), 0);
  const auto loops = LoopsOf(results);
  ASSERT_EQ(loops.size(), 1u);
  ASSERT_TRUE(IsClosed(loops[0]));
  EXPECT_NEAR(SignedAreaXY(Open(loops[0])), 64.0, 1e-9);
  for (const POINT3_t& p : loops[0]) {
    EXPECT_TRUE(std::fabs(p.x - 1) < 1e-9 || std::fabs(p.x - 9) < 1e-9);
    EXPECT_TRUE(std::fabs(p.y - 1) < 1e-9 || std::fabs(p.y - 9) < 1e-9);
  }
  // The direct method made it: its vertices carry the offset flag.
  for (int32_t flags : FlagsOf(results->trace)) EXPECT_TRUE(flags & TRACEVTX_OFFSET);
  TraceListFree(&results);
  RingFree(&square);
}

TEST(TraceOffsetTrace, SquareOutwardsHasQuarterCirclesOfCornerVertices) {
  TRACE_t* square = ClosedTrace(SquarePolygon(10));
  TRACELISTNODE_t* results = nullptr;
  ASSERT_EQ(TraceOffsetTrace(TRACEOFFSET_RIGHT, 1, kTol, nullptr, square, &results, nullptr), 0);
  ASSERT_EQ(TraceListCount(results), 1);
  const std::vector<POINT3_t> loop = TracePositions(results->trace);
  const std::vector<int32_t> flags = FlagsOf(results->trace);
  ASSERT_TRUE(IsClosed(loop));
  EXPECT_GT(SignedAreaXY(Open(loop)), 0.0);  // runs like the source
  const Polygon corners = SquarePolygon(10);
  int32_t cornerVertices = 0;
  std::vector<int32_t> perCorner(4, 0);
  for (size_t i = 0; i < loop.size(); ++i) {
    EXPECT_NEAR(DistanceToPolygonXY(loop[i], corners), 1.0, 1e-9);
    if (!(flags[i] & TRACEVTX_CORNER)) continue;
    ++cornerVertices;
    for (int32_t c = 0; c < 4; ++c) {
      if (std::hypot(loop[i].x - corners[c].x, loop[i].y - corners[c].y) < 1.0 + 1e-9) ++perCorner[c];
    }
  }
  EXPECT_EQ(cornerVertices, 72);
  EXPECT_EQ(perCorner, std::vector<int32_t>(4, 18));
  // The straight sides: pairs of consecutive plain vertices 10 apart.
  int32_t sides = 0;
  for (size_t i = 0; i + 1 < loop.size(); ++i) {
    if (std::fabs(std::hypot(loop[i + 1].x - loop[i].x, loop[i + 1].y - loop[i].y) - 10.0) < 1e-9) ++sides;
  }
  EXPECT_EQ(sides, 4);
  TraceListFree(&results);
  RingFree(&square);
}

TEST(TraceOffsetTrace, DumbbellInwardsGivesTwoLoops) {
  const Polygon dumbbell = DumbbellPolygon(10, 2, 6);
  TRACE_t* trace = ClosedTrace(dumbbell);
  TRACELISTNODE_t* results = nullptr;
  ASSERT_EQ(TraceOffsetTrace(TRACEOFFSET_LEFT, 1.5, kTol, nullptr, trace, &results, nullptr), 0);
  const auto loops = LoopsOf(results);
  ASSERT_EQ(loops.size(), 2u);
  for (const auto& loop : loops) {
    EXPECT_TRUE(IsClosed(loop));
    // A 7 x 7 square with a bump towards the neck, where the rounded offsets
    // of the neck's corners meet.
    const double area = SignedAreaXY(Open(loop));
    EXPECT_GT(area, 49.0);
    EXPECT_LT(area, 50.0);
  }
  // Where two corner arcs meet, the vertex is a crossing of their chords.
  ExpectAtDistance(results, dumbbell, 1.5, kTol);
  TraceListFree(&results);
  RingFree(&trace);
}

TEST(TraceOffsetTrace, InwardsBeyondTheInscribedRadiusGivesNothing) {
  TRACE_t* square = ClosedTrace(SquarePolygon(10));
  TRACELISTNODE_t* results = nullptr;
  EXPECT_EQ(TraceOffsetTrace(TRACEOFFSET_LEFT, 6, kTol, nullptr, square, &results, nullptr), 0);
  EXPECT_EQ(results, nullptr);
  RingFree(&square);
}

TEST(TraceOffsetTrace, CancelBeforeTheFirstAttemptGivesMinus20AndNothing) {
  TRACE_t* square = ClosedTrace(SquarePolygon(10));
  FakeProgressMonitor monitor(1);
  TRACELISTNODE_t* results = nullptr;
  ScopedErrorRecorder recorder;
  EXPECT_EQ(TraceOffsetTrace(TRACEOFFSET_LEFT, 1, kTol, nullptr, square, &results, &monitor), ERR_CANCELLED);
  EXPECT_EQ(results, nullptr);
  EXPECT_EQ(monitor.CancelQueries(), 1);
  EXPECT_EQ(monitor.StartCalls(), 0);
  ASSERT_FALSE(recorder.Codes().empty());
  EXPECT_EQ(recorder.Codes().front(), ERR_CANCELLED);
  RingFree(&square);
}

TEST(TraceOffsetTrace, AsksTheMonitorOnlyBeforeAttempts) {
  TRACE_t* square = ClosedTrace(SquarePolygon(10));
  FakeProgressMonitor monitor;
  TRACELISTNODE_t* results = nullptr;
  ASSERT_EQ(TraceOffsetTrace(TRACEOFFSET_LEFT, 1, kTol, nullptr, square, &results, &monitor), 0);
  EXPECT_EQ(TraceListCount(results), 1);
  EXPECT_EQ(monitor.CancelQueries(), 1);  // the first attempt gave the loop
  TraceListFree(&results);
  RingFree(&square);
}

TEST(TraceOffsetTrace, TinyLoopTakesTheRetryPath) {
  // Area 9e-6 lies below 10 x TOL_POINT: the merged direct method rounds the
  // loop's start with cap vertices, which only the retry path makes.
  TRACE_t* tiny = ClosedTrace(SquarePolygon(0.003));
  TRACELISTNODE_t* results = nullptr;
  ASSERT_EQ(TraceOffsetTrace(TRACEOFFSET_RIGHT, 1, kTol, nullptr, tiny, &results, nullptr), 0);
  ASSERT_EQ(TraceListCount(results), 1);
  const std::vector<int32_t> flags = FlagsOf(results->trace);
  EXPECT_TRUE(std::any_of(flags.begin(), flags.end(), [](int32_t f) { return f & TRACEVTX_CAP; }));
  EXPECT_GT(SignedAreaXY(Open(TracePositions(results->trace))), 0.0);
  ExpectAtDistance(results, SquarePolygon(0.003), 1.0, 1e-9);
  TraceListFree(&results);
  RingFree(&tiny);
}

TEST(TraceOffsetTrace, UntangledSourceTooSmallGivesNothing) {
  // A bow tie of two lobes: untangling keeps one lobe, whose area lies below
  // simpTol^2 when the simplification tolerance is large.
  TRACE_t* bowTie = ClosedTrace({{0, 0, 0}, {0.01, 0.01, 0}, {0.01, 0, 0}, {0, 0.01, 0}});
  const double maxSimplify = 0.5;
  TRACELISTNODE_t* results = nullptr;
  EXPECT_EQ(TraceOffsetTrace(TRACEOFFSET_RIGHT, 1, 1.0, &maxSimplify, bowTie, &results, nullptr), 0);
  EXPECT_EQ(results, nullptr);
  RingFree(&bowTie);
}

TEST(TraceOffsetTrace, NullTraceGivesNothingNullOutputIsRefused) {
  TRACELISTNODE_t* results = reinterpret_cast<TRACELISTNODE_t*>(0x1);
  EXPECT_EQ(TraceOffsetTrace(TRACEOFFSET_LEFT, 1, kTol, nullptr, nullptr, &results, nullptr), 0);
  EXPECT_EQ(results, nullptr);
  TRACE_t* square = ClosedTrace(SquarePolygon(10));
  ScopedErrorRecorder recorder;
  EXPECT_EQ(TraceOffsetTrace(TRACEOFFSET_LEFT, 1, kTol, nullptr, square, nullptr, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(recorder.Codes(), std::vector<int32_t>{ERR_BAD_ARGUMENT});
  RingFree(&square);
}

TEST(TraceOffsetTrace, SourceStaysAsItWas) {
  TRACE_t* square = ClosedTrace(Reversed(SquarePolygon(10)));
  const std::vector<POINT3_t> before = TracePositions(square);
  for (int32_t side : {TRACEOFFSET_LEFT, TRACEOFFSET_RIGHT}) {
    TRACELISTNODE_t* results = nullptr;
    ASSERT_EQ(TraceOffsetTrace(side, 1, kTol, nullptr, square, &results, nullptr), 0);
    TraceListFree(&results);
    ExpectTracePositionsEqual(TracePositions(square), before);
  }
  RingFree(&square);
}

// Flat arcs cut by a chord tolerance: the loops are those of TraceOffsetTrace
// with fewer vertices, every vertex and chord middle at dist or at most the
// chord tolerance nearer (a chord bulging less than the tolerance
// asks is one chord; a wider arc takes several).
TEST(TraceOffsetTraceFewChords, FlatArcsKeepWithinTheChordTolerance) {
  constexpr double kRounding = 1e-7;  // of the diagram's points
  struct Case {
    Polygon polygon;
    int32_t side;
    double dist;
    double chordTol;
  };
  std::mt19937 random(84);
  const Case cases[] = {
      {Reversed(RegularPolygon(64, 20)), TRACEOFFSET_LEFT, 5, 0.01},   // one chord an arc
      {Reversed(RegularPolygon(64, 20)), TRACEOFFSET_LEFT, 5, 0.001},  // three
      {RegularPolygon(32, 10), TRACEOFFSET_RIGHT, 50, 0.001},          // sixteen
      {RandomStarPolygon(random, 40, 5, 10), TRACEOFFSET_LEFT, 0.7, 0.0005},
      {RandomStarPolygon(random, 40, 5, 10), TRACEOFFSET_RIGHT, 1.5, 0.0005},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.polygon.size() << " sides, d " << c.dist << ", chord " << c.chordTol);
    TRACE_t* trace = ClosedTrace(c.polygon);
    TRACELISTNODE_t* fine = nullptr;
    TRACELISTNODE_t* few = nullptr;
    ASSERT_EQ(TraceOffsetTrace(c.side, c.dist, kTol, nullptr, trace, &fine, nullptr), 0);
    ASSERT_EQ(TraceOffsetTraceFewChords(c.side, c.dist, kTol, c.chordTol, nullptr, trace, &few, nullptr), 0);
    const auto fineLoops = LoopsOf(fine);
    const auto fewLoops = LoopsOf(few);
    std::vector<std::vector<int32_t>> fewFlags;
    TraceListForEach(few, [&](TRACELISTNODE_t* node) { fewFlags.push_back(FlagsOf(node->trace)); });
    ASSERT_EQ(fewLoops.size(), fineLoops.size());
    for (size_t i = 0; i < fewLoops.size(); ++i) {
      const std::vector<POINT3_t>& loop = fewLoops[i];
      const std::vector<int32_t>& flags = fewFlags[i];
      EXPECT_TRUE(IsClosed(loop));
      EXPECT_LT(loop.size(), fineLoops[i].size());
      EXPECT_NEAR(SignedAreaXY(Open(loop)), SignedAreaXY(Open(fineLoops[i])),
                  c.chordTol * LongestStepXY(loop) * static_cast<double>(loop.size()));
      // Vertices and the middles of straight segments (the arcs kept whole
      // lie at dist); a vertex may lie on a chord (the start moved near the
      // source's).
      for (size_t k = 0; k + 1 < loop.size(); ++k) {
        const bool straight = ((flags[k] | flags[k + 1]) & TRACEVTX_ARC_INTERIOR) == 0;
        const POINT3_t middle = straight ? POINT3_t{(loop[k].x + loop[k + 1].x) / 2, (loop[k].y + loop[k + 1].y) / 2, 0}
                                         : loop[k];
        for (const POINT3_t& point : {loop[k], middle}) {
          const double distance = DistanceToPolygonXY(point, c.polygon);
          ASSERT_GE(distance, c.dist - c.chordTol - kRounding) << k;
          ASSERT_LE(distance, c.dist + kRounding) << k;
        }
      }
    }
    TraceListFree(&fine);
    TraceListFree(&few);
    RingFree(&trace);
  }
}

// Also for the offset of a working copy made beforehand (the square is its
// own).
TEST(TraceOffsetTraceFewChords, AChordToleranceNotAboveZeroIsRefused) {
  TRACE_t* square = ClosedTrace(SquarePolygon(10));
  for (const bool fromCopy : {false, true}) {
    for (const double chordTol : {0.0, -0.01, std::nan("")}) {
      SCOPED_TRACE(testing::Message() << (fromCopy ? "copy, " : "trace, ") << chordTol);
      TRACELISTNODE_t* results = nullptr;
      ScopedErrorRecorder recorder;
      EXPECT_EQ(
          fromCopy ? TraceOffsetWorkingCopyFewChords(1, kTol, chordTol, nullptr, square, &results)
                   : TraceOffsetTraceFewChords(TRACEOFFSET_LEFT, 1, kTol, chordTol, nullptr, square, &results, nullptr),
          ERR_BAD_ARGUMENT);
      EXPECT_EQ(results, nullptr);
      EXPECT_EQ(recorder.Codes(), std::vector<int32_t>{ERR_BAD_ARGUMENT});
    }
  }
  RingFree(&square);
}

// Independently of the code under test: every vertex of every loop lies at
// dist from the source within tol and the chord error (where two rounded
// corners meet, the vertex is a crossing of chords), every loop is closed,
// the largest runs like the source and any other (a hole) the other way,
// inside it.
TEST(TraceOffsetTrace, RandomSimplePolygonsOffsetAtTheirDistance) {
  std::mt19937 random(2023);
  std::uniform_int_distribution<int32_t> count(8, 40);
  std::uniform_real_distribution<double> distance(0.2, 2.0);
  for (int32_t round = 0; round < 40; ++round) {
    const Polygon polygon = RandomStarPolygon(random, count(random), 5.0, 10.0);
    const double dist = distance(random);
    TRACE_t* trace = ClosedTrace(polygon);
    for (int32_t side : {TRACEOFFSET_LEFT, TRACEOFFSET_RIGHT}) {
      SCOPED_TRACE(testing::Message() << "round " << round << " side " << side << " n " << polygon.size() << " d "
                                      << dist);
      TRACELISTNODE_t* results = nullptr;
      ASSERT_EQ(TraceOffsetTrace(side, dist, kTol, nullptr, trace, &results, nullptr), 0);
      const auto loops = LoopsOf(results);
      ASSERT_FALSE(loops.empty());
      ExpectAtDistance(results, polygon, dist, 2 * kTol + 1e-9);
      size_t largest = 0;
      for (size_t i = 0; i < loops.size(); ++i) {
        EXPECT_TRUE(IsClosed(loops[i]));
        if (std::fabs(SignedAreaXY(Open(loops[i]))) > std::fabs(SignedAreaXY(Open(loops[largest])))) largest = i;
      }
      EXPECT_GT(SignedAreaXY(Open(loops[largest])), 0.0);
      for (size_t i = 0; i < loops.size(); ++i) {
        if (i == largest) continue;
        EXPECT_LT(SignedAreaXY(Open(loops[i])), 0.0);
        EXPECT_TRUE(InsidePolygonXY(loops[i][0], Open(loops[largest])));
      }
      // Inwards the loops lie inside the source, outwards around it.
      for (const POINT3_t& p : loops[largest]) EXPECT_EQ(InsidePolygonXY(p, polygon), side == TRACEOFFSET_LEFT);
      TraceListFree(&results);
    }
    RingFree(&trace);
  }
}

// The loops of a list as polylines (arcs tessellated at tol).
std::vector<std::vector<POINT3_t>> PolylinesOf(const TRACELISTNODE_t* list) {
  std::vector<std::vector<POINT3_t>> polylines;
  TraceListForEach(const_cast<TRACELISTNODE_t*>(list), [&](TRACELISTNODE_t* node) {
    TRACE_t* polyline = nullptr;
    EXPECT_EQ(TraceToPolyline(kTol, node->trace, &polyline), 0);
    polylines.push_back(TracePositions(polyline));
    RingFree(&polyline);
  });
  return polylines;
}

// The loops of a and b lie within slack of each other, loop for loop.
void ExpectSameLoops(const TRACELISTNODE_t* a, const TRACELISTNODE_t* b, double slack) {
  const auto loopsA = PolylinesOf(a);
  const auto loopsB = PolylinesOf(b);
  ASSERT_EQ(loopsA.size(), loopsB.size());
  for (const auto& loopA : loopsA) {
    bool matched = false;
    for (const auto& loopB : loopsB) {
      bool near = true;
      for (const POINT3_t& p : loopA) near = near && DistanceToPolylineXY(p, loopB) <= slack;
      for (const POINT3_t& p : loopB) near = near && DistanceToPolylineXY(p, loopA) <= slack;
      matched = matched || near;
    }
    EXPECT_TRUE(matched);
  }
}

bool MadeByDirectMethod(const TRACELISTNODE_t* list) {
  bool direct = true;
  TraceListForEach(const_cast<TRACELISTNODE_t*>(list), [&](TRACELISTNODE_t* node) {
    TraceForEachVertex(node->trace, [&](const TRACEVERTEX_t& v) { direct = direct && (v.flags & TRACEVTX_OFFSET); });
  });
  return direct;
}

// One attempt as TraceOffsetTrace makes it on a copy: the method, then the
// area limit and the filter of the copy's orientation.
int32_t FilteredAttempt(int32_t mode, double dist, const TRACE_t* copy, TRACELISTNODE_t** loops) {
  int32_t orientation = 0;
  EXPECT_EQ(TraceGetOrientation(copy, &orientation), 0);
  int32_t status = TraceOffsetChooseMethodMode(mode, dist, kTol, copy, loops);
  if (status == 0) status = TraceListKeepAreaRange(TraceOffsetMinArea(), nullptr, loops);
  if (status == 0 && *loops != nullptr) {
    status = orientation == 1 ? TraceOffsetFilterResultsCCW(&dist, kTol, copy, loops)
                              : TraceOffsetFilterResultsCW(&dist, kTol, copy, loops);
  }
  return status;
}

TEST(TraceOffsetChooseMethod, ManySegmentsPreferVoronoiFewTheDirectMethodBothAgree) {
  struct Case {
    int32_t segments;
    bool preferDirect;
  };
  for (const Case& c : {Case{40, false}, Case{10, true}}) {
    for (int32_t side : {TRACEOFFSET_LEFT, TRACEOFFSET_RIGHT}) {
      SCOPED_TRACE(c.segments * 10 + side);
      const Polygon circle = RegularPolygon(c.segments, 10);
      // The copy an offset works on: reversed for the right side.
      TRACE_t* trace = ClosedTrace(side == TRACEOFFSET_LEFT ? circle : Reversed(circle));
      TRACELISTNODE_t* preferred = nullptr;
      TRACELISTNODE_t* other = nullptr;
      ASSERT_EQ(FilteredAttempt(0, 1, trace, &preferred), 0);
      ASSERT_EQ(FilteredAttempt(1, 1, trace, &other), 0);
      ASSERT_EQ(TraceListCount(preferred), 1);
      ASSERT_EQ(TraceListCount(other), 1);
      EXPECT_EQ(MadeByDirectMethod(preferred), c.preferDirect);
      EXPECT_EQ(MadeByDirectMethod(other), !c.preferDirect);
      // Both at distance 1 from the polygon, and the same loop.
      ExpectAtDistance(preferred, circle, 1.0, 2 * kTol);
      ExpectAtDistance(other, circle, 1.0, 2 * kTol);
      ExpectSameLoops(preferred, other, 2 * kTol);
      TraceListFree(&preferred);
      TraceListFree(&other);
      RingFree(&trace);
    }
  }
}

TEST(TraceOffsetTrace, CircleOfFortySegmentsInwardsMatchesTheGeometry) {
  // A regular polygon offset inwards is a regular polygon of smaller apothem.
  for (int32_t segments : {10, 40}) {
    SCOPED_TRACE(segments);
    const Polygon circle = RegularPolygon(segments, 10);
    TRACE_t* trace = ClosedTrace(circle);
    TRACELISTNODE_t* results = nullptr;
    ASSERT_EQ(TraceOffsetTrace(TRACEOFFSET_LEFT, 1, kTol, nullptr, trace, &results, nullptr), 0);
    ASSERT_EQ(TraceListCount(results), 1);
    const double apothem = 10 * std::cos(M_PI / segments) - 1;
    EXPECT_NEAR(SignedAreaXY(Open(TracePositions(results->trace))),
                segments * apothem * apothem * std::tan(M_PI / segments), 1e-6);
    TraceListFree(&results);
    RingFree(&trace);
  }
}

// ---- Voronoi only ------------------------------------------------------------

TEST(TraceOffsetByVoronoi, OffsetsClosedAndOpenTraces) {
  TRACE_t* square = ClosedTrace(SquarePolygon(10));
  TRACELISTNODE_t* results = nullptr;
  ASSERT_EQ(TraceOffsetByVoronoi(TRACEOFFSET_LEFT, 1, kTol, nullptr, square, &results), 0);
  ASSERT_EQ(TraceListCount(results), 1);
  EXPECT_NEAR(SignedAreaXY(Open(TracePositions(results->trace))), 64, 1e-6);
  EXPECT_FALSE(MadeByDirectMethod(results));
  TraceListFree(&results);
  ASSERT_EQ(TraceOffsetByVoronoi(TRACEOFFSET_RIGHT, 1, kTol, nullptr, square, &results), 0);
  ASSERT_EQ(TraceListCount(results), 1);
  ExpectAtDistance(results, SquarePolygon(10), 1.0, 2 * kTol);
  EXPECT_GT(SignedAreaXY(Open(TracePositions(results->trace))), 140);
  TraceListFree(&results);
  TRACE_t* line = TraceFromPoints({{0, 0, 0}, {10, 0, 0}});
  ASSERT_EQ(TraceOffsetByVoronoi(TRACEOFFSET_RIGHT, 1, kTol, nullptr, line, &results), 0);
  ASSERT_EQ(TraceListCount(results), 1);
  const std::vector<POINT3_t> points = TracePositions(results->trace);
  EXPECT_NEAR(points.front().x, 0, 1e-9);
  EXPECT_NEAR(points.back().x, 10, 1e-9);
  for (const POINT3_t& p : points) EXPECT_NEAR(p.y, -1, 1e-9);
  TraceListFree(&results);
  RingFree(&square);
  RingFree(&line);
}

TEST(TraceOffsetByVoronoi, TinyDistanceIsRefused) {
  TRACE_t* square = ClosedTrace(SquarePolygon(10));
  TRACELISTNODE_t* results = nullptr;
  ScopedErrorRecorder recorder;
  EXPECT_EQ(TraceOffsetByVoronoi(TRACEOFFSET_LEFT, 5e-7, kTol, nullptr, square, &results), ERR_BAD_ARGUMENT);
  EXPECT_EQ(results, nullptr);
  EXPECT_FALSE(recorder.Codes().empty());
  RingFree(&square);
}

// A failure of the Voronoi interface is returned, not taken for an empty
// result.
TEST(TraceOffsetByVoronoi, FailuresAreReturned) {
  TRACE_t* square = ClosedTrace(RegularPolygon(30, 10));
  TRACELISTNODE_t* results = nullptr;
  const auto call = [&]() -> int32_t {
    return TraceOffsetByVoronoi(TRACEOFFSET_LEFT, 1, kTol, nullptr, square, &results);
  };
  const int64_t count = AllocationsOf([&] { EXPECT_EQ(call(), 0); });
  EXPECT_EQ(TraceListCount(results), 1);
  TraceListFree(&results);
  int32_t failures = 0;
  WithEachAllocationFailing(count, call, [&](int32_t status, int64_t n) {
    if (status < 0) {
      ++failures;
      EXPECT_EQ(results, nullptr) << n;
    } else {
      EXPECT_EQ(TraceListCount(results), 1) << n;
    }
    TraceListFree(&results);
  });
  EXPECT_GT(failures, 0);
  RingFree(&square);
}

// ---- Direct method ---------------------------------------------------------

TEST(TraceOffsetDirect, SplitsOverlapsAndKeepsOnlyTheTrueLoop) {
  // A concave L: the inward offset's pieces overlap at the inner corners and
  // leave small loops there; one loop remains, rounded at the reflex corner.
  const Polygon l = {{0, 0, 0}, {10, 0, 0}, {10, 4, 0}, {4, 4, 0}, {4, 10, 0}, {0, 10, 0}};
  TRACE_t* trace = ClosedTrace(l);
  TRACELISTNODE_t* results = nullptr;
  ASSERT_EQ(TraceOffsetDirectMode(0, 1, kTol, trace, &results), 0);
  const auto loops = LoopsOf(results);
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_TRUE(IsClosed(loops[0]));
  // Two 8 x 2 arms overlapping in 2 x 2, and the corner square less a
  // quarter disc (its chords lie inside the disc, within tol).
  EXPECT_NEAR(SignedAreaXY(Open(loops[0])), 28.0 + 1.0 - M_PI / 4.0, 0.01);
  ExpectAtDistance(results, l, 1.0, 1e-9);
  TraceListFree(&results);
  RingFree(&trace);
}

TEST(TraceOffsetDirect, LoopsThatTurnOneWayAreSplitOnlyWhenTheyWindMoreThanOnce) {
  // Convex loops of either orientation offset whole; a star that turns the
  // same way at every corner but winds twice crosses itself, and so does its
  // offset, which must still be cut at the crossings.
  Polygon star;
  for (int32_t k = 0; k < 5; ++k) {
    const double angle = M_PI / 2.0 + k * 4.0 * M_PI / 5.0;
    star.push_back({10.0 * std::cos(angle), 10.0 * std::sin(angle), 0.0});
  }
  Polygon clockwise = RegularPolygon(40, 10);
  std::reverse(clockwise.begin(), clockwise.end());
  // Offset to the left, the clockwise star grows round corners at its tips
  // and turns the same way all along.
  Polygon clockwiseStar = star;
  std::reverse(clockwiseStar.begin(), clockwiseStar.end());
  struct Case {
    const char* name;
    Polygon polygon;
    bool whole;  // one loop
  };
  const Case cases[] = {
      {"square", SquarePolygon(10), true},
      {"forty-gon", RegularPolygon(40, 10), false},
      {"clockwise forty-gon", clockwise, true},
      {"star winding twice", star, false},
      {"clockwise star winding twice", clockwiseStar, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRACE_t* trace = ClosedTrace(c.polygon);
    TRACELISTNODE_t* results = nullptr;
    ASSERT_EQ(TraceOffsetDirectMode(1, 0.5, kTol, trace, &results), 0);
    ASSERT_NE(results, nullptr);
    TraceListForEach(results, [&](TRACELISTNODE_t* node) {
      int32_t crosses = 1;
      EXPECT_EQ(TraceSelfIntersects(node->trace, &crosses), 0);
      EXPECT_EQ(crosses, 0);
      EXPECT_TRUE(TraceIsClosedXY(node->trace));
    });
    if (c.whole) {
      EXPECT_EQ(TraceListCount(results), 1);
    }
    TraceListFree(&results);
    RingFree(&trace);
  }
}

TEST(TraceOffsetDirect, AsksTheMonitorOnceAndStopsOnCancel) {
  TRACE_t* square = ClosedTrace(SquarePolygon(10));
  FakeProgressMonitor never;
  TRACELISTNODE_t* results = nullptr;
  ASSERT_EQ(TraceOffsetDirect(&never, 0, 1, kTol, square, &results), 0);
  EXPECT_EQ(never.CancelQueries(), 1);
  EXPECT_EQ(TraceListCount(results), 1);
  TraceListFree(&results);
  FakeProgressMonitor cancel(1);
  ScopedErrorRecorder recorder;
  EXPECT_EQ(TraceOffsetDirect(&cancel, 0, 1, kTol, square, &results), ERR_CANCELLED);
  EXPECT_EQ(results, nullptr);
  RingFree(&square);
}

TEST(TraceOffsetDirect, NothingForShortTracesOpenTraceIsRefused) {
  TRACELISTNODE_t* results = nullptr;
  EXPECT_EQ(TraceOffsetDirectMode(0, 1, kTol, nullptr, &results), 0);
  TRACE_t* point = TraceFromPoints({{1, 1, 0}});
  EXPECT_EQ(TraceOffsetDirectMode(0, 1, kTol, point, &results), 0);
  EXPECT_EQ(results, nullptr);
  TRACE_t* open = TraceFromPoints({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}});
  ScopedErrorRecorder recorder;
  EXPECT_EQ(TraceOffsetDirectMode(0, 1, kTol, open, &results), ERR_BAD_ARGUMENT);
  EXPECT_EQ(results, nullptr);
  RingFree(&point);
  RingFree(&open);
}

// Every allocation failure is returned with nothing handed out (the
// sanitizer's leak check sees the rest).
TEST(TraceOffsetTrace, OutOfMemoryHandsOutNothing) {
  TRACE_t* square = ClosedTrace(SquarePolygon(10));
  TRACE_t* c = ClosedTrace(CShapePolygon(20, 2, 10));
  TRACELISTNODE_t* results = nullptr;
  TRACE_t* outer = nullptr;
  const auto offsetAll = [&]() -> int32_t {
    int32_t status = TraceOffsetTrace(TRACEOFFSET_RIGHT, 1, kTol, nullptr, square, &results, nullptr);
    if (status == 0) {
      TraceListFree(&results);
      status = TraceOffsetDirectMode(1, 1, kTol, square, &results);
    }
    if (status == 0) {
      TraceListFree(&results);
      status = TraceOffsetOutside(1.5, kTol, nullptr, c, &outer);
    }
    return status;
  };
  const int64_t count = AllocationsOf([&] { EXPECT_EQ(offsetAll(), 0); });
  TraceListFree(&results);
  RingFree(&outer);
  WithEachAllocationFailing(count, offsetAll, [&](int32_t status, int64_t n) {
    if (status < 0) {
      EXPECT_EQ(results, nullptr) << n;
      EXPECT_EQ(outer, nullptr) << n;
    }
    TraceListFree(&results);
    RingFree(&outer);
  });
  RingFree(&square);
  RingFree(&c);
}

// ---- Retry -----------------------------------------------------------------

TEST(TraceOffsetClosedRetry, FiltersByTheCopysOrientation) {
  // A counter-clockwise loop offset to its left lies inside it: the filter
  // of that orientation keeps the inner square (the clockwise filter would
  // drop it for lying in no clockwise loop).
  TRACE_t* square = ClosedTrace(SquarePolygon(10));
  TRACELISTNODE_t* results = nullptr;
  ASSERT_EQ(TraceOffsetClosedRetry(TRACEOFFSET_LEFT, 1, kTol, square, &results), 0);
  const auto loops = LoopsOf(results);
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_NEAR(SignedAreaXY(Open(loops[0])), 64.0, 1e-9);
  TraceListFree(&results);
  // The clockwise square offset to its left grows.
  TRACE_t* clockwise = ClosedTrace(Reversed(SquarePolygon(10)));
  ASSERT_EQ(TraceOffsetClosedRetry(TRACEOFFSET_LEFT, 1, kTol, clockwise, &results), 0);
  ASSERT_EQ(TraceListCount(results), 1);
  EXPECT_NEAR(SignedAreaXY(Open(TracePositions(results->trace))), -(100 + 40 + M_PI), 0.01);
  TraceListFree(&results);
  RingFree(&square);
  RingFree(&clockwise);
}

TEST(TraceOffsetClosedRetry, OpenTraceIsRefused) {
  TRACE_t* open = TraceFromPoints({{0, 0, 0}, {10, 0, 0}});
  TRACELISTNODE_t* results = nullptr;
  ScopedErrorRecorder recorder;
  EXPECT_EQ(TraceOffsetClosedRetry(TRACEOFFSET_LEFT, 1, kTol, open, &results), ERR_BAD_ARGUMENT);
  EXPECT_EQ(recorder.Codes(), std::vector<int32_t>{ERR_BAD_ARGUMENT});
  EXPECT_EQ(TraceOffsetClosedRetry(TRACEOFFSET_LEFT, 1, kTol, nullptr, &results), 0);
  EXPECT_EQ(results, nullptr);
  RingFree(&open);
}

// ---- Inside and outside ------------------------------------------------------

TEST(TraceOffsetInside, ShrinksEitherOrientationAndRunsLikeTheSource) {
  for (bool clockwise : {false, true}) {
    SCOPED_TRACE(clockwise);
    const Polygon polygon = clockwise ? Reversed(SquarePolygon(10)) : SquarePolygon(10);
    TRACE_t* trace = ClosedTrace(polygon);
    const std::vector<POINT3_t> before = TracePositions(trace);
    TRACELISTNODE_t* results = nullptr;
    ASSERT_EQ(TraceOffsetInside(1, kTol, nullptr, trace, &results, nullptr), 0);
    ASSERT_EQ(TraceListCount(results), 1);
    EXPECT_NEAR(SignedAreaXY(Open(TracePositions(results->trace))), clockwise ? -64.0 : 64.0, 1e-9);
    ExpectTracePositionsEqual(TracePositions(trace), before);
    TraceListFree(&results);
    RingFree(&trace);
  }
}

TEST(TraceOffsetOutside, HandsOverTheLoopThatEnclosesTheSource) {
  // The mouth of the C closes under the offset: an outer loop and a hole.
  // Whichever order the loops come in, the outer one is handed over.
  const Polygon c = CShapePolygon(20, 2, 10);
  for (int32_t start = 0; start < static_cast<int32_t>(c.size()); ++start) {
    for (bool clockwise : {false, true}) {
      SCOPED_TRACE(start * 2 + clockwise);
      const Polygon polygon = clockwise ? Reversed(Rotated(c, start)) : Rotated(c, start);
      TRACE_t* trace = ClosedTrace(polygon);
      const std::vector<POINT3_t> before = TracePositions(trace);
      TRACE_t* outer = nullptr;
      ASSERT_EQ(TraceOffsetOutside(1.5, kTol, nullptr, trace, &outer), 0);
      ExpectTracePositionsEqual(TracePositions(trace), before);
      ASSERT_NE(outer, nullptr);
      const std::vector<POINT3_t> loop = TracePositions(outer);
      for (const POINT3_t& p : polygon) EXPECT_TRUE(InsidePolygonXY(p, Open(loop)));
      EXPECT_EQ(SignedAreaXY(Open(loop)) > 0, !clockwise);
      RingFree(&outer);
      RingFree(&trace);
    }
  }
}

TEST(TraceOffsetInsideOutside, OpenTracesAreRefused) {
  TRACE_t* open = TraceFromPoints({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}});
  TRACELISTNODE_t* results = nullptr;
  TRACE_t* outer = nullptr;
  ScopedErrorRecorder recorder;
  EXPECT_EQ(TraceOffsetInside(1, kTol, nullptr, open, &results, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TraceOffsetOutside(1, kTol, nullptr, open, &outer), ERR_BAD_ARGUMENT);
  EXPECT_EQ(results, nullptr);
  EXPECT_EQ(outer, nullptr);
  EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>{ERR_BAD_ARGUMENT, ERR_BAD_ARGUMENT}));
  RingFree(&open);
}

// ---- Voronoi clean-up --------------------------------------------------------

TEST(TraceOffsetVoronoiCleanup, FlattensShortArcsAndJoinsThePieces) {
  // A loop of lines with a 10-degree arc and a 90-degree arc.
  const double r = 10;
  const double a10 = 10 * M_PI / 180;
  const POINT3_t arcStart{r, 0, 0}, arcMid{r * std::cos(a10 / 2), r * std::sin(a10 / 2), 0},
      arcEnd{r * std::cos(a10), r * std::sin(a10), 0};
  const POINT3_t q1{0, r, 0}, qMid{-r * std::sqrt(0.5), r * std::sqrt(0.5), 0}, q2{-r, 0, 0};
  TRACE_t* loop = TraceFromPoints({arcStart, arcMid, arcEnd, q1, qMid, q2, {0, -r, 0}, arcStart},
                                  {0, TRACEVTX_ARC_INTERIOR, 0, 0, TRACEVTX_ARC_INTERIOR, 0, 0, 0});
  TRACELISTNODE_t* list = TraceListFromTraces({loop});
  ASSERT_EQ(TraceOffsetVoronoiCleanup(kTol, &list), 0);
  ASSERT_EQ(TraceListCount(list), 1);
  const std::vector<int32_t> flags = FlagsOf(list->trace);
  // Only the long arc keeps its interior vertex.
  EXPECT_EQ(std::count_if(flags.begin(), flags.end(), [](int32_t f) { return f & TRACEVTX_ARC_INTERIOR; }), 1);
  const std::vector<POINT3_t> points = TracePositions(list->trace);
  EXPECT_GT(points.size(), 8u);  // the short arc became a polyline
  for (const POINT3_t& p : points) {
    if (p.y > 0 && p.y < arcEnd.y && p.x > 9) {
      EXPECT_NEAR(std::hypot(p.x, p.y), r, kTol + 1e-12);
    }
  }
  TraceListFree(&list);
}

// The short arc of the loop above as few chords: fewer vertices than the
// tessellation's, none farther inside than the chord tolerance, one chord
// when the whole arc bulges less; tolerances not above 0 are refused.
TEST(TraceOffsetVoronoiCleanupFewChords, ShortArcsKeepWithinTheChordTolerance) {
  const double r = 10;
  const double a10 = 10 * M_PI / 180;
  const POINT3_t arcStart{r, 0, 0}, arcMid{r * std::cos(a10 / 2), r * std::sin(a10 / 2), 0},
      arcEnd{r * std::cos(a10), r * std::sin(a10), 0};
  const auto loop = [&] {
    return TraceListFromTraces({TraceFromPoints({arcStart, arcMid, arcEnd, {0, r, 0}, {-r, 0, 0}, {0, -r, 0}, arcStart},
                                                {0, TRACEVTX_ARC_INTERIOR, 0, 0, 0, 0, 0})});
  };
  TRACELISTNODE_t* fine = loop();
  ASSERT_EQ(TraceOffsetVoronoiCleanup(kTol, &fine), 0);
  const size_t fineCount = TracePositions(fine->trace).size();
  TraceListFree(&fine);
  struct Case {
    double chordTol;
    size_t arcChords;
  };
  // Bulge of the whole arc: r (1 - cos 5 degrees) = 0.038.
  for (const Case& c : {Case{0.05, 1}, Case{0.01, 2}, Case{0.001, 7}}) {
    SCOPED_TRACE(c.chordTol);
    TRACELISTNODE_t* list = loop();
    ASSERT_EQ(TraceOffsetVoronoiCleanupFewChords(kTol, c.chordTol, &list), 0);
    ASSERT_EQ(TraceListCount(list), 1);
    const std::vector<POINT3_t> points = TracePositions(list->trace);
    EXPECT_LT(points.size(), fineCount);
    size_t onArc = 0;
    for (size_t i = 0; i + 1 < points.size(); ++i) {  // the closing vertex once
      const POINT3_t& p = points[i];
      if (p.y < 0 || p.y > arcEnd.y + 1e-12 || p.x < 9) continue;
      ++onArc;
      EXPECT_NEAR(std::hypot(p.x, p.y), r, 1e-9);
    }
    EXPECT_EQ(onArc, c.arcChords + 1);
    TraceListFree(&list);
  }
  TRACELISTNODE_t* list = loop();
  for (const double chordTol : {0.0, -0.01, std::nan("")}) {
    ScopedErrorRecorder recorder;
    EXPECT_EQ(TraceOffsetVoronoiCleanupFewChords(kTol, chordTol, &list), ERR_BAD_ARGUMENT);
    EXPECT_EQ(recorder.Codes(), std::vector<int32_t>{ERR_BAD_ARGUMENT});
  }
  TraceListFree(&list);
}

// The chords' points of a flat arc climb evenly from its start's height to
// its end's: p0.z + k / chords * (p2.z - p0.z) exactly, also for a level arc,
// whose points keep the sign of the zero that sum gives.
TEST(TraceOffsetVoronoiCleanupFewChords, FlatArcPointsClimbEvenly) {
  const double r = 10;
  const double a10 = 10 * M_PI / 180;
  const struct Case {
    double startZ;
    double endZ;
  } cases[] = {{-0.0, 0.0}, {0.0, -0.0}, {-0.0, -0.0}, {1.25, 1.25}, {1.0, 1.5}, {-2.0, -3.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.startZ << " " << c.endZ);
    const POINT3_t arcStart{r, 0, c.startZ}, arcMid{r * std::cos(a10 / 2), r * std::sin(a10 / 2), c.startZ},
        arcEnd{r * std::cos(a10), r * std::sin(a10), c.endZ};
    TRACELISTNODE_t* list = TraceListFromTraces(
        {TraceFromPoints({arcStart, arcMid, arcEnd, {0, r, c.endZ}, {-r, 0, c.endZ}, {0, -r, c.startZ}, arcStart},
                         {0, TRACEVTX_ARC_INTERIOR, 0, 0, 0, 0, 0})});
    ASSERT_EQ(TraceOffsetVoronoiCleanupFewChords(kTol, 0.001, &list), 0);
    ASSERT_EQ(TraceListCount(list), 1);
    const std::vector<POINT3_t> points = TracePositions(list->trace);
    std::vector<double> inner;
    for (size_t i = 1; i < points.size() && !(points[i].x == arcEnd.x && points[i].y == arcEnd.y); ++i) {
      inner.push_back(points[i].z);
    }
    ASSERT_GT(inner.size(), 1u);
    const double chords = static_cast<double>(inner.size() + 1);
    for (size_t k = 1; k <= inner.size(); ++k) {
      const double expected = c.startZ + static_cast<double>(k) / chords * (c.endZ - c.startZ);
      EXPECT_EQ(inner[k - 1], expected) << k;
      EXPECT_EQ(std::signbit(inner[k - 1]), std::signbit(expected)) << k;
    }
    TraceListFree(&list);
  }
}

// A flat arc takes ceil(sweep / MathChordAngle(radius, chordTol)) chords of
// the arc built through its three points, also where the sweep lies a hair
// from a whole number of steps and only the chord angle itself decides.
TEST(TraceOffsetVoronoiCleanupFewChords, FlatArcChordsAreWholeStepsOfTheChordAngle) {
  struct Case {
    double radius;
    double chordTol;
    int32_t steps;
  };
  // One step: the clean-up tells one chord from the points alone, away from
  // the limit.
  const Case cases[] = {{3, 0.0025, 1}, {10, 0.0025, 1}, {3, 0.0025, 2},  {3, 0.0025, 3},
                        {10, 0.0025, 5}, {47, 0.0025, 4}, {500, 1e-5, 7}};
  for (const Case& c : cases) {
    for (const double off : {-1e-3, -1e-5, -1e-7, -1e-9, -1e-13, 0.0, 1e-13, 1e-9, 1e-7, 1e-5, 1e-3}) {
      SCOPED_TRACE(testing::Message() << c.radius << " " << c.steps << " " << off);
      double step = 0.0;
      ASSERT_EQ(MathChordAngle(c.radius, c.chordTol, &step), 0);
      const double sweep = c.steps * step * (1.0 + off);
      const double r = c.radius;
      const POINT3_t start{r, 0, 0}, middle{r * std::cos(sweep / 2), r * std::sin(sweep / 2), 0},
          end{r * std::cos(sweep), r * std::sin(sweep), 0};
      CVARC_t arc{};
      ASSERT_EQ(CvArcFromThreePoints(&start, &middle, &end, &arc), 0);
      const double built =
          arc.endAngle > arc.startAngle ? arc.endAngle - arc.startAngle : 2 * M_PI - arc.startAngle + arc.endAngle;
      ASSERT_EQ(MathChordAngle(arc.radius, c.chordTol, &step), 0);
      const size_t chords = static_cast<size_t>(std::max(1.0, std::ceil(built / step)));
      TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints(
          {start, middle, end, {0, r, 0}, {-r, 0, 0}, {0, -r, 0}, start}, {0, TRACEVTX_ARC_INTERIOR, 0, 0, 0, 0, 0})});
      ASSERT_EQ(TraceOffsetVoronoiCleanupFewChords(kTol, c.chordTol, &list), 0);
      const std::vector<POINT3_t> points = TracePositions(list->trace);
      const size_t onArc = std::count_if(points.begin(), points.end() - 1, [&](const POINT3_t& p) {
        return p.x > 0.5 * r && p.y >= 0 && p.y <= end.y + 1e-9 * r;
      });
      EXPECT_EQ(onArc, chords + 1);
      TraceListFree(&list);
    }
  }
}

TEST(TraceOffsetVoronoiCleanup, OnePieceStaysAndNullIsRefused) {
  TRACELISTNODE_t* list = TraceListFromTraces({ClosedTrace(SquarePolygon(4))});
  ASSERT_EQ(TraceOffsetVoronoiCleanup(kTol, &list), 0);
  ASSERT_EQ(TraceListCount(list), 1);
  EXPECT_EQ(RingCount(list->trace), 5);
  TraceListFree(&list);
  EXPECT_EQ(TraceOffsetVoronoiCleanup(kTol, &list), 0);
  ScopedErrorRecorder recorder;
  EXPECT_EQ(TraceOffsetVoronoiCleanup(kTol, nullptr), ERR_BAD_ARGUMENT);
}

// A list of one trace is cleaned up in one pass; with a second trace in the
// list the pieces are made and joined. Both must give the same trace, record
// by record.
struct CleanupCase {
  const char* name;
  std::vector<POINT3_t> points;
  std::vector<int32_t> flags;
};

// The point of the circle about (cx, cy) at the angle in degrees.
POINT3_t OnCircle(double cx, double cy, double r, double degrees) {
  return {cx + r * std::cos(degrees * M_PI / 180), cy + r * std::sin(degrees * M_PI / 180), 0};
}

// A convex polygon of n corners (uneven sides) grown by d: each side moved
// out, an arc about each corner through its halfway point.
CleanupCase GrownPolygon(const char* name, int32_t n, double r, double d, uint32_t seed, double unevenness = 0.3) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> wobble(-unevenness, unevenness);
  std::vector<POINT3_t> corners;
  for (int32_t i = 0; i < n; ++i) corners.push_back(OnCircle(0, 0, r, (i + wobble(random)) * 360.0 / n));
  const auto outward = [&](int32_t i) {
    const POINT3_t a = corners[i % n], b = corners[(i + 1) % n];
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    return POINT3_t{(b.y - a.y) / length * d, -(b.x - a.x) / length * d, 0};
  };
  const auto moved = [](const POINT3_t& p, const POINT3_t& by) { return POINT3_t{p.x + by.x, p.y + by.y, 0}; };
  CleanupCase made{name, {}, {}};
  for (int32_t i = 0; i < n; ++i) {
    const POINT3_t normal = outward(i), next = outward(i + 1);
    POINT3_t half{normal.x + next.x, normal.y + next.y, 0};
    const double length = std::hypot(half.x, half.y);
    half = {half.x / length * d, half.y / length * d, 0};
    const POINT3_t end = corners[(i + 1) % n];
    made.points.insert(made.points.end(), {moved(corners[i], normal), moved(end, normal), moved(end, half)});
    made.flags.insert(made.flags.end(), {0, 0, TRACEVTX_ARC_INTERIOR});
  }
  made.points.push_back(made.points.front());
  made.flags.push_back(0);
  return made;
}

std::vector<CleanupCase> CleanupCases() {
  const POINT3_t o{0, 0, 0};
  std::vector<CleanupCase> cases{
      {"lines, short and long arcs, a repeated vertex in a run",
       {{10, 0, 0}, OnCircle(0, 0, 10, 4), OnCircle(0, 0, 10, 8), {0, 10, 0}, {0, 10, 0}, {-5, 10, 0},
        OnCircle(-5, 0, 10, 135), {-15, 0, 0}, {-15, -10, 0}, {10, -10, 0}, {10, 0, 0}},
       {0, TRACEVTX_ARC_INTERIOR, 0, 0, 0, 0, TRACEVTX_ARC_INTERIOR, 0, 0, 0, 0}},
      {"starts and ends with arcs, open",
       {{10, 0, 0}, OnCircle(0, 0, 10, 3), OnCircle(0, 0, 10, 6), {0, 12, 1}, {-3, 12, 1}, OnCircle(-3, 2, 10, 95),
        OnCircle(-3, 2, 10, 100)},
       {0, TRACEVTX_ARC_INTERIOR, 0, 0, 0, TRACEVTX_ARC_INTERIOR, 0}},
      {"touches its start half way",
       {o, {5, 0, 0}, OnCircle(5, 5, 5, -80), {10, 5, 0}, {5, 5, 0}, o, {-5, 0, 0}, OnCircle(-5, -5, 5, 100),
        {-10, -5, 0}, {-5, -5, 0}, o},
       {0, 0, TRACEVTX_ARC_INTERIOR, 0, 0, 0, 0, TRACEVTX_ARC_INTERIOR, 0, 0, 0}},
      {"a run starts with a line too short",
       {{0, 0, 0}, {1e-12, 0, 0}, {5, 0, 0}, OnCircle(5, 5, 5, -85), OnCircle(5, 5, 5, -80), {0, 0, 0}},
       {0, 0, 0, TRACEVTX_ARC_INTERIOR, 0, 0}},
      {"only lines", {{0, 0, 0}, {5, 0, 0}, {5, 5, 0}, {0, 0, 0}}, {0, 0, 0, 0}},
      // Every arc flat: the joined trace is all lines.
      {"short arcs only, vertices repeated within a run and at the end",
       {{10, 0, 0}, OnCircle(0, 0, 10, 4), OnCircle(0, 0, 10, 8), {0, 10, 0}, {0, 10, 0}, {0, 10 + 1e-15, 0},
        {-5, 10, 0}, {-5, -5, 0}, {10, -5, 0}, {10, 0, 0}, {10, 0, 0}},
       {0, TRACEVTX_ARC_INTERIOR, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"short arcs only, a vertex repeated between two arcs",
       {{10, 0, 0}, OnCircle(0, 0, 10, 4), OnCircle(0, 0, 10, 8), {0, 10, 0}, {0, 10, 0}, OnCircle(0, 0, 10, 95),
        OnCircle(0, 0, 10, 100), {-5, -5, 0}, {10, 0, 0}},
       {0, TRACEVTX_ARC_INTERIOR, 0, 0, 0, TRACEVTX_ARC_INTERIOR, 0, 0, 0}},
  };
  cases.push_back(GrownPolygon("grown 64-gon", 64, 30, 5, 1));
  cases.push_back(GrownPolygon("grown 7-gon", 7, 3, 2, 2));
  cases.push_back(GrownPolygon("grown 24-gon, thin arcs", 24, 100, 0.01, 3));
  // Arcs of 15 degrees, where short arcs end.
  cases.push_back(GrownPolygon("grown regular 24-gon", 24, 20, 3, 4, 0.0));
  cases.push_back(GrownPolygon("grown 24-gon, nearly regular", 24, 20, 3, 5, 1e-9));
  // Sweeps some 1e-5 on either side of 15 degrees: decided on the arcs' own points.
  cases.push_back(GrownPolygon("grown 24-gon, a little off regular", 24, 20, 3, 6, 1e-4));
  return cases;
}

void ExpectSameRecords(const TRACE_t* a, const TRACE_t* b) {
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(RingCount(a), RingCount(b));
  for (int32_t i = 0; i < RingCount(a); ++i) {
    const TRACEVERTEX_t& u = *TraceVertexAtIndex(a, i);
    const TRACEVERTEX_t& v = *TraceVertexAtIndex(b, i);
    const auto same = [](const POINT3_t& p, const POINT3_t& q) { return p.x == q.x && p.y == q.y && p.z == q.z; };
    EXPECT_TRUE(same(TraceVertexPoint(&u), TraceVertexPoint(&v)) && u.flags == v.flags && u.tagA == v.tagA &&
                u.tagB == v.tagB && same(u.pointA, v.pointA) && same(u.pointB, v.pointB) &&
                same(u.vectorA, v.vectorA) && same(u.vectorB, v.vectorB) && u.marker == v.marker &&
                u.extra == v.extra)
        << "vertex " << i;
  }
}

// The clean-up with the flat arcs as the tessellation's chords (chordTol 0)
// or as few chords, which the one pass writes straight into its records.
int32_t CleanupWithChords(double chordTol, TRACELISTNODE_t** list) {
  return chordTol > 0.0 ? TraceOffsetVoronoiCleanupFewChords(kTol, chordTol, list)
                        : TraceOffsetVoronoiCleanup(kTol, list);
}

TEST(TraceOffsetVoronoiCleanup, OneTraceGivesWhatItsPiecesGive) {
  std::vector<std::pair<CleanupCase, double>> runs;
  for (const double chordTol : {0.0, 0.002}) {
    for (const CleanupCase& c : CleanupCases()) runs.emplace_back(c, chordTol);
  }
  for (const auto& [c, chordTol] : runs) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(chordTol);
    TRACE_t* alone = TraceFromPoints(c.points, c.flags);
    // Records the runs copy as they stand.
    TraceForEachVertex(alone, [](TRACEVERTEX_t& v) {
      v.tagA = 7;
      v.marker = 3;
    });
    TRACE_t* paired = nullptr;
    ASSERT_EQ(TraceCopy(alone, &paired), 0);
    // Far away, with an arc: cut in pieces that join only among themselves.
    TRACE_t* far = TraceFromPoints({{1e6, 0, 0}, {1e6 + 5, 0, 0}, OnCircle(1e6, 0, 5, 45), {1e6, 5, 0}},
                                   {0, 0, TRACEVTX_ARC_INTERIOR, 0});
    TRACELISTNODE_t* one = TraceListFromTraces({alone});
    TRACELISTNODE_t* two = TraceListFromTraces({paired, far});
    ASSERT_EQ(CleanupWithChords(chordTol, &one), 0);
    ASSERT_EQ(CleanupWithChords(chordTol, &two), 0);
    ASSERT_EQ(TraceListCount(two) - TraceListCount(one), 1);
    ExpectSameRecords(one->trace, two->trace);
    EXPECT_EQ(one->trace->attribute, two->trace->attribute);
    EXPECT_EQ(one->tag, two->tag);
    TraceListFree(&one);
    TraceListFree(&two);
  }
}

// ---- Offsets of a working copy made once ------------------------------------

// The copy simplified and untangled once gives at every distance, record for
// record, what the trace gives offset on its own (to the left).
TEST(TraceOffsetWorkingCopyFewChords, GivesWhatTheTraceGivesAtEveryDistance) {
  struct Case {
    const char* name;
    Polygon polygon;
    double maxSimplify;  // below 0: none
  };
  std::mt19937 random(91);
  const Case cases[] = {
      {"star, simplified", RandomStarPolygon(random, 40, 5, 10), 0.05},
      {"star reversed, simplified", Reversed(RandomStarPolygon(random, 40, 5, 10)), 0.02},
      {"64-gon, not simplified", Reversed(RegularPolygon(64, 20)), -1},
      // Untangling keeps one lobe, too small to offset.
      {"bow tie", {{0, 0, 0}, {0.01, 0.01, 0}, {0.01, 0, 0}, {0, 0.01, 0}}, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRACE_t* trace = ClosedTrace(c.polygon);
    const double* maxSimplify = c.maxSimplify >= 0 ? &c.maxSimplify : nullptr;
    const double tol = c.maxSimplify > 0.1 ? 1.0 : kTol;
    const double simpTol = TraceOffsetSimplifyTol(tol, maxSimplify);
    TRACE_t* copy = nullptr;
    ASSERT_EQ(TraceOffsetWorkingCopy(maxSimplify != nullptr ? &simpTol : nullptr, trace, &copy), 0);
    for (const double dist : {0.3, 1.0, 2.5, 40.0}) {
      SCOPED_TRACE(dist);
      TRACELISTNODE_t* alone = nullptr;
      TRACELISTNODE_t* fromCopy = nullptr;
      ASSERT_EQ(TraceOffsetTraceFewChords(TRACEOFFSET_LEFT, dist, tol, 0.001, maxSimplify, trace, &alone, nullptr), 0);
      ASSERT_EQ(TraceOffsetWorkingCopyFewChords(dist, tol, 0.001, maxSimplify, copy, &fromCopy), 0);
      std::vector<const TRACE_t*> expected;
      std::vector<const TRACE_t*> got;
      TraceListForEach(alone, [&](TRACELISTNODE_t* node) { expected.push_back(node->trace); });
      TraceListForEach(fromCopy, [&](TRACELISTNODE_t* node) { got.push_back(node->trace); });
      ASSERT_EQ(got.size(), expected.size());
      for (size_t i = 0; i < got.size(); ++i) ExpectSameRecords(expected[i], got[i]);
      TraceListFree(&alone);
      TraceListFree(&fromCopy);
    }
    RingFree(&copy);
    RingFree(&trace);
  }
}

TEST(TraceOffsetWorkingCopyFewChords, NullOutputIsRefusedNullCopyGivesNothing) {
  TRACE_t* square = ClosedTrace(SquarePolygon(10));
  {
    ScopedErrorRecorder recorder;
    EXPECT_EQ(TraceOffsetWorkingCopyFewChords(1, kTol, 0.001, nullptr, square, nullptr), ERR_BAD_ARGUMENT);
    EXPECT_EQ(recorder.Codes(), std::vector<int32_t>{ERR_BAD_ARGUMENT});
  }
  TRACELISTNODE_t* results = reinterpret_cast<TRACELISTNODE_t*>(0x1);
  EXPECT_EQ(TraceOffsetWorkingCopyFewChords(1, kTol, 0.001, nullptr, nullptr, &results), 0);
  EXPECT_EQ(results, nullptr);
  RingFree(&square);
}

// ---- Start alignment ---------------------------------------------------------

TEST(TraceOffsetAlignStart, RestartsAClosedTraceNearTheReferenceStart) {
  TRACE_t* square = ClosedTrace(SquarePolygon(10));
  TRACE_t* reference = TraceFromPoints({{12, 5, 0}, {20, 5, 0}});
  ASSERT_EQ(TraceOffsetAlignStart(0, kTol, reference, square), 0);
  const std::vector<POINT3_t> points = TracePositions(square);
  EXPECT_NEAR(points.front().x, 10, 1e-9);
  EXPECT_NEAR(points.front().y, 5, 1e-9);
  EXPECT_TRUE(IsClosed(points));
  EXPECT_NEAR(SignedAreaXY(Open(points)), 100, 1e-9);
  TRACE_t* open = TraceFromPoints({{0, 0, 0}, {10, 0, 0}});
  ASSERT_EQ(TraceOffsetAlignStart(0, kTol, reference, open), 0);
  ExpectTracePositionsEqual(TracePositions(open), {{0, 0, 0}, {10, 0, 0}});
  ScopedErrorRecorder recorder;
  EXPECT_EQ(TraceOffsetAlignStart(0, kTol, nullptr, square), ERR_NULL_OBJECT);
  EXPECT_EQ(TraceOffsetAlignStart(0, kTol, reference, nullptr), ERR_NULL_OBJECT);
  RingFree(&square);
  RingFree(&reference);
  RingFree(&open);
}

}  // namespace
