// Parallel finishing: the start corners, the position cleanings on hand-made
// lines, and the raster and region drivers over a hemisphere on a plate
// (ball 6) checked against the brute-force drop-cutter.
#include "path3axisparallel.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <map>
#include <vector>

#include "array.h"
#include "cls.h"
#include "cls_fixture.h"
#include "clsmotion.h"
#include "clsprologue.h"
#include "clsquery.h"
#include "draw_recorder.h"
#include "dropsurface_fixture.h"
#include "geom.h"
#include "geombuild.h"
#include "matrix.h"
#include "mesh.h"
#include "meshtransform.h"
#include "probe_parts_fixture.h"
#include "progress_monitor_fixture.h"
#include "proj.h"
#include "proj_fixture.h"
#include "region_fixture.h"
#include "ring.h"
#include "stock.h"
#include "tpos.h"
#include "trace_fixture.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "zlevel_fixture.h"

namespace {

constexpr double kTol = 0.01;
constexpr double kSphere = 10.0;
constexpr double kPlate = 20.0;
constexpr double kBallRadius = 3.0;

TOOLPOS_t At(double x, double y, double z, bool found = true) {
  TOOLPOS_t p{};
  p.query = {x, y, 0};
  p.tip = {x, y, z};
  p.positionClass = 1;
  p.flags = found ? TPOS_FOUND : 0;
  return p;
}

ArrayPtr Line(const std::vector<TOOLPOS_t>& positions) {
  ARRAY_t* made = nullptr;
  EXPECT_EQ(ArrayCreate(sizeof(TOOLPOS_t), 10, 10, &made), 0);
  for (const TOOLPOS_t& p : positions) EXPECT_EQ(ArrayAppend(&p, made), 0);
  return ArrayPtr(made);
}

const TOOLPOS_t* Items(const ARRAY_t* array) { return static_cast<const TOOLPOS_t*>(array->data); }

ToolpathPtr FramedToolpath() {
  const double origin[3] = {0, 0, 0};
  const double axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  CLS_t* made = nullptr;
  EXPECT_EQ(ClsBuildPrologue(0, u"op", nullptr, nullptr, origin, axes, &made), 0);
  return ToolpathPtr(made);
}

struct CodedPoint {
  POINT3_t point;
  int32_t code;
};

std::vector<CodedPoint> Walk(const CLS_t* toolpath) {
  std::vector<CodedPoint> out;
  if (toolpath->records == nullptr) return out;
  int32_t code = -1;
  const CLSToolOp_t* record = toolpath->records;
  do {
    if (record->type == CLS_COLOR) code = ClsRecordColorCode(record);
    if (record->type == CLS_GOTO) out.push_back({*static_cast<const POINT3_t*>(record->payload), code});
    record = BsListNext(record);
  } while (record != toolpath->records);
  return out;
}

bool Cutting(int32_t code) { return code == CLS_MOTION_CUT; }

}  // namespace

// Every cut setting's start corner and order, and the refused direction.
TEST(Path3AxisParallelCorner, TableOfCutSettings) {
  struct Case {
    int32_t direction, method, corner, oneWay;
  };
  const Case cases[] = {{0, 0, 0, 1}, {0, 1, 1, 1}, {0, 2, 1, 0}, {1, 0, 2, 1}, {1, 1, 3, 1}, {1, 2, 3, 0}};
  for (const Case& c : cases) {
    int32_t corner = -1;
    int32_t oneWay = -1;
    ASSERT_EQ(Path3AxisCornerFromCutSettings(c.direction, c.method, &corner, &oneWay), 0);
    EXPECT_EQ(corner, c.corner) << c.direction << " " << c.method;
    EXPECT_EQ(oneWay, c.oneWay) << c.direction << " " << c.method;
  }
  int32_t corner = 7;
  int32_t oneWay = 7;
  EXPECT_EQ(Path3AxisCornerFromCutSettings(2, 0, &corner, &oneWay), -2);
  EXPECT_EQ(Path3AxisCornerFromCutSettings(-1, 0, &corner, &oneWay), -2);
  EXPECT_EQ(corner, 7);
}

// Pattern angle 90: u runs along +Y, v along -X.
TEST(Path3AxisParallelCorner, BoxExtentInTurnedFrame) {
  MATRIX3_t frame{};
  const POINT3_t x{0, 1, 0};
  const POINT3_t y{-1, 0, 0};
  ASSERT_EQ(Mat3FromXYAxes(&x, &y, &frame), 0);
  const BOX_t box{1, 2, -3, 5, 7, 4};
  BOX_t out{};
  Path3AxisBoxExtentInFrame(&box, &frame, &out);
  EXPECT_NEAR(out.minX, 2, 1e-12);
  EXPECT_NEAR(out.maxX, 7, 1e-12);
  EXPECT_NEAR(out.minY, -5, 1e-12);
  EXPECT_NEAR(out.maxY, -1, 1e-12);
  EXPECT_EQ(out.minZ, -3);
  EXPECT_EQ(out.maxZ, -3);
}

TEST(Path3AxisParallelClean, SimplifyKeepsBendsAndEnds) {
  ArrayPtr line = Line({At(0, 0, 0), At(1, 0, 0.0004), At(2, 0, 0), At(3, 0, 1), At(4, 0, 2), At(5, 0, 3)});
  Path3AxisSimplifyToolPos(0.001, line.get());
  ASSERT_EQ(line->count, 3);
  EXPECT_EQ(Items(line.get())[0].tip.x, 0);
  EXPECT_EQ(Items(line.get())[1].tip.x, 2);
  EXPECT_EQ(Items(line.get())[2].tip.x, 5);
  ArrayPtr two = Line({At(0, 0, 0), At(1, 0, 0)});
  Path3AxisSimplifyToolPos(0.001, two.get());
  EXPECT_EQ(two->count, 2);
}

// Floor and clip insert a position where the tips cross the level.
TEST(Path3AxisParallelClean, FloorAndClipAtLevel) {
  ArrayPtr line = Line({At(0, 0, 2), At(1, 0, 0), At(2, 0, 2, false)});
  ASSERT_EQ(Path3AxisToolPosFloorAtZ(1.0, line.get()), 0);
  ASSERT_EQ(line->count, 5);
  const TOOLPOS_t* p = Items(line.get());
  EXPECT_NEAR(p[1].tip.x, 0.5, 1e-12);
  EXPECT_EQ(p[1].tip.z, 1.0);
  EXPECT_NE(p[1].flags & TPOS_FOUND, 0);
  EXPECT_EQ(p[2].tip.z, 1.0) << "raised to the floor";
  EXPECT_NEAR(p[3].tip.x, 1.5, 1e-12);
  EXPECT_EQ(p[3].flags & TPOS_FOUND, 0) << "a crossing next to a lost position is not found";

  ArrayPtr clipped = Line({At(0, 0, 0), At(1, 0, 2), At(2, 0, 0)});
  ASSERT_EQ(Path3AxisToolPosClipAboveZ(1.0, clipped.get()), 0);
  ASSERT_EQ(clipped->count, 5);
  std::vector<bool> found;
  for (int32_t i = 0; i < clipped->count; ++i) found.push_back((Items(clipped.get())[i].flags & TPOS_FOUND) != 0);
  EXPECT_EQ(found, (std::vector<bool>{true, true, false, true, true}));
}

TEST(Path3AxisParallelClean, TrimDropsShortFaceLinesAndTrimsLostEnds) {
  // Found face contacts spanning no more than the tolerance: dropped.
  ArrayPtr shortLine = Line({At(0, 0, 0, false), At(1, 0, 0), At(1.0005, 0, 0), At(1.0008, 0, 0), At(2, 0, 0, false)});
  ASSERT_EQ(Path3AxisTrimPassAtEdges(0.001, nullptr, shortLine.get()), 0);
  EXPECT_EQ(shortLine->count, 0);
  ArrayPtr longLine = Line({At(0, 0, 0, false), At(1, 0, 0), At(2, 0, 0), At(3, 0, 0), At(4, 0, 0, false)});
  ASSERT_EQ(Path3AxisTrimPassAtEdges(0.001, nullptr, longLine.get()), 0);
  ASSERT_EQ(longLine->count, 3);
  EXPECT_EQ(Items(longLine.get())[0].tip.x, 1);
  EXPECT_EQ(Items(longLine.get())[2].tip.x, 3);
}

TEST(Path3AxisParallelClean, FillMissingInterpolatesAlongPath) {
  ArrayPtr line = Line({At(0, 0, 0), At(1, 0, 0, false), At(3, 0, 0, false), At(4, 0, 4)});
  Path3AxisFillMissingToolPos(line.get());
  const TOOLPOS_t* p = Items(line.get());
  EXPECT_NEAR(p[1].tip.z, 1.0, 1e-12);
  EXPECT_NEAR(p[2].tip.z, 3.0, 1e-12);
  EXPECT_NE(p[2].flags & TPOS_FOUND, 0);
  int32_t next = 0;
  Path3AxisNextKeptToolPos(line.get(), 3, &next);
  EXPECT_EQ(next, -1);
}

class Path3AxisParallelDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    cut_.insideTolerance = kTol;
    cut_.outsideTolerance = kTol;
    cut_.stepType = 3;
    cut_.scallopHeight = 0.01;
    clearance_.mode = 1;
    clearance_.partOffset = 2.0;
    stock_.type = STOCK_BOX;
    stock_.box = {-kPlate, -kPlate, 0.0, kPlate, kPlate, 14.0};
    const POINT3_t none{0, 0, 0};
    ASSERT_EQ(GeomCreateBoxStock(&stock_.box, &none, OwnedOut(stockShape_)), 0);
    stock_.shape = stockShape_.get();
  }

  int32_t Raster(CProgressMonitor* monitor, CLS_t* toolpath) {
    return Path3AxisContourFinish(monitor, &stock_, nullptr, rig_.Context(), &cut_, &engageRetract_, &clearance_,
                                  nullptr, nullptr, nullptr, nullptr, toolpath);
  }

  std::vector<std::vector<Triangle>> meshes_ = HemisphereOnPlate(kSphere, 24, 8, kPlate);
  ScanRig rig_{meshes_, BallSpec(6), kTol};
  DropPart reference_{meshes_};
  CUTPARAMS_t cut_{};
  ENGRETPARAMS_t engageRetract_{};
  CLEARANCEPARAMS_t clearance_{};
  STOCK_t stock_{};
  GeomPtr stockShape_;
};

// A coarse raster (step 2) over the whole part: no gouge, cuts inside the
// plate's outline, and the part as it was.
TEST_F(Path3AxisParallelDriver, RasterStaysOnThePart) {
  cut_.stepType = 1;
  cut_.stepDistance = 2.0;
  for (int32_t method : {1, 2}) {
    SCOPED_TRACE(method);
    cut_.cutMethod = method;
    const int32_t meshCount = RingCount(rig_.Context()->part->meshes);
    ToolpathPtr toolpath = FramedToolpath();
    ASSERT_EQ(Raster(nullptr, toolpath.get()), 0);
    EXPECT_EQ(RingCount(rig_.Context()->part->meshes), meshCount);
    const std::vector<CodedPoint> walked = Walk(toolpath.get());
    const MILLTOOL_t& tool = *rig_.Context()->tool;
    int32_t cuts = 0;
    for (const CodedPoint& p : walked) {
      if (!Cutting(p.code)) continue;
      ++cuts;
      EXPECT_GE(p.point.z, reference_.BruteDrop(tool, p.point.x, p.point.y) - kTol) << p.point.x << " " << p.point.y;
      EXPECT_LE(std::fabs(p.point.x), kPlate + 0.01);
      EXPECT_LE(std::fabs(p.point.y), kPlate + 0.01);
    }
    EXPECT_GT(cuts, 40);
  }
}

TEST_F(Path3AxisParallelDriver, BadInputAndCancel) {
  ToolpathPtr toolpath = FramedToolpath();
  EXPECT_EQ(Path3AxisContourFinish(nullptr, &stock_, nullptr, nullptr, &cut_, &engageRetract_, &clearance_, nullptr,
                                   nullptr, nullptr, nullptr, toolpath.get()),
            -2);
  cut_.cutDirection = 3;
  EXPECT_EQ(Raster(nullptr, toolpath.get()), -2);
  cut_.cutDirection = 0;
  cut_.insideTolerance = 1e-7;
  cut_.outsideTolerance = 1e-7;
  EXPECT_EQ(Raster(nullptr, toolpath.get()), -33);
  cut_.insideTolerance = kTol;
  cut_.outsideTolerance = kTol;
  cut_.stepType = 1;
  cut_.stepDistance = 0;
  EXPECT_EQ(Raster(nullptr, toolpath.get()), -61);
  cut_.stepDistance = 2.0;
  cut_.rasterOptions = PATH3AXIS_RASTER_FLOOR;
  const int32_t meshCount = RingCount(rig_.Context()->part->meshes);
  FakeProgressMonitor monitor(6);
  EXPECT_EQ(Raster(&monitor, toolpath.get()), -20);
  EXPECT_EQ(toolpath->records == nullptr || Walk(toolpath.get()).empty(), true);
  EXPECT_EQ(RingCount(rig_.Context()->part->meshes), meshCount) << "the floor is gone after a cancel";
}

namespace {

std::vector<MESH_t*> PartMeshes(const GEOM_t* part) {
  std::vector<MESH_t*> meshes;
  RingForEachPtr<MESH_t>(part->meshes, [&](MESH_t* mesh) { meshes.push_back(mesh); });
  return meshes;
}

std::vector<bool> Highlights(const GEOM_t* part) {
  std::vector<bool> on;
  for (const MESH_t* mesh : PartMeshes(part)) on.push_back((mesh->flags & MESH_FLAG_HIGHLIGHTED) != 0);
  return on;
}

RING_t* Selection(const std::vector<MESH_t*>& meshes) {
  RING_t* ring = nullptr;
  EXPECT_EQ(RingCreate(sizeof(MESH_t*), &ring), 0);
  for (MESH_t* mesh : meshes) EXPECT_EQ(RingAppend(ring, &mesh), 0);
  return ring;
}

// A triangle under the plate, which the tool never reaches.
std::vector<Triangle> HiddenTriangle() {
  return {Triangle{POINT3_t{-1, -1, -5}, POINT3_t{1, -1, -5}, POINT3_t{0, 1, -5}}};
}

}  // namespace

// Selected surfaces are machined, the rest is kept free of passes; every
// mesh's highlight is as before after success, failure and cancel.
TEST_F(Path3AxisParallelDriver, SelectedSurfacesAreMachined) {
  cut_.stepType = 1;
  cut_.stepDistance = 2.0;
  cut_.cutMethod = 2;
  const std::vector<MESH_t*> meshes = PartMeshes(rig_.Context()->part);
  ASSERT_EQ(meshes.size(), 2u);
  ASSERT_EQ(MeshSetHighlight(meshes[0], 1), 0);  // a highlight the caller had
  const std::vector<bool> before = Highlights(rig_.Context()->part);
  // Where the ball rests on the dome rather than on the plate.
  const double domeReach = std::sqrt((kSphere + kBallRadius) * (kSphere + kBallRadius) - kBallRadius * kBallRadius);
  struct Case {
    std::vector<MESH_t*> selected;
    double innerReach;  // some cut lies this far out at least
    double outerReach;  // no cut lies farther out than this
  };
  const Case cases[] = {{{meshes[1]}, 0.5 * kSphere, domeReach + 0.1},
                        {{meshes[0], meshes[1]}, kPlate - 2.0, kPlate * std::sqrt(2.0) + kBallRadius + 0.1}};
  const MILLTOOL_t& tool = *rig_.Context()->tool;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selected.size());
    RingPtr selected(Selection(c.selected));
    ToolpathPtr toolpath = FramedToolpath();
    ASSERT_EQ(Path3AxisContourFinish(nullptr, &stock_, nullptr, rig_.Context(), &cut_, &engageRetract_, &clearance_,
                                     nullptr, selected.get(), nullptr, nullptr, toolpath.get()),
              0);
    EXPECT_EQ(Highlights(rig_.Context()->part), before);
    double farthest = 0.0;
    for (const CodedPoint& p : Walk(toolpath.get())) {
      if (!Cutting(p.code)) continue;
      const double out = std::hypot(p.point.x, p.point.y);
      farthest = std::fmax(farthest, out);
      EXPECT_LE(out, c.outerReach) << p.point.x << " " << p.point.y;
      EXPECT_GE(p.point.z, reference_.BruteDrop(tool, p.point.x, p.point.y) - kTol);
    }
    EXPECT_GE(farthest, c.innerReach);
    FakeProgressMonitor monitor(3);
    EXPECT_EQ(Path3AxisContourFinish(&monitor, &stock_, nullptr, rig_.Context(), &cut_, &engageRetract_, &clearance_,
                                     nullptr, selected.get(), nullptr, nullptr, toolpath.get()),
              -20);
    EXPECT_EQ(Highlights(rig_.Context()->part), before);
  }
}

// Selected surfaces the tool never rests on: nothing to machine, not the
// whole part.
TEST(Path3AxisParallelSelection, UnreachedSelectionIsNothingToMachine) {
  std::vector<std::vector<Triangle>> meshes = HemisphereOnPlate(kSphere, 12, 4, kPlate);
  meshes.push_back(HiddenTriangle());
  ScanRig rig(meshes, BallSpec(6), kTol);
  CUTPARAMS_t cut{};
  cut.insideTolerance = kTol;
  cut.outsideTolerance = kTol;
  cut.stepType = 1;
  cut.stepDistance = 2.0;
  ENGRETPARAMS_t engageRetract{};
  CLEARANCEPARAMS_t clearance{};
  clearance.mode = 1;
  const std::vector<MESH_t*> parts = PartMeshes(rig.Context()->part);
  ASSERT_EQ(parts.size(), 3u);
  const std::vector<bool> before = Highlights(rig.Context()->part);
  RingPtr selected(Selection({parts[2]}));
  ToolpathPtr toolpath = FramedToolpath();
  EXPECT_EQ(Path3AxisContourFinish(nullptr, nullptr, nullptr, rig.Context(), &cut, &engageRetract, &clearance, nullptr,
                                   selected.get(), nullptr, nullptr, toolpath.get()),
            -79);
  EXPECT_TRUE(Walk(toolpath.get()).empty());
  EXPECT_EQ(Highlights(rig.Context()->part), before);
}

// With the floor a line across the slot between two blocks keeps one floor
// position on each side of the slot and loses those between; the floor is
// gone from the part afterwards.
TEST(Path3AxisParallelFloor, SlotKeepsOneFloorPositionEachSide) {
  constexpr double kGap = 10.0;
  const std::vector<std::vector<Triangle>> meshes{TwoBlocksTriangles(kGap, 15.0, 10.0, 5.0)};
  ScanRig rig(meshes, BallSpec(6), kTol);
  CUTPARAMS_t cut{};
  cut.insideTolerance = kTol;
  cut.outsideTolerance = kTol;
  cut.stepType = 1;
  cut.stepDistance = 2.0;
  cut.cutMethod = 1;
  cut.rasterOptions = PATH3AXIS_RASTER_FLOOR;
  ENGRETPARAMS_t engageRetract{};
  CLEARANCEPARAMS_t clearance{};
  clearance.mode = 1;
  clearance.partOffset = 2.0;
  const int32_t meshCount = RingCount(rig.Context()->part->meshes);
  ToolpathPtr toolpath = FramedToolpath();
  ASSERT_EQ(Path3AxisContourFinishRaster(nullptr, nullptr, rig.Context(), &cut, &engageRetract, &clearance, nullptr,
                                         nullptr, nullptr, toolpath.get()),
            0);
  EXPECT_EQ(RingCount(rig.Context()->part->meshes), meshCount);
  std::map<double, std::pair<int32_t, int32_t>> floorInSlot;  // per line: left, right
  for (const CodedPoint& p : Walk(toolpath.get())) {
    if (!Cutting(p.code) || std::fabs(p.point.y) > 6.0) continue;
    std::pair<int32_t, int32_t>& sides = floorInSlot[std::round(p.point.y * 1000) / 1000];
    if (p.point.z < -0.01 && std::fabs(p.point.x) < kGap / 2) ++(p.point.x < 0 ? sides.first : sides.second);
  }
  ASSERT_GE(floorInSlot.size(), 5u);
  for (const auto& [y, sides] : floorInSlot) {
    EXPECT_EQ(sides.first, 1) << y;
    EXPECT_EQ(sides.second, 1) << y;
  }
}

// Region curves: the flat line passes of the region, at the pattern angle,
// dropped onto the part; nothing outside the region.
TEST_F(Path3AxisParallelDriver, RegionCurvesBoundThePasses) {
  cut_.stepType = 1;
  cut_.stepDistance = 1.0;
  cut_.patternAngle = 90;
  TRACELISTNODE_t* curves = TraceListFromTraces({RectangleTrace(-4, -15, 12, 15, true)});
  ToolpathPtr toolpath = FramedToolpath();
  const int32_t result = Path3AxisContourFinish(nullptr, &stock_, nullptr, rig_.Context(), &cut_, &engageRetract_,
                                                &clearance_, &curves, nullptr, nullptr, nullptr, toolpath.get());
  TraceListFree(&curves);
  ASSERT_EQ(result, 0);
  const MILLTOOL_t& tool = *rig_.Context()->tool;
  int32_t cuts = 0;
  for (const CodedPoint& p : Walk(toolpath.get())) {
    if (!Cutting(p.code)) continue;
    ++cuts;
    EXPECT_GE(p.point.x, -4 - kTol);
    EXPECT_LE(p.point.x, 12 + kTol);
    EXPECT_LE(std::fabs(p.point.y), 15 + kTol);
    EXPECT_GE(p.point.z, reference_.BruteDrop(tool, p.point.x, p.point.y) - kTol);
  }
  EXPECT_GT(cuts, 16);
}

namespace {

// The runs of consecutive cutting moves (kind 101) of a toolpath.
std::vector<std::vector<POINT3_t>> CutRuns(const CLS_t* toolpath) {
  std::vector<std::vector<POINT3_t>> runs;
  bool open = false;
  for (const CodedPoint& p : Walk(toolpath)) {
    if (!Cutting(p.code)) {
      open = false;
      continue;
    }
    if (!open) runs.emplace_back();
    open = true;
    runs.back().push_back(p.point);
  }
  return runs;
}

CUTPARAMS_t CoarseRaster(double step) {
  CUTPARAMS_t cut{};
  cut.insideTolerance = kTol;
  cut.outsideTolerance = kTol;
  cut.stepType = 1;
  cut.stepDistance = step;
  return cut;
}

CLEARANCEPARAMS_t Clearance() {
  CLEARANCEPARAMS_t clearance{};
  clearance.mode = 1;
  clearance.partOffset = 2.0;
  return clearance;
}

int32_t RunRaster(MACHCTX_t* context, CUTPARAMS_t* cut, TRACENEST_t* containment, CLS_t* toolpath) {
  const ENGRETPARAMS_t engageRetract{};
  const CLEARANCEPARAMS_t clearance = Clearance();
  return Path3AxisContourFinishRaster(nullptr, nullptr, context, cut, &engageRetract, &clearance, nullptr, containment,
                                      nullptr, toolpath);
}

// The lowest point of a ball of radius r whose tip runs from a to b, over
// the XY point p (a large value when the ball never covers it). The height
// is convex along the move, so a ternary search over the part of the move
// that covers p finds it.
double SweptBallBottom(double r, const POINT3_t& a, const POINT3_t& b, double px, double py) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double ex = a.x - px, ey = a.y - py;
  const double qa = dx * dx + dy * dy, qb = 2 * (dx * ex + dy * ey), qc = ex * ex + ey * ey - r * r;
  double t0 = 0.0, t1 = 1.0;
  if (qa < 1e-18) {
    if (qc >= 0) return DBL_MAX;
  } else {
    const double disc = qb * qb - 4 * qa * qc;
    if (disc <= 0) return DBL_MAX;
    t0 = std::fmax(0.0, (-qb - std::sqrt(disc)) / (2 * qa));
    t1 = std::fmin(1.0, (-qb + std::sqrt(disc)) / (2 * qa));
    if (t0 >= t1) return DBL_MAX;
  }
  auto height = [&](double t) {
    const double x = ex + t * dx, y = ey + t * dy;
    const double z = a.z + t * (b.z - a.z) + r;
    return z - std::sqrt(std::fmax(0.0, r * r - x * x - y * y));
  };
  for (int32_t i = 0; i < 60 && t1 - t0 > 1e-12; ++i) {
    const double m0 = t0 + (t1 - t0) / 3, m1 = t1 - (t1 - t0) / 3;
    if (height(m0) < height(m1)) {
      t1 = m1;
    } else {
      t0 = m0;
    }
  }
  return height(0.5 * (t0 + t1));
}

}  // namespace

// Lines run at the pattern angle from the start corner in the order of the
// cut settings, one step apart, beginning one step inside the box (part box
// grown by twice the mean tolerance and the ball's radius); pattern angle 90
// included (lines along +Y stepping toward -X for direction 0, method 1).
TEST(Path3AxisParallelOrder, LinesFollowTheCutSettings) {
  constexpr double kStep = 4.0;
  const std::vector<std::vector<Triangle>> meshes = HemisphereOnPlate(kSphere, 12, 4, kPlate);
  ScanRig rig(meshes, BallSpec(6), kTol);
  const double start = kPlate + 2 * kTol + kBallRadius;  // the box's half width
  struct Case {
    int32_t direction, method;
    double along, next;  // line direction along X and Y of the pattern frame
    bool zigzag;
  };
  const Case cases[] = {{0, 0, -1, 1, false}, {0, 1, 1, 1, false},   {0, 2, 1, 1, true},
                        {1, 0, 1, -1, false}, {1, 1, -1, -1, false}, {1, 2, -1, -1, true}};
  for (double angle : {0.0, 90.0}) {
    const double c = std::cos(angle * M_PI / 180), s = std::sin(angle * M_PI / 180);
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << "angle " << angle << " direction " << k.direction << " method " << k.method);
      CUTPARAMS_t cut = CoarseRaster(kStep);
      cut.patternAngle = angle;
      cut.cutDirection = k.direction;
      cut.cutMethod = k.method;
      ToolpathPtr toolpath = FramedToolpath();
      ASSERT_EQ(RunRaster(rig.Context(), &cut, nullptr, toolpath.get()), 0);
      const std::vector<std::vector<POINT3_t>> runs = CutRuns(toolpath.get());
      ASSERT_GE(runs.size(), 8u);
      // Lines wholly beyond the plate touch only its sharp rim and are dropped.
      int32_t line = 1;
      while (std::fabs(-start * k.next + line * kStep * k.next) > kPlate) ++line;
      for (size_t i = 0; i < runs.size(); ++i, ++line) {
        const std::vector<POINT3_t>& run = runs[i];
        const double v = -run.front().x * s + run.front().y * c;
        EXPECT_NEAR(v, k.next * (line * kStep - start), 1e-9) << "line " << i;
        EXPECT_NEAR(-run.back().x * s + run.back().y * c, v, 1e-9) << "line " << i;
        const double travel = (run.back().x - run.front().x) * c + (run.back().y - run.front().y) * s;
        const double expected = k.zigzag && i % 2 == 1 ? -k.along : k.along;
        EXPECT_GT(travel * expected, kPlate) << "line " << i;
      }
      EXPECT_GT(std::fabs(-start * k.next + line * kStep * k.next), kPlate) << "no line over the plate missed";
    }
  }
}

// Scallop 0.01 over a hemisphere on a plate: the step is the ball's cut
// width at the scallop depth, and the material the ball, stamped along every
// cutting move, leaves on the plate stands at most the scallop plus the mean
// tolerance high (measured on a fine grid across the lines, away from the
// dome's fillet).
TEST(Path3AxisParallelScallop, LargestScallopOnThePlate) {
  constexpr double kScallop = 0.01;
  constexpr double kSmallSphere = 5.0;
  constexpr double kSmallPlate = 12.0;
  const std::vector<std::vector<Triangle>> meshes = HemisphereOnPlate(kSmallSphere, 24, 8, kSmallPlate);
  ScanRig rig(meshes, BallSpec(6), kTol);
  CUTPARAMS_t cut = CoarseRaster(0.0);
  cut.stepType = 3;
  cut.scallopHeight = kScallop;
  cut.cutMethod = 2;
  ToolpathPtr toolpath = FramedToolpath();
  ASSERT_EQ(RunRaster(rig.Context(), &cut, nullptr, toolpath.get()), 0);
  std::vector<std::pair<POINT3_t, POINT3_t>> moves;
  const std::vector<CodedPoint> walked = Walk(toolpath.get());
  for (size_t i = 1; i < walked.size(); ++i) {
    if (walked[i].code == CLS_MOTION_CUT || walked[i].code == CLS_MOTION_CUT_TRANSITION) {
      moves.emplace_back(walked[i - 1].point, walked[i].point);
    }
  }
  // Lines along X: the step is the distance between neighbouring lines.
  const std::vector<std::vector<POINT3_t>> runs = CutRuns(toolpath.get());
  ASSERT_GE(runs.size(), 20u);
  const double width = 2 * std::sqrt(2 * kBallRadius * kScallop - kScallop * kScallop);
  EXPECT_NEAR(runs[1].front().y - runs[0].front().y, width, 1e-9);
  // Columns beyond the dome's fillet (radius 5 + ball 3), across every line.
  const double fillet = kSmallSphere + kBallRadius;
  double largest = 0.0;
  for (double x : {-kSmallPlate + 0.5, fillet + 1.5}) {
    for (double y = -kSmallPlate + kBallRadius; y <= kSmallPlate - kBallRadius; y += 0.01) {
      double bottom = DBL_MAX;
      for (const auto& [a, b] : moves) {
        if (std::fmin(a.y, b.y) > y + kBallRadius || std::fmax(a.y, b.y) < y - kBallRadius) continue;
        bottom = std::fmin(bottom, SweptBallBottom(kBallRadius, a, b, x, y));
      }
      ASSERT_LT(bottom, 1.0) << x << " " << y;
      largest = std::fmax(largest, bottom);
    }
  }
  EXPECT_LE(largest, kScallop + kTol);
  EXPECT_GT(largest, 0.5 * kScallop) << "the measure sees the scallops";
}

// Without floor and containment a line over the plate's outline ends where
// the tool leaves the part: 1e-7 from it when the rim is no sharp edge (the
// ball hangs over the rim until its centre is a radius beyond it); on a sharp
// rim the edge contacts go and the end is refined to where contact passes
// from the face to the rim (0.1 x the mean tolerance).
TEST(Path3AxisParallelEdges, LineEndsWhereTheToolLeavesThePart) {
  struct Case {
    bool sharpRim;
    double end;  // |x| of both ends
    double within;
  };
  const Case cases[] = {{false, kPlate + kBallRadius, 1e-7}, {true, kPlate, 0.1 * kTol}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sharpRim);
    const std::vector<std::vector<Triangle>> meshes = HemisphereOnPlate(kSphere, 12, 4, kPlate);
    ScanRig rig(meshes, BallSpec(6), kTol);
    if (!c.sharpRim) {
      RingForEachPtr<MESH_t>(rig.Context()->part->meshes, [](MESH_t* mesh) {
        for (int32_t k = 0; k < mesh->edgeCount; ++k) mesh->edges[k].flags &= ~MESH_EDGE_SHARP;
      });
    }
    CUTPARAMS_t cut = CoarseRaster(4.0);
    cut.cutMethod = 2;
    ToolpathPtr toolpath = FramedToolpath();
    ASSERT_EQ(RunRaster(rig.Context(), &cut, nullptr, toolpath.get()), 0);
    const std::vector<std::vector<POINT3_t>> runs = CutRuns(toolpath.get());
    int32_t checked = 0;
    for (const std::vector<POINT3_t>& run : runs) {
      if (std::fabs(run.front().y) > kPlate - kBallRadius) continue;  // near the corners
      EXPECT_NEAR(std::fabs(run.front().x), c.end, c.within) << run.front().y;
      EXPECT_NEAR(std::fabs(run.back().x), c.end, c.within) << run.back().y;
      ++checked;
    }
    EXPECT_GE(checked, 8);
  }
}

// With containment regions every cutting position's contact (the brute-force
// drop at its tip) lies inside them, and the boundary points found by
// bisection bring the cuts up to the boundary.
TEST_F(Path3AxisParallelDriver, ContainmentKeepsContactsInside) {
  constexpr double kX0 = -6, kY0 = -9, kX1 = 14, kY1 = 7;
  TRACENEST_t* containment = nullptr;
  ASSERT_EQ(TraceNestCreate(RectangleTrace(kX0, kY0, kX1, kY1, true), &containment), 0);
  CUTPARAMS_t cut = CoarseRaster(1.0);
  cut.cutMethod = 2;
  ToolpathPtr toolpath = FramedToolpath();
  const int32_t result = RunRaster(rig_.Context(), &cut, containment, toolpath.get());
  (void)TraceNestListFree(&containment);
  ASSERT_EQ(result, 0);
  const MILLTOOL_t& tool = *rig_.Context()->tool;
  double nearest = DBL_MAX;
  int32_t cuts = 0;
  for (const CodedPoint& p : Walk(toolpath.get())) {
    if (!Cutting(p.code)) continue;
    ++cuts;
    const TOOLPOS_t drop = reference_.GridDrop(tool, p.point.x, p.point.y);
    ASSERT_NE(drop.flags & TPOS_FOUND, 0);
    const POINT3_t& q = drop.contact;
    EXPECT_TRUE(q.x >= kX0 - kTol && q.x <= kX1 + kTol && q.y >= kY0 - kTol && q.y <= kY1 + kTol)
        << p.point.x << " " << p.point.y << ": contact " << q.x << " " << q.y;
    nearest = std::fmin(nearest, std::fmin(std::fmin(q.x - kX0, kX1 - q.x), std::fmin(q.y - kY0, kY1 - q.y)));
  }
  EXPECT_GT(cuts, 16);
  EXPECT_LT(nearest, 0.1 * kTol + 1e-6);
}

// Zigzag links: across a slot whose lines are empty, a link following the
// surface (kind 102) joins two written lines when their ends lie at most 3
// steps apart, and none when they lie farther.
TEST(Path3AxisParallelLinks, ZigzagLinkAcrossEmptyLinesUpTo3Steps) {
  constexpr double kStep = 2.0;
  struct Case {
    double gap;
    bool linked;
  };
  for (const Case& c : {Case{3.0, true}, Case{10.0, false}}) {
    SCOPED_TRACE(c.gap);
    const std::vector<std::vector<Triangle>> meshes{TwoBlocksTriangles(c.gap, 15.0, 10.0, 5.0)};
    ScanRig rig(meshes, BallSpec(6), kTol);
    CUTPARAMS_t cut = CoarseRaster(kStep);
    cut.cutMethod = 2;
    cut.patternAngle = 90;  // lines along Y, stepping across the slot
    ToolpathPtr toolpath = FramedToolpath();
    ASSERT_EQ(RunRaster(rig.Context(), &cut, nullptr, toolpath.get()), 0);
    const std::vector<CodedPoint> walked = Walk(toolpath.get());
    // Every move from the end of one cutting line to the start of the next.
    int32_t across = 0;
    for (size_t i = 0; i + 1 < walked.size(); ++i) {
      if (!Cutting(walked[i].code) || Cutting(walked[i + 1].code)) continue;
      size_t next = i + 1;
      bool link = false;
      for (; next < walked.size() && !Cutting(walked[next].code); ++next) {
        if (walked[next].code == CLS_MOTION_CUT_TRANSITION) link = true;
      }
      if (next == walked.size()) break;
      const double apart =
          std::hypot(walked[next].point.x - walked[i].point.x, walked[next].point.y - walked[i].point.y);
      const bool overSlot = (walked[i].point.x > 0) != (walked[next].point.x > 0);
      if (!overSlot) {
        EXPECT_TRUE(link) << "neighbouring lines are linked";
        continue;
      }
      ++across;
      EXPECT_GT(apart, 1.5 * kStep) << "an empty line lies between";
      EXPECT_EQ(apart <= 3 * kStep + 1e-9, c.linked) << apart;
      EXPECT_EQ(link, c.linked) << apart;
    }
    EXPECT_EQ(across, 1);
  }
}

// The debug drawers: points where the shank found the position, lines
// between found neighbours (tips or contacts), between every query point and
// along a trace; nothing without a sink.
TEST(Path3AxisParallelDebugDraw, DrawsThroughTheSink) {
  TOOLPOS_t a = At(0, 0, 1);
  a.flags |= TPOS_SHANK;
  a.contact = {0, 0, 0.5};
  TOOLPOS_t b = At(1, 0, 2);
  b.contact = {1, 0, 1.5};
  ArrayPtr line = Line({a, b, At(2, 0, 3, false)});
  TracePtr trace(RectangleTrace(0, 0, 1, 1, true));
  Path3AxisDebugDrawToolPos(line.get());  // no sink: nothing happens
  {
    ScopedRecordingSink sink;
    Path3AxisDebugDrawToolPos(line.get());
    Path3AxisDebugDrawQueryLine(line.get());
    Path3AxisDebugDrawContactLine(line.get());
    Path3AxisDebugDrawNodeLine(trace.get());
    const std::vector<DrawRecord> expected{
        {"Point", kDrawNoColor, {a.tip}},
        {"Line", kDrawNoColor, {a.tip, b.tip}},
        {"Line", kDrawNoColor, {POINT3_t{0, 0, 0}, POINT3_t{1, 0, 0}}},
        {"Line", kDrawNoColor, {POINT3_t{1, 0, 0}, POINT3_t{2, 0, 0}}},
        {"Line", kDrawNoColor, {a.contact, b.contact}},
        {"Line", kDrawNoColor, {POINT3_t{0, 0, 0}, POINT3_t{1, 0, 0}}},
        {"Line", kDrawNoColor, {POINT3_t{1, 0, 0}, POINT3_t{1, 1, 0}}},
        {"Line", kDrawNoColor, {POINT3_t{1, 1, 0}, POINT3_t{0, 1, 0}}},
        {"Line", kDrawNoColor, {POINT3_t{0, 1, 0}, POINT3_t{0, 0, 0}}},
    };
    EXPECT_EQ(sink.Records(), expected);
  }
}

namespace {

// A plate [-outer, outer]^2 at z = 0 with a round through hole of the radius
// about the origin (a 32-gon), triangulated between the hole and the rim.
std::vector<Triangle> PlateWithRoundHole(double radius, double outer) {
  constexpr int32_t kSides = 32;
  auto at = [&](int32_t k, double r) {
    const double angle = 2 * M_PI * k / kSides;
    const double c = std::cos(angle), s = std::sin(angle);
    const double reach = r < 0 ? outer / std::fmax(std::fabs(c), std::fabs(s)) : r;
    return POINT3_t{reach * c, reach * s, 0};
  };
  std::vector<Triangle> triangles;
  for (int32_t k = 0; k < kSides; ++k) {
    const POINT3_t a = at(k, radius), b = at(k + 1, radius), c = at(k + 1, -1), d = at(k, -1);
    triangles.push_back({a, c, b});
    triangles.push_back({a, d, c});
  }
  return triangles;
}

}  // namespace

// Round holes covered: the lines pass over the hole at the plate's height
// instead of dipping into it, and the caps are gone from the part afterwards.
TEST(Path3AxisParallelCaps, LinesPassOverCoveredHoles) {
  const std::vector<std::vector<Triangle>> meshes{PlateWithRoundHole(5.0, 12.0)};
  ScanRig rig(meshes, BallSpec(6), kTol);
  const int32_t meshCount = RingCount(rig.Context()->part->meshes);
  for (const bool caps : {false, true}) {
    SCOPED_TRACE(caps);
    CUTPARAMS_t cut = CoarseRaster(2.0);
    cut.rasterOptions = caps ? PATH3AXIS_RASTER_CAP_HOLES : 0;
    ToolpathPtr toolpath = FramedToolpath();
    ASSERT_EQ(RunRaster(rig.Context(), &cut, nullptr, toolpath.get()), 0);
    EXPECT_EQ(RingCount(rig.Context()->part->meshes), meshCount);
    double lowest = DBL_MAX;
    int32_t cuts = 0;
    for (const CodedPoint& p : Walk(toolpath.get())) {
      if (!Cutting(p.code)) continue;
      lowest = std::fmin(lowest, p.point.z);
      ++cuts;
    }
    ASSERT_GT(cuts, 10);
    if (caps) {
      EXPECT_NEAR(lowest, 0.0, 1e-6);
    } else {
      EXPECT_LT(lowest, -1.0) << "the ball dips into the open hole";
    }
  }
}

// Records after the index whose traces lie inside the index's trace are
// marked -1: a square inside an L; not one in the L's notch (inside its box
// only), one reaching out, or one before the index.
TEST(Path3AxisParallelHelpers, MarkContainedTraces) {
  std::vector<TracePtr> traces;
  traces.emplace_back(RectangleTrace(1, 1, 2, 2, true));  // before the index
  traces.emplace_back(
      TraceFromPoints({{0, 0, 0}, {10, 0, 0}, {10, 4, 0}, {4, 4, 0}, {4, 10, 0}, {0, 10, 0}, {0, 0, 0}}));
  traces.emplace_back(RectangleTrace(1, 1, 3, 3, true));    // inside the L
  traces.emplace_back(RectangleTrace(6, 6, 8, 8, true));    // in the notch
  traces.emplace_back(RectangleTrace(8, 1, 12, 3, true));   // reaching out
  traces.emplace_back(RectangleTrace(0, 0, 4, 10, false));  // on the L's edges, inside
  ARRAY_t* made = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(PATH3AXISTRACEREC_t), 8, 8, &made), 0);
  ArrayPtr records(made);
  for (const TracePtr& trace : traces) {
    PATH3AXISTRACEREC_t record{trace.get(), {}, 0};
    TraceGetBox(trace.get(), &record.box);
    ASSERT_EQ(ArrayAppend(&record, records.get()), 0);
  }
  ASSERT_EQ(Path3AxisMarkContainedTraces(1, records.get()), 0);
  std::vector<int32_t> marks;
  for (int32_t i = 0; i < records->count; ++i)
    marks.push_back(static_cast<PATH3AXISTRACEREC_t*>(records->data)[i].mark);
  EXPECT_EQ(marks, (std::vector<int32_t>{0, 0, -1, 0, 0, -1}));
  EXPECT_EQ(Path3AxisMarkContainedTraces(6, records.get()), -2);
  EXPECT_EQ(Path3AxisMarkContainedTraces(0, nullptr), -2);
}
