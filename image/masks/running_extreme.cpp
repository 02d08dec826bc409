// Running window extremes. A line padded with r identity samples on either
// side is cut into blocks of k = 2r + 1; g holds the extreme from each block's
// start up to the sample, h from the sample to its block's end. The window
// padded[i .. i + 2r] then spans at most two blocks: extreme(h[i], g[i + 2r]).
// The lines are filtered several at once (rows in groups, columns in strips),
// so that the recurrences run as vector operations across the lines.
#include "image/masks/running_extreme.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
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

// Several lines at once, one lane each: element i of the padded lines is a
// vector of `lanes` samples. The padded lines are walked block by block; a
// block's backward extremes and the next block's forward extremes give the
// outputs whose windows start in the block, so the working set stays within
// a few blocks.
template <typename Op>
VELMORA_VECTOR_CLONES void Combine(Sample* o, const Sample* a, const Sample* b, int32_t lanes) {
  for (int32_t c = 0; c < lanes; ++c) o[c] = Op::Pick(a[c], b[c]);
}

template <typename Op>
VELMORA_VECTOR_CLONES void Combine3(Sample* o, const Sample* a, const Sample* b, Sample id, int32_t lanes) {
  for (int32_t c = 0; c < lanes; ++c) o[c] = Op::Pick(id, Op::Pick(a[c], b[c]));
}

// load(i, scratch): the lanes of padded element i, either a pointer into the
// source or `scratch` filled; store(y, h, g): output y is the lane-wise
// extreme of h, g and the identity (which therefore takes part in every
// window, as the identity padding does at the ends).
template <typename Op, typename Load, typename Store>
void Lanes(int32_t n, int32_t r, int32_t lanes, Load load, Store store, Sample* work) {
  const int32_t k = 2 * r + 1, padded = n + 2 * r, blocks = (padded + k - 1) / k;
  const size_t block = size_t(k) * size_t(lanes);
  Sample* s0 = work;
  Sample* s1 = work + block;
  Sample* h = work + 2 * block;
  Sample* g0 = work + 3 * block;
  Sample* g1 = work + 4 * block;
  std::vector<const Sample*> p0(static_cast<size_t>(k)), p1(static_cast<size_t>(k));
  auto fill = [&](int32_t b, std::vector<const Sample*>& p, Sample* scratch, Sample* g) {
    const int32_t first = b * k, end = std::min(padded, first + k);
    for (int32_t i = first; i < end; ++i) p[size_t(i - first)] = load(i, scratch + size_t(i - first) * size_t(lanes));
    std::copy(p[0], p[0] + lanes, g);
    for (int32_t j = 1; j < end - first; ++j)
      Combine<Op>(g + size_t(j) * size_t(lanes), g + size_t(j - 1) * size_t(lanes), p[size_t(j)], lanes);
  };
  fill(0, p0, s0, g0);
  for (int32_t b = 0; b < blocks; ++b) {
    const int32_t first = b * k, end = std::min(padded, first + k), len = end - first;
    std::copy(p0[size_t(len - 1)], p0[size_t(len - 1)] + lanes, h + size_t(len - 1) * size_t(lanes));
    for (int32_t j = len - 2; j >= 0; --j)
      Combine<Op>(h + size_t(j) * size_t(lanes), h + size_t(j + 1) * size_t(lanes), p0[size_t(j)], lanes);
    if (b + 1 < blocks) fill(b + 1, p1, s1, g1);
    for (int32_t y = first; y < std::min(end, n); ++y) {
      const int32_t t = y + 2 * r;
      const Sample* g = t < end ? g0 + size_t(t - first) * size_t(lanes) : g1 + size_t(t - end) * size_t(lanes);
      store(y, h + size_t(y - first) * size_t(lanes), g);
    }
    std::swap(p0, p1);
    std::swap(s0, s1);
    std::swap(g0, g1);
  }
}

constexpr int32_t kColumnLanes = 512;  // columns filtered together

// Rows one at a time: a forward pass stores g, the backward pass keeps h in a
// register and writes the outputs as it goes.
template <typename Op>
void RowsWorker(void* p) {
  const ExtremeJob* job = static_cast<const ExtremeJob*>(p);
  const int32_t r = job->r, w = job->width, k = 2 * r + 1, n = w + 2 * r;
  const size_t stride = size_t(uint32_t(job->stride));
  const Sample id = job->identity;
  std::vector<Sample> pad(static_cast<size_t>(n), id), g(static_cast<size_t>(n));
  for (int32_t y = job->first; y < job->end; ++y) {
    const Sample* in = job->src + size_t(y) * stride;
    Sample* out = job->dst + size_t(y) * stride;
    std::copy(in, in + w, pad.begin() + r);
    for (int32_t b = 0; b < n; b += k) {
      const int32_t e = std::min(n, b + k);
      Sample m = pad[size_t(b)];
      g[size_t(b)] = m;
      for (int32_t i = b + 1; i < e; ++i) g[size_t(i)] = m = Op::Pick(m, pad[size_t(i)]);
    }
    for (int32_t b = ((n - 1) / k) * k; b >= 0; b -= k) {
      const int32_t e = std::min(n, b + k);
      Sample m = id;
      for (int32_t i = e - 1; i >= b; --i) {
        m = Op::Pick(m, pad[size_t(i)]);
        if (i < w) out[i] = Op::Pick(m, g[size_t(i + 2 * r)]);
      }
    }
  }
}

template <typename Op>
void ColumnsWorker(void* p) {
  const ExtremeJob* job = static_cast<const ExtremeJob*>(p);
  const int32_t r = job->r, hgt = job->height;
  const size_t stride = size_t(uint32_t(job->stride));
  std::vector<Sample> work(5 * size_t(2 * r + 1) * kColumnLanes), idRow(kColumnLanes, job->identity);
  for (int32_t x0 = job->first; x0 < job->end; x0 += kColumnLanes) {
    const int32_t lanes = std::min(kColumnLanes, job->end - x0);
    Lanes<Op>(
        hgt, r, lanes,
        [&](int32_t i, Sample*) -> const Sample* {
          const int32_t y = i - r;
          return (y < 0 || y >= hgt) ? idRow.data() : job->src + size_t(y) * stride + size_t(x0);
        },
        [&](int32_t y, const Sample* h, const Sample* g) {
          Combine3<Op>(job->dst + size_t(y) * stride + size_t(x0), h, g, job->identity, lanes);
        },
        work.data());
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
  const Velmora_VIB_Workers_RecordsFree releaseJobs{jobs};
  jobs[0] = ExtremeJob{src, dst, width, height, stride, r, identity, 0, 0};
  Velmora_VIB_WorkerFn fn = columns ? (which == Velmora_Extreme_Min ? ColumnsWorker<Min> : ColumnsWorker<Max>)
                                    : (which == Velmora_Extreme_Min ? RowsWorker<Min> : RowsWorker<Max>);
  Velmora_VIB_Workers_RunBands(fn, jobs, n, span, &ExtremeJob::first, &ExtremeJob::end);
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
