#include "tracetabs.h"

#include "error.h"
#include "tracebuild.h"
#include "traceclosest.h"
#include "tracecut.h"
#include "tracejoin.h"
#include "tracemeasure.h"
#include "tracetransform.h"
#include "vec3.h"

namespace {

constexpr int32_t ENDS_LAST = 1;  // TraceGetEnds: the end point
constexpr int32_t ENDS_HALF = 2;  // TraceGetEnds: the point at half the length
constexpr double XY_LENGTH_ZERO = 1e-14;

// Appends *trace in a new node with the tag and takes it over (*trace null);
// on failure the trace stays with the caller.
int32_t AppendTagged(int32_t tag, TRACE_t** trace, TRACELISTNODE_t** list) {
  ERR_PASS(TraceListAppendTrace(*trace, list));
  BsListPrev(*list)->tag = tag;
  *trace = nullptr;
  return 0;
}

// Hands tab out through *list on success; frees it on failure.
int32_t HandOut(int32_t status, TRACELISTNODE_t** tab, TRACELISTNODE_t** list) {
  if (status < 0) {
    TraceListFree(tab);
    ERR_RETURN(status);
  }
  *list = *tab;
  *tab = nullptr;
  return 0;
}

// Appends a copy of the vertical return line from z top down to z bottom at
// (x, y). A tab of no height has no line to return on (its points coincide):
// the copy of the missing line fails with -2.
int32_t AppendReturnLine(const POINT3_t& at, double top, double bottom, TRACELISTNODE_t** list) {
  const POINT3_t from{at.x, at.y, top};
  const POINT3_t to{at.x, at.y, bottom};
  TRACE_t* line = nullptr;
  ERR_PASS(TraceCreateLine(&from, &to, &line));
  const int32_t status = TraceTabsAppendCopy(TRACETABS_TAG_RETURN, line, list);
  RingFree(&line);
  ERR_PASS(status);
  return 0;
}

// The flat (absolute) or raised tab: the lifted copy, and with return the
// line at the trace's end back down to where the copy was lifted from.
int32_t LiftedTab(int32_t withReturn, bool absolute, double base, double height, const TRACE_t* trace,
                  TRACELISTNODE_t** list) {
  if (trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t end{};
  if (withReturn) ERR_PASS(TraceGetEnds(ENDS_LAST, trace, &end, nullptr));
  const double bottom = absolute ? base : end.z;
  TRACELISTNODE_t* tab = nullptr;
  int32_t status = TraceTabsAppendCopy(TRACETABS_TAG_ALONG, trace, &tab);
  if (status == 0) {
    if (absolute) {
      TraceSetZ(base + height, tab->trace);
    } else {
      TraceShiftZ(height, tab->trace);
    }
    if (withReturn) status = AppendReturnLine(end, bottom + height, bottom, &tab);
  }
  ERR_PASS(HandOut(status, &tab, list));
  return 0;
}

// XY length of the polyline through the vertices.
double VertexPathLengthXY(const TRACE_t* trace) {
  double length = 0.0;
  const TRACEVERTEX_t* previous = nullptr;
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& v) {
    if (previous) length += Vec3DistanceXY(TraceVertexPoint(previous), TraceVertexPoint(&v));
    previous = &v;
  });
  return length;
}

// Heights of one half of a ramp from its first vertex, an outer end of the
// tab that keeps its z, to the middle: the rise at a vertex is the XY length
// walked along the vertices over the half's length in space. A half with
// arcs is measured along its vertices in XY for both: the chords between
// its vertices are shorter than its arcs, so its middle would otherwise
// stay below the top of the tab.
int32_t RampHalf(bool absolute, double base, double height, TRACE_t* half) {
  double length = 0.0;
  if (TraceHasArcs(half)) {
    length = VertexPathLengthXY(half);
  } else {
    ERR_PASS(TraceLength(half, &length));
  }
  double walked = 0.0;
  const TRACEVERTEX_t* previous = nullptr;
  TraceForEachVertex(half, [&](TRACEVERTEX_t& v) {
    if (previous) {
      walked += Vec3DistanceXY(TraceVertexPoint(previous), TraceVertexPoint(&v));
      const double rise = length > XY_LENGTH_ZERO ? height * (walked / length) : 0.0;
      v.z = absolute ? base + rise : v.z + rise;
    }
    previous = &v;
  });
  return 0;
}

// *halves = the trace cut at half its length into two pieces.
int32_t CutInHalves(const TRACE_t* trace, TRACELISTNODE_t** halves) {
  POINT3_t middle{};
  ERR_PASS(TraceGetEnds(ENDS_HALF, trace, &middle, nullptr));
  POINT3_t nearest{};
  double distance = 0.0;
  double t = 0.0;
  TRACEVERTEX_t* vtx0 = nullptr;
  TRACEVERTEX_t* vtx1 = nullptr;
  RINGNODE_t* node = nullptr;
  RINGNODE_t* next = nullptr;
  TraceClosestPoint(&middle, trace, &nearest, &distance, &t, &vtx0, &vtx1, &node, &next);
  if (node == nullptr) ERR_RETURN(ERR_FAILED);  // no segment to cut
  TRACELISTNODE_t* pieces = nullptr;
  int32_t status = TraceSplitAtPosition(trace, node, &nearest, t, &pieces);
  if (status == 0 && TraceListCount(pieces) != 2) status = ERR_FAILED;
  ERR_PASS(HandOut(status, &pieces, halves));
  return 0;
}

// Without return the falling half joins the rising one; its emptied node
// stays in the list without a trace.
int32_t JoinHalves(TRACELISTNODE_t** tab) {
  TRACELISTNODE_t* falling = BsListNext(*tab);
  ERR_PASS(TraceAppend(&falling->trace, &(*tab)->trace));
  return 0;
}

int32_t RampTab(int32_t withReturn, bool absolute, double base, double height, const TRACE_t* trace,
                TRACELISTNODE_t** list) {
  if (trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACELISTNODE_t* tab = nullptr;
  ERR_PASS(CutInHalves(trace, &tab));
  TRACELISTNODE_t* falling = BsListNext(tab);
  tab->tag = TRACETABS_TAG_ALONG;
  falling->tag = withReturn ? TRACETABS_TAG_RETURN : TRACETABS_TAG_ALONG;
  int32_t status = RampHalf(absolute, base, height, tab->trace);
  // The falling half is walked from its outer end too.
  RingReverse(falling->trace);
  if (status == 0) status = RampHalf(absolute, base, height, falling->trace);
  RingReverse(falling->trace);
  if (status == 0 && !withReturn) status = JoinHalves(&tab);
  ERR_PASS(HandOut(status, &tab, list));
  return 0;
}

}  // namespace

int32_t TraceTabsAppendCopy(int32_t tag, const TRACE_t* trace, TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACE_t* copy = nullptr;
  ERR_PASS(TraceCopy(trace, &copy));
  const int32_t status = AppendTagged(tag, &copy, list);
  RingFree(&copy);
  ERR_PASS(status);
  return 0;
}

int32_t TraceTabsFlat(int32_t withReturn, double base, double height, const TRACE_t* trace, TRACELISTNODE_t** list) {
  ERR_PASS(LiftedTab(withReturn, true, base, height, trace, list));
  return 0;
}

int32_t TraceTabsRaise(int32_t withReturn, double height, const TRACE_t* trace, TRACELISTNODE_t** list) {
  ERR_PASS(LiftedTab(withReturn, false, 0.0, height, trace, list));
  return 0;
}

int32_t TraceTabsRampAbsolute(int32_t withReturn, double base, double height, const TRACE_t* trace,
                              TRACELISTNODE_t** list) {
  ERR_PASS(RampTab(withReturn, true, base, height, trace, list));
  return 0;
}

int32_t TraceTabsRampRelative(int32_t withReturn, double height, const TRACE_t* trace, TRACELISTNODE_t** list) {
  ERR_PASS(RampTab(withReturn, false, 0.0, height, trace, list));
  return 0;
}
