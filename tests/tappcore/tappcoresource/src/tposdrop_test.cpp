// The shape tests composed as the drop-cutter composes them, on seeded
// random meshes: every triangle's plane (kept when its contact lies inside
// the triangle, the wide shank's disc likewise), every edge and every vertex;
// the highest tip wins. At that tip no sample of the tool surface may lie
// below a triangle, and the nearest must touch the part.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "mesh_fixture.h"
#include "mtoolquery.h"
#include "tpos_fixture.h"
#include "tposline.h"
#include "tposplane.h"
#include "tposshape.h"
#include "tposvertex.h"

namespace {

bool InsidePlan(const POINT3_t& p, const Triangle& t) {
  const double e1x = t[1].x - t[0].x, e1y = t[1].y - t[0].y, e2x = t[2].x - t[0].x, e2y = t[2].y - t[0].y;
  const double det = e1x * e2y - e1y * e2x;
  if (det == 0) return false;
  const double px = p.x - t[0].x, py = p.y - t[0].y;
  const double u = (px * e2y - py * e2x) / det, v = (e1x * py - e1y * px) / det;
  constexpr double kSlack = -1e-12;
  return u >= kSlack && v >= kSlack && u + v <= 1 - kSlack;
}

POINT3_t FaceNormal(const Triangle& t) {
  const POINT3_t n = MathCross(MathSub(t[1], t[0]), MathSub(t[2], t[0]));
  const double length = MathLength(n);
  return length > 0 ? MathScale(n, 1 / length) : POINT3_t{0, 0, 0};
}

// The whole tool against one point.
double VertexTip(const MILLTOOL_t& tool, const POINT3_t& q, const POINT3_t& v) {
  POINT3_t tip{};
  int32_t touched = 0, shank = 0;
  EXPECT_EQ(TPosDropToVertex(&q, &tool, &v, &tip, &touched, &shank), 0);
  return touched == 1 ? tip.z : TPOS_NO_CONTACT_Z;
}

// The highest tip over every face, edge and vertex of the triangles.
double DropAt(const MILLTOOL_t& tool, const POINT3_t& q, const std::vector<Triangle>& triangles) {
  double best = TPOS_NO_CONTACT_Z;
  const auto keep = [&](double z) {
    EXPECT_FALSE(std::isnan(z));
    if (z > best) best = z;
  };
  const bool wideShank = MToolIsShankWithinCutter(&tool) == 0;
  for (const Triangle& t : triangles) {
    const POINT3_t n = FaceNormal(t);
    POINT3_t contact{}, tip = q;
    int32_t touched = 0;
    EXPECT_EQ(TPosDropToPlane(&q, &tool, &t[0], &n, &contact, &tip, &touched), 0);
    if (touched == 1 && InsidePlan(contact, t)) keep(tip.z);
    if (wideShank) {
      EXPECT_EQ(TPosDropShankToPlane(&q, &tool, &t[0], &n, &contact, &tip, &touched), 0);
      if (touched == 1 && InsidePlan(contact, t)) keep(tip.z);
    }
    for (int32_t i = 0; i < 3; ++i) {
      int32_t kind = 0, shank = 0;
      EXPECT_EQ(TPosDropToEdge(&q, &tool, &t[i], &t[(i + 1) % 3], &contact, &tip, &kind, &shank), 0);
      if (kind != 0) keep(tip.z);
      keep(VertexTip(tool, q, t[i]));
    }
  }
  return best;
}

struct MeshCase {
  std::vector<Triangle> triangles;
  double low, high;  // the square of query points
};

MeshCase RandomMesh(std::mt19937& random, int32_t index) {
  if (index % 3 == 2) {
    // Separate triangles of any slope, overhangs included.
    std::vector<Triangle> soup = RandomTriangles(random, 10, 16, 7);
    return MeshCase{soup, -8, 8};
  }
  const double amplitudes[] = {4, 45};
  return MeshCase{RandomTerrain(random, 4, 6, amplitudes[index % 3]), 3, 21};
}

class DropCutterSurfaceTest : public testing::TestWithParam<int32_t> {};

TEST_P(DropCutterSurfaceTest, ToolRestsOnThePartWithoutCuttingIt) {
  const int32_t type = GetParam();
  std::mt19937 random(550 + type);
  int32_t checked = 0;
  for (int32_t wide = 0; wide < 2; ++wide) {
    for (int32_t mesh = 0; mesh < 6; ++mesh) {
      const MillPtr tool(RandomDropTool(random, type, wide == 1));
      ASSERT_NE(tool, nullptr);
      ASSERT_EQ(tool->type, type);
      ASSERT_EQ(MToolIsShankWithinCutter(tool.get()), wide == 1 ? 0 : 1);
      const MeshCase part = RandomMesh(random, mesh);
      std::uniform_real_distribution<double> place(part.low, part.high);
      for (int32_t i = 0; i < 5; ++i) {
        const POINT3_t q{place(random), place(random), 0};
        const double tipZ = DropAt(*tool, q, part.triangles);
        if (tipZ == TPOS_NO_CONTACT_Z) continue;
        int32_t found = 0;
        const double gap = ToolSurfaceMinimumGap(*tool, POINT3_t{q.x, q.y, tipZ}, part.triangles, &found);
        ASSERT_EQ(found, 1);
        EXPECT_GE(gap, -1e-5) << "type " << type << " wide " << wide << " mesh " << mesh << " at " << q.x << ", " << q.y
                              << ": the tool cuts into the part";
        EXPECT_LE(gap, 1e-4) << "type " << type << " wide " << wide << " mesh " << mesh << " at " << q.x << ", " << q.y
                             << ": the tool hangs above the part";
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 30);
}

INSTANTIATE_TEST_SUITE_P(EveryShape, DropCutterSurfaceTest,
                         testing::Values(MILL_FLAT, MILL_BALL, MILL_BULL, MILL_RESERVED, MILL_TAPER_FLAT_INPUT,
                                         MILL_TAPER_BALL, MILL_TAPER_BULL, MILL_TAPER_POINT, MILL_TAPER_TIP));

}  // namespace
