// Mapping points between world and window coordinates through an OpenGL
// style model-view and projection pair and a viewport.
#pragma once

#include <cstdint>

#include "mathutil.h"
#include "matrix.h"

struct VIEW_t {
  MATRIX4_t modelview;    // OpenGL layout
  MATRIX4_t projection;   // OpenGL layout
  int32_t viewport[4];    // x, y, width, height in pixels
  POINT3_t anchor;        // a stored point
  int32_t anchorIsWorld;  // non-zero when the anchor is in world coordinates
};

// World to window; out is left unchanged when the clip w is exactly 0.
void ViewProjectPoint(const POINT3_t* point, const VIEW_t* view, POINT3_t* out);
// Window (depth fixed at the near plane) to world. Returns 1 once the
// combined matrix was inverted, 0 with out unchanged when it is singular or
// the viewport has no area.
int32_t ViewUnprojectPoint(const POINT3_t* windowPoint, const VIEW_t* view, POINT3_t* out);
// The anchor projected to the window when it is a world point, else as stored.
void ViewGetStoredPoint(const VIEW_t* view, POINT3_t* out);
