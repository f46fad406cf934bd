/*
 * Checks writing traces as text regions, reading them back, and reading files of single points.
 * Traces are built from plain vertex tables, pass through files in a scratch directory, and are
 * compared with exact text or with vertex tables again. A list owns the traces appended to it, so
 * freeing the list frees them, while loose traces are freed by hand. The region reader appends to
 * the list it is given and drops duplicates, whereas the point reader starts a new list. The
 * out-of-memory tests repeat a read with the failing allocation moved on by one until the read
 * gets through.
 */
#include "traceregionfile.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "alloc.h"
#include "error.h"
#include "error_recorder.h"
#include "scratch_dir.h"
#include "textconv.h"
#include "trace_fixture.h"
#include "ustr.h"

namespace {

struct Vertex {
  double x, y, z;
  int32_t flags;
};
using Region = std::vector<Vertex>;

std::string DataFile(const std::string& name) { return std::string(TX_TEST_DATA_DIR) + "/traceregionfile/" + name; }

// An empty region gives a trace without vertices, not a null trace. The caller owns the result.
TRACE_t* TraceOf(const Region& region) {
  std::vector<POINT3_t> points;
  std::vector<int32_t> flags;
  for (const Vertex& v : region) {
    points.push_back({v.x, v.y, v.z});
    flags.push_back(v.flags);
  }
  return TraceFromPoints(points, flags);
}

// The list takes over each trace, so callers free the list alone; without regions it stays null. A
// negative value from the append means failure.
TRACELISTNODE_t* ListOf(const std::vector<Region>& regions) {
  TRACELISTNODE_t* list = nullptr;
  for (const Region& region : regions) EXPECT_GE(TraceListAppendTrace(TraceOf(region), &list), 0);
  return list;
}

// The regions of a list with flags and positions; tol allows for six decimals.
void ExpectRegions(const TRACELISTNODE_t* list, const std::vector<Region>& expected, double tol = 0) {
  // Asserted first because the loop below steps by the expected count and does not look for the
  // end of the list. A null list counts as 0 and so matches an empty table.
  ASSERT_EQ(TraceListCount(list), static_cast<int32_t>(expected.size()));
  const TRACELISTNODE_t* node = list;
  for (size_t r = 0; r < expected.size(); ++r, node = BsListNext(node)) {
    SCOPED_TRACE("region " + std::to_string(r));
    ASSERT_EQ(RingCount(node->trace), static_cast<int32_t>(expected[r].size()));
    // The text has no place for the attribute or for tagA, so both have to be 0 in a trace that
    // was read.
    EXPECT_EQ(node->trace->attribute, 0);
    for (size_t i = 0; i < expected[r].size(); ++i) {
      const TRACEVERTEX_t* v = TraceVertexAtIndex(node->trace, static_cast<int32_t>(i));
      EXPECT_NEAR(v->x, expected[r][i].x, tol);
      EXPECT_NEAR(v->y, expected[r][i].y, tol);
      EXPECT_NEAR(v->z, expected[r][i].z, tol);
      EXPECT_EQ(v->flags, expected[r][i].flags) << "vertex " << i;
      EXPECT_EQ(v->tagA, 0);
    }
  }
}

// The golden list: a closed trace with an arc, an empty trace, a node
// without a trace and a trace whose numbers round at six decimals.
const std::vector<Region> kWritten = {
    {{0, 0, 0, 0}, {1, -2.5, 0, 0x10}, {2, 0, 0.5, 0}, {0, 0, 0, 0}},
    {},
    {{-1.25, 3.0000004, 100, 0x1}, {1e-7, -0.0000004, -3, 0x51}},
};
const std::vector<Region> kReadBack = {
    {{0, 0, 0, 0}, {1, -2.5, 0, 0x10}, {2, 0, 0.5, 0}, {0, 0, 0, 0}},
    {{-1.25, 3, 100, 0}, {0, 0, -3, 0x10}},
};

TRACELISTNODE_t* GoldenList() {
  TRACELISTNODE_t* list = ListOf(kWritten);
  // A node without a trace between the empty trace and the last one.
  auto* bare = static_cast<TRACELISTNODE_t*>(calloc(1, sizeof(TRACELISTNODE_t)));
  // The second node goes in through a local pointer, so the head kept in list stays the same
  // whatever the insertion does to its argument.
  TRACELISTNODE_t* emptyTraceNode = BsListNext(list);
  BsListInsertAfter(bare, &emptyTraceNode);
  return list;
}

TEST(TraceRegionFile, ListWriterMakesTheGoldenText) {
  ScratchDir dir;
  TRACELISTNODE_t* list = GoldenList();
  // Three tables plus the bare node. A node lost while building the list would otherwise go
  // unseen, as nodes without vertices add nothing to the text.
  ASSERT_EQ(TraceListCount(list), 4);
  EXPECT_EQ(TraceListWriteRegionFile(dir.WideFile("out.txt").c_str(), list), 0);
  EXPECT_EQ(ReadBytes(dir.File("out.txt")), ReadBytes(DataFile("list.txt")));
  TraceListFree(&list);
}

// Numbers keep "." in a locale whose decimal separator is ",".
TEST(TraceRegionFile, WritesAndReadsInTheCLocaleWhateverTheProcessLocale) {
  // Copied into a string, because a later setlocale call may overwrite the buffer behind the
  // returned pointer.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE.UTF-8 locale";
  ScratchDir dir;
  TRACELISTNODE_t* list = GoldenList();
  EXPECT_EQ(TraceListWriteRegionFile(dir.WideFile("out.txt").c_str(), list), 0);
  TRACELISTNODE_t* read = nullptr;
  EXPECT_EQ(TraceListReadRegionFile(dir.WideFile("out.txt").c_str(), &read, nullptr), 0);
  // The checks since the switch use EXPECT, which carries on after a failure. An ASSERT there
  // could return early and leave the changed locale to the tests that follow.
  std::setlocale(LC_ALL, previous.c_str());
  EXPECT_EQ(ReadBytes(dir.File("out.txt")), ReadBytes(DataFile("list.txt")));
  ExpectRegions(read, kReadBack);
  TraceListFree(&list);
  TraceListFree(&read);
}

TEST(TraceRegionFile, ReadsTheGoldenTextBack) {
  TRACELISTNODE_t* list = nullptr;
  // Set to -1 so that the 0 expected below can only come from the reader.
  int32_t duplicates = -1;
  const std::u16string name = TextConvUtf8ToWide(DataFile("list.txt"));
  EXPECT_EQ(TraceListReadRegionFile(name.c_str(), &list, &duplicates), 0);
  ExpectRegions(list, kReadBack);
  EXPECT_EQ(duplicates, 0);
  TraceListFree(&list);
}

TEST(TraceRegionFile, RoundTripKeepsPositionsToSixDecimalsAndArcFlags) {
  const std::vector<Region> regions = {
      {{1.2345674, -9876.5432101, 1e-3, 0x10}, {-0.5, 0.25, 7, 0x8}, {3, 4, 5, 0x10}},
      {{100000.125, -3.75, 0, 0}},
  };
  ScratchDir dir;
  TRACELISTNODE_t* list = ListOf(regions);
  EXPECT_EQ(TraceListWriteRegionFile(dir.WideFile("r.txt").c_str(), list), 0);
  TRACELISTNODE_t* read = nullptr;
  EXPECT_EQ(TraceListReadRegionFile(dir.WideFile("r.txt").c_str(), &read, nullptr), 0);
  std::vector<Region> expected = regions;
  expected[0][1].flags = 0;  // only the arc-interior flag is stored
  // Rounding to six decimals moves a value by at most 5e-7: 1.2345674 is stored as 1.234567, which
  // is 4e-7 off.
  ExpectRegions(read, expected, 5e-7);
  TraceListFree(&list);
  TraceListFree(&read);
}

TEST(TraceRegionFile, AppendWriterWritesBlocksWithoutVersion) {
  ScratchDir dir;
  const std::u16string name = dir.WideFile("a.txt");
  TRACE_t* arc = TraceOf({{1, -2.5, 0, 0x10}});
  TRACE_t* line = TraceOf({{1, -2.5, 0, 0}, {0, 0, 0, 0}});
  // No trace means success with nothing done, not even an empty file. This has to run before the
  // first real append, which creates the file.
  EXPECT_EQ(TraceAppendToRegionFile(name.c_str(), nullptr), 0);
  EXPECT_FALSE(UStrFileExists(name.c_str()));
  EXPECT_EQ(TraceAppendToRegionFile(name.c_str(), arc), 0);
  EXPECT_EQ(TraceAppendToRegionFile(name.c_str(), line), 0);
  // The second call added its block after the first one. Only the vertex with flag 0x10 has a
  // marker after its z.
  EXPECT_EQ(ReadBytes(dir.File("a.txt")),
            "REGION START\r\n1.000000,-2.500000,0.000000, 1\r\nREGION END\r\n"
            "REGION START\r\n1.000000,-2.500000,0.000000\r\n0.000000,0.000000,0.000000\r\nREGION END\r\n");
  // Read back as a version 1 file: the marker is ignored.
  TRACELISTNODE_t* read = nullptr;
  EXPECT_EQ(TraceListReadRegionFile(name.c_str(), &read, nullptr), 0);
  ExpectRegions(read, {{{1, -2.5, 0, 0}}, {{1, -2.5, 0, 0}, {0, 0, 0, 0}}});
  TraceListFree(&read);
  RingFree(&arc);
  RingFree(&line);
}

// For a failed read the expected regions are empty and the duplicates column is not used.
struct ReadCase {
  const char* name;
  std::string text;
  int32_t status;
  std::vector<Region> regions;
  int32_t duplicates;
};

std::string Repeat(char c, size_t count) { return std::string(count, c); }

// A marker of 1 becomes the flag 0x10 only in files that open with a version 2.0 line in upper or
// lower case; the mixed-case Version does not count as one. VERSION 2.00 is refused like 3.0,
// though its value equals 2.0. A region is kept only once its END arrives, so an unterminated or
// restarted block leaves nothing of what it had gathered.
std::vector<ReadCase> ReadCases() {
  // The length is given because the text holds a zero byte; built from the literal alone, the
  // string would end after the 1. The 7 counts the zero byte and the line end.
  const std::string nulLine("1\0,2,3\n", 7);
  // This makes 1107 characters before the line end. Read in pieces, the line could yield a last
  // piece ending in 7,2,3 that looks like a vertex, so it has to be dropped as a whole.
  const std::string longDigits = "1." + Repeat('0', 1100) + "7,2,3\n";
  // The length limit is tried from both sides: 5 characters plus 1018 blanks make 1023 and are
  // read, 5 plus 1019 make 1024 and are skipped. Two empty blocks equal each other, so one is kept
  // and the other counted. Blanks round a number are allowed, as the line with 4, 5 and 6 among
  // the garbage shows.
  return {
      {"empty file", "", 0, {}, 0},
      {"lower-case keywords", "version 2.0\nregion start\n1,2,3, 1\nregion END\n", 0, {{{1, 2, 3, 0x10}}}, 0},
      {"capitalised Version is a version 1 file of POLYLINE blocks",
       "Version 2.0\nREGION START\n9,9,9\nPOLYLINE START\n1,2,3, 1\nREGION END\npolyline end\n",
       0,
       {{{1, 2, 3, 0}}},
       0},
      {"version 1 file of REGION blocks", "REGION START\n1,2,3, 1\nREGION END\n", 0, {{{1, 2, 3, 0}}}, 0},
      {"version 3.0", "VERSION 3.0\nREGION START\n1,2,3\nREGION END\n", ERR_BINARY_READ, {}, 0},
      {"version 2.00", "VERSION 2.00\n", ERR_BINARY_READ, {}, 0},
      {"version without number", "VERSION\n", ERR_BINARY_READ, {}, 0},
      {"unterminated block",
       "VERSION 2.0\nREGION START\n1,2,3\nREGION END\nREGION START\n4,5,6\n",
       0,
       {{{1, 2, 3, 0}}},
       0},
      {"two-number line", "VERSION 2.0\nREGION START\n1,2\n3,4,5\nREGION END\n", 0, {{{3, 4, 5, 0}}}, 0},
      {"marker 0 and other markers",
       "VERSION 2.0\nREGION START\n1,2,3, 0\n4,5,6, 2\n7,8,9,1\nREGION END\n",
       0,
       {{{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0x10}}},
       0},
      {"duplicate region counted",
       "VERSION 2.0\nREGION START\n1,2,3\n4,5,6\nREGION END\nREGION START\n1,2,3\n4,5,6\nREGION END\n",
       0,
       {{{1, 2, 3, 0}, {4, 5, 6, 0}}},
       1},
      {"empty blocks: the second is a duplicate",
       "VERSION 2.0\nREGION START\nREGION END\nREGION START\nREGION END\n",
       0,
       {{}},
       1},
      {"END without a block is ignored",
       "VERSION 2.0\nREGION END\nREGION START\n1,2,3\nREGION END\nREGION END\n",
       0,
       {{{1, 2, 3, 0}}},
       0},
      {"START drops the open block",
       "VERSION 2.0\nREGION START\n1,1,1\nREGION START\n2,2,2\nREGION END\n",
       0,
       {{{2, 2, 2, 0}}},
       0},
      {"other block words are ignored",
       "VERSION 2.0\nREGION START\nREGION MIDDLE\nREGION\n1,2,3\nREGION END\n",
       0,
       {{{1, 2, 3, 0}}},
       0},
      {"vertices outside blocks are ignored",
       "VERSION 2.0\n1,2,3\nREGION START\n4,5,6\nREGION END\n7,8,9\n",
       0,
       {{{4, 5, 6, 0}}},
       0},
      {"garbage vertex lines are skipped",
       "VERSION 2.0\nREGION START\nabc,1,2\n1,x,2\n1,2,3abc\n1,2,\n1,,2,3\n  4 , 5 ,6 \n\n,,,\n" + nulLine +
           "REGION END\n",
       0,
       {{{1, 2, 3, 0}, {4, 5, 6, 0}}},
       0},
      {"CR LF line ends",
       "VERSION 2.0\r\nREGION START\r\n1,2,3, 1\r\n4,5,6\r\nREGION END\r\n",
       0,
       {{{1, 2, 3, 0x10}, {4, 5, 6, 0}}},
       0},
      {"last line without line end", "VERSION 2.0\nREGION START\n1,2,3\nREGION END", 0, {{{1, 2, 3, 0}}}, 0},
      {"over-long line is skipped whole",
       "VERSION 2.0\nREGION START\n" + longDigits + "4,5,6\nREGION END\n",
       0,
       {{{4, 5, 6, 0}}},
       0},
      {"line of 1023 characters is read",
       "VERSION 2.0\nREGION START\n1,2,3" + Repeat(' ', 1018) + "\n4,5,6" + Repeat(' ', 1019) + "\nREGION END\n",
       0,
       {{{1, 2, 3, 0}}},
       0},
  };
}

TEST(TraceRegionFile, ReaderCases) {
  for (const ReadCase& c : ReadCases()) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteBytes(dir.File("in.txt"), c.text);
    TRACELISTNODE_t* list = nullptr;
    int32_t duplicates = -1;
    EXPECT_EQ(TraceListReadRegionFile(dir.WideFile("in.txt").c_str(), &list, &duplicates), c.status);
    ExpectRegions(list, c.regions);
    // A failed read must leave the counter alone, so the -1 set above has to be there still.
    EXPECT_EQ(duplicates, c.status == 0 ? c.duplicates : -1);
    TraceListFree(&list);
  }
}

// Regions are appended after what the list held, and duplicates are looked
// for among those too.
TEST(TraceRegionFile, ReaderAppendsToTheListAndFindsDuplicatesInIt) {
  ScratchDir dir;
  WriteBytes(dir.File("in.txt"), "VERSION 2.0\nREGION START\n1,2,3\nREGION END\nREGION START\n7,8,9\nREGION END\n");
  // The list already holds the file's first region, so that one is counted as a duplicate and only
  // 7,8,9 is added, which makes two traces.
  TRACELISTNODE_t* list = ListOf({{{1, 2, 3, 0}}});
  int32_t duplicates = -1;
  EXPECT_EQ(TraceListReadRegionFile(dir.WideFile("in.txt").c_str(), &list, &duplicates), 0);
  ExpectRegions(list, {{{1, 2, 3, 0}}, {{7, 8, 9, 0}}});
  EXPECT_EQ(duplicates, 1);

  // A version failure appends nothing.
  WriteBytes(dir.File("bad.txt"), "VERSION 3.0\nREGION START\n4,4,4\nREGION END\n");
  EXPECT_EQ(TraceListReadRegionFile(dir.WideFile("bad.txt").c_str(), &list, &duplicates), ERR_BINARY_READ);
  EXPECT_EQ(TraceListCount(list), 2);
  // Still the count of the read before, since the failed one does not write it.
  EXPECT_EQ(duplicates, 1);
  TraceListFree(&list);
}

// Duplicates are told as comparing each region with every trace before it
// would tell them: near-equal coordinates on both sides of the reader's
// internal cells, at the tolerance and just beyond, non-finite ones and
// empty regions, with and without a list to start from.
TEST(TraceRegionFile, DuplicatesAreThoseOfTheComparisonWithEveryTraceBefore) {
  // The fixed seed makes runs repeatable. The order in which the three coordinate() arguments
  // below are evaluated is up to the compiler, so the text may differ between builds; that is why
  // the expected list is worked out from the text itself.
  std::mt19937 random(20240543);
  const double bases[] = {0, 1, -2.5, 0.5e-6, 1.5e-6, -0.5e-6, 123.4565, 1e9, 1e-300};
  // Equality has a tolerance of 1e-14 and is not transitive: 5e-15 and -6e-15 both equal 0, yet
  // lie 1.1e-14 apart. Which traces are kept therefore depends on the order of the regions. Near
  // 1e9 neighbouring doubles are about 1e-7 apart, so there the nudges vanish and the values are
  // identical.
  const double nudges[] = {0, 1e-14, -1e-14, 2e-14, 5e-15, -6e-15};
  const auto coordinate = [&] {
    const double base = bases[random() % std::size(bases)];
    // About one coordinate in 50 is NaN, which the reader has to judge just as the direct
    // comparison does.
    return random() % 50 == 0 ? NAN : base + nudges[random() % std::size(nudges)];
  };
  for (bool startWithList : {false, true}) {
    SCOPED_TRACE(startWithList);
    std::string text = "VERSION 2.0\n";
    for (int region = 0; region < 400; ++region) {
      text += "REGION START\n";
      // From 0 to 3 vertices, so about a quarter of the regions are empty.
      const int count = static_cast<int>(random() % 4);
      for (int v = 0; v < count; ++v) {
        char line[128];
        // With 17 significant digits a double comes back from text unchanged, so the nudges
        // survive; six decimals would erase them.
        std::snprintf(line, sizeof line, "%.17g,%.17g,%.17g\n", coordinate(), coordinate(), coordinate());
        text += line;
      }
      text += "REGION END\n";
    }
    ScratchDir dir;
    WriteBytes(dir.File("in.txt"), text);
    // This start list holds an empty trace, so even the first empty region of the file is a
    // duplicate.
    TRACELISTNODE_t* list = startWithList ? ListOf({{{0, 0, 0, 0}}, {}, {{1, 1, 1, 0}, {1, 0, 0, 0}}}) : nullptr;
    const int32_t before = TraceListCount(list);
    int32_t duplicates = -1;
    ASSERT_EQ(TraceListReadRegionFile(dir.WideFile("in.txt").c_str(), &list, &duplicates), 0);

    // The same file block by block, each compared with every trace kept so far.
    TRACELISTNODE_t* expected = startWithList ? ListOf({{{0, 0, 0, 0}}, {}, {{1, 1, 1, 0}, {1, 0, 0, 0}}}) : nullptr;
    int32_t expectedDuplicates = 0;
    for (size_t at = text.find("REGION START"); at != std::string::npos;) {
      // 11 is the length of REGION END with its line end, so end is the first position after the
      // block, where the next search starts.
      const size_t end = text.find("REGION END\n", at) + 11;
      WriteBytes(dir.File("one.txt"), text.substr(at, end - at));
      TRACELISTNODE_t* one = nullptr;
      // A single block has no version line and is read as version 1. That makes no difference, as
      // no vertex line here has a marker.
      ASSERT_EQ(TraceListReadRegionFile(dir.WideFile("one.txt").c_str(), &one, nullptr), 0);
      TRACE_t* trace = nullptr;
      if (one != nullptr) {
        trace = one->trace;
        // Taken out of its node first, or freeing the list below would free the trace as well.
        one->trace = nullptr;
      } else {
        // A list that stayed null stands for a block without vertices. It needs an empty ring in
        // its place, because a null trace equals nothing, not even an empty one.
        ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &trace), 0);
      }
      TraceListFree(&one);
      // An equal trace is freed here; another one passes to the expected list, so that later
      // blocks are compared with it too.
      if (TraceListHasEqualTrace(trace, expected) != 0) {
        ++expectedDuplicates;
        RingFree(&trace);
      } else {
        ASSERT_EQ(TraceListAppendTrace(trace, &expected), 0);
      }
      at = text.find("REGION START", end);
    }
    EXPECT_EQ(duplicates, expectedDuplicates);
    // Both duplicates and new regions have to occur, or the agreement of the two lists would prove
    // little.
    EXPECT_GT(duplicates, 0);
    EXPECT_GT(TraceListCount(list) - before, 0);
    // Has to stop the test on different counts, because the walk below ends by the expected list
    // alone and steps the other one blindly.
    ASSERT_EQ(TraceListCount(list), TraceListCount(expected));
    const TRACELISTNODE_t* b = expected;
    for (const TRACELISTNODE_t* a = list; b != nullptr; a = BsListNext(a), b = BsListNext(b)) {
      // Both read from the same text: the same bits, NaN included.
      const std::vector<POINT3_t> got = TracePositions(a->trace);
      const std::vector<POINT3_t> want = TracePositions(b->trace);
      ASSERT_EQ(got.size(), want.size());
      // An empty vector may have a null data pointer, which memcmp must not be given even for
      // length 0.
      if (!got.empty()) {
        EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(POINT3_t)), 0);
      }
      // The last node is the one whose successor is the head, so stopping there keeps the walk
      // from going round again.
      if (BsListNext(b) == expected) break;
    }
    TraceListFree(&expected);
    TraceListFree(&list);
  }
}

// Tens of thousands of regions read in about the time of reading them once
// (each new region once met every region before it): 40,000 two-vertex
// regions, every fourth a copy of an earlier one.
TEST(TraceRegionFile, ManyRegionsFindTheirDuplicates) {
  std::string text = "VERSION 2.0\n";
  char block[160];
  for (int region = 0; region < 40000; ++region) {
    // In each group of four the last copies the first: 0, 1, 2, 0, then 4, 5, 6, 4. That makes
    // 40000 / 4 = 10000 duplicates and leaves 30000 traces.
    const int shape = region % 4 == 3 ? region - 3 : region;
    std::snprintf(block, sizeof block,
                  "REGION START\n%d.000000,0.500000,0.000000\n%d.000000,1.500000,0.000000\nREGION END\n", shape, shape);
    text += block;
  }
  ScratchDir dir;
  WriteBytes(dir.File("many.txt"), text);
  TRACELISTNODE_t* list = nullptr;
  int32_t duplicates = -1;
  ASSERT_EQ(TraceListReadRegionFile(dir.WideFile("many.txt").c_str(), &list, &duplicates), 0);
  EXPECT_EQ(duplicates, 10000);
  EXPECT_EQ(TraceListCount(list), 30000);
  TraceListFree(&list);
}

TEST(TraceRegionFile, FilesThatCannotBeOpened) {
  ScratchDir dir;
  ScopedErrorRecorder errors;
  TRACELISTNODE_t* list = ListOf({{{1, 2, 3, 0}}});
  TRACE_t* trace = TraceOf({{1, 2, 3, 0}});
  const std::u16string missing = dir.WideFile("none/x.txt");
  const std::u16string folder = TextConvUtf8ToWide(dir.Path());
  // One path lies in a folder that does not exist, the other is a folder itself. The point reader
  // answers both with ERR_NULL_OBJECT where the other functions give ERR_FILE_OPEN.
  for (const std::u16string& name : {missing, folder}) {
    EXPECT_EQ(TraceListWriteRegionFile(name.c_str(), list), ERR_FILE_OPEN);
    EXPECT_EQ(TraceAppendToRegionFile(name.c_str(), trace), ERR_FILE_OPEN);
    TRACELISTNODE_t* read = nullptr;
    EXPECT_EQ(TraceListReadRegionFile(name.c_str(), &read, nullptr), ERR_FILE_OPEN);
    EXPECT_EQ(TraceListReadPointFile(name.c_str(), &read), ERR_NULL_OBJECT);
    EXPECT_EQ(read, nullptr);
  }
  TRACELISTNODE_t* read = nullptr;
  EXPECT_EQ(TraceListReadPointFile(nullptr, &read), ERR_NULL_OBJECT);
  EXPECT_EQ(TraceListReadRegionFile(nullptr, &read, nullptr), ERR_FILE_OPEN);
  // The file is missing too, so ERR_BAD_ARGUMENT shows that the list pointer is checked before the
  // file is opened.
  EXPECT_EQ(TraceListReadRegionFile(missing.c_str(), nullptr, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TraceListReadPointFile(missing.c_str(), nullptr), ERR_BAD_ARGUMENT);
  // Two names with four failing calls each make 8, and the four calls above make 12, one recorded
  // error for each.
  EXPECT_EQ(errors.Codes().size(), 12u);
  TraceListFree(&list);
  RingFree(&trace);
}

// Lines lost when the file is closed are a failed write, not a success.
TEST(TraceRegionFile, WriteFailuresAreReported) {
  // This device opens normally and then fails writes as a full disk would; a system without it
  // cannot run the test.
  if (!UStrFileWritable(u"/dev/full")) GTEST_SKIP() << "no /dev/full";
  TRACELISTNODE_t* list = ListOf({{{1, 2, 3, 0}}});
  EXPECT_EQ(TraceListWriteRegionFile(u"/dev/full", list), ERR_TEXT_WRITE);
  EXPECT_EQ(TraceAppendToRegionFile(u"/dev/full", list->trace), ERR_TEXT_WRITE);
  EXPECT_EQ(TraceWriteRegion(nullptr, list->trace), ERR_TEXT_WRITE);
  // Without a trace there is nothing to write, so here the null file is no error, unlike in the
  // call before.
  EXPECT_EQ(TraceWriteRegion(nullptr, nullptr), 0);
  TraceListFree(&list);
}

TEST(TraceRegionFile, OutOfMemoryWhileReadingKeepsEarlierRegions) {
  ScratchDir dir;
  WriteBytes(dir.File("in.txt"),
             "VERSION 2.0\nREGION START\n1,2,3\nREGION END\nREGION START\n4,5,6\n7,8,9\nREGION END\n");
  int32_t status = ERR_OUT_OF_MEMORY;
  // Each pass moves the failing allocation one further, until the read needs fewer than that and
  // succeeds. So each point of failure is tried without knowing how many there are.
  for (int64_t failAt = 1; status == ERR_OUT_OF_MEMORY; ++failAt) {
    SCOPED_TRACE(failAt);
    TRACELISTNODE_t* list = nullptr;
    int32_t duplicates = -1;
    AllocFailAt(failAt);
    status = TraceListReadRegionFile(dir.WideFile("in.txt").c_str(), &list, &duplicates);
    AllocFailAt(0);
    if (status == ERR_OUT_OF_MEMORY) {
      EXPECT_EQ(duplicates, -1);
      // The first region may be there whole, or not at all if memory ran out before it was
      // complete. The second must not be there after a failed read.
      EXPECT_LE(TraceListCount(list), 1);
      if (list != nullptr) ExpectRegions(list, {{{1, 2, 3, 0}}});
    } else {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(TraceListCount(list), 2);
    }
    TraceListFree(&list);
  }
}

struct PointCase {
  const char* name;
  std::string text;
  std::vector<POINT3_t> points;
};

TEST(TraceRegionFile, PointReaderCases) {
  // The limit here is 99 characters: 5 plus 94 blanks make 99 and are read, 4 plus 95 zeros plus
  // one digit make 100 and are skipped. A blank may stand before a number but not between it and
  // the comma, so 1 ,2,3 is no point, although the region reader takes a line spaced like that.
  const std::vector<PointCase> cases = {
      {"empty file", "", {}},
      {"point and empty line: the empty line is no point", "1,2,3\n\n", {{1, 2, 3}}},
      {"CR LF, no final line end", "1.5,-2,3e2\r\n4,5,6", {{1.5, -2, 300}, {4, 5, 6}}},
      {"lines that are no point", "x,y,z\n1,2\nhello\n1 ,2,3\n  7, 8, 9\n", {{7, 8, 9}}},
      {"line of 99 characters is read, of 100 skipped",
       "1,2,3" + Repeat(' ', 94) + "\n4,5," + Repeat('0', 95) + "6\n7,8,9\n",
       {{1, 2, 3}, {7, 8, 9}}},
  };
  for (const PointCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteBytes(dir.File("p.txt"), c.text);
    // Not a usable address: the point reader has to overwrite the pointer without following it,
    // also for an empty file, where the result is an empty list.
    TRACELISTNODE_t* list = reinterpret_cast<TRACELISTNODE_t*>(0x10);
    EXPECT_EQ(TraceListReadPointFile(dir.WideFile("p.txt").c_str(), &list), 0);
    std::vector<Region> expected;
    // Each point becomes a trace of its own with a single vertex.
    for (const POINT3_t& p : c.points) expected.push_back({{p.x, p.y, p.z, 0}});
    ExpectRegions(list, expected);
    TraceListFree(&list);
  }
}

TEST(TraceRegionFile, PointReaderOutOfMemoryHandsOutNothing) {
  ScratchDir dir;
  WriteBytes(dir.File("p.txt"), "1,2,3\n4,5,6\n");
  int32_t status = ERR_OUT_OF_MEMORY;
  for (int64_t failAt = 1; status == ERR_OUT_OF_MEMORY; ++failAt) {
    SCOPED_TRACE(failAt);
    TRACELISTNODE_t* list = nullptr;
    AllocFailAt(failAt);
    status = TraceListReadPointFile(dir.WideFile("p.txt").c_str(), &list);
    AllocFailAt(0);
    if (status == ERR_OUT_OF_MEMORY) {
      // Points read before the failure are not handed out, whereas the region reader leaves
      // finished regions in the list.
      EXPECT_EQ(list, nullptr);
    }
    TraceListFree(&list);
  }
  EXPECT_EQ(status, 0);
}

TEST(TraceRegionFile, HasEqualTrace) {
  TRACELISTNODE_t* list = ListOf({{{0, 0, 0, 0}, {1, 1, 1, 0}}, {{5, 5, 5, 0}}});
  // Linked only by the case that asks for it; from then on the list owns the node and frees it at
  // the end.
  auto* bare = static_cast<TRACELISTNODE_t*>(calloc(1, sizeof(TRACELISTNODE_t)));
  struct EqualCase {
    const char* name;
    Region region;
    bool withBareNode;
    int32_t expected;
  };
  // The case with the bare node has to stay last and the only one of its kind: later cases would
  // find the node too, and a second append would link the same node twice. The flag 0x10 in the
  // first case shows that flags take no part in the comparison.
  const std::vector<EqualCase> cases = {
      {"same vertices", {{0, 0, 0, 0x10}, {1, 1, 1, 0}}, false, 1},
      {"within 1e-14", {{1e-14, 0, -1e-14, 0}, {1, 1, 1, 0}}, false, 1},
      {"beyond 1e-14", {{0, 0, 2e-14, 0}, {1, 1, 1, 0}}, false, 0},
      {"same start, fewer vertices", {{0, 0, 0, 0}}, false, 0},
      {"second node", {{5, 5, 5, 0}}, false, 1},
      {"reversed", {{1, 1, 1, 0}, {0, 0, 0, 0}}, false, 0},
      {"empty trace, no bare node", {}, false, 0},
      {"empty trace equals a node without a trace", {}, true, 1},
  };
  for (const EqualCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.withBareNode) BsListAppend(bare, &list);
    TRACE_t* trace = TraceOf(c.region);
    EXPECT_EQ(TraceListHasEqualTrace(trace, list), c.expected);
    RingFree(&trace);
  }
  TRACE_t* trace = TraceOf({{5, 5, 5, 0}});
  // The bare node is in the list by now, so a null trace does not match a node without a trace,
  // while an empty one does.
  EXPECT_EQ(TraceListHasEqualTrace(nullptr, list), 0);
  EXPECT_EQ(TraceListHasEqualTrace(trace, nullptr), 0);
  RingFree(&trace);
  TraceListFree(&list);
}

}  // namespace
