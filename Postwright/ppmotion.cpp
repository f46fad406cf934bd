#include "ppmotion.h"

#include <algorithm>
#include <vector>

#include "post.h"

std::u16string PPMotionAxesText(int32_t order) {
  static const char16_t* const kAxes[6] = {
      u"[NEXT_X][NEXT_Y][NEXT_Z]", u"[NEXT_X][NEXT_Z][NEXT_Y]", u"[NEXT_Y][NEXT_X][NEXT_Z]",
      u"[NEXT_Y][NEXT_Z][NEXT_X]", u"[NEXT_Z][NEXT_X][NEXT_Y]", u"[NEXT_Z][NEXT_Y][NEXT_X]",
  };
  return order >= 0 && order < 6 ? kAxes[order] : u"";
}

std::u16string PPMotionLinearStandard(const std::u16string& prefix, int32_t order,
                                      const std::u16string& postfix) {
  return prefix + u"[G_CODE]" + PPMotionAxesText(order) + postfix;
}

std::u16string PPMotionRapidStandard(int32_t modalGCode) {
  return std::u16string(u"[G_CODE][NEXT_Z]\r\n") + (modalGCode == 0 ? u"[G_CODE]" : u"") + u"[NEXT_X][NEXT_Y]";
}

namespace {

// One piece expanded in a buffer that holds both the piece and the longest
// expansion the expander writes.
std::u16string ExpandPiece(std::u16string_view piece, POSTVARTABLE_t* table) {
  std::vector<char16_t> buffer(std::max<size_t>(piece.size() + 1, TAB_TEXT_SIZE), u'\0');
  std::copy(piece.begin(), piece.end(), buffer.begin());
  char16_t* text = buffer.data();
  PostExpandVariables(&text, table);
  return std::u16string(text);
}

}  // namespace

std::u16string PPMotionExpandWhole(const std::u16string& block, POSTVARTABLE_t* table) {
  // No variable name holds a line end, so expanding line by line, each with
  // its line end, gives the text one pass over the whole block would give,
  // without a limit on the block's length.
  std::u16string example;
  std::u16string_view rest(block);
  while (!rest.empty()) {
    const size_t end = std::min(rest.find(u'\n'), rest.size() - 1) + 1;
    example += ExpandPiece(rest.substr(0, end), table);
    rest.remove_prefix(end);
  }
  return example;
}

bool PPMotionTrailingZerosEnabled(int32_t decimalPlaces) { return decimalPlaces != 0; }
