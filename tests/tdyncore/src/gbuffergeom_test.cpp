/*
 * Checks height rasters against reference values worked out independently of them. A test builds a
 * small part from facets whose shape is known, sizes a raster over the part's box with
 * SetupOverPart, fills it from the meshes, and compares node values, lengths or traced lines with
 * plain geometry. The order is fixed: Setup before Fill, and Fill before a trace is draped. The
 * distance and outline rasters read a second, already filled raster through sourceRaster, so both
 * must lie on the same grid.
 */
#include "gbuffergeom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "geom.h"
#include "mesh.h"
#include "mesh_fixture.h"
#include "raster_fixture.h"
#include "trace.h"
#include "tracenest.h"

namespace {

// A part owned for the length of a test.
struct PartHolder {
  // Declared before the rasters in the tests, so it is destroyed after them and the part outlives
  // the rasters built on it.
  GEOM_t* geom;
  explicit PartHolder(const std::vector<MESH_t*>& meshes) : geom(GeomOfMeshes(meshes)) {}
  ~PartHolder() { GeomFree(&geom); }
  PartHolder(const PartHolder&) = delete;
  PartHolder& operator=(const PartHolder&) = delete;
};

// Releases the nest when the scope ends, also when a failing ASSERT leaves the test early.
struct NestHolder {
  TRACENEST_t* nest = nullptr;
  ~NestHolder() { TraceNestListFree(&nest); }
};

struct ListHolder {
  TRACELISTNODE_t* list = nullptr;
  ~ListHolder() { TraceListFree(&list); }
};

// Sizes the raster over the part's box grown by margin, at the step.
void SetupOverPart(CGBuffer* raster, const GEOM_t* part, double step, double margin) {
  // Only x and y grow, since the z entry is 0.
  const POINT3_t grow{margin, margin, 0.0};
  const double steps[2] = {step, step};
  // ASSERT macros need a function that returns void, so the helper reports a failure through the
  // test framework and not through a result.
  ASSERT_EQ(raster->Setup(&part->box, &grow, 0.01, steps), 0);
}

// The corners of every live triangle of the part, as the mesh holds them.
std::vector<MeshFacet> PartFacets(const GEOM_t* part) {
  std::vector<MeshFacet> facets;
  RingForEachPtr<MESH_t>(part->meshes, [&](MESH_t* mesh) {
    for (int32_t i = 0; i < mesh->triangleCount; ++i) {
      // Removed triangles keep their slot in the array and are marked by a flag, so a plain index
      // loop has to skip them.
      if ((mesh->triangles[i].flags & MESH_REMOVED) != 0) continue;
      MESHVERTEX_t* v[3];
      EXPECT_EQ(MeshTriangleGetVertices(&mesh->triangles[i], v), 0);
      facets.push_back({MeshVertexPosition(v[0]), MeshVertexPosition(v[1]), MeshVertexPosition(v[2])});
    }
  });
  return facets;
}

// The highest triangle point over (x, y); clean false when the point lies
// within eps of the border of some triangle (there the raster may pick
// either side).
double BruteHighest(const std::vector<MeshFacet>& facets, double x, double y, double eps, bool* clean, bool* any) {
  // The start value loses against any real height. It is returned unchanged when nothing covers
  // the point, so callers must look at any before they use the result.
  double best = -DBL_MAX;
  *clean = true;
  *any = false;
  for (const MeshFacet& f : facets) {
    const double ax = f[0].x, ay = f[0].y, bx = f[1].x, by = f[1].y, cx = f[2].x, cy = f[2].y;
    // Twice the signed area in plan. The sign cancels in the divisions below, so both windings
    // give the same weights.
    const double area = (bx - ax) * (cy - ay) - (cx - ax) * (by - ay);
    if (std::fabs(area) < 1e-9) continue;  // vertical or degenerate: adds nothing
    // The weights of the three corners at (x, y). For corners (0, 0), (4, 0), (0, 4) and the point
    // (1, 1), area is 16, l1 = (9 - 1) / 16 = 0.5, l2 = (1 + 3) / 16 = 0.25 and l3 = 0.25. A
    // negative weight means the point is outside.
    const double l1 = ((bx - x) * (cy - y) - (cx - x) * (by - y)) / area;
    const double l2 = ((cx - x) * (ay - y) - (ax - x) * (cy - y)) / area;
    const double l3 = 1.0 - l1 - l2;
    const double lowest = std::min({l1, l2, l3});
    if (lowest < -eps) continue;
    // eps is compared with the weights and is therefore a share of the triangle, not a length. One
    // border hit makes the whole point unusable, even if another triangle covers it fully.
    if (lowest <= eps) {
      *clean = false;
      continue;
    }
    *any = true;
    best = std::max(best, l1 * f[0].z + l2 * f[1].z + l3 * f[2].z);
  }
  return best;
}

TEST(GBufferGeomTest, FillKeepsTheHighestTrianglePointOfRandomMeshes) {
  for (const uint32_t seed : {11u, 23u, 57u}) {
    SCOPED_TRACE(seed);
    // Fixed seeds repeat the same triangles on each run, and the trace above names the seed in a
    // failure message.
    std::mt19937 random(seed);
    std::vector<MeshFacet> soup = RandomTriangles(random, 60, 20.0, 6.0);
    // A vertical triangle adds nothing, even above everything else.
    soup.push_back({POINT3_t{1, 1, 0}, POINT3_t{3, 3, 0}, POINT3_t{2, 2, 50}});
    PartHolder part({MeshSoupOf(soup)});
    CGBufferGeom raster(part.geom);
    // The margin leaves a band of about five nodes on each side with no triangle above it, so the
    // comparison meets empty nodes as well as covered ones.
    SetupOverPart(&raster, part.geom, 0.37, 2.0);
    // Read before Fill, which sets the z range anew from the heights it writes.
    const double zmin = raster.box.minZ;
    ASSERT_EQ(raster.Fill(), 0);
    EXPECT_EQ(raster.filled, 1);
    // Empty nodes sit 20 steps, here 7.4, below the lower z of the box, so they cannot be mistaken
    // for a surface height.
    EXPECT_FLOAT_EQ(raster.emptyValue, static_cast<float>(zmin - 20 * 0.37));
    // The reference uses the corners as the mesh returns them, not the input soup, because the
    // mesh may have rounded them.
    const std::vector<MeshFacet> facets = PartFacets(part.geom);
    int32_t compared = 0, covered = 0;
    double low = DBL_MAX, high = -DBL_MAX;
    for (int32_t row = 0; row < raster.rows; ++row) {
      for (int32_t col = 0; col < raster.cols; ++col) {
        POINT3_t node;
        raster.NodePoint(row, col, &node);
        bool clean = true, any = false;
        const double expected = BruteHighest(facets, node.x, node.y, 1e-6, &clean, &any);
        if (!clean) continue;
        ++compared;
        if (!any) {
          // Exact comparison is right here: an empty node holds the very float that is widened on
          // the other side.
          EXPECT_EQ(raster.NodeValue(row, col), static_cast<double>(raster.emptyValue)) << row << " " << col;
          continue;
        }
        ++covered;
        low = std::min(low, expected), high = std::max(high, expected);
        // Heights are stored as float, so the tolerance grows with the value: 1e-5 at height 0,
        // 2.1e-4 at height 20.
        EXPECT_NEAR(raster.NodeValue(row, col), expected, 1e-5 * (1 + std::fabs(expected))) << row << " " << col;
      }
    }
    // Guards against a loop that compares next to nothing and passes for that reason.
    EXPECT_GT(covered, 100);
    EXPECT_GT(compared, covered);
    EXPECT_LE(raster.box.minZ, low + 1e-5);
    EXPECT_GE(raster.box.maxZ, high - 1e-5);
    // The vertical triangle reaches z 50. A maximum below 49 shows that only heights written to
    // nodes count for the range.
    EXPECT_LT(raster.box.maxZ, 49.0);
  }
}

TEST(GBufferGeomTest, FillRefusesARasterWithoutPartOrValues) {
  PartHolder part({MeshBuiltOf(MeshPlateFacets(2, 2, [](int32_t, int32_t) { return false; }))});
  CGBufferGeom unsized(part.geom);
  EXPECT_EQ(unsized.Fill(), -2);
  // Sized over a real part but built without one, so the missing part is the only reason left for
  // the refusal.
  CGBufferGeom partless(nullptr);
  SetupOverPart(&partless, part.geom, 0.5, 0.0);
  EXPECT_EQ(partless.Fill(), -2);
  EXPECT_EQ(partless.filled, 0);
  ListHolder pieces;
  TRACE_t* line = nullptr;
  // The line runs inside the 2 x 2 plate, so the refusal below comes from the missing Fill and not
  // from the position of the line.
  const POINT3_t a{0.2, 0.2, 0}, b{1.8, 0.2, 0};
  ASSERT_EQ(TraceAppendPoint(&a, &line), 0);
  ASSERT_EQ(TraceAppendPoint(&b, &line), 0);
  CGBufferGeom unfilled(part.geom);
  SetupOverPart(&unfilled, part.geom, 0.5, 0.0);
  EXPECT_EQ(unfilled.DrapeTrace(line, &pieces.list), -2);
  EXPECT_EQ(pieces.list, nullptr);
  RingFree(&line);
}

TEST(GBufferGeomTest, RasterizeMeshesWritesEveryNodeUnderThePlate) {
  // Heights 1 + i + j over a 4 x 4 plate: a plane, so every node inside
  // gets the plane's height whichever triangle writes it.
  PartHolder part({MeshBuiltOf(MeshPlateFacets(
      4, 4, [](int32_t, int32_t) { return false; }, [](int32_t i, int32_t j) { return 1.0 + i + j; }))});
  CGBuffer raster;
  SetupOverPart(&raster, part.geom, 0.25, 0.0);
  ASSERT_EQ(raster.RasterizeMeshes(nullptr, part.geom->meshes), 0);
  for (int32_t row = 0; row < raster.rows; ++row) {
    for (int32_t col = 0; col < raster.cols; ++col) {
      POINT3_t node;
      raster.NodePoint(row, col, &node);
      // The plate's corner (i, j) has the height 1 + i + j, so the node (0.25, 0.5) must read
      // 1.75.
      EXPECT_NEAR(raster.NodeValue(row, col), 1.0 + node.x + node.y, 1e-5) << row << " " << col;
    }
  }
  EXPECT_EQ(raster.box.minZ, 0.0);  // the z range is not updated
}

TEST(GBufferGeomTest, SurfaceLengthFollowsTheSlope) {
  const double slope = 0.5;
  PartHolder part({MeshBuiltOf(MeshPlateFacets(
      10, 10, [](int32_t, int32_t) { return false; }, [&](int32_t i, int32_t) { return slope * i; }))});
  CGBufferGeom raster(part.geom);
  SetupOverPart(&raster, part.geom, 0.25, 0.0);
  ASSERT_EQ(raster.Fill(), 0);
  struct Case {
    POINT3_t p, q;
    double expected;
  };
  // Slope 0.5 over a run of 8 rises 4, giving sqrt(64 + 16) = 8.944. Heights depend on i alone, so
  // the second line stays level. The end points carry z 0, which shows that the heights come from
  // the raster.
  const Case cases[] = {
      {{1, 5, 0}, {9, 5, 0}, 8 * std::sqrt(1 + slope * slope)},  // up the slope
      {{5, 1, 0}, {5, 9, 0}, 8.0},                               // along the contour
      {{30, 30, 0}, {40, 30, 0}, 0.0},                           // off the raster
  };
  for (const Case& c : cases) {
    // Starts at -1 so that a call that leaves the length unwritten also fails the case that
    // expects 0.
    double length = -1;
    ASSERT_EQ(raster.SurfaceLength(&c.p, &c.q, &length), 0);
    EXPECT_NEAR(length, c.expected, 1e-4);
  }
}

TEST(GBufferGeomTest, DrapeTraceSplitsOverAGap) {
  // A plate of 10 x 4 squares at z 2 without the squares of column i = 5.
  PartHolder part({MeshBuiltOf(MeshPlateFacets(
      10, 4, [](int32_t i, int32_t) { return i == 5; }, [](int32_t, int32_t) { return 2.0; }))});
  CGBufferGeom raster(part.geom);
  SetupOverPart(&raster, part.geom, 0.25, 0.0);
  ASSERT_EQ(raster.Fill(), 0);
  TRACE_t* line = nullptr;
  // The line crosses the missing column between x 5 and 6, so it must come back as one piece up to
  // about 5 and another from about 6.
  const POINT3_t a{0.6, 2.1, 0}, b{9.4, 2.1, 0};
  ASSERT_EQ(TraceAppendPoint(&a, &line), 0);
  ASSERT_EQ(TraceAppendPoint(&b, &line), 0);
  ListHolder pieces;
  ASSERT_EQ(raster.DrapeTrace(line, &pieces.list), 0);
  // The input goes before the pieces are read, so they must hold vertices of their own.
  RingFree(&line);
  ASSERT_EQ(TraceListCount(pieces.list), 2);
  // The sample buffer is scratch memory of the call and must be gone when it returns.
  EXPECT_EQ(raster.samples, nullptr);
  int32_t index = 0;
  TraceListForEach(pieces.list, [&](TRACELISTNODE_t* node) {
    TraceForEachVertex(node->trace, [&](const TRACEVERTEX_t& v) {
      EXPECT_NEAR(v.y, 2.1, 1e-9);
      if (index == 0) {
        EXPECT_LE(v.x, 5.0 + 0.25);
      }
      if (index == 1) {
        EXPECT_GE(v.x, 6.0 - 0.25);
      }
      // Stays away from the start of the line and from the gap. The range lies within the first
      // piece, as the second begins at 5.75 or later.
      if (v.x > 0.75 && v.x < 4.75) {
        EXPECT_NEAR(v.z, 2.0, 1e-6);
      }
    });
    ++index;
  });
}

TEST(GBufferGeomTest, MarkTraceDistanceLeavesTheRasterAsItWas) {
  PartHolder part({MeshBuiltOf(MeshPlateFacets(4, 4, [](int32_t, int32_t) { return false; }))});
  CGBufferGeom raster(part.geom);
  SetupOverPart(&raster, part.geom, 0.5, 0.0);
  ASSERT_EQ(raster.Fill(), 0);
  // A copy of all cells, compared exactly at the end, after both the accepted and the refused
  // call.
  const std::vector<float> before(raster.values, raster.values + raster.cells);
  TRACE_t* loop = TraceOfLoop({{1, 1, 0}, {3, 1, 0}, {3, 3, 0}, {1, 3, 0}});
  EXPECT_EQ(raster.MarkTraceDistance(loop), 0);
  EXPECT_EQ(raster.MarkTraceDistance(nullptr), -2);
  RingFree(&loop);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), raster.values));
}

TEST(GBufferGeomTest, DistanceRasterHoldsTheDistanceToTheRegion) {
  PartHolder part({MeshBuiltOf(MeshPlateFacets(4, 4, [](int32_t, int32_t) { return false; }))});
  CGBufferGeom surface(part.geom);
  SetupOverPart(&surface, part.geom, 0.5, 0.0);
  ASSERT_EQ(surface.Fill(), 0);
  CGBuffer3DMinDist distance;
  distance.sourceRaster = &surface;
  // Same step and margin as the surface, so that a row and column name the same node in both
  // rasters.
  SetupOverPart(&distance, part.geom, 0.5, 0.0);
  NestHolder nest;
  nest.nest = NestOfRegion({{{1, 1, 0}, {3, 1, 0}, {3, 3, 0}, {1, 3, 0}}});
  ASSERT_EQ(distance.MarkNestRegions(nest.nest), 0);
  // The centre (2, 2) on the plate at z 0 is 1 from the square's sides.
  EXPECT_NEAR(distance.NodeValue(4, 4), 1.0, 1e-6);
  EXPECT_EQ(distance.ValueAt(nullptr, nullptr), static_cast<double>(distance.emptyValue));
  CGBuffer3DMinDist sourceless;
  EXPECT_EQ(sourceless.ValueAtCell(nest.nest, 0, 0), static_cast<double>(sourceless.emptyValue));
}

// The outline of a hemisphere of radius 3 standing on a plate of 10 x 6.
TEST(GBufferGeomTest, OutlineAtMidLevelIsThePlateRectangle) {
  std::vector<MeshFacet> dome;
  for (const MeshFacet& f : MeshSphereFacets(3.0, 24, 12)) {
    // Drops the lower half of the sphere. The small tolerance keeps facets whose equator corners
    // are rounded to just below 0.
    if (f[0].z < -1e-9 || f[1].z < -1e-9 || f[2].z < -1e-9) continue;
    MeshFacet moved = f;
    // Moves the dome to the middle of the plate, where its radius of 3 just reaches the sides y =
    // 0 and y = 6.
    for (POINT3_t& p : moved) p.x += 5, p.y += 3;
    dome.push_back(moved);
  }
  PartHolder part({MeshBuiltOf(MeshPlateFacets(10, 6, [](int32_t, int32_t) { return false; })), MeshBuiltOf(dome)});
  const double step = 0.2;
  CGBufferGeom surface(part.geom);
  // A margin of five cells leaves empty nodes around the plate, so the outline can close inside
  // the raster.
  SetupOverPart(&surface, part.geom, step, 1.0);
  ASSERT_EQ(surface.Fill(), 0);
  CGBufferSilhoutte outline;
  ASSERT_EQ(outline.CopyFrom(&surface), 0);
  outline.sourceRaster = &surface;
  NestHolder nest;
  // The region is the outline raster's full box, so the whole grid takes part.
  nest.nest = NestOfRegion({{{outline.box.minX, outline.box.minY, 0},
                             {outline.box.maxX, outline.box.minY, 0},
                             {outline.box.maxX, outline.box.maxY, 0},
                             {outline.box.minX, outline.box.maxY, 0}}});
  ASSERT_EQ(outline.MarkNestRegions(nest.nest), 0);
  const double level = (outline.LowValue() + outline.HighValue()) / 2.0;
  ListHolder contours;
  ASSERT_EQ(outline.TraceContours(level, nullptr, &contours.list), 0);
  ASSERT_EQ(outline.TraceRegions(nest.nest, level, contours.list), 0);
  EXPECT_EQ(outline.grid, nullptr);
  // One contour, although the dome rises inside: the raster holds a low or a high value per cell,
  // not the height, so the dome's slope leaves no line.
  ASSERT_EQ(TraceListCount(contours.list), 1);
  int32_t vertices = 0;
  TraceForEachVertex(contours.list->trace, [&](const TRACEVERTEX_t& v) {
    // On the rectangle's boundary within a cell.
    const double dx = std::min(std::fabs(v.x - 0.0), std::fabs(v.x - 10.0));
    const double dy = std::min(std::fabs(v.y - 0.0), std::fabs(v.y - 6.0));
    EXPECT_LE(std::min(dx, dy), step) << v.x << " " << v.y;
    // The distance above also accepts points on the extended sides, such as (0, 20), so the range
    // needs its own check.
    EXPECT_GE(v.x, -step);
    EXPECT_LE(v.x, 10 + step);
    EXPECT_GE(v.y, -step);
    EXPECT_LE(v.y, 6 + step);
    ++vertices;
  });
  // The boundary is 32 long and crosses about 160 cells at step 0.2, so a few stray points would
  // not do.
  EXPECT_GT(vertices, 40);
}

TEST(GBufferGeomTest, OutlineValueAtCellIsLowUpToTheEmptyValueAndSlack) {
  PartHolder part({MeshBuiltOf(MeshPlateFacets(2, 2, [](int32_t, int32_t) { return false; }))});
  CGBufferGeom surface(part.geom);
  SetupOverPart(&surface, part.geom, 0.5, 1.0);
  ASSERT_EQ(surface.Fill(), 0);
  CGBufferSilhoutte outline;
  ASSERT_EQ(outline.CopyFrom(&surface), 0);
  // These calls need just some address that is not null; the int is never meant to be a nest.
  int32_t marker = 0;
  EXPECT_EQ(outline.ValueAtCell(&marker, 0, 0), static_cast<double>(outline.emptyValue));  // no source raster
  outline.sourceRaster = &surface;
  struct Case {
    double value;
    bool high;
  };
  const double empty = surface.emptyValue;
  // The limit between low and high lies somewhere between 1e-6 and 1e-3 above the empty value,
  // which absorbs float rounding of empty nodes.
  const Case cases[] = {{empty, false}, {empty + 1e-6, false}, {empty + 1e-3, true}, {1.0, true}};
  for (const Case& c : cases) {
    surface.values[0] = static_cast<float>(c.value);
    const bool high = outline.ValueAtCell(&marker, 0, 0) == outline.HighValue();
    EXPECT_EQ(high, c.high) << c.value;
  }
  EXPECT_EQ(outline.ValueAtCell(nullptr, 0, 0), static_cast<double>(outline.emptyValue));
  POINT3_t p{1, 1, 0};
  EXPECT_EQ(outline.ValueAt(&marker, &p), static_cast<double>(outline.emptyValue));  // no grid outside TraceRegions
}

TEST(GBufferGeomTest, InterpolateCrossingZPutsCrossingsOnTheRasterSurface) {
  PartHolder part({MeshBuiltOf(MeshPlateFacets(
      4, 4, [](int32_t, int32_t) { return false; }, [](int32_t i, int32_t j) { return 0.5 * i + 0.25 * j; }))});
  CGBufferGeom raster(part.geom);
  SetupOverPart(&raster, part.geom, 0.25, 0.0);
  ASSERT_EQ(raster.Fill(), 0);
  ListHolder contours;
  ASSERT_EQ(raster.TraceContours(1.3, nullptr, &contours.list), 0);
  ASSERT_NE(contours.list, nullptr);
  TraceListForEach(contours.list, [](TRACELISTNODE_t* node) {
    // Overwrites the heights with a value far off the surface, so a vertex the next call misses is
    // noticed.
    TraceForEachVertex(node->trace, [](TRACEVERTEX_t& v) { v.z = -7; });
  });
  raster.InterpolateCrossingZList(contours.list);
  TraceListForEach(contours.list, [](TRACELISTNODE_t* node) {
    // The plate is a plane from 0 to 3, so interpolating at a crossing of level 1.3 must give 1.3
    // again.
    TraceForEachVertex(node->trace, [](const TRACEVERTEX_t& v) { EXPECT_NEAR(v.z, 1.3, 1e-5); });
  });
}

}  // namespace
