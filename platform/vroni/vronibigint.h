// The product of Boost.Polygon's exact integers (extended_int<64>, the big
// integer of its int32 predicates), in 64-bit limbs row by row. Boost's own
// product walks the 32-bit chunks column by column, testing in its inner loop
// which products a column holds; near-degenerate circle events (the short, nearly collinear
// chords of offset loops) are decided in exact arithmetic and go through it
// millions of times (taoscan_bench, TerrainSlopeAreas/256: 2.3 million
// products, mostly of 1 to 6 chunks).
//
// The result is Boost's to the bit: the same chunks and the same count, also
// for operands whose top chunks are zero (a difference may leave them so),
// since the count decides the rounding of the conversion to floating point.
//
// Include this header before any Boost.Polygon Voronoi header, in every file
// that builds a diagram: the specialisation must be seen before the product
// is first used.
#pragma once

#include <cstddef>
#include <cstdint>

#include <boost/polygon/detail/voronoi_ctypes.hpp>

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

}  // namespace boost::polygon::detail
