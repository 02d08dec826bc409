// Baseline JPEG encoder: JFIF header, the usual example quantisation tables
// scaled by the quality, three components without subsampling, the typical
// Huffman tables, one interleaved scan. The 8x8 blocks are converted,
// transformed (single-precision AAN DCT, eight lanes at a time where the
// processor has them) and quantised on the workers, a band of block rows
// each, a piece of the image at a time (an image record is reduced to 8-bit
// RGB there, line by line); then the workers code the piece's block rows into
// bit streams of their own (the DC predictions come from the quantised
// blocks, which all exist by then), and the calling thread joins the streams
// in order, stuffing the 0xFF bytes. One worker takes small pieces in turn,
// with no start or wait, so that a piece's coefficients stay in the cache.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#ifdef __SSE2__
#include <immintrin.h>
#endif

#include "formats/format_memory.h"
#include "formats/jpeg.h"
#include "formats/jpeg_encode_transform.h"
#include "host/file_callbacks.h"
#include "image/core/simd.h"
#include "image/core/simd_level.h"
#include "image/core/workers.h"

namespace {

const int YQT[64] = {16, 11,  10,  16, 24, 40, 51, 61, 12,  12,  14,  19,  26, 58, 60, 55,  14,  13,  16,  24, 40, 57,
                     69, 56,  14,  17, 22, 29, 51, 87, 80,  62,  18,  22,  37, 56, 68, 109, 103, 77,  24,  35, 55, 64,
                     81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98,  112, 100, 103, 99};
const int UVQT[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
                      99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                      99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Natural coefficient index -> zig-zag position.
const uint8_t zigzagPosition[64] = {0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42,
                                    3,  8,  12, 17, 25, 30, 41, 43, 9,  11, 18, 24, 31, 40, 44, 53,
                                    10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38, 46, 51, 55, 60,
                                    21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63};
const float aasf[8] = {2.828427125f, 3.923141122f, 3.695518130f, 3.325878449f,
                       2.828427125f, 2.222280932f, 1.530733729f, 0.780361288f};

constexpr uint8_t std_dc_luminance_nrcodes[17] = {0, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t std_dc_luminance_values[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr uint8_t std_ac_luminance_nrcodes[17] = {0, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr uint8_t std_ac_luminance_values[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr uint8_t std_dc_chrominance_nrcodes[17] = {0, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr uint8_t std_dc_chrominance_values[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr uint8_t std_ac_chrominance_nrcodes[17] = {0, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr uint8_t std_ac_chrominance_values[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// {code, code length} per symbol.
struct JPG_Code {
  uint16_t code;
  uint16_t length;
};
struct JPG_CodeTable {
  JPG_Code entry[256];
};

// The canonical codes for a BITS list (leading 0, then the
// counts of lengths 1..16) and its HUFFVAL list.
constexpr JPG_CodeTable JPG_MakeCodes(const uint8_t* nrcodes, const uint8_t* values) {
  JPG_CodeTable t{};
  int code = 0, k = 0;
  for (int length = 1; length <= 16; ++length) {
    for (int i = 0; i < nrcodes[length]; ++i) {
      t.entry[values[k++]] = JPG_Code{(uint16_t)code, (uint16_t)length};
      ++code;
    }
    code <<= 1;
  }
  return t;
}

constexpr JPG_CodeTable YDC_HT = JPG_MakeCodes(std_dc_luminance_nrcodes, std_dc_luminance_values);
constexpr JPG_CodeTable UVDC_HT = JPG_MakeCodes(std_dc_chrominance_nrcodes, std_dc_chrominance_values);
constexpr JPG_CodeTable YAC_HT = JPG_MakeCodes(std_ac_luminance_nrcodes, std_ac_luminance_values);
constexpr JPG_CodeTable UVAC_HT = JPG_MakeCodes(std_ac_chrominance_nrcodes, std_ac_chrominance_values);

const uint8_t head0[25] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F',  'I',  'F', 0,    1, 1,
                           0,    0,    1,    0,    1, 0,    0,   0xFF, 0xDB, 0,   0x84, 0};
const uint8_t head2[14] = {0xFF, 0xDA, 0, 0xC, 3, 1, 0, 2, 0x11, 3, 0x11, 0, 0x3F, 0};

// The whole file is gathered in memory and handed to the file at the end.
struct JPG_Output {
  uint8_t* bytes;
  size_t used;
  size_t capacity;
  bool failed;
};

// Room for at least `n` more bytes (false, with failed set, when memory runs out).
bool JPG_Reserve(JPG_Output* o, size_t n) {
  if (o->used + n <= o->capacity) return true;
  size_t c = o->capacity ? o->capacity : size_t(1) << 16;
  while (c < o->used + n) c *= 2;
  uint8_t* p = (uint8_t*)std::realloc(o->bytes, c);
  if (!p) {
    o->failed = true;
    return false;
  }
  o->bytes = p;
  o->capacity = c;
  return true;
}

void JPG_PutBytes(JPG_Output* o, const uint8_t* p, size_t n) {
  if (!JPG_Reserve(o, n)) return;
  std::memcpy(o->bytes + o->used, p, n);
  o->used += n;
}

void JPG_PutByte(JPG_Output* o, uint8_t c) { JPG_PutBytes(o, &c, 1); }

// Entropy-coded bits, most significant first; every whole byte goes out as
// soon as it is complete, a 0xFF byte followed by a stuffed 0. The caller
// reserves room for the bytes a call can write.
struct JPG_BitState {
  uint64_t buffer;  // the low `count` bits are pending
  int32_t count;
};

inline void JPG_WriteBits(JPG_Output* o, JPG_BitState* b, uint32_t code, int length) {
  b->buffer = (b->buffer << length) | code;
  b->count += length;
  if (b->count < 32) return;
  uint8_t* out = o->bytes + o->used;
  const uint32_t word = (uint32_t)(b->buffer >> (b->count - 32));
  b->count -= 32;
  const uint32_t inverse = ~word;
  if (((inverse - 0x01010101u) & ~inverse & 0x80808080u) == 0) {
    // No byte is 0xFF (no byte of the inverse is 0): the fast path.
    out[0] = (uint8_t)(word >> 24);
    out[1] = (uint8_t)(word >> 16);
    out[2] = (uint8_t)(word >> 8);
    out[3] = (uint8_t)word;
    o->used += 4;
    return;
  }
  for (int shift = 24; shift >= 0; shift -= 8) {
    const uint8_t c = (uint8_t)(word >> shift);
    o->bytes[o->used++] = c;
    if (c == 255) o->bytes[o->used++] = 0;
  }
}

// The whole bytes still pending; the bits of a last partial byte are dropped.
void JPG_FlushBits(JPG_Output* o, JPG_BitState* b) {
  while (b->count >= 8) {
    const uint8_t c = (uint8_t)(b->buffer >> (b->count - 8));
    b->count -= 8;
    o->bytes[o->used++] = c;
    if (c == 255) o->bytes[o->used++] = 0;
  }
}

// Category (bit count) and value bits of a coefficient.
inline JPG_Code JPG_CalcBits(int val) {
  const unsigned magnitude = (unsigned)(val < 0 ? -val : val);
  val = val < 0 ? val - 1 : val;
  const uint16_t length = magnitude ? (uint16_t)(32 - __builtin_clz(magnitude)) : 1;
  return JPG_Code{(uint16_t)(val & ((1 << length) - 1)), length};
}

// One-dimensional AAN forward DCT, T being float (one transform) or four
// floats (four transforms side by side, lane by lane): element i is p[i]. Each
// lane sees the same single-precision operations in the same order.
template <typename T, typename Mul>
inline void JPG_DCT(T* p, Mul mul) {
  const T d0 = p[0], d1 = p[1], d2 = p[2], d3 = p[3], d4 = p[4], d5 = p[5], d6 = p[6], d7 = p[7];
  const T tmp0 = d0 + d7, tmp7 = d0 - d7, tmp1 = d1 + d6, tmp6 = d1 - d6;
  const T tmp2 = d2 + d5, tmp5 = d2 - d5, tmp3 = d3 + d4, tmp4 = d3 - d4;
  // Even part.
  T tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3, tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
  p[0] = tmp10 + tmp11;
  p[4] = tmp10 - tmp11;
  const T z1 = mul(tmp12 + tmp13, 0.707106781f);
  p[2] = tmp13 + z1;
  p[6] = tmp13 - z1;
  // Odd part.
  tmp10 = tmp4 + tmp5;
  tmp11 = tmp5 + tmp6;
  tmp12 = tmp6 + tmp7;
  const T z5 = mul(tmp10 - tmp12, 0.382683433f);
  const T z2 = mul(tmp10, 0.541196100f) + z5;
  const T z4 = mul(tmp12, 1.306562965f) + z5;
  const T z3 = mul(tmp11, 0.707106781f);
  const T z11 = tmp7 + z3;
  const T z13 = tmp7 - z3;
  p[5] = z13 + z2;
  p[3] = z13 - z2;
  p[1] = z11 + z4;
  p[7] = z11 - z4;
}

// Rounds half away from zero: floor(v + 0.5) at or above 0, ceil(v - 0.5) below.
[[maybe_unused]] inline int JPG_Round(float v) { return (int)(v < 0 ? std::ceil(v - 0.5f) : std::floor(v + 0.5f)); }

#ifdef __SSE2__
// Four floats of one row of a data unit; a row is two of them (columns 0-3, 4-7).
struct JPG_F4 {
  __m128 v;
  JPG_F4 operator+(JPG_F4 o) const { return JPG_F4{_mm_add_ps(v, o.v)}; }
  JPG_F4 operator-(JPG_F4 o) const { return JPG_F4{_mm_sub_ps(v, o.v)}; }
};

inline JPG_F4 JPG_Mul4(JPG_F4 a, float c) { return JPG_F4{_mm_mul_ps(a.v, _mm_set1_ps(c))}; }

// Transposes the 8x8 unit held as rows lo[k] (columns 0-3) and hi[k] (4-7).
inline void JPG_Transpose(JPG_F4* lo, JPG_F4* hi) {
  __m128 a0 = lo[0].v, a1 = lo[1].v, a2 = lo[2].v, a3 = lo[3].v;  // rows 0-3, columns 0-3
  __m128 b0 = hi[0].v, b1 = hi[1].v, b2 = hi[2].v, b3 = hi[3].v;  // rows 0-3, columns 4-7
  __m128 c0 = lo[4].v, c1 = lo[5].v, c2 = lo[6].v, c3 = lo[7].v;  // rows 4-7, columns 0-3
  __m128 d0 = hi[4].v, d1 = hi[5].v, d2 = hi[6].v, d3 = hi[7].v;  // rows 4-7, columns 4-7
  _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
  _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
  _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
  _MM_TRANSPOSE4_PS(d0, d1, d2, d3);
  lo[0].v = a0, lo[1].v = a1, lo[2].v = a2, lo[3].v = a3;
  hi[0].v = c0, hi[1].v = c1, hi[2].v = c2, hi[3].v = c3;
  lo[4].v = b0, lo[5].v = b1, lo[6].v = b2, lo[7].v = b3;
  hi[4].v = d0, hi[5].v = d1, hi[6].v = d2, hi[7].v = d3;
}

// Transforms one 8x8 data unit (row k at unit + k * stride) and quantises it into DU, zig-zag order: the row
// transforms four side by side (transposed: lane k is row k), then,
// transposed back, the column transforms. A value rounds half away from
// zero: floor(v + 0.5) at or above 0 and ceil(v - 0.5) below are the
// truncations of those sums.
void JPG_TransformDU(const float* unit, size_t stride, const float* fdtbl, int16_t* DU) {
  JPG_F4 lo[8], hi[8];
  for (int k = 0; k < 8; ++k) {
    lo[k].v = _mm_loadu_ps(unit + (size_t)k * stride);
    hi[k].v = _mm_loadu_ps(unit + (size_t)k * stride + 4);
  }
  JPG_Transpose(lo, hi);
  JPG_DCT(lo, JPG_Mul4);
  JPG_DCT(hi, JPG_Mul4);
  JPG_Transpose(lo, hi);
  JPG_DCT(lo, JPG_Mul4);
  JPG_DCT(hi, JPG_Mul4);
  alignas(16) int32_t q[64];
  const __m128 zero = _mm_setzero_ps(), half = _mm_set1_ps(0.5f);
  for (int k = 0; k < 8; ++k) {
    for (int h = 0; h < 2; ++h) {
      const __m128 x = _mm_mul_ps((h ? hi : lo)[k].v, _mm_loadu_ps(fdtbl + 8 * k + 4 * h));
      const __m128 negative = _mm_cmplt_ps(x, zero);
      const __m128 r =
          _mm_or_ps(_mm_and_ps(negative, _mm_sub_ps(x, half)), _mm_andnot_ps(negative, _mm_add_ps(x, half)));
      _mm_store_si128(reinterpret_cast<__m128i*>(q + 8 * k + 4 * h), _mm_cvttps_epi32(r));
    }
  }
  // Gathered in zig-zag order from fixed places (the loop unrolls).
#pragma GCC unroll 64
  for (int i = 0; i < 64; ++i) DU[i] = (int16_t)q[kNatural[i]];
}

typedef void (*JPG_TransformFn)(const float*, size_t, const float*, int16_t*);

JPG_TransformFn JPG_PickTransform() {
#if defined(VELMORA_SIMD_SETS)
  return Velmora_Simd_Pick<JPG_TransformFn>(JPG_TransformDU, {{Velmora_SimdFeature::AVX2, JPG_TransformDUAVX2}});
#else
  return JPG_TransformDU;
#endif
}
#else
void JPG_TransformDU(const float* unit, size_t stride, const float* fdtbl, int16_t* DU) {
  float CDU[64];
  for (int k = 0; k < 8; ++k) std::memcpy(CDU + 8 * k, unit + (size_t)k * stride, 8 * sizeof(float));
  auto mul = [](float a, float c) { return a * c; };
  for (int i = 0; i < 64; i += 8) {
    float p[8];
    std::memcpy(p, CDU + i, sizeof p);
    JPG_DCT(p, mul);
    std::memcpy(CDU + i, p, sizeof p);
  }
  for (int i = 0; i < 8; ++i) {
    float p[8];
    for (int k = 0; k < 8; ++k) p[k] = CDU[i + 8 * k];
    JPG_DCT(p, mul);
    for (int k = 0; k < 8; ++k) CDU[i + 8 * k] = p[k];
  }
  for (int i = 0; i < 64; ++i) DU[zigzagPosition[i]] = (int16_t)JPG_Round(CDU[i] * fdtbl[i]);
}

typedef void (*JPG_TransformFn)(const float*, size_t, const float*, int16_t*);

JPG_TransformFn JPG_PickTransform() { return JPG_TransformDU; }
#endif

// The entropy-coded bits of one block row before they join the file: whole
// 32-bit words (most significant bit first, not yet stuffed) and the pending
// bits. Grows as needed; `failed` when memory runs out.
struct JPG_RowBits {
  uint32_t* words;
  size_t used;
  size_t capacity;
  uint64_t buffer;  // the low `count` bits are pending
  int32_t count;
  bool failed;
};

// Room for `n` more words.
bool JPG_RowBits_Reserve(JPG_RowBits* r, size_t n) {
  if (r->used + n <= r->capacity) return true;
  size_t c = r->capacity ? r->capacity : 1024;
  while (c < r->used + n) c *= 2;
  uint32_t* p = (uint32_t*)std::realloc(r->words, c * sizeof(uint32_t));
  if (!p) {
    r->failed = true;
    return false;
  }
  r->words = p;
  r->capacity = c;
  return true;
}

// Up to 32 bits; the caller reserved a word.
inline void JPG_RowBits_Put(JPG_RowBits* r, uint32_t code, int length) {
  r->buffer = (r->buffer << length) | code;
  r->count += length;
  if (r->count < 32) return;
  r->count -= 32;
  r->words[r->used++] = (uint32_t)(r->buffer >> r->count);
}

// Bit k set when coefficient k of the unit (zig-zag order) is not zero.
inline uint64_t JPG_NonZeroMask(const int16_t* DU) {
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  uint64_t mask = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i a = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(DU + 16 * k)), zero);
    const __m128i b = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(DU + 16 * k + 8)), zero);
    mask |= (uint64_t)(uint16_t)_mm_movemask_epi8(_mm_packs_epi16(a, b)) << (16 * k);
  }
  return ~mask;
#else
  uint64_t mask = 0;
  for (int k = 0; k < 64; ++k) mask |= (uint64_t)(DU[k] != 0) << k;
  return mask;
#endif
}

// Codes one quantised data unit against the DC predictor. Needs room for 64
// codes of up to 27 bits plus three runs of 16 zeros: kMaxDUWords.
void JPG_CodeDU(JPG_RowBits* r, const int16_t* DU, int DC, const JPG_CodeTable& HTDC, const JPG_CodeTable& HTAC) {
  const int diff = DU[0] - DC;
  if (diff == 0) {
    JPG_RowBits_Put(r, HTDC.entry[0].code, HTDC.entry[0].length);
  } else {
    const JPG_Code b = JPG_CalcBits(diff);
    const JPG_Code h = HTDC.entry[b.length];
    JPG_RowBits_Put(r, ((uint32_t)h.code << b.length) | b.code, h.length + b.length);
  }
  // The AC coefficients that are not zero, in order; runs of zeros between.
  uint64_t nonZero = JPG_NonZeroMask(DU) & ~(uint64_t)1;
  int last = 0;
  while (nonZero) {
    const int i = __builtin_ctzll(nonZero);
    nonZero &= nonZero - 1;
    int nrzeroes = i - last - 1;
    last = i;
    for (; nrzeroes >= 16; nrzeroes -= 16) JPG_RowBits_Put(r, HTAC.entry[0xF0].code, HTAC.entry[0xF0].length);
    const JPG_Code b = JPG_CalcBits(DU[i]);
    const JPG_Code h = HTAC.entry[(nrzeroes << 4) + b.length];
    JPG_RowBits_Put(r, ((uint32_t)h.code << b.length) | b.code, h.length + b.length);
  }
  if (last != 63) JPG_RowBits_Put(r, HTAC.entry[0x00].code, HTAC.entry[0x00].length);
}

// Words one coded data unit can take: 64 symbols of at most 27 bits, three
// runs of 16 zeros and the end of block, in whole words.
constexpr size_t kMaxDUWords = (64 * 27 + 4 * 16 + 31) / 32 + 1;

// Rows of 8x8 blocks transformed and quantised on the workers: units of
// block row r (of the piece that starts at block row `first`) at
// coef + (r * blocksPerRow + bx) * 192, Y, Cb, Cr.
struct JPG_TransformJob {
  const uint8_t* data;       // packed pixels, or null when reading `image`
  const Velmora_VIB* image;  // the record whose rows are reduced to 8-bit RGB line by line
  int32_t width;
  int32_t height;
  int32_t components;
  int32_t blocksPerRow;
  int32_t first;
  const float* fdtblY;
  const float* fdtblUV;
  int16_t* coef;
  int32_t firstRow;
  int32_t endRow;
  // Coding: a stream per block row of the piece, and the DC predictors Y, U,
  // V before the piece's first unit.
  JPG_RowBits* rows;
  const int* firstDC;
};

// One row of three planes to packed bytes: samples shifted to 8 bits, limited to 0 .. 255.
VELMORA_VECTOR_CLONES void JPG_ReduceRow(const Velmora_VIB_Sample* r, const Velmora_VIB_Sample* g,
                                         const Velmora_VIB_Sample* b, uint8_t* out, int32_t n, int shift) {
  for (int32_t x = 0; x < n; ++x) {
    Velmora_VIB_Sample s[3] = {r[x], g[x], b[x]};
    for (int c = 0; c < 3; ++c) {
      const Velmora_VIB_Sample v = shift >= 0 ? s[c] >> shift : s[c] << -shift;
      out[3 * x + c] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
}

// Y, U and V of the pixels from column `col` on (the last one repeated up to
// `span`), one line; R, G and B at offsets 0, ofsG and ofsB of each pixel.
void JPG_ColourScalar(const uint8_t* line, int width, int components, size_t col, size_t span, float* yk, float* uk,
                      float* vk) {
  const int ofsG = components > 1 ? 1 : 0, ofsB = components > 1 ? 2 : 0;
  for (; col < span; ++col) {
    const uint8_t* p = line + (col < (size_t)width ? col : (size_t)width - 1) * (size_t)components;
    const float R = p[0], G = p[ofsG], B = p[ofsB];
    yk[col] = 0.29900f * R - 128 + 0.58700f * G + 0.11400f * B;
    uk[col] = -0.16874f * R - 0.33126f * G + 0.50000f * B;
    vk[col] = 0.50000f * R - 0.41869f * G - 0.08131f * B;
  }
}

void JPG_ColourLine(const uint8_t* line, int width, int components, size_t span, float* yk, float* uk, float* vk) {
  size_t col = 0;
#if defined(VELMORA_SIMD_SETS)
  if (components == 3 && Velmora_Simd_Has(Velmora_SimdFeature::AVX2)) col = JPG_ColourAVX2(line, width, yk, uk, vk);
#endif
  JPG_ColourScalar(line, width, components, col, span, yk, uk, vk);
}

void JPG_TransformRows(void* record) {
  const JPG_TransformJob* job = static_cast<const JPG_TransformJob*>(record);
  const int components = job->components, width = job->width, height = job->height;
  const size_t rowBytes = (size_t)width * (size_t)components;
  const size_t span = (size_t)job->blocksPerRow * 8;  // columns, the last repeated to whole blocks
  // Every value is written before it is read: no clearing. Without the
  // memory for its lines the record's rows are marked failed, which the
  // encoder reports as a want of memory when it joins them.
  std::unique_ptr<float[]> planes(new (std::nothrow) float[3 * 8 * span]);
  std::unique_ptr<uint8_t[]> reduced(job->image ? new (std::nothrow) uint8_t[rowBytes] : nullptr);
  if (!planes || (job->image && !reduced)) {
    for (int32_t r = job->firstRow; r < job->endRow; ++r) job->rows[r].failed = true;
    return;
  }
  float* Y = planes.get();
  float* U = Y + 8 * span;
  float* V = U + 8 * span;
  // A record's rows are reduced to 8-bit RGB one line at a time, into a line
  // that stays in the cache, rather than into a whole packed copy first.
  const JPG_TransformFn transform = JPG_PickTransform();
  const Velmora_VIB* image = job->image;
  const int shift = image ? (int)image->bitsPerChannel - 8 : 0;
  for (int32_t r = job->firstRow; r < job->endRow; ++r) {
    const int y = (job->first + r) * 8;
    for (int k = 0; k < 8; ++k) {
      const int32_t row = y + k < height ? y + k : height - 1;
      const uint8_t* line = image ? nullptr : job->data + (size_t)row * rowBytes;
      if (image) {
        const uint32_t at = Velmora_VIB_Index(image, 0, row);
        JPG_ReduceRow(image->red + at, image->green + at, image->blue + at, reduced.get(), width, shift);
        line = reduced.get();
      }
      JPG_ColourLine(line, width, components, span, Y + (size_t)k * span, U + (size_t)k * span, V + (size_t)k * span);
    }
    int16_t* out = job->coef + (size_t)r * (size_t)job->blocksPerRow * 192;
    for (size_t x = 0; x < span; x += 8, out += 192) {
      transform(Y + x, span, job->fdtblY, out);
      transform(U + x, span, job->fdtblUV, out + 64);
      transform(V + x, span, job->fdtblUV, out + 128);
    }
  }
}

// Codes block rows of the piece, each into its own stream; the predictor of a
// unit is the DC of the unit before it in coding order.
void JPG_CodeRows(void* record) {
  const JPG_TransformJob* job = static_cast<const JPG_TransformJob*>(record);
  const size_t units = (size_t)job->blocksPerRow;
  for (int32_t row = job->firstRow; row < job->endRow; ++row) {
    JPG_RowBits* r = job->rows + row;
    r->used = 0;
    r->buffer = 0;
    r->count = 0;
    const int16_t* du = job->coef + (size_t)row * units * 192;
    int DCY = job->firstDC[0], DCU = job->firstDC[1], DCV = job->firstDC[2];
    if (row > 0) {
      const int16_t* previous = du - 192;
      DCY = previous[0], DCU = previous[64], DCV = previous[128];
    }
    for (size_t k = 0; k < units; ++k, du += 192) {
      if (!JPG_RowBits_Reserve(r, 3 * kMaxDUWords)) return;
      JPG_CodeDU(r, du, DCY, YDC_HT, YAC_HT);
      JPG_CodeDU(r, du + 64, DCU, UVDC_HT, UVAC_HT);
      JPG_CodeDU(r, du + 128, DCV, UVDC_HT, UVAC_HT);
      DCY = du[0], DCU = du[64], DCV = du[128];
    }
  }
}

// One step of the encoder: the worker codes its band of one piece, then
// transforms its band of the next (either band may be empty).
struct JPG_StepJob {
  JPG_TransformJob code;
  JPG_TransformJob transform;
};

void JPG_Step(void* record) {
  JPG_StepJob* job = static_cast<JPG_StepJob*>(record);
  if (job->code.endRow > job->code.firstRow) JPG_CodeRows(&job->code);
  if (job->transform.endRow > job->transform.firstRow) JPG_TransformRows(&job->transform);
}

}  // namespace

namespace {

// The file of packed pixels `data` or, with `data` null, of the record
// `image` reduced to 8-bit RGB (components 3); see Velmora_VIB_JPG_Encode.
uint8_t* JPG_Encode(const uint8_t* data, const Velmora_VIB* image, int32_t width, int32_t height, int32_t components,
                    int32_t quality, size_t* size) {
  if (size) *size = 0;
  if ((!data && !image) || !size || !width || !height || components > 4 || components < 1 || components == 2)
    return nullptr;
  // The frame header holds 16-bit sizes.
  if (width < 0 || height < 0 || width > 65535 || height > 65535) return nullptr;

  quality = quality ? quality : 90;
  quality = quality < 1 ? 1 : quality > 100 ? 100 : quality;
  quality = quality < 50 ? 5000 / quality : 200 - quality * 2;

  uint8_t YTable[64], UVTable[64];
  for (int i = 0; i < 64; ++i) {
    int yti = (YQT[i] * quality + 50) / 100;
    YTable[zigzagPosition[i]] = (uint8_t)(yti < 1 ? 1 : yti > 255 ? 255 : yti);
    int uvti = (UVQT[i] * quality + 50) / 100;
    UVTable[zigzagPosition[i]] = (uint8_t)(uvti < 1 ? 1 : uvti > 255 ? 255 : uvti);
  }
  float fdtbl_Y[64], fdtbl_UV[64];
  for (int row = 0, k = 0; row < 8; ++row) {
    for (int col = 0; col < 8; ++col, ++k) {
      fdtbl_Y[k] = 1 / (YTable[zigzagPosition[k]] * aasf[row] * aasf[col]);
      fdtbl_UV[k] = 1 / (UVTable[zigzagPosition[k]] * aasf[row] * aasf[col]);
    }
  }

  JPG_Output out{nullptr, 0, 0, false};
  JPG_Output* o = &out;
  JPG_PutBytes(o, head0, sizeof head0);
  JPG_PutBytes(o, YTable, 64);
  JPG_PutByte(o, 1);
  JPG_PutBytes(o, UVTable, 64);
  const uint8_t head1[24] = {0xFF,
                             0xC0,
                             0,
                             0x11,
                             8,
                             (uint8_t)(height >> 8),
                             (uint8_t)height,
                             (uint8_t)(width >> 8),
                             (uint8_t)width,
                             3,
                             1,
                             0x11,
                             0,
                             2,
                             0x11,
                             1,
                             3,
                             0x11,
                             1,
                             0xFF,
                             0xC4,
                             0x01,
                             0xA2,
                             0};
  JPG_PutBytes(o, head1, sizeof head1);
  JPG_PutBytes(o, std_dc_luminance_nrcodes + 1, 16);
  JPG_PutBytes(o, std_dc_luminance_values, sizeof std_dc_luminance_values);
  JPG_PutByte(o, 0x10);
  JPG_PutBytes(o, std_ac_luminance_nrcodes + 1, 16);
  JPG_PutBytes(o, std_ac_luminance_values, sizeof std_ac_luminance_values);
  JPG_PutByte(o, 1);
  JPG_PutBytes(o, std_dc_chrominance_nrcodes + 1, 16);
  JPG_PutBytes(o, std_dc_chrominance_values, sizeof std_dc_chrominance_values);
  JPG_PutByte(o, 0x11);
  JPG_PutBytes(o, std_ac_chrominance_nrcodes + 1, 16);
  JPG_PutBytes(o, std_ac_chrominance_values, sizeof std_ac_chrominance_values);
  JPG_PutBytes(o, head2, sizeof head2);

  // Pieces of block rows (about eight, more with many workers): in each step
  // the workers code a band of one piece into a stream per block row and
  // transform a band of the next piece; the streams are then joined here in
  // order.
  const int32_t blocksPerRow = (width + 7) / 8, blockRows = (height + 7) / 8;
  const int32_t workers = Velmora_VIB_Workers_Count();
  int32_t piece = workers * 8 > (blockRows + 7) / 8 ? workers * 8 : (blockRows + 7) / 8;
  // One worker transforms and codes in turn, with no start or wait: its
  // pieces stay within about 512 KiB of coefficients, so that they are still
  // in the cache when they are coded.
  if (workers <= 1) {
    const int64_t budget = ((int64_t)512 << 10) / ((int64_t)blocksPerRow * 192 * (int64_t)sizeof(int16_t));
    piece = budget < 1 ? 1 : (int32_t)(budget < blockRows ? budget : blockRows);
  }
  if (piece > blockRows) piece = blockRows;
  // Every buffer is held, so that no way out keeps one; a buffer that
  // cannot be had ends the encoding as a want of memory. Nothing below
  // throws (a worker marks its rows failed instead), so that the streams'
  // words are freed with their rows at the end.
  Velmora_VIB_HeldBlock heldCoef[2], heldRows[2];
  int16_t* coef[2] = {nullptr, nullptr};
  JPG_RowBits* rows[2] = {nullptr, nullptr};
  for (int k = 0; k < 2; ++k) {
    heldCoef[k].ref() = std::malloc((size_t)piece * (size_t)blocksPerRow * 192 * sizeof(int16_t));
    heldRows[k].ref() = std::calloc((size_t)piece, sizeof(JPG_RowBits));
    coef[k] = static_cast<int16_t*>(heldCoef[k].get());
    rows[k] = static_cast<JPG_RowBits*>(heldRows[k].get());
  }
  const Velmora_VIB_HeldBlock heldJobs(std::calloc((size_t)workers, sizeof(JPG_StepJob)));
  auto* jobs = static_cast<JPG_StepJob*>(heldJobs.get());
  bool failed = !coef[0] || !coef[1] || !rows[0] || !rows[1] || !jobs;
  JPG_BitState bits{0, 0};
  int DC[3] = {0, 0, 0};
  // Codes rows [0, codeRows) of the piece from block row codeFirst held in
  // buffers `code` and transforms rows [0, nextRows) of the piece from
  // nextFirst into the other buffers.
  auto step = [&](int32_t codeFirst, int32_t codeRows, int code, int32_t nextFirst, int32_t nextRows) {
    for (int32_t k = 0; k < workers; ++k) {
      jobs[k].code = JPG_TransformJob{data,    image,    width,      height, components, blocksPerRow, codeFirst,
                                      fdtbl_Y, fdtbl_UV, coef[code], 0,      0,          rows[code],   DC};
      Velmora_VIB_Workers_Band(codeRows, workers, k, &jobs[k].code.firstRow, &jobs[k].code.endRow);
      jobs[k].transform =
          JPG_TransformJob{data,    image,    width,          height, components, blocksPerRow,   nextFirst,
                           fdtbl_Y, fdtbl_UV, coef[code ^ 1], 0,      0,          rows[code ^ 1], DC};
      Velmora_VIB_Workers_Band(nextRows, workers, k, &jobs[k].transform.firstRow, &jobs[k].transform.endRow);
    }
    if (workers <= 1) JPG_Step(jobs);
    else Velmora_VIB_Workers_Run(JPG_Step, jobs, sizeof(JPG_StepJob), workers);
  };
  if (!failed) step(0, 0, 1, 0, piece);
  for (int32_t first = 0, cur = 0; !failed && first < blockRows; first += piece, cur ^= 1) {
    const int32_t n = blockRows - first < piece ? blockRows - first : piece;
    const int32_t next = first + piece;
    step(first, n, cur, next, next >= blockRows ? 0 : blockRows - next < piece ? blockRows - next : piece);
    for (int32_t row = 0; row < n && !failed; ++row) {
      const JPG_RowBits& r = rows[cur][row];
      // A word takes at most 8 bytes when stuffed; the pending bits up to 8.
      if (r.failed || !JPG_Reserve(o, r.used * 8 + 16)) {
        failed = true;
        break;
      }
      for (size_t k = 0; k < r.used; ++k) JPG_WriteBits(o, &bits, r.words[k], 32);
      if (r.count) JPG_WriteBits(o, &bits, (uint32_t)(r.buffer & ((1ull << r.count) - 1)), r.count);
    }
    // The predictors of the next piece, read before the step after next
    // transforms into these buffers.
    const int16_t* lastUnit = coef[cur] + ((size_t)n * (size_t)blocksPerRow - 1) * 192;
    DC[0] = lastUnit[0], DC[1] = lastUnit[64], DC[2] = lastUnit[128];
  }
  for (int k = 0; k < 2; ++k)
    for (int32_t row = 0; rows[k] && row < piece; ++row) std::free(rows[k][row].words);
  // Pad the last byte with 1-bits, then EOI.
  bool ok = false;
  if (!failed && JPG_Reserve(o, 16)) {
    JPG_WriteBits(o, &bits, 0x7F, 7);
    JPG_FlushBits(o, &bits);
    JPG_PutByte(o, 0xFF);
    JPG_PutByte(o, 0xD9);
    ok = !out.failed;
  }
  if (!ok) {
    std::free(out.bytes);
    return nullptr;
  }
  *size = out.used;
  return out.bytes;
}

// Writes an encoded file (null: nothing written) in place of any earlier one
// at `path` and frees the bytes; 1 when the whole file was written.
int32_t JPG_WriteFile(const char* path, uint8_t* bytes, size_t size) {
  const Velmora_VIB_HeldBlock held(bytes);  // freed also when the write gives up
  if (!bytes) return 0;
  return Velmora_Format_WriteAll(path, bytes, size) ? 1 : 0;
}

}  // namespace

uint8_t* Velmora_VIB_JPG_Encode(const uint8_t* data, int32_t width, int32_t height, int32_t components, int32_t quality,
                                size_t* size) {
  if (!data) {
    if (size) *size = 0;
    return nullptr;
  }
  return JPG_Encode(data, nullptr, width, height, components, quality, size);
}

int32_t Velmora_VIB_JPG_Write(const char* path, const uint8_t* data, int32_t width, int32_t height, int32_t components,
                              int32_t quality) {
  if (!path) return 0;
  size_t size = 0;
  uint8_t* bytes = Velmora_VIB_JPG_Encode(data, width, height, components, quality, &size);
  return JPG_WriteFile(path, bytes, size);
}

int32_t Velmora_VIB_SaveJPG(const Velmora_VIB* image, const char* path, int32_t quality) {
  if (!image || !path || image->width <= 0 || image->height <= 0) return 0;
  size_t size = 0;
  uint8_t* bytes = JPG_Encode(nullptr, image, image->width, image->height, 3, quality, &size);
  return JPG_WriteFile(path, bytes, size);
}

uint8_t* Velmora_VIB_EncodeJPG(const Velmora_VIB* image, int32_t quality, size_t* size) {
  if (size) *size = 0;
  if (!image || !size || image->width <= 0 || image->height <= 0) return nullptr;
  return JPG_Encode(nullptr, image, image->width, image->height, 3, quality, size);
}
