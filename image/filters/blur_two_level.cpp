// The fractional Gaussian blur of a plane of two levels (0 and one other),
// such as a mask of set and clear pixels. Along x only the count-weighted sum
// of the set taps matters, a small integer; along y the weighted sums of the
// row results stay below 2^53 and are exact in doubles. Both passes divide as
// the separable filter does, so the plane equals its blur bit for bit.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "image/core/simd.h"
#include "image/core/simd_level.h"
#include "image/core/vector_ext.h"
#include "image/core/workers.h"
#include "image/filters/blur.h"
#include "image/filters/blur_two_level.h"

namespace {

typedef Velmora_VIB_Sample Sample;

constexpr int32_t kGroup = 64;                      // output rows per sweep over the held rows
constexpr int32_t kBlock = kVelmora_TwoLevelBlock;  // columns summed in registers along y
constexpr Sample kMaxWeight = 256;
constexpr int32_t kMaxTaps = 16383;  // 256 x taps x 2^31 stays below 2^53

struct Job {
  const Sample* src;   // the plane, or null: the set bytes below
  const uint8_t* set;  // one byte per pixel, nonzero where the level is
  int32_t setStride;
  Sample* dst;
  const Sample* weights;
  int32_t taps, width, height, stride, count, index;
  Sample level;
  Velmora_VIB_ProgressFn progress;
  void* context;
};

// acc[x] = sum over the taps of w[j] where set[x + j] (all ones for a set
// sample, else 0), x < n, summed in registers a block of columns at a time:
// 64 bytes of lanes a step. On 32-bit lanes any weights; on 16-bit lanes only
// weights whose total lies below 2^16 (so that no sum of them wraps), for
// twice the columns a step.
template <typename Lane>
VELMORA_VECTOR_CLONES void CountRow(int32_t* acc, const Lane* set, const Lane* w, int32_t taps, int32_t n) {
  static_assert(std::is_same_v<Lane, int32_t> || std::is_same_v<Lane, uint16_t>, "32- or 16-bit lanes");
  constexpr int32_t kLanes = int32_t(64 / sizeof(Lane));
  typedef Velmora_Lanes<Lane, kLanes* int(sizeof(Lane))> Lanes;
  int32_t x = 0;
  for (; x + kLanes <= n; x += kLanes) {
    Lanes a = {}, b = {};
    int32_t j = 0;
    for (; j + 2 <= taps; j += 2) {
      Lanes s0, s1;
      std::memcpy(&s0, set + x + j, sizeof(s0));
      std::memcpy(&s1, set + x + j + 1, sizeof(s1));
      a += s0 & w[j];
      b += s1 & w[j + 1];
    }
    if (j < taps) {
      Lanes s0;
      std::memcpy(&s0, set + x + j, sizeof(s0));
      a += s0 & w[j];
    }
    a += b;
    if constexpr (std::is_same_v<Lane, int32_t>) {
      std::memcpy(acc + x, &a, sizeof(a));
    } else {
      for (int32_t k = 0; k < kLanes; ++k) acc[x + k] = int32_t(a[k]);
    }
  }
  for (; x < n; ++x) {
    int32_t sum = 0;
    for (int32_t j = 0; j < taps; ++j) sum += set[x + j] & w[j];
    acc[x] = sum;
  }
}

// CountRow through the fastest body the processor has.
template <typename Lane>
void CountRowPicked(int32_t* acc, const Lane* set, const Lane* w, int32_t taps, int32_t n) {
  typedef void (*Body)(int32_t*, const Lane*, const Lane*, int32_t, int32_t);
#if defined(VELMORA_SIMD_SETS_SYSV)
  const Body body =
      Velmora_Simd_Pick<Body>(CountRow<Lane>, {{Velmora_SimdFeature::AVX2, Velmora_VIB_TwoLevelCountRowAVX2}});
#else
  const Body body = CountRow<Lane>;
#endif
  body(acc, set, w, taps, n);
}

// out[k] = w[0] x v(0, k) + sum over d = 1 .. e of w[d] x (v(-d, k) + v(d, k)),
// k < kBlock, where v(j, k) = block[at[j] + k]: the rows at equal distance
// above and below share a weight. The row results are integers below 2^31,
// and every sum and product is an integer below 2^53, exact in any order and
// fused or not; four sums run side by side.
VELMORA_EXACT_FMA_CLONES void ColumnBlock(const double* block, const int32_t* at, const double* w, int32_t e,
                                          double* out) {
  typedef Velmora_Lanes<double, kBlock* int(sizeof(double))> Doubles;
  // v(j) + v(-j) (a vector passes only by address here: the clones differ in
  // how they would pass it by value).
  const auto pair = [&](Doubles& v, int32_t j) {
    Doubles u;
    std::memcpy(&v, block + at[-j], sizeof(v));
    std::memcpy(&u, block + at[j], sizeof(u));
    v += u;
  };
  Doubles s0, s1 = {}, s2 = {}, s3 = {}, p0, p1, p2, p3;
  std::memcpy(&s0, block + at[0], sizeof(s0));
  s0 *= w[0];
  int32_t d = 1;
  for (; d + 4 <= e + 1; d += 4) {
    pair(p0, d);
    pair(p1, d + 1);
    pair(p2, d + 2);
    pair(p3, d + 3);
    s0 += w[d] * p0;
    s1 += w[d + 1] * p1;
    s2 += w[d + 2] * p2;
    s3 += w[d + 3] * p3;
  }
  for (; d <= e; ++d) {
    pair(p0, d);
    s0 += w[d] * p0;
  }
  const Doubles s = (s0 + s1) + (s2 + s3);
  std::memcpy(out, &s, sizeof(s));
}

// ColumnBlock on two blocks at once, the second `apart` doubles after the
// first (out[0 .. 2 kBlock - 1]): the rows' offsets and weights are read once
// for both.
VELMORA_EXACT_FMA_CLONES void ColumnBlockPair(const double* block, size_t apart, const int32_t* at, const double* w,
                                              int32_t e, double* out) {
  typedef Velmora_Lanes<double, kBlock* int(sizeof(double))> Doubles;
  const double* other = block + apart;
  // from[a] + from[b] (by address, as in ColumnBlock).
  const auto pair = [](Doubles& v, const double* from, int32_t a, int32_t b) {
    Doubles u;
    std::memcpy(&v, from + a, sizeof(v));
    std::memcpy(&u, from + b, sizeof(u));
    v += u;
  };
  Doubles s0, s1 = {}, t0, t1 = {}, p, q;
  std::memcpy(&s0, block + at[0], sizeof(s0));
  std::memcpy(&t0, other + at[0], sizeof(t0));
  s0 *= w[0];
  t0 *= w[0];
  int32_t d = 1;
  for (; d + 2 <= e + 1; d += 2) {
    const int32_t a = at[-d], b = at[d], c = at[-d - 1], f = at[d + 1];
    pair(p, block, a, b);
    pair(q, other, a, b);
    s0 += w[d] * p;
    t0 += w[d] * q;
    pair(p, block, c, f);
    pair(q, other, c, f);
    s1 += w[d + 1] * p;
    t1 += w[d + 1] * q;
  }
  if (d <= e) {
    pair(p, block, at[-d], at[d]);
    pair(q, other, at[-d], at[d]);
    s0 += w[d] * p;
    t0 += w[d] * q;
  }
  const Doubles s = s0 + s1, t = t0 + t1;
  std::memcpy(out, &s, sizeof(s));
  std::memcpy(out + kBlock, &t, sizeof(t));
}

// ColumnBlockPair through the fastest body the processor has.
void ColumnBlockPairPicked(const double* block, size_t apart, const int32_t* at, const double* w, int32_t e,
                           double* out) {
  typedef void (*Body)(const double*, size_t, const int32_t*, const double*, int32_t, double*);
#if defined(VELMORA_SIMD_SETS_SYSV)
  const Body body =
      Velmora_Simd_Pick<Body>(ColumnBlockPair, {{Velmora_SimdFeature::AVX2, Velmora_VIB_TwoLevelColumnBlockPairAVX2}});
#else
  const Body body = ColumnBlockPair;
#endif
  body(block, apart, at, w, e, out);
}

// Row r filtered along x into out: level x (weights of the set taps) / (weights
// of the taps inside the row, ws[x]).
template <typename Lane>
void SetRow(const Job& job, int32_t r, Lane* set) {
  const int32_t width = job.width, e = job.taps / 2;
  // set[] holds the row (all ones where set) with e clear samples on either side.
  std::fill(set, set + e, Lane(0));
  std::fill(set + e + width, set + 2 * e + width, Lane(0));
  if (job.src) {
    const Sample* src = job.src + size_t(r) * size_t(job.stride);
    for (int32_t x = 0; x < width; ++x) set[e + x] = src[x] != 0 ? Lane(~Lane(0)) : Lane(0);
  } else {
    const uint8_t* bytes = job.set + size_t(r) * size_t(job.setStride);
    for (int32_t x = 0; x < width; ++x) set[e + x] = bytes[x] != 0 ? Lane(~Lane(0)) : Lane(0);
  }
}

// The row's weighted counts on 32-bit lanes (w, set) or, where w16 is given,
// on 16-bit ones (w16, set16).
struct CountLanes {
  const int32_t* w;
  int32_t* set;
  const uint16_t* w16;
  uint16_t* set16;
};

void FilterRow(const Job& job, int32_t r, const Sample* ws, const CountLanes& lanes, int32_t* acc, int32_t* out) {
  const int32_t width = job.width, taps = job.taps;
  if (lanes.w16) {
    SetRow(job, r, lanes.set16);
    CountRowPicked(acc, lanes.set16, lanes.w16, taps, width);
  } else {
    SetRow(job, r, lanes.set);
    CountRowPicked(acc, lanes.set, lanes.w, taps, width);
  }
  const double level = double(job.level);
  for (int32_t x = 0; x < width; ++x) out[x] = ws[x] != 0 ? int32_t(Sample(level * double(acc[x]) / double(ws[x]))) : 0;
}

void Worker(void* record) {
  const Job& job = *static_cast<const Job*>(record);
  const int32_t width = job.width, height = job.height, taps = job.taps, e = taps / 2;
  int32_t y0 = 0, y1 = 0;
  Velmora_VIB_Workers_Band(height, job.count, job.index, &y0, &y1);
  if (y0 >= y1) return;
  // The held rows lie block by block, in doubles (converted once per row, not
  // once per output row that reads them): a block of kBlock columns holds its
  // part of every held row (at slot r % held), then a slot of zeros that rows
  // outside the image read, so that the column sums of a block stream through
  // one stretch of memory. The padding columns stay 0.
  const int32_t blocks = (width + kBlock - 1) / kBlock, padded = blocks * kBlock;
  const int32_t held = std::min(taps + kGroup - 1, height);
  const size_t blockSize = size_t(held + 1) * size_t(kBlock);
  std::vector<double> ring(size_t(blocks) * blockSize, 0.0);
  std::vector<int32_t> set(size_t(width) + size_t(2 * e));
  std::vector<int32_t> acc(static_cast<size_t>(width));
  std::vector<int32_t> filtered(static_cast<size_t>(padded), 0);
  // The weight of the taps inside the row at each column.
  std::vector<Sample> ws(static_cast<size_t>(width));
  for (int32_t x = 0; x < width; ++x) {
    const int32_t jFirst = std::max(e - x, 0), jEnd = std::min(width - x + e, taps);
    Sample sum = 0;
    for (int32_t j = jFirst; j < jEnd; ++j) sum += job.weights[j];
    ws[size_t(x)] = sum;
  }
  std::vector<int32_t> narrow(static_cast<size_t>(taps));
  Sample total = 0;
  for (int32_t j = 0; j < taps; ++j) {
    narrow[size_t(j)] = int32_t(job.weights[j]);
    total += job.weights[j];
  }
  // Weights whose total stays below 2^16 count on 16-bit lanes.
  std::vector<uint16_t> narrow16, set16;
  if (total < 65536) {
    narrow16.assign(narrow.begin(), narrow.end());
    set16.resize(set.size());
  }
  const CountLanes lanes{narrow.data(), set.data(), narrow16.empty() ? nullptr : narrow16.data(), set16.data()};
  // The column weights from the centre out (the weights are symmetric).
  std::vector<double> half(size_t(e) + 1);
  for (int32_t d = 0; d <= e; ++d) half[size_t(d)] = double(job.weights[e + d]);
  // at[k]: the offset in a block of row y - e + k of the group at y.
  std::vector<int32_t> at(size_t(kGroup) + size_t(2 * e));
  Sample wsum[kGroup];
  double sums[2 * kBlock];
  int32_t next = std::max(y0 - e, 0);  // next row to filter along x
  const int32_t bandEnd = y1;
  int32_t y = y0;
  while (y < y1) {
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
    for (; next <= last; ++next) {
      FilterRow(job, next, ws.data(), lanes, acc.data(), filtered.data());
      const size_t slot = size_t(next % held) * size_t(kBlock);
      for (int32_t b = 0; b < blocks; ++b) {
        double* to = ring.data() + size_t(b) * blockSize + slot;
        const int32_t* from = filtered.data() + size_t(b) * size_t(kBlock);
        for (int32_t i = 0; i < kBlock; ++i) to[i] = double(from[i]);
      }
    }
    for (int32_t k = 0; k < group + 2 * e; ++k) {
      const int32_t r = y - e + k;
      at[size_t(k)] = (r >= 0 && r <= height - 1 ? r % held : held) * kBlock;
    }
    for (int32_t g = 0; g < group; ++g) {
      const int32_t yy = y + g;
      wsum[g] = 0;
      for (int32_t d = 0; d <= e; ++d) {
        const Sample w = job.weights[e + d];
        const bool up = yy - d >= 0, down = d > 0 && yy + d <= height - 1;
        wsum[g] += (up ? w : 0) + (down ? w : 0);
      }
    }
    // Two blocks at a time, the last alone when their count is odd.
    for (int32_t b = 0; b < blocks; b += 2) {
      const int32_t pair = b + 1 < blocks ? 2 : 1;
      const int32_t x0 = b * kBlock, n = std::min(pair * kBlock, width - x0);
      const double* block = ring.data() + size_t(b) * blockSize;
      for (int32_t g = 0; g < group; ++g) {
        if (pair == 2) ColumnBlockPairPicked(block, blockSize, at.data() + g + e, half.data(), e, sums);
        else ColumnBlock(block, at.data() + g + e, half.data(), e, sums);
        Sample* out = job.dst + size_t(y + g) * size_t(job.stride) + size_t(x0);
        const double wd = double(wsum[g]);
        for (int32_t i = 0; i < n; ++i) out[i] = wsum[g] != 0 ? Sample(sums[i] / wd) : 0;
      }
    }
    y += group;
  }
  // A stop leaves the rows not reached 0.
  for (; y < bandEnd; ++y) std::fill_n(job.dst + size_t(y) * size_t(job.stride), width, Sample(0));
}

// The single nonzero level of rows first .. end - 1: 0 when every sample is
// 0, -1 when there are two or more nonzero levels or a negative sample.
Sample LevelOfRows(const Velmora_VIB* image, const Sample* plane, int32_t first, int32_t end) {
  Sample v = 0;
  for (int32_t y = first; y < end; ++y) {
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

// The same for the whole plane, a band of rows per worker: the bands' levels
// combine as the rows' do.
Sample LevelOf(const Velmora_VIB* image, const Sample* plane) {
  std::vector<Sample> band(size_t(image->height > 0 ? image->height : 0), 0);  // at each band's first row
  Velmora_VIB_Workers_ForBands(
      image->height, [&](int32_t first, int32_t end) { band[size_t(first)] = LevelOfRows(image, plane, first, end); });
  Sample v = 0;
  for (const Sample s : band) {
    if (s == 0) continue;
    if (s < 0 || (v != 0 && s != v)) return -1;
    v = s;
  }
  return v;
}

}  // namespace

namespace {

// The weights of the two-level blur of sigma on the image, or false where the
// general blur must run (a short radius, a tiny image, weights outside the
// range the column sums hold exactly).
bool TwoLevelWeights(const Velmora_VIB* image, double sigma, std::vector<Sample>* weights, int32_t* taps) {
  if (Velmora_VIB_BlurRadius(sigma) < 2 || int64_t(image->width) * int64_t(image->height) < 2) return false;
  const int32_t r = Velmora_VIB_BlurRadiusFor(image, sigma);
  weights->assign(size_t(2 * r - 1), 0);
  *taps = Velmora_VIB_BlurWeights(sigma, r, weights->data());
  if (*taps > kMaxTaps) return false;
  for (int32_t j = 0; j < *taps; ++j)
    if ((*weights)[size_t(j)] < 0 || (*weights)[size_t(j)] > kMaxWeight) return false;
  return true;
}

Sample* RunTwoLevel(Job job, const Velmora_VIB* image) {
  // Held while the pass may give up.
  Velmora_VIB_HeldPlane out(Velmora_VIB_PlaneNew(image));
  const int32_t n = Velmora_VIB_Workers_Count();
  Job* jobs = Velmora_VIB_Workers_NewRecords<Job>(n);
  const Velmora_VIB_Workers_RecordsFree releaseJobs{jobs};
  job.dst = out.get();
  job.count = n;
  jobs[0] = job;
  Velmora_VIB_Workers_RunIndexed(Worker, jobs, n, &Job::index);
  return out.Take();
}

}  // namespace

Velmora_VIB_Sample* Velmora_VIB_FractionalGaussianBlurTwoLevelChannel(const Velmora_VIB* image,
                                                                      const Velmora_VIB_Sample* plane,
                                                                      Velmora_VIB_ProgressFn progress, void* context,
                                                                      double sigma) {
  const auto general = [&] {
    return Velmora_VIB_FractionalGaussianBlurChannel(image, plane, progress, context, sigma);
  };
  std::vector<Sample> weights;
  int32_t taps = 0;
  if (!TwoLevelWeights(image, sigma, &weights, &taps)) return general();
  const Sample level = LevelOf(image, plane);
  if (level < 0 || int64_t(level) >= (int64_t(1) << 31)) return general();
  return RunTwoLevel(Job{plane, nullptr, 0, nullptr, weights.data(), taps, image->width, image->height, image->stride,
                         0, 0, level, progress, context},
                     image);
}

Velmora_VIB_Sample* Velmora_VIB_FractionalGaussianBlurSetBytes(const Velmora_VIB* image, const uint8_t* set,
                                                               int32_t setStride, Velmora_VIB_Sample level,
                                                               Velmora_VIB_ProgressFn progress, void* context,
                                                               double sigma) {
  std::vector<Sample> weights;
  int32_t taps = 0;
  if (level >= 0 && int64_t(level) < (int64_t(1) << 31) && TwoLevelWeights(image, sigma, &weights, &taps))
    return RunTwoLevel(Job{nullptr, set, setStride, nullptr, weights.data(), taps, image->width, image->height,
                           image->stride, 0, 0, level, progress, context},
                       image);
  // The plane itself, through the blur of any plane.
  const Velmora_VIB_HeldPlane held(Velmora_VIB_PlaneNew(image));
  Sample* plane = held.get();
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < image->stride; ++x)
        plane[size_t(y) * size_t(image->stride) + size_t(x)] =
            x < image->width && set[size_t(y) * size_t(setStride) + size_t(x)] ? level : 0;
  });
  return Velmora_VIB_FractionalGaussianBlurChannel(image, plane, progress, context, sigma);
}
