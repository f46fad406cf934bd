/*
 * Holds a set of rules, creates them on demand and stores them as a counted list of type ids and
 * records. GetRule returns the held rule or appends a new one, and both copying and reading go
 * through it, which keeps the types unique. Read works on a scratch copy of the set, lets
 * ReadRules fill that, and swaps it in on success. Write emits the form that ReadRules expects
 * from the extended version on.
 */
#include "selectionrules.h"

#include <algorithm>
#include <new>

#include "archive.h"
#include "selectioncolorsrule.h"
#include "selectionfeaturesrule.h"
#include "selectiongeometrypropertiesrule.h"
#include "selectiongeometrysizesrule.h"
#include "selectiongeometrytopologyrule.h"
#include "selectiongeometrytyperule.h"
#include "selectionlayersrule.h"

namespace {

// The least an entry can take in the stream, as an entry of type 0 is the id alone.
constexpr int64_t TYPE_ID_BYTES = 4;

// A new default rule of the type id; null for an id without a rule.
std::unique_ptr<CSelectionRuleBase> NewRule(int32_t typeId) {
  switch (typeId) {
    case SELRULE_GEOMETRY_TYPE: return std::unique_ptr<CSelectionRuleBase>(new (std::nothrow) CSelectionGeometryTypeRule);
    case SELRULE_GEOMETRY_SIZES: return std::unique_ptr<CSelectionRuleBase>(new (std::nothrow) CSelectionGeometrySizesRule);
    case SELRULE_GEOMETRY_PROPERTIES:
      return std::unique_ptr<CSelectionRuleBase>(new (std::nothrow) CSelectionGeometryPropertiesRule);
    case SELRULE_GEOMETRY_TOPOLOGY:
      return std::unique_ptr<CSelectionRuleBase>(new (std::nothrow) CSelectionGeometryTopologyRule);
    case SELRULE_LAYERS: return std::unique_ptr<CSelectionRuleBase>(new (std::nothrow) CSelectionLayersRule);
    case SELRULE_COLORS: return std::unique_ptr<CSelectionRuleBase>(new (std::nothrow) CSelectionColorsRule);
    case SELRULE_FEATURES: return std::unique_ptr<CSelectionRuleBase>(new (std::nothrow) CSelectionFeaturesRule);
    default: return nullptr;
  }
}

// Must accept the same ids as NewRule: GetRule and ReadRules ask here first, so that a null rule
// afterwards can only mean lack of memory.
bool HasRuleType(int32_t typeId) {
  switch (typeId) {
    case SELRULE_GEOMETRY_TYPE:
    case SELRULE_GEOMETRY_SIZES:
    case SELRULE_GEOMETRY_PROPERTIES:
    case SELRULE_GEOMETRY_TOPOLOGY:
    case SELRULE_LAYERS:
    case SELRULE_COLORS:
    case SELRULE_FEATURES: return true;
    default: return false;
  }
}

}  // namespace

CSelectionRuleBase* CSelectionRules::FindRule(int32_t typeId) const {
  for (const auto& rule : rules_) {
    if (rule->GetTypeId() == typeId) return rule.get();
  }
  return nullptr;
}

CSelectionRuleBase* CSelectionRules::GetAt(int32_t index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return rules_[static_cast<size_t>(index)].get();
}

// The set owns the returned rule.
CSelectionRuleBase* CSelectionRules::GetRule(int32_t typeId) {
  if (CSelectionRuleBase* held = FindRule(typeId)) return held;
  if (!HasRuleType(typeId)) return nullptr;
  std::unique_ptr<CSelectionRuleBase> rule = NewRule(typeId);
  if (rule == nullptr) {
    ErrorReport(ERR_OUT_OF_MEMORY, __FILE__, __LINE__);
    return nullptr;
  }
  try {
    rules_.push_back(std::move(rule));
  } catch (const std::bad_alloc&) {
    ErrorReport(ERR_OUT_OF_MEMORY, __FILE__, __LINE__);
    return nullptr;
  }
  return rules_.back().get();
}

int32_t CSelectionRules::CopyFrom(const CSelectionRules* other) {
  if (other == nullptr) ERR_RETURN(ERR_FAILED);
  if (other == this) return 0;
  // The set's own rules are filled in place or created, so rules of types that other lacks
  // survive.
  for (const auto& rule : other->rules_) {
    CSelectionRuleBase* own = GetRule(rule->GetTypeId());
    if (own == nullptr || own->CopyFrom(rule.get()) < 0) ERR_RETURN(ERR_FAILED);
  }
  flag_ = other->flag_;
  return 0;
}

int32_t CSelectionRules::ReadRules(int32_t version, FILE* file) {
  int32_t count = 0;
  ERR_PASS(ArchiveReadInt32(&count, file));
  int64_t remaining = ARCHIVE_BYTES_UNKNOWN;
  ERR_PASS(ArchiveRemainingBytes(file, &remaining));
  // Bounds the count before the loop: 1000 entries need at least 4000 bytes. Each rule checks its
  // own record beyond that.
  ERR_PASS(ArchiveCheckBytesLeft(remaining, static_cast<int64_t>(std::max(count, 0)) * TYPE_ID_BYTES));
  for (int32_t i = 0; i < count; ++i) {
    int32_t typeId = 0;
    ERR_PASS(ArchiveReadInt32(&typeId, file));
    if (typeId == SELRULE_NONE) continue;
    if (!HasRuleType(typeId)) ERR_RETURN(ERR_FAILED);
    CSelectionRuleBase* rule = GetRule(typeId);
    if (rule == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
    // A type id that occurs twice in the record reaches the same rule twice: flags take the later
    // values, layer names add up.
    ERR_PASS(version >= SELRULE_EXTENDED_VERSION ? rule->ReadExtended(file) : rule->Read(version, file));
  }
  // Older records hold no flag, so the one already in the set stays.
  if (version >= SELRULE_EXTENDED_VERSION) ERR_PASS(ArchiveReadInt32(&flag_, file));
  return 0;
}

int32_t CSelectionRules::Read(int32_t version, FILE* file) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_NULL_OBJECT);
  // Read into a copy, so that a record that fails part way leaves the set
  // as it was rather than half filled.
  CSelectionRules read;
  read.flag_ = flag_;
  // The scratch set begins with the present rules because reading adds to them: layers already
  // listed must still be there when the new names are appended.
  if (read.CopyFrom(this) < 0) ERR_RETURN(ERR_OUT_OF_MEMORY);
  ERR_PASS(read.ReadRules(version, file));
  // The former rule objects are destroyed with the scratch set, so rule pointers obtained before a
  // successful read must be fetched again.
  rules_.swap(read.rules_);
  flag_ = read.flag_;
  return 0;
}

int32_t CSelectionRules::Write(FILE* file) const {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BINARY_WRITE);
  ERR_PASS(ArchiveWriteInt32(GetCount(), file));
  for (const auto& rule : rules_) {
    ERR_PASS(ArchiveWriteInt32(rule->GetTypeId(), file));
    ERR_PASS(rule->WriteExtended(file));
  }
  ERR_PASS(ArchiveWriteInt32(flag_, file));
  return 0;
}
