#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cls.h"
#include "cls_fixture.h"
#include "clsappend.h"
#include "clsquery.h"
#include "error.h"
#include "pathproject.h"
#include "progress_monitor_fixture.h"
#include "proj_fixture.h"
#include "tpos.h"
#include "zlevel_fixture.h"

namespace {

std::vector<POINT3_t> Gotos(const CLS_t* toolpath) {
  std::vector<POINT3_t> points;
  for (CLSToolOp_t* node : RingNodes(toolpath->records)) {
    if (ClsIsPositionRecord(node)) points.push_back(*ClsPositionPoint(node));
  }
  return points;
}

void Goto(CLS_t* toolpath, double x, double y, int32_t flags = 0) {
  const POINT3_t point{x, y, 5};
  ASSERT_EQ(ClsAppendGotoFlagged(flags, &point, nullptr, toolpath), 0);
}

class PathProjectToolpathTest : public ::testing::Test {
 protected:
  int32_t Project(CProgressMonitor* monitor, CLS_t* source, CLS_t* target) {
    TOOLPOS_t last{};
    int32_t linkState = 0;
    return PathProjectToolpath(monitor, source, rig_.Context(), 20.0, nullptr, &last, &linkState, target);
  }
  ScanRig rig_{{FlatTriangles(8, 40, 1.0)}, BallSpec(6), 0.01};
};

}  // namespace

// The positions of the source (skipped ones left out, a cycle without
// motion stepped over) land on the plate; the source stays as it was.
TEST_F(PathProjectToolpathTest, DropsThePositionsOntoThePart) {
  ToolpathPtr source = NewToolpath();
  Goto(source.get(), -10, 0);
  Goto(source.get(), 0, 0);
  Goto(source.get(), 30, 30, 2);  // skipped
  ASSERT_EQ(ClsAppendCycle(100, 1, 0, 5, 0, 100, 2, 0, 0, 0, source.get()), 0);  // no motion
  Goto(source.get(), 10, 0);
  const std::vector<int32_t> types = RecordTypes(source.get());
  ToolpathPtr target = NewToolpath();
  FakeProgressMonitor monitor;
  ASSERT_EQ(Project(&monitor, source.get(), target.get()), 0);
  EXPECT_EQ(monitor.StartCalls(), 1);
  const std::vector<POINT3_t> points = Gotos(target.get());
  ASSERT_GE(points.size(), 2u);
  bool reached = false;
  for (const POINT3_t& p : points) {
    if (p.z > 15) continue;  // the link in from the clearance plane
    EXPECT_NEAR(p.z, 1.0, 1e-9);
    EXPECT_LE(std::abs(p.y), 1e-9) << "the skipped position stays out";
    reached = reached || p.x == 10;
  }
  EXPECT_TRUE(reached);
  EXPECT_EQ(RecordTypes(source.get()), types);
}

// A step of the source that fails stops the drop with its code instead of
// pulling the failing record for ever.
TEST_F(PathProjectToolpathTest, AFailingStepGivesItsCode) {
  ToolpathPtr source = NewToolpath();
  Goto(source.get(), 0, 0);
  const POINT3_t centre{0, 0, 5}, axis{0, 0, 1};
  ASSERT_EQ(ClsAppendArc(&centre, &axis, 10, source.get(), nullptr), 0);  // its start lies on its axis
  Goto(source.get(), 0, 10);
  ToolpathPtr target = NewToolpath();
  EXPECT_EQ(Project(nullptr, source.get(), target.get()), ERR_DEGENERATE);
  EXPECT_EQ(target->records, nullptr);
}

TEST_F(PathProjectToolpathTest, BadArgumentsAndALateCancel) {
  ToolpathPtr source = NewToolpath();
  Goto(source.get(), -10, 0);
  Goto(source.get(), 10, 0);
  ToolpathPtr target = NewToolpath();
  TOOLPOS_t last{};
  int32_t linkState = 0;
  EXPECT_EQ(PathProjectToolpath(nullptr, nullptr, rig_.Context(), 20, nullptr, &last, &linkState, target.get()),
            ERR_BAD_ARGUMENT);
  EXPECT_EQ(PathProjectToolpath(nullptr, source.get(), nullptr, 20, nullptr, &last, &linkState, target.get()),
            ERR_BAD_ARGUMENT);
  // The cancel answered after the output: -20 with the target written.
  FakeProgressMonitor counting;
  ASSERT_EQ(Project(&counting, source.get(), target.get()), 0);
  ToolpathPtr cancelled = NewToolpath();
  FakeProgressMonitor late(counting.CancelQueries());
  EXPECT_EQ(Project(&late, source.get(), cancelled.get()), ERR_CANCELLED);
  EXPECT_FALSE(Gotos(cancelled.get()).empty());
}
