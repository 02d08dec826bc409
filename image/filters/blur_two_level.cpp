// The fractional Gaussian blur of a plane of two levels (0 and one other),
// such as a mask of set and clear pixels. Along x only the count-weighted sum
// of the set taps matters, a small integer; along y the weighted sums of the
// row results stay below 2^53 and are exact in doubles. Both passes divide as
// the separable filter does, so the plane equals its blur bit for bit.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "image/core/simd.h"
#include "image/core/workers.h"
#include "image/filters/blur.h"

namespace {

typedef Velmora_VIB_Sample Sample;

constexpr int32_t kChunk = 512;  // columns per accumulator block along y
constexpr int32_t kGroup = 4;    // output rows per sweep over the held rows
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

VELMORA_VECTOR_CLONES void CountAdd(int32_t* acc, const int32_t* set, int32_t w, int32_t n) {
  for (int32_t i = 0; i < n; ++i) acc[i] += w * set[i];
}

VELMORA_VECTOR_CLONES void WeighAdd(double* acc, const double* row, double w, int32_t n) {
  for (int32_t i = 0; i < n; ++i) acc[i] += w * row[i];
}

// Row r filtered along x into out: level x (weights of the set taps) / (weights of the taps inside).
void FilterRow(const Job& job, const Sample* src, int32_t* set, int32_t* acc, double* out) {
  const int32_t width = job.width, taps = job.taps, e = taps / 2;
  const Sample* w = job.weights;
  // set[] holds the row with e clear samples on either side.
  std::fill(set, set + e, 0);
  std::fill(set + e + width, set + 2 * e + width, 0);
  for (int32_t x = 0; x < width; ++x) set[e + x] = src[x] != 0;
  std::fill(acc, acc + width, 0);
  for (int32_t j = 0; j < taps; ++j)
    if (w[j] != 0) CountAdd(acc, set + j, int32_t(w[j]), width);
  Sample wAll = 0;
  for (int32_t j = 0; j < taps; ++j) wAll += w[j];
  const double level = double(job.level);
  for (int32_t x = 0; x < width; ++x) {
    Sample ws = wAll;
    if (x < e || x >= width - e) {
      ws = 0;
      const int32_t jFirst = std::max(e - x, 0), jEnd = std::min(width - x + e, taps);
      for (int32_t j = jFirst; j < jEnd; ++j) ws += w[j];
    }
    out[x] = ws != 0 ? double(Sample(level * double(acc[x]) / double(ws))) : 0.0;
  }
}

void Worker(void* record) {
  const Job& job = *static_cast<const Job*>(record);
  const int32_t width = job.width, height = job.height, taps = job.taps, e = taps / 2;
  int32_t y0 = 0, y1 = 0;
  Velmora_VIB_Workers_Band(height, job.count, job.index, &y0, &y1);
  if (y0 >= y1) return;
  const int32_t held = std::min(taps + kGroup - 1, height);
  std::vector<double> ring(size_t(held) * size_t(width));
  std::vector<int32_t> set(size_t(width) + size_t(2 * e));
  std::vector<int32_t> acc(static_cast<size_t>(width));
  std::vector<double> sums(size_t(kGroup) * size_t(kChunk));
  const auto row = [&](int32_t r) { return ring.data() + size_t(r % held) * size_t(width); };
  int32_t next = std::max(y0 - e, 0);  // next row to filter along x
  for (int32_t y = y0; y < y1;) {
    if (Velmora_VIB_ReportProgress(job.progress, job.context, y, height)) break;
    // Rows y .. y + group - 1 share the held rows; group is 1 near the image's top and bottom.
    int32_t group = 1;
    if (y - e >= 0)
      while (group < kGroup && y + group < y1 && y + group + e <= height - 1 && held >= taps + group) ++group;
    for (int32_t i = 1; i < group; ++i)
      if (Velmora_VIB_ReportProgress(job.progress, job.context, y + i, height)) {
        group = i;
        y1 = y + i;  // stop after these rows
        break;
      }
    const int32_t last = std::min(y + group - 1 + e, height - 1);
    for (; next <= last; ++next)
      FilterRow(job, job.src + size_t(next) * size_t(job.stride), set.data(), acc.data(), row(next));
    // Each held row's chunk is read once for every output row of the group.
    Sample wsum[kGroup] = {};
    for (int32_t g = 0; g < group; ++g)
      for (int32_t r = std::max(y + g - e, 0); r <= std::min(y + g + e, height - 1); ++r)
        wsum[g] += job.weights[r - y - g + e];
    const int32_t top = std::max(y - e, 0);
    for (int32_t x0 = 0; x0 < width; x0 += kChunk) {
      const int32_t n = std::min(kChunk, width - x0);
      std::fill(sums.begin(), sums.begin() + ptrdiff_t(group) * kChunk, 0.0);
      for (int32_t r = top; r <= last; ++r) {
        const double* in = row(r) + x0;
        for (int32_t g = 0; g < group; ++g) {
          const int32_t j = r - y - g + e;
          if (j < 0 || j >= taps || job.weights[j] == 0) continue;
          WeighAdd(sums.data() + size_t(g) * size_t(kChunk), in, double(job.weights[j]), n);
        }
      }
      for (int32_t g = 0; g < group; ++g) {
        const double* sg = sums.data() + size_t(g) * size_t(kChunk);
        Sample* out = job.dst + size_t(y + g) * size_t(job.stride) + size_t(x0);
        const double wd = double(wsum[g]);
        for (int32_t i = 0; i < n; ++i) out[i] = wsum[g] != 0 ? Sample(sg[i] / wd) : 0;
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
