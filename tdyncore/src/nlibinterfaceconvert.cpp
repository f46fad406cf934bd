/*
 * Converts between traces, which are rings of vertices, and NLib curves, and carries par-curves
 * from a surface's parameter plane into space. Towards NLib, a trace is first reduced to a
 * polyline and then becomes a degree-1 curve with one control point per vertex. In the other
 * direction a curve is stroked to a trace, clamped to the surface's domain where it holds
 * parameters, and evaluated or refined on the surface if points in space are wanted. Owning
 * pointers hold each intermediate trace and most curves until a list, container, record or caller
 * has taken them over.
 */
#include "nlibinterfaceconvert.h"

#include <algorithm>
#include <cfloat>
#include <vector>

#include "alloc.h"
#include "error.h"
#include "nlibinterfaceinvert.h"
#include "nlibinterfacetrace.h"
#include "nlibstroke.h"
#include "nlibutil.h"
#include "tracejoin.h"
#include "tracepolyline.h"

namespace {

// Four corners plus the first one again, which closes the boundary. Degree 1 then needs 5 + 1 + 1
// = 7 knots.
constexpr int32_t kBoundaryPoints = 5;

// Falls back to NLIBLooseTol when the chord tolerance cannot be read, so converting a list does
// not fail for want of a setting.
double ChordTolerance() {
  double tolerance = 0.0;
  if (MathGetTolerance(TOL_CHORD, &tolerance) != 0) tolerance = NLIBLooseTol();
  return tolerance;
}

// An NLib curve that goes back to whichever stack holds it unless released.
struct NativeCurveRelease {
  void operator()(NCURVE* curve) const { U_kilcur(curve, nullptr); }
};
using OwnedNativeCurve = std::unique_ptr<NCURVE, NativeCurveRelease>;

// One simple curve as a trace, or a composite's parts joined in ring order.
int32_t CurveRecordTrace(double tolerance, const NURBSCURVE_t* curve, TRACE_t** trace) {
  *trace = nullptr;
  // A record with neither curve nor parts also goes this way, which leaves the verdict on it to
  // NLIBCurveToTrace.
  if (curve->curve != nullptr || curve->parts == nullptr) {
    ERR_PASS(NLIBCurveToTrace(tolerance, curve, trace));
    return 0;
  }
  TracePtr joined;
  int32_t status = 0;
  RingForEachPtr<NURBSCURVE_t>(curve->parts, [&](NURBSCURVE_t* part) {
    if (status != 0) return;
    TracePtr piece;
    status = NLIBCurveToTrace(tolerance, part, OwnedOut(piece));
    // A part may give no trace without being an error; it then adds nothing, and if no part gives
    // one the result stays null.
    if (status == 0 && piece != nullptr) {
      TRACE_t* moved = piece.release();
      (void)RingAppendRing(&moved, OwnedOut(joined));
    }
  });
  ERR_PASS(status);
  *trace = joined.release();
  return 0;
}

}  // namespace

int32_t NLIBCurveFromPolyline(const TRACE_t* trace, NCURVE** curve, NLIBSTACK_t* stack) {
  if (curve != nullptr) *curve = nullptr;
  if (trace == nullptr || curve == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const int32_t n = RingCount(trace);
  // The knots divide by n - 1.
  if (n < 2) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (stack == nullptr) stack = NLIBStackDefault();
  // Sizes are given as highest indices: n points run from 0 to n - 1, and the n + 2 knots of a
  // degree-1 curve from 0 to n + 1.
  NHPOINT* points = S_getc1d(n - 1, stack);
  double* knots = S_getr1d(n + 1, stack);
  NCURVE* made = S_getcur(n - 1, 1, n + 1, stack);
  if (points == nullptr || knots == nullptr || made == nullptr) {
    U_kilblk(points);
    U_kilblk(knots);
    U_kilblk(made);
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  int32_t k = 0;
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& vertex) {
    points[k++] = NHPOINT{vertex.x, vertex.y, vertex.z, 1.0};
  });
  knots[0] = 0.0;
  // Spaces the knots evenly by vertex number, not by length. Four vertices give 0, 0, 1/3, 2/3, 1,
  // 1, and two give 0, 0, 1, 1. The cast is needed because integer division would turn the inner
  // knots into 0.
  for (int32_t i = 1; i < n; ++i) knots[i] = static_cast<double>(i - 1) / (n - 1);
  knots[n] = 1.0;
  knots[n + 1] = 1.0;
  // From here the points and knots belong to the curve and must not be freed separately.
  U_curspu(made, points, knots);
  *curve = made;
  return 0;
}

int32_t NLIBCurveSetPolyline(const TRACE_t* trace, double tolerance, NURBSCURVE_t* curve) {
  // Tested before the record, so a null trace succeeds even with a null record and leaves the
  // record as it was.
  if (trace == nullptr) return 0;
  if (curve == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (RingCount(trace) < 2) ERR_RETURN(ERR_BAD_ARGUMENT);
  TracePtr polyline;
  ERR_PASS(TraceToPolyline(tolerance, trace, OwnedOut(polyline)));
  NCURVE* made = nullptr;
  ERR_PASS(NLIBCurveFromPolyline(polyline.get(), &made, NLIBStackDefault()));
  // The old pointer is overwritten without being freed, so the record should come in without a
  // curve, as the zeroed records of both callers in this file do.
  curve->curve = made;
  return 0;
}

int32_t NLIBCurveRecordFromTrace(const TRACE_t* trace, double tolerance, NURBSCURVE_t** curve) {
  if (curve == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *curve = nullptr;
  // Has to be refused here, because NLIBCurveSetPolyline takes a null trace as success and would
  // leave no curve to wrap.
  if (trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A temporary record that only carries the curve out of NLIBCurveSetPolyline; the real record is
  // made by NLIBCurveCreate below.
  NURBSCURVE_t holder{};
  ERR_PASS(NLIBCurveSetPolyline(trace, tolerance, &holder));
  OwnedNativeCurve native(holder.curve);
  ERR_PASS(NLIBCurveCreate(native.get(), NLIBStackDefault(), curve));
  native.release();
  return 0;
}

int32_t NLIBCurveListFromTraceList(const TRACELISTNODE_t* list, RING_t** curves) {
  if (curves == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *curves = nullptr;
  if (list == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // Lets the half-filled ring and the records in it be freed together if a later trace fails.
  struct ListRelease {
    void operator()(RING_t* ring) const { NLIBCurveListFree(&ring); }
  };
  std::unique_ptr<RING_t, ListRelease> made;
  {
    RING_t* ring = nullptr;
    ERR_PASS(RingCreate(sizeof(NURBSCURVE_t*), &ring));
    made.reset(ring);
  }
  const double tolerance = ChordTolerance();
  // The cast only satisfies the walker's signature; the callback reads each node's trace and
  // changes nothing in the list.
  const int32_t status = TraceListForEach(const_cast<TRACELISTNODE_t*>(list), [&](TRACELISTNODE_t* node) {
    auto* record = static_cast<NURBSCURVE_t*>(AllocZeroed(1, sizeof(NURBSCURVE_t)));
    if (record == nullptr) return static_cast<int32_t>(ERR_OUT_OF_MEMORY);
    // A node without a trace still gets a record, with a null curve, which keeps the records in
    // step with the nodes. A trace of a single vertex is an error.
    int32_t result = NLIBCurveSetPolyline(node->trace, tolerance, record);
    if (result == 0) result = RingAppend(made.get(), &record);
    // Until the append succeeds the ring does not know the record, so it has to be freed here.
    if (result != 0) NLIBCurveFreeOwnStack(record);
    return result;
  });
  ERR_PASS(status);
  *curves = made.release();
  return 0;
}

int32_t NLIBCurveToPlaneParams(const NSURF* plane, NCURVE* curve) {
  // Both indices must reach at least 1, because the rows [1][0] and [0][1] are read below.
  if (plane == nullptr || curve == nullptr || plane->net.rows == nullptr || curve->polygon.points == nullptr ||
      plane->net.n < 1 || plane->net.m < 1) {
    ERR_RETURN(ERR_NULL_OBJECT);
  }
  const NHPOINT p00 = plane->net.rows[0][0], p10 = plane->net.rows[1][0], p01 = plane->net.rows[0][1];
  // The extent is measured between neighbouring control points, which are the patch corners when n
  // and m are both 1. With p00 at (10, 20), dx = 4 and dy = 10, the point (12, 25) maps to (0.5,
  // 0.5).
  const double dx = p10.x - p00.x, dy = p01.y - p00.y;
  // Tested before the curve is touched, so a degenerate patch leaves it unchanged and nothing is
  // divided by zero.
  if (dx == 0.0 || dy == 0.0) ERR_RETURN(ERR_DEGENERATE);
  U_cur3t2(curve);
  for (int32_t i = 0; i <= curve->polygon.n; ++i) {
    NHPOINT& point = curve->polygon.points[i];
    point.x = (point.x - p00.x) / dx;
    point.y = (point.y - p00.y) / dy;
  }
  return 0;
}

int32_t NLIBCurveStrokeToList(int32_t closed, double tolerance, const NCURVE* curve, TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TracePtr trace;
  ERR_PASS(NLIBStrokeCurve(closed, tolerance, curve, OwnedOut(trace)));
  ERR_PASS(TraceListAppendTrace(trace.get(), list));
  // The list holds the trace now; had the append failed, the owning pointer would have freed it.
  trace.release();
  return 0;
}

int32_t NLIBCvGeomStrokeCurves(double tolerance, CVGEOM_t* container) {
  if (container == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t status = 0;
  RingForEachPtr<NURBSCURVE_t>(container->curves, [&](NURBSCURVE_t* curve) {
    if (status != 0) return;
    TracePtr trace;
    status = CurveRecordTrace(tolerance, curve, OwnedOut(trace));
    if (status == 0 && trace != nullptr) {
      status = CvGeomAddTrace(trace.get(), container);
      // The container owns the trace only after a successful add. Traces added before a later
      // failure stay in the container.
      if (status == 0) trace.release();
    }
  });
  ERR_PASS(status);
  return 0;
}

int32_t NLIBClampParamTrace(const NSURF* surface, const NCURVE* curve, TRACE_t* trace) {
  if (surface == nullptr || trace == nullptr) return 0;
  double umin = 0.0, umax = 0.0, vmin = 0.0, vmax = 0.0;
  U_surpar(surface, &umin, &umax, &vmin, &vmax);
  // Open limits stand in for the curve's box when there is no curve or its box cannot be computed,
  // so that only the domain limits the trace.
  double bxmin = -DBL_MAX, bxmax = DBL_MAX, bymin = -DBL_MAX, bymax = DBL_MAX;
  if (curve != nullptr) {
    NBOX box{};
    if (N_curbox(curve, &box) == 0) {
      double zmin = 0.0, zmax = 0.0;
      G_boxbre(&box, &bxmin, &bxmax, &bymin, &bymax, &zmin, &zmax);
    }
  }
  double ulow = std::max(bxmin, umin), uhigh = std::min(bxmax, umax);
  // An empty overlap would give a lower limit above the upper one, so this direction goes back to
  // the full domain. With domain 0 to 1, a box from 0.2 to 0.5 moves u = 0.7 to 0.5, while a box
  // from 2 to 3 is ignored. The v direction is decided separately.
  if (ulow > uhigh) {
    ulow = umin;
    uhigh = umax;
  }
  double vlow = std::max(bymin, vmin), vhigh = std::min(bymax, vmax);
  if (vlow > vhigh) {
    vlow = vmin;
    vhigh = vmax;
  }
  TraceForEachVertex(trace, [&](TRACEVERTEX_t& vertex) {
    vertex.x = std::min(std::max(vertex.x, ulow), uhigh);
    vertex.y = std::min(std::max(vertex.y, vlow), vhigh);
  });
  return 0;
}

// *trace is input as well as output: it must be null or a valid ring on entry, and it is not
// cleared, so that several par-curves can be collected into one ring.
int32_t NLIBTrimCurveParamTrace(double tolerance, double scale, const SHELLFACE_t* face,
                                const NURBSCURVE_t* parCurve, TRACE_t** trace) {
  if (face == nullptr || parCurve == nullptr || trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (parCurve->curve == nullptr || face->surface == nullptr || face->surface->surface == nullptr) {
    ERR_RETURN(ERR_NULL_OBJECT);
  }
  TracePtr piece;
  if (parCurve->polyline != nullptr) {
    // Copied because the clamp below changes the vertices and the result is given away, while the
    // record keeps its own polyline.
    ERR_PASS(TraceCopy(parCurve->polyline, OwnedOut(piece)));
  } else {
    const int32_t closed = U_iscurc(parCurve->curve) == 1 ? 1 : 0;
    // A tolerance of 0.01 with a scale of 1e-9 gives a parameter tolerance of 0.01 / 1e-7 × 1e-9 =
    // 1e-4.
    ERR_PASS(NLIBStrokeParCurve(closed, tolerance, tolerance / NLIB_PARAM_SCALE * scale, parCurve->curve,
                                face->surface->surface, OwnedOut(piece)));
  }
  (void)NLIBClampParamTrace(face->surface->surface, parCurve->curve, piece.get());
  if (*trace == nullptr) {
    *trace = piece.release();
  } else {
    TRACE_t* moved = piece.release();
    ERR_PASS(RingAppendRing(&moved, trace));
  }
  return 0;
}

int32_t NLIBTrimCurveSpaceTrace(double tolerance, const NURBSSURFACE_t* surface, const NURBSCURVE_t* parCurve,
                                TRACE_t** trace) {
  if (trace != nullptr) *trace = nullptr;
  if (parCurve == nullptr || parCurve->curve == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (surface == nullptr || surface->surface == nullptr || trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  double paramTol = 0.0;
  ERR_PASS(NLIBSurfaceParamTolerance(surface->surface, &paramTol));
  // The smaller value wins, so the parameter tolerance does not exceed the one in space. At
  // tolerance 0.01, a paramTol of 1e-8 gives 0.001, while 1e-6 would give 0.1 and is held at 0.01.
  const double strokeTol = std::min(tolerance, tolerance / NLIB_PARAM_SCALE * paramTol);
  TracePtr params;
  ERR_PASS(NLIBStrokeParCurve(U_iscurc(parCurve->curve) == 1 ? 1 : 0, tolerance, strokeTol, parCurve->curve,
                              surface->surface, OwnedOut(params)));
  (void)NLIBClampParamTrace(surface->surface, parCurve->curve, params.get());
  TracePtr out;
  // The last vertex in both forms, since refining a segment needs its two ends in space and in
  // parameters.
  POINT3_t previous{}, previousParam{};
  bool first = true;
  int32_t status = 0;
  TraceForEachVertex(params.get(), [&](const TRACEVERTEX_t& vertex) {
    if (status != 0) return;
    const POINT3_t param{vertex.x, vertex.y, 0.0};
    NPOINT at{};
    (void)N_surevn(surface->surface, param.x, param.y, 1, 1, &at);
    const POINT3_t point{at.x, at.y, at.z};
    // The first vertex has no segment before it and is simply appended; from the second on, the
    // refinement extends the same output ring.
    if (first) {
      status = TraceAppendPoint(&point, OwnedOut(out));
      first = false;
    } else {
      status = NLIBRefineCurveOnSurface(tolerance, &previous, &previousParam, &point, &param, surface,
                                        OwnedOut(out));
    }
    previous = point;
    previousParam = param;
  });
  ERR_PASS(status);
  *trace = out.release();
  return 0;
}

int32_t NLIBParamTraceToSpace(const NURBSSURFACE_t* surface, TRACE_t* trace) {
  if (surface == nullptr || trace == nullptr || RingCount(trace) == 0) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t status = 0;
  TraceForEachVertex(trace, [&](TRACEVERTEX_t& vertex) {
    if (status != 0) return;
    POINT3_t point{};
    status = NLIBSurfaceEvaluate(surface, vertex.x, vertex.y, &point);
    // Overwrites the parameters in place, so a trace must go through only once. If a later vertex
    // fails, the earlier ones already hold points in space and the rest still hold parameters.
    if (status == 0) TraceVertexSetPoint(&vertex, point);
  });
  ERR_PASS(status);
  return 0;
}

int32_t NLIBParamTraceListToSpace(const NURBSSURFACE_t* surface, TRACELISTNODE_t* list) {
  if (surface == nullptr || list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(TraceListForEach(list, [&](TRACELISTNODE_t* node) {
    // Nodes without a trace are passed over, though NLIBParamTraceToSpace itself would refuse a
    // null trace.
    return node->trace != nullptr ? NLIBParamTraceToSpace(surface, node->trace) : 0;
  }));
  return 0;
}

int32_t NLIBSurfaceDomainBoundary(const NURBSSURFACE_t* surface, NURBSCURVE_t** boundary) {
  if (boundary != nullptr) *boundary = nullptr;
  if (surface == nullptr || surface->surface == nullptr || boundary == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  double umin = 0.0, umax = 0.0, vmin = 0.0, vmax = 0.0;
  U_surpar(surface->surface, &umin, &umax, &vmin, &vmax);
  // The default stack, so that the record's usual free releases the curve.
  NLIBSTACK_t* stack = NLIBStackDefault();
  NHPOINT* points = S_getc1d(kBoundaryPoints - 1, stack);
  double* knots = S_getr1d(kBoundaryPoints + 1, stack);
  NCURVE* made = S_getcur(kBoundaryPoints - 1, 1, kBoundaryPoints + 1, stack);
  if (points == nullptr || knots == nullptr || made == nullptr) {
    U_kilblk(points);
    U_kilblk(knots);
    U_kilblk(made);
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  const NHPOINT corners[kBoundaryPoints] = {
      {umin, vmin, 0, 1}, {umax, vmin, 0, 1}, {umax, vmax, 0, 1}, {umin, vmax, 0, 1}, {umin, vmin, 0, 1}};
  // Each side takes a quarter of the range: 0.125 is the middle of the vmin side and 0.25 the
  // corner (umax, vmin). The values are written out for five points and must change together with
  // kBoundaryPoints.
  const double knotValues[kBoundaryPoints + 2] = {0, 0, 0.25, 0.5, 0.75, 1, 1};
  std::copy(corners, corners + kBoundaryPoints, points);
  std::copy(knotValues, knotValues + kBoundaryPoints + 2, knots);
  U_curspu(made, points, knots);
  // Ownership starts only after U_curspu has attached both arrays, so one release covers the curve
  // with its points and knots if the record cannot be made.
  OwnedNativeCurve native(made);
  ERR_PASS(NLIBCurveFromNative(native.get(), boundary));
  native.release();
  return 0;
}
