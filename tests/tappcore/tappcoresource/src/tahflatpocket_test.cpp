#include "tahflatpocket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "alloc.h"
#include "cls_fixture.h"
#include "array.h"
#include "box.h"
#include "bslist.h"
#include "proj.h"
#include "ring.h"
#include "tahlevelpass.h"
#include "trace_fixture.h"
#include "tracelocate.h"
#include "tracemeasure.h"
#include "tracebuild.h"
#include "tpos.h"
#include "zlevel_fixture.h"

namespace {

constexpr double kTol = 0.01;

TRACE_t* Square(double x0, double y0, double x1, double y1, bool ccw, double z = 0) {
  if (ccw) return TraceFromPoints({{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}, {x0, y0, z}});
  return TraceFromPoints({{x0, y0, z}, {x0, y1, z}, {x1, y1, z}, {x1, y0, z}, {x0, y0, z}});
}

struct LevelHolder {
  ZLEVEL_t* list = nullptr;
  ~LevelHolder() { TahLevelListFree(&list); }
};

struct NestHolder {
  TRACENEST_t* nest = nullptr;
  ~NestHolder() { TraceNestListRelease(&nest); }
};

// A plate, its context and a point projector with its ring.
struct PocketRig {
  ScanRig rig{{FlatTriangles(2, 60, 0)}, BallSpec(4), kTol};
  RING_t* ring = nullptr;
  POINTPROJECTOR_t* projector = nullptr;
  PocketRig() {
    EXPECT_EQ(RingCreate(sizeof(TOOLPOS_t), &ring), 0);
    EXPECT_EQ(ProjPointProjectorCreate(rig.Context(), nullptr, nullptr, ring, TahRingAppendPosition, &projector), 0);
  }
  ~PocketRig() {
    ProjPointProjectorFree(&projector);
    RingFree(&ring);
  }
};

std::vector<POINT3_t> GroupPoints(const TRACENEST_t* node) {
  std::vector<POINT3_t> points;
  TraceListForEach(node->passGroups, [&](TRACEGROUP_t* group) {
    TraceListForEach(group->traces, [&](TRACELISTNODE_t* item) {
      for (int32_t i = 0; i < RingCount(item->trace); ++i) {
        const TRACEVERTEX_t* v = TraceVertexAtIndex(item->trace, i);
        points.push_back({v->x, v->y, v->z});
      }
    });
  });
  return points;
}

}  // namespace

// A square flat with an island on its level: offset passes laid on the
// plate inside the region and outside the island; the boundary is marked
// not to be cut. A region too small for any offset, and passes that all
// rise above the top, leave the boundary a pass of its own.
TEST(TahFlatPocketPassesTest, PocketsOnThePlateAndMarksTheBoundaryOnlyWithPasses) {
  struct Case {
    const char* name;
    double half;     // region [-half, half]^2
    double zTop;
    bool pocketed;
  };
  const std::vector<Case> cases = {
      {"pocketed", 20, DBL_MAX, true},
      {"too small for an offset", 1, DBL_MAX, false},
      {"every pass above the top", 20, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PocketRig pocket;
    LevelHolder levels;
    ZLEVEL_t* level = nullptr;
    ASSERT_EQ(TahLevelCreate(0, &level), 0);
    TahLevelListAppend(level, &levels.list);
    TRACE_t* boundary = Square(-c.half, -c.half, c.half, c.half, true);
    ASSERT_EQ(TraceListAppendTrace(boundary, &level->boundaries), 0);
    TRACE_t* island = Square(-4, -4, 4, 4, false);
    ASSERT_EQ(TraceListAppendTrace(island, &level->boundaries), 0);
    NestHolder regions;
    ASSERT_EQ(TraceNestCreate(boundary, &regions.nest), 0);
    ASSERT_EQ(TahFlatPocketPasses(nullptr, 0, 0, 3.0, kTol, -DBL_MAX, c.zTop, 20, levels.list, pocket.ring,
                                  pocket.projector, nullptr, regions.nest),
              0);
    const std::vector<POINT3_t> points = GroupPoints(regions.nest);
    EXPECT_EQ(boundary->attribute, c.pocketed ? TAH_PASS_NOT_CUT : 0);
    EXPECT_EQ(!points.empty(), c.pocketed);
    for (const POINT3_t& p : points) {
      EXPECT_NEAR(p.z, 0, kTol);
      EXPECT_LE(std::fabs(p.x), c.half + 1e-6);
      EXPECT_LE(std::fabs(p.y), c.half + 1e-6);
      const bool inIsland = std::fabs(p.x) < 4 - 1e-3 && std::fabs(p.y) < 4 - 1e-3;
      EXPECT_FALSE(inIsland) << p.x << " " << p.y;
    }
  }
}

// Island candidates: a loop inside the region is one (its outward test
// points fall inside); one outside, or sticking out of the region's box, is not.
TEST(TahLoopIsIslandOfTest, InsideLoopsOnly) {
  TracePtr region(Square(0, 0, 20, 20, true));
  BOX_t box{};
  TraceGetBox(region.get(), &box);
  BoxGrowBy(&box, 0.01);
  struct Case {
    const char* name;
    TRACE_t* candidate;
    int32_t expected;
  };
  const Case cases[] = {
      {"inside, clockwise", Square(5, 5, 10, 10, false), 1},
      {"inside, counter-clockwise", Square(5, 5, 10, 10, true), 1},
      {"outside the box", Square(25, 5, 30, 10, false), 0},
      {"across the boundary", Square(15, 5, 25, 10, false), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TracePtr candidate(c.candidate);
    int32_t isIsland = -1;
    ASSERT_EQ(TahLoopIsIslandOf(0.01, candidate.get(), region.get(), &box, &isIsland), 0);
    EXPECT_EQ(isIsland, c.expected);
  }
  int32_t isIsland = 0;
  EXPECT_EQ(TahLoopIsIslandOf(0.01, nullptr, region.get(), &box, &isIsland), -2);
}

// Groups along the boundary: sorted by where they start along it, each
// preceded by the boundary piece from the previous group; a group emptied
// before is passed over and the piece to the boundary's end goes to the
// last group with traces.
TEST(TahConnectGroupsAlongBoundaryTest, EmptiedGroupsArePassedOver) {
  TracePtr boundary(Square(0, 0, 10, 10, true));
  auto makeGroup = [](TRACE_t* trace) {
    auto* group = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
    group->next = group;
    group->prev = group;
    if (trace != nullptr) {
      EXPECT_EQ(TraceListAppendTrace(trace, &group->traces), 0);
    }
    return group;
  };
  // Group b starts near (10, 5), group a near (5, 0): a goes first.
  TRACEGROUP_t* b = makeGroup(TraceFromPoints({{9, 5, 0}, {9, 6, 0}}));
  TRACEGROUP_t* empty = makeGroup(nullptr);
  TRACEGROUP_t* a = makeGroup(TraceFromPoints({{5, 1, 0}, {6, 1, 0}}));
  PTRARRAY_t* array = nullptr;
  ASSERT_EQ(PtrArrayCreate(3, 1, &array), 0);
  PtrArrayPtr held(array);
  for (TRACEGROUP_t* group : {b, empty, a}) ASSERT_EQ(PtrArrayAppend(group, array), 0);
  ASSERT_EQ(TahConnectGroupsAlongBoundary(boundary.get(), array), 0);
  EXPECT_EQ(array->items[0], a);
  EXPECT_EQ(array->items[1], b);
  EXPECT_EQ(array->items[2], empty);
  EXPECT_EQ(empty->traces, nullptr);
  // a: piece from the boundary start to (5, 0), its pass; b: piece (6, 0) to
  // (10, 5), its pass, piece (10, 6) round to the boundary's end.
  ASSERT_EQ(TraceListCount(a->traces), 2);
  ASSERT_EQ(TraceListCount(b->traces), 3);
  const TRACEVERTEX_t* tailEnd = TraceVertexAtIndex(BsListPrev(b->traces)->trace, RingCount(BsListPrev(b->traces)->trace) - 1);
  EXPECT_NEAR(tailEnd->x, 0, 1e-9);
  EXPECT_NEAR(tailEnd->y, 0, 1e-9);
  EXPECT_EQ(a->traces->tag, 101);
  for (TRACEGROUP_t* group : {a, b, empty}) (void)TraceGroupFree(&group);
}

// Out of memory anywhere: a failure code, nothing leaked (the sanitizer
// checks), the level keeps its loops and a second run succeeds.
TEST(TahFlatPocketPassesTest, AllocationFailuresLeakNothing) {
  PocketRig pocket;
  int64_t total = 0;
  auto run = [&](int64_t failAt, int32_t* loops) {
    LevelHolder levels;
    ZLEVEL_t* level = nullptr;
    EXPECT_EQ(TahLevelCreate(0, &level), 0);
    TahLevelListAppend(level, &levels.list);
    TRACE_t* boundary = Square(-10, -10, 10, 10, true);
    EXPECT_EQ(TraceListAppendTrace(boundary, &level->boundaries), 0);
    EXPECT_EQ(TraceListAppendTrace(Square(-3, -3, 3, 3, false), &level->boundaries), 0);
    NestHolder regions;
    EXPECT_EQ(TraceNestCreate(boundary, &regions.nest), 0);
    int32_t status = 0;
    if (failAt > 0) {
      AllocFault fault(failAt);
      status = TahFlatPocketPasses(nullptr, 0, 0, 3.0, kTol, -DBL_MAX, DBL_MAX, 20, levels.list, pocket.ring,
                                   pocket.projector, nullptr, regions.nest);
    } else {
      AllocCounter counter;
      status = TahFlatPocketPasses(nullptr, 0, 0, 3.0, kTol, -DBL_MAX, DBL_MAX, 20, levels.list, pocket.ring,
                                   pocket.projector, nullptr, regions.nest);
      total = counter.Count();
    }
    *loops = TraceListCount(level->boundaries);
    TraceGroupListFree(&regions.nest->passGroups);
    return status;
  };
  int32_t loops = 0;
  ASSERT_EQ(run(0, &loops), 0);
  ASSERT_GT(total, 0);
  const int64_t stride = std::max<int64_t>(1, total / 150);
  for (int64_t n = 1; n <= total; n += stride) {
    SCOPED_TRACE(n);
    EXPECT_LE(run(n, &loops), 0);
    EXPECT_EQ(loops, 2);
  }
  EXPECT_EQ(run(0, &loops), 0);
}
