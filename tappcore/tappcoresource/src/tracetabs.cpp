#include "tracetabs.h"

#include <utility>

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

// Appends the trace in a new node with the tag, which holds it from then on;
// on failure the trace is freed.
int32_t AppendTagged(int32_t tag, TracePtr trace, TRACELISTNODE_t** list) {
  ERR_PASS(TraceListAppendTrace(trace.get(), list));
  (void)trace.release();  // the node's now
  BsListPrev(*list)->tag = tag;
  return 0;
}

// Appends the vertical return line from z top down to z bottom at (x, y).
// A tab of no height has nothing to return from: no line is made then.
int32_t AppendReturnLine(const POINT3_t& at, double top, double bottom, TRACELISTNODE_t** list) {
  const POINT3_t from{at.x, at.y, top};
  const POINT3_t to{at.x, at.y, bottom};
  TracePtr line;
  ERR_PASS(TraceCreateLine(&from, &to, OwnedOut(line)));
  if (line == nullptr) return 0;
  ERR_PASS(AppendTagged(TRACETABS_TAG_RETURN, std::move(line), list));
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
  TraceListPtr tab;
  ERR_PASS(TraceTabsAppendCopy(TRACETABS_TAG_ALONG, trace, OwnedOut(tab)));
  if (absolute) {
    TraceSetZ(base + height, tab->trace);
  } else {
    TraceShiftZ(height, tab->trace);
  }
  if (withReturn) ERR_PASS(AppendReturnLine(end, bottom + height, bottom, OwnedOut(tab)));
  *list = tab.release();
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
// tab that keeps its z, to the middle. The rise and its full length are
// measured alike, along the vertices in XY, so the middle gets all of it.
void RampHalf(bool absolute, double base, double height, TRACE_t* half) {
  const double length = VertexPathLengthXY(half);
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
  TraceListPtr pieces;
  ERR_PASS(TraceSplitAtPosition(trace, node, &nearest, t, OwnedOut(pieces)));
  if (TraceListCount(pieces.get()) != 2) ERR_RETURN(ERR_FAILED);
  *halves = pieces.release();
  return 0;
}

// Without return the falling half joins the rising one, and its emptied
// node leaves the list.
int32_t JoinHalves(TRACELISTNODE_t** tab) {
  TRACELISTNODE_t* falling = BsListNext(*tab);
  ERR_PASS(TraceAppend(&falling->trace, &(*tab)->trace));
  BsListRemove(falling, tab);
  TraceListFree(&falling);
  return 0;
}

int32_t RampTab(int32_t withReturn, bool absolute, double base, double height, const TRACE_t* trace,
                TRACELISTNODE_t** list) {
  if (trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TraceListPtr tab;
  ERR_PASS(CutInHalves(trace, OwnedOut(tab)));
  TRACELISTNODE_t* falling = BsListNext(tab.get());
  tab->tag = TRACETABS_TAG_ALONG;
  falling->tag = withReturn ? TRACETABS_TAG_RETURN : TRACETABS_TAG_ALONG;
  RampHalf(absolute, base, height, tab->trace);
  // The falling half is walked from its outer end too.
  RingReverse(falling->trace);
  RampHalf(absolute, base, height, falling->trace);
  RingReverse(falling->trace);
  if (!withReturn) ERR_PASS(JoinHalves(OwnedOut(tab)));
  *list = tab.release();
  return 0;
}

}  // namespace

int32_t TraceTabsAppendCopy(int32_t tag, const TRACE_t* trace, TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TracePtr copy;
  ERR_PASS(TraceCopy(trace, OwnedOut(copy)));
  ERR_PASS(AppendTagged(tag, std::move(copy), list));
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
