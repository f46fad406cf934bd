/*
 * Checks that grid nodes are sorted by the slope of their contact normal and that the outlines of
 * the marked nodes fall where geometry puts them. The first tests write flags and normals by hand
 * into a one-row buffer and compare the mark bit with a table. The fixture tests scan a hemisphere
 * on a plate with a ball tool, then ask for regions or marks on that grid. Marks live in the
 * buffer's own flags, so a second marking replaces the first and results must be copied out in
 * between.
 */
#include "tao.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "alloc.h"
#include "error.h"
#include "gbuff.h"
#include "gbuff_fixture.h"
#include "proj.h"
#include "taoscan.h"
#include "trace.h"
#include "tracemeasure.h"
#include "zlevel_fixture.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kLimit = kPi / 4;

// Unit vector tilted from +Z by the polar angle and turned about Z by the azimuth. Normal(80, 0)
// is about (0.98, 0, 0.17), well past the 45 degree limit, and Normal(0, 0) points straight up.
POINT3_t Normal(double polarDegrees, double azimuthDegrees) {
  const double p = polarDegrees * kPi / 180, a = azimuthDegrees * kPi / 180;
  return {std::sin(p) * std::cos(a), std::sin(p) * std::sin(a), std::cos(p)};
}

// ---- Nodes of a hand-made buffer ----------------------------------------------

struct NodeCase {
  std::string name;
  int32_t flags;
  POINT3_t normal;
  // Expected mark bit, 1 or 0. The two wall modes differ only on steep nodes: along drops the wall
  // facing Y and across drops the wall facing X, while flat ground passes both.
  int32_t steep, shallow, along, across;  // marked in each mode
};

TEST(TaoMarkSlopeCells, MarksTheNodesThatPassInEachMode) {
  constexpr int32_t Z = GBUFF_CELL_HAS_Z, S = GBUFF_CELL_SHARP;
  // Direction along X: a wall facing X runs across it, one facing Y along it.
  const std::vector<NodeCase> cases = {
      {"flat", Z, Normal(0, 0), 0, 1, 1, 1},
      {"wall facing X", Z, Normal(80, 0), 1, 0, 1, 0},
      {"wall facing Y", Z, Normal(80, 90), 1, 0, 0, 1},
      {"no contact passes every test", 0, Normal(80, 0), 1, 1, 1, 1},
      {"a sharp edge's contact passes untested", Z | S, Normal(80, 90), 1, 1, 1, 1},
      {"a stale mark goes", Z | GBUFF_CELL_MARK_A, Normal(0, 0), 0, 1, 1, 1},
  };
  const POINT3_t direction{1, 0, 0};
  GBuffHolder buffer = MakeSizedGBuff(static_cast<int32_t>(cases.size()), 1, 1.0);
  // The sized buffer comes with flags only, so the normals are added here, one per node of its
  // capacity.
  buffer->normals = static_cast<POINT3_t*>(AllocZeroed(static_cast<size_t>(buffer->capacity), sizeof(POINT3_t)));
  ASSERT_NE(buffer->normals, nullptr);
  const struct {
    int32_t mode;
    // A pointer to member picks the table column that belongs to the mode, so one loop serves all
    // four.
    int32_t NodeCase::*marked;
  } modes[] = {{SLOPE_STEEP, &NodeCase::steep},
               {SLOPE_SHALLOW, &NodeCase::shallow},
               {SLOPE_WALLS_ALONG, &NodeCase::along},
               {SLOPE_WALLS_ACROSS, &NodeCase::across}};
  for (const auto& m : modes) {
    for (size_t i = 0; i < cases.size(); ++i) {
      const int64_t k = GBuffIndex(buffer.get(), static_cast<int32_t>(i), 0);
      // Rewritten for every mode, because the previous call left its marks in these flags.
      buffer->flags[k] = cases[i].flags;
      buffer->normals[k] = cases[i].normal;
    }
    ASSERT_EQ(TaoMarkSlopeCells(m.mode, kLimit, &direction, nullptr, buffer.get()), 0);
    for (size_t i = 0; i < cases.size(); ++i) {
      const int32_t marked = (GBuffFlagsAt(*buffer, static_cast<int32_t>(i), 0) & GBUFF_CELL_MARK_A) != 0 ? 1 : 0;
      EXPECT_EQ(marked, cases[i].*m.marked) << m.mode << ": " << cases[i].name;
    }
  }
}

TEST(TaoMarkSlopeCells, RefusesABufferWithoutFlagsOrNormals) {
  GBuffHolder buffer = MakeSizedGBuff(3, 3, 1.0);  // flags, no normals
  EXPECT_EQ(TaoMarkSlopeCells(SLOPE_STEEP, kLimit, nullptr, nullptr, buffer.get()), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TaoMarkSlopeCells(SLOPE_STEEP, kLimit, nullptr, nullptr, nullptr), ERR_BAD_ARGUMENT);
}

// ---- Regions over the tool-tip heights of a part ------------------------------

constexpr double kSphere = 20;
constexpr double kBall = 3;
constexpr double kPlate = 40;
constexpr double kCell = 0.5;
// Where the contact normal turns 45 degrees, the ball's centre lies at
// (R + r) / sqrt(2) from the axis.
const double kLimitCircle = (kSphere + kBall) / std::sqrt(2.0);
constexpr double kFacetSlack = 0.1;  // the 64-gon lies inside the circle by up to R (1 - cos(pi / 64))

double RadiusOf(const TRACEVERTEX_t& v) { return std::hypot(v.x, v.y); }

// Crossing parity of the point over the traces (closed in XY).
int32_t Parity(const TRACELISTNODE_t* list, double x, double y) {
  int32_t inside = 0;
  (void)TraceListForEach(list, [&](const TRACELISTNODE_t* node) {
    std::vector<POINT3_t> points;
    TraceForEachVertex(node->trace, [&](TRACEVERTEX_t& v) { points.push_back({v.x, v.y, v.z}); });
    bool in = false;
    // Starting j at the last point adds the closing edge. With no points the index wraps, but the
    // loop body never runs.
    for (size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
      const POINT3_t& a = points[i];
      const POINT3_t& b = points[j];
      // The first test holds only if the ends lie on different sides of y, so the division never
      // sees a horizontal edge or the zero-length one of a repeated end point.
      if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) in = !in;
    }
    if (in) ++inside;
  });
  return inside % 2;
}

class HemisphereGrid : public ::testing::Test {
 protected:
  void SetUp() override {
    MACHCTX_t* context = rig_.Context();
    // Lets the ball pass the plate's edge by its radius plus one cell: 40 + 3 + 0.5 = 43.5 each
    // way.
    const double reach = kPlate + kBall + kCell;
    const GBUFFRANGE_t range{-reach, reach, -reach, reach, 0.0, kSphere};
    ASSERT_EQ(GBuffUpdate(GBUFF_LAYER_Z | GBUFF_LAYER_NORMAL, context->offsetGrid, context->tool, &range, -10.0, kCell,
                          0.01, nullptr, buffer_.get()),
              0);
    ASSERT_NE(buffer_->normals, nullptr);
    ASSERT_NE(buffer_->flags, nullptr);
  }
  ScanRig rig_{HemisphereOnPlate(kSphere, 64, 8, kPlate), BallSpec(2 * kBall), 0.01};
  GBuffHolder buffer_ = MakeGBuff();
};

TEST_F(HemisphereGrid, SteepBoundaryLiesOnTheLimitCircle) {
  using Regions = int32_t (*)(int32_t, double, const POINT3_t*, MACHCTX_t*, GBUFF_t*, TRACELISTNODE_t**);
  const struct {
    const char* name;
    Regions regions;
  } variants[] = {{"plain", TaoSlopeRegions}, {"refined", TaoSlopeRegionsRefined}};
  for (const auto& variant : variants) {
    TRACELISTNODE_t* found = nullptr;
    ASSERT_EQ(variant.regions(SLOPE_STEEP, kLimit, nullptr, rig_.Context(), buffer_.get(), &found), 0)
        << variant.name;
    // Releases this variant's list at the end of the pass, including when an expectation fails.
    TraceListPtr held(found);
    int32_t inner = 0;
    (void)TraceListForEach(found, [&](const TRACELISTNODE_t* node) {
      EXPECT_EQ(TraceIsClosed(node->trace), 1) << variant.name;
      double low = DBL_MAX, high = 0;
      TraceForEachVertex(node->trace, [&](TRACEVERTEX_t& v) {
        low = std::min(low, RadiusOf(v));
        high = std::max(high, RadiusOf(v));
        EXPECT_EQ(v.z, 0.0) << variant.name;
      });
      // Skips loops reaching beyond the sphere's radius, such as one round the foot of the flank;
      // only the loop near 16.26 is measured, between about 15.66 and 16.76.
      if (high > kSphere) return;
      ++inner;
      EXPECT_GT(low, kLimitCircle - kCell - kFacetSlack) << variant.name;
      EXPECT_LT(high, kLimitCircle + kCell) << variant.name;
    });
    EXPECT_EQ(inner, 1) << variant.name;
    // The limit circle sets the cap apart from the flank.
    EXPECT_NE(Parity(found, 5, 0), Parity(found, 20, 0)) << variant.name;
  }
}

TEST_F(HemisphereGrid, ShallowNodesAreTheComplementOfTheSteepOnes) {
  const int32_t nx = buffer_->nx, ny = buffer_->ny;
  std::vector<int32_t> steep(static_cast<size_t>(nx * ny));
  ASSERT_EQ(TaoMarkSlopeCells(SLOPE_STEEP, kLimit, nullptr, nullptr, buffer_.get()), 0);
  for (int32_t i = 0; i < nx; ++i) {
    // Copies the flags, since the shallow call below overwrites the steep marks.
    for (int32_t j = 0; j < ny; ++j) steep[GBuffIndex(buffer_.get(), i, j)] = GBuffFlagsAt(*buffer_, i, j);
  }
  ASSERT_EQ(TaoMarkSlopeCells(SLOPE_SHALLOW, kLimit, nullptr, nullptr, buffer_.get()), 0);
  int32_t steepCount = 0;
  for (int32_t i = 0; i < nx; ++i) {
    for (int32_t j = 0; j < ny; ++j) {
      const int32_t before = steep[GBuffIndex(buffer_.get(), i, j)];
      const int32_t now = GBuffFlagsAt(*buffer_, i, j);
      // Nodes without contact or on a sharp edge pass both modes, so they can't be complementary
      // and are left out.
      const bool tested = (before & GBUFF_CELL_HAS_Z) != 0 && (before & GBUFF_CELL_SHARP) == 0;
      if (!tested) continue;
      const bool wasSteep = (before & GBUFF_CELL_MARK_A) != 0, isShallow = (now & GBUFF_CELL_MARK_A) != 0;
      steepCount += wasSteep ? 1 : 0;
      EXPECT_NE(wasSteep, isShallow) << i << " " << j;
    }
  }
  // Without steep nodes the comparison above could pass by marking everything shallow.
  EXPECT_GT(steepCount, 0);
}

// Each case spoils one input and restores it before the next, so that every error code comes from
// its own cause. The shared list pointer must still be null at the end.
TEST_F(HemisphereGrid, BadInputAppendsNothing) {
  TRACELISTNODE_t* found = nullptr;
  MACHCTX_t* context = rig_.Context();
  EXPECT_EQ(TaoSlopeRegions(SLOPE_STEEP, kLimit, nullptr, nullptr, buffer_.get(), &found), ERR_NULL_OBJECT);
  EXPECT_EQ(TaoSlopeRegions(SLOPE_STEEP, kLimit, nullptr, context, nullptr, &found), ERR_NULL_OBJECT);
  EXPECT_EQ(TaoSlopeRegionsRefined(SLOPE_STEEP, kLimit, nullptr, context, buffer_.get(), nullptr), ERR_BAD_ARGUMENT);
  GEOM_t* part = context->part;
  context->part = nullptr;
  EXPECT_EQ(TaoSlopeRegions(SLOPE_STEEP, kLimit, nullptr, context, buffer_.get(), &found), ERR_NULL_OBJECT);
  context->part = part;
  const double dx = buffer_->dx;
  buffer_->dx = 0;
  EXPECT_EQ(TaoSlopeRegions(SLOPE_STEEP, kLimit, nullptr, context, buffer_.get(), &found), ERR_BAD_ARGUMENT);
  buffer_->dx = dx;
  POINT3_t* normals = buffer_->normals;
  buffer_->normals = nullptr;
  EXPECT_EQ(TaoSlopeRegionsRefined(SLOPE_STEEP, kLimit, nullptr, context, buffer_.get(), &found), ERR_BAD_ARGUMENT);
  buffer_->normals = normals;
  EXPECT_EQ(found, nullptr);
}

}  // namespace
