#include "clsinstance.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "clsquery.h"
#include "clssplit.h"
#include "error.h"

namespace {

constexpr int32_t CODE_TRANSFER = 100;
constexpr int32_t CODE_ENGAGE = 98;
constexpr int32_t CODE_CUT = 101;
constexpr int32_t CODE_RETRACT = 115;
constexpr int32_t CODE_ZLEVEL = 201;

bool IsLinkable(const CLSToolOp_t* record) {
  return (record->type == CLS_GOTO || record->type == CLS_GOTOAXIS) && record->payload != nullptr;
}

// A copy of a GOTO (or GOTO with axis) at point, the tool axis kept.
int32_t AppendPositionAt(const CLSToolOp_t* record, const POINT3_t& point, CLS_t* toolpath, CLSToolOp_t** list) {
  CLSToolOp_t* copy = nullptr;
  ERR_PASS(ClsCloneRecord(record, toolpath, &copy));
  *ClsPositionPoint(copy) = point;
  BsListAppend(copy, list);
  return 0;
}

// TRANSFER to above, ENGAGE down to point, CUT at point.
int32_t AppendEntry(const CLSToolOp_t* record, const POINT3_t& point, double aboveZ, CLS_t* toolpath,
                    CLSToolOp_t** list) {
  ERR_PASS(ClsListAppendColor(CODE_TRANSFER, toolpath, list));
  ERR_PASS(AppendPositionAt(record, {point.x, point.y, aboveZ}, toolpath, list));
  ERR_PASS(ClsListAppendColor(CODE_ENGAGE, toolpath, list));
  ERR_PASS(AppendPositionAt(record, point, toolpath, list));
  ERR_PASS(ClsListAppendColor(CODE_CUT, toolpath, list));
  ERR_PASS(AppendPositionAt(record, point, toolpath, list));
  return 0;
}

int32_t AppendText(const char16_t* params, CLS_t* toolpath, CLSToolOp_t** list) {
  CLSToolOp_t* text = nullptr;
  ERR_PASS(ClsAllocTextRecord(u"PPRINT", params, toolpath, &text));
  BsListAppend(text, list);
  return 0;
}

std::u16string InstanceText(int32_t number) {
  const std::string digits = std::to_string(number);
  return u"INSTANCE # " + std::u16string(digits.begin(), digits.end());
}

// How a copy is entered: the entry height from the shifted point's Z.
struct Entry {
  double clearance;
  bool keepHigher;  // Z copies: never below the point itself
  double Above(double z) const { return keepHigher ? std::max(clearance, z) : clearance; }
};

// One copy of first..last shifted by shift onto list, its first GOTO (or
// GOTO with axis) replaced by the entry link when entry is given.
int32_t AppendCopy(const CLSToolOp_t* first, const CLSToolOp_t* last, const POINT3_t& shift, const Entry* entry,
                   CLS_t* toolpath, CLSToolOp_t** list) {
  bool entered = entry == nullptr;
  for (const CLSToolOp_t* record = first;; record = BsListNext(record)) {
    if (!entered && IsLinkable(record)) {
      const POINT3_t point = MathAdd(*ClsPositionPoint(record), shift);
      ERR_PASS(AppendEntry(record, point, entry->Above(point.z), toolpath, list));
      entered = true;
    } else {
      CLSToolOp_t* copy = nullptr;
      ERR_PASS(ClsCopyRecordShifted(record, shift, toolpath, &copy));
      BsListAppend(copy, list);
    }
    if (record == last) return 0;
  }
}

// RETRACT to the clearance above the last position written, then TRANSFER.
int32_t AppendExit(double clearance, CLS_t* toolpath, CLSToolOp_t** list) {
  const CLSToolOp_t* last = BsListPrev(*list);
  if (!IsLinkable(last)) return 0;
  const POINT3_t point = *ClsPositionPoint(last);
  ERR_PASS(ClsListAppendColor(CODE_RETRACT, toolpath, list));
  ERR_PASS(AppendPositionAt(last, {point.x, point.y, std::max(clearance, point.z)}, toolpath, list));
  ERR_PASS(ClsListAppendColor(CODE_TRANSFER, toolpath, list));
  return 0;
}

int32_t GridCopy(double clearance, int32_t plain, int32_t columns, int32_t c, int32_t r, double dx, double dy,
                 CLS_t* toolpath, const CLSToolOp_t* first, const CLSToolOp_t* last, CLSToolOp_t** list) {
  const POINT3_t shift{c * dx, r * dy, 0};
  if (plain != 0) return AppendCopy(first, last, shift, nullptr, toolpath, list);
  ERR_PASS(AppendText(InstanceText(columns * r + c + 1).c_str(), toolpath, list));
  const Entry entry{clearance, false};
  ERR_PASS(AppendCopy(first, last, shift, &entry, toolpath, list));
  return 0;
}

int32_t GridCopies(double clearance, int32_t plain, int32_t columns, int32_t rows, double dx, double dy,
                   CLS_t* toolpath, const CLSToolOp_t* first, const CLSToolOp_t* last, CLSToolOp_t** list) {
  const int32_t outer = plain != 0 ? columns : rows;
  const int32_t inner = plain != 0 ? rows : columns;
  for (int32_t i = 0; i < outer; ++i) {
    for (int32_t j = 0; j < inner; ++j) {
      if (i == 0 && j == 0) continue;
      const int32_t c = plain != 0 ? i : j;
      const int32_t r = plain != 0 ? j : i;
      ERR_PASS(GridCopy(clearance, plain, columns, c, r, dx, dy, toolpath, first, last, list));
    }
  }
  return 0;
}

// Marks the section: "Z INSTANCE" and a ZLEVEL marker after anchor; *text gets the text record.
int32_t MarkSection(CLSToolOp_t* anchor, CLS_t* toolpath, CLSToolOp_t** text) {
  CLSToolOp_t* marker = nullptr;
  ERR_PASS(ClsAllocRecord(CLS_COLOR, toolpath, &marker));
  ClsRecordSetColorCode(marker, CODE_ZLEVEL);
  const int32_t result = ClsAllocTextRecord(u"PPRINT", u"Z INSTANCE", toolpath, text);
  if (result < 0) {
    ClsFreeRecord(&marker);
    ERR_RETURN(result);
  }
  CLSToolOp_t* after = anchor;
  BsListInsertAfter(*text, &after);
  after = *text;
  BsListInsertAfter(marker, &after);
  return 0;
}

int32_t ZCopies(double clearance, int32_t levels, double step, CLS_t* toolpath, const CLSToolOp_t* first,
                const CLSToolOp_t* last, CLSToolOp_t** list) {
  const bool down = !(step < 0);
  const Entry entry{clearance, true};
  for (int32_t i = 1; i < levels; ++i) {
    const int32_t u = down ? levels - i : i;
    ERR_PASS(AppendCopy(first, last, {0, 0, u * step}, &entry, toolpath, list));
    ERR_PASS(AppendExit(clearance, toolpath, list));
  }
  return 0;
}

// True when record lies after anchor on the toolpath's ring.
bool Precedes(const CLSToolOp_t* anchor, const CLSToolOp_t* record, const CLS_t* toolpath) {
  for (const CLSToolOp_t* r = BsListNext(anchor); r != toolpath->records; r = BsListNext(r)) {
    if (r == record) return true;
  }
  return false;
}

}  // namespace

int32_t ClsInstanceGrid(double clearance, int32_t plain, int32_t columns, int32_t rows, double dx, double dy,
                        CLS_t* toolpath) {
  if (toolpath == nullptr) return 0;
  CLSToolOp_t* first = ClsFirstPositionRecord(toolpath);
  CLSToolOp_t* last = ClsLastPositionRecord(toolpath);
  if (first == nullptr || last == nullptr) ERR_RETURN(-2);
  CLSToolOp_t* copies = nullptr;
  const int32_t result = GridCopies(clearance, plain, columns, rows, dx, dy, toolpath, first, last, &copies);
  if (result < 0) {
    ClsFreeRing(&copies);
    ERR_RETURN(result);
  }
  // Between the section and its tail.
  BsListInsertListAfter(copies, &last);
  return 0;
}

int32_t ClsInstanceZLevels(double clearance, int32_t levels, double step, CLS_t* toolpath) {
  if (toolpath == nullptr) return 0;
  CLSToolOp_t* start = ClsFindMotionStart(toolpath);
  CLSToolOp_t* first = ClsFirstPositionRecord(toolpath);
  CLSToolOp_t* last = ClsLastPositionRecord(toolpath);
  if (start == nullptr || first == nullptr || last == nullptr || levels < 1) ERR_RETURN(-2);
  // The marks go after the record that follows MOTION/START, or after
  // MOTION/START itself when that record is already a position; the section
  // must then hold every position.
  CLSToolOp_t* anchor = BsListNext(start);
  if (anchor == toolpath->records || ClsIsPositionRecord(anchor)) anchor = start;
  if (!Precedes(anchor, first, toolpath)) ERR_RETURN(-2);
  CLSToolOp_t* text = nullptr;
  ERR_PASS(MarkSection(anchor, toolpath, &text));
  CLSToolOp_t* copies = nullptr;
  const int32_t result = ZCopies(clearance, levels, step, toolpath, text, last, &copies);
  if (result < 0) {
    ClsFreeRing(&copies);
    ERR_RETURN(result);
  }
  if (copies == nullptr) return 0;
  // From the top down: the copies before the section when they lie above it,
  // after it (before the tail) when they lie below.
  if (step < 0) {
    BsListInsertListAfter(copies, &last);
  } else {
    CLSToolOp_t* head = BsListPrev(text);
    BsListInsertListAfter(copies, &head);
  }
  return 0;
}

int32_t ClsUnlinkRecordToFree(CLS_t* toolpath, CLSToolOp_t** record) {
  if (toolpath == nullptr || record == nullptr || *record == nullptr) ERR_RETURN(-2);
  CLSToolOp_t* node = *record;
  BsListRemove(node, &toolpath->records);
  if (node->type == CLS_CYCLE && node->payload != nullptr) (void)ClsDestroy(&ClsPayload<CLSCYCLE_t>(node)->motion);
  BsListAppend(node, &toolpath->freeRing);
  *record = nullptr;
  return 0;
}
