// A real part through the saw, engrave and knife drivers: a panel cut to
// size by four saw passes, a word engraved on it and a gasket cut by a
// knife, each written as CL text, read back and posted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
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
#include "knifetool.h"
#include "letter_outlines.h"
#include "mathutil.h"
#include "mtool.h"
#include "nc_program.h"
#include "operation_fixture.h"
#include "path2axisknife.h"
#include "path2axissaw.h"
#include "post_fixture.h"
#include "post_host.h"
#include "sawtool.h"
#include "scratch_dir.h"
#include "tool.h"
#include "toolowner.h"
#include "toolpath_walk_fixture.h"
#include "trace_fixture.h"
#include "ustr.h"

namespace {

// Three drivers fill the toolpath of an operation that Operation has opened with a prologue, and
// PostAndCompare then sends that operation through CL text and the post. The drivers append to
// op->toolpath, so the prologue has to be there before they run. Two kinds of check follow: the
// posted NC against the toolpath read back from text, and the driver's own records against
// geometry worked out by hand. kTol serves both as the machining tolerance given to the drivers
// and as the limit for points straying from the engraved or knifed outlines.
constexpr double kTol = 0.01;

// Gives ToolCreate an owner for the knife; a changed tool has nothing to update here, so the
// callback is empty.
class Owner : public CToolOwner {
 public:
  void OnToolChanged() override {}
};

// The endpoints of the NC moves (modal X, Y, Z), consecutive repeats dropped.
std::vector<POINT3_t> NcEndpoints(const std::string& nc) {
  std::vector<POINT3_t> points;
  // Axis words are modal: a line that names just Z keeps the X and Y of the line before, so the
  // position lives outside the loop. Axes not yet named count as 0.
  POINT3_t at{0, 0, 0};
  std::istringstream lines(nc);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '(' || line[0] == '%') continue;
    bool moved = false;
    std::istringstream words(line);
    std::string word;
    // Words are split at blanks and told apart by their first letter, so the post has to separate
    // them: "G1 X5" moves X, while "G1X5" would be passed over as a G word.
    while (words >> word) {
      if (word.size() < 2) continue;
      double* axis = word[0] == 'X' ? &at.x : word[0] == 'Y' ? &at.y : word[0] == 'Z' ? &at.z : nullptr;
      if (axis == nullptr) continue;
      *axis = std::stod(word.substr(1));
      moved = true;
    }
    // Repeats are dropped here and in the CL list of PostAndCompare alike; otherwise the two
    // counts could differ for the same path.
    if (!moved || (!points.empty() && MathDistance(points.back(), at) <= 1e-9)) continue;
    points.push_back(at);
  }
  return points;
}

// Writes the operation's toolpath as CL text, reads it back and posts it:
// no error, no "nan", every NC endpoint its CL point at three decimals;
// rs274 reads the NC where it is installed. The read-back toolpath.
ToolpathPtr PostAndCompare(MOP_t* op, const char* what, std::string* clText = nullptr) {
  PostPlainEnvironment environment;
  ScratchDir dir;
  FILE* file = UStrFOpen(dir.WideFile("op.cl").c_str(), u"w");
  EXPECT_NE(file, nullptr);
  // EXPECT with a return, as the fatal ASSERT macros of gtest compile only in functions returning
  // void. Callers assert that the result is not null.
  if (file == nullptr) return nullptr;
  EXPECT_EQ(ClsWriteOperationCl(1, 1, 0, 0, nullptr, 0, 0, 0, nullptr, nullptr, op, nullptr, file), 0) << what;
  std::fclose(file);
  // Taken now because the scratch directory is local to this call.
  if (clText != nullptr) *clText = ReadBytes(dir.File("op.cl"));
  FILE* in = UStrFOpen(dir.WideFile("op.cl").c_str(), u"r");
  EXPECT_NE(in, nullptr);
  if (in == nullptr) return nullptr;
  CLS_t* readBack = nullptr;
  const int32_t readStatus = ClsReadClText(in, &readBack);
  std::fclose(in);
  EXPECT_GE(readStatus, 0) << what;
  ToolpathPtr read(readBack);

  PostHostJob job;
  const std::string definition = PostDataFile("e2e/ngc.spm");
  // Widens byte by byte, which gives the right name for an ASCII path.
  job.definition = std::u16string(definition.begin(), definition.end());
  job.clFiles = {dir.WideFile("op.cl")};
  job.nc = dir.WideFile("op.ngc");
  PostHostResult result;
  EXPECT_EQ(PostHostRun(job, &result), 0) << what;
  EXPECT_EQ(result.finished, 0) << what;
  const std::string nc = ReadBytes(dir.File("op.ngc"));
  std::string lower = nc;
  // The lambda takes an unsigned char because tolower is undefined for negative values.
  // Lower-casing lets one search find "NaN" and "NAN" too.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  EXPECT_EQ(lower.find("nan"), std::string::npos) << what;

  std::vector<POINT3_t> cl;
  // Walks the toolpath read back from the text, not op's own, so both sides of the comparison
  // start from the same file.
  for (const WalkedPoint& walked : WalkPositions(read.get())) {
    const auto round = [](double v) { return std::round(v * 1000.0) / 1000.0; };
    // Rounding comes before the repeat test: two points closer than the third decimal can show
    // look the same in the NC and have to merge here as well.
    const POINT3_t p{round(walked.point.x), round(walked.point.y), round(walked.point.z)};
    if (!cl.empty() && MathDistance(cl.back(), p) <= 1e-9) continue;
    cl.push_back(p);
  }
  const std::vector<POINT3_t> moves = NcEndpoints(nc);
  EXPECT_EQ(moves.size(), cl.size()) << what;
  int32_t off = 0;
  // Stops at the shorter list, since a differing count is a non-fatal failure and the loop still
  // runs.
  for (size_t i = 0; i < std::min(moves.size(), cl.size()); ++i) {
    // Allows one unit of the third decimal per axis, as a half may be rounded either way: 12.345
    // against 12.346 passes, 12.345 against 12.347 does not. The 1e-9 absorbs binary noise in the
    // difference.
    const bool apart = std::fabs(moves[i].x - cl[i].x) > 1e-3 + 1e-9 || std::fabs(moves[i].y - cl[i].y) > 1e-3 + 1e-9 ||
                       std::fabs(moves[i].z - cl[i].z) > 1e-3 + 1e-9;
    // The counter goes up for each point that is apart, but five at most are printed; the total is
    // tested after the loop.
    if (apart && off++ < 5) ADD_FAILURE() << what << " " << i;
  }
  EXPECT_EQ(off, 0) << what;

  const std::string rs274 = Rs274Path();
  if (!rs274.empty()) {
    WriteBytes(dir.File("tool.tbl"), "T1 P1 D0 Z0\n");
    // HOME points into the scratch directory so that the interpreter finds no settings of the
    // user, and input from /dev/null keeps it from waiting at a prompt.
    const std::string command =
        "cd '" + dir.Path() + "' && HOME=\"$PWD\" '" + rs274 + "' -t tool.tbl -g op.ngc > canon.txt 2> errors.txt < /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << what << ReadBytes(dir.File("errors.txt"));
    // The output is searched as well, so an error that is printed with exit status 0 still fails
    // the test.
    EXPECT_EQ(ReadBytes(dir.File("canon.txt")).find("ERROR"), std::string::npos) << what;
  }
  return read;
}

// The operation borrows the tool by raw pointer. In the test each ToolPtr is declared before its
// MopPtr, so the tool is destroyed after the operation that refers to it.
MopPtr Operation(const char16_t* name, TOOL_t* tool) {
  MopPtr op = MakeOperation(102, name, true, false);
  op->tool = tool;
  op->feeds->cutFeed = 600;
  op->feeds->plungeFeed = 200;
  op->feeds->spindleSpeed = 12000;
  // Zero origin and unit axes: CL coordinates are the part coordinates the curves are given in.
  const double origin[3] = {0, 0, 0};
  const double axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  CLS_t* out = nullptr;
  EXPECT_EQ(ClsBuildPrologue(1, name, u"T1", tool, origin, axes, &out), 0);
  op->toolpath = out;
  return op;
}

// The parameter blocks the three drivers share. Fields start at zero, so a test sets just what
// differs; sawSide, for one, stays 0 and the blade runs on the curve itself.
struct Blocks {
  CUTPARAMS_t cut{};
  ENGRETPARAMS_t engage{};
  CLEARANCEPARAMS_t clearance{};
  explicit Blocks(double clearanceZ) {
    cut.insideTolerance = kTol;
    cut.outsideTolerance = kTol;
    // Mode 1 follows the curves in their own direction. Mode 0 would run the saw passes and their
    // order backwards, and the expected list of the saw would no longer match.
    cut.cutMethod = 1;
    cut.cutType = ZKTAX_ZIG;
    engage.engageType = ZKTAX_ENGET_VERTICAL;
    engage.retractType = ZKTAX_ENGET_VERTICAL;
    clearance.mode = 3;
    // An absolute height, so it has to lie above the work of its operation: 150 over saw passes at
    // 98, 30 over a surface at 18, 20 over one at 0.
    clearance.absoluteZ = clearanceZ;
  }
};

// The word PANEL, 20 high with strokes 3 wide, as closed loops at z 0.
std::vector<letters::Loop> PanelLoops() {
  using letters::AddArc;
  using letters::Loop;
  using letters::Reversed;
  using letters::Shift;
  std::vector<Loop> loops;
  // The outer loop of the P, counterclockwise. Its arc of radius 6 about (8, 14) runs from (8, 8)
  // to (8, 20); the bowl's arc has radius 3 about the same centre, which leaves the stroke of 3.
  Loop p{{{0, 0, 0}, {3, 0, 0}, {3, 8, 0}}};
  AddArc(8, 14, 6, -90, 90, 0.5, &p.corners);
  p.corners.push_back({0, 20, 0});
  loops.push_back(p);
  Loop bowl{{{3, 11, 0}}};
  AddArc(8, 14, 3, -90, 90, 0.5, &bowl.corners);
  bowl.corners.push_back({3, 17, 0});
  // The bowl is built counterclockwise like the outer loop, then reversed so that the hole runs
  // the other way.
  loops.push_back(Reversed(bowl));
  const std::vector<Loop> abe = letters::AbeLoops();
  loops.push_back(Shift(abe[0], 16));
  loops.push_back(Shift(abe[1], 16));
  loops.push_back(Shift({{{0, 0, 0}, {3, 0, 0}, {3, 14, 0}, {9, 0, 0}, {12, 0, 0}, {12, 20, 0}, {9, 20, 0}, {9, 6, 0},
                          {3, 20, 0}, {0, 20, 0}}},
                        34));
  // Takes the letter back by 32, its place in the borrowed word, and sets it at 50, after the N
  // that spans 34 to 46.
  loops.push_back(Shift(abe[5], 50 - 32));
  loops.push_back(Shift({{{0, 0, 0}, {10, 0, 0}, {10, 3, 0}, {3, 3, 0}, {3, 20, 0}, {0, 20, 0}}}, 64));
  return loops;
}

// The XY distance to the rounded rectangle of the half sizes and corner
// radius about the centre.
double RoundedBoxDistance(const POINT3_t& p, double cx, double cy, double hx, double hy, double r) {
  // Works in one quadrant by symmetry, measured from the inner box whose corners are the arc
  // centres; r must not exceed hx or hy. For the gasket (centre 50, 30, half sizes 50 and 30, r 8)
  // the point (100, 30) gives qx = 50 - 42 = 8 and qy = -22.
  const double qx = std::fabs(p.x - cx) - (hx - r);
  const double qy = std::fabs(p.y - cy) - (hy - r);
  const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  // The signed distance without its sign, so points inside count as strays too. (100, 30) gives 8
  // + 0 - 8 = 0; the centre (50, 30) gives 0 - 22 - 8 = -30, hence 30.
  return std::fabs(outside + std::min(std::max(qx, qy), 0.0) - r);
}

}  // namespace

TEST(Path2AxisSawPosted, PanelWordAndGasket) {
  // The saw: a 600 x 400 x 18 panel cut to 580 x 380 through its depth of
  // 20 by a blade of 200 diameter and 4 thick; the curve marks the floor.
  ToolPtr saw = MakeSawTool(100, 150, 1, 0, 0);
  // The thickness has to exceed the tolerance even with the blade on the curve: the saw driver
  // refuses a tolerance equal to it with -68.
  static_cast<CSawTool*>(saw->specific)->SetThickness(4);
  MopPtr sawOp = Operation(u"SAW", saw.get());
  TraceListPtr cut(TraceListFromTraces(
      {TraceFromPoints({{10, 10, -2}, {590, 10, -2}, {590, 390, -2}, {10, 390, -2}, {10, 10, -2}})}));
  Blocks sawBlocks(150);
  // totalDepth sets the chord that trims the pass ends, while roughDepth over stepdownDistance
  // sets the levels: 20 / 20 is a single one.
  sawBlocks.cut.totalDepth = 20;
  sawBlocks.cut.zPlacementMode = 1;
  sawBlocks.cut.roughDepth = 20;
  sawBlocks.cut.stepdownDistance = 20;
  ASSERT_EQ(Path2AxisSawMachining(nullptr, nullptr, nullptr, nullptr, saw.get(), &sawBlocks.cut, &sawBlocks.engage,
                                  &sawBlocks.clearance, nullptr, cut.get(), nullptr, sawOp->toolpath),
            0);
  std::string sawCl;
  ToolpathPtr sawRead = PostAndCompare(sawOp.get(), "saw", &sawCl);
  ASSERT_NE(sawRead, nullptr);
  // Each pass ends c/2 = 60 short of its line's ends (c = 2 sqrt(100^2 - 80^2)),
  // blade centre 100 above the floor; a rotation record goes before each cut.
  const double z = -2 + 100;
  // With half a chord of 60, the line from x 10 to 590 becomes 70 to 530, and the one from y 10 to
  // 390 becomes 70 to 330. Order and direction follow the closed curve.
  const std::vector<std::pair<POINT3_t, POINT3_t>> expected = {
      {{70, 10, z}, {530, 10, z}}, {{590, 70, z}, {590, 330, z}}, {{530, 390, z}, {70, 390, z}},
      {{10, 330, z}, {10, 70, z}}};
  std::vector<std::vector<POINT3_t>> cuts;
  int32_t code = -1;
  for (CLSToolOp_t* record : RingNodes(sawOp->toolpath->records)) {
    if (record->type == CLS_COLOR) {
      code = ClsRecordColorCode(record);
      // A CUT marker opens a new group, so the back() below has a group to refer to whenever the
      // code is CUT.
      if (code == CLS_MOTION_CUT) cuts.emplace_back();
    }
    if ((record->type == CLS_GOTO || record->type == CLS_GOTOAXIS) && code == CLS_MOTION_CUT) {
      cuts.back().push_back(RecordPoint(record));
    }
  }
  ASSERT_EQ(cuts.size(), expected.size());
  for (size_t i = 0; i < cuts.size(); ++i) {
    // These points come from the driver's records, not from the text, so 1e-9 holds; the text
    // check below needs 1e-3.
    ExpectPointNear(cuts[i].front(), expected[i].first, 1e-9, "saw start");
    ExpectPointNear(cuts[i].back(), expected[i].second, 1e-9, "saw end");
  }
  // In the CL, a rotation record before every descent to the cut.
  int32_t turnedCuts = 0;
  int32_t rotations = 0;
  bool pending = false;
  bool atDepth = false;
  std::istringstream lines(sawCl);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("ROTAXIS/", 0) == 0) {
      ++rotations;
      pending = true;
    }
    if (line.rfind("GOTO/", 0) != 0) continue;
    // Takes the number after the last comma as Z, which holds for GOTO lines of three coordinates.
    const bool deep = std::fabs(std::stod(line.substr(line.rfind(',') + 1)) - z) <= 1e-3;
    // Counts the step from above to cutting depth, and just when a rotation came since the last
    // descent. After ROTAXIS, a GOTO at 150 changes nothing, the first at 98 counts and clears
    // pending, and further ones at 98 are the same pass. One rotation thus cannot vouch for two
    // cuts.
    if (deep && !atDepth && pending) ++turnedCuts;
    if (deep && !atDepth) pending = false;
    atDepth = deep;
  }
  EXPECT_EQ(rotations, 4);
  EXPECT_EQ(turnedCuts, 4);

  // The word engraved 0.5 deep in two levels with a 60-degree V tool.
  MILLTOOL_t* vee = nullptr;
  ASSERT_EQ(MToolCreate(u"Vee", 1, 0, 0, 6, 30, 30, 0, 0, 0, MILL_TAPER_POINT, 0, 0, 6, 0, nullptr, &vee), 0);
  TOOL_t* madeVee = nullptr;
  ASSERT_EQ(ToolCreate(TOOLKIND_MILL, vee, &madeVee, nullptr), 0);
  ToolPtr veeTool(madeVee);
  MopPtr engraveOp = Operation(u"ENGRAVE", veeTool.get());
  const std::vector<letters::Loop> loops = PanelLoops();
  std::vector<std::vector<POINT3_t>> outlines;
  std::vector<TRACE_t*> letterTraces;
  for (const letters::Loop& loop : loops) {
    std::vector<POINT3_t> points = loop.corners;
    // Doubles the word to 40 high with strokes of 6 and sets it on the panel's top, 18 = floor -2
    // + depth 20. The corner (3, 8) lands at (106, 166, 18).
    for (POINT3_t& p : points) p = {100 + 2 * p.x, 150 + 2 * p.y, 18};
    // The loops do not repeat their first corner; a closed trace does.
    points.push_back(points.front());
    outlines.push_back(points);
    letterTraces.push_back(TraceFromPoints(points));
  }
  TraceListPtr word(TraceListFromTraces(letterTraces));
  Blocks engraveBlocks(30);
  engraveBlocks.cut.roughDepth = 0.5;
  // 0.5 / 0.25 gives two levels, at Z 17.75 and 17.5.
  engraveBlocks.cut.stepdownDistance = 0.25;
  ASSERT_EQ(Path2AxisEngraveMachine(nullptr, nullptr, nullptr, nullptr, veeTool.get(), &engraveBlocks.cut,
                                    &engraveBlocks.engage, &engraveBlocks.clearance, word.get(), nullptr,
                                    engraveOp->toolpath),
            0);
  ToolpathPtr engraveRead = PostAndCompare(engraveOp.get(), "engrave");
  ASSERT_NE(engraveRead, nullptr);
  const std::vector<POINT3_t> engraved = CutPositions(engraveOp->toolpath);
  // Fatal, because the minimum taken below would dereference the end of an empty list.
  ASSERT_FALSE(engraved.empty());
  int32_t strays = 0;
  for (const POINT3_t& p : engraved) {
    // strays goes up for bad points alone and limits the output to five; the first one already
    // fails the test, so the count needs no check of its own.
    if ((letters::DistanceToOutline(outlines, p) > kTol || p.z < 17.5 - 1e-3) && strays++ < 5) {
      ADD_FAILURE() << "engraved at " << p.x << " " << p.y << " " << p.z;
    }
  }
  // The loop bounds the depth from below; this shows that the last level is reached.
  EXPECT_NEAR(std::min_element(engraved.begin(), engraved.end(), [](auto& a, auto& b) { return a.z < b.z; })->z, 17.5,
              1e-3);

  // The gasket: a 100 x 60 outline with R8 corners and four bolt circles of
  // 8 diameter made of short lines, cut by a two-edged knife in two passes.
  auto* knife = new CKnifeTool();
  knife->SetWidth(1);
  knife->SetBladeLength(10);
  knife->SetBladeOffset(0);
  knife->SetTwoEdged(true);
  const std::shared_ptr<CToolOwner> owner = std::make_shared<Owner>();
  TOOL_t* madeKnife = nullptr;
  ASSERT_EQ(ToolCreate(TOOLKIND_SPECIFIC, static_cast<CSpecificTool*>(knife), &madeKnife, owner), 0);
  ToolPtr knifeTool(madeKnife);
  MopPtr knifeOp = Operation(u"GASKET", knifeTool.get());
  // The offset of an arc's middle from its centre, at 45 degrees: 5.657. For the centre (92, 8)
  // the middle is (97.657, 2.343). The flag a marks these middle points, at indices 2, 5, 8 and
  // 11, between the two arc ends.
  const double s = 8 * std::sqrt(0.5);
  const int32_t a = TRACEVTX_ARC_INTERIOR;
  std::vector<TRACE_t*> gasket = {TraceFromPoints({{8, 0, 0},
                                                   {92, 0, 0},
                                                   {92 + s, 8 - s, 0},
                                                   {100, 8, 0},
                                                   {100, 52, 0},
                                                   {92 + s, 52 + s, 0},
                                                   {92, 60, 0},
                                                   {8, 60, 0},
                                                   {8 - s, 52 + s, 0},
                                                   {0, 52, 0},
                                                   {0, 8, 0},
                                                   {8 - s, 8 - s, 0},
                                                   {8, 0, 0}},
                                                  {0, 0, a, 0, 0, a, 0, 0, a, 0, 0, a, 0})};
  const std::vector<POINT3_t> bolts = {{15, 15, 0}, {85, 15, 0}, {15, 45, 0}, {85, 45, 0}};
  for (const POINT3_t& c : bolts) {
    std::vector<POINT3_t> points;
    for (int32_t i = 0; i <= 48; ++i) {
      // The remainder makes the last angle exactly 0, so the last point equals the first; sin(2
      // pi) in floating point is not quite 0. With 48 sides a chord's middle lies 4 (1 - cos 3.75
      // deg) = 0.0086 inside the circle, still within kTol of the true circle checked below.
      const double angle = 2 * MATH_PI * (i % 48) / 48;
      points.push_back({c.x + 4 * std::cos(angle), c.y + 4 * std::sin(angle), 0});
    }
    gasket.push_back(TraceFromPoints(points));
  }
  TraceListPtr gasketCurves(TraceListFromTraces(gasket));
  Blocks knifeBlocks(20);
  knifeBlocks.cut.totalDepth = 2;
  // Two passes by count here, not by distance. Neighbouring circle segments turn by 360 / 48 = 7.5
  // degrees, well under the cornerAngle of 30.
  knifeBlocks.cut.stepdownCount = 2;
  knifeBlocks.cut.cornerAngle = 30;
  ASSERT_EQ(Path2AxisKnifeMachining(nullptr, nullptr, nullptr, nullptr, knifeTool.get(), &knifeBlocks.cut,
                                    &knifeBlocks.engage, &knifeBlocks.clearance, gasketCurves.get(), nullptr, 1,
                                    knifeOp->toolpath),
            0);
  ToolpathPtr knifeRead = PostAndCompare(knifeOp.get(), "knife");
  ASSERT_NE(knifeRead, nullptr);
  const std::vector<POINT3_t> knifed = CutPositions(knifeOp->toolpath);
  ASSERT_FALSE(knifed.empty());
  strays = 0;
  for (const POINT3_t& p : knifed) {
    double d = RoundedBoxDistance(p, 50, 30, 50, 30, 8);
    // A point has to lie on one of the five curves, so the nearest one decides.
    for (const POINT3_t& c : bolts) d = std::min(d, std::fabs(std::hypot(p.x - c.x, p.y - c.y) - 4));
    if (d > kTol && strays++ < 5) ADD_FAILURE() << "knife at " << p.x << " " << p.y << " " << p.z << " off " << d;
  }
}
