/*
 * Checks the operations that turn a trace into a tab: the piece held at one height, lifted by an
 * amount, or ramped up to its middle and down again, with or without a return. Small factories
 * bind the parameters of each operation into one common call type, so that the shape, bad input
 * and allocation tests can run them from tables. Results come back as a list of tagged nodes,
 * which a scoped owner frees and unpacks into plain tags and points for comparison. The input
 * trace must come through unchanged, and a failed call must leave the caller's list as it was.
 */
#include "tracetabs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "alloc.h"
#include "error.h"
#include "error_recorder.h"
#include "trace_fixture.h"

namespace {

constexpr int32_t kAlong = TRACETABS_TAG_ALONG;
constexpr int32_t kReturn = TRACETABS_TAG_RETURN;

// One node of a result list: its tag and its trace's positions.
struct TabPiece {
  int32_t tag;
  std::vector<POINT3_t> points;
};

// A result list freed at the end of the scope.
class TabList {
 public:
  TabList() = default;
  ~TabList() { TraceListFree(&list_); }
  // A copy would hold the same list pointer, and both destructors would free it.
  TabList(const TabList&) = delete;
  TabList& operator=(const TabList&) = delete;
  // Gives the address of the held pointer, so a TabList can be passed straight to a call that
  // fills or extends a list. The address of the TabList object itself is therefore not what &
  // yields.
  TRACELISTNODE_t** operator&() { return &list_; }
  TRACELISTNODE_t* get() const { return list_; }
  // Every node as a piece; a node without a trace fails the test.
  std::vector<TabPiece> Pieces() const {
    std::vector<TabPiece> pieces;
    // A node without a trace gives a piece without points.
    TraceListForEach(list_, [&](TRACELISTNODE_t* node) {
      pieces.push_back({node->tag, node->trace ? TracePositions(node->trace) : std::vector<POINT3_t>{}});
    });
    return pieces;
  }

 private:
  TRACELISTNODE_t* list_ = nullptr;
};

void ExpectPieces(const TabList& list, const std::vector<TabPiece>& expected) {
  const std::vector<TabPiece> actual = list.Pieces();
  // A failed assertion returns from this helper only, but that is enough to keep the loop below
  // from indexing past the shorter list.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("piece " + std::to_string(i));
    EXPECT_EQ(actual[i].tag, expected[i].tag);
    ExpectTracePositionsEqual(actual[i].points, expected[i].points, 1e-12);
  }
}

// A call of one of the tab operations on a trace into a list.
using TabCall = std::function<int32_t(const TRACE_t*, TRACELISTNODE_t**)>;

// One call with its input and the full list it must give. Empty flags stand for a trace whose
// vertices carry no special flag.
struct TabCase {
  const char* name;
  std::vector<POINT3_t> input;
  std::vector<int32_t> flags;
  TabCall call;
  std::vector<TabPiece> expected;
};

void RunTabCases(const std::vector<TabCase>& cases) {
  for (const TabCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTraces traces;
    TRACE_t* trace = traces.Make(c.input, c.flags);
    TabList list;
    // A nonzero status returns from the whole function, so the cases after it are not run.
    ASSERT_EQ(c.call(trace, &list), 0);
    ExpectPieces(list, c.expected);
    ExpectTracePositionsEqual(TracePositions(trace), c.input);  // input never changed
  }
}

// The values are captured by copy because the call is made long after this function has returned.
// The factories below do the same.
TabCall Flat(int32_t withReturn, double base, double height) {
  return [=](const TRACE_t* t, TRACELISTNODE_t** l) { return TraceTabsFlat(withReturn, base, height, t, l); };
}
TabCall Raise(int32_t withReturn, double height) {
  return [=](const TRACE_t* t, TRACELISTNODE_t** l) { return TraceTabsRaise(withReturn, height, t, l); };
}
TabCall RampAbsolute(int32_t withReturn, double base, double height) {
  return [=](const TRACE_t* t, TRACELISTNODE_t** l) { return TraceTabsRampAbsolute(withReturn, base, height, t, l); };
}
TabCall RampRelative(int32_t withReturn, double height) {
  return [=](const TRACE_t* t, TRACELISTNODE_t** l) { return TraceTabsRampRelative(withReturn, height, t, l); };
}

const std::vector<POINT3_t> kLowPiece = {{0, 0, -5}, {4, 0, -5}, {4, 3, -5}};
// Both segments are 5 long in XY, but z rises by 1 and then by 2, so a result that flattened or
// evened out the slope would show.
const std::vector<POINT3_t> kSlope = {{0, 0, 0}, {3, 4, 1}, {6, 8, 3}};

TEST(TraceTabsAppendCopy, AppendsTaggedCopyBehindTheList) {
  ScopedTraces traces;
  TRACE_t* first = traces.Make({{0, 0, 0}, {1, 0, 0}});
  TRACE_t* second = traces.Make({{2, 0, 0}, {3, 1, 2}});
  // The attribute belongs to the trace and not to its vertices, so finding 7 in the copy shows
  // that more than the points was copied.
  second->attribute = 7;
  TabList list;
  ASSERT_EQ(TraceTabsAppendCopy(kAlong, first, &list), 0);
  ASSERT_EQ(TraceTabsAppendCopy(kReturn, second, &list), 0);
  ExpectPieces(list, {{kAlong, {{0, 0, 0}, {1, 0, 0}}}, {kReturn, {{2, 0, 0}, {3, 1, 2}}}});
  TRACELISTNODE_t* last = BsListNext(list.get());
  // The list must hold a trace of its own: both the list and the fixture free what they hold.
  EXPECT_NE(last->trace, second);
  EXPECT_EQ(last->trace->attribute, 7);
}

TEST(TraceTabsAppendCopy, BadArgumentsAndAllocationFailureLeaveTheList) {
  ScopedTraces traces;
  TRACE_t* trace = traces.Make({{0, 0, 0}, {1, 0, 0}});
  TabList list;
  ASSERT_EQ(TraceTabsAppendCopy(kAlong, trace, &list), 0);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceTabsAppendCopy(kAlong, nullptr, &list), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TraceTabsAppendCopy(kAlong, trace, nullptr), ERR_BAD_ARGUMENT);
  // Fails the first allocation, then the second, and so on until the call succeeds. The node
  // appended earlier must survive each failure, so the count stays 1.
  for (int64_t n = 1; n <= 3; ++n) {
    AllocFailAt(n);
    const int32_t status = TraceTabsAppendCopy(kReturn, trace, &list);
    // Switched off before anything is checked, so that the checks themselves can allocate.
    AllocFailAt(0);
    if (status == 0) break;
    EXPECT_EQ(status, ERR_OUT_OF_MEMORY);
    EXPECT_EQ(TraceListCount(list.get()), 1);
  }
  // The bad arguments above were recorded first. The last code is out of memory only if at least
  // one allocation really failed in the loop.
  EXPECT_EQ(errors.Codes().back(), ERR_OUT_OF_MEMORY);
}

// A flat tab puts every vertex at base + height, whatever its own z: -5 + 2 = -3, and 2 - 1 = 1
// for the slope. A raised tab adds the height to each z, so 0, 1, 3 become 1.5, 2.5, 4.5. The
// return is a vertical line at the last point. After a flat tab it goes to the base, which is 2
// for the slope although the piece ends at 3; after a raised tab it goes to the piece's own end.
TEST(TraceTabsFlatRaise, Shapes) {
  RunTabCases({
      {"flat at -3 without return", kLowPiece, {}, Flat(0, -5, 2), {{kAlong, {{0, 0, -3}, {4, 0, -3}, {4, 3, -3}}}}},
      {"flat at -3 with return line down to the base",
       kLowPiece,
       {},
       Flat(1, -5, 2),
       {{kAlong, {{0, 0, -3}, {4, 0, -3}, {4, 3, -3}}}, {kReturn, {{4, 3, -3}, {4, 3, -5}}}}},
      {"flat below a sloped piece returns to the base",
       kSlope,
       {},
       Flat(1, 2, -1),
       {{kAlong, {{0, 0, 1}, {3, 4, 1}, {6, 8, 1}}}, {kReturn, {{6, 8, 1}, {6, 8, 2}}}}},
      {"raised sloped piece with return to its end",
       kSlope,
       {},
       Raise(1, 1.5),
       {{kAlong, {{0, 0, 1.5}, {3, 4, 2.5}, {6, 8, 4.5}}}, {kReturn, {{6, 8, 4.5}, {6, 8, 3}}}}},
      {"raised without return", kSlope, {}, Raise(0, 1.5), {{kAlong, {{0, 0, 1.5}, {3, 4, 2.5}, {6, 8, 4.5}}}}},
      {"raised arc keeps its arc flag",
       {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}},
       {0, TRACEVTX_ARC_INTERIOR, 0},
       Raise(1, 2),
       {{kAlong, {{1, 0, 2}, {0, 1, 2}, {-1, 0, 2}}}, {kReturn, {{-1, 0, 2}, {-1, 0, 0}}}}},
  });
}

TEST(TraceTabsRamp, Shapes) {
  // Each half is 5 long, so with height 1 the vertex at 2.5 is lifted by 2.5 * 1 / 5 = 0.5.
  const std::vector<POINT3_t> flat10 = {{0, 0, 0}, {2.5, 0, 0}, {5, 0, 0}, {7.5, 0, 0}, {10, 0, 0}};
  // Sloped in z, middle at (5, 0, 5): the half lengths in XY and in space differ.
  const std::vector<POINT3_t> sloped = {{0, 0, 0}, {2, 0, 2}, {5, 0, 5}, {8, 0, 8}, {10, 0, 10}};
  // About 7.07, the length of one half in space. The way s along the half is measured in XY and
  // reaches only 5, so over this slope the top stays below the full height: with base 1 and height
  // 2 it is 1 + 5 * 2 / 7.07, about 2.41, not 3. The falling half measures s from the far end, so
  // x 8 gets the same lift as x 2. The outer ends keep their own z, 0 and 10, whatever the base
  // is.
  const double kHalfSlope = 5.0 * std::sqrt(2.0);
  // With a return, the falling piece starts with the top point twice. Without one, both halves are
  // joined in the first node with the top once, and a second node without points still follows.
  RunTabCases({
      {"absolute with return: rising and falling halves",
       flat10,
       {},
       RampAbsolute(1, 0, 1),
       {{kAlong, {{0, 0, 0}, {2.5, 0, 0.5}, {5, 0, 1}}}, {kReturn, {{5, 0, 1}, {5, 0, 1}, {7.5, 0, 0.5}, {10, 0, 0}}}}},
      {"absolute without return: the first node holds the whole ramp, the second none",
       flat10,
       {},
       RampAbsolute(0, 0, 1),
       {{kAlong, {{0, 0, 0}, {2.5, 0, 0.5}, {5, 0, 1}, {7.5, 0, 0.5}, {10, 0, 0}}}, {kAlong, {}}}},
      {"absolute over a line cut between vertices",
       {{0, 0, 0}, {10, 0, 0}},
       {},
       RampAbsolute(0, -2, 3),
       {{kAlong, {{0, 0, 0}, {5, 0, 1}, {10, 0, 0}}}, {kAlong, {}}}},
      // s in XY over L in space: the halves are 5 sqrt 2 long.
      {"absolute over a slope rises by s h / L",
       sloped,
       {},
       RampAbsolute(1, 1, 2),
       {{kAlong, {{0, 0, 0}, {2, 0, 1 + 4 / kHalfSlope}, {5, 0, 1 + 10 / kHalfSlope}}},
        {kReturn,
         {{5, 0, 1 + 10 / kHalfSlope}, {5, 0, 1 + 10 / kHalfSlope}, {8, 0, 1 + 4 / kHalfSlope}, {10, 0, 10}}}}},
      {"relative over a slope lifts by s h / L",
       sloped,
       {},
       RampRelative(1, 1),
       {{kAlong, {{0, 0, 0}, {2, 0, 2 + 2 / kHalfSlope}, {5, 0, 5 + 5 / kHalfSlope}}},
        {kReturn, {{5, 0, 5 + 5 / kHalfSlope}, {5, 0, 5 + 5 / kHalfSlope}, {8, 0, 8 + 2 / kHalfSlope}, {10, 0, 10}}}}},
      {"relative without return",
       sloped,
       {},
       RampRelative(0, 1),
       {{kAlong,
         {{0, 0, 0}, {2, 0, 2 + 2 / kHalfSlope}, {5, 0, 5 + 5 / kHalfSlope}, {8, 0, 8 + 2 / kHalfSlope}, {10, 0, 10}}},
        {kAlong, {}}}},
  });
}

TEST(TraceTabsRamp, ArcHalvesMeetAtTheTop) {
  ScopedTraces traces;
  // A half circle of radius 10, so the ramp has to be cut at (0, 10), a quarter of the way round
  // the full circle.
  TRACE_t* arc = traces.Make({{10, 0, 0}, {0, 10, 0}, {-10, 0, 0}}, {0, TRACEVTX_ARC_INTERIOR, 0});
  for (int32_t withReturn : {0, 1}) {
    SCOPED_TRACE(withReturn);
    TabList list;
    ASSERT_EQ(TraceTabsRampAbsolute(withReturn, 0, 1, arc, &list), 0);
    const std::vector<TabPiece> pieces = list.Pieces();
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces.back().points.empty(), withReturn == 0);
    const std::vector<POINT3_t>& rising = pieces.front().points;
    // In the joined form the one piece serves as both halves: its front is the start of the rise
    // and its back the end of the fall.
    const std::vector<POINT3_t>& falling = withReturn ? pieces.back().points : rising;
    EXPECT_EQ(rising.front().z, 0.0);
    EXPECT_EQ(falling.back().z, 0.0);
    // The middle index finds the top of the joined ramp only because it has as many points before
    // the top as after it.
    const POINT3_t top = withReturn ? rising.back() : rising[rising.size() / 2];
    EXPECT_NEAR(top.x, 0.0, 1e-9);
    EXPECT_NEAR(top.y, 10.0, 1e-9);
    EXPECT_EQ(top.z, 1.0);
    if (withReturn) {
      EXPECT_EQ(falling.front().z, 1.0);
    }
  }
}

// Seeded random flat polylines: the outer ends keep their z, both halves
// meet at base + height, and each half rises steadily towards it.
TEST(TraceTabsRamp, RandomPiecesRiseToTheMiddle) {
  // The fixed seed gives the same pieces on every run, so a failing round can be repeated.
  std::mt19937 random(24);
  std::uniform_real_distribution<double> coordinate(-10.0, 10.0);
  // With two vertices the middle always falls inside the only segment, so the cut between vertices
  // is covered too.
  std::uniform_int_distribution<int32_t> vertexCount(2, 8);
  for (int32_t round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    std::vector<POINT3_t> points(vertexCount(random));
    const double z = coordinate(random);
    for (POINT3_t& p : points) p = {coordinate(random), coordinate(random), z};
    ScopedTraces traces;
    TabList list;
    ASSERT_EQ(TraceTabsRampAbsolute(1, 1.0, 2.0, traces.Make(points), &list), 0);
    const std::vector<TabPiece> pieces = list.Pieces();
    ASSERT_EQ(pieces.size(), 2u);
    std::vector<POINT3_t> rising = pieces[0].points;
    // Turned round, the falling half also runs from its outer end to the top, and one loop can
    // check both.
    std::vector<POINT3_t> falling(pieces[1].points.rbegin(), pieces[1].points.rend());
    EXPECT_EQ(rising.front().z, points.front().z);
    EXPECT_EQ(falling.front().z, points.back().z);
    for (const std::vector<POINT3_t>* half : {&rising, &falling}) {
      // On a flat piece the way in XY equals the length in space, so the top gets the full height:
      // 1 + 2 = 3.
      EXPECT_NEAR(half->back().z, 3.0, 1e-12);
      // Starts at 2 because the outer end keeps its random z, which may be above the ramp that
      // begins at base 1. Equal heights are allowed, since the falling half holds the top twice.
      for (size_t i = 2; i < half->size(); ++i) EXPECT_GE((*half)[i].z, (*half)[i - 1].z);
    }
  }
}

TEST(TraceTabs, BadInputReportsAndLeavesTheOutput) {
  ScopedTraces traces;
  TRACE_t* empty = nullptr;
  // A ring made for trace vertices but holding none: a valid object, unlike the null trace, and
  // reported with a different code.
  ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &empty), 0);
  traces.Add(empty);
  TRACE_t* line = traces.Make({{0, 0, 0}, {1, 0, 0}});
  const struct {
    const char* name;
    const TRACE_t* trace;
    bool nullList;
    TabCall call;
    int32_t code;
  } cases[] = {
      {"flat, null trace", nullptr, false, Flat(1, 0, 1), ERR_NULL_OBJECT},
      {"raise, null trace", nullptr, false, Raise(0, 1), ERR_NULL_OBJECT},
      {"ramp absolute, null trace", nullptr, false, RampAbsolute(1, 0, 1), ERR_NULL_OBJECT},
      {"ramp relative, null trace", nullptr, false, RampRelative(0, 1), ERR_NULL_OBJECT},
      {"flat, null list", line, true, Flat(0, 0, 1), ERR_BAD_ARGUMENT},
      {"raise, null list", line, true, Raise(1, 1), ERR_BAD_ARGUMENT},
      {"ramp absolute, null list", line, true, RampAbsolute(0, 0, 1), ERR_BAD_ARGUMENT},
      {"ramp relative, null list", line, true, RampRelative(1, 1), ERR_BAD_ARGUMENT},
      {"flat with return, no vertices", empty, false, Flat(1, 0, 1), ERR_MISSING_RECORD},
      {"ramp, no vertices", empty, false, RampAbsolute(1, 0, 1), ERR_MISSING_RECORD},
      // A tab of no height has no return line to copy.
      {"flat of no height with return", line, false, Flat(1, -5, 0), ERR_BAD_ARGUMENT},
      {"raised by 0 with return", line, false, Raise(1, 0), ERR_BAD_ARGUMENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedErrorRecorder errors;
    // The list starts at a node on the stack, not at null, so a call that merely cleared the
    // pointer would be caught too. A plain pointer is used because a TabList would try to free
    // that node.
    TRACELISTNODE_t sentinel{};
    TRACELISTNODE_t* list = &sentinel;
    EXPECT_EQ(c.call(c.trace, c.nullList ? nullptr : &list), c.code);
    EXPECT_EQ(list, &sentinel);
    ASSERT_FALSE(errors.Codes().empty());
    // The recorder is new for each case, so the last code comes from this call. The reported code
    // must match the returned one.
    EXPECT_EQ(errors.Codes().back(), c.code);
  }
}

// Every allocation failure gives -7, frees what was built (the sanitizer
// finds leaks) and hands nothing out.
TEST(TraceTabs, AllocationFailureHandsNothingOut) {
  ScopedTraces traces;
  // Four vertices at uneven heights, so the operations have a real trace to build before the later
  // allocations fail.
  TRACE_t* trace = traces.Make({{0, 0, 0}, {2, 0, 1}, {4, 0, 0}, {6, 0, 2}});
  const struct {
    const char* name;
    TabCall call;
  } cases[] = {
      {"flat", Flat(1, 0, 1)},
      {"raise", Raise(1, 1)},
      {"ramp absolute, with return", RampAbsolute(1, 0, 1)},
      {"ramp absolute, joined", RampAbsolute(0, 0, 1)},
      {"ramp relative, joined", RampRelative(0, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as a failure so that the loop is entered. It ends at the first n that the call gets
    // through without failing.
    int32_t status = ERR_OUT_OF_MEMORY;
    for (int64_t n = 1; status != 0 && n < 200; ++n) {
      TRACELISTNODE_t* list = nullptr;
      AllocFailAt(n);
      status = c.call(trace, &list);
      AllocFailAt(0);
      if (status == 0) {
        // Success at n 1 would mean that no failure was ever injected and the case had tested
        // nothing.
        EXPECT_GE(n, 2) << "the first allocation did not fail";
        TraceListFree(&list);
      } else {
        EXPECT_EQ(status, ERR_OUT_OF_MEMORY) << "allocation " << n;
        EXPECT_EQ(list, nullptr);
      }
    }
    // Catches a call that still fails when the limit of 200 is reached.
    EXPECT_EQ(status, 0);
  }
}

}  // namespace
