// The baseline encoder's forward transform on eight lanes (a whole row of
// the unit per register) and its colour conversion on four, compiled for
// AVX2 as a whole.
#include "formats/jpeg_encode_transform.h"

#if defined(VELMORA_SIMD_SETS)
#include <immintrin.h>

namespace {

#define JPG_INLINE __attribute__((always_inline)) inline

// Each lane sees the operations of the plain transform's JPG_DCT
// (jpeg_encode.cpp) in the same order (the 256-bit form only adds, subtracts
// and multiplies: no fused multiply-add, which this build never forms by
// itself), so the units come out the same.
JPG_INLINE void JPG_Transpose8(__m256* r) {
  __m256 t[8], u[8];
  for (int k = 0; k < 8; k += 2) {
    t[k] = _mm256_unpacklo_ps(r[k], r[k + 1]);
    t[k + 1] = _mm256_unpackhi_ps(r[k], r[k + 1]);
  }
  for (int k = 0; k < 8; k += 4) {
    u[k] = _mm256_shuffle_ps(t[k], t[k + 2], 0x44);
    u[k + 1] = _mm256_shuffle_ps(t[k], t[k + 2], 0xEE);
    u[k + 2] = _mm256_shuffle_ps(t[k + 1], t[k + 3], 0x44);
    u[k + 3] = _mm256_shuffle_ps(t[k + 1], t[k + 3], 0xEE);
  }
  for (int k = 0; k < 4; ++k) {
    r[k] = _mm256_permute2f128_ps(u[k], u[k + 4], 0x20);
    r[k + 4] = _mm256_permute2f128_ps(u[k], u[k + 4], 0x31);
  }
}

JPG_INLINE __m256 JPG_Mul8(__m256 a, float c) { return _mm256_mul_ps(a, _mm256_set1_ps(c)); }

JPG_INLINE void JPG_DCT8(__m256* p) {
  const __m256 d0 = p[0], d1 = p[1], d2 = p[2], d3 = p[3], d4 = p[4], d5 = p[5], d6 = p[6], d7 = p[7];
  const __m256 tmp0 = _mm256_add_ps(d0, d7), tmp7 = _mm256_sub_ps(d0, d7);
  const __m256 tmp1 = _mm256_add_ps(d1, d6), tmp6 = _mm256_sub_ps(d1, d6);
  const __m256 tmp2 = _mm256_add_ps(d2, d5), tmp5 = _mm256_sub_ps(d2, d5);
  const __m256 tmp3 = _mm256_add_ps(d3, d4), tmp4 = _mm256_sub_ps(d3, d4);
  // Even part.
  __m256 tmp10 = _mm256_add_ps(tmp0, tmp3), tmp13 = _mm256_sub_ps(tmp0, tmp3);
  __m256 tmp11 = _mm256_add_ps(tmp1, tmp2), tmp12 = _mm256_sub_ps(tmp1, tmp2);
  p[0] = _mm256_add_ps(tmp10, tmp11);
  p[4] = _mm256_sub_ps(tmp10, tmp11);
  const __m256 z1 = JPG_Mul8(_mm256_add_ps(tmp12, tmp13), 0.707106781f);
  p[2] = _mm256_add_ps(tmp13, z1);
  p[6] = _mm256_sub_ps(tmp13, z1);
  // Odd part.
  tmp10 = _mm256_add_ps(tmp4, tmp5);
  tmp11 = _mm256_add_ps(tmp5, tmp6);
  tmp12 = _mm256_add_ps(tmp6, tmp7);
  const __m256 z5 = JPG_Mul8(_mm256_sub_ps(tmp10, tmp12), 0.382683433f);
  const __m256 z2 = _mm256_add_ps(JPG_Mul8(tmp10, 0.541196100f), z5);
  const __m256 z4 = _mm256_add_ps(JPG_Mul8(tmp12, 1.306562965f), z5);
  const __m256 z3 = JPG_Mul8(tmp11, 0.707106781f);
  const __m256 z11 = _mm256_add_ps(tmp7, z3);
  const __m256 z13 = _mm256_sub_ps(tmp7, z3);
  p[5] = _mm256_add_ps(z13, z2);
  p[3] = _mm256_sub_ps(z13, z2);
  p[1] = _mm256_add_ps(z11, z4);
  p[7] = _mm256_sub_ps(z11, z4);
}

}  // namespace

void JPG_TransformDUAVX2(const float* unit, size_t stride, const float* fdtbl, int16_t* DU) {
  __m256 r[8];
  for (int k = 0; k < 8; ++k) r[k] = _mm256_loadu_ps(unit + (size_t)k * stride);
  JPG_Transpose8(r);
  JPG_DCT8(r);
  JPG_Transpose8(r);
  JPG_DCT8(r);
  int32_t q[64];  // stored unaligned: some targets do not align the stack to 32 bytes
  const __m256 zero = _mm256_setzero_ps(), half = _mm256_set1_ps(0.5f);
  for (int k = 0; k < 8; ++k) {
    const __m256 x = _mm256_mul_ps(r[k], _mm256_loadu_ps(fdtbl + 8 * k));
    const __m256 negative = _mm256_cmp_ps(x, zero, _CMP_LT_OQ);
    const __m256 v = _mm256_blendv_ps(_mm256_add_ps(x, half), _mm256_sub_ps(x, half), negative);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + 8 * k), _mm256_cvttps_epi32(v));
  }
#pragma GCC unroll 64
  for (int i = 0; i < 64; ++i) DU[i] = (int16_t)q[kNatural[i]];
}

// Four packed RGB pixels (12 of the 16 bytes loaded) at a time, lane by lane
// the same single-precision operations in the same order as the scalar form
// (SSSE3 instructions, in their VEX forms here).
size_t JPG_ColourAVX2(const uint8_t* line, int width, float* yk, float* uk, float* vk) {
  size_t col = 0;
  const __m128i takeR = _mm_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1);
  const __m128i takeG = _mm_setr_epi8(1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1);
  const __m128i takeB = _mm_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
  auto k = [](float c) { return _mm_set1_ps(c); };
  // 16 bytes from pixel col stay inside the line while col + 6 <= width.
  for (; col + 6 <= (size_t)width; col += 4) {
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + 3 * col));
    const __m128 R = _mm_cvtepi32_ps(_mm_shuffle_epi8(px, takeR));
    const __m128 G = _mm_cvtepi32_ps(_mm_shuffle_epi8(px, takeG));
    const __m128 B = _mm_cvtepi32_ps(_mm_shuffle_epi8(px, takeB));
    _mm_storeu_ps(yk + col,
                  _mm_add_ps(_mm_add_ps(_mm_sub_ps(_mm_mul_ps(k(0.29900f), R), k(128.0f)), _mm_mul_ps(k(0.58700f), G)),
                             _mm_mul_ps(k(0.11400f), B)));
    _mm_storeu_ps(uk + col, _mm_add_ps(_mm_sub_ps(_mm_mul_ps(k(-0.16874f), R), _mm_mul_ps(k(0.33126f), G)),
                                       _mm_mul_ps(k(0.50000f), B)));
    _mm_storeu_ps(vk + col, _mm_sub_ps(_mm_sub_ps(_mm_mul_ps(k(0.50000f), R), _mm_mul_ps(k(0.41869f), G)),
                                       _mm_mul_ps(k(0.08131f), B)));
  }
  return col;
}

#endif
