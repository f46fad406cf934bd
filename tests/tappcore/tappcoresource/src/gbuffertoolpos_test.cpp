#include "gbuffertoolpos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

#include "array.h"
#include "error_recorder.h"
#include "gbuffertoolposflatareas.h"
#include "geom.h"
#include "grid.h"
#include "mesh.h"
#include "mesh_fixture.h"
#include "mtool_fixture.h"
#include "pln.h"
#include "progress_monitor_fixture.h"
#include "proj.h"
#include "proj_fixture.h"
#include "raster_fixture.h"
#include "tpos.h"
#include "trace.h"
#include "tracenest.h"

namespace {

constexpr double kTolerance = 0.01;

struct ListHolder {
  TRACELISTNODE_t* list = nullptr;
  ~ListHolder() { TraceListFree(&list); }
};

struct NestHolder {
  TRACENEST_t* nest = nullptr;
  ~NestHolder() { TraceNestListFree(&nest); }
};

// A context over the part for the tool, freed at the end.
class Context {
 public:
  Context(const MillSpec& spec, GEOM_t* part, double tolerance = kTolerance) {
    MillHolder tool(spec);
    EXPECT_EQ(ProjMachCtxUpdate(nullptr, 0, tolerance, tolerance, 0, tool.get(), part, &context_), 0);
  }
  ~Context() { ProjMachCtxFree(&context_); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  MACHCTX_t* get() const { return context_; }

 private:
  MACHCTX_t* context_ = nullptr;
};

// A hemisphere of radius 6 standing in the middle of a plate of 20 x 20 at z 0.
std::vector<std::vector<Triangle>> DomeOnPlate() {
  std::vector<Triangle> dome;
  for (const MeshFacet& f : MeshSphereFacets(6.0, 48, 24)) {
    if (f[0].z < -1e-9 || f[1].z < -1e-9 || f[2].z < -1e-9) continue;
    Triangle moved = f;
    for (POINT3_t& p : moved) p.x += 10, p.y += 10;
    dome.push_back(moved);
  }
  return {MeshPlateFacets(20, 20, [](int32_t, int32_t) { return false; }), dome};
}

std::vector<MESH_t*> MeshesOf(const GEOM_t* part) {
  std::vector<MESH_t*> meshes;
  RingForEachPtr<MESH_t>(part->meshes, [&](MESH_t* mesh) { meshes.push_back(mesh); });
  return meshes;
}

// Every vertex of the contours is a tool-centre position at the level: the
// drop-cutter at its XY puts the tip within the mean tolerance of it.
void ExpectToolCentresAtLevel(MACHCTX_t* context, double level, TRACELISTNODE_t* contours, double slack) {
  GRID_t* grid = nullptr;
  ASSERT_EQ(GridBuild(GRID_ITEM_TRIANGLE, context->part, &context->part->box, 2.0, &grid), 0);
  int32_t checked = 0;
  TraceListForEach(contours, [&](TRACELISTNODE_t* node) {
    TraceForEachVertex(node->trace, [&](const TRACEVERTEX_t& v) {
      const POINT3_t at{v.x, v.y, 0};
      TOOLPOS_t position{};
      ASSERT_EQ(TPosAtPoint(context->tool, &at, context->part, grid, nullptr, &position), 0);
      ASSERT_NE(position.flags & TPOS_FOUND, 0);
      EXPECT_NEAR(position.tip.z, level, kTolerance + slack) << v.x << " " << v.y;
      EXPECT_EQ(v.z, level);
      ++checked;
    });
  });
  GridFree(&grid);
  EXPECT_GT(checked, 20);
}

struct ToolCase {
  const char* name;
  MillSpec spec;
};

const ToolCase kTools[] = {{"ball 6", BallSpec(6)}, {"corner 8/1", BullSpec(8, 1)}};

TEST(GBufferToolPosTest, ContoursAreToolCentrePathsAtTheirLevel) {
  ProjPart part(DomeOnPlate());
  const std::vector<MESH_t*> before = MeshesOf(part.get());
  for (const ToolCase& tool : kTools) {
    SCOPED_TRACE(tool.name);
    Context context(tool.spec, part.get());
    {
      CGBufferToolPos raster(context.get());
      ASSERT_EQ(raster.Prepare(), 0);
      EXPECT_EQ(GeomMeshCount(part.get()), 3);
      ASSERT_EQ(raster.Fill(), 0);
      for (const double level : {1.5, 3.0, 4.5}) {
        SCOPED_TRACE(level);
        ListHolder contours;
        ASSERT_EQ(raster.TraceContours(level, nullptr, &contours.list), 0);
        ASSERT_EQ(TraceListCount(contours.list), 1);
        ASSERT_EQ(raster.TraceRegions(nullptr, level, contours.list), 0);
        ExpectToolCentresAtLevel(context.get(), level, contours.list, 1e-9);
      }
    }
    // The part holds exactly its meshes from before.
    EXPECT_EQ(MeshesOf(part.get()), before);
  }
}

std::vector<TRACEVERTEX_t> VerticesOf(TRACELISTNODE_t* list) {
  std::vector<TRACEVERTEX_t> vertices;
  TraceListForEach(list, [&](TRACELISTNODE_t* node) {
    TraceForEachVertex(node->trace, [&](const TRACEVERTEX_t& v) { vertices.push_back(v); });
  });
  return vertices;
}

// The vertices of two lists, byte for byte.
bool SameVertices(TRACELISTNODE_t* a, TRACELISTNODE_t* b) {
  const std::vector<TRACEVERTEX_t> va = VerticesOf(a), vb = VerticesOf(b);
  if (va.size() != vb.size()) return false;
  for (size_t i = 0; i < va.size(); ++i) {
    if (std::memcmp(&va[i], &vb[i], sizeof(TRACEVERTEX_t)) != 0) return false;
  }
  return true;
}

// Every level's contours traced twice on the filled raster: the batch's
// crossings found by one TraceRegionsOfLevels, the single ones left as traced.
void TraceBatchAndSingle(CGBufferToolPos* raster, const std::vector<double>& levels, std::vector<ListHolder>* batch,
                         std::vector<ListHolder>* single) {
  std::vector<TRACELISTNODE_t*> lists(levels.size(), nullptr);
  batch->resize(levels.size());
  single->resize(levels.size());
  for (size_t i = 0; i < levels.size(); ++i) {
    ASSERT_EQ(raster->TraceContours(levels[i], nullptr, &(*batch)[i].list), 0);
    ASSERT_EQ(raster->TraceContours(levels[i], nullptr, &(*single)[i].list), 0);
    lists[i] = (*batch)[i].list;
  }
  ASSERT_EQ(raster->TraceRegionsOfLevels(static_cast<int32_t>(levels.size()), levels.data(), lists.data()), 0);
}

// On the filled raster, every level crossed: the batch's crossings byte for
// byte those of one call per level.
void ExpectBatchAsOneCallPerLevel(CGBufferToolPos* raster, const std::vector<double>& levels) {
  std::vector<ListHolder> batch, single;
  ASSERT_NO_FATAL_FAILURE(TraceBatchAndSingle(raster, levels, &batch, &single));
  for (size_t i = 0; i < levels.size(); ++i) {
    SCOPED_TRACE(levels[i]);
    ASSERT_NE(batch[i].list, nullptr);
    ASSERT_EQ(raster->TraceRegions(nullptr, levels[i], single[i].list), 0);
    EXPECT_TRUE(SameVertices(batch[i].list, single[i].list));
  }
}

// Crossings of many levels by TraceRegionsOfLevels and by TraceRegions per
// level, on the raster filled here.
void ExpectBatchCrossingsAsSingle(CGBufferToolPos* rasterPointer) {
  CGBufferToolPos& raster = *rasterPointer;
  ASSERT_EQ(raster.Fill(), 0);
  // Close levels at the foot of the dome share cell sides; one is repeated,
  // one lies above everything.
  const std::vector<double> levels = {0.3, 0.1, 0.2, 0.25, 0.1, 4.5, 9.0};
  std::vector<ListHolder> batch, single;
  ASSERT_NO_FATAL_FAILURE(TraceBatchAndSingle(&raster, levels, &batch, &single));
  std::vector<std::vector<int32_t>> sides;
  for (size_t i = 0; i < levels.size(); ++i) {
    SCOPED_TRACE(levels[i]);
    ASSERT_EQ(raster.TraceRegions(nullptr, levels[i], single[i].list), 0);
    EXPECT_TRUE(SameVertices(batch[i].list, single[i].list));
    TraceListForEach(batch[i].list, [&](TRACELISTNODE_t* node) {
      TraceForEachVertex(node->trace, [&](const TRACEVERTEX_t& v) {
        sides.push_back({v.tagA, v.tagB, static_cast<int32_t>(v.vectorA.x)});
      });
    });
  }
  EXPECT_EQ(batch.back().list, nullptr);
  // Some sides hold crossings of several levels: the shared drops are tested.
  const size_t all = sides.size();
  std::sort(sides.begin(), sides.end());
  sides.erase(std::unique(sides.begin(), sides.end()), sides.end());
  EXPECT_LT(2 * sides.size(), all);
}

// The batch finds the items over each cell side by sweeping the raster's
// lines, one call per level by the grid search: byte for byte the same.
TEST(GBufferToolPosTest, CrossingsOfManyLevelsAreThoseOfOneCallPerLevel) {
  ProjPart part(DomeOnPlate());
  for (const ToolCase& tool : kTools) {
    SCOPED_TRACE(tool.name);
    Context context(tool.spec, part.get());
    CGBufferToolPos raster(context.get());
    ExpectBatchCrossingsAsSingle(&raster);
  }
  Context context(BallSpec(6), part.get());
  CGBufferToolPos raster(context.get());
  std::vector<TRACELISTNODE_t*> lists(1, nullptr);
  ScopedErrorRecorder errors;
  EXPECT_EQ(raster.TraceRegionsOfLevels(1, nullptr, lists.data()), -2);
  EXPECT_EQ(raster.TraceRegionsOfLevels(0, nullptr, nullptr), 0);
}

// Levels a hair above the plate cross the cell sides next to the dome's
// foot within the bracket that the drop sets about the crease there (the
// ball leaving the plate for the dome): the batch's own drop along the
// side passes that bracket as the projector does, without refining it
// again. Byte for byte the crossings of one call per level.
TEST(GBufferToolPosTest, BatchCrossingsInACreaseBracketAreThoseOfOneCallPerLevel) {
  ProjPart part(DomeOnPlate());
  Context context(BallSpec(6), part.get());
  CGBufferToolPos raster(context.get());
  ASSERT_EQ(raster.Fill(), 0);
  const std::vector<double> levels = {0.0005, 0.002, 0.005, 0.01, 0.02};
  ExpectBatchAsOneCallPerLevel(&raster, levels);
}

// A square pyramid of 8 x 8, 4 high, in the middle of the plate: near its
// apex the ball rests on the apex over whole cell sides, so the batch
// leaves out the items lower than the apex holds it (most of the faces and
// edges there). The crossings are those of the grid search per level all
// the same, byte for byte, on sides held by the apex and elsewhere.
TEST(GBufferToolPosTest, BatchLeavesOutItemsBelowAVertexHoldingTheSideUnchanged) {
  const POINT3_t apex{10, 10, 4};
  const POINT3_t corners[4] = {{6, 6, 0}, {14, 6, 0}, {14, 14, 0}, {6, 14, 0}};
  std::vector<Triangle> pyramid;
  for (int32_t k = 0; k < 4; ++k) pyramid.push_back({corners[k], corners[(k + 1) % 4], apex});
  ProjPart part({MeshPlateFacets(20, 20, [](int32_t, int32_t) { return false; }), pyramid});
  Context context(BallSpec(6), part.get());
  CGBufferToolPos raster(context.get());
  ASSERT_EQ(raster.Fill(), 0);
  const std::vector<double> levels = {3.99, 3.95, 3.9, 3.8, 3.5, 2.0, 0.5};
  ExpectBatchAsOneCallPerLevel(&raster, levels);
}

// Ridges across a gentle ramp: the ball bridges every valley and its tip
// dips a little behind each crest, so a level just under a crest is crossed
// three times on one cell side. The batch refines only stretches whose ends
// bracket a level, and may take a later one of those crossings than the call
// per level: still a tool centre at the level, on the same side, within a
// cell of the other.
TEST(GBufferToolPosTest, BatchCrossingsOverRidgesStayOnTheirSideAtTheLevel) {
  constexpr double kSlope = 0.01, kRidge = 0.1, kPitch = 0.2;
  ProjPart part({GridTriangles(40, [&](int32_t i, int32_t j) {
    return POINT3_t{i * kPitch, j * kPitch / 2, kSlope * i * kPitch + (i % 2 != 0 ? kRidge : 0.0)};
  })});
  Context context(BallSpec(6), part.get());
  CGBufferToolPos raster(context.get());
  ASSERT_EQ(raster.Fill(), 0);
  std::vector<double> levels;
  for (int32_t k = 0; k < 8; ++k) levels.push_back(kRidge + 0.02 + 0.007 * k);
  std::vector<ListHolder> batch, single;
  ASSERT_NO_FATAL_FAILURE(TraceBatchAndSingle(&raster, levels, &batch, &single));
  int32_t moved = 0;
  for (size_t i = 0; i < levels.size(); ++i) {
    SCOPED_TRACE(levels[i]);
    ASSERT_EQ(raster.TraceRegions(nullptr, levels[i], single[i].list), 0);
    // Within a quarter of the tolerance, the refinement's bound between two
    // positions, as the stretches bracketing the level are refined.
    ExpectToolCentresAtLevel(context.get(), levels[i], batch[i].list, -0.75 * kTolerance);
    const std::vector<TRACEVERTEX_t> a = VerticesOf(batch[i].list), b = VerticesOf(single[i].list);
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < a.size(); ++k) {
      EXPECT_EQ(std::make_tuple(a[k].tagA, a[k].tagB, a[k].vectorA.x),
                std::make_tuple(b[k].tagA, b[k].tagB, b[k].vectorA.x));
      EXPECT_LT(std::hypot(a[k].x - b[k].x, a[k].y - b[k].y), raster.stepX);
      if (std::memcmp(&a[k], &b[k], sizeof(TRACEVERTEX_t)) != 0) ++moved;
    }
  }
  // The fixture meets the case.
  EXPECT_GT(moved, 0);
}

TEST(GBufferToolPosTest, ContoursWithRegionsStayInTheRegions) {
  ProjPart part(DomeOnPlate());
  const std::vector<MESH_t*> before = MeshesOf(part.get());
  for (const ToolCase& tool : kTools) {
    SCOPED_TRACE(tool.name);
    Context context(tool.spec, part.get());
    NestHolder regions;
    // The left half of the dome and of the plate.
    regions.nest = NestOfRegion({{{1, 1, 0}, {10, 1, 0}, {10, 19, 0}, {1, 19, 0}}});
    {
      CGBufferToolPos raster(context.get());
      raster.regions = regions.nest;
      ASSERT_EQ(raster.Fill(), 0);
      const double cell = raster.stepX;
      for (const double level : {1.5, 4.5}) {
        SCOPED_TRACE(level);
        ListHolder contours;
        ASSERT_EQ(raster.TraceContours(level, nullptr, &contours.list), 0);
        ASSERT_EQ(raster.SplitOffHighPieces(GBUFFER_HIGH_THRESHOLD, &contours.list), 0);
        ASSERT_NE(contours.list, nullptr);
        ASSERT_EQ(raster.TraceRegions(nullptr, level, contours.list), 0);
        TraceListForEach(contours.list, [&](TRACELISTNODE_t* node) {
          TraceForEachVertex(node->trace, [&](const TRACEVERTEX_t& v) {
            EXPECT_GE(v.x, 1 - cell);
            EXPECT_LE(v.x, 10 + cell);
            EXPECT_GE(v.y, 1 - cell);
            EXPECT_LE(v.y, 19 + cell);
          });
        });
        ExpectToolCentresAtLevel(context.get(), level, contours.list, 1e-9);
      }
    }
    EXPECT_EQ(MeshesOf(part.get()), before);
  }
}

TEST(GBufferToolPosTest, TwoRegionsApartAreBothFilled) {
  ProjPart part({FlatTriangles(8, 10, 1.0)});
  Context context(BallSpec(6), part.get());
  NestHolder regions;
  regions.nest = NestOfRegion({{{-9, -9, 0}, {-6, -9, 0}, {-6, -6, 0}, {-9, -6, 0}}});
  TRACENEST_t* far = NestOfRegion({{{6, 6, 0}, {9, 6, 0}, {9, 9, 0}, {6, 9, 0}}});
  BsListAppend(far, &regions.nest);
  CGBufferToolPos raster(context.get());
  raster.regions = regions.nest;
  ASSERT_EQ(raster.Fill(), 0);
  struct Probe {
    double x, y, expected;
  };
  const Probe probes[] = {{-7.5, -7.5, 1.0}, {7.5, 7.5, 1.0}, {0.0, 0.0, GBUFFER_INSIDE_MARKER}};
  for (const Probe& p : probes) {
    const int32_t row = raster.NodeIndexOf(0, p.x), col = raster.NodeIndexOf(1, p.y);
    POINT3_t node;
    raster.NodePoint(row, col, &node);
    ASSERT_NEAR(node.x, p.x, raster.stepX);
    ASSERT_NEAR(node.y, p.y, raster.stepY);
    EXPECT_NEAR(raster.NodeValue(row, col), p.expected, 1e-6) << p.x << " " << p.y;
  }
}

TEST(GBufferToolPosTest, TheFloorLeavesThePartWithTheRaster) {
  ProjPart part({FlatTriangles(4, 10, 0.0)});
  const std::vector<MESH_t*> before = MeshesOf(part.get());
  Context context(BallSpec(6), part.get());
  {
    CGBufferToolPos first(context.get());
    ASSERT_EQ(first.Prepare(), 0);
    ASSERT_EQ(first.Prepare(), 0);  // once per raster
    CGBufferToolPos second(context.get());
    ASSERT_EQ(second.Prepare(), 0);
    EXPECT_EQ(GeomMeshCount(part.get()), 3);
  }
  EXPECT_EQ(MeshesOf(part.get()), before);
  {
    // A cell so small that the node count passes the int range: Setup
    // fails after the floor was added, and the floor goes at once.
    CGBufferToolPos raster(context.get());
    raster.stepX = 2e-6;
    EXPECT_EQ(raster.Prepare(), -7);
    EXPECT_EQ(MeshesOf(part.get()), before);
    EXPECT_EQ(raster.Fill(), -2);
    EXPECT_EQ(MeshesOf(part.get()), before);
    raster.stepX = 0.0;
    ASSERT_EQ(raster.Prepare(), 0);
    EXPECT_EQ(GeomMeshCount(part.get()), 2);
  }
  EXPECT_EQ(MeshesOf(part.get()), before);
}

// The raster's own class walks the base's contour cells directly; a
// subclass that overrides a cell operation has its walks ask it.
TEST(GBufferToolPosTest, OnlyTheClassItselfWalksTheBaseCellsDirectly) {
  class EdgeCounting : public CGBufferToolPos {
   public:
    EdgeCounting() : CGBufferToolPos(nullptr) {}
    int32_t EdgeCrossesLevel(double level, int32_t row1, int32_t col1, int32_t row2, int32_t col2) override {
      ++edgeTests;
      return CGBufferToolPos::EdgeCrossesLevel(level, row1, col1, row2, col2);
    }
    int32_t edgeTests = 0;
  };
  CGBufferToolPos raster(nullptr);
  EdgeCounting counting;
  EXPECT_TRUE(raster.WalksBaseCells());
  EXPECT_FALSE(counting.WalksBaseCells());
  const BOX_t box{0, 0, 0, 4, 4, 0};
  const POINT3_t margin{};
  const double steps[2] = {1, 1};
  ASSERT_EQ(counting.Setup(&box, &margin, kTolerance, steps), 0);
  counting.FillValue(0.0);
  counting.SetValue(2, 2, 1.0);
  const double level = 0.5;
  TRACELISTNODE_t* lists[1] = {nullptr};
  ASSERT_EQ(counting.TraceContoursOfLevels(1, &level, lists), 0);
  ListHolder held;
  held.list = lists[0];
  EXPECT_EQ(TraceListCount(held.list), 1);
  EXPECT_GT(counting.edgeTests, 0);
}

TEST(GBufferToolPosTest, BadInput) {
  ProjPart part({FlatTriangles(4, 10, 0.0)});
  const std::vector<MESH_t*> before = MeshesOf(part.get());
  {
    CGBufferToolPos contextless(nullptr);
    EXPECT_EQ(contextless.Prepare(), -2);
    EXPECT_EQ(contextless.Fill(), -2);
    EXPECT_EQ(contextless.FillRegions(), -2);
  }
  {
    // A mean tolerance as deep as the ball: chord width 0, refused before the floor.
    Context deep(BallSpec(1), part.get(), 1.0);
    CGBufferToolPos raster(deep.get());
    EXPECT_EQ(raster.Prepare(), -2);
    EXPECT_EQ(raster.Fill(), -2);
    EXPECT_EQ(MeshesOf(part.get()), before);
  }
  Context context(BallSpec(6), part.get());
  {
    CGBufferToolPos regionless(context.get());
    EXPECT_EQ(regionless.FillRegions(), -2);
    CGBufferToolPosFlatAreas levelless;
    levelless.context = context.get();
    EXPECT_EQ(levelless.Fill(), -2);
  }
  {
    FakeProgressMonitor cancel(2);
    CGBufferToolPos raster(context.get());
    raster.cancelHook = &cancel;
    EXPECT_EQ(raster.Fill(), -20);
    // The first row was filled before the cancel and keeps its values.
    // Row 0 lies beyond the plate, over the floor 5 cells below the part.
    EXPECT_NEAR(raster.NodeValue(0, raster.cols / 2), -5 * raster.stepX, 1e-6);
    EXPECT_NEAR(raster.NodeValue(raster.rows / 2, raster.cols / 2), static_cast<double>(raster.emptyValue), 1e-6);
  }
  EXPECT_EQ(MeshesOf(part.get()), before);
}

// ---- Crossings by projection ------------------------------------------------------------

struct CrossingCase {
  const char* name;
  POINT3_t p1, p2;
  double level;
  int32_t result;
  double expectZ;     // the vertex z afterwards
  double xMin, xMax;  // where the vertex x may lie
};

TEST(GBufferToolPosTest, LevelCrossingOnSegmentCases) {
  ProjPart part({FlatTriangles(4, 10, 0.0)});
  Context context(BallSpec(6), part.get());
  CGBufferToolPos raster(context.get());
  ASSERT_EQ(raster.Prepare(), 0);
  // The floor reaches as far beyond the plate as the raster box.
  const double floorEdge = raster.box.minX;
  const CrossingCase cases[] = {
      // Off the floor the tool touches nothing: tips at level - 1, below
      // the floor's, so the crossing lies where the tool reaches the floor.
      {"no contact",
       {-60, 0, 0},
       {-5, 0, 0},
       raster.box.minZ - 0.5,
       1,
       raster.box.minZ - 0.5,
       floorEdge - 7,
       floorEdge},
      {"all tips above", {-5, 0, 0}, {5, 0, 0}, -0.5, 1, GBUFFER_NO_CROSSING_Z, -5, -5},
      {"two on the level", {-5, 0, 0}, {5, 0, 0}, 0.0, 1, 0.0, -5, -5},
      // The ball of radius 3 over the plate's edge at x = -10: its tip is at
      // -0.5 where 3 - sqrt(9 - d^2) = 0.5, d = sqrt(2.75) before the edge.
      {"up onto the plate",
       {-20, 0, 0},
       {-5, 0, 0},
       -0.5,
       1,
       -0.5,
       -10 - std::sqrt(2.75) - 0.1,
       -10 - std::sqrt(2.75) + 0.1},
  };
  for (const CrossingCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRACEVERTEX_t vertex{};
    vertex.x = -5, vertex.y = 0;
    EXPECT_EQ(raster.LevelCrossingOnSegment(c.level, &c.p1, &c.p2, &vertex), c.result);
    EXPECT_EQ(vertex.z, c.expectZ);
    EXPECT_GE(vertex.x, c.xMin - 1e-9);
    EXPECT_LE(vertex.x, c.xMax + 1e-9);
    if (c.expectZ == GBUFFER_NO_CROSSING_Z) {
      EXPECT_EQ(vertex.pointA.z, GBUFFER_NO_CROSSING_Z);
    }
  }
  // Without a projector nothing runs and the vertex stays.
  CGBufferToolPos unprepared(context.get());
  TRACEVERTEX_t vertex{};
  vertex.z = 42;
  const POINT3_t a{0, 0, 0}, b{1, 0, 0};
  EXPECT_EQ(unprepared.LevelCrossingOnSegment(0.0, &a, &b, &vertex), 0);
  EXPECT_EQ(vertex.z, 42);
}

// The vertex on a tip segment's crossing with the level sits where the
// general line and plane crossing (PlnIntersectLine with the plane z = level)
// puts it, bit for bit: over seeded random tips, level segments and
// crossings off the segment among them, and over tips whose XY is not
// finite.
TEST(GBufferToolPosTest, TipCrossingIsThePlaneCrossingBitForBit) {
  struct Exposed : CGBufferToolPos {
    using CGBufferToolPos::PlaceOnTipCrossing;
  };
  const auto expected = [](double level, const POINT3_t& previous, const POINT3_t& current, TRACEVERTEX_t vertex) {
    const POINT3_t planePoint{0.0, 0.0, level}, up{0.0, 0.0, 1.0};
    POINT3_t crossing{};
    double t = 0.0;
    int32_t hit = 0;
    EXPECT_EQ(PlnIntersectLine(&previous, &current, &planePoint, &up, &crossing, &t, &hit), 0);
    if (hit == 0) {
      vertex.x = (previous.x + current.x) / 2.0, vertex.y = (previous.y + current.y) / 2.0;
    } else if (t >= -1e-6 && t <= 1.000001) {
      vertex.x = crossing.x, vertex.y = crossing.y;
    }
    vertex.z = level;
    return vertex;
  };
  const auto check = [&](double level, const POINT3_t& previous, const POINT3_t& current) {
    TRACEVERTEX_t vertex{};
    vertex.x = 0.25, vertex.y = -0.75;
    const TRACEVERTEX_t want = expected(level, previous, current, vertex);
    Exposed::PlaceOnTipCrossing(level, previous, current, &vertex);
    const auto bits = [](double value) { return std::bit_cast<uint64_t>(value); };
    EXPECT_TRUE(bits(vertex.x) == bits(want.x) && bits(vertex.y) == bits(want.y) && bits(vertex.z) == bits(want.z))
        << previous.x << " " << previous.y << " " << previous.z << " / " << current.x << " " << current.y << " "
        << current.z << " at " << level;
  };
  std::mt19937_64 random(20261217);
  std::uniform_real_distribution<double> coordinate(-60.0, 60.0), height(-5.0, 5.0);
  for (int32_t i = 0; i < 2000; ++i) {
    const POINT3_t previous{coordinate(random), coordinate(random), height(random)};
    POINT3_t current{coordinate(random), coordinate(random), height(random)};
    if (i % 10 == 0) current.z = previous.z;  // a level segment
    check(height(random), previous, current);  // the crossing on the segment or off it
  }
  const double inf = HUGE_VAL, nan = std::nan("");
  const POINT3_t finite{1.0, 2.0, -1.0};
  for (const POINT3_t& odd : {POINT3_t{inf, 2.0, 1.0}, POINT3_t{1.0, -inf, 1.0}, POINT3_t{nan, 2.0, 1.0},
                              POINT3_t{1.0, nan, 1.0}, POINT3_t{1e308, -1e308, 1.0}}) {
    check(0.0, odd, finite);
    check(0.0, finite, odd);
    check(0.0, POINT3_t{-1e308, 1e308, -1.0}, odd);
  }
}

TEST(GBufferToolPosTest, TraceRegionKeepsTheXYOfASideThatNeverReachesTheLevel) {
  ProjPart part({FlatTriangles(4, 10, 0.0)});
  Context context(BallSpec(6), part.get());
  CGBufferToolPos raster(context.get());
  ASSERT_EQ(raster.Prepare(), 0);
  const int32_t row = raster.NodeIndexOf(0, 0.0), col = raster.NodeIndexOf(1, 0.0);
  TRACEVERTEX_t crossing{};
  crossing.x = 0.1, crossing.y = 0.2, crossing.z = -0.5;
  crossing.tagA = row, crossing.tagB = col;
  crossing.vectorA = POINT3_t{1.0, 0.5, 0.5};
  TRACE_t* trace = nullptr;
  ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &trace), 0);
  ASSERT_EQ(RingAppend(trace, &crossing), 0);
  EXPECT_EQ(raster.TraceRegion(nullptr, -0.5, trace), 0);
  const auto* after = static_cast<const TRACEVERTEX_t*>(trace->first->data);
  EXPECT_EQ(after->x, 0.1);
  EXPECT_EQ(after->y, 0.2);
  EXPECT_EQ(after->z, -0.5);
  RingFree(&trace);
}

// ---- Flat areas ---------------------------------------------------------------------------

// A circular list of flat levels, freed at the end.
struct Levels {
  std::vector<std::unique_ptr<ZLEVEL_t>> nodes;
  explicit Levels(const std::vector<double>& zs) {
    for (const double z : zs) {
      nodes.push_back(std::make_unique<ZLEVEL_t>());
      nodes.back()->z = z;
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
      nodes[i]->next = nodes[(i + 1) % nodes.size()].get();
      nodes[i]->prev = nodes[(i + nodes.size() - 1) % nodes.size()].get();
    }
  }
  ZLEVEL_t* first() const { return nodes.front().get(); }
};

TEST(GBufferToolPosFlatAreasTest, CrossingsAreTheLastPositionsOnTheLevelWithTheirSide) {
  // z 0 for x < 0, z 2 for x > 0.
  ProjPart part({StepTriangles(8, 10, 2.0)});
  Context context(BallSpec(6), part.get());
  Levels levels({0.0, 2.0});
  CGBufferToolPosFlatAreas raster;
  raster.context = context.get();
  raster.levels = levels.first();
  ASSERT_EQ(raster.Prepare(), 0);
  struct Case {
    const char* name;
    POINT3_t p1, p2;
    double level;
    int32_t result, side;
    double xMin, xMax;
  };
  const Case cases[] = {
      // The ball of radius 3 starts rising on the upper flat's edge at x = -sqrt(8).
      {"leaving upwards", {-8, 0, 0}, {6, 0, 0}, 0.0, 1, TRACEVTX_SIDE1, -4.0, -std::sqrt(8.0)},
      // and leaves the upper flat where its centre passes the edge.
      {"leaving downwards", {8, 0, 0}, {-6, 0, 0}, 2.0, 1, TRACEVTX_SIDE2, 0.0, 0.8},
      {"on the level throughout", {-9, 0, 0}, {-5, 0, 0}, 0.0, 0, TRACEVTX_SIDE2, -100, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRACEVERTEX_t vertex{};
    vertex.flags = TRACEVTX_ARC_INTERIOR;
    EXPECT_EQ(raster.LevelCrossingOnSegment(c.level, &c.p1, &c.p2, &vertex), c.result);
    EXPECT_EQ(vertex.z, c.level);
    EXPECT_EQ(vertex.flags, TRACEVTX_ARC_INTERIOR | c.side);
    EXPECT_GE(vertex.x, c.xMin);
    EXPECT_LE(vertex.x, c.xMax);
  }
  ASSERT_EQ(raster.Fill(), 0);
  // Nodes hold the flat level under the tip, or nothing where the tip is on neither.
  const double nearWall = raster.NodeValue(raster.NodeIndexOf(0, -1.0), raster.NodeIndexOf(1, 0.0));
  EXPECT_EQ(raster.NodeValue(raster.NodeIndexOf(0, -6.0), raster.NodeIndexOf(1, 0.0)), 0.0);
  EXPECT_EQ(raster.NodeValue(raster.NodeIndexOf(0, 6.0), raster.NodeIndexOf(1, 0.0)), 2.0);
  EXPECT_EQ(nearWall, static_cast<double>(raster.emptyValue));
}

TEST(GBufferToolPosFlatAreasTest, FillRegionsLeavesNodesOutsideTheRegionsEmpty) {
  ProjPart part({StepTriangles(8, 10, 2.0)});
  Context context(BallSpec(6), part.get());
  Levels levels({0.0, 2.0});
  NestHolder regions;
  regions.nest = NestOfRegion({{{-9, -9, 0}, {-5, -9, 0}, {-5, 9, 0}, {-9, 9, 0}}});
  CGBufferToolPosFlatAreas raster;
  raster.context = context.get();
  raster.levels = levels.first();
  raster.regions = regions.nest;
  ASSERT_EQ(raster.Fill(), 0);
  const int32_t col = raster.NodeIndexOf(1, 0.0);
  EXPECT_EQ(raster.NodeValue(raster.NodeIndexOf(0, -7.0), col), 0.0);
  EXPECT_EQ(raster.NodeValue(raster.NodeIndexOf(0, 6.0), col), static_cast<double>(raster.emptyValue));
  CGBufferToolPosFlatAreas regionless;
  regionless.context = context.get();
  regionless.levels = levels.first();
  EXPECT_EQ(regionless.FillRegions(), -2);
}

TEST(GBufferToolPosFlatAreasTest, LevelOfAnswersTheFirstLevelInListOrderAndMarkLevelLiftsIt) {
  Levels levels({1.0, 1.004, 3.0});
  CGBufferToolPosFlatAreas raster;
  raster.levels = levels.first();
  EXPECT_EQ(raster.LevelOf(1.002, 0.01), 1.0);
  EXPECT_EQ(raster.LevelOf(1.0035, 0.001), 1.004);
  EXPECT_EQ(raster.LevelOf(2.0, 0.01), static_cast<double>(raster.emptyValue));
  const BOX_t box{0, 0, 0, 1, 1, 0};
  const POINT3_t margin{0, 0, 0};
  const double steps[2] = {0.5, 0.5};
  ASSERT_EQ(raster.Setup(&box, &margin, 0.01, steps), 0);
  raster.FillValue(3.0);
  raster.SetValue(0, 0, 1.0);
  raster.MarkLevel(3.0, 1e-6);
  EXPECT_EQ(raster.NodeValue(0, 0), static_cast<double>(raster.emptyValue));
  EXPECT_EQ(raster.NodeValue(1, 1), 0.5 * 10);  // no context: the part's top counts as 0
}

// ---- Splitting off pieces near high nodes ----------------------------------------------

TEST(GBufferToolPosTest, SplitOffHighPiecesKeepsAndFreesWholeTraces) {
  // A cone of distances from (5, 5) on a 0.5 grid: its contour at 3.1 is a circle.
  const auto makeContours = [](CGBufferToolPos* raster, TRACELISTNODE_t** contours) {
    const BOX_t box{0, 0, 0, 10, 10, 0};
    const POINT3_t margin{0, 0, 0};
    const double steps[2] = {0.5, 0.5};
    ASSERT_EQ(raster->Setup(&box, &margin, 0.01, steps), 0);
    for (int32_t row = 0; row < raster->rows; ++row) {
      for (int32_t col = 0; col < raster->cols; ++col) {
        POINT3_t p;
        raster->NodePoint(row, col, &p);
        raster->SetValue(row, col, std::hypot(p.x - 5, p.y - 5));
      }
    }
    ASSERT_EQ(raster->TraceContours(3.1, nullptr, contours), 0);
    ASSERT_EQ(TraceListCount(*contours), 1);
  };
  struct Case {
    const char* name;
    double highFromX;  // nodes at or right of this x get the marker
    int32_t pieces;    // -1: at least one
  };
  const Case cases[] = {{"none high", 99, 1}, {"all high", -1, 0}, {"right half high", 5.25, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CGBufferToolPos raster(nullptr);
    ListHolder contours;
    makeContours(&raster, &contours.list);
    const int32_t vertices = RingCount(contours.list->trace);
    for (int32_t row = 0; row < raster.rows; ++row) {
      for (int32_t col = 0; col < raster.cols; ++col) {
        POINT3_t p;
        raster.NodePoint(row, col, &p);
        if (p.x >= c.highFromX) raster.SetValue(row, col, GBUFFER_INSIDE_MARKER);
      }
    }
    ASSERT_EQ(raster.SplitOffHighPieces(GBUFFER_HIGH_THRESHOLD, &contours.list), 0);
    if (c.pieces >= 0) {
      ASSERT_EQ(TraceListCount(contours.list), c.pieces);
    } else {
      ASSERT_GE(TraceListCount(contours.list), 1);
    }
    if (c.pieces == 1) {
      EXPECT_EQ(RingCount(contours.list->trace), vertices);
    }
    TraceListForEach(contours.list, [&](TRACELISTNODE_t* node) {
      TraceForEachVertex(node->trace, [&](const TRACEVERTEX_t& v) {
        EXPECT_LT(v.x, c.highFromX);
        EXPECT_EQ(v.flags, TRACEVTX_SIDE1);
      });
    });
  }
}

}  // namespace
