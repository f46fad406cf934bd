/*
 * Turns the text records of a toolpath, and the geometry and names that go with it, into values of
 * the post variables that output blocks are later built from. A command travels as a keyword and a
 * parameter text: the keyword picks a parser, the parser fills a small command struct, and a
 * setter moves that struct into the variable table. The other entry points skip the keyword step
 * and write straight to variables found through the slot index. State is shared through the
 * caller's table, index and definition, so each call sees what earlier ones left, including an X
 * scale factor changed by DIAMODE.
 */
#include "postdispatch.h"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "box.h"
#include "cls.h"
#include "clsread.h"
#include "error.h"
#include "frame.h"
#include "mathutil.h"
#include "postblock.h"
#include "postclock.h"
#include "postcommand.h"
#include "postline.h"
#include "postmotion.h"
#include "postslot.h"
#include "postvar.h"
#include "postwriters.h"
#include "pwr.h"
#include "pwrtabutil.h"
#include "ustr.h"

namespace {

using View = std::u16string_view;

// Both helpers return views into the record itself, so a result is valid only while the command
// lives. Callers that need a terminated string make a copy first.
View Keyword(const CLSTEXT_t& command) { return PostFieldView(command.keyword); }
View Parameters(const CLSTEXT_t& command) { return PostFieldView(command.params); }

// Words of a parameter text the way the C library's tokenizer parts them:
// delimiters in front of a word are skipped, the one behind it is consumed.
class Words {
 public:
  explicit Words(View text) : rest_(text) {}
  // Each call may use other delimiters, since only the unread rest is kept between calls. With
  // ",\n" the text "ON, 3" gives "ON" and leaves " 3", blank included. A text of nothing but
  // delimiters gives no word and empties the rest, so later calls give none either.
  std::optional<View> Next(View delimiters) {
    const size_t begin = rest_.find_first_not_of(delimiters);
    if (begin == View::npos) {
      rest_ = {};
      return std::nullopt;
    }
    const size_t end = rest_.find_first_of(delimiters, begin);
    const View word = rest_.substr(begin, end == View::npos ? View::npos : end - begin);
    // Just one delimiter is dropped here; further ones stay in the rest and are skipped only if
    // the next call names them as delimiters too.
    rest_ = end == View::npos ? View() : rest_.substr(end + 1);
    return word;
  }

 private:
  View rest_;
};

// The work-offset number of a FOFFSET parameter text: 0 for "OFF", n for
// "ON, n". Nothing for another word or "ON" without a number; onSeen tells
// whether the word was "ON".
std::optional<int> WorkOffsetNumber(View parameters, bool* onSeen) {
  // The first word ends at a comma or line end, the second only at a line end. "ON, 3" therefore
  // parts into "ON" and " 3", while "ON" alone leaves no second word and gives no number. "OFF"
  // answers 0 with onSeen false, which lets a caller tell it from an "ON" with number 0.
  Words words(parameters);
  const std::optional<View> first = words.Next(u",\n");
  *onSeen = first.has_value() && *first == u"ON";
  if (!first.has_value()) return std::nullopt;
  if (*first == u"OFF") return 0;
  if (!*onSeen) return std::nullopt;
  const std::optional<View> number = words.Next(u"\n");
  if (!number.has_value()) return std::nullopt;
  // The view need not end in a null character, which the conversion by pointer relies on, so the
  // word is copied.
  const std::u16string text(*number);
  return UStrToInt(text.c_str());
}

// A table without this variable is left as it is, and the caller is not told.
void SetWorkOffsetNumber(POSTVARTABLE_t* table, int number) {
  POSTVAR_t* var = nullptr;
  if (TabFind(table, u"[WORK_OFFSET_NUM]", &var) == 1) TabSetInt(var, number);
}

// The variable a name or comment text goes to, as it stands.
void SetNameText(POSTVARTABLE_t* table, const char16_t* keyword, View text) {
  POSTVAR_t* var = nullptr;
  if (TabFind(table, keyword, &var) == 1) PostVarSetText(var, text);
}

// The setters below answer 0 for a variable the definition lacks, which then
// posts without it; their results are not needed.
void LoadTool(const ARRAY_t* toolNumbers, int* toolChanges, const std::u16string& parameters, const POSTDEF_t& def,
              POSTVARTABLE_t* table, POSTVAR_t** index, bool* force) {
  // The reset takes the address of a table pointer; a local copy is handed over so that this
  // function goes on with the table it was given. The reset has to come before the new tool's
  // values are set, or it could wipe them.
  POSTVARTABLE_t* resetTable = table;
  (void)PwrTabUtilReset(&def, PWRTAB_PHASE_TOOL_LOAD, &resetTable);
  LOADTLCMD_t load;
  PostCmdInitLoadtl(&load);
  int valueSlot = 0;
  PostCmdParseLoadtl(parameters.c_str(), &load, &valueSlot);
  // No spindle block of its own: only a SPINDL command says how the spindle
  // turns (the posting loop restates the first one after a tool change).
  if (PwrTabUtilSetToolChange(def.TOOLCHANGE_Use2DigitFormat, toolNumbers, toolChanges, &load, table) >= 0) {
    // Raised only when the tool change was accepted; after a negative result the caller's flag
    // keeps its former value, as it is never cleared here.
    if (force != nullptr) *force = true;
  }
}

// An if chain on the exact, case-sensitive keyword; one that matches no branch changes nothing.
// Every command struct is initialised before its parser runs, so no field is read uninitialised
// when a parameter is absent. The definition is passed as modifiable because DIAMODE changes its X
// scale factor.
void ApplyCommand(const ARRAY_t* toolNumbers, int* toolChanges, View keyword, const std::u16string& parameters,
                  POSTDEF_t& def, POSTVARTABLE_t* table, POSTVAR_t** index, bool* force) {
  const char16_t* text = parameters.c_str();
  if (keyword == u"LOADTL") {
    LoadTool(toolNumbers, toolChanges, parameters, def, table, index, force);
  } else if (keyword == u"TLDATA") {
    TLDATACMD_t data;
    PostCmdInitTldata(&data);
    PostCmdParseTldata(text, &data);
    (void)PwrTabUtilSetToolRegisters(def.TOOLCHANGE_Use2DigitFormat, &data, table);
  } else if (keyword == u"SPINDL") {
    SPINDLCMD_t spindle;
    PostCmdInitSpindl(&spindle);
    PostCmdParseSpindl(text, &spindle);
    (void)PwrTabUtilSetSpindle(&def, &spindle, table);
  } else if (keyword == u"COOLNT") {
    COOLNTCMD_t coolant;
    PostCmdInitCoolnt(&coolant);
    PostCmdParseCoolnt(text, &coolant);
    (void)PwrTabUtilSetCoolant(&def, &coolant, table);
  } else if (keyword == u"CUTTER") {
    CUTTERCMD_t cutter;
    PostCmdInitCutter(&cutter);
    PostCmdParseCutter(text, &cutter);
    (void)PwrTabUtilSetToolData(&cutter, table);
  } else if (keyword == u"MODE") {
    UNITCMD_t unit;
    PostCmdInitUnit(&unit);
    PostCmdParseUnit(text, &unit);
    (void)PwrTabUtilSetUnitScale(&def, &unit, table);
  } else if (keyword == u"PPRINT" || keyword == u"MOPNM") {
    // An operation name goes out as a comment at once as well.
    if (keyword == u"MOPNM") {
      // The name is stored first, then the same text runs on through the PPRINT steps below, so
      // one MOPNM record sets both the operation name and the pending comment.
      PARTINFOCMD_t info;
      PostCmdInitPartInfo(&info);
      PostCmdParseMopnm(text, &info);
      (void)PwrTabUtilSetMopName(&info, table);
    }
    char16_t comment[POSTCMD_TEXT_SIZE];
    PostCmdInitText(comment);
    PostCmdParsePprint(text, comment);
    (void)PwrTabUtilSetComment(&def, comment, table);
  } else if (keyword == u"PARTNM") {
    PARTINFOCMD_t info;
    PostCmdInitPartInfo(&info);
    PostCmdParsePartnm(text, &info);
    (void)PwrTabUtilSetPartName(&info, table);
    (void)PwrTabUtilSetPartFileName(&info, table);
  } else if (keyword == u"DIAMODE") {
    // Diameter programming: every later X is doubled, keeping its sign.
    def.MOTION_ScaleFactorX = def.MOTION_ScaleFactorX >= 0 ? 2.0 : -2.0;
  } else if (keyword == u"PARTNO") {
    PARTINFOCMD_t info;
    PostCmdInitPartInfo(&info);
    PostCmdParsePartno(text, &info);
    PwrTabUtilSetPartNum(info.partNumber, table);
  } else if (keyword == u"FOFFSET") {
    bool on = false;
    // Only the variable changes here. The block for a new work offset comes from
    // PostApplyWorkOffsetCommand, which reads the same parameter text.
    if (const std::optional<int> number = WorkOffsetNumber(parameters, &on)) SetWorkOffsetNumber(table, *number);
  } else if (keyword == u"TEMPRE") {
    TEMPRECMD_t temperature;
    PostCmdInitTempre(&temperature);
    PostCmdParseTempre(text, &temperature);
    (void)PwrTabUtilSetTemperature(&def, &temperature, table);
  } else if (keyword == u"CURR_MACH_DEF") {
    SetNameText(table, u"[CURR_MACHINE_DEF]", parameters);
  }
}

// A box variable set from a coordinate, or "UNDEFINED".
void SetBoxValue(int slot, const double* value, const POSTDEF_t& def, POSTVAR_t** index) {
  // A null value stands for a box that was never set and gives the word instead of a number.
  // Otherwise the value must already be in output units: it is only rounded here, to the motion
  // decimals of the definition.
  POSTVAR_t* var = PostSlot(index, slot);
  if (var == nullptr) return;
  if (value == nullptr) {
    PostVarSetText(var, u"UNDEFINED");
    return;
  }
  PostSetMotionNumber(var, MathRoundToDecimals(*value, def.MOTION_NumOfDecimalPlaces), def);
}

void SetPlainNumber(POSTVAR_t* var, double value) {
  // Used for the set-up origin and axes, which go in without unit scale or rounding to the
  // definition's decimals. A missing slot is skipped.
  if (var != nullptr) TabSetDoubleFmt(var, value, 1, 1, 1, 0);
}

}  // namespace

int PostDispatchCommand(const ARRAY_t* toolNumbers, int* toolChanges, const CLSTEXT_t* command, POSTDEF_t* def,
                        POSTVARTABLE_t* table, FILE* nc, POSTVAR_t** index, bool* force) {
  if (!PostReady(def, index) || command == nullptr) return 0;
  // The parsers take a terminated string, so the field view is copied once for the whole dispatch.
  const std::u16string parameters(Parameters(*command));
  ApplyCommand(toolNumbers, toolChanges, Keyword(*command), parameters, *def, table, index, force);
  // Runs after every keyword, not just PPRINT and MOPNM, so the comment writer is called even when
  // the command itself changed nothing. No listing is passed on.
  return PostWriteCommentBlock(def, table, nc, nullptr, index);
}

int PostApplyWorkOffsetCommand(const CLSTEXT_t* command, const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc,
                               FILE* listing, POSTVAR_t** index, bool* force) {
  if (!PostReady(def, index) || command == nullptr) return 0;
  bool on = false;
  const std::optional<int> number = WorkOffsetNumber(Parameters(*command), &on);
  // This stands before the test for a number on purpose: "ON" without one still forces a full next
  // position, though no variable is set and no block is written. "OFF" does not raise the flag.
  if (on && force != nullptr) *force = true;
  if (!number.has_value()) return 0;
  // The number must be stored before either block below is written, since the block text can refer
  // to it by name.
  SetWorkOffsetNumber(table, *number);
  if (PostSlot(index, SLOT_WORK_OFFSET_PREFIX) == nullptr) return 0;
  POSTVAR_t* code = nullptr;
  // A non-empty code text in the table takes the place of the standard block of prefix and number.
  // The text is copied into a string of its own because the block writer needs a terminated one.
  const std::u16string block(TabFind(table, u"[WORK_OFFSET_CODE]", &code) == 1 ? PostVarText(code) : View());
  if (!block.empty()) {
    PostWriteBlock(block.c_str(), def, BLOCK_EOB, table, nc, listing, index);
  } else {
    PostWriteBlock(u"[WORK_OFFSET_PREFIX][WORK_OFFSET_NUM]", def, PostKindWithEob(*def), table, nc, listing, index);
  }
  return 0;
}

int PostSetWorkOffsetNumber(const CLSTEXT_t* command, const POSTDEF_t* def, POSTVARTABLE_t* table) {
  if (command == nullptr || def == nullptr) return 0;
  // The flag is required by the helper but unused here: this variant sets the number without
  // forcing a position or writing a block.
  bool on = false;
  if (const std::optional<int> number = WorkOffsetNumber(Parameters(*command), &on))
    SetWorkOffsetNumber(table, *number);
  return 0;
}

int PostSetMachineDefinition(const CLSTEXT_t* command, POSTVARTABLE_t* table) {
  if (command == nullptr || table == nullptr) return 0;
  // A record with another keyword leaves the variable alone and still counts as handled, so the
  // result is 1 for it as well.
  if (Keyword(*command) == u"CURR_MACH_DEF") SetNameText(table, u"[CURR_MACHINE_DEF]", Parameters(*command));
  return 1;
}

void PostSetSetupFrame(const POSTDEF_t* def, const FRAME_t* frame, POSTVAR_t** index) {
  if (!PostReady(def, index) || frame == nullptr) return;
  // The nine axis variables are addressed by arithmetic, so their slots must stay consecutive,
  // axis by axis and x, y, z within each. The z component of the y axis, for example, is axis 1, c
  // 2, thus the first slot plus 5.
  const POINT3_t* axes[3] = {&frame->xAxis, &frame->yAxis, &frame->zAxis};
  for (int axis = 0; axis < 3; ++axis) {
    const double components[3] = {axes[axis]->x, axes[axis]->y, axes[axis]->z};
    for (int c = 0; c < 3; ++c) SetPlainNumber(PostSlot(index, SLOT_SETUP_XAXIS_X + 3 * axis + c), components[c]);
  }
  const double origin[3] = {frame->origin.x, frame->origin.y, frame->origin.z};
  for (int c = 0; c < 3; ++c) SetPlainNumber(PostSlot(index, SLOT_SETUP_X + c), origin[c]);

  double angles[3] = {0, 0, 0};
  FrameGetEulerAngles(frame, &angles[0], &angles[1], &angles[2], 0);
  // The sign of the general-motion factor is dropped, so a factor of -1 leaves an angle of 30 at
  // 30. Scaling comes before rounding, which keeps the decimals right for the value that is
  // output.
  const double scale = std::fabs(def->GENERALMOTION_ScaleFactor);
  const int decimals = def->GENERALMOTION_NumOfDecimalPlaces;
  for (int i = 0; i < 3; ++i)
    PostSetAngleB(PostSlot(index, SLOT_ANGLE_ROLL + i), MathRoundToDecimals(angles[i] * scale, decimals), *def);
}

void PostSetSetupName(const CLSTEXT_t* command, POSTVAR_t** index) {
  if (command == nullptr || Keyword(*command) != u"SETUP") return;
  PostVarSetText(PostSlot(index, SLOT_SETUP_NAME), Parameters(*command));
}

int PostSetStockBox(const CLSSTKBOX_t* stock, const POSTDEF_t* def, POSTVAR_t** index) {
  if (!PostReady(def, index) || stock == nullptr) return 0;
  const POINT3_t& a = stock->corner1;
  const POINT3_t& b = stock->corner2;
  const BOX_t box{a.x, a.y, a.z, b.x, b.y, b.z};
  // Whether the box is set is decided on the raw corners, before any scaling. The corners are
  // taken as they come, without sorting, so corner1 supplies the minimum and corner2 the maximum.
  const bool set = BoxIsSet(&box) != 0;
  const double unitScale = PostUnitScale(index);
  const double low[3] = {a.x * unitScale, a.y * unitScale, a.z * unitScale};
  const double high[3] = {b.x * unitScale, b.y * unitScale, b.z * unitScale};
  // With a unit scale of 25.4 and X from 1 to 3, the minimum is 25.4, the maximum 76.2 and the
  // length 50.8. Each is rounded separately later on.
  const double length[3] = {(b.x - a.x) * unitScale, (b.y - a.y) * unitScale, (b.z - a.z) * unitScale};
  for (int c = 0; c < 3; ++c) {
    SetBoxValue(SLOT_STOCK_MIN_X + c, set ? &low[c] : nullptr, *def, index);
    SetBoxValue(SLOT_STOCK_MAX_X + c, set ? &high[c] : nullptr, *def, index);
    SetBoxValue(SLOT_STOCK_LENGTH_X + c, set ? &length[c] : nullptr, *def, index);
  }
  return 0;
}

int PostSetToolpathBounds(const BOX_t* box, const POSTDEF_t* def, POSTVAR_t** index) {
  if (!PostReady(def, index) || box == nullptr) return 0;
  const bool set = BoxIsSet(box) != 0;
  const double unitScale = PostUnitScale(index);
  struct Bound {
    int slot;
    double value;
  };
  // Each value is paired with its slot by name, so this table does not depend on how the slots are
  // numbered.
  const Bound bounds[] = {{SLOT_TOOLPATH_MIN_X, box->minX}, {SLOT_TOOLPATH_MAX_X, box->maxX},
                          {SLOT_TOOLPATH_MIN_Y, box->minY}, {SLOT_TOOLPATH_MAX_Y, box->maxY},
                          {SLOT_TOOLPATH_MIN_Z, box->minZ}, {SLOT_TOOLPATH_MAX_Z, box->maxZ}};
  for (const Bound& bound : bounds) {
    const double value = bound.value * unitScale;
    SetBoxValue(bound.slot, set ? &value : nullptr, *def, index);
  }
  return 0;
}

int PostSetToolChangePoint(const CLSTLCHPT_t* point, const POSTDEF_t* def, POSTVAR_t** index) {
  if (!PostReady(def, index) || point == nullptr) return 0;
  const double unitScale = PostUnitScale(index);
  // Unlike the stock and toolpath boxes, this point also takes the motion factors of the
  // definition. After DIAMODE with a positive factor, an X of 50 at unit scale 1 is passed on as
  // 100.
  const double values[3] = {def->MOTION_ScaleFactorX * point->point.x * unitScale,
                            def->MOTION_ScaleFactorY * point->point.y * unitScale,
                            def->MOTION_ScaleFactorZ * point->point.z * unitScale};
  for (int c = 0; c < 3; ++c) SetBoxValue(SLOT_TOOL_CHG_PT_X + c, &values[c], *def, index);
  return 0;
}

void PostSetToolName(const char16_t* name, POSTVAR_t** index) {
  // An empty or null name leaves the previous tool name standing, whereas PostSetNextToolName
  // below clears its variable for a null name, so that no stale next tool remains.
  if (name != nullptr && name[0] != 0) PostVarSetText(PostSlot(index, SLOT_TOOL_NAME), name);
}

void PostSetNextToolName(const char16_t* name, POSTVAR_t** index) {
  PostVarSetText(PostSlot(index, SLOT_NEXT_TOOL_NAME), name != nullptr ? View(name) : View());
}

void PostSetTimeStamp(POSTVAR_t** index) {
  POSTVAR_t* stamp = PostSlot(index, SLOT_TIME_STAMP);
  // The clock text is only asked for when the variable has a slot to hold it.
  if (stamp != nullptr) PostVarSetText(stamp, PostTimeStampText());
}

CLS_t* PostReadClFile(const char16_t* path) {
  // A null path takes the same route as a file that does not open: the error is reported and null
  // returned.
  FILE* file = path != nullptr ? UStrFOpen(path, u"r") : nullptr;
  if (file == nullptr) {
    ErrorReport(ERR_FILE_OPEN, __FILE__, __LINE__);
    return nullptr;
  }
  CLS_t* toolpath = nullptr;
  const int32_t result = ClsReadClText(file, &toolpath);
  // Closed before the result is examined, so the failure path and the normal one both leave no
  // open file.
  std::fclose(file);
  if (result < 0) {
    ErrorReport(result, __FILE__, __LINE__);
    return nullptr;
  }
  return toolpath;
}
