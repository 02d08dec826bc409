// Image statistics.
#include "image/analysis/stats.h"

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "image/core/workers.h"
#include "image/filters/blur.h"
#include "image/tone/threshold.h"

namespace {

// Measures images in two ways: direct passes over the planes give range, mean and deviation, while
// 65536-bin histograms give mean, median and mode. RangeMeanDeviation takes a callable that turns
// a pixel index into a value with its low and high, so the RGB and the single-plane entry points
// share one loop. On the histogram side, bins are filled first, then reduced to bin indexes, and
// Write turns these into fractions. Band workers count into bins of their own and add them under a
// mutex, so the totals do not depend on which band finishes first.
typedef Velmora_VIB_Sample Sample;
constexpr int32_t kBins = 65536;

size_t At(const Velmora_VIB* image, int32_t x, int32_t y) { return Velmora_VIB_Index(image, x, y); }

// The running mean divides the pre-shifted sum by the pixel count in 256ths.
// Images of fewer than 256 pixels have no whole 256th: their sum is scaled up
// instead, which gives the same value wherever both are defined.
Sample MeanOfShiftedSum(int64_t s, int64_t pixels) {
  if (pixels <= 0) return 0;
  const int64_t in256ths = pixels >> 8;
  // s holds samples already shifted down by 8, so dividing by 256ths of the count restores the
  // scale: 1024 pixels of 25600 give s = 102400, and 102400 / 4 = 25600.
  if (in256ths > 0) return Sample(s / in256ths);
  return Sample(s * 256 / pixels);
}

// value(i, &lo, &hi) returns what enters the mean and must write both lo and hi, since they are
// read after each call. It runs twice per pixel when the deviation is wanted, so it has to give
// the same answer both times.
template <typename Value>
void RangeMeanDeviation(const Velmora_VIB* image, Value value, Sample* outMin, Sample* outMax, Sample* outMean,
                        double* outDeviation) {
  // Seeded from the first pixel, so samples beyond the maximum (sums that the
  // range handling is to stretch) still give their true range.
  Sample lo = image->maxValue, hi = -image->maxValue;
  // An empty image skips this and the loop, so it reports maxValue as its minimum and -maxValue as
  // its maximum.
  if (image->width > 0 && image->height > 0) value(At(image, 0, 0), &lo, &hi);
  int64_t s = 0;
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      Sample a, b;
      const Sample v = value(At(image, x, y), &a, &b);
      if (a < lo) lo = a;
      if (b > hi) hi = b;
      // The shift is applied per sample, before adding: 511 contributes 1 and 255 contributes 0.
      s += int64_t(v) >> 8;
    }
  const int64_t pixels = int64_t(image->width) * int64_t(image->height);
  if (outMin) *outMin = lo;
  if (outMax) *outMax = hi;
  if (outMean) *outMean = MeanOfShiftedSum(s, pixels);
  if (outDeviation) {
    double sd = 0;
    if (pixels > 0) {
      // A second pass is needed because the deviation is taken from the finished mean. This mean
      // keeps the fraction of a 256th (1000 pixels count as 3.90625, not 3), so it can differ from
      // the one in outMean.
      const double mu = double(s) / (double(pixels) / 256.0);
      double sum = 0;
      for (int32_t y = 0; y < image->height; ++y)
        for (int32_t x = 0; x < image->width; ++x) {
          Sample a, b;
          const double d = mu - double(value(At(image, x, y), &a, &b));
          sum += d * d;
        }
      sd = std::sqrt(sum / double(pixels)) / double(image->maxValue);
    }
    *outDeviation = sd;
  }
}

// Not seeded from the first pixel, unlike RangeMeanDeviation: lo never ends above maxValue and hi
// never below -maxValue, whatever the samples are.
void RangeRGB(const Velmora_VIB* image, Sample* lo, Sample* hi) {
  *lo = image->maxValue;
  *hi = -image->maxValue;
  const Sample* planes[3] = {image->red, image->green, image->blue};
  for (const Sample* p : planes)
    for (int32_t y = 0; y < image->height; ++y)
      for (int32_t x = 0; x < image->width; ++x) {
        const Sample v = p[At(image, x, y)];
        if (v < *lo) *lo = v;
        if (v > *hi) *hi = v;
      }
}

int32_t Bin16(Sample v, int bits) {
  if (v <= 0) return 0;
  // Scales any depth to 16 bits: at 8 bits 200 becomes 200 << 8 = 51200, at 32 bits the low 16
  // bits are dropped. Widening first keeps the left shift from overflowing a narrower sample.
  const int64_t s = bits >= 16 ? (int64_t(v) >> (bits - 16)) : (int64_t(v) << (16 - bits));
  return s > kBins - 1 ? kBins - 1 : int32_t(s);
}

// 65536-bin histogram of the luminance, limited to [0, maximum - 1].
// Large images are counted a band of rows per worker into its own bins, then
// summed.
bool LuminanceHistogram(const Velmora_VIB* image, std::vector<size_t>* h) {
  // On false h is left as it was, and the callers return without writing any output.
  if (!image || !image->red || !image->green || !image->blue) return false;
  h->assign(kBins, 0);
  auto count = [image](int32_t first, int32_t end, std::vector<size_t>& bins) {
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < image->width; ++x) {
        const size_t i = At(image, x, y);
        Sample l = Velmora_VIB_StatsLuminance(image->red[i], image->green[i], image->blue[i]);
        if (l < 0) l = 0;
        if (l >= image->maxValue) l = image->maxValue - 1;
        bins[size_t(Bin16(l, image->bitsPerChannel))]++;
      }
  };
  // Below 2^20 pixels one thread counts straight into h; 1024 x 1024 is the first square size to
  // go to the workers.
  if (int64_t(image->width) * image->height < (int64_t(1) << 20)) {
    count(0, image->height, *h);
    return true;
  }
  std::mutex sum;
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    std::vector<size_t> bins(kBins, 0);
    count(first, end, bins);
    // Only the adding is under the lock; counting needs none, as bins belongs to this band alone.
    std::lock_guard<std::mutex> hold(sum);
    for (int32_t k = 0; k < kBins; ++k) (*h)[size_t(k)] += bins[size_t(k)];
  });
  return true;
}

int32_t LowestFullestBin(const std::vector<size_t>& h, int32_t lo, int32_t hi) {
  int32_t best = lo;
  // The strict comparison keeps the lowest of equally full bins. With hi <= lo nothing is read and
  // lo comes back.
  for (int32_t i = lo; i < hi; ++i)
    if (h[size_t(i)] > h[size_t(best)]) best = i;
  return best;
}

// mean, median (indexes), mode fraction: the estimate 3 median - 2 mean, or the
// fullest bin where the estimate leaves [0, 1].
void Write(double a, double m, double fallback, double* mean, double* median, double* mode) {
  // Median bin 30000 and mean bin 28000 give (90000 - 56000) / 65535, about 0.519. Median 10000
  // and mean 20000 give a negative estimate, so the fallback is used.
  double f = 3.0 * m / 65535.0 - 2.0 * a / 65535.0;
  if (f < 0 || f > 1) f = fallback;
  if (mean) *mean = a / 65535.0;
  if (median) *median = m / 65535.0;
  if (mode) *mode = f;
}

void FromHistogram(const std::vector<size_t>& h, int64_t pixels, int32_t medianLimit, double* mean, double* median,
                   double* mode) {
  const uint32_t half = uint32_t(pixels / 2);
  int32_t m = 0;
  // With 0 or 1 pixels half is 0, and the median stays 0 whichever bin the pixel is in.
  if (half != 0) {
    uint32_t run = 0;
    m = medianLimit;
    for (int32_t i = 0; i < kBins; ++i) {
      run += uint32_t(h[size_t(i)]);
      if (run >= half) {
        // The median is the index after the bin where the running count reaches half: with one
        // pixel in bin 0 and three in bin 5, half is 2 and m is 6. medianLimit decides the last
        // bin's result: kBins lets it give 65536, kBins - 1 holds it at 65535, a fraction of 1.
        m = i + 1 < medianLimit ? i + 1 : medianLimit;
        break;
      }
    }
  }
  uint64_t weighted = 0;
  for (int32_t i = 0; i < kBins; ++i) weighted += uint64_t(i) * uint64_t(h[size_t(i)]);
  // Integer division, so the mean is cut to a whole bin before it becomes a fraction.
  const int64_t a = pixels > 0 ? int64_t(weighted / uint64_t(pixels)) : 0;
  Write(double(a), double(m), double(LowestFullestBin(h, 0, kBins)) / 65535.0, mean, median, mode);
}

}  // namespace

void Velmora_VIB_Stats(const Velmora_VIB* image, Sample* min, Sample* max, Sample* mean, double* deviation) {
  if (!image || !image->red || !image->green || !image->blue) return;
  const Sample *r = image->red, *g = image->green, *b = image->blue;
  // The range covers the smallest and largest single channel, while mean and deviation use each
  // pixel's channel average.
  RangeMeanDeviation(
      image,
      [r, g, b](size_t i, Sample* lo, Sample* hi) {
        const Sample R = r[i], G = g[i], B = b[i];
        *lo = R < G ? (R < B ? R : B) : (G < B ? G : B);
        *hi = R > G ? (R > B ? R : B) : (G > B ? G : B);
        return Sample((R + G + B) / 3);
      },
      min, max, mean, deviation);
}

void Velmora_VIB_StatsChannel(const Velmora_VIB* image, const Sample* plane, Sample* min, Sample* max, Sample* mean,
                              double* deviation) {
  if (!image || !plane) return;
  RangeMeanDeviation(
      image,
      [plane](size_t i, Sample* lo, Sample* hi) {
        *lo = *hi = plane[i];
        return plane[i];
      },
      min, max, mean, deviation);
}

void Velmora_VIB_StatsFiltered(const Velmora_VIB* image, Sample* min, Sample* max, double radius) {
  if (!image) return;
  // Both branches yield an image owned here, so the one free below fits either.
  Velmora_VIB* copy =
      radius != 0 ? Velmora_VIB_FractionalGaussianBlur(image, nullptr, nullptr, radius) : Velmora_VIB_Clone(image);
  Sample lo, hi;
  RangeRGB(copy, &lo, &hi);
  Velmora_VIB_Free(copy);
  if (min) *min = lo;
  if (max) *max = hi;
}

void Velmora_VIB_GetMinMaxValuesRGBFiltered(const Velmora_VIB* image, Sample* minR, Sample* maxR, Sample* minG,
                                            Sample* maxG, Sample* minB, Sample* maxB, double radius,
                                            Velmora_VIB_ProgressFn progress, void* context) {
  Velmora_VIB* copy = Velmora_VIB_FractionalGaussianBlur(image, progress, context, radius);
  // Ordered so that plane c has its minimum at 2c and its maximum at 2c + 1: green, c = 1, uses
  // entries 2 and 3.
  Sample* outs[6] = {minR, maxR, minG, maxG, minB, maxB};
  const Sample* planes[3] = {copy->red, copy->green, copy->blue};
  for (int c = 0; c < 3; ++c) {
    Sample lo = copy->maxValue, hi = -copy->maxValue;
    for (int32_t y = 0; y < copy->height; ++y)
      for (int32_t x = 0; x < copy->width; ++x) {
        const Sample v = planes[c][At(copy, x, y)];
        if (v < lo) lo = v;
        if (v > hi) hi = v;
      }
    if (outs[2 * c]) *outs[2 * c] = lo;
    if (outs[2 * c + 1]) *outs[2 * c + 1] = hi;
  }
  // planes points into copy, so the free has to come after the last plane is scanned.
  Velmora_VIB_Free(copy);
}

void Velmora_VIB_MeanMedianMode(const Velmora_VIB* image, double* mean, double* median, double* mode) {
  std::vector<size_t> h;
  if (!LuminanceHistogram(image, &h)) return;
  FromHistogram(h, int64_t(image->width) * int64_t(image->height), kBins, mean, median, mode);
}

void Velmora_VIB_MeanMedianModeRange(const Velmora_VIB* image, double* mean, double* median, double* mode, double low,
                                     double high) {
  std::vector<size_t> h;
  if (!LuminanceHistogram(image, &h)) return;
  const double lowBin = low * 65536.0, highBin = high * 65536.0;
  // Converting a double beyond int32 range is undefined, hence the test first. A NaN fails both
  // comparisons and also takes the default, 0 here and kBins for high.
  const int32_t lo = lowBin > -2147483648.0 && lowBin < 2147483647.0 ? int32_t(lowBin) : 0;
  const int32_t hi = highBin > -2147483648.0 && highBin < 2147483647.0 ? int32_t(highBin) : kBins;
  // Bins that exist within [lo, hi).
  const int32_t first = lo > 0 ? lo : 0;
  const int32_t end = hi < kBins ? hi : kBins;
  uint64_t k = 0, weighted = 0;
  for (int32_t i = first; i < end; ++i) {
    k += h[size_t(i)];
    weighted += uint64_t(i) * uint64_t(h[size_t(i)]);
  }
  // With fewer than two pixels in the range the median is lo itself, unclamped: low = -1 gives
  // -65536 here although counting starts at bin 0.
  int32_t m = lo;
  if (k > 1 && lo < hi) {
    const uint32_t half = uint32_t(k / 2);
    uint32_t run = 0;
    m = hi;
    for (int32_t i = first; i < end; ++i) {
      run += uint32_t(h[size_t(i)]);
      if (run >= half) {
        m = i + 1;
        break;
      }
    }
  }
  const int64_t a = k > 0 ? int64_t(weighted / k) : 0;
  // The difference is taken in 64 bits because lo and hi may lie near opposite ends of int32. A
  // range under two bins, or one outside the histogram such as [70000, 80000), falls back to lo.
  const double fallback = (int64_t(hi) - int64_t(lo) < 2 || first >= end)
                              ? double(lo) / 65535.0
                              : double(LowestFullestBin(h, first, end)) / 65535.0;
  Write(double(a), double(m), fallback, mean, median, mode);
}

void Velmora_VIB_MeanMedianModeChannel(const Velmora_VIB* image, const Sample* plane, double* mean, double* median,
                                       double* mode) {
  if (!image || !plane) return;
  std::vector<size_t> h(kBins, 0);
  // Samples are not limited to the maximum here; Bin16 puts negative ones in bin 0 and oversized
  // ones in the last bin.
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) h[size_t(Bin16(plane[At(image, x, y)], image->bitsPerChannel))]++;
  FromHistogram(h, int64_t(image->width) * int64_t(image->height), kBins - 1, mean, median, mode);
}

namespace {
Sample Reduce8(Sample v, int bits) {
  // Below 8 bits the value is scaled up, so 15 at 4 bits becomes 240. Multiplying also works for
  // negative samples.
  return bits >= 8 ? Sample(v >> (bits - 8)) : Sample(v * (Sample(1) << (8 - bits)));
}
}  // namespace

Velmora_VIB* Velmora_VIB_MaxRGBMap(const Velmora_VIB* image) {
  Velmora_VIB* out = Velmora_VIB_Clone(image);
  const int bits = image->bitsPerChannel;
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      const size_t i = At(image, x, y);
      const Sample r = Reduce8(image->red[i], bits), g = Reduce8(image->green[i], bits),
                   b = Reduce8(image->blue[i], bits);
      const Sample m = r > g ? (r > b ? r : b) : (g > b ? g : b);
      // Ties light every channel that shares the greatest value, so grey turns white. The
      // comparison is on reduced values: at 16 bits 0x1234 and 0x12FF both become 0x12 and tie.
      out->red[i] = r == m ? image->maxValue : 0;
      out->green[i] = g == m ? image->maxValue : 0;
      out->blue[i] = b == m ? image->maxValue : 0;
    }
  return out;
}

double Velmora_VIB_TagPercentileOfBrightestPixels(Velmora_VIB* image, double fraction) {
  size_t h[256] = {};
  const int bits = image->bitsPerChannel;
  // Each band of rows counted into its own bins on a worker, then summed.
  std::mutex sum;
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    size_t bins[256] = {};
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < image->width; ++x) {
        const size_t i = At(image, x, y);
        Sample l = Reduce8(Velmora_VIB_StatsLuminance(image->red[i], image->green[i], image->blue[i]), bits);
        bins[l < 0 ? 0 : (l > 255 ? 255 : l)]++;
      }
    std::lock_guard<std::mutex> hold(sum);
    for (int k = 0; k < 256; ++k) h[k] += bins[k];
  });
  const double target = fraction * double(image->width) * double(image->height);
  // 256 stands when the count never exceeds target, as with fraction 1, and makes the level below
  // exactly maxValue.
  int32_t bin = 256;
  double run = 0;
  for (int32_t i = 0; i < 256; ++i) {
    run += double(h[i]);
    // Strictly more than target: with 1000 pixels and fraction 0.9, the bin holding the 901st
    // darkest pixel is chosen.
    if (run > target) {
      bin = i;
      break;
    }
  }
  // Maps the bin back to sample scale: bin 128 with maxValue 65535 gives 32767. The product is
  // formed in 64 bits so that a large maxValue does not overflow.
  Velmora_VIB_Threshold(image, Sample(int64_t(bin) * int64_t(image->maxValue) / 256));
  return target;
}
