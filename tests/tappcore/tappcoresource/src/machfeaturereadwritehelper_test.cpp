/*
 * Checks how whole feature trees are written, read back and rebuilt through the table of
 * constructors by type code. Most tests first register the test feature class with a scoped
 * object, since reading creates each feature from the code at the head of its record. Golden bytes
 * pin the layout, hand-built records reach versions and counts no writer here produces, and
 * damaged ones must fail without handing out a feature. Reads run through both files and pipes
 * where the size of the stream could matter.
 */
#include "machfeaturereadwritehelper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "alloc.h"
#include "archive.h"
#include "error.h"
#include "machfeature_fixture.h"
#include "record_bytes.h"
#include "scratch_dir.h"
#include "uid.h"

namespace {

// Takes the constructor of a type code out while it lives.
class ScopedNoFeatureType {
 public:
  // Setting a constructor returns the one it replaces. That value is kept so that the destructor
  // can put it back, whatever was registered before.
  explicit ScopedNoFeatureType(int32_t type) : type_(type), previous_(MachFeatureSetConstructor(type, nullptr)) {}
  ~ScopedNoFeatureType() { (void)MachFeatureSetConstructor(type_, previous_); }
  // A copy would restore the constructor a second time, possibly while another object still needs
  // it gone.
  ScopedNoFeatureType(const ScopedNoFeatureType&) = delete;
  ScopedNoFeatureType& operator=(const ScopedNoFeatureType&) = delete;

 private:
  int32_t type_;
  MachFeatureConstructor previous_;
};

std::string Golden(const std::string& name) {
  return ReadBytes(std::string(TX_TEST_DATA_DIR) + "/machfeature/" + name);
}

// A framed test feature: type, class version, then the base record.
constexpr size_t kBaseAt = 8;

bool IdsMatch(const PERSISTENTID_t& a, const PERSISTENTID_t& b) {
  // Ids of kinds without fields (none, unknown) match by kind alone.
  if (a.kind < 0 || a.kind > PID_SPLIT_BYTES) return a.kind == b.kind;
  // Only a result of exactly 1 counts as equal; any other return value makes the check fail.
  return PersistentIdEqual(&a, &b) == 1;
}

// Compares bits, not numbers, so even 0.0 against -0.0 counts as a difference. A record must bring
// back the exact doubles.
bool FramesMatch(const FRAME_t& a, const FRAME_t& b) { return std::memcmp(&a, &b, sizeof(FRAME_t)) == 0; }

// Field by field; the stamp only where asked (a record with placements comes
// back with a new one).
void ExpectSameFeature(const CMachFeature& a, const CMachFeature& b, bool withStamp, const std::string& path) {
  SCOPED_TRACE(path);
  // Wrapped in strings to compare the text up to its terminator; the bare arrays would compare by
  // address.
  EXPECT_EQ(std::u16string(a.name), std::u16string(b.name));
  EXPECT_EQ(a.attribute, b.attribute);
  if (withStamp) {
    EXPECT_EQ(a.stamp, b.stamp);
  }
  EXPECT_TRUE(GuidEqual(a.id, b.id));
  EXPECT_EQ(a.recordVersion, b.recordVersion);
  EXPECT_TRUE(IdsMatch(a.persistentId, b.persistentId));
  // Sizes are asserted before each loop, since the loops index both lists by the length of the
  // first.
  ASSERT_EQ(a.relatedIds.size(), b.relatedIds.size());
  for (size_t i = 0; i < a.relatedIds.size(); ++i) EXPECT_TRUE(IdsMatch(*a.relatedIds[i], *b.relatedIds[i])) << i;
  ASSERT_EQ(a.placements.size(), b.placements.size());
  for (size_t i = 0; i < a.placements.size(); ++i) {
    EXPECT_TRUE(FramesMatch(a.placements[i]->frame, b.placements[i]->frame)) << i;
    // Owner and parent pointers are not part of the bytes, so reading must set them to the new
    // objects.
    EXPECT_EQ(b.placements[i]->owner, &b);
  }
  const auto* testA = dynamic_cast<const CTestMachFeature*>(&a);
  const auto* testB = dynamic_cast<const CTestMachFeature*>(&b);
  ASSERT_TRUE(testA != nullptr && testB != nullptr);
  EXPECT_EQ(testA->depth, testB->depth);
  ASSERT_EQ(a.children.size(), b.children.size());
  for (size_t i = 0; i < a.children.size(); ++i) {
    EXPECT_EQ(b.children[i]->parent, &b);
    // Children are compared with their stamps, which holds only while the children in the golden
    // tree have no placements of their own.
    ExpectSameFeature(*a.children[i], *b.children[i], true, path + "/" + std::to_string(i));
  }
}

std::string Written(CMachFeature* feature) {
  // Starts at a value that is not success, so a helper that never set it would be noticed.
  int32_t status = 1;
  std::string bytes = BytesWritten([&](FILE* file) { return MachFeatureWrite(file, feature); }, &status);
  EXPECT_EQ(status, 0);
  return bytes;
}

// MachFeatureRead of the bytes, from a file or a pipe; the feature, or null.
std::unique_ptr<CMachFeature> ReadFeature(const std::string& bytes, int32_t* status, bool pipe = false) {
  // Stays null when the read fails, so the returned pointer is then empty; on success the caller
  // owns the tree.
  CMachFeature* feature = nullptr;
  auto reader = [&](FILE* file) { return MachFeatureRead(file, &feature); };
  *status = pipe ? ReadFromPipe(bytes, reader) : ReadFromBytes(bytes, reader);
  return std::unique_ptr<CMachFeature>(feature);
}

TEST(MachFeatureRecord, TreeWritesTheScriptMadeBytesAndReadsBackTheSameTree) {
  const ScopedTestFeatureType type;
  const std::unique_ptr<CTestMachFeature> tree(GoldenFeatureTree());
  const std::string golden = Golden("feature_tree_v3.bin");
  EXPECT_EQ(Written(tree.get()), golden);

  for (const bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "pipe" : "file");
    int32_t status = 1;
    const std::unique_ptr<CMachFeature> read = ReadFeature(golden, &status, pipe);
    ASSERT_EQ(status, 0);
    ASSERT_NE(read, nullptr);
    ExpectSameFeature(*tree, *read, false, "root");
    EXPECT_NE(read->stamp, 40) << "appending the placements renewed the stamp";
    // Set back to the tree's own stamp, as the renewed one would otherwise be the single
    // difference in the bytes.
    read->stamp = 40;
    EXPECT_EQ(Written(read.get()), golden);
  }
}

TEST(MachFeatureRecord, OlderBaseVersionsReadAndWriteBackAsVersionThree) {
  const ScopedTestFeatureType type;
  struct Case {
    const char* file;
    const char* writtenFile;
    int32_t storedStamp;
    bool hasPlacements;
    size_t children;
    int32_t persistentKind;
  };
  const Case cases[] = {
      {"feature_base_v2.bin", "feature_base_v2_as_v3.bin", 44, true, 1, PID_GUID_INDEX},
      {"feature_base_v1.bin", "feature_base_v1_as_v3.bin", 45, false, 0, PID_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    int32_t status = 1;
    const std::unique_ptr<CMachFeature> read = ReadFeature(Golden(c.file), &status);
    ASSERT_EQ(status, 0);
    ASSERT_NE(read, nullptr);
    // Compares two truths: version 2 has placements, so its stamp must differ from 44, while
    // version 1 has none and must keep 45.
    EXPECT_EQ(read->stamp == c.storedStamp, !c.hasPlacements) << "the stored stamp survives only without placements";
    EXPECT_GT(UidGetNext(), c.storedStamp) << "ids made after loading pass the loaded stamp";
    EXPECT_EQ(read->children.size(), c.children);
    EXPECT_EQ(read->persistentId.kind, c.persistentKind);
    EXPECT_TRUE(read->relatedIds.empty());
    read->stamp = c.storedStamp;
    EXPECT_EQ(Written(read.get()), Golden(c.writtenFile));
  }
}

TEST(MachFeatureRecord, LaterBaseVersionConsumesOnlyItsVersion) {
  const ScopedTestFeatureType type;
  std::string record;
  PutInt32(record, MACHFEAT_BOSS);
  PutInt32(record, CTestMachFeature::kVersion);
  PutInt32(record, 4);
  PutDouble(record, 6.75);
  int32_t status = 1;
  // The record has no base fields after version 4, only the class's own double. If the base read
  // anything more, it would consume those 8 bytes and the depth could not come out as 6.75.
  const std::unique_ptr<CMachFeature> read = ReadFeature(record, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(dynamic_cast<CTestMachFeature*>(read.get())->depth, 6.75);
  EXPECT_EQ(read->name[0], 0);
}

TEST(MachFeatureRecord, NegativeCountsReadNoEntries) {
  const ScopedTestFeatureType type;
  for (const int32_t count : {0, -1, INT32_MIN}) {
    SCOPED_TRACE(count);
    std::string record;
    PutInt32(record, MACHFEAT_BOSS);
    PutInt32(record, CTestMachFeature::kVersion);
    PutInt32(record, 3);
    PutText(record, u"n", 259);
    PutInt32(record, 0);
    PutInt32(record, 9);
    PutZeros(record, 16);
    // Up to here the base record takes 4 for the version, 259 * 2 = 518 for the name, 4 + 4 for
    // attribute and stamp and 16 for the GUID: 546 bytes. The offsets in the tests below rely on
    // this sum.
    PutInt32(record, count);  // placements
    PutInt32(record, 0);
    PutInt32(record, PID_NONE);
    PutInt32(record, count);  // related ids
    PutInt32(record, count);  // children
    PutDouble(record, 1.0);
    int32_t status = 1;
    const std::unique_ptr<CMachFeature> read = ReadFeature(record, &status);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(read->placements.empty() && read->relatedIds.empty() && read->children.empty());
    EXPECT_EQ(read->stamp, 9);
  }
}

// Every way a record can be bad: the read fails with its code, nothing is
// handed out and the output keeps its value (leaks show under the sanitizers).
TEST(MachFeatureRecord, BadRecordsAreRefusedWithoutAFeature) {
  const ScopedTestFeatureType type;
  // The silhouette stands for a code without a class here.
  const ScopedNoFeatureType none(MACHFEAT_SILHOUETTE);
  const std::string golden = Golden("feature_tree_v3.bin");
  struct Case {
    std::string what;
    std::string bytes;
    int32_t code;
  };
  std::vector<Case> cases;
  for (const int32_t code : {0, 13, -1, static_cast<int32_t>(MACHFEAT_SILHOUETTE)}) {
    std::string record;
    PutInt32(record, code);
    // Only the first 4 bytes are replaced. The rest is a good record, so the failure is due to the
    // type code alone.
    cases.push_back({"type " + std::to_string(code), record + golden.substr(4), ERR_NULL_OBJECT});
  }
  // Since 53 is odd, the cuts drift through fields of 4 and 8 bytes and fall inside them as well
  // as between them. The first cut, at 0, is an empty stream.
  for (size_t cut = 0; cut < golden.size(); cut += 53) {
    cases.push_back({"cut at " + std::to_string(cut), golden.substr(0, cut), ERR_BINARY_READ});
  }
  cases.push_back({"last byte missing", golden.substr(0, golden.size() - 1), ERR_BINARY_READ});
  // The placement count of the root raised past what the record holds.
  const size_t placementsAt = kBaseAt + 546;
  cases.push_back({"placements beyond the record", WithInt32At(golden, placementsAt, 1 << 30), ERR_BINARY_READ});
  // The root has two placements of 96 bytes, 12 doubles each, so this is 554 + 4 + 192 = 750.
  const size_t afterPlacements = placementsAt + 4 + 2 * 96;
  // hasPersistentId, then the kind-4 id: kind, GUID, size.
  const size_t idSizeAt = afterPlacements + 4 + 4 + 16;
  cases.push_back({"id size beyond the record", WithInt32At(golden, idSizeAt, INT32_MAX), ERR_BINARY_READ});
  cases.push_back({"negative id size", WithInt32At(golden, idSizeAt, -3), ERR_BINARY_READ});
  // Past the 4-byte flag comes the id of 31 bytes: kind 4, GUID 16, size 4 and 7 bytes of data.
  // The related count is therefore at 750 + 4 + 31 = 785.
  const size_t relatedAt = afterPlacements + 4 + 31;
  cases.push_back({"related ids beyond the record", WithInt32At(golden, relatedAt, INT32_MAX), ERR_BINARY_READ});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool pipe : {false, true}) {
      SCOPED_TRACE(pipe ? "pipe" : "file");
      // A made-up address that is only compared, never followed. Starting from null would not show
      // whether a failing read had overwritten the output with null.
      CMachFeature* const untouched = reinterpret_cast<CMachFeature*>(uintptr_t{0x10});
      CMachFeature* feature = untouched;
      auto reader = [&](FILE* file) { return MachFeatureRead(file, &feature); };
      EXPECT_EQ(pipe ? ReadFromPipe(c.bytes, reader) : ReadFromBytes(c.bytes, reader), c.code);
      EXPECT_EQ(feature, untouched);
    }
  }
}

TEST(MachFeatureRecord, CountsBeyondTheStreamAllocateNothing) {
  const ScopedTestFeatureType type;
  const std::string golden = Golden("feature_base_v1.bin");
  // Version 1's trailing entries: the count raised to what no stream holds.
  const size_t entriesAt = kBaseAt + 546 + 4;
  const std::string bytes = WithInt32At(golden, entriesAt, INT32_MAX);
  CMachFeature* feature = nullptr;
  const int64_t before = AllocCount();
  EXPECT_EQ(ReadFromBytes(bytes, [&](FILE* file) { return MachFeatureRead(file, &feature); }), ERR_BINARY_READ);
  // Trusting the count would mean room for INT32_MAX entries; an unchanged allocation count shows
  // it was refused first.
  EXPECT_EQ(AllocCount(), before);
  EXPECT_EQ(feature, nullptr);
}

// A record of features nested levels deep (one child each).
std::string Nested(int32_t levels) {
  // Children are written inside the parent's base record, ahead of the parent's own depth. So the
  // heads come first, outermost to innermost, and the doubles follow from the innermost out. For
  // two levels that is head 0, head 1, depth 0 of the inner feature, depth 1 of the outer.
  std::string record;
  for (int32_t level = 0; level < levels; ++level) {
    PutInt32(record, MACHFEAT_BOSS);
    PutInt32(record, CTestMachFeature::kVersion);
    PutInt32(record, 3);
    PutText(record, u"", 259);
    PutInt32(record, 0);
    PutInt32(record, level);
    PutZeros(record, 16);
    PutInt32(record, 0);
    PutInt32(record, 0);
    PutInt32(record, PID_NONE);
    PutInt32(record, 0);
    // Every level but the last announces one child.
    PutInt32(record, level + 1 < levels ? 1 : 0);
  }
  for (int32_t level = 0; level < levels; ++level) PutDouble(record, level);
  return record;
}

TEST(MachFeatureRecord, NestingIsLimited) {
  const ScopedTestFeatureType type;
  int32_t status = 1;
  std::unique_ptr<CMachFeature> read = ReadFeature(Nested(MACHFEAT_MAX_NESTING), &status);
  EXPECT_EQ(status, 0);
  ASSERT_NE(read, nullptr);
  int32_t levels = 1;
  // Each feature has at most one child here, so following the first child counts the depth.
  for (const CMachFeature* at = read.get(); !at->children.empty(); at = at->children[0]) ++levels;
  EXPECT_EQ(levels, MACHFEAT_MAX_NESTING);
  EXPECT_EQ(Written(read.get()).size(), Nested(MACHFEAT_MAX_NESTING).size());
  for (const bool pipe : {false, true}) {
    // One level past the limit is refused as a whole; no tree cut off at the limit is returned.
    read = ReadFeature(Nested(MACHFEAT_MAX_NESTING + 1), &status, pipe);
    EXPECT_EQ(status, ERR_BINARY_READ);
    EXPECT_EQ(read, nullptr);
  }
  read = ReadFeature(Nested(2000), &status);
  EXPECT_EQ(status, ERR_BINARY_READ);
}

TEST(MachFeatureRecord, NullArgumentsAndTypeZero) {
  const ScopedTestFeatureType type;
  CTestMachFeature feature;
  CMachFeature* out = nullptr;
  FILE* file = std::tmpfile();
  EXPECT_EQ(MachFeatureWrite(nullptr, &feature), ERR_BAD_ARGUMENT);
  EXPECT_EQ(MachFeatureWrite(file, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(MachFeatureRead(nullptr, &out), ERR_BAD_ARGUMENT);
  EXPECT_EQ(MachFeatureRead(file, nullptr), ERR_BAD_ARGUMENT);
  feature.type = MACHFEAT_NONE;
  EXPECT_EQ(MachFeatureWrite(file, &feature), ERR_FAILED);
  // Reading refuses type 0, so writing must refuse it before the first byte and leave no record
  // that cannot be loaded.
  EXPECT_EQ(std::ftell(file), 0);
  std::fclose(file);
}

TEST(MachFeatureFactory, EveryCodeWithoutAClassGivesNoFeature) {
  // Codes expected to have a class. Those from -1 to 13 that are not listed must give null,
  // including the values just outside the range.
  const int32_t built[] = {MACHFEAT_PRISMATIC_SLOT, MACHFEAT_TSLOT,         MACHFEAT_VSLOT,
                           MACHFEAT_HOLE,           MACHFEAT_PRISMATIC_POCKET, MACHFEAT_BOSS,
                           MACHFEAT_3D_POCKET,      MACHFEAT_STEPPED_POCKET,   MACHFEAT_SILHOUETTE,
                           MACHFEAT_PLANAR_FACE,    MACHFEAT_FILLET,           MACHFEAT_CHAMFER};
  for (int32_t code = -1; code <= 13; ++code) {
    if (std::find(std::begin(built), std::end(built), code) != std::end(built)) continue;
    EXPECT_EQ(MachFeatureCreate(code), nullptr) << code;
  }
  for (int32_t code : built) {
    const std::unique_ptr<CMachFeature> made(MachFeatureCreate(code));
    ASSERT_NE(made, nullptr) << code;
    EXPECT_EQ(made->GetType(), code);
  }
  {
    // Lives only in this block, so the checks after it see the table as its destructor left it.
    const ScopedTestFeatureType type(MACHFEAT_SILHOUETTE);
    const std::unique_ptr<CMachFeature> made(MachFeatureCreate(MACHFEAT_SILHOUETTE));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetType(), MACHFEAT_SILHOUETTE);
    // Code 13 has no slot holding a constructor, so there is no previous one to return.
    EXPECT_EQ(MachFeatureSetConstructor(13, nullptr), nullptr);
  }
  // The class's own constructor is back.
  const std::unique_ptr<CMachFeature> made(MachFeatureCreate(MACHFEAT_SILHOUETTE));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(dynamic_cast<CTestMachFeature*>(made.get()), nullptr);
}

}  // namespace
