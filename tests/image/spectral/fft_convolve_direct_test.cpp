// The FFT path of the PSF convolution against the direct sums on random
// planes, with several workers, and on a flat plane.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "band_test_images.h"
#include "cpu_body_only.h"
#include "image/filters/convolve.h"
#include "image/spectral/fft_convolve.h"

namespace {

using namespace bandtest;

// A PSF image of the given size whose red weights come from f (already
// shifted left by 4 so that the convolution's >> 4 gives f back).
Velmora_VIB* Kernel(int32_t kw, int32_t kh, const std::function<Sample(int32_t, int32_t)>& f) {
  return MakeImage(kw, kh, [&](int32_t x, int32_t y, int) { return Sample(f(x, y) << 4); });
}

// Every sample within one unit of the direct result (truncation of a
// quotient the FFT leaves a rounding error away), nearly all exactly equal,
// for kernels small and large, square and not, symmetric and not, on planes
// smaller and larger than a tile, with several workers.
TEST(FFTConvolveAgainstDirect, MatchesDirectSums) {
  VELMORA_CPU_BODY_ONLY("the direct form it compares with is the single-precision GPU body in this build");
  const struct {
    int32_t w, h, kw, kh;
    int32_t workers;
  } cases[] = {
      {64, 48, 5, 5, 1}, {70, 33, 13, 7, 3}, {300, 260, 47, 47, 4}, {3, 2, 9, 9, 2}, {1, 40, 15, 15, 2},
  };
  for (const auto& c : cases) {
    WorkerCount scope(c.workers);
    Velmora_VIB* img = Random(c.w, c.h, uint32_t(c.w * 7 + c.kw));
    // An off-centre line with a Gaussian-like fall-off plus a floor: every
    // weight differs, so a flipped or shifted kernel shows.
    Velmora_VIB* psf = Kernel(c.kw, c.kh, [&](int32_t x, int32_t y) {
      const int32_t d = std::abs(x - y / 2);
      return Sample((1 << 18) / (1 + d * d) + x * 31 + y * 7 + 1);
    });
    Sample* direct = Velmora_VIB_ConvolveChannelWithPSF(img, img->red, psf, nullptr, nullptr);
    Sample* fft = Velmora_VIB_ConvolveChannelWithPSFByFFT(img, img->red, psf, nullptr, nullptr);
    int64_t exact = 0, n = int64_t(c.w) * c.h;
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x) {
        const Sample a = At(img, direct, x, y), b = At(img, fft, x, y);
        ASSERT_LE(std::llabs(int64_t(a) - int64_t(b)), 1)
            << c.w << "x" << c.h << " k " << c.kw << " at " << x << "," << y;
        exact += a == b;
      }
    EXPECT_GE(exact * 100, n * 95) << c.kw;
    Velmora_VIB_PlaneFree(direct);
    Velmora_VIB_PlaneFree(fft);
    Velmora_VIB_Free(psf);
    Velmora_VIB_Free(img);
  }
}

// A flat plane keeps its level exactly everywhere, edges included.
TEST(FFTConvolveAgainstDirect, FlatPlaneKeepsItsLevel) {
  Velmora_VIB* img = Constant(200, 90, VELMORA_VIB_WORKING_MAX - 3);
  Velmora_VIB* psf = Kernel(31, 31, [](int32_t x, int32_t y) { return Sample(1000 + x * y); });
  Sample* fft = Velmora_VIB_ConvolveChannelWithPSFAuto(img, img->red, psf, nullptr, nullptr);
  for (int32_t y = 0; y < 90; ++y)
    for (int32_t x = 0; x < 200; ++x) ASSERT_EQ(At(img, fft, x, y), VELMORA_VIB_WORKING_MAX - 3) << x << "," << y;
  Velmora_VIB_PlaneFree(fft);
  Velmora_VIB_Free(psf);
  Velmora_VIB_Free(img);
}

}  // namespace
