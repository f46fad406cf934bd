// Selection by machining feature: a list of entries, each a feature type, a
// feature kind and an optional trace; no two entries share type and kind.
//
// Record (from version 2): int32 list version (written 2); list version 2:
// int32 count and an entry record each; list version 1: int32 count and an
// int32 feature type each (kind 3, no trace); any other list version holds
// nothing more. Entry record: int32 entry version (written 2); version 1:
// int32 featureType, int32 featureKind; version 2: the same, int32 hasTrace
// (1 for a trace with at least one vertex) and, when 1, the trace record of
// the trace archive at version 8.
#pragma once

#include <cstdint>
#include <vector>

#include "selectionrulebase.h"
#include "trace.h"

struct SELFEATURE_t {
  int32_t featureType = 6;
  int32_t featureKind = 3;
  TRACE_t* trace = nullptr;  // owned; null when none

  SELFEATURE_t() = default;
  // The codes and a copy of the trace (none for null). A copy that fails
  // leaves no trace (-7 reported).
  SELFEATURE_t(int32_t type, int32_t kind, const TRACE_t* source);
  SELFEATURE_t(const SELFEATURE_t& other);
  SELFEATURE_t& operator=(const SELFEATURE_t& other);
  SELFEATURE_t(SELFEATURE_t&& other) noexcept;
  SELFEATURE_t& operator=(SELFEATURE_t&& other) noexcept;
  ~SELFEATURE_t();
};

class CSelectionFeaturesRule : public CSelectionRuleBase {
 public:
  CSelectionFeaturesRule() = default;

  [[nodiscard]] int32_t GetTypeId() const override { return SELRULE_FEATURES; }
  // 0; -2 for a null file; -17.
  [[nodiscard]] int32_t Write(FILE* file) const override;
  // Appends the entries read whose type and kind no entry has yet; nothing
  // below version 2. 0; -2 for a null file; -1 for an entry version other
  // than 1 and 2; -18 (also for a count beyond the stream). A failed read
  // leaves the list as it was.
  [[nodiscard]] int32_t Read(int32_t version, FILE* file) override;
  // Replaces the entries by copies of the other's. 0; -2 for null; -1 for a
  // rule of another type; copied onto itself the rule stays as it is.
  [[nodiscard]] int32_t CopyFrom(const CSelectionRuleBase* other) override;

  // Appends a copy unless an entry of the same type and kind is there; true when appended.
  bool AddEntry(const SELFEATURE_t& entry);
  // Destroys every entry of the same type and kind.
  void RemoveEntry(const SELFEATURE_t& entry);
  void ClearEntries() { entries_.clear(); }
  const std::vector<SELFEATURE_t>& GetEntries() const { return entries_; }

  // One entry record. 0; -2 for a null entry or file; -1 for an entry
  // version other than 1 and 2; -18 / -17. A failed read leaves the entry as it was.
  [[nodiscard]] static int32_t ReadEntry(SELFEATURE_t* entry, FILE* file);
  [[nodiscard]] static int32_t WriteEntry(const SELFEATURE_t* entry, FILE* file);

 private:
  std::vector<SELFEATURE_t> entries_;
};
