/*
 * Checks the ramps, leads, approaches, overlaps, exits and departures that are added around the
 * passes of a pocket, and the conflict tests that decide whether such a move is kept. Pocket
 * builds the walls and a region node, AddPass hangs pass groups on that node, and Run edits those
 * groups in place, so a test keeps the group pointer and reads the result back with Moves.
 * Positions are then compared with hand-worked points or measured against the wall polygons. The
 * wall checks are plain polygon arithmetic written here, independent of the code under test.
 */
#include "pathentryexit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "alloc.h"
#include "ring.h"
#include "trace_fixture.h"
#include "tracemeasure.h"
#include "tracenest.h"

namespace {

constexpr double kPi = std::numbers::pi;

// Five points, the first repeated at the end to close the loop. With x0 < x1 and y0 < y1 it runs
// counter-clockwise, which the tested code reads as an outer wall.
std::vector<POINT3_t> Rectangle(double x0, double y0, double x1, double y1, double z) {
  return {{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}, {x0, y0, z}};
}

// A closed polygon of n sides on the circle, counter-clockwise (or
// clockwise), starting at angle start.
std::vector<POINT3_t> Circle(double cx, double cy, double r, double z, bool clockwise, int32_t n = 96,
                             double start = -kPi / 2) {
  std::vector<POINT3_t> points;
  for (int32_t k = 0; k <= n; ++k) {
    const double a = start + (clockwise ? -1.0 : 1.0) * 2.0 * kPi * k / n;
    points.push_back({cx + r * std::cos(a), cy + r * std::sin(a), z});
  }
  // Sine and cosine a full turn apart can differ in the last bits; copying the first point closes
  // the loop exactly.
  points.back() = points.front();
  return points;
}

// The XY distance from p to the segment a-b.
double SegmentDistance(const POINT3_t& p, const POINT3_t& a, const POINT3_t& b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double length2 = dx * dx + dy * dy;
  // Parameter of the foot of the perpendicular, 0 at a and 1 at b. A segment without XY length,
  // such as a vertical move, would divide by zero and is treated as the point a.
  double t = length2 > 0.0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2 : 0.0;
  // Beyond the ends the nearest point is the end itself, not the foot on the extended line.
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// With fewer than two points there is no segment and 1e300 comes back. Pockets without an island
// rely on this: their empty island counts as infinitely far away.
double PolylineDistance(const POINT3_t& p, const std::vector<POINT3_t>& line) {
  double best = 1e300;
  for (size_t k = 1; k < line.size(); ++k) best = std::min(best, SegmentDistance(p, line[k - 1], line[k]));
  return best;
}

double XY(const POINT3_t& a, const POINT3_t& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Even-odd test of p against the closed polygon.
bool InsidePolygon(const POINT3_t& p, const std::vector<POINT3_t>& loop) {
  bool inside = false;
  for (size_t k = 1; k < loop.size(); ++k) {
    const POINT3_t& a = loop[k - 1];
    const POINT3_t& b = loop[k];
    // Counts edges crossed by a ray from p towards larger x. The first test is true only if the
    // ends lie on different sides of p.y, which skips horizontal edges, keeps the divisor from
    // being zero and counts a shared vertex once. For (5, 5) in a 10 x 10 square only the edge at
    // x = 10 toggles, giving inside.
    if ((a.y > p.y) != (b.y > p.y) && p.x < a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y)) inside = !inside;
  }
  return inside;
}

// An L of 60 x 40 with the 30 x 20 corner at the upper right cut away,
// counter-clockwise: its reflex corner is (30, 20).
std::vector<POINT3_t> LShape(double z) {
  return {{0, 0, z}, {60, 0, z}, {60, 20, z}, {30, 20, z}, {30, 40, z}, {0, 40, z}, {0, 0, z}};
}

double Length(const TRACE_t* trace) {
  double length = 0.0;
  EXPECT_EQ(TraceLength(trace, &length), 0);
  return length;
}

// A 60 x 40 pocket (outer loop counter-clockwise) with a round island of
// diameter 16 (clockwise) at z, and passes 5 from the walls (tool radius 5).
class Pocket {
 public:
  // The island runs clockwise, the opposite way to the wall, because the direction tells the
  // tested code on which side the material lies.
  explicit Pocket(double z = -2.0) : Pocket(Rectangle(0, 0, 60, 40, z), Circle(30, 20, 8, z, true), z) {}
  // Any outer loop (counter-clockwise) with an island (clockwise) or none;
  // the region node is the outer loop or, given, the tool-centre outline the
  // passes were made in.
  Pocket(std::vector<POINT3_t> outer, std::vector<POINT3_t> island, double z,
         const std::vector<POINT3_t>& nodeOutline = {})
      : z_(z), outer_(std::move(outer)), island_(std::move(island)) {
    TRACE_t* outerTrace = TraceFromPoints(outer_);
    boundaries_ = TraceListFromTraces({outerTrace});
    TRACE_t* nodeTrace = outerTrace;
    if (!nodeOutline.empty()) {
      nodeTrace = TraceFromPoints(nodeOutline);
      nodeTraces_ = TraceListFromTraces({nodeTrace});
    }
    // By default the node's trace is the same object as the first boundary, not a copy, so it must
    // not be freed twice.
    EXPECT_EQ(TraceNestCreate(nodeTrace, &node_), 0);
    if (!island_.empty()) {
      TRACE_t* islandTrace = TraceFromPoints(island_);
      EXPECT_EQ(TraceListAppendTrace(islandTrace, &boundaries_), 0);
      TRACENEST_t* child = nullptr;
      EXPECT_EQ(TraceNestCreate(islandTrace, &child), 0);
      // Hanging the island below the node marks it as a hole in that region; it is also in the
      // boundary list, where the wall tests look for it.
      node_->children = child;
    }
  }
  // The nest goes first, while the traces it refers to are still held by the lists; the lists are
  // freed after it.
  ~Pocket() {
    (void)TraceNestListRelease(&node_);
    TraceListFree(&boundaries_);
    if (nodeTraces_ != nullptr) TraceListFree(&nodeTraces_);
  }
  Pocket(const Pocket&) = delete;
  Pocket& operator=(const Pocket&) = delete;

  // A pass group of one pass (tag 101, or the given tag) appended to the node.
  TRACEGROUP_t* AddPass(const std::vector<POINT3_t>& points, int32_t tag = 101) {
    auto* group = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
    // A single group has to be a ring of its own, linked to itself both ways, before it is
    // appended to the node's ring.
    group->next = group;
    group->prev = group;
    TRACELISTNODE_t* node = nullptr;
    EXPECT_EQ(TraceListNodeCreate(TraceFromPoints(points), &node), 0);
    node->tag = tag;
    group->traces = node;
    BsListAppend(group, &node_->passGroups);
    // The node keeps the group; the pointer is for reading only. It stays usable after Run, which
    // changes the traces in the group.
    return group;
  }
  // The outer pass: the rectangle 5 in, counter-clockwise from (30, 5).
  std::vector<POINT3_t> OuterPass() const {
    // The perimeter is 2 x (50 + 30) = 160. It starts in the middle of the lower side, heading
    // towards larger x, so "behind the start" is smaller x and the free side is larger y.
    return {{30, 5, z_}, {55, 5, z_}, {55, 35, z_}, {5, 35, z_}, {5, 5, z_}, {30, 5, z_}};
  }

  // Compensation comes before cut direction in this parameter list, but after it in the call
  // below; mixing them up compiles, as both are integers.
  int32_t Run(const ENTRYEXIT_t& block, int32_t type, double offset = 5.0, int32_t cutMode = 0,
              int32_t compensation = 0, int32_t cutDirection = 0, double depthStep = 0.0,
              const TRACELISTNODE_t* obstacles = nullptr) {
    // The entry state is held at zero here, so ramps run along the pass. The test that needs it
    // set calls the tested function directly.
    int32_t state = 0;
    return PathEntryExitPassGroups(0.01, &state, type, cutMode, cutDirection, compensation, 1, 50.0, depthStep, 0,
                                   &block, boundaries_, obstacles, offset, 5.0, node_);
  }

  TRACENEST_t* node() const { return node_; }
  const TRACELISTNODE_t* boundaries() const { return boundaries_; }
  const std::vector<POINT3_t>& outer() const { return outer_; }
  const std::vector<POINT3_t>& island() const { return island_; }
  double z() const { return z_; }

 private:
  double z_;
  std::vector<POINT3_t> outer_;
  std::vector<POINT3_t> island_;
  TRACELISTNODE_t* boundaries_ = nullptr;
  TRACELISTNODE_t* nodeTraces_ = nullptr;
  TRACENEST_t* node_ = nullptr;
};

struct Move {
  int32_t tag;
  int32_t compensation;
  std::vector<POINT3_t> points;
};

// Copies tag, compensation and points of each trace in the ring, so the result stays valid after
// the pocket is gone. The ring must not be empty, as its first node is read before the test.
std::vector<Move> Moves(const TRACEGROUP_t* group) {
  std::vector<Move> moves;
  const TRACELISTNODE_t* node = group->traces;
  do {
    moves.push_back({node->tag, node->compensation, TracePositions(node->trace)});
    node = static_cast<const TRACELISTNODE_t*>(node->next);
  } while (node != group->traces);
  return moves;
}

std::vector<int32_t> Tags(const TRACEGROUP_t* group) {
  std::vector<int32_t> tags;
  for (const Move& move : Moves(group)) tags.push_back(move.tag);
  return tags;
}

// Returns the first match as a pointer into the given vector. Keep that vector alive while using
// it; with a temporary, only a comparison with nullptr is sound.
const Move* FindMove(const std::vector<Move>& moves, int32_t tag) {
  for (const Move& move : moves) {
    if (move.tag == tag) return &move;
  }
  return nullptr;
}

// Every accepted lead and exit keeps the offset distance from the walls at
// its half-length point and ends (the tool touches no wall) and stays inside
// the pocket and outside the island. The end on the pass is the pass's own
// point: it is held to the chords of the polygonal walls only within 0.01.
void ExpectClearOfWalls(const Pocket& pocket, const Move& move, double offset, const char* what) {
  // Fewer than two points would leave nothing to measure. The ASSERT leaves just this helper; the
  // calling test carries on.
  ASSERT_GE(move.points.size(), 2u) << what;
  const bool endsOnPass = move.tag == MOVE_LEAD_IN_LINE || move.tag == MOVE_LEAD_IN_ARC ||
                          move.tag == MOVE_APPROACH_ANGLED || move.tag == MOVE_APPROACH_VERTICAL;
  // Moves into the material end on the pass, moves out of it start there. That end gets the loose
  // limit, the opposite end the strict one.
  const POINT3_t onPass = endsOnPass ? move.points.back() : move.points.front();
  for (const POINT3_t& p : {onPass}) {
    EXPECT_GE(PolylineDistance(p, pocket.outer()), offset - 0.01) << what;
    EXPECT_GE(PolylineDistance(p, pocket.island()), offset - 0.01) << what;
  }
  std::vector<POINT3_t> samples{endsOnPass ? move.points.front() : move.points.back()};
  double total = 0.0;
  // Finds the half-length point in XY. With pieces of 3 and 5 the total is 8, the half lies at 4,
  // and the second piece gives t = (4 - 3) / 5 = 0.2.
  for (size_t k = 1; k < move.points.size(); ++k) total += XY(move.points[k - 1], move.points[k]);
  double run = 0.0;
  for (size_t k = 1; k < move.points.size(); ++k) {
    const double piece = XY(move.points[k - 1], move.points[k]);
    // The test on piece avoids a division by zero; a purely vertical move has no XY length and so
    // adds no middle sample.
    if (run + piece >= total / 2.0 && piece > 0.0) {
      const double t = (total / 2.0 - run) / piece;
      // Height does not enter the distance and inside tests, so zero will do for z.
      samples.push_back({move.points[k - 1].x + t * (move.points[k].x - move.points[k - 1].x),
                         move.points[k - 1].y + t * (move.points[k].y - move.points[k - 1].y), 0.0});
      break;
    }
    run += piece;
  }
  for (const POINT3_t& p : samples) {
    EXPECT_GE(PolylineDistance(p, pocket.outer()), offset - 1e-6) << what;
    EXPECT_GE(PolylineDistance(p, pocket.island()), offset - 1e-6) << what;
    EXPECT_TRUE(InsidePolygon(p, pocket.outer())) << what;
    EXPECT_FALSE(!pocket.island().empty() && InsidePolygon(p, pocket.island())) << what;
  }
}

// Entry, approach, exit and departure all set, angled, with overlap.
ENTRYEXIT_t EveryMoveBlock(int32_t entry, int32_t exit) {
  // Fills the settings of all entry and exit kinds at once, so the tests can combine kinds freely
  // without a zero length or radius making a move vanish. Sizes stay below the distance of 5 to
  // the wall, so many of the moves fit.
  ENTRYEXIT_t block{};
  block.entryKind = entry;
  block.rampAngle = 5;
  block.rampHeight = 2;
  block.zigzagLength = 8;
  block.helixDiameter = 6;
  block.leadInLength = 3;
  block.leadInRadius = 2;
  block.leadInAngle = 30;
  block.entryHeight = 1;
  block.approachKind = APPROACH_ANGLED;
  block.approachAngle = 45;
  block.approachLength = 3;
  block.exitKind = exit;
  block.leadOutLength = 2;
  block.leadOutAngle = 30;
  block.leadOutRadius = 1.5;
  block.exitLift = 0.5;
  block.departureKind = DEPARTURE_ANGLED;
  block.departureAngle = 45;
  block.departureLength = 3;
  block.overlapLength = 4;
  return block;
}

constexpr int32_t kEntries[] = {ENTRY_RAMP, ENTRY_ZIGZAG, ENTRY_HELIX, ENTRY_LINE, ENTRY_ARC};
constexpr int32_t kExits[] = {EXIT_LINE, EXIT_ARC, EXIT_FREE_LINE, EXIT_FREE_ARC};

// The moves held to the walls: leads, exits, approaches and departures.
bool IsWallMove(int32_t tag) {
  // Ramps, zigzags, helices and links are left out, as are vertical approaches and departures,
  // whose XY position does not change.
  for (const int32_t wall : {MOVE_LEAD_IN_LINE, MOVE_LEAD_IN_ARC, MOVE_LEAD_OUT_LINE, MOVE_LEAD_OUT_ARC,
                             MOVE_APPROACH_ANGLED, MOVE_DEPARTURE_ANGLED}) {
    if (tag == wall) return true;
  }
  return false;
}

}  // namespace

TEST(PathEntryExit, FromParamsByTypeGroup) {
  // Related settings get different numbers, such as departure height 6 and departure length 7, so
  // a value copied from the wrong field shows up. The same block is then read under several
  // operation types, which pick different parts of it.
  ENGRETPARAMS_t p{};
  p.pocketEntryType = 8;
  p.pocketApproachHeight = 3;
  p.entryLength = 12;
  p.rampAngle = 5;
  p.rampHeight = 2;
  p.helixDiameter = 8;
  p.retractType = 3;
  p.retractLineLength = 4;
  p.leadOutAngle = 30;
  p.retractArcRadius = 2.5;
  p.departureHeight = 6;
  p.departureLength = 7;
  p.departureAngle = 45;
  p.departureType = 3;
  p.leadsOnEveryPass = 1;
  p.pocketCopyInt = 9;
  p.pocketCopy3 = 1.5;
  p.engageType = 5;
  p.engageArcRadius = 3;
  p.engageLineLength = 11;
  p.leadInAngle = 20;
  p.approachType = 3;
  p.approachAngle = 15;
  p.approachLength = 8;
  p.approachHeight = 4;
  p.entryHeight = 1.25;
  p.profileExitMode = 1;
  p.retractLift = 0.75;
  p.overlapLength = 2;

  ENTRYEXIT_t pocket{};
  ASSERT_EQ(PathEntryExitFromParams(34, &p, &pocket), 0);
  EXPECT_EQ(pocket.entryKind, ENTRY_HELIX);
  // Pocket types always get a vertical approach from pocketApproachHeight: approachType is 3 here,
  // which gives an angled approach for the profile types below.
  EXPECT_EQ(pocket.approachKind, APPROACH_VERTICAL);
  EXPECT_EQ(pocket.approachHeight, 3);
  EXPECT_EQ(pocket.pocketApproachHeight, 3);
  EXPECT_EQ(pocket.zigzagLength, 12);
  EXPECT_EQ(pocket.helixDiameter, 8);
  EXPECT_EQ(pocket.exitKind, EXIT_FREE_ARC);
  EXPECT_EQ(pocket.leadOutRadius, 2.5);
  EXPECT_EQ(pocket.departureKind, DEPARTURE_VERTICAL);
  EXPECT_EQ(pocket.departureHeight, 6);
  // A vertical departure takes only the height; angle 45 and length 7 are set in the parameters
  // but must not be carried over.
  EXPECT_EQ(pocket.departureAngle, 0);
  EXPECT_EQ(pocket.leadInRadius, 0);
  EXPECT_EQ(pocket.everyLevel, 1);
  EXPECT_EQ(pocket.pocketCopy.value, 9);
  EXPECT_EQ(pocket.pocketCopy.values[2], 1.5);
  EXPECT_EQ(pocket.overlapLength, 0);

  struct Case {
    const char* what;
    int32_t type;
    int32_t pocketEntry;
    int32_t entryMode;
    int32_t entryKind;
    int32_t approachKind;
    int32_t exitKind;
    int32_t departureKind;
    double overlap;
  };
  // The type chooses the layout: 34, 55 and 62 read the pocket fields, 35 and 36 the profile
  // fields, and only 35 takes the overlap of 2. An unknown type is no error: it returns 0 with an
  // empty block.
  const Case cases[] = {
      {"pocket ramp", 55, 2, 0, ENTRY_RAMP, APPROACH_VERTICAL, EXIT_FREE_ARC, DEPARTURE_VERTICAL, 0},
      {"pocket zigzag", 62, 7, 0, ENTRY_ZIGZAG, APPROACH_VERTICAL, EXIT_FREE_ARC, DEPARTURE_VERTICAL, 0},
      {"pocket other entry", 34, 1, 0, ENTRY_NONE, APPROACH_VERTICAL, EXIT_FREE_ARC, DEPARTURE_VERTICAL, 0},
      {"profile leads", 35, 0, 1, ENTRY_ARC, APPROACH_ANGLED, EXIT_NONE, DEPARTURE_ANGLED, 2},
      {"profile ramp", 35, 0, 2, ENTRY_RAMP, APPROACH_NONE, EXIT_NONE, DEPARTURE_ANGLED, 2},
      {"face leads, no overlap", 36, 0, 1, ENTRY_ARC, APPROACH_ANGLED, EXIT_NONE, DEPARTURE_ANGLED, 0},
      {"profile no entry", 36, 0, 0, ENTRY_NONE, APPROACH_NONE, EXIT_NONE, DEPARTURE_ANGLED, 0},
      {"third layout", 40, 0, 0, ENTRY_ARC, APPROACH_NONE, EXIT_NONE, DEPARTURE_NONE, 0},
      {"unknown type", 77, 2, 1, ENTRY_NONE, APPROACH_NONE, EXIT_NONE, DEPARTURE_NONE, 0},
  };
  for (const Case& c : cases) {
    // A copy per case keeps the changes to the entry fields from reaching later cases.
    ENGRETPARAMS_t q = p;
    q.pocketEntryType = c.pocketEntry;
    q.entryMode = c.entryMode;
    ENTRYEXIT_t block{};
    ASSERT_EQ(PathEntryExitFromParams(c.type, &q, &block), 0) << c.what;
    EXPECT_EQ(block.entryKind, c.entryKind) << c.what;
    EXPECT_EQ(block.approachKind, c.approachKind) << c.what;
    EXPECT_EQ(block.exitKind, c.exitKind) << c.what;
    EXPECT_EQ(block.departureKind, c.departureKind) << c.what;
    EXPECT_EQ(block.overlapLength, c.overlap) << c.what;
  }
  // Profile exit: lead-out line with the lift; profile lead-in: height.
  ENGRETPARAMS_t q = p;
  q.entryMode = 1;
  // Retract type 3 gave no exit for profiles in the table above; type 4 gives the line, which is
  // what brings the lift of 0.75 into play.
  q.retractType = 4;
  ENTRYEXIT_t profile{};
  ASSERT_EQ(PathEntryExitFromParams(35, &q, &profile), 0);
  EXPECT_EQ(profile.exitKind, EXIT_LINE);
  EXPECT_EQ(profile.exitLift, 0.75);
  EXPECT_EQ(profile.entryHeight, 1.25);
  EXPECT_EQ(profile.leadInLength, 11);
  EXPECT_EQ(profile.departureHeight, 0);
  EXPECT_EQ(profile.rampAngle, 0);

  // A missing source and a missing target are both refused with -9.
  EXPECT_EQ(PathEntryExitFromParams(34, nullptr, &profile), -9);
  EXPECT_EQ(PathEntryExitFromParams(34, &p, nullptr), -9);
}

TEST(PathEntryExit, RampEntryRunsDepthOverSineAlongThePass) {
  // One pocket type and one profile type, since both layouts must give the same ramp.
  for (const int32_t type : {34, 35}) {
    Pocket pocket;
    TRACEGROUP_t* group = pocket.AddPass(pocket.OuterPass());
    ENTRYEXIT_t block{};
    block.entryKind = ENTRY_RAMP;
    block.rampAngle = 5;
    block.rampHeight = 2;
    ASSERT_EQ(pocket.Run(block, type), 0);
    const std::vector<Move> moves = Moves(group);
    ASSERT_GE(moves.size(), 2u);
    EXPECT_EQ(moves[0].tag, MOVE_RAMP) << type;
    // The ramp is put in front of the pass, so the group's first trace is now the ramp.
    const TRACELISTNODE_t* first = group->traces;
    // 2 mm at 5 degrees: 2 / sin(5 deg) = 22.95 mm.
    EXPECT_NEAR(Length(first->trace), 2.0 / std::sin(5.0 * kPi / 180.0), 1e-3) << type;
    EXPECT_NEAR(Length(first->trace), 22.95, 0.01) << type;
    ExpectPointNear(moves[0].points.back(), {30, 5, pocket.z()}, 1e-9, "ramp ends on the pass start");
    // The ramp starts rampHeight above the pass: 2 above -2 is 0.
    EXPECT_NEAR(moves[0].points.front().z, pocket.z() + 2.0, 1e-9) << type;
    EXPECT_EQ(moves[1].tag, 101) << type;
  }
}

TEST(PathEntryExit, HelixCircleHasTheSetDiameter) {
  Pocket pocket;
  TRACEGROUP_t* group = pocket.AddPass(pocket.OuterPass());
  ENTRYEXIT_t block{};
  block.entryKind = ENTRY_HELIX;
  block.rampAngle = 5;
  block.rampHeight = 2;
  // 5 from the wall: a diameter of 8 fits, one read as a radius would not.
  block.helixDiameter = 8;
  ASSERT_EQ(pocket.Run(block, 34), 0);
  const std::vector<Move> moves = Moves(group);
  const Move* helix = FindMove(moves, MOVE_HELIX);
  ASSERT_NE(helix, nullptr);
  double widest = 0.0;
  // The greatest XY distance from the pass start is half the diameter, so the circle is centred on
  // the start. At 5 from the wall, a radius of 4 fits and one of 8 would not.
  for (const POINT3_t& p : helix->points) widest = std::max(widest, XY(p, {30, 5, 0}));
  EXPECT_NEAR(widest, 4.0, 0.01);
  ExpectPointNear(helix->points.back(), {30, 5, pocket.z()}, 1e-6, "helix ends on the pass start");
}

TEST(PathEntryExit, ZigzagAndPreparedRampEntries) {
  {
    Pocket pocket;
    TRACEGROUP_t* group = pocket.AddPass(pocket.OuterPass());
    ENTRYEXIT_t block{};
    block.entryKind = ENTRY_ZIGZAG;
    block.rampAngle = 5;
    block.rampHeight = 2;
    block.zigzagLength = 10;
    ASSERT_EQ(pocket.Run(block, 34), 0);
    const std::vector<Move> moves = Moves(group);
    ASSERT_EQ(moves[0].tag, MOVE_ZIGZAG);
    ExpectPointNear(moves[0].points.back(), {30, 5, pocket.z()}, 1e-6, "zigzag ends on the pass start");
    // Only a lower limit, because a zigzag made of whole strokes may begin higher than the ramp
    // height.
    EXPECT_GE(moves[0].points.front().z, pocket.z() + 2.0 - 1e-9);
  }
  {
    // A prepared ramp (kind 119) is used as it is, a helix becomes a ramp,
    // and the attachment is emptied.
    Pocket pocket;
    TRACEGROUP_t* group = pocket.AddPass(pocket.OuterPass(), MOVE_PREPARED_RAMP);
    TRACE_t* ramp = TraceFromPoints({{20, 20, pocket.z()}, {20, 35, pocket.z()}, {50, 35, pocket.z()}});
    // The prepared ramp travels as an attachment of the pass trace. Its first point, (20, 20), is
    // where the cutting ramp has to come down.
    ASSERT_EQ(TraceAttach(group->traces->trace, TRACEATTACH_TRACE, ramp), 0);
    ENTRYEXIT_t block{};
    block.entryKind = ENTRY_HELIX;
    block.rampAngle = 5;
    block.rampHeight = 1;
    block.helixDiameter = 6;
    ASSERT_EQ(pocket.Run(block, 34), 0);
    // A ring of one trace means no entry was added; 0 then makes the check fail. The block asks
    // for a helix, so a ramp tag shows that the prepared ramp took over.
    EXPECT_EQ(group->traces->next != group->traces ? Tags(group)[0] : 0, MOVE_RAMP);
    const std::vector<Move> moves = Moves(group);
    ExpectPointNear(moves[0].points.back(), {20, 20, pocket.z()}, 1e-6, "ramp ends at the prepared start");
    // The prepared ramp ends away from the pass, so a link carries the tool from (20, 20) to (30,
    // 5).
    EXPECT_EQ(moves[1].tag, MOVE_LINK);
    ExpectPointNear(moves[1].points.back(), {30, 5, pocket.z()}, 1e-9, "link to the pass start");
    // The pass itself must keep its points; the added moves are traces of their own.
    EXPECT_EQ(FindMove(moves, MOVE_PREPARED_RAMP)->points.size(), pocket.OuterPass().size());
    // The loop has no end condition: it stops at the pass, whose presence the line above has
    // already relied on.
    for (const TRACELISTNODE_t* n = group->traces;; n = static_cast<const TRACELISTNODE_t*>(n->next)) {
      if (n->tag == MOVE_PREPARED_RAMP) {
        EXPECT_EQ(n->trace->attachments, nullptr);
        break;
      }
    }
  }
}

TEST(PathEntryExit, SecondRampFromTheEndOfTheFirstIsLeftOut) {
  Pocket pocket;
  const double z = pocket.z();
  // The first pass ends at (50, 10), exactly where the second starts, so the tool is already at
  // depth there and needs no ramp. The third starts at (10, 30), away from the end of the second,
  // and gets one again.
  TRACEGROUP_t* first = pocket.AddPass({{10, 10, z}, {50, 10, z}});
  TRACEGROUP_t* second = pocket.AddPass({{50, 10, z}, {50, 30, z}});
  TRACEGROUP_t* third = pocket.AddPass({{10, 30, z}, {48, 30, z}});
  ENTRYEXIT_t block{};
  block.entryKind = ENTRY_RAMP;
  block.rampAngle = 10;
  block.rampHeight = 1;
  ASSERT_EQ(pocket.Run(block, 35), 0);
  EXPECT_EQ(Tags(first).front(), MOVE_RAMP);
  EXPECT_EQ(Tags(second).front(), 101);
  EXPECT_EQ(Tags(third).front(), MOVE_RAMP);
}

TEST(PathEntryExit, LeadInsComeFromTheFreeSideAndStayClear) {
  struct Case {
    const char* what;
    int32_t kind;
    double length;
    double radius;
    double angle;
    double height;
    bool kept;
  };
  // A line of 6 straight behind the start begins at (24, 5), still 5 from the lower wall, and is
  // kept. One of 40 would begin at x = 30 - 40 = -10, outside the pocket, and is dropped.
  const Case cases[] = {
      {"line straight behind", ENTRY_LINE, 6, 0, 0, 0, true},
      {"line at 30 degrees, raised", ENTRY_LINE, 4, 0, 30, 3, true},
      {"arc", ENTRY_ARC, 0, 2, 0, 0, true},
      {"arc raised", ENTRY_ARC, 0, 2, 0, 2.5, true},
      // Ending 3 from the island: dropped.
      {"arc near the island", ENTRY_ARC, 0, 3, 0, 0, false},
      // Into the wall: dropped.
      {"line through the wall", ENTRY_LINE, 40, 0, 0, 0, false},
      // A negative angle counts as none: straight behind the start.
      {"negative angle", ENTRY_LINE, 6, 0, -60, 0, true},
      {"arc too wide", ENTRY_ARC, 0, 40, 0, 0, false},
  };
  // A new pocket for each case, because Run leaves its moves in the group.
  for (const Case& c : cases) {
    Pocket pocket;
    TRACEGROUP_t* group = pocket.AddPass(pocket.OuterPass());
    ENTRYEXIT_t block{};
    block.entryKind = c.kind;
    block.leadInLength = c.length;
    block.leadInRadius = c.radius;
    block.leadInAngle = c.angle;
    block.entryHeight = c.height;
    block.approachKind = APPROACH_VERTICAL;
    block.approachHeight = 4;
    ASSERT_EQ(pocket.Run(block, 36), 0) << c.what;
    const std::vector<Move> moves = Moves(group);
    const int32_t tag = c.kind == ENTRY_LINE ? MOVE_LEAD_IN_LINE : MOVE_LEAD_IN_ARC;
    const Move* lead = FindMove(moves, tag);
    // The approach always comes down to the start of the first move.
    ASSERT_EQ(moves[0].tag, MOVE_APPROACH_VERTICAL) << c.what;
    if (!c.kept) {
      EXPECT_EQ(lead, nullptr) << c.what;
      // With the lead dropped, the approach has to come down on the pass start itself, or the path
      // would have a gap.
      ExpectPointNear(moves[0].points.back(), {30, 5, pocket.z()}, 1e-9, c.what);
      continue;
    }
    ASSERT_NE(lead, nullptr) << c.what;
    EXPECT_EQ(moves[1].tag, tag) << c.what;
    ExpectPointNear(lead->points.back(), {30, 5, pocket.z()}, 1e-9, c.what);
    // The height lifts only the far end of the lead; the end on the pass stays at the pass depth.
    EXPECT_NEAR(lead->points.front().z, pocket.z() + c.height, 1e-9) << c.what;
    // From behind the start (x below 30) and from the free side (y above 5).
    EXPECT_LT(lead->points.front().x, 30.0) << c.what;
    EXPECT_GE(lead->points.front().y, 5.0 - 1e-9) << c.what;
    // The approach belongs to the lead when there is one, so it ends at the raised far end, not on
    // the pass.
    ExpectPointNear(moves[0].points.back(), lead->points.front(), 1e-9, c.what);
    ExpectClearOfWalls(pocket, *lead, 5.0, c.what);
  }
}

TEST(PathEntryExit, OverlapRunsOnPastTheStartOfClosedPasses) {
  struct Case {
    const char* what;
    double overlap;
    double added;
  };
  // Starting at (30, 5), 10 more ends at (40, 5). Of 30, the first 25 reach the corner (55, 5) and
  // the other 5 go up to (55, 10). An overlap of 500 exceeds the pass length of 160 and adds
  // nothing.
  const Case cases[] = {{"overlap 10", 10, 10}, {"overlap across a corner", 30, 30}, {"longer than the pass", 500, 0}};
  for (const Case& c : cases) {
    Pocket pocket;
    TRACEGROUP_t* group = pocket.AddPass(pocket.OuterPass());
    ENTRYEXIT_t block{};
    block.overlapLength = c.overlap;
    ASSERT_EQ(pocket.Run(block, 35), 0) << c.what;
    // The overlap lengthens the pass trace itself rather than adding a trace, hence the length of
    // the group's first trace is measured.
    EXPECT_NEAR(Length(group->traces->trace), 160.0 + c.added, 1e-9) << c.what;
    const std::vector<POINT3_t> points = TracePositions(group->traces->trace);
    if (c.added == 10) ExpectPointNear(points.back(), {40, 5, pocket.z()}, 1e-9, c.what);
    if (c.added == 30) ExpectPointNear(points.back(), {55, 10, pocket.z()}, 1e-9, c.what);
  }
}

TEST(PathEntryExit, ExitsAndDeparturesGoToTheFreeSide) {
  struct Case {
    const char* what;
    int32_t type;
    int32_t exitKind;
    double length;
    double angle;
    double radius;
    double lift;
    POINT3_t end;  // relative to the pass end (30, 5)
  };
  const double s = std::sin(30.0 * kPi / 180.0), co = std::cos(30.0 * kPi / 180.0);
  // The arc of radius 2 ends at (32, 7), 13.15 from the island centre and so 5.15 from its edge,
  // just above the offset of 5. For the free side kinds the angle tilts the line upward: length 2
  // at 30 degrees goes 1.73 sideways and 1 up.
  const Case cases[] = {
      {"line lead-out", 35, EXIT_LINE, 4, 0, 0, 0, {4, 0, 0}},
      {"line lead-out at 30 degrees, lifted", 35, EXIT_LINE, 4, 30, 0, 1, {4 * co, 4 * s, 1}},
      {"arc lead-out", 35, EXIT_ARC, 0, 0, 2, 0, {2, 2, 0}},
      {"arc lead-out, lifted", 35, EXIT_ARC, 0, 0, 2, 0.5, {2, 2, 0.5}},
      {"free side line", 34, EXIT_FREE_LINE, 2, 30, 0, 0, {0, 2 * co, 2 * s}},
      {"free side arc", 34, EXIT_FREE_ARC, 0, 0, 1.5, 0, {0, 1.5, 1.5}},
  };
  for (const Case& c : cases) {
    Pocket pocket;
    TRACEGROUP_t* group = pocket.AddPass(pocket.OuterPass());
    ENTRYEXIT_t block{};
    block.exitKind = c.exitKind;
    block.leadOutLength = c.length;
    block.leadOutAngle = c.angle;
    block.leadOutRadius = c.radius;
    block.exitLift = c.lift;
    block.departureKind = DEPARTURE_VERTICAL;
    block.departureHeight = 5;
    // Compensation is switched on so the departure can be seen switching it off again.
    ASSERT_EQ(pocket.Run(block, c.type, 5.0, 0, 1), 0) << c.what;
    const std::vector<Move> moves = Moves(group);
    // Pass, exit and departure: a rejected exit would leave two moves and is caught here before
    // moves[2] is read.
    ASSERT_EQ(moves.size(), 3u) << c.what;
    const Move& exit = moves[1];
    EXPECT_TRUE(exit.tag == MOVE_LEAD_OUT_LINE || exit.tag == MOVE_LEAD_OUT_ARC) << c.what;
    ExpectPointNear(exit.points.front(), {30, 5, pocket.z()}, 1e-9, c.what);
    ExpectPointNear(exit.points.back(), {30 + c.end.x, 5 + c.end.y, pocket.z() + c.end.z}, 1e-6, c.what);
    ExpectClearOfWalls(pocket, exit, 5.0, c.what);
    EXPECT_EQ(moves[2].tag, MOVE_DEPARTURE_VERTICAL) << c.what;
    EXPECT_EQ(moves[2].compensation, CUTCOM_OFF) << c.what;
    ExpectPointNear(moves[2].points.front(), exit.points.back(), 1e-9, c.what);
    EXPECT_NEAR(moves[2].points.back().z - moves[2].points.front().z, 5.0, 1e-9) << c.what;
  }
}

TEST(PathEntryExit, CompensationCodesOnApproachLinkAndDeparture) {
  struct Case {
    const char* what;
    int32_t type;
    int32_t cutMode;
    int32_t cutDirection;
    int32_t compensation;
    int32_t approach;
    int32_t link;
    int32_t departure;
  };
  // Cut mode picks the side and the pair of keep codes; the approach code is given for the profile
  // type only, the link code only with cut direction 1. With compensation off, all three codes are
  // 0, even though the other settings match the first row.
  const Case cases[] = {
      {"left, cut mode 0", 35, 0, 1, 1, CUTCOM_LEFT, CUTCOM_KEEP_B, CUTCOM_OFF},
      {"right, cut mode 1", 35, 1, 1, 1, CUTCOM_RIGHT, CUTCOM_KEEP_A, CUTCOM_OFF},
      {"cut mode 2", 35, 2, 1, 1, 0, CUTCOM_KEEP_A, CUTCOM_OFF},
      {"not the left direction", 35, 0, 0, 1, CUTCOM_LEFT, 0, CUTCOM_OFF},
      {"pocket kind", 34, 0, 1, 1, 0, CUTCOM_KEEP_B, CUTCOM_OFF},
      {"compensation off", 35, 0, 1, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Pocket pocket;
    const double z = pocket.z();
    TRACEGROUP_t* group = pocket.AddPass(pocket.OuterPass(), MOVE_PREPARED_RAMP);
    // The prepared ramp ends away from the pass start, which forces a link into the group; without
    // it there would be no link code to check. At 10 degrees a height of 1 needs 5.76 of ramp, and
    // 20 are available.
    TRACE_t* ramp = TraceFromPoints({{10, 30, z}, {10, 10, z}});
    ASSERT_EQ(TraceAttach(group->traces->trace, TRACEATTACH_TRACE, ramp), 0);
    ENTRYEXIT_t block{};
    block.entryKind = ENTRY_RAMP;
    block.rampAngle = 10;
    block.rampHeight = 1;
    block.approachKind = APPROACH_VERTICAL;
    block.approachHeight = 3;
    block.departureKind = DEPARTURE_VERTICAL;
    block.departureHeight = 3;
    ASSERT_EQ(pocket.Run(block, c.type, 5.0, c.cutMode, c.compensation, c.cutDirection), 0) << c.what;
    const std::vector<Move> moves = Moves(group);
    ASSERT_EQ(moves[0].tag, MOVE_APPROACH_VERTICAL) << c.what;
    EXPECT_EQ(moves[0].compensation, c.approach) << c.what;
    ASSERT_NE(FindMove(moves, MOVE_LINK), nullptr) << c.what;
    EXPECT_EQ(FindMove(moves, MOVE_LINK)->compensation, c.link) << c.what;
    EXPECT_EQ(moves.back().tag, MOVE_DEPARTURE_VERTICAL) << c.what;
    EXPECT_EQ(moves.back().compensation, c.departure) << c.what;
  }
}

TEST(PathEntryExit, PassWithoutHorizontalDirectionGetsNoLeads) {
  Pocket pocket;
  const double z = pocket.z();
  // A plunge: the frame at either end is not set.
  TRACEGROUP_t* group = pocket.AddPass({{30, 20 - 12, z + 5}, {30, 20 - 12, z}});
  // Both pass points have the XY position (30, 8), so no direction can be derived from them, while
  // the leads need one to find "behind" and "beside". The settings ask for both leads, yet the
  // pass must stay alone and the call succeed.
  ENTRYEXIT_t block{};
  block.entryKind = ENTRY_LINE;
  block.leadInLength = 3;
  block.exitKind = EXIT_FREE_LINE;
  block.leadOutLength = 3;
  block.leadOutAngle = 30;
  ASSERT_EQ(pocket.Run(block, 34), 0);
  EXPECT_EQ(Tags(group), (std::vector<int32_t>{101}));
}

TEST(PathEntryExit, ObstaclesDropTheMovesThatTouchThem) {
  Pocket pocket;
  ScopedTraces traces;
  TRACEGROUP_t* group = pocket.AddPass(pocket.OuterPass());
  // A clamp across the lead-in line's path (without it the line is kept).
  TRACELISTNODE_t* obstacles = TraceListFromTraces({traces.Make(Rectangle(25, 4, 26, 6, pocket.z()))});
  // The same line lead-in, 6 long at angle 0, is kept in the lead-in test. Here it runs from (24,
  // 5) to (30, 5) and crosses the clamp between x = 25 and 26.
  ENTRYEXIT_t block{};
  block.entryKind = ENTRY_LINE;
  block.leadInLength = 6;
  ASSERT_EQ(pocket.Run(block, 36, 5.0, 0, 0, 0, 0.0, obstacles), 0);
  EXPECT_EQ(FindMove(Moves(group), MOVE_LEAD_IN_LINE), nullptr);
  // The trace belongs to the scoped holder; clearing it here lets the list node be freed without
  // freeing the trace twice.
  obstacles->trace = nullptr;
  TraceListFree(&obstacles);
}

TEST(PathEntryExit, ConflictTests) {
  ScopedTraces traces;
  TRACE_t* ccw = traces.Make(Rectangle(0, 0, 10, 10, 0));
  TRACE_t* cw = traces.Make(Circle(5, 5, 2, 0, true));
  // The same square run the other way round, so the pair of cases differs in direction alone.
  std::vector<POINT3_t> reversed = Rectangle(0, 0, 10, 10, 0);
  std::reverse(reversed.begin(), reversed.end());
  TRACE_t* cwSquare = traces.Make(reversed);
  struct Case {
    const char* what;
    std::vector<POINT3_t> move;
    const TRACE_t* trace;
    int32_t orientation;
    int32_t expected;
  };
  // Only the last point of the move counts. Orientation 0 ignores the loop's direction and calls
  // its inside material; orientation 1 makes the inside of a counter-clockwise loop free and that
  // of a clockwise loop material.
  const Case cases[] = {
      {"inside, no orientation", {{20, 5, 0}, {8, 5, 0}}, ccw, 0, 1},
      {"inside a counter-clockwise loop is free", {{1, 1, 0}, {8, 5, 0}}, ccw, 1, 0},
      {"outside a counter-clockwise loop is material", {{5, 5, 0}, {20, 5, 0}}, ccw, 1, 1},
      {"inside a clockwise loop is material", {{9, 9, 0}, {5, 5.5, 0}}, cw, 1, 1},
      {"outside a clockwise loop is free", {{5, 5.5, 0}, {9, 9, 0}}, cw, 1, 0},
      {"inside a clockwise square", {{20, 5, 0}, {8, 5, 0}}, cwSquare, 1, 1},
  };
  for (const Case& c : cases) {
    TRACE_t* move = traces.Make(c.move);
    EXPECT_EQ(PathEntryExitEndInMaterial(move, c.trace, c.orientation), c.expected) << c.what;
  }

  // The list test: material, clearance, open curves as outlines, flagged
  // traces left out.
  TRACE_t* open = traces.Make({{20, 0, 0}, {20, 10, 0}});
  TRACE_t* flagged = traces.Make(Rectangle(30, 0, 40, 10, 0), {0x2});
  TRACELISTNODE_t* list = TraceListFromTraces({ccw, open, flagged});
  struct ListCase {
    const char* what;
    std::vector<POINT3_t> move;
    double clearance;
    int32_t expected;
  };
  // The move ending at (5, 0.5) is 0.5 from the wall and fails a clearance of 1. The one near (50,
  // 50) touches nothing but still conflicts, because everything outside a counter-clockwise loop
  // is material.
  const ListCase listCases[] = {
      {"free and clear", {{3, 3, 0}, {5, 3, 0}}, 1.0, 0},
      {"closer than the clearance at its end", {{3, 3, 0}, {5, 0.5, 0}}, 1.0, 1},
      {"crossing the wall", {{5, 5, 0}, {5, -5, 0}}, 0.0, 1},
      {"ends outside the counter-clockwise loop", {{5, 5, 0}, {15, 5, 0}}, 0.0, 1},
      {"far outside the counter-clockwise loop", {{50, 50, 0}, {51, 50, 0}}, 1.0, 1},
  };
  for (const ListCase& c : listCases) {
    TRACE_t* move = traces.Make(c.move);
    // Starts at a value that is no valid answer, so a call that does not write its result is
    // noticed.
    int32_t hit = -1;
    ASSERT_EQ(PathEntryExitConflicts(move, list, c.clearance, 1.0, 0.01, &hit), 0) << c.what;
    EXPECT_EQ(hit, c.expected) << c.what;
  }
  // An open curve counts as its outline at the outline distance.
  TRACELISTNODE_t* openOnly = TraceListFromTraces({open});
  // At an outline distance of 1 the line at x = 20 covers 19 to 21. A move ending at 19.5 is
  // inside it; one ending at 18 is 1 away, which is fine for a clearance of 0 but too close for
  // 1.5.
  const ListCase openCases[] = {
      {"ends in the outline", {{15, 5, 0}, {19.5, 5, 0}}, 0.0, 1},
      {"ends beside the outline", {{15, 5, 0}, {18, 5, 0}}, 0.0, 0},
      {"comes closer than the clearance", {{15, 5, 0}, {18, 5, 0}}, 1.5, 1},
  };
  for (const ListCase& c : openCases) {
    TRACE_t* move = traces.Make(c.move);
    int32_t hit = -1;
    ASSERT_EQ(PathEntryExitConflicts(move, openOnly, c.clearance, 1.0, 0.01, &hit), 0) << c.what;
    EXPECT_EQ(hit, c.expected) << c.what;
  }
  // Far from an island (a clockwise loop) and near it.
  TRACELISTNODE_t* islandOnly = TraceListFromTraces({cw});
  // The island has its edge at x = 7 on this side: ending at 7.5 leaves 0.5, less than the
  // clearance of 1, while ending at 8 leaves 1, enough for 0.5. Unlike the outer wall, far outside
  // a clockwise loop is free.
  for (const ListCase& c : {ListCase{"far from the island", {{50, 50, 0}, {51, 50, 0}}, 1.0, 0},
                            ListCase{"ends beside the island", {{9, 5, 0}, {7.5, 5, 0}}, 1.0, 1},
                            ListCase{"clear of the island", {{9, 5, 0}, {8, 5, 0}}, 0.5, 0}}) {
    int32_t islandHit = -1;
    ASSERT_EQ(PathEntryExitConflicts(traces.Make(c.move), islandOnly, c.clearance, 1.0, 0.01, &islandHit), 0) << c.what;
    EXPECT_EQ(islandHit, c.expected) << c.what;
  }
  // Only the flagged loop: never a conflict.
  TRACELISTNODE_t* flaggedOnly = TraceListFromTraces({flagged});
  int32_t hit = -1;
  // The move lies inside the flagged square, so only the flag can make it conflict-free.
  ASSERT_EQ(PathEntryExitConflicts(traces.Make({{35, 5, 0}, {36, 5, 0}}), flaggedOnly, 1.0, 1.0, 0.01, &hit), 0);
  EXPECT_EQ(hit, 0);
  // Obstacles: ending inside a closed one, or touching one.
  EXPECT_EQ(PathEntryExitHitsTraces(traces.Make({{20, 5, 0}, {5, 5, 0}}), list), 1);
  // Ends between the square, which stops at x = 10, and the open line at x = 20. Obstacles carry
  // no direction: the case before this one ends inside a counter-clockwise loop and is a hit,
  // though the wall test calls that free.
  EXPECT_EQ(PathEntryExitHitsTraces(traces.Make({{12, 5, 0}, {18, 5, 0}}), list), 0);
  EXPECT_EQ(PathEntryExitHitsTraces(traces.Make({{15, 5, 0}, {25, 5, 0}}), list), 1);
  // The lists share traces that the scoped holder owns, so the trace pointers are cleared all the
  // way round each ring before the nodes are freed.
  for (TRACELISTNODE_t* l : {list, flaggedOnly, openOnly, islandOnly}) {
    TRACELISTNODE_t* n = l;
    do {
      n->trace = nullptr;
      n = static_cast<TRACELISTNODE_t*>(n->next);
    } while (n != l);
    TraceListFree(&l);
  }
}

TEST(PathEntryExit, OutlineAndLengthHelpersRefuseBadInput) {
  ScopedTraces traces;
  TRACE_t* open = traces.Make({{0, 0, 0}, {10, 0, 0}});
  TRACE_t* closed = traces.Make(Rectangle(0, 0, 10, 10, 0));
  TRACE_t* outline = nullptr;
  ASSERT_EQ(PathEntryExitOpenOutline(open, 1.0, 0.01, &outline), 0);
  ASSERT_NE(outline, nullptr);
  EXPECT_EQ(TraceIsClosed(outline), 1);
  RingFree(&outline);
  // An outline distance of 1e-7 is too small to use, and a closed trace has no open ends to go
  // round; both give -2, while a missing trace has a code of its own, -79.
  EXPECT_EQ(PathEntryExitOpenOutline(open, 1e-7, 0.01, &outline), -2);
  EXPECT_EQ(PathEntryExitOpenOutline(closed, 1.0, 0.01, &outline), -2);
  EXPECT_EQ(PathEntryExitOpenOutline(nullptr, 1.0, 0.01, &outline), -79);
  // None of the refused calls may leave a half-made outline behind.
  EXPECT_EQ(outline, nullptr);

  // The first point is doubled on purpose: the zero-length piece must be passed over without a
  // division by zero. The total length is 10 + 5 = 15.
  TRACE_t* path = traces.Make({{0, 0, 0}, {0, 0, 0}, {10, 0, 0}, {10, 5, 0}});
  struct Case {
    double length;
    POINT3_t point;
  };
  // Length 12.5 is 10 along the first side and 2.5 up the second. At 10 + 5e-7 the result must be
  // the corner to within 1e-9, so a length that close to a vertex snaps to it.
  const Case cases[] = {{0.0, {0, 0, 0}},          {4.0, {4, 0, 0}},     {10.0, {10, 0, 0}},
                        {10.0 + 5e-7, {10, 0, 0}}, {12.5, {10, 2.5, 0}}, {15.0, {10, 5, 0}}};
  for (const Case& c : cases) {
    POINT3_t point{};
    TRACEPOS_t position{};
    ASSERT_EQ(PathEntryExitPointAtLength(path, c.length, &point, &position), 0) << c.length;
    ExpectPointNear(point, c.point, 1e-9);
    ExpectPointNear({position.x, position.y, position.z}, c.point, 1e-9);
  }
  POINT3_t point{};
  // Past the end by more than rounding is refused, not clamped. The position output is optional,
  // as the null pointer here shows.
  EXPECT_EQ(PathEntryExitPointAtLength(path, 15.1, &point, nullptr), -2);
  EXPECT_EQ(PathEntryExitPointAtLength(nullptr, 1.0, &point, nullptr), -9);
}

TEST(PathEntryExit, EveryAcceptedMoveKeepsClearOfWallsAndIsland) {
  // Both passes of the pocket (along the wall and round the island, each 5
  // from it) with every entry and exit kind of each operation type.
  int32_t checked = 0;
  for (const int32_t type : {34, 35, 36}) {
    for (const int32_t entry : kEntries) {
      for (const int32_t exit : kExits) {
        Pocket pocket;
        const double z = pocket.z();
        // Radius 13 is the island's 8 plus the tool offset of 5.
        std::vector<POINT3_t> round = Circle(30, 20, 13, z, false);
        TRACEGROUP_t* outer = pocket.AddPass(pocket.OuterPass());
        TRACEGROUP_t* island = pocket.AddPass(round);
        const ENTRYEXIT_t block = EveryMoveBlock(entry, exit);
        const std::string what =
            std::to_string(type) + " entry " + std::to_string(entry) + " exit " + std::to_string(exit);
        ASSERT_EQ(pocket.Run(block, type), 0) << what;
        for (const TRACEGROUP_t* group : {outer, island}) {
          const std::vector<Move> moves = Moves(group);
          // Moves that do not fit may be missing; this looks only at those that were accepted.
          for (const Move& move : moves) {
            if (!IsWallMove(move.tag)) continue;
            ExpectClearOfWalls(pocket, move, 5.0, (what + " move " + std::to_string(move.tag)).c_str());
            ++checked;
          }
          // The moves join: each starts where the one before ends.
          for (size_t k = 1; k < moves.size(); ++k) {
            // A dropped move must not leave a gap: its neighbours have to meet directly.
            ExpectPointNear(moves[k].points.front(), moves[k - 1].points.back(), 1e-6, what.c_str());
          }
        }
      }
    }
  }
  // Moves may be dropped, so a count guards against the checks passing because hardly anything was
  // made.
  EXPECT_GT(checked, 100);
}

TEST(PathEntryExit, LPocketMovesKeepClearOfItsReflexCorner) {
  // The pass 5 in from the walls of the L (tool radius 5), the outline of
  // the region node, started mid-wall, beside the reflex corner and on the
  // short inner wall: there a lead to the wrong side runs into the wall 5
  // away.
  const double z = -2.0;
  // The inner walls at x = 30 and y = 20 put the tool centre at x = 25 and y = 15. The reflex
  // corner (30, 20) is then 7.07 from the corner (25, 15) of the outline.
  const std::vector<POINT3_t> centres{{5, 5, z},   {55, 5, z},  {55, 15, z}, {25, 15, z},
                                      {25, 35, z}, {5, 35, z},  {5, 5, z}};
  struct Start {
    const char* what;
    std::vector<POINT3_t> pass;
  };
  // The three passes follow the same outline and differ only in where they start, heading right,
  // up and left in turn, so the free side is found from three directions.
  const Start starts[] = {
      {"mid-wall", {{30, 5, z}, {55, 5, z}, {55, 15, z}, {25, 15, z}, {25, 35, z}, {5, 35, z}, {5, 5, z}, {30, 5, z}}},
      {"inner long wall",
       {{25, 25, z}, {25, 35, z}, {5, 35, z}, {5, 5, z}, {55, 5, z}, {55, 15, z}, {25, 15, z}, {25, 25, z}}},
      {"inner short wall",
       {{40, 15, z}, {25, 15, z}, {25, 35, z}, {5, 35, z}, {5, 5, z}, {55, 5, z}, {55, 15, z}, {40, 15, z}}},
  };
  int32_t checked = 0;
  for (const Start& start : starts) {
    for (const int32_t type : {34, 35, 36}) {
      for (const int32_t entry : kEntries) {
        for (const int32_t exit : kExits) {
          // The outline is passed as the region node while the boundary list still holds the L
          // itself, so region and walls are different loops here.
          Pocket pocket(LShape(z), {}, z, centres);
          TRACEGROUP_t* group = pocket.AddPass(start.pass);
          const std::string what = std::string(start.what) + " type " + std::to_string(type) + " entry " +
                                   std::to_string(entry) + " exit " + std::to_string(exit);
          ASSERT_EQ(pocket.Run(EveryMoveBlock(entry, exit), type), 0) << what;
          const std::vector<Move> moves = Moves(group);
          for (const Move& move : moves) {
            if (!IsWallMove(move.tag)) continue;
            ExpectClearOfWalls(pocket, move, 5.0, (what + " move " + std::to_string(move.tag)).c_str());
            // No point of the move leaves the L.
            for (const POINT3_t& p : move.points) EXPECT_TRUE(InsidePolygon(p, pocket.outer())) << what;
            ++checked;
          }
          for (size_t k = 1; k < moves.size(); ++k) {
            ExpectPointNear(moves[k].points.front(), moves[k - 1].points.back(), 1e-6, what.c_str());
          }
        }
      }
    }
  }
  EXPECT_GT(checked, 100);
}

TEST(PathEntryExit, EntryStateRampsAlongTheLoopBesideThePassOnce) {
  // With the entry state, compensation and cut direction 1 set, the ramp
  // runs along the pass's left offset by twice the offset distance, started
  // nearest the pass start (the rectangle 5 in, offset 10 more: (30, 15)),
  // a link takes it to the pass start, and the state is cleared; otherwise
  // the ramp runs along the pass and ends on its start.
  struct Case {
    const char* what;
    int32_t state;
    int32_t compensation;
    int32_t cutDirection;
    bool besidePass;
  };
  const Case cases[] = {
      {"state, compensation, direction 1", 1, 1, 1, true},
      {"no state", 0, 1, 1, false},
      {"no compensation", 1, 0, 1, false},
      {"direction 0", 1, 1, 0, false},
  };
  for (const Case& c : cases) {
    // No island, so the loop 10 further in, from (15, 15) to (45, 25), lies in open ground. Its
    // length of 80 is ample for the 22.95 of the ramp.
    const double z = -2.0;
    Pocket pocket(Rectangle(0, 0, 60, 40, z), {}, z);
    TRACEGROUP_t* group = pocket.AddPass(pocket.OuterPass());
    ENTRYEXIT_t block{};
    block.entryKind = ENTRY_RAMP;
    block.rampAngle = 5;
    block.rampHeight = 2;
    int32_t state = c.state;
    // Called directly because Pocket::Run keeps the state at zero, and here its value after the
    // call matters.
    ASSERT_EQ(PathEntryExitPassGroups(0.01, &state, 34, 0, c.cutDirection, c.compensation, 1, 50.0, 0.0, 0, &block,
                                      pocket.boundaries(), nullptr, 5.0, 5.0, pocket.node()),
              0)
        << c.what;
    // The state works once: a ramp beside the pass uses it up, and the other cases leave it as it
    // was, so a later pass could still use it.
    EXPECT_EQ(state, c.besidePass ? 0 : c.state) << c.what;
    const std::vector<Move> moves = Moves(group);
    const Move* ramp = FindMove(moves, MOVE_RAMP);
    ASSERT_NE(ramp, nullptr) << c.what;
    const POINT3_t rampEnd = ramp->points.back();
    if (c.besidePass) {
      ExpectPointNear(rampEnd, {30, 15, z}, 1e-6, c.what);
      for (const POINT3_t& p : ramp->points) {
        // Every ramp point, not just the end, has to lie on the inner loop in XY.
        EXPECT_NEAR(PolylineDistance(p, Rectangle(15, 15, 45, 25, z)), 0.0, 1e-6) << c.what;
      }
      const Move* link = FindMove(moves, MOVE_LINK);
      ASSERT_NE(link, nullptr) << c.what;
      ExpectPointNear(link->points.front(), rampEnd, 1e-6, c.what);
      ExpectPointNear(link->points.back(), {30, 5, z}, 1e-6, c.what);
    } else {
      ExpectPointNear(rampEnd, {30, 5, z}, 1e-6, c.what);
      EXPECT_EQ(FindMove(moves, MOVE_LINK), nullptr) << c.what;
    }
  }
}

TEST(PathEntryExit, LongLoopsGiveTheSameMovesAsTheOneShotTest) {
  // A round pocket of 400 segments with a 96-segment island: the walk keeps
  // their segments in a grid. Every accepted lead, exit, approach and
  // departure passes the one-shot conflict test and keeps clear of the walls;
  // some are dropped (the pass runs 5 from the wall, the leads 3 long).
  const double z = -2.0;
  int32_t checked = 0, dropped = 0;
  for (const int32_t entry : kEntries) {
    for (const int32_t exit : kExits) {
      Pocket pocket(Circle(30, 20, 40, z, false, 400), Circle(30, 20, 8, z, true), z);
      // Both polygons have their corners at the same angles, so a pass corner is 5 cos(pi / 400) =
      // 4.99985 from the wall's chord. This is why the pass's own end needs the looser limit of
      // 0.01.
      TRACEGROUP_t* outer = pocket.AddPass(Circle(30, 20, 35, z, false, 400));
      TRACEGROUP_t* inner = pocket.AddPass(Circle(30, 20, 13, z, true, 96));
      const std::string what = "entry " + std::to_string(entry) + " exit " + std::to_string(exit);
      ASSERT_EQ(pocket.Run(EveryMoveBlock(entry, exit), 34), 0) << what;
      for (const TRACEGROUP_t* group : {outer, inner}) {
        int32_t made = 0;
        for (const Move& move : Moves(group)) {
          if (!IsWallMove(move.tag)) continue;
          ++made;
          ExpectClearOfWalls(pocket, move, 5.0, what.c_str());
          const bool endsOnPass = move.tag == MOVE_LEAD_IN_LINE || move.tag == MOVE_LEAD_IN_ARC ||
                                  move.tag == MOVE_APPROACH_ANGLED;
          std::vector<POINT3_t> points = move.points;
          // The conflict test judges the last point of a move. For moves that end on the pass the
          // far end has to be tested, so their points are turned round.
          if (endsOnPass) std::reverse(points.begin(), points.end());
          TracePtr tested(TraceFromPoints(points));
          int32_t hit = -1;
          ASSERT_EQ(PathEntryExitConflicts(tested.get(), pocket.boundaries(), 5.0, 5.0, 0.01, &hit), 0) << what;
          EXPECT_EQ(hit, 0) << what << " move " << move.tag;
          ++checked;
        }
        // Approach, exit and departure, and a lead-in for the lead kinds.
        const int32_t offered = 3 + (entry == ENTRY_LINE || entry == ENTRY_ARC ? 1 : 0);
        // Adds up the moves that were asked for but not made. Over the 40 groups 136 are asked
        // for: 3 each for the ramp, zigzag and helix entries and 4 each for the line and arc
        // entries.
        dropped += offered - made;
      }
    }
  }
  EXPECT_GT(checked, 50);
  // At least one rejection is needed to show that the walk tests these walls at all.
  EXPECT_GT(dropped, 0);
}

TEST(PathEntryExit, TheWalkGivesTheMovesOfTheInnerOperations) {
  // The walk answers the nearest-point and inside tests of long loops (160
  // and 72 segments) from its grids and locators; the inner operations on
  // their own walk the loops. Type 35 takes the side from the boundary's
  // nearest segment, 34 from a probe.
  // Both give the same moves, bit for bit: passes 5 from the walls, a pass on
  // the outer loop itself (its nearest segment is a tie at the start vertex),
  // and one round the island.
  const double z = -2.0;
  for (const int32_t type : {34, 35}) {
    for (const int32_t entry : kEntries) {
      for (const int32_t exit : kExits) {
        const std::string what =
            "type " + std::to_string(type) + " entry " + std::to_string(entry) + " exit " + std::to_string(exit);
        const ENTRYEXIT_t block = EveryMoveBlock(entry, exit);
        // Holds copies of the moves, one list per way of working, so they outlive the pockets made
        // in the loop below.
        std::vector<Move> runs[2];
        for (const int32_t run : {0, 1}) {
          // A new pocket per run, as both ways edit the groups in place and the second must not
          // start from the moves of the first.
          Pocket pocket(Circle(30, 20, 40, z, false, 160), Circle(30, 20, 8, z, true, 72), z);
          std::vector<TRACEGROUP_t*> groups{pocket.AddPass(Circle(30, 20, 35, z, false, 160)),
                                            pocket.AddPass(Circle(30, 20, 40, z, false, 160)),
                                            pocket.AddPass(Circle(30, 20, 13, z, true, 72))};
          if (run == 0) {
            ASSERT_EQ(pocket.Run(block, type), 0) << what;
          } else {
            // These values have to match what Pocket::Run passes, or the two runs would differ for
            // reasons unrelated to the walk.
            const ENTRYEXITARGS_t args{0.01,    nullptr, type, 0,      0, 0, 1, 50.0, 0.0, &block, pocket.boundaries(),
                                       nullptr, 5.0,     5.0,  nullptr};
            // Kept outside the group loop, so that ramps made for one group are known to the next;
            // a second ramp from the end of an earlier pass depends on that.
            ENTRYEXITRAMPS_t ramps{};
            for (TRACEGROUP_t* group : groups) {
              ENTRYEXITFRAME_t frame{};
              int32_t made = 0;
              // The order is fixed: the entry fills the frame and says whether a move was made,
              // which the approach needs; the overlap and exit step then sets both again for the
              // departure.
              ASSERT_EQ(PathEntryExitAddEntry(&args, &ramps, pocket.node(), group, &frame, &made), 0) << what;
              ASSERT_EQ(PathEntryExitAddApproach(&args, pocket.node(), &frame, made, group), 0) << what;
              ASSERT_EQ(PathEntryExitAddOverlapAndExit(&args, pocket.node(), group, &frame, &made), 0) << what;
              ASSERT_EQ(PathEntryExitAddDeparture(&args, pocket.node(), &frame, made, group), 0) << what;
            }
          }
          for (const TRACEGROUP_t* group : groups) {
            for (const Move& move : Moves(group)) runs[run].push_back(move);
          }
        }
        // Sizes and tags are asserted, not just expected, because the loops below index both lists
        // with the same position.
        ASSERT_EQ(runs[0].size(), runs[1].size()) << what;
        for (size_t k = 0; k < runs[0].size(); ++k) {
          const Move& a = runs[0][k];
          const Move& b = runs[1][k];
          ASSERT_EQ(a.tag, b.tag) << what << " move " << k;
          EXPECT_EQ(a.compensation, b.compensation) << what;
          ASSERT_EQ(a.points.size(), b.points.size()) << what << " move " << k;
          for (size_t p = 0; p < a.points.size(); ++p) {
            // Exact equality on purpose, with no tolerance: a different choice at a tie, or a
            // different order of arithmetic, has to show.
            EXPECT_EQ(a.points[p].x, b.points[p].x) << what << " move " << k;
            EXPECT_EQ(a.points[p].y, b.points[p].y) << what << " move " << k;
            EXPECT_EQ(a.points[p].z, b.points[p].z) << what << " move " << k;
          }
        }
      }
    }
  }
}
