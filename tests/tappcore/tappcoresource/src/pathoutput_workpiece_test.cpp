// The path output on a real part and on the way to NC code: zigzag passes
// over a hemisphere on a plate dropped by the projector and written by the
// three stream writers, checked against the brute-force drop-cutter; and a
// pass list with arcs, compensation and a cut lift posted through a
// definition.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "alloc.h"
#include "array.h"
#include "cls_fixture.h"
#include "cls_text_fixture.h"
#include "clsmotion.h"
#include "clsoutput.h"
#include "clsprologue.h"
#include "clsread.h"
#include "dropsurface_fixture.h"
#include "nc_program.h"
#include "operation_fixture.h"
#include "pathoutput.h"
#include "post_fixture.h"
#include "post_host.h"
#include "proj.h"
#include "scratch_dir.h"
#include "toolpath_walk_fixture.h"
#include "tpos.h"
#include "trace.h"
#include "trace_fixture.h"
#include "ustr.h"
#include "zlevel_fixture.h"

namespace {

constexpr double kTol = 0.01;
constexpr double kClearance = 15.0;

void GroupsFree(TRACEGROUP_t* groups) { TraceGroupListFree(&groups); }
using GroupsPtr = std::unique_ptr<TRACEGROUP_t, decltype(&GroupsFree)>;

// Every link (RETRACT, TRANSFER, ENGAGE) goes straight up from where the
// tool stands, across at one height and down, never below either end.
void ExpectLinksAboveTheirEnds(const CLS_t* toolpath) {
  const std::vector<WalkedPoint> positions = WalkPositions(toolpath);
  int32_t links = 0;
  for (size_t i = 1; i + 2 < positions.size(); ++i) {
    if (positions[i].code != CLS_MOTION_RETRACT) continue;
    ++links;
    const POINT3_t& from = positions[i - 1].point;
    const POINT3_t& up = positions[i].point;
    const POINT3_t& across = positions[i + 1].point;
    const POINT3_t& down = positions[i + 2].point;
    EXPECT_EQ(positions[i + 1].code, CLS_MOTION_TRANSFER);
    EXPECT_EQ(positions[i + 2].code, CLS_MOTION_ENGAGE);
    EXPECT_NEAR(std::hypot(up.x - from.x, up.y - from.y), 0, 1e-12);
    EXPECT_NEAR(std::hypot(across.x - down.x, across.y - down.y), 0, 1e-12);
    EXPECT_GE(up.z, from.z);
    EXPECT_EQ(across.z, up.z);
    EXPECT_GE(across.z, down.z);
  }
  EXPECT_GT(links, 0);
}

void ExpectSameCuts(const std::vector<POINT3_t>& a, const std::vector<POINT3_t>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) ExpectPointNear(a[i], b[i], 1e-12, "cut position");
}

}  // namespace

// Zigzag passes over the hemisphere on a plate (ball of radius 3): the
// array writer, the stream writer fed in chunks and the pass list of the
// collected passes cut the same positions; no sample of a feed move lies
// more than the tolerance sum below the brute-force drop, and every link
// lies above both its ends.
TEST(PathOutputRealPartTest, ZigzagOverTheHemisphere) {
  const std::vector<std::vector<Triangle>> meshes = HemisphereOnPlate(10, 32, 8, 20);
  ScanRig rig(meshes, BallSpec(6), kTol);
  DropPart reference(meshes);
  const MILLTOOL_t& tool = *rig.Context()->tool;

  std::vector<std::vector<TOOLPOS_t>> passes;
  for (int32_t k = 0; k <= 10; ++k) {
    const double y = -15 + 3.0 * k;
    POINT3_t start{k % 2 == 0 ? -17.0 : 17.0, y, 0};
    POINT3_t end{-start.x, y, 0};
    ArrayClear(rig.Positions());
    ASSERT_EQ(ProjectorSetSegment(&start, &end, rig.Projector()), 0);
    ASSERT_EQ(ProjectorCompute(rig.Projector()), 0);
    const auto* all = static_cast<const TOOLPOS_t*>(rig.Positions()->data);
    passes.emplace_back(all, all + rig.Positions()->count);
  }

  // The array writer, pass by pass.
  ToolpathPtr byArray = NewToolpath();
  int32_t current = -1;
  for (const std::vector<TOOLPOS_t>& pass : passes) {
    ARRAY_t* made = nullptr;
    ASSERT_EQ(ArrayCreate(sizeof(TOOLPOS_t), 64, 64, &made), 0);
    ArrayPtr positions(made);
    for (const TOOLPOS_t& p : pass) ASSERT_EQ(ArrayAppend(&p, positions.get()), 0);
    ASSERT_EQ(PathOutputToolPosArray(kTol, CLS_MOTION_CUT, kClearance, &current, positions.get(), byArray.get()), 0);
  }

  // The stream writer, seven positions a call, every pass entered by a link.
  ToolpathPtr byStream = NewToolpath();
  TOOLPOS_t last{};
  int32_t state = 1;
  POINT3_t direction{};
  for (const std::vector<TOOLPOS_t>& pass : passes) {
    state = 1;
    for (size_t first = 0; first < pass.size(); first += 7) {
      RING_t* made = nullptr;
      ASSERT_EQ(RingCreate(sizeof(TOOLPOS_t), &made), 0);
      RingPtr chunk(made);
      for (size_t i = first; i < std::min(pass.size(), first + 7); ++i) ASSERT_EQ(RingAppend(chunk.get(), &pass[i]), 0);
      ASSERT_EQ(PathOutputProjectedPoints(kClearance, &last, &state, &direction, chunk.get(), byStream.get()), 0);
    }
  }

  // The pass list of the collected tips.
  std::vector<TRACE_t*> traces;
  for (const std::vector<TOOLPOS_t>& pass : passes) {
    std::vector<POINT3_t> tips;
    for (const TOOLPOS_t& p : pass) {
      if ((p.flags & TPOS_FOUND) != 0) tips.push_back(p.tip);
    }
    traces.push_back(TraceFromPoints(tips));
  }
  TRACEGROUP_t* groups = nullptr;
  for (TRACE_t* trace : traces) {
    TRACELISTNODE_t* node = TraceListFromTraces({trace});
    ASSERT_EQ(TraceGroupListAppend(&node, &groups), 0);
  }
  GroupsPtr owned(groups, &GroupsFree);
  ToolpathPtr byPassList = NewToolpath();
  int32_t count = 0;
  ASSERT_EQ(PathOutputPassList(-1, 0, kClearance, owned.get(), &count, byPassList.get()), 0);
  EXPECT_EQ(count, 11);

  const std::vector<POINT3_t> cuts = CutPositions(byPassList.get());
  EXPECT_GT(cuts.size(), 11u * 10);
  {
    SCOPED_TRACE("array writer");
    ExpectSameCuts(CutPositions(byArray.get()), cuts);
    ExpectLinksAboveTheirEnds(byArray.get());
  }
  {
    SCOPED_TRACE("stream writer");
    ExpectSameCuts(CutPositions(byStream.get()), cuts);
    ExpectLinksAboveTheirEnds(byStream.get());
  }
  ExpectLinksAboveTheirEnds(byPassList.get());

  // Every sample of every move, links included, stays above the part.
  int32_t below = 0;
  for (const WalkedPoint& sample : WalkSamples(byPassList.get(), 0.3)) {
    const double floor = reference.BruteDrop(tool, sample.point.x, sample.point.y);
    if (sample.point.z < floor - 2 * kTol) ++below;
    EXPECT_GE(sample.point.z, floor - 2 * kTol) << sample.point.x << " " << sample.point.y;
    if (below > 5) break;
  }
}

namespace {

size_t FirstLineWith(const std::vector<std::string>& lines, const std::string& text, size_t from) {
  for (size_t i = from; i < lines.size(); ++i) {
    if (lines[i].find(text) != std::string::npos) return i;
  }
  return lines.size();
}

size_t FirstMoveTo(const std::vector<NcMove>& moves, const POINT3_t& point, size_t fromLine) {
  for (const NcMove& move : moves) {
    if (move.index >= fromLine && MathDistance(move.point, point) <= 1e-6) return move.index;
  }
  return static_cast<size_t>(-1);
}

}  // namespace

// A pass list with a compensated pass (203), an arc, a full circle and a
// cut lift, in an operation's toolpath, written as CL text, read back and
// posted: G41 before the compensated pass, G40 after its reversed copy,
// arcs as G02/G03, every NC endpoint the CL point at three decimals, no NaN.
TEST(PathOutputPostedTest, CompensationArcsAndCutLift) {
  ToolPtr mill = MakeMillTool({.diameter = 6, .fluteLength = 15, .overallLength = 40, .number = 4});
  MopPtr op = MakeOperation(102, u"PASSES", true, false);
  op->tool = mill.get();
  op->feeds->cutFeed = 400;
  op->feeds->plungeFeed = 150;
  op->feeds->approachFeed = 300;
  op->feeds->engageFeed = 200;
  op->feeds->retractFeed = 500;
  op->feeds->departFeed = 500;
  op->feeds->transferFeed = 2000;
  op->feeds->feedFactorPercent = 50;
  op->feeds->spindleSpeed = 2000;
  const double origin[3] = {0, 0, 0};
  const double axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  CLS_t* out = nullptr;
  ASSERT_EQ(ClsBuildPrologue(1, u"PASSES", u"T4", mill.get(), origin, axes, &out), 0);
  op->toolpath = out;

  constexpr int32_t kArc = TRACEVTX_ARC_INTERIOR;
  TRACE_t* lift = TraceFromPoints({{45, 0, 0}, {45, 0, 2}, {50, 0, 2}});
  auto* factor = static_cast<double*>(AllocZeroed(1, sizeof(double)));
  *factor = 0.5;
  ASSERT_EQ(TraceAttach(lift, TRACEATTACH_BLOCK, factor), 0);
  TRACELISTNODE_t* compensated = TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {20, 0, 0}, {20, 10, 0}})});
  compensated->compensation = 203;
  TRACELISTNODE_t* shapes = TraceListFromTraces(
      {TraceFromPoints({{30, 0, 0}, {35, 5, 0}, {40, 0, 0}, {45, 0, 0}}, {0, kArc}),
       TraceFromPoints({{45, 0, 0}, {50, 5, 0}, {55, 0, 0}, {45, 0, 0}}, {0, kArc, kArc}), lift});
  BsListPrev(shapes)->tag = 133;
  TRACEGROUP_t* groups = nullptr;
  ASSERT_EQ(TraceGroupListAppend(&compensated, &groups), 0);
  auto* second = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
  second->next = second->prev = second;
  second->traces = shapes;
  BsListAppend(second, &groups);
  GroupsPtr owned(groups, &GroupsFree);
  int32_t count = 0;
  ASSERT_EQ(PathOutputPassList(201, 1, kClearance, owned.get(), &count, out), 0);
  EXPECT_EQ(count, 4);

  PostPlainEnvironment environment;
  ScratchDir dir;
  FILE* file = UStrFOpen(dir.WideFile("op.cl").c_str(), u"w");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ClsWriteOperationCl(1, 1, 0, 0, nullptr, 0, 0, 0, nullptr, nullptr, op.get(), nullptr, file), 0);
  std::fclose(file);

  // The CL text read back holds the same positions.
  FILE* in = UStrFOpen(dir.WideFile("op.cl").c_str(), u"r");
  ASSERT_NE(in, nullptr);
  CLS_t* readBack = nullptr;
  const int32_t readStatus = ClsReadClText(in, &readBack);
  std::fclose(in);
  ASSERT_GE(readStatus, 0);
  ToolpathPtr read(readBack);
  const std::vector<POINT3_t> written = DistinctPositions(out);
  const std::vector<POINT3_t> clPoints = DistinctPositions(read.get());
  ASSERT_EQ(clPoints.size(), written.size());
  for (size_t i = 0; i < written.size(); ++i) ExpectPointNear(clPoints[i], written[i], 1e-6, "CL point");

  PostHostJob job;
  job.definition = Widen(PostDataFile("e2e/ngc.spm"));
  job.clFiles = {dir.WideFile("op.cl")};
  job.nc = dir.WideFile("op.nc");
  PostHostResult result;
  ASSERT_EQ(PostHostRun(job, &result), 0) << ReadBytes(dir.File("op.cl"));
  EXPECT_EQ(result.finished, 0);
  const std::string nc = ReadBytes(dir.File("op.nc"));
  std::string lower = nc;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  EXPECT_EQ(lower.find("nan"), std::string::npos) << nc;

  const std::vector<std::string> lines = SplitLines(nc);
  const std::vector<NcMove> moves = NcMoves(lines);
  ASSERT_EQ(moves.size(), clPoints.size()) << nc;
  for (size_t i = 0; i < moves.size(); ++i) ExpectPointNear(moves[i].point, clPoints[i], 5e-4 + 1e-9, "NC endpoint");

  const size_t g41 = FirstLineWith(lines, "G41", 0);
  const size_t g40 = FirstLineWith(lines, "G40", g41);
  ASSERT_LT(g40, lines.size()) << nc;
  const size_t intoPass = FirstMoveTo(moves, {20, 0, 0}, 0);
  const size_t passEnd = FirstMoveTo(moves, {20, 10, 0}, 0);
  const size_t backHome = FirstMoveTo(moves, {0, 0, 0}, passEnd);
  const size_t retract = FirstMoveTo(moves, {0, 0, kClearance}, passEnd);
  EXPECT_LT(g41, intoPass) << nc;
  EXPECT_LT(backHome, g40) << nc;
  EXPECT_LT(g40, retract) << nc;
  // An arc and the two halves of the circle, clockwise here (G02 is modal,
  // so the second half carries only its centre offsets).
  int32_t arcs = 0;
  for (const std::string& line : lines) {
    if (line.find(" I") != std::string::npos) ++arcs;
  }
  EXPECT_EQ(arcs, 3) << nc;
  EXPECT_NE(FirstLineWith(lines, "G02", 0), lines.size()) << nc;
}
