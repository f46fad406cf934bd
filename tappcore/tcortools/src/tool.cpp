/*
 * Makes, copies, compares, labels and frees tool holders, and reads and writes lists of them. A
 * holder's kind tells which member of its record union is valid, so the functions switch on it and
 * call that kind's own routine. Ownership moves from the record to a holder and from the holder to
 * a list, and a smart pointer lets go only after the next step has succeeded. The list readers
 * gather into a local list and join it to the caller's at the end, so a failure part way leaves
 * the caller's list as it was.
 */
#include "tool.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "alloc.h"
#include "archive.h"
#include "dtool.h"
#include "dtoolarchive.h"
#include "error.h"
#include "knifetool.h"
#include "mathutil.h"
#include "mtool.h"
#include "mtoolarchive.h"
#include "sawtool.h"
#include "toolnodes.h"
#include "tooloutline.h"
#include "ttool.h"
#include "ttoolarchive.h"
#include "ustr.h"

namespace {

constexpr int32_t kLabelNameLength = 15;
constexpr double kSmallestCylinder = 1e-14;
// From this archive version on lists hold the 16-bit records.
constexpr double kWideRecordVersion = 6.0;
// Drills of archives up to this version may carry the old type codes.
constexpr double kOldDrillTypeVersion = 4.0;
constexpr double kMillListVersion = 2.0;
constexpr int32_t kProfileShapedCodes[] = {9, 10, 11, 12, 15, 52};

bool KeepsOwner(int32_t kind) { return kind != TOOLKIND_TURN; }

// A new holder, constructed in the core allocator's memory.
TOOL_t* NewHolder(int32_t kind) {
  void* block = AllocZeroed(1, sizeof(TOOL_t));
  if (block == nullptr) return nullptr;
  // Placement new applies the member defaults and starts the weak pointer inside the raw block.
  // ToolFree mirrors this with a direct destructor call and AllocFree; a plain delete would not
  // match the allocator.
  TOOL_t* tool = new (block) TOOL_t;
  tool->kind = kind;
  return tool;
}

// A new zeroed record of type Record filled by copy; -7 or the copy's code.
template <class Record, class Copy>
int32_t CopyRecord(const Record* source, Record** copy, Copy copyFunction) {
  AllocPtr<Record> record(static_cast<Record*>(AllocZeroed(1, sizeof(Record))));
  if (record == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  // The out pointer is set only once the copy has succeeded. After a failure the new holder's
  // record is still null, and its destructor passes over it.
  ERR_PASS(copyFunction(source, record.get()));
  *copy = record.release();
  return 0;
}

// A knife or a saw copied by its class; any other specific tool gives none.
int32_t CopySpecific(const CSpecificTool* source, CSpecificTool** copy) {
  *copy = nullptr;
  // These copies come from new and not from the core allocator, because the holder's destructor
  // ends a specific tool with delete.
  if (const auto* knife = dynamic_cast<const CKnifeTool*>(source)) {
    *copy = new (std::nothrow) CKnifeTool(*knife);
  } else if (const auto* saw = dynamic_cast<const CSawTool*>(source)) {
    *copy = new (std::nothrow) CSawTool(*saw);
  } else {
    return 0;
  }
  if (*copy == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  return 0;
}

int32_t CopyRecordOf(const TOOL_t* source, TOOL_t* copy) {
  // A holder without a record is copied as one without a record; this is not an error.
  if (source->record == nullptr) return 0;
  switch (source->kind) {
    case TOOLKIND_MILL: ERR_PASS(CopyRecord(source->mill, &copy->mill, MToolCopy)); break;
    case TOOLKIND_DRILL: ERR_PASS(CopyRecord(source->drill, &copy->drill, DToolCopy)); break;
    case TOOLKIND_TURN: ERR_PASS(CopyRecord(source->turn, &copy->turn, TToolCopy)); break;
    case TOOLKIND_SPECIFIC: ERR_PASS(CopySpecific(source->specific, &copy->specific)); break;
    default: break;
  }
  return 0;
}

// RPM as the label shows it: toward zero, held in the int32 range.
int32_t LabelRpm(double spindleSpeed) { return MathTruncateToInt(spindleSpeed); }

int32_t TypeCodeOf(const TOOL_t* tool) {
  // The -1 for a missing record matches none of the codes in kProfileShapedCodes, so
  // ToolIsProfileShaped needs no test of its own.
  if (tool->record == nullptr) return -1;
  switch (tool->kind) {
    case TOOLKIND_MILL: return tool->mill->type;
    case TOOLKIND_DRILL: return tool->drill->type;
    case TOOLKIND_TURN: return tool->turn->insertCode;
    case TOOLKIND_SPECIFIC: return tool->specific->GetTypeCode();
    default: return -1;
  }
}

int32_t RecordIdOf(const TOOL_t* tool) {
  // A specific tool is a class with virtual functions, so its id cannot be taken from its first
  // bytes as below. The caller must have checked that the record is not null.
  if (tool->kind == TOOLKIND_SPECIFIC) return tool->specific->GetId();
  // Every other record begins with its int32 id.
  return *static_cast<const int32_t*>(tool->record);
}

// ---- Tool-list archive ----

bool IsArchived(const TOOL_t* tool) {
  // CountArchived and ToolListWrite both rely on this test. If they used different ones, the
  // stored count would not match the entries that follow it.
  return tool != nullptr && tool->record != nullptr && tool->kind >= TOOLKIND_MILL && tool->kind <= TOOLKIND_TURN;
}

int32_t CountArchived(const TOOLNODE_t* list) {
  int32_t count = 0;
  TraceListForEach(const_cast<TOOLNODE_t*>(list), [&](TOOLNODE_t* node) {
    if (IsArchived(node->tool)) ++count;
  });
  return count;
}

int32_t WriteEntry(FILE* file, const TOOL_t* tool) {
  ERR_PASS(ArchiveWriteInt32(tool->kind, file));
  switch (tool->kind) {
    case TOOLKIND_MILL: ERR_PASS(MToolWrite(file, tool->mill)); break;
    case TOOLKIND_DRILL: ERR_PASS(DToolWrite(file, tool->drill)); break;
    // The default branch stands for turning tools alone. It relies on the caller having applied
    // IsArchived, since a specific tool would otherwise be written as a turning record.
    default: ERR_PASS(TToolWrite(file, tool->turn)); break;
  }
  return 0;
}

bool PassesFilter(int32_t type, const int32_t* typeFilter, int32_t filterCount) {
  // A null filter and an empty one are opposites: null keeps every type, a count of 0 keeps none.
  // With the values {1, 3} and a count of 1, only type 1 passes.
  if (typeFilter == nullptr) return true;
  return filterCount > 0 && std::find(typeFilter, typeFilter + filterCount, type) != typeFilter + filterCount;
}

// Wraps the record in a new holder appended to the list; on failure the
// record is freed.
template <class RecordPtr>
int32_t AppendHolder(int32_t kind, RecordPtr record, TOOLNODE_t** list) {
  ToolPtr tool;
  // The record pointer still owns the record during this call, because ToolCreate leaves it with
  // the caller on failure. Releasing it earlier would leak it.
  ERR_PASS(ToolCreate(kind, record.get(), OwnedOut(tool), nullptr));
  (void)record.release();  // the holder's now
  // From here the holder alone frees the record, so a failed append frees both exactly once.
  ERR_PASS(ToolListAppend(tool.get(), list));
  (void)tool.release();  // the list's now
  return 0;
}

struct ListFilter {
  const int32_t* types;
  int32_t count;
};

// A record of the archive version: 16-bit texts from kWideRecordVersion on,
// 8-bit ones before.
template <auto ReadWide, auto ReadNarrow, class RecordPtr>
int32_t ReadRecord(double version, FILE* file, RecordPtr* record) {
  // The limit itself is wide: version 6.0 takes the 16-bit reader, 5.9 the 8-bit one.
  if (version >= kWideRecordVersion) {
    ERR_PASS(ReadWide(version, file, OwnedOut(*record)));
  } else {
    ERR_PASS(ReadNarrow(version, file, OwnedOut(*record)));
  }
  return 0;
}

int32_t ReadMillEntry(double version, FILE* file, const ListFilter& filter, TOOLNODE_t** list) {
  MillToolPtr mill;
  ERR_PASS((ReadRecord<MToolRead, MToolReadNarrow>(version, file, &mill)));
  // The filter can act only after the whole record is read, since reading is what moves the file
  // on to the next entry. A rejected mill is freed by its pointer on return.
  if (!PassesFilter(mill->type, filter.types, filter.count)) return 0;
  ERR_PASS(AppendHolder(TOOLKIND_MILL, std::move(mill), list));
  return 0;
}

int32_t ReadDrillEntry(double version, FILE* file, const ListFilter& filter, TOOLNODE_t** list) {
  DrillToolPtr drill;
  ERR_PASS((ReadRecord<DToolRead, DToolReadNarrow>(version, file, &drill)));
  if (!PassesFilter(drill->type, filter.types, filter.count)) return 0;
  if (version <= kOldDrillTypeVersion) DToolUpgradeOldType(drill.get());
  ERR_PASS(AppendHolder(TOOLKIND_DRILL, std::move(drill), list));
  return 0;
}

int32_t ReadTurnEntry(double version, FILE* file, TOOLNODE_t** list) {
  TurnToolPtr turn;
  ERR_PASS((ReadRecord<TToolRead, TToolReadNarrow>(version, file, &turn)));
  ERR_PASS(AppendHolder(TOOLKIND_TURN, std::move(turn), list));
  return 0;
}

int32_t ReadEntry(double version, FILE* file, const ListFilter& filter, TOOLNODE_t** list) {
  int32_t kind = 0;
  ERR_PASS(ArchiveReadListCount(&kind, file));
  switch (kind) {
    case TOOLKIND_MILL: ERR_PASS(ReadMillEntry(version, file, filter, list)); break;
    case TOOLKIND_DRILL: ERR_PASS(ReadDrillEntry(version, file, filter, list)); break;
    case TOOLKIND_TURN: ERR_PASS(ReadTurnEntry(version, file, list)); break;
    default:
      // The record's length is unknown: every later entry would be read
      // from the wrong bytes.
      ERR_RETURN(ERR_BINARY_READ);
  }
  return 0;
}

// Moves the mills of a mill list into holders appended to *list, emptying
// the mill list node by node.
int32_t MoveMills(MILLTOOLNODE_t** mills, const ListFilter& filter, TOOLNODE_t** list) {
  while (*mills != nullptr) {
    MILLTOOLNODE_t* node = nullptr;
    BsListPopFirst(mills, &node);
    // The tool is taken out of the node before the node is freed. If an append fails, this mill is
    // freed here or with its holder, and those not yet popped stay in *mills for the caller to
    // free.
    MillToolPtr mill(node->tool);
    AllocFree(node);
    if (mill == nullptr || !PassesFilter(mill->type, filter.types, filter.count)) continue;
    ERR_PASS(AppendHolder(TOOLKIND_MILL, std::move(mill), list));
  }
  return 0;
}

}  // namespace

int32_t ToolCreate(int32_t kind, void* record, TOOL_t** tool, std::shared_ptr<CToolOwner> owner) {
  // The unsigned cast lets one comparison cover both ends of the range: a kind of -1 becomes
  // 4294967295 and is refused like 4.
  if (static_cast<uint32_t>(kind) >= TOOLKIND_COUNT || tool == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  if (record == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  TOOL_t* holder = NewHolder(kind);
  if (holder == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  holder->record = record;
  if (KeepsOwner(kind)) holder->owner = owner;
  *tool = holder;
  return 0;
}

int32_t ToolCopy(const TOOL_t* source, TOOL_t** tool) {
  if (source == nullptr || tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The smart pointer holds the half-built copy, so each early return below also frees the record
  // and colour copied so far.
  ToolPtr copy(NewHolder(source->kind));
  if (copy == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  ERR_PASS(CopyRecordOf(source, copy.get()));
  if (source->color != nullptr) {
    copy->color = static_cast<COLOR_t*>(AllocBytes(sizeof(COLOR_t)));
    if (copy->color == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
    *copy->color = *source->color;
  }
  if (KeepsOwner(source->kind)) copy->owner = source->owner;
  copy->feeds = source->feeds;
  copy->stamp = source->stamp;
  *tool = copy.release();
  return 0;
}

TOOL_t::~TOOL_t() {
  if (record != nullptr) {
    // The union members share one address, so the record may be freed only through the member that
    // kind names. Changing kind on a holder that has a record would free it with the wrong
    // routine.
    switch (kind) {
      case TOOLKIND_MILL: MToolFree(&mill); break;
      case TOOLKIND_DRILL: DToolFree(&drill); break;
      case TOOLKIND_TURN: TToolFree(&turn); break;
      case TOOLKIND_SPECIFIC: delete specific; break;
      default: break;
    }
  }
  AllocFree(color);
}

int32_t ToolFree(TOOL_t** tool) {
  if (tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*tool == nullptr) return 0;
  (*tool)->~TOOL_t();
  AllocFree(*tool);
  *tool = nullptr;
  return 0;
}

int32_t ToolNotifyOwner(const TOOL_t* tool) {
  if (tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!KeepsOwner(tool->kind)) return 0;
  // Locking keeps the owner alive while OnToolChanged runs, even if its last other reference goes
  // away meanwhile. An owner that is already gone is passed over and the result is still 0.
  if (std::shared_ptr<CToolOwner> owner = tool->owner.lock()) owner->OnToolChanged();
  return 0;
}

void ToolGetLabel(const TOOL_t* tool, char16_t* text, int32_t textSize) {
  if (text == nullptr || textSize < 1) return;
  // The text is emptied before the tool is looked at, so the early return and the kinds without a
  // label leave a valid empty string.
  text[0] = 0;
  if (tool == nullptr || tool->record == nullptr) return;
  char16_t name[kLabelNameLength + 1];
  const int32_t rpm = LabelRpm(tool->feeds.spindleSpeed);
  const double feed = tool->feeds.cutFeed;
  switch (tool->kind) {
    case TOOLKIND_MILL: {
      const MILLTOOL_t* mill = tool->mill;
      UStrCopyField(name, kLabelNameLength + 1, mill->name);
      // The record stores a radius and the label shows a diameter, so a radius of 6 prints as
      // 12.000. A spindle speed of 11999.9 prints as 11999, because it is cut and not rounded.
      UStrPrintf(text, textSize, u"%s | #%d | Dia:%.3f, CRad:%.3f, Taper:%.1f deg | RPM: %d | F: %.1f", name,
                 mill->number, 2 * mill->radius, mill->cornerRadius, mill->taperAngle, rpm, feed);
      break;
    }
    case TOOLKIND_DRILL: {
      const DRILLTOOL_t* drill = tool->drill;
      UStrCopyField(name, kLabelNameLength + 1, drill->name);
      UStrPrintf(text, textSize, u"%s | #%d | Dia:%.3f, Tip Angle:%.1f deg | RPM: %d | F: %.1f", name, drill->number,
                 2 * drill->radius, drill->tipAngle, rpm, feed);
      break;
    }
    case TOOLKIND_TURN: {
      const TURNTOOL_t* turn = tool->turn;
      UStrCopyField(name, kLabelNameLength + 1, turn->name);
      UStrPrintf(text, textSize, u"%s | #%d | Rad:%.3f, Tip Angle:%.1f deg | RPM: %d | F: %.1f", name, turn->number,
                 turn->noseRadius, turn->insertAngle, rpm, feed);
      break;
    }
    default: break;
  }
}

int32_t ToolGetCoolant(const TOOL_t* tool) {
  if (tool == nullptr || tool->record == nullptr) return 0;
  switch (tool->kind) {
    case TOOLKIND_MILL: return tool->mill->coolant;
    case TOOLKIND_DRILL: return tool->drill->coolant;
    case TOOLKIND_TURN: return tool->turn->coolant;
    case TOOLKIND_SPECIFIC: return tool->specific->GetCoolant();
    default: return 0;
  }
}

int32_t ToolIsEqual(const TOOL_t* a, const TOOL_t* b) {
  if (a == nullptr || b == nullptr || a->kind != b->kind) return 0;
  // Only the records are compared. Two holders with different feeds, colours, owners or stamps can
  // still be equal.
  switch (a->kind) {
    case TOOLKIND_MILL: return MToolIsEqual(a->mill, b->mill);
    case TOOLKIND_DRILL: return DToolIsEqual(a->drill, b->drill);
    case TOOLKIND_TURN: return TToolIsEqual(a->turn, b->turn);
    case TOOLKIND_SPECIFIC:
      // IsEqual is called on one object and takes the other by reference, so both must exist
      // before the call.
      if (a->specific == nullptr || b->specific == nullptr) return 0;
      return a->specific->IsEqual(*b->specific) ? 1 : 0;
    default: return 0;
  }
}

int32_t FeedBlockIsEqual(const FEEDPARAMS_t* a, const FEEDPARAMS_t* b) {
  // This test has to come first: it answers 0 for a null block, and the comparison below reads
  // through both pointers.
  if (TToolFeedBlockIsEqual(a, b) == 0) return 0;
  const bool equal = a->feedFactorPercent == b->feedFactorPercent && a->firstCutPercent == b->firstCutPercent &&
                     a->bottomCutPercent == b->bottomCutPercent;
  return equal ? 1 : 0;
}

int32_t ToolIsProfileShaped(const TOOL_t* tool) {
  if (tool == nullptr) return 0;
  // The code is looked up without regard to the kind, so a drill of type 9 counts just as a mill
  // of type 9 does.
  const int32_t code = TypeCodeOf(tool);
  return std::ranges::find(kProfileShapedCodes, code) != std::end(kProfileShapedCodes) ? 1 : 0;
}

int32_t ToolBuildCylinderProfile(double bottom, double radius, double height, TRACE_t** trace) {
  if (trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A size that is too small, zero or negative is a success with a null trace, so callers must
  // check the trace as well as the code. Otherwise a bottom of 10 and a height of 25 give a
  // cylinder from 10 to 35.
  if (radius < kSmallestCylinder || height < kSmallestCylinder) {
    *trace = nullptr;
    return 0;
  }
  TOOLOUTLINE_t outline{};
  ToolOutlineAddCylinder(&outline, bottom + height, bottom, radius);
  ERR_PASS(ToolOutlineToTrace(&outline, trace));
  return 0;
}

int32_t ToolListAppend(TOOL_t* tool, TOOLNODE_t** list) {
  // The member pointer tells the shared node helpers which field of the node holds the tool; the
  // free and largest-id functions pass it too.
  ERR_PASS(ToolNodesAppend(tool, &TOOLNODE_t::tool, list));
  return 0;
}

int32_t ToolListFree(TOOLNODE_t** list) {
  // ToolFree passes over a node without a holder.
  return ToolNodesFree(&TOOLNODE_t::tool, ToolFree, list);
}

int32_t ToolListGetMaxId(const TOOLNODE_t* list) {
  // RecordIdOf reads through the record, so a holder without one has to be answered here with -1.
  return ToolNodesMaxId(list, &TOOLNODE_t::tool,
                        [](const TOOL_t* tool) { return tool->record != nullptr ? RecordIdOf(tool) : -1; });
}

int32_t ToolListWrite(FILE* file, const TOOLNODE_t* list) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The count covers only what will be written: a list of a mill, a saw and a drill stores 2,
  // followed by the mill and the drill.
  ERR_PASS(ArchiveWriteInt32(CountArchived(list), file));
  ERR_PASS(TraceListForEach(const_cast<TOOLNODE_t*>(list), [&](TOOLNODE_t* node) -> int32_t {
    if (IsArchived(node->tool)) ERR_PASS(WriteEntry(file, node->tool));
    return 0;
  }));
  return 0;
}

int32_t ToolListRead(double version, FILE* file, const int32_t* typeFilter, int32_t filterCount, TOOLNODE_t** list) {
  if (list == nullptr || !ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t count = 0;
  ERR_PASS(ArchiveReadListCount(&count, file));
  const ListFilter filter{typeFilter, filterCount};
  ToolListPtr read;
  // The count is that of the stored entries, not of the kept ones. With 5 entries of which the
  // filter rejects 2, all 5 are read and 3 are appended.
  for (int32_t i = 0; i < count; ++i) ERR_PASS(ReadEntry(version, file, filter, OwnedOut(read)));
  if (read != nullptr) BsListConcat(read.release(), list);
  return 0;
}

int32_t ToolListReadMills(FILE* file, const int32_t* typeFilter, int32_t filterCount, TOOLNODE_t** list) {
  if (list == nullptr || !ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  MillToolListPtr mills;
  ERR_PASS(MToolListReadNarrow(kMillListVersion, file, OwnedOut(mills)));
  ToolListPtr read;
  // During the move the mills are split between two lists, and each has its own smart pointer. A
  // failure therefore frees both the mills already in holders and those still waiting.
  ERR_PASS(MoveMills(OwnedOut(mills), ListFilter{typeFilter, filterCount}, OwnedOut(read)));
  // The local list is still null when the file held no mills or the filter rejected them all; the
  // caller's list then stays as it is.
  if (read != nullptr) BsListConcat(read.release(), list);
  return 0;
}
