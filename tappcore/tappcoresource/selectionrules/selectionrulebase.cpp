/*
 * Stores, reads and copies the two flags shared by the rules derived from this class. Read assigns
 * the members only after both bytes have arrived.
 */
#include "selectionrulebase.h"

#include "archive.h"

int32_t CSelectionFlagPairRule::Write(FILE* file) const {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BINARY_WRITE);
  ERR_PASS(ArchiveWriteUInt8(flag1_, file));
  ERR_PASS(ArchiveWriteUInt8(flag2_, file));
  return 0;
}

int32_t CSelectionFlagPairRule::Read(int32_t version, FILE* file) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BINARY_READ);
  if (version < 1) return 0;
  uint8_t flag1 = 0;
  uint8_t flag2 = 0;
  ERR_PASS(ArchiveReadUInt8(&flag1, file));
  ERR_PASS(ArchiveReadUInt8(&flag2, file));
  flag1_ = flag1;
  flag2_ = flag2;
  return 0;
}

int32_t CSelectionFlagPairRule::CopyFrom(const CSelectionRuleBase* other) {
  // Different rule types share this class, so the cast alone would accept a properties rule for a
  // topology rule; the ids tell them apart.
  if (other == nullptr || other->GetTypeId() != GetTypeId()) ERR_RETURN(ERR_FAILED);
  const auto* rule = dynamic_cast<const CSelectionFlagPairRule*>(other);
  if (rule == nullptr) ERR_RETURN(ERR_FAILED);
  flag1_ = rule->flag1_;
  flag2_ = rule->flag2_;
  return 0;
}
