#include "taoscan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "alloc.h"
#include "error.h"
#include "gbufftrace.h"
#include "progress_monitor_fixture.h"
#include "owned.h"
#include "proj_fixture.h"
#include "sbuff.h"
#include "stl_fixture.h"
#include "tah.h"
#include "tpos.h"
#include "trace_fixture.h"
#include "tracecross.h"
#include "tracemeasure.h"
#include "traceoffset.h"
#include "traceoffsetclosed.h"
#include "zlevel_fixture.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kLimit = kPi / 4;

POINT3_t Normal(double polarDegrees, double azimuthDegrees) {
  const double p = polarDegrees * kPi / 180, a = azimuthDegrees * kPi / 180;
  return {std::sin(p) * std::cos(a), std::sin(p) * std::sin(a), std::cos(p)};
}

// ---- The test on single positions -----------------------------------------

struct SlopeCase {
  std::string name;
  int32_t mode;
  double tipZ;
  POINT3_t normal;
  int32_t passes;
};

TEST(TaoSlopeTest, ModesOnSinglePositions) {
  // Direction along X: a wall facing X runs across it, one facing Y along it.
  const std::vector<SlopeCase> cases = {
      {"steep passes steep", SLOPE_STEEP, 0, Normal(60, 0), 1},
      {"steep refuses shallow", SLOPE_STEEP, 0, Normal(30, 0), 0},
      {"shallow passes shallow", SLOPE_SHALLOW, 0, Normal(30, 0), 1},
      {"shallow refuses steep", SLOPE_SHALLOW, 0, Normal(60, 0), 0},
      {"across: shallow passes", SLOPE_WALLS_ACROSS, 0, Normal(10, 90), 1},
      {"across: wall facing the direction fails", SLOPE_WALLS_ACROSS, 0, Normal(90, 0), 0},
      {"across: wall facing sideways passes", SLOPE_WALLS_ACROSS, 0, Normal(90, 90), 1},
      {"across: below the range passes", SLOPE_WALLS_ACROSS, -5, Normal(90, 0), 1},
      {"across: above the range passes", SLOPE_WALLS_ACROSS, 15, Normal(90, 0), 1},
      {"along: wall facing the direction passes", SLOPE_WALLS_ALONG, 0, Normal(90, 0), 1},
      {"along: wall facing sideways fails", SLOPE_WALLS_ALONG, 0, Normal(90, 90), 0},
      {"along: diagonal wall (cos 0.7071 > 0.707) passes", SLOPE_WALLS_ALONG, 0, Normal(90, 45), 1},
      {"across: diagonal wall fails", SLOPE_WALLS_ACROSS, 0, Normal(90, 45), 0},
      {"both wall bits: steep never passes", 17, 0, Normal(90, 0), 0},
      {"both wall bits: shallow passes", 17, 0, Normal(20, 0), 1},
  };
  SLOPETEST_t test = TaoSlopeTestMake(SLOPE_STEEP, kLimit);
  test.direction[0] = 1;
  test.zMin = -1;
  test.zMax = 10;
  for (const SlopeCase& c : cases) {
    test.mode = c.mode;
    const POINT3_t tip{0, 0, c.tipZ};
    EXPECT_EQ(TaoSlopeTest(&test, &tip, &c.normal), c.passes) << c.name;
  }
}

TEST(TaoSlopeTest, VerticalNormalInWallModesAndLevels) {
  SLOPETEST_t test = TaoSlopeTestMake(SLOPE_WALLS_ALONG, 90.0 * kPi / 180);  // cosine 0: (0,0,1) is not shallow
  test.cosine = 1;                                                            // nothing is shallow
  const POINT3_t tip{0, 0, 2}, up{0, 0, 1};
  EXPECT_EQ(TaoSlopeTest(&test, &tip, &up), 1);  // no horizontal part: along passes
  test.mode = SLOPE_WALLS_ACROSS;
  EXPECT_EQ(TaoSlopeTest(&test, &tip, &up), 0);

  ZLEVEL_t levels[2]{};
  levels[0].z = 5;
  levels[0].next = &levels[1];
  levels[1].z = 2.0000005;
  levels[1].next = &levels[0];  // circular, as level lists are
  test.mode = SLOPE_AT_LEVELS;
  EXPECT_EQ(TaoSlopeTest(&test, &tip, &up), 0);  // no list
  test.levels = levels;
  EXPECT_EQ(TaoSlopeTest(&test, &tip, &up), 1);
  const POINT3_t off{0, 0, 2.1};
  EXPECT_EQ(TaoSlopeTest(&test, &off, &up), 0);
}

TEST(TaoSlopeTest, PositionWithoutContactPassesEveryMode) {
  TOOLPOS_t empty{};
  for (int32_t mode : {0, 1, 16, 17, 256, 4096}) {
    const SLOPETEST_t test = TaoSlopeTestMake(mode, kLimit);
    EXPECT_EQ(TaoSlopeTestToolPos(&test, &empty), 1) << mode;
  }
}

TEST(TaoScanChangePosition, SteepTakesTheFailingSideOthersThePassingOneWithContact) {
  TOOLPOS_t facingX{}, facingY{}, flat{}, none{};
  facingX.flags = facingY.flags = flat.flags = TPOS_FOUND;
  facingX.normal = Normal(80, 0);
  facingY.normal = Normal(80, 90);
  flat.normal = {0, 0, 1};
  struct Case {
    int32_t mode;
    const TOOLPOS_t* a;
    const TOOLPOS_t* b;
    const TOOLPOS_t* expected;
  };
  const std::vector<Case> cases = {
      {SLOPE_STEEP, &facingX, &flat, &flat},
      {SLOPE_STEEP, &flat, &facingX, &flat},
      {SLOPE_STEEP, &none, &flat, &flat},
      {SLOPE_WALLS_ACROSS, &facingX, &facingY, &facingY},
      {SLOPE_WALLS_ACROSS, &flat, &facingX, &flat},
      {SLOPE_WALLS_ALONG, &facingX, &facingY, &facingX},
      {SLOPE_WALLS_ALONG, &facingY, &none, &facingY},  // the passing one has no contact
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    SLOPETEST_t test = TaoSlopeTestMake(cases[k].mode, kLimit);
    test.direction[0] = 1;
    EXPECT_EQ(TaoScanChangePosition(&test, cases[k].a, cases[k].b), cases[k].expected) << k;
  }
}

// A surface whose change points alternate ahead of and behind the last
// one (both in line with the segment): probed again, every half of a
// corner-cutting segment would take one more point. It stops answering
// after a hundred calls, so a walk that does not stop ends all the same.
struct AlternatingSurface {
  int32_t calls = 0;
};
int32_t AlternatingPoint(void* object, const POINT3_t*, const POINT3_t*, const POINT3_t*, const POINT3_t*,
                         POINT3_t* point) {
  auto* surface = static_cast<AlternatingSurface*>(object);
  if (++surface->calls > 100) return 0;
  *point = surface->calls % 2 == 1 ? POINT3_t{1.0, 0, 0} : POINT3_t{0.5, 0, 0};
  return 1;
}

TEST(TaoScanInsertVertex, ACornerCuttingSegmentGetsOneChangePoint) {
  TracePtr trace;
  for (const POINT3_t& p : {POINT3_t{0, 0, 0}, POINT3_t{2, 0, 0}}) ASSERT_EQ(TraceAppendPoint(&p, OwnedOut(trace)), 0);
  TraceNodeVertex(BsListPrev(trace->first))->tagA = 2;  // two cells apart
  AlternatingSurface surface;
  POINT3_t point{};
  TRACE_t* ring = trace.get();
  ASSERT_EQ(GBuffTraceInsertCrossings(0.01, 0.1, &surface, AlternatingPoint, nullptr, TaoScanInsertVertex, nullptr,
                                      TaoScanSegmentChanges, &point, &ring),
            0);
  EXPECT_EQ(surface.calls, 1);
  const std::vector<POINT3_t> points = TracePositions(trace.get());
  ASSERT_EQ(points.size(), 3u);
  EXPECT_DOUBLE_EQ(points[1].x, 1.0);
}

// ---- Scans over parts --------------------------------------------------------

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

double RadiusOf(const TRACEVERTEX_t& v) { return std::hypot(v.x, v.y); }

struct TraceStats {
  double minRadius = DBL_MAX, maxRadius = 0;
  BOX_t box{DBL_MAX, DBL_MAX, 0, -DBL_MAX, -DBL_MAX, 0};
  int32_t orientation = 0;
};

TraceStats StatsOf(const TRACE_t* trace) {
  TraceStats s;
  TraceForEachVertex(trace, [&](TRACEVERTEX_t& v) {
    s.minRadius = std::min(s.minRadius, RadiusOf(v));
    s.maxRadius = std::max(s.maxRadius, RadiusOf(v));
    s.box.minX = std::min(s.box.minX, v.x);
    s.box.minY = std::min(s.box.minY, v.y);
    s.box.maxX = std::max(s.box.maxX, v.x);
    s.box.maxY = std::max(s.box.maxY, v.y);
  });
  EXPECT_EQ(TraceGetOrientation(trace, &s.orientation), 0);
  return s;
}

std::vector<TraceStats> StatsOf(const TRACELISTNODE_t* list) {
  std::vector<TraceStats> all;
  (void)TraceListForEach(list, [&](const TRACELISTNODE_t* node) { all.push_back(StatsOf(node->trace)); });
  return all;
}

// Crossing parity of the point over the traces (closed in XY).
int32_t Parity(const TRACELISTNODE_t* list, double x, double y) {
  int32_t inside = 0;
  (void)TraceListForEach(list, [&](const TRACELISTNODE_t* node) {
    std::vector<POINT3_t> points;
    TraceForEachVertex(node->trace, [&](TRACEVERTEX_t& v) { points.push_back({v.x, v.y, 0}); });
    bool in = false;
    for (size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
      const POINT3_t& a = points[i];
      const POINT3_t& b = points[j];
      if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) in = !in;
    }
    if (in) ++inside;
  });
  return inside % 2;
}

constexpr double kSphere = 20;
constexpr double kBall = 3;
constexpr double kPlate = 40;
constexpr double kMaxCell = 0.5;

class HemisphereScan : public ::testing::Test {
 protected:
  HemisphereScan() : rig_(HemisphereOnPlate(kSphere, 64, 8, kPlate), BallSpec(2 * kBall), 0.01) {}
  int32_t Scan(int32_t mode, TRACELISTNODE_t** areas, CProgressMonitor* progress = nullptr) {
    const POINT3_t direction{1, 0, 0};
    return TaoScanSlopeAreas(progress, mode, kLimit, -DBL_MAX, DBL_MAX, &direction, nullptr, rig_.Context(),
                             kMaxCell, sbuff_.Get(), nullptr, areas);
  }
  double Cell() {
    BOX_t box = rig_.Context()->part->box;
    BoxGrowBy(&box, kBall);
    double cell = 0;
    EXPECT_EQ(TaoScanCell(rig_.Context(), kMaxCell, &box, &cell), 0);
    return cell;
  }
  ScanRig rig_;
  ScanBuffer sbuff_;
};

// Where the contact normal turns 45 degrees, the ball's centre lies at
// (R + r) / sqrt(2) from the axis.
const double kLimitCircle = (kSphere + kBall) / std::sqrt(2.0);
constexpr double kFacetSlack = 0.1;  // the 64-gon lies inside the circle by up to R (1 - cos(pi / 64))

TEST_F(HemisphereScan, SteepModeBoundaryLiesOnTheLimitCircleWithSteepGroundOnItsRight) {
  TRACELISTNODE_t* areas = nullptr;
  ASSERT_EQ(Scan(SLOPE_STEEP, &areas), 0);
  TraceListPtr held(areas);
  const double cell = Cell();
  bool inner = false, outline = false;
  for (const TraceStats& s : StatsOf(areas)) {
    if (s.maxRadius < kSphere) {
      inner = true;
      EXPECT_GT(s.minRadius, kLimitCircle - cell - kFacetSlack);
      EXPECT_LT(s.maxRadius, kLimitCircle + cell);
      EXPECT_EQ(s.orientation, 1);  // steep outside: counter-clockwise
    }
    if (s.box.maxX > kPlate - cell) outline = true;  // empty space beyond the plate passes
  }
  EXPECT_TRUE(inner);
  EXPECT_TRUE(outline);
  // The limit circle separates the cap from the flank.
  EXPECT_NE(Parity(areas, 20, 0), Parity(areas, 5, 0));
}

TEST_F(HemisphereScan, ShallowModeIsTheComplement) {
  TRACELISTNODE_t* areas = nullptr;
  ASSERT_EQ(Scan(SLOPE_SHALLOW, &areas), 0);
  TraceListPtr held(areas);
  const double cell = Cell();
  bool inner = false;
  for (const TraceStats& s : StatsOf(areas)) {
    if (s.maxRadius < kSphere) {
      inner = true;
      EXPECT_GT(s.minRadius, kLimitCircle - 2 * cell - kFacetSlack);
      EXPECT_LT(s.maxRadius, kLimitCircle + cell);
    }
  }
  EXPECT_TRUE(inner);
  // The flank is set apart from the cap and from the plate around it.
  EXPECT_NE(Parity(areas, 5, 0), Parity(areas, 20, 0));
  EXPECT_NE(Parity(areas, 30, 0), Parity(areas, 20, 0));
  EXPECT_EQ(Parity(areas, 5, 0), Parity(areas, 30, 0));
}

// The radii the loops whose largest radius lies in [from, to) reach, at
// their vertices and at their segments' midpoints (where a thinned loop, or
// the chords of an arc, stray furthest from a circle).
struct RadialRange {
  double low = DBL_MAX, high = 0;
  int32_t loops = 0;
};
RadialRange LoopRange(const TRACELISTNODE_t* areas, double from, double to) {
  RadialRange range;
  (void)TraceListForEach(areas, [&](const TRACELISTNODE_t* node) {
    const double largest = StatsOf(node->trace).maxRadius;
    if (largest < from || largest >= to) return;
    ++range.loops;
    std::vector<POINT3_t> points;
    TraceForEachVertex(node->trace, [&](TRACEVERTEX_t& v) { points.push_back({v.x, v.y, 0}); });
    for (size_t i = 1; i < points.size(); ++i) {
      const POINT3_t& a = points[i - 1];
      const POINT3_t& b = points[i];
      for (const double r : {std::hypot(b.x, b.y), std::hypot(0.5 * (a.x + b.x), 0.5 * (a.y + b.y))}) {
        range.low = std::min(range.low, r);
        range.high = std::max(range.high, r);
      }
    }
  });
  return range;
}

// The steep and the shallow areas' single loops between radii from and to.
template <class ScanFn>
void SteepAndShallowRanges(ScanFn scan, double from, double to, RadialRange* steep, RadialRange* shallow) {
  for (const auto& [mode, range] : {std::pair{SLOPE_STEEP, steep}, std::pair{SLOPE_SHALLOW, shallow}}) {
    TRACELISTNODE_t* areas = nullptr;
    ASSERT_EQ(scan(mode, &areas), 0) << mode;
    TraceListPtr held(areas);
    *range = LoopRange(areas, from, to);
    ASSERT_EQ(range->loops, 1) << mode;
  }
}

constexpr double kTolerance = 0.01;                           // the rig's, inside and outside
constexpr double kOffsetBand = 2 * (2.5 + 2.5) * kTolerance;  // two offsets: thinning and pruning

// The shallow area's inner loop is the steep one's complement grown by a
// cell: two offsets of a loop without corners, whose inputs may each be
// thinned and pruned by half the offsets' tolerance (5 e), from the steep
// boundary moved in by a cell.
TEST_F(HemisphereScan, ShallowInnerLoopIsTheSteepOneMovedInByACell) {
  const double cell = Cell();
  RadialRange steep, shallow;
  // The inner loop: the one within the sphere.
  SteepAndShallowRanges([this](int32_t mode, TRACELISTNODE_t** areas) { return Scan(mode, areas); }, 0, kSphere,
                        &steep, &shallow);
  if (HasFatalFailure()) return;
  EXPECT_GT(shallow.low, steep.low - cell - kOffsetBand);
  EXPECT_LT(shallow.high, steep.high - cell + kOffsetBand);
}

// Where the ball leaves the flank for the plate, the shallow area starts a
// cell out from the steep boundary. The widening rounds the narrowed ring's
// corners there with flat arcs, written as chords within half the scan's
// tolerance: their midpoints too keep to the offsets' band.
TEST_F(HemisphereScan, ShallowOuterLoopIsTheSteepOneMovedOutByACell) {
  constexpr double kChordTol = 0.5 * kTolerance;
  const double cell = Cell();
  RadialRange steep, shallow;
  // Not the plate's outline.
  SteepAndShallowRanges([this](int32_t mode, TRACELISTNODE_t** areas) { return Scan(mode, areas); }, kSphere,
                        kSphere + 2 * kBall + 1, &steep, &shallow);
  if (HasFatalFailure()) return;
  EXPECT_GT(shallow.low, steep.low + cell - kOffsetBand - kChordTol);
  EXPECT_LT(shallow.high, steep.high + cell + kOffsetBand);
}

// The same part as a binary STL file read back: float corners, one merged
// mesh. Mode 0's inner boundary lies within a cell of the limit circle, mode
// 256 gives the complement.
TEST(TaoScanSlopeAreasFromStl, SteepAndShallowAreasOfTheHemisphere) {
  std::vector<StlFacet> facets;
  for (const auto& mesh : HemisphereOnPlate(kSphere, 64, 8, kPlate)) facets.insert(facets.end(), mesh.begin(), mesh.end());
  ScanRig rig(StlPartReadBack(facets), BallSpec(2 * kBall), 0.01);
  ASSERT_NE(rig.Context(), nullptr);
  BOX_t box = rig.Context()->part->box;
  BoxGrowBy(&box, kBall);
  double cell = 0;
  ASSERT_EQ(TaoScanCell(rig.Context(), kMaxCell, &box, &cell), 0);
  struct Case {
    int32_t mode;
    double innerSlack;  // the shallow complement comes back to the circle through two offsets
    int32_t orientation;  // 0: the shallow traces bound by nesting (the steep areas as islands)
  };
  for (const Case& c : {Case{SLOPE_STEEP, cell, 1}, Case{SLOPE_SHALLOW, 2 * cell, 0}}) {
    ScanBuffer sbuff;
    TRACELISTNODE_t* areas = nullptr;
    const POINT3_t direction{1, 0, 0};
    ASSERT_EQ(TaoScanSlopeAreas(nullptr, c.mode, kLimit, -DBL_MAX, DBL_MAX, &direction, nullptr, rig.Context(),
                                kMaxCell, sbuff.Get(), nullptr, &areas),
              0)
        << c.mode;
    TraceListPtr held(areas);
    int32_t inner = 0;
    for (const TraceStats& s : StatsOf(areas)) {
      if (s.maxRadius >= kSphere) continue;
      ++inner;
      EXPECT_GT(s.minRadius, kLimitCircle - c.innerSlack - kFacetSlack) << c.mode;
      EXPECT_LT(s.maxRadius, kLimitCircle + cell) << c.mode;
      if (c.orientation != 0) {
        EXPECT_EQ(s.orientation, c.orientation) << c.mode;  // steep ground on the right
      }
    }
    EXPECT_EQ(inner, 1) << c.mode;
    EXPECT_NE(Parity(areas, 5, 0), Parity(areas, 20, 0)) << c.mode;
    if (c.mode == SLOPE_SHALLOW) {
      EXPECT_EQ(Parity(areas, 5, 0), Parity(areas, 30, 0));
    }
  }
}

TEST_F(HemisphereScan, CancelAppendsNothing) {
  for (int32_t from : {1, 2, 40}) {
    FakeProgressMonitor progress(from);
    TRACELISTNODE_t* areas = nullptr;
    EXPECT_EQ(Scan(SLOPE_STEEP, &areas, &progress), ERR_CANCELLED) << from;
    EXPECT_EQ(areas, nullptr);
  }
}

TEST(TaoScanSlopeAreas, MissingToolPartOrBuffer) {
  ScanRig rig(HemisphereOnPlate(kSphere, 16, 4, kPlate), BallSpec(6), 0.01);
  ScanBuffer sbuff;
  TRACELISTNODE_t* areas = nullptr;
  EXPECT_EQ(TaoScanSlopeAreas(nullptr, 0, kLimit, 0, 0, nullptr, nullptr, rig.Context(), 1, nullptr, nullptr, &areas),
            ERR_NULL_OBJECT);
  EXPECT_EQ(TaoScanSlopeAreas(nullptr, 0, kLimit, 0, 0, nullptr, nullptr, nullptr, 1, sbuff.Get(), nullptr, &areas),
            ERR_NULL_OBJECT);
  GEOM_t* part = rig.Context()->part;
  rig.Context()->part = nullptr;
  EXPECT_EQ(TaoScanSlopeAreas(nullptr, 0, kLimit, 0, 0, nullptr, nullptr, rig.Context(), 1, sbuff.Get(), nullptr,
                              &areas),
            ERR_NULL_OBJECT);
  rig.Context()->part = part;
  EXPECT_EQ(areas, nullptr);
}

TEST(TaoScanCell, SmallBoxGetsAHundredCells) {
  ScanRig rig(HemisphereOnPlate(kSphere, 16, 4, kPlate), BallSpec(6), 0.01);
  double cell = 0;
  const BOX_t wide{0, 0, 0, 100, 10, 0};
  ASSERT_EQ(TaoScanCell(rig.Context(), 0.3, &wide, &cell), 0);
  EXPECT_DOUBLE_EQ(cell, 0.3);
  // The computed cell is 0.3; a box 50 cells long gets 1/100 of its length.
  const BOX_t small{0, 0, 0, 15, 3, 0};
  ASSERT_EQ(TaoScanCell(rig.Context(), 0.3, &small, &cell), 0);
  EXPECT_DOUBLE_EQ(cell, 0.15);
}

// ---- Offsets that leave nothing ---------------------------------------------

// Closed loop through the points (the first repeated at the end).
std::vector<POINT3_t> Closed(std::vector<POINT3_t> points) {
  points.push_back(points.front());
  return points;
}

// Regular n-gon of radius r about the origin, counter-clockwise unless cw.
std::vector<POINT3_t> Polygon(int32_t n, double r, bool cw = false) {
  std::vector<POINT3_t> points;
  for (int32_t i = 0; i < n; ++i) {
    const double a = (cw ? -2 : 2) * kPi * i / n;
    points.push_back({r * std::cos(a), r * std::sin(a), 0});
  }
  return Closed(points);
}

struct VanishCase {
  std::string name;
  std::vector<POINT3_t> loop;
  int32_t side;
  double distance;
  bool vanishes;
};

// A loop is skipped only where its offset surely leaves nothing: the offset
// itself gives nothing there, and loops it would shrink to something, grow,
// or that cross themselves are never skipped.
TEST(TaoScanOffsetVanishes, OnlyOffsetsIntoALoopBeyondHalfItsNarrowerSide) {
  constexpr double kTol = 0.05;
  const std::vector<VanishCase> cases = {
      {"32-gon r 3, into it by 3.35", Polygon(32, 3), TRACEOFFSET_LEFT, 3.35, true},
      {"clockwise 32-gon, into it (right) by 3.35", Polygon(32, 3, true), TRACEOFFSET_RIGHT, 3.35, true},
      {"32-gon, into it by 2.5: a smaller loop", Polygon(32, 3), TRACEOFFSET_LEFT, 2.5, false},
      {"32-gon, out of it by 3.35", Polygon(32, 3), TRACEOFFSET_RIGHT, 3.35, false},
      {"clockwise 32-gon, out of it (left)", Polygon(32, 3, true), TRACEOFFSET_LEFT, 3.35, false},
      {"20 x 1 strip, into it by 0.6", Closed({{0, 0, 0}, {20, 0, 0}, {20, 1, 0}, {0, 1, 0}}), TRACEOFFSET_LEFT, 0.6,
       true},
      // Its box is 14.8 wide: only the width across the diagonal tells.
      {"20 x 1 strip along the diagonal, into it by 0.6",
       Closed({{0, 0, 0}, {14.142, 14.142, 0}, {13.435, 14.849, 0}, {-0.707, 0.707, 0}}), TRACEOFFSET_LEFT, 0.6, true},
      {"20 x 2 strip along the diagonal, into it by 0.6: a thinner strip",
       Closed({{0, 0, 0}, {14.142, 14.142, 0}, {12.728, 15.556, 0}, {-1.414, 1.414, 0}}), TRACEOFFSET_LEFT, 0.6,
       false},
      {"2 x 2 square, into it within the tolerance of half its side",
       Closed({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}), TRACEOFFSET_LEFT, 1.04, false},
      {"figure eight: its lobes turn both ways",
       Closed({{0, 0, 0}, {1, 1, 0}, {2, 0, 0}, {1, -1, 0}, {0, 0, 0}, {-1, 1.2, 0}, {-2, 0, 0}, {-1, -1.2, 0}}),
       TRACEOFFSET_LEFT, 3, false},
      {"open trace", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, TRACEOFFSET_LEFT, 3, false},
  };
  for (const VanishCase& c : cases) {
    TracePtr loop(TraceFromPoints(c.loop));
    bool vanishes = !c.vanishes;
    ASSERT_EQ(TaoScanOffsetVanishes(c.side, c.distance, kTol, loop.get(), &vanishes), 0) << c.name;
    EXPECT_EQ(vanishes, c.vanishes) << c.name;
    if (!c.vanishes || !TraceIsClosedXY(loop.get())) continue;
    TRACELISTNODE_t* pieces = nullptr;
    ASSERT_EQ(TraceOffsetTrace(c.side, c.distance, kTol, nullptr, loop.get(), &pieces, nullptr), 0) << c.name;
    TraceListPtr held(pieces);
    EXPECT_EQ(pieces, nullptr) << c.name;
  }
  // Where it is not skipped, the strip's offset just within half its side
  // does leave a loop.
  TracePtr strip(TraceFromPoints(Closed({{0, 0, 0}, {20, 0, 0}, {20, 1, 0}, {0, 1, 0}})));
  TRACELISTNODE_t* pieces = nullptr;
  ASSERT_EQ(TraceOffsetTrace(TRACEOFFSET_LEFT, 0.45, kTol, nullptr, strip.get(), &pieces, nullptr), 0);
  TraceListPtr held(pieces);
  EXPECT_NE(pieces, nullptr);
  bool vanishes = true;
  ASSERT_EQ(TaoScanOffsetVanishes(TRACEOFFSET_LEFT, 0.45, kTol, strip.get(), &vanishes), 0);
  EXPECT_FALSE(vanishes);
  EXPECT_EQ(TaoScanOffsetVanishes(TRACEOFFSET_LEFT, 1, kTol, nullptr, &vanishes), ERR_BAD_ARGUMENT);
}

// ---- Corners an offset cannot see ---------------------------------------------------

// The distance from the point to the nearest segment of the list's traces.
double DistanceToTraces(const TRACELISTNODE_t* list, double x, double y) {
  double best = DBL_MAX;
  (void)TraceListForEach(list, [&](const TRACELISTNODE_t* node) {
    std::vector<POINT3_t> points;
    TraceForEachVertex(node->trace, [&](TRACEVERTEX_t& v) { points.push_back({v.x, v.y, 0}); });
    for (size_t i = 1; i < points.size(); ++i) {
      const double dx = points[i].x - points[i - 1].x, dy = points[i].y - points[i - 1].y;
      const double length2 = dx * dx + dy * dy;
      double t = length2 > 0 ? ((x - points[i - 1].x) * dx + (y - points[i - 1].y) * dy) / length2 : 0;
      t = std::clamp(t, 0.0, 1.0);
      best = std::min(best, std::hypot(points[i - 1].x + t * dx - x, points[i - 1].y + t * dy - y));
    }
  });
  return best;
}

// The largest distance of a vertex of either list from the other list.
double ListsApart(const TRACELISTNODE_t* a, const TRACELISTNODE_t* b) {
  double apart = 0;
  for (const auto& [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
    (void)TraceListForEach(from, [&, to = to](const TRACELISTNODE_t* node) {
      TraceForEachVertex(node->trace, [&](TRACEVERTEX_t& v) { apart = std::max(apart, DistanceToTraces(to, v.x, v.y)); });
    });
  }
  return apart;
}

std::vector<POINT3_t> PointsOf(const TRACE_t* trace) {
  std::vector<POINT3_t> points;
  TraceForEachVertex(trace, [&](TRACEVERTEX_t& v) { points.push_back({v.x, v.y, v.z}); });
  return points;
}

// A 20 x 10 loop, counter-clockwise, whose bottom side zigzags by 0.03 every
// 0.2 as the boundaries of a scan do.
std::vector<POINT3_t> ZigzagLoop() {
  std::vector<POINT3_t> points;
  for (int32_t i = 0; i <= 100; ++i) points.push_back({0.2 * i, i % 2 == 0 ? 0.0 : -0.03, 0});
  points.push_back({20, 10, 0});
  points.push_back({0, 10, 0});
  return Closed(points);
}

// Into the loop by 3 with corners dropped within 0.01: the dropped corners
// are those the walk turns left at (the zigzag's tips into the loop stay, the
// offset rests on them), and the offset moves by no more than the tolerance
// beyond the offset's own.
TEST(TaoScanPruneHiddenCorners, DropsOnlyCornersTheOffsetCannotSee) {
  constexpr double kDistance = 3, kPrune = 0.01, kOffsetTol = 0.05;
  const std::vector<POINT3_t> loop = ZigzagLoop();
  TracePtr trace(TraceFromPoints(loop));
  TracePtr pruned;
  ASSERT_EQ(TaoScanPruneHiddenCorners(TRACEOFFSET_LEFT, kDistance, kPrune, trace.get(), OwnedOut(pruned)), 0);
  ASSERT_NE(pruned.get(), nullptr);
  const std::vector<POINT3_t> kept = PointsOf(pruned.get());
  EXPECT_LT(kept.size(), loop.size() - 40);
  const auto isKept = [&](const POINT3_t& p) {
    return std::any_of(kept.begin(), kept.end(), [&](const POINT3_t& k) { return k.x == p.x && k.y == p.y; });
  };
  EXPECT_TRUE(std::all_of(kept.begin(), kept.end(), isKept));
  for (size_t i = 1; i + 1 < loop.size(); ++i) {
    const POINT3_t &p = loop[i - 1], &v = loop[i], &n = loop[i + 1];
    const double turn = (v.x - p.x) * (n.y - v.y) - (v.y - p.y) * (n.x - v.x);
    if (turn < 0) {
      EXPECT_TRUE(isKept(v)) << i;  // a right turn: a corner the offset rests on
    }
  }
  TRACELISTNODE_t* exact = nullptr;
  TRACELISTNODE_t* near = nullptr;
  ASSERT_EQ(TraceOffsetTrace(TRACEOFFSET_LEFT, kDistance, kOffsetTol, nullptr, trace.get(), &exact, nullptr), 0);
  TraceListPtr heldExact(exact);
  ASSERT_EQ(TraceOffsetTrace(TRACEOFFSET_LEFT, kDistance, kOffsetTol, nullptr, pruned.get(), &near, nullptr), 0);
  TraceListPtr heldNear(near);
  ASSERT_NE(exact, nullptr);
  ASSERT_NE(near, nullptr);
  EXPECT_LT(ListsApart(exact, near), kPrune + kOffsetTol);
}

TEST(TaoScanPruneHiddenCorners, KeepsLoopsWithoutHiddenCorners) {
  struct Case {
    std::string name;
    std::vector<POINT3_t> loop;
    int32_t side;
    double tolerance;
  };
  const std::vector<Case> cases = {
      {"32-gon r 1, out of it: it never turns toward that side", Polygon(32, 1), TRACEOFFSET_RIGHT, 1},
      {"64-gon r 30: chords too long for the tolerance", Polygon(64, 30), TRACEOFFSET_LEFT, 0.01},
      {"square: four corners stay", Closed({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}), TRACEOFFSET_LEFT, 1},
      {"open trace", {{0, 0, 0}, {0.1, 0.01, 0}, {0.2, 0, 0}, {0.3, 0.01, 0}, {0.4, 0, 0}, {0.5, 0.01, 0}},
       TRACEOFFSET_LEFT, 0.01},
  };
  for (const Case& c : cases) {
    TracePtr trace(TraceFromPoints(c.loop));
    TracePtr pruned;
    ASSERT_EQ(TaoScanPruneHiddenCorners(c.side, 3, c.tolerance, trace.get(), OwnedOut(pruned)), 0) << c.name;
    EXPECT_EQ(pruned.get(), nullptr) << c.name;
  }
  TRACE_t* none = nullptr;
  EXPECT_EQ(TaoScanPruneHiddenCorners(TRACEOFFSET_LEFT, 3, 0.01, nullptr, &none), ERR_BAD_ARGUMENT);
}

// A vertex in the triangle a corner would cut off keeps that corner: a thin
// spike from the top comes down into the zigzag's first dent, 0.01 above it.
TEST(TaoScanPruneHiddenCorners, NeverMakesALoopCrossItself) {
  std::vector<POINT3_t> points = ZigzagLoop();
  points.pop_back();  // ... (20, 10), (0, 10): the spike goes between them
  points.insert(points.end() - 1, {{0.21, 10, 0}, {0.2, -0.02, 0}, {0.19, 10, 0}});
  TracePtr trace(TraceFromPoints(Closed(points)));
  int32_t crosses = 1;
  ASSERT_EQ(TraceSelfIntersects(trace.get(), &crosses), 0);
  ASSERT_EQ(crosses, 0);
  TracePtr pruned;
  ASSERT_EQ(TaoScanPruneHiddenCorners(TRACEOFFSET_LEFT, 3, 0.01, trace.get(), OwnedOut(pruned)), 0);
  ASSERT_NE(pruned.get(), nullptr);
  const std::vector<POINT3_t> kept = PointsOf(pruned.get());
  EXPECT_TRUE(std::any_of(kept.begin(), kept.end(), [](const POINT3_t& k) { return k.x == 0.2 && k.y == -0.03; }));
  EXPECT_FALSE(std::any_of(kept.begin(), kept.end(), [](const POINT3_t& k) { return k.x == 0.2 * 3 && k.y == -0.03; }));
  ASSERT_EQ(TraceSelfIntersects(pruned.get(), &crosses), 0);
  EXPECT_EQ(crosses, 0);
}

// The steep boundaries are thinned within the tolerance, every vertex
// staying that close to the copy; where that would make a loop cross itself
// (the spike from the bottom would pierce the top without its 0.04 bump),
// only within the lighter tolerance. A loop that crossed itself already is
// thinned as any other.
TEST(TaoScanThinBoundary, ThinsWithinTheToleranceUnlessTheLoopWouldCrossItself) {
  constexpr double kTol = 0.05, kLight = 0.025;
  std::vector<POINT3_t> bowTie = ZigzagLoop();
  std::swap(bowTie[bowTie.size() - 3], bowTie[bowTie.size() - 2]);  // (0, 10) before (20, 10)
  struct Case {
    std::string name;
    std::vector<POINT3_t> loop;
    double within;     // of every vertex of the loop
    size_t most;       // vertices of the copy
    int32_t crosses;   // of the copy
  };
  const std::vector<Case> cases = {
      {"zigzag of 0.03", ZigzagLoop(), kTol, 6, 0},
      {"spike under a bump",
       Closed({{0, 0, 0}, {4.99, 0, 0}, {5, 1.03, 0}, {5.01, 0, 0}, {10, 0, 0}, {10, 1, 0}, {5.5, 1, 0}, {5, 1.04, 0},
               {4.5, 1, 0}, {0, 1, 0}}),
       kLight, 11, 0},
      {"bow tie", bowTie, kTol, 6, 1},
  };
  for (const Case& c : cases) {
    TracePtr trace(TraceFromPoints(c.loop));
    TracePtr thinned;
    ASSERT_EQ(TaoScanThinBoundary(kTol, kLight, trace.get(), OwnedOut(thinned)), 0) << c.name;
    ASSERT_NE(thinned.get(), nullptr) << c.name;
    EXPECT_LE(PointsOf(thinned.get()).size(), c.most) << c.name;
    TraceListPtr copy;
    ASSERT_EQ(TraceListAppendTrace(thinned.release(), OwnedOut(copy)), 0) << c.name;
    for (const POINT3_t& p : c.loop) EXPECT_LE(DistanceToTraces(copy.get(), p.x, p.y), c.within + 1e-12) << c.name;
    int32_t crosses = -1;
    ASSERT_EQ(TraceSelfIntersects(copy.get()->trace, &crosses), 0) << c.name;
    EXPECT_EQ(crosses, c.crosses) << c.name;
  }
  TRACE_t* none = nullptr;
  EXPECT_EQ(TaoScanThinBoundary(kTol, kLight, nullptr, &none), ERR_BAD_ARGUMENT);
}

// A square boss: the walls at x = +-10 face the direction X (they run across
// it), those at y = +-10 face Y (they run along it).
class BossScan : public ::testing::Test {
 protected:
  BossScan() : rig_({BossTriangles(10, 30, 10)}, BallSpec(6), 0.01) {}
  int32_t Scan(int32_t mode, double zMin, TRACELISTNODE_t** areas) {
    const POINT3_t direction{1, 0, 0};
    return TaoScanSlopeAreas(nullptr, mode, kLimit, zMin, DBL_MAX, &direction, nullptr, rig_.Context(), 0.5,
                             sbuff_.Get(), nullptr, areas);
  }
  ScanRig rig_;
  ScanBuffer sbuff_;
};

TEST_F(BossScan, WallModesSeparateTheWalls) {
  struct Case {
    int32_t mode;
    bool failingWallsFaceY;  // the failing walls are those facing Y
  };
  for (const Case& c : {Case{SLOPE_WALLS_ALONG, true}, Case{SLOPE_WALLS_ACROSS, false}}) {
    TRACELISTNODE_t* areas = nullptr;
    ASSERT_EQ(Scan(c.mode, -DBL_MAX, &areas), 0) << c.mode;
    TraceListPtr held(areas);
    const std::vector<TraceStats> stats = StatsOf(areas);
    ASSERT_FALSE(stats.empty()) << c.mode;
    for (const TraceStats& s : stats) {
      const double spanX = s.box.maxX - s.box.minX, spanY = s.box.maxY - s.box.minY;
      const double across = c.failingWallsFaceY ? std::min(std::fabs(s.box.minY), std::fabs(s.box.maxY))
                                                : std::min(std::fabs(s.box.minX), std::fabs(s.box.maxX));
      EXPECT_GT(across, 9) << c.mode;  // the strip lies at the wall, beside the boss
      if (c.failingWallsFaceY) {
        EXPECT_GT(spanX, 3 * spanY) << c.mode;
      } else {
        EXPECT_GT(spanY, 3 * spanX) << c.mode;
      }
    }
    // The ball rests on the wall's top edge with a steep normal from
    // 10 + 3 sin 45 to 13: a strip there beside the failing walls only.
    const double x = c.failingWallsFaceY ? 0 : 12.6, y = c.failingWallsFaceY ? 12.6 : 0;
    EXPECT_EQ(Parity(areas, x, y), 1) << c.mode;
    EXPECT_EQ(Parity(areas, y, x), 0) << c.mode;
  }
}

TEST_F(BossScan, WallsBelowTheHeightRangePass) {
  TRACELISTNODE_t* areas = nullptr;
  ASSERT_EQ(Scan(SLOPE_WALLS_ACROSS, 20, &areas), 0);
  EXPECT_EQ(areas, nullptr);
}

}  // namespace
