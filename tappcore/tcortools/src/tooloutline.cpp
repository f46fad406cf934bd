/*
 * Collects the vertices of a revolved tool's profile in a fixed array and then copies them into a
 * trace. ToolOutlineAddHead and ToolOutlineAddCylinder place runs of vertices through
 * ToolOutlineAdd, so the order of the calls is the order along the outline. ToolOutlineToTrace
 * comes last and leaves the outline unchanged.
 */
#include "tooloutline.h"

#include <cmath>

#include "error.h"

TOOLNORMAL_t ToolOutlineUnitNormal(double x, double z) {
  const double length = std::hypot(x, z);
  return length > 1e-14 ? TOOLNORMAL_t{x / length, z / length} : TOOLNORMAL_t{x, z};
}

void ToolOutlineAdd(TOOLOUTLINE_t* outline, double x, double z, TOOLNORMAL_t normal, int32_t flags) {
  // count is both the next free index and the number of vertices in use, so it must be 0 before
  // the first vertex of an outline.
  TRACEVERTEX_t& vertex = outline->vertices[outline->count++];
  vertex = TRACEVERTEX_t{};
  vertex.flags = flags;
  vertex.x = x;
  vertex.z = z;
  vertex.vectorA = {normal.x, 0, normal.z};
}

void ToolOutlineAddHead(TOOLOUTLINE_t* outline, double overallLength, double shankRadius, double shoulderHeight,
                        double bodyRadius, bool stepFacesDown) {
  const TOOLNORMAL_t step = stepFacesDown ? TOOLNORMAL_DOWN : TOOLNORMAL_UP;
  ToolOutlineAdd(outline, 0, overallLength, TOOLNORMAL_UP);
  ToolOutlineAdd(outline, -shankRadius, overallLength, TOOLNORMAL_UP);
  ToolOutlineAdd(outline, -shankRadius, overallLength, TOOLNORMAL_OUT);
  ToolOutlineAdd(outline, -shankRadius, shoulderHeight, TOOLNORMAL_OUT);
  ToolOutlineAdd(outline, -shankRadius, shoulderHeight, step);
  ToolOutlineAdd(outline, -bodyRadius, shoulderHeight, step);
  ToolOutlineAdd(outline, -bodyRadius, shoulderHeight, TOOLNORMAL_OUT);
}

// With top 10, bottom 0 and radius 5 the vertices are (0, 10) and (-5, 10) facing up, (-5, 10) and
// (-5, 0) facing out, then (-5, 0) and (0, 0) facing down.
void ToolOutlineAddCylinder(TOOLOUTLINE_t* outline, double top, double bottom, double radius) {
  ToolOutlineAdd(outline, 0, top, TOOLNORMAL_UP);
  ToolOutlineAdd(outline, -radius, top, TOOLNORMAL_UP);
  ToolOutlineAdd(outline, -radius, top, TOOLNORMAL_OUT);
  ToolOutlineAdd(outline, -radius, bottom, TOOLNORMAL_OUT);
  ToolOutlineAdd(outline, -radius, bottom, TOOLNORMAL_DOWN);
  ToolOutlineAdd(outline, 0, bottom, TOOLNORMAL_DOWN);
}

int32_t ToolOutlineToTrace(const TOOLOUTLINE_t* outline, TRACE_t** trace) {
  TRACE_t* built = nullptr;
  ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &built));
  for (int32_t i = 0; i < outline->count; ++i) {
    const int32_t status = RingAppend(built, &outline->vertices[i]);
    // The trace is handed out only when complete, so a failed append has to free the part built so
    // far.
    if (status < 0) {
      RingFree(&built);
      ERR_PASS(status);
    }
  }
  *trace = built;
  return 0;
}
