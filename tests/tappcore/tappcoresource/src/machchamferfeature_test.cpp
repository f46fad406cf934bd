/*
 * Checks chamfer parts on their own, then a chamfer feature that gathers its measures from its
 * parts, then the binary records of both. A part's height, width and angle come from its section
 * line, given by a start and an end point, and are taken relative to an axis passed in by the
 * caller. The feature supplies its own axis when none is given. The record test covers two
 * versions, of which the older does not come back byte for byte.
 */
#include "machchamferfeature.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>

#include "error.h"
#include "machfeature_fixture.h"
#include "machfeaturereadwritehelper.h"
#include "record_bytes.h"
#include "scratch_dir.h"
#include "trace_fixture.h"

namespace {

constexpr POINT3_t kUp{0, 0, 1};

std::string Golden(const char* name) { return ReadBytes(std::string(TX_TEST_DATA_DIR) + "/machfeature/" + name); }

std::string Framed(CMachFeature* feature) {
  return BytesWritten([&](FILE* file) { return MachFeatureWrite(file, feature); });
}

TEST(CMachChamferFeaturePart, CrossSection) {
  // The height is signed: a line falling the other way gives -1, and the
  // top of the range lies below the lower edge.
  struct Case {
    POINT3_t lineStart, lineEnd, axis;
    double height, width, angle, top;
  };
  // Height is the start's position along the axis minus the end's, and width is the distance
  // across it. The angle lies between the line and the axis, not the horizontal: height 3 and
  // width 1 give atan(1/3), about 18.4 degrees, and height -1 with width 1 gives 135. A line of no
  // length gives 0 for all three instead of an undefined angle.
  const Case cases[] = {
      {{0, 0, 1}, {1, 0, 0}, kUp, 1, 1, 45, 1},
      {{1, 0, 0}, {0, 0, 1}, kUp, -1, 1, 135, -1},
      {{0, 0, 3}, {1, 0, 0}, kUp, 3, 1, std::atan(1.0 / 3) * 180 / std::numbers::pi, 3},
      {{0, 0, 1}, {0, 0, 1}, kUp, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // The lower edge lies at z 0 in every case, so the bottom of the range is 0 and the top is 0
    // plus the signed height.
    CMachChamferFeaturePart part(TraceFromPoints({{0, 0, 0}, {0, 5, 0}}), false, nullptr, false, nullptr, nullptr, {},
                                 c.lineStart, c.lineEnd);
    EXPECT_NEAR(part.GetHeight(c.axis), c.height, 1e-12);
    EXPECT_NEAR(part.GetMaxWidth(c.axis), c.width, 1e-12);
    // The section is a straight line with a single width, so the two must agree exactly, without a
    // tolerance.
    EXPECT_EQ(part.GetMinWidth(c.axis), part.GetMaxWidth(c.axis));
    EXPECT_NEAR(part.GetAngle(c.axis), c.angle, 1e-12);
    double bottom = 0.0;
    double top = 0.0;
    ASSERT_EQ(part.GetZRange(nullptr, c.axis, &bottom, &top), 0);
    EXPECT_NEAR(bottom, 0.0, 1e-12);
    EXPECT_NEAR(top, c.top, 1e-12);
  }
  // An axis longer than a unit keeps the angle a number.
  CMachChamferFeaturePart along(nullptr, false, nullptr, false, nullptr, nullptr, {}, {0, 0, 1}, {0, 0, 0});
  // The line's direction (0, 0, 1) and this axis have a dot product of 2, which is outside the
  // domain of an arc cosine and would give NaN if used as it is.
  EXPECT_EQ(along.GetAngle({0, 0, 2}), 0.0);
  double bottom = 0.0;
  double top = 0.0;
  // The range needs an edge to measure from: the parts above had a lower edge and no upper one,
  // while this part has neither.
  EXPECT_EQ(along.GetZRange(nullptr, kUp, &bottom, &top), ERR_NULL_OBJECT);
}

TEST(CMachChamferFeature, Measures) {
  CMachChamferFeature chamfer(kUp, 1e-6);
  // Without parts: no angle is read, and the maxima start low while the
  // corner's own start at 0.
  EXPECT_EQ(chamfer.GetAngle(nullptr), 0.0);
  EXPECT_EQ(chamfer.GetMaxChamferHeight(), -DBL_MAX);
  EXPECT_EQ(chamfer.GetMaxChamferWidth(), -DBL_MAX);
  EXPECT_EQ(chamfer.GetMinChamferWidth(), DBL_MAX);
  EXPECT_EQ(chamfer.GetMaxHeight(), 0.0);
  // Two parts falling the other way: heights -1 and -2.
  ASSERT_EQ(chamfer.AddPart(new CMachChamferFeaturePart(nullptr, false, nullptr, false, nullptr, nullptr, {},
                                                        {1, 0, 0}, {0, 0, 1})),
            0);
  ASSERT_EQ(chamfer.AddPart(new CMachChamferFeaturePart(nullptr, false, nullptr, false, nullptr, nullptr, {},
                                                        {2, 0, 0}, {0, 0, 2})),
            0);
  // The larger of -1 and -2 is -1. This works only because the search starts at -DBL_MAX;
  // GetMaxHeight below starts at 0, so negative heights never replace it and it stays 0.
  EXPECT_NEAR(chamfer.GetMaxChamferHeight(), -1, 1e-12);
  EXPECT_NEAR(chamfer.GetMaxChamferWidth(), 2, 1e-12);
  EXPECT_NEAR(chamfer.GetMinChamferWidth(), 1, 1e-12);
  EXPECT_EQ(chamfer.GetMaxHeight(), 0.0);
  // Both parts have the same slope, so 135 holds whichever part is read. Null means the chamfer's
  // own axis; turning the axis round gives the supplement, 180 - 135 = 45.
  EXPECT_NEAR(chamfer.GetAngle(nullptr), 135, 1e-12);
  const POINT3_t down{0, 0, -1};
  EXPECT_NEAR(chamfer.GetAngle(&down), 45, 1e-12);
  EXPECT_EQ(chamfer.GetType(), MACHFEAT_CHAMFER);
  EXPECT_EQ(chamfer.GetKind(), 2);
}

TEST(CMachChamferFeature, Records) {
  struct Case {
    const char* file;
    // Differs from file for version 1: the record keeps its version number when written again, but
    // its bytes are not those that were read, so it has a golden file of its own.
    const char* written;
    int32_t version;
  };
  for (const Case& c : {Case{"chamfer_v2.bin", "chamfer_v2.bin", 2}, Case{"chamfer_v1.bin", "chamfer_v1_now.bin", 1}}) {
    SCOPED_TRACE(c.file);
    const std::string golden = Golden(c.file);
    CMachFeature* read = nullptr;
    ASSERT_EQ(ReadFromBytes(golden, [&](FILE* f) { return MachFeatureRead(f, &read); }), 0);
    const std::unique_ptr<CMachFeature> back(read);
    auto* chamfer = dynamic_cast<CMachChamferFeature*>(back.get());
    ASSERT_NE(chamfer, nullptr);
    EXPECT_EQ(chamfer->recordVersion, c.version);
    ASSERT_EQ(chamfer->parts.size(), 1u);
    EXPECT_EQ(Framed(back.get()), Golden(c.written));
    for (size_t cut = 0; cut < golden.size(); cut += 29) {
      read = nullptr;
      EXPECT_EQ(ReadFromBytes(golden.substr(0, cut), [&](FILE* f) { return MachFeatureRead(f, &read); }),
                ERR_BINARY_READ)
          << cut;
      EXPECT_EQ(read, nullptr);
    }
  }
  // A version-1 part drops its doubles: the points stay at the origin.
  CMachFeature* read = nullptr;
  ASSERT_EQ(ReadFromBytes(Golden("chamfer_v1.bin"), [&](FILE* f) { return MachFeatureRead(f, &read); }), 0);
  const std::unique_ptr<CMachFeature> old(read);
  // The unchecked casts and the index rely on the loop above, which has already shown that this
  // file yields a chamfer with one part.
  const auto* part = static_cast<CMachChamferFeaturePart*>(static_cast<CMachChamferFeature*>(old.get())->parts[0]);
  ExpectPointNear(part->lineStart, {0, 0, 0});
  ExpectPointNear(part->lineEnd, {0, 0, 0});
  EXPECT_TRUE(part->upperFlag);

  // The chamfer of the golden record, built in memory.
  CMachChamferFeature chamfer(kUp, 0.01);
  const std::u16string name = u"Fase";
  std::copy(name.begin(), name.end(), chamfer.name);
  chamfer.attribute = 2;
  chamfer.stamp = 74;
  chamfer.id = kFeatureGuidB;
  // The section line starts on the upper edge at (0, -2, 0) and ends on the lower edge at (0, 0,
  // -2), so height and width are both 2. The two cap traces join the edges at x 0 and x 10. These
  // points must match the golden file exactly, as the bytes are compared.
  ASSERT_EQ(chamfer.AddPart(new CMachChamferFeaturePart(
                TraceFromPoints({{0, 0, -2}, {10, 0, -2}}), false, TraceFromPoints({{0, -2, 0}, {10, -2, 0}}), false,
                TraceFromPoints({{0, 0, -2}, {0, -2, 0}}), TraceFromPoints({{10, 0, -2}, {10, -2, 0}}),
                {new CMachFeatureFaceBoundaryPart(7, 1)}, {0, -2, 0}, {0, 0, -2})),
            0);
  EXPECT_EQ(Framed(&chamfer), Golden("chamfer_v2.bin"));

  read = nullptr;
  // An unknown version counts as a failed read here, unlike the boss and the 3D pocket, which
  // answer ERR_FAILED.
  EXPECT_EQ(ReadFromBytes(WithInt32At(Golden("chamfer_v2.bin"), 4, 3),
                          [&](FILE* f) { return MachFeatureRead(f, &read); }),
            ERR_BINARY_READ);
  EXPECT_EQ(read, nullptr);
  chamfer.recordVersion = 0;
  // Version 0 is refused before a single byte goes out, whereas the 3D pocket writes the version
  // int first and then fails.
  EXPECT_EQ(BytesWritten([&](FILE* file) { return chamfer.Write(file); }), "");
  EXPECT_EQ(chamfer.Write(nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(chamfer.Read(nullptr), ERR_BAD_ARGUMENT);
}

}  // namespace
