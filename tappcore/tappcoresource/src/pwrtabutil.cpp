/*
 * Fills and maintains a table of named post-processor variables, each a record found by its
 * keyword. A catalogue ordered by slot number holds each variable's starting value, and two
 * builders walk their own order lists over it, adding records and noting their addresses in an
 * optional index. Resets then put groups of variables back to a start state, and the setters turn
 * command records such as tool change, spindle or coolant into new values and pending marks. The
 * table is the state they all share: the unit scale, for example, is stored as a variable and read
 * back by the tool setters, so it has to be set before them. Variables absent from the table are
 * mostly passed over in silence.
 */
#include "pwrtabutil.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "alloc.h"
#include "array.h"
#include "error.h"
#include "mathutil.h"
#include "pwr.h"
#include "ustr.h"

namespace {

using TextOf = std::u16string_view (*)(const POSTDEF_t&);
using LinesOf = const PTRARRAY_t* (*)(const POSTDEF_t&);

// The kind decides which other member of VarInit is read by ApplyInit: text for ConstText, field
// for FieldText, lines for JoinedLines, value for Number and Double. Int and Long read none of
// them and start at 0.
enum class InitKind {
  None,  // not registered by this builder
  EmptyText,
  ConstText,
  FieldText,    // text of a definition field
  JoinedLines,  // a line list joined by line feeds
  Delimiter,    // by GENERAL_Delimiter
  Number,       // TabSetDoubleFmt(v, 1, 1, 1, plus sign)
  Double,
  Int,
  Long,
};

// The small factories below fill this record by position (kind, value, text, field, lines), so
// reordering the members would put their arguments in the wrong places. A default record has kind
// None.
struct VarInit {
  InitKind kind = InitKind::None;
  double value = 0;
  const char16_t* text = nullptr;
  TextOf field = nullptr;
  LinesOf lines = nullptr;
};

// A definition text read within its field, even when it lacks a terminator.
template <size_t N>
constexpr std::u16string_view FieldView(const char16_t (&field)[N]) {
  // The bound N is tested before the character is read, so a field filled to its last element
  // gives N characters and nothing past it is touched. A field of 4 holding "G1" and a zero gives
  // 2.
  size_t length = 0;
  while (length < N && field[length] != 0) ++length;
  // The view points into the definition itself, so it may be used only as long as that definition
  // lives and keeps its text.
  return {field, length};
}

// The slot number is not stored: it is the entry's position in kCatalogue. Inserting an entry in
// the middle would shift every later slot away from the numbers in the two order lists and in the
// callers' index.
struct CatalogueEntry {
  const char16_t* keyword;
  VarInit build;
  VarInit posting;
};

constexpr VarInit None() { return {}; }
constexpr VarInit Empty() { return {InitKind::EmptyText}; }
constexpr VarInit Const(const char16_t* text) { return {InitKind::ConstText, 0, text}; }
constexpr VarInit Field(TextOf field) { return {InitKind::FieldText, 0, nullptr, field}; }
constexpr VarInit Lines(LinesOf lines) { return {InitKind::JoinedLines, 0, nullptr, nullptr, lines}; }
constexpr VarInit Delim() { return {InitKind::Delimiter}; }
constexpr VarInit Num(double value) { return {InitKind::Number, value}; }
constexpr VarInit Dbl(double value) { return {InitKind::Double, value}; }
constexpr VarInit Int0() { return {InitKind::Int}; }
constexpr VarInit Long0() { return {InitKind::Long}; }

// A captureless lambda converts to a plain function pointer, so the constant catalogue stores how
// to read a field and the text is fetched from whichever definition a build is given. It has to be
// a macro because FieldView deduces the field's length from the member's array type.
#define DEF_TEXT(name) Field([](const POSTDEF_t& d) { return FieldView(d.name); })
// The return type is spelled out so that the lambda converts to LinesOf even where the member is a
// pointer to a non-const list.
#define DEF_LINES(name) Lines([](const POSTDEF_t& d) -> const PTRARRAY_t* { return d.name; })

// Build only, posting only, or both (the posting value wins after both).
constexpr CatalogueEntry B(const char16_t* keyword, VarInit init) { return {keyword, init, None()}; }
constexpr CatalogueEntry P(const char16_t* keyword, VarInit init) { return {keyword, None(), init}; }
// For slots that both builders register. The two values may differ in kind: slot 67 starts as an
// int in the build and as a formatted number in the posting build.
constexpr CatalogueEntry BP(const char16_t* keyword, VarInit build, VarInit posting) {
  return {keyword, build, posting};
}

// The catalogue by slot number.
const CatalogueEntry kCatalogue[POSTVAR_SLOT_COUNT] = {
    B(u"[EOB]", DEF_TEXT(GENERAL_EndBlockCharacter)),
    B(u"[SEQ_PRECHAR]", DEF_TEXT(GENERAL_PrefixLetter)),
    B(u"[START_CHAR]", DEF_TEXT(GENERAL_StartReadingChar)),
    B(u"[STOP_CHAR]", DEF_TEXT(GENERAL_StopReadingChar)),
    B(u"[OUTPUT_UNITS_CODE]", Empty()),
    B(u"[OUTPUT_MODE_CODE]", Empty()),
    B(u"[START_POSITION_X]", Dbl(0)),
    B(u"[START_POSITION_Y]", Dbl(0)),
    B(u"[START_POSITION_Z]", Dbl(0)),
    P(u"[PROGRAM_NAME]", Empty()),
    P(u"[DATE]", Empty()),  // 10
    P(u"[TIME]", Empty()),
    B(u"[SEQNUM]", Long0()),
    B(u"[DELIMITER]", Delim()),
    P(u"TRANS_ERROR", Int0()),
    P(u"TRANS_WARNING", Int0()),
    B(u"[COMMENT]", Empty()),
    B(u"[FEEDRATE_BLK]", Empty()),
    B(u"[FEEDRATE]", Num(0)),
    B(u"[FEEDRATE_CODE]", Empty()),
    P(u"[CLNT_CODE]", Empty()),  // 20
    P(u"COOLANT_MODE", Int0()),
    B(u"[SPINDLE_BLK]", Empty()),
    B(u"[SPINDLE_SPD]", Num(0)),
    B(u"[SPINDLE_ARC]", Const(u"M3")),
    B(u"[SPINDLE_CODE]", Empty()),
    B(u"[LINEAR]", DEF_TEXT(MOTION_LinearMotionCode)),
    B(u"[RAPID]", DEF_TEXT(MOTION_RapidMotionCode)),
    B(u"[G_CODE]", Empty()),
    P(u"BEF_GCODE", Empty()),
    P(u"BEF_URMODE", Empty()),  // 30
    P(u"[CYCL_CODE]", Empty()),
    B(u"[CYCL_CLEAR+DEPTH]", Num(0)),
    B(u"[CYCL_IPM]", Num(0)),
    B(u"[CYCL_IPR]", Num(0)),
    B(u"[CYCL_TPI]", Num(0)),
    B(u"[CYCL_1/TPI]", Num(0)),
    B(u"[CYCL_SCALED_DWELL]", Num(0)),
    B(u"[CYCL_DWELL]", Num(0)),
    B(u"[CYCL_ORIENT]", Dbl(0)),
    B(u"[CYCL_INCR]", Num(0)),  // 40
    P(u"CYCL_TYPE", Int0()),
    B(u"[CYCL_CLEAR]", Dbl(0)),
    B(u"[CYCL_DEPTH]", Dbl(0)),
    B(u"[CYCL_Z+CLEAR]", Dbl(0)),
    B(u"[CYCL_CSINK_DEPTH]", Dbl(0)),
    B(u"[CYCL_CSINK_DEPTH+CLEAR]", Dbl(0)),
    B(u"[CYCL_Z-DEPTH]", Dbl(0)),
    B(u"[CYCL_Z+DEPTH]", Dbl(0)),
    B(u"[CYCL_NEG_CLEAR+DEPTH]", Dbl(0)),
    B(u"[CYCL_Z+DEPTH+CLEAR]", Dbl(0)),  // 50
    P(u"CYCL_TLANGL", Dbl(0)),
    P(u"CYCL_DIA", Dbl(0)),
    B(u"[CYCL_CLEAR+INCR]", Dbl(0)),
    B(u"[CYCL_NUM_STEPS]", Int0()),
    B(u"[FIRST_TOOL_NUM]", Int0()),
    B(u"[PREV_TOOL_NUM]", Int0()),
    B(u"[PREV_TOOL_NUM_FLUTES]", Int0()),
    B(u"[PREV_TOOL_ADJST_REG]", Int0()),
    B(u"[PREV_TOOL_CUTCOM_REG]", Int0()),
    B(u"[PREV_TOOL_ZOFFSET]", Num(0)),  // 60
    B(u"[TOOL_NUM]", Int0()),
    B(u"[TOOL_DIA]", Num(0)),
    B(u"[TOOL_RAD]", Num(0)),
    B(u"[TOOL_LENGTH]", Num(0)),
    B(u"[TOOL_NUM_FLUTES]", Int0()),
    B(u"[TOOL_ADJST_REG]", Int0()),
    BP(u"[TOOL_CUTCOM_REG]", Int0(), Num(0)),
    B(u"[TOOL_ZOFFSET]", Num(0)),
    B(u"[NEXT_TOOL_NUM]", Int0()),
    P(u"FLG_TLCHANGETIMES", Int0()),  // 70
    B(u"[CIR_PLANE]", Empty()),
    P(u"[CCW_ARC]", DEF_TEXT(CIRCLE_CClockwiseArcCode)),
    P(u"[CW_ARC]", DEF_TEXT(CIRCLE_ClockwiseArcCode)),
    B(u"[NEXT_I]", Num(0)),
    B(u"[NEXT_J]", Num(0)),
    B(u"[NEXT_K]", Num(0)),
    B(u"[NEXT_R]", Num(0)),
    P(u"BEF_PMODE", Empty()),
    P(u"[COMP_LEFT]", Empty()),
    P(u"[COMP_OFF]", Empty()),  // 80
    P(u"[COMP_RIGHT]", Empty()),
    B(u"[START_X]", Num(0)),
    B(u"[START_Y]", Num(0)),
    B(u"[START_Z]", Num(0)),
    B(u"[CURR_X]", Num(0)),
    B(u"[CURR_Y]", Num(0)),
    B(u"[CURR_Z]", Num(0)),
    B(u"[NEXT_X]", Num(0)),
    B(u"[NEXT_Y]", Num(0)),
    B(u"[NEXT_Z]", Num(0)),  // 90
    B(u"[NEXT_NONMDL_X]", Num(0)),
    B(u"[NEXT_NONMDL_Y]", Num(0)),
    B(u"[NEXT_NONMDL_Z]", Num(0)),
    P(u"[NEXT_ABS_X]", Num(0)),
    P(u"[NEXT_ABS_Y]", Num(0)),
    P(u"[NEXT_ABS_Z]", Num(0)),
    P(u"SCALE_FOR_UNITS", Dbl(0)),
    P(u"PRE_LINE", Empty()),
    B(u"[POST_NAME]", Empty()),
    B(u"[POST_NAME_LONG]", Empty()),  // 100
    B(u"[INPUTFILE_NAME]", Empty()),
    B(u"[INPUTFILE_NAME_LONG]", Empty()),
    B(u"[TXPFILE_NAME]", Empty()),
    B(u"[TXPFILE_NAME_LONG]", Empty()),
    B(u"[MOP_NAME]", Empty()),
    B(u"[ROTATION_AXIS]", Empty()),
    B(u"[ROTATION_MODE]", Empty()),
    B(u"[ANGLE]", Dbl(0)),
    B(u"[ROTATION_DIR]", Empty()),
    B(u"[ROTATION_FEEDVALUE]", Num(0)),  // 110
    BP(u"[ABS_ANGLE]", Dbl(0), Dbl(0)),
    P(u"[PREV_I]", Dbl(0)),
    P(u"[PREV_J]", Dbl(0)),
    P(u"[PREV_K]", Dbl(1)),
    B(u"[CENTER_X]", Num(0)),
    B(u"[CENTER_Y]", Num(0)),
    B(u"[CENTER_Z]", Num(0)),
    B(u"[PARTNUM]", Long0()),
    B(u"[PARTNAME]", Empty()),
    B(u"[ZFEEDRATE]", Num(0)),  // 120
    B(u"[NEXT_NONMDL_L]", Dbl(0)),
    B(u"[NEXT_NONMDL_E]", Dbl(0)),
    BP(u"[HELIX_RADIUS]", Dbl(0), Dbl(0)),
    BP(u"[HELIX_LEAD]", Dbl(0), Dbl(0)),
    BP(u"[HELIX_NUM_REV]", Dbl(0), Dbl(0)),
    BP(u"[HELIX_TOTAL_DEPTH]", Dbl(0), Dbl(0)),
    BP(u"[HELIX_ANGLE]", Dbl(0), Dbl(0)),
    BP(u"[SPIRAL_START_RADIUS]", Dbl(0), Dbl(0)),
    BP(u"[SPIRAL_END_RADIUS]", Dbl(0), Dbl(0)),
    BP(u"[SPIRAL_LEAD]", Dbl(0), Dbl(0)),  // 130
    BP(u"[SPIRAL_NUM_REV]", Dbl(0), Dbl(0)),
    BP(u"[SPIRAL_TOTAL_LENGTH]", Dbl(0), Dbl(0)),
    BP(u"[SPIRAL_ANGLE]", Dbl(0), Dbl(0)),
    BP(u"[HELIX_CCW_ARC]", DEF_TEXT(HELIXSPIRAL_CClockwiseArcCodeHelix), DEF_TEXT(HELIXSPIRAL_CClockwiseArcCodeHelix)),
    BP(u"[HELIX_CW_ARC]", DEF_TEXT(HELIXSPIRAL_ClockwiseArcCodeHelix), DEF_TEXT(HELIXSPIRAL_ClockwiseArcCodeHelix)),
    BP(u"[SPIRAL_CCW_ARC]", DEF_TEXT(HELIXSPIRAL_CClockwiseArcCodeSpiral),
       DEF_TEXT(HELIXSPIRAL_CClockwiseArcCodeSpiral)),
    BP(u"[SPIRAL_CW_ARC]", DEF_TEXT(HELIXSPIRAL_ClockwiseArcCodeSpiral), DEF_TEXT(HELIXSPIRAL_ClockwiseArcCodeSpiral)),
    B(u"[STOCK_MIN_X]", Num(0)),
    B(u"[STOCK_MIN_Y]", Num(0)),
    B(u"[STOCK_MIN_Z]", Num(0)),  // 140
    B(u"[STOCK_MAX_X]", Num(0)),
    B(u"[STOCK_MAX_Y]", Num(0)),
    B(u"[STOCK_MAX_Z]", Num(0)),
    B(u"[STOCK_LENGTH_X]", Num(0)),
    B(u"[STOCK_LENGTH_Y]", Num(0)),
    B(u"[STOCK_LENGTH_Z]", Num(0)),
    B(u"[PLUNGE_FEED]", Num(0)),
    B(u"[APPROACH_FEED]", Num(0)),
    B(u"[ENGAGE_FEED]", Num(0)),
    B(u"[CUT_FEED]", Num(0)),  // 150
    B(u"[RETRACT_FEED]", Num(0)),
    B(u"[DEPART_FEED]", Num(0)),
    B(u"[RAPID_FEED]", Num(0)),
    B(u"[TOOL_CHG_PT_X]", Num(0)),
    B(u"[TOOL_CHG_PT_Y]", Num(0)),
    B(u"[TOOL_CHG_PT_Z]", Num(0)),
    B(u"[THREAD_DEPTH]", Dbl(0)),
    B(u"[THREAD_FIRST_DEPTH]", Dbl(0)),
    B(u"[THREAD_MIN_DEPTH]", Dbl(0)),
    B(u"[THREAD_MAJOR_DIA]", Dbl(0)),  // 160
    B(u"[THREAD_MINOR_DIA]", Dbl(0)),
    B(u"[THREAD_ANGLE]", Dbl(0)),
    B(u"[THREAD_PITCH]", Dbl(0)),
    B(u"[THREAD_TAPER]", Dbl(0)),
    B(u"[THREAD_LENGTH]", Dbl(0)),
    B(u"[THREAD_DIR]", Int0()),
    B(u"[THREAD_FINISH_STOCK]", Dbl(0)),
    B(u"[THREAD_FINISH_NUMCUTS]", Int0()),
    B(u"[THREAD_INFEED_TYPE]", Int0()),
    B(u"[THREAD_FINISH_Z]", Dbl(0)),  // 170
    B(u"[FEEDRATE_UNITS_CODE]", Empty()),
    B(u"[SPINDLE_SPD_TYPE]", Const(u"G96")),
    B(u"[SPINDLE_SPD_MAX]", Num(0)),
    B(u"[ROTATION_AXIS_SECONDARY]", Empty()),
    B(u"[ROTATION_DIR_SECONDARY]", Empty()),
    B(u"[ABS_ANGLE_SECONDARY]", Dbl(0)),
    B(u"[ANGLE_SECONDARY]", Dbl(0)),
    B(u"[NEXT_NONMDL_R]", Num(0)),
    B(u"[WORK_OFFSET_PREFIX]", DEF_TEXT(MISCELLANEOUS_WorkOffset)),
    B(u"[WORK_OFFSET_NUM]", Int0()),  // 180
    B(u"[OUTPUTFILE_NAME]", Empty()),
    B(u"[OUTPUTFILE_NAME_LONG]", Empty()),
    B(u"[NEXT_NONMDL_I]", Num(0)),
    B(u"[NEXT_NONMDL_J]", Num(0)),
    B(u"[NEXT_NONMDL_K]", Num(0)),
    B(u"[TOOL_NAME]", Empty()),
    B(u"[TIME_STAMP]", Empty()),
    B(u"[EXTRUSION_BLK]", Empty()),
    B(u"[EXTRUSION]", Num(0)),
    B(u"[EXTRUSION_CODE]", Empty()),  // 190
    B(u"[TEMPERATURE_SET_BLK]", Empty()),
    B(u"[TEMPERATURE_WAIT_BLK]", Empty()),
    B(u"[TEMPERATURE_EXTRUDER_SET_CODE]", DEF_TEXT(_3PTEMPERATURE_ExtruderSetCode)),
    B(u"[TEMPERATURE_EXTRUDER_WAIT_CODE]", DEF_TEXT(_3PTEMPERATURE_ExtruderWaitToBeReachedCode)),
    B(u"[TEMPERATURE_BED_SET_CODE]", DEF_TEXT(_3PTEMPERATURE_BedSetCode)),
    B(u"[TEMPERATURE_BED_WAIT_CODE]", DEF_TEXT(_3PTEMPERATURE_BedWaitToBeReachedCode)),
    B(u"[TEMPERATURE_SET_CODE]", Empty()),
    B(u"[TEMPERATURE_WAIT_CODE]", Empty()),
    B(u"[TEMPERATURE]", Num(0)),
    B(u"[THREAD_PULL_OUT_DIST]", Dbl(0)),  // 200
    B(u"[INV_TIME_FEEDRATE_ON]", DEF_TEXT(FEEDRATE_InverseTimeFeedRateOn)),
    B(u"[INV_TIME_FEEDRATE_OFF]", DEF_TEXT(FEEDRATE_InverseTimeFeedRateOff)),
    B(u"[INV_TIME_FEEDRATE_FLAG]", Empty()),
    B(u"[STEP_NEXT_X]", Num(0)),
    B(u"[STEP_NEXT_Y]", Num(0)),
    B(u"[STEP_NEXT_Z]", Num(0)),
    B(u"[STEP_START_DEPTH]", Num(0)),
    B(u"[NEXT_TOOL_NAME]", Empty()),
    B(u"[START_X_WCS]", Num(0)),
    B(u"[START_Y_WCS]", Num(0)),  // 210
    B(u"[START_Z_WCS]", Num(0)),
    B(u"[CURR_X_WCS]", Num(0)),
    B(u"[CURR_Y_WCS]", Num(0)),
    B(u"[CURR_Z_WCS]", Num(0)),
    B(u"[NEXT_X_WCS]", Num(0)),
    B(u"[NEXT_Y_WCS]", Num(0)),
    B(u"[NEXT_Z_WCS]", Num(0)),
    B(u"[NEXT_NONMDL_X_WCS]", Num(0)),
    B(u"[NEXT_NONMDL_Y_WCS]", Num(0)),
    B(u"[NEXT_NONMDL_Z_WCS]", Num(0)),  // 220
    B(u"[NEXT_ABS_X_WCS]", Num(0)),
    B(u"[NEXT_ABS_Y_WCS]", Num(0)),
    B(u"[NEXT_ABS_Z_WCS]", Num(0)),
    BP(u"[COOLANT_CODE_INSERT]", Empty(), Int0()),
    B(u"[TOOLPATH_MIN_Z]", Num(0)),
    B(u"[TOOLPATH_MAX_Z]", Num(0)),
    B(u"[WORK_OFFSET_CODE]", DEF_TEXT(SETUP_WorkOffsetBlock)),
    B(u"[SETUP_X]", Num(0)),
    B(u"[SETUP_Y]", Num(0)),
    B(u"[SETUP_Z]", Num(0)),  // 230
    B(u"[SETUP_XAXIS_X]", Num(1)),
    B(u"[SETUP_XAXIS_Y]", Num(0)),
    B(u"[SETUP_XAXIS_Z]", Num(0)),
    B(u"[SETUP_YAXIS_X]", Num(0)),
    B(u"[SETUP_YAXIS_Y]", Num(1)),
    B(u"[SETUP_YAXIS_Z]", Num(0)),
    B(u"[SETUP_ZAXIS_X]", Num(0)),
    B(u"[SETUP_ZAXIS_Y]", Num(0)),
    B(u"[SETUP_ZAXIS_Z]", Num(1)),
    BP(u"[SETUP_NAME]", Empty(), Empty()),  // 240
    BP(u"[COOLANT_OFF]", Empty(), Empty()),
    B(u"[CYCL_Z]", Dbl(0)),
    B(u"[CUT_MOTION_START_BLK]", DEF_LINES(CUTMOTIONSTARTUP_CutMotionCode)),
    B(u"[CUT_MOTION_END_BLK]", DEF_LINES(CUTMOTIONEND_CutMotionCode)),
    B(u"[PROGRAM_START_BLK]", DEF_LINES(STARTUP_ProgramCode)),
    B(u"[PROGRAM_END_BLK]", DEF_LINES(END_ProgramCode)),
    B(u"[ANGLE_ROLL]", Num(0)),
    B(u"[ANGLE_PITCH]", Num(0)),
    B(u"[ANGLE_YAW]", Num(0)),
    B(u"[TOOLPATH_MIN_X]", Num(0)),  // 250
    B(u"[TOOLPATH_MAX_X]", Num(0)),
    B(u"[TOOLPATH_MIN_Y]", Num(0)),
    B(u"[TOOLPATH_MAX_Y]", Num(0)),
    B(u"[CURR_MACHINE_DEF]", Empty()),
    B(u"[ANGLE_2]", Dbl(0)),
    B(u"[ANGLE_2_SECONDARY]", Dbl(0)),
    B(u"[MOP_TOOLPATH_MIN_Z]", Num(0)),
    B(u"[MOP_TOOLPATH_MAX_Z]", Num(0)),
};

#undef DEF_TEXT
#undef DEF_LINES

// The order in which the build registers its variables, by slot; it is also
// the order of the records in a new table.
constexpr int kBuildOrder[] = {
    13,  16,  1,   12,  4,   5,   6,   7,   8,   2,   3,   0,   17,  19,  18,  171, 201, 202, 203, 22,  25,
    23,  24,  172, 173, 28,  26,  27,  33,  34,  35,  36,  37,  38,  39,  40,  42,  43,  45,  46,  32,  49,
    242, 44,  47,  48,  50,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  63,  64,  65,  66,  67,  68,
    69,  186, 82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  209, 210, 211, 212, 213, 214, 215,
    216, 217, 218, 219, 220, 221, 222, 223, 71,  204, 205, 206, 207, 74,  75,  76,  183, 184, 185, 77,  178,
    99,  100, 101, 102, 181, 182, 254, 103, 104, 105, 106, 107, 108, 255, 111, 109, 110, 115, 116, 117, 174,
    177, 256, 176, 175, 119, 118, 120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 133, 134,
    135, 136, 137, 138, 139, 140, 141, 142, 143, 144, 145, 146, 147, 148, 149, 150, 151, 152, 153, 154, 155,
    156, 157, 158, 159, 160, 161, 162, 163, 164, 165, 170, 167, 168, 166, 169, 200, 179, 180, 227, 187, 188,
    190, 189, 191, 192, 197, 198, 199, 193, 195, 194, 196, 208, 224, 250, 251, 252, 253, 225, 226, 257, 258,
    228, 229, 230, 231, 232, 233, 234, 235, 236, 237, 238, 239, 240, 241, 243, 244, 245, 246, 247, 248, 249,
};
// Catches an entry dropped from or added to the list by accident. The two lists together cover the
// whole catalogue: 231 + 48 entries, less the 20 slots found in both, make 259 slots. A new
// catalogue entry needs a place in at least one list and a new count here.
static_assert(std::size(kBuildOrder) == 231);

// Slots of the posting build, in the order they are registered. Twenty of them, such as 67, 111
// and 123 to 137, are in kBuildOrder as well; the other 28 have no build value and get a record
// only from this pass.
constexpr int kPostingOrder[] = {
    72, 73, 80, 79, 81, 67, 10,  11,  9,   29,  30,  21,  41,  94,  95,  96,  111, 112, 113, 114, 70,  31,  20,  78,
    14, 15, 51, 52, 97, 98, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 224, 240, 241,
};
static_assert(std::size(kPostingOrder) == 48);

// A null pointer has to be caught here, because constructing a string view from one is undefined.
// Any other pointer must lead to a zero-terminated text.
std::u16string_view TextView(const char16_t* text) {
  return text == nullptr ? std::u16string_view() : std::u16string_view(text);
}

// The list holds untyped pointers, so this cast relies on each item being a zero-terminated
// char16_t text. A null item is allowed, since both joiners pass the result through TextView.
const char16_t* LineAt(const PTRARRAY_t* lines, int i) { return static_cast<const char16_t*>(lines->items[i]); }

// Non-empty lines with one line feed between two of them.
std::u16string JoinLines(const PTRARRAY_t* lines) {
  std::u16string joined;
  if (lines == nullptr) return joined;
  for (int i = 0; i < lines->count; ++i) {
    std::u16string_view line = TextView(LineAt(lines, i));
    if (line.empty()) continue;
    // The separator depends on what has been joined so far, not on the line's position. The lines
    // "", "A", "", "B" therefore give "A", a line feed and "B", with nothing in front.
    if (!joined.empty()) joined.push_back(u'\n');
    joined.append(line);
  }
  return joined;
}

// Non-empty lines, each but the list's first line preceded by a line feed: a
// list whose first line is empty yields a text that starts with one.
std::u16string JoinLinesAfterFirst(const PTRARRAY_t* lines) {
  std::u16string joined;
  if (lines == nullptr) return joined;
  for (int i = 0; i < lines->count; ++i) {
    std::u16string_view line = TextView(LineAt(lines, i));
    if (line.empty()) continue;
    // Here the position in the list decides. The lines "", "B" give a line feed and "B", where
    // JoinLines would give only "B"; a caller can thus make a block start on a new line by leaving
    // its first line empty.
    if (i > 0) joined.push_back(u'\n');
    joined.append(line);
  }
  return joined;
}

// Values 0, 1 and 2 give no delimiter, a blank and a tab. Every other value, negative ones
// included, takes the user-defined text of the definition.
std::u16string DelimiterText(const POSTDEF_t& def) {
  switch (def.GENERAL_Delimiter) {
    case 0: return u"";
    case 1: return u" ";
    case 2: return u"\t";
    default: return std::u16string(FieldView(def.GENERAL_UserDefinedDelimiter));
  }
}

// Cuts the text to TAB_TEXT_MAX characters and makes a terminated copy first, because a view into
// a full definition field may have no zero behind it while TabSetString takes a bare pointer.
void SetString(POSTVAR_t* var, std::u16string_view text) {
  std::u16string terminated(text.substr(0, TAB_TEXT_MAX));
  TabSetString(var, terminated.c_str());
}

// Turns a catalogue value into the working record's content. Only the texts, the delimiter and the
// plus sign depend on the definition; the other kinds give the same result for every definition.
void ApplyInit(const POSTDEF_t& def, const VarInit& init, POSTVAR_t* var) {
  switch (init.kind) {
    case InitKind::None:
    // The order lists name only slots that have a value for their own build, so None is just a
    // fallback that yields an empty text instead of an unset record.
    case InitKind::EmptyText: TabSetString(var, u""); break;
    case InitKind::ConstText: TabSetString(var, init.text); break;
    case InitKind::FieldText: SetString(var, init.field(def)); break;
    case InitKind::JoinedLines: SetString(var, JoinLines(init.lines(def))); break;
    case InitKind::Delimiter: SetString(var, DelimiterText(def)); break;
    case InitKind::Number: TabSetDoubleFmt(var, init.value, 1, 1, 1, def.GENERAL_OutputPlusSign); break;
    case InitKind::Double: TabSetDouble(var, init.value); break;
    case InitKind::Int: TabSetInt(var, 0); break;
    case InitKind::Long: TabSetLong(var, 0); break;
  }
}

// Registers one catalogue variable through a fresh working record and stores
// the table's record in its slot; a failing add leaves the slot as it was.
void RegisterSlot(const POSTDEF_t& def, POSTVARTABLE_t* table, POSTVAR_t** index, int slot, const VarInit& init,
                  POSTVAR_t* work) {
  // The same working record serves every slot of a build, so it is zeroed first; otherwise a short
  // keyword or an int could carry along text, numbers or marks from the slot before.
  std::memset(static_cast<void*>(work), 0, sizeof(POSTVAR_t));
  std::u16string_view keyword = kCatalogue[slot].keyword;
  // The copy has no length check of its own: a new catalogue keyword must fit the Keyword array
  // with one element left for the zero written below.
  std::copy(keyword.begin(), keyword.end(), work->Keyword);
  work->Keyword[keyword.size()] = 0;
  ApplyInit(def, init, work);
  // A negative result means that the record was not added. The slot is passed over and the build
  // goes on with the next one.
  if (TabAdd(table, work) < 0) return;
  POSTVAR_t* found = nullptr;
  // The table is searched for the new record because the index must hold the address of the
  // table's own record. The working record is reused for the next slot and freed at the end of the
  // build.
  if (TabFind(table, work->Keyword, &found) == 1 && index != nullptr) index[slot] = found;
}

// Shared body of both builders: the slot list gives the order and initOf picks the build or the
// posting column of the catalogue entry.
template <typename Slots, typename InitOf>
int RegisterAll(const POSTDEF_t* def, POSTVARTABLE_t** table, POSTVAR_t** index, const Slots& slots, InitOf initOf) {
  // One working record, allocated where a test can make it fail.
  const auto release = [](POSTVAR_t* record) { AllocFree(record); };
  // The smart pointer hands the record back through AllocFree, which matches AllocZeroed, on each
  // way out of the function. It does not call the deleter when the allocation gave null.
  std::unique_ptr<POSTVAR_t, decltype(release)> work(static_cast<POSTVAR_t*>(AllocZeroed(1, sizeof(POSTVAR_t))),
                                                     release);
  // This test comes before the first slot is registered, so running out of memory here leaves
  // table and index entries as the caller passed them in.
  if (!work) ERR_RETURN(ERR_OUT_OF_MEMORY);
  for (int slot : slots) RegisterSlot(*def, *table, index, slot, initOf(kCatalogue[slot]), work.get());
  return 1;
}

}  // namespace

// Registers the 231 build variables in a table that must already exist. With a null index the
// records are still added, only their addresses are not noted.
int PwrTabUtilBuild(const POSTDEF_t* def, POSTVARTABLE_t** table, POSTVARINDEX_t index) {
  if (def == nullptr || table == nullptr || *table == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (index != nullptr) {
    // Clears the index from the table's current record count upwards. For an empty table that is
    // every slot; for one with 10 records, slots 0 to 9 keep their pointers. Posting-only slots
    // such as 94 then stay null until PwrTabUtilBuildPostVars fills them.
    for (int slot = TabCount(*table); slot < POSTVAR_SLOT_COUNT; ++slot) index[slot] = nullptr;
  }
  ERR_PASS(RegisterAll(def, table, index, kBuildOrder, [](const CatalogueEntry& entry) { return entry.build; }));
  return 1;
}

// Leaves the index uncleared, so it belongs after PwrTabUtilBuild. In the opposite order on a
// fresh table, the build would find 48 records, null the slots from 48 up and not refill
// posting-only ones such as 94.
int PwrTabUtilBuildPostVars(const POSTDEF_t* def, POSTVARTABLE_t** table, POSTVARINDEX_t index) {
  if (def == nullptr || table == nullptr || *table == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(RegisterAll(def, table, index, kPostingOrder, [](const CatalogueEntry& entry) { return entry.posting; }));
  return 1;
}

// Adds a variable outside the catalogue, starting as an empty text, and returns the table's own
// record. The caller lends the working record, whose content is overwritten. Null comes back when
// an argument is missing, when the add fails or when the lookup afterwards finds nothing.
POSTVAR_t* PwrTabUtilRegister(POSTVARTABLE_t* table, POSTVARINDEX_t index, const char16_t* name, int slot,
                              POSTVAR_t* work) {
  if (table == nullptr || name == nullptr || work == nullptr) {
    ErrorReport(ERR_BAD_ARGUMENT, __FILE__, __LINE__);
    return nullptr;
  }
  std::memset(static_cast<void*>(work), 0, sizeof(POSTVAR_t));
  // The name takes a detour through the text value so that SetString cuts it to TAB_TEXT_MAX
  // characters. The whole buffer is then copied into Keyword and the text emptied again, which is
  // why these three steps must keep their order.
  SetString(work, TextView(name));
  std::copy(work->StringValue, work->StringValue + TAB_TEXT_SIZE, work->Keyword);
  TabSetString(work, u"");
  if (TabAdd(table, work) < 0) return nullptr;
  POSTVAR_t* found = nullptr;
  if (TabFind(table, work->Keyword, &found) != 1) return nullptr;
  // A slot outside the catalogue's range, for example -1, only skips the index. The variable is
  // registered and returned all the same.
  if (index != nullptr && slot >= 0 && slot < POSTVAR_SLOT_COUNT) index[slot] = found;
  return found;
}

namespace {

// Variables of one table reached by keyword; a missing one is skipped.
class VarSetter {
 public:
  explicit VarSetter(POSTVARTABLE_t* table) : table_(table) {}

  // Returns the table's own record, so whatever is written through the pointer changes the table
  // at once. Each call is a fresh lookup by keyword, and the other members rely on null to mean
  // that there is nothing to set.
  POSTVAR_t* Find(const char16_t* keyword) const {
    POSTVAR_t* var = nullptr;
    return TabFind(table_, keyword, &var) == 1 ? var : nullptr;
  }
  void Text(const char16_t* keyword, std::u16string_view text) const {
    if (POSTVAR_t* var = Find(keyword)) SetString(var, text);
  }
  // Overwrites only the text; the kind stays.
  void TextOnly(const char16_t* keyword, std::u16string_view text) const {
    if (POSTVAR_t* var = Find(keyword)) {
      // Limits the copy to TAB_TEXT_MAX characters so that the zero written after them still falls
      // inside StringValue.
      size_t length = text.size() < TAB_TEXT_MAX ? text.size() : TAB_TEXT_MAX;
      std::copy(text.begin(), text.begin() + length, var->StringValue);
      var->StringValue[length] = 0;
    }
  }
  void Int(const char16_t* keyword, int value) const {
    if (POSTVAR_t* var = Find(keyword)) TabSetInt(var, value);
  }
  void Double(const char16_t* keyword, double value) const {
    if (POSTVAR_t* var = Find(keyword)) TabSetDouble(var, value);
  }
  // Uses the same 1, 1, 1 format as the catalogue's Number entries. Variables that follow the
  // definition's decimal places are set directly through Find instead.
  void Number(const char16_t* keyword, double value, int plus) const {
    if (POSTVAR_t* var = Find(keyword)) TabSetDoubleFmt(var, value, 1, 1, 1, plus);
  }
  // Changes only the pending or done mark and leaves value and text alone, so a block can be
  // requested again without being set again.
  void Info(const char16_t* keyword, int info) const {
    if (POSTVAR_t* var = Find(keyword)) var->Info = info;
  }

 private:
  POSTVARTABLE_t* table_;
};

// Modal codes, coolant, rotation and angles, feeds, arc radius and cycle
// values back to their start (phases run start, run named, editor).
void ResetModalState(const POSTDEF_t& def, const VarSetter& vars) {
  // The text stored is the keyword of another variable, not the code that variable holds. The same
  // goes for BEF_URMODE below.
  vars.Text(u"[G_CODE]", u"[LINEAR]");
  vars.Text(u"BEF_GCODE", u"BEF_GCODE");
  vars.Text(u"BEF_PMODE", u"BEF_PMODE");
  vars.Text(u"BEF_URMODE", u"[LINEAR]");
  // Both blocks start as done, so nothing is waiting to be written until a later step sets the
  // mark to pending, as PwrTabUtilSetSpindle does for the spindle block.
  vars.Info(u"[SPINDLE_BLK]", POSTVAR_INFO_DONE);
  vars.Info(u"[FEEDRATE_BLK]", POSTVAR_INFO_DONE);
  // Holding its own keyword, the variable differs from any ordinary coolant code and even from an
  // empty one. The first coolant command after a reset is therefore reported as a change by
  // PwrTabUtilSetCoolant.
  vars.Text(u"[CLNT_CODE]", u"[CLNT_CODE]");
  for (const char16_t* keyword :
       {u"COOLANT_MODE", u"[ENGAGE_FEED]", u"[CUT_FEED]", u"[RETRACT_FEED]", u"[RAPID_FEED]"}) {
    vars.Int(keyword, 0);
  }
  vars.Text(u"[ROTATION_MODE]", FieldView(def.GENERAL_AbsCode));
  vars.Text(u"[ROTATION_AXIS]", FieldView(def.GENERALMOTION_Aaxis));
  vars.Text(u"[ROTATION_AXIS_SECONDARY]", FieldView(def.GENERALMOTION_Baxis));
  for (const char16_t* keyword : {u"[ANGLE]", u"[ANGLE_2]", u"[ANGLE_SECONDARY]", u"[ANGLE_2_SECONDARY]"}) {
    vars.Double(keyword, 0);
    vars.Info(keyword, POSTVAR_INFO_PENDING);
  }
  vars.Text(u"[ROTATION_DIR]", FieldView(def.GENERALMOTION_ClockwiseRotation));
  vars.Double(u"[ROTATION_FEEDVALUE]", 0);
  // Set directly because VarSetter::Number has a fixed format, while this feed follows the
  // definition's decimal places, brought into range by TabClampDecimals, and its trailing-zero
  // setting.
  if (POSTVAR_t* var = vars.Find(u"[ZFEEDRATE]")) {
    const int feedDecimals = TabClampDecimals(def.FEEDRATE_NumOfDecimalPlaces);
    TabSetDoubleFmt(var, def.FEEDRATE_LowValue, feedDecimals, def.FEEDRATE_ShowTrailingZeros, feedDecimals,
                    def.GENERAL_OutputPlusSign);
  }
  // Only the characters are replaced here, so the variable keeps the kind it had, unlike the Text
  // calls above.
  vars.TextOnly(u"[CYCL_CODE]", u"[CYCL_CODE]");
  for (const char16_t* keyword : {u"[NEXT_R]", u"[NEXT_NONMDL_R]"}) {
    vars.Double(keyword, 0);
    vars.Info(keyword, POSTVAR_INFO_PENDING);
  }
  vars.Int(u"[TOOL_ADJST_REG]", 0);
  for (const char16_t* keyword : {u"[TOOL_LENGTH]", u"[CYCL_CLEAR+DEPTH]", u"[CYCL_IPM]", u"[CYCL_IPR]",
                                  u"[CYCL_1/TPI]", u"[CYCL_TPI]", u"[CYCL_SCALED_DWELL]", u"[CYCL_DWELL]"}) {
    vars.Double(keyword, 0);
  }
  vars.Int(u"CYCL_TYPE", 0);
  vars.Int(u"[WORK_OFFSET_NUM]", 0);
  for (const char16_t* keyword : {u"[EXTRUSION_BLK]", u"[TEMPERATURE_SET_BLK]", u"[TEMPERATURE_WAIT_BLK]"}) {
    vars.Info(keyword, POSTVAR_INFO_DONE);
  }
}

// The coordinate keywords of one axis: X names with the axis letter put in.
std::u16string AxisKeyword(std::u16string_view pattern, char16_t axis) {
  std::u16string keyword(pattern);
  // The pattern must contain a '#': without one, find gives npos and the index would lie far
  // outside the string. For example, "[NEXT_#_WCS]" with Y becomes "[NEXT_Y_WCS]".
  keyword[keyword.find(u'#')] = axis;
  return keyword;
}

// Zeroes the coordinates one axis at a time, in plain and _WCS form, then the arc centre values.
// The [NEXT_ABS_...] names without _WCS come from the posting build only and are passed over in a
// table that lacks them.
void ResetCoordinates(const POSTDEF_t& def, const VarSetter& vars) {
  const int plus = def.GENERAL_OutputPlusSign;
  const char16_t axes[] = {u'X', u'Y', u'Z'};
  // Runs parallel to axes, so one index pairs X with I, Y with J and Z with K.
  const char16_t centreAxes[] = {u'I', u'J', u'K'};
  for (int a = 0; a < 3; ++a) {
    struct Coordinate {
      const char16_t* pattern;
      bool pending;
    };
    for (const Coordinate& c : {Coordinate{u"[NEXT_ABS_#]", false},
                                {u"[CURR_#]", false},
                                {u"[NEXT_#]", true},
                                {u"[NEXT_NONMDL_#]", false},
                                {u"[START_#]", true},
                                {u"[NEXT_ABS_#_WCS]", false},
                                {u"[CURR_#_WCS]", false},
                                {u"[NEXT_#_WCS]", true},
                                {u"[NEXT_NONMDL_#_WCS]", false},
                                {u"[START_#_WCS]", true}}) {
      std::u16string keyword = AxisKeyword(c.pattern, axes[a]);
      vars.Number(keyword.c_str(), 0, plus);
      // Only the NEXT and START coordinates and their _WCS twins are marked pending. The others
      // keep whatever mark they had, as only their value is reset here.
      if (c.pending) vars.Info(keyword.c_str(), POSTVAR_INFO_PENDING);
    }
    vars.Text(u"[CIR_PLANE]", FieldView(def.CIRCLE_XYPlaneCode));
    for (const char16_t* pattern : {u"[NEXT_#]", u"[NEXT_NONMDL_#]"}) {
      std::u16string keyword = AxisKeyword(pattern, centreAxes[a]);
      vars.Double(keyword.c_str(), 0);
      vars.Info(keyword.c_str(), POSTVAR_INFO_PENDING);
    }
    std::u16string centre = AxisKeyword(u"[CENTER_#]", axes[a]);
    vars.Double(centre.c_str(), 0);
    vars.Info(centre.c_str(), POSTVAR_INFO_PENDING);
  }
}

// Tools, spindle and feed values, counters, every coordinate, and the unit,
// mode, feed and spindle codes (phases run start and editor).
void ResetToolsAndPositions(const POSTDEF_t& def, const VarSetter& vars) {
  // No real tool has number -1, so the first tool loaded after a reset counts as changed even when
  // it is tool 0. PwrTabUtilSetToolChange then copies this -1 into the previous tool number.
  vars.Int(u"[PREV_TOOL_NUM]", -1);
  vars.Int(u"[TOOL_NUM]", -1);
  vars.Text(u"[TOOL_NAME]", u"");
  vars.Text(u"[NEXT_TOOL_NAME]", u"");
  vars.Int(u"[NEXT_TOOL_NUM]", 0);
  vars.Int(u"FLG_TLCHANGETIMES", 0);
  vars.Info(u"[TOOL_ADJST_REG]", POSTVAR_INFO_PENDING);
  const int spindleDecimals = TabClampDecimals(def.SPINDLE_NumOfDecimalPlaces);
  // The speed starts at the low limit and the maximum speed at the high limit. A first command
  // that lands on the low limit, such as 50 with a limit of 100, therefore equals the stored value
  // and is no change for SetSpindleSpeed.
  if (POSTVAR_t* var = vars.Find(u"[SPINDLE_SPD]")) {
    TabSetDoubleFmtDot(var, def.SPINDLE_LowValue, spindleDecimals, def.SPINDLE_ShowSpindleTrailingZeros,
                       spindleDecimals, def.GENERAL_OutputPlusSign);
  }
  if (POSTVAR_t* var = vars.Find(u"[SPINDLE_SPD_MAX]")) {
    TabSetDoubleFmtDot(var, def.SPINDLE_HighValue, spindleDecimals, def.SPINDLE_ShowSpindleTrailingZeros,
                       spindleDecimals, def.GENERAL_OutputPlusSign);
  }
  if (POSTVAR_t* var = vars.Find(u"[FEEDRATE]")) {
    const int feedDecimals = TabClampDecimals(def.FEEDRATE_NumOfDecimalPlaces);
    TabSetDoubleFmt(var, def.FEEDRATE_LowValue, feedDecimals, def.FEEDRATE_ShowTrailingZeros, feedDecimals,
                    def.GENERAL_OutputPlusSign);
  }
  vars.Int(u"TRANS_ERROR", 0);
  vars.Int(u"TRANS_WARNING", 0);
  // Only the marks are set here. The zeros of seven of these come from ResetModalState, which both
  // phases run first; [CYCL_ORIENT] and [CYCL_INCR] keep the value they had.
  for (const char16_t* keyword : {u"[CYCL_CLEAR+DEPTH]", u"[CYCL_IPR]", u"[CYCL_TPI]", u"[CYCL_1/TPI]", u"[CYCL_IPM]",
                                  u"[CYCL_SCALED_DWELL]", u"[CYCL_DWELL]", u"[CYCL_ORIENT]", u"[CYCL_INCR]"}) {
    vars.Info(keyword, POSTVAR_INFO_PENDING);
  }
  vars.TextOnly(u"PRE_LINE", u"");
  ResetCoordinates(def, vars);
  vars.Text(u"[OUTPUT_UNITS_CODE]",
            def.GENERAL_Units == 0 ? FieldView(def.GENERAL_InchCode) : FieldView(def.GENERAL_MetricCode));
  for (const char16_t* keyword : {u"[START_POSITION_X]", u"[START_POSITION_Y]", u"[START_POSITION_Z]"}) {
    vars.Double(keyword, 0);
  }
  // Mode 0 takes the absolute code and 1 the incremental code; any other value falls through to
  // the absolute-centre code.
  std::u16string_view modeCode = def.GENERAL_Mode == 0   ? FieldView(def.GENERAL_AbsCode)
                                 : def.GENERAL_Mode == 1 ? FieldView(def.GENERAL_IncCode)
                                                         : FieldView(def.GENERAL_AbsCenterCode);
  vars.Text(u"[OUTPUT_MODE_CODE]", modeCode);
  // A scale left from an earlier run would distort tool sizes, so it returns to 1 until
  // PwrTabUtilSetUnitScale stores a new one.
  vars.Double(u"SCALE_FOR_UNITS", 1);
  vars.Text(u"[FEEDRATE_CODE]", FieldView(def.FEEDRATE_Code));
  vars.Text(u"[SPINDLE_CODE]", FieldView(def.SPINDLE_Code));
  vars.Text(u"[TIME_STAMP]", u"");
}

// The feed, spindle, extrusion and temperature blocks from the definition
// (phases run named and editor).
void ResetBlockTexts(const POSTDEF_t& def, const VarSetter& vars) {
  // Feed and spindle blocks are line lists whose empty first line is kept as a leading line feed;
  // the extrusion and temperature blocks are plain fields. The marks are not touched, since
  // ResetModalState has already set all five blocks to done.
  vars.Text(u"[FEEDRATE_BLK]", JoinLinesAfterFirst(def.FEEDRATE_Block));
  vars.Text(u"[SPINDLE_BLK]", JoinLinesAfterFirst(def.SPINDLE_Block));
  vars.Text(u"[EXTRUSION_BLK]", FieldView(def._3PEXTRUSION_Block));
  vars.Text(u"[EXTRUSION_CODE]", FieldView(def._3PEXTRUSION_Code));
  vars.Text(u"[TEMPERATURE_SET_BLK]", FieldView(def._3PTEMPERATURE_SetBlock));
  vars.Text(u"[TEMPERATURE_WAIT_BLK]", FieldView(def._3PTEMPERATURE_WaitBlock));
}

std::u16string BothChoices(std::u16string_view first, std::u16string_view second) {
  std::u16string choice = u"{";
  choice.append(first).append(u"/").append(second).append(u"}");
  return choice;
}

// One code when the other is empty or both agree, else "{first/second}".
std::u16string Choice(std::u16string_view first, std::u16string_view second, bool firstMayBeEmpty) {
  // The flag picks the one side that is tested for being empty. With true, "" and "G0" give "G0",
  // but "G1" and "" give "{G1/}". With false the roles are swapped: "M3" and "" give "M3".
  if (firstMayBeEmpty ? first.empty() : second.empty()) return std::u16string(firstMayBeEmpty ? second : first);
  if (first == second) return std::u16string(first);
  return BothChoices(first, second);
}

// The choices of codes and the address letters the output examples show.
void ResetEditorSamples(const POSTDEF_t& def, const VarSetter& vars) {
  vars.Text(u"[SPINDLE_ARC]",
            Choice(FieldView(def.SPINDLE_ClockwiseRotationCode), FieldView(def.SPINDLE_CClockwiseRotationCode), false));
  vars.Text(u"[SPINDLE_SPD_TYPE]",
            Choice(FieldView(def.SPINDLE_ConstantRotationSpeed), FieldView(def.SPINDLE_ConstantSurfaceSpeed), false));
  std::u16string_view perMinute = FieldView(def.FEEDRATE_UnitsPerMinute);
  std::u16string_view perRevolution = FieldView(def.FEEDRATE_UnitsPerRevolution);
  // Unlike Choice, this keeps the braces when a single code is empty or both agree; only two empty
  // codes give an empty text.
  vars.Text(u"[FEEDRATE_UNITS_CODE]",
            perMinute.empty() && perRevolution.empty() ? std::u16string() : BothChoices(perMinute, perRevolution));
  vars.Text(u"[G_CODE]", Choice(FieldView(def.MOTION_LinearMotionCode), FieldView(def.MOTION_RapidMotionCode), true));
  vars.Text(u"[LINEAR]", FieldView(def.MOTION_LinearMotionCode));
  vars.Text(u"[RAPID]", FieldView(def.MOTION_RapidMotionCode));
  struct Address {
    const char16_t* keyword;
    std::u16string_view letter;
  };
  // Puts the address letter in front of the text already stored, so the values must have been
  // reset just before. A second pass without that reset would add the letter twice.
  for (const Address& a : {Address{u"[NEXT_X]", FieldView(def.GENERAL_XRegister)},
                           {u"[NEXT_Y]", FieldView(def.GENERAL_YRegister)},
                           {u"[NEXT_Z]", FieldView(def.GENERAL_ZRegister)},
                           {u"[NEXT_I]", FieldView(def.CIRCLE_IRegister)},
                           {u"[NEXT_J]", FieldView(def.CIRCLE_JRegister)},
                           {u"[NEXT_K]", FieldView(def.CIRCLE_KRegister)},
                           {u"[NEXT_R]", FieldView(def.CIRCLE_RRegister)}}) {
    if (POSTVAR_t* var = vars.Find(a.keyword)) {
      // The new text is put together in a string of its own because it is read from the same
      // buffer that TextOnly then overwrites.
      std::u16string text(a.letter);
      text.append(var->StringValue);
      vars.TextOnly(a.keyword, text);
    }
  }
}

// The next coordinates show their own keywords.
void ResetNextToKeywords(const VarSetter& vars) {
  // Kind and number stay as they are; only the shown text becomes the name, so [NEXT_X] reads
  // "[NEXT_X]".
  for (const char16_t* keyword :
       {u"[NEXT_X]", u"[NEXT_X_WCS]", u"[NEXT_Y]", u"[NEXT_Y_WCS]", u"[NEXT_Z]", u"[NEXT_Z_WCS]"}) {
    vars.TextOnly(keyword, keyword);
  }
}

// The feed block and feed are written again with the next motion.
void MarkFeedPending(const VarSetter& vars) {
  vars.Info(u"[FEEDRATE_BLK]", POSTVAR_INFO_PENDING);
  vars.Info(u"[FEEDRATE]", POSTVAR_INFO_PENDING);
}

}  // namespace

// Each phase runs its own selection of the reset steps on the existing records; none are added or
// removed. Variables missing from the table are skipped, so a table with only the build variables
// can be reset too.
int PwrTabUtilReset(const POSTDEF_t* def, int phase, POSTVARTABLE_t** table) {
  if (def == nullptr || table == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  VarSetter vars(*table);
  switch (phase) {
    case PWRTAB_PHASE_RUN_START:
      ResetModalState(*def, vars);
      ResetToolsAndPositions(*def, vars);
      break;
    case PWRTAB_PHASE_RUN_NAMED:
      ResetModalState(*def, vars);
      ResetBlockTexts(*def, vars);
      break;
    case PWRTAB_PHASE_CYCLE_OFF: MarkFeedPending(vars); break;
    case PWRTAB_PHASE_KEYWORDS: ResetNextToKeywords(vars); break;
    case PWRTAB_PHASE_EDITOR:
      ResetModalState(*def, vars);
      ResetToolsAndPositions(*def, vars);
      ResetBlockTexts(*def, vars);
      // Has to come last: it prefixes letters to the coordinate texts and replaces [G_CODE], both
      // of which the earlier steps write.
      ResetEditorSamples(*def, vars);
      break;
    // An unknown phase changes nothing and still reports success.
    default: break;
  }
  return 1;
}

std::u16string PwrTabUtilChoiceSample(std::u16string_view first, std::u16string_view second) {
  return Choice(first, second, true);
}

namespace {

// "name.ext" of a path.
std::u16string FileNameOf(const char16_t* path) {
  char16_t name[256];
  char16_t extension[256];
  UStrSplitPath(path, nullptr, nullptr, name, extension);
  // The extension carries its own dot, so plain joining restores the file name: a path ending in
  // \mill.pst gives "mill.pst". Drive and directory are not asked for.
  return std::u16string(name) + extension;
}

void SetPathAndName(const char16_t* path, POSTVARTABLE_t* table, const char16_t* longKeyword,
                    const char16_t* nameKeyword) {
  VarSetter vars(table);
  vars.Text(longKeyword, TextView(path));
  // A null path clears both variables, so no name of an earlier file stays behind; the splitter is
  // not called for it.
  vars.Text(nameKeyword, path == nullptr ? std::u16string() : FileNameOf(path));
}

// Reads back what PwrTabUtilSetUnitScale stored. Without the variable the sizes are taken
// unscaled.
double ScaleForUnits(const VarSetter& vars) {
  POSTVAR_t* scale = vars.Find(u"SCALE_FOR_UNITS");
  return scale != nullptr ? scale->DoubleValue : 1.0;
}

void SetToolInt(POSTVAR_t* var, int twoDigit, int value) {
  if (twoDigit != 0) {
    TabSetInt2(var, value);
  } else {
    TabSetInt(var, value);
  }
}

// Copies the int of one variable into another when both exist.
void CopyToolInt(const VarSetter& vars, const char16_t* from, const char16_t* to, int twoDigit) {
  POSTVAR_t* source = vars.Find(from);
  POSTVAR_t* destination = vars.Find(to);
  if (source != nullptr && destination != nullptr) SetToolInt(destination, twoDigit, source->IntValue);
}

void RaiseCounter(const VarSetter& vars, const char16_t* keyword) {
  if (POSTVAR_t* var = vars.Find(keyword)) TabSetInt(var, var->IntValue + 1);
}

// Returns the leading int of the list element at the position. A position outside the list goes
// back to the first tool: with 3 tools, position 3 gives the number of tool 0. A null or empty
// list gives 0.
int ToolNumberAt(const ARRAY_t* toolList, int position) {
  if (toolList == nullptr || toolList->count <= 0 || toolList->data == nullptr) return 0;
  if (position < 0 || position >= toolList->count) position = 0;
  int toolNumber = 0;
  // The elements are only known by their size, so the number is copied out bytewise from the start
  // of the element. The number must therefore stay the first member of whatever record the list
  // holds.
  std::memcpy(&toolNumber,
              static_cast<const char*>(toolList->data) + static_cast<size_t>(position) * toolList->elementSize,
              sizeof toolNumber);
  return toolNumber;
}

// Rounds and clamps a spindle speed to the definition's limits; a clamp is a
// warning of the run.
double SpindleSpeed(const POSTDEF_t& def, const VarSetter& vars, double commanded) {
  const int decimals = TabClampDecimals(def.SPINDLE_NumOfDecimalPlaces);
  // Scaling comes first, then rounding, then the limits, which therefore apply to the scaled
  // speed. With factor 1, one decimal and a high limit of 1200, 1500.26 becomes 1500.3 and then
  // 1200, with one warning counted.
  double speed = MathRoundToDecimals(commanded * def.SPINDLE_ScaleFactor, decimals);
  if (speed > def.SPINDLE_HighValue || speed < def.SPINDLE_LowValue) {
    speed = speed > def.SPINDLE_HighValue ? def.SPINDLE_HighValue : def.SPINDLE_LowValue;
    RaiseCounter(vars, u"TRANS_WARNING");
  }
  return speed;
}

int SetSpindleSpeed(const POSTDEF_t& def, const VarSetter& vars, const char16_t* keyword, double commanded) {
  const int decimals = TabClampDecimals(def.SPINDLE_NumOfDecimalPlaces);
  // The step is the smallest difference the output can show: 0.01 for two decimals, 1 for none.
  const double step = decimals > 0 ? std::pow(10.0, -decimals) : 1.0;
  double speed = SpindleSpeed(def, vars, commanded);
  POSTVAR_t* var = vars.Find(keyword);
  // A difference below one step leaves the stored speed alone and counts as no change. Written as
  // a negated comparison, the test also rejects a speed that is not a number. A warning for a
  // clamped speed has already been counted by then.
  if (var == nullptr || !(std::fabs(speed - var->DoubleValue) >= step)) return 0;
  TabSetDoubleFmtDot(var, speed, decimals, def.SPINDLE_ShowSpindleTrailingZeros, decimals, def.GENERAL_OutputPlusSign);
  return 1;
}

// Sets the code when the variable's text differs from it; 1 when it did.
int SetCodeIfChanged(POSTVAR_t* var, std::u16string_view code) {
  if (std::u16string_view(var->StringValue) == code) return 0;
  SetString(var, code);
  return 1;
}

}  // namespace

int PwrTabUtilSetPostName(const char16_t* path, POSTVARTABLE_t** table) {
  if (table == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  SetPathAndName(path, *table, u"[POST_NAME_LONG]", u"[POST_NAME]");
  return 1;
}

int PwrTabUtilSetOutputFileName(const void* unused, const char16_t* path, POSTVARTABLE_t** table) {
  if (table == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  SetPathAndName(path, *table, u"[OUTPUTFILE_NAME_LONG]", u"[OUTPUTFILE_NAME]");
  return 1;
}

int PwrTabUtilSetFirstToolNum(const int* toolNumber, POSTVARTABLE_t* table) {
  if (toolNumber == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  VarSetter(table).Int(u"[FIRST_TOOL_NUM]", *toolNumber);
  return 1;
}

int PwrTabUtilSetPartNum(const char16_t* partNumber, POSTVARTABLE_t* table) {
  // The catalogue starts this variable as a long, but the part number is stored as text, so
  // letters in it survive. A null number gives an empty text.
  VarSetter(table).Text(u"[PARTNUM]", TextView(partNumber));
  return 1;
}

int PwrTabUtilSetPartName(const PARTINFOCMD_t* info, POSTVARTABLE_t* table) {
  if (info == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  VarSetter(table).Text(u"[PARTNAME]", info->partName);
  return 1;
}

int PwrTabUtilSetPartFileName(const PARTINFOCMD_t* info, POSTVARTABLE_t* table) {
  if (info == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The field that PwrTabUtilSetPartName stores unchanged is read here as a path and split into
  // the long and the short file name.
  SetPathAndName(info->partName, table, u"[TXPFILE_NAME_LONG]", u"[TXPFILE_NAME]");
  return 1;
}

int PwrTabUtilSetMopName(const PARTINFOCMD_t* info, POSTVARTABLE_t* table) {
  if (info == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  POSTVAR_t* var = VarSetter(table).Find(u"[MOP_NAME]");
  // A missing variable is reported as 0, so that the caller can tell it from a stored name, which
  // gives 1.
  if (var == nullptr) return 0;
  SetString(var, info->operationName);
  return 1;
}

int PwrTabUtilSetComment(const POSTDEF_t* def, const char16_t* text, POSTVARTABLE_t* table) {
  if (def == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  POSTVAR_t* var = VarSetter(table).Find(u"[COMMENT]");
  if (var == nullptr) return 0;
  std::u16string_view whole = TextView(text);
  // Leading blanks are skipped only to find the first real character; the ordinary branch below
  // still writes them out. A null text counts as empty and ends in an empty comment.
  size_t first = whole.find_first_not_of(u' ');
  std::u16string comment;
  if (first == std::u16string_view::npos) {
    // Nothing but blanks forms no comment.
  } else if (whole[first] == u'$') {
    // A text starting with '$' goes out without the comment characters: "$ G28" gives "G28". A '$'
    // with only blanks behind it gives an empty text.
    size_t start = whole.find_first_not_of(u' ', first + 1);
    if (start != std::u16string_view::npos) comment = whole.substr(start);
  } else {
    comment.append(FieldView(def->GENERAL_CommentStartChar))
        .append(whole)
        .append(FieldView(def->GENERAL_CommentEndChar));
  }
  // Stored even when empty, so that the comment of an earlier command does not remain in the
  // table.
  SetString(var, comment);
  return 1;
}

int PwrTabUtilSetUnitScale(const POSTDEF_t* def, const UNITCMD_t* unit, POSTVARTABLE_t* table) {
  if (def == nullptr || unit == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Stays at 1 when command and definition use the same unit, or when the command's unit is
  // neither inch nor millimetre. GENERAL_Units 0 stands for inch output, so inch input to metric
  // output takes 25.4 and the reverse its reciprocal.
  double scale = 1.0;
  if (def->GENERAL_Units != 0 && unit->unit == UNIT_INCH) {
    scale = 25.4;
  } else if (def->GENERAL_Units == 0 && unit->unit == UNIT_MM) {
    scale = 0.03937007874015748;
  }
  VarSetter(table).Double(u"SCALE_FOR_UNITS", scale);
  return 1;
}

int PwrTabUtilSetToolData(const CUTTERCMD_t* cutter, POSTVARTABLE_t* table) {
  if (cutter == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  VarSetter vars(table);
  // The scale is read at the time of the call, and sizes already stored are not converted later.
  // With 25.4, a radius of 0.25 gives [TOOL_RAD] 6.35 and [TOOL_DIA] 12.7.
  const double scale = ScaleForUnits(vars);
  vars.Number(u"[TOOL_RAD]", scale * cutter->radius, 0);
  vars.Number(u"[TOOL_DIA]", 2 * cutter->radius * scale, 0);
  vars.Number(u"[TOOL_LENGTH]", scale * cutter->height, 0);
  return 1;
}

// Takes over a tool load and returns how many of tool number, adjust register and length changed,
// 0 to 3. The change counter belongs to the caller and goes up with every call, even when the same
// tool is loaded again.
int PwrTabUtilSetToolChange(int twoDigit, const ARRAY_t* toolList, int* changeCount, const LOADTLCMD_t* load,
                            POSTVARTABLE_t* table) {
  if (changeCount == nullptr || load == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  VarSetter vars(table);
  *changeCount += 1;
  // Must come before the loop below overwrites [TOOL_NUM], or the previous number would equal the
  // new one.
  CopyToolInt(vars, u"[TOOL_NUM]", u"[PREV_TOOL_NUM]", twoDigit);
  // Uses the count already raised, so with a counter started at 0 the first change looks at list
  // position 1, the tool after the first. After the last tool the lookup returns to the start of
  // the list.
  vars.Int(u"[NEXT_TOOL_NUM]", ToolNumberAt(toolList, *changeCount));
  int changes = 0;
  struct Register {
    const char16_t* keyword;
    int value;
  };
  for (const Register& r : {Register{u"[TOOL_NUM]", load->toolNumber}, {u"[TOOL_ADJST_REG]", load->adjustRegister}}) {
    POSTVAR_t* var = vars.Find(r.keyword);
    // An equal register keeps its mark as well as its value, so reloading the same tool does not
    // make it pending.
    if (var == nullptr || var->IntValue == r.value) continue;
    SetToolInt(var, twoDigit, r.value);
    var->Info = POSTVAR_INFO_PENDING;
    ++changes;
  }
  const double length = MathRoundToDecimals(load->length * ScaleForUnits(vars), 3);
  POSTVAR_t* lengthVar = vars.Find(u"[TOOL_LENGTH]");
  // The new length is scaled and rounded to 3 decimals before it is compared, and differences up
  // to 0.0001 are ignored. A stored 50.8 and a new 50.80004 thus count as equal, since the latter
  // rounds to 50.8.
  if (lengthVar != nullptr && std::fabs(length - lengthVar->DoubleValue) > 0.0001) {
    TabSetDouble(lengthVar, length);
    ++changes;
  }
  // Raised once for each load that changed something, however many values differ, so it counts
  // tool changes and not registers.
  if (changes > 0) RaiseCounter(vars, u"FLG_TLCHANGETIMES");
  return changes;
}

int PwrTabUtilSetToolRegisters(int twoDigit, const TLDATACMD_t* data, POSTVARTABLE_t* table) {
  if (data == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  VarSetter vars(table);
  // All previous values are saved before any current one is written; moving a copy below the loop
  // would save the new value instead. The flute count does not take the two-digit form, whatever
  // the caller passes.
  CopyToolInt(vars, u"[TOOL_NUM_FLUTES]", u"[PREV_TOOL_NUM_FLUTES]", 0);
  CopyToolInt(vars, u"[TOOL_ADJST_REG]", u"[PREV_TOOL_ADJST_REG]", twoDigit);
  CopyToolInt(vars, u"[TOOL_CUTCOM_REG]", u"[PREV_TOOL_CUTCOM_REG]", twoDigit);
  POSTVAR_t* zOffset = vars.Find(u"[TOOL_ZOFFSET]");
  POSTVAR_t* previousZOffset = vars.Find(u"[PREV_TOOL_ZOFFSET]");
  if (zOffset != nullptr && previousZOffset != nullptr) TabSetDouble(previousZOffset, zOffset->DoubleValue);

  int changes = 0;
  struct Register {
    const char16_t* keyword;
    int value;
    int twoDigit;
  };
  for (const Register& r : {Register{u"[TOOL_NUM_FLUTES]", data->fluteCount, 0},
                            {u"[TOOL_ADJST_REG]", data->adjustRegister, twoDigit},
                            {u"[TOOL_CUTCOM_REG]", data->cutcomRegister, twoDigit}}) {
    if (POSTVAR_t* var = vars.Find(r.keyword)) {
      // The value is written even when it is equal, so only the returned count tells whether
      // something changed. Unlike the tool load, this step sets no pending marks.
      if (var->IntValue != r.value) ++changes;
      SetToolInt(var, r.twoDigit, r.value);
    }
  }
  if (zOffset != nullptr) {
    if (zOffset->DoubleValue != data->zOffset) ++changes;
    TabSetDouble(zOffset, data->zOffset);
  }
  return changes;
}

int PwrTabUtilSetSpindle(const POSTDEF_t* def, const SPINDLCMD_t* spindle, POSTVARTABLE_t* table) {
  if (def == nullptr || spindle == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  VarSetter vars(table);
  // Both speeds are stored before the other variables are looked up. When one of those is missing,
  // the error return leaves the new speeds in the table.
  int changes = SetSpindleSpeed(*def, vars, u"[SPINDLE_SPD]", spindle->speed);
  changes += SetSpindleSpeed(*def, vars, u"[SPINDLE_SPD_MAX]", spindle->maxSpeed);

  POSTVAR_t* speedType = vars.Find(u"[SPINDLE_SPD_TYPE]");
  if (speedType == nullptr) ERR_RETURN(PWRTABUTIL_ERR_VARIABLE_MISSING);
  // A speed type that is neither of the two known ones keeps the current code and is no error. The
  // direction below is handled in the same way.
  if (spindle->speedType == SPINDL_RPM) {
    changes += SetCodeIfChanged(speedType, FieldView(def->SPINDLE_ConstantRotationSpeed));
  } else if (spindle->speedType == SPINDL_CSS) {
    changes += SetCodeIfChanged(speedType, FieldView(def->SPINDLE_ConstantSurfaceSpeed));
  }

  POSTVAR_t* direction = vars.Find(u"[SPINDLE_ARC]");
  if (direction == nullptr) ERR_RETURN(PWRTABUTIL_ERR_VARIABLE_MISSING);
  if (spindle->direction == SPINDL_CCLW) {
    changes += SetCodeIfChanged(direction, FieldView(def->SPINDLE_CClockwiseRotationCode));
  } else if (spindle->direction == SPINDL_CLW) {
    changes += SetCodeIfChanged(direction, FieldView(def->SPINDLE_ClockwiseRotationCode));
  }

  // A modal spindle block is requested only when speed, maximum, type or direction changed. With
  // GENERAL_ModalSpindle 0, every spindle command requests it, also one that repeats the last.
  if (changes > 0 || def->GENERAL_ModalSpindle == 0) vars.Info(u"[SPINDLE_BLK]", POSTVAR_INFO_PENDING);
  return changes;
}

int PwrTabUtilSetCoolant(const POSTDEF_t* def, const COOLNTCMD_t* coolant, POSTVARTABLE_t* table) {
  if (def == nullptr || coolant == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  VarSetter vars(table);
  POSTVAR_t* code = vars.Find(u"[CLNT_CODE]");
  if (code == nullptr) return 0;
  std::u16string_view definitionCode;
  switch (coolant->kind) {
    case COOLNT_MIST: definitionCode = FieldView(def->MISCELLANEOUS_CoolantMist); break;
    case COOLNT_FLOOD: definitionCode = FieldView(def->MISCELLANEOUS_CoolantFlood); break;
    case COOLNT_THRU: definitionCode = FieldView(def->MISCELLANEOUS_CoolantThru); break;
    case COOLNT_TAP: definitionCode = FieldView(def->MISCELLANEOUS_CoolantTap); break;
    case COOLNT_AIR: definitionCode = FieldView(def->MISCELLANEOUS_CoolantAir); break;
    // An unknown coolant kind leaves both the code and COOLANT_MODE as they were and gives the
    // same 0 as a missing [CLNT_CODE].
    default: return 0;
  }
  // 2 reports a new code and 1 the code already in force, so both differ from the 0 of a command
  // that was not taken.
  int result = SetCodeIfChanged(code, definitionCode) == 1 ? 2 : 1;
  // The mode is written even when the code is the same: 3 for a command that applies now, 2 for
  // any other timing. ResetModalState puts it back to 0.
  vars.Int(u"COOLANT_MODE", coolant->timing == POSTCMD_NOW ? 3 : 2);
  return result;
}

int PwrTabUtilSetTemperature(const POSTDEF_t* def, const TEMPRECMD_t* temperature, POSTVARTABLE_t* table) {
  if (temperature == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  VarSetter vars(table);
  const bool extruder = temperature->target == TEMPRE_EXTRUDER;
  const bool bed = temperature->target == TEMPRE_BED;
  const bool set = temperature->mode == TEMPRE_SET;
  const bool wait = temperature->mode == TEMPRE_WAIT;
  // Only extruder or bed combined with set or wait selects a code. Any other combination leaves
  // codes and blocks alone, but the temperature is still stored below.
  if ((extruder || bed) && (set || wait)) {
    const char16_t* sourceKeyword =
        extruder ? (set ? u"[TEMPERATURE_EXTRUDER_SET_CODE]" : u"[TEMPERATURE_EXTRUDER_WAIT_CODE]")
                 : (set ? u"[TEMPERATURE_BED_SET_CODE]" : u"[TEMPERATURE_BED_WAIT_CODE]");
    POSTVAR_t* destination = vars.Find(set ? u"[TEMPERATURE_SET_CODE]" : u"[TEMPERATURE_WAIT_CODE]");
    POSTVAR_t* source = vars.Find(sourceKeyword);
    if (destination != nullptr && source != nullptr) {
      // The code comes from the table's own variables, which PwrTabUtilBuild filled from the
      // definition. Waiting for the bed, for example, copies [TEMPERATURE_BED_WAIT_CODE] into
      // [TEMPERATURE_WAIT_CODE] and marks the wait block pending.
      TabSetString(destination, source->StringValue);
      vars.Info(set ? u"[TEMPERATURE_SET_BLK]" : u"[TEMPERATURE_WAIT_BLK]", POSTVAR_INFO_PENDING);
    }
  }
  vars.Double(u"[TEMPERATURE]", temperature->temperature);
  // Success is 0 here, not the 1 that many other setters return, so a caller must not take 0 for a
  // missing variable.
  return 0;
}
