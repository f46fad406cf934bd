/*
 * Checks region sets by comparing the bytes they write with records put together by hand, then
 * reading those bytes back and writing them again. One group of helpers builds the expected record
 * field by field, the other builds the same regions through the library calls, so the two sides
 * share nothing but the points and the GUID. Further tests cut records short, limit the output or
 * make one allocation fail, then check what is left in the target. A region is handed over to its
 * set on append, while entities and traces are copied into the region, so each test frees its own
 * list.
 */
#include "mopmachregions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "alloc_fixture.h"
#include "error.h"
#include "error_recorder.h"
#include "record_bytes.h"
#include "trace_fixture.h"

namespace {

const GUID kGuid{0x01020304u, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
const std::vector<POINT3_t> kPoints = {{0, 0, 0}, {10, 0, -1}, {10, 5, 0.25}};

// ---- Record bytes, written from the layout tables ----

void PutGuid(std::string& out, const GUID& guid) {
  // Data1 to Data3 go through the integer writers and the eight bytes of Data4 are taken as they
  // stand, which makes 4 + 2 + 2 + 8 = 16 bytes.
  PutInt32(out, static_cast<int32_t>(guid.Data1));
  PutInt16(out, static_cast<int16_t>(guid.Data2));
  PutInt16(out, static_cast<int16_t>(guid.Data3));
  out.append(reinterpret_cast<const char*>(guid.Data4), 8);
}

// A trace record at a version from 4.0 on: count, then x, y, z, flags.
void PutTrace(std::string& out, const std::vector<POINT3_t>& points) {
  PutInt32(out, static_cast<int32_t>(points.size()));
  // Each point takes 3 * 8 + 4 = 28 bytes. The truncation test uses that size to step back from
  // the end of a record to the point count.
  for (const POINT3_t& p : points) {
    PutDouble(out, p.x);
    PutDouble(out, p.y);
    PutDouble(out, p.z);
    PutInt32(out, 0);
  }
}

// Three regions: kind 0 (group 1, the GUID entity), kind 2 (group 3), kind 6
// (group 0, one trace); stamp 1234.
std::string ThreeRegions(double version) {
  // Every region opens with a 16-bit kind and a 16-bit group, and what follows depends on the
  // kind. The whole record is 128 bytes at 6.0 and 132 at 6.1.
  std::string out;
  PutInt32(out, 3);
  PutInt32(out, 1234);
  PutInt16(out, 0);
  PutInt16(out, 1);
  // The four extra bytes of 6.1 are the kind of the id. Comparing doubles with == holds here
  // because the callers pass the same literal.
  if (version == 6.1) PutInt32(out, PID_GUID);
  PutGuid(out, kGuid);
  PutInt16(out, 2);
  PutInt16(out, 3);
  PutInt16(out, 6);
  PutInt16(out, 0);
  // The number of traces comes first, at offset 40 for version 6.1, and the point count of the
  // first trace follows at 44.
  PutInt32(out, 1);
  PutTrace(out, kPoints);
  return out;
}

// ---- Fixtures ----

ENTITYREF_t GuidEntity(void* object) {
  ENTITYREF_t entity{};
  // Lookups in a set go by this pointer and not by the GUID, so two entities from this helper are
  // different when their objects are.
  entity.object = object;
  entity.id.kind = PID_GUID;
  entity.id.guid = kGuid;
  return entity;
}

// A kind-4 or kind-5 id (GUID and bytes, or split bytes) held by the caller.
struct BytesEntity {
  uint8_t bytes[3] = {7, 8, 9};
  ENTITYREF_t entity{};
  // The id points into this object's own array, so the object has to outlive each use of entity,
  // and a copied BytesEntity would still refer to the array of the first one.
  explicit BytesEntity(int32_t kind, void* object = nullptr) {
    entity.object = object;
    entity.id.kind = kind;
    entity.id.guid = kGuid;
    entity.id.bytes = bytes;
    entity.id.size = 3;
    entity.id.index = kind == PID_SPLIT_BYTES ? 1 : 0;
  }
};

// Hands the region over to the set: a successful append sets the local pointer to null, so nothing
// is left here to free. The fatal assertions leave this helper only, and the calling test goes on.
void Append(MOPREGIONS_t* set, MOPREGION_t* region) {
  ASSERT_NE(region, nullptr);
  ASSERT_EQ(MopRegionsAppend(set, &region), 0);
  EXPECT_EQ(region, nullptr);
}

std::vector<int32_t> Kinds(const MOPREGIONS_t* set) {
  std::vector<int32_t> kinds;
  for (int32_t i = 0; i < MopRegionsCount(set); ++i) kinds.push_back(MopRegionsGetAt(i, set)->kind);
  return kinds;
}

std::string Written(double version, const MOPREGIONS_t* set) {
  // Starts at a value that is not a success code, so a write callback that never ran could not
  // pass for a status of 0.
  int32_t status = -100;
  std::string bytes = BytesWritten([&](FILE* file) { return MopRegionsWrite(file, version, set); }, &status);
  EXPECT_EQ(status, 0);
  return bytes;
}

int32_t ReadBytes(const std::string& bytes, double version, MOPREGIONS_t** set) {
  return ReadFromBytes(bytes, [&](FILE* file) { return MopRegionsRead(file, version, set); });
}

// The three regions of ThreeRegions as a set.
MopRegionsPtr ThreeRegionSet(ScopedTraces& traces) {
  MopRegionsPtr set;
  // EXPECT is used here because a fatal assertion returns without a value, which a function with a
  // result does not allow.
  EXPECT_EQ(MopRegionsCreate(OwnedOut(set)), 0);
  const ENTITYREF_t entity = GuidEntity(nullptr);
  MOPREGION_t* first = MopRegionCreate(0, nullptr, &entity, nullptr);
  first->group = 1;
  Append(set.get(), first);
  MOPREGION_t* second = MopRegionCreate(2, nullptr, nullptr, nullptr);
  second->group = 3;
  Append(set.get(), second);
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints(kPoints)});
  Append(set.get(), MopRegionCreate(6, nullptr, nullptr, list));
  // The region took its own copy of the traces when it was created, so the list is still the
  // caller's to free.
  TraceListFree(&list);
  // Has to come after the appends, since each of them raises the stamp by one; set earlier, 1234
  // would be written as 1237.
  set->stamp = 1234;
  return set;
}

// One region of every kind, none at its defaults.
MopRegionsPtr EveryKind(ScopedTraces& traces) {
  MopRegionsPtr set;
  EXPECT_EQ(MopRegionsCreate(OwnedOut(set)), 0);
  const double point[3] = {1.5, -2.5, 3.25};
  BytesEntity guidBytes(PID_GUID_BYTES);
  BytesEntity split(PID_SPLIT_BYTES);
  for (int32_t kind = 0; kind <= 9; ++kind) {
    // Kinds 4 and 8 get an id of GUID and bytes, the others one of split bytes. Kind 0 therefore
    // also holds more than a plain GUID, which matters when the set is written at a version that
    // keeps the GUID alone.
    const ENTITYREF_t* entity = kind == 4 || kind == 8 ? &guidBytes.entity : &split.entity;
    // Every kind is offered the point, the entity and two traces, and MopRegionCreate keeps what
    // the kind carries. The record thus shows which parts belong to which kind.
    TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints(kPoints), TraceFromPoints({{1, 1, 1}, {2, 2, 2}})});
    MOPREGION_t* region = MopRegionCreate(kind, point, entity, list);
    TraceListFree(&list);
    // Makes the group differ from the kind and from the default 0: kind 2 gets 12, kind 6 gets 16.
    // The filter test relies on these numbers.
    region->group = 10 + kind;
    Append(set.get(), region);
  }
  set->stamp = 77;
  return set;
}

}  // namespace

TEST(MopRegions, ThreeRegionsAtBothVersions) {
  ScopedTraces traces;
  MopRegionsPtr set = ThreeRegionSet(traces);
  for (double version : {6.0, 6.1}) {
    SCOPED_TRACE(version);
    const std::string written = Written(version, set.get());
    EXPECT_EQ(written, ThreeRegions(version));
    MopRegionsPtr read;
    ASSERT_EQ(ReadBytes(written, version, OwnedOut(read)), 0);
    EXPECT_EQ(MopRegionsCount(read.get()), 3);
    EXPECT_EQ(read->stamp, 1234);
    EXPECT_EQ(Kinds(read.get()), (std::vector<int32_t>{0, 2, 6}));
    EXPECT_EQ(MopRegionsGetAt(1, read.get())->group, 3);
    const MOPREGION_t* first = MopRegionsGetAt(0, read.get());
    EXPECT_EQ(first->entity.id.kind, PID_GUID);
    EXPECT_TRUE(GuidEqual(first->entity.id.guid, kGuid));
    const MOPREGION_t* third = MopRegionsGetAt(2, read.get());
    ASSERT_EQ(TraceListCount(third->traces), 1);
    ExpectTracePositionsEqual(TracePositions(third->traces->trace), kPoints);
    // Writing the set that was read also covers the fields not compared one by one above, because
    // a lost or changed value would alter the bytes.
    EXPECT_EQ(Written(version, read.get()), written);
  }
}

TEST(MopRegions, EveryKindRoundTripsAtVersionSixOne) {
  ScopedTraces traces;
  MopRegionsPtr set = EveryKind(traces);
  const std::string written = Written(6.1, set.get());
  MopRegionsPtr read;
  ASSERT_EQ(ReadBytes(written, 6.1, OwnedOut(read)), 0);
  EXPECT_EQ(Written(6.1, read.get()), written);
  ASSERT_EQ(MopRegionsCount(read.get()), 10);
  for (int32_t kind = 0; kind <= 9; ++kind) {
    SCOPED_TRACE(kind);
    const MOPREGION_t* region = MopRegionsGetAt(kind, read.get());
    const MOPREGION_t* original = MopRegionsGetAt(kind, set.get());
    EXPECT_EQ(region->kind, kind);
    EXPECT_EQ(region->group, 10 + kind);
    // Kind 1 carries an entity that its record does not store.
    const bool stored = MopRegionKindHasEntity(kind) && kind != 1;
    // A region without a stored entity reads back with a zeroed id, and the kind of such an id
    // equals PID_GUID.
    EXPECT_EQ(region->entity.id.kind, stored ? original->entity.id.kind : PID_GUID);
    if (stored) {
      EXPECT_EQ(PersistentIdEqual(&region->entity.id, &original->entity.id), 1);
    }
    EXPECT_EQ(TraceListCount(region->traces), MopRegionKindHasTraces(kind) ? 2 : 0);
    // Kind 1 is the one kind that stores the point, so its z of 3.25 comes back and the others
    // stay at zero.
    EXPECT_EQ(region->point[2], kind == 1 ? 3.25 : 0.0);
  }
  // At another version kinds 0 and 4 keep their GUID alone, as kind-0 ids.
  MopRegionsPtr old;
  ASSERT_EQ(ReadBytes(Written(7.0, set.get()), 7.0, OwnedOut(old)), 0);
  // Regions keep the order in which they were appended, so index 4 is the region of kind 4.
  const MOPREGION_t* kind4 = MopRegionsGetAt(4, old.get());
  EXPECT_EQ(kind4->entity.id.kind, PID_GUID);
  EXPECT_EQ(kind4->entity.id.bytes, nullptr);
  EXPECT_TRUE(GuidEqual(kind4->entity.id.guid, kGuid));
  EXPECT_EQ(MopRegionsGetAt(5, old.get())->entity.id.kind, PID_SPLIT_BYTES);
}

TEST(MopRegions, EmptySetsAreACountAlone) {
  std::string zero;
  PutInt32(zero, 0);
  // A null set is valid input for writing and gives the same four bytes as a set without regions.
  EXPECT_EQ(Written(6.1, nullptr), zero);
  MopRegionsPtr set;
  ASSERT_EQ(MopRegionsCreate(OwnedOut(set)), 0);
  EXPECT_EQ(Written(6.1, set.get()), zero);
  // A list whose regions were all removed: no stamp behind the count.
  Append(set.get(), MopRegionCreate(2, nullptr, nullptr, nullptr));
  MopRegionsRemoveAt(0, set.get());
  // Removing the last region by index leaves an empty list behind, so the writer has to go by the
  // number of regions and not by whether a list exists.
  ASSERT_NE(set->regionList, nullptr);
  EXPECT_EQ(Written(6.1, set.get()), zero);

  std::string negative;
  // A count below zero reads as an empty set with status 0. The record ends after the count, so
  // the reader must not go on to a stamp.
  PutInt32(negative, -4);
  MopRegionsPtr read;
  ASSERT_EQ(ReadBytes(negative, 6.1, OwnedOut(read)), 0);
  EXPECT_EQ(MopRegionsCount(read.get()), 0);
}

TEST(MopRegions, StandAloneFile) {
  ScopedTraces traces;
  MopRegionsPtr set = ThreeRegionSet(traces);
  ASSERT_EQ(MopRegionOptionsCreate(5, 0.5f, -2.0f, &set->options), 0);
  std::string expected;
  // The file starts with version 1, then the option and its two floats, and the set follows in the
  // 6.1 layout.
  PutInt32(expected, 1);
  PutInt32(expected, 5);
  PutFloat(expected, 0.5f);
  PutFloat(expected, -2.0f);
  expected += ThreeRegions(6.1);
  const std::string written = BytesWritten([&](FILE* file) { return MopRegionsWriteFile(file, set.get()); });
  EXPECT_EQ(written, expected);

  MopRegionsPtr read;
  ASSERT_EQ(ReadFromBytes(written, [&](FILE* file) { return MopRegionsReadFile(file, OwnedOut(read)); }), 0);
  ASSERT_NE(read->options, nullptr);
  EXPECT_EQ(read->options->option, 5);
  EXPECT_EQ(read->options->value2, -2.0f);
  EXPECT_EQ(BytesWritten([&](FILE* file) { return MopRegionsWriteFile(file, read.get()); }), written);

  // Without options: zeros.
  MopRegionsPtr bare;
  ASSERT_EQ(MopRegionsCreate(OwnedOut(bare)), 0);
  std::string zeros;
  PutInt32(zeros, 1);
  // Sixteen bytes are the three option fields, 3 * 4 = 12, and the region count of 0, which has no
  // stamp behind it.
  PutZeros(zeros, 16);
  EXPECT_EQ(BytesWritten([&](FILE* file) { return MopRegionsWriteFile(file, bare.get()); }), zeros);

  ScopedErrorRecorder errors;
  MOPREGIONS_t* untouched = nullptr;
  // The values on either side of the one accepted version, 1.
  for (int32_t version : {0, 2}) {
    FILE* file = FileWith(WithInt32At(written, 0, version));
    EXPECT_EQ(MopRegionsReadFile(file, &untouched), ERR_FAILED);
    EXPECT_EQ(std::ftell(file), 4);  // nothing read past the version
    std::fclose(file);
  }
  EXPECT_EQ(untouched, nullptr);
  EXPECT_EQ(MopRegionsReadFile(nullptr, &untouched), ERR_BAD_ARGUMENT);
  EXPECT_EQ(MopRegionsWriteFile(nullptr, set.get()), ERR_BAD_ARGUMENT);
}

TEST(MopRegions, TruncatedAndOversizedRecordsAreRefused) {
  ScopedTraces traces;
  MopRegionsPtr set = EveryKind(traces);
  const std::string written = Written(6.1, set.get());
  MopRegionsPtr kept = ThreeRegionSet(traces);
  MOPREGIONS_t* const before = kept.get();
  // Takes each proper prefix of the record, the empty one included, so the read breaks off inside
  // every field once.
  for (size_t length = 0; length < written.size(); ++length) {
    ScopedErrorRecorder errors;
    // A second pointer to the set that kept owns. A failed read must leave it as it is, neither
    // replaced nor set to null.
    MOPREGIONS_t* target = kept.get();
    ASSERT_EQ(ReadBytes(written.substr(0, length), 6.1, &target), ERR_BINARY_READ) << length;
    ASSERT_EQ(target, before);
  }
  ScopedErrorRecorder errors;
  MOPREGIONS_t* target = nullptr;
  EXPECT_EQ(ReadBytes(WithInt32At(written, 0, 0x7FFFFFFF), 6.1, &target), ERR_BINARY_READ);
  // A region's trace count beyond the stream.
  std::string traceCount = ThreeRegions(6.1);
  // Steps back over the three points and the count before them: 132 - 4 - 3 * 28 = 44. This is the
  // point count of the trace; the number of traces lies four bytes earlier.
  const size_t countAt = traceCount.size() - 4 - kPoints.size() * 28;
  EXPECT_EQ(ReadBytes(WithInt32At(traceCount, countAt, 1 << 30), 6.1, &target), ERR_BINARY_READ);
  EXPECT_EQ(target, nullptr);
  // ... also from a pipe, which cannot tell its size.
  EXPECT_EQ(ReadFromPipe(written.substr(0, written.size() / 2),
                         [&](FILE* file) { return MopRegionsRead(file, 6.1, &target); }),
            ERR_BINARY_READ);
  // The whole record must read from a pipe too, which shows that reading does not depend on
  // seeking.
  ASSERT_EQ(ReadFromPipe(written, [&](FILE* file) { return MopRegionsRead(file, 6.1, &target); }), 0);
  EXPECT_EQ(MopRegionsCount(target), 10);
  MopRegionsFree(&target);
  EXPECT_EQ(MopRegionsRead(nullptr, 6.1, &target), ERR_BAD_ARGUMENT);
}

TEST(MopRegions, AShortWriteSetsTheCountBackToZero) {
  ScopedTraces traces;
  MopRegionsPtr set = EveryKind(traces);
  const size_t size = Written(6.1, set.get()).size();
  // A capacity of 4 holds the count alone and 9 ends inside the kind of the first region, after
  // count and stamp. The last one misses a single byte.
  for (size_t capacity : {size_t{4}, size_t{9}, size_t{40}, size / 2, size - 1}) {
    ScopedMemoryArchive archive({}, capacity);
    // A null file goes to the memory archive while one is in place; with no archive, the read test
    // above gets ERR_BAD_ARGUMENT for it. The count must end as 0, so that a reader finds an empty
    // set and not ten regions.
    EXPECT_EQ(MopRegionsWrite(nullptr, 6.1, set.get()), ERR_BINARY_WRITE) << capacity;
    EXPECT_EQ(Int32At(archive.Contents(), 0), 0) << capacity;
  }
  // Here not even the count fits, so there is no count to look at afterwards.
  ScopedMemoryArchive none({}, 0);
  EXPECT_EQ(MopRegionsWrite(nullptr, 6.1, set.get()), ERR_BINARY_WRITE);
}

TEST(MopRegions, AppendCountAndRemove) {
  MopRegionsPtr set;
  ASSERT_EQ(MopRegionsCreate(OwnedOut(set)), 0);
  EXPECT_EQ(MopRegionsCount(set.get()), 0);
  EXPECT_EQ(MopRegionsCount(nullptr), 0);
  Append(set.get(), MopRegionCreate(7, nullptr, nullptr, nullptr));
  EXPECT_NE(set->regionList, nullptr);
  EXPECT_EQ(set->stamp, 1);
  Append(set.get(), MopRegionCreate(1, nullptr, nullptr, nullptr));
  Append(set.get(), MopRegionCreate(7, nullptr, nullptr, nullptr));
  EXPECT_EQ(set->stamp, 3);
  EXPECT_EQ(MopRegionsGetAt(-1, set.get()), nullptr);
  EXPECT_EQ(MopRegionsGetAt(3, set.get()), nullptr);
  MopRegionsRemoveAllButKind7(set.get());
  EXPECT_EQ(Kinds(set.get()), (std::vector<int32_t>{7, 7}));
  // An index past the end changes nothing, so of the two regions one is left after the next call.
  MopRegionsRemoveAt(5, set.get());
  MopRegionsRemoveAt(0, set.get());
  EXPECT_EQ(MopRegionsCount(set.get()), 1);
  Append(set.get(), MopRegionCreate(2, nullptr, nullptr, nullptr));
  MopRegionsRemoveAllButKind7(set.get());
  MopRegionsRemoveAt(0, set.get());
  Append(set.get(), MopRegionCreate(3, nullptr, nullptr, nullptr));
  MopRegionsRemoveAllButKind7(set.get());
  // Unlike removal by index, this call drops the list when no region remains. The appends below
  // must therefore work without one.
  EXPECT_EQ(set->regionList, nullptr);  // freed once empty

  int liveA = 0;
  int liveB = 0;
  // Both entities have the same GUID, so finding a but not b shows that the object pointer
  // decides.
  const ENTITYREF_t a = GuidEntity(&liveA);
  const ENTITYREF_t b = GuidEntity(&liveB);
  Append(set.get(), MopRegionCreate(2, nullptr, &a, nullptr));  // kind 2 carries no entity
  Append(set.get(), MopRegionCreate(5, nullptr, &a, nullptr));
  Append(set.get(), MopRegionCreate(0, nullptr, &a, nullptr));
  EXPECT_EQ(MopRegionsContains(set.get(), &a), 1);
  EXPECT_EQ(MopRegionsContains(set.get(), &b), 0);
  const ENTITYREF_t none = GuidEntity(nullptr);
  // The kind-2 region has no object, and a null object must not be taken as a match for it.
  EXPECT_EQ(MopRegionsContains(set.get(), &none), 0);
  // One region goes, the kind-5 one, although the kind-0 region was made with the same object.
  EXPECT_EQ(MopRegionsRemoveByObject(set.get(), &liveA), 1);
  EXPECT_EQ(Kinds(set.get()), (std::vector<int32_t>{2, 0}));
  EXPECT_EQ(MopRegionsRemoveByObject(set.get(), &liveB), 0);
  EXPECT_EQ(MopRegionsRemoveByObject(set.get(), nullptr), 0);
  EXPECT_EQ(Kinds(set.get()), (std::vector<int32_t>{2, 0}));
  MopRegionsClear(set.get());
  EXPECT_EQ(MopRegionsCount(set.get()), 0);
}

TEST(MopRegions, CreateCopiesWhatTheKindCarries) {
  ScopedTraces traces;
  const double point[3] = {1, 2, 3};
  BytesEntity entity(PID_GUID_BYTES);
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints(kPoints)});
  // Which of the offered parts a region of this kind keeps. The flags stand in the order entity,
  // point, traces.
  struct Case {
    int32_t kind;
    bool entity, point, traces;
  };
  for (const Case& c : {Case{0, true, false, false}, Case{1, true, true, true}, Case{2, false, false, false},
                        Case{3, false, false, false}, Case{4, true, false, false}, Case{5, true, false, false},
                        Case{6, false, false, true}, Case{7, true, false, false}, Case{8, true, false, true}}) {
    SCOPED_TRACE(c.kind);
    MopRegionPtr region(MopRegionCreate(c.kind, point, &entity.entity, list));
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(region->entity.id.kind, c.entity ? PID_GUID_BYTES : 0);
    if (c.entity) {
      EXPECT_NE(region->entity.id.bytes, entity.bytes);  // a copy
    }
    EXPECT_EQ(region->point[1], c.point ? 2.0 : 0.0);
    EXPECT_EQ(TraceListCount(region->traces), c.traces ? 1 : 0);
    if (c.traces) {
      // The trace itself is duplicated and not just the list node, so freeing the list below
      // cannot affect the region.
      EXPECT_NE(region->traces->trace, list->trace);
    }

    MOPREGION_t* copy = nullptr;
    region->group = 4;
    ASSERT_EQ(MopRegionCopy(region.get(), &copy), 0);
    EXPECT_EQ(copy->group, 4);
    EXPECT_EQ(PersistentIdEqual(&copy->entity.id, &region->entity.id), 1);
    EXPECT_EQ(TraceListCount(copy->traces), TraceListCount(region->traces));
    MopRegionFree(&copy);
    EXPECT_EQ(copy, nullptr);
  }
  TraceListFree(&list);
  ScopedErrorRecorder errors;
  MOPREGION_t* copy = nullptr;
  EXPECT_EQ(MopRegionCopy(nullptr, &copy), ERR_NULL_OBJECT);
  AllocHookGuard guard;
  for (int64_t failing = 1; failing <= 3; ++failing) {
    // The n-th allocation from here on fails, and 0 switches that off again. MopRegionCreate may
    // give null or a whole region, but not one whose id has lost its bytes.
    AllocFailAt(failing);
    MOPREGION_t* made = MopRegionCreate(1, point, &entity.entity, nullptr);
    AllocFailAt(0);
    if (made != nullptr) {
      EXPECT_NE(made->entity.id.bytes, nullptr);
    }
    MopRegionFree(&made);
  }
}

TEST(MopRegions, CopiesAndFilters) {
  ScopedTraces traces;
  MopRegionsPtr source = EveryKind(traces);
  source->extra[3] = 9;
  TRACE_t* shared = traces.Make(kPoints);
  ASSERT_EQ(TraceListAppendTrace(shared, &source->linkedTraces), 0);
  TRACELISTNODE_t* emptyNode = nullptr;
  ASSERT_EQ(TraceListNodeCreate(shared, &emptyNode), 0);
  emptyNode->trace = nullptr;  // a node without a trace
  BsListAppend(emptyNode, &source->linkedTraces);
  ASSERT_EQ(MopRegionOptionsCreate(2, 1.0f, 2.0f, &source->options), 0);
  // Two nodes are linked but one has no trace, and that one is not counted. TraceListCount below
  // counts nodes and gives 2.
  EXPECT_EQ(MopCountRegionLinks(source.get()), 1);

  MopRegionsPtr destination = ThreeRegionSet(traces);
  // Gives the destination a link of its own, so the count of 2 after the copy shows that old links
  // are replaced and not added to.
  ASSERT_EQ(TraceListAppendTrace(traces.Make(kPoints), &destination->linkedTraces), 0);
  ASSERT_EQ(MopRegionsCopy(source.get(), destination.get()), 0);
  EXPECT_EQ(Written(6.1, destination.get()), Written(6.1, source.get()));
  EXPECT_EQ(destination->stamp, 77);
  EXPECT_EQ(destination->extra[3], 9);
  ASSERT_NE(destination->options, nullptr);
  EXPECT_EQ(destination->options->value2, 2.0f);
  EXPECT_EQ(MopCountRegionLinks(destination.get()), 1);
  EXPECT_EQ(TraceListCount(destination->linkedTraces), 2);
  EXPECT_NE(destination->linkedTraces, source->linkedTraces);
  // Linked traces are shared: the copy has new nodes that point to the same trace. The traces
  // inside regions are duplicated, as the next check shows.
  EXPECT_EQ(destination->linkedTraces->trace, shared);
  EXPECT_NE(MopRegionsGetAt(1, destination.get())->traces->trace, MopRegionsGetAt(1, source.get())->traces->trace);
  // A null source and a copy onto itself both succeed and leave the destination unchanged.
  // Clearing the destination first would lose the set in the second case.
  EXPECT_EQ(MopRegionsCopy(nullptr, destination.get()), 0);
  EXPECT_EQ(MopRegionsCopy(destination.get(), destination.get()), 0);
  EXPECT_EQ(Written(6.1, destination.get()), Written(6.1, source.get()));
  // The linked nodes are freed with the set, their traces are not.
  destination.reset();
  // Still the three points of kPoints, so the trace outlived the destination that was linked to
  // it.
  EXPECT_EQ(RingCount(shared), 3);

  // Kind 6 alone, in order; the stamp becomes the larger.
  MOPREGIONS_t* filtered = nullptr;
  const int32_t kind6 = 6;
  ASSERT_EQ(MopRegionsCopyFiltered(source.get(), &filtered, &kind6, nullptr), 0);
  ASSERT_NE(filtered, nullptr);
  EXPECT_EQ(Kinds(filtered), (std::vector<int32_t>{6}));
  EXPECT_EQ(filtered->stamp, 77);
  const int32_t group12 = 12;
  filtered->stamp = 500;
  // Filtered copies add to what is there. Group 12 belongs to kind 2, which lands behind the 6,
  // and the stamp stays at 500 because 500 is larger than 77.
  ASSERT_EQ(MopRegionsCopyFiltered(source.get(), &filtered, nullptr, &group12), 0);
  EXPECT_EQ(Kinds(filtered), (std::vector<int32_t>{6, 2}));
  EXPECT_EQ(filtered->stamp, 500);
  // Both filters must match. Kind 6 has group 16, so nothing is added and the count stays at 2.
  ASSERT_EQ(MopRegionsCopyFiltered(source.get(), &filtered, &kind6, &group12), 0);
  EXPECT_EQ(MopRegionsCount(filtered), 2);
  // Without filters all ten regions are added, 2 + 10 = 12. MopRegionsCopyRegions then replaces
  // them instead of adding.
  ASSERT_EQ(MopRegionsCopyFiltered(source.get(), &filtered, nullptr, nullptr), 0);
  EXPECT_EQ(MopRegionsCount(filtered), 12);
  ASSERT_EQ(MopRegionsCopyRegions(source.get(), filtered), 0);
  EXPECT_EQ(Kinds(filtered), Kinds(source.get()));
  MopRegionsFree(&filtered);
  EXPECT_EQ(filtered, nullptr);
}

TEST(MopRegions, FailedCopiesLeaveTheDestination) {
  ScopedTraces traces;
  MopRegionsPtr source = EveryKind(traces);
  using Copy = int32_t (*)(const MOPREGIONS_t*, MOPREGIONS_t*);
  for (Copy copy : {&MopRegionsCopy, &MopRegionsCopyRegions}) {
    AllocHookGuard guard;
    bool succeeded = false;
    // Fails the first allocation, then the second and so on until a copy gets through, so each
    // allocation of the copy has failed once without the test knowing how many there are.
    for (int64_t failing = 1; !succeeded; ++failing) {
      // Built anew in each round and before the failure is set, so that the allocations counted
      // are those of the copy.
      MopRegionsPtr destination = ThreeRegionSet(traces);
      const std::string before = Written(6.1, destination.get());
      ScopedErrorRecorder errors;
      AllocFailAt(failing);
      const int32_t result = copy(source.get(), destination.get());
      // Switched off before the checks, since writing the set for the comparison may allocate as
      // well.
      AllocFailAt(0);
      succeeded = result == 0;
      if (!succeeded) {
        EXPECT_EQ(result, ERR_OUT_OF_MEMORY) << failing;
        EXPECT_EQ(Written(6.1, destination.get()), before) << failing;
      }
    }
  }
}

TEST(MopRegions, Options) {
  MOPREGIONOPTS_t* options = nullptr;
  ASSERT_EQ(MopRegionOptionsCreate(3, 0.25f, 4.0f, &options), 0);
  MOPREGIONOPTS_t* copy = nullptr;
  ASSERT_EQ(MopRegionOptionsCopy(options, &copy), 0);
  EXPECT_EQ(copy->option, 3);
  EXPECT_EQ(copy->value1, 0.25f);
  ScopedErrorRecorder errors;
  // A null source is a bad argument here, whereas MopRegionCopy answers ERR_NULL_OBJECT and
  // MopRegionsCopy succeeds.
  EXPECT_EQ(MopRegionOptionsCopy(nullptr, &copy), ERR_BAD_ARGUMENT);
  MopRegionOptionsFree(&options);
  MopRegionOptionsFree(&copy);
  EXPECT_EQ(copy, nullptr);
}
