// Height-grid drawing read back through OpenGL feedback: the triangles, their
// vertex order, colours and texture coordinates exactly as sent.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include <GL/osmesa.h>

#include "gbuff_fixture.h"
#include "gbufftri.h"
#include "offscreen_gl.h"

namespace {

struct Vertex {
  double x, y, z;
  float r, g, b, a;
  float s, t;
};

// A drawn triangle: three vertices in the order sent.
struct Drawn {
  Vertex v[3];
  // The corner points as (x, y, z) rounded to 1/64.
  std::vector<std::vector<double>> Corners() const {
    std::vector<std::vector<double>> corners;
    for (const Vertex& p : v) corners.push_back({p.x, p.y, p.z});
    return corners;
  }
};

double Sixtyfourths(double value) { return std::round(value * 64.0) / 64.0; }

class GBuffTriDisplayTest : public OffscreenGl {
 protected:
  void SetUp() override {
    OffscreenGl::SetUp();
    GBuffTriSetColor0(255, 0, 0);
    GBuffTriSetColor1(0, 255, 0);
    GBuffTriSetColor2(0, 0, 255);
    (void)GBuffTriSetAlpha(100);  // exact colours whatever ran before in this process
  }

  // The triangles draw() sends, with colours and texture coordinates.
  template <class Draw>
  static std::vector<Drawn> Triangles(Draw draw) {
    std::vector<GLfloat> buffer(1 << 18);
    glFeedbackBuffer(static_cast<GLsizei>(buffer.size()), GL_3D_COLOR_TEXTURE, buffer.data());
    glRenderMode(GL_FEEDBACK);
    draw();
    const GLint used = glRenderMode(GL_RENDER);
    EXPECT_GE(used, 0) << "feedback buffer too small";
    std::vector<Drawn> triangles;
    for (GLint i = 0; i < used;) {
      const auto token = static_cast<GLenum>(buffer[i++]);
      if (token != GL_POLYGON_TOKEN) {
        ADD_FAILURE() << "unexpected feedback token " << token;
        break;
      }
      const int count = static_cast<int>(buffer[i++]);
      EXPECT_EQ(count, 3);
      Drawn triangle{};
      for (int k = 0; k < count; ++k, i += 11) {
        if (k >= 3) continue;
        const GLfloat* f = &buffer[i];
        triangle.v[k] = Vertex{Sixtyfourths(f[0]),
                               Sixtyfourths(f[1]),
                               Sixtyfourths(kDepth * (1.0 - 2.0 * f[2])),
                               f[3],
                               f[4],
                               f[5],
                               f[6],
                               f[7],
                               f[8]};
      }
      triangles.push_back(triangle);
    }
    return triangles;
  }

  static std::vector<float> Rgba(const Drawn& t) { return {t.v[0].r, t.v[0].g, t.v[0].b, t.v[0].a}; }
};

using Corners = std::vector<std::vector<double>>;

// Node (i, j) of the grids below at (8 + 8 i, 8 + 8 j).
GBuffHolder Grid(int32_t nx, int32_t ny, const std::function<double(int32_t, int32_t)>& height) {
  return MakeHeightGrid(nx, ny, 8.0, height, 0.0, -1000.0, 0.01, 8.0, 8.0);
}
std::vector<double> At(int32_t i, int32_t j, double z) { return {8.0 + 8 * i, 8.0 + 8 * j, z}; }

}  // namespace

TEST_F(GBuffTriDisplayTest, BlockCases) {
  struct Case {
    const char* name;
    std::function<double(int32_t, int32_t)> height;
    std::vector<Corners> surfaces;  // the surface triangles in order, floors left out
  };
  const auto flat = [](int32_t, int32_t) { return 10.0; };
  const auto plane = [](int32_t i, int32_t j) { return 1.0 + i + 2.0 * j; };
  const auto ridge = [](int32_t, int32_t j) { return j == 1 ? 5.0 : 1.0; };
  const std::vector<Case> cases = {
      {"flat", flat, {{At(0, 2, 10), At(2, 0, 10), At(2, 2, 10)}, {At(0, 2, 10), At(0, 0, 10), At(2, 0, 10)}}},
      {"tilted plane", plane, {{At(0, 2, 5), At(2, 0, 3), At(2, 2, 7)}, {At(0, 2, 5), At(0, 0, 1), At(2, 0, 3)}}},
      {"ridge along the middle row",
       ridge,
       {{At(0, 2, 1), At(2, 1, 5), At(2, 2, 1)},
        {At(0, 2, 1), At(0, 1, 5), At(2, 1, 5)},
        {At(0, 1, 5), At(2, 0, 1), At(2, 1, 5)},
        {At(0, 1, 5), At(0, 0, 1), At(2, 0, 1)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GBuffHolder grid = Grid(3, 3, c.height);
    const std::vector<Drawn> drawn = Triangles([&] { GBuffTriDisplay(nullptr, grid.get(), 0, 2, 0, 2); });
    // Each surface triangle is followed by its floor (A, C, B) at the base.
    ASSERT_EQ(drawn.size(), 2 * c.surfaces.size());
    for (size_t k = 0; k < c.surfaces.size(); ++k) {
      EXPECT_EQ(drawn[2 * k].Corners(), c.surfaces[k]) << k;
      const Corners& s = c.surfaces[k];
      const Corners floor = {{s[0][0], s[0][1], 0}, {s[2][0], s[2][1], 0}, {s[1][0], s[1][1], 0}};
      EXPECT_EQ(drawn[2 * k + 1].Corners(), floor) << k;
    }
  }
}

TEST_F(GBuffTriDisplayTest, OddRangeDrawsAStripRowAndAFrameMovesTheVertices) {
  GBuffHolder grid = Grid(5, 4, [](int32_t, int32_t) { return 10.0; });
  std::vector<Drawn> drawn = Triangles([&] { GBuffTriDisplay(nullptr, grid.get(), 0, 4, 0, 3); });
  // Two blocks of two triangles, then the top row of cells two by two; each
  // with its floor.
  ASSERT_EQ(drawn.size(), 2u * (4 + 8));
  EXPECT_EQ(drawn[8].Corners(), (Corners{At(0, 2, 10), At(1, 2, 10), At(1, 3, 10)}));
  EXPECT_EQ(drawn[10].Corners(), (Corners{At(0, 2, 10), At(1, 3, 10), At(0, 3, 10)}));
  EXPECT_EQ(drawn[22].Corners(), (Corners{At(3, 2, 10), At(4, 3, 10), At(3, 3, 10)}));

  // A frame moved by (1, 2, 3) with its X and Y axes swapped.
  const FRAME_t frame{{1, 2, 3}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}};
  GBuffHolder block = Grid(3, 3, [](int32_t, int32_t) { return 10.0; });
  drawn = Triangles([&] { GBuffTriDisplay(&frame, block.get(), 0, 2, 0, 2); });
  ASSERT_EQ(drawn.size(), 4u);
  EXPECT_EQ(drawn[0].Corners(), (Corners{{25, 10, 13}, {9, 26, 13}, {25, 26, 13}}));
  EXPECT_EQ(drawn[1].Corners(), (Corners{{25, 10, 3}, {25, 26, 3}, {9, 26, 3}}));
}

TEST_F(GBuffTriDisplayTest, TrianglesBelowTheBase) {
  GBuffHolder grid = Grid(3, 3, [](int32_t, int32_t) { return 10.0; });
  grid->zBase = 4.0;
  const GBUFFNODE_t a{0, 0}, b{1, 0}, c{1, 1};
  // One height below the base - 1e-6: raised to the base, no floor.
  grid->z[0] = static_cast<float>(4.0 - 2e-6);
  std::vector<Drawn> drawn = Triangles([&] {
    glBegin(GL_TRIANGLES);
    GBuffTriDrawTriangle(nullptr, grid.get(), &a, &b, &c);
    glEnd();
  });
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0].Corners(), (Corners{At(0, 0, 4), At(1, 0, 10), At(1, 1, 10)}));
  // All three below: nothing.
  grid->z[GBuffIndex(grid.get(), 1, 0)] = grid->z[GBuffIndex(grid.get(), 1, 1)] = 0.0f;
  drawn = Triangles([&] {
    glBegin(GL_TRIANGLES);
    GBuffTriDrawTriangle(nullptr, grid.get(), &a, &b, &c);
    glEnd();
  });
  EXPECT_TRUE(drawn.empty());
}

TEST_F(GBuffTriDisplayTest, ColourClasses) {
  struct Case {
    int32_t k0, k1, k2;
    double z0, z1, z2;
    std::vector<float> rgba;
  };
  const std::vector<float> red{1, 0, 0, 1}, green{0, 1, 0, 1}, blue{0, 0, 1, 1};
  const std::vector<Case> cases = {
      {1, 0, 0, 10, 10.002, 10.002, green},  // the class-1 node lies below both others
      {1, 0, 0, 10, 10.002, 10.0005, red},   // one of them only 0.0005 higher
      {0, 0, 0, 10, 10, 10, red},           {1, 1, 1, 10, 10, 10, green},
      {1, 1, 0, 10, 10, 10.002, green},  // the third lies higher than one of them
      {1, 1, 0, 10, 10, 10, red},           {2, 1, 1, 10, 10, 10, blue},
  };
  for (const Case& c : cases) {
    const POINT3_t p0{10, 10, c.z0}, p1{40, 10, c.z1}, p2{10, 40, c.z2};
    const std::vector<Drawn> drawn = Triangles([&] {
      glBegin(GL_TRIANGLES);
      GBuffTriDrawColoredTriangle(nullptr, &p0, &p1, &p2, c.k0, c.k1, c.k2);
      glEnd();
    });
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(Rgba(drawn[0]), c.rgba) << c.k0 << c.k1 << c.k2 << " " << c.z1 << " " << c.z2;
  }
  // Classes come from the traced marks of the flag words: 0x40 class 1, 0x60 class 2.
  EXPECT_EQ(GBuffTriNodeClass(0x40 | GBUFF_CELL_HAS_Z), 1);
  EXPECT_EQ(GBuffTriNodeClass(0x60), 2);
  EXPECT_EQ(GBuffTriNodeClass(0xe0), 0);
}

TEST_F(GBuffTriDisplayTest, Transparency) {
  EXPECT_EQ(GBuffTriSetAlpha(40), 40);
  EXPECT_EQ(GBuffTriSetAlpha(150), 40);  // ignored
  const POINT3_t p0{10, 10, 0}, p1{40, 10, 0}, p2{10, 40, 0};
  std::vector<Drawn> drawn = Triangles([&] {
    glBegin(GL_TRIANGLES);
    GBuffTriDrawColoredTriangle(nullptr, &p0, &p1, &p2, 0, 0, 0);
    glEnd();
  });
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_FLOAT_EQ(drawn[0].v[0].a, 0.4f);
  EXPECT_EQ(drawn[0].v[0].r, 1.0f);
}

// A fresh process starts at -1, which counts as opaque (compared unsigned).
TEST(GBuffTriAlphaTest, StartsOpaque) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a child of its own, with the state a process starts with
  EXPECT_EXIT(
      {
        const int32_t kept = GBuffTriSetAlpha(101);
        std::exit(kept == -1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(GBuffTriDisplayTest, CachedTrianglesAreDrawnWithTheirHeights) {
  GBuffHolder grid = Grid(3, 3, [](int32_t, int32_t) { return 10.0; });
  grid->flags[GBuffIndex(grid.get(), 0, 2)] |= 0x40;
  grid->flags[GBuffIndex(grid.get(), 2, 0)] |= 0x40;
  grid->flags[GBuffIndex(grid.get(), 2, 2)] |= 0x40;
  ASSERT_EQ(GBuffTriBuildCache(grid.get()), 0);
  std::vector<Drawn> drawn = Triangles([&] { ASSERT_EQ(GBuffTriDrawCache(grid.get()), 0); });
  ASSERT_EQ(drawn.size(), 2u);  // no floor triangles
  EXPECT_EQ(drawn[0].Corners(), (Corners{At(0, 2, 10), At(2, 0, 10), At(2, 2, 10)}));
  EXPECT_EQ(Rgba(drawn[0]), (std::vector<float>{0, 1, 0, 1}));  // all three class 1
  EXPECT_EQ(drawn[1].Corners(), (Corners{At(2, 0, 10), At(0, 2, 10), At(0, 0, 10)}));
  EXPECT_EQ(Rgba(drawn[1]), (std::vector<float>{1, 0, 0, 1}));
  drawn = Triangles([&] { ASSERT_EQ(GBuffTriDrawCacheRange(grid.get(), 0, 1, 0, 1), 0); });
  EXPECT_EQ(drawn.size(), 2u);
  EXPECT_EQ(GBuffTriDrawCacheRange(grid.get(), 0, 3, 0, 1), -2);
  EXPECT_EQ(GBuffTriDrawCache(nullptr), -2);

  // At the base: nothing drawn.
  GBuffHolder low = Grid(3, 3, [](int32_t, int32_t) { return 0.0; });
  ASSERT_EQ(GBuffTriBuildCache(low.get()), 0);
  drawn = Triangles([&] { ASSERT_EQ(GBuffTriDrawCache(low.get()), 0); });
  EXPECT_TRUE(drawn.empty());
}

TEST_F(GBuffTriDisplayTest, TexturedViewComputesItsCoordinatesOnce) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  const GLubyte pixels[16] = {255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 255};
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  GBuffHolder grid = Grid(3, 3, [](int32_t, int32_t) { return 10.0; });
  std::vector<Drawn> drawn = Triangles([&] { GBuffTriDisplayTextured(nullptr, grid.get(), 0, 2, 0, 2); });
  ASSERT_EQ(drawn.size(), 16u);  // four cells: two top and two floor triangles each
  // Cell (0, 0): top (P00, P10, P01) on face 5, floor (P00, P01, P10) on face 6.
  EXPECT_EQ(drawn[0].Corners(), (Corners{At(0, 0, 10), At(1, 0, 10), At(0, 1, 10)}));
  EXPECT_EQ(drawn[0].v[1].s, 0.5f);
  EXPECT_EQ(drawn[0].v[2].t, 0.5f);
  EXPECT_EQ(drawn[2].Corners(), (Corners{At(0, 0, 0), At(0, 1, 0), At(1, 0, 0)}));
  EXPECT_EQ(drawn[2].v[0].s, 1.0f);
  EXPECT_EQ(drawn[2].v[1].t, 0.5f);
  EXPECT_EQ(Rgba(drawn[0]), (std::vector<float>{1, 1, 1, 1}));

  // Unchanged g-buffer: the stored coordinates are used as they stand.
  auto* data = static_cast<GBUFFTRIDISPLAY_t*>(grid->displayData);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->stamp, grid->stamp);
  data->top[2] = 0.25f;
  drawn = Triangles([&] { GBuffTriDisplayTextured(nullptr, grid.get(), 0, 2, 0, 2); });
  EXPECT_EQ(drawn[0].v[1].s, 0.25f);
  // A newer stamp: computed again.
  grid->stamp = data->stamp + 1;
  drawn = Triangles([&] { GBuffTriDisplayTextured(nullptr, grid.get(), 0, 2, 0, 2); });
  EXPECT_EQ(drawn[0].v[1].s, 0.5f);
  EXPECT_EQ(static_cast<GBUFFTRIDISPLAY_t*>(grid->displayData)->stamp, grid->stamp);

  // Without a texture: no coordinates sent (they stay at the last ones given).
  glBindTexture(GL_TEXTURE_2D, 0);
  glTexCoord2f(0.75f, 0.75f);
  drawn = Triangles([&] { GBuffTriDisplayTextured(nullptr, grid.get(), 0, 2, 0, 2); });
  EXPECT_EQ(drawn[0].v[1].s, 0.75f);
  glDeleteTextures(1, &texture);
  EXPECT_EQ(GBuffTriFreeDisplayData(grid.get()), 0);
}

TEST_F(GBuffTriDisplayTest, ColourMapBands) {
  GBuffHolder values = Grid(2, 2, [](int32_t, int32_t) { return 0.3; });
  for (int32_t k = 0; k < 4; ++k) values->flags[k] |= 0x40;
  GBuffHolder geometry = Grid(2, 2, [](int32_t, int32_t) { return 2.0; });
  GBUFFCOLORMAP_t map{0.1f,           0.5f,        1.0f, {{1, 1, 1}, {2, 2, 2}, {255, 0, 0}, {4, 4, 4}, {5, 5, 5}},
                      geometry.get(), values.get()};
  std::vector<Drawn> drawn = Triangles([&] { GBuffTriDisplayColorMap(&map); });
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_EQ(Rgba(drawn[0]), (std::vector<float>{1, 0, 0, 1}));                      // 0.3 > a: the third colour
  EXPECT_EQ(drawn[0].Corners(), (Corners{At(0, 0, 2), At(1, 0, 2), At(1, 1, 2)}));  // on the geometry grid
  EXPECT_EQ(drawn[1].Corners(), (Corners{At(0, 0, 2), At(1, 1, 2), At(0, 1, 2)}));

  // The value grid is its own geometry without one; unflagged corners count
  // for nothing, so the value falls to the first band.
  map.geometry = nullptr;
  for (int32_t k = 0; k < 4; ++k) values->flags[k] = 0;
  drawn = Triangles([&] { GBuffTriDisplayColorMap(&map); });
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_NEAR(drawn[0].v[0].r, 1.0 / 255, 1e-6);
  EXPECT_NEAR(drawn[0].v[0].z, 0.3, 1.0 / 64);

  // An empty value under a geometry that has its heights: grey; geometry empty too: nothing.
  map.geometry = geometry.get();
  values->z[GBuffIndex(values.get(), 1, 1)] = -2000.0f;
  drawn = Triangles([&] { GBuffTriDisplayColorMap(&map); });
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_NEAR(drawn[0].v[0].g, 129.0 / 255, 1e-6);
  geometry->z[GBuffIndex(geometry.get(), 1, 1)] = -2000.0f;
  drawn = Triangles([&] { GBuffTriDisplayColorMap(&map); });
  EXPECT_TRUE(drawn.empty());
  map.values = nullptr;
  drawn = Triangles([&] { GBuffTriDisplayColorMap(&map); });
  EXPECT_TRUE(drawn.empty());
}
