// The chroma doubling on 256-bit lanes, compiled for AVX2 as a whole. An
// output is (sum of four taps times bytes + 64) >> 7, clipped to a byte. The
// bytes are paired with their neighbours, so that one multiply-add of
// unsigned bytes by signed byte taps gives the sum of each pair in 16 bits;
// taps that fit (see the header) keep each pair's sum within 16 bits and the
// whole sum within a 16-bit window: from -24 * 255 to 224 * 255. Adding 6208
// (64 for the rounding and 48 * 128 for the window) makes it a non-negative
// 16-bit value, whose logical shift by 7 less 48 is the shifted sum exactly;
// the saturating pack clips it.
#include "formats/jpeg_upsample_vector.h"

#if defined(VELMORA_SIMD_SETS)
#include <immintrin.h>

namespace {

#define NJ_INLINE __attribute__((always_inline)) inline

// Two byte taps as the multiply-add takes them: the first for the even bytes.
NJ_INLINE __m256i njTaps(int32_t first, int32_t second) {
  return _mm256_set1_epi16(
      (int16_t)(uint16_t)((uint32_t)(uint8_t)(int8_t)first | (uint32_t)(uint8_t)(int8_t)second << 8));
}

// The rounded, shifted sums of 16 pairs of pairs, before clipping.
NJ_INLINE __m256i njSum(__m256i ab, __m256i cd, __m256i tab, __m256i tcd) {
  const __m256i sum = _mm256_add_epi16(_mm256_maddubs_epi16(ab, tab), _mm256_maddubs_epi16(cd, tcd));
  return _mm256_sub_epi16(_mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(6208)), 7), _mm256_set1_epi16(48));
}

NJ_INLINE __m256i njLoad(const uint8_t* p) { return _mm256_loadu_si256((const __m256i*)p); }

}  // namespace

int32_t njUpsampleHAVX2(const uint8_t* lin, uint8_t* lout, int32_t xmax, int32_t ta, int32_t tb, int32_t tc,
                        int32_t td) {
  const __m256i oddAB = njTaps(ta, tb), oddCD = njTaps(tc, td), evenAB = njTaps(td, tc), evenCD = njTaps(tb, ta);
  int32_t x = 0;
  for (; x + 32 <= xmax; x += 32) {
    const __m256i l0 = njLoad(lin + x), l1 = njLoad(lin + x + 1), l2 = njLoad(lin + x + 2), l3 = njLoad(lin + x + 3);
    // Within each 128-bit half: the low unpacks hold x .. x + 7, the high x + 8 .. x + 15.
    const __m256i abLo = _mm256_unpacklo_epi8(l0, l1), abHi = _mm256_unpackhi_epi8(l0, l1);
    const __m256i cdLo = _mm256_unpacklo_epi8(l2, l3), cdHi = _mm256_unpackhi_epi8(l2, l3);
    const __m256i odd = _mm256_packus_epi16(njSum(abLo, cdLo, oddAB, oddCD), njSum(abHi, cdHi, oddAB, oddCD));
    const __m256i even = _mm256_packus_epi16(njSum(abLo, cdLo, evenAB, evenCD), njSum(abHi, cdHi, evenAB, evenCD));
    const __m256i lo = _mm256_unpacklo_epi8(odd, even), hi = _mm256_unpackhi_epi8(odd, even);
    uint8_t* out = lout + 2 * (size_t)x + 3;
    _mm256_storeu_si256((__m256i*)out, _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256((__m256i*)(out + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  return x;
}

int32_t njUpsampleVAVX2(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d, int32_t ta, int32_t tb,
                        int32_t tc, int32_t td, uint8_t* o, int32_t w) {
  const __m256i tab = njTaps(ta, tb), tcd = njTaps(tc, td);
  int32_t x = 0;
  for (; x + 32 <= w; x += 32) {
    const __m256i va = njLoad(a + x), vb = njLoad(b + x), vc = njLoad(c + x), vd = njLoad(d + x);
    const __m256i lo = njSum(_mm256_unpacklo_epi8(va, vb), _mm256_unpacklo_epi8(vc, vd), tab, tcd);
    const __m256i hi = njSum(_mm256_unpackhi_epi8(va, vb), _mm256_unpackhi_epi8(vc, vd), tab, tcd);
    _mm256_storeu_si256((__m256i*)(o + x), _mm256_packus_epi16(lo, hi));
  }
  return x;
}

#endif
