// Fixed-point number texts exactly as the C library's "%.Nf" writes them in
// the C locale, without its locale and format machinery: listings and NC
// words are written by the hundred thousand.
#pragma once

#include <cstddef>

// Room for the longest text (a value near 1e308 with the most decimals).
constexpr size_t FIXED_TEXT_SIZE = 400;
constexpr int FIXED_TEXT_MAX_DECIMALS = 17;

// "%.*f" of value with decimals (clamped to 0..17) into out, which holds
// FIXED_TEXT_SIZE characters; returns the end of the text (not terminated).
// Rounded as the C library rounds: to nearest, ties to even, on the exact
// binary value; '-' for every negative value, also one that rounds to zero.
char* FixedTextWrite(double value, int decimals, char* out);
