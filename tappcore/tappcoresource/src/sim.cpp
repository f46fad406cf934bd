/*
 * Walks a tool through the toolpath records of machining operations and leaves its pose before and
 * after each step in previousFrame and currentFrame. SimStepperNext starts an inactive stepper at
 * the first usable record, then advances it in record mode or in fixed-step mode. Both modes
 * expand one toolpath record at a time into the small work toolpath, with the corner shift already
 * added, and move workPosition through it; record marks the place in the operation's own toolpath.
 * When an operation runs out, finished is set and active drops to 0, and the caller picks the next
 * operation with SimStepperNextMop before stepping again.
 */
#include "sim.h"

#include <cmath>
#include <string_view>

#include "alloc.h"
#include "clsappend.h"
#include "clsarc.h"
#include "clsjoin.h"
#include "clsmotion.h"
#include "clsquery.h"
#include "clsrange.h"
#include "clsrotary.h"
#include "clsstats.h"
#include "clstool.h"
#include "cutsim.h"
#include "error.h"
#include "matrix.h"
#include "mop.h"
#include "mtool.h"
#include "stock.h"
#include "tool.h"

namespace {

constexpr FRAME_t kIdentityFrame{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
constexpr double kSamePoint = 1e-6;   // a work position this close to the tool is reached
constexpr double kStepExact = 1e-14;  // travelled equal to the step length
// A position with this flag bit set is ignored by the position and step searches and is not used
// as the start of an arc.
constexpr int32_t kSkipBit = 2;

bool IsSkipped(const CLSToolOp_t* record) {
  // Every position payload begins with the point followed by the flags word.
  return ClsIsPositionRecord(record) && (static_cast<const CLSGOTO_t*>(record->payload)->flags & kSkipBit) != 0;
}

bool IsPosition(const CLSToolOp_t* record) { return ClsIsPositionRecord(record) && !IsSkipped(record); }

// Gives 5 only when the record directly before is a colour record with the transfer code,
// otherwise 1. A transfer marker further back has no effect here.
int32_t MotionKindOf(const CLS_t* toolpath, const CLSToolOp_t* record) {
  // The record list is circular, so the predecessor of the first record is the last one; without
  // this exit a marker at the end of the toolpath would decide the kind of its beginning.
  if (record == toolpath->records) return 1;
  const CLSToolOp_t* before = BsListPrev(record);
  return before->type == CLS_COLOR && ClsRecordColorCode(before) == CLS_MOTION_TRANSFER ? 5 : 1;
}

// The first record after `after` (from the first record when null) up to the
// last record that passes the test.
template <class Test>
CLSToolOp_t* FindAfter(const CLS_t* toolpath, const CLSToolOp_t* after, int32_t* kind, Test test) {
  if (toolpath == nullptr || toolpath->records == nullptr) return nullptr;
  const CLSToolOp_t* from = toolpath->records;
  if (after != nullptr) {
    // After the last record the list leads back to the first, so the search ends here instead of
    // finding earlier records again.
    if (BsListNext(after) == toolpath->records) return nullptr;
    from = BsListNext(after);
  }
  CLSToolOp_t* found = ClsFindForward(toolpath, from, test);
  // The kind is written only on a hit, so callers set their own default first.
  if (found != nullptr && kind != nullptr) *kind = MotionKindOf(toolpath, found);
  return found;
}

// Reads the matrix by rows: elements 0 to 2 are the X axis, 3 to 5 the Y axis and 6 to 8 the Z
// axis.
void FrameFromMatrix(const MATRIX3_t& m, const POINT3_t& origin, FRAME_t* frame) {
  frame->origin = origin;
  frame->xAxis = {m.m[0], m.m[1], m.m[2]};
  frame->yAxis = {m.m[3], m.m[4], m.m[5]};
  frame->zAxis = {m.m[6], m.m[7], m.m[8]};
}

const MOP_t* CurrentOperation(const SIMSTEPPER_t* stepper) {
  if (stepper->currentNode == nullptr) return nullptr;
  // The node's data holds a pointer to the operation, not the operation itself, hence the extra
  // dereference.
  return *static_cast<MOP_t* const*>(stepper->currentNode->data);
}

// Axes from z and an X direction; the part of x along z is removed first.
void FrameFromXZ(POINT3_t x, const POINT3_t& z, const POINT3_t& origin, FRAME_t* frame) {
  // Subtracting z times the dot product leaves x perpendicular only when z has unit length. With z
  // = (0, 0, 1) and x = (1, 0, 1) the product is 1 and x becomes (1, 0, 0).
  const double along = MathDot(x, z);
  if (std::fabs(along) > 1e-6) x = MathSub(x, MathScale(z, along));
  MATRIX3_t m{};
  // The second call runs only when the first one fails, for example when x has nothing left across
  // z; then z alone determines the axes. If both fail, the frame keeps identity axes at the given
  // origin.
  if (Mat3FromXZAxes(&x, &z, &m) != 0 && Mat3FromZAxis(&z, &m) != 0) {
    *frame = kIdentityFrame;
    frame->origin = origin;
    return;
  }
  FrameFromMatrix(m, origin, frame);
}

void AddPoint(POINT3_t* p, const POINT3_t& v) { *p = MathAdd(*p, v); }

// Copies a position record into the work toolpath moved by the shift, keeping its type so that the
// tool axis survives. Other record types append nothing and still return 0.
int32_t AppendPosition(const CLSToolOp_t* record, const POINT3_t& shift, CLS_t* work) {
  POINT3_t point = MathAdd(*ClsPositionPoint(record), shift);
  if (record->type == CLS_GOTO) ERR_PASS(ClsAppendGoto(&point, nullptr, work));
  if (record->type == CLS_GOTOAXIS) {
    const auto* goto_ = ClsPayload<CLSGOTOAXIS_t>(record);
    ERR_PASS(ClsAppendGotoAxis(&point, &goto_->axis, work));
  }
  if (record->type == CLS_GOTO5AX) {
    const auto* goto_ = ClsPayload<CLSGOTO5AX_t>(record);
    // The machine point moves by the same shift as the position, which keeps the offset between
    // the two unchanged.
    POINT3_t machinePoint = MathAdd(goto_->machinePoint, shift);
    ERR_PASS(ClsAppendGoto5Ax(&point, &goto_->axis, &machinePoint, &goto_->machineAxis, goto_->angle1,
                              goto_->direction1, goto_->angle2, goto_->direction2, work));
  }
  return 0;
}

// The corner shift of a record of the current operation (0 when none applies).
POINT3_t CornerShift(const SIMSTEPPER_t* stepper, const CLSToolOp_t* record) {
  POINT3_t shift{0, 0, 0};
  const MOP_t* op = CurrentOperation(stepper);
  // Only a milling tool has the mill data read below, so the kind and the pointers are tested
  // before the offset is computed.
  if (op == nullptr || op->tool == nullptr || op->tool->kind != TOOLKIND_MILL || op->tool->mill == nullptr) return shift;
  if (MopClassOfType(op->type) != MOP_CLASS_TOOLPATH || op->toolReference != 1) return shift;
  ClsCornerOffsetVector(1, op->tool->mill, record, &shift);
  return shift;
}

double ChordTolerance(const SIMSTEPPER_t* stepper) {
  double tolerance = 0.001;
  (void)MathGetTolerance(TOL_CHORD, &tolerance);  // the index is valid
  const MOP_t* op = CurrentOperation(stepper);
  if (op != nullptr) {
    // The operation's cut tolerance can only tighten the result: with a general tolerance of
    // 0.001, a cut tolerance of 0.0005 is taken, while 0.01 or 0 leaves 0.001.
    const double cut = MopGetCutTolerance(op, tolerance);
    if (cut > 0 && cut < tolerance) tolerance = cut;
  }
  return tolerance;
}

double XAngle(const FRAME_t& frame) {
  const POINT3_t x{1, 0, 0};
  double degrees = 0;
  (void)MathAngleBetweenVectors2D(&x, &frame.xAxis, nullptr, nullptr, &degrees);  // 0 for a vertical X axis
  return degrees;
}

// The points of the arc from start to the end record, appended to the work
// toolpath after a rotary record each, the shift added. *appended = count.
int32_t AppendArc(SIMSTEPPER_t* stepper, const CLSToolOp_t* arc, const POINT3_t& start, const CLSToolOp_t* endRecord,
                  const FRAME_t& startFrame, bool clockwiseFlag, int32_t* appended) {
  *appended = 0;
  FRAME_t endFrame{};
  // Taken with the corner shift, so the origin of this frame differs from the raw end point by
  // exactly that shift.
  SimStepperRecordFrame(stepper, stepper->toolpath, endRecord, true, &endFrame);
  const POINT3_t shift = MathSub(endFrame.origin, *ClsPositionPoint(endRecord));
  // The circle and the end record hold unshifted coordinates while start is already shifted. The
  // start is moved back for the arc computation, and the shift is added again to each resulting
  // point.
  const POINT3_t rawStart = MathSub(start, shift);
  const auto* circle = ClsPayload<CLSCIRCLE_t>(arc);
  ERR_PASS(ClsArcToPoints(ChordTolerance(stepper), circle, &rawStart, ClsPositionPoint(endRecord),
                          stepper->arcPoints));
  const double startAngle = XAngle(startFrame);
  // The difference of the two angles is turned to the side the arc runs, given by the sign of the
  // circle axis z. Counter-clockwise from 350 to 10 degrees gives -340, corrected to 20; clockwise
  // from 10 to 350 gives 340, corrected to -20. Equal angles give a sweep of 0.
  double sweep = XAngle(endFrame) - startAngle;
  const bool clockwise = circle->axis.z < 0;
  if (clockwise && sweep > 0) sweep -= 360.0;
  if (!clockwise && sweep < 0) sweep += 360.0;
  const auto* points = static_cast<const POINT3_t*>(stepper->arcPoints->data);
  const int32_t n = stepper->arcPoints->count - 1;  // the first point is the start itself
  for (int32_t i = 1; i <= n; ++i) {
    // The rotation is spread evenly over the points: start 350, sweep 20 and n = 4 give 355, 360,
    // 365 and 370, so the last point gets the full sweep. Angles are not brought back below 360.
    // The rotary record goes in before its point because the frame of a position is looked up from
    // the rotation that governs it.
    ERR_PASS(ClsAppendRotAxis(true, nullptr, startAngle + sweep * i / n, clockwiseFlag && clockwise, nullptr, 0, false,
                              0, stepper->work, nullptr));
    const POINT3_t point = MathAdd(points[i], shift);
    ERR_PASS(ClsAppendGoto(&point, nullptr, stepper->work));
  }
  *appended = n;
  return 0;
}

CLSToolOp_t* FirstWorkPosition(const SIMSTEPPER_t* stepper) {
  return SimStepperFirstPosition(stepper->work, nullptr);
}

// Clears the work toolpath and gives it the coordinate system of the toolpath.
void ClearWork(SIMSTEPPER_t* stepper) {
  (void)ClsClear(stepper->work);
  stepper->work->msys = stepper->toolpath->msys;
  // The old cursor pointed into the records just cleared and must not be used again.
  stepper->workPosition = nullptr;
}

int32_t AppendCycle(SIMSTEPPER_t* stepper, const CLSToolOp_t* record) {
  const auto* cycle = ClsPayload<CLSCYCLE_t>(record);
  // A cycle without any position leaves the work toolpath as it was and is not an error; the
  // callers notice it because no first work position is found.
  if (cycle->motion == nullptr || ClsFirstPositionRecord(cycle->motion) == nullptr) return 0;
  ERR_PASS(ClsAppendCls(nullptr, cycle->motion, stepper->work));
  // The motion's coordinate system replaces the one ClearWork took from the operation's toolpath.
  stepper->work->msys = cycle->motion->msys;
  return 0;
}

// Record mode: one position per call.
int32_t NextRecord(SIMSTEPPER_t* stepper, int32_t* finished) {
  // Positions left over from the last expanded record, such as the points of an arc, are handed
  // out first, one per call. A new toolpath record is fetched only when they are used up.
  if (stepper->workPosition != nullptr) {
    CLSToolOp_t* next = SimStepperNextPosition(stepper->work, stepper->workPosition, nullptr);
    if (next != nullptr) {
      stepper->workPosition = next;
      stepper->previousFrame = stepper->currentFrame;
      // No shift here: work positions received it when they were appended, and adding it again
      // would offset the tool twice.
      SimStepperRecordFrame(stepper, stepper->work, next, false, &stepper->currentFrame);
      return 0;
    }
  }
  // Goes round again only for a cycle that yields no position; the other branches return.
  for (;;) {
    int32_t kind = 1;
    CLSToolOp_t* record = SimStepperNextStepRecord(stepper->toolpath, stepper->record, &kind);
    if (record == nullptr || record->payload == nullptr) {
      *finished = 1;
      // With active at 0 the next SimStepperNext begins again at currentNode, so the same
      // operation repeats unless the node has been moved on.
      stepper->active = 0;
      return 0;
    }
    ClearWork(stepper);
    stepper->record = record;
    stepper->motionKind = kind;
    if (ClsIsPositionType(record->type)) {
      ++stepper->stepRecordCount;
      FRAME_t frame{};
      SimStepperRecordFrame(stepper, stepper->toolpath, record, true, &frame);
      // The difference between the shifted origin and the raw point is the corner shift, so the
      // work position ends up exactly at the origin of the frame.
      ERR_PASS(AppendPosition(record, MathSub(frame.origin, *ClsPositionPoint(record)), stepper->work));
      stepper->workPosition = FirstWorkPosition(stepper);
      stepper->previousFrame = stepper->currentFrame;
      stepper->currentFrame = frame;
      return 0;
    }
    if (record->type == CLS_CIRCLE) {
      ++stepper->stepRecordCount;
      CLSToolOp_t* endRecord = SimStepperNextPosition(stepper->toolpath, record, nullptr);
      // Without a later position the arc has no end. The call still succeeds with the frames
      // unchanged, and since record already stands on the circle the next call goes past it.
      if (endRecord == nullptr) return 0;
      int32_t appended = 0;
      // The arc starts where the tool stands now, which already includes the shift. The end
      // position is only looked at: record stays on the circle, so later calls still reach that
      // position as a step of its own.
      ERR_PASS(AppendArc(stepper, record, stepper->currentFrame.origin, endRecord, stepper->currentFrame, false,
                         &appended));
      if (appended == 0) return 0;
      stepper->workPosition = FirstWorkPosition(stepper);
      stepper->previousFrame = stepper->currentFrame;
      // Only the origin moves to the first arc point; the axes stay as they were until the next
      // work position gets a frame of its own.
      stepper->currentFrame.origin = *ClsPositionPoint(stepper->workPosition);
      return 0;
    }
    // A cycle: its motion, or (without motion) nothing and on to the next record.
    ERR_PASS(AppendCycle(stepper, record));
    stepper->workPosition = FirstWorkPosition(stepper);
    if (stepper->workPosition != nullptr) {
      stepper->previousFrame = stepper->currentFrame;
      stepper->currentFrame.origin = *ClsPositionPoint(stepper->workPosition);
      return 0;
    }
  }
}

// Moves the tool towards the work position at most the rest of the step.
void StepAlong(SIMSTEPPER_t* stepper) {
  FRAME_t target{};
  SimStepperRecordFrame(stepper, stepper->work, stepper->workPosition, false, &target);
  const double d = MathDistance(stepper->currentFrame.origin, target.origin);
  // The path length since the last full step if the tool went all the way to the work position.
  // When that does not exceed the step length, the tool stops on the position and the sum is
  // carried into the next segment.
  const double m = stepper->travelled + d;
  if (std::fabs(m - stepper->stepLength) <= 1e-6 || stepper->stepLength > m) {
    stepper->previousFrame = stepper->currentFrame;
    stepper->currentFrame = target;
    stepper->travelled = m;
    return;
  }
  stepper->previousFrame = stepper->currentFrame;
  // The fraction of the segment that fills the step. With step length 10, travelled 4 and a
  // distance of 12, the sum is 16 and t is 6 / 12 = 0.5. The callers come here only when the
  // distance exceeds kSamePoint, so d is not zero.
  const double t = (stepper->stepLength - stepper->travelled) / d;
  const FRAME_t& from = stepper->previousFrame;
  POINT3_t origin = MathAdd(from.origin, MathScale(MathSub(target.origin, from.origin), t));
  // The axes are blended linearly and scaled back to unit length. Two opposite axes can cancel out
  // half-way, and the length tests below prevent a division by zero then. FrameFromXZ makes x and
  // z perpendicular again, which blending does not preserve.
  POINT3_t z = MathAdd(MathScale(from.zAxis, 1 - t), MathScale(target.zAxis, t));
  POINT3_t x = MathAdd(MathScale(from.xAxis, 1 - t), MathScale(target.xAxis, t));
  const double zLength = MathLength(z);
  const double xLength = MathLength(x);
  if (zLength > 1e-14) z = MathScale(z, 1 / zLength);
  if (xLength > 1e-14) x = MathScale(x, 1 / xLength);
  FrameFromXZ(x, z, origin, &stepper->currentFrame);
  // Assigned rather than summed, so that the kStepExact comparison in NextFixedStep sees a full
  // step and starts again from 0.
  stepper->travelled = stepper->stepLength;
}

// The work toolpath of a record in fixed-step mode: the rotary record before
// it, then its positions (shift included).
int32_t ExpandRecord(SIMSTEPPER_t* stepper, CLSToolOp_t* record) {
  ClearWork(stepper);
  // The rotary record is copied along because SimStepperRecordFrame looks for the governing
  // rotation in the toolpath it is given, here the work toolpath. Without the copy, operations
  // that take their X direction from a rotation would not find it.
  CLSToolOp_t* rotAxis = ClsPrevRecordOfType(stepper->toolpath, record, CLS_ROTAXIS);
  if (rotAxis != nullptr && rotAxis->payload != nullptr) {
    const auto* axis = ClsPayload<CLSROTAXIS_t>(rotAxis);
    const bool primaryClockwise = std::u16string_view(axis->primaryDirection) == u"CLW";
    const bool secondaryClockwise = std::u16string_view(axis->secondaryDirection) == u"CLW";
    ERR_PASS(ClsAppendRotAxis(axis->mode == 1, axis->primaryName, axis->primaryAngle, primaryClockwise,
                              axis->secondaryName, axis->secondaryAngle, secondaryClockwise, axis->eventStatus,
                              stepper->work, nullptr));
  }
  if (ClsIsPositionType(record->type)) {
    FRAME_t frame{};
    SimStepperRecordFrame(stepper, stepper->toolpath, record, true, &frame);
    ERR_PASS(AppendPosition(record, MathSub(frame.origin, *ClsPositionPoint(record)), stepper->work));
  } else if (record->type == CLS_CIRCLE) {
    // The arc begins at the previous position that is not skipped, read from the toolpath itself,
    // and not at the current frame as in record mode.
    CLSToolOp_t* before = ClsPrevPositionRecord(stepper->toolpath, record);
    while (before != nullptr && IsSkipped(before)) before = ClsPrevPositionRecord(stepper->toolpath, before);
    CLSToolOp_t* endRecord = SimStepperNextPosition(stepper->toolpath, record, nullptr);
    // If either end is missing no position is appended, and NextFixedStep goes on to the following
    // record.
    if (before != nullptr && endRecord != nullptr) {
      FRAME_t startFrame{};
      SimStepperRecordFrame(stepper, stepper->toolpath, before, true, &startFrame);
      int32_t appended = 0;
      ERR_PASS(AppendArc(stepper, record, startFrame.origin, endRecord, startFrame, true, &appended));
    }
  } else if (record->type == CLS_CYCLE) {
    ERR_PASS(AppendCycle(stepper, record));
  }
  return 0;
}

// Fixed-step mode: positions every step length of path and at every vertex.
int32_t NextFixedStep(SIMSTEPPER_t* stepper, int32_t* finished) {
  if (stepper->workPosition != nullptr) {
    // A count of 1 means the tool still stands on the start position set by Start, so the path
    // length begins at 0 and that position is left behind without a move.
    if (stepper->stepRecordCount == 1) {
      stepper->travelled = 0;
    } else {
      // A completed step starts a new one here. With step length 10 and segments of 12 and 5, the
      // calls stop after 10, at the vertex (travelled 2) and at the next vertex (travelled 7).
      if (std::fabs(stepper->travelled - stepper->stepLength) <= kStepExact) stepper->travelled = 0;
      if (MathDistance(*ClsPositionPoint(stepper->workPosition), stepper->currentFrame.origin) > kSamePoint) {
        StepAlong(stepper);
        return 0;
      }
    }
    stepper->workPosition = SimStepperNextPosition(stepper->work, stepper->workPosition, nullptr);
  }
  for (;;) {
    // Keeps fetching records until one yields a work position, so cycles without motion and arcs
    // without an end do not use up a call.
    while (stepper->workPosition == nullptr) {
      int32_t kind = 1;
      CLSToolOp_t* record = SimStepperNextStepRecord(stepper->toolpath, stepper->record, &kind);
      if (record == nullptr || record->payload == nullptr) {
        *finished = 1;
        stepper->active = 0;
        return 0;
      }
      stepper->motionKind = kind;
      // record is moved only after the expansion, because on failure it has to be set without
      // raising the step count.
      const int32_t code = ExpandRecord(stepper, record);
      if (code < 0) {
        stepper->record = record;  // left on the record that failed
        ERR_RETURN(code);
      }
      stepper->workPosition = FirstWorkPosition(stepper);
      if (record != stepper->record) {
        ++stepper->stepRecordCount;
        stepper->record = record;
      }
    }
    while (stepper->workPosition != nullptr) {
      if (std::fabs(stepper->travelled - stepper->stepLength) <= kStepExact) stepper->travelled = 0;
      if (MathDistance(*ClsPositionPoint(stepper->workPosition), stepper->currentFrame.origin) > kSamePoint) {
        StepAlong(stepper);
        return 0;
      }
      // A position within kSamePoint of the tool is dropped without using up a call, for example
      // the end position of an arc whose last point already lies there.
      stepper->workPosition = SimStepperNextPosition(stepper->work, stepper->workPosition, nullptr);
    }
  }
}

int32_t Start(SIMSTEPPER_t* stepper, int32_t* finished) {
  if (stepper->currentNode == nullptr) {
    *finished = 1;
    return 0;
  }
  RINGNODE_t* node = stepper->currentNode;
  (void)SimStepperReset(stepper);
  stepper->currentNode = node;
  CLSToolOp_t* record = nullptr;
  int32_t kind = 1;
  // The search may advance currentNode to a later operation when the current one has nothing to
  // step through, and it also sets the toolpath used below.
  if (SimStepperFindStart(stepper, &record, &kind) == 0) {
    *finished = 1;
    stepper->active = 0;
    return 0;
  }
  stepper->record = record;
  stepper->motionKind = kind;
  stepper->active = 1;
  stepper->stepRecordCount = 1;
  if (record->type == CLS_ROTATE) return 0;  // a rotary set-up starts on its rotation, no frame
  ClearWork(stepper);
  SimStepperRecordFrame(stepper, stepper->toolpath, record, true, &stepper->currentFrame);
  // The first call only places the tool: both frames are equal, so no movement is reported for it.
  stepper->previousFrame = stepper->currentFrame;
  ERR_PASS(AppendPosition(record, MathSub(stepper->currentFrame.origin, *ClsPositionPoint(record)), stepper->work));
  stepper->workPosition = FirstWorkPosition(stepper);
  return 0;
}

bool FixedStepOn(const SIMSTEPPER_t* stepper) {
  // A step length that is not positive would never advance: record mode then.
  return stepper->fixedStep != 0 && std::isfinite(stepper->stepLength) && stepper->stepLength > kStepExact;
}

}  // namespace

int32_t SimStepperCreate(SIMSTEPPER_t** stepper) {
  if (stepper == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* made = static_cast<SIMSTEPPER_t*>(AllocZeroed(1, sizeof(SIMSTEPPER_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  const int32_t arrayCode = ArrayCreate(sizeof(POINT3_t), 25, 25, &made->arcPoints);
  // The toolpath is created only when the array succeeded, so the code returned below belongs to
  // the step that really failed.
  const int32_t clsCode = arrayCode < 0 ? 0 : ClsCreate(&made->work);
  if (arrayCode < 0 || clsCode < 0) {
    SimStepperFree(&made);
    ERR_RETURN(arrayCode < 0 ? arrayCode : clsCode);
  }
  // Zeroed memory would leave axes of length 0, so both frames need a valid orientation from the
  // start.
  made->previousFrame = kIdentityFrame;
  made->currentFrame = kIdentityFrame;
  made->subdivisions = 1;
  *stepper = made;
  return 0;
}

// Makes a stepper when *stepper is null and otherwise resets and reuses the one it points to, so
// the pointer must be initialised before the call. The operations, the stock and the linked record
// are only referenced; SimStepperFree does not release them.
int32_t SimStepperOpen(RING_t* operations, STOCK_t* stock, CUTSIM_t* linked, int32_t subdivisions,
                       SIMSTEPPER_t** stepper) {
  if (stepper == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*stepper == nullptr) {
    ERR_PASS(SimStepperCreate(stepper));
  } else {
    (void)SimStepperReset(*stepper);
  }
  SIMSTEPPER_t* s = *stepper;
  s->operations = operations;
  s->currentNode = operations != nullptr ? operations->first : nullptr;
  if (stock != nullptr) {
    if (stock->cutSim == nullptr) {
      ErrorReport(ERR_NULL_OBJECT, __FILE__, __LINE__);  // reported, not a failure
    } else {
      (void)CutSimTouch(stock->cutSim);  // not null here
      (void)SimStepperAttachCutSim(s, stock->cutSim);
    }
  }
  // Attached after the stock's cut simulation, so when both are present the stamp kept is that of
  // the linked record.
  if (linked != nullptr) (void)SimStepperAttachLinked(s, linked);
  s->subdivisions = subdivisions > 1 ? subdivisions : 1;
  s->stepRecordCount = 0;
  s->motionRecordCount = 0;
  s->travelled = 0;
  // A fixedStep flag left from earlier use is not cleared here, but with length 0 FixedStepOn
  // answers false and the stepper runs in record mode until SimStepperSetStep gives a positive
  // length.
  s->stepLength = 0;
  return 0;
}

int32_t SimStepperAttachCutSim(SIMSTEPPER_t* stepper, CUTSIM_t* cutsim) {
  if (stepper == nullptr || cutsim == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  stepper->stamp = cutsim->stamp;
  stepper->cutsim = cutsim;
  // The link goes both ways; SimStepperFree clears the back pointer as long as it still refers to
  // this stepper.
  cutsim->stepper = stepper;
  return 0;
}

int32_t SimStepperAttachLinked(SIMSTEPPER_t* stepper, CUTSIM_t* record) {
  if (stepper == nullptr || record == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  stepper->stamp = record->stamp;
  stepper->linked = record;
  record->stepper = stepper;
  return 0;
}

// Clears the progress but keeps the operation ring, the current node, the attached simulations and
// the step settings, which lets Start reset the stepper and go on with the same operation.
int32_t SimStepperReset(SIMSTEPPER_t* stepper) {
  if (stepper == nullptr) return 0;
  stepper->stepRecordCount = 0;
  stepper->active = 0;
  stepper->toolpath = nullptr;
  stepper->record = nullptr;
  stepper->motionRecordCount = 0;
  stepper->travelled = 0;
  stepper->previousFrame = kIdentityFrame;
  stepper->currentFrame = kIdentityFrame;
  (void)ClsClear(stepper->work);
  stepper->workPosition = nullptr;
  (void)ArrayClear(stepper->arcPoints);
  return 0;
}

void SimStepperSetStep(SIMSTEPPER_t* stepper, double length) {
  if (stepper == nullptr) return;
  // The length is stored unchecked; FixedStepOn decides at each step whether it can be used, so 0
  // or a value that is not finite means record mode.
  stepper->stepLength = length;
  stepper->fixedStep = 1;
}

void SimStepperClearStep(SIMSTEPPER_t* stepper) {
  if (stepper != nullptr) stepper->fixedStep = 0;
}

int32_t SimStepperNext(SIMSTEPPER_t* stepper, int32_t* finished) {
  if (stepper == nullptr || finished == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *finished = 0;
  // The starting call does not advance: it delivers the start record, and movement begins with the
  // following call.
  if (stepper->active == 0) {
    ERR_PASS(Start(stepper, finished));
    return 0;
  }
  if (stepper->currentNode == nullptr || stepper->toolpath == nullptr || stepper->record == nullptr) {
    *finished = 1;
    stepper->active = 0;
    return 0;
  }
  if (FixedStepOn(stepper)) {
    ERR_PASS(NextFixedStep(stepper, finished));
  } else {
    ERR_PASS(NextRecord(stepper, finished));
  }
  return 0;
}

// Changes the node only. While active is 1, SimStepperNext would go on through the old toolpath,
// so this belongs after a finished operation or a SimStepperReset. Returns 0 when the ring wraps;
// with three operations the calls from the first give 1, 1 and 0, and the node is then the first
// again.
int32_t SimStepperNextMop(SIMSTEPPER_t* stepper) {
  if (stepper == nullptr || stepper->currentNode == nullptr || stepper->operations == nullptr) return 0;
  stepper->currentNode = BsListNext(stepper->currentNode);
  return stepper->currentNode == stepper->operations->first ? 0 : 1;
}

int32_t SimStepperSkipToZLevel(SIMSTEPPER_t* stepper, int32_t* found) {
  if (stepper == nullptr || found == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *found = 0;
  if (stepper->toolpath == nullptr || stepper->record == nullptr) return 0;
  // Positions still waiting in the work toolpath come before the next marker, so nothing is
  // skipped while there are some.
  if (stepper->workPosition != nullptr && SimStepperNextPosition(stepper->work, stepper->workPosition, nullptr))
    return 0;
  // Stops at a step record or a level marker, whichever comes first, so a marker is accepted only
  // when no motion lies before it. A step record found first leaves the stepper where it is.
  CLSToolOp_t* marker = FindAfter(stepper->toolpath, stepper->record, nullptr, [](const CLSToolOp_t* r) {
    return SimStepperIsStepRecord(r) || (r->type == CLS_COLOR && ClsRecordColorCode(r) == CLS_MOTION_ZLEVEL);
  });
  if (marker != nullptr && marker->type == CLS_COLOR) {
    stepper->record = marker;
    *found = 1;
  }
  return 0;
}

int32_t SimStepperIsStale(const MOP_t* operation, const CUTSIM_t* cutsim, const SIMSTEPPER_t* stepper) {
  // A null operation leaves this comparison out, and the answer then depends on the grid alone.
  if (operation != nullptr && (stepper == nullptr || CurrentOperation(stepper) != operation)) return 1;
  return CutSimGridIsNewer(cutsim);
}

bool SimStepperCurrentEvent(const SIMSTEPPER_t* stepper, int32_t* event) {
  if (stepper == nullptr || stepper->record == nullptr) return true;
  if (ClsRecordGetEvent(stepper->record, event) == false) return false;
  // In fixed-step mode the current record decides alone. In record mode the next step record is
  // asked too, and its result is the one returned.
  if (FixedStepOn(stepper)) return true;
  const CLSToolOp_t* next = SimStepperNextStepRecord(stepper->toolpath, stepper->record, nullptr);
  return next == nullptr ? true : ClsRecordGetEvent(next, event);
}

int32_t SimStepperFree(SIMSTEPPER_t** stepper) {
  if (stepper == nullptr || *stepper == nullptr) return 0;
  SIMSTEPPER_t* s = *stepper;
  // The facade cuts through the record's link: it must not outlive the stepper.
  if (s->cutsim != nullptr && s->cutsim->stepper == s) s->cutsim->stepper = nullptr;
  // The back pointer is cleared only if it still names this stepper, so a record attached to
  // another stepper in the meantime keeps its link.
  if (s->linked != nullptr && s->linked->stepper == s) s->linked->stepper = nullptr;
  (void)ClsDestroy(&s->work);
  ArrayFree(s->arcPoints);
  AllocFree(s);
  *stepper = nullptr;
  return 0;
}

void SimStepperRecordFrame(const SIMSTEPPER_t* stepper, const CLS_t* toolpath, const CLSToolOp_t* record, bool shift,
                           FRAME_t* frame) {
  *frame = kIdentityFrame;
  // Anything but a position record gives the identity frame at the origin (0, 0, 0), without a
  // shift.
  if (record == nullptr || !ClsIsPositionRecord(record)) return;
  const POINT3_t origin = *ClsPositionPoint(record);
  const MOP_t* op = stepper != nullptr ? CurrentOperation(stepper) : nullptr;
  if (record->type == CLS_GOTO) {
    const POINT3_t z{0, 0, 1};
    // For these operation types the X axis follows the governing rotation, so the toolpath passed
    // in must be the one that contains the record. For others the Z axis alone determines the
    // frame.
    if (op != nullptr && (op->type == 291 || op->type == 65)) {
      POINT3_t x{1, 0, 0};
      // The governing rotation is looked up where the record lives.
      (void)ClsRotAxisDirection(const_cast<CLS_t*>(toolpath), const_cast<CLSToolOp_t*>(record), &x);
      FrameFromXZ(x, z, origin, frame);
    } else {
      MATRIX3_t m{};
      (void)Mat3FromZAxis(&z, &m);  // a unit axis
      FrameFromMatrix(m, origin, frame);
    }
  } else {
    const POINT3_t axis = record->type == CLS_GOTOAXIS ? ClsPayload<CLSGOTOAXIS_t>(record)->axis
                                                       : ClsPayload<CLSGOTO5AX_t>(record)->axis;
    MATRIX3_t m{};
    if (Mat3FromZAxis(&axis, &m) == 0) FrameFromMatrix(m, origin, frame);
    // Set again for the case that no frame can be made from the axis: the identity axes stay, but
    // the tool is still at the right place.
    frame->origin = origin;
  }
  // Pass shift as true for records of the operation's toolpath and false for work records, whose
  // points already contain it.
  if (shift && stepper != nullptr) AddPoint(&frame->origin, CornerShift(stepper, record));
}

bool SimStepperIsStepRecord(const CLSToolOp_t* record) {
  if (record == nullptr) return false;
  return IsPosition(record) || record->type == CLS_CIRCLE || record->type == CLS_CYCLE;
}

CLSToolOp_t* SimStepperFirstStepRecord(const CLS_t* toolpath, int32_t* kind) {
  return FindAfter(toolpath, nullptr, kind, SimStepperIsStepRecord);
}

CLSToolOp_t* SimStepperFirstPosition(const CLS_t* toolpath, int32_t* kind) {
  return FindAfter(toolpath, nullptr, kind, IsPosition);
}

CLSToolOp_t* SimStepperNextPosition(const CLS_t* toolpath, const CLSToolOp_t* record, int32_t* kind) {
  // FindAfter takes a null record as a search from the beginning, so null is answered here;
  // otherwise a walk that had ended would start over.
  if (record == nullptr) return nullptr;
  return FindAfter(toolpath, record, kind, IsPosition);
}

CLSToolOp_t* SimStepperNextStepRecord(const CLS_t* toolpath, const CLSToolOp_t* record, int32_t* kind) {
  if (record == nullptr) return nullptr;
  return FindAfter(toolpath, record, kind, SimStepperIsStepRecord);
}

CLSToolOp_t* SimStepperFindRotate(const CLS_t* toolpath) {
  return FindAfter(toolpath, nullptr, nullptr, [](const CLSToolOp_t* r) { return r->type == CLS_ROTATE; });
}

int32_t SimStepperFindStart(SIMSTEPPER_t* stepper, CLSToolOp_t** record, int32_t* kind) {
  if (stepper == nullptr || stepper->operations == nullptr || stepper->currentNode == nullptr) return 0;
  RINGNODE_t* node = stepper->currentNode;
  do {
    const MOP_t* op = *static_cast<MOP_t* const*>(node->data);
    CLS_t* toolpath = op != nullptr ? op->toolpath : nullptr;
    CLSToolOp_t* found = nullptr;
    int32_t foundKind = 1;
    if (toolpath != nullptr && op->type == 101) {
      // This operation type starts on its rotation when it has one, with kind 5; without one it
      // falls back to the first position, whose own kind replaces the 5.
      found = SimStepperFindRotate(toolpath);
      foundKind = 5;
    }
    if (toolpath != nullptr && found == nullptr) found = SimStepperFirstPosition(toolpath, &foundKind);
    if (found != nullptr) {
      // The stepper is changed only once a start is found, so a search without result leaves its
      // node and toolpath as they were.
      stepper->currentNode = node;
      stepper->toolpath = toolpath;
      stepper->motionKind = foundKind;
      stepper->motionRecordCount = ClsCountMotionRecords(toolpath);
      *record = found;
      if (kind != nullptr) *kind = foundKind;
      return 1;
    }
    node = BsListNext(node);
  } while (node != stepper->operations->first);
  return 0;
}
