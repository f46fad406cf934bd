/*
 * Checks the mapping between world and window coordinates that a VIEW_t describes by its modelview
 * and projection matrices and its viewport. Simple views give results that can be worked out by
 * hand, and a general view is tested by projecting, unprojecting and projecting again. Inputs that
 * cannot be mapped must leave the output as it was, which is shown by filling it with 7, 8, 9
 * first.
 */
#include "view.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// With both matrices at identity, world coordinates from -1 to 1 span the viewport directly. The
// viewport order is x, y, width, height, and the braces zero all other fields.
VIEW_t IdentityView(int32_t x, int32_t y, int32_t width, int32_t height) {
  VIEW_t view{};
  Mat4Identity(&view.modelview);
  Mat4Identity(&view.projection);
  view.viewport[0] = x, view.viewport[1] = y, view.viewport[2] = width, view.viewport[3] = height;
  return view;
}

TEST(ViewProjectPoint, IdentityMapsOriginToViewportCentre) {
  const VIEW_t view = IdentityView(0, 0, 200, 100);
  const POINT3_t origin{0, 0, 0};
  POINT3_t out{};
  // The range -1 to 1 is mapped to 0 to 1 and then scaled: x is (0 + 1) / 2 * 200 = 100, and the
  // depth is (0 + 1) / 2 = 0.5.
  ViewProjectPoint(&origin, &view, &out);
  EXPECT_DOUBLE_EQ(out.x, 100);
  EXPECT_DOUBLE_EQ(out.y, 50);
  EXPECT_DOUBLE_EQ(out.z, 0.5);

  const VIEW_t shifted = IdentityView(10, 20, 200, 100);
  // x = 1 reaches the right edge, 10 + 200 = 210; y = -1 gives the viewport's own y, 20.
  const POINT3_t corner{1, -1, -1};
  ViewProjectPoint(&corner, &shifted, &out);
  EXPECT_DOUBLE_EQ(out.x, 210);
  EXPECT_DOUBLE_EQ(out.y, 20);
  EXPECT_DOUBLE_EQ(out.z, 0);
}

TEST(ViewProjectPoint, ZeroClipWLeavesOutput) {
  VIEW_t view = IdentityView(0, 0, 200, 100);
  view.projection.m[15] = 0.0;  // w = 0 for every point at the origin plane
  const POINT3_t p{0.5, 0.5, 0};
  POINT3_t out{7, 8, 9};
  ViewProjectPoint(&p, &view, &out);
  EXPECT_EQ(out.x, 7);
  EXPECT_EQ(out.y, 8);
  EXPECT_EQ(out.z, 9);
}

TEST(ViewUnprojectPoint, InvertsProjectionOnTheNearPlane) {
  // The fixed seed gives the same points in each run, so a failure can be repeated.
  std::mt19937 rng(122);
  std::uniform_real_distribution<double> value(-2.0, 2.0);
  VIEW_t view = IdentityView(5, 7, 640, 480);
  Mat4Rotation(1, 2, 3, 25, &view.modelview);
  Mat4PreTranslate(0.25, -0.5, 0.1, &view.modelview);
  Mat4Scale(0.5, 0.5, 0.5, &view.projection);
  for (int i = 0; i < 50; ++i) {
    const POINT3_t world{value(rng), value(rng), value(rng)};
    POINT3_t window{}, back{};
    ViewProjectPoint(&world, &view, &window);
    // The result is not the original world point, since its depth is lost; it lies on the same
    // line of sight. The check therefore compares window x and y after a second projection.
    ASSERT_EQ(ViewUnprojectPoint(&window, &view, &back), 1);
    // The unprojected point lies on the near plane: window depth 0.
    POINT3_t again{};
    ViewProjectPoint(&back, &view, &again);
    EXPECT_NEAR(again.x, window.x, 1e-9);
    EXPECT_NEAR(again.y, window.y, 1e-9);
    EXPECT_NEAR(again.z, 0.0, 1e-9);
  }
}

TEST(ViewUnprojectPoint, SingularOrEmptyViewLeavesOutput) {
  VIEW_t view = IdentityView(0, 0, 200, 100);
  // Without the x scale, all world x fall on one window x, so the matrix has no inverse and the
  // call returns 0.
  view.projection.m[0] = 0.0;
  const POINT3_t window{10, 10, 0};
  POINT3_t out{7, 8, 9};
  EXPECT_EQ(ViewUnprojectPoint(&window, &view, &out), 0);
  EXPECT_EQ(out.x, 7);

  // A viewport of width 0 cannot be scaled back, as that would divide by the width.
  VIEW_t empty = IdentityView(0, 0, 0, 100);
  EXPECT_EQ(ViewUnprojectPoint(&window, &empty, &out), 0);
  EXPECT_EQ(out.x, 7);
}

TEST(ViewGetStoredPoint, ProjectsWorldAnchorsOnly) {
  VIEW_t view = IdentityView(0, 0, 200, 100);
  view.anchor = POINT3_t{0, 0, 0};
  view.anchorIsWorld = 1;
  POINT3_t out{};
  ViewGetStoredPoint(&view, &out);
  EXPECT_DOUBLE_EQ(out.x, 100);
  EXPECT_DOUBLE_EQ(out.y, 50);
  // Without the flag the anchor already holds window coordinates and is handed out as stored: (0,
  // 0) instead of (100, 50).
  view.anchorIsWorld = 0;
  ViewGetStoredPoint(&view, &out);
  EXPECT_EQ(out.x, 0);
  EXPECT_EQ(out.y, 0);
}

}  // namespace
