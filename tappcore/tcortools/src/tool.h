// The tool holder: one record naming the kind of a cutting tool, owning the
// kind's own record (mill, drill, turning insert or specific tool), carrying
// the tool's feeds and speeds and its display colour, and keeping a weak
// reference to the object that owns the tool. Operations, toolpath headers
// and the simulation hand tools around as holders.
//
// Tool lists are node lists of holders; their archive is an int32 count and
// one kind-tagged record per mill, drill or turning tool:
//   int32 count, then per tool: int32 kind (0 mill, 1 drill, 2 turning) and
//   the kind's record (mtoolarchive.h, dtoolarchive.h, ttoolarchive.h).
// Colours, feeds and owners are not part of it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "bslist.h"
#include "color.h"
#include "feedparams.h"
#include "owned.h"
#include "toolowner.h"
#include "trace.h"

struct MILLTOOL_t;
struct DRILLTOOL_t;
struct TURNTOOL_t;
class CSpecificTool;

enum ToolKind : int32_t {
  TOOLKIND_MILL = 0,      // MILLTOOL_t
  TOOLKIND_DRILL = 1,     // DRILLTOOL_t
  TOOLKIND_TURN = 2,      // TURNTOOL_t
  TOOLKIND_SPECIFIC = 3,  // CSpecificTool: a CKnifeTool or a CSawTool
};
inline constexpr int32_t TOOLKIND_COUNT = 4;

// A holder lives in core-allocator memory: ToolCreate and ToolCopy make it,
// ToolFree alone ends it, and its destructor releases all it owns: the
// record by kind, the colour and the owner reference.
struct TOOL_t {
  TOOL_t() = default;
  ~TOOL_t();
  TOOL_t(const TOOL_t&) = delete;
  TOOL_t& operator=(const TOOL_t&) = delete;

  int32_t kind = TOOLKIND_MILL;  // ToolKind
  // Never keeps the owner alive; empty for turning tools and without an owner.
  std::weak_ptr<CToolOwner> owner;
  union {  // owned, by kind
    void* record = nullptr;
    MILLTOOL_t* mill;
    DRILLTOOL_t* drill;
    TURNTOOL_t* turn;
    CSpecificTool* specific;
  };
  FEEDPARAMS_t feeds{};      // the tool's default feeds and speeds
  // The holder's change stamp (UidGetNext), raised by whoever edits the
  // holder; operations compare it with their own stamps. Copies keep it.
  int32_t stamp = 0;
  COLOR_t* color = nullptr;  // owned, may be null: a separate 3-byte block
};

// A node of a tool list; the list owns its holders.
struct TOOLNODE_t : BSNODE_t {
  TOOL_t* tool;
};

// *tool = a new holder taking over record, with zero feeds and no colour;
// kinds 0, 1 and 3 keep a weak reference to a non-null owner. 0; -2 a kind
// outside 0..3 or a null out pointer; -9 null record; -7 (*tool untouched,
// the record stays the caller's).
[[nodiscard]] int32_t ToolCreate(int32_t kind, void* record, TOOL_t** tool, std::shared_ptr<CToolOwner> owner);
// *tool = a copy: a new record of the source's (MToolCopy, DToolCopy,
// TToolCopy, or a knife or saw copied by its class; another specific tool
// gives no record), the feeds, a new colour of the same bytes, and for
// kinds 0, 1 and 3 the source's owner reference. 0; -2 null source or out
// pointer; -7 with nothing handed out.
[[nodiscard]] int32_t ToolCopy(const TOOL_t* source, TOOL_t** tool);
// Frees the record by kind, the colour, the owner reference and the holder;
// *tool becomes null. 0 (also for a null *tool); -2 null address.
int32_t ToolFree(TOOL_t** tool);
using ToolPtr = Owned<TOOL_t, ToolFree>;
// Tells a live owner of a mill, drill or specific tool that the tool
// changed (the owner is held only during the call). 0; -2 null tool.
[[nodiscard]] int32_t ToolNotifyOwner(const TOOL_t* tool);
// A one-line label into text (textSize units, cut to fit): the name cut to
// 15 characters, the number, the sizes, RPM (spindleSpeed toward zero,
// held in the int32 range) and F (cutFeed), e.g.
//   "FlatEndMill-12m | #4 | Dia:12.000, CRad:0.000, Taper:0.0 deg | RPM: 12000 | F: 300.0"
// Drills show "Dia:%.3f, Tip Angle:%.1f deg", turning tools "Rad:%.3f, Tip
// Angle:%.1f deg" (nose radius, insert angle). Empty for a null tool, a
// missing record and specific tools; nothing for a null text or textSize < 1.
void ToolGetLabel(const TOOL_t* tool, char16_t* text, int32_t textSize);
// The record's coolant mode; 0 for a null tool, a missing record or an unknown kind.
int32_t ToolGetCoolant(const TOOL_t* tool);
// 0 for different kinds or a null tool; else the kind's equality
// (MToolIsEqual, DToolIsEqual, TToolIsEqual, CSpecificTool::IsEqual).
int32_t ToolIsEqual(const TOOL_t* a, const TOOL_t* b);
// 1 when spindleSpeed, the seven feeds, the three flags after them,
// spindleCcw and the three percentages are exactly equal; 0 otherwise or
// for null. maxSpindleSpeed and coolant are not compared.
int32_t FeedBlockIsEqual(const FEEDPARAMS_t* a, const FEEDPARAMS_t* b);
// 1 when the record's type code (mill type, drill type, insert code or the
// specific tool's code) is 9, 10, 11, 12, 15 or 52; else 0.
int32_t ToolIsProfileShaped(const TOOL_t* tool);
// *trace = the outline of a cylinder of radius r from bottom up to bottom +
// height (tooloutline.h conventions: six vertices); null when r or height
// is below 1e-14. 0; -2 null trace pointer; -7.
[[nodiscard]] int32_t ToolBuildCylinderProfile(double bottom, double radius, double height, TRACE_t** trace);

// ---- Lists ---------------------------------------------------------------------------

// Appends a new node holding tool (owned by the list from then on).
// 0; -2 null tool or list pointer; -7 (the tool stays the caller's).
[[nodiscard]] int32_t ToolListAppend(TOOL_t* tool, TOOLNODE_t** list);
// Frees every node's holder (nodes without one are passed over) and the
// nodes; *list becomes null. 0.
int32_t ToolListFree(TOOLNODE_t** list);
using ToolListPtr = Owned<TOOLNODE_t, ToolListFree>;
// The largest record id of the list; -1 for an empty list.
int32_t ToolListGetMaxId(const TOOLNODE_t* list);
// Writes the count of the mill, drill and turning tools that hold a record
// and each of them in list order; specific tools are not written. 0; -2
// null file; -17 short write of the count or a kind; the record writers' codes.
[[nodiscard]] int32_t ToolListWrite(FILE* file, const TOOLNODE_t* list);
// Reads a tool list of the archive version: from version 6 on the 16-bit
// records (MToolRead, DToolRead, TToolRead), below it the 8-bit ones
// (MToolReadNarrow, DToolReadNarrow with DToolUpgradeOldType for versions up
// to 4, TToolReadNarrow). With a typeFilter a mill or drill is kept only
// when filterCount > 0 and its type is one of the first filterCount values;
// turning tools are always kept. Kept tools are appended to *list in new
// holders (no feeds, colour or owner). A count below 1 reads nothing.
// 0; -2 null file or list pointer; -17 short read of the count or a kind;
// -18 an unknown kind; -7; the record readers' codes. On failure nothing is
// appended and what was read is freed.
[[nodiscard]] int32_t ToolListRead(double version, FILE* file, const int32_t* typeFilter, int32_t filterCount,
                                   TOOLNODE_t** list);
// Reads a mill list (MToolListReadNarrow at archive version 2.0) and
// appends its tools, filtered as ToolListRead filters, in holders of kind 0
// to *list. 0; -2 null file or list pointer; -7; the mill list reader's
// codes. On failure nothing is appended and what was read is freed.
[[nodiscard]] int32_t ToolListReadMills(FILE* file, const int32_t* typeFilter, int32_t filterCount, TOOLNODE_t** list);
