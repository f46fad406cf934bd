/*
 * Checks the triangulation of a height grid through its four outputs: STL text, vertex and index
 * arrays, cached display triangles, and texture coordinates. The STL export, the adaptive mesh and
 * the cache share one rule: nodes are taken in blocks of 2 x 2 cells, and a flat block becomes two
 * triangles while a bent one becomes a fan around its centre node. Grids are small enough to trace
 * the expected values by hand. In the cache tests the slots are sized, then filled, and after a
 * height changes the blocks around it are updated before the slots are read again.
 */
#include "gbufftri.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "alloc.h"
#include "alloc_fixture.h"
#include "gbuff_fixture.h"
#include "offset_fixture.h"
#include "scratch_dir.h"

namespace {

std::string DataFile(const std::string& name) { return std::string(TX_TEST_DATA_DIR) + "/gbufftri/" + name; }

// The text GBuffTriWriteStl writes for the node range, and its result.
std::string StlOf(GBUFF_t* buffer, int32_t a, int32_t c, int32_t s, int32_t e, int32_t* result = nullptr) {
  ScratchDir dir;
  const std::string path = dir.File("grid.stl");
  // Binary mode keeps the CR LF line ends exactly as the exporter wrote them, which the byte
  // comparisons depend on.
  FILE* stream = std::fopen(path.c_str(), "wb");
  EXPECT_NE(stream, nullptr);
  const int32_t written = GBuffTriWriteStl(stream, buffer, a, c, s, e);
  // Closing flushes the stream's buffer; reading the file back before this could give a truncated
  // text.
  std::fclose(stream);
  if (result != nullptr) *result = written;
  return ReadBytes(path);
}

// Node ranges include both ends, so the whole grid stops at nx - 1 and ny - 1.
std::string WholeStl(GBUFF_t* buffer) { return StlOf(buffer, 0, buffer->nx - 1, 0, buffer->ny - 1); }

int32_t CountOf(const std::string& text, const std::string& word) {
  int32_t count = 0;
  // The search resumes one character after the last hit, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
  return count;
}

// Equal heights at unit spacing. With the default base of 0 a height of 1 stands above the base;
// passing the height itself as zBase leaves no facet to export.
GBuffHolder Flat(int32_t nx, int32_t ny, double height, double zBase = 0.0) {
  return MakeHeightGrid(
      nx, ny, 1.0, [height](int32_t, int32_t) { return height; }, zBase);
}

// The cast is unchecked: the array must hold int32_t elements. Its count is in elements, not
// bytes.
std::vector<int32_t> Ints(const ARRAY_t* array) {
  const auto* data = static_cast<const int32_t*>(array->data);
  return std::vector<int32_t>(data, data + array->count);
}

}  // namespace

// ---- STL text ----------------------------------------------------------------

TEST(GBuffTriWriteStlTest, FlatBlockMatchesTheGoldenFileByteForByte) {
  GBuffHolder grid = Flat(3, 3, 1.0);
  int32_t result = 0;
  const std::string text = StlOf(grid.get(), 0, 2, 0, 2, &result);
  EXPECT_EQ(text, ReadBytes(DataFile("flat_block.stl")));
  EXPECT_EQ(result, 9);
}

TEST(GBuffTriWriteStlTest, NumbersUseAPointUnderADecimalCommaLocale) {
  // The name is copied because setlocale returns a pointer to storage that the next call may
  // overwrite.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  // A failed setlocale changes nothing, so the skip has no locale to restore.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE.UTF-8 locale";
  char probe[16];
  // Without this probe, a locale that happened to print a point would let the comparison pass
  // while proving nothing.
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  GBuffHolder grid = Flat(3, 3, 1.0);
  const std::string text = WholeStl(grid.get());
  // The locale belongs to the whole process, so it is put back before the checks and cannot reach
  // later tests.
  std::setlocale(LC_ALL, previous.c_str());
  EXPECT_STREQ(probe, "1,5");  // the locale does write commas
  EXPECT_EQ(text, ReadBytes(DataFile("flat_block.stl")));
}

TEST(GBuffTriWriteStlTest, WhatIsLeftOut) {
  // A grid at its z base: header and trailer only.
  GBuffHolder base = Flat(5, 5, 2.0, 2.0);
  EXPECT_EQ(WholeStl(base.get()), "SOLID\r\nENDSOLID\r\n");

  // 4 x 3 nodes: one block; the last column of cells (x = 3) is not written.
  GBuffHolder wide = MakeHeightGrid(4, 3, 1.0, [](int32_t i, int32_t) { return 1.0 + 0.25 * i; });
  const std::string text = WholeStl(wide.get());
  // The heights rise evenly with x, so the block is flat and gives two triangles, (TL, BR, TR) and
  // (TL, BL, BR). Three of their six vertices, BR twice and TR once, lie at x = 2.
  EXPECT_EQ(CountOf(text, "FACET NORMAL"), 2);
  EXPECT_EQ(CountOf(text, "VERTEX   3.000000e+00"), 0);
  EXPECT_EQ(CountOf(text, "VERTEX   2.000000e+00"), 3);
}

TEST(GBuffTriWriteStlTest, RawHeightsAndNonFiniteNodes) {
  // One node below the z base, the others above: the facet keeps its raw height.
  GBuffHolder dip = MakeHeightGrid(3, 3, 1.0, [](int32_t i, int32_t j) { return i == 0 && j == 0 ? -0.5 : 1.0; });
  const std::string text = WholeStl(dip.get());
  // The node at -0.5 is below the base of 0 and still appears with its own height, not clamped to
  // the base.
  EXPECT_NE(text.find("VERTEX   0.000000e+00 0.000000e+00 -5.000000e-01\r\n"), std::string::npos) << text;

  // An empty height of -infinity never reaches the file.
  GBuffHolder hole = MakeHeightGrid(3, 3, 1.0, [](int32_t i, int32_t j) {
    return i == 1 && j == 1 ? -std::numeric_limits<double>::infinity() : 1.0;
  });
  const std::string holed = WholeStl(hole.get());
  // printf-style output spells these values in lower case, so searching for "inf" and "nan"
  // catches them in any coordinate or normal.
  EXPECT_EQ(holed.find("inf"), std::string::npos);
  EXPECT_EQ(holed.find("nan"), std::string::npos);
  // Of the eight triangles only (T, R, TR) and (L, BL, B) miss the centre.
  EXPECT_EQ(CountOf(holed, "FACET NORMAL"), 2);
}

TEST(GBuffTriWriteStlTest, AnExportedTerrainReadsBackWithItsFacetCount) {
  if (std::system("command -v admesh > /dev/null 2>&1") != 0) GTEST_SKIP() << "admesh not installed";
  std::mt19937 random(61);
  std::uniform_real_distribution<double> height(1.0, 3.0);
  // The heights are drawn once into a table, so a node keeps its height however often or in
  // whatever order the grid builder asks for it.
  std::vector<double> heights(9 * 9);
  for (double& value : heights) value = height(random);
  GBuffHolder terrain = MakeHeightGrid(9, 9, 0.5, [&](int32_t i, int32_t j) { return heights[i * 9 + j]; });
  ScratchDir dir;
  const std::string path = dir.File("terrain.stl");
  FILE* stream = std::fopen(path.c_str(), "wb");
  ASSERT_NE(stream, nullptr);
  (void)GBuffTriWriteStl(stream, terrain.get(), 0, 8, 0, 8);
  // Both the count below and admesh open the file by its path, so the buffered text has to be on
  // disk first.
  std::fclose(stream);
  // Random heights bend every row: 16 blocks of 8 triangles.
  EXPECT_EQ(CountOf(ReadBytes(path), "FACET NORMAL"), 128);
  FILE* pipe = popen(("admesh '" + path + "' 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string report;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) report += line;
  pclose(pipe);
  EXPECT_NE(report.find("ASCII STL file"), std::string::npos) << report;
  const size_t at = report.find("Number of facets");
  ASSERT_NE(at, std::string::npos) << report;
  int facets = 0;
  // Parsing starts just after the first colon that follows the label, and sscanf skips the blanks
  // before the number.
  ASSERT_EQ(std::sscanf(report.c_str() + report.find(':', at) + 1, "%d", &facets), 1);
  EXPECT_EQ(facets, 128);
}

// ---- Meshes ----------------------------------------------------------------

TEST(GBuffTriMeshTest, RegularMeshOfThreeByTwo) {
  GBuffHolder grid = Flat(3, 2, 1.0);
  ARRAY_t* vertices = nullptr;
  ARRAY_t* indices = nullptr;
  ASSERT_EQ(GBuffTriBuildRegularMesh(grid.get(), &vertices, &indices), 0);
  // The builder hands both arrays to the caller. Wrapping them at once frees them even when a
  // later assertion leaves the test early.
  ArrayPtr ownV(vertices), ownI(indices);
  EXPECT_EQ(vertices->count, 6);
  const auto* points = static_cast<const POINT3_t*>(vertices->data);
  EXPECT_EQ(points[3].x, 1.0);  // node (1, 1) at j + i ny
  EXPECT_EQ(points[3].y, 1.0);
  // Node (i, j) has index j + 2 i. Cell 0 has nodes 0, 1, 2 and 3 and gives (0, 1, 2) and (2, 1,
  // 3); cell 1 repeats the pattern with 2 added to each index.
  EXPECT_EQ(Ints(indices), (std::vector<int32_t>{0, 1, 2, 2, 1, 3, 2, 3, 4, 4, 3, 5}));
}

TEST(GBuffTriMeshTest, AdaptiveMeshFollowsTheBlockRule) {
  GBuffHolder flat = Flat(3, 3, 1.0);
  ARRAY_t* vertices = nullptr;
  ARRAY_t* indices = nullptr;
  ASSERT_EQ(GBuffTriBuildMesh(flat.get(), &vertices, &indices), 0);
  ArrayPtr ownV(vertices), ownI(indices);
  EXPECT_EQ(vertices->count, 9);
  // (TL, BR, TR) and (TL, BL, BR) with node (i, j) at j + 3 i.
  EXPECT_EQ(Ints(indices), (std::vector<int32_t>{2, 6, 8, 2, 0, 6}));

  // The limit is tolerance / 1000: a bend of 0.0002 (above 0.00001) counts.
  GBuffHolder bent = MakeHeightGrid(3, 3, 1.0, [](int32_t i, int32_t j) { return i == 1 && j == 1 ? 1.0002 : 1.0; });
  ASSERT_EQ(GBuffTriBuildMesh(bent.get(), &vertices, &indices), 0);
  ArrayPtr ownV2(vertices), ownI2(indices);
  // The bent block is a full fan: eight triangles of three indices.
  EXPECT_EQ(indices->count, 24);

  // Both pointers still hold the bent mesh, owned by ownV2 and ownI2, so finding them null
  // afterwards shows that a rejected call clears its outputs.
  EXPECT_EQ(GBuffTriBuildMesh(nullptr, &vertices, &indices), -2);
  EXPECT_EQ(vertices, nullptr);
  EXPECT_EQ(indices, nullptr);
}

TEST(GBuffTriMeshTest, AllocationFailuresHandOutNothing) {
  GBuffHolder grid = MakeHeightGrid(5, 5, 1.0, [](int32_t i, int32_t j) { return (i * j) % 3; });
  AllocHookGuard guard;
  for (const bool adaptive : {true, false}) {
    // A successful run first counts the allocations; the runs below then make each of them fail in
    // turn.
    const int64_t count = AllocationsOf([&] {
      ARRAY_t* v = nullptr;
      ARRAY_t* t = nullptr;
      EXPECT_EQ(adaptive ? GBuffTriBuildMesh(grid.get(), &v, &t) : GBuffTriBuildRegularMesh(grid.get(), &v, &t), 0);
      ArrayFree(v);
      ArrayFree(t);
    });
    ARRAY_t* v = nullptr;
    ARRAY_t* t = nullptr;
    WithEachAllocationFailing(
        count,
        [&] {
          // Every run starts from null, so a pointer seen after a failure was handed out by that
          // very run.
          v = t = nullptr;
          return adaptive ? GBuffTriBuildMesh(grid.get(), &v, &t) : GBuffTriBuildRegularMesh(grid.get(), &v, &t);
        },
        [&](int32_t status, int64_t n) {
          EXPECT_EQ(status, -7) << n;
          EXPECT_EQ(v, nullptr);
          EXPECT_EQ(t, nullptr);
        });
  }
}

TEST(GBuffTriMeshTest, CopyHeightsIntoMeshVertices) {
  GBuffHolder grid = Flat(3, 2, 1.0);
  ARRAY_t* vertices = nullptr;
  ARRAY_t* indices = nullptr;
  ASSERT_EQ(GBuffTriBuildRegularMesh(grid.get(), &vertices, &indices), 0);
  ArrayPtr ownV(vertices), ownI(indices);
  // Node (2, 1) is vertex 1 + 2 * 2 = 5. The mesh keeps its own copy of the heights, so the new
  // one must be copied over explicitly.
  grid->z[GBuffIndex(grid.get(), 2, 1)] = 4.0f;
  ASSERT_EQ(GBuffTriCopyHeights(grid.get(), vertices), 0);
  EXPECT_EQ(static_cast<const POINT3_t*>(vertices->data)[5].z, 4.0);
  EXPECT_EQ(GBuffTriCopyHeights(nullptr, vertices), -2);
  EXPECT_EQ(GBuffTriCopyHeights(grid.get(), nullptr), -2);
  ArrayPtr small;
  ARRAY_t* made = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(POINT3_t), 2, 2, &made), 0);
  small.reset(made);
  EXPECT_EQ(GBuffTriCopyHeights(grid.get(), small.get()), -2);  // fewer vertices than nodes
}

// ---- Triangle cache --------------------------------------------------------

namespace {

using Slot = std::vector<GBUFFNODE_t>;  // empty: free
// Positions in a block of 2 x 2 cells whose lower-left node is (0, 0). They are lattice nodes only
// for block 0 at step 1; blocks further on need their offset added.
constexpr GBUFFNODE_t BL{0, 0}, BR{2, 0}, L{0, 1}, C{1, 1}, R{2, 1}, TL{0, 2}, T{1, 2}, TR{2, 2};

// Each block owns eight consecutive slots, so block 2 starts at item 16. Blocks are numbered with
// y running fastest: on a 5 x 5 grid, block 1 starts at node (0, 2) and block 2 at (2, 0).
std::vector<Slot> Slots(const GBUFF_t* buffer, int32_t block) {
  std::vector<Slot> slots;
  for (int32_t k = 0; k < 8; ++k) {
    const auto* t = static_cast<const GBUFFTRI_t*>(buffer->displayTriangles->items[8 * block + k]);
    // A negative x in the first node marks a free slot; the record itself stays allocated.
    slots.push_back(t->nodes[0].x < 0 ? Slot{} : Slot{t->nodes[0], t->nodes[1], t->nodes[2]});
  }
  return slots;
}

}  // namespace

// GoogleTest looks for PrintTo in the namespace of the printed type, so it stands outside the
// unnamed namespace. Failures then show nodes as (2, 1).
void PrintTo(const GBUFFNODE_t& n, std::ostream* out);
void PrintTo(const GBUFFNODE_t& n, std::ostream* out) { *out << "(" << n.x << ", " << n.y << ")"; }

TEST(GBuffTriCacheTest, BlockCases) {
  struct Case {
    const char* name;
    int32_t level;
    GBUFFNODE_t changed;
    double height;
    std::vector<Slot> slots;
  };
  // In a fan, slots 0-1 serve the right side, 2-3 the top, 4-5 the left and 6-7 the bottom. At
  // level 3 the kink at R splits the right side into two triangles; at level 2 that side stays
  // whole. With TL empty, the top and left sides keep just the half that misses TL. A flat block
  // uses slots 0 and 1 alone.
  const std::vector<Case> cases = {
      {"empty centre", 3, C, -2000, {{}, {}, {}, {}, {}, {}, {}, {}}},
      {"flat", 3, C, 1.0, {{TL, BR, TR}, {BR, TL, BL}, {}, {}, {}, {}, {}, {}}},
      {"kink at R", 3, R, 1.5, {{C, BR, R}, {TR, C, R}, {TR, TL, C}, {}, {TL, BL, C}, {}, {BL, BR, C}, {}}},
      {"kink at R, level 2", 2, R, 1.5, {{BR, TR, C}, {}, {TR, TL, C}, {}, {TL, BL, C}, {}, {BL, BR, C}, {}}},
      {"TL empty", 3, TL, -2000, {{BR, TR, C}, {}, {C, TR, T}, {}, {}, {BL, C, L}, {BL, BR, C}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GBuffHolder grid = Flat(3, 3, 1.0);
    grid->z[GBuffIndex(grid.get(), c.changed.x, c.changed.y)] = static_cast<float>(c.height);
    ASSERT_EQ(GBuffTriInit(grid.get(), 1, c.level), 0);
    EXPECT_EQ(grid->displayCount, 8);
    ASSERT_EQ(GBuffTriFillCache(grid.get(), 0, 2, 0, 2), 0);
    EXPECT_EQ(Slots(grid.get(), 0), c.slots);
  }
}

TEST(GBuffTriCacheTest, FreeRebuildAndTheDisplayData) {
  GBuffHolder grid = Flat(5, 7, 1.0);
  ASSERT_EQ(GBuffTriAllocDisplayData(grid.get()), 0);
  ASSERT_EQ(GBuffTriBuildCache(grid.get()), 0);
  EXPECT_EQ(grid->displayData, nullptr);  // released, not leaked
  // The 4 x 6 cells make 2 x 3 blocks of eight slots each.
  EXPECT_EQ(grid->displayCount, 8 * 2 * 3);
  EXPECT_EQ(grid->displayStep, 1);
  EXPECT_EQ(grid->displayLevel, 3);
  ASSERT_EQ(GBuffTriFreeCache(grid.get()), 0);
  EXPECT_EQ(grid->displayTriangles, nullptr);
  EXPECT_EQ(grid->displayCount, 0);
  ASSERT_EQ(GBuffTriBuildCache(grid.get()), 0);
  // At step 2 a block spans four cells each way. The 4 x 6 cells hold one such block, and the two
  // rows left over get no slots. The level passed as 0 reads back as 3.
  ASSERT_EQ(GBuffTriInit(grid.get(), 2, 0), 0);  // re-sized slots: blocks of 4 x 4 cells
  EXPECT_EQ(grid->displayCount, 8 * 1 * 1);
  EXPECT_EQ(grid->displayLevel, 3);
  ASSERT_EQ(GBuffTriBuildCache(grid.get()), 0);
  double points[9] = {};
  // Starting at -1 shows that the call really writes the flag.
  int32_t flag = -1;
  EXPECT_EQ(GBuffTriGetCachedTriangle(grid.get(), 0, points, &flag), 1);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(GBuffTriGetCachedTriangle(grid.get(), 2, points, &flag), 0);     // free
  EXPECT_EQ(GBuffTriGetCachedTriangle(grid.get(), 9999, points, &flag), 0);  // off the cache
  // GBuffFree releases the slots.

  EXPECT_EQ(GBuffTriInit(nullptr, 1, 3), -2);
  EXPECT_EQ(GBuffTriBuildCache(nullptr), -2);
  EXPECT_EQ(GBuffTriFreeCache(nullptr), -2);
  EXPECT_EQ(GBuffTriFillCache(nullptr, 0, 1, 0, 1), -2);
}

TEST(GBuffTriCacheTest, UpdatesRefillTheBlocksAroundTheChange) {
  GBuffHolder grid = Flat(5, 5, 1.0);
  ASSERT_EQ(GBuffTriBuildCache(grid.get()), 0);
  // Node (2, 1) lies on the boundary of blocks 0 (x0 0) and 2 (x0 2).
  grid->z[GBuffIndex(grid.get(), 2, 1)] = 1.5f;
  // The ranges are x 2..2 and y 1..2. The changed node is the middle of the right side of block 0
  // and of the left side of block 2, so both must be refilled or the shared edge would no longer
  // match.
  ASSERT_EQ(GBuffTriUpdateCacheRange(grid.get(), 2, 2, 1, 2), 0);
  EXPECT_EQ(Slots(grid.get(), 0)[0], (Slot{C, BR, R}));
  EXPECT_EQ(Slots(grid.get(), 2)[4], (Slot{{3, 1}, {2, 2}, {2, 1}}));
  EXPECT_EQ(Slots(grid.get(), 2)[5], (Slot{{2, 0}, {3, 1}, {2, 1}}));
  EXPECT_EQ(Slots(grid.get(), 1)[0], (Slot{{0, 4}, {2, 2}, {2, 4}}));  // its nodes are flat

  struct Bad {
    int32_t x0, x1, y0, y1, code;
  };
  // The first row is a valid single node. The others have x0 above x1, an end past the last node
  // 4, or a negative start, and are refused with -2.
  for (const Bad& b :
       {Bad{1, 1, 1, 1, 0}, Bad{3, 2, 0, 1, -2}, Bad{0, 5, 0, 1, -2}, Bad{-1, 2, 0, 1, -2}, Bad{0, 2, 0, 7, -2}}) {
    EXPECT_EQ(GBuffTriUpdateCacheRange(grid.get(), b.x0, b.x1, b.y0, b.y1), b.code) << b.x0 << " " << b.x1;
  }
  EXPECT_EQ(GBuffTriUpdateCacheRange(nullptr, 0, 1, 0, 1), -2);

  // At a node of the current g-buffer: the cell whose lower-left node it is.
  grid->z[GBuffIndex(grid.get(), 2, 1)] = 1.0f;
  // No g-buffer is passed: the call works on the current one, which the slot checks below show to
  // be this grid.
  ASSERT_EQ(GBuffTriUpdateCacheAtNode(2, 1, 0, 1), 0);
  EXPECT_EQ(Slots(grid.get(), 2)[0], (Slot{{2, 2}, {4, 0}, {4, 2}}));
  EXPECT_EQ(Slots(grid.get(), 2)[1], (Slot{{4, 0}, {2, 2}, {2, 0}}));
  EXPECT_EQ(Slots(grid.get(), 2)[2], Slot{});            // flat again: two triangles
  EXPECT_EQ(GBuffTriUpdateCacheAtNode(4, 4, 0, 1), -2);  // the cell leaves the lattice
  EXPECT_EQ(GBuffTriUpdateCacheAtNode(1, 1, 0, 2), 0);   // not on multiples of a: nothing
}

TEST(GBuffTriCacheTest, TriangleRecordHelpers) {
  const GBUFFTRI_t t{{{0, 0}, {2, 0}, {2, 2}}};
  const GBUFFNODE_t n{1, 1}, m{0, 2};
  GBUFFTRI_t out{};
  // The fan triangle takes the first corner of t, then the two given nodes. The checks in this
  // test pin the order of the corners, not just their set.
  GBuffTriMakeFan(&t, &n, &m, &out);
  EXPECT_EQ((Slot{out.nodes[0], out.nodes[1], out.nodes[2]}), (Slot{{0, 0}, {1, 1}, {0, 2}}));
  const GBUFFNODE_t edge[2] = {{0, 0}, {2, 0}};
  // The edge is reversed: its second node comes first, then its first node, then the new one.
  GBuffTriMakeFromEdge(edge, &n, &out);
  EXPECT_EQ((Slot{out.nodes[0], out.nodes[1], out.nodes[2]}), (Slot{{2, 0}, {0, 0}, {1, 1}}));
  // The split overwrites its first argument with (third corner, first corner, node) and puts
  // (second corner, third corner, node) in out, so it works on a copy of t.
  GBUFFTRI_t split = t;
  GBuffTriSplitAtNode(&split, &n, &out);
  EXPECT_EQ((Slot{out.nodes[0], out.nodes[1], out.nodes[2]}), (Slot{{2, 0}, {2, 2}, {1, 1}}));
  EXPECT_EQ((Slot{split.nodes[0], split.nodes[1], split.nodes[2]}), (Slot{{2, 2}, {0, 0}, {1, 1}}));
  GBuffTriCopyTriangle(&t, &out);
  EXPECT_EQ(out.nodes[2], t.nodes[2]);

  GBuffHolder grid = Flat(3, 3, 1.0);
  grid->emptyZ = 1.0 - 5e-7;  // 1 is not 1e-6 above it
  EXPECT_EQ(GBuffTriNodesFilled(grid.get(), &t.nodes[0], &t.nodes[1], &t.nodes[2]), 0);
  grid->emptyZ = 0.5;
  EXPECT_EQ(GBuffTriNodesFilled(grid.get(), &t.nodes[0], &t.nodes[1], &t.nodes[2]), 1);
}

// ---- Texture coordinates and helpers ---------------------------------------------

TEST(GBuffTriTexCoordTest, FlatGridTopFacesPlusZFloorFacesMinusZ) {
  GBuffHolder grid = Flat(3, 3, 1.0);
  ASSERT_EQ(GBuffTriComputeTexCoords(grid.get(), 0, 2, 0, 2), 0);
  const auto* data = static_cast<const GBUFFTRIDISPLAY_t*>(grid->displayData);
  ASSERT_NE(data, nullptr);
  // Each of the four cells counts 6, the corners of two triangles. The six floats read below are
  // the u, v pairs of a single triangle.
  EXPECT_EQ(data->topCount, 4 * 6);
  EXPECT_EQ(data->floorCount, 4 * 6);
  EXPECT_EQ(data->zmin, 1.0);
  EXPECT_EQ(data->zmax, 1.0);
  // f = 2, maximum corner (2, 2). Top of cell (0, 0): P00, P10, P01 on face 5.
  const std::vector<float> top(data->top, data->top + 6);
  // On the top u = 1 - (2 - x) / 2, so P10 at x = 1 gets 0.5; v follows y in the same way.
  EXPECT_EQ(top, (std::vector<float>{0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.5f}));
  // Floor: P00, P01, P10 at the base on face 6.
  const std::vector<float> floor(data->floor, data->floor + 6);
  // The floor is mirrored in u: (2 - x) / 2 gives 1 at x = 0 and 0.5 at x = 1, while v stays as on
  // the top.
  EXPECT_EQ(floor, (std::vector<float>{1.0f, 0.0f, 1.0f, 0.5f, 0.5f, 0.0f}));
  EXPECT_EQ(GBuffTriFreeDisplayData(grid.get()), 0);
  EXPECT_EQ(grid->displayData, nullptr);
  EXPECT_EQ(GBuffTriFreeDisplayData(nullptr), 0);
  EXPECT_EQ(GBuffTriAllocDisplayData(nullptr), 0);
}

TEST(GBuffTriTexCoordTest, CellsBelowTheBaseGetNothing) {
  // Columns 0 and 1 below the base: cell 0 draws nothing, cell 1 (touching
  // column 2) both its top and its floor triangles.
  GBuffHolder grid = MakeHeightGrid(3, 2, 1.0, [](int32_t i, int32_t) { return i < 2 ? -5.0 : 1.0; });
  ASSERT_EQ(GBuffTriComputeTexCoords(grid.get(), 0, 2, 0, 1), 0);
  const auto* data = static_cast<const GBUFFTRIDISPLAY_t*>(grid->displayData);
  EXPECT_EQ(data->topCount, 6);
  EXPECT_EQ(data->floorCount, 6);
  EXPECT_EQ(data->zmin, 0.0);                         // heights below the base count as the base
  EXPECT_EQ(GBuffTriFreeDisplayData(grid.get()), 0);  // the g-buffer's free leaves it to its owner
}

TEST(GBuffTriTexCoordTest, CubeSphereAndAxisHelpers) {
  const BOX_t box{0, 0, 0, 2, 4, 1};
  POINT3_t centre{};
  EXPECT_DOUBLE_EQ(GBuffTriBoxSphere(&box, &centre), std::sqrt(21.0) / 2);
  EXPECT_EQ(centre.y, 2.0);
  const POINT3_t p{1, 1, 1}, up{0, 0, 1}, sideways{1, 0, 0};
  double u = -1, v = -1;
  // With +Z as the normal, u and v come from x and y measured back from the maximum corner (2, 4)
  // and divided by 4.
  EXPECT_EQ(GBuffTriCubeTexCoord(&p, &up, &box, &centre, 3.0, 4.0, &u, &v, 1), 1);
  EXPECT_DOUBLE_EQ(u, 1 - 1.0 / 4);
  EXPECT_DOUBLE_EQ(v, 1 - 3.0 / 4);
  // With +X as the normal, u comes from y and v from z. The point lies at the top of the box, z =
  // 1, hence v = 1.
  EXPECT_EQ(GBuffTriCubeTexCoord(&p, &sideways, &box, &centre, 3.0, 4.0, &u, &v, 1), 1);  // face 2
  EXPECT_DOUBLE_EQ(u, 1 - 3.0 / 4);
  EXPECT_DOUBLE_EQ(v, 1.0);
  EXPECT_EQ(GBuffTriCubeTexCoord(&p, &up, &box, &centre, 3.0, 4.0, &u, &v, 0), 0);
  EXPECT_EQ(u, 0.0);

  // From the centre straight up: the pole (v 0); sideways along +Y: a quarter turn.
  const POINT3_t origin{1, 2, 0.5}, plusY{0, 1, 0};
  // At the pole every turn angle meets, so just v is checked.
  EXPECT_EQ(GBuffTriSphereTexCoord(&origin, &up, &box, &origin, 1.0, &u, &v), 1);
  EXPECT_NEAR(v, 0.0, 1e-12);
  EXPECT_EQ(GBuffTriSphereTexCoord(&origin, &plusY, &box, &origin, 1.0, &u, &v), 1);
  EXPECT_NEAR(u, 0.25 * 4, 1e-12);
  EXPECT_NEAR(v, 0.5 * 4, 1e-12);
  const POINT3_t away{1, 20, 0.5};
  EXPECT_EQ(GBuffTriSphereTexCoord(&away, &plusY, &box, &origin, 1.0, &u, &v), 0);  // both hits behind

  GBuffHolder grid = Flat(11, 6, 1.0);  // xmin 0, cell 1
  struct Case {
    double a, b;
    int32_t axis, first, last;
  };
  // The range holds the nodes between a and b, in either order, clipped to the grid: 2.5..7.2
  // gives 3..7. A start 1e-13 above node 3 still counts as 3, not 4. On axis 1 the end 40 is
  // clipped to 5, the last y node.
  for (const Case& c : {Case{2.5, 7.2, 0, 3, 7}, Case{7.2, 2.5, 0, 3, 7}, Case{-4, 3, 0, 0, 3}, Case{2, 40, 1, 2, 5},
                        Case{3.0000000000001, 5, 0, 3, 5}}) {
    const double a[2] = {c.a, c.a}, b[2] = {c.b, c.b};
    int32_t first = -1, last = -1;
    GBuffTriAxisCellRange(c.axis, grid.get(), a, b, &first, &last);
    EXPECT_EQ(first, c.first) << c.a;
    EXPECT_EQ(last, c.last) << c.b;
  }
}
