/*
 * Checks the axis-aligned box that ClsGetExtents gathers over a toolpath, in the toolpath's own
 * coordinates (first argument 0) or mapped through its msys frame (1), and the two-axis ranges
 * that ClsGetProjectedRanges widens. Toolpaths come from ToolpathBuilder, and some are then
 * altered by hand: msys is overwritten, or a motion is hung on a cycle. Fixed cases compare with
 * boxes worked out by hand, while a seeded random case compares with EveryPointBox, a slower
 * reference that samples each arc it can. A ScopedErrorRecorder is set up before the calls that
 * are expected to report an error.
 */
#include "clsextents.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "cls_fixture.h"
#include "clsappend.h"
#include "clsquery.h"
#include "clstransform.h"
#include "error.h"
#include "error_recorder.h"
#include "vec3.h"

namespace {

const POINT3_t kUp{0, 0, 1};
// Origin, then the X, Y and Z axes: a local (x, y, z) goes to world (-y, x, z), a quarter turn
// about Z. All entries are 0 or ±1, so mapped points come out exact and can be compared without a
// tolerance.
const FRAME_t kQuarterTurn{{0, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};

// With the default tolerance of 0 EXPECT_NEAR demands equal values, though 0.0 and -0.0 still
// count as equal. Equal DBL_MAX limits pass as well, since their difference is 0.
void ExpectBox(const BOX_t& box, const BOX_t& expected, double tol = 0) {
  EXPECT_NEAR(box.minX, expected.minX, tol);
  EXPECT_NEAR(box.minY, expected.minY, tol);
  EXPECT_NEAR(box.minZ, expected.minZ, tol);
  EXPECT_NEAR(box.maxX, expected.maxX, tol);
  EXPECT_NEAR(box.maxY, expected.maxY, tol);
  EXPECT_NEAR(box.maxZ, expected.maxZ, tol);
}

TEST(ClsExtents, EmptyAndNull) {
  ToolpathPtr empty = ToolpathBuilder().Text(u"PPRINT", u"X").Take();
  BOX_t box{1, 2, 3, 4, 5, 6};
  ASSERT_EQ(ClsGetExtents(0, empty.get(), &box), 0);
  // The preset 1 to 6 must be gone even though no position was found. The limits are inverted,
  // each minimum at DBL_MAX and each maximum at -DBL_MAX, so that the first point added replaces
  // both.
  ExpectBox(box, {DBL_MAX, DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX, -DBL_MAX});
  box = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(ClsGetExtents(1, nullptr, &box), 0);
  ExpectBox(box, {1, 2, 3, 4, 5, 6});  // untouched
  // Here a missing toolpath does reset the box, unlike in the call above: the 1 to 6 no longer
  // count as a set box.
  ASSERT_EQ(ClsGetExtentsInFrame(nullptr, nullptr, &box), 0);
  EXPECT_FALSE(BoxIsSet(&box));
  ScopedErrorRecorder errors;
  EXPECT_EQ(ClsGetExtents(0, empty.get(), nullptr), ERR_BAD_ARGUMENT);
}

TEST(ClsExtents, WorldExtentsGoThroughTheMsys) {
  ToolpathPtr tp = ToolpathBuilder().Goto(1, 0, 0).Take();
  tp->msys = kQuarterTurn;
  BOX_t box;
  ASSERT_EQ(ClsGetExtents(1, tp.get(), &box), 0);
  // The quarter turn takes (1, 0, 0) to (0, 1, 0), so X and Y change places between the two modes;
  // mode 0 below ignores msys.
  ExpectBox(box, {0, 1, 0, 0, 1, 0});
  ASSERT_EQ(ClsGetExtents(0, tp.get(), &box), 0);
  ExpectBox(box, {1, 0, 0, 1, 0, 0});
}

TEST(ClsExtents, ArcsCountWithTheirSamples) {
  // A half circle, counter-clockwise about +Z from (1, 0, 0) over (0, 1, 0) to (-1, 0, 0).
  ToolpathPtr tp = ToolpathBuilder().Goto(1, 0, 0).Arc({0, 0, 0}, kUp, 1).Goto(-1, 0, 0).Take();
  BOX_t box;
  ASSERT_EQ(ClsGetExtents(0, tp.get(), &box), 0);
  ExpectBox(box, {-1, 0, 0, 1, 1, 0}, 1e-3);
  // The two end points alone would leave maxY at 0, so only samples near the top of the arc can
  // bring it this close to 1.
  EXPECT_GT(box.maxY, 0.999);
}

// A cycle adds the extents of its expanded motion, never samples as an arc.
TEST(ClsExtents, CyclesAddTheirExpandedMotion) {
  ToolpathPtr tp = ToolpathBuilder().Goto(0, 0, 10).Take();
  EXPECT_GE(ClsAppendCycle(100, 1, 0, 5, 0, 100, 2, 0, 0, 0, tp.get()), 0);
  EXPECT_GE(ClsAppendCycle(100, 1, 0, 5, 0, 100, 2, 0, 0, 0, tp.get()), 0);  // without motion: nothing
  CLS_t* motion = nullptr;
  EXPECT_GE(ClsCreate(&motion), 0);
  const POINT3_t hole{4, -2, -5};
  EXPECT_GE(ClsAppendGoto(&hole, nullptr, motion), 0);
  // The first cycle is the record right after the GOTO. From here on the test reaches the motion
  // only through that record and does not free it itself.
  ClsPayload<CLSCYCLE_t>(BsListNext(tp->records))->motion = motion;
  BOX_t box;
  ASSERT_EQ(ClsGetExtents(0, tp.get(), &box), 0);
  // The box spans the GOTO (0, 0, 10) and the hole (4, -2, -5). The second cycle has no motion and
  // leaves no trace in it.
  ExpectBox(box, {0, -2, -5, 4, 0, 10});
  tp->msys = kQuarterTurn;
  ASSERT_EQ(ClsGetExtents(1, tp.get(), &box), 0);
  // The motion goes through the toolpath's msys too: the hole (4, -2, -5) lands on (2, 4, -5), and
  // the GOTO stays at (0, 0, 10).
  ExpectBox(box, {0, 0, -5, 2, 4, 10});
}

// A failed sampling ends the walk: the box holds the records before it.
TEST(ClsExtents, FailedSamplingKeepsTheBoxSoFar) {
  ToolpathPtr tp = ToolpathBuilder()
                       .Goto(1, 0, 0)
                       .Arc({0, 0, 0}, {0, 0, 1e-9}, 1)  // no frame for this axis
                       .Goto(0, 5, 0)
                       .Take();
  ScopedErrorRecorder errors;
  BOX_t box;
  EXPECT_EQ(ClsGetExtents(0, tp.get(), &box), ERR_DEGENERATE);
  // This is the box of (1, 0, 0) alone. Had the walk gone on past the arc, the GOTO at y 5 would
  // have raised maxY to 5.
  ExpectBox(box, {1, 0, 0, 1, 0, 0});
  EXPECT_FALSE(errors.Codes().empty());
}

TEST(ClsExtents, NanCoordinatesDoNotCrash) {
  // NaN gets in by three ways: a position, the arc's centre and radius, and the GOTO that serves
  // as the arc's end point.
  ToolpathPtr tp = ToolpathBuilder().Goto(NAN, 0, 0).Arc({NAN, 0, 0}, kUp, NAN).Goto(1, NAN, 2).Take();
  ScopedErrorRecorder errors;
  BOX_t box;
  (void)ClsGetExtents(0, tp.get(), &box);  // any code will do: nothing may crash
  SUCCEED();
}

// The box of every position and every sample of every arc, mapped from
// frame (may be null): what the extents are, computed the long way.
BOX_t EveryPointBox(const CLS_t* toolpath, const FRAME_t* frame) {
  BOX_t box;
  BoxInitEmpty(&box);
  auto add = [&](const POINT3_t& point) {
    const POINT3_t mapped = frame != nullptr ? Vec3FramePointToWorld(*frame, point) : point;
    BoxAddPoint(&mapped, &box);
  };
  // One array serves all the arcs: its address is passed to each sampling, and it is freed once
  // after the loop, which a break also reaches.
  ARRAY_t* samples = nullptr;
  const CLSToolOp_t* record = toolpath->records;
  // The records form a ring, so the loop ends on coming back to the first one. The test stands at
  // the bottom because at the top it would stop before the first record; the toolpath must
  // therefore hold at least one.
  do {
    if (ClsIsPositionRecord(record)) {
      add(*ClsPositionPoint(record));
    } else if (record->type == CLS_CIRCLE) {
      const CLSToolOp_t* start = ClsPrevPositionRecord(toolpath, record);
      const CLSToolOp_t* end = ClsNextPositionRecord(toolpath, record);
      // An arc takes its ends from the positions around it; with either one missing it adds
      // nothing to the box.
      if (start != nullptr && end != nullptr) {
        // A failed sampling ends the walk.
        if (ClsArcSamplePoints(ClsPayload<CLSCIRCLE_t>(record), ClsPositionPoint(start), ClsPositionPoint(end), 0,
                               nullptr, &samples) != 0)
          break;
        const auto* point = static_cast<const POINT3_t*>(samples->data);
        for (int32_t i = 0; i < samples->count; ++i) add(point[i]);
      }
    }
    record = BsListNext(record);
  } while (record != toolpath->records);
  ArrayFree(samples);
  return box;
}

// Arcs whose samples cannot reach past the box so far are not sampled: the
// box is the same to the bit (the sign of a zero included) as the box of
// every sample, in the toolpath's own coordinates and through frames.
TEST(ClsExtents, ArcsInsideTheBoxSoFarLeaveItAsEverySampleWould) {
  // The fixed seed repeats the same toolpaths from run to run with one standard library. Another
  // library may turn the same random bits into other doubles.
  std::mt19937 random(35);
  auto uniform = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); };
  auto coordinate = [&] {
    // A quarter of the coordinates are zeros of either sign, and the rest lie on a grid of 0.25
    // (7.13 becomes 7.25). Equal coordinates are thus common, which is where skipping an arc could
    // change the sign of a zero limit.
    switch (random() % 8) {
      case 0: return 0.0;
      case 1: return -0.0;
      default: return std::round(uniform(-20, 20) * 4) / 4;
    }
  };
  // All five are unit vectors, the tilted one included: 0.36 + 0.64 = 1.
  const POINT3_t axes[] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {0, -1, 0}, {0.6, 0, 0.8}};
  for (int round = 0; round < 200; ++round) {
    ToolpathBuilder builder;
    POINT3_t at{coordinate(), coordinate(), coordinate()};
    builder.Goto(at.x, at.y, at.z);
    for (int move = 0; move < 30; ++move) {
      const POINT3_t next{coordinate(), coordinate(), coordinate()};
      if (random() % 3 == 0) {
        const POINT3_t axis = axes[random() % std::size(axes)];
        // The centre is the middle of the chord, but the radius is drawn on its own, so an arc
        // need not pass through its end points, nor need its axis be square to the chord.
        const POINT3_t centre{(at.x + next.x) / 2, (at.y + next.y) / 2, (at.z + next.z) / 2};
        builder.Arc(centre, axis, uniform(0.1, 15));
      }
      // This GOTO is both the end point of an arc just added and the start of the next move, so it
      // has to follow the arc.
      builder.Goto(next.x, next.y, next.z);
      at = next;
    }
    ToolpathPtr toolpath = builder.Take();
    const double turn = uniform(0, 6.3);
    // Half the rounds use an offset and a turn about Z, the other half the identity, through which
    // the world box is built from unturned points.
    toolpath->msys = random() % 2 == 0 ? FRAME_t{{coordinate(), coordinate(), coordinate()},
                                                 {std::cos(turn), std::sin(turn), 0},
                                                 {-std::sin(turn), std::cos(turn), 0},
                                                 {0, 0, 1}}
                                       : FRAME_t{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int world = 0; world < 2; ++world) {
      ScopedErrorRecorder errors;
      BOX_t box;
      (void)ClsGetExtents(world, toolpath.get(), &box);  // a degenerate arc reports -3; the box still counts
      const BOX_t expected = EveryPointBox(toolpath.get(), world != 0 ? &toolpath->msys : nullptr);
      // Comparing the bytes tells 0.0 from -0.0, which == would take as equal.
      EXPECT_EQ(std::memcmp(&box, &expected, sizeof box), 0)
          << round << " " << world << ": " << box.minX << " " << box.minY << " " << box.minZ << " " << box.maxX << " "
          << box.maxY << " " << box.maxZ << " / " << expected.minX << " " << expected.minY << " " << expected.minZ
          << " " << expected.maxX << " " << expected.maxY << " " << expected.maxZ;
    }
  }
}

void ProjectXPlusYAndZ(const POINT3_t* point, double* u, double* v) {
  *u = point->x + point->y;
  *v = point->z;
}

TEST(ClsProjectedRanges, WidenTheCallersRanges) {
  ToolpathPtr tp = ToolpathBuilder().Goto(1, 0, 3).Goto(2, 0, -1).Take();
  EXPECT_GE(ClsAppendCycle(100, 1, 0, 5, 0, 100, 2, 0, 0, 0, tp.get()), 0);
  tp->msys = kQuarterTurn;  // (x, 0, z) goes to (0, x, z)
  double minU = 0.5, minV = 0, maxU = 0.5, maxV = 0;
  // The mapped positions project to (1, 3) and (2, -1). The caller's u range 0.5 to 0.5 grows to
  // 0.5 to 2, keeping its own minimum because no point lies below it, and v grows from 0 to 0 into
  // -1 to 3. The cycle without a motion adds nothing.
  ASSERT_EQ(ClsGetProjectedRanges(tp.get(), ProjectXPlusYAndZ, &minU, &minV, &maxU, &maxV), 0);
  EXPECT_EQ(minU, 0.5);
  EXPECT_EQ(maxU, 2.0);
  EXPECT_EQ(minV, -1.0);
  EXPECT_EQ(maxV, 3.0);
  ScopedErrorRecorder errors;
  EXPECT_EQ(ClsGetProjectedRanges(tp.get(), nullptr, &minU, &minV, &maxU, &maxV), ERR_BAD_ARGUMENT);
  // A null toolpath succeeds with nothing to add, whereas a null projection is an argument error.
  EXPECT_EQ(ClsGetProjectedRanges(nullptr, ProjectXPlusYAndZ, &minU, &minV, &maxU, &maxV), 0);
}

}  // namespace
