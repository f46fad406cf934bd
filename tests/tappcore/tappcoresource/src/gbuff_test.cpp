/*
 * Checks the height buffers: rectangular lattices whose cells hold a height, flags and optional
 * normals and contacts. A set-up call sizes the lattice from a range and a cell size. It then
 * fills the cells from a part, from a tool resting on a part or from a tool over another buffer,
 * or leaves them at zero when it has no source. Later calls compare their arguments and the stamps
 * with those kept in the buffer, and refill it only when something differs. Tests therefore plant
 * marker values to tell a refill from a kept buffer. Most expected heights follow from plain
 * geometry over plates, slopes and a hemisphere, and failures are read from the return code
 * together with the invalid layer mark.
 */
#include "gbuff.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "alloc.h"
#include "alloc_fixture.h"
#include "draw_recorder.h"
#include "dropsurface_fixture.h"
#include "error_recorder.h"
#include "gbuff_fixture.h"
#include "geom.h"
#include "grid.h"
#include "mesh.h"
#include "mesh_fixture.h"
#include "mtool_fixture.h"
#include "progress.h"
#include "proj.h"
#include "proj_fixture.h"
#include "ring.h"
#include "trace.h"
#include "uid.h"

namespace {

// Heights alone are enough for most tests. The wider set is used where normals, contacts or edge
// flags are read, or where the layers themselves are the point.
constexpr uint32_t kZ = GBUFF_LAYER_Z;
constexpr uint32_t kAll = GBUFF_LAYER_Z | GBUFF_LAYER_NORMAL | GBUFF_LAYER_EXTRA;

// The second field is the diameter and the third the corner radius, so a ball has a corner radius
// of half its diameter and the flat mill below has 0.
MillSpec BallOfRadius(double radius) {
  return MillSpec{MILL_BALL, 2 * radius, radius, 4 * radius, 12 * radius, 0, 4 * radius};
}
MillSpec FlatOfRadius(double radius) {
  return MillSpec{MILL_FLAT, 2 * radius, 0, 4 * radius, 12 * radius, 0, 4 * radius};
}

// A flat square plate [-half, half]^2 at z = 0.
std::vector<Triangle> Plate(double half) { return PlaneTriangles(4, half, 0.0); }

}  // namespace

// ---- Set-ups ---------------------------------------------------------------------

TEST(GBuffSetupFromBoxTest, LaysAnExactLattice) {
  // The plate reaches to 20 on each side, past the largest range used here, so each lattice point
  // has surface under it and must read 0.
  DropPart part({Plate(20)});
  struct Case {
    double width, height;
    int32_t code, nx, ny;
    double spacing;
  };
  // The point count is the number of whole cells plus one: 10 / 1 gives 10 intervals and 11
  // points. A height of 5.4 gives 5 intervals of 1.08 against 1.0 along X, and unequal spacings
  // are refused with -2. A width of 0.4 gives no interval at all.
  const Case cases[] = {
      {10, 10, 0, 11, 11, 1.0},
      {10, 5, 0, 11, 6, 1.0},
      {10, 5.4, -2, 11, 6, 0.0},  // dy 1.08 differs from dx
      {0.4, 5, -2, 0, 0, 0.0},    // one point along X
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    GBuffHolder buffer = MakeGBuff();
    const GBUFFRANGE_t range{0, c.width, 0, c.height, -1, 1};
    ASSERT_EQ(GBuffSetupFromBox(kZ, part.TriangleGrid(), nullptr, &range, 1.0, 0.01, buffer.get()), c.code);
    // A refused lattice must carry the invalid mark, so that it cannot pass for a filled one. The
    // point counts in the failing rows are not compared.
    if (c.code != 0) {
      EXPECT_EQ(buffer->layers, GBUFF_LAYERS_INVALID);
      continue;
    }
    EXPECT_EQ(buffer->nx, c.nx);
    EXPECT_EQ(buffer->ny, c.ny);
    EXPECT_DOUBLE_EQ(buffer->dx, c.spacing);
    EXPECT_DOUBLE_EQ(buffer->cell, c.spacing);
    // This set-up takes no empty height from the caller and uses the lowest double instead, which
    // does not fit in a float cell.
    EXPECT_EQ(buffer->emptyZ, -DBL_MAX);
    // The part's surface under every point; zmin and zmax stay the range's.
    EXPECT_EQ(GBuffHeightAt(*buffer, c.nx - 1, c.ny - 1), 0.0f);
    EXPECT_TRUE(GBuffFlagsAt(*buffer, 3, 2) & GBUFF_CELL_HAS_Z);
    EXPECT_EQ(buffer->zmin, -1);
    EXPECT_EQ(buffer->zmax, 1);
  }
}

// The plate ends at 2 while the range runs to 6, so (6, 6) has nothing below it and (1, 1) does.
// The lowest double turns into negative infinity when stored as a float, and the missing flag
// tells the cell is empty.
TEST(GBuffSetupFromBoxTest, EmptyCellsHoldNegativeInfinity) {
  DropPart part({Plate(2)});
  GBuffHolder buffer = MakeGBuff();
  const GBUFFRANGE_t range{0, 6, 0, 6, 0, 0};
  ASSERT_EQ(GBuffSetupFromBox(kZ, part.TriangleGrid(), nullptr, &range, 1.0, 0.01, buffer.get()), 0);
  EXPECT_EQ(GBuffHeightAt(*buffer, 6, 6), -std::numeric_limits<float>::infinity());
  EXPECT_FALSE(GBuffFlagsAt(*buffer, 6, 6) & GBUFF_CELL_HAS_Z);
  EXPECT_EQ(GBuffHeightAt(*buffer, 1, 1), 0.0f);
}

// The range is widened by two cells on each side before the points are counted. With cell 1 the
// span is -2 to 12, which is 14 intervals and 15 points. With cell 0.3 it is 11.2 / 0.3 = 37.3,
// cut to 37 intervals and 38 points, so the last point is -0.6 + 37 * 0.3 = 10.5.
TEST(GBuffUpdateTest, GrowsTheRangeByTwoCells) {
  struct Case {
    double cell;
    int32_t n;
    double last;  // x of the last point
  };
  // With 0.3 the extents are 11.2 wide and the last point lies 11.1 from
  // xmin, 0.1 inside xmax.
  for (const Case& c : {Case{1.0, 15, 12.0}, Case{0.3, 38, 10.5}}) {
    SCOPED_TRACE(c.cell);
    GBuffHolder buffer = MakeGBuff();
    const GBUFFRANGE_t range{0, 10, 0, 10, -5, 5};
    // A size-only request needs neither part nor tool and must leave the arrays unallocated.
    ASSERT_EQ(GBuffUpdate(GBUFF_LAYER_SIZE_ONLY, nullptr, nullptr, &range, -100, c.cell, 0.01, nullptr, buffer.get()),
              0);
    EXPECT_DOUBLE_EQ(buffer->xmin, -2 * c.cell);
    EXPECT_DOUBLE_EQ(buffer->xmax, 10 + 2 * c.cell);
    EXPECT_EQ(buffer->nx, c.n);
    EXPECT_EQ(buffer->ny, c.n);
    EXPECT_NEAR(buffer->xmin + (buffer->nx - 1) * buffer->dx, c.last, 1e-9);
    // The base comes from the lower z of the range, not from the empty height of -100.
    EXPECT_EQ(buffer->zBase, -5);
    EXPECT_EQ(buffer->z, nullptr);  // sized only
    EXPECT_EQ(buffer->flags, nullptr);
  }
}

TEST(GBuffUpdateTest, UnchangedInputsLeaveTheBufferAndNewerStampsRebuild) {
  MillHolder ball(BallOfRadius(1));
  DropPart part({Plate(5)});
  part.PrepareChains(*ball, 0.01);
  GBuffHolder buffer = MakeGBuff();
  const GBUFFRANGE_t range{-2, 2, -2, 2, 0, 0};
  // The range grows to -3..3, still inside the plate's 5, so cell 0 is a real contact at height 0
  // and differs from the marker 42 planted below.
  ASSERT_EQ(GBuffUpdate(kZ, part.OffsetGrid(), ball.get(), &range, -50, 0.5, 0.01, nullptr, buffer.get()), 0);
  EXPECT_EQ(buffer->source, GBUFF_SRC_TOOL_ON_PART);
  const uint32_t stamp = buffer->stamp;
  buffer->z[0] = 42.0f;  // a rebuild would overwrite it
  ASSERT_EQ(GBuffUpdate(kZ, part.OffsetGrid(), ball.get(), &range, -50, 0.5, 0.01, nullptr, buffer.get()), 0);
  EXPECT_EQ(buffer->stamp, stamp);
  EXPECT_EQ(buffer->z[0], 42.0f);

  // The grid keeps its address and contents. Its newer stamp alone must make the buffer out of
  // date.
  part.OffsetGrid()->stamp = static_cast<uint32_t>(UidGetNext());
  ASSERT_EQ(GBuffUpdate(kZ, part.OffsetGrid(), ball.get(), &range, -50, 0.5, 0.01, nullptr, buffer.get()), 0);
  EXPECT_NE(buffer->stamp, stamp);
  EXPECT_EQ(buffer->z[0], 0.0f);

  buffer->z[0] = 42.0f;
  // The tool pointer stays the same too, so the rebuild shows that the tool's id is compared as
  // well. Code that edits a tool in place has to renew the id to get a fresh buffer.
  ball->id = UidGetNext();
  ASSERT_EQ(GBuffUpdate(kZ, part.OffsetGrid(), ball.get(), &range, -50, 0.5, 0.01, nullptr, buffer.get()), 0);
  EXPECT_EQ(buffer->z[0], 0.0f);
}

// A raster takes the part as a container, whose first word is a visit
// counter: the change stamp decides, however the counter runs.
TEST(GBuffUpdateTest, RasterOfAChangedContainerIsRebuilt) {
  GEOM_t* geom = GeomOfMeshes({MeshSoupOf({{POINT3_t{-5, -5, 1}, POINT3_t{5, -5, 1}, POINT3_t{0, 5, 1}}})});
  GeomPtr owner(geom);
  GBuffHolder buffer = MakeGBuff();
  const GBUFFRANGE_t range{-4, 4, -4, 4, 0, 0};
  ASSERT_EQ(GBuffUpdate(kZ, geom, nullptr, &range, -10, 0.5, 0.01, nullptr, buffer.get()), 0);
  EXPECT_EQ(buffer->source, GBUFF_SRC_PART);
  const uint32_t stamp = buffer->stamp;
  // Taking keys moves the counter at the head of the container, which changes its first word
  // without changing the shape. Reading that word as a stamp would cause a needless rebuild.
  for (int32_t k = 0; k < 100; ++k) (void)GeomTakeVisitKey(geom);  // queries on the part
  ASSERT_EQ(GBuffUpdate(kZ, geom, nullptr, &range, -10, 0.5, 0.01, nullptr, buffer.get()), 0);
  EXPECT_EQ(buffer->stamp, stamp);

  // A higher triangle added: the container takes a new stamp.
  ASSERT_EQ(GeomAddMesh(MeshSoupOf({{POINT3_t{-5, -5, 3}, POINT3_t{5, -5, 3}, POINT3_t{0, 5, 3}}}), geom), 0);
  ASSERT_EQ(GBuffUpdate(kZ, geom, nullptr, &range, -10, 0.5, 0.01, nullptr, buffer.get()), 0);
  EXPECT_NE(buffer->stamp, stamp);
  // Cell (10, 8) lies at x = -5 + 10 * 0.5 = 0 and y = -5 + 8 * 0.5 = -1, inside both triangles.
  // The raster keeps the upper one, 3 rather than 1.
  EXPECT_EQ(GBuffHeightAt(*buffer, 10, 8), 3.0f);
}

// With a tool but nothing for it to rest on, the call succeeds and leaves the cells at zero. They
// do not get the empty height of -7, so a caller has to look at the source field or the flags
// before using the heights.
TEST(GBuffUpdateTest, ToolWithoutPartOrSourceIsLeftUnfilled) {
  MillHolder ball(BallOfRadius(1));
  GBuffHolder buffer = MakeGBuff();
  const GBUFFRANGE_t range{0, 4, 0, 4, 0, 0};
  ASSERT_EQ(GBuffUpdate(kAll, nullptr, ball.get(), &range, -7, 1.0, 0.01, nullptr, buffer.get()), 0);
  EXPECT_EQ(buffer->source, GBUFF_SRC_NONE);
  for (int32_t k = 0; k < buffer->nx * buffer->ny; ++k) {
    EXPECT_EQ(buffer->z[k], 0.0f);
    EXPECT_EQ(buffer->flags[k], 0);
  }
}

// The origin is the range's minimum less two cells, moved to a whole number of cells from the
// reference. For 0.05 and cell 0.1 that is (0.05 - 0.2) / 0.1 = -1.5, which ends at -2 cells, or
// -0.2.
TEST(GBuffUpdateAlignedTest, AlignsTheOriginToTheReferenceLattice) {
  struct Case {
    double xmin, expected;
  };
  // q = -1.5 lowers -1 to -2; q = 0.5 gives 0; q = -0.5 truncates to 0,
  // which is not lowered: the origin lies half a cell inside.
  for (const Case& c : {Case{0.05, -0.2}, Case{0.25, 0.0}, Case{0.15, 0.0}}) {
    SCOPED_TRACE(c.xmin);
    GBuffHolder buffer = MakeGBuff();
    const GBUFFRANGE_t range{c.xmin, 1, c.xmin, 1, 0, 0};
    const GBUFFRANGE_t reference{0, 0, 0, 0, 0, 0};
    ASSERT_EQ(GBuffUpdateAligned(kZ, nullptr, nullptr, 0.1, &range, &reference, -3, 0.01, nullptr, buffer.get()), 0);
    EXPECT_NEAR(buffer->xmin, c.expected, 1e-12);
    EXPECT_NEAR(buffer->ymin, c.expected, 1e-12);
    // The upper end is widened by two cells but not aligned: 1 + 2 * 0.1.
    EXPECT_DOUBLE_EQ(buffer->xmax, 1.2);
    EXPECT_EQ(buffer->emptyZ, -3);
    EXPECT_EQ(buffer->source, GBUFF_SRC_NONE);
    // The unfilled cells hold 0 and count towards the minimum, although the empty height is -3.
    EXPECT_EQ(buffer->zmin, 0);  // over every height
  }
}

TEST(GBuffIsStaleTest, Rules) {
  MillHolder ball(BallOfRadius(1));
  // This tool has the same shape as the first, so the "tool" row below can show that equal
  // dimensions are not enough and the tool itself has to match.
  MillHolder other(BallOfRadius(1));
  DropPart part({Plate(5)});
  part.PrepareChains(*ball, 0.01);
  GBuffHolder source = MakeSizedGBuff(5, 5, 1.0);
  GBuffHolder buffer = MakeGBuff();
  const GBUFFRANGE_t range{-1, 1, -1, 1, 0, 0};
  ASSERT_EQ(GBuffUpdate(kZ, part.OffsetGrid(), ball.get(), &range, -50, 0.5, 0.01, nullptr, buffer.get()), 0);
  // The update was asked for -1..1 with cell 0.5 and stored -2..2. The staleness check compares
  // with the stored extents, so it must be given the widened range, not the one first requested.
  const GBUFFRANGE_t grown{-2, 2, -2, 2, 9, 9};  // z values are not compared
  GRID_t* grid = part.OffsetGrid();
  struct Case {
    const char* what;
    uint32_t layers;
    const void* part;
    const MILLTOOL_t* tool;
    GBUFFRANGE_t range;
    double emptyZ, tolerance, cell;
    const GBUFF_t* source;
    int32_t stale;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The first row repeats the inputs of the update and is current. The rows after it change one
  // compared input at a time, so a failure names the comparison that broke. A NaN empty height
  // must count as different, which a test of the form "difference above a limit" would miss,
  // because such comparisons are false for NaN.
  const Case cases[] = {
      {"same", kZ, grid, ball.get(), grown, -50, 0.01, 0.5, nullptr, 0},
      {"layers", kAll, grid, ball.get(), grown, -50, 0.01, 0.5, nullptr, 1},
      {"cell", kZ, grid, ball.get(), grown, -50, 0.01, 0.25, nullptr, 1},
      {"tolerance", kZ, grid, ball.get(), grown, -50, 0.02, 0.5, nullptr, 1},
      {"empty z", kZ, grid, ball.get(), grown, -51, 0.01, 0.5, nullptr, 1},
      {"NaN empty z", kZ, grid, ball.get(), grown, nan, 0.01, 0.5, nullptr, 1},
      {"xmax", kZ, grid, ball.get(), GBUFFRANGE_t{-2, 2.5, -2, 2, 0, 0}, -50, 0.01, 0.5, nullptr, 1},
      {"part", kZ, part.TriangleGrid(), ball.get(), grown, -50, 0.01, 0.5, nullptr, 1},
      {"tool", kZ, grid, other.get(), grown, -50, 0.01, 0.5, nullptr, 1},
      {"source", kZ, grid, ball.get(), grown, -50, 0.01, 0.5, source.get(), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GBuffIsStale(c.layers, c.part, c.tool, &c.range, c.emptyZ, c.tolerance, c.cell, c.source, buffer.get()),
              c.stale)
        << c.what;
  }
  // A missing buffer and one marked invalid are both stale even when the remaining arguments
  // match. That is how an earlier failure forces the next update to build again.
  EXPECT_EQ(GBuffIsStale(kZ, grid, ball.get(), &grown, -50, 0.01, 0.5, nullptr, nullptr), 1);
  buffer->layers = GBUFF_LAYERS_INVALID;
  EXPECT_EQ(GBuffIsStale(kZ, grid, ball.get(), &grown, -50, 0.01, 0.5, nullptr, buffer.get()), 1);
}

// A buffer filled from another buffer depends on that buffer's stamp and on whether it has a
// source of its own.
TEST(GBuffIsStaleTest, SourceBufferRules) {
  MillHolder ball(BallOfRadius(1));
  GBuffHolder source = MakeSizedGBuff(9, 9, 1.0, -4, -4);
  // Cell (4, 4) of a lattice that starts at -4 is the origin, so the tool finds a single raised
  // point in the middle.
  source->z[GBuffIndex(source.get(), 4, 4)] = 1.0f;
  GBuffHolder buffer = MakeGBuff();
  const GBUFFRANGE_t range{-2, 2, -2, 2, 0, 0};
  // Range -2..2 with cell 1 grows to -4..4, the same extents as the source, and these are what the
  // checks below pass in.
  ASSERT_EQ(GBuffUpdate(kZ, nullptr, ball.get(), &range, -50, 1.0, 0.01, source.get(), buffer.get()), 0);
  ASSERT_EQ(buffer->source, GBUFF_SRC_TOOL_ON_GBUFF);
  EXPECT_EQ(buffer->sourceBuffer, source.get());
  const GBUFFRANGE_t grown{-4, 4, -4, 4, 0, 0};
  EXPECT_EQ(GBuffIsStale(kZ, nullptr, ball.get(), &grown, -50, 0.01, 1.0, source.get(), buffer.get()), 0);
  // A source rebuilt later.
  source->stamp = static_cast<uint32_t>(UidGetNext());
  EXPECT_EQ(GBuffIsStale(kZ, nullptr, ball.get(), &grown, -50, 0.01, 1.0, source.get(), buffer.get()), 1);
  // Puts the stamp back to an old value, so that the next check can only be stale because of the
  // nested source.
  source->stamp = 0;
  // A source that itself has a source always counts as stale.
  GBuffHolder deeper = MakeSizedGBuff(3, 3, 1.0);
  source->sourceBuffer = deeper.get();
  EXPECT_EQ(GBuffIsStale(kZ, nullptr, ball.get(), &grown, -50, 0.01, 1.0, source.get(), buffer.get()), 1);
  // The deeper buffer was declared last and is destroyed first. Clearing the link keeps the source
  // from pointing at a freed record while it is torn down itself.
  source->sourceBuffer = nullptr;
}

// This set-up does not record the part: a second call with equal range, cell, tolerance, empty
// height and layers keeps the old heights even when another part is passed. A caller that switches
// parts has to invalidate the buffer or change one of those arguments.
TEST(GBuffSetupPartRasterTest, KeepsAMatchingBufferEvenForAnotherPart) {
  GEOM_t* low = GeomOfMeshes({MeshSoupOf({{POINT3_t{-5, -5, 1}, POINT3_t{5, -5, 1}, POINT3_t{0, 5, 1}}})});
  GEOM_t* high = GeomOfMeshes({MeshSoupOf({{POINT3_t{-5, -5, 2}, POINT3_t{5, -5, 2}, POINT3_t{0, 5, 2}}})});
  GeomPtr lowOwner(low), highOwner(high);
  GBuffHolder buffer = MakeGBuff();
  const GBUFFRANGE_t range{-2, 2, -2, 2, -1, 0};
  ASSERT_EQ(GBuffSetupPartRaster(kZ | GBUFF_LAYER_AUX, low, &range, -10, 0.5, 0.01, buffer.get()), 0);
  // The range is not widened here: 4 / 0.5 = 8 intervals, 9 points, and cell (4, 4) is the origin.
  EXPECT_EQ(buffer->nx, 9);
  EXPECT_NE(buffer->aux, nullptr);
  EXPECT_EQ(buffer->part, nullptr);
  EXPECT_EQ(buffer->source, GBUFF_SRC_PART);
  EXPECT_EQ(GBuffHeightAt(*buffer, 4, 4), 1.0f);
  const uint32_t stamp = buffer->stamp;
  ASSERT_EQ(GBuffSetupPartRaster(kZ | GBUFF_LAYER_AUX, high, &range, -10, 0.5, 0.01, buffer.get()), 0);
  EXPECT_EQ(buffer->stamp, stamp);
  EXPECT_EQ(GBuffHeightAt(*buffer, 4, 4), 1.0f);
  // Any other empty z rebuilds.
  ASSERT_EQ(GBuffSetupPartRaster(kZ, high, &range, -11, 0.5, 0.01, buffer.get()), 0);
  EXPECT_EQ(GBuffHeightAt(*buffer, 4, 4), 2.0f);
}

// Capacity only follows the largest lattice so far. The widened spans give 15 x 15, then 9 x 9,
// then 25 x 25 cells, so the second request fits in the arrays of the first and the third does
// not.
TEST(GBuffSetupTest, ReusesLargerArraysAndGrowsForMore) {
  GBuffHolder buffer = MakeGBuff();
  const GBUFFRANGE_t big{0, 10, 0, 10, 0, 0};
  const GBUFFRANGE_t small{0, 4, 0, 4, 0, 0};
  ASSERT_EQ(GBuffUpdate(kAll, nullptr, nullptr, &big, -1, 1.0, 0.01, nullptr, buffer.get()), 0);
  // Kept to see that the smaller request leaves the array at the same address.
  const float* z = buffer->z;
  EXPECT_EQ(buffer->capacity, 15 * 15);
  ASSERT_EQ(GBuffUpdate(kAll, nullptr, nullptr, &small, -1, 1.0, 0.01, nullptr, buffer.get()), 0);
  EXPECT_EQ(buffer->z, z);
  EXPECT_EQ(buffer->capacity, 15 * 15);
  EXPECT_EQ(buffer->nx, 9);
  const GBUFFRANGE_t bigger{0, 20, 0, 20, 0, 0};
  ASSERT_EQ(GBuffUpdate(kAll, nullptr, nullptr, &bigger, -1, 1.0, 0.01, nullptr, buffer.get()), 0);
  EXPECT_EQ(buffer->capacity, 25 * 25);
  // The last flag lies in the part that was added by growing, which must come out cleared as well.
  EXPECT_EQ(buffer->flags[25 * 25 - 1], 0);
}

// Two kinds of refusal are told apart: -2 for a missing buffer or a useless cell size, and -7 for
// a lattice too large to hold. A range of 1e9 with cell 0.001 would need about 1e12 points along
// each axis.
TEST(GBuffSetupTest, BadInputClearsAndInvalidates) {
  ScopedErrorRecorder errors;
  const GBUFFRANGE_t range{0, 4, 0, 4, 0, 0};
  const GBUFFRANGE_t huge{0, 1e9, 0, 1e9, 0, 0};
  EXPECT_EQ(GBuffUpdate(kZ, nullptr, nullptr, &range, -1, 1.0, 0.01, nullptr, nullptr), -2);
  EXPECT_EQ(GBuffSetupFromBox(kZ, nullptr, nullptr, &range, 1.0, 0.01, nullptr), -2);
  EXPECT_EQ(GBuffSetupPartRaster(kZ, nullptr, &range, -1, 1.0, 0.01, nullptr), -2);
  struct Case {
    const char* what;
    int32_t code;
    std::function<int32_t(GBUFF_t*)> call;
  };
  const GBUFFRANGE_t reference{0, 0, 0, 0, 0, 0};
  // The lambdas capture the ranges by reference, so the table may not outlive them. The buffer is
  // passed in, which lets each row start with a fresh one.
  const std::vector<Case> cases = {
      {"update cell", -2,
       [&](GBUFF_t* b) { return GBuffUpdate(kZ, nullptr, nullptr, &range, -1, 1e-14, 0.01, nullptr, b); }},
      {"update huge", -7,
       [&](GBUFF_t* b) { return GBuffUpdate(kZ, nullptr, nullptr, &huge, -1, 0.001, 0.01, nullptr, b); }},
      {"aligned cell", -2,
       [&](GBUFF_t* b) {
         return GBuffUpdateAligned(kZ, nullptr, nullptr, 0, &range, &reference, -1, 0.01, nullptr, b);
       }},
      {"aligned huge", -7,
       [&](GBUFF_t* b) {
         return GBuffUpdateAligned(kZ, nullptr, nullptr, 0.001, &huge, &reference, -1, 0.01, nullptr, b);
       }},
      {"box cell", -2, [&](GBUFF_t* b) { return GBuffSetupFromBox(kZ, nullptr, nullptr, &range, 0, 0.01, b); }},
      {"box huge", -7, [&](GBUFF_t* b) { return GBuffSetupFromBox(kZ, nullptr, nullptr, &huge, 0.001, 0.01, b); }},
      {"raster cell", -2, [&](GBUFF_t* b) { return GBuffSetupPartRaster(kZ, nullptr, &range, -1, -1, 0.01, b); }},
      {"raster huge", -7, [&](GBUFF_t* b) { return GBuffSetupPartRaster(kZ, nullptr, &huge, -1, 0.001, 0.01, b); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starting from a sized buffer with a height and a flag in it shows that a refused call also
    // wipes old contents, so stale heights cannot be taken for the new result.
    GBuffHolder buffer = MakeSizedGBuff(5, 5, 1.0);
    buffer->z[3] = 5.0f;
    buffer->flags[3] = GBUFF_CELL_HAS_Z;
    EXPECT_EQ(c.call(buffer.get()), c.code);
    EXPECT_EQ(buffer->layers, GBUFF_LAYERS_INVALID);
    EXPECT_EQ(buffer->z[3], 0.0f);  // cleared; arrays still valid
    EXPECT_EQ(buffer->flags[3], 0);
  }
}

TEST(GBuffSetupTest, FailedAllocationReportsOutOfMemory) {
  AllocHookGuard guard;
  for (int64_t failAt = 1; failAt <= 2; ++failAt) {
    SCOPED_TRACE(failAt);
    // The record is made before the failure is armed. Otherwise its own allocations would be
    // counted and the failure would not hit the arrays of the update.
    GBuffHolder buffer = MakeGBuff();
    const GBUFFRANGE_t range{0, 4, 0, 4, 0, 0};
    AllocFailAt(failAt);  // the heights, then the flags
    EXPECT_EQ(GBuffUpdate(kZ, nullptr, nullptr, &range, -1, 1.0, 0.01, nullptr, buffer.get()), -7);
    // The failure is switched off before the second update, which has to succeed.
    AllocFailAt(0);
    EXPECT_EQ(buffer->layers, GBUFF_LAYERS_INVALID);
    // The next update with the same arguments rebuilds.
    EXPECT_EQ(GBuffUpdate(kZ, nullptr, nullptr, &range, -1, 1.0, 0.01, nullptr, buffer.get()), 0);
    EXPECT_EQ(buffer->layers, kZ);
    EXPECT_NE(buffer->flags, nullptr);
  }
}

// ---- Record helpers ----------------------------------------------------------------

TEST(GBuffRecordTest, InitClearsAndKeepsTheOwnerFields) {
  // Stamp and source survive the reset, while the other fields set here return to zero. The two
  // display settings get defaults that are not zero, so zeroing the record by hand is no
  // substitute for this call.
  GBUFF_t record{};
  record.stamp = 77;
  record.source = GBUFF_SRC_STOCK;
  record.nx = 3;
  record.emptyZ = 5;
  GBuffInit(&record);
  EXPECT_EQ(record.stamp, 77u);
  EXPECT_EQ(record.source, GBUFF_SRC_STOCK);
  EXPECT_EQ(record.nx, 0);
  EXPECT_EQ(record.emptyZ, 0);
  EXPECT_EQ(record.displayStep, 1);
  EXPECT_EQ(record.displayLevel, 3);
}

TEST(GBuffRecordTest, FreeReleasesEverythingItOwns) {
  // The function takes the address of the owner's pointer so that it can null it. A null address
  // and a pointer that is already null are both accepted and return 0.
  EXPECT_EQ(GBuffFree(nullptr), 0);
  GBUFF_t* none = nullptr;
  EXPECT_EQ(GBuffFree(&none), 0);
  GBuffHolder holder = MakeSizedGBuff(4, 4, 1.0);
  // The holder has to give up the record first, or it would be freed a second time when the holder
  // goes out of scope.
  GBUFF_t* buffer = holder.release();
  // Scan-line structures and display triangles: the leak check sees any left.
  ASSERT_EQ(ArrayCreate(32, 4, 4, &buffer->scanItems), 0);
  ASSERT_EQ(ArrayCreate(328, 4, 4, &buffer->scanTipSegs), 0);
  ASSERT_EQ(ArrayCreate(144, 4, 4, &buffer->scanPositions), 0);
  ASSERT_EQ(PtrArrayCreate(4, 4, &buffer->columnRings), 0);
  ASSERT_EQ(PtrArrayCreate(4, 4, &buffer->rowRings), 0);
  // Starts null; the append creates the trace and stores it here.
  TRACE_t* ring = nullptr;
  const POINT3_t point{1, 2, 3};
  ASSERT_EQ(TraceAppendPoint(&point, &ring), 0);
  // The trace is not freed in this test. The ring list now refers to it, and freeing the buffer
  // has to release the traces in the list as well as the list.
  ASSERT_EQ(PtrArrayAppend(ring, buffer->columnRings), 0);
  ASSERT_EQ(PtrArrayCreate(4, 4, &buffer->displayTriangles), 0);
  buffer->displayTriangleBlock = AllocZeroed(4, 16);
  EXPECT_EQ(GBuffFree(&buffer), 0);
  EXPECT_EQ(buffer, nullptr);
}

// A move shifts the extents, the base and the stored heights, and empty cells are no exception.
TEST(GBuffRecordTest, TranslateMovesCellsButNotTheEmptyHeight) {
  GBuffHolder buffer = MakeSizedGBuff(3, 3, 1.0);
  buffer->z[0] = static_cast<float>(buffer->emptyZ);
  buffer->z[1] = 1.5f;
  buffer->zmin = -1;
  buffer->zmax = 2;
  const double emptyZ = buffer->emptyZ, zBase = buffer->zBase;
  const POINT3_t by{1, 2, 3};
  GBuffTranslate(buffer.get(), &by);
  EXPECT_EQ(buffer->xmin, 1);
  EXPECT_EQ(buffer->xmax, 3);
  EXPECT_EQ(buffer->ymin, 2);
  EXPECT_EQ(buffer->zmin, 2);
  EXPECT_EQ(buffer->zmax, 5);
  EXPECT_EQ(buffer->zBase, zBase + 3);
  EXPECT_EQ(buffer->emptyZ, emptyZ);
  // The stored value moves by 3 while the empty height stays, so after a move the two may no
  // longer be equal and comparing them is no sure test for an empty cell.
  EXPECT_EQ(buffer->z[0], static_cast<float>(emptyZ) + 3.0f);
  EXPECT_EQ(buffer->z[1], 4.5f);
}

TEST(GBuffRecordTest, RangesAndBoxes) {
  // The extents are ordered by axis, a minimum and a maximum for each. The box lists its three
  // minima first and then its maxima, so a plain copy would mix up the axes.
  const GBUFFRANGE_t extents{1, 2, 3, 4, 5, 6};
  BOX_t box{};
  GBuffRangesToBox(&extents, &box);
  EXPECT_EQ(box.minX, 1);
  EXPECT_EQ(box.minY, 3);
  EXPECT_EQ(box.minZ, 5);
  EXPECT_EQ(box.maxX, 2);
  EXPECT_EQ(box.maxZ, 6);
  // Both corners are swapped here, minimum 2 and maximum 1 along X, and the conversion has to sort
  // each pair.
  const BOX_t reversed{2, 4, 6, 1, 3, 5};
  GBUFFRANGE_t back{};
  GBuffBoxToRanges(&reversed, &back);
  EXPECT_EQ(back.xmin, 1);
  EXPECT_EQ(back.xmax, 2);
  EXPECT_EQ(back.zmin, 5);
  EXPECT_EQ(back.zmax, 6);
}

TEST(GBuffRecordTest, FlagHelpersWalkTheCapacity) {
  GBuffHolder buffer = MakeSizedGBuff(7, 7, 1.0);
  const GBUFFRANGE_t small{0, 0, 0, 0, 0, 0};
  // A range of zero size grows to -2..2, which is 5 x 5 = 25 cells in arrays made for 7 x 7. The
  // last slot then lies beyond the current lattice, and the helpers must still reach it.
  ASSERT_EQ(GBuffUpdate(kZ, nullptr, nullptr, &small, -2, 1.0, 0.01, nullptr, buffer.get()), 0);
  ASSERT_LT(buffer->nx * buffer->ny, buffer->capacity);
  const int32_t last = buffer->capacity - 1;
  ASSERT_EQ(GBuffSetMarkA(buffer.get()), 0);
  ASSERT_EQ(GBuffSetOutside(1, buffer.get()), 0);
  EXPECT_EQ(buffer->flags[last], GBUFF_CELL_MARK_A | GBUFF_CELL_OUTSIDE);
  // The mask 0x1fe0 covers bits 5 to 12. With both marks, the outside flag and those bits set, the
  // calls below must strip everything but the height flag, each call without disturbing that one.
  buffer->flags[last] |= GBUFF_CELL_MARK_B | 0x1fe0 | GBUFF_CELL_HAS_Z;
  ASSERT_EQ(GBuffClearMarkA(buffer.get()), 0);
  ASSERT_EQ(GBuffClearMarkB(buffer.get()), 0);
  ASSERT_EQ(GBuffClearTraceMarks(buffer.get()), 0);
  ASSERT_EQ(GBuffSetOutside(2, buffer.get()), 0);  // bit 0 clear: off
  EXPECT_EQ(buffer->flags[last], GBUFF_CELL_HAS_Z);
  ASSERT_EQ(GBuffClearCellFlags(buffer.get()), 0);
  EXPECT_EQ(buffer->flags[last], 0);

  // A buffer without flags is accepted by two of the helpers, which have nothing to do then, and
  // refused with -2 by the other two. A missing record is refused by each helper tried here.
  GBuffHolder bare = MakeGBuff();
  EXPECT_EQ(GBuffClearMarkA(bare.get()), 0);
  EXPECT_EQ(GBuffSetOutside(1, bare.get()), 0);
  EXPECT_EQ(GBuffClearMarkB(bare.get()), -2);
  EXPECT_EQ(GBuffSetMarkA(bare.get()), -2);
  EXPECT_EQ(GBuffClearMarkA(nullptr), -2);
  EXPECT_EQ(GBuffClear(nullptr), -2);
  EXPECT_EQ(GBuffAllocCellFlags(nullptr), -2);
}

// A plain cast from a double outside the float range is undefined in C++, so the helper has to map
// such heights to infinities itself. The value -3.4e38 still fits and is merely rounded to the
// nearest float, and NaN stays NaN.
TEST(GBuffRecordTest, HeightsBeyondTheFloatRangeBecomeInfinities) {
  EXPECT_EQ(GBuffHeightToFloat(-DBL_MAX), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(GBuffHeightToFloat(DBL_MAX), std::numeric_limits<float>::infinity());
  EXPECT_EQ(static_cast<double>(GBuffHeightToFloat(-3.4e38)), -3.3999999521443642e38);
  EXPECT_TRUE(std::isnan(GBuffHeightToFloat(std::numeric_limits<double>::quiet_NaN())));
}

// ---- Tool-tip fills --------------------------------------------------------------

// The ball over a sphere of radius R about the origin: its centre lies at
// R + r from the sphere's, so the tip stands at sqrt((R + r)^2 - d^2) - r.
TEST(GBuffFillByToolTest, BallOverTessellatedHemisphereMatchesTheSphere) {
  // Over the top, d = 0, the tip stands at 13 - 3 = 10. At d = 5 it stands at sqrt(169 - 25) - 3 =
  // 9.
  const double sphere = 10.0, ball = 3.0;
  const int32_t slices = 64, stacks = 16;
  MillHolder tool(BallOfRadius(ball));
  DropPart part({HemisphereTriangles(sphere, slices, stacks)});
  const double tolerance = 0.01;
  part.PrepareChains(*tool, tolerance);
  GBuffHolder buffer = MakeGBuff();
  const GBUFFRANGE_t range{-8, 8, -8, 8, 0, 0};
  ASSERT_EQ(GBuffUpdate(kAll, part.OffsetGrid(), tool.get(), &range, -100, 0.5, tolerance, nullptr, buffer.get()), 0);
  ASSERT_EQ(buffer->source, GBUFF_SRC_TOOL_ON_PART);
  // The facets lie inside the sphere by at most their sagitta.
  const double step = std::max(2 * M_PI / slices, M_PI / 2 / stacks);
  const double chord = sphere * (1 - std::cos(step)) + tolerance;
  int32_t checked = 0;
  for (int32_t i = 0; i < buffer->nx; ++i) {
    for (int32_t j = 0; j < buffer->ny; ++j) {
      const double x = buffer->xmin + i * buffer->dx, y = buffer->ymin + j * buffer->dy;
      const double d = std::hypot(x, y);
      // The lattice is square and its corners lie outside the sphere's outline, so they are left
      // out of the comparison.
      if (d > sphere) continue;
      const double expected = std::sqrt((sphere + ball) * (sphere + ball) - d * d) - ball;
      EXPECT_NEAR(GBuffHeightAt(*buffer, i, j), expected, chord) << x << " " << y;
      ASSERT_TRUE(GBuffFlagsAt(*buffer, i, j) & GBUFF_CELL_HAS_Z);
      // The contact lies on the line from the ball's centre to the sphere's.
      const POINT3_t& normal = buffer->normals[GBuffIndex(buffer.get(), i, j)];
      // The upward part of the normal is the height of the ball's centre over the distance between
      // the centres: at d = 5 that is 12 / 13, about 0.92. The wide margin allows for flat facets,
      // whose normals change in steps.
      EXPECT_NEAR(normal.z, (expected + ball) / (sphere + ball), 0.05);
      ++checked;
    }
  }
  // Guards against a loop that skips nearly every point and so proves nothing. About 1160 points
  // fall inside the outline.
  EXPECT_GT(checked, 1000);
  EXPECT_NEAR(buffer->zmax, sphere, chord);
}

TEST(GBuffFillByToolTest, ColumnsOffThePartGetTheEmptyHeight) {
  MillHolder tool(BallOfRadius(1));
  DropPart part({Plate(2)});
  part.PrepareChains(*tool, 0.01);
  GBuffHolder buffer = MakeGBuff();
  const GBUFFRANGE_t range{0, 10, 0, 4, 0, 0};
  ASSERT_EQ(GBuffUpdate(kAll, part.OffsetGrid(), tool.get(), &range, -9, 1.0, 0.01, nullptr, buffer.get()), 0);
  const int32_t far = buffer->nx - 1;  // x = 12
  for (int32_t j = 0; j < buffer->ny; ++j) {
    EXPECT_EQ(GBuffHeightAt(*buffer, far, j), -9.0f);
    EXPECT_FALSE(GBuffFlagsAt(*buffer, far, j) & GBUFF_CELL_HAS_Z);
    const int64_t k = GBuffIndex(buffer.get(), far, j);
    // An empty cell still gets usable entries in the other layers: a normal pointing straight up
    // and a contact at the empty height.
    EXPECT_EQ(buffer->normals[k].z, 1.0);
    EXPECT_EQ(buffer->contacts[k].z, -9.0);
  }
  // Beside the plate the ball's rim reaches down to the edge.
  EXPECT_NEAR(buffer->zmin, -1, 1e-9);
  EXPECT_EQ(buffer->zmax, 0);
}

// A cancel is no error, but the partial heights must not pass for current.
TEST(GBuffFillByToolTest, AbortAtColumnTwoKeepsStatusAndForcesARebuild) {
  // The fill asks the host for pending messages as it goes. Counting those questions gives the
  // test a fixed moment to cancel at.
  struct Pump {
    int32_t checks = 0;
  } pump;
  PROGRESSHOST_t host{};
  host.context = &pump;
  // The host takes a plain function pointer, so the lambda may capture nothing and reaches the
  // counter through the context pointer.
  host.hasPendingMessage = [](void* context) -> int32_t {
    // The third question comes before column 2 is filled, so columns 0 and 1 are complete and
    // column 2 is untouched.
    if (++static_cast<Pump*>(context)->checks == 3) ProgressRequestAbort();
    return 0;
  };
  host.pumpMessage = [](void*) -> int32_t { return 1; };
  MillHolder tool(BallOfRadius(1));
  DropPart part({Plate(10)});
  part.PrepareChains(*tool, 0.01);
  GBuffHolder buffer = MakeGBuff();
  const GBUFFRANGE_t range{0, 4, 0, 4, 0, 0};
  ProgressSetHost(&host);
  (void)ProgressStart();  // always 0
  const int32_t code = GBuffUpdate(kZ, part.OffsetGrid(), tool.get(), &range, -9, 1.0, 0.01, nullptr, buffer.get());
  ProgressFinish();
  // Host and counter are locals of this test, so the host must be detached before they go out of
  // scope.
  ProgressSetHost(nullptr);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(pump.checks, 3);
  for (int32_t j = 0; j < buffer->ny; ++j) {
    EXPECT_TRUE(GBuffFlagsAt(*buffer, 1, j) & GBUFF_CELL_HAS_Z);
    // The untouched cells read 0.0 rather than the empty height, which could be mistaken for a
    // surface at 0. That is why the buffer must be marked invalid even though the call returns 0.
    EXPECT_EQ(GBuffFlagsAt(*buffer, 2, j), 0);
    EXPECT_EQ(GBuffHeightAt(*buffer, 2, j), 0.0f);
  }
  EXPECT_EQ(buffer->layers, GBUFF_LAYERS_INVALID);
  // The same update again fills every column.
  ASSERT_EQ(GBuffUpdate(kZ, part.OffsetGrid(), tool.get(), &range, -9, 1.0, 0.01, nullptr, buffer.get()), 0);
  EXPECT_EQ(buffer->layers, kZ);
  EXPECT_TRUE(GBuffFlagsAt(*buffer, buffer->nx - 1, 0) & GBUFF_CELL_HAS_Z);
}

TEST(GBuffFillByToolTest, RefillsOfAColumnAndACell) {
  MillHolder tool(FlatOfRadius(1));
  DropPart part({PlaneTriangles(8, 8, 0.25)});
  part.PrepareChains(*tool, 0.01);
  GBuffHolder buffer = MakeGBuff();
  const GBUFFRANGE_t range{-2, 2, -2, 2, 0, 0};
  ASSERT_EQ(GBuffUpdate(kZ, part.OffsetGrid(), tool.get(), &range, -9, 1.0, 0.01, nullptr, buffer.get()), 0);
  // A copy of the complete fill. Zeroing the buffer afterwards makes cells that are refilled stand
  // out from those left alone.
  const std::vector<float> filled(buffer->z, buffer->z + buffer->nx * buffer->ny);
  std::fill(buffer->z, buffer->z + buffer->nx * buffer->ny, 0.0f);
  ASSERT_EQ(GBuffFillColumn(kZ, buffer.get(), 3), 0);
  ASSERT_EQ(GBuffFillOneCell(kZ, buffer.get(), 5, 4), 0);
  // A column or row off the lattice is ignored and returns 0, so these two calls may not change a
  // cell.
  EXPECT_EQ(GBuffFillColumn(kZ, buffer.get(), buffer->nx), 0);
  EXPECT_EQ(GBuffFillOneCell(kZ, buffer.get(), 0, -1), 0);
  for (int32_t i = 0; i < buffer->nx; ++i) {
    for (int32_t j = 0; j < buffer->ny; ++j) {
      const bool refilled = i == 3 || (i == 5 && j == 4);
      EXPECT_EQ(GBuffHeightAt(*buffer, i, j), refilled ? filled[GBuffIndex(buffer.get(), i, j)] : 0.0f);
    }
  }
  // A plane rising along X: a flat end touches with its rim on the high side.
  EXPECT_NEAR(GBuffHeightAt(*buffer, 3, 2), 0.25 * (buffer->xmin + 3 + 1), 1e-6);
}

TEST(GBuffFillDepthByToolTest, HeightOfTheTipAboveTheStoredHeights) {
  MillHolder tool(FlatOfRadius(1));
  DropPart part({Plate(10)});
  part.PrepareChains(*tool, 0.01);
  const GBUFFRANGE_t range{0, 4, 0, 4, 0, 0};
  // The pointer for the largest depth also selects the mode. Without it, cells with too little
  // depth become empty; with it, they keep their old height and the deep ones are flagged as
  // traced.
  for (const bool withPointer : {false, true}) {
    SCOPED_TRACE(withPointer);
    GBuffHolder buffer = MakeGBuff();
    ASSERT_EQ(GBuffUpdate(kZ, part.OffsetGrid(), tool.get(), &range, -9, 1.0, 0.01, nullptr, buffer.get()), 0);
    // The tip stands at 0 everywhere: 0.3 above (1, 1), on (2, 2).
    buffer->z[GBuffIndex(buffer.get(), 1, 1)] = -0.3f;
    // A cell at the empty height has nothing to measure from and stays empty in both modes.
    buffer->z[GBuffIndex(buffer.get(), 3, 3)] = -9.0f;  // empty
    double maxDepth = -1;
    ASSERT_EQ(GBuffFillDepthByTool(0.05, 0.1, withPointer ? &maxDepth : nullptr, buffer.get()), 0);
    EXPECT_EQ(buffer->emptyZ, -9);
    // The second argument is taken off the gap: 0 - (-0.3) - 0.1 = 0.2. The cell now holds a depth
    // and no longer a height.
    EXPECT_NEAR(GBuffHeightAt(*buffer, 1, 1), 0.2, 1e-6);
    if (withPointer) {
      EXPECT_NEAR(maxDepth, 0.2, 1e-6);
      EXPECT_EQ(GBuffFlagsAt(*buffer, 1, 1) & GBUFF_CELL_TRACED, 0x20);
      EXPECT_EQ(GBuffHeightAt(*buffer, 2, 2), 0.0f);  // kept
      EXPECT_EQ(GBuffHeightAt(*buffer, 3, 3), -9.0f);
    } else {
      // -0.1 lies below -0.05: empty.
      EXPECT_EQ(GBuffHeightAt(*buffer, 2, 2), -9.0f);
      EXPECT_EQ(GBuffHeightAt(*buffer, 3, 3), -9.0f);
      // After this call the empty cells do count towards the minimum, unlike after the tool fill.
      EXPECT_EQ(buffer->zmin, -9);
      EXPECT_NEAR(buffer->zmax, 0.2, 1e-6);
    }
  }
}

// The kernel is a square table with the tool's profile as height offsets from the tip, zero at the
// centre and negative outwards. With 1.0 / 0.4 = 2.5 it reaches two whole cells each way, so a
// side has 5 entries.
TEST(GBuffToolKernelTest, BallKernel) {
  MillHolder tool(BallOfRadius(1));
  float* kernel = nullptr;
  int32_t side = 0;
  ASSERT_EQ(GBuffToolKernel(tool.get(), 1.0, 0.4, &kernel, &side), 0);
  // Takes ownership of the array at once. The refused calls at the end are given the same
  // variable, and the first array is released whatever they do to it.
  AllocPtr<float> owner(kernel);
  ASSERT_EQ(side, 5);
  // Takes offsets from the centre cell, so (0, 0) is entry 12 of the 25.
  const auto at = [&](int32_t a, int32_t b) { return kernel[(2 + a) * side + (2 + b)]; };
  EXPECT_EQ(at(0, 0), 0.0f);
  // One cell out is a distance of 0.4, where the ball has risen by 1 - sqrt(0.84) = 0.083. The
  // corners lie outside the radius and hold a huge negative number, which cannot win when the
  // highest value is kept.
  const float expected = static_cast<float>(-(1 - std::sqrt(1 - 0.16)));
  for (const auto& [a, b] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) EXPECT_NEAR(at(a, b), expected, 1e-6);
  for (const auto& [a, b] : {std::pair{2, 2}, {-2, 2}, {2, -2}, {-2, -2}}) {
    EXPECT_EQ(static_cast<double>(at(a, b)), -3.3999999521443642e38);  // distance 1.13
  }
  EXPECT_EQ(GBuffToolKernel(tool.get(), 1.0, 0.0, &kernel, &side), -2);
  EXPECT_EQ(GBuffToolKernel(tool.get(), 1e9, 1e-3, &kernel, &side), -7);
}

TEST(GBuffFillToolOverGBuffTest, StampsTheToolOverTheSource) {
  MillHolder tool(BallOfRadius(1));
  const double length = tool->overallLength;
  GBuffHolder source = MakeSizedGBuff(9, 9, 1.0, -4, -4);
  // An entirely empty source comes first: no tool may be stamped, and the target takes over the
  // source's empty height.
  std::fill(source->z, source->z + 81, static_cast<float>(source->emptyZ));
  GBuffHolder target = MakeSizedGBuff(9, 9, 1.0, -4, -4);
  ASSERT_EQ(GBuffFillToolOverGBuff(tool.get(), source.get(), target.get()), 0);
  for (int32_t k = 0; k < 81; ++k) {
    EXPECT_EQ(target->z[k], static_cast<float>(source->emptyZ));
    EXPECT_EQ(target->flags[k] & GBUFF_CELL_HAS_Z, 0);
  }
  // Minimum above maximum is how the range looks when no cell has got a height.
  EXPECT_EQ(target->zmin, DBL_MAX);
  EXPECT_EQ(target->zmax, -DBL_MAX);

  source->z[GBuffIndex(source.get(), 4, 4)] = 2.0f;
  ASSERT_EQ(GBuffFillToolOverGBuff(tool.get(), source.get(), target.get()), 0);
  // The stored height is that of the tool's upper end: the surface height plus the tool's overall
  // length.
  EXPECT_FLOAT_EQ(GBuffHeightAt(*target, 4, 4), static_cast<float>(2 + length));
  EXPECT_TRUE(GBuffFlagsAt(*target, 4, 4) & GBUFF_CELL_HAS_Z);
  // Radius 1, cell 1: the four side neighbours touch the ball's rim.
  EXPECT_NEAR(GBuffHeightAt(*target, 5, 4), 2 + length - 1, 1e-5);
  // The diagonal neighbour is 1.41 away, beyond the radius of 1, so the stamp does not reach it.
  EXPECT_EQ(GBuffHeightAt(*target, 5, 5), static_cast<float>(source->emptyZ));
  EXPECT_FALSE(GBuffFlagsAt(*target, 5, 5) & GBUFF_CELL_HAS_Z);
  EXPECT_FLOAT_EQ(target->zmax, static_cast<float>(2 + length));

  // A refused call also invalidates the target, so its earlier heights no longer count as current.
  EXPECT_EQ(GBuffFillToolOverGBuff(nullptr, source.get(), target.get()), -2);
  EXPECT_EQ(target->layers, GBUFF_LAYERS_INVALID);
}

// ---- Queries and diagnostics ---------------------------------------------------------

TEST(GBuffClassifyNearPointTest, InsideOutsideMixedAndOffTheLattice) {
  // The result says whether the cells near the point agree, and the out-value says on which side
  // they lie. Positions off the lattice count as a clear outside.
  GBuffHolder buffer = MakeSizedGBuff(10, 10, 1.0);
  // Inside: columns 0 to 4; outside: 5 and up.
  for (int32_t i = 5; i < 10; ++i) {
    for (int32_t j = 0; j < 10; ++j) buffer->flags[GBuffIndex(buffer.get(), i, j)] = GBUFF_CELL_OUTSIDE;
  }
  struct Case {
    double x, y;
    int32_t result, inside;
  };
  const Case cases[] = {
      {1.5, 4, 1, 1},   // every cell near it inside
      {8, 4, 1, 0},     // every cell near it outside
      {4.5, 4, 0, 7},   // on the border: mixed, the out-value unchanged
      {-5.5, 4, 1, 0},  // half a lattice length left of xmin
      {4, 30, 1, 0},    // above the lattice
  };
  ScopedErrorRecorder errors;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    // A value the function does not write itself, to show that a mixed neighbourhood leaves it
    // alone.
    int32_t inside = 7;
    const POINT3_t point{c.x, c.y, 0};
    EXPECT_EQ(GBuffClassifyNearPoint(buffer.get(), &point, &inside), c.result);
    EXPECT_EQ(inside, c.inside);
  }
  int32_t inside = 0;
  const POINT3_t point{1, 1, 0};
  // Bad arguments return 0, just like a mixed neighbourhood, so a caller cannot tell the two apart
  // from the result.
  EXPECT_EQ(GBuffClassifyNearPoint(nullptr, &point, &inside), 0);
  EXPECT_EQ(GBuffClassifyNearPoint(buffer.get(), &point, nullptr), 0);
}

// The walk steps along the longer axis, one cell at a time, and reads at each step the cell and
// its neighbour across the walk. The end of the segment is left out: in the first case it would
// have brought in cell (3, 1) with 31, above the expected 22.
TEST(GBuffMaxAlongSegmentTest, SamplesOneCellApartAndTheirNeighbours) {
  GBuffHolder buffer = MakeSizedGBuff(6, 6, 1.0);
  // Height 10 i + j tells which cells were read.
  for (int32_t i = 0; i < 6; ++i) {
    for (int32_t j = 0; j < 6; ++j) buffer->z[GBuffIndex(buffer.get(), i, j)] = static_cast<float>(10 * i + j);
  }
  struct Case {
    POINT3_t p0, p1;
    double maximum;
  };
  const Case cases[] = {
      // Samples (0, 0), (1, 1/3), (2, 2/3): cells (0, 0), (1, 0), (2, 1)
      // and the neighbours above them; x = 3 is not sampled.
      {{0, 0, 0}, {3, 1, 0}, 22},
      // Samples (0, 1), (1, 2/3), (2, 1/3): cells (0, 1), (1, 1), (2, 0).
      {{0, 1, 0}, {3, 0, 0}, 21},
      // Y-major, walked from the lower end: (1, 0), (1, 1), (1, 2) and the
      // neighbours right of them.
      {{1, 3, 0}, {1, 0, 0}, 22},
      // Mostly off the lattice: only the cells on it count.
      {{4, 4, 0}, {40, 4, 0}, 55},
  };
  for (const Case& c : cases) {
    // Declared anew for each case, so a result cannot carry over from the case before.
    double maximum = 0;
    ASSERT_EQ(GBuffMaxAlongSegment(&c.p0, &c.p1, buffer.get(), &maximum), 0);
    EXPECT_EQ(maximum, c.maximum);
  }
  ScopedErrorRecorder errors;
  double maximum = 0;
  // A length of 1e-7 is too short to give the walk a direction. The maximum is then the lowest
  // double, so a caller that ignores the code sees no height.
  const POINT3_t a{1, 1, 0}, b{1 + 1e-7, 1, 0};
  EXPECT_EQ(GBuffMaxAlongSegment(&a, &b, buffer.get(), &maximum), -2);
  EXPECT_EQ(maximum, -DBL_MAX);
  EXPECT_EQ(GBuffMaxAlongSegment(&a, &b, nullptr, &maximum), -2);
}

// The two inputs and the output must have the same lattice. One row less in either place is
// refused with -2, while a missing buffer gives -1.
TEST(GBuffAverageTest, MeanOfTwoBuffersAndMismatchedLattices) {
  GBuffHolder a = MakeSizedGBuff(5, 5, 1.0), b = MakeSizedGBuff(5, 5, 1.0), out = MakeSizedGBuff(5, 5, 1.0);
  std::fill(a->z, a->z + 25, 1.0f);
  std::fill(b->z, b->z + 25, 2.0f);
  ASSERT_EQ(GBuffAverage(a.get(), b.get(), out.get()), 0);
  EXPECT_EQ(out->z[24], 1.5f);
  ScopedErrorRecorder errors;
  GBuffHolder narrow = MakeSizedGBuff(5, 4, 1.0);
  EXPECT_EQ(GBuffAverage(a.get(), narrow.get(), out.get()), -2);
  EXPECT_EQ(GBuffAverage(a.get(), b.get(), narrow.get()), -2);
  EXPECT_EQ(GBuffAverage(a.get(), nullptr, out.get()), -1);
}

TEST(GBuffTriangleDistancesTest, DistanceToThePartUnderEachPoint) {
  GeomPtr geom(GeomOfMeshes({MeshSoupOf(PlaneTriangles(4, 4, 0.0))}));
  // The lattice starts at (-2, -2) and runs to x = 27, far past the part's 4, so one call covers
  // points over the part and points well away from it.
  GBuffHolder buffer = MakeSizedGBuff(30, 5, 1.0, -2, -2);
  std::fill(buffer->z, buffer->z + 150, 1.0f);
  // The caller provides one entry per cell in the buffer's own index order. The negative start
  // value cannot pass for a distance.
  std::vector<float> distances(150, -1.0f);
  ASSERT_EQ(GBuffTriangleDistances(1.0, geom.get(), buffer.get(), distances.data()), 0);
  EXPECT_NEAR(distances[GBuffIndex(buffer.get(), 2, 2)], 1.0, 1e-6);  // over (0, 0)
  EXPECT_NEAR(distances[GBuffIndex(buffer.get(), 5, 4)], 1.0, 1e-6);  // over (3, 2)
  // Far beyond the part grid: no triangle under the point.
  EXPECT_EQ(distances[GBuffIndex(buffer.get(), 29, 2)], 3.4e38f);
  ScopedErrorRecorder errors;
  EXPECT_EQ(GBuffTriangleDistances(1.0, nullptr, buffer.get(), distances.data()), -2);
}

TEST(GBuffReportSpikesTest, OneLineForEverySpikeAlongY) {
  struct Case {
    float middle;
    std::string expected;
  };
  // The neighbours stand at 1.0 and the limit is 0.1. A middle of 0.8 differs by 0.2 and is
  // reported, while 0.95 differs by 0.05 and is not. A dip counts as well as a peak.
  const Case cases[] = {{0.8f, "Spike Detected at section 1 and pos 1\n"}, {0.95f, ""}};
  for (const Case& c : cases) {
    GBuffHolder buffer = MakeSizedGBuff(3, 3, 1.0);
    for (int32_t k = 0; k < 9; ++k) {
      buffer->z[k] = 1.0f;
      buffer->flags[k] = GBUFF_CELL_HAS_Z;
    }
    buffer->z[GBuffIndex(buffer.get(), 1, 1)] = c.middle;
    // The report goes to standard output and has no return value, so the captured text is the
    // result.
    testing::internal::CaptureStdout();
    GBuffReportSpikes(buffer.get(), 0.1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected);
  }
}

// A line needs the height flag at both ends. The centre cell lacks it, which removes both lines of
// column 1 and both of row 1 and leaves 4 of 6 each way. The last cell holds the empty height but
// has the flag, so its lines are still drawn.
TEST(GBuffDebugDrawTest, LinesBetweenCellsWithHeightsAndColouredPoints) {
  GBuffHolder buffer = MakeSizedGBuff(3, 3, 1.0);
  for (int32_t k = 0; k < 9; ++k) buffer->flags[k] = GBUFF_CELL_HAS_Z;
  buffer->flags[GBuffIndex(buffer.get(), 1, 1)] = 0;
  buffer->z[GBuffIndex(buffer.get(), 2, 2)] = static_cast<float>(buffer->emptyZ);
  ScopedRecordingSink sink;
  GBuffDbgDrawColumns(buffer.get());
  EXPECT_EQ(sink.Records().size(), 4u);  // column 1 has no line
  sink.Records().clear();
  GBuffDbgDrawColumn(buffer.get(), 0);
  // Column 3 is off the lattice and draws nothing, so the two records come from column 0.
  GBuffDbgDrawColumn(buffer.get(), 3);
  ASSERT_EQ(sink.Records().size(), 2u);
  EXPECT_EQ(sink.Records()[0].points[1].y, 1.0);
  sink.Records().clear();
  GBuffDbgDrawRows(buffer.get());
  EXPECT_EQ(sink.Records().size(), 4u);
  sink.Records().clear();
  GBuffDbgDrawPoints(buffer.get());
  // Points are drawn for each cell, flagged or not. Only the colour sets apart a cell at the empty
  // height.
  ASSERT_EQ(sink.Records().size(), 9u);
  EXPECT_EQ(sink.Records()[0].color, 3);
  EXPECT_EQ(sink.Records()[8].color, 4);  // at the empty height
}

// ---- Buffers for a machining context ---------------------------------------------------

TEST(GBuffCreateForContextTest, CellMarginAndHeightsOfTheContextTool) {
  // The tool starts in a holder, but the context takes it over. The holder's pointer is nulled
  // after the call so that the tool is not freed twice.
  MillHolder ball(BallOfRadius(3));
  ProjPart part({Plate(10)});  // the context owns the offsets it hangs on the meshes
  MACHCTX_t* contextRecord = nullptr;
  ASSERT_EQ(ProjMachCtxCreate(nullptr, MACHCTX_THREE_AXIS, 0.01, 0.01, 0, ball.get(), part.get(), &contextRecord), 0);
  *ball.address() = nullptr;  // the context owns the tool now
  MachCtxPtr context(contextRecord);
  ASSERT_NE(context->offsetGrid, nullptr);
  TracePtr boundary;
  for (const POINT3_t& p : {POINT3_t{-1, -1, 0}, POINT3_t{1, -1, 0}, POINT3_t{1, 1, 0}}) {
    // The append may create the trace and store a new pointer, so ownership is handed out for the
    // call and taken back afterwards. On the first pass the pointer is null.
    TRACE_t* trace = boundary.release();
    ASSERT_EQ(TraceAppendPoint(&p, &trace), 0);
    boundary.reset(trace);
  }
  GBUFF_t* made = nullptr;
  ASSERT_EQ(GBuffCreateForContext(boundary.get(), context.get(), &made), 0);
  GBuffHolder buffer(made);
  // tol 0.01, R 3: cell sqrt(9 - 2.99^2) = sqrt(0.0599), margin R + 10 cell.
  const double cell = std::sqrt(0.0599);
  EXPECT_NEAR(buffer->cell, cell, 1e-12);
  EXPECT_NEAR(buffer->xmin, -1 - (3 + 10 * cell) - 2 * cell, 1e-9);
  EXPECT_NEAR(buffer->ymax, 1 + (3 + 10 * cell) + 2 * cell, 1e-9);
  // Ten cells below 0, the height of both plate and boundary in this test.
  EXPECT_NEAR(buffer->emptyZ, -10 * cell, 1e-9);
  EXPECT_EQ(buffer->layers, kZ);
  EXPECT_EQ(buffer->source, GBUFF_SRC_TOOL_ON_PART);
  EXPECT_NEAR(GBuffHeightAt(*buffer, buffer->nx / 2, buffer->ny / 2), 0.0, 0.011);

  // A tolerance above twice the radius has no cell size.
  context->insideTolerance = context->outsideTolerance = 6.5;
  made = nullptr;
  EXPECT_EQ(GBuffCreateForContext(boundary.get(), context.get(), &made), -2);
  EXPECT_EQ(made, nullptr);
  EXPECT_EQ(GBuffCreateForContext(nullptr, context.get(), &made), -2);
}

// A shank wider than the cutter puts the context in its collider strategy:
// no offset grid, so the buffer is handed out unfilled.
TEST(GBuffCreateForContextTest, ColliderContextGivesAnUnfilledBuffer) {
  // The last value, 10, exceeds the cutter's diameter of 6.
  MillHolder ball(MillSpec{MILL_BALL, 6, 3, 20, 60, 0, 20, 10});
  ProjPart part({Plate(10)});  // the context owns the offsets it hangs on the meshes
  MACHCTX_t* contextRecord = nullptr;
  ASSERT_EQ(ProjMachCtxCreate(nullptr, MACHCTX_THREE_AXIS, 0.01, 0.01, 0, ball.get(), part.get(), &contextRecord), 0);
  *ball.address() = nullptr;  // the context owns the tool now
  MachCtxPtr context(contextRecord);
  ASSERT_EQ(context->offsetGrid, nullptr);
  TRACE_t* trace = nullptr;
  const POINT3_t p{0, 0, 0};
  ASSERT_EQ(TraceAppendPoint(&p, &trace), 0);
  TracePtr boundary(trace);
  GBUFF_t* made = nullptr;
  ASSERT_EQ(GBuffCreateForContext(boundary.get(), context.get(), &made), 0);
  GBuffHolder buffer(made);
  // The call still returns 0, so the source field is what tells a caller that the heights are not
  // usable.
  EXPECT_EQ(buffer->source, GBUFF_SRC_NONE);
  EXPECT_EQ(buffer->z[0], 0.0f);
}

// A ball over a ridge whose crest edges are sharp: the cells over the crest
// touch it there, the cells over the flanks touch the faces.
TEST(GBuffFillByToolTest, ContactsOnSharpEdgesAreFlagged) {
  MillHolder ball(BallOfRadius(1));
  // The negative slope turns the groove into a ridge with its crest along x = 0.
  DropPart part({VGrooveTriangles(8, 4, -0.5)});
  MESH_t* mesh = part.Mesh(0);
  for (int32_t k = 0; k < mesh->edgeCount; ++k) {
    MESHEDGE_t& edge = mesh->edges[k];
    // Marks the edges that run along the crest, with both ends at x = 0. This happens before the
    // chains are prepared, so the fill works from a mesh that already has its sharp edges.
    if (edge.vertA != nullptr && edge.vertA->x == 0 && edge.vertB->x == 0) edge.flags |= MESH_EDGE_SHARP;
  }
  part.PrepareChains(*ball, 0.01);
  GBuffHolder buffer = MakeGBuff();
  const GBUFFRANGE_t range{-2, 2, -1, 1, 0, 0};
  ASSERT_EQ(GBuffUpdate(kAll, part.OffsetGrid(), ball.get(), &range, -9, 0.5, 0.01, nullptr, buffer.get()), 0);
  const int32_t crest = 6;  // x = -3 + 6 * 0.5
  ASSERT_NEAR(buffer->xmin + crest * buffer->dx, 0.0, 1e-12);
  for (int32_t j = 0; j < buffer->ny; ++j) {
    EXPECT_TRUE(GBuffFlagsAt(*buffer, crest, j) & GBUFF_CELL_SHARP) << j;
    // Four columns to the left is x = -2. On a slope of 0.5 a ball of radius 1 touches about 0.45
    // nearer the crest, near x = -1.55, which is well on the face and away from the marked edge.
    EXPECT_FALSE(GBuffFlagsAt(*buffer, crest - 4, j) & GBUFF_CELL_SHARP) << j;
    EXPECT_NEAR(buffer->contacts[GBuffIndex(buffer.get(), crest, j)].x, 0.0, 1e-9);
  }
}
