/*
 * Checks persistent ids, tagged records whose kind decides which fields count and whether they own
 * a byte string. A shared table of ids is built in memory, sent through cloning, copying,
 * comparing and reading, and its written form is compared byte for byte with stored files.
 * Ownership of the byte string runs through all of it: copies must have their own buffer, and when
 * a test moves an id into an array or reference by plain struct copy, it clears the source pointer
 * so that one owner remains. The later tests feed in damaged records, failing allocations and
 * input from a pipe.
 */
#include "bspersistentid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "alloc.h"
#include "alloc_fixture.h"
#include "archive.h"
#include "error.h"
#include "record_bytes.h"
#include "scratch_dir.h"

namespace {

std::string Golden(const std::string& name) {
  return ReadBytes(std::string(TX_TEST_DATA_DIR) + "/machfeature/" + name);
}

constexpr GUID kGuidA{0x01020304u, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
constexpr GUID kGuidB{0xA1B2C3D4u, 0xE5F6, 0x4718, {0x89, 0x9A, 0xAB, 0xBC, 0xCD, 0xDE, 0xEF, 0xF0}};
constexpr GUID kGuidC{0xFFFFFFFFu, 0x0000, 0x4FFF, {0x80, 0, 0, 0, 0, 0, 0, 1}};

// An id of the golden table (make_golden.py), built field by field.
struct IdCase {
  const char* file;
  int32_t kind;
  GUID guid;
  int32_t index;
  bool withPath;
  std::string bytes;
};

// Tests pick entries by position, so the order matters: 1 and 4 own byte strings, 3 has a path and
// 5 is the split string. The first six are kinds that compare equal to themselves; kind 7 is an
// unknown one.
const std::vector<IdCase> kIds = {
    {"pid_kind0.bin", PID_GUID, kGuidA, 0, false, ""},
    {"pid_kind1.bin", PID_BYTES, {}, 0, false, std::string("\x01\x02\x03\xff", 4)},
    {"pid_kind2.bin", PID_GUID_INDEX, kGuidB, -7, false, ""},
    {"pid_kind3.bin", PID_GUID_PATH, kGuidC, 0, true, ""},
    {"pid_kind4.bin", PID_GUID_BYTES, kGuidB, 0, false, "face-17"},
    {"pid_kind5.bin", PID_SPLIT_BYTES, {}, 3, false, "abcde"},
    {"pid_kind7.bin", 7, {}, 0, false, ""},
    {"pid_none.bin", PID_NONE, {}, 0, false, ""},
};

// A new id of the case (owned by the holder).
PersistentIdPtr MakeId(const IdCase& c) {
  PERSISTENTID_t* id = nullptr;
  // An ASSERT cannot be used in a function that returns a value, so a failure is reported and the
  // code goes on.
  EXPECT_EQ(PersistentIdCreate(c.kind, &id), 0);
  id->guid = c.guid;
  id->index = c.index;
  if (c.withPath) {
    // Counting from -4 gives negative values, a zero and a different value in each place, so a
    // swapped or lost entry shows.
    for (int32_t i = 0; i < PERSISTENTID_PATH_LENGTH; ++i) id->path[i] = i - 4;
  }
  if (PersistentIdKindHasBytes(c.kind)) {
    id->size = static_cast<int32_t>(c.bytes.size());
    // The id's release code will free this buffer, so it has to come from the library's own
    // allocator.
    id->bytes = static_cast<uint8_t*>(AllocBytes(c.bytes.size()));
    std::memcpy(id->bytes, c.bytes.data(), c.bytes.size());
  }
  return PersistentIdPtr(id);
}

std::string Written(const PERSISTENTID_t* id) {
  // Starts as a failure, so the check below needs a status that was really written.
  int32_t status = 1;
  std::string bytes = BytesWritten([&](FILE* file) { return PersistentIdWrite(file, id); }, &status);
  EXPECT_EQ(status, 0);
  return bytes;
}

std::string Text(const PERSISTENTID_t& id) {
  // Looks at the pointer and not at the size, because an id can keep an old size after its string
  // is gone.
  return id.bytes == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(id.bytes), id.size);
}

TEST(PersistentId, EveryKindThroughCloneCopyEqualityAndTheBinaryForm) {
  for (const IdCase& c : kIds) {
    SCOPED_TRACE(c.file);
    const PersistentIdPtr id = MakeId(c);
    // Unknown kinds compare unequal even to themselves: nothing says what they hold.
    const int32_t known = c.kind >= 0 && c.kind <= 5 ? 1 : 0;
    EXPECT_EQ(PersistentIdEqual(id.get(), id.get()), known);

    PERSISTENTID_t* cloned = nullptr;
    ASSERT_EQ(PersistentIdClone(id.get(), &cloned), 0);
    const PersistentIdPtr clone(cloned);
    EXPECT_EQ(PersistentIdEqual(id.get(), clone.get()), known);
    EXPECT_EQ(clone->kind, c.kind);
    if (PersistentIdKindHasBytes(c.kind)) {
      // A shared buffer would be freed twice, once by each holder.
      EXPECT_NE(clone->bytes, id->bytes);
    }

    // Copied over an id that owns a string: the old string goes.
    const PersistentIdPtr target = MakeId(kIds[1]);
    ASSERT_EQ(PersistentIdCopyTo(id.get(), target.get()), 0);
    EXPECT_EQ(PersistentIdEqual(id.get(), target.get()), known);

    // Three checks close the circle: the built id writes the stored bytes, the stored bytes read
    // back as an equal id, and that id writes the same bytes again.
    EXPECT_EQ(Written(id.get()), Golden(c.file));
    PERSISTENTID_t read{};
    ASSERT_EQ(ReadFromBytes(Golden(c.file), [&](FILE* file) { return PersistentIdRead(file, &read); }), 0);
    EXPECT_EQ(read.kind, c.kind);
    EXPECT_EQ(PersistentIdEqual(&read, id.get()), known);
    EXPECT_EQ(Written(&read), Golden(c.file));
    // The struct is on the stack, so just the string it owns is released.
    PersistentIdReleaseData(&read);
  }
}

TEST(PersistentId, CloneCopiesTheFieldsOfTheKindOnly) {
  const PersistentIdPtr path = MakeId(kIds[3]);
  PERSISTENTID_t* made = nullptr;
  ASSERT_EQ(PersistentIdClone(path.get(), &made), 0);
  PersistentIdPtr clone(made);
  EXPECT_EQ(PersistentIdGuidEqual(clone.get(), path.get()), 1);
  for (int32_t i = 0; i < PERSISTENTID_PATH_LENGTH; ++i) EXPECT_EQ(clone->path[i], i - 4);

  PersistentIdPtr guidOnly = MakeId(kIds[0]);
  // Index and path do not belong to a plain GUID id. The values set here must not reach the clone,
  // where they stay 0.
  guidOnly->index = 99;
  guidOnly->path[4] = 5;
  ASSERT_EQ(PersistentIdClone(guidOnly.get(), &made), 0);
  clone.reset(made);
  EXPECT_EQ(clone->index, 0);
  EXPECT_EQ(clone->path[4], 0);

  // Cloning null succeeds and sets the result to null. The clone made before is not lost, as its
  // holder still owns it.
  ASSERT_EQ(PersistentIdClone(nullptr, &made), 0);
  EXPECT_EQ(made, nullptr);
}

TEST(PersistentId, CopyOverAByteStringFreesItAndClearsThePointer) {
  const PersistentIdPtr guidId = MakeId(kIds[0]);
  PersistentIdPtr target = MakeId(kIds[1]);
  ASSERT_EQ(PersistentIdCopyTo(guidId.get(), target.get()), 0);
  EXPECT_EQ(target->kind, PID_GUID);
  EXPECT_EQ(target->bytes, nullptr);
  // The size means nothing once the pointer is null, and the comparison below ignores it for this
  // kind.
  EXPECT_EQ(target->size, 4) << "the old size stays";
  EXPECT_EQ(PersistentIdEqual(guidId.get(), target.get()), 1);
  // Copying a string kind onto the id again must not free what it now holds twice.
  const PersistentIdPtr bytesId = MakeId(kIds[4]);
  ASSERT_EQ(PersistentIdCopyTo(bytesId.get(), target.get()), 0);
  // Source and target are the same id here, so freeing the old string before duplicating it would
  // destroy the text.
  ASSERT_EQ(PersistentIdCopyTo(target.get(), target.get()), 0);
  EXPECT_EQ(Text(*target), "face-17");
}

TEST(PersistentId, EqualityLooksAtTheBytes) {
  const PersistentIdPtr a = MakeId({"", PID_BYTES, {}, 0, false, "abcd"});
  // Same length and a difference in the last byte, so comparing sizes or a prefix would not be
  // enough.
  const PersistentIdPtr b = MakeId({"", PID_BYTES, {}, 0, false, "abce"});
  EXPECT_EQ(PersistentIdEqual(a.get(), b.get()), 0);
  // Same kind and GUID as the table entry, but index -6 instead of -7: the full comparison fails
  // and the GUID comparison succeeds.
  const PersistentIdPtr c = MakeId({"", PID_GUID_INDEX, kGuidB, -6, false, ""});
  const PersistentIdPtr d = MakeId(kIds[2]);
  EXPECT_EQ(PersistentIdEqual(c.get(), d.get()), 0);
  EXPECT_EQ(PersistentIdGuidEqual(c.get(), d.get()), 1);
  EXPECT_EQ(PersistentIdEqual(nullptr, d.get()), 0);
}

TEST(PersistentId, SplitAndMakeSplit) {
  const uint8_t first[] = {'a', 'b', 'c'};
  const uint8_t second[] = {'d', 'e'};
  PERSISTENTID_t* made = nullptr;
  ASSERT_EQ(PersistentIdMakeSplit(3, first, 2, second, &made), 0);
  const PersistentIdPtr split(made);
  // The parts are joined to "abcde", and the index 3 is the length of the first part. The
  // temporary id lives until the end of the whole expression, so its raw pointer is valid during
  // the call.
  EXPECT_EQ(PersistentIdEqual(split.get(), MakeId(kIds[5]).get()), 1);
  PERSISTENTID_t* one = nullptr;
  PERSISTENTID_t* two = nullptr;
  ASSERT_EQ(PersistentIdSplit(split.get(), &one, &two), 0);
  const PersistentIdPtr heldOne(one);
  const PersistentIdPtr heldTwo(two);
  EXPECT_EQ(one->kind, PID_BYTES);
  EXPECT_EQ(Text(*one), "abc");
  EXPECT_EQ(Text(*two), "de");

  // An empty part or a missing pointer is refused, and so is splitting an id that is not of the
  // split kind.
  EXPECT_EQ(PersistentIdMakeSplit(0, first, 2, second, &made), ERR_BAD_ARGUMENT);
  EXPECT_EQ(PersistentIdMakeSplit(3, nullptr, 2, second, &made), ERR_BAD_ARGUMENT);
  EXPECT_EQ(PersistentIdSplit(MakeId(kIds[1]).get(), &one, &two), ERR_BAD_ARGUMENT);
}

TEST(PersistentId, SplitOfAReadIdWithItsIndexOutsideTheStringIsRefused) {
  // The string has 5 bytes, so these indexes lie just before it, just past its end, and far
  // beyond.
  for (const int32_t index : {-1, 6, INT32_MAX}) {
    SCOPED_TRACE(index);
    std::string record;
    PutInt32(record, PID_SPLIT_BYTES);
    PutInt32(record, index);
    PutInt32(record, 5);
    record += "abcde";
    PERSISTENTID_t read{};
    // Reading accepts the record whatever its index; the range is checked when the id is split.
    ASSERT_EQ(ReadFromBytes(record, [&](FILE* file) { return PersistentIdRead(file, &read); }), 0);
    PERSISTENTID_t* one = nullptr;
    PERSISTENTID_t* two = nullptr;
    EXPECT_EQ(PersistentIdSplit(&read, &one, &two), ERR_BAD_ARGUMENT);
    EXPECT_EQ(one, nullptr);
    PersistentIdReleaseData(&read);
  }
}

TEST(PersistentId, ArraysCopyEveryElement) {
  ARRAY_t* source = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(PERSISTENTID_t), 2, 1, &source), 0);
  for (const IdCase& c : kIds) {
    PersistentIdPtr id = MakeId(c);
    // The element is copied as raw memory, pointer included. For a moment both the array and the
    // holder refer to the same string, so the holder has to let go of it.
    ASSERT_EQ(ArrayAppend(id.get(), source), 0);
    id->bytes = nullptr;  // now the array's
  }
  ARRAY_t* copy = nullptr;
  ASSERT_EQ(PersistentIdArrayCopy(source, &copy), 0);
  ASSERT_EQ(copy->count, source->count);
  // The copy is made to fit, whatever spare room the source has gathered while growing.
  EXPECT_EQ(copy->capacity, source->count);
  const auto* from = static_cast<const PERSISTENTID_t*>(source->data);
  const auto* to = static_cast<const PERSISTENTID_t*>(copy->data);
  // Stops before the entry of unknown kind, which would compare unequal even to an exact copy.
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(PersistentIdEqual(&from[i], &to[i]), 1) << i;
  EXPECT_NE(to[1].bytes, from[1].bytes);

  {
    // A failing clone hands out nothing and leaks nothing.
    AllocHookGuard guard;
    ARRAY_t* failed = nullptr;
    // The copy gets some way before an allocation fails, so the work done until then has to be
    // undone. The guard's block ends before the arrays are freed.
    AllocFailAt(4);
    EXPECT_EQ(PersistentIdArrayCopy(source, &failed), ERR_OUT_OF_MEMORY);
    EXPECT_EQ(failed, nullptr);
  }
  PersistentIdArrayFree(&copy);
  EXPECT_EQ(copy, nullptr);
  PersistentIdArrayFree(&source);
  ASSERT_EQ(PersistentIdArrayCopy(nullptr, &copy), 0);
  EXPECT_EQ(copy, nullptr);
}

TEST(PersistentId, EntityReferencesDuplicateTheirByteString) {
  ENTITYREF_t* source = nullptr;
  ASSERT_EQ(EntityRefCreate(&source), 0);
  // Just an address to compare with; the reference points to the object and does not own it.
  int live = 0;
  source->object = &live;
  source->runtimeData[0] = 7;
  PersistentIdPtr id = MakeId(kIds[4]);
  source->id = *id;
  id->bytes = nullptr;  // now the reference's
  ENTITYREF_t* target = nullptr;
  ASSERT_EQ(EntityRefCreate(&target), 0);
  PersistentIdPtr old = MakeId(kIds[1]);
  // Gives the target a string of its own, so the copy below has something to replace.
  target->id = *old;
  old->bytes = nullptr;  // freed by the copy
  ASSERT_EQ(EntityRefCopy(source, target), 0);
  EXPECT_EQ(target->object, &live);
  EXPECT_EQ(target->runtimeData[0], 7);
  EXPECT_EQ(PersistentIdEqual(&target->id, &source->id), 1);
  EXPECT_NE(target->id.bytes, source->id.bytes);
  EXPECT_EQ(EntityRefCopy(nullptr, target), ERR_NULL_OBJECT);
  // Clearing drops the contents but keeps the record, which is freed separately afterwards.
  EntityRefClear(target);
  EXPECT_EQ(target->object, nullptr);
  EXPECT_EQ(target->id.bytes, nullptr);
  EntityRefFree(&target);
  EntityRefFree(&source);
  EXPECT_EQ(source, nullptr);
}

// Byte sizes a record may not be trusted with: refused before anything is
// allocated, from a file and from a pipe alike.
TEST(PersistentId, BadRecordsAreRefused) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::vector<Case> cases;
  // Builds a record up to its size field in the layout of the kind: a GUID of 16 zero bytes or a
  // split index of 0 comes between kind and size. The tail is whatever follows, and it need not
  // match the size.
  auto sized = [](int32_t kind, int32_t size, const std::string& tail) {
    std::string out;
    PutInt32(out, kind);
    if (kind == PID_GUID_BYTES) PutZeros(out, 16);
    if (kind == PID_SPLIT_BYTES) PutInt32(out, 0);
    PutInt32(out, size);
    return out + tail;
  };
  cases.push_back({"negative size", sized(PID_BYTES, -1, "")});
  cases.push_back({"size beyond the stream", sized(PID_GUID_BYTES, INT32_MAX, "abc")});
  cases.push_back({"one byte short", sized(PID_SPLIT_BYTES, 4, "abc")});
  cases.push_back({"no kind", std::string("\x01\x00", 2)});
  const std::string guidRecord = Golden("pid_kind3.bin");
  // The first cut falls right behind the 4-byte kind; then the record gets 7 bytes longer each
  // time, so it breaks off at many places, inside fields as well.
  for (size_t cut = 4; cut < guidRecord.size(); cut += 7) {
    cases.push_back({"cut path record", guidRecord.substr(0, cut)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool pipe : {false, true}) {
      PERSISTENTID_t read{};
      // A marker for the check below: the kind must not be stored before the rest of the record
      // has been read.
      read.kind = 42;
      const int64_t before = AllocCount();
      auto reader = [&](FILE* file) { return PersistentIdRead(file, &read); };
      EXPECT_EQ(pipe ? ReadFromPipe(c.bytes, reader) : ReadFromBytes(c.bytes, reader), ERR_BINARY_READ);
      // A pipe cannot tell its length in advance, so the allocation count is held to just for the
      // file.
      if (!pipe) {
        EXPECT_EQ(AllocCount(), before) << "nothing allocated for a refused size";
      }
      EXPECT_EQ(read.kind, 42) << "a failed read leaves the id as it was";
    }
  }
  PERSISTENTID_t id{};
  // A missing file is reported as a read or write error, not as a missing object.
  EXPECT_EQ(PersistentIdRead(nullptr, &id), ERR_BINARY_READ);
  EXPECT_EQ(PersistentIdWrite(nullptr, &id), ERR_BINARY_WRITE);
}

TEST(PersistentId, LongByteStringsReadFromAPipe) {
  // Longer than a pipe usually buffers, so the payload has to arrive in several pieces.
  std::string payload(200000, '\0');
  // The step of 7 is odd, so all 256 byte values appear before the pattern repeats, and bytes
  // shifted by a few places would show.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + 3);
  std::string record;
  PutInt32(record, PID_BYTES);
  PutInt32(record, static_cast<int32_t>(payload.size()));
  record += payload;
  PERSISTENTID_t read{};
  ASSERT_EQ(ReadFromPipe(record, [&](FILE* file) { return PersistentIdRead(file, &read); }), 0);
  EXPECT_EQ(Text(read), payload);
  PersistentIdReleaseData(&read);
}

}  // namespace
