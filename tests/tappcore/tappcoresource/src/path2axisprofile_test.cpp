#include "path2axisprofile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "array.h"
#include "mtool_fixture.h"
#include "pass_level_fixture.h"
#include "progress_monitor_fixture.h"
#include "tracecross.h"
#include "tracemeasure.h"
#include "traceprofile.h"

namespace {

using passlevel::Polygon;

constexpr double kTol = 0.01;
constexpr double kRadius = 3.0;
const MillSpec kMill{MILL_FLAT, 6.0, 0.0, 20.0, 50.0, 0.0, 20.0};

// The least XY distance from a point to the closed polygon's edges.
double DistanceToPolygon(const POINT3_t& p, const Polygon& polygon) {
  double least = 1e300;
  for (size_t i = 0; i < polygon.size(); ++i) {
    least = std::min(least, pocketmeter::PointSegmentDistance(p, polygon[i], polygon[(i + 1) % polygon.size()]));
  }
  return least;
}

struct Profile {
  int32_t side = 0;
  int32_t reversal = 0;
  double stepover = 2.0;
  int32_t passCount = 1;
  double finishStep = 0.0;
  int32_t finishCount = 0;
  double extra = 0.0;
  double compensation = 0.0;
  int32_t type = 35;
};

struct ProfileRun {
  int32_t result = 0;
  double firstDistance = -1;
  passlevel::LevelPtr level;
  std::vector<passlevel::Move> passes;
  std::vector<passlevel::Move> links;
};

ProfileRun RunProfile(const std::vector<Polygon>& polygons, const Profile& p, CUTPARAMS_t cut,
                      CProgressMonitor* monitor = nullptr) {
  MillHolder tool(kMill);
  ProfileRun run;
  run.level = passlevel::MakeLevel(polygons, 0.0, false);
  ARRAY_t* crossings = nullptr;
  EXPECT_EQ(ArrayCreate(sizeof(TRACECROSS_t), 25, 25, &crossings), 0);
  run.result = Path2AxisProfilePasses(monitor, p.type, 0, p.side, p.reversal, 0, 0, kTol, 0.5, p.stepover,
                                      p.passCount, p.finishStep, p.finishCount, p.extra, p.compensation, crossings,
                                      &cut, tool.get(), nullptr, nullptr, &run.firstDistance, 0, 0, run.level.get());
  ArrayFree(crossings);
  for (passlevel::Move& move : passlevel::LevelMoves(run.level->nest)) {
    (move.tag == TRACEPROFILE_TAG_LINK ? run.links : run.passes).push_back(std::move(move));
  }
  return run;
}

CUTPARAMS_t Params() {
  CUTPARAMS_t cut{};
  CutParamsSetDefaults(1, &cut);
  cut.cornerMinA = cut.cornerMaxA = cut.cornerMinB = cut.cornerMaxB = 0;
  return cut;
}

const Polygon kRectangle = passlevel::Rectangle(0, 0, 60, 40);

// The least XY distance from the segment a-b to the closed polygon's edges:
// 0 where it crosses one, else the least of its ends' and the edges' ends'.
double SegmentDistanceToPolygon(const POINT3_t& a, const POINT3_t& b, const Polygon& polygon) {
  const auto turn = [](const POINT3_t& o, const POINT3_t& p, const POINT3_t& q) {
    return (p.x - o.x) * (q.y - o.y) - (p.y - o.y) * (q.x - o.x);
  };
  double least = std::min(DistanceToPolygon(a, polygon), DistanceToPolygon(b, polygon));
  for (size_t i = 0; i < polygon.size(); ++i) {
    const POINT3_t& c = polygon[i];
    const POINT3_t& d = polygon[(i + 1) % polygon.size()];
    if ((turn(a, b, c) > 0) != (turn(a, b, d) > 0) && (turn(c, d, a) > 0) != (turn(c, d, b) > 0)) return 0.0;
    least = std::min({least, pocketmeter::PointSegmentDistance(c, a, b), pocketmeter::PointSegmentDistance(d, a, b)});
  }
  return least;
}

// Every point of the pass at distance from the boundary.
void ExpectPassAt(const passlevel::Move& pass, const Polygon& boundary, double distance, const std::string& what) {
  for (const POINT3_t& p : pass.points) {
    ASSERT_NEAR(DistanceToPolygon(p, boundary), distance, 2 * kTol) << what;
  }
}

// Links only within 1.5 step-overs.
void ExpectShortLinks(const ProfileRun& run, double stepover, const std::string& what) {
  for (const passlevel::Move& link : run.links) {
    const POINT3_t& a = link.points.front();
    const POINT3_t& b = link.points.back();
    EXPECT_LE(std::hypot(a.x - b.x, a.y - b.y), 1.5 * stepover + 1e-9) << what;
  }
}

TEST(Path2AxisProfile, PassesAtTheirDistancesFarthestFirstWithShortLinks) {
  struct Case {
    const char* what;
    Profile profile;
    std::vector<double> distances;  // in cutting order
    double first;                   // the first-pass distance handed back
  };
  const Case cases[] = {
      {"outside, three step-overs", {0, 0, 2.0, 3}, {7, 5, 3}, 3},
      {"inside with extra", {1, 0, 2.0, 2, 0.0, 0, 0.5}, {5.5, 3.5}, 3.5},
      {"no radius, no extra: the boundary", {0, 0, 2.0, 1, 0.0, 0, 0.0, -1.0}, {0}, 0},
      {"no radius, extra only", {0, 0, 2.0, 1, 0.0, 0, 1.5, -1.0}, {1.5}, 1.5},
      {"negative distance: the other side", {0, 0, 2.0, 1, 0.0, 0, -5.0}, {2}, -2},
      {"three cuts of the same path", {0, 0, 2.0, 1, 0.0, 3}, {3, 3, 3}, 3},
      {"finish pass then step-overs", {0, 0, 2.0, 3, 0.5, 2}, {7.5, 5.5, 3.5, 3}, 3},
      {"pass count 0: first passes only", {0, 0, 2.0, 0}, {3}, 3},
      {"inside until nothing is left", {1, 0, 2.0, 100000}, {19, 17, 15, 13, 11, 9, 7, 5, 3}, 3},
  };
  for (const Case& c : cases) {
    const ProfileRun run = RunProfile({kRectangle}, c.profile, Params());
    ASSERT_EQ(run.result, 0) << c.what;
    ASSERT_EQ(run.passes.size(), c.distances.size()) << c.what;
    for (size_t i = 0; i < c.distances.size(); ++i) ExpectPassAt(run.passes[i], kRectangle, c.distances[i], c.what);
    EXPECT_NEAR(run.firstDistance, c.first, 1e-9) << c.what;
    EXPECT_EQ(run.links.size(), c.distances.size() - 1) << c.what;
    ExpectShortLinks(run, c.profile.stepover, c.what);
  }
}

// A wavy outline of many sides, counter-clockwise.
Polygon Wavy(double cx, double cy, double radius, double wave, int32_t sides) {
  Polygon points;
  for (int32_t i = 0; i < sides; ++i) {
    const double a = 2.0 * passlevel::kPi * i / sides;
    const double r = radius + wave * std::sin(12.0 * a);
    points.push_back({cx + r * std::cos(a), cy + r * std::sin(a), 0});
  }
  return points;
}

// The passes round an outline of many sides are read from one diagram of
// the outline: each within the chord tolerance of its own distance, where an
// offset of the pass before drifts by its simplification at every step.
TEST(Path2AxisProfile, PassesOfAManySidedOutlineKeepTheirDistancesExactly) {
  struct Case {
    const char* what;
    Profile profile;
    std::vector<double> distances;  // in cutting order
  };
  const Case cases[] = {
      {"outside, five step-overs", {0, 0, 2.0, 5}, {11, 9, 7, 5, 3}},
      {"inside, four step-overs", {1, 0, 2.0, 4}, {9, 7, 5, 3}},
      {"finish pass then step-overs", {0, 0, 2.0, 3, 0.5, 2}, {7.5, 5.5, 3.5, 3}},
      {"three cuts of the same path", {0, 0, 2.0, 1, 0.0, 3}, {3, 3, 3}},
  };
  const Polygon outline = Wavy(50, 50, 40, 4, 400);
  // Chords simplified at the tolerance; the step-by-step offsets of this
  // outline drift 0.013 by the outermost pass.
  const double bound = kTol + 0.001;
  for (const Case& c : cases) {
    const ProfileRun run = RunProfile({outline}, c.profile, Params());
    ASSERT_EQ(run.result, 0) << c.what;
    ASSERT_EQ(run.passes.size(), c.distances.size()) << c.what;
    for (size_t i = 0; i < c.distances.size(); ++i) {
      for (const POINT3_t& p : run.passes[i].points) {
        ASSERT_NEAR(DistanceToPolygon(p, outline), c.distances[i], bound) << c.what << ", pass " << i;
      }
    }
    ExpectShortLinks(run, c.profile.stepover, c.what);
  }
}

// The passes keep the boundary's direction (a negative distance too), or
// run against it with reversal mode 1.
TEST(Path2AxisProfile, DirectionFollowsTheBoundaryUnlessReversed) {
  struct Case {
    Profile profile;
    int32_t expected;
  };
  const Case cases[] = {{{0, 0}, 1}, {{0, 0, 2.0, 1, 0.0, 0, -5.0}, 1}, {{0, 1}, -1}, {{1, 1}, -1}};
  for (const Case& c : cases) {
    const ProfileRun run = RunProfile({kRectangle}, c.profile, Params());
    ASSERT_EQ(run.result, 0);
    ASSERT_EQ(run.passes.size(), 1u);
    double area = 0;
    const auto& pts = run.passes[0].points;
    for (size_t i = 0; i + 1 < pts.size(); ++i) area += pts[i].x * pts[i + 1].y - pts[i + 1].x * pts[i].y;
    EXPECT_EQ(area > 0 ? 1 : -1, c.expected) << c.profile.side << " " << c.profile.reversal;
  }
}

// Two regions closer than the tool: their passes are cut where they cross,
// and only what keeps the radius from the other boundary stays.
TEST(Path2AxisProfile, CrossingPassesKeepTheRadiusFromTheOtherRegion) {
  const Polygon left = passlevel::Rectangle(0, 0, 20, 20);
  const Polygon right = passlevel::Rectangle(24, 0, 44, 20);
  const ProfileRun run = RunProfile({left, right}, {0, 0, 2.0, 2}, Params());
  ASSERT_EQ(run.result, 0);
  ASSERT_FALSE(run.passes.empty());
  for (const passlevel::Move& pass : run.passes) {
    for (const POINT3_t& p : pass.points) {
      EXPECT_GE(DistanceToPolygon(p, left), kRadius - 2 * kTol);
      EXPECT_GE(DistanceToPolygon(p, right), kRadius - 2 * kTol);
    }
  }
  // The far sides keep their passes.
  const auto reaches = [&](double x) {
    for (const passlevel::Move& pass : run.passes) {
      for (const POINT3_t& p : pass.points) {
        if (std::fabs(p.x - x) < 1e-6) return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(reaches(-3.0));
  EXPECT_TRUE(reaches(47.0));
}

// Corner moves only at corners inside the angle windows: an outside corner
// made sharp, an inside corner reached into.
TEST(Path2AxisProfile, CornerMovesOnlyInsideTheWindows) {
  struct Case {
    const char* what;
    int32_t side;
    int32_t outsideStyle;
    int32_t insideStyle;
    double windowA[2];
    double windowB[2];
    double farthest;  // from the boundary (outside) ...
    double nearest;   // ... or from the corner at the origin (inside)
  };
  const double diagonal = kRadius * std::sqrt(2.0);
  const Case cases[] = {
      {"outside sharp", 0, 1, 0, {260, 280}, {0, 0}, diagonal, 0},
      {"outside out of window", 0, 1, 0, {0, 10}, {0, 0}, kRadius, 0},
      {"inside bisector", 1, 0, 1, {0, 0}, {80, 100}, 0, kRadius},
      {"inside extension", 1, 0, 2, {0, 0}, {80, 100}, 0, kRadius},
      {"inside out of window", 1, 0, 1, {0, 0}, {120, 180}, 0, diagonal},
  };
  for (const Case& c : cases) {
    CUTPARAMS_t cut = Params();
    CutParamsSetOption1(&cut, static_cast<uint32_t>(c.outsideStyle));
    CutParamsSetOption2(&cut, static_cast<uint32_t>(c.insideStyle));
    cut.cornerMinA = c.windowA[0];
    cut.cornerMaxA = c.windowA[1];
    cut.cornerMinB = c.windowB[0];
    cut.cornerMaxB = c.windowB[1];
    const ProfileRun run = RunProfile({kRectangle}, {c.side}, cut);
    ASSERT_EQ(run.result, 0) << c.what;
    ASSERT_EQ(run.passes.size(), 1u) << c.what;
    double farthest = 0, nearest = 1e300;
    for (const POINT3_t& p : run.passes[0].points) {
      farthest = std::max(farthest, DistanceToPolygon(p, kRectangle));
      nearest = std::min(nearest, std::hypot(p.x, p.y));
    }
    if (c.side == 0) {
      EXPECT_NEAR(farthest, c.farthest, 2 * kTol) << c.what;
    } else {
      EXPECT_NEAR(nearest, c.nearest, 2 * kTol) << c.what;
    }
  }
}

TEST(Path2AxisProfile, CancelAfterTheFurtherPassesOfARegion) {
  FakeProgressMonitor monitor(1);
  const ProfileRun run = RunProfile({kRectangle}, {1, 0, 2.0, 5}, Params(), &monitor);
  EXPECT_EQ(run.result, -20);
  EXPECT_EQ(monitor.CancelQueries(), 1);
  // What was built stays with the level for its owner to free.
  EXPECT_NE(run.level->nest->subTree, nullptr);
}

// Every vertex of a level's pass groups, with the tag of its trace.
struct PassVertex {
  int32_t tag;
  int32_t flags;
  double x, y, z;
  bool operator==(const PassVertex&) const = default;
};

std::vector<PassVertex> LevelVertices(TRACENEST_t* nest) {
  std::vector<TRACENEST_t*> regions;
  passlevel::Regions(nest, &regions);
  std::vector<PassVertex> vertices;
  for (TRACENEST_t* region : regions) {
    TRACEGROUP_t* group = region->passGroups;
    for (int32_t g = 0; group != nullptr && (g == 0 || group != region->passGroups); ++g) {
      (void)TraceListForEach(group->traces, [&](TRACELISTNODE_t* node) {
        TraceForEachVertex(node->trace, [&](const TRACEVERTEX_t& v) {
          vertices.push_back({node->tag, v.flags, v.x, v.y, v.z});
        });
      });
      group = BsListNext(group);
    }
  }
  return vertices;
}

// The level's passes built by the step-by-step calls: the offsets of the
// regions, then the further passes of every first pass, offset pass by pass.
passlevel::LevelPtr StepByStepLevel(const std::vector<Polygon>& outlines, const Profile& profile) {
  MillHolder tool(kMill);
  passlevel::LevelPtr level = passlevel::MakeLevel(outlines, 0.0, false);
  ARRAY_t* crossings = nullptr;
  EXPECT_EQ(ArrayCreate(sizeof(TRACECROSS_t), 25, 25, &crossings), 0);
  double distance = 0.0;
  const double tol = kTol;
  EXPECT_EQ(TraceProfileOffsetRegionsByRadius(tool.get(), 0, 0.0, profile.side, tol, tol, 0.0, 0.0, 0, nullptr,
                                              crossings, &distance, level->nest),
            0);
  std::vector<TRACENEST_t*> regions;
  passlevel::Regions(level->nest, &regions);
  for (TRACENEST_t* region : regions) {
    EXPECT_NE(region->subTree, nullptr);
    TRACENEST_t* pass = region->subTree;
    for (int32_t i = 0; pass != nullptr && (i == 0 || pass != region->subTree); ++i) {
      EXPECT_EQ(TraceProfileNextPasses(tool.get(), 0.0, profile.side, profile.stepover, 0, profile.passCount, 0.0, 0,
                                       0, tol, nullptr, 0, 0.5, &tol, crossings, level->nest, pass),
                0);
      pass = BsListNext(pass);
    }
    EXPECT_EQ(TraceProfileOrderPasses(0, 0, profile.stepover, region), 0);
  }
  ArrayFree(crossings);
  return level;
}

// Where the first passes of two outlines of many sides cross, the pieces
// are no offsets of a whole boundary: their further passes are offsets of
// the pieces, exactly those of the step-by-step calls.
TEST(Path2AxisProfile, CrossingPassesOfManySidedOutlinesAreOffsetStepByStep) {
  const std::vector<Polygon> outlines{Wavy(20, 20, 10, 1, 120), Wavy(43, 20, 10, 1, 120)};
  const Profile profile{0, 0, 2.0, 3};
  const ProfileRun run = RunProfile(outlines, profile, Params());
  ASSERT_EQ(run.result, 0);
  const passlevel::LevelPtr level = StepByStepLevel(outlines, profile);
  EXPECT_GT(run.passes.size(), 2u);
  EXPECT_EQ(LevelVertices(run.level->nest), LevelVertices(level->nest));
}

// The passes of the level, links left out, built in one call and by the
// step-by-step calls.
std::vector<std::vector<passlevel::Move>> PassesOfBothRoutes(const std::vector<Polygon>& outlines,
                                                             const Profile& profile, const std::string& what) {
  ProfileRun run = RunProfile(outlines, profile, Params());
  EXPECT_EQ(run.result, 0) << what;
  const passlevel::LevelPtr level = StepByStepLevel(outlines, profile);
  std::vector<passlevel::Move> stepped;
  for (passlevel::Move& move : passlevel::LevelMoves(level->nest)) {
    if (move.tag != TRACEPROFILE_TAG_LINK) stepped.push_back(std::move(move));
  }
  return {std::move(run.passes), std::move(stepped)};
}

// Three outlines whose first passes all cross: where every piece of a step
// comes too near a wall, that chain ends there and the level is made.
TEST(Path2AxisProfile, AStepCutAwayWholeEndsItsChainOnly) {
  const std::vector<Polygon> outlines{passlevel::Circle(20, 20, 10, 90, true), passlevel::Circle(45, 20, 10, 90, true),
                                      passlevel::Circle(32, 40, 10, 90, true)};
  for (const std::vector<passlevel::Move>& passes : PassesOfBothRoutes(outlines, {0, 0, 2.0, 3}, "three circles")) {
    EXPECT_GE(passes.size(), 3u);
  }
}

// Regions nearer to each other than the tool: the crossing clean-up cuts a
// first pass short where it would come too near the other wall, and the
// further passes of the pieces, offset past those ends, meet no first pass
// there to cross; an inside pass of the outer region can run wholly within
// the radius of an island region, or a long straight segment between ends
// that keep the radius pass an island's or a neighbour's corner; a first
// pass's piece between two crossings can run through the neighbour. Every pass
// keeps the radius from every wall, its vertices within tol, its segments
// within the chord tolerance more; the outermost pass still reaches round
// the far sides.
TEST(Path2AxisProfile, FurtherPassesOfCutPiecesKeepTheRadiusFromEveryWall) {
  struct Case {
    const char* what;
    std::vector<Polygon> outlines;
    Profile profile;
  };
  const Case cases[] = {
      {"circles, gap 3", {Wavy(20, 20, 10, 0, 120), Wavy(43, 20, 10, 0, 120)}, {0, 0, 2.0, 3}},
      {"wavy, gap 1", {Wavy(20, 20, 10, 1, 120), Wavy(43, 20, 10, 1, 120)}, {0, 0, 2.0, 5}},
      {"wavy, gap 5", {Wavy(20, 20, 10, 1, 120), Wavy(47, 20, 10, 1, 120)}, {0, 0, 2.0, 4}},
      {"rectangles, gap 10", {passlevel::Rectangle(0, 0, 20, 20), passlevel::Rectangle(30, 0, 50, 20)}, {0, 0, 2.0, 4}},
      {"rectangles, gap 10, the smaller between the corners",
       {passlevel::Rectangle(0, 0, 20, 20), passlevel::Rectangle(30, 5, 40, 15)},
       {0, 0, 2.0, 4}},
      {"rectangles, gap 1, the smaller between the corners",
       {passlevel::Rectangle(0, 0, 20, 20), passlevel::Rectangle(21, 5, 31, 15)},
       {0, 0, 2.0, 3}},
      {"rectangles, gap 3, the smaller between the corners",
       {passlevel::Rectangle(0, 0, 20, 20), passlevel::Rectangle(23, 5, 33, 15)},
       {0, 0, 2.0, 3}},
      {"inside round an island region", {kRectangle, passlevel::Circle(30, 20, 8, 64, false)}, {1, 0, 2.0, 8}},
      {"inside round an island region near a wall",
       {kRectangle, passlevel::Circle(10, 20, 8, 64, false)},
       {1, 0, 2.0, 4}},
  };
  for (const Case& c : cases) {
    const std::vector<std::vector<passlevel::Move>> routes = PassesOfBothRoutes(c.outlines, c.profile, c.what);
    for (size_t route = 0; route < routes.size(); ++route) {
      const std::string what = std::string(c.what) + (route == 0 ? ", one call" : ", step by step");
      double nearest = 1e300, nearestSegment = 1e300, farLeft = 1e300, farRight = -1e300;
      for (const passlevel::Move& pass : routes[route]) {
        for (size_t i = 0; i < pass.points.size(); ++i) {
          const POINT3_t& p = pass.points[i];
          for (const Polygon& outline : c.outlines) {
            nearest = std::min(nearest, DistanceToPolygon(p, outline));
            if (i + 1 < pass.points.size()) {
              nearestSegment = std::min(nearestSegment, SegmentDistanceToPolygon(p, pass.points[i + 1], outline));
            }
          }
          farLeft = std::min(farLeft, p.x);
          farRight = std::max(farRight, p.x);
        }
      }
      EXPECT_GE(nearest, kRadius - kTol - 1e-9) << what;
      EXPECT_GE(nearestSegment, kRadius - 2 * kTol - 1e-9) << what;
      // At the leftmost and rightmost walls the passes meet nothing: the
      // outermost pass (outside) or the first (inside) stays there.
      double left = 1e300, right = -1e300;
      for (const Polygon& outline : c.outlines) {
        for (const POINT3_t& p : outline) {
          left = std::min(left, p.x);
          right = std::max(right, p.x);
        }
      }
      const double reach = c.profile.side == 0 ? kRadius + c.profile.stepover * (c.profile.passCount - 1) : -kRadius;
      EXPECT_LE(farLeft, left - reach + kTol) << what;
      EXPECT_GE(farRight, right + reach - kTol) << what;
    }
  }
}

TEST(Path2AxisProfile, PassesReusedDownTheLevelsAreThoseBuiltAtEachLevel) {
  const MillSpec tapered{MILL_FLAT, 6.0, 0.0, 20.0, 50.0, 10.0, 20.0};
  const Polygon letter = passlevel::LetterWithNeck();
  struct Case {
    const char* what;
    MillSpec mill;
    std::vector<std::vector<Polygon>> levels;  // the boundaries of each level
    int32_t side;
    int32_t outsideStyle;
    bool held;  // passes held after the last level
  };
  const Case cases[] = {
      {"outside the letter", kMill, {{letter}, {letter}, {letter}}, 0, 0, true},
      {"inside the letter", kMill, {{letter}, {letter}}, 1, 0, true},
      {"tapered: the radius grows", tapered, {{letter}, {letter}}, 0, 0, true},
      {"another boundary below", kMill, {{letter}, {kRectangle}, {letter}}, 0, 0, true},
      {"two regions", kMill, {{letter, kRectangle}, {letter, kRectangle}}, 0, 0, false},
      {"corner moves", kMill, {{kRectangle}, {kRectangle}}, 0, 1, false},
  };
  for (const Case& c : cases) {
    MillHolder tool(c.mill);
    CUTPARAMS_t cut = Params();
    CutParamsSetOption1(&cut, static_cast<uint32_t>(c.outsideStyle));
    cut.cornerMinA = 0;
    cut.cornerMaxA = 360;
    ArrayPtr crossings;
    ASSERT_EQ(ArrayCreate(sizeof(TRACECROSS_t), 25, 25, OwnedOut(crossings)), 0);
    PATH2AXISPASSREUSE_t reuse{};
    for (size_t i = 0; i < c.levels.size(); ++i) {
      const double z = -2.0 * static_cast<double>(i + 1);
      // The boundaries stay at the top, as the driver hands them.
      passlevel::LevelPtr built = passlevel::MakeLevel(c.levels[i], 0.0, false);
      passlevel::LevelPtr reused = passlevel::MakeLevel(c.levels[i], 0.0, false);
      built->z = reused->z = z;
      const auto depth = static_cast<int32_t>(i);
      double builtFirst = -1, reusedFirst = -2;
      ASSERT_EQ(Path2AxisProfilePasses(nullptr, 35, 0, c.side, 2, 0, 0, kTol, 0.5, 2.0, 2, 0.0, 0, 0.25, 0.0,
                                       crossings.get(), &cut, tool.get(), nullptr, nullptr, &builtFirst, 0, depth,
                                       built.get()),
                0)
          << c.what;
      ASSERT_EQ(Path2AxisProfilePassesReusing(nullptr, 35, 0, c.side, 2, kTol, 0.5, 2.0, 2, 0.0, 0, 0.25, 0.0,
                                              crossings.get(), &cut, tool.get(), &reusedFirst, 0, depth, &reuse,
                                              reused.get()),
                0)
          << c.what;
      const std::vector<PassVertex> expected = LevelVertices(built->nest);
      ASSERT_GT(expected.size(), 0u) << c.what;
      EXPECT_TRUE(expected == LevelVertices(reused->nest)) << c.what << ", level " << i;
      EXPECT_EQ(builtFirst, reusedFirst) << c.what;
    }
    EXPECT_EQ(reuse.boundary != nullptr, c.held) << c.what;
    Path2AxisPassReuseFree(&reuse);
    EXPECT_EQ(reuse.boundary, nullptr);
  }
}

TEST(Path2AxisProfile, BadInput) {
  MillHolder tool(kMill);
  CUTPARAMS_t cut = Params();
  passlevel::LevelPtr level = passlevel::MakeLevel({kRectangle}, 0.0, false);
  struct Case {
    const char* what;
    double tol;
    double step;
    double extra;
    bool withLevel;
    bool withTool;
    int32_t expected;
  };
  const Case cases[] = {
      {"null level", kTol, 2, 0, false, true, -9},    {"null tool", kTol, 2, 0, true, false, -2},
      {"tolerance NaN", NAN, 2, 0, true, true, -33},  {"tolerance 0", 0.0, 2, 0, true, true, -33},
      {"step infinite", kTol, INFINITY, 0, true, true, -61}, {"extra NaN", kTol, 2, NAN, true, true, -61},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Path2AxisProfilePasses(nullptr, 35, 0, 0, 0, 0, 0, c.tol, 0.5, c.step, 1, 0.0, 0, c.extra, 0.0,
                                     nullptr, &cut, c.withTool ? tool.get() : nullptr, nullptr, nullptr, nullptr, 0,
                                     0, c.withLevel ? level.get() : nullptr),
              c.expected)
        << c.what;
  }
}

}  // namespace
