#include "spos.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <vector>

#include "error_recorder.h"
#include "geom.h"
#include "grid.h"
#include "mesh.h"
#include "mesh_fixture.h"

namespace {

// A part of separate triangles and a grid of them.
class SPosPart {
 public:
  explicit SPosPart(const std::vector<MeshFacet>& triangles) {
    geom_ = GeomOfMeshes({MeshSoupOf(triangles)});
    BOX_t box = geom_->box;
    EXPECT_EQ(GridBuild(GRID_ITEM_TRIANGLE, geom_, &box, 1, &grid_), 0);
  }
  ~SPosPart() {
    GridFree(&grid_);
    GeomFree(&geom_);
  }
  SPosPart(const SPosPart&) = delete;
  SPosPart& operator=(const SPosPart&) = delete;
  GEOM_t* Geom() const { return geom_; }
  GRID_t* Grid() const { return grid_; }

 private:
  GEOM_t* geom_ = nullptr;
  GRID_t* grid_ = nullptr;
};

TEST(SPosAtPointTest, HeightUnderThePoint) {
  // A sloped face over a level one (an overhang), an upright face, a sliver.
  SPosPart part({{{{0, 0, 1}, {8, 0, 1}, {0, 8, 1}}},
                 {{{0, 0, 3}, {8, 0, 5}, {0, 8, 3}}},
                 {{{10, 0, 0}, {10, 8, 0}, {10, 8, 6}}},
                 {{{12, 0, 2}, {14, 1e-7, 2}, {16, 0, 2}}}});
  struct PointCase {
    const char* what;
    POINT3_t point;
    int32_t found;
    double height;
  };
  const std::vector<PointCase> cases = {
      {"over the overhang", {2, 2, -50}, 1, 3.5},       {"on the shared corner", {0, 0, 0}, 1, 3},
      {"over the upright face only", {10, 4, 0}, 0, 0}, {"on the sliver", {14, 0, 0}, 0, 0},
      {"beside the part", {30, 30, 0}, 0, 0},
  };
  for (const PointCase& c : cases) {
    SCOPED_TRACE(c.what);
    POINT3_t out{-1, -1, -1};
    int32_t found = -1;
    ASSERT_EQ(SPosAtPoint(&c.point, part.Grid(), &out, &found), 0);
    EXPECT_EQ(found, c.found);
    if (c.found == 0) continue;
    EXPECT_EQ(out.x, c.point.x);
    EXPECT_EQ(out.y, c.point.y);
    EXPECT_NEAR(out.z, c.height, 1e-6);
  }
}

// Keys stay within the 32-bit marks: INT32_MAX - 1 goes on to INT32_MAX,
// INT32_MAX and counters of 0 or below start again at 2 after every mark was
// reset to 1; the 16-bit limit of 65535 is passed without a reset.
TEST(SPosAtPointTest, VisitKeyWrapsWithinTheMarks) {
  SPosPart part({{{{0, 0, 1}, {8, 0, 1}, {0, 8, 1}}}, {{{20, 20, 0}, {21, 20, 0}, {20, 21, 0}}}});
  MESH_t* mesh = RingPointers<MESH_t>(part.Geom()->meshes)[0];
  MESHTRI_t& under = mesh->triangles[0];
  MESHTRI_t& far = mesh->triangles[1];
  struct KeyCase {
    int32_t counter, key;
    bool reset;
  };
  for (const KeyCase& c : {KeyCase{INT32_MAX - 1, INT32_MAX, false}, KeyCase{INT32_MAX, 2, true},
                           KeyCase{65535, 65536, false}, KeyCase{1 << 20, (1 << 20) + 1, false}, KeyCase{-3, 2, true},
                           KeyCase{33000, 33001, false}}) {
    SCOPED_TRACE(c.counter);
    part.Geom()->visitCounter = c.counter;
    far.visitMark = 9;
    const POINT3_t point{1, 1, 0};
    POINT3_t out{};
    int32_t found = 0;
    ASSERT_EQ(SPosAtPoint(&point, part.Grid(), &out, &found), 0);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(part.Geom()->visitCounter, c.key);
    EXPECT_EQ(under.visitMark, c.key);
    EXPECT_EQ(far.visitMark, c.reset ? 1 : 9);
  }
}

TEST(SPosAtPointTest, BadInput) {
  ScopedErrorRecorder errors;
  const POINT3_t point{0, 0, 0};
  POINT3_t out{};
  int32_t found = 7;
  EXPECT_EQ(SPosAtPoint(&point, nullptr, &out, &found), -2);
  EXPECT_EQ(found, 0);
  // A grid without a part has no visit counter to take keys from.
  GRID_t* plain = nullptr;
  const BOX_t box{0, 0, 0, 4, 4, 1};
  ASSERT_EQ(GridCreatePlain(&box, 1, &plain), 0);
  EXPECT_EQ(SPosAtPoint(&point, plain, &out, &found), -2);
  GridFree(&plain);
  EXPECT_EQ(errors.Codes(), (std::vector<int32_t>{-2, -2}));
}

}  // namespace
