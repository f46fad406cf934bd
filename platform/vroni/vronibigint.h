// The exact arithmetic of Boost.Polygon's Voronoi predicates, made faster to
// the bit: the product and difference of its exact integers
// (extended_int<64>, the big integer of its int32 predicates) and the
// scaling and sums of its extended-exponent numbers. Near-degenerate circle
// events (the short, nearly collinear chords of offset loops) are decided
// in exact arithmetic:
// for polygon input nearly every point-segment-segment event falls back to
// it (taoscan_bench, TerrainSlopeAreas/256: 2.3 million products, mostly of
// 1 to 6 chunks). Boost's product walks the 32-bit chunks column by column,
// testing in its inner loop which products a column holds; this one works
// in 64-bit limbs row by row. Boost's difference decides each borrow by
// comparing chunks; this one takes it from the sign of a 64-bit difference.
// The scaling by powers of two (ldexp, frexp) of the extended-exponent
// numbers is done on their bits instead of calls into the C library.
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

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <boost/polygon/detail/voronoi_ctypes.hpp>

// frexp of a normal number by its bits (glibc's is a call); zeros,
// subnormals, infinities and NaNs go to std::frexp.
[[gnu::always_inline]] inline double VroniFrexp(double value, int* exponent) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  if ((bits << 1) == 0) {  // zeros of either sign: the value and exponent 0, as frexp gives them
    *exponent = 0;
    return value;
  }
  if (biased == 0 || biased == 0x7FF) return std::frexp(value, exponent);
  *exponent = biased - 1022;
  bits = (bits & ~(std::uint64_t{0x7FF} << 52)) | (std::uint64_t{1022} << 52);
  std::memcpy(&value, &bits, sizeof bits);
  return value;
}

// ldexp of a normal number whose result is normal, by its bits (glibc's is
// a call into scalbn); zeros keep their sign; everything else, subnormal
// and overflowing results included, goes to std::ldexp.
[[gnu::always_inline]] inline double VroniLdexp(double value, int exponent) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  if ((bits << 1) == 0) return value;
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  // Exponents beyond the range of doubles can only give zero or infinity;
  // the bound also keeps the sum below from overflowing.
  if (biased == 0 || biased == 0x7FF || exponent <= -0x7FF || exponent >= 0x7FF) return std::ldexp(value, exponent);
  const int result = biased + exponent;
  if (result <= 0 || result >= 0x7FF) return std::ldexp(value, exponent);
  bits = (bits & ~(std::uint64_t{0x7FF} << 52)) | (static_cast<std::uint64_t>(result) << 52);
  std::memcpy(&value, &bits, sizeof bits);
  return value;
}

// The limbs below are two chunks read or written as one 64-bit number.
static_assert(std::endian::native == std::endian::little);

// Limb i (64 bits) of a big integer's 32-bit chunks: chunks 2i and 2i + 1,
// the latter only below size (the memory past the top chunk holds anything).
inline std::uint64_t VroniLimb(const std::uint32_t* chunks, std::size_t i, std::size_t size) {
  if (2 * i + 1 >= size) return chunks[2 * i];
  std::uint64_t limb = 0;
  std::memcpy(&limb, chunks + 2 * i, sizeof limb);
  return limb;
}

// Limb k of the chunks written whole: two chunks, in the order the chunks
// take on this (little-endian) machine.
inline std::uint64_t VroniLimbWhole(const std::uint32_t* chunks, std::size_t k) {
  std::uint64_t limb = 0;
  std::memcpy(&limb, chunks + 2 * k, sizeof limb);
  return limb;
}

inline void VroniSetLimb(std::uint32_t* chunks, std::size_t k, std::uint64_t limb) {
  std::memcpy(chunks + 2 * k, &limb, sizeof limb);
}

// Boost's chunk count of a product of length chunks: length - 1, and one
// more when the top chunk is not zero.
inline std::int32_t VroniProductCount(const std::uint32_t* out, std::size_t length) {
  return static_cast<std::int32_t>(length - 1 + (out[length - 1] != 0 ? 1 : 0));
}

// The product of a magnitude of size chunks and one limb, written to out in
// limbs: (size + 1) / 2 + 1 of them, the chunks past size + small zero.
// Returns the count of a product of size + small chunks.
inline std::int32_t VroniProductByLimb(const std::uint32_t* chunks, std::size_t size, std::uint64_t limb,
                                       std::size_t small, std::uint32_t* out) {
  const std::size_t limbs = (size + 1) / 2;
  std::uint64_t carry = 0;
  for (std::size_t i = 0; i < limbs; ++i) {
    const unsigned __int128 t = static_cast<unsigned __int128>(VroniLimb(chunks, i, size)) * limb + carry;
    VroniSetLimb(out, i, static_cast<std::uint64_t>(t));
    carry = static_cast<std::uint64_t>(t >> 64);
  }
  VroniSetLimb(out, limbs, carry);
  return VroniProductCount(out, size + small);
}

// The product of the magnitudes c1 (sz1 chunks) and c2 (sz2), accumulated
// in out row by row, one row per limb of c2: (sz1 + 1) / 2 + (sz2 + 1) / 2
// limbs, the chunks past sz1 + sz2 zero. Returns the count.
inline std::int32_t VroniProductRows(const std::uint32_t* c1, std::size_t sz1, const std::uint32_t* c2,
                                     std::size_t sz2, std::uint32_t* out) {
  const std::size_t n1 = (sz1 + 1) / 2, n2 = (sz2 + 1) / 2;
  // The first row is written, not added: zeroing the limbs first became a
  // string store whose start-up cost more than a small product.
  (void)VroniProductByLimb(c1, sz1, VroniLimb(c2, 0, sz2), sz2, out);
  for (std::size_t j = 1; j < n2; ++j) {
    const std::uint64_t limb = VroniLimb(c2, j, sz2);
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < n1; ++i) {
      // At most (2^64 - 1)^2 + 2 (2^64 - 1) = 2^128 - 1.
      const unsigned __int128 t =
          static_cast<unsigned __int128>(VroniLimb(c1, i, sz1)) * limb + VroniLimbWhole(out, i + j) + carry;
      VroniSetLimb(out, i + j, static_cast<std::uint64_t>(t));
      carry = static_cast<std::uint64_t>(t >> 64);
    }
    VroniSetLimb(out, n1 + j, carry);
  }
  return VroniProductCount(out, sz1 + sz2);
}

// VroniProductRows of two limbs by two, unrolled: the same sums in the same
// order.
inline std::int32_t VroniProductTwoByTwo(const std::uint32_t* c1, std::size_t sz1, const std::uint32_t* c2,
                                         std::size_t sz2, std::uint32_t* out) {
  const std::uint64_t a0 = VroniLimb(c1, 0, sz1), a1 = VroniLimb(c1, 1, sz1);
  const std::uint64_t b0 = VroniLimb(c2, 0, sz2), b1 = VroniLimb(c2, 1, sz2);
  unsigned __int128 t = static_cast<unsigned __int128>(a0) * b0;
  const std::uint64_t r0 = static_cast<std::uint64_t>(t);
  t = static_cast<unsigned __int128>(a1) * b0 + static_cast<std::uint64_t>(t >> 64);
  std::uint64_t r1 = static_cast<std::uint64_t>(t);
  const std::uint64_t r2 = static_cast<std::uint64_t>(t >> 64);
  t = static_cast<unsigned __int128>(a0) * b1 + r1;
  r1 = static_cast<std::uint64_t>(t);
  t = static_cast<unsigned __int128>(a1) * b1 + r2 + static_cast<std::uint64_t>(t >> 64);
  VroniSetLimb(out, 0, r0);
  VroniSetLimb(out, 1, r1);
  VroniSetLimb(out, 2, static_cast<std::uint64_t>(t));
  VroniSetLimb(out, 3, static_cast<std::uint64_t>(t >> 64));
  return VroniProductCount(out, sz1 + sz2);
}

namespace boost::polygon::detail {

// Products of up to 62 chunks in all are made in 64-bit limbs written
// straight into the result's chunks (at most 32 limbs: they fit its 64
// chunks); one limb by one is a single 128-bit product, one limb by more a
// single row, two by two four products unrolled. Larger ones, and a result
// that is also a factor, take Boost's own product (it truncates past 64
// chunks).
template <>
inline void extended_int<64>::mul(const extended_int<64>& e1, const extended_int<64>& e2) {
  if (e1.count() == 0 || e2.count() == 0) {
    count_ = 0;
    return;
  }
  const std::size_t sz1 = e1.size(), sz2 = e2.size();
  const uint32* c1 = e1.chunks();
  const uint32* c2 = e2.chunks();
  if (this == &e1 || this == &e2 || sz1 + sz2 > 62) {
    mul(c1, sz1, c2, sz2);
  } else if (sz1 <= 2 && sz2 <= 2) {
    const unsigned __int128 t = static_cast<unsigned __int128>(VroniLimb(c1, 0, sz1)) * VroniLimb(c2, 0, sz2);
    VroniSetLimb(chunks_, 0, static_cast<std::uint64_t>(t));
    VroniSetLimb(chunks_, 1, static_cast<std::uint64_t>(t >> 64));
    count_ = VroniProductCount(chunks_, sz1 + sz2);
  } else if (sz2 <= 2) {
    count_ = VroniProductByLimb(c1, sz1, VroniLimb(c2, 0, sz2), sz2, chunks_);
  } else if (sz1 <= 2) {
    count_ = VroniProductByLimb(c2, sz2, VroniLimb(c1, 0, sz1), sz1, chunks_);
  } else if (sz1 <= 4 && sz2 <= 4) {
    count_ = VroniProductTwoByTwo(c1, sz1, c2, sz2, chunks_);
  } else if (sz1 < sz2) {
    count_ = VroniProductRows(c2, sz2, c1, sz1, chunks_);  // the fewer rows
  } else {
    count_ = VroniProductRows(c1, sz1, c2, sz2, chunks_);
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

// Forced inline: every sum, product and square root of these numbers
// makes one, and as calls they cost more than the bits saved.
template <>
[[gnu::always_inline]] inline extended_exponent_fpt<double>::extended_exponent_fpt(double val) {
  val_ = VroniFrexp(val, &exp_);
}

template <>
[[gnu::always_inline]] inline extended_exponent_fpt<double>::extended_exponent_fpt(double val, int exp) {
  val_ = VroniFrexp(val, &exp_);
  exp_ += exp;
}

// Boost's sum and difference of extended-exponent numbers, the larger
// operand scaled by VroniLdexp: the mantissas lie in [0.5, 1) and the
// scale is at most 54, so the scaling is exact and never leaves the normal
// range.
template <>
inline extended_exponent_fpt<double> extended_exponent_fpt<double>::operator+(
    const extended_exponent_fpt<double>& that) const {
  if (val_ == 0.0 || that.exp_ > exp_ + extened_exponent_fpt_traits<double>::MAX_SIGNIFICANT_EXP_DIF) return that;
  if (that.val_ == 0.0 || exp_ > that.exp_ + extened_exponent_fpt_traits<double>::MAX_SIGNIFICANT_EXP_DIF) return *this;
  if (exp_ >= that.exp_) return extended_exponent_fpt<double>(VroniLdexp(val_, exp_ - that.exp_) + that.val_, that.exp_);
  return extended_exponent_fpt<double>(VroniLdexp(that.val_, that.exp_ - exp_) + val_, exp_);
}

template <>
inline extended_exponent_fpt<double> extended_exponent_fpt<double>::operator-(
    const extended_exponent_fpt<double>& that) const {
  if (val_ == 0.0 || that.exp_ > exp_ + extened_exponent_fpt_traits<double>::MAX_SIGNIFICANT_EXP_DIF) {
    return extended_exponent_fpt<double>(-that.val_, that.exp_);
  }
  if (that.val_ == 0.0 || exp_ > that.exp_ + extened_exponent_fpt_traits<double>::MAX_SIGNIFICANT_EXP_DIF) return *this;
  if (exp_ >= that.exp_) return extended_exponent_fpt<double>(VroniLdexp(val_, exp_ - that.exp_) - that.val_, that.exp_);
  return extended_exponent_fpt<double>(VroniLdexp(-that.val_, that.exp_ - exp_) + val_, exp_);
}

template <>
inline fpt64 extended_int<64>::d() const {
  const std::pair<fpt64, int> scaled = p();
  return VroniLdexp(scaled.first, scaled.second);
}

}  // namespace boost::polygon::detail
