/*
 * Exercises the operations on forests of nested traces: building them by plan-view containment,
 * turning and merging loops, flattening them, gathering their traces into lists, and asking for
 * points, distances and boxes. Tests set out squares whose containment can be read from their
 * coordinates, run an operation, and compare the forest or list as a short text of trace names. In
 * most tests ScopedTraces keeps the traces and the Nest helper releases just the nodes; where a
 * call consumes its forest, the traces are made unowned, so that call or the resulting list has to
 * free them. Failing allocations are switched on with AllocFailAt and off again with 0 before the
 * results are read, and error codes are caught by a ScopedErrorRecorder.
 */
#include "tracenest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "alloc.h"
#include "dbgdraw.h"
#include "error_recorder.h"
#include "trace_fixture.h"
#include "tracebuild.h"
#include "tracemeasure.h"

namespace {

// The drawers of the debug drawing module take nesting nodes as they are.
static_assert(DbgDrawNestNode<TRACENEST_t>);

// A closed axis-parallel square, counter-clockwise unless clockwise.
std::vector<POINT3_t> Square(double x, double y, double side, bool clockwise = false) {
  // Five points for four corners: the first is repeated as the last to close the loop, which is
  // why later checks expect 5 positions in a square's trace.
  std::vector<POINT3_t> points{{x, y, 0}, {x + side, y, 0}, {x + side, y + side, 0}, {x, y + side, 0}, {x, y, 0}};
  // Both ends are the same corner, so the reversed loop still starts at (x, y) and stays closed:
  // side 10 at the origin gives (0,0), (0,10), (10,10), (10,0), (0,0).
  if (clockwise) std::reverse(points.begin(), points.end());
  return points;
}

// Nests made of named traces, described as text: "A(B,C),D" lists the top
// level with every node's children in brackets.
class Nest {
 public:
  // The ScopedTraces must outlive this object. Declaring it first in a test ensures that, since
  // locals are destroyed in reverse order and the nodes go before the traces they point to.
  explicit Nest(ScopedTraces* traces) : traces_(traces) {}
  // Releases the nodes and what they carry but not their traces, which belong to the ScopedTraces.
  // A test that empties the forest leaves null here, and that is accepted.
  ~Nest() { TraceNestListRelease(&forest); }
  // A copy would hold the same forest head and release the nodes a second time.
  Nest(const Nest&) = delete;
  Nest& operator=(const Nest&) = delete;

  // The name is keyed by the trace's address and not by the node, so it can still be looked up
  // after nodes are moved, dissolved or freed, and for traces that have ended up in a list.
  TRACE_t* Add(const std::string& name, const std::vector<POINT3_t>& points) {
    TRACE_t* trace = traces_->Make(points);
    names_[trace] = name;
    return trace;
  }
  // A new node of the named trace, appended to the top level.
  TRACENEST_t* Node(TRACE_t* trace) {
    TRACENEST_t* node = nullptr;
    EXPECT_EQ(TraceNestCreate(trace, &node), 0);
    // Top-level order is the order of the Node calls. The build tests rely on that as their input
    // order.
    BsListAppend(node, &forest);
    return node;
  }
  // Hangs the node (taken off the top level) under parent.
  void Hang(TRACENEST_t* node, TRACENEST_t* parent) {
    // The node must still be on the top level when this is called, so a test hangs a node once.
    // Its own children travel with it, and siblings end up in the order of the Hang calls.
    BsListRemove(node, &forest);
    BsListAppend(node, &parent->children);
  }
  // Recurses into children and writes brackets just for nodes that have some. S holding T, with A
  // beside it, becomes "S(T),A", so one string comparison checks both nesting and sibling order.
  std::string Describe(const TRACENEST_t* list) const {
    std::string text;
    TraceListForEach(list, [&](const TRACENEST_t* node) {
      if (!text.empty()) text += ",";
      text += Name(node->trace);
      if (node->children != nullptr) text += "(" + Describe(node->children) + ")";
    });
    return text;
  }
  std::string Describe() const { return Describe(forest); }
  // Names are joined without separators, so the result is unambiguous only with one-letter names.
  std::string Names(const TRACELISTNODE_t* list) const {
    std::string text;
    TraceListForEach(list, [&](const TRACELISTNODE_t* node) { text += Name(node->trace); });
    return text;
  }
  std::string Name(const TRACE_t* trace) const {
    const auto found = names_.find(trace);
    // A node with a null trace, or with a trace that was not made through Add, shows as "?"
    // instead of failing the lookup.
    return found == names_.end() ? "?" : found->second;
  }

  // Public because the operations take its address and may put another node at the head, or null
  // when they consume the forest.
  TRACENEST_t* forest = nullptr;

 private:
  ScopedTraces* traces_;
  std::map<const TRACE_t*, std::string> names_;
};

// Gives 1 for a counter-clockwise loop and -1 for a clockwise one. The starting value 7 is
// neither, so a call that wrote nothing would show up in the comparison.
int32_t Orientation(const TRACE_t* trace) {
  int32_t orientation = 7;
  EXPECT_EQ(TraceGetOrientation(trace, &orientation), 0);
  return orientation;
}

// ---- Containment ---------------------------------------------------------

TEST(TraceNestTraceInTrace, Cases) {
  ScopedTraces traces;
  TRACE_t* outer = traces.Make(Square(0, 0, 10));
  TRACE_t* inner = traces.Make(Square(2, 2, 3));
  TRACE_t* beside = traces.Make(Square(10, 0, 10));  // shares outer's right edge
  TRACE_t* far = traces.Make(Square(50, 50, 1));
  TRACE_t* empty = nullptr;
  // A ring without vertices, to tell an empty trace from a null one. It is handed to the
  // ScopedTraces because it was not made through Make.
  ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &empty), 0);
  traces.Add(empty);
  // A high copy of inner: containment is decided in plan view.
  std::vector<POINT3_t> raised = Square(2, 2, 3);
  // Only z differs from inner, so the expected answer must stay 1 as for inner itself.
  for (POINT3_t& p : raised) p.z = 40;
  TRACE_t* high = traces.Make(raised);
  struct Case {
    const TRACE_t* a;
    const TRACE_t* b;
    int32_t inside;
  };
  // 1 means the first trace lies inside the second, 0 that it does not, and -1 that the question
  // is undecided because the outlines coincide. Sharing one edge, as beside does with outer at x =
  // 10, still counts as 0. Null and empty traces are valid input and give 0.
  const Case cases[] = {
      {inner, outer, 1}, {outer, inner, 0},   {outer, outer, -1},  {beside, outer, 0}, {outer, beside, 0},
      {far, outer, 0},   {nullptr, outer, 0}, {outer, nullptr, 0}, {empty, outer, 0},  {high, outer, 1},
  };
  for (const Case& c : cases) {
    // Reset to 7 for each case, so an expected 0 proves that the call wrote its answer, also for
    // null and empty traces.
    int32_t inside = 7;
    EXPECT_EQ(TraceNestTraceInTrace(c.a, c.b, &inside), 0);
    EXPECT_EQ(inside, c.inside);
  }
  ScopedErrorRecorder errors;
  // A missing output pointer is reported as -2, whereas the missing nodes below give -9. The tests
  // keep the two codes apart throughout.
  EXPECT_EQ(TraceNestTraceInTrace(inner, outer, nullptr), -2);
  TRACENEST_t* node = nullptr;
  ASSERT_EQ(TraceNestCreate(inner, &node), 0);
  int32_t inside = 7;
  EXPECT_EQ(TraceNestContains(node, nullptr, &inside), -9);
  EXPECT_EQ(TraceNestContains(nullptr, node, &inside), -9);
  // Releases the node alone; inner's trace still belongs to the ScopedTraces.
  TraceNestListRelease(&node);
  // A vertex that is not finite cannot be located.
  std::vector<POINT3_t> broken = Square(2, 2, 3);
  // The closing point repeats the first one, so both copies of that corner are changed together.
  broken.front().x = broken.back().x = NAN;
  EXPECT_EQ(TraceNestTraceInTrace(traces.Make(broken), outer, &inside), -2);
  EXPECT_EQ(errors.Codes().back(), -2);
}

// ---- Building --------------------------------------------------------------

struct BuildCase {
  const char* title;
  // The builders share this signature, so one table can run the four of them on the same shapes.
  int32_t (*build)(TRACENEST_t** forest);
  std::vector<std::string> order;  // names of the traces in input order
  // The forest after the build, in the notation of Nest::Describe.
  const char* expected;
};

// Runs the builders over small scenes and compares the whole forest as text. E's point list begins
// at (15,15), outside S, although its corner (5,5) lies inside S; beginning there would undo the
// premise that neither of the two starts inside the other. D spans 8.5 to 9.5 and so fits both S
// (0 to 10) and E (5 to 15).
TEST(TraceNestBuild, Examples) {
  // S holds T, T holds U; A, B and C lie apart; D lies inside both S and
  // E, which cross (neither starts inside the other); on lies wholly on S's
  // boundary (a triangle through three of S's corners) and same repeats S.
  const std::map<std::string, std::vector<POINT3_t>> shapes{
      {"S", Square(0, 0, 10)},
      {"T", Square(2, 2, 6)},
      {"U", Square(4, 4, 2)},
      {"A", Square(20, 0, 2)},
      {"B", Square(30, 0, 2)},
      {"C", Square(40, 0, 2)},
      {"E", {{15, 15, 0}, {5, 15, 0}, {5, 5, 0}, {15, 5, 0}, {15, 15, 0}}},
      {"D", Square(8.5, 8.5, 1)},
      {"on", {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 0}}},
      {"same", Square(0, 0, 10)},
      {"line", {{1, 1, 0}, {9, 9, 0}}},
  };
  // Input order matters in two ways. The plain builders keep it among siblings, while the ones for
  // open traces leave the top level reversed, so A, B, C comes out as C,B,A. For an open trace the
  // box decides what it holds: line spans 1 to 9 and therefore takes T, which spans 2 to 8, before
  // S takes them both.
  const BuildCase cases[] = {
      {"three disjoint squares keep their order", TraceNestBuild, {"A", "B", "C"}, "A,B,C"},
      {"an island given first", TraceNestBuild, {"T", "S"}, "S(T)"},
      {"an island given last", TraceNestBuild, {"S", "T"}, "S(T)"},
      {"concentric, inside out", TraceNestBuild, {"U", "T", "S"}, "S(T(U))"},
      {"concentric, shuffled", TraceNestBuild, {"T", "U", "S"}, "S(T(U))"},
      {"concentric, outside in", TraceNestBuild, {"S", "T", "U"}, "S(T(U))"},
      {"an island among disjoint loops", TraceNestBuild, {"S", "A", "U", "B"}, "S(U),A,B"},
      // The top level is in reverse order until the end: D goes below the
      // loop given later.
      {"inside two crossing loops", TraceNestBuild, {"E", "S", "D"}, "E,S(D)"},
      {"inside two crossing loops", TraceNestBuild, {"S", "E", "D"}, "S,E(D)"},
      {"an open trace inside a loop", TraceNestBuild, {"line", "S"}, "S(line)"},
      {"a loop on a boundary stays beside it", TraceNestBuild, {"on", "S"}, "on,S"},
      {"identical loops stay siblings", TraceNestBuild, {"S", "same"}, "S,same"},
      {"touching: on the boundary goes below", TraceNestBuildTouching, {"on", "S"}, "S(on)"},
      {"touching: either order", TraceNestBuildTouching, {"S", "on"}, "S(on)"},
      {"touching: identical loops stay siblings", TraceNestBuildTouching, {"S", "same"}, "S,same"},
      {"touching: plain cases unchanged", TraceNestBuildTouching, {"U", "A", "T", "S"}, "A,S(T(U))"},
      {"with open: the top level is not reversed", TraceNestBuildWithOpen, {"A", "B", "C"}, "C,B,A"},
      {"with open: the line below the square", TraceNestBuildWithOpen, {"S", "line"}, "S(line)"},
      // The open line then takes T, whose box lies inside its own.
      {"with open: loops first", TraceNestBuildWithOpen, {"line", "T", "S"}, "S(line(T))"},
      {"with open: one node", TraceNestBuildWithOpen, {"T"}, "T"},
      {"with open, touching", TraceNestBuildWithOpenTouching, {"on", "S"}, "S(on)"},
  };
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.title);
    ScopedTraces traces;
    // Traces and nest are made afresh in each round because a build rearranges the nodes it is
    // given.
    Nest nest(&traces);
    for (const std::string& name : c.order) nest.Node(nest.Add(name, shapes.at(name)));
    ASSERT_EQ(c.build(&nest.forest), 0);
    EXPECT_EQ(nest.Describe(), c.expected);
  }
}

// Makes the first allocation of a build fail. The build must still return 0, give the usual forest
// and record no error, so the box cache may speed the work up but must not be needed for it.
TEST(TraceNestBuild, WithoutMemoryForTheBoxCacheTheSame) {
  for (auto build : {TraceNestBuild, TraceNestBuildWithOpen}) {
    ScopedTraces traces;
    Nest nest(&traces);
    nest.Node(nest.Add("U", Square(4, 4, 2)));
    nest.Node(nest.Add("A", Square(20, 0, 2)));
    nest.Node(nest.Add("T", Square(2, 2, 6)));
    nest.Node(nest.Add("S", Square(0, 0, 10)));
    ScopedErrorRecorder errors;
    AllocFailAt(1);
    EXPECT_EQ(build(&nest.forest), 0);
    // Switched off before the forest is read, so the injected failure cannot reach later
    // allocations.
    AllocFailAt(0);
    // The nesting is the same for both builders. They differ in the top level: the plain one keeps
    // A before S as given, the other one leaves the order reversed.
    EXPECT_EQ(nest.Describe(), build == TraceNestBuild ? "A,S(T(U))" : "S(T(U)),A");
    EXPECT_TRUE(errors.Codes().empty());
  }
}

TEST(TraceNestBuild, FromTraceListAndReleaseLeaveTheListIntact) {
  // The list owns the traces; the forest only refers to them.
  TRACELISTNODE_t* list = nullptr;
  for (const auto& square : {Square(2, 2, 6), Square(0, 0, 10), Square(20, 0, 2)}) {
    // These traces are not given to a ScopedTraces; the list is their owner until TraceListFree at
    // the end.
    ASSERT_EQ(TraceListAppendTrace(TraceFromPoints(square), &list), 0);
  }
  TRACENEST_t* forest = nullptr;
  ASSERT_EQ(TraceNestFromTraceList(list, &forest), 0);
  ASSERT_EQ(BsListCount(forest), 3);
  ASSERT_EQ(TraceNestBuild(&forest), 0);
  // The second trace (0 to 10) contains the first (2 to 8), and the third lies apart at x = 20, so
  // three nodes become two at the top, one of them with a child.
  ASSERT_EQ(BsListCount(forest), 2);
  // The nodes refer to the very traces of the list. The head is the list's second trace and its
  // child the first.
  EXPECT_EQ(forest->trace, BsListNext(list)->trace);
  EXPECT_EQ(forest->children->trace, list->trace);
  EXPECT_GE(TraceNestOrient(forest), 0);
  EXPECT_EQ(TraceNestListRelease(&forest), 0);
  EXPECT_EQ(forest, nullptr);
  ASSERT_EQ(TraceListCount(list), 3);
  // Reading the positions after the release shows that the vertices are still there, and not just
  // the list nodes.
  EXPECT_EQ(TracePositions(BsListNext(list)->trace).size(), 5u);
  // Frees the traces along with the list nodes. Tests whose traces belong to a ScopedTraces use
  // BsListFreeAll instead, which leaves the traces alone.
  TraceListFree(&list);
}

TEST(TraceNestBuild, FromTraceListFailureLeavesTheForestAsItWas) {
  ScopedTraces traces;
  TRACELISTNODE_t* list = nullptr;
  for (int32_t i = 0; i < 3; ++i) ASSERT_EQ(TraceListAppendTrace(traces.Make(Square(i * 5, 0, 2)), &list), 0);
  TRACENEST_t* forest = nullptr;
  // A node that is already in the forest, so the failure below can be seen to leave earlier
  // content in place.
  ASSERT_EQ(TraceNestCreate(nullptr, &forest), 0);
  ScopedErrorRecorder errors;
  // The second allocation fails, after work for the first trace has begun. The count must still be
  // 1 afterwards, so nothing made on the way may stay in the forest.
  AllocFailAt(2);
  EXPECT_EQ(TraceNestFromTraceList(list, &forest), -7);
  AllocFailAt(0);
  EXPECT_EQ(BsListCount(forest), 1);
  EXPECT_EQ(TraceNestFromTraceList(nullptr, &forest), -9);
  EXPECT_EQ(TraceNestFromTraceList(list, nullptr), -9);
  TraceNestListRelease(&forest);
  // Frees the list nodes only; the traces came from Make and belong to the ScopedTraces.
  BsListFreeAll(&list);
}

TEST(TraceNestBuild, BadInput) {
  ScopedTraces traces;
  Nest nest(&traces);
  ScopedErrorRecorder errors;
  TRACENEST_t* empty = nullptr;
  // An empty forest is valid input and returns 0 without a recorded error. A null pointer to the
  // forest is the error, with -9.
  EXPECT_EQ(TraceNestBuild(&empty), 0);
  EXPECT_EQ(TraceNestBuildTouching(&empty), 0);
  EXPECT_EQ(TraceNestBuildWithOpen(&empty), 0);
  EXPECT_TRUE(errors.Codes().empty());
  EXPECT_EQ(TraceNestBuild(nullptr), -9);
  EXPECT_EQ(TraceNestBuildTouching(nullptr), -9);
  EXPECT_EQ(TraceNestBuildWithOpen(nullptr), -9);
  EXPECT_EQ(TraceNestBuildWithOpenTouching(nullptr), -9);
  TRACENEST_t* node = nullptr;
  // node is still null here: there is nothing to insert, which is refused just like a null pointer
  // to it.
  EXPECT_EQ(TraceNestInsert(&node, &empty), -9);
  EXPECT_EQ(TraceNestInsert(nullptr, &empty), -9);
  ASSERT_EQ(TraceNestCreate(nest.Add("S", Square(0, 0, 10)), &node), 0);
  // These refused inserts must leave the node with the caller, because the same node is inserted
  // successfully further down.
  EXPECT_EQ(TraceNestInsert(&node, nullptr), -9);
  EXPECT_EQ(TraceNestInsertTouching(&node, nullptr), -9);
  EXPECT_EQ(TraceNestInsertMixed(1, &node, nullptr), -9);
  EXPECT_EQ(TraceNestInsertTouchingMixed(1, &node, nullptr), -9);
  // Into an empty forest: the node becomes the forest.
  EXPECT_EQ(TraceNestInsert(&node, &empty), 0);
  // The forest has taken the node over, and the caller's pointer is cleared so that it cannot be
  // released twice.
  EXPECT_EQ(node, nullptr);
  TraceNestListRelease(&empty);

  // Nodes without a trace or with an empty one lie inside nothing.
  TRACE_t* hollow = nullptr;
  ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &hollow), 0);
  traces.Add(hollow);
  nest.Node(nest.Add("S", Square(0, 0, 10)));
  nest.Node(nullptr);
  nest.Node(hollow);
  nest.Node(nest.Add("T", Square(1, 1, 2)));
  errors.Clear();
  ASSERT_EQ(TraceNestBuild(&nest.forest), 0);
  // Both question marks are expected: one node has no trace, the other has the empty ring, which
  // was never given a name. They keep their places after S, while T (1 to 3) goes below S (0 to
  // 10).
  EXPECT_EQ(nest.Describe(), "S(T),?,?");
}

TEST(TraceNestBuild, VertexNotFiniteChangesNothing) {
  ScopedTraces traces;
  Nest nest(&traces);
  std::vector<POINT3_t> broken = Square(3, 3, 1);
  broken.front().y = broken.back().y = NAN;
  nest.Node(nest.Add("T", Square(1, 1, 1)));
  nest.Node(nest.Add("bad", broken));
  nest.Node(nest.Add("S", Square(0, 0, 10)));
  ScopedErrorRecorder errors;
  // The same forest goes through three builders in turn. That works only because each failed build
  // leaves it as it was, so the order T,bad,S is checked after each one.
  for (auto build : {TraceNestBuild, TraceNestBuildTouching, TraceNestBuildWithOpen}) {
    EXPECT_EQ(build(&nest.forest), -2);
    EXPECT_EQ(nest.Describe(), "T,bad,S");
  }

  // Insert alone: a test failing on the way up leaves the level as it was
  // and the node with the caller, though an earlier loop would go below it.
  TRACENEST_t* big = nullptr;
  // Spans -1 to 19 and so would take in T. The bad loop is what stops the insert.
  ASSERT_EQ(TraceNestCreate(nest.Add("big", Square(-1, -1, 20)), &big), 0);
  TRACENEST_t* level = nullptr;
  // Moves the first two nodes, T and bad, to a level of their own and leaves S in the nest. The
  // forest's order T,bad,S from above is what makes these the right two.
  BsListPopFirst(&nest.forest, &level);
  TRACENEST_t* second = nullptr;
  BsListPopFirst(&nest.forest, &second);
  BsListAppend(second, &level);
  errors.Clear();
  EXPECT_EQ(TraceNestInsert(&big, &level), -2);
  EXPECT_EQ(errors.Codes().front(), -2);
  // Still set: after a failed insert the caller keeps the node and has to release it.
  EXPECT_NE(big, nullptr);
  EXPECT_EQ(nest.Describe(level), "T,bad");
  // Gives T and bad back to the nest, whose destructor then releases them. level must not be used
  // after this.
  BsListConcat(level, &nest.forest);
  TraceNestListRelease(&big);
}

TEST(TraceNestInsertMixed, OpenTracesTakeLoopsInsideTheirBox) {
  ScopedTraces traces;
  Nest nest(&traces);
  TRACENEST_t* square = nest.Node(nest.Add("S", Square(2, 2, 2)));
  TRACENEST_t* apart = nest.Node(nest.Add("A", Square(20, 2, 2)));
  (void)square;
  (void)apart;
  TRACENEST_t* zigzag = nullptr;
  // Three points without a closing one, so this trace is open and encloses nothing by itself. Its
  // box spans 0 to 10, which covers S (2 to 4) but not A (from x = 20).
  ASSERT_EQ(TraceNestCreate(nest.Add("Z", {{0, 0, 0}, {10, 10, 0}, {10, 0, 0}}), &zigzag), 0);
  ASSERT_EQ(TraceNestInsertMixed(0, &zigzag, &nest.forest), 0);
  // Z takes S as its child and comes out in front of A.
  EXPECT_EQ(nest.Describe(), "Z(S),A");
  // A plain insert makes no test for an open new trace.
  TRACENEST_t* plain = nullptr;
  ASSERT_EQ(TraceNestCreate(nest.Add("P", {{-5, -5, 0}, {30, 30, 0}, {30, -5, 0}}), &plain), 0);
  ASSERT_EQ(TraceNestInsert(&plain, &nest.forest), 0);
  // P's box, -5 to 30, covers everything else, yet the plain insert puts P at the front and moves
  // nothing below it.
  EXPECT_EQ(nest.Describe(), "P,Z(S),A");
}

// Random forests of squares that never cross: the built forest holds a loop
// below another exactly when it lies inside it, and the top level keeps
// the input order.
TEST(TraceNestBuild, RandomNestsMatchContainment) {
  // A fixed seed makes the generator yield the same sequence in each run, so a failing round can
  // be repeated.
  std::mt19937 random(21);
  for (int32_t round = 0; round < 20; ++round) {
    ScopedTraces traces;
    Nest nest(&traces);
    struct Loop {
      std::string name;
      double x, y, side;
      // Index into loops of the square that directly encloses this one, or -1 on the top level.
      // This is the answer the built forest is compared with.
      int32_t parent;
    };
    std::vector<Loop> loops;
    // Top-level squares in a row, each filled recursively with a grid of
    // smaller squares.
    std::uniform_int_distribution<int32_t> fill(0, 3);
    // Adds one square, then up to three smaller ones inside it. The lambda receives itself as self
    // because it cannot call itself by name. Recursion stops at depth 3, which gives at most four
    // levels.
    auto place = [&](auto& self, double x, double y, double side, int32_t parent, int32_t depth) -> void {
      loops.push_back({"L" + std::to_string(loops.size()), x, y, side, parent});
      // An index is kept and not a reference, because the recursive calls append to loops and may
      // move its elements.
      const int32_t index = static_cast<int32_t>(loops.size()) - 1;
      if (depth == 3) return;
      const int32_t count = fill(random);
      // With no children the loop below does not run, but the division is still carried out, so
      // the divisor is held at 1 or more.
      const double cell = side / std::max(count, 1);
      for (int32_t i = 0; i < count; ++i) {
        // The margins keep squares from touching their parent or each other. With side 90 and
        // three children the cell is 30 and the children have side 24, spanning x from 3 to 27, 33
        // to 57 and 63 to 87, and y from 9 to 33.
        self(self, x + i * cell + 0.1 * cell, y + 0.1 * side, 0.8 * std::min(cell, side), index, depth + 1);
      }
    };
    // Side 90 at steps of 100 leaves gaps of 10 between the top-level squares.
    for (int32_t i = 0; i < 4; ++i) place(place, i * 100.0, 0.0, 90.0, -1, 0);
    std::vector<int32_t> order(loops.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i);
    // Loops are recorded with parents before children; shuffling makes the build meet them in any
    // order, inner ones before outer ones included.
    std::shuffle(order.begin(), order.end(), random);
    std::map<const TRACE_t*, int32_t> indexOf;
    for (int32_t i : order) {
      const Loop& loop = loops[i];
      // The turn is random too, so the orientations checked below have to come from
      // TraceNestOrient and not from the input.
      TRACE_t* trace = nest.Add(loop.name, Square(loop.x, loop.y, loop.side, random() % 2 == 0));
      indexOf[trace] = i;
      nest.Node(trace);
    }
    ASSERT_EQ(TraceNestBuild(&nest.forest), 0);
    int32_t level = 0;
    ASSERT_EQ(TraceNestNumberLevels(nest.forest, &level), 0);
    // The counter is back at its starting value after the numbering, while the nodes of the top
    // level have received depth 1.
    EXPECT_EQ(level, 0);
    ASSERT_EQ(TraceNestOrient(nest.forest), 0);
    std::vector<int32_t> topOrder;
    int32_t seen = 0;
    // Walks the built forest alongside the recorded parents. Comparing the direct parent is
    // stricter than containment: a loop hung below its grandparent would fail.
    auto check = [&](auto& self, const TRACENEST_t* list, int32_t parent, int32_t depth) -> void {
      TraceListForEach(list, [&](const TRACENEST_t* node) {
        const int32_t index = indexOf.at(node->trace);
        ++seen;
        EXPECT_EQ(loops[index].parent, parent) << loops[index].name;
        EXPECT_EQ(node->depth, depth);
        // Odd depths are outer boundaries and turn counter-clockwise (1), even depths are islands
        // and turn clockwise (-1).
        EXPECT_EQ(Orientation(node->trace), depth % 2 == 1 ? 1 : -1);
        if (parent < 0) topOrder.push_back(index);
        self(self, node->children, index, depth + 1);
      });
    };
    check(check, nest.forest, -1, 1);
    // The walk can only check nodes it meets, so this count is what catches a lost or repeated
    // one.
    EXPECT_EQ(seen, static_cast<int32_t>(loops.size()));
    std::vector<int32_t> expectedTop;
    // The top level must follow the shuffled input order, not the order in which the squares were
    // made.
    for (int32_t i : order) {
      if (loops[i].parent < 0) expectedTop.push_back(i);
    }
    EXPECT_EQ(topOrder, expectedTop);
  }
}

// ---- Orientation -------------------------------------------------------------

TEST(TraceNestOrient, ConcentricSquaresAlternate) {
  ScopedTraces traces;
  Nest nest(&traces);
  // All clockwise at first, given inside out.
  nest.Node(nest.Add("C", Square(4, 4, 2, true)));
  nest.Node(nest.Add("B", Square(2, 2, 6, true)));
  nest.Node(nest.Add("A", Square(0, 0, 10, true)));
  ASSERT_EQ(TraceNestBuild(&nest.forest), 0);
  ASSERT_EQ(nest.Describe(), "A(B(C))");
  int32_t level = 0;
  ASSERT_EQ(TraceNestNumberLevels(nest.forest, &level), 0);
  const TRACENEST_t* a = nest.forest;
  const TRACENEST_t* b = a->children;
  const TRACENEST_t* c = b->children;
  EXPECT_EQ(a->depth, 1);
  EXPECT_EQ(b->depth, 2);
  EXPECT_EQ(c->depth, 3);
  ASSERT_EQ(TraceNestOrient(nest.forest), 0);
  EXPECT_EQ(Orientation(a->trace), 1);
  EXPECT_EQ(Orientation(b->trace), -1);
  EXPECT_EQ(Orientation(c->trace), 1);
  ASSERT_EQ(TraceNestOrient(nest.forest), 0);  // already oriented: unchanged
  EXPECT_EQ(Orientation(c->trace), 1);
  // Flips the turn at each of the three levels and leaves the nesting alone, so the alternation
  // now starts clockwise.
  ASSERT_EQ(TraceNestReverseAll(nest.forest), 0);
  EXPECT_EQ(Orientation(a->trace), -1);
  EXPECT_EQ(Orientation(b->trace), 1);
  EXPECT_EQ(Orientation(c->trace), -1);
}

TEST(TraceNestOrient, RegionOnlyAndFailures) {
  ScopedTraces traces;
  Nest nest(&traces);
  // Outer and island both start with the wrong turn for their level, so each has to be reversed.
  // The inner loop also starts with the wrong turn, so a recursion would show as a change to 1.
  TRACENEST_t* outer = nest.Node(nest.Add("O", Square(0, 0, 10, true)));
  TRACENEST_t* island = nest.Node(nest.Add("I", Square(1, 1, 8)));
  TRACENEST_t* inner = nest.Node(nest.Add("R", Square(2, 2, 2, true)));
  // A closed loop without area, hence without a turn. Its middle points differ, so a reversal is
  // visible: 3, 4, 5, 3 becomes 3, 5, 4, 3 and the second x goes from 4 to 5.
  TRACENEST_t* flat = nest.Node(nest.Add("F", {{3, 3, 0}, {4, 4, 0}, {5, 5, 0}, {3, 3, 0}}));
  nest.Hang(island, outer);
  nest.Hang(flat, outer);
  nest.Hang(inner, island);
  ASSERT_EQ(TraceNestOrientRegion(outer), 0);
  EXPECT_EQ(Orientation(outer->trace), 1);
  EXPECT_EQ(Orientation(island->trace), -1);
  EXPECT_EQ(Orientation(inner->trace), -1);        // no recursion
  EXPECT_EQ(TracePositions(flat->trace)[1].x, 5);  // degenerate: reversed too
  EXPECT_EQ(TraceNestOrientRegion(nullptr), 0);
  TRACENEST_t* empty = nullptr;
  ASSERT_EQ(TraceNestCreate(nullptr, &empty), 0);
  ScopedErrorRecorder errors;
  // A node without a trace has no loop to orient and gives -2, whereas reversing a forest that
  // contains one simply returns 0.
  EXPECT_EQ(TraceNestOrientRegion(empty), -2);
  EXPECT_EQ(TraceNestOrient(empty), -2);
  EXPECT_EQ(TraceNestMergeSameOrientation(empty), -2);
  EXPECT_EQ(TraceNestReverseAll(empty), 0);
  TraceNestListRelease(&empty);
}

TEST(TraceNestMergeSameOrientation, DissolvesChildrenOfTheParentsTurn) {
  ScopedTraces traces;
  Nest nest(&traces);
  TRACENEST_t* a = nest.Node(nest.Add("A", Square(0, 0, 20)));
  TRACENEST_t* b = nest.Node(nest.Add("B", Square(1, 1, 18)));
  TRACENEST_t* c = nest.Node(nest.Add("C", Square(2, 2, 16, true)));
  TRACENEST_t* d = nest.Node(nest.Add("D", Square(3, 3, 10, true)));
  TRACENEST_t* e = nest.Node(nest.Add("E", Square(4, 4, 2)));
  TRACENEST_t* f = nest.Node(nest.Add("F", Square(50, 0, 2, true)));
  (void)f;
  // Builds the chain A(B(C(D(E)))) with the turns 1, 1, -1, -1, 1, and F beside it.
  nest.Hang(b, a);
  nest.Hang(c, b);
  nest.Hang(d, c);
  nest.Hang(e, d);
  // A dissolved node goes with its payload (the sanitizer sees a leak).
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints(Square(0, 0, 1)), &b->passes), 0);
  // B turns as A and D as C: both go, their children move up.
  ASSERT_EQ(TraceNestMergeSameOrientation(nest.forest), 0);
  // B turns as A, so C moves up below A; D turns as C, so E moves up below C. What remains
  // alternates at each step: 1, -1, 1.
  EXPECT_EQ(nest.Describe(), "A(C(E)),F");
}

// A forest of owned traces for the consuming collections, described by
// nesting text over squares of the given turns.
struct OwnedNest {
  // No destructor releases this: the forest must be handed to a collecting call, which takes it
  // over on success and on failure alike.
  TRACENEST_t* forest = nullptr;
  std::map<const TRACE_t*, std::string> names;
  // Adds a square of the turn under parent (null: top level).
  TRACENEST_t* Add(const std::string& name, TRACENEST_t* parent, double x, double side, bool clockwise) {
    // x serves for both coordinates, so squares are placed along the diagonal. The trace belongs
    // to the nest, unlike those of the Nest helper.
    TRACE_t* trace = TraceFromPoints(Square(x, x, side, clockwise));
    names[trace] = name;
    TRACENEST_t* node = nullptr;
    EXPECT_EQ(TraceNestCreate(trace, &node), 0);
    BsListAppend(node, parent != nullptr ? &parent->children : &forest);
    return node;
  }
  std::string Names(const TRACELISTNODE_t* list) const {
    std::string text;
    TraceListForEach(list, [&](const TRACELISTNODE_t* node) { text += names.at(node->trace); });
    return text;
  }
};

// Collects one forest in three ways. In the first two rows the list runs level by level of the
// alternating result: starting from 1, A and the promoted K come first, then B below A, then D,
// which has moved up from the dissolved C. The pruning call differs in leaving out A because of
// its child G.
TEST(TraceNestCollectAlternating, Variants) {
  struct Case {
    const char* title;
    bool prune;
    // Passed on as the first argument: the turn wanted on the top level, 1 for counter-clockwise
    // and -1 for clockwise.
    int32_t a;
    const char* expected;
  };
  // A (ccw) holds B (cw) and G (ccw); B holds C (cw), which holds D (ccw);
  // H (cw) lies apart and holds K (ccw).
  const Case cases[] = {
      // H is dropped, K promoted; G (A's turn) and C (B's turn) dissolved.
      {"alternating from counter-clockwise", false, 1, "AKBD"},
      // A is dropped, B and G promoted.
      {"alternating from clockwise", false, -1, "BGHDK"},
      // A holds G of its own turn: A yields nothing, G then B follow K.
      {"pruned from counter-clockwise", true, 1, "KGBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Built anew for each row, since collecting uses the forest up.
    OwnedNest nest;
    TRACENEST_t* a = nest.Add("A", nullptr, 0, 40, false);
    TRACENEST_t* b = nest.Add("B", a, 1, 20, true);
    TRACENEST_t* cc = nest.Add("C", b, 2, 10, true);
    nest.Add("D", cc, 3, 2, false);
    nest.Add("G", a, 30, 2, false);
    TRACENEST_t* h = nest.Add("H", nullptr, 100, 10, true);
    nest.Add("K", h, 101, 2, false);
    TRACELISTNODE_t* list = nullptr;
    const int32_t status = c.prune ? TraceNestCollectAlternatingPrune(c.a, &nest.forest, &list)
                                   : TraceNestCollectAlternating(c.a, &nest.forest, &list);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(nest.forest, nullptr);
    EXPECT_EQ(nest.Names(list), c.expected);
    // The list owns the collected traces now, so they are freed with it.
    TraceListFree(&list);
  }
}

TEST(TraceNestCollectAlternating, FailuresFreeTheRestAndKeepTheOutput) {
  // The forest owns its traces: whatever fails, nothing may leak.
  auto make = [](OwnedNest* nest, bool hollow) {
    TRACENEST_t* a = nest->Add("A", nullptr, 0, 40, false);
    TRACENEST_t* b = nest->Add("B", a, 1, 20, true);
    nest->Add("C", b, 2, 10, true);
    nest->Add("D", nullptr, 100, 10, false);
    // A pass owned by A, so that a node's payload has to be freed as well when its trace moves to
    // the list.
    EXPECT_EQ(TraceListAppendTrace(TraceFromPoints(Square(0, 0, 1)), &a->passes), 0);
    if (hollow) {
      // Hangs a node without a trace below C, deep enough for the collection to have put loops in
      // the list before it meets this one.
      EXPECT_EQ(TraceNestCreate(nullptr, &b->children->children), 0);
    }
  };
  {
    OwnedNest nest;
    make(&nest, true);
    TRACELISTNODE_t* list = nullptr;
    ScopedErrorRecorder errors;
    EXPECT_EQ(TraceNestCollectAlternatingPrune(1, &nest.forest, &list), -2);
    EXPECT_EQ(nest.forest, nullptr);
    // A and D were collected before the error and stay in the list; B was not, and is freed with
    // the rest of the forest.
    EXPECT_EQ(nest.Names(list), "AD");
    TraceListFree(&list);
  }
  // A, D and B go to the list and C, having B's turn, is dissolved, so three allocations can fail.
  // When number n fails, the n - 1 loops appended before it remain: with 3, these are A and D.
  for (int64_t failAt = 1; failAt < 4; ++failAt) {
    OwnedNest nest;
    make(&nest, false);
    TRACELISTNODE_t* list = nullptr;
    ScopedErrorRecorder errors;
    AllocFailAt(failAt);
    const int32_t status = TraceNestCollectAlternating(1, &nest.forest, &list);
    AllocFailAt(0);
    EXPECT_EQ(status, -7);
    EXPECT_EQ(nest.forest, nullptr);
    EXPECT_EQ(TraceListCount(list), failAt - 1);
    TraceListFree(&list);
  }
  ScopedErrorRecorder errors;
  TRACELISTNODE_t* list = nullptr;
  TRACENEST_t* forest = nullptr;
  EXPECT_EQ(TraceNestCollectAlternating(1, nullptr, &list), -9);
  EXPECT_EQ(TraceNestCollectAlternatingPrune(1, nullptr, &list), -9);
  EXPECT_EQ(TraceNestCollectOrientedLoops(nullptr, &list), -9);
  // The list is the output here, so its absence gives -2, while a missing forest pointer gives -9.
  // An empty forest is fine and leaves the list null.
  EXPECT_EQ(TraceNestCollectAlternating(1, &forest, nullptr), -2);
  EXPECT_EQ(TraceNestCollectAlternating(1, &forest, &list), 0);
  EXPECT_EQ(TraceNestCollectOrientedLoops(&forest, &list), 0);
  EXPECT_EQ(list, nullptr);
}

TEST(TraceNestCollectOrientedLoops, KeepsLoopsThatTurnAgainstTheirParent) {
  ScopedTraces traces;
  Nest nest(&traces);
  TRACENEST_t* a = nest.Node(nest.Add("A", Square(0, 0, 40)));
  TRACENEST_t* b = nest.Node(nest.Add("B", Square(1, 1, 30)));        // A's turn: dissolved
  TRACENEST_t* c = nest.Node(nest.Add("C", Square(2, 2, 20, true)));  // promoted
  TRACENEST_t* d = nest.Node(nest.Add("D", Square(3, 3, 10)));        // promoted
  // Goes out and back along one line, so it has no area and no turn to compare with.
  TRACENEST_t* flat = nest.Node(nest.Add("F", {{5, 5, 0}, {6, 6, 0}, {5, 5, 0}}));
  TRACENEST_t* e = nest.Node(nest.Add("E", Square(4, 4, 1, true)));  // under a degenerate loop: dropped
  TRACENEST_t* z = nest.Node(nest.Add("Z", {{50, 0, 0}, {51, 0, 0}, {50, 0, 0}}));
  TRACENEST_t* y = nest.Node(nest.Add("Y", Square(50, 0, 1)));  // below a degenerate top loop
  nest.Hang(b, a);
  nest.Hang(c, b);
  nest.Hang(d, c);
  nest.Hang(flat, d);
  nest.Hang(e, flat);
  nest.Hang(y, z);
  TRACELISTNODE_t* list = nullptr;
  ASSERT_EQ(TraceNestCollectOrientedLoops(&nest.forest, &list), 0);
  EXPECT_EQ(nest.forest, nullptr);
  // B is dissolved for having A's turn. The flat F is left out, but E below it is still collected.
  // On the top level it is different: neither the flat Z nor Y below it appears.
  EXPECT_EQ(nest.Names(list), "ACDE");
  BsListFreeAll(&list);  // the traces are the test's
}

// ---- Flattening ------------------------------------------------------------

// O holds I, I holds R, R holds J, J holds S; P lies apart and holds Q,
// which holds W.
struct DeepNest {
  explicit DeepNest(Nest* nest) {
    auto node = [&](const char* name, double x, double side) {
      return nest->Node(nest->Add(name, Square(x, x, side)));
    };
    TRACENEST_t* o = node("O", 0, 50);
    TRACENEST_t* i = node("I", 1, 40);
    TRACENEST_t* r = node("R", 2, 30);
    TRACENEST_t* j = node("J", 3, 20);
    TRACENEST_t* s = node("S", 4, 10);
    TRACENEST_t* p = node("P", 100, 50);
    TRACENEST_t* q = node("Q", 101, 40);
    TRACENEST_t* w = node("W", 102, 30);
    nest->Hang(i, o);
    nest->Hang(r, i);
    nest->Hang(j, r);
    nest->Hang(s, j);
    nest->Hang(q, p);
    nest->Hang(w, q);
  }
};

TEST(TraceNestToRegions, BreadthAndDepthFirst) {
  {
    ScopedTraces traces;
    Nest nest(&traces);
    DeepNest deep(&nest);
    ASSERT_EQ(TraceNestToRegions(&nest.forest), 0);
    // A region is a loop with its direct children; what lies deeper becomes a region of its own.
    // Breadth first, the regions come by level: O and P, then R and W, then S.
    EXPECT_EQ(nest.Describe(), "O(I),P(Q),R(J),W,S");
  }
  {
    ScopedTraces traces;
    Nest nest(&traces);
    DeepNest deep(&nest);
    ASSERT_EQ(TraceNestToRegionsDepthFirst(&nest.forest), 0);
    // Depth first, the regions found below O follow it at once, so R and S come before P.
    EXPECT_EQ(nest.Describe(), "O(I),R(J),S,P(Q),W");
  }
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceNestToRegions(nullptr), -9);
  EXPECT_EQ(TraceNestToRegionsDepthFirst(nullptr), -9);
  TRACENEST_t* empty = nullptr;
  // Either missing pointer is an error, but an empty forest is not.
  EXPECT_EQ(TraceNestFlattenRegions(nullptr, &empty), -9);
  EXPECT_EQ(TraceNestFlattenRegions(&empty, nullptr), -9);
  EXPECT_EQ(TraceNestToRegions(&empty), 0);
}

TEST(TraceNestFlatten, PreOrderWithTheFirstNodeKept) {
  {
    ScopedTraces traces;
    Nest nest(&traces);
    DeepNest deep(&nest);
    TRACENEST_t* first = nest.forest;
    ASSERT_EQ(TraceNestFlattenInPlace(nest.forest), 0);
    // The call takes the head by value and cannot change the caller's pointer, so the first node
    // has to remain the head.
    EXPECT_EQ(nest.forest, first);
    EXPECT_EQ(nest.Describe(), "O,I,R,J,S,P,Q,W");
  }
  {
    ScopedTraces traces;
    Nest nest(&traces);
    DeepNest deep(&nest);
    // The list keeps what it held; the nodes come behind.
    TRACENEST_t* flat = nullptr;
    ASSERT_EQ(TraceNestCreate(nest.Add("X", Square(500, 0, 1)), &flat), 0);
    TraceNestFlatten(&nest.forest, &flat);
    EXPECT_EQ(nest.forest, nullptr);
    // Flattening has emptied the nest's forest, so the flat list is given back to it for the
    // destructor to release.
    nest.forest = flat;
    EXPECT_EQ(nest.Describe(), "X,O,I,R,J,S,P,Q,W");
  }
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceNestFlattenInPlace(nullptr), -1);
  // Returns no status; the check is simply that two null pointers are tolerated.
  TraceNestFlatten(nullptr, nullptr);
}

TEST(TraceNestVisit, PreOrderStopsAtTheFirstNonZero) {
  ScopedTraces traces;
  Nest nest(&traces);
  DeepNest deep(&nest);
  struct Walk {
    const Nest* nest;
    std::string seen;
    std::string stopAt;
  } walk{&nest, "", "Q"};
  // Handed over as a plain function pointer, so the lambda cannot capture anything and gets its
  // state through data.
  auto visit = [](void* data, TRACENEST_t* node) -> int32_t {
    auto* w = static_cast<Walk*>(data);
    w->seen += w->nest->Name(node->trace);
    return w->nest->Name(node->trace) == w->stopAt ? 5 : 0;
  };
  // The visitor's own value 5 comes back unchanged. Q is the last node seen, and W below it is not
  // reached.
  EXPECT_EQ(TraceNestVisit(nest.forest, &walk, visit), 5);
  EXPECT_EQ(walk.seen, "OIRJSPQ");
  walk.seen.clear();
  walk.stopAt = "none";
  EXPECT_EQ(TraceNestVisit(nest.forest, &walk, visit), 0);
  EXPECT_EQ(walk.seen, "OIRJSPQW");
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceNestVisit(nest.forest, &walk, nullptr), -2);
  EXPECT_EQ(TraceNestVisit(nullptr, &walk, visit), 0);
}

// ---- Traces to trace lists ---------------------------------------------------

TEST(TraceNestToList, Orders) {
  struct Case {
    const char* title;
    // Common signature of the five calls, so they can run over the same nest.
    int32_t (*operation)(TRACENEST_t* forest, TRACELISTNODE_t** list);
    const char* expected;
    // Whether the call takes the traces out of the nodes, leaving null there, or lets the list
    // refer to them as well.
    bool moves;
  };
  const Case cases[] = {
      {"move regions", TraceNestMoveTracesToList, "LOIRJSxPQW", true},
      {"move post-order", TraceNestMoveTracesPostOrder, "LSJRxIOWQP", true},
      {"share regions", TraceNestListTraces, "LOIRJSxPQW", false},
      {"move one region", TraceNestMoveRegionToList, "LOI", true},
      {"share one region", TraceNestShareRegionToList, "LOI", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ScopedTraces traces;
    Nest nest(&traces);
    DeepNest deep(&nest);
    // I holds two regions, R and x; the list already holds L.
    TRACENEST_t* extra = nest.Node(nest.Add("x", Square(5, 5, 1)));
    nest.Hang(extra, nest.forest->children);
    TRACELISTNODE_t* list = nullptr;
    // An entry made beforehand shows that the calls append and do not replace the list.
    ASSERT_EQ(TraceListAppendTrace(nest.Add("L", Square(0, 0, 1)), &list), 0);
    ASSERT_EQ(c.operation(nest.forest, &list), 0);
    EXPECT_EQ(nest.Names(list), c.expected);
    const TRACENEST_t* o = nest.forest;
    EXPECT_EQ(o->trace == nullptr, c.moves);
    EXPECT_EQ(o->children->trace == nullptr, c.moves);
    BsListFreeAll(&list);  // the traces are the test's
  }
}

TEST(TraceNestToList, CopiesInPreOrder) {
  ScopedTraces traces;
  Nest nest(&traces);
  DeepNest deep(&nest);
  TRACELISTNODE_t* list = nullptr;
  ASSERT_EQ(TraceNestCopyTracesToList(nest.forest, &list), 0);
  ASSERT_EQ(TraceListCount(list), 8);
  // A copy has an address of its own, so the list has to free it; hence TraceListFree at the end.
  EXPECT_NE(list->trace, nest.forest->trace);
  EXPECT_EQ(TracePositions(list->trace).size(), 5u);
  // The element before the head is the last one of the list, and x = 102 identifies it as W.
  EXPECT_EQ(TracePositions(BsListPrev(list)->trace)[0].x, 102);  // W last
  ASSERT_EQ(TraceNestCopyRegionToList(nest.forest, &list), 0);
  // Eight copies from the whole forest and two more, O and I, from the region.
  EXPECT_EQ(TraceListCount(list), 10);
  EXPECT_EQ(TracePositions(BsListPrev(list)->trace)[0].x, 1);  // I
  TraceListFree(&list);
}

TEST(TraceNestToList, FailuresChangeNothing) {
  ScopedTraces traces;
  Nest nest(&traces);
  DeepNest deep(&nest);
  ScopedErrorRecorder errors;
  using Operation = int32_t (*)(TRACENEST_t*, TRACELISTNODE_t**);
  // The two copying calls are wrapped in lambdas to fit the Operation type; the others are used
  // directly.
  const Operation operations[] = {
      TraceNestMoveTracesToList,
      TraceNestMoveTracesPostOrder,
      TraceNestListTraces,
      TraceNestMoveRegionToList,
      TraceNestShareRegionToList,
      [](TRACENEST_t* forest, TRACELISTNODE_t** list) { return TraceNestCopyTracesToList(forest, list); },
      [](TRACENEST_t* node, TRACELISTNODE_t** list) { return TraceNestCopyRegionToList(node, list); },
  };
  for (Operation operation : operations) {
    for (int64_t failAt : {1, 2}) {
      TRACELISTNODE_t* list = nullptr;
      AllocFailAt(failAt);
      const int32_t status = operation(nest.forest, &list);
      AllocFailAt(0);
      EXPECT_EQ(status, -7);
      EXPECT_EQ(list, nullptr);
      EXPECT_NE(nest.forest->trace, nullptr);
      EXPECT_NE(nest.forest->children->trace, nullptr);
    }
    EXPECT_EQ(operation(nest.forest, nullptr), -2);
  }
  TRACELISTNODE_t* list = nullptr;
  // The calls for one region need a node and refuse null with -9. Those for a whole forest take
  // null as an empty forest and return 0.
  EXPECT_EQ(TraceNestMoveRegionToList(nullptr, &list), -9);
  EXPECT_EQ(TraceNestCopyRegionToList(nullptr, &list), -9);
  EXPECT_EQ(TraceNestShareRegionToList(nullptr, &list), -9);
  errors.Clear();
  EXPECT_EQ(TraceNestMoveTracesToList(nullptr, &list), 0);
  EXPECT_EQ(TraceNestCopyTracesToList(nullptr, &list), 0);
  EXPECT_EQ(TraceNestListTraces(nullptr, &list), 0);
  EXPECT_EQ(list, nullptr);
  // Moved once, the nodes hold nothing more to move.
  ASSERT_EQ(TraceNestMoveTracesToList(nest.forest, &list), 0);
  BsListFreeAll(&list);
  // The nodes exist but their traces are gone, so the second move succeeds and leaves the list
  // empty.
  ASSERT_EQ(TraceNestMoveTracesToList(nest.forest, &list), 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_TRUE(errors.Codes().empty());
}

// ---- Points ----------------------------------------------------------------

TEST(TraceNestLocatePoint, MaterialIslandsAndRegionsInside) {
  ScopedTraces traces;
  Nest nest(&traces);
  TRACENEST_t* outer = nest.Node(nest.Add("O", Square(0, 0, 30)));
  TRACENEST_t* island = nest.Node(nest.Add("I", Square(5, 5, 20)));
  TRACENEST_t* region = nest.Node(nest.Add("R", Square(10, 10, 10)));
  TRACENEST_t* hole = nest.Node(nest.Add("H", Square(14, 14, 2)));
  nest.Node(nest.Add("A", {{100, 0, 0}, {110, 0, 0}, {100, 10, 0}, {100, 0, 0}}));
  nest.Hang(island, outer);
  nest.Hang(region, island);
  nest.Hang(hole, region);
  struct Case {
    POINT3_t point;
    int32_t where;
  };
  const Case cases[] = {
      {{2, 2, 0}, 1},     // material of O
      {{7, 7, 0}, 0},     // inside the island, outside the region in it
      {{12, 12, 0}, 1},   // inside the region inside the island
      {{15, 15, 0}, 0},   // in the region's own island
      {{5, 12, 0}, -1},   // on the island's boundary
      {{0, 12, 0}, -1},   // on the outer boundary
      {{10, 12, 0}, -1},  // on the inner region's boundary
      {{-1, 2, 0}, 0},    // outside
      {{101, 1, 50}, 1},  // z plays no part
      {{109, 9, 0}, 0},   // within the triangle's box, outside it
  };
  for (const Case& c : cases) {
    // Has to be 0 before the call, because an answer that is already set makes the call return
    // without looking at the point.
    int32_t where = 0;
    ASSERT_EQ(TraceNestLocatePoint(&c.point, nest.forest, &where), 0);
    EXPECT_EQ(where, c.where) << c.point.x << "," << c.point.y;
  }
  // A set answer returns at once.
  for (int32_t preset : {1, -1}) {
    int32_t where = preset;
    const POINT3_t outside{-50, -50, 0};
    ASSERT_EQ(TraceNestLocatePoint(&outside, nest.forest, &where), 0);
    EXPECT_EQ(where, preset);
  }
  // The call for one region does not treat a preset as an answer: 5 is overwritten. (12,12) lies
  // in the island but also in R, given here as its child, so the answer is 0. In O without any
  // children it is 1.
  int32_t where = 5;
  const POINT3_t p{12, 12, 0};
  ASSERT_EQ(TraceNestLocatePointInRegion(&p, island, region, &where), 0);
  EXPECT_EQ(where, 0);
  ASSERT_EQ(TraceNestLocatePointInRegion(&p, outer, nullptr, &where), 0);
  EXPECT_EQ(where, 1);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceNestLocatePointInRegion(&p, nullptr, nullptr, &where), -9);
  EXPECT_EQ(TraceNestLocatePointInRegion(nullptr, outer, nullptr, &where), -2);
  EXPECT_EQ(TraceNestLocatePoint(&p, nest.forest, nullptr), -2);
  where = 0;
  EXPECT_EQ(TraceNestLocatePoint(&p, nullptr, &where), 0);
  EXPECT_EQ(where, 0);
}

TEST(TraceNestPointNear, LinesArcsAndDepth) {
  ScopedTraces traces;
  const POINT3_t centre{0, 0, 0}, start{1, 0, 0}, normal{0, 0, 1};
  TRACE_t* circle = nullptr;
  ASSERT_EQ(TraceCreateCircle(&centre, 5, &start, &normal, &circle), 0);
  traces.Add(circle);
  struct Case {
    POINT3_t point;
    double distance;
    int32_t near;
  };
  // The circle has radius 5, so its centre is 5 away from it and (-8, 0) is 3 away. Distances
  // slightly above and below these bracket the true value, and the z of 9 makes no difference.
  const Case circleCases[] = {
      {{0, 0, 0}, 5.1, 1}, {{0, 0, 0}, 4.9, 0}, {{-8, 0, 9}, 3.1, 1}, {{-8, 0, 0}, 2.9, 0}, {{0, -5, 0}, 1e-9, 1},
  };
  for (const Case& c : circleCases) EXPECT_EQ(TraceNestPointNearTrace(&c.point, c.distance, circle), c.near);
  TRACE_t* square = traces.Make(Square(0, 0, 10));
  // The nearest edge is y = 0, at a distance of exactly 3.
  const POINT3_t mid{5, 3, 0};
  EXPECT_EQ(TraceNestPointNearTrace(&mid, 3.0, square), 0);  // strictly nearer only
  EXPECT_EQ(TraceNestPointNearTrace(&mid, 3.0001, square), 1);
  TRACE_t* single = traces.Make({{5, 3, 0}});
  EXPECT_EQ(TraceNestPointNearTrace(&mid, 1.0, single), 0);  // a point segment is not measured
  EXPECT_EQ(TraceNestPointNearTrace(&mid, 1.0, nullptr), 0);

  // Only the top level and its direct children count.
  ScopedTraces more;
  Nest nest(&more);
  TRACENEST_t* outer = nest.Node(nest.Add("O", Square(0, 0, 30)));
  TRACENEST_t* island = nest.Node(nest.Add("I", Square(5, 5, 20)));
  TRACENEST_t* region = nest.Node(nest.Add("R", Square(10, 10, 10)));
  nest.Hang(island, outer);
  nest.Hang(region, island);
  const POINT3_t nearIsland{5.5, 12, 0}, nearRegion{10.5, 12, 0};
  EXPECT_EQ(TraceNestPointNearNest(&nearIsland, 1.0, nest.forest), 1);
  EXPECT_EQ(TraceNestPointNearNest(&nearRegion, 1.0, nest.forest), 0);
  EXPECT_EQ(TraceNestPointNearNest(&nearRegion, 1.0, nullptr), 0);
}

TEST(TraceNestClosestTrace, OwnTraceFirstTiesKeepIt) {
  ScopedTraces traces;
  Nest nest(&traces);
  TRACENEST_t* outer = nest.Node(nest.Add("O", Square(0, 0, 30)));
  TRACENEST_t* first = nest.Node(nest.Add("A", Square(10, 10, 5)));
  TRACENEST_t* second = nest.Node(nest.Add("B", Square(20, 10, 5)));
  nest.Hang(first, outer);
  nest.Hang(second, outer);
  struct Case {
    POINT3_t point;
    const TRACENEST_t* best;
    double distance;
  };
  // The third point is 2.5 from A's right edge at x = 15 and from B's left edge at x = 20. The
  // fourth is 5 from both the outer edge at x = 0 and A's left edge at x = 10.
  const Case cases[] = {
      {{1, 15, 0}, outer, 1},       // nearest the outer boundary
      {{9, 12, 0}, first, 1},       // nearest A
      {{17.5, 12, 0}, first, 2.5},  // as near A as B: the earlier wins
      {{5, 12, 0}, outer, 5},       // as near the boundary as A: the node's own trace wins
  };
  for (const Case& c : cases) {
    TRACENEST_t* best = nullptr;
    POINT3_t closest{};
    double distance = 0.0, t = -1.0;
    TRACEVERTEX_t* vtx0 = nullptr;
    TRACEVERTEX_t* vtx1 = nullptr;
    RINGNODE_t* ringNode = nullptr;
    RINGNODE_t* next = nullptr;
    ASSERT_EQ(TraceNestClosestTrace(&c.point, outer, outer->children, &best, &closest, &distance, &t, &vtx0, &vtx1,
                                    &ringNode, &next),
              0);
    EXPECT_EQ(best, c.best);
    EXPECT_DOUBLE_EQ(distance, c.distance);
    ASSERT_NE(ringNode, nullptr);
    // The outputs have to agree with one another: vtx0 is the vertex of ringNode, and next is the
    // ring node that follows it.
    EXPECT_EQ(TraceNodeVertex(ringNode), vtx0);
    EXPECT_EQ(BsListNext(ringNode), next);
    EXPECT_NEAR(std::hypot(closest.x - c.point.x, closest.y - c.point.y), c.distance, 1e-12);
  }
  const POINT3_t p{1, 1, 0};
  double distance = 0.0;
  // Outputs the caller does not need may be null; here just the distance is asked for. Without
  // children the node's own trace is the sole candidate, 1 away from (1,1).
  ASSERT_EQ(TraceNestClosestTrace(&p, outer, nullptr, nullptr, nullptr, &distance, nullptr, nullptr, nullptr, nullptr,
                                  nullptr),
            0);
  EXPECT_DOUBLE_EQ(distance, 1.0);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceNestClosestTrace(nullptr, outer, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr),
            -2);
  EXPECT_EQ(TraceNestClosestTrace(&p, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr),
            -9);
}

// ---- Boxes -------------------------------------------------------------------

TEST(TraceNestBox, DepthsAndStartingBoxes) {
  ScopedTraces traces;
  Nest nest(&traces);
  TRACENEST_t* outer = nest.Node(nest.Add("O", Square(0, 0, 10)));
  std::vector<POINT3_t> deep = Square(2, 2, 1);
  // The depth of -7 occurs only in R, two levels down, so minZ tells whether a box call went below
  // the top level.
  for (POINT3_t& p : deep) p.z = -7;
  TRACENEST_t* island = nest.Node(nest.Add("I", Square(1, 1, 8)));
  TRACENEST_t* region = nest.Node(nest.Add("R", deep));
  nest.Node(nest.Add("A", Square(20, 20, 5)));
  nest.Hang(island, outer);
  nest.Hang(region, island);
  BOX_t box{};
  ASSERT_EQ(TraceNestBox(outer, &box), 0);
  EXPECT_EQ(box.minZ, -7);
  EXPECT_EQ(box.maxX, 10);  // the node and below, not its siblings
  // box still holds -7 from the call before, so the 0 expected next also shows that this call
  // starts a new box.
  ASSERT_EQ(TraceNestListBox(nest.forest, &box), 0);
  EXPECT_EQ(box.minZ, 0);  // top level only
  EXPECT_EQ(box.maxX, 25);
  // A starting box that reaches further left than any trace, to show that the accumulating call
  // extends what it is given.
  box = BOX_t{-100, 0, 0, 0, 0, 0};
  ASSERT_EQ(TraceNestBoxAccumulate(nest.forest, &box), 0);
  EXPECT_EQ(box.minX, -100);  // not reset
  EXPECT_EQ(box.minZ, -7);
  EXPECT_EQ(box.maxY, 25);
  TRACELISTNODE_t* list = nullptr;
  // The list shares the traces of the four nodes, R among them, so its box reaches down to -7
  // again.
  ASSERT_EQ(TraceNestListTraces(nest.forest, &list), 0);
  ASSERT_EQ(TraceNestTraceListBox(list, &box), 0);
  EXPECT_EQ(box.minZ, -7);
  EXPECT_EQ(box.maxX, 25);
  // The traces are only shared with the list, so just its nodes are freed.
  BsListFreeAll(&list);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceNestBox(nullptr, &box), -9);
  EXPECT_EQ(TraceNestBoxAccumulate(nullptr, &box), -9);
  EXPECT_EQ(TraceNestListBox(nullptr, &box), -9);
  EXPECT_EQ(TraceNestTraceListBox(nullptr, &box), -9);
  EXPECT_EQ(TraceNestBox(outer, nullptr), -2);
  EXPECT_EQ(TraceNestListBox(nest.forest, nullptr), -2);
}

// ---- Freeing ---------------------------------------------------------------

// A node owning one of everything a region can carry.
TRACENEST_t* LoadedNode(TRACE_t* trace) {
  // The payload is made of unowned traces that the node must free. The trace passed in is
  // different: whether it is freed with the node depends on the call the test uses.
  TRACENEST_t* node = nullptr;
  EXPECT_EQ(TraceNestCreate(trace, &node), 0);
  EXPECT_EQ(TraceListAppendTrace(TraceFromPoints(Square(0, 0, 1)), &node->passes), 0);
  EXPECT_EQ(TraceListAppendTrace(TraceFromPoints(Square(0, 0, 2)), &node->cleanupPasses), 0);
  TRACELISTNODE_t* pass = nullptr;
  EXPECT_EQ(TraceListNodeCreate(TraceFromPoints(Square(0, 0, 3)), &pass), 0);
  // The group list takes over the pass node, so it is not freed separately here.
  EXPECT_EQ(TraceGroupListAppend(&pass, &node->passGroups), 0);
  TRACENEST_t* loop = nullptr;
  EXPECT_EQ(TraceNestCreate(TraceFromPoints(Square(0, 0, 4)), &loop), 0);
  EXPECT_EQ(TraceListAppendTrace(TraceFromPoints(Square(0, 0, 5)), &loop->cleanupPasses), 0);
  TRACENEST_t* inner = nullptr;
  EXPECT_EQ(TraceNestCreate(TraceFromPoints(Square(1, 1, 2)), &inner), 0);
  BsListAppend(inner, &loop->children);
  // The loop in subTree has a cleanup pass and a child of its own, so freeing has to descend into
  // this payload too and not just into children.
  BsListAppend(loop, &node->subTree);
  return node;
}

TEST(TraceNestListFree, FreesPayloadsAtEveryDepth) {
  // Leaks or double frees show under the sanitizer.
  TRACENEST_t* forest = LoadedNode(TraceFromPoints(Square(0, 0, 10)));
  BsListAppend(LoadedNode(TraceFromPoints(Square(1, 1, 8))), &forest->children);
  BsListAppend(LoadedNode(TraceFromPoints(Square(20, 0, 8))), &forest);
  // Frees the nodes' own traces as well, which is why they were made with TraceFromPoints and not
  // through a ScopedTraces.
  EXPECT_EQ(TraceNestListFree(&forest), 0);
  EXPECT_EQ(forest, nullptr);

  // Released, the nodes' own traces stay with their owner.
  ScopedTraces traces;
  forest = LoadedNode(traces.Make(Square(0, 0, 10)));
  BsListAppend(LoadedNode(traces.Make(Square(1, 1, 8))), &forest->children);
  // Frees the payloads of both nodes as before, but the two traces from Make must survive for the
  // ScopedTraces to free.
  EXPECT_EQ(TraceNestListRelease(&forest), 0);
  EXPECT_EQ(forest, nullptr);

  TRACENEST_t* tree = nullptr;
  ASSERT_EQ(TraceNestCreate(TraceFromPoints(Square(0, 0, 1)), &tree), 0);
  ASSERT_EQ(TraceNestCreate(TraceFromPoints(Square(0, 0, 1)), &tree->children), 0);
  EXPECT_EQ(TraceTreeFree(&tree), 0);
  EXPECT_EQ(tree, nullptr);
  // Null is accepted by the three freeing calls, so cleaning up needs no check beforehand.
  EXPECT_EQ(TraceTreeFree(nullptr), 0);
  EXPECT_EQ(TraceNestListFree(nullptr), 0);
  EXPECT_EQ(TraceNestListRelease(nullptr), 0);

  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceNestCreate(nullptr, nullptr), -2);
  AllocFailAt(1);
  EXPECT_EQ(TraceNestCreate(nullptr, &tree), -7);
  AllocFailAt(0);
  // tree was null after being freed above, and a failed create must not leave a node there.
  EXPECT_EQ(tree, nullptr);
}

}  // namespace
