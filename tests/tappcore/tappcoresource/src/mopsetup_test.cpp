/*
 * Checks how pattern and rotary operations multiply into instances, how a set-up is stored as a
 * record, and how rings of set-ups are searched and changed. For instances, the returned frame is
 * applied to sample points and compared with a motion worked out separately by Turn or Shift. For
 * records, the bytes written from ScriptSetup must equal a data file, and reading that file must
 * give the same values back; damaged or shortened copies show the failure paths. The ring tests
 * share the small tree of set-ups and operations that Job builds.
 */
#include "mopsetup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cls.h"
#include "error_recorder.h"
#include "machine_fixture.h"
#include "operation_fixture.h"
#include "record_bytes.h"
#include "ring.h"
#include "selectionrules.h"
#include "stock.h"

namespace {

constexpr double kPi = 3.141592653589793;

// Reads a data file as raw bytes. A missing file is recorded as a failure and gives an empty
// string, so the caller carries on and fails in its own comparison instead of crashing.
std::string SetupData(const std::string& name) {
  FILE* file = std::fopen((std::string(TX_TEST_DATA_DIR) + "/setup/" + name).c_str(), "rb");
  EXPECT_NE(file, nullptr) << name;
  if (file == nullptr) return {};
  std::string bytes = ReadAll(file);
  std::fclose(file);
  return bytes;
}

// The tolerance is needed because sines and cosines of turns such as 90 degrees do not come out as
// exact zeros and ones.
void ExpectNear(const POINT3_t& actual, const POINT3_t& expected, const std::string& what) {
  EXPECT_NEAR(actual.x, expected.x, 1e-9) << what;
  EXPECT_NEAR(actual.y, expected.y, 1e-9) << what;
  EXPECT_NEAR(actual.z, expected.z, 1e-9) << what;
}

// Takes a point from the frame's coordinates to the outer ones: {1, 0, 0} gives the origin plus
// the x axis. An identity frame returns the point unchanged.
POINT3_t Apply(const FRAME_t& f, const POINT3_t& p) {
  return {f.origin.x + p.x * f.xAxis.x + p.y * f.yAxis.x + p.z * f.zAxis.x,
          f.origin.y + p.x * f.xAxis.y + p.y * f.yAxis.y + p.z * f.zAxis.y,
          f.origin.z + p.x * f.xAxis.z + p.y * f.yAxis.z + p.z * f.zAxis.z};
}

// A turn of angle degrees about the line through centre along axis, then a shift.
std::function<POINT3_t(const POINT3_t&)> Turn(POINT3_t centre, POINT3_t axis, double degrees, POINT3_t shift = {}) {
  // Captures by value, since the function is called long after the parameters are gone. The shift
  // is added after the turn and is therefore not turned itself.
  return [=](const POINT3_t& p) {
    // TurnVector turns about a line through zero and takes radians, so the point is first taken
    // relative to the centre, which is added back afterwards.
    const POINT3_t turned = TurnVector(axis, degrees * kPi / 180.0, {p.x - centre.x, p.y - centre.y, p.z - centre.z});
    return POINT3_t{centre.x + turned.x + shift.x, centre.y + turned.y + shift.y, centre.z + turned.z + shift.z};
  };
}
// A turn of 0 degrees leaves only the shift, so the axis given here has no effect.
std::function<POINT3_t(const POINT3_t&)> Shift(POINT3_t shift) { return Turn({}, {0, 0, 1}, 0.0, shift); }

// A one-rotary table machine turning about X through (0, 0, 50).
MachinePtr RotaryMachine() {
  MachinePtr machine = MakeMachine(MACHINE_ONE_ROTARY, ROTARY_TABLE, {1, 0, 0}, {0, 1, 0});
  // The centre lies off the origin on purpose: a transform that turned about {0, 0, 0} would then
  // give different points.
  if (machine != nullptr) machine->rotary1Centre = {0, 0, 50};
  return machine;
}

// Makes an operation of the given type and lets the row set only the cut parameters it needs. If
// the operation cannot be made, fill is not called and the empty pointer is returned.
MopPtr Pattern(int32_t type, const std::function<void(CUTPARAMS_t&)>& fill) {
  MopPtr op = MakeOperation(type, u"Pattern", false, true);
  if (op != nullptr) fill(op->params->cut);
  return op;
}

MopPtr RotarySetup(int32_t enabled, int32_t count, double step, int32_t reverse) {
  // The struct's order differs from this function's parameters: reverse stands before enabled and
  // the step before the count. The empty braces are the reserved bytes.
  const ROTARYSETUP_t rotary{0, reverse, enabled, {}, step, count, {}};
  MOP_t* op = nullptr;
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns one.
  EXPECT_EQ(MopCreateRotarySetup(101, u"Index", &rotary, nullptr, &op), 0);
  return MopPtr(op);
}

TEST(MopSetup, InstanceCountsAndTransforms) {
  const POINT3_t xLine{0, 0, 50};
  // Each row names one instance to look at, counted from 0, and the motion expected to take a
  // point of the original to that instance.
  struct Row {
    std::string name;
    MopPtr op;
    int32_t count;
    int32_t instance;
    std::function<POINT3_t(const POINT3_t&)> expected;
  };
  std::vector<Row> rows;
  // The counts are further steps beyond the first place, so 2 and 1 give 3 x 2 = 6. Numbering runs
  // along X first: instance 4 is column 4 % 3 = 1 and row 4 / 3 = 1, hence a shift of 10 and 5.
  rows.push_back({"3 x 2 rectangle",
                  Pattern(301,
                          [](CUTPARAMS_t& c) {
                            c.stepCount = 2;
                            c.stepdownCount = 1;
                            c.instanceStepFirst = 10;
                            c.instanceStepSecond = 5;
                          }),
                  6, 4, Shift({10, 5, 0})});
  // The step count is not set and acts as 0, leaving a single column. Three further rows make 4,
  // and instance 2 lies 2 x 5 = 10 along Y.
  rows.push_back({"rows along Y only",
                  Pattern(301,
                          [](CUTPARAMS_t& c) {
                            c.stepdownCount = 3;
                            c.instanceStepFirst = 10;
                            c.instanceStepSecond = 5;
                          }),
                  4, 2, Shift({0, 10, 0})});
  rows.push_back({"columns along X only",
                  Pattern(301,
                          [](CUTPARAMS_t& c) {
                            c.stepCount = 3;
                            c.instanceStepFirst = 10;
                            c.instanceStepSecond = 5;
                          }),
                  4, 3, Shift({30, 0, 0})});
  // Three further instances make 4, and the angle is the whole sweep: 360 / 4 = 90 degrees for
  // each step. Dividing by 3 would put the last instance on top of the first.
  rows.push_back({"circular of 4",
                  Pattern(301,
                          [](CUTPARAMS_t& c) {
                            c.patternKind = 1;
                            c.circularCount = 3;
                            c.patternAngle = 360;
                            c.patternCentre = {10, 5, 2};
                          }),
                  4, 1, Turn({10, 5, 2}, {0, 0, 1}, 90)});
  // Here the angle is that of one step, unlike in the circular pattern, so instance 2 is turned by
  // 2 x 30 = 60 degrees. The turn is about the machine's rotary axis and not about a centre in the
  // operation.
  rows.push_back({"rotary instances",
                  Pattern(304,
                          [](CUTPARAMS_t& c) {
                            c.instanceCount = 5;
                            c.patternAngle = 30;
                          }),
                  6, 2, Turn(xLine, {1, 0, 0}, 60)});
  rows.push_back({"rotary instances reversed",
                  Pattern(304,
                          [](CUTPARAMS_t& c) {
                            c.instanceCount = 5;
                            c.patternAngle = 30;
                            c.rotationReversed = 1;
                          }),
                  6, 2, Turn(xLine, {1, 0, 0}, -60)});
  // Instance 0 is the original itself and is not moved.
  rows.push_back({"rotary instance 0",
                  Pattern(304,
                          [](CUTPARAMS_t& c) {
                            c.instanceCount = 5;
                            c.patternAngle = 30;
                          }),
                  6, 0, Shift({})});
  // A rotary set-up counts its places in total, so 4 means 4, where the patterns above add one for
  // the original.
  rows.push_back({"rotary set-up", RotarySetup(1, 4, 90, 0), 4, 1, Turn(xLine, {1, 0, 0}, 90)});
  // Reversing changes the sign of the whole turn: 3 x -90 = -270 degrees.
  rows.push_back({"rotary set-up reversed", RotarySetup(1, 4, 90, 1), 4, 3, Turn(xLine, {1, 0, 0}, -270)});
  // The count is again a total. The instances differ in work offset only, so the transform leaves
  // the points where they are.
  rows.push_back({"work offsets",
                  Pattern(300,
                          [](CUTPARAMS_t& c) {
                            c.workOffsetOn = 1;
                            c.instanceCount = 3;
                          }),
                  3, 2, Shift({})});
  rows.push_back({"feature instances", Pattern(303, [](CUTPARAMS_t&) {}), 1, 0, Shift({})});

  MachinePtr machine = RotaryMachine();
  for (const Row& row : rows) {
    int32_t count = 0;
    EXPECT_EQ(MopGetInstanceCount(row.op.get(), &count), 1) << row.name;
    EXPECT_EQ(count, row.count) << row.name;
    FRAME_t frame{};
    ASSERT_EQ(MopGetInstanceTransform(machine.get(), row.op.get(), row.instance, &frame, nullptr), 0) << row.name;
    // Three points that are not on one line fix a rigid motion, so a wrong axis, centre or sign
    // cannot pass by chance as it could with the origin alone.
    for (const POINT3_t& p : {POINT3_t{0, 0, 0}, POINT3_t{1, 2, 3}, POINT3_t{7, -4, 60}}) {
      ExpectNear(Apply(frame, p), row.expected(p), row.name);
    }
  }
}

TEST(MopSetup, InstanceCountsWithoutInstances) {
  struct Row {
    std::string name;
    MopPtr op;
    // Tells whether the operation takes part in instancing, not whether there are several
    // instances: work offsets that are switched off give 1 with a count of 1, while milling gives
    // 0 with the same count.
    int32_t result;
    int32_t count;
  };
  std::vector<Row> rows;
  rows.push_back({"disabled rotary set-up", RotarySetup(0, 4, 90, 0), 0, 1});
  rows.push_back({"rotary set-up of count 0", RotarySetup(1, 0, 90, 0), 0, 1});
  rows.push_back({"work offsets off", Pattern(300, [](CUTPARAMS_t& c) { c.instanceCount = 3; }), 1, 1});
  rows.push_back({"machine control", Pattern(302, [](CUTPARAMS_t&) {}), 0, 1});
  rows.push_back({"milling", MakeOperation(1, u"Mill", false, true), 0, 1});
  for (const Row& row : rows) {
    // Starts at 0 so that the 1 expected in each row must have been written by the call, even when
    // the result is 0.
    int32_t count = 0;
    EXPECT_EQ(MopGetInstanceCount(row.op.get(), &count), row.result) << row.name;
    EXPECT_EQ(count, row.count) << row.name;
  }
  int32_t count = 0;
  // A missing operation counts as one instance too, so a loop over the count still runs once.
  EXPECT_EQ(MopGetInstanceCount(nullptr, &count), 0);
  EXPECT_EQ(count, 1);
}

TEST(MopSetup, TransformsThatCannotBeMade) {
  MachinePtr machine = RotaryMachine();
  MachinePtr flat = MakeMachine(MACHINE_NO_ROTARY, ROTARY_TABLE, {1, 0, 0}, {0, 1, 0});
  // Asks for a pattern that follows the rotation, which needs the rotation frame. The loop below
  // passes none, and that has a code of its own, -1, while the other rows give -2.
  MopPtr turned = Pattern(301, [](CUTPARAMS_t& c) {
    c.stepCount = 1;
    c.instanceStepFirst = 10;
    c.patternFollowsRotation = 1;
  });
  struct Row {
    std::string name;
    const MACHINE_t* machine;
    MopPtr op;
    int32_t code;
  };
  std::vector<Row> rows;
  rows.push_back({"machine control", machine.get(), Pattern(302, [](CUTPARAMS_t&) {}), -2});
  rows.push_back({"disabled rotary set-up", machine.get(), RotarySetup(0, 4, 90, 0), -2});
  rows.push_back({"rotary set-up of count 0", machine.get(), RotarySetup(1, 0, 90, 0), -2});
  // The set-up itself is valid here; it fails because the machine has no axis to turn about.
  rows.push_back({"rotary set-up without rotary axis", flat.get(), RotarySetup(1, 4, 90, 0), -2});
  rows.push_back({"turned pattern without rotation frame", machine.get(), std::move(turned), -1});
  for (const Row& row : rows) {
    // A new recorder for each row, so an error reported by an earlier row cannot satisfy the check
    // of a later one.
    ScopedErrorRecorder errors;
    FRAME_t frame{};
    EXPECT_EQ(MopGetInstanceTransform(row.machine, row.op.get(), 1, &frame, nullptr), row.code) << row.name;
    EXPECT_FALSE(errors.Codes().empty()) << row.name;
  }
}

TEST(MopSetup, TurnedPatternIsExpressedInTheRotationFrame) {
  MopPtr op = Pattern(301, [](CUTPARAMS_t& c) {
    c.stepCount = 1;
    c.instanceStepFirst = 10;
    c.patternFollowsRotation = 1;
  });
  // The rotation frame turns X onto Y; its origin does not count.
  const FRAME_t rotation{{5, 5, 5}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
  FRAME_t frame{};
  // A rectangular pattern needs no machine, so none is given. The step of 10 along X becomes 10
  // along Y, since the frame's x axis is {0, 1, 0}; the frame's origin of 5, 5, 5 must not appear
  // in the result.
  ASSERT_EQ(MopGetInstanceTransform(nullptr, op.get(), 1, &frame, &rotation), 0);
  for (const POINT3_t& p : {POINT3_t{0, 0, 0}, POINT3_t{1, 2, 3}}) {
    ExpectNear(Apply(frame, p), {p.x, p.y + 10, p.z}, "shift along the rotation frame's X");
  }
}

TEST(MopSetup, SetupOriginAndRotaryFrame) {
  MopPtr framed = Pattern(151, [](CUTPARAMS_t& c) { c.setupOrigin = {1, 2, 3}; });
  POINT3_t origin{};
  EXPECT_EQ(MopGetSetupOrigin(framed.get(), &origin), 0);
  ExpectNear(origin, {1, 2, 3}, "origin");
  {
    ScopedErrorRecorder errors;
    MopPtr other = Pattern(300, [](CUTPARAMS_t&) {});
    // Only some operation types carry a set-up origin; the others are refused with -2 and an error
    // report.
    EXPECT_EQ(MopGetSetupOrigin(other.get(), &origin), -2);
  }

  // Frame B when the set-up is enabled; turned by minus the step, plus when reversed.
  MachinePtr machine = RotaryMachine();
  const FRAME_t a{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const FRAME_t b{{0, 10, 50}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  struct Row {
    int32_t enabled, reverse;
    POINT3_t origin;
  };
  // Being enabled decides only which frame is used; the turn is applied in both cases. With
  // right-handed turns, frame B's origin {0, 10, 50} lies 10 from the axis and goes to {0, 0, 40},
  // or to {0, 0, 60} when reversed.
  for (const Row& row : {Row{0, 0, Turn({0, 0, 50}, {1, 0, 0}, -90)({0, 0, 0})},
                         Row{1, 0, Turn({0, 0, 50}, {1, 0, 0}, -90)({0, 10, 50})},
                         Row{1, 1, Turn({0, 0, 50}, {1, 0, 0}, 90)({0, 10, 50})}}) {
    const ROTARYSETUP_t rotary{0, row.reverse, row.enabled, {}, 90, 4, {}};
    FRAME_t out{};
    ASSERT_EQ(MopRotateFrameByRotarySetup(machine.get(), &rotary, &a, &b, &out), 0);
    ExpectNear(out.origin, row.origin, "turned origin");
  }
}

// ---- Records ------------------------------------------------------------------------------------

// The set-up of the script's records.
SetupPtr ScriptSetup() {
  // The values must stay equal to those stored in the data files, because the write test compares
  // whole records byte by byte. The frame is a quarter turn about Z, so mixed-up axes would show.
  SetupPtr setup = MakeSetup(u"Set-up A", 1, FRAME_t{{10, 20, 30}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}});
  setup->stamp = 4321;
  ClsCopyText(setup->comment, u"First\nSecond");
  setup->rotaryDirection = 1;
  setup->rotaryAngle = 45.5;
  setup->extraValue = 7;
  // Deliberately more than one above the stamp. The writer stores such a mark as stamp + 1, so the
  // record holds 4322 and not 4326.
  setup->markStamp = 4321 + 5;
  return setup;
}

TEST(SetupRecord, WritesTheScriptsBytes) {
  SetupPtr setup = ScriptSetup();
  // Starts at -1 so that the 0 expected below has to come from the writer.
  int32_t status = -1;
  EXPECT_EQ(BytesWritten([&](FILE* f) { return SetupWrite(f, setup.get()); }, &status), SetupData("full.bin"));
  EXPECT_EQ(status, 0);
  // Both short writers must give the same bytes, so either reader of the short form can read what
  // either of them wrote.
  for (auto write : {SetupWriteShort, SetupWriteShortRecord}) {
    EXPECT_EQ(BytesWritten([&](FILE* f) { return write(f, setup.get()); }, &status), SetupData("short.bin"));
    EXPECT_EQ(status, 0);
  }
}

TEST(SetupRecord, ReadsTheScriptsBytes) {
  SETUP_t* read = nullptr;
  ASSERT_EQ(ReadFromBytes(SetupData("full.bin"), [&](FILE* f) { return SetupRead(f, &read); }), 0);
  // Takes ownership at once, so the set-up is freed even if a check below fails.
  SetupPtr full(read);
  EXPECT_EQ(full->stamp, 4321);
  EXPECT_EQ(std::u16string(full->name), u"Set-up A");
  EXPECT_EQ(full->setupType, 1);
  EXPECT_EQ(std::u16string(full->comment), u"First\nSecond");
  ExpectNear(full->frame.origin, {10, 20, 30}, "origin");
  ExpectNear(full->frame.xAxis, {0, 1, 0}, "x axis");
  ExpectNear(full->frame.yAxis, {-1, 0, 0}, "y axis");
  EXPECT_EQ(full->rotaryDirection, 1);
  EXPECT_EQ(full->rotaryAngle, 45.5);
  EXPECT_EQ(full->extraValue, 7);
  // Not the 4326 that ScriptSetup holds in memory, as the mark was brought down to stamp + 1 when
  // written.
  EXPECT_EQ(full->markStamp, 4322);
  EXPECT_EQ(SetupIsMarked(full.get()), 1);
  EXPECT_NE(full->simSnapshot, nullptr);

  // The short forms hold the stamp, name and type. The frame and rotary values are not in them and
  // must come back as identity and zeros, not as leftovers in memory.
  struct Row {
    const char* file;
    int32_t (*read)(FILE*, SETUP_t**);
  };
  for (const Row& row : {Row{"short.bin", SetupReadShort}, Row{"short.bin", SetupReadShortRecord},
                         Row{"narrow.bin", SetupReadShortNarrow}}) {
    read = nullptr;
    ASSERT_EQ(ReadFromBytes(SetupData(row.file), [&](FILE* f) { return row.read(f, &read); }), 0) << row.file;
    SetupPtr setup(read);
    EXPECT_EQ(setup->stamp, 4321) << row.file;
    EXPECT_EQ(std::u16string(setup->name), u"Set-up A") << row.file;
    EXPECT_EQ(setup->setupType, 1) << row.file;
    EXPECT_EQ(FrameIsIdentity(&setup->frame), 1) << row.file;
    EXPECT_EQ(setup->rotaryDirection, 0) << row.file;
    EXPECT_EQ(setup->rotaryAngle, 0.0) << row.file;
    EXPECT_EQ(setup->rotaryFromFrame, 0) << row.file;
    EXPECT_NE(setup->simSnapshot, nullptr) << row.file;
  }
}

// Byte offsets of the full record.
constexpr size_t kAxesAt = 4 + 518 + 4 + 2050;
// kAxesAt is 4 + 518 + 4 + 2050 = 2576, and the 96 bytes are the frame's twelve doubles, which
// puts the mark at 2692. A field added before the mark in the record moves both numbers.
constexpr size_t kMarkAt = kAxesAt + 96 + 4 + 8 + 4 + 4;

TEST(SetupRecord, MarkStampAsStoredAndRead) {
  struct Row {
    int32_t stored, read, marked;
  };
  // For a stamp of 4321, only 4322 counts as marked. A larger value such as 4328 is brought down
  // to the stamp and so reads as unmarked, while values at or below the stamp are kept as stored.
  for (const Row& row : {Row{4322, 4322, 1}, Row{4328, 4321, 0}, Row{4321, 4321, 0}, Row{100, 100, 0}}) {
    SETUP_t* read = nullptr;
    const std::string bytes = WithInt32At(SetupData("full.bin"), kMarkAt, row.stored);
    ASSERT_EQ(ReadFromBytes(bytes, [&](FILE* f) { return SetupRead(f, &read); }), 0);
    SetupPtr setup(read);
    EXPECT_EQ(setup->markStamp, row.read) << row.stored;
    EXPECT_EQ(SetupIsMarked(setup.get()), row.marked) << row.stored;
  }
  // Written unchanged when not above the stamp.
  SetupPtr setup = ScriptSetup();
  // Well below the stamp, so the writer must leave it alone instead of raising it.
  setup->markStamp = 17;
  EXPECT_EQ(Int32At(BytesWritten([&](FILE* f) { return SetupWrite(f, setup.get()); }), kMarkAt), 17);
  EXPECT_EQ(SetupIsMarked(nullptr), 0);
}

TEST(SetupRecord, LeftHandedFrameReadsAsIdentity) {
  std::string bytes = SetupData("full.bin");
  std::string axes;
  // X cross Y gives +Z, so a z axis of -1 makes the frame left-handed. The reader does not fail on
  // it but puts the identity in its place.
  for (double v : {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, -1.0}) PutDouble(axes, v);
  // Replaces the nine doubles of the axes only, 72 bytes, which stand before the origin in the
  // record. The length of the record stays the same.
  bytes.replace(kAxesAt, axes.size(), axes);
  SETUP_t* read = nullptr;
  ASSERT_EQ(ReadFromBytes(bytes, [&](FILE* f) { return SetupRead(f, &read); }), 0);
  SetupPtr setup(read);
  EXPECT_EQ(FrameIsIdentity(&setup->frame), 1);
  EXPECT_EQ(setup->rotaryAngle, 45.5);  // the fields after the frame still in step
}

TEST(SetupRecord, ShortReadsLeaveNothing) {
  // Stands for a value the caller already held. A failed read must leave the caller's pointer as
  // it was, so that no half-read set-up is handed out.
  SETUP_t sentinel{};
  struct Row {
    const char* file;
    int32_t (*read)(FILE*, SETUP_t**);
  };
  for (const Row& row :
       {Row{"full.bin", SetupRead}, Row{"short.bin", SetupReadShort}, Row{"narrow.bin", SetupReadShortNarrow}}) {
    const std::string bytes = SetupData(row.file);
    // Cuts at nothing at all, inside the first integer, further into the record and just before
    // the last byte, so that a missing end is noticed at the end as well as at the start.
    for (size_t cut : {size_t{0}, size_t{3}, size_t{300}, bytes.size() - 1}) {
      ScopedErrorRecorder errors;
      SETUP_t* out = &sentinel;
      EXPECT_EQ(ReadFromBytes(bytes.substr(0, cut), [&](FILE* f) { return row.read(f, &out); }), -18)
          << row.file << " cut at " << cut;
      EXPECT_EQ(out, &sentinel);
      // A pipe cannot seek, so a reader that relied on the file's length or moved back and forth
      // would behave differently here.
      EXPECT_EQ(ReadFromPipe(bytes.substr(0, cut), [&](FILE* f) { return row.read(f, &out); }), -18);
      EXPECT_EQ(out, &sentinel);
    }
  }
  ScopedErrorRecorder errors;
  EXPECT_EQ(SetupRead(nullptr, nullptr), -2);
}

TEST(SetupRecord, ShortWritesAndNullSetups) {
  SetupPtr setup = ScriptSetup();
  // The capacities stop the write at the very start, inside the early fields and beyond the mark
  // at 2692. Each time the writer must report -17, and what did get through must be the exact
  // start of the record.
  for (size_t capacity : {size_t{0}, size_t{100}, size_t{3000}}) {
    ScopedErrorRecorder errors;
    ScopedMemoryArchive archive({}, capacity);
    FILE* file = std::tmpfile();
    EXPECT_EQ(SetupWrite(file, setup.get()), -17) << capacity;
    EXPECT_EQ(archive.Contents(), SetupData("full.bin").substr(0, capacity));
    std::fclose(file);
  }
  ScopedErrorRecorder errors;
  FILE* file = std::tmpfile();
  EXPECT_EQ(SetupWrite(file, nullptr), -2);
  EXPECT_EQ(SetupWriteShort(file, nullptr), -2);
  EXPECT_EQ(SetupWriteShortRecord(file, nullptr), -2);
  // A missing set-up is refused before anything is written, so the file does not end up with a
  // partial record.
  EXPECT_EQ(ReadAll(file), "");
  std::fclose(file);
}

TEST(SetupRecord, FlagBlock) {
  SetupPtr setup = ScriptSetup();
  // The block starts with a 2, followed by one integer for 0x4 and one for 0x2. Bit 0x1 is set
  // here but has no place in the block, so it is not stored.
  setup->flags = 0x4 | 0x1;
  std::string bytes;
  for (int32_t v : {2, 1, 0}) PutInt32(bytes, v);
  EXPECT_EQ(BytesWritten([&](FILE* f) { return SetupWriteFlagBlock(f, setup.get()); }), bytes);

  SetupPtr read = ScriptSetup();
  // Starts from other bits to show both effects of reading: 0x4 is set and 0x2 cleared as the
  // block says, while 0x8, which the block does not cover, is kept.
  read->flags = 0x2 | 0x8;
  ASSERT_EQ(ReadFromBytes(bytes, [&](FILE* f) { return SetupReadFlagBlock(f, read.get()); }), 0);
  EXPECT_EQ(read->flags, 0x4u | 0x8u);

  ScopedErrorRecorder errors;
  FILE* file = std::tmpfile();
  EXPECT_EQ(SetupWriteFlagBlock(file, nullptr), -9);
  EXPECT_EQ(SetupReadFlagBlock(file, nullptr), -9);
  EXPECT_EQ(SetupWriteFlagBlock(nullptr, setup.get()), -9);
  EXPECT_EQ(SetupReadFlagBlock(nullptr, setup.get()), -9);
  // Both arguments are valid here but the file is empty, so this is a short read with -18 and not
  // the -9 for a missing argument.
  EXPECT_EQ(SetupReadFlagBlock(file, setup.get()), -18);
  std::fclose(file);
}

// ---- Rings of set-ups ---------------------------------------------------------------------------

struct Job {
  // Two set-ups with a null entry between them; the second holds two operations, and the child
  // hangs below op2 only. Walking the set-ups' own operations therefore does not reach the child.
  MopPtr op1 = MakeOperation(1, u"One", false, true);
  MopPtr op2 = MakeOperation(1, u"Two", false, true);
  MopPtr child = MakeOperation(1, u"Child", false, true);
  SetupPtr empty = MakeSetup(u"Empty", 0, FRAME_t{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  SetupPtr full = MakeSetup(u"Full", 0, FRAME_t{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  RING_t* setups = nullptr;
  RING_t* children = nullptr;

  Job() {
    EXPECT_EQ(RingCreate(sizeof(void*), &setups), 0);
    EXPECT_EQ(RingCreate(sizeof(void*), &children), 0);
    EXPECT_EQ(RingCreate(sizeof(void*), &full->operations), 0);
    Add(setups, empty.get());
    // An empty place in the ring, which the functions under test have to step over instead of
    // ending the walk or following it.
    Add(setups, nullptr);
    Add(setups, full.get());
    Add(full->operations, op1.get());
    Add(full->operations, op2.get());
    Add(children, child.get());
    op2->children = children;
  }
  ~Job() {
    RingFree(&setups);
    RingFree(&children);
  }
  // The elements are pointers themselves, so the ring is given the address of the local pointer
  // and not the object it points to.
  static void Add(RING_t* ring, const void* pointer) { EXPECT_EQ(RingAppend(ring, &pointer), 0); }
};

TEST(SetupList, OperationsAndSelectionRules) {
  Job job;
  EXPECT_EQ(MopSetupsHaveNoOperations(job.setups), 0);
  // No ring at all answers the same as a ring whose set-ups are empty.
  EXPECT_EQ(MopSetupsHaveNoOperations(nullptr), 1);
  RING_t* onlyEmpty = nullptr;
  ASSERT_EQ(RingCreate(sizeof(void*), &onlyEmpty), 0);
  Job::Add(onlyEmpty, job.empty.get());
  EXPECT_EQ(MopSetupsHaveNoOperations(onlyEmpty), 1);
  RingFree(&onlyEmpty);

  EXPECT_EQ(MopSetupsHaveSelectionRules(job.setups), 0);
  job.child->selectionRules = new CSelectionRules;
  EXPECT_EQ(MopSetupsHaveSelectionRules(job.setups), 0);  // an empty set counts as none
  // GetRule makes the rule if it is not there yet, so this call is what turns the empty set into
  // one that counts.
  ASSERT_NE(job.child->selectionRules->GetRule(1), nullptr);
  EXPECT_EQ(MopSetupsHaveSelectionRules(job.setups), 1);  // found on a child only
}

TEST(SetupList, ApplySelectionRulesGivesEachItsOwnCopy) {
  Job job;
  CSelectionRules rules;
  ASSERT_NE(rules.GetRule(2), nullptr);
  ASSERT_NE(rules.GetRule(3), nullptr);
  // Gives one operation a rule of its own beforehand, to tell replacing from merging: merged sets
  // would hold 3 rules instead of 2.
  job.op1->selectionRules = new CSelectionRules;
  ASSERT_NE(job.op1->selectionRules->GetRule(5), nullptr);
  ASSERT_EQ(SetupListApplySelectionRules(job.setups, &rules), 0);
  for (const MOP_t* op : {job.op1.get(), job.op2.get(), job.child.get()}) {
    ASSERT_NE(op->selectionRules, nullptr);
    EXPECT_NE(op->selectionRules, &rules);
    EXPECT_EQ(op->selectionRules->GetCount(), 2);
    EXPECT_FALSE(op->selectionRules->HasRule(5));  // replaced, not merged
  }
  // Each operation needs a separate copy; with a shared one, changing or freeing the rules of one
  // operation would affect the other.
  EXPECT_NE(job.op1->selectionRules, job.op2->selectionRules);

  ScopedErrorRecorder errors;
  CSelectionRules empty;
  EXPECT_EQ(SetupListApplySelectionRules(nullptr, &rules), -2);
  EXPECT_EQ(SetupListApplySelectionRules(job.setups, nullptr), -2);
  // An empty set is refused like a missing one, so this call cannot be used to clear the rules of
  // all operations.
  EXPECT_EQ(SetupListApplySelectionRules(job.setups, &empty), -2);
}

}  // namespace
