#include "machfilletfeature.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "error.h"
#include "machfeature_fixture.h"
#include "machfeaturereadwritehelper.h"
#include "record_bytes.h"
#include "scratch_dir.h"
#include "trace_fixture.h"
#include "traceclosest.h"

namespace {

constexpr POINT3_t kUp{0, 0, 1};
const double kRoot2 = std::sqrt(2.0);

using Points = std::vector<POINT3_t>;

std::string Golden(const char* name) { return ReadBytes(std::string(TX_TEST_DATA_DIR) + "/machfeature/" + name); }

std::string Framed(CMachFeature* feature) {
  return BytesWritten([&](FILE* file) { return MachFeatureWrite(file, feature); });
}

std::string PartBytes(CMachCornerFeaturePart* part) {
  return BytesWritten([&](FILE* file) { return part->Write(file); });
}

TRACE_t* Trace(const Points& points) { return points.empty() ? nullptr : TraceFromPoints(points); }

TEST(CMachFilletFeaturePart, CrossSection) {
  // The width is measured to a segment one axis long below arcEnd, so the
  // first arc's is sqrt 5, not 2.
  struct Case {
    POINT3_t arcStart, arcMid, arcEnd, axis;
    double height, radius, width;
  };
  const double m = 2 - kRoot2;
  const double h = 1 - std::sqrt(0.5);
  const Case cases[] = {
      {{0, 0, 2}, {m, 0, m}, {2, 0, 0}, kUp, 2, 2, std::sqrt(5.0)},
      {{0, 0, 1}, {h, 0, h}, {1, 0, 0}, kUp, 1, 1, 1},
      // Upside down: the height is the distance; the segment runs down from
      // arcEnd, so the width is measured to arcEnd itself.
      {{0, 0, 2}, {m, 0, m}, {2, 0, 0}, {0, 0, -1}, 2, 2, std::sqrt(8.0)},
      // The axis at its own length: heights scale with it.
      {{0, 0, 1}, {h, 0, h}, {1, 0, 0}, {0, 0, 2}, 2, 1, 1},
      // No arc through three points on a line.
      {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, kUp, 0, 0, 2},
      // A version-1 part: all three at the origin.
      {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, kUp, 0, 0, 0},
  };
  for (const Case& c : cases) {
    CMachFilletFeaturePart part(nullptr, false, nullptr, false, nullptr, nullptr, {}, c.arcStart, c.arcMid, c.arcEnd);
    EXPECT_NEAR(part.GetHeight(c.axis), c.height, 1e-12);
    EXPECT_NEAR(part.GetRadius(), c.radius, 1e-12);
    EXPECT_NEAR(part.GetMaxWidth(c.axis), c.width, 1e-12);
    EXPECT_EQ(part.GetMinWidth(c.axis), part.GetMaxWidth(c.axis));
  }
}

TEST(CMachFilletFeaturePart, ZRange) {
  // From the lower edge up by the height, else from the upper edge down;
  // a part without either edge has no range.
  const POINT3_t start{0, -2, 0}, mid{0, -2 + kRoot2, -2 + kRoot2}, end{0, 0, -2};
  CMachFilletFeaturePart lower(Trace({{0, 0, -2}, {5, 0, -1}}), false, nullptr, false, nullptr, nullptr, {}, start,
                               mid, end);
  CMachFilletFeaturePart upper(nullptr, false, Trace({{0, -2, 0}, {5, -2, 1}}), false, nullptr, nullptr, {}, start,
                               mid, end);
  CMachFilletFeaturePart neither(nullptr, false, nullptr, false, nullptr, nullptr, {}, start, mid, end);
  double bottom = 0.0;
  double top = 0.0;
  ASSERT_EQ(lower.GetZRange(nullptr, kUp, &bottom, &top), 0);
  EXPECT_DOUBLE_EQ(bottom, -2);
  EXPECT_DOUBLE_EQ(top, 1);
  ASSERT_EQ(upper.GetZRange(nullptr, kUp, &bottom, &top), 0);
  EXPECT_DOUBLE_EQ(bottom, -2);
  EXPECT_DOUBLE_EQ(top, 1);
  EXPECT_EQ(neither.GetZRange(nullptr, kUp, &bottom, &top), ERR_NULL_OBJECT);
  EXPECT_EQ(lower.GetZRange(nullptr, kUp, nullptr, &top), ERR_BAD_ARGUMENT);
  // In a frame turned upside down the range is measured along its Z.
  const FRAME_t flipped{{0, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
  ASSERT_EQ(lower.GetZRange(&flipped, kUp, &bottom, &top), 0);
  EXPECT_DOUBLE_EQ(bottom, 1);
  EXPECT_DOUBLE_EQ(top, 4);
}

// A rounded face along y = 0 split lengthwise into two parts across its
// section: the first from the top face (y -2, z 0) down to the split line
// at (y -0.6, z -0.6), the second from there down to the wall (y 0, z -2).
// Each part's caps are its pieces of the section at x 0 and x 20; the
// second part may run the other way, and its caps at x 20 may lie shift
// farther along.
struct Neighbours {
  std::unique_ptr<CMachFilletFeaturePart> first;
  std::unique_ptr<CMachFilletFeaturePart> second;
};

Neighbours MakeNeighbours(double shift, bool reversed) {
  const POINT3_t split0{0, -0.6, -0.6}, split20{20, -0.6, -0.6};
  Neighbours parts;
  parts.first = std::make_unique<CMachFilletFeaturePart>(
      Trace({split0, split20}), false, Trace({{0, -2, 0}, {20, -2, 0}}), true, Trace({{0, -2, 0}, split0}),
      Trace({{20, -2, 0}, split20}), CornerBoundaryPartList{new CMachFeatureFaceBoundaryPart(3, 1)},
      POINT3_t{0, -2, 0}, POINT3_t{0, -1.2, -0.2}, POINT3_t{0, -0.6, -0.6});
  TRACE_t* cap0 = Trace({split0, {0, 0, -2}});
  TRACE_t* cap20 = Trace({{20 + shift, -0.6, -0.6}, {20 + shift, 0, -2}});
  Points lower{{0, 0, -2}, {20, 0, -2}};
  if (reversed) lower = {lower[1], lower[0]};
  parts.second = std::make_unique<CMachFilletFeaturePart>(
      Trace(lower), true, Trace({split0, split20}), false, reversed ? cap20 : cap0, reversed ? cap0 : cap20,
      CornerBoundaryPartList{new CMachFeatureFaceBoundaryPart(4, 1), new CMachFeatureFaceBoundaryPart(5, 1)},
      POINT3_t{20, -0.6, -0.6}, POINT3_t{20, -0.2, -1.2}, POINT3_t{20, 0, -2});
  return parts;
}

TEST(CMachFilletFeaturePart, MergeJoinsTheNeighbourAcrossTheSection) {
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed);
    Neighbours parts = MakeNeighbours(0.0, reversed);
    CMachFilletFeaturePart* first = parts.first.get();
    ASSERT_EQ(first->Merge(parts.second.get(), 1e-6), 0);
    // The caps span the whole section now, from the top face to the wall.
    ExpectTracePositionsEqual(TracePositions(first->startCap), {{0, -2, 0}, {0, -0.6, -0.6}, {0, 0, -2}});
    ExpectTracePositionsEqual(TracePositions(first->endCap), {{20, -2, 0}, {20, -0.6, -0.6}, {20, 0, -2}});
    // The other's lower edge and flag, a copy; the upper edge stays.
    ExpectTracePositionsEqual(TracePositions(first->lowerEdge), TracePositions(parts.second->lowerEdge));
    EXPECT_NE(first->lowerEdge, parts.second->lowerEdge);
    EXPECT_TRUE(first->lowerFlag);
    EXPECT_TRUE(first->upperFlag);
    ExpectTracePositionsEqual(TracePositions(first->upperEdge), {{0, -2, 0}, {20, -2, 0}});
    // arcEnd is the foot of (20, 0, -2) on the arc's plane x = 0.
    ExpectPointNear(first->arcEnd, {0, 0, -2}, 1e-12);
    ExpectPointNear(first->arcStart, {0, -2, 0});
    ExpectPointNear(first->arcMid, {0, -1.2, -0.2});
    ASSERT_EQ(first->boundaryParts.size(), 3u);
    EXPECT_EQ(static_cast<CMachFeatureFaceBoundaryPart*>(first->boundaryParts[2])->faceIndex, 5);
    EXPECT_TRUE(parts.second->boundaryParts.empty());
  }
}

TEST(CMachFilletFeaturePart, MergeThatFailsChangesNothing) {
  // Caps that meet at one end but not at the other, an arc without a
  // plane, a missing cap or part: both parts keep every field.
  struct Case {
    double shift;
    bool reversed;
    bool collinear;
    bool missingCap;
    int32_t expected;
  };
  const Case cases[] = {{0.5, false, false, false, ERR_FAILED},
                        {0.5, true, false, false, ERR_FAILED},
                        {0.0, false, true, false, ERR_DEGENERATE},
                        {0.0, false, false, true, ERR_BAD_ARGUMENT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    Neighbours parts = MakeNeighbours(c.shift, c.reversed);
    if (c.collinear) parts.first->arcMid = {0, -1.3, -0.3};
    if (c.missingCap) RingFree(&parts.second->endCap);
    const std::string before = PartBytes(parts.first.get());
    const std::string otherBefore = PartBytes(parts.second.get());
    EXPECT_EQ(parts.first->Merge(parts.second.get(), 0.01), c.expected);
    EXPECT_EQ(PartBytes(parts.first.get()), before);
    EXPECT_EQ(PartBytes(parts.second.get()), otherBefore);
  }
  Neighbours parts = MakeNeighbours(0.0, false);
  EXPECT_EQ(parts.first->Merge(nullptr, 0.01), ERR_BAD_ARGUMENT);
}

TEST(FilletTraces, JoinAtPairing) {
  // a runs (0,0)-(1,0); b lies at each of a's ends in the four pairings.
  struct Case {
    int32_t pairing;
    Points b;
    Points joined;
  };
  const Case cases[] = {
      {0, {{1, 0, 0}, {2, 0, 0}}, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}},
      {1, {{2, 0, 0}, {1, 0, 0}}, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}},
      {2, {{0, 0, 0}, {-1, 0, 0}}, {{-1, 0, 0}, {0, 0, 0}, {1, 0, 0}}},
      {3, {{-1, 0, 0}, {0, 0, 0}}, {{-1, 0, 0}, {0, 0, 0}, {1, 0, 0}}},
      {7, {{5, 5, 0}, {6, 6, 0}}, {{0, 0, 0}, {1, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pairing);
    TRACE_t* a = TraceFromPoints({{0, 0, 0}, {1, 0, 0}});
    TRACE_t* b = TraceFromPoints(c.b);
    int32_t reported = -1;
    double distance = 0.0;
    ASSERT_EQ(TraceNearestEnds(a, b, &reported, &distance), 0);
    if (c.pairing < 4) {
      EXPECT_EQ(reported, c.pairing);
    }
    TRACE_t* out = nullptr;
    ASSERT_EQ(FilletJoinAtPairing(c.pairing, &a, &b, &out), 0);
    const TracePtr held(out);
    EXPECT_EQ(a, nullptr);
    ExpectTracePositionsEqual(TracePositions(out), c.joined);
    RingFree(&b);  // left with the caller for a pairing without a join
  }
  TRACE_t* a = TraceFromPoints({{0, 0, 0}, {1, 0, 0}});
  const TracePtr heldA(a);
  TRACE_t* none = nullptr;
  TRACE_t* out = nullptr;
  EXPECT_EQ(FilletJoinAtPairing(0, &a, &none, &out), ERR_BAD_ARGUMENT);
  EXPECT_EQ(FilletJoinAtPairing(0, &a, &a, nullptr), ERR_BAD_ARGUMENT);
  // Appending: an empty destination takes the source, a null source adds nothing.
  TRACE_t* dst = nullptr;
  TRACE_t* src = TraceFromPoints({{0, 0, 0}, {1, 0, 0}});
  ASSERT_EQ(FilletAppendTrace(&src, &dst), 0);
  EXPECT_EQ(src, nullptr);
  const TracePtr heldDst(dst);
  ASSERT_EQ(FilletAppendTrace(&src, &dst), 0);
  EXPECT_EQ(RingCount(dst), 2);
  EXPECT_EQ(FilletAppendTrace(&src, nullptr), ERR_BAD_ARGUMENT);
}

TEST(FilletTraces, EndsMeasuredFromATrace) {
  const TracePtr p(TraceFromPoints({{0, 0, 0}, {5, 0, 0}}));
  const TracePtr a(TraceFromPoints({{6, 0, 0}, {6, 1, 0}}));
  POINT3_t far{};
  ASSERT_EQ(FilletFarEnd(a.get(), p.get(), &far), 0);
  ExpectPointNear(far, {0, 0, 0});
  int32_t nearer = -1;
  ASSERT_EQ(FilletEndIsNearer(a.get(), p.get(), &nearer), 0);
  EXPECT_EQ(nearer, 1);
  // Both ends as far: the start is the far one, and the end counts nearer.
  const TracePtr across(TraceFromPoints({{6, -1, 0}, {6, 1, 0}}));
  const TracePtr middle(TraceFromPoints({{0, 0, 0}, {0, 0, 0}}));
  const TracePtr level(TraceFromPoints({{0, -1, 0}, {0, 1, 0}}));
  ASSERT_EQ(FilletFarEnd(middle.get(), level.get(), &far), 0);
  ExpectPointNear(far, {0, -1, 0});
  ASSERT_EQ(FilletEndIsNearer(middle.get(), level.get(), &nearer), 0);
  EXPECT_EQ(nearer, 1);
  EXPECT_EQ(FilletFarEnd(nullptr, p.get(), &far), ERR_BAD_ARGUMENT);
  EXPECT_EQ(FilletEndIsNearer(a.get(), nullptr, &nearer), ERR_BAD_ARGUMENT);
}

TEST(CMachFilletFeature, Records) {
  // Every golden record reads and writes itself back byte for byte; parts
  // of the older layouts come back in today's.
  struct Case {
    const char* file;
    const char* written;
    int32_t version;
    size_t parts;
  };
  for (const Case& c : {Case{"fillet_v2.bin", "fillet_v2.bin", 2, 2}, Case{"fillet_v1.bin", "fillet_v1.bin", 1, 1},
                        Case{"fillet_old_parts.bin", "fillet_old_parts_now.bin", 2, 2}}) {
    SCOPED_TRACE(c.file);
    const std::string golden = Golden(c.file);
    CMachFeature* read = nullptr;
    ASSERT_EQ(ReadFromBytes(golden, [&](FILE* f) { return MachFeatureRead(f, &read); }), 0);
    const std::unique_ptr<CMachFeature> back(read);
    auto* fillet = dynamic_cast<CMachFilletFeature*>(back.get());
    ASSERT_NE(fillet, nullptr);
    EXPECT_EQ(fillet->recordVersion, c.version);
    EXPECT_EQ(fillet->parts.size(), c.parts);
    EXPECT_EQ(Framed(back.get()), Golden(c.written));
    for (size_t cut = 0; cut < golden.size(); cut += 37) {
      read = nullptr;
      EXPECT_EQ(ReadFromBytes(golden.substr(0, cut), [&](FILE* f) { return MachFeatureRead(f, &read); }),
                ERR_BINARY_READ)
          << cut;
      EXPECT_EQ(read, nullptr);
    }
  }

  // The fillet of the golden record, built in memory.
  CMachFilletFeature fillet(1, kUp, 0.01);
  const std::u16string name = u"Rundung";
  std::copy(name.begin(), name.end(), fillet.name);
  fillet.stamp = 71;
  fillet.id = kFeatureGuidA;
  const POINT3_t mid{0, -2 + kRoot2, -2 + kRoot2};
  ASSERT_EQ(fillet.AddPart(new CMachFilletFeaturePart(
                Trace({{0, 0, -2}, {10, 0, -2}}), true, Trace({{0, -2, 0}, {10, -2, 0}}), false,
                Trace({{0, 0, -2}, {0, -2, 0}}), Trace({{10, 0, -2}, {10, -2, 0}}),
                {new CMachFeatureFaceBoundaryPart(7, 1), new CMachFeatureMeshBoundaryPart(nullptr, 5)}, {0, -2, 0},
                mid, {0, 0, -2})),
            0);
  ASSERT_EQ(fillet.AddPart(new CMachFilletFeaturePart(
                Trace({{10, 0, -2}, {20, 0, -2}}), false, Trace({{10, -2, 0}, {20, -2, 0}}), true,
                Trace({{10, 0, -2}, {10, -2, 0}}), Trace({{20, 0, -2}, {20, -2, 0}}), {}, {20, -2, 0},
                {20, mid.y, mid.z}, {20, 0, -2})),
            0);
  EXPECT_EQ(Framed(&fillet), Golden("fillet_v2.bin"));

  // A version-1 record keeps the flag the feature had and writes none.
  CMachFilletFeature old(7, kUp, 0.5);
  const std::string v1 = Golden("fillet_v1.bin").substr(4);
  ASSERT_EQ(ReadFromBytes(v1, [&](FILE* f) { return old.Read(f); }), 0);
  EXPECT_EQ(old.filletFlag, 7);
  EXPECT_EQ(old.chainTolerance, 1e-6);

  // Another feature version, and a version it has no layout for.
  CMachFeature* read = nullptr;
  EXPECT_EQ(ReadFromBytes(WithInt32At(Golden("fillet_v2.bin"), 4, 3),
                          [&](FILE* f) { return MachFeatureRead(f, &read); }),
            ERR_BINARY_READ);
  EXPECT_EQ(read, nullptr);
  fillet.recordVersion = 3;
  int32_t status = 0;
  EXPECT_EQ(BytesWritten([&](FILE* file) { return fillet.Write(file); }, &status), "");
  EXPECT_EQ(status, ERR_FAILED);
  EXPECT_EQ(fillet.Write(nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(fillet.Read(nullptr), ERR_BAD_ARGUMENT);
  CMachCornerFeaturePart* part = nullptr;
  EXPECT_EQ(fillet.WritePart(nullptr, fillet.parts[0]), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ReadFromBytes("", [&](FILE* f) { return fillet.WritePart(f, nullptr); }), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ReadFromBytes("", [&](FILE* f) { return fillet.ReadPart(f, nullptr); }), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ReadFromBytes(std::string("\x02\0\0\0", 4), [&](FILE* f) { return fillet.ReadPart(f, &part); }),
            ERR_BINARY_READ);
  EXPECT_EQ(part, nullptr);
}

TEST(CMachFilletFeature, MaxRadius) {
  CMachFilletFeature fillet;
  EXPECT_EQ(fillet.GetMaxRadius(), 0.0);
  EXPECT_EQ(fillet.filletFlag, 1);
  EXPECT_EQ(fillet.GetType(), MACHFEAT_FILLET);
  for (const double r : {1.0, 3.0, 2.0}) {
    const double c = r * (1 - std::sqrt(0.5));
    ASSERT_EQ(fillet.AddPart(new CMachFilletFeaturePart(nullptr, false, nullptr, false, nullptr, nullptr, {},
                                                        {0, 0, r}, {c, 0, c}, {r, 0, 0})),
              0);
  }
  EXPECT_NEAR(fillet.GetMaxRadius(), 3.0, 1e-12);
}

}  // namespace
