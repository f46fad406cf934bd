// The projector end to end on generated parts, in both search strategies:
// a ball whose shank fits the cutter (offset lists and cell chains) and one
// whose shank is wider (collider and window grids).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "array.h"
#include "bsstack.h"
#include "dropsurface_fixture.h"
#include "error_recorder.h"
#include "grid.h"
#include "mesh.h"
#include "mtoolquery.h"
#include "proj.h"
#include "proj_fixture.h"
#include "tpos.h"

namespace {

constexpr double kInside = 0.01;
constexpr double kOutside = 0.03;
constexpr double kGrowth = (kOutside - kInside) / 2;
// The refinement tolerance of ProjectorCompute: the mean of the band.
constexpr double kTolerance = (kInside + kOutside) / 2;

struct Strategy {
  const char* name;
  MillSpec tool;
  bool offsets;
};

const std::vector<Strategy>& Strategies() {
  static const std::vector<Strategy> strategies = {
      {"offsets", BallSpec(6), true},
      {"collider", WideShankBallSpec(6, 2), false},
  };
  return strategies;
}

// A context on a part, a projector into an array, both freed at the end.
class Projection {
 public:
  Projection(const MillSpec& spec, GEOM_t* part, bool offsets, ProjPointFn point = ProjAppendToolPos,
             void* output = nullptr, double inside = kInside, double outside = kOutside) {
    MillHolder tool(spec);
    EXPECT_EQ(ProjMachCtxUpdate(nullptr, 0, inside, outside, 0, tool.get(), part, &context_), 0);
    EXPECT_EQ(context_->offsetGrid != nullptr, offsets);
    EXPECT_EQ(ArrayCreate(sizeof(TOOLPOS_t), 10, 10, &positions_), 0);
    EXPECT_EQ(ProjectorCreate(context_, nullptr, nullptr, output != nullptr ? output : positions_, point, nullptr,
                              &projector_),
              0);
  }
  ~Projection() {
    ProjectorFree(&projector_);
    ArrayFree(positions_);
    ProjMachCtxFree(&context_);
  }
  Projection(const Projection&) = delete;
  Projection& operator=(const Projection&) = delete;

  PROJECTOR_t* projector() const { return projector_; }
  MACHCTX_t* context() const { return context_; }

  std::vector<TOOLPOS_t> Project(POINT3_t start, POINT3_t end) {
    EXPECT_EQ(ProjectorSetSegment(&start, &end, projector_), 0);
    EXPECT_EQ(ProjectorCompute(projector_), 0);
    return Positions();
  }
  std::vector<TOOLPOS_t> Positions() const {
    const auto* records = static_cast<const TOOLPOS_t*>(positions_->data);
    return std::vector<TOOLPOS_t>(records, records + positions_->count);
  }

 private:
  MACHCTX_t* context_ = nullptr;
  ARRAY_t* positions_ = nullptr;
  PROJECTOR_t* projector_ = nullptr;
};

double DistanceXY(const POINT3_t& a, const POINT3_t& b) { return std::hypot(b.x - a.x, b.y - a.y); }

bool Found(const TOOLPOS_t& p) { return (p.flags & TPOS_FOUND) != 0; }

// Adjacent positions that form a crease pair closer than the tolerance.
int32_t BoundaryPairs(const std::vector<TOOLPOS_t>& positions) {
  int32_t pairs = 0;
  for (size_t k = 1; k < positions.size(); ++k) pairs += TPosIsBoundaryPair(&positions[k - 1], &positions[k], kTolerance);
  return pairs;
}

int32_t BracketClasses(const std::vector<TOOLPOS_t>& positions) {
  int32_t count = 0;
  for (const TOOLPOS_t& p : positions) count += p.positionClass == 2 || p.positionClass == 3 ? 1 : 0;
  return count;
}

// Positions run from the start to the end without going back.
void ExpectInOrder(const std::vector<TOOLPOS_t>& positions, const POINT3_t& start, const POINT3_t& end) {
  ASSERT_GE(positions.size(), 2u);
  EXPECT_LT(DistanceXY(positions.front().query, start), 1e-9);
  EXPECT_LT(DistanceXY(positions.back().query, end), 1e-9);
  for (size_t k = 1; k < positions.size(); ++k) {
    EXPECT_GE(DistanceXY(positions[k].query, start) + 1e-9, DistanceXY(positions[k - 1].query, start)) << k;
  }
}

TEST(Projector, FlatFaceGivesPositionsAtMostOneStepApartAtTheGrownHeight) {
  ProjPart part({FlatTriangles(8, 20, 2)});
  for (const Strategy& s : Strategies()) {
    SCOPED_TRACE(s.name);
    Projection projection(s.tool, part.get(), s.offsets);
    const double step = MToolGetEffectiveRadius(projection.context()->tool);
    const POINT3_t start{-10, 0.3, 0}, end{10, 1.7, 0};
    const std::vector<TOOLPOS_t> positions = projection.Project(start, end);
    ExpectInOrder(positions, start, end);
    EXPECT_LE(positions.size(), 20u);
    for (size_t k = 0; k < positions.size(); ++k) {
      ASSERT_TRUE(Found(positions[k])) << k;
      EXPECT_NEAR(positions[k].tip.z, 2 + kGrowth, 1e-9);
      EXPECT_EQ(positions[k].positionClass, 1);
      if (k > 0) {
        EXPECT_LE(DistanceXY(positions[k - 1].query, positions[k].query), step + 1e-9);
      }
    }
  }
}

TEST(Projector, VGrooveIsBracketedOnceAndARidgeNever) {
  ProjPart groove({VGrooveTriangles(8, 20, 0.5)});
  ProjPart ridge({RidgeTriangles(8, 20, 0.5)});
  for (const Strategy& s : Strategies()) {
    SCOPED_TRACE(s.name);
    const POINT3_t start{-9.3, 0.4, 0}, end{8.1, -0.2, 0};
    {
      Projection projection(s.tool, groove.get(), s.offsets);
      const std::vector<TOOLPOS_t> positions = projection.Project(start, end);
      ExpectInOrder(positions, start, end);
      EXPECT_EQ(BoundaryPairs(positions), 1);
      EXPECT_EQ(BracketClasses(positions), 2);
      for (size_t k = 1; k < positions.size(); ++k) {
        if (TPosIsBoundaryPair(&positions[k - 1], &positions[k], kTolerance) == 0) continue;
        // The contacts lie on the two flanks.
        EXPECT_LT(positions[k - 1].contact.x * positions[k].contact.x, 0);
      }
    }
    {
      Projection projection(s.tool, ridge.get(), s.offsets);
      const std::vector<TOOLPOS_t> positions = projection.Project(start, end);
      ExpectInOrder(positions, start, end);
      EXPECT_EQ(BracketClasses(positions), 0);
      // The refinement follows the tool over the ridge: the tips lie on the
      // drop at every delivered position and the chords stay close to it.
      for (size_t k = 1; k < positions.size(); ++k) {
        ASSERT_TRUE(Found(positions[k]));
        TOOLPOS_t mid{};
        mid.query = MathScale(MathAdd(positions[k - 1].query, positions[k].query), 0.5);
        ASSERT_EQ(ProjectorToolAtQuery(projection.projector(), &mid), 0);
        const double chord = (positions[k - 1].tip.z + positions[k].tip.z) / 2;
        EXPECT_LT(std::fabs(mid.tip.z - chord), kTolerance) << k;
      }
    }
  }
}

TEST(Projector, StepBetweenFlatsIsBracketedAboveAThousandth) {
  struct Case {
    double rise;
    bool bracketed;
  };
  // Rises exact in floats: 0.5, 3/2048 (above 0.001), 1/1024 and 1/2048 (not).
  const std::vector<Case> cases = {{0.5, true}, {0.00146484375, true}, {0.0009765625, false}, {0.00048828125, false}};
  // A flat end without growth (equal tolerances): its rim meets the step's
  // edge between the two levels, which brackets the foot of the step and,
  // through the rim's horizontal normal, its edge as well.
  const MillSpec flat{MILL_FLAT, 6, 0, 20, 60, 0, 20};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rise));
    ProjPart part({StepTriangles(8, 20, c.rise)});
    Projection projection(flat, part.get(), true, ProjAppendToolPos, nullptr, kTolerance, kTolerance);
    ASSERT_EQ(projection.context()->tool->cornerRadius, 0);
    const POINT3_t start{-9.3, 0.4, 0}, end{8.1, -0.2, 0};
    const std::vector<TOOLPOS_t> positions = projection.Project(start, end);
    ExpectInOrder(positions, start, end);
    EXPECT_EQ(BoundaryPairs(positions) > 0, c.bracketed);
    EXPECT_EQ(BracketClasses(positions) > 0, c.bracketed);
    // Brackets lie where the rim reaches the step, 3 before the wall.
    for (const TOOLPOS_t& p : positions) {
      if (p.positionClass != 1) {
        EXPECT_NEAR(p.query.x, -3, kTolerance) << p.positionClass;
      }
    }
    EXPECT_NEAR(positions.front().tip.z, 0, 1e-9);
    EXPECT_NEAR(positions.back().tip.z, c.rise, 1e-9);
  }
}

// Refined to a tolerance of a nanometre, the halves waiting for their turn
// outnumber the positions a drop along keeps in place: those beyond go onto
// the projector's stack and must come back last in, first out.
TEST(Projector, DeepRefinementKeepsThePositionsInOrder) {
  constexpr double kFine = 1e-9;
  ProjPart part({StepTriangles(8, 20, 0.5)});
  const MillSpec flat{MILL_FLAT, 6, 0, 20, 60, 0, 20};
  Projection projection(flat, part.get(), true, ProjAppendToolPos, nullptr, kFine, kFine);
  const POINT3_t start{-9.3, 0.4, 0}, end{8.1, -0.2, 0};
  const std::vector<TOOLPOS_t> positions = projection.Project(start, end);
  ExpectInOrder(positions, start, end);
  EXPECT_GT(positions.size(), 40u);
}

TEST(Projector, PositionsOffThePartHaveNoContact) {
  ProjPart part({FlatTriangles(8, 10, 1)});
  for (const Strategy& s : Strategies()) {
    SCOPED_TRACE(s.name);
    Projection projection(s.tool, part.get(), s.offsets);
    const double reach = MToolGetMaxRadius(0, projection.context()->tool);
    const POINT3_t start{-25, 0.2, 0}, end{25, 0.2, 0};
    const std::vector<TOOLPOS_t> positions = projection.Project(start, end);
    ExpectInOrder(positions, start, end);
    int32_t changes = 0;
    for (size_t k = 0; k < positions.size(); ++k) {
      const double x = positions[k].query.x;
      if (std::fabs(x) > 10 + reach + 1e-6) {
        EXPECT_FALSE(Found(positions[k])) << x;
      }
      if (std::fabs(x) < 10 + 1e-6) {
        EXPECT_TRUE(Found(positions[k])) << x;
      }
      if (k > 0 && Found(positions[k]) != Found(positions[k - 1])) {
        ++changes;
        // The edge of the part is approached by bisection.
        EXPECT_LT(DistanceXY(positions[k - 1].query, positions[k].query), kTolerance);
      }
    }
    EXPECT_EQ(changes, 2);
  }
}

// Past the part's edge a shank wider than the cutter still rests on the
// part, far lower than the cutter did: the tip path jumps there, and the
// jump must lie between a crease pair closer than the tolerance, the only
// place where consecutive tips may differ by that much.
TEST(Projector, WhereTheShankTakesOverTheJumpIsBracketed) {
  ProjPart part({FlatTriangles(8, 10, 1)});
  Projection projection(WideShankBallSpec(6, 4), part.get(), false);
  const POINT3_t start{0, 0.2, 0}, end{25, 0.2, 0};
  const std::vector<TOOLPOS_t> positions = projection.Project(start, end);
  ExpectInOrder(positions, start, end);
  int32_t jumps = 0;
  for (size_t k = 1; k < positions.size(); ++k) {
    const TOOLPOS_t& a = positions[k - 1];
    const TOOLPOS_t& b = positions[k];
    if (!Found(a) || !Found(b)) continue;
    // Rolling off the edge the ball falls its radius (3) in all; the
    // shank holds the tool some 17 lower still.
    if (std::fabs(b.tip.z - a.tip.z) <= 3) continue;
    ++jumps;
    EXPECT_EQ(TPosIsBoundaryPair(&a, &b, kTolerance), 1) << a.query.x << " " << a.tip.z << " " << b.tip.z;
  }
  EXPECT_EQ(jumps, 1);
}

// Around the foot of a hemisphere the faces are nearly vertical and the
// tool touching them stands with its tip well below the part's lowest
// point. The drop over the offsets must still find them: at the delivered
// positions and between them it matches a drop over all the part's
// triangles, and the tip polyline never runs below that drop by more than
// the tolerance. The corner radius also meets the ring of vertices next to
// the pole, where an edge beside its flat bottom rests on its nearer end.
TEST(Projector, SteepFacesAtThePartsFootCarryTheTool) {
  const std::vector<Triangle> dome = HemisphereTriangles(10, 48, 12);
  ProjPart part({dome});
  struct Case {
    const char* name;
    MillSpec tool;
  };
  const std::vector<Case> cases = {{"ball", BallSpec(6)}, {"corner radius", BullSpec(10, 1)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Projection projection(c.tool, part.get(), true);
    const MILLTOOL_t* tool = projection.context()->tool;
    GRID_t* made = nullptr;
    BOX_t box = part.get()->box;
    ASSERT_EQ(GridBuild(GRID_ITEM_TRIANGLE, part.get(), &box, MToolGetMaxRadius(0, tool), &made), 0);
    const GridPtr triangles(made);
    const auto reference = [&](const POINT3_t& query) {
      TOOLPOS_t dense{};
      dense.query = query;
      EXPECT_EQ(TPosAtPoint(tool, &dense.query, part.get(), triangles.get(), nullptr, &dense), 0);
      return dense;
    };
    const POINT3_t start{-17, 1.3, 0}, end{17, 2.9, 0};
    const std::vector<TOOLPOS_t> positions = projection.Project(start, end);
    ExpectInOrder(positions, start, end);
    int32_t touching = 0;
    for (size_t k = 0; k < positions.size(); ++k) {
      const TOOLPOS_t truth = reference(positions[k].query);
      ASSERT_EQ(Found(positions[k]), Found(truth)) << positions[k].query.x;
      if (!Found(truth)) continue;
      ++touching;
      EXPECT_NEAR(positions[k].tip.z, truth.tip.z, 1e-6) << positions[k].query.x;
      if (k == 0 || !Found(positions[k - 1])) continue;
      const TOOLPOS_t& a = positions[k - 1];
      const TOOLPOS_t& b = positions[k];
      if (TPosIsBoundaryPair(&a, &b, kTolerance) == 1) continue;
      const int32_t samples = 20;
      for (int32_t s = 1; s < samples; ++s) {
        const double f = static_cast<double>(s) / samples;
        const POINT3_t query = MathAdd(a.query, MathScale(MathSub(b.query, a.query), f));
        const TOOLPOS_t dense = reference(query);
        if (!Found(dense)) continue;
        EXPECT_LT(dense.tip.z - (a.tip.z + f * (b.tip.z - a.tip.z)), kTolerance) << query.x;
        // The projector's own drop between its positions agrees as well.
        TOOLPOS_t own{};
        own.query = query;
        ASSERT_EQ(ProjectorToolAtQuery(projection.projector(), &own), 0);
        ASSERT_TRUE(Found(own)) << query.x;
        EXPECT_NEAR(own.tip.z, dense.tip.z, 1e-6) << query.x;
      }
    }
    // Off the dome at both ends, on it in between.
    EXPECT_GT(touching, 10);
  }
}

// Point function that fails on its third call.
struct FailingSink {
  ARRAY_t* positions;
  int32_t calls = 0;
};
int32_t FailOnThird(void* output, TOOLPOS_t* position) {
  auto* sink = static_cast<FailingSink*>(output);
  if (++sink->calls == 3) return 42;
  return ProjAppendToolPos(sink->positions, position);
}

TEST(Projector, PointFunctionFailureStopsAtOnce) {
  ProjPart part({VGrooveTriangles(8, 20, 0.5)});
  for (const Strategy& s : Strategies()) {
    SCOPED_TRACE(s.name);
    ARRAY_t* kept = nullptr;
    ASSERT_EQ(ArrayCreate(sizeof(TOOLPOS_t), 10, 10, &kept), 0);
    FailingSink sink{kept};
    Projection projection(s.tool, part.get(), s.offsets, FailOnThird, &sink);
    POINT3_t start{-9, 0, 0}, end{9, 0, 0};
    ASSERT_EQ(ProjectorSetSegment(&start, &end, projection.projector()), 0);
    ScopedErrorRecorder errors;
    EXPECT_EQ(ProjectorCompute(projection.projector()), 42);
    EXPECT_EQ(sink.calls, 3);
    EXPECT_EQ(kept->count, 2);
    ArrayFree(kept);
  }
}

TEST(Projector, ToolAtPointAlongOnAFlatFace) {
  ProjPart part({FlatTriangles(4, 10, 1.5)});
  for (const Strategy& s : Strategies()) {
    SCOPED_TRACE(s.name);
    MillHolder tool(s.tool);
    MACHCTX_t* context = nullptr;
    ASSERT_EQ(ProjMachCtxUpdate(nullptr, 0, kInside, kOutside, 0.25, tool.get(), part.get(), &context), 0);
    const POINT3_t point{1.3, -2.1, 7}, direction{0.6, 0.8, 0};
    TOOLPOS_t position{};
    ASSERT_EQ(ProjToolAtPointAlong(context, &point, &direction, &position), 0);
    EXPECT_TRUE(Found(position));
    EXPECT_NEAR(position.tip.z, 1.5 + kGrowth + 0.25, 1e-9);
    EXPECT_NEAR(position.tip.x, 1.3, 1e-12);
    ProjMachCtxFree(&context);
  }
  ScopedErrorRecorder errors;
  TOOLPOS_t position{};
  position.flags = TPOS_FOUND;
  const POINT3_t point{0, 0, 0};
  EXPECT_EQ(ProjToolAtPointAlong(nullptr, &point, &point, &position), -2);
  EXPECT_FALSE(Found(position));
}

TEST(Projector, SegmentSetUp) {
  ProjPart part({FlatTriangles(4, 10, 0)});
  for (const Strategy& s : Strategies()) {
    SCOPED_TRACE(s.name);
    Projection projection(s.tool, part.get(), s.offsets);
    // The caller's points are rounded to 8 decimals in place.
    POINT3_t start{1.123456789, 0, 0}, end{3, 0.5, 0};
    ASSERT_EQ(ProjectorSetSegment(&start, &end, projection.projector()), 0);
    EXPECT_EQ(start.x, MathRoundToDecimals(1.123456789, 8));
    EXPECT_NEAR(start.x, 1.12345679, 1e-15);
    // Ends the caller rounded set up the same segment: the same drops, to the bit.
    EXPECT_EQ(ProjRoundSegmentCoordinate(1.123456789), start.x);
    ASSERT_EQ(ProjectorCompute(projection.projector()), 0);
    const std::vector<TOOLPOS_t> fromOwn = projection.Positions();
    const POINT3_t roundedStart{ProjRoundSegmentCoordinate(1.123456789), 0, 0};
    ASSERT_EQ(ProjectorSetRoundedSegment(&roundedStart, &end, projection.projector()), 0);
    ASSERT_EQ(ProjectorCompute(projection.projector()), 0);
    const std::vector<TOOLPOS_t> fromRounded = projection.Positions();
    ASSERT_EQ(fromRounded.size(), fromOwn.size());
    const auto same = [](const POINT3_t& a, const POINT3_t& b) { return a.x == b.x && a.y == b.y && a.z == b.z; };
    for (size_t k = 0; k < fromOwn.size(); ++k) {
      EXPECT_TRUE(same(fromRounded[k].query, fromOwn[k].query) && same(fromRounded[k].tip, fromOwn[k].tip) &&
                  same(fromRounded[k].contact, fromOwn[k].contact))
          << k;
    }
    // Each segment empties the output.
    ASSERT_EQ(ProjectorCompute(projection.projector()), 0);
    EXPECT_FALSE(projection.Positions().empty());
    ASSERT_EQ(ProjectorSetSegment(&start, &end, projection.projector()), 0);
    EXPECT_TRUE(projection.Positions().empty());
    ASSERT_EQ(ProjectorSetSegment(&start, &end, projection.projector()), 0);
    EXPECT_TRUE(projection.Positions().empty());

    // Short and not-a-number segments deliver both ends without an error.
    ScopedErrorRecorder errors;
    const double nan = std::nan("");
    const std::vector<std::pair<POINT3_t, POINT3_t>> degenerate = {
        {{1, 1, 0}, {1 + 4e-7, 1, 0}}, {{-2, 1.5, 0}, {-2, 1.5, 0}}, {{1, 1, 0}, {nan, 1, 0}}, {{nan, nan, nan}, {2, 2, 0}}};
    for (const auto& [a, b] : degenerate) {
      const std::vector<TOOLPOS_t> positions = projection.Project(a, b);
      ASSERT_EQ(positions.size(), 2u);
      // A segment that is not a number gets no candidates at all.
      const bool finite = std::isfinite(a.x) && std::isfinite(b.x);
      EXPECT_EQ(Found(positions[0]), finite);
      EXPECT_EQ(Found(positions[1]), finite);
    }
    EXPECT_TRUE(errors.Codes().empty());

    // Longer and shorter segments in turn reuse or rebuild the chain.
    for (const double length : {2.0, 30.0, 5.0, 60.0}) {
      const std::vector<TOOLPOS_t> positions = projection.Project({-length / 2, 3, 0}, {length / 2, 3, 0});
      for (const TOOLPOS_t& p : positions) {
        if (std::fabs(p.query.x) < 10) {
          EXPECT_NEAR(p.tip.z, kGrowth, 1e-9);
        }
      }
    }
  }
}

TEST(Projector, BadArguments) {
  ProjPart part({FlatTriangles(2, 10, 0)});
  MillHolder ball(BallSpec(6));
  MACHCTX_t* context = nullptr;
  ASSERT_EQ(ProjMachCtxUpdate(nullptr, 0, kInside, kOutside, 0, ball.get(), part.get(), &context), 0);
  ScopedErrorRecorder errors;
  PROJECTOR_t* projector = nullptr;
  EXPECT_EQ(ProjectorCreate(nullptr, nullptr, nullptr, nullptr, ProjAppendToolPos, nullptr, &projector), -2);
  // A context without the structure of its strategy (here freed by hand).
  GRID_t* grid = context->offsetGrid;
  context->offsetGrid = nullptr;
  EXPECT_EQ(ProjectorCreate(context, nullptr, nullptr, nullptr, ProjAppendToolPos, nullptr, &projector), -2);
  context->offsetGrid = grid;
  POINT3_t a{0, 0, 0}, b{1, 0, 0};
  EXPECT_EQ(ProjectorSetSegment(&a, &b, nullptr), -2);
  EXPECT_EQ(ProjectorSetRoundedSegment(&a, &b, nullptr), -2);
  EXPECT_TRUE(errors.Codes().empty());
  EXPECT_EQ(ProjectorCompute(nullptr), -2);
  EXPECT_FALSE(errors.Codes().empty());
  ASSERT_EQ(ProjectorCreate(context, nullptr, nullptr, nullptr, ProjAppendToolPos, nullptr, &projector), 0);
  EXPECT_EQ(ProjectorWalk(0, projector), -2);
  EXPECT_EQ(ProjectorWalk(std::nan(""), projector), -2);
  ProjectorFree(&projector);
  EXPECT_EQ(projector, nullptr);
  ProjectorFree(&projector);
  ProjMachCtxFree(&context);
}

TEST(Projector, WalkPlacesPositionsAtTheFixedStep) {
  ProjPart part({FlatTriangles(4, 10, 0.5)});
  for (const Strategy& s : Strategies()) {
    SCOPED_TRACE(s.name);
    Projection projection(s.tool, part.get(), s.offsets);
    POINT3_t start{-5, 0, 0}, end{5, 0, 0};
    ASSERT_EQ(ProjectorSetSegment(&start, &end, projection.projector()), 0);
    ASSERT_EQ(ProjectorWalk(0.75, projection.projector()), 0);
    const std::vector<TOOLPOS_t> positions = projection.Positions();
    ASSERT_EQ(positions.size(), 15u);  // 0, 0.75, ..., 9.75 and the end
    for (size_t k = 0; k + 1 < positions.size(); ++k) EXPECT_NEAR(positions[k].query.x, -5 + 0.75 * k, 1e-9);
    EXPECT_EQ(positions.back().query.x, 5);
    for (const TOOLPOS_t& p : positions) EXPECT_NEAR(p.tip.z, 0.5 + kGrowth, 1e-9);
  }
}

// Every slot of the projector's tip-segment array filled with a pattern, as
// an array emptied without zeroing may hold it from earlier segments.
void FillTipSegSlots(PROJECTOR_t* projector) {
  ARRAY_t* tipsegs = projector->tipsegs;
  if (tipsegs == nullptr || tipsegs->data == nullptr) return;
  std::memset(tipsegs->data, 0x41, static_cast<size_t>(tipsegs->capacity) * static_cast<size_t>(tipsegs->elementSize));
}

// A piece of a gathered segment sliced over the segment's candidates (a
// superset of its own, in another order) drops exactly as over its own, also
// with the candidates' points read beforehand (some of them left to be read
// from the records), over tip-segment slots holding stale bytes (the slicing
// writes every field of a tip segment the drops read), with the candidates
// taken over in their array (their flags, marked by the first slicing,
// cleared; the array left empty) and with them written into the projector's
// own room over the last piece's (the offsets' strategy alone has one).
TEST(Projector, PieceOverGivenCandidatesDropsAsOverItsOwn) {
  ProjPart part({HemisphereTriangles(10, 48, 12)});
  for (const Strategy& s : Strategies()) {
    SCOPED_TRACE(s.name);
    Projection projection(s.tool, part.get(), s.offsets);
    PROJECTOR_t* projector = projection.projector();
    POINT3_t start{-14, -3, 0}, end{14, 4, 0};
    ASSERT_EQ(ProjectorSetSegment(&start, &end, projector), 0);
    ASSERT_EQ(ProjectorCollectCandidates(projector), 0);
    std::vector<TPOSCAND_t> given;
    if (projector->candidates != nullptr) {
      const auto* records = static_cast<const TPOSCAND_t*>(projector->candidates->data);
      given.assign(records, records + projector->candidates->count);
    }
    EXPECT_EQ(given.empty(), !s.offsets);
    std::vector<TPOSITEMPOINTS_t> points(given.size());
    std::vector<const TPOSITEMPOINTS_t*> read(given.size(), nullptr);
    int32_t kept = 0;
    for (size_t k = 0; k < given.size(); ++k) {
      const bool corners = given[k].kind == GRID_ITEM_OFFSET_TRIANGLE || given[k].kind == GRID_ITEM_OFFSET_EDGE;
      EXPECT_EQ(TPosItemPointsRead(given[k].kind, given[k].item, &points[k]), corners ? 0 : -2);
      if (corners && k % 3 != 0) read[k] = &points[k], ++kept;
    }
    EXPECT_EQ(kept > 0, s.offsets);
    const auto along = [&](double f) { return POINT3_t{-14 + 28 * f, -3 + 7 * f, 0}; };
    // Pieces on and off the dome, either way round.
    const std::vector<std::pair<double, double>> pieces = {{0.1, 0.13}, {0.42, 0.5}, {0.74, 0.7}, {0.31, 0.3101}};
    int32_t shortened = 0;  // the short pieces at least
    for (const auto& piece : pieces) {
      const double f0 = piece.first, f1 = piece.second;
      enum Source { kOwn, kGiven, kGivenWithPoints, kGivenWithPointsOverStale, kTaken, kRoom };
      const auto taken = [&]() {
        ARRAY_t* array = nullptr;
        EXPECT_EQ(ArrayCreateUninit(sizeof(TPOSCAND_t), 4, 4, &array), 0);
        EXPECT_EQ(ArrayAppendMany(given.data(), static_cast<int32_t>(given.size()), array), 0);
        const int32_t code = ProjectorTakeCandidates(array, projector);
        EXPECT_EQ(array->count, 0);
        ArrayFree(array);
        return code;
      };
      const auto roomed = [&]() {
        TPOSCAND_t* room = ProjectorCandidateRoom(static_cast<int32_t>(given.size()), projector);
        EXPECT_EQ(room != nullptr, s.offsets);
        if (room == nullptr) return ProjectorCollectCandidates(projector);
        for (size_t k = 0; k < given.size(); ++k) room[k] = TPOSCAND_t{given[k].z, given[k].kind, given[k].item, 0};
        return ProjectorSliceCandidateRoom(read.data(), projector);
      };
      const auto drops = [&](Source source) {
        POINT3_t a = along(f0), b = along(f1);
        EXPECT_EQ(ProjectorSetSegment(&a, &b, projector), 0);
        if (source == kGivenWithPointsOverStale) FillTipSegSlots(projector);
        const auto count = static_cast<int32_t>(given.size());
        EXPECT_EQ(source == kOwn     ? ProjectorCollectCandidates(projector)
                  : source == kTaken ? taken()
                  : source == kRoom  ? roomed()
                  : source == kGiven
                      ? ProjectorCollectFromCandidates(given.data(), count, projector)
                      : ProjectorCollectFromCandidatesWithPoints(given.data(), read.data(), count, projector),
                  0);
        std::vector<TOOLPOS_t> out;
        for (int32_t k = 0; k <= 8; ++k) {
          TOOLPOS_t p{};
          p.query = {a.x + (b.x - a.x) * k / 8, a.y + (b.y - a.y) * k / 8, 0};
          EXPECT_EQ(ProjectorToolAtQuery(projector, &p), 0);
          out.push_back(p);
        }
        return out;
      };
      // A short piece after the whole segment gathers fewer items than the
      // grid holds along it: those beyond the reach of the chain (its cells
      // made for the whole segment) go unsliced, and the drops stay.
      const std::vector<TOOLPOS_t> own = drops(kOwn);
      if (s.offsets) {
        ARRAY_t* plain = nullptr;
        ASSERT_EQ(ArrayCreate(sizeof(GRIDHIT_t), 4, 4, &plain), 0);
        EXPECT_EQ(GridCollectAlongSegment(GRID_ITEM_OFFSETS, &projector->start->query, &projector->end->query,
                                          projector->context->offsetGrid, plain),
                  0);
        EXPECT_LE(projector->candidates->count, plain->count) << f0;
        shortened += projector->candidates->count < plain->count ? 1 : 0;
        ArrayFree(plain);
      }
      for (const Source source : {kGiven, kGivenWithPoints, kGivenWithPointsOverStale, kTaken, kRoom}) {
        const std::vector<TOOLPOS_t> reused = drops(source);
        // Every given candidate sliced, the taken ones from the projector's array.
        if (s.offsets) {
          EXPECT_EQ(projector->candidates->count, static_cast<int32_t>(given.size())) << source;
        }
        for (size_t k = 0; k < own.size(); ++k) {
          EXPECT_EQ(own[k].flags, reused[k].flags) << f0 << " " << k << " " << source;
          EXPECT_EQ(own[k].tip.z, reused[k].tip.z) << f0 << " " << k << " " << source;
          EXPECT_EQ(own[k].contact.x, reused[k].contact.x) << f0 << " " << k << " " << source;
          EXPECT_EQ(own[k].contact.y, reused[k].contact.y) << f0 << " " << k << " " << source;
          EXPECT_EQ(own[k].contact.z, reused[k].contact.z) << f0 << " " << k << " " << source;
          EXPECT_EQ(own[k].element, reused[k].element) << f0 << " " << k << " " << source;
        }
      }
    }
    EXPECT_GE(shortened, s.offsets ? 2 : 0);
  }
  ScopedErrorRecorder errors;
  Projection projection(BallSpec(6), part.get(), true);
  const TPOSCAND_t none{};
  EXPECT_EQ(ProjectorCollectFromCandidates(&none, -1, projection.projector()), -2);
  EXPECT_EQ(ProjectorCollectFromCandidates(&none, 0, nullptr), -2);
  EXPECT_EQ(ProjectorCollectFromCandidatesWithPoints(&none, nullptr, -1, projection.projector()), -2);
  EXPECT_EQ(ProjectorTakeCandidates(nullptr, projection.projector()), -2);
  EXPECT_EQ(ProjectorCandidateRoom(-1, projection.projector()), nullptr);
  EXPECT_EQ(ProjectorCandidateRoom(0, nullptr), nullptr);
  EXPECT_EQ(ProjectorSliceCandidateRoom(nullptr, nullptr), -2);
  ARRAY_t* hits = nullptr;
  ASSERT_EQ(ArrayCreateUninit(sizeof(POINT3_t), 4, 4, &hits), 0);
  EXPECT_EQ(ProjectorTakeCandidates(hits, projection.projector()), -2);
  ArrayFree(hits);
  TPOSITEMPOINTS_t points{};
  EXPECT_EQ(TPosItemPointsRead(GRID_ITEM_OFFSET_TRIANGLE, nullptr, &points), -2);
}

// Same query and same drop: the records two runs deliver for one point.
void ExpectSamePosition(const TOOLPOS_t& a, const TOOLPOS_t& b, size_t k) {
  EXPECT_EQ(a.query.x, b.query.x) << k;
  EXPECT_EQ(a.query.y, b.query.y) << k;
  EXPECT_EQ(a.flags & TPOS_FOUND, b.flags & TPOS_FOUND) << k;
  EXPECT_EQ(a.tip.z, b.tip.z) << k;
}

// Refines only between two positions left of x = 0.
int32_t LeftOfAxis(void* classifier, const TOOLPOS_t* a, const TOOLPOS_t* b) {
  (void)classifier;
  return a->query.x < 0 && b->query.x < 0 ? 1 : 0;
}

int32_t Nowhere(void* classifier, const TOOLPOS_t* a, const TOOLPOS_t* b) {
  (void)classifier;
  (void)a;
  (void)b;
  return 0;
}

// The drop-cutter restricted to where the caller asks for refinement: with
// no restriction it is the plain run, also from ends positioned beforehand;
// without refinement anywhere only the coarse positions come; refined on
// one side, that side is the plain run's and the other its coarse steps.
// Gathered near the drop points alone (a vertex, with a short stretch
// along X about it, or two vertices and the segment between them), the
// chain drops there to the same heights, bit for bit, as over the whole
// segment's candidates, on a dome and in a groove, with fewer candidates
// sliced; a highlighted element takes the segment's own gathering.
TEST(Projector, GatheringNearDropPointsDropsThereAsTheWholeSegment) {
  struct Part {
    const char* name;
    std::vector<Triangle> triangles;
  };
  const std::vector<Part> parts = {{"dome", HemisphereTriangles(10, 48, 12)},
                                   {"groove", VGrooveTriangles(24, 12, 0.6)}};
  for (const Part& shape : parts) {
    ProjPart part({shape.triangles});
    for (const Strategy& s : Strategies()) {
      SCOPED_TRACE(std::string(shape.name) + " " + s.name);
      Projection projection(s.tool, part.get(), s.offsets);
      PROJECTOR_t* projector = projection.projector();
      std::mt19937 random(7);
      std::uniform_real_distribution<double> across(-11, 11), turn(0, 2 * M_PI), apart(0, 6);
      int32_t nearCount = 0, wholeCount = 0, found = 0;
      for (int32_t n = 0; n < 60; ++n) {
        const POINT3_t a{across(random), across(random), 0};
        const double angle = turn(random), length = n % 3 == 0 ? 0 : apart(random);
        const POINT3_t b{a.x + length * std::cos(angle), a.y + length * std::sin(angle), 0};
        const bool pair = length > 0;
        const POINT3_t points[2] = {a, b};
        // Drops at the points after one gathering or the other.
        const auto drops = [&](bool near) {
          POINT3_t from = pair ? a : POINT3_t{a.x + 0.02, a.y, 0}, to = pair ? b : POINT3_t{a.x - 0.02, a.y, 0};
          EXPECT_EQ(ProjectorSetSegment(&from, &to, projector), 0);
          EXPECT_EQ(near ? ProjectorCollectCandidatesNear(points, pair ? 2 : 1, projector)
                         : ProjectorCollectCandidates(projector),
                    0);
          (near ? nearCount : wholeCount) += projector->candidates != nullptr ? projector->candidates->count : 0;
          std::vector<TOOLPOS_t> out;
          for (int32_t k = 0; k < (pair ? 2 : 1); ++k) {
            TOOLPOS_t p{};
            p.query = points[k];
            EXPECT_EQ(ProjectorToolAtQuery(projector, &p), 0);
            out.push_back(p);
          }
          return out;
        };
        const std::vector<TOOLPOS_t> whole = drops(false), near = drops(true);
        for (size_t k = 0; k < whole.size(); ++k) {
          EXPECT_EQ(Found(near[k]), Found(whole[k])) << n;
          if (!Found(whole[k])) continue;
          ++found;
          EXPECT_EQ(near[k].tip.z, whole[k].tip.z) << n;
        }
      }
      EXPECT_GT(found, 60);
      if (s.offsets) {
        EXPECT_LT(2 * nearCount, wholeCount);
      } else {
        EXPECT_EQ(nearCount, 0);
      }
      if (!s.offsets) continue;
      // Highlighted faces: the whole segment's candidates.
      RingForEachPtr<MESH_t>(part.get()->meshes, [](MESH_t* mesh) {
        for (int32_t k = 0; k < mesh->triangleCount; k += 2) mesh->triangles[k].flags |= MESH_HIGHLIGHT;
      });
      POINT3_t from{-3, 1, 0}, to{-1, 2, 0};
      const POINT3_t points[2] = {from, to};
      ASSERT_EQ(ProjectorSetSegment(&from, &to, projector), 0);
      ASSERT_EQ(ProjectorCollectCandidates(projector), 0);
      const int32_t all = projector->candidates->count;
      ASSERT_EQ(ProjectorCollectCandidatesNear(points, 2, projector), 0);
      EXPECT_EQ(projector->candidates->count, all);
      RingForEachPtr<MESH_t>(part.get()->meshes, [](MESH_t* mesh) {
        for (int32_t k = 0; k < mesh->triangleCount; ++k) mesh->triangles[k].flags &= ~MESH_HIGHLIGHT;
      });
    }
  }
}

TEST(Projector, DropAlongWhereRefinesOnlyWhereAsked) {
  ProjPart part({HemisphereTriangles(10, 48, 12)});
  for (const Strategy& s : Strategies()) {
    SCOPED_TRACE(s.name);
    ARRAY_t* raw = nullptr;
    ASSERT_EQ(ArrayCreate(sizeof(TOOLPOS_t), 10, 10, &raw), 0);
    const ArrayPtr output(raw);
    Projection projection(s.tool, part.get(), s.offsets, ProjAppendToolPos, output.get());
    PROJECTOR_t* projector = projection.projector();
    BSSTACK_t* stackRaw = nullptr;
    ASSERT_EQ(BsStackCreate(sizeof(TOOLPOS_t), &stackRaw), 0);
    const BsStackPtr stack(stackRaw);
    POINT3_t from{-13, 0.7, 0}, to{13, -0.4, 0};
    ASSERT_EQ(ProjectorSetSegment(&from, &to, projector), 0);
    ASSERT_EQ(ProjectorCollectCandidates(projector), 0);
    TOOLPOS_t start{}, end{};
    start.query = from;
    end.query = to;
    const MILLTOOL_t* tool = projection.context()->tool;
    const double step = 3;
    const auto run = [&](bool plain, ProjClassifyFn where, int32_t positioned, const TOOLPOS_t& a,
                         const TOOLPOS_t& b) {
      (void)ArrayClear(output.get());
      const int32_t status =
          plain ? ProjectorDropAlong(kTolerance, &a, &b, step, tool, stack.get(), projector, ProjectorToolAtQuery,
                                     nullptr, nullptr, ProjNeedsRefinement, ProjContactsOnCrease, output.get(),
                                     ProjAppendToolPos)
                : ProjectorDropAlongWhere(kTolerance, &a, &b, step, tool, stack.get(), projector,
                                          ProjectorToolAtQuery, nullptr, nullptr, ProjNeedsRefinement,
                                          ProjContactsOnCrease, output.get(), ProjAppendToolPos, nullptr, where,
                                          positioned);
      EXPECT_EQ(status, 0);
      const auto* records = static_cast<const TOOLPOS_t*>(output->data);
      return std::vector<TOOLPOS_t>(records, records + output->count);
    };
    const std::vector<TOOLPOS_t> full = run(true, nullptr, 0, start, end);
    const std::vector<TOOLPOS_t> unrestricted = run(false, nullptr, 0, start, end);
    TOOLPOS_t positionedStart = start, positionedEnd = end;
    ASSERT_EQ(ProjectorToolAtQuery(projector, &positionedStart), 0);
    ASSERT_EQ(ProjectorToolAtQuery(projector, &positionedEnd), 0);
    const std::vector<TOOLPOS_t> fromPositioned = run(false, nullptr, 1, positionedStart, positionedEnd);
    ASSERT_GT(full.size(), 12u) << "the dome is refined";
    ASSERT_EQ(unrestricted.size(), full.size());
    ASSERT_EQ(fromPositioned.size(), full.size());
    for (size_t k = 0; k < full.size(); ++k) {
      ExpectSamePosition(unrestricted[k], full[k], k);
      ExpectSamePosition(fromPositioned[k], full[k], k);
      EXPECT_EQ(unrestricted[k].positionClass, full[k].positionClass) << k;  // crease brackets too
      EXPECT_EQ(fromPositioned[k].positionClass, full[k].positionClass) << k;
    }
    // 26 long in steps of 3: nine coarse steps after the start.
    const std::vector<TOOLPOS_t> coarse = run(false, Nowhere, 0, start, end);
    ASSERT_EQ(coarse.size(), 10u);
    const std::vector<TOOLPOS_t> left = run(false, LeftOfAxis, 0, start, end);
    size_t kFull = 0, kCoarse = 0;
    for (size_t k = 0; k < left.size(); ++k) {
      // Every position the restricted run delivers is one of the plain run's
      // and, right of the last coarse position left of the axis, a coarse one.
      while (kFull < full.size() && full[kFull].query.x != left[k].query.x) ++kFull;
      ASSERT_LT(kFull, full.size()) << k;
      ExpectSamePosition(left[k], full[kFull], k);
      if (left[k].query.x > 0) {
        while (kCoarse < coarse.size() && coarse[kCoarse].query.x != left[k].query.x) ++kCoarse;
        EXPECT_LT(kCoarse, coarse.size()) << "not a coarse position: " << k;
      }
    }
    size_t leftOfAxis = 0, fullLeftOfAxis = 0;
    for (const TOOLPOS_t& p : left) leftOfAxis += p.query.x < -1 ? 1 : 0;
    for (const TOOLPOS_t& p : full) fullLeftOfAxis += p.query.x < -1 ? 1 : 0;
    EXPECT_EQ(leftOfAxis, fullLeftOfAxis) << "left of the axis as refined as the plain run";
    EXPECT_LT(left.size(), full.size());
  }
}

// Every field a drop writes, bit for bit.
void ExpectIdenticalPosition(const TOOLPOS_t& a, const TOOLPOS_t& b, size_t k) {
  for (const auto field : {&TOOLPOS_t::query, &TOOLPOS_t::tip, &TOOLPOS_t::contact, &TOOLPOS_t::normal}) {
    EXPECT_EQ((a.*field).x, (b.*field).x) << k;
    EXPECT_EQ((a.*field).y, (b.*field).y) << k;
    EXPECT_EQ((a.*field).z, (b.*field).z) << k;
  }
  EXPECT_EQ(a.element, b.element) << k;
  EXPECT_EQ(a.kind, b.kind) << k;
  EXPECT_EQ(a.positionClass, b.positionClass) << k;
  EXPECT_EQ(a.flags, b.flags) << k;
}

// ProjectorCompute hands out a crease's bracket that begins at a coarse
// position itself (the segment's middle just short of the groove's floor
// line, as the probes across valley traces have it) without dropping its
// pair of one point again: the same positions as the walk with a position
// callback of the caller's, which drops every middle.
TEST(Projector, BracketBeginningAtACoarsePositionAsTheFullWalk) {
  ProjPart groove({VGrooveTriangles(8, 20, 0.5)});
  struct Case {
    double middleX, y, halfX, slopeY;  // the segment's middle (middleX, y), its half along X; dy = slopeY dx
    double refineStep;
  };
  // Crossing the floor line (x = 0) towards +x from just short of it, or
  // towards -x (a negative half); the last ones from beyond it or far off.
  const std::vector<Case> cases = {
      {-1e-6, 0.05, 0.3, -0.5, 0},
      {-1e-6, 0.05, 0.3, -0.5, kTolerance / 10},
      {1e-6, 1.2, -2.5, 0.04, kTolerance / 10},
      {-3e-6, 3.3, 0.02, 0.25, kTolerance / 10},  // a short probe
      {1e-6, -2.1, -0.02, 0.7, kTolerance / 10},
      {1e-6, 0.05, 0.3, -0.5, kTolerance / 10},
      {0.6, -0.1, 2.3, 0.2, kTolerance / 10},
  };
  for (const Strategy& s : Strategies()) {
    SCOPED_TRACE(s.name);
    Projection projection(s.tool, groove.get(), s.offsets);
    PROJECTOR_t* projector = projection.projector();
    BSSTACK_t* stackRaw = nullptr;
    ASSERT_EQ(BsStackCreate(sizeof(TOOLPOS_t), &stackRaw), 0);
    const BsStackPtr stack(stackRaw);
    ARRAY_t* raw = nullptr;
    ASSERT_EQ(ArrayCreate(sizeof(TOOLPOS_t), 10, 10, &raw), 0);
    const ArrayPtr walked(raw);
    int32_t pairsOfOnePoint = 0;
    for (size_t n = 0; n < cases.size(); ++n) {
      SCOPED_TRACE(n);
      const Case& c = cases[n];
      projector->refineStep = c.refineStep;
      const POINT3_t start{c.middleX - c.halfX, c.y - c.slopeY * c.halfX, 0};
      const POINT3_t end{c.middleX + c.halfX, c.y + c.slopeY * c.halfX, 0};
      const std::vector<TOOLPOS_t> computed = projection.Project(start, end);
      const double tolerance = c.refineStep > 0 ? c.refineStep : kTolerance;
      (void)ArrayClear(walked.get());
      ASSERT_EQ(ProjectorDropAlongWhere(tolerance, projector->start, projector->end, projector->maxStep,
                                        projection.context()->tool, stack.get(), projector, ProjectorToolAtQuery,
                                        nullptr, nullptr, ProjNeedsRefinement, ProjContactsOnCrease, walked.get(),
                                        ProjAppendToolPos, nullptr, nullptr, 0),
                0);
      const auto* records = static_cast<const TOOLPOS_t*>(walked->data);
      ASSERT_EQ(computed.size(), static_cast<size_t>(walked->count));
      for (size_t k = 0; k < computed.size(); ++k) ExpectIdenticalPosition(computed[k], records[k], k);
      for (size_t k = 1; k < computed.size(); ++k) {
        const bool onePoint =
            computed[k].query.x == computed[k - 1].query.x && computed[k].query.y == computed[k - 1].query.y;
        pairsOfOnePoint += onePoint && computed[k].positionClass == 2 ? 1 : 0;
      }
    }
    EXPECT_GE(pairsOfOnePoint, 5) << "brackets beginning at a coarse position";
  }
}

TEST(Projector, ContactEdgeAndChangeSearches) {
  ProjPart part({FlatTriangles(4, 10, 0)});
  Projection projection(BallSpec(6), part.get(), true);
  const double reach = MToolGetMaxRadius(0, projection.context()->tool);
  POINT3_t start{0, 1, 0}, end{30, 1, 0};
  ASSERT_EQ(ProjectorSetSegment(&start, &end, projection.projector()), 0);
  ASSERT_EQ(ProjectorCollectCandidates(projection.projector()), 0);
  TOOLPOS_t touching{};
  touching.query = {2, 1, 0};
  ASSERT_EQ(ProjectorToolAtQuery(projection.projector(), &touching), 0);
  ASSERT_TRUE(Found(touching));
  TOOLPOS_t edge{};
  int32_t found = 0;
  ASSERT_EQ(ProjectorFindContactEdge(1, 1e-4, projection.projector(), &touching, &edge, &found), 0);
  EXPECT_EQ(found, 1);
  EXPECT_TRUE(Found(edge));
  EXPECT_NEAR(edge.query.x, 10 + reach, 2e-4);
  // Toward the start the part does not end.
  ASSERT_EQ(ProjectorFindContactEdge(0, 1e-4, projection.projector(), &touching, &edge, &found), 0);
  EXPECT_EQ(found, 0);

  // The classification: left or right of x = 4.
  const ProjClassifyFn side = [](void*, const TOOLPOS_t* a, const TOOLPOS_t* b) {
    return (a->query.x < 4) != (b->query.x < 4) ? 1 : 0;
  };
  TOOLPOS_t a{}, b{};
  a.query = {1, 1, 0};
  b.query = {7, 1, 0};
  ASSERT_EQ(ProjectorBisectChange(1e-3, projection.projector(), nullptr, side, &a, &b, &found), 0);
  EXPECT_EQ(found, 1);
  EXPECT_LT(a.query.x, 4);
  EXPECT_GE(b.query.x, 4);
  EXPECT_LT(b.query.x - a.query.x, 1e-3);
}

// A contact that leaves its chord (the tool crossing onto the next face)
// splits the piece, unless the projector's facet setting takes the faces
// for facets of one surface: then only normals within it pass unrefined,
// and the height test still splits.
TEST(Projector, ContactJumpsSplitUnlessTheNormalsAgreeWithinTheFacetSetting) {
  const double halfDegree = std::cos(0.5 * M_PI / 180);
  struct Case {
    const char* name;
    double facetDot, turnDegrees, middleRise;
    int32_t split;
  };
  const std::vector<Case> cases = {
      {"no facet setting", 0, 0.2, 0, 1},
      {"facets of one surface", halfDegree, 0.2, 0, 0},
      {"faces beyond the setting", halfDegree, 1, 0, 1},
      {"facets under a tip off its chord", halfDegree, 0.2, 0.01, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TOOLPOS_t p{}, m{}, q{};
    for (TOOLPOS_t* position : {&p, &m, &q}) position->flags = TPOS_FOUND;
    p.query = p.tip = {0, 0, 0};
    m.query = m.tip = {0.5, 0, 0};
    q.query = q.tip = {1, 0, 0};
    m.tip.z = c.middleRise;
    p.contact = {0, 0, -1};
    q.contact = {1, 0, -1};
    m.contact = {0.5, 0.05, -1};  // off the chord by far more than the tolerance
    p.normal = q.normal = {0, 0, 1};
    const double turn = c.turnDegrees * M_PI / 180;
    m.normal = {std::sin(turn), 0, std::cos(turn)};
    PROJECTOR_t projector{};
    projector.facetDot = c.facetDot;
    int32_t split = -1, emitMiddle = -1;
    ASSERT_EQ(ProjNeedsRefinement(&projector, 0.001, 2, &p, &m, &q, 0.5, &split, &emitMiddle), 0);
    EXPECT_EQ(split, c.split);
    EXPECT_EQ(emitMiddle, c.split);
    if (c.facetDot == 0) {
      ASSERT_EQ(ProjNeedsRefinement(nullptr, 0.001, 2, &p, &m, &q, 0.5, &split, &emitMiddle), 0);
      EXPECT_EQ(split, 1);
    }
  }
}

TEST(Projector, PrimitivesOfTheSteppingDropCutter) {
  TOOLPOS_t a{}, b{}, out{};
  a.query = {0, 0, 0};
  b.query = {2, 4, 0};
  out.query = {9, 9, 9};
  struct Blend {
    double x;
    int32_t written;
  };
  for (const Blend blend : {Blend{1.00000000000001, 0}, Blend{-1e-14, 0}, Blend{0.5, 1}, Blend{1, 1}, Blend{0, 1}}) {
    SCOPED_TRACE(blend.x);
    TOOLPOS_t result = out;
    EXPECT_EQ(TPosInterpolate(&a, &b, blend.x, &result), blend.written);
    if (blend.written == 1) {
      EXPECT_NEAR(result.query.y, 4 * blend.x, 1e-12);
    } else {
      EXPECT_EQ(result.query.x, 9);
    }
  }
  // Axes are blended to unit length; zero ones stay zero.
  TOOLPOS_t up = a, side = b, blended{};
  up.axis = {0, 0, 1};
  side.axis = {1, 0, 0};
  ASSERT_EQ(TPosInterpolate(&up, &side, 0.5, &blended), 1);
  EXPECT_NEAR(blended.axis.x, std::sqrt(0.5), 1e-15);
  EXPECT_NEAR(blended.axis.z, std::sqrt(0.5), 1e-15);
  ASSERT_EQ(TPosInterpolate(&a, &b, 0.5, &blended), 1);
  EXPECT_EQ(blended.axis.x, 0);
  EXPECT_EQ(blended.axis.z, 0);

  struct Pair {
    int32_t classA, classB, flagsA;
    double gap;
    int32_t expected;
  };
  const std::vector<Pair> pairs = {{2, 3, TPOS_FOUND, 0.01, 1}, {3, 2, TPOS_FOUND, 0.01, 1},
                                   {2, 2, TPOS_FOUND, 0.01, 0}, {2, 3, 0, 0.01, 0},
                                   {2, 3, TPOS_FOUND, 0.02, 0}, {1, 3, TPOS_FOUND, 0.001, 0}};
  for (const Pair& pair : pairs) {
    TOOLPOS_t p{}, q{};
    p.positionClass = pair.classA;
    q.positionClass = pair.classB;
    p.flags = pair.flagsA;
    q.flags = TPOS_FOUND;
    q.query = {pair.gap, 0, 0};
    EXPECT_EQ(TPosIsBoundaryPair(&p, &q, 0.02), pair.expected);
  }

  // Coarse steps from the start through the previous position; the end last.
  TOOLPOS_t start{}, end{}, previous{}, next{};
  end.query = {10, 0, 0};
  const POINT3_t direction{1, 0, 0};
  previous.query = {4.5, 0, 0};
  ASSERT_EQ(ProjStepAlong(&start, &end, &direction, 10, 3, &previous, &next), 1);
  EXPECT_NEAR(next.query.x, 7.5, 1e-12);
  previous.query = {7.5, 0, 0};
  ASSERT_EQ(ProjStepAlong(&start, &end, &direction, 10, 3, &previous, &next), 1);
  EXPECT_EQ(next.query.x, 10);
  EXPECT_EQ(ProjStepAlong(&start, &end, &direction, 10, 3, &next, &previous), 0);
  // A step's axis: the ends' axes blended by the distance walked, of unit
  // length; zero axes (a three-axis projection) stay zero.
  start.axis = {0, 0, 1};
  end.axis = {1, 0, 0};
  previous.query = {4.5, 0, 0};
  ASSERT_EQ(ProjStepAlong(&start, &end, &direction, 10, 3, &previous, &next), 1);
  EXPECT_NEAR(next.axis.x, 0.75 / std::sqrt(0.625), 1e-12);
  EXPECT_NEAR(next.axis.y, 0, 1e-12);
  EXPECT_NEAR(next.axis.z, 0.25 / std::sqrt(0.625), 1e-12);
  start.axis = end.axis = POINT3_t{0, 0, 0};
  ASSERT_EQ(ProjStepAlong(&start, &end, &direction, 10, 3, &previous, &next), 1);
  EXPECT_EQ(next.axis.x, 0);
  EXPECT_EQ(next.axis.y, 0);
  EXPECT_EQ(next.axis.z, 0);

  // The same step on points alone, walked from the start to the end: the
  // points at whole steps, the end itself once within the point tolerance
  // of it, and the distance walked to each.
  struct Walk {
    const char* name;
    POINT3_t from, to;
    double step;
    std::vector<double> walked;  // the last one ends at the end
  };
  const std::vector<Walk> walks = {
      {"whole steps short of the end", {0, 0, 0}, {10, 0, 0}, 3, {3, 6, 9, 12}},
      {"a step within the tolerance of the end", {0, 0, 0}, {0.9 + 5e-7, 0, 0}, 0.3, {0.3, 0.6, 0.9}},
      {"oblique", {1, 1, 0}, {4, 5, 0}, 2, {2, 4, 6}},
      {"no length", {1, 1, 0}, {1, 1, 0}, 1, {}},
  };
  for (const Walk& walk : walks) {
    SCOPED_TRACE(walk.name);
    const double length = std::hypot(walk.to.x - walk.from.x, walk.to.y - walk.from.y);
    const POINT3_t unit = length > 0 ? POINT3_t{(walk.to.x - walk.from.x) / length, (walk.to.y - walk.from.y) / length, 0}
                                     : POINT3_t{0, 0, 0};
    POINT3_t point = walk.from;
    std::vector<double> walked;
    double distance = 0;
    while (ProjStepQuery(walk.from, walk.to, unit, length, walk.step, point, &point, &distance) == 1) {
      walked.push_back(distance);
      if (walked.size() > walk.walked.size()) break;
      if (walked.size() < walk.walked.size()) {
        EXPECT_NEAR(point.x, walk.from.x + unit.x * distance, 1e-12);
        EXPECT_NEAR(point.y, walk.from.y + unit.y * distance, 1e-12);
      } else {
        EXPECT_EQ(point.x, walk.to.x);
        EXPECT_EQ(point.y, walk.to.y);
      }
    }
    ASSERT_EQ(walked.size(), walk.walked.size());
    for (size_t k = 0; k < walked.size(); ++k) EXPECT_NEAR(walked[k], walk.walked[k], 1e-12) << k;
  }

  // Crease tests: a valley and a ridge of the same flanks, two flat levels.
  struct Crease {
    const char* name;
    POINT3_t contactA, normalA, contactB, normalB;
    int32_t expected;
  };
  const double c = 1 / std::sqrt(1.25), s = 0.5 / std::sqrt(1.25);
  const std::vector<Crease> creases = {
      {"valley", {-1, 0, 0.5}, {s, 0, c}, {1, 0, 0.5}, {-s, 0, c}, 1},
      {"ridge", {-1, 0, -0.5}, {-s, 0, c}, {1, 0, -0.5}, {s, 0, c}, 0},
      {"levels apart", {0, 0, 0}, {0, 0, 1}, {1, 0, 0.0011}, {0, 0, 1}, 1},
      {"levels close", {0, 0, 0}, {0, 0, 1}, {1, 0, 0.001}, {0, 0, 1}, 0},
      {"same contact", {0, 0, 0}, {s, 0, c}, {0, 0, 0}, {-s, 0, c}, 0},
  };
  for (const Crease& crease : creases) {
    SCOPED_TRACE(crease.name);
    TOOLPOS_t p{}, q{};
    p.contact = crease.contactA;
    p.normal = crease.normalA;
    q.contact = crease.contactB;
    q.normal = crease.normalB;
    EXPECT_EQ(ProjContactsOnCrease(&p, &q), crease.expected);
  }
}

// The tip-only drop is the projector's drop but for the normal, in both
// strategies (the collider's drops in full). On and off a dome, with the
// context's allowance.
TEST(Projector, TipAtQueryIsTheDropLessTheNormal) {
  ProjPart part({HemisphereTriangles(10, 48, 12)});
  for (const Strategy& s : Strategies()) {
    SCOPED_TRACE(s.name);
    Projection projection(s.tool, part.get(), s.offsets);
    EXPECT_NE(projection.context()->tool->offsetAllowance, 0);
    PROJECTOR_t* projector = projection.projector();
    POINT3_t from{-17, 0.7, 0}, to{17, -0.4, 0};
    ASSERT_EQ(ProjectorSetSegment(&from, &to, projector), 0);
    ASSERT_EQ(ProjectorCollectCandidates(projector), 0);
    int32_t touching = 0;
    const int32_t samples = 40;
    for (int32_t k = 0; k <= samples; ++k) {
      TOOLPOS_t full{}, tip{};
      full.query = {from.x + (to.x - from.x) * k / samples, from.y + (to.y - from.y) * k / samples, 0};
      tip.query = full.query;
      ASSERT_EQ(ProjectorToolAtQuery(projector, &full), 0);
      ASSERT_EQ(ProjectorTipAtQuery(projector, &tip), 0);
      touching += Found(full) ? 1 : 0;
      EXPECT_EQ(tip.flags, full.flags) << k;
      EXPECT_EQ(tip.positionClass, full.positionClass) << k;
      EXPECT_EQ(tip.tip.x, full.tip.x) << k;
      EXPECT_EQ(tip.tip.y, full.tip.y) << k;
      EXPECT_EQ(tip.tip.z, full.tip.z) << k;
      if (!Found(full)) continue;
      EXPECT_EQ(tip.contact.x, full.contact.x) << k;
      EXPECT_EQ(tip.contact.y, full.contact.y) << k;
      EXPECT_EQ(tip.contact.z, full.contact.z) << k;
      EXPECT_EQ(tip.element, full.element) << k;
      EXPECT_EQ(tip.kind, full.kind) << k;
    }
    EXPECT_GT(touching, samples / 2);
    EXPECT_LT(touching, samples + 1);
  }
  ScopedErrorRecorder errors;
  TOOLPOS_t p{};
  EXPECT_EQ(ProjectorTipAtQuery(nullptr, &p), -2);
}

}  // namespace
