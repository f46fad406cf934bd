// The product of Boost.Polygon's exact integers (extended_int<64>, the big
// integer of its int32 predicates), row by row. Boost's own product walks the
// 32-bit chunks column by column, testing in its inner loop which products a
// column holds; near-degenerate circle events (the short, nearly collinear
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
    const uint32* c1 = e1.chunks();
    const uint32* c2 = e2.chunks();
    for (std::size_t k = 0; k < sz2; ++k) chunks_[k] = 0;
    for (std::size_t i = 0; i < sz1; ++i) {
      const std::uint64_t factor = c1[i];
      std::uint64_t carry = 0;
      for (std::size_t j = 0; j < sz2; ++j) {
        carry += factor * c2[j] + chunks_[i + j];  // at most 2^64 - 1
        chunks_[i + j] = static_cast<uint32>(carry);
        carry >>= 32;
      }
      chunks_[i + sz2] = static_cast<uint32>(carry);
    }
    // Boost counts sz1 + sz2 - 1 chunks and one more when the carry out of
    // the top one is not zero.
    const std::size_t length = sz1 + sz2;
    count_ = static_cast<int32>(length - 1 + (chunks_[length - 1] != 0 ? 1 : 0));
  }
  if ((e1.count() > 0) != (e2.count() > 0)) count_ = -count_;
}

}  // namespace boost::polygon::detail
