// A block line while the posting engine works on it: its text and, for each
// character, whether it is the definition's own or came from outside it (a
// comment, a part, tool or file name). Only the definition's own characters
// form tokens and expression markers, so outside text reaches the NC line as
// written.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tab.h"

struct POSTLINE_t {
  int32_t length;
  bool cut;  // text was lost at the 2055-character limit
  char16_t text[TAB_TEXT_SIZE];
  uint8_t outside[TAB_TEXT_SIZE];  // 1 for a character from outside the definition
};

// An empty line, not cut.
void PostLineClear(POSTLINE_t* line);
// Appends text; outside text has its CR and LF turned into blanks. What
// passes 2055 characters is cut and marks the line cut. Inline: lines are
// made of many short pieces.
inline void PostLineAppend(POSTLINE_t* line, std::u16string_view text, bool outside) {
  const size_t room = static_cast<size_t>(TAB_TEXT_MAX - line->length);
  const size_t taken = std::min(text.size(), room);
  if (taken < text.size()) line->cut = true;
  char16_t* to = line->text + line->length;
  uint8_t* marks = line->outside + line->length;
  // Characters and marks in one pass: the pieces are short, and most lines
  // are made of them.
  if (outside) {
    // Outside text is one line of the NC program, whatever it holds.
    for (size_t i = 0; i < taken; ++i) {
      const char16_t ch = text[i];
      to[i] = ch == u'\r' || ch == u'\n' ? u' ' : ch;
      marks[i] = 1;
    }
  } else {
    for (size_t i = 0; i < taken; ++i) {
      to[i] = text[i];
      marks[i] = 0;
    }
  }
  line->length += static_cast<int32_t>(taken);
  line->text[line->length] = 0;
}

// Appends another line with its marks.
void PostLineAppendLine(POSTLINE_t* line, const POSTLINE_t* other);
// The definition's text, or a whole text from outside it.
void PostLineSet(POSTLINE_t* line, const char16_t* text, bool outside);
// Copies text, marks, length and the cut flag.
void PostLineCopy(POSTLINE_t* destination, const POSTLINE_t* source);
// Removes trailing CR and LF characters.
void PostLineTrimNewlines(POSTLINE_t* line);
bool PostLineEquals(const POSTLINE_t* line, std::u16string_view text);
std::u16string_view PostLineView(const POSTLINE_t* line);

// The first token of text[0, length): from the last '[' in front of the first
// ']' that has a '[' before it, brackets included; brackets marked outside do
// not count. True with [*begin, *end) when there is one.
bool PostFindToken(const char16_t* text, const uint8_t* outside, size_t length, size_t* begin, size_t* end);
// Calls visit(token, begin) for every token of the line, left to right, until
// it returns false.
template <typename Visit>
void PostLineForEachToken(const POSTLINE_t* line, Visit visit) {
  size_t from = 0;
  const size_t length = static_cast<size_t>(line->length);
  size_t begin = 0;
  size_t end = 0;
  while (from < length && PostFindToken(line->text + from, line->outside + from, length - from, &begin, &end)) {
    if (!visit(std::u16string_view(line->text + from + begin, end - begin), from + begin)) return;
    from += end;
  }
}
// A text field of the definition record, never read past its end.
template <size_t N>
std::u16string_view PostFieldView(const char16_t (&field)[N]) {
  size_t length = 0;
  while (length < N && field[length] != 0) ++length;
  return {field, length};
}

// True when one of the line's tokens is exactly token.
bool PostLineHasToken(const POSTLINE_t* line, std::u16string_view token);
// True when the definition's own characters hold pattern (outside text is
// not searched).
bool PostLineHasText(const POSTLINE_t* line, std::u16string_view pattern);
