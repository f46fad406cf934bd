/*
 * Checks the debug drawing functions by catching what they send to a sink and comparing operation,
 * colour and points in order. The installed sink is global state, so the fixture installs its
 * recorder before each test and removes it afterwards. Tests build traces as rings of vertices,
 * draw them, and clear the records before the next drawing call. Trace lists, groups and nesting
 * trees are judged mainly by the start point that each drawn trace records first. The last tests
 * run with no sink and check how a sink is replaced and deleted.
 */
#include "dbgdraw.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "display.h"
#include "draw_recorder.h"
#include "trace_fixture.h"

namespace {

constexpr int32_t kArc = TRACEVTX_ARC_INTERIOR;
constexpr int32_t kSide1 = TRACEVTX_SIDE1;
// Stands in the records of the plain calls, which take no colour.
constexpr int32_t kNoColor = kDrawNoColor;

// These helpers build the expected records, with the points in the order in which the sink should
// receive them.
DrawRecord Point(int32_t color, POINT3_t p) { return {"Point", color, {p}}; }
DrawRecord Line(int32_t color, POINT3_t p, POINT3_t q) { return {"Line", color, {p, q}}; }
DrawRecord Arc(int32_t color, POINT3_t a, POINT3_t b, POINT3_t c) { return {"Arc", color, {a, b, c}}; }

// A trace whose vertices are numbered by their x (start at x = start).
TRACE_t* NumberedTrace(double start, int32_t count) {
  // The start value identifies the trace in the records. For example, a start of 100 and a count
  // of 2 give (100, 0, 0) and (101, 0.5, 0).
  std::vector<POINT3_t> points;
  for (int32_t i = 0; i < count; ++i) points.push_back({start + i, 0.5 * i, 0.0});
  return TraceFromPoints(points);
}

// Keeps a recording sink installed for the length of each test.
class DbgDrawTest : public ::testing::Test {
 protected:
  void SetUp() override { DbgDrawSetSink(&sink_); }
  // The sink is a member and dies with the fixture, so the global pointer must be cleared before
  // that.
  void TearDown() override { DbgDrawSetSink(nullptr); }
  const std::vector<DrawRecord>& Records() const { return sink_.records; }

  RecordingSink sink_;
};

TEST_F(DbgDrawTest, ForwardersReachTheSinkWithTheirData) {
  const POINT3_t p{1, 2, 3}, q{4, 5, 6}, r{7, 8, 9};
  const double p2[2] = {1.5, 2.5}, q2[2] = {3.5, 4.5};
  struct Case {
    const char* name;
    // One signature serves all the cases. Lambdas without captures convert to this function
    // pointer, and each ignores the arguments its call does not need.
    void (*draw)(const POINT3_t*, const POINT3_t*, const POINT3_t*, const double*, const double*);
    DrawRecord expected;
  };
  const std::vector<Case> cases = {
      {"DbgDrawClear", [](auto, auto, auto, auto, auto) { DbgDrawClear(); }, {"Clear", kNoColor, {}}},
      {"DbgDrawPointPlain", [](auto a, auto, auto, auto, auto) { DbgDrawPointPlain(a); }, {"Point", kNoColor, {p}}},
      {"DbgDrawPoint", [](auto a, auto, auto, auto, auto) { DbgDrawPoint(5, a); }, Point(5, p)},
      {"DbgDrawLinePlain",
       [](auto a, auto b, auto, auto, auto) { DbgDrawLinePlain(a, b); },
       {"Line", kNoColor, {p, q}}},
      {"DbgDrawLine", [](auto a, auto b, auto, auto, auto) { DbgDrawLine(2, a, b); }, Line(2, p, q)},
      {"DbgDrawArc", [](auto a, auto b, auto c, auto, auto) { DbgDrawArc(3, a, b, c); }, Arc(3, p, q, r)},
      {"DbgDrawCircleArc",
       [](auto a, auto b, auto c, auto, auto) { DbgDrawCircleArc(4, a, b, c); },
       {"Circle", 4, {p, q, r}}},
      {"DisplayDebugClear", [](auto, auto, auto, auto, auto) { DisplayDebugClear(); }, {"Clear", kNoColor, {}}},
      {"DisplayDebugPoint", [](auto a, auto, auto, auto, auto) { DisplayDebugPoint(6, a); }, Point(6, p)},
      {"DisplayDebugPointPlain",
       [](auto a, auto, auto, auto, auto) { DisplayDebugPointPlain(a); },
       {"Point", kNoColor, {p}}},
      {"DisplayDebugLine", [](auto a, auto b, auto, auto, auto) { DisplayDebugLine(1, a, b); }, Line(1, p, q)},
      {"DisplayDebugLinePlain",
       [](auto a, auto b, auto, auto, auto) { DisplayDebugLinePlain(a, b); },
       {"Line", kNoColor, {p, q}}},
      {"DisplayDebugLine2D",
       [](auto, auto, auto, auto a, auto b) { DisplayDebugLine2D(a, b); },
       {"Line", kNoColor, {{1.5, 2.5, 0.0}, {3.5, 4.5, 0.0}}}},
  };
  for (const Case& c : cases) {
    sink_.records.clear();
    c.draw(&p, &q, &r, p2, q2);
    // Exactly one record is allowed, so a forwarder that drew twice or not at all fails here
    // before its data is compared.
    ASSERT_EQ(Records().size(), 1u) << c.name;
    EXPECT_EQ(Records()[0], c.expected) << c.name;
  }
}

TEST_F(DbgDrawTest, DisplayEmptyHooksDrawNothingAndLeaveOutputs) {
  const POINT3_t p{1, 2, 3}, q{4, 5, 6};
  DisplayDebugMesh(nullptr);
  DisplayDebugSegment(&p, &q);
  DisplayDebugPositions(nullptr);
  DisplayDebugPositionsPath(nullptr);
  // Arbitrary non-zero values, so that a projection writing anything, even zeros, to its outputs
  // would be noticed.
  int32_t x = 17, y = -4;
  DisplayProjectToScreen(&p, &x, &y);
  EXPECT_EQ(x, 17);
  EXPECT_EQ(y, -4);
  EXPECT_TRUE(Records().empty());
}

// A closed trace of a line, an arc and a line.
TEST_F(DbgDrawTest, TraceRecordsItsStartThenEverySegmentInOrder) {
  const POINT3_t v0{0, 0, 0}, v1{10, 0, 0}, v2{15, 5, 0}, v3{10, 10, 0};
  // The flag on v2 marks it as the interior point of an arc, so v1, v2 and v3 make one segment and
  // the next one starts at v3. Repeating v0 closes the trace.
  TRACE_t* trace = TraceFromPoints({v0, v1, v2, v3, v0}, {0, 0, kArc, 0, 0});
  DbgDrawTrace(3, trace);
  const std::vector<DrawRecord> expected = {Point(3, v0), Line(3, v0, v1), Arc(3, v1, v2, v3), Line(3, v3, v0)};
  EXPECT_EQ(Records(), expected);

  sink_.records.clear();
  DbgDrawTraceColor7(trace);
  // The start point and three segments make four records.
  ASSERT_EQ(Records().size(), 4u);
  for (const DrawRecord& record : Records()) EXPECT_EQ(record.color, 7);
  sink_.records.clear();
  DbgDrawTraceIfAny(2, trace);
  EXPECT_EQ(Records().size(), 4u);
  RingFree(&trace);
}

TEST_F(DbgDrawTest, FullCircleGoesToTheCircleOperation) {
  const POINT3_t v0{0, 0, 0}, v1{1, 1, 0}, v2{2, 0, 0};
  // Two interior points between equal end points describe a full circle. The sink gets v0, v1 and
  // v2, and the repeated end point is not passed on.
  TRACE_t* trace = TraceFromPoints({v0, v1, v2, v0}, {0, kArc, kArc, 0});
  DbgDrawTrace(5, trace);
  const std::vector<DrawRecord> expected = {Point(5, v0), {"Circle", 5, {v0, v1, v2}}};
  EXPECT_EQ(Records(), expected);
  RingFree(&trace);
}

TEST_F(DbgDrawTest, NullEmptyAndSingleVertexTraces) {
  // A ring without vertices is a different case from a null one, and neither may draw even a start
  // point.
  TRACE_t* empty = nullptr;
  ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &empty), 0);
  DbgDrawTrace(1, nullptr);
  DbgDrawTrace(1, empty);
  DbgDrawTraceIfAny(1, nullptr);
  DbgDrawTraceIfAny(1, empty);
  DbgDrawTraceByFlags(nullptr);
  DbgDrawTraceByFlags(empty);
  DbgDrawVertexOffsets(1, nullptr);
  DbgDrawVertexVectors(1, 1.0, empty);
  DbgDrawVertexOffsetsPlain(nullptr);
  DbgDrawPointArray(1, nullptr);
  DbgDrawSegment(1, nullptr);
  DbgDrawSegmentIfAny(1, nullptr);
  EXPECT_TRUE(Records().empty());

  // One vertex: its start point; its one segment is a point and draws nothing.
  TRACE_t* single = TraceFromPoints({{4, 5, 6}});
  DbgDrawTrace(2, single);
  const std::vector<DrawRecord> expected = {Point(2, {4, 5, 6})};
  EXPECT_EQ(Records(), expected);
  RingFree(&single);
  RingFree(&empty);
}

TEST_F(DbgDrawTest, SegmentByKind) {
  TRACEVERTEX_t vertices[4] = {};
  // Vertex i lies at (i, 2i, 3i), so a record shows which vertices were used.
  for (int32_t i = 0; i < 4; ++i) TraceVertexSetPoint(&vertices[i], {1.0 * i, 2.0 * i, 3.0 * i});
  const POINT3_t p0{0, 0, 0}, p1{1, 2, 3}, p2{2, 4, 6};
  struct Case {
    int32_t kind;
    std::vector<DrawRecord> expected;
  };
  // A line takes two vertices, an arc and a circle the first three. The kinds 0 and 9 match none
  // of the four named ones and must draw nothing.
  const std::vector<Case> cases = {
      {TRACESEG_POINT, {}},
      {TRACESEG_LINE, {Line(4, p0, p1)}},
      {TRACESEG_ARC, {Arc(4, p0, p1, p2)}},
      {TRACESEG_CIRCLE, {{"Circle", 4, {p0, p1, p2}}}},
      {0, {}},
      {9, {}},
  };
  for (const Case& c : cases) {
    TRACESEG_t seg{};
    seg.kind = c.kind;
    seg.vtx0 = &vertices[0];
    seg.vtx1 = &vertices[1];
    seg.vtx2 = &vertices[2];
    // Set for all kinds, though no expected record contains this vertex: a function that drew it
    // would fail.
    seg.vtx3 = &vertices[3];
    // Both functions share a signature and must agree for a segment that is not null.
    for (auto draw : {DbgDrawSegment, DbgDrawSegmentIfAny}) {
      sink_.records.clear();
      draw(4, &seg);
      EXPECT_EQ(Records(), c.expected) << "kind " << c.kind;
    }
  }
}

TEST_F(DbgDrawTest, TraceByFlagsColoursBySideAndDrawsLinesBackwards) {
  const POINT3_t v0{0, 0, 0}, v1{1, 0, 0}, v2{2, 1, 0}, v3{3, 0, 0};
  // Only v0 carries the side flag, so the start point and the line leaving v0 get colour 4, and
  // the lines leaving v1 and v2 get 6. Each line is recorded from its later vertex to its earlier
  // one.
  TRACE_t* trace = TraceFromPoints({v0, v1, v2, v3}, {kSide1, 0, 0, 0});
  DbgDrawTraceByFlags(trace);
  const std::vector<DrawRecord> expected = {Point(4, v0), Line(4, v1, v0), Line(6, v2, v1), Line(6, v3, v2)};
  EXPECT_EQ(Records(), expected);
  RingFree(&trace);
}

TEST_F(DbgDrawTest, TraceByFlagsDrawsArcsAndSkipsTheStepTheyCover) {
  const POINT3_t v0{0, 0, 0}, v1{1, 0, 0}, v2{2, 1, 0}, v3{3, 0, 0}, v4{4, 0, 0};
  // The arc through v1, v2 and v3 uses up two steps, so no line from v2 to v3 may follow it. The
  // flag on v3 colours the line leaving v3 with 4, while the arc ending there stays 6.
  TRACE_t* trace = TraceFromPoints({v0, v1, v2, v3, v4}, {0, 0, kArc, kSide1, 0});
  DbgDrawTraceByFlags(trace);
  const std::vector<DrawRecord> expected = {Point(6, v0), Line(6, v1, v0), Arc(6, v1, v2, v3), Line(4, v4, v3)};
  EXPECT_EQ(Records(), expected);
  RingFree(&trace);
}

TEST_F(DbgDrawTest, VertexOffsetsVectorsAndPointArrays) {
  TRACE_t* trace = NumberedTrace(0, 3);
  std::vector<TRACEVERTEX_t*> vertices;
  for (int32_t i = 0; i < 3; ++i) {
    TRACEVERTEX_t* v = TraceVertexAtIndex(trace, i);
    // The two offset points and the vertex itself lie in separate x ranges, so a record cannot mix
    // them up unnoticed.
    v->pointA = {10.0 + i, 0, 0};
    v->pointB = {20.0 + i, 0, 0};
    v->vectorA = {0, 0, 1.0 + i};
    vertices.push_back(v);
  }
  auto A = [&](int i) { return vertices[i]->pointA; };
  auto B = [&](int i) { return vertices[i]->pointB; };
  auto P = [&](int i) { return TraceVertexPoint(vertices[i]); };

  DbgDrawVertexOffsets(3, trace);
  // From the second vertex on, each step draws the pointA line and then the pointB line, both from
  // the current vertex back to the previous one. Three vertices give four lines.
  std::vector<DrawRecord> expected = {Line(3, A(1), A(0)), Line(3, B(1), B(0)), Line(3, A(2), A(1)),
                                      Line(3, B(2), B(1))};
  EXPECT_EQ(Records(), expected);

  sink_.records.clear();
  RING_t* pointers = nullptr;
  // The plain variant walks a ring whose elements are pointers to vertices, not the vertices
  // themselves, hence the element size here and the address of the pointer in the append.
  ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t*), &pointers), 0);
  for (TRACEVERTEX_t* v : vertices) ASSERT_EQ(RingAppend(pointers, &v), 0);
  DbgDrawVertexOffsetsPlain(pointers);
  for (DrawRecord& record : expected) record.color = kNoColor;
  EXPECT_EQ(Records(), expected);
  RingFree(&pointers);

  sink_.records.clear();
  DbgDrawVertexVectors(2, 0.5, trace);
  // The tip is the vertex moved along its vectorA times the scale. For vertex 2 the z of 3 times
  // 0.5 puts it 1.5 above the point.
  auto Tip = [&](int i) { return MathAdd(P(i), MathScale(vertices[i]->vectorA, 0.5)); };
  // Each vertex draws its vector first and then the line to the next vertex, so the last one has
  // only a vector.
  expected = {Line(2, P(0), Tip(0)), Line(2, P(0), P(1)), Line(2, P(1), Tip(1)), Line(2, P(1), P(2)),
              Line(2, P(2), Tip(2))};
  EXPECT_EQ(Records(), expected);

  sink_.records.clear();
  ARRAY_t* array = nullptr;
  // This array holds whole vertices. Three of them give two lines, as the path is not closed.
  ASSERT_EQ(ArrayCreate(sizeof(TRACEVERTEX_t), 1, 0, &array), 0);
  for (TRACEVERTEX_t* v : vertices) ASSERT_EQ(ArrayAppend(v, array), 0);
  DbgDrawPointArray(1, array);
  expected = {Line(1, P(0), P(1)), Line(1, P(1), P(2))};
  EXPECT_EQ(Records(), expected);
  ArrayFree(array);
  RingFree(&trace);
}

// A group record as the trace module makes them (heap, all fields zero).
TRACEGROUP_t* NewGroup(TRACELISTNODE_t* traces) {
  auto* group = static_cast<TRACEGROUP_t*>(calloc(1, sizeof(TRACEGROUP_t)));
  // A node linked to itself is a circular list of one, the form the list append works on.
  group->next = group->prev = group;
  group->traces = traces;
  return group;
}

// Start points of the traces drawn, in order, with their colours.
std::vector<std::pair<int32_t, double>> Starts(const std::vector<DrawRecord>& records) {
  std::vector<std::pair<int32_t, double>> starts;
  for (const DrawRecord& r : records) {
    // A drawn trace begins with a single Point record, so picking these out gives one entry for
    // each trace and leaves out its segments.
    if (r.operation == "Point") starts.push_back({r.color, r.points[0].x});
  }
  return starts;
}

TEST_F(DbgDrawTest, TraceListsAndGroupsDrawEveryTrace) {
  TRACELISTNODE_t* list = nullptr;
  TRACE_t* empty = nullptr;
  ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &empty), 0);
  ASSERT_EQ(TraceListAppendTrace(NumberedTrace(100, 2), &list), 0);
  // The empty trace sits between two others, so the walk must pass over it and still reach the one
  // behind it.
  ASSERT_EQ(TraceListAppendTrace(empty, &list), 0);
  ASSERT_EQ(TraceListAppendTrace(NumberedTrace(200, 3), &list), 0);

  DbgDrawTraceList(5, list);
  using Starts_t = std::vector<std::pair<int32_t, double>>;
  EXPECT_EQ(Starts(Records()), (Starts_t{{5, 100}, {5, 200}}));
  // Two vertices give a point and a line, three give a point and two lines.
  EXPECT_EQ(Records().size(), 2u + 3u);

  sink_.records.clear();
  DbgDrawTraceListColor7(list);
  EXPECT_EQ(Starts(Records()), (Starts_t{{7, 100}, {7, 200}}));

  sink_.records.clear();
  DbgDrawTraceListByFlags(list);
  // None of these vertices has the side flag, so the start points come out in colour 6.
  EXPECT_EQ(Starts(Records()), (Starts_t{{6, 100}, {6, 200}}));

  sink_.records.clear();
  DbgDrawTraceListOffsets(2, list);
  // Offsets draw two lines for each step between vertices: one step in the first trace and two in
  // the second make six lines.
  EXPECT_EQ(Records().size(), 2u * (1u + 2u));

  // Two groups: the list above, and a list of two more traces.
  TRACELISTNODE_t* secondList = nullptr;
  ASSERT_EQ(TraceListAppendTrace(NumberedTrace(300, 2), &secondList), 0);
  ASSERT_EQ(TraceListAppendTrace(NumberedTrace(400, 2), &secondList), 0);
  TRACEGROUP_t* groups = NewGroup(list);
  // The append takes the address of a base node pointer, so the head goes through a variable of
  // that type. The first group stays the head, which is why groups is still valid below.
  BSNODE_t* head = groups;
  BsListAppend(NewGroup(secondList), &head);

  sink_.records.clear();
  DbgDrawTraceGroups(3, groups);
  EXPECT_EQ(Starts(Records()), (Starts_t{{3, 100}, {3, 200}, {3, 300}, {3, 400}}));
  sink_.records.clear();
  DbgDrawTraceGroupsColor7(groups);
  EXPECT_EQ(Starts(Records()), (Starts_t{{7, 100}, {7, 200}, {7, 300}, {7, 400}}));
  // The only release in this test: the lists and their traces were handed over with the groups.
  TraceGroupListFree(&groups);
}

// A nesting-tree node as the nesting module lays it out.
struct TestNest : BSNODE_t {
  // Head of the circular list of child nodes, or null for a leaf.
  TestNest* children;
  // No test sets or reads this field. It keeps the trace at its place in the layout.
  int64_t word;
  TRACE_t* trace;
};

// Owns the nodes and their traces, so tests can link nodes freely and never free them.
class DbgDrawNestTest : public DbgDrawTest {
 protected:
  TestNest* Node(double start) {
    auto node = std::make_unique<TestNest>();
    node->next = node->prev = node.get();
    node->children = nullptr;
    node->trace = NumberedTrace(start, 2);
    // The nodes point to each other by address. Holding them by unique_ptr keeps those addresses
    // fixed while the vector grows.
    nodes_.push_back(std::move(node));
    return nodes_.back().get();
  }
  static void Link(TestNest* node, TestNest** list) {
    // A pointer to a derived node pointer does not convert to one to a base node pointer, so the
    // head is copied to a base variable and cast back after the append.
    BSNODE_t* head = *list;
    BsListAppend(node, &head);
    *list = static_cast<TestNest*>(head);
  }
  void TearDown() override {
    // The unique_ptr releases only the node, so the trace rings must be freed before the nodes go.
    for (auto& node : nodes_) RingFree(&node->trace);
    DbgDrawTest::TearDown();
  }

  std::vector<std::unique_ptr<TestNest>> nodes_;
};

TEST_F(DbgDrawNestTest, SingleRootDrawsRootAndChildOnceInColour7) {
  TestNest* root = Node(1);
  root->children = Node(2);
  DbgDrawNest(3, root);
  using Starts_t = std::vector<std::pair<int32_t, double>>;
  // A list with a single node gets no pass in the given colour, so the 3 does not appear at either
  // level.
  EXPECT_EQ(Starts(Records()), (Starts_t{{7, 1}, {7, 2}}));
}

TEST_F(DbgDrawNestTest, SiblingsAreDrawnFirstInTheColourThenInColour7) {
  TestNest* roots = Node(1);
  Link(Node(2), &roots);
  roots->children = Node(10);
  Link(Node(11), &roots->children);
  DbgDrawNest(3, roots);
  using Starts_t = std::vector<std::pair<int32_t, double>>;
  // Both roots are drawn in 3 first. Then root 1 is drawn in 7 and its children follow in the same
  // way, 10 and 11 in 3 and then each in 7, before root 2 gets its turn in 7.
  EXPECT_EQ(Starts(Records()), (Starts_t{{3, 1}, {3, 2}, {7, 1}, {3, 10}, {3, 11}, {7, 10}, {7, 11}, {7, 2}}));

  sink_.records.clear();
  DbgDrawNestColor7(roots);
  // The order is the same as above with 7 in both passes, so nodes with siblings appear twice in
  // one colour.
  EXPECT_EQ(Starts(Records()), (Starts_t{{7, 1}, {7, 2}, {7, 1}, {7, 10}, {7, 11}, {7, 10}, {7, 11}, {7, 2}}));

  sink_.records.clear();
  DbgDrawNest(3, static_cast<TestNest*>(nullptr));
  EXPECT_TRUE(Records().empty());
}

// Without a sink nothing is drawn, nothing fails and no input changes.
TEST(DbgDrawNoSinkTest, EveryFunctionWalksAndLeavesItsInputAlone) {
  ASSERT_EQ(DbgDrawGetSink(), nullptr);
  // Holds a line, an arc and a closing line, with a side flag at the start, so the walks meet
  // several kinds of segment.
  TRACE_t* trace = TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 0, 0}, {0, 0, 0}}, {kSide1, 0, kArc, 0, 0});
  const std::vector<POINT3_t> before = TracePositions(trace);
  std::vector<TRACEVERTEX_t> recordsBefore;
  // Whole vertices are copied, so the byte comparison below catches a change in any field, not
  // just in the position.
  for (int32_t i = 0; i < RingCount(trace); ++i) recordsBefore.push_back(*TraceVertexAtIndex(trace, i));
  TRACELISTNODE_t* list = nullptr;
  TRACE_t* copy = nullptr;
  // The list gets its own copy, because freeing the list and freeing the trace would otherwise
  // release the same ring twice.
  ASSERT_EQ(TraceCopy(trace, &copy), 0);
  ASSERT_EQ(TraceListAppendTrace(copy, &list), 0);
  const POINT3_t p{1, 2, 3}, q{4, 5, 6};
  const double p2[2] = {1, 2};

  DbgDrawClear();
  DbgDrawPointPlain(&p);
  DbgDrawPoint(1, &p);
  DbgDrawLinePlain(&p, &q);
  DbgDrawLine(1, &p, &q);
  DbgDrawArc(1, &p, &q, &p);
  DbgDrawCircleArc(1, &p, &q, &p);
  DbgDrawTrace(1, trace);
  DbgDrawTraceByFlags(trace);
  DbgDrawVertexOffsets(1, trace);
  DbgDrawVertexVectors(1, 2.0, trace);
  DbgDrawTraceList(1, list);
  DbgDrawTraceListByFlags(list);
  DbgDrawTraceListOffsets(1, list);
  DisplayDebugClear();
  DisplayDebugLine2D(p2, p2);
  DisplayDebugLine(1, &p, &q);

  for (int32_t i = 0; i < RingCount(trace); ++i) {
    EXPECT_EQ(std::memcmp(TraceVertexAtIndex(trace, i), &recordsBefore[i], sizeof(TRACEVERTEX_t)), 0);
  }
  EXPECT_EQ(TracePositions(trace).size(), before.size());
  EXPECT_EQ(DbgDrawGetSink(), nullptr);
  TraceListFree(&list);
  RingFree(&trace);
}

// A sink with state of its own, deleted through the base.
class OwningSink : public RecordingSink {
 public:
  // A string of 64 characters is too long for the usual in-object storage, so it holds heap memory
  // that only the derived destructor gives back.
  explicit OwningSink(bool* destroyed) : destroyed_(destroyed), buffer_(64, 'x') {}
  // Reports through a flag owned by the test, since the sink itself is gone by the time the result
  // is read.
  ~OwningSink() override { *destroyed_ = true; }

 private:
  bool* destroyed_;
  std::string buffer_;
};

TEST(DbgDrawSinkTest, DeleteSinkDestroysADerivedSinkWhole) {
  bool destroyed = false;
  // Allocated with new because the delete call below destroys the installed sink. A sink on the
  // stack must not be removed that way.
  DbgDrawSetSink(new OwningSink(&destroyed));
  ASSERT_NE(DbgDrawGetSink(), nullptr);
  DbgDrawDeleteSink();
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(DbgDrawGetSink(), nullptr);
}

TEST(DbgDrawSinkTest, DeleteSinkWithoutSinkAndUninstall) {
  // With no sink installed this must do nothing and leave the pointer null.
  DbgDrawDeleteSink();
  EXPECT_EQ(DbgDrawGetSink(), nullptr);
  RecordingSink sink;
  DbgDrawSetSink(&sink);
  EXPECT_EQ(DbgDrawGetSink(), &sink);
  // Uninstalling by setting null leaves the sink alive, so its records can still be read to show
  // that the later point did not reach it.
  DbgDrawSetSink(nullptr);
  const POINT3_t p{1, 2, 3};
  DbgDrawPoint(1, &p);
  EXPECT_TRUE(sink.records.empty());
}

}  // namespace
