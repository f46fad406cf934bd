// Records of the older layouts, assembled here field by field from the
// layouts' field lists, read and compared byte for byte with the images a
// hand reading of those lists gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "array.h"
#include "frame.h"
#include "mopfile.h"
#include "mopmachregions.h"
#include "mopmachsurfaces.h"
#include "record_bytes.h"

namespace {

// One expected byte image per in-memory block, each as long as its struct and filled with zeros.
// Builders write in the fields a record supplies and whatever the reader is expected to derive. A
// byte nobody writes must come back as zero, so these images also check that a reader leaves
// unstored fields cleared.
struct Images {
  std::string cut = std::string(sizeof(CUTPARAMS_t), '\0');
  std::string engage = std::string(sizeof(ENGRETPARAMS_t), '\0');
  std::string clearance = std::string(sizeof(CLEARANCEPARAMS_t), '\0');
  std::string feeds = std::string(sizeof(FEEDPARAMS_t), '\0');
  std::string hole = std::string(sizeof(HOLEPARAMS_t), '\0');
  std::string cycle = std::string(sizeof(HOLECYCLE_t), '\0');
  std::string turn = std::string(sizeof(TURNPARAMS_t), '\0');
  std::string moves = std::string(sizeof(TURNMOVES_t), '\0');
};

// Overwrites size bytes in place, which keeps the image's length as long as at + size lies within
// it. A range running past the end would lengthen the string, and SameImage would then report a
// size difference.
void Put(std::string& image, size_t at, const void* value, size_t size) { image.replace(at, size, static_cast<const char*>(value), size); }

// The record's bytes and the images expected from them. Every field gets a
// value of its own so that a field read into the wrong place shows.
struct Record {
  std::string bytes;
  Images want;
  // Counter behind the generated values, shared by the methods below and advanced once per value
  // or block. The values therefore depend on the order of the calls: inserting a field shifts
  // every later value, in the record and in the images alike.
  int32_t next = 1;

  // Appends the value to the record without padding and mirrors it at byte offset `at` of the
  // image. With a null image the bytes go to the record only, and the caller places the returned
  // value itself. The first call on a fresh Record gives 1001.
  int32_t Int(std::string* image, size_t at) {
    const int32_t value = 1000 + next++;
    PutInt32(bytes, value);
    if (image != nullptr) Put(*image, at, &value, 4);
    return value;
  }
  // Works as Int does, with eight bytes. The values are whole numbers plus a half, such as 1.5 for
  // a fresh Record, so they are exact in binary and can be compared byte for byte.
  double Double(std::string* image, size_t at) {
    const double value = 0.5 + next++;
    PutDouble(bytes, value);
    if (image != nullptr) Put(*image, at, &value, 8);
    return value;
  }
  // A field list of the form "i0 d8 d16"; cN a narrow char[32] widened at N.
  void Fields(std::string& image, const std::string& list) {
    // The order of the words is the order in the record, while the number in each word is the
    // offset in the image. "i0 d8" appends 12 bytes to the record, but fills bytes 0 to 3 and 8 to
    // 15 of the image.
    std::istringstream words(list);
    std::string word;
    while (words >> word) {
      const size_t at = std::stoul(word.substr(1));
      if (word[0] == 'i') {
        Int(&image, at);
      } else if (word[0] == 'c') {
        const std::u16string text = u"T" + std::u16string(1, static_cast<char16_t>(u'a' + next++ % 26));
        // The record holds 32 one-byte characters, while the image expects the same text as 32
        // characters of 16 bits. One c word therefore takes 32 bytes of the record and 64 of the
        // image.
        PutText(bytes, text, 32, true);
        std::string widened;
        PutText(widened, text, 32);
        Put(image, at, widened.data(), widened.size());
      } else {
        Double(&image, at);
      }
    }
  }
  // Filler that the reader has to step over, doubles first and then ints. It is -7 and not zero,
  // so a reader that stores a skipped value somewhere shows up against the zeros of the image.
  void Skip(int32_t doubles, int32_t ints) {
    for (int32_t i = 0; i < doubles; ++i) PutDouble(bytes, -7.0);
    for (int32_t i = 0; i < ints; ++i) PutInt32(bytes, -7);
  }
  // Filler of the character '0', which is not a zero byte, so reserve bytes that leak into a block
  // are noticed.
  void Reserve(size_t count) { bytes.append(count, '0'); }
  // count distinct bytes, expected at `at` of the image.
  void Prefix(std::string& image, size_t count, size_t at = 0) {
    // Seed 1 gives the bytes 32, 39, 46 and so on. The values run from 1 to 251 and never hit
    // zero, so a byte the reader fails to copy differs from a cleared one. The sequence repeats
    // after 251 bytes, and the next block's seed starts it 31 steps further on.
    const int32_t seed = next++;
    for (size_t i = 0; i < count; ++i) {
      const char byte = static_cast<char>((seed * 31 + i * 7) % 251 + 1);
      bytes += byte;
      image[at + i] = byte;
    }
  }
};

// Differs from the 99 that tests preset and from the -1 expected for records without a tool, so
// the three outcomes can be told apart.
constexpr int32_t kToolIndex = 5;
constexpr int32_t kToolStamp = 77;

// Appends stamp, name and type, then the four remaining texts. The sizes count characters, so a
// wide record takes twice as many bytes for each text. Without allTexts the head ends after the
// type, as the builders of layouts 1 to 4 need it.
void Head(Record& r, int32_t type, bool wide, bool allTexts = true) {
  PutInt32(r.bytes, 1234);
  PutText(r.bytes, u"Pocket", 259, !wide);
  PutInt32(r.bytes, type);
  if (!allTexts) return;
  PutText(r.bytes, u"Line 1\nLine 2", 1025, !wide);
  PutText(r.bytes, u"P-7", 259, !wide);
  PutText(r.bytes, u"x", 257, !wide);
  PutText(r.bytes, u"c", 33, !wide);
}

void Tool(Record& r) {
  PutInt32(r.bytes, kToolIndex);
  PutInt32(r.bytes, kToolStamp);
}

// ---- Old feed records: (kind, old offset, new offset, values) -----------------------------------

enum Kind { kInt, kDoubles, kNarrow, kWide };
// One step of a feed conversion: from is an offset in the stored record, to the offset in the
// current block. The count matters for kDoubles alone, where it is the length of a run of
// consecutive doubles.
struct Move {
  Kind kind;
  size_t from;
  size_t to;
  int32_t count;
};
// For the 256-byte record with narrow texts. Each text grows by 32 bytes when widened, so the
// fields behind it move: 48 goes to 80 after the first text and 88 to 152 after the second.
// Nothing is listed for byte 160 of the new block, which is expected to stay zero.
const std::vector<Move> kConversionA = {{kInt, 0, 0, 1},      {kDoubles, 8, 8, 1},     {kNarrow, 16, 16, 1},
                                        {kDoubles, 48, 80, 1}, {kNarrow, 56, 88, 1},    {kDoubles, 88, 152, 1},
                                        {kDoubles, 96, 168, 7}, {kInt, 152, 224, 1},    {kDoubles, 160, 248, 4},
                                        {kNarrow, 192, 280, 1}, {kDoubles, 224, 344, 3}, {kInt, 248, 368, 1}};
// For the 352-byte record, whose texts are wide already, so offsets agree up to 152. The double at
// 152 is listed twice because it fills both 152 and 160 of the new block; from there on the
// offsets drift apart, first by 8 and later by 24 bytes.
const std::vector<Move> kConversionB = {{kInt, 0, 0, 1},         {kDoubles, 8, 8, 1},     {kWide, 16, 16, 1},
                                        {kDoubles, 80, 80, 1},    {kWide, 88, 88, 1},      {kDoubles, 152, 152, 1},
                                        {kDoubles, 152, 160, 1},  {kDoubles, 160, 168, 7}, {kInt, 216, 224, 1},
                                        {kDoubles, 224, 248, 4},  {kWide, 256, 280, 1},    {kDoubles, 320, 344, 3},
                                        {kInt, 344, 368, 1}};
// For the 560-byte record of layout 5, again with narrow texts. The double run starts at 104 here,
// not at 96 as in kConversionA, so bytes 96 to 103 have no place in the expected image.
const std::vector<Move> kConversionC = {{kInt, 0, 0, 1},          {kDoubles, 8, 8, 1},     {kNarrow, 16, 16, 1},
                                        {kDoubles, 48, 80, 1},     {kNarrow, 56, 88, 1},    {kDoubles, 88, 152, 1},
                                        {kDoubles, 104, 168, 7},   {kInt, 160, 224, 1},     {kDoubles, 184, 248, 4},
                                        {kNarrow, 216, 280, 1},    {kDoubles, 248, 344, 3}, {kInt, 272, 368, 1}};
// Two more ints that are carried over for turning records only; Layout5 passes them along with
// kConversionC.
const std::vector<Move> kTurningExtra = {{kInt, 164, 228, 1}, {kInt, 168, 232, 1}};

// An old feed record of `size` bytes with a value in every listed field;
// the feeds image gets what the conversion makes of it.
void OldFeeds(Record& r, size_t size, const std::vector<Move>& moves, const std::vector<Move>& extra = {}) {
  // Starts as zeros, so stored bytes that no Move names are zero and put no demand on the image.
  std::string old(size, '\0');
  std::vector<Move> all = moves;
  all.insert(all.end(), extra.begin(), extra.end());
  // The values start at 500 for each record and do not touch r.next. With kConversionA the int at
  // 0 is 500, the double at 8 is 501.25, the text at 16 is "Feed I" (502 % 26 is 8) and the double
  // at 48 is 503.25.
  int32_t value = 500;
  for (const Move& move : all) {
    if (move.kind == kInt) {
      const int32_t v = value++;
      Put(old, move.from, &v, 4);
      Put(r.want.feeds, move.to, &v, 4);
    } else if (move.kind == kDoubles) {
      for (int32_t k = 0; k < move.count; ++k) {
        double v = 0.25 + value;
        // Only kConversionB has this target. Its source, byte 152, was filled by the entry before
        // it, so the value is read back from there. A new value would overwrite the stored one and
        // make the image expected at 152 wrong.
        if (move.to == 160) {
          std::memcpy(&v, old.data() + move.from, 8);  // the same value a second time
        } else {
          ++value;
        }
        Put(old, move.from + 8 * k, &v, 8);
        Put(r.want.feeds, move.to + 8 * k, &v, 8);
      }
    } else {
      const std::u16string text = u"Feed " + std::u16string(1, static_cast<char16_t>(u'A' + value++ % 26));
      std::string stored;
      PutText(stored, text, 32, move.kind == kNarrow);
      Put(old, move.from, stored.data(), stored.size());
      std::string widened;
      PutText(widened, text, 32);
      Put(r.want.feeds, move.to, widened.data(), widened.size());
    }
  }
  r.bytes += old;
}

// Sets the percentages that the reader is expected to fill in as 100 for the kConversionB records.
// The offsets lie behind the last one the conversion lists write, the int at 368, so no stored
// value competes with them.
void RepairedPercents(Images& want) {
  const double hundred = 100.0;
  for (size_t at : {376, 384, 616}) Put(want.feeds, at, &hundred, 8);
}

// Copies the block's raw bytes, padding included, which is why padding has to match as well. A
// null block gives the word "missing", so two absent blocks compare as equal, and an absent one
// against a real image fails on the size.
template <class Block>
std::string ImageOf(const Block* block) {
  if (block == nullptr) return "missing";
  return std::string(reinterpret_cast<const char*>(block), sizeof(Block));
}

// The offset of the first difference, for a readable failure.
::testing::AssertionResult SameImage(const std::string& got, const std::string& want) {
  // On a size mismatch got is printed as it is, which reads "block missing" for a null block.
  if (got.size() != want.size()) return ::testing::AssertionFailure() << "block " << got;
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] != want[i]) {
      return ::testing::AssertionFailure() << "first difference at byte " << i << ": " << int(uint8_t(got[i]))
                                           << " != " << int(uint8_t(want[i]));
    }
  }
  return ::testing::AssertionSuccess();
}

using Reader = int32_t (*)(FILE*, int32_t, int32_t*, MOP_t**);

// ---- Layouts 8 to 11 ----------------------------------------------------------------------------

struct NewerLayout {
  int32_t layout;
  Reader read;
  bool wide;
  // Sizes in bytes of the leading part of each block that the record stores. The rest of the
  // in-memory block is expected to be zero.
  size_t cut, engage, clearance;
  // Number of 300-byte reserves behind the engage block: 1 gives 300 bytes, 2 gives 600.
  int32_t engageReserves;
  char feed;  // A, B or the 368-byte prefix (P)
  // Whether a surface set follows the region set in the record, and so whether the operation read
  // from it has one.
  bool surfaces;
};
// Tests pick entries by index, with 0 for layout 8 up to 3 for layout 11, so the order must stay
// as it is.
const NewerLayout kNewer[] = {
    {8, MopReadLayout8, false, 1192, 912, 352, 1, 'A', false},
    {9, MopReadLayout9, true, 1192, 912, 352, 1, 'B', false},
    {10, MopReadLayout10, true, 1288, 992, 440, 2, 'B', false},
    {11, MopReadLayout11, true, 1288, 992, 440, 2, 'P', true},
};

// Builds a whole record in stored order. The class is passed apart from the type because the
// reader may treat a stored type as another one, and the blocks must be those the reader will look
// for. Classes other than 1 and 2 carry no tool and no blocks, apart from the set-up data of type
// 101.
Record NewerRecord(const NewerLayout& layout, int32_t type, int32_t typeClass) {
  Record r;
  Head(r, type, layout.wide);
  if (typeClass == 1 || typeClass == 2) {
    Tool(r);
    if (typeClass == 1) {
      r.Prefix(r.want.cut, layout.cut);
      r.Reserve(300);
      r.Prefix(r.want.engage, layout.engage);
      r.Reserve(300 * layout.engageReserves);
    } else {
      r.Prefix(r.want.hole, 416);
      r.Reserve(300);
      r.Prefix(r.want.cycle, 328);
      r.Reserve(300);
    }
    r.Prefix(r.want.clearance, layout.clearance);
    r.Reserve(300);
    // The expected feeds depend on the layout: A converts a narrow record and leaves the
    // percentages at zero, B converts a wide one and has them repaired, and P is a plain copy of
    // the first 368 bytes.
    if (layout.feed == 'A') OldFeeds(r, 256, kConversionA);
    if (layout.feed == 'B') {
      OldFeeds(r, 352, kConversionB);
      RepairedPercents(r.want);
    }
    if (layout.feed == 'P') r.Prefix(r.want.feeds, 368);
    r.Reserve(300);
    PutInt32(r.bytes, 0);  // empty region set
    if (layout.surfaces) PutInt32(r.bytes, 0);
  } else if (type == 101) {
    // The five set-up values are distinct enough to be checked by field name in the test: stamp
    // 11, reverse 1, angle step 22.5, enabled 1 and count 4.
    PutInt32(r.bytes, 11);
    PutInt32(r.bytes, 1);
    PutDouble(r.bytes, 22.5);
    PutInt32(r.bytes, 1);
    PutInt32(r.bytes, 4);
    r.Reserve(288);
  }
  // This must remain the last int of the record, because ToolpathSectionAndKeepFlag cuts off the
  // final four bytes to put a toolpath in their place.
  PutInt32(r.bytes, 0);  // no toolpath
  return r;
}

TEST(MopFileOlder, Layouts8To11ReadEveryClassByteForByte) {
  for (const NewerLayout& layout : kNewer) {
    // Covers milling (1), hole making (100), the rotary set-up (101), a type that is expected to
    // have no params (250) and the framed set-up (150).
    for (int32_t type : {1, 100, 101, 250, 150}) {
      SCOPED_TRACE("layout " + std::to_string(layout.layout) + " type " + std::to_string(type));
      // A framed set-up stored as type 150 has the hole-making blocks.
      const int32_t typeClass = type == 150 ? 2 : MopClassOfType(type);
      Record r = NewerRecord(layout, type, typeClass);
      MopPtr op;
      // Preset to a value no record holds, so the -1 expected for records without a tool proves
      // that the reader wrote it.
      int32_t toolIndex = 99;
      ASSERT_EQ(ReadFromBytes(r.bytes, [&](FILE* f) { return layout.read(f, 1, &toolIndex, OwnedOut(op)); }), 0);
      EXPECT_EQ(op->type, type);
      EXPECT_EQ(op->stamp, 1234);
      EXPECT_EQ(std::u16string(op->name), u"Pocket");
      EXPECT_EQ(std::u16string(op->comment), u"Line 1\nLine 2");
      EXPECT_EQ(std::u16string(op->extraCode), u"c");
      EXPECT_NE(op->simSnapshot, nullptr);
      EXPECT_EQ(toolIndex, typeClass == 1 || typeClass == 2 ? kToolIndex : -1);
      if (typeClass == 1) {
        EXPECT_TRUE(SameImage(ImageOf(&op->params->cut), r.want.cut));
        EXPECT_TRUE(SameImage(ImageOf(&op->params->engageRetract), r.want.engage));
      }
      if (typeClass == 2) {
        EXPECT_TRUE(SameImage(ImageOf(op->holeParams), r.want.hole));
        EXPECT_TRUE(SameImage(ImageOf(op->holeCycle), r.want.cycle));
        EXPECT_EQ(op->params, nullptr);
      }
      if (typeClass == 1 || typeClass == 2) {
        EXPECT_EQ(op->toolStamp, kToolStamp);
        EXPECT_TRUE(SameImage(ImageOf(op->clearance), r.want.clearance));
        EXPECT_TRUE(SameImage(ImageOf(op->feeds), r.want.feeds));
        // An empty region set still yields a regions object, whereas surfaces exists only where
        // the layout stores a surface set.
        EXPECT_NE(op->regions, nullptr);
        EXPECT_EQ(op->surfaces != nullptr, layout.surfaces);
      }
      if (type == 101) {
        ASSERT_NE(op->rotarySetup, nullptr);
        EXPECT_EQ(op->rotarySetup->stamp, 11);
        EXPECT_EQ(op->rotarySetup->reverse, 1);
        EXPECT_EQ(op->rotarySetup->angleStep, 22.5);
        EXPECT_EQ(op->rotarySetup->enabled, 1);
        EXPECT_EQ(op->rotarySetup->count, 4);
      }
      if (type == 250) {
        EXPECT_EQ(op->params, nullptr);
      }
    }
  }
}

TEST(MopFileOlder, RenumberedTypesOfLayouts8To11) {
  // 104 is read as 102 up to layout 10; 40 with a pocket pattern becomes 41.
  struct Case {
    // Index into kNewer and not a layout number: 3 means layout 11, where 104 stays 104.
    int32_t layoutIndex;
    int32_t stored;
    int32_t pocketPattern;
    int32_t want;
  };
  const Case cases[] = {{0, 104, 0, 102}, {2, 104, 0, 102}, {3, 104, 0, 104}, {0, 40, 3, 41},
                        {3, 40, 3, 41},   {1, 40, 0, 40},   {3, 41, 0, 41}};
  for (const Case& c : cases) {
    const NewerLayout& layout = kNewer[c.layoutIndex];
    SCOPED_TRACE("layout " + std::to_string(layout.layout) + " type " + std::to_string(c.stored));
    // The record's blocks are those of the type the reader reads it as.
    const int32_t typeClass = MopClassOfType(c.want == 41 ? 40 : c.want);
    Record r = NewerRecord(layout, c.stored, typeClass);
    // Start of the cut block: stamp, five texts, type and the two tool ints. The texts hold 1833
    // characters, so it is 4 + 1833 + 4 + 8 = 1849 in the narrow layout and 3682 in the wide ones.
    const size_t cutStart = 4 + (layout.wide ? 2 : 1) * (259 + 1025 + 259 + 257 + 33) + 4 + 8;
    // The pocket pattern is the int at byte 280 of the cut block. Prefix has filled it with
    // non-zero bytes, so even a pattern of 0 has to be written explicitly.
    if (typeClass == 1) r.bytes = WithInt32At(r.bytes, cutStart + 280, c.pocketPattern);
    MopPtr op;
    int32_t toolIndex = 0;
    ASSERT_EQ(ReadFromBytes(r.bytes, [&](FILE* f) { return layout.read(f, 1, &toolIndex, OwnedOut(op)); }), 0);
    EXPECT_EQ(op->type, c.want);
  }
}

TEST(MopFileOlder, FeedPercentagesOfLayouts8And9) {
  for (int32_t index : {0, 1}) {
    Record r = NewerRecord(kNewer[index], 1, 1);
    MopPtr op;
    int32_t toolIndex = 0;
    ASSERT_EQ(ReadFromBytes(r.bytes, [&](FILE* f) { return kNewer[index].read(f, 1, &toolIndex, OwnedOut(op)); }), 0);
    // Layout 8 goes through kConversionA, which leaves the percentages at zero, while layout 9
    // goes through kConversionB and gets 100 for all three.
    const double want = index == 0 ? 0.0 : 100.0;
    EXPECT_EQ(op->feeds->feedFactorPercent, want);
    EXPECT_EQ(op->feeds->firstCutPercent, want);
    EXPECT_EQ(op->feeds->bottomCutPercent, want);
  }
}

// Every prefix of a record is refused with -18, nothing handed out.
void ExpectPrefixesRefused(const std::string& bytes, const std::function<int32_t(FILE*, MOP_t**)>& read) {
  // Tries each length below 4000 and then every 97th, which keeps long records affordable. The
  // full length is excluded, since that one is a valid record.
  for (size_t length = 0; length < bytes.size(); length += (length < 4000 ? 1 : 97)) {
    MOP_t* out = nullptr;
    const int32_t status = ReadFromBytes(bytes.substr(0, length), [&](FILE* f) { return read(f, &out); });
    ASSERT_EQ(status, -18) << "prefix of " << length << " bytes";
    ASSERT_EQ(out, nullptr);
  }
}

TEST(MopFileOlder, PrefixesOfLayouts8To11AreRefused) {
  for (const NewerLayout& layout : kNewer) {
    const Record r = NewerRecord(layout, 1, 1);
    int32_t toolIndex = 0;
    ExpectPrefixesRefused(r.bytes, [&](FILE* f, MOP_t** out) { return layout.read(f, 1, &toolIndex, out); });
  }
}

TEST(MopFileOlder, ReadRecordsStayTheSameThroughTheCurrentLayout) {
  for (const NewerLayout& layout : kNewer) {
    for (int32_t type : {1, 100, 101}) {
      SCOPED_TRACE("layout " + std::to_string(layout.layout) + " type " + std::to_string(type));
      Record r = NewerRecord(layout, type, MopClassOfType(type));
      MopPtr op;
      int32_t toolIndex = 0;
      ASSERT_EQ(ReadFromBytes(r.bytes, [&](FILE* f) { return layout.read(f, 1, &toolIndex, OwnedOut(op)); }), 0);
      // Records of layouts 8 to 10 bring no surface set, so milling and hole-making operations get
      // a new one before they are written.
      if (op->surfaces == nullptr && MopClassOfType(type) <= 2) {
        ASSERT_EQ(MopSurfacesCreate(&op->surfaces), 0);
      }
      int32_t status = -1;
      const std::string written = BytesWritten([&](FILE* f) { return MopWrite(f, 1, op.get(), toolIndex); }, &status);
      ASSERT_EQ(status, 0);
      MopPtr back;
      int32_t index = 0;
      ASSERT_EQ(ReadFromBytes(written, [&](FILE* f) { return MopReadLayout14(f, 1, &index, OwnedOut(back)); }), 0);
      EXPECT_EQ(index, toolIndex);
      EXPECT_EQ(back->type, op->type);
      if (op->params != nullptr) {
        EXPECT_TRUE(SameImage(ImageOf(&back->params->cut), ImageOf(&op->params->cut)));
      }
      // For types without these blocks both sides are null and give "missing", so the comparison
      // also checks that the written record does not make a block appear.
      EXPECT_TRUE(SameImage(ImageOf(back->feeds), ImageOf(op->feeds)));
      EXPECT_TRUE(SameImage(ImageOf(back->holeParams), ImageOf(op->holeParams)));
      EXPECT_TRUE(SameImage(ImageOf(back->rotarySetup), ImageOf(op->rotarySetup)));
    }
  }
}


// ---- Layouts 1 to 7 -----------------------------------------------------------------------------

const char* const kL1Cut =
    "i0 d8 d16 d24 i32 d40 i56 i60 i64 d72 d80 i96 d104 d176 d184 i196 d200 d208 d216 d256 d264 d272 i300 d304 d312 "
    "i320 i328 d336 i344 d352 i360 i364";
const char* const kL1Engage =
    "i0 i4 d8 d16 d24 d32 i72 d80 d88 d96 d104 i144 d152 d168 d176 i228 d232 d240 d248 i296 d304 d312 i320 d328 d336 "
    "d344 d352 d360 d368";
const char* const kL1Clearance = "i0 i4 d8 d16 d24 d32 d40 d48";
// The stored order is not the order of the offsets: after the text for byte 88 come the doubles
// for 192, 152, 248 and 200. The words must not be sorted.
const char* const kL1Feeds =
    "i0 d8 c16 d80 c88 d192 d152 d248 d200 d256 d184 d264 d216 i224 d272 c280 d344 d352 d360";
// Holds what kL1Cut has, plus i168, i172, i192, i280, d288, i296 and i324. The last of these is
// stored at the very end, after i364.
const char* const kL2Cut =
    "i0 d8 d16 d24 i32 d40 i56 i60 i64 d72 d80 i96 d104 i168 i172 d176 d184 i192 i196 d200 d208 d216 d256 d264 d272 "
    "i280 d288 i296 i300 d304 d312 i320 i328 d336 i344 d352 i360 i364 i324";
// The tail of kL2Cut from i56 on. The head is written separately because the double before i56
// differs: layout 3 skips it, layout 4 reads it into byte 40.
const char* const kL3CutRest =
    "i56 i60 i64 d72 d80 i96 d104 i168 i172 d176 d184 i192 i196 d200 d208 d216 d256 d264 d272 i280 d288 i296 i300 "
    "d304 d312 i320 i328 d336 i344 d352 i360 i364 i324";
const char* const kL3Hole = "i0 i4 d8 i16 d24 i32 i36 d40 d48 i64 i68 d72 i80";
const char* const kL3Cycle = "i0 i4 d8 d16";

// This and SetInt change the image alone and add nothing to the record. They state values that the
// reader sets, replaces or moves.
void SetDouble(std::string& image, size_t at, double value) { Put(image, at, &value, 8); }
void SetInt(std::string& image, size_t at, int32_t value) { Put(image, at, &value, 4); }

// An int32 kept by the record for another block's field.
int32_t Kept(Record& r, std::string& image, size_t at) {
  // The value sits in the record between the fields of one block but belongs to another, so it is
  // appended without an image and then placed by hand.
  const int32_t value = r.Int(nullptr, 0);
  SetInt(image, at, value);
  return value;
}

// Writes a count of 2 and the items 70 and 71, each an int padded with zeros to width bytes. A
// width of 4 leaves no padding; a width of 16 adds 12 bytes.
void Items(Record& r, int32_t width) {
  PutInt32(r.bytes, 2);
  for (int32_t item = 0; item < 2; ++item) {
    PutInt32(r.bytes, 70 + item);
    PutZeros(r.bytes, static_cast<size_t>(width - 4));
  }
}

// Closes a record, so it has to come last. The word 606 is expected back as the stamp of the
// regions object.
void Selection(Record& r, int32_t width) {
  Items(r, width);
  PutInt32(r.bytes, 606);  // the region word
  PutInt32(r.bytes, 0);    // no toolpath
}

// Layouts 1 and 2: every record by the milling lists.
Record Layout1Or2(int32_t layout, int32_t type) {
  Record r;
  Head(r, type, false, false);
  Tool(r);
  if (layout == 1) {
    r.Fields(r.want.cut, kL1Cut);
  } else {
    r.Fields(r.want.cut, kL2Cut);
    r.Skip(10, 9);
  }
  // The list has stored a generated value for byte 40, but the reader is expected to give 1.0
  // whatever the record says. The line must follow Fields, which would otherwise overwrite it.
  SetDouble(r.want.cut, 40, 1.0);
  r.Fields(r.want.engage, kL1Engage);
  // This int follows the engage fields in the record, although it ends up at byte 256 of the
  // clearance block.
  Kept(r, r.want.clearance, 256);
  if (layout == 2) r.Skip(10, 10);
  r.Fields(r.want.clearance, kL1Clearance);
  if (layout == 2) r.Skip(5, 5);
  r.Fields(r.want.feeds, kL1Feeds);
  if (layout == 2) r.Skip(10, 10);
  Selection(r, 4);
  // kL1Cut has no words for bytes 280 and 324, which kL2Cut does store, so zero is expected there.
  if (layout == 1) {
    SetInt(r.want.cut, 280, 0);
    SetInt(r.want.cut, 324, 0);
  }
  return r;
}

// Layouts 3 and 4: classes 1 and 2 by a stored kind.
Record Layout3Or4(int32_t layout, int32_t type, int32_t kind) {
  Record r;
  Head(r, type, false, false);
  if (layout == 4) PutText(r.bytes, u"Line 1\nLine 2", 1025, true);
  Tool(r);
  // The kind, not the type, decides which blocks follow. A record of type 1 with kind 2 therefore
  // holds hole-making blocks.
  PutInt32(r.bytes, kind);
  const int32_t skip = layout == 3 ? 10 : 25;
  if (kind == 1) {
    // Cut fields that the record does not store are expected to hold the defaults rather than
    // zeros. The defaults have to be laid down first so that the stored values written next
    // replace them.
    CutParamsSetDefaults(1, reinterpret_cast<CUTPARAMS_t*>(r.want.cut.data()));
    r.Fields(r.want.cut, "i0 d8 d16 d24 i32");
    if (layout == 3) {
      // The double that layout 4 keeps at byte 40 is skipped in layout 3, so the default stays
      // there.
      r.Skip(1, 0);
      r.Fields(r.want.cut, kL3CutRest);
      r.Skip(10, 0);
      r.Fields(r.want.cut, "i372");
      r.Skip(0, 9);
      r.Fields(r.want.engage, kL1Engage);
      Kept(r, r.want.clearance, 256);
      r.Fields(r.want.engage, "d184 d160");
      r.Skip(8, 10);
    } else {
      r.Fields(r.want.cut, "d40");
      r.Fields(r.want.cut, kL3CutRest);
      r.Fields(r.want.cut, "i376 d408 d384");
      // No bytes are added for this one: the record goes straight from the value for 384 to the
      // one for 400, and 392 is expected to be zero instead of its default.
      SetDouble(r.want.cut, 392, 0.0);
      r.Fields(r.want.cut,
               "d400 d432 d440 d424 d736 d744 d752 d760 i380 i416 i448 d232 d240 d800 d808 d88");
      r.Skip(20, 0);
      r.Fields(r.want.cut, "i224 i248");
      r.Skip(0, 22);
      r.Fields(r.want.engage, kL1Engage);
      Kept(r, r.want.clearance, 256);
      r.Fields(r.want.engage, "d184 d160 i224 i376");
      // A double in the middle of the engage fields that belongs at byte 56 of the clearance
      // block. It has to be drawn here to keep the record in order.
      const double kept = r.Double(nullptr, 0);
      SetDouble(r.want.clearance, 56, kept);
      r.Fields(r.want.engage, "i192 d200 d208 d216");
      r.Skip(21, 24);
    }
  } else if (kind == 2) {
    r.Fields(r.want.hole, kL3Hole);
    r.Skip(skip, layout == 3 ? 9 : 25);
    r.Fields(r.want.cycle, kL3Cycle);
    r.Skip(skip, skip);
  }
  r.Fields(r.want.clearance, kL1Clearance);
  r.Skip(layout == 3 ? 5 : 25, layout == 3 ? 5 : 25);
  r.Fields(r.want.feeds, kL1Feeds);
  r.Skip(skip, skip);
  Selection(r, 4);
  return r;
}

// Layout 5 (types stored by their old numbers): hole making, turning and a framed set-up.
Record Layout5(int32_t storedType) {
  Record r;
  Head(r, storedType, false);
  if (storedType == 111) {
    Tool(r);
    r.Prefix(r.want.hole, 112);
    r.Skip(25, 25);
    r.Prefix(r.want.cycle, 24);
    r.Skip(25, 25);
    // Byte 116 lies behind the 112 stored bytes, so this 1 is a value the reader sets itself.
    SetInt(r.want.hole, 116, 1);
    r.Prefix(r.want.clearance, 56);
    r.Skip(25, 25);
    OldFeeds(r, 560, kConversionC);
    Selection(r, 4);
  } else if (storedType == 201) {
    Tool(r);
    // The record stores the turning block in two pieces with the later one first: 928 bytes for
    // offset 312 onwards, then the 312 bytes for the start.
    r.Prefix(r.want.turn, 928, 312);
    r.Prefix(r.want.turn, 312, 0);
    r.Skip(25, 25);
    // The first two ints of each move as stored, and below them as the reader is expected to
    // deliver them: 2 and 5 come back exchanged, 7 and 5 become 7 and 0, and 1 and 2 stay.
    const int32_t pairs[3][2] = {{2, 5}, {7, 5}, {1, 2}};
    const int32_t repaired[3][2] = {{5, 2}, {7, 0}, {1, 2}};
    for (int32_t m = 0; m < 3; ++m) {
      r.Prefix(r.want.moves, 56, 56 * static_cast<size_t>(m));
      // Start of the move just appended. It has to be taken before Skip adds more bytes, or the
      // pair would land in the filler.
      const size_t at = r.bytes.size() - 56;
      r.bytes = WithInt32At(WithInt32At(r.bytes, at, pairs[m][0]), at + 4, pairs[m][1]);
      SetInt(r.want.moves, 56 * static_cast<size_t>(m), repaired[m][0]);
      SetInt(r.want.moves, 56 * static_cast<size_t>(m) + 4, repaired[m][1]);
      r.Skip(25, 25);
    }
    OldFeeds(r, 560, kConversionC, kTurningExtra);
    Selection(r, 4);
  } else {
    // The framed set-up has neither tool nor blocks nor items. Its twelve doubles count from 1 to
    // 12, so the test can tell by the number alone which stored value reached which field.
    for (int32_t v = 1; v <= 12; ++v) PutDouble(r.bytes, v);
    r.Skip(25, 25);
    PutInt32(r.bytes, 0);
  }
  return r;
}

// Layouts 6 and 7: prefixes of the blocks.
Record Layout6Or7(int32_t layout, int32_t type, int32_t itemWidth) {
  Record r;
  if (layout == 6) {
    Head(r, type, false);
  } else {
    // Each text is that many bytes of its 16-bit field.
    const auto raw = [&](const std::u16string& text, size_t bytes) {
      std::string field;
      // Builds the field one character too long and cuts it to the odd byte count. For 259 bytes
      // that is 130 characters, or 260 bytes, cut by one, so the last character is stored only by
      // half.
      PutText(field, text, bytes / 2 + 1);
      r.bytes += field.substr(0, bytes);
    };
    PutInt32(r.bytes, 1234);
    raw(u"Pocket", 259);
    PutInt32(r.bytes, type);
    raw(u"Line 1\nLine 2", 1025);
    // 129 characters take 258 of the 259 bytes, which leaves a single byte of the terminator. The
    // reader must still end the text there and return every character.
    raw(std::u16string(129, u'p'), 259);
    raw(u"", 257);
    raw(u"", 33);
  }
  Tool(r);
  if (MopClassOfType(type) == 1) {
    r.Prefix(r.want.cut, layout == 6 ? 840 : 1096);
    r.Skip(25, 25);
    r.Prefix(r.want.engage, 392);
  } else {
    r.Prefix(r.want.hole, 112);
    r.Skip(25, 25);
    r.Prefix(r.want.cycle, 24);
  }
  r.Skip(25, 25);
  r.Prefix(r.want.clearance, 56);
  r.Skip(25, 25);
  // Layout 6 still stores the narrow 256-byte feeds and needs the conversion, while layout 7
  // stores the first 352 bytes of the current block unchanged.
  if (layout == 6) {
    OldFeeds(r, 256, kConversionA);
  } else {
    r.Prefix(r.want.feeds, 352);
  }
  r.Skip(25, 25);
  Selection(r, itemWidth);
  return r;
}

using ItemsReader = std::function<int32_t(FILE*, int32_t*, ARRAY_t*, MOP_t**)>;

// One record with the reader for it, brought to a common signature so that the tests can loop over
// layouts whose readers take different arguments.
struct OldCase {
  std::string name;
  Record record;
  ItemsReader read;
  // Must equal the item width used to build the record, since the test creates the receiving array
  // with it.
  int32_t itemWidth;
  // May differ from the stored type: layout 5 stores 111 and 201, which are read as 100 and 401.
  int32_t wantType;
  int32_t wantClass;  // which blocks to compare: 1 milling, 2 hole making, 5 turning
};

std::vector<OldCase> OldCases() {
  // Adapts the readers of layouts 1 to 4 by fixing their second argument, the keep flag for the
  // toolpath, at 1.
  const auto keep = [](auto reader) {
    return ItemsReader([reader](FILE* f, int32_t* index, ARRAY_t* items, MOP_t** out) {
      return reader(f, 1, index, items, out);
    });
  };
  std::vector<OldCase> cases;
  cases.push_back({"layout 1 milling", Layout1Or2(1, 1), keep(MopReadLayout1), 4, 1, 1});
  // Layout 1 stores milling blocks whatever the type, so type 100 is compared as class 1.
  // MopClassOfType disagrees with that class, so the round trip is left out for this case.
  cases.push_back({"layout 1 hole type", Layout1Or2(1, 100), keep(MopReadLayout1), 4, 100, 1});
  cases.push_back({"layout 2 milling", Layout1Or2(2, 1), keep(MopReadLayout2), 4, 1, 1});
  cases.push_back({"layout 3 kind 1", Layout3Or4(3, 1, 1), keep(MopReadLayout3), 4, 1, 1});
  cases.push_back({"layout 3 kind 2 under milling", Layout3Or4(3, 1, 2), keep(MopReadLayout3), 4, 1, 2});
  cases.push_back({"layout 4 kind 1", Layout3Or4(4, 1, 1), keep(MopReadLayout4), 4, 1, 1});
  cases.push_back({"layout 4 kind 2 under milling", Layout3Or4(4, 1, 2), keep(MopReadLayout4), 4, 1, 2});
  cases.push_back({"layout 4 hole making", Layout3Or4(4, 100, 2), keep(MopReadLayout4), 4, 100, 2});
  cases.push_back({"layout 5 hole making", Layout5(111), ItemsReader(MopReadLayout5), 4, 100, 2});
  cases.push_back({"layout 5 turning", Layout5(201), ItemsReader(MopReadLayout5), 4, 401, 5});
  // The version decides the item width in layout 6: the case for 5.0 has 4-byte items, the one for
  // 5.5 has 16-byte items.
  const auto layout6 = [](double version) {
    return ItemsReader([version](FILE* f, int32_t* index, ARRAY_t* items, MOP_t** out) {
      return MopReadLayout6(f, version, 1, index, items, out);
    });
  };
  cases.push_back({"layout 6 milling, version 5.0", Layout6Or7(6, 1, 4), layout6(5.0), 4, 1, 1});
  cases.push_back({"layout 6 hole making, version 5.5", Layout6Or7(6, 100, 16), layout6(5.5), 16, 100, 2});
  const auto layout7 = ItemsReader([](FILE* f, int32_t* index, ARRAY_t* items, MOP_t** out) {
    return MopReadLayout7(f, 0.0, 1, index, items, out);
  });
  cases.push_back({"layout 7 milling", Layout6Or7(7, 1, 16), layout7, 16, 1, 1});
  cases.push_back({"layout 7 hole making", Layout6Or7(7, 100, 16), layout7, 16, 100, 2});
  return cases;
}

TEST(MopFileOlder, Layouts1To7ReadTheirBlocksByteForByte) {
  for (const OldCase& c : OldCases()) {
    SCOPED_TRACE(c.name);
    ARRAY_t* raw = nullptr;
    ASSERT_EQ(ArrayCreate(c.itemWidth, 4, 4, &raw), 0);
    // From here the wrapper owns the array, and the readers only borrow it through items.get().
    ArrayPtr items(raw);
    MopPtr op;
    int32_t toolIndex = 99;
    ASSERT_EQ(ReadFromBytes(c.record.bytes, [&](FILE* f) { return c.read(f, &toolIndex, items.get(), OwnedOut(op)); }),
              0);
    EXPECT_EQ(op->type, c.wantType);
    EXPECT_EQ(op->stamp, 1234);
    EXPECT_EQ(std::u16string(op->name), u"Pocket");
    // The start of the case name selects the expectation, so renaming a case can change what is
    // checked. Layouts 1 to 3 store no comment text, hence the empty string.
    EXPECT_EQ(std::u16string(op->comment), c.name.find("layout 1") == 0 || c.name.find("layout 2") == 0 ||
                                                   c.name.find("layout 3") == 0
                                               ? u""
                                               : u"Line 1\nLine 2");
    if (c.name.find("layout 7") == 0) {
      EXPECT_EQ(std::u16string(op->partNumber), std::u16string(129, u'p'));  // 129 characters come back whole
    }
    EXPECT_EQ(toolIndex, kToolIndex);
    EXPECT_EQ(op->toolStamp, kToolStamp);
    EXPECT_NE(op->simSnapshot, nullptr);
    EXPECT_EQ(items->count, 2);
    // Looks at the second item's leading int: index 1 for 4-byte items, index 4 for 16-byte ones.
    // A wrong stride would miss the 71.
    EXPECT_EQ(static_cast<const int32_t*>(items->data)[c.itemWidth / 4], 71);
    ASSERT_NE(op->regions, nullptr);
    EXPECT_EQ(op->regions->stamp, 606);
    if (c.wantClass == 1) {
      ASSERT_NE(op->params, nullptr);
      EXPECT_TRUE(SameImage(ImageOf(&op->params->cut), c.record.want.cut));
      EXPECT_TRUE(SameImage(ImageOf(&op->params->engageRetract), c.record.want.engage));
      EXPECT_EQ(op->holeParams, nullptr);
    } else if (c.wantClass == 2) {
      EXPECT_EQ(op->params, nullptr);
      EXPECT_TRUE(SameImage(ImageOf(op->holeParams), c.record.want.hole));
      EXPECT_TRUE(SameImage(ImageOf(op->holeCycle), c.record.want.cycle));
    } else {
      EXPECT_TRUE(SameImage(ImageOf(op->turnParams), c.record.want.turn));
      EXPECT_TRUE(SameImage(ImageOf(op->turnMoves), c.record.want.moves));
    }
    // The turning record of layout 5 has no clearance block, so there is no image to compare.
    if (c.wantClass != 5) {
      EXPECT_TRUE(SameImage(ImageOf(op->clearance), c.record.want.clearance));
    }
    EXPECT_TRUE(SameImage(ImageOf(op->feeds), c.record.want.feeds));

    // Written in the current layout and read back, the operation stays the same.
    if (MopClassOfType(op->type) != c.wantClass) continue;  // blocks of another class are not stored
    // None of these records stores surfaces, so an empty set is supplied before writing, except
    // for turning.
    if (op->surfaces == nullptr && c.wantClass != 5) {
      ASSERT_EQ(MopSurfacesCreate(&op->surfaces), 0);
    }
    int32_t status = -1;
    const std::string written = BytesWritten([&](FILE* f) { return MopWrite(f, 1, op.get(), toolIndex); }, &status);
    ASSERT_EQ(status, 0);
    MopPtr back;
    int32_t index = 0;
    ASSERT_EQ(ReadFromBytes(written, [&](FILE* f) { return MopReadLayout14(f, 1, &index, OwnedOut(back)); }), 0);
    EXPECT_EQ(back->type, op->type);
    EXPECT_EQ(index, toolIndex);
    EXPECT_EQ(std::u16string(back->name), std::u16string(op->name));
    EXPECT_EQ(std::u16string(back->partNumber), std::u16string(op->partNumber));
    if (op->params != nullptr) {
      EXPECT_TRUE(SameImage(ImageOf(&back->params->cut), ImageOf(&op->params->cut)));
      EXPECT_TRUE(SameImage(ImageOf(&back->params->engageRetract), ImageOf(&op->params->engageRetract)));
    }
    // Blocks that this class does not use are null on both sides and pass as "missing", so one
    // list serves all classes.
    for (const auto& [got, want] : {std::pair{ImageOf(back->holeParams), ImageOf(op->holeParams)},
                                    std::pair{ImageOf(back->holeCycle), ImageOf(op->holeCycle)},
                                    std::pair{ImageOf(back->clearance), ImageOf(op->clearance)},
                                    std::pair{ImageOf(back->feeds), ImageOf(op->feeds)},
                                    std::pair{ImageOf(back->turnParams), ImageOf(op->turnParams)},
                                    std::pair{ImageOf(back->turnMoves), ImageOf(op->turnMoves)}}) {
      EXPECT_TRUE(SameImage(got, want));
    }
  }
}

TEST(MopFileOlder, PrefixesOfLayouts1To7AreRefused) {
  for (const OldCase& c : OldCases()) {
    SCOPED_TRACE(c.name);
    int32_t toolIndex = 0;
    // Null stands in for the item array here and is accepted: the status stays -18 for the short
    // record and does not turn into the -2 for bad arguments.
    ExpectPrefixesRefused(c.record.bytes,
                          [&](FILE* f, MOP_t** out) { return c.read(f, &toolIndex, nullptr, out); });
  }
}

TEST(MopFileOlder, Layout5FramedSetupAndRoundTripOfTurning) {
  MopPtr op;
  int32_t toolIndex = 99;
  ASSERT_EQ(ReadFromBytes(Layout5(151).bytes, [&](FILE* f) { return MopReadLayout5(f, &toolIndex, nullptr, OwnedOut(op)); }),
            0);
  EXPECT_EQ(toolIndex, -1);
  EXPECT_EQ(op->type, 150);
  ASSERT_NE(op->setupFrame, nullptr);
  // The stored origin 1, 2, 3 does not reach the frame, whose origin is expected to be zero. It
  // goes to the cut parameters instead, while the axes take the values from 4 to 12.
  EXPECT_EQ(op->setupFrame->origin.x, 0.0);
  EXPECT_EQ(op->setupFrame->xAxis.x, 4.0);
  EXPECT_EQ(op->setupFrame->zAxis.z, 12.0);
  // The origin's third, first and second value into bytes 976, 984 and 992.
  EXPECT_EQ(op->params->cut.setupOrigin.x, 3.0);
  EXPECT_EQ(op->params->cut.setupOrigin.y, 1.0);
  EXPECT_EQ(op->params->cut.setupOrigin.z, 2.0);
  // Neither this number nor the increment is in the record; the reader supplies both.
  EXPECT_EQ(op->params->cut.workOffsetNumber, 54);
  EXPECT_EQ(op->params->cut.workOffsetIncrement, 1);

  MopPtr turning;
  ASSERT_EQ(ReadFromBytes(Layout5(201).bytes,
                          [&](FILE* f) { return MopReadLayout5(f, &toolIndex, nullptr, OwnedOut(turning)); }),
            0);
  int32_t status = -1;
  const std::string written = BytesWritten([&](FILE* f) { return MopWrite(f, 1, turning.get(), toolIndex); }, &status);
  ASSERT_EQ(status, 0);
  MopPtr back;
  int32_t index = 0;
  ASSERT_EQ(ReadFromBytes(written, [&](FILE* f) { return MopReadLayout14(f, 1, &index, OwnedOut(back)); }), 0);
  EXPECT_EQ(back->type, 401);
  EXPECT_TRUE(SameImage(ImageOf(back->turnParams), ImageOf(turning->turnParams)));
  EXPECT_TRUE(SameImage(ImageOf(back->turnMoves), ImageOf(turning->turnMoves)));
  EXPECT_TRUE(SameImage(ImageOf(back->feeds), ImageOf(turning->feeds)));
}

TEST(MopFileOlder, ItemsOfAnotherWidthAndNullArgumentsAreRefused) {
  // Version 5.5 means items of 16 bytes, but the array below is created for 4-byte ones. The
  // reader has to refuse with -2 and hand out nothing, although the record itself is complete.
  const Record r = Layout6Or7(6, 1, 16);
  ARRAY_t* raw = nullptr;
  ASSERT_EQ(ArrayCreate(4, 4, 4, &raw), 0);
  ArrayPtr items(raw);
  MOP_t* out = nullptr;
  int32_t toolIndex = 0;
  EXPECT_EQ(ReadFromBytes(r.bytes, [&](FILE* f) { return MopReadLayout6(f, 5.5, 1, &toolIndex, items.get(), &out); }),
            -2);
  EXPECT_EQ(out, nullptr);
  // A null file is an argument error and gives -2, unlike a file that ends too early, which gives
  // -18.
  EXPECT_EQ(MopReadLayout1(nullptr, 1, &toolIndex, nullptr, &out), -2);
  EXPECT_EQ(MopReadLayout8(nullptr, 1, &toolIndex, &out), -2);
}


// An empty toolpath archive of the version-1 layout: id, stamp, name, frame,
// tool name, five tool values and no records.
std::string EmptyToolpathV1(bool narrow) {
  std::string out;
  PutInt32(out, 3);
  PutInt32(out, 4);
  PutText(out, u"Path", 256, narrow);
  // Twelve doubles for the frame, the origin followed by three axes. The ones at 3, 7 and 11 make
  // the axes (1,0,0), (0,1,0) and (0,0,1).
  for (int32_t i = 0; i < 12; ++i) PutDouble(out, i == 3 || i == 7 || i == 11 ? 1.0 : 0.0);
  PutText(out, u"Tool", 32, narrow);
  for (int32_t i = 0; i < 5; ++i) PutDouble(out, 0.0);
  PutInt32(out, 0);
  return out;
}

TEST(MopFileOlder, ToolpathSectionAndKeepFlag) {
  for (int32_t index : {0, 1}) {  // layouts 8 (narrow archive) and 9
    std::string bytes = NewerRecord(kNewer[index], 101, 3).bytes;
    // Removes the closing "no toolpath" int, so that a 1 and the archive can take its place.
    bytes.resize(bytes.size() - 4);
    PutInt32(bytes, 1);
    bytes += EmptyToolpathV1(index == 0);
    const std::string trailer = "tail";
    // With keep at 0 no toolpath is handed out, but the archive must still be consumed so that the
    // file stands at the data behind it.
    for (int32_t keep : {1, 0}) {
      SCOPED_TRACE("layout " + std::to_string(kNewer[index].layout) + " keep " + std::to_string(keep));
      FILE* file = FileWith(bytes + trailer);
      MopPtr op;
      int32_t toolIndex = 0;
      ASSERT_EQ(kNewer[index].read(file, keep, &toolIndex, OwnedOut(op)), 0);
      EXPECT_EQ(op->toolpath != nullptr, keep != 0);
      if (keep != 0) {
        EXPECT_EQ(std::u16string(op->toolpath->name), u"Path");
      }
      // Room for more than the four trailer bytes: a reader that stopped early would leave more
      // than four to read, one that went too far fewer.
      char rest[8] = {};
      EXPECT_EQ(std::fread(rest, 1, sizeof(rest), file), trailer.size());  // the archive was read whole
      std::fclose(file);
    }
  }
}

}  // namespace
