/*
 * Checks the colour conversions: index to colour, packed 32-bit form, doubles in both directions,
 * equality and two fixed palettes. The tests are mostly tables of inputs with expected components,
 * and ExpectRgb does the comparison for byte colours. Outputs are often filled with other values
 * first, so that a component left unwritten shows up. The palette test relies on the packed
 * conversion that an earlier test checks by itself.
 */
#include "color.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

struct Rgb {
  int r, g, b;
};

// The three checks are non-fatal, so one wrong component does not hide the others. The text in
// what names the failing input, since the line reported is the same for all callers.
void ExpectRgb(const COLOR_t& actual, Rgb expected, const char* what) {
  EXPECT_EQ(actual.r, expected.r) << what;
  EXPECT_EQ(actual.g, expected.g) << what;
  EXPECT_EQ(actual.b, expected.b) << what;
}

TEST(ColorTest, IndexPaletteDiffersOnlyAtMinusOne) {
  struct Case {
    int32_t index;
    Rgb fromIndex;
    Rgb fromIndexRGB;
  };
  const Rgb red{255, 0, 0}, white{255, 255, 255};
  const std::vector<Case> cases = {
      {-1, white, red},
      {0, red, red},
      {1, {0, 0, 255}, {0, 0, 255}},
      {2, {0, 255, 0}, {0, 255, 0}},
      {3, {0, 255, 255}, {0, 255, 255}},
      {4, red, red},
      {5, {255, 0, 255}, {255, 0, 255}},
      {6, {255, 255, 0}, {255, 255, 0}},
      {7, white, white},
      {-2, white, white},
      {1000, white, white},
  };
  for (const Case& c : cases) {
    COLOR_t a{1, 2, 3};
    COLOR_t b{1, 2, 3};
    // The two functions take their arguments in opposite order, and only this one has its returned
    // pointer checked. The start colour 1, 2, 3 shares no component with an expected colour.
    EXPECT_EQ(ColorFromIndex(&a, c.index), &a);
    ColorFromIndexRGB(c.index, &b);
    const std::string what = "index " + std::to_string(c.index);
    ExpectRgb(a, c.fromIndex, what.c_str());
    ExpectRgb(b, c.fromIndexRGB, what.c_str());
  }
}

TEST(ColorTest, SetKeepsLowBytesAndEqualComparesAllThree) {
  COLOR_t color;
  // 0x1FF keeps 0xFF = 255, 0x180 keeps 0x80 = 128, and -1 has all bits set, giving 255.
  ColorSet(0x1FF, 0x180, -1, &color);
  ExpectRgb(color, {255, 128, 255}, "low bytes");
  COLOR_t same{255, 128, 255};
  EXPECT_EQ(ColorEqual(&color, &same), 1);
  // Flips the lowest bit of one component per pass, such as red 255 to 254, so a comparison that
  // skips a component fails.
  for (int component = 0; component < 3; ++component) {
    COLOR_t other = same;
    (component == 0 ? other.r : component == 1 ? other.g : other.b) ^= 1;
    EXPECT_EQ(ColorEqual(&color, &other), 0) << component;
  }
}

TEST(ColorTest, PackedFormPutsRedInTheLowByteAndIgnoresTheTopByte) {
  const COLOR_t color{1, 2, 3};
  const uint32_t packed = ColorToPacked(&color);
  EXPECT_EQ(packed, 1u + 2u * 256u + 3u * 65536u);
  for (uint32_t top : {0x00u, 0x01u, 0x80u, 0xFFu}) {
    COLOR_t back{};
    // The shift binds tighter than the or, so top lands in bits 24 to 31, above the 0x030201 of
    // the colour.
    ColorFromPacked(&back, packed | top << 24);
    ExpectRgb(back, {1, 2, 3}, "round trip");
  }
}

TEST(ColorTest, DoublesConversions) {
  COLORRGBA_t rgba;
  const COLOR_t color{255, 0, 51};
  ColorToDoubles(&color, &rgba);
  EXPECT_DOUBLE_EQ(rgba.r, 1.0);
  EXPECT_DOUBLE_EQ(rgba.g, 0.0);
  // 51 / 255 is 0.2. COLOR_t has no alpha here, so the conversion has to supply 1.0.
  EXPECT_DOUBLE_EQ(rgba.b, 0.2);
  EXPECT_DOUBLE_EQ(rgba.a, 1.0);

  struct Case {
    POINT3_t in;
    Rgb out;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {{1.0, 0.5, 0.999}, {255, 127, 254}},
      {{0.0, -0.001, 2.0}, {0, 0, 254}},           // 510 keeps its low byte
      {{-1.0, 1.0 / 255.0, 0.9999}, {1, 1, 254}},  // -255 truncates toward zero
      {{nan, 1e300, -1e300}, {0, 0, 0}},           // outside int32: 0
  };
  for (const Case& c : cases) {
    COLOR_t out{9, 9, 9};
    // Each component is scaled by 255, truncated and cut to its low byte, without clamping: 0.5
    // gives 127.5 and so 127, 2.0 gives 510 - 256 = 254, and -1.0 gives -255 + 256 = 1.
    ColorFromDoubles(&c.in, &out);
    EXPECT_EQ(out.r, c.out.r) << c.in.x;
    EXPECT_EQ(out.g, c.out.g) << c.in.y;
    EXPECT_EQ(out.b, c.out.b) << c.in.z;
  }
}

TEST(ColorTest, RGBAFromDoublesClampsAndNaNBecomesOne) {
  COLORRGBA_t out;
  ColorRGBAFromDoubles(1.5, -0.2, 0.5, std::numeric_limits<double>::quiet_NaN(), &out);
  EXPECT_EQ(out.r, 1.0);
  EXPECT_EQ(out.g, 0.0);
  EXPECT_EQ(out.b, 0.5);
  EXPECT_EQ(out.a, 1.0);
  // The limits themselves pass unchanged. Negative zero compares equal to 0.0, so the sign of the
  // result is left open.
  ColorRGBAFromDoubles(0.0, 1.0, -0.0, 0.25, &out);
  EXPECT_EQ(out.r, 0.0);
  EXPECT_EQ(out.g, 1.0);
  EXPECT_EQ(out.b, 0.0);
  EXPECT_EQ(out.a, 0.25);
}

TEST(ColorTest, RGBAEqualIsStrictlyBelowTheZero) {
  const COLORRGBA_t base{0.5, 0.5, 0.5, 0.5};
  EXPECT_EQ(ColorRGBAEqual(&base, &base), 1);
  for (int component = 0; component < 4; ++component) {
    // The two deltas lie on either side of the 1e-14 limit. Both are far above the spacing of
    // doubles near 0.5, so the addition does not lose them.
    for (double delta : {5e-15, 2e-14}) {
      COLORRGBA_t other = base;
      double* field = component == 0 ? &other.r : component == 1 ? &other.g : component == 2 ? &other.b : &other.a;
      *field += delta;
      EXPECT_EQ(ColorRGBAEqual(&base, &other), delta < 1e-14 ? 1 : 0) << component << " " << delta;
    }
  }
}

// The palettes' entries as (R, G, B), read back through the packed form.
TEST(ColorTest, PaletteEntriesAndWhiteOutside) {
  // The position in each list is the palette index, so the order of the entries is part of what is
  // tested.
  const std::vector<Rgb> paletteA = {{255, 255, 0},   {0, 0, 0},     {255, 0, 0},     {255, 0, 255},
                                     {128, 128, 128}, {0, 128, 0},   {0, 255, 0},     {0, 0, 128},
                                     {128, 0, 0},     {0, 128, 128}, {128, 0, 128},   {0, 0, 255},
                                     {192, 192, 192}, {128, 128, 0}, {255, 255, 255}, {0, 255, 255}};
  const std::vector<Rgb> paletteB = {
      {255, 128, 128}, {255, 255, 128}, {128, 255, 128}, {0, 255, 128},   {128, 255, 255}, {0, 128, 255},
      {255, 128, 192}, {255, 128, 255}, {255, 0, 0},     {255, 255, 0},   {128, 255, 0},   {0, 255, 64},
      {0, 255, 255},   {0, 128, 192},   {128, 128, 192}, {255, 0, 255},   {128, 64, 64},   {255, 128, 64},
      {0, 255, 0},     {0, 128, 128},   {0, 64, 128},    {128, 128, 255}, {128, 0, 64},    {255, 0, 128},
      {128, 0, 0},     {255, 128, 0},   {0, 128, 0},     {0, 128, 64},    {0, 0, 255},     {0, 0, 160},
      {128, 0, 128},   {128, 0, 255},   {64, 0, 0},      {128, 64, 0},    {0, 64, 0},      {0, 64, 64},
      {0, 0, 128},     {0, 0, 64},      {64, 0, 64},     {64, 0, 128},    {0, 0, 0},       {128, 128, 0},
      {128, 128, 64},  {128, 128, 128}, {64, 128, 128},  {192, 192, 192}, {64, 0, 64}};
  const struct {
    uint32_t (*entry)(int32_t);
    // A reference avoids copying the lists; they are declared before this array and outlive it.
    const std::vector<Rgb>& expected;
  } palettes[] = {{ColorPaletteA, paletteA}, {ColorPaletteB, paletteB}};
  for (const auto& palette : palettes) {
    const int32_t size = static_cast<int32_t>(palette.expected.size());
    // Runs two indices past either end: for the 16 entries of the first palette from -2 to 17.
    for (int32_t index = -2; index <= size + 1; ++index) {
      const uint32_t packed = palette.entry(index);
      EXPECT_EQ(packed >> 24, 0u) << index;
      COLOR_t color;
      ColorFromPacked(&color, packed);
      const bool inside = index >= 0 && index < size;
      const std::string what = "entry " + std::to_string(index) + " of " + std::to_string(size);
      // The conditional reads the list only for an index inside it; outside, white is expected,
      // with the top byte still zero.
      ExpectRgb(color, inside ? palette.expected[index] : Rgb{255, 255, 255}, what.c_str());
    }
  }
}

}  // namespace
