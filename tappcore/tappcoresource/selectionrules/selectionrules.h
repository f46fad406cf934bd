// The geometry selection rules of an operation: at most one rule of each
// type id, in the order they entered the set. GetRule is the only way a rule
// enters a set.
//
// Record: int32 count; per rule int32 type id and the rule's record; from
// version 3 the extended records and, after all rules, int32 flag; below
// version 3 the plain records and no flag. Written always in the version 3
// form. A type id of 0 is passed over with nothing more read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "selectionrulebase.h"

class CSelectionRules {
 public:
  CSelectionRules() = default;
  ~CSelectionRules() = default;
  CSelectionRules(const CSelectionRules&) = delete;
  CSelectionRules& operator=(const CSelectionRules&) = delete;

  // Destroys every rule.
  void Clear() { rules_.clear(); }
  // The rule of the type id; a new default rule of that type (1 to 6 or 8)
  // is appended when the set has none. Null for any other id (and when out
  // of memory, -7 reported).
  CSelectionRuleBase* GetRule(int32_t typeId);
  // The rule of the type id, null when none.
  CSelectionRuleBase* FindRule(int32_t typeId) const;
  bool HasRule(int32_t typeId) const { return FindRule(typeId) != nullptr; }
  bool IsEmpty() const { return rules_.empty(); }
  int32_t GetCount() const { return static_cast<int32_t>(rules_.size()); }
  // The rule at a position of the order, null out of range.
  CSelectionRuleBase* GetAt(int32_t index) const;
  int32_t GetFlag() const { return flag_; }
  void SetFlag(int32_t flag) { flag_ = flag; }

  // For each rule of other in order, GetRule of its type id copies it; then
  // the flag. Rules of types other lacks stay. 0; -1 for null or the first
  // failing rule. Copied onto itself the set stays as it is.
  [[nodiscard]] int32_t CopyFrom(const CSelectionRules* other);
  // Reads a rule-set record of version v into the set: rules of the set are
  // filled again, the list rules appending. 0; -9 for a null file; -1 for a
  // type id for which no rule exists (its record has no length to skip it
  // by); -18 (also for a count beyond the stream); a rule's code. A failed
  // read leaves the set as it was.
  [[nodiscard]] int32_t Read(int32_t version, FILE* file);
  [[nodiscard]] int32_t ReadCurrent(FILE* file) { return Read(SELRULE_EXTENDED_VERSION, file); }
  // Writes the version 3 form. 0; -17 (also for a null file); a rule's code.
  [[nodiscard]] int32_t Write(FILE* file) const;

 private:
  [[nodiscard]] int32_t ReadRules(int32_t version, FILE* file);

  std::vector<std::unique_ptr<CSelectionRuleBase>> rules_;
  int32_t flag_ = 1;  // stored and copied with the set; its meaning is the caller's
};
