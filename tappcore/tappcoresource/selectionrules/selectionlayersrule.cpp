/*
 * Keeps an ordered list of layer names and moves it to and from fixed-width records. Write cuts or
 * pads each name to the field width, while the list in memory holds names of any length. Read
 * collects into a local list and appends only once all names are in; CopyFrom replaces the list
 * instead.
 */
#include "selectionlayersrule.h"

#include <algorithm>
#include <new>

#include "archive.h"

int32_t CSelectionLayersRule::Write(FILE* file) const {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BINARY_WRITE);
  ERR_PASS(ArchiveWriteInt32(static_cast<int32_t>(layers_.size()), file));
  for (const std::u16string& name : layers_) {
    // The whole field is written whatever the name's length, so it starts zeroed: a name of 3
    // units is followed by 126 zeros.
    char16_t field[NAME_UNITS] = {};
    name.copy(field, NAME_UNITS - 1);  // the last unit stays the terminator
    ERR_PASS(ArchiveWriteWideText(field, NAME_UNITS, file));
  }
  return 0;
}

int32_t CSelectionLayersRule::Read(int32_t version, FILE* file) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BINARY_READ);
  if (version < 1) return 0;
  int32_t count = 0;
  ERR_PASS(ArchiveReadInt32(&count, file));
  int64_t remaining = ARCHIVE_BYTES_UNKNOWN;
  ERR_PASS(ArchiveRemainingBytes(file, &remaining));
  // A name takes 258 bytes, so a count of 10 needs 2580. The product is taken in 64 bits because a
  // large count would overflow 32; a negative count asks for nothing and the loop below does not
  // run.
  ERR_PASS(ArchiveCheckBytesLeft(remaining, static_cast<int64_t>(std::max(count, 0)) * NAME_UNITS * 2));
  std::vector<std::u16string> names;
  try {
    for (int32_t i = 0; i < count; ++i) {
      char16_t field[NAME_UNITS] = {};
      ERR_PASS(ArchiveReadWideText(field, NAME_UNITS, file));
      names.emplace_back(field);
    }
    layers_.reserve(layers_.size() + names.size());  // the moves below cannot fail
    for (std::u16string& name : names) layers_.push_back(std::move(name));
  } catch (const std::bad_alloc&) {
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  return 0;
}

int32_t CSelectionLayersRule::CopyFrom(const CSelectionRuleBase* other) {
  const auto* rule = dynamic_cast<const CSelectionLayersRule*>(other);
  if (rule == nullptr) ERR_RETURN(ERR_FAILED);
  if (rule == this) return 0;
  try {
    layers_ = rule->layers_;
  } catch (const std::bad_alloc&) {
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  return 0;
}

int32_t CSelectionLayersRule::AddLayer(std::u16string_view name) {
  try {
    // The list stores its own string, so the viewed text need not outlive the call.
    layers_.emplace_back(name);
  } catch (const std::bad_alloc&) {
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  return 0;
}
