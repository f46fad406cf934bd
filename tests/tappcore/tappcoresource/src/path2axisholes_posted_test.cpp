// A plate with holes on the way to NC code: three holes pocketed, the
// largest also profiled, and a thread milled, each operation written as CL
// text, read back, posted through the NC definition and, where LinuxCNC's
// interpreter is installed, read by it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cls_fixture.h"
#include "clsoutput.h"
#include "clsprologue.h"
#include "clsread.h"
#include "machholefeature.h"
#include "mopmachfeatures.h"
#include "nc_program.h"
#include "operation_fixture.h"
#include "path2axisholes.h"
#include "post_fixture.h"
#include "post_host.h"
#include "scratch_dir.h"
#include "toolpath_walk_fixture.h"
#include "tracebuild.h"
#include "trace_fixture.h"
#include "ustr.h"

namespace {

constexpr double kTol = 0.01;
constexpr POINT3_t kUp{0, 0, 1};

TRACE_t* Circle(double x, double y, double radius) {
  const POINT3_t centre{x, y, 0};
  const POINT3_t towards{1, 0, 0};
  TRACE_t* circle = nullptr;
  EXPECT_EQ(TraceCreateCircle(&centre, radius, &towards, &kUp, &circle), 0);
  return circle;
}

// The words of a letter on an NC line (NaN when absent).
double Word(const std::string& line, char letter) {
  std::istringstream words(line);
  std::string word;
  while (words >> word) {
    if (word.size() > 1 && word[0] == letter) return std::stod(word.substr(1));
  }
  return std::nan("");
}

// A helix section of the CL as read back: its record values and the point
// after it.
struct ClSection {
  double total;
  POINT3_t centre;
  POINT3_t axis;
  POINT3_t end;
};
std::vector<ClSection> ClSections(const CLS_t* toolpath) {
  std::vector<ClSection> sections;
  ClSection current{};
  int32_t state = 0;  // 1 after HELIX/SPIRAL, 2 after its arc
  for (CLSToolOp_t* record : RingNodes(toolpath->records)) {
    if (record->type == CLS_HELIX) {
      current = {};
      current.total = static_cast<const CLSHELIX_t*>(record->payload)->total;
      state = 1;
    } else if (state == 1 && record->type == CLS_CIRCLE) {
      const auto* arc = static_cast<const CLSCIRCLE_t*>(record->payload);
      current.centre = arc->centre;
      current.axis = arc->axis;
      state = 2;
    } else if (state == 2 && ClsIsPositionRecord(record)) {
      current.end = *ClsPositionPoint(record);
      sections.push_back(current);
      state = 0;
    }
  }
  return sections;
}

// A hole of the plate: its centre and how far the tool centre may go.
struct Reach {
  double x, y, radius;
};

std::vector<double> Numbers(const std::string& arguments) {
  std::string text = arguments;
  for (char& ch : text) {
    if (ch == ',') ch = ' ';
  }
  std::istringstream in(text);
  std::vector<double> numbers;
  double value = 0;
  while (in >> value) numbers.push_back(value);
  return numbers;
}

struct Operation {
  ToolPtr tool;
  MopPtr op;
  std::string name;
};

}  // namespace

// A 120 x 80 x 20 plate with through holes of 8 and 16 (circles) and 30 (a
// hole feature) pocketed in 5 levels with a flat mill of 6, the 30 hole
// also profiled, and an M24 x 2 internal thread 15 deep milled in three
// radial passes by a mill of radius 4 (the depth cut to 14).
TEST(Path2AxisHolesPosted, PlateWithHolesAndAThread) {
  const double origin[3] = {0, 0, 0};
  const double axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  auto makeOperation = [&](const char16_t* name, double diameter, int32_t number) {
    Operation o;
    o.tool = MakeMillTool({.diameter = diameter, .fluteLength = 30, .overallLength = 60, .number = number});
    o.op = MakeOperation(102, name, true, false);
    o.op->tool = o.tool.get();
    o.op->feeds->cutFeed = 400;
    o.op->feeds->plungeFeed = 150;
    o.op->feeds->approachFeed = 300;
    o.op->feeds->engageFeed = 200;
    o.op->feeds->retractFeed = 500;
    o.op->feeds->departFeed = 500;
    o.op->feeds->transferFeed = 2000;
    o.op->feeds->spindleSpeed = 3000;
    CLS_t* out = nullptr;
    EXPECT_EQ(ClsBuildPrologue(1, name, u"T1", o.tool.get(), origin, axes, &out), 0);
    o.op->toolpath = out;
    return o;
  };
  Operation pocket = makeOperation(u"HOLES", 6, 1);
  Operation profile = makeOperation(u"WALL", 6, 1);
  Operation thread = makeOperation(u"THREAD", 8, 2);

  CMachHoleFeature big(POINT3_t{90, 40, 0}, POINT3_t{0, 0, 1}, 15, 20);
  CMopMachFeatures features;
  features.AddFeature(&big, 0);

  CUTPARAMS_t cut{};
  cut.insideTolerance = kTol;
  cut.outsideTolerance = kTol;
  cut.stepType = 2;
  cut.stepPercent = 40;
  cut.stepdownType = 0;
  cut.stepdownCount = 5;
  cut.depth = 20;
  cut.diameterFromGeometry = 1;
  ENGRETPARAMS_t engret{};
  engret.rampAngle = 3;
  engret.helixDiameter = 4;
  // Whole turns: the interpreter takes the turn count P of an arc as an integer.
  engret.turnMode = 1;
  CLEARANCEPARAMS_t clearance{};
  clearance.mode = 3;
  clearance.absoluteZ = 25;
  {
    TraceListPtr curves(TraceListFromTraces({Circle(20, 20, 4), Circle(50, 40, 8)}));
    ASSERT_EQ(Path2AxisHolePocketing(nullptr, nullptr, nullptr, nullptr, pocket.tool->mill, &cut, &engret, &clearance,
                                     nullptr, curves.get(), &features, pocket.op->toolpath),
              0);
    // The 8 hole leaves a pocket width of 2: the helix diameter stays there.
    EXPECT_NEAR(engret.helixDiameter, 2.0, 1e-9);
  }
  ASSERT_EQ(Path2AxisHoleProfiling(nullptr, nullptr, nullptr, nullptr, profile.tool->mill, &cut, &engret, &clearance,
                                   nullptr, nullptr, &features, profile.op->toolpath),
            0);
  CUTPARAMS_t threadCut = cut;
  threadCut.threadDiameter = 24;
  threadCut.threadTurns = 1;
  threadCut.explicitPitchOn = 1;
  threadCut.threadPitch = 2;
  threadCut.depth = 15;
  threadCut.radialPassesOn = 1;
  threadCut.radialStepType = 0;
  threadCut.radialPassCount = 3;
  threadCut.radialDepth = 1.2;
  ENGRETPARAMS_t threadEngret{};
  threadEngret.engageType = 5;
  threadEngret.retractType = 5;
  threadEngret.leadClearance = 1;
  {
    TraceListPtr curves(TraceListFromTraces({Circle(20, 60, 12)}));
    ASSERT_EQ(Path2AxisThreadMilling(nullptr, nullptr, nullptr, nullptr, thread.tool->mill, &threadCut, &threadEngret,
                                     &clearance, curves.get(), nullptr, thread.op->toolpath),
              0);
  }
  EXPECT_EQ(threadCut.depth, 14.0);

  // Where the tool centre may go, hole by hole.
  const std::vector<Reach> reaches = {{20, 20, 1}, {50, 40, 5}, {90, 40, 12}, {20, 60, 8}};
  const std::string rs274 = Rs274Path();
  PostPlainEnvironment environment;
  ScratchDir dir;
  int32_t helixArcs = 0;
  for (Operation* o : {&pocket, &profile, &thread}) {
    SCOPED_TRACE(std::string(o->op->toolpath == pocket.op->toolpath    ? "pocketing"
                             : o->op->toolpath == profile.op->toolpath ? "profiling"
                                                                       : "thread"));
    const std::string stem = o == &pocket ? "holes" : o == &profile ? "wall" : "thread";
    FILE* file = UStrFOpen(dir.WideFile(stem + ".cl").c_str(), u"w");
    ASSERT_NE(file, nullptr);
    // Helix sections become single arcs; a spiral is no circular arc (rs274
    // refuses an arc whose ends lie at different radii), so its moves are
    // written as they are.
    EXPECT_EQ(ClsWriteOperationCl(1, 1, 0, CLS_CL_HELIX_SECTIONS, nullptr, 0, 0, 0, nullptr, nullptr, o->op.get(),
                                  nullptr, file),
              0);
    std::fclose(file);
    FILE* in = UStrFOpen(dir.WideFile(stem + ".cl").c_str(), u"r");
    ASSERT_NE(in, nullptr);
    CLS_t* readBack = nullptr;
    const int32_t readStatus = ClsReadClText(in, &readBack);
    std::fclose(in);
    ASSERT_GE(readStatus, 0);
    ToolpathPtr read(readBack);
    const std::vector<POINT3_t> clPoints = DistinctPositions(read.get());
    const std::vector<ClSection> sections = ClSections(read.get());
    EXPECT_FALSE(sections.empty());

    PostHostJob job;
    job.definition = Widen(PostDataFile("e2e/ngc.spm"));
    job.clFiles = {dir.WideFile(stem + ".cl")};
    job.nc = dir.WideFile(stem + ".ngc");
    PostHostResult result;
    ASSERT_EQ(PostHostRun(job, &result), 0) << result.prepared << " " << result.posted;
    EXPECT_EQ(result.finished, 0);
    const std::string nc = ReadBytes(dir.File(stem + ".ngc"));
    std::string lower = nc;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_EQ(lower.find("nan"), std::string::npos);

    // Every NC end point is its CL point at three decimals.
    const std::vector<NcMove> moves = NcMoves(SplitLines(nc));
    ASSERT_EQ(moves.size(), clPoints.size()) << nc;
    for (size_t i = 0; i < moves.size(); ++i) ExpectPointNear(moves[i].point, clPoints[i], 5e-4 + 1e-9, "NC end");

    // Each helix is one arc about its record's centre with its record's drop.
    size_t from = 1;
    for (const ClSection& s : sections) {
      size_t k = from;
      const auto atEnd = [&](const POINT3_t& p) {
        return std::max({std::fabs(p.x - s.end.x), std::fabs(p.y - s.end.y), std::fabs(p.z - s.end.z)}) <= 5e-4 + 1e-9;
      };
      while (k < moves.size() && !atEnd(moves[k].point)) ++k;
      ASSERT_LT(k, moves.size()) << nc;
      const NcMove& arc = moves[k];
      const POINT3_t& start = moves[k - 1].point;
      EXPECT_EQ(arc.g, s.axis.z > 0 ? 3 : 2) << arc.line;
      EXPECT_NEAR(start.x + Word(arc.line, 'I'), s.centre.x, 2e-3) << arc.line;
      EXPECT_NEAR(start.y + Word(arc.line, 'J'), s.centre.y, 2e-3) << arc.line;
      EXPECT_NEAR(std::fabs(arc.point.z - start.z), s.total, 2e-3) << arc.line;
      ++helixArcs;
      from = k + 1;
    }

    if (rs274.empty()) continue;
    WriteBytes(dir.File("tool.tbl"), "T1 P1 D6 Z0\nT2 P2 D8 Z0\n");
    const std::string command = "cd '" + dir.Path() + "' && HOME=\"$PWD\" '" + rs274 + "' -t tool.tbl -g " + stem +
                                ".ngc > canon.txt 2> errors.txt < /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << ReadBytes(dir.File("errors.txt"));
    const std::string canon = ReadBytes(dir.File("canon.txt"));
    EXPECT_NE(canon.find("PROGRAM_END()"), std::string::npos) << canon;
    int32_t arcs = 0;
    std::istringstream lines(canon);
    std::string line;
    while (std::getline(lines, line)) {
      const size_t open = line.find("ARC_FEED(");
      if (open == std::string::npos) continue;
      const std::vector<double> v = Numbers(line.substr(open + 9, line.rfind(')') - open - 9));
      ASSERT_GE(v.size(), 4u) << line;
      // The end and the centre of the arc: it keeps the tool centre in the hole.
      const Reach* nearest = &reaches[0];
      for (const Reach& r : reaches) {
        if (std::hypot(v[2] - r.x, v[3] - r.y) < std::hypot(v[2] - nearest->x, v[3] - nearest->y)) nearest = &r;
      }
      EXPECT_LE(std::hypot(v[0] - nearest->x, v[1] - nearest->y), nearest->radius + kTol) << line;
      ++arcs;
    }
    EXPECT_GT(arcs, 0) << canon;
  }
  EXPECT_GT(helixArcs, 10);
}
