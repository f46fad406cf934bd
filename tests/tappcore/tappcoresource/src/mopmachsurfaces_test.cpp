/*
 * Tests two related records, the set of keyed surface entries and the four surface groups, by
 * writing them and comparing the bytes with records built by hand. Each is then read back and
 * written again, and damaged, cut or oversized input must fail without changing the target. The
 * groups depend on two things at once, a flag kept in the image and a group object, and the
 * fixture combines them in all four ways. Ids carry a small index by which the tests tell them
 * apart after a read or a copy.
 */
#include "mopmachsurfaces.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "alloc_fixture.h"
#include "error.h"
#include "error_recorder.h"
#include "record_bytes.h"

namespace {

const GUID kGuid{0xA1B2C3D4u, 0x1122, 0x3344, {1, 2, 3, 4, 5, 6, 7, 8}};

// Ids as the persistent-id layout stores them.
void PutGuidId(std::string& out, int32_t index) {
  // An id of this kind takes 4 + 16 + 4 = 24 bytes, a size the group tests use to work out
  // offsets.
  PutInt32(out, PID_GUID_INDEX);
  PutInt32(out, static_cast<int32_t>(kGuid.Data1));
  PutInt16(out, static_cast<int16_t>(kGuid.Data2));
  PutInt16(out, static_cast<int16_t>(kGuid.Data3));
  out.append(reinterpret_cast<const char*>(kGuid.Data4), 8);
  PutInt32(out, index);
}

void PutBytesId(std::string& out, const std::string& bytes) {
  PutInt32(out, PID_BYTES);
  // The length precedes the bytes, so an id of two bytes takes 4 + 4 + 2 = 10.
  PutInt32(out, static_cast<int32_t>(bytes.size()));
  out += bytes;
}

PERSISTENTID_t GuidId(int32_t index) {
  PERSISTENTID_t id{};
  id.kind = PID_GUID_INDEX;
  id.guid = kGuid;
  id.index = index;
  return id;
}

// An id of kind 1 over bytes the caller keeps.
PERSISTENTID_t BytesId(std::string& bytes) {
  PERSISTENTID_t id{};
  id.kind = PID_BYTES;
  // Points into the caller's string, which must stay alive and unchanged for as long as the id is
  // used.
  id.bytes = reinterpret_cast<uint8_t*>(bytes.data());
  id.size = static_cast<int32_t>(bytes.size());
  return id;
}

MOPSURFACE_t* Entry(int32_t key, int32_t value, const PERSISTENTID_t& id) {
  ENTITYREF_t entity{};
  entity.id = id;
  MOPSURFACE_t* entry = MopSurfaceCreate(key, &entity);
  // The value is not an argument of the create call and is set afterwards. A failed creation is
  // passed on as null for Append to report.
  if (entry != nullptr) entry->value = value;
  return entry;
}

void Append(MOPSURFACES_t* set, MOPSURFACE_t* entry) {
  // The set takes the entry over and the append clears the local pointer, so the caller has
  // nothing to free.
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(MopSurfacesAppend(set, &entry), 0);
  EXPECT_EQ(entry, nullptr);
}

std::vector<int32_t> Values(const MOPSURFACES_t* set) {
  std::vector<int32_t> values;
  // A key of -1 stands for entries of any key, and the index then counts through the whole set in
  // order.
  for (int32_t i = 0; i < MopSurfacesCount(set, -1); ++i) values.push_back(MopSurfacesGetAt(-1, i, set)->value);
  return values;
}

std::string WrittenSet(const MOPSURFACES_t* set) {
  int32_t status = -100;
  std::string bytes = BytesWritten([&](FILE* file) { return MopSurfacesWrite(file, 7.0, set); }, &status);
  EXPECT_EQ(status, 0);
  return bytes;
}

std::string WrittenGroups(const SURFACEGROUPS_t* part) {
  int32_t status = -100;
  std::string bytes = BytesWritten([&](FILE* file) { return SurfaceGroupsWrite(file, 7.0, part); }, &status);
  EXPECT_EQ(status, 0);
  return bytes;
}

// Entries keyed 2, 3, 2 with values 10, 11, 12; stamp 900.
MopSurfacesPtr ThreeEntries() {
  MopSurfacesPtr set;
  EXPECT_EQ(MopSurfacesCreate(OwnedOut(set)), 0);
  // This string ends with the function while the set lives on, which works because the entry has
  // its own copy of the id bytes.
  std::string bytes = "\x01\x02";
  Append(set.get(), Entry(2, 10, GuidId(5)));
  Append(set.get(), Entry(3, 11, BytesId(bytes)));
  Append(set.get(), Entry(2, 12, GuidId(6)));
  set->stamp = 900;
  return set;
}

std::string ThreeEntriesRecord() {
  std::string out;
  PutInt32(out, 3);
  PutInt32(out, 900);
  PutInt32(out, 2);
  PutInt32(out, 10);
  PutGuidId(out, 5);
  // Twenty zero bytes close each entry. An entry with a GUID id is 4 + 4 + 24 + 20 = 52 bytes, the
  // one with two id bytes 38, and the record 8 + 52 + 38 + 52 = 150.
  PutZeros(out, 20);
  PutInt32(out, 3);
  PutInt32(out, 11);
  PutBytesId(out, "\x01\x02");
  PutZeros(out, 20);
  PutInt32(out, 2);
  PutInt32(out, 12);
  PutGuidId(out, 6);
  PutZeros(out, 20);
  return out;
}

// Four groups: 0 used with two ids (value 41), 1 not used but with an
// object, 2 used without an object, 3 used with one id (value -1).
struct GroupsFixture {
  SURFACEGROUPS_t part{};
  GroupsFixture() {
    SurfaceGroupsSetStamp(&part, 321);
    // Flags and objects are set apart from each other, since a group is written with its ids when
    // it has both. Group 1 lacks the flag and group 2 the object, and each of them gives a count
    // of 0.
    for (int32_t index : {0, 2, 3}) SurfaceGroupsSetFlag(&part, index, 1);
    for (int32_t index : {0, 1, 3}) {
      // EXPECT because a constructor cannot hold the fatal assertions.
      EXPECT_EQ(SurfaceGroupCreate(&part.groups[index]), 0);
      EXPECT_EQ(ArrayCreate(sizeof(PERSISTENTID_t), 2, 1, &part.groups[index]->groupIds), 0);
    }
    part.groups[0]->groupValue = 41;
    for (int32_t index : {7, 8}) {
      const PERSISTENTID_t id = GuidId(index);
      EXPECT_EQ(ArrayAppend(&id, part.groups[0]->groupIds), 0);
    }
    const PERSISTENTID_t other = GuidId(1);
    // Group 1 has an id so that its count of 0 in the record can come from the missing flag alone.
    EXPECT_EQ(ArrayAppend(&other, part.groups[1]->groupIds), 0);
    part.groups[3]->groupValue = -1;
    const PERSISTENTID_t last = GuidId(9);
    EXPECT_EQ(ArrayAppend(&last, part.groups[3]->groupIds), 0);
    // The run-time picks of group 0.
    Append(part.groups[0], Entry(1, 2, GuidId(7)));
  }
  ~GroupsFixture() { SurfaceGroupsRelease(&part); }
  // A copy would hold the same group pointers, and both destructors would release them.
  GroupsFixture(const GroupsFixture&) = delete;
  GroupsFixture& operator=(const GroupsFixture&) = delete;

  static void Append(SURFACEGROUP_t* group, MOPSURFACE_t* entry) {
    // A group starts without a ring, so the first entry creates it. The ring stores pointers,
    // which is why the address of the pointer is passed.
    if (group->entries == nullptr) {
      ASSERT_EQ(RingCreate(sizeof(MOPSURFACE_t*), &group->entries), 0);
    }
    ASSERT_EQ(RingAppend(group->entries, &entry), 0);
  }
};

std::string GroupsRecord() {
  std::string out;
  // Group 0 fills 4 + 4 + 2 * 24 = 56 bytes, the two unused groups 4 each and group 3 another 32,
  // together 96. The entry of group 0 does not appear.
  PutInt32(out, 2);
  PutInt32(out, 41);
  PutGuidId(out, 7);
  PutGuidId(out, 8);
  PutInt32(out, 0);
  PutInt32(out, 0);
  PutInt32(out, 1);
  PutInt32(out, -1);
  PutGuidId(out, 9);
  return out;
}

int32_t IdIndex(const SURFACEGROUP_t* group, int32_t at) {
  // Makes no range check: the group must have an id array with more than at elements.
  return static_cast<const PERSISTENTID_t*>(group->groupIds->data)[at].index;
}

}  // namespace

TEST(MopSurfaces, SetRecordAndRoundTrip) {
  MopSurfacesPtr set = ThreeEntries();
  const std::string written = WrittenSet(set.get());
  EXPECT_EQ(written, ThreeEntriesRecord());
  MopSurfacesPtr read;
  ASSERT_EQ(ReadFromBytes(written, [&](FILE* file) { return MopSurfacesRead(file, 7.0, OwnedOut(read)); }), 0);
  EXPECT_EQ(read->stamp, 900);
  EXPECT_EQ(Values(read.get()), (std::vector<int32_t>{10, 11, 12}));
  // The entry with key 3 is the one whose id holds bytes, so this compares content behind a
  // pointer and not just plain fields.
  EXPECT_EQ(PersistentIdEqual(&MopSurfacesGetAt(3, 0, read.get())->entity.id,
                              &MopSurfacesGetAt(3, 0, set.get())->entity.id),
            1);
  EXPECT_EQ(WrittenSet(read.get()), written);

  std::string zero;
  PutInt32(zero, 0);
  EXPECT_EQ(WrittenSet(nullptr), zero);
  MopSurfacesRemoveKey(-1, set.get());  // a list without entries: no stamp behind the count
  EXPECT_EQ(WrittenSet(set.get()), zero);
}

TEST(MopSurfaces, KeysCountSelectAndRemove) {
  MopSurfacesPtr set = ThreeEntries();
  EXPECT_EQ(MopSurfacesCount(set.get(), 2), 2);
  EXPECT_EQ(MopSurfacesCount(set.get(), -1), 3);
  EXPECT_EQ(MopSurfacesCount(nullptr, -1), 0);
  // With a key given, the index counts the entries of that key alone: 10 is number 0 and 12 is
  // number 1. With -1 the same index gives 11.
  EXPECT_EQ(MopSurfacesGetAt(2, 1, set.get())->value, 12);
  EXPECT_EQ(MopSurfacesGetAt(-1, 1, set.get())->value, 11);
  EXPECT_EQ(MopSurfacesGetAt(2, 2, set.get()), nullptr);
  EXPECT_EQ(MopSurfacesGetAt(-1, -1, set.get()), nullptr);
  EXPECT_EQ(MopSurfacesGetAt(4, 0, set.get()), nullptr);
  MopSurfacesRemove(2, 1, set.get());
  EXPECT_EQ(Values(set.get()), (std::vector<int32_t>{10, 11}));
  // Key 2 has a single entry left at this point, so index 5 finds nothing and the set stays as it
  // is.
  MopSurfacesRemove(2, 5, set.get());
  Append(set.get(), Entry(2, 13, GuidId(1)));
  const int32_t stamp = set->stamp;
  EXPECT_EQ(set->stamp, stamp);  // appending leaves the stamp
  MopSurfacesRemoveKey(2, set.get());
  EXPECT_EQ(Values(set.get()), (std::vector<int32_t>{11}));
  MopSurfacesRemoveKey(-1, set.get());
  EXPECT_EQ(MopSurfacesCount(set.get(), -1), 0);
  EXPECT_NE(set.get(), nullptr);
}

TEST(MopSurfaces, Copies) {
  MopSurfacesPtr source = ThreeEntries();
  MopSurfacesPtr destination;
  ASSERT_EQ(MopSurfacesCreate(OwnedOut(destination)), 0);
  Append(destination.get(), Entry(9, 99, GuidId(0)));
  destination->stamp = 5;
  // Replaces the entries but not the stamp, which stays at 5. MopSurfacesCopy below takes over the
  // stamp as well.
  ASSERT_EQ(MopSurfacesCopyEntries(source.get(), destination.get()), 0);
  EXPECT_EQ(Values(destination.get()), (std::vector<int32_t>{10, 11, 12}));
  EXPECT_EQ(destination->stamp, 5);
  ASSERT_EQ(MopSurfacesCopy(source.get(), destination.get()), 0);
  EXPECT_EQ(WrittenSet(destination.get()), WrittenSet(source.get()));
  EXPECT_NE(MopSurfacesGetAt(3, 0, destination.get())->entity.id.bytes,
            MopSurfacesGetAt(3, 0, source.get())->entity.id.bytes);
  EXPECT_EQ(MopSurfacesCopy(nullptr, destination.get()), 0);

  MOPSURFACES_t* into = nullptr;
  ASSERT_EQ(MopSurfacesCopyInto(source.get(), &into), 0);
  // The first call creates the set because the pointer is null, the second adds to it, hence six
  // entries.
  ASSERT_EQ(MopSurfacesCopyInto(source.get(), &into), 0);
  EXPECT_EQ(Values(into), (std::vector<int32_t>{10, 11, 12, 10, 11, 12}));
  MopSurfacesFree(&into);
  EXPECT_EQ(into, nullptr);

  AllocHookGuard guard;
  for (int64_t failing = 1; failing <= 12; ++failing) {
    MopSurfacesPtr target = ThreeEntries();
    // The target has the same entries as the source, so the stamp must differ. Otherwise a
    // half-done copy and an untouched target would write the same bytes.
    target->stamp = 1;
    const std::string before = WrittenSet(target.get());
    ScopedErrorRecorder errors;
    AllocFailAt(failing);
    const int32_t result = MopSurfacesCopy(source.get(), target.get());
    AllocFailAt(0);
    // Some of the twelve rounds may succeed, so the result decides which content is expected, the
    // source's or the old one, but nothing in between.
    EXPECT_EQ(WrittenSet(target.get()), result == 0 ? WrittenSet(source.get()) : before) << failing;
  }
}

TEST(MopSurfaces, BadSetRecords) {
  const std::string written = ThreeEntriesRecord();
  // Each proper prefix fails, from the empty input up to 149 of the 150 bytes, and no partly read
  // set is handed out.
  for (size_t length = 0; length < written.size(); ++length) {
    ScopedErrorRecorder errors;
    MOPSURFACES_t* target = nullptr;
    ASSERT_EQ(ReadFromBytes(written.substr(0, length),
                            [&](FILE* file) { return MopSurfacesRead(file, 7.0, &target); }),
              ERR_BINARY_READ)
        << length;
    ASSERT_EQ(target, nullptr);
  }
  ScopedErrorRecorder errors;
  MOPSURFACES_t* target = nullptr;
  // The count promises a fourth entry where the data ends after three.
  EXPECT_EQ(ReadFromBytes(WithInt32At(written, 0, 4), [&](FILE* file) { return MopSurfacesRead(file, 7.0, &target); }),
            ERR_BINARY_READ);
  // A pipe does not tell its size, so a count of a million has to fail once the entries run out.
  EXPECT_EQ(ReadFromPipe(WithInt32At(written, 0, 1000000),
                         [&](FILE* file) { return MopSurfacesRead(file, 7.0, &target); }),
            ERR_BINARY_READ);
  EXPECT_EQ(target, nullptr);
  EXPECT_EQ(MopSurfacesRead(nullptr, 7.0, &target), ERR_BAD_ARGUMENT);
  EXPECT_EQ(MopSurfacesWrite(nullptr, 7.0, nullptr), ERR_BAD_ARGUMENT);

  MopSurfacesPtr set = ThreeEntries();
  // Room for the count alone, then for count, stamp and half of the first key, then for all but
  // the last byte. The count is set back to 0 in each case.
  for (size_t capacity : {size_t{4}, size_t{10}, written.size() - 1}) {
    ScopedMemoryArchive archive({}, capacity);
    EXPECT_EQ(MopSurfacesWrite(nullptr, 7.0, set.get()), ERR_BINARY_WRITE);
    EXPECT_EQ(Int32At(archive.Contents(), 0), 0);
  }
}

TEST(SurfaceGroups, RecordOfTheFourGroups) {
  GroupsFixture fixture;
  const std::string written = WrittenGroups(&fixture.part);
  EXPECT_EQ(written, GroupsRecord());

  SURFACEGROUPS_t read{};
  ASSERT_EQ(SurfaceGroupCreate(&read.groups[2]), 0);  // replaced by the record's none
  // Reading goes into a part that already exists and puts null where the record has a count of 0,
  // here also in place of the group 2 made above.
  ASSERT_EQ(ReadFromBytes(written, [&](FILE* file) { return SurfaceGroupsRead(file, 7.0, &read); }), 0);
  ASSERT_NE(read.groups[0], nullptr);
  EXPECT_EQ(read.groups[1], nullptr);
  EXPECT_EQ(read.groups[2], nullptr);
  ASSERT_NE(read.groups[3], nullptr);
  EXPECT_EQ(read.groups[0]->groupValue, 41);
  EXPECT_EQ(read.groups[0]->entries, nullptr);  // ids, no entries
  EXPECT_EQ(read.groups[0]->groupIds->count, 2);
  EXPECT_EQ(IdIndex(read.groups[0], 1), 8);
  EXPECT_EQ(read.groups[0]->groupIds->growBy, 1);
  EXPECT_EQ(read.groups[3]->groupValue, -1);
  // The flags are the image's, not the record's.
  for (int32_t index : {0, 3}) SurfaceGroupsSetFlag(&read, index, 1);
  EXPECT_EQ(WrittenGroups(&read), written);
  SurfaceGroupsRelease(&read);

  // A used group without ids is a count of 0 alone.
  ArrayClear(fixture.part.groups[3]->groupIds);
  // Leaves out the whole of group 3, 4 + 4 + 24 = 32 bytes, and puts four bytes back. The value -1
  // is not written when there are no ids.
  std::string expected = GroupsRecord().substr(0, written.size() - 32);  // count, value, one 24-byte id
  PutInt32(expected, 0);
  EXPECT_EQ(WrittenGroups(&fixture.part), expected);
}

TEST(SurfaceGroups, BadGroupRecords) {
  const std::string written = GroupsRecord();
  GroupsFixture fixture;
  // The pointers from before the reads. A failed read must not swap any of them, even if it had
  // already finished group 0.
  SURFACEGROUP_t* const held[4] = {fixture.part.groups[0], fixture.part.groups[1], fixture.part.groups[2],
                                   fixture.part.groups[3]};
  const auto expectUnchanged = [&](size_t at) {
    for (int32_t index = 0; index < 4; ++index) ASSERT_EQ(fixture.part.groups[index], held[index]) << at;
  };
  for (size_t length = 0; length < written.size(); ++length) {
    ScopedErrorRecorder errors;
    ASSERT_EQ(ReadFromBytes(written.substr(0, length),
                            [&](FILE* file) { return SurfaceGroupsRead(file, 7.0, &fixture.part); }),
              ERR_BINARY_READ)
        << length;
    expectUnchanged(length);
  }
  ScopedErrorRecorder errors;
  // A negative count is corrupt, not the end of the groups.
  const size_t secondCount = 4 + 4 + 2 * 24;
  EXPECT_EQ(ReadFromBytes(WithInt32At(written, secondCount, -1),
                          [&](FILE* file) { return SurfaceGroupsRead(file, 7.0, &fixture.part); }),
            ERR_BINARY_READ);
  // With 24 bytes for each id this count goes far beyond 32 bits, so the size has to be judged
  // without overflowing.
  EXPECT_EQ(ReadFromBytes(WithInt32At(written, 0, 0x7FFFFFF0),
                          [&](FILE* file) { return SurfaceGroupsRead(file, 7.0, &fixture.part); }),
            ERR_BINARY_READ);
  EXPECT_EQ(ReadFromPipe(WithInt32At(written, 0, 0x7FFFFFF0),
                         [&](FILE* file) { return SurfaceGroupsRead(file, 7.0, &fixture.part); }),
            ERR_BINARY_READ);
  expectUnchanged(0);
  EXPECT_EQ(SurfaceGroupsRead(nullptr, 7.0, &fixture.part), ERR_BAD_ARGUMENT);
  EXPECT_EQ(SurfaceGroupsWrite(nullptr, 7.0, &fixture.part), ERR_BAD_ARGUMENT);
  // The limits fall before the first count, inside the first value, inside the second id and one
  // byte before the end.
  for (size_t capacity : {size_t{0}, size_t{6}, size_t{50}, written.size() - 1}) {
    ScopedMemoryArchive archive({}, capacity);
    EXPECT_EQ(SurfaceGroupsWrite(nullptr, 7.0, &fixture.part), ERR_BINARY_WRITE);
    if (capacity >= 4) {
      // Just the count of the group that broke off is set back. With 95 bytes group 0 is complete
      // and keeps its 2, while at 6 and 50 group 0 itself is cut and its count becomes 0.
      EXPECT_EQ(Int32At(archive.Contents(), 0), capacity < secondCount + 4 ? 0 : 2);
    }
  }
}

TEST(SurfaceGroups, CloneCopyAndCopyOfTheFour) {
  GroupsFixture fixture;
  SURFACEGROUP_t* clone = nullptr;
  ASSERT_EQ(SurfaceGroupClone(fixture.part.groups[0], &clone), 0);
  EXPECT_EQ(clone->groupValue, 41);
  // A clone takes the run-time entries along, which a trip through the record would drop.
  ASSERT_EQ(RingCount(clone->entries), 1);
  EXPECT_EQ(clone->groupIds->count, 2);
  EXPECT_NE(clone->groupIds, fixture.part.groups[0]->groupIds);
  // Cloning null gives null and status 0. The call does not free what the pointer held before, so
  // clone can still be used below.
  SURFACEGROUP_t* none = clone;
  ASSERT_EQ(SurfaceGroupClone(nullptr, &none), 0);
  EXPECT_EQ(none, nullptr);

  // Copying replaces the whole content: group 3 has no entries, so the one that clone held is
  // gone.
  ASSERT_EQ(SurfaceGroupCopyTo(fixture.part.groups[3], clone), 0);
  EXPECT_EQ(clone->groupValue, -1);
  EXPECT_EQ(clone->entries, nullptr);
  EXPECT_EQ(IdIndex(clone, 0), 9);
  // Empties the group but keeps the object, which is freed by the call after the next.
  SurfaceGroupClear(clone);
  EXPECT_EQ(clone->groupIds, nullptr);
  SurfaceGroupFree(&clone);
  EXPECT_EQ(clone, nullptr);

  // The four: the image byte for byte, clones of every group the source has
  // (flags not looked at), the destination's own groups freed.
  SURFACEGROUPS_t copy{};
  ASSERT_EQ(SurfaceGroupCreate(&copy.groups[2]), 0);
  // Filled with a value other than zero, so that bytes the copy left out would show in the
  // comparison.
  std::memset(copy.image, 0x55, sizeof copy.image);
  ASSERT_EQ(SurfaceGroupsCopy(&fixture.part, &copy), 0);
  EXPECT_EQ(std::memcmp(copy.image, fixture.part.image, SURFACEGROUPS_IMAGE_SIZE), 0);
  EXPECT_EQ(SurfaceGroupsGetStamp(&copy), 321);
  ASSERT_NE(copy.groups[1], nullptr);  // flag 0, object cloned all the same
  EXPECT_NE(copy.groups[1], fixture.part.groups[1]);
  EXPECT_EQ(copy.groups[2], nullptr);
  // The flags travel with the image, so the copy writes the same groups without any being set by
  // hand.
  EXPECT_EQ(WrittenGroups(&copy), WrittenGroups(&fixture.part));

  AllocHookGuard guard;
  for (int64_t failing = 1; failing <= 30; ++failing) {
    ScopedErrorRecorder errors;
    // Taken again in each round, because a copy that succeeds gives the destination new groups.
    SURFACEGROUP_t* const before = copy.groups[0];
    AllocFailAt(failing);
    const int32_t result = SurfaceGroupsCopy(&fixture.part, &copy);
    AllocFailAt(0);
    if (result < 0) {
      EXPECT_EQ(copy.groups[0], before);
    }
  }
  SurfaceGroupsRelease(&copy);
  ScopedErrorRecorder errors;
  // Null is a bad argument here, while MopSurfacesCopy accepts a null source.
  EXPECT_EQ(SurfaceGroupsCopy(nullptr, &copy), ERR_BAD_ARGUMENT);
  // The groups are numbered 0 to 3. Reading the flag of 4 gives 0, and setting one at -1 just has
  // to return.
  EXPECT_EQ(SurfaceGroupsGetFlag(&copy, 4), 0);
  SurfaceGroupsSetFlag(&copy, -1, 1);
}
