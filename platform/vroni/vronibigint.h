// The exact arithmetic of Boost.Polygon's Voronoi predicates, made faster to
// the bit: the product and difference of its exact integers
// (extended_int<64>, the big integer of its int32 predicates) and the frexp
// of its extended-exponent numbers. Near-degenerate circle events (the short,
// nearly collinear chords of offset loops) are decided in exact arithmetic:
// for polygon input nearly every point-segment-segment event falls back to
// it (taoscan_bench, TerrainSlopeAreas/256: 2.3 million products, mostly of
// 1 to 6 chunks). Boost's product walks the 32-bit chunks column by column,
// testing in its inner loop which products a column holds; this one works
// in 64-bit limbs row by row. Boost's difference decides each borrow by
// comparing chunks; this one takes it from the sign of a 64-bit difference.
//
// The results are Boost's to the bit: the same chunks and the same count,
// also for operands whose top chunks are zero (a difference may leave them
// so), since the count decides the rounding of the conversion to floating
// point.
//
// Include this header before any Boost.Polygon Voronoi header, in every file
// that builds a diagram: the specialisations must be seen before they are
// first used.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <boost/polygon/detail/voronoi_ctypes.hpp>

// frexp of a normal number by its bits (glibc's is a call); zeros,
// subnormals, infinities and NaNs go to std::frexp.
inline double VroniFrexp(double value, int* exponent) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  if (biased == 0 || biased == 0x7FF) return std::frexp(value, exponent);
  *exponent = biased - 1022;
  bits = (bits & ~(std::uint64_t{0x7FF} << 52)) | (std::uint64_t{1022} << 52);
  std::memcpy(&value, &bits, sizeof bits);
  return value;
}

namespace boost::polygon::detail {

template <>
inline void extended_int<64>::mul(const extended_int<64>& e1, const extended_int<64>& e2) {
  if (e1.count() == 0 || e2.count() == 0) {
    count_ = 0;
    return;
  }
  const std::size_t sz1 = e1.size(), sz2 = e2.size();
  if (sz1 + sz2 > 64 || this == &e1 || this == &e2) {
    mul(e1.chunks(), sz1, e2.chunks(), sz2);  // Boost's own: it truncates there
  } else {
    // Pairs of chunks as 64-bit limbs, multiplied into 128 bits: a quarter
    // of the steps of a chunk-by-chunk product.
    const uint32* c1 = e1.chunks();
    const uint32* c2 = e2.chunks();
    const std::size_t n1 = (sz1 + 1) / 2, n2 = (sz2 + 1) / 2;
    std::uint64_t a[32], b[32], r[33];
    for (std::size_t i = 0; i < n1; ++i) {
      a[i] = c1[2 * i] | (2 * i + 1 < sz1 ? static_cast<std::uint64_t>(c1[2 * i + 1]) << 32 : 0);
    }
    for (std::size_t j = 0; j < n2; ++j) {
      b[j] = c2[2 * j] | (2 * j + 1 < sz2 ? static_cast<std::uint64_t>(c2[2 * j + 1]) << 32 : 0);
    }
    // The first row is written, not added: zeroing the few limbs first
    // becomes a string store whose start-up costs more than the product.
    std::uint64_t carry = 0;
    for (std::size_t j = 0; j < n2; ++j) {
      const unsigned __int128 t = static_cast<unsigned __int128>(a[0]) * b[j] + carry;
      r[j] = static_cast<std::uint64_t>(t);
      carry = static_cast<std::uint64_t>(t >> 64);
    }
    r[n2] = carry;
    for (std::size_t i = 1; i < n1; ++i) {
      carry = 0;
      for (std::size_t j = 0; j < n2; ++j) {
        // At most (2^64 - 1)^2 + 2 (2^64 - 1) = 2^128 - 1.
        const unsigned __int128 t = static_cast<unsigned __int128>(a[i]) * b[j] + r[i + j] + carry;
        r[i + j] = static_cast<std::uint64_t>(t);
        carry = static_cast<std::uint64_t>(t >> 64);
      }
      r[i + n2] = carry;
    }
    // The product fits its sz1 + sz2 chunks; Boost counts sz1 + sz2 - 1 of
    // them and one more when the carry out of the top one is not zero.
    const std::size_t length = sz1 + sz2;
    for (std::size_t k = 0; k < length; ++k) chunks_[k] = static_cast<uint32>(r[k / 2] >> (32 * (k % 2)));
    count_ = static_cast<int32>(length - 1 + (chunks_[length - 1] != 0 ? 1 : 0));
  }
  if ((e1.count() > 0) != (e2.count() > 0)) count_ = -count_;
}

// The difference of magnitudes (Boost's steps: the larger first, the sign
// in the count), each chunk's borrow taken from the sign of a 64-bit
// difference instead of Boost's comparisons of the chunks.
template <>
inline void extended_int<64>::dif(const uint32* c1, std::size_t sz1, const uint32* c2, std::size_t sz2, bool rec) {
  if (sz1 < sz2) {
    dif(c2, sz2, c1, sz1, true);
    count_ = -count_;
    return;
  }
  if (sz1 == sz2 && !rec) {
    do {
      --sz1;
      if (c1[sz1] < c2[sz1]) {
        ++sz1;
        dif(c2, sz1, c1, sz1, true);
        count_ = -count_;
        return;
      }
      if (c1[sz1] > c2[sz1]) {
        ++sz1;
        break;
      }
    } while (sz1);
    if (!sz1) {
      count_ = 0;
      return;
    }
    sz2 = sz1;
  }
  count_ = static_cast<int32>(sz1 - 1);
  std::uint64_t borrow = 0;
  for (std::size_t i = 0; i < sz2; ++i) {
    const std::uint64_t t = static_cast<std::uint64_t>(c1[i]) - c2[i] - borrow;
    chunks_[i] = static_cast<uint32>(t);
    borrow = t >> 63;
  }
  for (std::size_t i = sz2; i < sz1; ++i) {
    const std::uint64_t t = static_cast<std::uint64_t>(c1[i]) - borrow;
    chunks_[i] = static_cast<uint32>(t);
    borrow = t >> 63;
  }
  if (chunks_[count_]) ++count_;
}

template <>
inline extended_exponent_fpt<double>::extended_exponent_fpt(double val) {
  val_ = VroniFrexp(val, &exp_);
}

template <>
inline extended_exponent_fpt<double>::extended_exponent_fpt(double val, int exp) {
  val_ = VroniFrexp(val, &exp_);
  exp_ += exp;
}

}  // namespace boost::polygon::detail
