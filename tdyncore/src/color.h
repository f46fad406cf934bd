// Colour records, their conversions and the fixed colour palettes.
//
// A COLOR_t is packed as r + g * 256 + b * 65536 (red in the low byte, the
// layout of a Windows colour value); the top byte of a packed value is not
// part of the colour.
#pragma once

#include <cstdint>

#include "mathutil.h"

struct COLOR_t {
  uint8_t r;
  uint8_t g;
  uint8_t b;
};

// Components meant to lie in [0, 1].
struct COLORRGBA_t {
  double r;
  double g;
  double b;
  double a;
};

// Stores the low byte of each argument.
void ColorSet(int32_t r, int32_t g, int32_t b, COLOR_t* color);
// The small colour palette: 0 and 4 red, 1 blue, 2 green, 3 cyan, 5 magenta,
// 6 yellow, every other index white (-1 included). Returns color.
COLOR_t* ColorFromIndex(COLOR_t* color, int32_t index);
// The same palette, except that -1 gives red (as DisplaySetColorIndex does).
void ColorFromIndexRGB(int32_t index, COLOR_t* color);
// 1 when r, g and b are equal, else 0.
int32_t ColorEqual(const COLOR_t* a, const COLOR_t* b);

uint32_t ColorToPacked(const COLOR_t* color);
void ColorFromPacked(COLOR_t* color, uint32_t packed);
// out = (r / 255, g / 255, b / 255, 1).
void ColorToDoubles(const COLOR_t* color, COLORRGBA_t* out);
// Each coordinate times 255, truncated toward zero; the low byte is stored
// (a product outside the int32 range, or NaN, stores 0).
void ColorFromDoubles(const POINT3_t* p, COLOR_t* color);
// Stores the four values clamped to [0, 1]; NaN becomes 1.
void ColorRGBAFromDoubles(double r, double g, double b, double a, COLORRGBA_t* out);
// 1 when the four components differ by less than 1e-14 each, else 0.
int32_t ColorRGBAEqual(const COLORRGBA_t* a, const COLORRGBA_t* b);

// Packed colour of entry index of the 16-entry palette A / the 47-entry
// palette B; white (0xFFFFFF) outside them.
uint32_t ColorPaletteA(int32_t index);
uint32_t ColorPaletteB(int32_t index);
