// Medial-axis marks and the maximal inscribed circle, read off the diagram.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "vronikitdata.h"

namespace {

// Sites vote left or right on a position, and the combined votes decide whether an edge or node
// lies on a side the caller wants. API_ComputeWMAT applies that test plus an angle and a clearance
// threshold to write the medialAxis flag of the edge records. API_ComputeOutputMIC applies it to
// the nodes and stores the largest clearance found, in model units, in the context. Both need a
// computed diagram and start at index 4 of its tables.
constexpr double kPi = 3.141592653589793;

enum Side : int32_t { SIDE_RIGHT = -1, SIDE_NONE = 0, SIDE_LEFT = 1, SIDE_MIXED = 2 };

// Side from votes for left and right.
int32_t SideOfVotes(int32_t leftVotes, int32_t rightVotes) {
  if (leftVotes > 0 && rightVotes > 0) return SIDE_MIXED;
  if (leftVotes > 0) return SIDE_LEFT;
  return rightVotes > 0 ? SIDE_RIGHT : SIDE_NONE;
}

// A place without a side passes whatever the flags, even with both false, while a mixed one fails
// even with both true.
bool Wanted(int32_t side, bool left, bool right) {
  switch (side) {
    case SIDE_NONE: return true;
    case SIDE_LEFT: return left;
    case SIDE_RIGHT: return right;
    default: return false;
  }
}

void Vote(const VroniKitState* state, int32_t kind, int32_t site, double x, double y, int32_t* leftVotes,
          int32_t* rightVotes) {
  const int32_t side = VroniSideOfSite(state, kind, site, x, y);
  if (side > 0) ++*leftVotes;
  if (side < 0) ++*rightVotes;
}

// Judged at a point inside the edge, since an end may lie on a site, where that site gives no
// vote.
int32_t EdgeSide(const VroniKitState* state, const VroniEdgeInfo& e) {
  double x = 0, y = 0;
  VroniEdgeInnerPoint(&e, &x, &y);
  int32_t leftVotes = 0, rightVotes = 0;
  Vote(state, e.record.leftKind, e.record.leftSite, x, y, &leftVotes, &rightVotes);
  Vote(state, e.record.rightKind, e.record.rightSite, x, y, &leftVotes, &rightVotes);
  return SideOfVotes(leftVotes, rightVotes);
}

// Side of every node from the sites of the edges that meet there.
std::vector<int32_t> NodeSides(const VroniKitState* state) {
  std::vector<int32_t> leftVotes(state->nodes.count, 0), rightVotes(state->nodes.count, 0);
  // A site votes once for each of its edges at the node; the repeats do no harm because
  // SideOfVotes only asks whether a count is above zero.
  for (int32_t i = 4; i < state->edges.count; ++i) {
    const VRONIKITEDGE_t& r = state->edges.items[i].record;
    for (int32_t node : {r.startNode, r.endNode}) {
      const VroniNodeInfo& n = state->nodes.items[node];
      Vote(state, r.leftKind, r.leftSite, n.x, n.y, &leftVotes[node], &rightVotes[node]);
      Vote(state, r.rightKind, r.rightSite, n.x, n.y, &leftVotes[node], &rightVotes[node]);
    }
  }
  std::vector<int32_t> sides(state->nodes.count);
  for (int32_t n = 0; n < state->nodes.count; ++n) sides[n] = SideOfVotes(leftVotes[n], rightVotes[n]);
  return sides;
}

// The largest angle under which a point of the edge sees the nearest points
// of its two sites; it is largest where the clearance is smallest.
double SpokeAngle(const VroniKitState* state, const VroniEdgeInfo& e) {
  double x = 0, y = 0;
  // Between two segments the angle is the same all along the edge, so one inner point will do.
  if (e.shape == VRONI_SHAPE_LINE_LINE) {
    VroniEdgeInnerPoint(&e, &x, &y);
  } else {
    double middle = 0;
    if (e.shape == VRONI_SHAPE_POINT_LINE) middle = (e.qx - e.rx) * e.ux + (e.qy - e.ry) * e.uy;
    // The clearance is least at the projection of q on a straight edge and at parameter 0 on a
    // parabola. If that lies off the edge, the nearer end is used: with middle 0 and a range of 2
    // to 5, t is 2.
    const double t = std::clamp(middle, e.tStart, e.tEnd);
    VroniEdgeInfo probe = e;
    probe.tStart = probe.tEnd = t;
    // With both ends finite and equal, VroniEdgeInnerPoint returns the point at t itself; a flag
    // left set would move it by 1.
    probe.startInfinite = probe.endInfinite = false;
    VroniEdgeInnerPoint(&probe, &x, &y);
  }
  double ax = 0, ay = 0, bx = 0, by = 0;
  VroniClosestOnSite(state, e.record.leftKind, e.record.leftSite, x, y, &ax, &ay);
  VroniClosestOnSite(state, e.record.rightKind, e.record.rightSite, x, y, &bx, &by);
  ax -= x;
  ay -= y;
  bx -= x;
  by -= y;
  // A point lying on a site has no direction to it, so the angle counts as a half turn.
  if ((ax == 0 && ay == 0) || (bx == 0 && by == 0)) return kPi;
  // The absolute cross product keeps the result within 0 to pi: spokes (1, 0) and (0, 1) give pi /
  // 2, opposite ones pi.
  return std::atan2(std::fabs(ax * by - ay * bx), ax * bx + ay * by);
}

double LargestClearance(const VroniKitState* state, const VroniEdgeInfo& e) {
  if (e.startInfinite || e.endInfinite) return INFINITY;
  return std::max(state->nodes.items[e.record.startNode].clearance, state->nodes.items[e.record.endNode].clearance);
}

}  // namespace

int32_t API_ComputeWMAT(VRONICONTEXT_t* context, bool automatic, double angleThreshold, double distanceThreshold,
                        bool left, bool right) {
  if (context == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (!context->diagramComputed) ERR_RETURN(ERR_FAILED);
  if (automatic) {
    // Replaced before the finite check, so the thresholds passed in do not matter in automatic
    // mode.
    angleThreshold = VRONIKIT_WMAT_ANGLE;
    distanceThreshold = 0;
  }
  if (!std::isfinite(angleThreshold) || !std::isfinite(distanceThreshold)) ERR_RETURN(ERR_BAD_ARGUMENT);
  VroniKitState* state = context->state;
  // Node clearances are in grid units: at scale 1000 a threshold of 0.5 becomes 500.
  const double gridDistance = distanceThreshold * state->grid.scale;
  int32_t marked = 0;
  for (int32_t i = 4; i < state->edges.count; ++i) {
    VroniEdgeInfo& e = state->edges.items[i];
    const VRONIKITEDGE_t& r = e.record;
    // The site checks must come first, because EdgeSide and SpokeAngle index the site tables. The
    // flag is rewritten on each call, so earlier marks do not add up.
    e.record.medialAxis = !r.deleted && r.leftSite >= 0 && r.rightSite >= 0 && !e.ownEndPoint &&
                          Wanted(EdgeSide(state, e), left, right) && SpokeAngle(state, e) >= angleThreshold &&
                          LargestClearance(state, e) >= gridDistance;
    if (e.record.medialAxis) ++marked;
  }
  return marked;
}

int32_t API_ComputeOutputMIC(VRONICONTEXT_t* context, bool timing, bool left, bool right, double* centreX,
                             double* centreY, double* radius) {
  if (context == nullptr || centreX == nullptr || centreY == nullptr || radius == nullptr) {
    ERR_RETURN(ERR_NULL_OBJECT);
  }
  *centreX = *centreY = *radius = 0;
  // Cleared before the remaining checks, so that a failure leaves no radius from an earlier call.
  context->micRadius = 0;
  if (!context->diagramComputed) ERR_RETURN(ERR_FAILED);
  const VroniKitState* state = context->state;
  try {
    for (int32_t i = 4; i < state->edges.count; ++i) {
      const VroniEdgeInfo& e = state->edges.items[i];
      // Clearance grows without limit along such an edge, so no largest circle exists.
      if ((e.startInfinite || e.endInfinite) && Wanted(EdgeSide(state, e), left, right)) {
        ERR_RETURN(ERR_FAILED);  // the side runs to infinity
      }
    }
    const std::vector<int32_t> sides = NodeSides(state);
    int32_t best = -1;
    for (int32_t n = 4; n < state->nodes.count; ++n) {
      const VroniNodeInfo& node = state->nodes.items[n];
      if (node.kind != VRONI_NODE_VORONOI || !Wanted(sides[n], left, right)) continue;
      // On a tie the lower index stays: clearances 5, 7, 7 pick the second node.
      if (best < 0 || node.clearance > state->nodes.items[best].clearance) best = n;
    }
    if (best < 0) ERR_RETURN(ERR_FAILED);
    const VroniNodeInfo& node = state->nodes.items[best];
    *centreX = VroniModelX(state->grid, node.x);
    *centreY = VroniModelY(state->grid, node.y);
    *radius = VroniModelLength(state->grid, node.clearance);
  } catch (const std::bad_alloc&) {
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  context->micRadius = *radius;
  return ERR_OK;
}
