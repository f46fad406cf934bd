/*
 * Turns an operation with its toolpath, or the head of a set-up, machine or operation, into CL
 * text lines. For an operation with a toolpath the head, the MSYS line and the feed table come
 * first; then the records are walked in order. Earlier records steer later ones: markers choose
 * feeds, HELIX and SPIRAL texts switch arcs and moves on or off, and the last position and angles
 * decide what the next line says. Records therefore cannot be written singly or in another order.
 * The last rotary angles live in the caller's machine object, which these functions change.
 */
#include "clsoutput.h"

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "cls.h"
#include "clsgrammar.h"
#include "clsline.h"
#include "clsmotion.h"
#include "clsquery.h"
#include "clsrotary.h"
#include "customtool.h"
#include "dtool.h"
#include "error.h"
#include "machineangle.h"
#include "machinecorrect.h"
#include "machinequery.h"
#include "mop.h"
#include "mopsetup.h"
#include "mtool.h"
#include "tool.h"
#include "vec3.h"

namespace {

constexpr double RAD_TO_DEG = 180.0 / 3.141592653589793;
constexpr double MOVED = 1e-6;          // a GOTO nearer its predecessor is not written
constexpr double SMALL_FACTOR = 0.001;  // a feed percentage at or below it counts as none
constexpr double NO_FEED = -1.0;
constexpr double FEED_AGAIN = std::numeric_limits<double>::max();  // forces the next feed line
constexpr int32_t SAW_OPERATION = 65;

double Degrees(double radians) { return radians * RAD_TO_DEG; }

enum class RotaryMode { kNone, kOneAxis, kTwoAxes };

bool IsText(const CLSTEXT_t& text, std::u16string_view keyword, std::u16string_view params) {
  return ClsFieldText(text.keyword) == keyword && ClsFieldText(text.params) == params;
}

void PutPoint(ClsLineWriter& out, const char16_t* keyword, const POINT3_t& p) {
  out.Put(keyword);
  out.Put(u"%f,%f,%f\n", {p.x, p.y, p.z});
}

void WriteMopHead(ClsLineWriter& out, const MOP_t* op) {
  if (op == nullptr) return;
  const std::u16string_view partNumber = ClsFieldText(op->partNumber);
  if (!partNumber.empty()) out.Put(u"PARTNO/%s\n", {partNumber});
  // Unlike the part number above, the name is written even when it is empty, so an operation head
  // has its MOPNM line in either case.
  out.Put(u"MOPNM/%s\n", {ClsFieldText(op->name)});
  // One PPRINT line per comment line; an empty line inside stays a line.
  std::u16string_view comment = ClsFieldText(op->comment);
  while (!comment.empty()) {
    const size_t feed = comment.find(u'\n');
    out.Put(u"PPRINT/");
    out.PutRaw(comment.substr(0, feed));
    out.Put(u"\n");
    if (feed == std::u16string_view::npos) break;
    // "A", an empty line and "B" give three PPRINT lines. A comment ending in a line feed gives no
    // extra one, because what is left is then empty and the loop stops.
    comment.remove_prefix(feed + 1);
  }
}

void WriteMachineHead(ClsLineWriter& out, const MACHINE_t* machine) {
  if (machine == nullptr) return;
  PutPoint(out, u"TLCHPT/", machine->toolChangePoint);
  switch (machine->machineType) {
    case MACHINE_NO_ROTARY: out.Put(u"MACHINE/0\n"); break;
    case MACHINE_ONE_ROTARY:
      out.Put(u"MACHINE/1\n");
      PutPoint(out, u"ROTCTR/", machine->rotary1Centre);
      PutPoint(out, u"ROTAXS/", machine->rotary1Direction);
      break;
    case MACHINE_TWO_ROTARY:
      out.Put(u"MACHINE/2\n");
      PutPoint(out, u"ROTCTR/", machine->rotary2Centre);
      PutPoint(out, u"ROTAXS/", machine->rotary2Direction);
      break;
    // Any other machine type leaves the head at its TLCHPT line.
    default: break;
  }
}

void WriteMsys(ClsLineWriter& out, const FRAME_t& f) {
  out.Put(u"MSYS/%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f\n",
          {f.origin.x, f.origin.y, f.origin.z, f.xAxis.x, f.xAxis.y, f.xAxis.z, f.yAxis.x, f.yAxis.y, f.yAxis.z,
           f.zAxis.x, f.zAxis.y, f.zAxis.z});
}

// The previous point moves on even when no line is written, so each point is measured against the
// one just before it and not against the last one in the file. A distance of exactly 1e-6 still
// counts as not moved.
void WriteGotoIfMoved(ClsLineWriter& out, POINT3_t* previous, const POINT3_t& point) {
  if (MathDistance(*previous, point) > MOVED) out.Put(u"GOTO/%f,%f,%f\n", {point.x, point.y, point.z});
  *previous = point;
}

void WriteToolChangeMove(ClsLineWriter& out, const MACHINE_t* machine) {
  if (machine == nullptr || MathPointIsZero(&machine->toolChangePoint) != 0) return;
  out.Put(u"RAPID\n");
  // From ten times the point: the line is left out only for a point next to the origin.
  POINT3_t previous = MathScale(machine->toolChangePoint, 10.0);
  WriteGotoIfMoved(out, &previous, machine->toolChangePoint);
}

// The operation must not be null: WriteMopHead would accept that, but the parameters are read
// right after it. Without parameters the output ends with the operation head.
void WriteSetupOrigin(ClsLineWriter& out, const MOP_t* op, int32_t* lastInstance) {
  WriteMopHead(out, op);
  if (op->params == nullptr) return;
  PutPoint(out, u"ORIGIN/", op->params->cut.setupOrigin);
  int32_t number = 0;
  if (MopGetFixtureOffset(op, 0, &number, lastInstance) != 0) out.Put(u"FOFFSET/ON,%d\n", {number});
}

void WriteMachCtrl(ClsLineWriter& out, const MOP_t* op) {
  WriteMopHead(out, op);
  if (op->params != nullptr) out.Put(u"MACHCTRL/%d\n", {op->params->cut.patternKind});
}

// A callee that writes through a stream of its own: its -16 is this call's too.
void NoteWrite(int32_t code, bool* failed) {
  // Other codes are dropped here, so a caller that cares about them has to test them itself, as
  // WriteAxisGoto does.
  if (code == ERR_TEXT_WRITE) *failed = true;
}

// The codes with which the multi-axis writers still wrote their line.
bool IsLineStatus(int32_t code) {
  return code == CLS_ERR_BOTH_OUT_OF_RANGE || code == CLS_ERR_PRIMARY_OUT_OF_RANGE ||
         code == CLS_ERR_SECONDARY_OUT_OF_RANGE || code == CLS_ERR_BEYOND_TILT_LIMIT || code == ERR_DEGENERATE;
}

// The tool's length for the pivot: the overall length of mills and drills.
double ToolLength(const TOOL_t& tool) {
  // A missing record or another kind of tool counts as length 0; ClsPivotLength then returns the
  // machine's offset alone.
  if (tool.record == nullptr) return 0.0;
  switch (tool.kind) {
    case TOOLKIND_MILL: return tool.mill->overallLength;
    case TOOLKIND_DRILL: return tool.drill->overallLength;
    case TOOLKIND_SPECIFIC: return tool.specific->GetLength();
    default: return 0.0;
  }
}

// A percentage of the feed block as a factor of the cut feed.
double FeedFactor(double percent) {
  // The sign is ignored: 50 and -50 both give 0.5. Values that make no sensible reduction fall
  // back to the full feed: 0.05 gives 0.0005, which is too small, and 150 gives 1.5, which is
  // above 1, so both return 1.0. NaN and infinity do the same.
  const double factor = std::fabs(percent) / 100.0;
  if (!std::isfinite(factor) || factor <= SMALL_FACTOR || factor > 1.0) return 1.0;
  return factor;
}

// Writes one operation, once. The feed, section and position state starts with the member
// initialisers and Write does not reset it, so each call needs a new object. The operation,
// machine, frames and file are only referred to, and must outlive the writer; the file is not
// closed here.
class OperationWriter {
 public:
  struct Options {
    int32_t writeLoadtl;
    int32_t metric;
    int32_t sections;
    MACHINE_t* machine;
    // Non-zero keeps the rotary mode at kNone whatever the machine is: axis positions then go out
    // as a point with its axis vector, and GOTO5AX records become such GOTO lines too.
    int32_t noRotary;
    int32_t diamode;
    int32_t instance;
    // The operation that repeats the one being written. Null, or the written operation itself,
    // means that there is no repetition.
    const MOP_t* pattern;
    const FRAME_t* instanceFrame;
  };

  OperationWriter(const Options& options, const MOP_t& op, FILE* file)
      : o_(options), op_(op), feeds_(op.feeds), file_(file), out_(file) {}

  int32_t Write();

 private:
  void Prepare(const CLS_t& toolpath);
  void PrepareRotary(const CLS_t& toolpath);
  int32_t WriteRecord(const CLSToolOp_t* record);
  void WriteGoto(const POINT3_t& stored);
  void WriteArc(const CLSCIRCLE_t& arc);
  [[nodiscard]] int32_t WriteAxisGoto(const CLSGOTOAXIS_t& position);
  void WriteGoto5Ax(const CLSGOTO5AX_t& stored);
  void WriteRotate(const CLSROTATE_t& rotate);
  int32_t WriteRotation(const CLSToolOp_t* record);
  void WriteFeedAtMarker(int32_t code);
  double FeedOfKind(int32_t kind);
  void WriteText(const CLSToolOp_t* record);
  void WriteSpindle();
  void WriteToolChange(const CLSToolOp_t* record, const CLSTEXT_t& text);
  void WriteCycle(const CLSCYCLE_t& cycle);
  void MapToMachine(POINT3_t* point, POINT3_t* axis) const;
  POINT3_t PlacePoint(const POINT3_t& p) const { return instanced_ ? Vec3FramePointToWorld(*o_.instanceFrame, p) : p; }
  POINT3_t PlaceVector(const POINT3_t& v) const {
    return instanced_ ? Vec3FrameVectorToWorld(*o_.instanceFrame, v) : v;
  }
  double CutFeed() const { return feeds_ != nullptr ? feeds_->cutFeed : NO_FEED; }

  const Options o_;
  const MOP_t& op_;
  const FEEDPARAMS_t* feeds_;
  FILE* file_;
  ClsLineWriter out_;
  bool failed_ = false;  // a write through another stream writer failed

  // State of one call.
  const CLS_t* toolpath_ = nullptr;
  double lastFeedWritten_ = NO_FEED;
  double currentFeed_ = NO_FEED;
  // Without this flag a marker without a kind at the start of a toolpath could write the initial
  // -1 as a feed.
  bool feedChosen_ = false;  // a marker has chosen the current feed
  // Says whether a cut feed has been handed out since the last transfer, retract or depart. While
  // it is false, the next plain CUT marker gets the first-cut factor.
  bool cutFeedApplied_ = false;
  bool gotoLines_ = true;
  bool arcLines_ = true;
  bool helixSection_ = false;
  bool spiralSection_ = false;
  // Starts at the largest double so that the first GOTO is far away from it and gets its line,
  // even at the origin.
  POINT3_t previousGoto_{0.0, 0.0, std::numeric_limits<double>::max()};
  RotaryMode rotary_ = RotaryMode::kNone;
  double pivotLength_ = 0.0;
  bool instanced_ = false;
  int32_t lastInstance_ = 0;
  const char16_t* unitWord_ = u"IPM";
  double feedFactor_ = 1.0;
  double firstCutFactor_ = 1.0;
  double bottomCutFactor_ = 1.0;
};

int32_t OperationWriter::Write() {
  // The types named here write head lines only; every other type goes on to the toolpath in the
  // default branch.
  switch (op_.type) {
    case 151:
    case 152: {
      int32_t last = 0;
      WriteSetupOrigin(out_, &op_, &last);
      break;
    }
    case 302: WriteMachCtrl(out_, &op_); break;
    case 303: WriteMopHead(out_, &op_); break;
    default: {
      if (o_.diamode != 0 && MopGetTypeClass(&op_) == MOP_CLASS_TURNING) out_.Put(u"DIAMODE/ON\n");
      // Only types 301 and 304 repeat by moving the geometry through the frame. Type 300 leaves
      // the points as they are and selects a fixture offset instead, which WriteToolChange writes.
      instanced_ = o_.pattern != nullptr && o_.pattern != &op_ &&
                   (o_.pattern->type == 301 || o_.pattern->type == 304) && o_.instanceFrame != nullptr;
      // For other operation classes the three factors stay 1.0, so the kinds that use them come
      // out at the plain cut feed.
      if (feeds_ != nullptr && MopGetTypeClass(&op_) == MOP_CLASS_TOOLPATH) {
        feedFactor_ = FeedFactor(feeds_->feedFactorPercent);
        firstCutFactor_ = FeedFactor(feeds_->firstCutPercent);
        bottomCutFactor_ = FeedFactor(feeds_->bottomCutPercent);
      }
      WriteMopHead(out_, &op_);
      // Without a toolpath the operation is its head alone: no MSYS line, no feed table and no
      // rotary preparation.
      if (op_.toolpath == nullptr) break;
      Prepare(*op_.toolpath);
      const CLSToolOp_t* first = op_.toolpath->records;
      for (const CLSToolOp_t* record = first; record != nullptr;) {
        ERR_PASS(WriteRecord(record));
        record = BsListNext(record);
        // The walk ends at a null link or on coming back to the first record. Without this test a
        // list closed into a ring would be written endlessly.
        if (record == first) break;
      }
      // Closes the offset that a tool change in the walk above switched on. The instance number
      // reported there doubles as the sign that there is something to close.
      if (lastInstance_ != 0) out_.Put(u"FOFFSET/OFF\n");
      break;
    }
  }
  out_.Flush();
  // Asked after the flush, because an error may show only when buffered text reaches the file. The
  // flag covers lines written by functions with a stream writer of their own, whose failures this
  // writer's status would not show.
  if (failed_ || std::ferror(file_) != 0) ERR_RETURN(ERR_TEXT_WRITE);
  ERR_PASS(out_.Status());
  return 0;
}

void OperationWriter::Prepare(const CLS_t& toolpath) {
  // Must be set before the first record is written: the mapping to the machine, the rotary lines,
  // the coolant look-up and the drill cycle all read the toolpath through this pointer.
  toolpath_ = &toolpath;
  WriteMsys(out_, toolpath.msys);
  pivotLength_ = ClsPivotLength(o_.machine, op_.tool);
  PrepareRotary(toolpath);
  unitWord_ = ClsFeedUnitWord(o_.metric, feeds_ != nullptr ? feeds_->perRevFlag : 0);
  // Without feed parameters there is no table to write. The unit word is already chosen, and
  // markers with a motion kind will give RAPID lines.
  if (feeds_ == nullptr) return;
  // The order follows the FEDSET numbering that ClsFedsetKindWord takes, not ClsMotionKind: 4 is
  // the cut feed here but CLS_KIND_ENGAGE there. Moving an entry would put a feed under the wrong
  // word.
  const double feeds[7] = {feeds_->plungeFeed,  feeds_->approachFeed, feeds_->engageFeed,  feeds_->cutFeed,
                           feeds_->retractFeed, feeds_->departFeed,   feeds_->transferFeed};
  for (int32_t kind = 1; kind <= 7; ++kind) {
    out_.Put(u"FEDSET/%s,%f,%s\n", {ClsFedsetKindWord(kind), feeds[kind - 1], unitWord_});
  }
}

// The machine's last angles start from the toolpath's MSYS frame.
void OperationWriter::PrepareRotary(const CLS_t& toolpath) {
  MACHINE_t* machine = o_.machine;
  // Leaving here keeps the mode at kNone. The other methods use the machine without a null test
  // once the mode is something else, and rely on this check for it.
  if (o_.noRotary != 0 || machine == nullptr) return;
  if (machine->machineType != MACHINE_TWO_ROTARY && machine->machineType != MACHINE_ONE_ROTARY) return;
  int32_t letter1 = 0, letter2 = 0;
  double primary[2] = {}, secondary[2] = {};
  // An arrangement without a solver leaves the angles 0.
  (void)MachineGetRotaryAngles(&toolpath.msys, machine, &letter1, &letter2, primary, secondary);
  if (machine->machineType == MACHINE_TWO_ROTARY) {
    rotary_ = RotaryMode::kTwoAxes;
    int32_t chosen = 0;
    (void)MachineChooseRotarySolution(&toolpath.msys, machine, primary, secondary, &chosen, nullptr,
                                      nullptr);  // both given: it cannot fail
    // This is the starting point for the first GOTO5AX record, whose turning directions come from
    // comparing its angles with these. The values stay in the machine after the call.
    MachineSetLastAngles(machine, primary[chosen], secondary[chosen]);
  } else {
    rotary_ = RotaryMode::kOneAxis;
    double angle = primary[0];
    // Out of range, the angle stays as solved: the lines show it.
    (void)MachineNormalizeAngle(machine->angleMode1, machine->rotary1Min, machine->rotary1Max, &angle);
    // A one-axis machine keeps 0 as its second angle, which is also what WriteGoto5Ax compares
    // against in that mode.
    MachineSetLastAngles(machine, angle, 0.0);
  }
}

void OperationWriter::MapToMachine(POINT3_t* point, POINT3_t* axis) const {
  const MACHINE_t* machine = o_.machine;
  // Points stay in toolpath coordinates unless the machine asks for its own. The mode is tested
  // first because the machine pointer may be null while it is kNone.
  if (rotary_ == RotaryMode::kNone || machine->machineCoordinates == 0) return;
  // A vanishing axis leaves the position as it is; the line is written anyway.
  if (rotary_ == RotaryMode::kTwoAxes) {
    (void)MachineApplyTwoAxisRotation(machine, &toolpath_->msys, pivotLength_, machine->lastAngle1, machine->lastAngle2,
                                      point, axis);
  } else {
    (void)MachineApplyOneAxisRotation(machine, &toolpath_->msys, pivotLength_, machine->lastAngle1, point, axis);
  }
}

int32_t OperationWriter::WriteRecord(const CLSToolOp_t* record) {
  switch (record->type) {
    case CLS_RAPID: out_.Put(u"RAPID\n"); return 0;
    case CLS_COLOR: WriteFeedAtMarker(ClsRecordColorCode(record)); return 0;
    default: break;
  }
  // The two types handled above need no payload here, and so come before this test; every case
  // below reads one. A record without it is skipped, and the walk goes on.
  if (record->payload == nullptr) return 0;
  switch (record->type) {
    case CLS_FEDRAT: {
      const auto& fedrat = *ClsPayload<CLSFEDRAT_t>(record);
      const std::u16string_view unit = ClsFieldText(fedrat.unit);
      out_.Put(u"FEDRAT/");
      if (!unit.empty()) out_.Put(u"%s,", {unit});
      out_.Put(u"%f\n", {fedrat.feed});
      break;
    }
    case CLS_GOTO:
      if (gotoLines_) WriteGoto(ClsPayload<CLSGOTO_t>(record)->point);
      break;
    case CLS_CIRCLE:
      if (arcLines_) WriteArc(*ClsPayload<CLSCIRCLE_t>(record));
      break;
    // HPARMS and SPARMS records carry the same payload as a circle and come out as CIRCLE lines,
    // but only within a section of their own kind that is switched on.
    case CLS_HPARMS:
      if (helixSection_) WriteArc(*ClsPayload<CLSCIRCLE_t>(record));
      break;
    case CLS_SPARMS:
      if (spiralSection_) WriteArc(*ClsPayload<CLSCIRCLE_t>(record));
      break;
    case CLS_HELIX:
    case CLS_SPIRAL: {
      const auto& helix = *ClsPayload<CLSHELIX_t>(record);
      if (record->type == CLS_HELIX && helixSection_) out_.Put(u"HELIX/%f,%f\n", {helix.lead, helix.total});
      if (record->type == CLS_SPIRAL && spiralSection_) out_.Put(u"SPIRAL/%f,%f\n", {helix.lead, helix.total});
      break;
    }
    // Position and rotation records are the only ones that can end the walk with an error; the
    // rest report write failures through the writer's status at the end.
    case CLS_GOTOAXIS: ERR_PASS(WriteAxisGoto(*ClsPayload<CLSGOTOAXIS_t>(record))); break;
    case CLS_GOTO5AX: WriteGoto5Ax(*ClsPayload<CLSGOTO5AX_t>(record)); break;
    case CLS_CYCLE: WriteCycle(*ClsPayload<CLSCYCLE_t>(record)); break;
    case CLS_ROTATE: WriteRotate(*ClsPayload<CLSROTATE_t>(record)); break;
    case CLS_ROTAXIS: ERR_PASS(WriteRotation(record)); break;
    case CLS_DWELL: out_.Put(u"DWELL/%f\n", {ClsPayload<CLSDWELL_t>(record)->time}); break;
    case CLS_TEXT: WriteText(record); break;
    default: break;
  }
  return 0;
}

void OperationWriter::WriteGoto(const POINT3_t& stored) {
  POINT3_t point = PlacePoint(stored);
  // A plain GOTO has no tool axis, so the mapping starts from +Z; the turned axis is not used
  // afterwards. The instance frame comes first, since the mapping works from the placed point.
  POINT3_t axis{0.0, 0.0, 1.0};
  MapToMachine(&point, &axis);
  WriteGotoIfMoved(out_, &previousGoto_, point);
}

void OperationWriter::WriteArc(const CLSCIRCLE_t& arc) {
  POINT3_t centre = PlacePoint(arc.centre);
  // The axis is a direction and takes the vector form of the frame transform, the centre takes the
  // point form. The radius goes out as stored.
  POINT3_t axis = PlaceVector(arc.axis);
  MapToMachine(&centre, &axis);
  out_.Put(u"CIRCLE/%f,%f,%f,%f,%f,%f,%f\n", {centre.x, centre.y, centre.z, axis.x, axis.y, axis.z, arc.radius});
}

int32_t OperationWriter::WriteAxisGoto(const CLSGOTOAXIS_t& position) {
  POINT3_t point = PlacePoint(position.point);
  const POINT3_t axis = PlaceVector(position.axis);
  int32_t code = 0;
  // With two rotary axes the line shows two angles, with one a single angle, and without any the
  // axis vector itself. The first two forms are written by other functions straight to the file
  // and so report by code. The solved angles they hand back are not needed here.
  if (rotary_ == RotaryMode::kTwoAxes) {
    double primary[2] = {}, secondary[2] = {};
    code = ClsWriteGoto5AxLine(file_, o_.machine, &axis, &toolpath_->msys, primary, secondary, pivotLength_, &point);
  } else if (rotary_ == RotaryMode::kOneAxis) {
    double angle = 0.0;
    code = ClsWriteGoto4AxLine(file_, o_.machine, &axis, &toolpath_->msys, &angle, pivotLength_, &point);
  } else {
    out_.Put(u"GOTO/%f,%f,%f,%f,%f,%f\n", {point.x, point.y, point.z, axis.x, axis.y, axis.z});
  }
  // A failed write does not stop the walk: it is remembered, and Write returns it once the other
  // records are through.
  NoteWrite(code, &failed_);
  // Angles out of range, beyond the tilt limit or of a tool axis without
  // length are in the line as computed; a machine that cannot solve the axis
  // wrote no line, and a move left out must not pass unnoticed.
  if (code < 0 && code != ERR_TEXT_WRITE && !IsLineStatus(code)) ERR_RETURN(code);
  return 0;
}

void OperationWriter::WriteGoto5Ax(const CLSGOTO5AX_t& stored) {
  if (o_.noRotary != 0) {
    const POINT3_t point = PlacePoint(stored.point);
    const POINT3_t axis = PlaceVector(stored.axis);
    out_.Put(u"GOTO/%f,%f,%f,%f,%f,%f\n", {point.x, point.y, point.z, axis.x, axis.y, axis.z});
    return;
  }
  // Placing the record into an instance changes it, so this is done on a copy; the toolpath may be
  // written again for the next instance.
  CLSGOTO5AX_t position = stored;
  MACHINE_t* machine = o_.machine;
  if (instanced_) {
    // A null machine leaves the record as it is.
    (void)ClsTransformGoto5Ax(machine, o_.instanceFrame, &toolpath_->msys, pivotLength_, &position);
  }
  int32_t direction1 = 0, direction2 = 0;
  if (rotary_ != RotaryMode::kNone) {
    // In one-axis mode the second angle counts as 0 for the comparison and for the machine's
    // memory. The line below still shows the one in the record.
    const double angle2 = rotary_ == RotaryMode::kTwoAxes ? position.angle2 : 0.0;
    MachineCompareAngles(machine, machine->lastAngle1, rotary_ == RotaryMode::kTwoAxes ? machine->lastAngle2 : 0.0,
                         position.angle1, angle2, &direction1, &direction2);
    // Comes after the comparison, which needs the angles of the previous position. The other way
    // round, each move would be compared with itself.
    MachineSetLastAngles(machine, position.angle1, angle2);
  }
  // A direction stored as 1 or -1 wins; any other value gives way to the computed one, which stays
  // 0 when there is no rotary mode.
  const auto word = [](int32_t stored, int32_t computed) {
    return ClsDirectionWord(stored == 1 || stored == -1 ? stored : computed);
  };
  const POINT3_t& m = position.machinePoint;
  out_.Put(u"GOTO5AX/%f,%f,%f,%f,%s,%f,%s\n",
           {m.x, m.y, m.z, Degrees(position.angle1), word(position.direction1, direction1), Degrees(position.angle2),
            word(position.direction2, direction2)});
}

void OperationWriter::WriteRotate(const CLSROTATE_t& rotate) {
  // An operation that never set its factor turns by the record's own angle.
  const int32_t repeat = op_.rotaryRepeat != 0 ? op_.rotaryRepeat : 1;
  // Only the value 1 keeps the record's angle as it is. An incremental turn of 30 with a repeat of
  // 3 becomes INC,90.
  const double factor = rotate.absolute == 1 ? 1.0 : repeat;
  out_.Put(u"ROTABL/");
  const char16_t* axis = ClsRotaryAxisWord(rotate.axis);
  if (axis != nullptr) out_.Put(u"%s,", {axis});
  out_.Put(rotate.absolute != 0 ? u"ABS,%f," : u"INC,%f,", {rotate.angle * factor});
  out_.Put(u"%s\n", {ClsTurnWord(rotate.clockwise)});
}

int32_t OperationWriter::WriteRotation(const CLSToolOp_t* record) {
  const auto& rotation = *ClsPayload<CLSROTAXIS_t>(record);
  // For this operation on a two-axis machine the angles are computed from the operation and the
  // record, and come back in radians. Both directions are then fixed text, and an error ends the
  // walk before a line is written.
  if (op_.type == SAW_OPERATION && rotary_ == RotaryMode::kTwoAxes) {
    double angle1 = 0.0, angle2 = 0.0;
    ERR_PASS(ClsSawRotAxisAngles(&op_, record, o_.machine, &angle1, &angle2));
    out_.Put(u"ROTAXIS/PAXIS,%f,CCLW,SAXIS,%f,CCLW\n", {MathRadToDeg(angle1), MathRadToDeg(angle2)});
    return 0;
  }
  // Here the record's angles and direction words go out as stored, without a conversion.
  out_.Put(u"ROTAXIS/PAXIS,%f,%s,SAXIS,%f,%s\n", {rotation.primaryAngle, ClsFieldText(rotation.primaryDirection),
                                                  rotation.secondaryAngle, ClsFieldText(rotation.secondaryDirection)});
  return 0;
}

// Must be called once per marker and only with feed parameters present: it also moves the
// first-cut state on, so a second call for the same marker could return another feed.
double OperationWriter::FeedOfKind(int32_t kind) {
  const FEEDPARAMS_t& f = *feeds_;
  switch (kind) {
    case CLS_KIND_CUT: {
      // With a cut feed of 1000 and a first-cut factor of 0.5, the first CUT after a retract gives
      // 500 and the next one 1000. Engage, approach and plunge markers in between do not bring the
      // reduced feed back.
      const double feed = cutFeedApplied_ ? f.cutFeed : f.cutFeed * firstCutFactor_;
      cutFeedApplied_ = true;
      return feed;
    }
    case CLS_KIND_ENGAGE: return f.engageFeed;
    case CLS_KIND_TRANSFER: cutFeedApplied_ = false; return f.transferFeed;
    case CLS_KIND_RETRACT: cutFeedApplied_ = false; return f.retractFeed;
    case CLS_KIND_APPROACH: return f.approachFeed;
    case CLS_KIND_PLUNGE: return f.plungeFeed;
    case CLS_KIND_DEPART: cutFeedApplied_ = false; return f.departFeed;
    // A cut with a factor of its own also uses up the first cut, so a plain CUT after it runs at
    // the full cut feed.
    case CLS_KIND_FEEDFACTOR_CUT: cutFeedApplied_ = true; return f.cutFeed * feedFactor_;
    case CLS_KIND_CUT_11: cutFeedApplied_ = true; return f.cutFeed * firstCutFactor_;
    case CLS_KIND_CUT_BOTTOMZ: cutFeedApplied_ = true; return f.cutFeed * bottomCutFactor_;
    default: cutFeedApplied_ = true; return f.cutFeed;  // 2, 3, 12 to 14 and the kinds above 15
  }
}

void OperationWriter::WriteFeedAtMarker(int32_t code) {
  const int32_t kind = ClsColorToMotionKind(code);
  if (kind == -1) {
    // Only a feed that a marker chose comes back: -1 is no feed to write.
    if (feedChosen_ && currentFeed_ != lastFeedWritten_) {
      out_.Put(u"FEDRAT/%s,%f\n", {unitWord_, currentFeed_});
      lastFeedWritten_ = currentFeed_;
    }
    return;
  }
  // With no feeds to choose from, each marker that has a kind becomes a RAPID line.
  if (feeds_ == nullptr) {
    out_.Put(u"RAPID\n");
    lastFeedWritten_ = FEED_AGAIN;
    return;
  }
  const double feed = FeedOfKind(kind);
  // Set before the rapid test below, so that the transfer feed is the current one even when the
  // transfer itself goes out as RAPID.
  currentFeed_ = feed;
  feedChosen_ = true;
  if (kind == CLS_KIND_TRANSFER && feeds_->transferAtRapid != 0) {
    out_.Put(u"RAPID\n");
    // RAPID takes the place of the feed in force, so the next feed must be written even if it
    // equals the one before the transfer. The largest double makes that comparison fail.
    lastFeedWritten_ = FEED_AGAIN;
    return;
  }
  // A NaN feed differs from every feed, itself included.
  if (feed != lastFeedWritten_) out_.Put(u"FEDRAT/%s,%f\n", {unitWord_, feed});
  lastFeedWritten_ = feed;
}

void OperationWriter::WriteText(const CLSToolOp_t* record) {
  const auto& text = *ClsPayload<CLSTEXT_t>(record);
  const std::u16string_view keyword = ClsFieldText(text.keyword);
  const std::u16string_view params = ClsFieldText(text.params);
  if (keyword == u"HELIX" && (params == u"START" || params == u"END")) {
    // START with the section wanted writes arcs and drops GOTO lines; START with it unwanted does
    // the reverse, so the same motion does not appear twice. END brings both back.
    const bool on = params == u"START" && (o_.sections & CLS_CL_HELIX_SECTIONS) != 0;
    helixSection_ = on;
    arcLines_ = params == u"END" || on;
    gotoLines_ = !on;
    return;
  }
  if (keyword == u"SPIRAL" && (params == u"START" || params == u"END")) {
    const bool on = params == u"START" && (o_.sections & CLS_CL_SPIRAL_SECTIONS) != 0;
    spiralSection_ = on;
    arcLines_ = params == u"END" || on;
    gotoLines_ = !on;
    return;
  }
  // The marker itself is not written; the spindle line stands in its place.
  if (IsText(text, u"MOTION", u"START")) {
    WriteSpindle();
    return;
  }
  if (keyword == u"LOADTL") {
    WriteToolChange(record, text);
    return;
  }
  // These texts are left out of the output. The prefix test also holds for parameters shorter than
  // nine characters, which simply do not match.
  if (params.substr(0, 9) == u"OPERATION" || keyword == u"MODE") return;
  out_.Put(u"%s/%s\n", {keyword, params});
}

void OperationWriter::WriteSpindle() {
  if (feeds_ == nullptr) return;
  const int32_t speed = ClsTruncatedInt(std::fabs(feeds_->spindleSpeed));
  const int32_t maxSpeed = ClsTruncatedInt(feeds_->maxSpindleSpeed);
  // A negative speed means counter-clockwise just as the flag does, and the number is written
  // without its sign: -1200 gives 1200 and CCLW.
  const char16_t* turn = feeds_->spindleSpeed < 0.0 || feeds_->spindleCcw == 1 ? u"CCLW" : u"CLW";
  if (feeds_->cssFlag != 0) {
    out_.Put(u"SPINDL/CSS,%d,%s,MAXRPM,%d\n", {speed, turn, maxSpeed});
  } else if (MopGetTypeClass(&op_) == MOP_CLASS_TURNING) {
    // The speed limit is written for turning operations and, above, for any operation with the CSS
    // flag set; other operations give speed and direction only.
    out_.Put(u"SPINDL/RPM,%d,%s,MAXRPM,%d\n", {speed, turn, maxSpeed});
  } else {
    out_.Put(u"SPINDL/RPM,%d,%s\n", {speed, turn});
  }
}

void OperationWriter::WriteToolChange(const CLSToolOp_t* record, const CLSTEXT_t& text) {
  const MOP_t* pattern = o_.pattern;
  if (pattern != nullptr && pattern != &op_ && (pattern->type == 300 || pattern->type == 301 || pattern->type == 304)) {
    // Instances count from 0 inside and from 1 in the text.
    out_.Put(u"PPRINT/INSTANCE #: %d\n", {o_.instance + 1});
    int32_t number = 0;
    // The reported instance goes to the member that Write tests after the last record, so that an
    // offset switched on here is switched off there.
    if (pattern->type == 300 && MopGetFixtureOffset(pattern, o_.instance, &number, &lastInstance_) != 0) {
      out_.Put(u"FOFFSET/ON,%d\n", {number});
    }
  }
  // Suppressing the tool line does not suppress the coolant line that may follow it.
  if (o_.writeLoadtl != 0) out_.Put(u"%s/%s\n", {ClsFieldText(text.keyword), ClsFieldText(text.params)});
  // The coolant kind is the index, so the order is fixed; a new kind needs an entry here and a
  // wider bound in the test below.
  static constexpr const char16_t* COOLANT_LINES[] = {u"COOLNT/NONE\n", u"COOLNT/FLOOD\n", u"COOLNT/MIST\n",
                                                      u"COOLNT/THROUGH\n", u"COOLNT/AIR\n"};
  const int32_t coolant = MopGetCoolant(&op_);
  // A kind without a word writes no line at all: a bare "COOLNT/" would take
  // the next line into it.
  if (coolant != ClsCoolantBefore(toolpath_, record) && coolant >= 0 && coolant <= 4) out_.Put(COOLANT_LINES[coolant]);
}

void OperationWriter::WriteCycle(const CLSCYCLE_t& cycle) {
  // Cycles take the operation's plain cut feed, without the factors that markers apply; it is -1
  // when there are no feed parameters.
  const double feed = CutFeed();
  // The keyword is out before the kind is known, so each branch has to finish the line itself,
  // down to the default one. A branch without its line feed would run into the next record.
  out_.Put(u"CYCLE/");
  switch (cycle.kind) {
    case CLS_CYCLE_DRILL: {
      out_.Put(u"DRILL,");
      const char16_t* word = ClsCycleVariantWord(CLS_CYCLE_DRILL, cycle.variant);
      if (word != nullptr) out_.Put(u"%s,", {word});
      if (cycle.variant == CLS_VARIANT_CSINK) out_.Put(u"%f,", {toolpath_->tipAngle});
      // Every sub-kind writes its depth, so that the values after it read back in step.
      out_.Put(u"%f,IPM,%f,CLEAR,%f", {cycle.depth, feed, cycle.clearance});
      // Only these two variants carry a step, placed between the clearance and the dwell.
      if (cycle.variant == CLS_VARIANT_DEEP || cycle.variant == CLS_VARIANT_BRKCHP) {
        out_.Put(u",INCR,%f", {cycle.increment});
      }
      out_.Put(u",DWELL,%f\n", {cycle.dwell});
      break;
    }
    case CLS_CYCLE_TAP: {
      const char16_t* userWord = ClsTapVariantWord(cycle.tapVariant);
      // For pecking, the variant's word replaces TAP as the first word; for the other variants
      // with a word it follows TAP.
      if (cycle.tapVariant == CLS_TAP_PECK) {
        out_.Put(u"%s,", {userWord});
      } else if (userWord != nullptr) {
        out_.Put(u"TAP,%s,", {userWord});
      } else {
        out_.Put(u"TAP,");
      }
      out_.Put(cycle.variant == CLS_VARIANT_LEFT ? u"LEFT," : u"RIGHT,");
      // Tapping writes the cycle's pitch where the other cycles have the cut feed.
      out_.Put(u"%f,TPI,%f,CLEAR,%f,DWELL,%f\n", {cycle.depth, cycle.pitch, cycle.clearance, cycle.dwell});
      break;
    }
    case CLS_CYCLE_BORE: {
      const char16_t* word = ClsCycleVariantWord(CLS_CYCLE_BORE, cycle.variant);
      // A variant without a word is written as DRAG, so that the second word is present in each
      // bore line.
      out_.Put(u"BORE,%s,", {word != nullptr ? word : u"DRAG"});
      out_.Put(u"%f,IPM,%f,CLEAR,%f,DWELL,%f", {cycle.depth, feed, cycle.clearance, cycle.dwell});
      if (cycle.variant == CLS_VARIANT_NODRAG) out_.Put(u",ORIENT,%f", {cycle.orientation});
      out_.Put(u"\n");
      break;
    }
    case CLS_CYCLE_BACKBORE: {
      const char16_t* word = ClsCycleVariantWord(CLS_CYCLE_BACKBORE, cycle.variant);
      out_.Put(u"BORE,BACK,");
      if (word != nullptr) out_.Put(u"%s,", {word});
      // Back boring has the orientation in each line, whereas plain boring adds it for NODRAG
      // alone.
      out_.Put(u"%f,IPM,%f,CLEAR,%f,DWELL,%f,ORIENT,%f\n",
               {cycle.depth, feed, cycle.clearance, cycle.dwell, cycle.orientation});
      break;
    }
    // The cycle end that the reader makes of "CYCLE/OFF" goes out as it came in.
    case CLS_CYCLE_OFF: out_.Put(u"OFF\n"); break;
    default: out_.Put(u"\n"); break;
  }
}

// The head pieces write through a writer of their own and hand its status on.
template <class Write>
int32_t WriteWith(FILE* file, Write write) {
  ClsLineWriter out(file);
  write(out);
  ERR_PASS(out.Status());
  return 0;
}

}  // namespace

int32_t ClsWriteOperationCl(int32_t writeLoadtl, int32_t metric, int32_t /*unused*/, int32_t sections,
                            MACHINE_t* machine, int32_t noRotary, int32_t diamode, int32_t instance,
                            const MOP_t* patternOperation, const FRAME_t* instanceFrame, const MOP_t* operation,
                            const void* /*unusedData*/, FILE* file) {
  if (operation == nullptr || file == nullptr) return 0;
  const OperationWriter::Options options{writeLoadtl, metric,   sections,         machine,      noRotary,
                                         diamode,     instance, patternOperation, instanceFrame};
  // A new writer for each call, so feeds, sections and the last position do not carry over from
  // one operation to the next.
  OperationWriter writer(options, *operation, file);
  ERR_PASS(writer.Write());
  return 0;
}

int32_t ClsWriteMopHead(FILE* file, const MOP_t* operation) {
  ERR_PASS(WriteWith(file, [&](ClsLineWriter& out) { WriteMopHead(out, operation); }));
  return 0;
}

// The same head with the arguments the other way round; going through the first function keeps the
// two outputs alike.
int32_t ClsWriteMopHeadTo(const MOP_t* operation, FILE* file) {
  ERR_PASS(ClsWriteMopHead(file, operation));
  return 0;
}

int32_t ClsWriteMachineHead(FILE* file, const MACHINE_t* machine) {
  ERR_PASS(WriteWith(file, [&](ClsLineWriter& out) { WriteMachineHead(out, machine); }));
  return 0;
}

int32_t ClsWriteSetupOriginHead(const MOP_t* operation, FILE* file, int32_t* lastInstance) {
  // Cleared before the operation is tested, so the caller reads 0 also when there is no operation
  // and nothing is written.
  if (lastInstance != nullptr) *lastInstance = 0;
  if (operation == nullptr) return 0;
  ERR_PASS(WriteWith(file, [&](ClsLineWriter& out) { WriteSetupOrigin(out, operation, lastInstance); }));
  return 0;
}

int32_t ClsWriteMachCtrlHead(const MOP_t* operation, FILE* file) {
  if (operation == nullptr) return 0;
  ERR_PASS(WriteWith(file, [&](ClsLineWriter& out) { WriteMachCtrl(out, operation); }));
  return 0;
}

int32_t ClsWriteSetupHead(MACHINE_t* machine, const SETUP_t* setup, int32_t moveToToolChange, FILE* file) {
  if (setup == nullptr || file == nullptr) return 0;
  // Collects failures of the rotary lines, which are written by functions with their own stream
  // handling.
  bool failed = false;
  ClsLineWriter out(file);
  const std::u16string_view name = ClsFieldText(setup->name);
  out.Put(u"SETUP/%s\nPPRINT/%s\n", {name, name});
  WriteMsys(out, setup->frame);
  // The machine's range and tilt codes do not stop the set-up: its lines show the angles.
  if (setup->setupType == 0) {
    out.Put(u"SETUPTYPE/0\n");
    if (machine != nullptr && machine->machineType == MACHINE_TWO_ROTARY) {
      double angle1 = 0.0, angle2 = 0.0;
      NoteWrite(ClsWriteRot5AxisLines(file, machine, &setup->frame, &angle1, &angle2), &failed);
      // The angles start at 0 and are kept whatever range or tilt code came back, so the machine's
      // memory matches the solved position.
      MachineSetLastAngles(machine, angle1, angle2);
    } else if (machine != nullptr && machine->machineType == MACHINE_ONE_ROTARY) {
      NoteWrite(ClsWriteRot4AxisLine(file, machine, &setup->frame, nullptr), &failed);
    }
  } else if (setup->setupType == 1) {
    out.Put(u"SETUPTYPE/1\n");
    if (moveToToolChange != 0) WriteToolChangeMove(out, machine);
    if (machine != nullptr && machine->machineType == MACHINE_ONE_ROTARY) {
      double angle = 0.0;
      (void)ClsOneAxisAngle(machine, &setup->frame, &angle);  // out of range, the angle stays as solved
      MachineSetLastAngles(machine, angle, 0.0);
      // The solved angle is in radians and is converted; the one typed into the set-up is written
      // as it stands. The machine remembers the solved angle in both cases.
      const double degrees = setup->rotaryFromFrame != 0 ? Degrees(angle) : setup->rotaryAngle;
      out.Put(u"ROT4AXIS/%f,%s\n", {degrees, setup->rotaryDirection == 1 ? u"CLW" : u"CCLW"});
    }
  }
  // Tested before the writer's own status, which does not cover the lines written by the rotary
  // functions.
  if (failed) ERR_RETURN(ERR_TEXT_WRITE);
  ERR_PASS(out.Status());
  return 0;
}

int32_t ClsWriteDiamodeLine(FILE* file) {
  ClsLineWriter out(file);
  out.Put(u"DIAMODE/ON\n");
  ERR_PASS(out.Status());
  // On success the result is the writer's count and not 0, so a caller must not take a non-zero
  // value for an error; the MSYS line function does the same.
  return out.Count();
}

int32_t ClsWriteMsysLine(const double values[12], FILE* file) {
  if (values == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double* v = values;
  // The twelve values are the origin, then the x, y and z axes, three each; the line has them in
  // the same order.
  const FRAME_t frame{{v[0], v[1], v[2]}, {v[3], v[4], v[5]}, {v[6], v[7], v[8]}, {v[9], v[10], v[11]}};
  ClsLineWriter out(file);
  WriteMsys(out, frame);
  ERR_PASS(out.Status());
  return out.Count();
}

int32_t ClsWriteToolChangeMove(FILE* file, const MACHINE_t* machine) {
  ERR_PASS(WriteWith(file, [&](ClsLineWriter& out) { WriteToolChangeMove(out, machine); }));
  return 0;
}

int32_t ClsWriteGotoLineIfMoved(FILE* file, POINT3_t* previous, const POINT3_t* point) {
  if (previous == nullptr || point == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The caller keeps the previous point between calls. To be sure of the first line, it has to
  // start far from the path, as the operation writer's own does.
  ERR_PASS(WriteWith(file, [&](ClsLineWriter& out) { WriteGotoIfMoved(out, previous, *point); }));
  return 0;
}

double ClsPivotLength(const MACHINE_t* machine, const TOOL_t* tool) {
  if (machine == nullptr || tool == nullptr) return 0.0;
  // The configuration test is reversed between the two machine types: with two axes any value but
  // 1 brings in the pivot, with one axis only the value 1 does.
  const bool headTurnsTool = (machine->machineType == MACHINE_TWO_ROTARY && machine->rotaryConfiguration != 1) ||
                             (machine->machineType == MACHINE_ONE_ROTARY && machine->rotaryConfiguration == 1);
  const double offset = headTurnsTool ? machine->pivotLength : 0.0;
  // Written as a negation so that a NaN offset also gives 0. With an offset of 150 and a tool
  // length of 80 the result is 230; with no offset it is 0, not the tool length.
  if (!(offset > MATH_ZERO)) return 0.0;
  return ToolLength(*tool) + offset;
}
