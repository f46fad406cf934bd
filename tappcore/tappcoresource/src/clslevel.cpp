#include "clslevel.h"

#include "clsmotion.h"
#include "clsquery.h"
#include "clstransform.h"
#include "cv.h"
#include "error.h"
#include "trace.h"
#include "ustr.h"
#include "vec3.h"

namespace {

constexpr int32_t TOOL_AXIS_GROUP = 1;

bool IsZLevel(const CLSToolOp_t* record) {
  return record->type == CLS_COLOR && ClsRecordColorCode(record) == CLS_MOTION_ZLEVEL;
}

bool CountsAsCut(int32_t kind) {
  return kind == CLS_KIND_CUT || kind == CLS_KIND_CUT_13 || kind == CLS_KIND_CUT_14 || kind == CLS_KIND_CUT_BOTTOMZ;
}

// The kind a record sets, or -1 when it sets none: motion markers and PAINT
// records with the keyword COLOR.
int32_t KindSetBy(const CLSToolOp_t* record) {
  if (record->type == CLS_COLOR) return ClsColorToMotionKind(ClsRecordColorCode(record));
  if (record->type == CLS_PAINT && record->payload != nullptr) {
    const auto* paint = ClsPayload<CLSPAINT_t>(record);
    if (UStrCmp(paint->keyword, u"COLOR") == 0) return ClsPaintColorToMotionKind(paint->colour);
  }
  return -1;
}

// A tool-axis position measured against the rotary axis: GOTO with axis, or
// GOTO5AX with flags 0.
bool IsRotaryPosition(const CLSToolOp_t* record) {
  if (record->payload == nullptr) return false;
  if (record->type == CLS_GOTOAXIS) return true;
  return record->type == CLS_GOTO5AX && ClsPayload<CLSGOTO5AX_t>(record)->flags == 0;
}

double DistanceFromRotaryAxis(const MACHINE_t* machine, const POINT3_t& point) {
  const POINT3_t onAxis = MathAdd(machine->rotary1Centre, machine->rotary1Direction);
  POINT3_t foot;
  double parameter = 0.0;
  double distance = 0.0;
  CvProjectPointOnLine3D(&point, &machine->rotary1Centre, &onAxis, &foot, &parameter, &distance);
  return distance;
}

// Pushes the trace with its kind; on failure the trace is freed unless the
// trace list took it.
int32_t PushTrace(TRACE_t** trace, int32_t kind, PTRARRAY_t* traces, ARRAY_t* kinds) {
  const int32_t pushed = PtrArrayAppend(*trace, traces);
  if (pushed < 0) {
    RingFree(trace);
    ERR_RETURN(pushed);
  }
  *trace = nullptr;
  ERR_PASS(ArrayAppend(&kind, kinds));
  return 0;
}

int32_t AppendWorldPoint(const FRAME_t& msys, const POINT3_t& point, TRACE_t** trace) {
  const POINT3_t world = Vec3FramePointToWorld(msys, point);
  ERR_PASS(TraceAppendPoint(&world, trace));
  return 0;
}

int32_t SplitRecords(const CLS_t* toolpath, PTRARRAY_t* traces, ARRAY_t* kinds, TRACE_t** current, ARRAY_t** samples) {
  int32_t kind = -1;
  const CLSToolOp_t* record = toolpath->records;
  do {
    if (ClsIsPositionRecord(record)) {
      ERR_PASS(AppendWorldPoint(toolpath->msys, *ClsPositionPoint(record), current));
    } else if (record->type == CLS_CIRCLE && record->payload != nullptr) {
      const CLSToolOp_t* start = ClsPrevPositionRecord(toolpath, record);
      const CLSToolOp_t* end = ClsNextPositionRecord(toolpath, record);
      if (start != nullptr && end != nullptr) {
        ERR_PASS(ClsArcSamplePoints(ClsPayload<CLSCIRCLE_t>(record), ClsPositionPoint(start), ClsPositionPoint(end), 0,
                                    nullptr, samples));
        const auto* point = static_cast<const POINT3_t*>((*samples)->data);
        for (int32_t i = 0; i < (*samples)->count; ++i) {
          ERR_PASS(AppendWorldPoint(toolpath->msys, point[i], current));
        }
      }
    } else if (record->type == CLS_COLOR) {
      const int32_t markerKind = ClsColorToMotionKind(ClsRecordColorCode(record));
      if (*current != nullptr && markerKind != kind && markerKind != -1) {
        ERR_PASS(PushTrace(current, kind, traces, kinds));
      }
      kind = markerKind;
    }
    record = BsListNext(record);
  } while (record != toolpath->records);
  if (*current != nullptr) ERR_PASS(PushTrace(current, kind, traces, kinds));
  return 0;
}

}  // namespace

int32_t ClsNextZLevelBottom(const MOP_t* op, const MACHINE_t* machine, const CLS_t* toolpath, int32_t /*unused*/,
                            CLSToolOp_t** marker, int32_t* flag, CLSToolOp_t** cursor, double* lowest) {
  if (toolpath == nullptr || toolpath->records == nullptr) return 0;
  if (lowest != nullptr) *lowest = CLS_LEVEL_NONE;
  if (marker != nullptr) *marker = nullptr;
  if (flag != nullptr) *flag = 1;
  // The cursor stands on the last record of the previous level (or on its
  // marker when the level was empty): the search goes on after it.
  const CLSToolOp_t* from = toolpath->records;
  if (cursor != nullptr && *cursor != nullptr) {
    from = BsListNext(*cursor);
    if (from == toolpath->records) return 0;
  }
  CLSToolOp_t* level = ClsFindForward(toolpath, from, IsZLevel);
  if (level == nullptr) return 0;
  if (marker != nullptr) *marker = level;
  const bool measureRotary = machine != nullptr && MopGetAxisGroup(op) == TOOL_AXIS_GROUP;
  CLSToolOp_t* last = level;
  int32_t kind = CLS_KIND_CUT;
  bool found = false;
  double value = CLS_LEVEL_NONE;
  for (CLSToolOp_t* record = BsListNext(level); record != toolpath->records && !IsZLevel(record);
       record = BsListNext(record)) {
    last = record;
    const int32_t setKind = KindSetBy(record);
    if (setKind != -1) kind = setKind;
    double contribution = 0.0;
    if (record->type == CLS_GOTO && record->payload != nullptr && CountsAsCut(kind)) {
      contribution = ClsPositionPoint(record)->z;
    } else if (measureRotary && kind == CLS_KIND_CUT && IsRotaryPosition(record)) {
      contribution = DistanceFromRotaryAxis(machine, *ClsPositionPoint(record));
    } else {
      continue;
    }
    if (!found || contribution < value) value = contribution;
    found = true;
  }
  if (cursor != nullptr) *cursor = last;
  if (lowest != nullptr) *lowest = value;
  return 1;
}

int32_t ClsZLevelBottoms(const MOP_t* op, const MACHINE_t* machine, const CLS_t* toolpath, ARRAY_t* values) {
  CLSToolOp_t* cursor = nullptr;
  double lowest = CLS_LEVEL_NONE;
  while (ClsNextZLevelBottom(op, machine, toolpath, 0, nullptr, nullptr, &cursor, &lowest) == 1) {
    if (lowest == CLS_LEVEL_NONE) continue;
    if (values == nullptr || values->elementSize != static_cast<int32_t>(sizeof(double))) {
      ERR_RETURN(ERR_BAD_ARGUMENT);
    }
    ERR_PASS(ArrayAppend(&lowest, values));
  }
  return 0;
}

int32_t ClsSplitByMotionKind(const CLS_t* toolpath, PTRARRAY_t* traces, ARRAY_t* kinds) {
  if (toolpath == nullptr || traces == nullptr || kinds == nullptr ||
      kinds->elementSize != static_cast<int32_t>(sizeof(int32_t))) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  PtrArrayClear(traces);
  ArrayClear(kinds);
  if (toolpath->records == nullptr) return 0;
  TRACE_t* current = nullptr;
  ARRAY_t* samples = nullptr;
  const int32_t result = SplitRecords(toolpath, traces, kinds, &current, &samples);
  ArrayFree(samples);
  if (result < 0) {
    RingFree(&current);
    for (int32_t i = 0; i < traces->count; ++i) {
      auto* trace = static_cast<TRACE_t*>(traces->items[i]);
      RingFree(&trace);
    }
    PtrArrayClear(traces);
    ArrayClear(kinds);
    ERR_RETURN(result);
  }
  return 0;
}
