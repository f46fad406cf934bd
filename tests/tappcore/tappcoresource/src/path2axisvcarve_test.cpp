#include "path2axisvcarve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cls.h"
#include "cls_fixture.h"
#include "clsoutput.h"
#include "clsprologue.h"
#include "cls_text_fixture.h"
#include "dtool.h"
#include "error.h"
#include "geom.h"
#include "letter_outlines.h"
#include "log.h"
#include "mathutil.h"
#include "mtool.h"
#include "operation_fixture.h"
#include "post_fixture.h"
#include "post_host.h"
#include "proj.h"
#include "scratch_dir.h"
#include "tavoid.h"
#include "tool.h"
#include "toolpath_walk_fixture.h"
#include "trace_fixture.h"
#include "tracestartpt.h"
#include "ttool.h"
#include "ustr.h"
#include "vroniinterface.h"

namespace {

constexpr double kTol = 0.01;
constexpr double kCuttingLength = 6.0;
constexpr double kClearance = 10.0;

// A V tool: type 13 (pointed) or 14 (flat tip of the diameter), the taper
// angle from the axis, cutting length kCuttingLength.
ToolPtr MakeVee(int32_t type = MILL_TAPER_POINT, double taper = 45.0, double diameter = 0.0,
                double cornerRadius = 0.0) {
  MILLTOOL_t* mill = nullptr;
  EXPECT_EQ(MToolCreate(u"Vee", 1, diameter, cornerRadius, kCuttingLength, 30, taper, 0, 0, 0, type, 0, 0,
                        kCuttingLength, 0, nullptr, &mill),
            0);
  TOOL_t* tool = nullptr;
  EXPECT_EQ(ToolCreate(TOOLKIND_MILL, mill, &tool, nullptr), 0);
  return ToolPtr(tool);
}

struct Params {
  CUTPARAMS_t cut{};
  ENGRETPARAMS_t engage{};
  CLEARANCEPARAMS_t clearance{};
  Params() {
    cut.insideTolerance = kTol;
    cut.outsideTolerance = kTol;
    cut.cutDirection = 1;
    cut.totalDepth = 3;
    cut.roughDepth = 3;
    cut.stepdownDistance = 1;
    cut.stepType = 1;  // the machine driver checks the step
    cut.stepDistance = 1;
    engage.engageType = 1;
    engage.retractType = 1;
    clearance.mode = 3;
    clearance.absoluteZ = kClearance;
  }
};

using Driver = int32_t (*)(CProgressMonitor*, STOCK_t*, GEOM_t*, CVGEOM_t*, TOOL_t*, CUTPARAMS_t*, ENGRETPARAMS_t*,
                           CLEARANCEPARAMS_t*, TRACELISTNODE_t*, CLS_t*);

struct NamedDriver {
  const char* name;
  Driver run;
  bool floored;  // levels kept above top - cutting length
};

const NamedDriver kDrivers[] = {
    {"VCarve", Path2AxisVCarve, false},
    {"VCarveMachining", Path2AxisVCarveMachining, true},
    {"VCarveMachine", Path2AxisVCarveMachine, true},
};

std::vector<std::vector<POINT3_t>> Outlines(const TRACELISTNODE_t* list) {
  std::vector<std::vector<POINT3_t>> loops;
  TraceListForEach(list, [&](const TRACELISTNODE_t* node) { loops.push_back(TracePositions(node->trace)); });
  return loops;
}

// Every cutting point lies inside the outline at z = top - d (45-degree
// cone) within 2t, d its distance to the outline; the deepest z is returned.
double ExpectDepthInvariant(const CLS_t* toolpath, const std::vector<std::vector<POINT3_t>>& outlines, double top,
                            const char* what) {
  double lowest = 1e300;
  int32_t failures = 0;
  for (const POINT3_t& p : CutPositions(toolpath)) {
    lowest = std::min(lowest, p.z);
    const double d = letters::DistanceToOutline(outlines, p);
    const bool inside = d <= 2 * kTol || letters::InsideOutline(outlines, p);
    const bool onCone = std::fabs(p.z - (top - d)) <= 2 * kTol;
    if ((!inside || !onCone) && failures++ < 5) {
      ADD_FAILURE() << what << ": (" << p.x << ", " << p.y << ", " << p.z << ") d " << d;
    }
  }
  EXPECT_EQ(failures, 0) << what;
  return lowest;
}

}  // namespace

// On the letters every driver cuts only inside them, every point as deep as
// the cone reaches at its distance from the outline.
TEST(Path2AxisVCarve, EveryCuttingPointFollowsTheDistanceToTheOutline) {
  ToolPtr tool = MakeVee();
  TraceListPtr letters(letters::AbeTraceList(0.25));
  ASSERT_NE(letters, nullptr);
  const auto outlines = Outlines(letters.get());
  for (const NamedDriver& driver : kDrivers) {
    Params params;
    ToolpathPtr toolpath = NewToolpath();
    ASSERT_EQ(driver.run(nullptr, nullptr, nullptr, nullptr, tool.get(), &params.cut, &params.engage,
                         &params.clearance, letters.get(), toolpath.get()),
              0)
        << driver.name;
    EXPECT_GT(CutPositions(toolpath.get()).size(), 100u) << driver.name;
    const double lowest = ExpectDepthInvariant(toolpath.get(), outlines, 0.0, driver.name);
    EXPECT_GE(lowest, -kCuttingLength - 1e-9) << driver.name;
  }
}
