// The separable band worker shared by the fractional Gaussian blur and its
// second-order companion, and the weights of both.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/kernel.h"
#include "image/core/simd.h"
#include "image/filters/blur_filter.h"
#include "image/filters/blur_vector.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

typedef Velmora_VIB_Sample Sample;
typedef Velmora_VIB_USample USample;

constexpr double kLn2 = 0.6931471805599453;
constexpr int32_t kChunk = 1024;  // samples per accumulator block (stays in L1)

// Sums wrap like the machine word: the accumulators are unsigned.
VELMORA_VECTOR_CLONES void MulAdd(USample* acc, const Sample* src, Sample w, int32_t n) {
  const USample uw = USample(w);
  for (int32_t i = 0; i < n; ++i) acc[i] += uw * USample(src[i]);
}

VELMORA_VECTOR_CLONES void MulSet(USample* acc, const Sample* src, Sample w, int32_t n) {
  const USample uw = USample(w);
  for (int32_t i = 0; i < n; ++i) acc[i] = uw * USample(src[i]);
}

// out[i] = acc[i] / w, truncating toward zero, 0 when w is 0. The quotient goes
// through doubles: with |sum| < 2^53 the correctly rounded quotient never
// crosses an integer, so truncating it gives the integer quotient exactly. A
// block with a larger sum is divided again in integers.
VELMORA_VECTOR_CLONES bool DivideFast(const USample* acc, Sample* out, int32_t n, Sample w) {
  const double wd = double(w);
  USample big = 0;
  for (int32_t i = 0; i < n; ++i) {
    const Sample s = Sample(acc[i]);
    out[i] = Sample(double(s) / wd);
    if constexpr (sizeof(Sample) == 8) big |= (USample(s) + (USample(1) << 52)) >> 53;
  }
  return big == 0;
}

void Divide(const USample* acc, Sample* out, int32_t n, Sample w) {
  if (w == 0) {
    for (int32_t i = 0; i < n; ++i) out[i] = 0;
    return;
  }
  if (DivideFast(acc, out, n, w)) return;
  for (int32_t i = 0; i < n; ++i) out[i] = Sample(acc[i]) / w;
}

// Copies n samples to a final output row past the caches: the blurred plane
// is not read again soon, and streaming stores spare the memory bus the read
// of every output line before it is written.
void StreamOut(Sample* dst, const Sample* src, int32_t n) {
#if defined(__SSE2__)
  int32_t i = 0;
  for (; i < n && (reinterpret_cast<uintptr_t>(dst + i) & 15) != 0; ++i) dst[i] = src[i];
  constexpr int32_t kPer = int32_t(16 / sizeof(Sample));
  for (; i + kPer <= n; i += kPer)
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
  for (; i < n; ++i) dst[i] = src[i];
#else
  std::memcpy(dst, src, size_t(n) * sizeof(Sample));
#endif
}

// One row along x: out[x] = sum of w[j] src[x - e + j] over the taps inside the
// row, divided by the sum of those taps' weights.
void FilterRow(const Sample* src, Sample* out, int32_t width, const Sample* w, int32_t taps, Sample wAll,
               USample* acc) {
  const int32_t e = taps / 2;
  // Interior columns [e, width - e): every tap inside.
  const int32_t lo = e < width ? e : width;
  const int32_t hi = width - e > lo ? width - e : lo;
  for (int32_t x0 = lo; x0 < hi; x0 += kChunk) {
    const int32_t n = hi - x0 < kChunk ? hi - x0 : kChunk;
    MulSet(acc, src + x0 - e, w[0], n);
    for (int32_t j = 1; j < taps; ++j) MulAdd(acc, src + x0 - e + j, w[j], n);
    Divide(acc, out + x0, n, wAll);
  }
  // Edge columns: only the taps inside the row count.
  for (int32_t x = 0; x < width; ++x) {
    if (x == lo && hi > lo) x = hi;
    if (x >= width) break;
    const int32_t jFirst = e - x > 0 ? e - x : 0;
    const int32_t jEnd = width - x + e < taps ? width - x + e : taps;
    USample s = 0, ws = 0;
    for (int32_t j = jFirst; j < jEnd; ++j) {
      s += USample(w[j]) * USample(src[x - e + j]);
      ws += USample(w[j]);
    }
    out[x] = Sample(ws) != 0 ? Sample(s) / Sample(ws) : 0;
  }
}

// The rows filtered along x that the pass along the columns reads: row r at
// r mod count. A row in the vector form holds 32-bit integers in the first
// half of its place (half the traffic of samples), any other row samples.
struct Ring {
  int32_t count, width;
  void* rows;
  bool* vector;     // per ring row: holds 32-bit integers
  Sample* plain;    // a chunk of a 32-bit row as samples
  double* scratch;  // the source row as doubles for the vector form
  USample* acc;

  Sample* Samples(int32_t r) const { return static_cast<Sample*>(rows) + size_t(r % count) * size_t(width); }
  int32_t* Narrow(int32_t r) const { return reinterpret_cast<int32_t*>(Samples(r)); }
  bool Vector(int32_t r) const { return vector[r % count]; }

  // Samples x0 .. x0 + n - 1 of row r.
  const Sample* Chunk(int32_t r, int32_t x0, int32_t n) const {
    if (!Vector(r)) return Samples(r) + x0;
    const int32_t* d = Narrow(r) + x0;
    for (int32_t i = 0; i < n; ++i) plain[i] = Sample(d[i]);
    return plain;
  }
};

// Filters source row r along x into the ring, in the vector form when allowed
// and the row is in its range; the vector form fetches the row `ahead` in.
void FillRow(const Ring& ring, const Sample* src, const Sample* ahead, int32_t r, const Sample* w, int32_t taps,
             Sample wAll, bool vector) {
  bool& isVector = ring.vector[r % ring.count];
  isVector = vector && Velmora_VIB_BlurVectorRow(src, ahead, ring.Narrow(r), ring.width, w, taps, ring.scratch);
  if (!isVector) FilterRow(src, ring.Samples(r), ring.width, w, taps, wAll, ring.acc);
}

// Output rows y .. y + count - 1 along the columns in the vector form from the
// ring rows first .. last + count - 1: symmetric taps paired when every tap is
// inside the image.
void ColumnVector(const Ring& ring, const Sample* w, int32_t e, int32_t y, int32_t first, int32_t last, Sample wsum,
                  Sample* const* out, int32_t count) {
  const int32_t* rows[kVelmora_BlurVectorMaxTaps + kVelmora_BlurVectorGroup - 1];
  for (int32_t r = first; r <= last + count - 1; ++r) rows[r - first] = ring.Narrow(r);
  const bool whole = first == y - e && last == y + e;
  Velmora_VIB_BlurVectorColumns(rows, w + (first - y + e), last - first + 1, whole, wsum, out, count, ring.width);
}

}  // namespace

int32_t Velmora_VIB_BlurRadius(double sigma) {
  const double r = sigma * kVelmora_BlurRadiusPerSigma + 1;
  if (!(r < 2147483647.0)) return r > 0 ? 2147483647 : 0;  // also NaN
  return r > -2147483648.0 ? int32_t(r) : 0;
}

int32_t Velmora_VIB_BlurRadiusFor(const Velmora_VIB* image, double sigma) {
  const int32_t r = Velmora_VIB_BlurRadius(sigma);
  const int32_t side = image->width > image->height ? image->width : image->height;
  return r > side ? (side > 1 ? side + 1 : 2) : r;
}

int32_t Velmora_VIB_BlurWeights(double sigma, int32_t r, Velmora_VIB_Sample* out) {
  int32_t k = 0;
  for (int32_t d = 1 - r; d <= r - 1; ++d) {
    const double dd = double(d) * double(d);
    out[k++] = Sample(256.0 * std::exp(-dd * kLn2 / (sigma * sigma)));
  }
  return k;
}

int32_t Velmora_VIB_SecondOrderWeights(double sigma, int32_t r, Velmora_VIB_Sample* out) {
  const double q = 1.0 / (sigma * sigma);
  int32_t k = 0;
  for (int32_t d = 1 - r; d <= r - 1; ++d) {
    const double dd = double(d) * double(d);
    out[k++] = Sample((double(d) + sigma) * (std::exp(-dd * kLn2 * q) * 256.0 * q * (double(d) - sigma)));
  }
  return k;
}

void Velmora_VIB_FractionalGaussianBlurChannelThreadHorizontal(void* record) {
  const Velmora_VIB_BlurJob& job = *static_cast<const Velmora_VIB_BlurJob*>(record);
  const int32_t width = job.width, height = job.height, taps = job.taps, e = taps / 2;
  const size_t stride = size_t(uint32_t(job.stride));
  int32_t y0 = 0, y1 = 0;
  Velmora_VIB_Workers_Band(height, job.count, job.index, &y0, &y1);
  if (y0 >= y1 || width <= 0) return;

  Sample wAll = 0;
  for (int32_t j = 0; j < taps; ++j) wAll = Sample(USample(wAll) + USample(job.weights[j]));
  const bool vector = Velmora_VIB_BlurVectorUsable(job.weights, taps);
  // The vector form makes up to kVelmora_BlurVectorGroup output rows from one
  // sweep over the ring, which then holds as many rows more, less one.
  Ring ring;
  const int32_t held = vector ? taps + kVelmora_BlurVectorGroup - 1 : taps;
  ring.count = held < height ? held : height;
  ring.width = width;
  // Held, so that a pass that gives up frees them too.
  const Velmora_VIB_HeldPlane rows(Velmora_VIB_PlaneAlloc(width, ring.count));
  ring.rows = rows.get();
  const Velmora_VIB_HeldBlock vectorRows(ring.vector = static_cast<bool*>(std::calloc(size_t(ring.count), 1)));
  const Velmora_VIB_HeldBlock plain(ring.plain = static_cast<Sample*>(std::malloc(size_t(kChunk) * sizeof(Sample))));
  // The converted source row, with a vector of room on either side.
  double* scratch = vector ? static_cast<double*>(std::calloc(size_t(width) + 16, sizeof(double))) : nullptr;
  const Velmora_VIB_HeldBlock heldScratch(scratch);
  ring.scratch = scratch ? scratch + 8 : nullptr;
  const Velmora_VIB_HeldBlock acc(ring.acc = static_cast<USample*>(std::malloc(size_t(kChunk) * sizeof(USample))));
  Sample* quotients = static_cast<Sample*>(std::malloc(size_t(kChunk) * sizeof(Sample)));
  const Velmora_VIB_HeldBlock heldQuotients(quotients);
  if (!ring.rows || !ring.vector || !ring.plain || (vector && !scratch) || !ring.acc || !quotients)
    Velmora_VIB_OutOfMemory();

  int32_t next = y0 - e > 0 ? y0 - e : 0;  // next row to filter along x
  int32_t y = y0;
  for (; y < y1; ++y) {
    if (Velmora_VIB_ReportProgress(job.progress, job.context, y, height)) break;
    const int32_t last = y + e < height - 1 ? y + e : height - 1;
    const int32_t first = y - e > 0 ? y - e : 0;
    // Rows y .. y + group - 1 together when all see every tap inside the image.
    int32_t group = 1;
    if (vector && first == y - e)
      while (group < kVelmora_BlurVectorGroup && y + group < y1 && y + group + e <= height - 1 &&
             ring.count >= taps + group)
        ++group;
    // Each row fetches the one two steps of rows later on its way in.
    for (; next <= last + group - 1; ++next) {
      const int32_t later = next + 2 * kVelmora_BlurVectorGroup < height ? next + 2 * kVelmora_BlurVectorGroup : next;
      FillRow(ring, job.src + size_t(next) * stride, job.src + size_t(later) * stride, next, job.weights, taps, wAll,
              vector);
    }
    // Along y: the rows first .. last of the ring, weighted by their offset.
    USample wsum = 0;
    bool inVector = vector;
    for (int32_t r = first; r <= last + group - 1; ++r) inVector = inVector && ring.Vector(r);
    for (int32_t r = first; r <= last; ++r) wsum += USample(job.weights[r - y + e]);
    Sample* out[kVelmora_BlurVectorGroup];
    for (int32_t i = 0; i < group; ++i) out[i] = job.dst + size_t(y + i) * stride;
    if (inVector && Sample(wsum) > 0) {
      bool stop = false;
      for (int32_t i = 1; i < group && !stop; ++i)
        if (Velmora_VIB_ReportProgress(job.progress, job.context, y + i, height)) {
          stop = true;
          group = i;
        }
      ColumnVector(ring, job.weights, e, y, first, last, Sample(wsum), out, group);
      if (stop) {
        y += group;
        break;
      }
      y += group - 1;
      continue;
    }
    for (int32_t x0 = 0; x0 < width; x0 += kChunk) {
      const int32_t n = width - x0 < kChunk ? width - x0 : kChunk;
      for (int32_t r = first; r <= last; ++r) {
        const Sample* row = ring.Chunk(r, x0, n);
        if (r == first) MulSet(ring.acc, row, job.weights[r - y + e], n);
        else MulAdd(ring.acc, row, job.weights[r - y + e], n);
      }
      Divide(ring.acc, quotients, n, Sample(wsum));
      StreamOut(out[0] + x0, quotients, n);
    }
  }
  // A stop leaves the rows not reached 0.
  for (; y < y1; ++y) std::fill_n(job.dst + size_t(y) * stride, width, Sample(0));
#if defined(__SSE2__)
  _mm_sfence();  // the streamed rows are visible before the workers are joined
#endif
}

Velmora_VIB_Sample* Velmora_VIB_SeparableFilterChannel(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                                       const Velmora_VIB_Sample* weights, int32_t taps,
                                                       Velmora_VIB_ProgressFn progress, void* context) {
  // Held until returned: the pass may give up.
  Velmora_VIB_HeldPlane out(Velmora_VIB_PlaneNew(image));
  const int32_t n = Velmora_VIB_Workers_Count();
  Velmora_VIB_BlurJob* jobs = Velmora_VIB_Workers_NewRecords<Velmora_VIB_BlurJob>(n);
  const Velmora_VIB_HeldBlock heldJobs(jobs);
  jobs[0].taps = taps;
  jobs[0].stride = image->stride;
  jobs[0].width = image->width;
  jobs[0].height = image->height;
  jobs[0].count = n;
  jobs[0].progress = progress;
  jobs[0].context = context;
  jobs[0].src = plane;
  jobs[0].dst = out.get();
  jobs[0].weights = weights;
  Velmora_VIB_Workers_RunIndexed(Velmora_VIB_FractionalGaussianBlurChannelThreadHorizontal, jobs, n,
                                 &Velmora_VIB_BlurJob::index);
  return out.Take();
}

Velmora_VIB_Sample* Velmora_VIB_FractionalGaussianSecondOrderChannel(const Velmora_VIB* image,
                                                                     const Velmora_VIB_Sample* plane,
                                                                     Velmora_VIB_ProgressFn progress, void* context,
                                                                     double sigma) {
  if (Velmora_VIB_BlurRadius(sigma) < 2) return Velmora_VIB_PlaneClone(image, plane);
  const int32_t r = Velmora_VIB_BlurRadiusFor(image, sigma);
  Sample* weights = static_cast<Sample*>(std::malloc(size_t(2 * r - 1) * sizeof(Sample)));
  if (!weights) Velmora_VIB_OutOfMemory();
  const Velmora_VIB_HeldBlock heldWeights(weights);  // while the pass may give up
  const int32_t taps = Velmora_VIB_SecondOrderWeights(sigma, r, weights);
  return Velmora_VIB_SeparableFilterChannel(image, plane, weights, taps, progress, context);
}
