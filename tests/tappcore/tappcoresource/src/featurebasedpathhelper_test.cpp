#include "featurebasedpathhelper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "error.h"
#include "mopmachfeature.h"
#include "mopmachfeatures.h"
#include "mtool_fixture.h"
#include "tah.h"
#include "trace_fixture.h"
#include "tracemeasure.h"

namespace {

using Points = std::vector<POINT3_t>;
constexpr POINT3_t kUp{0, 0, 1};
const MillSpec kMill{MILL_FLAT, 6.0, 0.0, 20.0, 50.0, 0.0, 20.0};

Points Square(double x0, double y0, double x1, double y1, double z) {
  return {{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}, {x0, y0, z}};
}

CPocketFeatureBoundary* Loop(const Points& points, double height = -1.0) {
  return new CPocketFeatureBoundary(1e-6, height, TraceFromPoints(points), 2);
}

// A pocket 20 x 20 with its top at z, depth deep, and a 4 x 4 island of
// each height (0 or less: through the whole depth) standing on its floor.
CMachPrismaticPocketFeature* Pocket(double z, double depth, const std::vector<double>& islandHeights) {
  auto* pocket = new CMachPrismaticPocketFeature(Loop(Square(0, 0, 20, 20, z)), depth, kUp);
  double x = 2;
  for (const double h : islandHeights) {
    EXPECT_EQ(pocket->AddIsland(Loop(Square(x, 2, x + 4, 6, z - depth), h)), 0);
    x += 6;
  }
  return pocket;
}

// Steps: the top one 0 to -5 over 20 x 20, the lower one -5 to -8 over
// 10 x 10 with an island 1 high.
CMachSteppedPocketFeature* Stepped() {
  auto* upper = new CMachPrismaticPocketFeature(Loop(Square(0, 0, 20, 20, 0)), 5.0, kUp);
  auto* lower = new CMachPrismaticPocketFeature(Loop(Square(5, 5, 15, 15, -5)), 3.0, kUp);
  EXPECT_EQ(lower->AddIsland(Loop(Square(8, 8, 10, 10, -8), 1.0)), 0);
  EXPECT_TRUE(upper->AddChild(lower));
  return new CMachSteppedPocketFeature(upper);
}

CMachPlanarFaceFeature* Face() {
  auto* boundary = new CPlanarFaceFeatureBoundary(0.01, -1.0);
  BOUNDARYPIECE_t* piece = nullptr;
  EXPECT_EQ(BoundaryPieceCreate(TraceFromPoints(Square(30, 0, 50, 10, 2)), 2, &piece), 0);
  EXPECT_EQ(boundary->AddPiece(piece), 0);
  return new CMachPlanarFaceFeature(boundary, kUp);
}

CMachPrismaticSlotFeature* Slot() {
  auto* boundary = new CSlotFeatureBoundary(1e-6, -1.0, TraceFromPoints(Square(60, 0, 80, 4, 0)),
                                            BOUNDARYPIECE_DEFAULT_KIND);
  return new CMachPrismaticSlotFeature(&kUp, TraceFromPoints({{60, 2, 0}, {80, 2, 0}}), boundary, 4.0, 3.0, 0.0,
                                       false, false);
}

// A countersunk hole at (x, 0, 0): radius 6 at the top narrowing to 4 at
// depth 2, then straight down to 10.
CMachHoleFeature* CountersunkHole(double x) {
  // The profile is given where it lies: radius along X from the top point.
  TRACE_t* profile = TraceFromPoints({{x + 6, 0, 0}, {x + 4, 0, -2}, {x + 4, 0, -10}});
  const FRAME_t world{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  return new CMachHoleFeature(profile, world, {x, 0, 0});
}

CMachBossFeature* Boss() { return new CMachBossFeature(TraceFromPoints(Square(90, 0, 95, 5, -4)), 4.0, kUp); }

// A chamfer and a fillet along y = 0 from x 0 to 10, 2 wide, between z -2
// and 0 (the fillet of radius 2).
CMachChamferFeature* Chamfer() {
  auto* chamfer = new CMachChamferFeature(kUp, 0.01);
  EXPECT_EQ(chamfer->AddPart(new CMachChamferFeaturePart(
                TraceFromPoints({{0, 0, -2}, {10, 0, -2}}), false, TraceFromPoints({{0, -2, 0}, {10, -2, 0}}), false,
                TraceFromPoints({{0, 0, -2}, {0, -2, 0}}), TraceFromPoints({{10, 0, -2}, {10, -2, 0}}), {},
                {0, -2, 0}, {0, 0, -2})),
            0);
  return chamfer;
}

CMachFilletFeature* Fillet() {
  auto* fillet = new CMachFilletFeature(1, kUp, 0.01);
  const double root2 = std::sqrt(2.0);
  EXPECT_EQ(fillet->AddPart(new CMachFilletFeaturePart(
                TraceFromPoints({{0, 0, -2}, {10, 0, -2}}), true, TraceFromPoints({{0, -2, 0}, {10, -2, 0}}), false,
                TraceFromPoints({{0, 0, -2}, {0, -2, 0}}), TraceFromPoints({{10, 0, -2}, {10, -2, 0}}), {},
                {0, -2, 0}, {0, -2 + root2, -2 + root2}, {0, 0, -2})),
            0);
  return fillet;
}

// Features and their links, freed together.
struct FeatureSet {
  std::vector<std::unique_ptr<CMachFeature>> owned;
  CMopMachFeatures links;
  PATH2AXISFEATUREENTRY_t* entries = nullptr;
  TRACELISTNODE_t* traces = nullptr;

  FeatureSet() : links(true, false) {}
  ~FeatureSet() {
    TraceListFree(&traces);
    Path2AxisFeatureEntriesFree(&entries);
  }
  CMopMachFeature* Add(CMachFeature* feature) {
    owned.emplace_back(feature);
    links.AddFeature(feature, 0);
    return links.primary.back();
  }
};

// A region node over the trace (not owned by the node).
struct Node {
  TRACENEST_t* node = nullptr;
  explicit Node(TRACE_t* trace) { EXPECT_EQ(TraceNestCreate(trace, &node), 0); }
  ~Node() { (void)TraceNestListRelease(&node); }
};

std::vector<double> Heights(const ZLEVEL_t* levels) {
  std::vector<double> heights;
  const ZLEVEL_t* level = levels;
  for (int32_t i = TahLevelListCount(levels); i > 0; --i, level = level->next) heights.push_back(level->z);
  return heights;
}

void ExpectHeights(const std::vector<double>& actual, const std::vector<double>& expected, const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-9) << what << " level " << i;
}

struct LevelsHolder {
  ZLEVEL_t* levels = nullptr;
  ~LevelsHolder() { TahLevelListFree(&levels); }
};

// Every region trace refers to the entry it was made from; holes and
// bosses give no region, and references of other kinds count for nothing.
TEST(FeatureBasedPathHelper, RegionTracesReferToTheirEntries) {
  FeatureSet set;
  CMopMachFeature* pocket = set.Add(Pocket(0, 10, {-1}));
  set.Add(CountersunkHole(100));
  CMopMachFeature* face = set.Add(Face());
  CMopMachFeature* stepped = set.Add(Stepped());
  set.Add(Boss());
  CMopMachFeature* slot = set.Add(Slot());
  ASSERT_EQ(Path2AxisFeatureRegionTracesEx(&set.links, 0.0, nullptr, &set.traces, &set.entries), 0);

  // The pocket's outline and island, the face, the top step and the slot.
  const std::vector<CMopMachFeature*> expected{pocket, pocket, face, stepped, slot};
  const std::vector<TRACE_t*> traces = TraceListTraces(set.traces);
  ASSERT_EQ(traces.size(), expected.size());
  for (size_t i = 0; i < traces.size(); ++i) {
    Node node(traces[i]);
    EXPECT_TRUE(Path2AxisNodeHasFeature(node.node)) << i;
    EXPECT_EQ(Path2AxisNodeFeature(node.node), expected[i]) << i;
  }
  int32_t places = 0;
  for (const PATH2AXISFEATUREENTRY_t* place = set.entries; place != nullptr; place = place->next) ++places;
  EXPECT_EQ(places, 4);
  // The top step's boundary lies at the top of its range.
  EXPECT_NEAR(TracePositions(traces[3])[0].z, 0.0, 1e-9);

  // A pass group sees the feature of its first trace.
  TRACEGROUP_t group{};
  TRACELISTNODE_t* first = nullptr;
  ASSERT_EQ(TraceListNodeCreate(traces[4], &first), 0);
  group.traces = first;
  EXPECT_EQ(Path2AxisGroupFeature(&group), slot);
  EXPECT_TRUE(Path2AxisGroupHasFeature(&group));
  std::free(first);

  // Plain traces, a foreign reference and empty nodes have none.
  TracePtr plain(TraceFromPoints(Square(0, 0, 1, 1, 0)));
  double factor = 0.5;
  ASSERT_EQ(TraceAttach(plain.get(), TRACEATTACH_REFERENCE, &factor), 0);
  Node plainNode(plain.get());
  EXPECT_FALSE(Path2AxisNodeHasFeature(plainNode.node));
  Node empty(nullptr);
  EXPECT_FALSE(Path2AxisNodeHasFeature(empty.node));
  EXPECT_FALSE(Path2AxisNodeHasFeature(nullptr));
  EXPECT_FALSE(Path2AxisGroupHasFeature(nullptr));
  EXPECT_EQ(Path2AxisFeatureRegionTraces(nullptr, 0.0, nullptr, &set.traces, &set.entries), ERR_BAD_ARGUMENT);
}

// A set holding only a hole gives no region; profiles take its section
// circle for the chamfer types only.
TEST(FeatureBasedPathHelper, AHoleGivesProfileCirclesToTheChamferTypesOnly) {
  CUTPARAMS_t cut{};
  cut.featureTopOffset = 1.0;
  for (const int32_t type : {34, 35, 52, 56}) {
    FeatureSet set;
    CMopMachFeature* hole = set.Add(CountersunkHole(30));
    if (type == 34) {
      ASSERT_EQ(Path2AxisFeatureRegionTraces(&set.links, 0.0, nullptr, &set.traces, &set.entries), 0);
    } else {
      ASSERT_EQ(Path2AxisFeatureProfileTraces(&set.links, type, 0.01, &cut, &set.traces, &set.entries), 0);
    }
    if (type == 34 || type == 35) {
      EXPECT_EQ(set.traces, nullptr) << type;
      EXPECT_EQ(set.entries, nullptr) << type;
      continue;
    }
    ASSERT_EQ(TraceListCount(set.traces), 1) << type;
    Node node(set.traces->trace);
    EXPECT_EQ(Path2AxisNodeFeature(node.node), hole);
    // At the bottom of the chamfer: radius 4 about the hole's axis.
    BOX_t box{};
    TraceGetBox(set.traces->trace, &box);
    EXPECT_NEAR(box.maxX - box.minX, 8.0, 0.05) << type;
    EXPECT_NEAR((box.maxX + box.minX) / 2.0, 30.0, 1e-6) << type;
  }
}

// Profiles: pockets give their part traces, bosses their top outline,
// corner features their first edge reversed (chamfer types only).
TEST(FeatureBasedPathHelper, ProfileTracesByClass) {
  CUTPARAMS_t cut{};
  for (const int32_t type : {35, 52}) {
    FeatureSet set;
    set.Add(Pocket(0, 10, {}));
    CMopMachFeature* boss = set.Add(Boss());
    CMopMachFeature* chamfer = set.Add(Chamfer());
    ASSERT_EQ(Path2AxisFeatureProfileTraces(&set.links, type, 0.01, &cut, &set.traces, &set.entries), 0);
    const std::vector<TRACE_t*> traces = TraceListTraces(set.traces);
    ASSERT_EQ(traces.size(), type == 52 ? 3u : 2u) << type;
    Node bossNode(traces[1]);
    EXPECT_EQ(Path2AxisNodeFeature(bossNode.node), boss);
    // The boss outline at its top.
    EXPECT_NEAR(TracePositions(traces[1])[0].z, 0.0, 1e-9);
    if (type == 52) {
      Node edgeNode(traces[2]);
      EXPECT_EQ(Path2AxisNodeFeature(edgeNode.node), chamfer);
      TRACE_t* first = nullptr;
      TRACE_t* second = nullptr;
      ASSERT_EQ(chamfer->GetCornerFeature()->GetEdgeTraces(&chamfer->frame, &first, &second, false), 0);
      TracePtr firstHeld(first), secondHeld(second);
      Points reversed = TracePositions(first);
      std::reverse(reversed.begin(), reversed.end());
      ExpectTracePositionsEqual(TracePositions(traces[2]), reversed);
    }
  }
}

// Pocket levels come from the feature's Z range; floor heights join them
// raised by 1e-6 with near heights dropped.
TEST(FeatureBasedPathHelper, PocketLevelsFromTheFeatureRange) {
  struct Case {
    const char* name;
    double top, depth;
    std::vector<double> islands;
    bool stepped;
    double step, finishDepth, finishStep;
    int32_t regionLevels;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {"plain", 0, 10, {3}, false, 2.5, 0, 0, 0, {-2.5, -5, -7.5, -10}},
      {"island top joins", 0, 10, {3}, false, 2.5, 0, 0, 1, {-2.5, -5, -6.999999, -7.5, -10}},
      {"through island adds nothing", 0, 10, {-1}, false, 2.5, 0, 0, 1, {-2.5, -5, -7.5, -10}},
      {"no deeper than the finish depth", 0, 1, {}, false, 2.5, 2, 1, 0, {-1, -2}},
      // The raised floor 5.000001 takes the place of the level 5.0000005.
      {"near level dropped", 10.0000005, 10.0000005, {5}, false, 5, 5.0000005, 5.0000005, 1, {5.000001, 0}},
      {"stepped", 0, 0, {}, true, 3, 0, 0, 1, {-8.0 / 3, -4.999999, -16.0 / 3, -6.999999, -8}},
  };
  for (const Case& c : cases) {
    FeatureSet set;
    if (c.stepped) {
      set.Add(Stepped());
    } else {
      set.Add(Pocket(c.top, c.depth, c.islands));
    }
    ASSERT_EQ(Path2AxisFeatureRegionTraces(&set.links, 0.0, nullptr, &set.traces, &set.entries), 0) << c.name;
    CUTPARAMS_t cut{};
    cut.stepdownDistance = c.step;
    cut.finishDepth = c.finishDepth;
    cut.finishStepdown = c.finishStep;
    cut.regionLevelsOn = c.regionLevels;
    Node node(set.traces->trace);
    LevelsHolder levels;
    ASSERT_EQ(Path2AxisFeaturePocketLevelsEx(node.node, &cut, &levels.levels), 0) << c.name;
    ExpectHeights(Heights(levels.levels), c.expected, c.name);
  }
}

TEST(FeatureBasedPathHelper, LevelsRefuseNodesWithoutFeature) {
  TracePtr plain(TraceFromPoints(Square(0, 0, 1, 1, 0)));
  Node node(plain.get());
  CUTPARAMS_t cut{};
  MillHolder tool(kMill);
  LevelsHolder levels;
  EXPECT_EQ(Path2AxisFeaturePocketLevels(node.node, &cut, &levels.levels), ERR_FAILED);
  EXPECT_EQ(Path2AxisFeaturePocketLevels(nullptr, &cut, &levels.levels), ERR_BAD_ARGUMENT);
  EXPECT_EQ(Path2AxisFeaturePocketLevels(node.node, nullptr, &levels.levels), ERR_BAD_ARGUMENT);
  EXPECT_EQ(Path2AxisFeatureProfileLevels(35, node.node, &cut, 0.01, tool.get(), nullptr, nullptr, nullptr, nullptr,
                                          nullptr, &levels.levels),
            ERR_FAILED);
  EXPECT_EQ(levels.levels, nullptr);
}

// Profile levels: flags by class, chamfer and fillet depths from the
// corner's size, and no levels (code -2) for a chamfer tool without a
// usable taper.
TEST(FeatureBasedPathHelper, ProfileLevelsByFeature) {
  enum Kind { kPocket, kBoss, kChamfer, kFillet, kHole };
  struct Case {
    const char* name;
    Kind kind;
    int32_t type;
    double taper, step, depthIn;
    int32_t result, flags;
    double cornerSize, depthOut, filletSize, secondAllowance;
    std::vector<double> expected;
  };
  const double unset = -7.0;
  constexpr int32_t unsetFlag = -7;
  const Case cases[] = {
      {"pocket", kPocket, 35, 0, 5, unset, 0, 1, unset, unset, unset, unset, {-5, -10}},
      {"boss", kBoss, 35, 0, 2, unset, 0, 0, unset, unset, unset, unset, {-2, -4}},
      {"45 degree chamfer", kChamfer, 52, 45, 0, unset, 0, 1, 2, 2.5, unset, 2, {-2.5}},
      {"chamfer in steps", kChamfer, 56, 45, 1, unset, 0, 1, 2, 2.5, unset, 2, {-2.5 / 3, -5.0 / 3, -2.5}},
      {"untapered chamfer tool", kChamfer, 52, 0, 1, unset, ERR_BAD_ARGUMENT, 1, unset, unset, unset, 2, {}},
      {"square chamfer tool", kChamfer, 52, 90, 1, unset, ERR_BAD_ARGUMENT, 1, unset, unset, unset, 2, {}},
      // The fillet's width is its own measure (here the square root of 5).
      {"fillet", kFillet, 52, 0, 0, unset, 0, 1, 2, 2.5, 2, std::sqrt(5.0), {-2.5}},
      {"hole", kHole, 52, 0, 2, 3, 0, 1, unset, 3, unset, 2, {-2.5, -4}},
      {"pocket as chamfer type", kPocket, 52, 0, 1, unset, ERR_FAILED, unsetFlag, unset, unset, unset, unset, {}},
  };
  for (const Case& c : cases) {
    FeatureSet set;
    CMachFeature* feature = nullptr;
    switch (c.kind) {
      case kPocket: feature = Pocket(0, 10, {}); break;
      case kBoss: feature = Boss(); break;
      case kChamfer: feature = Chamfer(); break;
      case kFillet: feature = Fillet(); break;
      case kHole: feature = CountersunkHole(0); break;
    }
    set.Add(feature);
    CUTPARAMS_t cut{};
    cut.stepdownDistance = c.step;
    cut.depth = 0.5;  // the extra depth
    cut.featureTopOffset = 1.0;
    cut.secondAllowance = unset;
    MillHolder tool(kMill);
    tool->taperAngle = c.taper;
    // Any trace of the node's that refers to the feature will do.
    TracePtr trace(TraceFromPoints(Square(0, 0, 1, 1, 0)));
    PATH2AXISFEATUREENTRY_t place{PATH2AXIS_FEATURE_MARK, set.links.primary[0], nullptr};
    ASSERT_EQ(TraceAttach(trace.get(), TRACEATTACH_REFERENCE, &place), 0);
    Node node(trace.get());
    int32_t walls = unsetFlag, second = unsetFlag;
    double corner = unset, depth = c.depthIn, fillet = unset;
    LevelsHolder levels;
    EXPECT_EQ(Path2AxisFeatureProfileLevels(c.type, node.node, &cut, 0.01, tool.get(), &walls, &second, &corner,
                                            &depth, &fillet, &levels.levels),
              c.result)
        << c.name;
    if (c.result < 0) {
      EXPECT_EQ(levels.levels, nullptr) << c.name;
      continue;
    }
    EXPECT_EQ(walls, c.flags) << c.name;
    EXPECT_EQ(second, c.flags) << c.name;
    EXPECT_NEAR(corner, c.cornerSize, 1e-9) << c.name;
    EXPECT_NEAR(depth, c.depthOut, 1e-12) << c.name;
    EXPECT_NEAR(fillet, c.filletSize, 1e-12) << c.name;
    EXPECT_NEAR(cut.secondAllowance, c.secondAllowance, 1e-12) << c.name;
    ExpectHeights(Heights(levels.levels), c.expected, c.name);
  }
}

// A pocket with a short island changes its boundary below the island's
// top; a stepped pocket gives the step sections, set to its top for faces.
TEST(FeatureBasedPathHelper, LevelBoundariesFollowTheFeature) {
  FeatureSet set;
  set.Add(Pocket(0, 10, {4}));
  set.Add(Stepped());
  ASSERT_EQ(Path2AxisFeatureRegionTraces(&set.links, 0.0, nullptr, &set.traces, &set.entries), 0);
  const std::vector<TRACE_t*> traces = TraceListTraces(set.traces);
  ASSERT_EQ(traces.size(), 2u);  // the pocket at its top, the top step
  Node pocket(traces[0]);
  Node stepped(traces[1]);
  struct Case {
    const char* name;
    const TRACENEST_t* node;
    bool face;
    double z;
    int32_t count;
    double startZ;
  };
  const Case cases[] = {
      // Sections keep the outline at the top and raise islands to theirs.
      {"above the island", pocket.node, false, -5, 1, 0},
      {"beside the island", pocket.node, false, -7, 2, 0},
      {"lower step", stepped.node, false, -6, 1, -5},
      {"lower step faced", stepped.node, true, -6, 1, 0},
      {"below every step", stepped.node, false, -9, 0, 0},
  };
  for (const Case& c : cases) {
    ZLEVEL_t* made = nullptr;
    ASSERT_EQ(TahLevelCreate(c.z, &made), 0);
    LevelsHolder level{made};
    const int32_t code = c.face ? Path2AxisFeatureFaceLevelBoundary(c.node, made)
                                : Path2AxisFeatureLevelBoundary(c.node, made);
    ASSERT_EQ(code, 0) << c.name;
    ASSERT_EQ(TraceListCount(made->boundaries), c.count) << c.name;
    if (c.count > 0) {
      EXPECT_NEAR(TracePositions(made->boundaries->trace)[0].z, c.startZ, 1e-9) << c.name;
    }
  }

  // Without a feature: copies of the node's loops that reach the level.
  TracePtr outer(TraceFromPoints(Square(0, 0, 10, 10, 0)));
  TracePtr low(TraceFromPoints(Square(2, 2, 4, 4, -8)));
  Node plain(outer.get());
  Node island(low.get());
  plain.node->children = island.node;
  for (const auto& [z, count] : {std::pair{-5.0, 1}, std::pair{-9.0, 2}}) {
    ZLEVEL_t* made = nullptr;
    ASSERT_EQ(TahLevelCreate(z, &made), 0);
    LevelsHolder level{made};
    ASSERT_EQ(Path2AxisFeatureLevelBoundary(plain.node, made), 0);
    EXPECT_EQ(TraceListCount(made->boundaries), count) << z;
  }
  plain.node->children = nullptr;
  EXPECT_EQ(Path2AxisFeatureLevelBoundary(nullptr, nullptr), ERR_BAD_ARGUMENT);

  // Profile levels of a stepped pocket (type 35) take its section at the
  // top; other types copy the node's trace.
  for (const int32_t type : {35, 52}) {
    ZLEVEL_t* made = nullptr;
    ASSERT_EQ(TahLevelCreate(-6, &made), 0);
    LevelsHolder level{made};
    ASSERT_EQ(Path2AxisFeatureProfileLevelTraces(stepped.node, type, made), 0);
    ASSERT_EQ(TraceListCount(made->boundaries), 1) << type;
    BOX_t box{};
    TraceGetBox(made->boundaries->trace, &box);
    EXPECT_NEAR(box.maxX - box.minX, type == 35 ? 10.0 : 20.0, 1e-9) << type;
    EXPECT_NEAR(box.maxZ, 0.0, 1e-9) << type;
  }
}

}  // namespace
