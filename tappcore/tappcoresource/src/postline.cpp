/*
 * Builds, copies and searches block lines whose characters each carry a mark for text from outside
 * the definition. Text, marks and length change together, and the text stays null-terminated. The
 * searches consult the marks, so brackets and patterns in outside text are passed over.
 */
#include "postline.h"

#include <algorithm>
#include <cstring>

#include "ustr.h"

void PostLineClear(POSTLINE_t* line) {
  line->length = 0;
  line->cut = false;
  line->text[0] = 0;
}

// Takes what fits below the limit. The line also counts as cut when the other one was, since that
// loss is now part of it.
void PostLineAppendLine(POSTLINE_t* line, const POSTLINE_t* other) {
  const size_t room = static_cast<size_t>(TAB_TEXT_MAX - line->length);
  const size_t taken = std::min(static_cast<size_t>(other->length), room);
  if (taken < static_cast<size_t>(other->length) || other->cut) line->cut = true;
  std::memcpy(line->text + line->length, other->text, taken * sizeof(char16_t));
  std::memcpy(line->outside + line->length, other->outside, taken);
  line->length += static_cast<int32_t>(taken);
  line->text[line->length] = 0;
}

void PostLineSet(POSTLINE_t* line, const char16_t* text, bool outside) {
  PostLineClear(line);
  if (text != nullptr) PostLineAppend(line, std::u16string_view(text, UStrLength(text)), outside);
}

// Copies only the used part; marks beyond the length keep old values and must not be read.
void PostLineCopy(POSTLINE_t* destination, const POSTLINE_t* source) {
  if (destination == source) return;
  destination->length = source->length;
  destination->cut = source->cut;
  std::memcpy(destination->text, source->text, (source->length + 1) * sizeof(char16_t));
  std::memcpy(destination->outside, source->outside, source->length);
}

void PostLineTrimNewlines(POSTLINE_t* line) {
  while (line->length > 0 && (line->text[line->length - 1] == u'\r' || line->text[line->length - 1] == u'\n')) {
    --line->length;
  }
  line->text[line->length] = 0;
}

bool PostLineEquals(const POSTLINE_t* line, std::u16string_view text) { return PostLineView(line) == text; }

std::u16string_view PostLineView(const POSTLINE_t* line) { return {line->text, static_cast<size_t>(line->length)}; }

// lastOpen equal to length means no '[' so far. In "][A[B]" the first ']' is skipped, the second
// '[' replaces the first, and the result is [3, 6), the token "[B]".
bool PostFindToken(const char16_t* text, const uint8_t* outside, size_t length, size_t* begin, size_t* end) {
  size_t lastOpen = length;
  for (size_t i = 0; i < length; ++i) {
    const char16_t ch = text[i];
    if ((ch != u'[' && ch != u']') || outside[i] != 0) continue;
    if (ch == u'[') {
      lastOpen = i;
    } else if (lastOpen != length) {
      *begin = lastOpen;
      *end = i + 1;
      return true;
    }
  }
  return false;
}

bool PostLineHasToken(const POSTLINE_t* line, std::u16string_view token) {
  bool found = false;
  PostLineForEachToken(line, [&](std::u16string_view each, size_t) {
    // Each visit overwrites found, so the walk must end at a match or a later token would reset
    // it.
    found = each == token;
    return !found;
  });
  return found;
}

bool PostLineHasText(const POSTLINE_t* line, std::u16string_view pattern) {
  const std::u16string_view view = PostLineView(line);
  // An occurrence touching outside text does not end the search; the next may begin one character
  // later and overlap it.
  for (size_t at = view.find(pattern); at != std::u16string_view::npos; at = view.find(pattern, at + 1)) {
    const uint8_t* marks = line->outside + at;
    if (std::all_of(marks, marks + pattern.size(), [](uint8_t mark) { return mark == 0; })) return true;
  }
  return false;
}
