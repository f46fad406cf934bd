// Expansion of one NC block line against the post variables, with the rules
// that make the output modal (a word that did not change is not repeated),
// and the sequence numbers.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "postline.h"
#include "tab.h"

struct POSTDEF_t;

enum PostBlockKind : int32_t {
  BLOCK_PLAIN = 1,
  BLOCK_SEQ = 2,      // sequence-number prefix
  BLOCK_EOB = 3,      // end-of-block text; motion-code trim
  BLOCK_SEQ_EOB = 4,  // both
};

// index is the slot index of the table (POSTVARINDEX_t); a null slot is a
// missing variable.

// The token loop: a token naming a variable is replaced by its substitution,
// which is scanned again for tokens, except text from outside the definition,
// which stays as written. A token that names no variable, or one met again
// inside its own replacement (a variable holding its own token, or a cycle),
// stays as written and counts one TRANS_ERROR. seqCount and angleFlag are
// in/out counters of the line.
void PostExpandLineTokens(POSTLINE_t* line, const POSTDEF_t* def, POSTVARTABLE_t* table, POSTVAR_t** index, int kind,
                          int* seqCount, int* angleFlag);
// A token of a text of the definition, found in advance: where it lies and
// the row of the expansion rule its keyword has (-1: none of its own).
struct POSTTOKEN_t {
  uint16_t begin;
  uint16_t end;
  int16_t rule;
};

// The tokens of a text, left to right, as the token loop meets them in a line
// of the definition's own text. For a text of at most 2055 characters.
void PostListTokens(std::u16string_view text, std::vector<POSTTOKEN_t>* tokens);

// The listed tokens of the text a line begins with: its first length
// characters, all the definition's own.
struct POSTTOKENLIST_t {
  const POSTTOKEN_t* tokens;
  int count;
  int length;
};

// Expands a line and cleans it up: a trailing new motion code alone is taken
// back (kinds 3 and 4), and lines of nothing but a sequence number, the
// end-of-block character or blanks become empty. A line that the expansion
// left as it was stays exactly as given.
void PostExpandLine(const POSTDEF_t* def, int kind, POSTLINE_t* line, POSTVARTABLE_t* table, POSTVAR_t** index);
// The same for a line that begins with a text whose tokens are listed: that
// part is not scanned again, unless an expansion rewrites it. A list longer
// than the line is not used.
void PostExpandListedLine(const POSTDEF_t* def, int kind, POSTLINE_t* line, const POSTTOKENLIST_t* listed,
                          POSTVARTABLE_t* table, POSTVAR_t** index);
// Counts one TRANS_ERROR for a line cut at its limit, and clears the mark.
void PostCountCutLine(POSTLINE_t* line, POSTVAR_t** index);
// Adds one to TRANS_ERROR.
void PostCountTranslationError(POSTVAR_t** index);

// The same on a buffer of at least TAB_TEXT_SIZE characters holding the
// definition's own text; a result cut at 2055 characters counts one TRANS_ERROR.
void PostExpandBlock(const POSTDEF_t* def, int kind, char16_t** text, POSTVARTABLE_t* table, POSTVAR_t** index);
void PostExpandTokens(char16_t** text, const POSTDEF_t* def, POSTVARTABLE_t* table, POSTVAR_t** index, int kind,
                      int* seqCount, int* angleFlag);
// The replacement of one found variable, with the state changes of its
// rule, into a buffer of TAB_TEXT_SIZE characters. atStart: nothing in front
// of the token in the line so far; atEnd: nothing after it.
void PostSubstituteVariable(char16_t** replacement, POSTVAR_t* var, const POSTDEF_t* def, POSTVAR_t** index, int kind,
                            int* seqCount, int* angleFlag, bool atStart, bool atEnd);

// Advances "[SEQNUM]" by GENERAL_Increment (wrapping at 10^digits with
// leading zeros, never below GENERAL_SequenceStartNo) and sets its text;
// returns the new number (0 without "[SEQNUM]").
int PostStepSequenceNumber(const POSTDEF_t* def, POSTVAR_t** index);
// Takes one increment back, never below GENERAL_SequenceStartNo.
int PostStepBackSequenceNumber(const POSTDEF_t* def, POSTVAR_t** index);
// Drops the leading zero of a number text that holds the decimal character:
// "0.5" ".5", "-0.5" "-.5", "0." "0".
void PostStripLeadingZero(char16_t* text);
