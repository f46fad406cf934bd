/*
 * Keeps a list of feature entries, each owning its trace, and stores it in a versioned binary
 * record. An entry is identified by its type and kind alone, and adding, removing and reading all
 * compare those two codes. Copying an entry duplicates its trace and moving one hands the trace
 * over, so each trace has one owner. Read and CopyFrom prepare their entries aside and change the
 * list after the last step that can fail.
 */
#include "selectionfeaturesrule.h"

#include <algorithm>
#include <new>
#include <utility>

#include "archive.h"
#include "tracearchive.h"

namespace {

constexpr int32_t FEATURES_FIRST_VERSION = 2;
constexpr int32_t LIST_VERSION_CODES = 1;
constexpr int32_t LIST_VERSION_ENTRIES = 2;
constexpr int32_t ENTRY_VERSION_CODES = 1;
constexpr int32_t ENTRY_VERSION_TRACE = 2;
constexpr TraceArchiveVersion ENTRY_TRACE_VERSION = 8.0;
// Bytes of the smallest entry of a list: a type code (list version 1), an
// entry version and two codes (list version 2).
constexpr int64_t CODE_BYTES = 4;
constexpr int64_t ENTRY_MIN_BYTES = 12;
constexpr int32_t DEFAULT_KIND = 3;

// The constructors and the assignment that use this cannot return a code, so a failed copy is
// reported and shows as a null trace. CopyFrom looks for exactly that.
TRACE_t* CopyOf(const TRACE_t* source) {
  TRACE_t* copy = nullptr;
  if (source != nullptr && TraceCopy(source, &copy) < 0) ErrorReport(ERR_OUT_OF_MEMORY, __FILE__, __LINE__);
  return copy;
}

bool SameCodes(const SELFEATURE_t& a, const SELFEATURE_t& b) {
  return a.featureType == b.featureType && a.featureKind == b.featureKind;
}

bool HasCodes(const std::vector<SELFEATURE_t>& list, const SELFEATURE_t& entry) {
  return std::any_of(list.begin(), list.end(), [&](const SELFEATURE_t& held) { return SameCodes(held, entry); });
}

}  // namespace

SELFEATURE_t::SELFEATURE_t(int32_t type, int32_t kind, const TRACE_t* source)
    : featureType(type), featureKind(kind), trace(CopyOf(source)) {}

SELFEATURE_t::SELFEATURE_t(const SELFEATURE_t& other)
    : featureType(other.featureType), featureKind(other.featureKind), trace(CopyOf(other.trace)) {}

SELFEATURE_t& SELFEATURE_t::operator=(const SELFEATURE_t& other) {
  if (this == &other) return *this;  // freeing first would lose the trace
  RingFree(&trace);
  featureType = other.featureType;
  featureKind = other.featureKind;
  trace = CopyOf(other.trace);
  return *this;
}

// The source is left with a null trace, so its destructor cannot free the one handed over. Being
// noexcept lets a growing vector move its entries; otherwise it would copy them, traces included.
SELFEATURE_t::SELFEATURE_t(SELFEATURE_t&& other) noexcept
    : featureType(other.featureType), featureKind(other.featureKind), trace(std::exchange(other.trace, nullptr)) {}

SELFEATURE_t& SELFEATURE_t::operator=(SELFEATURE_t&& other) noexcept {
  if (this == &other) return *this;
  RingFree(&trace);
  featureType = other.featureType;
  featureKind = other.featureKind;
  trace = std::exchange(other.trace, nullptr);
  return *this;
}

SELFEATURE_t::~SELFEATURE_t() { RingFree(&trace); }

bool CSelectionFeaturesRule::AddEntry(const SELFEATURE_t& entry) {
  // An entry with the same codes but a different trace is refused too, and the held trace stays.
  if (HasCodes(entries_, entry)) return false;
  try {
    entries_.push_back(entry);
  } catch (const std::bad_alloc&) {
    ErrorReport(ERR_OUT_OF_MEMORY, __FILE__, __LINE__);
    return false;
  }
  return true;
}

void CSelectionFeaturesRule::RemoveEntry(const SELFEATURE_t& entry) {
  // The entry may be one of the list's own: compare with a copy of its codes.
  const SELFEATURE_t codes(entry.featureType, entry.featureKind, nullptr);
  // erase_if moves later entries down while it is still comparing, so a reference into the list
  // could change its codes midway.
  std::erase_if(entries_, [&](const SELFEATURE_t& held) { return SameCodes(held, codes); });
}

int32_t CSelectionFeaturesRule::WriteEntry(const SELFEATURE_t* entry, FILE* file) {
  if (entry == nullptr || !ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A trace without vertices is written as no trace, so it comes back as null.
  const bool hasTrace = entry->trace != nullptr && RingCount(entry->trace) > 0;
  ERR_PASS(ArchiveWriteInt32s({ENTRY_VERSION_TRACE, entry->featureType, entry->featureKind, hasTrace ? 1 : 0}, file));
  if (hasTrace) ERR_PASS(TraceArchiveWriteTrace(ENTRY_TRACE_VERSION, file, entry->trace));
  return 0;
}

int32_t CSelectionFeaturesRule::ReadEntry(SELFEATURE_t* entry, FILE* file) {
  if (entry == nullptr || !ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t version = 0;
  ERR_PASS(ArchiveReadInt32(&version, file));
  // The layout of an unknown entry version is not known, so there is no way to find where the next
  // entry starts.
  if (version != ENTRY_VERSION_CODES && version != ENTRY_VERSION_TRACE) ERR_RETURN(ERR_FAILED);
  // Read into a local entry: on failure its destructor frees a trace already attached, and the
  // caller's entry is not touched.
  SELFEATURE_t read;
  ERR_PASS(ArchiveReadInt32s({&read.featureType, &read.featureKind}, file));
  if (version == ENTRY_VERSION_TRACE) {
    int32_t hasTrace = 0;
    ERR_PASS(ArchiveReadInt32(&hasTrace, file));
    // A flag other than 1 counts as no trace, and no trace record is then read.
    if (hasTrace == 1) ERR_PASS(TraceArchiveReadTrace(ENTRY_TRACE_VERSION, file, &read.trace));
  }
  *entry = std::move(read);
  return 0;
}

int32_t CSelectionFeaturesRule::Write(FILE* file) const {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArchiveWriteInt32(LIST_VERSION_ENTRIES, file));
  ERR_PASS(ArchiveWriteInt32(static_cast<int32_t>(entries_.size()), file));
  for (const SELFEATURE_t& entry : entries_) ERR_PASS(WriteEntry(&entry, file));
  return 0;
}

int32_t CSelectionFeaturesRule::Read(int32_t version, FILE* file) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (version < FEATURES_FIRST_VERSION) return 0;
  int32_t listVersion = 0;
  ERR_PASS(ArchiveReadInt32(&listVersion, file));
  // An unknown list version is not an error, unlike an unknown entry version: the list stays as it
  // is and nothing after the version is read.
  if (listVersion != LIST_VERSION_CODES && listVersion != LIST_VERSION_ENTRIES) return 0;
  int32_t count = 0;
  ERR_PASS(ArchiveReadInt32(&count, file));
  int64_t remaining = ARCHIVE_BYTES_UNKNOWN;
  ERR_PASS(ArchiveRemainingBytes(file, &remaining));
  // The smallest possible entry is used, so the check rejects impossible counts without refusing
  // valid ones. Ten entries need at least 40 bytes in list version 1 and 120 in version 2, where
  // an entry of version 2 takes 16 or more.
  const int64_t entryBytes = listVersion == LIST_VERSION_CODES ? CODE_BYTES : ENTRY_MIN_BYTES;
  ERR_PASS(ArchiveCheckBytesLeft(remaining, static_cast<int64_t>(std::max(count, 0)) * entryBytes));
  // Entries appended one by one as they arrive: a pipe cannot tell its size.
  std::vector<SELFEATURE_t> added;
  try {
    for (int32_t i = 0; i < count; ++i) {
      SELFEATURE_t entry;
      if (listVersion == LIST_VERSION_CODES) {
        ERR_PASS(ArchiveReadInt32(&entry.featureType, file));
        entry.featureKind = DEFAULT_KIND;
      } else {
        ERR_PASS(ReadEntry(&entry, file));
      }
      // Checked against both lists, since added is not yet part of the rule. The first entry with
      // given codes wins; a later one is dropped after its bytes are consumed, which keeps the
      // stream at the next entry.
      if (!HasCodes(entries_, entry) && !HasCodes(added, entry)) added.push_back(std::move(entry));
    }
    entries_.reserve(entries_.size() + added.size());  // the moves below cannot fail
  } catch (const std::bad_alloc&) {
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  for (SELFEATURE_t& entry : added) entries_.push_back(std::move(entry));
  return 0;
}

int32_t CSelectionFeaturesRule::CopyFrom(const CSelectionRuleBase* other) {
  if (other == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const auto* rule = dynamic_cast<const CSelectionFeaturesRule*>(other);
  if (rule == nullptr) ERR_RETURN(ERR_FAILED);
  if (rule == this) return 0;
  std::vector<SELFEATURE_t> copies;
  try {
    copies = rule->entries_;
  } catch (const std::bad_alloc&) {
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  for (size_t i = 0; i < copies.size(); ++i) {
    // A trace that could not be copied does not throw, it leaves null. Both lists have the same
    // order, so comparing by index finds a lost trace before the incomplete copies replace the
    // present entries.
    if (rule->entries_[i].trace != nullptr && copies[i].trace == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  // The former entries end up in copies and are freed with their traces on return.
  entries_.swap(copies);
  return 0;
}
