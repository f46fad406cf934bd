#include "tool.h"

#include <algorithm>
#include <cmath>
#include <new>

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

// A zeroed holder, constructed in place (its owner reference is a C++ object).
TOOL_t* NewHolder(int32_t kind) {
  void* block = AllocZeroed(1, sizeof(TOOL_t));
  if (block == nullptr) return nullptr;
  TOOL_t* tool = new (block) TOOL_t{};
  tool->kind = kind;
  return tool;
}

void FreeHolder(TOOL_t* tool) {
  tool->~TOOL_t();
  AllocFree(tool);
}

void FreeRecord(TOOL_t* tool) {
  switch (tool->kind) {
    case TOOLKIND_MILL:
      if (tool->mill != nullptr) MToolFree(&tool->mill);
      break;
    case TOOLKIND_DRILL:
      if (tool->drill != nullptr) DToolFree(&tool->drill);
      break;
    case TOOLKIND_TURN:
      if (tool->turn != nullptr) TToolFree(&tool->turn);
      break;
    case TOOLKIND_SPECIFIC: delete tool->specific; break;
    default: break;
  }
  tool->record = nullptr;
}

// A new zeroed record of type Record filled by copy; -7 or the copy's code.
template <class Record, class Copy>
int32_t CopyRecord(const Record* source, Record** copy, Copy copyFunction) {
  auto* record = static_cast<Record*>(AllocZeroed(1, sizeof(Record)));
  if (record == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  const int32_t status = copyFunction(source, record);
  if (status < 0) {
    AllocFree(record);
    ERR_PASS(status);
  }
  *copy = record;
  return 0;
}

// A knife or a saw copied by its class; any other specific tool gives none.
int32_t CopySpecific(const CSpecificTool* source, CSpecificTool** copy) {
  *copy = nullptr;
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
  if (tool->kind == TOOLKIND_SPECIFIC) return tool->specific->GetId();
  // Every other record begins with its int32 id.
  return *static_cast<const int32_t*>(tool->record);
}

// ---- Tool-list archive ----

bool IsArchived(const TOOL_t* tool) {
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
    default: ERR_PASS(TToolWrite(file, tool->turn)); break;
  }
  return 0;
}

bool PassesFilter(int32_t type, const int32_t* typeFilter, int32_t filterCount) {
  if (typeFilter == nullptr) return true;
  return filterCount > 0 && std::find(typeFilter, typeFilter + filterCount, type) != typeFilter + filterCount;
}

// Wraps a record in a new holder appended to the list; on failure the
// record stays the caller's.
int32_t AppendHolder(int32_t kind, void* record, TOOLNODE_t** list) {
  TOOL_t* tool = nullptr;
  ERR_PASS(ToolCreate(kind, record, &tool, nullptr));
  const int32_t status = ToolListAppend(tool, list);
  if (status < 0) {
    tool->record = nullptr;
    ToolFree(&tool);
    ERR_PASS(status);
  }
  return 0;
}

struct ListFilter {
  const int32_t* types;
  int32_t count;
};

int32_t ReadMillEntry(double version, FILE* file, const ListFilter& filter, TOOLNODE_t** list) {
  MILLTOOL_t* mill = nullptr;
  if (version >= kWideRecordVersion) {
    ERR_PASS(MToolRead(version, file, &mill));
  } else {
    ERR_PASS(MToolReadNarrow(version, file, &mill));
  }
  if (!PassesFilter(mill->type, filter.types, filter.count)) return MToolFree(&mill);
  const int32_t status = AppendHolder(TOOLKIND_MILL, mill, list);
  if (status < 0) {
    MToolFree(&mill);
    ERR_PASS(status);
  }
  return 0;
}

int32_t ReadDrillEntry(double version, FILE* file, const ListFilter& filter, TOOLNODE_t** list) {
  DRILLTOOL_t* drill = nullptr;
  if (version >= kWideRecordVersion) {
    ERR_PASS(DToolRead(version, file, &drill));
  } else {
    ERR_PASS(DToolReadNarrow(version, file, &drill));
  }
  if (!PassesFilter(drill->type, filter.types, filter.count)) return DToolFree(&drill);
  if (version <= kOldDrillTypeVersion) DToolUpgradeOldType(drill);
  const int32_t status = AppendHolder(TOOLKIND_DRILL, drill, list);
  if (status < 0) {
    DToolFree(&drill);
    ERR_PASS(status);
  }
  return 0;
}

int32_t ReadTurnEntry(double version, FILE* file, TOOLNODE_t** list) {
  TURNTOOL_t* turn = nullptr;
  if (version >= kWideRecordVersion) {
    ERR_PASS(TToolRead(version, file, &turn));
  } else {
    ERR_PASS(TToolReadNarrow(version, file, &turn));
  }
  const int32_t status = AppendHolder(TOOLKIND_TURN, turn, list);
  if (status < 0) {
    TToolFree(&turn);
    ERR_PASS(status);
  }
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
    MILLTOOL_t* mill = node->tool;
    AllocFree(node);
    if (mill == nullptr) continue;
    if (!PassesFilter(mill->type, filter.types, filter.count)) {
      MToolFree(&mill);
      continue;
    }
    const int32_t status = AppendHolder(TOOLKIND_MILL, mill, list);
    if (status < 0) {
      MToolFree(&mill);
      ERR_PASS(status);
    }
  }
  return 0;
}

}  // namespace

int32_t ToolCreate(int32_t kind, void* record, TOOL_t** tool, std::shared_ptr<CToolOwner> owner) {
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
  TOOL_t* copy = NewHolder(source->kind);
  if (copy == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  int32_t status = CopyRecordOf(source, copy);
  if (status >= 0 && source->color != nullptr) {
    copy->color = static_cast<COLOR_t*>(AllocBytes(sizeof(COLOR_t)));
    if (copy->color == nullptr) {
      status = ERR_OUT_OF_MEMORY;
      ErrorReport(status, __FILE__, __LINE__);
    } else {
      *copy->color = *source->color;
    }
  }
  if (status < 0) {
    ToolFree(&copy);
    ERR_PASS(status);
  }
  if (KeepsOwner(source->kind)) copy->owner = source->owner;
  copy->feeds = source->feeds;
  *tool = copy;
  return 0;
}

int32_t ToolFree(TOOL_t** tool) {
  if (tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*tool == nullptr) return 0;
  FreeRecord(*tool);
  AllocFree((*tool)->color);
  FreeHolder(*tool);
  *tool = nullptr;
  return 0;
}

int32_t ToolNotifyOwner(const TOOL_t* tool) {
  if (tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!KeepsOwner(tool->kind)) return 0;
  if (std::shared_ptr<CToolOwner> owner = tool->owner.lock()) owner->OnToolChanged();
  return 0;
}

void ToolGetLabel(const TOOL_t* tool, char16_t* text, int32_t textSize) {
  if (text == nullptr || textSize < 1) return;
  text[0] = 0;
  if (tool == nullptr || tool->record == nullptr) return;
  char16_t name[kLabelNameLength + 1];
  const int32_t rpm = LabelRpm(tool->feeds.spindleSpeed);
  const double feed = tool->feeds.cutFeed;
  switch (tool->kind) {
    case TOOLKIND_MILL: {
      const MILLTOOL_t* mill = tool->mill;
      UStrCopyField(name, kLabelNameLength + 1, mill->name);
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
  switch (a->kind) {
    case TOOLKIND_MILL: return MToolIsEqual(a->mill, b->mill);
    case TOOLKIND_DRILL: return DToolIsEqual(a->drill, b->drill);
    case TOOLKIND_TURN: return TToolIsEqual(a->turn, b->turn);
    case TOOLKIND_SPECIFIC:
      if (a->specific == nullptr || b->specific == nullptr) return 0;
      return a->specific->IsEqual(*b->specific) ? 1 : 0;
    default: return 0;
  }
}

int32_t FeedBlockIsEqual(const FEEDPARAMS_t* a, const FEEDPARAMS_t* b) {
  if (TToolFeedBlockIsEqual(a, b) == 0) return 0;
  const bool equal = a->feedFactorPercent == b->feedFactorPercent && a->firstCutPercent == b->firstCutPercent &&
                     a->bottomCutPercent == b->bottomCutPercent;
  return equal ? 1 : 0;
}

int32_t ToolIsProfileShaped(const TOOL_t* tool) {
  if (tool == nullptr) return 0;
  const int32_t code = TypeCodeOf(tool);
  return std::ranges::find(kProfileShapedCodes, code) != std::end(kProfileShapedCodes) ? 1 : 0;
}

int32_t ToolBuildCylinderProfile(double bottom, double radius, double height, TRACE_t** trace) {
  if (trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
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
  ERR_PASS(ToolNodesAppend(tool, &TOOLNODE_t::tool, list));
  return 0;
}

int32_t ToolListFree(TOOLNODE_t** list) {
  // ToolFree passes over a node without a holder.
  return ToolNodesFree(&TOOLNODE_t::tool, ToolFree, list);
}

int32_t ToolListGetMaxId(const TOOLNODE_t* list) {
  return ToolNodesMaxId(list, &TOOLNODE_t::tool,
                        [](const TOOL_t* tool) { return tool->record != nullptr ? RecordIdOf(tool) : -1; });
}

int32_t ToolListWrite(FILE* file, const TOOLNODE_t* list) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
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
  TOOLNODE_t* read = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t status = ReadEntry(version, file, filter, &read);
    if (status < 0) {
      ToolListFree(&read);
      ERR_PASS(status);
    }
  }
  if (read != nullptr) BsListConcat(read, list);
  return 0;
}

int32_t ToolListReadMills(FILE* file, const int32_t* typeFilter, int32_t filterCount, TOOLNODE_t** list) {
  if (list == nullptr || !ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  MILLTOOLNODE_t* mills = nullptr;
  ERR_PASS(MToolListReadNarrow(kMillListVersion, file, &mills));
  TOOLNODE_t* read = nullptr;
  const int32_t status = MoveMills(&mills, ListFilter{typeFilter, filterCount}, &read);
  if (status < 0) {
    MToolListFree(&mills);
    ToolListFree(&read);
    ERR_PASS(status);
  }
  if (read != nullptr) BsListConcat(read, list);
  return 0;
}
