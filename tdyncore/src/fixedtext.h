// Fixed-point number texts exactly as the C library's "%.Nf" writes them in
// the C locale, without its locale and format machinery: listings and NC
// words are written by the hundred thousand.
#pragma once

#include <cstddef>
#include <cstdint>

// Room for the longest text (a value near 1e308 with the most decimals).
constexpr size_t FIXED_TEXT_SIZE = 400;
constexpr int FIXED_TEXT_MAX_DECIMALS = 17;

// "%.*f" of value with decimals (clamped to 0..17) into out, which holds
// FIXED_TEXT_SIZE characters; returns the end of the text (not terminated).
// Rounded as the C library rounds: to nearest, ties to even, on the exact
// binary value; '-' for every negative value, also one that rounds to zero.
char* FixedTextWrite(double value, int decimals, char* out);

// The parts of that text for a finite value below 2^52 in magnitude, the
// rounding done: the sign, the whole part and the decimals as one number
// (below 10^decimals). False for other values.
struct FIXEDPARTS_t {
  bool negative;
  uint64_t whole;
  uint64_t units;
};
bool FixedTextParts(double value, int decimals, FIXEDPARTS_t* parts);
// The decimals of the parts as digits, leading zeros included, into out.
void FixedTextWriteUnits(uint64_t units, int decimals, char* out);
