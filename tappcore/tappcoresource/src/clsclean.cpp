#include "clsclean.h"

#include <cmath>

#include "clsmotion.h"
#include "error.h"

namespace {

bool IsMotionMarker(const CLSToolOp_t* record) {
  return record->type == CLS_COLOR && ClsColorToMotionKind(ClsRecordColorCode(record)) != -1;
}

bool HasNan(const POINT3_t& p) { return std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z); }

bool HasNanGeometry(const CLSToolOp_t* record) {
  if (record->payload == nullptr) return false;
  switch (record->type) {
    case CLS_GOTO:
    case CLS_GOTO5AX: return HasNan(*ClsPositionPoint(record));
    case CLS_GOTOAXIS: {
      const auto* position = ClsPayload<CLSGOTOAXIS_t>(record);
      return HasNan(position->point) || HasNan(position->axis);
    }
    case CLS_CIRCLE: {
      const auto* arc = ClsPayload<CLSCIRCLE_t>(record);
      return std::isnan(arc->radius) || HasNan(arc->centre);
    }
    default: return false;
  }
}

// Visits the records once in order; remove(record) true takes the record
// off the ring and hands it to release. The decision may look at the
// neighbours in the ring as it stands, removed records already gone.
template <class Remove, class Release>
void FilterRecords(CLS_t* toolpath, Remove remove, Release release) {
  if (toolpath->records == nullptr) return;
  // Up to the record that was last on entry: no count walk first.
  CLSToolOp_t* const last = BsListPrev(toolpath->records);
  CLSToolOp_t* record = toolpath->records;
  for (bool more = true; more;) {
    more = record != last;
    CLSToolOp_t* next = BsListNext(record);
    if (remove(record)) {
      BsListRemove(record, &toolpath->records);
      release(record);
    }
    record = next;
  }
}

}  // namespace

int32_t ClsCompactMarkers(CLS_t* toolpath) {
  if (toolpath == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const auto recycle = [toolpath](CLSToolOp_t* record) { ClsRecycleRecord(toolpath, &record); };
  int32_t lastPaint = -1;
  int32_t lastCode = -1;
  const auto repeats = [&](const CLSToolOp_t* record) {
    if (record->type == CLS_PAINT && record->payload != nullptr) {
      const int32_t colour = ClsPayload<CLSPAINT_t>(record)->colour;
      const bool repeated = (colour == lastPaint);
      lastPaint = colour;
      return repeated;
    }
    if (record->type != CLS_COLOR) return false;
    const int32_t code = ClsRecordColorCode(record);
    bool repeated = (code == lastCode);
    if (repeated && code == CLS_MOTION_TRANSFER) {
      // Transfers between moves are separate links; only a marker right
      // after a kept TRANSFER marker is a true repeat.
      const CLSToolOp_t* kept = BsListPrev(record);
      repeated = kept != record && kept->type == CLS_COLOR && ClsRecordColorCode(kept) == CLS_MOTION_TRANSFER;
    }
    lastCode = code;
    return repeated;
  };
  // A marker kept right before another marker goes as soon as that one is
  // kept: later repeats never look back past it, so this is the second pass
  // done within the first. The first record kept has the last one before
  // it, which may still go: that pair is taken after the walk.
  const auto takeMarkerBefore = [&](CLSToolOp_t* record) {
    CLSToolOp_t* kept = BsListPrev(record);
    if (kept != record && IsMotionMarker(kept) && IsMotionMarker(record)) {
      BsListRemove(kept, &toolpath->records);
      recycle(kept);
    }
  };
  FilterRecords(
      toolpath,
      [&](CLSToolOp_t* record) {
        if (repeats(record)) return true;
        if (record != toolpath->records) takeMarkerBefore(record);
        return false;
      },
      recycle);
  if (toolpath->records != nullptr) takeMarkerBefore(toolpath->records);
  return 0;
}

int32_t ClsDropNanRecords(CLS_t* toolpath) {
  if (toolpath == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  FilterRecords(toolpath, HasNanGeometry, [](CLSToolOp_t* record) { ClsFreeRecord(&record); });
  return 0;
}

bool ClsHasNanGeometry(const CLSToolOp_t* record) { return record != nullptr && HasNanGeometry(record); }

int32_t ClsMoveRecords(CLS_t* source, CLS_t* target) {
  if (source == nullptr || target == nullptr || source->records == nullptr) return 0;
  ERR_PASS(BsListConcat(source->records, &target->records));
  source->records = nullptr;
  return 0;
}
