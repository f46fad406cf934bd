/*
 * Stores seven byte flags as one block and reads, copies and indexes them. A read fills a local
 * array first and copies it over the members afterwards, so a short stream cannot leave old and
 * new flags mixed.
 */
#include "selectiongeometrytyperule.h"

#include <algorithm>
#include <iterator>

#include "archive.h"

int32_t CSelectionGeometryTypeRule::Write(FILE* file) const {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BINARY_WRITE);
  ERR_PASS(ArchiveWriteBytes(flags_, sizeof flags_, file));
  return 0;
}

int32_t CSelectionGeometryTypeRule::Read(int32_t version, FILE* file) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BINARY_READ);
  if (version < 1) return 0;
  uint8_t flags[FLAG_COUNT] = {};
  ERR_PASS(ArchiveReadBytes(flags, sizeof flags, file));
  std::copy(std::begin(flags), std::end(flags), flags_);
  return 0;
}

int32_t CSelectionGeometryTypeRule::CopyFrom(const CSelectionRuleBase* other) {
  // The cast gives null both for a null pointer and for another type, so one test covers both.
  const auto* rule = dynamic_cast<const CSelectionGeometryTypeRule*>(other);
  if (rule == nullptr) ERR_RETURN(ERR_FAILED);
  std::copy(std::begin(rule->flags_), std::end(rule->flags_), flags_);
  return 0;
}

uint8_t CSelectionGeometryTypeRule::GetFlag(int32_t number) const {
  // Numbers count from 1: flag 7 is flags_[6], and 0 or 8 gives 0.
  return number >= 1 && number <= FLAG_COUNT ? flags_[number - 1] : 0;
}

void CSelectionGeometryTypeRule::SetFlag(int32_t number, uint8_t value) {
  if (number >= 1 && number <= FLAG_COUNT) flags_[number - 1] = value;
}
