// Channel balance of the colour tool: bias conventions, the white reference
// and the analysis that sizes the setters.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "image/core/workers.h"
#include "tools/color/color.h"

typedef Velmora_VIB_Sample Sample;

namespace {

// Images of at least this many pixels are summed in row bands on the workers.
constexpr int64_t kBandedWhitePixels = 1 << 20;

// The white reference's pixels of rows [first, end): those the mask holds
// whose three samples lie above 0 and below top, counted and summed.
struct WhiteSums {
  int64_t count = 0;
  int64_t sum[3] = {0, 0, 0};
};
WhiteSums SumWhiteRows(const Velmora_VIB* source, const Velmora_VIB* mask, int32_t w, int32_t first, int32_t end,
                       double top) {
  WhiteSums s;
  for (int32_t y = first; y < end; ++y)
    for (int32_t x = 0; x < w; ++x) {
      if (mask->red[Velmora_VIB_Index(mask, x, y)] == 0) continue;
      const uint32_t i = Velmora_VIB_Index(source, x, y);
      const Sample v[3] = {source->red[i], source->green[i], source->blue[i]};
      bool ok = true;
      for (Sample c : v) ok = ok && c > 0 && double(c) < top;
      if (!ok) continue;
      ++s.count;
      for (int c = 0; c < 3; ++c) s.sum[c] += v[c];
    }
  return s;
}

}  // namespace

void Velmora_Color_BiasMultipliers(const int32_t levels[3], int32_t biasMode, double multipliers[3]) {
  double b[3];
  for (int c = 0; c < 3; ++c) b[c] = double(levels[c]) * 0.01 + 1.0;
  if (biasMode == 0) {
    double a[3];
    for (int c = 0; c < 3; ++c) a[c] = 1.0 / b[c];
    const double k = 1.0 / std::min({a[0], a[1], a[2]});
    for (int c = 0; c < 3; ++c) multipliers[c] = a[c] * k;
  } else {
    for (int c = 0; c < 3; ++c) multipliers[c] = b[c];
  }
}

void Velmora_Color_ConvertBiasLevels(int32_t levels[3]) {
  double f[3];
  for (int c = 0; c < 3; ++c) f[c] = 1.0 / (1.0 + 0.01 * double(levels[c]));
  const double k = 1.0 / std::min({f[0], f[1], f[2]});
  for (int c = 0; c < 3; ++c) levels[c] = int32_t((f[c] * k - 1.0) * 100.0);
}

bool Velmora_Color_WhiteReferenceLevels(const Velmora_VIB* source, const Velmora_VIB* mask, int32_t width,
                                        int32_t height, Velmora_VIB_Sample imageMax, int32_t levels[3]) {
  if (!source || !mask || height < 1 || width < 1) return false;
  // Only the pixels all three images have.
  const int32_t w = std::min({width, source->width, mask->width});
  const int32_t h = std::min({height, source->height, mask->height});
  const double top = 0.99 * double(imageMax);
  // Integer sums: the bands add up to the same totals in any order.
  WhiteSums all;
  if (int64_t(w) * h >= kBandedWhitePixels && Velmora_VIB_Workers_Idle()) {
    std::atomic<int64_t> count{0}, sum[3] = {0, 0, 0};
    Velmora_VIB_Workers_ForBands(h, [&](int32_t first, int32_t end) {
      const WhiteSums s = SumWhiteRows(source, mask, w, first, end, top);
      count += s.count;
      for (int c = 0; c < 3; ++c) sum[c] += s.sum[c];
    });
    all.count = count;
    for (int c = 0; c < 3; ++c) all.sum[c] = sum[c];
  } else if (h > 0 && w > 0) {
    all = SumWhiteRows(source, mask, w, 0, h, top);
  }
  const int64_t count = all.count;
  const int64_t* sum = all.sum;
  if (count == 0 || sum[0] == 0 || sum[1] == 0 || sum[2] == 0) return false;
  double mean[3], r[3];
  for (int c = 0; c < 3; ++c) mean[c] = double(sum[c] / count);
  const double M = std::max({mean[0], mean[1], mean[2]});
  for (int c = 0; c < 3; ++c) r[c] = 1.0 / (M / mean[c]);
  const double t = 1.0 / std::min({r[0], r[1], r[2]});
  for (int c = 0; c < 3; ++c) levels[c] = int32_t((r[c] * t - 1.0) * 100.0);
  return true;
}

void Velmora_Color_Analyse(const Velmora_VIB* image, double* meanSaturation, double* channelRatio) {
  double sat = 0, sum[3] = {0, 0, 0};
  int64_t n = 0;
  if (image && image->maxValue > 0) {
    const double unit = 1.0 / double(image->maxValue);
    for (int32_t y = 0; y < image->height; ++y)
      for (int32_t x = 0; x < image->width; ++x) {
        const uint32_t i = Velmora_VIB_Index(image, x, y);
        const double r = double(image->red[i]) * unit, g = double(image->green[i]) * unit,
                     b = double(image->blue[i]) * unit;
        const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
        const double d = 1.0 - std::fabs(mx + mn - 1.0);
        if (mx != mn && d > 0) sat += (mx - mn) / d;
        sum[0] += double(image->red[i]);
        sum[1] += double(image->green[i]);
        sum[2] += double(image->blue[i]);
        ++n;
      }
  }
  double g = 1.0;
  if (n > 0) {
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b)
        if (a != b && sum[b] > 0) g = std::max(g, sum[a] / sum[b]);
  }
  if (meanSaturation) *meanSaturation = n > 0 ? sat / double(n) : 0.0;
  if (channelRatio) *channelRatio = g;
}

uint32_t Velmora_Color_SaturationMaximum(double s) {
  constexpr uint32_t kGrey = 4700;
  if (!(s > 0)) return kGrey;
  // A tiny mean saturation would send s^(-1/2.2) past any integer: the
  // maximum is held at the value of a grey image.
  const double v = std::trunc(200.0 * std::pow(s, -0.45454545454545453));
  if (!(v < double(kGrey))) return kGrey;
  const uint32_t m = std::max(1000u, (uint32_t(v) / 100u + 1u) * 100u);
  return std::min(m, kGrey);
}

uint32_t Velmora_Color_BiasMaximum(double channelRatio) {
  return 100u * uint32_t(std::trunc(10.0 * std::min(std::max(channelRatio, 1.0), 2.0)));
}
