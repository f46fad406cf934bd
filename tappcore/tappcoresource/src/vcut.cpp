#include "vcut.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "alloc.h"
#include "array.h"
#include "error.h"
#include "ring.h"
#include "tah.h"
#include "tracecross.h"
#include "tracegraphlink.h"
#include "tracemeasure.h"
#include "tracetransform.h"

namespace {

// Lines keep this far from the edges of the rotated box.
constexpr double kEdgeGap = 1e-6;
// Piece ends meet within this when the pieces are linked.
constexpr double kLinkTol = 1e-6;
constexpr int32_t kCrossingsCapacity = 50;
constexpr int32_t kCrossingsGrowBy = 25;

struct Frame {
  POINT3_t start;    // the start corner
  POINT3_t run;      // direction of each line
  POINT3_t advance;  // direction in which the lines advance
  double length;     // umax - umin
  double width;      // vmax - vmin
};

Frame LineFrame(int32_t lineType, const BOX_t& box, double angle) {
  const POINT3_t x{std::cos(angle), std::sin(angle), 0.0};
  const POINT3_t y{-x.y, x.x, 0.0};
  double umin = HUGE_VAL;
  double umax = -HUGE_VAL;
  double vmin = HUGE_VAL;
  double vmax = -HUGE_VAL;
  for (const double cx : {box.minX, box.maxX}) {
    for (const double cy : {box.minY, box.maxY}) {
      const double u = cx * x.x + cy * x.y;
      const double v = cx * y.x + cy * y.y;
      umin = std::min(umin, u);
      umax = std::max(umax, u);
      vmin = std::min(vmin, v);
      vmax = std::max(vmax, v);
    }
  }
  const bool fromMaxU = lineType == 0 || lineType == 3;
  const bool fromMaxV = lineType == 2 || lineType == 3;
  const double u = fromMaxU ? umax : umin;
  const double v = fromMaxV ? vmax : vmin;
  Frame frame{};
  frame.start = {u * x.x + v * y.x, u * x.y + v * y.y, 0.0};
  frame.run = fromMaxU ? POINT3_t{-x.x, -x.y, 0.0} : x;
  frame.advance = fromMaxV ? POINT3_t{-y.x, -y.y, 0.0} : y;
  frame.length = umax - umin;
  frame.width = vmax - vmin;
  return frame;
}

[[nodiscard]] int32_t MakeLine(const Frame& frame, double position, double z, TRACE_t** line) {
  const POINT3_t a{frame.start.x + position * frame.advance.x, frame.start.y + position * frame.advance.y, z};
  const POINT3_t b{a.x + frame.length * frame.run.x, a.y + frame.length * frame.run.y, z};
  TRACE_t* made = nullptr;
  ERR_PASS(TraceAppendPoint(&a, &made));
  const int32_t status = TraceAppendPoint(&b, &made);
  if (status < 0) {
    RingFree(&made);
    ERR_RETURN(status);
  }
  *line = made;
  return 0;
}

[[nodiscard]] int32_t NewGroup(TRACELISTNODE_t* traces, TRACEGROUP_t** groups) {
  auto* group = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
  if (group == nullptr) ERR_RETURN(-7);
  group->next = group;
  group->prev = group;
  group->traces = traces;
  (void)BsListAppend(group, groups);
  return 0;
}

}  // namespace

int32_t VCutParallelLines(int32_t lineType, const BOX_t* box, double angle, int32_t count, double spacing,
                          double unusedValue, TRACENEST_t* region, TRACELISTNODE_t** lines) {
  (void)unusedValue;  // kept for the callers' argument list
  if (lines == nullptr || box == nullptr || region == nullptr || region->trace == nullptr) ERR_RETURN(-2);
  *lines = nullptr;
  if (lineType < 0 || lineType > 3 || !std::isfinite(angle)) ERR_RETURN(-2);
  const Frame frame = LineFrame(lineType, *box, angle);
  const double width = (frame.width - kEdgeGap) - kEdgeGap;
  // A count or spacing that cannot reach the far edge (or would take more
  // lines than any plan needs) would never end the loop.
  if (count > VCUT_MAX_LINES) ERR_RETURN(-2);
  if (count <= 0) {
    if (!std::isfinite(spacing) || spacing <= 0.0) ERR_RETURN(-2);
    if (width / spacing > VCUT_MAX_LINES) ERR_RETURN(-2);
  }
  if (!std::isfinite(width)) ERR_RETURN(-2);
  double step = count > 0 ? width / count : spacing;
  const double first = count == 1 ? width / 2.0 : kEdgeGap;
  double position = first;
  // Positions are first + k step, not sums, and the end test allows the
  // rounding of that product: count n gives n lines, never one more at W.
  const double endSlack = kEdgeGap + 8.0 * std::numeric_limits<double>::epsilon() * std::fabs(width);
  int64_t index = 0;
  const double z = (box->minZ + box->maxZ) / 2.0;
  ARRAY_t* crossings = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), kCrossingsCapacity, kCrossingsGrowBy, &crossings));
  const ArrayPtr crossingsHolder(crossings);
  TraceListPtr made;
  bool crossed = false;
  for (;;) {
    if (position >= width - kEdgeGap) {
      if (std::fabs(position - width) <= endSlack) break;
      position = width;
      step = 0.0;
    }
    TRACE_t* line = nullptr;
    ERR_PASS(MakeLine(frame, position, z, &line));
    RingPtr lineHolder(line);
    ++index;
    position = step == 0.0 ? width : first + static_cast<double>(index) * step;
    if (!crossed) {
      ArrayClear(crossings);
      ERR_PASS(TraceCollectCrossings(line, region->trace, crossings));
      crossed = crossings->count > 0;
    }
    if (crossed) {
      TRACELISTNODE_t* list = made.release();
      const int32_t status = TraceListAppendTrace(line, &list);
      made.reset(list);
      ERR_PASS(status);
      (void)lineHolder.release();
      if (count == 1) break;
    }
  }
  *lines = made.release();
  return 0;
}

int32_t VCutAddBoundaryPasses(int32_t reverse, TRACENEST_t* region, TRACENEST_t* islands, TRACEGROUP_t** groups) {
  if ((region == nullptr && islands == nullptr) || groups == nullptr) ERR_RETURN(-2);
  auto addLoop = [&](TRACENEST_t* loop) -> int32_t {
    if (loop->trace == nullptr) return 0;
    TRACELISTNODE_t* pieces = nullptr;
    int32_t whole = 0;
    ERR_PASS(TahSplitTraceByFlags(loop->trace, &pieces, &whole));
    if (pieces == nullptr) return 0;
    TraceListPtr holder(pieces);
    (void)TraceListSetMotionCode(loop->trace->attribute, pieces);
    TRACELISTNODE_t* node = pieces;
    do {
      node->tag = TRACEGRAPH_TAG_PASS;
      node = static_cast<TRACELISTNODE_t*>(node->next);
    } while (node != pieces);
    if (reverse == 1) (void)TraceListReverse(pieces);
    ERR_PASS(NewGroup(pieces, groups));
    (void)holder.release();
    return 0;
  };
  if (region != nullptr) ERR_PASS(addLoop(region));
  if (islands != nullptr) {
    TRACENEST_t* island = islands;
    do {
      ERR_PASS(addLoop(island));
      island = static_cast<TRACENEST_t*>(island->next);
    } while (island != islands);
  }
  return 0;
}

int32_t VCutLinePasses(int32_t oneWay, int32_t lineType, int32_t withContours, int32_t reverseContours, double angle,
                       int32_t count, double spacing, double unusedValue, TRACENEST_t* region, void* unusedPointer,
                       TRACEGROUP_t** result) {
  (void)unusedPointer;  // kept for the callers' argument list
  if (result == nullptr) ERR_RETURN(-2);
  *result = nullptr;
  if (!std::isfinite(angle)) ERR_RETURN(-2);
  if (region == nullptr || region->trace == nullptr) return 0;
  BOX_t box;
  TraceGetBox(region->trace, &box);
  if (!(std::hypot(box.maxX - box.minX, box.maxY - box.minY) >= kEdgeGap)) return 0;
  TRACELISTNODE_t* lines = nullptr;
  ERR_PASS(VCutParallelLines(lineType, &box, angle, count, spacing, unusedValue, region, &lines));
  if (lines == nullptr) return 0;
  TraceListPtr linesHolder(lines);
  ARRAY_t* crossings = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), kCrossingsCapacity, kCrossingsGrowBy, &crossings));
  const ArrayPtr crossingsHolder(crossings);
  PTRARRAY_t* boundaryPieces = nullptr;
  PTRARRAY_t* passPieces = nullptr;
  TRACELISTNODE_t* consumed = linesHolder.release();
  const int32_t clipped = TraceGraphClipPassesToRegion(region, crossings, &consumed, &boundaryPieces, &passPieces);
  linesHolder.reset(consumed);
  const Owned<PTRARRAY_t, TraceGraphFreeListArray> boundaryHolder(boundaryPieces);
  const Owned<PTRARRAY_t, TraceGraphFreeListArray> passHolder(passPieces);
  ERR_PASS(clipped);
  if (passPieces == nullptr || passPieces->count == 0) return 0;
  TRACEGROUP_t* groups = nullptr;
  int32_t status = 0;
  if (oneWay != 0) {
    status = TraceGraphLinkPasses(0, kLinkTol, passPieces, boundaryPieces, &groups);
  } else {
    status = TraceGraphLinkPassesZigzag(kLinkTol, passPieces, boundaryPieces, &groups);
  }
  if (status >= 0 && groups != nullptr && withContours == 1) {
    status = VCutAddBoundaryPasses(reverseContours, region, region->children, &groups);
  }
  if (status < 0) {
    (void)TraceGroupListFree(&groups);
    ERR_RETURN(status);
  }
  *result = groups;
  return 0;
}
