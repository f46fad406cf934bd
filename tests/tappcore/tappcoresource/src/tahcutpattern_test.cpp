#include "tahcutpattern.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "alloc.h"
#include "array.h"
#include "error_recorder.h"
#include "mathutil.h"
#include "mtool.h"
#include "pocket_meter.h"
#include "tahflatregions.h"
#include "tracelocate.h"
#include "traceoffset.h"
#include "traceoffsetclosed.h"
#include "pathoutput.h"
#include "proj_fixture.h"
#include "region_fixture.h"
#include "ring.h"
#include "trace.h"
#include "trace_fixture.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "zlevel_fixture.h"

namespace {

constexpr double kDegree = 0.017453292519943295;

// A region node owning its boundary, islands and pass groups.
struct Region {
  TRACENEST_t* node = nullptr;
  Region(TRACE_t* outer, const std::vector<TRACE_t*>& islands) {
    EXPECT_EQ(TraceNestCreate(outer, &node), 0);
    for (TRACE_t* island : islands) {
      TRACENEST_t* child = nullptr;
      EXPECT_EQ(TraceNestCreate(island, &child), 0);
      BsListAppend(child, &node->children);
    }
  }
  ~Region() { TraceTreeFree(&node); }
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;
  // A new group holding the passes in order, each node tagged.
  TRACEGROUP_t* AddGroup(const std::vector<TRACE_t*>& passes, int32_t tag = 0) {
    auto* group = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
    group->next = group;
    group->prev = group;
    group->traces = TraceListFromTraces(passes);
    TraceListForEach(group->traces, [&](TRACELISTNODE_t* pass) { pass->tag = tag; });
    BsListAppend(group, &node->passGroups);
    return group;
  }
  std::vector<TRACEGROUP_t*> Groups() const {
    std::vector<TRACEGROUP_t*> out;
    TraceListForEach(node->passGroups, [&](TRACEGROUP_t* g) { out.push_back(g); });
    return out;
  }
};

std::vector<int32_t> Tags(const TRACEGROUP_t* group) {
  std::vector<int32_t> tags;
  TraceListForEach(group->traces, [&](TRACELISTNODE_t* n) { tags.push_back(n->tag); });
  return tags;
}

// The properties every ramp-like entry keeps: it descends (z never rises
// along it), no vertex above the clip height, no segment steeper than
// maxSlope, and it ends at end within tol.
void ExpectDescendingEntry(const TRACE_t* entry, double clipZ, double maxSlope, const POINT3_t& end, double tol,
                           const char* what) {
  const std::vector<POINT3_t> p = TracePositions(entry);
  ASSERT_GE(p.size(), 2u) << what;
  for (size_t i = 0; i < p.size(); ++i) {
    EXPECT_LE(p[i].z, clipZ + 1e-12) << what << " vertex " << i;
    if (i == 0) continue;
    EXPECT_LE(p[i].z, p[i - 1].z + 1e-12) << what << " rises at " << i;
    const double xy = std::hypot(p[i].x - p[i - 1].x, p[i].y - p[i - 1].y);
    if (xy > 1e-9) {
      EXPECT_LE((p[i - 1].z - p[i].z) / xy, maxSlope + 1e-9) << what << " segment " << i;
    }
  }
  EXPECT_NEAR(p.back().x, end.x, tol) << what;
  EXPECT_NEAR(p.back().y, end.y, tol) << what;
  EXPECT_NEAR(p.back().z, end.z, tol) << what;
}

// True when the vertex holds its position and nothing else (a wall of plain
// vertices gives a ramp of plain vertices, whatever its nodes held before).
bool OnlyPosition(const TRACEVERTEX_t& v) {
  const POINT3_t zero{0, 0, 0};
  const auto same = [](const POINT3_t& a, const POINT3_t& b) { return a.x == b.x && a.y == b.y && a.z == b.z; };
  return v.flags == 0 && v.tagA == 0 && v.tagB == 0 && same(v.pointA, zero) && same(v.pointB, zero) &&
         same(v.vectorA, zero) && same(v.vectorB, zero) && v.marker == 0 && v.extra == 0 && v.reserve[0] == 0 &&
         v.reserve[1] == 0;
}

double Length3D(const TRACE_t* trace) {
  const std::vector<POINT3_t> p = TracePositions(trace);
  double length = 0;
  for (size_t i = 1; i < p.size(); ++i) length += MathDistance(p[i - 1], p[i]);
  return length;
}

}  // namespace

// A ramp along a closed 20 x 20 wall ends at the wall point asked for,
// climbs at exactly tan(angle) for its length, and is cut to start exactly
// at the clip height; a ramp wholly above the clip height is dropped, and a
// wall shorter than three tolerances or a small angle that would circle the
// wall millions of times gives none.
TEST(TahRampAlongTraceTest, ClosedWallRampsAndClip) {
  ScopedTraces traces;
  TRACE_t* wall = traces.Add(RectangleTrace(0, 0, 20, 20, true, -5));
  const POINT3_t end{10, 0, -5};
  struct Case {
    const char* name;
    double angle;
    double length;
    double clipZ;
    bool built;
    double startZ;  // NaN: not checked
  };
  const double a = 5 * kDegree;
  const std::vector<Case> cases = {
      {"below the clip", a, 30, 100, true, -5 + 30 * std::sin(a)},
      {"longer than a turn", a, 130, 100, true, -5 + 130 * std::sin(a)},
      {"cut at the clip", a, 130, -2, true, -2},
      {"clip at the end height", a, 30, -5 - 1e-9, false, NAN},
      {"circles too often", 1e-8, 1e9, 100, false, NAN},
      {"zero angle", 0, 30, 100, false, NAN},
      {"zero length", a, 0, 100, false, NAN},
  };
  for (const Case& c : cases) {
    TRACE_t* ramp = nullptr;
    ASSERT_EQ(TahRampAlongTrace(0.01, c.clipZ, &end, wall, 1, c.length, c.angle, &ramp), 0) << c.name;
    EXPECT_EQ(ramp != nullptr, c.built) << c.name;
    if (ramp == nullptr) continue;
    ExpectDescendingEntry(ramp, c.clipZ, std::tan(c.angle), end, 1e-9, c.name);
    EXPECT_NEAR(TracePositions(ramp).front().z, c.startZ, 1e-9) << c.name;
    if (c.clipZ > 50) {
      EXPECT_NEAR(Length3D(ramp), c.length, 1e-9) << c.name;
    }
    for (const POINT3_t& p : TracePositions(ramp)) {
      const bool onWall = std::fabs(p.x) < 1e-9 || std::fabs(p.x - 20) < 1e-9 || std::fabs(p.y) < 1e-9 ||
                          std::fabs(p.y - 20) < 1e-9;
      EXPECT_TRUE(onWall) << c.name << " " << p.x << " " << p.y;
    }
    TraceForEachVertex(ramp, [&](const TRACEVERTEX_t& v) { EXPECT_TRUE(OnlyPosition(v)) << c.name; });
    RingFree(&ramp);
  }
  TRACE_t* ramp = nullptr;
  EXPECT_EQ(TahRampAlongTrace(0.01, 100, &end, wall, 0, 30, a, &ramp), 0);
  EXPECT_EQ(ramp, nullptr) << "disabled";
  TRACE_t* tiny = traces.Add(RectangleTrace(0, 0, 0.005, 0.005, true, -5));
  EXPECT_EQ(TahRampAlongTrace(0.01, 100, &end, tiny, 1, 30, a, &ramp), 0);
  EXPECT_EQ(ramp, nullptr) << "wall shorter than three tolerances";
  EXPECT_EQ(TahRampAlongTrace(0.01, 100, &end, nullptr, 1, 30, a, &ramp), -2);
  EXPECT_EQ(TahRampAlongTrace(0.01, 100, &end, wall, 1, 30, a, nullptr), -2);
}

// An open wall shorter than the ramp: the ramp runs back and forth along
// it, staying on the wall, and still ends at the point asked for. A wall
// whose copy has no XY length (a vertical segment) builds nothing instead
// of looping for ever.
TEST(TahRampAlongTraceTest, OpenWallBackAndForthAndNoLengthWall) {
  ScopedTraces traces;
  TRACE_t* wall = traces.Make({{0, 0, 0}, {10, 0, 0}});
  const POINT3_t end{4, 0, 0};
  const double angle = 10 * kDegree;
  TRACE_t* ramp = nullptr;
  ASSERT_EQ(TahRampAlongTrace(0.01, 100, &end, wall, 1, 35, angle, &ramp), 0);
  ASSERT_NE(ramp, nullptr);
  ExpectDescendingEntry(ramp, 100, std::tan(angle), end, 1e-9, "open wall");
  EXPECT_NEAR(Length3D(ramp), 35, 1e-9);
  int32_t turns = 0;
  const std::vector<POINT3_t> p = TracePositions(ramp);
  for (size_t i = 0; i < p.size(); ++i) {
    EXPECT_NEAR(p[i].y, 0, 1e-12);
    EXPECT_GE(p[i].x, -1e-12);
    EXPECT_LE(p[i].x, 10 + 1e-12);
    if (i > 0 && i + 1 < p.size() && (p[i].x - p[i - 1].x) * (p[i + 1].x - p[i].x) < 0) ++turns;
  }
  EXPECT_GE(turns, 2) << "35 mm along a 10 mm wall turns at least twice";
  RingFree(&ramp);

  TRACE_t* vertical = traces.Make({{0, 0, 0}, {0, 0, 1}});
  const POINT3_t origin{0, 0, 0};
  ASSERT_EQ(TahRampAlongTrace(0.01, 100, &origin, vertical, 1, 35, angle, &ramp), 0);
  EXPECT_EQ(ramp, nullptr);
}

// A single climbing step: slope applied over the XY distance, pulled back to
// the length asked for, and a degenerate step refused with -3.
TEST(TahRampStepTest, StepLengthAndDegenerate) {
  TRACE_t* ring = nullptr;
  ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &ring), 0);
  const POINT3_t from{0, 0, 0};
  const POINT3_t to{3, 4, 7};
  double accumulated = 0;
  POINT3_t made{};
  ASSERT_EQ(TahRampStep(&from, &to, 0.5, 100, &accumulated, &made, ring), 0);
  ExpectPointNear(made, {3, 4, 2.5}, 1e-12, "full step");
  EXPECT_NEAR(accumulated, std::hypot(5.0, 2.5), 1e-12);
  accumulated = 0;
  ASSERT_EQ(TahRampStep(&from, &to, 0.5, 1, &accumulated, &made, ring), 0);
  EXPECT_NEAR(MathDistance(from, made), 1, 1e-12) << "pulled back to the length";
  EXPECT_EQ(accumulated, 1);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TahRampStep(&from, &from, 0.5, 1, &accumulated, &made, ring), -3);
  EXPECT_EQ(TracePositions(ring).size(), 2u);
  RingFree(&ring);
}

// The zigzag on the straight start of a pass rises by leg x tan(angle): a
// 5-degree setting keeps every leg at 5 degrees (not cos, which would
// climb at about 45). Reaching the clip height, its first leg is shortened
// to start exactly there. A start shorter than the leg gives nothing.
TEST(TahZigzagRampOnPassTest, LegsRiseAtTheAngleAndStopAtClip) {
  ScopedTraces traces;
  TRACE_t* pass = traces.Make({{0, 0, 0}, {30, 0, 0}, {30, 10, 0}});
  struct Case {
    const char* name;
    double clipZ;
    double height;
    double leg;
    bool built;
  };
  const std::vector<Case> cases = {
      {"free", 100, 3, 10, true},
      {"clipped", 1.2, 3, 10, true},
      {"leg longer than the straight start", 100, 3, 30.02, false},
      {"height below one leg's rise", 100, 0.5, 10, false},
  };
  const double angle = 5 * kDegree;
  for (const Case& c : cases) {
    TRACE_t* ramp = nullptr;
    ASSERT_EQ(TahZigzagRampOnPass(c.clipZ, pass, c.height, c.leg, angle, &ramp), 0) << c.name;
    EXPECT_EQ(ramp != nullptr, c.built) << c.name;
    if (ramp == nullptr) continue;
    ExpectDescendingEntry(ramp, c.clipZ, std::tan(angle), {0, 0, 0}, 1e-12, c.name);
    const std::vector<POINT3_t> p = TracePositions(ramp);
    for (size_t i = 1; i < p.size(); ++i) {
      const double xy = std::hypot(p[i].x - p[i - 1].x, p[i].y - p[i - 1].y);
      EXPECT_NEAR((p[i - 1].z - p[i].z) / xy, std::tan(angle), 1e-9) << c.name << " leg " << i;
    }
    if (c.clipZ < 50) {
      EXPECT_EQ(p.front().z, c.clipZ) << c.name;
    }
    RingFree(&ramp);
  }
  TRACE_t* ramp = nullptr;
  EXPECT_EQ(TahZigzagRampOnPass(100, nullptr, 3, 10, angle, &ramp), -2);
  EXPECT_EQ(TahZigzagRampOnPass(100, pass, 3, 10, 0, &ramp), 0);
  EXPECT_EQ(ramp, nullptr) << "a flat leg never reaches the height";
}

// Circle points: n + 1 points on the radius from angle 0, clockwise for
// direction 1; a tolerance not above 0, a negative radius or a value that is
// not finite is refused with -2.
TEST(TahCirclePointsTest, PointsAndBadInput) {
  ARRAY_t* points = nullptr;
  const POINT3_t centre{1, 2, 3};
  ASSERT_EQ(TahCirclePoints(1, &centre, 4, 0.01, &points), 0);
  ArrayPtr owned(points);
  const int32_t n = static_cast<int32_t>(std::sqrt(4 / 0.005) * 4.71238898038469);
  ASSERT_EQ(points->count, n + 1);
  const auto* p = static_cast<const POINT3_t*>(points->data);
  ExpectPointNear(p[0], {5, 2, 3}, 1e-12, "angle 0");
  ExpectPointNear(p[n], {5, 2, 3}, 1e-9, "closed");
  EXPECT_LT(p[1].y, 2) << "clockwise";
  for (int32_t k = 0; k <= n; ++k) EXPECT_NEAR(std::hypot(p[k].x - 1, p[k].y - 2), 4, 1e-12);
  ASSERT_EQ(TahCirclePoints(0, &centre, 0, 0.01, &points), 0);
  EXPECT_EQ(points->count, 16) << "at least 15 chords, the array cleared";
  ASSERT_EQ(TahCirclePoints(0, &centre, 1, 0.01, &points), 0);
  EXPECT_GT(static_cast<const POINT3_t*>(points->data)[1].y, 2) << "counter-clockwise";

  struct Bad {
    const char* name;
    POINT3_t centre;
    double radius;
    double tol;
  };
  const std::vector<Bad> bad = {
      {"zero tolerance", centre, 4, 0},         {"negative tolerance", centre, 4, -1},
      {"negative radius", centre, -1, 0.01},    {"NaN radius", centre, NAN, 0.01},
      {"infinite radius", centre, INFINITY, 0.01}, {"NaN centre", {NAN, 0, 0}, 4, 0.01},
      {"chords beyond count", centre, 1e9, 1e-12},
  };
  for (const Bad& b : bad) EXPECT_EQ(TahCirclePoints(0, &b.centre, b.radius, b.tol, &points), -2) << b.name;
  EXPECT_EQ(TahCirclePoints(0, nullptr, 4, 0.01, &points), -2);
  EXPECT_EQ(TahCirclePoints(0, &centre, 4, 0.01, nullptr), -2);
}

namespace {

// The pocket of the acceptance part at one level: outer loop 100 x 80 at
// z = -12 with the 20 x 10 island; line passes along X.
constexpr double kLevel = -12;

TRACE_t* LinePass(double x0, double x1, double y) { return TraceFromPoints({{x0, y, kLevel}, {x1, y, kLevel}}); }

// Every entry group of the region reads entry, optional CUT_TRANSITION line
// to the pass start, pass; the entry keeps the descending properties and
// every vertex lies in the region or on its boundary.
void ExpectEntriesInRegion(const Region& region, double clipZ, double angle, const char* what) {
  for (TRACEGROUP_t* group : region.Groups()) {
    const TRACELISTNODE_t* first = group->traces;
    if (first->tag != TAH_CODE_PATHRAMP_ENGAGE && first->tag != TAH_CODE_LINEARRAMP_ENGAGE &&
        first->tag != TAH_CODE_HELIXRAMP_ENGAGE) {
      continue;
    }
    const TRACELISTNODE_t* second = BsListNext(first);
    const TRACELISTNODE_t* pass = second->tag == TAH_CODE_CUT_TRANSITION ? BsListNext(second) : second;
    const POINT3_t start = TracePositions(pass->trace).front();
    const POINT3_t end = second->tag == TAH_CODE_CUT_TRANSITION ? TracePositions(second->trace).front() : start;
    if (second->tag == TAH_CODE_CUT_TRANSITION) {
      ExpectPointNear(TracePositions(second->trace).back(), start, 0, what);
      EXPECT_GT(std::hypot(end.x - start.x, end.y - start.y), 0.001) << what;
    }
    ExpectDescendingEntry(first->trace, clipZ, std::tan(angle), end, 0.001, what);
    for (const POINT3_t& p : TracePositions(first->trace)) {
      int32_t where = 0;
      ASSERT_EQ(TraceNestLocatePointInRegion(&p, region.node, region.node->children, &where), 0);
      EXPECT_NE(where, 0) << what << " leaves the region at " << p.x << " " << p.y;
    }
  }
}

}  // namespace

// The acceptance region: for each entry type every group gets an entry of
// its code (zigzag 108, helix 109, ramp 107) that descends to the pass,
// stays in the region and under the clip height; the helix crossing the
// island and the zigzag whose leg fits nowhere fall back to the ramp along
// the pass (107); a group continuing the previous one gets none.
TEST(TahAddEntryMovesTest, AcceptanceRegionEveryType) {
  struct Case {
    const char* name;
    int32_t type;
    double leg;
    double helixRadius;
    std::vector<int32_t> codes;  // first tag of each group
  };
  const std::vector<Case> cases = {
      {"zigzag", TAHENTRY_ZIGZAG, 6, 3, {108, 108, 0, 108}},
      {"zigzag leg dropping below the depth", TAHENTRY_ZIGZAG, 150, 3, {107, 107, 0, 107}},
      {"helix", TAHENTRY_HELIX, 6, 3, {109, 109, 0, 107}},
      {"helix without radius", TAHENTRY_HELIX, 6, 0, {107, 107, 0, 107}},
      {"ramp", TAHENTRY_RAMP, 6, 3, {107, 107, 0, 107}},
  };
  const double angle = 3 * kDegree;
  const double clipZ = kLevel + 1.5;
  for (const Case& c : cases) {
    Region region(RectangleTrace(0, 0, 100, 80, true, kLevel), {RectangleTrace(40, 35, 60, 45, false, kLevel)});
    region.AddGroup({LinePass(10, 90, 10)});
    region.AddGroup({LinePass(90, 10, 20)});
    region.AddGroup({LinePass(10, 30, 20)});  // starts where the group before ended
    region.AddGroup({LinePass(38, 10, 40)});  // the helix round (38, 40) crosses the island
    ASSERT_EQ(TahAddEntryMoves(0.01, 1, clipZ, 2, c.type, c.leg, angle, 2, c.helixRadius, region.node), 0) << c.name;
    const std::vector<TRACEGROUP_t*> groups = region.Groups();
    ASSERT_EQ(groups.size(), c.codes.size());
    for (size_t g = 0; g < groups.size(); ++g) {
      EXPECT_EQ(groups[g]->traces->tag, c.codes[g]) << c.name << " group " << g;
    }
    EXPECT_EQ(Tags(groups[2]), std::vector<int32_t>({0})) << c.name << ": the continuing group is unchanged";
    ExpectEntriesInRegion(region, clipZ, angle, c.name);
  }
}

// The zigzag entry reaching the clip height ends there exactly; the helix
// of radius R ends at the pass start through its lead arc and keeps to the
// circle; a sine of at most 0.001 adds nothing; a group starting with a
// CUT_TRANSITION node is left alone and does not count as previous.
TEST(TahAddEntryMovesTest, ClipHelixShapeAndSkippedGroups) {
  const double angle = 4 * kDegree;
  {
    Region region(RectangleTrace(0, 0, 100, 80, true, kLevel), {});
    region.AddGroup({LinePass(10, 90, 10)});
    const double clipZ = kLevel + 0.9;
    ASSERT_EQ(TahAddEntryMoves(0.01, 0, clipZ, 2, TAHENTRY_ZIGZAG, 5, angle, 3, 0, region.node), 0);
    const TRACELISTNODE_t* entry = region.node->passGroups->traces;
    ASSERT_EQ(entry->tag, TAH_CODE_LINEARRAMP_ENGAGE);
    EXPECT_EQ(TracePositions(entry->trace).front().z, clipZ);
    ExpectEntriesInRegion(region, clipZ, angle, "zigzag at the clip");
  }
  {
    Region region(RectangleTrace(0, 0, 100, 80, true, kLevel), {});
    region.AddGroup({LinePass(50, 90, 40)});
    ASSERT_EQ(TahAddEntryMoves(0.01, 1, 100, 2, TAHENTRY_HELIX, 5, angle, 2, 4, region.node), 0);
    const TRACELISTNODE_t* entry = region.node->passGroups->traces;
    ASSERT_EQ(entry->tag, TAH_CODE_HELIXRAMP_ENGAGE);
    const std::vector<POINT3_t> p = TracePositions(entry->trace);
    ExpectPointNear(p.back(), {50, 40, kLevel}, 1e-9, "helix end");
    EXPECT_NEAR(p.front().z, kLevel + 2, 1e-9) << "descends by the ramp depth";
    for (const POINT3_t& q : p) EXPECT_LE(std::hypot(q.x - 50, q.y - 40), 4 + 1e-9);
    ExpectEntriesInRegion(region, 100, angle, "helix");
  }
  {
    Region region(RectangleTrace(0, 0, 100, 80, true, kLevel), {});
    region.AddGroup({LinePass(10, 90, 10)});
    region.AddGroup({LinePass(90, 10, 20)}, TAH_CODE_CUT_TRANSITION);
    region.AddGroup({LinePass(10, 90, 10)});  // would continue only the skipped group
    ASSERT_EQ(TahAddEntryMoves(0.01, 0, 100, 2, TAHENTRY_RAMP, 5, 0.0009, 2, 0, region.node), 0);
    for (TRACEGROUP_t* g : region.Groups()) EXPECT_EQ(TraceListCount(g->traces), 1) << "sine at most 0.001";
    ASSERT_EQ(TahAddEntryMoves(0.01, 0, 100, 2, TAHENTRY_RAMP, 5, angle, 2, 0, region.node), 0);
    const std::vector<TRACEGROUP_t*> groups = region.Groups();
    EXPECT_EQ(groups[0]->traces->tag, TAH_CODE_PATHRAMP_ENGAGE);
    EXPECT_EQ(Tags(groups[1]), std::vector<int32_t>({TAH_CODE_CUT_TRANSITION}));
    EXPECT_EQ(groups[2]->traces->tag, TAH_CODE_PATHRAMP_ENGAGE);
  }
  EXPECT_EQ(TahAddEntryMoves(0.01, 0, 100, 2, TAHENTRY_RAMP, 5, angle, 2, 0, nullptr), 0);
}

namespace {

// PolygonTrace moved to kLevel.
TRACE_t* LevelPolygon(double cx, double cy, double radius, int32_t sides, bool counterClockwise) {
  TRACE_t* trace = PolygonTrace(cx, cy, radius, sides, counterClockwise);
  TraceForEachVertex(trace, [](TRACEVERTEX_t& v) { v.z = kLevel; });
  return trace;
}

}  // namespace

// Helices in a region of long loops (their tests go through grids and a
// locator): the prepared region gives TahHelixEntry's entries bit for bit,
// and TahAddEntryMoves makes a helix exactly where TahHelixEntry does. The
// starts: clear of everything, circles crossing the island or the
// boundary, inside a small island the circle holds, on its edge, just
// beyond the 1e-6 nearness and clear of it.
TEST(TahHelixEntryTest, PreparedRegionGivesTheSameEntries) {
  struct Case {
    const char* name;
    double x, y;
    bool helix;
  };
  const std::vector<Case> cases = {
      {"clear", 0, 0, true},
      {"crossing the island", -14, 0, false},
      {"crossing the boundary", 48, 0, false},
      {"inside the small island", 30, 30, false},
      {"on the small island's vertex", 30.5, 30, false},
      {"just beyond nearness", 30.5 + 2e-6, 30, true},
      {"beside the small island", 31.2, 30, true},
  };
  Region region(LevelPolygon(0, 0, 50, 200, true),
                {LevelPolygon(-20, 0, 5, 100, false), LevelPolygon(30, 30, 0.5, 80, false)});
  TAHREGION_t* prepared = nullptr;
  ASSERT_EQ(TahRegionCreate(region.node, &prepared), 0);
  const double angle = 4 * kDegree;
  for (const Case& c : cases) {
    TracePtr pass(TraceFromPoints({{c.x, c.y, kLevel}, {c.x, c.y - 10, kLevel}}));
    TRACE_t* plain = nullptr;
    TRACE_t* fromPrepared = nullptr;
    ASSERT_EQ(TahHelixEntry(0.01, 1, region.node, 100, pass.get(), 2, angle, 3, &plain), 0) << c.name;
    ASSERT_EQ(TahHelixEntryIn(prepared, 0.01, 1, 100, pass.get(), 2, angle, 3, &fromPrepared), 0) << c.name;
    TracePtr a(plain), b(fromPrepared);
    EXPECT_EQ(plain != nullptr, c.helix) << c.name;
    if (plain == nullptr || fromPrepared == nullptr) {
      EXPECT_EQ(plain, fromPrepared) << c.name;
      continue;
    }
    const std::vector<POINT3_t> p = TracePositions(plain), q = TracePositions(fromPrepared);
    ASSERT_EQ(p.size(), q.size()) << c.name;
    for (size_t i = 0; i < p.size(); ++i) {
      EXPECT_TRUE(p[i].x == q[i].x && p[i].y == q[i].y && p[i].z == q[i].z) << c.name << " vertex " << i;
    }
  }
  TahRegionFree(&prepared);
  EXPECT_EQ(prepared, nullptr);
  ScopedErrorRecorder errors;
  TRACE_t* unused = nullptr;
  EXPECT_EQ(TahHelixEntryIn(nullptr, 0.01, 1, 100, nullptr, 2, angle, 3, &unused), -2);
  EXPECT_EQ(TahRegionCreate(region.node, nullptr), -2);

  for (const Case& c : cases) region.AddGroup({TraceFromPoints({{c.x, c.y, kLevel}, {c.x, c.y - 10, kLevel}})});
  ASSERT_EQ(TahAddEntryMoves(0.01, 1, 100, 2, TAHENTRY_HELIX, 5, angle, 2, 3, region.node), 0);
  const std::vector<TRACEGROUP_t*> groups = region.Groups();
  ASSERT_EQ(groups.size(), cases.size());
  for (size_t g = 0; g < groups.size(); ++g) {
    EXPECT_EQ(groups[g]->traces->tag == TAH_CODE_HELIXRAMP_ENGAGE, cases[g].helix) << cases[g].name;
  }
}

// A departure pass carrying an attached trace ramps along that trace (taken
// off the pass), and from then on a helix request ramps for later groups.
TEST(TahAddEntryMovesTest, AttachedTraceOfADeparturePass) {
  Region region(RectangleTrace(0, 0, 100, 80, true, kLevel), {});
  TRACEGROUP_t* first = region.AddGroup({LinePass(50, 90, 40)}, TAH_CODE_DEPARTURE);
  TRACE_t* guide = TraceFromPoints({{50, 40, kLevel}, {50, 70, kLevel}});
  ASSERT_EQ(TraceAttach(first->traces->trace, TRACEATTACH_TRACE, guide), 0);
  region.AddGroup({LinePass(50, 90, 20)});
  const double angle = 5 * kDegree;
  ASSERT_EQ(TahAddEntryMoves(0.01, 0, 100, 2, TAHENTRY_HELIX, 5, angle, 1, 4, region.node), 0);
  const std::vector<TRACEGROUP_t*> groups = region.Groups();
  ASSERT_EQ(groups[0]->traces->tag, TAH_CODE_PATHRAMP_ENGAGE);
  EXPECT_EQ(groups[0]->traces->trace == nullptr, false);
  EXPECT_EQ(BsListNext(groups[0]->traces)->tag, TAH_CODE_DEPARTURE);
  EXPECT_EQ(BsListNext(groups[0]->traces)->trace->attachments, nullptr) << "taken off the pass";
  for (const POINT3_t& p : TracePositions(groups[0]->traces->trace)) EXPECT_NEAR(p.x, 50, 1e-9) << "along the guide";
  EXPECT_EQ(groups[1]->traces->tag, TAH_CODE_PATHRAMP_ENGAGE) << "no helix after the departure pass";
  ExpectEntriesInRegion(region, 100, angle, "attached");
}

// The zigzag on a prepared region is the plain one, vertex for vertex, for
// legs clear of every loop, crossing an island or the boundary (the other
// way then, or no entry), ending on the island or running along its edge or
// the boundary, and passes starting inside an island or outside the region.
TEST(TahZigzagEntryPreparedTest, SameEntryAsThePlainForm) {
  Region region(RectangleTrace(0, 0, 100, 80, true, kLevel),
                {RectangleTrace(40, 35, 60, 45, false, kLevel),
                 TraceFromPoints({{70, 60, kLevel}, {80, 62, kLevel}, {75, 70, kLevel}, {70, 60, kLevel}})});
  struct Case {
    const char* name;
    POINT3_t start;
    POINT3_t next;
  };
  const std::vector<Case> cases = {
      {"clear", {10, 10, kLevel}, {90, 10, kLevel}},
      {"crossing the island", {37, 40, kLevel}, {38, 40, kLevel}},
      {"crossing the boundary", {97, 20, kLevel}, {98, 20, kLevel}},
      {"crossing the boundary, then the triangle", {75, 75, kLevel}, {75, 76, kLevel}},
      {"ending on the island", {34, 38, kLevel}, {35, 38, kLevel}},
      {"along the island's edge", {42, 45, kLevel}, {43, 45, kLevel}},
      {"along the boundary", {0, 50, kLevel}, {0, 51, kLevel}},
      {"inside the island", {50, 40, kLevel}, {51, 40, kLevel}},
      {"crossing the triangle", {66, 61, kLevel}, {67, 61, kLevel}},
      {"outside the region", {120, 10, kLevel}, {130, 10, kLevel}},
  };
  TAHREGION_t* prepared = nullptr;
  ASSERT_EQ(TahRegionCreate(region.node, &prepared), 0);
  int32_t entries = 0;
  for (const double leg : {6.0, 0.5}) {
    for (const Case& c : cases) {
      TracePtr pass(TraceFromPoints({c.start, c.next}));
      TRACE_t* plain = nullptr;
      TRACE_t* fast = nullptr;
      ASSERT_EQ(TahZigzagEntry(region.node, kLevel + 1.5, pass.get(), 2, leg, 3 * kDegree, &plain), 0) << c.name;
      TracePtr plainOwned(plain);
      ASSERT_EQ(TahZigzagEntryPrepared(prepared, kLevel + 1.5, pass.get(), 2, leg, 3 * kDegree, &fast), 0) << c.name;
      TracePtr fastOwned(fast);
      ASSERT_EQ(plain == nullptr, fast == nullptr) << c.name << " leg " << leg;
      if (plain == nullptr) continue;
      ++entries;
      const std::vector<POINT3_t> a = TracePositions(plain), b = TracePositions(fast);
      ASSERT_EQ(a.size(), b.size()) << c.name;
      for (size_t k = 0; k < a.size(); ++k) {
        EXPECT_TRUE(a[k].x == b[k].x && a[k].y == b[k].y && a[k].z == b[k].z) << c.name << " vertex " << k;
      }
    }
  }
  EXPECT_GT(entries, 4) << "the fixture builds entries";
  EXPECT_LT(entries, 2 * static_cast<int32_t>(cases.size())) << "and refuses some";
  TahRegionFree(&prepared);
  EXPECT_EQ(prepared, nullptr);
  TahRegionFree(&prepared);

  // Without a region the zigzag is built with no region test, as without a node.
  TracePtr pass(TraceFromPoints({{120, 10, kLevel}, {130, 10, kLevel}}));
  TRACE_t* free = nullptr;
  ASSERT_EQ(TahZigzagEntryPrepared(nullptr, kLevel + 1.5, pass.get(), 2, 6, 3 * kDegree, &free), 0);
  TracePtr freeOwned(free);
  EXPECT_NE(free, nullptr);
  EXPECT_EQ(TahRegionCreate(nullptr, &prepared), -2);
  EXPECT_EQ(TahRegionCreate(region.node, nullptr), -2);
}

// By sides: a pass starting on a free side (boundary flagged SIDE2) gets
// none; the others are ramped.
TEST(TahAddEntryMovesBySidesTest, FreeSideStartsGetNoEntry) {
  Region region(RectangleTrace(0, 0, 100, 80, true, kLevel), {});
  TraceForEachVertex(region.node->trace, [](TRACEVERTEX_t& v) { v.flags = TRACEVTX_SIDE2; });
  region.AddGroup({LinePass(0, 90, 10)});  // starts on the boundary
  region.AddGroup({LinePass(90, 10, 20)});
  const double angle = 5 * kDegree;
  ASSERT_EQ(TahAddEntryMovesBySides(0.01, 0, 100, 2, TAHENTRY_ZIGZAG, 5, angle, 1, 0, region.node), 0);
  const std::vector<TRACEGROUP_t*> groups = region.Groups();
  EXPECT_EQ(Tags(groups[0]), std::vector<int32_t>({0}));
  EXPECT_EQ(groups[1]->traces->tag, TAH_CODE_LINEARRAMP_ENGAGE);
  ExpectEntriesInRegion(region, 100, angle, "by sides");
}

// Ramp entries from a wall: a pass starting on a boundary segment flagged
// SIDE1 at both ends ramps back along that wall (107) or zigzags (108); a
// pass starting in the open gets nothing.
TEST(TahAddRampEntriesTest, WallStartsOnly) {
  Region region(RectangleTrace(0, 0, 100, 80, true, kLevel), {});
  TraceForEachVertex(region.node->trace, [](TRACEVERTEX_t& v) { v.flags = TRACEVTX_SIDE1; });
  region.AddGroup({LinePass(0, 90, 10)});
  region.AddGroup({LinePass(50, 90, 20)});
  const double angle = 5 * kDegree;
  ASSERT_EQ(TahAddRampEntries(0.01, kLevel + 1, 0, 5, angle, 2, region.node), 0);
  std::vector<TRACEGROUP_t*> groups = region.Groups();
  ASSERT_EQ(groups[0]->traces->tag, TAH_CODE_PATHRAMP_ENGAGE);
  ExpectDescendingEntry(groups[0]->traces->trace, kLevel + 1, std::tan(angle), {0, 10, kLevel}, 1e-9, "wall ramp");
  for (const POINT3_t& p : TracePositions(groups[0]->traces->trace)) {
    EXPECT_TRUE(std::fabs(p.x) < 1e-9 || std::fabs(p.y) < 1e-9) << "on the wall";
  }
  EXPECT_EQ(Tags(groups[1]), std::vector<int32_t>({0}));
  ASSERT_EQ(TahAddRampEntries(0.01, 100, 1, 5, angle, 2, region.node), 0);
  groups = region.Groups();
  EXPECT_EQ(groups[0]->traces->tag, TAH_CODE_LINEARRAMP_ENGAGE);
  EXPECT_EQ(TahAddRampEntries(0.01, 100, 1, 5, angle, 2, nullptr), 0);
}

// Horizontal engages over a boss: a pass starting on a free side beside the
// boss gets the first direction whose line does not gouge (back along the
// tangent goes through the boss, so a bisector is taken); a pass whose every
// direction gouges gets none; a pass continuing the one before gets none.
TEST(TahAddHorizontalEngagesTest, FirstFreeDirection) {
  ScanRig rig({BossTriangles(10, 40, 10)}, BallSpec(4), 0.01);
  // The region's free side runs through the pass start, 2.5 from the boss.
  Region beside(TraceFromPoints({{-12.5, -30, 0}, {-12.5, 30, 0}, {-40, 30, 0}, {-40, -30, 0}, {-12.5, -30, 0}}), {});
  TraceForEachVertex(beside.node->trace, [](TRACEVERTEX_t& v) { v.flags = TRACEVTX_SPLIT; });
  beside.AddGroup({TraceFromPoints({{-12.5, 0, 0}, {-30, 0, 0}}), TraceFromPoints({{-30, 0, 0}, {-30, 20, 0}})});
  ArrayPtr points;
  {
    ARRAY_t* made = nullptr;
    ASSERT_EQ(ArrayCreate(sizeof(POINT3_t), 4, 4, &made), 0);
    points.reset(made);
  }
  ASSERT_EQ(TahAddHorizontalEngages(rig.Projector(), rig.Positions(), 5, points.get(), beside.node), 0);
  const std::vector<int32_t> tags = Tags(beside.node->passGroups);
  ASSERT_EQ(tags, std::vector<int32_t>({TAH_CODE_HLINEAR_ENGAGE, 0, 0})) << "the continuing pass gets none";
  const std::vector<POINT3_t> engage = TracePositions(beside.node->passGroups->traces->trace);
  ASSERT_EQ(engage.size(), 2u);
  ExpectPointNear(engage[1], {-12.5, 0, 0}, 0, "ends at the pass start");
  ExpectPointNear(engage[0], {-12.5, 5, 0}, 1e-12, "the right normal: back and both bisectors reach the boss");
  int32_t gouges = 1;
  ASSERT_EQ(ArrayTruncate(points.get(), 0), 0);
  ASSERT_EQ(ArrayAppend(&engage[1], points.get()), 0);
  ASSERT_EQ(ArrayAppend(&engage[0], points.get()), 0);
  ASSERT_EQ(PathOutputLinkGouges(1, points.get(), rig.Projector(), rig.Positions(), &gouges), 0);
  EXPECT_EQ(gouges, 0);

  // Deep in a slot of the boss height every direction gouges.
  Region slot(TraceFromPoints({{-10.5, -30, 0}, {-10.5, 30, 0}, {-40, 30, 0}, {-40, -30, 0}, {-10.5, -30, 0}}), {});
  TraceForEachVertex(slot.node->trace, [](TRACEVERTEX_t& v) { v.flags = TRACEVTX_SIDE2; });
  slot.AddGroup({TraceFromPoints({{-10.5, 0, 0}, {-10.5, 5, 0}})});
  ASSERT_EQ(TahAddHorizontalEngages(rig.Projector(), rig.Positions(), 5, points.get(), slot.node), 0);
  EXPECT_EQ(Tags(slot.node->passGroups), std::vector<int32_t>({0}));

  // Without a projector the first direction is taken untested.
  ASSERT_EQ(TahAddHorizontalEngages(nullptr, nullptr, 5, points.get(), slot.node), 0);
  ASSERT_EQ(slot.node->passGroups->traces->tag, TAH_CODE_HLINEAR_ENGAGE);
  ExpectPointNear(TracePositions(slot.node->passGroups->traces->trace)[0], {-10.5, -5, 0}, 1e-12, "back along T");
  EXPECT_EQ(TahAddHorizontalEngages(rig.Projector(), rig.Positions(), 5, nullptr, slot.node), -2);
}

// ---- Cut patterns of region nodes ----------------------------------------------

namespace {

// A region 30 x 20 with one island, and a region inside the island.
struct RegionTree {
  Region root{RectangleTrace(0, 0, 30, 20, true), {RectangleTrace(5, 3, 25, 17, false)}};
  TRACENEST_t* inner = nullptr;
  RegionTree() {
    EXPECT_EQ(TraceNestCreate(RectangleTrace(10, 7, 20, 13, true), &inner), 0);
    root.node->children->children = inner;
  }
};

int32_t PassCount(const TRACENEST_t* node) {
  int32_t count = 0;
  TraceListForEach(node->passGroups, [&](TRACEGROUP_t* group) { count += TraceListCount(group->traces); });
  return count;
}

}  // namespace

// Lines and facing reach the regions inside islands, never the islands;
// lines run again replace the passes they made before.
TEST(TahCutPatternTest, PatternsFillTheWholeTree) {
  {
    RegionTree tree;
    ASSERT_EQ(TahCutPatternLines(0.01, 0, 0, 0, 0, 2, 0, 0, 1.0, 0, nullptr, 0, 0, tree.root.node), 0);
    const int32_t outer = PassCount(tree.root.node);
    const int32_t inner = PassCount(tree.inner);
    EXPECT_GT(outer, 0);
    EXPECT_GT(inner, 0);
    EXPECT_EQ(tree.root.node->children->passGroups, nullptr);
    ASSERT_EQ(TahCutPatternLines(0.01, 0, 0, 0, 0, 2, 0, 0, 1.0, 0, nullptr, 0, 0, tree.root.node), 0);
    EXPECT_EQ(PassCount(tree.root.node), outer);
    EXPECT_EQ(PassCount(tree.inner), inner);
  }
  {
    RegionTree tree;
    const double tol = 0.001;
    ASSERT_EQ(TahCutPatternFacing(1, 1, 0, 1.0, 0, 1.0, tol, &tol, nullptr, nullptr, tree.root.node), 0);
    EXPECT_GT(PassCount(tree.root.node), 0);
    EXPECT_GT(PassCount(tree.inner), 0);
    EXPECT_EQ(tree.root.node->children->passGroups, nullptr);
  }
  {
    RegionTree tree;
    const double tol = 0.001;
    ASSERT_EQ(TahCutPatternPassSets(1, 0, 1.0, 1, 0, 1.0, tol, &tol, nullptr, tree.root.node), 0);
    EXPECT_NE(tree.root.node->subTree, nullptr);
    EXPECT_NE(tree.inner->subTree, nullptr);
    EXPECT_EQ(tree.root.node->children->subTree, nullptr);
  }
}

// A step below 1e-6 makes pass sets and facing do nothing, successfully.
TEST(TahCutPatternTest, TinyStepDoesNothing) {
  for (double step : {0.0, 1e-7}) {
    RegionTree tree;
    const double tol = 0.001;
    EXPECT_EQ(TahCutPatternPassSets(1, 0, 1.0, 1, 0, step, tol, &tol, nullptr, tree.root.node), 0);
    EXPECT_EQ(TahCutPatternFacing(1, 1, 0, 1.0, 0, step, tol, &tol, nullptr, nullptr, tree.root.node), 0);
    EXPECT_EQ(tree.root.node->subTree, nullptr);
    EXPECT_EQ(tree.root.node->passGroups, nullptr);
  }
  const double tol = 0.001;
  EXPECT_EQ(TahCutPatternFacing(1, 1, 0, 1.0, 0, 1.0, tol, &tol, nullptr, nullptr, nullptr), 0);
}

// With earlier passes the facing path of a region starts at them: a line
// from the earlier start to the boundary, the boundary piece to the first
// pass, then the passes.
TEST(TahCutPatternTest, FacingStartsNearTheEarlierPasses) {
  Region region(TraceFromPoints({{0, 0, 0}, {20, 0, 0}, {20, 10, 0}, {0, 10, 0}, {0, 0, 0}}, {2, 2, 1, 1, 2}), {});
  TraceListPtr earlier(TraceListFromTraces({TraceFromPoints({{10, 2, 0}, {10, 3, 0}})}));
  const double tol = 0.001;
  ASSERT_EQ(TahCutPatternFacing(1, 1, 0, 1.0, 2, 1.0, tol, &tol, nullptr, earlier.get(), region.node), 0);
  ASSERT_NE(region.node->passGroups, nullptr);
  const std::vector<POINT3_t> first = TracePositions(region.node->passGroups->traces->trace);
  ExpectPointNear(first.front(), {10, 2, 0}, 1e-9, "the earlier start");
  ExpectPointNear(first[1], {10, 0, 0}, 1e-9, "the boundary point nearest to it");
  ExpectPointNear(first[2], {20, 0, 0}, 1e-9, "the shorter way to the wall piece");
}

TEST(TahCutPatternTest, NodeUtilities) {
  Region a(RectangleTrace(0, 0, 2, 2, true), {});
  Region b(RectangleTrace(10, 0, 12, 2, true), {});
  Region c(RectangleTrace(20, 0, 22, 2, true), {});
  TRACENEST_t* list = b.node;
  BsListAppend(c.node, &list);
  struct Case {
    POINT3_t point;
    TRACENEST_t* expected;
  };
  for (const Case& k : {Case{{1, 5, 0}, a.node}, Case{{11, 5, 0}, b.node}, Case{{30, 1, 0}, c.node}}) {
    TRACENEST_t* found = nullptr;
    ASSERT_EQ(TahNearestNodeToPoint(&k.point, a.node, list, &found), 0);
    EXPECT_EQ(found, k.expected) << k.point.x;
  }
  TRACENEST_t* found = nullptr;
  const POINT3_t far{30, 1, 0};
  ASSERT_EQ(TahNearestNodeToPoint(&far, a.node, nullptr, &found), 0);
  EXPECT_EQ(found, a.node);
  BsListRemove(c.node, &list);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TahNearestNodeToPoint(&far, nullptr, list, &found), -2);
  TRACELISTNODE_t* pieces = nullptr;
  EXPECT_EQ(TahSplitNestTracesByFlags(nullptr, nullptr, &pieces), -2);
  EXPECT_EQ(TahSplitNestTracesByFlags(a.node, b.node, &pieces), 0);
  EXPECT_EQ(TraceListCount(pieces), 2);
  TraceListFree(&pieces);
  EXPECT_EQ(TahWriteGroupsToRegionFile(nullptr, stdout), -9);
}

// ---- Facing the flat regions of a part --------------------------------------------

namespace {

// The region forest of a level's flat boundaries (copies, nested and
// oriented); the outer loops' vertices get the flags given.
TRACENEST_t* FlatRegionTree(const ZLEVEL_t* level, int32_t outerFlags) {
  TRACENEST_t* forest = nullptr;
  TraceListForEach(level->boundaries, [&](TRACELISTNODE_t* item) {
    TRACE_t* copy = nullptr;
    EXPECT_EQ(TraceCopy(item->trace, &copy), 0);
    TRACENEST_t* node = nullptr;
    EXPECT_EQ(TraceNestCreate(copy, &node), 0);
    BsListAppend(node, &forest);
  });
  EXPECT_EQ(TraceNestBuild(&forest), 0);
  EXPECT_EQ(TraceNestOrient(forest), 0);
  TraceListForEach(forest, [&](TRACENEST_t* node) {
    TraceForEachVertex(node->trace, [&](TRACEVERTEX_t& vertex) { vertex.flags = outerFlags; });
  });
  return forest;
}

struct FlatCase {
  const char* what;
  std::vector<std::vector<Triangle>> part;
  double z;
  int32_t outerFlags;
  bool faced;  // rings cut at the boundary; else closed pocket loops only
};

}  // namespace

// The plate around a hemisphere or a boss, its outline open: rings grow
// round the part until they leave the plate, cut there, and nothing of them
// enters the part; with the visits on no uncut blob wider than 2 x tol is
// left. The boss top, all walls, is pocketed.
TEST(TahCutPatternTest, FacingFlatRegionsOfAPart) {
  constexpr double kTol = 0.01;
  constexpr double kRadius = 3;
  constexpr double kStep = 4;
  const std::vector<FlatCase> cases = {
      {"plate round a hemisphere", HemisphereOnPlate(10, 48, 12, 30), TAH_LEVEL_LIFT, TRACEVTX_SIDE2, true},
      {"plate round a boss", {BossTriangles(10, 30, 10)}, TAH_LEVEL_LIFT, TRACEVTX_SIDE2, true},
      {"boss top", {BossTriangles(10, 30, 10)}, 10 + TAH_LEVEL_LIFT, 0, false},
  };
  for (const FlatCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScanRig rig(c.part, MillSpec{MILL_FLAT, 2 * kRadius, 0, 20, 60, 0, 20}, kTol);
    ZLEVEL_t* levels = nullptr;
    ZLEVEL_t* level = nullptr;
    ASSERT_EQ(TahLevelCreate(c.z, &level), 0);
    TahLevelListAppend(level, &levels);
    ASSERT_EQ(TahScanFlatRegionsByGBuffer(nullptr, nullptr, 0.5, rig.Context(), levels), 0);
    ASSERT_NE(levels->boundaries, nullptr);
    TRACENEST_t* forest = FlatRegionTree(levels, c.outerFlags);
    TahLevelListFree(&levels);
    ASSERT_EQ(BsListCount(forest), 1);
    const double tol = kTol / 2;
    ASSERT_EQ(TahCutPatternFacing(1, 1, 1, kRadius, 0, kStep, tol, &tol, nullptr, nullptr, forest), 0);
    int32_t open = 0, closed = 0;
    TraceListForEach(forest->passGroups, [&](TRACEGROUP_t* group) {
      TraceListForEach(group->traces, [&](TRACELISTNODE_t* pass) {
        if (pass->tag != 101) return;
        (TraceIsClosedXY(pass->trace) != 0 ? closed : open) += 1;
        for (const POINT3_t& p : pocketmeter::PolylineOf(pass->trace, 0.5, 0.01)) {
          if (forest->children == nullptr) continue;
          int32_t where = 0;
          ASSERT_EQ(TracePointInside(&p, forest->children->trace, &where), 0);
          EXPECT_NE(where, 1) << "in the part at " << p.x << " " << p.y;
        }
      });
    });
    if (c.faced) {
      EXPECT_GT(open, 3) << "rings cut at the plate's edge";
    } else {
      EXPECT_EQ(open, 0);
      EXPECT_GT(closed, 0);
    }
    // The material is the flat top itself: the tool-centre loops brought
    // back by the tool radius (the plate inward from its open edge, the
    // part's loop in to the part).
    std::vector<pocketmeter::Points> material;
    const auto addShrunk = [&](const TRACE_t* loop, int32_t side) {
      TRACELISTNODE_t* shrunk = nullptr;
      ASSERT_EQ(TraceOffsetTrace(side, kRadius, tol, &tol, loop, &shrunk, nullptr), 0);
      TraceListForEach(shrunk, [&](TRACELISTNODE_t* item) {
        material.push_back(pocketmeter::PolylineOf(item->trace, 0.5, 0.01));
      });
      TraceListFree(&shrunk);
    };
    addShrunk(forest->trace, TRACEOFFSET_LEFT);
    if (forest->children != nullptr) addShrunk(forest->children->trace, TRACEOFFSET_RIGHT);
    const auto moves = pocketmeter::MovesOf(forest->passGroups, 0.5, 0.01);
    const pocketmeter::Result uncut = pocketmeter::MeasureUncut(material, moves, kRadius, kTol);
    EXPECT_LE(uncut.widestBlob, 2 * kTol) << "at " << uncut.widestAt.x << " " << uncut.widestAt.y;
    TraceNestListFree(&forest);
  }
}
