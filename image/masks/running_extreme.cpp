// Running window extremes. A line padded with r identity samples on either
// side is cut into blocks of k = 2r + 1; g holds the extreme from each block's
// start up to the sample, h from the sample to its block's end. The window
// padded[i .. i + 2r] then spans at most two blocks: extreme(h[i], g[i + 2r]).
#include "image/masks/running_extreme.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "image/core/simd.h"
#include "image/core/workers.h"

namespace {

typedef Velmora_VIB_Sample Sample;

struct Min {
  static Sample Pick(Sample a, Sample b) { return b < a ? b : a; }
};
struct Max {
  static Sample Pick(Sample a, Sample b) { return b > a ? b : a; }
};

struct ExtremeJob {
  const Sample* src;
  Sample* dst;
  int32_t width;
  int32_t height;
  int32_t stride;
  int32_t r;
  Sample identity;
  int32_t first;  // first row (row pass) or column (column pass) of the band
  int32_t end;
};

// One row: pad, g and h hold width + 2r samples each.
template <typename Op>
void Row(const Sample* in, Sample* out, int32_t w, int32_t r, Sample id, Sample* pad, Sample* g, Sample* h) {
  const int32_t n = w + 2 * r, k = 2 * r + 1;
  for (int32_t i = 0; i < r; ++i) pad[i] = pad[n - 1 - i] = id;
  for (int32_t x = 0; x < w; ++x) pad[r + x] = Op::Pick(id, in[x]);
  for (int32_t b = 0; b < n; b += k) {
    const int32_t e = std::min(n, b + k);
    g[b] = pad[b];
    for (int32_t i = b + 1; i < e; ++i) g[i] = Op::Pick(g[i - 1], pad[i]);
    h[e - 1] = pad[e - 1];
    for (int32_t i = e - 2; i >= b; --i) h[i] = Op::Pick(h[i + 1], pad[i]);
  }
  for (int32_t x = 0; x < w; ++x) out[x] = Op::Pick(h[x], g[x + 2 * r]);
}

template <typename Op>
void RowsWorker(void* p) {
  const ExtremeJob* job = static_cast<const ExtremeJob*>(p);
  const size_t n = size_t(job->width) + 2 * size_t(job->r);
  std::vector<Sample> buf(3 * n);
  for (int32_t y = job->first; y < job->end; ++y) {
    const size_t row = size_t(y) * size_t(uint32_t(job->stride));
    Row<Op>(job->src + row, job->dst + row, job->width, job->r, job->identity, buf.data(), buf.data() + n,
            buf.data() + 2 * n);
  }
}

// A strip of up to kStrip columns at once: the same recurrences with whole
// strip rows as elements, so the inner loops run along memory.
constexpr int32_t kStrip = 64;

template <typename Op>
VELMORA_VECTOR_CLONES void StripRow(Sample* o, const Sample* a, const Sample* b, int32_t s) {
  for (int32_t c = 0; c < s; ++c) o[c] = Op::Pick(a[c], b[c]);
}

template <typename Op>
void ColumnsWorker(void* p) {
  const ExtremeJob* job = static_cast<const ExtremeJob*>(p);
  const int32_t r = job->r, hgt = job->height, n = hgt + 2 * r, k = 2 * r + 1;
  const size_t stride = size_t(uint32_t(job->stride));
  std::vector<Sample> g(size_t(n) * kStrip), h(size_t(n) * kStrip), idRow(kStrip, job->identity);
  for (int32_t x0 = job->first; x0 < job->end; x0 += kStrip) {
    const int32_t s = std::min(kStrip, job->end - x0);
    // Row i of the padded strip, as a pointer (identity rows outside).
    auto padded = [&](int32_t i) -> const Sample* {
      return (i < r || i >= r + hgt) ? idRow.data() : job->src + size_t(i - r) * stride + size_t(x0);
    };
    for (int32_t b = 0; b < n; b += k) {
      const int32_t e = std::min(n, b + k);
      StripRow<Op>(&g[size_t(b) * kStrip], idRow.data(), padded(b), s);
      for (int32_t i = b + 1; i < e; ++i) StripRow<Op>(&g[size_t(i) * kStrip], &g[size_t(i - 1) * kStrip], padded(i), s);
      StripRow<Op>(&h[size_t(e - 1) * kStrip], idRow.data(), padded(e - 1), s);
      for (int32_t i = e - 2; i >= b; --i)
        StripRow<Op>(&h[size_t(i) * kStrip], &h[size_t(i + 1) * kStrip], padded(i), s);
    }
    for (int32_t y = 0; y < hgt; ++y)
      StripRow<Op>(job->dst + size_t(y) * stride + size_t(x0), &h[size_t(y) * kStrip], &g[size_t(y + 2 * r) * kStrip],
                   s);
  }
}

constexpr int64_t kThreadedSamples = 1 << 16;

void Run(const Sample* src, Sample* dst, int32_t width, int32_t height, int32_t stride, int32_t r,
         Velmora_Extreme which, Sample identity, bool columns) {
  if (width <= 0 || height <= 0) return;
  if (r < 0) r = 0;
  // Windows longer than the line see the whole line: cap r there (same result).
  const int32_t len = columns ? height : width;
  if (r > len) r = len;
  int32_t n = Velmora_VIB_Workers_Count();
  const int32_t span = columns ? width : height;
  if (n > span) n = span;
  // Small planes are not worth the thread starts.
  if (int64_t(width) * height < kThreadedSamples) n = 1;
  ExtremeJob* jobs = Velmora_VIB_Workers_NewRecords<ExtremeJob>(n);
  jobs[0] = ExtremeJob{src, dst, width, height, stride, r, identity, 0, 0};
  Velmora_VIB_WorkerFn fn = columns ? (which == Velmora_Extreme_Min ? ColumnsWorker<Min> : ColumnsWorker<Max>)
                                    : (which == Velmora_Extreme_Min ? RowsWorker<Min> : RowsWorker<Max>);
  Velmora_VIB_Workers_RunBands(fn, jobs, n, span, &ExtremeJob::first, &ExtremeJob::end);
  std::free(jobs);
}

}  // namespace

void Velmora_VIB_RunningExtremeRows(const Sample* src, Sample* dst, int32_t width, int32_t height, int32_t stride,
                                    int32_t r, Velmora_Extreme which, Sample identity) {
  Run(src, dst, width, height, stride, r, which, identity, false);
}

void Velmora_VIB_RunningExtremeColumns(const Sample* src, Sample* dst, int32_t width, int32_t height, int32_t stride,
                                       int32_t r, Velmora_Extreme which, Sample identity) {
  Run(src, dst, width, height, stride, r, which, identity, true);
}
