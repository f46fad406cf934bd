/*
 * Cuts, trims and builds std::u16string objects. Splitting and trimming work on positions found in
 * the source and copy out the parts. Numbers are written as narrow text into a local buffer by
 * to_chars, which does not depend on the locale, and then widened; only very long fixed-point
 * texts go through snprintf.
 */
#include "wstr.h"

#include <charconv>
#include <cstdio>

#include "textconv.h"

namespace {

constexpr std::u16string_view kWhiteSpace = u" \t\n\v\f\r";
constexpr std::u16string_view kBlanks = u" \t";

std::u16string_view Spaces(bool blanksOnly) { return blanksOnly ? kBlanks : kWhiteSpace; }

std::u16string Widen(const char* begin, const char* end) {
  std::u16string text(static_cast<size_t>(end - begin), u'\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<unsigned char>(begin[i]);
  return text;
}

}  // namespace

int32_t WStrSplit(const std::u16string& text, std::vector<std::u16string>& pieces, char16_t separator) {
  int32_t appended = 0;
  size_t start = 0;
  // The end of the text acts as a last separator; start then becomes size + 1 and ends the loop.
  // "a,,b" appends "a" and "b" and returns 2.
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::u16string::npos) end = text.size();
    if (end > start) {
      pieces.push_back(text.substr(start, end - start));
      ++appended;
    }
    start = end + 1;
  }
  return appended;
}

bool WStrSplitBetween(const std::u16string& text, const std::u16string& open, const std::u16string& close,
                      std::u16string& before, std::u16string& between, std::u16string& after) {
  // The outputs are cleared before text is searched, so none of them may be the same object as
  // text, open or close.
  before.clear();
  between.clear();
  after.clear();
  if (open.empty() || close.empty()) return false;
  const size_t openAt = text.find(open);
  const size_t closeAt = text.find(close);
  if (openAt == std::u16string::npos || closeAt == std::u16string::npos) return false;
  const size_t openEnd = openAt + open.size();
  // Only the first close counts: "a]b[c]" fails because its first ']' lies in front of the '[',
  // although another one follows.
  if (closeAt <= openEnd) return false;
  before = text.substr(0, openAt);
  between = text.substr(openEnd, closeAt - openEnd);
  after = text.substr(closeAt + close.size());
  return true;
}

void WStrRemoveSpaces(std::u16string& text) {
  std::erase_if(text, [](char16_t c) { return kWhiteSpace.find(c) != std::u16string_view::npos; });
}

std::u16string WStrTrim(const std::u16string& text, bool blanksOnly) {
  return WStrTrimRight(WStrTrimLeft(text, blanksOnly), blanksOnly);
}

std::u16string WStrTrimLeft(const std::u16string& text, bool blanksOnly) {
  const size_t start = text.find_first_not_of(Spaces(blanksOnly));
  return start == std::u16string::npos ? std::u16string() : text.substr(start);
}

std::u16string WStrTrimRight(const std::u16string& text, bool blanksOnly) {
  // When nothing but white space is left there is no last character to keep, and the result is
  // empty.
  const size_t last = text.find_last_not_of(Spaces(blanksOnly));
  return last == std::u16string::npos ? std::u16string() : text.substr(0, last + 1);
}

std::u16string WStrFromDouble(double value, int32_t decimals) {
  if (decimals < 0) decimals = 6;
  // to_chars with a precision writes what "%.*f" writes in the C locale.
  char buffer[400];
  const std::to_chars_result result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  // The longest double has 309 digits before the point, so with sign and point up to 89 decimals
  // always fit into the 400 bytes; to_chars writes no terminator.
  if (result.ec == std::errc()) return Widen(buffer, result.ptr);
  // Unlike to_chars, snprintf takes its decimal point from the locale, so the scope must cover
  // both calls. The first call only measures.
  TextConvCLocaleScope cLocale;
  const int length = std::snprintf(nullptr, 0, "%.*f", decimals, value);
  if (length < 0) return {};
  std::string large(static_cast<size_t>(length) + 1, '\0');
  std::snprintf(large.data(), large.size(), "%.*f", decimals, value);
  return Widen(large.data(), large.data() + length);
}

std::u16string WStrFromInt(int32_t value) {
  // The longest value, -2147483648, takes 11 characters, so to_chars cannot run out of room.
  char buffer[16];
  const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return Widen(buffer, result.ptr);
}

std::u16string WStrFromUInt(uint32_t value) {
  char buffer[16];
  const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return Widen(buffer, result.ptr);
}
