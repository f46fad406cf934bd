// A part cut out of a 10 mm sheet on the way to NC code: a 120 x 80 outline
// with R5 corners profiled outside with four bridges, a clamp kept clear, a
// 20 mm hole profiled inside; written as CL text, read back and posted
// through the NC definition and read by LinuxCNC's interpreter where it is
// installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cls_fixture.h"
#include "clsoutput.h"
#include "clsprologue.h"
#include "clsread.h"
#include "mopparams.h"
#include "nc_program.h"
#include "operation_fixture.h"
#include "path2axisprofilemachine.h"
#include "post_fixture.h"
#include "post_host.h"
#include "scratch_dir.h"
#include "tavoid.h"
#include "toolpath_walk_fixture.h"
#include "trace_fixture.h"
#include "ustr.h"

namespace {

using Polygon = std::vector<POINT3_t>;

// Given to the cutter as both inside and outside tolerance; the radius checks in the sheet test
// allow 0.02, twice this.
constexpr double kTol = 0.01;
constexpr double kPi = 3.14159265358979323846;
// The tool radius. The tools are built with twice this as diameter, and the tool table lines
// repeat it as a literal D6, so a new value has to be carried over there as well.
constexpr double kRadius = 3.0;

// A rectangle with rounded corners, counter-clockwise, each corner in pieces.
Polygon RoundedRectangle(double x0, double y0, double x1, double y1, double r, int pieces) {
  Polygon points;
  // Corner centres in counter-clockwise order from the lower right. The straight sides are never
  // generated: they arise between the last point of one corner and the first of the next.
  const double cx[4] = {x1 - r, x1 - r, x0 + r, x0 + r};
  const double cy[4] = {y0 + r, y1 - r, y1 - r, y0 + r};
  for (int corner = 0; corner < 4; ++corner) {
    // Corner 0 starts at -90 degrees and each further corner 90 degrees later, so corner 2 (upper
    // left) sweeps from 90 to 180. Both ends of a sweep are included, giving pieces + 1 points per
    // corner: 28 for six pieces.
    const double from = (corner * 90.0 - 90.0) * kPi / 180.0;
    for (int i = 0; i <= pieces; ++i) {
      const double a = from + 0.5 * kPi * i / pieces;
      points.push_back({cx[corner] + r * std::cos(a), cy[corner] + r * std::sin(a), 0});
    }
  }
  return points;
}

// Counter-clockwise points on the circle, starting at angle 0. The start is not repeated at the
// end, since DistanceTo and Inside close the polygon themselves; Closed adds the repeat for the
// traces.
Polygon CirclePolygon(double cx, double cy, double r, int pieces) {
  Polygon points;
  for (int i = 0; i < pieces; ++i) {
    const double a = 2.0 * kPi * i / pieces;
    points.push_back({cx + r * std::cos(a), cy + r * std::sin(a), 0});
  }
  return points;
}

// Works on a copy, so the caller's polygon stays open for the distance and side checks. The
// polygon must not be empty, as front() needs a first point.
TRACE_t* Closed(const Polygon& polygon) {
  Polygon points = polygon;
  points.push_back(polygon.front());
  return TraceFromPoints(points);
}

// Distance to the nearest edge, the closing edge included. It has no sign, so the side has to be
// asked of Inside. An empty polygon gives 1e300.
double DistanceTo(const POINT3_t& p, const Polygon& polygon) {
  double least = 1e300;
  for (size_t i = 0; i < polygon.size(); ++i) {
    const POINT3_t& a = polygon[i];
    const POINT3_t& b = polygon[(i + 1) % polygon.size()];
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double len = dx * dx + dy * dy;
    // t is the foot of the perpendicular as a fraction of the edge, clamped so that a point beyond
    // an end is measured to that end. Two equal neighbouring points have no direction and count as
    // a single point, which avoids a division by zero.
    const double t = len > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len, 0.0, 1.0) : 0.0;
    least = std::min(least, std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy));
  }
  return least;
}

// Even-odd rule: a ray towards +x flips the answer at each edge it crosses. For (60, -5) and the
// sheet test's clamp, only the side at x = 80 lies to the right, so one flip says inside. An empty
// polygon gives false.
bool Inside(const POINT3_t& p, const Polygon& polygon) {
  bool inside = false;
  for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
    const POINT3_t& a = polygon[i];
    const POINT3_t& b = polygon[j];
    // The first comparison lets through only edges with ends on different sides of the ray's
    // height. It also keeps horizontal edges away from the division, where b.y - a.y would be
    // zero.
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) inside = !inside;
  }
  return inside;
}

// The summed length of the interpreter's feed moves.
double FeedLength(const std::string& canon) {
  double length = 0.0;
  bool have = false;
  double last[3] = {0, 0, 0};
  std::istringstream lines(canon);
  std::string line;
  while (std::getline(lines, line)) {
    // Rapids are parsed too but add no length: they only move the point the next feed is measured
    // from. Other lines are skipped and leave that point alone.
    const size_t open = line.find("STRAIGHT_FEED(");
    const bool traverse = line.find("STRAIGHT_TRAVERSE(") != std::string::npos;
    if (open == std::string::npos && !traverse) continue;
    std::string args = line.substr(line.find('(') + 1);
    for (char& ch : args) {
      // With commas and the bracket blanked the arguments read as plain numbers; only the first
      // three, X, Y and Z, are used.
      if (ch == ',' || ch == ')') ch = ' ';
    }
    std::istringstream in(args);
    double v[3] = {0, 0, 0};
    in >> v[0] >> v[1] >> v[2];
    // The first move has no known start, so it only sets the position. A traverse to (0, 0, 5)
    // followed by a feed to (0, 0, -1) adds 6.
    if (open != std::string::npos && have) length += std::sqrt(std::pow(v[0] - last[0], 2) + std::pow(v[1] - last[1], 2) + std::pow(v[2] - last[2], 2));
    std::copy(v, v + 3, last);
    have = true;
  }
  return length;
}

// The end points of the NC's motion blocks (G00 to G03), the axes modal.
std::vector<POINT3_t> NcEndPoints(const std::vector<std::string>& lines) {
  std::vector<POINT3_t> ends;
  // Carries each axis from block to block: "G01 X10 Y5 Z-2.5" followed by "X20" gives the ends
  // (10, 5, -2.5) and (20, 5, -2.5).
  double at[3] = {0, 0, 0};
  bool motion = false;
  for (const std::string& line : lines) {
    std::istringstream words(line);
    std::string word;
    bool moved = false;
    while (words >> word) {
      // Once a motion code has been seen the flag stays set, because later blocks may hold axis
      // words alone. Axis words before that update the position but yield no end point.
      if (word == "G00" || word == "G01" || word == "G02" || word == "G03") motion = true;
      // The index in "XYZ" is also the index into the position array.
      const size_t axis = std::string("XYZ").find(word[0]);
      if (axis == std::string::npos || word.size() < 2) continue;
      at[axis] = std::strtod(word.c_str() + 1, nullptr);
      moved = true;
    }
    if (moved && motion) ends.push_back({at[0], at[1], at[2]});
  }
  return ends;
}

}  // namespace

TEST(Path2AxisProfilePosted, SheetPartWithBridgesClampAndHole) {
  const Polygon outline = RoundedRectangle(0, 0, 120, 80, 5, 6);
  const Polygon hole = CirclePolygon(60, 40, 10, 48);
  // 2 below the outline: grown by the tool radius it takes a stretch of the
  // outline's bottom edge away.
  const Polygon clamp = {{40, -20, 0}, {80, -20, 0}, {80, -2, 0}, {40, -2, 0}};
  // An origin at zero and unit axes leave the toolpath in the coordinates of the polygons, so
  // positions can be compared with them directly.
  const double origin[3] = {0, 0, 0};
  const double axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const std::string rs274 = Rs274Path();
  PostPlainEnvironment environment;
  ScratchDir dir;
  {
    ToolPtr tool = MakeMillTool({.diameter = 2 * kRadius, .fluteLength = 30, .overallLength = 60});
    MopPtr op = MakeOperation(102, u"SHEET", true, false);
    // The operation holds a plain pointer to the tool. The tool is declared first and is therefore
    // destroyed after the operation.
    op->tool = tool.get();
    op->feeds->cutFeed = 600;
    op->feeds->plungeFeed = 200;
    op->feeds->approachFeed = 300;
    op->feeds->engageFeed = 300;
    op->feeds->retractFeed = 500;
    op->feeds->departFeed = 500;
    op->feeds->transferFeed = 3000;
    op->feeds->spindleSpeed = 12000;
    CLS_t* made = nullptr;
    ASSERT_EQ(ClsBuildPrologue(1, u"SHEET", u"T1", tool.get(), origin, axes, &made), 0);
    // The toolpath made by the prologue is the one handed to the machining call as its last
    // argument, so it has to be in place before that call.
    op->toolpath = made;

    CUTPARAMS_t cut{};
    cut.insideTolerance = kTol;
    cut.outsideTolerance = kTol;
    // 10 deep in steps of 2.5 makes four levels.
    cut.roughDepth = 10.0;
    cut.stepdownDistance = 2.5;
    cut.cutDirection = 0x10;  // outer loops cut outside, holes inside
    cut.regionFirst = 1;
    cut.bridgeFlags = 1;
    cut.bridgeCount = 4;
    cut.bridgeLength = 4.0;
    cut.bridgeHeight = 2.0;
    ENGRETPARAMS_t engret{};
    CLEARANCEPARAMS_t clearance{};
    clearance.mode = 3;
    clearance.absoluteZ = 15;
    TRACELISTNODE_t* list = TraceListFromTraces({Closed(outline), Closed(hole)});
    TRACELISTNODE_t* avoid = TraceListFromTraces({Closed(clamp)});
    // The clamp is marked while it is still a list of its own; once joined with the outline and
    // the hole it could no longer be marked apart from them.
    TaAvoidMarkList(avoid);
    BsListConcat(avoid, &list);
    TraceListPtr regions(list);
    const int32_t rc = Path2AxisProfileMachine(nullptr, 35, 0, nullptr, nullptr, nullptr, tool->mill, &cut, &engret,
                                               &clearance, nullptr, &list, nullptr, op->toolpath);
    // The call receives the address of list and may change its head. The old pointer is released
    // without freeing and the current head taken over, and only then is rc asserted, so that an
    // early return still frees the right list.
    regions.release();
    regions.reset(list);
    ASSERT_EQ(rc, 0);

    // Every cutting point keeps r from its boundary on the side the nesting
    // gives (exactly r but at the ends the clamp cut) and keeps clear of the
    // clamp.
    int32_t checked = 0;
    int32_t atRadius = 0;
    for (const POINT3_t& p : CutPositions(op->toolpath)) {
      // Moves at or above the sheet's top, z = 0, are no cuts and are left out.
      if (p.z > -1e-6) continue;
      // The tool centre runs 7 from the hole's centre (10 less 3), while the passes around the
      // outline stay at least 43 away (40 plus 3), so a limit of 20 tells the two apart.
      const bool nearHole = std::hypot(p.x - 60, p.y - 40) < 20;
      const double d = nearHole ? DistanceTo(p, hole) : DistanceTo(p, outline);
      ++checked;
      if (std::fabs(d - kRadius) <= 0.02) ++atRadius;
      EXPECT_GE(d, kRadius - 0.02) << p.x << " " << p.y << " " << p.z;
      // The distance alone would accept either side of the outline: its own passes have to lie
      // outside it, those of the hole inside.
      EXPECT_EQ(Inside(p, outline), nearHole) << p.x << " " << p.y;
      EXPECT_FALSE(Inside(p, clamp)) << p.x << " " << p.y;
      // Along the bottom edge the tool centre runs at y = -3, which is within the clamp's height.
      // With a radius of 3 the stretch from about x = 37 to x = 83 has to be missing.
      EXPECT_GE(DistanceTo(p, clamp), kRadius - 0.02) << p.x << " " << p.y;
    }
    // Guards against a toolpath with hardly any cuts, for which the checks in the loop would pass
    // unnoticed.
    EXPECT_GT(checked, 100);
    EXPECT_GT(atRadius, checked * 9 / 10);

    const std::string stem = "sheet";
    FILE* file = UStrFOpen(dir.WideFile(stem + ".cl").c_str(), u"w");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ClsWriteOperationCl(1, 1, 0, 0, nullptr, 0, 0, 0, nullptr, nullptr, op.get(), nullptr, file), 0);
    // Closing writes out what is still buffered, before the same file is opened for reading.
    std::fclose(file);
    FILE* in = UStrFOpen(dir.WideFile(stem + ".cl").c_str(), u"r");
    ASSERT_NE(in, nullptr);
    CLS_t* readBack = nullptr;
    const int32_t readStatus = ClsReadClText(in, &readBack);
    std::fclose(in);
    ASSERT_GE(readStatus, 0);
    // The toolpath read back only proves that the text can be read; posting below starts from the
    // .cl file itself.
    ToolpathPtr read(readBack);
    EXPECT_GT(WalkPositions(read.get()).size(), 100u);

    PostHostJob job;
    job.definition = Widen(PostDataFile("e2e/ngc.spm"));
    job.clFiles = {dir.WideFile(stem + ".cl")};
    job.nc = dir.WideFile(stem + ".ngc");
    PostHostResult result;
    ASSERT_EQ(PostHostRun(job, &result), 0) << result.prepared << " " << result.posted;
    EXPECT_EQ(result.finished, 0);
    const std::string nc = ReadBytes(dir.File(stem + ".ngc"));
    const std::vector<std::string> lines = SplitLines(nc);
    // A coordinate that is not a number would be printed as this text.
    EXPECT_EQ(nc.find("nan"), std::string::npos);
    EXPECT_GT(lines.size(), 100u);
    if (!rs274.empty()) {
      WriteBytes(dir.File("tool.tbl"), "T1 P1 D6 Z0\n");
      // The program runs inside the scratch directory, with HOME there too, so relative names
      // resolve and the user's own home is not used. Input from /dev/null keeps it from waiting at
      // a prompt, and the error text is kept for the failure message.
      const std::string command = "cd '" + dir.Path() + "' && HOME=\"$PWD\" '" + rs274 + "' -t tool.tbl -g " + stem +
                                  ".ngc > canon.txt 2> errors.txt < /dev/null";
      EXPECT_EQ(std::system(command.c_str()), 0) << ReadBytes(dir.File("errors.txt"));
      const std::string canon = ReadBytes(dir.File("canon.txt"));
      EXPECT_NE(canon.find("PROGRAM_END()"), std::string::npos) << canon;
      // The interpreter's feed moves run the toolpath's cutting length (the
      // plunges and tab moves are feed moves too).
      double clLength = 0.0;
      const std::vector<POINT3_t> cuts = CutPositions(op->toolpath);
      // Sums the distances between consecutive points, so the straight gap from the end of one
      // pass to the start of the next is counted too.
      for (size_t i = 1; i < cuts.size(); ++i) clLength += MathDistance(cuts[i - 1], cuts[i]);
      EXPECT_GT(FeedLength(canon), clLength * 0.9);
    }
  }
}

// A plain outline profiled in four levels with arc lead-ins and lead-outs,
// on every level and on the first and last only: the posted NC reaches every
// cutting position of every level, the lead arcs' ends included.
TEST(Path2AxisProfilePosted, ArcLeadsKeepEveryLevel) {
  const Polygon outline = RoundedRectangle(0, 0, 60, 40, 5, 6);
  const double origin[3] = {0, 0, 0};
  const double axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  PostPlainEnvironment environment;
  for (const int32_t everyPass : {1, 0}) {
    SCOPED_TRACE(everyPass);
    // A fresh directory for each setting, so the second run cannot pick up files of the first.
    ScratchDir dir;
    ToolPtr tool = MakeMillTool({.diameter = 2 * kRadius, .fluteLength = 30, .overallLength = 60});
    MopPtr op = MakeOperation(102, u"LEADS", true, false);
    op->tool = tool.get();
    op->feeds->cutFeed = 600;
    op->feeds->plungeFeed = 200;
    op->feeds->engageFeed = 300;
    op->feeds->retractFeed = 500;
    op->feeds->transferFeed = 3000;
    op->feeds->spindleSpeed = 12000;
    CLS_t* made = nullptr;
    ASSERT_EQ(ClsBuildPrologue(1, u"LEADS", u"T1", tool.get(), origin, axes, &made), 0);
    op->toolpath = made;

    CUTPARAMS_t cut{};
    cut.insideTolerance = kTol;
    cut.outsideTolerance = kTol;
    cut.roughDepth = 10.0;
    cut.stepdownDistance = 2.5;
    cut.cutDirection = 0x10;
    ENGRETPARAMS_t engret{};
    engret.entryMode = 1;
    engret.engageType = 5;
    engret.engageArcRadius = 4;
    engret.profileExitMode = 1;
    engret.retractType = 5;
    engret.retractArcRadius = 4;
    engret.leadsOnEveryPass = everyPass;
    CLEARANCEPARAMS_t clearance{};
    clearance.mode = 3;
    clearance.absoluteZ = 15;
    TRACELISTNODE_t* list = TraceListFromTraces({Closed(outline)});
    TraceListPtr regions(list);
    const int32_t rc = Path2AxisProfileMachine(nullptr, 35, 0, nullptr, nullptr, nullptr, tool->mill, &cut, &engret,
                                               &clearance, nullptr, &list, nullptr, op->toolpath);
    regions.release();
    regions.reset(list);
    ASSERT_EQ(rc, 0);

    std::vector<POINT3_t> cuts;
    std::vector<double> levels;
    for (const POINT3_t& p : CutPositions(op->toolpath)) {
      if (p.z > -1e-6) continue;
      cuts.push_back(p);
      // Collects the distinct depths; values within 1e-6 count as the same level.
      if (std::none_of(levels.begin(), levels.end(), [&](double z) { return std::fabs(z - p.z) < 1e-6; })) {
        levels.push_back(p.z);
      }
    }
    EXPECT_EQ(levels.size(), 4u);

    FILE* file = UStrFOpen(dir.WideFile("leads.cl").c_str(), u"w");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ClsWriteOperationCl(1, 1, 0, 0, nullptr, 0, 0, 0, nullptr, nullptr, op.get(), nullptr, file), 0);
    std::fclose(file);
    // The lead arcs (radius 4, the corners have 3) are in the CL.
    int32_t leadArcs = 0;
    for (const std::string& line : SplitLines(ReadBytes(dir.File("leads.cl")))) {
      // The line has to start with CIRCLE/ and end in the radius. The comma belongs to the nine
      // characters compared, so a radius of 14.000000 does not match, and the size test keeps
      // substr from starting before the line.
      if (line.rfind("CIRCLE/", 0) == 0 && line.size() > 9 && line.substr(line.size() - 9) == ",4.000000") ++leadArcs;
    }
    // Four levels with a lead-in and a lead-out each make 8 arcs; otherwise there is one lead-in
    // at the first level and one lead-out at the last.
    EXPECT_EQ(leadArcs, everyPass != 0 ? 8 : 2);

    PostHostJob job;
    job.definition = Widen(PostDataFile("e2e/ngc.spm"));
    job.clFiles = {dir.WideFile("leads.cl")};
    job.nc = dir.WideFile("leads.ngc");
    PostHostResult result;
    ASSERT_EQ(PostHostRun(job, &result), 0) << result.prepared << " " << result.posted;
    EXPECT_EQ(result.finished, 0);
    const std::vector<POINT3_t> ends = NcEndPoints(SplitLines(ReadBytes(dir.File("leads.ngc"))));
    int32_t missing = 0;
    for (const POINT3_t& p : cuts) {
      // Compares by place, not by order: a cutting position passes if some NC end point lies
      // within 0.002 of it.
      if (std::any_of(ends.begin(), ends.end(), [&](const POINT3_t& e) { return MathDistance(e, p) < 0.002; })) continue;
      // Names the first five missing points and only counts the rest, which keeps a broken run
      // readable.
      if (++missing <= 5) ADD_FAILURE() << "not in the NC: " << p.x << " " << p.y << " " << p.z;
    }
    EXPECT_EQ(missing, 0);
    // The interpreter reads the whole program: an arc block it refuses would
    // end its run there.
    const std::string rs274 = Rs274Path();
    if (!rs274.empty()) {
      WriteBytes(dir.File("tool.tbl"), "T1 P1 D6 Z0\n");
      const std::string command = "cd '" + dir.Path() + "' && HOME=\"$PWD\" '" + rs274 +
                                  "' -t tool.tbl -g leads.ngc > canon.txt 2> errors.txt < /dev/null";
      EXPECT_EQ(std::system(command.c_str()), 0) << ReadBytes(dir.File("errors.txt"));
      const std::string canon = ReadBytes(dir.File("canon.txt"));
      EXPECT_NE(canon.find("PROGRAM_END()"), std::string::npos) << canon;
      // Leaves off the first letter so that both "Error" and "error" are found.
      EXPECT_EQ(ReadBytes(dir.File("errors.txt")).find("rror"), std::string::npos) << ReadBytes(dir.File("errors.txt"));
      double clLength = 0.0;
      // Here cuts holds only positions below z = 0, unlike the sum in the sheet test.
      for (size_t i = 1; i < cuts.size(); ++i) clLength += MathDistance(cuts[i - 1], cuts[i]);
      EXPECT_GT(FeedLength(canon), clLength * 0.9);
    }
  }
}

// With the compensation flag every pass is cut under cutter compensation:
// G41 or G42 comes before its first cut (on the approach) and G40 with its
// departure move, the compensation cancelled on the way out; no other move
// across at depth runs uncompensated (the plunge is straight down) and no
// rapid compensated.
TEST(Path2AxisProfilePosted, CompensationCodesFrameEveryPass) {
  const Polygon outline = RoundedRectangle(0, 0, 60, 40, 5, 6);
  const Polygon hole = CirclePolygon(30, 20, 8, 48);
  const double origin[3] = {0, 0, 0};
  const double axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  PostPlainEnvironment environment;
  ScratchDir dir;
  ToolPtr tool = MakeMillTool({.diameter = 2 * kRadius, .fluteLength = 30, .overallLength = 60});
  MopPtr op = MakeOperation(102, u"CUTCOM", true, false);
  op->tool = tool.get();
  op->feeds->cutFeed = 600;
  op->feeds->plungeFeed = 200;
  op->feeds->approachFeed = 300;
  op->feeds->engageFeed = 300;
  op->feeds->retractFeed = 500;
  op->feeds->departFeed = 500;
  op->feeds->transferFeed = 3000;
  op->feeds->spindleSpeed = 12000;
  CLS_t* made = nullptr;
  ASSERT_EQ(ClsBuildPrologue(1, u"CUTCOM", u"T1", tool.get(), origin, axes, &made), 0);
  op->toolpath = made;

  CUTPARAMS_t cut{};
  cut.insideTolerance = kTol;
  cut.outsideTolerance = kTol;
  // Two levels of 2.5 in each of two regions make the four passes counted at the end.
  cut.roughDepth = 5.0;
  cut.stepdownDistance = 2.5;
  cut.cutDirection = 0x10;
  cut.regionFirst = 1;
  cut.compensationOn = 1;
  ENGRETPARAMS_t engret{};
  engret.entryMode = 1;
  engret.engageType = 5;
  // The hole's tool centre path has a radius of 5 (8 less 3), so an arc of radius 4 is still
  // smaller than the circle it leads into.
  engret.engageArcRadius = 4;
  engret.profileExitMode = 1;
  engret.retractType = 5;
  engret.retractArcRadius = 4;
  // Each pass needs leads of its own, or the codes could not open and close once per pass.
  engret.leadsOnEveryPass = 1;
  // Straight approach and departure moves switch the compensation on and off.
  engret.approachType = 3;
  engret.approachLength = 2;
  engret.departureType = 3;
  engret.departureLength = 2;
  CLEARANCEPARAMS_t clearance{};
  clearance.mode = 3;
  clearance.absoluteZ = 15;
  TRACELISTNODE_t* list = TraceListFromTraces({Closed(outline), Closed(hole)});
  TraceListPtr regions(list);
  const int32_t rc = Path2AxisProfileMachine(nullptr, 35, 0, nullptr, nullptr, nullptr, tool->mill, &cut, &engret,
                                             &clearance, nullptr, &list, nullptr, op->toolpath);
  regions.release();
  regions.reset(list);
  ASSERT_EQ(rc, 0);

  FILE* file = UStrFOpen(dir.WideFile("cutcom.cl").c_str(), u"w");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ClsWriteOperationCl(1, 1, 0, 0, nullptr, 0, 0, 0, nullptr, nullptr, op.get(), nullptr, file), 0);
  std::fclose(file);
  PostHostJob job;
  job.definition = Widen(PostDataFile("e2e/ngc.spm"));
  job.clFiles = {dir.WideFile("cutcom.cl")};
  job.nc = dir.WideFile("cutcom.ngc");
  PostHostResult result;
  ASSERT_EQ(PostHostRun(job, &result), 0) << result.prepared << " " << result.posted;
  const std::string nc = ReadBytes(dir.File("cutcom.ngc"));
  const std::vector<std::string> lines = SplitLines(nc);

  // Walk the blocks: compensation on from G41/G42 to G40; each pass (two
  // regions, two levels each) opens once and closes once.
  auto has = [](const std::string& line, const char* word) {
    std::istringstream words(line);
    std::string w;
    while (words >> w) {
      // Compares whole words, so a longer code that merely begins with the one asked for does not
      // match.
      if (w == word) return true;
    }
    return false;
  };
  bool on = false;
  int32_t opened = 0;
  int32_t closed = 0;
  int32_t cutsOn = 0;
  // Until the first Z word the height is taken as far above the sheet, so no earlier move counts
  // as a cut at depth.
  double x = 0.0, y = 0.0, z = 1e300;
  int32_t motion = -1;
  bool departing = false;  // the move after G40 is the departure
  int32_t departures = 0;
  for (const std::string& line : lines) {
    const bool start = has(line, "G41") || has(line, "G42");
    const bool stop = has(line, "G40") && !has(line, "G49");  // not the safety line of the header
    // Opening is handled before the block's move is judged and closing after it: a move sharing
    // its block with G41 or G42 already counts as compensated, and one sharing its block with G40
    // still does.
    if (start) {
      EXPECT_FALSE(on) << "compensation opened twice: " << line;
      on = true;
      ++opened;
    }
    for (const char* code : {"G00", "G01", "G02", "G03"}) {
      // The last digit is the motion type, 0 for a rapid and 1 to 3 for feeds. It stays in force
      // for blocks that name no motion code.
      if (has(line, code)) motion = code[2] - '0';
    }
    std::istringstream words(line);
    std::string word;
    bool moved = false;
    bool across = false;
    while (words >> word) {
      if (word.size() < 2 || std::string("XYZ").find(word[0]) == std::string::npos) continue;
      moved = true;
      const double value = std::strtod(word.c_str() + 1, nullptr);
      if (word[0] == 'Z') z = value;
      // Compared with the old X or Y, so this has to come before the updates below. A block that
      // only changes Z, or repeats the present X and Y, is not a move across.
      if (word[0] != 'Z' && std::fabs(value - (word[0] == 'X' ? x : y)) > 1e-9) across = true;
      if (word[0] == 'X') x = value;
      if (word[0] == 'Y') y = value;
    }
    if (across && motion >= 1 && z < -1e-6) {
      // The first feed across at depth after G40 is taken as the departure and clears the flag; a
      // second one before the next G41 or G42 would be reported as an uncompensated cut.
      if (departing) {
        departing = false;
        ++departures;
      } else {
        EXPECT_TRUE(on) << "a cut at depth without compensation: " << line;
        ++cutsOn;
      }
    }
    if (moved && motion == 0) {
      // A rapid in the very block that opens the compensation is let through.
      EXPECT_FALSE(on && !start) << "a rapid under compensation: " << line;
    }
    if (stop) {
      EXPECT_TRUE(on) << "G40 without compensation: " << line;
      on = false;
      departing = true;
      ++closed;
    }
  }
  // The last pass has to be closed as well.
  EXPECT_FALSE(on);
  EXPECT_EQ(opened, 4) << nc;
  EXPECT_EQ(closed, 4);
  // A G40 with no departure move at depth after it would leave this count short, even with opened
  // and closed both at 4.
  EXPECT_EQ(departures, 4);
  // Makes sure the walk really met compensated cuts and did not pass for lack of any.
  EXPECT_GT(cutsOn, 40);
}
