// The shrinkage of one wavelet layer (see wavelet_shrink.h).
#include "tools/wavelet/wavelet_shrink.h"
#include "image/core/simd_level.h"

#include "tools/wavelet/wavelet_shrink_lanes.h"

#include <climits>
#include <cmath>
#include <cstdint>

namespace {

// Shrinks one layer's detail over a box and moves the change into the work image's luminance. The
// thread entry walks its rows, either as whole rows, which use vector bodies where possible, or as
// interleaved columns taken pixel by pixel. The scalar routine defines the result and also takes
// the pixels a vector body declines and those left at a row's end.
typedef Velmora_VIB_Sample Sample;

void ShrinkPixel(const Velmora_WaveletShrinkJob& job, int32_t x, int32_t y) {
  const Velmora_WaveletPrepared& pr = *job.prepared;
  const Velmora_VIB* s = job.work;
  const uint32_t p = Velmora_VIB_Index(s, x, y);
  const Sample gain = pr.gain ? pr.gain[p] : s->maxValue;
  int64_t wt = LocalLevel(job.noise, gain, s->bitsPerChannel);
  // The level is a divisor below, so it can't be 0.
  if (wt == 0) wt = 1;
  const int64_t t = pr.percentile[job.layer][job.percentileIndex][0];
  const int64_t z = pr.layers[job.layer]->red[p];
  int64_t zn = z;
  if ((z < 0 ? -z : z) > t) {
    double sum = 0;
    for (int j = 0; j < 6; ++j) {
      const double d = double(Velmora_VIB_TruncI64(double(pr.layers[j]->red[p]) * job.factor[j]));
      // The sum is cut to a whole number after every scale, so the order of the scales matters and
      // the vector bodies must follow it.
      sum = double(Velmora_VIB_TruncI64(std::fabs(d) * job.weight[j] + sum));
    }
    const int64_t activity = int64_t(sum) / 100;
    // With z = 1000, t = 400, level 50 and activity 25, c is 0.5 and z becomes 500 + 200 = 700; z
    // = -1000 mirrors to -700. The luminance then drops by 300, or rises by 300.
    if (!(wt < activity)) {
      const double c = double(activity) / double(wt);
      zn = z >= 0 ? Velmora_VIB_TruncI64(c * double(z) + (1 - c) * double(t))
                  : Velmora_VIB_TruncI64(c * double(z) - (1 - c) * double(t));
    }
  }
  s->red[p] = Velmora_VIB_Sample(int64_t(s->red[p]) + (zn - z));
  // Each layer's Rem starts at 0 inside the box: the sample is its part alone.
  job.removed[size_t(y - job.regionY) * size_t(job.regionStride) + size_t(x - job.regionX)] =
      Velmora_VIB_Sample(z - zn);
}

// The widest run of pixels the switch allows: its width (0: none) and body.
struct Run {
  int32_t pixels;
  Velmora_WaveletShrinkRunFn body;
};

Run WidestRun() {
#if defined(VELMORA_SIMD_SETS_X64)
  // The vector bodies load samples as 64-bit lanes.
  if (sizeof(Sample) != 8) return Run{0, nullptr};
  static constexpr Run kNone{0, nullptr}, kEight{8, Velmora_Wavelet_ShrinkEightAVX512};
#if defined(VELMORA_SIMD_SETS_SYSV)
  static constexpr Run kFour{4, Velmora_Wavelet_ShrinkFourAVX2};
  return *Velmora_Simd_Pick<const Run*>(&kNone, &kFour, &kEight);
#else
  return *Velmora_Simd_Pick<const Run*>(&kNone, nullptr, &kEight);
#endif
#else
  return Run{0, nullptr};
#endif
}

}  // namespace

void Velmora_Wavelet_ShrinkRow(const Velmora_WaveletShrinkJob& job, int32_t y, bool vectors) {
  const int64_t t = job.prepared->percentile[job.layer][job.percentileIndex][0];
  int32_t x = job.x0;
  // Beyond this range the threshold could leave the span in which the bodies' conversions to
  // double are exact.
  const Run run = vectors && t < (int64_t(1) << 50) && t > -(int64_t(1) << 50) ? WidestRun() : Run{0, nullptr};
  // With runs of eight, columns 0 to 20 take two runs and leave 16 to 20 for the single-pixel
  // loop.
  if (run.pixels)
    for (; x + run.pixels <= job.x1; x += run.pixels)
      if (!run.body(job, x, y))
        for (int32_t k = x; k < x + run.pixels; ++k) ShrinkPixel(job, k, y);
  for (; x < job.x1; ++x) ShrinkPixel(job, x, y);
}

void Velmora_Wavelet_ShrinkThread(void* record) {
  const Velmora_WaveletShrinkJob& job = *static_cast<const Velmora_WaveletShrinkJob*>(record);
  const int32_t height = job.work->height;
  const int32_t first = job.interleaved ? job.y0 : job.firstRow, end = job.interleaved ? job.y1 : job.endRow;
  for (int32_t y = first; y < end; ++y) {
    if ((y & 7) == 0 && Velmora_VIB_ReportProgress(job.progress, job.context, y, height)) return;
    if (job.interleaved) {
      // With x0 = 10, index 1 and count 4, this worker takes columns 11, 15, 19 and so on.
      for (int32_t x = job.x0 + job.index; x < job.x1; x += job.count) ShrinkPixel(job, x, y);
      continue;
    }
    Velmora_Wavelet_ShrinkRow(job, y, true);
  }
}
