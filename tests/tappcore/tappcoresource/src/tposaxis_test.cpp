// The drop-cutter along a tool axis: along (0, 0, 1) it equals the vertical
// drop, on tilted planes and a tessellated cylinder it gives the analytic
// heights, and the floor, the marks, the replacement rule, the normal of
// edge contacts and bad input behave as documented.
#include "tposaxis.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <numbers>
#include <vector>

#include "darray.h"
#include "dropsurface_fixture.h"
#include "error_recorder.h"
#include "geom.h"
#include "grid.h"
#include "matrix.h"
#include "mesh.h"
#include "mesh_fixture.h"
#include "ring.h"
#include "tposcont.h"

namespace {

const MillSpec kFlat10{MILL_FLAT, 10, 0, 20, 60, 0, 20};
const MillSpec kBall6{MILL_BALL, 6, 3, 20, 60, 0, 20};
const MillSpec kCorner10{MILL_BULL, 10, 1, 20, 60, 0, 20};
const MillSpec kCone90{MILL_TAPER_POINT, 0, 0, 20, 60, 45, 20};

struct PtrArrayFree {
  void operator()(DPTRARRAY_t* array) const { DArrayPtrFree(&array); }
};
using TrianglesPtr = std::unique_ptr<DPTRARRAY_t, PtrArrayFree>;

struct RingDeleter {
  void operator()(RING_t* ring) const { RingFree(&ring); }
};
using RingHolder = std::unique_ptr<RING_t, RingDeleter>;

// Every live triangle of every mesh of the part, in ring and array order.
TrianglesPtr AllTriangles(const GEOM_t* part) {
  DPTRARRAY_t* raw = nullptr;
  EXPECT_EQ(DArrayPtrCreate(100, &raw), 0);
  TrianglesPtr triangles(raw);
  for (MESH_t* mesh : RingPointers<MESH_t>(part->meshes)) {
    for (int32_t k = 0; k < mesh->triangleCount; ++k) {
      if (MeshIsLive(mesh->triangles[k].flags)) {
        EXPECT_EQ(DArrayPtrAppend(&mesh->triangles[k], raw), 0);
      }
    }
  }
  return triangles;
}

// Every cell of the grid, as the cell list of a drop over grid cells.
RingHolder AllCells(GRID_t* grid) {
  RING_t* raw = nullptr;
  EXPECT_EQ(RingCreate(sizeof(GRIDCELL_t*), &raw), 0);
  for (int32_t k = 0; k < grid->nx * grid->ny; ++k) {
    GRIDCELL_t* cell = &grid->cells[k];
    EXPECT_EQ(RingAppend(raw, &cell), 0);
  }
  return RingHolder(raw);
}

TOOLPOS_t QueryAt(const POINT3_t& query, const POINT3_t& axis) {
  TOOLPOS_t position{};
  position.query = query;
  position.axis = axis;
  return position;
}

// TPosAlongAxis over all triangles of the part, without floor.
TOOLPOS_t AxisDrop(const MILLTOOL_t& tool, GEOM_t* part, const POINT3_t& query, const POINT3_t& axis) {
  TrianglesPtr triangles = AllTriangles(part);
  TOOLPOS_t position = QueryAt(query, axis);
  const POINT3_t noFloor{0, 0, 0};
  EXPECT_EQ(TPosAlongAxis(1, &position, &axis, &noFloor, &tool, part, triangles.get(), &position), 0);
  return position;
}

TEST(TPosAlongAxisTest, AlongZEqualsTheVerticalDrop) {
  struct Surface {
    const char* name;
    std::vector<Triangle> triangles;
  };
  const std::vector<Surface> surfaces = {
      {"plane of slope 0.25", PlaneTriangles(16, 32, 0.25)},
      {"V-groove of slope 0.375", VGrooveTriangles(16, 32, 0.375)},
      {"hemisphere", HemisphereTriangles(20, 48, 12)},
  };
  const POINT3_t up{0, 0, 1};
  const std::vector<POINT3_t> points = {{0, 0, 0}, {3.3, -1.7, 0}, {-7.1, 5.9, 0}, {12.5, 0.25, 0}, {-2, -11, 0}};
  for (const Surface& surface : surfaces) {
    SCOPED_TRACE(surface.name);
    DropPart part({surface.triangles});
    for (const MillSpec& spec : {kFlat10, kBall6, kCorner10, kCone90}) {
      MillHolder tool(spec);
      SCOPED_TRACE(tool->type);
      const RingHolder cells = AllCells(part.TriangleGrid());
      for (const POINT3_t& p : points) {
        const TOOLPOS_t vertical = part.GridDrop(*tool, p.x, p.y);
        ASSERT_NE(vertical.flags & TPOS_FOUND, 0);
        // The query's own height moves nothing but the frame's origin.
        const TOOLPOS_t along = AxisDrop(*tool, part.Geom(), {p.x, p.y, 7.5}, up);
        ASSERT_NE(along.flags & TPOS_FOUND, 0) << p.x << ", " << p.y;
        EXPECT_NEAR(along.tip.z, vertical.tip.z, 1e-9) << p.x << ", " << p.y;
        EXPECT_NEAR(along.tip.x, p.x, 1e-12);
        EXPECT_NEAR(along.tip.y, p.y, 1e-12);
        EXPECT_GE(along.normal.z, 0);
        TOOLPOS_t overCells = QueryAt({p.x, p.y, -3}, up);
        const POINT3_t floorPoint{0, 0, -1e6};
        ASSERT_EQ(TPosAlongAxisOverGridCells(&overCells, &up, &floorPoint, tool.get(), part.Geom(), cells.get(),
                                             &overCells),
                  0);
        ASSERT_NE(overCells.flags & TPOS_FOUND, 0);
        EXPECT_NEAR(overCells.tip.z, vertical.tip.z, 1e-9) << p.x << ", " << p.y;
      }
    }
  }
}

TEST(TPosAlongAxisTest, LocalAxesOfTheVerticalAreTheWorldAxes) {
  MATRIX3_t rows;
  const POINT3_t up{0, 0, 1};
  ASSERT_EQ(Mat3FromZAxis(&up, &rows), 0);
  const double expected[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int32_t k = 0; k < 9; ++k) EXPECT_DOUBLE_EQ(rows.m[k], expected[k]) << k;
}

// A tilted tool over a horizontal plane: the lowest point of the tool
// touches the plane. Ball: r (1 - cos a); flat end: R sin a; corner: the
// corner circle's lowest point, (R - rc) sin a + rc (1 - cos a).
TEST(TPosAlongAxisTest, TiltedAxisOverAPlaneTouchesWithTheLowestPoint) {
  DropPart part({PlaneTriangles(16, 64, 0)});
  struct Case {
    MillSpec spec;
    double angle;  // of the axis from Z, in the XZ plane
  };
  const Case cases[] = {{kBall6, 0.3}, {kBall6, 1.1}, {kFlat10, 0.2}, {kFlat10, 0.7}, {kCorner10, 0.5}};
  for (const Case& c : cases) {
    MillHolder tool(c.spec);
    const double r = tool->radius, rc = tool->cornerRadius;
    const double s = std::sin(c.angle), co = std::cos(c.angle);
    double expected = 0;
    switch (tool->type) {
      case MILL_BALL: expected = r * (1 - co); break;
      case MILL_FLAT: expected = r * s; break;
      default: expected = (r - rc) * s + rc * (1 - co); break;
    }
    SCOPED_TRACE(testing::Message() << "type " << tool->type << " angle " << c.angle);
    const POINT3_t axis{s, 0, co};
    const TOOLPOS_t at = AxisDrop(*tool, part.Geom(), {1.5, -2, 20}, axis);
    ASSERT_NE(at.flags & TPOS_FOUND, 0);
    EXPECT_NEAR(at.tip.z, expected, 1e-6);
    // The tip stays on the axis line through the query.
    const POINT3_t off = MathSub(at.tip, POINT3_t{1.5, -2, 20});
    EXPECT_NEAR(MathLength(MathCross(off, axis)), 0, 1e-9);
    EXPECT_NEAR(MathLength(at.normal), 1, 1e-9);
  }
}

// A plate turned into an arbitrary plane and the tool along its normal: a
// flat end and a ball both rest with their tip on the plate.
TEST(TPosAlongAxisTest, AxisAlongTheNormalOfATiltedPlateRestsOnIt) {
  std::mt19937 random(62105);
  for (int32_t round = 0; round < 6; ++round) {
    const MATRIX3_t rotation = RandomRotation(random);
    std::vector<Triangle> plate = PlaneTriangles(8, 16, 0);
    for (Triangle& t : plate) {
      for (POINT3_t& corner : t) corner = Mat3Apply(rotation, corner);
    }
    const POINT3_t normal = Mat3Apply(rotation, POINT3_t{0, 0, 1});
    const POINT3_t onPlate = Mat3Apply(rotation, POINT3_t{2.25, -3.5, 0});
    DropPart part({plate});
    for (const MillSpec& spec : {kFlat10, kBall6}) {
      MillHolder tool(spec);
      const TOOLPOS_t at = AxisDrop(*tool, part.Geom(), MathAdd(onPlate, MathScale(normal, 40)), normal);
      ASSERT_NE(at.flags & TPOS_FOUND, 0);
      // Corners are stored at float precision.
      EXPECT_NEAR(MathDistance(at.tip, onPlate), 0, 2e-5) << round;
      // A flat end resting on a plane has no one contact point to take a normal from.
      if (tool->type == MILL_BALL) {
        EXPECT_NEAR(MathDot(at.normal, normal), 1, 1e-6) << round;
      }
    }
  }
}

// A cylinder of n facets along X, its facet k centred at the angle 2 pi (k + 1) / n.
std::vector<Triangle> CylinderTriangles(double radius, double half, int32_t facets, int32_t rings) {
  std::vector<Triangle> triangles;
  const auto at = [&](int32_t k, double x) {
    const double angle = 2 * std::numbers::pi * (k + 0.5) / facets;
    return POINT3_t{x, radius * std::cos(angle), radius * std::sin(angle)};
  };
  for (int32_t i = 0; i < rings; ++i) {
    const double x0 = -half + 2 * half * i / rings, x1 = -half + 2 * half * (i + 1) / rings;
    for (int32_t k = 0; k < facets; ++k) {
      triangles.push_back({at(k, x0), at(k + 1, x0), at(k + 1, x1)});
      triangles.push_back({at(k, x0), at(k + 1, x1), at(k, x1)});
    }
  }
  return triangles;
}

// Radial tools over a tessellated cylinder along X: over the middle of a
// facet the tip stands on the facet, Rc cos(pi / n) from the axis; anywhere
// else between that and Rc.
TEST(TPosAlongAxisTest, RadialToolOverACylinderStandsOnItsFacets) {
  const double radius = 10;
  const int32_t facets = 64;
  DropPart part({CylinderTriangles(radius, 20, facets, 8)});
  const double facetDistance = radius * std::cos(std::numbers::pi / facets);
  for (const MillSpec& spec : {kBall6, kFlat10, kCorner10}) {
    MillHolder tool(spec);
    SCOPED_TRACE(tool->type);
    for (int32_t k = 0; k < facets; k += 5) {
      for (const double shift : {0.0, 0.37}) {
        const double angle = 2 * std::numbers::pi * (k + 1 + shift) / facets;
        const POINT3_t axis{0, std::cos(angle), std::sin(angle)};
        const POINT3_t foot{1.25, 0, 0};
        const TOOLPOS_t at = AxisDrop(*tool, part.Geom(), MathAdd(foot, MathScale(axis, 30)), axis);
        ASSERT_NE(at.flags & TPOS_FOUND, 0) << k;
        const double distance = MathDot(MathSub(at.tip, foot), axis);
        if (shift == 0 && tool->type == MILL_BALL) {
          EXPECT_NEAR(distance, facetDistance, 1e-5) << k;
        } else {
          EXPECT_GE(distance, facetDistance - 1e-5) << k;
          EXPECT_LE(distance, radius + 1e-5) << k;
        }
        EXPECT_NEAR(MathLength(MathCross(MathSub(at.tip, foot), axis)), 0, 1e-9) << k;
      }
    }
  }
}

// One large triangle of the plane z = y / 2 reaching above the floors; the
// ball rests on it at (0, 0) with its tip at 3 (sec a - 1).
TEST(TPosAlongAxisTest, FloorAboveEveryContactHoldsTheTipWithoutFound) {
  DropPart part({{{POINT3_t{-20, -20, -10}, POINT3_t{20, -20, -10}, POINT3_t{0, 20, 10}}}});
  MillHolder tool(kBall6);
  TrianglesPtr triangles = AllTriangles(part.Geom());
  const POINT3_t up{0, 0, 1};
  const double resting = 3 * (std::sqrt(1.25) - 1);
  struct Case {
    double floorZ;
    double tipZ;
    bool found;
  };
  const Case cases[] = {{5, 5, false}, {0.5, 0.5, false}, {0.25, resting, true}, {-1, resting, true}};
  for (const Case& c : cases) {
    const POINT3_t floorPoint{-3, 4, c.floorZ};
    TOOLPOS_t position = QueryAt({0, 0, 12}, up);
    ASSERT_EQ(TPosAlongAxis(0, &position, &up, &floorPoint, tool.get(), part.Geom(), triangles.get(), &position), 0);
    EXPECT_NEAR(position.tip.z, c.tipZ, 1e-6) << c.floorZ;
    EXPECT_EQ((position.flags & TPOS_FOUND) != 0, c.found) << c.floorZ;
    RingHolder cells = AllCells(part.TriangleGrid());
    TOOLPOS_t overCells = QueryAt({0, 0, 12}, up);
    ASSERT_EQ(TPosAlongAxisOverGridCells(&overCells, &up, &floorPoint, tool.get(), part.Geom(), cells.get(),
                                         &overCells),
              0);
    EXPECT_NEAR(overCells.tip.z, c.tipZ, 1e-6) << c.floorZ;
    EXPECT_EQ((overCells.flags & TPOS_FOUND) != 0, c.found) << c.floorZ;
  }
  // Triangles wholly below the floor are passed over: no contact, the tip as it was.
  const POINT3_t highFloor{0, 0, 11};
  TOOLPOS_t position = QueryAt({0, 0, 12}, up);
  position.tip = POINT3_t{0, 0, 99};
  ASSERT_EQ(TPosAlongAxis(0, &position, &up, &highFloor, tool.get(), part.Geom(), triangles.get(), &position), 0);
  EXPECT_EQ(position.flags & TPOS_FOUND, 0);
  EXPECT_EQ(position.tip.z, 99);
}

TEST(TPosAlongAxisTest, NoContactLeavesTheTipAndSkipsTheFloor) {
  DropPart part({PlaneTriangles(4, 4, 0)});
  MillHolder tool(kBall6);
  TrianglesPtr triangles = AllTriangles(part.Geom());
  const POINT3_t up{0, 0, 1};
  TOOLPOS_t position = QueryAt({100, 100, 10}, up);
  position.tip = POINT3_t{7, 8, 9};
  position.flags = TPOS_FOUND | 0x1;
  const POINT3_t floorPoint{0, 0, 50};
  ASSERT_EQ(TPosAlongAxis(0, &position, &up, &floorPoint, tool.get(), part.Geom(), triangles.get(), &position), 0);
  EXPECT_EQ(position.flags, 0x1);
  EXPECT_EQ(position.tip.z, 9);
  EXPECT_EQ(position.tip.x, 7);
}

// Two triangles in separate meshes, the second lifted by delta: it takes the
// position only when strictly higher.
TEST(TPosAlongAxisTest, ALaterTriangleReplacesOnlyWhenStrictlyHigher) {
  const double deltas[] = {0, 0.25};
  for (const double delta : deltas) {
    const Triangle low{POINT3_t{-8, -8, 0}, POINT3_t{8, -8, 0}, POINT3_t{0, 8, 0}};
    const Triangle high{POINT3_t{-8, -8, delta}, POINT3_t{8, -8, delta}, POINT3_t{0, 8, delta}};
    GEOM_t* raw = GeomOfMeshes({MeshBuiltOf({low}), MeshBuiltOf({high})});
    GeomPtr part(raw);
    MillHolder tool(kFlat10);
    TrianglesPtr triangles = AllTriangles(raw);
    ASSERT_EQ(triangles->count, 2);
    const auto* second = static_cast<MESHTRI_t*>(DArrayPtrGet(triangles.get(), 1));
    const auto* first = static_cast<MESHTRI_t*>(DArrayPtrGet(triangles.get(), 0));
    const POINT3_t up{0, 0, 1};
    TOOLPOS_t position = QueryAt({0, 0, 5}, up);
    ASSERT_EQ(TPosAlongAxis(1, &position, &up, &up, tool.get(), raw, triangles.get(), &position), 0);
    EXPECT_EQ(position.kind, TPOS_ON_TRIANGLE);
    EXPECT_EQ(position.element, delta > 0 ? second : first) << delta;
    EXPECT_NEAR(position.tip.z, delta, 1e-9);
  }
}

// A ridge along Y: neither face carries a flat end or a ball centred over
// it, the ridge edge does. The caller's stale normal must not survive.
TEST(TPosAlongAxisTest, EdgeContactGetsTheShapeNormal) {
  const std::vector<Triangle> ridge = {
      {POINT3_t{-8, -8, -4}, POINT3_t{0, -8, 0}, POINT3_t{0, 8, 0}},
      {POINT3_t{-8, -8, -4}, POINT3_t{0, 8, 0}, POINT3_t{-8, 8, -4}},
      {POINT3_t{0, -8, 0}, POINT3_t{8, -8, -4}, POINT3_t{8, 8, -4}},
      {POINT3_t{0, -8, 0}, POINT3_t{8, 8, -4}, POINT3_t{0, 8, 0}},
  };
  DropPart part({ridge});
  const POINT3_t up{0, 0, 1};
  TrianglesPtr triangles = AllTriangles(part.Geom());
  RingHolder cells = AllCells(part.TriangleGrid());
  struct Case {
    MillSpec spec;
    double x;
  };
  const Case cases[] = {{kFlat10, 0}, {kFlat10, 1.5}, {kBall6, 0}, {kCorner10, 0.5}};
  for (const Case& c : cases) {
    MillHolder tool(c.spec);
    SCOPED_TRACE(testing::Message() << "type " << tool->type << " at " << c.x);
    for (const bool overCells : {false, true}) {
      TOOLPOS_t position = QueryAt({c.x, 1, 10}, up);
      position.normal = POINT3_t{1, 0, 0};  // stale
      const POINT3_t floorPoint{0, 0, -100};
      if (overCells) {
        ASSERT_EQ(TPosAlongAxisOverGridCells(&position, &up, &floorPoint, tool.get(), part.Geom(), cells.get(),
                                             &position),
                  0);
      } else {
        ASSERT_EQ(TPosAlongAxis(1, &position, &up, &floorPoint, tool.get(), part.Geom(), triangles.get(), &position),
                  0);
      }
      ASSERT_NE(position.flags & TPOS_FOUND, 0);
      EXPECT_EQ(position.kind, TPOS_ON_EDGE);
      POINT3_t expected{0, 0, 1};
      ASSERT_EQ(TPosContactNormal(tool.get(), &position.tip, &position.contact, &expected), 0);
      if (expected.z < 0) expected = MathScale(expected, -1);
      EXPECT_NEAR(MathDistance(position.normal, expected), 0, 1e-12);
      EXPECT_NEAR(MathLength(position.normal), 1, 1e-12);
    }
  }
}

TEST(TPosAlongAxisTest, AllowanceIsAddedAlongTheAxis) {
  DropPart part({PlaneTriangles(8, 16, 0)});
  MillHolder tool(kBall6);
  tool->offsetAllowance = 0.125;
  const POINT3_t axis{0.6, 0, 0.8};
  const TOOLPOS_t at = AxisDrop(*tool, part.Geom(), {0, 0, 10}, axis);
  ASSERT_NE(at.flags & TPOS_FOUND, 0);
  // r (1 - cos a) plus the allowance along the axis.
  EXPECT_NEAR(at.tip.z, 3 * (1 - 0.8) + 0.125 * 0.8, 1e-6);
}

TEST(TPosAlongAxisTest, BadInput) {
  DropPart part({PlaneTriangles(2, 4, 0)});
  MillHolder tool(kBall6);
  TrianglesPtr triangles = AllTriangles(part.Geom());
  RingHolder cells = AllCells(part.TriangleGrid());
  const POINT3_t up{0, 0, 1}, zero{0, 0, 0};
  TOOLPOS_t position = QueryAt({0, 0, 5}, up);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TPosAlongAxis(1, &position, &up, &up, nullptr, part.Geom(), triangles.get(), &position), -2);
  EXPECT_EQ(TPosAlongAxis(1, &position, &up, &up, tool.get(), nullptr, nullptr, &position), -2);
  EXPECT_EQ(TPosAlongAxis(1, &position, &up, &up, tool.get(), nullptr, triangles.get(), &position), -2);
  EXPECT_EQ(TPosAlongAxis(1, &position, &zero, &up, tool.get(), part.Geom(), triangles.get(), &position), -3);
  EXPECT_EQ(TPosAlongAxisOverGridCells(&position, &up, &up, nullptr, part.Geom(), cells.get(), &position), -2);
  EXPECT_EQ(TPosAlongAxisOverGridCells(&position, &up, &up, tool.get(), nullptr, cells.get(), &position), -2);
  RING_t* wrong = nullptr;
  ASSERT_EQ(RingCreate(3, &wrong), 0);
  RingHolder wrongHolder(wrong);
  EXPECT_EQ(TPosAlongAxisOverGridCells(&position, &up, &up, tool.get(), part.Geom(), wrong, &position), -2);
  EXPECT_FALSE(errors.Records().empty());
  // No candidates at all is no error.
  EXPECT_EQ(TPosAlongAxis(1, &position, &up, &up, tool.get(), part.Geom(), nullptr, &position), 0);
  EXPECT_EQ(position.flags & TPOS_FOUND, 0);
}

}  // namespace
