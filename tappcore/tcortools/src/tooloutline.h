// Tool outlines under construction: the profile of a revolved tool as
// vertices in the XZ plane (tool axis Z, tip at the origin, radius along
// -X), each carrying the outward unit normal of its face in vector A. A
// corner is two vertices at one position, first with the normal of the face
// that ends there, then with that of the face that begins there.
#pragma once

#include <cstdint>

#include "trace.h"

// An outward direction in the XZ plane.
struct TOOLNORMAL_t {
  double x;
  double z;
};
inline constexpr TOOLNORMAL_t TOOLNORMAL_UP{0, 1};
inline constexpr TOOLNORMAL_t TOOLNORMAL_DOWN{0, -1};
inline constexpr TOOLNORMAL_t TOOLNORMAL_OUT{-1, 0};
inline constexpr TOOLNORMAL_t TOOLNORMAL_IN{1, 0};

// (x, z) made a unit vector; a vector of length 1e-14 or less is kept as it is.
TOOLNORMAL_t ToolOutlineUnitNormal(double x, double z);

inline constexpr int32_t TOOLOUTLINE_MAX_VERTICES = 24;

struct TOOLOUTLINE_t {
  TRACEVERTEX_t vertices[TOOLOUTLINE_MAX_VERTICES];
  int32_t count;
};

// Adds the vertex (x, 0, z) with the normal and flags, every other field 0.
// The builders add at most TOOLOUTLINE_MAX_VERTICES.
void ToolOutlineAdd(TOOLOUTLINE_t* outline, double x, double z, TOOLNORMAL_t normal, int32_t flags = 0);
// The seven vertices every revolved outline starts with: the top centre
// (0, L), across the top to the shank radius rs, down the shank to the
// shoulder height Ls, across the shoulder step to the body radius Rb, whose
// side then begins. The step faces down when stepFacesDown, else up.
void ToolOutlineAddHead(TOOLOUTLINE_t* outline, double overallLength, double shankRadius, double shoulderHeight,
                        double bodyRadius, bool stepFacesDown);
// A cylinder of the radius from height top down to height bottom: the top
// centre, across the top, down the side, across the bottom to the axis.
void ToolOutlineAddCylinder(TOOLOUTLINE_t* outline, double top, double bottom, double radius);
// *trace = a new trace of the outline's vertices in order. 0; -7 (nothing
// handed out); the ring's codes.
[[nodiscard]] int32_t ToolOutlineToTrace(const TOOLOUTLINE_t* outline, TRACE_t** trace);
