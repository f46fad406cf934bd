/*
 * Tests for creating machine records, writing and reading them in two binary layouts, and deriving
 * rotary axis directions from them. The helpers at the top build byte images from fixed offsets,
 * independently of the code under test, so an error made alike in the writer and the reader still
 * shows up. Temporary files carry those images into the readers and bring the writer's output back
 * for comparison. Failure tests cut the input, limit the output or make an allocation fail, then
 * check the return code, the recorded error codes and who owns the record afterwards.
 */
#include "machine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "alloc.h"
#include "archive.h"
#include "error_recorder.h"
#include "machine_fixture.h"
#include "trace_fixture.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Little-endian values placed at the offsets of the record tables.
void PutInt(Bytes& bytes, size_t offset, int32_t value) {
  // Shifting an unsigned copy gives the same bytes on any host and for negative values: -17
  // becomes EF FF FF FF, lowest byte first.
  const uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<unsigned char>(v >> (8 * i));
}

void PutDouble(Bytes& bytes, size_t offset, double value) {
  uint64_t v;
  // Copies the bit pattern instead of converting the number, so fractions and NaN payloads reach
  // the bytes unchanged.
  std::memcpy(&v, &value, sizeof v);
  for (int i = 0; i < 8; ++i) bytes[offset + i] = static_cast<unsigned char>(v >> (8 * i));
}

void PutPoint(Bytes& bytes, size_t offset, const POINT3_t& p) {
  PutDouble(bytes, offset, p.x);
  PutDouble(bytes, offset + 8, p.y);
  PutDouble(bytes, offset + 16, p.z);
}

int32_t GetInt(const Bytes& bytes, size_t offset) {
  uint32_t v = 0;
  // The byte is widened to 32 unsigned bits before the shift; as a plain int, a top byte of 0x80
  // or more shifted by 24 would run into the sign bit.
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes[offset + i]) << (8 * i);
  return static_cast<int32_t>(v);
}

double GetDouble(const Bytes& bytes, size_t offset) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(bytes[offset + i]) << (8 * i);
  double value;
  std::memcpy(&value, &v, sizeof value);
  return value;
}

// The current record of a machine, laid out from the offset table.
Bytes CurrentRecord(const MACHINE_t& m) {
  // 244 is the end of the last double, 236 + 8. Bytes that no Put call covers stay zero, which is
  // what the byte-for-byte comparison expects of the writer.
  Bytes b(244, 0);
  PutInt(b, 0, m.machineType);
  PutPoint(b, 4, m.toolChangePoint);
  PutPoint(b, 28, m.rotary1Centre);
  PutPoint(b, 52, m.rotary1Direction);
  PutPoint(b, 76, m.rotary2Centre);
  PutPoint(b, 100, m.rotary2Direction);
  PutInt(b, 124, m.rotaryConfiguration);
  PutInt(b, 128, m.machineCoordinates);
  PutInt(b, 132, m.integerSetting0);
  PutInt(b, 136, m.integerSetting1);
  PutInt(b, 140, m.integerSetting2);
  // The integers end at 144 and the doubles start at 164. The 20 bytes between are five reserved
  // integers, left at zero here.
  PutDouble(b, 164, m.pivotLength);
  PutDouble(b, 172, m.rotary1Min);
  PutDouble(b, 180, m.rotary1Max);
  PutDouble(b, 188, m.rotary2Min);
  PutDouble(b, 196, m.rotary2Max);
  // The two angle modes are stored as doubles, although the reader hands them back as whole
  // numbers.
  PutDouble(b, 204, m.angleMode1);
  PutDouble(b, 212, m.angleMode2);
  // The nutation angle fills three consecutive slots with the same value. The reader takes it from
  // this first one, at 220.
  PutDouble(b, 220, m.nutationAngle);
  PutDouble(b, 228, m.nutationAngle);
  PutDouble(b, 236, m.nutationAngle);
  return b;
}

// Builds the older layout of 152 bytes: two integers, a point, ten integers from 32 and ten
// doubles from 72 (8 + 24 + 40 + 80). The last twenty values are filler, nonzero but for the first
// double, that the reader must step over.
Bytes OldRecord(int32_t type, int32_t axisChoice, const POINT3_t& centre) {
  Bytes b(152, 0);
  PutInt(b, 0, type);
  PutInt(b, 4, axisChoice);
  PutPoint(b, 8, centre);
  for (int i = 0; i < 10; ++i) PutInt(b, 32 + 4 * i, 1000 + i);
  for (int i = 0; i < 10; ++i) PutDouble(b, 72 + 8 * i, 0.25 * i);
  return b;
}

// unique_ptr calls this only for a non-null pointer, so fclose never receives null from it.
struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

FilePtr StreamOf(const Bytes& bytes) {
  FilePtr f(std::tmpfile());
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f.get());
  // Moves back to the first byte for the reader; a stream open for update also needs a reposition
  // between writing and reading.
  std::rewind(f.get());
  return f;
}

Bytes Contents(FILE* f) {
  std::rewind(f);
  Bytes bytes;
  // Held as an int so that a data byte of 0xFF stays distinct from EOF and doesn't end the loop
  // early.
  int c;
  while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<unsigned char>(c));
  return bytes;
}

MachinePtr Read(const Bytes& bytes, int32_t* result) {
  // The stream is closed when this function returns, while the record lives on in the returned
  // owner. A record handed out along with a failure code is owned the same way, so callers check
  // the result before they use it.
  const FilePtr f = StreamOf(bytes);
  MACHINE_t* machine = nullptr;
  *result = MachineRead(f.get(), &machine);
  return MachinePtr(machine);
}

// A machine with every stored field set to a value of its own.
MachinePtr SampleMachine() {
  // The values differ from one another and from the created defaults, so a swapped, skipped or
  // defaulted field shows up in the round trip. 37.25 has a fraction to expose any rounding to
  // whole degrees.
  MachinePtr m = MakeMachine(MACHINE_TWO_ROTARY, ROTARY_HEAD_HEAD, {0, 0, -1}, {0, 0.6, 0.8}, 37.25);
  m->toolChangePoint = {1.5, -2.25, 300.125};
  m->rotary1Centre = {10, 20, 30};
  m->rotary2Centre = {-4, 5.5, -6};
  m->machineCoordinates = 1;
  m->integerSetting0 = -17;
  m->integerSetting1 = 123456;
  m->integerSetting2 = 7;
  m->pivotLength = 142.5;
  m->rotary1Min = -120.5;
  m->rotary1Max = 95.75;
  m->rotary2Min = -360;
  m->rotary2Max = 720;
  m->angleMode1 = ANGLE_MODE_RANGE;
  m->angleMode2 = ANGLE_MODE_270;
  return m;
}

// Compares nine values listed row by row; rows must hold at least nine. EXPECT_DOUBLE_EQ allows a
// few units in the last place, and the index is printed on a mismatch.
void ExpectRows(const MATRIX3_t& m, const std::vector<double>& rows) {
  for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(m.m[i], rows[i]) << i;
}

TEST(Machine, CreateSetsTheDefaults) {
  MACHINE_t* raw = nullptr;
  ASSERT_EQ(MachineCreate(1, MACHINE_TWO_ROTARY, &raw), 0);
  // Ownership is taken right after the successful create, so the record is freed however the test
  // ends.
  const MachinePtr m(raw);
  EXPECT_EQ(m->machineType, MACHINE_TWO_ROTARY);
  ExpectPointNear(m->travelMin, {-5000, -5000, -5000}, 0, "travelMin");
  ExpectPointNear(m->travelMax, {5000, 5000, 5000}, 0, "travelMax");
  ExpectPointNear(m->rotary1Direction, {1, 0, 0}, 0, "rotary1Direction");
  ExpectPointNear(m->rotary2Direction, {0, 1, 0}, 0, "rotary2Direction");
  ExpectPointNear(m->toolChangePoint, {0, 0, 0}, 0, "toolChangePoint");
  EXPECT_EQ(m->rotary1Min, 0.0);
  EXPECT_EQ(m->rotary1Max, 360.0);
  EXPECT_EQ(m->rotary2Min, 0.0);
  EXPECT_EQ(m->rotary2Max, 360.0);
  EXPECT_EQ(m->pivotLength, 10.0);
  EXPECT_EQ(m->integerSetting0, 0);
  EXPECT_EQ(m->integerSetting1, 25000);
  EXPECT_EQ(m->integerSetting2, 1000);
  EXPECT_EQ(m->lastAngle1, 0.0);
  EXPECT_EQ(m->lastAngle2, 0.0);
  EXPECT_EQ(m->outOfRangeCount, 0);
  EXPECT_EQ(m->angleMode1, ANGLE_MODE_FREE);
  EXPECT_EQ(m->machineTool, nullptr);
  EXPECT_EQ(m->nutationAngle, 0.0);
  ExpectRows(m->machineFrame.axes, {1, 0, 0, 0, 1, 0, 0, 0, 1});

  MACHINE_t* small = nullptr;
  // A first argument of 0 gives travel limits of 200 instead of 5000. Type 7 is kept as passed:
  // create doesn't restrict the type, unlike the record reader, which turns 7 into 0.
  ASSERT_EQ(MachineCreate(0, 7, &small), 0);
  EXPECT_EQ(small->machineType, 7);
  ExpectPointNear(small->travelMin, {-200, -200, -200}, 0, "small travelMin");
  ExpectPointNear(small->travelMax, {200, 200, 200}, 0, "small travelMax");
  // Releasing through the pointer's address also sets the caller's pointer to null, so it can't be
  // left dangling.
  ReleaseMachine(&small);
  EXPECT_EQ(small, nullptr);
}

TEST(Machine, TypeThreeGetsTheHorizontalFrame) {
  MACHINE_t* raw = nullptr;
  ASSERT_EQ(MachineCreate(0, MACHINE_HORIZONTAL_FRAME, &raw), 0);
  const MachinePtr m(raw);
  // The rows are the unit axes shifted by one place: (0,1,0), (0,0,1), (1,0,0).
  ExpectRows(m->machineFrame.axes, {0, 1, 0, 0, 0, 1, 1, 0, 0});
}

TEST(Machine, CreateWithoutMemoryHandsOutNothing) {
  // Starts as a non-null junk value, so the null check below proves that a failed create
  // overwrites the output.
  MACHINE_t* raw = reinterpret_cast<MACHINE_t*>(0x1);
  ScopedErrorRecorder errors;
  AllocFailAt(1);
  EXPECT_EQ(MachineCreate(0, 2, &raw), -7);
  // Switches the forced failure off before the checks, so later allocations, including those of
  // other tests, work normally.
  AllocFailAt(0);
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(errors.Codes(), std::vector<int32_t>{-7});
  // A null output pointer gives its own code, -2. This call comes after the check of the recorded
  // codes, so that check covers the allocation failure alone.
  EXPECT_EQ(MachineCreate(0, 2, nullptr), -2);
}

TEST(Machine, WritesTheCurrentRecordByteForByte) {
  const MachinePtr m = SampleMachine();
  const FilePtr f(std::tmpfile());
  ASSERT_EQ(MachineWrite(f.get(), m.get()), 0);
  const Bytes written = Contents(f.get());
  ASSERT_EQ(written.size(), 244u);
  // The expected image comes from the offsets, not from the writer, so this pins the stored layout
  // itself.
  EXPECT_EQ(written, CurrentRecord(*m));
  // Read back from the offsets: the modes as numbers, the nutation three times.
  EXPECT_EQ(GetInt(written, 124), ROTARY_HEAD_HEAD);
  EXPECT_EQ(GetInt(written, 140), 7);
  EXPECT_EQ(GetDouble(written, 204), 5.0);
  EXPECT_EQ(GetDouble(written, 212), 3.0);
  for (const size_t offset : {220u, 228u, 236u}) EXPECT_EQ(GetDouble(written, offset), 37.25);
}

TEST(Machine, RecordReadsBackEveryStoredField) {
  const MachinePtr m = SampleMachine();
  const FilePtr f(std::tmpfile());
  ASSERT_EQ(MachineWrite(f.get(), m.get()), 0);
  std::rewind(f.get());
  MACHINE_t* raw = nullptr;
  ASSERT_EQ(MachineRead(f.get(), &raw), 0);
  const MachinePtr r(raw);
  EXPECT_EQ(r->machineType, m->machineType);
  ExpectPointNear(r->toolChangePoint, m->toolChangePoint, 0, "toolChangePoint");
  ExpectPointNear(r->rotary1Centre, m->rotary1Centre, 0, "rotary1Centre");
  ExpectPointNear(r->rotary1Direction, m->rotary1Direction, 0, "rotary1Direction");
  ExpectPointNear(r->rotary2Centre, m->rotary2Centre, 0, "rotary2Centre");
  ExpectPointNear(r->rotary2Direction, m->rotary2Direction, 0, "rotary2Direction");
  EXPECT_EQ(r->rotaryConfiguration, m->rotaryConfiguration);
  EXPECT_EQ(r->machineCoordinates, m->machineCoordinates);
  EXPECT_EQ(r->integerSetting0, m->integerSetting0);
  EXPECT_EQ(r->integerSetting1, m->integerSetting1);
  EXPECT_EQ(r->integerSetting2, m->integerSetting2);
  EXPECT_EQ(r->pivotLength, m->pivotLength);
  EXPECT_EQ(r->rotary1Min, m->rotary1Min);
  EXPECT_EQ(r->rotary1Max, m->rotary1Max);
  EXPECT_EQ(r->rotary2Min, m->rotary2Min);
  EXPECT_EQ(r->rotary2Max, m->rotary2Max);
  EXPECT_EQ(r->angleMode1, ANGLE_MODE_RANGE);
  EXPECT_EQ(r->angleMode2, ANGLE_MODE_270);
  // A fractional nutation angle is not cut to whole degrees.
  EXPECT_EQ(r->nutationAngle, 37.25);
  // Not stored: the defaults of a created record.
  ExpectPointNear(r->travelMin, {-200, -200, -200}, 0, "travelMin");
  EXPECT_EQ(r->lastAngle1, 0.0);
  // Written again, the record is the same bytes.
  const FilePtr again(std::tmpfile());
  ASSERT_EQ(MachineWrite(again.get(), r.get()), 0);
  // Contents rewinds each stream first, so it doesn't matter that one was read to the end and the
  // other just written.
  EXPECT_EQ(Contents(again.get()), Contents(f.get()));
}

TEST(Machine, ReaderTakesTheStoredValuesAsTheTableSays) {
  const MachinePtr m = SampleMachine();
  Bytes b = CurrentRecord(*m);
  PutDouble(b, 204, 2.9);  // truncated toward zero
  // Truncation gives 0 here, where rounding or flooring would give -1; likewise 2.9 above gives 2,
  // not 3.
  PutDouble(b, 212, -0.7);
  for (int i = 0; i < 5; ++i) PutInt(b, 144 + 4 * i, 99);  // reserved: skipped
  // Spoils the second copy of the nutation angle; the 37.25 expected below shows that it has no
  // effect.
  PutDouble(b, 228, 1e9);
  int32_t result = 0;
  MachinePtr r = Read(b, &result);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(r->angleMode1, 2);
  EXPECT_EQ(r->angleMode2, 0);
  EXPECT_EQ(r->nutationAngle, 37.25);
  // These two look at the byte image, not the record: the patches above left the neighbouring
  // fields as they were.
  EXPECT_EQ(GetInt(b, 0), MACHINE_TWO_ROTARY);
  EXPECT_EQ(GetDouble(b, 164), 142.5);
  // Modes no int32 holds would make the cast undefined: they act as mode 0.
  for (const double wild : {1e20, -3e9, std::nan("")}) {
    PutDouble(b, 204, wild);
    // The assignment frees the machine of the previous round.
    r = Read(b, &result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(r->angleMode1, ANGLE_MODE_FREE) << wild;
  }
}

TEST(Machine, StoredTypesOutsideZeroToThreeReadAsZero) {
  const MachinePtr m = SampleMachine();
  for (const auto& [stored, expected] :
       std::vector<std::pair<int32_t, int32_t>>{{-1, 0}, {7, 0}, {4, 0}, {INT32_MIN, 0}, {1, 1}, {3, 3}}) {
    Bytes b = CurrentRecord(*m);
    PutInt(b, 0, stored);
    int32_t result = 0;
    const MachinePtr r = Read(b, &result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(r->machineType, expected) << stored;
    // The frame depends on the type that was read: a stored 3 must give the shifted rows, just as
    // creating type 3 does.
    if (expected == MACHINE_HORIZONTAL_FRAME) ExpectRows(r->machineFrame.axes, {0, 1, 0, 0, 0, 1, 1, 0, 0});
  }
}

TEST(Machine, ShortReadGivesMinus18AndLeavesTheRecordToTheCaller) {
  const Bytes full = CurrentRecord(*SampleMachine());
  // Tries each length from 0 to 243, so the cut falls at the edges of fields and inside them.
  for (size_t length = 0; length < full.size(); ++length) {
    ScopedErrorRecorder errors;
    const Bytes cut(full.begin(), full.begin() + length);
    const FilePtr f = StreamOf(cut);
    MACHINE_t* raw = nullptr;
    EXPECT_EQ(MachineRead(f.get(), &raw), -18) << length;
    // Under 4 bytes the type itself is incomplete and no record is handed out. From 4 on the
    // caller gets a partly filled record despite the -18, and has to release it.
    EXPECT_EQ(raw != nullptr, length >= 4) << length;
    ASSERT_FALSE(errors.Codes().empty());
    EXPECT_EQ(errors.Codes().back(), -18);
    ReleaseMachine(&raw);
  }
}

TEST(Machine, ShortWriteGivesMinus17) {
  // Takes the first limit bytes and refuses the rest.
  class LimitedRedirect : public CStreamRedirect {
   public:
    explicit LimitedRedirect(size_t limit) : limit_(limit) {}
    int32_t Seek(int32_t, int32_t) override { return 0; }
    int32_t Tell() override { return static_cast<int32_t>(written_); }
    size_t Read(void*, size_t, size_t) override { return 0; }
    size_t Write(const void*, size_t size, size_t count) override {
      // A block that would pass the limit is refused whole. With a limit of 8 and 4 bytes taken,
      // an 8-byte item returns 0 and the count stays at 4.
      if (written_ + size * count > limit_) return 0;
      written_ += size * count;
      return count;
    }

   private:
    size_t limit_;
    size_t written_ = 0;
  };
  const MachinePtr m = SampleMachine();
  // The limits run from 0 to 240, each short of the full 244 bytes, so each write has to fail
  // somewhere.
  for (size_t limit = 0; limit < 244; limit += 4) {
    LimitedRedirect redirect(limit);
    ArchiveSetRedirect(&redirect);
    ScopedErrorRecorder errors;
    // The file may be null here because the installed redirect receives the bytes in its place.
    const int32_t result = MachineWrite(nullptr, m.get());
    // Removed before any assertion can leave the test, since the redirect is a local object and
    // the archive would keep a pointer to it after its end.
    ArchiveSetRedirect(nullptr);
    EXPECT_EQ(result, -17) << limit;
    ASSERT_FALSE(errors.Codes().empty());
    EXPECT_EQ(errors.Codes().back(), -17);
  }
  ScopedErrorRecorder errors;
  const FilePtr f(std::tmpfile());
  // A missing machine is told apart from a failed write: -9, recorded exactly once.
  EXPECT_EQ(MachineWrite(f.get(), nullptr), -9);
  EXPECT_EQ(errors.Codes(), std::vector<int32_t>{-9});
}

TEST(Machine, OlderRecord) {
  struct Case {
    int32_t type, axisChoice;
    int32_t expectedType;
    POINT3_t expectedDirection;
  };
  // An axis choice of 1 selects Y; 0 and 5 both select X. Types -1 and 9 fall back to 0, while 1
  // to 3 are kept.
  const Case cases[] = {
      {1, 0, 1, {1, 0, 0}},  {2, 1, 2, {0, 1, 0}}, {1, 5, 1, {1, 0, 0}},
      {-1, 1, 0, {0, 1, 0}}, {9, 0, 0, {1, 0, 0}}, {3, 1, 3, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    const FilePtr f = StreamOf(OldRecord(c.type, c.axisChoice, {3.5, -4, 12}));
    MACHINE_t* raw = nullptr;
    ASSERT_EQ(MachineReadOld(f.get(), &raw), 0);
    const MachinePtr r(raw);
    // The reader must consume the filler too, so that whatever follows in the stream starts at the
    // right byte.
    EXPECT_EQ(std::ftell(f.get()), 152);
    EXPECT_EQ(r->machineType, c.expectedType);
    ExpectPointNear(r->rotary1Direction, c.expectedDirection, 0, "rotary1Direction");
    ExpectPointNear(r->rotary1Centre, {3.5, -4, 12}, 0, "rotary1Centre");
    // The older layout has no second axis, so this is still the default of a created record.
    ExpectPointNear(r->rotary2Direction, {0, 1, 0}, 0, "rotary2Direction");
    EXPECT_EQ(r->rotaryConfiguration, 0);
    // The type is stored as read: no type-3 frame.
    ExpectRows(r->machineFrame.axes, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  }
  const Bytes full = OldRecord(2, 1, {1, 2, 3});
  // A step of 3 puts many of the cuts inside a number and not just between two fields.
  for (size_t length = 0; length < full.size(); length += 3) {
    const FilePtr f = StreamOf(Bytes(full.begin(), full.begin() + length));
    MACHINE_t* raw = nullptr;
    EXPECT_EQ(MachineReadOld(f.get(), &raw), -18) << length;
    // Unlike the current reader, this one hands out a record even for an empty stream, so the
    // caller has something to release after each failure.
    EXPECT_NE(raw, nullptr);
    ReleaseMachine(&raw);
  }
}

TEST(Machine, VerticalAxis) {
  // The result is 0 for the first axis, 1 for the second and -1 for neither. Either sign of Z
  // counts, and the first axis wins if both are vertical. The last case needs a tolerance: 1 -
  // 5e-7 passes as vertical, 0.8 does not.
  const std::vector<std::tuple<POINT3_t, POINT3_t, int32_t>> cases = {
      {{0, 0, 1}, {1, 0, 0}, 0},  {{0, 0, -1}, {0, 0, 1}, 0},           {{1, 0, 0}, {0, 0, -1}, 1},
      {{1, 0, 0}, {0, 1, 0}, -1}, {{0, 0.6, 0.8}, {0, 0, 1 - 5e-7}, 1},
  };
  for (const auto& [d1, d2, expected] : cases) {
    const MachinePtr m = MakeMachine(MACHINE_TWO_ROTARY, 0, d1, d2);
    // 9 is none of the expected results, so a call that stored nothing would fail the check.
    int32_t which = 9;
    MachineGetVerticalAxis(m.get(), &which);
    EXPECT_EQ(which, expected);
  }
}

TEST(Machine, OneAxisDirectionTakesTheMachineFrameRow) {
  MachinePtr m = MakeMachine(MACHINE_ONE_ROTARY, ROTARY_TABLE, {0, -1, 0}, {0, 1, 0});
  m->machineFrame.axes = MATRIX3_t{{0, 1, 0, 0, 0, 1, 1, 0, 0}};
  POINT3_t direction{};
  EXPECT_EQ(MachineGetOneAxisDirection(m.get(), &direction), 0);
  // The axis along -Y picks the second row of the frame, and its sign is not carried over: the
  // result is (0,0,1), not (0,0,-1).
  ExpectPointNear(direction, {0, 0, 1}, 0, "along Y");
  // Y is the special case: an axis along Z gets the first row, just like one along X.
  for (const POINT3_t& d1 : {POINT3_t{1, 0, 0}, POINT3_t{0, 0, 1}}) {
    m->rotary1Direction = d1;
    EXPECT_EQ(MachineGetOneAxisDirection(m.get(), &direction), 0);
    ExpectPointNear(direction, {0, 1, 0}, 0, "X row");
  }
  ScopedErrorRecorder errors;
  m->machineType = MACHINE_TWO_ROTARY;
  EXPECT_EQ(MachineGetOneAxisDirection(m.get(), &direction), -2);
  // A two-axis machine is turned down by the return code alone; no error is recorded.
  EXPECT_TRUE(errors.Codes().empty());
}

TEST(Machine, RotaryAxesOfANutatingHead) {
  MachinePtr m = MakeMachine(MACHINE_TWO_ROTARY, ROTARY_HEAD_HEAD, {0, 0, 1}, {1, 0, 0}, 45.0);
  POINT3_t d1{}, d2{};
  MachineGetRotaryAxes(m.get(), &d1, &d2);
  ExpectPointNear(d1, {0, 0, 1}, 0, "d1");
  // Tilting (1,0,0) by 45 degrees about Y gives (cos 45, 0, -sin 45), about (0.7071, 0, -0.7071).
  // The first axis stays as stored.
  EXPECT_NEAR(d2.x, std::sqrt(0.5), 1e-15);
  EXPECT_NEAR(d2.y, 0.0, 1e-15);
  EXPECT_NEAR(d2.z, -std::sqrt(0.5), 1e-15);
  // The angle is still 45 here, so the unchanged second axis shows that the configuration decides
  // whether the tilt applies.
  m->rotaryConfiguration = ROTARY_TABLE_TABLE;
  MachineGetRotaryAxes(m.get(), &d1, &d2);
  ExpectPointNear(d2, {1, 0, 0}, 0, "tables: not nutated");
  m->rotaryConfiguration = ROTARY_HEAD_HEAD;
  // The opposite case: a head configuration with no angle must return the stored direction
  // exactly, with zero tolerance.
  m->nutationAngle = 0.0;
  MachineGetRotaryAxes(m.get(), &d1, &d2);
  ExpectPointNear(d2, {1, 0, 0}, 0, "orthogonal");
}

}  // namespace
