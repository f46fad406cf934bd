#include "clsextents.h"

#include "clsquery.h"
#include "clstransform.h"
#include "error.h"
#include "vec3.h"

namespace {

// Hands every motion point of the toolpath, in its own coordinates, to
// visit: positions, and the samples of each CIRCLE record (start and end
// included); a CYCLE record goes to visitCycle. One sample array serves the
// whole walk. 0, or a failed sampling's code, which ends the walk.
template <class PointFn, class CycleFn>
int32_t VisitMotionPoints(const CLS_t* toolpath, PointFn visit, CycleFn visitCycle) {
  if (toolpath == nullptr || toolpath->records == nullptr) return 0;
  ARRAY_t* samples = nullptr;
  int32_t result = 0;
  const CLSToolOp_t* record = toolpath->records;
  do {
    if (ClsIsPositionRecord(record)) {
      visit(*ClsPositionPoint(record));
    } else if (record->type == CLS_CIRCLE && record->payload != nullptr) {
      const CLSToolOp_t* start = ClsPrevPositionRecord(toolpath, record);
      const CLSToolOp_t* end = ClsNextPositionRecord(toolpath, record);
      if (start != nullptr && end != nullptr) {
        result = ClsArcSamplePoints(ClsPayload<CLSCIRCLE_t>(record), ClsPositionPoint(start),
                                    ClsPositionPoint(end), 0, nullptr, &samples);
        if (result < 0) break;
        const auto* point = static_cast<const POINT3_t*>(samples->data);
        for (int32_t i = 0; i < samples->count; ++i) visit(point[i]);
      }
    } else if (record->type == CLS_CYCLE && record->payload != nullptr) {
      result = visitCycle(ClsPayload<CLSCYCLE_t>(record)->motion);
      if (result < 0) break;
    }
    record = BsListNext(record);
  } while (record != toolpath->records);
  ArrayFree(samples);
  if (result < 0) ERR_RETURN(result);
  return 0;
}

}  // namespace

int32_t ClsGetExtents(int32_t world, const CLS_t* toolpath, BOX_t* box) {
  if (box == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (toolpath == nullptr) return 0;
  ERR_PASS(ClsGetExtentsInFrame(toolpath, world != 0 ? &toolpath->msys : nullptr, box));
  return 0;
}

int32_t ClsGetExtentsInFrame(const CLS_t* toolpath, const FRAME_t* frame, BOX_t* box) {
  if (box == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  BOX_t extents;
  BoxInitEmpty(&extents);
  const int32_t result = VisitMotionPoints(
      toolpath,
      [&](const POINT3_t& point) {
        const POINT3_t mapped = frame != nullptr ? Vec3FramePointToWorld(*frame, point) : point;
        BoxAddPoint(&mapped, &extents);
      },
      [&](const CLS_t* motion) {
        BOX_t nested;
        const int32_t code = ClsGetExtentsInFrame(motion, frame, &nested);
        if (BoxIsSet(&nested)) BoxUnion(&extents, &nested, &extents);
        return code;
      });
  *box = extents;
  if (result < 0) ERR_RETURN(result);
  return 0;
}

int32_t ClsGetProjectedRanges(const CLS_t* toolpath, ClsPointProjection project, double* minU,
                              double* minV, double* maxU, double* maxV) {
  if (project == nullptr || minU == nullptr || minV == nullptr || maxU == nullptr ||
      maxV == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  if (toolpath == nullptr) return 0;
  const FRAME_t& msys = toolpath->msys;
  ERR_PASS(VisitMotionPoints(
      toolpath,
      [&](const POINT3_t& point) {
        const POINT3_t world = Vec3FramePointToWorld(msys, point);
        double u = 0.0;
        double v = 0.0;
        project(&world, &u, &v);
        if (u > *maxU) *maxU = u;
        if (u < *minU) *minU = u;
        if (v > *maxV) *maxV = v;
        if (v < *minV) *minV = v;
      },
      [](const CLS_t*) { return 0; }));
  return 0;
}
