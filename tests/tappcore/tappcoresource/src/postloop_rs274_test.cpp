// CL files posted through RS274/NGC definitions and read back by LinuxCNC's
// interpreter rs274: its canonical moves must follow the CL records (end
// points, arc centres and turning sense, rotary angles, feeds against
// traverses, the holes of canned cycles) and it must report no error.
// Skipped where rs274 is not installed (scripts/setup.sh installs it).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cls.h"
#include "nc_program.h"
#include "post_fixture.h"
#include "post_host.h"
#include "postdispatch.h"
#include "scoped_env.h"
#include "scratch_dir.h"

namespace {

std::string E2eFile(const std::string& name) { return PostDataFile("e2e/" + name); }

enum class Move { Traverse, Feed, Arc };

// A motion of the interpreter's canonical output, with the feed in force.
struct Canonical {
  Move move;
  std::vector<double> values;  // as printed: x, y, z, a, b, c; arcs as ARC_FEED prints them
  double feed;
  std::string line;
};

std::vector<double> Numbers(std::string_view arguments) {
  std::vector<double> numbers;
  std::string text(arguments);
  for (char& ch : text) {
    if (ch == ',') ch = ' ';
  }
  std::istringstream in(text);
  double value = 0;
  while (in >> value) numbers.push_back(value);
  return numbers;
}

std::vector<Canonical> ParseCanonical(const std::string& output) {
  std::vector<Canonical> moves;
  double feed = 0;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    const size_t open = line.find('(');
    const size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const size_t nameStart = line.rfind(' ', open) + 1;
    const std::string name = line.substr(nameStart, open - nameStart);
    const std::vector<double> values = Numbers(std::string_view(line).substr(open + 1, close - open - 1));
    if (name == "SET_FEED_RATE" && !values.empty()) feed = values[0];
    if (name == "STRAIGHT_TRAVERSE") moves.push_back({Move::Traverse, values, feed, line});
    if (name == "STRAIGHT_FEED") moves.push_back({Move::Feed, values, feed, line});
    if (name == "ARC_FEED") moves.push_back({Move::Arc, values, feed, line});
  }
  return moves;
}

// What the CL asks of one canonical move.
struct Expected {
  Move move;
  std::vector<double> values;  // compared with the canonical values, in their order
  double feed;                 // for feed moves and arcs
  bool hole;                   // a canned cycle's feed to the bottom: other moves may come first
  bool afterMacro;             // the first move after a tool change: the macro's traverses may come first
  double radius;               // arcs: the radius, which the end of each piece keeps from the centre
  std::string what;
};

bool Near(double a, double b, double tolerance = 1e-3) { return std::fabs(a - b) <= tolerance; }

// An arc's centre as the interpreter works it out: from the centre words, or
// from a radius word and the end points of three decimals, which moves it
// by a few thousandths at the 120 degrees of a piece (and by tenths near
// 180 degrees).
constexpr double kCentreTolerance = 3e-3;

bool Matches(const Expected& e, const Canonical& c) {
  if (e.move != c.move || c.values.size() < e.values.size()) return false;
  for (size_t i = 0; i < e.values.size(); ++i) {
    const bool centre = e.move == Move::Arc && (i == 2 || i == 3);
    if (!Near(e.values[i], c.values[i], centre ? kCentreTolerance : 1e-3)) return false;
  }
  return e.move == Move::Traverse || Near(e.feed, c.feed);
}

// A piece of an arc posted in pieces: same centre and sense, ending on the
// arc's circle (in the XY plane, as the arcs of these jobs are).
bool IsPieceOf(const Expected& e, const Canonical& c) {
  if (e.move != Move::Arc || c.move != Move::Arc || c.values.size() < 6) return false;
  const double cx = e.values[2];
  const double cy = e.values[3];
  return Near(c.values[2], cx, kCentreTolerance) && Near(c.values[3], cy, kCentreTolerance) &&
         (c.values[4] > 0) == (e.values[4] > 0) && Near(std::hypot(c.values[0] - cx, c.values[1] - cy), e.radius) &&
         Near(e.feed, c.feed);
}

// The moves a CL toolpath asks for, from its records in order.
class ClModel {
 public:
  void Add(const CLS_t* toolpath) {
    rotaryAxis_ = toolpath->rotaryAxisDir;
    rotaryCentre_ = toolpath->rotaryAxisPoint;
    if (toolpath->records == nullptr) return;
    const CLSToolOp_t* record = toolpath->records;
    do {
      Take(record);
      record = BsListNext(record);
    } while (record != toolpath->records);
  }
  const std::vector<Expected>& Moves() const { return moves_; }

 private:
  void Take(const CLSToolOp_t* record) {
    switch (record->type) {
      case CLS_RAPID: rapid_ = true; break;
      case CLS_FEDRAT:
        rapid_ = false;
        feed_ = ClsPayload<CLSFEDRAT_t>(record)->feed;
        break;
      case CLS_TEXT: TakeText(ClsPayload<CLSTEXT_t>(record)); break;
      case CLS_HELIX: turns_ = Turns(*ClsPayload<CLSHELIX_t>(record)); break;
      case CLS_CIRCLE:
        arc_ = *ClsPayload<CLSCIRCLE_t>(record);
        arcPending_ = true;
        break;
      case CLS_CYCLE: {
        const CLSCYCLE_t* cycle = ClsPayload<CLSCYCLE_t>(record);
        cycleOn_ = cycle->cycleMark != 0;
        if (cycleOn_) cycle_ = *cycle;
        break;
      }
      case CLS_ROTABL: angle_ = ClsPayload<CLSROTABL_t>(record)->angle; break;
      case CLS_GOTO: TakeGoto(ClsPayload<CLSGOTO_t>(record)->point); break;
      case CLS_GOTOAXIS: TakeWrapped(*ClsPayload<CLSGOTOAXIS_t>(record)); break;
      case CLS_GOTO5AX: TakeGoto5Ax(*ClsPayload<CLSGOTO5AX_t>(record)); break;
      default: break;
    }
  }

  static int Turns(const CLSHELIX_t& helix) {
    return helix.lead > 0 ? static_cast<int>(std::lround(helix.total / helix.lead)) : 1;
  }

  void TakeText(const CLSTEXT_t* text) {
    const std::u16string_view keyword(text->keyword);
    const std::u16string_view params(text->params);
    if (keyword == u"SPINDL" && params.substr(0, 4) == u"RPM,") {
      const std::string number(params.begin() + 4, params.end());
      spindle_ = std::atof(number.c_str());
    }
    if (keyword == u"LOADTL") toolChanged_ = true;
  }

  void Push(Expected expected) {
    expected.afterMacro = toolChanged_;
    toolChanged_ = false;
    moves_.push_back(expected);
  }

  void TakeGoto(const POINT3_t& p) {
    const std::string what = "GOTO/" + std::to_string(p.x) + "," + std::to_string(p.y) + "," + std::to_string(p.z);
    if (cycleOn_) {
      // Tapping feeds one pitch a turn; the others their own feed.
      const double feed = cycle_.kind == 110 ? cycle_.pitch * spindle_ : cycle_.feed;
      Push({Move::Feed, {p.x, p.y, p.z - cycle_.depth}, feed, true, false, 0, "hole " + what});
    } else if (arcPending_) {
      const double sense = arc_.axis.z > 0 ? 1 : -1;
      Push({Move::Arc,
            {p.x, p.y, arc_.centre.x, arc_.centre.y, sense * turns_, p.z},
            feed_,
            false,
            false,
            arc_.radius,
            "arc to " + what});
    } else {
      Push({rapid_ ? Move::Traverse : Move::Feed, {p.x, p.y, p.z}, feed_, false, false, 0, what});
    }
    arcPending_ = false;
    turns_ = 1;
  }

  // A position of a 4-axis job about X or Y: the point turned onto the plane
  // of the axis, the angle the part turns by to bring the tool axis up
  // (0..360 read the nearest way from the angle before).
  void TakeWrapped(const CLSGOTOAXIS_t& p) {
    const bool aboutX = std::fabs(rotaryAxis_.x - 1) <= 1e-6;
    const POINT3_t& o = rotaryCentre_;
    const double dy = p.point.y - o.y;
    const double dz = p.point.z - o.z;
    const double dx = p.point.x - o.x;
    const double distance = aboutX ? std::hypot(dy, dz) : std::hypot(dx, dz);
    const double x = aboutX ? p.point.x : o.x;
    const double y = aboutX ? o.y : p.point.y;
    const double turned = aboutX ? std::atan2(p.axis.y, p.axis.z) : std::atan2(-p.axis.x, p.axis.z);
    double angle = turned * 180 / 3.141592653589793;
    while (angle - angle_ > 180) angle -= 360;
    while (angle_ - angle > 180) angle += 360;
    angle_ = angle;
    const std::string what = "GOTO/" + std::to_string(p.point.x) + "," + std::to_string(p.point.y) + "," +
                             std::to_string(p.point.z) + " axis " + std::to_string(p.axis.x) + "," +
                             std::to_string(p.axis.y) + "," + std::to_string(p.axis.z);
    // The interpreter prints x, y, z, a, b, c: the angle is the fourth value
    // about X, the fifth about Y.
    std::vector<double> values{x, y, o.z + distance, aboutX ? angle : 0.0};
    if (!aboutX) values.push_back(angle);
    Push({rapid_ ? Move::Traverse : Move::Feed, values, feed_, false, false, 0, what});
  }

  void TakeGoto5Ax(const CLSGOTO5AX_t& p) {
    a_ = p.angle1;
    if ((p.flags & 1) != 0) b_ = p.angle2;
    const std::string what =
        "GOTO5AX/" + std::to_string(p.point.x) + "," + std::to_string(p.point.y) + "," + std::to_string(p.point.z);
    Push({rapid_ ? Move::Traverse : Move::Feed,
          {p.point.x, p.point.y, p.point.z, a_, b_},
          feed_,
          false,
          false,
          0,
          what});
  }

  std::vector<Expected> moves_;
  bool rapid_ = false;
  double feed_ = 0;
  double spindle_ = 0;
  bool toolChanged_ = false;
  bool arcPending_ = false;
  CLSCIRCLE_t arc_{};
  int turns_ = 1;
  bool cycleOn_ = false;
  CLSCYCLE_t cycle_{};
  double a_ = 0;
  double b_ = 0;
  POINT3_t rotaryAxis_{};
  POINT3_t rotaryCentre_{};
  double angle_ = 0;
};

// Every expected move in order: the next canonical move, except that a hole
// and the move after one may follow the cycle's own moves, the first move
// after a tool change may follow the traverses of its macro, and an arc may
// come as pieces of itself.
void ExpectMovesFollow(const std::vector<Expected>& expected, const std::vector<Canonical>& canonical) {
  size_t at = 0;
  bool afterHole = false;
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.what);
    const bool maySkip = e.hole || afterHole;
    while (at < canonical.size() && maySkip && !Matches(e, canonical[at])) ++at;
    while (at < canonical.size() && e.afterMacro && canonical[at].move == Move::Traverse && !Matches(e, canonical[at]))
      ++at;
    while (at + 1 < canonical.size() && !Matches(e, canonical[at]) && IsPieceOf(e, canonical[at])) ++at;
    ASSERT_LT(at, canonical.size()) << "no canonical move for it";
    EXPECT_TRUE(Matches(e, canonical[at])) << canonical[at].line;
    ++at;
    afterHole = e.hole;
  }
}

// The text of a definition with the lines of one block replaced.
std::string WithBlock(std::string definition, const std::string& key, const std::string& lines) {
  const size_t start = definition.find(key + "Start\n");
  const size_t end = definition.find(key + "End\n");
  if (start == std::string::npos || end == std::string::npos) return definition;
  const size_t body = start + key.size() + 6;
  return definition.replace(body, end - body, lines);
}

std::string WithValue(std::string definition, const std::string& key, const std::string& value) {
  const size_t at = definition.find(key + " = ");
  if (at == std::string::npos) return definition;
  const size_t end = definition.find('\n', at);
  return definition.replace(at, end - at, key + " = " + value);
}

// ngc.spm whose tool-change macro retracts at rapid.
std::string RetractingToolChange() {
  return WithBlock(ReadBytes(E2eFile("ngc.spm")), "TOOLCHANGE_Macro",
                   "M05\nM09\nT[TOOL_NUM] M06\nG43 H[TOOL_NUM]\nG00 Z100.\n");
}

// ngc.spm writing arcs by their radius.
std::string RadiusArcs() {
  return WithBlock(
      WithValue(ReadBytes(E2eFile("ngc.spm")), "CIRCLE_Format", "2"), "CIRCLE_BlockXY",
      "[CIR_PLANE][DELIMITER][G_CODE][DELIMITER][NEXT_X][DELIMITER][NEXT_Y][DELIMITER][NEXT_Z][DELIMITER][NEXT_R]\n");
}

const char kWrapStart[] = "ROTCTR/0,0,0\nROTAXS/1,0,0\nLOADTL/4\nSPINDL/RPM,2000,CLW\n";

struct Rs274Case {
  const char* name;
  std::string definition;            // the text of the .spm file
  std::vector<std::string> clTexts;  // one operation each
};

}  // namespace

TEST(PostRs274, InterpreterMovesFollowTheCl) {
  const std::string rs274 = Rs274Path();
  if (rs274.empty()) GTEST_SKIP() << "rs274 (LinuxCNC) is not installed";
  const std::string ngc = ReadBytes(E2eFile("ngc.spm"));
  const std::vector<Rs274Case> cases = {
      {"mill", ngc, {ReadBytes(E2eFile("mill_op1.cl")), ReadBytes(E2eFile("mill_op2.cl"))}},
      {"drill", ngc, {ReadBytes(E2eFile("drill.cl"))}},
      {"five", ReadBytes(E2eFile("rotary.spm")), {ReadBytes(E2eFile("five.cl"))}},
      // A 4-axis wrap job, then a groove round the part at one radius.
      {"wrap",
       ReadBytes(E2eFile("wrap.spm")),
       {ReadBytes(E2eFile("wrap.cl")),
        std::string(kWrapStart) +
            "RAPID\nGOTO/0,0,20,0,0,1\nFEDRAT/100\nGOTO/0,0,9,0,0,1\nGOTO/0,9,0,0,1,0\n"
            "GOTO/0,0,-9,0,0,-1\nGOTO/0,-9,0,0,-1,0\nGOTO/0,0,9,0,0,1\nRAPID\nGOTO/0,0,20,0,0,1\n"}},
      // The cuts after a tool change whose macro retracts at rapid are feeds.
      {"tool change",
       RetractingToolChange(),
       {"LOADTL/1\nSPINDL/RPM,1000,CLW\nRAPID\nGOTO/0,0,5\nFEDRAT/100\nGOTO/0,0,-1\nGOTO/10,0,-1\n",
        "LOADTL/2\nSPINDL/RPM,1200,CLW\nFEDRAT/150\nGOTO/10,0,-1\nGOTO/20,0,-1\nGOTO/20,10,-1\n"}},
      // Cuts at the height of the hole tops right after a cycle.
      {"cycle then cuts",
       ngc,
       {"LOADTL/3\nSPINDL/RPM,500,CLW\nRAPID\nGOTO/0,0,5\nFEDRAT/20\nCYCLE/DRILL,5,IPM,10,CLEAR,2\nGOTO/0,0,0\n"
        "GOTO/10,0,0\nCYCLE/OFF\nGOTO/13,0,0\nGOTO/13,5,0\n"}},
      // Three equal full circles, each a cut.
      {"full circles",
       ngc,
       {"LOADTL/1\nSPINDL/RPM,1000,CLW\nRAPID\nGOTO/10,0,5\nFEDRAT/100\nGOTO/10,0,-1\nCIRCLE/0,0,-1,0,0,1,10\n"
        "GOTO/10,0,-1\nCIRCLE/0,0,-1,0,0,1,10\nGOTO/10,0,-1\nCIRCLE/0,0,-1,0,0,1,10\nGOTO/10,0,-1\nGOTO/20,0,-1\n"}},
      // Arcs by their radius from 30 degrees: a full circle, 270 and 150
      // degrees; the end points' last decimal must not move the centres.
      {"radius arcs",
       RadiusArcs(),
       {"LOADTL/1\nSPINDL/RPM,1000,CLW\nRAPID\nGOTO/8.660254,5,5\nFEDRAT/100\nGOTO/8.660254,5,-1\n"
        "CIRCLE/0,0,-1,0,0,1,10\nGOTO/8.660254,5,-1\nCIRCLE/0,0,-1,0,0,1,10\nGOTO/5,-8.660254,-1\n"
        "CIRCLE/0,0,-1,0,0,1,10\nGOTO/0,10,-1\nGOTO/20,10,-1\n"}},
  };
  for (const Rs274Case& c : cases) {
    SCOPED_TRACE(c.name);
    PostPlainEnvironment environment;
    ScratchDir dir;
    WriteBytes(dir.File("def.spm"), c.definition);
    PostHostJob job;
    job.definition = dir.WideFile("def.spm");
    for (size_t i = 0; i < c.clTexts.size(); ++i) {
      const std::string name = "op" + std::to_string(i) + ".cl";
      WriteBytes(dir.File(name), c.clTexts[i]);
      job.clFiles.push_back(dir.WideFile(name));
    }
    job.nc = dir.WideFile("prog.ngc");
    ASSERT_EQ(PostHostRun(job, nullptr), 0);

    WriteBytes(dir.File("tool.tbl"), "T1 P1 D10 Z0\nT2 P2 D20 Z0\nT3 P3 D6 Z0\nT4 P4 D12 Z0\nT5 P5 D8 Z0\n");
    const std::string command =
        "cd '" + dir.Path() + "' && HOME=\"$PWD\" '" + rs274 + "' -t tool.tbl -g prog.ngc > canon.txt 2> errors.txt < /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << ReadBytes(dir.File("errors.txt"));
    const std::string output = ReadBytes(dir.File("canon.txt"));
    EXPECT_NE(output.find("PROGRAM_END()"), std::string::npos) << output;

    ClModel model;
    for (const std::u16string& cl : job.clFiles) {
      CLS_t* toolpath = PostReadClFile(cl.c_str());
      ASSERT_NE(toolpath, nullptr);
      PostHostTakeRotaryAxis(toolpath);
      model.Add(toolpath);
      ClsDestroy(&toolpath);
    }
    ASSERT_FALSE(model.Moves().empty());
    ExpectMovesFollow(model.Moves(), ParseCanonical(output));
  }
}
