// The two pass workers of the single-precision 2-D FFT.
//
// A worker takes a block of up to 16 lines at a time (rows in the first pass,
// columns in the second) and copies it into a buffer of its own with the lines'
// values side by side: element e of all 3 x 16 channel-lines at buffer row e.
// The radix-2 butterflies then run across the buffer rows, every butterfly on
// all the lanes at once, which vectorises and keeps the column pass from
// striding through the whole image once per stage. The first stages run
// within chunks that stay in the first-level cache, the later ones two at a
// time. The arithmetic per value is the plain one of the radix-2 line: the
// same twiddles from the half-angle recurrence, the same operations in the
// same order, so the result does not depend on the blocking.
#include "image/spectral/fft_float.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "image/core/simd.h"
#include "image/core/workers.h"
#include "image/spectral/fft.h"
#include "image/spectral/fft_twiddles.h"

namespace {

constexpr int32_t kBlockLines = 16;    // lines per block
constexpr size_t kChunkFloats = 3072;  // first-stage chunk: floats per part (12 KiB)

inline void Butterfly(float* __restrict xp, float* __restrict yp, float* __restrict xq, float* __restrict yq, float u1,
                      float u2, size_t lanes) {
  for (size_t l = 0; l < lanes; ++l) {
    const float t1 = u1 * xq[l] - u2 * yq[l];
    const float t2 = u1 * yq[l] + u2 * xq[l];
    xq[l] = xp[l] - t1;
    yq[l] = yp[l] - t2;
    xp[l] = xp[l] + t1;
    yp[l] = yp[l] + t2;
  }
}

// Stages [from, to) over count buffer rows of `lanes` floats.
VELMORA_VECTOR_CLONES void Stages(float* re, float* im, size_t lanes, size_t count, int32_t from, int32_t to,
                                  const float* u1s, const float* u2s) {
  int32_t s = from;
  for (; s + 1 < to; s += 2) {  // two stages per pass: groups of four rows
    const size_t h = size_t(1) << s;
    for (size_t base = 0; base < count; base += 4 * h)
      for (size_t j = 0; j < h; ++j) {
        const size_t a = (base + j) * lanes, b = a + h * lanes, c = b + h * lanes, d = c + h * lanes;
        Butterfly(re + a, im + a, re + b, im + b, u1s[h - 1 + j], u2s[h - 1 + j], lanes);
        Butterfly(re + c, im + c, re + d, im + d, u1s[h - 1 + j], u2s[h - 1 + j], lanes);
        Butterfly(re + a, im + a, re + c, im + c, u1s[2 * h - 1 + j], u2s[2 * h - 1 + j], lanes);
        Butterfly(re + b, im + b, re + d, im + d, u1s[2 * h - 1 + h + j], u2s[2 * h - 1 + h + j], lanes);
      }
  }
  if (s < to) {
    const size_t h = size_t(1) << s;
    for (size_t base = 0; base < count; base += 2 * h)
      for (size_t j = 0; j < h; ++j) {
        const size_t a = (base + j) * lanes, b = a + h * lanes;
        Butterfly(re + a, im + a, re + b, im + b, u1s[h - 1 + j], u2s[h - 1 + j], lanes);
      }
  }
}

// All stages of the buffer: the first ones chunk by chunk, then the rest.
void Transform(float* re, float* im, size_t lanes, int32_t stages, const float* u1s, const float* u2s) {
  const size_t length = size_t(1) << stages;
  int32_t early = 0;
  while (early < stages && (size_t(2) << early) * lanes <= kChunkFloats) ++early;
  const size_t chunk = size_t(1) << early;
  for (size_t c = 0; c < length; c += chunk) Stages(re + c * lanes, im + c * lanes, lanes, chunk, 0, early, u1s, u2s);
  Stages(re, im, lanes, length, early, stages, u1s, u2s);
}

uint32_t Reverse(uint32_t v, int32_t bits) {
  uint32_t r = 0;
  for (int32_t b = 0; b < bits; ++b) r = (r << 1) | ((v >> b) & 1u);
  return r;
}

// The worker's buffers: two parts of line length x lanes floats, twiddles, and
// the reversed element order of a row.
struct Scratch {
  float* re = nullptr;
  float* im = nullptr;
  float* u1s = nullptr;
  float* u2s = nullptr;
  uint32_t* reverse = nullptr;
  Scratch() = default;
  // Made through the empty one: a buffer that cannot be had gives up with
  // the destructor run, which frees those had before it.
  Scratch(size_t length, size_t lanes, int32_t stages, bool inverse, int32_t reverseBits) : Scratch() {
    re = Alloc<float>(length * lanes);
    im = Alloc<float>(length * lanes);
    u1s = Alloc<float>(length);
    u2s = Alloc<float>(length);
    Velmora_FFT_Twiddles(stages, inverse, u1s, u2s);
    reverse = Alloc<uint32_t>(length);
    for (size_t k = 0; k < length; ++k) reverse[k] = reverseBits >= 0 ? Reverse(uint32_t(k), reverseBits) : uint32_t(k);
  }
  ~Scratch() {
    std::free(re);
    std::free(im);
    std::free(u1s);
    std::free(u2s);
    std::free(reverse);
  }
  template <typename T>
  static T* Alloc(size_t n) {
    T* p = static_cast<T*>(std::malloc((n ? n : 1) * sizeof(T)));
    if (!p) Velmora_VIB_OutOfMemory();
    return p;
  }
};

template <int C>
void ColumnsPass(const Velmora_FFT2D_Job* job) {
  const size_t length = size_t(job->columns), line = length * C;
  const int32_t perBlock = job->rows < kBlockLines ? job->rows : kBlockLines;
  const size_t lanes = size_t(perBlock) * C;
  // Reading the input: rows and elements in bit-reversed order. Reading the
  // output (already reordered in place): as they stand.
  const bool gather = job->inReal != job->outReal;
  const int32_t rowBits = Velmora_FFT_Log2Exact(uint64_t(job->rows));
  Scratch b(length, lanes, job->rowStages, job->inverse != 0, gather ? job->rowStages : -1);
  const float* srcRe = gather ? job->inReal : job->outReal;
  const float* srcIm = gather ? job->inImag : job->outImag;
  for (int32_t first = job->index * perBlock; first < job->rows; first += job->count * perBlock) {
    if (first % 32 == 0 && Velmora_VIB_ReportProgress(job->progress, job->context, first, job->rows + job->columns))
      return;
    for (int32_t r = 0; r < perBlock; ++r) {
      const size_t from = size_t(gather ? Reverse(uint32_t(first + r), rowBits) : uint32_t(first + r)) * line;
      for (size_t k = 0; k < length; ++k) {
        const size_t s = from + size_t(b.reverse[k]) * C, d = k * lanes + size_t(r) * C;
        for (int ch = 0; ch < C; ++ch) {
          b.re[d + ch] = srcRe[s + ch];
          b.im[d + ch] = srcIm[s + ch];
        }
      }
    }
    Transform(b.re, b.im, lanes, job->rowStages, b.u1s, b.u2s);
    for (int32_t r = 0; r < perBlock; ++r) {
      const size_t to = size_t(first + r) * line;
      for (size_t k = 0; k < length; ++k)
        for (int ch = 0; ch < C; ++ch) {
          job->outReal[to + k * C + ch] = b.re[k * lanes + size_t(r) * C + ch];
          job->outImag[to + k * C + ch] = b.im[k * lanes + size_t(r) * C + ch];
        }
    }
  }
}

template <int C>
void RowsPass(const Velmora_FFT2D_Job* job) {
  const size_t length = size_t(job->rows), line = size_t(job->columns) * C;
  const int32_t perBlock = job->columns < kBlockLines ? job->columns : kBlockLines;
  const size_t lanes = size_t(perBlock) * C;
  const float scale = 1.0f / float(job->inverse ? uint64_t(job->rows) : uint64_t(job->columns));
  Scratch b(length, lanes, job->columnStages, job->inverse != 0, -1);
  bool stopped = false;
  for (int32_t first = job->index * perBlock; first < job->columns; first += job->count * perBlock) {
    stopped = stopped || (first % 32 == 0 && Velmora_VIB_ReportProgress(job->progress, job->context, job->rows + first,
                                                                        job->rows + job->columns));
    float* re = job->outReal + size_t(first) * C;
    float* im = job->outImag + size_t(first) * C;
    if (stopped) {  // a stopped worker still scales its columns
      for (size_t i = 0; i < length; ++i)
        for (size_t l = 0; l < lanes; ++l) {
          re[i * line + l] *= scale;
          im[i * line + l] *= scale;
        }
      continue;
    }
    for (size_t i = 0; i < length; ++i) {
      std::memcpy(b.re + i * lanes, re + i * line, lanes * sizeof(float));
      std::memcpy(b.im + i * lanes, im + i * line, lanes * sizeof(float));
    }
    Transform(b.re, b.im, lanes, job->columnStages, b.u1s, b.u2s);
    for (size_t i = 0; i < length; ++i)
      for (size_t l = 0; l < lanes; ++l) {
        re[i * line + l] = b.re[i * lanes + l] * scale;
        im[i * line + l] = b.im[i * lanes + l] * scale;
      }
  }
}

}  // namespace

void Velmora_FFT2D_Columns_Thread(void* record) {
  const Velmora_FFT2D_Job* job = static_cast<const Velmora_FFT2D_Job*>(record);
  if (job->channels == 1) ColumnsPass<1>(job);
  else ColumnsPass<3>(job);
}

void Velmora_FFT2D_Rows_Thread(void* record) {
  const Velmora_FFT2D_Job* job = static_cast<const Velmora_FFT2D_Job*>(record);
  if (job->channels == 1) RowsPass<1>(job);
  else RowsPass<3>(job);
}

void FFT2Df_Reordered(intptr_t rows, uintptr_t columns, int32_t channels, int inverse, float* re, float* im,
                      Velmora_VIB_ProgressFn progress, void* context) {
  if (rows < 1 || rows > (intptr_t(1) << 28) || columns > (uintptr_t(1) << 28) || (channels != 1 && channels != 3))
    return;
  const int32_t rb = Velmora_FFT_Log2Exact(uint64_t(rows)), cb = Velmora_FFT_Log2Exact(uint64_t(columns));
  if (rb < 0 || cb < 0) return;
  const int32_t total = int32_t(rows) + int32_t(columns);
  if (Velmora_VIB_ReportProgress(progress, context, total, total)) return;
  const int32_t workers = Velmora_VIB_Workers_Count();
  Velmora_FFT2D_Job* jobs = Velmora_VIB_Workers_NewRecords<Velmora_FFT2D_Job>(workers);
  const Velmora_VIB_Workers_RecordsFree release{jobs};
  jobs[0] = Velmora_FFT2D_Job{
      int32_t(rows), int32_t(columns), cb, rb, uint8_t(inverse & 0xff), re, im, re, im, progress, context, 0,
      workers,       channels};
  Velmora_VIB_Workers_RunIndexed(Velmora_FFT2D_Columns_Thread, jobs, workers, &Velmora_FFT2D_Job::index);
  Velmora_VIB_Workers_RunIndexed(Velmora_FFT2D_Rows_Thread, jobs, workers, &Velmora_FFT2D_Job::index);
}
