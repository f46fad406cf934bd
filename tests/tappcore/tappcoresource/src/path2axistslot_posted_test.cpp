// A block with two T-slots on the way to NC code: the heads of a straight
// T-slot and an arc T-slot (both features) cut with a T-slot cutter under a
// clamp over the arc slot, the toolpath checked against the slots, written
// as CL text, read back, posted through the NC definition and, where
// LinuxCNC's interpreter is installed, read by it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cls_fixture.h"
#include "clsoutput.h"
#include "clsprologue.h"
#include "clsread.h"
#include "machtslotfeature.h"
#include "mopmachfeatures.h"
#include "mtool.h"
#include "nc_program.h"
#include "operation_fixture.h"
#include "path2axistslot.h"
#include "post_fixture.h"
#include "post_host.h"
#include "scratch_dir.h"
#include "tavoid.h"
#include "tool.h"
#include "toolpath_walk_fixture.h"
#include "tracebuild.h"
#include "trace_fixture.h"
#include "ustr.h"

namespace {

constexpr double kTol = 0.01;
constexpr double kPi = 3.14159265358979323846;
constexpr double kTop = 40;
// The slots: neck 10 wide and 12 deep, head 20 wide and 8 high.
constexpr double kNeckHalf = 5;
constexpr double kNeckDepth = 12;
constexpr double kHeadHalf = 10;
constexpr double kHeadHeight = 8;
// The straight slot along y = 25; the arc slot of radius 140 about (80, 200).
constexpr double kStraightY = 25;
constexpr POINT3_t kArcCentre{80, 200, kTop};
constexpr double kArcRadius = 140;
// The cutter: radius 9, disc 6 high, neck 8.
constexpr double kRadius = 9;
constexpr double kDisc = 6;
constexpr double kNeckRadius = 4;
constexpr double kAllowance = 0.3;

// How far the point lies from the nearer slot curve (XY), signed towards
// +y for the straight slot and outwards for the arc slot, and which slot.
struct Lateral {
  double offset;
  bool arc;
};
Lateral LateralOffset(const POINT3_t& p) {
  const double straight = p.y - kStraightY;
  const double arc = std::hypot(p.x - kArcCentre.x, p.y - kArcCentre.y) - kArcRadius;
  if (std::fabs(straight) <= std::fabs(arc)) return {straight, false};
  return {arc, true};
}

bool InsideBlock(const POINT3_t& p) { return p.x >= 0 && p.x <= 160 && p.y >= 0 && p.y <= 80; }

// The clamp: the ring sector of radii 115 to 165 between -100 and -80
// degrees about the arc's centre, its sides along the radii.
const double kClampFrom = -100 * kPi / 180, kClampTo = -80 * kPi / 180;
POINT3_t Polar(double radius, double angle) {
  return {kArcCentre.x + radius * std::cos(angle), kArcCentre.y + radius * std::sin(angle), kTop};
}
bool InsideClamp(const POINT3_t& p) {
  const double r = std::hypot(p.x - kArcCentre.x, p.y - kArcCentre.y);
  const double a = std::atan2(p.y - kArcCentre.y, p.x - kArcCentre.x);
  return r > 115 + 1e-6 && r < 165 - 1e-6 && a > kClampFrom + 1e-9 && a < kClampTo - 1e-9;
}

}  // namespace

// A 160 x 80 x 40 block with a straight T-slot 160 long and an arc T-slot
// from edge to edge, cut with a cutter of 18 on a neck of 8 with all
// allowances 0.3, roughing and finishing, the clamp as avoid curve.
TEST(Path2AxisTSlotPosted, BlockWithTwoTSlots) {
  const POINT3_t up{0, 0, 1};
  TRACE_t* straightPath = nullptr;
  const POINT3_t s0{0, kStraightY, kTop}, s1{160, kStraightY, kTop};
  ASSERT_EQ(TraceCreateLine(&s0, &s1, &straightPath), 0);
  const double edgeY = kArcCentre.y - std::sqrt(kArcRadius * kArcRadius - 80.0 * 80.0);
  const POINT3_t a0{0, edgeY, kTop}, a1{80, kArcCentre.y - kArcRadius, kTop}, a2{160, edgeY, kTop};
  TRACE_t* arcPath = nullptr;
  ASSERT_EQ(TraceCreateArcThroughPoints(&a0, &a1, &a2, &arcPath), 0);
  CMachTSlotFeature straight(&up, straightPath, nullptr, 2 * kNeckHalf, kNeckDepth, 2 * kHeadHalf, kHeadHeight, true,
                             true);
  CMachTSlotFeature arc(&up, arcPath, nullptr, 2 * kNeckHalf, kNeckDepth, 2 * kHeadHalf, kHeadHeight, true, true);
  CMopMachFeatures features;
  features.AddFeature(&straight, 0);
  features.AddFeature(&arc, 0);

  TRACE_t* clamp = nullptr;
  for (const POINT3_t& p : {Polar(115, kClampFrom), Polar(165, kClampFrom), Polar(165, kClampTo),
                            Polar(115, kClampTo), Polar(115, kClampFrom)}) {
    ASSERT_EQ(TraceAppendPoint(&p, &clamp), 0);
  }
  TraceListPtr curves(TraceListFromTraces({clamp}));
  TaAvoidMarkList(curves.get());

  MILLTOOL_t* mill = nullptr;
  ASSERT_EQ(MToolCreate(u"TSlot", 1, 2 * kRadius, 0, kDisc, 60, 0, 0, 0, 0, MILL_KEYSEAT, 2 * kNeckRadius,
                        2 * kNeckRadius, 30, 0, nullptr, &mill),
            0);
  mill->number = 1;
  TOOL_t* holder = nullptr;
  ASSERT_EQ(ToolCreate(TOOLKIND_MILL, mill, &holder, nullptr), 0);
  ToolPtr tool(holder);
  MopPtr op = MakeOperation(102, u"TSLOTS", true, false);
  op->tool = tool.get();
  op->feeds->cutFeed = 300;
  op->feeds->plungeFeed = 100;
  op->feeds->approachFeed = 200;
  op->feeds->engageFeed = 150;
  op->feeds->retractFeed = 500;
  op->feeds->departFeed = 500;
  op->feeds->transferFeed = 2000;
  op->feeds->spindleSpeed = 2500;
  const double origin[3] = {0, 0, 0};
  const double axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  CLS_t* out = nullptr;
  ASSERT_EQ(ClsBuildPrologue(1, u"TSLOTS", u"T1", tool.get(), origin, axes, &out), 0);
  op->toolpath = out;

  CUTPARAMS_t cut{};
  cut.insideTolerance = kTol;
  cut.outsideTolerance = kTol;
  cut.stockAllowance = kAllowance;
  cut.ceilingAllowance = kAllowance;
  cut.floorAllowance = kAllowance;
  cut.cutDirection = 1;
  cut.regionFirst = 1;
  cut.tslotStepTypes = 0x10001;
  cut.tslotSideStepDistance = 0.5;
  cut.tslotFinishStepDistance = 0.5;
  cut.stepdownType = 1;
  cut.stepdownDistance = 1.5;
  ENGRETPARAMS_t engret{};
  CLEARANCEPARAMS_t clearance{};
  clearance.mode = 3;
  clearance.absoluteZ = 60;
  ASSERT_EQ(Path2AxisTSlotMachining(nullptr, 53, 0, nullptr, nullptr, nullptr, mill, &cut, &engret, &clearance,
                                    nullptr, curves.get(), &features, op->toolpath),
            0);
  EXPECT_DOUBLE_EQ(cut.headExtension, kHeadHalf - kNeckHalf);

  // The side step and the first pass's place: the head extension 5 less
  // 0.3 in steps of at most 0.5, the disc's edge at the head less 0.3.
  const double sideStep = 4.7 / 10;
  const int32_t sideCount = 11;
  const double first = kHeadHalf - kAllowance - kRadius;
  const double ceiling = kTop - kNeckDepth;
  const double floor = ceiling - kHeadHeight;
  int32_t rough = 0;
  std::set<long> offsets;
  for (const POINT3_t& p : CutPositions(op->toolpath)) {
    ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    EXPECT_GE(p.z, floor - 1e-9);
    EXPECT_LE(p.z + kDisc, ceiling + 1e-9);
    const Lateral lateral = LateralOffset(p);
    // The arc slot's curve runs on straight beyond the block.
    if (lateral.arc && !InsideBlock(p)) continue;
    const double c = std::fabs(lateral.offset);
    // The neck stays inside the slot's neck, also when finishing.
    EXPECT_LE(c + kNeckRadius, kNeckHalf + kTol) << p.x << " " << p.y << " " << p.z;
    // The roughing levels: the disc under the ceiling less 0.3 and the tip on
    // the floor plus 0.3 (a head of 7.4 less the disc 6 needs no level between).
    const bool roughing =
        std::fabs(p.z - (ceiling - kAllowance - kDisc)) < 1e-9 || std::fabs(p.z - (floor + kAllowance)) < 1e-9;
    if (!roughing) {
      EXPECT_LE(c + kRadius, kHeadHalf + kTol);
      continue;
    }
    ++rough;
    EXPECT_GE(p.z, floor + kAllowance - 1e-9);
    EXPECT_LE(p.z + kDisc, ceiling - kAllowance + 1e-9);
    EXPECT_LE(c + kRadius, kHeadHalf - kAllowance + kTol) << p.x << " " << p.y;
    // Each side pass stands a whole number of side steps inside the first.
    const double steps = (first - c) / sideStep;
    const double other = (first + c) / sideStep;
    const bool onStep = (std::fabs(steps - std::round(steps)) * sideStep < kTol && std::round(steps) >= 0 &&
                         std::round(steps) < sideCount) ||
                        (std::fabs(other - std::round(other)) * sideStep < kTol && std::round(other) >= 0 &&
                         std::round(other) < sideCount);
    EXPECT_TRUE(onStep) << c;
    if (!lateral.arc) offsets.insert(std::lround(lateral.offset / kTol));
  }
  EXPECT_GT(rough, 0);
  // Both walls' families: at least the first pass and one side step on each side.
  EXPECT_GE(offsets.size(), 4u);

  // Nothing below the top enters the clamp.
  for (const WalkedPoint& sample : WalkSamples(op->toolpath, 1.0)) {
    if (sample.point.z < kTop) {
      EXPECT_FALSE(InsideClamp(sample.point)) << sample.point.x << " " << sample.point.y;
    }
  }

  ScratchDir dir;
  FILE* file = UStrFOpen(dir.WideFile("tslots.cl").c_str(), u"w");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ClsWriteOperationCl(1, 1, 0, 0, nullptr, 0, 0, 0, nullptr, nullptr, op.get(), nullptr, file), 0);
  std::fclose(file);
  FILE* in = UStrFOpen(dir.WideFile("tslots.cl").c_str(), u"r");
  ASSERT_NE(in, nullptr);
  CLS_t* readBack = nullptr;
  const int32_t readStatus = ClsReadClText(in, &readBack);
  std::fclose(in);
  ASSERT_GE(readStatus, 0);
  ToolpathPtr read(readBack);
  const std::vector<POINT3_t> clPoints = DistinctPositions(read.get());

  PostPlainEnvironment environment;
  PostHostJob job;
  job.definition = Widen(PostDataFile("e2e/ngc.spm"));
  job.clFiles = {dir.WideFile("tslots.cl")};
  job.nc = dir.WideFile("tslots.ngc");
  PostHostResult result;
  ASSERT_EQ(PostHostRun(job, &result), 0) << result.prepared << " " << result.posted;
  EXPECT_EQ(result.finished, 0);
  const std::string nc = ReadBytes(dir.File("tslots.ngc"));
  std::string lower = nc;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
  EXPECT_EQ(lower.find("nan"), std::string::npos);
  const std::vector<NcMove> moves = NcMoves(SplitLines(nc));
  ASSERT_EQ(moves.size(), clPoints.size());
  for (size_t i = 0; i < moves.size(); ++i) ExpectPointNear(moves[i].point, clPoints[i], 5e-4 + 1e-9, "NC end");
  // No feed move ends above the ceiling less its allowance inside a slot's
  // head (below the block's top).
  for (const NcMove& move : moves) {
    if (move.g == 0 || !InsideBlock(move.point) || move.point.z >= kTop) continue;
    if (std::fabs(LateralOffset(move.point).offset) >= kHeadHalf) continue;
    EXPECT_LE(move.point.z, ceiling - kAllowance + 1e-3) << move.line;
  }

  const std::string rs274 = Rs274Path();
  if (rs274.empty()) return;
  WriteBytes(dir.File("tool.tbl"), "T1 P1 D18 Z0\n");
  const std::string command =
      "cd '" + dir.Path() + "' && HOME=\"$PWD\" '" + rs274 + "' -t tool.tbl -g tslots.ngc > canon.txt 2> errors.txt < /dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << ReadBytes(dir.File("errors.txt"));
  const std::string canon = ReadBytes(dir.File("canon.txt"));
  EXPECT_NE(canon.find("PROGRAM_END()"), std::string::npos) << canon;
}
