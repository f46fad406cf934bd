#include "fixedtext.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr uint64_t kPowersOfTen[] = {1ULL,
                                     10ULL,
                                     100ULL,
                                     1000ULL,
                                     10000ULL,
                                     100000ULL,
                                     1000000ULL,
                                     10000000ULL,
                                     100000000ULL,
                                     1000000000ULL,
                                     10000000000ULL,
                                     100000000000ULL,
                                     1000000000000ULL,
                                     10000000000000ULL,
                                     100000000000000ULL,
                                     1000000000000000ULL,
                                     10000000000000000ULL,
                                     100000000000000000ULL};

// The fraction (0 <= fraction < 1) times 10^decimals, truncated, and how the
// rest compares with half a unit (-1, 0, 1): the fraction is mantissa *
// 2^-shift exactly, and the product is exact in 128 bits.
uint64_t ScaledFraction(double fraction, uint64_t scale, int* restAgainstHalf) {
  *restAgainstHalf = -1;
  if (fraction == 0) return 0;
  uint64_t bits;
  std::memcpy(&bits, &fraction, sizeof bits);
  const int biasedExponent = static_cast<int>((bits >> 52) & 0x7ff);
  uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
  if (biasedExponent != 0) mantissa |= uint64_t{1} << 52;
  const int shift = 1075 - (biasedExponent != 0 ? biasedExponent : 1);  // at least 53
  // Below 2^-67 the product stays under half a unit for every scale here.
  if (shift >= 120) return 0;
  const unsigned __int128 scaled = static_cast<unsigned __int128>(mantissa) * scale;
  const unsigned __int128 one = 1;
  const unsigned __int128 rest = scaled & ((one << shift) - 1);
  const unsigned __int128 half = one << (shift - 1);
  *restAgainstHalf = rest < half ? -1 : (rest == half ? 0 : 1);
  return static_cast<uint64_t>(scaled >> shift);
}

// The fraction times 10^decimals rounded to nearest when one multiplication
// decides it: the product is off the exact one by at most half a unit in its
// last place, so a part after the point clearly away from one half rounds as
// the exact product does. False near a tie, and for products too large to
// tell (the exact way decides those).
bool RoundedQuickly(double fraction, uint64_t scale, uint64_t* units) {
  constexpr double kExactBelow = 4503599627370496.0;  // 2^52
  const double scaled = fraction * static_cast<double>(scale);
  if (!(scaled < kExactBelow)) return false;
  const uint64_t whole = static_cast<uint64_t>(scaled);     // scaled is not negative
  const double part = scaled - static_cast<double>(whole);  // exact
  const double error = scaled * 0x1p-52 + 0x1p-1000;
  if (part < 0.5 - error) {
    *units = whole;
  } else if (part > 0.5 + error) {
    *units = whole + 1;
  } else {
    return false;
  }
  return true;
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

void WritePair(uint32_t value, char* out) {  // value < 100
  std::memcpy(out, kDigitPairs + 2 * value, 2);
}

// The count (at most 4) last decimal digits of value < 10^4.
void WriteShort(uint32_t value, int count, char* out) {
  switch (count) {
    case 4:
      WritePair(value / 100, out);
      WritePair(value % 100, out + 2);
      break;
    case 3:
      out[0] = static_cast<char>('0' + value / 100);
      WritePair(value % 100, out + 1);
      break;
    case 2: WritePair(value, out); break;
    case 1: out[0] = static_cast<char>('0' + value); break;
    default: break;
  }
}

// The count last decimal digits of value into out, leading zeros included:
// up to eight in halves whose digits do not wait for each other.
void WriteDigits(uint64_t value, int count, char* out) {
  if (count <= 8) {
    const auto small = static_cast<uint32_t>(value);  // below 10^count
    if (count <= 4) {
      WriteShort(small, count, out);
    } else {
      WriteShort(small / 10000, count - 4, out);
      WriteShort(small % 10000, 4, out + count - 4);
    }
    return;
  }
  char* at = out + count;
  for (; count >= 2; count -= 2) {
    at -= 2;
    WritePair(static_cast<uint32_t>(value % 100), at);
    value /= 100;
  }
  if (count == 1) at[-1] = static_cast<char>('0' + value % 10);
}

}  // namespace

bool FixedTextParts(double value, int decimals, FIXEDPARTS_t* parts) {
  decimals = std::clamp(decimals, 0, FIXED_TEXT_MAX_DECIMALS);
  constexpr double kLimit = 4503599627370496.0;  // 2^52: the whole part is exact
  const double magnitude = std::fabs(value);
  if (!(magnitude < kLimit)) return false;
  uint64_t whole = static_cast<uint64_t>(magnitude);
  const uint64_t scale = kPowersOfTen[decimals];
  const double fraction = magnitude - static_cast<double>(whole);  // exact
  uint64_t units = 0;
  if (!RoundedQuickly(fraction, scale, &units)) {
    int restAgainstHalf = 0;
    units = ScaledFraction(fraction, scale, &restAgainstHalf);
    // A tie goes to the even last digit written.
    const uint64_t lastDigit = decimals > 0 ? units : whole;
    if (restAgainstHalf > 0 || (restAgainstHalf == 0 && (lastDigit & 1) != 0)) ++units;
  }
  if (units == scale) {
    units = 0;
    ++whole;
  }
  *parts = {std::signbit(value), whole, units};
  return true;
}

void FixedTextWriteUnits(uint64_t units, int decimals, char* out) {
  WriteDigits(units, std::clamp(decimals, 0, FIXED_TEXT_MAX_DECIMALS), out);
}

char* FixedTextWrite(double value, int decimals, char* out) {
  decimals = std::clamp(decimals, 0, FIXED_TEXT_MAX_DECIMALS);
  FIXEDPARTS_t parts;
  if (!FixedTextParts(value, decimals, &parts)) {
    return std::to_chars(out, out + FIXED_TEXT_SIZE, value, std::chars_format::fixed, decimals).ptr;
  }
  char* cursor = out;
  if (parts.negative) *cursor++ = '-';
  cursor = std::to_chars(cursor, cursor + 24, parts.whole).ptr;
  if (decimals == 0) return cursor;
  *cursor++ = '.';
  WriteDigits(parts.units, decimals, cursor);
  return cursor + decimals;
}
