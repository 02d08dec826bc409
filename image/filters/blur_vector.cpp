// The AVX2 and AVX-512 passes of the separable blur (see blur_vector.h).
//
// The quotient: with |s| < 2^51 the sum converts to a double exactly, and
// (|s| + 1/2) / w lies at least 1/(2w) away from every integer while its
// floor is floor(|s| / w). The product (|s| + 1/2) * (1/w) in doubles is off by
// less than 2^-21 for quotients below 2^31, which for w <= 2^16 cannot carry
// it across an integer, so truncating it (sign restored) is trunc(s / w).
#include "image/filters/blur_vector.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VELMORA_BLUR_AVX2 1
#endif

typedef Velmora_VIB_Sample Sample;

#if defined(VELMORA_BLUR_AVX2)

#define VELMORA_AVX2 __attribute__((target("avx2")))

namespace {

typedef Velmora_VIB_USample USample;

constexpr Sample kMaxWeightSum = Sample(1) << 16;

// The plain form of one output, for the ends of a row.
Sample Quotient(USample acc, Sample wsum) { return Sample(acc) / wsum; }

struct Divider {
  __m256d inv, half, sign, magicD;
  __m256i magicI;
};

VELMORA_AVX2 inline Divider MakeDivider(Sample wsum) {
  Divider d;
  d.inv = _mm256_set1_pd(1.0 / double(wsum));
  d.half = _mm256_set1_pd(0.5);
  d.sign = _mm256_set1_pd(-0.0);
  d.magicD = _mm256_set1_pd(6755399441055744.0);  // 1.5 * 2^52
  d.magicI = _mm256_castpd_si256(d.magicD);
  return d;
}

// trunc(s / w) for four sums |s| < 2^51.
VELMORA_AVX2 inline __m256i Divide(__m256i s, const Divider& d) {
  const __m256d v = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(s, d.magicI)), d.magicD);
  const __m256d away = _mm256_or_pd(_mm256_and_pd(v, d.sign), d.half);
  const __m128i q = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_add_pd(v, away), d.inv));
  return _mm256_cvtepi32_epi64(q);
}

VELMORA_AVX2 inline __m256i Load(const Sample* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

VELMORA_AVX2 bool InRangeAVX2(const Sample* src, int32_t n) {
  const __m256i bias = _mm256_set1_epi64x(int64_t(1) << 30);
  __m256i big = _mm256_setzero_si256();
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) big = _mm256_or_si256(big, _mm256_add_epi64(Load(src + i), bias));
  if (!_mm256_testz_si256(big, _mm256_set1_epi64x(~((int64_t(1) << 31) - 1)))) return false;
  for (; i < n; ++i)
    if ((USample(src[i]) + (USample(1) << 30)) >> 31) return false;
  return true;
}

VELMORA_AVX2 void RowAVX2(const Sample* src, Sample* out, int32_t width, const Sample* w, int32_t taps) {
  const int32_t e = taps / 2;
  Sample wAll = 0;
  for (int32_t j = 0; j < taps; ++j) wAll += w[j];
  __m256i wv[kVelmora_BlurVectorMaxTaps / 2 + 1];
  for (int32_t j = 0; j <= e; ++j) wv[j] = _mm256_set1_epi64x(w[e + j]);
  const Divider div = MakeDivider(wAll);
  int32_t x = e;
  const int32_t end = width - e;
  for (; x + 4 <= end; x += 4) {
    const Sample* c = src + x;
    __m256i acc = _mm256_mul_epi32(Load(c), wv[0]);
    for (int32_t j = 1; j <= e; ++j)
      acc = _mm256_add_epi64(acc, _mm256_mul_epi32(_mm256_add_epi64(Load(c - j), Load(c + j)), wv[j]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), Divide(acc, div));
  }
  for (; x < end; ++x) {
    USample acc = 0;
    for (int32_t j = 0; j < taps; ++j) acc += USample(w[j]) * USample(src[x - e + j]);
    out[x] = Quotient(acc, wAll);
  }
}

VELMORA_AVX2 void ColumnAVX2(const Sample* const* pairA, const Sample* const* pairB, const Sample* pairW, int32_t pairs,
                             const Sample* const* one, const Sample* oneW, int32_t ones, Sample wsum, Sample* out,
                             int32_t width) {
  __m256i pw[kVelmora_BlurVectorMaxTaps], ow[kVelmora_BlurVectorMaxTaps];
  for (int32_t k = 0; k < pairs; ++k) pw[k] = _mm256_set1_epi64x(pairW[k]);
  for (int32_t k = 0; k < ones; ++k) ow[k] = _mm256_set1_epi64x(oneW[k]);
  const Divider div = MakeDivider(wsum);
  const bool aligned = (reinterpret_cast<uintptr_t>(out) & 31) == 0;
  int32_t x = 0;
  for (; x + 4 <= width; x += 4) {
    __m256i acc = _mm256_setzero_si256();
    for (int32_t k = 0; k < ones; ++k) acc = _mm256_add_epi64(acc, _mm256_mul_epi32(Load(one[k] + x), ow[k]));
    for (int32_t k = 0; k < pairs; ++k)
      acc = _mm256_add_epi64(acc, _mm256_mul_epi32(_mm256_add_epi64(Load(pairA[k] + x), Load(pairB[k] + x)), pw[k]));
    const __m256i q = Divide(acc, div);
    if (aligned) _mm256_stream_si256(reinterpret_cast<__m256i*>(out + x), q);
    else _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), q);
  }
  for (; x < width; ++x) {
    USample acc = 0;
    for (int32_t k = 0; k < ones; ++k) acc += USample(oneW[k]) * USample(one[k][x]);
    for (int32_t k = 0; k < pairs; ++k) acc += USample(pairW[k]) * (USample(pairA[k][x]) + USample(pairB[k][x]));
    out[x] = Quotient(acc, wsum);
  }
  _mm_sfence();
}

bool HasAVX2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

// The same passes eight samples at a time on processors with AVX-512: the same
// operations lane by lane, so the same results. (GCC 12's AVX-512 headers
// start some results from a deliberately undefined vector, which its
// maybe-uninitialized warning reports inside the header.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define VELMORA_AVX512 __attribute__((target("avx512f")))

struct Divider512 {
  __m512d inv, magicD;
  __m512i half, sign, magicI;
};

VELMORA_AVX512 inline Divider512 MakeDivider512(Sample wsum) {
  Divider512 d;
  d.inv = _mm512_set1_pd(1.0 / double(wsum));
  d.half = _mm512_castpd_si512(_mm512_set1_pd(0.5));
  d.sign = _mm512_castpd_si512(_mm512_set1_pd(-0.0));
  d.magicD = _mm512_set1_pd(6755399441055744.0);  // 1.5 * 2^52
  d.magicI = _mm512_castpd_si512(d.magicD);
  return d;
}

VELMORA_AVX512 inline __m512i Divide512(__m512i s, const Divider512& d) {
  const __m512d v = _mm512_sub_pd(_mm512_castsi512_pd(_mm512_add_epi64(s, d.magicI)), d.magicD);
  const __m512d away = _mm512_castsi512_pd(_mm512_or_si512(_mm512_and_si512(_mm512_castpd_si512(v), d.sign), d.half));
  const __m256i q = _mm512_cvttpd_epi32(_mm512_mul_pd(_mm512_add_pd(v, away), d.inv));
  return _mm512_cvtepi32_epi64(q);
}

VELMORA_AVX512 inline __m512i Load512(const Sample* p) { return _mm512_loadu_si512(p); }

VELMORA_AVX512 bool InRange512(const Sample* src, int32_t n) {
  const __m512i bias = _mm512_set1_epi64(int64_t(1) << 30);
  __m512i big = _mm512_setzero_si512();
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) big = _mm512_or_si512(big, _mm512_add_epi64(Load512(src + i), bias));
  if (_mm512_test_epi64_mask(big, _mm512_set1_epi64(~((int64_t(1) << 31) - 1)))) return false;
  for (; i < n; ++i)
    if ((USample(src[i]) + (USample(1) << 30)) >> 31) return false;
  return true;
}

VELMORA_AVX512 void Row512(const Sample* src, Sample* out, int32_t width, const Sample* w, int32_t taps) {
  const int32_t e = taps / 2;
  Sample wAll = 0;
  for (int32_t j = 0; j < taps; ++j) wAll += w[j];
  __m512i wv[kVelmora_BlurVectorMaxTaps / 2 + 1];
  for (int32_t j = 0; j <= e; ++j) wv[j] = _mm512_set1_epi64(w[e + j]);
  const Divider512 div = MakeDivider512(wAll);
  int32_t x = e;
  const int32_t end = width - e;
  for (; x + 8 <= end; x += 8) {
    const Sample* c = src + x;
    __m512i acc = _mm512_mul_epi32(Load512(c), wv[0]);
    for (int32_t j = 1; j <= e; ++j)
      acc = _mm512_add_epi64(acc, _mm512_mul_epi32(_mm512_add_epi64(Load512(c - j), Load512(c + j)), wv[j]));
    _mm512_storeu_si512(out + x, Divide512(acc, div));
  }
  for (; x < end; ++x) {
    USample acc = 0;
    for (int32_t j = 0; j < taps; ++j) acc += USample(w[j]) * USample(src[x - e + j]);
    out[x] = Quotient(acc, wAll);
  }
}

VELMORA_AVX512 void Column512(const Sample* const* pairA, const Sample* const* pairB, const Sample* pairW,
                              int32_t pairs, const Sample* const* one, const Sample* oneW, int32_t ones, Sample wsum,
                              Sample* out, int32_t width) {
  __m512i pw[kVelmora_BlurVectorMaxTaps], ow[kVelmora_BlurVectorMaxTaps];
  for (int32_t k = 0; k < pairs; ++k) pw[k] = _mm512_set1_epi64(pairW[k]);
  for (int32_t k = 0; k < ones; ++k) ow[k] = _mm512_set1_epi64(oneW[k]);
  const Divider512 div = MakeDivider512(wsum);
  const bool aligned = (reinterpret_cast<uintptr_t>(out) & 63) == 0;
  int32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    __m512i acc = _mm512_setzero_si512();
    for (int32_t k = 0; k < ones; ++k) acc = _mm512_add_epi64(acc, _mm512_mul_epi32(Load512(one[k] + x), ow[k]));
    for (int32_t k = 0; k < pairs; ++k)
      acc = _mm512_add_epi64(acc,
                             _mm512_mul_epi32(_mm512_add_epi64(Load512(pairA[k] + x), Load512(pairB[k] + x)), pw[k]));
    const __m512i q = Divide512(acc, div);
    if (aligned) _mm512_stream_si512(reinterpret_cast<__m512i*>(out + x), q);
    else _mm512_storeu_si512(out + x, q);
  }
  for (; x < width; ++x) {
    USample acc = 0;
    for (int32_t k = 0; k < ones; ++k) acc += USample(oneW[k]) * USample(one[k][x]);
    for (int32_t k = 0; k < pairs; ++k) acc += USample(pairW[k]) * (USample(pairA[k][x]) + USample(pairB[k][x]));
    out[x] = Quotient(acc, wsum);
  }
  _mm_sfence();
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

bool HasAVX512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
}

// Tests force the AVX2 passes on processors with AVX-512 (see blur_vector.h).
bool gNoAVX512 = false;

bool UseAVX512() {
  static const bool avx512 = HasAVX512();
  return avx512 && !gNoAVX512;
}

}  // namespace

bool Velmora_VIB_BlurVectorUsable(const Sample* weights, int32_t taps) {
  static const bool avx2 = HasAVX2();
  if (!avx2 || sizeof(Sample) != 8 || taps < 3 || taps > kVelmora_BlurVectorMaxTaps || (taps & 1) == 0) return false;
  Sample sum = 0;
  for (int32_t j = 0; j < taps; ++j) {
    if (weights[j] < 0 || weights[j] > kMaxWeightSum || weights[j] != weights[taps - 1 - j]) return false;
    sum += weights[j];
  }
  return sum > 0 && sum <= kMaxWeightSum;
}

bool Velmora_VIB_BlurVectorInRange(const Sample* src, int32_t n) {
  return UseAVX512() ? InRange512(src, n) : InRangeAVX2(src, n);
}

void Velmora_VIB_BlurVectorRow(const Sample* src, Sample* out, int32_t width, const Sample* w, int32_t taps) {
  if (UseAVX512()) Row512(src, out, width, w, taps);
  else RowAVX2(src, out, width, w, taps);
}

void Velmora_VIB_BlurVectorColumn(const Sample* const* pairA, const Sample* const* pairB, const Sample* pairW,
                                  int32_t pairs, const Sample* const* one, const Sample* oneW, int32_t ones,
                                  Sample wsum, Sample* out, int32_t width) {
  if (UseAVX512()) Column512(pairA, pairB, pairW, pairs, one, oneW, ones, wsum, out, width);
  else ColumnAVX2(pairA, pairB, pairW, pairs, one, oneW, ones, wsum, out, width);
}

bool Velmora_VIB_BlurVectorWide(bool allowed) {
  gNoAVX512 = !allowed;
  return UseAVX512();
}

#else

// Without AVX2 the callers keep the plain loops; these are never reached.
bool Velmora_VIB_BlurVectorUsable(const Sample*, int32_t) { return false; }
bool Velmora_VIB_BlurVectorInRange(const Sample*, int32_t) { return false; }
void Velmora_VIB_BlurVectorRow(const Sample*, Sample*, int32_t, const Sample*, int32_t) {}
void Velmora_VIB_BlurVectorColumn(const Sample* const*, const Sample* const*, const Sample*, int32_t,
                                  const Sample* const*, const Sample*, int32_t, Sample, Sample*, int32_t) {}
bool Velmora_VIB_BlurVectorWide(bool) { return false; }

#endif
