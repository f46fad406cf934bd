#include "clsrml.h"

#include <cmath>
#include <cstdarg>
#include <numbers>

#include "clsgrammar.h"
#include "clsmotion.h"
#include "clsprologue.h"
#include "clsquery.h"
#include "cv.h"
#include "error.h"
#include "file.h"
#include "mop.h"
#include "mopsetup.h"
#include "vec3.h"

namespace {

constexpr int32_t ROTARY_SETUP_OPERATION = 101;
constexpr double NO_FEED = -1.0;
constexpr double MM_PER_INCH = 25.4;
constexpr double SECONDS_PER_MINUTE = 60.0;
constexpr double MIN_FEED_FACTOR = 0.001;
constexpr double MOVED = 1e-6;            // a hole this near the last position needs no move over it
constexpr double ANGLE_TOLERANCE = 1e-6;  // radians
constexpr double AXIS_TOLERANCE = 1e-6;   // of a unit axis component
constexpr double TWO_PI = 2.0 * std::numbers::pi;

// The highest spindle speed (rpm) of each step; faster is step 15.
constexpr double SPINDLE_STEP_TOPS[] = {3000, 3600, 4700, 5200, 5800,  6400,  7000, 7500,
                                        7800, 8400, 9000, 9600, 10200, 10800, 11400};

int32_t SpindleStep(double speed) {
  int32_t step = 0;
  for (double top : SPINDLE_STEP_TOPS) {
    if (!(speed > top)) return step;  // a speed that is no number counts as slow
    ++step;
  }
  return step;
}

double Degrees(double radians) { return radians * 180.0 / std::numbers::pi; }

// The RML-1 lines of one call. A failed write is remembered, and the lines
// after it are still tried, as a plain stream would take them.
class RmlWriter {
 public:
  RmlWriter(FILE* file, double scale, int32_t metric) : file_(file), scale_(scale), metric_(metric != 0) {}

  void Put(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    if (FileVPrintf(file_, format, args) < 0) failed_ = true;
    va_end(args);
  }
  int32_t Steps(double coordinate) const { return MathTruncateToInt(coordinate * scale_); }
  // The feed in millimetres per second, as V and F take it.
  int32_t Speed(double feed) const {
    return MathTruncateToInt(feed * (metric_ ? 1.0 : MM_PER_INCH) / SECONDS_PER_MINUTE);
  }
  bool Metric() const { return metric_; }
  // "X%d", "Y%d" and "Z%d;" of the point in steps, each after its separator.
  void PutStepsXyz(const char* separator, const POINT3_t& p) {
    Put("X%d%sY%d%sZ%d;\n", Steps(p.x), separator, Steps(p.y), separator, Steps(p.z));
  }
  // Hands the stream's buffer to the file: 0, or -16 when a write failed.
  int32_t Finish() {
    if (std::fflush(file_) != 0 || std::ferror(file_) != 0) failed_ = true;
    if (failed_) ERR_RETURN(ERR_TEXT_WRITE);
    return 0;
  }

 private:
  FILE* file_;
  double scale_;
  bool metric_;
  bool failed_ = false;
};

// A ROTATE record's angle as the lines give it: the stored angle when it is
// absolute, else 0; negated for a clockwise turn.
double RotateAngle(const CLSROTATE_t& rotate) {
  const double angle = rotate.absolute != 0 ? rotate.angle : 0.0;
  return rotate.clockwise != 0 ? -angle : angle;
}

bool IsCycleOff(const CLSToolOp_t* record) {
  if (record->type != CLS_TEXT) return false;
  const auto* text = ClsPayload<CLSTEXT_t>(record);
  return ClsFieldText(text->keyword) == u"CYCLE" && ClsFieldText(text->params) == u"OFF";
}

void WriteRotarySetup(RmlWriter& out, const CLS_t& toolpath) {
  if (const CLSToolOp_t* first = ClsFirstPositionRecord(&toolpath)) {
    out.Put("!ZM0;\n!ZE");
    out.PutStepsXyz("", *ClsPositionPoint(first));
  }
  const CLSToolOp_t* start = toolpath.records;
  for (const CLSToolOp_t* record = start; record != nullptr;) {
    if (record->type == CLS_ROTATE) {
      const auto& rotate = *ClsPayload<CLSROTATE_t>(record);
      out.Put(rotate.axis == 0 ? "!ZE A%.3f;\n!ZEY0;\n" : "!ZE B%.3f;\n!ZEX0;\n", RotateAngle(rotate));
    }
    record = BsListNext(record);
    if (record == start) break;
  }
}

// One operation's records.
class OperationRml {
 public:
  OperationRml(RmlWriter& out, const CLS_t& toolpath, const FEEDPARAMS_t* feeds, double* lastFeed,
               const MACHINE_t* machine)
      : out_(out), toolpath_(toolpath), feeds_(feeds), lastFeed_(*lastFeed), machine_(machine) {
    if (feeds_ == nullptr) return;
    feedFactor_ = FeedFactor(feeds_->feedFactorPercent);
    firstCutFactor_ = FeedFactor(feeds_->firstCutPercent);
    bottomCutFactor_ = FeedFactor(feeds_->bottomCutPercent);
  }

  void Write() {
    const CLSToolOp_t* first = toolpath_.records;
    for (const CLSToolOp_t* record = first; record != nullptr;) {
      const CLSToolOp_t* last = WriteRecord(record);
      record = BsListNext(last);
      if (record == first) break;
    }
  }

 private:
  static double FeedFactor(double percent) {
    return std::fmax(MIN_FEED_FACTOR, std::fmin(1.0, std::fabs(percent) / 100.0));
  }

  // Writes the record and hands back the last record it took: the CYCLE/OFF
  // record, or the last hole, of a drilling cycle; the record itself otherwise.
  const CLSToolOp_t* WriteRecord(const CLSToolOp_t* record) {
    switch (record->type) {
      case CLS_FEDRAT: WriteFedrat(ClsPayload<CLSFEDRAT_t>(record)->feed); break;
      case CLS_COLOR: WriteMarkerFeed(ClsColorToMotionKind(ClsRecordColorCode(record))); break;
      case CLS_GOTO: {
        const POINT3_t& p = *ClsPositionPoint(record);
        out_.Put("Z%d,%d,%d;\n", out_.Steps(p.x), out_.Steps(p.y), out_.Steps(p.z));
        last_ = p;
        break;
      }
      case CLS_CYCLE: return WriteCycle(record);
      case CLS_ROTATE: WriteRotate(*ClsPayload<CLSROTATE_t>(record)); break;
      case CLS_GOTOAXIS: {
        const auto& position = *ClsPayload<CLSGOTOAXIS_t>(record);
        if (machine_ != nullptr) WriteFourAxis(position);
        last_ = position.point;
        break;
      }
      case CLS_GOTO5AX: WriteGoto5Ax(*ClsPayload<CLSGOTO5AX_t>(record)); break;
      default: break;
    }
    return record;
  }

  // A speed line when the feed, truncated, changed; inside a drilling cycle
  // the line has no closing ";".
  void PutSpeed(double feed, bool inCycle) {
    const int32_t speed = out_.Speed(feed);
    out_.Put(inCycle ? "V%d;F%d\n" : "V%d;F%d;\n", speed, speed);
  }

  void WriteFedrat(double feed) {
    if (MathTruncateToInt(feed) == MathTruncateToInt(lastFeed_)) return;
    PutSpeed(feed, false);
    lastFeed_ = MathTruncateToInt(feed);
  }

  void WriteMarkerFeed(int32_t kind) {
    if (feeds_ == nullptr || kind == -1) return;
    const double feed = FeedOfKind(kind);
    if (MathTruncateToInt(feed) == MathTruncateToInt(lastFeed_)) return;
    PutSpeed(feed, false);
    lastFeed_ = feed;
  }

  double FeedOfKind(int32_t kind) const {
    const FEEDPARAMS_t& f = *feeds_;
    switch (kind) {
      case CLS_KIND_ENGAGE: return f.engageFeed;
      case CLS_KIND_TRANSFER:
        return f.transferFeed <= MATH_ZERO || f.transferAtRapid != 0 ? f.plungeFeed : f.transferFeed;
      case CLS_KIND_RETRACT: return f.retractFeed;
      case CLS_KIND_APPROACH: return f.approachFeed;
      case CLS_KIND_PLUNGE: return f.plungeFeed;
      case CLS_KIND_DEPART: return f.departFeed;
      case CLS_KIND_FEEDFACTOR_CUT: return f.cutFeed * feedFactor_;
      case CLS_KIND_CUT_11: return f.cutFeed * firstCutFactor_;
      case CLS_KIND_CUT_BOTTOMZ: return f.cutFeed * bottomCutFactor_;
      default: return f.cutFeed;
    }
  }

  // Every GOTO and GOTO with tool axis up to the CYCLE/OFF record is a hole:
  // over it, down to the depth and back to the clearance. Without CYCLE/OFF
  // the walk goes on after the last hole, so no hole is written twice.
  const CLSToolOp_t* WriteCycle(const CLSToolOp_t* cycleRecord) {
    const auto& cycle = *ClsPayload<CLSCYCLE_t>(cycleRecord);
    const CLSToolOp_t* taken = cycleRecord;
    for (const CLSToolOp_t* record = BsListNext(cycleRecord); record != toolpath_.records;
         record = BsListNext(record)) {
      if (IsCycleOff(record)) return record;
      if (record->type != CLS_GOTO && record->type != CLS_GOTOAXIS) continue;
      WriteHole(*ClsPositionPoint(record), cycle);
      taken = record;
    }
    return taken;
  }

  void WriteHole(const POINT3_t& hole, const CLSCYCLE_t& cycle) {
    const double transferFeed = feeds_ != nullptr ? feeds_->transferFeed : NO_FEED;
    if (MathTruncateToInt(transferFeed) != MathTruncateToInt(lastFeed_)) {
      PutSpeed(transferFeed, true);
      lastFeed_ = transferFeed;
    }
    const int32_t x = out_.Steps(hole.x);
    const int32_t y = out_.Steps(hole.y);
    if (std::fabs(hole.x - last_.x) > MOVED || std::fabs(hole.y - last_.y) > MOVED) {
      out_.Put("Z%d,%d,%d\n", x, y, out_.Steps(last_.z));
    }
    const double clearance = hole.z + cycle.clearance;
    out_.Put("Z%d,%d,%d\n", x, y, out_.Steps(clearance));
    const double cutFeed = feeds_ != nullptr ? feeds_->cutFeed : NO_FEED;
    PutSpeed(cutFeed, true);
    lastFeed_ = cutFeed;
    out_.Put("Z%d,%d,%d\n", x, y, out_.Steps(hole.z - cycle.depth));
    out_.Put("Z%d,%d,%d\n", x, y, out_.Steps(clearance));
    last_ = {hole.x, hole.y, clearance};
  }

  void WriteRotate(const CLSROTATE_t& rotate) {
    if (!rotaryMoveWritten_) out_.Put(out_.Metric() ? "V85\n" : "V200\n");
    rotaryMoveWritten_ = true;
    out_.Put(rotate.axis == 0 ? "!ZE A%.3f;\n" : "!ZE B%.3f;\n", RotateAngle(rotate));
  }

  // The first 4-axis line of the call says the angle, then where the axis
  // starts; every line then moves X, Z and the angle.
  void WriteFourAxisStart(double degrees, const POINT3_t& start) {
    if (fourAxisWritten_) return;
    fourAxisWritten_ = true;
    out_.Put("!ZE A%.1f;\n!ZE ", degrees);
    out_.PutStepsXyz(" ", start);
  }

  void WriteGoto5Ax(const CLSGOTO5AX_t& position) {
    const double degrees = Degrees(position.angle1);
    WriteFourAxisStart(degrees, position.machinePoint);
    const POINT3_t& m = position.machinePoint;
    out_.Put("!ZE X%d Y%d Z%d A%.1f;\n", out_.Steps(m.x), out_.Steps(m.y), out_.Steps(m.z), degrees);
    last_ = position.point;
  }

  // The table angle that turns the tool axis to vertical, kept continuous
  // with the angle before it.
  double UnwoundAngle(const POINT3_t& worldAxis) const {
    const POINT3_t vertical{0, 0, 1};
    double angle = 0.0;
    // An axis without a direction keeps the angle 0.
    (void)MathAngleBetweenVectors(&vertical, &worldAxis, &machine_->rotary1Direction, &angle);
    angle = TWO_PI - angle;
    if (std::fabs(angle - TWO_PI) <= ANGLE_TOLERANCE) angle = 0.0;
    const double p = previousAngle_;
    const double pi = std::numbers::pi;
    if (std::fabs(angle) <= ANGLE_TOLERANCE && p > pi) return TWO_PI;
    if (std::fabs(angle) <= ANGLE_TOLERANCE && p < 0 && std::fabs(p) > pi) return -TWO_PI;
    if (angle >= pi && angle <= TWO_PI && p < pi && std::fabs(p - angle) > pi) return angle - TWO_PI;
    if (angle >= 0 && angle <= pi && p <= 0 && std::fabs(p - angle) > pi) return angle - TWO_PI;
    return angle;
  }

  void WriteFourAxis(const CLSGOTOAXIS_t& position) {
    const FRAME_t& msys = toolpath_.msys;
    const POINT3_t world = Vec3FramePointToWorld(msys, position.point);
    const POINT3_t worldAxis = Vec3FrameVectorToWorld(msys, position.axis);
    const double angle = UnwoundAngle(worldAxis);
    const POINT3_t& centre = machine_->rotary1Centre;
    const POINT3_t onAxis = MathAdd(centre, machine_->rotary1Direction);
    POINT3_t foot{};
    double t = 0.0, radius = 0.0;
    (void)CvProjectPointOnLine3D(&world, &centre, &onAxis, &foot, &t, &radius);  // always 0
    const double height = radius + centre.z;
    const double degrees = Degrees(angle);
    WriteFourAxisStart(degrees, {world.x, centre.y, height});
    out_.Put("!ZE X%d Z%d A%.1f;\n", out_.Steps(world.x), out_.Steps(height), degrees);
    previousAngle_ = angle;
  }

  RmlWriter& out_;
  const CLS_t& toolpath_;
  const FEEDPARAMS_t* feeds_;
  double& lastFeed_;
  const MACHINE_t* machine_;
  POINT3_t last_{};
  bool rotaryMoveWritten_ = false;
  bool fourAxisWritten_ = false;
  double previousAngle_ = 0.0;
  double feedFactor_ = 1.0;
  double firstCutFactor_ = 1.0;
  double bottomCutFactor_ = 1.0;
};

int32_t ToolNumber(const TOOL_t* tool, int32_t* number) {
  CLSTOOLSTAMP_t stamp{};
  ERR_PASS(ClsGetToolStamp(tool, &stamp));
  *number = stamp.number;
  return 0;
}

}  // namespace

int32_t ClsWriteRml(int32_t toolChange, const MOP_t* operation, const MOP_t* previous, const TOOL_t* tool,
                    const CLS_t* toolpath, int32_t metric, double scale, const FEEDPARAMS_t* feeds, double* lastFeed,
                    double* lastSpindleSpeed, const MACHINE_t* machine, FILE* file) {
  (void)previous;  // the caller decides the tool change
  if (operation == nullptr || toolpath == nullptr || file == nullptr) return 0;
  double ownFeed = NO_FEED, ownSpeed = NO_FEED;
  double& feedWritten = lastFeed != nullptr ? *lastFeed : ownFeed;
  double& speedWritten = lastSpindleSpeed != nullptr ? *lastSpindleSpeed : ownSpeed;
  RmlWriter out(file, scale, metric);
  if (feeds != nullptr && MathTruncateToInt(feeds->spindleSpeed) != MathTruncateToInt(speedWritten)) {
    out.Put("!RC%d;\n", SpindleStep(feeds->spindleSpeed));
    speedWritten = feeds->spindleSpeed;
  }
  if (operation->type == ROTARY_SETUP_OPERATION) {
    WriteRotarySetup(out, *toolpath);
    ERR_PASS(out.Finish());
    return 0;
  }
  int32_t number = 0;
  if (toolChange != 0 && tool != nullptr && ToolNumber(tool, &number) == 0) out.Put("J%d;\n", number);
  OperationRml(out, *toolpath, feeds, &feedWritten, machine).Write();
  ERR_PASS(out.Finish());
  return 0;
}

int32_t ClsWriteRmlSetupHead(const MACHINE_t* machine, const SETUP_t* setup, double scale, int32_t moveToToolChange,
                             FILE* file) {
  if (setup == nullptr || file == nullptr || setup->setupType != 1) return 0;
  if (machine == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  RmlWriter out(file, scale, 1);
  out.Put("!ZM0;\n");
  if (moveToToolChange != 0 && MathPointIsZero(&machine->toolChangePoint) == 0) {
    out.Put("!ZE");
    out.PutStepsXyz("", machine->toolChangePoint);
  }
  double angle = setup->rotaryFromFrame == 0 ? setup->rotaryAngle : 0.0;
  if (setup->rotaryDirection != 0) angle = -angle;
  const bool aboutX = std::fabs(machine->rotary1Direction.x - 1.0) <= AXIS_TOLERANCE;
  out.Put(aboutX ? "!ZE A%.3f;\n!ZEY0;\n" : "!ZE B%.3f;\n!ZEX0;\n", angle);
  ERR_PASS(out.Finish());
  return 0;
}

int32_t ClsWriteRmlRotarySetup(const MOP_t* operation, const void* unused, const CLS_t* toolpath, double scale,
                               FILE* file) {
  (void)unused;
  if (operation == nullptr || operation->type != ROTARY_SETUP_OPERATION || toolpath == nullptr || file == nullptr) {
    return 0;
  }
  RmlWriter out(file, scale, 1);
  WriteRotarySetup(out, *toolpath);
  ERR_PASS(out.Finish());
  return 0;
}
