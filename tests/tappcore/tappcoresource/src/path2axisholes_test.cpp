// Hole pocketing, hole profiling and thread milling: the helices and spirals
// against their attribute records, containment in the hole, the
// write-backs, the pass counts and senses of threads, and the bad input.
#include "path2axisholes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "cls.h"
#include "cls_fixture.h"
#include "clsappend.h"
#include "clsgrammar.h"
#include "machholefeature.h"
#include "mopmachfeatures.h"
#include "mtool_fixture.h"
#include "progress_monitor_fixture.h"
#include "toolpath_walk_fixture.h"
#include "tracebuild.h"
#include "trace_fixture.h"

namespace {

constexpr double kTol = 0.01;
constexpr double kClearance = 30.0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr POINT3_t kUp{0, 0, 1};

TRACE_t* Circle(double x, double y, double z, double radius) {
  const POINT3_t centre{x, y, z};
  const POINT3_t towards{1, 0, 0};
  TRACE_t* circle = nullptr;
  EXPECT_EQ(TraceCreateCircle(&centre, radius, &towards, &kUp, &circle), 0);
  return circle;
}

// The blocks of a driver call with the settings of the acceptance hole: a
// diameter of 10, 5 levels over a depth of 10, helix diameter 6, ramp 5
// degrees, stepover 1.
struct Blocks {
  CUTPARAMS_t cut{};
  ENGRETPARAMS_t engret{};
  CLEARANCEPARAMS_t clearance{};
  Blocks() {
    cut.insideTolerance = kTol;
    cut.outsideTolerance = kTol;
    cut.stepType = 1;
    cut.stepDistance = 1.0;
    cut.stepdownType = 0;
    cut.stepdownCount = 5;
    cut.depth = 10.0;
    cut.holeDiameter = 10.0;
    cut.diameterFromGeometry = 1;
    engret.rampAngle = 5.0;
    engret.helixDiameter = 6.0;
    clearance.mode = 3;
    clearance.absoluteZ = kClearance;
  }
  void Thread() {
    cut.threadDiameter = 10.0;
    cut.threadTurns = 1;
    cut.explicitPitchOn = 1;
    cut.threadPitch = 1.5;
    cut.depth = 10.0;
    engret.leadClearance = 0.5;
  }
};

// A helix or spiral section of a toolpath as its records describe it: the
// points from the position before TEXT START to the last one before TEXT END.
struct Section {
  std::u16string name;
  double lead = 0;
  double total = 0;
  POINT3_t centre{};
  POINT3_t axis{};
  double radius = 0;
  std::vector<POINT3_t> points;
  POINT3_t after{kNaN, kNaN, kNaN};  // the GOTO right after TEXT END
};

std::vector<Section> Sections(const CLS_t* toolpath) {
  std::vector<Section> sections;
  POINT3_t last{kNaN, kNaN, kNaN};
  bool inside = false;
  bool awaitAfter = false;
  for (CLSToolOp_t* record : RingNodes(toolpath->records)) {
    if (record->type == CLS_TEXT) {
      const auto* text = static_cast<const CLSTEXT_t*>(record->payload);
      const std::u16string_view keyword = ClsFieldText(text->keyword);
      const std::u16string_view params = ClsFieldText(text->params);
      if ((keyword == u"HELIX" || keyword == u"SPIRAL") && params == u"START") {
        sections.push_back({});
        sections.back().name = keyword;
        sections.back().points.push_back(last);
        inside = true;
      } else if ((keyword == u"HELIX" || keyword == u"SPIRAL") && params == u"END") {
        inside = false;
        awaitAfter = true;
      }
      continue;
    }
    if (inside && (record->type == CLS_HELIX || record->type == CLS_SPIRAL)) {
      const auto* helix = static_cast<const CLSHELIX_t*>(record->payload);
      sections.back().lead = helix->lead;
      sections.back().total = helix->total;
    }
    if (inside && (record->type == CLS_HPARMS || record->type == CLS_SPARMS)) {
      const auto* arc = static_cast<const CLSCIRCLE_t*>(record->payload);
      sections.back().centre = arc->centre;
      sections.back().axis = arc->axis;
      sections.back().radius = arc->radius;
    }
    if (ClsIsPositionRecord(record)) {
      last = *ClsPositionPoint(record);
      if (inside) sections.back().points.push_back(last);
      if (awaitAfter) {
        sections.back().after = last;
        awaitAfter = false;
      }
    }
  }
  return sections;
}

// How far the points of a helix section stray from the helix of its
// records: radius and centre of the HPARMS record, turning about its axis
// (a turn against it counts as an error of its own size), the height
// linear in the angle with the record's pitch. The turns times the pitch
// must give the drop, and the drop the record's total.
double HelixFitError(const Section& s) {
  double error = 0.0;
  double angle = 0.0;
  const std::vector<POINT3_t>& p = s.points;
  for (size_t i = 0; i < p.size(); ++i) {
    error = std::max(error, std::fabs(std::hypot(p[i].x - s.centre.x, p[i].y - s.centre.y) - s.radius));
    if (i == 0) continue;
    const double ax = p[i - 1].x - s.centre.x, ay = p[i - 1].y - s.centre.y;
    const double bx = p[i].x - s.centre.x, by = p[i].y - s.centre.y;
    const double step = std::atan2(ax * by - ay * bx, ax * bx + ay * by) * (s.axis.z >= 0 ? 1.0 : -1.0);
    if (step < 0) error = std::max(error, -step * s.radius);
    angle += step;
    const double along = s.lead * angle / (2 * M_PI);
    const double drop = p[i].z - p[0].z;
    error = std::max(error, std::fabs(std::fabs(drop) - along));
  }
  const double drop = std::fabs(p.back().z - p.front().z);
  error = std::max(error, std::fabs(angle / (2 * M_PI) * s.lead - drop));
  error = std::max(error, std::fabs(s.total - drop));
  return error;
}

double MaxRadius(const CLS_t* toolpath, double x, double y) {
  double largest = 0.0;
  for (const WalkedPoint& walked : WalkPositions(toolpath)) {
    largest = std::max(largest, std::hypot(walked.point.x - x, walked.point.y - y));
  }
  return largest;
}

int32_t CountTexts(const CLS_t* toolpath) {
  int32_t count = 0;
  for (CLSToolOp_t* record : RingNodes(toolpath->records)) {
    const bool attribute = record->type == CLS_HELIX || record->type == CLS_SPIRAL || record->type == CLS_HPARMS ||
                           record->type == CLS_SPARMS || record->type == CLS_TEXT;
    if (attribute) ++count;
  }
  return count;
}

std::vector<POINT3_t> Distinct(const CLS_t* toolpath) {
  std::vector<POINT3_t> points;
  for (const WalkedPoint& walked : WalkPositions(toolpath)) {
    if (!points.empty() && MathDistance(points.back(), walked.point) <= 1e-9) continue;
    points.push_back(walked.point);
  }
  return points;
}

MillHolder FlatMill(double diameter) { return MillHolder(MillSpec{MILL_FLAT, diameter, 0, 15, 40, 0, 15}); }

// A hole feature of the radius and depth with its top centre at (x, y, 0),
// owned with its link set.
struct HoleFeature {
  std::unique_ptr<CMachHoleFeature> hole;
  CMopMachFeatures features;
  HoleFeature(double x, double y, double radius, double depth)
      : hole(std::make_unique<CMachHoleFeature>(POINT3_t{x, y, 0}, POINT3_t{0, 0, 1}, radius, depth)) {
    features.AddFeature(hole.get(), 0);
  }
};

}  // namespace

// The helix and spiral of every kind of hole fit their records, no tool
// centre leaves the hole, and the helix diameter comes down to the pocket
// width (hole diameter less the tool diameter).
TEST(Path2AxisHoles, PocketingFitsItsRecordsAndStaysInTheHole) {
  struct Case {
    const char* what;
    double toolDiameter;
    std::vector<TRACE_t*> curves;  // empty: the hole feature
    double holeDiameter;           // of the hole cut
    POINT3_t centre;
  };
  const double side = 5.0;
  const double square = 2 * std::sqrt(side * side / M_PI);
  const std::vector<Case> cases = {
      {"circle", 6, {Circle(10, 20, 0, 5)}, 10, {10, 20, 0}},
      {"wide circle", 6, {Circle(10, 20, 0, 8)}, 16, {10, 20, 0}},
      {"arc", 6, {TraceFromPoints({{15, 0, 0}, {10, 5, 0}, {5, 0, 0}}, {0, TRACEVTX_ARC_INTERIOR, 0})}, 10, {10, 0, 0}},
      {"square", 2, {TraceFromPoints({{0, 0, 0}, {side, 0, 0}, {side, side, 0}, {0, side, 0}, {0, 0, 0}})}, square,
       {side / 2, side / 2, 0}},
      {"point", 6, {TraceFromPoints({{-4, 3, 0}})}, 10, {-4, 3, 0}},
      {"hole feature", 6, {}, 10, {30, -5, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Blocks b;
    MillHolder mill = FlatMill(c.toolDiameter);
    TraceListPtr curves(c.curves.empty() ? nullptr : TraceListFromTraces(c.curves));
    HoleFeature feature(30, -5, 5, 10);
    ToolpathPtr toolpath = NewToolpath();
    ASSERT_EQ(Path2AxisHolePocketing(nullptr, nullptr, nullptr, nullptr, mill.get(), &b.cut, &b.engret, &b.clearance,
                                     nullptr, curves.get(), c.curves.empty() ? &feature.features : nullptr,
                                     toolpath.get()),
              0);
    const double width = c.holeDiameter - c.toolDiameter;
    EXPECT_NEAR(b.engret.helixDiameter, std::min(6.0, width), 1e-9);
    const std::vector<Section> sections = Sections(toolpath.get());
    int32_t helices = 0, spirals = 0;
    for (const Section& s : sections) {
      ExpectPointNear({s.centre.x, s.centre.y, 0}, c.centre, 1e-6, "centre");
      EXPECT_EQ(s.axis.z, 1.0);
      if (s.name == u"HELIX") {
        ++helices;
        EXPECT_NEAR(s.radius, b.engret.helixDiameter / 2, 1e-12);
        EXPECT_LE(HelixFitError(s), kTol);
        ExpectPointNear(s.after, s.points.back(), 0, "GOTO after the section");
      } else {
        ++spirals;
        EXPECT_NEAR(s.radius, width / 2, 1e-12);
        EXPECT_NEAR(std::hypot(s.points.back().x - s.centre.x, s.points.back().y - s.centre.y), width / 2, 1e-9);
        EXPECT_NEAR(s.total, (width - b.engret.helixDiameter) / 2, 1e-12);
      }
    }
    EXPECT_EQ(helices, 5);
    EXPECT_EQ(spirals, width - b.engret.helixDiameter > 1e-6 ? 5 : 0);
    EXPECT_LE(MaxRadius(toolpath.get(), c.centre.x, c.centre.y), width / 2 + 1e-9);
  }
}

// Option 0 writes no attribute records and the same moves.
TEST(Path2AxisHoles, OptionZeroWritesTheSamePassesWithoutRecords) {
  std::vector<POINT3_t> moves[2];
  int32_t records[2] = {};
  for (const uint32_t option : {0u, 1u}) {
    Blocks b;
    CutParamsSetOption0(&b.cut, option);
    MillHolder mill = FlatMill(6);
    TraceListPtr curves(TraceListFromTraces({Circle(0, 0, 0, 8)}));
    ToolpathPtr toolpath = NewToolpath();
    ASSERT_EQ(Path2AxisHolePocketing(nullptr, nullptr, nullptr, nullptr, mill.get(), &b.cut, &b.engret, &b.clearance,
                                     nullptr, curves.get(), nullptr, toolpath.get()),
              0);
    moves[option] = Distinct(toolpath.get());
    records[option] = CountTexts(toolpath.get());
  }
  EXPECT_EQ(records[1], 0);
  EXPECT_EQ(records[0], 5 * 2 * 4);  // a helix and a spiral a level, four records each
  ASSERT_EQ(moves[0].size(), moves[1].size());
  for (size_t i = 0; i < moves[0].size(); ++i) ExpectPointNear(moves[0][i], moves[1][i], 0, "move");
}

// Hole profiling: one helix of radius pocket width / 2 down to the bottom,
// then the full circle there, in the direction of the cut mode.
TEST(Path2AxisHoles, ProfilingRunsOneHelixAlongTheWall) {
  for (const int32_t cutMode : {0, 1}) {
    SCOPED_TRACE(cutMode);
    Blocks b;
    b.cut.cutMethod = cutMode;
    b.cut.diameterFromGeometry = 0;
    b.cut.holeDiameter = 16;
    MillHolder mill = FlatMill(6);
    TraceListPtr curves(TraceListFromTraces({TraceFromPoints({{5, 5, 2}})}));
    ToolpathPtr toolpath = NewToolpath();
    ASSERT_EQ(Path2AxisHoleProfiling(nullptr, nullptr, nullptr, nullptr, mill.get(), &b.cut, &b.engret, &b.clearance,
                                     nullptr, curves.get(), nullptr, toolpath.get()),
              0);
    EXPECT_EQ(b.engret.helixDiameter, 6.0);
    const std::vector<Section> sections = Sections(toolpath.get());
    ASSERT_EQ(sections.size(), 1u);
    const Section& s = sections[0];
    EXPECT_NEAR(s.radius, 5.0, 1e-12);
    EXPECT_EQ(s.axis.z, cutMode == 0 ? 1.0 : -1.0);
    EXPECT_LE(HelixFitError(s), kTol);
    EXPECT_NEAR(s.points.front().z, 2.0, 1e-9);
    EXPECT_NEAR(s.points.back().z, -8.0, 1e-9);
    EXPECT_LE(MaxRadius(toolpath.get(), 5, 5), 5.0 + 1e-9);
  }
}

// The M10 thread: pitch 1.5 cuts a depth of 10 to 9 (in the caller's
// block) and the tool centre runs at radius 2; radial percentages of 30
// and 25 both give 4 passes, the last on the tool-centre radius.
TEST(Path2AxisHoles, ThreadDepthRadiusAndRadialPasses) {
  struct Case {
    const char* what;
    int32_t radialPasses;
    int32_t stepType;
    double percent;
    int32_t count;
    size_t passes;
  };
  const std::vector<Case> cases = {
      {"one pass", 0, 0, 0, 0, 1},    {"30 percent", 1, 4, 30, 0, 4}, {"25 percent", 1, 4, 25, 0, 4},
      {"count 3", 1, 0, 0, 3, 3},     {"other type", 1, 7, 0, 9, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Blocks b;
    b.Thread();
    b.cut.radialPassesOn = c.radialPasses;
    b.cut.radialStepType = c.stepType;
    b.cut.radialPercent = c.percent;
    b.cut.radialPassCount = c.count;
    b.cut.radialDepth = 0.8;
    MillHolder mill = FlatMill(6);
    TraceListPtr curves(TraceListFromTraces({Circle(0, 0, 0, 5)}));
    ToolpathPtr toolpath = NewToolpath();
    ASSERT_EQ(Path2AxisThreadMilling(nullptr, nullptr, nullptr, nullptr, mill.get(), &b.cut, &b.engret, &b.clearance,
                                     curves.get(), nullptr, toolpath.get()),
              0);
    EXPECT_EQ(b.cut.depth, 9.0);
    const std::vector<Section> sections = Sections(toolpath.get());
    ASSERT_EQ(sections.size(), c.passes);
    const double step = c.passes > 1 ? 0.8 / c.passes : 0.0;
    for (size_t i = 0; i < sections.size(); ++i) {
      const Section& s = sections[i];
      EXPECT_NEAR(s.radius, 2.0 - (c.passes - 1 - i) * step, 1e-12);
      EXPECT_NEAR(s.lead, 1.5, 1e-12);
      EXPECT_NEAR(s.total, 9.0, 1e-9);
      EXPECT_LE(HelixFitError(s), kTol);
    }
    // The lead arcs keep the lead clearance inside the last pass.
    EXPECT_NEAR(b.engret.engageArcRadius, 1.5, 1e-12);
    EXPECT_NEAR(b.engret.retractArcRadius, 1.5, 1e-12);
    EXPECT_LE(MaxRadius(toolpath.get(), 0, 0), 2.0 + 1e-9);
  }
}

// The sense of a thread helix: with hand 0 and cut mode 0 an internal helix
// climbs from the bottom, with cut mode 1 it runs down; external threads go
// the other way. External threads run outside the thread diameter.
TEST(Path2AxisHoles, ThreadHandCutModeAndSide) {
  struct Case {
    int32_t side;
    int32_t hand;
    int32_t cutMode;
    bool climbs;
  };
  const std::vector<Case> cases = {{0, 0, 0, true},  {0, 0, 1, false}, {0, 1, 1, true},  {0, 1, 0, false},
                                   {1, 0, 0, false}, {1, 0, 1, true},  {1, 1, 1, false}, {1, 1, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "side " << c.side << " hand " << c.hand << " mode " << c.cutMode);
    Blocks b;
    b.Thread();
    b.cut.threadSide = c.side;
    b.cut.threadHand = c.hand;
    b.cut.cutMethod = c.cutMode;
    b.cut.depth = 9.0;
    MillHolder mill = FlatMill(6);
    TraceListPtr curves(TraceListFromTraces({Circle(0, 0, 0, 5)}));
    ToolpathPtr toolpath = NewToolpath();
    ASSERT_EQ(Path2AxisThreadMilling(nullptr, nullptr, nullptr, nullptr, mill.get(), &b.cut, &b.engret, &b.clearance,
                                     curves.get(), nullptr, toolpath.get()),
              0);
    const std::vector<Section> sections = Sections(toolpath.get());
    ASSERT_EQ(sections.size(), 1u);
    const Section& s = sections[0];
    EXPECT_NEAR(s.radius, c.side == 0 ? 2.0 : 8.0, 1e-12);
    EXPECT_LE(HelixFitError(s), kTol);
    EXPECT_EQ(s.points.back().z > s.points.front().z, c.climbs);
    EXPECT_NEAR(std::fabs(s.points.back().z - s.points.front().z), 9.0, 1e-9);
    // Hand 0 hands the builder a clockwise helix; climbing reverses it.
    const bool clockwiseDown = c.hand == 0;
    EXPECT_EQ(s.axis.z < 0, clockwiseDown != c.climbs);
  }
}

// Bad input gives its code, leaves the toolpath empty and the thread's
// write-backs undone; only a lowered helix diameter stays.
TEST(Path2AxisHoles, BadInputCodes) {
  struct Case {
    const char* what;
    int32_t driver;  // 0 pocketing, 1 profiling, 2 threads
    void (*change)(Blocks*);
    int32_t code;
  };
  const std::vector<Case> cases = {
      {"tolerances", 0, [](Blocks* b) { b->cut.insideTolerance = b->cut.outsideTolerance = 1e-7; }, -33},
      {"tolerance not finite", 2, [](Blocks* b) { b->cut.outsideTolerance = kNaN; }, -33},
      {"hole not larger than the tool", 0,
       [](Blocks* b) {
         b->cut.diameterFromGeometry = 0;
         b->cut.holeDiameter = 6;
       },
       -36},
      {"zero step value", 0, [](Blocks* b) { b->cut.stepDistance = 0; }, -61},
      {"step-down distance", 0,
       [](Blocks* b) {
         b->cut.stepdownType = 1;
         b->cut.stepdownDistance = 1e-15;
       },
       -2},
      {"step-down type", 0, [](Blocks* b) { b->cut.stepdownType = 3; }, -2},
      {"negative level count", 0, [](Blocks* b) { b->cut.stepdownCount = -1; }, -2},
      {"huge level count", 0, [](Blocks* b) { b->cut.stepdownCount = 1000000000; }, -61},
      {"tiny step-down", 0,
       [](Blocks* b) {
         b->cut.stepdownType = 2;
         b->cut.stepdownPercent = 1e-10;
       },
       -61},
      {"no depth", 1, [](Blocks* b) { b->cut.depth = 0; }, -37},
      {"ramp angle 0", 0, [](Blocks* b) { b->engret.rampAngle = 0; }, -38},
      {"ramp angle 90.5", 1, [](Blocks* b) { b->engret.rampAngle = 90.5; }, -38},
      {"ramp angle NaN", 0, [](Blocks* b) { b->engret.rampAngle = kNaN; }, -38},
      {"pitch 0", 0, [](Blocks* b) { b->engret.pitchMode = 1; }, -38},
      {"thread not larger than the tool", 2, [](Blocks* b) { b->cut.threadDiameter = 6; }, -36},
      {"no turn", 2,
       [](Blocks* b) {
         b->cut.explicitPitchOn = 0;
         b->cut.threadTurns = 0;
       },
       -36},
      // The first radial pass would lie on the far side of the axis.
      {"pass through the axis", 2,
       [](Blocks* b) {
         b->cut.radialPassesOn = 1;
         b->cut.radialPassCount = 2;
         b->cut.radialDepth = 4;
       },
       -36},
      {"percentage 0", 2,
       [](Blocks* b) {
         b->cut.radialPassesOn = 1;
         b->cut.radialStepType = 4;
       },
       -61},
      {"pass count beyond the bound", 2,
       [](Blocks* b) {
         b->cut.radialPassesOn = 1;
         b->cut.radialPassCount = 200000;
       },
       -61},
      {"pitch above the depth", 2, [](Blocks* b) { b->cut.threadPitch = 12; }, -37},
      {"thread pitch 0", 2, [](Blocks* b) { b->cut.threadPitch = 0; }, -38},
      {"missing block", 2, [](Blocks* b) { b->cut.stamp = -1; }, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Blocks b;
    if (c.driver == 2) b.Thread();
    c.change(&b);
    const bool missing = b.cut.stamp == -1;
    const CUTPARAMS_t before = b.cut;
    MillHolder mill = FlatMill(6);
    TraceListPtr curves(TraceListFromTraces({Circle(0, 0, 0, 5)}));
    ToolpathPtr toolpath = NewToolpath();
    const POINT3_t at{0, 0, 0};
    ASSERT_EQ(ClsAppendGoto(&at, nullptr, toolpath.get()), 0);
    int32_t rc = 0;
    if (c.driver == 0) {
      rc = Path2AxisHolePocketing(nullptr, nullptr, nullptr, nullptr, mill.get(), &b.cut, &b.engret, &b.clearance,
                                  nullptr, curves.get(), nullptr, toolpath.get());
    } else if (c.driver == 1) {
      rc = Path2AxisHoleProfiling(nullptr, nullptr, nullptr, nullptr, mill.get(), &b.cut, &b.engret, &b.clearance,
                                  nullptr, curves.get(), nullptr, toolpath.get());
    } else {
      rc = Path2AxisThreadMilling(nullptr, nullptr, nullptr, nullptr, mill.get(), missing ? nullptr : &b.cut,
                                  &b.engret, &b.clearance, curves.get(), nullptr, toolpath.get());
    }
    EXPECT_EQ(rc, c.code);
    EXPECT_EQ(toolpath->records, nullptr);
    EXPECT_EQ(std::memcmp(&before, &b.cut, sizeof(CUTPARAMS_t)), 0);
  }
}

// No curves and no features is -2; features without a hole region -1; a
// curve without vertices gives no region (-63); a hole too small for the
// tool is skipped, not an error.
TEST(Path2AxisHoles, RegionsAndSkippedHoles) {
  Blocks b;
  MillHolder mill = FlatMill(6);
  ToolpathPtr toolpath = NewToolpath();
  EXPECT_EQ(Path2AxisHolePocketing(nullptr, nullptr, nullptr, nullptr, mill.get(), &b.cut, &b.engret, &b.clearance,
                                   nullptr, nullptr, nullptr, toolpath.get()),
            -2);
  CMopMachFeatures empty;
  EXPECT_EQ(Path2AxisThreadMilling(nullptr, nullptr, nullptr, nullptr, mill.get(), &b.cut, &b.engret, &b.clearance,
                                   nullptr, &empty, toolpath.get()),
            -2);
  // A boss that is no cylinder is no thread region.
  CMachBossFeature boss(TraceFromPoints({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 0, 0}}), 5, {0, 0, 1});
  CMopMachFeatures features;
  features.AddFeature(&boss, 0);
  b.Thread();
  EXPECT_EQ(Path2AxisThreadMilling(nullptr, nullptr, nullptr, nullptr, mill.get(), &b.cut, &b.engret, &b.clearance,
                                   nullptr, &features, toolpath.get()),
            -1);

  // The Ø5 hole beside the Ø10 one is no wider than the Ø6 tool: only the
  // Ø10 hole is cut, and it alone lowers the helix diameter.
  Blocks p;
  TraceListPtr curves(TraceListFromTraces({Circle(0, 0, 0, 2.5), Circle(20, 0, 0, 5)}));
  ASSERT_EQ(Path2AxisHolePocketing(nullptr, nullptr, nullptr, nullptr, mill.get(), &p.cut, &p.engret, &p.clearance,
                                   nullptr, curves.get(), nullptr, toolpath.get()),
            0);
  EXPECT_NEAR(p.engret.helixDiameter, 4.0, 1e-9);
  for (const Section& s : Sections(toolpath.get())) EXPECT_NEAR(s.centre.x, 20.0, 1e-9);
}

// A monitor that says cancelled stops every driver with -20 and an empty
// toolpath.
TEST(Path2AxisHoles, CancelStopsTheDrivers) {
  for (const int32_t driver : {0, 1, 2}) {
    SCOPED_TRACE(driver);
    Blocks b;
    if (driver == 2) b.Thread();
    MillHolder mill = FlatMill(6);
    TraceListPtr curves(TraceListFromTraces({Circle(0, 0, 0, 5)}));
    ToolpathPtr toolpath = NewToolpath();
    FakeProgressMonitor monitor(1);
    int32_t rc = 0;
    if (driver == 0) {
      rc = Path2AxisHolePocketing(&monitor, nullptr, nullptr, nullptr, mill.get(), &b.cut, &b.engret, &b.clearance,
                                  nullptr, curves.get(), nullptr, toolpath.get());
    } else if (driver == 1) {
      rc = Path2AxisHoleProfiling(&monitor, nullptr, nullptr, nullptr, mill.get(), &b.cut, &b.engret, &b.clearance,
                                  nullptr, curves.get(), nullptr, toolpath.get());
    } else {
      rc = Path2AxisThreadMilling(&monitor, nullptr, nullptr, nullptr, mill.get(), &b.cut, &b.engret, &b.clearance,
                                  curves.get(), nullptr, toolpath.get());
    }
    EXPECT_EQ(rc, -20);
    EXPECT_EQ(toolpath->records, nullptr);
  }
}

// The hole settings were placed by the field rule one after the other (the
// Z placement mode is the one the V-carve placed before them).
TEST(Path2AxisHoles, SettingsSitWhereTheRulePutThem) {
  struct Block {
    std::vector<MOPPARAMFIELD_t> table;
    int32_t size;
    std::vector<std::string> names;  // in the order they were added
  };
  std::vector<Block> blocks = {
      {{std::begin(CUTPARAMS_t_FIELD_TABLE), std::end(CUTPARAMS_t_FIELD_TABLE)},
       1288,
       {"diameterFromGeometry", "holeDiameter", "featureTopOffset", "followPartOn", "radialPercent",
        "radialPassesOn", "radialStepType", "radialPassCount", "threadTurns", "threadDiameter", "threadStartAngle",
        "threadSide", "threadHand", "radialDepth", "explicitPitchOn", "threadPitch", "featureSectionDepth"}},
      {{std::begin(ENGRETPARAMS_t_FIELD_TABLE), std::end(ENGRETPARAMS_t_FIELD_TABLE)}, 992, {"leadClearance"}},
  };
  for (Block& block : blocks) {
    for (MOPPARAMFIELD_t& field : block.table) {
      for (const std::string& name : block.names) {
        if (name == field.name) field.kind = MOPFIELD_RESERVED;
      }
    }
    for (const std::string& name : block.names) {
      MOPPARAMFIELD_t* field = nullptr;
      for (MOPPARAMFIELD_t& f : block.table) {
        if (name == f.name) field = &f;
      }
      ASSERT_NE(field, nullptr) << name;
      EXPECT_EQ(MopParamsNextFreeOffset(block.table.data(), static_cast<int32_t>(block.table.size()), block.size,
                                        field->size),
                field->offset)
          << name;
      field->kind = field->size == 8 ? MOPFIELD_DOUBLE : MOPFIELD_INT32;
    }
  }
}

// A ramp angle of exactly 90 is one turn a level whose pitch is the drop;
// a given pitch is taken as it is (rounded to whole turns of the drop).
TEST(Path2AxisHoles, RampOfNinetyDegreesIsOneTurnALevel) {
  struct Case {
    const char* what;
    int32_t pitchMode;
    double rampAngle;
    double pitch;
    double expectedLead;
  };
  const std::vector<Case> cases = {{"ramp 90", 0, 90.0, 0.0, 2.0}, {"pitch 0.5", 1, 0.0, 0.5, 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Blocks b;
    b.engret.pitchMode = c.pitchMode;
    b.engret.rampAngle = c.rampAngle;
    b.engret.helixPitch = c.pitch;
    MillHolder mill = FlatMill(6);
    TraceListPtr curves(TraceListFromTraces({Circle(0, 0, 0, 5)}));
    ToolpathPtr toolpath = NewToolpath();
    ASSERT_EQ(Path2AxisHolePocketing(nullptr, nullptr, nullptr, nullptr, mill.get(), &b.cut, &b.engret, &b.clearance,
                                     nullptr, curves.get(), nullptr, toolpath.get()),
              0);
    const std::vector<Section> sections = Sections(toolpath.get());
    ASSERT_EQ(sections.size(), 5u);
    for (const Section& s : sections) {
      EXPECT_NEAR(s.lead, c.expectedLead, 1e-9);
      EXPECT_NEAR(s.total, 2.0, 1e-9);
      EXPECT_LE(HelixFitError(s), kTol);
    }
  }
}

// Feature threads: a hole feature is internal at its radius at the section
// depth, a cylindrical boss external over its height; the thread side of
// each is written into the caller's block, and the helix runs about the
// feature's axis at the tool-centre radius.
TEST(Path2AxisHoles, FeatureThreadsTakeTheirSideAndSize) {
  struct Case {
    const char* what;
    bool boss;
    int32_t side;
    double radius;  // of the tool centre
    double drop;
    POINT3_t centre;
  };
  const std::vector<Case> cases = {{"hole", false, 0, 5 - 3, 9, {30, -5, 0}}, {"boss", true, 1, 5 + 3, 9, {0, 0, 10}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Blocks b;
    b.Thread();
    b.cut.threadSide = c.boss ? 0 : 1;  // the features decide
    b.cut.depth = 9;
    MillHolder mill = FlatMill(6);
    HoleFeature hole(30, -5, 5, 12);
    CMachBossFeature boss(Circle(0, 0, 0, 5), 9, {0, 0, 1});
    CMopMachFeatures bossFeatures;
    bossFeatures.AddFeature(&boss, 0);
    ToolpathPtr toolpath = NewToolpath();
    ASSERT_EQ(Path2AxisThreadMilling(nullptr, nullptr, nullptr, nullptr, mill.get(), &b.cut, &b.engret, &b.clearance,
                                     nullptr, c.boss ? &bossFeatures : &hole.features, toolpath.get()),
              0);
    EXPECT_EQ(b.cut.threadSide, c.side);
    const std::vector<Section> sections = Sections(toolpath.get());
    ASSERT_EQ(sections.size(), 1u);
    const Section& s = sections[0];
    EXPECT_NEAR(s.radius, c.radius, 1e-9);
    ExpectPointNear({s.centre.x, s.centre.y, 0}, {c.centre.x, c.centre.y, 0}, 1e-9, "centre");
    EXPECT_NEAR(std::fabs(s.points.back().z - s.points.front().z), c.drop, 1e-9);
    EXPECT_LE(HelixFitError(s), kTol);
  }
}
