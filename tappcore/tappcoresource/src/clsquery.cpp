/*
 * Answers questions about one toolpath by walking its circular record list and testing each record
 * against a small predicate. The lookups pick a start record, hand it with a predicate to
 * ClsFindForward, ClsFindBackward or ClsFindRound, and pass back the record found; CodeOf and
 * KindOf turn that record, or null, into a number. Backward searches over the whole toolpath start
 * at LastRecord, which relies on the first record's predecessor being the last. No state is kept
 * here between calls: the feed mode memo belongs to the caller. ClsTextSet and
 * ClsSetRotateDirection are the exceptions that write, and they change payloads, not the ring.
 */
#include "clsquery.h"

#include <cmath>

#include "clsmotion.h"
#include "error.h"
#include "ustr.h"

namespace {

struct CoolantWord {
  const char16_t* word;
  int32_t coolant;
};

constexpr CoolantWord COOLANT_WORDS[] = {
    {u"NONE", CLS_COOLANT_NONE},       {u"FLOOD", CLS_COOLANT_FLOOD}, {u"MIST", CLS_COOLANT_MIST},
    {u"THROUGH", CLS_COOLANT_THROUGH}, {u"AIR", CLS_COOLANT_AIR},
};

constexpr int32_t EVENT_1 = 1;
constexpr int32_t EVENT_512 = 512;

CLSToolOp_t* LastRecord(const CLS_t* toolpath) {
  if (toolpath == nullptr || toolpath->records == nullptr) return nullptr;
  return BsListPrev(toolpath->records);
}

bool IsColor(const CLSToolOp_t* record) { return record->type == CLS_COLOR; }

bool IsFeedMode(const CLSToolOp_t* record) { return record->type == CLS_RAPID || record->type == CLS_FEDRAT; }

// A COLOR record whose code has no motion kind is no marker, so kind lookups walk past it to an
// earlier one. The last colour code and the last motion kind can therefore come from different
// records.
bool IsMotionMarker(const CLSToolOp_t* record) {
  return IsColor(record) && ClsColorToMotionKind(ClsRecordColorCode(record)) != -1;
}

bool IsTextRecord(const CLSToolOp_t* record, const char16_t* keyword) {
  return record->type == CLS_TEXT && record->payload != nullptr &&
         UStrCmp(ClsPayload<CLSTEXT_t>(record)->keyword, keyword) == 0;
}

bool IsMotionStart(const CLSToolOp_t* record) {
  return IsTextRecord(record, u"MOTION") && UStrCmp(ClsPayload<CLSTEXT_t>(record)->params, u"START") == 0;
}

// The coolant of a COOLANT text record with one of the five words, else -1.
int32_t CoolantOf(const CLSToolOp_t* record) {
  if (!IsTextRecord(record, u"COOLANT")) return -1;
  for (const CoolantWord& row : COOLANT_WORDS) {
    if (UStrCmp(ClsPayload<CLSTEXT_t>(record)->params, row.word) == 0) return row.coolant;
  }
  // An unknown word gives the same -1 as a record of another type, so ClsCoolantBefore passes over
  // it and keeps looking further back.
  return -1;
}

int32_t CodeOf(const CLSToolOp_t* marker) { return marker == nullptr ? -1 : ClsRecordColorCode(marker); }

int32_t KindOf(const CLSToolOp_t* marker) {
  return marker == nullptr ? -1 : ClsColorToMotionKind(ClsRecordColorCode(marker));
}

}  // namespace

CLSToolOp_t* ClsFirstPositionRecord(const CLS_t* toolpath) {
  if (toolpath == nullptr) return nullptr;
  return ClsFindForward(toolpath, toolpath->records, ClsIsPositionRecord);
}

CLSToolOp_t* ClsLastPositionRecord(const CLS_t* toolpath) {
  return ClsFindBackward(toolpath, LastRecord(toolpath), ClsIsPositionRecord);
}

CLSToolOp_t* ClsNextPositionRecord(const CLS_t* toolpath, const CLSToolOp_t* record) {
  if (record == nullptr) return nullptr;
  if (toolpath == nullptr) return ClsFindRound(record, true, ClsIsPositionRecord);
  // The successor of the last record is the first one. Without this test the search would start
  // again at the beginning and could return a position that lies before record.
  if (record == LastRecord(toolpath)) return nullptr;
  return ClsFindForward(toolpath, BsListNext(record), ClsIsPositionRecord);
}

CLSToolOp_t* ClsPrevPositionRecord(const CLS_t* toolpath, const CLSToolOp_t* record) {
  if (record == nullptr) return nullptr;
  if (toolpath == nullptr) return ClsFindRound(record, false, ClsIsPositionRecord);
  // The mirror case: stepping back from the first record lands on the last, and the search would
  // run through the whole toolpath from its end.
  if (record == toolpath->records) return nullptr;
  return ClsFindBackward(toolpath, BsListPrev(record), ClsIsPositionRecord);
}

CLSToolOp_t* ClsLastRecordOfType(int32_t type, const CLS_t* toolpath) {
  return ClsFindBackward(toolpath, LastRecord(toolpath),
                         [type](const CLSToolOp_t* record) { return record->type == type; });
}

CLSToolOp_t* ClsLastFeedModeRecord(const CLS_t* toolpath) {
  return ClsFindBackward(toolpath, LastRecord(toolpath), IsFeedMode);
}

// Walks back from the last record until it meets a feed mode record or the record where the
// previous search began. With 100 records already searched and 3 appended, at most 3 are tested
// before the memo answers. Changes at or before memo->searched go unnoticed, so the memo must be
// zeroed after any edit other than appending.
CLSToolOp_t* ClsLastFeedModeRecordMemo(const CLS_t* toolpath, CLSFEEDMEMO_t* memo) {
  if (memo == nullptr) return ClsLastFeedModeRecord(toolpath);
  CLSToolOp_t* const last = LastRecord(toolpath);
  if (last == nullptr) {
    *memo = {};
    return nullptr;
  }
  CLSToolOp_t* found = nullptr;
  bool reached = false;
  for (CLSToolOp_t* record = last;; record = BsListPrev(record)) {
    // Compared before the record is tested, so a call with nothing appended ends at once. A zeroed
    // memo holds null here, which matches no record, and the walk runs down to the first record.
    if (record == memo->searched) {
      reached = true;
      break;
    }
    if (IsFeedMode(record)) {
      found = record;
      break;
    }
    if (record == toolpath->records) break;
  }
  // The remembered answer has to be taken before the memo is overwritten below. It may be null,
  // meaning the part already searched holds no feed mode record.
  if (reached) found = memo->feedMode;
  *memo = {last, found};
  return found;
}

int32_t ClsFirstColorCode(const CLS_t* toolpath) {
  if (toolpath == nullptr) return -1;
  return CodeOf(ClsFindForward(toolpath, toolpath->records, IsColor));
}

int32_t ClsLastColorCode(const CLS_t* toolpath) {
  return CodeOf(ClsFindBackward(toolpath, LastRecord(toolpath), IsColor));
}

int32_t ClsLastMotionKind(const CLS_t* toolpath) {
  return KindOf(ClsFindBackward(toolpath, LastRecord(toolpath), IsMotionMarker));
}

int32_t ClsColorCodeAt(const CLS_t* toolpath, const CLSToolOp_t* record) {
  return CodeOf(ClsFindBackward(toolpath, record, IsColor));
}

int32_t ClsMotionKindAt(const CLS_t* toolpath, const CLSToolOp_t* record) {
  return KindOf(ClsMotionMarkerAt(toolpath, record));
}

CLSToolOp_t* ClsMotionMarkerAt(const CLS_t* toolpath, const CLSToolOp_t* record) {
  return ClsFindBackward(toolpath, record, IsMotionMarker);
}

CLSToolOp_t* ClsFindMotionStart(const CLS_t* toolpath) {
  if (toolpath == nullptr) return nullptr;
  return ClsFindForward(toolpath, toolpath->records, IsMotionStart);
}

bool ClsIsMotionStart(const CLSToolOp_t* record) { return record != nullptr && IsMotionStart(record); }

CLSToolOp_t* ClsRecordBeforeMotionStart(const CLS_t* toolpath) {
  const CLSToolOp_t* marker = ClsFindMotionStart(toolpath);
  // A marker in first place has no record before it; BsListPrev would return the last record of
  // the toolpath instead.
  if (marker == nullptr || marker == toolpath->records) return nullptr;
  return BsListPrev(marker);
}

int32_t ClsCoolantBefore(const CLS_t* toolpath, const CLSToolOp_t* record) {
  if (toolpath == nullptr) return 0;
  if (record == nullptr || toolpath->records == nullptr) return -1;
  const CLSToolOp_t* node = BsListPrev(record);
  // Asked at the first record, the walk starts at the last and ends before
  // coming back to the record itself.
  while (node != record) {
    const int32_t coolant = CoolantOf(node);
    if (coolant >= 0) return coolant;
    // The first record has been tested by now, and one more step back would go round to records
    // that come after the one asked about.
    if (node == toolpath->records) break;
    node = BsListPrev(node);
  }
  return -1;
}

int32_t ClsPaintColorToMotionKind(int32_t colour) {
  switch (colour) {
    case 2: return CLS_KIND_APPROACH;
    case 3: return CLS_KIND_CUT;
    case 4: return CLS_KIND_TRANSFER;
    case 5: return CLS_KIND_ENGAGE;
    case 6: return CLS_KIND_PLUNGE;
    case 7: return CLS_KIND_RETRACT;
    case 8: return CLS_KIND_DEPART;
    default: return CLS_KIND_CUT;
  }
}

// Both engage kinds share colour 5 and both retract kinds colour 7, so a round trip loses the
// difference: CLS_KIND_ENGAGE_ALT gives 5, and 5 gives back CLS_KIND_ENGAGE. Kinds without a case
// get 3, the cut colour.
int32_t ClsMotionKindToPaintColor(int32_t kind) {
  switch (kind) {
    case CLS_KIND_ENGAGE_ALT:
    case CLS_KIND_ENGAGE: return 5;
    case CLS_KIND_RETRACT_ALT:
    case CLS_KIND_RETRACT: return 7;
    case CLS_KIND_TRANSFER: return 4;
    case CLS_KIND_APPROACH: return 2;
    case CLS_KIND_PLUNGE: return 6;
    case CLS_KIND_DEPART: return 8;
    default: return 3;
  }
}

int32_t ClsRecordEventCode(const CLSToolOp_t* record) {
  // The flag wins over the payload: a flagged record reports 0 even when its payload holds an
  // event.
  if (record == nullptr || (record->flags & CLS_FLAG_NO_EVENT) != 0 || record->payload == nullptr) {
    return 0;
  }
  switch (record->type) {
    case CLS_GOTO: return ClsPayload<CLSGOTO_t>(record)->event;
    case CLS_GOTOAXIS: return ClsPayload<CLSGOTOAXIS_t>(record)->event;
    case CLS_GOTO5AX: return ClsPayload<CLSGOTO5AX_t>(record)->event;
    // These three record types are all read through CLSCIRCLE_t, so their payloads must keep that
    // layout.
    case CLS_CIRCLE:
    case CLS_HPARMS:
    case CLS_SPARMS: return ClsPayload<CLSCIRCLE_t>(record)->event;
    case CLS_CYCLE: return ClsPayload<CLSCYCLE_t>(record)->event;
    case CLS_ROTAXIS: return ClsPayload<CLSROTAXIS_t>(record)->eventStatus;
    default: return 0;
  }
}

// Compares the whole event word and does not test bits: 513, which is 512 + 1, does not count.
bool ClsHasEvent1Or512(const CLS_t* toolpath) {
  if (toolpath == nullptr) return false;
  return ClsFindForward(toolpath, toolpath->records, [](const CLSToolOp_t* record) {
           const int32_t event = ClsRecordEventCode(record);
           return event == EVENT_1 || event == EVENT_512;
         }) != nullptr;
}

int32_t ClsTextSet(CLSTEXT_t* text, const char16_t* keyword, const char16_t* params) {
  if (text == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ClsCopyText(text->keyword, keyword);
  ClsCopyText(text->params, params);
  return 0;
}

void ClsSetRotateDirection(int32_t clockwise, CLS_t* toolpath) {
  if (clockwise != 0 && clockwise != 1) return;
  if (toolpath == nullptr) return;
  // ROTATE records without a payload are skipped, so the flag goes to the first one that can hold
  // it; later ROTATE records keep theirs.
  CLSToolOp_t* rotate = ClsFindForward(toolpath, toolpath->records, [](const CLSToolOp_t* record) {
    return record->type == CLS_ROTATE && record->payload != nullptr;
  });
  if (rotate != nullptr) ClsPayload<CLSROTATE_t>(rotate)->clockwise = clockwise;
}

int32_t ClsMsysAxisCode(const CLS_t* toolpath) {
  if (toolpath == nullptr) return -1;
  const POINT3_t& z = toolpath->msys.zAxis;
  // Each component is compared as it stands, without normalising. An axis of (0, 0, -1) misses by
  // 2 and one of (0, 0, 2) by 1, so both give CLS_MSYS_Z_OTHER.
  const bool up = std::fabs(z.x) <= MATH_ZERO && std::fabs(z.y) <= MATH_ZERO && std::fabs(z.z - 1.0) <= MATH_ZERO;
  return up ? CLS_MSYS_Z_UP : CLS_MSYS_Z_OTHER;
}
