// The kit's context: input sites, the diagram computation and the tables.
#include "vronikit.h"

#include <algorithm>
#include <cmath>

#include "vronidiagram.h"
#include "vronikitdata.h"
#include "vronisnap.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

// False as soon as one value is NaN or infinite. The three adders ask this before AddItem, because
// std::min and std::max give no dependable answer for NaN and one such site would spoil the box
// for all the others.
bool Finite(std::initializer_list<double> values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// The first point of the first site sets the box.
void GrowBox(VRONICONTEXT_t* context, double x, double y, bool first) {
  // The box is all zeros while empty, so merging the first point would pull the origin in: a lone
  // point (5, 7) would give a box from 0 to 5 in x.
  if (first) {
    context->boxMinX = context->boxMaxX = x;
    context->boxMinY = context->boxMaxY = y;
    return;
  }
  context->boxMinX = std::min(context->boxMinX, x);
  context->boxMinY = std::min(context->boxMinY, y);
  context->boxMaxX = std::max(context->boxMaxX, x);
  context->boxMaxY = std::max(context->boxMaxY, y);
}

// Box of an arc: its ends and the axis points its sweep passes, at the
// larger of its two radii.
void ArcBox(const VroniInputItem& arc, double* minX, double* minY, double* maxX, double* maxY) {
  *minX = std::min(arc.x1, arc.x2);
  *maxX = std::max(arc.x1, arc.x2);
  *minY = std::min(arc.y1, arc.y2);
  *maxY = std::max(arc.y1, arc.y2);
  // Nothing forces the end onto the start's circle, so the two radii can differ; the larger one
  // keeps the box wide enough for both.
  const double radius =
      std::max(std::hypot(arc.x1 - arc.cx, arc.y1 - arc.cy), std::hypot(arc.x2 - arc.cx, arc.y2 - arc.cy));
  const double a0 = std::atan2(arc.y1 - arc.cy, arc.x1 - arc.cx);
  const double a1 = std::atan2(arc.y2 - arc.cy, arc.x2 - arc.cx);
  // Counter-clockwise from lo to hi covers the arc whatever its sense.
  const double lo = arc.sense > 0 ? a0 : a1;
  // atan2 answers within -pi to pi, so the difference can be negative when the arc passes the
  // negative x axis. Counter-clockwise from 3pi/4 to -3pi/4 gives -3pi/2, and one turn more makes
  // it the true sweep of pi/2.
  double sweep = (arc.sense > 0 ? a1 : a0) - lo;
  while (sweep < 0) sweep += kTwoPi;
  // Multiples of a quarter turn from -2pi to 2pi name each axis direction at least twice; a repeat
  // changes nothing, since it only merges the same point again. With lo = 3pi/4 and sweep pi/2,
  // the angle pi lies pi/4 along and adds the leftmost point, while pi/2 lies 7pi/4 along and is
  // skipped.
  for (int32_t quarter = -4; quarter <= 4; ++quarter) {
    const double angle = quarter * (kTwoPi / 4);
    double along = angle - lo;
    while (along < 0) along += kTwoPi;
    while (along >= kTwoPi) along -= kTwoPi;
    if (along > sweep) continue;
    const double x = arc.cx + radius * std::cos(angle), y = arc.cy + radius * std::sin(angle);
    *minX = std::min(*minX, x);
    *maxX = std::max(*maxX, x);
    *minY = std::min(*minY, y);
    *maxY = std::max(*maxY, y);
  }
}

// Shared end of the three adders, which have already checked the coordinates. Room for the item is
// reserved before anything else changes, so running out of memory leaves the box, the diagram and
// the sites as they were.
int32_t AddItem(VRONICONTEXT_t* context, const VroniInputItem& item) {
  VroniKitState* state = context->state;
  ERR_PASS(VroniTableReserve(&state->input, static_cast<int64_t>(state->input.count) + 1));
  const bool first = state->input.count == 0;
  if (item.kind == VRONI_INPUT_ARC) {
    double minX, minY, maxX, maxY;
    ArcBox(item, &minX, &minY, &maxX, &maxY);
    GrowBox(context, minX, minY, first);
    // Only the first corner may set the box; passing `first` again here would throw the minimum
    // corner away.
    GrowBox(context, maxX, maxY, false);
  } else {
    GrowBox(context, item.x1, item.y1, first);
    GrowBox(context, item.x2, item.y2, false);
  }
  // Skipped during plain loading, when neither a diagram nor curves are held. The drop runs
  // between the reserve and the write below, so it must leave the input table alone.
  if (context->diagramComputed || state->curves.count > 0) VroniKitDropDiagram(context);
  state->input.items[state->input.count++] = item;
  // Stays set until a ComputeVD succeeds or the context is reset, so a call with newInput false
  // cannot take the early return meanwhile.
  state->inputChanged = true;
  return ERR_OK;
}

bool HasDiagram(const VRONICONTEXT_t* context) { return context != nullptr && context->diagramComputed; }

// Common checks of the table getters.
int32_t CheckIndex(const VRONICONTEXT_t* context, const void* out, int32_t index, int32_t count) {
  // Callers work out `count` before this null test runs, which works because the count functions
  // answer 0 for a null context. The missing diagram is tested before the range, or every index
  // would be reported as out of range against that 0.
  if (context == nullptr || out == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (!context->diagramComputed) ERR_RETURN(ERR_FAILED);
  if (index < 0 || index >= count) ERR_RETURN(ERR_BAD_ARGUMENT);
  return ERR_OK;
}

}  // namespace

VRONICONTEXT_t* VroniKitCreateContext() {
  auto* context = static_cast<VRONICONTEXT_t*>(AllocZeroed(1, sizeof(VRONICONTEXT_t)));
  if (context == nullptr) return nullptr;
  context->state = static_cast<VroniKitState*>(AllocZeroed(1, sizeof(VroniKitState)));
  // Both allocations succeed or neither is kept, so the other functions read context->state
  // without testing it.
  if (context->state == nullptr) {
    AllocFree(context);
    return nullptr;
  }
  context->s = 1.0;
  return context;
}

void VroniKitFreeContext(VRONICONTEXT_t** context) {
  if (context == nullptr || *context == nullptr) return;
  // The reset reaches the tables through state, so it has to run before state itself is released.
  VroniKitResetContext(*context);
  AllocFree((*context)->state);
  AllocFree(*context);
  *context = nullptr;
}

void VroniKitResetContext(VRONICONTEXT_t* context) {
  if (context == nullptr) return;
  VroniKitDropDiagram(context);
  // Dropping the diagram keeps the input sites, which ComputeVD relies on when it drops and then
  // reads them, so they are freed separately here.
  VroniTableFree(&context->state->input);
  context->state->inputChanged = false;
  context->state->report = VRONIKITREPORT_t{};
  context->boxMinX = context->boxMinY = context->boxMaxX = context->boxMaxY = 0;
}

int32_t VroniKitAddPoint(VRONICONTEXT_t* context, double x, double y) {
  if (context == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (!Finite({x, y})) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A point is stored with both ends equal, so AddItem can grow the box from two ends without a
  // case of its own.
  ERR_PASS(AddItem(context, VroniInputItem{VRONI_INPUT_POINT, 0, x, y, x, y, 0, 0}));
  return ERR_OK;
}

int32_t VroniKitAddSegment(VRONICONTEXT_t* context, double x1, double y1, double x2, double y2) {
  if (context == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (!Finite({x1, y1, x2, y2})) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(AddItem(context, VroniInputItem{VRONI_INPUT_SEGMENT, 0, x1, y1, x2, y2, 0, 0}));
  return ERR_OK;
}

int32_t VroniKitAddArc(VRONICONTEXT_t* context, double startX, double startY, double endX, double endY, double centreX,
                       double centreY, int32_t sense) {
  if (context == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // The sense must be exactly 1 or -1 because ArcBox takes everything not above 0 as clockwise. A
  // start on the centre would leave no radius and no start angle.
  if (!Finite({startX, startY, endX, endY, centreX, centreY}) || (sense != 1 && sense != -1) ||
      (startX == centreX && startY == centreY)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  // Tested after the arguments, so a bad sense is still refused. Returning before AddItem also
  // keeps a diagram already held; a full circle has to be added as two arcs.
  if (startX == endX && startY == endY) return ERR_OK;
  ERR_PASS(AddItem(context, VroniInputItem{VRONI_INPUT_ARC, sense, startX, startY, endX, endY, centreX, centreY}));
  return ERR_OK;
}

int32_t ComputeVD(VRONICONTEXT_t* context, bool newInput, bool timing, bool boundingFrame, bool sampleInput,
                  double arcTolerance, const char* debugFileName) {
  if (context == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // Refused before anything is dropped, so a call with bad arguments leaves the held diagram in
  // place.
  if (sampleInput || std::isnan(arcTolerance)) ERR_RETURN(ERR_BAD_ARGUMENT);
  VroniKitState* state = context->state;
  // Only added sites count as a change here: another arcTolerance, boundingFrame or frame margin
  // takes effect only with newInput true.
  if (!newInput && context->diagramComputed && !state->inputChanged) return ERR_OK;
  VroniKitDropDiagram(context);
  // Cleared before the first possible failure below, so the report never shows counts of an
  // earlier run.
  state->report = VRONIKITREPORT_t{};
  if (state->input.count == 0) ERR_RETURN(ERR_FAILED);
  ERR_PASS(VroniSnapInput(context, arcTolerance));
  const int32_t rc = VroniBuildDiagram(context, boundingFrame);
  // The code is kept in rc so that the tables can be dropped before it is returned.
  if (rc != ERR_OK) {
    VroniKitDropDiagram(context);
    ERR_RETURN(rc);
  }
  // Set only after both steps succeed, since the table getters take this flag as leave to read.
  context->diagramComputed = true;
  state->inputChanged = false;
  return ERR_OK;
}

bool VroniKitDiagramComputed(const VRONICONTEXT_t* context) { return HasDiagram(context); }

void VroniKitClearOffsets(VRONICONTEXT_t* context) {
  if (context == nullptr) return;
  // Only the counts go to 0; the tables keep their storage for the next curves.
  context->state->curves.count = 0;
  context->state->elements.count = 0;
}

int32_t VroniKitSetSampleStep(VRONICONTEXT_t* context, double size) {
  if (context == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (!std::isfinite(size) || size < 0) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A size of 50 gives a step of 0.005; 0 is accepted and gives 0.
  context->sampleStep = 1e-4 * size;
  return ERR_OK;
}

int32_t VroniKitNodeCount(const VRONICONTEXT_t* context) {
  return HasDiagram(context) ? context->state->nodes.count : 0;
}
int32_t VroniKitEdgeCount(const VRONICONTEXT_t* context) {
  return HasDiagram(context) ? context->state->edges.count : 0;
}
int32_t VroniKitPointCount(const VRONICONTEXT_t* context) {
  return HasDiagram(context) ? context->state->points.count : 0;
}
int32_t VroniKitSegmentCount(const VRONICONTEXT_t* context) {
  return HasDiagram(context) ? context->state->segments.count : 0;
}
int32_t VroniKitArcCount(const VRONICONTEXT_t* context) { return HasDiagram(context) ? context->state->arcs.count : 0; }
int32_t VroniKitOffsetCurveCount(const VRONICONTEXT_t* context) {
  // Asks only for a context, not for a diagram, unlike the counts above.
  return context == nullptr ? 0 : context->state->curves.count;
}
int32_t VroniKitOffsetElementCount(const VRONICONTEXT_t* context) {
  return context == nullptr ? 0 : context->state->elements.count;
}

int32_t VroniKitGetNode(const VRONICONTEXT_t* context, int32_t index, VRONIKITNODE_t* node) {
  ERR_PASS(CheckIndex(context, node, index, VroniKitNodeCount(context)));
  // Nodes are held in grid units and converted at each read.
  const VroniGrid& grid = context->state->grid;
  const VroniNodeInfo& n = context->state->nodes.items[index];
  *node = {VroniModelX(grid, n.x), VroniModelY(grid, n.y), VroniModelLength(grid, n.clearance)};
  return ERR_OK;
}

int32_t VroniKitGetEdge(const VRONICONTEXT_t* context, int32_t index, VRONIKITEDGE_t* edge) {
  ERR_PASS(CheckIndex(context, edge, index, VroniKitEdgeCount(context)));
  *edge = context->state->edges.items[index].record;
  return ERR_OK;
}

int32_t VroniKitGetPoint(const VRONICONTEXT_t* context, int32_t index, VRONIKITPOINT_t* point) {
  ERR_PASS(CheckIndex(context, point, index, VroniKitPointCount(context)));
  const VroniGrid& grid = context->state->grid;
  const VroniPointInfo& p = context->state->points.items[index];
  *point = {VroniModelX(grid, p.x), VroniModelY(grid, p.y)};
  return ERR_OK;
}

int32_t VroniKitGetSegment(const VRONICONTEXT_t* context, int32_t index, VRONIKITSEGMENT_t* segment) {
  ERR_PASS(CheckIndex(context, segment, index, VroniKitSegmentCount(context)));
  const VroniGrid& grid = context->state->grid;
  const VroniSegmentInfo& s = context->state->segments.items[index];
  // a gx + b gy + c over the scale, with g = (model - centre) x scale.
  const double c = s.c / grid.scale - s.a * grid.centreX - s.b * grid.centreY;
  *segment = {s.start, s.end, s.a, s.b, c};
  return ERR_OK;
}

int32_t VroniKitGetArc(const VRONICONTEXT_t* context, int32_t index, VRONIKITARC_t* arc) {
  ERR_PASS(CheckIndex(context, arc, index, VroniKitArcCount(context)));
  *arc = context->state->arcs.items[index];
  return ERR_OK;
}

int32_t VroniKitGetOffsetCurve(const VRONICONTEXT_t* context, int32_t index, VRONIKITOFFSETCURVE_t* curve) {
  // CheckIndex is not used here because it would refuse the call when no diagram is held.
  if (context == nullptr || curve == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (index < 0 || index >= context->state->curves.count) ERR_RETURN(ERR_BAD_ARGUMENT);
  *curve = context->state->curves.items[index];
  return ERR_OK;
}

int32_t VroniKitGetOffsetElement(const VRONICONTEXT_t* context, int32_t index, VRONIKITOFFSETELEMENT_t* element) {
  if (context == nullptr || element == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (index < 0 || index >= context->state->elements.count) ERR_RETURN(ERR_BAD_ARGUMENT);
  *element = context->state->elements.items[index];
  return ERR_OK;
}

int32_t VroniKitGetReport(const VRONICONTEXT_t* context, VRONIKITREPORT_t* report) {
  // No diagram is required, so the report can still be read after a ComputeVD that failed, which
  // is when `unresolved` matters.
  if (context == nullptr || report == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  *report = context->state->report;
  return ERR_OK;
}
