#include "tracerect.h"

#include <cmath>

#include "error.h"
#include "tolerance.h"
#include "tracemeasure.h"
#include "tracerestart.h"
#include "traceseg.h"
#include "vec3.h"

namespace {

POINT3_t At(const TRACEVERTEX_t* vertex) { return TraceVertexPoint(vertex); }
POINT3_t NodePoint(const RINGNODE_t* node) { return At(TraceNodeVertex(node)); }

// The direction tests normalise their arguments: they get copies.
bool Parallel(POINT3_t u, POINT3_t v, double tol) { return MathVectorsParallelTol(&u, &v, tol); }
bool Perpendicular(POINT3_t u, POINT3_t v) { return MathVectorsPerpendicularTol(&u, &v, EPS_DOT_SAME_DIRECTION); }

struct RectangleWalk {
  RINGNODE_t* corners[4];
  POINT3_t normal;
};

// The walk that finds the four corners. 0 when the trace is a rectangle;
// -1 when it is not; the codes of the planarity and the segment search.
int32_t WalkRectangle(const TRACE_t* trace, RectangleWalk* walk) {
  if (TraceSegmentCount(trace) < 4 || !TraceIsClosed(trace)) return ERR_FAILED;
  int32_t planar = 0;
  ERR_PASS(TraceIsPlanar(EPS_LENGTH_POINT, trace, &planar, &walk->normal));
  // A loop out of plane can turn by right angles four times as well.
  if (!planar) return ERR_FAILED;
  TRACESEG_t closing{};
  ERR_PASS(TraceLastSegmentLonger(EPS_LENGTH_SHORTEST, trace, &closing));
  if (closing.kind != TRACESEG_LINE) return ERR_FAILED;
  POINT3_t reference = At(closing.vtx0);
  int32_t corners = 0;
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  while (TraceNextSegment(trace, &cursor, &seg)) {
    const POINT3_t start = At(seg.vtx0);
    const POINT3_t back = MathSub(reference, start);
    const POINT3_t ahead = MathSub(At(seg.vtx1), start);
    if (MathPointIsZero(&back) || MathPointIsZero(&ahead)) continue;
    if (!Parallel(back, ahead, EPS_DOT_SAME_DIRECTION)) {
      if (!Perpendicular(back, ahead) || corners == 4) return ERR_FAILED;
      walk->corners[corners++] = seg.startNode;
    }
    reference = start;
  }
  return corners == 4 ? 0 : ERR_FAILED;
}

void Put(RINGNODE_t** out, RINGNODE_t* node) {
  if (out != nullptr) *out = node;
}

// Corner names in the frame whose Z lies along the normal: T the highest
// corner in local y, A its neighbour along the flatter edge.
void NameInFrame(const FRAME_t& frame, RINGNODE_t* const corners[4], double* height, double* width,
                 RINGNODE_t** names[4]) {
  POINT3_t local[4];
  for (int32_t i = 0; i < 4; ++i) local[i] = Vec3WorldPointToFrame(frame, NodePoint(corners[i]));
  int32_t top = 0;
  for (int32_t i = 1; i < 4; ++i) {
    if (local[i].y > local[top].y) top = i;
  }
  const int32_t previous = (top + 3) % 4, next = (top + 1) % 4, opposite = (top + 2) % 4;
  const POINT3_t& t = local[top];
  const POINT3_t& p = local[previous];
  const POINT3_t& n = local[next];
  const double cosP = (p.y - t.y) / MathDistance(p, t);
  const double cosN = (n.y - t.y) / MathDistance(n, t);
  int32_t a = next, b = previous;
  bool left = false;
  if (MathEqualTol(cosP, cosN, EPS_COSINE_SAME)) {
    if (!(p.x <= n.x)) a = previous, b = next;
  } else {
    if (cosP > cosN) a = previous, b = next;
    left = local[a].x < t.x;
  }
  const int32_t order[4] = {left ? a : top, left ? top : a, left ? opposite : b, left ? b : opposite};
  for (int32_t i = 0; i < 4; ++i) Put(names[i], corners[order[i]]);
  *width = MathDistance(t, local[a]);
  *height = MathDistance(t, local[b]);
}

// The corner points moved to the new size, in the order first, second,
// fourth, third; moving is along the unit direction from the corner that
// stays.
int32_t MovedCorner(const POINT3_t& from, const POINT3_t& toward, double length, POINT3_t* moved) {
  POINT3_t direction = MathSub(toward, from);
  const int32_t status = MathNormalize(&direction);
  if (status < 0) ERR_RETURN(status);
  *moved = Vec3AddScaled(from, length, direction);
  return 0;
}

// The new trace through the corners, restarted near the old start.
int32_t BuildRectangle(const POINT3_t corners[4], const POINT3_t& oldStart, TRACE_t** out) {
  TRACE_t* made = nullptr;
  int32_t status = 0;
  for (int32_t i = 0; i <= 4 && status == 0; ++i) status = TraceAppendPoint(&corners[i % 4], &made);
  if (status == 0) status = TraceSetStartNearPoint3D(&oldStart, made);
  if (status < 0) {
    RingFree(&made);
    ERR_RETURN(status);
  }
  *out = made;
  return 0;
}

// Shared by the two setters: the corners are computed apart from the trace,
// which is replaced only once the new one stands.
int32_t Resize(bool height, TRACE_t** trace, double length, RINGNODE_t* first, RINGNODE_t* second, RINGNODE_t* third,
               RINGNODE_t* fourth) {
  if (!first || !second || !third || !fourth) {
    ErrorReport(ERR_NULL_OBJECT, __FILE__, __LINE__);
    return 0;
  }
  if (trace == nullptr || !TraceIsRectangle(*trace)) {
    ErrorReport(ERR_FAILED, __FILE__, __LINE__);
    return 0;
  }
  POINT3_t p1 = NodePoint(first), p2 = NodePoint(second);
  const POINT3_t p3 = NodePoint(third);
  POINT3_t p4 = NodePoint(fourth);
  int32_t status = 0;
  if (height) {
    status = MovedCorner(p3, p1, length, &p1);
    if (status == 0) status = MovedCorner(p4, p2, length, &p2);
  } else {
    status = MovedCorner(p1, p2, length, &p2);
    if (status == 0) status = MovedCorner(p3, p4, length, &p4);
  }
  const POINT3_t corners[4] = {p1, p2, p4, p3};
  TRACE_t* made = nullptr;
  if (status == 0) status = BuildRectangle(corners, NodePoint((*trace)->first), &made);
  if (status < 0) {
    ErrorReport(status, __FILE__, __LINE__);
    return 0;
  }
  RingFree(trace);
  *trace = made;
  return 1;
}

}  // namespace

int32_t TraceIsRectangle(const TRACE_t* trace) {
  if (trace == nullptr || RingCount(trace) < 4) return 0;
  RectangleWalk walk{};
  return WalkRectangle(trace, &walk) == 0 ? 1 : 0;
}

int32_t TraceGetRectangleCorners(const FRAME_t* frame, const TRACE_t* trace, double* height, double* width,
                                 RINGNODE_t** topLeft, RINGNODE_t** topRight, RINGNODE_t** bottomLeft,
                                 RINGNODE_t** bottomRight) {
  if (!frame || !trace || !height || !width) {
    ErrorReport(ERR_BAD_ARGUMENT, __FILE__, __LINE__);
    return 0;
  }
  RectangleWalk walk{};
  const int32_t status = WalkRectangle(trace, &walk);
  if (status < 0) {
    ErrorReport(status, __FILE__, __LINE__);
    return 0;
  }
  RINGNODE_t** names[4] = {topLeft, topRight, bottomLeft, bottomRight};
  RINGNODE_t* const* c = walk.corners;
  if (!Parallel(frame->zAxis, walk.normal, EPS_DOT_SAME_DIRECTION)) {
    *width = MathDistance(NodePoint(c[0]), NodePoint(c[1]));
    *height = MathDistance(NodePoint(c[0]), NodePoint(c[3]));
    const int32_t order[4] = {0, 1, 3, 2};
    for (int32_t i = 0; i < 4; ++i) Put(names[i], c[order[i]]);
    return 1;
  }
  NameInFrame(*frame, c, height, width, names);
  return 1;
}

int32_t TraceRectangleSetHeight(TRACE_t** trace, double length, RINGNODE_t* first, RINGNODE_t* second,
                                RINGNODE_t* third, RINGNODE_t* fourth) {
  return Resize(true, trace, length, first, second, third, fourth);
}

int32_t TraceRectangleSetWidth(TRACE_t** trace, double length, RINGNODE_t* first, RINGNODE_t* second, RINGNODE_t* third,
                               RINGNODE_t* fourth) {
  return Resize(false, trace, length, first, second, third, fourth);
}
