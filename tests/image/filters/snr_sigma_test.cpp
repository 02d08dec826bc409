// SNR equalisation against the plain form of its per-pixel sigma: every
// pixel's sigma and window worked out on their own (no sigma or window taken
// over from another pixel), then its window mean one tap at a time. The
// reference equals the plane over one part (ratios of exactly 1), is smoothed
// over another (ratios that vary from pixel to pixel) and over a third both
// follow rows of one level each (neighbours along a row share their ratio);
// odd sizes, the plain and the deconvolution workers, 1, 3 and 8 workers.
#include <gtest/gtest.h>

#include "cpu_body_only.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "band_test_images.h"
#include "image/analysis/contrast_map.h"
#include "image/filters/snr.h"

namespace {

typedef Velmora_VIB_Sample SigmaSample;

SigmaSample SigmaPlainMean(const Velmora_VIB* image, const SigmaSample* src, int32_t x, int32_t y, double beta,
                           int32_t radius) {
  int64_t acc = 0;
  double wsum = 0;
  for (int32_t dy = -radius; dy <= radius; ++dy) {
    if (y + dy < 0 || y + dy >= image->height) continue;
    for (int32_t dx = -radius; dx <= radius; ++dx) {
      if (x + dx < 0 || x + dx >= image->width) continue;
      const double wt = std::exp(double(int64_t(dx) * dx + int64_t(dy) * dy) * beta);
      acc = Velmora_VIB_TruncI64(double(bandtest::At(image, src, x + dx, y + dy)) * wt + double(acc));
      wsum += wt;
    }
  }
  return Velmora_VIB_Trunc(double(acc) / wsum);
}

// The plane equalised pixel by pixel: the plain worker (deconvolution false)
// or the deconvolution's (natural logarithm, window cut where its weight
// falls to 2^-12).
std::vector<SigmaSample> SigmaPlainEqualised(const Velmora_VIB* image, const SigmaSample* plane,
                                             const SigmaSample* reference, float strength, double cap,
                                             bool deconvolution) {
  auto visual = [image](const SigmaSample* p) {
    return Velmora_VIB_GenerateVisualContrastMapChannel(image->width, image->height, image->stride, image->maxValue, p);
  };
  SigmaSample* m1 = visual(plane);
  SigmaSample* m2 = visual(reference);
  const int32_t limit = image->width > image->height ? image->width : image->height;
  std::vector<SigmaSample> out(size_t(image->width) * size_t(image->height));
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      const size_t i = size_t(y) * size_t(uint32_t(image->stride)) + size_t(x);
      SigmaSample& o = out[size_t(y) * size_t(image->width) + size_t(x)];
      o = plane[i];
      if (plane[i] >= Velmora_VIB_Sub2(image->maxValue, 1) || m1[i] == 0 || m2[i] == 0) continue;
      const double h1 = m1[i] > 1 ? double(m1[i]) : 1, h2 = m2[i] > 1 ? double(m2[i]) : 1;
      double a = h1 / (h2 < h1 ? h2 : h1) * double(strength);
      a = cap < a ? cap : a;
      const double s = deconvolution ? (a > 1 ? std::log(a) : 0.0) * 0.7213475204444817 : (a > 1 ? std::log2(a) : 0.0);
      if (!(s > 0)) continue;
      double beta;
      int32_t radius;
      if (deconvolution) {
        beta = -0.6931471805599453 / (s * s);
        radius = 1;
        while (radius < limit && std::exp(double(int64_t(radius) * radius) * beta) > 0.000244140625) ++radius;
      } else {
        beta = -1.0 / (s * s);
        const double r = s * 2.884053773201766 + 1;
        radius = r >= double(limit) ? limit : int32_t(r);
      }
      o = SigmaPlainMean(image, plane, x, y, beta, radius);
    }
  Velmora_VIB_PlaneFree(m1);
  Velmora_VIB_PlaneFree(m2);
  return out;
}

struct SigmaCase {
  const char* name;
  int32_t width, height;
  float strength;
  double cap;
  bool deconvolution;
};

}  // namespace

TEST(SnrEqualisation, SigmasMatchThePlainFormPixelByPixel) {
  VELMORA_CPU_BODY_ONLY("the CPU body's exact integer results");
  const SigmaCase cases[] = {
      {"odd plane, the wavelet preview's strength", 83, 61, 2.5f, 1e5, false},
      {"narrow plane, strong and capped", 37, 19, 40.0f, 6.0, false},
      {"deconvolution's windows", 53, 29, 2.0f, 100.0, true},
  };
  for (const SigmaCase& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t r = uint64_t(c.width) * 7919u + uint64_t(c.height);
    Velmora_VIB* image = bandtest::MakeImage(c.width, c.height, [&](int32_t x, int32_t y, int) -> SigmaSample {
      r = r * 6364136223846793005ull + 1442695040888963407ull;
      const SigmaSample max = VELMORA_VIB_WORKING_MAX;
      if (x >= 2 * c.width / 3) return max / 3 + SigmaSample(y % 5) * (max / 40);  // one level a row
      if ((x * 3 + y * 7) % 89 == 0) return max;                                   // saturated
      return max / 4 + SigmaSample((r >> 33) % uint64_t(max / 6));
    });
    // The reference: the plane itself over the first third, its 3 x 3 mean
    // beyond (which keeps the rows of one level as they are).
    Velmora_VIB* reference = bandtest::MakeImage(c.width, c.height, [&](int32_t x, int32_t y, int) -> SigmaSample {
      if (x < c.width / 3) return bandtest::At(image, image->green, x, y);
      int64_t sum = 0;
      for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx) {
          const int32_t xx = x + dx < 0 ? 0 : x + dx >= c.width ? c.width - 1 : x + dx;
          const int32_t yy = y + dy < 0 ? 0 : y + dy >= c.height ? c.height - 1 : y + dy;
          sum += bandtest::At(image, image->green, xx, yy);
        }
      return SigmaSample(sum / 9);
    });
    const std::vector<SigmaSample> want =
        SigmaPlainEqualised(image, image->green, reference->green, c.strength, c.cap, c.deconvolution);
    for (int32_t n : {1, 3, 8}) {
      bandtest::WorkerCount count(n);
      SigmaSample* got = c.deconvolution ? Velmora_VIB_EqualizeSNRRun(
                                               image, image->green,
                                               Velmora_VIB_GenerateVisualContrastMapChannel(
                                                   c.width, c.height, image->stride, image->maxValue, image->green),
                                               Velmora_VIB_GenerateVisualContrastMapChannel(
                                                   c.width, c.height, image->stride, image->maxValue, reference->green),
                                               nullptr, nullptr, c.strength, c.cap,
                                               Velmora_VIB_EqualizeSNRChannelThreadForDeconV2, nullptr, 0, nullptr)
                                         : Velmora_VIB_EqualizeSNRChannel(image, image->green, reference->green,
                                                                          nullptr, nullptr, c.strength, c.cap);
      size_t wrong = 0;
      for (int32_t y = 0; y < c.height; ++y)
        for (int32_t x = 0; x < c.width; ++x)
          wrong += bandtest::At(image, got, x, y) != want[size_t(y) * size_t(c.width) + size_t(x)];
      EXPECT_EQ(wrong, 0u) << n << " workers";
      Velmora_VIB_PlaneFree(got);
    }
    Velmora_VIB_Free(image);
    Velmora_VIB_Free(reference);
  }
}
