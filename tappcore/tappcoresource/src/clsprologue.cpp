/*
 * Turns tools, set-ups and operations into the records that open a toolpath. Each kind of tool is
 * first reduced to one ToolValues, from which the header fields, the stamp and the CUTTER, LOADTL
 * and TLDATA texts are all formed, so the separate text functions agree with the records of a
 * built prologue. A new toolpath stays in a ToolpathPtr while records are appended and is released
 * to the caller only after the last step succeeded; an early return frees it. Building a set-up
 * can also change the machine's last angles, so the order of set-ups matters.
 */
#include "clsprologue.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "clsappend.h"
#include "clsgrammar.h"
#include "clsjoin.h"
#include "clsmopinfo.h"
#include "clsrotary.h"
#include "customtool.h"
#include "dtool.h"
#include "error.h"
#include "machinequery.h"
#include "mop.h"
#include "mopsetup.h"
#include "mtool.h"
#include "tool.h"
#include "ttool.h"
#include "uid.h"
#include "ustr.h"

namespace {

constexpr int32_t TEXT_DECIMALS = 5;

// What the prologue reads of a tool, by kind.
struct ToolValues {
  // Borrowed from the tool, not copied, as is the comment view below: the values must be used
  // while the tool still exists.
  const char16_t* name = u"";
  // The header's tool values.
  double radius = 0.0;
  double cornerRadius = 0.0;
  double length = 0.0;
  double taperAngle = 0.0;
  double tipAngle = 0.0;
  // Set for drills only; the other kinds leave it 0.
  double extra = 0.0;
  // CUTTER d, r, e, f, a, b, h.
  double cutter[7] = {};
  // LOADTL: the overall length follows the number for mills and drills.
  bool loadLength = false;
  double overallLength = 0.0;
  // TLDATA.
  int32_t number = 0;
  // Turning tools have no flute count here and keep 0.
  int32_t flutes = 0;
  int32_t adjustRegister = 0;
  int32_t cutcomRegister = 0;
  double zOffset = 0.0;
  // Left empty for specific tools, which therefore get no PPRINT records.
  std::u16string_view comment;
};

ToolValues MillValues(const MILLTOOL_t& mill) {
  ToolValues v;
  v.name = mill.name;
  v.radius = mill.radius;
  v.cornerRadius = mill.cornerRadius;
  // The header takes the flute length, while h in CUTTER and the LOADTL text take the overall
  // length.
  v.length = mill.fluteLength;
  v.taperAngle = mill.taperAngle;
  v.tipAngle = mill.tipAngle;
  // For a radius of 10 and a corner radius of 2 this gives d 20, r 2, e 8 and f 2; e is the
  // distance from the tool axis to the centre of the corner arc.
  const double cutter[7] = {
      2.0 * mill.radius, mill.cornerRadius, mill.radius - mill.cornerRadius, mill.cornerRadius, 0.0,
      mill.taperAngle,   mill.overallLength};
  std::copy(cutter, cutter + 7, v.cutter);
  v.loadLength = true;
  v.overallLength = mill.overallLength;
  v.number = mill.number;
  v.flutes = mill.numFlutes;
  v.adjustRegister = mill.adjustRegister;
  v.cutcomRegister = mill.cutcomRegister;
  v.zOffset = mill.zOffset;
  v.comment = ClsFieldText(mill.comment);
  return v;
}

ToolValues DrillValues(const DRILLTOOL_t& drill) {
  ToolValues v;
  v.name = drill.name;
  v.radius = drill.radius;
  v.cornerRadius = drill.cornerRadius;
  v.length = drill.fluteLength;
  // The side angle takes the place that the taper angle has for a mill, both in the header and as
  // b in CUTTER.
  v.taperAngle = drill.sideAngle;
  v.tipAngle = drill.tipAngle;
  v.extra = drill.tipCode;
  // a is the angle of the tip cone against the plane across the axis, in degrees: a tip angle of
  // 118 gives (180 - 118) / 2 = 31, and a flat tip of 180 gives 0.
  const double cutter[7] = {
      2.0 * drill.radius, drill.cornerRadius, drill.radius - drill.cornerRadius, 0.0, (180.0 - drill.tipAngle) * 0.5,
      drill.sideAngle,    drill.overallLength};
  std::copy(cutter, cutter + 7, v.cutter);
  v.loadLength = true;
  v.overallLength = drill.overallLength;
  v.number = drill.number;
  v.flutes = drill.numFlutes;
  v.adjustRegister = drill.adjustRegister;
  v.cutcomRegister = drill.cutcomRegister;
  v.zOffset = drill.zOffset;
  v.comment = ClsFieldText(drill.comment);
  return v;
}

ToolValues TurnValues(const TURNTOOL_t& turn) {
  ToolValues v;
  v.name = turn.name;
  v.radius = turn.noseRadius;
  v.tipAngle = turn.insertAngle;
  // Described by its nose circle alone: a nose radius of 0.4 gives d 0.8 and e 0.4. loadLength
  // stays false, so LOADTL carries just the number.
  const double cutter[7] = {2.0 * turn.noseRadius, 0.0, turn.noseRadius, 0.0, 0.0, 0.0, 0.0};
  std::copy(cutter, cutter + 7, v.cutter);
  v.number = turn.number;
  v.adjustRegister = turn.adjustRegister;
  v.cutcomRegister = turn.cutcomRegister;
  v.zOffset = turn.zOffset;
  v.comment = ClsFieldText(turn.comment);
  return v;
}

ToolValues SpecificValues(const CSpecificTool& tool) {
  ToolValues v;
  v.name = tool.GetName();
  v.radius = tool.GetRadius();
  // The length appears only here as h; the header length stays 0 and LOADTL goes out without
  // LENGTH. The radius must be read before this line, since d and e are formed from it.
  const double cutter[7] = {2.0 * v.radius, 0.0, v.radius, 0.0, 0.0, 0.0, tool.GetLength()};
  std::copy(cutter, cutter + 7, v.cutter);
  v.number = tool.GetToolNumber();
  v.flutes = tool.GetNumFlutes();
  v.adjustRegister = tool.GetAdjustRegister();
  v.cutcomRegister = tool.GetCutcomRegister();
  v.zOffset = tool.GetZOffset();
  return v;
}

// False for a tool without its kind's record.
bool GetToolValues(const TOOL_t* tool, ToolValues* values) {
  if (tool == nullptr || tool->record == nullptr) return false;
  // An unknown kind returns false and leaves *values as it was. The callers decide what that
  // means: the stamp and text functions report an error, the prologue goes without tool records.
  switch (tool->kind) {
    case TOOLKIND_MILL: *values = MillValues(*tool->mill); return true;
    case TOOLKIND_DRILL: *values = DrillValues(*tool->drill); return true;
    case TOOLKIND_TURN: *values = TurnValues(*tool->turn); return true;
    case TOOLKIND_SPECIFIC: *values = SpecificValues(*tool->specific); return true;
    default: return false;
  }
}

double Rounded(double value) { return MathRoundToDecimals(value, TEXT_DECIMALS); }

// The buffer must hold CLS_TOOL_TEXT_SIZE units. Since f is not rounded, the two corner values of
// a mill can differ in print: 1.2345678 appears as 1.234570 for r and 1.234568 for f.
void CutterText(const ToolValues& v, char16_t* text) {
  const double* c = v.cutter;
  // f, the corner radius of a mill, goes out as it stands.
  UStrPrintf(text, CLS_TOOL_TEXT_SIZE, u"%f,%f,%f,%f,%f,%f,%f", Rounded(c[0]), Rounded(c[1]), Rounded(c[2]), c[3],
             Rounded(c[4]), Rounded(c[5]), Rounded(c[6]));
}

// A mill with number 5 and an overall length of 100 gives "5,LENGTH,100.000000"; a turning tool
// with the same number gives "5".
void LoadtlText(const ToolValues& v, char16_t* text) {
  if (v.loadLength) {
    UStrPrintf(text, CLS_TOOL_TEXT_SIZE, u"%d,LENGTH,%f", v.number, Rounded(v.overallLength));
  } else {
    UStrPrintf(text, CLS_TOOL_TEXT_SIZE, u"%d", v.number);
  }
}

// The Z offset is printed without the rounding that the CUTTER and LOADTL lengths get.
void TldataText(const ToolValues& v, char16_t* text) {
  UStrPrintf(text, CLS_TOOL_TEXT_SIZE, u"%d,%d,%d,%d,%f", v.number, v.flutes, v.adjustRegister, v.cutcomRegister,
             v.zOffset);
}

// The name comes from the caller and may differ from the tool's own, which the stamp reports.
void SetHeaderTool(const ToolValues& v, const char16_t* toolName, CLS_t* toolpath) {
  ClsCopyText(toolpath->toolName, toolName);
  toolpath->toolRadius = v.radius;
  toolpath->cornerRadius = v.cornerRadius;
  toolpath->toolLength = v.length;
  toolpath->taperAngle = v.taperAngle;
  toolpath->tipAngle = v.tipAngle;
  toolpath->extraToolValue = v.extra;
}

// One PPRINT record per line of the comment; empty lines are passed over.
int32_t AppendCommentLines(std::u16string_view comment, CLS_t* toolpath) {
  while (!comment.empty()) {
    const size_t feed = comment.find(u'\n');
    // Copied because a piece of a view has no terminating null, which the append call needs.
    // Without a line feed the piece is the whole rest. "A", an empty line and "B" give two
    // records.
    const std::u16string line(comment.substr(0, feed));
    if (!line.empty()) ERR_PASS(ClsAppendText(u"PPRINT", line.c_str(), toolpath));
    // Must come before the prefix is removed: npos + 1 wraps to 0, nothing would be removed and
    // the loop would never end.
    if (feed == std::u16string_view::npos) break;
    comment.remove_prefix(feed + 1);
  }
  return 0;
}

// The order of the appends is the order in the toolpath: the comment lines stand between LOADTL
// and TLDATA. A failure leaves the earlier records in place, and the caller drops the whole
// toolpath.
int32_t AppendToolRecords(const ToolValues& v, CLS_t* toolpath) {
  char16_t text[CLS_TOOL_TEXT_SIZE];
  CutterText(v, text);
  ERR_PASS(ClsAppendText(u"CUTTER", text, toolpath));
  LoadtlText(v, text);
  ERR_PASS(ClsAppendText(u"LOADTL", text, toolpath));
  ERR_PASS(AppendCommentLines(v.comment, toolpath));
  TldataText(v, text);
  ERR_PASS(ClsAppendText(u"TLDATA", text, toolpath));
  return 0;
}

int32_t NewToolpath(ToolpathPtr* out) {
  CLS_t* toolpath = nullptr;
  ERR_PASS(ClsCreate(&toolpath));
  // Ownership passes to the smart pointer at once, so each later early return of the caller frees
  // the ring.
  out->reset(toolpath);
  return 0;
}

// Twelve numbers, the origin and then the X, Y and Z axes, printed without the rounding used for
// tools.
int32_t AppendFrameText(const FRAME_t& frame, CLS_t* toolpath) {
  char16_t text[CLS_PARAMS_SIZE];
  UStrPrintf(text, CLS_PARAMS_SIZE, u"%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f", frame.origin.x, frame.origin.y,
             frame.origin.z, frame.xAxis.x, frame.xAxis.y, frame.xAxis.z, frame.yAxis.x, frame.yAxis.y, frame.yAxis.z,
             frame.zAxis.x, frame.zAxis.y, frame.zAxis.z);
  ERR_PASS(ClsAppendText(u"MSYS", text, toolpath));
  return 0;
}

// Set-up type 0: the rotary positioning that the frame's Z axis asks for.
int32_t AppendFrameRotation(MACHINE_t* machine, const SETUP_t& setup, CLS_t* toolpath) {
  // Without a machine the set-up is still valid and just gets no rotary record; the same holds for
  // machine types not named below.
  if (machine == nullptr) return 0;
  if (machine->machineType == MACHINE_TWO_ROTARY) {
    double angle1 = 0.0, angle2 = 0.0;
    ERR_PASS(ClsAppendFrameRot5Axis(machine, &setup.frame, &angle1, &angle2, toolpath));
    // Both angles are remembered so that later rotary output continues from this position. A
    // failed solution returns before this and leaves the old ones.
    MachineSetLastAngles(machine, angle1, angle2);
  } else if (machine->machineType == MACHINE_ONE_ROTARY) {
    const int32_t appended = ClsAppendFrameRot4Axis(machine, &setup.frame, nullptr, toolpath);
    // The set-up keeps going without the record; the failure is on record.
    if (appended < 0) ErrorReport(appended, __FILE__, __LINE__);
  }
  return 0;
}

// Set-up type 1: the set-up's own rotary angle unless it comes from the frame.
int32_t AppendSetupRotation(MACHINE_t* machine, const SETUP_t& setup, CLS_t* toolpath) {
  if (machine == nullptr || machine->machineType != MACHINE_ONE_ROTARY) return 0;
  double angle = 0.0;
  const int32_t solved = ClsOneAxisAngle(machine, &setup.frame, &angle);
  // An angle out of range is tolerated: it is still written, with a status that marks it. Any
  // other failure ends the set-up.
  if (solved < 0 && solved != CLS_ERR_PRIMARY_OUT_OF_RANGE) ERR_RETURN(solved);
  // Takes the angle solved from the frame, in radians, whichever angle the record shows.
  MachineSetLastAngles(machine, angle, 0.0);
  // The record wants degrees: a frame angle of pi/2 becomes 90, while the set-up's own angle is
  // passed on unconverted and so must already be in degrees.
  const double degrees = setup.rotaryFromFrame != 0 ? MathRadToDeg(angle) : setup.rotaryAngle;
  const int32_t status = solved == CLS_ERR_PRIMARY_OUT_OF_RANGE ? CLS_ROT_STATUS_PRIMARY : 0;
  ERR_PASS(ClsAppendRotAxis(false, nullptr, degrees, setup.rotaryDirection == 1, nullptr, 0.0, false, status, toolpath,
                            nullptr));
  return 0;
}

}  // namespace

int32_t ClsGetToolStamp(const TOOL_t* tool, CLSTOOLSTAMP_t* stamp) {
  ToolValues values;
  // On failure the stamp is not touched. A missing tool is an error here, unlike in
  // ClsBuildPrologue.
  if (stamp == nullptr || !GetToolValues(tool, &values)) ERR_RETURN(ERR_NULL_OBJECT);
  *stamp = {values.name != nullptr ? values.name : u"",
            values.radius,
            values.cornerRadius,
            values.length,
            values.taperAngle,
            values.number,
            values.zOffset};
  return 0;
}

int32_t ClsToolCutterText(const TOOL_t* tool, char16_t* text) {
  ToolValues values;
  if (text == nullptr || !GetToolValues(tool, &values)) ERR_RETURN(ERR_NULL_OBJECT);
  CutterText(values, text);
  return 0;
}

int32_t ClsToolLoadtlText(const TOOL_t* tool, char16_t* text) {
  ToolValues values;
  if (text == nullptr || !GetToolValues(tool, &values)) ERR_RETURN(ERR_NULL_OBJECT);
  LoadtlText(values, text);
  return 0;
}

int32_t ClsToolTldataText(const TOOL_t* tool, char16_t* text) {
  ToolValues values;
  if (text == nullptr || !GetToolValues(tool, &values)) ERR_RETURN(ERR_NULL_OBJECT);
  TldataText(values, text);
  return 0;
}

int32_t ClsBuildPrologue(int32_t unitFlag, const char16_t* name, const char16_t* toolName, const TOOL_t* tool,
                         const double origin[3], const double axes[9], CLS_t** out) {
  // Has to be tested first, because the next step frees the toolpath that *out holds. That one is
  // gone even when the origin or axes then turn out to be null.
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  (void)ClsDestroy(out);  // a record ring frees without failing
  if (origin == nullptr || axes == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ToolpathPtr toolpath;
  ERR_PASS(NewToolpath(&toolpath));
  CLS_t* tp = toolpath.get();
  ClsCopyText(tp->name, name);
  // The nine axis values are read as three consecutive vectors: X from 0 to 2, Y from 3 to 5, Z
  // from 6 to 8.
  tp->msys = {{origin[0], origin[1], origin[2]},
              {axes[0], axes[1], axes[2]},
              {axes[3], axes[4], axes[5]},
              {axes[6], axes[7], axes[8]}};
  ERR_PASS(ClsAppendText(u"MODE", unitFlag != 0 ? u"UNIT,4" : u"UNIT,1", tp));
  ToolValues values;
  // A null or unusable tool is no error: the header keeps its tool fields, toolName is ignored,
  // and MOTION/START follows MODE directly.
  if (GetToolValues(tool, &values)) {
    SetHeaderTool(values, toolName, tp);
    ERR_PASS(AppendToolRecords(values, tp));
  }
  ERR_PASS(ClsAppendText(u"MOTION", u"START", tp));
  // Drawn only after every append succeeded, so a failed build uses up no id.
  tp->id = UidGetNext();
  *out = toolpath.release();
  return 0;
}

int32_t ClsCreateSetupToolpath(MACHINE_t* machine, const SETUP_t* setup, int32_t toolChange, CLS_t** out) {
  // Unlike ClsBuildPrologue, this function overwrites *out without freeing it, so the caller must
  // not pass a pointer that still owns a toolpath.
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  // Success with a null *out, so callers have to test the pointer as well as the result.
  if (setup == nullptr) return 0;
  ToolpathPtr toolpath;
  ERR_PASS(NewToolpath(&toolpath));
  CLS_t* tp = toolpath.get();
  tp->id = 0;
  const std::u16string name(ClsFieldText(setup->name));
  ERR_PASS(ClsAppendText(u"SETUP", name.c_str(), tp));
  ERR_PASS(AppendFrameText(setup->frame, tp));
  // A set-up of another type gets only its SETUP and MSYS records.
  if (setup->setupType == 0) {
    ERR_PASS(ClsAppendText(u"SETUPTYPE", u"0", tp));
    ERR_PASS(AppendFrameRotation(machine, *setup, tp));
  } else if (setup->setupType == 1) {
    ERR_PASS(ClsAppendText(u"SETUPTYPE", u"1", tp));
    // Appended ahead of the rotation, so the tool goes to the change point before the axis turns.
    // Type 0 does not look at toolChange.
    if (toolChange != 0 && machine != nullptr) ERR_PASS(ClsAppendToolChangeMove(machine, tp));
    ERR_PASS(AppendSetupRotation(machine, *setup, tp));
  }
  *out = toolpath.release();
  return 0;
}

int32_t ClsAppendMopInfo(CLS_t* toolpath, const MOP_t* operation) {
  if (toolpath == nullptr || operation == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Starts zeroed, so a field that the conversion does not set is zero.
  MOPINFO_t info{};
  ERR_PASS(ClsAppendMopInfoRecord(MopInfoFromOperation(&info, operation), toolpath));
  return 0;
}
