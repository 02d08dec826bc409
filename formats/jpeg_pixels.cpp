// Pixel stages of the JPEG decoder. The inverse DCT is the separable integer
// transform with 11 multiplications per pass and all-zero shortcuts in both
// passes (on processors with 256-bit integer lanes, eight rows or columns at
// once, see jpeg_idct_vector.cpp); the chroma doubling's four-tap rows and
// columns run 32 outputs at once on such processors (see
// jpeg_upsample_vector.cpp); the colour conversion splits each product into a
// multiple of 256 and a remainder that fits 16 bits, so that 16, 32 or 64
// pixels convert at once with exactly the results of the 32-bit formula.
#include "formats/jpeg_pixels.h"
#include "image/core/simd_level.h"

#include <cstdlib>
#include <cstring>

#include "formats/jpeg_idct_vector.h"
#include "formats/jpeg_upsample_vector.h"
#include "image/core/simd.h"
#include "image/core/workers.h"

#include "formats/jpeg_pixels_lanes.h"

namespace {

constexpr int W1 = 2841, W2 = 2676, W3 = 2408, W5 = 1609, W6 = 1108, W7 = 565;

inline uint8_t njClip(int64_t x) { return x < 0 ? 0 : (x > 0xFF ? 0xFF : (uint8_t)x); }

// The transform works on 64-bit intermediates: for every coefficient that a
// real 8-bit image produces the results equal those of 32-bit arithmetic, and
// hostile coefficients cannot overflow.
inline void njRowIDCT(int32_t* blk) {
  int64_t x0, x1, x2, x3, x4, x5, x6, x7, x8;
  if (!((x1 = (int64_t)blk[4] << 11) | (x2 = blk[6]) | (x3 = blk[2]) | (x4 = blk[1]) | (x5 = blk[7]) | (x6 = blk[5]) |
        (x7 = blk[3]))) {
    blk[0] = blk[1] = blk[2] = blk[3] = blk[4] = blk[5] = blk[6] = blk[7] = (int32_t)((uint32_t)blk[0] << 3);
    return;
  }
  x0 = ((int64_t)blk[0] << 11) + 128;
  x8 = W7 * (x4 + x5);
  x4 = x8 + (W1 - W7) * x4;
  x5 = x8 - (W1 + W7) * x5;
  x8 = W3 * (x6 + x7);
  x6 = x8 - (W3 - W5) * x6;
  x7 = x8 - (W3 + W5) * x7;
  x8 = x0 + x1;
  x0 -= x1;
  x1 = W6 * (x3 + x2);
  x2 = x1 - (W2 + W6) * x2;
  x3 = x1 + (W2 - W6) * x3;
  x1 = x4 + x6;
  x4 -= x6;
  x6 = x5 + x7;
  x5 -= x7;
  x7 = x8 + x3;
  x8 -= x3;
  x3 = x0 + x2;
  x0 -= x2;
  x2 = (181 * (x4 + x5) + 128) >> 8;
  x4 = (181 * (x4 - x5) + 128) >> 8;
  blk[0] = (int32_t)((x7 + x1) >> 8);
  blk[1] = (int32_t)((x3 + x2) >> 8);
  blk[2] = (int32_t)((x0 + x4) >> 8);
  blk[3] = (int32_t)((x8 + x6) >> 8);
  blk[4] = (int32_t)((x8 - x6) >> 8);
  blk[5] = (int32_t)((x0 - x4) >> 8);
  blk[6] = (int32_t)((x3 - x2) >> 8);
  blk[7] = (int32_t)((x7 - x1) >> 8);
}

inline void njColIDCT(const int32_t* blk, uint8_t* out, int32_t stride) {
  int64_t x0, x1, x2, x3, x4, x5, x6, x7, x8;
  if (!((x1 = (int64_t)blk[8 * 4] << 8) | (x2 = blk[8 * 6]) | (x3 = blk[8 * 2]) | (x4 = blk[8 * 1]) |
        (x5 = blk[8 * 7]) | (x6 = blk[8 * 5]) | (x7 = blk[8 * 3]))) {
    const uint8_t v = njClip((((int64_t)blk[0] + 32) >> 6) + 128);
    for (int i = 0; i < 8; ++i) out[i * stride] = v;
    return;
  }
  x0 = ((int64_t)blk[0] << 8) + 8192;
  x8 = W7 * (x4 + x5) + 4;
  x4 = (x8 + (W1 - W7) * x4) >> 3;
  x5 = (x8 - (W1 + W7) * x5) >> 3;
  x8 = W3 * (x6 + x7) + 4;
  x6 = (x8 - (W3 - W5) * x6) >> 3;
  x7 = (x8 - (W3 + W5) * x7) >> 3;
  x8 = x0 + x1;
  x0 -= x1;
  x1 = W6 * (x3 + x2) + 4;
  x2 = (x1 - (W2 + W6) * x2) >> 3;
  x3 = (x1 + (W2 - W6) * x3) >> 3;
  x1 = x4 + x6;
  x4 -= x6;
  x6 = x5 + x7;
  x5 -= x7;
  x7 = x8 + x3;
  x8 -= x3;
  x3 = x0 + x2;
  x0 -= x2;
  x2 = (181 * (x4 + x5) + 128) >> 8;
  x4 = (181 * (x4 - x5) + 128) >> 8;
  out[0] = njClip(((x7 + x1) >> 14) + 128);
  out[stride] = njClip(((x3 + x2) >> 14) + 128);
  out[2 * stride] = njClip(((x0 + x4) >> 14) + 128);
  out[3 * stride] = njClip(((x8 + x6) >> 14) + 128);
  out[4 * stride] = njClip(((x8 - x6) >> 14) + 128);
  out[5 * stride] = njClip(((x0 - x4) >> 14) + 128);
  out[6 * stride] = njClip(((x3 - x2) >> 14) + 128);
  out[7 * stride] = njClip(((x7 - x1) >> 14) + 128);
}

// Interpolation taps of the chroma doubling.
enum {
  CF4A = -9,
  CF4B = 111,
  CF4C = 29,
  CF4D = -3,
  CF3A = 28,
  CF3B = 109,
  CF3C = -9,
  CF3X = 104,
  CF3Y = 27,
  CF3Z = -3,
  CF2A = 139,
  CF2B = -11
};

// In 32 bits (the sums of four taps over bytes stay far inside), so that the
// loops over a row can run on vector lanes.
inline uint8_t CF(int32_t x) {
  const int32_t v = (x + 64) >> 7;
  return (uint8_t)(v < 0 ? 0 : v > 0xFF ? 0xFF : v);
}

// Whether the four-tap rows and columns run on vector lanes (see
// jpeg_upsample_vector.cpp); the rest of a row takes the loops below.
bool njUpsampleVector() {
  const bool vector = njUpsampleVectorAvailable() && njUpsampleTapsFit(CF4A, CF4B, CF4C, CF4D);
  return vector;
}

// Rows [firstRow, endRow) of one doubling, a band per worker.
struct njUpsampleJob {
  const uint8_t* in;
  uint8_t* out;
  int32_t width;
  int32_t stride;
  int32_t firstRow;
  int32_t endRow;
};

void njUpsampleRun(void (*fn)(void*), njUpsampleJob first, int32_t rows) {
  const int32_t workers = Velmora_VIB_Workers_Count();
  njUpsampleJob* jobs = Velmora_VIB_Workers_NewRecords<njUpsampleJob>(workers);
  const Velmora_VIB_Workers_RecordsFree releaseJobs{jobs};
  jobs[0] = first;
  Velmora_VIB_Workers_RunBands(fn, jobs, workers, rows, &njUpsampleJob::firstRow, &njUpsampleJob::endRow);
}

// The inner outputs of one row doubled horizontally: pairs from four taps,
// each half computed along the row into `odd` and `even` (xmax bytes each),
// then interleaved.
VELMORA_VECTOR_CLONES void njUpsampleHInner(const uint8_t* __restrict lin, uint8_t* __restrict lout, int32_t xmax,
                                            uint8_t* __restrict odd, uint8_t* __restrict even) {
  for (int32_t x = 0; x < xmax; ++x)
    odd[x] = CF(CF4A * lin[x] + CF4B * lin[x + 1] + CF4C * lin[x + 2] + CF4D * lin[x + 3]);
  for (int32_t x = 0; x < xmax; ++x)
    even[x] = CF(CF4D * lin[x] + CF4C * lin[x + 1] + CF4B * lin[x + 2] + CF4A * lin[x + 3]);
  for (int32_t x = 0; x < xmax; ++x) {
    lout[(x << 1) + 3] = odd[x];
    lout[(x << 1) + 4] = even[x];
  }
}

// Two output rows of the vertical doubling from four input rows.
VELMORA_VECTOR_CLONES void njUpsampleVPair(const uint8_t* __restrict a, const uint8_t* __restrict b,
                                           const uint8_t* __restrict c, const uint8_t* __restrict d,
                                           uint8_t* __restrict o1, uint8_t* __restrict o2, int32_t w) {
  for (int32_t x = 0; x < w; ++x) {
    o1[x] = CF(CF4A * a[x] + CF4B * b[x] + CF4C * c[x] + CF4D * d[x]);
    o2[x] = CF(CF4D * a[x] + CF4C * b[x] + CF4B * c[x] + CF4A * d[x]);
  }
}

// 4-tap vertical interpolation of one output row from four rows.
VELMORA_VECTOR_CLONES void njUpsampleVTapRow(const uint8_t* __restrict a, const uint8_t* __restrict b,
                                             const uint8_t* __restrict c, const uint8_t* __restrict d, int32_t ta,
                                             int32_t tb, int32_t tc, int32_t td, uint8_t* __restrict o, int32_t w) {
  for (int32_t x = 0; x < w; ++x) o[x] = CF(ta * a[x] + tb * b[x] + tc * c[x] + td * d[x]);
}

// Input rows of the band doubled horizontally.
void njUpsampleHRows(void* record) {
  const njUpsampleJob* job = static_cast<const njUpsampleJob*>(record);
  const int32_t n = job->width, xmax = n - 3;
  uint8_t* scratch = (uint8_t*)std::malloc(2 * (size_t)(xmax > 0 ? xmax : 1));
  for (int32_t y = job->firstRow; y < job->endRow; ++y)
    njUpsampleHRow(job->in + (size_t)y * (size_t)job->stride, job->out + (size_t)y * (size_t)n * 2, n, scratch);
  std::free(scratch);
}

// Output row pairs 2y + 3, 2y + 4 for the band's y (each from input rows y .. y + 3).
void njUpsampleVRows(void* record) {
  const njUpsampleJob* job = static_cast<const njUpsampleJob*>(record);
  const int32_t w = job->width;
  for (int32_t y = job->firstRow; y < job->endRow; ++y) {
    const uint8_t* a = job->in + (size_t)y * (size_t)job->stride;
    const uint8_t *b = a + job->stride, *c = b + job->stride, *d = c + job->stride;
    uint8_t* o1 = job->out + (size_t)(2 * y + 3) * (size_t)w;
    int32_t x = 0;
    if (njUpsampleVector()) {
      x = njUpsampleVVector(a, b, c, d, CF4A, CF4B, CF4C, CF4D, o1, w);
      njUpsampleVVector(a, b, c, d, CF4D, CF4C, CF4B, CF4A, o1 + w, w);
    }
    njUpsampleVPair(a + x, b + x, c + x, d + x, o1 + x, o1 + w + x, w - x);
  }
}

}  // namespace

void njUpsampleHRow(const uint8_t* lin, uint8_t* lout, int32_t n, uint8_t* scratch) {
  const int32_t xmax = n - 3;
  lout[0] = CF(CF2A * lin[0] + CF2B * lin[1]);
  lout[1] = CF(CF3X * lin[0] + CF3Y * lin[1] + CF3Z * lin[2]);
  lout[2] = CF(CF3A * lin[0] + CF3B * lin[1] + CF3C * lin[2]);
  int32_t x = njUpsampleVector() ? njUpsampleHVector(lin, lout, xmax, CF4A, CF4B, CF4C, CF4D) : 0;
  if (scratch && !x) {
    njUpsampleHInner(lin, lout, xmax, scratch, scratch + xmax);
  } else {
    for (; x < xmax; ++x) {
      lout[(x << 1) + 3] = CF(CF4A * lin[x] + CF4B * lin[x + 1] + CF4C * lin[x + 2] + CF4D * lin[x + 3]);
      lout[(x << 1) + 4] = CF(CF4D * lin[x] + CF4C * lin[x + 1] + CF4B * lin[x + 2] + CF4A * lin[x + 3]);
    }
  }
  // The last three outputs come from the last three samples of the row.
  lout[2 * n - 3] = CF(CF3A * lin[n - 1] + CF3B * lin[n - 2] + CF3C * lin[n - 3]);
  lout[2 * n - 2] = CF(CF3X * lin[n - 1] + CF3Y * lin[n - 2] + CF3Z * lin[n - 3]);
  lout[2 * n - 1] = CF(CF2A * lin[n - 1] + CF2B * lin[n - 2]);
}

void njUpsampleVRow(int32_t Y, int32_t n, const uint8_t* (*row)(void*, int32_t), void* context, uint8_t* out,
                    int32_t width) {
  // The input rows and taps of output row Y; a tap of 0 adds nothing, so the
  // two- and three-tap rows at the ends share the four-tap loop.
  int32_t r[4], t[4];
  if (Y < 3) {
    static const int32_t taps[3][3] = {{CF2A, CF2B, 0}, {CF3X, CF3Y, CF3Z}, {CF3A, CF3B, CF3C}};
    r[0] = 0, r[1] = 1, r[2] = 2, r[3] = 0;
    t[0] = taps[Y][0], t[1] = taps[Y][1], t[2] = taps[Y][2], t[3] = 0;
  } else if (Y >= 2 * n - 3) {
    static const int32_t taps[3][3] = {{CF3A, CF3B, CF3C}, {CF3X, CF3Y, CF3Z}, {CF2A, CF2B, 0}};
    const int32_t k = Y - (2 * n - 3);
    r[0] = n - 1, r[1] = n - 2, r[2] = n - 3, r[3] = n - 1;
    t[0] = taps[k][0], t[1] = taps[k][1], t[2] = taps[k][2], t[3] = 0;
  } else {
    const int32_t y = (Y - 3) >> 1;
    r[0] = y, r[1] = y + 1, r[2] = y + 2, r[3] = y + 3;
    if (((Y - 3) & 1) == 0) t[0] = CF4A, t[1] = CF4B, t[2] = CF4C, t[3] = CF4D;
    else t[0] = CF4D, t[1] = CF4C, t[2] = CF4B, t[3] = CF4A;
  }
  const uint8_t *a = row(context, r[0]), *b = row(context, r[1]), *c = row(context, r[2]), *d = row(context, r[3]);
  int32_t x = 0;
  if (Y >= 3 && Y < 2 * n - 3 && njUpsampleVector())
    x = njUpsampleVVector(a, b, c, d, t[0], t[1], t[2], t[3], out, width);
  njUpsampleVTapRow(a + x, b + x, c + x, d + x, t[0], t[1], t[2], t[3], out + x, width - x);
}

void njIDCTBlockScalar(int32_t* block, uint8_t* out, int32_t stride) {
  for (int i = 0; i < 64; i += 8) njRowIDCT(block + i);
  njIDCTColumnsScalar(block, out, stride);
}

void njIDCTColumnsScalar(const int32_t* block, uint8_t* out, int32_t stride) {
  for (int i = 0; i < 8; ++i) njColIDCT(block + i, out + i, stride);
}

void njIDCTBlock(int32_t* block, uint8_t* out, int32_t stride) {
  if (const njIDCTBlockFn vector = njIDCTBlockVector()) {
    vector(block, out, stride);
    return;
  }
  njIDCTBlockScalar(block, out, stride);
  std::memset(block, 0, 64 * sizeof(int32_t));
}

void njIDCTBlockPair(int32_t* a, uint8_t* outA, int32_t strideA, int32_t* b, uint8_t* outB, int32_t strideB) {
  if (const njIDCTPairFn pair = njIDCTPairVector()) {
    pair(a, outA, strideA, b, outB, strideB);
    return;
  }
  njIDCTBlock(a, outA, strideA);
  njIDCTBlock(b, outB, strideB);
}

void njIDCTFlat(int32_t dc, uint8_t* out, int32_t stride) {
  // The row pass gives dc << 3 (in 32 bits) everywhere, the column pass its
  // shortcut value.
  const int32_t r = (int32_t)((uint32_t)dc << 3);
  const uint64_t v = njClip((((int64_t)r + 32) >> 6) + 128) * 0x0101010101010101ull;
  for (int i = 0; i < 8; ++i) std::memcpy(out + (size_t)i * (size_t)stride, &v, 8);
}

uint8_t* njUpsampleH(const uint8_t* in, int32_t width, int32_t height, int32_t stride) {
  uint8_t* out = (uint8_t*)std::malloc((size_t)width * (size_t)height * 2);
  if (!out) return nullptr;
  njUpsampleRun(njUpsampleHRows, njUpsampleJob{in, out, width, stride, 0, 0}, height);
  return out;
}

uint8_t* njUpsampleV(const uint8_t* in, int32_t width, int32_t height, int32_t stride) {
  const int32_t w = width, s1 = stride;
  uint8_t* out = (uint8_t*)std::malloc((size_t)width * (size_t)height * 2);
  if (!out) return nullptr;
  auto row = [&](int32_t y) { return in + (size_t)y * (size_t)s1; };
  auto orow = [&](int32_t y) { return out + (size_t)y * (size_t)w; };
  const int32_t n = height;
  for (int32_t x = 0; x < w; ++x) {
    orow(0)[x] = CF(CF2A * row(0)[x] + CF2B * row(1)[x]);
    orow(1)[x] = CF(CF3X * row(0)[x] + CF3Y * row(1)[x] + CF3Z * row(2)[x]);
    orow(2)[x] = CF(CF3A * row(0)[x] + CF3B * row(1)[x] + CF3C * row(2)[x]);
  }
  // Rows by pairs, so that reads and writes run along memory.
  njUpsampleRun(njUpsampleVRows, njUpsampleJob{in, out, width, stride, 0, 0}, n - 3);
  for (int32_t x = 0; x < w; ++x) {
    orow(2 * n - 3)[x] = CF(CF3A * row(n - 1)[x] + CF3B * row(n - 2)[x] + CF3C * row(n - 3)[x]);
    orow(2 * n - 2)[x] = CF(CF3X * row(n - 1)[x] + CF3Y * row(n - 2)[x] + CF3Z * row(n - 3)[x]);
    orow(2 * n - 1)[x] = CF(CF2A * row(n - 1)[x] + CF2B * row(n - 2)[x]);
  }
  return out;
}

void njYCbCrRowScalar(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* rgb, int32_t width) {
  for (int32_t x = 0; x < width; ++x) {
    const int32_t l = y[x], b = cb[x] - 128, r = cr[x] - 128;
    // 359 = 256 + 103, -183 = -256 + 73, 454 = 512 - 58: the multiples of
    // 256 pass the shift whole.
    rgb[0] = njClip(l + r + ((103 * r + 128) >> 8));
    rgb[1] = njClip(l - r + ((73 * r - 88 * b + 128) >> 8));
    rgb[2] = njClip(l + 2 * b + ((128 - 58 * b) >> 8));
    rgb += 3;
  }
}

namespace {

typedef void (*njRowFn)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int32_t);

njRowFn njPickRow() {
#if defined(VELMORA_SIMD_SETS)
  return Velmora_Simd_Pick<njRowFn>(njYCbCrRowScalar, {{Velmora_SimdFeature::AVX512VBMI, njYCbCrRowAVX512VBMI},
                                                       {Velmora_SimdFeature::AVX2, njYCbCrRowAVX2}});
#else
  return njYCbCrRowScalar;
#endif
}

}  // namespace

void njYCbCrRow(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* rgb, int32_t width) {
  const njRowFn row = njPickRow();
  row(y, cb, cr, rgb, width);
}
