/*
 * Checks how traces between two contact surfaces are judged, built and oriented. The first tests
 * feed hand-made tips, normals and mesh elements to the yes-or-no decisions. The next ones build
 * rings of crossing records and check that sides A and B stay consistent through insertion,
 * joining and reversal. The last ones lay small g-buffers over grooves, where cell flags decide
 * whether a cell may still be traced.
 */
#include "taf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "contact_fixture.h"
#include "gbuff.h"
#include "mesh.h"
#include "proj_fixture.h"
#include "tpos.h"

namespace {

// Sine and cosine of 30 degrees, so a normal such as (kSin30, 0, kCos30) has length 1.
constexpr double kSin30 = 0.5;
constexpr double kCos30 = 0.8660254037844386;

TEST(TafSurfacesMeet, DecidesByNormalsAndTips) {
  const POINT3_t up{0, 0, 1};
  // Faces of a groove along Y: the left face's normal leans to +x.
  const POINT3_t leftFace{kSin30, 0, kCos30}, rightFace{-kSin30, 0, kCos30};
  const POINT3_t wallFacingPlusX{1, 0, 0};
  struct Case {
    const char* name;
    POINT3_t ta, na, tb, nb;
    int32_t meet;
  };
  // In the valley the step from tip A to tip B is (2, 0, 0). Its product with A's normal is 1 and
  // with B's is -1, so the normals lean towards each other and the surfaces meet; the ridge
  // reverses both signs. For two flats the limit lies between 0.005, still one level, and 0.006.
  const std::vector<Case> cases = {
      {"coincident tips", {1, 1, 1}, leftFace, {1, 1, 1}, rightFace, 0},
      {"coincident within 1e-14", {1, 1, 1}, leftFace, {1, 1, 1 + 1e-15}, rightFace, 0},
      {"one flat level", {0, 0, 2}, up, {1, 0, 2}, up, 0},
      {"flats 0.005 apart", {0, 0, 0}, up, {1, 0, 0.005}, up, 0},
      {"flats 0.006 apart", {0, 0, 0}, up, {1, 0, 0.006}, up, 1},
      {"one sloped plane", {0, 0, 0}, leftFace, {1, 0, 0.5}, leftFace, 0},
      {"valley", {-1, 0, 1}, leftFace, {1, 0, 1}, rightFace, 1},
      {"ridge", {-1, 0, 1}, rightFace, {1, 0, 1}, leftFace, 0},
      {"wall foot, floor first", {1, 0, 0}, up, {0.5, 0, 0}, wallFacingPlusX, 1},
      {"slope meeting a floor", {-1, 0, 0}, up, {1, 0, 0.5}, rightFace, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TafSurfacesMeet(&c.ta, &c.na, &c.tb, &c.nb), c.meet) << c.name;
  }
}

TOOLPOS_t Position(double z, int32_t positionClass, int32_t flags) {
  TOOLPOS_t p{};
  p.tip = {0, 0, z};
  p.positionClass = positionClass;
  p.flags = flags;
  return p;
}

// The result is 1 if the first tip is higher and 0 if not, with equal heights giving 0. A pair
// needs the found flag on both and the classes 2 and 3 in either order; two of class 2, a class 1,
// a missing flag or a null pointer give -1.
TEST(TafPairHigherFirst, OnlyFoundBoundaryPairs) {
  struct Case {
    TOOLPOS_t a, b;
    int32_t result;
  };
  const std::vector<Case> cases = {
      {Position(2, 2, TPOS_FOUND), Position(1, 3, TPOS_FOUND), 1},
      {Position(1, 3, TPOS_FOUND), Position(2, 2, TPOS_FOUND), 0},
      {Position(1, 2, TPOS_FOUND), Position(1, 3, TPOS_FOUND), 0},
      {Position(2, 2, TPOS_FOUND), Position(1, 2, TPOS_FOUND), -1},
      {Position(2, 2, 0), Position(1, 3, TPOS_FOUND), -1},
      {Position(2, 1, TPOS_FOUND), Position(1, 3, TPOS_FOUND), -1},
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    EXPECT_EQ(TafPairHigherFirst(&cases[k].a, &cases[k].b), cases[k].result) << k;
  }
  EXPECT_EQ(TafPairHigherFirst(nullptr, &cases[0].b), -1);
}

TEST(TafContactOnMarkedEdge, EdgesAndVerticesWithASharpEdge) {
  MESHEDGE_t plain{}, sharp{};
  sharp.flags = MESH_EDGE_SHARP;
  MESHEDGE_t* plainOnly[] = {&plain};
  // The sharp edge stands second, so a check that looked at the first edge alone would miss it.
  MESHEDGE_t* withSharp[] = {&plain, &sharp};
  MESHVERTEX_t smooth{}, corner{};
  smooth.edges = plainOnly;
  smooth.edgeCount = 1;
  corner.edges = withSharp;
  corner.edgeCount = 2;
  struct Case {
    int16_t kind;
    void* element;
    int32_t marked;
  };
  // The kind decides how the untyped element is read, so each row must pair them correctly. A
  // triangle contact gives 0 even though its element is a sharp edge, and a null element gives 0
  // too.
  const std::vector<Case> cases = {{TPOS_ON_EDGE, &sharp, 1},     {TPOS_ON_EDGE, &plain, 0},
                                   {TPOS_ON_VERTEX, &corner, 1},  {TPOS_ON_VERTEX, &smooth, 0},
                                   {TPOS_ON_TRIANGLE, &sharp, 0}, {TPOS_ON_EDGE, nullptr, 0}};
  for (size_t k = 0; k < cases.size(); ++k) {
    TOOLPOS_t p{};
    p.kind = cases[k].kind;
    p.element = cases[k].element;
    EXPECT_EQ(TafContactOnMarkedEdge(&p), cases[k].marked) << k;
  }
}

// The two contact x values set the direction from side A to side B, here bx - ax. The kinds 1 and
// 2 label the sides, so a test can see whether a side moved as a whole.
CELLCROSSING_t Crossing(double x, double ax, double bx) {
  CELLCROSSING_t c{};
  c.x = x;
  c.sideA.contact = {ax, 0, 0};
  c.sideB.contact = {bx, 0, 0};
  c.sideA.kind = 1;
  c.sideB.kind = 2;
  return c;
}

// Returns a ring that the caller has to release, usually by handing it to a RingPtr.
RING_t* CellTrace(const std::vector<CELLCROSSING_t>& records) {
  RING_t* ring = nullptr;
  EXPECT_EQ(RingCreate(sizeof(CELLCROSSING_t), &ring), 0);
  for (const CELLCROSSING_t& r : records) EXPECT_EQ(RingAppend(ring, &r), 0);
  return ring;
}

TEST(TafCellTraces, InsertAndJoinKeepSidesConsistent) {
  RingPtr b(CellTrace({Crossing(0, -1, 1), Crossing(1, -1, 1)}));
  // A record with swapped sides is aligned before it goes in.
  CELLCROSSING_t swapped = Crossing(0.5, 1, -1);
  ASSERT_EQ(TafCellInsertVertex(nullptr, b.get(), &swapped, b->first), 0);
  const auto* inserted = static_cast<const CELLCROSSING_t*>(BsListNext(b->first)->data);
  EXPECT_EQ(inserted->sideA.contact.x, -1);
  EXPECT_EQ(inserted->sideA.kind, 2);  // the whole side moved

  RING_t* a = CellTrace({Crossing(2, 1, -1), Crossing(3, 1, -1)});
  // Joining takes both rings by address and may change the pointers, so ownership is given up
  // first and taken back from target afterwards. The source ends as null because its 2 records
  // have joined the other 3.
  RING_t* target = b.release();
  ASSERT_EQ(TafCellJoinTraces(&a, &target), 0);
  b.reset(target);
  EXPECT_EQ(a, nullptr);
  ASSERT_EQ(RingCount(b.get()), 5);
  // b was swapped to agree with a's first record; the order is b then a.
  std::vector<double> xs, sides;
  RINGNODE_t* node = b->first;
  do {
    const auto* c = static_cast<const CELLCROSSING_t*>(node->data);
    xs.push_back(c->x);
    sides.push_back(c->sideB.contact.x - c->sideA.contact.x);
    node = BsListNext(node);
  } while (node != b->first);
  EXPECT_EQ(xs, (std::vector<double>{0, 0.5, 1, 2, 3}));
  for (double s : sides) EXPECT_LT(s, 0);

  RING_t* empty = nullptr;
  ASSERT_EQ(RingCreate(sizeof(CELLCROSSING_t), &empty), 0);
  RingPtr emptyOwner(empty);
  RING_t* again = b.get();
  // An empty ring as target is refused with -2. The source ring must stay as it was, since b still
  // owns it through the same pointer.
  EXPECT_EQ(TafCellJoinTraces(&again, &empty), -2);
  EXPECT_EQ(RingCount(b.get()), 5);
}

TEST(TafCellVertexOffChord, ComparesTheDistanceWithTheTolerance) {
  // The chord runs from (0, 0) to (2, 0) and the vertex is at (1, 0.5), so its distance is 0.5.
  // The flag needs a distance strictly above the tolerance: 0.49 sets it and 0.5 does not.
  CELLCROSSING_t a{}, b{}, m{};
  b.x = 2;
  m.x = 1;
  m.y = 0.5;
  int32_t flag = -1;
  const double below = 0.49, at = 0.5;
  ASSERT_EQ(TafCellVertexOffChord(&below, &a, &b, &m, &flag), 0);
  EXPECT_EQ(flag, 1);
  ASSERT_EQ(TafCellVertexOffChord(&at, &a, &b, &m, &flag), 0);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(TafCellVertexOffChord(nullptr, &a, &b, &m, &flag), -2);
}

TEST(TafOrientTraceSides, HigherSideEndsOnTheRightAsSideA) {
  // A trace along +x with side A on the right (y < 0) and below side B.
  std::vector<CELLCROSSING_t> records;
  for (int32_t k = 0; k < 3; ++k) {
    CELLCROSSING_t c{};
    c.x = k;
    c.sideA.contact = {double(k), -1, 0};
    c.sideB.contact = {double(k), 1, 5};
    records.push_back(c);
  }
  RING_t* ring = CellTrace(records);
  TRACELISTNODE_t* list = nullptr;
  ASSERT_EQ(TraceListAppendTrace(ring, &list), 0);
  TraceListPtr owner(list);
  EXPECT_EQ(TafOrientTraceSides(list), 0);
  // Side A lay on the right already but lower: the trace was reversed and
  // its sides exchanged, so the higher side now lies on the right.
  const auto* first = static_cast<const CELLCROSSING_t*>(ring->first->data);
  // The former last record now comes first. The trace runs along -x, which puts y = 1 on its
  // right, and that is where the side at height 5 lies.
  EXPECT_EQ(first->x, 2);
  EXPECT_EQ(first->sideA.contact.y, 1);
  EXPECT_EQ(first->sideA.contact.z, 5);
  EXPECT_EQ(first->sideB.contact.z, 0);
}

TEST(TafCellPairMeets, NeedsContactHeightsAndNormals) {
  GBUFF_t gbuff{};
  // Two cells side by side at equal height, so the normals and flags alone decide. The buffer just
  // points into the vectors, which must outlive it.
  gbuff.nx = 2;
  gbuff.ny = 1;
  gbuff.dx = gbuff.dy = 1;
  std::vector<float> z = {1, 1};
  std::vector<POINT3_t> normals = {{kSin30, 0, kCos30}, {-kSin30, 0, kCos30}};
  std::vector<int32_t> flags = {GBUFF_CELL_HAS_Z, GBUFF_CELL_HAS_Z};
  gbuff.z = z.data();
  gbuff.normals = normals.data();
  gbuff.flags = flags.data();
  EXPECT_EQ(TafCellPairMeets(nullptr, &gbuff, 0, 0, 1, 0), 1);  // a valley
  EXPECT_EQ(TafCellPairMeets(nullptr, &gbuff, 1, 0, 0, 0), 1);  // either way round
  std::swap(normals[0], normals[1]);
  EXPECT_EQ(TafCellPairMeets(nullptr, &gbuff, 0, 0, 1, 0), 0);  // a ridge
  std::swap(normals[0], normals[1]);
  // A cell without a height has no contact, so the pair cannot meet although the normals still
  // form a valley.
  flags[1] = 0;
  EXPECT_EQ(TafCellPairMeets(nullptr, &gbuff, 0, 0, 1, 0), 0);
  // Two outside cells are rejected, but one outside cell beside an inside one still counts. Keep
  // this list at two values: gbuff.flags points into the vector, and a longer list would move its
  // storage.
  flags = {GBUFF_CELL_HAS_Z | GBUFF_CELL_OUTSIDE, GBUFF_CELL_HAS_Z | GBUFF_CELL_OUTSIDE};
  EXPECT_EQ(TafCellPairMeets(nullptr, &gbuff, 0, 0, 1, 0), 0);
  flags[1] = GBUFF_CELL_HAS_Z;
  EXPECT_EQ(TafCellPairMeets(nullptr, &gbuff, 0, 0, 1, 0), 1);
  EXPECT_EQ(TafCellPairMeets(nullptr, &gbuff, 0, 0, 2, 0), 0);  // outside the buffer

  double distance = 0;
  // Cell (1, 0) lies at x = 1 with height 1. With a zero normal the distance is taken in the
  // plane, |0.5 - 1| = 0.5; with the downward normal it is the height difference, 7 - 1 = 6.
  const POINT3_t p{0.5, 0, 7}, none{0, 0, 0}, down{0, 0, -1};
  EXPECT_EQ(TafGBuffCellDistance(&p, &gbuff, 1, 0, &none, &distance), 0);
  EXPECT_DOUBLE_EQ(distance, 0.5);
  EXPECT_EQ(TafGBuffCellDistance(&p, &gbuff, 1, 0, &down, &distance), 0);
  EXPECT_DOUBLE_EQ(distance, 6);
}

// A g-buffer of cells laid over the groove, with the projector of a rig.
TEST(TafCellSideCrossing, OneCrossingAcrossTheGrooveAndBlockedCells) {
  ScanRig rig({VGrooveAtAngle(8, 20, 30)}, BallSpec(6));
  TAFCELLPROJ_t pair{rig.Positions(), rig.Projector()};
  GBUFF_t gbuff{};
  gbuff.nx = 2;
  gbuff.ny = 2;
  gbuff.xmin = -2;
  gbuff.ymin = -2;
  gbuff.dx = gbuff.dy = 4;
  std::vector<int32_t> flags(4, 0);
  gbuff.flags = flags.data();
  // Starts as null; the first crossing creates the ring and later calls append to it, so the owner
  // taken below stays valid.
  RING_t* trace = nullptr;
  // Side 1 of cell (0, 0) runs from x = -2 to 2 across the groove at y = -2.
  EXPECT_EQ(TafCellSideCrossing(&pair, &gbuff, 0, 0, 1, &trace), 1);
  ASSERT_NE(trace, nullptr);
  RingPtr owner(trace);
  const auto* c = static_cast<const CELLCROSSING_t*>(trace->first->data);
  EXPECT_NEAR(c->x, 0, 0.01);
  // The crossing has to lie on the cell side, which fixes y, so the tolerance is far tighter than
  // for x.
  EXPECT_NEAR(c->y, -2, 1e-9);
  // Side 2 runs along the groove's right face: no crossing.
  EXPECT_EQ(TafCellSideCrossing(&pair, &gbuff, 0, 0, 2, &trace), 0);
  // There is no side 5; the call finds nothing and leaves the trace alone.
  EXPECT_EQ(TafCellSideCrossing(&pair, &gbuff, 0, 0, 5, &trace), 0);
  // Side 3 crosses it again, sides aligned to the first record.
  EXPECT_EQ(TafCellSideCrossing(&pair, &gbuff, 0, 0, 3, &trace), 1);
  ASSERT_EQ(RingCount(trace), 2);
  const auto* d = static_cast<const CELLCROSSING_t*>(BsListNext(trace->first)->data);
  const POINT3_t s1 = MathSub(c->sideB.contact, c->sideA.contact), s2 = MathSub(d->sideB.contact, d->sideA.contact);
  // A negative product would mean that A and B changed places between the two records.
  EXPECT_GE(MathDot(s1, s2), 0);
  // A cell marked by the tracer beyond 0x40 is refused.
  flags[GBuffIndex(&gbuff, 0, 0)] = 0x80;
  EXPECT_EQ(TafCellSideCrossing(&pair, &gbuff, 0, 0, 1, &trace), 0);
  EXPECT_EQ(RingCount(trace), 2);
}

TEST(TafCellSideCrossing, TwoPairsOnOneSideBlockTheCell) {
  // Two grooves at x = -4 and x = 4 (a W), both under side 1.
  std::vector<Triangle> w = GridTriangles(16, [](int32_t i, int32_t j) {
    const double x = -8 + i, y = -8 + j;
    return POINT3_t{x, y, 0.5 * std::fabs(std::fabs(x) - 4)};
  });
  ScanRig rig({w}, BallSpec(2));
  TAFCELLPROJ_t pair{rig.Positions(), rig.Projector()};
  GBUFF_t gbuff{};
  gbuff.nx = gbuff.ny = 1;
  gbuff.xmin = -6;
  gbuff.ymin = -2;
  gbuff.dx = 12;
  gbuff.dy = 4;
  std::vector<int32_t> flags(1, 0x20);
  gbuff.flags = flags.data();
  RING_t* trace = nullptr;
  EXPECT_EQ(TafCellSideCrossing(&pair, &gbuff, 0, 0, 1, &trace), 0);
  EXPECT_EQ(trace, nullptr);
  // The 0x20 set beforehand survives and 0x40 is added, so the cell's earlier mark is not lost
  // when it is blocked.
  EXPECT_EQ(flags[0] & GBUFF_CELL_TRACED, 0x60);
  // Refused from then on, even along a side with one crossing.
  gbuff.dx = 4;
  // The side now runs from x = 2 to 6 and crosses just the groove at x = 4, so a refusal here can
  // come from the flag alone.
  gbuff.xmin = 2;
  EXPECT_EQ(TafCellSideCrossing(&pair, &gbuff, 0, 0, 1, &trace), 0);
  EXPECT_EQ(trace, nullptr);
}

}  // namespace
