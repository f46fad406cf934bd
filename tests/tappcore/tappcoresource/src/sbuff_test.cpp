/*
 * Exercises the s-buffer, a lattice of column and row rings holding crossing records, through its
 * C functions. The checks run from set-up, through record clean-up and drawing, to projections
 * that fill the rings from dropped tools, and on to boundary marking and queries on the finished
 * profiles. Projections drive callbacks in a fixed order: a classify function judges the edge
 * between two neighbouring nodes, an optional refine function may place its positions, and an add
 * function turns these into ring records. The helpers at the top own the C records and release
 * them, while logging callbacks copy what they are given so that it can be compared after the run.
 * A lattice has to be set up before its rings are read, and a new set-up empties them, which is
 * why many loops set up again in each turn.
 */
#include "sbuff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "alloc.h"
#include "dbgdraw.h"
#include "draw_recorder.h"
#include "dropsurface_fixture.h"
#include "error_recorder.h"
#include "gbuff.h"
#include "gbuff_fixture.h"
#include "mempool.h"
#include "mtoolquery.h"
#include "progress_monitor_fixture.h"
#include "proj.h"
#include "proj_fixture.h"
#include "sbuffscan2d.h"
#include "tpos.h"
#include "trace_fixture.h"
#include "tracenest.h"

// A lattice whose pool cannot be had must come back as a failed set-up, also
// under AddressSanitizer.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// With these two values the s-buffer tolerance becomes their mean, (0.01 + 0.03) / 2 = 0.02, and a
// tool on a flat part at height 1 rests at 1 + (0.03 - 0.01) / 2 = 1.01. Both results are checked
// below through the constants, so a change here carries over to them.
constexpr double kInside = 0.01;
constexpr double kOutside = 0.03;

// A zero-filled s-buffer record, as its callers allocate it, freed at the end.
class SBuffHolder {
 public:
  // The zero fill matters: a first set-up must find null pointers and zero counts, and the refusal
  // tests read pool and nx as null and 0 afterwards.
  SBuffHolder() : sbuff_(static_cast<SBUFF_t*>(AllocZeroed(1, sizeof(SBUFF_t)))) {}
  ~SBuffHolder() {
    if (sbuff_ != nullptr) {
      // SBuffFree takes the address of the pointer and refuses a null record with -2, hence the
      // test for null before it.
      EXPECT_EQ(SBuffFree(&sbuff_), 0);
    }
  }
  // A copy would hold the same record and free it a second time.
  SBuffHolder(const SBuffHolder&) = delete;
  SBuffHolder& operator=(const SBuffHolder&) = delete;
  SBUFF_t* get() const { return sbuff_; }
  SBUFF_t* operator->() const { return sbuff_; }
  SBUFF_t** address() { return &sbuff_; }

 private:
  SBUFF_t* sbuff_;
};

// A machining context by hand: the set-ups read only part, tool and tolerances.
struct HandContext {
  ProjPart part{{FlatTriangles(2, 5, 0)}};
  MillHolder tool;
  // Its part and tool pointers refer to the two members above, so it can be used only while this
  // HandContext lives. Tests that need a context lacking something copy this record and null one
  // pointer in the copy.
  MACHCTX_t context{};
  explicit HandContext(const MillSpec& spec = BallSpec(6), double inside = kInside, double outside = kOutside)
      : tool(spec) {
    context.insideTolerance = inside;
    context.outsideTolerance = outside;
    context.part = part.get();
    context.tool = tool.get();
  }
};

// A real context (offset strategy for a ball, collider for a wide shank).
class Context {
 public:
  // The tool holder is local and ends with this constructor, so whatever uses the context later
  // must manage without that holder. The part is a member instead and stays alive as long as the
  // context does.
  Context(const std::vector<Triangle>& triangles, const MillSpec& spec) : part_({triangles}) {
    MillHolder tool(spec);
    EXPECT_EQ(ProjMachCtxUpdate(nullptr, 0, kInside, kOutside, 0, tool.get(), part_.get(), &context_), 0);
  }
  // The body of a destructor runs before the members are destroyed, so the context is released
  // while part_ still exists.
  ~Context() { ProjMachCtxFree(&context_); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  MACHCTX_t* get() const { return context_; }

 private:
  ProjPart part_;
  MACHCTX_t* context_ = nullptr;
};

// The arguments give the plan corners first and the heights last, whereas BOX_t wants the whole
// lower corner and then the whole upper one. The default heights of -5 to 5 matter to the boundary
// tests, where a boundary end at z 6 has to lie above the box.
BOX_t Box(double minX, double minY, double maxX, double maxY, double minZ = -5, double maxZ = 5) {
  return {minX, minY, minZ, maxX, maxY, maxZ};
}

// Column i is the line x = minX + i * cellX, and its records run along y. Nothing checks the
// index: it must be below columnRings->count, and the entry is null after a set-up whose pool
// could not be made.
RING_t* ColumnRing(const SBUFF_t* sbuff, int32_t i) { return static_cast<RING_t*>(sbuff->columnRings->items[i]); }
RING_t* RowRing(const SBUFF_t* sbuff, int32_t j) { return static_cast<RING_t*>(sbuff->rowRings->items[j]); }

// The records are copied out, so the result stays valid when the ring is changed or cleared
// afterwards. An empty ring gives an empty vector.
std::vector<SBUFFCROSS_t> Records(const RING_t* ring) {
  std::vector<SBUFFCROSS_t> records;
  for (int32_t k = 0; k < RingCount(ring); ++k) records.push_back(*static_cast<SBUFFCROSS_t*>(RingGetAt(ring, k)));
  return records;
}

// The fields not set here stay zero: kind 0, mark 0, no boundary trace and no normal. Tests rely
// on this, since boundary marking shows as a change from kind 0, and pruning drops a record whose
// normal is still zero.
SBUFFCROSS_t Cross(const POINT3_t& position, int32_t ix = 0, int32_t iy = 0) {
  SBUFFCROSS_t record{};
  record.position = position;
  record.ix = ix;
  record.iy = iy;
  return record;
}

// The assertion makes a failed append return from this helper only, which is also why it has to be
// void; the calling test goes on.
void AppendRecords(RING_t* ring, const std::vector<SBUFFCROSS_t>& records) {
  for (const SBUFFCROSS_t& record : records) ASSERT_EQ(RingAppend(ring, &record), 0);
}

// The loops go up to nx and ny, not to the counts of the ring arrays, because those arrays can be
// longer than the lattice after a second, smaller set-up. Boundary rings are not counted.
int64_t TotalRecords(const SBUFF_t* sbuff) {
  int64_t total = 0;
  for (int32_t i = 0; i < sbuff->nx; ++i) total += RingCount(ColumnRing(sbuff, i));
  for (int32_t j = 0; j < sbuff->ny; ++j) total += RingCount(RowRing(sbuff, j));
  return total;
}

// ---- Set-up ----------------------------------------------------------------------

TEST(SBuffSetup, LaysTheLatticeAndItsPool) {
  struct Case {
    const char* name;
    BOX_t box;
    double cell;
    int32_t flags;
    int32_t nx, ny;
    uint64_t poolBytes;
  };
  // A count is the rounded number of cells plus one: 2.5 / 1 rounds to 2 and gives 3 columns, and
  // 4 / 0.5 = 8 gives 9. The pool takes 1368 x 1.1 = 1504.8 bytes per node, cut to a whole number:
  // 3 x 2 nodes make 9028.8, hence 9028, and 9 x 5 make 67716. Asking for boundary rings adds
  // nothing to the pool.
  const Case cases[] = {
      {"10 x 10, cell 1", Box(0, 0, 10, 10), 1, 0, 11, 11, 182080},  // 121 x 1368 x 1.1 = 182080.8
      {"2.5 wide: an exact half rounds down", Box(0, 0, 2.5, 1), 1, 0, 3, 2, 9028},
      {"boundary rings", Box(-2, -1, 2, 1), 0.5, SBUFF_SETUP_BOUNDARY_RINGS, 9, 5, 67716},
  };
  HandContext hand;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh holder for each case makes every set-up start from a zero-filled record; setting up
    // over an earlier lattice is tested separately below.
    SBuffHolder sbuff;
    ASSERT_EQ(SBuffSetup(c.flags, &hand.context, c.cell, &c.box, sbuff.get()), 0);
    EXPECT_EQ(sbuff->nx, c.nx);
    EXPECT_EQ(sbuff->ny, c.ny);
    EXPECT_EQ(sbuff->cellX, c.cell);
    EXPECT_EQ(sbuff->cellY, c.cell);
    EXPECT_EQ(sbuff->box.minX, c.box.minX);
    EXPECT_EQ(sbuff->box.maxZ, c.box.maxZ);
    EXPECT_DOUBLE_EQ(sbuff->tolerance, (kInside + kOutside) / 2);
    ASSERT_NE(sbuff->pool, nullptr);
    EXPECT_STREQ(MemPoolGetName(sbuff->pool), "SBUFF MemPool");
    // The block size and the total are the same number, so the pool holds exactly one block right
    // after the set-up, already reserved at its full size.
    EXPECT_EQ(sbuff->pool->blockSize, c.poolBytes);
    EXPECT_EQ(MemPoolGetTotalBytes(sbuff->pool), c.poolBytes);
    ASSERT_NE(sbuff->workStack, nullptr);
    // These three arrays are work space shared by later runs: they start empty with room for 500
    // elements and grow by 100.
    for (ARRAY_t* array : {sbuff->candidates, sbuff->tipSegments, sbuff->positions}) {
      ASSERT_NE(array, nullptr);
      EXPECT_EQ(array->capacity, 500);
      EXPECT_EQ(array->growBy, 100);
      EXPECT_EQ(array->count, 0);
    }
    // The sizes are plain numbers, not sizeof, so a change in the layout of an element fails here
    // instead of passing unnoticed. The 144 bytes belong to TOOLPOS_t, which the next test appends
    // to positions.
    EXPECT_EQ(sbuff->candidates->elementSize, 32);
    EXPECT_EQ(sbuff->tipSegments->elementSize, 328);
    EXPECT_EQ(sbuff->positions->elementSize, 144);
    const bool boundary = (c.flags & SBUFF_SETUP_BOUNDARY_RINGS) != 0;
    // Without the flag the two boundary arrays must stay null, since other functions take null to
    // mean that there are no boundary rings.
    EXPECT_EQ(sbuff->columnBoundaryRings != nullptr, boundary);
    EXPECT_EQ(sbuff->rowBoundaryRings != nullptr, boundary);
    // Pairs each ring array with the length it must have: nx for arrays of columns, ny for arrays
    // of rows. The boundary arrays follow the same rule.
    std::vector<std::pair<PTRARRAY_t*, int32_t>> arrays = {{sbuff->columnRings, c.nx}, {sbuff->rowRings, c.ny}};
    if (boundary) {
      arrays.push_back({sbuff->columnBoundaryRings, c.nx});
      arrays.push_back({sbuff->rowBoundaryRings, c.ny});
    }
    for (const auto& [rings, count] : arrays) {
      ASSERT_NE(rings, nullptr);
      ASSERT_EQ(rings->count, count);
      for (int32_t k = 0; k < count; ++k) {
        const auto* ring = static_cast<RING_t*>(rings->items[k]);
        ASSERT_NE(ring, nullptr);
        EXPECT_EQ(RingIsEmpty(ring), 1);
        EXPECT_EQ(ring->elementSize, 160);
        // The rings take their nodes from the lattice's one pool. Releasing that pool therefore
        // invalidates every ring at once, which is what the test of a failed pool further down
        // depends on.
        EXPECT_EQ(ring->pool, sbuff->pool);
      }
    }
  }
}

TEST(SBuffSetup, AgainStartsANewLatticeKeepingTheLargerRingArrays) {
  HandContext hand;
  SBuffHolder sbuff;
  // 19 cells by 9 give 20 columns and 10 rows; the second box of 9 by 4 gives 10 and 5, so the
  // second lattice needs half of each ring array.
  const BOX_t large = Box(0, 0, 19, 9);
  ASSERT_EQ(SBuffSetup(SBUFF_SETUP_BOUNDARY_RINGS, &hand.context, 1, &large, sbuff.get()), 0);
  ASSERT_EQ(sbuff->nx, 20);
  // A record and a tool position are left behind on purpose: the second set-up has to remove both
  // although it keeps the arrays.
  AppendRecords(ColumnRing(sbuff.get(), 3), {Cross({3, 1, 0})});
  ARRAY_t* positions = sbuff->positions;
  const TOOLPOS_t position{};
  ASSERT_EQ(ArrayAppend(&position, positions), 0);
  const BOX_t small = Box(0, 0, 9, 4);
  ASSERT_EQ(SBuffSetup(0, &hand.context, 1, &small, sbuff.get()), 0);
  EXPECT_EQ(sbuff->nx, 10);
  EXPECT_EQ(sbuff->ny, 5);
  EXPECT_EQ(sbuff->positions, positions);  // kept and emptied
  EXPECT_EQ(positions->count, 0);
  // The arrays keep their 20 and 10 entries while nx and ny are now 10 and 5. Code that walks the
  // lattice must therefore stop at nx and ny.
  ASSERT_EQ(sbuff->columnRings->count, 20);
  ASSERT_EQ(sbuff->rowRings->count, 10);
  // Asks the entries 10 to 19 as well, which the smaller lattice does not use: they too must be
  // readable, empty rings and not remains of the released pool.
  for (int32_t i = 0; i < 20; ++i) EXPECT_EQ(RingIsEmpty(ColumnRing(sbuff.get(), i)), 1) << i;
  // Boundary rings of the first lattice are not left pointing into its pool.
  EXPECT_EQ(sbuff->columnBoundaryRings, nullptr);
  EXPECT_EQ(sbuff->rowBoundaryRings, nullptr);
}

TEST(SBuffSetup, ByCutterWidthBoundsTheCellByTheChordWidth) {
  // Ball radius 3.13 at depth 0.01: chord 2 sqrt(0.0626 - 0.0001) = 0.5.
  HandContext hand(BallSpec(6.26), 0.01, 0.01);
  // The width comes from the tool itself and is checked against the hand calculation before it
  // serves as an expected cell, so a failure here tells a wrong chord from a wrong choice of cell.
  double width = 0;
  ASSERT_EQ(MToolGetBallWidthAtDepth(hand.context.tool, 0.01, &width), 0);
  ASSERT_NEAR(width, 0.5, 1e-12);
  struct Case {
    BOX_t box;
    double cell;
    double expectedCell;
    int32_t nx, ny;
  };
  // With a width of 0.5 the cell 2 is above it but not above 5 x 0.5 = 2.5, so the width is taken;
  // 3 is above 2.5 and becomes 3 / 5 = 0.6. The box of 50 has 50 / 0.4 = 125 cells, fewer than
  // 200, so the cell becomes 50 / 200 = 0.25. Counts here are cut and not rounded as in
  // SBuffSetup: 200.3 / 0.4 = 500.75 gives 500 + 1, where rounding would give 502.
  const Case cases[] = {
      // Counts truncated: 500.75 and 250.75 give 501 and 251.
      {Box(0, 0, 200.3, 100.3), 0.4, 0.4, 501, 251},  // within the width: kept
      {Box(0, 0, 200.3, 100.3), 2, width, 401, 201},  // above it: the width
      {Box(0, 0, 200.3, 100.3), 3, 0.6, 334, 168},    // above five widths: a fifth
      {Box(0, 0, 50, 20), 0.4, 0.25, 201, 81},        // fewer than 200 cells along 50
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell);
    SBuffHolder sbuff;
    ASSERT_EQ(SBuffSetupByCutterWidth(0, &hand.context, c.cell, &c.box, sbuff.get()), 0);
    EXPECT_DOUBLE_EQ(sbuff->cellX, c.expectedCell);
    EXPECT_EQ(sbuff->cellY, sbuff->cellX);
    EXPECT_EQ(sbuff->nx, c.nx);
    EXPECT_EQ(sbuff->ny, c.ny);
  }
}

TEST(SBuffSetup, RefusesMissingArgumentsAndCellsThatAreNotPositiveNumbers) {
  HandContext hand;
  // The copies lack exactly one thing each, so a refusal can be put down to that one missing
  // pointer.
  MACHCTX_t noPart = hand.context;
  noPart.part = nullptr;
  MACHCTX_t noTool = hand.context;
  noTool.tool = nullptr;
  const BOX_t box = Box(0, 0, 4, 4);
  struct Case {
    const char* name;
    MACHCTX_t* context;
    double cell;
    const BOX_t* box;
  };
  // NaN stands beside zero and negative cells because each comparison with it is false: a check
  // written as cell <= 0 would let it through, while one that demands cell > 0 refuses it.
  const Case cases[] = {
      {"no context", nullptr, 1, &box},      {"no part", &noPart, 1, &box},       {"no tool", &noTool, 1, &box},
      {"zero cell", &hand.context, 0, &box}, {"negative cell", &hand.context, -1, &box},
      {"NaN cell", &hand.context, std::nan(""), &box}, {"no box", &hand.context, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both set-up functions must refuse the same arguments with the same status.
    for (const bool byWidth : {false, true}) {
      SBuffHolder sbuff;
      ScopedErrorRecorder errors;
      const int32_t status = byWidth ? SBuffSetupByCutterWidth(0, c.context, c.cell, c.box, sbuff.get())
                                     : SBuffSetup(0, c.context, c.cell, c.box, sbuff.get());
      EXPECT_EQ(status, -2);
      EXPECT_FALSE(errors.Codes().empty());
      // The record came zero-filled, so a null pool and nx 0 show that the refusal happened before
      // anything was made or written.
      EXPECT_EQ(sbuff->pool, nullptr);
      EXPECT_EQ(sbuff->nx, 0);
    }
  }
  EXPECT_EQ(SBuffSetup(0, &hand.context, 1, &box, nullptr), -2);
  EXPECT_EQ(SBuffSetupByCutterWidth(0, &hand.context, 1, &box, nullptr), -2);
  // Freeing refuses a null address and also the address of a null pointer, both with -2. A second
  // free through a pointer that has been nulled is therefore reported as an error.
  EXPECT_EQ(SBuffFree(nullptr), -2);
  SBUFF_t* none = nullptr;
  EXPECT_EQ(SBuffFree(&none), -2);
}

TEST(SBuffSetup, APoolThatCannotBeMadeLeavesNoRingOfTheReleasedOne) {
  HandContext hand;
  SBuffHolder sbuff;
  const BOX_t box = Box(0, 0, 4, 4);
  // The boundary flag makes all four ring arrays exist, so that the null entries checked below
  // cover boundary rings too.
  ASSERT_EQ(SBuffSetup(SBUFF_SETUP_BOUNDARY_RINGS, &hand.context, 1, &box, sbuff.get()), 0);
  SBUFFCROSS_t record = Cross({1, 1, 0});
  record.mark = SBUFF_X_DELETE;
  // A record with a delete mark lies in a column and in a row. Had a ring of the released pool
  // survived, the reset further down would read this record and try to remove it.
  AppendRecords(ColumnRing(sbuff.get(), 1), {record});
  AppendRecords(RowRing(sbuff.get(), 1), {record});
  // Far more than the heap gives: 100001^2 nodes of 1504 bytes.
  const BOX_t huge = Box(0, 0, 100000, 100000);
  // The attempt asks for about 1.5e13 bytes. The sanitizer option set at the top of the file makes
  // such a request return null instead of ending the program, so the set-up can answer with -7.
  ScopedErrorRecorder errors;
  ASSERT_EQ(SBuffSetup(SBUFF_SETUP_BOUNDARY_RINGS, &hand.context, 1, &huge, sbuff.get()), -7);
  EXPECT_EQ(sbuff->pool, nullptr);
  // The arrays themselves stay and their entries are null: the rings lay in the released pool, so
  // keeping the old pointers would leave them dangling.
  for (PTRARRAY_t* rings :
       {sbuff->columnRings, sbuff->rowRings, sbuff->columnBoundaryRings, sbuff->rowBoundaryRings}) {
    ASSERT_NE(rings, nullptr);
    for (int32_t k = 0; k < rings->count; ++k) EXPECT_EQ(rings->items[k], nullptr) << k;
  }
  // Every ring loop skips the null entries (AddressSanitizer would see a
  // read of the released pool).
  EXPECT_EQ(SBuffResetMarks(sbuff.get()), 0);
  EXPECT_EQ(SBuffClearMarks(sbuff.get()), 0);
  EXPECT_EQ(SBuffPruneCrossings(sbuff.get()), 0);
  EXPECT_EQ(SBuffWalkRings(sbuff.get()), 0);
  EXPECT_EQ(SBuffMeasureRings(sbuff.get()), 0);
  EXPECT_EQ(SBuffDebugDrawCrossings(sbuff.get()), 0);
  // And the record can be set up again.
  ASSERT_EQ(SBuffSetup(0, &hand.context, 1, &box, sbuff.get()), 0);
  // The null entries have been replaced by new rings, and the record appended before the failure
  // has not come back.
  EXPECT_EQ(RingIsEmpty(ColumnRing(sbuff.get(), 1)), 1);
}

// The function multiplies the caller's step in place by a factor picked from bands of the longer
// plan side. With metric 1 the side is divided by 25.4 first.
TEST(SBuffScaleStepBySize, FactorFromTheLongerSide) {
  struct Case {
    int32_t metric;
    double side;
    double factor;
  };
  // The metric rows repeat plain ones: 38.1 / 25.4 = 1.5 gives 1.2 like the side 1.5, 381 / 25.4 =
  // 15 gives 2.2 and 3810 / 25.4 = 150 gives 4.0. Band limits do not all fall on the same side:
  // 1.0 shares the factor 1.2 with 1.5, while 10 shares 2.0 with 9.5, and 20 shares 2.2 with 15.
  const Case cases[] = {
      {0, 0.05, 0.1}, {0, 0.15, 0.2}, {0, 0.3, 0.3},  // 0.3 lies below its band's limit 0.30000000000000004
      {0, 0.8, 0.9},  {0, 0.85, 0.9}, {0, 0.95, 1.0}, {0, 1.0, 1.2},   {0, 1.5, 1.2},  {0, 2.5, 1.3},
      {0, 8.5, 1.9},  {0, 9.5, 2.0},  {0, 10, 2.0},   {0, 15, 2.2},    {0, 20, 2.2},   {0, 20.5, 2.4},
      {0, 100, 3.8},  {0, 150, 4.0},  {1, 1.27, 0.1}, {1, 13.97, 0.6}, {1, 38.1, 1.2}, {1, 241.3, 2.0},
      {1, 381, 2.2},  {1, 3810, 4.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "metric " << c.metric << " side " << c.side);
    // The longer side counts, whichever axis it lies on.
    for (const BOX_t& box : {Box(0, 0, c.side, c.side / 2), Box(0, 0, c.side / 3, c.side)}) {
      // Starting at 2 and not at 1 shows that the factor multiplies the step and does not replace
      // it: a factor of 0.9 must give 1.8.
      double step = 2;
      SBuffScaleStepBySize(c.metric, &box, &step);
      EXPECT_NEAR(step, 2 * c.factor, 1e-12);
    }
  }
  double step = 2;
  // NaN lies in no band, so the step has to stay as it was.
  const BOX_t notANumber = Box(0, 0, std::nan(""), std::nan(""));
  SBuffScaleStepBySize(0, &notANumber, &step);
  EXPECT_EQ(step, 2);
  // There is no status to look at for a null box or a null step; the calls just have to return.
  SBuffScaleStepBySize(0, nullptr, &step);
  SBuffScaleStepBySize(0, &notANumber, nullptr);
}

TEST(SBuffSegmentInOneCell, LatticeLinesWithinAMicronCountAsCrossed) {
  SBUFF_t sbuff{};
  // The box starts at y 10 with cellY 0.5, so the lattice lines lie at x = 0, 1, 2 and y = 10,
  // 10.5, 11. An implementation that forgot the box's corner or mixed up the two cell sizes would
  // give other answers below.
  sbuff.box = Box(0, 10, 5, 15);
  sbuff.cellX = 1;
  sbuff.cellY = 0.5;
  struct Case {
    POINT3_t a, b;
    int32_t inOneCell;
  };
  // Reaching a line counts as crossing it: 1.0 does, and so does 0.9999995, which is 5e-7 short of
  // x = 1. The step from y 10.1 to 10.6 crosses 10.5, but 10.1 to 10.4 does not. Heights play no
  // part, as the last pair with z 0 and 7 shows, and two equal points lie in one cell.
  const Case cases[] = {
      {{0.2, 10.1, 0}, {0.8, 10.1, 0}, 1},       {{0.2, 10.1, 0}, {1.0, 10.1, 0}, 0},
      {{0.2, 10.1, 0}, {0.9999995, 10.1, 0}, 0}, {{0.3, 10.1, 0}, {0.3, 10.1, 0}, 1},
      {{0.3, 10.1, 0}, {0.3, 10.4, 0}, 1},       {{0.3, 10.1, 0}, {0.3, 10.6, 0}, 0},
      {{0.3, 10.1, 0}, {0.7, 10.4999995, 0}, 0}, {{0.5, 10.2, 0}, {0.5, 10.3, 7}, 1},
  };
  for (const Case& c : cases) {
    // Only the query points are filled in, so the answer must not depend on tip, contact or flags.
    TOOLPOS_t a{}, b{};
    a.query = c.a;
    b.query = c.b;
    EXPECT_EQ(SBuffSegmentInOneCell(&sbuff, &a, &b), c.inOneCell) << c.a.x << " " << c.b.x << " " << c.b.y;
    // The filter form gets the two ends exchanged and must still agree, so the answer does not
    // depend on the direction of the segment.
    EXPECT_EQ(SBuffSegmentInOneCellFilter(&sbuff, &b, &a), c.inOneCell);
  }
  TOOLPOS_t a{};
  EXPECT_EQ(SBuffSegmentInOneCell(nullptr, &a, &a), 0);
}

// ---- Clean-up of hand-made rings ----------------------------------------------------

class SBuffRings : public testing::Test {
 protected:
  // A lattice of 5 x 5 nodes made anew for each test. A fatal failure here makes googletest skip
  // the test body, so the bodies need not check the rings again.
  void SetUp() override {
    const BOX_t box = Box(0, 0, 4, 4);
    ASSERT_EQ(SBuffSetup(0, &hand_.context, 1, &box, sbuff_.get()), 0);
  }
  HandContext hand_;
  SBuffHolder sbuff_;
};

TEST_F(SBuffRings, ResetRemovesOnlyExactDeleteMarksAndClearRemovesNothing) {
  TRACE_t* trace = RowRing(sbuff_.get(), 0);  // any pointer stands for a boundary trace
  struct Case {
    int32_t mark;
    bool keptByReset;
  };
  // The delete mark is compared as a whole: a record with another mark survives a reset, and that
  // mark is then set to 0.
  const Case cases[] = {{SBUFF_X_DELETE, false}, {SBUFF_MARK_TUBE_CROSSING, true}, {SBUFF_MARK_ON_TUBE, true}, {0, true}};
  std::vector<SBUFFCROSS_t> records;
  for (const Case& c : cases) {
    // The y of each record is its index in the table, so the list of surviving y values names the
    // surviving cases.
    SBUFFCROSS_t record = Cross({1, static_cast<double>(records.size()), 0});
    record.kind = SBUFF_X_64;
    record.mark = c.mark;
    record.boundaryTrace = trace;
    record.boundaryNode = trace->spare;
    records.push_back(record);
  }
  for (const bool reset : {true, false}) {
    SCOPED_TRACE(reset ? "reset" : "clear");
    RING_t* column = ColumnRing(sbuff_.get(), reset ? 1 : 2);
    RING_t* row = RowRing(sbuff_.get(), reset ? 1 : 2);
    AppendRecords(column, records);
    AppendRecords(row, records);
    ASSERT_EQ(reset ? SBuffResetMarks(sbuff_.get()) : SBuffClearMarks(sbuff_.get()), 0);
    for (RING_t* ring : {column, row}) {
      std::vector<double> kept;
      for (const SBUFFCROSS_t& record : Records(ring)) {
        kept.push_back(record.position.y);
        // For the survivors both functions wipe the mark and the two boundary references but leave
        // the kind. The kind is thus the one trace of boundary marking that outlasts them.
        EXPECT_EQ(record.mark, 0);
        EXPECT_EQ(record.boundaryTrace, nullptr);
        EXPECT_EQ(record.boundaryNode, nullptr);
        EXPECT_EQ(record.kind, SBUFF_X_64);
      }
      // Record 0 carries the exact delete mark: it goes in a reset and stays, unmarked, in a
      // clear.
      EXPECT_EQ(kept, reset ? std::vector<double>({1, 2, 3}) : std::vector<double>({0, 1, 2, 3}));
    }
    ASSERT_EQ(SBuffClearMarks(sbuff_.get()), 0);
  }
  EXPECT_EQ(SBuffResetMarks(nullptr), -2);
  EXPECT_EQ(SBuffClearMarks(nullptr), -2);
}

TEST_F(SBuffRings, PruneDropsRecordsWithoutUnitNormalButCountsTheirHeights) {
  // Without records the height range comes out inverted, minZ = DBL_MAX and maxZ = -DBL_MAX,
  // because it starts that way and is only narrowed by records. A caller must expect minZ > maxZ
  // on an empty lattice.
  EXPECT_EQ(SBuffPruneCrossings(sbuff_.get()), 0);
  EXPECT_EQ(sbuff_->box.minZ, DBL_MAX);
  EXPECT_EQ(sbuff_->box.maxZ, -DBL_MAX);
  struct Case {
    double z;
    POINT3_t normal;
    bool kept;
  };
  // The normal {0.5, 0, 0.5} has length 0.707 and is dropped although its components add up to 1,
  // so the true length counts. A length of 0.99 is near enough to 1 to be kept.
  const Case cases[] = {
      {1.5, {0, 0, 1}, true}, {-3, {0, 0, 0}, false}, {7, {0.5, 0, 0.5}, false}, {2, {0.6, 0, 0.8}, true},
      {0.5, {0, 0.99, 0}, true},
  };
  std::vector<SBUFFCROSS_t> records;
  for (const Case& c : cases) {
    SBUFFCROSS_t record = Cross({1, 1, c.z});
    record.normal = c.normal;
    records.push_back(record);
  }
  AppendRecords(ColumnRing(sbuff_.get(), 4), records);
  // This ring holds nothing but a record without normal, so pruning must leave it empty and not
  // stumble over removing its last record.
  AppendRecords(RowRing(sbuff_.get(), 0), {records[1]});
  ASSERT_EQ(SBuffPruneCrossings(sbuff_.get()), 0);
  std::vector<double> kept;
  for (const SBUFFCROSS_t& record : Records(ColumnRing(sbuff_.get(), 4))) kept.push_back(record.position.z);
  EXPECT_EQ(kept, std::vector<double>({1.5, 2, 0.5}));
  EXPECT_EQ(RingIsEmpty(RowRing(sbuff_.get(), 0)), 1);
  // The heights -3 and 7 both belong to dropped records: the range is taken over the records
  // before they are removed.
  EXPECT_EQ(sbuff_->box.minZ, -3);
  EXPECT_EQ(sbuff_->box.maxZ, 7);
  EXPECT_EQ(SBuffPruneCrossings(nullptr), -2);
  EXPECT_EQ(SBuffWalkRings(sbuff_.get()), 0);
  EXPECT_EQ(SBuffWalkRings(nullptr), -2);
}

TEST_F(SBuffRings, DebugDrawingsGoThroughTheHook) {
  ScopedRecordingSink sink;
  SBuffDebugDrawCell(5, sbuff_.get(), 1, 2);
  // Cell (1, 2) spans x 1 to 2 and y 2 to 3. Its outline is drawn at z 0 as four separate lines,
  // starting at the lower left corner and going round so that each line begins where the last one
  // ended.
  const std::vector<DrawRecord> cell = {
      {"Line", 5, {{1, 2, 0}, {2, 2, 0}}},
      {"Line", 5, {{2, 2, 0}, {2, 3, 0}}},
      {"Line", 5, {{2, 3, 0}, {1, 3, 0}}},
      {"Line", 5, {{1, 3, 0}, {1, 2, 0}}},
  };
  EXPECT_EQ(sink.Records(), cell);
  sink.Records().clear();
  SBuffDebugDrawCellPlain(sbuff_.get(), 1, 2);
  ASSERT_EQ(sink.Records().size(), 4u);
  EXPECT_EQ(sink.Records()[0].color, kDrawNoColor);
  sink.Records().clear();
  // Two records of different kinds in one ring: drawing the boundary points must pick the one of
  // kind SBUFF_X_64 and pass over the other.
  SBUFFCROSS_t boundary = Cross({1, 1, 1});
  boundary.kind = SBUFF_X_64;
  SBUFFCROSS_t other = Cross({2, 2, 2});
  other.kind = SBUFF_X_256;
  AppendRecords(ColumnRing(sbuff_.get(), 1), {boundary, other});
  ASSERT_EQ(SBuffDebugDrawBoundaryPoints(sbuff_.get()), 0);
  EXPECT_EQ(sink.Records(), std::vector<DrawRecord>({{"Point", 3, {{1, 1, 1}}}}));
  sink.Records().clear();
  ASSERT_EQ(SBuffDebugDrawCrossings(sbuff_.get()), 0);
  const std::vector<DrawRecord> drawn = sink.Records();
  sink.Records().clear();
  // A ring can be drawn as a trace, so drawing the one filled ring directly gives the expected
  // output. Equality also shows that the 9 empty rings contributed nothing.
  DbgDrawTrace(7, ColumnRing(sbuff_.get(), 1));  // the only ring with records
  EXPECT_EQ(drawn, sink.Records());
  EXPECT_FALSE(drawn.empty());
  EXPECT_EQ(SBuffDebugDrawBoundaryCrossings(sbuff_.get()), 0);  // no boundary rings: nothing
  EXPECT_EQ(SBuffDebugDrawCrossings(nullptr), -2);
}

TEST(SBuffDebugDraw, BoundaryCrossingsInTheColourOfTheirKind) {
  HandContext hand;
  SBuffHolder sbuff;
  const BOX_t box = Box(0, 0, 2, 2);
  ASSERT_EQ(SBuffSetup(SBUFF_SETUP_BOUNDARY_RINGS, &hand.context, 1, &box, sbuff.get()), 0);
  // Kind and expected colour. Kind 16 has no colour of its own, and -1 stands for a point that
  // must not be drawn at all.
  const std::vector<std::pair<int32_t, int32_t>> kinds = {{32, 7}, {64, 4}, {128, 6}, {256, 2}, {512, 3}, {16, -1}};
  std::vector<DrawRecord> expected;
  for (const auto& [kind, color] : kinds) {
    // The kind also serves as x, so a point drawn in the colour of another kind shows up in the
    // comparison.
    SBUFFCROSS_t record = Cross({static_cast<double>(kind), 0, 0});
    record.kind = kind;
    AppendRecords(static_cast<RING_t*>(sbuff->rowBoundaryRings->items[1]), {record});
    if (color >= 0) expected.push_back({"Point", color, {record.position}});
  }
  ScopedRecordingSink sink;
  ASSERT_EQ(SBuffDebugDrawBoundaryCrossings(sbuff.get()), 0);
  EXPECT_EQ(sink.Records(), expected);
}

// ---- Grid projection ----------------------------------------------------------------

enum class Variant { Grid, Unfiltered, InRegions };

// Records every add call; answers with failAt's code at that call.
struct AddLog {
  // One call of the add function: the lower node of the edge, its direction and a copy of the
  // positions handed over.
  struct Call {
    int32_t ix, iy;
    bool column;  // the positions run along y
    std::vector<TOOLPOS_t> positions;
  };
  std::vector<Call> calls;
  // Counted from 1, so the default 0 matches no call and no failure is produced.
  int32_t failAt = 0;
  int32_t failCode = -7;
};

// An add function that leaves exactly one record per edge, at the first position's tip. The
// positions are copied, since the array belongs to the running projection and its contents need
// not outlast the call.
int32_t LogAdd(int32_t ix, int32_t iy, ARRAY_t* positions, void* object, RING_t* ring) {
  auto* log = static_cast<AddLog*>(object);
  const auto* first = static_cast<const TOOLPOS_t*>(positions->data);
  AddLog::Call call{ix, iy, false, std::vector<TOOLPOS_t>(first, first + positions->count)};
  // On a column edge all positions share their x bit for bit, so comparing the first with the last
  // gives the direction. One position alone gives no direction and counts as a row.
  if (positions->count > 1) call.column = first[0].query.x == first[positions->count - 1].query.x;
  // The call is logged before a failure is answered, so a failure at call 3 leaves three logged
  // calls but only two records.
  log->calls.push_back(call);
  if (log->failAt == static_cast<int32_t>(log->calls.size())) return log->failCode;
  SBUFFCROSS_t record = Cross(first[0].tip, ix, iy);
  // Any kind but 0 would do: it tells a record made here from a pending one, which has kind 0.
  record.kind = SBUFF_X_32;
  return RingAppend(ring, &record);
}

int32_t AlwaysChanged(const TOOLPOS_t*, const TOOLPOS_t*, void*) { return 1; }
int32_t NeverChanged(const TOOLPOS_t*, const TOOLPOS_t*, void*) { return 0; }
// Changes only across rows (the nodes differ in y).
int32_t ColumnChanges(const TOOLPOS_t* a, const TOOLPOS_t* b, void*) { return a->query.y != b->query.y ? 1 : 0; }

struct NodeLog {
  std::vector<TOOLPOS_t> nodes;
};
// Nodes shared by several edges are logged once per edge, so the list holds repeats. Answering 1
// sends each edge on to the add function.
int32_t LogNodes(const TOOLPOS_t* a, const TOOLPOS_t* b, void* object) {
  auto* log = static_cast<NodeLog*>(object);
  log->nodes.push_back(*a);
  log->nodes.push_back(*b);
  return 1;
}

// Gives the three projections one signature, so that the tests can loop over them. The region
// matters only to InRegions; for the other two it may be null.
int32_t Project(Variant variant, CProgressMonitor* progress, MACHCTX_t* context, SBUFF_t* sbuff,
                const TRACENEST_t* region, SBuffClassifyFn classify, void* classifyObject, AddLog* log) {
  switch (variant) {
    case Variant::Grid: return SBuffProjectGrid(progress, context, sbuff, classify, classifyObject, LogAdd, log);
    case Variant::Unfiltered:
      return SBuffProjectGridUnfiltered(progress, context, sbuff, classify, classifyObject, LogAdd, log);
    case Variant::InRegions:
      return SBuffProjectGridInRegions(progress, context, sbuff, region, classify, classifyObject, LogAdd, log);
  }
  return -1;
}

const char* Name(Variant variant) {
  return variant == Variant::Grid ? "grid" : variant == Variant::Unfiltered ? "unfiltered" : "in regions";
}

// A region node owning its boundary.
struct Region {
  TRACENEST_t* root = nullptr;
  explicit Region(const std::vector<POINT3_t>& boundary) {
    EXPECT_EQ(TraceNestCreate(TraceFromPoints(boundary), &root), 0);
  }
  ~Region() { (void)TraceNestListFree(&root); }  // frees the node and its trace
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;
};

// The edges inside the region's spans and the rows it touches, from the scanner.
struct RegionEdges {
  std::set<std::tuple<int32_t, int32_t, bool>> edges;
};
// Works out, with the scanner, the edges that a projection limited to a region has to visit, as a
// set to compare with the logged calls.
RegionEdges EdgesOfRegion(const TRACENEST_t* region, const SBUFF_t* sbuff) {
  RegionEdges result;
  SBUFFSCAN_t* scan = nullptr;
  EXPECT_EQ(SBuffScanCreate(&scan), 0);
  // With last below first the loop runs zero times, so a region that touches no row gives an empty
  // set.
  int32_t first = 0, last = -1;
  EXPECT_EQ(SBuffScanRowsOfRegion(region, sbuff, scan, &first, &last), 0);
  for (int32_t j = first; j <= last; ++j) {
    // The row has to be made active before its spans are read one after another; the reading ends
    // when the answer is no longer 1.
    EXPECT_EQ(SBuffScanRowActive(j, sbuff, scan), 0);
    int32_t from = 0, to = 0;
    while (SBuffScanNextRowSpan(scan, &from, &to) == 1) {
      // A span from node 2 to node 5 holds the edges 2, 3 and 4: the node at the end of a span
      // starts no edge within it.
      for (int32_t i = from; i < to; ++i) result.edges.insert({i, j, false});
    }
    if (j > first) {
      // Between two touched rows the column edges are taken over the whole width of the lattice,
      // not only inside the spans. A region thus limits row edges by span but column edges by row
      // alone.
      for (int32_t i = 0; i < sbuff->nx; ++i) result.edges.insert({i, j - 1, true});
    }
  }
  SBuffScanFree(&scan);
  return result;
}

class SBuffGrid : public testing::Test {
 protected:
  // A flat part at height 1 over [-10, 10]^2 and a 9 x 9 lattice over [-4, 4]^2.
  void SetUp() override {
    // These tests need the ball to run on the offset strategy, so a context without an offset grid
    // ends them before they start.
    ASSERT_NE(context_.get(), nullptr);
    ASSERT_NE(context_.get()->offsetGrid, nullptr);
    ASSERT_EQ(SBuffSetup(0, context_.get(), 1, &box_, sbuff_.get()), 0);
  }
  Context context_{FlatTriangles(4, 10, 1), BallSpec(6)};
  BOX_t box_ = Box(-4, -4, 4, 4);
  SBuffHolder sbuff_;
  Region region_{{{-2.6, -1.7, 0}, {3.2, -1.7, 0}, {3.2, 2.6, 0}, {-2.6, 2.6, 0}}};
};

TEST_F(SBuffGrid, AChangeEverywhereGivesOneAddPerEdgeAndSortedRings) {
  for (const Variant variant : {Variant::Grid, Variant::Unfiltered, Variant::InRegions}) {
    SCOPED_TRACE(Name(variant));
    // Empties the rings between the variants; records of the previous one would otherwise spoil
    // the order and the totals checked below.
    ASSERT_EQ(SBuffSetup(0, context_.get(), 1, &box_, sbuff_.get()), 0);
    const SBUFF_t* s = sbuff_.get();
    AddLog log;
    ASSERT_EQ(Project(variant, nullptr, context_.get(), sbuff_.get(), region_.root, AlwaysChanged, nullptr, &log), 0);
    std::set<std::tuple<int32_t, int32_t, bool>> expected;
    if (variant == Variant::InRegions) {
      expected = EdgesOfRegion(region_.root, s).edges;
      ASSERT_FALSE(expected.empty());
    } else {
      // The loops fill both directions at once, exchanging the indices for columns: 9 x 8 row
      // edges and as many column edges make 144.
      for (int32_t j = 0; j < 9; ++j) {
        for (int32_t i = 0; i < 8; ++i) {
          expected.insert({i, j, false});
          expected.insert({j, i, true});
        }
      }
    }
    std::set<std::tuple<int32_t, int32_t, bool>> seen;
    for (const AddLog::Call& call : log.calls) {
      // Inserting fails on a repeat, so this catches an edge that is added twice, while the
      // comparison of the sets below catches one left out.
      EXPECT_TRUE(seen.insert({call.ix, call.iy, call.column}).second) << call.ix << " " << call.iy;
      // The positions run from node (ix, iy) to its neighbour, on the part.
      ASSERT_GE(call.positions.size(), 2u);
      // The nodes lie at -4 + index, since the box starts at -4 and the cell is 1. The order
      // matters: positions must run from the lower node to the upper one, because the add function
      // is told only the lower node's indices.
      const POINT3_t node{-4.0 + call.ix, -4.0 + call.iy, 0};
      const POINT3_t neighbour{node.x + (call.column ? 0 : 1), node.y + (call.column ? 1 : 0), 0};
      ExpectPointNear(call.positions.front().query, node, 1e-9, "first");
      ExpectPointNear(call.positions.back().query, neighbour, 1e-9, "last");
      for (const TOOLPOS_t& position : call.positions) {
        EXPECT_NE(position.flags & TPOS_FOUND, 0);
        EXPECT_NEAR(position.tip.z, 1 + (kOutside - kInside) / 2, 1e-9);
      }
    }
    EXPECT_EQ(seen, expected);
    // Row rings in ascending ix, column rings in ascending iy, nothing pending.
    for (int32_t k = 0; k < 9; ++k) {
      for (const bool column : {false, true}) {
        std::vector<int32_t> order, sorted;
        for (const SBUFFCROSS_t& record : Records(column ? ColumnRing(s, k) : RowRing(s, k))) {
          // A pending record marks an edge as changed until its turn comes to be refined. One that
          // remains after the run would mean an edge was forgotten.
          EXPECT_EQ(record.kind, SBUFF_X_32);  // a pending record has kind 0
          EXPECT_EQ(column ? record.ix : record.iy, k);
          order.push_back(column ? record.iy : record.ix);
        }
        sorted = order;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(order, sorted) << (column ? "column " : "row ") << k;
      }
    }
    // LogAdd appends one record per call, so the total must equal the number of edges; boundary or
    // pending records would raise it.
    EXPECT_EQ(TotalRecords(s), static_cast<int64_t>(expected.size()));
    // The node of a pending record takes a record made of its edge, so the
    // pool carves no node that stays spare for good.
    for (int32_t k = 0; k < 9; ++k) EXPECT_LE(BsListCount(ColumnRing(s, k)->spare), 1) << "column " << k;
  }
}

TEST_F(SBuffGrid, NoChangeAddsNothing) {
  // A record already in a ring must survive projections that find no change, and the total stays
  // at 1 through all three variants because no set-up happens in between.
  AppendRecords(RowRing(sbuff_.get(), 2), {Cross({0, -2, 1}, 4, 2)});
  for (const Variant variant : {Variant::Grid, Variant::Unfiltered, Variant::InRegions}) {
    SCOPED_TRACE(Name(variant));
    AddLog log;
    ASSERT_EQ(Project(variant, nullptr, context_.get(), sbuff_.get(), region_.root, NeverChanged, nullptr, &log), 0);
    EXPECT_TRUE(log.calls.empty());
    EXPECT_EQ(TotalRecords(sbuff_.get()), 1);
  }
}

TEST_F(SBuffGrid, AnAddErrorStopsTheProjectionAndKeepsWhatWasAdded) {
  // With AlwaysChanged the failing third call falls in the row pass. ColumnChanges reports no row
  // edge, so there the first calls come from the column pass, and both passes are seen to stop.
  struct Case {
    Variant variant;
    SBuffClassifyFn classify;
    bool columns;  // the failing call lies in the column pass
  };
  const Case cases[] = {
      {Variant::Grid, AlwaysChanged, false},     {Variant::Unfiltered, AlwaysChanged, false},
      {Variant::InRegions, AlwaysChanged, false}, {Variant::Grid, ColumnChanges, true},
      {Variant::Unfiltered, ColumnChanges, true}, {Variant::InRegions, ColumnChanges, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << Name(c.variant) << (c.columns ? " columns" : " rows"));
    ASSERT_EQ(SBuffSetup(0, context_.get(), 1, &box_, sbuff_.get()), 0);
    AddLog log;
    log.failAt = 3;
    ScopedErrorRecorder errors;
    // The code returned by the add function comes back unchanged from the projection, and no
    // further call follows the failing one.
    ASSERT_EQ(Project(c.variant, nullptr, context_.get(), sbuff_.get(), region_.root, c.classify, nullptr, &log), -7);
    ASSERT_EQ(log.calls.size(), 3u);
    // The records of the first two calls stay in their lines' rings.
    for (size_t k = 0; k < 2; ++k) {
      const AddLog::Call& call = log.calls[k];
      EXPECT_EQ(call.column, c.columns);
      bool found = false;
      RING_t* ring = call.column ? ColumnRing(sbuff_.get(), call.ix) : RowRing(sbuff_.get(), call.iy);
      for (const SBUFFCROSS_t& record : Records(ring)) {
        // Kind and indices must all match: a record still pending from the broken run has kind 0
        // and must not be mistaken for an added one.
        found = found || (record.kind == SBUFF_X_32 && record.ix == call.ix && record.iy == call.iy);
      }
      EXPECT_TRUE(found) << k;
    }
    EXPECT_FALSE(errors.Codes().empty());
  }
}

TEST_F(SBuffGrid, ACancelStopsWithMinus20) {
  for (const Variant variant : {Variant::Grid, Variant::Unfiltered, Variant::InRegions}) {
    // Cancelling at the first, second and twelfth question stops a run at its very start, just
    // after it and well on the way; each must end with the same -20.
    for (const int32_t cancelFrom : {1, 2, 12}) {
      SCOPED_TRACE(testing::Message() << Name(variant) << " at query " << cancelFrom);
      ASSERT_EQ(SBuffSetup(0, context_.get(), 1, &box_, sbuff_.get()), 0);
      FakeProgressMonitor progress(cancelFrom);
      AddLog log;
      ScopedErrorRecorder errors;
      EXPECT_EQ(Project(variant, &progress, context_.get(), sbuff_.get(), region_.root, AlwaysChanged, nullptr, &log),
                -20);
    }
  }
}

TEST_F(SBuffGrid, RefusesMissingArguments) {
  ScopedErrorRecorder errors;
  AddLog log;
  for (const Variant variant : {Variant::Grid, Variant::Unfiltered, Variant::InRegions}) {
    EXPECT_EQ(Project(variant, nullptr, nullptr, sbuff_.get(), region_.root, AlwaysChanged, nullptr, &log), -2);
    EXPECT_EQ(Project(variant, nullptr, context_.get(), nullptr, region_.root, AlwaysChanged, nullptr, &log), -2);
    EXPECT_EQ(Project(variant, nullptr, context_.get(), sbuff_.get(), region_.root, nullptr, nullptr, &log), -2);
  }
  // The refusal has to come before any edge is worked on, so the add function must not have been
  // called at all.
  EXPECT_TRUE(log.calls.empty());
}

TEST(SBuffGridEdges, NodesOffThePartAndBeyondTheBox) {
  // A flat part over [-2, 2]^2; the lattice's last column (x = 2) lies
  // beyond the box's maxX 1.2.
  Context context(FlatTriangles(2, 2, 1), BallSpec(6));
  const BOX_t box = Box(-8, -8, 1.2, 8);
  for (const Variant variant : {Variant::Grid, Variant::Unfiltered}) {
    SCOPED_TRACE(Name(variant));
    SBuffHolder sbuff;
    ASSERT_EQ(SBuffSetup(0, context.get(), 2, &box, sbuff.get()), 0);
    // The box is 9.2 wide, and 9.2 / 2 = 4.6 rounds up to 5 cells: the nodes lie at x = -8, -6,
    // -4, -2, 0 and 2, the last of them 0.8 beyond the box.
    ASSERT_EQ(sbuff->nx, 6);  // MathRound(4.6) + 1
    NodeLog nodes;
    AddLog log;
    ASSERT_EQ(Project(variant, nullptr, context.get(), sbuff.get(), nullptr, LogNodes, &nodes, &log), 0);
    bool cornerSeen = false;
    for (const TOOLPOS_t& node : nodes.nodes) {
      EXPECT_LE(node.query.x, 1.2 + 1e-6);  // the last column is never positioned
      if (node.query.x == -8 && node.query.y == -8) {
        cornerSeen = true;
        EXPECT_EQ(node.flags & TPOS_FOUND, 0);
        // Without contact a node keeps its query's x and y and gets height 0. The classify
        // function is thus handed a defined tip and has to look at the flag to tell it from a real
        // contact at 0.
        ExpectPointNear(node.tip, {-8, -8, 0}, 0, "tip without contact");
      }
    }
    EXPECT_TRUE(cornerSeen);
    EXPECT_EQ(RingIsEmpty(ColumnRing(sbuff.get(), 5)), 1);
    // Column edges off the part: SBuffProjectGrid takes the row pass's
    // heights (0 without contact) at both ends; the unfiltered pass keeps
    // the drop's own.
    bool columnSeen = false;
    for (const AddLog::Call& call : log.calls) {
      // Column 0 lies at x = -8, well off the part, so both ends of its edges lack contact and the
      // height they carry shows where it came from.
      if (!call.column || call.ix != 0) continue;
      columnSeen = true;
      const double expected = variant == Variant::Grid ? 0 : TPOS_NOTHING_Z;
      EXPECT_EQ(call.positions.front().tip.z, expected);
      EXPECT_EQ(call.positions.back().tip.z, expected);
    }
    EXPECT_TRUE(columnSeen);
  }
}

// Each position, given line by line, lies where the projector's own
// gathering along its whole grid line (a row, else a column) puts the tool,
// bit for bit (tipOnly: a drop without the contact normal); counts those on
// the part.
void ExpectProjectorsOwnDropsAlongLines(MACHCTX_t* context, const SBUFF_t* s, const std::vector<TOOLPOS_t>& positions,
                                        bool rows, bool tipOnly, int32_t* onPart) {
  PROJECTOR_t* made = nullptr;
  ASSERT_EQ(ProjectorCreate(context, nullptr, nullptr, nullptr, nullptr, nullptr, &made), 0);
  ProjectorPtr projector(made);
  // No coordinate equals this value, so the first position always opens a line.
  double line = HUGE_VAL;
  *onPart = 0;
  for (const TOOLPOS_t& position : positions) {
    const double at = rows ? position.query.y : position.query.x;
    // The coordinates are compared exactly, and a new line means gathering the candidates again.
    // Positions should come grouped by line; ungrouped ones give the same result but gather over
    // and over.
    if (at != line) {
      line = at;
      // A row's segment goes one cell past its last node, to minX + nx * cellX, and a column's
      // ends at maxY. For the dome box, 30 columns of 0.5 from -7.3 reach 7.7 while the last node
      // lies at 7.2.
      POINT3_t start = rows ? POINT3_t{s->box.minX, at, 0} : POINT3_t{at, s->box.minY, 0};
      POINT3_t end = rows ? POINT3_t{s->box.minX + s->nx * s->cellX, at, 0} : POINT3_t{at, s->box.maxY, 0};
      ASSERT_EQ(ProjectorSetSegment(&start, &end, projector.get()), 0);
      ASSERT_EQ(ProjectorCollectCandidates(projector.get()), 0);
    }
    // Only the query is set, so everything compared below is the projector's own result and
    // nothing is carried over from the position under test.
    TOOLPOS_t own{};
    own.query = position.query;
    ASSERT_EQ(tipOnly ? ProjectorTipAtQuery(projector.get(), &own) : ProjectorToolAtQuery(projector.get(), &own), 0);
    ASSERT_EQ(position.flags & TPOS_FOUND, own.flags & TPOS_FOUND) << position.query.x << " " << position.query.y;
    // Without contact only the found flag is compared. The caller gets the number of real contacts
    // and can make sure that the comparison did not consist of misses.
    if ((own.flags & TPOS_FOUND) == 0) continue;
    ++*onPart;
    ExpectPointNear(position.tip, own.tip, 0, "tip");
    ExpectPointNear(position.contact, own.contact, 0, "contact");
  }
}

// The row nodes of the grid projection, whose candidates come from the
// offset grid's memo in one block, lie where the projector's own gathering
// along the same row puts the tool, bit for bit: over a dome whose items
// each serve many rows and columns.
TEST(SBuffGridNodes, EqualTheProjectorsOwnDropsOverADome) {
  Context context(HemisphereTriangles(6, 24, 8), BallSpec(2));
  ASSERT_NE(context.get()->offsetGrid, nullptr);
  const BOX_t box = Box(-7.3, -7.1, 7.2, 7.4);
  SBuffHolder sbuff;
  ASSERT_EQ(SBuffSetup(0, context.get(), 0.5, &box, sbuff.get()), 0);
  NodeLog nodes;
  AddLog log;
  ASSERT_EQ(SBuffProjectGrid(nullptr, context.get(), sbuff.get(), LogNodes, &nodes, LogAdd, &log), 0);
  // The log holds nodes in the order the edges were classified, which alternates between
  // neighbouring rows. Sorting by y and then x groups them, so that the helper gathers once per
  // row.
  std::sort(nodes.nodes.begin(), nodes.nodes.end(), [](const TOOLPOS_t& a, const TOOLPOS_t& b) {
    return a.query.y < b.query.y || (a.query.y == b.query.y && a.query.x < b.query.x);
  });
  int32_t onDome = 0;
  ExpectProjectorsOwnDropsAlongLines(context.get(), sbuff.get(), nodes.nodes, true, false, &onDome);
  EXPECT_GT(onDome, 300);
}

// Records every edge refinement; leaves the edges whose lower node lies
// below y 0 to the stepping drop-cutter, and those with a node off the part.
struct RefineLog {
  struct Call {
    TOOLPOS_t a, b;
  };
  std::vector<Call> calls;
};

// Logs the request first, then either refuses it, leaving the positions untouched, or answers it
// with just the two nodes. A refined edge is therefore recognised later by having exactly 2
// positions.
int32_t LogRefine(PROJECTOR_t*, const TOOLPOS_t* a, const TOOLPOS_t* b, ARRAY_t* positions, void* object) {
  static_cast<RefineLog*>(object)->calls.push_back({*a, *b});
  if ((a->flags & b->flags & TPOS_FOUND) == 0 || a->query.y < 0) return SBUFF_REFINE_STEPPED;
  if (const int32_t status = ArrayAppend(a, positions); status != 0) return status;
  return ArrayAppend(b, positions);
}

// The same node can be computed along a row and along a column with a difference in the last bit,
// so nodes are matched with a tolerance far smaller than a cell.
bool SameXY(const POINT3_t& p, const POINT3_t& q) { return std::fabs(p.x - q.x) + std::fabs(p.y - q.y) < 1e-9; }

TEST(SBuffGridRefinedBy, ColumnEdgesAreRefinedFromTheRowPassNodesAtTheColumnsQueries) {
  // The flat part over [-2, 2]^2 under a lattice reaching off it: the row
  // pass finds no contact at the outer nodes.
  Context context(FlatTriangles(2, 2, 1), BallSpec(6));
  // A cell of 0.7 puts a node's Y from the row a last bit away from the
  // lower node's Y plus the cell.
  const BOX_t box = Box(-3.3, -7.7, 1.2, 7.9);
  SBuffHolder sbuff;
  ASSERT_EQ(SBuffSetup(0, context.get(), 0.7, &box, sbuff.get()), 0);
  NodeLog rowNodes;
  AddLog adds;
  RefineLog refines;
  ASSERT_EQ(SBuffProjectGridRefinedBy(nullptr, context.get(), sbuff.get(), LogNodes, &rowNodes, LogAdd, &adds,
                                      AlwaysChanged, nullptr, LogRefine, &refines),
            0);
  // Finds the node as the row pass saw it. The returned pointers stay valid because the run is
  // over and the list no longer grows.
  const auto rowNode = [&](const POINT3_t& query) -> const TOOLPOS_t* {
    for (const TOOLPOS_t& node : rowNodes.nodes) {
      if (SameXY(node.query, query)) return &node;
    }
    return nullptr;
  };
  int32_t fromRowNodes = 0, fromColumn = 0;
  for (size_t k = 0; k < refines.calls.size(); ++k) {
    const RefineLog::Call& call = refines.calls[k];
    // Only column edges are examined here; on these both nodes have exactly the same x.
    if (call.a.query.x != call.b.query.x) continue;  // a row edge
    const TOOLPOS_t* lower = rowNode(call.a.query);
    const TOOLPOS_t* upper = rowNode(call.b.query);
    ASSERT_NE(lower, nullptr);
    ASSERT_NE(upper, nullptr);
    // Taking the flags of both nodes together gives a found bit only where both touch the part.
    const bool bothFound = (lower->flags & upper->flags & TPOS_FOUND) != 0;
    // An edge the row nodes leave to the stepping drop-cutter is asked
    // again with the column's own positions of the same nodes.
    const bool again = k > 0 && SameXY(refines.calls[k - 1].a.query, call.a.query) &&
                       SameXY(refines.calls[k - 1].b.query, call.b.query);
    (again || !bothFound ? fromColumn : fromRowNodes) += 1;
    // Both ends are checked against their row nodes in the same way, pairing what the refine
    // function was shown with what the row pass found.
    for (const auto& [seen, row] : {std::pair{&call.a, lower}, std::pair{&call.b, upper}}) {
      // The row pass's height and found flag, at the column's query point.
      EXPECT_EQ(seen->flags & TPOS_FOUND, row->flags & TPOS_FOUND);
      EXPECT_EQ(seen->tip.x, seen->query.x);
      EXPECT_EQ(seen->tip.y, seen->query.y);
      if ((row->flags & TPOS_FOUND) != 0) {
        EXPECT_EQ(seen->tip.z, row->tip.z);
      }
      // The contact is compared only on the first request between two touching nodes. On a
      // repeated request the column has positioned the nodes itself, and its contact need not
      // match bit for bit.
      if (bothFound && !again) ExpectPointNear(seen->contact, row->contact, 0, "the row pass's contact");
    }
  }
  // Both ways must have occurred, or the checks above would have passed without testing one of
  // them.
  EXPECT_GT(fromRowNodes, 0);
  EXPECT_GT(fromColumn, 0);
  // Refined edges hand add the two nodes; the others the stepping
  // drop-cutter's positions, from node to node, at the row pass's heights.
  for (const AddLog::Call& call : adds.calls) {
    if (!call.column) continue;
    const TOOLPOS_t& first = call.positions.front();
    const TOOLPOS_t& last = call.positions.back();
    const bool bothFound = (rowNode(first.query)->flags & rowNode(last.query)->flags & TPOS_FOUND) != 0;
    // LogRefine answers exactly these edges itself, with two touching nodes and a lower y of at
    // least 0, so their add call must hold the two nodes and nothing between them.
    if (bothFound && first.query.y >= 0) {
      EXPECT_EQ(call.positions.size(), 2u);
    }
    for (const TOOLPOS_t* end : {&first, &last}) {
      if ((rowNode(end->query)->flags & TPOS_FOUND) != 0) {
        EXPECT_EQ(end->tip.z, rowNode(end->query)->tip.z);
      }
    }
  }
}

// Column edges changed only on every fourth row, shifted from column to
// column, so that a column's pending edges lie apart.
int32_t SparseColumnChanges(const TOOLPOS_t* a, const TOOLPOS_t* b, void* object) {
  // Row edges have different x and report no change, which leaves the refinement to the columns
  // alone.
  if (a->query.x != b->query.x) return 0;
  const auto* s = static_cast<const SBUFF_t*>(object);
  // Rounding recovers the node's indices from its coordinates, as the division need not give an
  // exact whole number. Taking the smaller y makes the answer independent of the order of the two
  // nodes.
  const auto ix = static_cast<int64_t>(std::lround((a->query.x - s->box.minX) / s->cellX));
  const auto iy = static_cast<int64_t>(std::lround((std::min(a->query.y, b->query.y) - s->box.minY) / s->cellY));
  // Column 0 changes at rows 0, 4, 8 and so on, column 1 at rows 3, 7, 11. Three unchanged edges
  // lie between two changed ones, so the gathering has gaps in which items can be left out.
  return (ix + iy) % 4 == 0 ? 1 : 0;
}

// The tool dropped at a quarter and at three quarters of every column edge
// refined, through the run's projector; the edge keeps its two nodes.
struct EdgeDrops {
  std::vector<TOOLPOS_t> drops;
};
int32_t DropInsideColumnEdges(PROJECTOR_t* projector, const TOOLPOS_t* a, const TOOLPOS_t* b, ARRAY_t* positions,
                              void* object) {
  // The drops use the projector of the running projection, with the candidates it gathered for
  // this column; a projector made here would hide an item missing from them. Two points inside the
  // edge are dropped because the nodes come from the row pass.
  for (const double t : {0.25, 0.75}) {
    TOOLPOS_t m{};
    m.query = {a->query.x, a->query.y + t * (b->query.y - a->query.y), 0};
    if (const int32_t status = ProjectorTipAtQuery(projector, &m); status != 0) return status;
    static_cast<EdgeDrops*>(object)->drops.push_back(m);
  }
  if (const int32_t status = ArrayAppend(a, positions); status != 0) return status;
  return ArrayAppend(b, positions);
}

// A column gathers only the items reaching its pending edges; the drops on
// those edges find, bit for bit, what the projector finds over every item
// along the column. Over a dome, with pending edges far apart: a window
// missing or misplaced leaves out items the drops need.
TEST(SBuffGridRefinedBy, ColumnDropsOverTheirPendingWindowsEqualDropsOverTheWholeColumn) {
  Context context(HemisphereTriangles(6, 48, 16), BallSpec(2));
  const BOX_t box = Box(-7.3, -7.1, 7.2, 7.4);
  SBuffHolder sbuff;
  ASSERT_EQ(SBuffSetup(0, context.get(), 0.5, &box, sbuff.get()), 0);
  AddLog adds;
  EdgeDrops edgeDrops;
  ASSERT_EQ(SBuffProjectGridRefinedBy(nullptr, context.get(), sbuff.get(), SparseColumnChanges, sbuff.get(), LogAdd,
                                      &adds, AlwaysChanged, nullptr, DropInsideColumnEdges, &edgeDrops),
            0);
  int32_t onDome = 0;
  // The drops arrive column by column, so they need no sorting. The comparison goes along columns
  // and without contact normals, matching the kind of drop made in DropInsideColumnEdges.
  ExpectProjectorsOwnDropsAlongLines(context.get(), sbuff.get(), edgeDrops.drops, false, true, &onDome);
  EXPECT_GT(onDome, 200);
}

// Leaves every edge to the stepping drop-cutter and adds no position of its own.
int32_t AlwaysStepped(PROJECTOR_t*, const TOOLPOS_t*, const TOOLPOS_t*, ARRAY_t*, void*) {
  return SBUFF_REFINE_STEPPED;
}

// A node's band by its unit of tip height: empty at floor(z) with contact,
// empty at 0 without. Two nodes' bands joined hold a value only where their
// units differ (a node without contact counts as unit 0).
SBUFFBAND_t UnitBand(const TOOLPOS_t* node, void*) {
  // Heights 2.3 and 2.9 both give the band {2, 2}, and joined they stay empty; 2.3 and 4.1 give
  // {2, 2} and {4, 4}, which joined reach from 2 to 4 and hold values. Rounding down keeps the
  // units even across height 0.
  const auto unit = (node->flags & TPOS_FOUND) != 0 ? static_cast<int32_t>(std::floor(node->tip.z)) : 0;
  return {unit, unit};
}

// Every edge asked about, by its nodes; nothing changes.
struct EdgeLog {
  std::vector<std::pair<TOOLPOS_t, TOOLPOS_t>> edges;
};
// Answering 0 keeps the add and refine functions out of the run, so the log shows the
// classification alone.
int32_t LogEdges(const TOOLPOS_t* a, const TOOLPOS_t* b, void* object) {
  static_cast<EdgeLog*>(object)->edges.emplace_back(*a, *b);
  return 0;
}

// With bands, the row and column edges are classified exactly where their
// nodes' bands meet, in the same order: a band compared with the wrong
// node's (this row's written over the previous row's) or a wrong joining
// rule asks about other edges. Over a dome, whose nodes span several units.
TEST(SBuffGridRefinedBy, EdgesAreClassifiedOnlyWhereTheirNodesBandsMeet) {
  Context context(HemisphereTriangles(6, 24, 8), BallSpec(2));
  const BOX_t box = Box(-7.3, -7.1, 7.2, 7.4);
  // Runs the same projection twice, differing only in whether a band function is passed. A null
  // band function means that no edge is passed over.
  const auto classified = [&](bool banded) {
    SBuffHolder sbuff;
    EXPECT_EQ(SBuffSetup(0, context.get(), 0.5, &box, sbuff.get()), 0);
    EdgeLog log;
    AddLog adds;
    EXPECT_EQ(SBuffProjectGridRefinedBy(nullptr, context.get(), sbuff.get(), LogEdges, &log, LogAdd, &adds,
                                        AlwaysChanged, nullptr, AlwaysStepped, nullptr, banded ? UnitBand : nullptr,
                                        nullptr),
              0);
    return log.edges;
  };
  const auto unit = [](const TOOLPOS_t& node) { return UnitBand(&node, nullptr).first; };
  std::vector<std::pair<TOOLPOS_t, TOOLPOS_t>> expected;
  // The expected list is the log without bands, filtered by the band rule. Filtering keeps the
  // order, so the comparison below also fails if the same edges are asked in another order.
  for (const auto& edge : classified(false)) {
    if (unit(edge.first) != unit(edge.second)) expected.push_back(edge);
  }
  const std::vector<std::pair<TOOLPOS_t, TOOLPOS_t>> banded = classified(true);
  ASSERT_EQ(banded.size(), expected.size());
  int32_t columnEdges = 0;
  for (size_t k = 0; k < expected.size(); ++k) {
    // Only the plan places of the nodes are compared; they identify the edge, while its heights
    // are covered by other tests.
    EXPECT_TRUE(SameXY(banded[k].first.query, expected[k].first.query)) << k;
    EXPECT_TRUE(SameXY(banded[k].second.query, expected[k].second.query)) << k;
    if (expected[k].first.query.x == expected[k].second.query.x) ++columnEdges;
  }
  // Enough edges of both directions must have passed the filter: total above two thirds of the
  // column edges is a floor only, and the index by index comparison does the real work.
  EXPECT_GT(columnEdges, 20);
  EXPECT_GT(expected.size(), 2 * static_cast<size_t>(columnEdges) / 3);  // row edges too
}

// A run with its own edge refinement positions the row nodes without their
// normals; a row edge it hands back to the stepping drop-cutter is stepped
// from nodes positioned in full, bit for bit as in a run without that
// refinement (the stepping reads the normals). Over a dome, where neighbouring
// normals differ.
TEST(SBuffGridRefinedBy, RowEdgesHandedBackAreSteppedFromWholeNodes) {
  Context context(HemisphereTriangles(6, 24, 8), BallSpec(2));
  const BOX_t box = Box(-7.3, -7.1, 7.2, 7.4);
  // Gives the add calls on row edges for one of two runs: with a refine function that hands every
  // edge back, or without any refine function. Classification and refinement conditions are the
  // same in both.
  const auto rowCalls = [&](bool ownRefinement) {
    SBuffHolder sbuff;
    EXPECT_EQ(SBuffSetup(0, context.get(), 0.5, &box, sbuff.get()), 0);
    AddLog adds;
    EXPECT_EQ(ownRefinement ? SBuffProjectGridRefinedBy(nullptr, context.get(), sbuff.get(), AlwaysChanged, nullptr,
                                                        LogAdd, &adds, AlwaysChanged, nullptr, AlwaysStepped, nullptr)
                            : SBuffProjectGridRefiningWhere(nullptr, context.get(), sbuff.get(), AlwaysChanged,
                                                            nullptr, LogAdd, &adds, AlwaysChanged, nullptr),
              0);
    std::vector<AddLog::Call> rows;
    for (const AddLog::Call& call : adds.calls) {
      if (!call.column) rows.push_back(call);
    }
    return rows;
  };
  const std::vector<AddLog::Call> handedBack = rowCalls(true);
  const std::vector<AddLog::Call> plain = rowCalls(false);
  ASSERT_EQ(handedBack.size(), plain.size());
  int32_t withNormal = 0;
  // The calls are compared one by one, so the two runs must visit the row edges in the same order
  // and place the same number of positions on each.
  for (size_t c = 0; c < plain.size(); ++c) {
    ASSERT_EQ(handedBack[c].ix, plain[c].ix);
    ASSERT_EQ(handedBack[c].iy, plain[c].iy);
    ASSERT_EQ(handedBack[c].positions.size(), plain[c].positions.size()) << plain[c].ix << " " << plain[c].iy;
    for (size_t k = 0; k < plain[c].positions.size(); ++k) {
      const TOOLPOS_t& got = handedBack[c].positions[k];
      const TOOLPOS_t& want = plain[c].positions[k];
      EXPECT_EQ(got.flags, want.flags);
      // A tolerance of 0 demands equal values. Stepping from a node that lacks its normal would
      // choose other positions, or keep that node's empty normal.
      ExpectPointNear(got.tip, want.tip, 0, "tip");
      ExpectPointNear(got.contact, want.contact, 0, "contact");
      ExpectPointNear(got.normal, want.normal, 0, "normal");
      withNormal += want.normal.z > 0 ? 1 : 0;
    }
  }
  // Counts normals that point upward, so the equality above cannot rest on normals that are zero
  // in both runs.
  EXPECT_GT(withNormal, 100);
}

// ---- Projection along whole lines ------------------------------------------------------

// Cancels while the line about to be built is the chosen one.
class LineCancel final : public CProgressMonitor {
 public:
  // Holds a pointer to the builder's counter and reads it at each question, so the LineBuild has
  // to outlive this monitor.
  LineCancel(const int32_t* builtLines, int32_t line) : builtLines_(builtLines), line_(line) {}
  int32_t Start() override { return 0; }
  int32_t IsCancelled() override { return *builtLines_ == line_ ? 1 : 0; }

 private:
  const int32_t* builtLines_;
  int32_t line_;
};

struct LineBuild {
  ARRAY_t* positions = nullptr;  // the projector's output
  int32_t lines = 0;
};

// One record per touching position of the line.
int32_t BuildRecords(void* object, ARRAY_t* records) {
  auto* build = static_cast<LineBuild*>(object);
  // Counted before the positions are looked at, so a line without any contact counts as built too.
  ++build->lines;
  const auto* positions = static_cast<const TOOLPOS_t*>(build->positions->data);
  for (int32_t k = 0; k < build->positions->count; ++k) {
    if ((positions[k].flags & TPOS_FOUND) == 0) continue;
    // The indices are deliberately set to -1: the builder does not know its line, and the test
    // below shows that SBuffProjectLines fills in both of them.
    SBUFFCROSS_t record = Cross(positions[k].tip, -1, -1);
    record.kind = SBUFF_X_128;
    if (const int32_t status = ArrayAppend(&record, records); status != 0) return status;
  }
  return 0;
}

TEST(SBuffProjectLines, EveryLineIsBuiltAndACancelIsAskedOnEveryTenthOnly) {
  Context context(FlatTriangles(4, 20, 2), BallSpec(6));
  SBuffHolder sbuff;
  const BOX_t box = Box(-6, -6, 6, 6);
  ASSERT_EQ(SBuffSetup(0, context.get(), 1, &box, sbuff.get()), 0);
  // 12 cells give 13 rows and as many columns, so a full run builds 26 lines.
  ASSERT_EQ(sbuff->ny, 13);
  struct Case {
    int32_t cancelAtLine;
    int32_t status;
    int32_t lines;
  };
  // Lines 0 .. 12 are rows, 13 .. 25 columns (column 0 is line 13, asked).
  const Case cases[] = {{-1, 0, 26}, {5, 0, 26}, {10, -20, 10}, {13, -20, 13}, {14, 0, 26}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cancelAtLine);
    ASSERT_EQ(SBuffSetup(0, context.get(), 1, &box, sbuff.get()), 0);
    ARRAY_t* positions = nullptr;
    ASSERT_EQ(ArrayCreate(sizeof(TOOLPOS_t), 100, 100, &positions), 0);
    ArrayPtr positionsHolder(positions);
    PROJECTOR_t* made = nullptr;
    // The projector writes into positions through ProjAppendToolPos, and the builder reads the
    // same array through LineBuild. The holders keep both alive until the run is over.
    ASSERT_EQ(ProjectorCreate(context.get(), nullptr, nullptr, positions, ProjAppendToolPos, nullptr, &made), 0);
    ProjectorPtr projector(made);
    ARRAY_t* records = nullptr;
    ASSERT_EQ(ArrayCreate(sizeof(SBUFFCROSS_t), 10, 10, &records), 0);
    ArrayPtr recordsHolder(records);
    LineBuild build{positions, 0};
    LineCancel progress(&build.lines, c.cancelAtLine);
    ScopedErrorRecorder errors;
    EXPECT_EQ(SBuffProjectLines(&progress, projector.get(), records, sbuff.get(), BuildRecords, &build), c.status);
    EXPECT_EQ(build.lines, c.lines);
    // A cancelled run has no complete set of rings to look at.
    if (c.status != 0) continue;
    for (int32_t k = 0; k < 13; ++k) {
      const std::vector<SBUFFCROSS_t> row = Records(RowRing(sbuff.get(), k));
      const std::vector<SBUFFCROSS_t> column = Records(ColumnRing(sbuff.get(), k));
      ASSERT_GE(row.size(), 2u);
      ASSERT_GE(column.size(), 2u);
      for (const SBUFFCROSS_t& record : row) {
        EXPECT_EQ(record.iy, k);
        // The index along the line is the cell the position falls in, counted from the box's
        // corner and cut to a whole number: x = -5.3 gives 0.7 and so cell 0, and x = 6 gives 12.
        // The index across the line is the line's own.
        EXPECT_EQ(record.ix, static_cast<int32_t>((record.position.x + 6) / 1));
      }
      for (const SBUFFCROSS_t& record : column) {
        EXPECT_EQ(record.ix, k);
        EXPECT_EQ(record.iy, static_cast<int32_t>((record.position.y + 6) / 1));
      }
    }
  }
  ARRAY_t* wrongSize = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(TOOLPOS_t), 1, 1, &wrongSize), 0);
  ArrayPtr wrongHolder(wrongSize);
  ScopedErrorRecorder errors;
  EXPECT_EQ(SBuffProjectLines(nullptr, nullptr, wrongSize, sbuff.get(), BuildRecords, nullptr), -2);
  EXPECT_EQ(SBuffProjectLines(nullptr, nullptr, nullptr, sbuff.get(), BuildRecords, nullptr), -2);
}

// Counts the positions of every line and the refinement questions asked.
struct RefineCount {
  // Points to the projector's output for the run; answer is what the refinement question gets each
  // time, and the two counters start from 0 for each run.
  ARRAY_t* positions = nullptr;
  int32_t answer = 0;
  int64_t asked = 0;
  int64_t placed = 0;
};

int32_t CountPositions(void* object, ARRAY_t* records) {
  (void)records;
  auto* count = static_cast<RefineCount*>(object);
  // Adds up the array's count at each line, which gives the number of positions only if the array
  // holds just the current line when the builder is called.
  count->placed += count->positions->count;
  return 0;
}

int32_t AnswerRefine(void* object, const TOOLPOS_t* a, const TOOLPOS_t* b) {
  (void)a;
  (void)b;
  auto* count = static_cast<RefineCount*>(object);
  ++count->asked;
  return count->answer;
}

// Over a ridge the drops are refined where refineWhere says so: answering 1
// places the positions of the unasked run, answering 0 leaves the coarse
// steps only.
TEST(SBuffProjectLinesRefiningWhere, RefinesOnlyWhereAsked) {
  Context context(RidgeTriangles(8, 10, 1), BallSpec(6));
  SBuffHolder sbuff;
  const BOX_t box = Box(-6, -6, 6, 6);
  // One complete run with its own projector. Passing null for refineWhere means that no question
  // is asked and the projector refines as it sees fit.
  const auto run = [&](SBuffRefineWhereFn refineWhere, int32_t answer) {
    EXPECT_EQ(SBuffSetup(0, context.get(), 1, &box, sbuff.get()), 0);
    ARRAY_t* positions = nullptr;
    EXPECT_EQ(ArrayCreate(sizeof(TOOLPOS_t), 100, 100, &positions), 0);
    ArrayPtr positionsHolder(positions);
    PROJECTOR_t* made = nullptr;
    EXPECT_EQ(ProjectorCreate(context.get(), nullptr, nullptr, positions, ProjAppendToolPos, nullptr, &made), 0);
    ProjectorPtr projector(made);
    // Coarse steps of one cell against a refinement down to a thousandth: this wide gap makes the
    // number of positions tell clearly whether refining took place.
    projector->maxStep = 1;
    projector->refineStep = 0.001;
    ARRAY_t* records = nullptr;
    EXPECT_EQ(ArrayCreate(sizeof(SBUFFCROSS_t), 10, 10, &records), 0);
    ArrayPtr recordsHolder(records);
    RefineCount count{positions, answer};
    EXPECT_EQ(SBuffProjectLinesRefiningWhere(nullptr, projector.get(), records, sbuff.get(), CountPositions, &count,
                                             &count, refineWhere),
              0);
    // The counters are returned by value. The copied positions pointer refers to an array released
    // at the end of this lambda, so callers may read only the numbers.
    return count;
  };
  const RefineCount everywhere = run(nullptr, 0);
  const RefineCount yes = run(AnswerRefine, 1);
  const RefineCount no = run(AnswerRefine, 0);
  // The question must really have been asked, otherwise equal counts would prove nothing about the
  // answer 1.
  EXPECT_GT(yes.asked, 0);
  EXPECT_EQ(yes.placed, everywhere.placed);
  // 26 lines of 13 unit steps.
  EXPECT_EQ(no.placed, 26 * 14);
  EXPECT_GT(everywhere.placed, no.placed);
}

// ---- Tool on a g-buffer ---------------------------------------------------------------

TEST(SBuffToolFootprint, TheToolsHeightAboveItsTipAtEachOffset) {
  MillHolder ball(BallSpec(2));  // radius 1
  float* raster = nullptr;
  int32_t side = 0;
  ASSERT_EQ(SBuffToolFootprint(ball.get(), 0.4, &raster, &side), 0);
  AllocPtr<float> holder(raster);
  ASSERT_EQ(side, 5);  // n = int(1 / 0.4) = 2
  // Turns an offset from the raster's centre into an index, row by row with the centre at (2, 2):
  // offset (1, -1) is element 1 * 5 + 3 = 8.
  const auto at = [&](int32_t a, int32_t b) { return raster[(2 + b) * side + (2 + a)]; };
  struct Case {
    int32_t a, b;
    double rho;  // plan distance; negative: outside the radius
  };
  // For radius 1 the height is 1 - sqrt(1 - rho^2): rho 0.8 gives 0.4, and offset (2, -1) with rho
  // 0.894 gives about 0.553. The corner (2, 2) lies hypot(0.8, 0.8) = 1.13 from the axis, outside
  // the tool, and holds the none value.
  const Case cases[] = {{0, 0, 0}, {1, 0, 0.4}, {-1, 1, std::hypot(0.4, 0.4)}, {2, -1, std::hypot(0.8, 0.4)},
                        {0, -2, 0.8}, {2, 2, -1}, {-2, 2, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << ", " << c.b);
    if (c.rho < 0) {
      EXPECT_EQ(at(c.a, c.b), SBUFF_FOOTPRINT_NONE);
    } else {
      EXPECT_NEAR(at(c.a, c.b), 1 - std::sqrt(1 - c.rho * c.rho), 1e-6);
    }
  }
  ScopedErrorRecorder errors;
  EXPECT_EQ(SBuffToolFootprint(nullptr, 0.4, &raster, &side), -2);
  EXPECT_EQ(SBuffToolFootprint(ball.get(), 0, &raster, &side), -2);
  // A cell of 1e-9 would give n = 1e9 and a side of 2e9 + 1, whose square is far beyond a 32-bit
  // index. It must be refused before memory is asked for.
  EXPECT_EQ(SBuffToolFootprint(ball.get(), 1e-9, &raster, &side), -2);  // a raster too large to index
}

class SBuffOnGBuff : public testing::Test {
 protected:
  // A 21 x 21 g-buffer of cell 0.5 from the origin: height 2 for x < 5,
  // height 3 from x = 5 on; and a flat mill of radius 0.9 (footprint 3 x 3,
  // of which the corner columns are sampled).
  void SetUp() override {
    gbuff_ = MakeSizedGBuff(21, 21, 0.5);
    gbuff_->emptyZ = -1000;
    for (int32_t i = 0; i < 21; ++i) {
      // Cell i lies at x = 0.5 * i, so the step from 2 to 3 falls exactly at i = 10.
      for (int32_t j = 0; j < 21; ++j) gbuff_->z[GBuffIndex(gbuff_.get(), i, j)] = i < 10 ? 2.0f : 3.0f;
    }
    // Replaces the ball that HandContext sets by default; flat_ is a member and lives as long as
    // the context that points to it.
    hand_.context.tool = flat_.get();
  }
  GBuffHolder gbuff_;
  MillHolder flat_{MillSpec{MILL_FLAT, 1.8, 0, 20, 60, 0, 20}};
  HandContext hand_;
};

TEST_F(SBuffOnGBuff, ToolTipIsTheHighestCellUnderItsFootprint) {
  float* raster = nullptr;
  int32_t side = 0;
  ASSERT_EQ(SBuffToolFootprint(flat_.get(), gbuff_->cell, &raster, &side), 0);
  AllocPtr<float> holder(raster);
  struct Case {
    POINT3_t point;
    double tip;  // -DBL_MAX: nothing sampled
  };
  // The footprint reaches one cell to each side. At x = 5 it covers 4.5 to 5.5 and finds the 3, at
  // 3.5 it covers 3 to 4 and finds only 2, and at -5 no cell under it belongs to the buffer.
  const Case cases[] = {{{2, 2, 0}, 2}, {{5, 5, 0}, 3}, {{3.5, 5, 0}, 2}, {{-5, 5, 0}, -DBL_MAX}};
  for (const Case& c : cases) {
    TOOLPOS_t position{};
    // The flag is set beforehand, so the case with nothing sampled shows that the function clears
    // it and does not merely leave it unset.
    position.flags = TPOS_FOUND;
    SBuffToolOnGBuff(7, 7, &c.point, raster, side, gbuff_.get(), &position);
    EXPECT_EQ(position.tip.z, c.tip) << c.point.x;
    EXPECT_EQ((position.flags & TPOS_FOUND) != 0, c.tip != -DBL_MAX);
    ExpectPointNear(position.query, {c.point.x, c.point.y, 0});
  }
  // Every sampled cell empty.
  for (int32_t k = 0; k < 21 * 21; ++k) gbuff_->z[k] = -1000;
  TOOLPOS_t position{};
  const POINT3_t point{5, 5, 0};
  // Here cells are sampled but hold the empty height. The result must be the same as outside the
  // buffer, and not a tip at -1000.
  SBuffToolOnGBuff(0, 0, &point, raster, side, gbuff_.get(), &position);
  EXPECT_EQ(position.tip.z, -DBL_MAX);
  EXPECT_EQ(position.flags & TPOS_FOUND, 0);
}

TEST_F(SBuffOnGBuff, ProjectionAddsTheTwoNodesOfEveryChangedEdge) {
  SBuffHolder sbuff;
  const BOX_t box = Box(1, 1, 9, 9);
  ASSERT_EQ(SBuffSetup(0, &hand_.context, 1, &box, sbuff.get()), 0);
  AddLog log;
  ASSERT_EQ(SBuffProjectGBuff(nullptr, &hand_.context, gbuff_.get(), sbuff.get(), AlwaysChanged, nullptr, LogAdd, &log),
            0);
  std::set<std::tuple<int32_t, int32_t, bool>> seen;
  for (const AddLog::Call& call : log.calls) {
    // Unlike the drop-cutter projections nothing is placed between the nodes, so each add call
    // gets exactly two positions.
    ASSERT_EQ(call.positions.size(), 2u);
    EXPECT_TRUE(seen.insert({call.ix, call.iy, call.column}).second);
    const double x = 1.0 + call.ix;
    EXPECT_EQ(call.positions[0].query.x, x);
    // At x = 4 the footprint covers 3.5 to 4.5 and the tip is 2; at x = 5 it reaches cells of
    // height 3. The lattice nodes lie at 1 + ix, as its box starts at 1.
    EXPECT_EQ(call.positions[0].tip.z, x >= 5 ? 3 : 2);
  }
  EXPECT_EQ(seen.size(), 2u * 9 * 8);
  EXPECT_EQ(TotalRecords(sbuff.get()), 2 * 9 * 8);

  // Inside a region: only the rows it touches and the edges of its spans.
  ASSERT_EQ(SBuffSetup(0, &hand_.context, 1, &box, sbuff.get()), 0);
  Region region({{2.6, 2.6, 0}, {6.4, 2.6, 0}, {6.4, 5.4, 0}, {2.6, 5.4, 0}});
  AddLog inside;
  ASSERT_EQ(SBuffProjectGBuffInRegions(nullptr, &hand_.context, gbuff_.get(), sbuff.get(), region.root, AlwaysChanged,
                                       nullptr, LogAdd, &inside),
            0);
  std::set<std::tuple<int32_t, int32_t, bool>> insideSeen;
  for (const AddLog::Call& call : inside.calls) insideSeen.insert({call.ix, call.iy, call.column});
  // The same rule as for the drop-cutter projection in a region applies, so the scanner gives the
  // expected edges here too.
  EXPECT_EQ(insideSeen, EdgesOfRegion(region.root, sbuff.get()).edges);

  FakeProgressMonitor progress(2);
  ScopedErrorRecorder errors;
  AddLog cancelled;
  EXPECT_EQ(SBuffProjectGBuff(&progress, &hand_.context, gbuff_.get(), sbuff.get(), AlwaysChanged, nullptr, LogAdd,
                              &cancelled),
            -20);
  EXPECT_EQ(SBuffProjectGBuff(nullptr, &hand_.context, nullptr, sbuff.get(), AlwaysChanged, nullptr, LogAdd, &log), -2);
  // Without a tool there is no footprint to lay on the buffer, so this is refused even though the
  // buffer and the lattice are there.
  MACHCTX_t noTool = hand_.context;
  noTool.tool = nullptr;
  EXPECT_EQ(SBuffProjectGBuff(nullptr, &noTool, gbuff_.get(), sbuff.get(), AlwaysChanged, nullptr, LogAdd, &log), -2);
}

// ---- Boundary traces --------------------------------------------------------------------

class SBuffBoundary : public testing::Test {
 protected:
  // Lattice [0, 10]^2, cell 1, z range [-5, 5]; profiles go on column 5 (x = 5).
  void SetUp() override {
    const BOX_t box = Box(0, 0, 10, 10);
    ASSERT_EQ(SBuffSetup(0, &hand_.context, 1, &box, sbuff_.get()), 0);
  }
  RING_t* Column5() const { return ColumnRing(sbuff_.get(), 5); }
  // A boundary list of one trace per point list.
  TRACELISTNODE_t* List(const std::vector<std::vector<POINT3_t>>& traces) {
    std::vector<TRACE_t*> made;
    for (const std::vector<POINT3_t>& points : traces) made.push_back(TraceFromPoints(points));
    // The list is remembered here and released in TearDown, so a test can make lists freely
    // without freeing them.
    lists_.push_back(TraceListFromTraces(made));
    return lists_.back();
  }
  void TearDown() override {
    // TraceListFree wants the address of a pointer, and the loop variable is a copy. The pointers
    // in lists_ are stale afterwards, which does no harm because nothing reads them again.
    for (TRACELISTNODE_t* list : lists_) (void)TraceListFree(&list);  // frees the traces too
  }
  HandContext hand_;
  SBuffHolder sbuff_;
  std::vector<TRACELISTNODE_t*> lists_;
};

TEST_F(SBuffBoundary, AProfileThroughATubeGetsTwoCrossingRecordsInOrder) {
  // The profile is a single straight segment along x = 5 with a record at either end. It has no
  // vertex inside the tube, so the crossings have to be computed and inserted between the two.
  AppendRecords(Column5(), {Cross({5, 0, 0}, 5, 0), Cross({5, 10, 0}, 5, 9)});
  TRACELISTNODE_t* list = List({{{3, 5.5, 0}, {7, 5.5, 0}}});
  ASSERT_EQ(SBuffAddBoundaryTraces(nullptr, sbuff_.get(), list, 1), 0);
  const std::vector<SBUFFCROSS_t> records = Records(Column5());
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].kind, 0);
  EXPECT_EQ(records[3].kind, 0);
  // The tube has radius 1 about y = 5.5, so the profile enters it at 4.5 and leaves it at 6.5. The
  // row index is the cell the point lies in, 4 and 6.
  const double ys[2] = {4.5, 6.5};
  const int32_t rows[2] = {4, 6};
  for (int32_t k = 0; k < 2; ++k) {
    const SBUFFCROSS_t& record = records[1 + k];
    ExpectPointNear(record.position, {5, ys[k], 0}, 1e-9);
    EXPECT_EQ(record.kind, SBUFF_X_64);
    EXPECT_EQ(record.mark, 1152);
    EXPECT_EQ(record.ix, 5);
    EXPECT_EQ(record.iy, rows[k]);
    EXPECT_EQ(record.boundaryTrace, list->trace);
    // The reference to the boundary names the node at which the crossed segment starts, here the
    // trace's first.
    EXPECT_EQ(record.boundaryNode, list->trace->first);
  }
  // A reset keeps them; marking again does not insert twice.
  ASSERT_EQ(SBuffResetMarks(sbuff_.get()), 0);
  EXPECT_EQ(RingCount(Column5()), 4);
  // The inserted records are now vertices of the profile lying on the tube. The second marking has
  // to recognise them there instead of computing the same crossings again.
  ASSERT_EQ(SBuffAddBoundaryTraces(nullptr, sbuff_.get(), list, 1), 0);
  EXPECT_EQ(RingCount(Column5()), 4);
}

TEST_F(SBuffBoundary, MarkingCases) {
  struct Case {
    const char* name;
    std::vector<POINT3_t> profile;
    std::vector<POINT3_t> boundary;
    // Expected records in order: y, kind, mark.
    std::vector<std::tuple<double, int32_t, int32_t>> expected;
  };
  // In the first case one boundary end at z 6 is above the box's maxZ of 5, and the segment marks
  // nothing. In the second the vertex at 5.2 is 0.3 from the axis and thus inside, so only the way
  // out at 6.5 is inserted. In the third the vertex is 1 - 4e-12 from the axis and counts as lying
  // on the tube; in the last y = 3 is 2.5 away.
  const Case cases[] = {
      {"boundary end above maxZ",
       {{5, 0, 0}, {5, 10, 0}},
       {{3, 5.5, 0}, {7, 5.5, 6}},
       {{0, 0, 0}, {10, 0, 0}}},
      {"out of a tube",
       {{5, 5.2, 0}, {5, 10, 0}},
       {{3, 5.5, 0}, {7, 5.5, 0}},
       {{5.2, SBUFF_X_64, 0}, {6.5, SBUFF_X_64, 1152}, {10, 0, 0}}},
      {"vertex on the tube within 1e-11",
       {{5, 0, 0}, {5, 4.5 + 4e-12, 0}},
       {{3, 5.5, 0}, {7, 5.5, 0}},
       {{0, 0, 0}, {4.5 + 4e-12, SBUFF_X_64, SBUFF_MARK_ON_TUBE}}},
      {"far from the tube",
       {{5, 0, 0}, {5, 3, 0}},
       {{3, 5.5, 0}, {7, 5.5, 0}},
       {{0, 0, 0}, {3, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one ring, so the records and marks of the previous case have to go first.
    RingClear(Column5());
    std::vector<SBUFFCROSS_t> profile;
    for (const POINT3_t& point : c.profile) profile.push_back(Cross(point, 5, static_cast<int32_t>(point.y)));
    AppendRecords(Column5(), profile);
    TRACELISTNODE_t* list = List({c.boundary});
    ASSERT_EQ(SBuffAddBoundaryTraces(nullptr, sbuff_.get(), list, 1), 0);
    const std::vector<SBUFFCROSS_t> records = Records(Column5());
    ASSERT_EQ(records.size(), c.expected.size());
    for (size_t k = 0; k < records.size(); ++k) {
      const auto& [y, kind, mark] = c.expected[k];
      EXPECT_NEAR(records[k].position.y, y, 1e-9) << k;
      EXPECT_EQ(records[k].kind, kind) << k;
      EXPECT_EQ(records[k].mark, mark) << k;
      // A vertex that is merely inside gets the kind and the trace but no mark and no node. The
      // node is set only for records on the tube, so code reading it must expect null.
      EXPECT_EQ(records[k].boundaryTrace, kind != 0 ? list->trace : nullptr) << k;
      EXPECT_EQ(records[k].boundaryNode, mark != 0 ? list->trace->first : nullptr) << k;
    }
  }
}

TEST_F(SBuffBoundary, AVertexInTwoTubesRefersToTheTraceExaminedLast) {
  AppendRecords(Column5(), {Cross({5, 0, 0}, 5, 0), Cross({5, 5, 0}, 5, 5), Cross({5, 10, 0}, 5, 9)});
  // The vertex at y = 5 lies 0.5 from the first axis and 0.4 from the second, inside both tubes of
  // radius 1.
  TRACELISTNODE_t* list = List({{{3, 5.5, 0}, {7, 5.5, 0}}, {{3, 4.6, 0}, {7, 4.6, 0}}});
  ASSERT_EQ(SBuffAddBoundaryTraces(nullptr, sbuff_.get(), list, 1), 0);
  const TRACE_t* second = static_cast<TRACELISTNODE_t*>(list->next)->trace;
  bool found = false;
  for (const SBUFFCROSS_t& record : Records(Column5())) {
    // The vertex is found by exact comparison, which holds because its y was given as 5 and
    // marking does not move it. The crossings inserted around it are passed over.
    if (record.position.y != 5) continue;
    found = true;
    EXPECT_EQ(record.kind, SBUFF_X_64);
    EXPECT_EQ(record.mark, 0);  // inside, not on a tube
    EXPECT_EQ(record.boundaryTrace, second);
  }
  EXPECT_TRUE(found);
}

TEST_F(SBuffBoundary, RowProfilesAndCancel) {
  AppendRecords(RowRing(sbuff_.get(), 5), {Cross({0, 5, 0}, 0, 5), Cross({10, 5, 0}, 9, 5)});
  TRACELISTNODE_t* list = List({{{5.5, 3, 0}, {5.5, 7, 0}}});
  FakeProgressMonitor progress(1);
  ScopedErrorRecorder errors;
  // Cancelled at the first question, the marking must leave the profile with its two records, so
  // that the same list can be applied again right after.
  EXPECT_EQ(SBuffAddBoundaryTraces(&progress, sbuff_.get(), list, 1), -20);
  EXPECT_EQ(RingCount(RowRing(sbuff_.get(), 5)), 2);
  ASSERT_EQ(SBuffAddBoundaryTraces(nullptr, sbuff_.get(), list, 1), 0);
  const std::vector<SBUFFCROSS_t> records = Records(RowRing(sbuff_.get(), 5));
  ASSERT_EQ(records.size(), 4u);
  // The boundary runs along x = 5.5, so the tube is crossed at 4.5 and 6.5; here ix changes along
  // the profile and iy stays the row's 5.
  EXPECT_NEAR(records[1].position.x, 4.5, 1e-9);
  EXPECT_EQ(records[1].ix, 4);
  EXPECT_EQ(records[1].iy, 5);
  EXPECT_NEAR(records[2].position.x, 6.5, 1e-9);
  EXPECT_EQ(records[2].ix, 6);
  // A null list means no boundary to mark and is a success, whereas a null s-buffer is an error.
  EXPECT_EQ(SBuffAddBoundaryTraces(nullptr, sbuff_.get(), nullptr, 1), 0);
  EXPECT_EQ(SBuffAddBoundaryTraces(nullptr, nullptr, list, 1), -2);
}

// ---- Profile queries ---------------------------------------------------------------------

TEST(SBuffClosestProfilePoint, BlendsBetweenTheLinesAroundThePoint) {
  HandContext hand;
  struct Case {
    const char* name;
    double rowReach;     // the row profiles run from x = 0 to here
    double columnReach;  // the column profiles from y = 0 to here
    POINT3_t point;
    POINT3_t nearest;
    double distance;
  };
  const Case cases[] = {
      // The plan foot on the blend takes its z from the first line's point.
      {"equal distances: the rows", 4, 4, {1.5, 1.5, 0}, {1.5, 1.5, 2}, 0},
      {"rows farther: the columns", 0.5, 1, {1.5, 1.5, 0}, {1.5, 1, 1}, 0.5},
      {"left of the lattice: the rows alone", 4, 4, {-3, 1.5, 0}, {-3, 1.5, 2}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SBuffHolder sbuff;
    const BOX_t box = Box(0, 0, 4, 4);
    ASSERT_EQ(SBuffSetup(0, &hand.context, 1, &box, sbuff.get()), 0);
    for (int32_t k = 1; k <= 2; ++k) {
      const double z = k;
      // Columns get the height k and rows 2 * k, so the z of the answer tells which family it came
      // from. The row profiles begin at x = -4, which lets them cover the point at x = -3.
      AppendRecords(ColumnRing(sbuff.get(), k), {Cross({1.0 * k, 0, z}), Cross({1.0 * k, c.columnReach, z})});
      AppendRecords(RowRing(sbuff.get(), k), {Cross({-4, 1.0 * k, 2 * z}), Cross({c.rowReach, 1.0 * k, 2 * z})});
    }
    POINT3_t nearest{};
    double distance = 0;
    ASSERT_EQ(SBuffClosestProfilePoint(&c.point, sbuff.get(), &nearest, &distance), 0);
    ExpectPointNear(nearest, c.nearest, 1e-9);
    EXPECT_NEAR(distance, c.distance, 1e-9);
  }
  // Lines without records give no candidate; a null s-buffer -9.
  SBuffHolder empty;
  const BOX_t box = Box(0, 0, 4, 4);
  ASSERT_EQ(SBuffSetup(0, &hand.context, 1, &box, empty.get()), 0);
  // Starting from sevens shows that the function itself writes the zeros. A distance of DBL_MAX is
  // the sign that no profile was found, since the status is still 0.
  POINT3_t nearest{7, 7, 7};
  double distance = 0;
  const POINT3_t point{1.5, 1.5, 0};
  ASSERT_EQ(SBuffClosestProfilePoint(&point, empty.get(), &nearest, &distance), 0);
  ExpectPointNear(nearest, {0, 0, 0});
  EXPECT_EQ(distance, DBL_MAX);
  // Set again because the failing call must also write its outputs, and zeros from the previous
  // call would hide it if it did not.
  nearest = {7, 7, 7};
  ScopedErrorRecorder errors;
  EXPECT_EQ(SBuffClosestProfilePoint(&point, nullptr, &nearest, &distance), -9);
  ExpectPointNear(nearest, {0, 0, 0});
  EXPECT_EQ(distance, DBL_MAX);
}

TEST(SBuffRingInsertByRow, KeepsTheRingSortedByRow) {
  HandContext hand;
  SBuffHolder sbuff;
  const BOX_t box = Box(0, 0, 2, 2);
  ASSERT_EQ(SBuffSetup(0, &hand.context, 1, &box, sbuff.get()), 0);
  struct Case {
    int32_t row;
    std::vector<int32_t> rows;
    size_t at;  // where the inserted record lies
  };
  // A record with a row already present takes that record's place, so inserting 5 leaves three
  // records. Any other row is put in before the first larger one, or at the end: 7 goes between 5
  // and 9, 12 last, 1 first. Callers can thus count on one record per row.
  const Case cases[] = {{5, {2, 5, 9}, 1}, {7, {2, 5, 7, 9}, 2}, {12, {2, 5, 9, 12}, 3}, {1, {1, 2, 5, 9}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    RING_t* ring = RowRing(sbuff.get(), 1);
    RingClear(ring);
    AppendRecords(ring, {Cross({0, 2, 0}, 0, 2), Cross({0, 5, 0}, 0, 5), Cross({0, 9, 0}, 0, 9)});
    SBUFFCROSS_t record = Cross({1, 1, 1}, 3, c.row);
    record.kind = SBUFF_X_512;
    ASSERT_EQ(SBuffRingInsertByRow(ring, &record), 0);
    const std::vector<SBUFFCROSS_t> records = Records(ring);
    std::vector<int32_t> rows;
    for (const SBUFFCROSS_t& r : records) rows.push_back(r.iy);
    EXPECT_EQ(rows, c.rows);
    // Kind and ix differ from those of the old records, which shows that for row 5 the new record
    // really replaced the old one and was not dropped.
    EXPECT_EQ(records[c.at].kind, SBUFF_X_512);
    EXPECT_EQ(records[c.at].ix, 3);
  }
  RING_t* empty = RowRing(sbuff.get(), 2);
  const SBUFFCROSS_t record = Cross({0, 0, 0}, 0, 4);
  ASSERT_EQ(SBuffRingInsertByRow(empty, &record), 0);
  EXPECT_EQ(RingCount(empty), 1);
  ScopedErrorRecorder errors;
  EXPECT_EQ(SBuffRingInsertByRow(nullptr, &record), -2);
}

TEST(SBuffMeasuredRings, LengthsEvaluationAndBlending) {
  HandContext hand;
  SBuffHolder sbuff;
  const BOX_t box = Box(0, 0, 2, 2);
  ASSERT_EQ(SBuffSetup(0, &hand.context, 1, &box, sbuff.get()), 0);
  RING_t* a = RowRing(sbuff.get(), 0);
  RING_t* b = RowRing(sbuff.get(), 1);
  // The first segment rises 4 over a plan length of 3, a 3-4-5 triangle, so the two lengths differ
  // from there on: 3 against 5. The second is level and adds 3 to both.
  AppendRecords(a, {Cross({0, 0, 0}), Cross({3, 0, 4}), Cross({6, 0, 4})});  // planar 0, 3, 6; 3D 0, 5, 8
  AppendRecords(b, {Cross({0, 1, 2}), Cross({6, 1, 2})});                    // planar 0, 6; 3D 0, 6
  // The queries below read lengths stored in the records, so measuring must come first, and again
  // after any change to a ring.
  ASSERT_EQ(SBuffMeasureRings(sbuff.get()), 0);
  const std::vector<SBUFFCROSS_t> records = Records(a);
  // In a measured record pointB is no point: its x holds the plan length and its y the 3D length
  // up to that record.
  EXPECT_EQ(records[1].pointB.x, 3);
  EXPECT_EQ(records[1].pointB.y, 5);
  EXPECT_EQ(records[2].pointB.x, 6);
  EXPECT_EQ(records[2].pointB.y, 8);
  struct Case {
    double planar;
    int32_t status;
    POINT3_t point;
    double length;
  };
  // Length 1.5 is halfway along the first segment, at height 2 and 3D length 2.5; 4.5 is halfway
  // along the second, at 5 + 1.5 = 6.5. Outside 0 to 6 the status is -6, the point stays as it was
  // and the length becomes -DBL_MAX.
  const Case cases[] = {
      {1.5, 0, {1.5, 0, 2}, 2.5}, {3, 0, {3, 0, 4}, 5}, {6, 0, {6, 0, 4}, 8}, {4.5, 0, {4.5, 0, 4}, 6.5},
      {6.5, -6, {9, 9, 9}, -DBL_MAX}, {-1, -6, {9, 9, 9}, -DBL_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.planar);
    POINT3_t point{9, 9, 9};
    double length = 0;
    ScopedErrorRecorder errors;
    EXPECT_EQ(SBuffRingPointAtPlanarLength(&a, c.planar, &point, &length), c.status);
    ExpectPointNear(point, c.point, 1e-12);
    EXPECT_NEAR(length, c.length, 1e-12);
  }
  POINT3_t point{9, 9, 9};
  // The inverse direction: 3D length 6.5 is 1.5 into the second segment, at x = 4.5.
  ASSERT_EQ(SBuffRingPointAtLength(&a, 6.5, &point), 0);
  ExpectPointNear(point, {4.5, 0, 4}, 1e-12);
  point = {9, 9, 9};
  ASSERT_EQ(SBuffRingPointAtLength(&a, 9, &point), 0);  // beyond: untouched
  ExpectPointNear(point, {9, 9, 9});
  // The weight 0.25 belongs to the first ring and 0.75 to the second. At length 2.5 ring a is at x
  // 1.5 and ring b at 2.5, so the blend lies at x = 0.375 + 1.875 = 2.25 and y = 0.75.
  ASSERT_EQ(SBuffBlendRingsAtLength(&a, &b, 2.5, 0.25, &point), 0);
  ExpectPointNear(point, {0.25 * 1.5 + 0.75 * 2.5, 0.75, 0.25 * 2 + 0.75 * 2}, 1e-12);
  double length = 0;
  ASSERT_EQ(SBuffBlendRingsAtPlanarLength(&a, &b, 1.5, 0.25, &point, &length), 0);
  ExpectPointNear(point, {1.5, 0.75, 0.25 * 2 + 0.75 * 2}, 1e-12);
  // The lengths are blended with the same weights as the points: 0.25 * 2.5 + 0.75 * 1.5 = 1.75.
  EXPECT_NEAR(length, 0.25 * 2.5 + 0.75 * 1.5, 1e-12);
  ScopedErrorRecorder errors;
  EXPECT_EQ(SBuffBlendRingsAtPlanarLength(&a, &b, 7, 0.5, &point, &length), -6);
  EXPECT_EQ(length, -DBL_MAX);
  EXPECT_EQ(SBuffBlendRingsAtLength(nullptr, &b, 1, 0.5, &point), -2);
  EXPECT_EQ(SBuffRingPointAtLength(nullptr, 1, &point), -2);
  RING_t* none = nullptr;
  // The address of a null ring is answered like a length that cannot be found, with -6, and not
  // like the missing address, which gives -2 in the calls above.
  EXPECT_EQ(SBuffRingPointAtPlanarLength(&none, 1, &point, &length), -6);
  EXPECT_EQ(SBuffMeasureRings(nullptr), -2);
}

// ---- Re-checking records ---------------------------------------------------------------

struct KeepLog {
  std::vector<std::pair<TOOLPOS_t, TOOLPOS_t>> nodes;
};
// Keeps the records of even columns and rows (ix + iy even).
int32_t KeepEven(void* object, const TOOLPOS_t* lower, const TOOLPOS_t* upper, SBUFFCROSS_t* record) {
  // The nodes are logged for each record asked about, kept or not, so the test can check where the
  // tool was placed even for records that go.
  static_cast<KeepLog*>(object)->nodes.push_back({*lower, *upper});
  return (record->ix + record->iy) % 2 == 0 ? 1 : 0;
}

TEST(SBuffRecheckCrossings, PositionsTheToolAtBothNodesAndDropsWhatKeepRefuses) {
  Context context(FlatTriangles(4, 10, 1), BallSpec(6));
  SBuffHolder sbuff;
  const BOX_t box = Box(-4, -4, 4, 4);
  ASSERT_EQ(SBuffSetup(0, context.get(), 1, &box, sbuff.get()), 0);
  // The indices name the edge to be checked and the position itself is not used to find it. Sums
  // of 2, 3, 7 and 8 make KeepEven keep one record in the column and one in the row.
  AppendRecords(ColumnRing(sbuff.get(), 2), {Cross({-2, -3.5, 1}, 2, 0), Cross({-2, -2.5, 1}, 2, 1)});
  AppendRecords(RowRing(sbuff.get(), 3), {Cross({0.5, -1, 1}, 4, 3), Cross({1.5, -1, 1}, 5, 3)});
  KeepLog log;
  ASSERT_EQ(SBuffRecheckCrossings(context.get(), KeepEven, &log, sbuff.get()), 0);
  ASSERT_EQ(log.nodes.size(), 4u);
  // The columns come before the rows. Node coordinates are -4 + index, so column 2 is x = -2 with
  // lower ends at y -4 and -3, and row 3 is y = -1 with lower ends at x 0 and 1.
  const POINT3_t lowers[4] = {{-2, -4, 0}, {-2, -3, 0}, {0, -1, 0}, {1, -1, 0}};
  const POINT3_t uppers[4] = {{-2, -3, 0}, {-2, -2, 0}, {0, -1, 0}, {1, -1, 0}};
  for (size_t k = 0; k < 4; ++k) {
    const auto& [lower, upper] = log.nodes[k];
    EXPECT_NEAR(lower.tip.x, lowers[k].x, 1e-12);
    EXPECT_NEAR(lower.tip.y, lowers[k].y, 1e-12);
    EXPECT_NE(lower.flags & TPOS_FOUND, 0);
    EXPECT_NEAR(lower.tip.z, 1 + (kOutside - kInside) / 2, 1e-9);
    EXPECT_NE(upper.flags & TPOS_FOUND, 0);
    if (k < 2) {
      EXPECT_NEAR(upper.tip.y, uppers[k].y, 1e-12);
    } else {
      // The upper node of a row edge lies one cell further in x, so the lower node's x plus 1 is
      // expected.
      EXPECT_NEAR(upper.tip.x, lowers[k].x + 1, 1e-12);
    }
  }
  std::vector<int32_t> kept;
  for (const SBUFFCROSS_t& record : Records(ColumnRing(sbuff.get(), 2))) kept.push_back(record.iy);
  // Removing the second of two records must leave the first in place; in the row below it is the
  // first that goes.
  EXPECT_EQ(kept, std::vector<int32_t>({0}));
  kept.clear();
  for (const SBUFFCROSS_t& record : Records(RowRing(sbuff.get(), 3))) kept.push_back(record.ix);
  EXPECT_EQ(kept, std::vector<int32_t>({5}));

  // A collider context has no offset grid to gather from.
  Context collider(FlatTriangles(4, 10, 1), WideShankBallSpec(6, 2));
  ASSERT_EQ(collider.get()->offsetGrid, nullptr);
  ScopedErrorRecorder errors;
  EXPECT_EQ(SBuffRecheckCrossings(collider.get(), KeepEven, &log, sbuff.get()), -2);
  EXPECT_EQ(SBuffRecheckCrossings(nullptr, KeepEven, &log, sbuff.get()), -2);
}

// ---- A whole life ------------------------------------------------------------------------

int32_t StepChanged(const TOOLPOS_t* a, const TOOLPOS_t* b, void*) {
  // The limit of 0.1 lies far above the tolerances, so level ground gives no change while the wall
  // of height 2 does.
  return std::fabs(a->tip.z - b->tip.z) > 0.1 ? 1 : 0;
}

// One record per position, so that a line's ring is its tip profile.
int32_t AddProfile(int32_t ix, int32_t iy, ARRAY_t* positions, void*, RING_t* ring) {
  // Each position becomes a record, so the ring follows the whole tip path across a changed edge
  // and not just its start.
  const auto* first = static_cast<const TOOLPOS_t*>(positions->data);
  for (int32_t k = 0; k < positions->count; ++k) {
    SBUFFCROSS_t record = Cross(first[k].tip, ix, iy);
    // The normal has to be carried over, because the pruning at the end of the life test drops
    // records without one.
    record.normal = first[k].normal;
    if (const int32_t status = RingAppend(ring, &record); status != 0) return status;
  }
  return 0;
}

TEST(SBuffLife, SetUpTwiceProjectMarkResetAndFree) {
  Context context(StepTriangles(8, 10, 2), BallSpec(4));
  SBuffHolder sbuff;
  const BOX_t first = Box(-5, -5, 5, 5);
  ASSERT_EQ(SBuffSetup(SBUFF_SETUP_BOUNDARY_RINGS, context.get(), 1, &first, sbuff.get()), 0);
  // The second box and cell differ from the first, so the run that follows works on 17 x 17 nodes
  // in rings and arrays partly taken over from the first set-up.
  const BOX_t second = Box(-4, -4, 4, 4, -10, 10);
  ASSERT_EQ(SBuffSetup(0, context.get(), 0.5, &second, sbuff.get()), 0);
  ASSERT_EQ(SBuffProjectGrid(nullptr, context.get(), sbuff.get(), StepChanged, nullptr, AddProfile, nullptr), 0);
  // The wall at x = 0 shows on every row and on no column.
  for (int32_t j = 0; j < sbuff->ny; ++j) EXPECT_GE(RingCount(RowRing(sbuff.get(), j)), 2) << j;
  for (int32_t i = 0; i < sbuff->nx; ++i) EXPECT_EQ(RingCount(ColumnRing(sbuff.get(), i)), 0) << i;
  const int64_t before = TotalRecords(sbuff.get());
  // The boundary crosses the wall along y = 0.2, so rows near it have a profile for the tube to
  // meet. The columns have no records and can gain none.
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints({{-3, 0.2, 1}, {3, 0.2, 1}})});
  ASSERT_EQ(SBuffAddBoundaryTraces(nullptr, sbuff.get(), list, 0.7), 0);
  int64_t marked = 0;
  for (int32_t j = 0; j < sbuff->ny; ++j) {
    for (const SBUFFCROSS_t& record : Records(RowRing(sbuff.get(), j))) marked += record.kind == SBUFF_X_64 ? 1 : 0;
  }
  EXPECT_GT(marked, 0);
  ASSERT_EQ(SBuffResetMarks(sbuff.get()), 0);
  // Marking inserts crossings and a reset removes records marked for deletion, of which there are
  // none here, so the total cannot fall below the one before marking.
  EXPECT_GE(TotalRecords(sbuff.get()), before);
  ASSERT_EQ(SBuffPruneCrossings(sbuff.get()), 0);
  // An inverted range would mean that pruning saw no record at all.
  EXPECT_LE(sbuff->box.minZ, sbuff->box.maxZ);
  (void)TraceListFree(&list);  // frees the trace too
}

}  // namespace
