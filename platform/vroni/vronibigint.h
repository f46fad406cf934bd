// The exact arithmetic of Boost.Polygon's Voronoi predicates, made faster to
// the bit: the product and difference of its exact integers
// (extended_int<64>, the big integer of its int32 predicates) and the
// scaling and sums of its extended-exponent numbers. Near-degenerate circle
// events (the short, nearly collinear chords of offset loops) are decided
// in exact arithmetic:
// for polygon input nearly every point-segment-segment event fell back to
// it (taoscan_bench, TerrainSlopeAreas/256: 2.3 million products, mostly of
// 1 to 6 chunks) until vronicircle.h took them in floating point; the
// point-point-segment and segment-segment-segment events still do.
// Boost's product walks the 32-bit chunks column by column,
// testing in its inner loop which products a column holds; this one works
// in 64-bit limbs row by row. Boost's difference decides each borrow by
// comparing chunks; this one takes it from the sign of a 64-bit difference.
// The scaling by powers of two (ldexp, frexp) of the extended-exponent
// numbers is done on their bits instead of calls into the C library, and
// the big integer is copied up to its count instead of whole.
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

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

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
[[gnu::always_inline]] inline std::int32_t VroniProductCount(const std::uint32_t* out, std::size_t length) {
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

// VroniProductByLimb of two limbs (three or four chunks), unrolled: the
// same sums in the same order.
inline std::int32_t VroniProductTwoByOne(const std::uint32_t* chunks, std::size_t size, std::uint64_t limb,
                                         std::size_t small, std::uint32_t* out) {
  unsigned __int128 t = static_cast<unsigned __int128>(VroniLimbWhole(chunks, 0)) * limb;
  VroniSetLimb(out, 0, static_cast<std::uint64_t>(t));
  t = static_cast<unsigned __int128>(VroniLimb(chunks, 1, size)) * limb + static_cast<std::uint64_t>(t >> 64);
  VroniSetLimb(out, 1, static_cast<std::uint64_t>(t));
  VroniSetLimb(out, 2, static_cast<std::uint64_t>(t >> 64));
  return VroniProductCount(out, size + small);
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

// Boost's extended_int<64>, member for member, but for its copies: the
// implicit ones move all 64 chunks (260 bytes, a call to memcpy), and the
// exact predicates copy their big integers into arrays of operands a
// hundred thousand times a diagram (path2axis_pattern_bench, pattern 1);
// these copy the count and the chunks below it, all Boost's code reads.
template <>
class extended_int<64> {
 public:
  extended_int() {}

  extended_int(const extended_int& that) { CopyFrom(that); }

  extended_int& operator=(const extended_int& that) {
    if (this != &that) CopyFrom(that);
    return *this;
  }

  extended_int(int32 that) { *this = that; }

  extended_int(int64 that) { *this = that; }

  extended_int(const std::vector<uint32>& chunks, bool plus = true) {
    count_ = static_cast<int32>((std::min)(std::size_t{64}, chunks.size()));
    for (int i = 0; i < count_; ++i) chunks_[i] = chunks[chunks.size() - i - 1];
    if (!plus) count_ = -count_;
  }

  template <std::size_t M>
  extended_int(const extended_int<M>& that) {
    count_ = that.count();
    std::memcpy(chunks_, that.chunks(), that.size() * sizeof(uint32));
  }

  extended_int& operator=(int32 that) {
    if (that > 0) {
      chunks_[0] = that;
      count_ = 1;
    } else if (that < 0) {
      chunks_[0] = -that;
      count_ = -1;
    } else {
      count_ = 0;
    }
    return *this;
  }

  extended_int& operator=(int64 that) {
    if (that > 0) {
      chunks_[0] = static_cast<uint32>(that);
      chunks_[1] = that >> 32;
      count_ = chunks_[1] ? 2 : 1;
    } else if (that < 0) {
      that = -that;
      chunks_[0] = static_cast<uint32>(that);
      chunks_[1] = that >> 32;
      count_ = chunks_[1] ? -2 : -1;
    } else {
      count_ = 0;
    }
    return *this;
  }

  template <std::size_t M>
  extended_int& operator=(const extended_int<M>& that) {
    count_ = that.count();
    std::memcpy(chunks_, that.chunks(), that.size() * sizeof(uint32));
    return *this;
  }

  bool is_pos() const { return count_ > 0; }
  bool is_neg() const { return count_ < 0; }
  bool is_zero() const { return count_ == 0; }

  bool operator==(const extended_int& that) const {
    if (count_ != that.count()) return false;
    for (std::size_t i = 0; i < size(); ++i) {
      if (chunks_[i] != that.chunks()[i]) return false;
    }
    return true;
  }

  bool operator!=(const extended_int& that) const { return !(*this == that); }

  bool operator<(const extended_int& that) const {
    if (count_ != that.count()) return count_ < that.count();
    std::size_t i = size();
    if (!i) return false;
    do {
      --i;
      if (chunks_[i] != that.chunks()[i]) return (chunks_[i] < that.chunks()[i]) ^ (count_ < 0);
    } while (i);
    return false;
  }

  bool operator>(const extended_int& that) const { return that < *this; }
  bool operator<=(const extended_int& that) const { return !(that < *this); }
  bool operator>=(const extended_int& that) const { return !(*this < that); }

  extended_int operator-() const {
    extended_int ret_val = *this;
    ret_val.neg();
    return ret_val;
  }

  void neg() { count_ = -count_; }

  // The sum and difference are forced inline, with their operators: as
  // calls, their entry and exit cost more than the few chunks most of them
  // take (path2axis_pattern_bench, pattern 1).
  [[gnu::always_inline]] extended_int operator+(const extended_int& that) const {
    extended_int ret_val;
    ret_val.add(*this, that);
    return ret_val;
  }

  [[gnu::always_inline]] void add(const extended_int& e1, const extended_int& e2) {
    if (!e1.count()) {
      *this = e2;
      return;
    }
    if (!e2.count()) {
      *this = e1;
      return;
    }
    if ((e1.count() > 0) ^ (e2.count() > 0)) {
      dif(e1.chunks(), e1.size(), e2.chunks(), e2.size());
    } else {
      add(e1.chunks(), e1.size(), e2.chunks(), e2.size());
    }
    if (e1.count() < 0) count_ = -count_;
  }

  [[gnu::always_inline]] extended_int operator-(const extended_int& that) const {
    extended_int ret_val;
    ret_val.dif(*this, that);
    return ret_val;
  }

  [[gnu::always_inline]] void dif(const extended_int& e1, const extended_int& e2) {
    if (!e1.count()) {
      *this = e2;
      count_ = -count_;
      return;
    }
    if (!e2.count()) {
      *this = e1;
      return;
    }
    if ((e1.count() > 0) ^ (e2.count() > 0)) {
      add(e1.chunks(), e1.size(), e2.chunks(), e2.size());
    } else {
      dif(e1.chunks(), e1.size(), e2.chunks(), e2.size());
    }
    if (e1.count() < 0) count_ = -count_;
  }

  [[gnu::always_inline]] extended_int operator*(int32 that) const {
    extended_int temp(that);
    return (*this) * temp;
  }

  [[gnu::always_inline]] extended_int operator*(int64 that) const {
    extended_int temp(that);
    return (*this) * temp;
  }

  [[gnu::always_inline]] extended_int operator*(const extended_int& that) const {
    extended_int ret_val;
    ret_val.mul(*this, that);
    return ret_val;
  }

  void mul(const extended_int& e1, const extended_int& e2);

  // The products mul does not make inline.
  void mulWide(const extended_int& e1, const extended_int& e2);

  const uint32* chunks() const { return chunks_; }
  int32 count() const { return count_; }
  std::size_t size() const { return (std::abs)(count_); }

  std::pair<fpt64, int> p() const {
    std::pair<fpt64, int> ret_val(0, 0);
    const std::size_t sz = size();
    if (!sz) return ret_val;
    if (sz == 1) {
      ret_val.first = static_cast<fpt64>(chunks_[0]);
    } else if (sz == 2) {
      ret_val.first =
          static_cast<fpt64>(chunks_[1]) * static_cast<fpt64>(0x100000000LL) + static_cast<fpt64>(chunks_[0]);
    } else {
      for (std::size_t i = 1; i <= 3; ++i) {
        ret_val.first *= static_cast<fpt64>(0x100000000LL);
        ret_val.first += static_cast<fpt64>(chunks_[sz - i]);
      }
      ret_val.second = static_cast<int>((sz - 3) << 5);
    }
    if (count_ < 0) ret_val.first = -ret_val.first;
    return ret_val;
  }

  fpt64 d() const {
    const std::pair<fpt64, int> scaled = p();
    return VroniLdexp(scaled.first, scaled.second);
  }

 private:
  // Up to 16 chunks move as a block of fixed size, a few vector moves (the
  // chunks past the count come along as bytes, never read as numbers); a
  // copy of variable size is a call to memcpy.
  void CopyFrom(const extended_int& that) {
    count_ = that.count_;
    const std::size_t size = that.size();
    if (size <= 8) {
      std::memcpy(chunks_, that.chunks_, 8 * sizeof(uint32));
    } else if (size <= 16) {
      std::memcpy(chunks_, that.chunks_, 16 * sizeof(uint32));
    } else {
      std::memcpy(chunks_, that.chunks_, size * sizeof(uint32));
    }
  }

  // The operands swapped in place rather than by a second call, as in the
  // difference.
  void add(const uint32* c1, std::size_t sz1, const uint32* c2, std::size_t sz2) {
    if (sz1 < sz2) {
      std::swap(c1, c2);
      std::swap(sz1, sz2);
    }
    count_ = static_cast<int32>(sz1);
    uint64 temp = 0;
    for (std::size_t i = 0; i < sz2; ++i) {
      temp += static_cast<uint64>(c1[i]) + static_cast<uint64>(c2[i]);
      chunks_[i] = static_cast<uint32>(temp);
      temp >>= 32;
    }
    for (std::size_t i = sz2; i < sz1; ++i) {
      temp += static_cast<uint64>(c1[i]);
      chunks_[i] = static_cast<uint32>(temp);
      temp >>= 32;
    }
    if (temp && (count_ != 64)) {
      chunks_[count_] = static_cast<uint32>(temp);
      ++count_;
    }
  }

  void dif(const uint32* c1, std::size_t sz1, const uint32* c2, std::size_t sz2, bool rec = false);

  // Boost's column-by-column product, kept for the products the limbs do
  // not take.
  void mul(const uint32* c1, std::size_t sz1, const uint32* c2, std::size_t sz2) {
    uint64 cur = 0, nxt = 0, tmp = 0;
    count_ = static_cast<int32>((std::min)(std::size_t{64}, sz1 + sz2 - 1));
    for (std::size_t shift = 0; shift < static_cast<std::size_t>(count_); ++shift) {
      nxt = 0;
      for (std::size_t first = 0; first <= shift; ++first) {
        if (first >= sz1) break;
        const std::size_t second = shift - first;
        if (second >= sz2) continue;
        tmp = static_cast<uint64>(c1[first]) * static_cast<uint64>(c2[second]);
        cur += static_cast<uint32>(tmp);
        nxt += tmp >> 32;
      }
      chunks_[shift] = static_cast<uint32>(cur);
      cur = nxt + (cur >> 32);
    }
    if (cur && (count_ != 64)) {
      chunks_[count_] = static_cast<uint32>(cur);
      ++count_;
    }
  }

  uint32 chunks_[64];
  int32 count_;
};

// Products of one limb by one (up to four chunks in all: more than half of
// the exact pss events' products, path2axis_pattern_bench, pattern 1) are
// made inline, a single 128-bit product: as calls, their entry and exit
// cost more than the product. A result that is also a factor is left to
// mulWide, which keeps Boost's steps for it.
[[gnu::always_inline]] inline void extended_int<64>::mul(const extended_int<64>& e1, const extended_int<64>& e2) {
  const std::size_t sz1 = e1.size(), sz2 = e2.size();
  // Sizes of 1 or 2 (a zero's size 0 wraps round and goes on).
  if (sz1 - 1 < 2 && sz2 - 1 < 2 && this != &e1 && this != &e2) {
    const unsigned __int128 t =
        static_cast<unsigned __int128>(VroniLimb(e1.chunks(), 0, sz1)) * VroniLimb(e2.chunks(), 0, sz2);
    VroniSetLimb(chunks_, 0, static_cast<std::uint64_t>(t));
    VroniSetLimb(chunks_, 1, static_cast<std::uint64_t>(t >> 64));
    count_ = VroniProductCount(chunks_, sz1 + sz2);
    if ((e1.count() > 0) != (e2.count() > 0)) count_ = -count_;
    return;
  }
  mulWide(e1, e2);
}

// Products of up to 62 chunks in all are made in 64-bit limbs written
// straight into the result's chunks (at most 32 limbs: they fit its 64
// chunks); one limb by two is two products unrolled, by more a single row,
// two by two four products unrolled. Larger ones, and a result that is also
// a factor, take Boost's own product (it truncates past 64 chunks).
[[gnu::noinline]] inline void extended_int<64>::mulWide(const extended_int<64>& e1, const extended_int<64>& e2) {
  if (e1.count() == 0 || e2.count() == 0) {
    count_ = 0;
    return;
  }
  const std::size_t sz1 = e1.size(), sz2 = e2.size();
  const uint32* c1 = e1.chunks();
  const uint32* c2 = e2.chunks();
  if (this == &e1 || this == &e2 || sz1 + sz2 > 62) {
    mul(c1, sz1, c2, sz2);
  } else if (sz2 <= 2) {
    count_ = sz1 <= 4 ? VroniProductTwoByOne(c1, sz1, VroniLimb(c2, 0, sz2), sz2, chunks_)
                      : VroniProductByLimb(c1, sz1, VroniLimb(c2, 0, sz2), sz2, chunks_);
  } else if (sz1 <= 2) {
    count_ = sz2 <= 4 ? VroniProductTwoByOne(c2, sz2, VroniLimb(c1, 0, sz1), sz1, chunks_)
                      : VroniProductByLimb(c2, sz2, VroniLimb(c1, 0, sz1), sz1, chunks_);
  } else if (sz1 <= 4 && sz2 <= 4) {
    count_ = VroniProductTwoByTwo(c1, sz1, c2, sz2, chunks_);
  } else if (sz1 < sz2) {
    count_ = VroniProductRows(c2, sz2, c1, sz1, chunks_);  // the fewer rows
  } else {
    count_ = VroniProductRows(c1, sz1, c2, sz2, chunks_);
  }
  if ((e1.count() > 0) != (e2.count() > 0)) count_ = -count_;
}

// The difference of magnitudes in Boost's steps (the larger first, equal
// top chunks dropped, the sign in the count), its operands swapped in place
// instead of by a second call, each chunk's borrow taken from the sign of a
// 64-bit difference instead of Boost's comparisons of the chunks.
inline void extended_int<64>::dif(const uint32* c1, std::size_t sz1, const uint32* c2, std::size_t sz2, bool rec) {
  bool negate = false;
  if (sz1 < sz2) {
    std::swap(c1, c2);
    std::swap(sz1, sz2);
    negate = true;
  } else if (sz1 == sz2 && !rec) {
    std::size_t top = sz1 - 1;
    while (top > 0 && c1[top] == c2[top]) --top;
    if (c1[top] == c2[top]) {
      count_ = 0;
      return;
    }
    if (c1[top] < c2[top]) {
      std::swap(c1, c2);
      negate = true;
    }
    sz1 = sz2 = top + 1;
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
  if (negate) count_ = -count_;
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
  if (exp_ >= that.exp_)
    return extended_exponent_fpt<double>(VroniLdexp(val_, exp_ - that.exp_) + that.val_, that.exp_);
  return extended_exponent_fpt<double>(VroniLdexp(that.val_, that.exp_ - exp_) + val_, exp_);
}

template <>
inline extended_exponent_fpt<double> extended_exponent_fpt<double>::operator-(
    const extended_exponent_fpt<double>& that) const {
  if (val_ == 0.0 || that.exp_ > exp_ + extened_exponent_fpt_traits<double>::MAX_SIGNIFICANT_EXP_DIF) {
    return extended_exponent_fpt<double>(-that.val_, that.exp_);
  }
  if (that.val_ == 0.0 || exp_ > that.exp_ + extened_exponent_fpt_traits<double>::MAX_SIGNIFICANT_EXP_DIF) return *this;
  if (exp_ >= that.exp_)
    return extended_exponent_fpt<double>(VroniLdexp(val_, exp_ - that.exp_) - that.val_, that.exp_);
  return extended_exponent_fpt<double>(VroniLdexp(-that.val_, that.exp_ - exp_) + val_, exp_);
}

}  // namespace boost::polygon::detail

// Products by small constants without a product (the exact pss stage takes
// a few each evaluation, path2axis_pattern_bench, pattern 1):
// x times 1 or -1 (negative): Boost's product has x's own chunks and count,
// top chunks of zero too, its sign by the factor's.
inline boost::polygon::detail::extended_int<64> VroniTimesUnit(const boost::polygon::detail::extended_int<64>& x,
                                                               bool negative) {
  return negative ? -x : x;
}

// x times 2: Boost's product and the sum x + x have the same chunks and
// count, the carry out of the top chunk one chunk more.
inline boost::polygon::detail::extended_int<64> VroniTwice(const boost::polygon::detail::extended_int<64>& x) {
  return x + x;
}
