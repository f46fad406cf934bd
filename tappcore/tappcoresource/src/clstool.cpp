/*
 * Brings an existing toolpath in line with a tool, an offset or a machine's rotary axes by editing
 * its record ring in place. The public functions test their arguments and hand the work to the
 * helpers of the unnamed namespace, which walk the ring and choose the payload type by the
 * record's type. ClsConvertAxisMovesTo5Ax replaces records while it walks and carries the last
 * solved angles onward. Error codes go up through ERR_PASS, so a step that fails can leave earlier
 * steps in effect; ClsRebuildPrologue builds its new records before it touches the old ones.
 */
#include "clstool.h"

#include <cmath>
#include <string_view>

#include "clsgrammar.h"
#include "clsoutput.h"
#include "clsprologue.h"
#include "clsquery.h"
#include "clstransform.h"
#include "dbgdraw.h"
#include "error.h"
#include "machinequery.h"
#include "mop.h"
#include "mtool.h"
#include "tool.h"
#include "ttool.h"
#include "ustr.h"

namespace {

constexpr int32_t TURNING_WITHOUT_NOSE_OFFSET = 401;
// The squared length a tool axis must pass, and how far from a right angle
// to the rotary axis it may be (a dot product).
constexpr double UNIT_AXIS_SQUARED = 0.999;
constexpr double RIGHT_ANGLE_DOT = 0.001;
// A solved axis this far from the tool axis (1 - dot) is drawn for a look.
constexpr double SOLVED_AXIS_DOT = 1e-6;
constexpr int32_t DRAW_TOOL_AXIS_COLOR = 3;
constexpr int32_t DRAW_SOLVED_AXIS_COLOR = 4;

// The first text record of the keyword, walking forward.
CLSToolOp_t* FirstText(const CLS_t* toolpath, std::u16string_view keyword) {
  return ClsFindForward(toolpath, toolpath->records, [&](const CLSToolOp_t* r) {
    // The type is tested first, because the payload may be read as CLSTEXT_t for text records
    // alone.
    return r->type == CLS_TEXT && ClsFieldText(ClsPayload<CLSTEXT_t>(r)->keyword) == keyword;
  });
}

// The parameter text of the first record of the keyword from the tool.
using ToolText = int32_t (*)(const TOOL_t*, char16_t*);
// A toolpath without a record of the keyword counts as done, so one that lacks, say, a TLDATA
// record can still be stamped.
int32_t RestampText(const CLS_t* toolpath, std::u16string_view keyword, ToolText make, const TOOL_t* tool) {
  CLSToolOp_t* text = FirstText(toolpath, keyword);
  if (text == nullptr) return 0;
  char16_t params[CLS_TOOL_TEXT_SIZE];
  // The text is made whole in params before the record changes; if make fails, the record keeps
  // its old text.
  ERR_PASS(make(tool, params));
  ERR_PASS(ClsTextRecordSetParams(text, params));
  return 0;
}

// Collects the values in one stamp before writing the header, so a failing ClsGetToolStamp changes
// nothing. A failure in one of the three texts returns with the header and the earlier texts
// already new.
int32_t StampTool(const TOOL_t* tool, CLS_t* toolpath) {
  CLSTOOLSTAMP_t stamp{};
  ERR_PASS(ClsGetToolStamp(tool, &stamp));
  ClsCopyText(toolpath->toolName, stamp.name);
  toolpath->toolRadius = stamp.radius;
  toolpath->cornerRadius = stamp.cornerRadius;
  toolpath->toolLength = stamp.length;
  toolpath->taperAngle = stamp.taperAngle;
  ERR_PASS(RestampText(toolpath, u"CUTTER", ClsToolCutterText, tool));
  ERR_PASS(RestampText(toolpath, u"LOADTL", ClsToolLoadtlText, tool));
  ERR_PASS(RestampText(toolpath, u"TLDATA", ClsToolTldataText, tool));
  return 0;
}

// Replaces the whole parameter text of the record it finds: with the name ROUGH, "OPERATION: OLD"
// becomes "OPERATION: ROUGH". Without a matching PPRINT record nothing is added and the result is
// still 0.
int32_t StampOperationName(const char16_t* name, const CLS_t* toolpath) {
  CLSToolOp_t* record = ClsFindForward(toolpath, toolpath->records, [](const CLSToolOp_t* r) {
    if (r->type != CLS_TEXT) return false;
    const auto* text = ClsPayload<CLSTEXT_t>(r);
    return ClsFieldText(text->keyword) == u"PPRINT" &&
           ClsFieldText(text->params).find(u"OPERATION") != std::u16string_view::npos;
  });
  if (record == nullptr) return 0;
  char16_t params[CLS_PARAMS_SIZE];
  UStrPrintf(params, CLS_PARAMS_SIZE, u"OPERATION: %s", name);
  ERR_PASS(ClsTextRecordSetParams(record, params));
  return 0;
}

// Types whose point (or centre) moves up with a height offset.
bool MovesUp(int32_t type) {
  // The types with a tool axis give false, so that callers can treat them apart; CornerOffset
  // shifts those along the axis.
  return type == CLS_GOTO || type == CLS_CIRCLE || type == CLS_HPARMS || type == CLS_SPARMS;
}

// The first POINT3_t of the payload: the point of a position, the centre of
// a CIRCLE, HPARMS or SPARMS record.
POINT3_t& LeadingPoint(const CLSToolOp_t* record) { return *static_cast<POINT3_t*>(record->payload); }

// Visits each record once from the head and stops when the walk is back at the head or meets a
// null link. The link is read after visit returns, so visit may change a payload but must not
// unlink or free its record.
template <class Visit>
void ForEachRecord(const CLS_t* toolpath, Visit visit) {
  // Lets OffsetByZ recurse into a cycle without testing whether its motion is null.
  if (toolpath == nullptr) return;
  const CLSToolOp_t* first = toolpath->records;
  for (CLSToolOp_t* record = toolpath->records; record != nullptr;) {
    visit(record);
    record = BsListNext(record);
    if (record == first) break;
  }
}

// Recursive, since the motion of a cycle is itself a toolpath. An offset of 5 turns a GOTO at (0,
// 0, 0) into (0, 0, 5), but a GOTOAXIS there with the axis (0, 1, 0) into (0, 5, 0). The axis is
// used as given, so the distance is right for a unit axis.
void OffsetByZ(double offset, const CLS_t* toolpath) {
  ForEachRecord(toolpath, [&](CLSToolOp_t* record) {
    if (MovesUp(record->type)) {
      LeadingPoint(record).z += offset;
    } else if (record->type == CLS_GOTOAXIS) {
      auto* p = ClsPayload<CLSGOTOAXIS_t>(record);
      p->point = MathAdd(p->point, MathScale(p->axis, offset));
    } else if (record->type == CLS_CYCLE) {
      OffsetByZ(offset, ClsPayload<CLSCYCLE_t>(record)->motion);
    }
  });
}

// The signed length of the shift; exactly 0.0 stands for nothing to do, and callers compare with
// that value. A radius of 0.5 gives 0.5, or -0.5 with negate. The negated comparison also sends a
// radius that is not a number to 0.0.
double CornerShift(int32_t negate, const MILLTOOL_t* mill) {
  if (mill == nullptr || !(mill->cornerRadius > MATH_ZERO)) return 0.0;
  return negate != 0 ? -mill->cornerRadius : mill->cornerRadius;
}

// Turns the signed length into a vector for one record: 0.5 gives (0, 0, 0.5) for a GOTO and (0.5,
// 0, 0) for a GOTOAXIS with the axis (1, 0, 0). The shift and the query function both use it, so
// their results agree.
POINT3_t CornerOffset(double shift, const CLSToolOp_t* record) {
  if (shift == 0.0) return {0, 0, 0};
  if (MovesUp(record->type)) return {0, 0, shift};
  if (record->type == CLS_GOTOAXIS) return MathScale(ClsPayload<CLSGOTOAXIS_t>(record)->axis, shift);
  if (record->type == CLS_GOTO5AX) return MathScale(ClsPayload<CLSGOTO5AX_t>(record)->axis, shift);
  return {0, 0, 0};
}

// Operations whose toolpaths carry no rotary motion to test or convert.
bool WithoutRotaryMotion(const MOP_t& operation) {
  const int32_t type = operation.type;
  // The class follows from the type alone; the four types listed by number are passed over
  // whatever their class is.
  const int32_t opClass = MopClassOfType(type);
  return opClass == MOP_CLASS_TURNING || opClass == MOP_CLASS_HOLE_MAKING || type == 151 || type == 152 ||
         type == 302 || type == 303;
}

// For unit vectors the dot product is the cosine of the angle between them, so 0.001 lets the axis
// lean about 0.06 degrees from the right angle. Against the rotary axis (1, 0, 0), the axis (0, 0,
// 1) passes and (0.01, 0, 0.99995) fails with a dot product of 0.01.
bool AxisFits(const POINT3_t& axis, const POINT3_t& rotaryAxis) {
  return MathDot(axis, axis) > UNIT_AXIS_SQUARED && std::fabs(MathDot(axis, rotaryAxis)) < RIGHT_ANGLE_DOT;
}

// The rotary angles of one tool axis, and where the machine puts the tool.
struct RotarySolution {
  // Entry 0 becomes the angle of the record and entry 1 its alternative in FillGoto5Ax. The zeros
  // stand for records that come before the first solved axis.
  double primary[2] = {};
  double secondary[2] = {};
  POINT3_t machinePoint{};
  POINT3_t machineAxis{};
};

// Solves on machines of one or two rotary axes; on others the angles stay
// as they were. A tool axis the machine cannot solve keeps the angles of the
// record before it, and its part position and axis stand for the machine's.
void Solve(MACHINE_t* machine, const FRAME_t& partFrame, double pivotLength, const CLSGOTOAXIS_t& position,
           RotarySolution* solution) {
  // The solver learns the tool axis from machineAxis, so both fields must be refilled for every
  // record; otherwise the values left by the record before would be solved again.
  solution->machinePoint = position.point;
  solution->machineAxis = position.axis;
  if (machine->machineType == MACHINE_TWO_ROTARY) {
    int32_t fail[2] = {};
    (void)MachineGetTwoAxisAngles(machine, &solution->machineAxis, &partFrame, solution->primary, solution->secondary,
                                  pivotLength, &solution->machinePoint, fail);
  } else if (machine->machineType == MACHINE_ONE_ROTARY) {
    int32_t fail = 0;
    (void)MachineGetOneAxisAngle(machine, &solution->machineAxis, &partFrame, &solution->primary[0], pivotLength,
                                 &solution->machinePoint, &fail);
  }
}

// Bit 0 of the flags is cleared for one rotary axis and set otherwise, while the other bits carry
// over: 6 stays 6 or becomes 7. With one rotary axis the single angle also serves as its own
// alternative and the second angles are 0, so a primary angle of 30 gives 30, 0, 30, 0.
void FillGoto5Ax(int32_t machineType, const CLSGOTOAXIS_t& position, const RotarySolution& solution,
                 CLSGOTO5AX_t* converted) {
  const bool oneAxis = machineType == MACHINE_ONE_ROTARY;
  converted->point = position.point;
  converted->axis = position.axis;
  converted->flags = oneAxis ? position.flags & ~1 : position.flags | 1;
  converted->angle1 = solution.primary[0];
  converted->angle2 = oneAxis ? 0.0 : solution.secondary[0];
  converted->altAngle1 = oneAxis ? solution.primary[0] : solution.primary[1];
  converted->altAngle2 = oneAxis ? 0.0 : solution.secondary[1];
  converted->machinePoint = solution.machinePoint;
  converted->machineAxis = solution.machineAxis;
}

// Draws the tool axis and the machine's axis where the axis the machine
// gives for the negated angles misses the tool axis.
void DrawAxisMismatch(const MACHINE_t* machine, const FRAME_t& partFrame, const CLSGOTO5AX_t& converted) {
  POINT3_t solved{};
  // A failure here means there is no axis to compare, so nothing is drawn and the conversion goes
  // on.
  if (MachineGetToolAxis(machine, &partFrame, -converted.angle1, -converted.angle2, &solved) != 0) return;
  // For unit vectors 1 - dot is about half the squared angle in radians, so the limit of 1e-6 is
  // reached at about 0.0014 radians or 0.08 degrees.
  if (std::fabs(MathDot(solved, converted.axis) - 1.0) <= SOLVED_AXIS_DOT) return;
  const POINT3_t alongTool = MathAdd(converted.point, converted.axis);
  const POINT3_t alongMachine = MathAdd(converted.point, converted.machineAxis);
  DbgDrawLine(DRAW_TOOL_AXIS_COLOR, &converted.point, &alongTool);
  DbgDrawLine(DRAW_SOLVED_AXIS_COLOR, &converted.point, &alongMachine);
}

}  // namespace

// The two parts are independent: a null tool, or one without a record, skips the stamping, and a
// null name skips the PPRINT text. The tool goes first, so if it fails the operation name is not
// written.
int32_t ClsSetTool(const char16_t* operationName, const TOOL_t* tool, CLS_t* toolpath) {
  if (toolpath == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (tool != nullptr && tool->record != nullptr) ERR_PASS(StampTool(tool, toolpath));
  if (operationName != nullptr) ERR_PASS(StampOperationName(operationName, toolpath));
  return 0;
}

int32_t ClsRebuildPrologue(const char16_t* toolName, const TOOL_t* tool, CLS_t* toolpath) {
  if (tool == nullptr || toolpath == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const CLSToolOp_t* mode = FirstText(toolpath, u"MODE");
  // Just the exact text "UNIT,4" gives 1; any other text, or no MODE record, gives 0.
  const int32_t unitFlag = mode != nullptr && ClsFieldText(ClsPayload<CLSTEXT_t>(mode)->params) == u"UNIT,4" ? 1 : 0;
  const FRAME_t& f = toolpath->msys;
  const double origin[3] = {f.origin.x, f.origin.y, f.origin.z};
  // Laid out axis by axis: entries 0 to 2 hold the X axis, 3 to 5 the Y axis and 6 to 8 the Z
  // axis.
  const double axes[9] = {f.xAxis.x, f.xAxis.y, f.xAxis.z, f.yAxis.x, f.yAxis.y,
                          f.yAxis.z, f.zAxis.x, f.zAxis.y, f.zAxis.z};
  // Built first, so that a failure leaves the toolpath as it was.
  CLS_t* built = nullptr;
  ERR_PASS(ClsBuildPrologue(unitFlag, toolpath->name, toolName, tool, origin, axes, &built));
  // Owns the built toolpath from here on, so that an early return frees it.
  ToolpathPtr prologue(built);
  CLSToolOp_t* kept = toolpath->records;
  if (CLSToolOp_t* marker = ClsFindMotionStart(toolpath)) {
    CLSToolOp_t* oldPrologue = toolpath->records;
    // Cuts the ring in two: oldPrologue keeps the records before the marker and is freed, while
    // the marker becomes the head of the kept part.
    ERR_PASS(BsListSplitBefore(marker, &oldPrologue));
    ClsFreeRing(&oldPrologue);
    kept = marker;
  }
  toolpath->records = prologue->records;
  // The ring now belongs to toolpath. Without this line the smart pointer would free the same
  // records on return.
  prologue->records = nullptr;
  if (kept != nullptr) ERR_PASS(BsListConcat(kept, &toolpath->records));
  return 0;
}

void ClsApplyToolZOffset(const TOOL_t* tool, CLS_t* toolpath) {
  CLSTOOLSTAMP_t stamp{};
  if (tool == nullptr || toolpath == nullptr || tool->record == nullptr) return;
  // A stamp that cannot be read counts as no offset, as there is no result to report it with. The
  // test uses the absolute value, so a negative offset moves the motion down.
  if (ClsGetToolStamp(tool, &stamp) != 0 || !(std::fabs(stamp.zOffset) > MATH_ZERO)) return;
  OffsetByZ(stamp.zOffset, toolpath);
}

int32_t ClsShiftByCornerRadius(int32_t negate, const MILLTOOL_t* mill, CLS_t* toolpath) {
  const double shift = CornerShift(negate, mill);
  if (shift == 0.0) return 0;
  ForEachRecord(toolpath, [&](CLSToolOp_t* record) {
    // A GOTO5AX holds two points. The machine's point moves here along the machine axis, and the
    // part's point moves below along the tool axis.
    if (record->type == CLS_GOTO5AX) {
      auto* p = ClsPayload<CLSGOTO5AX_t>(record);
      p->machinePoint = MathAdd(p->machinePoint, MathScale(p->machineAxis, shift));
    }
    const POINT3_t offset = CornerOffset(shift, record);
    // Other types would get a zero offset, but their payload need not begin with a point, so
    // LeadingPoint must not be used on them.
    if (MovesUp(record->type) || ClsIsPositionType(record->type)) {
      LeadingPoint(record) = MathAdd(LeadingPoint(record), offset);
    }
  });
  return 0;
}

// For a GOTO5AX this is the shift of the part's point, not that of its machine position.
void ClsCornerOffsetVector(int32_t negate, const MILLTOOL_t* mill, const CLSToolOp_t* record, POINT3_t* offset) {
  if (offset == nullptr) return;
  *offset = record != nullptr ? CornerOffset(CornerShift(negate, mill), record) : POINT3_t{0, 0, 0};
}

int32_t ClsApplyNoseOffset(int32_t skip, const MOP_t* operation, const TURNTOOL_t* tool, POINT3_t* offset,
                           CLS_t* toolpath) {
  // Cleared before the tests, so that every early return and every failure reports no movement.
  if (offset != nullptr) *offset = {0, 0, 0};
  if (skip != 0 || operation == nullptr || tool == nullptr || toolpath == nullptr) return 0;
  if (operation->type == TURNING_WITHOUT_NOSE_OFFSET || !(tool->noseRadius > MATH_ZERO)) return 0;
  const int32_t referenceType = operation->turnParams != nullptr ? operation->turnParams->referenceType : 0;
  POINT3_t nose{};
  ERR_PASS(TToolGetNoseOffset(referenceType, tool, &nose));
  ERR_PASS(ClsTranslate(toolpath, &nose));
  // Given out after the translation has succeeded, so the caller does not count an offset that was
  // refused.
  if (offset != nullptr) *offset = nose;
  return 0;
}

int32_t ClsCheckToolAxes(const MACHINE_t* machine, const MOP_t* operation) {
  if (machine == nullptr || operation == nullptr || operation->toolpath == nullptr || operation->tool == nullptr) {
    return 0;
  }
  if (machine->machineType != MACHINE_ONE_ROTARY && machine->machineType != MACHINE_TWO_ROTARY) return 0;
  if (WithoutRotaryMotion(*operation)) return 0;
  const POINT3_t& rotaryAxis = machine->rotary1Direction;
  // Once false, fits stays false and the && skips further tests, though the walk still runs to the
  // end of the ring.
  bool fits = true;
  ForEachRecord(operation->toolpath, [&](const CLSToolOp_t* record) {
    if (record->type == CLS_GOTOAXIS) fits = fits && AxisFits(ClsPayload<CLSGOTOAXIS_t>(record)->axis, rotaryAxis);
    if (record->type == CLS_GOTO5AX) fits = fits && AxisFits(ClsPayload<CLSGOTO5AX_t>(record)->axis, rotaryAxis);
  });
  if (!fits) ERR_RETURN(ERR_MISSING_RECORD);
  return 0;
}

int32_t ClsConvertAxisMovesTo5Ax(MACHINE_t* machine, const MOP_t* operation) {
  if (machine == nullptr || operation == nullptr) return 0;
  CLS_t* toolpath = operation->toolpath;
  if (toolpath == nullptr || operation->tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (WithoutRotaryMotion(*operation)) return 0;
  const FRAME_t partFrame = toolpath->msys;
  const double pivotLength = ClsPivotLength(machine, operation->tool);
  // Declared outside the loop on purpose of the walk: an axis that cannot be solved takes over the
  // angles left here by the record before it.
  RotarySolution solution;
  // The count is taken before the loop and fixes the number of steps. The head may be replaced on
  // the way, so meeting the first record again could not serve as the end test.
  const int32_t count = BsListCount(toolpath->records);
  CLSToolOp_t* record = toolpath->records;
  for (int32_t i = 0; i < count; ++i) {
    // Read now, because record may be unlinked and freed below.
    CLSToolOp_t* next = BsListNext(record);
    if (record->type == CLS_GOTOAXIS) {
      const CLSGOTOAXIS_t position = *ClsPayload<CLSGOTOAXIS_t>(record);
      Solve(machine, partFrame, pivotLength, position, &solution);
      CLSToolOp_t* created = nullptr;
      ERR_PASS(ClsAllocRecord(CLS_GOTO5AX, toolpath, &created));
      auto* converted = ClsPayload<CLSGOTO5AX_t>(created);
      FillGoto5Ax(machine->machineType, position, solution, converted);
      DrawAxisMismatch(machine, partFrame, *converted);
      // The new record goes in behind the old one before the old one leaves, which keeps the place
      // and never empties the ring, even with a single record. The call takes the address of its
      // pointer, so it gets a copy; record is still needed for the removal.
      CLSToolOp_t* place = record;
      BsListInsertAfter(created, &place);
      // Gets the address of the head, so that the head can move on when the first record is the
      // one replaced.
      BsListRemove(record, &toolpath->records);
      ClsFreeRecord(&record);
    }
    record = next;
  }
  return 0;
}
