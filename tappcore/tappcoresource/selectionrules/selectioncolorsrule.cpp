/*
 * Holds an option and a list of distinct colours and moves them to and from a binary stream.
 * AddColor, Read and CopyFrom add through AddTo, which keeps the list free of duplicates. Read and
 * CopyFrom fill a separate list and swap it in at the end, so a failure on the way leaves the rule
 * unchanged.
 */
#include "selectioncolorsrule.h"

#include <algorithm>
#include <new>

#include "archive.h"

namespace {
constexpr int32_t COLORS_FIRST_VERSION = 2;
constexpr int64_t COLOR_BYTES = 3;

bool SameColor(COLOR_t a, COLOR_t b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
}  // namespace

int32_t CSelectionColorsRule::AddTo(std::vector<COLOR_t>* list, COLOR_t color) {
  if (std::any_of(list->begin(), list->end(), [&](COLOR_t held) { return SameColor(held, color); })) {
    ERR_RETURN(ERR_FAILED);
  }
  try {
    list->push_back(color);
  } catch (const std::bad_alloc&) {
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  return 0;
}

int32_t CSelectionColorsRule::AddColor(uint8_t r, uint8_t g, uint8_t b) {
  ERR_PASS(AddTo(&colors_, COLOR_t{r, g, b}));
  return 0;
}

int32_t CSelectionColorsRule::RemoveColor(uint8_t r, uint8_t g, uint8_t b) {
  if (colors_.empty()) ERR_RETURN(ERR_FAILED);
  // A colour that a non-empty list does not hold is no error: nothing is erased and the result is
  // still 0.
  std::erase_if(colors_, [&](COLOR_t held) { return SameColor(held, COLOR_t{r, g, b}); });
  return 0;
}

int32_t CSelectionColorsRule::Write(FILE* file) const {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_FAILED);
  ERR_PASS(ArchiveWriteInt32(option_, file));
  ERR_PASS(ArchiveWriteInt32(static_cast<int32_t>(colors_.size()), file));
  for (const COLOR_t& color : colors_) {
    // The bytes are laid out by hand so that the record does not depend on the field order or
    // padding of COLOR_t.
    const uint8_t bytes[COLOR_BYTES] = {color.r, color.g, color.b};
    ERR_PASS(ArchiveWriteBytes(bytes, sizeof bytes, file));
  }
  return 0;
}

int32_t CSelectionColorsRule::Read(int32_t version, FILE* file) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_FAILED);
  if (version < COLORS_FIRST_VERSION) return 0;
  int32_t option = 0;
  int32_t count = 0;
  ERR_PASS(ArchiveReadInt32(&option, file));
  ERR_PASS(ArchiveReadInt32(&count, file));
  int64_t remaining = ARCHIVE_BYTES_UNKNOWN;
  ERR_PASS(ArchiveRemainingBytes(file, &remaining));
  // A count of 1000 needs 3000 bytes. The product is formed in 64 bits so that a huge count cannot
  // overflow, and a negative count is treated as 0 here and skips the loop below.
  ERR_PASS(ArchiveCheckBytesLeft(remaining, static_cast<int64_t>(std::max(count, 0)) * COLOR_BYTES));
  std::vector<COLOR_t> colors;
  try {
    // Starting from the present colours means a stored colour equal to a held one fails the whole
    // read.
    colors = colors_;
  } catch (const std::bad_alloc&) {
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  for (int32_t i = 0; i < count; ++i) {
    uint8_t bytes[COLOR_BYTES] = {};
    ERR_PASS(ArchiveReadBytes(bytes, sizeof bytes, file));
    ERR_PASS(AddTo(&colors, COLOR_t{bytes[0], bytes[1], bytes[2]}));
  }
  option_ = option;
  colors_.swap(colors);
  return 0;
}

int32_t CSelectionColorsRule::CopyFrom(const CSelectionRuleBase* other) {
  // The cast gives null both for a null argument and for a rule of another type, so one test
  // covers both.
  const auto* rule = dynamic_cast<const CSelectionColorsRule*>(other);
  if (rule == nullptr) ERR_RETURN(ERR_FAILED);
  if (rule == this) return 0;
  std::vector<COLOR_t> colors;
  for (const COLOR_t& color : rule->colors_) ERR_PASS(AddTo(&colors, color));
  option_ = rule->option_;
  colors_.swap(colors);
  return 0;
}
