/*
 * Checks the functions that cut a trace, a ring of vertices joined by lines and arcs, into pieces
 * at crossings, hits, planes, points, corners, arcs and delete marks. A typical test builds a
 * source trace, describes the cuts as records in an Array, lets the cut append to a List, then
 * compares positions, flags and the motion code in attribute. Where a result is too large to write
 * out, one entry is compared with another through Snapshot, which is exact. Hit records hold bare
 * pointers into the source trace, so the trace must outlive them and must not be rebuilt between
 * collecting and cutting. The out-of-memory loops fail one allocation after another and require
 * that a failed call leaves the caller's data as it was.
 */
#include "tracecut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "alloc.h"
#include "cvarc.h"
#include "error_recorder.h"
#include "ring.h"
#include "trace_fixture.h"
#include "tracebuild.h"
#include "tracecross.h"
#include "tracemeasure.h"
#include "vec3.h"

namespace {

// Set on the middle vertex of a three-vertex arc, so a segment whose next vertex carries it spans
// three nodes: {0, kArc, 0} is one arc and no line.
constexpr int32_t kArc = TRACEVTX_ARC_INTERIOR;
// Marks a piece end that a cut made. The outer ends of an open trace stay without it unless a hit
// lies right on them.
constexpr int32_t kSplit = TRACEVTX_SPLIT;

// A trace list freed at the end of the scope.
class List {
 public:
  List() = default;
  ~List() { TraceListFree(&list_); }
  List(const List&) = delete;
  List& operator=(const List&) = delete;
  // Overloaded so that &list passes the inner head pointer straight to functions taking
  // TRACELISTNODE_t**. The address of the List object itself is therefore not available through &,
  // and helpers such as the fill lambdas take a List& instead.
  TRACELISTNODE_t** operator&() { return &list_; }
  TRACELISTNODE_t* get() const { return list_; }
  int32_t count() const { return TraceListCount(list_); }
  // Gives null when the lookup sets no node. The trace still belongs to the list, so the pointer
  // ends with the scope, or earlier if a list operation replaces that trace.
  TRACE_t* operator[](int32_t i) const {
    TRACELISTNODE_t* node = nullptr;
    BsListGetAt(list_, i, &node);
    return node ? node->trace : nullptr;
  }
  // The list takes the trace over and frees it with its own nodes, which is why results of
  // TraceFromPoints are passed in without being kept or freed by the test.
  void Append(TRACE_t* trace) { EXPECT_EQ(TraceListAppendTrace(trace, &list_), 0); }

 private:
  // Null is the empty list. The cut functions change this pointer through operator&.
  TRACELISTNODE_t* list_ = nullptr;
};

// An ARRAY_t of some record, freed at the end of the scope.
template <class Record>
class Array {
 public:
  // The record size goes into the array, and the cuts check it: BadHits passes an Array of
  // POINT3_t where hits are expected and gets -2.
  explicit Array(int32_t capacity = 10) { EXPECT_EQ(ArrayCreate(sizeof(Record), capacity, 10, &array_), 0); }
  ~Array() { ArrayFree(array_); }
  Array(const Array&) = delete;
  Array& operator=(const Array&) = delete;
  ARRAY_t* get() const { return array_; }
  void Add(const Record& record) { EXPECT_EQ(ArrayAppend(&record, array_), 0); }
  // Reads the raw data as Records without a range check, so i must lie below the array's count.
  const Record& operator[](int32_t i) const { return static_cast<const Record*>(array_->data)[i]; }

 private:
  ARRAY_t* array_ = nullptr;
};

// Builds a hit on the segment that starts at the given node, with t as the fraction along it.
// Nothing is computed here, so the point must agree with node and t by hand: on the square, node 2
// is (10, 10, 0), and t 0.5 towards (0, 10, 0) is (5, 10, 0). On an arc the node is the arc's
// first vertex and t runs over the whole arc. The key gives the order along the trace.
TRACEHIT_t HitAt(TRACE_t* trace, int32_t nodeIndex, double t, const POINT3_t& point, int32_t key) {
  return {trace, RingGetNodeAt(trace, nodeIndex), point.x, point.y, point.z, t, key};
}

// Leaves room for rounding in interpolated points and points on arcs. Comparisons through Snapshot
// have no such room and need identical doubles.
constexpr double kPointTol = 1e-12;

void ExpectPositions(const TRACE_t* trace, const std::vector<POINT3_t>& expected) {
  const std::vector<POINT3_t> actual = TracePositions(trace);
  // A failed ASSERT leaves just this helper, not the calling test. It is needed here because the
  // loop below indexes both vectors by the expected size.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    ExpectPointNear(actual[i], expected[i], kPointTol);
  }
}

std::vector<int32_t> Flags(const TRACE_t* trace) {
  std::vector<int32_t> flags;
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& v) { flags.push_back(v.flags); });
  return flags;
}

// Positions and flags of every trace of a list, to compare lists whole.
std::vector<std::vector<double>> Snapshot(const TRACELISTNODE_t* list) {
  std::vector<std::vector<double>> snapshot;
  TraceListForEach(list, [&](const TRACELISTNODE_t* node) {
    // One row per trace: tag, motion code, then x, y, z and flags of each vertex, so a two-vertex
    // trace gives 2 + 2 * 4 = 10 numbers. A double holds every int32_t exactly, so mixing the
    // types loses nothing. Attachments are not part of the row.
    std::vector<double> values{static_cast<double>(node->tag), static_cast<double>(node->trace->attribute)};
    TraceForEachVertex(node->trace, [&](const TRACEVERTEX_t& v) {
      values.insert(values.end(), {v.x, v.y, v.z, static_cast<double>(v.flags)});
    });
    snapshot.push_back(values);
  });
  return snapshot;
}

// Closed by repeating the first corner, so there are five vertices for four sides, and nodes 0 and
// 4 share one place.
std::vector<POINT3_t> Square() { return {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}}; }

// ---- Collect, then cut ------------------------------------------------------------

TEST(TraceSplitAtCrossings, TwoPolylinesCrossing) {
  ScopedTraces traces;
  // The two traces lie at z 1 and z 2 and cross only as seen in XY, at (6, 0). Each keeps its own
  // height at the cut. The crossing falls on the second segment of a, so the vertex at x 4 stays
  // inside the first piece.
  TRACE_t* a = traces.Make({{0, 0, 1}, {4, 0, 1}, {10, 0, 1}});
  TRACE_t* b = traces.Make({{6, -5, 2}, {6, 5, 2}});
  a->attribute = 7;
  b->attribute = 9;
  Array<TRACECROSS_t> crossings;
  ASSERT_EQ(TraceCollectCrossings(a, b, crossings.get()), 0);
  ASSERT_EQ(crossings.get()->count, 1);

  List piecesA, piecesB;
  // One array of crossings serves both traces: each call uses the records from the side of the
  // trace it is given.
  ASSERT_EQ(TraceSplitAtCrossings(crossings.get(), a, &piecesA), 0);
  ASSERT_EQ(TraceSplitAtCrossings(crossings.get(), b, &piecesB), 0);
  ASSERT_EQ(piecesA.count(), 2);
  ASSERT_EQ(piecesB.count(), 2);
  ExpectPositions(piecesA[0], {{0, 0, 1}, {4, 0, 1}, {6, 0, 1}});
  ExpectPositions(piecesA[1], {{6, 0, 1}, {10, 0, 1}});
  // The mark sits on the two ends that meet at the cut, while the original ends of the trace keep
  // 0.
  EXPECT_EQ(Flags(piecesA[0]), (std::vector<int32_t>{0, 0, kSplit}));
  EXPECT_EQ(Flags(piecesA[1]), (std::vector<int32_t>{kSplit, 0}));
  ExpectPositions(piecesB[0], {{6, -5, 2}, {6, 0, 2}});
  EXPECT_EQ(Flags(piecesB[1]), (std::vector<int32_t>{kSplit, 0}));
  EXPECT_EQ(piecesA[0]->attribute, 7);
  EXPECT_EQ(piecesA[1]->attribute, 7);
  EXPECT_EQ(piecesB[0]->attribute, 9);
  EXPECT_EQ(piecesB[1]->attribute, 9);
}

// Keeps the pieces whose call number is in the mask (bit n: the n-th call);
// fails with code at the call numbered failAt.
struct PieceRule {
  // Bit 0 stands for the first piece offered: mask 0x5 keeps pieces 0 and 2, and mask 0 drops them
  // all.
  uint32_t mask = 0;
  // Calls count from 0, so the default -1 never matches and the rule does not fail.
  int32_t failAt = -1;
  int32_t code = 0;
  // Runs on over the life of the rule, so every cut needs a fresh PieceRule, or its pieces would
  // be matched against the wrong bits.
  int32_t calls = 0;
};

// The test callback handed to the kept cuts: 1 keeps the piece, 0 drops it, and the code from the
// rule stops the cut and comes back as its status. The context is the PieceRule of the running
// cut.
int32_t KeepByRule(void* context, const TRACE_t* piece) {
  auto* rule = static_cast<PieceRule*>(context);
  EXPECT_NE(piece, nullptr);
  const int32_t call = rule->calls++;
  if (call == rule->failAt) return rule->code;
  // The shift is defined for call numbers below 32, far above the number of pieces in these tests.
  // With mask 0x6, call 0 gives 0 and call 1 gives 1.
  return (rule->mask >> call) & 1u;
}

// The kept cut gives the pieces of the plain cut that pass the test, with
// the same vertices, flags and motion code: for an open polyline, a closed
// loop whose first and last pieces are joined, an arc, and a trace that
// crosses nothing (its one copy tested like any piece).
TEST(TraceSplitAtCrossingsKept, KeepsWhatThePlainCutKeeps) {
  ScopedTraces traces;
  TRACE_t* zigzag = traces.Make({{0, 0, 0}, {4, 3, 0}, {8, 0, 0}, {12, 3, 0}, {16, 0, 0}});
  // A flat box from y 1 to y 2, so the zigzag, which swings between y 0 and y 3, passes through it
  // again and again. Its start corner lies away from the crossings, which makes the plain cut join
  // the last piece to the first.
  TRACE_t* loop = traces.Make({{2, 1, 0}, {14, 1, 0}, {14, 2, 0}, {2, 2, 0}, {2, 1, 0}});
  TRACE_t* apart = traces.Make({{0, 20, 0}, {5, 20, 0}});
  TRACE_t* arc = nullptr;
  const POINT3_t centre{8, 1.5, 0}, start{11, 1.5, 0};
  ASSERT_EQ(TraceCreateArcByAngleXY(&centre, &start, 300.0, &arc), 0);
  traces.Add(arc);
  zigzag->attribute = 5;
  loop->attribute = 6;
  Array<TRACECROSS_t> crossings;
  // All three pairs are collected into the same array, so each cut below has to pick its own
  // trace's records out of a mixture and put them in order along that trace.
  ASSERT_EQ(TraceCollectCrossings(zigzag, loop, crossings.get()), 0);
  ASSERT_EQ(TraceCollectCrossings(arc, zigzag, crossings.get()), 0);
  ASSERT_EQ(TraceCollectCrossings(arc, loop, crossings.get()), 0);
  for (TRACE_t* trace : {zigzag, loop, apart, arc}) {
    List all;
    ASSERT_EQ(TraceSplitAtCrossings(crossings.get(), trace, &all), 0);
    // The trace that crosses nothing still yields its one copy. The others must give at least
    // three pieces, or the masks below would hardly differ in what they keep.
    ASSERT_GT(all.count(), trace == apart ? 0 : 2);
    // In turn: nothing, everything, pieces 0 and 2, pieces 1 and 3, pieces 1 and 2.
    for (uint32_t mask : {0u, ~0u, 0x5u, 0xAu, 0x6u}) {
      SCOPED_TRACE(mask);
      PieceRule rule{mask};
      List kept;
      kept.Append(TraceFromPoints({{-1, -1, 0}, {-2, -2, 0}}));  // the caller's, kept first
      std::vector<std::vector<double>> expected = Snapshot(kept.get());
      ASSERT_EQ(TraceSplitAtCrossingsKept(crossings.get(), trace, KeepByRule, &rule, &kept), 0);
      // The test sees each finished piece once. For the loop this means that joining over the
      // start comes before the test: asking about the unjoined ends would add one call and shift
      // all later bits.
      EXPECT_EQ(rule.calls, all.count());
      const std::vector<std::vector<double>> plain = Snapshot(all.get());
      for (int32_t i = 0; i < all.count(); ++i) {
        // Bit i can be matched with plain piece i because the kept cut offers its pieces in the
        // order in which the plain cut returns them.
        if ((mask >> i) & 1u) expected.push_back(plain[static_cast<size_t>(i)]);
      }
      EXPECT_EQ(Snapshot(kept.get()), expected);
    }
  }
}

// Two-vertex lines, cut without the general walk, keep what the plain cut
// keeps, with or without a stock of nodes shared by the cuts: lines with
// an end on an edge or at a vertex, through vertices (one hit kept of two),
// along an edge, rising, and with their hits on either side of the records.
TEST(TraceSplitAtCrossingsKept, LinesKeepWhatThePlainCutKeeps) {
  ScopedTraces traces;
  // A comb with teeth at x 0 to 2, 4 to 6 and 8 to 10, 4 high, and gaps whose bottoms lie at y 1.
  // The line at y 2 meets its upright edges at x 0, 2, 4, 6, 8 and 10, so it falls into seven
  // pieces.
  TRACE_t* comb = traces.Make({{0, 0, 0}, {10, 0, 0}, {10, 4, 0}, {8, 4, 0}, {8, 1, 0}, {6, 1, 0}, {6, 4, 0},
                               {4, 4, 0}, {4, 1, 0}, {2, 1, 0}, {2, 4, 0}, {0, 4, 0}, {0, 0, 0}});
  const std::vector<std::vector<POINT3_t>> lines = {
      {{-1, 2, 0}, {11, 2, 0}},    // through the teeth
      {{11, 2.5, 1}, {-1, 2.5, 3}},  // backwards, rising
      {{0, 2, 0}, {10, 2, 0}},     // ends on edges
      {{-1, 1, 0}, {11, 1, 0}},    // along the gaps' bottoms, through their vertices
      {{-1, 4, 0}, {6, 4, 0}},     // along the top, ending at a vertex
      {{2, -1, 0}, {2, 5, 0}},     // upright along an edge
      {{3, -1, 0}, {3, 1, 0}},     // ending on the gap's bottom
      {{-2, -2, 0}, {12, 5, 0}},   // slanted through a corner
      {{1, 2, 0}, {1.5, 2, 0}},    // inside, crossing nothing
  };
  // A ring with vertex-sized nodes from which the cuts may take nodes. It lives through all lines
  // and masks, so later cuts run with whatever state the earlier ones left in it.
  RING_t* stock = nullptr;
  ASSERT_EQ(RingCreate(static_cast<int32_t>(sizeof(TRACEVERTEX_t)), &stock), 0);
  for (size_t l = 0; l < lines.size(); ++l) {
    // A crossing record has a first and a second trace. Collecting in both orders puts the line on
    // either side, and the cut has to read the hit that belongs to the line.
    for (bool lineFirst : {true, false}) {
      SCOPED_TRACE(testing::Message() << "line " << l << (lineFirst ? " first" : " second"));
      TRACE_t* line = traces.Make(lines[l]);
      // A motion code other than 0 makes Snapshot show whether it reaches the pieces.
      line->attribute = 4;
      Array<TRACECROSS_t> crossings;
      ASSERT_EQ(lineFirst ? TraceCollectCrossings(line, comb, crossings.get())
                          : TraceCollectCrossings(comb, line, crossings.get()),
                0);
      List all;
      ASSERT_EQ(TraceSplitAtCrossings(crossings.get(), line, &all), 0);
      const std::vector<std::vector<double>> plain = Snapshot(all.get());
      for (uint32_t mask : {0u, ~0u, 0x5u, 0xAu, 0x6u}) {
        for (bool shared : {false, true}) {
          SCOPED_TRACE(testing::Message() << "mask " << mask << (shared ? " shared" : ""));
          PieceRule rule{mask};
          List kept;
          kept.Append(TraceFromPoints({{-1, -1, 0}, {-2, -2, 0}}));
          std::vector<std::vector<double>> expected = Snapshot(kept.get());
          // Both entries take the same arguments after the stock and must give the same list, so
          // that where the nodes come from never shows in the result.
          ASSERT_EQ(shared ? TraceSplitAtCrossingsKeptFrom(stock, crossings.get(), line, KeepByRule, &rule, &kept)
                           : TraceSplitAtCrossingsKept(crossings.get(), line, KeepByRule, &rule, &kept),
                    0);
          EXPECT_EQ(rule.calls, all.count());
          for (int32_t i = 0; i < all.count(); ++i) {
            if ((mask >> i) & 1u) expected.push_back(plain[static_cast<size_t>(i)]);
          }
          EXPECT_EQ(Snapshot(kept.get()), expected);
        }
      }
    }
  }
  // The pieces keep their nodes when the stock goes.
  RingFree(&stock);
}

TEST(TraceSplitAtCrossingsKept, FailingTestStopsTheCutWithNothingAppended) {
  ScopedTraces traces;
  // Starts on the left side of the square and leaves through the right one, at (10, 5). Both the
  // line and the square give two pieces, so a failure at call 0 and one at call 1 are both
  // reached.
  TRACE_t* line = traces.Make({{0, 5, 0}, {20, 5, 0}});
  TRACE_t* loop = traces.Make(Square());
  Array<TRACECROSS_t> crossings;
  ASSERT_EQ(TraceCollectCrossings(line, loop, crossings.get()), 0);
  for (TRACE_t* trace : {line, loop}) {
    for (int32_t failAt = 0; failAt < 2; ++failAt) {
      // With failAt 1 the first piece has already passed the test, so the cut must throw away a
      // piece it meant to keep. The code -5 has to come back unchanged as the status.
      PieceRule rule{~0u, failAt, -5};
      List kept;
      kept.Append(TraceFromPoints({{-1, -1, 0}, {-2, -2, 0}}));
      EXPECT_EQ(TraceSplitAtCrossingsKept(crossings.get(), trace, KeepByRule, &rule, &kept), -5);
      EXPECT_EQ(kept.count(), 1);
    }
  }
  // Without a test every piece is kept.
  List all, kept;
  ASSERT_EQ(TraceSplitAtCrossings(crossings.get(), line, &all), 0);
  ASSERT_EQ(TraceSplitAtCrossingsKept(crossings.get(), line, nullptr, nullptr, &kept), 0);
  EXPECT_EQ(Snapshot(kept.get()), Snapshot(all.get()));
}

// The list cut puts the pieces in the place of their source, in list order: two for the first
// line, two for the second, and the third, which crosses nothing, stays whole, five in all.
TEST(TraceListSplitAtCrossings, ListOfTraces) {
  List list;
  list.Append(TraceFromPoints({{0, 0, 0}, {10, 0, 0}}));
  list.Append(TraceFromPoints({{5, -5, 0}, {5, 5, 0}}));
  list.Append(TraceFromPoints({{20, 0, 0}, {30, 0, 0}}));
  ASSERT_EQ(TraceListSplitAtCrossings(&list), 0);
  ASSERT_EQ(list.count(), 5);
  ExpectPositions(list[0], {{0, 0, 0}, {5, 0, 0}});
  ExpectPositions(list[1], {{5, 0, 0}, {10, 0, 0}});
  ExpectPositions(list[2], {{5, -5, 0}, {5, 0, 0}});
  ExpectPositions(list[3], {{5, 0, 0}, {5, 5, 0}});
  ExpectPositions(list[4], {{20, 0, 0}, {30, 0, 0}});
  // A crossing through a vertex of one trace cuts it once: no piece of one
  // vertex.
  List bent;
  bent.Append(TraceFromPoints({{0, 0, 0}, {5, 0, 0}, {10, 0, 0}}));
  bent.Append(TraceFromPoints({{5, -5, 0}, {5, 5, 0}}));
  ASSERT_EQ(TraceListSplitAtCrossings(&bent), 0);
  ASSERT_EQ(bent.count(), 4);
  // The vertex (5, 0, 0) ends one segment and starts the next, so the crossing touches both.
  // Cutting at both would leave a piece holding just that vertex.
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(RingCount(bent[i]), 2) << i;
}

// Many random polylines crossing often, some through each other's
// vertices: the list cut gives, trace by trace, the pieces of cutting each
// trace at the gathered crossings of the whole list.
TEST(TraceListSplitAtCrossings, ManyTracesAsCuttingEachAtTheGatheredCrossings) {
  // A fixed seed, so that a failing round comes back on the next run of the same build.
  std::mt19937 random(7311);
  // Whole coordinates on a small grid make shared vertices, touching ends and overlapping segments
  // common, which real-valued coordinates would almost never produce.
  std::uniform_int_distribution<int32_t> lattice(0, 12);
  for (int32_t round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    List list;
    for (int32_t k = 0; k < 60; ++k) {
      std::vector<POINT3_t> points;
      // Gives two to five points: k 7 makes 2 + 7 % 4 = 5. Inside the braces x is drawn before y,
      // since the elements of a braced list are evaluated from left to right.
      for (int32_t i = 0; i < 2 + k % 4; ++i) points.push_back({1.0 * lattice(random), 1.0 * lattice(random), 0});
      list.Append(TraceFromPoints(points));
    }
    Array<TRACECROSS_t> crossings(100);
    ASSERT_EQ(TraceListCollectCrossings(list.get(), crossings.get()), 0);
    // The reference result must be made before the list cut below, which replaces the very traces
    // that the crossings refer to.
    List expected;
    for (int32_t i = 0; i < list.count(); ++i) {
      // Starts as an empty list for every trace, then its nodes move to the end of expected, which
      // frees them.
      TRACELISTNODE_t* pieces = nullptr;
      ASSERT_EQ(TraceSplitAtCrossings(crossings.get(), list[i], &pieces), 0);
      BsListConcat(pieces, &expected);
    }
    ASSERT_EQ(TraceListSplitAtCrossings(&list), 0);
    ASSERT_EQ(list.count(), expected.count());
    // More than the 60 traces put in, so the round did cut something and the comparison is not
    // between untouched lists.
    EXPECT_GT(list.count(), 60);
    for (int32_t i = 0; i < list.count(); ++i) {
      ExpectPositions(list[i], TracePositions(expected[i]));
      EXPECT_EQ(Flags(list[i]), Flags(expected[i]));
    }
  }
}

// The two traces of A cross each other at (5, 0), but that crossing is not used: cutting there as
// well would give six pieces instead of four. The trace in B is met at y 0 by the first and at y 1
// - 2 * 0.2 = 0.6 by the second, hence three pieces.
TEST(TraceListsSplitAtCrossings, BetweenListsOnly) {
  List a, b;
  a.Append(TraceFromPoints({{0, 0, 0}, {10, 0, 0}}));
  a.Append(TraceFromPoints({{0, 1, 0}, {10, -1, 0}}));  // crosses its neighbour in A
  b.Append(TraceFromPoints({{2, -5, 0}, {2, 5, 0}}));
  ASSERT_EQ(TraceListsSplitAtCrossings(&a, &b), 0);
  EXPECT_EQ(a.count(), 4);
  ASSERT_EQ(b.count(), 3);
  ExpectPositions(b[0], {{2, -5, 0}, {2, 0, 0}});
  ExpectPositions(b[1], {{2, 0, 0}, {2, 0.6, 0}});
}

// ---- Cutting at hits ---------------------------------------------------------------

TEST(TraceSplitAtHits, ClosedSquareJoined) {
  ScopedTraces traces;
  TRACE_t* square = traces.Make(Square());
  square->attribute = 3;
  {
    Array<TRACEHIT_t> hits;
    // Added against the trace order on purpose, node 2 before node 0. The cut still begins with
    // the piece from (5, 0) to (5, 10).
    hits.Add(HitAt(square, 2, 0.5, {5, 10, 0}, 2));
    hits.Add(HitAt(square, 0, 0.5, {5, 0, 0}, 0));
    List pieces;
    ASSERT_EQ(TraceSplitAtHits(1, hits.get(), square, &pieces), 0);
    // Two cuts first make three runs: start to (5, 0), (5, 0) to (5, 10), and (5, 10) to the end.
    // The last and the first run meet at the start corner and become one piece, which takes the
    // last place.
    ASSERT_EQ(pieces.count(), 2);
    ExpectPositions(pieces[0], {{5, 0, 0}, {10, 0, 0}, {10, 10, 0}, {5, 10, 0}});
    // Over the start: the start corner twice in a row.
    ExpectPositions(pieces[1], {{5, 10, 0}, {0, 10, 0}, {0, 0, 0}, {0, 0, 0}, {5, 0, 0}});
    // The corner where the two runs were joined carries no split mark, because no cut was made
    // there.
    EXPECT_EQ(Flags(pieces[1]), (std::vector<int32_t>{kSplit, 0, 0, 0, kSplit}));
    EXPECT_EQ(pieces[1]->attribute, 3);
  }
  {
    Array<TRACEHIT_t> hits;
    hits.Add(HitAt(square, 1, 0.5, {10, 5, 0}, 1));
    List pieces;
    ASSERT_EQ(TraceSplitAtHits(1, hits.get(), square, &pieces), 0);
    // With a single hit the runs before and behind it stay two pieces. Joining them would give one
    // trace that starts and ends at the cut.
    EXPECT_EQ(pieces.count(), 2);
  }
}

// Joining works on the pieces of this trace: a trace already in the caller's
// list is never joined to them.
TEST(TraceSplitAtHits, CallerListUntouched) {
  ScopedTraces traces;
  TRACE_t* square = traces.Make(Square());
  List pieces;
  // Ends exactly at (5, 10, 0), one of the cut points below, so a join that searched the whole
  // list by position could pick it up.
  pieces.Append(TraceFromPoints({{-7, -7, 0}, {5, 10, 0}}));
  pieces[0]->attribute = 5;
  Array<TRACEHIT_t> hits;
  hits.Add(HitAt(square, 0, 0.5, {5, 0, 0}, 0));
  hits.Add(HitAt(square, 2, 0.5, {5, 10, 0}, 2));
  ASSERT_EQ(TraceSplitAtHits(1, hits.get(), square, &pieces), 0);
  ASSERT_EQ(pieces.count(), 3);
  ExpectPositions(pieces[0], {{-7, -7, 0}, {5, 10, 0}});
  EXPECT_EQ(pieces[0]->attribute, 5);
  // Third in the list, behind the caller's trace and the middle piece, comes the run joined over
  // the start: three vertices from the end of the square and two from its beginning.
  EXPECT_EQ(RingCount(pieces[2]), 5);
}

TEST(TraceSplitAtHits, ArcCutInTheMiddle) {
  ScopedTraces traces;
  TRACE_t* arc = nullptr;
  const POINT3_t centre{0, 0, 0}, start{5, 0, 0};
  ASSERT_EQ(TraceCreateArcByAngleXY(&centre, &start, 120.0, &arc), 0);
  traces.Add(arc);
  const std::vector<POINT3_t> p = TracePositions(arc);
  // Expected points come from the library's own arc evaluation, with the source's three vertices
  // as the arc, so the test does not depend on how the arc is parameterised.
  auto pointAt = [&](double t) {
    POINT3_t point{};
    EXPECT_EQ(CvArcPointAtParameter(1, &p[0], &p[1], &p[2], t, &point, nullptr), 0);
    return point;
  };
  Array<TRACEHIT_t> hits;
  hits.Add(HitAt(arc, 0, 0.5, pointAt(0.5), 0));
  List pieces;
  ASSERT_EQ(TraceSplitAtHits(0, hits.get(), arc, &pieces), 0);
  ASSERT_EQ(pieces.count(), 2);
  // Every arc needs a middle vertex of its own. After the cut at 0.5 the halves get new ones at
  // 0.25 and 0.75 of the source arc, the middles of their own ranges.
  ExpectPositions(pieces[0], {p[0], pointAt(0.25), pointAt(0.5)});
  ExpectPositions(pieces[1], {pointAt(0.5), pointAt(0.75), p[2]});
  EXPECT_EQ(Flags(pieces[0]), (std::vector<int32_t>{0, kArc, kSplit}));
  EXPECT_EQ(Flags(pieces[1]), (std::vector<int32_t>{kSplit, kArc, 0}));
}

TEST(TraceSplitAtHits, CircleCutTwice) {
  ScopedTraces traces;
  TRACE_t* circle = nullptr;
  const POINT3_t centre{0, 0, 0}, x{1, 0, 0}, z{0, 0, 1};
  ASSERT_EQ(TraceCreateCircle(&centre, 2.0, &x, &z, &circle), 0);
  traces.Add(circle);
  Array<TRACEHIT_t> hits;
  // Both hits name node 0 because the circle is a single arc from (2, 0) round to itself: t 0.25
  // is a quarter turn, (0, 2), and t 0.75 is (0, -2).
  hits.Add(HitAt(circle, 0, 0.25, {0, 2, 0}, 0));
  hits.Add(HitAt(circle, 0, 0.75, {0, -2, 0}, 0));
  List pieces;
  ASSERT_EQ(TraceSplitAtHits(1, hits.get(), circle, &pieces), 0);
  // Joined over the start: two half circles.
  ASSERT_EQ(pieces.count(), 2);
  double first = 0, second = 0;
  // TraceLength counts as successful with any status that is not negative, so the check is not for
  // 0.
  EXPECT_GE(TraceLength(pieces[0], &first), 0);
  EXPECT_GE(TraceLength(pieces[1], &second), 0);
  // Half the circumference of radius 2: half of 2 * pi * 2 is 2 * pi. The second piece reaches it
  // only if the quarters on both sides of the start were joined.
  EXPECT_NEAR(first, 2 * MATH_PI, 1e-9);
  EXPECT_NEAR(second, 2 * MATH_PI, 1e-9);
  ExpectPositions(pieces[0], {{0, 2, 0}, {-2, 0, 0}, {0, -2, 0}});
}

TEST(TraceSplitAtHits, StartAndEndGiveOnePiece) {
  ScopedTraces traces;
  TRACE_t* open = traces.Make({{0, 0, 0}, {5, 0, 0}, {5, 5, 0}});
  Array<TRACEHIT_t> hits;
  // The last vertex starts no segment, so a hit there can only have t 0; the same node with t 0.5
  // is refused in BadHits.
  hits.Add(HitAt(open, 2, 0.0, {5, 5, 0}, 2));
  hits.Add(HitAt(open, 0, 0.0, {0, 0, 0}, 0));
  List pieces;
  ASSERT_EQ(TraceSplitAtHits(0, hits.get(), open, &pieces), 0);
  ASSERT_EQ(pieces.count(), 1);
  ExpectPositions(pieces[0], {{0, 0, 0}, {5, 0, 0}, {5, 5, 0}});
  // Cutting at the very ends makes no empty pieces before or behind the trace, yet both ends count
  // as cut and get the mark.
  EXPECT_EQ(Flags(pieces[0]), (std::vector<int32_t>{kSplit, 0, kSplit}));
}

// Vertices copied into pieces lose TRACEVTX_SPLIT on the source as well; a
// trace cut nowhere comes back as one copy with motion code 0 (it is no
// piece of its pass any more), whichever entry cut it.
TEST(TraceSplitAtHits, CopiedVerticesLoseSplitOnTheSourceAndUncutCopiesCarryNoMotionCode) {
  struct Case {
    const char* name;
    std::function<int32_t(TRACE_t*, TRACELISTNODE_t**)> cut;
  };
  const std::vector<Case> uncut = {
      {"no hits",
       [](TRACE_t* t, TRACELISTNODE_t** l) {
         Array<TRACEHIT_t> none;
         return TraceSplitAtHits(1, none.get(), t, l);
       }},
      {"no hits in space",
       [](TRACE_t* t, TRACELISTNODE_t** l) {
         Array<TRACEHIT_t> none;
         return TraceSplitAtHits3D(0, none.get(), t, l);
       }},
      {"no crossings",
       [](TRACE_t* t, TRACELISTNODE_t** l) {
         Array<TRACECROSS_t> none;
         return TraceSplitAtCrossings(none.get(), t, l);
       }},
      {"null crossings", [](TRACE_t* t, TRACELISTNODE_t** l) { return TraceSplitAtCrossings3D(nullptr, t, l); }},
  };
  for (const Case& c : uncut) {
    SCOPED_TRACE(c.name);
    ScopedTraces traces;
    // The extra bit 0x2 shows that clearing takes away the split bit alone and leaves the vertex's
    // other flags.
    TRACE_t* trace = traces.Make({{0, 0, 0}, {5, 0, 0}, {10, 0, 0}}, {kSplit, kSplit | 0x2, kSplit});
    trace->attribute = 202;
    List pieces;
    ASSERT_EQ(c.cut(trace, &pieces), 0);
    ASSERT_EQ(pieces.count(), 1);
    EXPECT_EQ(Flags(pieces[0]), (std::vector<int32_t>{0, 0x2, 0}));
    EXPECT_EQ(pieces[0]->attribute, 0);
    EXPECT_EQ(Flags(trace), (std::vector<int32_t>{0, 0x2, 0}));
    EXPECT_EQ(trace->attribute, 202);
  }
  ScopedTraces traces;
  TRACE_t* trace = traces.Make({{0, 0, 0}, {5, 0, 0}, {10, 0, 0}}, {kSplit, kSplit, kSplit});
  trace->attribute = 4;
  Array<TRACEHIT_t> hits;
  hits.Add(HitAt(trace, 1, 0.5, {7.5, 0, 0}, 1));
  List pieces;
  ASSERT_EQ(TraceSplitAtHits(1, hits.get(), trace, &pieces), 0);
  ASSERT_EQ(pieces.count(), 2);
  // The old marks are gone before the new ones are set, so a mark in the result always belongs to
  // this cut, here the one at x 7.5.
  EXPECT_EQ(Flags(pieces[0]), (std::vector<int32_t>{0, 0, kSplit}));
  EXPECT_EQ(Flags(pieces[1]), (std::vector<int32_t>{kSplit, 0}));
  EXPECT_EQ(pieces[0]->attribute, 4);
  EXPECT_EQ(pieces[1]->attribute, 4);
  EXPECT_EQ(Flags(trace), (std::vector<int32_t>{0, 0, 0}));
}

// Each piece made alone is the cut's piece (joined, in XY), record for record
// with its motion code, and the pieces made alone, in the cut's order, leave
// the source's marks as the cut leaves them: pieces between hits, from the
// start and to the end, the last with the first joined behind it, a trace
// cut only where it closes, one without hits, and arcs.
TEST(TraceCutPieceAtHits, GivesTheCutsPieces) {
  using Span = std::pair<int32_t, int32_t>;
  // A hit without a node pointer. The same hits are needed on several copies of the trace, and the
  // nodes differ from copy to copy.
  struct Hit {
    int32_t node;
    double t;
    POINT3_t point;
  };
  struct Case {
    const char* name;
    // Builds a new copy on every call. The whole cut, the single pieces and the pieces from a
    // stock each need a source of their own, since cutting clears marks on the source.
    std::function<TRACE_t*(ScopedTraces&)> make;
    std::vector<Hit> hits;  // in trace order
    // Hit indices where a piece begins and ends, in the order in which the whole cut returns the
    // pieces. -1 stands for the start of the trace and the number of hits for its end, so {-1, 0}
    // and {0, 1} are the pieces of a trace with one hit. A pair from the last hit back to 0 is the
    // piece joined over the start.
    std::vector<Span> spans;
  };
  // Old split marks, one of them beside another bit, so that the sources can be compared after
  // cutting as well as the pieces.
  const std::vector<int32_t> marks{kSplit, 0, kSplit | 0x2, kSplit, 0};
  auto square = [&](ScopedTraces& traces) { return traces.Make(Square(), marks); };
  auto open = [](ScopedTraces& traces) { return traces.Make({{0, 0, 0}, {5, 0, 0}, {5, 5, 0}}, {kSplit, kSplit, 0}); };
  auto circle = [](ScopedTraces& traces) {
    TRACE_t* made = nullptr;
    const POINT3_t centre{0, 0, 0}, x{1, 0, 0}, z{0, 0, 1};
    EXPECT_EQ(TraceCreateCircle(&centre, 2.0, &x, &z, &made), 0);
    traces.Add(made);
    return made;
  };
  const std::vector<Case> cases = {
      {"two edges of a square", square, {{0, 0.5, {5, 0, 0}}, {2, 0.5, {5, 10, 0}}}, {{0, 1}, {1, 0}}},
      {"one hit", square, {{1, 0.5, {10, 5, 0}}}, {{-1, 0}, {0, 1}}},
      {"two hits on one edge",
       square,
       {{1, 0.2, {10, 2, 0}}, {1, 0.7, {10, 7, 0}}, {3, 0.5, {0, 5, 0}}},
       {{0, 1}, {1, 2}, {2, 0}}},
      {"at the start", square, {{0, 0.0, {0, 0, 0}}}, {{-1, 1}}},
      {"at a corner and the end", square, {{2, 0.0, {10, 10, 0}}, {4, 0.0, {0, 0, 0}}}, {{-1, 0}, {0, 1}}},
      {"open, at both ends", open, {{0, 0.0, {0, 0, 0}}, {2, 0.0, {5, 5, 0}}}, {{0, 1}}},
      {"open, inside", open, {{0, 0.4, {2, 0, 0}}, {1, 0.6, {5, 3, 0}}}, {{-1, 0}, {0, 1}, {1, 2}}},
      {"no hits", open, {}, {{-1, 0}}},
      {"circle", circle, {{0, 0.25, {0, 2, 0}}, {0, 0.75, {0, -2, 0}}}, {{0, 1}, {1, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTraces traces;
    TRACE_t* cut = c.make(traces);
    TRACE_t* alone = c.make(traces);
    cut->attribute = alone->attribute = 6;
    // Places the case's hits on one copy of the trace. The key is the hit's index, which is valid
    // because the cases list their hits in trace order.
    auto hitsOn = [&](TRACE_t* trace) {
      std::vector<TRACEHIT_t> hits;
      for (size_t i = 0; i < c.hits.size(); ++i) {
        hits.push_back(HitAt(trace, c.hits[i].node, c.hits[i].t, c.hits[i].point, static_cast<int32_t>(i)));
      }
      return hits;
    };
    Array<TRACEHIT_t> array;
    for (const TRACEHIT_t& hit : hitsOn(cut)) array.Add(hit);
    List expected;
    ASSERT_EQ(TraceSplitAtHits(1, array.get(), cut, &expected), 0);
    const std::vector<TRACEHIT_t> hits = hitsOn(alone);
    List pieces;
    for (const Span& span : c.spans) {
      const int32_t before = pieces.count();
      ASSERT_EQ(TraceCutPieceAtHits(alone, hits.data(), static_cast<int32_t>(hits.size()), span.first, span.second,
                                    &pieces),
                0);
      EXPECT_EQ(pieces.count(), before + 1);
    }
    EXPECT_EQ(Snapshot(pieces.get()), Snapshot(expected.get()));
    // The single pieces together must have touched the same source vertices as the whole cut,
    // since each call clears the marks on what it copies.
    EXPECT_EQ(Flags(alone), Flags(cut));
    // The same pieces with their nodes from a stock that starts empty.
    TRACE_t* stocked = c.make(traces);
    stocked->attribute = 6;
    const std::vector<TRACEHIT_t> stockedHits = hitsOn(stocked);
    RING_t* stock = nullptr;
    ASSERT_EQ(RingCreate(static_cast<int32_t>(sizeof(TRACEVERTEX_t)), &stock), 0);
    // Frees the stock even when an ASSERT below leaves the test early.
    const RingPtr stockHolder(stock);
    // Declared after the holder, so its pieces are freed before the stock.
    List fromStock;
    for (const Span& span : c.spans) {
      ASSERT_EQ(TraceCutPieceAtHitsFrom(stock, stocked, stockedHits.data(), static_cast<int32_t>(stockedHits.size()),
                                        span.first, span.second, &fromStock),
                0);
    }
    EXPECT_EQ(Snapshot(fromStock.get()), Snapshot(expected.get()));
  }
}

TEST(TraceCutPieceAtHits, BadInput) {
  ScopedErrorRecorder errors;
  ScopedTraces traces;
  TRACE_t* square = traces.Make(Square());
  TRACE_t empty{};
  const TRACEHIT_t hits[] = {HitAt(square, 0, 0.5, {5, 0, 0}, 0), HitAt(square, 2, 0.5, {5, 10, 0}, 2)};
  List pieces;
  struct Case {
    const TRACE_t* trace;
    const TRACEHIT_t* hits;
    int32_t count, from, to;
    TRACELISTNODE_t** list;
  };
  // Besides null and empty arguments, the table holds a negative count and spans that are no
  // piece: 0 to 2 would run over hit 1, -2 to -1 and 2 to 3 reach outside the range from -1 to the
  // count, and 1 to 1 or 0 to 0 go from a hit to itself.
  const Case cases[] = {
      {nullptr, hits, 2, 0, 1, &pieces}, {square, hits, 2, 0, 1, nullptr}, {&empty, hits, 2, 0, 1, &pieces},
      {square, hits, -1, -1, 0, &pieces}, {square, nullptr, 2, 0, 1, &pieces}, {square, hits, 2, 0, 2, &pieces},
      {square, hits, 2, -2, -1, &pieces}, {square, hits, 2, 2, 3, &pieces},  {square, hits, 2, 1, 1, &pieces},
      {square, hits, 1, 0, 0, &pieces},
  };
  RING_t* stock = nullptr;
  ASSERT_EQ(RingCreate(static_cast<int32_t>(sizeof(TRACEVERTEX_t)), &stock), 0);
  const RingPtr stockHolder(stock);
  for (const Case& c : cases) {
    EXPECT_EQ(TraceCutPieceAtHits(c.trace, c.hits, c.count, c.from, c.to, c.list), -2);
    EXPECT_EQ(TraceCutPieceAtHitsFrom(stock, c.trace, c.hits, c.count, c.from, c.to, c.list), -2);
  }
  // A stock must be a heap ring of vertices.
  RING_t* narrow = nullptr;
  // Eight bytes cannot hold a vertex with three coordinates and flags, so this ring must be
  // refused as a stock just like a null one.
  ASSERT_EQ(RingCreate(8, &narrow), 0);
  const RingPtr narrowHolder(narrow);
  for (RING_t* bad : {static_cast<RING_t*>(nullptr), narrow}) {
    EXPECT_EQ(TraceCutPieceAtHitsFrom(bad, square, hits, 2, 0, 1, &pieces), -2);
  }
  // One list served all the calls, so this shows that no refused call appended a piece.
  EXPECT_EQ(pieces.count(), 0);
}

// Hits given in any order are cut in trace order; equal hits keep theirs.
TEST(TraceSplitAtHits, ShuffledHitsMatchSorted) {
  std::mt19937 random(5);
  for (int32_t round = 0; round < 20; ++round) {
    ScopedTraces traces;
    TRACE_t* trace = traces.Make({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}});
    // The first two hits share key 0, so the key alone cannot order them and t has to decide
    // between 0.3 and 0.6.
    std::vector<TRACEHIT_t> hits = {HitAt(trace, 0, 0.3, {3, 0, 0}, 0), HitAt(trace, 0, 0.6, {6, 0, 0}, 0),
                                    HitAt(trace, 1, 0.5, {10, 5, 0}, 1), HitAt(trace, 2, 0.2, {8, 10, 0}, 2)};
    std::shuffle(hits.begin(), hits.end(), random);
    Array<TRACEHIT_t> array;
    for (const TRACEHIT_t& hit : hits) array.Add(hit);
    List pieces;
    ASSERT_EQ(TraceSplitAtHits(0, array.get(), trace, &pieces), 0);
    ASSERT_EQ(pieces.count(), 5);
    // Lies between the second and the third hit, so it comes out right only if both the order
    // inside one segment and the order across segments were restored. Four hits in an open trace
    // make five pieces.
    ExpectPositions(pieces[2], {{6, 0, 0}, {10, 0, 0}, {10, 5, 0}});
  }
}

TEST(TraceSplitAtHits, BadHits) {
  ScopedTraces traces;
  TRACE_t* trace = traces.Make({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}});
  TRACE_t* other = traces.Make({{0, 0, 0}, {10, 0, 0}});
  struct Case {
    std::string name;
    std::vector<TRACEHIT_t> hits;
  };
  // Keys set the cutting order, so keys that rise while the node or t falls would send the walk
  // backwards and are refused. Node 2 is the last vertex and starts no segment, so t 0.5 has
  // nothing to run along.
  const std::vector<Case> cases = {
      {"node of another trace", {HitAt(other, 0, 0.5, {5, 0, 0}, 0)}},
      {"one good, one foreign", {HitAt(trace, 0, 0.5, {5, 0, 0}, 0), HitAt(other, 0, 0.7, {7, 0, 0}, 1)}},
      {"nodes against their keys", {HitAt(trace, 1, 0.5, {10, 5, 0}, 0), HitAt(trace, 0, 0.5, {5, 0, 0}, 1)}},
      {"backwards on one segment", {HitAt(trace, 0, 0.7, {7, 0, 0}, 0), HitAt(trace, 0, 0.2, {2, 0, 0}, 1)}},
      {"past the last node", {HitAt(trace, 2, 0.5, {10, 15, 0}, 2)}},
      {"NaN t", {HitAt(trace, 0, std::nan(""), {5, 0, 0}, 0)}},
      {"NaN point", {HitAt(trace, 0, 0.5, {std::nan(""), 0, 0}, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Array<TRACEHIT_t> hits;
    for (const TRACEHIT_t& hit : c.hits) hits.Add(hit);
    List pieces;
    // A trace already in the list shows that a refused call neither appends to nor empties it.
    pieces.Append(TraceFromPoints({{1, 2, 3}}));
    ScopedErrorRecorder errors;
    EXPECT_EQ(TraceSplitAtHits(1, hits.get(), trace, &pieces), -2);
    EXPECT_EQ(pieces.count(), 1);
    ASSERT_FALSE(errors.Codes().empty());
    EXPECT_EQ(errors.Codes().back(), -2);
  }
  ScopedErrorRecorder errors;
  Array<TRACEHIT_t> hits;
  List pieces;
  EXPECT_EQ(TraceSplitAtHits(1, hits.get(), trace, nullptr), -2);
  EXPECT_EQ(TraceSplitAtHits(1, nullptr, trace, &pieces), -2);
  Array<POINT3_t> wrongSize;
  EXPECT_EQ(TraceSplitAtHits(1, wrongSize.get(), trace, &pieces), -2);
  // A null trace is accepted and gives no pieces, while a trace without vertices, below, is an
  // error with a code of its own.
  EXPECT_EQ(TraceSplitAtHits(1, hits.get(), nullptr, &pieces), 0);
  const TRACE_t* empty = traces.Make({});
  EXPECT_EQ(TraceSplitAtHits(1, hits.get(), empty, &pieces), -19);
  EXPECT_EQ(pieces.count(), 0);
}

TEST(TraceSplitAtHits, OutOfMemoryLeavesTheList) {
  ScopedTraces traces;
  TRACE_t* square = traces.Make(Square());
  int32_t failures = 0;
  for (int64_t n = 1; n <= 40; ++n) {
    Array<TRACEHIT_t> hits;
    hits.Add(HitAt(square, 0, 0.5, {5, 0, 0}, 0));
    hits.Add(HitAt(square, 2, 0.5, {5, 10, 0}, 2));
    List pieces;
    pieces.Append(TraceFromPoints({{1, 2, 3}}));
    ScopedErrorRecorder errors;
    // Makes the n-th allocation from here on fail. The hits, the caller's trace and the recorder
    // are set up before this line, so n counts allocations of the cut alone.
    AllocFailAt(n);
    const int32_t status = TraceSplitAtHits(1, hits.get(), square, &pieces);
    // Switched off before anything else runs, so the failure cannot strike the checks or the setup
    // of the next round.
    AllocFailAt(0);
    if (status == 0) {
      // The caller's trace and the two pieces. Success is expected once n exceeds the number of
      // allocations the cut makes.
      EXPECT_EQ(pieces.count(), 3);
      continue;
    }
    ++failures;
    EXPECT_EQ(status, -7);
    EXPECT_EQ(pieces.count(), 1);
  }
  // Makes sure that the failure path really ran; without it the loop would also pass if no
  // allocation were ever refused.
  EXPECT_GT(failures, 5);
}

TEST(TraceSplitAtHitsOriented, ClockwiseArcReversesParameters) {
  ScopedTraces traces;
  // A clockwise quarter arc from (0, 5) over the diagonal to (5, 0).
  const double h = 5 * std::sqrt(0.5);
  TRACE_t* arc = traces.Make({{0, 5, 0}, {h, h, 0}, {5, 0, 0}}, {0, kArc, 0});
  Array<TRACEHIT_t> hits;
  // t 0.25 counted from the far end is 0.75 along the travel.
  POINT3_t p0{0, 5, 0}, p1{h, h, 0}, p2{5, 0, 0}, at{};
  EXPECT_GE(CvArcPointAtParameter(1, &p0, &p1, &p2, 0.75, &at, nullptr), 0);
  hits.Add(HitAt(arc, 0, 0.25, at, 0));
  List pieces;
  ASSERT_EQ(TraceSplitAtHitsOriented(0, hits.get(), arc, &pieces), 0);
  ASSERT_EQ(pieces.count(), 2);
  double first = 0, second = 0;
  EXPECT_GE(TraceLength(pieces[0], &first), 0);
  EXPECT_GE(TraceLength(pieces[1], &second), 0);
  // The quarter arc is cut after 0.75 of its travel: 67.5 degrees lie before the cut and 22.5
  // behind it, a ratio of 3.
  EXPECT_NEAR(first, 3 * second, 1e-9);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceSplitAtHitsOriented(0, nullptr, arc, &pieces), -2);
}

// ---- Planes, points and positions --------------------------------------------------

TEST(TraceSplitByPlane, LineAcrossPlane) {
  ScopedTraces traces;
  TRACE_t* trace = traces.Make({{0, 0, 0}, {10, 0, 4}});
  const POINT3_t planePoint{4, 0, 0}, normal{1, 0, 0};
  List pieces;
  // The plane x = 4 meets the line at 0.4 of its length, so the cut point rises to 0.4 * 4 = 1.6.
  ASSERT_EQ(TraceSplitByPlane3D(trace, &planePoint, &normal, &pieces), 0);
  ASSERT_EQ(pieces.count(), 2);
  ExpectPositions(pieces[0], {{0, 0, 0}, {4, 0, 1.6}});
  List flat;
  ASSERT_EQ(TraceSplitByPlane(trace, &planePoint, &normal, &flat), 0);
  EXPECT_EQ(flat.count(), 2);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceSplitByPlane(nullptr, &planePoint, &normal, &flat), -2);
}

TEST(TraceSplitAtPoints, PointsAlongTheTrace) {
  ScopedTraces traces;
  TRACE_t* trace = traces.Make({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}});
  Array<POINT3_t> points;
  points.Add({4, 0, 0});
  points.Add({10, 3, 0});
  List pieces;
  // The caller gives positions alone, so the cut has to find the segment and the parameter of each
  // point itself.
  ASSERT_EQ(TraceSplitAtPoints(0, points.get(), trace, &pieces), 0);
  ASSERT_EQ(pieces.count(), 3);
  ExpectPositions(pieces[1], {{4, 0, 0}, {10, 0, 0}, {10, 3, 0}});

  // A point beside the trace cuts nothing.
  Array<POINT3_t> beside;
  beside.Add({4, 0, 0});
  beside.Add({10 + 1e-9, 3, 0});
  List none;
  ScopedErrorRecorder errors;
  // The first point does lie on the trace, but one point off it, even by 1e-9, fails the whole
  // call and no piece of the good cut is delivered.
  EXPECT_EQ(TraceSplitAtPoints(0, beside.get(), trace, &none), -1);
  EXPECT_EQ(none.count(), 0);
  Array<POINT3_t> nan;
  nan.Add({std::nan(""), 0, 0});
  EXPECT_EQ(TraceSplitAtPoints(0, nan.get(), trace, &none), -1);
  EXPECT_EQ(TraceSplitAtPoints(0, nullptr, trace, &none), -2);
}

// A closed trace cut only at its start comes back whole, not lost.
TEST(TraceSplitAtPoints, ClosedTraceAtItsStart) {
  ScopedTraces traces;
  TRACE_t* square = traces.Make(Square());
  Array<POINT3_t> points;
  points.Add({0, 0, 0});
  List pieces;
  ASSERT_EQ(TraceSplitAtPoints(1, points.get(), square, &pieces), 0);
  ASSERT_EQ(pieces.count(), 1);
  ExpectPositions(pieces[0], Square());
  // The start is the place of both the first and the last vertex, so both ends of the single piece
  // count as cut.
  EXPECT_EQ(Flags(pieces[0]), (std::vector<int32_t>{kSplit, 0, 0, 0, kSplit}));
}

TEST(TraceSplitAtPosition, LinesAndArcs) {
  ScopedTraces traces;
  TRACE_t* trace = traces.Make({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}, {0, kSplit, 0});
  List pieces;
  const POINT3_t atVertex{10, 0, 0};
  // Cutting at a vertex with t 0 still adds the cut point behind the copied vertex, so the corner
  // appears twice at the end of the first piece.
  ASSERT_EQ(TraceSplitAtPosition(trace, RingGetNodeAt(trace, 1), &atVertex, 0.0, &pieces), 0);
  ASSERT_EQ(pieces.count(), 2);
  ExpectPositions(pieces[0], {{0, 0, 0}, {10, 0, 0}, {10, 0, 0}});
  ExpectPositions(pieces[1], {{10, 0, 0}, {10, 10, 0}});
  // The middle vertex keeps the split mark it had on the source. This entry does not clear old
  // marks, unlike TraceSplitAtHits.
  EXPECT_EQ(Flags(pieces[0]), (std::vector<int32_t>{0, kSplit, kSplit}));
  EXPECT_EQ(Flags(pieces[1]), (std::vector<int32_t>{kSplit, 0}));

  TRACE_t* arc = traces.Make({{5, 0, 0}, {0, 5, 0}, {-5, 0, 0}}, {0, kArc, 0});
  List halves;
  const POINT3_t top{0, 5, 0};
  ASSERT_EQ(TraceSplitAtPosition(arc, arc->first, &top, 0.5, &halves), 0);
  ASSERT_EQ(halves.count(), 2);
  // The new middle vertices lie at 45 and 135 degrees on the circle of radius 5, so both
  // coordinates have the size 5 * sqrt(0.5), about 3.54.
  const double r = 5 * std::sqrt(0.5);
  ExpectPositions(halves[0], {{5, 0, 0}, {r, r, 0}, {0, 5, 0}});
  ExpectPositions(halves[1], {{0, 5, 0}, {-r, r, 0}, {-5, 0, 0}});

  ScopedErrorRecorder errors;
  List none;
  EXPECT_EQ(TraceSplitAtPosition(trace, RingGetNodeAt(arc, 1), &top, 0.5, &none), -2);
  // Node 1 is the middle vertex of the arc. It belongs to the trace, but no segment starts there.
  EXPECT_EQ(TraceSplitAtPosition(arc, RingGetNodeAt(arc, 1), &top, 0.5, &none), -2);
  EXPECT_EQ(TraceSplitAtPosition(nullptr, arc->first, &top, 0.5, &none), -2);
  EXPECT_EQ(none.count(), 0);
}

// ---- Corners -------------------------------------------------------------------------

TEST(TraceSplitAtCorners, SquareAndLimits) {
  ScopedTraces traces;
  TRACE_t* square = traces.Make(Square());
  TRACELISTNODE_t* raw = reinterpret_cast<TRACELISTNODE_t*>(0x1);  // an unset pointer
  // The function sets the list pointer and does not append to it: reading or following the start
  // value 0x1 as a node would go wrong here.
  ASSERT_EQ(TraceSplitAtCorners(45.0, square, &raw), 0);
  {
    // The result is handed to a List through its overloaded operator&, so that it is freed at the
    // end of the block.
    List pieces;
    *&pieces = raw;
    ASSERT_EQ(pieces.count(), 1);
    ExpectPositions(pieces[0], Square());
  }
  List sides;
  // The limit is compared with the angle between the two edges at a vertex, and an equal angle
  // counts: 90 degrees cuts the square at its corners, while 45 above found none.
  ASSERT_EQ(TraceSplitAtCorners(90.0, square, &sides), 0);
  ASSERT_EQ(sides.count(), 4);
  ExpectPositions(sides[0], {{0, 0, 0}, {10, 0, 0}});
  ExpectPositions(sides[3], {{0, 10, 0}, {0, 0, 0}});
}

// A full reversal is a corner of 0 degrees even when rounding carries the
// cosine of the turn past 1.
TEST(TraceSplitAtCorners, ReversalsAlwaysFound) {
  std::mt19937 random(42);
  std::uniform_real_distribution<double> coordinate(-3.0, 3.0), length(0.1, 7.0), fraction(0.1, 0.9);
  for (int32_t round = 0; round < 300; ++round) {
    const POINT3_t start{coordinate(random), coordinate(random), coordinate(random)};
    POINT3_t d{coordinate(random), coordinate(random), coordinate(random)};
    const double norm = MathLength(d);
    d = MathScale(d, 1.0 / norm);
    const double reach = length(random);
    const POINT3_t turn = Vec3AddScaled(start, reach, d);
    // The fraction is below 1, so this point lies between start and turn, and the second edge runs
    // straight back over the first.
    const POINT3_t back = Vec3AddScaled(start, reach * fraction(random), d);
    ScopedTraces traces;
    TRACE_t* trace = traces.Make({start, turn, back});
    List pieces;
    ASSERT_EQ(TraceSplitAtCorners(1.0, trace, &pieces), 0);
    ASSERT_EQ(pieces.count(), 2) << round;
  }
}

TEST(TraceListSplitAtCorners, OneSegmentTracesStayWhole) {
  List list;
  list.Append(TraceFromPoints(Square()));
  list.Append(TraceFromPoints({{0, 0, 0}, {1, 0, 0}}));
  TRACELISTNODE_t* second = BsListNext(list.get());
  second->tag = 6;
  ASSERT_EQ(TraceListSplitAtCorners(90.0, &list), 0);
  ASSERT_EQ(list.count(), 5);
  // The list is circular, so the node before the head is the last one. It is the same node as
  // before, not a copy, and its tag has stayed with it.
  EXPECT_EQ(BsListPrev(list.get()), second);
  EXPECT_EQ(second->tag, 6);
}

TEST(TraceListSplitAtArcsAndCorners, ArcsSeparatedThenCorners) {
  List list;
  // The fourth vertex is the middle of an arc from (10, 10) to (20, 10). The two lines before it
  // meet at a right angle.
  list.Append(TraceFromPoints({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {15, 15, 0}, {20, 10, 0}}, {0, 0, 0, kArc, 0}));
  ASSERT_EQ(TraceListSplitAtArcsAndCorners(90.0, &list), 0);
  ASSERT_EQ(list.count(), 3);
  // Separating the arc first leaves one run of two lines, which is then cut at its corner (10, 0).
  // The arc passes through the corner step whole, with its three vertices.
  ExpectPositions(list[0], {{0, 0, 0}, {10, 0, 0}});
  ExpectPositions(list[1], {{10, 0, 0}, {10, 10, 0}});
  EXPECT_EQ(RingCount(list[2]), 3);
}

// ---- Arcs ------------------------------------------------------------------------------

TEST(TraceSplitAtArcs, RunsAndCurves) {
  ScopedTraces traces;
  const TRACE_t* trace =
      traces.Make({{0, 0, 0}, {5, 0, 0}, {10, 0, 0}, {12, 2, 0}, {14, 0, 0}, {20, 0, 0}}, {0, 0, 0, kArc, 0, 0});
  List pieces;
  ASSERT_EQ(TraceSplitAtArcs(trace, &pieces), 0);
  ASSERT_EQ(pieces.count(), 3);
  // Neighbouring lines stay together in one run, so the vertex at x 5 does not end a piece. Only
  // the change between line and arc does.
  ExpectPositions(pieces[0], {{0, 0, 0}, {5, 0, 0}, {10, 0, 0}});
  ExpectPositions(pieces[1], {{10, 0, 0}, {12, 2, 0}, {14, 0, 0}});
  EXPECT_EQ(Flags(pieces[1]), (std::vector<int32_t>{0, kArc, 0}));
  ExpectPositions(pieces[2], {{14, 0, 0}, {20, 0, 0}});

  // Short first lines start no run.
  const TRACE_t* shortStart = traces.Make({{0, 0, 0}, {1e-7, 0, 0}, {5, 0, 0}});
  List runs;
  ASSERT_EQ(TraceSplitAtArcs(shortStart, &runs), 0);
  ASSERT_EQ(runs.count(), 1);
  ExpectPositions(runs[0], {{1e-7, 0, 0}, {5, 0, 0}});

  const TRACE_t* point = traces.Make({{1, 2, 3}});
  List points;
  ASSERT_EQ(TraceSplitAtArcs(point, &points), 0);
  ASSERT_EQ(points.count(), 1);
  // A trace of one vertex comes back as a piece. TraceSplitAtArcsCopy, tested next, leaves such a
  // trace out.
  EXPECT_EQ(RingCount(points[0]), 1);
}

TEST(TraceSplitAtArcsCopy, CopiesAndPointsLeftOut) {
  ScopedTraces traces;
  const TRACE_t* point = traces.Make({{1, 2, 3}});
  List none;
  ASSERT_EQ(TraceSplitAtArcsCopy(point, &none), 0);
  EXPECT_EQ(none.count(), 0);
  TRACE_t* circle = nullptr;
  const POINT3_t centre{0, 0, 0}, x{1, 0, 0}, z{0, 0, 1};
  ASSERT_EQ(TraceCreateCircle(&centre, 2.0, &x, &z, &circle), 0);
  traces.Add(circle);
  List circles;
  ASSERT_EQ(TraceSplitAtArcsCopy(circle, &circles), 0);
  ASSERT_EQ(circles.count(), 1);
  EXPECT_EQ(TraceIsCircle(circles[0]), 1);
  const TRACE_t* tagged = traces.Make({{0, 0, 0}, {1e-7, 0, 0}, {5, 0, 0}}, {kSplit, 0, 0});
  List runs;
  ASSERT_EQ(TraceSplitAtArcsCopy(tagged, &runs), 0);
  ASSERT_EQ(runs.count(), 1);
  // All three vertices are still there, with the split mark: this entry copies the short first
  // line, which TraceSplitAtArcs drops.
  EXPECT_EQ(Flags(runs[0]), (std::vector<int32_t>{kSplit, 0, 0}));
}

// ---- Deleted marks and clipping --------------------------------------------------------

TEST(TraceSplitAtDeleted, RunsOfUnmarkedVertices) {
  constexpr int32_t kMark = TRACEVTX_DELETE_MARK;
  struct Case {
    std::string name;
    std::vector<int32_t> flags;
    std::vector<std::vector<double>> runs;  // x of the vertices of each piece
  };
  // A marked vertex disappears together with the segments on both sides of it. An unmarked vertex
  // between two marked ones is left as a piece of its own, so the alternating case gives the runs
  // {0}, {2} and {4, 5}.
  const std::vector<Case> cases = {
      {"middle marked", {0, 0, kMark, kMark, 0, 0}, {{0, 1}, {4, 5}}},
      {"none marked", {0, 0, 0, 0, 0, 0}, {{0, 1, 2, 3, 4, 5}}},
      {"first marked", {kMark, 0, 0, 0, 0, kMark}, {{1, 2, 3, 4}}},
      {"all marked", {kMark, kMark, kMark, kMark, kMark, kMark}, {}},
      {"alternating", {0, kMark, 0, kMark, 0, 0}, {{0}, {2}, {4, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Held by a plain pointer because the cut consumes the trace: on success it sets the pointer
    // to null, and nothing is left here to free.
    TRACE_t* trace = TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}}, c.flags);
    trace->attribute = 8;
    List pieces;
    ASSERT_EQ(TraceSplitAtDeleted(&trace, &pieces), 0);
    EXPECT_EQ(trace, nullptr);
    ASSERT_EQ(pieces.count(), static_cast<int32_t>(c.runs.size()));
    for (int32_t i = 0; i < pieces.count(); ++i) {
      std::vector<double> xs;
      for (const POINT3_t& p : TracePositions(pieces[i])) xs.push_back(p.x);
      EXPECT_EQ(xs, c.runs[i]);
    }
    // The motion code is checked only where the first piece begins with the trace's own first
    // vertex.
    if (c.flags[0] != kMark && pieces.count() > 0) {
      EXPECT_EQ(pieces[0]->attribute, 8);
    }
  }
}

TEST(TraceSplitAtDeleted, OutOfMemoryKeepsTheTrace) {
  constexpr int32_t kMark = TRACEVTX_DELETE_MARK;
  const std::vector<POINT3_t> points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}};
  const std::vector<int32_t> flags = {0, kMark, 0, kMark, 0};
  int32_t failures = 0;
  for (int64_t n = 1; n <= 12; ++n) {
    TRACE_t* trace = TraceFromPoints(points, flags);
    List pieces;
    ScopedErrorRecorder errors;
    AllocFailAt(n);
    const int32_t status = TraceSplitAtDeleted(&trace, &pieces);
    AllocFailAt(0);
    if (status == 0) {
      EXPECT_EQ(pieces.count(), 3);
      continue;
    }
    ++failures;
    EXPECT_EQ(status, -7);
    // After a failure the trace is still the caller's, with positions and marks unchanged, so it
    // has to be freed at the end of the round.
    ASSERT_NE(trace, nullptr);
    EXPECT_EQ(pieces.count(), 0);
    EXPECT_EQ(Flags(trace), flags);
    const std::vector<POINT3_t> kept = TracePositions(trace);
    ASSERT_EQ(kept.size(), points.size());
    for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].x, points[i].x);
    RingFree(&trace);
  }
  EXPECT_GT(failures, 2);
}

TEST(TraceClipAboveZ, KeepsWhatLiesBelow) {
  TRACE_t* trace = TraceFromPoints({{0, 0, -1}, {2, 0, 1}, {4, 0, -1}});
  List pieces;
  // The first line meets z 0 halfway, at x 1, and the second at x 3. What lies between them is
  // dropped, and the source is consumed.
  ASSERT_EQ(TraceClipAboveZ(0.0, &trace, &pieces), 0);
  EXPECT_EQ(trace, nullptr);
  ASSERT_EQ(pieces.count(), 2);
  ExpectPositions(pieces[0], {{0, 0, -1}, {1, 0, 0}});
  ExpectPositions(pieces[1], {{3, 0, 0}, {4, 0, -1}});
  // The ends made by clipping carry no split mark, unlike those made by the other cuts.
  EXPECT_EQ(Flags(pieces[0]), (std::vector<int32_t>{0, 0}));
}

TEST(TraceClipAboveZ, OutOfMemoryKeepsTheTrace) {
  const std::vector<POINT3_t> points = {{0, 0, -1}, {2, 0, 1}, {4, 0, -1}};
  int32_t failures = 0;
  for (int64_t n = 1; n <= 20; ++n) {
    TRACE_t* trace = TraceFromPoints(points);
    List pieces;
    ScopedErrorRecorder errors;
    AllocFailAt(n);
    const int32_t status = TraceClipAboveZ(0.0, &trace, &pieces);
    AllocFailAt(0);
    if (status == 0) continue;
    ++failures;
    EXPECT_EQ(status, -7);
    ASSERT_NE(trace, nullptr);
    // Nothing may have been moved or inserted before the failure: the trace still has its three
    // vertices without flags, and the test frees it.
    EXPECT_EQ(pieces.count(), 0);
    EXPECT_EQ(RingCount(trace), 3);
    EXPECT_EQ(Flags(trace), (std::vector<int32_t>{0, 0, 0}));
    RingFree(&trace);
  }
  EXPECT_GT(failures, 3);
}

TEST(TraceListClipAboveZ, TagsAndFailures) {
  // One trace that rises through the height and sinks again, one wholly above it and one wholly
  // below, tagged 11, 12 and 13.
  auto fill = [](List& list) {
    list.Append(TraceFromPoints({{0, 0, -1}, {2, 0, 1}, {4, 0, -1}}));
    list.Append(TraceFromPoints({{0, 5, 3}, {4, 5, 3}}));
    list.Append(TraceFromPoints({{0, 9, -1}, {4, 9, -2}}));
    int32_t tag = 11;
    TraceListForEach(list.get(), [&](TRACELISTNODE_t* node) { node->tag = tag++; });
  };
  {
    List list;
    fill(list);
    ASSERT_EQ(TraceListClipAboveZ(0.0, &list), 0);
    ASSERT_EQ(list.count(), 3);
    std::vector<int32_t> tags;
    TraceListForEach(list.get(), [&](TRACELISTNODE_t* node) { tags.push_back(node->tag); });
    // Both pieces of the first trace inherit its tag, the second trace vanishes with its own, and
    // the third stays as it was.
    EXPECT_EQ(tags, (std::vector<int32_t>{11, 11, 13}));
  }
  int32_t failures = 0;
  for (int64_t n = 1; n <= 30; ++n) {
    List list;
    fill(list);
    // Snapshot includes the tags, so the comparison after a failure covers tags and order as well
    // as vertices.
    const auto before = Snapshot(list.get());
    ScopedErrorRecorder errors;
    AllocFailAt(n);
    const int32_t status = TraceListClipAboveZ(0.0, &list);
    AllocFailAt(0);
    if (status == 0) continue;
    ++failures;
    EXPECT_EQ(status, -7);
    EXPECT_EQ(Snapshot(list.get()), before);
  }
  EXPECT_GT(failures, 3);
}

// ---- Lists against cutters ----------------------------------------------------------

TEST(TraceListSplitByList, HeightsAndReferences) {
  List cutters;
  cutters.Append(TraceFromPoints({{5, -20, 0}, {5, 20, 0}}));
  const auto cuttersBefore = Snapshot(cutters.get());
  List list;
  // Flat at z 2: its pieces get that height back.
  list.Append(TraceFromPoints({{0, 0, 2}, {10, 0, 2}, {10, 10, 2}, {0, 0, 2}}));
  // In a tilted plane: its heights stay.
  list.Append(TraceFromPoints({{0, 12, 0}, {10, 12, 10}, {10, 15, 10}, {0, 12, 0}}));
  // Only the address matters: it stands for data that belongs to the caller and that the pieces
  // must refer to.
  int32_t marker = 0;
  ASSERT_EQ(TraceAttach(list[0], TRACEATTACH_REFERENCE, &marker), 0);
  ASSERT_EQ(TraceListSplitByList(cutters.get(), &list), 0);
  // The cutter at x 5 meets each closed triangle twice, and the last run is joined to the first,
  // so each gives two pieces.
  ASSERT_EQ(list.count(), 4);
  for (int32_t i = 0; i < 2; ++i) {
    TraceForEachVertex(list[i], [](const TRACEVERTEX_t& v) { EXPECT_EQ(v.z, 2.0); });
    ASSERT_NE(list[i]->attachments, nullptr);
    // Both pieces point at the same data as the source did; a reference is passed on, not
    // duplicated.
    EXPECT_EQ(list[i]->attachments->data, &marker);
  }
  double minZ = 100, maxZ = -100;
  for (int32_t i = 2; i < 4; ++i) {
    TraceForEachVertex(list[i], [&](const TRACEVERTEX_t& v) {
      minZ = std::min(minZ, v.z);
      maxZ = std::max(maxZ, v.z);
    });
  }
  // In the tilted triangle z equals x, so the full range from 0 to 10 survives only if its
  // vertices kept their own heights.
  EXPECT_EQ(minZ, 0.0);
  EXPECT_EQ(maxZ, 10.0);
  EXPECT_EQ(Snapshot(cutters.get()), cuttersBefore);
}

// Every list operation changes the list only when all of it succeeded.
TEST(TraceListSplit, OutOfMemoryLeavesListsWhole) {
  // Between them the three traces offer every kind of cut the table needs: crossings with each
  // other, a right-angled corner and an arc.
  auto fill = [](List& list) {
    list.Append(TraceFromPoints({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}));
    list.Append(TraceFromPoints({{5, -5, 0}, {5, 5, 0}, {12, 5, 0}, {15, 9, 0}, {18, 5, 0}}, {0, 0, 0, kArc, 0}));
    list.Append(TraceFromPoints({{2, -5, 0}, {2, 5, 0}}));
  };
  List cutters;
  cutters.Append(TraceFromPoints({{7, -20, 0}, {7, 20, 0}}));
  struct Operation {
    std::string name;
    std::function<int32_t(List&, List&)> run;
  };
  // All entries share one signature so that the loop can run them alike; those that work on a
  // single list ignore the second. The cutters are captured by reference and outlive the table.
  const std::vector<Operation> operations = {
      {"crossings", [](List& a, List&) { return TraceListSplitAtCrossings(&a); }},
      {"two lists", [](List& a, List& b) { return TraceListsSplitAtCrossings(&a, &b); }},
      {"by list", [&](List& a, List&) { return TraceListSplitByList(cutters.get(), &a); }},
      {"corners", [](List& a, List&) { return TraceListSplitAtCorners(90.0, &a); }},
      {"arcs", [](List& a, List&) { return TraceListSplitAtArcs(&a); }},
      {"arcs and corners", [](List& a, List&) { return TraceListSplitAtArcsAndCorners(90.0, &a); }},
  };
  for (const Operation& operation : operations) {
    SCOPED_TRACE(operation.name);
    // Some allocations (the collectors' segment tables) may fail quietly.
    int32_t failures = 0;
    for (int64_t n = 1; n <= 150; ++n) {
      List a, b;
      fill(a);
      b.Append(TraceFromPoints({{-1, 1, 0}, {20, 1, 0}}));
      const auto beforeA = Snapshot(a.get());
      const auto beforeB = Snapshot(b.get());
      ScopedErrorRecorder errors;
      AllocFailAt(n);
      const int32_t status = operation.run(a, b);
      AllocFailAt(0);
      // A success does not mean that n has passed the last allocation, because a quiet failure
      // also returns 0. The loop therefore goes on to the next n and does not stop.
      if (status == 0) continue;
      ++failures;
      EXPECT_EQ(status, -7) << n;
      EXPECT_EQ(Snapshot(a.get()), beforeA) << n;
      // The second list is checked for every operation. For the cut of two lists it shows that
      // neither is changed before the pieces of both are ready.
      EXPECT_EQ(Snapshot(b.get()), beforeB) << n;
      ASSERT_FALSE(errors.Codes().empty());
      EXPECT_EQ(errors.Codes().back(), -7);
    }
    EXPECT_GT(failures, 3) << operation.name;
  }
}

TEST(TraceListSplit, BadInput) {
  ScopedErrorRecorder errors;
  List list, empty;
  list.Append(TraceFromPoints({{0, 0, 0}, {1, 0, 0}}));
  EXPECT_EQ(TraceListSplitAtCrossings(nullptr), -2);
  // An empty List is a null head pointer, and it is refused with the same code as a missing list.
  EXPECT_EQ(TraceListSplitAtCrossings(&empty), -2);
  EXPECT_EQ(TraceListsSplitAtCrossings(&list, &empty), -2);
  EXPECT_EQ(TraceListSplitByList(nullptr, &list), -2);
  EXPECT_EQ(TraceListSplitAtCorners(90.0, nullptr), -2);
  EXPECT_EQ(TraceListClipAboveZ(0.0, nullptr), -2);
  EXPECT_EQ(TraceSplitAtDeleted(nullptr, nullptr), -2);
  EXPECT_EQ(list.count(), 1);
  EXPECT_EQ(TraceListSplitAtCrossings(&list), 0);  // one trace: nothing to cut
  EXPECT_EQ(list.count(), 1);
}

}  // namespace
