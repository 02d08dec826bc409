// Local histogram equalisation and optimisation: per-pixel exponents from the
// local mode, averaged by voting over a square window, applied as power curves.
#include "image/rank/local_histogram.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "image/colour/colour.h"
#include "image/core/workers.h"
#include "image/rank/rank.h"

// Applies a separate power curve to each pixel, chosen from the luminance around it. Both entry
// points convert a clone to get a luminance plane, have a rank filter find a mode per pixel and
// turn it into an exponent in an array packed by width. VoteAndApply then sums the exponents over
// the window and raises the source's colour samples to each cell's mean. The two differ in the
// target level and in that source: one curves the caller's image, the other a clone that went to
// YCbCr and back.
typedef Velmora_VIB_Sample Sample;

namespace {

template <typename T>
T* NewArray(size_t n) {
  // calloc may answer a request for zero elements with null, so at least one is asked for; a null
  // then only means that memory ran out.
  T* p = static_cast<T*>(std::calloc(n ? n : 1, sizeof(T)));
  if (!p) Velmora_VIB_OutOfMemory();
  return p;
}

inline size_t Cells(const Velmora_VIB* image) { return size_t(image->width) * size_t(image->height); }

// out's R, G, B := trunc(pow(v, p) max / max^p) with v from the source planes and
// p the cell's mean exponent. A result that doubles cannot hold becomes 0.
void ApplyExponents(Velmora_VIB* out, const Velmora_VIB* source, const float* sums, const int32_t* counts) {
  const double max = double(out->maxValue);
  const Sample* in[3] = {source->red, source->green, source->blue};
  Sample* dst[3] = {out->red, out->green, out->blue};
  Velmora_VIB_Workers_ForBands(out->height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < out->width; ++x) {
        // The vote's arrays are packed by width while the planes are reached through
        // Velmora_VIB_Index, so the two positions are not interchangeable.
        const size_t cell = size_t(y) * size_t(out->width) + size_t(x);
        // The vote treats a negative r as 0, so a cell has at least its own pixel's vote and the
        // count is not 0.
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
  // The array passes to this function: a caller must not use or free it after the call.
  std::free(exponents);
  ApplyExponents(out, source, sums, counts);
  std::free(sums);
  std::free(counts);
}

}  // namespace

Velmora_VIB* Velmora_VIB_LocalHistogramEqualize(const Velmora_VIB* image, int32_t r, Velmora_VIB_ProgressFn progress,
                                                void* context) {
  Velmora_VIB* out = Velmora_VIB_Clone(image);
  // The conversion only serves the rank filter, which reads the luminance from the red plane;
  // ApplyExponents later overwrites R, G and B from the input image.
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
          // Solves level^e = 0.5, so e = -log(2) / log(level): a level of 0.25 gives 0.693 / 1.386
          // = 0.5. Level 0 has no finite logarithm and keeps 0.1.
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
      // With both ends at least 1 the mid-range is at least 1, so its logarithm stays finite where
      // the window is all 0.
      const Sample lo = std::max<Sample>(low[i], 1), hi = std::max<Sample>(high[i], 1);
      const double h = double(mode[i]) * invMax;
      // The exponent solves h^p = mid-range / max. With max 255, mode 64 and ends 1 and 255 the
      // mid-range is 128, and p = -0.689 / -1.382, about 0.5. A mode of 0 takes a fixed finite
      // value in place of log(0).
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
        // A negative base with a fractional exponent would make pow return NaN, so negatives must
        // be gone before the curves read these planes. The top is tested first, so that a max of 0
        // still ends at 0.
        if (v >= max) v = max - 1;
        if (v < 0) v = 0;
      }
  }
  VoteAndApply(out, work, exponents, r);
  Velmora_VIB_Free(work);
  return out;
}
