// Local histogram equalisation and optimisation: per-pixel exponents from the
// local mode, averaged by voting over a square window, applied as power curves.
#include "image/rank/local_histogram.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "image/colour/colour.h"
#include "image/core/workers.h"
#include "image/rank/rank.h"

typedef Velmora_VIB_Sample Sample;

namespace {

template <typename T>
T* NewArray(size_t n) {
  T* p = static_cast<T*>(std::calloc(n ? n : 1, sizeof(T)));
  if (!p) Velmora_VIB_OutOfMemory();
  return p;
}

inline size_t Cells(const Velmora_VIB* image) { return size_t(image->width) * size_t(image->height); }

// One row of voters into one row of cells: cell cx gets the exponents of the
// voters x within r of it, x ascending, each added through double. The cells
// go in blocks that stay in the first-level cache; within a block the voter's
// offset x - cx rises from -r to r, so every cell still adds in x order.
inline void VoteRowBody(const double* voters, int32_t width, int32_t r, float* cells) {
  constexpr int32_t kBlock = 1024;
  for (int32_t c0 = 0; c0 < width; c0 += kBlock) {
    const int32_t c1 = std::min(width, c0 + kBlock);
    const int32_t reach = std::min(r, width - 1);
    for (int32_t d = -reach; d <= reach; ++d) {
      // Cells cx of the block whose voter cx + d lies in the row.
      const int32_t lo = std::max(c0, -d), hi = std::min(c1, width - d);
      for (int32_t cx = lo; cx < hi; ++cx) cells[cx] = float(double(cells[cx]) + voters[cx + d]);
    }
  }
}

#if defined(__GNUC__) && !defined(__clang__)
#define VELMORA_VOTE_OPT __attribute__((optimize("O3")))
#else
#define VELMORA_VOTE_OPT
#endif

typedef void (*VoteRowFn)(const double*, int32_t, int32_t, float*);

VELMORA_VOTE_OPT void VoteRowPlain(const double* voters, int32_t width, int32_t r, float* cells) {
  VoteRowBody(voters, width, r, cells);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32)
__attribute__((target("avx2"))) VELMORA_VOTE_OPT void VoteRowAVX2(const double* voters, int32_t width, int32_t r,
                                                                  float* cells) {
  VoteRowBody(voters, width, r, cells);
}
__attribute__((target("avx512f"))) VELMORA_VOTE_OPT void VoteRowAVX512(const double* voters, int32_t width, int32_t r,
                                                                       float* cells) {
  VoteRowBody(voters, width, r, cells);
}
VoteRowFn VoteRowFor() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return VoteRowAVX512;
  if (__builtin_cpu_supports("avx2")) return VoteRowAVX2;
  return VoteRowPlain;
}
#else
VoteRowFn VoteRowFor() { return VoteRowPlain; }
#endif

// out's R, G, B := trunc(pow(v, p) max / max^p) with v from the source planes and
// p the cell's mean exponent. A result that doubles cannot hold becomes 0.
void ApplyExponents(Velmora_VIB* out, const Velmora_VIB* source, const float* sums, const int32_t* counts) {
  const double max = double(out->maxValue);
  const Sample* in[3] = {source->red, source->green, source->blue};
  Sample* dst[3] = {out->red, out->green, out->blue};
  Velmora_VIB_Workers_ForBands(out->height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < out->width; ++x) {
        const size_t cell = size_t(y) * size_t(out->width) + size_t(x);
        const double p = double(sums[cell]) / double(counts[cell]);
        const double k = std::pow(max, p);
        const uint32_t i = Velmora_VIB_Index(out, x, y);
        for (int c = 0; c < 3; ++c) dst[c][i] = Velmora_VIB_Trunc(std::pow(double(in[c][i]), p) * max * (1.0 / k));
      }
  });
}

// Votes, applies and releases the exponents.
void VoteAndApply(Velmora_VIB* out, const Velmora_VIB* source, double* exponents, int32_t r) {
  float* sums = NewArray<float>(Cells(out));
  int32_t* counts = NewArray<int32_t>(Cells(out));
  Velmora_VIB_LocalHistogramVote(exponents, out->width, out->height, r, sums, counts);
  std::free(exponents);
  ApplyExponents(out, source, sums, counts);
  std::free(sums);
  std::free(counts);
}

}  // namespace

void Velmora_VIB_LocalHistogramVote(const double* exponents, int32_t width, int32_t height, int32_t r, float* sums,
                                    int32_t* counts) {
  if (r < 0) r = 0;
  if (width <= 0 || height <= 0) return;
  VoteRowFn voteRow = VoteRowFor();
  // Each band of cell rows takes every vote of the rows within r of it, voters
  // in row order: every cell adds the same exponents in the same order.
  Velmora_VIB_Workers_ForBands(height, [&](int32_t first, int32_t end) {
    for (int32_t cy = first; cy < end; ++cy) {
      float* s = sums + size_t(cy) * size_t(width);
      std::fill(s, s + width, 0.0f);
      const int32_t y0 = std::max(0, cy - r), y1 = std::min(height - 1, cy + r);
      for (int32_t y = y0; y <= y1; ++y) voteRow(exponents + size_t(y) * size_t(width), width, r, s);
      int32_t* n = counts + size_t(cy) * size_t(width);
      for (int32_t cx = 0; cx < width; ++cx)
        n[cx] = (y1 - y0 + 1) * (std::min(width - 1, cx + r) - std::max(0, cx - r) + 1);
    }
  });
}

Velmora_VIB* Velmora_VIB_LocalHistogramEqualize(const Velmora_VIB* image, int32_t r, Velmora_VIB_ProgressFn progress,
                                                void* context) {
  Velmora_VIB* out = Velmora_VIB_Clone(image);
  Velmora_VIB_Channel_RGB2YCbYCr(out, 0.299, 0.114);
  Sample *mode, *low, *high;
  Velmora_VIB_ModeHRMAndMinMaxChannel(out, out->red, &mode, &low, &high, r, progress, context);
  const double max = double(out->maxValue), invMax = 1.0 / max;
  double* exponents = NewArray<double>(Cells(out));
  Velmora_VIB_Workers_ForBands(out->height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < out->width; ++x) {
        const uint32_t i = Velmora_VIB_Index(out, x, y);
        // Compress the mode towards the middle: 0 -> 0.146 max, max / 2 stays, max -> 0.854 max.
        const double d = (double(mode[i]) * invMax - 0.5) * 2.0;
        mode[i] = Velmora_VIB_Trunc((d / std::sqrt(d * d + 1.0) + 1.0) * (max * 0.5));
        const double level = double(mode[i]) * invMax;
        double e = 0.1;
        if (level != 0.0) {
          e = -0.6931471805599453 / std::log(std::min(level, 1.0));
          if (!(e >= 0.1)) e = 0.1;
          if (e > 10.0) e = 10.0;
        }
        exponents[size_t(y) * size_t(out->width) + size_t(x)] = e;
      }
  });
  for (Sample* p : {mode, low, high}) Velmora_VIB_PlaneFree(p);
  VoteAndApply(out, image, exponents, r);
  return out;
}

Velmora_VIB* Velmora_VIB_LocalHistogramOptimize(const Velmora_VIB* image, int32_t r, Velmora_VIB_ProgressFn progress,
                                                void* context) {
  Velmora_VIB* out = Velmora_VIB_Clone(image);
  Velmora_VIB* work = Velmora_VIB_Clone(image);
  Velmora_VIB_Channel_RGB2YCbYCr(work, 0.299, 0.114);
  Sample *mode, *low, *high;
  Velmora_VIB_ModeAndMinMaxChannel(work, work->red, &mode, &low, &high, r, progress, context);
  const double invMax = 1.0 / double(out->maxValue);
  double* exponents = NewArray<double>(Cells(out));
  for (int32_t y = 0; y < out->height; ++y)
    for (int32_t x = 0; x < out->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(out, x, y);
      const Sample lo = std::max<Sample>(low[i], 1), hi = std::max<Sample>(high[i], 1);
      const double h = double(mode[i]) * invMax;
      const double o = h == 0.0 ? -13.815510557964274 : std::log(std::min(h, 1.0));
      const double t = std::log(double((int64_t(lo) + int64_t(hi)) / 2) * invMax);
      // A mode at the maximum has no exponent that moves it: leave it (exponent 1).
      exponents[size_t(y) * size_t(out->width) + size_t(x)] = o == 0.0 ? 1.0 : t / o;
    }
  for (Sample* p : {mode, low, high}) Velmora_VIB_PlaneFree(p);
  Velmora_VIB_Channel_YCbYCr2RGB(work, 0.299, 0.114);
  const Sample max = work->maxValue;
  Sample* planes[5];
  Velmora_VIB_EnumerateChannels(work, planes);
  for (Sample* plane : planes) {
    if (!plane) continue;
    for (int32_t y = 0; y < work->height; ++y)
      for (int32_t x = 0; x < work->width; ++x) {
        Sample& v = plane[Velmora_VIB_Index(work, x, y)];
        if (v >= max) v = max - 1;
        if (v < 0) v = 0;
      }
  }
  VoteAndApply(out, work, exponents, r);
  Velmora_VIB_Free(work);
  return out;
}
