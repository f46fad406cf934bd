// Sessions of the solid-kernel engine: milling and turning set-ups over box
// and offset stocks, the default tool, the stock solids (sampled, box,
// triangle, rotated, spun), rebuilding and converting the session, fixtures,
// moving the stock and tearing everything down.
#include "mwinterface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "alloc.h"
#include "cutsim.h"
#include "error_recorder.h"
#include "gbuff.h"
#include "geom.h"
#include "mesh.h"
#include "mesh_fixture.h"
#include "ring.h"
#include "stl_fixture.h"
#include "stock.h"
#include "trace.h"
#include "zlevel_fixture.h"

namespace {

// Kernel controls and the sample grid are set through calls that name no session, so they outlive
// a test. Each test therefore begins with reset controls and a started kernel and ends with the
// kernel terminated; control values a test needs have to be set in its body, after the reset.
class MwSessionTest : public testing::Test {
 protected:
  void SetUp() override {
    LiControlReset();
    ASSERT_EQ(MwInterfaceStartKernel(nullptr, 0), 0);
  }
  void TearDown() override {
    // Takes the sampler's pointer back before the kernel goes. A test that left its body early
    // through an ASSERT would otherwise hand a stale grid to the next one.
    MwInterfaceSetSampleGrid(nullptr);
    (void)MwKernelTerminate(nullptr);
  }
};

LiValue ControlOf(int32_t id) {
  LiValue value{};
  EXPECT_EQ(LiControlGet(id, &value), 0) << std::hex << id;
  return value;
}

// The value travels as a double for each type and is cut to int32_t for anything but
// LI_TYPE_DOUBLE: 1 with LI_TYPE_INTEGER lands in the integer member as 1. The ASSERT leaves only
// this helper, so a caller runs on after a refused value.
void SetControlValue(int32_t id, int32_t type, double value) {
  LiValue v{};
  v.type = type;
  if (type == LI_TYPE_DOUBLE)
    v.real = value;
  else
    v.integer = static_cast<int32_t>(value);
  ASSERT_EQ(LiControlSet(id, &v), 0);
}

GEOM_t* BoxGeom(const POINT3_t& min, const POINT3_t& max) { return GeomOfMeshes({MeshBuiltOf(StlBoxFacets(min, max))}); }

// A box stock in millimetres with an engine-1 record of the sub-type.
StockPtr BoxStock(const BOX_t& box, int32_t subType) {
  const POINT3_t margins{0, 0, 0};
  STOCK_t* made = nullptr;
  EXPECT_EQ(StockCreate(1, STOCK_BOX, &box, &margins, nullptr, nullptr, nullptr, nullptr, u"", &made), 0);
  StockPtr stock(made);
  // Zeroed allocation leaves machineWorks, grid and toolCache null, which is the state the failure
  // tests look for after a refused set-up. The record then hangs on the stock and no test frees it
  // by itself.
  auto* record = static_cast<CUTSIM_t*>(AllocZeroed(1, sizeof(CUTSIM_t)));
  record->engine = CUTSIM_ENGINE_MACHINEWORKS;
  record->subType = subType;
  record->frame = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  stock->cutSim = record;
  return stock;
}

// The radius-8 hemisphere on a 20 x 20 plate, and a stock offset 1 from it.
struct OffsetPart {
  // The stock is created from a box and a distance and is not given the part.
  // MwInterfaceCreateMill needs both, so they are handed around together.
  GeomPtr part;
  StockPtr stock;
};
OffsetPart MakeOffsetPart(int32_t subType) {
  OffsetPart made;
  std::vector<MESH_t*> meshes;
  for (const auto& triangles : HemisphereOnPlate(8, 24, 8, 10)) meshes.push_back(MeshBuiltOf(triangles));
  made.part.reset(GeomOfMeshes(meshes));
  // The box is the bare part, 20 x 20 x 8, not grown by the offset. With the distance of 1 the
  // session is expected to reach from -11 to 11 in X and up to 9 in Z.
  const BOX_t box{-10, -10, 0, 10, 10, 8};
  const double offset = 1;
  STOCK_t* stock = nullptr;
  EXPECT_EQ(StockCreate(1, STOCK_PART_OFFSET, &box, nullptr, &offset, nullptr, nullptr, nullptr, u"", &stock), 0);
  made.stock.reset(stock);
  auto* record = static_cast<CUTSIM_t*>(AllocZeroed(1, sizeof(CUTSIM_t)));
  record->engine = CUTSIM_ENGINE_MACHINEWORKS;
  record->subType = subType;
  record->frame = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  stock->cutSim = record;
  return made;
}

int32_t Count(const RING_t* ring) { return RingCount(ring); }

double StockVolume(const MWSIM_t* mw) { return LiViSolidGetVolume(mw->stockPrim); }

TRACE_t* TraceOf(const std::vector<POINT3_t>& points) {
  TRACE_t* trace = nullptr;
  for (const POINT3_t& p : points) EXPECT_EQ(TraceAppendPoint(&p, &trace), 0);
  return trace;
}

}  // namespace

TEST_F(MwSessionTest, MillingSetUpsBuildTheRequestedSession) {
  struct Case {
    const char* name;
    int32_t subType;
    int32_t metric;
    int32_t quality;
    int32_t sessionType;
    int32_t qualityControl;  // 0: not set
    double voxelControl;
  };
  // Small boxes: the solid's voxel is at least 0.05 mm, the grid's cells 0.5 mm.
  for (const Case& c : {Case{"solid, quality 10, mm", 1, 1, 10, 1, 15, 0.05},
                        Case{"solid, quality 1, inch", 1, 0, 1, 1, 10, 0.005},
                        Case{"grid", 0, 1, 3, 2, 0, 0}}) {
    // Controls changed by the case before would still be in force, so each round starts from the
    // defaults and sets its own voxel size. The inch case expects 0.005 afterwards, not the 0.05
    // set here, which shows that the set-up writes the control itself.
    LiControlReset();
    SetControlValue(0x58000E, LI_TYPE_DOUBLE, 0.05);
    // Sizes keep the work small: 4 mm at 0.05 is 80 voxels along a side, 20 mm at 0.5 is 40 steps
    // and so 41 nodes. The height is half the side, giving volumes of 32 and 4000.
    const double side = c.subType != 0 ? 4 : 20;
    StockPtr stock = BoxStock({0, 0, 0, side, side, side / 2}, c.subType);
    CUTSIM_t* record = stock->cutSim;
    ASSERT_EQ(MwInterfaceCreateMill(nullptr, c.metric, 1, c.quality, 0.5, 0.1, nullptr, stock.get(), record), 0)
        << c.name;
    const MWSIM_t* mw = record->machineWorks;
    ASSERT_NE(mw, nullptr) << c.name;
    EXPECT_EQ(LiSessionGetType(mw->session), c.sessionType) << c.name;
    EXPECT_EQ(record->sessionSubType, c.subType) << c.name;
    EXPECT_EQ(record->grid, nullptr) << c.name << ": only an offset stock keeps its grid";
    const double volume = side * side * side / 2;
    // The solid is compared with the true box within 3 %. For the grid, one ring of border nodes
    // drops out, 41 - 2 = 39 along each axis, so 4000 * 1521 / 1681 = about 3619 is expected.
    if (c.subType != 0)
      EXPECT_NEAR(StockVolume(mw), volume, 0.03 * volume) << c.name;
    else  // the grid samples the box's raster, whose border cells lie on its floor
      EXPECT_NEAR(StockVolume(mw), volume * 39 * 39 / (41 * 41), 0.01 * volume) << c.name;
    if (c.qualityControl != 0) {
      EXPECT_EQ(ControlOf(0x570002).integer, c.qualityControl) << c.name;
      EXPECT_DOUBLE_EQ(ControlOf(0x58000E).real, c.voxelControl) << c.name;
      EXPECT_EQ(ControlOf(0x570001).integer, 5000) << c.name;
    } else {
      EXPECT_EQ(ControlOf(0x590013).integer, 41) << c.name << ": the grid's 41 nodes at 0.5 over 20 mm";
    }
    // The default tool and holder sit in the first cache record, and in the session.
    ASSERT_EQ(Count(record->toolCache), 1) << c.name;
    // The ring stores pointers to cache records, so RingGetAt gives the address of a slot that has
    // to be read once more. The ASSERT on the count comes first because slot 0 must exist.
    const MWTOOLCACHE_t* cache = *static_cast<MWTOOLCACHE_t**>(RingGetAt(record->toolCache, 0));
    // Cache and session share the handles, so a solid released through one must not be released
    // again through the other.
    EXPECT_EQ(cache->tool, mw->toolSolid);
    EXPECT_EQ(cache->holder, mw->holderSolid);
    EXPECT_EQ(cache->toolRecord, nullptr);
    EXPECT_NE(cache->key, 0);
    EXPECT_NE(mw->toolPrim, nullptr);
    EXPECT_NE(mw->holderPrim, nullptr);
    for (const LiMaterial material : mw->comparisonMaterials) EXPECT_NE(material, nullptr);
  }
}

// The offset stock is first sampled into a grid session and then, for sub-type 1, converted to a
// solid one; for sub-type 0 it stays a grid. In both cases the record keeps the sampled grid,
// unlike the box stocks above.
TEST_F(MwSessionTest, OffsetStockIsSampledThenConvertedAndKeepsItsGrid) {
  SetControlValue(0x58000E, LI_TYPE_DOUBLE, 0.4);  // coarse voxels for the converted solid
  OffsetPart offset = MakeOffsetPart(1);
  CUTSIM_t* record = offset.stock->cutSim;
  ASSERT_EQ(MwInterfaceCreateMill(nullptr, 1, 1, 5, 0.25, 0.02, offset.part.get(), offset.stock.get(), record), 0);
  const MWSIM_t* mw = record->machineWorks;
  EXPECT_EQ(LiSessionGetType(mw->session), 1) << "converted from the grid session";
  EXPECT_DOUBLE_EQ(ControlOf(0x59000C).real, 0.02) << "the facet tolerance";
  ASSERT_NE(record->grid, nullptr) << "the grid stays with the record";
  EXPECT_GE(std::max(record->grid->nx, record->grid->ny), 80);
  BOX_t bounds{};
  ASSERT_EQ(MwInterfaceGetBounds(record, &bounds), 0);
  EXPECT_NEAR(bounds.maxZ, 9, 0.5) << "the hemisphere's top offset by 1";
  EXPECT_NEAR(bounds.minX, -11, 0.5);
  EXPECT_NEAR(bounds.maxX, 11, 0.5);

  // Requested grid session: the same sampled stock, cut as a grid.
  OffsetPart grid = MakeOffsetPart(0);
  ASSERT_EQ(MwInterfaceCreateMill(nullptr, 1, 1, 5, 0.25, 0.02, grid.part.get(), grid.stock.get(), grid.stock->cutSim),
            0);
  EXPECT_EQ(LiSessionGetType(grid.stock->cutSim->machineWorks->session), 2);
  EXPECT_NE(grid.stock->cutSim->grid, nullptr);
}

TEST_F(MwSessionTest, FailedSetUpsLeaveNoState) {
  const ScopedErrorRecorder errors;
  StockPtr stock = BoxStock({0, 0, 0, 20, 20, 10}, 0);
  // A missing stock or record gives -9; asking for a lathe with a grid record gives -300.
  // machineWorks stays null through all three, so the same stock can serve the later attempt.
  EXPECT_EQ(MwInterfaceCreateMill(nullptr, 1, 1, 3, 0.5, 0.1, nullptr, nullptr, stock->cutSim), -9);
  EXPECT_EQ(MwInterfaceCreateMill(nullptr, 1, 1, 3, 0.5, 0.1, nullptr, stock.get(), nullptr), -9);
  EXPECT_EQ(MwInterfaceCreateLathe(nullptr, 1, 1, 3, 0.5, nullptr, stock.get(), stock->cutSim), -300)
      << "a lathe needs a solid session";
  EXPECT_EQ(stock->cutSim->machineWorks, nullptr);
  // An offset stock without its part: the model cannot be built.
  OffsetPart offset = MakeOffsetPart(1);
  // The exact code is left open, only its sign counts. What matters is the record afterwards:
  // state, grid and tool cache are all null, with nothing half built for a later set-up to trip
  // over.
  EXPECT_LT(MwInterfaceCreateMill(nullptr, 1, 1, 5, 0.25, 0.02, nullptr, offset.stock.get(), offset.stock->cutSim), 0);
  EXPECT_EQ(offset.stock->cutSim->machineWorks, nullptr);
  EXPECT_EQ(offset.stock->cutSim->grid, nullptr);
  EXPECT_EQ(offset.stock->cutSim->toolCache, nullptr);
  // A grid session over a stock whose cell size is no size.
  EXPECT_LT(MwInterfaceCreateMill(nullptr, 1, 1, 3, 0, 0.1, nullptr, stock.get(), stock->cutSim), 0);
  EXPECT_EQ(stock->cutSim->machineWorks, nullptr);
  EXPECT_EQ(stock->cutSim->toolCache, nullptr);
  EXPECT_EQ(MwInterfaceInit(nullptr), -9);
}

TEST_F(MwSessionTest, LatheSetUpTurnsTheStockWithDefaultInsert) {
  // The chord tolerance is the solid's voxel floor: coarse here.
  double chord = 0;
  ASSERT_EQ(MathGetTolerance(TOL_CHORD, &chord), 0);
  ASSERT_EQ(MathSetTolerance(TOL_CHORD, 0.2), 0);
  StockPtr stock = BoxStock({0, -5, -5, 30, 5, 5}, 2);
  CUTSIM_t* record = stock->cutSim;
  // The result is kept and checked only after the tolerance is put back. An ASSERT straight on the
  // call would leave the test at once and pass the coarse 0.2 on to later tests, as the fixture
  // does not restore this value.
  const int32_t created = MwInterfaceCreateLathe(nullptr, 1, 1, 5, 0.5, nullptr, stock.get(), record);
  ASSERT_EQ(MathSetTolerance(TOL_CHORD, chord), 0);
  ASSERT_EQ(created, 0);
  EXPECT_DOUBLE_EQ(ControlOf(0x58000E).real, 0.2);
  const MWSIM_t* mw = record->machineWorks;
  ASSERT_NE(mw, nullptr);
  EXPECT_EQ(LiSessionGetType(mw->session), 1);
  EXPECT_NE(mw->lathe, nullptr);
  EXPECT_EQ(record->sessionSubType, 2);
  EXPECT_EQ(record->grid, nullptr);
  ASSERT_EQ(Count(record->toolCache), 1);
  const MWTOOLCACHE_t* cache = *static_cast<MWTOOLCACHE_t**>(RingGetAt(record->toolCache, 0));
  EXPECT_EQ(cache->tool, mw->toolSolid);
  EXPECT_EQ(cache->holder, mw->holderSolid);
  LiValue clash{};
  ASSERT_EQ(LiSessionGetProperty(mw->session, 0x5A0008, &clash), 0);
  double rgb[3] = {0, 0, 0};
  ASSERT_EQ(LiMaterialGetColour(static_cast<LiMaterial>(clash.handle), rgb), 0);
  EXPECT_EQ(rgb[0], 1.0);
  EXPECT_EQ(ControlOf(0x5A000A).integer, 0);
  EXPECT_EQ(ControlOf(0x5A000B).integer, 36);
}

TEST_F(MwSessionTest, SampledRowsStayInsideTheGrid) {
  // A 3 x 2 grid whose heights name their cell; the kernel asks for more.
  GBUFF_t* grid = static_cast<GBUFF_t*>(AllocZeroed(1, sizeof(GBUFF_t)));
  GBuffInit(grid);
  grid->nx = 3;
  grid->ny = 2;
  grid->capacity = 6;
  grid->z = static_cast<float*>(AllocZeroed(6, sizeof(float)));
  // Cell (2, 1) holds 21, so a wrong cell or swapped indices show up in the value.
  for (int32_t i = 0; i < 3; ++i)
    for (int32_t j = 0; j < 2; ++j) grid->z[GBuffIndex(grid, i, j)] = static_cast<float>(10 * i + j);
  MwInterfaceSetSampleGrid(grid);
  struct Case {
    int32_t samples, rows;
  };
  // One request matches the grid, one is larger and one smaller. Beyond the border the last cell
  // is repeated: in the 5 x 4 request, sample 4 of row 3 reads min(4, 2) and min(3, 1), which is
  // cell (2, 1) with height 21.
  for (const Case& c : {Case{3, 2}, Case{5, 4}, Case{1, 1}}) {
    ASSERT_EQ(MwInterfaceSampleGridRows(nullptr, 0, 1, c.samples, 0, 1, c.rows), 0);
    double* buffer = nullptr;
    int32_t status = 7;
    ASSERT_EQ(MwInterfaceSampleBuffer(nullptr, &buffer, &status), 0);
    EXPECT_EQ(status, 0);
    // The buffer runs row by row: i counts rows along the grid's second index and j samples along
    // its first, the reverse of the filling loop above.
    for (int32_t i = 0; i < c.rows; ++i)
      for (int32_t j = 0; j < c.samples; ++j)
        EXPECT_EQ(buffer[i * c.samples + j], 10 * std::min(j, 2) + std::min(i, 1)) << c.samples << " " << i << " " << j;
    EXPECT_EQ(MwInterfaceSampleFree(nullptr), 0);
  }
  MwInterfaceSetSampleGrid(nullptr);
  EXPECT_NE(MwInterfaceSampleGridRows(nullptr, 0, 1, 3, 0, 1, 2), 0) << "no grid to sample";
  (void)GBuffFree(&grid);
}

TEST_F(MwSessionTest, FileSamplerReadsRowsAndStopsShort) {
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const double heights[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(std::fwrite(heights, sizeof(double), 5, file), 5u);
  std::rewind(file);
  MwInterfaceSetSampleFile(file);
  EXPECT_EQ(MwInterfaceSampleRowStart(nullptr, 0, 1, 3, 10, 2), 0);
  double* row = nullptr;
  double position = 0;
  ASSERT_EQ(MwInterfaceSampleReadRow(nullptr, &row, &position), 0);
  EXPECT_EQ(position, 11.0) << "first - step / 2, then one step";
  EXPECT_EQ(row[0], 1.0);
  EXPECT_EQ(row[2], 3.0);
  // The row belongs to the caller once read. The short read below hands out none and sets the
  // pointer to null.
  LiDeallocate(row);
  EXPECT_EQ(MwInterfaceSampleReadRow(nullptr, &row, &position), 2) << "two heights left of three";
  EXPECT_EQ(row, nullptr);
  // Detached before fclose, so the sampler is not left with a closed stream; TearDown clears only
  // the grid.
  MwInterfaceSetSampleFile(nullptr);
  std::fclose(file);
}

TEST_F(MwSessionTest, RotatedSolidsTurnTheProfileAboutTheAxis) {
  // A state on the stack, without a session: what MwInterfaceInit put into it is freed by hand at
  // the end of the test.
  MWSIM_t mw{};
  ASSERT_EQ(MwInterfaceInit(&mw), 0);
  const double r = 5, s = r * std::sqrt(0.5);
  struct Case {
    const char* name;
    std::vector<POINT3_t> points;  // x along the axis, y the radius
    double volume;
  };
  const double pi = 3.14159265358979323846;
  // The cylinder holds pi * 25 * 10 = 785.4 and the half ball 2 * pi * 125 / 3 = 261.8. The last
  // two cases run the same outline in opposite directions and must agree.
  for (const Case& c : {Case{"cylinder", {{0, 0, 0}, {0, r, 0}, {10, r, 0}, {10, 0, 0}, {0, 0, 0}}, pi * r * r * 10},
                        Case{"dome", {{0, 0, 0}, {0, r, 0}, {s, s, 0}, {r, 0, 0}, {0, 0, 0}}, 2 * pi * r * r * r / 3},
                        Case{"dome, clockwise", {{0, 0, 0}, {r, 0, 0}, {s, s, 0}, {0, r, 0}, {0, 0, 0}},
                             2 * pi * r * r * r / 3}}) {
    RingPtr profile(TraceOf(c.points));
    // The cylinder has five points too, but its third x is 10, so only the domes match. The exact
    // comparison holds because s itself was stored. Index 2 is the same point in both directions.
    if (c.points.size() == 5 && c.points[2].x == s) {
      // The middle three points are one arc.
      auto* interior = static_cast<TRACEVERTEX_t*>(RingGetAt(profile.get(), 2));
      interior->flags |= TRACEVTX_ARC_INTERIOR;
    }
    ASSERT_EQ(MwInterfaceRotatedSolid(3, profile.get(), &mw), 0) << c.name;
    ASSERT_NE(mw.designSolid, nullptr);
    EXPECT_NEAR(std::fabs(LiPrimitiveGetVolume(mw.designSolid)), c.volume, 0.02 * c.volume) << c.name;
    (void)LiPrimitiveDestroy(mw.designSolid);
    mw.designSolid = nullptr;
  }
  const ScopedErrorRecorder errors;
  RingPtr bent(TraceOf({{0, 0, 0}, {0, 5, 0}, {10, 5, 3}, {10, 0, 0}}));
  EXPECT_EQ(MwInterfaceRotatedSolid(3, bent.get(), &mw), -4);
  EXPECT_EQ(MwInterfaceRotatedSolid(3, nullptr, &mw), -9);
  double chord = 0;
  ASSERT_EQ(MathGetTolerance(TOL_CHORD, &chord), 0);
  // A chord error of 1e-7 on radius 5 allows an angle of about 0.0004 per chord, near 15,700
  // chords a turn, and the profile is refused with -33. The check is an EXPECT, so the tolerance
  // is put back even if it fails.
  ASSERT_EQ(MathSetTolerance(TOL_CHORD, 1e-7), 0);
  RingPtr square(TraceOf({{0, 0, 0}, {0, 5, 0}, {10, 5, 0}, {10, 0, 0}}));
  EXPECT_EQ(MwInterfaceRotatedSolid(3, square.get(), &mw), -33);
  ASSERT_EQ(MathSetTolerance(TOL_CHORD, chord), 0);
  EXPECT_EQ(mw.designSolid, nullptr);
  (void)MwInterfaceFreeToolColours(&mw.toolColours);
  RingFree(&mw.fixtureSolids);
  RingFree(&mw.fixturePrims);
}

TEST_F(MwSessionTest, ProfilesBecomeTracesWithSwappedCoordinates) {
  const double start[2] = {1, 2};
  const LiProfile lone = LiProfileCreate(start);
  TRACE_t* empty = nullptr;
  ASSERT_EQ(MwInterfaceProfileToTrace(lone, &empty), 0);
  ASSERT_NE(empty, nullptr) << "created though the loop has no edge";
  EXPECT_EQ(RingCount(empty), 0);
  RingFree(&empty);
  const double b[2] = {3, 2}, c[2] = {3, 5};
  ASSERT_EQ(LiProfileAddLine(lone, b, 0), 0);
  ASSERT_EQ(LiProfileAddLine(lone, c, 0), 0);
  TRACE_t* trace = nullptr;
  ASSERT_EQ(MwInterfaceProfileToTrace(lone, &trace), 0);
  const std::vector<POINT3_t> points = TracePoints(trace);
  // Trace x is the profile's second coordinate and y its first: (1, 2) becomes (2, 1). Two lines
  // give four points, because the trace returns to the start.
  const std::vector<POINT3_t> expected = {{2, 1, 0}, {2, 3, 0}, {5, 3, 0}, {2, 1, 0}};
  ASSERT_EQ(points.size(), expected.size());
  for (size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(points[i].x, expected[i].x) << i;
    EXPECT_EQ(points[i].y, expected[i].y) << i;
  }
  RingFree(&trace);
  (void)LiProfileDestroy(lone);
  const ScopedErrorRecorder errors;
  EXPECT_EQ(MwInterfaceProfileToTrace(nullptr, &trace), -9);

  // The outline of a box spun about Z: radius out to the far corner, 10 high.
  GeomPtr box(BoxGeom({-3, -4, 0}, {3, 4, 10}));
  const POINT3_t origin{0, 0, 0}, axis{0, 0, 1};
  TRACE_t* outline = nullptr;
  ASSERT_EQ(MwInterfaceSpunProfile(&origin, &axis, box.get(), 0.5, &outline), 0);
  double radius = 0, height = 0;
  // In the spun outline x runs along the axis and y is the radius. The corner (3, 4) lies at
  // sqrt(9 + 16) = 5.
  for (const POINT3_t& p : TracePoints(outline)) {
    radius = std::max(radius, p.y);
    height = std::max(height, p.x);
  }
  EXPECT_NEAR(radius, 5, 1e-9);
  EXPECT_NEAR(height, 10, 1e-9);
  RingFree(&outline);
  EXPECT_EQ(MwInterfaceSpunProfile(&origin, &axis, nullptr, 0.5, &outline), -9);
}

TEST_F(MwSessionTest, RebuildConvertFixturesAndMoves) {
  SetControlValue(0x570002, LI_TYPE_INTEGER, 1);  // solids of 0.6 mm voxels
  SetControlValue(0x58000E, LI_TYPE_DOUBLE, 0.5);
  StockPtr stock = BoxStock({0, 0, 0, 20, 20, 10}, 0);
  CUTSIM_t* record = stock->cutSim;
  ASSERT_EQ(MwInterfaceCreateMill(nullptr, 1, 1, 3, 0.5, 0.1, nullptr, stock.get(), record), 0);
  MWSIM_t* mw = record->machineWorks;
  // One clamp beside the stock, one record without geometry.
  GeomPtr clampGeom(BoxGeom({22, 0, 0}, {25, 5, 5}));
  MWFIXTURE_t clamp{clampGeom.get()}, bare{nullptr};
  RING_t* fixtures = nullptr;
  // The ring holds pointers, so RingAppend takes the address of a pointer. RingPtr looks after the
  // ring alone; the records live on the stack and the clamp's geometry in its GeomPtr.
  ASSERT_EQ(RingCreate(sizeof(MWFIXTURE_t*), &fixtures), 0);
  const RingPtr fixturesHolder(fixtures);
  MWFIXTURE_t* clampPtr = &clamp;
  MWFIXTURE_t* barePtr = &bare;
  ASSERT_EQ(RingAppend(fixtures, &clampPtr), 0);
  ASSERT_EQ(RingAppend(fixtures, &barePtr), 0);
  ASSERT_EQ(MwInterfaceSetFixtures(nullptr, fixtures, stock.get()), 0);
  // Only the clamp counts: the record without geometry is passed over without an error. Solids and
  // session primitives fill two rings in step, and MwInterfaceFindFixture turns an entry of the
  // second into its partner in the first.
  ASSERT_EQ(Count(mw->fixtureSolids), 1);
  ASSERT_EQ(Count(mw->fixturePrims), 1);
  const LiSessionPrim clampPrim = *static_cast<LiSessionPrim*>(RingGetAt(mw->fixturePrims, 0));
  EXPECT_EQ(MwInterfaceFindFixture(clampPrim, mw), *static_cast<LiPrimitive*>(RingGetAt(mw->fixtureSolids, 0)));
  EXPECT_EQ(MwInterfaceFindFixture(mw->stockPrim, mw), nullptr);
  EXPECT_EQ(MwInterfaceGetSession(mw), mw->session);
  ASSERT_EQ(MwInterfaceSetFixtures(nullptr, fixtures, stock.get()), 0) << "set again: replaced, not added";
  EXPECT_EQ(Count(mw->fixtureSolids), 1);

  // Cut a groove in the grid session, then rebuild it as a solid session.
  const double from[3] = {-2, 10, 8}, to[3] = {22, 10, 8};
  // The move starts and ends 2 mm outside the stock, so the groove runs the full 20 mm: 20 * 1 * 2
  // = 40 comes off the 3619.
  ASSERT_EQ(LiRvToolSetPosition(mw->toolPrim, from), 0);
  ASSERT_EQ(LiRvToolDoLinearCut(mw->toolPrim, to), 0);
  const double uncut = 400 * 10 * 39 * 39 / (41 * 41);  // the grid's border cells lie on its floor
  const double cut = StockVolume(mw);
  EXPECT_NEAR(cut, uncut - 20 * 2, 25) << "a 1 mm groove 2 deep";
  ASSERT_EQ(MwInterfaceRebuildSession(1, stock.get()), 0);
  EXPECT_EQ(LiSessionGetType(mw->session), 1);
  EXPECT_EQ(record->sessionSubType, 0) << "the built sub-type stays";
  EXPECT_EQ(mw->holderPrim, nullptr) << "the next tool set-up adds the holder";
  EXPECT_NE(mw->toolPrim, nullptr);
  EXPECT_EQ(Count(mw->fixturePrims), 1);
  EXPECT_NEAR(StockVolume(mw), cut, 0.05 * cut) << "the cuts go along";
  ASSERT_EQ(MwInterfaceRebuildSession(0, stock.get()), 0);
  EXPECT_EQ(LiSessionGetType(mw->session), 2);
  ASSERT_EQ(MwInterfaceConvertToVisicut(mw, 0.05), 0);
  EXPECT_EQ(LiSessionGetType(mw->session), 1);
  EXPECT_DOUBLE_EQ(ControlOf(0x59000C).real, 0.05);
  EXPECT_EQ(Count(mw->fixturePrims), 1);

  // A solid session moves its stock with the cuts.
  record->sessionSubType = 1;
  // The rebuild left the sub-type at 0, as checked above, so it is set to 1 by hand to match the
  // solid session. With 0 the move would build the stock afresh and lose the cuts, as the next
  // test shows.
  BOX_t before{}, after{};
  ASSERT_EQ(MwInterfaceGetBounds(record, &before), 0);
  const POINT3_t shift{5, 0, 0};
  ASSERT_EQ(MwInterfaceTranslate(stock.get(), &shift, record), 0);
  ASSERT_EQ(MwInterfaceGetBounds(record, &after), 0);
  // The margin of 0.7 is a little more than one voxel of 0.6, the most the bounds should shift by
  // rounding.
  EXPECT_NEAR(after.minX - before.minX, 5, 0.7);
  EXPECT_NEAR(StockVolume(mw), cut, 0.08 * cut);
  EXPECT_EQ(MwInterfaceRemoveFixtures(mw), 0);
  EXPECT_EQ(Count(mw->fixtureSolids), 0);
  EXPECT_EQ(Count(mw->fixturePrims), 0);
}

TEST_F(MwSessionTest, MovingAGridStockRebuildsItFromTheStock) {
  SetControlValue(0x58000E, LI_TYPE_DOUBLE, 0.5);  // the clamp's voxels
  StockPtr stock = BoxStock({0, 0, 0, 20, 20, 10}, 0);
  CUTSIM_t* record = stock->cutSim;
  ASSERT_EQ(MwInterfaceCreateMill(nullptr, 1, 1, 3, 0.5, 0.1, nullptr, stock.get(), record), 0);
  MWSIM_t* mw = record->machineWorks;
  GeomPtr clampGeom(BoxGeom({22, 0, 0}, {25, 5, 5}));
  MWFIXTURE_t clamp{clampGeom.get()};
  RING_t* fixtures = nullptr;
  ASSERT_EQ(RingCreate(sizeof(MWFIXTURE_t*), &fixtures), 0);
  const RingPtr fixturesHolder(fixtures);
  MWFIXTURE_t* clampPtr = &clamp;
  ASSERT_EQ(RingAppend(fixtures, &clampPtr), 0);
  ASSERT_EQ(MwInterfaceSetFixtures(nullptr, fixtures, stock.get()), 0);
  const double from[3] = {-2, 10, 8}, to[3] = {22, 10, 8};
  ASSERT_EQ(LiRvToolSetPosition(mw->toolPrim, from), 0);
  ASSERT_EQ(LiRvToolDoLinearCut(mw->toolPrim, to), 0);
  const double uncut = 400 * 10 * 39 * 39 / (41 * 41);
  ASSERT_LT(StockVolume(mw), uncut - 20);
  const POINT3_t shift{5, 0, 0};
  ASSERT_EQ(MwInterfaceTranslate(stock.get(), &shift, record), 0);
  EXPECT_EQ(LiSessionGetType(mw->session), 2);
  // The margin of 1 is far below the 40 of the groove, so a surviving cut would show.
  EXPECT_NEAR(StockVolume(mw), uncut, 1) << "built again from the stock: the cuts are gone";
  EXPECT_EQ(Count(mw->fixturePrims), 0) << "fixtures wait to be set again";
  EXPECT_EQ(mw->holderPrim, nullptr);
  EXPECT_NE(mw->toolPrim, nullptr);
  EXPECT_EQ(record->grid, nullptr);
  // Nothing to move without state.
  CUTSIM_t bare{};
  // No state and no record both count as nothing to do and give 0, where other calls answer a null
  // argument with -9.
  EXPECT_EQ(MwInterfaceTranslate(stock.get(), &shift, &bare), 0);
  EXPECT_EQ(MwInterfaceTranslate(stock.get(), &shift, nullptr), 0);
}

TEST_F(MwSessionTest, BoxAndTriangleStocksRefuseBadInput) {
  const ScopedErrorRecorder errors;
  MWSIM_t mw{};
  ASSERT_EQ(MwInterfaceInit(&mw), 0);
  StockPtr stock = BoxStock({0, 0, 0, 20, 20, 10}, 1);
  ASSERT_EQ(MwInterfaceBoxStock(stock.get(), &mw), 0);
  EXPECT_NEAR(LiPrimitiveGetVolume(mw.stockSolid), 4000, 1e-9);
  (void)LiPrimitiveDestroy(mw.stockSolid);
  mw.stockSolid = nullptr;
  EXPECT_EQ(MwInterfaceBoxStock(nullptr, &mw), -9);
  // A junk pointer to begin with, so the null afterwards proves that the failing call clears its
  // output.
  LiPrimitive solid = reinterpret_cast<LiPrimitive>(&mw);
  EXPECT_EQ(MwInterfaceTriangleSolid(nullptr, 1, &solid), -9);
  EXPECT_EQ(solid, nullptr);
  EXPECT_EQ(MwInterfaceSolidFromGeom(nullptr, 2, nullptr, &mw), -9);
  GeomPtr empty;
  GEOM_t* made = nullptr;
  ASSERT_EQ(GeomCreate(0, 0, &made), 0);
  empty.reset(made);
  EXPECT_LT(MwInterfaceSolidFromGeom(nullptr, 2, empty.get(), &mw), 0);
  EXPECT_EQ(Count(mw.fixtureSolids), 0);
  EXPECT_EQ(MwInterfaceSampledStock(stock.get(), nullptr, &mw), -9);
  EXPECT_EQ(MwInterfaceRebuildSession(1, nullptr), -9);
  EXPECT_EQ(MwInterfaceConvertToVisicut(nullptr, 0.1), -9);
  EXPECT_EQ(MwInterfaceSetFixtures(nullptr, nullptr, stock.get()), -9);
  EXPECT_EQ(MwInterfaceRemoveFixtures(nullptr), -9);
  (void)MwInterfaceFreeToolColours(&mw.toolColours);
  RingFree(&mw.fixtureSolids);
  RingFree(&mw.fixturePrims);
  MWSIM_t* none = nullptr;
  EXPECT_EQ(MwInterfaceDestroy(&none), 0);
  EXPECT_EQ(MwInterfaceFree(&none), 0);
  EXPECT_EQ(MwInterfaceFreeToolCache(nullptr), 0);
}

TEST_F(MwSessionTest, FreeLeavesStylesAndTheCacheToItsOwners) {
  StockPtr stock = BoxStock({0, 0, 0, 4, 4, 2}, 1);
  CUTSIM_t* record = stock->cutSim;
  ASSERT_EQ(MwInterfaceCreateMill(nullptr, 1, 1, 3, 0.5, 0.1, nullptr, stock.get(), record), 0);
  MWSIM_t* mw = record->machineWorks;
  // Copied out first, because MwInterfaceFree gives up the state that holds them.
  const LiLineStyle line = mw->edgeLineStyle;
  const LiSolidStyle style = mw->solidStyle;
  const LiSession session = mw->session;
  LiMaterial materials[5], bands[5];
  std::copy(mw->materials, mw->materials + 5, materials);
  std::copy(mw->comparisonMaterials, mw->comparisonMaterials + 5, bands);
  ASSERT_EQ(MwInterfaceFree(&record->machineWorks), 0);
  EXPECT_EQ(record->machineWorks, nullptr);
  EXPECT_EQ(LiSessionGetType(session), 1) << "the session stays";
  // Destroying a handle successfully shows it was still alive after the free. The test destroys
  // styles, materials and session itself, since MwInterfaceFree leaves them.
  EXPECT_EQ(LiLineStyleDestroy(line), 0) << "the styles stay";
  EXPECT_EQ(LiSolidStyleDestroy(style), 0);
  EXPECT_EQ(MwInterfaceDestroyMaterials(materials), 0);
  EXPECT_EQ(MwInterfaceDestroyMaterials(bands), 0);
  (void)LiSessionDestroy(session);
}
