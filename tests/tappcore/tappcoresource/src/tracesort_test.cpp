/*
 * Checks the orderings of a trace list: nearest-first from a corner, row by row along a direction,
 * and by region with open traces leading. Lists are circular and sorting may change the head, so
 * tests release the list from its holder, pass the head's address and give the new head back to
 * the holder. Traces are told apart by address, which shows whether nodes were lost, or by start
 * position when two equal lists are compared. Failure tests require that a rejected sort still
 * keeps its nodes.
 */
#include "tracesort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "box.h"
#include "error_recorder.h"
#include "ring.h"
#include "trace_fixture.h"
#include "tracemeasure.h"

namespace {

// A square loop of the given side with its first corner (the start) at (x, y).
TRACE_t* Square(double x, double y, double side, bool clockwise = false) {
  // Both windings start and end at (x, y), so the corner and row orderings, which go by the start,
  // see no difference between them.
  if (clockwise) return TraceFromPoints({{x, y, 0}, {x, y + side, 0}, {x + side, y + side, 0}, {x + side, y, 0}, {x, y, 0}});
  return TraceFromPoints({{x, y, 0}, {x + side, y, 0}, {x + side, y + side, 0}, {x, y + side, 0}, {x, y, 0}});
}

TRACE_t* Line(double x0, double y0, double x1, double y1) { return TraceFromPoints({{x0, y0, 0}, {x1, y1, 0}}); }

// Follows the circular list once from its head, so the result shows the head as well as the order.
// A null list must be caught first because the loop body runs before its test. Nodes without a
// trace appear as null entries.
std::vector<TRACE_t*> Order(TRACELISTNODE_t* list) {
  std::vector<TRACE_t*> traces;
  if (list == nullptr) return traces;
  TRACELISTNODE_t* node = list;
  do {
    traces.push_back(node->trace);
    node = static_cast<TRACELISTNODE_t*>(node->next);
  } while (node != list);
  return traces;
}

std::vector<POINT3_t> Starts(TRACELISTNODE_t* list) {
  std::vector<POINT3_t> starts;
  for (TRACE_t* trace : Order(list)) {
    POINT3_t p{};
    EXPECT_EQ(TraceGetEnds(0, trace, &p, nullptr), 0);
    starts.push_back(p);
  }
  return starts;
}

// Small seeded loops scattered over a 100 x 100 field.
TraceListPtr RandomLoops(uint32_t seed, int32_t count) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> at(0.0, 100.0);
  std::vector<TRACE_t*> traces;
  for (int32_t i = 0; i < count; ++i) {
    // The coordinates are drawn in separate statements because C++ does not fix the order in which
    // function arguments are evaluated. The same seed thus gives the same loops, which the tests
    // that build a list twice depend on.
    const double x = at(random);
    const double y = at(random);
    traces.push_back(Square(x, y, 0.5));
  }
  return TraceListPtr(TraceListFromTraces(traces));
}

double DistanceXY(const POINT3_t& a, const POINT3_t& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The low digit 1 in options selects the ordering along a direction. The remaining fields stay
// zero from the initialiser.
TRACESORT_t Direction(double angle, int32_t sideMode, int32_t oneWay) {
  TRACESORT_t sort{};
  sort.angle = angle;
  sort.sideMode = sideMode;
  sort.oneWay = oneWay;
  sort.options = 1;
  return sort;
}

}  // namespace

TEST(TraceSort, CornerOrderKeepsEveryNodeAndWalksNearestFirst) {
  for (int32_t corner : {0, 3, 7}) {
    TraceListPtr list = RandomLoops(17, 1000);
    TraceListPtr again = RandomLoops(17, 1000);
    const std::vector<TRACE_t*> before = Order(list.get());
    // The sort may put another node at the head. The holder lets go of the old head first and
    // takes over whatever head comes back.
    TRACELISTNODE_t* raw = list.release();
    ASSERT_EQ(TraceSortListFromCorner(corner, &raw), 0);
    list.reset(raw);
    const std::vector<TRACE_t*> after = Order(list.get());
    // Equal sets show that no trace was lost or invented, and the equal count below rules out
    // duplicates, which a set would hide.
    EXPECT_EQ(std::set<TRACE_t*>(before.begin(), before.end()), std::set<TRACE_t*>(after.begin(), after.end()));
    ASSERT_EQ(after.size(), before.size());

    // The first start is nearest the corner; every next start is nearest
    // (3D) to the end of the trace before among the traces not yet taken.
    const std::vector<POINT3_t> starts = Starts(list.get());
    // The corner belongs to the box around the start points, not around the whole loops, whose far
    // sides reach 0.5 further.
    BOX_t box;
    BoxInitEmpty(&box);
    for (const POINT3_t& s : starts) BoxAddPoint(&s, &box);
    // Corner 7 keeps this target, the origin itself, while 0 and 3 use the minimum and maximum
    // corner of the box.
    POINT3_t target{0, 0, 0};
    if (corner == 0) target = {box.minX, box.minY, 0};
    if (corner == 3) target = {box.maxX, box.maxY, 0};
    double nearestToCorner = 1e300;
    for (const POINT3_t& s : starts) nearestToCorner = std::min(nearestToCorner, DistanceXY(s, target));
    EXPECT_DOUBLE_EQ(DistanceXY(starts[0], target), nearestToCorner);
    // Checking each position against those after it would take about half a million distances, so
    // only every 97th is tested: 1, 98 and so on up to 971. The loops lie at z = 0, so the plane
    // distance equals the 3D one.
    for (size_t i = 1; i + 1 < starts.size(); i += 97) {
      POINT3_t end{};
      ASSERT_EQ(TraceGetEnds(1, after[i - 1], &end, nullptr), 0);
      const double taken = DistanceXY(end, starts[i]);
      for (size_t j = i + 1; j < starts.size(); ++j) EXPECT_GE(DistanceXY(end, starts[j]), taken - 1e-14);
    }

    // The same input orders the same way.
    TRACELISTNODE_t* rawAgain = again.release();
    ASSERT_EQ(TraceSortListFromCorner(corner, &rawAgain), 0);
    again.reset(rawAgain);
    const std::vector<POINT3_t> startsAgain = Starts(again.get());
    ASSERT_EQ(startsAgain.size(), starts.size());
    for (size_t i = 0; i < starts.size(); ++i) ASSERT_EQ(startsAgain[i].x, starts[i].x) << i;
  }
}

TEST(TraceSort, CornerOrderTiesAndTheMaximumCorner) {
  // Two starts equally near the origin: the earlier in the list goes first.
  TraceListPtr list(TraceListFromTraces({Line(0, 5, 0, 6), Line(5, 0, 6, 0), Line(20, 20, 21, 20)}));
  const std::vector<TRACE_t*> before = Order(list.get());
  TRACELISTNODE_t* raw = list.release();
  ASSERT_EQ(TraceSortListFromCorner(7, &raw), 0);
  list.reset(raw);
  EXPECT_EQ(Order(list.get())[0], before[0]);

  TRACELISTNODE_t* nearest = nullptr;
  POINT3_t point{};
  ASSERT_EQ(TraceSortListNearestCorner(3, list.get(), &nearest, &point), 0);
  EXPECT_EQ(nearest->trace, before[2]);
  EXPECT_EQ(point.x, 20.0);
  // Set to a real node first, so that the null expected below proves that the failing call clears
  // its output.
  nearest = list.get();
  EXPECT_EQ(TraceSortListNearestCorner(0, nullptr, &nearest, &point), -1);
  EXPECT_EQ(nearest, nullptr);
}

TEST(TraceSort, DirectionRows) {
  // Starts on three rows along x (y 0, 0.004 and 10): the first two share a row.
  const std::vector<POINT3_t> points = {{5, 10, 0}, {3, 0, 0}, {1, 0.004, 0}, {2, 10, 0}, {9, 0, 0}};
  struct Case {
    double angle;
    int32_t sideMode;
    int32_t oneWay;
    std::vector<double> xs;
  };
  // With angle 0 the rows run along x and are taken by rising y. Without oneWay the second row
  // runs back, so 2, 5 becomes 5, 2. sideMode 1 takes the rows from the other side. Turning by 180
  // degrees reverses both the rows and the direction within them.
  const std::vector<Case> cases = {
      {0.0, 0, 1, {1, 3, 9, 2, 5}},
      {0.0, 0, 0, {1, 3, 9, 5, 2}},
      {360.0, 0, 0, {1, 3, 9, 5, 2}},
      {0.0, 1, 1, {2, 5, 1, 3, 9}},
      {180.0, 0, 1, {5, 2, 9, 3, 1}},
      {-180.0, 0, 1, {5, 2, 9, 3, 1}},
  };
  for (const Case& c : cases) {
    std::vector<TRACE_t*> traces;
    // The five x values differ, so x alone identifies a trace in the result.
    for (const POINT3_t& p : points) traces.push_back(Line(p.x, p.y, p.x, p.y + 0.1));
    TRACELISTNODE_t* raw = TraceListFromTraces(traces);
    const TRACESORT_t sort = Direction(c.angle, c.sideMode, c.oneWay);
    ASSERT_EQ(TraceSortListAlongDirection(&sort, &raw), 0);
    TraceListPtr list(raw);
    std::vector<double> xs;
    for (const POINT3_t& s : Starts(list.get())) xs.push_back(s.x);
    EXPECT_EQ(xs, c.xs) << c.angle << " " << c.sideMode << " " << c.oneWay;
  }
}

TEST(TraceSort, EquivalentAnglesGiveTheSameOrder) {
  // Each pair differs by one full turn, for example -90 + 360 = 270 and 450 - 360 = 90, so
  // negative and large angles must be brought into one range before sorting.
  const std::vector<std::pair<double, double>> pairs = {{-90.0, 270.0}, {450.0, 90.0}, {-45.0, 315.0}};
  for (const auto& [angle, same] : pairs) {
    for (int32_t oneWay : {0, 1}) {
      TraceListPtr a = RandomLoops(5, 200);
      TraceListPtr b = RandomLoops(5, 200);
      TRACELISTNODE_t* rawA = a.release();
      TRACELISTNODE_t* rawB = b.release();
      const TRACESORT_t sortA = Direction(angle, 0, oneWay);
      const TRACESORT_t sortB = Direction(same, 0, oneWay);
      ASSERT_EQ(TraceSortListAlongDirection(&sortA, &rawA), 0);
      ASSERT_EQ(TraceSortListAlongDirection(&sortB, &rawB), 0);
      a.reset(rawA);
      b.reset(rawB);
      const std::vector<POINT3_t> sa = Starts(a.get());
      const std::vector<POINT3_t> sb = Starts(b.get());
      ASSERT_EQ(sa.size(), 200U);
      for (size_t i = 0; i < sa.size(); ++i) ASSERT_EQ(sa[i].x, sb[i].x) << angle << " " << i;
    }
  }
}

TEST(TraceSort, DirectionOrderKeepsEveryNodeAndRowsAreWithinTolerance) {
  double chord = 0.0;
  ASSERT_EQ(MathGetTolerance(TOL_CHORD, &chord), 0);
  TraceListPtr list = RandomLoops(23, 500);
  const std::vector<TRACE_t*> before = Order(list.get());
  ARRAY_t* items = nullptr;
  // This level sorts an array with one item per list node, and each item points back to its node
  // through owner. The list itself is not relinked, so counting distinct owners shows that no item
  // was lost.
  ASSERT_EQ(TraceSortListStartItems(list.get(), &items), 0);
  ArrayPtr holder(items);
  const TRACESORT_t sort = Direction(30.0, 0, 1);
  ASSERT_EQ(TraceSortAlongDirection(&sort, items), 0);
  const auto* item = static_cast<const SORTITEM_t*>(items->data);
  std::set<BSNODE_t*> owners;
  for (int32_t i = 0; i < items->count; ++i) owners.insert(item[i].owner);
  EXPECT_EQ(owners.size(), before.size());
  // One-way rows: along a row positions rise; row distances never fall back
  // by more than the row tolerance.
  for (int32_t i = 1; i < items->count; ++i) {
    // Within a row the distances may go up and down a little, because the items there are ordered
    // by position along the row. A step back larger than the row tolerance, 5 chord tolerances,
    // would mean mixed rows.
    EXPECT_GE(item[i].rowDistance, item[i - 1].rowDistance - 5 * chord);
    // Only neighbours closer than half the row tolerance are compared, which keeps clear of pairs
    // near the limit between two rows.
    if (std::fabs(item[i].rowDistance - item[i - 1].rowDistance) <= 5 * chord * 0.5) {
      EXPECT_LE(TraceSortCompareItems(&item[i - 1], &item[i]), 0);
    }
    EXPECT_GE(item[i].rowDistance, 0.0);
  }
}

TEST(TraceSort, RegionsNestIslandsAfterOpenTraces) {
  // Plate outline with a pocket holding an island, a second pocket and two
  // open traces between them.
  TRACE_t* plate = Square(0, 0, 120);
  TRACE_t* pocket = Square(10, 10, 50);
  TRACE_t* island = Square(20, 20, 15, true);
  TRACE_t* open1 = Line(70, 70, 80, 75);
  TRACE_t* open2 = Line(1, 1, 2, 1);
  struct Case {
    int32_t options;
    std::vector<TRACE_t*> expected;
  };
  // Kind 2 from the minimum corner; nesting 1 islands first, 2 region first.
  // Flattened regions: (plate with pocket as island), (island-as-region
  // inside the pocket's island) ... the open traces always lead.
  const std::vector<Case> cases = {
      {0x12, {open2, open1, pocket, plate, island}},
      {0x22, {open2, open1, plate, pocket, island}},
  };
  for (const Case& c : cases) {
    TRACELISTNODE_t* raw = TraceListFromTraces({plate, open1, pocket, open2, island});
    TRACESORT_t sort{};
    sort.options = c.options;
    ASSERT_EQ(TraceSortRegions(0.001, &sort, 1, &raw), 0);
    const std::vector<TRACE_t*> order = Order(raw);
    EXPECT_EQ(order, c.expected) << std::hex << c.options;
    // The traces are the caller's: unlink them before freeing the nodes.
    TRACELISTNODE_t* node = raw;
    do {
      node->trace = nullptr;
      node = static_cast<TRACELISTNODE_t*>(node->next);
    } while (node != raw);
    TraceListFree(&raw);
  }
  // The same five traces went through both cases, so they are freed once here, after the two lists
  // that borrowed them are gone.
  for (TRACE_t* trace : {plate, pocket, island, open1, open2}) {
    TRACE_t* t = trace;
    RingFree(&t);
  }
}

TEST(TraceSort, NoOrderingLeavesTheListAlone) {
  TraceListPtr list = RandomLoops(3, 20);
  const std::vector<TRACE_t*> before = Order(list.get());
  // With options 0 neither an ordering nor a nesting is chosen, so not even open and closed traces
  // may be separated.
  TRACESORT_t sort{};
  TRACELISTNODE_t* raw = list.release();
  ASSERT_EQ(TraceSortRegions(0.001, &sort, 1, &raw), 0);
  list.reset(raw);
  EXPECT_EQ(Order(list.get()), before);
}

TEST(TraceSort, FailuresLoseNoNode) {
  ScopedErrorRecorder errors;
  // The third node has no trace: every ordering fails with -2 and keeps the list.
  for (int32_t options : {0x01, 0x02, 0x11, 0x12, 0x22}) {
    std::vector<TRACE_t*> traces = {Square(50, 50, 1), Line(9, 9, 10, 10), Line(0, 0, 1, 1), Square(5, 5, 1),
                                    Line(3, 3, 4, 3)};
    TRACELISTNODE_t* raw = TraceListFromTraces(traces);
    TRACELISTNODE_t* bare = static_cast<TRACELISTNODE_t*>(raw->next->next);
    // The trace is taken out of its node, so freeing the list no longer reaches it. It is kept
    // here and freed separately.
    TRACE_t* loose = bare->trace;
    bare->trace = nullptr;
    TRACESORT_t sort{};
    sort.options = options;
    EXPECT_EQ(TraceSortRegions(0.001, &sort, 1, &raw), -2) << options;
    std::vector<TRACE_t*> expected = {traces[0], traces[1], nullptr, traces[3], traces[4]};
    // With a nesting digit set, the list has already been split when the sort fails, and it is
    // joined again with the open traces first. The node without a trace goes with the open ones,
    // and each part keeps its input order.
    if ((options & 0xF0) != 0) expected = {traces[1], nullptr, traces[4], traces[0], traces[3]};
    EXPECT_EQ(Order(raw), expected) << std::hex << options;
    TraceListFree(&raw);
    RingFree(&loose);
  }
  // The corner and direction orderings themselves.
  TRACELISTNODE_t* raw = TraceListFromTraces({Line(0, 0, 1, 1), Line(2, 2, 3, 3)});
  TRACE_t* loose = raw->trace;
  raw->trace = nullptr;
  const std::vector<TRACE_t*> before = Order(raw);
  EXPECT_EQ(TraceSortListFromCorner(0, &raw), -2);
  EXPECT_EQ(Order(raw), before);
  const TRACESORT_t direction = Direction(0.0, 0, 0);
  EXPECT_EQ(TraceSortListAlongDirection(&direction, &raw), -2);
  EXPECT_EQ(Order(raw), before);
  TraceListFree(&raw);
  RingFree(&loose);

  // A missing address is an error, but an address holding an empty list, as in the last check, is
  // a valid case with status 0.
  EXPECT_EQ(TraceSortListFromCorner(0, nullptr), -2);
  EXPECT_EQ(TraceSortNodesFromCorner(0, 1, nullptr), -2);
  TRACENEST_t* empty = nullptr;
  EXPECT_EQ(TraceSortNodesFromCorner(0, 1, &empty), 0);
}

TEST(TraceSort, NonFiniteAngleReordersNothing) {
  ScopedErrorRecorder errors;
  for (double angle : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    TraceListPtr list = RandomLoops(9, 10);
    const std::vector<TRACE_t*> before = Order(list.get());
    TRACESORT_t sort = Direction(angle, 0, 0);
    TRACELISTNODE_t* raw = list.release();
    EXPECT_EQ(TraceSortRegions(0.001, &sort, 0, &raw), -2);
    // Adds the nesting, which splits the list into open and closed traces. RandomLoops makes
    // closed loops only, so the split leaves the order as it was and one comparison at the end
    // covers the three calls.
    sort.options = 0x11;
    EXPECT_EQ(TraceSortRegions(0.001, &sort, 0, &raw), -2);
    EXPECT_EQ(TraceSortListAlongDirection(&sort, &raw), -2);
    list.reset(raw);
    EXPECT_EQ(Order(list.get()), before);
  }
}

TEST(TraceSort, NodeCornerOrderRecursesIntoChildren) {
  TRACE_t* far = Square(50, 50, 40);
  TRACE_t* near = Square(0, 0, 10);
  TRACE_t* childB = Square(80, 80, 2);
  TRACE_t* childA = Square(55, 55, 2);
  TRACENEST_t* a = nullptr;
  TRACENEST_t* b = nullptr;
  TRACENEST_t* c1 = nullptr;
  TRACENEST_t* c2 = nullptr;
  ASSERT_EQ(TraceNestCreate(far, &a), 0);
  ASSERT_EQ(TraceNestCreate(near, &b), 0);
  ASSERT_EQ(TraceNestCreate(childB, &c1), 0);
  ASSERT_EQ(TraceNestCreate(childA, &c2), 0);
  // Both levels are linked in the wrong order on purpose: the region at (50, 50) before the one at
  // (0, 0), and the child at (80, 80) before the one at (55, 55). The sort must therefore change
  // the forest's head and the children's head of a.
  TRACENEST_t* forest = nullptr;
  (void)BsListAppend(a, &forest);
  (void)BsListAppend(b, &forest);
  (void)BsListAppend(c1, &a->children);
  (void)BsListAppend(c2, &a->children);
  ASSERT_EQ(TraceSortNodesFromCorner(0, 1, &forest), 0);
  EXPECT_EQ(forest, b);
  EXPECT_EQ(static_cast<TRACENEST_t*>(forest->next), a);
  EXPECT_EQ(a->children, c2);
  TraceNestListFree(&forest);
}
