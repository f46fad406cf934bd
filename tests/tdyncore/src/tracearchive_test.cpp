/*
 * Checks that traces and trace lists are stored and read back byte for byte, in records from
 * before version 4.0, which hold points alone, and from 4.0 on, which add the flags. Helpers build
 * the sample traces, spell out records by hand and put bytes into a temporary file or an in-memory
 * stream; the tests run the archive functions on these and compare the result with golden files or
 * with expected vertices. The failure tests cut records short, store impossible counts, limit the
 * room for writing and make allocations fail, then look at the status, the recorded error codes
 * and the output pointer. The in-memory stream installs itself as a global redirect, so one at a
 * time may exist.
 */
#include "tracearchive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "alloc.h"
#include "archive.h"
#include "error.h"
#include "error_recorder.h"
#include "scratch_dir.h"
#include "trace_fixture.h"

namespace {

// The vertices of the golden files (make_golden.py).
const std::vector<POINT3_t> kOpen = {{1, -2.5, 0}, {3.25, 4, 0.001}, {5, 6, -7}};
// One flag word per point of kOpen, matched by index; ExpectVertices reads flags[i] for each
// point, so the two lists must stay equally long.
const std::vector<int32_t> kOpenFlags = {0, 0x10, 0x41};
// The last point misses the first by 5e-13 in x. That is close enough for list reading to snap it
// shut, yet different enough in its bits for a memcmp to tell a snapped end from a stored one.
const std::vector<POINT3_t> kNearlyClosed = {{0, 0, 2}, {10, 0, 2}, {10, 10, 2}, {5e-13, 0, 2}};
const std::vector<int32_t> kNearlyClosedFlags = {0, 0, 0x10, 0};

// The bytes come from the tracearchive folder under TX_TEST_DATA_DIR, a path that the build has to
// define.
std::string Golden(const std::string& name) {
  return ReadBytes(std::string(TX_TEST_DATA_DIR) + "/tracearchive/" + name);
}

// Little-endian fields spelled out for hand-made records.
void PutInt32(std::string& out, int32_t value) {
  // The value is made unsigned before the shift, so negative counts have well-defined bytes. For
  // example 0x10 becomes 10 00 00 00, and -1 becomes four bytes of FF.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(static_cast<uint32_t>(value) >> (8 * i)));
}
void PutDouble(std::string& out, double value) {
  // memcpy takes over the bit pattern unchanged, so infinities, NaN and -DBL_MAX reach the record
  // exactly as given.
  uint64_t raw = 0;
  std::memcpy(&raw, &value, sizeof(raw));
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(raw >> (8 * i)));
}

// The caller owns the stream and closes it, which also removes the temporary file. It is rewound
// here because reading has to start at the first byte, not behind the last one written.
FILE* FileWith(const std::string& bytes) {
  FILE* file = std::tmpfile();
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::rewind(file);
  return file;
}

// Rewinding first also makes the switch from writing to reading legal on the same stream. The
// position is left at the end, so a test that goes on reading the file must rewind it again.
std::string ReadAll(FILE* file) {
  std::rewind(file);
  std::string bytes;
  // c is an int so that a stored byte FF stays distinct from EOF.
  for (int c; (c = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<char>(c));
  return bytes;
}

// An archive in memory; a stream that cannot tell its position when asked,
// and one that takes at most capacity bytes.
class MemoryRedirect : public CStreamRedirect {
 public:
  // Construction makes this object the active redirect and destruction clears the redirect instead
  // of restoring an earlier one. A second object must therefore be created after the first is
  // gone, or the first one's destructor would switch the second off.
  explicit MemoryRedirect(std::string bytes = {}, bool tellable = true, size_t capacity = SIZE_MAX)
      : bytes_(std::move(bytes)), tellable_(tellable), capacity_(capacity) {
    ArchiveSetRedirect(this);
  }
  ~MemoryRedirect() override { ArchiveSetRedirect(nullptr); }
  int32_t Seek(int32_t offset, int32_t whence) override {
    // With tellable false both Seek and Tell fail, so a reader cannot work out how many bytes are
    // left.
    if (!tellable_) return -1;
    // Any whence other than SEEK_SET and SEEK_CUR counts from the end. A target before the start
    // is refused and leaves the position alone, while one past the end is accepted and makes Read
    // return 0.
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? position_ : bytes_.size();
    if (base + offset < 0) return -1;
    position_ = static_cast<size_t>(base + offset);
    return 0;
  }
  int32_t Tell() override { return tellable_ ? static_cast<int32_t>(position_) : -1; }
  size_t Read(void* buffer, size_t size, size_t count) override {
    const size_t available = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
    // Whole items only, as with fread: with 10 bytes left and a size of 8, one item is read and 2
    // bytes stay behind.
    const size_t items = std::min(count, available / size);
    std::memcpy(buffer, bytes_.data() + position_, items * size);
    position_ += items * size;
    return items;
  }
  size_t Write(const void* buffer, size_t size, size_t count) override {
    // Room is counted from the current position up to capacity_, and items that do not fit
    // completely are dropped. The content can therefore end before the capacity is reached.
    const size_t room = position_ < capacity_ ? capacity_ - position_ : 0;
    const size_t items = std::min(count, room / size);
    // replace overwrites what lies at the position and extends the string at its end, so the
    // position must not be beyond the current content.
    bytes_.replace(position_, items * size, static_cast<const char*>(buffer), items * size);
    position_ += items * size;
    return items;
  }
  const std::string& Contents() const { return bytes_; }

 private:
  std::string bytes_;
  size_t position_ = 0;
  bool tellable_;
  size_t capacity_;
};

// The golden list: the open trace, a node without a trace, the nearly closed one.
TRACELISTNODE_t* GoldenList() {
  // The traces are handed to the list and not freed here; the caller releases everything with
  // TraceListFree.
  TRACELISTNODE_t* list = nullptr;
  EXPECT_GE(TraceListAppendTrace(TraceFromPoints(kOpen, kOpenFlags), &list), 0);
  // The zeroed node has a null trace. When written it takes up a record with count zero, which
  // list reading then skips.
  auto* empty = static_cast<TRACELISTNODE_t*>(calloc(1, sizeof(TRACELISTNODE_t)));
  BsListAppend(empty, &list);
  EXPECT_GE(TraceListAppendTrace(TraceFromPoints(kNearlyClosed, kNearlyClosedFlags), &list), 0);
  return list;
}

// Vertices are compared as raw memory against one built from zeros, so fields other than position
// and flags must be zero as well, and the coordinates must match bit for bit. A wrong count ends
// this helper, not the calling test.
void ExpectVertices(const TRACE_t* trace, const std::vector<POINT3_t>& points, const std::vector<int32_t>& flags) {
  ASSERT_EQ(RingCount(trace), static_cast<int32_t>(points.size()));
  for (int32_t i = 0; i < RingCount(trace); ++i) {
    SCOPED_TRACE(i);
    const TRACEVERTEX_t* vertex = TraceVertexAtIndex(trace, i);
    TRACEVERTEX_t expected{};
    expected.flags = flags[i];
    TraceVertexSetPoint(&expected, points[i]);
    EXPECT_EQ(std::memcmp(vertex, &expected, sizeof(expected)), 0)
        << vertex->x << " " << vertex->y << " " << vertex->z << " " << vertex->flags;
  }
}

// One archive version with its golden files; flagsKept tells whether the flags survive a round
// trip.
struct VersionCase {
  TraceArchiveVersion version;
  const char* traceFile;
  const char* listFile;
  bool flagsKept;
};
const std::vector<VersionCase> kVersions = {
    {3.5, "trace_v35.bin", "list_v35.bin", false},
    {4.0, "trace_v40.bin", "list_v40.bin", true},
};

// Flags expected after reading: the original ones, or as many zeros where the version does not
// store them.
std::vector<int32_t> FlagsAt(const VersionCase& c, const std::vector<int32_t>& flags) {
  return c.flagsKept ? flags : std::vector<int32_t>(flags.size(), 0);
}

TEST(TraceArchive, WritesTheGoldenRecords) {
  for (const VersionCase& c : kVersions) {
    SCOPED_TRACE(c.version);
    TRACE_t* trace = TraceFromPoints(kOpen, kOpenFlags);
    FILE* file = std::tmpfile();
    EXPECT_EQ(TraceArchiveWriteTrace(c.version, file, trace), 0);
    EXPECT_EQ(ReadAll(file), Golden(c.traceFile));
    std::fclose(file);
    RingFree(&trace);

    TRACELISTNODE_t* list = GoldenList();
    file = std::tmpfile();
    EXPECT_EQ(TraceArchiveWriteTraceList(c.version, file, list), 0);
    EXPECT_EQ(ReadAll(file), Golden(c.listFile));
    std::fclose(file);
    TraceListFree(&list);
  }
}

TEST(TraceArchive, ReadsTheGoldenRecords) {
  for (const VersionCase& c : kVersions) {
    SCOPED_TRACE(c.version);
    FILE* file = FileWith(Golden(c.traceFile));
    TRACE_t* trace = nullptr;
    EXPECT_EQ(TraceArchiveReadTrace(c.version, file, &trace), 0);
    ExpectVertices(trace, kOpen, FlagsAt(c, kOpenFlags));
    EXPECT_EQ(trace->attribute, 0);
    EXPECT_EQ(trace->attachments, nullptr);
    // EOF right after the record shows that the reader took exactly its own bytes and would leave
    // a following record intact.
    EXPECT_EQ(std::fgetc(file), EOF);
    std::fclose(file);
    RingFree(&trace);

    // The null node is left out, and the nearly closed trace comes back closed.
    file = FileWith(Golden(c.listFile));
    TRACELISTNODE_t* list = nullptr;
    EXPECT_EQ(TraceArchiveReadTraceList(c.version, file, &list), 0);
    ASSERT_EQ(TraceListCount(list), 2);
    ExpectVertices(list->trace, kOpen, FlagsAt(c, kOpenFlags));
    std::vector<POINT3_t> closed = kNearlyClosed;
    // Snapping copies the position of the first point; the end vertex still keeps its own flags.
    closed.back() = closed.front();
    ExpectVertices(BsListNext(list)->trace, closed, FlagsAt(c, kNearlyClosedFlags));
    const TRACELISTNODE_t* second = BsListNext(list);
    EXPECT_EQ(second->id, 0);
    EXPECT_EQ(second->tag, 0);
    EXPECT_EQ(std::fgetc(file), EOF);
    std::fclose(file);
    TraceListFree(&list);
  }
}

// Read on its own, a trace keeps its stored end; only list reading snaps it.
TEST(TraceArchive, SingleTraceKeepsItsStoredEnd) {
  std::string golden = Golden("list_v40.bin");
  // Offset of the third record in the 4.0 list: 4 bytes of list count, then 4 + 3 * 28 = 88 for
  // the open trace, then 4 for the zero count of the node without a trace, 96 in all. A vertex
  // takes 28 bytes, three doubles and the flags.
  const size_t nearlyClosedAt = 4 + (4 + 3 * 28) + 4;
  FILE* file = FileWith(golden.substr(nearlyClosedAt));
  TRACE_t* trace = nullptr;
  EXPECT_EQ(TraceArchiveReadTrace(4.0, file, &trace), 0);
  ExpectVertices(trace, kNearlyClosed, kNearlyClosedFlags);
  std::fclose(file);
  RingFree(&trace);
}

TEST(TraceArchive, FlagsFromVersionFourOn) {
  // A single vertex takes 4 + 24 = 28 bytes without flags and 32 with them. The values 3.999 and
  // 4.0000001 pin the change to 4.0 itself, and 0 and 8 show that versions far from it are
  // accepted.
  const std::vector<std::pair<TraceArchiveVersion, size_t>> cases = {
      {0, 28}, {3.999, 28}, {4.0, 32}, {4.0000001, 32}, {8, 32}};
  for (const auto& [version, size] : cases) {
    SCOPED_TRACE(version);
    TRACE_t* trace = TraceFromPoints({{1, 2, 3}}, {0x10});
    FILE* file = std::tmpfile();
    EXPECT_EQ(TraceArchiveWriteTrace(version, file, trace), 0);
    EXPECT_EQ(ReadAll(file).size(), size);
    RingFree(&trace);
    std::rewind(file);
    EXPECT_EQ(TraceArchiveReadTrace(version, file, &trace), 0);
    ExpectVertices(trace, {{1, 2, 3}}, {size == 32 ? 0x10 : 0});
    std::fclose(file);
    RingFree(&trace);
  }
}

TEST(TraceArchive, NullTraceAndNullListWriteCountZeroAndReadNothing) {
  FILE* file = std::tmpfile();
  EXPECT_EQ(TraceArchiveWriteTrace(4.0, file, nullptr), 0);
  EXPECT_EQ(TraceArchiveWriteTraceList(4.0, file, nullptr), 0);
  // Two int32 counts of zero, one per call, make 8 bytes. The trace reader then takes the first
  // four and the list reader the other four.
  EXPECT_EQ(ReadAll(file), std::string(8, '\0'));
  std::rewind(file);
  // A made-up address that is never dereferenced. It shows that a count of zero leaves the output
  // as it was instead of setting it to null.
  TRACE_t* untouched = reinterpret_cast<TRACE_t*>(0x10);
  EXPECT_EQ(TraceArchiveReadTrace(4.0, file, &untouched), 0);
  EXPECT_EQ(untouched, reinterpret_cast<TRACE_t*>(0x10));
  TRACELISTNODE_t* untouchedList = reinterpret_cast<TRACELISTNODE_t*>(0x20);
  EXPECT_EQ(TraceArchiveReadTraceList(4.0, file, &untouchedList), 0);
  EXPECT_EQ(untouchedList, reinterpret_cast<TRACELISTNODE_t*>(0x20));
  std::fclose(file);
}

TEST(TraceArchive, StoredHeightsBelowEveryDoubleReadAsZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Pairs of stored and expected z. -DBL_MAX and minus infinity become 0, whereas -1e308, a large
  // but ordinary negative value, plus infinity and NaN come through unchanged.
  const std::vector<std::pair<double, double>> cases = {
      {-DBL_MAX, 0}, {-inf, 0}, {-1e308, -1e308}, {inf, inf}, {nan, nan}};
  for (const auto& [stored, expected] : cases) {
    SCOPED_TRACE(stored);
    std::string bytes;
    PutInt32(bytes, 1);
    PutDouble(bytes, 1);
    PutDouble(bytes, 2);
    PutDouble(bytes, stored);
    FILE* file = FileWith(bytes);
    TRACE_t* trace = nullptr;
    EXPECT_EQ(TraceArchiveReadTrace(3, file, &trace), 0);
    ASSERT_EQ(RingCount(trace), 1);
    const double z = TraceVertexAtIndex(trace, 0)->z;
    // NaN is unequal to itself, so EXPECT_EQ could not confirm it.
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(z));
    } else {
      EXPECT_EQ(z, expected);
    }
    std::fclose(file);
    RingFree(&trace);
  }
}

// Every cut of the golden records fails with -18 and hands nothing out.
TEST(TraceArchive, TruncatedRecordsFailAndReturnNothing) {
  for (const VersionCase& c : kVersions) {
    for (const char* name : {c.traceFile, c.listFile}) {
      const std::string golden = Golden(name);
      // Comparing the pointers is enough, because name is a copy of one of the two pointers in c.
      const bool isList = name == c.listFile;
      for (size_t length = 0; length < golden.size(); ++length) {
        SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(length));
        FILE* file = FileWith(golden.substr(0, length));
        // A fresh recorder for each cut keeps the codes of one length from hiding a missing report
        // at the next.
        ScopedErrorRecorder errors;
        int32_t status = 0;
        if (isList) {
          TRACELISTNODE_t* list = nullptr;
          status = TraceArchiveReadTraceList(c.version, file, &list);
          EXPECT_EQ(list, nullptr);
        } else {
          TRACE_t* trace = nullptr;
          status = TraceArchiveReadTrace(c.version, file, &trace);
          EXPECT_EQ(trace, nullptr);
        }
        EXPECT_EQ(status, ERR_BINARY_READ);
        ASSERT_FALSE(errors.Codes().empty());
        for (int32_t code : errors.Codes()) EXPECT_EQ(code, ERR_BINARY_READ);
        std::fclose(file);
      }
    }
  }
}

TEST(TraceArchive, NegativeCountsReadAsEmpty) {
  std::string traceBytes;
  PutInt32(traceBytes, -5);
  FILE* file = FileWith(traceBytes);
  TRACE_t* trace = nullptr;
  EXPECT_EQ(TraceArchiveReadTrace(4.0, file, &trace), 0);
  EXPECT_EQ(trace, nullptr);
  std::fclose(file);

  std::string listBytes;
  PutInt32(listBytes, -1);
  file = FileWith(listBytes);
  TRACELISTNODE_t* list = nullptr;
  EXPECT_EQ(TraceArchiveReadTraceList(4.0, file, &list), 0);
  EXPECT_EQ(list, nullptr);
  std::fclose(file);

  // A list whose one record has a negative count: no node.
  listBytes.clear();
  PutInt32(listBytes, 2);
  // The lowest int32 has no positive counterpart, so negating it would overflow. The record
  // consists of its four count bytes alone, and reading must go on at the next count.
  PutInt32(listBytes, INT32_MIN);
  PutInt32(listBytes, 1);
  for (double v : {1.0, 2.0, 3.0}) PutDouble(listBytes, v);
  PutInt32(listBytes, 0);
  file = FileWith(listBytes);
  EXPECT_EQ(TraceArchiveReadTraceList(4.0, file, &list), 0);
  ASSERT_EQ(TraceListCount(list), 1);
  ExpectVertices(list->trace, {{1, 2, 3}}, {0});
  std::fclose(file);
  TraceListFree(&list);
}

// A count larger than the rest of the stream can hold fails before anything
// is allocated.
TEST(TraceArchive, HugeCountsAreBoundedByTheStreamSize) {
  struct HugeCase {
    const char* name;
    bool isList;
    std::vector<int32_t> counts;  // the counts stored before one vertex of data
  };
  // Behind the counts lie 28 bytes, one vertex with flags. Two vertices would need 56. A list of 9
  // records needs at least 9 * 4 = 36 bytes for their counts, but after the list count only 4 + 28
  // = 32 remain. 1 << 30 vertices take about 30 GB, a size that no longer fits in 32 bits.
  const std::vector<HugeCase> cases = {
      {"trace", false, {INT32_MAX}},
      {"trace one vertex too many", false, {2}},
      {"list", true, {INT32_MAX}},
      {"list of a huge trace", true, {1, 1 << 30}},
      {"list one record too many", true, {9, 1}},
  };
  for (const HugeCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes;
    for (int32_t count : c.counts) PutInt32(bytes, count);
    for (double v : {1.0, 2.0, 3.0}) PutDouble(bytes, v);
    PutInt32(bytes, 0x10);
    FILE* file = FileWith(bytes);
    AllocFailAt(0);
    int32_t status = 0;
    if (c.isList) {
      TRACELISTNODE_t* list = nullptr;
      status = TraceArchiveReadTraceList(4.0, file, &list);
      EXPECT_EQ(list, nullptr);
    } else {
      TRACE_t* trace = nullptr;
      status = TraceArchiveReadTrace(4.0, file, &trace);
      EXPECT_EQ(trace, nullptr);
    }
    EXPECT_EQ(status, ERR_BINARY_READ);
    EXPECT_EQ(AllocCount(), 0);
    std::fclose(file);
  }
}

// A stream that cannot tell its size is read until its data ends.
TEST(TraceArchive, UnseekableStreamWithHugeCountFailsAtItsEnd) {
  std::string bytes;
  PutInt32(bytes, INT32_MAX);
  // Ten doubles are 80 bytes: three vertices of 24 bytes and 8 bytes of a fourth, so the data ends
  // in the middle of a vertex.
  for (int i = 0; i < 10; ++i) PutDouble(bytes, i);
  MemoryRedirect redirect(bytes, false);
  TRACE_t* trace = nullptr;
  EXPECT_EQ(TraceArchiveReadTrace(3, nullptr, &trace), ERR_BINARY_READ);
  EXPECT_EQ(trace, nullptr);
}

TEST(TraceArchive, RedirectTakesANullFile) {
  TRACELISTNODE_t* list = GoldenList();
  std::string written;
  {
    // The inner block ends this redirect before the reading one is created, since its destructor
    // clears the global redirect.
    MemoryRedirect redirect;
    EXPECT_EQ(TraceArchiveWriteTraceList(4.0, nullptr, list), 0);
    written = redirect.Contents();
  }
  EXPECT_EQ(written, Golden("list_v40.bin"));
  TraceListFree(&list);
  MemoryRedirect redirect(written);
  EXPECT_EQ(TraceArchiveReadTraceList(4.0, nullptr, &list), 0);
  EXPECT_EQ(TraceListCount(list), 2);
  TraceListFree(&list);
}

TEST(TraceArchive, NullFileOrOutputIsABadArgument) {
  ScopedErrorRecorder errors;
  TRACE_t* trace = TraceFromPoints(kOpen);
  TRACELISTNODE_t* list = nullptr;
  // No redirect is active here, which is what makes a null file an error. The same calls with a
  // null file succeed in RedirectTakesANullFile.
  EXPECT_EQ(TraceArchiveWriteTrace(4.0, nullptr, trace), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TraceArchiveWriteTraceList(4.0, nullptr, list), ERR_BAD_ARGUMENT);
  TRACE_t* read = nullptr;
  EXPECT_EQ(TraceArchiveReadTrace(4.0, nullptr, &read), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TraceArchiveReadTraceList(4.0, nullptr, &list), ERR_BAD_ARGUMENT);
  FILE* file = std::tmpfile();
  EXPECT_EQ(TraceArchiveReadTrace(4.0, file, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TraceArchiveReadTraceList(4.0, file, nullptr), ERR_BAD_ARGUMENT);
  std::fclose(file);
  // Six failing calls and six codes: each failure is reported exactly once.
  EXPECT_EQ(errors.Codes(), std::vector<int32_t>(6, ERR_BAD_ARGUMENT));
  RingFree(&trace);
}

// Writing stops at the first short write with -17; what was written stays.
TEST(TraceArchive, ShortWritesFail) {
  const std::string golden = Golden("list_v40.bin");
  TRACELISTNODE_t* list = GoldenList();
  // The capacities stop the writer at chosen places: before anything, inside the list count, right
  // after it, inside the first vertex (4 + 4 + 12), at the end of the first trace (4 + 88 = 92),
  // and one byte short of the whole list.
  for (size_t capacity : {size_t{0}, size_t{3}, size_t{4}, size_t{20}, size_t{92}, golden.size() - 1}) {
    SCOPED_TRACE(capacity);
    MemoryRedirect redirect({}, true, capacity);
    EXPECT_EQ(TraceArchiveWriteTraceList(4.0, nullptr, list), ERR_BINARY_WRITE);
    // The content is compared with a golden prefix of its own length, because the stream drops
    // incomplete items and may hold less than capacity.
    EXPECT_EQ(redirect.Contents(), golden.substr(0, redirect.Contents().size()));
    EXPECT_LE(redirect.Contents().size(), capacity);
  }
  MemoryRedirect full({}, true, 10);
  EXPECT_EQ(TraceArchiveWriteTrace(4.0, nullptr, list->trace), ERR_BINARY_WRITE);
  TraceListFree(&list);
}

// Any allocation that fails gives -7, frees what was read and leaves the output.
TEST(TraceArchive, OutOfMemoryKeepsNothing) {
  const std::string golden = Golden("list_v40.bin");
  // Starting with the failure status lets the loop run its first round. failAt then moves the
  // failure one allocation further each time, until the read needs fewer allocations than that and
  // succeeds.
  int32_t status = ERR_OUT_OF_MEMORY;
  for (int64_t failAt = 1; status == ERR_OUT_OF_MEMORY; ++failAt) {
    SCOPED_TRACE(failAt);
    FILE* file = FileWith(golden);
    TRACELISTNODE_t* list = nullptr;
    AllocFailAt(failAt);
    status = TraceArchiveReadTraceList(4.0, file, &list);
    // Failing is switched off before the checks and the clean-up, so that it cannot hit an
    // allocation outside the read.
    AllocFailAt(0);
    if (status == ERR_OUT_OF_MEMORY) {
      EXPECT_EQ(list, nullptr);
    } else {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(TraceListCount(list), 2);
    }
    TraceListFree(&list);
    std::fclose(file);
  }
}

}  // namespace
