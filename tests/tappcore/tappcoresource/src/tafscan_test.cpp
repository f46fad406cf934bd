#include "tafscan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "alloc.h"
#include "alloc_fixture.h"
#include "contact_fixture.h"
#include "draw_recorder.h"
#include "dropsurface_fixture.h"
#include "error.h"
#include "error_recorder.h"
#include "mempool.h"
#include "mtoolquery.h"
#include "progress_monitor_fixture.h"
#include "proj_fixture.h"
#include "region_fixture.h"
#include "sbuff.h"
#include "taftrace.h"
#include "tpos.h"
#include "tposcont.h"
#include "tracemeasure.h"
#include "trace_fixture.h"
#include "tracenest.h"
#include "vec3.h"

namespace {

constexpr double kTol = 0.01;

// ---- Hand-made positions --------------------------------------------------

TOOLPOS_t Pos(double x, double z, const POINT3_t& contact, const POINT3_t& normal, int32_t positionClass = 1,
              int32_t flags = TPOS_FOUND) {
  TOOLPOS_t p{};
  p.query = {x, 0, 0};
  p.tip = {x, 0, z};
  p.contact = contact;
  p.normal = normal;
  p.positionClass = positionClass;
  p.flags = flags;
  return p;
}

const POINT3_t kLeft{0.5, 0, 0.8660254037844386};    // the groove's left face
const POINT3_t kRight{-0.5, 0, 0.8660254037844386};  // its right face
const POINT3_t kUp{0, 0, 1};

// The rig gives the projector context (tolerance 0.01, its tool type picks
// the rule); the positions are written by hand.
class HandPositions : public ::testing::Test {
 protected:
  void Use(const MillSpec& spec, double angleLimit = 180) {
    rig_ = std::make_unique<ScanRig>(std::vector<std::vector<Triangle>>{FlatTriangles(2, 10, 0)}, spec, kTol);
    scan_ = std::make_unique<ContactScan>(*rig_, angleLimit);
  }
  std::vector<TRACEVERTEX_t> Classify(const std::vector<TOOLPOS_t>& positions) {
    ArrayClear(scan_->Ctx()->positions);
    for (const TOOLPOS_t& p : positions) EXPECT_EQ(ArrayAppend(&p, scan_->Ctx()->positions), 0);
    ArrayClear(scan_->Crossings());
    EXPECT_EQ(TafScanClassifyCrossings(scan_->Ctx(), scan_->Crossings()), 0);
    return scan_->Records();
  }
  std::unique_ptr<ScanRig> rig_;
  std::unique_ptr<ContactScan> scan_;
};

// A V of tips: down the left face to x = 0, up the right face; the middle
// pair brackets the crease with classes 2 and 3 and equal heights.
std::vector<TOOLPOS_t> VPath(double step, int32_t half) {
  std::vector<TOOLPOS_t> out;
  const double s = std::tan(30 * MATH_PI / 180);
  for (int32_t k = -half; k <= half; ++k) {
    const double x = k * step;
    if (k == 0) continue;
    const bool left = k < 0;
    const int32_t positionClass = k == -1 ? 2 : (k == 1 ? 3 : 1);
    out.push_back(Pos(x, s * std::fabs(x), {x + (left ? -1 : 1), 0, 1}, left ? kLeft : kRight, positionClass));
  }
  return out;
}

// A ball's fine scan skips refinement only across a ridge (normals facing
// away, turning by more than about 8 degrees) between tips closer in XY
// than r sin 8 degrees, where no valley can hide.
TEST(TafRefineOffRidges, SkipsOnlyCloseRidges) {
  const auto leaning = [](double degrees) {
    const double a = degrees * MATH_PI / 180;
    return POINT3_t{std::sin(a), 0, std::cos(a)};
  };
  struct Case {
    const char* name;
    double radius, dx, dy, tiltA, tiltB;
    int32_t flagsA;
    int32_t refine;
  };
  const Case cases[] = {
      {"ridge within the gap", 5, 0.5, 0, -10, 10, TPOS_FOUND, 0},
      {"ridge within the gap along y", 5, 0, 0.5, -10, 10, TPOS_FOUND, 1},  // the normals lean along x: no ridge
      {"ridge farther than the gap", 5, 0.8, 0, -10, 10, TPOS_FOUND, 1},
      {"ridge, gap over x and y together", 5, 0.5, 0.6, -10, 10, TPOS_FOUND, 1},
      {"ridge, a smaller ball", 3, 0.5, 0, -10, 10, TPOS_FOUND, 1},
      {"valley", 5, 0.5, 0, 10, -10, TPOS_FOUND, 1},
      {"ridge turning by 6 degrees", 5, 0.5, 0, -3, 3, TPOS_FOUND, 1},
      {"ridge, a position not found", 5, 0.5, 0, -10, 10, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TOOLPOS_t a = Pos(0, 1, {0, 0, 0}, leaning(c.tiltA), 1, c.flagsA);
    TOOLPOS_t b = Pos(c.dx, 1, {c.dx, 0, 0}, leaning(c.tiltB));
    b.tip.y = c.dy;
    TAFRIDGESKIP_t skip = TafRidgeSkipOfBall(c.radius);
    EXPECT_EQ(TafRefineOffRidges(&skip, &a, &b), c.refine);
  }
}

TEST_F(HandPositions, BallRuleTakesTheLaterTipOnEqualHeightsCornerTheEarlier) {
  Use(BallSpec(6));
  const std::vector<TOOLPOS_t> path = VPath(0.004, 6);
  std::vector<TRACEVERTEX_t> records = Classify(path);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].x, path[6].tip.x);  // the pair is (5, 6): the later one
  EXPECT_EQ(records[0].flags, 0);
  EXPECT_EQ(records[0].pointA.x, path[5].contact.x);
  EXPECT_EQ(records[0].vectorB.x, kRight.x);

  Use(BullSpec(6, 1));
  records = Classify(path);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].x, path[5].tip.x);  // P1 of the pair
  // The outer contacts are carried along with the tip to the lower position.
  EXPECT_NEAR(records[0].pointA.x, path[4].contact.x + (path[5].tip.x - path[4].tip.x), 1e-12);
  EXPECT_NEAR(records[0].pointB.x, path[7].contact.x - (path[7].tip.x - path[5].tip.x), 1e-12);
  EXPECT_EQ(records[0].flags, 0);
}

TEST_F(HandPositions, ShortLinesAndOtherToolTypesGiveNothing) {
  Use(BallSpec(6));
  const std::vector<TOOLPOS_t> path = VPath(0.004, 6);
  EXPECT_TRUE(Classify({path[4], path[5], path[6]}).empty());
  rig_->Context()->tool->type = MILL_TAPER_POINT;
  EXPECT_TRUE(Classify(path).empty());
  rig_->Context()->tool->type = MILL_BALL;
  std::vector<TOOLPOS_t> shank = path;
  shank[5].flags |= TPOS_SHANK;
  EXPECT_TRUE(Classify(shank).empty());
  std::vector<TOOLPOS_t> lost = path;
  lost[7].flags = 0;  // the position after the pair
  EXPECT_TRUE(Classify(lost).empty());
}

TEST_F(HandPositions, StraightPathWithAgreeingSidesIsDroppedWhateverTheLimit) {
  // A straight tip path over two faces whose normals agree within 0.8 but
  // meet (a shallow valley the tip runs straight through).
  const POINT3_t a{0.2, 0, 0.9797958971132712}, b{-0.2, 0, 0.9797958971132712};
  std::vector<TOOLPOS_t> path;
  for (int32_t k = 0; k < 8; ++k) {
    const double x = (k - 3.5) * 0.004;
    path.push_back(Pos(x, 1, {x, 0, 0}, x < 0 ? a : b, k == 3 ? 2 : (k == 4 ? 3 : 1)));
  }
  for (double limit : {180.0, 90.0, 10.0}) {
    Use(BallSpec(6), limit);
    EXPECT_TRUE(Classify(path).empty()) << limit;
  }
  // The same path with sides that do not agree (dot 0.5) keeps the record
  // under the limit 180 only: it runs straight, at 180 degrees.
  for (TOOLPOS_t& p : path) p.normal = p.tip.x < 0 ? kLeft : kRight;
  Use(BallSpec(6), 180);
  EXPECT_EQ(Classify(path).size(), 1u);
  Use(BallSpec(6), 179);
  EXPECT_TRUE(Classify(path).empty());
}

TEST_F(HandPositions, AngleLimitKeepsOnlySharpBends) {
  // V-shaped tip paths of the slope; the angle at the crossing between
  // arms of 2t along the tips is about 101 degrees for slope 1, 127 for
  // slope tan 30 and 46 for slope 3.
  struct Case {
    double slope;
    double limit;
    size_t kept;
  };
  const std::vector<Case> cases = {{1, 180, 1}, {1, 90, 0},  {0.57735026918962573, 180, 1},
                                   {0.57735026918962573, 90, 0}, {3, 90, 1}, {3, 40, 0}};
  for (const Case& c : cases) {
    Use(BallSpec(6), c.limit);
    std::vector<TOOLPOS_t> path;
    for (int32_t k = -6; k <= 6; ++k) {
      if (k == 0) continue;
      const double x = k * 0.004;
      path.push_back(Pos(x, c.slope * std::fabs(x), {x, 0, 0}, k < 0 ? kLeft : kRight,
                         k == -1 ? 2 : (k == 1 ? 3 : 1)));
    }
    EXPECT_EQ(Classify(path).size(), c.kept) << c.slope << " " << c.limit;
  }
}

TEST_F(HandPositions, FlatEndFindsStepsBetweenFlatLevels) {
  // Two flat levels, the tip path stepping down between positions 3 and 4
  // and up again. Both sides face up, so a step is kept only where the path
  // leaves its chord by 0.1 t or more.
  struct Case {
    double rise;
    size_t kept;
  };
  for (const Case& c : std::vector<Case>{{0.005, 1}, {0.001, 0}, {0, 0}}) {
    for (bool up : {false, true}) {
      Use({MILL_FLAT, 6, 0, 20, 60, 0, 20});
      std::vector<TOOLPOS_t> path;
      for (int32_t k = 0; k < 8; ++k) {
        const double x = k * 0.004;
        const double z = (k < 4) != up ? c.rise : 0;
        path.push_back(Pos(x, z, {x, 0, z}, kUp, k == 3 ? 2 : (k == 4 ? 3 : 1)));
      }
      const std::vector<TRACEVERTEX_t> records = Classify(path);
      ASSERT_EQ(records.size(), c.kept) << c.rise << (up ? " up" : " down");
      if (c.kept == 1) {
        EXPECT_EQ(records[0].z, 0);  // the lower tip of the pair
      }
    }
  }
}

TEST(TafScanClassify, BadContextsAndFailedAppends) {
  ScopedErrorRecorder errors;
  ARRAY_t* crossings = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(TRACEVERTEX_t), 4, 4, &crossings), 0);
  ArrayPtr owner(crossings);
  TAFSCANCTX_t ctx{};
  EXPECT_EQ(TafScanClassifyCrossings(&ctx, crossings), -2);
  EXPECT_EQ(TafScanClassifyCrossings(nullptr, crossings), -2);
  PROJECTOR_t bare{};
  ctx.projector = &bare;
  EXPECT_EQ(TafScanClassifyBall(&ctx, crossings), -2);
  EXPECT_EQ(TafScanClassifyCornerChecked(&ctx, crossings), -2);
  EXPECT_FALSE(errors.Codes().empty());

  // An array that cannot grow: the first record stays, -7 reported.
  ScanRig rig({FlatTriangles(2, 10, 0)}, BallSpec(6));
  ContactScan scan(rig);
  ARRAY_t* tight = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(TRACEVERTEX_t), 1, 1, &tight), 0);
  ArrayPtr tightOwner(tight);
  std::vector<TOOLPOS_t> twice = VPath(0.004, 6);
  std::vector<TOOLPOS_t> second = VPath(0.004, 6);
  for (TOOLPOS_t& p : second) p.tip.x += 1, p.query.x += 1, p.contact.x += 1;
  twice.insert(twice.end(), second.begin(), second.end());
  for (const TOOLPOS_t& p : twice) ASSERT_EQ(ArrayAppend(&p, scan.Ctx()->positions), 0);
  AllocHookGuard guard;
  AllocFailAt(1);  // the growth at the second record
  EXPECT_EQ(TafScanClassifyBall(scan.Ctx(), tight), -7);
  EXPECT_EQ(tight->count, 1);
}

TEST(TafScanCompactCrossings, KeepsOrderAndClearsWhenAllMarked) {
  ARRAY_t* crossings = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(TRACEVERTEX_t), 4, 4, &crossings), 0);
  ArrayPtr owner(crossings);
  for (int32_t flags : {3, -1, 5, -1, 7}) {
    TRACEVERTEX_t r{};
    r.flags = flags;
    ASSERT_EQ(ArrayAppend(&r, crossings), 0);
  }
  EXPECT_EQ(TafScanCompactCrossings(crossings), 3);
  const auto* kept = static_cast<const TRACEVERTEX_t*>(crossings->data);
  EXPECT_EQ(kept[0].flags, 3);
  EXPECT_EQ(kept[1].flags, 5);
  EXPECT_EQ(kept[2].flags, 7);
  for (int32_t k = 0; k < 3; ++k) static_cast<TRACEVERTEX_t*>(crossings->data)[k].flags = -1;
  EXPECT_EQ(TafScanCompactCrossings(crossings), 0);
  EXPECT_EQ(crossings->count, 0);
}

TEST(TafDirection, SkipsTipsCloserThan1e6AndStopsAtTheEnds) {
  ARRAY_t* positions = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(TOOLPOS_t), 4, 4, &positions), 0);
  ArrayPtr owner(positions);
  for (double x : {0.0, 1.0, 1.0 + 5e-7, 1.0 + 6e-7, 3.0}) {
    const TOOLPOS_t p = Pos(x, 0, {}, kUp);
    ASSERT_EQ(ArrayAppend(&p, positions), 0);
  }
  const TOOLPOS_t* all = static_cast<const TOOLPOS_t*>(positions->data);
  POINT3_t d{};
  double distance = -1;
  TafDirectionForward(positions, &all[1], 2, nullptr, &d, &distance);
  EXPECT_DOUBLE_EQ(distance, 2);
  EXPECT_DOUBLE_EQ(d.x, 1);
  TafDirectionBackward(positions, &all[3], 2, nullptr, &d, &distance);
  EXPECT_NEAR(distance, 1 + 6e-7, 1e-12);
  EXPECT_DOUBLE_EQ(d.x, -1);
  TafDirectionForward(positions, &all[1], 5, nullptr, &d, &distance);
  EXPECT_EQ(distance, 0);
  TafDirectionBackward(positions, &all[1], -1, nullptr, &d, &distance);
  EXPECT_EQ(distance, 0);
  // Everything closer: the farthest examined is used.
  TafDirectionBackward(positions, &all[3], 2, nullptr, &d, &distance);
  EXPECT_GT(distance, 0);
}

// ---- Sides ---------------------------------------------------------------

TEST(TafSidesMatch, ScoresBySharedNormal) {
  const double c30 = 0.8660254037844386;
  const POINT3_t up{0, 0, 1}, wallX{1, 0, 0}, wallY{0, 1, 0}, left{0.5, 0, c30}, right{-0.5, 0, c30};
  struct Case {
    const char* name;
    POINT3_t a1, b1, a2, b2;
    int32_t minScore, score;
  };
  const std::vector<Case> cases = {
      {"floor and wall, same order", up, wallX, up, wallX, 3, 3},
      {"floor and wall, crossed", up, wallX, wallX, up, 3, 3},
      {"groove faces", left, right, left, right, 1, 1},
      {"groove faces crossed", left, right, right, left, 1, 1},
      {"two walls at a corner", wallX, wallY, wallX, wallY, 1, 2},
      {"different openings", up, wallX, left, right, 3, 0},
      {"nothing shared", left, right, wallX, wallY, 1, 0},
  };
  for (const Case& c : cases) {
    int32_t minimum = -1, score = -1;
    double z = -1;
    EXPECT_EQ(TafSidesMatch(&c.a1, &c.b1, &c.a2, &c.b2, &minimum, &score, &z), 0);
    EXPECT_EQ(minimum, c.minScore) << c.name;
    EXPECT_EQ(score, c.score) << c.name;
  }
}

TEST(TafSidesParallel, EitherPairing) {
  const POINT3_t x{1, 0, 0}, y{0, 1, 0}, nearX{0.9, 0.4358898943540674, 0}, lessX{0.89, 0.4559605246071199, 0};
  struct Case {
    POINT3_t a1, b1, a2, b2;
    int32_t flag;
  };
  const std::vector<Case> cases = {{x, y, x, y, 1},     {x, y, y, x, 1}, {x, y, nearX, y, 1},
                                   {x, y, lessX, y, 0}, {x, y, x, x, 0}};
  for (size_t k = 0; k < cases.size(); ++k) {
    int32_t flag = -1;
    EXPECT_EQ(TafSidesParallel(&cases[k].a1, &cases[k].b1, &cases[k].a2, &cases[k].b2, &flag), 0);
    EXPECT_EQ(flag, cases[k].flag) << k;
  }
}

TRACEVERTEX_t FloorWall(double x, double y, double z = 0) {
  return ContactVertex({x, y, z}, {x, y, z}, {0, 0, 1}, {x, y + 3, z + 3}, {0, -1, 0});
}

TEST(TafBestEndJoin, PicksTheEndPairWithinReach) {
  struct Case {
    const char* name;
    double bx0, bx1, bz;  // b from (bx0, 0, bz) to (bx1, 0, bz); a runs from 0 to 1
    int32_t joinCase;
  };
  const double t = 0.1;
  const std::vector<Case> cases = {
      {"end to start", 1.05, 2, 0, 0},      {"end to end", 2, 1.05, 0, 1},
      {"start to start", -0.05, -1, 0, 2},  {"start to end", -1, -0.05, 0, 3},
      {"too far", 1.2, 2, 0, -1},           {"above within 5 t in 3D", 1.05, 2, 0.4, 0},
      {"above beyond 5 t", 1.05, 2, 0.6, -1},
  };
  for (const Case& c : cases) {
    TRACE_t* a = MakeContactTrace({FloorWall(0, 0), FloorWall(1, 0)});
    TRACE_t* b = MakeContactTrace({FloorWall(c.bx0, 0, c.bz), FloorWall(c.bx1, 0, c.bz)});
    RingPtr ownA(a), ownB(b);
    for (int32_t mode : {0, 1}) {
      int32_t joinCase = 9, score = 9;
      double distance = 0, value = 0;
      EXPECT_EQ(TafBestEndJoin(&a, &b, mode, t, &joinCase, &distance, &score, &value), 0);
      EXPECT_EQ(joinCase, c.joinCase) << c.name << " mode " << mode;
      if (c.joinCase >= 0) {
        EXPECT_EQ(score, mode == 0 ? 1 : 3) << c.name;
        EXPECT_DOUBLE_EQ(value, 1);
      }
    }
  }
}

// ---- Primitives -------------------------------------------------------------

// Floor-wall vertices along +x whose sides are swapped when flipped.
TRACEVERTEX_t Sided(double x, bool flipped) {
  TRACEVERTEX_t v = FloorWall(x, 0);
  if (flipped) {
    std::swap(v.pointA, v.pointB);
    std::swap(v.vectorA, v.vectorB);
  }
  return v;
}

bool SidesConsistent(const TRACE_t* trace) {
  const std::vector<TRACEVERTEX_t> v = TraceVertices(trace);
  for (size_t k = 1; k < v.size(); ++k) {
    if (MathDot(MathSub(v[k].pointB, v[k].pointA), MathSub(v[k - 1].pointB, v[k - 1].pointA)) < 0) return false;
  }
  return true;
}

TEST(TafContactTrace, SidesSwappedFromSomeVertexOnComeOutConsistent) {
  // Two pieces of one boundary, the second with its sides swapped, and a
  // swapped crossing inserted into the first.
  TRACE_t* first = MakeContactTrace({Sided(0, false), Sided(2, false)});
  TRACE_t* second = MakeContactTrace({Sided(3, true), Sided(4, true), Sided(5, true)});
  RingPtr ownFirst(first);
  TRACEVERTEX_t crossing = Sided(1, true);
  ASSERT_EQ(TafInsertVertexAfter(nullptr, first, &crossing, first->first), 0);
  EXPECT_TRUE(SidesConsistent(first));
  ASSERT_EQ(TafJoinTracesKeepSides(&second, &first), 0);
  EXPECT_EQ(second, nullptr);
  ASSERT_EQ(RingCount(first), 6);
  // The joined trace's first part was swapped to match the appended one.
  EXPECT_TRUE(SidesConsistent(first));
  EXPECT_EQ(TraceVertices(first)[5].x, 5);

  TRACE_t* empty = nullptr;
  ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &empty), 0);
  RingPtr ownEmpty(empty);
  TRACE_t* target = first;
  EXPECT_EQ(TafJoinTracesKeepSides(&empty, &target), -2);
  EXPECT_EQ(TafJoinTracesKeepSides(&target, &empty), -2);
  EXPECT_EQ(RingCount(first), 6);
}

TEST(TafTraceSideDirection, CountsSegmentsOfAtLeast0001) {
  // Side A on the right of travel (y < 0) along +x.
  std::vector<TRACEVERTEX_t> v;
  for (double x : {0.0, 1.0, 2.0, 2.0005}) v.push_back(ContactVertex({x, 0, 0}, {x, -1, 0}, {}, {x, 1, 0}, {}));
  RingPtr trace(MakeContactTrace(v));
  int32_t direction = 0;
  EXPECT_EQ(TafTraceSideDirection(0, trace.get(), &direction), 0);
  EXPECT_EQ(direction, 1);
  EXPECT_EQ(TafTraceSideDirection(1, trace.get(), &direction), 0);
  EXPECT_EQ(direction, -1);
  EXPECT_EQ(TafTraceSideDirection(1, nullptr, &direction), 0);
  EXPECT_EQ(direction, 1);

  // Orienting puts the higher side on the right; equal counts change nothing.
  for (TRACEVERTEX_t& vertex : v) vertex.pointB.z = 2;
  TRACE_t* higherLeft = MakeContactTrace(v);
  TRACELISTNODE_t* list = nullptr;
  ASSERT_EQ(TraceListAppendTrace(higherLeft, &list), 0);
  TraceListPtr ownList(list);
  EXPECT_EQ(TafOrientTracesBySides(list), 0);
  EXPECT_EQ(TraceVertices(higherLeft).front().x, 2.0005);
  std::vector<TRACEVERTEX_t> tie = {ContactVertex({0, 0, 0}, {0, -1, 0}, {}, {0, 1, 1}, {}),
                                    ContactVertex({1, 0, 0}, {1, 1, 0}, {}, {1, -1, 1}, {}),
                                    ContactVertex({2, 0, 0}, {2, 1, 0}, {}, {2, -1, 1}, {})};
  TRACE_t* even = MakeContactTrace(tie);
  ASSERT_EQ(TraceListAppendTrace(even, &list), 0);
  EXPECT_EQ(TafOrientTracesBySides(list), 0);
  EXPECT_EQ(TraceVertices(even).front().x, 0);
  EXPECT_EQ(TafOrientTracesBySides(nullptr), 0);
}

TEST(TafVertexRedundant, WithinTheToleranceOfBothNeighbours) {
  const double tol = 0.5;
  const TRACEVERTEX_t prev = FloorWall(0, 0), at = FloorWall(0.5, 0), next = FloorWall(1, 0), far = FloorWall(1.1, 0);
  EXPECT_EQ(TafVertexRedundant(const_cast<double*>(&tol), &at, &prev, &next), 1);
  EXPECT_EQ(TafVertexRedundant(const_cast<double*>(&tol), &at, &prev, &far), 0);
  TRACEVERTEX_t sideOff = at;
  sideOff.pointB.z += 0.6;
  EXPECT_EQ(TafVertexRedundant(const_cast<double*>(&tol), &sideOff, &prev, &next), 0);
  EXPECT_EQ(TafVertexRedundant(nullptr, &at, &prev, &next), 0);
  int32_t flag = -1;
  EXPECT_EQ(TafVertexOffChord(&tol, &prev, &next, &sideOff, &flag), 0);
  EXPECT_EQ(flag, 0);
}

// ---- Joining ---------------------------------------------------------------

TRACELISTNODE_t* ListOf(const std::vector<TRACE_t*>& traces) {
  TRACELISTNODE_t* list = nullptr;
  for (TRACE_t* t : traces) EXPECT_EQ(TraceListAppendTrace(t, &list), 0);
  return list;
}

TAFENDREC_t EndRecord(int32_t column, int32_t row, const TRACEVERTEX_t& v, int32_t count) {
  TAFENDREC_t e{};
  e.column = column;
  e.row = row;
  e.count = count;
  e.x = v.x;
  e.y = v.y;
  e.z = v.z;
  e.vectorA[0] = v.vectorA.x, e.vectorA[1] = v.vectorA.y, e.vectorA[2] = v.vectorA.z;
  e.vectorB[0] = v.vectorB.x, e.vectorB[1] = v.vectorB.y, e.vectorB[2] = v.vectorB.z;
  return e;
}

TEST(TafJoinJunctionEnds, SameCellOnlyAndClosingOneTrace) {
  struct Case {
    const char* name;
    int32_t secondColumn;
    int32_t traces;
  };
  for (const Case& c : std::vector<Case>{{"same cell", 4, 1}, {"neighbouring cell", 5, 2}}) {
    TRACE_t* a = MakeContactTrace({FloorWall(0, 0), FloorWall(1, 0)});
    TRACE_t* b = MakeContactTrace({FloorWall(1.2, 0), FloorWall(2, 0)});
    TRACELISTNODE_t* list = ListOf({a, b});
    TraceListPtr owner(list);
    ARRAY_t* ends = nullptr;
    ASSERT_EQ(ArrayCreate(sizeof(TAFENDREC_t), 4, 4, &ends), 0);
    ArrayPtr ownEnds(ends);
    const TAFENDREC_t r = EndRecord(4, 0, FloorWall(1, 0), 2), s = EndRecord(c.secondColumn, 0, FloorWall(1.2, 0), 2);
    ASSERT_EQ(ArrayAppend(&r, ends), 0);
    ASSERT_EQ(ArrayAppend(&s, ends), 0);
    EXPECT_EQ(TafJoinJunctionEnds(0.5, ends, &list), 0);
    owner.release();
    owner.reset(list);
    EXPECT_EQ(TraceListCount(list), c.traces) << c.name;
    if (c.traces == 1) {
      EXPECT_EQ(RingCount(list->trace), 4);
    }
  }
  // Both ends of one trace in one cell: the trace is closed.
  TRACE_t* u = MakeContactTrace({FloorWall(0, 0), FloorWall(0, 1), FloorWall(0.1, 1), FloorWall(0.1, 0.1)});
  TRACELISTNODE_t* list = ListOf({u});
  TraceListPtr owner(list);
  ARRAY_t* ends = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(TAFENDREC_t), 4, 4, &ends), 0);
  ArrayPtr ownEnds(ends);
  const TAFENDREC_t r = EndRecord(0, 0, FloorWall(0.1, 0.1), 4), s = EndRecord(0, 0, FloorWall(0, 0), 4);
  ASSERT_EQ(ArrayAppend(&r, ends), 0);
  ASSERT_EQ(ArrayAppend(&s, ends), 0);
  EXPECT_EQ(TafJoinJunctionEnds(0.5, ends, &list), 0);
  EXPECT_EQ(RingCount(u), 5);
  EXPECT_EQ(TraceIsClosed(u), 1);
}

TEST(TafJoinOpenTraces, ShortFirstLongOnlyInPassOneAndBadInput) {
  ScopedErrorRecorder errors;
  TRACELISTNODE_t* none = nullptr;
  EXPECT_EQ(TafJoinOpenTraces(nullptr, 0, 0.1, &none), -2);
  EXPECT_EQ(TafJoinOpenTraces(nullptr, 0, 0.1, nullptr), -2);

  // A long open trace (5 segments) and a short one continuing it.
  std::vector<TRACEVERTEX_t> longVertices;
  for (int32_t k = 0; k <= 5; ++k) longVertices.push_back(FloorWall(k, 0));
  TRACE_t* longTrace = MakeContactTrace(longVertices);
  TRACE_t* shortTrace = MakeContactTrace({Sided(5.05, true), Sided(6, true)});
  TRACE_t* farTrace = MakeContactTrace({FloorWall(20, 0), FloorWall(21, 0)});
  TRACELISTNODE_t* list = ListOf({longTrace, shortTrace, farTrace});
  TraceListPtr owner(list);
  EXPECT_EQ(TafJoinOpenTraces(nullptr, 1, 0.1, &list), 0);
  owner.release();
  owner.reset(list);
  ASSERT_EQ(TraceListCount(list), 2);
  EXPECT_EQ(RingCount(list->trace), 8);
  EXPECT_TRUE(SidesConsistent(list->trace));

  // A cancel before the first join: -20, nothing joined.
  TRACELISTNODE_t* second = ListOf({MakeContactTrace({FloorWall(0, 0), FloorWall(1, 0)}),
                                    MakeContactTrace({FloorWall(1.01, 0), FloorWall(2, 0)})});
  TraceListPtr ownSecond(second);
  FakeProgressMonitor cancel(1);
  EXPECT_EQ(TafJoinOpenTraces(&cancel, 0, 0.1, &second), -20);
  EXPECT_EQ(TraceListCount(second), 2);
}

// A probe that answers from a script: each call returns the next crossing
// (found) or 0 when the script ends.
struct ScriptedProbe {
  std::vector<TRACEVERTEX_t> answers;
  size_t next = 0;
};
ScriptedProbe* g_script = nullptr;

int32_t Scripted(TAFSCANCTX_t*, const POINT3_t*, const POINT3_t*, const POINT3_t*, const POINT3_t*,
                 TRACEVERTEX_t* record) {
  if (g_script == nullptr || g_script->next >= g_script->answers.size()) return 0;
  *record = g_script->answers[g_script->next++];
  return 1;
}

TEST(TafJoinAtJunctions, EmptyListAndExtensionsWithTheLoweredEnd) {
  ScopedErrorRecorder errors;
  TRACELISTNODE_t* none = nullptr;
  TRACEVERTEX_t work{};
  EXPECT_EQ(TafJoinAtJunctions(1, 0, nullptr, nullptr, Scripted, nullptr, TafInsertVertexAfter, &work, &none), -9);

  // A valley trace along +x whose end vertex has differing sides; the probe
  // first finds a continuation, then a crossing whose sides changed and
  // which lies lower by drop.
  ScanRig rig({FlatTriangles(2, 10, 0)}, BallSpec(6), kTol);
  ContactScan scan(rig);
  const double c30 = 0.8660254037844386;
  auto valley = [&](double x, double z) {
    return ContactVertex({x, 0, z}, {x, -1, z + 1}, {0, 0.5, c30}, {x, 1, z + 1}, {0, -0.5, c30});
  };
  auto changed = [&](double x, double z) {
    return ContactVertex({x, 0, z}, {x, -1, z + 1}, {1, 0, 0}, {x, 1, z + 1}, {-1, 0, 0});
  };
  struct Case {
    const char* name;
    double drop;
    int32_t vertices;  // after the extension
  };
  for (const Case& c : std::vector<Case>{{"within the inside tolerance", 0.008, 5}, {"a gouge", 0.04, 4}}) {
    TRACELISTNODE_t* list = ListOf({MakeContactTrace({valley(0, 0), valley(1, 0)})});
    TraceListPtr owner(list);
    ScriptedProbe script;
    script.answers = {valley(1.05, 0), valley(1.1, 0), changed(1.15, -c.drop)};
    g_script = &script;
    // The start end gets no answer (the script is used up by the end first:
    // direction 0 extends the end).
    EXPECT_EQ(TafJoinAtJunctions(1, 0, nullptr, scan.Ctx(), Scripted, nullptr, TafInsertVertexAfter, &work, &list),
              0);
    g_script = nullptr;
    const std::vector<TRACEVERTEX_t> v = TraceVertices(list->trace);
    ASSERT_EQ(static_cast<int32_t>(v.size()), c.vertices) << c.name;
    // No end lies lower than the drop height at its XY by more than the
    // inside tolerance: here the valley is flat at z = 0.
    EXPECT_GE(v.back().z, -rig.Context()->insideTolerance) << c.name;
  }
}

// ---- Against the part ---------------------------------------------------

struct ToolCase {
  const char* name;
  MillSpec spec;
};
const std::vector<ToolCase> kTools = {
    {"ball 6", BallSpec(6)}, {"flat 6", {MILL_FLAT, 6, 0, 20, 60, 0, 20}}, {"corner 6/1", BullSpec(6, 1)}};

// Scans lines across the boundary and checks every crossing against the
// analytic tip line (XY), the brute-force drop (Z, no gouge and no lift)
// and the faces (points A and B).
template <class Faces>
void CheckCrossings(const std::vector<Triangle>& part, const std::vector<std::pair<POINT3_t, POINT3_t>>& lines,
                    const std::function<double(const MILLTOOL_t&, const POINT3_t&)>& lineDistance, Faces onFace,
                    size_t expectedPerLine) {
  for (const ToolCase& tc : kTools) {
    ScanRig rig({part}, tc.spec, kTol);
    DropPart brute({part});
    ContactScan scan(rig);
    const MACHCTX_t& context = *rig.Context();
    for (const auto& [start, end] : lines) {
      ASSERT_EQ(scan.ScanLine(start, end), 0);
      const std::vector<TRACEVERTEX_t> records = scan.Records();
      EXPECT_EQ(records.size(), expectedPerLine) << tc.name;
      for (const TRACEVERTEX_t& r : records) {
        const POINT3_t p = TraceVertexPoint(&r);
        EXPECT_LE(lineDistance(*context.tool, p), kTol) << tc.name << " at " << p.x << ", " << p.y;
        const double drop = brute.BruteDrop(*context.tool, p.x, p.y);
        EXPECT_GE(p.z, drop - context.insideTolerance) << tc.name;
        EXPECT_LE(p.z, drop + context.outsideTolerance) << tc.name;
        // The corner rule carries the outer contacts along with the tip to
        // the lower position of the pair, on the elements they touch.
        EXPECT_TRUE(onFace(r.pointA, 1e-6) && onFace(r.pointB, 1e-6))
            << tc.name << " at " << p.x << ", " << p.y << ", " << p.z;
        EXPECT_LT(MathDot(MathSub(r.pointB, r.pointA), MathSub(r.pointB, r.pointA)), 1e9);
      }
    }
  }
}

TEST(TafScanAcceptance, VGrooveCrossingsOnTheTipLine) {
  const double slope = std::tan(30 * MATH_PI / 180);
  std::vector<std::pair<POINT3_t, POINT3_t>> lines;
  for (double y : {-5.0, -1.3, 0.0, 2.7}) lines.push_back({{-8, y, 0}, {8, y, 0}});
  lines.push_back({{-8, -6, 0}, {8, 6, 0}});  // a slanted line
  CheckCrossings(
      VGrooveAtAngle(8, 20, 30), lines,
      [](const MILLTOOL_t& tool, const POINT3_t& p) {
        return std::hypot(p.x, p.z - VGrooveTipHeight(tool, 30) + (tool.offsetAllowance));
      },
      [slope](const POINT3_t& q, double tol) { return std::fabs(q.z - slope * std::fabs(q.x)) <= tol; }, 1);
}

TEST(TafScanAcceptance, LStepAndPocketCrossingsAtTheWallFoot) {
  // The L step: lines across the wall x = 0 beyond the corner.
  std::vector<std::pair<POINT3_t, POINT3_t>> lines = {{{-6, 6, 0}, {9, 6, 0}}, {{-6, 8, 0}, {9, 8, 0}}};
  auto onL = [](const POINT3_t& q, double tol) {
    const bool floor = std::fabs(q.z) <= tol && q.x >= -tol && q.y >= -tol;
    const bool wall = std::fabs(q.x) <= tol || std::fabs(q.y) <= tol;
    const bool top = std::fabs(q.z - 5) <= tol;
    return floor || wall || top;
  };
  CheckCrossings(
      LStepTriangles(10, 5), lines,
      [](const MILLTOOL_t& tool, const POINT3_t& p) { return std::fabs(p.x - tool.radius); }, onL, 1);
  // The pocket: a line along X at y = 0 meets both end walls.
  auto onPocket = [](const POINT3_t& q, double tol) {
    return std::fabs(q.z - 10) <= tol || std::fabs(std::fabs(q.x) - 15) <= tol || std::fabs(q.z - 20) <= tol;
  };
  CheckCrossings(
      PocketBlockTriangles(), {{{-14.9, 0, 0}, {14.9, 0, 0}}, {{-14.9, 4, 0}, {14.9, 4, 0}}},
      [](const MILLTOOL_t& tool, const POINT3_t& p) { return std::fabs(std::fabs(p.x) - (15 - tool.radius)); },
      onPocket, 2);
}

// A contact trace along the groove by probes across it at every y.
TRACE_t* GrooveTrace(ContactScan* scan, double y0, double y1, double step) {
  std::vector<TRACEVERTEX_t> vertices;
  for (double y = y0; y <= y1 + 1e-9; y += step) {
    TRACEVERTEX_t record{};
    const POINT3_t a{0, y - 1, 0}, b{0, y + 1, 0}, s{-1, y, 0}, e{1, y, 0};
    EXPECT_EQ(TafScanProbeCrossing(scan->Ctx(), &a, &b, &s, &e, &record), 1) << y;
    vertices.push_back(record);
  }
  TRACE_t* trace = MakeContactTrace({vertices.front()});
  for (size_t k = 1; k < vertices.size(); ++k) {
    EXPECT_EQ(TafInsertVertexAfter(nullptr, trace, &vertices[k], BsListPrev(trace->first)), 0);
  }
  return trace;
}

TEST(TafUpdateTraceContacts, KeepsPositionsAndContactsOnTheFaces) {
  const double slope = std::tan(30 * MATH_PI / 180);
  for (const ToolCase& tc : kTools) {
    ScanRig rig({VGrooveAtAngle(8, 20, 30)}, tc.spec, kTol);
    ContactScan scan(rig);
    TRACE_t* trace = GrooveTrace(&scan, -4, 4, 1);
    // Spoil the contacts of one vertex: the update measures them again.
    RINGNODE_t* third = BsListNext(BsListNext(trace->first));
    TraceNodeVertex(third)->pointA.z += 0.001;
    TRACELISTNODE_t* list = ListOf({trace});
    TraceListPtr owner(list);
    const std::vector<TRACEVERTEX_t> old = TraceVertices(trace);
    ASSERT_EQ(TafUpdateTraceContacts(rig.Context(), list), 0);
    const std::vector<TRACEVERTEX_t> now = TraceVertices(trace);
    ASSERT_EQ(now.size(), old.size()) << tc.name;
    for (size_t k = 0; k < now.size(); ++k) {
      EXPECT_EQ(now[k].x, old[k].x);
      EXPECT_EQ(now[k].y, old[k].y);
      EXPECT_EQ(now[k].z, old[k].z);
      EXPECT_NEAR(now[k].pointA.z, slope * std::fabs(now[k].pointA.x), 1e-6) << tc.name;
      EXPECT_NEAR(now[k].pointB.z, slope * std::fabs(now[k].pointB.x), 1e-6) << tc.name;
    }
  }
}

TEST(TafUpdateTraceContacts, OneVertexTracesNullListsAndLostContacts) {
  ScanRig rig({VGrooveAtAngle(8, 20, 30)}, BallSpec(6), kTol);
  EXPECT_EQ(TafUpdateTraceContacts(rig.Context(), nullptr), 0);
  const TRACEVERTEX_t lone = FloorWall(3, 3);
  // A vertex far off the groove finds no crossing and is removed; a
  // one-vertex trace passes unchanged.
  TRACE_t* single = MakeContactTrace({lone});
  ContactScan scan(rig);
  TRACE_t* trace = GrooveTrace(&scan, 0, 2, 1);
  TRACEVERTEX_t stray = *TraceNodeVertex(BsListPrev(trace->first));
  stray.x = 5;
  stray.y = 3;
  ASSERT_EQ(RingAppend(trace, &stray), 0);
  TRACELISTNODE_t* list = ListOf({single, trace});
  TraceListPtr owner(list);
  ASSERT_EQ(TafUpdateTraceContacts(rig.Context(), list), 0);
  EXPECT_EQ(RingCount(single), 1);
  EXPECT_EQ(TraceVertices(single)[0].x, 3);
  EXPECT_EQ(RingCount(trace), 3);
  EXPECT_EQ(TafUpdateTraceContacts(nullptr, list), -2);
}

// Refinement: neighbours' contacts within the ball width except pairs
// ended by the bound; no position of the original vertices moves.
TEST(TafProjectTraceList, RefinesPocketCornerTracesWithinTheBallWidth) {
  for (const ToolCase& tc : kTools) {
    ScanRig rig({PocketBlockTriangles()}, tc.spec, kTol);
    const double r = rig.Context()->tool->radius;
    // The tip line along the pocket's floor around the corner (15 - r, 10 - r):
    // along the wall y = -10 then up the wall x = 15.
    const double cx = 15 - r, cy = 10 - r, z = 10 + rig.Context()->tool->offsetAllowance;
    const TRACEVERTEX_t a = ContactVertex({cx - 4, -cy, z}, {cx - 4, -cy, 10}, {0, 0, 1}, {cx - 4, -10, z + 1},
                                          {0, 1, 0});
    const TRACEVERTEX_t b = ContactVertex({cx, -cy + 4, z}, {cx, -cy + 4, 10}, {0, 0, 1}, {15, -cy + 4, z + 1},
                                          {-1, 0, 0});
    TRACE_t* trace = MakeContactTrace({a, b});
    TRACELISTNODE_t* list = ListOf({trace});
    TraceListPtr owner(list);
    ASSERT_EQ(TafProjectTraceList(rig.Context(), 2, list), 0) << tc.name;
    const std::vector<TRACEVERTEX_t> v = TraceVertices(trace);
    EXPECT_GT(v.size(), 2u) << tc.name;
    EXPECT_EQ(v.front().x, a.x);
    EXPECT_EQ(v.back().y, b.y);
    double width = 0;
    ASSERT_EQ(MToolGetBallWidthAtDepth(rig.Context()->tool, kTol, &width), 0);
    // Where the contact offsets turn (round the corner), neighbours' contacts
    // lie within the ball width unless the bound ended the pair.
    for (size_t k = 1; k < v.size(); ++k) {
      const bool bounded = MathDistance(TraceVertexPoint(&v[k]), TraceVertexPoint(&v[k - 1])) <= kTol;
      int32_t turn = 0;
      TafSideContactsTurn(&v[k - 1], &v[k], 1, 1, &turn);
      if (bounded || v.size() >= 22 || turn == 0) continue;
      EXPECT_LE(std::min(MathDistance(v[k].pointA, v[k - 1].pointA), MathDistance(v[k].pointB, v[k - 1].pointB)),
                width + 1e-9)
          << tc.name << " pair " << k;
    }
  }
}

TEST(TafRefineContactTrace, TheBoundEndsPairsWhoseContactsNeverShrink) {
  // A tapered ball has ball width 0: every pair asks for a vertex, and
  // only the bound ends the refinement.
  ScanRig rig({FlatTriangles(2, 10, 0)}, {MILL_TAPER_BALL, 0, 3, 20, 60, 10, 20}, kTol);
  double width = -1;
  ASSERT_EQ(MToolGetBallWidthAtDepth(rig.Context()->tool, kTol, &width), 0);
  EXPECT_EQ(width, 0);
  // Contacts on the two sides of a sharp edge: the sides jump between the
  // vertices, so the contact distance of midpoints does not shrink to 0.
  const TRACEVERTEX_t a = ContactVertex({0, 0, 0}, {0, -1, 1}, {0, 0.7071067811865476, 0.7071067811865476},
                                        {0, 1, 1}, {0, -0.7071067811865476, 0.7071067811865476});
  const TRACEVERTEX_t b = ContactVertex({2, 0, 0}, {2, -1, 0.2}, {1, 0, 0}, {2, 1, 0.2}, {-1, 0, 0});
  RingPtr trace(MakeContactTrace({a, b}));
  ContactScan scan(rig);
  ASSERT_EQ(TafRefineContactTrace(width, scan.Ctx(), 2, trace.get()), 0);
  EXPECT_LE(RingCount(trace.get()), 22);
  EXPECT_GT(RingCount(trace.get()), 2);
  const std::vector<TRACEVERTEX_t> v = TraceVertices(trace.get());
  EXPECT_EQ(v.front().x, 0);
  EXPECT_EQ(v.back().x, 2);

  // Positions within the tolerance are left alone.
  TRACEVERTEX_t near = b;
  near.x = 0.005;
  RingPtr close(MakeContactTrace({a, near}));
  ASSERT_EQ(TafRefineContactTrace(width, scan.Ctx(), 2, close.get()), 0);
  EXPECT_EQ(RingCount(close.get()), 2);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TafRefineContactTrace(width, nullptr, 2, close.get()), -2);
  EXPECT_EQ(TafProjectTraceList(rig.Context(), 2, nullptr), 0);
}

TEST(TafSideContactsTurn, Above95Degrees) {
  auto at = [](double degrees) {
    const double a = degrees * MATH_PI / 180;
    return ContactVertex({0, 0, 0}, {std::cos(a), std::sin(a), 0}, {}, {0, 0, 1}, {});
  };
  struct Case {
    double degrees;
    int32_t flag;
  };
  for (const Case& c : std::vector<Case>{{9, 0}, {10, 1}, {90, 1}, {180, 0}}) {
    const TRACEVERTEX_t a = at(0), b = at(c.degrees);
    int32_t flag = -1;
    TafSideContactsTurn(&a, &b, 1, 1, &flag);
    EXPECT_EQ(flag, c.flag) << c.degrees;
    TafSideContactsTurn(&a, &b, 0, 1, &flag);
    EXPECT_EQ(flag, 0) << c.degrees;
  }
}

// ---- Variants ----------------------------------------------------------------

TEST(TafVertexTurnKind, ByTheAngleAtTheVertex) {
  struct Case {
    double qx, qy;
    int32_t kind;
  };
  const TRACEVERTEX_t v = FloorWall(0, 0), p = FloorWall(-1, 0);
  for (const Case& c : std::vector<Case>{{1, 0, 2},                   // straight on: 180 degrees
                                         {-1, 0.02, 0},               // folded back within 2 degrees
                                         {0, 1, 1},                   // a right angle
                                         {1, 0.1, 2},                 // 174 degrees
                                         {5e-7, 0, 0}}) {             // too short
    const TRACEVERTEX_t q = FloorWall(c.qx, c.qy);
    int32_t kind = -1;
    TafVertexTurnKind(&v, &p, &q, &kind);
    EXPECT_EQ(kind, c.kind) << c.qx << " " << c.qy;
  }
}

TEST(TafNearestEndPair, StrictlyNearerCasesWin) {
  RingPtr a(MakeContactTrace({FloorWall(0, 0), FloorWall(1, 0)}));
  struct Case {
    double b0, b1;
    int32_t joinCase;
    double distance;
  };
  for (const Case& c : std::vector<Case>{{1.5, 3, 0, 0.5}, {3, 1.25, 1, 0.25}, {-0.5, -3, 2, 0.5},
                                         {-3, -0.25, 3, 0.25}, {2e5, 3e5, -1, 1e5}}) {
    RingPtr b(MakeContactTrace({FloorWall(c.b0, 0), FloorWall(c.b1, 0)}));
    POINT3_t p{}, q{};
    int32_t joinCase = 9;
    double distance = 0;
    ASSERT_EQ(TafNearestEndPair(a.get(), b.get(), &p, &q, &joinCase, &distance), 0);
    EXPECT_EQ(joinCase, c.joinCase) << c.b0;
    EXPECT_DOUBLE_EQ(distance, c.distance) << c.b0;
  }
}

TRACEVERTEX_t Tagged(double x, double y, int32_t column, int32_t row) {
  TRACEVERTEX_t v = FloorWall(x, y);
  v.tagA = column;
  v.tagB = row;
  return v;
}

TEST(TafSplitClosedTraces, ClosedAndNearlyClosedTracesMove) {
  // A U whose ends lie in neighbouring cells and whose end chord runs
  // against its start: effectively closed. The same U with far tags is not.
  const std::vector<TRACEVERTEX_t> u = {Tagged(0, 0, 0, 0), Tagged(0, -1, 0, 1), Tagged(1, -1, 1, 1),
                                        Tagged(0.5, 0.5, 1, 0)};
  std::vector<TRACEVERTEX_t> farTags = u;
  farTags.back().tagA = 5;
  std::vector<TRACEVERTEX_t> closed = u;
  closed.push_back(u.front());
  TRACE_t* effective = MakeContactTrace(u);
  TRACE_t* open = MakeContactTrace(farTags);
  TRACE_t* loop = MakeContactTrace(closed);
  EXPECT_EQ(TafTraceIsEffectivelyClosed(effective), 1);
  EXPECT_EQ(TafTraceIsEffectivelyClosed(open), 0);
  EXPECT_EQ(TafTraceIsEffectivelyClosed(loop), 1);
  TRACELISTNODE_t* source = ListOf({effective, open, loop});
  TRACELISTNODE_t* done = nullptr;
  TraceListPtr ownSource(source);
  ASSERT_EQ(TafSplitClosedTraces(&source, &done), 0);
  ownSource.release();
  ownSource.reset(source);
  TraceListPtr ownDone(done);
  EXPECT_EQ(TraceListCount(source), 1);
  EXPECT_EQ(source->trace, open);
  EXPECT_EQ(TraceListCount(done), 2);
}

TEST(TafJoinNearTraces, JoinsSingleNeighboursAtEitherEnd) {
  TRACE_t* middle = MakeContactTrace({FloorWall(0, 0), FloorWall(1, 0)});
  TRACE_t* after = MakeContactTrace({FloorWall(2, 0), FloorWall(1.05, 0)});     // reversed, at the end
  TRACE_t* before = MakeContactTrace({Sided(-1, true), Sided(-0.05, true)});  // at the start, sides swapped
  TRACE_t* far = MakeContactTrace({FloorWall(10, 0), FloorWall(11, 0)});
  TRACELISTNODE_t* list = ListOf({middle, after, before, far});
  TraceListPtr owner(list);
  ASSERT_EQ(TafJoinNearTraces(0.1, &list), 0);
  owner.release();
  owner.reset(list);
  ASSERT_EQ(TraceListCount(list), 2);
  const std::vector<TRACEVERTEX_t> joined = TraceVertices(list->trace);
  ASSERT_EQ(joined.size(), 6u);
  EXPECT_EQ(joined.front().x, -1);
  EXPECT_EQ(joined.back().x, 2);
  EXPECT_TRUE(SidesConsistent(list->trace));
  TRACELISTNODE_t* none = nullptr;
  EXPECT_EQ(TafJoinNearTraces(0.1, &none), 0);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TafJoinNearTraces(0.1, nullptr), -2);
}

TEST(TafGatherTracesAtStarts, OneTraceTakesTheSourceOthersDropIt) {
  struct Case {
    const char* name;
    int32_t nearTraces;
    int32_t sourceJoined;
  };
  for (const Case& c : std::vector<Case>{{"none", 0, 0}, {"one", 1, 1}, {"two", 2, 0}, {"three", 3, 0}}) {
    std::vector<TRACE_t*> traces = {MakeContactTrace({FloorWall(20, 0), FloorWall(21, 0)}),
                                    MakeContactTrace({FloorWall(30, 0), FloorWall(31, 0)})};
    for (int32_t k = 0; k < c.nearTraces; ++k) {
      traces.push_back(MakeContactTrace({FloorWall(-1, k), FloorWall(0, 0.01 * k)}));
    }
    TRACELISTNODE_t* list = ListOf(traces);
    TraceListPtr owner(list);
    TRACELISTNODE_t* sources = ListOf({MakeContactTrace({FloorWall(0, 0), FloorWall(0, -1), FloorWall(0, -2)})});
    int32_t before = 0;
    for (TRACE_t* t : traces) before += RingCount(t);
    ASSERT_EQ(TafGatherTracesAtStarts(0.05, &sources, &list), 0) << c.name;
    EXPECT_EQ(sources, nullptr) << c.name;
    EXPECT_EQ(TraceListCount(list), 2 + c.nearTraces) << c.name;
    int32_t after = 0;
    TRACELISTNODE_t* node = list;
    do {
      after += RingCount(node->trace);
      node = BsListNext(node);
    } while (node != list);
    // The source's three vertices less the shared start point join the list.
    EXPECT_EQ(after, before + (c.sourceJoined != 0 ? 2 : 0)) << c.name;
  }
  TRACELISTNODE_t* empty = nullptr;
  ScopedErrorRecorder errors;
  EXPECT_EQ(TafGatherTracesAtStarts(0.05, nullptr, &empty), -2);
}

}  // namespace

TEST(TafNestChainPrecedes, InsideBySenseElseByTheHigherStart) {
  RingPtr bigCcw(RectangleTrace(-5, -5, 20, 20, true)), smallCcw(RectangleTrace(0, 0, 10, 10, true));
  RingPtr bigCw(RectangleTrace(-5, -5, 20, 20, false)), smallCw(RectangleTrace(0, 0, 10, 10, false));
  RingPtr low(RectangleTrace(40, 0, 50, 10, true, 1)), high(RectangleTrace(60, 0, 70, 10, true, 5));
  RingPtr root(RectangleTrace(80, 0, 90, 10, true, 0)), child(RectangleTrace(82, 2, 84, 4, true, 9));
  auto nest = [](TRACE_t* trace) {
    TRACENEST_t n{};
    n.trace = trace;
    return n;
  };
  TRACENEST_t nBigCcw = nest(bigCcw.get()), nSmallCcw = nest(smallCcw.get()), nBigCw = nest(bigCw.get()),
              nSmallCw = nest(smallCw.get()), nLow = nest(low.get()), nHigh = nest(high.get()),
              nRoot = nest(root.get()), nChild = nest(child.get());
  nRoot.children = &nChild;  // the chain's innermost nest starts at z 9
  struct Case {
    const TRACENEST_t* a;
    const TRACENEST_t* b;
    int32_t precedes;
  };
  const std::vector<Case> cases = {
      {&nSmallCcw, &nBigCcw, 1},  // inside, both counter-clockwise
      {&nBigCcw, &nSmallCcw, 0},
      {&nBigCw, &nSmallCw, 1},  // the inner clockwise one comes later
      {&nSmallCw, &nBigCw, 0},
      {&nLow, &nHigh, 1},  // apart: the lower start first
      {&nHigh, &nLow, 0},
      {&nRoot, &nHigh, 0},  // the child's start at 9 lies above 5
      {&nHigh, &nRoot, 1},
      {nullptr, &nLow, 0},
      {&nLow, nullptr, 0},
  };
  for (size_t k = 0; k < cases.size(); ++k) EXPECT_EQ(TafNestChainPrecedes(cases[k].a, cases[k].b), cases[k].precedes) << k;
}

TEST(TafDebugDrawNearEnds, OtherTracesVerticesWithinTwoCellsOfOpenEnds) {
  TRACELISTNODE_t* list = ListOf({MakeContactTrace({Tagged(0, 0, 0, 0), Tagged(5, 0, 5, 0)}),
                                  MakeContactTrace({Tagged(2, 2, 2, 2), Tagged(3, 3, 3, 3), Tagged(7, 1, 7, 1)})});
  TraceListPtr own(list);
  TafDebugDrawNearEnds(list);  // no sink: nothing happens
  ScopedRecordingSink sink;
  TafDebugDrawNearEnds(list);
  const std::vector<DrawRecord> expected = {{"Point", 4, {{2, 2, 0}}},
                                            {"Point", 4, {{7, 1, 0}}},
                                            {"Point", 4, {{0, 0, 0}}},
                                            {"Point", 4, {{5, 0, 0}}}};
  EXPECT_EQ(sink.Records(), expected);
  TafDebugDrawNearEnds(nullptr);
  EXPECT_EQ(sink.Records().size(), expected.size());
}

TEST(TafDebugDrawTurns, TracesThenTurningAndFoldingVertices) {
  TRACELISTNODE_t* list = ListOf({MakeContactTrace(
      {FloorWall(0, 0), FloorWall(1, 0), FloorWall(1, 1), FloorWall(1, 2), FloorWall(1, 1.5)})});
  TraceListPtr own(list);
  ScopedRecordingSink sink;
  TafDebugDrawTurns(nullptr, list);
  // The trace first in colour 2 (lines among them), then the vertex marks.
  std::vector<DrawRecord> points;
  bool traceFirst = true, sawLine = false;
  for (const DrawRecord& r : sink.Records()) {
    if (r.color == 2) {
      traceFirst = traceFirst && points.empty();
      sawLine = sawLine || r.operation == "Line";
    } else {
      points.push_back(r);
    }
  }
  EXPECT_TRUE(traceFirst);
  EXPECT_TRUE(sawLine);
  // The right angle at (1, 0) turns; (1, 1) runs straight; (1, 2) folds back.
  const std::vector<DrawRecord> expected = {{"Point", 4, {{1, 0, 0}}}, {"Point", 6, {{1, 2, 0}}}};
  EXPECT_EQ(points, expected);
}

// Costs by the summed y of the two end points, or refuses to be asked.
int32_t CostByY(void* sign, const POINT3_t* a, const POINT3_t* b, double* cost) {
  *cost = *static_cast<double*>(sign) * (a->y + b->y);
  return 0;
}
int32_t CostRefused(void*, const POINT3_t*, const POINT3_t*, double*) { return -5; }

TEST(TafJoinTracesByGraph, LowestCostPairAtEachEndAndDuplicatesDropped) {
  struct Case {
    double sign;
    bool withDuplicate;
    std::vector<size_t> vertexCounts;  // of the resulting traces, sorted
  };
  for (const Case& c : std::vector<Case>{{1, false, {2, 4}}, {-1, false, {2, 4}}, {1, true, {2, 4}}}) {
    std::vector<TRACE_t*> traces = {MakeContactTrace({FloorWall(-1, 0), FloorWall(0, 0)}),
                                    MakeContactTrace({FloorWall(0, 0), FloorWall(1, 0)}),
                                    MakeContactTrace({FloorWall(0, 0.001), FloorWall(0, 1)})};
    if (c.withDuplicate) traces.push_back(MakeContactTrace({FloorWall(1, 0), FloorWall(0, 0.002)}));
    TRACELISTNODE_t* list = ListOf(traces);
    double sign = c.sign;
    ASSERT_EQ(TafJoinTracesByGraph(0.01, &sign, CostByY, &list), 0);
    TraceListPtr own(list);
    std::vector<size_t> counts;
    const TRACE_t* joined = nullptr;
    TRACELISTNODE_t* node = list;
    do {
      counts.push_back(RingCount(node->trace));
      if (RingCount(node->trace) == 4) joined = node->trace;  // the joint vertex kept twice
      node = BsListNext(node);
    } while (node != list);
    std::sort(counts.begin(), counts.end());
    EXPECT_EQ(counts, c.vertexCounts) << c.sign;
    ASSERT_NE(joined, nullptr);
    POINT3_t start{}, end{}, tangent{};
    ASSERT_EQ(TraceGetEnds(0, joined, &start, &tangent), 0);
    ASSERT_EQ(TraceGetEnds(1, joined, &end, &tangent), 0);
    // Lowest summed y joins the two pieces along x; the highest takes the
    // piece running up to (0, 1).
    const double topY = std::max(start.y, end.y);
    EXPECT_NEAR(topY, c.sign > 0 ? 0 : 1, 1e-9) << c.sign;
    EXPECT_TRUE(SidesConsistent(joined));
  }
}

TEST(TafJoinTracesByGraph, APairJoinsWithoutAskingLoopsStayBadInput) {
  TRACELISTNODE_t* list = ListOf({MakeContactTrace({FloorWall(0, 0), FloorWall(1, 0)}),
                                  MakeContactTrace({FloorWall(2, 0), FloorWall(1.001, 0)}),
                                  MakeContactTrace({FloorWall(5, 0), FloorWall(6, 0), FloorWall(6, 1), FloorWall(5, 0)})});
  ASSERT_EQ(TafJoinTracesByGraph(0.01, nullptr, CostRefused, &list), 0);
  TraceListPtr own(list);
  ASSERT_EQ(TraceListCount(list), 2);
  EXPECT_EQ(RingCount(list->trace) + RingCount(BsListNext(list)->trace), 8);
  TRACELISTNODE_t* empty = nullptr;
  EXPECT_EQ(TafJoinTracesByGraph(0.01, nullptr, CostRefused, &empty), -2);
  EXPECT_EQ(TafJoinTracesByGraph(0.01, nullptr, CostRefused, nullptr), -2);
}

// ---- The boundary scan --------------------------------------------------------------

namespace {

// A zeroed s-buffer owned for the length of a test.
class ScanBuffer {
 public:
  ScanBuffer() : sbuff_(static_cast<SBUFF_t*>(AllocZeroed(1, sizeof(SBUFF_t)))) {}
  ~ScanBuffer() { (void)SBuffFree(&sbuff_); }
  ScanBuffer(const ScanBuffer&) = delete;
  ScanBuffer& operator=(const ScanBuffer&) = delete;
  SBUFF_t* Get() const { return sbuff_; }

 private:
  SBUFF_t* sbuff_;
};

double DistanceToSegmentXY(const POINT3_t& p, const POINT3_t& a, const POINT3_t& b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double length2 = dx * dx + dy * dy;
  double t = length2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}
double DistanceToPolylineXY(const POINT3_t& p, const std::vector<POINT3_t>& line) {
  double best = 1e300;
  for (size_t k = 0; k + 1 < line.size(); ++k) best = std::min(best, DistanceToSegmentXY(p, line[k], line[k + 1]));
  if (line.size() == 1) best = std::hypot(p.x - line[0].x, p.y - line[0].y);
  return best;
}

// A part with known contact boundaries. line: the analytic tip line of the
// tool (XY polyline at the tip height). checked: the vertices that must lie
// on that line. face: which face a contact normal belongs to. onPart: a
// contact point lies on the part.
struct BoundaryFixture {
  const char* name;
  std::vector<Triangle> part;
  std::function<std::vector<POINT3_t>(const MILLTOOL_t&)> line;
  std::function<bool(const MILLTOOL_t&, const POINT3_t&)> checked;
  std::function<int32_t(const POINT3_t&)> face;
  std::function<bool(const POINT3_t&, double)> onPart;
};

std::vector<BoundaryFixture> BoundaryFixtures() {
  const double slope = std::tan(30 * MATH_PI / 180);
  std::vector<BoundaryFixture> out;
  out.push_back({"V-groove", VGrooveAtAngle(8, 20, 30),
                 [](const MILLTOOL_t& tool) {
                   const double z = VGrooveTipHeight(tool, 30);
                   return std::vector<POINT3_t>{{0, -16, z}, {0, 16, z}};
                 },
                 [](const MILLTOOL_t&, const POINT3_t& p) { return std::fabs(p.y) <= 16; },
                 [](const POINT3_t& n) { return n.x > 0 ? 0 : 1; },
                 [slope](const POINT3_t& q, double tol) { return std::fabs(q.z - slope * std::fabs(q.x)) <= tol; }});
  out.push_back({"L step", LStepTriangles(10, 5),
                 [](const MILLTOOL_t& tool) {
                   const double r = tool.radius;
                   return std::vector<POINT3_t>{{r, 9, 0}, {r, r, 0}, {9, r, 0}};
                 },
                 // The tip line runs at the floor; beyond 9 the tool hangs off the part.
                 [](const MILLTOOL_t&, const POINT3_t& p) {
                   return p.z < 0.5 && p.x <= 9 && p.y <= 9 && p.x >= 0 && p.y >= 0;
                 },
                 [](const POINT3_t& n) { return n.z > 0.5 ? 0 : 1; },
                 [](const POINT3_t& q, double tol) {
                   const bool floor = std::fabs(q.z) <= tol && q.x >= -tol && q.y >= -tol;
                   const bool wall = (std::fabs(q.x) <= tol && q.y >= -tol) || (std::fabs(q.y) <= tol && q.x >= -tol);
                   return floor || (wall && q.z >= -tol && q.z <= 5 + tol) || std::fabs(q.z - 5) <= tol;
                 }});
  out.push_back({"pocket", PocketBlockTriangles(),
                 [](const MILLTOOL_t& tool) {
                   const double x = 15 - tool.radius, y = 10 - tool.radius;
                   return std::vector<POINT3_t>{{-x, -y, 10}, {x, -y, 10}, {x, y, 10}, {-x, y, 10}, {-x, -y, 10}};
                 },
                 [](const MILLTOOL_t&, const POINT3_t& p) { return p.z < 10.5; },
                 [](const POINT3_t& n) { return n.z > 0.5 ? 0 : 1; },
                 [](const POINT3_t& q, double tol) {
                   const bool floor = std::fabs(q.z - 10) <= tol && std::fabs(q.x) <= 15 + tol && std::fabs(q.y) <= 10 + tol;
                   const bool wall = (std::fabs(std::fabs(q.x) - 15) <= tol || std::fabs(std::fabs(q.y) - 10) <= tol) &&
                                     q.z >= 10 - tol && q.z <= 20 + tol;
                   return floor || wall || std::fabs(q.z - 20) <= tol;
                 }});
  return out;
}

// The share of the analytic line (sampled every 0.02) that lies within
// reach (XY) of a trace.
double Coverage(const std::vector<POINT3_t>& line, const std::vector<TRACE_t*>& traces, double reach) {
  std::vector<std::vector<POINT3_t>> polylines;
  for (TRACE_t* t : traces) polylines.push_back(TracePositions(t));
  int32_t samples = 0, covered = 0;
  for (size_t k = 0; k + 1 < line.size(); ++k) {
    const double length = Vec3DistanceXY(line[k], line[k + 1]);
    const int32_t n = std::max(1, static_cast<int32_t>(length / 0.02));
    for (int32_t i = 0; i < n; ++i) {
      const POINT3_t p = Vec3AddScaled(line[k], static_cast<double>(i) / n, MathSub(line[k + 1], line[k]));
      ++samples;
      for (const auto& polyline : polylines) {
        if (DistanceToPolylineXY(p, polyline) <= reach) {
          ++covered;
          break;
        }
      }
    }
  }
  return samples > 0 ? static_cast<double>(covered) / samples : 0;
}

// Segments of at least 0.001 with the higher contact on the right of travel
// minus those with it on the left.
int32_t HigherSideRightBalance(const TRACE_t* trace) {
  const std::vector<TRACEVERTEX_t> v = TraceVertices(trace);
  int32_t balance = 0;
  for (size_t k = 0; k + 1 < v.size(); ++k) {
    const POINT3_t d = MathSub(TraceVertexPoint(&v[k + 1]), TraceVertexPoint(&v[k]));
    if (Vec3LengthXY(d) < 1e-3) continue;
    const POINT3_t& higher = v[k].pointA.z > v[k].pointB.z ? v[k].pointA : v[k].pointB;
    if (std::fabs(v[k].pointA.z - v[k].pointB.z) < 1e-9) continue;
    const POINT3_t c = MathSub(higher, TraceVertexPoint(&v[k]));
    const double cross = d.x * c.y - d.y * c.x;
    balance += cross < 0 ? 1 : -1;
  }
  return balance;
}

}  // namespace

TEST(TafScanBoundaries, TracesFollowTheTipLinesAndTheDropCutter) {
  for (const BoundaryFixture& f : BoundaryFixtures()) {
    for (const ToolCase& tc : kTools) {
      SCOPED_TRACE(std::string(f.name) + ", " + tc.name);
      ScanRig rig({f.part}, tc.spec, kTol);
      DropPart brute({f.part});
      ScanBuffer sbuff;
      TRACELISTNODE_t* list = nullptr;
      ASSERT_EQ(TafScanBoundaries(nullptr, rig.Context(), 0.1, 0, 180, 1, 1, 1.0, sbuff.Get(), nullptr, &list), 0);
      TraceListPtr owner(list);
      const MILLTOOL_t& tool = *rig.Context()->tool;
      const MACHCTX_t& context = *rig.Context();
      const std::vector<POINT3_t> line = f.line(tool);
      // The sides are repaired once (a closed flat-end trace turns its
      // sides at a corner, where their order alone cannot tell them apart);
      // a second repair changes nothing.
      EXPECT_EQ(TafFixContactSides(list), 0);
      std::vector<std::vector<TRACEVERTEX_t>> repaired;
      for (TRACE_t* trace : TraceListTraces(list)) repaired.push_back(TraceVertices(trace));
      EXPECT_EQ(TafFixContactSides(list), 0);
      int32_t checkedVertices = 0;
      size_t index = 0;
      for (TRACE_t* trace : TraceListTraces(list)) {
        std::vector<int32_t> facesA, facesB;
        const std::vector<TRACEVERTEX_t> vertices = TraceVertices(trace);
        for (size_t k = 0; k < vertices.size(); ++k) {
          const TRACEVERTEX_t& v = vertices[k];
          ExpectPointNear(v.pointA, repaired[index][k].pointA);
          const POINT3_t p = TraceVertexPoint(&v);
          // No gouge and no lift anywhere.
          const double drop = brute.BruteDrop(tool, p.x, p.y);
          EXPECT_GE(p.z, drop - context.insideTolerance) << p.x << ", " << p.y;
          EXPECT_LE(p.z, drop + context.outsideTolerance) << p.x << ", " << p.y;
          if (!f.checked(tool, p)) continue;
          ++checkedVertices;
          const double height = line.front().z;
          EXPECT_LE(std::hypot(DistanceToPolylineXY(p, line), p.z - height), kTol) << p.x << ", " << p.y << ", " << p.z;
          EXPECT_TRUE(f.onPart(v.pointA, kTol) && f.onPart(v.pointB, kTol)) << p.x << ", " << p.y;
          facesA.push_back(f.face(v.vectorA));
          facesB.push_back(f.face(v.vectorB));
        }
        ++index;
        // The sides keep to their faces along the trace.
        if (!facesA.empty()) {
          EXPECT_EQ(std::count(facesA.begin(), facesA.end(), facesA.front()), static_cast<long>(facesA.size()));
          EXPECT_EQ(std::count(facesB.begin(), facesB.end(), facesB.front()), static_cast<long>(facesB.size()));
          EXPECT_NE(facesA.front(), facesB.front());
        }
      }
      EXPECT_GT(checkedVertices, 20);
      EXPECT_GE(Coverage(line, TraceListTraces(list), 2 * kTol), 0.99);
      // The traces turn the corners of the line rather than cut across the
      // grid cells that hold them.
      std::vector<POINT3_t> corners(line.begin() + 1, line.end() - 1);
      if (line.size() > 2 && Vec3DistanceXY(line.front(), line.back()) < 1e-9) corners.push_back(line.front());
      for (const POINT3_t& corner : corners) {
        double nearest = 1e300;
        for (TRACE_t* trace : TraceListTraces(list)) {
          for (const POINT3_t& p : TracePositions(trace)) nearest = std::min(nearest, Vec3DistanceXY(p, corner));
        }
        EXPECT_LE(nearest, 2 * kTol) << "corner " << corner.x << ", " << corner.y;
      }
    }
  }
}

TEST(TafScanBoundaries, TheHigherSideLiesRightOfTravelUnlessReversed) {
  for (int32_t keep : {1, 0}) {
    for (const BoundaryFixture& f : BoundaryFixtures()) {
      SCOPED_TRACE(std::string(f.name) + (keep == 1 ? ", kept" : ", reversed"));
      ScanRig rig({f.part}, BallSpec(6), kTol);
      ScanBuffer sbuff;
      TRACELISTNODE_t* list = nullptr;
      ASSERT_EQ(TafScanBoundaries(nullptr, rig.Context(), 0.1, 0, 180, 1, keep, 1.0, sbuff.Get(), nullptr, &list), 0);
      TraceListPtr owner(list);
      for (TRACE_t* trace : TraceListTraces(list)) {
        if (keep == 1) {
          EXPECT_GE(HigherSideRightBalance(trace), 0);
        } else {
          EXPECT_LE(HigherSideRightBalance(trace), 0);
        }
      }
    }
  }
}

namespace {

// A list holding one short trace: the caller's list that failures must leave.
TRACELISTNODE_t* CallersList() { return TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {1, 0, 0}})}); }

void ExpectCallersList(const TRACELISTNODE_t* list, const char* what) {
  ASSERT_EQ(TraceListCount(list), 1) << what;
  ExpectTracePositionsEqual(TracePositions(list->trace), {{0, 0, 0}, {1, 0, 0}});
}

// A V-groove z = tan(30) |y| along X over [-halfX, halfX] x [-halfY, halfY].
std::vector<Triangle> GrooveAlongX(double halfX, double halfY) {
  std::vector<Triangle> out;
  const double s = std::tan(30 * MATH_PI / 180);
  const POINT3_t a{-halfX, -halfY, s * halfY}, b{halfX, -halfY, s * halfY}, c{halfX, 0, 0}, d{-halfX, 0, 0};
  const POINT3_t e{halfX, halfY, s * halfY}, f{-halfX, halfY, s * halfY};
  out.push_back({a, b, c});
  out.push_back({a, c, d});
  out.push_back({d, c, e});
  out.push_back({d, e, f});
  return out;
}

}  // namespace

TEST(TafScanBoundaries, AFlatPlateHasNoBoundary) {
  ScanRig rig({FlatTriangles(2, 10, 0)}, BallSpec(6), kTol);
  ScanBuffer sbuff;
  TRACELISTNODE_t* list = CallersList();
  TraceListPtr owner(list);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TafScanBoundaries(nullptr, rig.Context(), 0.1, 0, 180, 1, 1, 1.0, sbuff.Get(), nullptr, &list),
            TAFSCAN_ERR_NO_BOUNDARY);
  ExpectCallersList(list, "flat plate");
}

TEST(TafScanBoundaries, MissingContextToolPartOrBuffer) {
  ScanRig rig({PocketBlockTriangles()}, BallSpec(6), kTol);
  ScanBuffer sbuff;
  MACHCTX_t noTool = *rig.Context();
  noTool.tool = nullptr;
  MACHCTX_t noPart = *rig.Context();
  noPart.part = nullptr;
  struct Case {
    const char* name;
    MACHCTX_t* context;
    SBUFF_t* sbuff;
    int32_t code;
  };
  const Case cases[] = {
      {"no context", nullptr, sbuff.Get(), 0},
      {"no tool", &noTool, sbuff.Get(), 0},
      {"no part", &noPart, sbuff.Get(), ERR_NULL_OBJECT},
      {"no s-buffer", rig.Context(), nullptr, ERR_NULL_OBJECT},
  };
  for (const Case& c : cases) {
    TRACELISTNODE_t* list = CallersList();
    TraceListPtr owner(list);
    ScopedErrorRecorder errors;
    EXPECT_EQ(TafScanBoundaries(nullptr, c.context, 0.1, 0, 180, 1, 1, 1.0, c.sbuff, nullptr, &list), c.code) << c.name;
    ExpectCallersList(list, c.name);
  }
}

TEST(TafScanBoundaries, ACancelAtAnyStageLeavesTheCallersList) {
  ScanRig rig({LStepTriangles(4, 2)}, BallSpec(2), 0.02);
  int32_t queries = 0;
  {
    ScanBuffer sbuff;
    FakeProgressMonitor monitor;
    TRACELISTNODE_t* list = nullptr;
    ASSERT_EQ(TafScanBoundaries(&monitor, rig.Context(), 0.1, 0, 180, 1, 1, 1.0, sbuff.Get(), nullptr, &list), 0);
    (void)TraceListFree(&list);
    queries = monitor.CancelQueries();
  }
  ASSERT_GT(queries, 10);
  // Every query of the scan's own steps and a spread of the grid's.
  for (int32_t from = 1; from <= queries; from += from > queries - 12 ? 1 : 7) {
    ScanBuffer sbuff;
    FakeProgressMonitor monitor(from);
    TRACELISTNODE_t* list = CallersList();
    TraceListPtr owner(list);
    ScopedErrorRecorder errors;
    EXPECT_EQ(TafScanBoundaries(&monitor, rig.Context(), 0.1, 0, 180, 1, 1, 1.0, sbuff.Get(), nullptr, &list),
              ERR_CANCELLED)
        << from;
    ExpectCallersList(list, "cancelled");
  }
}

TEST(TafScanBoundaries, ARegionKeepsThePiecesInsideAndAppends) {
  ScanRig rig({PocketBlockTriangles()}, BallSpec(6), kTol);
  ScanBuffer sbuff;
  // The right half of the pocket.
  TRACE_t* boundary = RectangleTrace(0, -12, 16, 12, true);
  TRACENEST_t* region = nullptr;
  ASSERT_EQ(TraceNestCreate(boundary, &region), 0);
  TRACELISTNODE_t* list = CallersList();
  TraceListPtr owner(list);
  ASSERT_EQ(TafScanBoundaries(nullptr, rig.Context(), 0.1, 0, 180, 1, 1, 1.0, sbuff.Get(), region, &list), 0);
  (void)TraceNestListFree(&region);
  const std::vector<TRACE_t*> traces = TraceListTraces(list);
  ASSERT_GE(traces.size(), 2u);
  ExpectTracePositionsEqual(TracePositions(traces[0]), {{0, 0, 0}, {1, 0, 0}});
  double length = 0;
  for (size_t k = 1; k < traces.size(); ++k) {
    for (const POINT3_t& p : TracePositions(traces[k])) EXPECT_GE(p.x, -1e-6);
    double l = 0;
    ASSERT_EQ(TraceLength(traces[k], &l), 0);
    // The ball also touches both top edges at the pocket's corners: those
    // boundaries come down from the corners above the floor.
    if (TracePositions(traces[k]).front().z < 10.5) length += l;
  }
  // Half the inset rectangle 24 x 14 at the floor: 12 + 14 + 12.
  EXPECT_NEAR(length, 38, 0.2);
}

TEST(TafScanBoundariesCore, TheBoxGrowsByCellFractionsAndTheTagsReferToIt) {
  ScanRig rig({PocketBlockTriangles()}, BallSpec(6), kTol);
  ScanBuffer sbuff;
  // 40 wide: fewer than 100 chord widths (0.49) of the ball, so 100 cells
  // of 0.4.
  BOX_t box{-20, -15, 0, 20, 15, 0};
  TRACELISTNODE_t* list = nullptr;
  ASSERT_EQ(TafScanBoundariesCore(nullptr, 10, 1.0, &box, 0, 0.1, 180, 1, rig.Context(), sbuff.Get(), &list), 0);
  TraceListPtr owner(list);
  const double cell = 0.4;
  EXPECT_NEAR(box.minX, -20 - 11.0 / 65 * cell, 1e-12);
  EXPECT_NEAR(box.maxX, 20 + 54.0 / 65 * cell, 1e-12);
  EXPECT_NEAR(box.minY, -15 - 37.0 / 65 * cell, 1e-12);
  EXPECT_NEAR(box.maxY, 15 + 28.0 / 65 * cell, 1e-12);
  ASSERT_GE(TraceListCount(list), 1);
  for (TRACE_t* trace : TraceListTraces(list)) {
    for (const TRACEVERTEX_t& v : TraceVertices(trace)) {
      EXPECT_EQ(v.tagA, static_cast<int32_t>(MathRound((v.x - box.minX) / cell)));
      EXPECT_EQ(v.tagB, static_cast<int32_t>(MathRound((v.y - box.minY) / cell)));
    }
  }
}

TEST(TafScanBoundariesCore, TooManyCellsOrNoContextFailBeforeAnythingIsMade) {
  ScanRig rig({PocketBlockTriangles()}, BallSpec(6), kTol);
  ScanBuffer sbuff;
  ScopedErrorRecorder errors;
  BOX_t huge{-1e12, -1, 0, 1e12, 1, 0};
  const BOX_t before = huge;
  TRACELISTNODE_t* list = nullptr;
  EXPECT_EQ(TafScanBoundariesCore(nullptr, 1, 1.0, &huge, 0, 0.1, 180, 1, rig.Context(), sbuff.Get(), &list),
            ERR_OUT_OF_MEMORY);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(huge.minX, before.minX);
  EXPECT_EQ(huge.maxY, before.maxY);
  EXPECT_EQ(sbuff.Get()->pool, nullptr);
  EXPECT_EQ(TafScanBoundariesCore(nullptr, 1, 1.0, &huge, 0, 0.1, 180, 1, nullptr, sbuff.Get(), &list),
            ERR_NULL_OBJECT);
  EXPECT_EQ(TafScanBoundariesCore(nullptr, 1, 1.0, &huge, 0, 0.1, 180, 1, rig.Context(), nullptr, &list),
            ERR_NULL_OBJECT);
}

TEST(TafScanBoundariesCore, ABoundaryAcrossTilesComesBackAsOneTrace) {
  // 11 long at a cell of 0.01: two tiles along X.
  ScanRig rig({GrooveAlongX(5.5, 0.6)}, BallSpec(0.5), kTol);
  ScanBuffer sbuff;
  BOX_t box{-5.5, -0.6, 0, 5.5, 0.6, 0};
  TRACELISTNODE_t* list = nullptr;
  ASSERT_EQ(TafScanBoundariesCore(nullptr, 0.01, 1.0, &box, 0, 0.1, 180, 1, rig.Context(), sbuff.Get(), &list), 0);
  TraceListPtr owner(list);
  // The last tile's s-buffer: the second along X.
  EXPECT_GT(sbuff.Get()->box.minX, 0);
  ASSERT_EQ(TraceListCount(list), 1);
  double length = 0;
  ASSERT_EQ(TraceLength(list->trace, &length), 0);
  EXPECT_GT(length, 10.9);
  for (const POINT3_t& p : TracePositions(list->trace)) EXPECT_LE(std::fabs(p.y), kTol);
}

TEST(TafOrderByNearestStart, EachNextStartsNearestToTheLastEnd) {
  TRACELISTNODE_t* list = TraceListFromTraces({
      TraceFromPoints({{0, 0, 0}, {1, 0, 0}}),
      TraceFromPoints({{9, 0, 0}, {10, 0, 0}}),
      TraceFromPoints({{5, 0, 0}, {6, 0, 0}}),
      TraceFromPoints({{1, 1, 0}, {4, 0, 0}}),  // 1 from the first's end
      TraceFromPoints({{1, -1, 0}, {2, 0, 0}}),  // as near: the earlier wins
  });
  ASSERT_EQ(TafOrderByNearestStart(&list), 0);
  TraceListPtr owner(list);
  std::vector<double> starts;
  for (TRACE_t* t : TraceListTraces(list)) starts.push_back(TracePositions(t).front().x);
  EXPECT_EQ(starts, (std::vector<double>{0, 1, 5, 9, 1}));
  ScopedErrorRecorder errors;
  TRACELISTNODE_t* empty = nullptr;
  EXPECT_EQ(TafOrderByNearestStart(&empty), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TafOrderByNearestStart(nullptr), ERR_BAD_ARGUMENT);
}

TEST(TafScanAddChainVertex, TakesTheRecordOutOfItsRingAlignedToTheTrace) {
  for (bool pooled : {false, true}) {
    MEMPOOL_t* pool = nullptr;
    if (pooled) pool = MemPoolCreate("chain test", 1 << 16, 1 << 12);
    RING_t* ring = nullptr;
    ASSERT_EQ(pooled ? RingCreateInPool(sizeof(TRACEVERTEX_t), pool, &ring) : RingCreate(sizeof(TRACEVERTEX_t), &ring),
              0);
    const TRACEVERTEX_t first = ContactVertex({0, 0, 0}, {-1, 0, 0}, kLeft, {1, 0, 0}, kRight);
    // Its sides point the other way.
    const TRACEVERTEX_t second = ContactVertex({0, 1, 0}, {1, 1, 0}, kRight, {-1, 1, 0}, kLeft);
    ASSERT_EQ(RingAppend(ring, &first), 0);
    ASSERT_EQ(RingAppend(ring, &second), 0);
    TRACE_t* trace = nullptr;
    ASSERT_EQ(TafScanAddChainVertex(nullptr, ring, ring->first, &trace), 0);
    ASSERT_EQ(TafScanAddChainVertex(nullptr, ring, ring->first, &trace), 0);
    EXPECT_EQ(RingCount(ring), 0) << pooled;
    const std::vector<TRACEVERTEX_t> v = TraceVertices(trace);
    ASSERT_EQ(v.size(), 2u);
    ExpectPointNear(v[1].pointA, {-1, 1, 0});
    ExpectPointNear(v[1].vectorA, kLeft);
    RingFree(&trace);
    RingFree(&ring);
    if (pool != nullptr) MemPoolDestroy(&pool);
  }
}

TEST(TafScanMatchCrossings, TheDistanceOfTheNearestCrossingFromTheLine) {
  ScanRig rig({VGrooveAtAngle(8, 20, 30)}, BallSpec(6), kTol);
  ContactScan scan(rig);
  scan.Ctx()->cell = 0.5;
  double d = 0;
  // Along the groove a little beside its tip line x = 0.
  const POINT3_t a{0.1, -1, 0}, b{0.1, 1, 0};
  ASSERT_EQ(TafScanMatchCrossings(scan.Ctx(), &a, &b, &d), 0);
  EXPECT_NEAR(d, 0.1, kTol);
  ASSERT_EQ(TafScanMatchCrossings(scan.Ctx(), &a, &a, &d), 0);
  EXPECT_EQ(d, DBL_MAX);
  // Far from the groove nothing is found.
  const POINT3_t c{10, -1, 0}, e{10, 1, 0};
  ASSERT_EQ(TafScanMatchCrossings(scan.Ctx(), &c, &e, &d), 0);
  EXPECT_EQ(d, DBL_MAX);
}

TEST(TafScanBoundariesPlain, FindsTheGrooveLine) {
  ScanRig rig({VGrooveAtAngle(8, 20, 30)}, BallSpec(6), kTol);
  ScanBuffer sbuff;
  const BOX_t box{-23, -23, 0, 23, 23, 0};
  TRACELISTNODE_t* list = nullptr;
  ASSERT_EQ(TafScanBoundariesPlain(nullptr, 1.0, 1.0, &box, 0, rig.Context(), sbuff.Get(), &list), 0);
  TraceListPtr owner(list);
  ASSERT_GE(TraceListCount(list), 1);
  for (TRACE_t* trace : TraceListTraces(list)) {
    for (const POINT3_t& p : TracePositions(trace)) {
      if (std::fabs(p.y) < 16) {
        EXPECT_LE(std::fabs(p.x), 0.5) << p.y;
      }
    }
  }
}

// With the coarse flag the projector keeps its own step and the ends reach
// a full cell: the vertices stay within a cell more of the tip lines.
TEST(TafScanBoundaries, CoarseTracesStayWithinACellMore) {
  for (const BoundaryFixture& f : BoundaryFixtures()) {
    SCOPED_TRACE(f.name);
    ScanRig rig({f.part}, BallSpec(6), kTol);
    DropPart brute({f.part});
    ScanBuffer sbuff;
    TRACELISTNODE_t* list = nullptr;
    ASSERT_EQ(TafScanBoundaries(nullptr, rig.Context(), 0.1, 1, 180, 1, 1, 1.0, sbuff.Get(), nullptr, &list), 0);
    TraceListPtr owner(list);
    const MILLTOOL_t& tool = *rig.Context()->tool;
    const std::vector<POINT3_t> line = f.line(tool);
    const double cell = sbuff.Get()->cellX;
    int32_t checked = 0;
    for (TRACE_t* trace : TraceListTraces(list)) {
      for (const POINT3_t& p : TracePositions(trace)) {
        const double drop = brute.BruteDrop(tool, p.x, p.y);
        EXPECT_GE(p.z, drop - rig.Context()->insideTolerance) << p.x << ", " << p.y;
        EXPECT_LE(p.z, drop + rig.Context()->outsideTolerance) << p.x << ", " << p.y;
        if (!f.checked(tool, p)) continue;
        ++checked;
        EXPECT_LE(std::hypot(DistanceToPolylineXY(p, line), p.z - line.front().z), kTol + cell) << p.x << ", " << p.y;
      }
    }
    EXPECT_GT(checked, 20);
    EXPECT_GE(Coverage(line, TraceListTraces(list), 2 * kTol + cell), 0.99);
  }
}

namespace {

// A 100 x 80 block, 30 high, with a stepped pocket (to 24, then to 18), a
// groove of 45-degree walls along Y down to 25 at x = 20, and a square boss
// up to 36 beside the groove; vertical walls wherever flat faces meet at
// different heights. heights gives the part's top at a point.
struct RealPart {
  std::vector<Triangle> triangles;
  struct Wall {
    bool alongY;  // the wall lies at x = at (else at y = at)
    double at, from, to, low, high;
  };
  std::vector<Wall> walls;

  static double Height(double x, double y) {
    if (x > 15 && x < 25) return 25 + std::fabs(x - 20);
    if (x > 25 && x < 40 && y > 10 && y < 25) return 36;
    if (x > -30 && x < -10 && y > -20 && y < 0) return 18;
    if (x > -35 && x < -5 && y > -25 && y < 5) return 24;
    return 30;
  }

  RealPart() {
    const std::vector<double> xs = {-50, -35, -30, -10, -5, 15, 20, 25, 40, 50};
    const std::vector<double> ys = {-40, -25, -20, 0, 5, 10, 25, 40};
    auto h = [](double x, double y, double cx, double cy) {
      // The height of the cell round (cx, cy) at its corner (x, y).
      const double inside = Height(cx, cy);
      return cx > 15 && cx < 25 ? 25 + std::fabs(x - 20) : inside;
    };
    for (size_t i = 0; i + 1 < xs.size(); ++i) {
      for (size_t j = 0; j + 1 < ys.size(); ++j) {
        const double x0 = xs[i], x1 = xs[i + 1], y0 = ys[j], y1 = ys[j + 1];
        const double cx = 0.5 * (x0 + x1), cy = 0.5 * (y0 + y1);
        const POINT3_t a{x0, y0, h(x0, y0, cx, cy)}, b{x1, y0, h(x1, y0, cx, cy)};
        const POINT3_t c{x1, y1, h(x1, y1, cx, cy)}, d{x0, y1, h(x0, y1, cx, cy)};
        triangles.push_back({a, b, c});
        triangles.push_back({a, c, d});
        // Walls to the right and above where the heights part.
        if (i + 2 < xs.size()) {
          const double left = h(x1, cy, cx, cy), right = h(x1, cy, 0.5 * (x1 + xs[i + 2]), cy);
          if (std::fabs(left - right) > 1e-9) AddWall(true, x1, y0, y1, left, right);
        }
        if (j + 2 < ys.size()) {
          const double below = h(cx, y1, cx, cy), above = h(cx, y1, cx, 0.5 * (y1 + ys[j + 2]));
          if (std::fabs(below - above) > 1e-9) AddWall(false, y1, x0, x1, below, above);
        }
      }
    }
  }

  // A vertical quad facing the lower side (first: the side of smaller x or y).
  void AddWall(bool alongY, double at, double from, double to, double first, double second) {
    const double low = std::min(first, second), high = std::max(first, second);
    walls.push_back({alongY, at, from, to, low, high});
    auto p = [&](double along, double z) { return alongY ? POINT3_t{at, along, z} : POINT3_t{along, at, z}; };
    // Facing towards smaller coordinates when the first side is the lower.
    const bool facesFirst = first < second;
    POINT3_t q0 = p(from, low), q1 = p(from, high), q2 = p(to, high), q3 = p(to, low);
    if (facesFirst != alongY) std::swap(q0, q3), std::swap(q1, q2);
    triangles.push_back({q0, q1, q2});
    triangles.push_back({q0, q2, q3});
  }

  bool OnPart(const POINT3_t& q, double tol) const {
    if (std::fabs(q.z - Height(q.x, q.y)) <= tol) return true;
    // Near a crease the height steps: the faces either side count.
    for (double dx : {-tol, tol}) {
      for (double dy : {-tol, tol}) {
        if (std::fabs(q.z - Height(q.x + dx, q.y + dy)) <= tol) return true;
      }
    }
    for (const Wall& w : walls) {
      const double across = w.alongY ? q.x : q.y, along = w.alongY ? q.y : q.x;
      if (std::fabs(across - w.at) <= tol && along >= w.from - tol && along <= w.to + tol && q.z >= w.low - tol &&
          q.z <= w.high + tol) {
        return true;
      }
    }
    return false;
  }
};

}  // namespace

TEST(TafScanBoundaries, ARealPartWithoutGougeOrLift) {
  const RealPart part;
  for (const ToolCase& tc : {kTools[0], kTools[2]}) {
    SCOPED_TRACE(tc.name);
    ScanRig rig({part.triangles}, tc.spec, kTol);
    DropPart brute({part.triangles});
    ScanBuffer sbuff;
    TRACELISTNODE_t* list = nullptr;
    ASSERT_EQ(TafScanBoundaries(nullptr, rig.Context(), 0.1, 0, 180, 1, 1, 1.0, sbuff.Get(), nullptr, &list), 0);
    TraceListPtr owner(list);
    const MILLTOOL_t& tool = *rig.Context()->tool;
    int32_t checked = 0;
    for (TRACE_t* trace : TraceListTraces(list)) {
      for (const TRACEVERTEX_t& v : TraceVertices(trace)) {
        const POINT3_t p = TraceVertexPoint(&v);
        // Off the block the tool hangs over its edges.
        if (std::fabs(p.x) > 45 || std::fabs(p.y) > 35) continue;
        ++checked;
        const double drop = brute.BruteDrop(tool, p.x, p.y);
        EXPECT_GE(p.z, drop - rig.Context()->insideTolerance) << p.x << ", " << p.y;
        EXPECT_LE(p.z, drop + rig.Context()->outsideTolerance) << p.x << ", " << p.y;
        EXPECT_TRUE(part.OnPart(v.pointA, kTol) && part.OnPart(v.pointB, kTol))
            << p.x << ", " << p.y << ", " << p.z << " A " << v.pointA.x << ", " << v.pointA.y << ", " << v.pointA.z
            << " B " << v.pointB.x << ", " << v.pointB.y << ", " << v.pointB.z;
      }
    }
    EXPECT_GT(checked, 100);
  }
}
