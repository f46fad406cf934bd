#include "path2axisskim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "geom.h"
#include "mathutil.h"
#include "mesh.h"
#include "mtool.h"
#include "proj.h"
#include "region_fixture.h"
#include "ring.h"
#include "tavoid.h"
#include "tpos.h"
#include "trace_fixture.h"
#include "tracenest.h"
#include "tracestartpt.h"

namespace {

constexpr double kTol = 0.01;

// One floor or apron as the test sees it: its height and area.
struct Sheet {
  double z;
  double area;
};

std::vector<Sheet> Sheets(const GEOM_t* geom) {
  std::vector<Sheet> sheets;
  if (geom == nullptr || geom->meshes == nullptr || geom->meshes->first == nullptr) return sheets;
  const RINGNODE_t* node = geom->meshes->first;
  do {
    const MESH_t* mesh = *static_cast<MESH_t* const*>(node->data);
    const auto facets = LiveFacets(mesh);
    sheets.push_back({facets.empty() ? 0.0 : facets.front()[0].z, FacetAreaXY(facets)});
    node = BsListNext(node);
  } while (node != geom->meshes->first);
  return sheets;
}

struct GeomHolder {
  GEOM_t* geom = nullptr;
  ~GeomHolder() { GeomFree(&geom); }
};

}  // namespace

// Stepped floors from curves at their own heights: each floor covers the
// regions of the curves starting at or above it, less their islands; a
// start within 0.001 of a level adds none of its own.
TEST(Path2AxisSkim, LevelFloorsStepDownTheCurves) {
  struct Case {
    const char* what;
    std::vector<TRACE_t*> curves;
    std::vector<Sheet> expected;  // top down
  };
  std::vector<Case> cases;
  cases.push_back({"two heights",
                   {RectangleTrace(0, 0, 10, 10, true, 10), RectangleTrace(20, 0, 30, 5, true, 5)},
                   {{10, 100}, {5, 150}}});
  cases.push_back({"a third within 0.001",
                   {RectangleTrace(0, 0, 10, 10, true, 10), RectangleTrace(20, 0, 30, 5, true, 5),
                    RectangleTrace(40, 0, 44, 5, true, 5.0005)},
                   {{10, 100}, {5, 170}}});
  cases.push_back(
      {"an island", {RectangleTrace(0, 0, 10, 10, true, 3), RectangleTrace(2, 2, 4, 4, false, 3)}, {{3, 96}}});
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    TRACELISTNODE_t* list = TraceListFromTraces(c.curves);
    GeomHolder holder;
    ASSERT_EQ(Path2AxisLevelFloorsGeom(kTol, list, &holder.geom), 0);
    ASSERT_NE(holder.geom, nullptr);
    EXPECT_EQ(holder.geom->sourceKind, 99);
    // Meshes of one level come region by region: sum them per height.
    std::vector<Sheet> levels;
    for (const Sheet& sheet : Sheets(holder.geom)) {
      if (!levels.empty() && std::fabs(levels.back().z - sheet.z) < 1e-3) {
        levels.back().area += sheet.area;
      } else {
        levels.push_back(sheet);
      }
    }
    ASSERT_EQ(levels.size(), c.expected.size());
    for (size_t i = 0; i < levels.size(); ++i) {
      EXPECT_NEAR(levels[i].z, c.expected[i].z, 1e-3) << i;
      EXPECT_NEAR(levels[i].area, c.expected[i].area, 0.05) << i;
    }
    TraceListFree(&list);
  }
}

// Aprons: a counter-clockwise loop gives a frame of width d around it, a
// clockwise one its filled region, an open line a band of width d on one
// side.
TEST(Path2AxisSkim, ApronsByTheKindOfCurve) {
  struct Case {
    const char* what;
    TRACE_t* curve;
    int32_t meshes;
    double area;
  };
  const Case cases[] = {
      {"counter-clockwise loop", RectangleTrace(0, 0, 10, 10, true), 1, 14.0 * 14.0 - 100.0},
      {"clockwise loop", RectangleTrace(0, 0, 10, 10, false), 1, 100.0},
      {"open line", TraceFromPoints({{0, 0, 0}, {10, 0, 0}}), 1, 20.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TraceListPtr list(TraceListFromTraces({c.curve}));
    GeomHolder holder;
    ASSERT_EQ(Path2AxisApronGeomFromTraces(2.0, list.get(), &holder.geom), 0);
    const std::vector<Sheet> sheets = Sheets(holder.geom);
    ASSERT_EQ(static_cast<int32_t>(sheets.size()), c.meshes);
    if (c.meshes > 0) {
      EXPECT_NEAR(sheets[0].area, c.area, 0.05);
    }
  }
}

// Floors at every nesting depth, the surround of the regions, and the
// floors of a region list without its marked curves.
TEST(Path2AxisSkim, NestFloorsSurroundAndMarkedCurves) {
  RegionNest nest(
      {RectangleTrace(0, 0, 20, 20, true), RectangleTrace(5, 5, 15, 15, false), RectangleTrace(8, 8, 12, 12, true)});
  {
    GeomHolder holder;
    ASSERT_EQ(Path2AxisFloorGeomFromNest(kTol, nest.nest, &holder.geom), 0);
    const std::vector<Sheet> sheets = Sheets(holder.geom);
    // One sheet per depth, each the loops of that depth alone.
    ASSERT_EQ(sheets.size(), 3u);
    EXPECT_NEAR(sheets[0].area, 400, 0.05);
    EXPECT_NEAR(sheets[1].area, 100, 0.05);
    EXPECT_NEAR(sheets[2].area, 16, 0.05);
  }
  {
    GeomHolder holder;
    ASSERT_EQ(Path2AxisSurroundGeomFromNest(3.0, nest.nest, &holder.geom), 0);
    const std::vector<Sheet> sheets = Sheets(holder.geom);
    ASSERT_EQ(sheets.size(), 1u);
    double chord = 0;
    ASSERT_EQ(MathGetTolerance(TOL_CHORD, &chord), 0);
    const double frame = (20 + 2 * (3 + 2 * chord)) * (20 + 2 * (3 + 3 * chord)) - 400;
    // The frame around the outer square and the ring's inside island (the inner square) as its own region.
    EXPECT_NEAR(sheets[0].area, frame + 100 - 16, 0.05);
    // The forest keeps its traces.
    EXPECT_NE(nest.nest->trace, nullptr);
  }
  {
    TRACELISTNODE_t* list = TraceListFromTraces({RectangleTrace(0, 0, 10, 10, true, 2)});
    TRACELISTNODE_t* avoid = TraceListFromTraces({RectangleTrace(20, 0, 30, 10, true, 2)});
    TaAvoidMarkList(avoid);
    TRACELISTNODE_t* start = TraceListFromTraces({TraceFromPoints({{1, 1, 2}})});
    TraceStartMarkList(start);
    BsListConcat(avoid, &list);
    BsListConcat(start, &list);
    GeomHolder holder;
    TRACELISTNODE_t* rest = nullptr;
    TRACELISTNODE_t* markers = nullptr;
    ASSERT_EQ(Path2AxisLevelFloorsFromRegions(kTol, list, &rest, &markers, &holder.geom), 0);
    EXPECT_EQ(TraceListCount(rest), 1);
    EXPECT_EQ(TraceListCount(markers), 2);
    EXPECT_EQ(TraceListCount(list), 3);  // the caller's list as it was
    const std::vector<Sheet> sheets = Sheets(holder.geom);
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_NEAR(sheets[0].area, 100, 0.05);
    TraceListFree(&rest);
    TraceListFree(&markers);
    // Nothing but marked curves: -79; a null list -79.
    TRACELISTNODE_t* onlyMarked = TraceListFromTraces({RectangleTrace(20, 0, 30, 10, true)});
    TaAvoidMarkList(onlyMarked);
    EXPECT_EQ(Path2AxisLevelFloorsFromRegions(kTol, onlyMarked, &rest, &markers, &holder.geom), -79);
    EXPECT_EQ(Path2AxisLevelFloorsFromRegions(kTol, nullptr, &rest, &markers, &holder.geom), -79);
    TraceListFree(&onlyMarked);
    TraceListFree(&list);
  }
}

// Null input of the builders and the point helpers.
TEST(Path2AxisSkim, NullInput) {
  GEOM_t* geom = nullptr;
  EXPECT_EQ(Path2AxisFloorGeomFromNest(kTol, nullptr, &geom), -2);
  EXPECT_EQ(Path2AxisLevelFloorsGeom(kTol, nullptr, &geom), -2);
  EXPECT_EQ(Path2AxisApronGeomFromTraces(1.0, nullptr, &geom), -2);
  EXPECT_EQ(Path2AxisSurroundGeomFromNest(1.0, nullptr, &geom), -2);
  EXPECT_EQ(geom, nullptr);
  TOOLPOS_t position{};
  const POINT3_t point{0, 0, 0};
  EXPECT_EQ(Path2AxisToolAtPoint(nullptr, &point, &position), -2);
  EXPECT_EQ(Path2AxisRingAppendSink(nullptr, &position), -2);
}

// The tool dropped at a point of a floor rests on it; the sink appends to
// its ring.
TEST(Path2AxisSkim, ToolAtPointAndRingSink) {
  TRACELISTNODE_t* list = TraceListFromTraces({RectangleTrace(0, 0, 10, 10, true, 4)});
  GeomHolder holder;
  ASSERT_EQ(Path2AxisLevelFloorsGeom(kTol, list, &holder.geom), 0);
  MILLTOOL_t* mill = nullptr;
  ASSERT_EQ(MToolCreate(u"Flat", 1, 4, 0, 10, 40, 0, 0, 0, 0, MILL_FLAT, 0, 0, 10, 0, nullptr, &mill), 0);
  MACHCTX_t* context = nullptr;
  ASSERT_EQ(ProjMachCtxUpdate(nullptr, 0, kTol, kTol, 0, mill, holder.geom, &context), 0);
  TOOLPOS_t position{};
  const POINT3_t point{5, 5, 0};
  ASSERT_EQ(Path2AxisToolAtPoint(context, &point, &position), 0);
  EXPECT_NE(position.flags & TPOS_FOUND, 0);
  EXPECT_NEAR(position.tip.z, 4.0, 2 * kTol);
  EXPECT_EQ(position.query.x, 5.0);
  RING_t* ring = nullptr;
  ASSERT_EQ(RingCreate(sizeof(TOOLPOS_t), &ring), 0);
  EXPECT_EQ(Path2AxisRingAppendSink(ring, &position), 0);
  EXPECT_EQ(Path2AxisRingAppendSink(ring, &position), 0);
  EXPECT_EQ(RingCount(ring), 2);
  RingFree(&ring);
  ProjMachCtxFree(&context);
  MToolFree(&mill);
  TraceListFree(&list);
}

// The skirt of a 30 x 20 face with a 10 x 10 island, tool radius 5: one
// rectangle grown by the radius and the engage distance while that distance
// is at most twice the tolerance (the island a hole in it); beyond it the
// band between the rectangles grown by the distance and by radius +
// distance, and the island.
TEST(Path2AxisSkim, FaceSkirtByTheEngageDistance) {
  struct Case {
    const char* what;
    double engage;
    double area;
  };
  const Case cases[] = {
      {"no engage", 0.0, 40.0 * 30.0 - 100.0},
      {"twice the tolerance", 2 * kTol, (40.0 + 4 * kTol) * (30.0 + 4 * kTol) - 100.0},
      {"engage 3", 3.0, 46.0 * 36.0 - 36.0 * 26.0 + 100.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TRACELISTNODE_t* list =
        TraceListFromTraces({RectangleTrace(0, 0, 30, 20, true), RectangleTrace(10, 5, 20, 15, false)});
    TRACENEST_t* nest = nullptr;
    ASSERT_EQ(TraceNestFromTraceList(list, &nest), 0);
    ASSERT_EQ(TraceNestBuild(&nest), 0);
    GeomHolder holder;
    // The skirt takes the traces out of the nest: the list keeps its nodes only.
    EXPECT_EQ(Path2AxisFaceSkirtMesh(kTol, 5.0, c.engage, nest, &holder.geom), 0);
    BsListFreeAll(&list);
    TraceNestListRelease(&nest);
    double area = 0.0;
    for (const Sheet& sheet : Sheets(holder.geom)) area += sheet.area;
    EXPECT_NEAR(area, c.area, 0.05);
  }
  GeomHolder none;
  EXPECT_EQ(Path2AxisFaceSkirtMesh(kTol, 5.0, 0.0, nullptr, &none.geom), -2);
}
