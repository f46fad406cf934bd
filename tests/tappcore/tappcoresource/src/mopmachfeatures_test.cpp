#include "mopmachfeatures.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <memory>
#include <string>
#include <vector>

#include "error.h"
#include "machfeature_fixture.h"
#include "record_bytes.h"
#include "ring.h"
#include "scratch_dir.h"
#include "uid.h"

namespace {

std::string Golden(const std::string& name) {
  return ReadBytes(std::string(TX_TEST_DATA_DIR) + "/machfeature/" + name);
}

constexpr FRAME_t kWorld{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

std::unique_ptr<CMachHoleFeature> DrilledHole(const POINT3_t& origin) {
  TRACE_t* profile = nullptr;
  for (const POINT3_t& p : {POINT3_t{5, 0, 0}, POINT3_t{5, 0, -10}, POINT3_t{0, 0, -13}}) {
    const POINT3_t at = MathAdd(p, origin);
    EXPECT_EQ(TraceAppendPoint(&at, &profile), 0);
  }
  return std::make_unique<CMachHoleFeature>(profile, kWorld, origin);
}

std::string Written(CMopMachFeatures& set) {
  int32_t status = 1;
  std::string bytes = BytesWritten([&](FILE* file) { return set.Write(file); }, &status);
  EXPECT_EQ(status, 0);
  return bytes;
}

TEST(MopMachFeatures, EmptySetsWriteEighteenOrFourteenBytes) {
  CMopMachFeatures set(77, true, true);
  EXPECT_EQ(Written(set), Golden("linkset_default.bin"));
  set.UpdateFlags();
  EXPECT_EQ(Written(set), Golden("linkset_updated.bin"));
}

TEST(MopMachFeatures, LinksWriteTheScriptMadeRecordAndRelinkAfterReading) {
  const ScopedTestFeatureType type;
  const auto hole = DrilledHole({10, 20, 5});
  hole->id = kFeatureGuidA;
  CTestMachFeature boss;
  boss.id = kFeatureGuidB;
  boss.hasZRange = true;
  boss.zTop = 7;
  CMopMachFeatures set(78, true, true);
  set.AddFeature(hole.get(), 0);
  set.AddFeature(&boss, 0);
  set.primary[0]->linkId = 5;
  set.primary[1]->linkId = 6;
  ASSERT_NE(dynamic_cast<CMopMachHoleFeature*>(set.primary[0]), nullptr);
  EXPECT_EQ(Written(set), Golden("linkset_v3.bin"));

  CMopMachFeatures read(0, false, false);
  ASSERT_EQ(ReadFromBytes(Golden("linkset_v3.bin"), [&](FILE* file) { return read.Read(file); }), 0);
  EXPECT_GT(UidGetNext(), 78);
  ASSERT_EQ(read.GetCount(), 2);
  EXPECT_EQ(read.GetSecondaryCount(), 0);
  // Unlinked links are skipped by the queries that ask their features.
  EXPECT_TRUE(read.HaveEqualDepth(0.1));
  EXPECT_FALSE(read.HasMixedTypes());
  EXPECT_EQ(read.GetMinDepth(), DBL_MAX);
  EXPECT_TRUE(read.SplitByType().empty());
  EXPECT_EQ(read.Relink({hole.get()}), 1);
  EXPECT_EQ(read.Relink({&boss}), 0);
  EXPECT_EQ(read.primary[0]->feature, hole.get());
  EXPECT_EQ(read.primary[1]->feature, &boss);
  EXPECT_EQ(Written(read), Golden("linkset_v3.bin"));

  EXPECT_EQ(read.GetCount(), set.GetCount());
  EXPECT_EQ(read.GetSingleFeature(), nullptr);
  EXPECT_EQ(read.GetSingleHoleFeature(), nullptr);
  EXPECT_TRUE(read.HasMixedTypes());
  EXPECT_FALSE(read.HaveEqualDepth(0.1));
  EXPECT_DOUBLE_EQ(read.GetMinDepth(), 7.0);
  std::vector<CMopMachFeatures*> split = read.SplitByType();
  ASSERT_EQ(split.size(), 2u);
  EXPECT_EQ(split[0]->primary[0]->feature, &boss) << "ascending type order: 5 before 7";
  EXPECT_EQ(split[1]->GetSingleHoleFeature(), hole.get());
  for (CMopMachFeatures* part : split) delete part;
  EXPECT_EQ(read.GetCount(), 2) << "the source is unchanged";

  EXPECT_TRUE(read.RemoveFeature(&boss));
  EXPECT_FALSE(read.RemoveFeature(&boss));
  EXPECT_EQ(read.GetSingleHoleFeature(), hole.get());
}

TEST(MopMachFeatures, OlderSetRecordsRead) {
  CMopMachFeatures v2(0, false, false);
  ASSERT_EQ(ReadFromBytes(Golden("linkset_v2.bin"), [&](FILE* file) { return v2.Read(file); }), 0);
  ASSERT_EQ(v2.GetCount(), 1);
  ASSERT_EQ(v2.GetSecondaryCount(), 1);
  EXPECT_EQ(v2.primary[0]->linkId, 8);
  auto* holeLink = dynamic_cast<CMopMachHoleFeature*>(v2.secondary[0]);
  ASSERT_NE(holeLink, nullptr);
  EXPECT_EQ(holeLink->profile, nullptr);
  EXPECT_EQ(v2.hasPrimary, 1);
  EXPECT_EQ(v2.hasSecondary, 1);

  CMopMachFeatures v1(0, false, false);
  ASSERT_EQ(ReadFromBytes(Golden("linkset_v1.bin"), [&](FILE* file) { return v1.Read(file); }), 0);
  ASSERT_EQ(v1.GetCount(), 2);
  EXPECT_EQ(dynamic_cast<CMopMachHoleFeature*>(v1.primary[0]), nullptr) << "plain links only";
  EXPECT_TRUE(GuidEqual(v1.primary[1]->featureId, kFeatureGuidC));
  EXPECT_EQ(v1.primary[1]->linkId, 11);
  EXPECT_EQ(v1.hasPrimary, 1);
  EXPECT_EQ(v1.hasSecondary, 0);
}

TEST(MopMachFeatures, BadRecords) {
  const std::string v3 = Golden("linkset_v3.bin");
  struct Case {
    std::string what;
    std::string bytes;
    int32_t code;
  };
  std::vector<Case> cases = {
      {"set version 4", WithInt32At(v3, 0, 4), ERR_FAILED},
      {"link version 3", WithInt32At(v3, 13 + 4 + 4, 3), ERR_BINARY_READ},
      {"count beyond the stream", WithInt32At(v3, 9, 1 << 28), ERR_BINARY_READ},
      {"v1 count beyond the stream", WithInt32At(Golden("linkset_v1.bin"), 8, INT32_MAX), ERR_BINARY_READ},
  };
  for (size_t cut = 0; cut < v3.size(); cut += 13) cases.push_back({"cut", v3.substr(0, cut), ERR_BINARY_READ});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool pipe : {false, true}) {
      CMopMachFeatures set(0, false, false);
      auto reader = [&](FILE* file) { return set.Read(file); };
      const int32_t status = pipe ? ReadFromPipe(c.bytes, reader) : ReadFromBytes(c.bytes, reader);
      EXPECT_EQ(status, c.code) << (pipe ? "pipe" : "file");
    }
  }
  CMopMachFeatures set;
  EXPECT_EQ(set.Write(nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(set.Read(nullptr), ERR_BAD_ARGUMENT);
}

TEST(MopMachFeatures, ListsOwnTheirLinks) {
  const auto hole = DrilledHole({0, 0, 0});
  CMopMachFeatures set(1, false, false);
  set.AddFeature(hole.get(), 1);
  set.AddFeature(hole.get(), 2);  // no such list: destroyed
  EXPECT_EQ(set.GetCount() + set.GetSecondaryCount(), 1);
  EXPECT_FALSE(set.IsEmpty());
  // A list that holds links is written even with its flag 0.
  const std::string bytes = Written(set);
  CMopMachFeatures read(0, false, false);
  ASSERT_EQ(ReadFromBytes(bytes, [&](FILE* file) { return read.Read(file); }), 0);
  EXPECT_EQ(read.GetSecondaryCount(), 1);

  std::unique_ptr<CMopMachFeatures> copy(set.Clone());
  ASSERT_EQ(copy->GetSecondaryCount(), 1);
  auto* original = dynamic_cast<CMopMachHoleFeature*>(set.secondary[0]);
  auto* cloned = dynamic_cast<CMopMachHoleFeature*>(copy->secondary[0]);
  ASSERT_NE(cloned, nullptr);
  EXPECT_NE(cloned->profile, original->profile);
  EXPECT_EQ(cloned->linkId, original->linkId);
  CMopMachFeatures target(2, true, true);
  target.MoveFrom(copy.get());
  EXPECT_TRUE(copy->IsEmpty());
  EXPECT_EQ(target.FindLink(hole.get()), target.secondary[0]);
  POINT3_t axis{};
  target.GetAxis(&axis);
  EXPECT_EQ(axis.z, 1.0);
}

}  // namespace
