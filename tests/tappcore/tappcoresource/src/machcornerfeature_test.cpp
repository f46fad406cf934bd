#include "machcornerfeature.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "error.h"
#include "machfilletfeature.h"
#include "record_bytes.h"
#include "trace_fixture.h"
#include "tracemeasure.h"

namespace {

constexpr POINT3_t kUp{0, 0, 1};
const double kRoot2 = std::sqrt(2.0);

using Points = std::vector<POINT3_t>;

TRACE_t* Trace(const Points& points) { return points.empty() ? nullptr : TraceFromPoints(points); }

// A fillet part of radius 2 whose lower edge lies 2 below its upper edge.
CMachFilletFeaturePart* Part(const Points& lower, const Points& upper, const Points& startCap = {},
                             const Points& endCap = {}, bool upperFlag = false) {
  return new CMachFilletFeaturePart(Trace(lower), false, Trace(upper), upperFlag, Trace(startCap), Trace(endCap), {},
                                    {0, -2, 0}, {0, -2 + kRoot2, -2 + kRoot2}, {0, 0, -2});
}

// The top edge of a pocket 20 x 10 rounded by four parts: the lower edges
// run around the wall at z -2, the upper edges around the opening at z 0,
// each with a bevelled corner.
std::unique_ptr<CMachFilletFeature> PocketFillet(bool upperFlags = false) {
  auto fillet = std::make_unique<CMachFilletFeature>(1, kUp, 1e-6);
  const Points corners{{0, 0, -2}, {20, 0, -2}, {20, 10, -2}, {0, 10, -2}, {0, 0, -2}};
  const std::vector<Points> upper{{{-2, 0, 0}, {0, -2, 0}, {20, -2, 0}},
                                  {{20, -2, 0}, {22, 0, 0}, {22, 10, 0}},
                                  {{22, 10, 0}, {20, 12, 0}, {0, 12, 0}},
                                  {{0, 12, 0}, {-2, 10, 0}, {-2, 0, 0}}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(fillet->AddPart(Part({corners[i], corners[i + 1]}, upper[i], {}, {}, upperFlags)), 0);
  }
  return fillet;
}

double Length(const TRACE_t* trace) {
  double length = 0.0;
  EXPECT_EQ(TraceLength(trace, &length), 0);
  return length;
}

// The turning sense seen looking down +Z.
int32_t Orientation(const TRACE_t* trace) {
  int32_t orientation = 0;
  EXPECT_EQ(TraceGetOrientation(trace, &orientation), 0);
  return orientation;
}

BOX_t Box(const TRACE_t* trace) {
  BOX_t box{};
  TraceGetBox(trace, &box);
  return box;
}

void ExpectBox(const BOX_t& box, const POINT3_t& low, const POINT3_t& high) {
  ExpectPointNear({box.minX, box.minY, box.minZ}, low, 1e-9, "min");
  ExpectPointNear({box.maxX, box.maxY, box.maxZ}, high, 1e-9, "max");
}

TEST(CMachCornerFeature, WithoutParts) {
  CMachFilletFeature fillet;
  double bottom = 0.0;
  double top = 0.0;
  ASSERT_EQ(fillet.GetZRange(nullptr, &bottom, &top), 0);
  EXPECT_EQ(bottom, DBL_MAX);
  EXPECT_EQ(top, -DBL_MAX);
  EXPECT_EQ(fillet.GetMaxHeight(), 0.0);
  EXPECT_EQ(fillet.GetMaxWidth(), 0.0);
  EXPECT_EQ(fillet.GetMinWidth(), DBL_MAX);
  EXPECT_TRUE(fillet.AllPartsUpperFlag());
  EXPECT_TRUE(fillet.NoPartUpperFlag());
  EXPECT_EQ(fillet.chainTolerance, CORNER_DEFAULT_CHAIN_TOLERANCE);
  TRACE_t* trace = nullptr;
  EXPECT_EQ(fillet.GetLowerEdges(nullptr, &trace), ERR_BAD_ARGUMENT);
  EXPECT_EQ(trace, nullptr);
  EXPECT_EQ(fillet.AddPart(nullptr), ERR_BAD_ARGUMENT);
  BOX_t box{};
  ASSERT_EQ(fillet.GetBox(0.1, nullptr, &box), 0);
  EXPECT_FALSE(BoxIsSet(&box));
  EXPECT_EQ(fillet.GetMesh(0.1), nullptr);
  MESH_t* mesh = nullptr;
  EXPECT_EQ(fillet.GetTopMesh(0.1, &mesh), MACHFEAT_NOT_PROVIDED);
}

TEST(CMachCornerFeature, EdgesChainWithinTolerance) {
  // Three lower edges end to start, the middle one given backwards; the
  // last starts 0.05 after the second ends.
  struct Case {
    double gap;
    double tolerance;
    int32_t expected;
  };
  for (const Case& c : {Case{0.0, 1e-6, 0}, Case{0.05, 0.1, 0}, Case{0.05, 0.01, ERR_FAILED}}) {
    SCOPED_TRACE(c.gap);
    CMachFilletFeature fillet(1, kUp, c.tolerance);
    ASSERT_EQ(fillet.AddPart(Part({{0, 0, 0}, {5, 0, 0}}, {})), 0);
    ASSERT_EQ(fillet.AddPart(Part({{5, 5, 0}, {5, 0, 0}}, {})), 0);
    ASSERT_EQ(fillet.AddPart(Part({{5 + c.gap, 5, 0}, {10, 5, 0}}, {})), 0);
    TRACE_t* chain = nullptr;
    EXPECT_EQ(fillet.GetLowerEdges(nullptr, &chain), c.expected);
    const TracePtr held(chain);
    if (c.expected < 0) {
      EXPECT_EQ(chain, nullptr);
      continue;
    }
    ASSERT_NE(chain, nullptr);
    // A join within the tolerance keeps the earlier end, dropping the gap.
    EXPECT_NEAR(Length(chain), 15.0, 1e-9);
    // In a frame moved by (1, 2, 3) the chain comes out moved back.
    const FRAME_t moved{{1, 2, 3}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    TRACE_t* framed = nullptr;
    ASSERT_EQ(fillet.GetLowerEdges(&moved, &framed), 0);
    const TracePtr heldFramed(framed);
    const std::vector<POINT3_t> world = TracePositions(chain);
    const std::vector<POINT3_t> local = TracePositions(framed);
    ASSERT_EQ(world.size(), local.size());
    for (size_t i = 0; i < world.size(); ++i) {
      ExpectPointNear(local[i], {world[i].x - 1, world[i].y - 2, world[i].z - 3}, 1e-12);
    }
  }
}

TEST(CMachCornerFeature, ClosedLoopsTakeTheSenseOfTheLongerEdge) {
  // A pocket's rounded top edge: the lower loop (on the wall) is the
  // shorter, so both turn clockwise. A boss's: the lower loop runs outside
  // the upper one and is longer, so both turn counter-clockwise.
  auto pocket = PocketFillet();
  CMachFilletFeature boss(1, kUp, 1e-6);
  // The upper loop given clockwise, the lower counter-clockwise.
  ASSERT_EQ(boss.AddPart(Part({{-2, -2, -2}, {12, -2, -2}, {12, 12, -2}, {-2, 12, -2}, {-2, -2, -2}},
                              {{0, 0, 0}, {0, 10, 0}, {10, 10, 0}, {10, 0, 0}, {0, 0, 0}})),
            0);
  struct Case {
    CMachCornerFeature* feature;
    int32_t sense;
  };
  for (const Case& c : {Case{pocket.get(), -1}, Case{&boss, 1}}) {
    TRACE_t* first = nullptr;
    TRACE_t* second = nullptr;
    ASSERT_EQ(c.feature->GetEdgeTraces(nullptr, &first, &second, false), 0);
    const TracePtr heldFirst(first);
    const TracePtr heldSecond(second);
    EXPECT_EQ(Orientation(first), c.sense);
    EXPECT_EQ(Orientation(second), c.sense);
    // The upper loop starts where it comes nearest the lower loop's start.
    POINT3_t lowerStart{};
    POINT3_t upperStart{};
    ASSERT_EQ(TraceGetEnds(0, first, &lowerStart, nullptr), 0);
    ASSERT_EQ(TraceGetEnds(0, second, &upperStart, nullptr), 0);
    const POINT3_t expected = c.sense < 0 ? POINT3_t{-1, -1, 0} : POINT3_t{0, 0, 0};
    ExpectPointNear(upperStart, expected, 1e-9);
    EXPECT_NE(TraceIsClosed(second), 0);
  }
}

TEST(CMachCornerFeature, OpenChainsRunAlikeWithTheUpperOnTheLeft) {
  // Lower edges along +X, upper edges given along -X on the right of them.
  CMachFilletFeature fillet(1, kUp, 1e-6);
  ASSERT_EQ(fillet.AddPart(Part({{0, 0, -2}, {10, 0, -2}}, {{10, -2, 0}, {0, -2, 0}})), 0);
  ASSERT_EQ(fillet.AddPart(Part({{10, 0, -2}, {20, 0, -2}}, {{20, -2, 0}, {10, -2, 0}})), 0);
  for (const bool raised : {false, true}) {
    SCOPED_TRACE(raised);
    TRACE_t* first = nullptr;
    TRACE_t* second = nullptr;
    ASSERT_EQ(fillet.GetEdgeTraces(nullptr, &first, &second, raised), 0);
    const TracePtr heldFirst(first);
    const TracePtr heldSecond(second);
    const double z = raised ? 0.0 : -2.0;
    ExpectTracePositionsEqual(TracePositions(first), {{20, 0, z}, {0, 0, z}}, 1e-12);
    ExpectTracePositionsEqual(TracePositions(second), {{20, -2, 0}, {0, -2, 0}}, 1e-12);
  }
  // A closed lower loop beside an open upper chain has no common sense.
  CMachFilletFeature mixed(1, kUp, 1e-6);
  ASSERT_EQ(mixed.AddPart(Part({{0, 0, 0}, {5, 0, 0}, {5, 5, 0}, {0, 0, 0}}, {{0, -2, 1}, {5, -2, 1}})), 0);
  TRACE_t* first = nullptr;
  TRACE_t* second = nullptr;
  EXPECT_EQ(mixed.GetEdgeTraces(nullptr, &first, &second, false), ERR_FAILED);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(mixed.GetEdgeTraces(nullptr, nullptr, &second, false), ERR_BAD_ARGUMENT);
  TRACELISTNODE_t* list = nullptr;
  EXPECT_EQ(mixed.BuildOutlineList(nullptr, &list, false), ERR_FAILED);
  EXPECT_EQ(list, nullptr);
}

TEST(CMachCornerFeature, CapsCloseTheOutline) {
  // Two parts in a row: the outer caps close the loop, the two caps where
  // the parts meet join nothing.
  CMachFilletFeature fillet(1, kUp, 1e-6);
  ASSERT_EQ(fillet.AddPart(Part({{0, 0, -2}, {10, 0, -2}}, {{0, -2, 0}, {10, -2, 0}}, {{0, 0, -2}, {0, -2, 0}},
                                {{10, 0, -2}, {10, -2, 0}})),
            0);
  ASSERT_EQ(fillet.AddPart(Part({{10, 0, -2}, {20, 0, -2}}, {{10, -2, 0}, {20, -2, 0}}, {{10, 0, -2}, {10, -2, 0}},
                                {{20, 0, -2}, {20, -2, 0}})),
            0);
  TRACELISTNODE_t* list = nullptr;
  ASSERT_EQ(fillet.BuildOutlineList(nullptr, &list, false), 0);
  const TraceListPtr held(list);
  ASSERT_EQ(TraceListCount(list), 1);
  EXPECT_NE(TraceIsClosed(list->trace), 0);
  EXPECT_NEAR(Length(list->trace), 40 + 4 * kRoot2, 1e-9);
  ExpectBox(Box(list->trace), {0, -2, -2}, {20, 0, 0});

  // Raised, the lower chain lies at the top and the loop needs no caps.
  TRACE_t* top = nullptr;
  ASSERT_EQ(fillet.GetTopOutline(nullptr, &top), 0);
  const TracePtr heldTop(top);
  EXPECT_NE(TraceIsClosed(top), 0);
  EXPECT_NEAR(Length(top), 44.0, 1e-9);
  ExpectBox(Box(top), {0, -2, 0}, {20, 0, 0});
}

TEST(CMachCornerFeature, PocketFilletOutlines) {
  auto fillet = PocketFillet();
  const double octagon = 60 + 8 * kRoot2;
  double bottom = 0.0;
  double top = 0.0;
  ASSERT_EQ(fillet->GetZRange(nullptr, &bottom, &top), 0);
  EXPECT_DOUBLE_EQ(bottom, -2.0);
  EXPECT_DOUBLE_EQ(top, 0.0);
  EXPECT_DOUBLE_EQ(fillet->GetDepth(), 2.0);
  BOX_t box{};
  ASSERT_EQ(fillet->GetBox(0.0, nullptr, &box), 0);
  ExpectBox(box, {-2, -2, -2}, {22, 12, 0});
  EXPECT_DOUBLE_EQ(fillet->GetMaxHeight(), 2.0);
  EXPECT_DOUBLE_EQ(fillet->GetMaxWidth(), std::sqrt(5.0));
  EXPECT_DOUBLE_EQ(fillet->GetMinWidth(), std::sqrt(5.0));
  int32_t notLonger = -1;
  ASSERT_EQ(fillet->UpperEdgesNotLonger(&notLonger), 0);
  EXPECT_EQ(notLonger, 0);

  // One closed chain each way round.
  TRACE_t* lower = nullptr;
  TRACE_t* upper = nullptr;
  ASSERT_EQ(fillet->GetLowerEdges(nullptr, &lower), 0);
  ASSERT_EQ(fillet->GetUpperEdges(nullptr, &upper), 0);
  const TracePtr heldLower(lower);
  const TracePtr heldUpper(upper);
  EXPECT_NE(TraceIsClosed(lower), 0);
  EXPECT_NE(TraceIsClosed(upper), 0);
  EXPECT_NEAR(Length(lower), 60.0, 1e-9);
  EXPECT_NEAR(Length(upper), octagon, 1e-9);

  // The top outline is the opening, the longer loop, clockwise.
  TRACE_t* outline = nullptr;
  ASSERT_EQ(fillet->GetTopOutline(nullptr, &outline), 0);
  const TracePtr heldOutline(outline);
  EXPECT_NEAR(Length(outline), octagon, 1e-9);
  EXPECT_EQ(Orientation(outline), -1);
  ExpectBox(Box(outline), {-2, -2, 0}, {22, 12, 0});

  // Offset by 1 to the right of the clockwise loops: the wall loop moves in
  // to 1..19 x 1..9; the opening stays, no part having the upper flag.
  TRACELISTNODE_t* offsets = nullptr;
  ASSERT_EQ(fillet->GetOffsetOutlineList(nullptr, &offsets, 1.0, 0.001), 0);
  const TraceListPtr heldOffsets(offsets);
  ASSERT_EQ(TraceListCount(offsets), 2);
  const TRACE_t* wall = offsets->trace;
  const TRACE_t* opening = BsListNext(offsets)->trace;
  ExpectBox(Box(wall), {1, 1, -2}, {19, 9, -2});
  EXPECT_NEAR(Length(wall), 52.0, 1e-6);
  EXPECT_NEAR(Length(opening), octagon, 1e-9);

  // With the flag on every part the opening is offset too: into the pocket.
  auto flagged = PocketFillet(true);
  TRACE_t* first = nullptr;
  TRACE_t* second = nullptr;
  ASSERT_EQ(flagged->GetOffsetEdgeTraces(nullptr, &first, &second, 1.0, 0.001), 0);
  const TracePtr heldFirst(first);
  const TracePtr heldSecond(second);
  ExpectBox(Box(second), {-1, -1, 0}, {21, 11, 0});

  // The outline cache holds both loops.
  const TRACELISTNODE_t* cached = fillet->GetOutlineTraces(0.1);
  EXPECT_EQ(TraceListCount(cached), 2);
}

TEST(CMachCornerFeature, OrientLoop) {
  // Reversed when it turns the other way, and also when it has no area.
  struct Case {
    Points points;
    int32_t sense;
    POINT3_t axis;
    int32_t expected;
  };
  const Points ccw{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 0, 0}};
  const Points flat{{0, 0, 0}, {4, 0, 0}, {0, 0, 0}};
  for (const Case& c : {Case{ccw, 1, kUp, 1}, Case{ccw, -1, kUp, -1}, Case{ccw, 1, {0, 0, -3}, -1},
                        Case{flat, 1, kUp, 0}}) {
    const TracePtr trace(TraceFromPoints(c.points));
    const Points before = TracePositions(trace.get());
    ASSERT_EQ(CornerOrientLoop(trace.get(), c.sense, c.axis), 0);
    EXPECT_EQ(Orientation(trace.get()), c.expected);
    if (c.expected == 0) ExpectTracePositionsEqual(TracePositions(trace.get()), Points(before.rbegin(), before.rend()), 1e-12);
  }
  EXPECT_EQ(CornerOrientLoop(nullptr, 1, kUp), ERR_BAD_ARGUMENT);
}

// ---- Part records ------------------------------------------------------------------

TEST(CMachCornerFeaturePart, RecordVersions) {
  // Version 1: the lower edge and one boundary part, both flags false.
  std::string v1;
  PutInt32(v1, 1);
  PutInt32(v1, 1);
  PutInt32(v1, 2);
  for (const POINT3_t& p : Points{{0, 0, 0}, {3, 0, 0}}) {
    PutDouble(v1, p.x);
    PutDouble(v1, p.y);
    PutDouble(v1, p.z);
    PutInt32(v1, 0);
  }
  for (const int32_t v : {2, 1, 1, 4, 9}) PutInt32(v1, v);  // face part: kind 2, version, base, tag 4, index 9
  CMachFilletFeaturePart part;
  part.upperFlag = true;
  ASSERT_EQ(ReadFromBytes(v1, [&](FILE* f) { return part.CMachCornerFeaturePart::Read(f); }), 0);
  ASSERT_NE(part.lowerEdge, nullptr);
  EXPECT_EQ(RingCount(part.lowerEdge), 2);
  EXPECT_EQ(part.upperEdge, nullptr);
  ASSERT_EQ(part.boundaryParts.size(), 1u);
  EXPECT_EQ(part.boundaryParts[0]->tag, 4);
  EXPECT_TRUE(part.upperFlag);  // version 1 holds no flags

  // Another version, a boundary part of another kind and a count beyond the
  // stream fail with -18.
  CMachFilletFeaturePart other;
  EXPECT_EQ(ReadFromBytes(WithInt32At(v1, 0, 4), [&](FILE* f) { return other.CMachCornerFeaturePart::Read(f); }),
            ERR_BINARY_READ);
  EXPECT_EQ(ReadFromBytes(WithInt32At(v1, 0, 0), [&](FILE* f) { return other.CMachCornerFeaturePart::Read(f); }),
            ERR_BINARY_READ);
  EXPECT_EQ(
      ReadFromBytes(WithInt32At(v1, 68, 3), [&](FILE* f) { return other.CMachCornerFeaturePart::Read(f); }),
      ERR_BINARY_READ);
  std::string v3;
  PutInt32(v3, 3);
  for (int i = 0; i < 4; ++i) PutInt32(v3, 0);
  PutInt32(v3, 1000000);
  EXPECT_EQ(ReadFromBytes(v3, [&](FILE* f) { return other.CMachCornerFeaturePart::Read(f); }), ERR_BINARY_READ);
  EXPECT_TRUE(other.boundaryParts.empty());
  EXPECT_EQ(other.CMachCornerFeaturePart::Read(nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(other.CMachCornerFeaturePart::Write(nullptr), ERR_BAD_ARGUMENT);
}

TEST(CMachCornerFeature, RecordFailures) {
  // A corner record of another version, a part entry not marked 1, and a
  // part count beyond the stream: -18, and the half-read feature is gone.
  auto fillet = PocketFillet();
  const std::string bytes = BytesWritten([&](FILE* file) { return fillet->Write(file); });
  // int32 fillet version, int32 corner version, the base record.
  const size_t base = 8;
  CMachFilletFeature read;
  const size_t baseBytes =
      BytesWritten([&](FILE* file) { return static_cast<CMachFeature&>(read).CMachFeature::Write(file); }).size();
  const size_t count = base + baseBytes;
  const size_t firstEntry = count + 8;
  struct Case {
    std::string bytes;
    const char* what;
  };
  std::string hugeCount = bytes;
  for (size_t i = 0; i < 8; ++i) hugeCount[count + i] = i == 7 ? 0x01 : 0x00;
  // A count whose bytes would not fit in 64 bits.
  std::string overflowingCount = bytes;
  for (size_t i = 0; i < 8; ++i) overflowingCount[count + i] = i == 7 ? 0x10 : 0x00;
  for (const Case& c : {Case{WithInt32At(bytes, 4, 2), "corner version"}, Case{WithInt32At(bytes, firstEntry, 2),
                                                                              "entry mark"},
                        Case{hugeCount, "part count"}, Case{overflowingCount, "overflowing part count"},
                        Case{bytes.substr(0, bytes.size() - 3), "short"}}) {
    SCOPED_TRACE(c.what);
    CMachFilletFeature each;
    EXPECT_EQ(ReadFromBytes(c.bytes, [&](FILE* f) { return each.Read(f); }), ERR_BINARY_READ);
  }
  EXPECT_EQ(fillet->Write(nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(read.Read(nullptr), ERR_BAD_ARGUMENT);
}

}  // namespace
