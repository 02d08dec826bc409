// The interior rows of the contrast maps: every pixel whose twelve
// neighbours lie inside the plane, one body written on vectors of any width
// and compiled once per instruction set (contrast_map_avx2.cpp,
// contrast_map_avx512.cpp; the generic width in contrast_map.cpp). Each file
// has its own copy of the body (internal linkage).
#pragma once

#include <cstdint>
#include <cstring>

#include "image/core/simd_level.h"
#include "image/core/vector_ext.h"
#include "image/core/vib.h"

#if defined(VELMORA_SIMD_SETS_X64)
// Interior pixels [x0, x1) of row p into out, with the rows two and one
// above (up2, up) and below (down, down2); the same samples at every width.
void Velmora_VIB_ContrastInteriorRowAVX2(const Velmora_VIB_Sample* up2, const Velmora_VIB_Sample* up,
                                         const Velmora_VIB_Sample* p, const Velmora_VIB_Sample* down,
                                         const Velmora_VIB_Sample* down2, Velmora_VIB_Sample* out, int32_t x0,
                                         int32_t x1);
void Velmora_VIB_ContrastInteriorRowAVX512(const Velmora_VIB_Sample* up2, const Velmora_VIB_Sample* up,
                                           const Velmora_VIB_Sample* p, const Velmora_VIB_Sample* down,
                                           const Velmora_VIB_Sample* down2, Velmora_VIB_Sample* out, int32_t x0,
                                           int32_t x1);
#endif

namespace {

typedef Velmora_VIB_Sample InteriorSample;

inline InteriorSample InteriorAbs(InteriorSample v) { return v < 0 ? -v : v; }

// The interior formula at x (all twelve neighbours inside, weight total 28).
inline InteriorSample InteriorPixel(const InteriorSample* up2, const InteriorSample* up, const InteriorSample* p,
                                    const InteriorSample* down, const InteriorSample* down2, int32_t x) {
  const InteriorSample c = p[x];
  const InteriorSample direct =
      InteriorAbs(c - p[x - 1]) + InteriorAbs(c - p[x + 1]) + InteriorAbs(c - up[x]) + InteriorAbs(c - down[x]);
  const InteriorSample diagonal = InteriorAbs(c - up[x - 1]) + InteriorAbs(c - up[x + 1]) +
                                  InteriorAbs(c - down[x - 1]) + InteriorAbs(c - down[x + 1]);
  const InteriorSample far =
      InteriorAbs(c - p[x - 2]) + InteriorAbs(c - p[x + 2]) + InteriorAbs(c - up2[x]) + InteriorAbs(c - down2[x]);
  return (4 * direct + 2 * diagonal + far) / 28;
}

// Interior pixels of one row (p, with the rows two and one above and below),
// kLanes at a time on 64-bit samples: the differences and their weighted sum
// are the same integers in vector lanes, and while every difference lies
// below 2^44 the sum lies below 2^49, where the double quotient by 28 is
// within far less than 1/28 of the exact one and truncates to the integer
// quotient. A row with a larger difference in any step takes the formula.
// Without AVX-512 (kConvert false) written for what AVX2 has (four lanes of
// 256 bits; two of 128 bits in the generic file, where the compiler takes
// the 64-bit comparisons lane by lane): the absolute difference through a comparison (it has no 64-bit arithmetic
// shift) and the conversions through the bits of 2^52 + v, exact for whole
// numbers v below 2^52 (it has no conversion between 64-bit integers and
// doubles). Lanes past that range give garbage, but only in rows the formula
// redoes. AVX-512 takes eight lanes and converts them itself.
// (GCC takes no vector size that depends on a template's argument.)
template <int kLanes>
struct InteriorVectors {
  static_assert(kLanes == 2 || kLanes == 4 || kLanes == 8);
  typedef Velmora_Lanes<uint64_t, 8 * kLanes> Words;
  typedef Velmora_Lanes<int64_t, 8 * kLanes> Longs;
  typedef Velmora_Lanes<double, 8 * kLanes> Doubles;
};

template <int kLanes, bool kConvert>
__attribute__((always_inline)) inline void InteriorLanes(const InteriorSample* up2, const InteriorSample* up,
                                                         const InteriorSample* p, const InteriorSample* down,
                                                         const InteriorSample* down2, InteriorSample* out, int32_t x0,
                                                         int32_t x1) {
  int32_t x = x0;
  if constexpr (sizeof(InteriorSample) == 8) {
    typedef typename InteriorVectors<kLanes>::Words Words;
    typedef typename InteriorVectors<kLanes>::Longs Longs;
    typedef typename InteriorVectors<kLanes>::Doubles Doubles;
    const auto load = [](const InteriorSample* at) {
      Words v;
      std::memcpy(&v, at, sizeof(v));
      return v;
    };
    // |a - b| as the integer formula has it (both below 2^63 apart).
    const auto apart = [](Words a, Words b) {
      if constexpr (kConvert) {
        const Words d = a - b;
        return Words(Longs(d) < 0 ? -d : d);
      } else {
        // a - b, negated where b is the larger.
        const Words below = Words(Longs(a) < Longs(b));  // all ones where b > a
        return ((a - b) ^ below) - below;
      }
    };
    constexpr uint64_t kTwo52Bits = 0x4330000000000000u;  // the bits of 2^52
    // Every difference of the row's steps, or-ed.
    Words high = {};
    for (; x + kLanes <= x1; x += kLanes) {
      const Words c = load(p + x);
      const Words d1 = apart(c, load(p + x - 1)), d2 = apart(c, load(p + x + 1));
      const Words d3 = apart(c, load(up + x)), d4 = apart(c, load(down + x));
      const Words g1 = apart(c, load(up + x - 1)), g2 = apart(c, load(up + x + 1));
      const Words g3 = apart(c, load(down + x - 1)), g4 = apart(c, load(down + x + 1));
      const Words f1 = apart(c, load(p + x - 2)), f2 = apart(c, load(p + x + 2));
      const Words f3 = apart(c, load(up2 + x)), f4 = apart(c, load(down2 + x));
      high |= d1 | d2 | d3 | d4 | g1 | g2 | g3 | g4 | f1 | f2 | f3 | f4;
      const Words n = 4 * (d1 + d2 + d3 + d4) + 2 * (g1 + g2 + g3 + g4) + (f1 + f2 + f3 + f4);
      if constexpr (kConvert) {
        const Longs q = __builtin_convertvector(__builtin_convertvector(Longs(n), Doubles) / 28.0, Longs);
        std::memcpy(out + x, &q, sizeof(q));
      } else {
        const Doubles q = (Doubles(n | kTwo52Bits) - 0x1p52) / 28.0;
        // q rounded to the nearest integer, in the low bits of 2^52 + q; one
        // less where that lies above q.
        const Doubles r = q + 0x1p52;
        const Longs down = Longs(r - 0x1p52 > q);  // -1 where set
        const Longs quotient = Longs(Words(r) - kTwo52Bits) + down;
        std::memcpy(out + x, &quotient, sizeof(quotient));
      }
    }
    high >>= 44;
    uint64_t wide = 0;
    for (int k = 0; k < kLanes; ++k) wide |= high[k];
    if (wide != 0) x = x0;
  }
  for (; x < x1; ++x) out[x] = InteriorPixel(up2, up, p, down, down2, x);
}

}  // namespace
