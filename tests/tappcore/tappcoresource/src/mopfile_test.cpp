/*
 * Checks that operation records survive being written and read back: layouts 12 and 13 against
 * golden files made by a script, layout 14 against its own output. ScriptOperation builds an
 * operation with pattern-filled blocks, and FullOperation adds to it what layout 13 leaves out.
 * The tests write into a string, compare, cut or patch it, and feed it to a reader. A record holds
 * just the number of children, so a read record is lent the source's ring before it is written
 * again. The ring stays with the source operation, and the tests free it through FreeChildrenRing.
 */
#include "mopfile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "alloc.h"
#include "bspersistentid.h"
#include "clsappend.h"
#include "clsarchive.h"
#include "error.h"
#include "frame.h"
#include "mopmachregions.h"
#include "mopmachsurfaces.h"
#include "record_bytes.h"
#include "ring.h"

namespace {

// A missing file fails the test and yields an empty string, which then also fails the comparison
// with the written record. ASSERT_NE cannot stand here, since it returns without a value.
std::string Golden(const std::string& name) {
  FILE* file = std::fopen((std::string(TX_TEST_DATA_DIR) + "/mopfile/" + name).c_str(), "rb");
  EXPECT_NE(file, nullptr) << name;
  if (file == nullptr) return {};
  std::string bytes = ReadAll(file);
  std::fclose(file);
  return bytes;
}

// Byte i of a block: (seed + 13 i) mod 256, as the script that made the
// golden records fills them.
template <class Block>
void Pattern(Block* block, int32_t seed) {
  // Fills raw bytes whatever the field types are. With seed 3 the block starts 3, 16, 29, and byte
  // 20 is 263, which wraps to 7.
  auto* bytes = reinterpret_cast<uint8_t*>(block);
  for (size_t i = 0; i < sizeof(Block); ++i) bytes[i] = static_cast<uint8_t>((seed + 13 * i) % 256);
}

// Nulls the pointer as well: the refusal test needs a block that is missing, not a dangling
// pointer that cleanup could free again.
template <class Block>
void FreeBlockOf(Block*& block) {
  AllocFree(block);
  block = nullptr;
}

// Hands out zeroed memory without running a constructor, so callers fill the block with a pattern
// or assign a value to it.
template <class Block>
Block* NewBlock() {
  return static_cast<Block*>(AllocZeroed(1, sizeof(Block)));
}

// Two placeholder children: the record stores their number only.
MOP_t gChildren[2];

// The operation of the script's records: the head, the blocks of its class
// in the byte pattern and two children.
MopPtr ScriptOperation(int32_t type) {
  MopPtr op;
  EXPECT_EQ(MopCreateEmpty(type, u"Pocket", OwnedOut(op)), 0);
  op->stamp = 1234;
  op->toolStamp = 77;
  ClsCopyText(op->comment, u"Line 1\nLine 2");
  ClsCopyText(op->partNumber, u"P-7");
  ClsCopyText(op->extraText, u"x");
  ClsCopyText(op->extraCode, u"c");
  const int32_t typeClass = MopClassOfType(type);
  if (typeClass == MOP_CLASS_TOOLPATH || typeClass == MOP_CLASS_HOLE_MAKING) {
    op->clearance = NewBlock<CLEARANCEPARAMS_t>();
    op->feeds = NewBlock<FEEDPARAMS_t>();
    // Each patterned block has a seed of its own, 1 to 6 here and 7 to 9 in FullOperation, so that
    // blocks written in the wrong order change the bytes. Zeroed blocks could hide that.
    Pattern(op->clearance, 3);
    Pattern(op->feeds, 4);
    EXPECT_EQ(MopRegionsCreate(&op->regions), 0);
  }
  // Outside the toolpath class only the types named here get parameters. For type 300 the writers
  // insist on them, as the refusal test shows by freeing them.
  if (typeClass == MOP_CLASS_TOOLPATH || type == 151 || type == 152 || type == 300 || type == 301 || type == 302 || type == 304) {
    EXPECT_EQ(OpParamsCreate(&op->params), 0);
    Pattern(&op->params->cut, 1);
    Pattern(&op->params->engageRetract, 2);
  }
  if (typeClass == MOP_CLASS_HOLE_MAKING) {
    op->holeParams = NewBlock<HOLEPARAMS_t>();
    op->holeCycle = NewBlock<HOLECYCLE_t>();
    Pattern(op->holeParams, 5);
    Pattern(op->holeCycle, 6);
  }
  if (type == 101) {
    // Named fields instead of the byte pattern, set on top of a default value. 22.5 is exact in
    // binary, so the layout 14 test can compare it with plain equality.
    op->rotarySetup = NewBlock<ROTARYSETUP_t>();
    *op->rotarySetup = ROTARYSETUP_t{};
    op->rotarySetup->stamp = 11;
    op->rotarySetup->reverse = 1;
    op->rotarySetup->angleStep = 22.5;
    op->rotarySetup->enabled = 1;
    op->rotarySetup->count = 4;
  }
  if (type == 151 || type == 152) {
    op->setupFrame = NewBlock<FRAME_t>();
    *op->setupFrame = FRAME_t{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
  }
  if (typeClass == MOP_CLASS_INSTANCING) {
    EXPECT_EQ(RingCreate(sizeof(MOP_t*), &op->children), 0);
    for (MOP_t& child : gChildren) {
      // An element of the ring is a pointer, so RingAppend gets the address of a variable that
      // holds the child's address.
      MOP_t* pointer = &child;
      EXPECT_EQ(RingAppend(op->children, &pointer), 0);
    }
  }
  return op;
}

// Frees the ring but not what its entries point to, as gChildren is static. The tests also call it
// for types that were given no ring.
void FreeChildrenRing(MOP_t* op) { MopListFreeIfSet(&op->children); }

// Ten types in two layouts make twenty golden files. A type added here needs a file for layout 12
// and one for layout 13.
constexpr int32_t kScriptTypes[] = {1, 100, 101, 151, 302, 300, 301, 303, 401, 250};

using Writer = int32_t (*)(FILE*, int32_t, const MOP_t*, int32_t);
using Reader = int32_t (*)(FILE*, int32_t, int32_t*, MOP_t**);

// Ties a layout number to its writer and reader, so one test body serves both layouts. The number
// also forms the golden name, such as layout12_type100.bin.
struct LayoutCase {
  int32_t layout;
  Writer write;
  Reader read;
};
constexpr LayoutCase kOlderLayouts[] = {{12, MopWriteLayout12, MopReadLayout12}, {13, MopWriteLayout13, MopReadLayout13}};

TEST(MopFile, Layouts12And13AreTheScriptMadeRecordsAndReadBack) {
  for (const LayoutCase& layout : kOlderLayouts) {
    for (int32_t type : kScriptTypes) {
      const std::string name = "layout" + std::to_string(layout.layout) + "_type" + std::to_string(type) + ".bin";
      SCOPED_TRACE(name);
      MopPtr op = ScriptOperation(type);
      // Starts at -1 so that a writer that was never run cannot pass for a success.
      int32_t status = -1;
      const std::string bytes = BytesWritten([&](FILE* f) { return layout.write(f, 1, op.get(), 5); }, &status);
      ASSERT_EQ(status, 0);
      EXPECT_TRUE(bytes == Golden(name));
      // The type is the last field before four blocks of 2050, 518, 514 and 66 bytes that end the
      // head, so it starts 3152 bytes before the head's end.
      EXPECT_EQ(Int32At(bytes, MOP_RECORD_HEAD_BYTES - 66 - 514 - 518 - 2050 - 4), type);

      MopPtr back;
      // The odd start value shows that the reader sets the index in every case: classes 1 and 2
      // must give back the 5 that was written, the others -1.
      int32_t toolIndex = 99;
      ASSERT_EQ(ReadFromBytes(bytes, [&](FILE* f) { return layout.read(f, 1, &toolIndex, OwnedOut(back)); }), 0);
      const int32_t typeClass = MopClassOfType(type);
      EXPECT_EQ(toolIndex, typeClass == 1 || typeClass == 2 ? 5 : -1);
      EXPECT_EQ(back->stamp, 1234);
      EXPECT_EQ(std::u16string(back->comment), u"Line 1\nLine 2");
      EXPECT_NE(back->simSnapshot, nullptr);
      // The children are the caller's: a read record has none.
      EXPECT_EQ(back->children, nullptr);
      // Written again, with the children it was written with: the same record.
      back->children = op->children;
      EXPECT_TRUE(BytesWritten([&](FILE* f) { return layout.write(f, 1, back.get(), toolIndex); }) == bytes);
      // The ring still belongs to op, which frees it next, so back must not be left holding it.
      back->children = nullptr;
      FreeChildrenRing(op.get());
    }
  }
}

TEST(MopFile, TheFixedHeadAndTheInstancingSectionsHaveTheirSizes) {
  MopPtr empty = ScriptOperation(250);
  EXPECT_EQ(BytesWritten([&](FILE* f) { return MopWriteLayout13(f, 1, empty.get(), 0); }).size(),
            static_cast<size_t>(MOP_RECORD_HEAD_BYTES + 4));
  MopPtr instancing = ScriptOperation(300);
  // Layout 13 adds 16 + 300 + 4 + 4 = 324 bytes for type 300. Layout 12 writes none of them, so
  // its record below is as long as that of type 250.
  EXPECT_EQ(BytesWritten([&](FILE* f) { return MopWriteLayout13(f, 1, instancing.get(), 0); }).size(),
            static_cast<size_t>(MOP_RECORD_HEAD_BYTES + 4 + 16 + 300 + 4 + 4));
  EXPECT_EQ(BytesWritten([&](FILE* f) { return MopWriteLayout12(f, 1, instancing.get(), 0); }).size(),
            static_cast<size_t>(MOP_RECORD_HEAD_BYTES + 4));
  FreeChildrenRing(instancing.get());
}

TEST(MopFile, ATextShorterThanItsFieldIsWrittenWholeWithoutLeftovers) {
  MopPtr op = ScriptOperation(250);
  // The long name goes in first so that its tail may still lie in the buffer behind the terminator
  // of the short one. The field is 259 units of two bytes, 518 bytes at offset 4, and must show
  // nothing of that tail.
  ClsCopyText(op->name, u"A much longer name than the next one");
  ClsCopyText(op->name, u"Short");
  const std::string bytes = BytesWritten([&](FILE* f) { return MopWriteLayout13(f, 0, op.get(), 0); });
  std::string expected;
  PutText(expected, u"Short", 259);
  EXPECT_TRUE(bytes.substr(4, 518) == expected);
}

// ---- Layout 14 ------------------------------------------------------------------

PERSISTENTID_t IndexId(int32_t index) {
  // The GUID is the same for each id, so the ids 3 and 4 used below differ in their index alone.
  PERSISTENTID_t id{};
  id.kind = PID_GUID_INDEX;
  id.guid = GUID{0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};
  id.index = index;
  return id;
}

// Every class with what layout 13 leaves out: surface groups, the set-up
// origin and the pattern settings of the cut parameters, turning blocks; a
// toolpath for the toolpath classes.
MopPtr FullOperation(int32_t type) {
  MopPtr op = ScriptOperation(type);
  if (op->params != nullptr) {
    // These values must come after ScriptOperation, whose pattern covers the whole cut block and
    // would overwrite them.
    op->params->cut.setupOrigin = {10.5, -3, 7};
    op->params->cut.patternCentre = {1, 2, 3};
    op->params->cut.instanceStepFirst = 12.5;
    SURFACEGROUPS_t& groups = op->params->surfaceGroups;
    // The fill makes a lost image byte visible. It has to come before the flags, the stamp and the
    // clearing of the pointer slots, or it could wipe them out.
    std::memset(groups.image, 0x5a, sizeof(groups.image));
    for (int32_t i = 0; i < SURFACE_GROUP_COUNT; ++i) {
      std::memset(groups.image + SURFACEGROUPS_FIRST_GROUP + SURFACEGROUPS_GROUP_SIZE * i + SURFACEGROUPS_POINTER_SLOT,
                  0, sizeof(uint64_t));
      // Only group 1 is flagged, in step with the one group object created below. The other groups
      // stay null, which the test checks on group 0 after reading.
      SurfaceGroupsSetFlag(&groups, i, i == 1 ? 1 : 0);
    }
    SurfaceGroupsSetStamp(&groups, 4321);
    EXPECT_EQ(SurfaceGroupCreate(&groups.groups[1]), 0);
    groups.groups[1]->groupValue = 17;
    EXPECT_EQ(ArrayCreate(sizeof(PERSISTENTID_t), 2, 1, &groups.groups[1]->groupIds), 0);
    for (int32_t index : {3, 4}) {
      const PERSISTENTID_t id = IndexId(index);
      EXPECT_EQ(ArrayAppend(&id, groups.groups[1]->groupIds), 0);
    }
  }
  if (MopClassOfType(type) == MOP_CLASS_TURNING) {
    EXPECT_EQ(TurnParamsCreate(&op->turnParams), 0);
    Pattern(op->turnParams, 7);
    op->turnMoves = NewBlock<TURNMOVES_t>();
    Pattern(op->turnMoves, 8);
    // ScriptOperation makes feeds and regions for the toolpath and hole making classes only, so no
    // earlier block is lost here. It is also why a bare type 401 lacks blocks that layout 14
    // requires.
    op->feeds = NewBlock<FEEDPARAMS_t>();
    Pattern(op->feeds, 9);
    EXPECT_EQ(MopRegionsCreate(&op->regions), 0);
  }
  if (MopClassOfType(type) > 0) {
    EXPECT_EQ(ClsCreate(&op->toolpath), 0);
    const POINT3_t at{1, 2, 3};
    EXPECT_EQ(ClsAppendGotoByKind(5, &at, nullptr, op->toolpath), 0);
    EXPECT_EQ(ClsAppendText(u"PPRINT", u"kept", op->toolpath), 0);
  }
  return op;
}

// Adds 152, 304 and 405 to the script's types. No golden files are needed for them, since layout
// 14 is compared with what it writes after reading.
constexpr int32_t kEveryClass[] = {1, 100, 101, 151, 152, 302, 300, 301, 303, 304, 401, 405, 250};

TEST(MopFile, Layout14WritesReadsAndWritesTheSameForEveryClass) {
  for (int32_t type : kEveryClass) {
    SCOPED_TRACE(type);
    MopPtr op = FullOperation(type);
    int32_t status = -1;
    const std::string bytes = BytesWritten([&](FILE* f) { return MopWrite(f, 1, op.get(), 6); }, &status);
    ASSERT_EQ(status, 0);
    MopPtr back;
    int32_t toolIndex = 0;
    ASSERT_EQ(ReadFromBytes(bytes, [&](FILE* f) { return MopReadLayout14(f, 1, &toolIndex, OwnedOut(back)); }), 0);
    back->children = op->children;
    // Equal bytes cannot reveal a field that writer and reader both drop, so the checks that
    // follow compare the blocks in memory with the source.
    EXPECT_TRUE(BytesWritten([&](FILE* f) { return MopWrite(f, 1, back.get(), toolIndex); }) == bytes);
    back->children = nullptr;

    if (op->params != nullptr && type != 303) {
      ASSERT_NE(back->params, nullptr);
      EXPECT_EQ(std::memcmp(&back->params->cut, &op->params->cut, sizeof(CUTPARAMS_t)), 0);
      EXPECT_EQ(back->params->cut.setupOrigin.x, 10.5);
    }
    if (MopClassOfType(type) == MOP_CLASS_TOOLPATH) {
      const SURFACEGROUPS_t& groups = back->params->surfaceGroups;
      EXPECT_EQ(std::memcmp(groups.image, op->params->surfaceGroups.image, SURFACEGROUPS_IMAGE_SIZE), 0);
      ASSERT_NE(groups.groups[1], nullptr);
      EXPECT_EQ(groups.groups[1]->groupValue, 17);
      EXPECT_EQ(groups.groups[1]->groupIds->count, 2);
      EXPECT_EQ(groups.groups[0], nullptr);
    }
    if (MopClassOfType(type) == MOP_CLASS_TURNING) {
      EXPECT_EQ(toolIndex, 6);
      EXPECT_EQ(std::memcmp(back->turnParams, op->turnParams, sizeof(TURNPARAMS_t)), 0);
      EXPECT_EQ(std::memcmp(back->turnMoves, op->turnMoves, sizeof(TURNMOVES_t)), 0);
      EXPECT_EQ(std::memcmp(back->feeds, op->feeds, sizeof(FEEDPARAMS_t)), 0);
    }
    if (type == 101) {
      EXPECT_EQ(back->rotarySetup->angleStep, 22.5);
    }
    EXPECT_EQ(back->toolpath != nullptr, op->toolpath != nullptr);
    // Hole making is the same in layouts 13 and 14.
    if (type == 100) {
      EXPECT_TRUE(BytesWritten([&](FILE* f) { return MopWriteLayout13(f, 1, op.get(), 6); }) == bytes);
    }
    FreeChildrenRing(op.get());
  }
}

TEST(MopFile, TheToolpathSectionAndRecordsBackToBack) {
  MopPtr op = FullOperation(100);
  const std::string without = BytesWritten([&](FILE* f) { return MopWrite(f, 0, op.get(), 1); });
  // Without a toolpath the record ends in an int32 of 0. With one, the same place holds 1 and the
  // toolpath archive follows directly.
  EXPECT_EQ(Int32At(without, without.size() - 4), 0);
  const std::string with = BytesWritten([&](FILE* f) { return MopWrite(f, 1, op.get(), 1); });
  EXPECT_EQ(Int32At(with, without.size() - 4), 1);
  EXPECT_TRUE(with.substr(without.size()) ==
              BytesWritten([&](FILE* f) { return ClsWriteArchive(op->toolpath, f); }));

  // Two records, the toolpath of the first read and dropped: the second
  // still reads.
  FILE* file = FileWith(with + with);
  MopPtr first;
  MopPtr second;
  int32_t toolIndex = 0;
  // The 0 asks for no toolpath, yet the reader must still move past its bytes, or the second read
  // would start inside the first record. The file position at the end shows that both records were
  // consumed in full.
  ASSERT_EQ(MopReadLayout14(file, 0, &toolIndex, OwnedOut(first)), 0);
  EXPECT_EQ(first->toolpath, nullptr);
  ASSERT_EQ(MopReadLayout14(file, 1, &toolIndex, OwnedOut(second)), 0);
  EXPECT_NE(second->toolpath, nullptr);
  EXPECT_EQ(std::ftell(file), static_cast<long>(2 * with.size()));
  std::fclose(file);
}

TEST(MopFile, AMissingBlockIsRefusedBeforeAnythingIsWritten) {
  // One operation type and the block to take away from it. The lambdas capture nothing, so they
  // convert to plain function pointers.
  struct Case {
    int32_t type;
    void (*drop)(MOP_t*);
  };
  const Case cases[] = {
      {1, [](MOP_t* op) { FreeBlockOf(op->feeds); }},
      {1, [](MOP_t* op) { MopRegionsFree(&op->regions); }},
      {100, [](MOP_t* op) { FreeBlockOf(op->holeCycle); }},
      {100, [](MOP_t* op) { FreeBlockOf(op->clearance); }},
      {101, [](MOP_t* op) { FreeBlockOf(op->rotarySetup); }},
      {151, [](MOP_t* op) { FreeBlockOf(op->setupFrame); }},
      {300, [](MOP_t* op) { OpParamsFree(&op->params); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    MopPtr op = ScriptOperation(c.type);
    c.drop(op.get());
    for (Writer write : {MopWrite, MopWriteLayout13}) {
      int32_t status = 0;
      // Empty output is the point here: the writer has to check its blocks before the first byte
      // of the head, not when it reaches their section.
      EXPECT_EQ(BytesWritten([&](FILE* f) { return write(f, 1, op.get(), 0); }, &status), "");
      EXPECT_EQ(status, ERR_NULL_OBJECT);
    }
    FreeChildrenRing(op.get());
  }
  MopPtr turning = ScriptOperation(401);  // no turning blocks: only layout 14 needs them
  EXPECT_EQ(BytesWritten([&](FILE* f) { return MopWriteLayout13(f, 1, turning.get(), 0); }).size(),
            static_cast<size_t>(MOP_RECORD_HEAD_BYTES + 4));
  int32_t status = 0;
  EXPECT_EQ(BytesWritten([&](FILE* f) { return MopWrite(f, 1, turning.get(), 0); }, &status), "");
  EXPECT_EQ(status, ERR_NULL_OBJECT);
  // A null operation is a bad argument, unlike a missing block inside an operation, which is a
  // null object.
  EXPECT_EQ(BytesWritten([&](FILE* f) { return MopWrite(f, 1, nullptr, 0); }, &status), "");
  EXPECT_EQ(status, ERR_BAD_ARGUMENT);
}

TEST(MopFile, AShortWriteStopsWithTheBytesWrittenSoFar) {
  MopPtr op = FullOperation(1);
  const std::string whole = BytesWritten([&](FILE* f) { return MopWrite(f, 1, op.get(), 2); });
  // Capacities that end in the head, in a block image and in a reserve.
  for (size_t capacity : {size_t{0}, size_t{3}, size_t{100}, size_t{MOP_RECORD_HEAD_BYTES + 10},
                          size_t{MOP_RECORD_HEAD_BYTES + 1500}}) {
    SCOPED_TRACE(capacity);
    // While the archive is in scope it takes the output, so MopWrite is given no file and runs out
    // of room at the chosen capacity.
    ScopedMemoryArchive archive({}, capacity);
    EXPECT_EQ(MopWrite(nullptr, 1, op.get(), 2), ERR_BINARY_WRITE);
    // With room for four bytes or more something must have arrived. Capacities 0 and 3 may leave
    // the archive empty.
    EXPECT_FALSE(archive.Contents().empty() && capacity >= 4);
    EXPECT_LE(archive.Contents().size(), capacity);
    // Being a prefix of the whole record also proves that no smaller, later field was put into the
    // room left after the failure.
    EXPECT_TRUE(archive.Contents() == whole.substr(0, archive.Contents().size()));
  }
}

TEST(MopFile, ATruncatedRecordFailsAndHandsOutNothing) {
  for (int32_t type : {1, 100, 151, 300, 401}) {
    SCOPED_TRACE(type);
    MopPtr op = FullOperation(type);
    const std::string bytes = BytesWritten([&](FILE* f) { return MopWrite(f, 1, op.get(), 2); });
    // Cuts every 997 bytes in the head and every 61 behind it, where the sections lie. The loop
    // ends below the full size, so each cut lacks at least one byte.
    for (size_t length = 0; length < bytes.size(); length += length < MOP_RECORD_HEAD_BYTES ? 997 : 61) {
      MOP_t* out = nullptr;
      int32_t toolIndex = 0;
      const int32_t result =
          ReadFromBytes(bytes.substr(0, length), [&](FILE* f) { return MopReadLayout14(f, 1, &toolIndex, &out); });
      EXPECT_LT(result, 0) << length;
      EXPECT_EQ(out, nullptr) << length;
    }
    FreeChildrenRing(op.get());
  }
  MOP_t* out = nullptr;
  int32_t toolIndex = 0;
  EXPECT_EQ(MopReadLayout13(nullptr, 1, &toolIndex, &out), ERR_BAD_ARGUMENT);
}

TEST(MopFile, ACountBeyondTheStreamIsRefused) {
  MopPtr op = FullOperation(1);
  std::string bytes = BytesWritten([&](FILE* f) { return MopWrite(f, 0, op.get(), 2); });
  // The region set's count follows the feed block's reserve.
  const size_t regions = MOP_RECORD_HEAD_BYTES + 8 + 1288 + 300 + 992 + 600 + 440 + 300 + 632 + 300;
  // The sum puts the count 4860 bytes behind the head. A new region set is empty, so a value other
  // than zero means the block sizes have moved, and the test stops before patching the wrong
  // field.
  ASSERT_EQ(Int32At(bytes, regions), 0);
  bytes = WithInt32At(bytes, regions, 1000000);
  MOP_t* out = nullptr;
  int32_t toolIndex = 0;
  EXPECT_EQ(ReadFromBytes(bytes, [&](FILE* f) { return MopReadLayout14(f, 1, &toolIndex, &out); }), ERR_BINARY_READ);
  EXPECT_EQ(out, nullptr);
}

// The block is a count followed by that many values. The first value drives flag 0x4 and the
// second 0x2: values 0 and 1 on flags 0x5 clear 0x4, leaving 0x1, then set 0x2, giving 0x3.
struct FlagCase {
  int32_t count;
  std::vector<int32_t> values;
  uint32_t flagsBefore;
  uint32_t flagsAfter;
};

TEST(MopFile, TheFlagBlock) {
  const FlagCase cases[] = {
      {0, {}, 0x7, 0x7},
      {1, {1}, 0x1, 0x5},
      {1, {2}, 0x7, 0x3},  // the lowest bit alone counts
      {2, {0, 1}, 0x5, 0x3},
      {3, {1, 1, 0}, 0x0, 0x6},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.count);
    std::string bytes;
    PutInt32(bytes, c.count);
    for (int32_t value : c.values) PutInt32(bytes, value);
    PutInt32(bytes, 0x7eadbeef);  // what follows the block
    MopPtr op = ScriptOperation(250);
    op->flags = c.flagsBefore;
    FILE* file = FileWith(bytes);
    ASSERT_EQ(MopReadFlagBlock(file, op.get()), 0);
    EXPECT_EQ(op->flags, c.flagsAfter);
    // At most two values are read. With a count of 3 the position is 12, and the third value stays
    // in the stream.
    EXPECT_EQ(std::ftell(file), static_cast<long>(4 + 4 * std::min<size_t>(c.values.size(), 2)));
    std::fclose(file);
  }
  MopPtr op = ScriptOperation(250);
  // 0x4 is written as 1 and the clear 0x2 as 0. 0x8 has no place in the block and leaves no trace
  // in it.
  op->flags = 0x4 | 0x8;
  std::string expected;
  PutInt32(expected, 2);
  PutInt32(expected, 1);
  PutInt32(expected, 0);
  EXPECT_TRUE(BytesWritten([&](FILE* f) { return MopWriteFlagBlock(f, op.get()); }) == expected);
  // Six bytes hold the count and half of the first value.
  EXPECT_EQ(ReadFromBytes(expected.substr(0, 6), [&](FILE* f) { return MopReadFlagBlock(f, op.get()); }),
            ERR_BINARY_READ);
  EXPECT_EQ(MopWriteFlagBlock(nullptr, op.get()), ERR_NULL_OBJECT);
  EXPECT_EQ(MopReadFlagBlock(nullptr, op.get()), ERR_NULL_OBJECT);
  EXPECT_EQ(ReadFromBytes(expected, [&](FILE* f) { return MopReadFlagBlock(f, nullptr); }), ERR_NULL_OBJECT);
}

TEST(MopFile, TheListCount) {
  MopPtr op = ScriptOperation(300);
  EXPECT_EQ(Int32At(BytesWritten([&](FILE* f) { return MopWriteListCount(f, op->children); }), 0), 2);
  // A null list counts as empty and is written as an int32 of 0.
  EXPECT_EQ(BytesWritten([&](FILE* f) { return MopWriteListCount(f, nullptr); }), std::string(4, '\0'));
  FreeChildrenRing(op.get());
}

}  // namespace
