/*
 * Stores two flags and a row of limits, plus an extra flag and further limits that go only into
 * the extended record. The extended record is a version number, the plain record and then the
 * extra values, so both forms share the code for the plain part. Both readers collect values in
 * locals and assign the members after the last read, so a failed read changes nothing.
 */
#include "selectiongeometrysizesrule.h"

#include <algorithm>
#include <iterator>

#include "archive.h"

namespace {
constexpr int32_t SIZES_EXTENDED_VERSION = 1;
}  // namespace

int32_t CSelectionGeometrySizesRule::Write(FILE* file) const {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BINARY_WRITE);
  ERR_PASS(ArchiveWriteUInt8(flagA_, file));
  ERR_PASS(ArchiveWriteUInt8(flagB_, file));
  for (const double limit : limits_) ERR_PASS(ArchiveWriteDouble(limit, file));
  return 0;
}

int32_t CSelectionGeometrySizesRule::WriteExtended(FILE* file) const {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BINARY_WRITE);
  ERR_PASS(ArchiveWriteInt32(SIZES_EXTENDED_VERSION, file));
  ERR_PASS(Write(file));
  ERR_PASS(ArchiveWriteUInt8(extFlag_, file));
  for (const double limit : extLimits_) ERR_PASS(ArchiveWriteDouble(limit, file));
  return 0;
}

int32_t CSelectionGeometrySizesRule::ReadPlain(int32_t version, FILE* file, Plain* plain) {
  ERR_PASS(ArchiveReadUInt8(&plain->flagA, file));
  ERR_PASS(ArchiveReadUInt8(&plain->flagB, file));
  // Version 1 records are one limit shorter. The last element of plain is then left as the caller
  // set it.
  const int32_t limitCount = version >= 2 ? LIMIT_COUNT : LIMIT_COUNT - 1;
  for (int32_t i = 0; i < limitCount; ++i) ERR_PASS(ArchiveReadDouble(&plain->limits[i], file));
  return 0;
}

int32_t CSelectionGeometrySizesRule::Read(int32_t version, FILE* file) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BINARY_READ);
  if (version < 1) return 0;
  Plain plain;
  // Seeding it with the present value makes the copy back below leave that limit unchanged.
  plain.limits[LIMIT_COUNT - 1] = limits_[LIMIT_COUNT - 1];  // a version 1 record has no limit4
  ERR_PASS(ReadPlain(version, file, &plain));
  flagA_ = plain.flagA;
  flagB_ = plain.flagB;
  std::copy(std::begin(plain.limits), std::end(plain.limits), limits_);
  return 0;
}

int32_t CSelectionGeometrySizesRule::ReadExtended(FILE* file) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_NULL_OBJECT);
  int32_t extendedVersion = 0;
  ERR_PASS(ArchiveReadInt32(&extendedVersion, file));
  Plain plain;
  // The plain part carries no version of its own inside an extended record, so a fixed one decides
  // how many limits are read.
  ERR_PASS(ReadPlain(SELRULE_EXTENDED_VERSION, file, &plain));
  // Starts from the present values: with an extended version below 1 nothing more is read and the
  // extra flag and limits stay as they are.
  uint8_t extFlag = extFlag_;
  double extLimits[EXT_LIMIT_COUNT] = {extLimits_[0], extLimits_[1]};
  if (extendedVersion >= SIZES_EXTENDED_VERSION) {
    ERR_PASS(ArchiveReadUInt8(&extFlag, file));
    for (double& limit : extLimits) ERR_PASS(ArchiveReadDouble(&limit, file));
  }
  flagA_ = plain.flagA;
  flagB_ = plain.flagB;
  std::copy(std::begin(plain.limits), std::end(plain.limits), limits_);
  extFlag_ = extFlag;
  std::copy(std::begin(extLimits), std::end(extLimits), extLimits_);
  return 0;
}

int32_t CSelectionGeometrySizesRule::CopyFrom(const CSelectionRuleBase* other) {
  const auto* rule = dynamic_cast<const CSelectionGeometrySizesRule*>(other);
  if (rule == nullptr) ERR_RETURN(ERR_FAILED);
  flagA_ = rule->flagA_;
  flagB_ = rule->flagB_;
  std::copy(std::begin(rule->limits_), std::end(rule->limits_), limits_);
  extFlag_ = rule->extFlag_;
  std::copy(std::begin(rule->extLimits_), std::end(rule->extLimits_), extLimits_);
  return 0;
}

double CSelectionGeometrySizesRule::GetLimit(int32_t number) const {
  // Numbers start at 1, so number 1 is limits_[0]. A number out of range gives 0.0, which looks
  // the same as a limit of zero.
  return number >= 1 && number <= LIMIT_COUNT ? limits_[number - 1] : 0.0;
}

void CSelectionGeometrySizesRule::SetLimit(int32_t number, double value) {
  // A number out of range is ignored without a report.
  if (number >= 1 && number <= LIMIT_COUNT) limits_[number - 1] = value;
}

double CSelectionGeometrySizesRule::GetExtLimit(int32_t number) const {
  return number >= 1 && number <= EXT_LIMIT_COUNT ? extLimits_[number - 1] : 0.0;
}

void CSelectionGeometrySizesRule::SetExtLimit(int32_t number, double value) {
  if (number >= 1 && number <= EXT_LIMIT_COUNT) extLimits_[number - 1] = value;
}
