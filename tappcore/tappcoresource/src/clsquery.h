// Read-only lookups over one toolpath: position records, the marker or kind
// in force at a record, the MOTION/START marker, the coolant in force, event
// codes, and the small record helpers that sit with them.
//
// Walks follow the record ring; "down to the first record" and "up to the
// last record" stop at the ring's ends, they never go round. Null toolpaths,
// null records and empty rings give the neutral result (null, -1 or 0)
// without a report.
#pragma once

#include <cstdint>

#include "cls.h"

// Coolant indexes of the COOLANT text record's parameter.
enum ClsCoolant : int32_t {
  CLS_COOLANT_NONE = 0,
  CLS_COOLANT_FLOOD = 1,
  CLS_COOLANT_MIST = 2,
  CLS_COOLANT_THROUGH = 3,
  CLS_COOLANT_AIR = 4,
};

// MSYS codes of ClsMsysAxisCode.
constexpr int32_t CLS_MSYS_Z_UP = 301;
constexpr int32_t CLS_MSYS_Z_OTHER = 302;

// The first record from `from` (included) walking forward up to the last
// record, or backward down to the first record, for which test holds; null
// when none. A record that is not on the ring stops the walk when it comes
// round to it.
template <class Test>
CLSToolOp_t* ClsFindForward(const CLS_t* toolpath, const CLSToolOp_t* from, Test test) {
  if (toolpath == nullptr || toolpath->records == nullptr || from == nullptr) return nullptr;
  // The ring hands out its records unqualified; const only promises no change here.
  auto* record = const_cast<CLSToolOp_t*>(from);
  do {
    if (test(record)) return record;
    record = BsListNext(record);
  } while (record != toolpath->records && record != from);
  return nullptr;
}
template <class Test>
CLSToolOp_t* ClsFindBackward(const CLS_t* toolpath, const CLSToolOp_t* from, Test test) {
  if (toolpath == nullptr || toolpath->records == nullptr || from == nullptr) return nullptr;
  auto* record = const_cast<CLSToolOp_t*>(from);
  for (;;) {
    if (test(record)) return record;
    if (record == toolpath->records) return nullptr;
    record = BsListPrev(record);
    if (record == from) return nullptr;
  }
}

// The first record after (forward) or before record, walking round the ring
// back to record, for which test holds; null when none.
template <class Test>
CLSToolOp_t* ClsFindRound(const CLSToolOp_t* record, bool forward, Test test) {
  if (record == nullptr) return nullptr;
  CLSToolOp_t* node = forward ? BsListNext(record) : BsListPrev(record);
  while (node != record) {
    if (test(node)) return node;
    node = forward ? BsListNext(node) : BsListPrev(node);
  }
  return nullptr;
}

// Position lookups.
// The first position record walking forward from the first record.
CLSToolOp_t* ClsFirstPositionRecord(const CLS_t* toolpath);
// The first position record walking backward from the last record.
CLSToolOp_t* ClsLastPositionRecord(const CLS_t* toolpath);
// The next position record after record, up to the last record; with a null
// toolpath the walk goes round the ring and stops at record.
CLSToolOp_t* ClsNextPositionRecord(const CLS_t* toolpath, const CLSToolOp_t* record);
// The previous position record before record, down to the first record; with
// a null toolpath the walk goes round the ring and stops at record.
CLSToolOp_t* ClsPrevPositionRecord(const CLS_t* toolpath, const CLSToolOp_t* record);
// The last record of the type.
CLSToolOp_t* ClsLastRecordOfType(int32_t type, const CLS_t* toolpath);
// The last RAPID or FEDRAT record.
CLSToolOp_t* ClsLastFeedModeRecord(const CLS_t* toolpath);
// What a writer that only appends to a toolpath remembers of its feed mode:
// the last record searched and the last RAPID or FEDRAT record up to it.
// Zeroed, it remembers nothing.
struct CLSFEEDMEMO_t {
  const CLSToolOp_t* searched;
  CLSToolOp_t* feedMode;
};
// ClsLastFeedModeRecord searching back only to the memo's last record when
// the toolpath gained records at its end alone since the memo was filled
// (a memo whose record is gone gives a search of the whole toolpath); the
// memo is updated. A writer calling it once per piece stays linear.
CLSToolOp_t* ClsLastFeedModeRecordMemo(const CLS_t* toolpath, CLSFEEDMEMO_t* memo);

// Marker lookups; codes and kinds are -1 when none is found.
int32_t ClsFirstColorCode(const CLS_t* toolpath);
int32_t ClsLastColorCode(const CLS_t* toolpath);
// The motion kind of the last motion marker (a COLOR code with a kind).
int32_t ClsLastMotionKind(const CLS_t* toolpath);
// Walking backward from record itself down to the first record: the code of
// the first COLOR record, the kind of the first motion marker, that marker.
int32_t ClsColorCodeAt(const CLS_t* toolpath, const CLSToolOp_t* record);
int32_t ClsMotionKindAt(const CLS_t* toolpath, const CLSToolOp_t* record);
CLSToolOp_t* ClsMotionMarkerAt(const CLS_t* toolpath, const CLSToolOp_t* record);
// The first text record MOTION / START, and the record just before it (null
// when the marker is absent or the first record).
CLSToolOp_t* ClsFindMotionStart(const CLS_t* toolpath);
CLSToolOp_t* ClsRecordBeforeMotionStart(const CLS_t* toolpath);
// Whether the record is a text record MOTION / START.
bool ClsIsMotionStart(const CLSToolOp_t* record);
// The coolant (ClsCoolant) of the nearest COOLANT text record before record
// whose parameter is one of the five words; asked at the first record, the
// walk goes round from the last. record itself is never read. -1 when none;
// 0 for a null toolpath.
int32_t ClsCoolantBefore(const CLS_t* toolpath, const CLSToolOp_t* record);

// Colour index of a PAINT COLOR record to motion kind and back (two tables,
// not exact inverses).
int32_t ClsPaintColorToMotionKind(int32_t colour);
int32_t ClsMotionKindToPaintColor(int32_t kind);
// The event word of a record by its type; 0 for null, for node flag bit 2
// and for types without one.
int32_t ClsRecordEventCode(const CLSToolOp_t* record);
// True when a record without node flag bit 2 has event 1 or 512.
bool ClsHasEvent1Or512(const CLS_t* toolpath);
// Copies keyword and parameter text into the payload (cut to the fields).
// 0; -9 for a null payload.
[[nodiscard]] int32_t ClsTextSet(CLSTEXT_t* text, const char16_t* keyword, const char16_t* params);
// Sets the clockwise flag of the first ROTATE record; a value other than 0
// and 1 changes nothing.
void ClsSetRotateDirection(int32_t clockwise, CLS_t* toolpath);
// 301 when the MSYS Z axis is (0, 0, 1) within 1e-14 a component, else 302;
// -1 for null.
int32_t ClsMsysAxisCode(const CLS_t* toolpath);
