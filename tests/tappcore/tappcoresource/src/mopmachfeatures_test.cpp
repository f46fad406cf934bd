/*
 * Checks sets of links to machining features: the bytes a set writes, what it reads back, and what
 * its queries answer. A set that has been read holds links with ids but no features, and Relink
 * then connects them to features the caller supplies, so the tests look at sets before and after
 * that step. Expected records come from golden files or from a set's own output, and damaged ones
 * are made by changing a number or cutting the bytes short. Links belong to their set, while the
 * features stay with the tests and must outlive the links' use of them.
 */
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

// The origin comes first, then the x, y and z axes.
constexpr FRAME_t kWorld{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// The profile is half the section of a hole: radius 5, straight for 10, then a tip 3 deeper on the
// axis. Each point is shifted by the origin, so for (10, 20, 5) the vertices are (15, 20, 5), (15,
// 20, -5) and (10, 20, -8).
std::unique_ptr<CMachHoleFeature> DrilledHole(const POINT3_t& origin) {
  TRACE_t* profile = nullptr;
  for (const POINT3_t& p : {POINT3_t{5, 0, 0}, POINT3_t{5, 0, -10}, POINT3_t{0, 0, -13}}) {
    const POINT3_t at = MathAdd(p, origin);
    EXPECT_EQ(TraceAppendPoint(&at, &profile), 0);
  }
  return std::make_unique<CMachHoleFeature>(profile, kWorld, origin);
}

std::string Written(CMopMachFeatures& set) {
  // Starts at a value other than 0, so the check passes only if the result of Write really arrives
  // here.
  int32_t status = 1;
  std::string bytes = BytesWritten([&](FILE* file) { return set.Write(file); }, &status);
  EXPECT_EQ(status, 0);
  return bytes;
}

TEST(MopMachFeatures, EmptySetsWriteEighteenOrFourteenBytes) {
  CMopMachFeatures set(77, true, true);
  EXPECT_EQ(Written(set), Golden("linkset_default.bin"));
  // Nothing was added to the set in between, so the shorter record is due to this call alone.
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
  // The golden record holds fixed link ids, so the ones given by AddFeature are replaced before
  // writing.
  set.primary[0]->linkId = 5;
  set.primary[1]->linkId = 6;
  ASSERT_NE(dynamic_cast<CMopMachHoleFeature*>(set.primary[0]), nullptr);
  EXPECT_EQ(Written(set), Golden("linkset_v3.bin"));

  // Built with 0 and both flags off, so what it holds afterwards must come from the record.
  CMopMachFeatures read(0, false, false);
  ASSERT_EQ(ReadFromBytes(Golden("linkset_v3.bin"), [&](FILE* file) { return read.Read(file); }), 0);
  // The next id must lie beyond 78, the number of the set just read, so that new ids do not repeat
  // it.
  EXPECT_GT(UidGetNext(), 78);
  ASSERT_EQ(read.GetCount(), 2);
  EXPECT_EQ(read.GetSecondaryCount(), 0);
  // Unlinked links are skipped by the queries that ask their features.
  EXPECT_TRUE(read.HaveEqualDepth(0.1));
  EXPECT_FALSE(read.HasMixedTypes());
  // With no feature to ask, the minimum stays at its starting value. Callers have to expect
  // DBL_MAX from a set that is not linked yet.
  EXPECT_EQ(read.GetMinDepth(), DBL_MAX);
  EXPECT_TRUE(read.SplitByType().empty());
  // The result is the number of links still without a feature. The hole leaves one open and the
  // boss closes it, and the second call keeps the hole's link although the hole is not given
  // again.
  EXPECT_EQ(read.Relink({hole.get()}), 1);
  EXPECT_EQ(read.Relink({&boss}), 0);
  EXPECT_EQ(read.primary[0]->feature, hole.get());
  EXPECT_EQ(read.primary[1]->feature, &boss);
  EXPECT_EQ(Written(read), Golden("linkset_v3.bin"));

  EXPECT_EQ(read.GetCount(), set.GetCount());
  // The single-feature queries answer only when there is exactly one link to choose.
  EXPECT_EQ(read.GetSingleFeature(), nullptr);
  EXPECT_EQ(read.GetSingleHoleFeature(), nullptr);
  EXPECT_TRUE(read.HasMixedTypes());
  EXPECT_FALSE(read.HaveEqualDepth(0.1));
  // The hole is 13 deep to its tip, so the 7 comes from the boss.
  EXPECT_DOUBLE_EQ(read.GetMinDepth(), 7.0);
  std::vector<CMopMachFeatures*> split = read.SplitByType();
  ASSERT_EQ(split.size(), 2u);
  EXPECT_EQ(split[0]->primary[0]->feature, &boss) << "ascending type order: 5 before 7";
  EXPECT_EQ(split[1]->GetSingleHoleFeature(), hole.get());
  // The parts are new sets that the caller must delete. The features they point to are not deleted
  // with them.
  for (CMopMachFeatures* part : split) delete part;
  EXPECT_EQ(read.GetCount(), 2) << "the source is unchanged";

  EXPECT_TRUE(read.RemoveFeature(&boss));
  EXPECT_FALSE(read.RemoveFeature(&boss));
  EXPECT_EQ(read.GetSingleHoleFeature(), hole.get());
}

// A version 2 record still tells hole links from plain ones, but here the link comes back without
// a profile. A version 1 record gives plain links in the primary list and leaves the secondary
// flag at 0.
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

// The offsets follow the version 3 layout: the primary count is at byte 9 and the first link's
// entry at 13. Its own record starts 4 bytes later, and the link version is the second number in
// it, 13 + 4 + 4 = 21. Counts far larger than the remaining bytes must give the same read error as
// a cut record.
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
  // Cuts after 0, 13, 26 and so on bytes, always short of the full length, so the empty stream is
  // covered too.
  for (size_t cut = 0; cut < v3.size(); cut += 13) cases.push_back({"cut", v3.substr(0, cut), ERR_BINARY_READ});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A pipe cannot seek, so the reader must detect bad records without relying on the length of a
    // file.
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
  // The second argument picks the list: 0 is the primary and 1 the secondary.
  set.AddFeature(hole.get(), 1);
  set.AddFeature(hole.get(), 2);  // no such list: destroyed
  EXPECT_EQ(set.GetCount() + set.GetSecondaryCount(), 1);
  EXPECT_FALSE(set.IsEmpty());
  // A list that holds links is written even with its flag 0.
  const std::string bytes = Written(set);
  CMopMachFeatures read(0, false, false);
  ASSERT_EQ(ReadFromBytes(bytes, [&](FILE* file) { return read.Read(file); }), 0);
  EXPECT_EQ(read.GetSecondaryCount(), 1);

  // The caller owns the clone.
  std::unique_ptr<CMopMachFeatures> copy(set.Clone());
  ASSERT_EQ(copy->GetSecondaryCount(), 1);
  auto* original = dynamic_cast<CMopMachHoleFeature*>(set.secondary[0]);
  auto* cloned = dynamic_cast<CMopMachHoleFeature*>(copy->secondary[0]);
  ASSERT_NE(cloned, nullptr);
  // The profile is copied and not shared, so the clone's link does not depend on the original's,
  // while the link id stays the same.
  EXPECT_NE(cloned->profile, original->profile);
  EXPECT_EQ(cloned->linkId, original->linkId);
  CMopMachFeatures target(2, true, true);
  // Moving empties the source and keeps each link in the same kind of list: the secondary link
  // arrives as a secondary one.
  target.MoveFrom(copy.get());
  EXPECT_TRUE(copy->IsEmpty());
  EXPECT_EQ(target.FindLink(hole.get()), target.secondary[0]);
  POINT3_t axis{};
  target.GetAxis(&axis);
  EXPECT_EQ(axis.z, 1.0);
}


// The counterbored hole and a feature of another type through the set:
// what the set answers before saving it answers after reading and re-linking.
TEST(MopMachFeatures, ACounterboredHoleAndABossSurviveSavingAndRelinking) {
  const ScopedTestFeatureType type;
  const std::unique_ptr<CMachHoleFeature> hole(CounterboredHole());
  ASSERT_NE(hole, nullptr);
  // The boss sits in a tree of features: re-linking finds it among the
  // descendants of the features given.
  CTestMachFeature group;
  // The group takes the boss over as its child, so the test never deletes it, and the reference
  // below is good only while the group lives.
  auto* bossOwned = new CTestMachFeature();
  ASSERT_TRUE(group.AddChild(bossOwned));
  CTestMachFeature& boss = *bossOwned;
  boss.hasZRange = true;
  boss.zBottom = -2;
  boss.zTop = 5;
  CMopMachFeatures set;
  set.AddFeature(hole.get(), 0);
  set.AddFeature(&boss, 0);
  // The hole is linked from both lists, so after reading Relink has two links to fill from one
  // feature.
  set.AddFeature(hole.get(), 1);

  struct Answers {
    int32_t count, secondary;
    bool single, mixed, equal, hasHole;
    double minDepth;
    size_t splitSets;
  };
  // Splitting gives one set for each type, the boss's before the hole's, each with a stamp
  // different from the source's. The parts are deleted here, so only plain values leave the
  // lambda.
  auto answers = [&](const CMopMachFeatures& s) {
    const std::vector<CMopMachFeatures*> split = s.SplitByType();
    Answers a{s.GetCount(),          s.GetSecondaryCount(),     s.GetSingleFeature() != nullptr,
              s.HasMixedTypes(),     s.HaveEqualDepth(0.1),     s.HasFeatureOfType(MACHFEAT_HOLE),
              s.GetMinDepth(),       split.size()};
    if (split.size() == 2) {
      EXPECT_EQ(split[0]->GetSingleFeature()->feature, &boss);
      EXPECT_EQ(split[1]->GetSingleHoleFeature(), hole.get());
      EXPECT_NE(split[1]->stamp, s.stamp);
    }
    for (CMopMachFeatures* part : split) delete part;
    return a;
  };
  const Answers before = answers(set);
  EXPECT_EQ(before.count, 2);
  EXPECT_EQ(before.secondary, 1);
  EXPECT_FALSE(before.single);
  EXPECT_TRUE(before.mixed);
  EXPECT_FALSE(before.equal);
  // The boss reaches from -2 to 5, which is 7, less than the hole's 19.
  EXPECT_DOUBLE_EQ(before.minDepth, 7.0);
  EXPECT_EQ(before.splitSets, 2u);

  const std::string written = Written(set);
  CMopMachFeatures read(0, false, false);
  ASSERT_EQ(ReadFromBytes(written, [&](FILE* file) { return read.Read(file); }), 0);
  // Both hole links are filled by this call, which leaves only the boss's link open.
  EXPECT_EQ(read.Relink({hole.get()}), 1) << "the boss is not among the features given";
  EXPECT_EQ(read.Relink({&group, hole.get()}), 0);
  const Answers after = answers(read);
  EXPECT_EQ(after.count, before.count);
  EXPECT_EQ(after.secondary, before.secondary);
  EXPECT_EQ(after.single, before.single);
  EXPECT_EQ(after.mixed, before.mixed);
  EXPECT_EQ(after.equal, before.equal);
  EXPECT_EQ(after.hasHole, before.hasHole);
  EXPECT_EQ(after.minDepth, before.minDepth);
  EXPECT_EQ(after.splitSets, before.splitSets);
  EXPECT_EQ(read.primary[0]->GetHoleFeature(), hole.get());
  EXPECT_EQ(read.secondary[0]->GetHoleFeature(), hole.get());
  // The stamp is kept through saving, unlike in a split, where each part gets another one.
  EXPECT_EQ(read.stamp, set.stamp);
  // The hole links keep the profile they were saved with.
  for (const CMopMachFeature* link : {read.primary[0], read.secondary[0]}) {
    const auto* holeLink = dynamic_cast<const CMopMachHoleFeature*>(link);
    ASSERT_NE(holeLink, nullptr);
    EXPECT_TRUE(hole->HasEqualProfile(holeLink->profile));
  }
  EXPECT_EQ(Written(read), written);

  // Only the hole left: the single feature is the hole, every depth equal.
  EXPECT_TRUE(read.RemoveFeature(&boss));
  // The secondary list still holds a link to the hole, but the single-feature query looks at the
  // primary list alone.
  EXPECT_EQ(read.GetSingleHoleFeature(), hole.get());
  EXPECT_TRUE(read.HaveEqualDepth(1e-9));
  EXPECT_DOUBLE_EQ(read.GetMinDepth(), 19.0);
  // With one type left there is nothing to split, and the result is empty instead of a set equal
  // to the source.
  EXPECT_TRUE(read.SplitByType().empty());
}

TEST(MopMachFeatures, HoleAccessNeedsAHoleOfTheHoleClass) {
  const ScopedTestFeatureType type;
  const auto hole = DrilledHole({0, 0, 0});
  CTestMachFeature boss;
  CTestMachFeature posing;  // says it is a hole, but is not of the class
  posing.type = MACHFEAT_HOLE;
  struct Case {
    const char* what;
    CMachFeature* feature;
    bool hole;
  };
  for (const Case& c : {Case{"none", nullptr, false}, Case{"hole", hole.get(), true}, Case{"boss", &boss, false},
                        Case{"type 7 of another class", &posing, false}}) {
    SCOPED_TRACE(c.what);
    CMopMachFeature link;
    link.feature = c.feature;
    EXPECT_EQ(link.GetHoleFeature(), c.hole ? hole.get() : nullptr);
    CMopMachFeatures set(1, true, false);
    if (c.feature != nullptr) {
      set.AddFeature(c.feature, 0);
    } else {
      // With no feature to add, an empty link is put in directly, and the set then owns it.
      set.AddLink(new CMopMachFeature(), 0);
    }
    EXPECT_EQ(set.GetSingleHoleFeature(), c.hole ? hole.get() : nullptr);
    // A type-7 feature of another class gets a plain link.
    EXPECT_EQ(dynamic_cast<CMopMachHoleFeature*>(set.primary[0]) != nullptr, c.hole);
  }
}

// The 32 bytes are two version numbers of 4 bytes each, the feature id of 16, the link id at 24
// and a final 0 at 28 that stands for no profile. The empty ring therefore comes back as a null
// profile, not as a ring without vertices.
TEST(MopMachFeatures, HoleLinkWithoutVerticesWritesNoProfile) {
  TRACE_t* empty = nullptr;
  ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &empty), 0);
  CMopMachHoleFeature link(empty, kFeatureGuidA, 9);
  const std::string bytes = BytesWritten([&](FILE* file) { return link.Write(file); });
  ASSERT_EQ(bytes.size(), 32u);
  EXPECT_EQ(Int32At(bytes, 0), 1);
  EXPECT_EQ(Int32At(bytes, 4), 2);
  EXPECT_EQ(Int32At(bytes, 24), 9);
  EXPECT_EQ(Int32At(bytes, 28), 0);
  CMopMachHoleFeature back;
  ASSERT_EQ(ReadFromBytes(bytes, [&](FILE* file) { return back.Read(file); }), 0);
  EXPECT_EQ(back.profile, nullptr);
  EXPECT_EQ(back.linkId, 9);
  EXPECT_TRUE(GuidEqual(back.featureId, kFeatureGuidA));
  // Changing the first number from 1 to 2 makes the version of the hole link unknown, and the read
  // is refused.
  EXPECT_EQ(ReadFromBytes(WithInt32At(bytes, 0, 2), [&](FILE* file) { return back.Read(file); }), ERR_BINARY_READ);
  EXPECT_EQ(back.Write(nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(back.Read(nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(back.ReadV1(nullptr), ERR_BAD_ARGUMENT);
}

TEST(MopMachFeatures, ShortWritesFail) {
  const ScopedTestFeatureType type;
  const auto hole = DrilledHole({0, 0, 0});
  CTestMachFeature boss;
  CMopMachFeatures set(3, true, true);
  set.AddFeature(hole.get(), 0);
  set.AddFeature(&boss, 1);
  const std::string written = Written(set);
  // Each capacity is below the full length, so every pass runs out of room somewhere, from the
  // first byte on.
  for (size_t capacity = 0; capacity < written.size(); capacity += 11) {
    // While this archive is in scope, Write with a null file goes to it. Without one, the same
    // call gives ERR_BAD_ARGUMENT, as BadRecords checks.
    ScopedMemoryArchive archive({}, capacity);
    EXPECT_EQ(set.Write(nullptr), ERR_BINARY_WRITE) << capacity;
  }
}

}  // namespace
