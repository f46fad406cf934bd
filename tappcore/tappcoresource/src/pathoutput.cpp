#include "pathoutput.h"

#include <algorithm>
#include <cfloat>

#include "array.h"
#include "clsappend.h"
#include "clsmotion.h"
#include "clspath.h"
#include "clsquery.h"
#include "cvarc.h"
#include "tracemeasure.h"
#include "tracepolyline.h"
#include "traceseg.h"
#include "error.h"
#include "proj.h"
#include "tpos.h"

int32_t PathOutputMaxHeightAlong(const POINT3_t* start, const POINT3_t* end, const STOCK_t* stock,
                                 PROJECTOR_t* projector, const ARRAY_t* positions, double skimDistance, double* z) {
  if (start == nullptr || end == nullptr || projector == nullptr || z == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* found = projector->point == ProjAppendToolPos ? static_cast<ARRAY_t*>(projector->output) : nullptr;
  if (found != nullptr) ArrayClear(found);
  POINT3_t from = *start;
  POINT3_t to = *end;
  ERR_PASS(ProjectorSetSegment(&from, &to, projector));
  ERR_PASS(ProjectorCompute(projector));
  double highest = -DBL_MAX;
  if (found != nullptr) {
    const auto* all = static_cast<const TOOLPOS_t*>(found->data);
    for (int32_t i = 0; i < found->count; ++i) {
      if ((all[i].flags & TPOS_FOUND) != 0) highest = std::max(highest, all[i].tip.z);
    }
  }
  *z = highest;
  return 0;
}

namespace {

// A null trace handed to the trace writer.
constexpr int32_t kErrNoTrace = -34;
// Points closer than this (3D) need no link.
constexpr double kLinkDistance = 1e-6;
// A direction shorter than this is kept as the raw difference.
constexpr double kShortDirection = 1e-14;

double DistanceXY(const POINT3_t& a, const POINT3_t& b) { return std::hypot(b.x - a.x, b.y - a.y); }

[[nodiscard]] int32_t AppendPosition(const POINT3_t& point, CLS_t* toolpath) {
  ERR_PASS(ClsAppendGoto(&point, nullptr, toolpath));
  return 0;
}

// The marker of a list node's motion code; 0 writes CUT.
int32_t NodeMarkerCode(const TRACELISTNODE_t* node) {
  if (node->tag == 0) return CLS_MOTION_CUT;
  int32_t code = CLS_MOTION_CUT;
  (void)ClsSegmentAttrToColor(node->tag, &code);  // always 1
  return code;
}

}  // namespace

int32_t PathOutputLinkViaClearance(const POINT3_t* from, const POINT3_t* fromDirection, const POINT3_t* to,
                                   const POINT3_t* toDirection, double height, CLS_t* toolpath) {
  (void)fromDirection;  // the clearance link goes straight up and down
  (void)toDirection;
  if (from == nullptr || to == nullptr || toolpath == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (MathDistance(*from, *to) <= kLinkDistance) return 0;
  const POINT3_t up{from->x, from->y, height};
  const POINT3_t across{to->x, to->y, height};
  ERR_PASS(ClsAppendColorByKind(CLS_KIND_RETRACT, toolpath));
  ERR_PASS(AppendPosition(up, toolpath));
  ERR_PASS(ClsAppendColorByKind(CLS_KIND_TRANSFER, toolpath));
  ERR_PASS(AppendPosition(across, toolpath));
  ERR_PASS(ClsAppendColorByKind(CLS_KIND_ENGAGE, toolpath));
  ERR_PASS(AppendPosition(*to, toolpath));
  return 0;
}

int32_t PathOutputTrace(const TRACE_t* trace, POINT3_t* end, POINT3_t* direction, CLS_t* toolpath) {
  if (trace == nullptr) ERR_RETURN(kErrNoTrace);
  if (toolpath == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t current{0.0, 0.0, 0.0};
  POINT3_t heading{0.0, 0.0, 0.0};
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  bool any = false;
  while (TraceNextSegment(trace, &cursor, &seg) != 0) {
    any = true;
    const POINT3_t start = TraceVertexPoint(seg.vtx0);
    ERR_PASS(AppendPosition(start, toolpath));
    if (seg.kind == TRACESEG_ARC || seg.kind == TRACESEG_CIRCLE) {
      const POINT3_t second = TraceVertexPoint(seg.vtx1);
      const POINT3_t third = TraceVertexPoint(seg.vtx2);
      POINT3_t atEnd{};
      if (seg.kind == TRACESEG_ARC) {
        ERR_PASS(ClsAppendArc3P(&start, &second, &third, toolpath));
        current = third;
        ERR_PASS(CvArcPointAtParameter(1, &start, &second, &third, 1.0, &atEnd, &heading));
      } else {
        ERR_PASS(ClsAppendFullCircle(&start, &second, &third, toolpath));
        current = TraceVertexPoint(seg.vtx3);
        ERR_PASS(CvArcPointAtParameter(0, &start, &second, &third, 1.0, &atEnd, &heading));
      }
      continue;
    }
    current = TraceVertexPoint(seg.vtx1);
    heading = MathSub(current, start);
    const double length = MathLength(heading);
    if (length > kShortDirection) heading = MathScale(heading, 1.0 / length);
  }
  if (!any) return 0;  // an empty trace writes nothing
  ERR_PASS(AppendPosition(current, toolpath));
  if (end != nullptr) *end = current;
  if (direction != nullptr) *direction = heading;
  return 0;
}

int32_t PathOutputTraceList(double clearanceZ, const TRACELISTNODE_t* list, CLS_t* toolpath) {
  if (list == nullptr) return 0;
  if (toolpath == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const TRACELISTNODE_t* node = list;
  do {
    POINT3_t start{};
    ERR_PASS(TraceGetEnds(0, node->trace, &start, nullptr));
    POINT3_t last{};
    if (ClsGetEndPoint(toolpath, nullptr, &last, nullptr) == 0) {
      if (DistanceXY(last, start) > kLinkDistance) {
        ERR_PASS(PathOutputLinkViaClearance(&last, nullptr, &start, nullptr, clearanceZ, toolpath));
        ERR_PASS(ClsAppendColorByKind(CLS_KIND_CUT, toolpath));
      }
    } else if (ClsLastMotionKind(toolpath) != CLS_KIND_CUT) {
      ERR_PASS(ClsAppendColorByKind(CLS_KIND_CUT, toolpath));
    }
    ERR_PASS(ClsAppendColor(NodeMarkerCode(node), toolpath));
    ERR_PASS(PathOutputTrace(node->trace, nullptr, nullptr, toolpath));
    node = BsListNext(node);
  } while (node != list);
  return 0;
}

int32_t PathOutputTraceGouges(const TRACE_t* trace, PROJECTOR_t* projector, ARRAY_t* positions, int32_t* gouges) {
  if (gouges == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *gouges = 1;
  if (trace == nullptr || projector == nullptr || positions == nullptr || projector->context == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const MACHCTX_t* context = projector->context;
  const double tol2 = 2.0 * (context->insideTolerance + context->outsideTolerance);
  TracePtr polyline;
  const TRACE_t* walked = trace;
  if (TraceHasArcs(trace) != 0) {
    TRACE_t* made = nullptr;
    ERR_PASS(TraceToPolyline(tol2, trace, &made));
    polyline.reset(made);
    walked = made;
  }
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  while (TraceNextSegment(walked, &cursor, &seg) != 0) {
    if (seg.kind != TRACESEG_LINE) continue;
    POINT3_t from = TraceVertexPoint(seg.vtx0);
    POINT3_t to = TraceVertexPoint(seg.vtx1);
    const POINT3_t start = from;
    const POINT3_t end = to;
    const double length = DistanceXY(start, end);
    if (length < kShortDirection) continue;
    ArrayClear(positions);
    ERR_PASS(ProjectorSetSegment(&from, &to, projector));
    ERR_PASS(ProjectorCompute(projector));
    const auto* all = static_cast<const TOOLPOS_t*>(positions->data);
    for (int32_t i = 0; i < positions->count; ++i) {
      if ((all[i].flags & TPOS_FOUND) == 0) continue;
      const double along = DistanceXY(start, all[i].tip);
      const double lineZ = start.z + along / length * (end.z - start.z);
      if (all[i].tip.z > lineZ + tol2) return 0;
    }
  }
  *gouges = 0;
  return 0;
}
