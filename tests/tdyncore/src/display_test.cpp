// Draws into an offscreen OSMesa context and reads the pixels back. The scene
// maps object x, y in [0, 64] onto the 64 x 64 pixels, so (i + 0.5, j + 0.5)
// is the centre of pixel (i, j); z in [-100, 100] is visible.
#include "display.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <GL/osmesa.h>

#include "alloc.h"
#include "error.h"
#include "error_recorder.h"
#include "offscreen_gl.h"
#include "trace_fixture.h"

namespace {

constexpr int32_t kFluteTop = TRACEVTX_FLUTE_TOP;

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Rgb& c) {
  return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kBlue{0, 0, 255};
constexpr Rgb kWhite{255, 255, 255};

POINT3_t Centre(int x, int y) { return {x + 0.5, y + 0.5, 0.0}; }

class DisplayTest : public OffscreenGl {
 public:
  // Number of pixels of column x that are not black.
  static int LitInColumn(int x) {
    int lit = 0;
    for (int y = 0; y < kSize; ++y) lit += Pixel(x, y) == kBlack ? 0 : 1;
    return lit;
  }

 protected:
  static Rgb Pixel(int x, int y) {
    GLubyte rgba[4] = {};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return {rgba[0], rgba[1], rgba[2]};
  }
  static float GetFloat(GLenum name) {
    GLfloat value[4] = {};
    glGetFloatv(name, value);
    return value[0];
  }
  static std::vector<float> CurrentColor() {
    GLfloat color[4] = {};
    glGetFloatv(GL_CURRENT_COLOR, color);
    return {color[0], color[1], color[2], color[3]};
  }
};

TEST_F(DisplayTest, LineLandsWhereAndInThePaletteColourAsked) {
  const POINT3_t p = Centre(8, 20), q = Centre(56, 20);
  DisplayColorLine(1, &p, &q);
  for (int x : {9, 30, 54}) EXPECT_EQ(Pixel(x, 20), kBlue) << x;
  EXPECT_EQ(Pixel(30, 21), kBlack);
  EXPECT_EQ(Pixel(30, 19), kBlack);
  EXPECT_EQ(Pixel(60, 20), kBlack);
}

TEST_F(DisplayTest, PaletteIndexes) {
  struct Case {
    int32_t index;
    Rgb color;
  };
  const std::vector<Case> cases = {
      {-1, kRed},         {0, kRed},          {1, kBlue},  {2, kGreen},  {3, {0, 255, 255}}, {4, kRed},
      {5, {255, 0, 255}}, {6, {255, 255, 0}}, {7, kWhite}, {-2, kWhite}, {99, kWhite},
  };
  for (const Case& c : cases) {
    glClear(GL_COLOR_BUFFER_BIT);
    const POINT3_t p = Centre(2, 2), q = Centre(40, 2);
    DisplayColorLine(c.index, &p, &q);
    EXPECT_EQ(Pixel(20, 2), c.color) << "index " << c.index;
  }
}

TEST_F(DisplayTest, FilledTriangleAndItsNormal) {
  const POINT3_t p0{10, 10, 0}, p1{50, 10, 0}, p2{30, 50, 0};
  DisplaySetColorIndex(2);
  DisplayBegin(DISPLAY_TRIANGLES);
  DisplayTriangle(&p0, &p1, &p2);
  DisplayEnd();
  EXPECT_EQ(Pixel(30, 20), kGreen);
  EXPECT_EQ(Pixel(30, 45), kGreen);
  EXPECT_EQ(Pixel(12, 40), kBlack);
  EXPECT_EQ(Pixel(30, 5), kBlack);

  // unit(unit(p1 - p0) x unit(p2 - p1)) of a tilted triangle.
  const POINT3_t t0{0, 0, 0}, t1{1, 0, 0}, t2{1, 1, 1};
  DisplayBegin(DISPLAY_TRIANGLES);
  DisplayTriangle(&t0, &t1, &t2);
  DisplayEnd();
  GLfloat normal[3] = {};
  glGetFloatv(GL_CURRENT_NORMAL, normal);
  EXPECT_NEAR(normal[0], 0.0, 1e-6);
  EXPECT_NEAR(normal[1], -std::sqrt(0.5), 1e-6);
  EXPECT_NEAR(normal[2], std::sqrt(0.5), 1e-6);

  // A null corner draws nothing and sets no normal.
  glNormal3f(0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  DisplayBegin(DISPLAY_TRIANGLES);
  DisplayTriangle(&p0, nullptr, &p2);
  DisplayTriangle(&p0, &p1, &p2);
  DisplayEnd();
  EXPECT_EQ(Pixel(30, 20), kGreen);  // only the complete triangle
  glGetFloatv(GL_CURRENT_NORMAL, normal);
  EXPECT_NEAR(normal[2], 1.0, 1e-6);
}

TEST_F(DisplayTest, TriangleNormalsAreSetPerVertex) {
  const POINT3_t p0{10, 10, 0}, p1{50, 10, 0}, p2{30, 50, 0};
  const POINT3_t n0{1, 0, 0}, n1{0, 1, 0}, n2{0, 0, -1};
  DisplayBegin(DISPLAY_TRIANGLES);
  DisplayTriangleVertexNormals(&p0, &n0, &p1, &n1, &p2, &n2);
  DisplayEnd();
  GLfloat normal[3] = {};
  glGetFloatv(GL_CURRENT_NORMAL, normal);
  EXPECT_EQ(normal[2], -1.0f);
  DisplayBegin(DISPLAY_TRIANGLES);
  DisplayTriangleNormal(&p0, &p1, &p2, &n1);
  DisplayEnd();
  glGetFloatv(GL_CURRENT_NORMAL, normal);
  EXPECT_EQ(normal[1], 1.0f);
  EXPECT_NE(Pixel(30, 20), kBlack);
}

// Three vertices a, b, c at pixel centres; which probes each kind lights.
// Probes on a triangle's edges depend on the fill rule and are not looked at.
TEST_F(DisplayTest, BeginKinds) {
  enum Lit { kNo, kYes, kAny };
  const POINT3_t a = Centre(10, 10), b = Centre(50, 10), c = Centre(30, 50);
  struct Case {
    int32_t kind;
    Lit vertexA, midAB, midBC, inside;
  };
  const std::vector<Case> cases = {
      {DISPLAY_POINTS, kYes, kNo, kNo, kNo},
      {0, kYes, kYes, kNo, kNo},
      {DISPLAY_LINES, kYes, kYes, kNo, kNo},
      {DISPLAY_LINE_STRIP, kYes, kYes, kYes, kNo},
      {DISPLAY_TRIANGLES, kAny, kAny, kAny, kYes},
      {DISPLAY_TRIANGLE_STRIP, kAny, kAny, kAny, kYes},
      {DISPLAY_TRIANGLE_FAN, kAny, kAny, kAny, kYes},
      {DISPLAY_QUADS, kNo, kNo, kNo, kNo},  // three vertices make no quad
      {DISPLAY_QUAD_STRIP, kNo, kNo, kNo, kNo},
      {42, kYes, kYes, kNo, kNo},
  };
  for (const Case& k : cases) {
    glClear(GL_COLOR_BUFFER_BIT);
    DisplaySetColorIndex(7);
    DisplayBegin(k.kind);
    DisplayVertex(&a);
    DisplayVertexPair(&b, &c);
    DisplayEnd();
    const struct {
      Lit expected;
      int x, y;
    } probes[] = {{k.vertexA, 10, 10}, {k.midAB, 30, 10}, {k.midBC, 40, 30}, {k.inside, 30, 25}};
    for (const auto& probe : probes) {
      if (probe.expected == kAny) continue;
      EXPECT_EQ(Pixel(probe.x, probe.y) == kWhite, probe.expected == kYes)
          << "kind " << k.kind << " at " << probe.x << ", " << probe.y;
    }
  }
  glClear(GL_COLOR_BUFFER_BIT);
  DisplayBeginLines();
  DisplayVertexPair(&a, &b);
  DisplayEnd();
  EXPECT_EQ(Pixel(30, 10), kWhite);
}

TEST_F(DisplayTest, SetLineWidthClampsAndReturnsTheWidthBefore) {
  glLineWidth(3.0f);
  EXPECT_EQ(DisplaySetLineWidth(20.0), 3.0);
  EXPECT_EQ(GetFloat(GL_LINE_WIDTH), 10.0f);
  EXPECT_EQ(DisplaySetLineWidth(0.1), 10.0);
  EXPECT_EQ(GetFloat(GL_LINE_WIDTH), 0.5f);
  EXPECT_EQ(DisplaySetLineWidth(2.5), 0.5);
  EXPECT_EQ(GetFloat(GL_LINE_WIDTH), 2.5f);
}

TEST_F(DisplayTest, WideLinesDrawAtTheClampedWidthAndRestoreTheWidth) {
  struct Case {
    double width;
    int pixels;  // rows the vertical line covers across
  };
  for (const Case& c : std::vector<Case>{{20.0, 10}, {4.0, 4}, {0.0, 1}}) {
    glClear(GL_COLOR_BUFFER_BIT);
    glLineWidth(2.0f);
    const POINT3_t p{8, 32, 0}, q{56, 32, 0};
    DisplayWideColorLine(5, c.width, &p, &q);
    EXPECT_EQ(LitInColumn(30), c.pixels) << "width " << c.width;
    EXPECT_EQ(Pixel(30, 31), (Rgb{255, 0, 255})) << "width " << c.width;
    EXPECT_EQ(GetFloat(GL_LINE_WIDTH), 2.0f) << "width " << c.width;
  }
}

TEST_F(DisplayTest, LineWidthHelpers) {
  struct IntCase {
    int32_t value;
    double width;
  };
  for (const IntCase& c : std::vector<IntCase>{{0, 0.5}, {11, 10}, {-3, -3}, {4, 4}, {10, 10}}) {
    EXPECT_EQ(DisplayLineWidthFromInt(c.value), c.width) << c.value;
  }
  struct DoubleCase {
    double value;
    double width;
  };
  for (const DoubleCase& c : std::vector<DoubleCase>{{0.0, 0.5}, {12.5, 10}, {0.2, 0.2}, {-1.0, -1.0}, {7.25, 7.25}}) {
    EXPECT_EQ(DisplayClampLineWidth(c.value), c.width) << c.value;
  }
}

TEST_F(DisplayTest, PointsUseTheEnlargedSize) {
  GLfloat granularity = 0.0f;
  GLfloat range[2] = {};
  glGetFloatv(GL_POINT_SIZE_GRANULARITY, &granularity);
  glGetFloatv(GL_POINT_SIZE_RANGE, range);
  const float enlarged = 25.0f * granularity + range[0];
  ASSERT_GT(enlarged, 2.0f);

  glPointSize(1.0f);
  DisplaySetColorIndex(6);
  const POINT3_t p = Centre(20, 20);
  DisplayPoint(&p);
  EXPECT_EQ(GetFloat(GL_POINT_SIZE), 1.0f);
  EXPECT_EQ(Pixel(20, 20), (Rgb{255, 255, 0}));
  EXPECT_GE(LitInColumn(20), static_cast<int>(enlarged) - 1);

  glClear(GL_COLOR_BUFFER_BIT);
  const POINT3_t q = Centre(40, 40);
  DisplayColorPoint(1, &q);
  EXPECT_EQ(GetFloat(GL_POINT_SIZE), enlarged);
  EXPECT_EQ(Pixel(40, 40), kBlue);
  EXPECT_GE(LitInColumn(40), static_cast<int>(enlarged) - 1);
}

TEST_F(DisplayTest, PolylinesAndTheirWidth) {
  ARRAY_t* array = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(TRACEVERTEX_t) - sizeof(int32_t) * 2, 4, 0, &array), 0);
  // Elements larger than a point: only their first three doubles are read.
  std::vector<char> element(array->elementSize, 0x7F);
  for (POINT3_t p : {Centre(10, 10), Centre(50, 10), Centre(50, 50)}) {
    std::memcpy(element.data(), &p, sizeof(p));
    ASSERT_EQ(ArrayAppend(element.data(), array), 0);
  }
  DisplaySetColorIndex(7);
  glLineWidth(4.0f);
  DisplayPolylineThick(array);
  EXPECT_EQ(GetFloat(GL_LINE_WIDTH), 4.0f);
  EXPECT_EQ(Pixel(30, 10), kWhite);
  EXPECT_EQ(Pixel(50, 30), kWhite);
  EXPECT_EQ(Pixel(30, 30), kBlack);
  EXPECT_EQ(LitInColumn(30), 1);  // 1.325 rasterises as one pixel

  glClear(GL_COLOR_BUFFER_BIT);
  glLineWidth(1.0f);
  DisplayPolyline(array);
  EXPECT_EQ(Pixel(50, 30), kWhite);
  glClear(GL_COLOR_BUFFER_BIT);
  DisplayPolyline(nullptr);
  DisplayPolylineThick(nullptr);
  EXPECT_EQ(LitInColumn(30), 0);
  ArrayFree(array);
}

TEST_F(DisplayTest, ColoursFromBytesDoublesAndKinds) {
  DisplaySetColorRGB(0x1FF, 0x80, -1);
  std::vector<float> color = CurrentColor();
  EXPECT_FLOAT_EQ(color[0], 1.0f);
  EXPECT_FLOAT_EQ(color[1], 128.0f / 255.0f);
  EXPECT_FLOAT_EQ(color[2], 1.0f);

  DisplaySetColorRGBA(0.25, 0.5, 0.75, 0.5);
  color = CurrentColor();
  EXPECT_FLOAT_EQ(color[0], 0.25f);
  EXPECT_FLOAT_EQ(color[3], 0.5f);
  DisplaySetColorRGBA(0.25, 0.5, 0.75, 1e-7);  // below 1e-6: opaque
  EXPECT_FLOAT_EQ(CurrentColor()[3], 1.0f);
  DisplaySetColorRGBA(0.25, 0.5, 0.75, 1e-6);
  EXPECT_FLOAT_EQ(CurrentColor()[3], 1e-6f);

  struct Case {
    int32_t kind;
    Rgb color;
  };
  DisplaySetColorByKind(1);
  EXPECT_EQ(CurrentColor(), (std::vector<float>{0, 0, 0, 1}));  // all black at start
  DisplaySetDefaultColor(10, 20, 30);
  DisplaySetKind1Color(0x140, 50, 60);
  DisplaySetKind2Color(70, 80, 90);
  for (const Case& c : std::vector<Case>{
           {0, {10, 20, 30}}, {1, {0x40, 50, 60}}, {2, {70, 80, 90}}, {3, {10, 20, 30}}, {-1, {10, 20, 30}}}) {
    DisplaySetColorByKind(c.kind);
    color = CurrentColor();
    EXPECT_NEAR(color[0] * 255.0f, c.color.r, 1e-3) << c.kind;
    EXPECT_NEAR(color[1] * 255.0f, c.color.g, 1e-3) << c.kind;
    EXPECT_NEAR(color[2] * 255.0f, c.color.b, 1e-3) << c.kind;
  }
}

TEST_F(DisplayTest, PointMarkerIsAFramedWhiteSquare) {
  glPixelZoom(2.0f, 3.0f);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
  const POINT3_t p{32, 32, 0};  // raster position (32, 32)
  DisplayPointMarker(0x1FF, 0, 0, &p);
  for (int y = 29; y <= 34; ++y) {
    for (int x = 29; x <= 34; ++x) {
      const bool frame = x == 29 || x == 34 || y == 29 || y == 34;
      EXPECT_EQ(Pixel(x, y), frame ? kRed : kWhite) << x << ", " << y;
    }
  }
  for (int i = 28; i <= 35; ++i) {
    EXPECT_EQ(Pixel(i, 28), kBlack);
    EXPECT_EQ(Pixel(i, 35), kBlack);
    EXPECT_EQ(Pixel(28, i), kBlack);
    EXPECT_EQ(Pixel(35, i), kBlack);
  }
  EXPECT_EQ(GetFloat(GL_ZOOM_X), 2.0f);
  EXPECT_EQ(GetFloat(GL_ZOOM_Y), 3.0f);
  GLint alignment = 0;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  EXPECT_EQ(alignment, 8);
}

// ---- Revolved profile ------------------------------------------------------

constexpr POINT3_t kColorA{1, 0, 0};  // red
constexpr POINT3_t kColorB{0, 0, 1};  // blue

// A cylinder of radius 12 and height 40 in the local frame: bottom disc,
// side up to z = 20, side up to z = 40, top disc. flagAt (an index) carries
// the flute-top flag.
TRACE_t* CylinderProfile(int32_t flagAt) {
  std::vector<int32_t> flags(5, 0);
  if (flagAt >= 0) flags[flagAt] = kFluteTop;
  TRACE_t* profile = TraceFromPoints({{0, 0, 0}, {12, 0, 0}, {12, 0, 20}, {12, 0, 40}, {0, 0, 40}}, flags);
  // Outward normals: down, out, out, out, up.
  const POINT3_t normals[5] = {{0, 0, -1}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 0, 1}};
  for (int32_t i = 0; i < 5; ++i) TraceVertexAtIndex(profile, i)->vectorA = normals[i];
  return profile;
}

class RevolvedProfileTest : public DisplayTest {
 protected:
  void TearDown() override {
    RingFree(&profile_);
    DisplayTest::TearDown();
  }
  TRACE_t* profile_ = nullptr;
};

// The cylinder lies along world X from x = 10 to 50, y within 32 +- 12; seen
// from +Z. Its side is red from the flagged vertex on and blue before it.
TEST_F(RevolvedProfileTest, ShadedBandsSwitchColourAfterTheFlaggedVertex) {
  profile_ = CylinderProfile(2);
  const POINT3_t axisPoint{10, 32, 0}, axisDir{1, 0, 0};
  ASSERT_EQ(DisplayRevolvedProfile(1, profile_, &axisPoint, &axisDir, nullptr, &kColorA, &kColorB, 24), 0);
  for (int y : {22, 32, 42}) {
    EXPECT_EQ(Pixel(15, y), kBlue) << y;
    EXPECT_EQ(Pixel(28, y), kBlue) << y;
    EXPECT_EQ(Pixel(32, y), kRed) << y;
    EXPECT_EQ(Pixel(48, y), kRed) << y;
  }
  EXPECT_EQ(Pixel(5, 32), kBlack);
  EXPECT_EQ(Pixel(55, 32), kBlack);
  EXPECT_EQ(Pixel(30, 46), kBlack);
  EXPECT_EQ(Pixel(30, 17), kBlack);
}

TEST_F(RevolvedProfileTest, FlagPositionDecidesTheSwitch) {
  struct Case {
    int32_t flagAt;  // -1: none
    Rgb nearStart, nearEnd;
  };
  const std::vector<Case> cases = {
      {-1, kBlue, kBlue},                     // no flag: every band in colorB
      {0, kBlue, kBlue},                      // the first vertex does not count
      {1, kRed, kRed},                        // after the bottom disc
      {2, kBlue, kRed},   {3, kBlue, kBlue},  // only the top disc follows
      {4, kBlue, kBlue},                      // the last vertex: nothing follows
  };
  for (const Case& c : cases) {
    glClear(GL_COLOR_BUFFER_BIT);
    profile_ = CylinderProfile(c.flagAt);
    const POINT3_t axisPoint{10, 32, 0}, axisDir{1, 0, 0};
    EXPECT_GE(DisplayRevolvedProfile(1, profile_, &axisPoint, &axisDir, nullptr, &kColorA, &kColorB, 16), 0);
    EXPECT_EQ(Pixel(15, 32), c.nearStart) << "flag at " << c.flagAt;
    EXPECT_EQ(Pixel(45, 32), c.nearEnd) << "flag at " << c.flagAt;
    RingFree(&profile_);
  }
}

// A frame turned the way axisDir (1, 0, 0) turns the identity gives the same
// drawing; its own origin is replaced by axisPoint.
TEST_F(RevolvedProfileTest, FrameAxesPlaceTheProfile) {
  profile_ = CylinderProfile(2);
  const FRAME_t frame{{-100, -100, -100}, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}};
  const POINT3_t axisPoint{10, 32, 0};
  ASSERT_EQ(DisplayRevolvedProfile(1, profile_, &axisPoint, nullptr, &frame, &kColorA, &kColorB, 24), 0);
  EXPECT_EQ(Pixel(15, 32), kBlue);
  EXPECT_EQ(Pixel(45, 32), kRed);
  EXPECT_EQ(Pixel(5, 32), kBlack);
}

// Seen along the axis a shaded profile is a regular count-gon of radius 12;
// at 0.9 of the radius between two corners only a fine polygon is filled.
TEST_F(RevolvedProfileTest, BandCountAndItsDefault) {
  profile_ = CylinderProfile(-1);
  struct Case {
    int32_t count;
    bool centreLit;
    bool fineEdgeLit;
  };
  const std::vector<Case> cases = {
      {4, true, false}, {20, true, true}, {1, true, true}, {-5, true, true}, {2, false, false},
  };
  const double r = 12.0 * 0.9;
  const int probeX = static_cast<int>(32 + r * std::cos(MATH_PI / 4));
  const int probeY = static_cast<int>(32 - r * std::sin(MATH_PI / 4));
  for (const Case& c : cases) {
    glClear(GL_COLOR_BUFFER_BIT);
    const POINT3_t axisPoint{32, 32, 0};
    ASSERT_EQ(DisplayRevolvedProfile(1, profile_, &axisPoint, nullptr, nullptr, &kColorA, &kColorB, c.count), 0);
    EXPECT_EQ(Pixel(34, 33) == kBlue, c.centreLit) << "count " << c.count;
    EXPECT_EQ(Pixel(probeX, probeY) == kBlue, c.fineEdgeLit) << "count " << c.count;
  }
}

// Vertex normals are turned to the side of each face, so inward and outward
// profile normals shade alike; the last emitted vertex (the top centre, of a
// degenerate last triangle) takes the side of the last good face.
TEST_F(RevolvedProfileTest, VertexNormalsFollowTheFaceSide) {
  std::vector<std::vector<float>> lastNormals;
  for (double sign : {1.0, -1.0}) {
    profile_ = CylinderProfile(2);
    for (int32_t i = 0; i < 5; ++i) {
      POINT3_t& normal = TraceVertexAtIndex(profile_, i)->vectorA;
      normal = MathScale(normal, sign);
    }
    const POINT3_t axisPoint{10, 32, 0}, axisDir{1, 0, 0};
    ASSERT_EQ(DisplayRevolvedProfile(1, profile_, &axisPoint, &axisDir, nullptr, &kColorA, &kColorB, 12), 0);
    GLfloat normal[3] = {};
    glGetFloatv(GL_CURRENT_NORMAL, normal);
    lastNormals.push_back({normal[0], normal[1], normal[2]});
    RingFree(&profile_);
  }
  EXPECT_EQ(lastNormals[0], lastNormals[1]);
  EXPECT_NEAR(std::fabs(lastNormals[0][0]), 1.0, 1e-6);  // along the axis
}

// The outline draws ring B's profile lines and rungs, not a surface.
TEST_F(RevolvedProfileTest, OutlineDrawsLinesOnly) {
  profile_ = CylinderProfile(2);
  const POINT3_t axisPoint{10.5, 32.5, 0}, axisDir{1, 0, 0};
  ASSERT_EQ(DisplayRevolvedProfile(0, profile_, &axisPoint, &axisDir, nullptr, &kColorA, &kColorB, 20), 0);
  EXPECT_EQ(Pixel(45, 32), kRed);    // side line through the axis, after the flag
  EXPECT_EQ(Pixel(45, 34), kBlack);  // between two side lines
  EXPECT_EQ(Pixel(10, 38), kBlue);   // bottom disc's radial line and first rung
}

TEST_F(RevolvedProfileTest, NullProfileDrawsNothingAndSucceeds) {
  const POINT3_t axisPoint{32, 32, 0};
  EXPECT_EQ(DisplayRevolvedProfile(1, nullptr, &axisPoint, nullptr, nullptr, &kColorA, &kColorB, 8), 0);
  TRACE_t* empty = nullptr;
  ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &empty), 0);
  EXPECT_EQ(DisplayRevolvedProfile(1, empty, &axisPoint, nullptr, nullptr, &kColorA, &kColorB, 8), 0);
  RingFree(&empty);
  EXPECT_EQ(LitInColumn(32), 0);
}

// A profile longer than any before needs new scratch nodes; when one cannot
// be made the failure is reported and returned, and the next call draws.
TEST_F(RevolvedProfileTest, ScratchNodeFailureIsReturned) {
  std::vector<POINT3_t> points;
  for (int32_t i = 0; i <= 400; ++i) points.push_back({12, 0, 0.1 * i});
  profile_ = TraceFromPoints(points);
  const POINT3_t axisPoint{10, 32, 0}, axisDir{1, 0, 0};
  {
    ScopedErrorRecorder recorder;
    AllocFailAt(1);
    EXPECT_EQ(DisplayRevolvedProfile(1, profile_, &axisPoint, &axisDir, nullptr, &kColorA, &kColorB, 8),
              ERR_OUT_OF_MEMORY);
    AllocFailAt(0);
    ASSERT_FALSE(recorder.Codes().empty());
    EXPECT_EQ(recorder.Codes().back(), ERR_OUT_OF_MEMORY);
  }
  EXPECT_EQ(DisplayRevolvedProfile(1, profile_, &axisPoint, &axisDir, nullptr, &kColorA, &kColorB, 8), 0);
  EXPECT_EQ(Pixel(30, 32), kBlue);
}

// 0 when the first revolved profile of the process, whose scratch ring
// cannot be made, returns and reports -7 and draws nothing.
int FirstProfileWithoutMemory() {
  TRACE_t* profile = CylinderProfile(2);
  const POINT3_t axisPoint{10, 32, 0}, axisDir{1, 0, 0};
  ScopedErrorRecorder recorder;
  AllocFailAt(1);
  const int32_t code = DisplayRevolvedProfile(1, profile, &axisPoint, &axisDir, nullptr, &kColorA, &kColorB, 8);
  AllocFailAt(0);
  RingFree(&profile);
  const std::vector<int32_t> codes = recorder.Codes();
  const bool reported = !codes.empty() && codes.back() == ERR_OUT_OF_MEMORY;
  const bool blank = DisplayTest::LitInColumn(30) == 0;
  return code == ERR_OUT_OF_MEMORY && reported && blank ? 0 : 1;
}

// The scratch rings are made by the first call of the process, so the failure
// is checked in a fresh process.
TEST_F(RevolvedProfileTest, ScratchRingFailureIsReportedAndNothingDrawn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(FirstProfileWithoutMemory()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
