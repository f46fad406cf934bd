// The NC block writer: every line of NC output is completed, expanded against
// the post variables, numbered, evaluated and written to the NC file and,
// indented, to the listing here.
#pragma once

#include <cstdio>

#include "postexpand.h"
#include "postline.h"
#include "tab.h"

struct POSTDEF_t;

// Writes one line of a definition block. kind is a PostBlockKind; index the
// table's slot index; listing may be null. Lines go out with a line feed,
// which the text-mode streams of the core write as CR LF; a CR in front of a
// line feed is dropped so that every line ends in one CR LF. Returns 1 when a
// line was written, 0 otherwise (missing index, definition or text, a line
// that expanded to nothing, or one equal to the last line in absolute mode
// that holds no position: a repeated motion is a move made again); a line
// not written gives its sequence number back. Every line written ends with
// GENERAL_EndBlockCharacter, whatever the kind. The text is not changed.
int PostWriteBlock(const char16_t* text, const POSTDEF_t* def, int kind, POSTVARTABLE_t* table, FILE* nc, FILE* listing,
                   POSTVAR_t** index);

// A piece of a block: the definition's own text, which is expanded, or text
// from outside the definition (a comment, a tool-list entry, a name), which
// goes out as written with CR and LF as blanks.
struct POSTBLOCKPART_t {
  const char16_t* text;
  bool outside;
};

// PostWriteBlock for a line made of pieces.
int PostWriteBlockParts(const POSTBLOCKPART_t* parts, int count, const POSTDEF_t* def, int kind, POSTVARTABLE_t* table,
                        FILE* nc, FILE* listing, POSTVAR_t** index);
// PostWriteBlock for a whole text from outside the definition.
int PostWriteTextBlock(const char16_t* text, const POSTDEF_t* def, int kind, POSTVARTABLE_t* table, FILE* nc,
                       FILE* listing, POSTVAR_t** index);
// PostWriteBlock for a marked line; the line is not changed.
int PostWriteBlockLine(const POSTLINE_t* line, const POSTDEF_t* def, int kind, POSTVARTABLE_t* table, FILE* nc,
                       FILE* listing, POSTVAR_t** index);

// The steps of the writer, for the writers built on it. Texts are taken as
// the definition's own; the text buffers of the appenders hold TAB_TEXT_SIZE
// characters (what passes 2055 characters is cut).

// "[ANGLE_ROLL]", "[ANGLE_PITCH]" and "[ANGLE_YAW]" from the set-up axes, in
// the rotation order the text names ("Q123" or "XYZ", "Q132" or "XZY", ...;
// XYZ when none), when the text uses one of them.
void PostSetRollPitchYaw(const POSTDEF_t* def, POSTVAR_t** index, const char16_t* text);
bool PostHasRollPitchYaw(const char16_t* text);
// True when the text holds a position token and no rotary token before it.
bool PostIsPositionOnlyLine(const char16_t* text);
// A coolant code waiting for the next motion ("COOLANT_MODE" 2) is appended
// as "[CLNT_CODE]" and the mode becomes 1.
void PostAppendCoolantCode(char16_t** text, POSTVAR_t** index);
// A pending "[EXTRUSION_BLK]" the text does not hold is appended.
void PostAppendExtrusionBlock(char16_t** text, POSTVAR_t** index);
// A pending "[FEEDRATE_BLK]" is appended to a feed motion without a feed word.
void PostAppendFeedBlock(char16_t** text, POSTVAR_t** index);
// A pending "[SPINDLE_BLK]" is appended (and made done) when the text holds
// no spindle word.
void PostAppendSpindleBlock(char16_t** text, POSTVAR_t** index);
// The four appenders in that order, for a non-empty text.
void PostAppendPendingWords(char16_t** text, POSTVAR_t** index);
// With "COOLANT_MODE" 3 the first "[COOLANT_CODE_INSERT]" becomes
// "[CLNT_CODE]", the mode 0, and the coolant-off code is chosen.
void PostInsertCoolantCode(char16_t* text, const POSTDEF_t* def, POSTVARTABLE_t* table, POSTVAR_t** index);
bool PostHasCoolantInsert(const char16_t* text);
// "[COOLANT_OFF]" takes the off code that matches "[CLNT_CODE]" (empty when
// none does). 1; 0 without definition or table.
int PostSetCoolantOff(const POSTDEF_t* def, POSTVARTABLE_t* table);
bool PostHasStepTokens(const char16_t* text);
