/*
 * Checks how heights are read off records on lattice lines and how traces are joined, closed and
 * built from such records. Lattices are filled with known surfaces or circles, so that the results
 * can be compared with formulas. Two tests run a longer path: one traces records into chains, cuts
 * them up and has them joined again, the other goes from a tool over a step to a finished boundary
 * trace. Joining works on a list through the address of its head and merges nodes, so the holders
 * keep that head and free whatever remains.
 */
#include "sbuffscan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "alloc.h"
#include "error_recorder.h"
#include "gbuffscan2d.h"
#include "proj.h"
#include "proj_fixture.h"
#include "sbuff_lattice_fixture.h"
#include "tpos.h"
#include "trace_fixture.h"

namespace {

// Holds the list head itself, so a call given &list can replace it and the destructor still frees
// the current list with its traces.
struct ListHolder {
  TRACELISTNODE_t* list = nullptr;
  ~ListHolder() { (void)TraceListFree(&list); }
};

// A surface linear along every lattice line, so that interpolation between
// records on a line is exact.
double Surface(double x, double y) { return x * y + x + 2 * y; }

// Records of the surface on every side of every cell: at both ends and the
// middle, all tagged with the side's cell.
void LaySurface(SBuffLattice* lattice, int32_t nx, int32_t ny) {
  // Records at a node are laid once for each adjoining cell: on a column, y = 1 closes cell 0 and
  // opens cell 1, with a tag for each. A search limited to one cell thus finds both ends of its
  // side.
  for (int32_t c = 0; c < nx; ++c) {
    for (int32_t r = 0; r + 1 < ny; ++r) {
      for (const double y : {r + 0.0, r + 0.5, r + 1.0}) lattice->AddOnColumn(c, y, Surface(c, y), r);
    }
  }
  for (int32_t r = 0; r < ny; ++r) {
    for (int32_t c = 0; c + 1 < nx; ++c) {
      for (const double x : {c + 0.0, c + 0.5, c + 1.0}) lattice->AddOnRow(r, x, Surface(x, r), c);
    }
  }
}

// Tags are set by position, so there may be no more tags than points. The caller owns the returned
// trace.
TRACE_t* Tagged(const std::vector<POINT3_t>& points, const std::vector<std::pair<int32_t, int32_t>>& tags) {
  TRACE_t* trace = TraceFromPoints(points);
  for (size_t i = 0; i < tags.size(); ++i) {
    TRACEVERTEX_t* v = TraceVertexAtIndex(trace, static_cast<int32_t>(i));
    v->tagA = tags[i].first;
    v->tagB = tags[i].second;
  }
  return trace;
}

}  // namespace

TEST(SBuffDrapeTraceTest, TakesTheSurfaceHeightsAtTheLatticeLinesAlsoBeyondTheBox) {
  SBuffLattice lattice(6, 6);
  LaySurface(&lattice, 6, 6);
  ScopedTraces traces;
  const struct {
    std::vector<POINT3_t> points;
  } cases[] = {
      {{{0.3, 0.7, 100}, {4.6, 3.9, 100}}},    // inside
      {{{0.5, 0.5, 100}, {3.5, 3.5, 100}}},    // through the nodes (1, 1), (2, 2), (3, 3)
      {{{-2.3, -1.4, 100}, {4.6, 3.9, 200}}},  // from left of and below the box
      {{{2.2, 1.3, 100}, {8.6, 7.9, 200}}},    // beyond the box at the top right
  };
  for (const auto& c : cases) {
    TRACE_t* trace = traces.Make(c.points);
    TRACE_t* draped = nullptr;
    ASSERT_EQ(SBuffDrapeTrace(trace, lattice.get(), &draped), 0);
    ASSERT_NE(draped, nullptr);
    traces.Add(draped);
    TRACE_t* resampled = nullptr;
    // Repeats the re-sampling at the lattice lines on its own, without heights from records.
    // Draping must give the same vertices in the same order, so the two results can be compared
    // index by index.
    ASSERT_EQ(GBuffTraceGridCrossings(0.01, trace, 0, 0, 5, 5, 1.0, 6, 6, &resampled), 0);
    traces.Add(resampled);
    const std::vector<POINT3_t> before = TracePositions(resampled), after = TracePositions(draped);
    ASSERT_EQ(before.size(), after.size());
    int32_t onSurface = 0;
    for (size_t i = 0; i < after.size(); ++i) {
      const POINT3_t& p = after[i];
      // The box is 0..5 both ways; the 1e-9 keeps vertices that rounding put just outside an edge
      // line in the group that needs surface heights.
      const bool inBox = p.x >= -1e-9 && p.y >= -1e-9 && p.x <= 5 + 1e-9 && p.y <= 5 + 1e-9;
      if (inBox) {
        EXPECT_NEAR(p.z, Surface(p.x, p.y), 1e-9) << p.x << " " << p.y;
        ++onSurface;
      } else {
        EXPECT_EQ(p.z, before[i].z) << p.x << " " << p.y;  // off the lattice: kept
      }
    }
    // Makes sure the surface branch was taken for several vertices, since a trace wholly outside
    // would pass without it.
    EXPECT_GT(onSurface, 3);
  }
}

TEST(SBuffDrapeTraceTest, KeepsHeightsWhereNoRecordGivesOne) {
  SBuffLattice lattice(5, 5);
  // The trace runs along y = 0.5 and meets column 2 there, 0.7 away from this record. A lone
  // record gives no height elsewhere on its line, so z stays 3.
  lattice.AddOnColumn(2, 1.2, 7.0);  // one record, not where the trace crosses
  ScopedTraces traces;
  TRACE_t* trace = traces.Make({{0.5, 0.5, 3}, {3.5, 0.5, 3}});
  TRACE_t* draped = nullptr;
  ASSERT_EQ(SBuffDrapeTrace(trace, lattice.get(), &draped), 0);
  traces.Add(draped);
  TRACE_t* resampled = nullptr;
  ASSERT_EQ(GBuffTraceGridCrossings(0.01, trace, 0, 0, 4, 4, 1.0, 5, 5, &resampled), 0);
  traces.Add(resampled);
  ExpectTracePositionsEqual(TracePositions(draped), TracePositions(resampled));
  // Off every line: nothing to re-sample.
  TRACE_t* none = nullptr;
  // Both ends lie within one cell, so no lattice line is crossed. That is a success with a null
  // result, which callers must expect.
  ASSERT_EQ(SBuffDrapeTrace(traces.Make({{0.2, 0.2, 3}, {0.7, 0.6, 3}}), lattice.get(), &none), 0);
  EXPECT_EQ(none, nullptr);
  ScopedErrorRecorder errors;
  EXPECT_EQ(SBuffDrapeTrace(nullptr, lattice.get(), &none), -9);
  EXPECT_EQ(SBuffDrapeTrace(traces.Make({{0, 0, 0}, {1, 1, 0}}), nullptr, &none), -9);
  EXPECT_EQ(SBuffDrapeTrace(traces.Make({{0, 0, 0}, {1, 1, 0}}), lattice.get(), nullptr), -2);
}

TEST(SBuffZOnLineTest, InterpolatesBetweenRecordsOfTheSide) {
  SBuffLattice lattice(3, 3);
  lattice.AddOnColumn(1, 0.0, 1.0, 0);
  lattice.AddOnColumn(1, 0.5, 2.0, 0);
  lattice.AddOnColumn(1, 1.0, 4.0, 0);
  PTRARRAY_t* records = nullptr;
  ASSERT_EQ(PtrArrayCreate(4, 10, &records), 0);
  // The first argument picks the lines, 1 for columns and 0 for rows, followed by the cell
  // indices. The return tells whether that side has records.
  ASSERT_EQ(SBuffLineRecords(1, lattice.Columns(), lattice.Rows(), 1, 0, records), 1);
  ASSERT_EQ(records->count, 3);
  const struct {
    POINT3_t q;
    int32_t found;
    double z;
  } cases[] = {
      {{1, 0.25, 0}, 1, 1.5}, {{1, 0.75, 0}, 1, 3.25}, {{1, 0, 0}, 1, 1.0},    {{1, 1, 0}, 1, 4.0},
      {{1, 1.5, 0}, 0, 0.0},  {{1.5, 0.5, 0}, 0, 0.0}, {{1, -0.2, 0}, 0, 0.0},
  };
  // At 0.75 the pair from the middle record overshoots: it is passed over
  // and the first record pairs with the last.
  for (const auto& c : cases) {
    POINT3_t out{-1, -1, -1};
    EXPECT_EQ(SBuffZOnLine(&c.q, records, &out), c.found) << c.q.y;
    if (c.found) ExpectPointNear(out, {c.q.x, c.q.y, c.z}, 1e-12);
  }
  // One record: only at its own place.
  ASSERT_EQ(SBuffLineRecords(1, lattice.Columns(), lattice.Rows(), 1, 1, records), 0);
  lattice.AddOnRow(2, 0.4, 9.0, 0);
  ASSERT_EQ(SBuffLineRecords(0, lattice.Columns(), lattice.Rows(), 0, 2, records), 1);
  POINT3_t out{};
  const POINT3_t at{0.4, 2, 0}, beside{0.6, 2, 0};
  EXPECT_EQ(SBuffZOnLine(&at, records, &out), 1);
  EXPECT_EQ(out.z, 9.0);
  EXPECT_EQ(SBuffZOnLine(&beside, records, &out), 0);
  PtrArrayFree(records);
}

TEST(SBuffTraceEndGapTest, TheHighestFlagNamesTheNearestPair) {
  ScopedTraces traces;
  TRACE_t* a = traces.Make({{0, 0, 0}, {10, 0, 0}});
  // The pairs are end to start, end to end, start to start and start to end, with bits 1, 2, 4 and
  // 8, and a bit is added when its pair is nearer than those before. In the last case the gaps are
  // 15, 10.3, 5 and 0.3, each nearer than the one before, so all four bits are set and the flags
  // are 15. Heights do not count: the first case has z = 5 and a gap of 0.1.
  const struct {
    std::vector<POINT3_t> b;
    int32_t flags;
    double gap;
  } cases[] = {
      {{{10.1, 0, 5}, {20, 0, 0}}, 1, 0.1},
      {{{20, 0, 0}, {10.2, 0, 0}}, 3, 0.2},
      {{{-0.1, 0, 0}, {-5, 0, 0}}, 5, 0.1},
      {{{-5, 0, 0}, {-0.3, 0, 0}}, 15, 0.3},
  };
  for (const auto& c : cases) {
    double gap = 0;
    int32_t flags = -1;
    SBuffTraceEndGap(a, traces.Make(c.b), &gap, &flags);
    EXPECT_EQ(flags, c.flags);
    EXPECT_NEAR(gap, c.gap, 1e-12);
  }
  double gap = 0;
  int32_t flags = -1;
  SBuffTraceEndGap(a, nullptr, &gap, &flags);
  // Without a second trace the gap is the largest double, so it fails any comparison with a
  // tolerance.
  EXPECT_EQ(gap, DBL_MAX);
  EXPECT_EQ(flags, 0);
}

TEST(SBuffTraceIsLoopTest, NeedsThreeVerticesEndsTogetherAndLength) {
  ScopedTraces traces;
  // In the third case the path is about 0.034 long, below the tolerance of 0.1, so its ends are
  // close only because the whole trace is tiny.
  const struct {
    std::vector<POINT3_t> points;
    int32_t loop;
  } cases[] = {
      {{{0, 0, 0}, {1, 0, 0}, {0.05, 0, 5}}, 1},        // ends together in plan, whatever z
      {{{0, 0, 0}, {0.05, 0, 0}}, 0},                   // two vertices
      {{{0, 0, 0}, {0.02, 0, 0}, {0.01, 0.01, 0}}, 0},  // shorter than tol
      {{{0, 0, 0}, {1, 0, 0}, {0.2, 0, 0}}, 0},         // ends apart
  };
  for (const auto& c : cases) EXPECT_EQ(SBuffTraceIsLoop(0.1, traces.Make(c.points)), c.loop);
}

TEST(SBuffJoinOpenTracesTest, JoinsAtEachPairingOfEnds) {
  const std::vector<POINT3_t> r{{0, 0, 0}, {1, 0, 0}};
  const struct {
    std::vector<POINT3_t> b;
    std::vector<POINT3_t> joined;
  } cases[] = {
      {{{1.05, 0, 0}, {2, 0, 0}}, {{0, 0, 0}, {1, 0, 0}, {1.05, 0, 0}, {2, 0, 0}}},      // end to start
      {{{2, 0, 0}, {1.05, 0, 0}}, {{0, 0, 0}, {1, 0, 0}, {1.05, 0, 0}, {2, 0, 0}}},      // end to end
      {{{-0.05, 0, 0}, {-1, 0, 0}}, {{-1, 0, 0}, {-0.05, 0, 0}, {0, 0, 0}, {1, 0, 0}}},  // start to start
      {{{-1, 0, 0}, {-0.05, 0, 0}}, {{-1, 0, 0}, {-0.05, 0, 0}, {0, 0, 0}, {1, 0, 0}}},  // start to end
  };
  for (const auto& c : cases) {
    ListHolder held{TraceListFromTraces({TraceFromPoints(r), TraceFromPoints(c.b)})};
    ASSERT_EQ(SBuffJoinOpenTraces(0.1, &held.list), 0);
    ASSERT_EQ(TraceListCount(held.list), 1);
    ExpectTracePositionsEqual(TracePositions(held.list->trace), c.joined);
  }
  // Beyond the tolerance nothing joins.
  ListHolder apart{TraceListFromTraces({TraceFromPoints(r), TraceFromPoints({{1.2, 0, 0}, {2, 0, 0}})})};
  ASSERT_EQ(SBuffJoinOpenTraces(0.1, &apart.list), 0);
  EXPECT_EQ(TraceListCount(apart.list), 2);
}

// The gaps are 0.05 and 0.0500005. They differ by so little that the vertex count decides, and the
// two-vertex trace wins although it is slightly farther away.
TEST(SBuffJoinOpenTracesTest, ANearTieGoesToThePartnerWithFewerVertices) {
  TRACE_t* longer = TraceFromPoints({{1.05, 0, 0}, {1.5, 0.5, 0}, {2, 0, 0}});
  TRACE_t* shorter = TraceFromPoints({{1.0500005, 0, 0}, {3, 0, 0}});
  ListHolder held{TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {1, 0, 0}}), longer, shorter})};
  ASSERT_EQ(SBuffJoinOpenTraces(0.1, &held.list), 0);
  ASSERT_EQ(TraceListCount(held.list), 2);
  ExpectTracePositionsEqual(TracePositions(held.list->trace), {{0, 0, 0}, {1, 0, 0}, {1.0500005, 0, 0}, {3, 0, 0}});
  // The losing trace stays in the list as the same object, not as a copy.
  EXPECT_EQ(BsListNext(held.list)->trace, longer);
}

// The first two traces join over a gap of 0.05. The new end (0, 0.07) is then within 0.1 of the
// start, so the loop is closed by repeating the first vertex. The third trace starts 0.08 from
// that same point and must be left alone.
TEST(SBuffJoinOpenTracesTest, ALoopMadeAtTheEndIsClosedAndNotExtended) {
  TRACE_t* r = TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
  TRACE_t* b = TraceFromPoints({{0.95, 1, 0}, {0, 1, 0}, {0, 0.07, 0}});
  TRACE_t* c = TraceFromPoints({{-0.08, 0, 0}, {-1, 0, 0}});
  ListHolder held{TraceListFromTraces({r, b, c})};
  ASSERT_EQ(SBuffJoinOpenTraces(0.1, &held.list), 0);
  ASSERT_EQ(TraceListCount(held.list), 2);
  ExpectTracePositionsEqual(TracePositions(held.list->trace),
                            {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0.95, 1, 0}, {0, 1, 0}, {0, 0.07, 0}, {0, 0, 0}});
  ExpectTracePositionsEqual(TracePositions(BsListNext(held.list)->trace), {{-0.08, 0, 0}, {-1, 0, 0}});
  ScopedErrorRecorder errors;
  EXPECT_EQ(SBuffJoinOpenTraces(0.1, nullptr), -2);
  TRACELISTNODE_t* empty = nullptr;
  EXPECT_EQ(SBuffJoinOpenTraces(0.1, &empty), 0);
}

TEST(SBuffCloseTracesTest, ClosesByEndTagsAndTheStartTangent) {
  // Distance is counted in cells between the tags of the two ends: (-2, -1) is 3 and (-2, -2) is
  // 4, which is too far. The end must also lie behind the start. The first step is (1, 1), so its
  // dot product with (-0.5, -0.2) is -0.7 and the trace closes, while with (2, 0.5) it is 2.5 and
  // it stays open.
  const struct {
    POINT3_t last;
    std::pair<int32_t, int32_t> lastTags;
    bool closed;
  } cases[] = {
      {{-0.5, -0.2, 0}, {-2, -1}, true},   // 3 cells back, tangent away
      {{-0.5, -0.2, 0}, {-2, -2}, false},  // 4 cells
      {{2, 0.5, 0}, {2, 1}, false},        // 3 cells, tangent towards the end
      {{0, 0, 1e-7}, {0, 0}, true},        // ends coincide within 1e-6
  };
  for (const auto& c : cases) {
    ListHolder held{TraceListFromTraces({Tagged({{0, 0, 0}, {1, 1, 0}, c.last}, {{0, 0}, {1, 1}, c.lastTags})})};
    ASSERT_EQ(SBuffCloseTraces(held.list), 0);
    const std::vector<POINT3_t> points = TracePositions(held.list->trace);
    // Closing appends a copy of the start, so three points become four.
    ASSERT_EQ(points.size(), c.closed ? 4u : 3u);
    if (c.closed) ExpectPointNear(points.back(), {0, 0, 0});
  }
  ScopedErrorRecorder errors;
  EXPECT_EQ(SBuffCloseTraces(nullptr), -2);
  ListHolder empty{TraceListFromTraces({TraceFromPoints({})})};
  EXPECT_EQ(SBuffCloseTraces(empty.list), -19);
}

// Records laid along known circles trace into chains; cut into pieces,
// shuffled and turned, the pieces join and close back into the circles.
TEST(SBuffJoinOpenTracesTest, PiecesOfTracedCurvesJoinAndCloseIntoTheCurves) {
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double cell = 0.5 + unit(random);
    SBuffLattice lattice(40, 40, cell, 0.3, -1.1);
    struct Circ {
      double cx, cy, r;
    };
    std::vector<Circ> circles;
    for (int32_t q = 0; q < 4; ++q) {
      // Radii are 4 to 7 cells and centres lie 10 to 11 or 29 to 30 cells from the lattice origin.
      // Circles thus stay within the lattice and at least 4 cells apart, well beyond the joining
      // tolerance used below.
      const double r = (4 + 3 * unit(random)) * cell;
      const Circ circle{0.3 + (10 + 19 * (q % 2) + unit(random)) * cell,
                        -1.1 + (10 + 19 * (q / 2) + unit(random)) * cell, r};
      circles.push_back(circle);
      std::vector<POINT3_t> points;
      for (int32_t k = 0; k <= 2000; ++k) {
        // The modulo makes the last point equal the first exactly, with no rounding gap. The
        // circle's number is stored as z, so a joined trace can be matched to its circle later.
        const double a = 2 * M_PI * (k % 2000) / 2000;
        points.push_back({circle.cx + r * std::cos(a), circle.cy + r * std::sin(a), static_cast<double>(q)});
      }
      lattice.AddCurveCrossings(points);
    }
    const int32_t records = lattice.RecordCount();
    ListHolder chains;
    ASSERT_EQ(
        SBuffTraceChains(0, lattice.get(), lattice.Columns(), lattice.Rows(), nullptr, nullptr, nullptr, &chains.list),
        0);
    // Cut every closed chain (its repeated first record dropped) into three.
    std::vector<TRACE_t*> pieces;
    TraceListForEach(chains.list, [&](TRACELISTNODE_t* node) {
      std::vector<TRACEVERTEX_t> vertices;
      TraceForEachVertex(node->trace, [&](const TRACEVERTEX_t& v) { vertices.push_back(v); });
      vertices.pop_back();
      // With 60 vertices and seed 2 the pieces are 0..21, 22..39 and 40..59. Neighbouring pieces
      // share no vertex, so joining has to bridge a gap between consecutive records.
      const size_t n = vertices.size(), cut1 = n / 3 + seed % 3, cut2 = 2 * n / 3;
      for (const auto& [from, to] : {std::pair{size_t{0}, cut1}, std::pair{cut1, cut2}, std::pair{cut2, n}}) {
        TRACE_t* piece = nullptr;
        ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &piece), 0);
        for (size_t i = from; i < to; ++i) ASSERT_EQ(RingAppend(piece, &vertices[i]), 0);
        if (unit(random) < 0.5) RingReverse(piece);
        pieces.push_back(piece);
      }
    });
    std::shuffle(pieces.begin(), pieces.end(), random);
    ListHolder held{TraceListFromTraces(pieces)};
    // Two consecutive records lie on sides of one cell, so they are at most its diagonal apart,
    // about 1.42 cells. A tolerance of 1.5 spans every cut.
    ASSERT_EQ(SBuffJoinOpenTraces(1.5 * cell, &held.list), 0);
    ASSERT_EQ(TraceListCount(held.list), 4) << "seed " << seed;
    int32_t vertices = 0;
    TraceListForEach(held.list, [&](TRACELISTNODE_t* node) {
      const std::vector<POINT3_t> points = TracePositions(node->trace);
      vertices += static_cast<int32_t>(points.size()) - 1;
      ExpectPointNear(points.back(), points.front());
      const Circ& c = circles[static_cast<size_t>(points.front().z)];
      double turned = 0.0;
      for (size_t i = 1; i < points.size(); ++i) {
        EXPECT_NEAR(std::hypot(points[i].x - c.cx, points[i].y - c.cy), c.r, 1e-3 * c.r);
        // The difference of two atan2 values jumps by a full turn at the negative x axis; the
        // remainder brings it back to between -pi and pi.
        const double step = std::remainder(std::atan2(points[i].y - c.cy, points[i].x - c.cx) -
                                               std::atan2(points[i - 1].y - c.cy, points[i - 1].x - c.cx),
                                           2 * M_PI);
        EXPECT_LT(std::fabs(step), 2.0 * cell / c.r) << "seed " << seed;
        turned += step;
      }
      // The steps add up to one full turn, so the pieces were joined in order and none was
      // skipped. The sign is dropped since a joined circle may run either way round.
      EXPECT_NEAR(std::fabs(turned), 2 * M_PI, 1e-9) << "seed " << seed;
    });
    // The repeated closing vertex is left out above, so the sum equals the records laid only if
    // none was lost or doubled.
    EXPECT_EQ(vertices, records);
  }
}

namespace {

// The state: the tip above or below half the step's rise.
constexpr double kHalfRise = 1.0;
// Compares the tip heights of two positions and answers 1 when they lie on different sides of the
// limit, which asks for a record between them.
int32_t TipStepsUp(const TOOLPOS_t* a, const TOOLPOS_t* b, void*) {
  return (a->tip.z > kHalfRise) != (b->tip.z > kHalfRise) ? 1 : 0;
}

// One record where the tip passes half the rise.
int32_t AddHalfWay(int32_t ix, int32_t iy, ARRAY_t* positions, void*, RING_t* ring) {
  // Walks the positions in order and interpolates at the first neighbouring pair that straddles
  // the limit. From z = 0.8 to 1.6 with x from -2 to -1.6, t is 0.25 and the record lies at x =
  // -1.9. A straddling pair differs in z, so the division is defined. Without such a pair nothing
  // is added and the result is 0.
  const auto* p = static_cast<const TOOLPOS_t*>(positions->data);
  const int32_t n = positions->count;
  const double middle = kHalfRise;
  for (int32_t k = 0; k + 1 < n; ++k) {
    if ((p[k].tip.z < middle) == (p[k + 1].tip.z < middle)) continue;
    const double t = (middle - p[k].tip.z) / (p[k + 1].tip.z - p[k].tip.z);
    TRACEVERTEX_t record{};
    record.x = p[k].tip.x + t * (p[k + 1].tip.x - p[k].tip.x);
    record.y = p[k].tip.y + t * (p[k + 1].tip.y - p[k].tip.y);
    record.z = middle;
    // The record carries its cell indices, as the tags are what links records of one cell later
    // on.
    record.tagA = ix;
    record.tagB = iy;
    return RingAppend(ring, &record);
  }
  return 0;
}

}  // namespace

// A ball over a step of height 2 at x = 0: the tip passes half the rise
// where the ball's side rests on the step's edge, x = -sqrt(R^2 - (R - 1)^2),
// on every row; the pipeline gives that line as one open trace.
TEST(SBuffBoundaryTracesTest, TracesTheLineWhereTheTipClimbsAStep) {
  ProjPart part({StepTriangles(8, 6, 2)});
  MillHolder tool(BallSpec(4));
  MACHCTX_t* context = nullptr;
  ASSERT_EQ(ProjMachCtxUpdate(nullptr, 0, 0.01, 0.03, 0, tool.get(), part.get(), &context), 0);
  // The lattice starts out all zero and the pipeline fills it. It is released by its own call
  // below, since no holder owns it.
  auto* sbuff = static_cast<SBUFF_t*>(AllocZeroed(1, sizeof(SBUFF_t)));
  const BOX_t box{-3, -1.5, -5, 1, 1.5, 5};
  ListHolder found;
  ASSERT_EQ(SBuffBoundaryTraces(nullptr, 0.5, 1.0, &box, context, sbuff, TipStepsUp, nullptr, AddHalfWay, nullptr,
                                nullptr, nullptr, nullptr, &found.list),
            0);
  ASSERT_EQ(TraceListCount(found.list), 1);
  // With R = 2 the centre is at height 3 when the tip is at 1, so it is 1 above the step's edge
  // and the square root of 3, about 1.732, to its left.
  const double expectedX = -std::sqrt(4.0 - 1.0);
  const std::vector<POINT3_t> points = TracePositions(found.list->trace);
  ASSERT_GE(points.size(), 2u);
  for (const POINT3_t& p : points) EXPECT_NEAR(p.x, expectedX, 0.05);
  // The direction of the trace is not fixed, so its ends are sorted first. They must lie on the
  // box limits in y, which shows that the line runs through all rows.
  const auto [low, high] = std::minmax({points.front().y, points.back().y});
  EXPECT_NEAR(low, -1.5, 1e-9);
  EXPECT_NEAR(high, 1.5, 1e-9);
  EXPECT_EQ(SBuffFree(&sbuff), 0);
  // The context was made from the tool and the part, so it is freed while their holders still
  // exist.
  ProjMachCtxFree(&context);
  ScopedErrorRecorder errors;
  EXPECT_EQ(SBuffBoundaryTraces(nullptr, 0.5, 1.0, nullptr, nullptr, nullptr, TipStepsUp, nullptr, AddHalfWay, nullptr,
                                nullptr, nullptr, nullptr, &found.list),
            -2);
}
