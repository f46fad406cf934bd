/*
 * Checks a uniform cell grid that sorts mesh triangles by their position in a frame, so that a
 * query near a point looks at a few cells instead of the whole mesh. A grid is created over a box
 * with a margin of one cell on each side, triangles are entered into the cells around their frame
 * bounds, and a query puts the cells around a point into a ring. An update empties the grid or
 * replaces it, so triangles must be added again afterwards. The last test joins these steps and
 * compares the query with a direct distance check.
 */
#include "grid4ax.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "alloc.h"
#include "error_recorder.h"
#include "mesh.h"
#include "mesh_fixture.h"
#include "vec3.h"

namespace {

// Origin at zero and unit axes, so frame coordinates equal world coordinates and expected cells
// can be read off the corners.
const FRAME_t kWorld{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// Frees the grid at the end of the scope, also when a failed ASSERT leaves the test early.
struct GridOwner {
  GRID_t* grid = nullptr;
  ~GridOwner() { GridFree(&grid); }
};

// A triangle array (the owner kind) over a mesh's triangles.
struct TriangleArray {
  DPTRARRAY_t* array = nullptr;
  // A null mesh gives an empty array. The array stores pointers into the mesh's triangle block, so
  // the mesh must outlive its use and is declared first in the tests.
  explicit TriangleArray(MESH_t* mesh, int32_t blockSize = 64) {
    EXPECT_EQ(DArrayPtrCreate(blockSize, &array), 0);
    for (int32_t k = 0; mesh != nullptr && k < mesh->triangleCount; ++k) {
      EXPECT_EQ(DArrayPtrAppend(&mesh->triangles[k], array), 0);
    }
  }
  ~TriangleArray() { DArrayPtrFree(&array); }
};

struct MeshOwner {
  MESH_t* mesh = nullptr;
  explicit MeshOwner(MESH_t* made) : mesh(made) {}
  ~MeshOwner() { (void)MeshFree(&mesh); }  // null-safe; nothing to report in a test's clean-up
};

// Cells are stored with iv running fastest: with ny = 12, cell (3, 5) is element 5 + 3 * 12 = 41.
const GRIDCELL_t& Cell(const GRID_t* grid, int32_t iu, int32_t iv) { return grid->cells[iv + iu * grid->ny]; }

// Compares addresses, so an equal triangle from another mesh would not match.
bool CellHolds(const GRIDCELL_t& cell, const MESHTRI_t* triangle) {
  for (int32_t k = 0; k < cell.triangles->count; ++k) {
    if (DArrayPtrGet(cell.triangles, k) == triangle) return true;
  }
  return false;
}

// (iu, iv) of every cell whose list holds the triangle.
std::vector<std::pair<int32_t, int32_t>> CellsHolding(const GRID_t* grid, const MESHTRI_t* triangle) {
  // The scan has iu outside and iv inside, the order Block uses, so the two lists can be compared
  // directly.
  std::vector<std::pair<int32_t, int32_t>> found;
  for (int32_t iu = 0; iu < grid->nx; ++iu) {
    for (int32_t iv = 0; iv < grid->ny; ++iv) {
      if (CellHolds(Cell(grid, iu, iv), triangle)) found.emplace_back(iu, iv);
    }
  }
  return found;
}

// Both ends are included: Block(3, 5, 5, 7) lists nine cells, beginning with (3, 5) and (3, 6).
std::vector<std::pair<int32_t, int32_t>> Block(int32_t iu0, int32_t iu1, int32_t iv0, int32_t iv1) {
  std::vector<std::pair<int32_t, int32_t>> cells;
  for (int32_t iu = iu0; iu <= iu1; ++iu) {
    for (int32_t iv = iv0; iv <= iv1; ++iv) cells.emplace_back(iu, iv);
  }
  return cells;
}

// (iu, iv) of the cell pointers in the ring, in ring order.
std::vector<std::pair<int32_t, int32_t>> RingCells(const GRID_t* grid, const RING_t* ring) {
  std::vector<std::pair<int32_t, int32_t>> cells;
  RingForEachPtr<GRIDCELL_t>(ring, [&](GRIDCELL_t* cell) {
    // The ring holds pointers into the cell array, so the distance from its start gives the index
    // back: 41 / 12 = 3 and 41 % 12 = 5.
    const auto index = static_cast<int32_t>(cell - grid->cells);
    cells.emplace_back(index / grid->ny, index % grid->ny);
  });
  return cells;
}

struct CellRing {
  RING_t* ring = nullptr;
  // The elements are cell pointers, not cells; the query refuses a ring of another element size.
  CellRing() { EXPECT_EQ(RingCreate(sizeof(GRIDCELL_t*), &ring), 0); }
  ~CellRing() { RingFree(&ring); }
};

// The rows of a rotation matrix serve as the axes, which keeps them orthonormal. The non-zero
// origin makes a forgotten translation show up as well.
FRAME_t TiltedFrame(std::mt19937& random) {
  const MATRIX3_t r = RandomRotation(random);
  return FRAME_t{{3.0, -2.0, 1.5}, {r.m[0], r.m[1], r.m[2]}, {r.m[3], r.m[4], r.m[5]}, {r.m[6], r.m[7], r.m[8]}};
}

BOX_t FrameBoxOf(const FRAME_t& frame, const std::vector<std::array<POINT3_t, 3>>& triangles) {
  // Starting inverted lets the first corner set both ends on each axis. An empty list returns the
  // box still inverted.
  BOX_t box{HUGE_VAL, HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (const auto& t : triangles) {
    for (const POINT3_t& corner : t) {
      const POINT3_t p = Vec3WorldPointToFrame(frame, corner);
      box = {std::min(box.minX, p.x), std::min(box.minY, p.y), std::min(box.minZ, p.z),
             std::max(box.maxX, p.x), std::max(box.maxY, p.y), std::max(box.maxZ, p.z)};
    }
  }
  return box;
}

TEST(Grid4axCreate, SizesTheCellsAndMarginsOverTheBox) {
  struct Case {
    BOX_t box;
    double cell;
    double expectedCell;
    int32_t nu, nv;
  };
  // In the first row 1000 / 1 would exceed 100 cells, so the cell grows to 1000 / 100 = 10; u gets
  // 100 + 2 margin cells and v gets 1 + 2. In the second row the v extent raises the cell, and the
  // u count follows the raised cell: 1 + 2 = 3. The value 10 + 1e-15 is stored as the next double
  // above 10, so it does test the tolerance.
  const Case cases[] = {
      {{0, 0, 0, 1000, 10, 0}, 1.0, 10.0, 102, 3},     // at most 100 cells span the box
      {{0, 0, 0, 10, 1000, 0}, 1.0, 10.0, 3, 102},     // the v rule, with the cell the u rule left
      {{0, 0, 0, 10, 10, 0}, 1.0, 1.0, 12, 12},        // exact division: no extra cell
      {{0, 0, 0, 10.5, 4, 0}, 1.0, 1.0, 13, 6},        // a part cell is a whole one
      {{0, 0, 0, 10 + 1e-12, 4, 0}, 1.0, 1.0, 13, 6},  // beyond 1e-14 of a cell: one more
      {{0, 0, 0, 10 + 1e-15, 4, 0}, 1.0, 1.0, 12, 6},  // within it: none
      {{5, 5, 0, 5, 5, 0}, 0.5, 0.5, 2, 2},            // a point: the two margin cells
  };
  for (const Case& c : cases) {
    GridOwner made;
    ASSERT_EQ(Grid4axCreate(nullptr, &c.box, c.cell, &made.grid), 0);
    const GRID_t* grid = made.grid;
    EXPECT_DOUBLE_EQ(grid->cell, c.expectedCell);
    EXPECT_EQ(grid->nx, c.nu) << c.box.maxX;
    EXPECT_EQ(grid->ny, c.nv) << c.box.maxY;
    EXPECT_DOUBLE_EQ(grid->xMin, c.box.minX - c.expectedCell);
    // The upper bound follows the box, not the cell count. With the box end at 10.5 it is 11.5,
    // while 13 cells from -1 reach 12.
    EXPECT_DOUBLE_EQ(grid->xMax, c.box.maxX + c.expectedCell);
    EXPECT_DOUBLE_EQ(grid->yMin, c.box.minY - c.expectedCell);
    EXPECT_DOUBLE_EQ(grid->yMax, c.box.maxY + c.expectedCell);
  }
}

TEST(Grid4axCreate, RecordsOwnerZRangeKindAndListsSizedFromTheOwner) {
  struct Case {
    int32_t ownerTriangles;  // -1: no owner
    int32_t blockSize;
  };
  // 12 x 12 = 144 cells.
  const Case cases[] = {{-1, 100}, {0, 20}, {144 * 19, 20}, {144 * 50 + 143, 50}, {144 * 200, 100}};
  const BOX_t box{0, 0, -3, 10, 10, 7};
  for (const Case& c : cases) {
    // The vector gets its full size before addresses are taken; growing it later would leave the
    // owner array with dangling pointers.
    std::vector<MESHTRI_t> triangles(std::max(c.ownerTriangles, 0));
    DPTRARRAY_t* owner = nullptr;
    if (c.ownerTriangles >= 0) {
      ASSERT_EQ(DArrayPtrCreate(1000, &owner), 0);
      for (MESHTRI_t& t : triangles) ASSERT_EQ(DArrayPtrAppend(&t, owner), 0);
    }
    GridOwner made;
    ASSERT_EQ(Grid4axCreate(owner, &box, 1.0, &made.grid), 0);
    EXPECT_EQ(made.grid->kinds, GRID_ITEM_TRIANGLE);
    // The grid keeps the owner's address itself, which an update later compares to decide whether
    // the grid can stay.
    EXPECT_EQ(static_cast<void*>(made.grid->geom), static_cast<void*>(owner));
    EXPECT_EQ(made.grid->zMin, -3.0);
    EXPECT_EQ(made.grid->zMax, 7.0);
    EXPECT_NE(made.grid->stamp, 0u);
    for (int32_t c2 = 0; c2 < made.grid->nx * made.grid->ny; ++c2) {
      ASSERT_NE(made.grid->cells[c2].triangles, nullptr);
      EXPECT_EQ(made.grid->cells[c2].triangles->blockSize, c.blockSize) << c.ownerTriangles;
      // The grid is made for triangles alone, so no vertex lists are allocated.
      EXPECT_EQ(made.grid->cells[c2].vertices, nullptr);
    }
    DArrayPtrFree(&owner);
  }
}

TEST(Grid4axCreate, BadInput) {
  ScopedErrorRecorder errors;
  GRID_t* grid = nullptr;
  // A null box is a quiet no-op that returns 0 and records no error, unlike the bad arguments
  // below, which return -2.
  EXPECT_EQ(Grid4axCreate(nullptr, nullptr, 1.0, &grid), 0);  // null box: nothing
  EXPECT_EQ(grid, nullptr);
  EXPECT_TRUE(errors.Records().empty());
  const BOX_t box{0, 0, 0, 10, 10, 0};
  EXPECT_EQ(Grid4axCreate(nullptr, &box, 1.0, nullptr), -2);
  EXPECT_EQ(Grid4axCreate(nullptr, &box, -1.0, &grid), -2);
  const BOX_t point{1, 1, 0, 1, 1, 0};  // a box with extent raises a zero cell to a hundredth of it
  EXPECT_EQ(Grid4axCreate(nullptr, &point, 0.0, &grid), -2);
  const BOX_t empty{1, 0, 0, 0, 10, 0};
  EXPECT_EQ(Grid4axCreate(nullptr, &empty, 1.0, &grid), -2);
  const BOX_t notFinite{0, 0, 0, NAN, 10, 0};
  EXPECT_EQ(Grid4axCreate(nullptr, &notFinite, 1.0, &grid), -2);
  // One check covers the rejected calls above, since each was given the same pointer and none may
  // leave a grid in it.
  EXPECT_EQ(grid, nullptr);
}

TEST(Grid4axCreate, OutOfMemoryFreesThePartialGrid) {
  const BOX_t box{0, 0, 0, 4, 4, 0};
  int32_t failures = 0;
  // The number of allocations need not be known: n grows until a run meets no failure, which means
  // each allocation has failed once.
  for (int64_t n = 1;; ++n) {
    GRID_t* grid = nullptr;
    AllocFailAt(n);
    const int32_t code = Grid4axCreate(nullptr, &box, 1.0, &grid);
    // Switched off at once, so that neither the clean-up nor the checks can hit the planned
    // failure.
    AllocFailAt(0);
    if (code == 0) {
      GridFree(&grid);
      break;
    }
    EXPECT_EQ(code, -7) << n;
    EXPECT_EQ(grid, nullptr) << n;  // the leak check sees the rest
    ++failures;
  }
  // The 4 x 4 box at cell 1 gives 6 x 6 cells with the margins.
  EXPECT_GT(failures, 36);  // the record, the cells and each of the 36 lists
}

TEST(Grid4axAddTriangle, EntersTheCellsAroundTheTriangle) {
  // Bounds -1..11 with cell 1: frame u 3.2..3.8 lies in cell 4.
  const BOX_t box{0, 0, 0, 10, 10, 0};
  struct Case {
    std::array<POINT3_t, 3> corners;  // in the frame
    std::vector<std::pair<int32_t, int32_t>> cells;
  };
  // Bounds are turned into cells by adding 1, then widened by one cell each way and clipped. In
  // the second row u 3.2..5.8 covers cells 4..6 and becomes 3..7; v 5.2..7.8 covers 6..8 and
  // becomes 5..9. A triangle wholly outside is entered nowhere, not pushed into a border cell.
  const Case cases[] = {
      {{{{3.2, 5.2, 0}, {3.8, 5.3, 0}, {3.5, 5.8, 1}}}, Block(3, 5, 5, 7)},            // one cell and its neighbours
      {{{{3.2, 5.2, 0}, {5.8, 5.3, 0}, {3.5, 7.8, 1}}}, Block(3, 7, 5, 9)},            // three by three cells
      {{{{-0.9, -0.9, 0}, {-0.5, -0.8, 0}, {-0.6, -0.2, 0}}}, Block(0, 1, 0, 1)},      // clipped at the bottom
      {{{{10.2, 10.1, 0}, {10.9, 10.1, 0}, {10.5, 10.8, 0}}}, Block(10, 11, 10, 11)},  // and at the top
      {{{{30, 30, 0}, {31, 30, 0}, {30, 31, 0}}}, {}},                                 // outside the grid
      {{{{-30, -30, 0}, {-31, -30, 0}, {-30, -31, 0}}}, {}},
  };
  std::mt19937 random(5);
  // The same frame corners are used with both frames. The expected cells stay the same, which
  // shows that placement depends on frame coordinates and not on world ones.
  for (int32_t tilted = 0; tilted < 2; ++tilted) {
    const FRAME_t frame = tilted != 0 ? TiltedFrame(random) : kWorld;
    for (const Case& c : cases) {
      std::vector<std::array<POINT3_t, 3>> world(1);
      for (int32_t k = 0; k < 3; ++k) world[0][k] = Vec3FramePointToWorld(frame, c.corners[k]);
      MeshOwner mesh(MeshSoupOf(world));
      GridOwner made;
      ASSERT_EQ(Grid4axCreate(nullptr, &box, 1.0, &made.grid), 0);
      ASSERT_EQ(Grid4axAddTriangle(&frame, made.grid, &mesh.mesh->triangles[0]), 0);
      // Corners rounded to floats move by far less than their distance to a cell border.
      EXPECT_EQ(CellsHolding(made.grid, &mesh.mesh->triangles[0]), c.cells) << c.corners[0].x << " " << tilted;
    }
  }
}

TEST(Grid4axAddTriangle, SkipsNullAndRemovedTriangles) {
  ScopedErrorRecorder errors;
  MeshOwner mesh(MeshSoupOf({{{{1, 1, 0}, {2, 1, 0}, {1, 2, 0}}}, {{{3, 3, 0}, {4, 3, 0}, {3, 4, 0}}}}));
  TriangleArray array(mesh.mesh);
  // The flag is set after the array was filled, so the array still lists the removed triangle and
  // the grid has to check the flag itself.
  mesh.mesh->triangles[1].flags |= MESH_REMOVED;
  const BOX_t box{0, 0, 0, 5, 5, 0};
  GridOwner made;
  ASSERT_EQ(Grid4axCreate(array.array, &box, 1.0, &made.grid), 0);
  // A missing triangle, grid or array means there is nothing to add: the result is 0 and no error
  // is recorded. A missing frame with a live triangle is an error, as the last line shows.
  EXPECT_EQ(Grid4axAddTriangle(&kWorld, made.grid, nullptr), 0);
  EXPECT_EQ(Grid4axAddTriangle(&kWorld, nullptr, &mesh.mesh->triangles[0]), 0);
  EXPECT_EQ(Grid4axAddTriangle(&kWorld, made.grid, &mesh.mesh->triangles[1]), 0);
  EXPECT_EQ(Grid4axAddTriangles(&kWorld, nullptr, made.grid), 0);
  EXPECT_EQ(Grid4axAddTriangles(&kWorld, array.array, nullptr), 0);
  EXPECT_TRUE(errors.Records().empty());
  EXPECT_EQ(Grid4axAddTriangles(&kWorld, array.array, made.grid), 0);
  EXPECT_FALSE(CellsHolding(made.grid, &mesh.mesh->triangles[0]).empty());
  EXPECT_TRUE(CellsHolding(made.grid, &mesh.mesh->triangles[1]).empty());
  EXPECT_EQ(Grid4axAddTriangle(nullptr, made.grid, &mesh.mesh->triangles[0]), -2);
}

TEST(Grid4axUpdate, KeepsOnlyForAPointBoxOfTheSameOwnerAndNoLargerCell) {
  MeshOwner mesh(MeshSoupOf({{{{1, 1, 0}, {2, 1, 0}, {1, 2, 0}}}}));
  // Both arrays list the same triangles, so the "other owner" case shows that the array's address
  // decides, not its content.
  TriangleArray owner(mesh.mesh), otherOwner(mesh.mesh);
  const BOX_t wide{0, 0, 0, 10, 10, 0};
  struct Case {
    const char* name;
    BOX_t box;
    DPTRARRAY_t* owner;
    double cell;
    bool kept;
  };
  // Keeping the grid takes three things at once: a box without extent in u, v and z, the same
  // owner, and a cell no larger than the grid's. Each row marked false breaks one of them.
  const Case cases[] = {
      {"point box, same owner, equal cell", {4, 4, 0, 4, 4, 0}, owner.array, 1.0, true},
      {"point box, same owner, smaller cell", {4, 4, 0, 4, 4, 0}, owner.array, 0.5, true},
      {"extent within 1e-14", {4, 4, 0, 4 + 1e-15, 4, 1e-15}, owner.array, 1.0, true},
      {"point box, larger cell", {4, 4, 0, 4, 4, 0}, owner.array, 2.0, false},
      {"point box, other owner", {4, 4, 0, 4, 4, 0}, otherOwner.array, 1.0, false},
      {"point box, no owner", {4, 4, 0, 4, 4, 0}, nullptr, 1.0, false},
      {"u extent", {4, 4, 0, 5, 4, 0}, owner.array, 1.0, false},
      {"v extent", {4, 4, 0, 4, 5, 0}, owner.array, 1.0, false},
      {"z extent", {4, 4, 0, 4, 4, 1}, owner.array, 1.0, false},
      {"the same box again", wide, owner.array, 1.0, false},
  };
  for (const Case& c : cases) {
    GridOwner made;
    ASSERT_EQ(Grid4axCreate(owner.array, &wide, 1.0, &made.grid), 0);
    ASSERT_EQ(Grid4axAddTriangles(&kWorld, owner.array, made.grid), 0);
    // The stamp changes and the cells are emptied whether the grid is kept or rebuilt, so anything
    // remembered under the old stamp is out of date either way.
    const uint32_t stamp = made.grid->stamp;
    ASSERT_EQ(Grid4axUpdate(c.owner, &c.box, c.cell, &made.grid), 0) << c.name;
    ASSERT_NE(made.grid, nullptr);
    const GRID_t* grid = made.grid;
    EXPECT_NE(grid->stamp, stamp) << c.name;
    EXPECT_TRUE(CellsHolding(grid, &mesh.mesh->triangles[0]).empty()) << c.name;
    if (c.kept) {  // the old bounds and cell stay
      EXPECT_EQ(grid->xMin, -1.0) << c.name;
      EXPECT_EQ(grid->nx, 12) << c.name;
      // A smaller requested cell does not refine a kept grid: asked for 0.5, it stays at 1.
      EXPECT_EQ(grid->cell, 1.0) << c.name;
    } else {
      // A rebuilt grid fits the new box: the point at 4 with cell 2 gives a lower bound of 2.
      EXPECT_EQ(grid->xMin, c.box.minX - c.cell) << c.name;
      EXPECT_EQ(static_cast<void*>(grid->geom), static_cast<void*>(c.owner)) << c.name;
    }
  }
}

TEST(Grid4axUpdate, NullBoxOrHolderAndAFirstGrid) {
  ScopedErrorRecorder errors;
  GridOwner made;
  const BOX_t box{0, 0, 0, 10, 10, 0};
  EXPECT_EQ(Grid4axUpdate(nullptr, nullptr, 1.0, &made.grid), 0);
  EXPECT_EQ(made.grid, nullptr);
  ASSERT_EQ(Grid4axUpdate(nullptr, &box, 1.0, &made.grid), 0);  // no grid yet: created
  ASSERT_NE(made.grid, nullptr);
  GRID_t* before = made.grid;
  EXPECT_EQ(Grid4axUpdate(nullptr, nullptr, 1.0, &made.grid), 0);  // a null box leaves it as it is
  EXPECT_EQ(made.grid, before);
  EXPECT_TRUE(errors.Records().empty());
  EXPECT_EQ(Grid4axUpdate(nullptr, &box, 1.0, nullptr), -2);
}

TEST(Grid4axUpdateForSegment, UsesTheFrameBoxOfTheSegment) {
  std::mt19937 random(11);
  const FRAME_t frame = TiltedFrame(random);
  // In the frame the segment spans u -3..2 and v 7..9, and a margin of 0.5 widens these to
  // -3.5..2.5 and 6.5..9.5. The way to world coordinates and back adds rounding, hence the
  // tolerance below.
  const POINT3_t startLocal{2, 7, 4}, endLocal{-3, 9, -1};
  const POINT3_t start = Vec3FramePointToWorld(frame, startLocal), end = Vec3FramePointToWorld(frame, endLocal);
  GridOwner made;
  ASSERT_EQ(Grid4axUpdateForSegment(&frame, nullptr, &start, &end, 0.5, &made.grid), 0);
  EXPECT_NEAR(made.grid->xMin, -3.5, 1e-12);
  EXPECT_NEAR(made.grid->xMax, 2.5, 1e-12);
  EXPECT_NEAR(made.grid->yMin, 6.5, 1e-12);
  EXPECT_NEAR(made.grid->yMax, 9.5, 1e-12);
  // The z range is set to zero although the segment runs from 4 to -1 along the frame's third
  // axis.
  EXPECT_EQ(made.grid->zMin, 0.0);
  EXPECT_EQ(made.grid->zMax, 0.0);
  ScopedErrorRecorder errors;
  EXPECT_EQ(Grid4axUpdateForSegment(nullptr, nullptr, &start, &end, 0.5, &made.grid), -2);
  EXPECT_EQ(Grid4axUpdateForSegment(&frame, nullptr, nullptr, &end, 0.5, &made.grid), -2);
}

TEST(Grid4axCellsNear, AppendsTheCellsRowByRow) {
  const BOX_t box{0, 0, 0, 10, 10, 0};  // bounds -1..11, 12 x 12 cells
  GridOwner made;
  ASSERT_EQ(Grid4axCreate(nullptr, &box, 1.0, &made.grid), 0);
  struct Case {
    POINT3_t point;
    double radius;
    std::vector<std::pair<int32_t, int32_t>> cells;
  };
  // The point's u and v, widened by the radius, are turned into cells and then extended by one
  // neighbour: 3.5 with radius 1 covers 2.5..4.5, cells 3..5, and gives 2..6. The z of 9 in the
  // first row has no effect. A point beyond the grid still gets a border cell, whereas a triangle
  // out there is not entered at all.
  const Case cases[] = {
      {{3.5, 5.5, 9}, 0.2, Block(3, 5, 5, 7)},      // its cell and the neighbours, iu outer
      {{3.5, 5.5, 0}, 1.0, Block(2, 6, 4, 8)},      // the radius widens it
      {{-0.5, 10.5, 0}, 0.2, Block(0, 1, 10, 11)},  // clipped to the grid
      {{50, 50, 0}, 1.0, Block(11, 11, 11, 11)},    // beyond the grid: the nearest border cells
      {{-50, -50, 0}, 1.0, Block(0, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    CellRing ring;
    ASSERT_EQ(Grid4axCellsNear(&c.point, c.radius, &kWorld, made.grid, ring.ring), 0);
    EXPECT_EQ(RingCells(made.grid, ring.ring), c.cells) << c.point.x << " " << c.point.y;
  }
}

TEST(Grid4axCellsNear, BadInput) {
  ScopedErrorRecorder errors;
  const BOX_t box{0, 0, 0, 10, 10, 0};
  GridOwner made;
  ASSERT_EQ(Grid4axCreate(nullptr, &box, 1.0, &made.grid), 0);
  const POINT3_t point{1, 1, 0};
  CellRing ring;
  // Without a grid there are no cells to return, so the call succeeds and leaves the ring empty.
  EXPECT_EQ(Grid4axCellsNear(&point, 1.0, &kWorld, nullptr, ring.ring), 0);
  EXPECT_EQ(RingCount(ring.ring), 0);
  EXPECT_TRUE(errors.Records().empty());
  EXPECT_EQ(Grid4axCellsNear(nullptr, 1.0, &kWorld, made.grid, ring.ring), -2);
  EXPECT_EQ(Grid4axCellsNear(&point, 1.0, nullptr, made.grid, ring.ring), -2);
  EXPECT_EQ(Grid4axCellsNear(&point, 1.0, &kWorld, made.grid, nullptr), -2);
  RING_t* wide = nullptr;
  // The 16-byte elements do not have the size of a cell pointer, so the ring must be refused
  // before anything is appended to it.
  ASSERT_EQ(RingCreate(16, &wide), 0);
  EXPECT_EQ(Grid4axCellsNear(&point, 1.0, &kWorld, made.grid, wide), -2);
  EXPECT_EQ(RingCount(wide), 0);
  RingFree(&wide);
}

// Every live triangle whose frame box comes within the radius of a point is
// held by a cell the point's query returns; removed ones are in no cell.
TEST(Grid4axCellsNear, FindsEveryTriangleNearAPointInATiltedFrame) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    std::mt19937 random(seed);
    const FRAME_t frame = TiltedFrame(random);
    const auto soup = RandomTriangles(random, 600, 40.0, 1.5);
    MeshOwner mesh(MeshSoupOf(soup));
    // Every seventh triangle, starting with the first, is removed but stays in the array that is
    // handed to the grid.
    for (int32_t k = 0; k < mesh.mesh->triangleCount; k += 7) mesh.mesh->triangles[k].flags |= MESH_REMOVED;
    TriangleArray array(mesh.mesh);
    const BOX_t box = FrameBoxOf(frame, soup);
    GridOwner made;
    // The requested cell grows with the seed, from 0.3 to 1.2, so the rounds cover different
    // ratios of triangle size to cell size.
    ASSERT_EQ(Grid4axCreate(array.array, &box, 0.3 * seed, &made.grid), 0);
    ASSERT_EQ(Grid4axAddTriangles(&frame, array.array, made.grid), 0);

    std::vector<BOX_t> frameBoxes;  // of the float corners the mesh holds
    for (int32_t k = 0; k < mesh.mesh->triangleCount; ++k) {
      MESHVERTEX_t* corners[3];
      ASSERT_EQ(MeshTriangleGetVertices(&mesh.mesh->triangles[k], corners), 0);
      std::vector<std::array<POINT3_t, 3>> one{{POINT3_t{corners[0]->x, corners[0]->y, corners[0]->z},
                                                POINT3_t{corners[1]->x, corners[1]->y, corners[1]->z},
                                                POINT3_t{corners[2]->x, corners[2]->y, corners[2]->z}}};
      frameBoxes.push_back(FrameBoxOf(frame, one));
    }
    std::uniform_real_distribution<double> place(-30.0, 30.0), radius(0.0, 3.0);
    for (int32_t q = 0; q < 300; ++q) {
      const POINT3_t point{place(random), place(random), place(random)};
      const double r = radius(random);
      CellRing ring;
      ASSERT_EQ(Grid4axCellsNear(&point, r, &frame, made.grid, ring.ring), 0);
      // A triangle is listed in several neighbouring cells; the set reduces these to one entry per
      // triangle.
      std::set<const MESHTRI_t*> found;
      RingForEachPtr<GRIDCELL_t>(ring.ring, [&](GRIDCELL_t* cell) {
        for (int32_t k = 0; k < cell->triangles->count; ++k) {
          found.insert(static_cast<const MESHTRI_t*>(DArrayPtrGet(cell->triangles, k)));
        }
      });
      const POINT3_t local = Vec3WorldPointToFrame(frame, point);
      for (int32_t k = 0; k < mesh.mesh->triangleCount; ++k) {
        const MESHTRI_t* triangle = &mesh.mesh->triangles[k];
        if ((triangle->flags & MESH_REMOVED) != 0) {
          EXPECT_EQ(found.count(triangle), 0u);
          continue;
        }
        const BOX_t& b = frameBoxes[k];
        // Distance from the point to the box along u, zero when the point lies between the ends.
        // For a box 2..3 and a point at 5 the three values are -3, 2 and 0, so the distance is 2.
        const double du = std::max({b.minX - local.x, local.x - b.maxX, 0.0});
        const double dv = std::max({b.minY - local.y, local.y - b.maxY, 0.0});
        // The check runs one way: a triangle within the radius must be found, while one further
        // off may be returned too, since a query answers in whole cells. Height is left out
        // because the cells divide just u and v.
        if (std::hypot(du, dv) <= r) {
          EXPECT_EQ(found.count(triangle), 1u) << "seed " << seed << " query " << q;
        }
      }
    }
  }
}

}  // namespace
