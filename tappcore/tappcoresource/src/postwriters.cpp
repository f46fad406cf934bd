/*
 * Turns the definition's line lists and the block variables into blocks for the NC file and the
 * listing. A writer checks that the definition and slot index are ready, picks a list by motion
 * code, arc plane, command text or tool state, and hands its non-empty lines to PostWriteBlock.
 * The slots are the shared state: the text of SLOT_G_CODE selects the motion lines, and pending
 * flags or mode numbers decide whether a one-time block is due. They must therefore be set before
 * a writer runs. Several writers change them in turn, by marking a block done, clearing a text or
 * making the next motion restate its code.
 */
#include "postwriters.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "array.h"
#include "cls.h"
#include "error.h"
#include "mathutil.h"
#include "postblock.h"
#include "postexpand.h"
#include "postline.h"
#include "postrewrite.h"
#include "postslot.h"
#include "postvar.h"
#include "pwr.h"
#include "pwrtabutil.h"
#include "ustr.h"

namespace {

using View = std::u16string_view;
using namespace std::string_view_literals;

// The files and state every block of one writer goes to.
struct BlockTarget {
  // The pointers are borrowed for the length of one call. The helpers dereference def without a
  // test, so a target is put to use only after PostReady has passed.
  const POSTDEF_t* def;
  POSTVARTABLE_t* table;
  FILE* nc;
  FILE* listing;
  POSTVAR_t** index;

  int Write(const char16_t* text, int kind) const { return PostWriteBlock(text, def, kind, table, nc, listing, index); }
  // For text that is not a definition line, such as the part name and number; Write is for lines
  // whose bracketed words are to be replaced.
  int WriteOutside(const char16_t* text, int kind) const {
    return PostWriteTextBlock(text, def, kind, table, nc, listing, index);
  }
};

// Each non-empty line of a list; rewrite (when given) changes a copy of the
// line first. The number of lines written.
template <typename Rewrite>
int WriteLines(const PTRARRAY_t* list, int kind, const BlockTarget& target, Rewrite rewrite) {
  if (list == nullptr) return 0;
  int written = 0;
  std::u16string line;
  for (int i = 0; i < list->count; ++i) {
    const auto* text = static_cast<const char16_t*>(list->items[i]);
    if (text == nullptr || text[0] == 0) continue;
    // The rewrite works on a copy, so the definition's own line stays as it was for the next
    // block.
    line.assign(text);
    // The rewrite edits in place within the line's present length. It may shorten the line by
    // writing an earlier terminator, because the text is then read through c_str(), but it has no
    // room to lengthen it.
    rewrite(line.data());
    // The total adds up what the block writer returns, so a line it answers with 0 is not counted.
    written += target.Write(line.c_str(), kind);
  }
  return written;
}

// The variant without a rewrite hands over the definition's text directly and saves the copy.
int WriteLines(const PTRARRAY_t* list, int kind, const BlockTarget& target) {
  if (list == nullptr) return 0;
  int written = 0;
  for (int i = 0; i < list->count; ++i) {
    const auto* text = static_cast<const char16_t*>(list->items[i]);
    if (text != nullptr && text[0] != 0) written += target.Write(text, kind);
  }
  return written;
}

// The list of the current arc plane among three, written with EOB.
int WritePlaneLines(const PTRARRAY_t* xy, const PTRARRAY_t* zx, const PTRARRAY_t* yz, const BlockTarget& target) {
  const int kind = PostKindWithEob(*target.def);
  // Plane 0 is XY, 1 is ZX and 2 is YZ. Any other value writes nothing and counts as 0 lines.
  switch (target.def->CIRCLE_CurrentPlane) {
    case 0: return WriteLines(xy, kind, target);
    case 1: return WriteLines(zx, kind, target);
    case 2: return WriteLines(yz, kind, target);
    default: return 0;
  }
}

// The view points into the variable's own buffer, so it holds only until G_CODE is set again.
// Callers finish with it before they write a block.
View GCodeText(POSTVAR_t** index) { return PostVarText(PostSlot(index, SLOT_G_CODE)); }

bool IsRapid(POSTVAR_t** index) { return GCodeText(index) == u"[RAPID]"sv; }

// The 4-axis and multi-axis motion lists: rapid lines for a rapid move.
const PTRARRAY_t* RotaryMotionLines(const POSTDEF_t& def, POSTVAR_t** index) {
  return IsRapid(index) ? def.GENERALMOTION_RapidBlock : def.GENERALMOTION_LinearBlock;
}

// Writes a block variable's text one line-feed piece at a time; the number
// of lines written.
int WriteLinePieces(int slot, const BlockTarget& target) {
  // A copy, so that the pieces stay the same whatever writing a block does to the variable.
  const std::u16string text(PostVarText(PostSlot(target.index, slot)));
  int written = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(u'\n', start);
    // The last piece may end without a line feed and then runs to the end of the text.
    if (end == std::u16string::npos) end = text.size();
    const std::u16string piece = text.substr(start, end - start);
    written += target.Write(piece.c_str(), BLOCK_PLAIN);
    // Steps over the line feed. For "A\nB" the pieces start at 0 and 2, and the next start, 4,
    // lies past the size of 3 and ends the loop. A line feed at the very end adds no empty piece,
    // but two in a row inside the text do.
    start = end + 1;
  }
  return written;
}

// Macro text is the user's: it may switch the motion mode (a "G00 Z100."
// in a tool change) without the engine knowing. After lines of it the next
// motion block states its motion code and feed again.
int ForgetMotionCodeAfter(int written, POSTVAR_t** index) {
  // When no line went out, the machine's mode cannot have changed, and the remembered code stays
  // valid.
  if (written <= 0) return written;
  // This text equals none of the bracketed motion codes, so whichever code comes next differs from
  // it.
  PostVarSetText(PostSlot(index, SLOT_BEF_GCODE), u"BEF_GCODE");
  PostVarMarkPending(PostSlot(index, SLOT_FEEDRATE_BLK));
  return written;
}

// The first word of a command's parameter text (up to a comma).
View FirstWord(View parameters) { return parameters.substr(0, parameters.find(u',')); }

// The arc lines of a motion code by plane (XY, ZX, YZ); false for no arc.
bool ArcPlaneLists(const POSTDEF_t& def, View code, const PTRARRAY_t* (&lists)[3]) {
  // Both directions of an arc share the same lines; only the plane tells the lists apart.
  if (code == u"[CCW_ARC]"sv || code == u"[CW_ARC]"sv) {
    lists[0] = def.CIRCLE_BlockXY;
    lists[1] = def.CIRCLE_BlockZX;
    lists[2] = def.CIRCLE_BlockYZ;
  } else if (code == u"[HELIX_CCW_ARC]"sv || code == u"[HELIX_CW_ARC]"sv) {
    lists[0] = def.HELIXSPIRAL_BlockXYHelix;
    lists[1] = def.HELIXSPIRAL_BlockZXHelix;
    lists[2] = def.HELIXSPIRAL_BlockYZHelix;
  } else if (code == u"[SPIRAL_CCW_ARC]"sv || code == u"[SPIRAL_CW_ARC]"sv) {
    lists[0] = def.HELIXSPIRAL_BlockXYSpiral;
    lists[1] = def.HELIXSPIRAL_BlockZXSpiral;
    lists[2] = def.HELIXSPIRAL_BlockYZSpiral;
  } else {
    // The caller's array is left untouched here, so its contents mean something only after true.
    return false;
  }
  return true;
}

// Applies the same test for an empty line as WriteLines, so true means that WriteLines would have
// something to hand to the block writer.
bool HasLine(const PTRARRAY_t* list) {
  if (list == nullptr) return false;
  for (int i = 0; i < list->count; ++i) {
    const auto* text = static_cast<const char16_t*>(list->items[i]);
    if (text != nullptr && text[0] != 0) return true;
  }
  return false;
}

// Comments follow their own numbering switch, GENERAL_CommentSequenceMode, not
// GENERAL_UseSequencNo, and get no end-of-block text either way.
int CommentKind(const POSTDEF_t& def) { return def.GENERAL_CommentSequenceMode != 0 ? BLOCK_SEQ : BLOCK_PLAIN; }

// A tool macro for a pending "[TOOL_NUM]", which becomes done.
int WriteToolMacro(const PTRARRAY_t* list, const BlockTarget& target) {
  POSTVAR_t* tool = PostSlot(target.index, SLOT_TOOL_NUM);
  if (!PostVarIsPending(tool)) return 0;
  // Done even when the list is null or empty, so one tool number triggers at most one macro until
  // it is marked pending again.
  PostVarMarkDone(tool);
  return ForgetMotionCodeAfter(WriteLines(list, BLOCK_PLAIN, target), target.index);
}

View CommandParameters(const CLSTEXT_t* command) {
  return command != nullptr ? PostFieldView(command->params) : View();
}

}  // namespace

// A rewrite gets a private copy of each line; with a null rewrite the lines go out directly.
int PostWriteLineList(const PTRARRAY_t* list, int kind, void (*rewrite)(char16_t* line), const POSTDEF_t* def,
                      POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index) {
  if (!PostReady(def, index)) return 0;
  const BlockTarget target{def, table, nc, listing, index};
  if (rewrite == nullptr) return WriteLines(list, kind, target);
  return WriteLines(list, kind, target, rewrite);
}

// The result tells the kind of move, not the number of lines: 1 for a rapid or an arc, 0 for a
// linear move or an unknown code, even if the chosen list was empty.
int PostWriteMotionCodeBlocks(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index) {
  if (!PostReady(def, index)) return 0;
  const BlockTarget target{def, table, nc, listing, index};
  const View code = GCodeText(index);
  if (code == u"[RAPID]"sv) {
    // Rapid lines go out without the end-of-block text, while linear and arc lines carry it.
    WriteLines(def->MOTION_RapidBlock, PostKindWithoutEob(*def), target);
    return 1;
  }
  if (code == u"[LINEAR]"sv) {
    WriteLines(def->MOTION_LinearBlock, PostKindWithEob(*def), target);
    return 0;
  }
  if (code == u"[CCW_ARC]"sv || code == u"[CW_ARC]"sv) {
    PostWriteCircleBlocks(def, table, nc, listing, index);
    return 1;
  }
  if (code == u"[HELIX_CCW_ARC]"sv || code == u"[HELIX_CW_ARC]"sv) {
    PostWriteHelixBlocks(def, table, nc, listing, index);
    return 1;
  }
  if (code == u"[SPIRAL_CCW_ARC]"sv || code == u"[SPIRAL_CW_ARC]"sv) {
    PostWriteSpiralBlocks(def, table, nc, listing, index);
    return 1;
  }
  return 0;
}

// False means the current motion is an arc for which the definition has no line in the current
// plane. Everything else, including a missing definition or index and a code that is no arc, gives
// true.
bool PostArcHasBlock(const POSTDEF_t* def, POSTVAR_t** index) {
  if (!PostReady(def, index)) return true;
  const PTRARRAY_t* lists[3] = {};
  if (!ArcPlaneLists(*def, GCodeText(index), lists)) return true;
  const int plane = def->CIRCLE_CurrentPlane;
  // The range test comes first because the plane indexes the array. A plane outside 0..2 has no
  // lines, in agreement with WritePlaneLines.
  return plane >= 0 && plane <= 2 && HasLine(lists[plane]);
}

int PostWriteMotionBlock(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index) {
  if (!PostReady(def, index) || PostSlot(index, SLOT_G_CODE) == nullptr) return 0;
  // Judged by the code before writing: an arc line puts the last mode back.
  const bool rapidFormat = IsRapid(index) && def->MOTION_RapidFormat == 1;
  const int result = PostWriteMotionCodeBlocks(def, table, nc, listing, index);
  // With MOTION_RapidFormat 1 a rapid reports 0, as a linear move does; with other formats it
  // reports 1. The lines written are the same.
  return rapidFormat ? 0 : result;
}

// Unlike PostWriteMotionCodeBlocks this returns the number of lines, and it does not look at the
// motion code: the caller has chosen the arc kind.
int PostWriteCircleBlocks(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index) {
  if (!PostReady(def, index)) return 0;
  return WritePlaneLines(def->CIRCLE_BlockXY, def->CIRCLE_BlockZX, def->CIRCLE_BlockYZ,
                         {def, table, nc, listing, index});
}

int PostWriteHelixBlocks(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index) {
  if (!PostReady(def, index)) return 0;
  return WritePlaneLines(def->HELIXSPIRAL_BlockXYHelix, def->HELIXSPIRAL_BlockZXHelix, def->HELIXSPIRAL_BlockYZHelix,
                         {def, table, nc, listing, index});
}

int PostWriteSpiralBlocks(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index) {
  if (!PostReady(def, index)) return 0;
  return WritePlaneLines(def->HELIXSPIRAL_BlockXYSpiral, def->HELIXSPIRAL_BlockZXSpiral, def->HELIXSPIRAL_BlockYZSpiral,
                         {def, table, nc, listing, index});
}

int PostWriteRotaryMotionBlock(int angleUnchanged, int angleModal, const POINT3_t* axis, const POSTDEF_t* def,
                               POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index) {
  if (!PostReady(def, index)) return 0;
  // The lambda carries the angle state and axis into the rewrite of each line, so the definition
  // needs only one set of lines for changed and unchanged angles.
  return WriteLines(RotaryMotionLines(*def, index), PostKindWithoutEob(*def), {def, table, nc, listing, index},
                    [&](char16_t* line) { PostRewriteRotaryLine(angleUnchanged, angleModal, axis, line); });
}

int PostWriteMultiAxisMotionBlock(int twoRotations, const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc,
                                  FILE* listing, POSTVAR_t** index) {
  if (!PostReady(def, index)) return 0;
  // Read once, since the setting is the same for every line of the block.
  const int ignoreDirections = def->GENERALMOTION_IgnoreRotationDirMacro;
  return WriteLines(RotaryMotionLines(*def, index), PostKindWithoutEob(*def), {def, table, nc, listing, index},
                    [&](char16_t* line) { PostRewriteMultiAxisLine(twoRotations, ignoreDirections, line); });
}

int PostWriteRotaryLinearBlock(int withSecondary, const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing,
                               POSTVAR_t** index) {
  if (!PostReady(def, index)) return 0;
  // Uses the linear lines whatever G_CODE says, unlike PostWriteRotaryMotionBlock, which switches
  // to the rapid lines for a rapid move.
  return WriteLines(def->GENERALMOTION_LinearBlock, PostKindWithoutEob(*def), {def, table, nc, listing, index},
                    [&](char16_t* line) { PostKeepRotaryMotionWords(withSecondary, line); });
}

int PostWriteRotaryLinearPrimary(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing,
                                 POSTVAR_t** index) {
  if (!PostReady(def, index)) return 0;
  return WriteLines(def->GENERALMOTION_LinearBlock, PostKindWithoutEob(*def), {def, table, nc, listing, index},
                    PostKeepPrimaryRotaryWords);
}

int PostWriteRotaryLinearIfReady(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing,
                                 POSTVAR_t** index) {
  if (!PostIndexBuilt(index)) return 0;
  return PostWriteRotaryLinearPrimary(def, table, nc, listing, index);
}

int PostWriteSetupBlock(int twoAxis, const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing,
                        POSTVAR_t** index) {
  if (!PostReady(def, index)) return 0;
  // A nonzero twoAxis selects Setup0 and zero selects Setup1, the reverse of what the digits
  // suggest.
  const PTRARRAY_t* list = twoAxis != 0 ? def->SETUP_Setup0Block : def->SETUP_Setup1Block;
  // Without setup lines the rotary words of the linear block are written instead. That is no macro
  // text, so the motion code is not forgotten on this path. A list holding only empty lines does
  // not fall back; it writes nothing.
  if (list == nullptr || list->count == 0) return PostWriteRotaryLinearPrimary(def, table, nc, listing, index);
  return ForgetMotionCodeAfter(WriteLines(list, PostKindWithoutEob(*def), {def, table, nc, listing, index}), index);
}

// Splits one move into a Z line followed by an X/Y line, Z first whichever way it goes. With Z and
// X pending, code "[LINEAR]", no prefix or postfix and sequence numbers on, the block is
// "[LINEAR][NEXT_Z]", a line feed, then "[SEQ_PRECHAR][SEQNUM][LINEAR][NEXT_X]". With only one
// part pending it is a single line. The pending flags are read but not cleared here.
int PostWriteSplitMove(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index) {
  if (!PostReady(def, index)) return 0;
  const View prefix = PostFieldView(def->MOTION_BlockPrefix);
  const View postfix = PostFieldView(def->MOTION_BlockPostfix);
  const View code = GCodeText(index);
  // Both lines repeat the prefix, motion code and postfix, so each is a complete block on its own.
  auto moveLine = [&](View words) {
    std::u16string line(prefix);
    return line.append(code).append(words).append(postfix);
  };
  std::u16string plunge;
  if (PostVarIsPending(PostSlot(index, SLOT_NEXT_Z))) plunge = moveLine(u"[NEXT_Z]");
  std::u16string across;
  if (PostVarIsPending(PostSlot(index, SLOT_NEXT_X))) across.append(u"[NEXT_X]");
  if (PostVarIsPending(PostSlot(index, SLOT_NEXT_Y))) across.append(u"[NEXT_Y]");
  if (!across.empty()) across = moveLine(across);
  std::u16string block = plunge;
  // The separator is needed only between two parts; a lone part must not leave a blank line.
  if (!plunge.empty() && !across.empty()) {
    // The writer numbers the first line; the second carries its own number.
    block.append(u"\n");
    if (def->GENERAL_UseSequencNo != 0) block.append(u"[SEQ_PRECHAR][SEQNUM]");
  }
  block.append(across);
  PostWriteBlock(block.c_str(), def, PostKindWithEob(*def), table, nc, listing, index);
  return 1;
}

void PostWriteFeedBlock(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index) {
  // Only FEEDRATE_OutputPlace 0 gives the feed a block of its own. The pending state of the feed
  // is not tested here.
  if (!PostReady(def, index) || def->FEEDRATE_OutputPlace != 0) return;
  PostWriteBlock(u"[FEEDRATE_BLK]", def, PostKindWithEob(*def), table, nc, listing, index);
}

void PostWriteSpindleBlock(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index) {
  if (!PostReady(def, index)) return;
  POSTVAR_t* spindle = PostSlot(index, SLOT_SPINDLE_BLK);
  if (!PostVarIsPending(spindle)) return;
  // Marked done so that a second call writes nothing until the spindle block becomes pending
  // again.
  PostVarMarkDone(spindle);
  PostWriteBlock(u"[SPINDLE_BLK]", def, PostKindWithEob(*def), table, nc, listing, index);
}

int PostWriteTemperatureBlocks(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing,
                               POSTVAR_t** index) {
  if (!PostReady(def, index)) return 0;
  // The order matters: the block that sets the temperature goes out before the one that waits for
  // it.
  for (int slot : {SLOT_TEMPERATURE_SET_BLK, SLOT_TEMPERATURE_WAIT_BLK}) {
    POSTVAR_t* block = PostSlot(index, slot);
    if (!PostVarIsPending(block)) continue;
    PostVarMarkDone(block);
    // The variable's text itself is the block here, copied so that writing does not depend on the
    // variable staying unchanged.
    const std::u16string text(PostVarText(block));
    PostWriteBlock(text.c_str(), def, PostKindWithEob(*def), table, nc, listing, index);
  }
  return 1;
}

int PostSetExtrusion(double amount, const POSTDEF_t* def, POSTVAR_t** index) {
  if (!PostReady(def, index)) return 0;
  POSTVAR_t* block = PostSlot(index, SLOT_EXTRUSION_BLK);
  // Without material to feed, the block is switched off and the last extrusion number stays in its
  // variable.
  if (amount <= 0) {
    PostVarMarkDone(block);
    return 1;
  }
  const int decimals = def->_3PEXTRUSION_NumOfDecimalPlaces;
  PostVarMarkPending(block);
  // Rounded before formatting, because the setter itself is not relied on to round: 1.23456 at 3
  // decimals becomes 1.235. Trailing zeros are dropped and no plus sign is written, whatever the
  // general setting.
  if (POSTVAR_t* extrusion = PostSlot(index, SLOT_EXTRUSION))
    TabSetDoubleFmt(extrusion, MathRoundToDecimals(amount, decimals), decimals, 0, decimals, 0);
  return 1;
}

int PostWriteCoolantNow(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index) {
  if (!PostReady(def, index)) return 0;
  POSTVAR_t* mode = PostSlot(index, SLOT_COOLANT_MODE);
  // Mode 3 marks coolant to be written at once. Any other mode, or a missing variable, is no
  // failure and returns 1.
  if (mode == nullptr || mode->IntValue != 3) return 1;
  // Cleared first, so that the same request is not written twice.
  TabSetInt(mode, 0);
  const std::u16string code(PostVarText(PostSlot(index, SLOT_CLNT_CODE)));
  PostWriteBlock(code.c_str(), def, PostKindWithEob(*def), table, nc, listing, index);
  // Called after the block, so nothing it changes can reach the code just written.
  PostSetCoolantOff(def, table);
  return 1;
}

int PostWriteCutcomBlocks(const CLSTEXT_t* command, const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc,
                          FILE* listing, POSTVAR_t** index) {
  if (!PostReady(def, index)) return 0;
  // "LEFT,5" turns compensation on as "LEFT" does: the words after the
  // side (a register, a plane) do not cancel it.
  const View side = FirstWord(CommandParameters(command));
  // The comparison is exact. Whatever is not LEFT or RIGHT, a missing command included, takes the
  // off lines.
  const PTRARRAY_t* list = side == u"LEFT"    ? def->TOOLCHANGE_CutComLeft
                           : side == u"RIGHT" ? def->TOOLCHANGE_CutComRight
                                              : def->TOOLCHANGE_CutComOff;
  // The fixed kind leaves out the sequence number even when GENERAL_UseSequencNo is on.
  WriteLines(list, BLOCK_EOB, {def, table, nc, listing, index});
  return 0;
}

int PostWriteMachineControlBlocks(const CLSTEXT_t* command, const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc,
                                  FILE* listing, POSTVAR_t** index) {
  if (!PostReady(def, index)) return 0;
  // A missing command becomes -1, which the range test below rejects. The numbers count from 0, so
  // parameter "0" selects MachControlCycle1Code and "3" selects MachControlCycle4Code.
  const int cycle = command != nullptr ? UStrToInt(command->params) : -1;
  const PTRARRAY_t* lists[] = {def->CYCLES_MachControlCycle1Code, def->CYCLES_MachControlCycle2Code,
                               def->CYCLES_MachControlCycle3Code, def->CYCLES_MachControlCycle4Code};
  if (cycle >= 0 && cycle < 4)
    ForgetMotionCodeAfter(WriteLines(lists[cycle], BLOCK_EOB, {def, table, nc, listing, index}), index);
  return 1;
}

int PostWriteInverseTimeBlock(const CLSTEXT_t* command, const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc,
                              FILE* listing, POSTVAR_t** index) {
  if (!PostReady(def, index)) return 0;
  const View parameter = CommandParameters(command);
  // The whole parameter text must be ON or OFF, with no further words as in the cutter
  // compensation command. Other texts write nothing.
  const char16_t* code = parameter == u"ON"    ? def->FEEDRATE_InverseTimeFeedRateOn
                         : parameter == u"OFF" ? def->FEEDRATE_InverseTimeFeedRateOff
                                               : nullptr;
  if (code != nullptr && code[0] != 0) PostWriteBlock(code, def, PostKindWithEob(*def), table, nc, listing, index);
  return 0;
}

int PostWriteCommentBlock(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index) {
  if (!PostReady(def, index)) return 0;
  POSTVAR_t* comment = PostSlot(index, SLOT_COMMENT);
  // With comment output off the text is not cleared; it stays in the variable.
  if (def->GENERAL_CommentOutput == 0 || PostVarText(comment).empty()) return 1;
  // Copied before the variable is cleared, since a view would be emptied along with it. Clearing
  // makes each comment go out once.
  const std::u16string text(PostVarText(comment));
  PostVarSetText(comment, u"");
  // What the user typed goes out as it stands.
  PostWriteTextBlock(text.c_str(), def, CommentKind(*def), table, nc, listing, index);
  return 1;
}

int PostWritePartInfoBlocks(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index) {
  if (!PostReady(def, index)) return 0;
  const BlockTarget target{def, table, nc, listing, index};
  POSTVAR_t* name = PostSlot(index, SLOT_PARTNAME);
  // The name is cleared once taken and so appears a single time. The number below is only read,
  // and a repeated call writes it again.
  if (!PostVarText(name).empty()) {
    const std::u16string text(PostVarText(name));
    PostVarSetText(name, u"");
    target.WriteOutside(text.c_str(), CommentKind(*def));
  }
  const POSTVAR_t* number = PostSlot(index, SLOT_PARTNUM);
  // An integer value of 0 counts as no part number, whatever the text says.
  if (number != nullptr && number->IntValue != 0) {
    const std::u16string text(PostVarText(number));
    target.WriteOutside(text.c_str(), CommentKind(*def));
  }
  return 1;
}

int PostWriteWorkOffsetBlock(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index) {
  if (!PostReady(def, index) || PostSlot(index, SLOT_WORK_OFFSET_PREFIX) == nullptr) return 0;
  const std::u16string code(PostVarText(PostSlot(index, SLOT_WORK_OFFSET_CODE)));
  // A ready-made code takes precedence over prefix and number, and goes out without a sequence
  // number.
  if (!code.empty()) return PostWriteBlock(code.c_str(), def, BLOCK_EOB, table, nc, listing, index);
  return PostWriteBlock(u"[WORK_OFFSET_PREFIX][WORK_OFFSET_NUM]", def, PostKindWithEob(*def), table, nc, listing,
                        index);
}

// Unlike the cut motion writers below, the program start and end leave the remembered motion code
// and feed as they are.
void PostWriteProgramStart(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index) {
  if (PostReady(def, index)) WriteLinePieces(SLOT_PROGRAM_START_BLK, {def, table, nc, listing, index});
}

void PostWriteProgramEnd(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index) {
  if (PostReady(def, index)) WriteLinePieces(SLOT_PROGRAM_END_BLK, {def, table, nc, listing, index});
}

// These lines come in the middle of the job, so the next motion has to state its code and feed
// again.
void PostWriteCutMotionStart(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index) {
  if (PostReady(def, index))
    ForgetMotionCodeAfter(WriteLinePieces(SLOT_CUT_MOTION_START_BLK, {def, table, nc, listing, index}), index);
}

void PostWriteCutMotionEnd(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index) {
  if (PostReady(def, index))
    ForgetMotionCodeAfter(WriteLinePieces(SLOT_CUT_MOTION_END_BLK, {def, table, nc, listing, index}), index);
}

int PostWriteToolChangeMacro(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index) {
  if (!PostReady(def, index)) return 0;
  const POSTVAR_t* changes = PostSlot(index, SLOT_FLG_TLCHANGETIMES);
  // The change counter must already include the current change: 1 selects the first-tool macro. A
  // missing counter selects the ordinary one.
  const bool first = changes != nullptr && changes->IntValue == 1;
  const int written =
      WriteToolMacro(first ? def->TOOLCHANGE_FirstMacro : def->TOOLCHANGE_Macro, {def, table, nc, listing, index});
  POSTVAR_t* mode = PostSlot(index, SLOT_COOLANT_MODE);
  // Mode 2 is coolant held back until the tool change. It follows the macro, and only if the macro
  // wrote something; otherwise the mode stays 2 and the coolant remains due.
  if (written > 0 && mode != nullptr && mode->IntValue == 2) {
    TabSetInt(mode, 1);
    PostWriteBlock(u"[CLNT_CODE]", def, PostKindWithoutEob(*def), table, nc, listing, index);
    PostSetCoolantOff(def, table);
  }
  // Counts the macro's lines only, not the coolant block.
  return written;
}

// The caller decides which macro applies; the change counter and held-back coolant of
// PostWriteToolChangeMacro play no part here.
int PostWriteFirstToolMacro(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index) {
  if (!PostReady(def, index)) return 0;
  return WriteToolMacro(def->TOOLCHANGE_FirstMacro, {def, table, nc, listing, index});
}

int PostWriteNextToolMacro(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index) {
  if (!PostReady(def, index)) return 0;
  return WriteToolMacro(def->TOOLCHANGE_Macro, {def, table, nc, listing, index});
}

int PostWriteCycleOff(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index) {
  if (!PostReady(def, index)) return 0;
  const POSTVAR_t* type = PostSlot(index, SLOT_CYCL_TYPE);
  // Any cycle type but 30 leaves the output and the state unchanged.
  if (type == nullptr || type->IntValue != 30) return 0;
  // A cycle-off line holding "[G_CODE]" writes the cycle-off code there.
  PostVarSetText(PostSlot(index, SLOT_G_CODE), PostFieldView(def->CYCLES_CycleOff));
  const int written = WriteLines(def->CYCLES_CycleOffCode, BLOCK_PLAIN, {def, table, nc, listing, index});
  // Must follow the lines, because it puts "[LINEAR]" into G_CODE, where they may still need the
  // cycle-off code.
  PostResetCycleState(def, table, nc, listing, index);
  return written;
}

int PostResetCycleState(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE*, FILE*, POSTVAR_t** index) {
  if (!PostReady(def, index)) return 0;
  POSTVAR_t* type = PostSlot(index, SLOT_CYCL_TYPE);
  if (type == nullptr) return 0;
  // With the type back at 0, a second PostWriteCycleOff finds nothing to end.
  TabSetInt(type, 0);
  PostVarSetText(PostSlot(index, SLOT_G_CODE), u"[LINEAR]");
  // The reset takes the address of a table pointer; a local one keeps the parameter itself out of
  // its reach.
  POSTVARTABLE_t* resetTable = table;
  if (resetTable != nullptr) ERR_PASS(PwrTabUtilReset(def, PWRTAB_PHASE_CYCLE_OFF, &resetTable));
  // Set after the table reset, so that the reset cannot overwrite it.
  PostVarSetText(PostSlot(index, SLOT_BEF_URMODE), u"[LINEAR]");
  return 0;
}
