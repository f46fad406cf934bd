/*
 * Carries a point from world to window through the model-view matrix, the projection, the divide
 * by w and the viewport, and back from a window position through the inverse of the two matrices
 * combined. The stored anchor takes the forward path only when it is flagged as a world point.
 */
#include "view.h"

void ViewProjectPoint(const POINT3_t* point, const VIEW_t* view, POINT3_t* out) {
  double v[4] = {point->x, point->y, point->z, 1.0};
  Mat4TransformHomogeneous(&view->modelview, v, v);
  Mat4TransformHomogeneous(&view->projection, v, v);
  const double w = v[3];
  if (w == 0.0) return;
  const int32_t* viewport = view->viewport;
  // Maps -1..1 onto the viewport: 0.5 with x 10 and width 200 gives 0.75 * 200 + 10 = 160.
  out->x = (v[0] / w * 0.5 + 0.5) * viewport[2] + viewport[0];
  out->y = (v[1] / w * 0.5 + 0.5) * viewport[3] + viewport[1];
  out->z = v[2] / w * 0.5 + 0.5;
}

int32_t ViewUnprojectPoint(const POINT3_t* windowPoint, const VIEW_t* view, POINT3_t* out) {
  const int32_t* viewport = view->viewport;
  // A viewport without area maps every window point to infinity.
  if (viewport[2] == 0 || viewport[3] == 0) return 0;
  MATRIX4_t combined;
  Mat4MultiplyAB(&view->modelview, &view->projection, &combined);
  if (!Mat4InvertChecked(&combined, &combined)) return 0;
  // The z of windowPoint is not read; depth is always -1.
  double v[4] = {(windowPoint->x - viewport[0]) / viewport[2] * 2.0 - 1.0,
                 (windowPoint->y - viewport[1]) / viewport[3] * 2.0 - 1.0, -1.0, 1.0};
  Mat4TransformHomogeneous(&combined, v, v);
  if (v[3] != 0.0) *out = POINT3_t{v[0] / v[3], v[1] / v[3], v[2] / v[3]};
  return 1;
}

void ViewGetStoredPoint(const VIEW_t* view, POINT3_t* out) {
  if (view->anchorIsWorld) {
    ViewProjectPoint(&view->anchor, view, out);
  } else {
    *out = view->anchor;
  }
}
