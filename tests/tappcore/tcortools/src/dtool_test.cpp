/*
 * Exercises the drill tool's C interface: creating, changing, copying, comparing, upgrading,
 * listing and freeing drills, and the outline built from their dimensions. Most tests fill a
 * DrillSpec, hand it to Create through the owning Drill wrapper, then check the record's fields or
 * walk the vertices of its profile. Set changes an existing drill, and several tests compare its
 * state before and after the call. Failure paths are driven by bad arguments or by injected
 * allocation failures, with an error recorder capturing the reported codes.
 */
#include "dtool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "alloc.h"
#include "cls_fixture.h"
#include "error.h"
#include "error_recorder.h"
#include "tool_fixture.h"
#include "trace_fixture.h"
#include "uid.h"

namespace {

// Fifth column of an expected outline row, after x, z and the two parts of the normal. In the
// outlines below it marks the vertex where the flutes end, normally at z = fluteLength.
constexpr int32_t kFlute = TRACEVTX_FLUTE_TOP;

// The arguments of DToolInit / DToolSet.
struct DrillSpec {
  // The defaults give a valid pointed drill: a tip angle above 0 without a pilot, and lengths in
  // the order flutes 20, shoulder 30, overall 60. Tests override just what they study, so a
  // changed default shifts the expected numbers of many of them.
  double diameter = 10;
  double fluteLength = 20;
  double overallLength = 60;
  double tipAngle = 118;
  // Decides the type when tipAngle is 0; TypeComesFromTheTip lists the values.
  double tipCode = 0;
  double pilotDiameter = 0;
  // Zero for neck or shank means "same as the diameter": Init stores 10 for both here.
  double neckDiameter = 0;
  double shankDiameter = 0;
  double shoulderLength = 30;
  double sideAngle = 0;
  double auxValue = 0;
  int32_t unitsFlag = 1;
};

// Passes the status through instead of checking it, so the failure tests can use it too. The
// arguments are a long run of doubles, where a swapped pair would still compile; keep the order
// the same as in Set.
int32_t Create(const DrillSpec& s, DRILLTOOL_t** drill) {
  return DToolCreate(u"Drill", s.unitsFlag, s.diameter, s.fluteLength, s.overallLength, s.tipAngle, s.tipCode,
                     s.pilotDiameter, s.neckDiameter, s.shankDiameter, s.shoulderLength, s.sideAngle, s.auxValue,
                     drill);
}

int32_t Set(const DrillSpec& s, DRILLTOOL_t* drill) {
  return DToolSet(u"Drill", s.unitsFlag, s.diameter, s.fluteLength, s.overallLength, s.tipAngle, s.tipCode,
                  s.pilotDiameter, s.neckDiameter, s.shankDiameter, s.shoulderLength, s.sideAngle, s.auxValue, drill);
}

// Owns a drill for one test.
class Drill {
 public:
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return from the function and cannot
  // be used in a constructor. After a failed Create the test body therefore still runs, with
  // drill_ possibly null.
  explicit Drill(const DrillSpec& spec) { EXPECT_EQ(Create(spec, &drill_), 0); }
  ~Drill() {
    // DToolFree reports ERR_BAD_ARGUMENT for a null drill, so a drill that was not created has to
    // be skipped here.
    if (drill_ != nullptr) DToolFree(&drill_);
  }
  // A copy would hold the same pointer, and both destructors would free it.
  Drill(const Drill&) = delete;
  Drill& operator=(const Drill&) = delete;
  DRILLTOOL_t* operator->() const { return drill_; }
  DRILLTOOL_t* get() const { return drill_; }

 private:
  DRILLTOOL_t* drill_ = nullptr;
};

TEST(DrillTool, TypeComesFromTheTip) {
  struct Case {
    double tipAngle, tipCode, pilot;
    int32_t type;
  };
  const Case cases[] = {
      {118, 0, 0, DRILL_POINTED}, {118, -1, 0, DRILL_POINTED},    {90, 0, 4, DRILL_STEPPED},
      {0, 0, 0, DRILL_NECKED},    {0, -1, 0, DRILL_NECKED_ALT},   {0, -2, 0, DRILL_FLAT_ALT},
      {0, 0.5, 0, DRILL_FLAT},    {0, -1.0000001, 0, DRILL_FLAT}, {0, 3, 4, DRILL_FLAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.tipAngle << " " << c.tipCode << " " << c.pilot);
    DrillSpec spec;
    spec.tipAngle = c.tipAngle;
    spec.tipCode = c.tipCode;
    spec.pilotDiameter = c.pilot;
    Drill drill(spec);
    EXPECT_EQ(drill->type, c.type);
  }
}

TEST(DrillTool, InitStoresAndDefaults) {
  DrillSpec spec;
  // A flag of 0 is stored as units 2, so flag and field are not interchangeable.
  spec.unitsFlag = 0;
  spec.sideAngle = 12;
  spec.auxValue = 3;
  // A shoulder this close to the flutes is stored as exactly the flute length, so 20.0000005 reads
  // back as 20.
  spec.shoulderLength = 20.0000005;  // within 1e-6 of the flutes
  Drill drill(spec);
  EXPECT_EQ(drill->units, 2);
  EXPECT_EQ(drill->radius, 5);
  EXPECT_EQ(drill->bodyRadius, 5);
  EXPECT_EQ(drill->tipRadius, 5);
  EXPECT_EQ(drill->cornerRadius, 0);
  EXPECT_EQ(drill->shankDiameter, 10);
  EXPECT_EQ(drill->neckDiameter, 10);
  EXPECT_EQ(drill->shoulderLength, 20);
  EXPECT_EQ(drill->sideAngle, 12);
  EXPECT_EQ(drill->auxValue, 3);
  EXPECT_EQ(std::u16string(drill->name), u"Drill");

  DrillSpec stepped;
  stepped.pilotDiameter = 4;
  stepped.neckDiameter = 7;
  Drill step(stepped);
  EXPECT_EQ(step->neckDiameter, 10);  // a stepped drill's neck is its body
}

// An outline starts on the axis at the top, runs down the side of negative x and returns to the
// axis at z = 0. A corner appears as two vertices at one position, one normal for each adjoining
// edge. The cone rises 5 * tan(90 - 118 / 2 = 31 degrees) = 3.004 at the rim. Equal shank and body
// still produce the shoulder step, with zero width, which keeps the count at 11 and the indexes
// used by later tests valid.
TEST(DrillTool, PointedOutline) {
  Drill drill(DrillSpec{});  // 118 degrees, diameter 10, shank default 10, shoulder 30
  const double h = 5 * std::tan(31 * M_PI / 180);
  EXPECT_NEAR(h, 3.004, 1e-3);
  // Length of the cone edge from (-5, h) to (0, 0). Its direction (5, -h) turned outwards gives
  // the normal (-h, -5) / n.
  const double n = std::hypot(h, 5.0);
  ExpectOutline(drill->profile, {
                                    {0, 60, 0, 1},
                                    {-5, 60, 0, 1},
                                    {-5, 60, -1, 0},
                                    {-5, 30, -1, 0},
                                    {-5, 30, 0, -1},  // the shank is not narrower
                                    {-5, 30, 0, -1},
                                    {-5, 30, -1, 0},
                                    {-5, 20, -1, 0, kFlute},
                                    {-5, h, -1, 0},
                                    {-5, h, -h / n, -5 / n},
                                    {0, 0, 0, -1},
                                });
}

// Both types drop straight from the flutes to a flat bottom at z = 0. The shank radius is 12 / 2 =
// 6 against a body of 5, so the ring between them at z = 30 is seen from below and has normal (0,
// -1).
TEST(DrillTool, FlatOutlinesOfTypes21And25AreEqual) {
  for (double tipCode : {0.5, -2.0}) {
    SCOPED_TRACE(tipCode);
    DrillSpec spec;
    spec.tipAngle = 0;
    spec.tipCode = tipCode;
    spec.shankDiameter = 12;  // wider than the body: the step faces down
    Drill drill(spec);
    ExpectOutline(drill->profile, {
                                      {0, 60, 0, 1},
                                      {-6, 60, 0, 1},
                                      {-6, 60, -1, 0},
                                      {-6, 30, -1, 0},
                                      {-6, 30, 0, -1},
                                      {-5, 30, 0, -1},
                                      {-5, 30, -1, 0},
                                      {-5, 20, -1, 0, kFlute},
                                      {-5, 0, -1, 0},
                                      {-5, 0, 0, -1},
                                      {0, 0, 0, -1},
                                  });
  }
}

// The neck, 6 / 2 = 3, runs from the shoulder down to the flute length, where the outline steps
// out to the full radius of 5 and continues to z = 0. Both steps widen downwards, so both have
// normal (0, 1). The extra step makes 14 vertices instead of the 11 of the pointed and flat
// outlines.
TEST(DrillTool, NeckedOutlinesOfTypes22And23AreEqual) {
  for (double tipCode : {0.0, -1.0}) {
    SCOPED_TRACE(tipCode);
    DrillSpec spec;
    spec.tipAngle = 0;
    spec.tipCode = tipCode;
    spec.neckDiameter = 6;
    spec.shankDiameter = 4;  // narrower than the neck: the step faces up
    Drill drill(spec);
    ExpectOutline(drill->profile, {
                                      {0, 60, 0, 1},
                                      {-2, 60, 0, 1},
                                      {-2, 60, -1, 0},
                                      {-2, 30, -1, 0},
                                      {-2, 30, 0, 1},
                                      {-3, 30, 0, 1},
                                      {-3, 30, -1, 0},
                                      {-3, 20, -1, 0, kFlute},
                                      {-3, 20, 0, 1},
                                      {-5, 20, 0, 1},
                                      {-5, 20, -1, 0},
                                      {-5, 0, -1, 0},
                                      {-5, 0, 0, -1},
                                      {0, 0, 0, -1},
                                  });
  }
}

// The pilot's cone is 4 / 2 * 1 = 2 high. As the flute length of 1 lies below that, the step from
// radius 5 to 2 is raised to z = 2, the pilot's straight part shrinks to nothing, and the flute
// mark lands at z = 2 as well.
TEST(DrillTool, SteppedOutline) {
  DrillSpec spec;
  spec.tipAngle = 90;  // t = tan 45 = 1
  spec.pilotDiameter = 4;
  spec.shankDiameter = 2;  // narrower, but the stepped shoulder always faces down
  spec.fluteLength = 1;    // below the pilot's cone: the step sits on the cone top
  Drill drill(spec);
  const double n = std::sqrt(2.0);
  ExpectOutline(drill->profile, {
                                    {0, 60, 0, 1},
                                    {-1, 60, 0, 1},
                                    {-1, 60, -1, 0},
                                    {-1, 30, -1, 0},
                                    {-1, 30, 0, -1},
                                    {-5, 30, 0, -1},
                                    {-5, 30, -1, 0},
                                    {-5, 2, -1, 0},
                                    {-5, 2, 0, -1},
                                    {-2, 2, 0, -1},
                                    {-2, 2, -1, 0, kFlute},
                                    {-2, 2, -1, 0},
                                    {-2, 2, -1 / n, -1 / n},
                                    {0, 0, 0, -1},
                                });
}

// These two builders are called directly, with radii as arguments, because no drill type in these
// tests leads to them. They read the lengths and the shank from the drill but return a separate
// outline, which is handed to `traces` and not to the drill.
TEST(DrillTool, UnselectedOutlines) {
  DrillSpec spec;
  spec.fluteLength = 3;
  spec.shoulderLength = 10;
  spec.overallLength = 20;
  Drill drill(spec);
  ScopedTraces traces;
  TRACE_t* tapered = nullptr;
  // Radius 5 at the flute length narrows to 1 at the bottom.
  ASSERT_EQ(DToolProfileTaperedEnd(drill.get(), 5, 1, &tapered), 0);
  traces.Add(tapered);
  // From (-5, 3) down to (-1, 0): d = (4, -3), normal (dz, -dx) / 5.
  ExpectOutline(tapered, {
                             {0, 20, 0, 1},
                             {-5, 20, 0, 1},
                             {-5, 20, -1, 0},
                             {-5, 10, -1, 0},
                             {-5, 10, 0, -1},
                             {-5, 10, 0, -1},
                             {-5, 10, -1, 0},
                             {-5, 3, -1, 0, kFlute},
                             {-5, 3, -0.6, -0.8},
                             {-1, 0, -0.6, -0.8},
                             {-1, 0, 0, -1},
                             {0, 0, 0, -1},
                         });
  TRACE_t* flared = nullptr;
  // Neck radius 2, head radius 6 at the flute length; the head tapers back to the neck radius at z
  // = 0. Its slanted edge again has direction (4, -3), hence the same normal as above.
  ASSERT_EQ(DToolProfileFlaredHead(drill.get(), 2, 6, &flared), 0);
  traces.Add(flared);
  // From (-6, 3) down to (-2, 0): an undercut face looking out and down.
  ExpectOutline(flared, {
                            {0, 20, 0, 1},
                            {-5, 20, 0, 1},
                            {-5, 20, -1, 0},
                            {-5, 10, -1, 0},
                            {-5, 10, 0, -1},
                            {-2, 10, 0, -1},
                            {-2, 10, -1, 0},
                            {-2, 3, -1, 0, kFlute},
                            {-2, 3, 0, 1},
                            {-6, 3, 0, 1},
                            {-6, 3, -0.6, -0.8},
                            {-2, 0, -0.6, -0.8},
                            {-2, 0, 0, -1},
                            {0, 0, 0, -1},
                        });
}

// Vertex 7 carries the flute mark and stays at 20, the least of 20, 60 and 80. Vertex 3 ends the
// shank and follows the stored shoulder to 80, even past the top at 60.
TEST(DrillTool, OutlineUsesTheShortestOfTheLengths) {
  DrillSpec spec;
  Drill drill(spec);
  spec.shoulderLength = 80;  // beyond the tool: Set accepts it, Init would not
  ASSERT_EQ(Set(spec, drill.get()), 0);
  EXPECT_NEAR(TraceVertexAtIndex(drill->profile, 7)->z, 20, 1e-12);
  EXPECT_NEAR(TraceVertexAtIndex(drill->profile, 3)->z, 80, 1e-12);
}

// Init has to check its arguments before it writes the record, so that a refused call leaves the
// caller's memory as it was. The limits are strict for the flutes: a flute length equal to the
// overall length, 60 and 60, is refused.
TEST(DrillTool, InitRejectsBadGeometryBeforeStoring) {
  struct Case {
    const char* what;
    double flute, overall, shoulder;
  };
  const Case cases[] = {
      {"no length", 0, 0, 0},          {"negative length", 0, -1, 0},
      {"negative flutes", -1, 60, 30}, {"flutes at the length", 60, 60, 60},
      {"shoulder beyond", 20, 60, 61}, {"flutes above the shoulder", 20, 60, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DRILLTOOL_t record;
    // memset rather than an initializer, because the memcmp below also compares padding bytes,
    // which an initializer need not clear.
    std::memset(&record, 0, sizeof(record));
    const std::vector<unsigned char> zeros(sizeof(record), 0);
    ScopedErrorRecorder recorder;
    EXPECT_EQ(DToolInit(u"x", 1, 10, c.flute, c.overall, 118, 0, 0, 0, 0, c.shoulder, 0, 0, &record), ERR_BAD_ARGUMENT);
    EXPECT_EQ(std::memcmp(&record, zeros.data(), sizeof(record)), 0);
    // Checks just the first code, so callers further up may report again.
    EXPECT_EQ(recorder.Codes().front(), ERR_BAD_ARGUMENT);
  }
  ScopedErrorRecorder recorder;
  EXPECT_EQ(DToolInit(u"x", 1, 10, 20, 60, 118, 0, 0, 0, 0, 30, 0, 0, nullptr), ERR_BAD_ARGUMENT);
  // A recognisable non-null value that is compared but not dereferenced: a failed Create must
  // leave the caller's pointer unwritten, not set it to null.
  DRILLTOOL_t* sentinel = reinterpret_cast<DRILLTOOL_t*>(0x1);
  DrillSpec bad;
  bad.overallLength = 0;
  EXPECT_EQ(Create(bad, &sentinel), ERR_BAD_ARGUMENT);
  EXPECT_EQ(sentinel, reinterpret_cast<DRILLTOOL_t*>(0x1));
  EXPECT_EQ(Create(DrillSpec{}, nullptr), ERR_BAD_ARGUMENT);
}

// Which edits give a drill a new id. Diameter and overall length do not, although both change the
// outline and both count in DToolIsEqual; the auxiliary value does, although DToolIsEqual ignores
// it. Keep the two rules apart when changing either.
TEST(DrillTool, SetRenewsTheIdOnlyForCountedChanges) {
  struct Case {
    const char* what;
    void (*edit)(DrillSpec&);
    bool newId;
  };
  const Case cases[] = {
      {"nothing", [](DrillSpec&) {}, false},
      {"diameter", [](DrillSpec& s) { s.diameter = 12; }, false},
      {"length", [](DrillSpec& s) { s.overallLength = 70; }, false},
      {"flutes by 1e-15", [](DrillSpec& s) { s.fluteLength += 1e-15; }, false},
      {"flutes", [](DrillSpec& s) { s.fluteLength = 21; }, true},
      {"tip angle", [](DrillSpec& s) { s.tipAngle = 120; }, true},
      {"tip code", [](DrillSpec& s) { s.tipCode = 1; }, true},
      {"pilot", [](DrillSpec& s) { s.pilotDiameter = 3; }, true},
      {"side angle", [](DrillSpec& s) { s.sideAngle = 2; }, true},
      {"aux", [](DrillSpec& s) { s.auxValue = 2; }, true},
      {"units", [](DrillSpec& s) { s.unitsFlag = 0; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DrillSpec spec;
    spec.shankDiameter = 10;  // as stored, so that only the edit counts
    spec.neckDiameter = 10;
    Drill drill(spec);
    const int32_t id = drill->id;
    const TRACE_t* outline = drill->profile;
    // Init sets the corner radius to 0 and Set has no argument for it, so a nonzero value reveals
    // whether Set resets it.
    drill->cornerRadius = 0.5;
    c.edit(spec);
    ASSERT_EQ(Set(spec, drill.get()), 0);
    EXPECT_EQ(drill->id != id, c.newId);
    EXPECT_NE(drill->profile, nullptr);
    // Comparing addresses works because the new outline is built while the old one still exists;
    // had the old one been freed first, the allocator could hand out the same address again.
    // `outline` may be stale by now and must not be dereferenced.
    EXPECT_NE(drill->profile, outline);
    EXPECT_EQ(drill->cornerRadius, 0.5);
  }
  Drill drill(DrillSpec{});
  DrillSpec wider;
  wider.diameter = 12;
  ASSERT_EQ(Set(wider, drill.get()), 0);
  // Vertex 8 is the rim of the cone, at x = -12 / 2.
  EXPECT_NEAR(TraceVertexAtIndex(drill->profile, 8)->x, -6, 1e-12);  // the outline follows
}

// Set has to build the new outline before it stores a field or gives up the old outline. Each
// round makes a later allocation fail, and whenever Set reports that failure the drill must still
// show radius 5 and flutes 20, not the requested 6 and 25.
TEST(DrillTool, FailedRebuildLeavesTheDrill) {
  int failures = 0;
  for (int64_t n = 1; n < 40; ++n) {
    Drill drill(DrillSpec{});
    // A shallow copy: it shares the profile pointer with the drill, so it serves for comparison
    // and must not be freed.
    DRILLTOOL_t before = *drill.get();
    DrillSpec spec;
    spec.diameter = 12;
    spec.fluteLength = 25;
    ScopedErrorRecorder recorder;
    int32_t status = 0;
    {
      // The fault covers this one call. The drill is created before it and the checks run after
      // it, so their allocations are neither counted nor made to fail.
      AllocFault fault(n);
      status = Set(spec, drill.get());
    }
    // For large n the call finishes before the n-th allocation, so there is no failure to examine.
    if (status == 0) continue;
    ++failures;
    EXPECT_EQ(status, ERR_OUT_OF_MEMORY);
    EXPECT_EQ(drill->profile, before.profile);
    EXPECT_EQ(RingCount(drill->profile), 11);
    EXPECT_EQ(drill->id, before.id);
    EXPECT_EQ(drill->radius, 5);
    EXPECT_EQ(drill->fluteLength, 20);
  }
  // Guards against a loop that passes without testing anything: more than one round must have
  // failed, so a failure after the first allocation was covered too.
  EXPECT_GT(failures, 1);
  for (int64_t n = 1; n < 30; ++n) {
    DRILLTOOL_t* drill = nullptr;
    ScopedErrorRecorder recorder;
    int32_t status = 0;
    {
      AllocFault fault(n);
      status = Create(DrillSpec{}, &drill);
    }
    // Create succeeded, so this loop owns the drill and has to free it.
    if (status == 0) {
      DToolFree(&drill);
      continue;
    }
    EXPECT_EQ(status, ERR_OUT_OF_MEMORY);
    EXPECT_EQ(drill, nullptr);
  }
}

TEST(DrillTool, CopyIsDeepWithANewId) {
  Drill drill(DrillSpec{});
  DRILLTOOL_t copy{};
  ASSERT_EQ(DToolCopy(drill.get(), &copy), 0);
  EXPECT_NE(copy.id, drill->id);
  EXPECT_EQ(DToolIsEqual(&copy, drill.get()), 1);
  // ASSERT, because with a shared outline the RingFree below would free the drill's own vertices
  // and ~Drill would free them again.
  ASSERT_NE(copy.profile, drill->profile);
  EXPECT_EQ(TracePositions(copy.profile).size(), 11u);
  // The copy lives on the stack, so only its outline is freed, not the record through DToolFree.
  RingFree(&copy.profile);

  DRILLTOOL_t untouched{};
  // A nonzero id makes a write by the failed copy visible.
  untouched.id = 77;
  {
    ScopedErrorRecorder recorder;
    AllocFault fault(1);
    EXPECT_EQ(DToolCopy(drill.get(), &untouched), ERR_OUT_OF_MEMORY);
  }
  EXPECT_EQ(untouched.id, 77);
  EXPECT_EQ(untouched.profile, nullptr);
  ScopedErrorRecorder recorder;
  EXPECT_EQ(DToolCopy(nullptr, &untouched), ERR_BAD_ARGUMENT);
  EXPECT_EQ(DToolCopy(drill.get(), nullptr), ERR_BAD_ARGUMENT);
}

// Equality covers units, type and geometry; labels, numbers, offsets, coolant and the auxiliary
// value do not count. The radius has no generous tolerance, as a difference of 1e-12 already makes
// two drills unequal.
TEST(DrillTool, EqualityMatrix) {
  struct Case {
    const char* what;
    void (*edit)(DRILLTOOL_t*);
    int32_t equal;
  };
  const Case cases[] = {
      {"nothing", [](DRILLTOOL_t*) {}, 1},
      {"name", [](DRILLTOOL_t* d) { d->name[0] = u'X'; }, 1},
      {"number", [](DRILLTOOL_t* d) { d->number = 5; }, 1},
      {"registers", [](DRILLTOOL_t* d) { d->adjustRegister = 5; }, 1},
      {"z offset", [](DRILLTOOL_t* d) { d->zOffset = 5; }, 1},
      {"coolant", [](DRILLTOOL_t* d) { d->coolant = 2; }, 1},
      {"aux", [](DRILLTOOL_t* d) { d->auxValue = 2; }, 1},
      {"comment", [](DRILLTOOL_t* d) { d->comment[0] = u'c'; }, 1},
      {"units", [](DRILLTOOL_t* d) { d->units = 2; }, 0},
      {"type", [](DRILLTOOL_t* d) { d->type = 21; }, 0},
      {"radius", [](DRILLTOOL_t* d) { d->radius += 1e-12; }, 0},
      {"corner", [](DRILLTOOL_t* d) { d->cornerRadius = 1; }, 0},
      {"flutes", [](DRILLTOOL_t* d) { d->fluteLength = 1; }, 0},
      {"length", [](DRILLTOOL_t* d) { d->overallLength = 1; }, 0},
      {"side", [](DRILLTOOL_t* d) { d->sideAngle = 1; }, 0},
      {"tip angle", [](DRILLTOOL_t* d) { d->tipAngle = 1; }, 0},
      {"tip code", [](DRILLTOOL_t* d) { d->tipCode = 1; }, 0},
      {"flute count", [](DRILLTOOL_t* d) { d->numFlutes = 3; }, 0},
      {"pilot", [](DRILLTOOL_t* d) { d->pilotDiameter = 1; }, 0},
      {"neck", [](DRILLTOOL_t* d) { d->neckDiameter = 1; }, 0},
      {"shoulder", [](DRILLTOOL_t* d) { d->shoulderLength = 1; }, 0},
      {"shank", [](DRILLTOOL_t* d) { d->shankDiameter = 1; }, 0},
  };
  Drill a(DrillSpec{});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Shallow, so both records point to one outline; `a` alone frees it.
    DRILLTOOL_t b = *a.get();
    c.edit(&b);
    EXPECT_EQ(DToolIsEqual(a.get(), &b), c.equal);
    // Swapped arguments check that the comparison is symmetric.
    EXPECT_EQ(DToolIsEqual(&b, a.get()), c.equal);
  }
  EXPECT_EQ(DToolIsEqual(a.get(), nullptr), 0);
  // Two nulls are not equal either, so a result of 1 implies two real drills.
  EXPECT_EQ(DToolIsEqual(nullptr, nullptr), 0);
}

// The width is 2 * sqrt(r * r - (r - depth) * (r - depth)). For depth 1 that is 2 * sqrt(25 - 16)
// = 6, and it peaks at 10 for depth 5. Below 0 or beyond the diameter the root would be of a
// negative number, so the result has to be 0 there.
TEST(DrillTool, CutWidthIsTheChordAndNeverNaN) {
  Drill drill(DrillSpec{});  // radius 5
  struct Case {
    double depth, width;
  };
  const Case cases[] = {{0, 0}, {5, 10}, {10, 0}, {1, 2 * std::sqrt(9.0)}, {-1, 0}, {11, 0}, {1e9, 0}};
  for (const Case& c : cases) {
    // Starts at -1 so that an expected 0 must really have been written.
    double width = -1;
    ASSERT_EQ(DToolGetCutWidth(drill.get(), c.depth, &width), 0);
    EXPECT_NEAR(width, c.width, 1e-12) << c.depth;
  }
  ScopedErrorRecorder recorder;
  double width = 0;
  // A null drill gives ERR_NULL_OBJECT here, unlike copy and free, which answer ERR_BAD_ARGUMENT.
  EXPECT_EQ(DToolGetCutWidth(nullptr, 1, &width), ERR_NULL_OBJECT);
  EXPECT_EQ(recorder.Codes(), std::vector<int32_t>{ERR_NULL_OBJECT});
}

// Types 10 to 13 move up by 10; others, such as 9, 14 and 24, keep their number. The remaining
// fields are reset in every row, even where the type stays, so upgrading a current drill would
// lose its pilot, coolant and auxiliary value. The neck becomes twice the radius, 2 * 3 = 6.
TEST(DrillTool, UpgradeOldTypes) {
  struct Case {
    int32_t stored, upgraded;
  };
  for (const Case& c :
       {Case{10, 20}, Case{11, 21}, Case{12, 22}, Case{13, 23}, Case{14, 14}, Case{9, 9}, Case{24, 24}}) {
    DRILLTOOL_t drill{};
    drill.type = c.stored;
    drill.radius = 3;
    drill.units = 2;
    drill.coolant = 4;
    drill.pilotDiameter = 1;
    drill.auxValue = 1;
    DToolUpgradeOldType(&drill);
    EXPECT_EQ(drill.type, c.upgraded) << c.stored;
    EXPECT_EQ(drill.units, 1);
    EXPECT_EQ(drill.coolant, 0);
    EXPECT_EQ(drill.pilotDiameter, 0);
    EXPECT_EQ(drill.auxValue, 0);
    EXPECT_EQ(drill.neckDiameter, 6);
  }
  DRILLTOOL_t drill{};
  drill.shankDiameter = 3;
  drill.shoulderLength = 4;
  EXPECT_EQ(DToolClearShank(&drill), 0);
  EXPECT_EQ(drill.shankDiameter, 0);
  EXPECT_EQ(drill.shoulderLength, 0);
}

// The list takes over the drills appended to it, so they are not freed separately here. A node
// without a drill must not stop the walk: it is skipped for the highest id, and freeing reports it
// once, carries on and still returns 0.
TEST(DrillTool, ListsFreeEveryDrillAndReportEmptyNodes) {
  DRILLTOOLNODE_t* list = nullptr;
  EXPECT_EQ(DToolListGetMaxId(list), -1);
  DRILLTOOL_t* first = nullptr;
  DRILLTOOL_t* second = nullptr;
  ASSERT_EQ(Create(DrillSpec{}, &first), 0);
  ASSERT_EQ(Create(DrillSpec{}, &second), 0);
  // The drill with the higher id goes in first, so reading just the last drill would not give the
  // maximum.
  ASSERT_EQ(DToolListAppend(second, &list), 0);
  ASSERT_EQ(DToolListAppend(first, &list), 0);
  // Zeroed memory makes a node whose drill pointer is null.
  auto* empty = static_cast<DRILLTOOLNODE_t*>(AllocZeroed(1, sizeof(DRILLTOOLNODE_t)));
  BsListAppend(empty, &list);
  EXPECT_EQ(DToolListGetMaxId(list), second->id);
  ScopedErrorRecorder recorder;
  EXPECT_EQ(DToolListFree(&list), 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(recorder.Codes(), std::vector<int32_t>{ERR_BAD_ARGUMENT});
  DRILLTOOL_t* none = nullptr;
  EXPECT_EQ(DToolFree(&none), ERR_BAD_ARGUMENT);
  EXPECT_EQ(DToolFree(nullptr), ERR_BAD_ARGUMENT);
}

}  // namespace
