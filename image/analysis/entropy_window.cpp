// The entropy-window lightness filter in its current and two older forms.
#include "image/analysis/entropy_window.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "image/analysis/entropy.h"
#include "image/colour/channel_inherit.h"
#include "image/core/workers.h"
#include "image/filters/blur.h"
#include "image/geometry/crop_bin.h"
#include "image/geometry/scale.h"
#include "image/tone/levels.h"

namespace {

// Replaces an image's CIELAB lightness with a weighted mean of its channels, the weights coming
// from local entropy, under settings held in a Form. Run bins the image, has Weights fill a map
// from the window entropies of that small copy, then blurs the map and scales it back to full
// size. From the map and the original samples it builds a grey image, whose lightness the result
// inherits. The table form of the window entropy needs its terms made beforehand for the same
// radius.
struct Form {
  double factor;
  bool rescale;
  // True splits max - 1 among the channels by entropy; false gives the whole weight max to one
  // channel.
  bool shares;
  double sigma;
  bool normalize;
  bool capBelowMax;  // Y at or above max becomes max - 1 (else Y above max becomes max)
};

// The values are positional, so a field added to or moved within Form must be matched in all three
// constants.
constexpr Form kCurrent{0.16666666666666666, true, true, 8.0, true, true};
constexpr Form kOld{0.125, false, false, 16.0, false, false};
constexpr Form kOld2{0.16666666666666666, true, false, 8.0, true, true};

// map must have bin's shape and stride, because one index addresses both. It must also be a
// separate image, since neighbouring windows still read bin's samples after a pixel's weights are
// written.
void Weights(const Velmora_VIB* bin, Velmora_VIB* map, int32_t a, const Form& form) {
  const Velmora_VIB_Sample max = bin->maxValue;
  const Velmora_VIB_Sample* src[3] = {bin->red, bin->green, bin->blue};
  Velmora_VIB_Sample* dst[3] = {map->red, map->green, map->blue};
  const size_t count = size_t(2 * int64_t(a) + 1) * size_t(2 * int64_t(a) + 1);
  double* terms = static_cast<double*>(std::malloc((count + 1) * sizeof(double)));
  if (!terms) Velmora_VIB_OutOfMemory();
  // The terms depend only on the radius, so one table, filled before the bands start and only read
  // by them, serves every window of all three channels.
  Velmora_VIB_WindowEntropy256Terms(a, terms);
  Velmora_VIB_Workers_ForBands(bin->height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < bin->width; ++x) {
        double e[3];
        for (int c = 0; c < 3; ++c)
          e[c] = Velmora_VIB_WindowEntropy256Table(src[c], bin->width, bin->height, bin->stride, max,
                                                   bin->bitsPerChannel, x, y, a, form.rescale, terms);
        const uint32_t i = Velmora_VIB_Index(bin, x, y);
        if (form.shares) {
          const double sum = e[0] + e[1] + e[2];
          // With max 256 and entropies 4, 2 and 2, the shares before truncation are 127.5, 63.75
          // and 63.75. A zero sum would divide by zero, so each channel then gets 255 / 3 = 85.
          for (int c = 0; c < 3; ++c)
            dst[c][i] = sum > 0 ? Velmora_VIB_Trunc(e[c] * double(max - 1) * (1.0 / sum)) : (max - 1) / 3;
        } else {
          // The order of the tests settles ties: entropies 2, 3, 3 pick green, and three equal
          // ones, flat windows included, pick red.
          const int win = (e[0] >= e[1] && e[0] >= e[2]) ? 0 : (e[1] >= e[2] ? 1 : 2);
          for (int c = 0; c < 3; ++c) dst[c][i] = c == win ? max : 0;
        }
      }
  });
  std::free(terms);
}

Velmora_VIB* Run(const Velmora_VIB* image, uint32_t radius, Velmora_VIB_ProgressFn progress, void* context,
                 const Form& form) {
  // The radius limit also keeps the sample count within 32 bits: at 1024 a window has 2049 * 2049
  // = 4198401 samples.
  if (!image || !image->red || !image->green || !image->blue || radius > 1024) return nullptr;
  Velmora_VIB* bin = Velmora_VIB_Bin(image, nullptr, nullptr, form.factor);
  if (!bin) return nullptr;
  Velmora_VIB* map = Velmora_VIB_Clone(bin);
  Weights(bin, map, int32_t(radius), form);
  Velmora_VIB_Free(bin);
  // Only this step receives the progress callback. A null result skips the scaling and ends the
  // run with null, after the map has been freed.
  Velmora_VIB* blurred = Velmora_VIB_FractionalGaussianBlur(map, progress, context, form.sigma);
  Velmora_VIB_Free(map);
  Velmora_VIB* full = blurred ? Velmora_VIB_Scale_Bilinear(blurred, image->width, image->height) : nullptr;
  Velmora_VIB_Free(blurred);
  if (!full) return nullptr;
  if (form.normalize) Velmora_VIB_Normalize(full);

  const Velmora_VIB_Sample max = image->maxValue;
  Velmora_VIB* lum = Velmora_VIB_Clone(image);
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < image->width; ++x) {
        // The scaled map is indexed separately because its stride need not equal the image's.
        const uint32_t i = Velmora_VIB_Index(image, x, y), j = Velmora_VIB_Index(full, x, y);
        const int64_t wr = full->red[j], wg = full->green[j], wb = full->blue[j];
        const int64_t w = wr + wg + wb;
        // Weights 2, 1, 1 on samples 100, 200, 40 give 440 / 4 = 110, the remainder being dropped.
        // Where all weights are 0 there is nothing to divide by, and the pixel takes the lightest
        // level, max - 1.
        int64_t v =
            w == 0 ? int64_t(max) - 1
                   : (wr * int64_t(image->red[i]) + wg * int64_t(image->green[i]) + wb * int64_t(image->blue[i])) / w;
        if (form.capBelowMax) {
          if (v >= max) v = max - 1;
        } else if (v > max) {
          v = max;
        }
        if (v < 0) v = 0;
        lum->red[i] = lum->green[i] = lum->blue[i] = Velmora_VIB_Sample(v);
      }
  });
  Velmora_VIB_Free(full);
  Velmora_VIB* result = Velmora_VIB_Clone(image);
  Velmora_VIB_Channel_InheritLuminanceCIELAB(result, lum);
  Velmora_VIB_Free(lum);
  Velmora_VIB_Sample* planes[5] = {result->red, result->green, result->blue, result->alpha, result->lum};
  // Brings every plane that exists, alpha and lum included, into 0 .. max - 1 after the lightness
  // change; absent planes are skipped.
  Velmora_VIB_Workers_ForBands(result->height, [&](int32_t first, int32_t end) {
    for (Velmora_VIB_Sample* p : planes)
      if (p)
        for (int32_t y = first; y < end; ++y)
          for (int32_t x = 0; x < result->width; ++x) {
            Velmora_VIB_Sample& s = p[Velmora_VIB_Index(result, x, y)];
            s = std::clamp<Velmora_VIB_Sample>(s, 0, max - 1);
          }
  });
  return result;
}

}  // namespace

// Counts the window into 256 levels and sums over the whole histogram, computing each logarithm
// directly. The table form must keep the same level mapping, arithmetic and summing order to
// return the same double.
double Velmora_VIB_WindowEntropy256(const Velmora_VIB_Sample* plane, int32_t width, int32_t height, int32_t stride,
                                    Velmora_VIB_Sample max, int bits, int32_t x, int32_t y, int32_t a, bool rescale) {
  int64_t hist[256] = {};
  const auto at = [&](int32_t dx, int32_t dy) {
    return plane[size_t(uint32_t(std::clamp(y + dy, 0, height - 1)) * uint32_t(stride) +
                        uint32_t(std::clamp(x + dx, 0, width - 1)))];
  };
  Velmora_VIB_Sample lo = at(0, 0), hi = lo;
  if (rescale)
    for (int32_t dy = -a; dy <= a; ++dy)
      for (int32_t dx = -a; dx <= a; ++dx) {
        lo = std::min(lo, at(dx, dy));
        hi = std::max(hi, at(dx, dy));
      }
  // A flat window gets scale 0, which puts every sample in level 0 and makes the entropy 0.
  // Otherwise, with max 256 and range 100 .. 164, the scale is 4: sample 132 becomes 128, and 164
  // becomes 256, which the cap below lowers to 255.
  const double scale = hi == lo ? 0.0 : double(max) / double(hi - lo);
  for (int32_t dy = -a; dy <= a; ++dy)
    for (int32_t dx = -a; dx <= a; ++dx) {
      Velmora_VIB_Sample v = at(dx, dy);
      if (rescale) v = Velmora_VIB_Trunc((double(v) - double(lo)) * scale);
      if (v < 0) v = 0;
      if (v >= max) v = max - 1;
      // Repeated because the cap yields -1 when max is 0.
      if (v < 0) v = 0;
      // Deeper samples keep their top eight bits, so 4000 at 12 bits falls in level 4000 >> 4 =
      // 250.
      hist[bits > 8 ? (v >> (bits - 8)) & 0xff : v & 0xff]++;
    }
  const double inv = 1.0 / double(int32_t((2 * a + 1) * (2 * a + 1)));
  double h = 0;
  for (int64_t c : hist)
    if (c) {
      const double p = double(c) * inv;
      // The factor turns the natural logarithm into base 2: four levels with p = 0.25 each add
      // 0.5, giving 2 bits.
      h -= p * (std::log(p) * 1.4426950408889634);
    }
  return h;
}

// terms must have room for n + 1 doubles, 10 for radius 1. The entries are zero or negative, so
// the reader subtracts them.
void Velmora_VIB_WindowEntropy256Terms(int32_t a, double* terms) {
  const int32_t n = int32_t((2 * a + 1) * (2 * a + 1));
  const double inv = 1.0 / double(n);
  terms[0] = 0.0;
  for (int32_t c = 1; c <= n; ++c) {
    const double p = double(c) * inv;
    terms[c] = p * (std::log(p) * 1.4426950408889634);
  }
}

double Velmora_VIB_WindowEntropy256Table(const Velmora_VIB_Sample* plane, int32_t width, int32_t height, int32_t stride,
                                         Velmora_VIB_Sample max, int bits, int32_t x, int32_t y, int32_t a,
                                         bool rescale, const double* terms) {
  int32_t hist[256] = {};
  uint64_t touched[4] = {};
  const auto row = [&](int32_t dy) {
    return plane + size_t(uint32_t(std::clamp(y + dy, 0, height - 1)) * uint32_t(stride));
  };
  const auto column = [&](int32_t dx) { return std::clamp(x + dx, 0, width - 1); };
  Velmora_VIB_Sample lo = row(0)[column(0)], hi = lo;
  if (rescale)
    for (int32_t dy = -a; dy <= a; ++dy) {
      const Velmora_VIB_Sample* r = row(dy);
      for (int32_t dx = -a; dx <= a; ++dx) {
        lo = std::min(lo, r[column(dx)]);
        hi = std::max(hi, r[column(dx)]);
      }
    }
  const double scale = hi == lo ? 0.0 : double(max) / double(hi - lo);
  for (int32_t dy = -a; dy <= a; ++dy) {
    const Velmora_VIB_Sample* r = row(dy);
    for (int32_t dx = -a; dx <= a; ++dx) {
      Velmora_VIB_Sample v = r[column(dx)];
      if (rescale) v = Velmora_VIB_Trunc((double(v) - double(lo)) * scale);
      if (v < 0) v = 0;
      if (v >= max) v = max - 1;
      if (v < 0) v = 0;
      const int32_t level = int32_t(bits > 8 ? (v >> (bits - 8)) & 0xff : v & 0xff);
      ++hist[level];
      // One bit per level: level 200 sets bit 8 of word 3.
      touched[level >> 6] |= uint64_t(1) << (level & 63);
    }
  }
  double h = 0;
  for (int32_t word = 0; word < 4; ++word)
    for (uint64_t set = touched[word]; set; set &= set - 1) h -= terms[hist[word * 64 + __builtin_ctzll(set)]];
  return h;
}

// Radius 0 gives one-sample windows of entropy 0, so every map pixel starts with equal shares.
Velmora_VIB* Velmora_VIB_EntropyWindow(const Velmora_VIB* image, uint32_t radius, Velmora_VIB_ProgressFn progress,
                                       void* context) {
  return Run(image, radius, progress, context, kCurrent);
}

Velmora_VIB* Velmora_VIB_EntropyWindow_OLD(const Velmora_VIB* image, uint32_t radius, Velmora_VIB_ProgressFn progress,
                                           void* context) {
  return Run(image, radius, progress, context, kOld);
}

Velmora_VIB* Velmora_VIB_EntropyWindow_OLD2(const Velmora_VIB* image, uint32_t radius, Velmora_VIB_ProgressFn progress,
                                            void* context) {
  return Run(image, radius, progress, context, kOld2);
}
