#include "tahholepocket.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "clsmotion.h"
#include "error_recorder.h"
#include "pocket_meter.h"
#include "trace_fixture.h"
#include "tracemeasure.h"

namespace {

using pocketmeter::Points;
constexpr double kTol = 0.01;

struct NestHolder {
  TRACENEST_t* node = nullptr;
  NestHolder() { EXPECT_EQ(TraceNestCreate(nullptr, &node), 0); }
  ~NestHolder() { TraceNestListFree(&node); }
};

struct LevelsHolder {
  ZLEVEL_t* levels = nullptr;
  explicit LevelsHolder(const std::vector<double>& heights) {
    for (double z : heights) {
      ZLEVEL_t* level = nullptr;
      EXPECT_EQ(TahLevelCreate(z, &level), 0);
      TahLevelListAppend(level, &levels);
    }
  }
  ~LevelsHolder() { TahLevelListFree(&levels); }
};

std::vector<const TRACELISTNODE_t*> Moves(const TRACENEST_t* node) {
  std::vector<const TRACELISTNODE_t*> moves;
  if (node == nullptr || node->passGroups == nullptr) return moves;
  (void)TraceListForEach(node->passGroups->traces, [&](TRACELISTNODE_t* move) { moves.push_back(move); });
  return moves;
}

std::vector<int32_t> Codes(const TRACENEST_t* node) {
  std::vector<int32_t> codes;
  for (const TRACELISTNODE_t* move : Moves(node)) codes.push_back(move->tag);
  return codes;
}

POINT3_t Start(const TRACE_t* trace) {
  POINT3_t p{};
  EXPECT_EQ(TraceGetEnds(0, trace, &p, nullptr), 0);
  return p;
}
POINT3_t End(const TRACE_t* trace) {
  POINT3_t p{};
  EXPECT_EQ(TraceGetEnds(1, trace, &p, nullptr), 0);
  return p;
}

double Radius(const POINT3_t& p, const POINT3_t& c) { return std::hypot(p.x - c.x, p.y - c.y); }

// Every vertex of a spiral at its unwrapped angle from the start direction.
struct PolarPoint {
  double turn;  // in turns
  double radius;
};
std::vector<PolarPoint> Polar(const TRACE_t* trace, const POINT3_t& c, double sense) {
  std::vector<PolarPoint> out;
  double previous = 0.0, total = 0.0;
  bool first = true;
  for (const POINT3_t& p : TracePositions(trace)) {
    const double a = std::atan2(p.y - c.y, p.x - c.x);
    if (!first) {
      double d = sense * (a - previous);
      while (d < -std::numbers::pi) d += 2.0 * std::numbers::pi;
      while (d > std::numbers::pi) d -= 2.0 * std::numbers::pi;
      total += d;
    }
    previous = a;
    first = false;
    out.push_back({total / (2.0 * std::numbers::pi), Radius(p, c)});
  }
  return out;
}

// The pocketing settings of the worked hole: helix diameter 4, ramp 3
// degrees, whole turns, contour, approach 2.
void HoleSettings(CUTPARAMS_t* cut, ENGRETPARAMS_t* engret) {
  std::memset(cut, 0, sizeof(*cut));
  std::memset(engret, 0, sizeof(*engret));
  cut->holeContourOn = 1;
  engret->approachHeight = 2.0;
  engret->pitchMode = 0;
  engret->rampAngle = 3.0;
  engret->helixDiameter = 4.0;
  engret->turnMode = TAHHELIX_WHOLE_TURNS;
}

}  // namespace

// The hole settings were placed by the field rule one after the other:
// each took the slot the rule gave once the ones before it were in.
TEST(TahHolePocket, SettingsSitWhereTheRulePutThem) {
  struct Block {
    std::vector<MOPPARAMFIELD_t> table;
    int32_t size;
    std::vector<std::string> names;  // in the order they were added
  };
  std::vector<Block> blocks = {
      {{std::begin(CUTPARAMS_t_FIELD_TABLE), std::end(CUTPARAMS_t_FIELD_TABLE)}, 1288, {"holeContourOn"}},
      {{std::begin(ENGRETPARAMS_t_FIELD_TABLE), std::end(ENGRETPARAMS_t_FIELD_TABLE)},
       992,
       {"approachHeight", "pitchMode", "rampAngle", "helixPitch", "helixDiameter", "turnMode"}},
  };
  for (Block& block : blocks) {
    for (MOPPARAMFIELD_t& field : block.table) {
      for (const std::string& name : block.names) {
        if (name == field.name) field.kind = MOPFIELD_RESERVED;
      }
    }
    for (const std::string& name : block.names) {
      MOPPARAMFIELD_t* field = nullptr;
      for (MOPPARAMFIELD_t& f : block.table) {
        if (name == f.name) field = &f;
      }
      ASSERT_NE(field, nullptr) << name;
      EXPECT_EQ(MopParamsNextFreeOffset(block.table.data(), static_cast<int32_t>(block.table.size()), block.size,
                                        field->size),
                field->offset)
          << name;
      field->kind = field->size == 8 ? MOPFIELD_DOUBLE : MOPFIELD_INT32;
    }
  }
}

TEST(TahHolePocket, PitchFollowsTheTurnRule) {
  struct Case {
    int32_t wholeTurns, pitchGiven;
    double pitch, radius, angle, depth, expected;
  };
  const Case cases[] = {
      {0, 1, 3.0, 2.0, 0.0, 10.0, 3.0},
      {1, 1, 3.0, 2.0, 0.0, 10.0, 10.0 / 4.0},
      {1, 1, 12.0, 2.0, 0.0, 10.0, 10.0},  // more than the depth: one turn
      {1, 1, 1e-7, 2.0, 0.0, 10.0, 10.0},  // below 1e-6: one turn
      {0, 0, 0.0, 2.0, 45.0, 10.0, 4.0 * std::numbers::pi},
  };
  for (const Case& c : cases) {
    double pitch = c.pitch;
    TahHoleHelixPitch(c.wholeTurns, c.pitchGiven, c.radius, c.angle, c.depth, &pitch);
    EXPECT_NEAR(pitch, c.expected, 1e-12) << c.wholeTurns << " " << c.pitch;
  }
}

// Depth 10 with pitch 3: mode 0 keeps 3, mode 1 takes 10/3, mode 2 makes
// one move per turn closing over its start; every helix runs on its circle
// from the top to the level.
TEST(TahHolePocket, HelixTurnModes) {
  struct Case {
    int32_t mode;
    double expectedPitch;
    size_t moves;
  };
  const Case cases[] = {{TAHHELIX_KEEP_PITCH, 3.0, 1}, {TAHHELIX_WHOLE_TURNS, 10.0 / 3.0, 1},
                        {TAHHELIX_TURN_MOVES, 10.0 / 3.0, 3}};
  const POINT3_t top{5, 5, 0};
  for (const Case& c : cases) {
    NestHolder node;
    double pitch = 3.0;
    POINT3_t start{}, end{};
    ASSERT_EQ(TahHoleHelixDown(kTol, -10.0, 1, 0.0, &top, c.mode, 1, 2.0, &pitch, 0.0, &start, &end, node.node), 0);
    EXPECT_NEAR(pitch, c.expectedPitch, 1e-12) << c.mode;
    const auto moves = Moves(node.node);
    ASSERT_EQ(moves.size(), c.moves) << c.mode;
    EXPECT_NEAR(start.z, 0.0, 1e-9);
    EXPECT_NEAR(end.z, -10.0, 1e-9);
    for (size_t i = 0; i < moves.size(); ++i) {
      EXPECT_EQ(moves[i]->tag, CLS_MOTION_DEPARTURE);
      const POINT3_t a = Start(moves[i]->trace), b = End(moves[i]->trace);
      EXPECT_NEAR(a.z - b.z, 10.0 / c.moves, 1e-6) << c.mode << " move " << i;
      if (c.mode == TAHHELIX_TURN_MOVES) {
        EXPECT_EQ(a.x, b.x);
        EXPECT_EQ(a.y, b.y);
      }
      for (const POINT3_t& p : TracePositions(moves[i]->trace)) EXPECT_NEAR(Radius(p, top), 2.0, kTol);
    }
  }
}

// Bad settings are refused; a depth of nothing makes no helix.
TEST(TahHolePocket, HelixBadSettings) {
  struct Case {
    const char* what;
    int32_t pitchGiven;
    double pitch, radius, angle, level;
    int32_t expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"pitch 0", 1, 0.0, 2.0, 3.0, -10.0, -2},
      {"pitch not finite", 1, nan, 2.0, 3.0, -10.0, -2},
      {"ramp angle 0", 0, 3.0, 2.0, 0.0, -10.0, -2},
      {"radius 0", 1, 3.0, 0.0, 3.0, -10.0, -2},
      {"no depth", 1, 3.0, 2.0, 3.0, 1e-7, 0},
  };
  const POINT3_t top{1, 2, 0};
  for (const Case& c : cases) {
    ScopedErrorRecorder errors;
    NestHolder node;
    double pitch = c.pitch;
    POINT3_t start{9, 9, 9}, end{9, 9, 9};
    EXPECT_EQ(TahHoleHelixDown(kTol, c.level, 0, 0.0, &top, 1, c.pitchGiven, c.radius, &pitch, c.angle, &start,
                               &end, node.node),
              c.expected)
        << c.what;
    ExpectPointNear(start, top, 0.0, c.what);
    ExpectPointNear(end, top, 0.0, c.what);
    EXPECT_TRUE(Moves(node.node).empty()) << c.what;
    if (c.expected < 0) {
      EXPECT_FALSE(errors.Codes().empty()) << c.what;
    }
  }
}

// The spiral widens by an equal gain per turn, never more than the
// step-over, and ends on the wanted point.
TEST(TahHolePocket, SpiralGainPerTurnAndEnd) {
  struct Case {
    double inner, outer, step;
    int32_t direction;
    double turns;
  };
  const Case cases[] = {
      {2.0, 10.0, 3.0, 0, 3}, {2.0, 7.0, 2.4, 1, 3}, {2.0, 10.0, 20.0, 0, 1}, {0.0, 6.0, 2.0, 0, 4},
      {3.0, 9.0, 3.0, 1, 3},  // a whole number of step-overs
  };
  const POINT3_t c{1, -1, -4};
  for (const Case& k : cases) {
    NestHolder node;
    // From the centre the spiral starts along +X (and jumps to the wanted end).
    const double ux = k.inner > 0.0 ? 0.6 : 1.0, uy = k.inner > 0.0 ? 0.8 : 0.0;
    const POINT3_t start{c.x + k.inner * ux, c.y + k.inner * uy, c.z};
    POINT3_t end{c.x + k.outer * ux, c.y + k.outer * uy, c.z};
    const POINT3_t wanted = end;
    ASSERT_EQ(TahHoleSpiralPasses(kTol, c.z, k.step, k.direction, &c, &start, &end, node.node), 0);
    const auto moves = Moves(node.node);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0]->tag, CLS_MOTION_DEPARTURE_119);
    ExpectPointNear(end, wanted, 1e-9, "end");
    ExpectPointNear(End(moves[0]->trace), wanted, 1e-9, "last vertex");
    const double gain = (k.outer - k.inner) / k.turns;
    EXPECT_LE(gain, k.step + 1e-12);
    const auto polar = Polar(moves[0]->trace, c, k.direction != 0 ? -1.0 : 1.0);
    EXPECT_NEAR(polar.back().turn, k.turns, 1e-6) << k.outer << " " << k.step;
    for (const PolarPoint& p : polar) {
      // On the spiral r = inner + gain x turns, up to the chord sag.
      EXPECT_NEAR(p.radius, k.inner + gain * p.turn, 2.0 * kTol) << p.turn;
    }
    for (const POINT3_t& p : TracePositions(moves[0]->trace)) EXPECT_EQ(p.z, c.z);
    // Plain vertices, whatever the nodes held before they were written.
    TraceForEachVertex(moves[0]->trace, [](const TRACEVERTEX_t& v) {
      EXPECT_EQ(v.flags, 0);
      EXPECT_EQ(v.marker, 0);
      EXPECT_EQ(v.tagA + v.tagB + v.extra, 0);
      EXPECT_EQ(v.vectorA.x + v.vectorA.y + v.vectorA.z + v.pointA.x + v.pointB.x, 0.0);
      EXPECT_EQ(v.reserve[0] + v.reserve[1], 0u);
    });
  }
}

TEST(TahHolePocket, SpiralNothingOrRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    double tol, step, inner, outer;
    int32_t expected;
  };
  const Case cases[] = {
      {"end inside start", kTol, 1.0, 5.0, 3.0, 0}, {"end on start circle", kTol, 1.0, 5.0, 5.0 + 1e-7, 0},
      {"step 0", kTol, 0.0, 1.0, 5.0, -2},          {"step not finite", kTol, nan, 1.0, 5.0, -2},
      {"tolerance 0", 0.0, 1.0, 1.0, 5.0, -2},
  };
  const POINT3_t c{0, 0, 0};
  for (const Case& k : cases) {
    ScopedErrorRecorder errors;
    NestHolder node;
    const POINT3_t start{k.inner, 0, 0};
    POINT3_t end{0, k.outer, 0};
    EXPECT_EQ(TahHoleSpiralPasses(k.tol, 0.0, k.step, 0, &c, &start, &end, node.node), k.expected) << k.what;
    EXPECT_TRUE(Moves(node.node).empty()) << k.what;
  }
}

// The worked hole: per level a helix, a spiral to radius 7 in 3 turns, the
// full circle and the line back; the approach first; links at the level
// left. The tool swept along all moves leaves no uncut blob and never
// reaches past the wall.
TEST(TahHolePocket, WorkedHoleIsClearedAndStaysInside) {
  CUTPARAMS_t cut;
  ENGRETPARAMS_t engret;
  HoleSettings(&cut, &engret);
  LevelsHolder levels({-5.0, -10.0, -15.0});
  const POINT3_t centre{10, 20, 0};
  double pitch = 0.0;
  ASSERT_EQ(TahHolePocketing(kTol, 2.4, &cut, &engret, &centre, 14.0, &pitch, levels.levels), 0);
  // A 3-degree ramp on a 4 mm circle pitches 0.66 mm: 5 mm takes whole turns.
  const double nominal = 4.0 * std::numbers::pi * std::tan(3.0 * std::numbers::pi / 180.0);
  EXPECT_NEAR(pitch, 5.0 / std::round(5.0 / nominal), 1e-9);
  std::vector<Points> moves;
  ZLEVEL_t* level = levels.levels;
  int32_t index = 0;
  double previousZ = centre.z + 2.0;
  do {
    const auto list = Moves(level->nest);
    std::vector<int32_t> codes = Codes(level->nest);
    std::vector<int32_t> expected = {CLS_MOTION_DEPARTURE, CLS_MOTION_DEPARTURE_119, 0};
    if (index == 0) expected.insert(expected.begin(), CLS_MOTION_APPROACH_105);
    // The line back and the level link, or the line to the centre.
    expected.push_back(0);
    if (index < 2) expected.push_back(0);
    EXPECT_EQ(codes, expected) << "level " << index;
    size_t helix = index == 0 ? 1 : 0;
    if (index == 0) {
      const POINT3_t helixStart = Start(list[1]->trace);
      ExpectPointNear(Start(list[0]->trace), {helixStart.x, helixStart.y, 4}, 1e-9, "approach top");
      ExpectPointNear(End(list[0]->trace), helixStart, 1e-9, "approach end");
    }
    EXPECT_NEAR(Start(list[helix]->trace).z, previousZ, 1e-9);
    EXPECT_NEAR(End(list[helix]->trace).z, level->z, 1e-9);
    // The spiral: from the helix radius 2 out to 7 in three turns.
    const TRACE_t* spiral = list[helix + 1]->trace;
    EXPECT_NEAR(Radius(Start(spiral), centre), 2.0, 1e-6);
    ExpectPointNear(End(spiral), {17, 20, level->z}, 1e-9, "spiral end");
    EXPECT_NEAR(Polar(spiral, centre, 1.0).back().turn, 3.0, 1e-6);
    // The level link runs at this level to where the next helix starts.
    if (index < 2) {
      const POINT3_t next = Start(Moves(level->next->nest)[0]->trace);
      EXPECT_EQ(Start(list.back()->trace).z, level->z);
      ExpectPointNear(End(list.back()->trace), next, 1e-9, "level link");
    }
    for (const TRACELISTNODE_t* move : list) {
      if (move->tag == CLS_MOTION_APPROACH_105) continue;
      moves.push_back(pocketmeter::PolylineOf(move->trace, 0.1, 0.001));
    }
    previousZ = level->z;
    level = level->next;
    ++index;
  } while (level != levels.levels);
  Points disc;
  for (int32_t i = 0; i < 720; ++i) {
    const double a = 2.0 * std::numbers::pi * i / 720.0;
    disc.push_back({centre.x + 10.0 * std::cos(a), centre.y + 10.0 * std::sin(a), 0.0});
  }
  const pocketmeter::Result meter = pocketmeter::MeasureUncut({disc}, moves, 3.0, 0.05);
  EXPECT_LE(meter.widestBlob, 0.1) << meter.widestAt.x << " " << meter.widestAt.y;
  for (const Points& move : moves) {
    for (const POINT3_t& p : move) EXPECT_LE(Radius(p, centre) + 3.0, 10.0 + kTol);
  }
}

TEST(TahHolePocket, PocketingRefusesBadSettings) {
  CUTPARAMS_t cut;
  ENGRETPARAMS_t engret;
  HoleSettings(&cut, &engret);
  const POINT3_t centre{0, 0, 0};
  double pitch = 0.0;
  {
    LevelsHolder levels({-5.0, -10.0});
    ScopedErrorRecorder errors;
    EXPECT_EQ(TahHolePocketing(kTol, 2.4, &cut, &engret, &centre, 0.0, &pitch, levels.levels), -2);
  }
  {
    // A ramp of 0 degrees has no pitch: refused at the first level.
    ENGRETPARAMS_t flat = engret;
    flat.rampAngle = 0.0;
    LevelsHolder levels({-5.0, -10.0});
    ScopedErrorRecorder errors;
    EXPECT_EQ(TahHolePocketing(kTol, 2.4, &cut, &flat, &centre, 14.0, &pitch, levels.levels), -2);
  }
  {
    LevelsHolder levels({-5.0});
    ScopedErrorRecorder errors;
    EXPECT_EQ(TahHolePocketing(kTol, 0.0, &cut, &engret, &centre, 14.0, &pitch, levels.levels), -2);
    // The helix made before the spiral failed stays with the level.
    EXPECT_FALSE(Moves(levels.levels->nest).empty());
  }
  EXPECT_EQ(TahHolePocketing(kTol, 2.4, &cut, &engret, &centre, 14.0, &pitch, nullptr), 0);
}

// A hole no wider than the helix gets a straight line instead of a spiral;
// profiling is a helix at the hole radius and the full circle.
TEST(TahHolePocket, NarrowHoleAndProfiling) {
  CUTPARAMS_t cut;
  ENGRETPARAMS_t engret;
  HoleSettings(&cut, &engret);
  cut.holeContourOn = 0;
  engret.approachHeight = 0.0;
  const POINT3_t centre{0, 0, 0};
  double pitch = 0.0;
  {
    LevelsHolder levels({-3.0});
    ASSERT_EQ(TahHolePocketing(kTol, 1.0, &cut, &engret, &centre, 4.0, &pitch, levels.levels), 0);
    // Helix, then (the line to radius 2 has no length) the line home.
    EXPECT_EQ(Codes(levels.levels->nest), (std::vector<int32_t>{CLS_MOTION_DEPARTURE, 0}));
    EXPECT_NEAR(Start(Moves(levels.levels->nest)[0]->trace).z, 0.0, 1e-9);
  }
  {
    LevelsHolder levels({-3.0});
    ASSERT_EQ(TahHoleProfiling(kTol, &cut, &engret, &centre, 8.0, &pitch, levels.levels), 0);
    const auto moves = Moves(levels.levels->nest);
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[0]->tag, CLS_MOTION_DEPARTURE);
    for (const POINT3_t& p : pocketmeter::PolylineOf(moves[1]->trace, 0.1, 0.001)) {
      EXPECT_NEAR(Radius(p, centre), 4.0, 1e-6);
      EXPECT_EQ(p.z, -3.0);
    }
  }
}

// The single moves make the group when it is missing and skip what has no
// size; their turning sense follows the flags.
TEST(TahHolePocket, SingleMoves) {
  NestHolder node;
  const POINT3_t a{0, 0, 0}, b{4, 0, 0}, c{0, 0, 0};
  EXPECT_EQ(TahHoleAppendLine(&a, &a, node.node), 0);
  EXPECT_EQ(node.node->passGroups, nullptr);
  ASSERT_EQ(TahHoleAppendLine(&a, &b, node.node), 0);
  ASSERT_NE(node.node->passGroups, nullptr);
  POINT3_t start{2, 0, 0};
  ASSERT_EQ(TahHoleFullCircle(1, &c, &start, node.node), 0);
  ExpectPointNear(start, {2, 0, 0}, 1e-12);
  POINT3_t atCentre = c;
  ASSERT_EQ(TahHoleFullCircle(0, &c, &atCentre, node.node), 0);
  ASSERT_EQ(TahHoleSemicircle(&b, &a, 0, node.node), 0);
  ASSERT_EQ(TahHoleSemicircle(&b, &a, 1, node.node), 0);
  const POINT3_t quarterFrom{2, 0, 0}, quarterTo{0, 2, 0};
  ASSERT_EQ(TahHoleArc(&c, &quarterFrom, &quarterTo, 0, node.node), 0);
  ASSERT_EQ(TahHoleArc(&c, &quarterFrom, &quarterTo, 1, node.node), 0);
  const auto moves = Moves(node.node);
  ASSERT_EQ(moves.size(), 6u);
  // The circle turns clockwise: its first interior vertex lies below the x axis.
  EXPECT_LT(TraceVertexAtIndex(moves[1]->trace, 1)->y, 0.0);
  // Semicircles from (4,0) to (0,0): left of to -> from bulges up, side set down.
  EXPECT_NEAR(TraceVertexAtIndex(moves[2]->trace, 1)->y, 2.0, 1e-12);
  EXPECT_NEAR(TraceVertexAtIndex(moves[3]->trace, 1)->y, -2.0, 1e-12);
  ExpectPointNear(TracePositions(moves[4]->trace)[1], {std::sqrt(2.0), std::sqrt(2.0), 0}, 1e-12);
  ExpectPointNear(TracePositions(moves[5]->trace)[1], {-std::sqrt(2.0), -std::sqrt(2.0), 0}, 1e-12);
  for (const TRACELISTNODE_t* move : moves) EXPECT_EQ(move->tag, 0);
}

// The lead-out: a half circle to the midpoint, then a quarter circle rising
// by the half distance to above the target.
TEST(TahHolePocket, LeadOutRisesAboveTheTarget) {
  ScopedTraces traces;
  const TRACE_t* pass = traces.Make({{0, 0, -1}, {4, 0, -1}});
  const POINT3_t target{4, 4, -1};
  TRACE_t* lead = nullptr;
  ASSERT_EQ(TahHoleLeadOut(pass, &target, &lead), 0);
  traces.Add(lead);
  ASSERT_NE(lead, nullptr);
  const auto points = TracePositions(lead);
  ASSERT_EQ(points.size(), 5u);
  ExpectPointNear(points.front(), {4, 0, -1}, 1e-12);
  ExpectPointNear(points[2], {4, 2, -1}, 1e-12);
  ExpectPointNear(points.back(), {4, 4, 1}, 1e-12);
  // The half circle bulges along the pass's way out (+x).
  EXPECT_GT(points[1].x, 4.0);
  EXPECT_EQ(TraceVertexAtIndex(lead, 1)->flags, TRACEVTX_ARC_INTERIOR);
  EXPECT_EQ(TraceVertexAtIndex(lead, 3)->flags, TRACEVTX_ARC_INTERIOR);
  const POINT3_t near{4, 1e-7, -1};
  TRACE_t* none = nullptr;
  ASSERT_EQ(TahHoleLeadOut(pass, &near, &none), 0);
  EXPECT_EQ(none, nullptr);
}

// The semicircle lead-out replaces the new half circle when a move comes
// before it; the rounded link needs a next node.
TEST(TahHolePocket, LeadOutAndRoundedLinkMoves) {
  NestHolder node, next;
  const POINT3_t a{0, 0, 0}, b{4, 0, 0}, c{4, 4, 0};
  ASSERT_EQ(TahHoleSemicircleLeadOut(&a, &b, 0, node.node), 0);
  ASSERT_EQ(Moves(node.node).size(), 1u);
  EXPECT_EQ(TracePositions(Moves(node.node)[0]->trace).size(), 3u);
  ASSERT_EQ(TahHoleSemicircleLeadOut(&b, &c, 0, node.node), 0);
  ASSERT_EQ(Moves(node.node).size(), 2u);
  EXPECT_EQ(TracePositions(Moves(node.node)[1]->trace).size(), 5u);
  EXPECT_EQ(TahHoleAppendRoundedLink(&a, &b, node.node, nullptr), 0);
  EXPECT_EQ(Moves(node.node).size(), 2u);
  ASSERT_EQ(TahHoleAppendLine(&c, &a, next.node), 0);
  ASSERT_EQ(TahHoleAppendRoundedLink(&b, &c, node.node, next.node), 0);
  const auto moves = Moves(node.node);
  ASSERT_EQ(moves.size(), 3u);
  ExpectPointNear(Start(moves[2]->trace), b, 1e-9);
  ExpectPointNear(End(moves[2]->trace), c, 1e-9);
}
