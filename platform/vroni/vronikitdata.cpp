#include "vronikitdata.h"

namespace {

double Cross(double ax, double ay, double bx, double by) { return ax * by - ay * bx; }

int32_t SignOf(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// Side of v (from the point) at a chain vertex with incoming direction t1 and
// outgoing t2: the left side is the wedge left of both lines at a left turn
// and the union of their left sides at a right turn.
int32_t CornerSide(double t1x, double t1y, double t2x, double t2y, double vx, double vy) {
  const double s1 = Cross(t1x, t1y, vx, vy);
  const double s2 = Cross(t2x, t2y, vx, vy);
  const double turn = Cross(t1x, t1y, t2x, t2y);
  if (turn > 0) {
    if (s1 > 0 && s2 > 0) return 1;
    return (s1 < 0 || s2 < 0) ? -1 : 0;
  }
  if (turn < 0) {
    if (s1 < 0 && s2 < 0) return -1;
    return (s1 > 0 || s2 > 0) ? 1 : 0;
  }
  // Straight on: one line. Turning back: the two sides fold onto each other.
  return t1x * t2x + t1y * t2y > 0 ? SignOf(s1) : 0;
}

}  // namespace

void VroniKitDropDiagram(VRONICONTEXT_t* context) {
  VroniKitState* state = context->state;
  VroniTableFree(&state->points);
  VroniTableFree(&state->segments);
  VroniTableFree(&state->arcs);
  VroniTableFree(&state->nodes);
  VroniTableFree(&state->edges);
  VroniTableFree(&state->cellFirst);
  VroniTableFree(&state->cellEdges);
  VroniTableFree(&state->edgeRanges);
  VroniTableFree(&state->pointSweepBounds);
  VroniTableFree(&state->pointBoundaryClearances);
  VroniTableFree(&state->curves);
  VroniTableFree(&state->elements);
  context->diagramComputed = false;
  context->micRadius = 0;
}

int32_t VroniSideOfSite(const VroniKitState* state, int32_t kind, int32_t site, double x, double y) {
  if (kind == VRONIKIT_SITE_SEGMENT) {
    const VroniSegmentInfo& s = state->segments.items[site];
    return SignOf(s.a * x + s.b * y + s.c);
  }
  const VroniPointInfo& p = state->points.items[site];
  if (p.inCount + p.outCount == 1) {
    const int32_t only = p.inCount == 1 ? p.inSegment : p.outSegment;
    const VroniSegmentInfo& s = state->segments.items[only];
    return SignOf(s.a * x + s.b * y + s.c);
  }
  if (p.inCount != 1 || p.outCount != 1) return 0;
  const VroniPointInfo& a = state->points.items[state->segments.items[p.inSegment].start];
  const VroniPointInfo& b = state->points.items[state->segments.items[p.outSegment].end];
  return CornerSide(static_cast<double>(p.x) - a.x, static_cast<double>(p.y) - a.y, static_cast<double>(b.x) - p.x,
                    static_cast<double>(b.y) - p.y, x - p.x, y - p.y);
}

void VroniEdgeInnerPoint(const VroniEdgeInfo* edge, double* x, double* y) {
  double t = 0;
  if (!edge->startInfinite && !edge->endInfinite) {
    t = 0.5 * (edge->tStart + edge->tEnd);
  } else if (!edge->startInfinite) {
    t = edge->tStart + 1.0;
  } else if (!edge->endInfinite) {
    t = edge->tEnd - 1.0;
  }
  if (edge->shape == VRONI_SHAPE_PARABOLA) {
    const double h = (t * t + edge->w * edge->w) / (2.0 * edge->w);
    *x = edge->fx + t * edge->ux + h * edge->nx;
    *y = edge->fy + t * edge->uy + h * edge->ny;
    return;
  }
  *x = edge->rx + t * edge->ux;
  *y = edge->ry + t * edge->uy;
}
