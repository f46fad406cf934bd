/*
 * Converts colours between byte triples, packed integers and doubles, and looks them up in three
 * constant tables. Packed values and palette indexes pass through ColorSet, which keeps the low
 * byte of each component. The two ways in from doubles differ: ColorFromDoubles wraps values
 * outside the unit range, while ColorRGBAFromDoubles clamps them. Lookups outside a table fall
 * back to white, apart from the red that ColorFromIndexRGB gives for -1.
 */
#include "color.h"

#include <cmath>
#include <limits>

namespace {

constexpr COLOR_t kWhite = {255, 255, 255};
constexpr COLOR_t kRed = {255, 0, 0};

// Indexes 0 to 6 of the small palette.
constexpr COLOR_t kIndexColors[] = {
    {255, 0, 0},    // 0 red
    {0, 0, 255},    // 1 blue
    {0, 255, 0},    // 2 green
    {0, 255, 255},  // 3 cyan
    {255, 0, 0},    // 4 red
    {255, 0, 255},  // 5 magenta
    {255, 255, 0},  // 6 yellow
};
constexpr int32_t kIndexColorCount = sizeof(kIndexColors) / sizeof(kIndexColors[0]);

// Both packed palettes keep red in the low byte, so 0x0000FF is red and 0xFF0000 is blue.
constexpr uint32_t kPaletteWhite = 0xFFFFFF;

// Index 14 has no entry of its own: it is the default white.
constexpr uint32_t kPaletteA[] = {
    0x00FFFF, 0x000000, 0x0000FF, 0xFF00FF, 0x808080, 0x008000, 0x00FF00,      0x800000,
    0x000080, 0x808000, 0x800080, 0xFF0000, 0xC0C0C0, 0x008080, kPaletteWhite, 0xFFFF00,
};

// Entries 38 and 46 share one value.
constexpr uint32_t kPaletteB[] = {
    0x8080FF, 0x80FFFF, 0x80FF80, 0x80FF00, 0xFFFF80, 0xFF8000,  // 0-5
    0xC080FF, 0xFF80FF, 0x0000FF, 0x00FFFF, 0x00FF80, 0x40FF00,  // 6-11
    0xFFFF00, 0xC08000, 0xC08080, 0xFF00FF, 0x404080, 0x4080FF,  // 12-17
    0x00FF00, 0x808000, 0x804000, 0xFF8080, 0x400080, 0x8000FF,  // 18-23
    0x000080, 0x0080FF, 0x008000, 0x408000, 0xFF0000, 0xA00000,  // 24-29
    0x800080, 0xFF0080, 0x000040, 0x004080, 0x004000, 0x404000,  // 30-35
    0x800000, 0x400000, 0x400040, 0x800040, 0x000000, 0x008080,  // 36-41
    0x408080, 0x808080, 0x808040, 0xC0C0C0, 0x400040,            // 42-46
};
// The position in the table is the colour's index, so a dropped or added entry would shift the
// ones after it; the length checks stop such a build.
static_assert(sizeof(kPaletteA) / sizeof(kPaletteA[0]) == 16);
static_assert(sizeof(kPaletteB) / sizeof(kPaletteB[0]) == 47);

template <size_t N>
uint32_t PaletteEntry(const uint32_t (&palette)[N], int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= N) return kPaletteWhite;
  return palette[index];
}

// The low byte of trunc(value * 255). Out of the int32 range the x86
// conversion gives 0x80000000, whose low byte is 0; it is written out here
// because the plain cast is undefined there.
uint8_t ByteOfScaled(double value) {
  // 0.5 gives 127.5 and stores 127. Values outside the unit range wrap: 1.5 gives 382, whose low
  // byte is 126, and -0.01 gives -2, stored as 254.
  const double scaled = std::trunc(value * 255.0);
  // Written as a negated range test so that NaN, which fails both comparisons, also ends here.
  if (!(scaled >= std::numeric_limits<int32_t>::min() && scaled <= std::numeric_limits<int32_t>::max())) {
    return 0;
  }
  return static_cast<uint8_t>(static_cast<int32_t>(scaled) & 0xFF);
}

double ClampUnit(double value) {
  if (!(value < 1.0)) return 1.0;  // NaN included
  if (!(value > 0.0)) return 0.0;
  return value;
}

}  // namespace

void ColorSet(int32_t r, int32_t g, int32_t b, COLOR_t* color) {
  color->r = static_cast<uint8_t>(r & 0xFF);
  color->g = static_cast<uint8_t>(g & 0xFF);
  color->b = static_cast<uint8_t>(b & 0xFF);
}

COLOR_t* ColorFromIndex(COLOR_t* color, int32_t index) {
  if (index == -1) {
    *color = kWhite;
  } else {
    // Index -1 must be caught before this call, which would turn it into red.
    ColorFromIndexRGB(index, color);
  }
  return color;
}

void ColorFromIndexRGB(int32_t index, COLOR_t* color) {
  COLOR_t chosen = kWhite;
  if (index == -1) {
    chosen = kRed;
  } else if (index >= 0 && index < kIndexColorCount) {
    chosen = kIndexColors[index];
  }
  ColorSet(chosen.r, chosen.g, chosen.b, color);
}

int32_t ColorEqual(const COLOR_t* a, const COLOR_t* b) { return a->r == b->r && a->g == b->g && a->b == b->b ? 1 : 0; }

uint32_t ColorToPacked(const COLOR_t* color) {
  // For example (255, 128, 0) packs to 255 + 128 * 256 = 33023, or 0x0080FF.
  return static_cast<uint32_t>(color->r) | static_cast<uint32_t>(color->g) << 8 | static_cast<uint32_t>(color->b) << 16;
}

void ColorFromPacked(COLOR_t* color, uint32_t packed) {
  ColorSet(static_cast<int32_t>(packed & 0xFF), static_cast<int32_t>(packed >> 8 & 0xFF),
           static_cast<int32_t>(packed >> 16 & 0xFF), color);
}

void ColorToDoubles(const COLOR_t* color, COLORRGBA_t* out) {
  *out = {color->r / 255.0, color->g / 255.0, color->b / 255.0, 1.0};
}

void ColorFromDoubles(const POINT3_t* p, COLOR_t* color) {
  color->r = ByteOfScaled(p->x);
  color->g = ByteOfScaled(p->y);
  color->b = ByteOfScaled(p->z);
}

void ColorRGBAFromDoubles(double r, double g, double b, double a, COLORRGBA_t* out) {
  *out = {ClampUnit(r), ClampUnit(g), ClampUnit(b), ClampUnit(a)};
}

int32_t ColorRGBAEqual(const COLORRGBA_t* a, const COLORRGBA_t* b) {
  // A NaN component makes its comparison false, so such a colour is not even equal to itself.
  return std::fabs(a->r - b->r) < MATH_ZERO && std::fabs(a->g - b->g) < MATH_ZERO &&
                 std::fabs(a->b - b->b) < MATH_ZERO && std::fabs(a->a - b->a) < MATH_ZERO
             ? 1
             : 0;
}

uint32_t ColorPaletteA(int32_t index) { return PaletteEntry(kPaletteA, index); }

uint32_t ColorPaletteB(int32_t index) { return PaletteEntry(kPaletteB, index); }
