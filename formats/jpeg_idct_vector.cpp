// The inverse DCT on eight 32-bit lanes. The plain transform computes in 64
// bits; 32-bit lanes give the same values wherever no step leaves 32 bits,
// which a bound on the inputs of each pass guarantees: every intermediate is
// a fixed linear form of the pass's eight inputs (plus rounding constants),
// so its magnitude is at most the sum of its weights times the largest input.
// Only the two products by 181 come near the limit; they are formed as
// (181 s + 128) >> 8 = s + ((128 - 75 s) >> 8), which is the same value, so
// that the passes take inputs of magnitude up to kRowLimit (coefficients) and
// kColumnLimit (row pass results). Data units beyond either limit (only
// hostile files have them: an 8-bit image gives coefficients of about 1100
// and row results of about 12000 at most) take the plain pass. The all-zero
// shortcuts of the plain transform give what the full steps give, so the
// lanes do not take them. The loops over the eight vectors are unrolled, so
// that the vectors stay in registers.
#include "formats/jpeg_idct_vector.h"

#include "formats/jpeg_pixels.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>

namespace {

constexpr int32_t kRowLimit = 2727;
constexpr int32_t kColumnLimit = 21819;

constexpr int W1 = 2841, W2 = 2676, W3 = 2408, W5 = 1609, W6 = 1108, W7 = 565;

#define NJ_AVX2 __attribute__((target("avx2"), always_inline)) inline

NJ_AVX2 __m256i njMul(__m256i a, int32_t k) { return _mm256_mullo_epi32(a, _mm256_set1_epi32(k)); }

// (181 s + 128) >> 8, formed without 181 s.
NJ_AVX2 __m256i njTimes181(__m256i s) {
  return _mm256_add_epi32(s, _mm256_srai_epi32(_mm256_sub_epi32(_mm256_set1_epi32(128), njMul(s, 75)), 8));
}

NJ_AVX2 void njTranspose(__m256i r[8]) {
  const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
  const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
  const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
  r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// True when every lane of the eight vectors lies within [-limit, limit].
NJ_AVX2 bool njWithin(const __m256i v[8], int32_t limit) {
  __m256i hi = v[0], lo = v[0];
#pragma GCC unroll 8
  for (int i = 1; i < 8; ++i) {
    hi = _mm256_max_epi32(hi, v[i]);
    lo = _mm256_min_epi32(lo, v[i]);
  }
  const __m256i out = _mm256_or_si256(_mm256_cmpgt_epi32(hi, _mm256_set1_epi32(limit)),
                                      _mm256_cmpgt_epi32(_mm256_set1_epi32(-limit), lo));
  return _mm256_testz_si256(out, out);
}

// The row pass on lanes: c[k] holds coefficient k of eight rows.
NJ_AVX2 void njRowPass(__m256i c[8]) {
  __m256i x0, x1, x2, x3, x4, x5, x6, x7, x8;
  x1 = _mm256_slli_epi32(c[4], 11);
  x2 = c[6];
  x3 = c[2];
  x4 = c[1];
  x5 = c[7];
  x6 = c[5];
  x7 = c[3];
  x0 = _mm256_add_epi32(_mm256_slli_epi32(c[0], 11), _mm256_set1_epi32(128));
  x8 = njMul(_mm256_add_epi32(x4, x5), W7);
  x4 = _mm256_add_epi32(x8, njMul(x4, W1 - W7));
  x5 = _mm256_sub_epi32(x8, njMul(x5, W1 + W7));
  x8 = njMul(_mm256_add_epi32(x6, x7), W3);
  x6 = _mm256_sub_epi32(x8, njMul(x6, W3 - W5));
  x7 = _mm256_sub_epi32(x8, njMul(x7, W3 + W5));
  x8 = _mm256_add_epi32(x0, x1);
  x0 = _mm256_sub_epi32(x0, x1);
  x1 = njMul(_mm256_add_epi32(x3, x2), W6);
  x2 = _mm256_sub_epi32(x1, njMul(x2, W2 + W6));
  x3 = _mm256_add_epi32(x1, njMul(x3, W2 - W6));
  x1 = _mm256_add_epi32(x4, x6);
  x4 = _mm256_sub_epi32(x4, x6);
  x6 = _mm256_add_epi32(x5, x7);
  x5 = _mm256_sub_epi32(x5, x7);
  x7 = _mm256_add_epi32(x8, x3);
  x8 = _mm256_sub_epi32(x8, x3);
  x3 = _mm256_add_epi32(x0, x2);
  x0 = _mm256_sub_epi32(x0, x2);
  x2 = njTimes181(_mm256_add_epi32(x4, x5));
  x4 = njTimes181(_mm256_sub_epi32(x4, x5));
  c[0] = _mm256_srai_epi32(_mm256_add_epi32(x7, x1), 8);
  c[1] = _mm256_srai_epi32(_mm256_add_epi32(x3, x2), 8);
  c[2] = _mm256_srai_epi32(_mm256_add_epi32(x0, x4), 8);
  c[3] = _mm256_srai_epi32(_mm256_add_epi32(x8, x6), 8);
  c[4] = _mm256_srai_epi32(_mm256_sub_epi32(x8, x6), 8);
  c[5] = _mm256_srai_epi32(_mm256_sub_epi32(x0, x4), 8);
  c[6] = _mm256_srai_epi32(_mm256_sub_epi32(x3, x2), 8);
  c[7] = _mm256_srai_epi32(_mm256_sub_epi32(x7, x1), 8);
}

// The column pass on lanes: c[k] holds row k of eight columns; the results
// before the level shift and clipping.
NJ_AVX2 void njColumnPass(__m256i c[8]) {
  __m256i x0, x1, x2, x3, x4, x5, x6, x7, x8;
  const __m256i four = _mm256_set1_epi32(4);
  x1 = _mm256_slli_epi32(c[4], 8);
  x2 = c[6];
  x3 = c[2];
  x4 = c[1];
  x5 = c[7];
  x6 = c[5];
  x7 = c[3];
  x0 = _mm256_add_epi32(_mm256_slli_epi32(c[0], 8), _mm256_set1_epi32(8192));
  x8 = _mm256_add_epi32(njMul(_mm256_add_epi32(x4, x5), W7), four);
  x4 = _mm256_srai_epi32(_mm256_add_epi32(x8, njMul(x4, W1 - W7)), 3);
  x5 = _mm256_srai_epi32(_mm256_sub_epi32(x8, njMul(x5, W1 + W7)), 3);
  x8 = _mm256_add_epi32(njMul(_mm256_add_epi32(x6, x7), W3), four);
  x6 = _mm256_srai_epi32(_mm256_sub_epi32(x8, njMul(x6, W3 - W5)), 3);
  x7 = _mm256_srai_epi32(_mm256_sub_epi32(x8, njMul(x7, W3 + W5)), 3);
  x8 = _mm256_add_epi32(x0, x1);
  x0 = _mm256_sub_epi32(x0, x1);
  x1 = _mm256_add_epi32(njMul(_mm256_add_epi32(x3, x2), W6), four);
  x2 = _mm256_srai_epi32(_mm256_sub_epi32(x1, njMul(x2, W2 + W6)), 3);
  x3 = _mm256_srai_epi32(_mm256_add_epi32(x1, njMul(x3, W2 - W6)), 3);
  x1 = _mm256_add_epi32(x4, x6);
  x4 = _mm256_sub_epi32(x4, x6);
  x6 = _mm256_add_epi32(x5, x7);
  x5 = _mm256_sub_epi32(x5, x7);
  x7 = _mm256_add_epi32(x8, x3);
  x8 = _mm256_sub_epi32(x8, x3);
  x3 = _mm256_add_epi32(x0, x2);
  x0 = _mm256_sub_epi32(x0, x2);
  x2 = njTimes181(_mm256_add_epi32(x4, x5));
  x4 = njTimes181(_mm256_sub_epi32(x4, x5));
  c[0] = _mm256_add_epi32(x7, x1);
  c[1] = _mm256_add_epi32(x3, x2);
  c[2] = _mm256_add_epi32(x0, x4);
  c[3] = _mm256_add_epi32(x8, x6);
  c[4] = _mm256_sub_epi32(x8, x6);
  c[5] = _mm256_sub_epi32(x0, x4);
  c[6] = _mm256_sub_epi32(x3, x2);
  c[7] = _mm256_sub_epi32(x7, x1);
}

NJ_AVX2 void njClear(int32_t* block) {
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) _mm256_storeu_si256((__m256i*)(block + 8 * i), _mm256_setzero_si256());
}

__attribute__((target("avx2"))) void njIDCTAVX2(int32_t* block, uint8_t* out, int32_t stride) {
  __m256i v[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) v[i] = _mm256_loadu_si256((const __m256i*)(block + 8 * i));
  if (!njWithin(v, kRowLimit)) {
    njIDCTBlockScalar(block, out, stride);
    njClear(block);
    return;
  }
  njClear(block);
  njTranspose(v);  // v[k]: coefficient k of every row
  njRowPass(v);
  njTranspose(v);  // v[k]: row k, a column per lane
  if (!njWithin(v, kColumnLimit)) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) _mm256_storeu_si256((__m256i*)(block + 8 * i), v[i]);
    njIDCTColumnsScalar(block, out, stride);
    njClear(block);
    return;
  }
  njColumnPass(v);
  // (x >> 14) + 128, clipped to 0 .. 255 by the saturating packs.
  const __m256i k128 = _mm256_set1_epi32(128);
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) v[i] = _mm256_add_epi32(_mm256_srai_epi32(v[i], 14), k128);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
#pragma GCC unroll 8
  for (int h = 0; h < 2; ++h) {
    const __m256i* r = v + 4 * h;
    const __m256i bytes = _mm256_permutevar8x32_epi32(
        _mm256_packus_epi16(_mm256_packs_epi32(r[0], r[1]), _mm256_packs_epi32(r[2], r[3])), order);
    const __m128i lo = _mm256_castsi256_si128(bytes), hi = _mm256_extracti128_si256(bytes, 1);
    uint8_t* o = out + (size_t)(4 * h) * (size_t)stride;
    _mm_storel_epi64((__m128i*)o, lo);
    _mm_storel_epi64((__m128i*)(o + stride), _mm_unpackhi_epi64(lo, lo));
    _mm_storel_epi64((__m128i*)(o + 2 * (size_t)stride), hi);
    _mm_storel_epi64((__m128i*)(o + 3 * (size_t)stride), _mm_unpackhi_epi64(hi, hi));
  }
}

}  // namespace

bool njIDCTVectorAvailable() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

void njIDCTBlockVector(int32_t* block, uint8_t* out, int32_t stride) { njIDCTAVX2(block, out, stride); }

#else

bool njIDCTVectorAvailable() { return false; }

void njIDCTBlockVector(int32_t* block, uint8_t* out, int32_t stride) { njIDCTBlockScalar(block, out, stride); }

#endif
