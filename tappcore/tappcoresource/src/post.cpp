/*
 * Finds bracketed tokens in block text and either splits a line at the first one or replaces those
 * that name table variables. Both public functions use the same scanner, which gives half-open
 * index spans. Expansion gathers literal text and values in a separate fixed-size buffer and
 * writes the caller's text only at the end, because the views it reads point into that text.
 */
#include "post.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace {

struct TokenSpan {
  size_t begin;  // index of the open character
  size_t end;    // index behind the close character
};

// Finds the first token of text; false when there is none.
bool FindToken(std::u16string_view text, char16_t open, char16_t close, TokenSpan& span) {
  // A later open character replaces an earlier one, so the innermost pair wins: "a[b[c]" gives the
  // span 3 to 6, "[c]". A close character with no open one before it is passed over.
  size_t lastOpen = std::u16string_view::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == open) {
      lastOpen = i;
    } else if (text[i] == close && lastOpen != std::u16string_view::npos) {
      span = {lastOpen, i + 1};
      return true;
    }
  }
  return false;
}

void StoreText(char16_t* destination, std::u16string_view text) {
  std::copy(text.begin(), text.end(), destination);
  destination[text.size()] = 0;
}

size_t TextLength(const char16_t* text) { return std::char_traits<char16_t>::length(text); }

}  // namespace

int PostSplitToken(const char16_t* source, char16_t open, char16_t close, char16_t* before, char16_t* token,
                   char16_t* after) {
  // This runs before the source is read, so an output sharing the source's buffer would wipe it
  // and the result would be 0.
  before[0] = token[0] = after[0] = 0;
  if (source == nullptr || source[0] == 0) return 0;
  std::u16string_view text(source, TextLength(source));
  TokenSpan span{};
  if (!FindToken(text, open, close, span)) {
    StoreText(before, text);
    return 0;
  }
  StoreText(before, text.substr(0, span.begin));
  StoreText(token, text.substr(span.begin, span.end - span.begin));
  StoreText(after, text.substr(span.end));
  return 1;
}

namespace {

// The expanded line, cut at 2055 characters as it grows.
class ExpandedLine {
 public:
  void Append(std::u16string_view part) {
    size_t room = TAB_TEXT_MAX - length_;
    size_t taken = part.size() < room ? part.size() : room;
    std::copy(part.begin(), part.begin() + taken, text_ + length_);
    length_ += taken;
    // Counts what was offered, not what fitted, so Cut() can tell that text was lost.
    fullLength_ += part.size();
  }
  bool Cut() const { return fullLength_ > length_; }
  std::u16string_view View() const { return {text_, length_}; }

 private:
  char16_t text_[TAB_TEXT_SIZE];
  size_t length_ = 0;
  size_t fullLength_ = 0;
};

}  // namespace

void PostExpandVariables(char16_t** text, POSTVARTABLE_t* table) {
  if (text == nullptr || *text == nullptr || (*text)[0] == 0 || table == nullptr) return;
  const std::u16string_view line(*text, TextLength(*text));
  ExpandedLine result;
  bool replaced = false;
  std::u16string_view rest = line;
  TokenSpan span{};
  while (FindToken(rest, u'[', u']', span)) {
    std::u16string_view token = rest.substr(span.begin, span.end - span.begin);
    result.Append(rest.substr(0, span.begin));
    POSTVAR_t* var = nullptr;
    if (TabFindN(table, token.data(), static_cast<int>(token.size()), &var) == 1) {
      // The search for the terminator stops at TAB_TEXT_MAX, so a value without one is not read
      // past that length.
      std::u16string_view value(var->StringValue,
                                std::find(var->StringValue, var->StringValue + TAB_TEXT_MAX, 0) - var->StringValue);
      replaced = replaced || value != token;
      result.Append(value);
    } else {
      result.Append(token);
    }
    rest = rest.substr(span.end);
  }
  result.Append(rest);
  // Only a replacement that differs from its token can change the line.
  if (!replaced || (!result.Cut() && result.View() == line)) return;
  StoreText(*text, result.View());
}
