/*
 * Turns NURBS curves into traces, smooths jagged traces, and samples iso lines of a surface into
 * curves. Conversion walks a composite down to records holding an NLib curve and then chooses arc,
 * line or stroke for each. Smoothing reduces a trace to fewer corners, fits a curve through the
 * reduced points and strokes that curve back; the list versions swap a node's trace only once its
 * replacement exists. Iso sampling runs the other way, from points through a trace to an NLib
 * curve. Unfinished results sit in owners, so an early return frees them, and are released to the
 * caller at the end.
 */
#include "nlibinterfacetrace.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "alloc.h"
#include "error.h"
#include "file.h"
#include "nlibinterfacecurve.h"
#include "nlibstroke.h"
#include "nlibutil.h"
#include "tracecut.h"
#include "tracejoin.h"
#include "tracemeasure.h"
#include "tracepolyline.h"
#include "traceseg.h"

namespace {

// A line's ends closer than this give one vertex.
constexpr double kLineEndsTogether = 1e-6;
// The smoothing fit: at most cubic, chord-length parameters (mode 2), and
// the degree raise its polyline must survive.
constexpr int32_t kSmoothDegree = 3;
constexpr int32_t kFitChordLength = 2;
constexpr int32_t kPolylineForm = 6;
constexpr int32_t kCheckRaise = 2;
// Iso lines: 50 steps over the range; a step past the end by more than this ends the walk.
constexpr int32_t kIsoSteps = 50;
constexpr double kIsoEndSlack = 1e-14;
constexpr char kIsoDumpName[] = "isoTrace.txt";

// The stack is ended before its record is freed, because ending it still needs the record. With
// both steps in the deleter, each return path of the smoothing fit gives its scratch memory back.
struct StackRelease {
  void operator()(NLIBSTACK_t* stack) const {
    NLIBStackEnd(stack);
    AllocFree(stack);
  }
};
using OwnedStack = std::unique_ptr<NLIBSTACK_t, StackRelease>;

// One simple curve: an arc, a line or a stroke.
int32_t ConvertOne(double tolerance, const NURBSCURVE_t* curve, TRACE_t** trace) {
  // The order decides: the line test runs only for a curve that is no arc. Just an answer of 1
  // takes a branch, so any other answer falls through to the next case and finally to the stroke.
  if (NLIBCurveIsArc(curve, tolerance) == 1) {
    ERR_PASS(NLIBArcCurveToTrace(tolerance, curve, trace));
  } else if (NLIBCurveIsLine(curve, tolerance) == 1) {
    ERR_PASS(NLIBLineCurveToTrace(curve, trace));
  } else {
    ERR_PASS(NLIBStrokeCurve(curve->closed, tolerance, curve->curve, trace));
  }
  return 0;
}

// q(0), the midpoints of the segments but the last, q(n-1).
std::vector<NPOINT> SmoothingPoints(const TRACE_t* trace) {
  // The trace needs at least one vertex, since front() of an empty vector is undefined;
  // NLIBSmoothTrace checks trace->first before it calls here.
  std::vector<POINT3_t> vertices;
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& vertex) { vertices.push_back(TraceVertexPoint(&vertex)); });
  std::vector<NPOINT> points;
  points.reserve(vertices.size());
  points.push_back(NPOINT{vertices.front().x, vertices.front().y, vertices.front().z});
  // The count stays the same while corners are cut: vertices at x = 0, 2, 4, 6 give 0, 1, 3, 6.
  // The pairs (0,2) and (2,4) are averaged, the last pair is not.
  for (size_t i = 1; i + 1 < vertices.size(); ++i) {
    const POINT3_t middle = MathScale(MathAdd(vertices[i - 1], vertices[i]), 0.5);
    points.push_back(NPOINT{middle.x, middle.y, middle.z});
  }
  // A lone vertex is already in the list as the front; adding it again would give the fit a
  // repeated point.
  if (vertices.size() > 1) points.push_back(NPOINT{vertices.back().x, vertices.back().y, vertices.back().z});
  return points;
}

// The smoothed form of one node's trace: arcs made a polyline first.
int32_t SmoothNodeTrace(double tolerance, const TRACE_t* trace, TRACE_t** smoothed) {
  // The smoothing reads vertex positions alone, so an arc's interior vertex would count as a plain
  // corner and the arc's shape would be lost.
  if (TraceAnyVertexFlag(trace, TRACEVTX_ARC_INTERIOR) == 0) {
    ERR_PASS(NLIBSmoothTrace(tolerance, trace, smoothed));
    return 0;
  }
  TracePtr polyline;
  ERR_PASS(TraceToPolyline(tolerance, trace, OwnedOut(polyline)));
  ERR_PASS(NLIBSmoothTrace(tolerance, polyline.get(), smoothed));
  return 0;
}

// The trace split into runs of lines and single arcs; the runs of more than
// one segment smoothed (kept where that fails); joined back into one trace.
int32_t SmoothRuns(double tolerance, const TRACE_t* trace, TRACE_t** joined) {
  TraceListPtr pieces;
  ERR_PASS(TraceSplitAtArcs(trace, OwnedOut(pieces)));
  // *joined is still null from the caller here, which NLIBSmoothTraceLineRuns takes as "keep the
  // old trace".
  if (pieces == nullptr) return 0;
  TRACELISTNODE_t* node = pieces.get();
  do {
    TRACE_t* smoothed = nullptr;
    // A single segment would only be fitted back to the same line, so it is left alone, as are
    // single arcs.
    if (TraceSegmentCount(node->trace) > 1 && NLIBSmoothTrace(tolerance, node->trace, &smoothed) == 0) {
      RingFree(&node->trace);
      node->trace = smoothed;
    }
    node = static_cast<TRACELISTNODE_t*>(BsListNext(node));
  } while (node != pieces.get());
  ERR_PASS(TraceListConcatenate(OwnedOut(pieces)));
  *joined = pieces->trace;
  // The joined trace now belongs to the caller; without clearing the pointer the list's owner
  // would free it together with the node.
  pieces->trace = nullptr;
  return 0;
}

// The dump of the iso samples; null when the temporary folder cannot take it.
FILE* OpenIsoDump() {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  // The error_code overload reports a failure instead of throwing. Null is no error for
  // NLIBIsoTrace, which then samples without a dump.
  if (error) return nullptr;
  return std::fopen((folder / kIsoDumpName).string().c_str(), "wb");
}

struct FileClose {
  void operator()(FILE* file) const { std::fclose(file); }
};

}  // namespace

int32_t NLIBCurveToTrace(double tolerance, const NURBSCURVE_t* curve, TRACE_t** trace) {
  if (trace != nullptr) *trace = nullptr;
  if (curve == nullptr || trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (curve->curve != nullptr || curve->parts == nullptr) {
    ERR_PASS(ConvertOne(tolerance, curve, trace));
    return 0;
  }
  TracePtr all;
  int32_t status = 0;
  RingForEachPtr<NURBSCURVE_t>(curve->parts, [&](const NURBSCURVE_t* part) {
    // The visitor cannot stop the ring walk, so after a failure the remaining parts are passed
    // over and the first failing code is the one reported.
    if (status < 0) return;
    TracePtr piece;
    status = NLIBCurveToTrace(tolerance, part, OwnedOut(piece));
    if (status < 0) return;
    // The vertices move into the collected ring, so the piece must give up ownership before the
    // append. If the append fails, nobody else holds them and they are freed here.
    TRACE_t* source = piece.release();
    status = RingAppendRing(&source, OwnedOut(all));
    if (status < 0) RingFree(&source);
  });
  ERR_PASS(status);
  *trace = all.release();
  return 0;
}

int32_t NLIBArcCurveToTrace(double tolerance, const NURBSCURVE_t* curve, TRACE_t** trace) {
  if (trace != nullptr) *trace = nullptr;
  if (curve == nullptr || trace == nullptr || curve->curve == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(NLIBStrokeArcFromType(curve->curve, tolerance, trace));
  return 0;
}

int32_t NLIBLineCurveToTrace(const NURBSCURVE_t* curve, TRACE_t** trace) {
  if (trace != nullptr) *trace = nullptr;
  if (curve == nullptr || trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (curve->curve == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  POINT3_t start, end;
  if (NLIBCurveGetEnds(curve, &start, &end) < 0) ERR_RETURN(NLIB_ERR_CALL_FAILED);
  TracePtr line;
  ERR_PASS(TraceAppendPoint(&start, OwnedOut(line)));
  // The limit is absolute and does not follow any tolerance: ends 0.5 apart give two vertices,
  // ends 1e-7 apart give one.
  if (MathDistance(start, end) > kLineEndsTogether) ERR_PASS(TraceAppendPoint(&end, OwnedOut(line)));
  *trace = line.release();
  return 0;
}

int32_t NLIBSmoothTrace(double tolerance, const TRACE_t* trace, TRACE_t** smoothed) {
  if (smoothed != nullptr) *smoothed = nullptr;
  if (trace == nullptr || trace->first == nullptr || smoothed == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  OwnedStack stack;
  {
    NLIBSTACK_t* made = nullptr;
    if (NLIBStackCreate(&made) < 0) ERR_RETURN(NLIB_ERR_CALL_FAILED);
    stack.reset(made);
  }
  const std::vector<NPOINT> points = SmoothingPoints(trace);
  const int32_t n = static_cast<int32_t>(points.size());
  // The polyline must pass NLib's entity conversion and degree raise.
  NCURVE polyline{}, raised{};
  // Only the two statuses count; neither curve is read later. The degree raise is not tried when
  // the conversion has failed.
  if (N_igs106(n - 1, points.data(), kPolylineForm, &polyline, stack.get()) != 0 ||
      N_toocde(&polyline, kCheckRaise, &raised, stack.get(), stack.get()) != 0) {
    ERR_RETURN(NLIB_ERR_CALL_FAILED);
  }
  NCURVE fitted{};
  // The degree may not exceed the highest point index: 3 points give min(3, 2) = 2, 4 or more
  // points give a cubic.
  if (N_fitgca(points.data(), n - 1, n - 1, std::min(kSmoothDegree, n - 1), kFitChordLength, &fitted, stack.get()) !=
      0) {
    ERR_RETURN(NLIB_ERR_CALL_FAILED);
  }
  // Closedness is asked of the fitted curve, not of the input trace. The stroke must finish before
  // the local stack goes, as the fitted arrays lie in it.
  ERR_PASS(NLIBStrokeCurve(U_iscurc(&fitted) == 1 ? 1 : 0, tolerance, &fitted, smoothed));
  return 0;
}

int32_t NLIBSmoothTraceList(double tolerance, TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*list == nullptr) return 0;
  int32_t status = 0;
  TRACELISTNODE_t* node = *list;
  do {
    // Cleared for each node, so a skipped last trace returns 0 and an earlier failure shows only
    // in a trace left unchanged.
    status = 0;
    if (node->trace != nullptr && TraceIsCircle(node->trace) == 0 && TraceIsSingleArc(node->trace) == 0) {
      TRACE_t* smoothed = nullptr;
      status = SmoothNodeTrace(tolerance, node->trace, &smoothed);
      if (status == 0) {
        RingFree(&node->trace);
        node->trace = smoothed;
      }
    }
    node = static_cast<TRACELISTNODE_t*>(BsListNext(node));
  } while (node != *list);
  return status;
}

int32_t NLIBSmoothTraceLineRuns(double tolerance, TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*list == nullptr) return 0;
  TRACELISTNODE_t* node = *list;
  do {
    TRACE_t* joined = nullptr;
    // A failure returns at once: nodes before this one keep their smoothed traces, this one and
    // the later ones stay as they were.
    ERR_PASS(SmoothRuns(tolerance, node->trace, &joined));
    if (joined != nullptr) {
      RingFree(&node->trace);
      node->trace = joined;
    }
    node = static_cast<TRACELISTNODE_t*>(BsListNext(node));
  } while (node != *list);
  return 0;
}

int32_t NLIBIsoTrace(const NURBSSURFACE_t* surface, double u, double v, int32_t direction, NLIBSTACK_t* stack,
                     NURBSCURVE_t** curve) {
  if (curve != nullptr) *curve = nullptr;
  if (surface == nullptr || curve == nullptr || (direction != 0 && direction != 1)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (surface->surface == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  double u0 = 0.0, u1 = 0.0, v0 = 0.0, v1 = 0.0;
  U_surpar(surface->surface, &u0, &u1, &v0, &v1);
  const double start = direction == 0 ? u0 : v0, end = direction == 0 ? u1 : v1;
  const double step = (end - start) / kIsoSteps;
  std::unique_ptr<FILE, FileClose> dump(OpenIsoDump());
  TracePtr samples;
  // At most the 51 samples of the range, also when it is empty.
  for (int32_t k = 0; k <= kIsoSteps; ++k) {
    // Each value is computed from the start, so rounding does not add up over the steps. A range 0
    // to 2 has step 0.04 and reaches 2 at k = 50; the slack lets that last value lie a hair past
    // the end.
    const double value = start + k * step;
    if (value > end + kIsoEndSlack) break;
    POINT3_t point;
    ERR_PASS(NLIBSurfaceEvaluate(surface, direction == 0 ? value : u, direction == 0 ? v : value, &point));
    if (dump != nullptr) (void)FilePrintf(dump.get(), "%g,%g,%g\r\n", point.x, point.y, point.z);  // a dump only
    ERR_PASS(TraceAppendPoint(&point, OwnedOut(samples)));
  }
  dump.reset();
  double chord = 0.0;
  ERR_PASS(MathGetTolerance(TOL_CHORD, &chord));
  TracePtr polyline;
  ERR_PASS(TraceToPolyline(chord, samples.get(), OwnedOut(polyline)));
  NLIBSTACK_t* owner = stack != nullptr ? stack : NLIBStackDefault();
  NCURVE* nlibCurve = nullptr;
  ERR_PASS(NLIBCurveFromTrace(polyline.get(), owner, &nlibCurve));
  const int32_t status = NLIBCurveCreate(nlibCurve, owner, curve);
  // Until the record is made, the NLib curve has no holder but this function, and the stack may
  // outlive the call, so the curve is given back to it here.
  if (status < 0) {
    U_kilcur(nlibCurve, owner);
    ERR_RETURN(status);
  }
  return 0;
}
