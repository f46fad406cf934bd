/*
 * Drives the gap filling for rings of tool positions and the projection of a single trace with
 * small literal inputs. The gap tests append positions to a ring, run the fill on it in place and
 * read the ring back as a vector. The trace test connects a projector to a ring through
 * PathProjectAppendPoint, so the ring given when the projector is created must be the one handed
 * to each PathProjectTrace call.
 */
#include "pathproject.h"

#include <gtest/gtest.h>

#include <vector>

#include "proj.h"
#include "proj_fixture.h"
#include "ring.h"
#include "tpos.h"
#include "trace_fixture.h"
#include "zlevel_fixture.h"

namespace {

struct RingHolder {
  RING_t* ring = nullptr;
  RingHolder() { EXPECT_EQ(RingCreate(sizeof(TOOLPOS_t), &ring), 0); }
  ~RingHolder() { RingFree(&ring); }
};

// The y of query and tip stays 0, so a length in XY is simply a difference in x.
TOOLPOS_t At(double x, double z, bool found, double nz = 1) {
  TOOLPOS_t p{};
  p.query = {x, 0, 0};
  p.tip = {x, 0, z};
  p.normal = {0, 0, nz};
  p.flags = found ? TPOS_FOUND : 0;
  return p;
}

// The nodes form a closed circle without a null end, so the empty ring has to be handled before
// the loop, and the walk stops when it is back at the first node.
std::vector<TOOLPOS_t> Positions(const RING_t* ring) {
  std::vector<TOOLPOS_t> all;
  if (ring->first == nullptr) return all;
  RINGNODE_t* node = ring->first;
  do {
    all.push_back(*static_cast<TOOLPOS_t*>(node->data));
    node = BsListNext(node);
  } while (node != ring->first);
  return all;
}

}  // namespace

// Runs without contact between two contacts are bridged by XY length; runs
// at the ends are dropped; a ring without contact ends empty.
TEST(PathProjectFillGapsTest, BridgesInnerRunsAndDropsEndRuns) {
  struct Case {
    const char* name;
    std::vector<TOOLPOS_t> in;
    std::vector<double> x;  // tips kept
    std::vector<double> z;
  };
  // In the inner run the contacts at x 0 and 4 have heights 0 and 4, so the 9s at x 1 and 3 are
  // replaced by 1 and 3.
  const std::vector<Case> cases = {
      {"inner run", {At(0, 0, true), At(1, 9, false), At(3, 9, false), At(4, 4, true)}, {0, 1, 3, 4}, {0, 1, 3, 4}},
      {"end runs", {At(0, 9, false), At(1, 2, true), At(2, 2, true), At(3, 9, false)}, {1, 2}, {2, 2}},
      {"two runs around one contact",
       {At(0, 0, true), At(1, 9, false), At(2, 2, true), At(3, 9, false), At(4, 4, true)},
       {0, 1, 2, 3, 4},
       {0, 1, 2, 3, 4}},
      {"no contact", {At(0, 1, false), At(1, 1, false)}, {}, {}},
  };
  for (const Case& c : cases) {
    RingHolder ring;
    for (const TOOLPOS_t& p : c.in) ASSERT_EQ(RingAppend(ring.ring, &p), 0);
    PathProjectFillGaps(ring.ring);
    const std::vector<TOOLPOS_t> out = Positions(ring.ring);
    ASSERT_EQ(out.size(), c.x.size()) << c.name;
    for (size_t k = 0; k < out.size(); ++k) {
      EXPECT_DOUBLE_EQ(out[k].tip.x, c.x[k]) << c.name;
      EXPECT_DOUBLE_EQ(out[k].tip.z, c.z[k]) << c.name;
      // A bridged position must also count as found, not just carry a new height.
      EXPECT_NE(out[k].flags & TPOS_FOUND, 0) << c.name;
    }
  }
}

// A run whose query points coincide with its ends gets the mean height.
TEST(PathProjectFillGapsTest, ZeroLengthRunTakesTheMeanHeight) {
  RingHolder ring;
  // With no XY length there is nothing to blend by, so the heights 0 and 4 give 2; the closing
  // contact is expected to take 2 as well instead of keeping its 4.
  for (const TOOLPOS_t& p : {At(2, 0, true), At(2, 9, false), At(2, 4, true)}) ASSERT_EQ(RingAppend(ring.ring, &p), 0);
  PathProjectFillGaps(ring.ring);
  const std::vector<TOOLPOS_t> out = Positions(ring.ring);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_DOUBLE_EQ(out[1].tip.z, 2);
  EXPECT_DOUBLE_EQ(out[2].tip.z, 2);
}

// A pass across the boss comes back on the tool tips: the plate, then the
// boss top; the source is not changed; a point-like trace gives an empty
// trace.
TEST(PathProjectTraceTest, TipsAlongTheBoss) {
  ScanRig rig({BossTriangles(10, 30, 10)}, BallSpec(4), 0.01);
  RingHolder ring;
  POINTPROJECTOR_t* projector = nullptr;
  ASSERT_EQ(ProjPointProjectorCreate(rig.Context(), nullptr, nullptr, ring.ring, PathProjectAppendPoint, &projector), 0);
  TRACE_t* source = TraceFromPoints({{-20, 0, 50}, {0, 0, 50}});
  TRACE_t* out = nullptr;
  ASSERT_EQ(PathProjectTrace(nullptr, source, projector, ring.ring, &out), 0);
  const std::vector<POINT3_t> tips = TracePositions(out);
  ASSERT_GE(tips.size(), 2u);
  EXPECT_NEAR(tips.front().z, 0, 1e-6);
  EXPECT_NEAR(tips.back().z, 10, 1e-6);
  ExpectTracePositionsEqual(TracePositions(source), {{-20, 0, 50}, {0, 0, 50}});
  RingFree(&out);

  // The two points differ only in z, which leaves no length in XY; the call still succeeds and
  // hands back a ring that must be freed.
  TRACE_t* point = TraceFromPoints({{1, 1, 0}, {1, 1, 5}});
  ASSERT_EQ(PathProjectTrace(nullptr, point, projector, ring.ring, &out), 0);
  EXPECT_EQ(RingIsEmpty(out), 1);
  RingFree(&out);

  EXPECT_EQ(PathProjectTrace(nullptr, nullptr, projector, ring.ring, &out), -2);
  EXPECT_EQ(out, nullptr);
  RingFree(&point);
  RingFree(&source);
  // The projector is freed while its ring still exists; RingHolder releases the ring at the end of
  // the scope.
  ProjPointProjectorFree(&projector);
}
