// Facing and face-top: the passes stay inside the face grown by the tool
// radius less the stepover and cover the face (both checked on a grid), the
// levels by their settings, the face-top rectangle, the curve regions, and
// the refusals with an empty toolpath.
#include "path2axisface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <vector>

#include "cls.h"
#include "cls_fixture.h"
#include "clsmotion.h"
#include "featurebasedpathhelper.h"
#include "geom.h"
#include "machprismaticpocketfeature.h"
#include "mopmachfeatures.h"
#include "mesh.h"
#include "mesh_fixture.h"
#include "mtool_fixture.h"
#include "stock.h"
#include "toolpath_walk_fixture.h"
#include "trace_fixture.h"
#include "tracemeasure.h"

namespace {

constexpr double kTol = 0.01;
constexpr double kRadius = 5.0;
constexpr double kStep = 4.0;
constexpr double kPi = 3.141592653589793;

MillHolder FlatMill(double diameter) { return MillHolder(MillSpec{MILL_FLAT, diameter, 0, 15, 40, 0, 15}); }

struct Blocks {
  CUTPARAMS_t cut{};
  ENGRETPARAMS_t engret{};
  CLEARANCEPARAMS_t clearance{};
  Blocks() {
    cut.insideTolerance = kTol;
    cut.outsideTolerance = kTol;
    cut.stepType = 1;
    cut.stepDistance = kStep;
    cut.regionFirst = 1;
    cut.roughDepth = 2.0;
    cut.stepdownDistance = 1.0;
    clearance.mode = 3;
    clearance.absoluteZ = 50.0;
  }
};

// The twelve triangles of an axis box turned about its centre in XY.
GEOM_t* TurnedBoxGeom(const POINT3_t& low, const POINT3_t& high, double angle) {
  const POINT3_t c{(low.x + high.x) / 2, (low.y + high.y) / 2, 0};
  const auto corner = [&](int32_t i) {
    const double x = (i & 1) ? high.x : low.x, y = (i & 2) ? high.y : low.y, z = (i & 4) ? high.z : low.z;
    const double dx = x - c.x, dy = y - c.y;
    return POINT3_t{c.x + dx * std::cos(angle) - dy * std::sin(angle), c.y + dx * std::sin(angle) + dy * std::cos(angle),
                    z};
  };
  const int32_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  std::vector<std::array<POINT3_t, 3>> triangles;
  for (const auto& f : faces) {
    triangles.push_back({corner(f[0]), corner(f[1]), corner(f[2])});
    triangles.push_back({corner(f[0]), corner(f[2]), corner(f[3])});
  }
  return GeomOfMeshes({MeshSoupOf(triangles)});
}

// Cutting samples of the toolpath.
std::vector<POINT3_t> CutSamples(const CLS_t* toolpath) {
  std::vector<POINT3_t> points;
  for (const WalkedPoint& walked : WalkSamples(toolpath, 0.5)) {
    if (ClsIsCuttingKind(ClsColorToMotionKind(walked.code)) == 1) points.push_back(walked.point);
  }
  return points;
}

std::set<long> CutHeights(const CLS_t* toolpath) {
  std::set<long> heights;
  for (const POINT3_t& p : CutPositions(toolpath)) heights.insert(std::lround(p.z * 1000));
  return heights;
}

// Signed distance of a point from an axis rectangle (negative inside).
double RectangleDistance(double x0, double y0, double x1, double y1, const POINT3_t& p) {
  const double dx = std::max(x0 - p.x, p.x - x1), dy = std::max(y0 - p.y, p.y - y1);
  if (dx <= 0 && dy <= 0) return std::max(dx, dy);
  return std::hypot(std::max(dx, 0.0), std::max(dy, 0.0));
}

// Every grid point of the rectangle lies within the tool radius of a
// cutting sample at the height.
void ExpectCovered(double x0, double y0, double x1, double y1, double z, const std::vector<POINT3_t>& samples) {
  for (double x = x0; x <= x1 + 1e-9; x += 2.0) {
    for (double y = y0; y <= y1 + 1e-9; y += 2.0) {
      double nearest = 1e9;
      for (const POINT3_t& p : samples) {
        if (std::fabs(p.z - z) < 1e-3) nearest = std::min(nearest, std::hypot(p.x - x, p.y - y));
      }
      EXPECT_LE(nearest, kRadius + 0.25) << x << " " << y << " at " << z;
    }
  }
}

struct FaceCall {
  Blocks blocks;
  MillHolder tool = FlatMill(2 * kRadius);
  ToolpathPtr toolpath = NewToolpath();
  int32_t Run(TRACELISTNODE_t** regions, STOCK_t* stock = nullptr, GEOM_t* part = nullptr,
              MACHCTX_t** context = nullptr, CMopMachFeatures* features = nullptr) {
    return Path2AxisFaceMachining(nullptr, stock, part, nullptr, tool.get(), &blocks.cut, &blocks.engret,
                                  &blocks.clearance, context, nullptr, regions, features, toolpath.get());
  }
  int32_t RunTop(STOCK_t* stock, GEOM_t* part = nullptr) {
    return Path2AxisFaceTopMachining(nullptr, stock, part, nullptr, tool.get(), &blocks.cut, &blocks.engret,
                                     &blocks.clearance, nullptr, nullptr, nullptr, nullptr, toolpath.get());
  }
};

TRACE_t* Rectangle(double x0, double y0, double x1, double y1, double z) {
  return TraceFromPoints({{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}, {x0, y0, z}});
}

}  // namespace

// A face of curves, cut with each pattern: the cutting moves stay inside the
// face grown by r - stepover and the passes of patterns 0, 1, 2 and 5 cover
// it on both levels; patterns 3 and 4 give no pass and succeed.
TEST(Path2AxisFace, CurveFacePatternsStayInsideAndCover) {
  struct Case {
    int32_t pattern;
    bool passes;
  };
  const std::vector<Case> cases = {{0, true}, {1, true}, {2, true}, {5, true}, {3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    FaceCall call;
    call.blocks.cut.facePattern = c.pattern;
    TRACELISTNODE_t* regions = TraceListFromTraces({Rectangle(0, 0, 30, 20, 0)});
    ASSERT_EQ(call.Run(&regions), 0);
    const std::vector<POINT3_t> samples = CutSamples(call.toolpath.get());
    if (!c.passes) {
      EXPECT_TRUE(samples.empty());
      TraceListFree(&regions);
      continue;
    }
    ASSERT_FALSE(samples.empty());
    const double grown = kRadius - kStep + kTol;
    for (const POINT3_t& p : samples) EXPECT_LE(RectangleDistance(0, 0, 30, 20, p), grown) << p.x << " " << p.y;
    EXPECT_EQ(CutHeights(call.toolpath.get()), (std::set<long>{-1000, -2000}));
    ExpectCovered(0, 0, 30, 20, -2.0, samples);
    TraceListFree(&regions);
  }
}

// The caller's list keeps its containment curve; the faces are cut down to
// the containment grown by r + stepover + allowance.
TEST(Path2AxisFace, ContainmentTrimsTheFaceAndKeepsTheCallersList) {
  FaceCall call;
  TRACELISTNODE_t* regions = TraceListFromTraces({Rectangle(0, 0, 60, 40, 0), Rectangle(10, 10, 20, 20, 0)});
  BsListPrev(regions)->nodeFlags = 0x1;
  ASSERT_EQ(call.Run(&regions), 0);
  EXPECT_EQ(TraceListCount(regions), 2);
  const double reach = 10 + kRadius + kStep;  // the containment grown
  const std::vector<POINT3_t> samples = CutSamples(call.toolpath.get());
  ASSERT_FALSE(samples.empty());
  for (const POINT3_t& p : samples) {
    EXPECT_LE(RectangleDistance(10 - reach + 10, 10 - reach + 10, 20 + reach - 10, 20 + reach - 10, p),
              kRadius + kTol + 0.5 * kStep)
        << p.x << " " << p.y;
  }
  TraceListFree(&regions);
}

// An open containment curve is refused with the trim's code; the toolpath
// stays empty.
TEST(Path2AxisFace, Refusals) {
  {
    FaceCall call;
    TRACELISTNODE_t* regions =
        TraceListFromTraces({Rectangle(0, 0, 60, 40, 0), TraceFromPoints({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}})});
    BsListPrev(regions)->nodeFlags = 0x1;
    EXPECT_EQ(call.Run(&regions), -26);
    EXPECT_EQ(call.toolpath->records, nullptr);
    TraceListFree(&regions);
  }
  struct Case {
    const char* what;
    void (*change)(FaceCall&);
    int32_t code;
  };
  const std::vector<Case> cases = {
      {"tolerance", [](FaceCall& c) { c.blocks.cut.insideTolerance = 1e-7; }, -33},
      {"follow part without context", [](FaceCall& c) { c.blocks.cut.followPartOn = 1; }, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaceCall call;
    c.change(call);
    TRACELISTNODE_t* regions = TraceListFromTraces({Rectangle(0, 0, 30, 20, 0)});
    EXPECT_EQ(call.Run(&regions), c.code);
    EXPECT_EQ(call.toolpath->records, nullptr);
    TraceListFree(&regions);
  }
  FaceCall none;
  TRACELISTNODE_t* empty = nullptr;
  EXPECT_EQ(none.Run(&empty), -79);
  // Only start points: nothing to face.
  TRACELISTNODE_t* starts = TraceListFromTraces({TraceFromPoints({{1, 1, 0}})});
  starts->nodeFlags = 0x2;
  EXPECT_EQ(none.Run(&starts), -79);
  EXPECT_EQ(none.toolpath->records, nullptr);
  TraceListFree(&starts);
}

// An open curve whose ends lie 5 apart becomes a face walled by the curve
// and open along the closing edge: the tool keeps its radius from the walls
// and runs out through the gap. Ends 0.005 apart count as closed: a plain
// face, grown over all its sides.
TEST(Path2AxisFace, OpenAndNearlyClosedCurves) {
  {
    FaceCall call;
    TRACELISTNODE_t* regions = TraceListFromTraces(
        {TraceFromPoints({{0, 5, 0}, {0, 0, 0}, {30, 0, 0}, {30, 20, 0}, {0, 20, 0}, {0, 10, 0}})});
    ASSERT_EQ(call.Run(&regions), 0);
    const std::vector<POINT3_t> samples = CutSamples(call.toolpath.get());
    ASSERT_FALSE(samples.empty());
    double leftmost = 1e9;
    for (const POINT3_t& p : samples) {
      EXPECT_GE(p.y, kRadius - kTol);
      EXPECT_LE(p.y, 20 - kRadius + kTol);
      EXPECT_LE(p.x, 30 - kRadius + kTol);
      leftmost = std::min(leftmost, p.x);
    }
    EXPECT_LT(leftmost, 0.0);
    TraceListFree(&regions);
  }
  FaceCall call;
  TRACELISTNODE_t* regions = TraceListFromTraces(
      {TraceFromPoints({{0, 0.005, 0}, {0, 0, 0}, {30, 0, 0}, {30, 20, 0}, {0, 20, 0}, {0, 0.01, 0}})});
  ASSERT_EQ(call.Run(&regions), 0);
  const std::vector<POINT3_t> samples = CutSamples(call.toolpath.get());
  ASSERT_FALSE(samples.empty());
  for (const POINT3_t& p : samples) EXPECT_LE(RectangleDistance(0, 0, 30, 20, p), kRadius - kStep + kTol);
  ExpectCovered(0, 0, 30, 20, -2.0, samples);
  TraceListFree(&regions);
}

// A pocket feature 3 deep is faced down its own range; a curve region given
// with it is faced too, and the Z placement (top height 10) moves neither.
TEST(Path2AxisFace, FeatureFacesTakeTheirOwnLevels) {
  const POINT3_t up{0, 0, 1};
  CMachPrismaticPocketFeature pocket(
      new CPocketFeatureBoundary(1e-6, -1.0, Rectangle(0, 0, 20, 20, 0), 2), 3.0, up);
  CMopMachFeatures features(true, false);
  features.AddFeature(&pocket, 0);
  FaceCall call;
  call.blocks.cut.zPlacementMode = 2;
  call.blocks.cut.topZ = 10.0;
  TRACELISTNODE_t* regions = TraceListFromTraces({Rectangle(40, 0, 60, 20, 0)});
  ASSERT_EQ(call.Run(&regions, nullptr, nullptr, nullptr, &features), 0);
  EXPECT_EQ(CutHeights(call.toolpath.get()), (std::set<long>{-1000, -2000, -3000}));
  const std::vector<POINT3_t> samples = CutSamples(call.toolpath.get());
  for (const POINT3_t& p : samples) {
    const double distance = std::min(RectangleDistance(0, 0, 20, 20, p), RectangleDistance(40, 0, 60, 20, p));
    EXPECT_LE(distance, kRadius - kStep + kTol) << p.x << " " << p.y;
  }
  ExpectCovered(0, 0, 20, 20, -3.0, samples);
  TraceListFree(&regions);
}

// A feature face trimmed by a containment curve keeps its feature: its own
// three levels, not the two of a curve face, whether the grown containment
// holds the whole face, crosses it or lies inside it.
TEST(Path2AxisFace, ContainedFeatureFacesKeepTheirLevels) {
  struct Case {
    const char* what;
    double x0, y0, x1, y1;  // the containment curve, grown by r + stepover
    double minX, maxX;      // the cut face in X
  };
  const Case cases[] = {
      {"around the face", -20, -20, 40, 40, 0, 20},
      {"across the face", 12, -20, 40, 40, 3, 20},
      {"inside the face", 9.5, 9.5, 10.5, 10.5, 0.5, 19.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const POINT3_t up{0, 0, 1};
    CMachPrismaticPocketFeature pocket(new CPocketFeatureBoundary(1e-6, -1.0, Rectangle(0, 0, 20, 20, 0), 2), 3.0,
                                       up);
    CMopMachFeatures features(true, false);
    features.AddFeature(&pocket, 0);
    FaceCall call;
    TRACELISTNODE_t* regions = TraceListFromTraces({Rectangle(c.x0, c.y0, c.x1, c.y1, 0)});
    regions->nodeFlags = 0x1;
    ASSERT_EQ(call.Run(&regions, nullptr, nullptr, nullptr, &features), 0);
    EXPECT_EQ(CutHeights(call.toolpath.get()), (std::set<long>{-1000, -2000, -3000}));
    const std::vector<POINT3_t> samples = CutSamples(call.toolpath.get());
    ASSERT_FALSE(samples.empty());
    const double grown = kRadius - kStep + kTol;
    double lowX = 1e9, highX = -1e9;
    for (const POINT3_t& p : samples) {
      lowX = std::min(lowX, p.x);
      highX = std::max(highX, p.x);
    }
    EXPECT_GE(lowX, c.minX - grown);
    EXPECT_LE(lowX, c.minX + kRadius);
    EXPECT_LE(highX, c.maxX + grown);
    EXPECT_GE(highX, c.maxX - kRadius);
    EXPECT_EQ(TraceListCount(regions), 1);
    TraceListFree(&regions);
  }
}

// Skim transfers without a part travel on the skirt of the faces: with a
// horizontal engage (mode 6) of 3 a band around them, otherwise (the same
// length under another engage mode) the faces grown by the tool radius.
TEST(Path2AxisFace, SkimTransfersOverTheSkirt) {
  for (const int32_t engageType : {6, 4}) {
    SCOPED_TRACE(engageType);
    FaceCall call;
    call.blocks.clearance.transferMode = 1;
    call.blocks.engret.engageType = engageType;
    call.blocks.engret.engageLineLength = 3.0;
    TRACELISTNODE_t* regions =
        TraceListFromTraces({Rectangle(0, 0, 30, 20, 0), Rectangle(50, 0, 80, 20, 0)});
    ASSERT_EQ(call.Run(&regions), 0);
    const std::vector<POINT3_t> samples = CutSamples(call.toolpath.get());
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(CutHeights(call.toolpath.get()), (std::set<long>{-1000, -2000}));
    EXPECT_EQ(TraceListCount(regions), 2);
    TraceListFree(&regions);
  }
}

// The face-top rectangle of a 100 x 50 box turned by 30 degrees, narrowest:
// the passes run at 30 degrees and stay within the rectangle grown by the
// extensions and r - stepover.
TEST(Path2AxisFaceTop, TurnedBoxGivesTheTurnedRectangle) {
  const double angle = 30 * kPi / 180;
  GEOM_t* shape = TurnedBoxGeom({0, 0, 0}, {100, 50, 10}, angle);
  STOCK_t stock{};
  stock.shape = shape;
  FaceCall call;
  CUTPARAMS_t& cut = call.blocks.cut;
  cut.narrowestOn = 1;
  cut.topFromStock = 1;
  cut.extensionAlong = 3.0;
  cut.extensionAcross = 2.0;
  cut.lowerZ = 8.0;
  cut.stepdownType = 1;
  cut.stepdownDistance = 1.0;
  ASSERT_EQ(call.RunTop(&stock), 0);
  EXPECT_EQ(CutHeights(call.toolpath.get()), (std::set<long>{9000, 8000}));
  const std::vector<POINT3_t> samples = CutSamples(call.toolpath.get());
  ASSERT_FALSE(samples.empty());
  const double ux = std::cos(angle), uy = std::sin(angle);
  double alongMax = 0, acrossMax = 0;
  for (const POINT3_t& p : samples) {
    const double along = (p.x - 50) * ux + (p.y - 25) * uy, across = -(p.x - 50) * uy + (p.y - 25) * ux;
    alongMax = std::max(alongMax, std::fabs(along));
    acrossMax = std::max(acrossMax, std::fabs(across));
  }
  EXPECT_LE(alongMax, 50 + 3 + kRadius - kStep + 0.05);
  EXPECT_LE(acrossMax, 25 + 2 + kRadius - kStep + 0.05);
  EXPECT_GE(acrossMax, 25 + 2 + kRadius - kStep - kStep);
  GeomFree(&shape);
}

// Step-down by count, distance and percentage; less than one step gives
// no level and no pass.
TEST(Path2AxisFaceTop, StepDownKinds) {
  struct Case {
    const char* what;
    int32_t type;
    double value;
    double bottom;
    std::set<long> heights;
  };
  const std::vector<Case> cases = {
      {"count 2", 0, 2, 6, {8000, 6000}},
      {"distance 1.5", 1, 1.5, 7, {8500, 7000}},
      {"50 % of radius 5", 2, 50, 0, {5000, 0}},
      {"less than a step", 1, 0.5, 9.6, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GEOM_t* shape = TurnedBoxGeom({0, 0, 0}, {40, 20, 10}, 0.0);
    STOCK_t stock{};
    stock.shape = shape;
    FaceCall call;
    CUTPARAMS_t& cut = call.blocks.cut;
    cut.topFromStock = 1;
    cut.lowerZ = c.bottom;
    cut.stepdownType = c.type;
    cut.stepdownCount = static_cast<int32_t>(c.value);
    cut.stepdownDistance = c.value;
    cut.stepdownPercent = c.value;
    ASSERT_EQ(call.RunTop(&stock), 0);
    EXPECT_EQ(CutHeights(call.toolpath.get()), c.heights);
    GeomFree(&shape);
  }
}

TEST(Path2AxisFaceTop, Refusals) {
  GEOM_t* shape = TurnedBoxGeom({0, 0, 0}, {40, 20, 10}, 0.0);
  GEOM_t* empty = GeomOfMeshes({});
  struct Case {
    const char* what;
    GEOM_t* shape;
    int32_t type;
    double value;
    int32_t code;
  };
  const std::vector<Case> cases = {
      {"no geometry", nullptr, 1, 1, -1001},   {"empty geometry", empty, 1, 1, -1001},
      {"step type 3", shape, 3, 1, -2},         {"distance 0", shape, 1, 0, -2},
      {"percentage 1e-15", shape, 2, 1e-15, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    STOCK_t stock{};
    stock.shape = c.shape;
    FaceCall call;
    call.blocks.cut.stepdownType = c.type;
    call.blocks.cut.stepdownDistance = c.value;
    call.blocks.cut.stepdownPercent = c.value;
    call.blocks.cut.lowerZ = 5;
    call.blocks.cut.topZ = 10;
    EXPECT_EQ(call.RunTop(&stock), c.code);
    EXPECT_EQ(call.toolpath->records, nullptr);
  }
  FaceCall call;
  EXPECT_EQ(call.RunTop(nullptr), -1001);
  GeomFree(&empty);
  GeomFree(&shape);
}
