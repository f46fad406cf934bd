#include "path2axisvcarve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cls.h"
#include "cls_fixture.h"
#include "cls_text_fixture.h"
#include "clsmotion.h"
#include "clsoutput.h"
#include "clsprologue.h"
#include "clsread.h"
#include "dtool.h"
#include "error.h"
#include "geom.h"
#include "letter_outlines.h"
#include "log.h"
#include "mathutil.h"
#include "mtool.h"
#include "nc_program.h"
#include "operation_fixture.h"
#include "post_fixture.h"
#include "post_host.h"
#include "proj.h"
#include "scratch_dir.h"
#include "tavoid.h"
#include "tool.h"
#include "toolpath_walk_fixture.h"
#include "tpos.h"
#include "trace_fixture.h"
#include "tracemeasure.h"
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

// The positions of the carving passes: those under a cut or level marker
// (the level passes are written under ZLEVEL), not links or leads.
std::vector<POINT3_t> CarvePositions(const CLS_t* toolpath) {
  std::vector<POINT3_t> points;
  for (const WalkedPoint& walked : WalkPositions(toolpath)) {
    const bool cut = walked.code == CLS_MOTION_CUT || walked.code == CLS_MOTION_CUT_TRANSITION ||
                     walked.code == CLS_MOTION_CUT_TRANSITION_REGION || walked.code >= CLS_MOTION_ZLEVEL;
    if (cut) points.push_back(walked.point);
  }
  return points;
}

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
  for (const POINT3_t& p : CarvePositions(toolpath)) {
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
    ASSERT_EQ(driver.run(nullptr, nullptr, nullptr, nullptr, tool.get(), &params.cut, &params.engage, &params.clearance,
                         letters.get(), toolpath.get()),
              0)
        << driver.name;
    EXPECT_GT(CarvePositions(toolpath.get()).size(), 100u) << driver.name;
    const double lowest = ExpectDepthInvariant(toolpath.get(), outlines, 0.0, driver.name);
    EXPECT_GE(lowest, -kCuttingLength - 1e-9) << driver.name;
  }
}

namespace {

TRACE_t* Rectangle(double x0, double y0, double x1, double y1, double z = 0.0) {
  return TraceFromPoints({{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}, {x0, y0, z}});
}

double LowestCut(const CLS_t* toolpath) {
  double lowest = 1e300;
  for (const POINT3_t& p : CarvePositions(toolpath)) lowest = std::min(lowest, p.z);
  return lowest;
}

}  // namespace

// The levels of a square 30 wide reach 10 deep: the carving driver has no
// floor and goes there with the cone beyond its cutting length; the other
// two stop at top - cutting length. Total depth 0 gives the single level at
// top - cutting length for all three.
TEST(Path2AxisVCarve, LevelsBeyondTheConeAndTheSingleLevel) {
  ToolPtr tool = MakeVee();
  TraceListPtr square(TraceListFromTraces({Rectangle(0, 0, 30, 30)}));
  const auto outlines = Outlines(square.get());
  for (const NamedDriver& driver : kDrivers) {
    for (const double totalDepth : {10.0, 0.0}) {
      SCOPED_TRACE(std::string(driver.name) + " total depth " + std::to_string(totalDepth));
      Params params;
      params.cut.totalDepth = totalDepth;
      params.cut.roughDepth = 10;
      params.cut.stepdownDistance = 2;
      ToolpathPtr toolpath = NewToolpath();
      ASSERT_EQ(driver.run(nullptr, nullptr, nullptr, nullptr, tool.get(), &params.cut, &params.engage,
                           &params.clearance, square.get(), toolpath.get()),
                0);
      const double lowest = ExpectDepthInvariant(toolpath.get(), outlines, 0.0, driver.name);
      const bool deep = totalDepth > 0 && !driver.floored;
      EXPECT_NEAR(lowest, deep ? -10.0 : -kCuttingLength, 2 * kTol);
      if (totalDepth == 0.0) {
        // One level: its loop at distance Lc and the corner branches down to it, nothing between.
        for (const POINT3_t& p : CarvePositions(toolpath.get())) {
          const double d = letters::DistanceToOutline(outlines, p);
          if (std::fabs(p.z + kCuttingLength) <= 2 * kTol) continue;
          EXPECT_LT(std::min({std::fabs(p.x - p.y), std::fabs(p.x + p.y - 30)}), 0.1 + kTol) << p.x << " " << p.y;
          EXPECT_LT(d, kCuttingLength + 2 * kTol);
        }
      }
    }
  }
}

// A strip 4 wide with levels every 0.5 down to 5: the offsets vanish below
// depth 2, so the passes end there; nothing cuts deeper than the strip's
// half width.
TEST(Path2AxisVCarve, LevelsWithoutOffsetsEndTheTreeAbove) {
  ToolPtr tool = MakeVee();
  TraceListPtr strip(TraceListFromTraces({Rectangle(0, 0, 40, 4)}));
  const auto outlines = Outlines(strip.get());
  for (const NamedDriver& driver : kDrivers) {
    Params params;
    params.cut.totalDepth = 5;
    params.cut.roughDepth = 5;
    params.cut.stepdownDistance = 0.5;
    ToolpathPtr toolpath = NewToolpath();
    ASSERT_EQ(driver.run(nullptr, nullptr, nullptr, nullptr, tool.get(), &params.cut, &params.engage, &params.clearance,
                         strip.get(), toolpath.get()),
              0)
        << driver.name;
    ExpectDepthInvariant(toolpath.get(), outlines, 0.0, driver.name);
    EXPECT_NEAR(LowestCut(toolpath.get()), -2.0, 2 * kTol) << driver.name;
    // The levels above cut their loops: points at -0.5, -1 and -1.5 all along the long sides.
    for (const double z : {-0.5, -1.0, -1.5}) {
      int32_t atLevel = 0;
      for (const POINT3_t& p : CarvePositions(toolpath.get())) atLevel += std::fabs(p.z - z) <= 1e-6 ? 1 : 0;
      EXPECT_GE(atLevel, 4) << driver.name << " " << z;
    }
  }
}

// Z placement mode 2 lays the letters at the top height 5 and the levels
// start there; mode 1 raises each curve by the total depth.
TEST(Path2AxisVCarve, ZPlacementSetsTheTop) {
  ToolPtr tool = MakeVee();
  TraceListPtr letters(letters::AbeTraceList(0.5));
  const auto outlines = Outlines(letters.get());
  struct Case {
    int32_t mode;
    double topZ;
    double expectedTop;
  };
  const Case cases[] = {{2, 5.0, 5.0}, {1, 0.0, 3.0}, {0, 7.0, 0.0}};
  for (const NamedDriver& driver : kDrivers) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(driver.name) + " mode " + std::to_string(c.mode));
      Params params;
      params.cut.zPlacementMode = c.mode;
      params.cut.topZ = c.topZ;
      ToolpathPtr toolpath = NewToolpath();
      ASSERT_EQ(driver.run(nullptr, nullptr, nullptr, nullptr, tool.get(), &params.cut, &params.engage,
                           &params.clearance, letters.get(), toolpath.get()),
                0);
      ExpectDepthInvariant(toolpath.get(), outlines, c.expectedTop, driver.name);
    }
  }
  // The caller's curves keep their height.
  for (const auto& loop : Outlines(letters.get())) {
    for (const POINT3_t& p : loop) ASSERT_EQ(p.z, 0.0);
  }
}

// Refused input: null blocks and regions, tools that are not tapered mills,
// marked curves that leave no region or do not close. Each ends with the
// toolpath empty, the caller's curves as they were and the end line written.
TEST(Path2AxisVCarve, BadInputLeavesAnEmptyToolpathAndTheCurves) {
  ToolPtr vee = MakeVee();
  ToolPtr flat = MakeMillTool({.diameter = 6});
  ToolPtr drill = MakeDrillTool({});
  ToolPtr insert = MakeTurnTool({});
  ASSERT_NE(flat, nullptr);
  ASSERT_NE(drill, nullptr);
  ASSERT_NE(insert, nullptr);

  // Marked boundaries: one enclosing no letter, one open.
  TRACELISTNODE_t* away = TraceListFromTraces({Rectangle(100, -5, 120, 30)});
  TaAvoidMarkList(away);
  TRACELISTNODE_t* open = TraceListFromTraces({TraceFromPoints({{-5, -5, 0}, {60, -5, 0}, {60, 30, 0}})});
  TaAvoidMarkList(open);
  TRACELISTNODE_t* startPoint = TraceListFromTraces({TraceFromPoints({{1, 1, 0}})});
  TraceStartMarkList(startPoint);

  struct Case {
    const char* what;
    TOOL_t* tool;
    bool nullCut;
    bool nullRegions;
    TRACELISTNODE_t* marked;  // appended to the letters' copy for the run
    int32_t expected;
  };
  const Case cases[] = {
      {"null tool", nullptr, false, false, nullptr, -2},
      {"null cutting parameters", vee.get(), true, false, nullptr, -2},
      {"null regions", vee.get(), false, true, nullptr, -2},
      {"flat mill", flat.get(), false, false, nullptr, -2},
      {"drill", drill.get(), false, false, nullptr, -2},
      {"insert", insert.get(), false, false, nullptr, -2},
      {"marked curve enclosing no letter", vee.get(), false, false, away, -79},
      {"open marked curve", vee.get(), false, false, open, ERR_TRACE_OPEN},
  };
  for (const NamedDriver& driver : kDrivers) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(driver.name) + ": " + c.what);
      TraceListPtr regions(letters::AbeTraceList(0.5));
      const size_t letterCount = Outlines(regions.get()).size();
      TRACELISTNODE_t* list = regions.get();
      if (c.marked != nullptr) {
        TRACELISTNODE_t* copy = nullptr;
        ASSERT_EQ(TraceListCopy(c.marked, &copy), 0);
        BsListConcat(copy, &list);
      }
      const auto before = Outlines(list);
      Params params;
      ToolpathPtr toolpath = ToolpathBuilder().Goto(1, 2, 3).Take();
      EXPECT_EQ(driver.run(nullptr, nullptr, nullptr, nullptr, c.tool, c.nullCut ? nullptr : &params.cut,
                           &params.engage, &params.clearance, c.nullRegions ? nullptr : list, toolpath.get()),
                c.expected);
      EXPECT_EQ(toolpath->records, nullptr);
      const auto after = Outlines(list);
      ASSERT_EQ(after.size(), before.size());
      for (size_t i = 0; i < after.size(); ++i) ExpectTracePositionsEqual(after[i], before[i]);
      EXPECT_GT(after.size(), letterCount - 1);
    }
  }
  // The machine driver takes start points out before the regions; nothing but one leaves none.
  Params params;
  ToolpathPtr toolpath = NewToolpath();
  EXPECT_EQ(Path2AxisVCarveMachine(nullptr, nullptr, nullptr, nullptr, vee.get(), &params.cut, &params.engage,
                                   &params.clearance, startPoint, toolpath.get()),
            -79);
  TraceListFree(&away);
  TraceListFree(&open);
  TraceListFree(&startPoint);
}

// Only what lies inside the marked curves is carved: a curve around every
// letter carves them all as without it, one around the middle letter
// carves B alone, two around A and around E leave B out.
TEST(Path2AxisVCarve, MarkedCurvesKeepTheirArea) {
  ToolPtr tool = MakeVee();
  const auto inB = [](const POINT3_t& p) { return p.x > 15 && p.x < 30; };
  for (const NamedDriver& driver : kDrivers) {
    TraceListPtr letters(letters::AbeTraceList(0.5));
    const auto letterOutlines = Outlines(letters.get());
    Params params;
    ToolpathPtr plain = NewToolpath();
    ASSERT_EQ(driver.run(nullptr, nullptr, nullptr, nullptr, tool.get(), &params.cut, &params.engage, &params.clearance,
                         letters.get(), plain.get()),
              0);
    const std::vector<POINT3_t> all = CarvePositions(plain.get());
    const long allInB = std::count_if(all.begin(), all.end(), inB);
    ASSERT_GT(allInB, 0);
    ASSERT_GT(static_cast<long>(all.size()), allInB);
    struct Case {
      const char* what;
      std::vector<std::array<double, 2>> marked;  // X extents of marked rectangles (Y from -5 to 30)
      long expectedInB;
      long expectedOutsideB;
    };
    const Case cases[] = {
        {"around every letter", {{-5, 50}}, allInB, static_cast<long>(all.size()) - allInB},
        {"around B", {{15, 30}}, allInB, 0},
        {"around A and around E", {{-5, 15}, {30, 50}}, 0, static_cast<long>(all.size()) - allInB},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(driver.name) + ": " + c.what);
      TRACELISTNODE_t* list = nullptr;
      ASSERT_EQ(TraceListCopy(letters.get(), &list), 0);
      for (const auto& x : c.marked) {
        TRACELISTNODE_t* marked = TraceListFromTraces({Rectangle(x[0], -5, x[1], 30)});
        TaAvoidMarkList(marked);
        BsListConcat(marked, &list);
      }
      TraceListPtr regions(list);
      const auto before = Outlines(regions.get());
      ToolpathPtr toolpath = NewToolpath();
      ASSERT_EQ(driver.run(nullptr, nullptr, nullptr, nullptr, tool.get(), &params.cut, &params.engage,
                           &params.clearance, regions.get(), toolpath.get()),
                0);
      const std::vector<POINT3_t> kept = CarvePositions(toolpath.get());
      const long keptInB = std::count_if(kept.begin(), kept.end(), inB);
      // The medial axis of a letter carved alone meets the offsets at a few
      // points more or less than beside the others.
      EXPECT_NEAR(keptInB, c.expectedInB, c.expectedInB / 100.0);
      EXPECT_NEAR(static_cast<long>(kept.size()) - keptInB, c.expectedOutsideB, c.expectedOutsideB / 100.0);
      (void)ExpectDepthInvariant(toolpath.get(), letterOutlines, 0.0, driver.name);
      // The caller's list, marked curves included, is as it went in.
      const auto after = Outlines(regions.get());
      ASSERT_EQ(after.size(), before.size());
      for (size_t i = 0; i < after.size(); ++i) ExpectTracePositionsEqual(after[i], before[i]);
    }
  }
}

// The start and end lines of each driver, the end line also after a failure.
TEST(Path2AxisVCarve, WritesItsLogLines) {
  ToolPtr tool = MakeVee();
  ScratchDir dir;
  (void)LogSetFile(dir.WideFile("vcarve.log").c_str());
  TraceListPtr square(TraceListFromTraces({Rectangle(0, 0, 4, 4)}));
  for (const NamedDriver& driver : kDrivers) {
    Params params;
    ToolpathPtr toolpath = NewToolpath();
    EXPECT_EQ(driver.run(nullptr, nullptr, nullptr, nullptr, tool.get(), &params.cut, &params.engage, &params.clearance,
                         square.get(), toolpath.get()),
              0);
    EXPECT_EQ(driver.run(nullptr, nullptr, nullptr, nullptr, nullptr, &params.cut, &params.engage, &params.clearance,
                         square.get(), toolpath.get()),
              -2);
  }
  ASSERT_EQ(LogSetFile(u""), 0);
  const std::string log = ReadBytes(dir.File("vcarve.log"));
  const std::string stars(35, '*');
  auto count = [&](const std::string& line) {
    size_t n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Starting V-Carve Machining        " + stars), 4u);
  EXPECT_EQ(count("Starting V-Carve Machine        " + stars), 2u);
  EXPECT_EQ(count("Ending VCarve Machining      " + stars), 6u);
}

// The flat context's frame is twice the tool radius wide with frame flag 1
// and absent with 0; a tapered tool dropped in the middle of the square
// rests on its edges.
TEST(Path2AxisVCarve, FlatContextFramesTheRegions) {
  ToolPtr tool = MakeVee();
  const double radius = tool->mill->fluteTopRadius;
  for (const int32_t frame : {1, 0}) {
    TraceListPtr square(TraceListFromTraces({Rectangle(0, 0, 4, 4, 2)}));
    GEOM_t* geom = nullptr;
    MACHCTX_t* context = nullptr;
    ASSERT_EQ(
        Path2AxisVCarveFlatContext(nullptr, frame, kTol, kTol, 0.0, 2.0, tool.get(), square.get(), &geom, &context), 0);
    ASSERT_NE(geom, nullptr);
    ASSERT_NE(context, nullptr);
    const double w = frame == 1 ? 2 * radius : 0.0;
    EXPECT_NEAR(geom->box.minX, -w, 1e-6);
    EXPECT_NEAR(geom->box.maxY, 4 + w, 1e-6);
    EXPECT_NEAR(geom->box.maxZ, 2.0, 1e-6);
    if (frame == 1) {
      TOOLPOS_t position{};
      const POINT3_t centre{2, 2, 0};
      const POINT3_t along{1, 0, 0};
      ASSERT_EQ(ProjToolAtPointAlong(context, &centre, &along, &position), 0);
      EXPECT_NEAR(position.tip.z, 0.0, 0.05);  // the 45-degree cone spans the 2 to the walls
    }
    ProjMachCtxFree(&context);
    GeomFree(&geom);
  }
  GEOM_t* geom = nullptr;
  MACHCTX_t* context = nullptr;
  EXPECT_EQ(Path2AxisVCarveFlatContext(nullptr, 1, kTol, kTol, 0.0, 0.0, tool.get(), nullptr, &geom, &context), -2);
}

// The medial axis of a rectangle 10 by 2 runs along its middle line; the
// pieces of a line across a square are kept inside or outside.
TEST(Path2AxisVCarve, MedialAxisAndKeepByNest) {
  TraceListPtr rectangle(TraceListFromTraces({Rectangle(0, 0, 10, 2)}));
  const double bound = 5 * kTol + 3;
  TRACELISTNODE_t* axis = nullptr;
  VRONICONTEXT_t* context = nullptr;
  ASSERT_EQ(Path2AxisVCarveMedialAxis(kTol, &bound, rectangle.get(), &axis, &context), 0);
  ASSERT_NE(context, nullptr);
  bool middle = false;
  TraceListForEach(axis, [&](TRACELISTNODE_t* node) {
    const std::vector<POINT3_t> points = TracePositions(node->trace);
    for (size_t i = 0; i + 1 < points.size(); ++i) {
      if (std::fabs(points[i].y - 1) < 1e-6 && std::fabs(points[i + 1].y - 1) < 1e-6 &&
          std::fabs(points[i + 1].x - points[i].x) > 7.9) {
        middle = true;
      }
    }
  });
  EXPECT_TRUE(middle);
  TraceListFree(&axis);
  VroniFreeContext(&context);

  TraceListPtr square(TraceListFromTraces({Rectangle(0, 0, 4, 4)}));
  struct Case {
    int32_t keepOutside;
    double expectedLength;
  };
  for (const Case c : {Case{0, 4.0}, Case{1, 6.0}}) {
    TRACELISTNODE_t* line = TraceListFromTraces({TraceFromPoints({{-3, 2, 0}, {7, 2, 0}})});
    ASSERT_EQ(Path2AxisVCarveKeepByNest(c.keepOutside, square.get(), &line), 0);
    double total = 0;
    TraceListForEach(line, [&](TRACELISTNODE_t* node) {
      double length = 0;
      EXPECT_EQ(TraceLength(node->trace, &length), 0);
      total += length;
    });
    EXPECT_NEAR(total, c.expectedLength, 1e-9) << c.keepOutside;
    TraceListFree(&line);
  }
  TRACELISTNODE_t* none = nullptr;
  EXPECT_EQ(Path2AxisVCarveKeepByNest(0, square.get(), &none), 0);
  EXPECT_EQ(Path2AxisVCarveKeepByNest(0, nullptr, nullptr), 0);
}

namespace {

// The endpoints of the NC moves (modal X, Y, Z), consecutive repeats dropped.
std::vector<POINT3_t> NcEndpoints(const std::string& nc) {
  std::vector<POINT3_t> points;
  POINT3_t at{0, 0, 0};
  std::istringstream lines(nc);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '(' || line[0] == '%') continue;
    bool moved = false;
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
      if (word.size() < 2) continue;
      double* axis = word[0] == 'X' ? &at.x : word[0] == 'Y' ? &at.y : word[0] == 'Z' ? &at.z : nullptr;
      if (axis == nullptr) continue;
      *axis = std::stod(word.substr(1));
      moved = true;
    }
    if (!moved || (!points.empty() && MathDistance(points.back(), at) <= 1e-9)) continue;
    points.push_back(at);
  }
  return points;
}

}  // namespace

// The machining driver's toolpath on the letters, written as CL text, read
// back and posted: no error, no NaN, every NC endpoint its CL point at the
// output's precision, nothing below top - cutting length; LinuxCNC's
// interpreter reads the program without error.
TEST(Path2AxisVCarve, PostedThroughADefinition) {
  ToolPtr tool = MakeVee();
  tool->mill->number = 1;
  TraceListPtr letters(letters::AbeTraceList(0.25));
  const double origin[3] = {0, 0, 0};
  const double axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  CLS_t* out = nullptr;
  ASSERT_EQ(ClsBuildPrologue(1, u"VCARVE", u"T1", tool.get(), origin, axes, &out), 0);
  MopPtr op = MakeOperation(102, u"VCARVE", true, false);
  op->tool = tool.get();
  op->toolpath = out;
  op->feeds->cutFeed = 600;
  op->feeds->plungeFeed = 200;
  op->feeds->spindleSpeed = 12000;
  Params params;
  params.engage.engageType = 1;
  params.engage.retractType = 1;
  ASSERT_EQ(Path2AxisVCarveMachining(nullptr, nullptr, nullptr, nullptr, tool.get(), &params.cut, &params.engage,
                                     &params.clearance, letters.get(), out),
            0);

  PostPlainEnvironment environment;
  ScratchDir dir;
  FILE* file = UStrFOpen(dir.WideFile("op.cl").c_str(), u"w");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ClsWriteOperationCl(1, 1, 0, 0, nullptr, 0, 0, 0, nullptr, nullptr, op.get(), nullptr, file), 0);
  std::fclose(file);
  FILE* in = UStrFOpen(dir.WideFile("op.cl").c_str(), u"r");
  ASSERT_NE(in, nullptr);
  CLS_t* readBack = nullptr;
  const int32_t readStatus = ClsReadClText(in, &readBack);
  std::fclose(in);
  ASSERT_GE(readStatus, 0);
  ToolpathPtr read(readBack);

  PostHostJob job;
  const std::string definition = PostDataFile("e2e/ngc.spm");
  job.definition = std::u16string(definition.begin(), definition.end());
  job.clFiles = {dir.WideFile("op.cl")};
  job.nc = dir.WideFile("op.ngc");
  PostHostResult result;
  ASSERT_EQ(PostHostRun(job, &result), 0);
  EXPECT_EQ(result.finished, 0);
  const std::string nc = ReadBytes(dir.File("op.ngc"));
  std::string lower = nc;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  EXPECT_EQ(lower.find("nan"), std::string::npos);

  // The CL points at the output's three decimals, repeats dropped as the NC drops them.
  std::vector<POINT3_t> cl;
  for (const WalkedPoint& walked : WalkPositions(read.get())) {
    const auto round = [](double v) { return std::round(v * 1000.0) / 1000.0; };
    const POINT3_t p{round(walked.point.x), round(walked.point.y), round(walked.point.z)};
    if (!cl.empty() && MathDistance(cl.back(), p) <= 1e-9) continue;
    cl.push_back(p);
  }
  const std::vector<POINT3_t> moves = NcEndpoints(nc);
  ASSERT_EQ(moves.size(), cl.size());
  int32_t off = 0;
  for (size_t i = 0; i < moves.size(); ++i) {
    // One unit of the last decimal: the writer's and the poster's roundings of a half may differ.
    const bool apart = std::fabs(moves[i].x - cl[i].x) > 1e-3 + 1e-9 || std::fabs(moves[i].y - cl[i].y) > 1e-3 + 1e-9 ||
                       std::fabs(moves[i].z - cl[i].z) > 1e-3 + 1e-9;
    if (apart && off++ < 5) {
      ADD_FAILURE() << i << ": NC " << moves[i].x << " " << moves[i].y << " " << moves[i].z << " CL " << cl[i].x << " "
                    << cl[i].y << " " << cl[i].z;
    }
    EXPECT_GE(moves[i].z, -kCuttingLength - 5e-4);
  }
  EXPECT_EQ(off, 0);

  const std::string rs274 = Rs274Path();
  if (rs274.empty()) GTEST_SKIP() << "rs274 (LinuxCNC) is not installed";
  WriteBytes(dir.File("tool.tbl"), "T1 P1 D0 Z0\n");
  const std::string command =
      "cd '" + dir.Path() + "' && HOME=\"$PWD\" '" + rs274 + "' -t tool.tbl -g op.ngc > canon.txt 2> errors.txt < /dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << ReadBytes(dir.File("errors.txt"));
  const std::string canon = ReadBytes(dir.File("canon.txt"));
  EXPECT_NE(canon.find("PROGRAM_END()"), std::string::npos);
  EXPECT_EQ(canon.find("ERROR"), std::string::npos);
}

// An inside tolerance of 0 (or below 1e-6) is replaced by the chord
// tolerance: no driver refuses it.
TEST(Path2AxisVCarve, ToleranceZeroUsesTheChordTolerance) {
  ToolPtr tool = MakeVee();
  TraceListPtr square(TraceListFromTraces({Rectangle(0, 0, 4, 4)}));
  const auto outlines = Outlines(square.get());
  for (const NamedDriver& driver : kDrivers) {
    for (const double tolerance : {0.0, 1e-7}) {
      Params params;
      params.cut.insideTolerance = tolerance;
      ToolpathPtr toolpath = NewToolpath();
      ASSERT_EQ(driver.run(nullptr, nullptr, nullptr, nullptr, tool.get(), &params.cut, &params.engage,
                           &params.clearance, square.get(), toolpath.get()),
                0)
          << driver.name << " " << tolerance;
      ExpectDepthInvariant(toolpath.get(), outlines, 0.0, driver.name);
    }
  }
}

// A tapered tool with a rounded tip drops its depth paths onto the flat top
// through the point projector: every driver carves inside the square and no
// deeper than its cutting length.
TEST(Path2AxisVCarve, RoundedTipCarvesThroughThePointProjector) {
  ToolPtr tool = MakeVee(MILL_TAPER_BULL, 30.0, 1.0, 0.3);
  ASSERT_NE(tool, nullptr);
  ASSERT_GT(tool->mill->cornerRadius, 1e-6);
  TraceListPtr square(TraceListFromTraces({Rectangle(0, 0, 8, 8)}));
  const auto outlines = Outlines(square.get());
  for (const NamedDriver& driver : kDrivers) {
    Params params;
    ToolpathPtr toolpath = NewToolpath();
    ASSERT_EQ(driver.run(nullptr, nullptr, nullptr, nullptr, tool.get(), &params.cut, &params.engage, &params.clearance,
                         square.get(), toolpath.get()),
              0)
        << driver.name;
    const std::vector<POINT3_t> points = CarvePositions(toolpath.get());
    EXPECT_FALSE(points.empty()) << driver.name;
    for (const POINT3_t& p : points) {
      EXPECT_TRUE(letters::InsideOutline(outlines, p) || letters::DistanceToOutline(outlines, p) <= kTol)
          << driver.name << " " << p.x << " " << p.y;
      EXPECT_GE(p.z, -kCuttingLength - 2 * kTol) << driver.name;
      EXPECT_LE(p.z, 2 * kTol) << driver.name;
    }
  }
}
