/*
 * Checks V, T and prismatic slots: cross sections, outlines, ranges, meshes, merging and binary
 * records. Nearly all slots run along X with the axis along Z, so expected points follow from the
 * numbers given: half the width to either side in Y, the depth downwards in Z. Merging has three
 * outcomes that the tests keep apart: an error status, status 0 with a null result for slots that
 * do not fit together, and status 0 with a new slot that the caller owns. The record tests compare
 * with stored files byte for byte, then damage those bytes at known offsets or cut them short.
 */
#include "machslotfeature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "error.h"
#include "machfeature_fixture.h"
#include "machfeaturereadwritehelper.h"
#include "machprismaticslotfeature.h"
#include "machtslotfeature.h"
#include "machvslotfeature.h"
#include "mesh.h"
#include "record_bytes.h"
#include "scratch_dir.h"
#include "trace_fixture.h"
#include "tracearchive.h"
#include "tracemeasure.h"
#include "tracetransform.h"

namespace {

using Points = std::vector<POINT3_t>;
constexpr POINT3_t kUp{0, 0, 1};

// A boundary of the rectangle w wide around the straight path from a to b
// (along X).
CSlotFeatureBoundary* RectangleAround(double a, double b, double w) {
  // The ring is closed by repeating its first point. With a greater than b, as for the reversed
  // paths in the merge cases, it runs clockwise instead of counter-clockwise.
  return new CSlotFeatureBoundary(
      1e-6, -1.0, TraceFromPoints({{a, -w / 2, 0}, {b, -w / 2, 0}, {b, w / 2, 0}, {a, w / 2, 0}, {a, -w / 2, 0}}),
      BOUNDARYPIECE_DEFAULT_KIND);
}

// The path runs from a to b, so openStart belongs to the end at a even when b is the smaller. The
// depth is fixed at 2, and the width also sets the boundary rectangle, so the two agree unless a
// test replaces one of them.
std::unique_ptr<CMachVSlotFeature> VSlot(double a, double b, bool openStart, bool openEnd, bool withBoundary = true,
                                         double width = 4, const POINT3_t& axis = kUp) {
  return std::make_unique<CMachVSlotFeature>(&axis, TraceFromPoints({{a, 0, 0}, {b, 0, 0}}),
                                             withBoundary ? RectangleAround(a, b, width) : nullptr, width, 2.0,
                                             openStart, openEnd);
}

// Turns a path into its archive bytes, so that a before and after comparison is exact where a
// comparison of points would allow a tolerance.
std::string PathBytes(const TRACE_t* path) {
  return BytesWritten([&](FILE* file) { return TraceArchiveWriteTrace(8.0, file, path); });
}

TEST(CMachSlotFeature, VSlotSectionOutlineAndRange) {
  const auto slot = VSlot(0, 10, true, false);
  TRACE_t* section = nullptr;
  ASSERT_EQ(slot->GetCrossSection(&section), 0);
  const TracePtr heldSection(section);
  // The section lies at the start of the path, x 0. It goes from one top edge at -4 / 2 = -2
  // through the tip at depth 2 to the other top edge at 2.
  ExpectTracePositionsEqual(TracePositions(section), {{0, -2, 0}, {0, 0, -2}, {0, 2, 0}}, 1e-12);

  // Unlike the section above, the list is not put into a holder: it stays with the slot.
  TRACELISTNODE_t* outline = slot->GetOutlineTraces(0.1);
  ASSERT_EQ(TraceListCount(outline), 4);
  // The order is part of the check: the section at the start, the same section at the end, then
  // the two top edges, first the one at y 2. The line along the tip has no trace of its own.
  const std::vector<Points> expected = {{{0, -2, 0}, {0, 0, -2}, {0, 2, 0}},
                                        {{10, -2, 0}, {10, 0, -2}, {10, 2, 0}},
                                        {{0, 2, 0}, {10, 2, 0}},
                                        {{0, -2, 0}, {10, -2, 0}}};
  // The count asserted above is 4, which keeps this index inside the expected list.
  size_t i = 0;
  TraceListForEach(outline, [&](TRACELISTNODE_t* node) {
    ExpectTracePositionsEqual(TracePositions(node->trace), expected[i++], 1e-12);
  });

  double bottom = 0, top = 0;
  ASSERT_EQ(slot->GetZRange(nullptr, &bottom, &top), 0);
  EXPECT_EQ(bottom, -2.0);
  EXPECT_EQ(top, 0.0);
  EXPECT_DOUBLE_EQ(slot->GetDepth(), 2.0);

  TRACE_t* rectangle = nullptr;
  ASSERT_EQ(slot->GetTopRectangle(&rectangle), 0);
  const TracePtr heldRectangle(rectangle);
  // The rectangle starts on the left of the path, at y 2, and runs clockwise seen from above, the
  // opposite sense to RectangleAround.
  ExpectTracePositionsEqual(TracePositions(rectangle), {{0, 2, 0}, {10, 2, 0}, {10, -2, 0}, {0, -2, 0}, {0, 2, 0}},
                            1e-12);

  const MESH_t* mesh = slot->GetMesh(0.1);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(slot->GetMesh(0.001), mesh);  // kept for any tolerance
  BOX_t box{};
  ASSERT_EQ(slot->GetBox(0.1, nullptr, &box), 0);
  EXPECT_NEAR(box.minZ, -2, 1e-6);
  EXPECT_NEAR(box.maxX, 10, 1e-6);
  EXPECT_NEAR(box.minY, -2, 1e-6);
}

TEST(CMachSlotFeature, TSlotSectionReachesBelowItsRange) {
  CMachTSlotFeature slot(&kUp, TraceFromPoints({{0, 0, 0}, {10, 0, 0}}), nullptr, 4, 2, 8, 1, false, false);
  TRACE_t* section = nullptr;
  ASSERT_EQ(slot.GetCrossSection(&section), 0);
  const TracePtr held(section);
  // The neck is 4 / 2 = 2 to either side down to z -2; there the section steps out to the head, 8
  // / 2 = 4 to either side, which goes on for 1 to z -3.
  ExpectTracePositionsEqual(TracePositions(section),
                            {{0, -2, 0}, {0, -2, -2}, {0, -4, -2}, {0, -4, -3}, {0, 4, -3}, {0, 4, -2}, {0, 2, -2},
                             {0, 2, 0}},
                            1e-12);
  double bottom = 0, top = 0;
  ASSERT_EQ(slot.GetZRange(nullptr, &bottom, &top), 0);
  // The range uses the depth of 2 alone, so the head, which reaches z -3, is not covered by it.
  EXPECT_EQ(bottom, -2.0);
  EXPECT_EQ(TraceListCount(slot.GetOutlineTraces(0.1)), 4);
  EXPECT_NE(slot.GetMesh(0.1), nullptr);
}

TEST(CMachSlotFeature, DegenerateAndMissingGeometry) {
  // The path runs along the axis: no direction across.
  const auto along = VSlot(0, 10, true, false, true, 4, {1, 0, 0});
  TRACE_t* trace = nullptr;
  EXPECT_EQ(along->GetCrossSection(&trace), ERR_DEGENERATE);
  // The section reports the reason as a status; the calls that return a pointer can only show it
  // as null.
  EXPECT_EQ(along->GetMesh(0.1), nullptr);
  EXPECT_EQ(along->GetOutlineTraces(0.1), nullptr);

  CMachVSlotFeature empty;
  double bottom = 0, top = 0;
  EXPECT_EQ(empty.GetZRange(nullptr, &bottom, &top), ERR_NULL_OBJECT);
  EXPECT_EQ(empty.GetCrossSection(&trace), ERR_NULL_OBJECT);
  EXPECT_EQ(empty.GetBoundaryOutline(nullptr, &trace, false), ERR_NULL_OBJECT);
  MESH_t* mesh = nullptr;
  EXPECT_EQ(empty.GetTopMesh(0.1, &mesh), ERR_NULL_OBJECT);
  // The slot is still without a path here, so the bad argument is reported ahead of the missing
  // geometry. The same holds for the three calls below.
  EXPECT_EQ(empty.GetTopMesh(0.1, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(empty.GetBoundaryOutline(nullptr, nullptr, false), ERR_BAD_ARGUMENT);
  EXPECT_EQ(empty.GetCrossSection(nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(empty.GetZRange(nullptr, nullptr, &top), ERR_BAD_ARGUMENT);
  POINT3_t point{};
  EXPECT_EQ(empty.GetStartPoint(&point), ERR_NULL_OBJECT);
  EXPECT_FALSE(empty.GetStraightVector(&point, &point));
  CMachPrismaticSlotFeature prismatic;
  // This slot has no path either, yet the answer is not ERR_NULL_OBJECT: a prismatic slot offers
  // no cross section at all, and that has its own status.
  EXPECT_EQ(prismatic.GetCrossSection(&trace), MACHFEAT_NOT_PROVIDED);
  EXPECT_EQ(trace, nullptr);
}

TEST(CMachSlotFeature, ZRangeInATiltedFrameLeavesThePathAlone) {
  const auto slot = VSlot(1, 10, true, false);
  // Lifts the path by 1 along Z, so the start is at (1, 0, 1) and the range cannot come out right
  // by assuming the path at z 0.
  TraceTranslate(slot->path, &kUp);
  const double c = std::cos(0.3), s = std::sin(0.3);
  const FRAME_t tilted{{1, 2, 3}, {c, 0, -s}, {0, 1, 0}, {s, 0, c}};
  const std::string before = PathBytes(slot->path);
  double bottom = 0, top = 0;
  // Repeated, because a path moved into the frame and back again would pick up rounding errors;
  // the byte comparison would show even the last bit.
  for (int32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(slot->GetZRange(&tilted, &bottom, &top), 0);
    EXPECT_EQ(PathBytes(slot->path), before);
  }
  // The start (1, 0, 1) in the frame: (0, -2, -2) along Z (s, 0, c).
  EXPECT_NEAR(top, -2 * c, 1e-13);
  // The full depth of 2 is taken off along the frame's Z, not scaled by the tilt: about -1.91 - 2
  // = -3.91, where turning the lower point into the frame would give -4c, about -3.82.
  EXPECT_NEAR(bottom, -2 * c - 2, 1e-13);
}

// The bridge, the touching pieces and the rows of the join.
TEST(CMachSlotFeature, MergeCollinearPieces) {
  // The a and b values are the path ends and open flags of the slot that merges and of the one
  // passed to it; path is the expected result. A b0 greater than b1 gives a path that runs towards
  // -X.
  struct Case {
    const char* name;
    double a0, a1;
    bool aStart, aEnd;
    double b0, b1;
    bool bStart, bEnd;
    Points path;
    uint8_t openStart, openEnd;
  };
  // A gap of 1 is bridged, so 4 and 5 both stay as path points. A gap of 1e-7 counts as touching,
  // and the two ends become one point. Whichever slot comes first in the call and whichever way
  // the second one runs, the merged path goes from 0 to 10.
  const Case cases[] = {
      {"bridged", 0, 4, false, true, 5, 10, true, false, {{0, 0, 0}, {4, 0, 0}, {5, 0, 0}, {10, 0, 0}}, 1, 0},
      {"touching", 0, 4, false, true, 4 + 1e-7, 10, true, true, {{0, 0, 0}, {4, 0, 0}, {10, 0, 0}}, 1, 1},
      {"other first", 5, 10, true, false, 0, 4, false, true, {{0, 0, 0}, {4, 0, 0}, {5, 0, 0}, {10, 0, 0}}, 1, 0},
      {"start to start", 5, 10, true, false, 4, 0, false, true, {{0, 0, 0}, {4, 0, 0}, {5, 0, 0}, {10, 0, 0}}, 1, 0},
      {"end to end", 0, 4, false, true, 10, 5, false, true, {{0, 0, 0}, {4, 0, 0}, {5, 0, 0}, {10, 0, 0}}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto first = VSlot(c.a0, c.a1, c.aStart, c.aEnd);
    const auto second = VSlot(c.b0, c.b1, c.bStart, c.bEnd);
    const std::string pathBefore = PathBytes(second->path);
    ASSERT_TRUE(first->CanMergeWith(second.get()));
    CMachSlotFeature* merged = nullptr;
    ASSERT_EQ(first->MergeWith(second.get(), &merged), 0);
    ASSERT_NE(merged, nullptr);
    // The merged slot is a new object that belongs to the caller.
    const std::unique_ptr<CMachSlotFeature> held(merged);
    EXPECT_EQ(merged->GetType(), MACHFEAT_VSLOT);
    // The tolerance of 1e-6 is wider than the gap of 1e-7 in the touching case, so it does not
    // matter which of the two near points was kept.
    ExpectTracePositionsEqual(TracePositions(merged->path), c.path, 1e-6);
    EXPECT_EQ(merged->openStart, c.openStart);
    EXPECT_EQ(merged->openEnd, c.openEnd);
    EXPECT_EQ(merged->width, 4.0);
    // Where the second path runs backwards its points appear reversed in the result, but the slot
    // passed in must keep its own path as it was.
    EXPECT_EQ(PathBytes(second->path), pathBefore);
    // The merged boundary: the hull of both rectangles, one piece of kind 2.
    ASSERT_NE(merged->boundary, nullptr);
    ASSERT_EQ(merged->boundary->pieces.size(), 1u);
    EXPECT_EQ(merged->boundary->pieces[0]->kind, 2);
    BOX_t box{};
    TraceGetBox(merged->boundary->pieces[0]->trace, &box);
    EXPECT_NEAR(box.minX, 0, 1e-9);
    EXPECT_NEAR(box.maxX, 10, 1e-9);
    EXPECT_NEAR(box.maxY - box.minY, 4, 1e-9);
    // Five fits the four corners plus the repeated first point, so the old edges at x 4 and 5
    // leave no points behind in the ring.
    EXPECT_EQ(RingCount(merged->boundary->pieces[0]->trace), 5);
  }
}

TEST(CMachSlotFeature, PiecesThatDoNotMerge) {
  struct Case {
    const char* name;
    std::unique_ptr<CMachVSlotFeature> other;
  };
  const double tilt = 1e-2;
  // In the first four cases the slot that merges is open at both ends, so the refusal comes from
  // the one property that the other slot has different.
  Case cases[] = {
      {"another width", VSlot(5, 10, true, false, true, 4.5)},
      {"another axis", VSlot(5, 10, true, false, true, 4, {0, std::sin(tilt), std::cos(tilt)})},
      {"closed at both ends", VSlot(5, 10, false, false)},
      {"off the line", VSlot(5, 10, true, false)},
      // Nearest ends this end and the other's start, but this end is closed.
      {"nearest end closed", VSlot(5, 10, true, false)},
  };
  // Raises the path by 1, leaving it parallel to the first but no longer on the same line.
  TraceTranslate(cases[3].other->path, &kUp);
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool lastCase = &c == &cases[4];
    // Only the last case closes the end at x 4, the one that faces the other slot's start at x 5.
    // The start stays open, which shows that an open far end does not help.
    const auto first = VSlot(0, 4, true, !lastCase);
    CMachSlotFeature* merged = nullptr;
    // Slots that do not fit together are no error: the status is 0, and the null result is what a
    // caller has to test.
    EXPECT_EQ(first->MergeWith(c.other.get(), &merged), 0);
    EXPECT_EQ(merged, nullptr);
  }
  // Another class, a null argument.
  const auto first = VSlot(0, 4, false, true);
  // Axis, width, depth and position would allow a merge with the V-slot; the class is what
  // differs.
  CMachPrismaticSlotFeature prismatic(&kUp, TraceFromPoints({{5, 0, 0}, {10, 0, 0}}), RectangleAround(5, 10, 4), 4, 2,
                                      0, true, false);
  CMachSlotFeature* merged = nullptr;
  EXPECT_EQ(first->MergeWith(&prismatic, &merged), 0);
  EXPECT_EQ(merged, nullptr);
  EXPECT_EQ(first->MergeWith(nullptr, &merged), ERR_BAD_ARGUMENT);
  EXPECT_EQ(first->MergeWith(&prismatic, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(CMachSlotFeature::JoinTraces(nullptr, first->path, false, false, nullptr), ERR_BAD_ARGUMENT);
}

TEST(CMachSlotFeature, MergeWithoutBoundaries) {
  // The V-slot passes the missing boundary on; the prismatic slot declines.
  const auto first = VSlot(0, 4, false, true, false);
  const auto second = VSlot(5, 10, true, false, false);
  CMachSlotFeature* merged = nullptr;
  EXPECT_EQ(first->MergeWith(second.get(), &merged), ERR_NULL_OBJECT);
  EXPECT_EQ(merged, nullptr);
  // The two prismatic slots agree in axis, width, depth, extra dimension and facing open ends, so
  // the missing boundaries alone decide here.
  CMachPrismaticSlotFeature a(&kUp, TraceFromPoints({{0, 0, 0}, {4, 0, 0}}), nullptr, 4, 2, 1, false, true);
  CMachPrismaticSlotFeature b(&kUp, TraceFromPoints({{5, 0, 0}, {10, 0, 0}}), nullptr, 4, 2, 1, true, false);
  EXPECT_EQ(a.MergeWith(&b, &merged), 0);
  EXPECT_EQ(merged, nullptr);
  // With boundaries the prismatic slot merges, keeping its extra dimension;
  // another extra dimension or head size does not merge.
  a.boundary = RectangleAround(0, 4, 4);
  b.boundary = RectangleAround(5, 10, 4);
  ASSERT_EQ(a.MergeWith(&b, &merged), 0);
  ASSERT_NE(merged, nullptr);
  const std::unique_ptr<CMachSlotFeature> held(merged);
  EXPECT_EQ(static_cast<CMachPrismaticSlotFeature*>(merged)->extraDimension, 1.0);
  b.extraDimension = 2;
  // The holder keeps the first result, so the pointer can be cleared; a null afterwards then shows
  // that the second call produced nothing.
  merged = nullptr;
  EXPECT_EQ(a.MergeWith(&b, &merged), 0);
  EXPECT_EQ(merged, nullptr);
  CMachTSlotFeature t1(&kUp, TraceFromPoints({{0, 0, 0}, {4, 0, 0}}), RectangleAround(0, 4, 4), 4, 2, 8, 1, false,
                       true);
  CMachTSlotFeature t2(&kUp, TraceFromPoints({{5, 0, 0}, {10, 0, 0}}), RectangleAround(5, 10, 4), 4, 2, 8, 1, true,
                       false);
  ASSERT_EQ(t1.MergeWith(&t2, &merged), 0);
  ASSERT_NE(merged, nullptr);
  delete merged;
  merged = nullptr;
  // The same pair merged a moment ago, so the head width, now 9 against 8, is the sole reason for
  // the refusal.
  t2.headWidth = 9;
  EXPECT_EQ(t1.MergeWith(&t2, &merged), 0);
  EXPECT_EQ(merged, nullptr);
}

TEST(CMachSlotFeature, MergedSlotTakesOverTheChildren) {
  const auto first = VSlot(0, 4, false, true);
  const auto second = VSlot(5, 10, true, false);
  // Released from the smart pointer because the slot takes the child over in AddChildren.
  CMachFeature* childA = VSlot(0, 1, true, false).release();
  CMachFeature* childB = VSlot(0, 1, true, false).release();
  ASSERT_TRUE(first->AddChildren({childA, childB}));
  CMachSlotFeature* merged = nullptr;
  ASSERT_EQ(first->MergeWith(second.get(), &merged), 0);
  const std::unique_ptr<CMachSlotFeature> held(merged);
  EXPECT_TRUE(first->children.empty());
  // Both children move, in their old order, and their parent pointer follows; the first slot keeps
  // none of them, so no child is listed under two parents.
  EXPECT_EQ(merged->children, (MachFeatureList{childA, childB}));
  EXPECT_EQ(childA->parent, merged);
  EXPECT_EQ(first->HandOverChildren(nullptr), ERR_BAD_ARGUMENT);
}

TEST(CMachSlotFeature, PrismaticOutlinesAndMeshes) {
  CMachPrismaticSlotFeature slot(&kUp, TraceFromPoints({{0, 0, 0}, {10, 0, 0}}), nullptr, 6, 3, 0, true, false);
  TRACE_t* top = nullptr;
  ASSERT_EQ(slot.GetTopOutline(&top), 0);
  TracePtr held(top);
  // Without a boundary the outline comes from the path and the width: 6 / 2 = 3 to either side.
  const Points rectangle = {{0, -3, 0}, {10, -3, 0}, {10, 3, 0}, {0, 3, 0}, {0, -3, 0}};
  ExpectTracePositionsEqual(TracePositions(top), rectangle, 1e-12);
  TRACELISTNODE_t* outline = slot.GetOutlineTraces(0.1);
  // The top outline and the same ring at the floor, 0 - 3 = -3; there are no separate end sections
  // and edges as for the V-slot.
  ASSERT_EQ(TraceListCount(outline), 2);
  ExpectTracePositionsEqual(TracePositions(BsListNext(outline)->trace),
                            {{0, -3, -3}, {10, -3, -3}, {10, 3, -3}, {0, 3, -3}, {0, -3, -3}}, 1e-12);

  struct Case {
    const char* name;
    std::function<int32_t(MESH_t**)> make;
    double minZ, maxZ;
  };
  // Of the three flags of BuildMesh the second asks for the walls and the third for the floor. The
  // box tells them apart: walls span z -3 to 0, the floor is flat at -3 and the top is flat at 0.
  const Case cases[] = {
      {"walls", [&](MESH_t** mesh) { return slot.BuildMesh(0.1, false, true, false, mesh); }, -3, 0},
      {"top", [&](MESH_t** mesh) { return slot.GetTopMesh(0.1, mesh); }, 0, 0},
      {"volume", [&](MESH_t** mesh) { return slot.GetVolumeMesh(0.1, mesh); }, -3, 0},
      {"floor", [&](MESH_t** mesh) { return slot.BuildMesh(0.1, false, false, true, mesh); }, -3, -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MESH_t* mesh = nullptr;
    ASSERT_EQ(c.make(&mesh), 0);
    const MeshPtr heldMesh(mesh);
    BOX_t box{};
    ASSERT_EQ(MeshGetBoxInFrame(nullptr, mesh, &box), 0);
    EXPECT_NEAR(box.minZ, c.minZ, 1e-6);
    EXPECT_NEAR(box.maxZ, c.maxZ, 1e-6);
    EXPECT_NEAR(box.minX, 0, 1e-6);
    EXPECT_NEAR(box.maxY, 3, 1e-6);
  }
  const MESH_t* walls = slot.GetMesh(0.1);
  ASSERT_NE(walls, nullptr);
  EXPECT_EQ(slot.GetMesh(1.0), walls);
  MESH_t* none = nullptr;
  // Asking for no part at all is an error, not an empty mesh.
  EXPECT_EQ(slot.BuildMesh(0.1, false, false, false, &none), ERR_BAD_ARGUMENT);
  EXPECT_EQ(slot.BuildMesh(0.1, true, true, true, nullptr), ERR_BAD_ARGUMENT);

  // With a boundary the top outline is the boundary's.
  slot.boundary = RectangleAround(-1, 11, 2);
  // The boundary, x -1 to 11 and 2 wide, differs on purpose from the path, x 0 to 10, and the
  // width of 6, so the points show which of them was used.
  ASSERT_EQ(slot.GetTopOutline(&top), 0);
  held.reset(top);
  ExpectTracePositionsEqual(TracePositions(top), {{-1, -1, 0}, {11, -1, 0}, {11, 1, 0}, {-1, 1, 0}, {-1, -1, 0}});
  // And so is the V-slot's top mesh.
  const auto v = VSlot(0, 10, true, false);
  MESH_t* cap = nullptr;
  ASSERT_EQ(v->GetTopMesh(0.1, &cap), 0);
  const MeshPtr heldCap(cap);
  BOX_t box{};
  ASSERT_EQ(MeshGetBoxInFrame(nullptr, cap, &box), 0);
  EXPECT_NEAR(box.maxX - box.minX, 10, 1e-6);
  EXPECT_NEAR(box.maxY - box.minY, 4, 1e-6);
}

std::string Golden(const char* name) { return ReadBytes(std::string(TX_TEST_DATA_DIR) + "/machfeature/" + name); }

// The whole array is cleared first, so that no characters of an earlier name remain behind a
// shorter one. The text must fit into the array.
void Name(CMachFeature* feature, const std::u16string& text) {
  std::fill(std::begin(feature->name), std::end(feature->name), u'\0');
  std::copy(text.begin(), text.end(), feature->name);
}

// Writes the type in front of the feature's own record; MachFeatureRead needs it to choose the
// class to create.
std::string Framed(CMachFeature* feature) {
  return BytesWritten([&](FILE* file) { return MachFeatureWrite(file, feature); });
}

TEST(CMachSlotFeature, RecordsAreTheScriptMadeOnes) {
  // Built without the helper's boundary, because the stored record has a piece of kind 2 and the
  // helper uses the default kind.
  const auto v = VSlot(0, 10, true, false, false);
  v->boundary = new CSlotFeatureBoundary(1e-6, -1.0,
                                         TraceFromPoints({{0, -2, 0}, {10, -2, 0}, {10, 2, 0}, {0, 2, 0}, {0, -2, 0}}),
                                         2);
  Name(v.get(), u"V-Nut");
  v->stamp = 51;
  v->id = kFeatureGuidA;
  // Has no boundary, so the pair of cases covers records with and without one.
  CMachTSlotFeature t(&kUp, TraceFromPoints({{0, 0, 0}, {10, 0, 0}}), nullptr, 4, 2, 8, 1, false, true);
  Name(&t, u"T-Nut");
  t.stamp = 52;
  t.id = kFeatureGuidB;
  struct Case {
    const char* file;
    CMachFeature* feature;
  };
  const Case cases[] = {{"vslot_v1.bin", v.get()}, {"tslot_v1.bin", &t}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string golden = Golden(c.file);
    EXPECT_EQ(Framed(c.feature), golden);
    CMachFeature* read = nullptr;
    ASSERT_EQ(ReadFromBytes(golden, [&](FILE* file) { return MachFeatureRead(file, &read); }), 0);
    const std::unique_ptr<CMachFeature> back(read);
    EXPECT_EQ(back->GetType(), c.feature->GetType());
    EXPECT_EQ(Framed(back.get()), golden);
    // A stream that cannot seek nor tell its size reads the same.
    read = nullptr;
    ASSERT_EQ(ReadFromPipe(golden, [&](FILE* file) { return MachFeatureRead(file, &read); }), 0);
    const std::unique_ptr<CMachFeature> piped(read);
    EXPECT_EQ(Framed(piped.get()), golden);
  }
}

TEST(CMachSlotFeature, OlderRecordsAreWrittenBackCurrent) {
  // A prismatic slot of class version 1 is written back as read.
  const std::string prismatic = Golden("prismatic_slot_v1.bin");
  CMachFeature* read = nullptr;
  ASSERT_EQ(ReadFromBytes(prismatic, [&](FILE* file) { return MachFeatureRead(file, &read); }), 0);
  std::unique_ptr<CMachFeature> back(read);
  auto* slot = dynamic_cast<CMachPrismaticSlotFeature*>(back.get());
  ASSERT_NE(slot, nullptr);
  // The version that was read stays with the feature and is used on writing, which is why the
  // bytes come back unchanged.
  EXPECT_EQ(slot->recordVersion, 1);
  EXPECT_EQ(slot->extraDimension, 0.25);
  EXPECT_EQ(slot->width, 6.0);
  EXPECT_EQ(Framed(slot), prismatic);

  // Slot version 1: the boundary trace becomes one piece of kind 2; a
  // stored open flag of 2 reads as closed.
  read = nullptr;
  ASSERT_EQ(ReadFromBytes(Golden("slot_base_v1.bin"), [&](FILE* file) { return MachFeatureRead(file, &read); }), 0);
  back.reset(read);
  slot = dynamic_cast<CMachPrismaticSlotFeature*>(back.get());
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->openStart, 0);
  EXPECT_EQ(slot->openEnd, 1);
  ASSERT_NE(slot->boundary, nullptr);
  ASSERT_EQ(slot->boundary->pieces.size(), 1u);
  EXPECT_EQ(slot->boundary->pieces[0]->kind, 2);
  // The comparison is exact: the expected value is the double just below 1e-5, not 1e-5 itself.
  EXPECT_EQ(slot->boundary->tolerance, 9.999999999999999e-6);
  EXPECT_EQ(slot->boundary->auxValue, 0.0);
  // Here the bytes do change: the slot part is written in its newer layout, so the result is
  // compared with a second stored file.
  EXPECT_EQ(Framed(slot), Golden("slot_base_v1_as_v2.bin"));
}

TEST(CMachSlotFeature, BadRecords) {
  const std::string golden = Golden("vslot_v1.bin");
  // Offsets: type 0, class version 4, slot version 8, base record 12 (566
  // bytes without placements, ids and children), hasPath 578, path count
  // 582, boundary 694 (piece count 702, the piece's trace count 718).
  struct Case {
    const char* name;
    std::string bytes;
    int32_t status;
  };
  // A wrong version is recognised from the number itself and gives ERR_FAILED. A count of 1 << 26,
  // or 67,108,864, is a valid number that the remaining bytes cannot satisfy, so it ends as a read
  // error.
  const Case cases[] = {
      {"class version 2", WithInt32At(golden, 4, 2), ERR_FAILED},
      {"slot version 3", WithInt32At(golden, 8, 3), ERR_FAILED},
      {"path count beyond the stream", WithInt32At(golden, 582, 1 << 26), ERR_BINARY_READ},
      {"piece count beyond the stream", WithInt32At(golden, 702, 1 << 26), ERR_BINARY_READ},
      {"piece trace beyond the stream", WithInt32At(golden, 718, 1 << 26), ERR_BINARY_READ},
      {"boundary class version 2", WithInt32At(golden, 694, 2), ERR_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMachFeature* read = nullptr;
    EXPECT_EQ(ReadFromBytes(c.bytes, [&](FILE* file) { return MachFeatureRead(file, &read); }), c.status);
    EXPECT_EQ(read, nullptr);
  }
  // Starts with an empty stream and stays below the full size, so none of the cuts leaves a
  // complete record.
  for (size_t cut = 0; cut < golden.size(); cut += 37) {
    CMachFeature* read = nullptr;
    EXPECT_EQ(ReadFromBytes(golden.substr(0, cut), [&](FILE* file) { return MachFeatureRead(file, &read); }),
              ERR_BINARY_READ)
        << cut;
    EXPECT_EQ(read, nullptr);
  }
  // A failing read keeps what it read: the fields and the half-read boundary.
  CMachVSlotFeature slot;
  // The class's own Read starts at the class version, so the four type bytes are skipped. A length
  // of size - 10 after that start also drops the last six bytes, which makes the read fail near
  // its end.
  EXPECT_EQ(ReadFromBytes(golden.substr(4, golden.size() - 10), [&](FILE* file) { return slot.Read(file); }),
            ERR_BINARY_READ);
  EXPECT_EQ(slot.width, 4.0);
  EXPECT_NE(slot.boundary, nullptr);
  // Short writes.
  const auto v = VSlot(0, 10, true, false);
  const size_t size = Framed(v.get()).size();
  // The size of a complete record is the upper limit; with any capacity below it the write has to
  // fail. No FILE is passed, as the archive in scope takes the bytes.
  for (size_t capacity = 0; capacity < size; capacity += 41) {
    ScopedMemoryArchive archive({}, capacity);
    EXPECT_EQ(MachFeatureWrite(nullptr, v.get()), ERR_BINARY_WRITE) << capacity;
  }
}

}  // namespace
