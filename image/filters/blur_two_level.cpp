// The fractional Gaussian blur of a plane of two levels (0 and one other),
// such as a mask of set and clear pixels. Along x only the count-weighted sum
// of the set taps matters, a small integer; along y the weighted sums of the
// row results stay below 2^53 and are exact in doubles. Both passes divide as
// the separable filter does, so the plane equals its blur bit for bit.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/core/simd.h"
#include "image/core/workers.h"
#include "image/filters/blur.h"

namespace {

typedef Velmora_VIB_Sample Sample;

constexpr int32_t kGroup = 16;  // output rows per sweep over the held rows
constexpr int32_t kBlock = 16;  // columns summed in registers along y
constexpr Sample kMaxWeight = 256;
constexpr int32_t kMaxTaps = 16383;  // 256 x taps x 2^31 stays below 2^53

struct Job {
  const Sample* src;
  Sample* dst;
  const Sample* weights;
  int32_t taps, width, height, stride, count, index;
  Sample level;
  Velmora_VIB_ProgressFn progress;
  void* context;
};

// acc[x] = sum over the taps of w[j] where set[x + j] (all ones for a set
// sample, else 0), x < n, summed in registers a block of columns at a time.
VELMORA_VECTOR_CLONES void CountRow(int32_t* acc, const int32_t* set, const int32_t* w, int32_t taps, int32_t n) {
  typedef int32_t Ints __attribute__((vector_size(16 * sizeof(int32_t))));
  int32_t x = 0;
  for (; x + 16 <= n; x += 16) {
    Ints a = {}, b = {};
    int32_t j = 0;
    for (; j + 2 <= taps; j += 2) {
      Ints s0, s1;
      std::memcpy(&s0, set + x + j, sizeof(s0));
      std::memcpy(&s1, set + x + j + 1, sizeof(s1));
      a += s0 & w[j];
      b += s1 & w[j + 1];
    }
    if (j < taps) {
      Ints s0;
      std::memcpy(&s0, set + x + j, sizeof(s0));
      a += s0 & w[j];
    }
    a += b;
    std::memcpy(acc + x, &a, sizeof(a));
  }
  for (; x < n; ++x) {
    int32_t sum = 0;
    for (int32_t j = 0; j < taps; ++j) sum += set[x + j] & w[j];
    acc[x] = sum;
  }
}

// out[k] = sum over the rows of w[r] x rows[r][x0 + k], k < kBlock: every
// product and partial sum an integer below 2^53, so exact.
VELMORA_VECTOR_CLONES void ColumnBlock(const int32_t* const* rows, const double* w, int32_t count, int32_t x0,
                                       double* out) {
  typedef double Doubles __attribute__((vector_size(8 * sizeof(double))));
  typedef int32_t Ints __attribute__((vector_size(8 * sizeof(int32_t))));
  static_assert(kBlock == 16, "two vectors of eight columns");
  // Two rows at a time into their own sums: integers add exactly in any order.
  Doubles a0 = {}, a1 = {}, b0 = {}, b1 = {};
  int32_t r = 0;
  for (; r + 2 <= count; r += 2) {
    const int32_t* p = rows[r] + x0;
    const int32_t* q = rows[r + 1] + x0;
    Ints i0, i1, k0, k1;
    std::memcpy(&i0, p, sizeof(i0));
    std::memcpy(&i1, p + 8, sizeof(i1));
    std::memcpy(&k0, q, sizeof(k0));
    std::memcpy(&k1, q + 8, sizeof(k1));
    a0 += w[r] * __builtin_convertvector(i0, Doubles);
    a1 += w[r] * __builtin_convertvector(i1, Doubles);
    b0 += w[r + 1] * __builtin_convertvector(k0, Doubles);
    b1 += w[r + 1] * __builtin_convertvector(k1, Doubles);
  }
  if (r < count) {
    const int32_t* p = rows[r] + x0;
    Ints i0, i1;
    std::memcpy(&i0, p, sizeof(i0));
    std::memcpy(&i1, p + 8, sizeof(i1));
    a0 += w[r] * __builtin_convertvector(i0, Doubles);
    a1 += w[r] * __builtin_convertvector(i1, Doubles);
  }
  a0 += b0;
  a1 += b1;
  std::memcpy(out, &a0, sizeof(a0));
  std::memcpy(out + 8, &a1, sizeof(a1));
}

// Row r filtered along x into out: level x (weights of the set taps) / (weights
// of the taps inside the row, ws[x]).
void FilterRow(const Job& job, const Sample* src, const Sample* ws, const int32_t* w, int32_t* set, int32_t* acc,
               int32_t* out) {
  const int32_t width = job.width, taps = job.taps, e = taps / 2;
  // set[] holds the row (all ones where set) with e clear samples on either side.
  std::fill(set, set + e, 0);
  std::fill(set + e + width, set + 2 * e + width, 0);
  for (int32_t x = 0; x < width; ++x) set[e + x] = src[x] != 0 ? -1 : 0;
  CountRow(acc, set, w, taps, width);
  const double level = double(job.level);
  for (int32_t x = 0; x < width; ++x) out[x] = ws[x] != 0 ? int32_t(Sample(level * double(acc[x]) / double(ws[x]))) : 0;
}

void Worker(void* record) {
  const Job& job = *static_cast<const Job*>(record);
  const int32_t width = job.width, height = job.height, taps = job.taps, e = taps / 2;
  int32_t y0 = 0, y1 = 0;
  Velmora_VIB_Workers_Band(height, job.count, job.index, &y0, &y1);
  if (y0 >= y1) return;
  // Held rows are padded to whole blocks (the padding stays 0).
  const int32_t padded = (width + kBlock - 1) / kBlock * kBlock;
  const int32_t held = std::min(taps + kGroup - 1, height);
  std::vector<int32_t> ring(size_t(held) * size_t(padded), 0);
  std::vector<int32_t> set(size_t(width) + size_t(2 * e));
  std::vector<int32_t> acc(static_cast<size_t>(width));
  // The weight of the taps inside the row at each column.
  std::vector<Sample> ws(static_cast<size_t>(width));
  for (int32_t x = 0; x < width; ++x) {
    const int32_t jFirst = std::max(e - x, 0), jEnd = std::min(width - x + e, taps);
    Sample sum = 0;
    for (int32_t j = jFirst; j < jEnd; ++j) sum += job.weights[j];
    ws[size_t(x)] = sum;
  }
  std::vector<int32_t> narrow(static_cast<size_t>(taps));
  for (int32_t j = 0; j < taps; ++j) narrow[size_t(j)] = int32_t(job.weights[j]);
  std::vector<const int32_t*> rows(size_t(kGroup) * size_t(taps));
  std::vector<double> weights(size_t(kGroup) * size_t(taps));
  int32_t counts[kGroup];
  Sample wsum[kGroup];
  double block[kBlock];
  const auto row = [&](int32_t r) { return ring.data() + size_t(r % held) * size_t(padded); };
  int32_t next = std::max(y0 - e, 0);  // next row to filter along x
  for (int32_t y = y0; y < y1;) {
    if (Velmora_VIB_ReportProgress(job.progress, job.context, y, height)) break;
    // Rows y .. y + group - 1 share the held rows.
    int32_t group = 1;
    while (group < kGroup && y + group < y1 && held >= taps + group) ++group;
    for (int32_t i = 1; i < group; ++i)
      if (Velmora_VIB_ReportProgress(job.progress, job.context, y + i, height)) {
        group = i;
        y1 = y + i;  // stop after these rows
        break;
      }
    const int32_t last = std::min(y + group - 1 + e, height - 1);
    for (; next <= last; ++next)
      FilterRow(job, job.src + size_t(next) * size_t(job.stride), ws.data(), narrow.data(), set.data(), acc.data(),
                row(next));
    // Each output row's held rows inside the image with their weights (0 weights left out).
    for (int32_t g = 0; g < group; ++g) {
      const int32_t yy = y + g;
      int32_t n = 0;
      wsum[g] = 0;
      for (int32_t r = std::max(yy - e, 0); r <= std::min(yy + e, height - 1); ++r) {
        const Sample w = job.weights[r - yy + e];
        wsum[g] += w;
        if (w == 0) continue;
        rows[size_t(g) * size_t(taps) + size_t(n)] = row(r);
        weights[size_t(g) * size_t(taps) + size_t(n)] = double(w);
        ++n;
      }
      counts[g] = n;
    }
    for (int32_t x0 = 0; x0 < width; x0 += kBlock) {
      const int32_t n = std::min(kBlock, width - x0);
      for (int32_t g = 0; g < group; ++g) {
        ColumnBlock(rows.data() + size_t(g) * size_t(taps), weights.data() + size_t(g) * size_t(taps), counts[g], x0,
                    block);
        Sample* out = job.dst + size_t(y + g) * size_t(job.stride) + size_t(x0);
        const double wd = double(wsum[g]);
        for (int32_t i = 0; i < n; ++i) out[i] = wsum[g] != 0 ? Sample(block[i] / wd) : 0;
      }
    }
    y += group;
  }
}

// The single nonzero level of the plane: 0 when every sample is 0, -1 when
// there are two or more nonzero levels or a negative sample.
Sample LevelOf(const Velmora_VIB* image, const Sample* plane) {
  Sample v = 0;
  for (int32_t y = 0; y < image->height; ++y) {
    const Sample* p = plane + Velmora_VIB_Index(image, 0, y);
    for (int32_t x = 0; x < image->width; ++x) {
      const Sample s = p[x];
      if (s == 0) continue;
      if (s < 0 || (v != 0 && s != v)) return -1;
      v = s;
    }
  }
  return v;
}

}  // namespace

Velmora_VIB_Sample* Velmora_VIB_FractionalGaussianBlurTwoLevelChannel(const Velmora_VIB* image,
                                                                      const Velmora_VIB_Sample* plane,
                                                                      Velmora_VIB_ProgressFn progress, void* context,
                                                                      double sigma) {
  const auto general = [&] {
    return Velmora_VIB_FractionalGaussianBlurChannel(image, plane, progress, context, sigma);
  };
  if (Velmora_VIB_BlurRadius(sigma) < 2 || int64_t(image->width) * int64_t(image->height) < 2) return general();
  const Sample level = LevelOf(image, plane);
  if (level < 0 || int64_t(level) >= (int64_t(1) << 31)) return general();
  const int32_t r = Velmora_VIB_BlurRadiusFor(image, sigma);
  std::vector<Sample> weights(size_t(2 * r - 1));
  const int32_t taps = Velmora_VIB_BlurWeights(sigma, r, weights.data());
  if (taps > kMaxTaps) return general();
  for (int32_t j = 0; j < taps; ++j)
    if (weights[size_t(j)] < 0 || weights[size_t(j)] > kMaxWeight) return general();
  Sample* out = Velmora_VIB_PlaneNew(image);
  const int32_t n = Velmora_VIB_Workers_Count();
  Job* jobs = Velmora_VIB_Workers_NewRecords<Job>(n);
  jobs[0] =
      Job{plane, out, weights.data(), taps, image->width, image->height, image->stride, n, 0, level, progress, context};
  Velmora_VIB_Workers_RunIndexed(Worker, jobs, n, &Job::index);
  std::free(jobs);
  return out;
}
