// The definition block writers: each picks the definition's line list or
// block variable that fits the current state, writes it through the NC block
// writer and updates the state that says the block is no longer due.
//
// Every writer takes the definition, the variable table, the NC file, the
// listing file (may be null) and the slot index, and does nothing without a
// built slot index or a definition (an int result is then 0). A list writer
// writes each non-empty line of its list and returns the number of lines
// written, unless it says otherwise. Kinds "with EOB" and "without EOB" carry
// the sequence number when GENERAL_UseSequencNo is set (postvar.h). Texts
// from outside the definition (comments, part names) are written as they
// stand, never expanded. The end-of-block text ends every line written,
// whatever its kind. After lines of macro text (tool change, set-up,
// cut-motion and machine-control macros) the next motion block states its
// motion code and feed again: the macro may have changed the mode.
#pragma once

#include <cstdio>

#include "tab.h"

struct CLSTEXT_t;
struct POINT3_t;
struct POSTDEF_t;
struct PTRARRAY_t;

// Each non-empty line of a list as a block of that kind; rewrite (may be
// null) changes a copy of each line first. The number of lines written.
int PostWriteLineList(const PTRARRAY_t* list, int kind, void (*rewrite)(char16_t* line), const POSTDEF_t* def,
                      POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index);

// Motion blocks by the text of "[G_CODE]": "[RAPID]" the rapid lines without
// EOB (1); "[LINEAR]" the linear lines with EOB (0); the arc, helix and
// spiral codes their blocks (1); anything else nothing (0).
int PostWriteMotionCodeBlocks(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index);
// PostWriteMotionCodeBlocks when "[G_CODE]" exists; 0 for a rapid written as
// MOTION_RapidFormat 1.
int PostWriteMotionBlock(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index);
// False when "[G_CODE]" holds an arc code (circle, helix or spiral) and the
// definition has no line for that arc in the current arc plane.
bool PostArcHasBlock(const POSTDEF_t* def, POSTVAR_t** index);
// The circle, helix or spiral lines of the definition's current arc plane
// (0 XY, 1 ZX, 2 YZ), with EOB; another plane writes nothing.
int PostWriteCircleBlocks(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index);
int PostWriteHelixBlocks(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index);
int PostWriteSpiralBlocks(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index);

// 4-axis motion: the GENERALMOTION linear lines (rapid lines for "[RAPID]"),
// each rewritten by PostRewriteRotaryLine, without EOB.
int PostWriteRotaryMotionBlock(int angleUnchanged, int angleModal, const POINT3_t* axis, const POSTDEF_t* def,
                               POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index);
// Multi-axis motion: the same lists rewritten by PostRewriteMultiAxisLine with
// GENERALMOTION_IgnoreRotationDirMacro.
int PostWriteMultiAxisMotionBlock(int twoRotations, const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc,
                                  FILE* listing, POSTVAR_t** index);
// The GENERALMOTION linear lines reduced to their rotary and motion-code
// words (PostKeepRotaryMotionWords), without EOB.
int PostWriteRotaryLinearBlock(int withSecondary, const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing,
                               POSTVAR_t** index);
// The GENERALMOTION linear lines reduced to their primary rotary words
// (PostKeepPrimaryRotaryWords), without EOB.
int PostWriteRotaryLinearPrimary(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing,
                                 POSTVAR_t** index);
int PostWriteRotaryLinearIfReady(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing,
                                 POSTVAR_t** index);
// A pending set-up: SETUP_Setup0Block (the change of coordinate system) for
// twoAxis not 0, else SETUP_Setup1Block (the rotary table), without EOB;
// an empty list writes the primary rotary lines instead.
int PostWriteSetupBlock(int twoAxis, const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing,
                        POSTVAR_t** index);
// A move split in two lines of one block, Z first, then X and Y, each with
// only its pending words; 1.
int PostWriteSplitMove(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index);

// "[FEEDRATE_BLK]" with EOB when FEEDRATE_OutputPlace is 0.
void PostWriteFeedBlock(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index);
// A pending "[SPINDLE_BLK]", made done, with EOB.
void PostWriteSpindleBlock(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index);
// The pending temperature set and wait blocks, each made done, with EOB; 1.
int PostWriteTemperatureBlocks(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index);
// "[EXTRUSION]" from an amount above 0, rounded to 3PEXTRUSION decimals, and
// "[EXTRUSION_BLK]" pending; an amount of 0 or less makes the block done. 1;
// 0 without index or definition.
int PostSetExtrusion(double amount, const POSTDEF_t* def, POSTVAR_t** index);
// With COOLANT_MODE 3 (coolant now) the coolant code as a block with EOB,
// the mode 0 and the coolant-off code chosen. 1.
int PostWriteCoolantNow(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index);
// CUTCOM: the left, right or off lines by the first word of the parameter
// text ("LEFT", "RIGHT", anything else), with the end-of-block text. 0.
int PostWriteCutcomBlocks(const CLSTEXT_t* command, const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc,
                          FILE* listing, POSTVAR_t** index);
// MACHCTRL: the lines of machine-control cycle 1 to 4 for the parameter 0 to
// 3 (other values write nothing), with the end-of-block text. 1.
int PostWriteMachineControlBlocks(const CLSTEXT_t* command, const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc,
                                  FILE* listing, POSTVAR_t** index);
// INVTFEED: the inverse-time on or off code for "ON" or "OFF", when not
// empty, with EOB. 0.
int PostWriteInverseTimeBlock(const CLSTEXT_t* command, const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc,
                              FILE* listing, POSTVAR_t** index);
// A pending comment (GENERAL_CommentOutput set, "[COMMENT]" not empty) as it
// stands, numbered with GENERAL_CommentSequenceMode; "[COMMENT]" is emptied. 1.
int PostWriteCommentBlock(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index);
// "[PARTNAME]" when not empty (then emptied), then "[PARTNUM]" when its int
// value is not 0, each as it stands and numbered as comments are. 1.
int PostWritePartInfoBlocks(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index);
// With "[WORK_OFFSET_PREFIX]": the text of "[WORK_OFFSET_CODE]" with the
// end-of-block text, or when that is empty prefix and number with EOB. The
// write's result.
int PostWriteWorkOffsetBlock(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index);
// The multi-line block variables, one plain block a line.
void PostWriteProgramStart(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index);
void PostWriteProgramEnd(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index);
void PostWriteCutMotionStart(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index);
void PostWriteCutMotionEnd(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index);
// A pending "[TOOL_NUM]": the first-tool macro for the first tool change,
// else the tool-change macro, plain; "[TOOL_NUM]" done. When lines were
// written a coolant code waiting for the next motion (COOLANT_MODE 2) follows
// without EOB and the mode becomes 1. The line count; 0 when nothing pending.
int PostWriteToolChangeMacro(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index);
// A pending "[TOOL_NUM]": the first-tool or the tool-change macro alone.
int PostWriteFirstToolMacro(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index);
int PostWriteNextToolMacro(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index);
// Cycle off (CYCL_TYPE 30): the cycle-off lines, plain, with "[G_CODE]"
// holding the cycle-off code while they are written; then the cycle state is
// reset. The line count.
int PostWriteCycleOff(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index);
// CYCL_TYPE 0, "[G_CODE]" and BEF_URMODE "[LINEAR]", the cycle-off phase
// reset. 0.
int PostResetCycleState(const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index);
