// CL files posted through RS274/NGC definitions and read back by LinuxCNC's
// interpreter rs274: its canonical moves must follow the CL records (end
// points, arc centres and turning sense, feeds, the holes of canned cycles)
// and it must report no error. Skipped where rs274 is not installed.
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
#include "post_fixture.h"
#include "post_host.h"
#include "postdispatch.h"
#include "scoped_env.h"
#include "scratch_dir.h"

namespace {

std::string E2eFile(const std::string& name) { return PostDataFile("e2e/" + name); }

std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::string Rs274Path() {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const std::filesystem::path candidate = std::filesystem::path(folder) / "rs274";
    if (!folder.empty() && std::filesystem::exists(candidate)) return candidate.string();
  }
  return {};
}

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
  std::string what;
};

bool Near(double a, double b) { return std::fabs(a - b) <= 1e-3; }

bool Matches(const Expected& e, const Canonical& c) {
  if (e.move != c.move || c.values.size() < e.values.size()) return false;
  for (size_t i = 0; i < e.values.size(); ++i) {
    if (!Near(e.values[i], c.values[i])) return false;
  }
  return e.move == Move::Traverse || Near(e.feed, c.feed);
}

// The moves a CL toolpath asks for, from its records in order.
class ClModel {
 public:
  void Add(const CLS_t* toolpath) {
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
      case CLS_GOTO: TakeGoto(ClsPayload<CLSGOTO_t>(record)->point); break;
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
  }

  void TakeGoto(const POINT3_t& p) {
    const std::string what = "GOTO/" + std::to_string(p.x) + "," + std::to_string(p.y) + "," + std::to_string(p.z);
    if (cycleOn_) {
      // Tapping feeds one pitch a turn; the others their own feed.
      const double feed = cycle_.kind == 110 ? cycle_.pitch * spindle_ : cycle_.feed;
      moves_.push_back({Move::Feed, {p.x, p.y, p.z - cycle_.depth}, feed, true, "hole " + what});
    } else if (arcPending_) {
      const double sense = arc_.axis.z > 0 ? 1 : -1;
      moves_.push_back(
          {Move::Arc, {p.x, p.y, arc_.centre.x, arc_.centre.y, sense * turns_, p.z}, feed_, false, "arc to " + what});
    } else {
      moves_.push_back({rapid_ ? Move::Traverse : Move::Feed, {p.x, p.y, p.z}, feed_, false, what});
    }
    arcPending_ = false;
    turns_ = 1;
  }

  void TakeGoto5Ax(const CLSGOTO5AX_t& p) {
    a_ = p.angle1;
    if ((p.flags & 1) != 0) b_ = p.angle2;
    const std::string what =
        "GOTO5AX/" + std::to_string(p.point.x) + "," + std::to_string(p.point.y) + "," + std::to_string(p.point.z);
    moves_.push_back(
        {rapid_ ? Move::Traverse : Move::Feed, {p.point.x, p.point.y, p.point.z, a_, b_}, feed_, false, what});
  }

  std::vector<Expected> moves_;
  bool rapid_ = false;
  double feed_ = 0;
  double spindle_ = 0;
  bool arcPending_ = false;
  CLSCIRCLE_t arc_{};
  int turns_ = 1;
  bool cycleOn_ = false;
  CLSCYCLE_t cycle_{};
  double a_ = 0;
  double b_ = 0;
};

// Every expected move in order: the next canonical move, except that a hole
// and the move after one may follow the cycle's own moves.
void ExpectMovesFollow(const std::vector<Expected>& expected, const std::vector<Canonical>& canonical) {
  size_t at = 0;
  bool afterHole = false;
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.what);
    const bool maySkip = e.hole || afterHole;
    while (at < canonical.size() && maySkip && !Matches(e, canonical[at])) ++at;
    ASSERT_LT(at, canonical.size()) << "no canonical move for it";
    EXPECT_TRUE(Matches(e, canonical[at])) << canonical[at].line;
    ++at;
    afterHole = e.hole;
  }
}

struct Rs274Case {
  const char* name;
  const char* definition;
  std::vector<const char*> clFiles;
};

}  // namespace

TEST(PostRs274, InterpreterMovesFollowTheCl) {
  const std::string rs274 = Rs274Path();
  if (rs274.empty()) GTEST_SKIP() << "rs274 (LinuxCNC) is not installed";
  const std::vector<Rs274Case> cases = {
      {"mill", "ngc.spm", {"mill_op1.cl", "mill_op2.cl"}},
      {"drill", "ngc.spm", {"drill.cl"}},
      {"five", "rotary.spm", {"five.cl"}},
  };
  for (const Rs274Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv zScale("TXPOST_ZSCALEFACTOR", nullptr);
    ScopedEnv setupFirst("TCORPOST_SETUPBEFORETOOLCHANGE", nullptr);
    // Each case posts from a '.' decimal character and a posting status at
    // rest, whatever the case before left.
    PostGlobalsGuard globals;
    ScratchDir dir;
    PostHostJob job;
    job.definition = Widen(E2eFile(c.definition));
    for (const char* cl : c.clFiles) job.clFiles.push_back(Widen(E2eFile(cl)));
    job.nc = dir.WideFile("prog.ngc");
    ASSERT_EQ(PostHostRun(job, nullptr), 0);

    WriteBytes(dir.File("tool.tbl"), "T1 P1 D10 Z0\nT2 P2 D20 Z0\nT3 P3 D6 Z0\nT5 P5 D8 Z0\n");
    const std::string command =
        "cd '" + dir.Path() + "' && '" + rs274 + "' -t tool.tbl -g prog.ngc > canon.txt 2> errors.txt < /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << ReadBytes(dir.File("errors.txt"));
    const std::string output = ReadBytes(dir.File("canon.txt"));
    EXPECT_NE(output.find("PROGRAM_END()"), std::string::npos) << output;

    ClModel model;
    for (const char* cl : c.clFiles) {
      CLS_t* toolpath = PostReadClFile(Widen(E2eFile(cl)).c_str());
      ASSERT_NE(toolpath, nullptr);
      model.Add(toolpath);
      ClsDestroy(&toolpath);
    }
    ASSERT_FALSE(model.Moves().empty());
    ExpectMovesFollow(model.Moves(), ParseCanonical(output));
  }
}
